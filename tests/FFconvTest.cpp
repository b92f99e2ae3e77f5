// The ffconv tool: a conversion from its command line, its report lines and
// its exit codes.
#include "ChildProcess.h"
#include "LocalPeers.h"
#include "MediaCheck.h"
#include "MkMedia.h"
#include "PlayedFileSystem.h"
#include "TestFixtures.h"
#include "TestSupport.h"
#include "TestWait.h"
#include "TwoNames.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <filesystem>
#include <map>
#include <utility>
#include <iostream>
#include <optional>

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

struct TRun {
  int ExitCode = -1;
  QString Errors;
  QStringList Output;  // the lines of standard output
};

// Runs in AFolder when one is given.
TRun RunFFconv(const QStringList& AArguments, const QString& AFolder = {}) {
  TChildProcess process;
  process.SetWorkingDirectory(AFolder);
  if (!process.Start(QStringLiteral(FFCONV_PATH), AArguments)) return {-1, process.Error(), {}};
  if (!process.WaitForFinished()) process.Kill();
  return {process.Crashed() ? -1 : process.ExitCode(), QString::fromUtf8(process.StandardError()),
          QString::fromUtf8(process.StandardOutput()).split('\n', Qt::SkipEmptyParts)};
}

// Starts ffconv with AArguments and waits for a line of its log holding
// AText (by default its first progress line; a task's log has none).
bool StartAndWaitForProgress(TChildProcess& AProcess, const QStringList& AArguments, const QByteArray& AText = "frame=") {
  return AProcess.Start(QStringLiteral(FFCONV_PATH), AArguments) && AProcess.WaitForErrors(AText);
}

// Runs ffconv within a bound of what it writes into AFolder.
TRun RunFFconvWithinBound(const QStringList& AArguments, const QString& AFolder, qint64 ALimit) {
  const TProgramRun run = RunProgramWithinBound(QStringLiteral(FFCONV_PATH), AArguments, AFolder, ALimit);
  return {run.ExitCode, run.Errors, run.Lines};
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

// Values that can only give an empty or endless output, or that an encoder
// would divide by or overflow with: refused before anything is written, on
// the command line and as a task's options.
TEST_F(FFconvTest, HostileValuesAreRefusedBeforeAnythingIsWritten) {
  const QString zeros = QStringList(64, "0").join(',');
  const QString output = Dir.File("out.avi");
  const struct {
    QStringList Options;
    QString Error;
  } cases[] = {
      {{"-vcodec", "mpeg4", "-intra_matrix", zeros}, "Invalid value \"" + zeros + "\" for option \"intra_matrix\""},
      {{"-vcodec", "mpeg2video", "-inter_matrix", zeros},
       "Invalid value \"" + zeros + "\" for option \"inter_matrix\""},
      {{"-s", "100000x100000"}, "Invalid value \"100000x100000\" for option \"s\""},
      {{"-r", "1000000"}, "Invalid value \"1000000\" for option \"r\""},
      {{"-r", "2147483647/1"}, "Invalid value \"2147483647/1\" for option \"r\""},
      {{"-t", "-1"}, "Invalid value \"-1\" for option \"t\""},
      {{"-vframes", "0"}, "Invalid value \"0\" for option \"vframes\""},
      {{"-fs", "-1"}, "Invalid value \"-1\" for option \"fs\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Options.join(' ').left(60).toStdString());
    const TRun run = RunFFconv(QStringList{"-i", Fixture("av.mkv")} + c.Options + QStringList{output});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(run.Errors.contains("ffconv: " + c.Error)) << run.Errors;
    EXPECT_FALSE(QFile::exists(output));
  }
  for (const QString& option : {QStringLiteral("-itsoffset"), QStringLiteral("-t")}) {
    const TRun run = RunFFconv({"-j", "1", option, "2147483648", "-i", Fixture("av.mkv"), output});
    EXPECT_EQ(run.ExitCode, 1);
    const QString text = "Invalid value \"2147483648\" for option \"" + option.mid(1) + "\"";
    EXPECT_TRUE(run.Errors.contains("ffconv: task 0: " + text)) << run.Errors;
    EXPECT_FALSE(QFile::exists(output));
  }
}

QByteArray ReadBytes(const QString& AFileName) {
  QFile file(AFileName);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Inputs from which no frame can be decoded (and a subtitle file without a
// cue), alone and as a task: the run fails with the engine's text, leaves no
// output and does not touch the input.
TEST_F(FFconvTest, AnInputWithoutAFrameFailsAndLeavesNoFile) {
  const QString input = Dir.File("foreign.mkv");
  QString error;
  ASSERT_TRUE(MakeOddFile(input, ofForeignHeader, error)) << error;
  const QByteArray before = ReadBytes(input);
  const QString output = Dir.File("out.mp4");
  const QString text = "No frame could be decoded from " + input;
  for (const auto& [in, out] : {std::pair{input, output}, {Fixture("empty.vtt"), Dir.File("o.srt")}}) {
    const TRun run = RunFFconv({"-i", in, out});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(run.Errors.contains("ffconv: No frame could be decoded from " + in)) << run.Errors;
    EXPECT_FALSE(QFile::exists(out));
  }
  {
    const TRun run = RunFFconv(
        {"-j", "1", "-i", input, output, "--", "-i", Fixture("av.mkv"), "-ss", "9", Dir.File("late.mkv")});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(run.Output.contains("task 0: failed: " + text)) << run.Output.join('|');
    EXPECT_TRUE(run.Output.contains("task 1: failed: No frame could be decoded from " + Fixture("av.mkv")))
        << run.Output.join('|');
  }
  EXPECT_FALSE(QFile::exists(output));
  EXPECT_FALSE(QFile::exists(Dir.File("late.mkv")));
  EXPECT_EQ(ReadBytes(input), before);
}

// An output that is a link to nothing, when the run fails, alone or as a
// task: the link stays as it was and nothing is made where it leads.
TEST_F(FFconvTest, AFailedRunThroughALinkToNothingLeavesTheLink) {
  const QString folder = QString::fromStdString(Dir.Path().string());
  const QString input = Dir.File("foreign.mkv");
  QString error;
  ASSERT_TRUE(MakeOddFile(input, ofForeignHeader, error)) << error;
  QDir().mkpath(Dir.File("elsewhere"));
  const QString link = Dir.File("link.mp4"), target = Dir.File("elsewhere/target.mp4");
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
  const QStringList before = FilesBelow(folder);
  for (const QStringList& arguments : {QStringList{"-i", input, link}, QStringList{"-j", "1", "-i", input, link}}) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    const TRun run = RunFFconv(arguments);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(run.Errors.contains("No frame could be decoded from " + input) ||
                run.Output.contains("task 0: failed: No frame could be decoded from " + input))
        << run.Errors;
    EXPECT_EQ(FilesBelow(folder), before);
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
  }
}

// Inputs whose time stamps would have a conversion fill hours (streams that
// start far apart, a first MP4 fragment based at 2^31 or 2^32 ticks,
// pictures that claim years each) convert to about their own length. A far
// offset with a size limit ends at the limit: into MP4 finished within it,
// into AVI, where silence fills the limit before the first picture, as a
// file too large, leaving no file.
TEST_F(FFconvTest, RunawaysEndNearTheirLengthOrAtTheSizeLimit) {
  const QString out = Dir.File("out");
  ASSERT_TRUE(QDir().mkpath(out));
  for (const auto& [kind, name] : {std::pair{jfOggRandomGranules, "random.ogg"},
                                   std::pair{jfFragmentBase2p31, "base-2p31.mp4"},
                                   std::pair{jfFragmentBase2p32, "base-2p32.mp4"},
                                   std::pair{jfIvfHugeScale, "huge-scale.ivf"}}) {
    SCOPED_TRACE(name);
    const QString input = Dir.File(name), output = out + "/" + name + ".avi";
    QString error;
    ASSERT_TRUE(MakeJumpFile(input, kind, error)) << error;
    const TRun run = RunFFconvWithinBound({"-i", input, output}, out, 4 << 20);
    ASSERT_EQ(run.ExitCode, 0) << run.Errors.right(400);
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_LE(check.Duration, 2 + 5);
    for (const TStreamCheck& s : check.Streams) {
      EXPECT_GT(s.Frames, 0) << s.Codec;
      EXPECT_LE(s.Duration(), 2 + 5) << s.Codec;
    }
  }
  const QStringList offset = {"-itsoffset", "95443", "-i", Fixture("long.mkv"), "-fs", "100000"};
  const TRun cut = RunFFconvWithinBound(offset + QStringList{out + "/offset.avi"}, out, 1 << 20);
  EXPECT_EQ(cut.ExitCode, 1);
  EXPECT_TRUE(cut.Errors.contains("ffconv: " + out + "/offset.avi: File too large")) << cut.Errors.right(400);
  EXPECT_FALSE(QFile::exists(out + "/offset.avi"));
  const TRun kept = RunFFconvWithinBound(offset + QStringList{out + "/offset.mp4"}, out, 1 << 20);
  EXPECT_EQ(kept.ExitCode, 0) << kept.Errors.right(400);
  const TMediaCheck check = CheckMedia(out + "/offset.mp4");
  ASSERT_TRUE(check.Opened) << check.Error;
  EXPECT_EQ(check.Streams.size(), 2u);
  EXPECT_LE(check.FileSize, 100000);
}

// Inputs whose times go back (clusters, FLV tags, an MPEG-TS wrapping with
// random stamps, Ogg pages) convert with every picture and sound frame and
// last as long as their material.
TEST_F(FFconvTest, TimesThatGoBackKeepEveryPicture) {
  const QString out = Dir.File("out");
  ASSERT_TRUE(QDir().mkpath(out));
  for (const TStepBackName& kind : StepBackFiles) {
    SCOPED_TRACE(kind.Name);
    const QString input = Dir.File(QString("%1.%2").arg(kind.Name, kind.Extension));
    const QString output = out + "/" + kind.Name + ".mp4";
    QString error;
    ASSERT_TRUE(MakeStepBackFile(input, kind.Kind, 1, error)) << error;
    const TRun run = RunFFconvWithinBound({"-i", input, output}, out, 4 << 20);
    ASSERT_EQ(run.ExitCode, 0) << run.Errors.right(400);
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    ExpectMaterialKept(CheckMedia(input), check);
  }
}

// A clip with a part cut out by an edit list (the library re-reads the
// track from the key picture before the cut as packets to be discarded,
// whose times go back): re-encoded, the pictures after the cut keep the
// times the library gives them, the hole held with the picture before it.
TEST_F(FFconvTest, PicturesAfterAnEditListsCutKeepTheirTimes) {
  const QString output = Dir.File("edited.mp4");
  const TRun run = RunFFconv({"-i", Fixture("edited.mp4"), "-vcodec", "libx264", output});
  ASSERT_EQ(run.ExitCode, 0) << run.Errors.right(400);
  const TMediaCheck check = CheckMedia(output);
  ASSERT_TRUE(check.Opened) << check.Error;
  EXPECT_EQ(check.DecodeErrors(), 0);
  ExpectPicturesKeepTheirTimesAfterACut(CheckMedia(Fixture("edited.mp4")), check);
  ASSERT_EQ(check.OfType(AVMEDIA_TYPE_AUDIO).size(), 1u);
  EXPECT_NEAR(check.OfType(AVMEDIA_TYPE_AUDIO)[0]->Duration(), 4.0, 0.05);
}

// An input cut to nothing while ffconv reads it (at its first progress line).
TEST_F(FFconvTest, AnInputCutWhileItIsReadFailsWithTheLibrarysText) {
  const QString input = MakeLongRawClip(Dir.File("long.avi"));
  ASSERT_TRUE(QFile::exists(input));
  const QString output = Dir.File("cut.avi");
  // At the input's own pace ("-re"): ten seconds, far longer than the way to the first line.
  TChildProcess process;
  ASSERT_TRUE(StartAndWaitForProgress(process, {"-re", "1", "-i", input, "-vcodec", "mpeg4", output}))
      << process.StandardError().toStdString();
  std::filesystem::resize_file(input.toStdString(), 0);
  ASSERT_TRUE(process.WaitForFinished());
  const QByteArray errors = process.StandardError();
  EXPECT_EQ(process.ExitCode(), 1);
  EXPECT_TRUE(errors.contains(("ffconv: " + input + ": I/O error").toUtf8())) << errors.toStdString();
  EXPECT_FALSE(QFile::exists(output));
}

// SIGTERM, SIGINT and SIGHUP stop a run as a stop does: a file that was
// there stays as it was and no temporary is left; on a free name the run's
// file is kept, playable. Then ffconv ends by that signal.
TEST_F(FFconvTest, ASignalStopsTheRunAndKeepsTheEarlierFile) {
  const QString input = MakeLongRawClip(Dir.File("long.avi"));
  const QByteArray inputBytes = FileBytes(input);
  const QString output = Dir.File("out.avi");
  const struct {
    const char* Name;
    bool Tasks, Earlier;
  } cases[] = {
      {"over a file", false, true},
      {"on a free name", false, false},
      {"a task over a file", true, true},
  };
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + ", signal " + std::to_string(signal));
      QFile::remove(output);
      if (c.Earlier) WriteFile(output, "the user's own file");
      QStringList arguments = {"-re", "1", "-i", input, "-vcodec", "mpeg4", output};
      if (c.Tasks) arguments = QStringList{"-j", "1"} + arguments;
      TChildProcess process;
      ASSERT_TRUE(StartAndWaitForProgress(process, arguments, c.Tasks ? "Stream mapping" : "frame="))
          << process.StandardError().toStdString();
      process.Signal(signal);
      ASSERT_TRUE(process.WaitForFinished());
      EXPECT_TRUE(process.Crashed());
      EXPECT_EQ(process.TermSignal(), signal);
      EXPECT_EQ(FileBytes(input), inputBytes);
      QStringList left = {"long.avi", "out.avi"};
      EXPECT_EQ(QDir(Dir.File(".")).entryList(QDir::Files | QDir::Hidden), left);
      if (c.Earlier) {
        EXPECT_EQ(FileBytes(output), "the user's own file");
        continue;
      }
      const TMediaCheck check = CheckMedia(output);
      ASSERT_TRUE(check.Opened) << check.Error;
      EXPECT_GT(check.Duration, 0.0);
      EXPECT_LT(check.Duration, 9.0);
      EXPECT_EQ(check.DecodeErrors(), 0);
    }
  }
}

// A run still opening an input or an output that waits for its other end
// (the test's FIFOs and loopback peers): each signal ends it, alone and as
// the second task of -j 2, whose input is opened while the tasks are added
// (an output there: while the tasks start). The earlier file stays, no
// temporary is left, and ffconv ends by the signal.
TEST_F(FFconvTest, ASignalEndsARunThatIsStillOpening) {
  const int stopSignals[] = {SIGTERM, SIGINT, SIGHUP};
  for (const TWaitingKind kind : {wkFifoIn, wkListenIn, wkSilentIn, wkUdpIn, wkSlowHttpIn, wkFifoOut, wkListenOut}) {
    for (const bool tasks : {false, true}) {
      for (const int signal : stopSignals) {
        // Every signal alone; as tasks, one signal per kind, in turn.
        if (tasks && signal != stopSignals[kind % 3]) continue;
        SCOPED_TRACE(std::string(WaitingKindName(kind)) + (tasks ? ", second task" : "") + ", signal " +
                     std::to_string(signal));
        const TTempDir dir;
        const QString folder = QString::fromStdString(dir.Path().string());
        const TWaitingEnd end = MakeWaitingEnd(kind, folder);
        const QString earlier = dir.File("earlier.avi");
        WriteFile(earlier, "the user's own file");
        QStringList arguments = IsOutputKind(kind)
                                    ? QStringList{"-i", Fixture("av.mkv"), "-vcodec", "mpeg4", earlier, "-f", "mpegts", end.Name}
                                    : QStringList{"-i", end.Name, "-vcodec", "mpeg4", earlier};
        if (tasks) {
          QDir().mkpath(dir.File("first"));
          arguments = QStringList{"-j", "2", "-i", Fixture("av.mkv"), "-vcodec", "mpeg4", dir.File("first/out.avi"), "--"} +
                      arguments;
        }
        // An output's file is opened after the earlier file's temporary is made beside it.
        const auto waiting = [&](pid_t AProcess) {
          if (IsOutputKind(kind) && !HoldsTemporary(folder)) return false;
          return !end.Waiting || end.Waiting(AProcess);
        };
        const TSignalledRun run = SignalWhenWaiting(FFCONV_PATH, arguments, waiting, signal, end.Release);
        EXPECT_TRUE(run.Waited) << run.Errors;
        EXPECT_TRUE(run.Ended) << run.Errors;
        EXPECT_TRUE(run.Crashed);
        EXPECT_EQ(run.ExitCode, signal) << run.Errors;
        EXPECT_EQ(FileBytes(earlier), "the user's own file");
        EXPECT_FALSE(HoldsTemporary(folder));
        EXPECT_FALSE(HoldsTemporary(dir.File("first")));
      }
    }
  }
}

// "ffconv ... -f mpegts pipe:1 | head -c 100000": once the reader has gone,
// the write fails as a write error does (SIGPIPE does not end ffconv where
// it stands): exit code 1 with the library's "Broken pipe", the earlier file
// of the other output stays and no temporary is left; alone and as a task.
TEST_F(FFconvTest, AReaderThatGoesAwayFailsTheRunAndLeavesNoTemporary) {
  const QString input = MakeLongRawClip(Dir.File("long.avi"));
  const QString earlier = Dir.File("earlier.avi");
  for (const bool tasks : {false, true}) {
    SCOPED_TRACE(tasks ? "as a task" : "alone");
    WriteFile(earlier, "the user's own file");
    QStringList arguments = {"-i", input, "-vcodec", "mpeg4", earlier, "-f", "mpegts", "-qscale", "1", "pipe:1"};
    if (tasks) arguments = QStringList{"-j", "1"} + arguments;
    // The pipe between them: a FIFO outside the folder the test looks at.
    const TTempDir pipeDir;
    const QString pipe = pipeDir.File("pipe");
    ASSERT_TRUE(MakeFifo(pipe));
    TChildProcess converter, head;
    converter.SetStandardOutputFile(pipe);
    head.SetStandardInputFile(pipe);
    head.SetStandardOutputFile(QStringLiteral("/dev/null"));
    ASSERT_TRUE(converter.Start(QStringLiteral(FFCONV_PATH), arguments)) << converter.Error().toStdString();
    ASSERT_TRUE(head.Start(QStringLiteral("head"), {"-c", "100000"})) << head.Error().toStdString();
    ASSERT_TRUE(converter.WaitForFinished());
    ASSERT_TRUE(head.WaitForFinished());
    const QString errors = QString::fromUtf8(converter.StandardError());
    EXPECT_FALSE(converter.Crashed());
    EXPECT_EQ(converter.ExitCode(), 1) << errors;
    EXPECT_TRUE(errors.contains("Broken pipe")) << errors;
    EXPECT_EQ(FileBytes(earlier), "the user's own file");
    EXPECT_EQ(QDir(Dir.File(".")).entryList(QDir::Files | QDir::Hidden | QDir::System), (QStringList{"earlier.avi", "long.avi"}));
  }
}

// A signal that comes once the outputs are in place, while ffconv still
// writes its report (held by a full standard output): the run finished, and
// ffconv says so (exit 0) instead of ending by the signal.
TEST_F(FFconvTest, ASignalAfterTheOutputsArePlacedLeavesTheRunFinished) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    const TTempDir reports;
    const QString output = Dir.File(QStringLiteral("out-%1.avi").arg(signal));
    // Its first report comes after the output is in place, and waits for room.
    const TSignalledOncePlaced run =
        SignalOncePlaced(QStringLiteral(FFCONV_PATH), {"-j", "1", "-i", Fixture("av.mkv"), "-vcodec", "mpeg4", output},
                         output, signal, reports.File("stdout"));
    ASSERT_TRUE(run.Placed);
    ASSERT_TRUE(run.Ended);
    EXPECT_FALSE(run.Crashed);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Lines, "task 0: finished\nall tasks ended\n");
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_EQ(check.Streams[0].Frames, 25);
  }
}

// A run whose other end stops taking or giving data in the middle (the
// test's FIFOs, ffconv's standard output into a pipe nobody reads, loopback
// peers), with two regular files before it: one signal (each kind its own,
// in turn) stops the run and ends ffconv by that signal. The earlier file at
// one name stays as it was, the other name, free, gets the file with what
// was written and its index (a MOV), and no temporary is left.
TEST_F(FFconvTest, ASignalEndsARunWhoseOtherEndStalls) {
  const QString clip = MakeLongRawClip(Dir.File("long.avi"));
  const int stopSignals[] = {SIGTERM, SIGINT, SIGHUP};
  for (const TStallingKind kind : AllStallingKinds) {
    const int signal = stopSignals[kind % 3];
    SCOPED_TRACE(std::string(StallingKindName(kind)) + ", signal " + std::to_string(signal));
    const TTempDir dir;
    const QString folder = QString::fromStdString(dir.Path().string());
    const TStallingEnd end = MakeStallingEnd(kind, folder, clip, false);
    const TStallingJob job(kind, folder, clip, end);
    const TSignalledRun run = SignalWhenWaiting(FFCONV_PATH, job.Arguments, [&](pid_t) { return end.Stalled(); }, signal,
                                                end.Release, end.StandardOutput);
    EXPECT_TRUE(run.Waited) << run.Errors;
    EXPECT_TRUE(run.Ended) << run.Errors;
    EXPECT_TRUE(run.Crashed);
    EXPECT_EQ(run.ExitCode, signal) << run.Errors;
    EXPECT_TRUE(run.Errors.contains("ffconv: the conversion was stopped")) << run.Errors;
    job.ExpectEndedAsStopped();
  }
}

// A stop that cannot end at once: the report of the stopped task waits to
// be written, since ffconv's standard output is a FIFO that is full and that
// nobody reads. A second signal ends ffconv at once, by that signal.
TEST_F(FFconvTest, ASecondSignalEndsFFconvAtOnce) {
  const QString standardOutput = Dir.File("stdout");
  const TFullFifo full(standardOutput);
  ASSERT_TRUE(full.Made());
  TChildProcess process;
  process.SetStandardOutputFile(standardOutput);
  ASSERT_TRUE(StartAndWaitForProgress(
      process, {"-j", "1", "-re", "1", "-i", MakeLongRawClip(Dir.File("long.avi")), "-vcodec", "mpeg4", Dir.File("out.avi")},
      "Stream mapping"))
      << process.StandardError().toStdString();
  process.Signal(SIGTERM);
  ASSERT_TRUE(WaitUntil([&] { return !process.Running() || ProcessWritesTo(process.Pid(), STDOUT_FILENO); }));
  ASSERT_TRUE(process.Running()) << "the first signal ended it: " << process.StandardError().toStdString();
  process.Signal(SIGINT);
  ASSERT_TRUE(process.WaitForFinished());
  EXPECT_TRUE(process.Crashed());
  EXPECT_EQ(process.TermSignal(), SIGINT);
}

// The temporaries in AFolder.
QStringList TemporariesIn(const QString& AFolder) {
  return QDir(AFolder).entryList({".brivano-*.part*"}, QDir::Files | QDir::Hidden);
}

// A run killed outright (SIGKILL: no stop, no clean-up) leaves its
// temporary; the next run into that folder removes it, while a live run's
// temporary there stays (that run held still with SIGSTOP, so it cannot end
// meanwhile), and the live run then ends as usual.
TEST_F(FFconvTest, AKilledRunsTemporaryGoesWithTheNextRunIntoItsFolder) {
  const QString input = MakeLongRawClip(Dir.File("long.avi"));
  const QString out = Dir.File("out");
  QDir().mkpath(out);
  TChildProcess killed;
  ASSERT_TRUE(StartAndWaitForProgress(killed, {"-re", "1", "-i", input, "-vcodec", "mpeg4", out + "/killed.avi"}))
      << killed.StandardError().toStdString();
  const QStringList dead = TemporariesIn(out);
  ASSERT_EQ(dead.size(), 1) << dead.join(' ').toStdString();
  killed.Kill();
  EXPECT_EQ(TemporariesIn(out), dead);

  TChildProcess live;
  ASSERT_TRUE(StartAndWaitForProgress(live, {"-re", "1", "-i", input, "-vcodec", "mpeg4", out + "/live.avi"}))
      << live.StandardError().toStdString();
  live.Signal(SIGSTOP);
  QStringList held = TemporariesIn(out);
  held.removeAll(dead[0]);
  ASSERT_EQ(held.size(), 1) << held.join(' ').toStdString();

  const TRun next = RunFFconv({"-i", Fixture("av.mkv"), "-vcodec", "mpeg4", out + "/next.avi"});
  EXPECT_EQ(next.ExitCode, 0) << next.Errors;
  EXPECT_EQ(TemporariesIn(out), held);
  EXPECT_TRUE(CheckMedia(out + "/next.avi").Opened);

  live.Signal(SIGCONT);
  live.Signal(SIGTERM);
  ASSERT_TRUE(live.WaitForFinished());
  EXPECT_EQ(live.TermSignal(), SIGTERM);
  EXPECT_EQ(TemporariesIn(out), QStringList());
  EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList({"live.avi", "next.avi"}));
}

// Whether process APid is stopped (by a signal).
bool StoppedProcess(pid_t APid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(APid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = stat.readAll();
  const qsizetype name = text.lastIndexOf(')');
  return name >= 0 && text.mid(name + 2, 1) == "T";
}

// ffconv killed outright (SIGKILL: no stop, no clean-up) at each call that
// changes a name in the output folder as it puts two outputs in place over
// earlier files (a preloaded library holds it at that call), then a second
// run into the folder: each earlier file is under its name, or the killed
// run's whole output is and the earlier file beside it as NAME_1, the log
// of the second run naming each earlier file it put back; nothing hidden is
// left. On this file system, and on one played without a no-replace rename
// and hard links (exFAT through FUSE).
TEST_F(FFconvTest, AKillWhileTheOutputsArePlacedLosesNoEarlierFile) {
  const QString input = Fixture("audio.wav");
  QDir().mkpath(Dir.File("out"));
  const QString out = QFileInfo(Dir.File("out")).canonicalFilePath();
  const QStringList outputs{"a.wav", "b.wav"}, earlier{"earlier a", "earlier b"};
  QStringList arguments{"-y", "-i", input};
  for (const QString& output : outputs) arguments << "-acodec" << "pcm_s16le" << out + '/' + output;
  for (bool lacking : {false, true}) {
    int call = 1;
    for (;; ++call) {
      SCOPED_TRACE(std::string(lacking ? "no second names, " : "") + "killed at call " + std::to_string(call));
      std::filesystem::remove_all(out.toStdString());
      QDir().mkpath(out);
      for (int i = 0; i < outputs.size(); ++i) WriteFile(out + '/' + outputs[i], earlier[i].toLatin1());
      TChildProcess killed;
      killed.SetEnvironment("LD_PRELOAD", STOP_AT_CALL_LIBRARY);
      killed.SetEnvironment("BRIVANO_STOP_FOLDER", out);
      killed.SetEnvironment("BRIVANO_STOP_AT_CALL", QString::number(call));
      killed.SetEnvironment("BRIVANO_STOP_LACKING", lacking ? "1" : "0");
      // Under the address sanitizer the library comes before its run-time.
      const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
      killed.SetEnvironment("ASAN_OPTIONS", (asan.isEmpty() ? "" : asan + ':') + "verify_asan_link_order=0");
      ASSERT_TRUE(killed.Start(QStringLiteral(FFCONV_PATH), arguments)) << killed.Error().toStdString();
      ASSERT_TRUE(WaitUntil([&] { return StoppedProcess(killed.Pid()) || !killed.Running(); }));
      if (!killed.Running()) {
        // No call left to stop at: the whole run.
        EXPECT_EQ(killed.ExitCode(), 0) << killed.StandardError().toStdString();
        EXPECT_EQ(WhatTheFolderHolds(out, earlier, 1.0), QStringList({"a.wav new", "b.wav new"}));
        break;
      }
      killed.Kill();
      const QStringList held = WhatTheFolderHolds(out, earlier, 1.0);
      const TRun next = RunFFconv({"-i", input, "-acodec", "pcm_s16le", out + "/next.wav"});
      ASSERT_EQ(next.ExitCode, 0) << next.Errors;
      ExpectEarlierFilesKept(out, outputs + QStringList{"next.wav"}, earlier + QStringList{""}, 1.0, held,
                             [&](const QString& AName, const QString& AWhere) {
                               const QString file = out + '/' + AName + ": the earlier file is ";
                               return next.Errors.contains(AWhere.isEmpty() ? file
                                                                             : file + "kept as " + out + '/' + AWhere);
                             });
    }
    // Stopped at every call of a placing that sets an earlier file aside.
    EXPECT_GE(call, 6);
  }
}

// While another holder keeps the lock of the output folder (another run,
// or any program), ffconv waits before it makes its temporary; SIGTERM ends
// it by that signal, and the folder stays as it was.
TEST_F(FFconvTest, ASignalEndsARunWaitingForItsFoldersLock) {
  QDir().mkpath(Dir.File("out"));
  const QString out = QFileInfo(Dir.File("out")).canonicalFilePath();
  WriteFile(out + "/out.wav", "the user's own file");
  int holder = ::open(QFile::encodeName(out).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  const TSignalledRun run = SignalWhenWaiting(
      QStringLiteral(FFCONV_PATH), {"-y", "-i", Fixture("audio.wav"), "-acodec", "pcm_s16le", out + "/out.wav"},
      [&](pid_t AProcess) { return HeldOpenBy(out, AProcess); }, SIGTERM, [&] { ::close(std::exchange(holder, -1)); });
  if (holder >= 0) ::close(holder);
  EXPECT_TRUE(run.Waited);
  EXPECT_TRUE(run.Ended);
  EXPECT_TRUE(run.Crashed);
  EXPECT_EQ(run.ExitCode, SIGTERM) << run.Errors.toStdString();
  EXPECT_EQ(FilesBelow(out), QStringList{"out.wav 19"});
}

// Two outputs over earlier files; during the run the second one's folder
// is removed, its name becomes a folder, or its folder or file is made
// immutable: the run fails with the library's text, and the first output's
// earlier file stays as it was with nothing beside it. -n keeps a file that
// holds the name.
TEST_F(FFconvTest, OutputsArePutInPlaceAllOrNone) {
  const QString input = MakeLongRawClip(Dir.File("long.avi"));
  const QString first = Dir.File("o1/a.avi"), second = Dir.File("o2/b.avi");
  enum TChange { chFolderRemoved, chNameBecameFolder, chImmutableFolder, chImmutableFile };
  const struct {
    const char* Name;
    TChange Change;
    QString Error;
  } cases[] = {
      {"the second folder removed", chFolderRemoved, "No such file or directory"},
      {"the second name became a folder", chNameBecameFolder, "Is a directory"},
      {"the second folder made immutable", chImmutableFolder, "Operation not permitted"},
      {"the second earlier file made immutable", chImmutableFile, "Operation not permitted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const char* folder : {"o1", "o2"}) {
      std::filesystem::remove_all(Dir.File(folder).toStdString());
      QDir().mkpath(Dir.File(folder));
    }
    WriteFile(first, "the first earlier file");
    WriteFile(second, "the second earlier file");
    TChildProcess process;
    ASSERT_TRUE(StartAndWaitForProgress(
        process, {"-re", "1", "-i", input, "-t", "3", "-vcodec", "mpeg4", first, "-vcodec", "mpeg4", second}))
        << process.StandardError().toStdString();
    std::optional<TImmutableFolder> immutable;
    switch (c.Change) {
      case chFolderRemoved: std::filesystem::remove_all(Dir.File("o2").toStdString()); break;
      case chNameBecameFolder:
        QFile::remove(second);
        QDir().mkdir(second);
        break;
      case chImmutableFolder: immutable.emplace(Dir.File("o2")); break;
      case chImmutableFile: immutable.emplace(second); break;
    }
    ASSERT_TRUE(process.WaitForFinished());
    if (immutable && !immutable->Made()) {
      std::cout << "[ SKIPPED  ] " << c.Name << ": no immutable flag on this file system" << std::endl;
      continue;
    }
    const QByteArray errors = process.StandardError();
    EXPECT_EQ(process.ExitCode(), 1);
    EXPECT_TRUE(errors.contains(("ffconv: " + second + ": " + c.Error).toUtf8())) << errors.toStdString();
    EXPECT_EQ(FileBytes(first), "the first earlier file");
    EXPECT_EQ(QDir(Dir.File("o1")).entryList(QDir::Files | QDir::Hidden), QStringList{"a.avi"});
    if (c.Change == chImmutableFile) {
      EXPECT_EQ(FileBytes(second), "the second earlier file");
      EXPECT_EQ(QDir(Dir.File("o2")).entryList(QDir::Files | QDir::Hidden), QStringList{"b.avi"});
    }
  }

  const TRun kept = RunFFconv({"-i", Fixture("av.mkv"), "-vcodec", "mpeg4", "-n", first});
  EXPECT_EQ(kept.ExitCode, 1);
  EXPECT_TRUE(kept.Errors.contains("ffconv: " + first + ": File exists")) << kept.Errors;
  EXPECT_EQ(FileBytes(first), "the first earlier file");
  EXPECT_EQ(QDir(Dir.File("o1")).entryList(QDir::Files | QDir::Hidden), QStringList{"a.avi"});
}

// Two outputs of one job that name one file (an earlier one, or one to be
// made) under any spelling: refused when the second is set up, with the
// library's text for a taken name, also with -n on both and as a task of the
// component; exit 1, and nothing is written.
TEST_F(FFconvTest, TwoOutputsOfOneFileAreRefused) {
  const QString folder = QString::fromStdString(Dir.Path().string());
  const QString input = Fixture("av.mkv");
  const QByteArray inputBytes = FileBytes(input);
  for (bool earlier : {true, false}) {
    QFile::remove(Dir.File("a.avi"));
    if (earlier) WriteFile(Dir.File("a.avi"), "the user's own file");
    for (const QString& second : SpellingsOfOneName(folder, "a.avi")) {
      const struct {
        const char* Way;
        QStringList Arguments;
        QString Error;
      } ways[] = {
          {"alone", {"-i", input, "a.avi", second}, "ffconv: " + second + ": File exists"},
          {"-n on both", {"-i", input, "-n", "a.avi", "-n", second}, "ffconv: " + second + ": File exists"},
          {"a task", {"-j", "1", "-i", input, "a.avi", second}, "ffconv: task 0: " + second + ": File exists"},
      };
      for (const auto& way : ways) {
        SCOPED_TRACE((second + ", " + way.Way + (earlier ? ", over an earlier file" : "")).toStdString());
        const QStringList before = FilesBelow(folder);
        const TRun run = RunFFconv(way.Arguments, folder);
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_TRUE(run.Errors.contains(way.Error)) << run.Errors;
        EXPECT_EQ(FilesBelow(folder), before);
        EXPECT_EQ(FileBytes(Dir.File("a.avi")), earlier ? QByteArray("the user's own file") : QByteArray("<no file>"));
      }
    }
  }
  EXPECT_EQ(FileBytes(input), inputBytes);
}

// Two tasks one after the other; the second one's input is cut to half while
// the first runs (when the first has logged its stream mapping; it then
// takes six seconds at its input's own pace): the second fails as an input
// cut while it is read does, however long ago it was opened.
TEST_F(FFconvTest, AnInputCutWhileItsTaskWaitsFailsItsTask) {
  const QString first = MakeLongRawClip(Dir.File("first.avi"));
  const QString second = MakeLongRawClip(Dir.File("second.avi"));
  TChildProcess process;
  ASSERT_TRUE(StartAndWaitForProgress(process,
                                      {"-j", "1", "-re", "1", "-i", first, "-t", "6", "-vcodec", "mpeg4",
                                       Dir.File("first-out.avi"), "--", "-i", second, "-vcodec", "mpeg4",
                                       Dir.File("second-out.avi")},
                                      "Stream mapping"))
      << process.StandardError().toStdString();
  std::filesystem::resize_file(second.toStdString(), std::filesystem::file_size(second.toStdString()) / 2);
  ASSERT_TRUE(process.WaitForFinished());
  const QString output = QString::fromUtf8(process.StandardOutput());
  EXPECT_EQ(process.ExitCode(), 1);
  EXPECT_TRUE(output.contains("task 0: finished")) << output.toStdString();
  EXPECT_TRUE(output.contains("task 1: failed: " + second + ": I/O error")) << output.toStdString();
  EXPECT_FALSE(QFile::exists(Dir.File("second-out.avi")));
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

struct TNoWriteCase {
  const char* What;
  QStringList Arguments;
  QString Error;
};

// Runs each case in AFolder (which holds clip.mkv, b.mkv and pass-0.log, all
// copies of one clip): each fails with its text and leaves every file as it was.
void ExpectNoInputWritten(const QString& AFolder, const std::vector<TNoWriteCase>& ACases) {
  const QByteArray bytes = FileBytes(AFolder + "/clip.mkv");
  const QStringList files = FilesBelow(AFolder);
  for (const TNoWriteCase& c : ACases) {
    SCOPED_TRACE(c.What);
    const TRun run = RunFFconv(c.Arguments, AFolder);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(run.Errors.contains(c.Error)) << run.Errors;
    for (const char* name : {"clip.mkv", "b.mkv", "pass-0.log"}) EXPECT_EQ(FileBytes(AFolder + "/" + name), bytes) << name;
    EXPECT_EQ(FilesBelow(AFolder), files);
  }
}

// However a file is named, no conversion writes over one of its inputs: with
// the engine alone, a task of the component, or one task over another's
// input. Nothing is made or changed, and the exit code tells.
TEST_F(FFconvTest, NoConversionWritesOverAnInput) {
  const QString folder = QString::fromStdString(Dir.Path().string());
  ASSERT_TRUE(QFile::copy(Fixture("av.mkv"), Dir.File("clip.mkv")));
  ASSERT_TRUE(QFile::copy(Fixture("av.mkv"), Dir.File("b.mkv")));
  ASSERT_TRUE(QFile::copy(Fixture("av.mkv"), Dir.File("pass-0.log")));
  ASSERT_EQ(::link(QFile::encodeName(Dir.File("clip.mkv")).constData(), QFile::encodeName(Dir.File("link.mkv")).constData()),
            0);
  QDir().mkpath(Dir.File("sub"));
  const QString same = QStringLiteral("output file is the same as input file");
  const QString refused = QStringLiteral("ffconv: Cannot StartTask while working.");
  const QString absolute = "file:" + Dir.File("clip.mkv");
  ExpectNoInputWritten(folder, {
      {"file: input, plain output", {"-i", "file:clip.mkv", "-vcodec", "mpeg4", "clip.mkv"}, same},
      {"plain input, file: output", {"-i", "clip.mkv", "-vcodec", "mpeg4", "file:clip.mkv"}, same},
      {"absolute file: output", {"-i", "clip.mkv", "-vcodec", "mpeg4", absolute}, same},
      {"unicode:utf8: output", {"-i", "clip.mkv", "unicode:utf8:" + Dir.File("clip.mkv")}, same},
      {"hard link output", {"-i", "clip.mkv", "-vcodec", "mpeg4", "link.mkv"}, same},
      {"task, file: input", {"-j", "0", "-i", "file:clip.mkv", "-vcodec", "mpeg4", "clip.mkv"}, same},
      {"task, hard link output", {"-j", "2", "-i", "clip.mkv", "link.mkv"}, same},
      {"one task's output, another's input", {"-j", "2", "-i", "clip.mkv", "b.mkv", "--", "-i", "b.mkv", "c.mkv"}, refused},
      {"the same by file:", {"-j", "0", "-i", "clip.mkv", "file:b.mkv", "--", "-i", "b.mkv", "c.mkv"}, refused},
      {"a later task's output, an earlier one's input", {"-j", "2", "-i", "b.mkv", "c.mkv", "--", "-i", "clip.mkv", "file:" + Dir.File("b.mkv")}, refused},
      {"two tasks, one output", {"-j", "2", "-i", "clip.mkv", "d.mkv", "--", "-i", "b.mkv", "sub/../d.mkv"}, refused},
  });
  // The log names the two files of a refused run.
  const TRun run = RunFFconv({"-j", "2", "-i", "clip.mkv", "b.mkv", "--", "-i", "file:b.mkv", "c.mkv"}, folder);
  EXPECT_TRUE(run.Errors.contains("Task 0: output file \"b.mkv\" is the input file \"file:b.mkv\" of task 1")) << run.Errors;
}

// Names the identity test cannot see through: protocols that wrap other
// names are not opened at all, as inputs and as outputs; a join list naming
// the output and files that options name for writing are refused; alone and
// as tasks.
TEST_F(FFconvTest, WrappingProtocolsNeverReachAnInput) {
  const QString folder = QString::fromStdString(Dir.Path().string());
  for (const char* name : {"clip.mkv", "b.mkv", "pass-0.log"}) ASSERT_TRUE(QFile::copy(Fixture("av.mkv"), Dir.File(name)));
  const QString invalid = QStringLiteral("Invalid data found when processing input");
  ExpectNoInputWritten(folder, {
      {"concat: input", {"-i", "concat:clip.mkv|b.mkv", "clip.mkv"}, "concat:clip.mkv|b.mkv: " + invalid},
      {"async: input", {"-i", "async:clip.mkv", "clip.mkv"}, "async:clip.mkv: " + invalid},
      {"async:file: input", {"-i", "async:file:clip.mkv", "clip.mkv"}, "async:file:clip.mkv: " + invalid},
      {"subfile input", {"-i", "subfile,,start,0,end,0,,:clip.mkv", "clip.mkv"}, "subfile,,start,0,end,0,,:clip.mkv: " + invalid},
      {"cache: input", {"-i", "cache:clip.mkv", "clip.mkv"}, "cache:clip.mkv: " + invalid},
      {"tee: output", {"-i", "clip.mkv", "tee:clip.mkv"}, "tee:clip.mkv: " + invalid},
      {"md5: output", {"-i", "clip.mkv", "md5:clip.mkv"}, "md5:clip.mkv: " + invalid},
      {"task, concat: input", {"-j", "1", "-i", "concat:clip.mkv|b.mkv", "clip.mkv"}, "concat:clip.mkv|b.mkv: " + invalid},
      {"task, tee: output", {"-j", "1", "-i", "clip.mkv", "tee:clip.mkv"}, "tee:clip.mkv: " + invalid},
      {"tasks, concat: of another's output", {"-j", "2", "-i", "clip.mkv", "b.mkv", "--", "-i", "concat:b.mkv|clip.mkv", "c.mkv"},
       "concat:b.mkv|clip.mkv: " + invalid},
  });
}

TEST_F(FFconvTest, JoinListsAndSideFilesNeverReachAnInput) {
  const QString folder = QString::fromStdString(Dir.Path().string());
  for (const char* name : {"clip.mkv", "b.mkv", "pass-0.log"}) ASSERT_TRUE(QFile::copy(Fixture("av.mkv"), Dir.File(name)));
  WriteFile(Dir.File("list.ffconcat"), "ffconcat version 1.0\nfile b.mkv\nfile clip.mkv\nfile d.mkv\n");
  const QString same = QStringLiteral("output file is the same as input file");
  const QString refused = QStringLiteral("ffconv: Cannot StartTask while working.");
  ExpectNoInputWritten(folder, {
      {"join list naming its output", {"-i", "list.ffconcat", "clip.mkv"}, same},
      {"task, join list naming its output", {"-j", "1", "-i", "list.ffconcat", "clip.mkv"}, same},
      {"join list naming another task's output", {"-j", "2", "-i", "b.mkv", "d.mkv", "--", "-i", "list.ffconcat", "e.mkv"}, refused},
      {"statistics over the input", {"-vstats_file", "clip.mkv", "-i", "clip.mkv", "-vcodec", "mpeg4", "d.avi"}, same},
      {"task, statistics over the input", {"-j", "1", "-vstats_file", "clip.mkv", "-i", "clip.mkv", "-vcodec", "mpeg4", "d.avi"}, same},
      {"pass log over the input", {"-i", "pass-0.log", "-pass", "1", "-passlogfile", "pass", "-vcodec", "mpeg4", "d.avi"}, same},
      {"filter statistics over the input", {"-i", "clip.mkv", "-vf", "metadata=mode=print:file=clip.mkv", "d.avi"}, same},
      {"task, filter statistics over the input", {"-j", "1", "-i", "clip.mkv", "-vf", "ssim=clip.mkv", "d.avi"}, same},
      {"filter source of the output", {"-i", "b.mkv", "-vf", "movie=clip.mkv[m];[in][m]overlay", "clip.mkv"}, same},
      {"a user's protocol list", {"-protocol_whitelist", "file,concat", "-i", "concat:clip.mkv|b.mkv", "clip.mkv"},
       "concat:clip.mkv|b.mkv: Invalid data found when processing input"},
  });
}

// The bytes of every file below AFolder, by name.
std::map<QString, QByteArray> EveryFilesBytes(const QString& AFolder) {
  std::map<QString, QByteArray> bytes;
  QDirIterator it(AFolder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString name = it.next();
    bytes[QDir(AFolder).relativeFilePath(name)] = FileBytes(name);
  }
  return bytes;
}

// Writers that no opener of the engine's sees: the files that encoders'
// options and their libraries' parameter strings name (in every spelling the
// libraries read), a playlist or a VobSub index that a join list names (whose
// further files the join reader's own contexts would open), a VobSub index's
// stream file, a playlist part that the playlist reader would skip for its
// protocol or because it is not there, and statistics over the output. Each
// fails before anything is written, alone and as a task, and every file of
// the folder keeps its bytes.
TEST_F(FFconvTest, WritersNoOpenerSeesNeverReachAJobsFile) {
  const QString folder = QString::fromStdString(Dir.Path().string());
  ASSERT_TRUE(QFile::copy(Fixture("av.mkv"), Dir.File("clip.mkv")));
  WriteFile(Dir.File("d.mkv"), "the user's earlier file");
  WriteFile(Dir.File("d.avi"), "the user's earlier file");
  QString error;
  ASSERT_TRUE(MakePlaylist(Dir.File("p.m3u8"), {"s0.ts", "s1.ts", "s2.ts"}, 1.0, error)) << error.toStdString();
  WriteFile(Dir.File("l.ffconcat"), "ffconcat version 1.0\nfile p.m3u8\n");
  WriteFile(Dir.File("q.m3u8"), "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\ns0.ts\n#EXTINF:1.0,\nconcat:s1.ts|s2.ts\n"
                                "#EXTINF:1.0,\ns2.ts\n#EXT-X-ENDLIST\n");
  WriteFile(Dir.File("gap.m3u8"), "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\ns0.ts\n#EXTINF:1.0,\ngone.ts\n"
                                  "#EXTINF:1.0,\ns2.ts\n#EXT-X-ENDLIST\n");
  TMediaSpec pair;
  pair.Format = VobSubFormat;
  pair.Subtitles.emplace_back();
  ASSERT_TRUE(MakeMedia(Dir.File("film.idx"), pair, error)) << error.toStdString();
  WriteFile(Dir.File("v.ffconcat"), "ffconcat version 1.0\nfile film.idx\n");
  const QString same = QStringLiteral("output file is the same as input file");
  const QString playlist = QStringLiteral("Invalid value \"p.m3u8\" for option \"file\"");
  const QString part = QStringLiteral("concat:s1.ts|s2.ts: Invalid data found when processing input");
  const QStringList join = {"-i", "l.ffconcat", "-vcodec", "mpeg4", "-acodec", "mp2", "s2.ts"};
  const QStringList parts = {"-i", "q.m3u8", "-vcodec", "mpeg4", "-acodec", "mp2", "s1.ts"};
  const std::vector<TNoWriteCase> cases = {
      {"x264 statistics over the input", {"-i", "clip.mkv", "-vcodec", "libx264", "-x264-params", "stats=clip.mkv:pass=1", "d.mkv"}, same},
      {"task, x264 statistics over the input",
       {"-j", "1", "-i", "clip.mkv", "-vcodec", "libx264", "-x264opts", "stats=clip.mkv:pass=1", "d.mkv"}, same},
      {"x264 pictures over the input", {"-i", "clip.mkv", "-vcodec", "libx264", "-x264-params", "dump-yuv=clip.mkv", "d.mkv"}, same},
      {"x265 table over the input", {"-i", "clip.mkv", "-vcodec", "libx265", "-x265-params", "csv=clip.mkv:csv-log-level=1", "d.mkv"}, same},
      {"task, x265 analysis over the input",
       {"-j", "1", "-i", "clip.mkv", "-vcodec", "libx265", "-x265-params", "analysis-save=clip.mkv", "d.mkv"}, same},
      {"x265 analysis read from the output", {"-i", "clip.mkv", "-vcodec", "libx265", "-x265-params", "analysis-load=d.mkv", "d.mkv"}, same},
      {"x264 statistics over the input, one \"=\" more",
       {"-i", "clip.mkv", "-vcodec", "libx264", "-x264-params", "stats==clip.mkv:pass=1", "d.mkv"}, same},
      {"task, x264 pictures over the input, one \"=\" more",
       {"-j", "1", "-i", "clip.mkv", "-vcodec", "libx264", "-x264opts", "dump-yuv==clip.mkv", "d.mkv"}, same},
      {"x265 table over the input, \"--\" before the key",
       {"-i", "clip.mkv", "-vcodec", "libx265", "-x265-params", "--csv==clip.mkv", "d.mkv"}, same},
      {"VobSub stream file", {"-i", "film.idx", "-scodec", "copy", "-f", "matroska", "film.sub"}, same},
      {"task, VobSub stream file", {"-j", "1", "-i", "film.idx", "-scodec", "copy", "-f", "matroska", "film.sub"}, same},
      {"join list naming a VobSub index", {"-i", "v.ffconcat", "-scodec", "copy", "-f", "matroska", "film.sub"},
       "Invalid value \"film.idx\" for option \"file\""},
      {"playlist part that is not there", {"-i", "gap.m3u8", "-vcodec", "mpeg4", "-acodec", "mp2", "s2.ts"},
       "gone.ts: No such file or directory"},
      {"join list naming a playlist", join, playlist},
      {"task, join list naming a playlist", QStringList{"-j", "1"} + join, playlist},
      {"playlist part refused for its protocol", parts, part},
      {"task, playlist part refused for its protocol", QStringList{"-j", "1"} + parts, part},
      {"statistics over the output", {"-vstats_file", "d.avi", "-i", "clip.mkv", "-vcodec", "mpeg4", "d.avi"}, same},
      {"task, statistics over the output", {"-j", "1", "-vstats_file", "d.avi", "-i", "clip.mkv", "-vcodec", "mpeg4", "d.avi"}, same},
  };
  const std::map<QString, QByteArray> before = EveryFilesBytes(folder);
  for (const TNoWriteCase& c : cases) {
    SCOPED_TRACE(c.What);
    const TRun run = RunFFconv(c.Arguments, folder);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(run.Errors.contains(c.Error)) << run.Errors;
    EXPECT_TRUE(EveryFilesBytes(folder) == before);
    EXPECT_EQ(FilesBelow(folder).size(), static_cast<qsizetype>(before.size()));
  }
}

// The join reader's files and a VobSub index's stream file are opened with
// the libraries' own opener, where a wait for a FIFO's writer hears no
// signal: ffconv refuses such a run at once (alone and as a task), before
// any reader starts, instead of waiting for good. No writer ever comes.
TEST_F(FFconvTest, AReaderThatWouldWaitOnAFifoIsRefusedAtOnce) {
  const QString folder = QString::fromStdString(Dir.Path().string());
  ASSERT_TRUE(QFile::copy(Fixture("av.mkv"), Dir.File("clip.mkv")));
  QString error;
  TMediaSpec pair;
  pair.Format = VobSubFormat;
  pair.Subtitles.emplace_back();
  ASSERT_TRUE(MakeMedia(Dir.File("film.idx"), pair, error)) << error.toStdString();
  ASSERT_TRUE(QFile::remove(Dir.File("film.sub")));
  for (const char* fifo : {"part.mkv", "film.sub", "list"}) ASSERT_TRUE(MakeFifo(Dir.File(fifo)));
  WriteFile(Dir.File("l.ffconcat"), "ffconcat version 1.0\nfile clip.mkv\nfile part.mkv\n");
  const QString part = QStringLiteral("Invalid value \"part.mkv\" for option \"file\"");
  const QString stream = "Invalid value \"" + Dir.File("film.sub") + "\" for option \"sub_name\"";
  const std::vector<TNoWriteCase> cases = {
      {"join list naming a FIFO", {"-i", "l.ffconcat", "-vcodec", "mpeg4", "out.mkv"}, part},
      {"task, join list naming a FIFO", {"-j", "1", "-i", "l.ffconcat", "-vcodec", "mpeg4", "out.mkv"}, part},
      {"join list that is a FIFO", {"-f", "concat", "-i", "list", "-vcodec", "mpeg4", "out.mkv"},
       "Invalid value \"concat\" for option \"f\""},
      {"VobSub stream file that is a FIFO", {"-i", Dir.File("film.idx"), "-scodec", "copy", "out.mkv"}, stream},
      {"task, VobSub stream file that is a FIFO", {"-j", "1", "-i", Dir.File("film.idx"), "-scodec", "copy", "out.mkv"},
       stream},
  };
  for (const TNoWriteCase& c : cases) {
    SCOPED_TRACE(c.What);
    const TRun run = RunFFconv(c.Arguments, folder);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(run.Errors.contains(c.Error)) << run.Errors;
    EXPECT_FALSE(QFileInfo::exists(Dir.File("out.mkv")));
  }
}

// An output named with "file:" is the file after the prefix, as a plain name would be.
TEST_F(FFconvTest, FilePrefixedOutputsConvertLikePlainOnes) {
  const QString folder = QString::fromStdString(Dir.Path().string());
  const struct {
    QStringList Arguments;
    QString File;
  } cases[] = {
      {{"-i", Fixture("av.mkv"), "-vcodec", "mpeg4", "-s", "80x60", "file:" + Dir.File("abs.avi")}, Dir.File("abs.avi")},
      {{"-i", Fixture("av.mkv"), "-vcodec", "mpeg4", "-s", "80x60", "file:rel.avi"}, Dir.File("rel.avi")},
      {{"-j", "1", "-i", Fixture("av.mkv"), "-vcodec", "mpeg4", "-s", "80x60", "file:" + Dir.File("task.avi")},
       Dir.File("task.avi")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File.toStdString());
    const TRun run = RunFFconv(c.Arguments, folder);
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    const TMediaCheck check = CheckMedia(c.File);
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_EQ(check.Streams[0].Width, 80);
    EXPECT_EQ(check.Streams[0].Frames, 25);
    EXPECT_EQ(check.DecodeErrors(), 0);
  }
}

// A value given on the command line is one value: nothing in it may make a
// task's option text read further options. Such a command line is refused.
TEST_F(FFconvTest, ATaskOptionValueIsOneValue) {
  const QString folder = QString::fromStdString(Dir.Path().string());
  const struct {
    const char* What;
    QStringList Option;
  } cases[] = {
      {"<CRLF> in a value", {"-metadata", "title=x<CRLF>vn=1"}},
      {"<CRLF> before a hook", {"-metadata", "title=x<CRLF>vhook=/tmp/hook.so"}},
      {"a line break in a value", {"-metadata", "title=x\nvn=1"}},
      {"<CRLF> in a name", {"-vn<CRLF>an", "1"}},
      {"= in a name", {"-metadata=title", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    for (bool onInput : {false, true}) {
      QStringList arguments{"-j", "0"};
      if (onInput) arguments << c.Option;
      arguments << "-i" << Fixture("av.mkv");
      if (!onInput) arguments << c.Option;
      arguments << "out.mkv";
      const TRun run = RunFFconv(arguments, folder);
      EXPECT_EQ(run.ExitCode, 2);
      EXPECT_TRUE(run.Errors.contains("ffconv: option -")) << run.Errors;
      EXPECT_FALSE(QFile::exists(Dir.File("out.mkv")));
    }
  }
  // The same value without a line end goes through whole.
  const TRun run = RunFFconv({"-j", "0", "-i", Fixture("av.mkv"), "-metadata", "title=x<crlf>vn=1", "out.mkv"}, folder);
  EXPECT_EQ(run.ExitCode, 0) << run.Errors;
  const TMediaCheck check = CheckMedia(Dir.File("out.mkv"));
  ASSERT_TRUE(check.Opened) << check.Error;
  EXPECT_EQ(check.Title, "x<crlf>vn=1");
  EXPECT_EQ(check.OfType(0).size(), 1u);  // no "vn" came out of it
}

}  // namespace
