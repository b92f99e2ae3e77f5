// The task component's runs: the scheduler (sequential or in worker threads),
// stop, pause and resume, the terminate reports and their delivery threads,
// and the relays of the engines' progress, preview and hook events.
#include "FFmpegVCL.h"

#include "runtime/MainThread.h"
#include "runtime/MyUtils.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <optional>
#include <pthread.h>
#include <typeinfo>

namespace {

// The kinds of the component's calls queued for the main thread; the index is the task's.
enum TReportKind { rkProgress = 1, rkPreview = 2 };

// A task's end comes after its progress and preview reports: those still
// queued for the main thread run (or are dropped) first.
void WaitForTaskReports(const TCustomFFmpegVCL* AComponent, int ATaskIndex) {
  for (const int kind : {rkProgress, rkPreview}) WaitForMainThreadCalls({AComponent, kind, ATaskIndex});
}

}  // namespace

// Task reports handed to report threads whose handlers have not returned.
// The final report of a run waits for them, so that it comes after every
// task's report. Shared with the report threads: a handler may destroy the
// component.
struct TCustomFFmpegVCL::TReportsOut {
  std::atomic<int> Count{0};  // raised by the scheduler under its lock
  std::mutex Lock;            // lowered under it, with Changed
  std::condition_variable Changed;

  void Returned() {
    std::lock_guard lock(Lock);
    --Count;
    Changed.notify_all();
  }
  void WaitForNone() {
    std::unique_lock lock(Lock);
    Changed.wait(lock, [this] { return Count.load() == 0; });
  }
};

// Delivers one terminate report in thread mode: a copy of the report to the
// handler, on a thread of its own; the final report (task -1) once every
// task's report is out. After the handler returned it touches only its own
// shared state, so the component may go meanwhile (a handler may destroy it).
class TCustomFFmpegVCL::TDoTerminateThread {
public:
  TDoTerminateThread(TTerminateEvent AOnTerminate, TCustomFFmpegVCL* ASender, const TTerminateInfo& ATerminateInfo,
                     std::shared_ptr<TReportsOut> AReportsOut)
      : FDone(std::make_shared<TDone>()) {
    FThread = std::thread([handler = std::move(AOnTerminate), ASender, info = ATerminateInfo, done = FDone,
                           out = std::move(AReportsOut)] {
      pthread_setname_np(pthread_self(), "TermReport");
      const bool final = info.TaskIndex < 0;
      if (final) out->WaitForNone();
      else WaitForTaskReports(ASender, info.TaskIndex);
      if (handler) handler(ASender, info);
      if (!final) out->Returned();
      std::lock_guard lock(done->Lock);
      done->Flag = true;
      done->Changed.notify_all();
    });
  }
  bool Done() const {
    std::lock_guard lock(FDone->Lock);
    return FDone->Flag;
  }
  bool IsCurrentThread() const { return FThread.get_id() == std::this_thread::get_id(); }
  // Waits until the report was delivered (pumping on the main thread: the
  // handler may wait for it) and joins the thread.
  void Join() {
    {
      std::unique_lock lock(FDone->Lock);
      WaitPumping(lock, FDone->Changed, [this] { return FDone->Flag; });
    }
    FThread.join();
  }
  // For a report thread that ends the component's life from its handler.
  void Detach() { FThread.detach(); }

private:
  struct TDone {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Flag = false;
  };
  std::shared_ptr<TDone> FDone;
  std::thread FThread;
};

TCustomFFmpegVCL::TCustomFFmpegVCL(QObject* AOwner)
    : TFFBaseComponent(AOwner), FAVProbe(std::make_unique<TAVProbe>()), FReportsOut(std::make_shared<TReportsOut>()) {}

TCustomFFmpegVCL::~TCustomFFmpegVCL() {
  Shutdown();
  // A report thread whose handler destroys the component ends by itself.
  {
    std::lock_guard lock(FReportLock);
    for (auto& thread : FReportThreads) thread->Detach();
    FReportThreads.clear();
  }
  FFFmpegList.Clear();
  FAVProbe.reset();
}

void TCustomFFmpegVCL::Shutdown() {
  // The senders stop (every engine thread has left the component and every
  // report thread has ended), then what they queued for the main thread goes.
  Stop(true);
  WaitForFinalReport();
  WaitUntilIdle();
  JoinReportThreads();
  CancelMainThreadCalls(this);
}

void TCustomFFmpegVCL::WaitUntilIdle() {
  std::unique_lock lock(FBusyLock);
  WaitPumping(lock, FBusyChanged, [this] { return FBusy == 0; });
}

void TCustomFFmpegVCL::WaitForFinalReport() {
  WaitPumping([this] {
    std::lock_guard lock(FTerminateLock);
    return !FWorking || FTerminated;
  });
}

void TCustomFFmpegVCL::JoinReportThreads() {
  for (;;) {
    std::unique_ptr<TDoTerminateThread> thread;
    {
      std::lock_guard lock(FReportLock);
      auto next = std::find_if(FReportThreads.begin(), FReportThreads.end(),
                               [](const auto& AThread) { return !AThread->IsCurrentThread(); });
      if (next == FReportThreads.end()) return;
      thread = std::move(*next);
      FReportThreads.erase(next);
    }
    thread->Join();
  }
}

void TCustomFFmpegVCL::ClearTasks() {
  {
    std::lock_guard lock(FTerminateLock);
    if (FWorking && !FTerminated) throw WorkingError("ClearTasks");
  }
  // The run has ended; the thread that gave its last report may still be
  // leaving the component. Its reports queued for the main thread come first.
  WaitUntilIdle();
  if (IsMainThread()) DrainMainThreadCalls(this);
  std::vector<std::unique_ptr<TFFmpeg>> engines;
  {
    std::lock_guard lock(FOpeningLock);
    FOpeningStopped = false;
  }
  {
    std::lock_guard lock(FTerminateLock);
    engines = FFFmpegList.TakeAll();
    FLastErrMsg.clear();
    FCompleteTasks = 0;
    FCurrentTask = -1;
    FPendingTasks = 0;
    FTerminated = FThreadMode = FWorking = false;
  }
  // The engines wait for their own threads as they go.
  engines.clear();
  JoinReportThreads();
}

// ---- Scheduler ----------------------------------------------------------------------

void TCustomFFmpegVCL::Start(int AThreadCount) {
  int tasks = 0;
  bool final = false;
  // Tasks are added and removed on the calling thread only, so the files are
  // compared before the lock: the refusal's log line reaches its handler with
  // no lock held.
  CheckNotWorking("StartTask");
  CheckTaskFiles();
  {
    std::lock_guard lock(FTerminateLock);
    if (FWorking) throw WorkingError("StartTask");
    tasks = FFFmpegList.Count();
    FCompleteTasks = 0;
    FCurrentTask = 0;
    FPendingTasks = tasks;
    FThreadCount = std::max(AThreadCount, 0);
    FTerminated = false;
    FFinalClaimed = false;
    FThreadMode = AThreadCount > 0;
    FWorking = true;
    if (tasks == 0) final = ClaimFinalReport();
  }
  if (final) {
    FireFinalTerminate();
    return;
  }
  // A run closes its inputs: from here on the probes describe nothing. Its
  // tasks' outputs never replace one another.
  const auto placed = std::make_shared<TRunPlacedFiles>();
  for (int i = 0; i < tasks; ++i) {
    Task(i)->DetachAVProbes();
    Task(i)->SetRunPlacedFiles(placed);
  }
  for (int started = 0; !FThreadMode || started < AThreadCount; ++started) {
    TFFmpeg* engine = nullptr;
    {
      std::lock_guard lock(FTerminateLock);
      engine = ClaimNextTask();
    }
    if (!engine) break;
    StartTask(engine);
  }
}

TFFmpeg* TCustomFFmpegVCL::ClaimNextTask() {
  if (FPendingTasks <= 0) return nullptr;
  --FPendingTasks;
  TFFmpeg* engine = Task(FCurrentTask++);
  engine->SetReportInterval(static_cast<int64_t>(FProgressInterval) * 1000);
  // Tasks at once share the machine; a single one takes what its codecs find useful.
  const int atOnce = std::min(FThreadCount, FFFmpegList.Count() - FCompleteTasks);
  // The cores this process may run on (its affinity), not all the machine has.
  const int cores = std::max(1, QThread::idealThreadCount());
  engine->SetCodecThreads(FThreadMode && atOnce > 1 ? std::max(1, cores / atOnce) : 0);
  return engine;
}

// A start that ends the task at once (no output, no input) reports its end
// from inside, which may start the following task in turn.
void TCustomFFmpegVCL::StartTask(TFFmpeg* AEngine) { AEngine->StartConvert(FThreadMode, FThreadPriority); }

void TCustomFFmpegVCL::StartNextTask() {
  TFFmpeg* engine = nullptr;
  {
    std::lock_guard lock(FTerminateLock);
    engine = ClaimNextTask();
  }
  if (engine) StartTask(engine);
}

void TCustomFFmpegVCL::Stop(bool AWaitFor) {
  bool working = false;
  {
    std::lock_guard lock(FTerminateLock);
    working = FWorking;
    if (working) FPendingTasks = 0;
  }
  if (!working) {
    // The open in progress alone; the adding goes on.
    std::lock_guard lock(FOpeningLock);
    if (FOpening) FOpening->Stop(false);
    return;
  }
  FFFmpegList.StopAll(AWaitFor);
  // On the main thread the stopped tasks' reports still queued for it come
  // before Stop returns.
  if (AWaitFor && IsMainThread()) DrainMainThreadCalls(this);
}

void TCustomFFmpegVCL::InterruptAdding() {
  // The open in progress and those after it.
  std::lock_guard lock(FOpeningLock);
  FOpeningStopped = true;
  if (FOpening) FOpening->InterruptOpening();
}

void TCustomFFmpegVCL::Pause() { FFFmpegList.PauseAll(); }
void TCustomFFmpegVCL::Resume() { FFFmpegList.ResumeAll(); }

// ---- Terminate reports ----------------------------------------------------------------

int TCustomFFmpegVCL::TaskIndexOf(TCustomFFmpeg* ASender) const {
  if (!dynamic_cast<TFFmpeg*>(ASender)) throw std::bad_cast();
  return FFFmpegList.IndexOf(ASender);
}

void TCustomFFmpegVCL::DeliverTerminate(const TTerminateInfo& AInfo) {
  if (!FThreadMode) {
    if (AInfo.TaskIndex >= 0) WaitForTaskReports(this, AInfo.TaskIndex);
    FOnTerminate(this, AInfo);
    return;
  }
  auto thread = std::make_unique<TDoTerminateThread>(FOnTerminate, this, AInfo, FReportsOut);
  // Threads whose report is out are joined as new ones come, after the lock
  // is let go.
  std::list<std::unique_ptr<TDoTerminateThread>> done;
  {
    std::lock_guard lock(FReportLock);
    for (auto it = FReportThreads.begin(); it != FReportThreads.end();) {
      const auto next = std::next(it);
      if ((*it)->Done() && !(*it)->IsCurrentThread()) done.splice(done.end(), FReportThreads, it);
      it = next;
    }
    FReportThreads.push_back(std::move(thread));
  }
  for (const auto& finished : done) finished->Join();
}

bool TCustomFFmpegVCL::ClaimFinalReport() {
  if (FFinalClaimed) return false;
  FFinalClaimed = true;
  // In thread mode the handler of the final report may clear the tasks at once.
  if (FThreadMode) FTerminated = true;
  return true;
}

// The scheduler's decisions are taken under the terminate lock; the reports
// and the next start come after it is let go.
void TCustomFFmpegVCL::DoTerminate(TCustomFFmpeg* ASender) {
  std::optional<TTerminateInfo> report;
  bool final = false;
  bool startNext = false;
  // The task's results are read first: the engine's run lock is never taken
  // under the scheduler's.
  const int index = TaskIndexOf(ASender);
  const TTerminateInfo result{index,
                              ASender->Finished(),
                              ASender->FatalException(),
                              ASender->FatalMessage(),
                              ASender->PlacedFileNames(),
                              ASender->PlacedFileStamps()};
  {
    std::lock_guard lock(FTerminateLock);
    if (FOnTerminate) {
      FTerminateInfo = result;
      report = FTerminateInfo;
      // Counted before a final report can be claimed: that one waits for it.
      if (FThreadMode) ++FReportsOut->Count;
    }
    ++FCompleteTasks;
    if (FPendingTasks < 1) {
      if (FCompleteTasks >= FFFmpegList.Count()) final = ClaimFinalReport();
    } else {
      // In sequential mode Start's loop starts the next one.
      startNext = FThreadMode;
    }
  }
  if (report) DeliverTerminate(*report);
  if (final) FireFinalTerminate();
  if (startNext) StartNextTask();
}

void TCustomFFmpegVCL::FireFinalTerminate() {
  if (FOnTerminate) {
    const TTerminateInfo info{-1, true, false, QString(), {}, {}};
    {
      std::lock_guard lock(FTerminateLock);
      FTerminateInfo = info;
    }
    DeliverTerminate(info);
  }
  std::lock_guard lock(FTerminateLock);
  FTerminated = true;
}

// ---- Relays ------------------------------------------------------------------------------
// Each fills its record under its lock, lets the lock go and then calls the
// handler (or queues the call for the main thread) with a copy.

void TCustomFFmpegVCL::DoCustomHook(TCustomFFmpeg* ASender, QImage& ABitmap, int AFrameNumber, int64_t APTS,
                                    bool& AUpdate, bool& AStopHook) {
  if (!FOnCustomHook) return;
  THookInfo info;
  {
    std::lock_guard lock(FHookLock);
    FHookInfo = {TaskIndexOf(ASender), &ABitmap, AFrameNumber, APTS, AUpdate, AStopHook};
    info = FHookInfo;
    FHookInfo.Bitmap = nullptr;
  }
  FOnCustomHook(this, &info);
  AUpdate = info.Update;
  AStopHook = info.StopHook;
}

void TCustomFFmpegVCL::DoPreviewBitmap(TCustomFFmpeg* ASender, const QImage& ABitmap, int AFrameNumber,
                                       int64_t APTS) {
  if (!FOnPreviewBitmap) return;
  TPreviewInfo info;
  {
    std::lock_guard lock(FPreviewLock);
    FPreviewInfo = {TaskIndexOf(ASender), ABitmap, AFrameNumber, APTS};
    info = FPreviewInfo;
    FPreviewInfo.Bitmap = QImage();
  }
  if (FTriggerEventInMainThread)
    PostToMainThread({this, rkPreview, info.TaskIndex}, [this, info] { FirePreviewBitmap(info); });
  else
    FirePreviewBitmap(info);
}

void TCustomFFmpegVCL::FirePreviewBitmap(const TPreviewInfo& AInfo) {
  if (FOnPreviewBitmap) FOnPreviewBitmap(this, AInfo);
}

void TCustomFFmpegVCL::DoProgress(TCustomFFmpeg* ASender, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                                  float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration,
                                  int64_t ATotalDuration) {
  if (!FOnProgress) return;
  TProgressInfo info;
  {
    std::lock_guard lock(FProgressLock);
    FProgressInfo = {TaskIndexOf(ASender), AFileIndex,     AFrameNumber,     AFPS,          AQuality,
                     ABitRate,             ACurrentSize,   ACurrentDuration, ATotalDuration};
    info = FProgressInfo;
  }
  if (FTriggerEventInMainThread)
    PostToMainThread({this, rkProgress, info.TaskIndex}, [this, info] { FireProgress(info); });
  else
    FireProgress(info);
}

void TCustomFFmpegVCL::FireProgress(TProgressInfo AInfo) {
  if (FOnProgress) FOnProgress(this, &AInfo);
}
