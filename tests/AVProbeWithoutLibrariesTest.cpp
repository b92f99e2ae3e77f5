// A probe whose libraries were never loaded refuses to open or adopt a file.
// Its own program: the libraries are process-wide, and here they must stay unloaded.
#include "probe/AVProbe.h"
#include "TestSupport.h"

namespace {

TEST(AVProbeWithoutLibraries, OpeningThrowsTheFirstMissingLibrary) {
  TAVProbe probe;
  EXPECT_FALSE(probe.AVLibLoaded());
  try {
    probe.LoadFile("/no/such/file.avi");
    FAIL() << "LoadFile did not throw";
  } catch (const EMediaError& e) {
    EXPECT_EQ(e.Message(), "LibAVCodec not loaded.");
  }
  EXPECT_THROW(probe.SetFileHandle(nullptr), EMediaError);
  // The getters only report.
  EXPECT_EQ(probe.StreamCount(), -1);
  EXPECT_EQ(probe.FileInfoText(), QString());
  EXPECT_EQ(probe.LastErrMsg(), "file not loaded.");
}

TEST(AVProbeWithoutLibraries, LoadAVLibFromAFolderWithoutThemFallsBackToTheSystem) {
  TTempDir empty;
  TAVProbe probe;
  ASSERT_TRUE(probe.LoadAVLib(QString::fromStdString(empty.Path().string()))) << probe.LastErrMsg();
  EXPECT_TRUE(probe.AVLibLoaded());
  probe.UnloadAVLib();
  EXPECT_FALSE(probe.AVLibLoaded());
}

}  // namespace
