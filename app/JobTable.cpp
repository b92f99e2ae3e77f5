/*
 * Implements the job table: a model with one row per job, each holding 25 text cells and two
 * option records; a delegate that paints the progress column as a bar; and a single-row-selection
 * view. Also here are the cell text formatters and the two choice codes kept in hidden cells. The
 * model keeps FJobs in row order and FRowOfJob mapping each job id to its row. Every insertion,
 * removal and move updates that map inside its begin/end notification, so RowOfJob stays right.
 */
#include "JobTable.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QHeaderView>
#include <QStyleOptionProgressBar>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

// The order must match TJobColumn; a width of 0 hides the column when setModel runs.
constexpr TJobColumnInfo JobColumns[JobColumnCount] = {
    {"输入文件", 80},   {"视频时间", 70},   {"文件大小", 70},  {"输出文件", 80},   {"转换进度", 70},
    {"", 0},            {"当前时间", 80},   {"转换大小", 80},  {"视频序号", 0},    {"视频类别", 0},
    {"视频选项", 0},    {"视频编码", 0},    {"音频编码", 0},   {"声音频道", 0},    {"VideoTag", 0},
    {"FileExt", 0},     {"视频分辨率", 0},  {"视频比特率", 0}, {"视频帧率", 0},    {"音频比特率", 0},
    {"音频采样率", 0},  {"视频缩放", 0},    {"视频能否", 0},   {"TargetType", 0},  {"NormType", 0},
};

// The boxes in the order of their pairs in a ParamChoiceCode.
constexpr TPresetBox ParamCodeOrder[PresetBoxCount] = {pbResolution, pbVideoBitrate, pbAudioBitrate,
                                                       pbAspectMode, pbFrameRate,    pbSampleRate};

// Where a box's pair starts in a ParamChoiceCode (0-based).
constexpr int ParamPairStart(TPresetBox ABox) {
  // The box at position i of ParamCodeOrder starts at character 2i; for example, pbFrameRate is
  // fifth, so its pair starts at 8.
  for (int i = 0; i < PresetBoxCount; ++i)
    if (ParamCodeOrder[i] == ABox) return 2 * i;
  return -1;
}

}  // namespace

// No bounds check; AColumn must be from 0 to JobColumnCount - 1.
const TJobColumnInfo& JobColumnInfo(int AColumn) { return JobColumns[AColumn]; }

// ---------------------------------------------------------------------------
// Texts and codes

QString SecToDate(int64_t ASec) {
  // Seconds, minutes and hours are taken off in turn. For example, 90061 gives s = 1, m = 1500 %
  // 60... m = 1, and h = 90000 / 3600 = 25, wrapped to 1, so "01:01:01".
  const int64_t s = ASec % 60;
  const int64_t m = ((ASec - s) / 60) % 60;
  const int64_t h = ((ASec - s - 60 * m) / 3600) % 24;
  return QString::asprintf("%.2d:%.2d:%.2d", static_cast<int>(h), static_cast<int>(m), static_cast<int>(s));
}

QString DurationText(int64_t AMicroseconds) {
  // Microseconds are truncated to whole seconds; zero or less means unknown.
  return AMicroseconds > 0 ? SecToDate(AMicroseconds / 1000000) : QStringLiteral("N/A");
}

QString MBText(int64_t ABytes) {
  // Rounds to hundredths of a megabyte. For example, 13107200 bytes is 12.5, printed "12.50",
  // which becomes "12.5MB"; 0 becomes "0.00", then "0.", then "0MB". The zero test turns -0.0 into
  // 0.0, so no "-0" appears.
  const double rounded = std::round(static_cast<double>(ABytes) / 1024.0 / 1024.0 * 100.0) / 100.0;
  QString text = QString::number(rounded == 0.0 ? 0.0 : rounded, 'f', 2);
  while (text.endsWith('0')) text.chop(1);
  if (text.endsWith('.')) text.chop(1);
  return text + QStringLiteral("MB");
}

QString ProgressText(int64_t ACurrentDuration, int64_t ATotalDuration) {
  if (ATotalDuration <= 0) return QStringLiteral("N/A");
  // Truncating integer percent; for example, 2 of 3 gives "66%". It goes above 100 when current
  // passes total.
  return QString::number(ACurrentDuration * 100 / ATotalDuration) + '%';
}

std::optional<int> ProgressPercent(const QString& AText) {
  if (!AText.endsWith('%')) return std::nullopt;
  bool ok = false;
  // chopped(1) drops the '%'. toInt fails on an empty or non-numeric rest, so "%" alone gives
  // nothing.
  const int percent = AText.chopped(1).toInt(&ok);
  if (!ok || percent < 0) return std::nullopt;
  return percent;
}

QString UnfinishedProgressText(const QString& AText) {
  const std::optional<int> percent = ProgressPercent(AText);
  // For example, "100%" and "120%" become "99%"; "50%" and "N/A" stay.
  return percent && *percent >= 100 ? QStringLiteral("99%") : AText;
}

// For example, category 2 and format 5 give 305.
int FormatChoiceCode(int ACategory, int AFormat) { return 100 * (ACategory + 1) + AFormat; }

bool DecodeFormatChoiceCode(const QString& ACode, int& ACategory, int& AFormat) {
  bool ok = false;
  const int code = ACode.toInt(&ok);
  if (!ok) return false;
  // Reverses the encoding: 305 gives category 2 and format 5, and a code below 100 gives category
  // -1.
  const int a = code / 100;
  ACategory = a - 1;
  AFormat = code - 100 * a;
  return true;
}

QString ParamChoicePair(int AIndex) {
  if (AIndex < 0) return QStringLiteral("00");
  // For example, 7 gives "07" and 42 gives "42".
  return AIndex < 10 ? '0' + QString::number(AIndex) : QString::number(AIndex);
}

QString ParamChoiceCode(const TParamChoices& AChoices) {
  QString code;
  // Pairs are joined in ParamCodeOrder, giving twelve characters.
  for (TPresetBox box : ParamCodeOrder) code += ParamChoicePair(AChoices[box]);
  return code;
}

bool DecodeParamChoiceCode(const QString& ACode, TParamChoices& AChoices) {
  TParamChoices choices{};
  for (TPresetBox box : ParamCodeOrder) {
    // Each pair is read at its fixed offset; characters beyond twelve are ignored. A short code or
    // a non-digit gives false, and AChoices is left as it was because the result is built in a
    // local first.
    const QString pair = ACode.mid(ParamPairStart(box), 2);
    auto digit = [](QChar AChar) { return AChar >= '0' && AChar <= '9'; };
    if (pair.size() != 2 || !digit(pair[0]) || !digit(pair[1])) return false;
    choices[box] = pair.toInt();
  }
  AChoices = choices;
  return true;
}

QString ReplaceParamChoice(const QString& ACode, TPresetBox ABox, int AIndex) {
  const int start = ParamPairStart(ABox);
  // Only the box's two characters change. For example, pbAudioBitrate (offset 4) set to 3 in
  // "000102030405" gives "000103030405".
  return ACode.left(start) + ParamChoicePair(AIndex) + ACode.mid(start + 2);
}

// ---------------------------------------------------------------------------
// Model

TJobTableModel::TJobTableModel(QObject* AParent) : QAbstractTableModel(AParent) {}

int TJobTableModel::rowCount(const QModelIndex& AParent) const {
  // A flat table: no index has child rows.
  return AParent.isValid() ? 0 : static_cast<int>(FJobs.size());
}

int TJobTableModel::columnCount(const QModelIndex& AParent) const { return AParent.isValid() ? 0 : JobColumnCount; }

QVariant TJobTableModel::data(const QModelIndex& AIndex, int ARole) const {
  // Display and tooltip give the same text. ProgressRole gives an int only in column 4 when the
  // cell parses as "N%"; the delegate uses this to choose between a bar and plain text.
  if (!AIndex.isValid() || !ValidRow(AIndex.row()) || AIndex.column() >= JobColumnCount) return {};
  const QString& text = FJobs[AIndex.row()].Cells[AIndex.column()];
  switch (ARole) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return text;
    case ProgressRole:
      if (AIndex.column() == colProgress) {
        if (const std::optional<int> percent = ProgressPercent(text)) return *percent;
      }
      return {};
    default:
      return {};
  }
}

QVariant TJobTableModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole || ASection < 0 || ASection >= JobColumnCount)
    return {};
  return QString::fromUtf8(JobColumns[ASection].Caption);
}

Qt::ItemFlags TJobTableModel::flags(const QModelIndex& AIndex) const {
  // Never editable, matching the view's NoEditTriggers.
  return AIndex.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

TJobId TJobTableModel::AddJob(TJob AJob) {
  std::vector<TJob> jobs;
  jobs.push_back(std::move(AJob));
  // A single job goes through the batch path, so ids and notification work the same way.
  return AddJobs(std::move(jobs)).front();
}

std::vector<TJobId> TJobTableModel::AddJobs(std::vector<TJob> AJobs) {
  std::vector<TJobId> ids;
  if (AJobs.empty()) return ids;
  const int first = static_cast<int>(FJobs.size());
  // One insertion notice covers the whole batch. Rows are appended, so only the new ids need
  // entries in FRowOfJob.
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(AJobs.size()) - 1);
  for (TJob& job : AJobs) {
    // The counter only grows and Clear leaves it alone, so an id is never given twice, even after
    // removals.
    job.Id = ++FLastId;
    ids.push_back(job.Id);
    FRowOfJob.insert(job.Id, static_cast<int>(FJobs.size()));
    FJobs.push_back(std::move(job));
  }
  endInsertRows();
  return ids;
}

void TJobTableModel::IndexRows(int AFirst) {
  // Only rows from AFirst on have shifted; earlier rows keep their entries.
  for (int row = AFirst; row < static_cast<int>(FJobs.size()); ++row) FRowOfJob.insert(FJobs[row].Id, row);
}

void TJobTableModel::RemoveJob(int ARow) {
  if (!ValidRow(ARow)) return;
  beginRemoveRows(QModelIndex(), ARow, ARow);
  // The id is dropped, the row erased and the rows below re-indexed one up, all inside the removal
  // notice.
  FRowOfJob.remove(FJobs[ARow].Id);
  FJobs.erase(FJobs.begin() + ARow);
  IndexRows(ARow);
  endRemoveRows();
}

bool TJobTableModel::ExchangeRows(int ARow, int AOtherRow) {
  if (!ValidRow(ARow) || !ValidRow(AOtherRow) || std::abs(ARow - AOtherRow) != 1) return false;
  const int upper = std::min(ARow, AOtherRow);
  // Moving the lower row above the upper one exchanges the two.
  beginMoveRows(QModelIndex(), upper + 1, upper + 1, QModelIndex(), upper);
  std::swap(FJobs[upper], FJobs[upper + 1]);
  // Both exchanged rows get their new entries.
  IndexRows(upper);
  endMoveRows();
  return true;
}

void TJobTableModel::Clear() {
  beginResetModel();
  FJobs.clear();
  FRowOfJob.clear();
  endResetModel();
}

int TJobTableModel::RowOfJob(TJobId AId) const { return FRowOfJob.value(AId, -1); }

// Ids start at 1, so 0 names no job.
TJobId TJobTableModel::JobIdOfRow(int ARow) const { return ValidRow(ARow) ? FJobs[ARow].Id : 0; }

const TJob& TJobTableModel::Job(int ARow) const {
  Q_ASSERT(ValidRow(ARow));
  return FJobs[ARow];
}

QString TJobTableModel::Cell(int ARow, int AColumn) const {
  if (!ValidRow(ARow) || AColumn < 0 || AColumn >= JobColumnCount) return {};
  return FJobs[ARow].Cells[AColumn];
}

void TJobTableModel::SetCell(int ARow, int AColumn, const QString& AText) { SetCells(ARow, AColumn, {AText}); }

void TJobTableModel::SetCells(int ARow, int AFirst, const QStringList& ATexts) {
  // The whole write is refused if any target column lies outside the row.
  if (!ValidRow(ARow) || AFirst < 0 || ATexts.isEmpty() || AFirst + ATexts.size() > JobColumnCount) return;
  TJobCells& cells = FJobs[ARow].Cells;
  bool changed = false;
  for (qsizetype i = 0; i < ATexts.size(); ++i) {
    // Equal cells are skipped, and nothing is emitted when no cell differs. Otherwise one signal
    // covers the whole written range.
    if (cells[AFirst + i] == ATexts[i]) continue;
    cells[AFirst + i] = ATexts[i];
    changed = true;
  }
  if (changed) emit dataChanged(index(ARow, AFirst), index(ARow, AFirst + static_cast<int>(ATexts.size()) - 1));
}

TInputOptions& TJobTableModel::InputOptions(int ARow) {
  Q_ASSERT(ValidRow(ARow));
  return FJobs[ARow].Input;
}

TOutputOptions& TJobTableModel::OutputOptions(int ARow) {
  Q_ASSERT(ValidRow(ARow));
  return FJobs[ARow].Output;
}

// ---------------------------------------------------------------------------
// Delegate

void TProgressDelegate::paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
                              const QModelIndex& AIndex) const {
  const QVariant percent = AIndex.data(TJobTableModel::ProgressRole);
  // Cells without a percentage, including "N/A" and empty progress, paint as plain text.
  if (!percent.isValid()) {
    QStyledItemDelegate::paint(APainter, AOption, AIndex);
    return;
  }
  QStyleOptionViewItem item = AOption;
  initStyleOption(&item, AIndex);
  const QWidget* widget = AOption.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  const QString text = item.text;
  // The text is taken off the item so that only the background and selection are drawn; the bar
  // then draws the text centred on top.
  item.text.clear();
  style->drawControl(QStyle::CE_ItemViewItem, &item, APainter, widget);  // background and selection

  QStyleOptionProgressBar bar;
  bar.initFrom(widget);
  bar.rect = AOption.rect.adjusted(1, 1, -1, -1);
  bar.state = AOption.state | QStyle::State_Horizontal;
  bar.minimum = 0;
  bar.maximum = 100;
  // The bar stops at full while the text still shows the real value, such as "104%".
  bar.progress = std::min(percent.toInt(), 100);
  bar.text = text;
  bar.textVisible = true;
  bar.textAlignment = Qt::AlignCenter;
  style->drawControl(QStyle::CE_ProgressBar, &bar, APainter, widget);
}

// ---------------------------------------------------------------------------
// View

TJobTableView::TJobTableView(QWidget* AParent) : QTableView(AParent) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(true);
  setWordWrap(false);
  setTextElideMode(Qt::ElideMiddle);
  verticalHeader()->hide();
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setStretchLastSection(false);
  // The delegate is a member, so it lives exactly as long as the view.
  setItemDelegateForColumn(colProgress, &FProgressDelegate);
}

void TJobTableView::setModel(QAbstractItemModel* AModel) {
  QTableView::setModel(AModel);
  if (!AModel) return;
  // Bounded by both the model's and the table's column counts; width-0 columns are hidden, the
  // others sized.
  for (int column = 0; column < AModel->columnCount() && column < JobColumnCount; ++column) {
    const int width = JobColumns[column].Width;
    setColumnHidden(column, width == 0);
    if (width > 0) setColumnWidth(column, width);
  }
  // setModel gives a new selection model, so the connection is made again here. FQuiet above zero
  // holds back SelectItem.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (FQuiet == 0) emit SelectItem();
  });
}

int TJobTableView::SelectedRow() const {
  if (!selectionModel()) return -1;
  const QModelIndexList rows = selectionModel()->selectedRows();
  // Single selection leaves at most one selected row.
  return rows.isEmpty() ? -1 : rows.front().row();
}

void TJobTableView::SelectRow(int ARow) {
  if (!model() || !selectionModel()) return;
  if (ARow < 0 || ARow >= model()->rowCount()) {
    clearSelection();
    return;
  }
  // Selects the whole row and moves the current index; selectionChanged fires, and SelectItem with
  // it unless quiet.
  selectionModel()->setCurrentIndex(model()->index(ARow, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TJobTableView::mousePressEvent(QMouseEvent* AEvent) {
  // Cleared before the base handler, which in single selection would otherwise keep the old row.
  if (!indexAt(AEvent->position().toPoint()).isValid()) clearSelection();
  QTableView::mousePressEvent(AEvent);
}

void TJobTableView::mouseReleaseEvent(QMouseEvent* AEvent) {
  QTableView::mouseReleaseEvent(AEvent);
  // Fires after the base class has applied the selection, whether the release is over a row or
  // over empty space in the viewport.
  if (viewport()->rect().contains(AEvent->position().toPoint())) emit Click();
}

void TJobTableView::mouseDoubleClickEvent(QMouseEvent* AEvent) {
  QTableView::mouseDoubleClickEvent(AEvent);
  // Only a double click on a row fires DblClick.
  if (indexAt(AEvent->position().toPoint()).isValid()) emit DblClick();
}
