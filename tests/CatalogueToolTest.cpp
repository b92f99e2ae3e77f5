// The catalogue tool's output, and the plan of a conversion that the tool's
// convert command hands to the task component.
#include "ConvertPlan.h"
#include "TestSupport.h"

#include <QProcess>

namespace {

struct TRun {
  int ExitCode = -1;
  QStringList Lines;
  QString Errors;
};

TRun RunTool(const QStringList& AArguments) {
  QProcess process;
  process.start(CATALOGUE_PATH, AArguments);
  EXPECT_TRUE(process.waitForFinished(60000));
  TRun run;
  run.ExitCode = process.exitCode();
  const QString out = QString::fromUtf8(process.readAllStandardOutput());
  run.Lines = out.split('\n');
  if (run.Lines.last().isEmpty()) run.Lines.removeLast();
  run.Errors = QString::fromUtf8(process.readAllStandardError());
  return run;
}

QString Line(const QStringList& ALines, const QString& AStart) {
  for (const QString& line : ALines)
    if (line.startsWith(AStart)) return line;
  return {};
}

QString Folder(const TTempDir& ADir) { return QString::fromStdString(ADir.Path().string()); }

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
      {"vcd defaults", {113, "/in/clip.mkv", out, true, false, false}, out + "/clip.mpg", "", "", "320*240", "25.00",
       528000, 128000, ttVCD},
      {"vcd row", {113, "/in/clip.mkv", out, false, false, false}, out + "/clip.mpg", "", "", "", "", -1000, -1, ttVCD},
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
}
