// The ffconv tool: a conversion from its command line, its report lines and
// its exit codes.
#include "MediaCheck.h"
#include "TestFixtures.h"
#include "TestSupport.h"

#include <QProcess>
#include <QRegularExpression>

namespace {

struct TRun {
  int ExitCode = -1;
  QString Errors;
};

TRun RunFFconv(const QStringList& AArguments) {
  QProcess process;
  process.start(QStringLiteral(FFCONV_PATH), AArguments);
  process.waitForFinished(120000);
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromUtf8(process.readAllStandardError())};
}

class FFconvTest : public testing::Test {
protected:
  void SetUp() override { LoadMediaLibraries(); }
  TTempDir Dir;
};

TEST_F(FFconvTest, ConvertsAndReports) {
  const QString output = Dir.File("out.avi");
  const TRun run = RunFFconv({"-i", Fixture("av.mkv"), "-vcodec", "mpeg4", "-s", "80x60", output});
  EXPECT_EQ(run.ExitCode, 0) << run.Errors;
  EXPECT_TRUE(run.Errors.contains(QRegularExpression("frame= +25 fps= *\\d+ q=[0-9.]+ Lsize= +\\d+kB time=1\\.\\d\\d")))
      << run.Errors;
  EXPECT_TRUE(run.Errors.contains("muxing overhead")) << run.Errors;
  const TMediaCheck check = CheckMedia(output);
  ASSERT_TRUE(check.Opened) << check.Error;
  EXPECT_EQ(check.Streams[0].Width, 80);
  EXPECT_EQ(check.Streams[0].Frames, 25);
}

TEST_F(FFconvTest, FailuresExitWithTheEnginesText) {
  struct TCase {
    QStringList Arguments;
    int ExitCode;
    QString Error;
  };
  const QString missing = Dir.File("missing.mkv");
  for (const TCase& c : {TCase{{"-i", missing, Dir.File("out.mp4")}, 1, "ffconv: " + missing + ": No such file or directory"},
                         TCase{{"-i", Fixture("av.mkv"), "-s", "huge", Dir.File("out.mp4")}, 1, "ffconv: Incorrect frame size"},
                         TCase{{"-i", Fixture("av.mkv"), "-vcodec", "h263", Dir.File("out.mp4")}, 1,
                               "ffconv: Error while opening encoder for output stream #0.0 (Video)"},
                         TCase{{"-i", Fixture("av.mkv")}, 2, "usage: ffconv"}}) {
    SCOPED_TRACE(c.Arguments.join(' ').toStdString());
    const TRun run = RunFFconv(c.Arguments);
    EXPECT_EQ(run.ExitCode, c.ExitCode);
    EXPECT_TRUE(run.Errors.contains(c.Error)) << run.Errors;
  }
}

}  // namespace
