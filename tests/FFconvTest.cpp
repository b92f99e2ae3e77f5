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
  QStringList Output;  // the lines of standard output
};

TRun RunFFconv(const QStringList& AArguments) {
  QProcess process;
  process.start(QStringLiteral(FFCONV_PATH), AArguments);
  process.waitForFinished(120000);
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromUtf8(process.readAllStandardError()),
          QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)};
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

// Several tasks through the task component, in threads and one after another.
TEST_F(FFconvTest, TasksRunTogetherAndReportEachEnd) {
  for (const char* threads : {"2", "0"}) {
    SCOPED_TRACE(threads);
    const QStringList outputs = {Dir.File("t0.mp4"), Dir.File("t1.mkv"), Dir.File("t2.avi")};
    const TRun run = RunFFconv({"-j", threads, "-i", Fixture("av.mkv"), "-vcodec", "libx264", outputs[0], "--",
                                "-i", Fixture("long.mkv"), "-s", "80x60", "-t", "2", outputs[1], "--", "-i",
                                Fixture("audio.wav"), "-i", Fixture("video.mkv"), "-vcodec", "mpeg4", outputs[2]});
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    ASSERT_EQ(run.Output.size(), 4) << run.Output.join('|');
    QStringList tasks = run.Output.mid(0, 3);
    tasks.sort();
    EXPECT_EQ(tasks, (QStringList{"task 0: finished", "task 1: finished", "task 2: finished"}));
    EXPECT_EQ(run.Output.last(), "all tasks ended");
    const TMediaCheck first = CheckMedia(outputs[0]);
    ASSERT_TRUE(first.Opened) << first.Error;
    EXPECT_EQ(first.Streams[0].Codec, "h264");
    EXPECT_EQ(first.DecodeErrors(), 0);
    const TMediaCheck second = CheckMedia(outputs[1]);
    ASSERT_TRUE(second.Opened) << second.Error;
    EXPECT_EQ(second.Streams[0].Width, 80);
    EXPECT_NEAR(second.Duration, 2.0, 0.1);
    const TMediaCheck third = CheckMedia(outputs[2]);  // one output of two inputs
    ASSERT_TRUE(third.Opened) << third.Error;
    EXPECT_EQ(third.OfType(0).size(), 1u);
    EXPECT_EQ(third.OfType(1).size(), 1u);
  }
}

TEST_F(FFconvTest, TasksThatFailMakeTheExitCode) {
  {
    const TRun run = RunFFconv({"-j", "2", "-i", Fixture("av.mkv"), Dir.File("ok.mkv"), "--", "-i", Fixture("av.mkv"),
                                "-vcodec", "h263", Dir.File("bad.mp4")});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(run.Output.contains("task 0: finished")) << run.Output.join('|');
    EXPECT_TRUE(run.Output.contains("task 1: failed: Error while opening encoder for output stream #0.0 (Video) - "
                                    "maybe incorrect parameters such as bit_rate, rate, width or height. Please "
                                    "check error log message to find out more detail information."))
        << run.Output.join('|');
    EXPECT_EQ(run.Output.last(), "all tasks ended");
    EXPECT_TRUE(CheckMedia(Dir.File("ok.mkv")).Opened);
  }
  struct TCase {
    QStringList Arguments;
    int ExitCode;
    QString Error;
  };
  const QString missing = Dir.File("missing.mkv");
  for (const TCase& c : {TCase{{"-j", "1", "-i", Fixture("av.mkv"), Dir.File("a.mkv"), "--", "-i", missing, Dir.File("b.mkv")},
                               1, "ffconv: task 1: " + missing + ": No such file or directory"},
                         TCase{{"-j", "1", "-i", Fixture("av.mkv"), "-vcodec", "nosuch", Dir.File("c.mkv")}, 1,
                               "ffconv: task 0: new_video_stream fail: Unknown encoder 'nosuch'"},
                         TCase{{"-j", "many", "-i", Fixture("av.mkv"), Dir.File("d.mkv")}, 2, "usage: ffconv"},
                         TCase{{"-j", "2", "-i", Fixture("av.mkv"), Dir.File("e.mkv"), "--"}, 2, "usage: ffconv"},
                         TCase{{"-j", "2", "-i", Fixture("av.mkv")}, 2, "usage: ffconv"}}) {
    SCOPED_TRACE(c.Arguments.join(' ').toStdString());
    const TRun run = RunFFconv(c.Arguments);
    EXPECT_EQ(run.ExitCode, c.ExitCode);
    EXPECT_TRUE(run.Errors.contains(c.Error)) << run.Errors;
    EXPECT_TRUE(run.Output.isEmpty()) << run.Output.join('|');
  }
}

}  // namespace
