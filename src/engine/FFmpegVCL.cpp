// The task component's engines, its task list and the task operations:
// adding tasks, input and output files, exchanging, removing and clearing.
#include "FFmpegVCL.h"

#include "engine/Previewer.h"
#include "runtime/FFmpegLogger.h"
#include "runtime/FileIdentity.h"
#include "runtime/MyUtils.h"

#include <QApplication>

#include <stdexcept>

namespace {

// [[noreturn]] lets both Slot overloads return a reference after the check with no dummy path; for
// example, index 5 in a table of 3 raises "List index out of bounds (5)".
[[noreturn]] void RaiseIndexError(int AIndex) {
  throw std::out_of_range(FormatStd("List index out of bounds (%d)", AIndex));
}

// Checks the index as an int before converting it to size_t, so a negative index raises instead of
// wrapping to a huge position. Every per-file table and the task list go through this check.
template <typename T>
T& Slot(std::vector<T>& ASlots, int AIndex) {
  if (AIndex < 0 || AIndex >= static_cast<int>(ASlots.size())) RaiseIndexError(AIndex);
  return ASlots[static_cast<size_t>(AIndex)];
}

// The const overload serves the read-only accessors (FindAVProbe, InputOptions, OutputOptions,
// Items) with the same bounds rule.
template <typename T>
const T& Slot(const std::vector<T>& ASlots, int AIndex) {
  if (AIndex < 0 || AIndex >= static_cast<int>(ASlots.size())) RaiseIndexError(AIndex);
  return ASlots[static_cast<size_t>(AIndex)];
}

}  // namespace

// ---- TFFmpeg ------------------------------------------------------------------------

TFFmpeg::TFFmpeg(int AMaxFiles) : TCustomFFmpeg(AMaxFiles) {
  // Each of the three tables gets FMaxFiles null slots up front, so any index below the file limit
  // is valid and stays null until it is filled.
  FAVProbes.resize(static_cast<size_t>(FMaxFiles));
  FInputOptions.resize(static_cast<size_t>(FMaxFiles));
  FOutputOptions.resize(static_cast<size_t>(FMaxFiles));
}

TFFmpeg::~TFFmpeg() {
  // The run calls this class's preview window: no worker may run it while
  // the class is being taken down.
  StopAndWait();
  // The probes describe the engine's inputs: they go first.
  FAVProbes.clear();
  // The option copies are only kept, never read back, so their order after the probes does not
  // matter.
  FInputOptions.clear();
  FOutputOptions.clear();
}

// Makes the probe lazily, without a file, on first use; later calls for the same index return the
// same probe.
TAVProbe* TFFmpeg::GetAVProbe(int AIndex) {
  std::unique_ptr<TAVProbe>& probe = Slot(FAVProbes, AIndex);
  if (!probe) probe = std::make_unique<TAVProbe>();
  return probe.get();
}

// Never makes a probe, unlike GetAVProbe: a slot never used gives null.
TAVProbe* TFFmpeg::FindAVProbe(int AIndex) const { return Slot(FAVProbes, AIndex).get(); }

// Only clears a handle that is set; the probes themselves stay, so FindAVProbe still returns them
// after the run starts.
void TFFmpeg::DetachAVProbes() {
  for (const auto& probe : FAVProbes)
    if (probe && probe->FileHandle()) probe->SetFileHandle(nullptr);
}

// The record is copied into a new object that replaces any earlier copy in that slot; the caller
// keeps its own record.
void TFFmpeg::SetInputOptions(int AIndex, const TInputOptions& AOptions) {
  Slot(FInputOptions, AIndex) = std::make_unique<TInputOptions>(AOptions);
}

void TFFmpeg::SetOutputOptions(int AIndex, const TOutputOptions& AOptions) {
  Slot(FOutputOptions, AIndex) = std::make_unique<TOutputOptions>(AOptions);
}

// Reinitialises an existing copy only; a slot without one stays null rather than gaining a default
// record.
void TFFmpeg::ResetInputOptions(int AIndex) {
  if (auto& options = Slot(FInputOptions, AIndex)) InitInputOptions(*options);
}

void TFFmpeg::ResetOutputOptions(int AIndex) {
  if (auto& options = Slot(FOutputOptions, AIndex)) InitOutputOptions(*options);
}

// Null for a file slot that never got a record.
const TInputOptions* TFFmpeg::InputOptions(int AIndex) const { return Slot(FInputOptions, AIndex).get(); }
const TOutputOptions* TFFmpeg::OutputOptions(int AIndex) const { return Slot(FOutputOptions, AIndex).get(); }

std::unique_ptr<TPreviewWindow> TFFmpeg::CreatePreviewWindow() {
  // Windows need a widget application; without one the preview switches off.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
  return std::make_unique<TPreviewer>();
}

// ---- TFFmpegList ----------------------------------------------------------------------

int TFFmpegList::Add(std::unique_ptr<TFFmpeg> AEngine) {
  // The new engine's index equals the number of engines before the call.
  FList.push_back(std::move(AEngine));
  return Count() - 1;
}

void TFFmpegList::Clear() {
  // The engines are moved out first, so the list is already empty while each engine's destructor
  // stops and waits for its worker.
  std::vector<std::unique_ptr<TFFmpeg>> engines = TakeAll();
  engines.clear();
}

// std::exchange leaves FList empty and hands back its old contents in index order.
std::vector<std::unique_ptr<TFFmpeg>> TFFmpegList::TakeAll() { return std::exchange(FList, {}); }

void TFFmpegList::Delete(int AIndex) {
  // Called only for its bounds check. The engine is moved into a local so it is freed when the
  // function ends, after erase has shifted every later task down by one.
  Items(AIndex);
  std::unique_ptr<TFFmpeg> engine = std::move(FList[static_cast<size_t>(AIndex)]);
  FList.erase(FList.begin() + AIndex);
}

void TFFmpegList::Exchange(int AIndex1, int AIndex2) {
  // Both indices are checked before the swap, so a bad second index leaves the order unchanged;
  // swapping an index with itself is allowed.
  Items(AIndex1);
  Items(AIndex2);
  std::swap(FList[static_cast<size_t>(AIndex1)], FList[static_cast<size_t>(AIndex2)]);
}

TFFmpeg* TFFmpegList::Items(int AIndex) const { return Slot(FList, AIndex).get(); }

// Compares addresses only and gives -1 for an engine not in the list. It takes the base type so an
// event's sender can be looked up directly.
int TFFmpegList::IndexOf(const TCustomFFmpeg* AEngine) const {
  for (size_t i = 0; i < FList.size(); ++i)
    if (FList[i].get() == AEngine) return static_cast<int>(i);
  return -1;
}

void TFFmpegList::PauseAll() {
  // Walks every engine in index order; on an empty list it does nothing.
  for (const auto& engine : FList) engine->Pause();
}

void TFFmpegList::ResumeAll() {
  for (const auto& engine : FList) engine->Resume();
}

void TFFmpegList::StopAll(bool AWaitFor) {
  // Every engine hears the stop before any is waited for: a task near its
  // end would otherwise finish while the tasks before it stop.
  for (const auto& engine : FList) engine->StopOrTerminate(false);
  // The second pass is the blocking one: each call waits for its engine after every engine has
  // already been told to stop.
  if (AWaitFor)
    for (const auto& engine : FList) engine->StopOrTerminate(true);
}

void TFFmpegList::SetPreview(bool AValue) { SetPostHook(phPreview, AValue); }
void TFFmpegList::SetPreviewBitmap(bool AValue) { SetPostHook(phBitmap, AValue); }

void TFFmpegList::SetPostHook(TPostHook AHook, bool AValue) {
  // With no engines, the lock is not taken at all.
  if (FList.empty()) return;
  // A conversion thread holds the lock only while it converts and hands over
  // one picture, and waits for no other thread meanwhile.
  std::lock_guard lock(PostHookLock());
  for (const auto& engine : FList) {
    // Read, change and write back under the lock, so the other post hooks of the engine survive
    // the switch.
    TPostHooks hooks = engine->PostHooks();
    engine->SetPostHooks(AValue ? hooks.Include(AHook) : hooks.Exclude(AHook));
  }
}

// ---- Tasks ----------------------------------------------------------------------------------

// Counts an engine thread inside the component, for the waits of ClearTasks
// and the destructor.
class TCustomFFmpegVCL::TBusyScope {
public:
  explicit TBusyScope(TCustomFFmpegVCL& AOwner) : FOwner(AOwner) {
    // Incremented under FBusyLock, the lock the waits use to read FBusy.
    std::lock_guard lock(FOwner.FBusyLock);
    ++FOwner.FBusy;
  }
  ~TBusyScope() {
    std::lock_guard lock(FOwner.FBusyLock);
    --FOwner.FBusy;
    // notify_all wakes every waiter so each rechecks the count, since several waits may be pending
    // at once.
    FOwner.FBusyChanged.notify_all();
  }
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;

private:
  TCustomFFmpegVCL& FOwner;
};

// The input an engine opens for AddTask or AddInputFile, where a Stop
// without a run reaches it.
class TCustomFFmpegVCL::TOpeningScope {
public:
  TOpeningScope(TCustomFFmpegVCL& AOwner, TFFmpeg* AEngine) : FOwner(AOwner) {
    std::lock_guard lock(FOwner.FOpeningLock);
    // Registering under the same lock that Stop and InterruptAdding take means each of them either
    // sees this engine or ran before it was registered. That second case is covered by
    // FOpeningStopped.
    FOwner.FOpening = AEngine;
    if (FOwner.FOpeningStopped) AEngine->InterruptOpening();
  }
  ~TOpeningScope() {
    std::lock_guard lock(FOwner.FOpeningLock);
    // Cleared under the lock so that a later Stop never reaches an engine that may already be
    // freed.
    FOwner.FOpening = nullptr;
  }
  TOpeningScope(const TOpeningScope&) = delete;
  TOpeningScope& operator=(const TOpeningScope&) = delete;

private:
  TCustomFFmpegVCL& FOwner;
};

// The loader writes its failure text straight into FLastErrMsg.
bool TCustomFFmpegVCL::LoadAVLib(const TPathFileName& APath) { return FLibraries.Load(APath, FLastErrMsg); }

EMediaError TCustomFFmpegVCL::WorkingError(const char* AOperation) {
  // For example, WorkingError("AddTask") gives "Cannot AddTask while working.".
  return EMediaError(Format("Cannot %s while working.", AOperation));
}

void TCustomFFmpegVCL::CheckNotWorking(const char* AOperation) const {
  if (Working()) throw WorkingError(AOperation);
}

void TCustomFFmpegVCL::CheckTaskFiles() {
  struct TTaskFile {
    int Task;
    bool Output;
    QString Name;
    TFileIdentity Identity;
  };
  std::vector<TTaskFile> files;
  // Builds one flat list of every file of every task, each tagged with its task and with whether
  // it is an output.
  for (int t = 0; t < FFFmpegList.Count(); ++t) {
    const TFFmpeg* engine = Task(t);
    QStringList read;
    for (int i = 0; i < engine->nb_input_files(); ++i) read << engine->InputFileName(i);
    // The files its inputs' readers open besides (the parts of a join list).
    for (const QString& name : engine->ReadFileNames())
      if (!read.contains(name)) read << name;
    // A reader file already among the input names is listed once, so one task's list has no
    // duplicates from that source.
    for (const QString& name : read) files.push_back({t, false, name, TFileIdentity(name)});
    for (int i = 0; i < engine->nb_output_files(); ++i) {
      const QString name = engine->OutputFileName(i);
      files.push_back({t, true, name, TFileIdentity(name)});
    }
  }
  // Only outputs are checked, against every entry of other tasks by file identity rather than by
  // name. The same task may read and write one file. For example, task 0 writing a.mp4 while task
  // 1 reads it stops at the first clash with "Task 0: output file "a.mp4" is the input file
  // "a.mp4" of task 1".
  for (const TTaskFile& output : files) {
    if (!output.Output) continue;
    for (const TTaskFile& other : files) {
      if (other.Task == output.Task || other.Identity != output.Identity) continue;
      FLastErrMsg = Format("Task %d: output file \"%s\" is the %s file \"%s\" of task %d", output.Task,
                           output.Name.toUtf8().constData(), other.Output ? "output" : "input",
                           other.Name.toUtf8().constData(), other.Task);
      LoggerInstance().Log(this, llError, FLastErrMsg);
      throw WorkingError("StartTask");
    }
  }
}

bool TCustomFFmpegVCL::Working() const {
  // The flag is read under FTerminateLock because the run's threads change it.
  std::lock_guard lock(FTerminateLock);
  return FWorking;
}

bool TCustomFFmpegVCL::Terminated() const {
  std::lock_guard lock(FTerminateLock);
  return FTerminated;
}

std::unique_ptr<TFFmpeg> TCustomFFmpegVCL::NewEngine(int AMaxFiles) { return std::make_unique<TFFmpeg>(AMaxFiles); }

QString TCustomFFmpegVCL::StreamFileName(QIODevice* AStream, const QString& APrivateData) {
  // The stream's address is written as unsigned decimal; a stream at address 4096 with private
  // data "x" gives "stream:4096:x".
  return Format("stream:%llu:", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(AStream))) + APrivateData;
}

int TCustomFFmpegVCL::AddTask(const QString& AFileName, PInputOptions AOptions) {
  CheckNotWorking("AddTask");
  std::unique_ptr<TFFmpeg> engine;
  // Building the engine and opening its input sit in one try, so any exception becomes -1 with its
  // text. On any -1, the engine is freed by its unique_ptr and the list is unchanged.
  try {
    engine = NewEngine(FCustomMaxFiles);
    engine->PrepareTask();
    engine->OptVerbose(FVerbose);
    TPostHooks hooks;
    if (FPreview) hooks.Include(phPreview);
    if (FPreviewBitmap) hooks.Include(phBitmap);
    engine->SetPostHooks(hooks);  // no other thread knows the engine yet
    engine->SetOnPreviewBitmap([this](TCustomFFmpeg* ASender, const QImage& ABitmap, int AFrameNumber, int64_t APTS) {
      // Every relay holds a TBusyScope while it calls the component, which is how the waits of
      // ClearTasks and the destructor see engine threads still inside.
      TBusyScope busy(*this);
      DoPreviewBitmap(ASender, ABitmap, AFrameNumber, APTS);
    });
    if (!DoAddInputFile(engine.get(), AFileName, AOptions)) return -1;
  } catch (const std::exception& e) {
    FLastErrMsg = QString::fromUtf8(e.what());
    return -1;
  }
  // The progress and terminate relays are plugged in only after the input opened.
  engine->SetOnProgress([this](TCustomFFmpeg* ASender, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                               float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration,
                               int64_t ATotalDuration) {
    TBusyScope busy(*this);
    DoProgress(ASender, AFileIndex, AFrameNumber, AFPS, AQuality, ABitRate, ACurrentSize, ACurrentDuration,
               ATotalDuration);
  });
  engine->SetOnTerminate([this](TCustomFFmpeg* ASender) {
    TBusyScope busy(*this);
    DoTerminate(ASender);
  });
  return FFFmpegList.Add(std::move(engine));
}

int TCustomFFmpegVCL::AddTask(const QString& AFileName, const QString& AExtOptions) {
  CheckNotWorking("AddTask");
  // The record is a local, so the FileName that DoAddInputFile fills in never reaches the caller.
  TInputOptions options = InputOptionsFromText(AExtOptions);
  return AddTask(AFileName, &options);
}

int TCustomFFmpegVCL::AddTask(QIODevice* AStream, const QString& APrivateData, PInputOptions AOptions) {
  // Has no working check of its own; the AddTask it calls raises while Working.
  return AddTask(StreamFileName(AStream, APrivateData), AOptions);
}

// Applies the input record (when there is one) and opens the file as the
// engine's next input; on success the input's probe describes it. Raises
// what the options raise.
bool TCustomFFmpegVCL::DoAddInputFile(TFFmpeg* AEngine, const QString& AFileName, PInputOptions AOptions) {
  // The number of inputs already open is the slot of the new file's record and probe.
  const int index = AEngine->nb_input_files();
  if (AOptions) {
    if (AOptions->FileName.isEmpty()) AOptions->FileName = AFileName;
    AEngine->SetInputOptions(index, *AOptions);
    AEngine->ApplyInputOptions(*AOptions);
  }
  bool opened = false;
  {
    // The scope ends right after the open, so FOpening is cleared before the error text is read or
    // the probe is attached.
    const TOpeningScope opening(*this, AEngine);
    opened = AEngine->OpenInputFile(AFileName);
  }
  if (!opened) {
    FLastErrMsg = AEngine->LastErrMsg();
    return false;
  }
  // The probe of this slot (made here if needed) gets the handle of the input the open just added
  // at the same index.
  AEngine->GetAVProbe(index)->SetFileHandle(AEngine->Files().Finput_files[static_cast<size_t>(index)].get());
  return true;
}

bool TCustomFFmpegVCL::AddInputFile(int ATaskIndex, const QString& AFileName, PInputOptions AOptions) {
  CheckNotWorking("AddInputFile");
  TFFmpeg* engine = Task(ATaskIndex);
  // For example, with a limit of 20 and 20 inputs open, the call is refused with "max input files
  // 20 reached".
  if (engine->nb_input_files() >= engine->Files().FMaxFiles) {
    FLastErrMsg = Format("max input files %d reached", engine->Files().FMaxFiles);
    return false;
  }
  const int index = engine->nb_input_files();
  if (!AOptions) engine->ResetInputOptions(index);
  bool ok = false;
  try {
    ok = DoAddInputFile(engine, AFileName, AOptions);
  } catch (const std::exception& e) {
    FLastErrMsg = QString::fromUtf8(e.what());
  }
  // On failure the slot's copy is reset, so it does not describe a file that never opened.
  if (!ok) engine->ResetInputOptions(index);
  return ok;
}

bool TCustomFFmpegVCL::AddInputFile(int ATaskIndex, const QString& AFileName, const QString& AExtOptions) {
  CheckNotWorking("AddInputFile");
  TInputOptions options = InputOptionsFromText(AExtOptions);
  return AddInputFile(ATaskIndex, AFileName, &options);
}

bool TCustomFFmpegVCL::SetOutputFile(int ATaskIndex, const QString& AFileName, POutputOptions AOptions) {
  CheckNotWorking("SetOutputFile");
  TFFmpeg* engine = Task(ATaskIndex);
  if (engine->nb_output_files() >= engine->Files().FMaxFiles) {
    FLastErrMsg = Format("max output files %d reached", engine->Files().FMaxFiles);
    return false;
  }
  try {
    // CheckNotWorking and Task raise outside this try; only the adding itself turns exceptions
    // into false.
    return DoSetOutputFile(engine, AFileName, AOptions);
  } catch (const std::exception& e) {
    FLastErrMsg = QString::fromUtf8(e.what());
    return false;
  }
}

bool TCustomFFmpegVCL::DoSetOutputFile(TFFmpeg* AEngine, const QString& AFileName, POutputOptions AOptions) {
  const int index = AEngine->nb_output_files();
  // ApplyOutputRecord fills the defaults before the open, and ApplyNewStreamOptions uses them
  // after it.
  TStreamDefaults defaults;
  bool join = false;
  if (AOptions) {
    if (AOptions->FileName.isEmpty()) AOptions->FileName = AFileName;
    AEngine->SetOutputOptions(index, *AOptions);
    AEngine->ApplyOutputRecord(*AOptions, defaults,
                               [this](TCustomFFmpeg* ASender, QImage& ABitmap, int AFrameNumber, int64_t APTS,
                                      bool& AUpdate, bool& AStopHook) {
                                 TBusyScope busy(*this);
                                 DoCustomHook(ASender, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
                               });
    join = AOptions->Join;
  } else {
    // Without a record, any earlier copy in that slot is reset.
    AEngine->ResetOutputOptions(index);
  }
  if (AEngine->OpenOutputFile(AFileName, join) < 0) {
    FLastErrMsg = AEngine->LastErrMsg();
    // A failed open resets the copy as well, leaving the slot as if never used.
    AEngine->ResetOutputOptions(index);
    return false;
  }
  // KeepExisting takes precedence; NameOutputApart runs only when OtherName is set and
  // KeepExisting is not.
  if (AOptions && AOptions->KeepExisting)
    AEngine->KeepExistingFile(index, AOptions->OtherName, AOptions->OwnEarlierFile);
  else if (AOptions && AOptions->OtherName)
    AEngine->NameOutputApart(index, AOptions->OtherName);
  // An exception here reaches SetOutputFile's catch after the open succeeded, so nb_output_files
  // already counts this output.
  if (AOptions) AEngine->ApplyNewStreamOptions(AOptions->ExtOptions, defaults);
  return true;
}

bool TCustomFFmpegVCL::SetOutputFile(int ATaskIndex, const QString& AFileName, const QString& AExtOptions) {
  CheckNotWorking("SetOutputFile");
  TOutputOptions options = OutputOptionsFromText(AExtOptions);
  return SetOutputFile(ATaskIndex, AFileName, &options);
}

bool TCustomFFmpegVCL::SetOutputStream(int ATaskIndex, QIODevice* AStream, const QString& APrivateData,
                                       POutputOptions AOptions) {
  return SetOutputFile(ATaskIndex, StreamFileName(AStream, APrivateData), AOptions);
}

void TCustomFFmpegVCL::Exchange(int ATaskIndex1, int ATaskIndex2) {
  CheckNotWorking("Exchange");
  FFFmpegList.Exchange(ATaskIndex1, ATaskIndex2);
}

void TCustomFFmpegVCL::RemoveTask(int ATaskIndex) {
  CheckNotWorking("RemoveTask");
  // Later tasks move down one index; the engine is freed inside Delete.
  FFFmpegList.Delete(ATaskIndex);
}

TAVProbe* TCustomFFmpegVCL::GetTaskAVProbe(int ATaskIndex, int AFileIndex) {
  // Uses FindAVProbe, so asking never makes a probe.
  return Task(ATaskIndex)->FindAVProbe(AFileIndex);
}

void TCustomFFmpegVCL::SetPreview(bool AValue) {
  // Existing engines are switched first; the flag then makes tasks added later start with the same
  // hook (AddTask reads FPreview).
  FFFmpegList.SetPreview(AValue);
  FPreview = AValue;
}

void TCustomFFmpegVCL::SetPreviewBitmap(bool AValue) {
  FFFmpegList.SetPreviewBitmap(AValue);
  FPreviewBitmap = AValue;
}
