// What the preset editor hands over works: the main window's Video_ group
// after 确定 on a format (chosen, and its boxes edited, through the real
// widgets), turned into output options by the add road's mapping and
// converted by the task component in a worker thread; the outputs are
// reopened and decoded to their end. And nothing of it reaches a clip that
// the main window's add road adds afterwards.
#include "Controls.h"
#include "FakeServices.h"
#include "FindChild.h"
#include "TestWait.h"
#include "MediaCheck.h"
#include "MkMedia.h"
#include "Options.h"
#include "OutputOptionsMapping.h"
#include "ProgramWindows.h"
#include "TestSupport.h"

#include "engine/FFmpegVCL.h"
#include "runtime/MyUtils.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Opens the drop-down with the keyboard and picks the entry AIndex.
void Choose(QComboBox* ABox, int AIndex) {
  QTest::keyClick(ABox, Qt::Key_F4);
  QAbstractItemView* view = ABox->view();
  ASSERT_TRUE(view->isVisible()) << ABox->objectName().toStdString();
  QTest::keyClick(view, Qt::Key_Home);
  for (int i = 0; i < AIndex; ++i) QTest::keyClick(view, Qt::Key_Down);
  QTest::keyClick(view, Qt::Key_Return);
  ASSERT_FALSE(view->isVisible());
}

// The task component's one-task run in thread mode, as the main window
// starts it; the terminate reports arrive on their own threads.
struct TRun {
  std::mutex Lock;
  std::optional<TTerminateInfo> Task, Final;

  // False when the run did not end in time (a guard against a hang only).
  bool Convert(TFFmpegVCL& AComponent) {
    AComponent.SetOnTerminate([this](TCustomFFmpegVCL*, const TTerminateInfo& AInfo) {
      std::lock_guard lock(Lock);
      (AInfo.TaskIndex < 0 ? Final : Task) = AInfo;
    });
    AComponent.Start(1);
    return WaitUntilLocked(Lock, [&] { return Task && Final; });
  }
};

class PresetEditorConvertTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    LoadMediaLibraries();
    static TTempDir dir;
    // A clip unlike every output: VGA at 25 fps, 48 kHz stereo.
    Clip = dir.File("holiday.mkv");
    TMediaSpec spec;
    spec.Duration = 1.6;
    spec.Video = TVideoSpec{.Codec = "mpeg4", .Width = 640, .Height = 480};
    spec.Audio.push_back({.Codec = "mp2", .SampleRate = 48000, .Channels = 2});
    QString error;
    ASSERT_TRUE(MakeMedia(Clip, spec, error)) << error;
  }

  void SetUp() override {
    LoadMediaLibraries();
    QFile::remove(TOptions::SettingsFileName());
    Out = Temp.File("out");
    ASSERT_TRUE(QDir().mkpath(Out));
    ASSERT_TRUE(Options.WriteOutPath(Out));
    Windows = std::make_unique<TProgramWindows>(Options, Dialogs, Actions);
  }

  // 确定 on the format at ACategory, AFormat, chosen through the lists.
  void ConfirmFormat(int ACategory, int AFormat) {
    Windows->Form6.show();
    Choose(Find<QComboBox>("bsSkinOfficeComboBox2"), ACategory);
    if (AFormat != 0) Choose(Find<QComboBox>("bsSkinOfficeComboBox1"), AFormat);
  }

  template <typename T>
  T* Find(const char* AName) {
    return FindChild<T>(Windows->Form6, AName);
  }

  static inline QString Clip;
  TTempDir Temp;
  QString Out;
  TOptions Options;
  TFakeDialogs Dialogs;
  TFakeActions Actions;
  std::unique_ptr<TProgramWindows> Windows;
};

TEST_F(PresetEditorConvertTest, TheGroupAfterOkConverts) {
  struct TExpected {
    int Type;
    const char* Codec;
    int Width = 0, Height = 0;
    double FrameRate = 0;
    int SampleRate = 0, Channels = 0;
  };
  const struct {
    const char* What;
    int Category, Format;
    std::vector<std::pair<const char*, const char*>> Picks;  // box, entry
    const char* Output;
    const char* Container;  // the demuxer that reopens it
    std::vector<TExpected> Streams;
  } cases[] = {
      {"101, edited boxes", 0, 1,
       {{"bsSkinComboBox1", "320*240"}, {"bsSkinComboBox2", "528 kbps"}, {"bsSkinComboBox9", "15.00"}},
       "holiday.mp4", "mov,mp4,m4a,3gp,3g2,mj2",
       {{AVMEDIA_TYPE_VIDEO, "mpeg4", 320, 240, 15}, {AVMEDIA_TYPE_AUDIO, "mp3", 0, 0, 0, 44100, 2}}},
      {"212", 1, 12, {}, "holiday.amr", "amr", {{AVMEDIA_TYPE_AUDIO, "amr_nb", 0, 0, 0, 8000, 1}}},
      {"700, libamr_nb", 6, 0, {}, "holiday.3gp", "mov,mp4,m4a,3gp,3g2,mj2",
       {{AVMEDIA_TYPE_VIDEO, "h263", 176, 144, 12}, {AVMEDIA_TYPE_AUDIO, "amr_nb", 0, 0, 0, 8000, 1}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.What);
    TVideoGroup& group = Windows->Form1.VideoGroup();
    ResetVideoGroup(group);
    group.Video_AddFileName = Clip;
    ConfirmFormat(test.Category, test.Format);
    for (const auto& [box, entry] : test.Picks) {
      auto* combo = Find<QComboBox>(box);
      const int index = combo->findText(QString::fromUtf8(entry));
      ASSERT_GE(index, 0) << entry;
      Choose(combo, index);
    }
    QTest::mouseClick(Find<QPushButton>("bsSkinButton2"), Qt::LeftButton);
    ASSERT_FALSE(Windows->Form6.isVisible()) << Dialogs.Shown.join('\n');
    const QString output = Out + '/' + test.Output;
    ASSERT_EQ(group.Video_OutPutFileName, output);

    TOutputOptions options;
    QString error;
    ASSERT_TRUE(VideoGroupToOutputOptions(group, options, error)) << error;
    TFFmpegVCL component;
    ASSERT_EQ(component.AddTask(Clip), 0) << component.LastErrMsg();
    ASSERT_TRUE(component.SetOutputFile(0, group.Video_OutPutFileName, &options)) << component.LastErrMsg();
    TRun run;
    ASSERT_TRUE(run.Convert(component));
    {
      std::lock_guard lock(run.Lock);
      EXPECT_TRUE(run.Task->Finished);
      EXPECT_FALSE(run.Task->Exception) << run.Task->ExceptionMsg;
    }

    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_EQ(check.Format, test.Container);
    EXPECT_NEAR(check.Duration, 1.6, 0.25);
    EXPECT_EQ(check.DecodeErrors(), 0);
    ASSERT_EQ(check.Streams.size(), test.Streams.size());
    for (size_t i = 0; i < test.Streams.size(); ++i) {
      SCOPED_TRACE(i);
      const TStreamCheck& stream = check.Streams[i];
      const TExpected& expected = test.Streams[i];
      EXPECT_EQ(stream.Type, expected.Type);
      EXPECT_EQ(stream.Codec, expected.Codec);
      EXPECT_NEAR(stream.Duration(), 1.6, 0.25);
      if (expected.Type == AVMEDIA_TYPE_VIDEO) {
        EXPECT_EQ(stream.Width, expected.Width);
        EXPECT_EQ(stream.Height, expected.Height);
        EXPECT_NEAR(stream.FrameRate, expected.FrameRate, 0.01);
        EXPECT_NEAR(stream.Frames, 1.6 * expected.FrameRate, 2);
      } else {
        EXPECT_EQ(stream.SampleRate, expected.SampleRate);
        EXPECT_EQ(stream.Channels, expected.Channels);
        EXPECT_NEAR(static_cast<double>(stream.Samples) / expected.SampleRate, 1.6, 0.25);
      }
    }
  }
}

// After 确定 on code 200 (no video, ".mp3"), a clip added through the main
// window gets the main window's own format: the job's output options are
// those of the main window's own fill and boxes for that clip.
TEST_F(PresetEditorConvertTest, NothingLeaksIntoAnAddedClip) {
  TForm1& window = Windows->Form1;
  TVideoGroup& group = window.VideoGroup();
  group.Video_AddFileName = Clip;
  ConfirmFormat(1, 0);
  QTest::mouseClick(Find<QPushButton>("bsSkinButton2"), Qt::LeftButton);
  ASSERT_FALSE(Windows->Form6.isVisible());
  ASSERT_TRUE(group.Video_DisableVideo);
  ASSERT_EQ(group.Video_FileExt, ".mp3");

  Dialogs.FileAnswers.push_back({Clip});
  window.btnAddClick();
  ASSERT_TRUE(WaitUntil([&] { return !window.Adding(); }));
  ASSERT_EQ(window.JobTable().rowCount(), 1)
      << window.findChild<QPlainTextEdit*>("mmoLog")->toPlainText().toStdString();
  const TOutputOptions& added = window.JobTable().Job(0).Output;

  // The main window's own values for the clip.
  window.Button6Click();
  group.Video_AddFileName = Clip;
  window.Button5Click();
  ASSERT_TRUE(window.Button13Click());
  TOutputOptions own;
  QString error;
  ASSERT_TRUE(VideoGroupToOutputOptions(group, own, error)) << error;

  EXPECT_FALSE(added.DisableVideo);
  EXPECT_FALSE(added.FileName.endsWith(".mp3")) << added.FileName;
  EXPECT_EQ(QFileInfo(added.FileName).suffix(), QFileInfo(group.Video_OutPutFileName).suffix());
  EXPECT_EQ(added.VideoCodec, own.VideoCodec);
  EXPECT_EQ(added.VideoTag, own.VideoTag);
  EXPECT_EQ(added.VideoBitrate, own.VideoBitrate);
  EXPECT_EQ(added.FrameSize, own.FrameSize);
  EXPECT_EQ(added.FrameRate, own.FrameRate);
  EXPECT_EQ(added.FrameAspectRatio, own.FrameAspectRatio);
  EXPECT_EQ(added.AudioCodec, own.AudioCodec);
  EXPECT_EQ(added.AudioBitrate, own.AudioBitrate);
  EXPECT_EQ(added.AudioChannels, own.AudioChannels);
  EXPECT_EQ(added.AudioSampleRate, own.AudioSampleRate);
  EXPECT_EQ(added.DisableVideo, own.DisableVideo);
}

}  // namespace
