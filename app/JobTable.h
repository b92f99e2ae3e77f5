// The job table: one row per conversion job, shown in the main window's file
// list `lvFiles`.
//
// A row has 25 text cells (TJobColumn; columns 5 and 8 to 24 are hidden but
// read and written like the others), a job id that stays with the job while
// rows are added, removed and moved, and the job's own input and output option
// records. Rows are found by job id (RowOfJob), so a report for a job reaches
// its row wherever the row has moved.
//
// Also here: the texts of the cells (durations, sizes, progress) and the two
// choice codes of a row, as plain functions.
//
// Threads: main thread only, like every Qt model and view.
#pragma once

#include "CatalogueTypes.h"

#include "engine/TaskOptions.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QStyledItemDelegate>
#include <QTableView>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

enum TJobColumn : int {
  colInputFile,     // full path of the input file
  colDuration,      // input duration, SecToDate or "N/A"
  colFileSize,      // input size, MBText
  colOutputFile,    // output file name without folder
  colProgress,      // "N%", "N/A", or empty before the first report
  colFps,           // hidden: frames per second of the running task
  colEncodedTime,   // SecToDate of the encoded time
  colOutputSize,    // output size so far, MBText
  colTaskNo,        // hidden from here on: the job's task index + 1
  colFormatChoice,  // FormatChoiceCode
  colParamChoice,   // ParamChoiceCode
  colVideoCodec,
  colAudioCodec,
  colAudioChannels,
  colVideoTag,
  colFileExt,
  colFrameSize,
  colVideoBitrate,
  colFrameRate,
  colAudioBitrate,
  colSampleRate,
  colAspectRatio,
  colNoVideo,
  colTargetType,
  colNormType,
  JobColumnCount
};

// Caption and width of a column; hidden columns have width 0.
struct TJobColumnInfo {
  const char* Caption;
  int Width;
};
const TJobColumnInfo& JobColumnInfo(int AColumn);

using TJobId = int;
using TJobCells = std::array<QString, JobColumnCount>;

struct TJob {
  TJobId Id = 0;  // given by the model when the job is added
  TJobCells Cells;
  TInputOptions Input;
  TOutputOptions Output;
};

// Owns its jobs. Every change notifies the views at once; AddJobs inserts a
// batch as one insertion.
class TJobTableModel : public QAbstractTableModel {
  Q_OBJECT

public:
  // Column 4's percentage as an int (0 and up, not limited to 100); no value
  // when the cell holds no "N%".
  static constexpr int ProgressRole = Qt::UserRole;

  explicit TJobTableModel(QObject* AParent = nullptr);

  int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
  QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& AIndex) const override;

  // Appends the jobs in their order and gives each a new id (returned in order).
  TJobId AddJob(TJob AJob);
  std::vector<TJobId> AddJobs(std::vector<TJob> AJobs);
  // Removes a row; an index outside the table changes nothing.
  void RemoveJob(int ARow);
  // Exchanges two neighbouring rows, jobs, records and ids included. False
  // (nothing changed) when they are not neighbours within the table.
  bool ExchangeRows(int ARow, int AOtherRow);
  void Clear();

  // -1 when no row holds the job.
  int RowOfJob(TJobId AId) const;
  TJobId JobIdOfRow(int ARow) const;
  // The row's job; ARow must be a row of the table.
  const TJob& Job(int ARow) const;

  // Empty text for a cell outside the table.
  QString Cell(int ARow, int AColumn) const;
  // Ignored for a cell outside the table.
  void SetCell(int ARow, int AColumn, const QString& AText);
  // Writes the cells of AFirst.. (as many as ATexts holds) in one change.
  void SetCells(int ARow, int AFirst, const QStringList& ATexts);
  // The row's records; ARow must be a row of the table. They are not shown, so
  // writing them needs no notification.
  TInputOptions& InputOptions(int ARow);
  TOutputOptions& OutputOptions(int ARow);

private:
  bool ValidRow(int ARow) const { return ARow >= 0 && ARow < static_cast<int>(FJobs.size()); }
  void IndexRows(int AFirst);

  std::vector<TJob> FJobs;
  QHash<TJobId, int> FRowOfJob;
  TJobId FLastId = 0;
};

// Paints column 4 as a bar behind its "N%" text; other texts as usual.
class TProgressDelegate : public QStyledItemDelegate {
  Q_OBJECT

public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* APainter, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override;
};

// The file list: read-only, one whole row selected at a time, the column
// widths and hidden columns of TJobColumn set when a model is set.
//
// SelectItem() fires on every change of the selection, by the user or by code,
// except inside a TQuietSelection. Removing the selected row selects a
// neighbour (Qt keeps one row selected in single selection). A mouse press on no row clears the
// selection; Click() fires when a mouse button is released over the list, after
// the selection has changed; DblClick() on a double click.
class TJobTableView : public QTableView {
  Q_OBJECT

public:
  explicit TJobTableView(QWidget* AParent = nullptr);

  void setModel(QAbstractItemModel* AModel) override;

  // -1 when no row is selected.
  int SelectedRow() const;
  // Selects a row (and makes it current); -1 or a row outside the table clears
  // the selection.
  void SelectRow(int ARow);

  // While one lives, selection changes fire no SelectItem().
  class TQuietSelection {
  public:
    explicit TQuietSelection(TJobTableView& AView) : FView(AView) { ++FView.FQuiet; }
    ~TQuietSelection() { --FView.FQuiet; }
    TQuietSelection(const TQuietSelection&) = delete;
    TQuietSelection& operator=(const TQuietSelection&) = delete;

  private:
    TJobTableView& FView;
  };

signals:
  void SelectItem();
  void Click();
  void DblClick();

protected:
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* AEvent) override;

private:
  int FQuiet = 0;
  TProgressDelegate FProgressDelegate;
};

// "hh:mm:ss" of whole seconds; the hours wrap at 24.
QString SecToDate(int64_t ASec);
// A duration in microseconds as SecToDate of its whole seconds, "N/A" when not positive.
QString DurationText(int64_t AMicroseconds);
// Bytes as megabytes rounded to two decimals, without trailing zeros: "12.5MB".
QString MBText(int64_t ABytes);
// Column 4 of a progress report: "N%" of the encoded part, "N/A" without a total.
QString ProgressText(int64_t ACurrentDuration, int64_t ATotalDuration);
// The N of a "N%" text.
std::optional<int> ProgressPercent(const QString& AText);
// Column 4 of a task that ended without finishing (stopped): its last
// progress text, except that none reads as finished: "100%" and more
// become "99%".
QString UnfinishedProgressText(const QString& AText);

// 100 × (category index + 1) + format index.
int FormatChoiceCode(int ACategory, int AFormat);
// False when the text is not an integer.
bool DecodeFormatChoiceCode(const QString& ACode, int& ACategory, int& AFormat);

// The six parameter boxes' positions, indexed by TPresetBox. A ParamChoiceCode
// holds their pairs in the order frame size, video bit rate, audio bit rate,
// aspect, frame rate, sample rate.
using TParamChoices = std::array<int, PresetBoxCount>;

// Two characters: "0" and the digit below 10, the number from 10 to 99. No
// selection (a negative index) is written as "00", the first item.
QString ParamChoicePair(int AIndex);
QString ParamChoiceCode(const TParamChoices& AChoices);
// False when a pair is missing or not two digits.
bool DecodeParamChoiceCode(const QString& ACode, TParamChoices& AChoices);
// ACode with the pair of ABox replaced by AIndex's pair.
QString ReplaceParamChoice(const QString& ACode, TPresetBox ABox, int AIndex);
