// The main window's conversion: start, stop, pause and resume, the
// converter's progress and terminate reports, the end of the work and its
// action, and the converter's part in closing.
#include "Unit1.h"

#include "Controls.h"
#include "JobEditing.h"
#include "Options.h"
#include "OutputName.h"
#include "OutputOptionsMapping.h"
#include "Services.h"
#include "ui_MainWindow.h"

#include "runtime/MainThread.h"
#include "runtime/MyUtils.h"

#include <QFileInfo>
#include <QScopedValueRollback>

#include <exception>

void TForm1::SetUpConversion() {
  connect(ui->actStart, &QAction::triggered, this, &TForm1::btnStartClick);
  connect(ui->actStartMenu, &QAction::triggered, this, &TForm1::btnStartClick);
  connect(ui->actStop, &QAction::triggered, this, &TForm1::btnStopClick);
  connect(ui->actPause, &QAction::triggered, this, &TForm1::btnPauseClick);
  connect(ui->actResume, &QAction::triggered, this, &TForm1::btnResumeClick);

  FCinexa.SetOnProgress([this](TCustomFFmpegVCL* ASender, PProgressInfo AInfo) { CinexaProgress(ASender, AInfo); });
  FCinexa.SetOnTerminate(
      [this](TCustomFFmpegVCL* ASender, const TTerminateInfo& AInfo) { CinexaTerminate(ASender, AInfo); });
  // The live preview follows the options from their first load on.
  FCinexa.SetPreview(FOptions.ShowPreview());
  FOptions.SetOnShowPreview([this](TOptions*, bool AValue) { FCinexa.SetPreview(AValue); });
  SetConvertState(IdleState(FJobTable.rowCount()));
}

void TForm1::SetConvertState(TConvertState AState) {
  FConvertState = AState;
  const auto enabled = [AState](TConvertCommand ACommand) { return CommandEnabled(AState, ACommand); };
  for (QAction* add : {ui->actAdd, ui->actAddFile, ui->actAddFiles, ui->N21}) add->setEnabled(enabled(ccAdd));
  ui->actRemove->setEnabled(enabled(ccRemove));
  ui->N26->setEnabled(enabled(ccRename));
  ui->bsSkinButton21->setEnabled(enabled(ccRename));
  ui->actClear->setEnabled(enabled(ccClear));
  ui->actStart->setEnabled(enabled(ccStart));
  ui->actStartMenu->setEnabled(enabled(ccStartMenu));
  ui->actStop->setEnabled(enabled(ccStop));
  ui->actPause->setEnabled(enabled(ccPause));
  ui->actResume->setEnabled(enabled(ccResume));
  // The toolbar's places of pause and resume: a place that changes (shown,
  // hidden) sets its button's enabled state from its own, so each place
  // follows its command too.
  FPauseButton->setEnabled(enabled(ccPause));
  FResumeButton->setEnabled(enabled(ccResume));
  FPauseButton->setVisible(!ResumeShown(AState));
  FResumeButton->setVisible(ResumeShown(AState));
  if (enabled(ccSettings))
    Button23Click();
  else
    Button22Click();
}

void TForm1::Button22Click() {
  // The boxes keep their own states (a format without video disables four of
  // them): the group around them is what locks.
  ui->grpPresets->setEnabled(false);
  ui->bsSkinOfficeComboBox2->setEnabled(false);
  ui->bsSkinOfficeComboBox2->update();
  ui->bsSkinOfficeComboBox1->setEnabled(false);
  ui->bsSkinButton5->setEnabled(false);
}

void TForm1::Button23Click() {
  ui->grpPresets->setEnabled(true);
  ui->bsSkinOfficeComboBox2->setEnabled(true);
  ui->bsSkinOfficeComboBox2->update();
  ui->bsSkinOfficeComboBox1->setEnabled(true);
  ui->bsSkinButton5->setEnabled(true);
}

void TForm1::btnStartClick() {
  if (!CommandEnabled(FConvertState, ccStart) && !CommandEnabled(FConvertState, ccStartMenu)) return;
  // An add command still walking its files holds tasks that are not rows yet.
  if (Adding()) return;
  // After a Stop the tasks may still be delivering their final report.
  if (FCinexa.Working() && !FCinexa.Terminated()) return;
  FCinexa.SetThreadPriority(ThreadPriorityOf(FOptions.ThreadPriority()));
  FCinexa.SetPreview(FOptions.ShowPreview());
  if (!button28Click()) return;
  // The window began to close while the tasks were added (a signal ended an
  // input's open): nothing starts.
  if (!*FReportsOpen) return;
  FStopRequested = false;
  SetConvertState(csConverting);
  try {
    FCinexa.Start(FOptions.ThreadCount());
  } catch (const std::exception& e) {
    // The converter found a file that one task writes and another uses: nothing started.
    FLog->Add(QString::fromUtf8(e.what()));
    FLog->Add(FCinexa.LastErrMsg());
    SetConvertState(IdleState(FJobTable.rowCount()));
  }
}

bool TForm1::button28Click() {
  if (!LoadConverter()) return false;
  try {
    FCinexa.ClearTasks();
  } catch (const std::exception& e) {
    FLog->Add(QString::fromUtf8(e.what()));
    return false;
  }
  // No report thread exists now: the next run's threads read the new number.
  ++FRun;
  FTaskJobs.clear();
  QStringList failures;
  // Without overwriting, a name taken now or when the file is put in place
  // gets the next free one; with it, a name that holds the file another job
  // of this run put there (one the output folder takes for the same name)
  // does.
  const bool overwrite = FOptions.OverwriteFile();
  const QStringList outputs = SettleStartOutputs(FJobTable, FFileOutPutPath, overwrite);
  const std::vector<TOutputNamer> namers = StartOutputNamers(FJobTable, FFileOutPutPath, outputs);
  for (int row = 0; row < FJobTable.rowCount(); ++row) {
    QString error;
    if (AddJobTask(row, outputs[row], namers[static_cast<size_t>(row)], !overwrite, error)) continue;
    // The row's job cannot run; the others keep their tasks and reports.
    FLog->AddBlock(error);
    FJobTable.SetCell(row, colProgress, QStringLiteral("N/A"));
    failures << error;
  }
  if (!failures.isEmpty()) FDialogs.Warning(this, failures.join(u'\n'));
  return true;
}

bool TForm1::AddJobTask(int ARow, const QString& AOutputPath, const TOutputNamer& AOtherName, bool AKeepExisting,
                        QString& AError) {
  TInputOptions& input = FJobTable.InputOptions(ARow);
  input.FileName = FJobTable.Cell(ARow, colInputFile);
  const int task = FCinexa.AddTask(input.FileName, &input);
  if (task < 0) {
    AError = QStringLiteral("***File open error: ") + FCinexa.LastErrMsg();
    return false;
  }
  QStringList columns;
  for (int column = FirstParamColumn; column < FirstParamColumn + ParamColumnCount; ++column)
    columns << FJobTable.Cell(ARow, column);
  TOutputOptions& output = FJobTable.OutputOptions(ARow);
  QString error;
  bool ok = ParamColumnsToOutputOptions(ParamColumnsFromList(columns), output, error);
  if (ok) {
    output.FileName = AOutputPath;
    output.KeepExisting = AKeepExisting;
    output.OtherName = AOtherName;
    ok = FCinexa.SetOutputFile(task, AOutputPath, &output);
    if (!ok) error = FCinexa.LastErrMsg();
  }
  if (!ok) {
    FCinexa.RemoveTask(task);
    AError = QStringLiteral("***Cannot do convert, error: ") + error;
    return false;
  }
  FTaskJobs.push_back(FJobTable.JobIdOfRow(ARow));
  return true;
}

void TForm1::btnStopClick() {
  if (!CommandEnabled(FConvertState, ccStop)) return;
  FStopRequested = true;
  SetConvertState(csStopping);
  FCinexa.Stop(true);
}

void TForm1::btnPauseClick() {
  if (!CommandEnabled(FConvertState, ccPause)) return;
  SetConvertState(csPaused);
  FCinexa.Pause();
}

void TForm1::btnResumeClick() {
  if (!CommandEnabled(FConvertState, ccResume)) return;
  SetConvertState(csConverting);
  FCinexa.Resume();
}

int TForm1::RowOfTask(int ATask) const {
  if (ATask < 0 || ATask >= static_cast<int>(FTaskJobs.size())) return -1;
  return FJobTable.RowOfJob(FTaskJobs[static_cast<size_t>(ATask)]);
}

void TForm1::CinexaProgress(TCustomFFmpegVCL*, PProgressInfo AProgressInfo) {
  if (!*FReportsOpen || !AProgressInfo) return;
  const int row = RowOfTask(AProgressInfo->TaskIndex);
  if (row < 0) return;
  const TProgressInfo& info = *AProgressInfo;
  FJobTable.SetCells(row, colProgress,
                     {ProgressText(info.CurrentDuration, info.TotalDuration),
                      info.FPS > 0 ? QString::number(info.FPS) : FJobTable.Cell(row, colFps),
                      SecToDate(info.CurrentDuration / 1000000), MBText(info.CurrentSize)});
}

void TForm1::CinexaTerminate(TCustomFFmpegVCL*, const TTerminateInfo& ATerminateInfo) {
  if (!*FReportsOpen) return;
  PostToMainThread([this, open = FReportsOpen, info = ATerminateInfo, run = FRun] {
    // The window is gone, or going, once closing began.
    if (*open) TerminateReport(info, run);
  });
}

void TForm1::TerminateReport(const TTerminateInfo& AInfo, int ARun) {
  if (ARun != FRun) return;
  QString failure = AInfo.ExceptionMsg;
  if (AInfo.TaskIndex >= 0) {
    const int row = RowOfTask(AInfo.TaskIndex);
    // The name the output went under: another one where it kept a file.
    const QString placed = AInfo.OutputFiles.value(0);
    if (row >= 0 && !placed.isEmpty()) FJobTable.SetCell(row, colOutputFile, FileNamePart(placed));
    // The file this run left is the one the row's next run may replace.
    if (row >= 0 && !AInfo.OutputStamps.empty() && AInfo.OutputStamps.front())
      FJobTable.OutputOptions(row).OwnEarlierFile = AInfo.OutputStamps.front();
    if (AInfo.Finished) {
      FJobTable.SetCell(row, colProgress, QStringLiteral("100%"));
    } else if (AInfo.Exception && row >= 0) {
      // The row tells the failure after its box is gone; the box names the file.
      FJobTable.SetCell(row, colProgress, QStringLiteral("失败"));
      failure = FJobTable.Cell(row, colInputFile) + u'\n' + AInfo.ExceptionMsg;
    } else if (row >= 0) {
      // Stopped: its last report may have told the whole length, but no
      // finished file is in place.
      FJobTable.SetCell(row, colProgress, UnfinishedProgressText(FJobTable.Cell(row, colProgress)));
    }
  } else {
    SetConvertState(FStopRequested ? csStopped : csFinished);
    AfterDone();
  }
  if (AInfo.Exception) ShowFailure(failure);
}

void TForm1::ShowFailure(const QString& AText) {
  // One box at a time: reports that come while a box is open wait for it.
  FFailures.push_back(AText);
  if (FShowingFailure) return;
  QScopedValueRollback showing(FShowingFailure, true);
  while (!FFailures.empty()) {
    const QString text = FFailures.front();
    FFailures.pop_front();
    FDialogs.Warning(this, text);
  }
}

void TForm1::AfterDone() {
  switch (FOptions.AfterDone()) {
    case adOpenFolder: Button20Click(); break;
    case adPowerOff: Button25Click(); break;
    case adPlaySound: Button29Click(); break;
    case adNothing: break;
  }
}

void TForm1::Button25Click() { FActions.PowerOff(); }

void TForm1::Button29Click() {
  const QString sound = AppPath() + QStringLiteral("sounds/ring001.wav");
  if (QFileInfo(sound).isFile()) FActions.PlaySound(sound);
}

void TForm1::CloseConversion() {
  // The converter's events are detached: its reports from here on, and those
  // posted before, go nowhere. Then its tasks stop, waited for.
  *FReportsOpen = false;
  FOptions.SetOnShowPreview(nullptr);
  FCinexa.Stop(true);
}
