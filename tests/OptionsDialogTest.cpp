// The options dialog: its controls, what they change, "确定" and the three
// ways to close it without saving, and settings files of every kind as the
// dialog shows them.
#include "FakeServices.h"
#include "FindChild.h"
#include "Options.h"
#include "TestSupport.h"
#include "Unit5.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

// Returns the file's bytes, or the marker "<no file>" when it cannot be opened, so a missing or
// unreadable file never compares equal to any expected content.
QByteArray ReadAll(const QString& AFileName) {
  QFile file(AFileName);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

// What the dialog's controls show.
struct TShown {
  // Text of the thread-count combo box, for example "1" for the defaults.
  QString Count;
  const char* AfterDone;
  const char* Overwrite;
  const char* Priority;
  // Whether the live-preview check box is ticked.
  bool Preview;
};

// Each test builds its own settings file under a temporary folder, then an options object and the
// dialog on top of it.
class OptionsDialogTest : public testing::Test {
protected:
  // The preview callback is set before the dialog is built, because building the dialog is what
  // loads the file: FirstStart sees the file written and exactly one preview call after Start
  // alone. Calling Start again replaces both objects.
  void Start() {
    Options = std::make_unique<TOptions>(FileName);
    Options->SetOnShowPreview([this](TOptions*, bool AValue) { Previews.push_back(AValue); });
    Dialog = std::make_unique<TForm5>(*Options, Dialogs);
  }
  // Makes the settings folder first so the file can be written into a path that does not exist
  // yet.
  void Before(const QByteArray& AContent) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(FileName).absolutePath()));
    WriteFile(FileName, AContent);
  }

  template <typename T = QWidget>
  T* Find(const char* AName) {
    return FindChild<T>(*Dialog, AName);
  }
  // Scans every radio under the named group box and reports the first checked one by object name.
  QString Checked(const char* AGroupBox) {
    for (auto* radio : Find<QGroupBox>(AGroupBox)->findChildren<QRadioButton*>())
      if (radio->isChecked()) return radio->objectName();
    return "<none>";
  }
  void ExpectShown(const TShown& AShown) {
    EXPECT_EQ(Find<QComboBox>("bsSkinComboBox2")->currentText(), AShown.Count);
    EXPECT_EQ(Checked("gbAfterDone"), AShown.AfterDone);
    EXPECT_EQ(Checked("gbOverwrite"), AShown.Overwrite);
    EXPECT_EQ(Checked("gbPriority"), AShown.Priority);
    EXPECT_EQ(Find<QCheckBox>("bsSkinCheckRadioBox8")->isChecked(), AShown.Preview);
  }
  // Changes every control away from the defaults.
  void ChangeEverything() {
    // Index 6 is the seventh item, "7", since the list runs 1 to 19.
    Find<QComboBox>("bsSkinComboBox2")->setCurrentIndex(6);
    // Play sound after the work is done, stored as After_Done=2.
    Find<QRadioButton>("bsSkinCheckRadioBox4")->click();
    // Overwrite the output file, which the file stores as Overwrite_File=0, the reverse of the
    // default 1.
    Find<QRadioButton>("bsSkinCheckRadioBox3")->click();
    // Lowest priority, stored as Thread_Priority=1.
    Find<QRadioButton>("bsSkinCheckRadioBox10")->click();
    // Clicking toggles the preview box from its default off to on.
    Find<QCheckBox>("bsSkinCheckRadioBox8")->click();
  }

  TTempDir Dir;
  // The same relative path is used by every test, so each test's file lives in its own temporary
  // folder.
  QString FileName = Dir.File("config/BrivanoMOV/option.ini");
  // Records the messages the dialog shows; tests check Shown to see whether a warning appeared.
  TFakeDialogs Dialogs;
  std::unique_ptr<TOptions> Options;
  std::unique_ptr<TForm5> Dialog;
  // Every value handed to the preview callback, in order.
  std::vector<bool> Previews;
};

// What the dialog shows for the default file: count 1, open the output folder, rename the output,
// normal priority, no preview.
const TShown Defaults{"1", "bsSkinCheckRadioBox1", "bsSkinCheckRadioBox6", "bsSkinCheckRadioBox12", false};
// What ChangeEverything leaves on screen.
const TShown Changed{"7", "bsSkinCheckRadioBox4", "bsSkinCheckRadioBox3", "bsSkinCheckRadioBox10", true};

TEST_F(OptionsDialogTest, ControlsAndCaptions) {
  Start();
  EXPECT_EQ(Dialog->windowTitle(), "选项");
  const struct {
    const char* Name;
    const char* Caption;
  } controls[] = {
      {"gbAfterDone", "转换工作完成后"},
      {"bsSkinCheckRadioBox1", "自动打开输出文件夹"},
      {"bsSkinCheckRadioBox2", "自动关闭计算机"},
      {"bsSkinCheckRadioBox4", " 播放提示音乐"},
      {"bsSkinCheckRadioBox5", "不进行任何操作"},
      {"gbOverwrite", "如果输出文件存在时"},
      {"bsSkinCheckRadioBox3", "直接覆盖输出文件"},
      {"bsSkinCheckRadioBox6", "自动重命名输出文件"},
      {"gbConvert", "转换参数"},
      {"lblThreadCount", "同时进行转换的文件个数"},
      {"bsSkinCheckRadioBox8", "转换时进行实时视频预览"},
      {"gbPriority", "转换时CPU利用方式"},
      {"bsSkinCheckRadioBox9", "系统空闲时进行"},
      {"bsSkinCheckRadioBox10", "最低优先级进行"},
      {"bsSkinCheckRadioBox11", "较低优先级进行"},
      {"bsSkinCheckRadioBox12", "正常优先级进行"},
      {"bsSkinButton6", "确定"},
      {"bsSkinButton1", "取消"},
  };
  // A name with no matching child is skipped here, and only buttons, labels and group boxes supply
  // a caption.
  for (const auto& c : controls) {
    QWidget* widget = Find(c.Name);
    if (!widget) continue;
    QString caption;
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) caption = button->text();
    if (auto* label = qobject_cast<QLabel*>(widget)) caption = label->text();
    if (auto* group = qobject_cast<QGroupBox*>(widget)) caption = group->title();
    EXPECT_EQ(caption, c.Caption) << c.Name;
  }
  // The multi-thread check box is not built at all, so no child by that name exists.
  EXPECT_EQ(Dialog->findChild<QWidget*>("bsSkinCheckRadioBox7"), nullptr) << "the multi-thread box is a constant";

  QStringList counts;
  auto* count = Find<QComboBox>("bsSkinComboBox2");
  for (int i = 0; i < count->count(); ++i) counts << count->itemText(i);
  QStringList expected;
  // The combo must hold exactly "1" to "19" in order, with nothing before or after.
  for (int i = 1; i <= 19; ++i) expected << QString::number(i);
  EXPECT_EQ(counts, expected);
  EXPECT_TRUE(count->isEnabled());

  // Each frame's radios are one exclusive group of their own.
  for (const char* frame : {"gbAfterDone", "gbOverwrite", "gbPriority"}) {
    const QList<QRadioButton*> radios = Find<QGroupBox>(frame)->findChildren<QRadioButton*>();
    ASSERT_FALSE(radios.isEmpty()) << frame;
    QButtonGroup* group = radios.front()->group();
    ASSERT_NE(group, nullptr) << frame;
    EXPECT_TRUE(group->exclusive());
    // The group holds just this frame's radios, so a radio in another frame cannot uncheck one
    // here.
    EXPECT_EQ(group->buttons().size(), radios.size()) << frame;
  }

  // The priorities from top to bottom as the dialog always showed them.
  Dialog->show();
  QList<QRadioButton*> priorities = Find<QGroupBox>("gbPriority")->findChildren<QRadioButton*>();
  std::sort(priorities.begin(), priorities.end(), [](QWidget* A, QWidget* B) { return A->y() < B->y(); });
  QStringList order;
  for (QRadioButton* radio : priorities) order << radio->text();
  // The screen order differs from the stored numbers: idle is 0, lower 2, lowest 1 and normal 3.
  EXPECT_EQ(order, (QStringList{"系统空闲时进行", "较低优先级进行", "最低优先级进行", "正常优先级进行"}));
}

// The first start writes the defaults and the controls show them.
TEST_F(OptionsDialogTest, FirstStart) {
  Start();
  ExpectShown(Defaults);
  // With no file, the five keys are written with the default stored values; Thread_Count=0 is
  // shown as "1" and Overwrite_File=1 selects rename.
  EXPECT_EQ(ReadAll(FileName),
            "[Options]\nThread_Count=0\nAfter_Done=0\nShow_Preview=0\nThread_Priority=3\nOverwrite_File=1\n");
  EXPECT_EQ(Previews, std::vector<bool>{false}) << "the converter learns the preview choice once";
}

// Every control changed: the options follow at once, "确定" writes the five
// keys and closes, and the next start shows the values.
TEST_F(OptionsDialogTest, OkSavesAndTheNextStartShowsIt) {
  // The file already has a comment and another section, so the test can check that both survive.
  Before("; mine\n[OutPath]\nOutPath=/x\n");
  Start();
  Dialog->show();
  ChangeEverything();
  // The options object changes as each control is clicked, before "确定" is pressed.
  EXPECT_EQ(Options->ThreadCount(), 7);
  EXPECT_EQ(Options->AfterDone(), adPlaySound);
  EXPECT_TRUE(Options->OverwriteFile());
  EXPECT_EQ(Options->ThreadPriority(), pcLowest);
  EXPECT_TRUE(Options->ShowPreview());
  EXPECT_EQ(Previews, (std::vector<bool>{false, true})) << "the converter follows the preview box";

  Find<QPushButton>("bsSkinButton6")->click();
  EXPECT_FALSE(Dialog->isVisible());
  EXPECT_EQ(Dialog->result(), QDialog::Accepted);
  // The keys stand where the start-up load added them.
  EXPECT_EQ(QString::fromUtf8(ReadAll(FileName)),
            "; mine\n[OutPath]\nOutPath=/x\n[Options]\nThread_Count=7\nAfter_Done=2\nThread_Priority=1\n"
            "Overwrite_File=0\nShow_Preview=1\n");
  // A successful save shows no message.
  EXPECT_TRUE(Dialogs.Shown.isEmpty());

  // The dialog is destroyed before Start replaces the options object it was built on.
  Dialog.reset();
  Start();
  ExpectShown(Changed);
}

// "取消", Escape and the close box: nothing written, the changes hold for the run.
TEST_F(OptionsDialogTest, ClosingWithoutSaving) {
  // Each way of closing is run in turn against a fresh default file.
  const struct {
    const char* Way;
    std::function<void(TForm5*)> Close;
  } ways[] = {
      {"取消", [](TForm5* D) { D->findChild<QPushButton*>("bsSkinButton1")->click(); }},
      {"Escape",
       [](TForm5* D) {
         QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(D, &escape);
       }},
      {"close box", [](TForm5* D) { D->close(); }},
  };
  for (const auto& way : ways) {
    // Removing the file makes each pass start from the defaults that Start writes, whatever the
    // last pass left.
    QFile::remove(FileName);
    Start();
    // Taken after Start, so it holds the defaults written at start-up; closing must leave these
    // bytes untouched.
    const QByteArray before = ReadAll(FileName);
    Dialog->show();
    ChangeEverything();
    way.Close(Dialog.get());
    EXPECT_FALSE(Dialog->isVisible()) << way.Way;
    EXPECT_EQ(Dialog->result(), QDialog::Rejected) << way.Way;
    EXPECT_EQ(ReadAll(FileName), before) << way.Way;
    // The controls and the options object keep the changes for the rest of the run even though
    // nothing was saved.
    ExpectShown(Changed);
    EXPECT_EQ(Options->ThreadCount(), 7) << way.Way;
    EXPECT_EQ(Options->ThreadPriority(), pcLowest) << way.Way;
    // Shown again, it still shows the changes.
    Dialog->show();
    ExpectShown(Changed);
    Dialog->hide();
  }
}

// A settings file that cannot be written: "确定" shows why and still closes;
// the values hold for the run.
TEST_F(OptionsDialogTest, OkOnAnUnwritableFile) {
  // Making a folder at the settings path means the load and the later save both fail on it.
  ASSERT_TRUE(QDir().mkpath(FileName));  // a folder where the file should be
  Start();
  ExpectShown(Defaults);
  Dialog->show();
  ChangeEverything();
  Find<QPushButton>("bsSkinButton6")->click();
  // Exactly one message: the warning shown when saving fails; the failed start-up load adds none.
  ASSERT_EQ(Dialogs.Shown.size(), 1);
  // The warning must name the settings file so the user can find it.
  EXPECT_TRUE(Dialogs.Shown[0].startsWith("warning ") && Dialogs.Shown[0].contains(FileName)) << Dialogs.Shown[0];
  EXPECT_FALSE(Dialog->isVisible());
  // The failed save leaves the folder in place.
  EXPECT_TRUE(QFileInfo(FileName).isDir());
  EXPECT_EQ(Options->ThreadCount(), 7);
}

// Settings files as the dialog shows them, and the file after it read them.
struct TFileCase {
  const char* Name;
  // An empty Before means the test writes no file at all.
  QByteArray Before;  // empty: no file
  QByteArray After;
  TShown Shown;
};

// Lets the test framework print a case by its name instead of its raw bytes.
void PrintTo(const TFileCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

// Reuses the dialog fixture and takes one TFileCase per test.
class OptionsDialogFileTest : public OptionsDialogTest, public testing::WithParamInterface<TFileCase> {};

TEST_P(OptionsDialogFileTest, ShowsTheRepairedFile) {
  const TFileCase& c = GetParam();
  // A case with no content leaves the path empty so Start meets a missing file.
  if (!c.Before.isEmpty()) Before(c.Before);
  Start();
  ExpectShown(c.Shown);
  EXPECT_EQ(ReadAll(FileName), c.After);
}

// The file written when none exists: all five keys at their default stored values.
const QByteArray Five = "[Options]\nThread_Count=0\nAfter_Done=0\nShow_Preview=0\nThread_Priority=3\nOverwrite_File=1\n";

// Cases show which values survive a load, which are replaced by a default in place, and which
// files are left alone.
INSTANTIATE_TEST_SUITE_P(
    Files, OptionsDialogFileTest,
    testing::Values(
        TFileCase{"NoFile", "", Five, Defaults},
        TFileCase{"SevenThreads", "[Options]\nThread_Count=7\nAfter_Done=3\nShow_Preview=1\nThread_Priority=0\nOverwrite_File=0\n",
                  "[Options]\nThread_Count=7\nAfter_Done=3\nShow_Preview=1\nThread_Priority=0\nOverwrite_File=0\n",
                  {"7", "bsSkinCheckRadioBox5", "bsSkinCheckRadioBox3", "bsSkinCheckRadioBox9", true}},
        TFileCase{"AfterDoneNine", "[Options]\nThread_Count=2\nAfter_Done=9\nShow_Preview=0\nThread_Priority=2\nOverwrite_File=1\n",
                  "[Options]\nThread_Count=2\nAfter_Done=0\nShow_Preview=0\nThread_Priority=2\nOverwrite_File=1\n",
                  {"2", "bsSkinCheckRadioBox1", "bsSkinCheckRadioBox6", "bsSkinCheckRadioBox11", false}},
        TFileCase{"PriorityError", "[Options]\nThread_Count=1\nAfter_Done=1\nShow_Preview=0\nThread_Priority=Error\nOverwrite_File=1\n",
                  "[Options]\nThread_Count=1\nAfter_Done=1\nShow_Preview=0\nThread_Priority=3\nOverwrite_File=1\n",
                  {"1", "bsSkinCheckRadioBox2", "bsSkinCheckRadioBox6", "bsSkinCheckRadioBox12", false}},
        TFileCase{"ByteOrderMarkAndCrLf",
                  "\xEF\xBB\xBF[Options]\r\nThread_Count=19\r\nAfter_Done=2\r\nShow_Preview=1\r\nThread_Priority=1\r\nOverwrite_File=0\r\n",
                  "\xEF\xBB\xBF[Options]\r\nThread_Count=19\r\nAfter_Done=2\r\nShow_Preview=1\r\nThread_Priority=1\r\nOverwrite_File=0\r\n",
                  {"19", "bsSkinCheckRadioBox4", "bsSkinCheckRadioBox3", "bsSkinCheckRadioBox10", true}},
        TFileCase{"QuotesAndCase",
                  "[OPTIONS]\nthread_count=\"4\"\nafter_done='2'\nSHOW_PREVIEW = 1 \nThread_Priority=\"0\"\noverwrite_file=0\n",
                  "[OPTIONS]\nthread_count=\"4\"\nafter_done='2'\nSHOW_PREVIEW = 1 \nThread_Priority=\"0\"\noverwrite_file=0\n",
                  {"4", "bsSkinCheckRadioBox4", "bsSkinCheckRadioBox3", "bsSkinCheckRadioBox9", true}},
        TFileCase{"JunkKept",
                  "junk without equals\n; a comment\n[Options]\n# another\nThread_Count=3\nMine=kept\n[Later]\nx=y\n",
                  "junk without equals\n; a comment\n[Options]\n# another\nThread_Count=3\nMine=kept\nAfter_Done=0\n"
                  "Thread_Priority=3\nOverwrite_File=1\nShow_Preview=0\n[Later]\nx=y\n",
                  {"3", "bsSkinCheckRadioBox1", "bsSkinCheckRadioBox6", "bsSkinCheckRadioBox12", false}},
        TFileCase{"DuplicatesFirstWins",
                  "[Options]\nThread_Count=5\nThread_Count=9\nAfter_Done=3\nShow_Preview=0\nThread_Priority=1\n"
                  "Overwrite_File=1\n[Options]\nThread_Count=11\n",
                  "[Options]\nThread_Count=5\nThread_Count=9\nAfter_Done=3\nShow_Preview=0\nThread_Priority=1\n"
                  "Overwrite_File=1\n[Options]\nThread_Count=11\n",
                  {"5", "bsSkinCheckRadioBox5", "bsSkinCheckRadioBox6", "bsSkinCheckRadioBox10", false}},
        TFileCase{"InvalidUtf8",
                  "[Options]\nThread_Count=6\nAfter_Done=\xC3\x28\nShow_Preview=1\nThread_Priority=2\nOverwrite_File=1\n",
                  "[Options]\nThread_Count=6\nAfter_Done=0\nShow_Preview=1\nThread_Priority=2\nOverwrite_File=1\n",
                  {"6", "bsSkinCheckRadioBox1", "bsSkinCheckRadioBox6", "bsSkinCheckRadioBox11", true}},
        TFileCase{"TooLarge", "[Options]\nThread_Count=8\n" + QByteArray(1024 * 1024, '#'),
                  "[Options]\nThread_Count=8\n" + QByteArray(1024 * 1024, '#'), Defaults}),
    [](const testing::TestParamInfo<TFileCase>& AInfo) { return std::string(AInfo.param.Name); });

// A file that cannot be read, and a folder in its place: the defaults, and
// the dialog works.
TEST_F(OptionsDialogTest, UnreadableFileAndFolder) {
  // Skipped for the superuser, whom file permissions do not stop from reading.
  if (geteuid() != 0) {
    Before("[Options]\nThread_Count=8\n");
    // Write-only permission leaves the file present but unreadable.
    ASSERT_TRUE(QFile::setPermissions(FileName, QFileDevice::WriteOwner));
    Start();
    ExpectShown(Defaults);
    // Read permission is given back so ReadAll can check that the load left the bytes alone.
    QFile::setPermissions(FileName, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(ReadAll(FileName), "[Options]\nThread_Count=8\n") << "an unreadable file is not written";
    QFile::remove(FileName);
  }
  // The second half puts a folder at the settings path; the defaults must still show.
  ASSERT_TRUE(QDir().mkpath(FileName));
  Start();
  ExpectShown(Defaults);
  EXPECT_TRUE(QFileInfo(FileName).isDir());
}

}  // namespace
