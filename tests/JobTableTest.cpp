// The job table: cell texts and choice codes as tables, the model's rows and
// ids, the view's selection and mouse events, and the progress bar.
#include "JobTable.h"
#include "TestSupport.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QMouseEvent>
#include <QStyleFactory>

#include <optional>
#include <vector>

namespace {

// SecToDate gives hours, minutes and seconds within one day, wrapping past 24 hours. For example,
// 90000 s is 25 h and shows as 01:00:00. 4000000000 s leaves 25600 s after whole days, which is
// 07:06:40.
TEST(JobTextTest, SecToDate) {
  const struct {
    int64_t Sec;
    const char* Text;
  } cases[] = {{0, "00:00:00"}, {59, "00:00:59"}, {60, "00:01:00"}, {3725, "01:02:05"}, {90000, "01:00:00"},
               {86399, "23:59:59"}, {4000000000LL, "07:06:40"}};
  for (const auto& c : cases) EXPECT_EQ(SecToDate(c.Sec), c.Text) << c.Sec;
}

// The input is in microseconds, cut down to whole seconds: 999999 is 00:00:00 and 3725999999 is
// 3725 s, 01:02:05. Zero, negative and NoTimeStamp give "N/A".
TEST(JobTextTest, DurationText) {
  const struct {
    int64_t Microseconds;
    const char* Text;
  } cases[] = {{0, "N/A"}, {-1, "N/A"}, {NoTimeStamp, "N/A"}, {999999, "00:00:00"}, {3725999999, "01:02:05"}};
  for (const auto& c : cases) EXPECT_EQ(DurationText(c.Microseconds), c.Text) << c.Microseconds;
}

// Bytes are divided by 1048576 and rounded to two decimals, with trailing zeros dropped. For
// example, 5242 gives 0.004999 and shows 0MB, 5243 gives 0.0050001 and shows 0.01MB, and
// 1234567890 shows 1177.38MB. Negative sizes show 0MB.
TEST(JobTextTest, MBText) {
  const struct {
    int64_t Bytes;
    const char* Text;
  } cases[] = {{0, "0MB"},          {1572864, "1.5MB"},  {13107200, "12.5MB"}, {1048576, "1MB"},
               {5242, "0MB"},       {5243, "0.01MB"},    {1100000, "1.05MB"},  {3221225472LL, "3072MB"},
               {1234567890, "1177.38MB"}, {-1, "0MB"}};
  for (const auto& c : cases) EXPECT_EQ(MBText(c.Bytes), c.Text) << c.Bytes;
}

// A zero total gives "N/A". The percentage is cut down, not rounded: 1/3 gives 33%. It is not
// capped at 100, and totals past 32 bits still give 90% for 9e9 of 1e10.
TEST(JobTextTest, ProgressTexts) {
  const struct {
    int64_t Current, Total;
    const char* Text;
  } cases[] = {{0, 0, "N/A"}, {5, 0, "N/A"}, {0, 10, "0%"}, {50, 100, "50%"}, {1, 3, "33%"}, {150, 100, "150%"},
               {9000000000LL, 10000000000LL, "90%"}};
  for (const auto& c : cases) EXPECT_EQ(ProgressText(c.Current, c.Total), c.Text) << c.Current << "/" << c.Total;

  // Only digits followed by '%' parse. A minus sign, a missing '%' or a non-digit gives nothing.
  const struct {
    const char* Text;
    std::optional<int> Percent;
  } parsed[] = {{"50%", 50}, {"0%", 0}, {"150%", 150}, {"N/A", std::nullopt}, {"", std::nullopt},
                {"%", std::nullopt}, {"-1%", std::nullopt}, {"5", std::nullopt}, {"a%", std::nullopt}};
  for (const auto& c : parsed) EXPECT_EQ(ProgressPercent(c.Text), c.Percent) << c.Text;

  // A stopped task's row never reads as finished.
  const struct {
    // 100% and above become 99%. Lower percentages and any other text pass unchanged.
    const char* Last;
    const char* Stopped;
  } unfinished[] = {{"98%", "98%"}, {"99%", "99%"}, {"100%", "99%"}, {"150%", "99%"},
                    {"N/A", "N/A"}, {"", ""},       {"0%", "0%"}};
  for (const auto& c : unfinished) EXPECT_EQ(UnfinishedProgressText(c.Last), c.Stopped) << c.Last;
}

// The code is (category + 1) * 100 + format: (10, 3) gives 1103 and (0, 0) gives 100. Decoding
// takes the last two digits as the format, so "815" is category 7, format 15.
TEST(JobCodeTest, FormatChoiceCode) {
  EXPECT_EQ(FormatChoiceCode(10, 3), 1103);
  EXPECT_EQ(FormatChoiceCode(0, 0), 100);
  const struct {
    const char* Code;
    bool Ok;
    int Category, Format;
  } cases[] = {{"1103", true, 10, 3}, {"100", true, 0, 0}, {"815", true, 7, 15}, {"abc", false, 0, 0},
               {"", false, 0, 0},     {"11.3", false, 0, 0}};
  for (const auto& c : cases) {
    // Outputs start at -7, so a successful decode must have written both.
    int category = -7, format = -7;
    EXPECT_EQ(DecodeFormatChoiceCode(c.Code, category, format), c.Ok) << c.Code;
    if (c.Ok) {
      EXPECT_EQ(category, c.Category) << c.Code;
      EXPECT_EQ(format, c.Format) << c.Code;
    }
  }
}

// A position becomes two zero-padded digits, and -1 becomes "00". The code joins the six pairs in
// box order. Decoding needs exactly twelve digits and leaves the array as it was on failure.
TEST(JobCodeTest, ParamChoiceCode) {
  const struct {
    int Index;
    const char* Pair;
  } pairs[] = {{0, "00"}, {9, "09"}, {10, "10"}, {12, "12"}, {-1, "00"}};
  for (const auto& c : pairs) EXPECT_EQ(ParamChoicePair(c.Index), c.Pair) << c.Index;

  TParamChoices choices{};
  choices[pbResolution] = 1;
  choices[pbVideoBitrate] = 9;
  choices[pbAudioBitrate] = 10;
  choices[pbAspectMode] = 12;
  choices[pbFrameRate] = 0;
  choices[pbSampleRate] = 3;
  EXPECT_EQ(ParamChoiceCode(choices), "010910120003");
  TParamChoices decoded{};
  ASSERT_TRUE(DecodeParamChoiceCode("010910120003", decoded));
  EXPECT_EQ(decoded, choices);
  for (const char* bad : {"0109101200", "", "01091012000x", "01-910120003"}) {
    decoded = {7, 7, 7, 7, 7, 7};
    EXPECT_FALSE(DecodeParamChoiceCode(bad, decoded)) << bad;
    EXPECT_EQ(decoded, (TParamChoices{7, 7, 7, 7, 7, 7})) << "a failed decode changes nothing";
  }
}

// ReplaceParamChoice rewrites only the given box's two digits. Index 99 still fits its pair.
TEST(JobCodeTest, EachPairReplaced) {
  const struct {
    TPresetBox Box;
    int Index;
    const char* Code;
  } cases[] = {{pbResolution, 12, "120203040506"},   {pbVideoBitrate, 9, "010903040506"},
               {pbAudioBitrate, 10, "010210040506"}, {pbAspectMode, 0, "010203000506"},
               {pbFrameRate, 11, "010203041106"},   {pbSampleRate, 99, "010203040599"}};
  for (const auto& c : cases) EXPECT_EQ(ReplaceParamChoice("010203040506", c.Box, c.Index), c.Code) << c.Box;
}

// Cell texts and input and output records are all derived from AInput, so a test can check that
// records move with their row.
TJob MakeJob(const QString& AInput) {
  TJob job;
  job.Cells[colInputFile] = AInput;
  job.Cells[colOutputFile] = AInput + ".avi";
  job.Input.FileName = AInput;
  job.Output.FileName = "/out/" + AInput + ".avi";
  return job;
}

// Counts row insertions and keeps each dataChanged range as row, first column and last column.
struct TModelEvents {
  explicit TModelEvents(TJobTableModel& AModel) {
    QObject::connect(&AModel, &QAbstractItemModel::rowsInserted, [this] { ++Inserts; });
    QObject::connect(&AModel, &QAbstractItemModel::dataChanged,
                     [this](const QModelIndex& ATopLeft, const QModelIndex& ABottomRight) {
                       Changes.push_back({ATopLeft.row(), ATopLeft.column(), ABottomRight.column()});
                     });
  }
  int Inserts = 0;
  std::vector<std::array<int, 3>> Changes;  // row, first and last column
};

// Ids stay with their jobs across adds, swaps and removals. RowOfJob gives -1 once a job is gone.
TEST(JobTableModelTest, RowsFollowTheirJobs) {
  TJobTableModel model;
  TModelEvents events(model);
  const std::vector<TJobId> ids = model.AddJobs({MakeJob("a"), MakeJob("b"), MakeJob("c")});
  // AddJobs announces the whole batch as one insertion.
  EXPECT_EQ(events.Inserts, 1) << "a batch is one insertion";
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.columnCount(), 25);
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(model.RowOfJob(ids[row]), row);
    EXPECT_EQ(model.JobIdOfRow(row), ids[row]);
  }
  const TJobId d = model.AddJob(MakeJob("d"));
  EXPECT_EQ(events.Inserts, 2);
  EXPECT_EQ(model.RowOfJob(d), 3);

  EXPECT_TRUE(model.ExchangeRows(1, 2));
  EXPECT_EQ(model.RowOfJob(ids[1]), 2);
  EXPECT_EQ(model.RowOfJob(ids[2]), 1);
  EXPECT_EQ(model.Cell(1, colInputFile), "c");
  EXPECT_EQ(model.OutputOptions(1).FileName, "/out/c.avi") << "records travel with the row";
  EXPECT_EQ(model.InputOptions(2).FileName, "b");
  // The test expects false for rows two apart, a row past the end, a negative row, and a row
  // paired with itself.
  for (auto [row, other] : {std::pair{0, 2}, std::pair{3, 4}, std::pair{-1, 0}, std::pair{2, 2}})
    EXPECT_FALSE(model.ExchangeRows(row, other)) << row << " " << other;

  model.RemoveJob(0);
  EXPECT_EQ(model.RowOfJob(ids[0]), -1);
  EXPECT_EQ(model.RowOfJob(ids[2]), 0);
  EXPECT_EQ(model.RowOfJob(ids[1]), 1);
  EXPECT_EQ(model.RowOfJob(d), 2);
  // Removing a row past the end does nothing.
  model.RemoveJob(5);
  EXPECT_EQ(model.rowCount(), 3);

  const TJobId e = model.AddJob(MakeJob("e"));
  EXPECT_TRUE(std::find(ids.begin(), ids.end(), e) == ids.end() && e != d) << "ids are never given twice";

  // Clear drops every row and id. Cell on a missing row returns "".
  model.Clear();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.RowOfJob(d), -1);
  EXPECT_EQ(model.Cell(0, colInputFile), "");
}

// A write signals only when a text changes. SetCells covers its whole run in one signal: four
// texts from column 4 give {0, 4, 7}. Writes to a missing row or column, or running past the last
// column, change nothing.
TEST(JobTableModelTest, CellsAndRoles) {
  TJobTableModel model;
  model.AddJob(MakeJob("a"));
  TModelEvents events(model);
  model.SetCell(0, colProgress, "42%");
  model.SetCell(0, colProgress, "42%");
  model.SetCells(0, colProgress, {"43%", "25", "00:00:10", "1.5MB"});
  model.SetCell(1, colProgress, "1%");
  model.SetCell(0, JobColumnCount, "x");
  model.SetCells(0, colNormType, {"PAL", "x"});
  EXPECT_EQ(events.Changes, (std::vector<std::array<int, 3>>{{0, 4, 4}, {0, 4, 7}}))
      << "one change per write that changed something";
  EXPECT_EQ(model.Cell(0, colOutputSize), "1.5MB");
  EXPECT_EQ(model.Cell(0, colNormType), "");

  EXPECT_EQ(model.data(model.index(0, colProgress)).toString(), "43%");
  // ProgressRole gives the number from an "N%" text. For "N/A", or any column but progress, it
  // gives no valid value.
  EXPECT_EQ(model.data(model.index(0, colProgress), TJobTableModel::ProgressRole).toInt(), 43);
  model.SetCell(0, colProgress, "N/A");
  EXPECT_FALSE(model.data(model.index(0, colProgress), TJobTableModel::ProgressRole).isValid());
  EXPECT_FALSE(model.data(model.index(0, colEncodedTime), TJobTableModel::ProgressRole).isValid());
  EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);

  const struct {
    int Column;
    const char* Caption;
  } headers[] = {{0, "输入文件"}, {1, "视频时间"}, {2, "文件大小"}, {3, "输出文件"}, {4, "转换进度"},  {5, ""},
                 {6, "当前时间"}, {7, "转换大小"}, {8, "视频序号"}, {10, "视频选项"}, {14, "VideoTag"}, {22, "视频能否"},
                 {24, "NormType"}};
  for (const auto& h : headers)
    EXPECT_EQ(model.headerData(h.Column, Qt::Horizontal).toString(), h.Caption) << h.Column;
}

// The view gets the model before its rows are added. Signals are connected after the view is
// shown, so only the test's own actions are recorded, each with the row selected at that moment.
class JobTableViewTest : public testing::Test {
protected:
  void SetUp() override {
    View.setModel(&Model);
    Model.AddJobs({MakeJob("a"), MakeJob("b"), MakeJob("c")});
    View.resize(600, 300);
    View.show();
    QObject::connect(&View, &TJobTableView::SelectItem, [this] { Events.push_back("select " + QString::number(View.SelectedRow())); });
    QObject::connect(&View, &TJobTableView::Click, [this] { Events.push_back("click " + QString::number(View.SelectedRow())); });
    QObject::connect(&View, &TJobTableView::DblClick, [this] { Events.push_back("dblclick"); });
  }
  // The release carries no held buttons, while the press and double click carry the left button,
  // as real mouse input would.
  void Mouse(QEvent::Type AType, QPoint APos) {
    QMouseEvent event(AType, APos, View.viewport()->mapToGlobal(APos), Qt::LeftButton,
                      AType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(View.viewport(), &event);
  }
  void ClickAt(QPoint APos) {
    Mouse(QEvent::MouseButtonPress, APos);
    Mouse(QEvent::MouseButtonRelease, APos);
  }
  // The centre of a row's first cell, a point that indexAt maps back to that row.
  QPoint RowPoint(int ARow) { return View.visualRect(Model.index(ARow, 0)).center(); }

  TJobTableModel Model;
  TJobTableView View;
  QStringList Events;
};

TEST_F(JobTableViewTest, ColumnsAsTheTableSays) {
  for (int column = 0; column < JobColumnCount; ++column) {
    // colFps and every column from colTaskNo on are hidden. Every visible column takes its width
    // from JobColumnInfo.
    const bool hidden = column == colFps || column >= colTaskNo;
    EXPECT_EQ(View.isColumnHidden(column), hidden) << column;
    if (!hidden) {
      EXPECT_EQ(View.columnWidth(column), JobColumnInfo(column).Width) << column;
    }
  }
  EXPECT_EQ(View.selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(View.selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_EQ(View.editTriggers(), QAbstractItemView::NoEditTriggers);
}

// Selecting the row already selected sends nothing. Inside the TQuietSelection scope, changes send
// no signal even when the selected row is removed. A row past the end clears the selection and
// reports -1.
TEST_F(JobTableViewTest, SelectionEvents) {
  View.SelectRow(1);
  EXPECT_EQ(View.SelectedRow(), 1);
  View.SelectRow(1);
  {
    TJobTableView::TQuietSelection quiet(View);
    View.SelectRow(2);
    Model.RemoveJob(2);
  }
  EXPECT_EQ(View.SelectedRow(), 1) << "Qt keeps a row selected";
  View.SelectRow(0);
  View.SelectRow(7);
  EXPECT_EQ(Events, (QStringList{"select 1", "select 0", "select -1"}));
}

// A press on a row selects it and its release clicks. A click on empty space clears the selection
// once and clicks every time. A double click sends dblclick, then its release clicks again.
TEST_F(JobTableViewTest, MouseClicks) {
  ClickAt(RowPoint(1));
  const QPoint empty(10, View.viewport()->height() - 5);
  ASSERT_FALSE(View.indexAt(empty).isValid());
  ClickAt(empty);
  ClickAt(empty);
  Mouse(QEvent::MouseButtonPress, RowPoint(2));
  Mouse(QEvent::MouseButtonRelease, RowPoint(2));
  Mouse(QEvent::MouseButtonDblClick, RowPoint(2));
  Mouse(QEvent::MouseButtonRelease, RowPoint(2));
  EXPECT_EQ(Events, (QStringList{"select 1", "click 1", "select -1", "click -1", "click -1", "select 2", "click 2",
                                 "dblclick", "click 2"}));
}

// The bar fills the cell's share of its width; texts other than "N%" get none.
TEST(JobTableDelegateTest, PaintsABarBehindThePercentage) {
  // A fixed style makes the painted cells the same on every platform, so pixel checks hold.
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  TJobTableModel model;
  TJobTableView view;
  view.setModel(&model);
  for (const char* progress : {"25%", "N/A", "100%", "130%"}) {
    TJob job = MakeJob("x");
    job.Cells[colProgress] = progress;
    model.AddJob(job);
  }
  view.resize(600, 200);
  // The viewport is painted into an image, so cells can be sampled by pixel.
  const QImage image = view.viewport()->grab().toImage();
  const QColor background = view.palette().color(QPalette::Base);
  // Samples a pixel at the given fraction of the progress cell's width, 4 px below its top. Any
  // colour other than the palette's base counts as bar.
  auto filled = [&](int ARow, double AAt) {
    const QRect cell = view.visualRect(model.index(ARow, colProgress));
    const QColor pixel = image.pixelColor(cell.left() + static_cast<int>(cell.width() * AAt), cell.top() + 4);
    return pixel != background;
  };
  // At 25% the bar covers 10% of the width but not 90%.
  EXPECT_TRUE(filled(0, 0.1));
  EXPECT_FALSE(filled(0, 0.9));
  EXPECT_FALSE(filled(1, 0.1));
  EXPECT_FALSE(filled(1, 0.9));
  EXPECT_TRUE(filled(2, 0.9));
  EXPECT_TRUE(filled(3, 0.9)) << "over 100% the bar is full";
}

}  // namespace
