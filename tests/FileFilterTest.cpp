// The open dialogs' file types: the table, the patterns as Qt sees them, and
// which files a real (Qt's own) file dialog lists under a type.
#include "FileFilter.h"
#include "TestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QListView>
#include <QTimer>

#include <algorithm>

namespace {

TEST(FileFilterTest, TableOfTypes) {
  const QStringList filters = OpenDialogFilters();
  ASSERT_EQ(filters.size(), 42);
  EXPECT_STREQ(OpenDialogFileTypes.front().Description, "所有文件格式 (*.*)");
  EXPECT_EQ(filters.front(), "所有文件格式 (*.*) (*)");
  EXPECT_STREQ(OpenDialogFileTypes.back().Description, "AIFF音频编码格式(*.aif; *.aiff)");
  EXPECT_EQ(filters.back(), "AIFF音频编码格式(*.aif; *.aiff) (*.[aA][iI][fF] *.[aA][iI][fF][fF])");
  // The two halves of the long type make one: its patterns run from AVI to qt.
  EXPECT_TRUE(filters[1].startsWith("支持的视频/音频文件格式 (*.[aA][vV][iI] ")) << filters[1];
  EXPECT_TRUE(filters[1].contains(" *.[sS][wW][fF] *.[fF][lL][aA][cC] ")) << "no empty pattern where the halves meet";
  EXPECT_TRUE(filters[1].endsWith(" *.[qQ][tT])")) << filters[1];
  // Each pattern once, though the table lists *.MKV and *.mkv.
  const QStringList video = filters[2].section('(', -1).chopped(1).split(' ');
  EXPECT_EQ(video.count("*.[mM][kK][vV]"), 1);
  EXPECT_EQ(video.count("*.[mM]4[vV]"), 1);
}

TEST(FileFilterTest, Patterns) {
  const struct {
    const char* Pattern;
    const char* Expected;
  } cases[] = {
      {"*.*", "*"},
      {" *.*", "*"},
      {"*.AVI", "*.[aA][vV][iI]"},
      {"*.avi", "*.[aA][vV][iI]"},
      {" *.aiff", "*.[aA][iI][fF][fF]"},
      {"*.3gp2", "*.3[gG][pP]2"},
      {"*.dvr-ms", "*.[dD][vV][rR]-[mM][sS]"},
      {"*.h264", "*.[hH]264"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CaseInsensitivePattern(c.Pattern), c.Expected) << c.Pattern;
}

// Every description is shown, without its patterns. (Qt's dialog shows runs
// of blanks as one plain blank: the Flac type's ideographic blank too.)
TEST(FileFilterTest, DialogShowsTheDescriptions) {
  QFileDialog dialog;
  dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
  dialog.setNameFilters(OpenDialogFilters());
  auto* types = dialog.findChild<QComboBox*>("fileTypeCombo");
  ASSERT_NE(types, nullptr);
  ASSERT_EQ(types->count(), 42);
  for (int i = 0; i < types->count(); ++i)
    EXPECT_EQ(types->itemText(i), QString::fromUtf8(OpenDialogFileTypes[i].Description).simplified()) << i;
  EXPECT_EQ(types->currentIndex(), 0) << "the first type is selected";
}

// Qt's own file dialog on a folder of files: what each type lists. Qt
// compares names with the file system's case rule, which on Linux tells
// clip.avi from CLIP.AVI.
class FileFilterListingTest : public testing::Test {
protected:
  QStringList Listed(const QString& AFilter) {
    Dialog.selectNameFilter(AFilter);
    QStringList names;
    // The model gathers the folder on a thread of its own: wait until it has
    // (a generous bound only guards against a hang).
    QElapsedTimer timer;
    timer.start();
    const QModelIndex root = Model->index(Folder.path());
    while (timer.elapsed() < 20000) {
      QEventLoop().processEvents(QEventLoop::AllEvents, 50);
      if (Loaded) break;
    }
    EXPECT_TRUE(Loaded) << "the folder was not read";
    for (int i = 0; i < Model->rowCount(root); ++i) names << Model->index(i, 0, root).data().toString();
    names.sort();
    return names;
  }

  void SetUp() override {
    for (const char* name : {"README", "CLIP.AVI", "clip.avi", "song.Mp3", "notes.txt", "movie.mkv"})
      WriteFile(Folder.filePath(name), "x");
    Dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
    Dialog.setNameFilters(OpenDialogFilters());
    Model = Dialog.findChild<QFileSystemModel*>();
    ASSERT_NE(Model, nullptr);
    QObject::connect(Model, &QFileSystemModel::directoryLoaded, [this](const QString& APath) {
      if (QDir(APath) == Folder) Loaded = true;
    });
    Dialog.setDirectory(Folder);
  }

  TTempDir Dir;
  QDir Folder{QString::fromStdString(Dir.Path().string())};
  QFileDialog Dialog;
  QFileSystemModel* Model = nullptr;
  bool Loaded = false;
};

TEST_F(FileFilterListingTest, WhatEachTypeLists) {
  const QStringList filters = OpenDialogFilters();
  auto filter = [&](const char* ADescription) {
    const auto it = std::find_if(filters.begin(), filters.end(),
                                 [&](const QString& F) { return F.startsWith(QString::fromUtf8(ADescription) + " ("); });
    EXPECT_NE(it, filters.end()) << ADescription;
    return it == filters.end() ? QString() : *it;
  };
  EXPECT_EQ(Listed(filter("所有文件格式 (*.*)")),
            (QStringList{"CLIP.AVI", "README", "clip.avi", "movie.mkv", "notes.txt", "song.Mp3"}));
  EXPECT_EQ(Listed(filter("支持的视频文件格式")), (QStringList{"CLIP.AVI", "clip.avi", "movie.mkv"}));
  EXPECT_EQ(Listed(filter("支持的音频文件格式")), (QStringList{"song.Mp3"}));
  EXPECT_EQ(Listed(filter("AVI文件 (*.avi)")), (QStringList{"CLIP.AVI", "clip.avi"}));
  EXPECT_EQ(Listed(filter("AIFF音频编码格式(*.aif; *.aiff)")), QStringList{});
}

}  // namespace
