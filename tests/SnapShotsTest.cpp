// Snapshots: pictures of the four types written, named and read back (by Qt
// and by our probe), the [SnapShot] settings, failures, and the "设置" menu.
#include "FakeServices.h"
#include "Options.h"
#include "SnapShots.h"
#include "TestSupport.h"

#include "probe/AVProbe.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QToolButton>

#include <cstdlib>

#include <unistd.h>

namespace {

QByteArray ReadAll(const QString& AFileName) {
  QFile file(AFileName);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

// A frame like the preview's: red with a white band at the top and a blue one
// at the bottom, so that a turned or shifted picture shows.
QImage Frame(int AWidth, int AHeight) {
  QImage frame(AWidth, AHeight, QImage::Format_RGB888);
  frame.fill(QColor(220, 20, 30));
  QPainter painter(&frame);
  painter.fillRect(0, 0, AWidth, AHeight / 8, Qt::white);
  painter.fillRect(0, AHeight - AHeight / 8, AWidth, AHeight / 8, QColor(10, 30, 200));
  return frame;
}

// The tolerance of 24 a channel leaves room for lossy encoding such as JPEG while still telling
// red, white and blue apart.
bool Near(QColor A, QColor B) {
  constexpr int Tolerance = 24;
  return std::abs(A.red() - B.red()) <= Tolerance && std::abs(A.green() - B.green()) <= Tolerance &&
         std::abs(A.blue() - B.blue()) <= Tolerance;
}

class SnapShotsTest : public testing::Test {
protected:
  static void SetUpTestSuite() { LoadMediaLibraries(); }

  // Creates the settings file's folder, then replaces the whole file with AContent, so each test
  // starts from exactly the settings it names.
  void Before(const QByteArray& AContent) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(FileName).absolutePath()));
    WriteFile(FileName, AContent);
  }
  // Hidden files are listed too, so a leftover temporary file starting with a dot would still
  // show.
  QStringList Files(const QString& AFolder) { return QDir(AFolder).entryList(QDir::Files | QDir::Hidden); }

  TTempDir Dir;
  // The settings file sits in a nested folder that does not exist until Before makes it.
  QString FileName = Dir.File("config/BrivanoMOV/option.ini");
  QString Folder = Dir.File("快照 folder");
  TOptions Options{FileName};
  TFakeDialogs Dialogs;
  TFakeActions Actions;
  // SnapShots holds the options, dialogs and actions above, so it must be declared after them to
  // be built from ready members.
  TSnapShots SnapShots{Options, Dialogs, Actions};
};

struct TTypeCase {
  const char* Picture;  // [SnapShot] Picture
  int Width;
  int Height;
  const char* Name;       // of the file written
  const char* QtFormat;   // as Qt's reader names it
  const char* Codec;      // the picture's codec as our probe names it
};

// Lets the test output name a case by its file name instead of a byte dump.
void PrintTo(const TTypeCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class SnapShotTypeTest : public SnapShotsTest, public testing::WithParamInterface<TTypeCase> {};

TEST_P(SnapShotTypeTest, WritesAPictureOfTheType) {
  const TTypeCase& c = GetParam();
  Before("[SnapShot]\nDir=" + Folder.toUtf8() + "\nPicture=" + c.Picture + "\n");
  const QImage frame = Frame(c.Width, c.Height);
  // Only the last extension of the source is dropped: "My clip.v2.mp4" gives "My clip.v2", with
  // the space kept, and the first snapshot is numbered _1.
  const QString written = SnapShots.SaveSnapShot(nullptr, frame, "/films/My clip.v2.mp4");
  ASSERT_EQ(written, Folder + "/" + c.Name) << Dialogs.Shown.join("; ");
  EXPECT_TRUE(Dialogs.Shown.isEmpty());
  EXPECT_EQ(Files(Folder), QStringList{c.Name}) << "no temporary file is left";

  QImageReader reader(written);
  reader.setDecideFormatFromContent(true);
  EXPECT_EQ(reader.format(), c.QtFormat);
  const QImage back = reader.read();
  ASSERT_FALSE(back.isNull()) << reader.errorString();
  EXPECT_EQ(back.size(), frame.size());
  // With a height of 240 the bands are 30 rows each, so row 15 lies in the white band, row 237 in
  // the blue band (rows 210 to 239) and the centre in red; at 241 the blue band is rows 211 to
  // 240, and row 238 still falls inside it.
  const QPoint centre(c.Width / 2, c.Height / 2), top(c.Width / 2, c.Height / 16), bottom(c.Width / 2, c.Height - 3);
  for (QPoint p : {centre, top, bottom})
    EXPECT_TRUE(Near(back.pixelColor(p), frame.pixelColor(p))) << back.pixelColor(p).name() << " at " << p.y();

  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(written)) << probe.LastErrMsg();
  // Only the part before any parenthesis is compared, so a longer description after the codec name
  // does not matter.
  EXPECT_EQ(probe.FirstVideoStreamInfo().CodecName.section(QLatin1Char('('), 0, 0), c.Codec);
  ASSERT_TRUE(probe.Decode()) << probe.LastErrMsg();
  QImage decoded;
  ASSERT_TRUE(probe.CopyToBitmap(decoded));
  EXPECT_EQ(decoded.size(), frame.size());
  EXPECT_TRUE(Near(decoded.pixelColor(centre), frame.pixelColor(centre))) << decoded.pixelColor(centre).name();
  if (QByteArray(c.Picture) == "JPG") {
    // Quality 90: the first step of the luminance table is 16 scaled by 20 %
    // (quality 75, Qt's own default, would give 8).
    const QByteArray bytes = ReadAll(written);
    // Offsets follow the JPEG quantisation segment: two marker bytes, two length bytes, then a
    // byte whose low nibble is the table id (0 for the first, luminance table) and then the
    // table's first value.
    const qsizetype table = bytes.indexOf("\xFF\xDB");
    ASSERT_GE(table, 0);
    ASSERT_GT(bytes.size(), table + 5);
    EXPECT_EQ(uint8_t(bytes[table + 4]) & 0x0F, 0) << "the luminance table";
    EXPECT_EQ(uint8_t(bytes[table + 5]), 3);
  }
  if (QByteArray(c.Picture) == "BMP") {
    const QByteArray bytes = ReadAll(written);
    ASSERT_GE(bytes.size(), 30);
    // In a BMP the bit count is a little-endian 16-bit field at byte 28, after the 14-byte file
    // header and 14 bytes of the info header.
    EXPECT_EQ(uint8_t(bytes[28]) | uint8_t(bytes[29]) << 8, 24) << "24 bits a pixel";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Types, SnapShotTypeTest,
    testing::Values(TTypeCase{"BMP", 320, 240, "My clip.v2_1.bmp", "bmp", "bmp"},
                    TTypeCase{"JPG", 320, 240, "My clip.v2_1.jpg", "jpeg", "mjpeg"},
                    TTypeCase{"GIF", 320, 240, "My clip.v2_1.gif", "gif", "gif"},
                    TTypeCase{"PNG", 320, 240, "My clip.v2_1.png", "png", "png"},
                    TTypeCase{"BMP", 321, 241, "My clip.v2_1.bmp", "bmp", "bmp"},
                    TTypeCase{"JPG", 321, 241, "My clip.v2_1.jpg", "jpeg", "mjpeg"},
                    TTypeCase{"GIF", 321, 241, "My clip.v2_1.gif", "gif", "gif"},
                    TTypeCase{"PNG", 321, 241, "My clip.v2_1.png", "png", "png"}),
    [](const testing::TestParamInfo<TTypeCase>& AInfo) {
      // The picture type repeats across sizes, so the width's parity is added to keep the names
      // unique, for example 321 wide BMP gives "BMPOdd".
      return std::string(AInfo.param.Picture) + (AInfo.param.Width % 2 ? "Odd" : "Even");
    });

TEST_F(SnapShotsTest, NumbersCountPerExtension) {
  Before("[SnapShot]\nDir=" + Folder.toUtf8() + "\nPicture=PNG\n");
  const QImage frame = Frame(64, 48);
  EXPECT_EQ(SnapShots.SaveSnapShot(nullptr, frame, "/x/abc.mp4"), Folder + "/abc_1.png");
  EXPECT_EQ(SnapShots.SaveSnapShot(nullptr, frame, "/x/abc.mp4"), Folder + "/abc_2.png");
  // A gap is filled first; other extensions do not count.
  ASSERT_TRUE(QFile::remove(Folder + "/abc_1.png"));
  WriteFile(Folder + "/abc_3.png", "mine");
  ASSERT_TRUE(SnapShots.SetType(stJPG));
  // JPG files are counted apart from PNG files, so this type starts again at 1.
  EXPECT_EQ(SnapShots.SaveSnapShot(nullptr, frame, "/x/abc.mp4"), Folder + "/abc_1.jpg");
  ASSERT_TRUE(SnapShots.SetType(stPNG));
  EXPECT_EQ(SnapShots.SaveSnapShot(nullptr, frame, "/x/abc.mp4"), Folder + "/abc_1.png");
  EXPECT_EQ(SnapShots.SaveSnapShot(nullptr, frame, "/x/abc.mp4"), Folder + "/abc_4.png");
  EXPECT_EQ(ReadAll(Folder + "/abc_3.png"), "mine") << "an existing file is never replaced";
}

// Picture=TIFF: a bitmap, and the file then says BMP.
TEST_F(SnapShotsTest, UnknownTypeGivesABitmap) {
  Before("[SnapShot]\nDir=" + Folder.toUtf8() + "\nPicture=TIFF\n");
  const QString written = SnapShots.SaveSnapShot(nullptr, Frame(32, 24), "/x/abc.mp4");
  EXPECT_EQ(written, Folder + "/abc_1.bmp");
  EXPECT_EQ(QImageReader(written).format(), "bmp");
  // An unknown type is written back to the settings as BMP.
  EXPECT_EQ(ReadAll(FileName), "[SnapShot]\nDir=" + Folder.toUtf8() + "\nPicture=BMP\n");
}

// No frame: nothing written, nothing shown; the settings are resolved as always.
TEST_F(SnapShotsTest, NoFrameNoFile) {
  // An empty image yields an empty name and no dialog.
  EXPECT_EQ(SnapShots.SaveSnapShot(nullptr, QImage(), "/x/abc.mp4"), "");
  EXPECT_TRUE(Dialogs.Shown.isEmpty());
  // Even without a frame, the missing settings are filled in: the default folder is made and
  // written together with the BMP type.
  EXPECT_TRUE(QFileInfo(TOptions::DefaultSnapShotDir()).isDir());
  EXPECT_TRUE(Files(TOptions::DefaultSnapShotDir()).isEmpty());
  EXPECT_EQ(QString::fromUtf8(ReadAll(FileName)),
            "[SnapShot]\nDir=" + TOptions::DefaultSnapShotDir() + "\nPicture=BMP\n");
}

// A folder that cannot be made or written: a warning with the writer's text, no file.
TEST_F(SnapShotsTest, UnwritableFolder) {
  // Plain is a file, so the folder plain/shots cannot be created beneath it.
  WriteFile(Dir.File("plain"), "a file, not a folder");
  const QString folder = Dir.File("plain/shots");
  Before("[SnapShot]\nDir=" + folder.toUtf8() + "\nPicture=PNG\n");
  EXPECT_EQ(SnapShots.SaveSnapShot(nullptr, Frame(32, 24), "/x/abc.mp4"), "");
  ASSERT_EQ(Dialogs.Shown.size(), 1);
  EXPECT_TRUE(Dialogs.Shown[0].startsWith("warning " + folder + "/abc_1.png: ")) << Dialogs.Shown[0];
  EXPECT_GT(Dialogs.Shown[0].size(), QString("warning " + folder + "/abc_1.png: ").size()) << "the writer says why";
  EXPECT_EQ(ReadAll(Dir.File("plain")), "a file, not a folder");

  // Root ignores the missing write permission, so this part runs only for other users.
  if (geteuid() != 0) {  // permissions do not bind root
    const QString locked = Dir.File("locked");
    ASSERT_TRUE(QDir().mkpath(locked));
    // Read and enter only, no write: the folder exists but a file cannot be made in it.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    ASSERT_TRUE(Options.WriteSnapShotDir(locked));
    EXPECT_EQ(SnapShots.SaveSnapShot(nullptr, Frame(32, 24), "/x/abc.mp4"), "");
    EXPECT_EQ(Dialogs.Shown.size(), 2);
    // Write permission is restored so the folder can be listed here and removed with the rest of
    // the temporary files.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(Files(locked).isEmpty());
  }
}

TEST_F(SnapShotsTest, WriteFileWholeLeavesNothingOnFailure) {
  QString error;
  EXPECT_TRUE(WriteFileWhole(Dir.File("whole.bin"), "12345", error)) << error;
  EXPECT_EQ(ReadAll(Dir.File("whole.bin")), "12345");
  // Fails because the parent folder is missing, and the check below shows it is not created.
  EXPECT_FALSE(WriteFileWhole(Dir.File("missing/whole.bin"), "12345", error));
  EXPECT_TRUE(error.startsWith(Dir.File("missing/whole.bin") + ": ")) << error;
  EXPECT_FALSE(QFileInfo::exists(Dir.File("missing")));
}

// "设置快照目录" and "打开快照目录".
TEST_F(SnapShotsTest, FolderCommands) {
  const QString chosen = Dir.File("chosen");
  ASSERT_TRUE(QDir().mkpath(chosen));
  // The answers stand for a cancelled dialog, a path that does not exist and a real folder; the
  // dialog is shown each time, but only the last answer reaches the settings.
  Dialogs.FolderAnswers = {"", Dir.File("not there"), chosen};
  for (int i = 0; i < 3; ++i) SnapShots.ChooseFolder(nullptr);
  EXPECT_EQ(Dialogs.Shown, QStringList(3, "folder 选择输出目录"));
  EXPECT_EQ(ReadAll(FileName), "[SnapShot]\nDir=" + chosen.toUtf8() + "\n") << "only the existing folder is written";

  EXPECT_TRUE(SnapShots.OpenFolder());
  EXPECT_EQ(Actions.Done, QStringList{"open-folder " + chosen});

  // A setting that names a program is not run, nor opened.
  const QString program = Dir.File("run-me.sh");
  WriteFile(program, "#!/bin/sh\n");
  QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  // Pointing the folder setting at an executable file must be refused, so no new action is
  // recorded.
  Before("[SnapShot]\nDir=" + program.toUtf8() + "\n");
  EXPECT_FALSE(SnapShots.OpenFolder());
  EXPECT_EQ(Actions.Done.size(), 1);
}

// The "设置" button's menu.
class SnapShotMenuTest : public SnapShotsTest {
protected:
  void SetUp() override {
    Button = new QToolButton(&Window);
    Button->setText("设置");
    // The menu is owned by the window, so its actions, found by object name in CheckedItems, are
    // destroyed with it.
    Menu = new TSnapShotMenu(SnapShots, Button, &Window);
    Window.resize(200, 100);
    Window.show();
  }
  QStringList CheckedItems() {
    QStringList checked;
    for (const char* name : {"BMP1", "JPG1", "GIF1", "PNG1"})
      if (Window.findChild<QAction*>(name)->isChecked()) checked << name;
    return checked;
  }
  QWidget Window;
  QToolButton* Button = nullptr;
  TSnapShotMenu* Menu = nullptr;
};

TEST_F(SnapShotMenuTest, Items) {
  QStringList texts;
  for (QAction* action : Menu->Menu()->actions()) texts << (action->isSeparator() ? "-" : action->text());
  EXPECT_EQ(texts, (QStringList{"打开快照目录", "设置快照目录", "-", "快照保存类型"}));
  EXPECT_EQ(Menu->Menu()->objectName(), "bsSkinPopupMenu2");
  QMenu* types = Menu->Menu()->actions().back()->menu();
  ASSERT_NE(types, nullptr);
  texts.clear();
  for (QAction* action : types->actions()) texts << action->text();
  EXPECT_EQ(texts, (QStringList{"BMP文件", "JPG文件", "GIF文件", "PNG文件"}));
  QActionGroup* group = Menu->TypeItem(stBMP)->actionGroup();
  ASSERT_NE(group, nullptr);
  EXPECT_TRUE(group->isExclusive());
  EXPECT_EQ(group->actions().size(), 4);
  EXPECT_EQ(CheckedItems(), QStringList{"BMP1"}) << "as in the layout";
}

// A left press checks the setting's type, then pops the menu up at the mouse.
TEST_F(SnapShotMenuTest, LeftPressPopsUpTheMenu) {
  Before("[SnapShot]\nPicture=GIF\n");
  const QPoint at(Button->width() / 2, Button->height() / 2);
  // A right press must not open the menu.
  QTest::mousePress(Button, Qt::RightButton, Qt::NoModifier, at);
  EXPECT_FALSE(Menu->Menu()->isVisible()) << "only the left button";
  QTest::mouseRelease(Button, Qt::RightButton, Qt::NoModifier, at);

  QTest::mousePress(Button, Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_TRUE(Menu->Menu()->isVisible());
  // Within 4 pixels, so the popup's top-left lands at the press point.
  EXPECT_LT((Menu->Menu()->pos() - Button->mapToGlobal(at)).manhattanLength(), 4) << "at the mouse";
  EXPECT_EQ(CheckedItems(), QStringList{"GIF1"});
  EXPECT_FALSE(Button->isDown()) << "the menu has the mouse, not the button";
  Menu->Menu()->hide();

  // The click (as the keyboard gives it) reads the type too.
  Before("[SnapShot]\nPicture=bad\n");
  Button->click();
  EXPECT_EQ(CheckedItems(), QStringList{"BMP1"});
  EXPECT_EQ(ReadAll(FileName), "[SnapShot]\nPicture=BMP\n");
}

TEST_F(SnapShotMenuTest, ChoosingATypeWritesIt) {
  const struct {
    const char* Item;
    const char* Picture;
  } cases[] = {{"JPG1", "JPG"}, {"PNG1", "PNG"}, {"GIF1", "GIF"}, {"BMP1", "BMP"}};
  for (const auto& c : cases) {
    // Triggering an item checks it alone, since the group is exclusive, and saves its type at
    // once.
    Window.findChild<QAction*>(c.Item)->trigger();
    EXPECT_EQ(CheckedItems(), QStringList{c.Item});
    EXPECT_EQ(Options.ReadSnapShotPicture(), c.Picture);
  }
}

TEST_F(SnapShotMenuTest, FolderItems) {
  const QString chosen = Dir.File("chosen");
  ASSERT_TRUE(QDir().mkpath(chosen));
  Dialogs.FolderAnswers = {chosen};
  // MenuItem2 chooses the folder and MenuItem1 then opens the folder it wrote.
  Window.findChild<QAction*>("MenuItem2")->trigger();
  EXPECT_EQ(Dialogs.Shown, QStringList{"folder 选择输出目录"});
  Window.findChild<QAction*>("MenuItem1")->trigger();
  EXPECT_EQ(Actions.Done, QStringList{"open-folder " + chosen});
}

}  // namespace
