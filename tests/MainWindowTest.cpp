// The main window with fake dialogs and system actions: its layout (names,
// captions, menus, toolbar, the state without jobs), the start-up reading of
// the output folder and the output folder commands. The look test also runs
// under Xvfb (label gui) and keeps a screenshot in the build tree.
#include "FakeServices.h"
#include "FileFilter.h"
#include "MakerLinks.h"
#include "Options.h"
#include "Pictures.h"
#include "ProgramWindows.h"
#include "Skins.h"
#include "TestSupport.h"
#include "TestWait.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit5.h"
#include "WindowFixture.h"

#include "Controls.h"

#include "runtime/FFmpegLogger.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTextBlock>
#include <QToolBar>
#include <QTest>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

#include <sys/stat.h>

namespace {

// A first start: no settings, no output folder (the cases may share one home).
class MainWindowTest : public TWindowFixture {};

TEST_F(MainWindowTest, WindowFrame) {
  EXPECT_EQ(Window->windowTitle(), "BrivanoMOV视频格式转换器");
  EXPECT_EQ(Window->size(), QSize(803, 539));
  EXPECT_EQ(Window->minimumSize(), Window->maximumSize()) << "fixed size";
  const Qt::WindowFlags flags = Window->windowFlags();
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_NE(Window->menuBar(), nullptr);
  EXPECT_EQ(Window->menuBar()->objectName(), "bsSkinMainMenu1");
}

TEST_F(MainWindowTest, ControlsAndCaptions) {
  const struct {
    const char* Name;
    const char* Class;
    const char* Caption;  // text, title or nothing
  } controls[] = {
      {"lvFiles", "TJobTableView", nullptr},
      {"bsSkinPanel5", "QLabel", nullptr},
      {"bsSkinButton3", "QPushButton", "上移"},
      {"bsSkinButton4", "QPushButton", "下移"},
      {"bsSkinButton21", "QPushButton", "重命名"},
      {"bsSkinOfficeComboBox2", "TOfficeComboBox", nullptr},
      {"bsSkinOfficeComboBox1", "TOfficeComboBox", nullptr},
      {"Video_OutPut_Folder_Edit", "QLineEdit", nullptr},
      {"bsSkinButton5", "QPushButton", "浏览..."},
      {"bsSkinButton6", "QPushButton", "打开"},
      {"grpPresets", "QGroupBox", "预置选项"},
      {"bsSkinComboBox1", "TSkinComboBox", nullptr},
      {"bsSkinComboBox2", "TSkinComboBox", nullptr},
      {"bsSkinComboBox3", "TSkinComboBox", nullptr},
      {"bsSkinComboBox4", "TSkinComboBox", nullptr},
      {"bsSkinComboBox9", "TSkinComboBox", nullptr},
      {"bsSkinComboBox10", "TSkinComboBox", nullptr},
      {"lblFrameSize", "QLabel", "视频分辨率："},
      {"lblVideoBitrate", "QLabel", "视频比特率："},
      {"lblAudioBitrate", "QLabel", "音频比特率："},
      {"lblAspect", "QLabel", "视频缩放："},
      {"lblFrameRate", "QLabel", "视频帧率："},
      {"lblSampleRate", "QLabel", "音频采样率："},
      {"lblFormat", "QLabel", "输出格式："},
      {"grpPreview", "QGroupBox", "视频预览"},
      {"Panel6", "TPreviewPanel", nullptr},
      {"bsSkinSlider1", "TSeekSlider", nullptr},
      {"bsSkinButton13", "QToolButton", "播放"},
      {"bsSkinButton14", "QToolButton", "暂停"},
      {"bsSkinButton15", "QToolButton", "停止"},
      {"bsSkinButton16", "QToolButton", "静音"},
      {"bsSkinButton20", "QToolButton", "静音"},
      {"bsSkinButton22", "QToolButton", "快照"},
      {"bsSkinButton23", "QToolButton", "设置"},
      {"mmoLog", "QPlainTextEdit", nullptr},
      {"bsSkinToolBar2", "QToolBar", nullptr},
  };
  for (const auto& c : controls) {
    QWidget* widget = Find(c.Name);
    if (!widget) continue;
    EXPECT_STREQ(widget->metaObject()->className(), c.Class) << c.Name;
    if (!c.Caption) continue;
    QString caption;
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) caption = button->text();
    if (auto* label = qobject_cast<QLabel*>(widget)) caption = label->text();
    if (auto* group = qobject_cast<QGroupBox*>(widget)) caption = group->title();
    EXPECT_EQ(caption, c.Caption) << c.Name;
  }

  // Each parameter box stands beside its caption.
  const std::pair<const char*, const char*> labelled[] = {
      {"lblFrameSize", "bsSkinComboBox1"}, {"lblVideoBitrate", "bsSkinComboBox2"}, {"lblAudioBitrate", "bsSkinComboBox3"},
      {"lblAspect", "bsSkinComboBox4"},    {"lblFrameRate", "bsSkinComboBox9"},    {"lblSampleRate", "bsSkinComboBox10"}};
  Window->show();
  for (auto [label, box] : labelled) {
    const QRect l = Find(label)->geometry(), b = Find(box)->geometry();
    EXPECT_TRUE(l.right() < b.left() && l.center().y() == b.center().y()) << label << " " << box;
  }

  auto* categories = Find<TOfficeComboBox>("bsSkinOfficeComboBox2");
  QStringList items;
  for (int i = 0; i < categories->count(); ++i) items << categories->itemText(i);
  EXPECT_EQ(items, (QStringList{"APPLE视频", "iPhone视频", "iPod视频", "iPad视频", "AVI视频", "MTS视频", "MOD视频",
                                "电脑视频", "经典音频", "高清视频", "MP4视频"}));
  EXPECT_EQ(categories->ItemIndex(), 0);
  EXPECT_TRUE(Find<QLineEdit>("Video_OutPut_Folder_Edit")->isReadOnly());
  EXPECT_FALSE(Find("mmoLog")->isVisible()) << "the log is never shown";
  EXPECT_EQ(Find<QPlainTextEdit>("mmoLog")->maximumBlockCount(), 10000);
  EXPECT_FALSE(Find("bsSkinButton20")->isVisible()) << "the second mute button waits hidden";
  EXPECT_EQ(Find<QSlider>("bsSkinSlider1")->focusPolicy(), Qt::NoFocus);
  EXPECT_TRUE(Find("bsSkinPanel5")->isVisible()) << "the picture covers the empty list";
  EXPECT_EQ(Find("bsSkinPanel5")->geometry(), Find("lvFiles")->geometry());
  EXPECT_EQ(Find<TJobTableView>("lvFiles")->model(), &Window->JobTable());
}

// Nothing in ATop is squeezed below the size its caption needs or pushed out
// of ATop.
void ExpectNothingClipped(QWidget* ATop) {
  const QRect inside = ATop->rect();
  for (QWidget* widget : ATop->findChildren<QWidget*>()) {
    if (!widget->isVisible() || widget->objectName().startsWith("qt_") || widget->window() != ATop) continue;
    const QSize minimum = widget->minimumSizeHint();
    if (minimum.isValid() && (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLabel*>(widget) ||
                              qobject_cast<QComboBox*>(widget) || qobject_cast<QGroupBox*>(widget))) {
      EXPECT_GE(widget->width(), minimum.width()) << ATop->objectName() << "." << widget->objectName();
      EXPECT_GE(widget->height(), minimum.height()) << ATop->objectName() << "." << widget->objectName();
    }
    const QRect area(widget->mapTo(ATop, QPoint(0, 0)), widget->size());
    const bool inScrollArea =
        widget->parentWidget() && qobject_cast<QAbstractScrollArea*>(widget->parentWidget()->parentWidget());
    EXPECT_TRUE(inScrollArea || inside.contains(area)) << ATop->objectName() << "." << widget->objectName();
  }
}

QStringList MenuTexts(const QMenu* AMenu) {
  QStringList texts;
  for (const QAction* action : AMenu->actions()) texts << (action->isSeparator() ? "-" : action->text());
  return texts;
}

TEST_F(MainWindowTest, MenusAndToolbar) {
  QStringList titles;
  QList<QMenu*> menus;
  for (QAction* action : Window->menuBar()->actions()) {
    titles << action->text();
    menus << action->menu();
  }
  ASSERT_EQ(titles, (QStringList{"文件", "编辑", "动作", "帮助"}));
  EXPECT_EQ(MenuTexts(menus[0]), (QStringList{"添加一个文件", "添加多个文件", "添加整个目录", "-", "退出"}));
  EXPECT_EQ(MenuTexts(menus[1]),
            (QStringList{"上移文件", "下移文件", "-", "删除选择", "清空文件", "-", "重新命名"}));
  EXPECT_EQ(MenuTexts(menus[2]),
            (QStringList{"开始转换", "停止转换", "-", "暂停转换", "继续继续", "-", "选项设置"}));
  EXPECT_EQ(MenuTexts(menus[3]), (QStringList{"帮助系统", "-", "官方网站", "联系邮箱", "关于软件"}));
  EXPECT_EQ(Action("N15")->shortcut(), QKeySequence(Qt::Key_F1));

  Window->show();
  auto* toolbar = Find<QToolBar>("bsSkinToolBar2");
  QStringList buttons;
  for (QToolButton* button : toolbar->findChildren<QToolButton*>()) {
    if (button->isVisible() && button->defaultAction()) buttons << button->text();
  }
  EXPECT_EQ(buttons, (QStringList{"添加", "删除", "清空", "开始", "停止", "暂停", "选项"}));

  // The toolbar's "添加" drops down the 文件 menu's own add commands.
  auto* add = qobject_cast<QToolButton*>(toolbar->widgetForAction(Action("actAdd")));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->popupMode(), QToolButton::InstantPopup);
  ASSERT_NE(add->menu(), nullptr);
  EXPECT_EQ(add->menu()->actions(), (QList<QAction*>{Action("actAddFile"), Action("actAddFiles"), Action("N21")}));
  // A command's button and menu item are one action; Start has two.
  EXPECT_TRUE(menus[1]->actions().contains(Action("actRemove")) && toolbar->actions().contains(Action("actRemove")));
  EXPECT_TRUE(menus[2]->actions().contains(Action("actStartMenu")) && toolbar->actions().contains(Action("actStart")));
  EXPECT_FALSE(menus[2]->actions().contains(Action("actStart")));
}

// The window starts as one without jobs: adding on, the rest of the job and
// conversion commands off.
TEST_F(MainWindowTest, StartsWithoutJobs) {
  const struct {
    const char* Action;
    bool Enabled;
  } actions[] = {{"actAdd", true},       {"actAddFile", true},   {"actAddFiles", true}, {"N21", true},
                 {"N4", true},           {"actMoveUp", true},    {"actMoveDown", true}, {"actRemove", false},
                 {"actClear", false},    {"N26", false},         {"actStart", false},   {"actStartMenu", false},
                 {"actStop", false},     {"actPause", false},    {"actResume", false}};
  for (const auto& a : actions) {
    QAction* action = Action(a.Action);
    EXPECT_TRUE(action && action->isEnabled() == a.Enabled) << a.Action;
  }
  EXPECT_FALSE(Find("bsSkinButton21")->isEnabled());
  EXPECT_EQ(Window->JobTable().rowCount(), 0);
}

TEST_F(MainWindowTest, StartUpMakesAndWritesTheOutputFolder) {
  EXPECT_EQ(Window->FileOutPutPath(), TOptions::DefaultOutPath());
  EXPECT_EQ(Find<QLineEdit>("Video_OutPut_Folder_Edit")->text(), TOptions::DefaultOutPath());
  EXPECT_TRUE(QFileInfo(TOptions::DefaultOutPath()).isDir());
  QFile settings(TOptions::SettingsFileName());
  ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
  // The output folder, then the skin.
  EXPECT_EQ(QString::fromUtf8(settings.readAll()),
            "[OutPath]\nOutPath=" + TOptions::DefaultOutPath() + "\n[Skin]\nSetSkin=0\n");
}

TEST_F(MainWindowTest, BrowseChoosesTheOutputFolder) {
  TTempDir dir;
  const QString chosen = dir.File("新 输出");
  ASSERT_TRUE(QDir().mkpath(chosen));
  Dialogs.FolderAnswers = {"", dir.File("missing"), chosen};
  auto* browse = Find<QPushButton>("bsSkinButton5");
  for (int i = 0; i < 2; ++i) {  // cancelled, then a folder that is not there
    browse->click();
    EXPECT_EQ(Window->FileOutPutPath(), TOptions::DefaultOutPath());
  }
  browse->click();
  EXPECT_EQ(Dialogs.Shown, QStringList(3, "folder 选择输出目录"));
  EXPECT_EQ(Window->FileOutPutPath(), chosen);
  EXPECT_EQ(Find<QLineEdit>("Video_OutPut_Folder_Edit")->text(), chosen);
  EXPECT_EQ(Options.ReadOutPath(), chosen) << "the setting is written";
}

TEST_F(MainWindowTest, OpenShowsTheOutputFolderOnlyWhenItExists) {
  Find<QPushButton>("bsSkinButton6")->click();
  EXPECT_EQ(Actions.Done, QStringList{"open-folder " + TOptions::DefaultOutPath()});
  ASSERT_TRUE(QDir(TOptions::DefaultOutPath()).removeRecursively());
  Find<QPushButton>("bsSkinButton6")->click();
  EXPECT_EQ(Actions.Done.size(), 1) << "a folder that is gone is not opened";
}

TEST_F(MainWindowTest, ExitClosesTheWindow) {
  Window->show();
  ASSERT_TRUE(Window->isVisible());
  Action("N4")->trigger();
  EXPECT_FALSE(Window->isVisible());
}

// The look: the CJK font is there, nothing is squeezed below the size its
// caption needs or pushed out of the window, the toolbar and the menu bar show
// all their items. Keeps a screenshot in the build tree.
TEST_F(MainWindowTest, NothingClipped) {
  ASSERT_TRUE(QFontDatabase::families().contains("WenQuanYi Micro Hei")) << "fonts-wqy-microhei is missing";
  Window->show();
  QApplication::processEvents();
  ExpectNothingClipped(Window.get());
  for (const char* caption : {"视频分辨率：", "输出格式：", "视频预览", "添加"})  // CJK glyphs, not boxes
    EXPECT_TRUE(QFontMetrics(Window->font()).inFont(QString::fromUtf8(caption).front().unicode())) << caption;
  auto* extension = Window->findChild<QToolButton*>("qt_toolbar_ext_button");
  EXPECT_TRUE(!extension || !extension->isVisible()) << "every toolbar button fits";
  for (QAction* menu : Window->menuBar()->actions())
    EXPECT_FALSE(Window->menuBar()->actionGeometry(menu).isEmpty()) << menu->text().toStdString();

  const QString folder = QStringLiteral(BRIVANO_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  const QString file = folder + "/MainWindow-" + QGuiApplication::platformName() + ".png";
  EXPECT_TRUE(Window->grab().save(file)) << file.toStdString();
}

// The six parameter boxes drop down eight rows at most and scroll the rest
// (电脑视频 AVI: 27 frame sizes, 21 video bit rates ...), in every skin.
TEST_F(MainWindowTest, ParameterDropDownsShowEightRows) {
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  Find<TOfficeComboBox>("bsSkinOfficeComboBox2")->SetItemIndex(7);
  Find<TOfficeComboBox>("bsSkinOfficeComboBox1")->SetItemIndex(0);
  for (int skin = 0; skin < SkinCount(); ++skin) {
    ApplySkin(skin);
    for (const char* name : {"bsSkinComboBox1", "bsSkinComboBox2", "bsSkinComboBox3", "bsSkinComboBox4",
                             "bsSkinComboBox9", "bsSkinComboBox10"}) {
      SCOPED_TRACE(testing::Message() << name << " skin " << skin);
      auto* box = Find<TSkinComboBox>(name);
      EXPECT_EQ(box->maxVisibleItems(), 8);
      box->showPopup();
      QAbstractItemView* view = box->view();
      ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }));
      QApplication::processEvents();
      int shown = 0;
      for (int row = 0; row < box->count(); ++row)
        if (view->viewport()->rect().contains(view->visualRect(box->model()->index(row, 0)))) ++shown;
      EXPECT_EQ(shown, std::min(box->count(), 8)) << box->count() << " items";
      box->hidePopup();
    }
  }
  EXPECT_EQ(Find<TSkinComboBox>("bsSkinComboBox1")->count(), 27);
}

// The process logger's lines reach the window's log; the memo keeps the last 10,000 lines.
TEST_F(MainWindowTest, Log) {
  LoggerInstance().Log(nullptr, llError, "from the logger");
  auto* memo = Find<QPlainTextEdit>("mmoLog");
  EXPECT_TRUE(memo->toPlainText().endsWith(QString(".%1: from the logger").arg(int(llError)))) << memo->toPlainText();
  for (int i = 0; i < 10005; ++i) Window->Log().Add(QString::number(i));
  EXPECT_EQ(memo->blockCount(), 10000);
  EXPECT_EQ(memo->document()->firstBlock().text(), "5");
  Window.reset();
  LoggerInstance().Log(nullptr, llError, "after the window");  // must not reach the window that is gone
}

// Alt opens the menu bar for the keyboard; the arrow keys move along it.
TEST_F(MainWindowTest, MenuBarByKeyboard) {
  Window->show();
  Window->activateWindow();
  QMenuBar* bar = Window->menuBar();
  QKeyEvent altPress(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
  QKeyEvent altRelease(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
  QApplication::sendEvent(Window.get(), &altPress);
  QApplication::sendEvent(Window.get(), &altRelease);
  QApplication::processEvents();
  ASSERT_NE(bar->activeAction(), nullptr) << "Alt highlights the first menu";
  EXPECT_EQ(bar->activeAction()->text(), "文件");
  QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  QApplication::sendEvent(bar, &right);
  EXPECT_EQ(bar->activeAction()->text(), "编辑");
}

// The start-up sets the open dialogs' file types.
TEST_F(MainWindowTest, OpenDialogFileTypes) {
  EXPECT_EQ(Window->OpenDialogFilters(), OpenDialogFilters());
  ASSERT_EQ(Window->OpenDialogFilters().size(), 42);
  EXPECT_TRUE(Window->OpenDialogFilters().front().startsWith("所有文件格式 (*.*) "));
}

// The about box and the options dialog, made after the window as the program does.
class MainWindowCommandsTest : public MainWindowTest {
protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    MakeDialogs();
  }
  void MakeDialogs() {
    About = std::make_unique<TForm2>(Actions, Window.get());
    OptionsDialog = std::make_unique<TForm5>(Options, Dialogs, Window.get());
    Window->SetAboutBox(About.get());
    Window->SetOptionsDialog(OptionsDialog.get());
  }
  // A new start of the program with the skin ASkin in the settings.
  void StartWithSkin(int ASkin) {
    OptionsDialog.reset();
    About.reset();
    Window.reset();
    ASSERT_TRUE(Options.WriteSkin(ASkin));
    Window = std::make_unique<TForm1>(Options, Dialogs, Actions);
    MakeDialogs();
  }
  void TearDown() override {
    OptionsDialog.reset();
    About.reset();
  }
  // Runs AOpen, which must show ADialog modally; closes it from inside.
  void ExpectModal(QDialog* ADialog, const std::function<void()>& AOpen) {
    bool modal = false;
    QTimer::singleShot(0, ADialog, [&] {
      modal = QApplication::activeModalWidget() == ADialog && ADialog->isVisible();
      ADialog->reject();
    });
    AOpen();
    EXPECT_TRUE(modal) << ADialog->objectName();
    EXPECT_FALSE(ADialog->isVisible());
  }
  std::unique_ptr<TForm2> About;
  std::unique_ptr<TForm5> OptionsDialog;
};

TEST_F(MainWindowCommandsTest, HelpCommandsOpenTheMakersAddresses) {
  const QString web = "open-url " + MakerWebSite().toString(QUrl::FullyEncoded);
  const QString mail = "open-url mailto:" + MakerMailAddress();
  const struct {
    const char* Action;
    QString Recorded;
  } commands[] = {{"N15", web}, {"N19", web}, {"EMAIL1", mail}};
  for (const auto& c : commands) {
    Actions.Done.clear();
    Action(c.Action)->trigger();
    EXPECT_EQ(Actions.Done, QStringList{c.Recorded}) << c.Action;
  }

  // F1 opens the web page, not a help file.
  Actions.Done.clear();
  Window->show();
  Window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  QTest::keyClick(Window.get(), Qt::Key_F1);
  EXPECT_EQ(Actions.Done, QStringList{web});

  // "打开快照目录" opens the snapshot folder.
  Actions.Done.clear();
  Window->findChild<QAction*>("MenuItem1")->trigger();
  EXPECT_EQ(Actions.Done, QStringList{"open-folder " + TOptions::DefaultSnapShotDir()});
}

TEST_F(MainWindowCommandsTest, DialogsShowModally) {
  Window->show();
  ExpectModal(About.get(), [&] { Action("N5")->trigger(); });
  ExpectModal(OptionsDialog.get(), [&] { Action("N24")->trigger(); });
  auto* toolbar = Find<QToolBar>("bsSkinToolBar2");
  auto* options = qobject_cast<QToolButton*>(toolbar->widgetForAction(Action("N24")));
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->text(), "选项");
  ExpectModal(OptionsDialog.get(), [&] { options->click(); });
  EXPECT_EQ(OptionsDialog->parentWidget(), Window.get()) << "centred on the main window";
}

// The toolbar's buttons draw our pictures: grey while their command is off,
// coloured while it is on.
TEST_F(MainWindowCommandsTest, ToolbarPicturesFollowTheState) {
  const struct {
    const char* Action;
    TToolIcon Icon;
  } buttons[] = {{"actAdd", tiAdd},     {"actRemove", tiRemove}, {"actClear", tiClear}, {"actStart", tiStart},
                 {"actStop", tiStop},   {"actPause", tiPause},   {"N24", tiOptions}};
  Window->show();
  auto* toolbar = Find<QToolBar>("bsSkinToolBar2");
  auto saturation = [](const QImage& AImage) {
    int most = 0;
    for (int y = 0; y < AImage.height(); ++y)
      for (int x = 0; x < AImage.width(); ++x) most = std::max(most, AImage.pixelColor(x, y).hsvSaturation());
    return most;
  };
  for (const auto& b : buttons) {
    QAction* action = Action(b.Action);
    const QImage expected = ToolIcon(b.Icon).pixmap(QSize(24, 24), 1.0, QIcon::Disabled).toImage();
    EXPECT_EQ(action->icon().pixmap(QSize(24, 24), 1.0, QIcon::Disabled).toImage(), expected) << b.Action;
    QWidget* button = toolbar->widgetForAction(action);
    if (!button) {  // pause is a button of its own beside the toolbar's actions
      for (auto* tool : toolbar->findChildren<QToolButton*>())
        if (tool->defaultAction() == action) button = tool;
    }
    ASSERT_NE(button, nullptr) << b.Action;
    for (bool enabled : {false, true}) {
      action->setEnabled(enabled);
      QApplication::processEvents();
      const int most = saturation(button->grab().toImage());
      if (enabled) {
        EXPECT_GT(most, 100) << b.Action << " enabled";
      } else {
        EXPECT_LT(most, 40) << b.Action << " disabled";
      }
    }
  }
  auto* rename = Find<QPushButton>("bsSkinButton21");
  EXPECT_EQ(rename->icon().pixmap(QSize(24, 24), 1.0, QIcon::Disabled).toImage(),
            ToolIcon(tiRename).pixmap(QSize(24, 24), 1.0, QIcon::Disabled).toImage());
}

// The skin setting at start-up: the skin used and the file afterwards.
TEST_F(MainWindowTest, SkinAtStartUp) {
  const struct {
    const char* Name;
    QByteArray Before;  // of [Skin]; empty: no file
    int Skin;
    QByteArray After;
  } cases[] = {
      {"no file", "", 0, "SetSkin=0"},
      {"light", "SetSkin=1", 1, "SetSkin=1"},
      {"dark", "SetSkin=0", 0, "SetSkin=0"},
      {"not a number", "SetSkin=abc", 0, "SetSkin=0"},
      {"out of the list", "SetSkin=7", 0, "SetSkin=0"},
      {"negative", "SetSkin=-1", 0, "SetSkin=0"},
      {"empty", "SetSkin=", 0, "SetSkin=0"},
      {"Error", "SetSkin=Error", 0, "SetSkin=0"},
  };
  for (const auto& c : cases) {
    Window.reset();
    QFile::remove(TOptions::SettingsFileName());
    if (!c.Before.isEmpty()) {
      QDir().mkpath(QFileInfo(TOptions::SettingsFileName()).absolutePath());
      WriteFile(TOptions::SettingsFileName(), "[Skin]\n" + c.Before + "\n");
    }
    ApplySkin(1 - c.Skin);  // the other skin before the start
    Window = std::make_unique<TForm1>(Options, Dialogs, Actions);
    EXPECT_EQ(CurrentSkin(), c.Skin) << c.Name;
    EXPECT_EQ(Window->palette().color(QPalette::Window).lightness() < 128, c.Skin == 0) << c.Name;
    QFile file(TOptions::SettingsFileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("[Skin]\n" + c.After + "\n")) << c.Name;
  }
}

// A settings file that is a pipe, or a link to one or to a device, would hold
// the start in its first read: the program starts with the defaults, says
// why in its log, and leaves the entry as it was.
TEST(MainWindowStartUpTest, ASettingsFileThatIsNoRegularFileGivesTheDefaults) {
  TTempDir dir;
  const QString fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString settings = TOptions::SettingsFileName();
  QDir().mkpath(QFileInfo(settings).absolutePath());
  const struct {
    const char* What;
    QString LinkTo;  // empty: a pipe of its own
  } cases[] = {{"a pipe", {}}, {"a link to a pipe", fifo}, {"a link to a device", "/dev/zero"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    QFile::remove(settings);
    if (c.LinkTo.isEmpty())
      ASSERT_EQ(::mkfifo(QFile::encodeName(settings).constData(), 0600), 0);
    else
      ASSERT_TRUE(QFile::link(c.LinkTo, settings));
    TOptions options;
    TFakeDialogs dialogs;
    TFakeActions actions;
    {
      TProgramWindows windows(options, dialogs, actions);
      windows.Form1.show();
      EXPECT_EQ(windows.Form1.FileOutPutPath(), TOptions::DefaultOutPath());
      EXPECT_EQ(options.ThreadCount(), 1);
      EXPECT_EQ(CurrentSkin(), 0);
      const QString log = windows.Form1.findChild<QPlainTextEdit*>("mmoLog")->toPlainText();
      EXPECT_TRUE(log.contains(settings + " is not a regular file")) << log;
    }
    const QFileInfo entry(settings);
    EXPECT_EQ(entry.isSymLink(), !c.LinkTo.isEmpty());
    EXPECT_FALSE(entry.isFile());
  }
  QFile::remove(settings);
}

// Both skins: nothing clipped, and they look apart (dark and light). Keeps
// screenshots in the build tree.
TEST_F(MainWindowTest, Skins) {
  const QString folder = QStringLiteral(BRIVANO_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  double mean[2] = {};
  for (int skin = 0; skin < SkinCount(); ++skin) {
    ASSERT_TRUE(Options.WriteSkin(skin));
    Window = std::make_unique<TForm1>(Options, Dialogs, Actions);
    Window->show();
    QApplication::processEvents();
    ExpectNothingClipped(Window.get());
    const QImage shot = Window->grab().toImage();
    double sum = 0;
    for (int y = 0; y < shot.height(); y += 2)
      for (int x = 0; x < shot.width(); x += 2) sum += QColor(shot.pixel(x, y)).lightness();
    mean[skin] = sum / ((shot.height() + 1) / 2 * ((shot.width() + 1) / 2));
    const QString file = folder + "/MainWindow-" + SkinName(skin) + "-" + QGuiApplication::platformName() + ".png";
    EXPECT_TRUE(shot.save(file)) << file;
  }
  EXPECT_LT(mean[0], 100) << "Office2010_Black is dark";
  EXPECT_GT(mean[1], 150) << "iOS4 is light";
  ASSERT_TRUE(Options.WriteSkin(0));
  ApplySkin(0);
}

// The 设置 button's menu opens at a left press; once it has closed with the
// pointer elsewhere, the button is drawn neither hovered nor down (the menu,
// which had the mouse, kept the button from learning that the pointer left).
TEST_F(MainWindowCommandsTest, TheSettingsButtonComesUpWhenItsMenuCloses) {
  // On an X server the real pointer's crossing events come on their own time
  // beside the synthetic ones, which would make the case depend on timing.
  if (QGuiApplication::platformName() == QLatin1String("xcb")) GTEST_SKIP() << "needs the offscreen platform";
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  auto* settings = Find<QToolButton>("bsSkinButton23");
  QMenu* menu = Window->findChild<QMenu*>("bsSkinPopupMenu2");
  ASSERT_NE(menu, nullptr);
  const QPoint middle = settings->rect().center();
  QTest::mouseMove(settings, middle);
  ASSERT_TRUE(WaitUntil([&] { return settings->underMouse(); }));
  // The press through the window, as the window system gives it; the menu
  // that pops up takes the release.
  QTest::mousePress(Window->windowHandle(), Qt::LeftButton, Qt::NoModifier, settings->mapTo(Window.get(), middle));
  ASSERT_TRUE(menu->isVisible());
  const QPoint at = settings->mapToGlobal(middle);
  QTest::mouseRelease(menu->windowHandle(), Qt::LeftButton, Qt::NoModifier, menu->mapFromGlobal(at));
  // The pointer goes off the window, and a click there closes the menu.
  const QPoint away = Window->mapToGlobal(QPoint(-30, -30));
  QCursor::setPos(away);
  ASSERT_TRUE(WaitUntil([&] { return QCursor::pos() == away; }));
  QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, Qt::NoModifier, menu->mapFromGlobal(away));
  ASSERT_TRUE(WaitUntil([&] { return !menu->isVisible(); }));
  EXPECT_TRUE(WaitUntil([&] { return !settings->underMouse() && !settings->isDown(); }))
      << "hovered " << settings->underMouse() << ", down " << settings->isDown();
}

// The dialogs and the snapshot menu in both skins: nothing clipped, the CJK
// font draws their texts. Keeps screenshots in the build tree.
TEST_F(MainWindowCommandsTest, DialogAndMenuScreenshots) {
  const QString folder = QStringLiteral(BRIVANO_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  const QString platform = QGuiApplication::platformName();
  for (int skin = 0; skin < SkinCount(); ++skin) {
    StartWithSkin(skin);
    const QString suffix = "-" + SkinName(skin) + "-" + platform + ".png";
    for (QDialog* dialog : std::initializer_list<QDialog*>{OptionsDialog.get(), About.get()}) {
      dialog->show();
      QApplication::processEvents();
      ExpectNothingClipped(dialog);
      EXPECT_TRUE(dialog->grab().save(folder + "/" + dialog->objectName() + suffix));
      dialog->hide();
    }
    Window->show();
    QApplication::processEvents();
    auto* settings = Find<QToolButton>("bsSkinButton23");
    QTest::mousePress(settings, Qt::LeftButton, Qt::NoModifier, QPoint(settings->width() / 2, settings->height() / 2));
    QMenu* menu = Window->findChild<QMenu*>("bsSkinPopupMenu2");
    ASSERT_TRUE(menu && menu->isVisible());
    QMenu* types = Window->findChild<QMenu*>("mnuSnapShotType");
    menu->setActiveAction(menu->actions().back());
    types->popup(menu->mapToGlobal(menu->actionGeometry(menu->actions().back()).topRight()));
    QApplication::processEvents();
    EXPECT_TRUE(menu->grab().save(folder + "/SnapShotMenu" + suffix));
    EXPECT_TRUE(types->grab().save(folder + "/SnapShotTypeMenu" + suffix));
    if (platform == "xcb") {  // the whole screen: the menus over the window
      QTest::qWait(200);
      EXPECT_TRUE(Window->screen()->grabWindow(0).save(folder + "/SnapShotMenuOverWindow" + suffix));
    }
    types->hide();
    menu->hide();
  }
  StartWithSkin(0);
}

}  // namespace
