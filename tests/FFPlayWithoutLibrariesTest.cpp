// The player before its libraries are loaded: every operation is refused or
// does nothing, with the player's text.
#include "player/FFPlay.h"

#include "TestSupport.h"

namespace {

TEST(FFPlayWithoutLibraries, OpenIsRefusedAndNothingElseChanges) {
  TFFPlayer player;
  ASSERT_FALSE(player.AVLibLoaded());
  EXPECT_FALSE(player.Open("clip.mp4", 0, false));
  EXPECT_EQ(player.LastErrMsg(), "libav or libsdl not loaded.");
  EXPECT_EQ(player.FileName(), QString());
  EXPECT_TRUE(player.Paused());
  EXPECT_EQ(player.VideoStreamIndex(), -1);
  int64_t pts = 0;
  EXPECT_EQ(player.CurrentFrame(pts).width(), 0);
  EXPECT_EQ(pts, -1);
  player.Pause();
  player.Seek(int64_t{0}, TSeekFlags{}, true);
  player.Stop(true);
}

TEST(FFPlayWithoutLibraries, TheFormatCannotBeSet) {
  TFFPlayer player;
  player.SetFormat("matroska");
  EXPECT_EQ(player.LastErrMsg(), "libav or libsdl not loaded.");
  EXPECT_EQ(player.Format(), QString());
}

}  // namespace
