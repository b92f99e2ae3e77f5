// The catalogue tool's output, the plan of a conversion that the tool's
// convert command hands to the task component, and the command itself.
#include "ChildProcess.h"
#include "ConvertPlan.h"
#include "ConvertRun.h"
#include "LocalPeers.h"
#include "MediaCheck.h"
#include "MkMedia.h"
#include "TestFixtures.h"
#include "TestSupport.h"
#include "TestWait.h"
#include "TwoNames.h"
#include "runtime/FFmpegStubs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QDeadlineTimer>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

struct TRun {
  int ExitCode = -1;
  QStringList Lines;
  QString Errors;
};

TRun RunTool(const QStringList& AArguments) {
  const TChildRun child = RunChild(CATALOGUE_PATH, AArguments);
  TRun run;
  run.ExitCode = child.ExitCode;
  run.Lines = QString::fromUtf8(child.Output).split('\n');
  if (run.Lines.last().isEmpty()) run.Lines.removeLast();
  run.Errors = QString::fromUtf8(child.Errors);
  return run;
}

// Runs the tool within a bound of what it writes into AFolder.
TRun RunToolWithinBound(const QStringList& AArguments, const QString& AFolder, qint64 ALimit) {
  const TProgramRun run = RunProgramWithinBound(QStringLiteral(CATALOGUE_PATH), AArguments, AFolder, ALimit);
  return {run.ExitCode, run.Lines, run.Errors};
}

QString Line(const QStringList& ALines, const QString& AStart) {
  for (const QString& line : ALines)
    if (line.startsWith(AStart)) return line;
  return {};
}

QString Folder(const TTempDir& ADir) { return QString::fromStdString(ADir.Path().string()); }

// The output named by a finished run's first line.
QString OutputOf(const TRun& ARun) {
  EXPECT_EQ(ARun.ExitCode, 0) << ARun.Errors.right(400);
  EXPECT_EQ(ARun.Lines.size(), 3) << ARun.Lines.join('\n');
  EXPECT_EQ(ARun.Lines.value(1), "result=finished") << ARun.Lines.value(2);
  return ARun.Lines.value(0).mid(QStringLiteral("output=").size());
}

}  // namespace

TEST(CatalogueToolTest, Categories) {
  const TRun run = RunTool({"categories"});
  EXPECT_EQ(run.ExitCode, 0);
  ASSERT_EQ(run.Lines.size(), 11);
  EXPECT_EQ(run.Lines[0], "0\tAPPLE视频\t7");
  EXPECT_EQ(run.Lines[10], "10\tMP4视频\t10");
}

TEST(CatalogueToolTest, List) {
  const TRun run = RunTool({"list"});
  EXPECT_EQ(run.ExitCode, 0);
  ASSERT_EQ(run.Lines.size(), 288);
  EXPECT_TRUE(run.Lines.front().startsWith("100\t"));
  EXPECT_TRUE(run.Lines.back().startsWith("2812\t"));
  const QStringList expected = {
      "100\t7\tAVI - 音频视频交错格式(*.avi)\t.avi\t.avi\tmpeg4\tXVID\t816000\t25\t\t\tlibmp3lame\t2\t44100\t128000\t\t\tFalse",
      "206\t8\tRA - RealAudio音频格式(*.ra)\t.ra\t.rm\t\t\t-1\t\t\t\t\t2\t48000\t128000\t\t\tTrue",
      "111\t7\tDVD - 视频格式(*.mpg)\t.mpg\t\t\t\t-1000\t\t\t\t\t\t\t-1000\tdvd\tPAL\tFalse",
      "114\t7\tRM - REAL视频格式(*.rm)\t.rm\t\trv20\t\t-1\t\t320*240\t\t\t\t\t-1\t\t\tFalse",
      "909\t-1\tXbox360 MCE 高清晰AVI视频(*.avi)\t.mp4\t.mp4\tmsmpeg4v1\t\t1200000\t25\t1280*720\t\tlibmp3lame\t2\t48000\t128000\t\t\tFalse",
      "2100\t-1\tVOB标准视频(*.vob)\t.vob\t.vob\t\t\t1200000\t29.97\t1280*720\t\tmp2\t2\t48000\t128000\t\t\tFalse",
  };
  for (const QString& line : expected) EXPECT_EQ(Line(run.Lines, line.section('\t', 0, 0) + "\t"), line);
  for (const QString& line : run.Lines) EXPECT_EQ(line.count('\t'), 17) << line;
}

TEST(CatalogueToolTest, Choices) {
  const TRun run = RunTool({"choices"});
  EXPECT_EQ(run.ExitCode, 0);
  ASSERT_EQ(run.Lines.size(), 288 * 6);
  EXPECT_EQ(run.Lines[6 * 15], "200\t视频分辨率：\t0\t0\t该格式无视频");  // the 16th key
  EXPECT_EQ(Line(run.Lines, "200\t音频采样率："), "200\t音频采样率：\t1\t4\t11025\t16000\t22050\t32000\t44100\t48000");
  EXPECT_EQ(Line(run.Lines, "109\t视频帧率："), "109\t视频帧率：\t1\t5\t1\t2\t3\t5\t10\t12\t15");
}

TEST(CatalogueToolTest, BadArguments) {
  for (const QStringList& arguments : {QStringList{}, QStringList{"lists"}, QStringList{"list", "extra"}}) {
    const TRun run = RunTool(arguments);
    EXPECT_EQ(run.ExitCode, 2) << arguments.join(' ');
    EXPECT_TRUE(run.Lines.isEmpty());
    EXPECT_TRUE(run.Errors.startsWith("usage: catalogue")) << run.Errors;
  }
}

TEST(CatalogueToolTest, ConversionPlans) {
  TTempDir dir;
  const QString out = Folder(dir);
  WriteFile(out + "/clip.avi", "x");
  struct TCase {
    const char* What;
    TConvertRequest Request;
    QString Output;
    QString VideoCodec, VideoTag, FrameSize, FrameRate;
    int VideoBitrate, AudioBitrate;
    TOptionTargetType Target;
  };
  const TCase cases[] = {
      {"row values", {100, "/in/clip.mkv", out, false, false, false}, out + "/clip_1.avi", "mpeg4", "XVID", "", "25",
       816000, 128000, ttIgnore},
      {"overwrite", {100, "/in/clip.mkv", out, false, false, true}, out + "/clip.avi", "mpeg4", "XVID", "", "25", 816000,
       128000, ttIgnore},
      {"box defaults", {100, "/in/clip.mkv", out, true, false, true}, out + "/clip.avi", "mpeg4", "XVID", "", "25.00",
       816000, 128000, ttIgnore},
      // As a format change renames a row: the name the fill settled, with the caption's extension.
      {"caption extension", {906, "/in/clip.mkv", out, false, true, false}, out + "/clip_1.wmv", "wmv2", "",
       "1280*720", "25", 1200000, 128000, ttIgnore},
      {"caption extension of an input", {2500, out + "/clip.mp4", out, false, true, true}, out + "/clip_1.mp4",
       "libx264", "", "", "25", 1000000, 128000, ttIgnore},
      // The target gives a disc's size and rates, whatever the boxes show.
      {"vcd defaults", {113, "/in/clip.mkv", out, true, false, false}, out + "/clip.mpg", "", "", "", "", -1, -1,
       ttVCD},
      {"vcd row", {113, "/in/clip.mkv", out, false, false, false}, out + "/clip.mpg", "", "", "", "", -1, -1, ttVCD},
  };
  for (const TCase& c : cases) {
    TConvertPlan plan;
    QString error;
    ASSERT_TRUE(PlanConversion(c.Request, plan, error)) << c.What << ": " << error;
    EXPECT_EQ(plan.OutputFileName, c.Output) << c.What;
    EXPECT_EQ(plan.Options.VideoCodec, c.VideoCodec) << c.What;
    EXPECT_EQ(plan.Options.VideoTag, c.VideoTag) << c.What;
    EXPECT_EQ(plan.Options.FrameSize, c.FrameSize) << c.What;
    EXPECT_EQ(plan.Options.FrameRate, c.FrameRate) << c.What;
    EXPECT_EQ(plan.Options.VideoBitrate, c.VideoBitrate) << c.What;
    EXPECT_EQ(plan.Options.AudioBitrate, c.AudioBitrate) << c.What;
    EXPECT_EQ(plan.Options.TargetType, c.Target) << c.What;
  }
  TConvertPlan plan;
  QString error;
  EXPECT_FALSE(PlanConversion({414, "/in/clip.mkv", out}, plan, error));
  EXPECT_EQ(error, "Unknown format key: 414");

  // Without --overwrite a name taken when the output is put in place goes on
  // with the number of the input's stem: clip_1.avi planned, then taken, gives
  // clip_2.avi.
  ASSERT_TRUE(PlanConversion({100, "/in/clip.mkv", out}, plan, error)) << error;
  ASSERT_EQ(plan.OutputFileName, out + "/clip_1.avi");
  ASSERT_TRUE(plan.Options.KeepExisting);
  WriteFile(out + "/clip_1.avi", "taken during the run");
  EXPECT_EQ(plan.Options.OtherName(plan.OutputFileName), out + "/clip_2.avi");
}

namespace {

// A short clip with picture and sound in a folder of its own.
QString MakeClip(const TTempDir& ADir) {
  LoadMediaLibraries();
  TMediaSpec spec;
  spec.Duration = 0.5;
  spec.Video = TVideoSpec{};
  spec.Audio.push_back({});
  const QString clip = ADir.File("in/clip.mkv");
  QDir().mkpath(QFileInfo(clip).path());
  QString error;
  EXPECT_TRUE(MakeMedia(clip, spec, error)) << error;
  return clip;
}

}  // namespace

TEST(CatalogueToolTest, ConvertRefusesWrongArguments) {
  TTempDir dir;
  const QString out = Folder(dir);
  const struct {
    QStringList Arguments;
    QString Error;  // the start of the text on standard error
  } cases[] = {
      {{"convert", "414", "/in/clip.mkv", out}, "catalogue: Unknown format key: 414"},
      {{"convert", "-5", "/in/clip.mkv", out}, "catalogue: Unknown format key: -5"},
      {{"convert", "10O", "/in/clip.mkv", out}, "catalogue: not a format key: 10O"},
      {{"convert", "100", "/in/clip.mkv", out, "--fast"}, "catalogue: unknown switch: --fast"},
      {{"convert", "100", "/in/clip.mkv"}, "usage: catalogue"},
      {{"convert"}, "usage: catalogue"},
  };
  for (const auto& c : cases) {
    const TRun run = RunTool(c.Arguments);
    EXPECT_EQ(run.ExitCode, 2) << c.Arguments.join(' ');
    EXPECT_TRUE(run.Lines.isEmpty()) << c.Arguments.join(' ');
    EXPECT_TRUE(run.Errors.startsWith(c.Error)) << run.Errors;
  }
  EXPECT_TRUE(QDir(out).isEmpty());
}

// A missing input, a format without an encoder and box defaults the encoder
// refuses: each is reported with the engine's text and leaves no file.
TEST(CatalogueToolTest, ConvertReportsRefusalsAndFailures) {
  TTempDir dir;
  const QString clip = MakeClip(dir);
  const QString out = dir.File("out");
  ASSERT_TRUE(QDir().mkpath(out));
  const QString missing = dir.File("in/gone.mkv");
  const struct {
    QStringList Arguments;
    QString Output, Result, Message;
  } cases[] = {
      {{"100", missing, out}, out + "/gone.avi", "refused", missing + ": No such file or directory"},
      {{"909", clip, out}, out + "/clip.mp4", "refused", "new_video_stream fail: Unknown encoder 'msmpeg4v1'"},
      {{"2103", clip, out, "--defaults"}, out + "/clip.vob", "failed", "Error while opening encoder for output stream"},
  };
  for (const auto& c : cases) {
    const TRun run = RunTool(QStringList{"convert"} + c.Arguments);
    EXPECT_EQ(run.ExitCode, 1) << c.Arguments.join(' ') << run.Errors;
    ASSERT_EQ(run.Lines.size(), 3) << run.Lines.join('\n');
    EXPECT_EQ(run.Lines[0], "output=" + c.Output);
    EXPECT_EQ(run.Lines[1], "result=" + c.Result);
    EXPECT_TRUE(run.Lines[2].startsWith("message=" + c.Message)) << run.Lines[2];
    EXPECT_TRUE(QDir(out).isEmpty()) << c.Arguments.join(' ');
  }
}

// An output name that is the input under another name is taken, even with
// --overwrite: the conversion goes to the next free name, the input stays.
TEST(CatalogueToolTest, ConvertNeverWritesOverItsInput) {
  TTempDir dir;
  const QString clip = MakeClip(dir);
  for (TSecondName kind : {snHardLink, snSymLink, snBindMount, snOtherCase}) {
    SCOPED_TRACE(SecondNameText(kind));
    const TTwoNames names(dir, kind, clip, "clip.mkv");
    if (names.SkipNoted()) continue;
    const QString out = QFileInfo(names.Second()).path();
    const QString expected = out + "/" + QFileInfo(names.Second()).completeBaseName() + "_1.mkv";
    const QByteArray bytes = FileBytes(names.File());
    const TRun run = RunTool({"convert", "105", names.File(), out, "--overwrite"});
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(run.Lines, QStringList({"output=" + expected, "result=finished", "message="}));
    EXPECT_EQ(FileBytes(names.File()), bytes);
    const TMediaCheck check = CheckMedia(expected);
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_NEAR(check.Duration, 0.5, 0.1);
  }
}

// A join list beside its parts, converted into its own folder with
// --overwrite: its output name is that of a part it names. The run fails
// before it writes; the part keeps its bytes. The lines of the list may end
// as on any system.
TEST(CatalogueToolTest, ConvertOfAJoinListNamingItsOutputFails) {
  for (const char* end : {"\n", "\r", "\r\n"}) {
    SCOPED_TRACE(QByteArray(end).toHex().toStdString());
    TTempDir dir;
    const QString clip = MakeClip(dir);
    const QString folder = QFileInfo(clip).path();
    WriteFile(folder + "/clip.ffconcat", QByteArray("ffconcat version 1.0") + end + "file clip.mkv" + end);
    const QByteArray bytes = FileBytes(clip);
    const QStringList files = FilesBelow(folder);
    const TRun run = RunTool({"convert", "105", folder + "/clip.ffconcat", folder, "--overwrite"});
    EXPECT_EQ(run.ExitCode, 1) << run.Errors;
    ASSERT_EQ(run.Lines.size(), 3) << run.Lines.join('\n');
    EXPECT_EQ(run.Lines[0], "output=" + clip);
    EXPECT_NE(run.Lines[1], "result=finished");
    EXPECT_EQ(run.Lines[2], "message=output file is the same as input file");
    EXPECT_EQ(FileBytes(clip), bytes);
    EXPECT_EQ(FilesBelow(folder), files);
  }
}

// A join list naming a FIFO and a VobSub index whose stream file is one:
// their readers would open the FIFO with the libraries' own opener and wait
// for its writer where no signal reaches. The conversion is refused at once
// with the reader's option that names it, and leaves no file.
TEST(CatalogueToolTest, ConvertOfAReaderThatWouldWaitOnAFifoIsRefused) {
  TTempDir dir;
  LoadMediaLibraries();
  const QString clip = MakeClip(dir);
  const QString folder = QFileInfo(clip).path(), out = dir.File("out");
  ASSERT_TRUE(QDir().mkpath(out));
  QString error;
  TMediaSpec pair;
  pair.Format = VobSubFormat;
  pair.Subtitles.emplace_back();
  ASSERT_TRUE(MakeMedia(folder + "/film.idx", pair, error)) << error.toStdString();
  ASSERT_TRUE(QFile::remove(folder + "/film.sub"));
  for (const char* fifo : {"/part.mkv", "/film.sub"}) ASSERT_TRUE(MakeFifo(folder + fifo));
  WriteFile(folder + "/l.ffconcat", "ffconcat version 1.0\nfile clip.mkv\nfile part.mkv\n");
  const struct {
    QString Input, Message;
  } cases[] = {
      {folder + "/l.ffconcat", "Invalid value \"part.mkv\" for option \"file\""},
      {folder + "/film.idx", "Invalid value \"" + folder + "/film.sub\" for option \"sub_name\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Input.toStdString());
    const TRun run = RunTool({"convert", "105", c.Input, out});
    EXPECT_EQ(run.ExitCode, 1) << run.Errors;
    ASSERT_EQ(run.Lines.size(), 3) << run.Lines.join('\n');
    EXPECT_EQ(run.Lines[1], "result=refused");
    EXPECT_EQ(run.Lines[2], "message=" + c.Message);
    EXPECT_TRUE(QDir(out).isEmpty());
  }
}

// Inputs from which no picture can be decoded fail with the engine's text,
// leave no file and keep their bytes.
TEST(CatalogueToolTest, ConvertOfAnInputWithoutAPictureFailsAndLeavesNoFile) {
  TTempDir dir;
  LoadMediaLibraries();
  const QString out = dir.File("out");
  ASSERT_TRUE(QDir().mkpath(out));
  for (const auto& [name, kind] :
       {std::pair{"damaged.png", ofDamagedStill}, std::pair{"foreign.mkv", ofForeignHeader}}) {
    const QString input = dir.File(name);
    QString error;
    ASSERT_TRUE(MakeOddFile(input, kind, error)) << error;
    QFile file(input);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    const TRun run = RunTool({"convert", "100", input, out});
    EXPECT_EQ(run.ExitCode, 1) << name << run.Errors;
    ASSERT_EQ(run.Lines.size(), 3) << run.Lines.join('\n');
    EXPECT_EQ(run.Lines[1], "result=failed");
    EXPECT_EQ(run.Lines[2], "message=No frame could be decoded from " + input);
    EXPECT_TRUE(QDir(out).isEmpty()) << name;
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before) << name;
  }
}

// An output folder that takes no new file, holding a file of the output's
// name that can be written: no temporary can be made there, so the run
// fails before it writes, with the library's text, and the file keeps its
// bytes (an input that decodes nothing, which would fail later, and one
// that converts).
TEST(CatalogueToolTest, ConvertIntoAFolderThatTakesNoNewFileKeepsItsFile) {
  TTempDir dir;
  LoadMediaLibraries();
  const QString out = dir.File("out");
  ASSERT_TRUE(QDir().mkpath(out));
  QString error;
  const QString damaged = dir.File("picture.png");
  ASSERT_TRUE(MakeOddFile(damaged, ofDamagedStill, error)) << error;
  const QString clip = MakeClip(dir);
  for (const QString& input : {damaged, clip}) {
    SCOPED_TRACE(input.toStdString());
    const QString planned = RunTool({"convert", "100", input, dir.File("elsewhere")}).Lines.value(0);
    ASSERT_TRUE(planned.startsWith("output=")) << planned;
    const QString target = out + u'/' + QFileInfo(planned.mid(7)).fileName();
    WriteFile(target, "the user's own file");
    {
      const TImmutableFolder immutable(out);
      if (!immutable.Made()) GTEST_SKIP() << "this file system keeps no folder from taking new files";
      const TRun run = RunTool({"convert", "100", input, out, "--overwrite"});
      EXPECT_EQ(run.ExitCode, 1) << run.Errors;
      ASSERT_EQ(run.Lines.size(), 3) << run.Lines.join('\n');
      EXPECT_EQ(run.Lines[0], "output=" + target);
      EXPECT_EQ(run.Lines[1], "result=failed");
      EXPECT_EQ(run.Lines[2], "message=" + target + ": Operation not permitted");
    }
    EXPECT_EQ(FileBytes(target), "the user's own file");
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 1);
    QFile::remove(target);
  }
}

// Inputs whose time stamps would have a conversion fill hours (streams that
// start far apart, a first MP4 fragment based at 2^31 or 2^32 ticks,
// pictures that claim years each) convert through an AVI and an MP4 row to
// about their own length, every stream with its frames.
TEST(CatalogueToolTest, ConvertOfARunawayInputEndsNearItsLength) {
  TTempDir dir;
  LoadMediaLibraries();
  const QString out = dir.File("out");
  ASSERT_TRUE(QDir().mkpath(out));
  for (const auto& [kind, name] : {std::pair{jfOggRandomGranules, "random.ogg"},
                                   std::pair{jfFragmentBase2p31, "base-2p31.mp4"},
                                   std::pair{jfFragmentBase2p32, "base-2p32.mp4"},
                                   std::pair{jfIvfHugeScale, "huge-scale.ivf"}}) {
    const QString input = dir.File(name);
    QString error;
    ASSERT_TRUE(MakeJumpFile(input, kind, error)) << error;
    for (const char* key : {"100", "800"}) {
      SCOPED_TRACE(std::string(name) + " in row " + key);
      const TRun run = RunToolWithinBound({"convert", key, input, out, "--overwrite"}, out, 8 << 20);
      const QString output = OutputOf(run);
      const TMediaCheck check = CheckMedia(output);
      ASSERT_TRUE(check.Opened) << check.Error;
      EXPECT_LE(check.Duration, 2 + 5);
      for (const TStreamCheck& s : check.Streams) {
        EXPECT_GT(s.Frames, 0) << s.Codec;
        EXPECT_LE(s.Duration(), 2 + 5) << s.Codec;
      }
      QFile::remove(output);
    }
  }
}

// Inputs whose times go back (clusters, FLV tags, an MPEG-TS wrapping with
// random stamps, Ogg pages) convert through the MPEG-4 and the iPod row with
// every picture and sound frame, lasting as long as their material.
TEST(CatalogueToolTest, ConvertOfTimesThatGoBackKeepsEveryPicture) {
  TTempDir dir;
  LoadMediaLibraries();
  const QString out = dir.File("out");
  ASSERT_TRUE(QDir().mkpath(out));
  for (const TStepBackName& kind : StepBackFiles) {
    const QString input = dir.File(QString("%1.%2").arg(kind.Name, kind.Extension));
    QString error;
    ASSERT_TRUE(MakeStepBackFile(input, kind.Kind, 1, error)) << error;
    const TMediaCheck material = CheckMedia(input);
    for (const char* key : {"101", "400"}) {
      SCOPED_TRACE(std::string(kind.Name) + " in row " + key);
      const TRun run = RunToolWithinBound({"convert", key, input, out, "--overwrite"}, out, 8 << 20);
      const QString output = OutputOf(run);
      const TMediaCheck check = CheckMedia(output);
      ASSERT_TRUE(check.Opened) << check.Error;
      ExpectMaterialKept(material, check);
      QFile::remove(output);
    }
  }
}

// Conversions that finish, each reopened: the row's values, the boxes'
// defaults, the caption's extension, and the rename and overwrite of a name
// that is taken.
TEST(CatalogueToolTest, ConvertWritesTheFormat) {
  TTempDir dir;
  const QString clip = MakeClip(dir);
  const QString out = dir.File("out");
  ASSERT_TRUE(QDir().mkpath(out));
  const struct {
    QStringList Arguments;
    QString Output;
    std::string Video, Audio;  // codecs; empty: no stream of that kind
    int Width, Height;
  } cases[] = {
      {{"200", clip, out}, out + "/clip.mp3", "", "mp3", 0, 0},
      {{"200", clip, out}, out + "/clip_1.mp3", "", "mp3", 0, 0},  // clip.mp3 is there now
      {{"200", clip, out, "--overwrite"}, out + "/clip.mp3", "", "mp3", 0, 0},
      {{"100", clip, out}, out + "/clip.avi", "mpeg4", "mp3", 160, 120},
      {{"800", clip, out, "--defaults"}, out + "/clip.mp4", "h264", "aac", 320, 240},
      // The row's name was settled beside clip.avi; the caption's extension replaces its extension.
      {{"906", clip, out, "--caption-ext"}, out + "/clip_1.wmv", "wmv2", "mp3", 1280, 720},
  };
  for (const auto& c : cases) {
    const QString what = c.Arguments.join(' ');
    const TRun run = RunTool(QStringList{"convert"} + c.Arguments);
    EXPECT_EQ(run.ExitCode, 0) << what << run.Errors;
    EXPECT_EQ(run.Lines, QStringList({"output=" + c.Output, "result=finished", "message="})) << what;
    const TMediaCheck check = CheckMedia(c.Output);
    ASSERT_TRUE(check.Opened) << what << ": " << check.Error;
    EXPECT_EQ(check.DecodeErrors(), 0) << what;
    const auto video = check.OfType(AVMEDIA_TYPE_VIDEO);
    const auto audio = check.OfType(AVMEDIA_TYPE_AUDIO);
    ASSERT_EQ(video.size(), c.Video.empty() ? 0u : 1u) << what;
    ASSERT_EQ(audio.size(), 1u) << what;
    EXPECT_EQ(audio[0]->Codec, c.Audio) << what;
    EXPECT_GT(audio[0]->End, 0.4) << what;
    if (video.empty()) continue;
    EXPECT_EQ(video[0]->Codec, c.Video) << what;
    EXPECT_EQ(video[0]->Width, c.Width) << what;
    EXPECT_EQ(video[0]->Height, c.Height) << what;
    EXPECT_GT(video[0]->End, 0.4) << what;
  }
}

// Inputs as real recordings come, through the program's own road with the
// boxes' defaults (AVI at 25 pictures a second, MP3): the picture is the
// mapped programme's at its own size and as long as the input, a turned
// picture comes out as the player showed it, a last picture lasts its own
// length; a file without sound into a sound format says so and leaves no file.
TEST(CatalogueToolTest, ConvertKeepsWhatTheInputShows) {
  TTempDir dir;
  LoadMediaLibraries();
  const QString out = dir.File("out");
  ASSERT_TRUE(QDir().mkpath(out));
  const struct {
    const char* Input;
    int Width, Height;
    double Length;  // of the input's picture, seconds
    QPoint Bright;  // a pixel that is bright in the first picture; (-1, -1): not checked
  } cases[] = {
      {"authored.mpg", 352, 288, 3.0, {-1, -1}},
      {"programmes-sizes.ts", 640, 360, 2.0, {-1, -1}},
      {"turned-90.mp4", 120, 160, 1.0, {114, 5}},
      {"one-fps.mkv", 160, 120, 2.0, {-1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Input);
    const TRun run = RunTool({"convert", "100", Fixture(c.Input), out, "--defaults"});
    const QString output = OutputOf(run);
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_EQ(check.DecodeErrors(), 0);
    ASSERT_EQ(check.OfType(AVMEDIA_TYPE_VIDEO).size(), 1u);
    ASSERT_EQ(check.OfType(AVMEDIA_TYPE_AUDIO).size(), 1u);
    const TStreamCheck& video = *check.OfType(AVMEDIA_TYPE_VIDEO)[0];
    EXPECT_EQ(video.Width, c.Width);
    EXPECT_EQ(video.Height, c.Height);
    EXPECT_NEAR(video.Frames / 25.0, c.Length, 0.041);
    EXPECT_NEAR(check.OfType(AVMEDIA_TYPE_AUDIO)[0]->Duration(), c.Length, 0.1);
    if (c.Bright.x() >= 0) {
      EXPECT_GT(qGray(FirstPicture(output).pixel(c.Bright)), 180);
    }
  }
  const QString silent = Fixture("video.mkv");
  const TRun run = RunTool({"convert", "200", silent, out, "--defaults"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Lines, QStringList({"output=" + out + "/video.mp3", "result=failed",
                                    "message=" + silent + " has no sound to convert"}));
  EXPECT_FALSE(QFile::exists(out + "/video.mp3"));
}

// An AVI whose MP3 sound is timed by its bytes while its frames vary in size
// (the demuxer puts the tone some 0.1 s after its samples do), through the
// program's MP4, MKV, FLV and WMV rows with their own values: the tone starts
// against the first picture where the input's samples put it, within one
// MP3 frame.
TEST(CatalogueToolTest, ConvertTimesSoundThatCountsBytesByItsSamples) {
  TTempDir dir;
  LoadMediaLibraries();
  const QString out = dir.File("out");
  ASSERT_TRUE(QDir().mkpath(out));
  const QString input = Fixture("vbr-mp3-bytes.avi");
  const TMediaCheck source = CheckMedia(input);
  ASSERT_TRUE(source.Opened) << source.Error;
  ASSERT_EQ(source.OfType(AVMEDIA_TYPE_VIDEO).size(), 1u);
  ASSERT_EQ(source.OfType(AVMEDIA_TYPE_AUDIO).size(), 1u);
  const TStreamCheck& in = *source.OfType(AVMEDIA_TYPE_AUDIO)[0];
  ASSERT_GT(in.Onset - in.SampleOnset, 0.05) << "the fixture's demuxer no longer times the sound by its bytes";
  const double onset = in.SampleOnset - source.OfType(AVMEDIA_TYPE_VIDEO)[0]->Start;
  for (const char* key : {"101", "800", "1102", "105", "2209", "110"}) {
    SCOPED_TRACE(key);
    const QString output = OutputOf(RunTool({"convert", key, input, out, "--overwrite"}));
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_EQ(check.DecodeErrors(), 0);
    ASSERT_EQ(check.OfType(AVMEDIA_TYPE_VIDEO).size(), 1u);
    ASSERT_EQ(check.OfType(AVMEDIA_TYPE_AUDIO).size(), 1u);
    const TStreamCheck& sound = *check.OfType(AVMEDIA_TYPE_AUDIO)[0];
    EXPECT_NEAR(sound.Onset - check.OfType(AVMEDIA_TYPE_VIDEO)[0]->Start, onset, 1152.0 / in.SampleRate);
  }
}

// The rows that keep the source's pictures rather than fill the row's 25
// a second (MKV 105, FLV 2209): the last of two pictures a second apart
// lasts to its own end, with sound and without, as on the rows of a fixed
// rate; it comes once more in the last slot, the slots between stay empty.
TEST(CatalogueToolTest, ConvertLastPictureLastsToItsEndOnTheRowsOfTheSourcesPictures) {
  TTempDir dir;
  LoadMediaLibraries();
  const QString out = dir.File("out");
  ASSERT_TRUE(QDir().mkpath(out));
  for (const char* key : {"105", "2209"}) {
    for (const char* name : {"one-fps-video.mkv", "one-fps.mkv"}) {
      SCOPED_TRACE(std::string(key) + " " + name);
      const QString output = OutputOf(RunTool({"convert", key, Fixture(name), out, "--overwrite"}));
      const TMediaCheck check = CheckMedia(output);
      ASSERT_TRUE(check.Opened) << check.Error;
      EXPECT_EQ(check.DecodeErrors(), 0);
      ASSERT_EQ(check.OfType(AVMEDIA_TYPE_VIDEO).size(), 1u);
      const TStreamCheck& video = *check.OfType(AVMEDIA_TYPE_VIDEO)[0];
      EXPECT_EQ(video.Frames, 3);
      double last = video.Start;
      for (const auto& picture : video.Pictures) last = std::max(last, picture.first);
      EXPECT_NEAR(last + 1 / 25.0 - video.Start, 2.0, 0.004);
    }
  }
}

// Recordings as they come, through the program's rows with their own values:
// a broadcast with picture subtitles through the MKV row converts with its
// subtitles copied, a file with a cue too large for the encoder with its
// picture and sound whole; pictures of other than square pixels through the FLV
// row (whose codec and container keep no pixel aspect) show their display
// shape; a file broken off inside a picture keeps every picture that decodes.
TEST(CatalogueToolTest, ConvertKeepsRecordingsWholeAndInShape) {
  TTempDir dir;
  LoadMediaLibraries();
  const QString out = dir.File("out");
  ASSERT_TRUE(QDir().mkpath(out));
  const struct {
    const char* Key;
    const char* Input;
    const char* Subtitle;  // the output's subtitle codec; null: none
    double DisplayAspect;  // 0: not checked
    bool EveryPicture;     // as many pictures as the input's decoder gives
  } cases[] = {
      {"105", "dvb.ts", "dvb_subtitle", 0, false},
      {"105", "long-cue.mkv", "ass", 0, true},  // the cue the encoder refuses and those after it are left out
      {"1200", "pal-wide.mkv", nullptr, 16.0 / 9, false},
      {"1200", "hdv.mkv", nullptr, 16.0 / 9, false},
      {"105", "cut.mp4", nullptr, 0, true},
      {"1200", "cut.mp4", nullptr, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Key) + " " + c.Input);
    const QString output = OutputOf(RunTool({"convert", c.Key, Fixture(c.Input), out, "--overwrite"}));
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_EQ(check.DecodeErrors(), 0);
    ASSERT_EQ(check.OfType(AVMEDIA_TYPE_VIDEO).size(), 1u);
    ASSERT_EQ(check.OfType(AVMEDIA_TYPE_AUDIO).size(), 1u);
    const TStreamCheck& video = *check.OfType(AVMEDIA_TYPE_VIDEO)[0];
    const auto subtitles = check.OfType(AVMEDIA_TYPE_SUBTITLE);
    ASSERT_EQ(subtitles.size(), c.Subtitle ? 1u : 0u);
    if (c.Subtitle) {
      EXPECT_EQ(subtitles[0]->Codec, c.Subtitle);
      EXPECT_GT(subtitles[0]->Frames, 0);
    }
    if (c.DisplayAspect != 0) {
      EXPECT_NEAR(video.DisplayAspect, c.DisplayAspect, c.DisplayAspect * 0.01);
    }
    if (c.EveryPicture) {
      const TMediaCheck source = CheckMedia(Fixture(c.Input));
      ASSERT_EQ(source.OfType(AVMEDIA_TYPE_VIDEO).size(), 1u);
      EXPECT_EQ(video.Frames, source.OfType(AVMEDIA_TYPE_VIDEO)[0]->Frames);
    }
  }
}

// Recordings with cuts and holes through the program's rows. A clip with a
// part cut out by an edit list keeps the pictures after the cut at the
// library's times (MP4, MKV and AVI rows). A sound with a hole (a drop-out
// from 2.25 s to 4.0 s) keeps it: as silence where the container plays the
// sound's samples one after another (the AVI rows 100 and 1601, MP3 200,
// WAV 202), in the sound's times elsewhere (MP4, MKV, MOV, FLV, DVD); the
// sound after it comes at its time and the output lasts as long as the
// material. A broadcast that lost a tenth of its sound frames lasts as long
// as its material on the AVI and MP3 rows too.
TEST(CatalogueToolTest, ConvertKeepsPicturesAndSoundAtTheirTimesThroughCutsAndHoles) {
  TTempDir dir;
  LoadMediaLibraries();
  const QString out = dir.File("out");
  ASSERT_TRUE(QDir().mkpath(out));
  const auto convert = [&](const char* AKey, const char* AInput) {
    const QString output = OutputOf(RunTool({"convert", AKey, Fixture(AInput), out, "--overwrite"}));
    const TMediaCheck check = CheckMedia(output);
    EXPECT_TRUE(check.Opened) << check.Error;
    EXPECT_EQ(check.DecodeErrors(), 0);
    QFile::remove(output);
    return check;
  };
  const TMediaCheck edited = CheckMedia(Fixture("edited.mp4"));
  for (const char* key : {"101", "105", "100"}) {
    SCOPED_TRACE(std::string("edited.mp4 in row ") + key);
    ExpectPicturesKeepTheirTimesAfterACut(edited, convert(key, "edited.mp4"));
  }
  const TMediaCheck hole = CheckMedia(Fixture("sound-hole.mkv"));
  for (const char* key : {"100", "1601", "200", "202", "101", "105", "103", "1200", "111"}) {
    SCOPED_TRACE(std::string("sound-hole.mkv in row ") + key);
    ExpectSoundHoleKept(hole, convert(key, "sound-hole.mkv"), 2.25, 4.0);
  }
  const TMediaCheck lost = CheckMedia(Fixture("lost-sound.ts"));
  ASSERT_EQ(lost.OfType(AVMEDIA_TYPE_AUDIO).size(), 1u);
  const TStreamCheck& material = *lost.OfType(AVMEDIA_TYPE_AUDIO)[0];
  for (const char* key : {"100", "200"}) {
    SCOPED_TRACE(std::string("lost-sound.ts in row ") + key);
    const TMediaCheck check = convert(key, "lost-sound.ts");
    ASSERT_EQ(check.OfType(AVMEDIA_TYPE_AUDIO).size(), 1u);
    const TStreamCheck& sound = *check.OfType(AVMEDIA_TYPE_AUDIO)[0];
    EXPECT_NEAR(sound.Duration(), material.Duration(), sound.FrameLength() + 0.05);
    EXPECT_NEAR(static_cast<double>(sound.Samples) / sound.SampleRate, sound.Duration(), sound.FrameLength() + 0.01);
  }
}

namespace {

bool IsFifo(const QString& APath) {
  struct stat st {};
  return ::stat(QFile::encodeName(APath).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

// Each signal ends a conversion whose input or output is still opening: a
// FIFO input nobody writes, a FIFO at the output's name (with --overwrite)
// nobody reads. The earlier file stays, no temporary is left, and the tool
// ends by the signal.
TEST(CatalogueToolTest, ConvertEndsWhenASignalComesWhileItOpens) {
  for (const bool outputFifo : {false, true}) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(std::string(outputFifo ? "a FIFO output" : "a FIFO input") + ", signal " + std::to_string(signal));
      TTempDir dir;
      const QString out = dir.File("out");
      ASSERT_TRUE(QDir().mkpath(out));
      QString input;
      TWaitingEnd end;
      std::function<bool(pid_t)> waiting;
      if (outputFifo) {
        input = MakeClip(dir);
        const QString fifo = out + "/clip.avi";
        ASSERT_TRUE(MakeFifo(fifo));
        end.Release = [fifo] {
          // A reader for a moment: the waiting writer goes on (and fails).
          const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          if (reader >= 0) ::close(reader);
        };
        // Its file is opened once the run has started.
        waiting = [](pid_t AProcess) { return ProcessHasThread(AProcess, "Convert"); };
      } else {
        ASSERT_TRUE(QDir().mkpath(dir.File("in")));
        end = MakeWaitingEnd(wkFifoIn, dir.File("in"));
        input = end.Name;
        WriteFile(out + "/in.avi", "the user's own file");
        waiting = end.Waiting;
      }
      const TSignalledRun run = SignalWhenWaiting(CATALOGUE_PATH, {"convert", "100", input, out, "--overwrite"},
                                                  waiting, signal, end.Release);
      EXPECT_TRUE(run.Waited) << run.Errors;
      EXPECT_TRUE(run.Ended) << run.Errors;
      EXPECT_TRUE(run.Crashed);
      EXPECT_EQ(run.ExitCode, signal) << run.Lines.join('|');
      EXPECT_FALSE(HoldsTemporary(out));
      if (outputFifo)
        EXPECT_TRUE(IsFifo(out + "/clip.avi"));
      else
        EXPECT_EQ(FileBytes(out + "/in.avi"), "the user's own file");
    }
  }
}

// The tool's stop (the road its signals take) while the first of a batch's
// two requests opens its input, a FIFO nobody writes: that open ends, and
// the next request's input, another such FIFO, is not waited for: both
// requests are stopped.
TEST(CatalogueToolTest, AStopEndsTheInputBeingOpenedAndEveryOneAfterIt) {
  TTempDir dir;
  for (const char* folder : {"first", "second", "out"}) ASSERT_TRUE(QDir().mkpath(dir.File(folder)));
  const TWaitingEnd first = MakeWaitingEnd(wkFifoIn, dir.File("first"));
  const TWaitingEnd second = MakeWaitingEnd(wkFifoIn, dir.File("second"));
  const std::vector<TConvertRequest> requests{{.Key = 100, .Input = first.Name, .Folder = dir.File("out")},
                                              {.Key = 100, .Input = second.Name, .Folder = dir.File("out")}};
  TConversionStop stop;
  std::atomic<bool> returned{false}, released{false};
  std::thread watcher([&] {
    WaitUntil([&] { return returned || first.Waiting(0); });
    stop.Request();
    // A tool that waits on must not keep the test.
    if (!WaitUntil([&] { return returned.load(); })) {
      released = true;
      first.Release();
      second.Release();
    }
  });
  const std::vector<TConvertOutcome> outcomes = RunConversions(requests, 1, requests.size(), &stop);
  returned = true;
  watcher.join();
  EXPECT_FALSE(released) << "an input was waited for after the stop";
  ASSERT_EQ(outcomes.size(), requests.size());
  for (const TConvertOutcome& outcome : outcomes) {
    EXPECT_EQ(outcome.Result, TConvertResult::Failed);
    EXPECT_EQ(outcome.Message, "stopped");
  }
}

// Without --overwrite a FIFO or a device at the output's name keeps it, as a
// file does: the output takes the next free name.
TEST(CatalogueToolTest, ConvertTakesTheNextNameOverAFifoOrADevice) {
  TTempDir dir;
  const QString clip = MakeClip(dir);
  const QString out = dir.File("out");
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a link to /dev/null");
    std::filesystem::remove_all(out.toStdString());
    ASSERT_TRUE(QDir().mkpath(out));
    const QString taken = out + "/clip.avi";
    if (fifo)
      ASSERT_TRUE(MakeFifo(taken));
    else
      ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), taken));
    const TRun run = RunTool({"convert", "100", clip, out});
    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(run.Lines, QStringList({"output=" + out + "/clip_1.avi", "result=finished", "message="}));
    EXPECT_EQ(IsFifo(taken), fifo);
    const TMediaCheck check = CheckMedia(out + "/clip_1.avi");
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_NEAR(check.Duration, 0.5, 0.1);
  }
}

// A signal that comes once the output is in place, while the tool still
// writes its lines (held by a full standard output): the conversion
// finished, and the tool says so (exit 0, "result=finished").
TEST(CatalogueToolTest, ConvertThatFinishedBeforeASignalReportsFinished) {
  TTempDir dir;
  const QString clip = MakeClip(dir);
  const QString out = dir.File("out");
  ASSERT_TRUE(QDir().mkpath(out));
  const TSignalledOncePlaced run =
      SignalOncePlaced(CATALOGUE_PATH, {"convert", "100", clip, out}, out + "/clip.avi", SIGTERM, dir.File("stdout"));
  ASSERT_TRUE(run.Placed);
  ASSERT_TRUE(run.Ended);
  EXPECT_FALSE(run.Crashed);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(QString::fromUtf8(run.Lines), "output=" + out + "/clip.avi\nresult=finished\nmessage=\n");
}
