// The preview panel's rules: state names, the log line of an opened file, and
// the seek slider's arithmetic between pixels and microseconds.
#include "Preview.h"
#include "TestSupport.h"

namespace {

TEST(PreviewTest, StateNames) {
  const std::pair<TPlayState, const char*> names[] = {{psPlay, "Play"}, {psPause, "Pause"}, {psResume, "Resume"},
                                                      {psStep, "Step"}, {psStop, "Stop"},   {psEnd, "End"}};
  for (const auto& [state, name] : names) EXPECT_EQ(PlayStateName(state), name);
}

TEST(PreviewTest, FileOpenLine) {
  const struct {
    int64_t Duration;
    int Width, Height;
    const char* Line;
  } cases[] = {
      {18000000, 320, 240, "duration: 18.000000, frame size: 320x240"},
      {1234567, 64, 48, "duration: 1.234567, frame size: 64x48"},
      {0, 160, 120, "duration: 0.000000, frame size: 160x120"},       // a picture
      {-1, -1, -1, "duration: -0.000001, frame size: -1x-1"},          // unknown length, no video
  };
  for (const auto& c : cases) EXPECT_EQ(FileOpenLine(c.Duration, c.Width, c.Height), c.Line);
}

TEST(PreviewTest, SliderFollowsThePosition) {
  const struct {
    int64_t PTS, Duration;
    int Maximum;
    std::optional<int> Value;
  } cases[] = {
      {0, 18000000, 288, 0},
      {9000000, 18000000, 288, 144},
      {17999999, 18000000, 288, 287},
      {18000000, 18000000, 288, 288},
      {36000000000, 72000000000, 300, 150},  // ten hours into twenty
      {-1, 18000000, 288, std::nullopt},     // no position
      {5000000, 0, 288, std::nullopt},       // a picture
      {5000000, -1, 288, std::nullopt},      // unknown length: the slider stays
  };
  for (const auto& c : cases)
    EXPECT_EQ(SliderValueOfPosition(c.PTS, c.Duration, c.Maximum), c.Value) << c.PTS << " of " << c.Duration;
}

TEST(PreviewTest, SliderSeeksToItsShareOfTheDuration) {
  const struct {
    int64_t Duration;
    int Value, Maximum;
    int64_t Position;
  } cases[] = {
      {60000000, 150, 300, 30000000},  // the middle of a minute
      {60000000, 0, 300, 0},
      {60000000, 300, 300, 60000000},
      {18000000, 1, 288, 62500},
      {72000000000, 299, 300, 71760000000},
      {60000000, 150, 0, 0},  // no range yet
      {-1, 150, 300, 0},      // unknown length
  };
  for (const auto& c : cases)
    EXPECT_EQ(SeekPositionOfSlider(c.Duration, c.Value, c.Maximum), c.Position) << c.Value << " of " << c.Maximum;
}

}  // namespace
