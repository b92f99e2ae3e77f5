// The main window's output panel and job list with fake dialogs and system
// actions: the catalogue's lists and boxes, what the panel writes into the
// selected job, the selection chain, remove, move, clear and rename. Rows are
// put into the job table as the add road leaves them.
#include "FakeServices.h"
#include "WindowFixture.h"
#include "Options.h"
#include "TestSupport.h"
#include "Unit1.h"

#include "CatalogueIcons.h"
#include "Controls.h"
#include "FormatCatalogue.h"
#include "OutputOptionsMapping.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>

#include <array>
#include <vector>

namespace {

// The boxes' names, indexed by TPresetBox.
constexpr const char* BoxNames[PresetBoxCount] = {"bsSkinComboBox1", "bsSkinComboBox2", "bsSkinComboBox9",
                                                  "bsSkinComboBox3", "bsSkinComboBox10", "bsSkinComboBox4"};
using TBoxTexts = std::array<const char*, PresetBoxCount>;  // by TPresetBox

// A pick by the user: the list's current item changes, then Qt reports the activation.
void Pick(QComboBox* ABox, int AIndex) {
  ABox->setCurrentIndex(AIndex);
  emit ABox->activated(AIndex);
}

class MainWindowJobsTest : public TWindowFixture {
protected:
  void SetUp() override {
    TWindowFixture::SetUp();
    List = Find<TJobTableView>("lvFiles");
    CategoryList = Find<TOfficeComboBox>("bsSkinOfficeComboBox2");
    Formats = Find<TOfficeComboBox>("bsSkinOfficeComboBox1");
    for (int i = 0; i < PresetBoxCount; ++i) Boxes[i] = Find<TSkinComboBox>(BoxNames[i]);
    Out = TOptions::DefaultOutPath();
    In = Dir.File("in");
    QDir().mkpath(In);
  }


  // A job as the add road leaves it: input, output name, task number, codes,
  // and parameter columns that mark the row as its own ("11" to "24").
  int AddJob(const QString& AInputName, int ACategory, int AFormat, const QString& AParams, const QString& AOutput) {
    TJob job;
    for (int column = colVideoCodec; column <= colNormType; ++column) job.Cells[column] = QString::number(column);
    job.Cells[colInputFile] = In + '/' + AInputName;
    job.Cells[colDuration] = "00:00:10";
    job.Cells[colFileSize] = "1MB";
    job.Cells[colOutputFile] = AOutput;
    job.Cells[colTaskNo] = QString::number(Jobs().rowCount() + 1);
    job.Cells[colFormatChoice] = QString::number(FormatChoiceCode(ACategory, AFormat));
    job.Cells[colParamChoice] = AParams;
    Jobs().AddJob(job);
    return Jobs().rowCount() - 1;
  }
  // Three jobs of three categories: 电脑视频 AVI (key 100), iPod format 0 (key
  // 400) and 经典音频 AMR (key 212), each with choices of its own.
  void AddThreeJobs() {
    AddJob("a.avi", 7, 0, "110310020904", "a.avi");
    AddJob("b.mov", 2, 0, "040202000903", "b.mp4");
    AddJob("c.wav", 8, 12, "000007000000", "c.amr");
  }
  QStringList Inputs() {
    QStringList inputs;
    for (int row = 0; row < Jobs().rowCount(); ++row) inputs << FileNamePartOf(Cell(row, colInputFile));
    return inputs;
  }
  static QString FileNamePartOf(const QString& APath) { return APath.mid(APath.lastIndexOf('/') + 1); }
  QStringList Cells(int ARow, int AFirst, int ALast) {
    QStringList cells;
    for (int column = AFirst; column <= ALast; ++column) cells << Cell(ARow, column);
    return cells;
  }
  QStringList BoxTexts() {
    QStringList texts;
    for (TSkinComboBox* box : Boxes) texts << box->Text();
    return texts;
  }
  // The window shown and active, so that the focus moves as for the user.
  void ShowActive() {
    Window->show();
    Window->activateWindow();
    QApplication::processEvents();
    ASSERT_TRUE(Window->isActiveWindow());
  }
  void ClickListAt(QPoint APos) {
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, APos, List->viewport()->mapToGlobal(APos), Qt::LeftButton,
                        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(List->viewport(), &event);
    }
  }
  // Opens the rename edit on the selected row, types AText and leaves the edit.
  TRenameEdit* Rename(const QString& AText) {
    Find<QPushButton>("bsSkinButton21")->click();
    auto* edit = Find<TRenameEdit>("edt");
    EXPECT_TRUE(edit->isVisible() && edit->hasFocus());
    edit->setText(AText);
    List->setFocus(Qt::MouseFocusReason);
    return edit;
  }

  TJobTableView* List = nullptr;
  TOfficeComboBox* CategoryList = nullptr;
  TOfficeComboBox* Formats = nullptr;
  std::array<TSkinComboBox*, PresetBoxCount> Boxes{};
  TTempDir Dir;
  QString Out, In;
};

bool SameImage(const QIcon& AIcon, const QImage& AImage) {
  const QImage shown = AIcon.pixmap(AImage.size()).toImage().convertToFormat(AImage.format());
  return !AImage.isNull() && shown == AImage;
}

// Start-up: the first category, its formats with their alternating pictures,
// its first format and that format's boxes; each category shows its group's picture.
TEST_F(MainWindowJobsTest, StartsOnTheFirstFormatOfTheFirstCategory) {
  const std::span<const TCategory> categories = Categories();
  ASSERT_EQ(CategoryList->count(), static_cast<int>(categories.size()));
  for (int i = 0; i < CategoryList->count(); ++i) {
    EXPECT_EQ(CategoryList->itemText(i), QString::fromUtf8(categories[i].Caption.data())) << i;
    EXPECT_TRUE(SameImage(CategoryList->itemIcon(i), CatalogueIcon(isFormatGroups, categories[i].FormatGroup))) << i;
  }
  EXPECT_EQ(CategoryList->ItemIndex(), 0);
  ASSERT_EQ(Formats->count(), 5);
  EXPECT_EQ(Formats->itemText(0), "Apple TV H264视频(320X240)(*.mp4)");
  EXPECT_EQ(Formats->itemText(4), "Apple TV MPEG-4高压缩视频480P(640X480)(*.mp4)");
  for (int i = 0; i < Formats->count(); ++i)
    EXPECT_TRUE(SameImage(Formats->itemIcon(i), CatalogueIcon(isFormats, i % 2))) << i;
  EXPECT_EQ(Formats->ItemIndex(), 0);
  EXPECT_EQ(BoxTexts(), (QStringList{"320*240", "768 kbps", "25.00", "128 kbps", "48000", "保持原视频模式"}));
  for (TSkinComboBox* box : Boxes) EXPECT_TRUE(box->isEnabled()) << box->objectName();
  EXPECT_EQ(Boxes[pbResolution]->count(), 7) << "RS5";
  EXPECT_EQ(Window->Video().All_Trant_Number, 800);
}

// A category picked by the user refills the format list and selects its
// first format, whose boxes follow; a format without video disables the four
// video boxes, a video format enables them again.
TEST_F(MainWindowJobsTest, CategoriesAndFormatsFillTheBoxes) {
  const struct {
    int Category;
    int Format;  // picked after the category; -1: none
    int FormatCount;
    const char* FirstFormat;
    TBoxTexts Texts;
    bool Video;
  } cases[] = {
      {1, -1, 15, "标准iPhone MPEG-4视频(*.mp4)", {"480*320", "768 kbps", "25.00", "128 kbps", "48000", "保持原视频模式"}, true},
      {8, -1, 13, "MP3 - MPEG Layer-3音频格式(*.mp3)", {"该格式无视频", "无视频", "无视频", "128 kbps", "44100", "无视频"}, false},
      {8, 12, 13, "MP3 - MPEG Layer-3音频格式(*.mp3)", {"该格式无视频", "无视频", "无视频", "7.4 kbps", "8000", "无视频"}, false},
      {7, 3, 15, "AVI - 音频视频交错格式(*.avi)", {"保持原分辨率", "768 kbps", "25.00", "128 kbps", "48000", "保持原视频模式"}, true},
  };
  for (const auto& c : cases) {
    Pick(CategoryList, c.Category);
    if (c.Format >= 0) Pick(Formats, c.Format);
    EXPECT_EQ(Formats->count(), c.FormatCount) << c.Category;
    EXPECT_EQ(Formats->itemText(0), c.FirstFormat) << c.Category;
    EXPECT_EQ(Formats->ItemIndex(), std::max(c.Format, 0)) << c.Category;
    for (int i = 0; i < PresetBoxCount; ++i) {
      EXPECT_EQ(Boxes[i]->Text(), c.Texts[i]) << c.Category << " " << BoxNames[i];
      const bool audioBox = i == pbAudioBitrate || i == pbSampleRate;
      EXPECT_EQ(Boxes[i]->isEnabled(), audioBox || c.Video) << c.Category << " " << BoxNames[i];
    }
  }
}

// Without a selected row the panel writes into no row, and a box changes no Video_ field.
TEST_F(MainWindowJobsTest, WithoutASelectedRowNoRowChanges) {
  AddThreeJobs();
  std::vector<TJobCells> before;
  for (int row = 0; row < 3; ++row) before.push_back(Jobs().Job(row).Cells);
  Pick(CategoryList, 7);
  Pick(Formats, 2);
  const TVideoGroup video = Window->Video();
  Pick(Boxes[pbVideoBitrate], 6);
  Pick(Boxes[pbResolution], 11);
  EXPECT_EQ(Boxes[pbVideoBitrate]->Text(), "1600 kbps");
  EXPECT_TRUE(Window->Video() == video);
  for (int row = 0; row < 3; ++row) EXPECT_TRUE(Jobs().Job(row).Cells == before[row]) << row;
}

// Selecting a row restores its category, format and six choices in the
// panel, and opens its input in the preview; no cell of any row changes
// (what a job converts to stays what it was given), its parameter columns
// included, whatever the format's own values and the boxes' defaults are.
TEST_F(MainWindowJobsTest, SelectionRestoresEachRow) {
  AddThreeJobs();
  // Names that passing through another format would take.
  WriteFile(Out + "/c.mp3", "x");
  WriteFile(Out + "/a.avi", "x");
  std::vector<TJobCells> before;
  for (int row = 0; row < 3; ++row) before.push_back(Jobs().Job(row).Cells);

  const struct {
    int Row;
    int Category, Format;
    TBoxTexts Texts;
  } selections[] = {
      {0, 7, 0, {"640*480", "816 kbps", "25.00", "128 kbps", "44100", "宽屏视频16:9模式"}},
      {1, 2, 0, {"352*288", "600 kbps", "30.00", "128 kbps", "48000", "保持原视频模式"}},
      {2, 8, 12, {"该格式无视频", "无视频", "无视频", "12.2 kbps", "8000", "无视频"}},
      {0, 7, 0, {"640*480", "816 kbps", "25.00", "128 kbps", "44100", "宽屏视频16:9模式"}},
      {2, 8, 12, {"该格式无视频", "无视频", "无视频", "12.2 kbps", "8000", "无视频"}},
      {1, 2, 0, {"352*288", "600 kbps", "30.00", "128 kbps", "48000", "保持原视频模式"}},
  };
  for (const auto& s : selections) {
    Find<QSlider>("bsSkinSlider1")->setValue(30);
    List->SelectRow(s.Row);
    EXPECT_EQ(CategoryList->ItemIndex(), s.Category) << s.Row;
    EXPECT_EQ(Formats->ItemIndex(), s.Format) << s.Row;
    for (int i = 0; i < PresetBoxCount; ++i) EXPECT_EQ(Boxes[i]->Text(), s.Texts[i]) << s.Row << " " << BoxNames[i];
    EXPECT_EQ(Boxes[pbResolution]->isEnabled(), s.Row != 2);
    for (int row = 0; row < 3; ++row)
      for (int column = colInputFile; column < JobColumnCount; ++column)
        EXPECT_EQ(Cell(row, column), before[row][column]) << "row " << row << " column " << column;
    EXPECT_EQ(Window->T_Movie_PLayer_FileName(), Cell(s.Row, colInputFile));
    EXPECT_EQ(Find<QSlider>("bsSkinSlider1")->value(), 0);
  }
}

// A format or box chosen for the selected row rewrites that row only: its
// parameters (the format's, with what the boxes show over them, as a file
// added with that panel gets them), its output name's extension and its
// codes, which record where every box stands (also a box whose text stayed
// the same).
TEST_F(MainWindowJobsTest, ChoicesGoIntoTheSelectedRow) {
  AddThreeJobs();
  List->SelectRow(0);
  const TJobCells second = Jobs().Job(1).Cells, third = Jobs().Job(2).Cells;

  // MP4 - MPEG-4视频格式(*.mp4), key 101: the format gives 816000 bit/s and
  // "25", its boxes show "768 kbps" and "25.00".
  Pick(Formats, 1);
  EXPECT_EQ(Cell(0, colOutputFile), "a.mp4");
  EXPECT_EQ(Cell(0, colFormatChoice), "801");
  EXPECT_EQ(Cells(0, colVideoCodec, colNormType),
            (QStringList{"mpeg4", "libmp3lame", "2", "", "", "", "768000", "25.00", "128000", "44100", "", "False", "", ""}));
  EXPECT_EQ(Cell(0, colParamChoice), "000310000904") << "key 101's defaults";

  // Key 400: the frame rate box keeps "25.00" (position 9 of FR1, 7 of FR5)
  // and the audio bit rate box "128 kbps" (10 of AB1, 2 of AB4).
  Pick(CategoryList, 2);
  EXPECT_EQ(Cell(0, colFormatChoice), "300");
  EXPECT_EQ(Cell(0, colParamChoice), "030402000703");
  EXPECT_EQ(Cell(0, colOutputFile), "a.mp4");

  Pick(Boxes[pbVideoBitrate], 5);
  EXPECT_EQ(Cell(0, colParamChoice), "030502000703");
  EXPECT_EQ(Cell(0, colVideoBitrate), "1200000");
  EXPECT_EQ(Window->Video().Video_VideoBitrate, 1200000);
  Pick(Boxes[pbFrameRate], 8);
  EXPECT_EQ(Cell(0, colFrameRate), "29.97");
  EXPECT_TRUE(Jobs().Job(1).Cells == second && Jobs().Job(2).Cells == third) << "other rows unchanged";

  // Coming back to the row finds the same choices.
  List->SelectRow(2);
  List->SelectRow(0);
  EXPECT_EQ(Cell(0, colParamChoice), "030502000803");
  EXPECT_EQ(BoxTexts(), (QStringList{"320*240", "1200 kbps", "29.97", "128 kbps", "48000", "保持原视频模式"}));
  EXPECT_EQ(Cell(0, colFrameRate), "29.97");
  EXPECT_EQ(Cell(0, colVideoBitrate), "1200000");
}

// A format chosen for the selected row brings its no-video flag, its target
// and its norm, and a format without them takes them away again.
TEST_F(MainWindowJobsTest, AChosenFormatBringsItsFlagTargetAndNorm) {
  AddThreeJobs();
  List->SelectRow(0);
  const struct {
    const char* What;
    int Category, Format;
    QStringList Columns;  // 22 to 24
  } cases[] = {
      {"VCD", 7, 13, {"False", "vcd", "PAL"}},
      {"OGG", 8, 5, {"True", "", ""}},
      {"DVD", 7, 11, {"False", "dvd", "PAL"}},
      {"AVI", 7, 0, {"False", "", ""}},
      {"M4A", 8, 4, {"True", "", ""}},
      {"SVCD", 7, 12, {"False", "svcd", "PAL"}},
  };
  for (const auto& c : cases) {
    Pick(CategoryList, c.Category);
    Pick(Formats, c.Format);
    EXPECT_EQ(Cells(0, colNoVideo, colNormType), c.Columns) << c.What;
    // Coming back to the row changes nothing.
    List->SelectRow(1);
    List->SelectRow(0);
    EXPECT_EQ(Cells(0, colNoVideo, colNormType), c.Columns) << c.What;
  }
}

// While a disc format is chosen, the boxes its target decides (picture size,
// frame rate, both bit rates, sample rate) are greyed and the aspect box
// stays live: picked, as a category's first choice, or restored by selecting
// a disc job; another format brings them back. A disc job's aspect box still
// writes into the job, which still converts to its disc.
TEST_F(MainWindowJobsTest, DiscFormatsGreyTheBoxesTheirTargetDecides) {
  using TEnabled = std::array<bool, PresetBoxCount>;  // by TPresetBox
  constexpr TEnabled disc = {false, false, false, false, false, true};
  constexpr TEnabled all = {true, true, true, true, true, true};
  constexpr TEnabled noVideo = {false, false, false, true, true, false};
  const auto enabled = [&] {
    TEnabled state{};
    for (int i = 0; i < PresetBoxCount; ++i) state[i] = Boxes[i]->isEnabled();
    return state;
  };
  const struct {
    const char* What;
    int Category, Format;
    TEnabled Enabled;
  } picks[] = {
      {"DVD", 7, 11, disc},   {"AVI", 7, 0, all},      {"SVCD", 7, 12, disc},     {"MP3", 8, 0, noVideo},
      {"VCD", 7, 13, disc},   {"MTS to DVD", 5, 10, disc}, {"MTS to AVI", 5, 0, all},
  };
  for (const auto& p : picks) {
    Pick(CategoryList, p.Category);
    Pick(Formats, p.Format);
    EXPECT_EQ(enabled(), p.Enabled) << p.What;
  }

  // A job made a DVD job by choosing the format for it.
  const int dvd = AddJob("d.mov", 7, 0, "110310020904", "d.avi");
  const int avi = AddJob("a.avi", 7, 0, "110310020904", "a.avi");
  List->SelectRow(dvd);
  Pick(Formats, 11);
  ASSERT_EQ(Cell(dvd, colTargetType), "dvd");
  EXPECT_EQ(enabled(), disc);
  Pick(Boxes[pbAspectMode], 1);
  EXPECT_EQ(Cell(dvd, colAspectRatio), "4:3");
  for (int row : {avi, dvd}) {
    List->SelectRow(row);
    EXPECT_EQ(enabled(), row == dvd ? disc : all) << row;
  }
  EXPECT_EQ(Boxes[pbAspectMode]->Text(), "普通视频4:3模式");
  TOutputOptions options;
  QString error;
  ASSERT_TRUE(ParamColumnsToOutputOptions(ParamColumnsFromList(Cells(dvd, colVideoCodec, colNormType)), options, error))
      << error;
  EXPECT_EQ(options.TargetType, ttDVD);
  EXPECT_EQ(options.FrameAspectRatio, "4:3");
  EXPECT_EQ(options.FrameSize, "") << "the target gives the size";
}

// A row whose codes the catalogue does not know ends the chain before
// anything changes.
TEST_F(MainWindowJobsTest, BadCodesChangeNothing) {
  AddThreeJobs();
  const struct {
    const char* Code;
    const char* Params;
  } bad[] = {{"abc", "000000000000"}, {"1500", "000000000000"}, {"815", "000000000000"},
             {"800", "270000000000"}, {"800", ""},              {"", "110310020904"}};
  for (const auto& b : bad) {
    const int row = AddJob("bad.avi", 7, 0, b.Params, "bad.avi");
    Jobs().SetCell(row, colFormatChoice, b.Code);
  }
  List->SelectRow(1);
  const QStringList texts = BoxTexts();
  for (int row = 3; row < Jobs().rowCount(); ++row) {
    const TJobCells cells = Jobs().Job(row).Cells;
    List->SelectRow(row);
    EXPECT_EQ(CategoryList->ItemIndex(), 2) << row;
    EXPECT_EQ(BoxTexts(), texts) << row;
    EXPECT_TRUE(Jobs().Job(row).Cells == cells) << row;
  }
}

// A click on the list's empty area clears the selection: the panel keeps the
// last job's settings and edits no row.
TEST_F(MainWindowJobsTest, AClickOnTheEmptyAreaDeselects) {
  AddThreeJobs();
  Window->show();
  List->SelectRow(0);
  const TJobCells first = Jobs().Job(0).Cells;
  const QPoint empty(10, List->viewport()->height() - 5);
  ASSERT_FALSE(List->indexAt(empty).isValid());
  ClickListAt(empty);
  EXPECT_EQ(List->SelectedRow(), -1);
  EXPECT_EQ(CategoryList->ItemIndex(), 7) << "the panel keeps the last job's settings";
  Pick(Formats, 3);
  EXPECT_TRUE(Jobs().Job(0).Cells == first);
}

TEST_F(MainWindowJobsTest, RemoveNeedsASelectedRow) {
  AddThreeJobs();
  Action("actRemove")->trigger();
  EXPECT_EQ(Dialogs.Shown, QStringList{"information 请先选择您需要删除的项目！"});
  EXPECT_EQ(Jobs().rowCount(), 3);
}

// The middle one of three: the later task numbers move down and the first row
// is selected, with its settings in the panel.
TEST_F(MainWindowJobsTest, RemoveTheMiddleRow) {
  AddThreeJobs();
  List->SelectRow(1);
  Action("actRemove")->trigger();
  EXPECT_EQ(Inputs(), (QStringList{"a.avi", "c.wav"}));
  EXPECT_EQ(Cell(0, colTaskNo), "1");
  EXPECT_EQ(Cell(1, colTaskNo), "2");
  EXPECT_EQ(List->SelectedRow(), 0);
  EXPECT_EQ(CategoryList->ItemIndex(), 7);
  EXPECT_EQ(Boxes[pbResolution]->Text(), "640*480");
  EXPECT_EQ(Window->T_Movie_PLayer_FileName(), In + "/a.avi");
  EXPECT_TRUE(Dialogs.Shown.isEmpty());

  // The first row again: the chain runs for the new first row.
  Action("actRemove")->trigger();
  EXPECT_EQ(Inputs(), QStringList{"c.wav"});
  EXPECT_EQ(Cell(0, colTaskNo), "1");
  EXPECT_EQ(CategoryList->ItemIndex(), 8);
  EXPECT_EQ(Window->T_Movie_PLayer_FileName(), In + "/c.wav");
}

// The last row: the picture covers the empty list and the job commands are off.
TEST_F(MainWindowJobsTest, RemoveTheLastRow) {
  AddJob("a.avi", 7, 0, "110310020904", "a.avi");
  EXPECT_TRUE(Find("bsSkinPanel5")->isHidden());
  for (const char* name : {"actRemove", "actClear", "N26", "actStart", "actStartMenu"})
    EXPECT_TRUE(Action(name)->isEnabled()) << name;
  List->SelectRow(0);
  Find<QSlider>("bsSkinSlider1")->setValue(30);
  Action("actRemove")->trigger();
  EXPECT_EQ(Jobs().rowCount(), 0);
  EXPECT_FALSE(Find("bsSkinPanel5")->isHidden());
  for (const char* name : {"actRemove", "actClear", "N26", "actStart", "actStartMenu"})
    EXPECT_FALSE(Action(name)->isEnabled()) << name;
  EXPECT_FALSE(Find("bsSkinButton21")->isEnabled());
  EXPECT_EQ(Find<QSlider>("bsSkinSlider1")->value(), 0);
}

TEST_F(MainWindowJobsTest, RemoveKeepsARowWithoutATaskNumber) {
  AddThreeJobs();
  Jobs().SetCell(1, colTaskNo, "x");
  List->SelectRow(1);
  Action("actRemove")->trigger();
  EXPECT_EQ(Jobs().rowCount(), 3);
  EXPECT_TRUE(Find<QPlainTextEdit>("mmoLog")->toPlainText().contains("'x' is not a valid integer value"));
}

// Moves exchange two rows with all their cells; the selection and the chain
// follow the moved row. The first row up, the last row down, or no selection
// change nothing.
TEST_F(MainWindowJobsTest, MoveUpAndDown) {
  const struct {
    int Selected;
    const char* Command;
    QStringList Inputs;
    QStringList TaskNos;
    int SelectedAfter;
  } cases[] = {
      {1, "bsSkinButton3", {"b.mov", "a.avi", "c.wav"}, {"2", "1", "3"}, 0},
      {1, "bsSkinButton4", {"a.avi", "c.wav", "b.mov"}, {"1", "3", "2"}, 2},
      {2, "actMoveUp", {"a.avi", "c.wav", "b.mov"}, {"1", "3", "2"}, 1},
      {0, "actMoveDown", {"b.mov", "a.avi", "c.wav"}, {"2", "1", "3"}, 1},
      {0, "bsSkinButton3", {"a.avi", "b.mov", "c.wav"}, {"1", "2", "3"}, 0},
      {2, "actMoveDown", {"a.avi", "b.mov", "c.wav"}, {"1", "2", "3"}, 2},
      {-1, "actMoveUp", {"a.avi", "b.mov", "c.wav"}, {"1", "2", "3"}, -1},
  };
  for (const auto& c : cases) {
    Window->btnClearClick();
    AddThreeJobs();
    List->SelectRow(c.Selected);
    const TJobCells moved = c.Selected >= 0 ? Jobs().Job(c.Selected).Cells : TJobCells{};
    if (auto* button = Window->findChild<QPushButton*>(c.Command))
      button->click();
    else
      Action(c.Command)->trigger();
    EXPECT_EQ(Inputs(), c.Inputs) << c.Command << " " << c.Selected;
    QStringList taskNos;
    for (int row = 0; row < 3; ++row) taskNos << Cell(row, colTaskNo);
    EXPECT_EQ(taskNos, c.TaskNos) << c.Command << " " << c.Selected;
    EXPECT_EQ(List->SelectedRow(), c.SelectedAfter) << c.Command << " " << c.Selected;
    if (c.SelectedAfter < 0) continue;
    EXPECT_TRUE(Jobs().Job(c.SelectedAfter).Cells == moved) << "every cell travels";
    EXPECT_EQ(Window->T_Movie_PLayer_FileName(), moved[colInputFile]);
  }
}

TEST_F(MainWindowJobsTest, ClearEmptiesTheList) {
  ShowActive();
  AddThreeJobs();
  List->SelectRow(1);
  Rename("");  // left open
  ASSERT_TRUE(Find("edt")->isVisible());
  Action("actClear")->trigger();
  EXPECT_EQ(Jobs().rowCount(), 0);
  EXPECT_TRUE(Find("bsSkinPanel5")->isVisible());
  EXPECT_FALSE(Find("edt")->isVisible());
  for (const char* name : {"actRemove", "actClear", "N26", "actStart", "actStartMenu"})
    EXPECT_FALSE(Action(name)->isEnabled()) << name;
  for (const char* name : {"actAdd", "actAddFile", "actAddFiles", "N21"}) EXPECT_TRUE(Action(name)->isEnabled()) << name;
  EXPECT_EQ(CategoryList->ItemIndex(), 2) << "the panel keeps its settings for the next files";
}

TEST_F(MainWindowJobsTest, RenameNeedsASelectedRow) {
  AddThreeJobs();
  Find<QPushButton>("bsSkinButton21")->click();
  Action("N26")->trigger();
  Window->lvFilesDblClick();
  EXPECT_EQ(Dialogs.Shown, QStringList(2, "information 请先选中您需要重命名的项目！"));
  EXPECT_FALSE(Find("edt")->isVisible());
}

// The edit stands over the output name without its extension; an empty text
// or one with "/" keeps it open, any other becomes the name with the format's
// extension.
TEST_F(MainWindowJobsTest, RenameTheOutputFile) {
  ShowActive();
  AddThreeJobs();
  List->SelectRow(1);  // iPod: ".mp4"
  auto* edit = Find<TRenameEdit>("edt");
  Find<QPushButton>("bsSkinButton21")->click();
  ASSERT_TRUE(edit->isVisible());
  EXPECT_EQ(edit->text(), "b");
  EXPECT_EQ(edit->parentWidget(), List->viewport());
  EXPECT_EQ(edit->geometry(), QRect(List->columnViewportPosition(colOutputFile), List->rowViewportPosition(1),
                                    List->columnWidth(colOutputFile), List->rowHeight(1)));
  List->setColumnWidth(colOutputFile, 150);
  EXPECT_EQ(edit->width(), 150) << "the edit follows its column";
  for (const char* text : {"", "sub/abc"}) {
    edit->setFocus();
    edit->setText(text);
    List->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(edit->isVisible()) << text;
    EXPECT_EQ(Cell(1, colOutputFile), "b.mp4") << text;
  }
  edit->setFocus();
  edit->setText("abc");
  List->setFocus(Qt::TabFocusReason);
  EXPECT_FALSE(edit->isVisible());
  EXPECT_EQ(Cell(1, colOutputFile), "abc.mp4");
  EXPECT_EQ(Jobs().OutputOptions(1).FileName, Out + "/abc.mp4");

  // A double click opens it too; selecting another row closes it.
  Window->lvFilesDblClick();
  EXPECT_TRUE(edit->isVisible());
  EXPECT_EQ(edit->text(), "abc");
  edit->setText("");
  List->SelectRow(0);
  EXPECT_FALSE(edit->isVisible());
  EXPECT_EQ(Cell(1, colOutputFile), "abc.mp4");
}

// In the edit Enter takes the name (an empty one keeps the edit open) and
// Escape drops it; either way the keyboard goes back to the list, and the
// list itself sees neither key.
TEST_F(MainWindowJobsTest, EnterTakesTheNameAndEscapeDropsIt) {
  ShowActive();
  AddThreeJobs();
  List->SelectRow(1);  // iPod: ".mp4"
  auto* edit = Find<TRenameEdit>("edt");
  const struct {
    const char* Text;
    Qt::Key Key;
    bool Open;  // the edit stays open
    const char* Name;
  } cases[] = {
      {"", Qt::Key_Return, true, "b.mp4"},
      {"abc", Qt::Key_Escape, false, "b.mp4"},
      {"abc", Qt::Key_Return, false, "abc.mp4"},
      {"xyz", Qt::Key_Enter, false, "xyz.mp4"},
      {"", Qt::Key_Escape, false, "xyz.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.Text << "\" key " << c.Key);
    if (!edit->isVisible()) Find<QPushButton>("bsSkinButton21")->click();
    ASSERT_TRUE(edit->isVisible() && edit->hasFocus());
    edit->setText(c.Text);
    QKeyEvent press(QEvent::KeyPress, c.Key, c.Key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QApplication::sendEvent(edit, &press);
    EXPECT_TRUE(press.isAccepted());
    EXPECT_EQ(edit->isVisible(), c.Open);
    EXPECT_EQ(Cell(1, colOutputFile), c.Name);
    if (!c.Open) {
      EXPECT_TRUE(List->hasFocus());
    }
    EXPECT_EQ(List->SelectedRow(), 1);
  }
  EXPECT_EQ(Jobs().OutputOptions(1).FileName, Out + "/xyz.mp4");
}

// No two jobs hold one output name: the name a format change gives a row goes
// through the rule for a new output; a rename to another job's name gets the
// lowest free "_N", to an existing file's name it stays as typed.
TEST_F(MainWindowJobsTest, NamesAfterAFormatChangeAndARename) {
  ShowActive();
  enum TRoad { ByFormat, ByRename };
  const struct {
    const char* What;
    TRoad Road;
    const char* OtherJob;  // the other job's output name
    QStringList Files;     // in the output folder
    bool Overwrite;
    const char* Expected;
  } cases[] = {
      {"free", ByFormat, "y.avi", {}, false, "clip.mp4"},
      {"another job's name", ByFormat, "clip.mp4", {}, false, "clip_1.mp4"},
      {"another job's name, overwrite mode", ByFormat, "clip.mp4", {}, true, "clip_1.mp4"},
      {"an existing file", ByFormat, "y.avi", {"clip.mp4"}, false, "clip_1.mp4"},
      {"an existing file, overwrite mode", ByFormat, "y.avi", {"clip.mp4"}, true, "clip.mp4"},
      {"free", ByRename, "y.avi", {}, false, "movie.avi"},
      {"another job's name", ByRename, "movie.avi", {}, false, "movie_1.avi"},
      {"an existing file", ByRename, "y.avi", {"movie.avi"}, false, "movie.avi"},
      {"another job's name and a file", ByRename, "movie.avi", {"movie_1.avi"}, false, "movie_2.avi"},
      {"another job's name and a file, overwrite mode", ByRename, "movie.avi", {"movie_1.avi"}, true, "movie_1.avi"},
  };
  for (const auto& c : cases) {
    Window->btnClearClick();
    QDir(Out).removeRecursively();
    QDir().mkpath(Out);
    for (const QString& file : c.Files) WriteFile(Out + '/' + file, "x");
    Options.SetOverwriteFile(c.Overwrite);
    AddJob("clip.avi", 7, 0, "000310000904", "clip.avi");
    AddJob("y.avi", 7, 0, "000310000904", c.OtherJob);
    List->SelectRow(0);
    if (c.Road == ByFormat)
      Pick(Formats, 1);  // MP4
    else
      Rename("movie");
    EXPECT_EQ(Cell(0, colOutputFile), c.Expected) << c.What;
    EXPECT_EQ(Cell(1, colOutputFile), c.OtherJob) << c.What;
  }
}

}  // namespace

namespace {

// The window goes while the rename edit has the focus: nothing runs on the
// window that is going.
TEST_F(MainWindowJobsTest, GoesWithTheRenameEditOpen) {
  ShowActive();
  AddThreeJobs();
  List->SelectRow(1);
  Find<QPushButton>("bsSkinButton21")->click();
  auto* edit = Find<TRenameEdit>("edt");
  ASSERT_TRUE(edit->hasFocus());
  edit->setText("abc");
  Window.reset();
}

}  // namespace
