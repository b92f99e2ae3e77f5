// The main window's add commands (one file, several files, a folder) and the
// add road that each of their files takes into the job table.
//
// A command walks its files in slices run from the event loop by FAddTimer:
// each slice adds files until SliceTime is used up, then the window repaints
// and takes its other events. A small pool (TProbeAhead) probes the files
// ahead of the walk, so that the main thread only sets up each file's task
// and row; the walk takes the probes' results in its own order, so rows,
// log lines and early ends are those of walking the files one by one. A
// slice that reaches a file whose result has not come in ends there, and
// that result, posted to the main thread, starts the next slice.
#include "Unit1.h"

#include "Controls.h"
#include "InputBlocker.h"
#include "JobEditing.h"
#include "Options.h"
#include "OutputOptionsMapping.h"
#include "ProbeAhead.h"
#include "Services.h"
#include "ui_MainWindow.h"

#include "probe/AVProbe.h"
#include "runtime/MyUtils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>
#include <vector>

namespace {

// A slice ends once it has run this long (plus the file it is at).
constexpr std::chrono::milliseconds SliceTime{20};

const QString AddDialogTitle = QStringLiteral("打开文件");
const QString FolderDialogTitle = QStringLiteral("选择目录");
const QString NoUsableFiles = QStringLiteral("在该目录没有发现可以用的视频或音频文件！");

}  // namespace

// A running add command.
struct TForm1::TAddRun {
  TAddRun(QObject* AWindow, TAddKind AKind, QStringList AFiles, int ARowsBefore)
      : Kind(AKind), Files(std::move(AFiles)), RowsBefore(ARowsBefore), Blocker(AWindow) {}

  const TAddKind Kind;
  const QStringList Files;  // in walk order
  const int RowsBefore;     // the table's rows before the command
  int Next = 0;             // the next file of the walk
  bool AnyAdded = false;
  // Why the converter refused an output, for the box at the end; empty: none refused.
  QString Refusal;
  // Where output names may go: the held paths worked out once, growing with
  // every job the command makes.
  TOutputNaming Naming;
  // Null: each file is probed on the main thread when the walk reaches it.
  std::unique_ptr<TProbeAhead> Probes;
  // Jobs made in this slice, not yet in the table.
  std::vector<TJob> Rows;
  TInputBlocker Blocker;
};

void TForm1::TAddRunDeleter::operator()(TAddRun* ARun) const { delete ARun; }

void TForm1::SetUpAdding() {
  FAddProbeThreads = TProbeAhead::DefaultWorkers();
  FAddTimer.setSingleShot(true);
  FAddTimer.setInterval(0);
  connect(&FAddTimer, &QTimer::timeout, this, &TForm1::AddSlice);
  connect(ui->actAddFile, &QAction::triggered, this, &TForm1::btnAddClick);
  connect(ui->actAddFiles, &QAction::triggered, this, &TForm1::Button8Click);
  connect(ui->N21, &QAction::triggered, this, &TForm1::Button12Click);
}

void TForm1::Button6Click() { ResetVideoGroup(FVideo); }

bool TForm1::LoadConverter() {
  if (FCinexa.AVLibLoaded() || FCinexa.LoadAVLib(AppPath() + QStringLiteral("LibAV"))) return true;
  FLog->Add(FCinexa.LastErrMsg());
  return false;
}

bool TForm1::PrepareAdd() {
  Button6Click();
  return LoadConverter();
}

void TForm1::btnAddClick() {
  if (Adding() || !PrepareAdd()) return;
  const QString file = FDialogs.OpenFileName(this, AddDialogTitle, FOpenDialogFilters);
  if (file.isEmpty() || !QFileInfo(file).isFile()) return;
  StartAdd(TAddKind::akOne, {file}, FJobTable.rowCount());
}

void TForm1::Button8Click() {
  if (Adding() || !PrepareAdd()) return;
  QStringList files = FDialogs.OpenFileNames(this, AddDialogTitle, FOpenDialogFilters);
  if (files.isEmpty() || !QFileInfo(files.front()).isFile()) return;
  std::reverse(files.begin(), files.end());
  StartAdd(TAddKind::akSeveral, std::move(files), FJobTable.rowCount());
}

void TForm1::Button12Click() {
  if (Adding()) return;
  const int rowsBefore = FJobTable.rowCount();
  if (!PrepareAdd()) return;
  const QString folder = FDialogs.ExistingFolder(this, FolderDialogTitle);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;
  std::optional<QStringList> files = GetFilenames(folder, QStringLiteral("*.*"));
  if (!files) return;
  std::reverse(files->begin(), files->end());
  StartAdd(TAddKind::akFolder, std::move(*files), rowsBefore);
}

std::optional<QStringList> TForm1::GetFilenames(const QString& AFilePath, const QString& AExtMask) const {
  if (AFilePath.isEmpty() || !QFileInfo(AFilePath).isDir()) return std::nullopt;
  QStringList masks;
  if (!AExtMask.isEmpty() && AExtMask != u"*.*" && AExtMask != u"*") masks << AExtMask;
  // Regular files and links to them; no device, pipe or socket, which an
  // open could wait on for ever.
  QStringList files;
  for (const QFileInfo& file :
       QDir(AFilePath).entryInfoList(masks, QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase))
    files << file.absoluteFilePath();
  return files;
}

std::optional<QStringList> TForm1::GetFilenamesEx(const QString& AFilePath, const QString& AExtMask) const {
  std::optional<QStringList> files = GetFilenames(AFilePath, AExtMask);
  if (!files) return std::nullopt;
  for (const QFileInfo& folder : QDir(AFilePath).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                                                               QDir::Name | QDir::IgnoreCase))
    if (const std::optional<QStringList> more = GetFilenames(folder.absoluteFilePath(), AExtMask)) *files += *more;
  return files;
}

void TForm1::StartAdd(TAddKind AKind, QStringList AFiles, int ARowsBefore) {
  FAdd.reset(new TAddRun(this, AKind, std::move(AFiles), ARowsBefore));
  TOutputNaming naming = Naming();
  for (const QString& path : std::as_const(naming.HeldPaths)) naming.HeldIdentities.insert(PathIdentity(path));
  naming.HeldPaths.clear();
  FAdd->Naming = std::move(naming);
  if (FAddProbeThreads > 0 && !FAdd->Files.isEmpty())
    FAdd->Probes = std::make_unique<TProbeAhead>(FAdd->Files, FAddProbeThreads, [this](int AIndex) {
      if (FAdd && AIndex == FAdd->Next) FAddTimer.start();
    });
  FAddTimer.start();
}

void TForm1::AddSlice() {
  if (!FAdd) return;
  QElapsedTimer clock;
  clock.start();
  bool ended = false, waiting = false;
  while (FAdd->Next < FAdd->Files.size()) {
    if (clock.elapsed() >= SliceTime.count()) break;
    const QString& file = FAdd->Files[FAdd->Next];
    // A file that went away ends the command.
    if (!QFileInfo(file).isFile()) {
      ended = true;
      break;
    }
    const std::optional<TProbeResult> probe =
        FAdd->Probes ? FAdd->Probes->Result(FAdd->Next) : ProbeFile(*FCinexa.AVProbe(), file);
    if (!probe) {
      waiting = true;  // still being probed: its result starts the next slice
      break;
    }
    ++FAdd->Next;
    const TAddStep step = AddFile(file, *probe);
    if (step == TAddStep::asAdded) FAdd->AnyAdded = true;
    if (step == TAddStep::asEnded || (step == TAddStep::asSkipped && FAdd->Kind == TAddKind::akOne)) {
      ended = true;
      break;
    }
  }
  FlushAddedRows();
  if (ended || FAdd->Next >= FAdd->Files.size())
    FinishAdd(!ended);
  else if (!waiting)
    FAddTimer.start();
}

TForm1::TAddStep TForm1::AddFile(const QString& AFileName, const TProbeResult& AProbe) {
  if (!AProbe.Loaded) {
    FLog->AddBlock(QStringLiteral("***File load error: ") + AProbe.ErrMsg);
    return TAddStep::asSkipped;
  }
  FVideo.Video_AddFileName = AFileName;
  TInputOptions input;
  int task = -1;
  QString error;
  try {
    task = FCinexa.AddTask(AFileName, &input);
    if (task < 0) error = FCinexa.LastErrMsg();
  } catch (const std::exception& e) {  // refused while converting
    error = QString::fromUtf8(e.what());
  }
  if (task < 0) {
    FLog->AddBlock(QStringLiteral("***File open error: ") + error);
    return TAddStep::asEnded;
  }
  LogTaskInfo(task);
  FT_Movie_PLayer_FileName = AFileName;

  Button5Click();
  TOutputOptions output;
  if (!Button13Click()) {  // the text is in the log
    FCinexa.RemoveTask(task);
    return TAddStep::asEnded;
  }
  bool ready = VideoGroupToOutputOptions(FVideo, output, error);
  if (ready) {
    ready = FCinexa.SetOutputFile(task, FVideo.Video_OutPutFileName, &output);
    if (!ready) error = FCinexa.LastErrMsg();
  }
  if (!ready) {
    FCinexa.RemoveTask(task);
    FLog->AddBlock(QStringLiteral("***Cannot do convert, error: ") + error);
    // An output folder that takes no file is named as the folder; any other
    // refusal in the converter's words.
    const QString folderError = OutputFolderError(FFileOutPutPath);
    FAdd->Refusal = folderError.isEmpty() ? error : folderError;
    return TAddStep::asEnded;
  }

  QueueAddedRow(AFileName, AProbe, task, input, output);
  FLog->AddBlock(QStringLiteral("***Can do convert."));
  return TAddStep::asAdded;
}

// The probe's information text of the task's file goes to the log.
void TForm1::LogTaskInfo(int ATask) {
  if (TAVProbe* probe = FCinexa.GetTaskAVProbe(ATask, 0)) {
    QString info = probe->FileInfoText();
    info.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (info.endsWith(u'\n')) info.chop(1);
    FLog->Add(QString());
    FLog->Add(info);
  }
}

// The new job's row waits with the slice's other rows; its names are held
// against the next files of the command.
void TForm1::QueueAddedRow(const QString& AFileName, const TProbeResult& AProbe, int ATask,
                           const TInputOptions& AInput, const TOutputOptions& AOutput) {
  TJob job;
  TJobCells& cells = job.Cells;
  cells[colInputFile] = AFileName;
  cells[colDuration] = DurationText(AProbe.Duration);
  cells[colFileSize] = MBText(AProbe.FileSize);
  cells[colOutputFile] = FileNamePart(FVideo.Video_OutPutFileName);
  cells[colTaskNo] = QString::number(ATask + 1);
  cells[colFormatChoice] =
      QString::number(FormatChoiceCode(ui->bsSkinOfficeComboBox2->ItemIndex(), ui->bsSkinOfficeComboBox1->ItemIndex()));
  TParamChoices positions{};
  for (int i = 0; i < PresetBoxCount; ++i) positions[i] = FParamBoxes[i]->ItemIndex();
  cells[colParamChoice] = ParamChoiceCode(positions);
  const QStringList params = AddRoadParamColumns(AOutput);
  std::copy(params.begin(), params.end(), cells.begin() + colVideoCodec);
  job.Input = AInput;
  job.Output = AOutput;
  FAdd->Naming.HeldIdentities.insert(PathIdentity(AFileName));
  FAdd->Naming.HeldIdentities.insert(PathIdentity(AOutput.FileName));
  FAdd->Rows.push_back(std::move(job));
}

void TForm1::FlushAddedRows() {
  if (!FAdd || FAdd->Rows.empty()) return;
  std::vector<TJob> rows = std::move(FAdd->Rows);
  FAdd->Rows.clear();
  FJobTable.AddJobs(std::move(rows));
}

TOutputNaming TForm1::FillNaming() const {
  // The add road settles its names against every path the jobs hold. The
  // format change reads no name from the fill (it names its row itself), so
  // the paths are not worked out there: with many jobs that costs a
  // selection more than everything else it does.
  if (FAdd) return FAdd->Naming;
  TOutputNaming naming;
  naming.Folder = FFileOutPutPath;
  naming.Overwrite = FOptions.OverwriteFile();
  return naming;
}

void TForm1::FinishAdd(bool AWalkPassed) {
  FlushAddedRows();
  const TAddKind kind = FAdd->Kind;
  const int rowsBefore = FAdd->RowsBefore;
  const bool added = FAdd->AnyAdded;
  const QString refusal = FAdd->Refusal;
  FAddTimer.stop();
  FAdd.reset();  // the user's input goes through again

  const int rows = FJobTable.rowCount();
  const bool select = kind == TAddKind::akOne ? added : AWalkPassed && rows > 0;
  if (select) {
    SelectJob(rows - 1);
    ui->lvFiles->setFocus();
  }
  if (kind == TAddKind::akFolder && AWalkPassed && rows <= rowsBefore) FDialogs.Information(this, NoUsableFiles);
  // The log is not shown: a refused output is said where the user looks.
  if (!refusal.isEmpty()) FDialogs.Warning(this, refusal);
  emit AddFinished();
}

void TForm1::CancelAdd() {
  if (!FAdd) return;
  FlushAddedRows();
  FAddTimer.stop();
  FAdd.reset();
  emit AddFinished();
}
