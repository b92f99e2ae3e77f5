// The main window's job list: the selection chain, remove, clear, move and
// rename.
#include "Unit1.h"

#include "Controls.h"
#include "JobEditing.h"
#include "Services.h"
#include "ui_MainWindow.h"

#include <QHeaderView>
#include <QScopedValueRollback>

#include <exception>

// Wires the list's signals, the table's row signals and each action with its button to one shared
// handler, then creates the rename edit. Each action and its button reach the same slot, so the
// two always behave alike.
void TForm1::SetUpJobList() {
  TJobTableView* list = ui->lvFiles;
  connect(list, &TJobTableView::SelectItem, this, &TForm1::lvFilesSelectItem);
  connect(list, &TJobTableView::DblClick, this, &TForm1::lvFilesDblClick);
  // Inserts, removals and the model reset (below) all reach JobCountChanged, so every change in
  // the number of rows updates the empty panel and the idle commands.
  for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
    connect(&FJobTable, signal, this, &TForm1::JobCountChanged);
  connect(&FJobTable, &QAbstractItemModel::modelReset, this, &TForm1::JobCountChanged);

  connect(ui->actRemove, &QAction::triggered, this, &TForm1::btnRemoveClick);
  connect(ui->actClear, &QAction::triggered, this, &TForm1::btnClearClick);
  connect(ui->actMoveUp, &QAction::triggered, this, &TForm1::bsSkinButton3Click);
  connect(ui->bsSkinButton3, &QPushButton::clicked, this, &TForm1::bsSkinButton3Click);
  connect(ui->actMoveDown, &QAction::triggered, this, &TForm1::bsSkinButton4Click);
  connect(ui->bsSkinButton4, &QPushButton::clicked, this, &TForm1::bsSkinButton4Click);
  connect(ui->N26, &QAction::triggered, this, &TForm1::bsSkinButton21Click);
  connect(ui->bsSkinButton21, &QPushButton::clicked, this, &TForm1::bsSkinButton21Click);

  // A child of the viewport takes viewport coordinates, which are what columnViewportPosition and
  // rowViewportPosition give PlaceRenameEdit.
  FRenameEdit = new TRenameEdit(list->viewport());
  FRenameEdit->setObjectName(QStringLiteral("edt"));
  FRenameEdit->hide();
  connect(FRenameEdit, &TRenameEdit::Exit, this, &TForm1::edtExit);
  connect(FRenameEdit, &TRenameEdit::Cancel, this, [this] {
    CloseRenameEdit();
    ui->lvFiles->setFocus();
  });
  // Resizing a column moves and resizes the open edit so it stays over the output-file column.
  connect(list->horizontalHeader(), &QHeaderView::sectionResized, this, &TForm1::PlaceRenameEdit);
  // Called once here so the empty panel and the commands match the rows the table already holds.
  JobCountChanged();
}

int TForm1::SelectedRow() const { return ui->lvFiles->SelectedRow(); }

void TForm1::SelectJob(int ARow) {
  {
    TJobTableView::TQuietSelection quiet(*ui->lvFiles);
    ui->lvFiles->clearSelection();
  }
  ui->lvFiles->SelectRow(ARow);
}

void TForm1::JobCountChanged() {
  ui->bsSkinPanel5->setVisible(FJobTable.rowCount() == 0);
  // While idle the job commands follow the number of jobs; a run and its end
  // keep theirs until Clear.
  if (FConvertState == csNoJobs || FConvertState == csIdle) SetConvertState(IdleState(FJobTable.rowCount()));
}

void TForm1::lvFilesSelectItem() {
  const int row = SelectedRow();
  // The rename edit belongs to the row it was opened on.
  if (FRenameJob != 0 && FJobTable.JobIdOfRow(row) != FRenameJob) CloseRenameEdit();
  if (row < 0) return;
  // The codes are read before anything is set: restoring the category and
  // the format rewrites them on the way.
  const std::optional<TJobChoices> choices = JobChoices(FJobTable, row);
  if (!choices) return;
  {
    // While the flag is set, the format and box change handlers return before writing any cell.
    // The rollback clears it again when the scope ends. The boxes come after the format because a
    // format change refills them through Button18Click.
    QScopedValueRollback restoring(FRestoringJob, true);
    ui->bsSkinOfficeComboBox2->SetItemIndex(choices->Category);
    ui->bsSkinOfficeComboBox1->SetItemIndex(choices->Format);
    for (TPresetBox box : {pbResolution, pbVideoBitrate, pbAudioBitrate, pbAspectMode, pbFrameRate, pbSampleRate})
      FParamBoxes[box]->SetItemIndex(choices->Params[box]);
  }
  ui->bsSkinSlider1->setValue(0);
  FT_Movie_PLayer_FileName = FJobTable.Cell(row, colInputFile);
  Button31Click();
}

void TForm1::btnRemoveClick() {
  const int row = SelectedRow();
  if (row < 0) {
    FDialogs.Information(this, QStringLiteral("请先选择您需要删除的项目！"));
    return;
  }
  {
    TJobTableView::TQuietSelection quiet(*ui->lvFiles);
    // colTaskNo counts from 1, so a cell of "3" gives task 2. A cell that is not a number gives 0
    // and so task -1, which the range check below skips.
    const int task = FJobTable.Cell(row, colTaskNo).toInt() - 1;
    QString error;
    // On failure the row and its engine task both stay, so the tasks and the rows still match.
    if (!RemoveJobRow(FJobTable, row, error)) {
      FLog->Add(error);
      return;
    }
    // The job's engine task goes with it; later tasks move up one, as the
    // task numbers of their rows did.
    try {
      if (task >= 0 && task < FCinexa.TasksCount()) FCinexa.RemoveTask(task);
    } catch (const std::exception& e) {  // refused while converting
      FLog->Add(QString::fromUtf8(e.what()));
    }
  }
  // Rows below the removed one moved up one place. If the edit's own job was removed,
  // PlaceRenameEdit closes the edit instead.
  PlaceRenameEdit();
  ui->lvFiles->setFocus();
  if (FJobTable.rowCount() > 0) {
    // The first row is selected again, which runs the selection chain for it.
    SelectJob(0);
  } else {
    StopPreview();
    ui->bsSkinSlider1->setValue(0);
  }
}

void TForm1::btnClearClick() {
  // The engine is cleared first. If it refuses, the table and FTaskJobs stay as they were, still
  // matched to the tasks.
  try {
    FCinexa.ClearTasks();
  } catch (const std::exception& e) {  // refused while converting
    FLog->Add(QString::fromUtf8(e.what()));
    return;
  }
  // FTaskJobs maps task indices to job ids for RowOfTask, so it empties together with the tasks.
  FTaskJobs.clear();
  {
    TJobTableView::TQuietSelection quiet(*ui->lvFiles);
    FJobTable.Clear();
  }
  // Clear ends the finished state: the add commands are back.
  SetConvertState(csNoJobs);
  CloseRenameEdit();
  StopPreview();
  ui->bsSkinSlider1->setValue(0);
}

void TForm1::bsSkinButton3Click() { MoveSelectedJob(-1); }

void TForm1::bsSkinButton4Click() { MoveSelectedJob(1); }

// AStep is -1 for up and 1 for down. Moving row 0 up gives -1 and does nothing, as does moving the
// last row down or having no selection.
void TForm1::MoveSelectedJob(int AStep) {
  const int row = SelectedRow();
  const int other = row + AStep;
  if (row < 0 || other < 0 || other >= FJobTable.rowCount()) return;
  {
    TJobTableView::TQuietSelection quiet(*ui->lvFiles);
    FJobTable.ExchangeRows(row, other);
  }
  PlaceRenameEdit();
  SelectJob(other);
  ui->lvFiles->setFocus();
}

void TForm1::bsSkinButton21Click() { OpenRenameEdit(true); }

void TForm1::lvFilesDblClick() { OpenRenameEdit(false); }

// The button and menu pass true. A double click on no row passes false and shows no box.
void TForm1::OpenRenameEdit(bool AMessage) {
  const int row = SelectedRow();
  if (row < 0) {
    if (AMessage) FDialogs.Information(this, QStringLiteral("请先选中您需要重命名的项目！"));
    return;
  }
  // The job id is kept rather than the row, so the edit follows its job through moves. An id of 0
  // means no edit is open.
  FRenameJob = FJobTable.JobIdOfRow(row);
  FRenameEdit->setText(RenameText(FJobTable.Cell(row, colOutputFile)));
  PlaceRenameEdit();
  FRenameEdit->show();
  FRenameEdit->raise();
  FRenameEdit->setFocus();
}

// Lays the edit over the output-file cell of the job's current row. It closes the edit when that
// job's row no longer exists.
void TForm1::PlaceRenameEdit() {
  if (FRenameJob == 0) return;
  const int row = FJobTable.RowOfJob(FRenameJob);
  if (row < 0) {
    CloseRenameEdit();
    return;
  }
  const TJobTableView* list = ui->lvFiles;
  FRenameEdit->setGeometry(list->columnViewportPosition(colOutputFile), list->rowViewportPosition(row),
                           list->columnWidth(colOutputFile), list->rowHeight(row));
}

void TForm1::CloseRenameEdit() {
  // Cleared first: hiding the focused edit makes it lose the focus.
  FRenameJob = 0;
  FRenameEdit->hide();
}

void TForm1::edtExit() {
  const int row = FJobTable.RowOfJob(FRenameJob);
  if (FRenameJob == 0 || row < 0) return;
  const QString text = FRenameEdit->text();
  // Invalid text leaves the edit open with its text, and nothing is written.
  if (!ValidRenameText(text)) return;
  const QString name = RenameOutputName(text, SelectedFormatExt(), Naming(row));
  FJobTable.SetCell(row, colOutputFile, name);
  // The job's output options take the new name under the output folder, beside the visible cell.
  FJobTable.OutputOptions(row).FileName = FFileOutPutPath + u'/' + name;
  // The focus is read before CloseRenameEdit, because hiding the edit takes the focus away.
  const bool focused = FRenameEdit->hasFocus();
  CloseRenameEdit();
  // Taken with Enter: the keyboard goes back to the list.
  if (focused) ui->lvFiles->setFocus();
}
