// The preset editor among the program's windows, with fake dialogs: its start
// (made last, after the options dialog, hidden, the creation chain's lists and
// boxes, no field changed, no media library, no thread, its unused converter),
// its layout, the chains through the real widgets, 确定 in temporary folders,
// 取消 and the other ways out, the reset, the procedure buttons, a bad box
// entry, nothing reaching the add road, the developer switch's report, and the
// program itself with --preset-editor (on an X server: its own Xvfb when the
// tests run offscreen). The look case also runs under Xvfb (label gui) and
// keeps screenshots of both skins in the build tree.
#include "ChildProcess.h"
#include "Controls.h"
#include "FakeServices.h"
#include "FindChild.h"
#include "Options.h"
#include "ProgramWindows.h"
#include "TestSupport.h"
#include "Unit1.h"
#include "Unit6.h"

#include "runtime/FFmpegLoader.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QWindow>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

// Failure messages show a group as the developer switch prints it.
void PrintTo(const TVideoGroup& AGroup, std::ostream* AOut) {
  *AOut << '\n' << VideoGroupReport(QStringLiteral("group:"), AGroup).toStdString();
}

namespace {

int ThreadCount() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// Opens the drop-down with the keyboard and picks AIndex (Home, Down ..., Enter).
void Choose(QComboBox* ABox, int AIndex) {
  QTest::keyClick(ABox, Qt::Key_F4);
  QAbstractItemView* view = ABox->view();
  ASSERT_TRUE(view->isVisible()) << ABox->objectName().toStdString();
  QTest::keyClick(view, Qt::Key_Home);
  for (int i = 0; i < AIndex; ++i) QTest::keyClick(view, Qt::Key_Down);
  QTest::keyClick(view, Qt::Key_Return);
  ASSERT_FALSE(view->isVisible());
}

// Opens the drop-down with the keyboard and clicks the item AIndex.
void ClickItem(QComboBox* ABox, int AIndex) {
  QTest::keyClick(ABox, Qt::Key_F4);
  QAbstractItemView* view = ABox->view();
  ASSERT_TRUE(view->isVisible()) << ABox->objectName().toStdString();
  const QModelIndex index = view->model()->index(AIndex, 0);
  view->scrollTo(index);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
  ASSERT_FALSE(view->isVisible());
}

// Picks the item of that text.
void ChooseText(QComboBox* ABox, const char* AText) {
  const int index = ABox->findText(QString::fromUtf8(AText));
  ASSERT_GE(index, 0) << AText;
  Choose(ABox, index);
}

// The six boxes in the order the lists fill them, which is also their tab order.
const char* const BoxNames[] = {"bsSkinComboBox1", "bsSkinComboBox2", "bsSkinComboBox9",
                                "bsSkinComboBox3", "bsSkinComboBox10", "bsSkinComboBox4"};

// A group with a value of its own in every field.
TVideoGroup MarkedGroup() {
  TVideoGroup group;
  group.Video_OutPutFileName = "/elsewhere/old.avi";
  group.Video_AddFileName = "/clips/holiday.mkv";
  group.Video_FileExt = ".x";
  group.Video_VideoCodec = "vcodec";
  group.Video_VideoTag = "TAG";
  group.Video_VideoBitrate = 11;
  group.Video_FrameRate = "fr";
  group.Video_FrameSize = "fs";
  group.Video_FrameAspectRatio = "ar";
  group.Video_VideoFilters = "vf";
  group.Video_AudioCodec = "acodec";
  group.Video_AudioChannels = "ch";
  group.Video_AudioSampleRate = "sr";
  group.Video_AudioBitrate = 22;
  group.Video_AudioVolume = "vol";
  group.Video_FileFormat = "ff";
  group.Video_TargetType = "tt";
  group.Video_NormType = "nt";
  group.Video_DisableVideo = true;
  group.Video_CopyTimestamp = "ct";
  group.Video_TimeStart = 33;
  group.Video_TimeLength = 44;
  group.All_Trant_Number = 55;
  return group;
}

// The program's windows as the program makes them: the main window (its
// output folder a temporary one), the about box, the options dialog, then the
// preset editor.
class PresetEditorTest : public testing::Test {
protected:
  void SetUp() override {
    QFile::remove(TOptions::SettingsFileName());
    Out = QFile::decodeName(Temp.Path().c_str()) + "/out";
    ASSERT_TRUE(QDir().mkpath(Out));
    ASSERT_TRUE(Options.WriteOutPath(Out));
    Windows = std::make_unique<TProgramWindows>(Options, Dialogs, Actions);
    Window = &Windows->Form1;
    Editor = &Windows->Form6;
  }

  std::unique_ptr<TForm6> CreateEditor() {
    return std::make_unique<TForm6>(*Window, Window->VideoGroup(), [this] { return Window->OutputNaming(); },
                                    Dialogs);
  }

  template <typename T = QWidget>
  T* Find(const char* AName) {
    return FindChild<T>(*Editor, AName);
  }
  TOfficeComboBox* Categories() { return Find<TOfficeComboBox>("bsSkinOfficeComboBox2"); }
  TOfficeComboBox* Formats() { return Find<TOfficeComboBox>("bsSkinOfficeComboBox1"); }
  TSkinComboBox* Box(const char* AName) { return Find<TSkinComboBox>(AName); }
  void Click(const char* AButton) { QTest::mouseClick(Find<QPushButton>(AButton), Qt::LeftButton); }

  // The category and format chosen through their lists.
  void ChooseFormat(int ACategory, int AFormat) {
    Choose(Categories(), ACategory);
    if (AFormat != 0) Choose(Formats(), AFormat);
  }

  QStringList ShownTexts() {
    QStringList texts;
    for (const char* name : BoxNames) texts << Box(name)->Text();
    return texts;
  }
  std::vector<bool> Enabled() {
    std::vector<bool> enabled;
    for (const char* name : BoxNames) enabled.push_back(Box(name)->isEnabled());
    return enabled;
  }

  TVideoGroup& Group() { return Window->VideoGroup(); }
  QString OutFile(const QString& AName) const { return Out + '/' + AName; }

  TTempDir Temp;
  QString Out;
  TOptions Options;
  TFakeDialogs Dialogs;
  TFakeActions Actions;
  std::unique_ptr<TProgramWindows> Windows;
  TForm1* Window = nullptr;
  TForm6* Editor = nullptr;
};

// Which boxes a format without video leaves enabled, in BoxNames order.
const std::vector<bool> NoVideoEnabled = {false, false, false, true, true, false};

const QStringList Defaults100 = {"保持原分辨率", "816 kbps", "25.00", "128 kbps", "44100", "保持原视频模式"};

TEST_F(PresetEditorTest, StartsHiddenWithTheFirstCategory) {
  EXPECT_FALSE(Editor->isVisible());
  EXPECT_EQ(Categories()->ItemIndex(), 0);
  EXPECT_EQ(Categories()->currentText(), "常用视频");
  ASSERT_EQ(Formats()->count(), 15);
  EXPECT_EQ(Formats()->ItemIndex(), 0);
  EXPECT_EQ(Formats()->Title(0), "AVI - 音频视频交错格式(*.avi)");
  EXPECT_EQ(Formats()->itemText(0), "AVI最常用的视频格式,语音和影像同步组合在一起的文件格式");
  EXPECT_EQ(Formats()->Title(14), "RM - REAL视频格式(*.rm)");
  EXPECT_EQ(ShownTexts(), Defaults100);
  EXPECT_EQ(Enabled(), std::vector<bool>(6, true));
  for (int library = 0; library < LibraryCount; ++library)
    EXPECT_FALSE(LoaderInstance().Loaded(static_cast<TLibrary>(library))) << library;
  EXPECT_TRUE(Dialogs.Shown.isEmpty());
  // The group as a main window's start-up leaves it without an editor.
  const TForm1 alone(Options, Dialogs, Actions);
  EXPECT_EQ(Group(), alone.Video()) << "the creation changes no field";
}

// The windows come in the program's order, the editor after the options
// dialog, whose loaded options it then uses; its converter keeps the
// component's defaults and is not the main window's.
TEST_F(PresetEditorTest, StartUpOrder) {
  // The stored options say "直接覆盖输出文件"; the options in force do not
  // until the options dialog has loaded them.
  Windows.reset();
  TOptions stored;
  stored.SetOverwriteFile(true);
  ASSERT_TRUE(stored.Save());
  Options.SetOverwriteFile(false);
  Windows = std::make_unique<TProgramWindows>(Options, Dialogs, Actions);
  Window = &Windows->Form1;
  Editor = &Windows->Form6;

  std::vector<QString> dialogs;
  for (QObject* child : Window->children())
    if (auto* dialog = qobject_cast<QDialog*>(child)) dialogs.push_back(dialog->metaObject()->className());
  EXPECT_EQ(dialogs, (std::vector<QString>{"TForm2", "TForm5", "TForm6"}));
  for (QObject* child : Window->children()) {
    if (auto* dialog = qobject_cast<QDialog*>(child)) {
      EXPECT_FALSE(dialog->isVisible()) << dialog->objectName();
    }
  }

  WriteFile(OutFile("holiday.avi"), "taken");
  Group().Video_AddFileName = "/clips/holiday.mkv";
  Editor->show();
  Click("bsSkinButton2");
  EXPECT_EQ(Group().Video_OutPutFileName, OutFile("holiday.avi")) << "overwritten, as the stored options say";

  const TFFmpegVCL defaults;
  const TFFmpegVCL& cinexa = Editor->Cinexa();
  EXPECT_NE(&cinexa, &Window->Cinexa());
  EXPECT_EQ(cinexa.TasksCount(), 0);
  EXPECT_FALSE(cinexa.Working());
  EXPECT_FALSE(cinexa.AVLibLoaded());
  EXPECT_EQ(cinexa.CustomMaxFiles(), defaults.CustomMaxFiles());
  EXPECT_EQ(cinexa.Preview(), defaults.Preview());
  EXPECT_EQ(cinexa.PreviewBitmap(), defaults.PreviewBitmap());
  EXPECT_EQ(cinexa.ProgressInterval(), defaults.ProgressInterval());
  EXPECT_EQ(cinexa.ThreadPriority(), defaults.ThreadPriority());
  EXPECT_EQ(cinexa.TriggerEventInMainThread(), defaults.TriggerEventInMainThread());
  EXPECT_EQ(cinexa.Verbose(), defaults.Verbose());
  EXPECT_EQ(cinexa.UserData(), nullptr);
}

// The creation chain writes Video_DisableVideo (False) and no other field, and
// the editor's creation, its converter's included, starts no thread.
TEST_F(PresetEditorTest, CreationChainWritesOnlyDisableVideo) {
  Group() = MarkedGroup();
  TVideoGroup expected = Group();
  expected.Video_DisableVideo = false;
  const int threads = ThreadCount();
  const std::unique_ptr<TForm6> second = CreateEditor();
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_EQ(Group(), expected);
}

TEST_F(PresetEditorTest, WindowFrameAndLayout) {
  EXPECT_EQ(Editor->windowTitle(), "设置选项");
  EXPECT_EQ(Editor->size(), QSize(958, 474));
  EXPECT_EQ(Editor->minimumSize(), Editor->maximumSize()) << "fixed size";
  const Qt::WindowFlags flags = Editor->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(Editor->parentWidget(), Window);

  const struct {
    const char* Name;
    const char* Class;
    const char* Parent;
    QRect Geometry;  // empty: not checked
    const char* Text;
  } controls[] = {
      {"bsSkinPanel2", "QFrame", "Form6", {39, 36, 625, 109}, nullptr},
      {"bsSkinTextLabel5", "QLabel", "bsSkinPanel2", {17, 48, 60, 13}, "输出格式："},
      {"bsSkinOfficeComboBox2", "TOfficeComboBox", "bsSkinPanel2", {83, 33, 126, 51}, nullptr},
      {"bsSkinOfficeComboBox1", "TOfficeComboBox", "bsSkinPanel2", {215, 33, 400, 51}, nullptr},
      {"bsSkinButton1", "QPushButton", "bsSkinPanel2", {621, 139, 55, 51}, "设置"},
      {"bsSkinPageControl1", "QTabWidget", "Form6", {39, 171, 625, 222}, nullptr},
      {"bsSkinButton2", "QPushButton", "Form6", {480, 416, 69, 25}, "确定"},
      {"bsSkinButton3", "QPushButton", "Form6", {594, 416, 69, 25}, "取消"},
      {"Panel1", "QLabel", "Form6", {690, 161, 305, 305}, "Panel1"},
      {"Button6", "QPushButton", "Panel1", {32, 47, 75, 25}, "初始化数据"},
      {"Button5", "QPushButton", "Panel1", {113, 47, 126, 25}, "根据combox添加数据"},
      {"Button7", "QPushButton", "Panel1", {230, 47, 75, 25}, "确认oo数据"},
      {"Button2", "QPushButton", "Panel1", {32, 78, 104, 25}, "添加combox"},
      {"Button13", "QPushButton", "Panel1", {32, 109, 113, 25}, "确认预置选项数据"},
      {"Button11", "QPushButton", "Panel1", {151, 78, 95, 25}, "onchange用"},
      {"Button18", "QPushButton", "Panel1", {42, 163, 143, 25}, "根据combox添加预设选项"},
      {"Image1", "QLabel", "Panel1", {46, 158, 171, 103}, nullptr},
      {"bsSkinTextLabel3", "QLabel", "bsSkinTabSheet1", {}, "视频分辨率："},
      {"bsSkinTextLabel2", "QLabel", "bsSkinTabSheet1", {}, "视频比特率："},
      {"bsSkinTextLabel6", "QLabel", "bsSkinTabSheet1", {}, "视频帧率："},
      {"bsSkinTextLabel4", "QLabel", "bsSkinTabSheet1", {}, "音频比特率："},
      {"bsSkinTextLabel7", "QLabel", "bsSkinTabSheet1", {}, "音频采样率："},
      {"bsSkinTextLabel9", "QLabel", "bsSkinTabSheet1", {}, "视频缩放："},
      {"bsSkinComboBox1", "TSkinComboBox", "bsSkinTabSheet1", {16, 43, 289, 20}, nullptr},
      {"bsSkinComboBox2", "TSkinComboBox", "bsSkinTabSheet1", {342, 43, 251, 20}, nullptr},
      {"bsSkinComboBox9", "TSkinComboBox", "bsSkinTabSheet1", {14, 88, 291, 20}, nullptr},
      {"bsSkinComboBox3", "TSkinComboBox", "bsSkinTabSheet1", {16, 133, 289, 20}, nullptr},
      {"bsSkinComboBox10", "TSkinComboBox", "bsSkinTabSheet1", {342, 133, 251, 20}, nullptr},
      {"bsSkinComboBox4", "TSkinComboBox", "bsSkinTabSheet1", {342, 88, 251, 20}, nullptr},
  };
  for (const auto& control : controls) {
    QWidget* widget = Find(control.Name);
    if (!widget) continue;
    EXPECT_STREQ(widget->metaObject()->className(), control.Class) << control.Name;
    EXPECT_EQ(widget->parentWidget()->objectName(), control.Parent) << control.Name;
    if (!control.Geometry.isEmpty()) {
      EXPECT_EQ(widget->geometry(), control.Geometry) << control.Name;
    }
    if (control.Text) {
      const auto* button = qobject_cast<QPushButton*>(widget);
      const auto* label = qobject_cast<QLabel*>(widget);
      EXPECT_EQ(button ? button->text() : label ? label->text() : QString(), QString::fromUtf8(control.Text))
          << control.Name;
    }
  }
  EXPECT_TRUE(Find("bsSkinButton1")->isHidden());
  EXPECT_FALSE(Find<QLabel>("Image1")->pixmap().isNull());

  // Panel1 reaches past the right edge: Button7 is cut.
  const QRect button7(Find("Button7")->mapTo(Editor, QPoint(0, 0)), Find("Button7")->size());
  EXPECT_GT(button7.right(), Editor->width() - 1);
  EXPECT_LT(button7.left(), Editor->width());

  auto* tabs = Find<QTabWidget>("bsSkinPageControl1");
  ASSERT_EQ(tabs->count(), 4);
  const char* const titles[] = {"标准参数设置", "剪辑设置", "滤镜设置", "文字水印"};
  const char* const sheets[] = {"bsSkinTabSheet1", "bsSkinTabSheet2", "滤镜设置", "bsSkinTabSheet3"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(tabs->tabText(i), QString::fromUtf8(titles[i]));
    EXPECT_EQ(tabs->widget(i)->objectName(), QString::fromUtf8(sheets[i]));
  }
  EXPECT_EQ(tabs->currentIndex(), 0);

  // The six boxes in their tab order.
  QWidget* widget = Find(BoxNames[0]);
  for (int i = 1; i < 6; ++i) {
    do widget = widget->nextInFocusChain();
    while (!(widget->focusPolicy() & Qt::TabFocus));
    EXPECT_EQ(widget->objectName(), BoxNames[i]);
  }
  for (const char* name : BoxNames) EXPECT_EQ(Box(name)->maxVisibleItems(), 8) << name;

  // The category list: 12 categories with pictures, no titles.
  const char* const captions[] = {"常用视频",  "常用音频",   "HD视频",  "iPod视频", "iPhone视频", "PSP视频",
                                  "3GP视频",   "APPLE视频",  "XboX视频", "PMP视频",  "MP4视频",    "Flash视频"};
  ASSERT_EQ(Categories()->count(), 12);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(Categories()->itemText(i), QString::fromUtf8(captions[i]));
    EXPECT_FALSE(Categories()->itemIcon(i).isNull()) << i;
    EXPECT_TRUE(Categories()->Title(i).isEmpty()) << i;
  }
  EXPECT_FALSE(Categories()->ShowItemTitles());
  EXPECT_TRUE(Formats()->ShowItemTitles());
  EXPECT_EQ(Categories()->DropDownRowHeight(), 50);
  EXPECT_EQ(Formats()->DropDownRowHeight(), 60);
  EXPECT_EQ(Categories()->maxVisibleItems(), 4);
  EXPECT_EQ(Formats()->maxVisibleItems(), 4);
}

// Every category through its list: its formats, the first selected, and the
// first format's defaults in the six boxes.
TEST_F(PresetEditorTest, EveryCategoryGivesItsFormatsAndDefaults) {
  const struct {
    int Count;
    const char* FirstTitle;
    QStringList Texts;
  } categories[] = {
      {15, "AVI - 音频视频交错格式(*.avi)", Defaults100},
      {13, "MP3 - MPEG Layer-3音频格式(*.mp3)", {"该格式无视频", "无视频", "无视频", "128 kbps", "44100", "无视频"}},
      {10, "高清AVI视频格式(*.avi)", {"1280*720", "1600 kbps", "29.97", "128 kbps", "48000", "保持原视频模式"}},
      {14, "iPod (320X240) 高清晰视频(*.mp4)", {"320*240", "1000 kbps", "25.00", "128 kbps", "48000", "保持原视频模式"}},
      {6, "iPhone MPEG-4视频(*.mp4)", {"480*320", "768 kbps", "25.00", "128 kbps", "48000", "保持原视频模式"}},
      {5, "PSP MPEG-4视频(*.mp4)", {"320*240", "768 kbps", "29.97", "128 kbps", "48000", "保持原视频模式"}},
      {14, "3GPP -  第三代合作项目-3GP视频+AMR音频(*.3gp)", {"176*144", "128 kbps", "12", "12 kbps", "8000", "保持原视频模式"}},
      {5, "Apple TV H264视频(320X240)(*.mp4)", {"320*240", "768 kbps", "25.00", "128 kbps", "48000", "保持原视频模式"}},
      {10, "Xbox360 HD H.264视频(*.mp4)", {"640*480", "1200 kbps", "29.97", "128 kbps", "48000", "保持原视频模式"}},
      {8, "爱可视AV500/GMini402视频(*.avi)", {"480*272", "1000 kbps", "25.00", "128 kbps", "48000", "保持原视频模式"}},
      {5, "MP4机播放的MP4视频格式(*.mp4)", {"320*240", "816 kbps", "25.00", "128 kbps", "44100", "保持原视频模式"}},
      {4, "FLV在线网络视频(*.flv)", {"保持原分辨率", "816 kbps", "25.00", "128 kbps", "22050", "保持原视频模式"}},
  };
  // Backwards, so that every choice changes the category.
  for (int c = 11; c >= 0; --c) {
    SCOPED_TRACE(c);
    Choose(Categories(), c);
    EXPECT_EQ(Categories()->ItemIndex(), c);
    EXPECT_EQ(Formats()->count(), categories[c].Count);
    EXPECT_EQ(Formats()->ItemIndex(), 0);
    EXPECT_EQ(Formats()->Title(0), QString::fromUtf8(categories[c].FirstTitle));
    EXPECT_EQ(ShownTexts(), categories[c].Texts);
    const std::vector<bool> enabled = c == 1 ? NoVideoEnabled : std::vector<bool>(6, true);
    EXPECT_EQ(Enabled(), enabled);
  }
  EXPECT_TRUE(Dialogs.Shown.isEmpty());
}

TEST_F(PresetEditorTest, FormatsFillTheirBoxes) {
  const struct {
    int Category, Format;
    int Box;              // index into BoxNames
    int Count;            // entries of that box
    const char* First;    // its first entry
    const char* Shown;    // its shown text
    std::vector<bool> Enabled;
  } cases[] = {
      {1, 0, 0, 1, "该格式无视频", "该格式无视频", NoVideoEnabled},
      {1, 0, 5, 1, "无视频", "无视频", NoVideoEnabled},
      {0, 9, 0, 11, "112*96", "176*144", std::vector<bool>(6, true)},
      {1, 12, 3, 8, "4.75 kbps", "7.4 kbps", NoVideoEnabled},
      {1, 12, 4, 1, "8000", "8000", NoVideoEnabled},
      {4, 2, 0, 13, "128*96", "720*406", std::vector<bool>(6, true)},
      {4, 2, 5, 5, "保持原视频模式", "宽屏视频16:9模式", std::vector<bool>(6, true)},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(testing::Message() << test.Category << " " << test.Format << " " << BoxNames[test.Box]);
    ChooseFormat(test.Category, test.Format);
    TSkinComboBox* box = Box(BoxNames[test.Box]);
    EXPECT_EQ(box->count(), test.Count);
    EXPECT_EQ(box->itemText(0), QString::fromUtf8(test.First));
    EXPECT_EQ(box->Text(), QString::fromUtf8(test.Shown));
    EXPECT_EQ(Enabled(), test.Enabled);
  }
  // No video, then video: all six usable again.
  ChooseFormat(1, 0);
  ClickItem(Categories(), 0);
  EXPECT_EQ(Enabled(), std::vector<bool>(6, true));
  EXPECT_EQ(ShownTexts(), Defaults100);
}

// Choosing the selected category or format again starts it afresh.
TEST_F(PresetEditorTest, ChoosingAgainResets) {
  ChooseFormat(1, 3);
  ASSERT_EQ(Formats()->ItemIndex(), 3);
  Choose(Categories(), 1);
  EXPECT_EQ(Formats()->ItemIndex(), 0);
  EXPECT_EQ(Formats()->count(), 13);

  Choose(Categories(), 0);
  ChooseText(Box("bsSkinComboBox2"), "1200 kbps");
  ChooseText(Box("bsSkinComboBox10"), "22050");
  ASSERT_EQ(Box("bsSkinComboBox2")->Text(), "1200 kbps");
  ClickItem(Formats(), 0);
  EXPECT_EQ(ShownTexts(), Defaults100);
}

// 确定 after choices made through the widgets: what the group holds then.
TEST_F(PresetEditorTest, OkWritesTheFormatAndTheBoxes) {
  using TCheck = std::function<void(const TVideoGroup&, const QString& AOut)>;
  const auto nameAndExt = [](const char* AName, const char* AExt) -> TCheck {
    return [=](const TVideoGroup& AGroup, const QString& AOut) {
      EXPECT_EQ(AGroup.Video_OutPutFileName, AOut + '/' + QString::fromUtf8(AName));
      EXPECT_EQ(AGroup.Video_FileExt, QString::fromUtf8(AExt));
    };
  };
  // Code 100's fields with the defaults of its boxes, for an output name.
  const auto code100 = [](const QString& AOutput) {
    TVideoGroup group;
    group.Video_OutPutFileName = AOutput;
    group.Video_AddFileName = "/clips/holiday.mkv";
    group.Video_FileExt = ".avi";
    group.Video_VideoCodec = "mpeg4";
    group.Video_VideoTag = "XVID";
    group.Video_VideoBitrate = 816000;
    group.Video_FrameRate = "25.00";
    group.Video_AudioCodec = "libmp3lame";
    group.Video_AudioChannels = "2";
    group.Video_AudioSampleRate = "44100";
    group.Video_AudioBitrate = 128000;
    return group;
  };
  const auto wholeGroup = [](std::function<TVideoGroup(const QString&)> AExpected) -> TCheck {
    return [=](const TVideoGroup& AGroup, const QString& AOut) { EXPECT_EQ(AGroup, AExpected(AOut)); };
  };

  const struct {
    const char* What;
    const char* AddFile;
    std::vector<const char*> Existing;  // files in the output folder
    bool Overwrite;
    std::optional<std::pair<int, int>> Before;  // a format confirmed first
    int Category, Format;
    std::vector<std::pair<const char*, const char*>> Picks;  // box, entry
    TCheck Check;
  } cases[] = {
      {"holiday.mkv", "/clips/holiday.mkv", {}, false, {}, 0, 0, {},
       wholeGroup([=](const QString& AOut) { return code100(AOut + "/holiday.avi"); })},
      {"taken once", "/clips/holiday.mkv", {"holiday.avi"}, false, {}, 0, 0, {},
       wholeGroup([=](const QString& AOut) { return code100(AOut + "/holiday_1.avi"); })},
      {"taken twice", "/clips/holiday.mkv", {"holiday.avi", "holiday_1.avi"}, false, {}, 0, 0, {},
       nameAndExt("holiday_2.avi", ".avi")},
      {"overwrite", "/clips/holiday.mkv", {"holiday.avi", "holiday_1.avi"}, true, {}, 0, 0, {},
       nameAndExt("holiday.avi", ".avi")},
      {"no extension", "/clips/holiday", {}, false, {}, 0, 0, {}, nameAndExt("holiday.avi", ".avi")},
      {"backslash, colon, two dots", "/clips/a\\b:c.part1.mkv", {}, false, {}, 0, 0, {},
       nameAndExt("a\\b:c.part1.avi", ".avi")},
      {"nothing being added", "", {}, false, {}, 1, 12, {},
       wholeGroup([](const QString& AOut) {
         TVideoGroup group;
         group.Video_OutPutFileName = AOut + "/.amr";
         group.Video_FileExt = ".amr";
         group.Video_DisableVideo = true;
         group.Video_VideoBitrate = -1000;
         group.Video_AudioCodec = "libopencore_amrnb";
         group.Video_AudioChannels = "1";
         group.Video_AudioSampleRate = "8000";
         group.Video_AudioBitrate = 7400;
         return group;
       })},
      {"nothing being added, name taken", "", {".amr"}, false, {}, 1, 12, {}, nameAndExt("_1.amr", ".amr")},
      {"200 after 100", "/clips/holiday.mkv", {}, false, std::pair(0, 0), 1, 0, {},
       wholeGroup([=](const QString& AOut) {
         TVideoGroup group = code100(AOut + "/holiday.mp3");
         group.Video_FileExt = ".mp3";
         group.Video_DisableVideo = true;
         group.Video_FrameRate = "";
         group.Video_VideoBitrate = -1000;
         return group;
       })},
      {"111 after 100", "/clips/holiday.mkv", {}, false, std::pair(0, 0), 0, 11, {},
       wholeGroup([=](const QString& AOut) {
         TVideoGroup group = code100(AOut + "/holiday.mpg");
         group.Video_VideoCodec = group.Video_VideoTag = group.Video_AudioCodec = "";
         group.Video_AudioChannels = "";
         group.Video_FrameSize = "704*480";
         group.Video_VideoBitrate = 1200000;
         group.Video_FrameRate = "29.97";
         group.Video_TargetType = "dvd";
         group.Video_NormType = "PAL";
         return group;
       })},
      {"901", "/clips/holiday.mkv", {}, false, {}, 8, 1, {}, nameAndExt("holiday.mpeg", ".mpeg")},
      {"902", "/clips/holiday.mkv", {}, false, {}, 8, 2, {}, nameAndExt("holiday.mpg", ".mpg")},
      {"206", "/clips/holiday.mkv", {}, false, {}, 1, 6, {}, nameAndExt("holiday.ra", ".rm")},
      {"211", "/clips/holiday.mkv", {}, false, {}, 1, 11, {}, nameAndExt("holiday.m4a", ".alac")},
      {"306", "/clips/holiday.mkv", {}, false, {}, 2, 6, {}, nameAndExt("holiday.wmv", ".asf")},
      {"4.75 kbps", "/clips/holiday.mkv", {}, false, {}, 1, 12, {{"bsSkinComboBox3", "4.75 kbps"}},
       [](const TVideoGroup& AGroup, const QString&) { EXPECT_EQ(AGroup.Video_AudioBitrate, 4750); }},
      {"12.2 kbps", "/clips/holiday.mkv", {}, false, {}, 1, 12, {{"bsSkinComboBox3", "12.2 kbps"}},
       [](const TVideoGroup& AGroup, const QString&) { EXPECT_EQ(AGroup.Video_AudioBitrate, 12200); }},
      {"edited video boxes", "/clips/holiday.mkv", {}, false, {}, 0, 0,
       {{"bsSkinComboBox1", "640*480"}, {"bsSkinComboBox2", "1200 kbps"}, {"bsSkinComboBox9", "保持原帧速率"},
        {"bsSkinComboBox4", "宽屏视频16:9模式"}},
       [](const TVideoGroup& AGroup, const QString&) {
         EXPECT_EQ(AGroup.Video_FrameSize, "640*480");
         EXPECT_EQ(AGroup.Video_VideoBitrate, 1200000);
         EXPECT_EQ(AGroup.Video_FrameRate, "");
         EXPECT_EQ(AGroup.Video_FrameAspectRatio, "16:9");
       }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.What);
    const TTempDir folder;
    const QString out = QFile::decodeName(folder.Path().c_str());
    ASSERT_TRUE(Options.WriteOutPath(out));
    Window->Button17Click();
    Options.SetOverwriteFile(test.Overwrite);
    for (const char* name : test.Existing) WriteFile(out + '/' + QString::fromUtf8(name), "taken");
    Group() = TVideoGroup();
    Group().Video_AddFileName = QString::fromUtf8(test.AddFile);
    Editor->show();
    if (test.Before) {
      ChooseFormat(test.Before->first, test.Before->second);
      Click("bsSkinButton2");
      Editor->show();
    }
    ChooseFormat(test.Category, test.Format);
    for (const auto& [box, entry] : test.Picks) ChooseText(Box(box), entry);
    Click("bsSkinButton2");
    EXPECT_FALSE(Editor->isVisible());
    test.Check(Group(), out);
    EXPECT_TRUE(Dialogs.Shown.isEmpty());
  }
}

// A name that a job of the main window holds counts as taken, as a file does;
// the file being added too.
TEST_F(PresetEditorTest, OkAvoidsNamesHeldByJobs) {
  const QString taken = OutFile("holiday.avi");
  const struct {
    const char* What;
    std::function<void(TJob&)> Hold;
    QString AddFile;
  } cases[] = {
      {"a job's output", [&](TJob& AJob) { AJob.Output.FileName = taken; }, "/clips/holiday.mkv"},
      {"a job's input", [&](TJob& AJob) { AJob.Cells[colInputFile] = taken; }, "/clips/holiday.mkv"},
      {"the file being added", [](TJob&) {}, taken},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.What);
    Window->JobTable().Clear();
    TJob job;
    test.Hold(job);
    Window->JobTable().AddJob(job);
    Group() = TVideoGroup();
    Group().Video_AddFileName = test.AddFile;
    Editor->show();
    Choose(Categories(), 0);
    Click("bsSkinButton2");
    EXPECT_EQ(Group().Video_OutPutFileName, OutFile("holiday_1.avi"));
  }
}

// Button5 by itself: the table's cells stay, and a code without a row only
// moves the name.
TEST_F(PresetEditorTest, Button5Alone) {
  Editor->show();
  Group() = MarkedGroup();
  WriteFile(OutFile("old.avi"), "taken");
  Formats()->setCurrentIndex(-1);  // code 99: no format
  Click("Button5");
  TVideoGroup expected = MarkedGroup();
  expected.Video_DisableVideo = false;
  expected.Video_OutPutFileName = OutFile("old_1.avi");
  EXPECT_EQ(Group(), expected);

  Choose(Formats(), 14);  // 114
  Group() = MarkedGroup();
  Click("Button5");
  expected = MarkedGroup();
  expected.Video_DisableVideo = false;
  expected.Video_OutPutFileName = OutFile("holiday.rm");
  expected.Video_VideoCodec = "rv20";
  expected.Video_FrameSize = "320*240";
  expected.Video_FileFormat = expected.Video_TargetType = expected.Video_NormType = expected.Video_CopyTimestamp = "";
  EXPECT_EQ(Group(), expected);

  Choose(Formats(), 0);  // 100: the table's "25", not the box's "25.00"
  Click("Button5");
  EXPECT_EQ(Group().Video_FrameRate, "25");
  EXPECT_TRUE(Editor->isVisible());
}

// 取消, the close box and Escape hide the window and change no field, also
// after choices; so do the buttons without a procedure.
TEST_F(PresetEditorTest, WaysOutChangeNothing) {
  const struct {
    const char* What;
    std::function<void(TForm6&)> Do;
    bool Hides;
  } ways[] = {
      {"取消", [](TForm6& AEditor) { QTest::mouseClick(AEditor.findChild<QPushButton*>("bsSkinButton3"), Qt::LeftButton); }, true},
      {"close box", [](TForm6& AEditor) { AEditor.close(); }, true},
      {"Escape", [](TForm6& AEditor) { QTest::keyClick(&AEditor, Qt::Key_Escape); }, true},
      {"Escape in a box", [](TForm6& AEditor) { QTest::keyClick(AEditor.findChild<QWidget*>("bsSkinComboBox2"), Qt::Key_Escape); }, true},
      {"Button7", [](TForm6& AEditor) { QTest::mouseClick(AEditor.findChild<QPushButton*>("Button7"), Qt::LeftButton); }, false},
      {"Button11", [](TForm6& AEditor) { QTest::mouseClick(AEditor.findChild<QPushButton*>("Button11"), Qt::LeftButton); }, false},
      {"bsSkinButton1", [](TForm6& AEditor) { AEditor.findChild<QPushButton*>("bsSkinButton1")->click(); }, false},
      {"Enter in a box", [](TForm6& AEditor) { QTest::keyClick(AEditor.findChild<QWidget*>("bsSkinComboBox2"), Qt::Key_Return); }, false},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.What);
    Editor->show();
    ChooseFormat(1, 2);
    ChooseText(Box("bsSkinComboBox3"), "64 kbps");
    const QStringList texts = ShownTexts();
    Group() = MarkedGroup();
    way.Do(*Editor);
    EXPECT_EQ(Editor->isVisible(), !way.Hides);
    EXPECT_EQ(Group(), MarkedGroup());
    EXPECT_EQ(ShownTexts(), texts) << "the boxes keep their choices";
    EXPECT_EQ(Formats()->ItemIndex(), 2);
  }
  EXPECT_TRUE(Dialogs.Shown.isEmpty());
}

// Nothing the editor writes reaches a job: after 确定 on code 200 (no video,
// ".mp3"), the add road's first steps (the group's reset, then the main
// window's own format fill and boxes) give the file being added what a main
// window that never had an editor gives it.
TEST_F(PresetEditorTest, NothingLeaksIntoTheAddRoad) {
  const auto addRoadSteps = [](TForm1& AWindow) {
    AWindow.Button6Click();
    AWindow.VideoGroup().Video_AddFileName = "/clips/holiday.mkv";
    AWindow.Button5Click();
    EXPECT_TRUE(AWindow.Button13Click());
    return AWindow.Video();
  };
  Group().Video_AddFileName = "/clips/holiday.mkv";
  Editor->show();
  ChooseFormat(1, 0);
  Click("bsSkinButton2");
  ASSERT_FALSE(Editor->isVisible());
  const TVideoGroup edited = Group();
  ASSERT_TRUE(edited.Video_DisableVideo);
  ASSERT_EQ(edited.Video_FileExt, ".mp3");

  const TVideoGroup added = addRoadSteps(*Window);
  EXPECT_FALSE(added.Video_DisableVideo);
  EXPECT_NE(added.Video_FileExt, ".mp3");
  EXPECT_NE(added.Video_VideoBitrate, -1000);
  TForm1 alone(Options, Dialogs, Actions);
  EXPECT_EQ(added, addRoadSteps(alone));
}

TEST_F(PresetEditorTest, Button6Resets) {
  Editor->show();
  Group() = MarkedGroup();
  Click("Button6");
  TVideoGroup expected;
  expected.Video_AddFileName = "/clips/holiday.mkv";
  expected.All_Trant_Number = 55;
  EXPECT_EQ(Group(), expected);
  EXPECT_EQ(Group().Video_AudioVolume, "256");
  EXPECT_TRUE(Editor->isVisible());
}

// A box entry that is no rate: the message, no crash, the fields before the
// box written, the ones after it not, the window open.
TEST_F(PresetEditorTest, BadBoxEntryGivesTheMessage) {
  const struct {
    const char* Box;
    const char* Entry;  // nullptr: no selection, an empty text
    const char* Message;
  } cases[] = {
      {"bsSkinComboBox2", "abc kbps", "'abc' is not a valid integer value"},
      {"bsSkinComboBox2", "800", "'' is not a valid integer value"},
      {"bsSkinComboBox3", nullptr, "'' is not a valid integer value"},
      {"bsSkinComboBox3", "4.7501 kbps", "'4750.1' is not a valid integer value"},
      {"bsSkinComboBox3", "x.5 kbps", "'x.5' is not a valid floating point value"},
  };
  for (const char* button : {"bsSkinButton2", "Button13"}) {
    for (const auto& test : cases) {
      SCOPED_TRACE(testing::Message() << button << " " << test.Box << " " << (test.Entry ? test.Entry : "(none)"));
      Dialogs.Shown.clear();
      Editor->show();
      Choose(Categories(), 0);
      ChooseText(Box("bsSkinComboBox1"), "640*480");
      ChooseText(Box("bsSkinComboBox4"), "宽屏视频16:9模式");
      TSkinComboBox* box = Box(test.Box);
      if (test.Entry) {
        box->addItem(QString::fromUtf8(test.Entry));
        box->SetItemIndex(box->count() - 1);
      } else {
        box->SetItemIndex(-1);
      }
      Group() = MarkedGroup();
      Click(button);
      EXPECT_EQ(Dialogs.Shown, QStringList{"warning " + QString::fromUtf8(test.Message)});
      EXPECT_EQ(Editor->LastErrMsg(), QString::fromUtf8(test.Message));
      EXPECT_TRUE(Editor->isVisible());
      EXPECT_EQ(Group().Video_FrameSize, "640*480") << "written before the failing box";
      EXPECT_EQ(Group().Video_FrameRate, "25.00");
      EXPECT_NE(Group().Video_FrameAspectRatio, "16:9") << "not written after it";
    }
  }
}

// The developer switch's function: the group when the editor shows and each
// time it hides; a failing 确定 hides nothing and prints nothing.
TEST_F(PresetEditorTest, SwitchReportsTheGroup) {
  Window->show();
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  const auto blocks = [&out] {
    return QString::fromUtf8(out.data()).split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
  };

  ShowPresetEditorReporting(*Editor, Group(), out);
  EXPECT_TRUE(Editor->isVisible());
  EXPECT_EQ(Editor->windowModality(), Qt::WindowModal);
  EXPECT_EQ(Editor->windowHandle()->transientParent(), Window->windowHandle()) << "over the main window";
  ASSERT_EQ(blocks().size(), 1);
  const QStringList shown = blocks()[0].split('\n');
  ASSERT_EQ(shown.size(), 23);
  EXPECT_EQ(shown[0], "preset-editor shown");
  const char* const names[] = {"Video_AddFileName",     "Video_OutPutFileName",   "Video_DisableVideo",
                               "Video_FileExt",         "Video_VideoCodec",       "Video_AudioCodec",
                               "Video_VideoTag",        "Video_VideoBitrate",     "Video_AudioBitrate",
                               "Video_FrameSize",       "Video_FrameRate",        "Video_FrameAspectRatio",
                               "Video_AudioChannels",   "Video_AudioSampleRate",  "Video_AudioVolume",
                               "Video_TargetType",      "Video_NormType",         "Video_FileFormat",
                               "Video_VideoFilters",    "Video_CopyTimestamp",    "Video_TimeStart",
                               "Video_TimeLength"};
  for (int i = 0; i < 22; ++i) EXPECT_TRUE(shown[i + 1].startsWith(QString(names[i]) + '=')) << shown[i + 1];
  EXPECT_TRUE(shown.contains("Video_DisableVideo=False"));
  EXPECT_TRUE(shown.contains("Video_VideoBitrate=-1"));
  EXPECT_TRUE(shown.contains("Video_AudioVolume=256"));

  Click("bsSkinButton3");
  ASSERT_EQ(blocks().size(), 2);
  EXPECT_TRUE(blocks()[1].startsWith("preset-editor hidden\n"));

  // A failing 确定 keeps it open and prints nothing; a good one prints the new values.
  ShowPresetEditorReporting(*Editor, Group(), out);
  Box("bsSkinComboBox2")->addItem("abc kbps");
  Box("bsSkinComboBox2")->SetItemIndex(Box("bsSkinComboBox2")->count() - 1);
  Click("bsSkinButton2");
  EXPECT_TRUE(Editor->isVisible());
  EXPECT_EQ(blocks().size(), 3);
  Choose(Formats(), 1);
  Click("bsSkinButton2");
  EXPECT_FALSE(Editor->isVisible());
  ASSERT_EQ(blocks().size(), 4);
  EXPECT_TRUE(blocks()[3].startsWith("preset-editor hidden\n"));
  EXPECT_TRUE(blocks()[3].contains("\nVideo_FileExt=.mp4\n"));
  EXPECT_TRUE(blocks()[3].contains("\nVideo_VideoBitrate=768000\n"));

  // Escape and the close box, one block each.
  ShowPresetEditorReporting(*Editor, Group(), out);
  QTest::keyClick(Editor, Qt::Key_Escape);
  ShowPresetEditorReporting(*Editor, Group(), out);
  Editor->close();
  EXPECT_EQ(blocks().size(), 8);
  EXPECT_TRUE(blocks()[7].startsWith("preset-editor hidden\n"));
}

// The look: the CJK font is there; screenshots in both skins of the start and
// of "常用音频", without and with the format list open (on X the whole
// screen, so that the drop-down shows). The editor wears the main window's
// skin: its window colour is the main window's.
TEST_F(PresetEditorTest, Screenshots) {
  ASSERT_TRUE(QFontDatabase::families().contains("WenQuanYi Micro Hei")) << "fonts-wqy-microhei is missing";
  for (const char* caption : {"设置选项", "视频分辨率：", "标准参数设置", "确定"})
    EXPECT_TRUE(QFontMetrics(Editor->font()).inFont(QString::fromUtf8(caption).front().unicode())) << caption;
  const QString folder = QStringLiteral(BRIVANO_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  const bool x11 = QGuiApplication::platformName() == "xcb";
  Window->show();
  for (const int skin : {0, 1}) {
    SCOPED_TRACE(skin);
    ASSERT_TRUE(Options.WriteSkin(skin));
    Window->Button3Click();
    EXPECT_EQ(Editor->palette().color(QPalette::Window), Window->palette().color(QPalette::Window));
    EXPECT_EQ(Editor->palette().color(QPalette::Window).lightness() < 128, skin == 0);
    Choose(Categories(), 0);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    ShowPresetEditorReporting(*Editor, Group(), out);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Editor));

    const auto save = [&](const char* AName) {
      QApplication::processEvents();
      const QPixmap picture = x11 ? Editor->screen()->grabWindow(0) : Editor->grab();
      const QString file = folder + QStringLiteral("/PresetEditor-skin%1-%2-%3.png")
                                        .arg(skin)
                                        .arg(QString::fromUtf8(AName), QGuiApplication::platformName());
      EXPECT_TRUE(picture.save(file)) << file.toStdString();
    };
    save("start");

    Choose(Categories(), 1);
    EXPECT_EQ(Enabled(), NoVideoEnabled);
    save("audio");
    QTest::keyClick(Formats(), Qt::Key_F4);
    ASSERT_TRUE(Formats()->view()->isVisible());
    save("audio-formats");
    QTest::keyClick(Formats()->view(), Qt::Key_Escape);
    EXPECT_FALSE(Formats()->view()->isVisible());
    Click("bsSkinButton3");
    EXPECT_FALSE(Editor->isVisible());
  }
}

// The program itself: --preset-editor prints the group as the editor shows,
// and the program has loaded no media library by then.
TEST(PresetEditorProgramTest, SwitchPrintsTheGroupAndLoadsNoMediaLibrary) {
  TChildProcess program;
  ASSERT_TRUE(program.Start(QStringLiteral(BRIVANOMOV_PATH), {"--preset-editor"})) << program.Error().toStdString();
  program.WaitForOutput("\n\n");
  const QByteArray output = program.StandardOutput();
  const QByteArray maps = [&] {
    QFile file(QString("/proc/%1/maps").arg(program.Pid()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }();
  program.Kill();
  const QStringList lines = QString::fromUtf8(output).split('\n');
  ASSERT_GE(lines.size(), 24) << output.toStdString();
  EXPECT_EQ(lines[0], "preset-editor shown");
  EXPECT_EQ(lines[1], "Video_AddFileName=");
  EXPECT_EQ(lines[3], "Video_DisableVideo=False");
  EXPECT_EQ(lines[15], "Video_AudioVolume=256");
  EXPECT_EQ(lines[22], "Video_TimeLength=-1");
  EXPECT_EQ(lines[23], "");
  ASSERT_FALSE(maps.isEmpty());
  for (const char* library : {"libavcodec", "libavformat", "libavutil", "libSDL2"})
    EXPECT_FALSE(maps.contains(library)) << library;
}

// On X: the switch shows "设置选项" over the main window; a normal start
// never shows it. Without X, this test runs itself again on an X server of
// its own (Xvfb).
TEST(PresetEditorProgramTest, OnlyTheSwitchShowsTheEditor) {
  if (QGuiApplication::platformName() != "xcb") {
    const QString self = "PresetEditorProgramTest.OnlyTheSwitchShowsTheEditor";
    TChildProcess run;
    run.MergeChannels();
    run.SetEnvironment("QT_QPA_PLATFORM", "xcb");
    ASSERT_TRUE(run.Start("xvfb-run", {"-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp",
                                       QCoreApplication::applicationFilePath(), "--gtest_filter=" + self}))
        << "xvfb-run is missing";
    const bool ended = run.WaitForFinished();  // a guard against a hang only
    const QString output = QString::fromUtf8(run.StandardOutput());
    ASSERT_TRUE(ended) << output.toStdString();
    EXPECT_EQ(run.ExitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << output.toStdString();
    return;
  }
  // The windows under the root, with their names.
  const auto windows = [] {
    return QString::fromUtf8(RunChild("xwininfo", {"-root", "-tree"}).Output);
  };
  // Where the window of that name shows: none when there is none, or when it
  // exists but is not mapped.
  const auto geometry = [](const QString& ATree, const QString& ATitle) -> std::optional<QRect> {
    const QRegularExpressionMatch id =
        QRegularExpression(R"((0x[0-9a-f]+) ")" + QRegularExpression::escape(ATitle) + '"').match(ATree);
    if (!id.hasMatch()) return std::nullopt;
    const QString text = QString::fromUtf8(RunChild("xwininfo", {"-id", id.captured(1)}).Output);
    if (!text.contains("Map State: IsViewable")) return std::nullopt;
    const auto value = [&text](const char* AName) {
      return QRegularExpression(QString(AName) + R"(:\s+(-?\d+))").match(text).captured(1).toInt();
    };
    return QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"));
  };
  for (const bool withSwitch : {false, true}) {
    SCOPED_TRACE(withSwitch);
    TChildProcess program;
    ASSERT_TRUE(program.Start(QStringLiteral(BRIVANOMOV_PATH), withSwitch ? QStringList{"--preset-editor"} : QStringList{}))
        << program.Error().toStdString();
    // Until the awaited window is shown and the windows' places are the same
    // in two readings in a row (the limit is a guard against a hang only).
    QString tree;
    const QString awaited = withSwitch ? "设置选项" : "BrivanoMOV视频格式转换器";
    std::optional<QRect> lastMain, lastEditor;
    for (int i = 0; i < 600; ++i) {
      tree = windows();
      const auto nowMain = geometry(tree, "BrivanoMOV视频格式转换器"), nowEditor = geometry(tree, "设置选项");
      if (geometry(tree, awaited) && nowMain == lastMain && nowEditor == lastEditor) break;
      lastMain = nowMain;
      lastEditor = nowEditor;
      QThread::msleep(100);
    }
    const std::optional<QRect> main = geometry(tree, "BrivanoMOV视频格式转换器");
    const std::optional<QRect> editor = geometry(tree, "设置选项");
    program.Kill();
    ASSERT_TRUE(main) << tree.toStdString();
    if (!withSwitch) {
      EXPECT_FALSE(editor) << tree.toStdString();
      EXPECT_FALSE(tree.contains("\"设置选项\"")) << "not even an unmapped window\n" << tree.toStdString();
      continue;
    }
    ASSERT_TRUE(editor) << tree.toStdString();
    EXPECT_EQ(editor->size(), QSize(958, 474));
    // Centred over the main window, but for the frame that Qt allows for when
    // it places a dialog (at most 10 by 40 pixels) and Xvfb does not draw, and
    // a pixel of rounding.
    const QPoint offset = main->center() - editor->center();
    EXPECT_LE(std::abs(offset.x()), 11) << "centred over the main window";
    EXPECT_LE(std::abs(offset.y()), 41) << "centred over the main window";
  }
}

}  // namespace
