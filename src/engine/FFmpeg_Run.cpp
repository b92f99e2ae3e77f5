// Run control: starting a conversion on the caller's thread or in the
// engine's worker thread, pause, resume, stop, and the one terminate report
// per run.
#include "FFmpegPrivate.h"

#include "runtime/MainThread.h"
#include "runtime/MyUtils.h"

#include <cerrno>
#include <cstring>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Gives what a run freed back to the system. The allocator keeps freed memory
// in the arenas of the threads that used it (the conversion's and its
// codecs'), so without this a list of finished jobs would keep as much
// resident memory as its busiest runs needed.
// Under a sanitizer the sanitizer's allocator owns the heap, and glibc's trim
// would walk arenas that were never set up.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BRIVANO_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BRIVANO_SANITIZED_HEAP 1
#endif
#endif

void ReturnFreedMemory() {
#ifndef BRIVANO_SANITIZED_HEAP
  ::malloc_trim(0);
#endif
}

}  // namespace

bool TCustomFFmpeg::StartConvert(bool AUseThread, TThreadPriority APriority) {
  QString failure;
  {
    std::lock_guard lock(FRun->Lock);
    if (FConverting || FTerminated) return false;
    if (Fnb_output_files <= 0)
      failure = QStringLiteral("At least one output file must be specified");
    else if (Fnb_input_files == 0)
      failure = QStringLiteral("At least one input file must be specified");
    if (!failure.isEmpty()) {
      FTerminated = true;  // this call ends the run
    } else {
      FConverting = true;
      FBroken = false;
      FCreatingOutputs = false;
      FOpenStopped = FOpensRefused = false;
      FInterrupt.Reset();
      FOutputInterrupt.Reset();
      FFinished = false;
      if (AUseThread) {
        // An earlier run's worker was joined by PrepareTask, which a new run needs.
        FThreadActive = true;
        FRun->ConvertDone = false;
        FRun->Paused = false;
        FThread = std::thread(&TCustomFFmpeg::RunWorker, this, FRun, APriority);
      }
    }
  }
  if (!failure.isEmpty()) {
    CleanupConversion();
    SetFatal(failure);
    DoTerminate();
    return false;
  }
  if (!AUseThread) {
    DoConvert();
    return false;
  }
  return true;
}

void TCustomFFmpeg::RunWorker(std::shared_ptr<TRunControl> ARun, TThreadPriority APriority) {
  pthread_setname_np(pthread_self(), "Convert");
  ApplyThreadPriority(APriority);
  DoConvert();
  // From here on the engine may be gone: an OnTerminate handler may have
  // destroyed it. Only the shared run control is touched.
  {
    std::lock_guard lock(ARun->Lock);
    ARun->ConvertDone = true;
  }
  ARun->Changed.notify_all();
}

void TCustomFFmpeg::ApplyThreadPriority(TThreadPriority APriority) {
  const pid_t tid = ::gettid();
  sched_param param{};
  if (APriority == tpIdle) {
    if (::sched_setscheduler(tid, SCHED_IDLE, &param) != 0)
      Log(llWarning, Format("Cannot give the conversion thread the idle priority: %s", std::strerror(errno)));
    return;
  }
  // A thread started by another worker inherits its policy and nice value.
  ::sched_setscheduler(tid, SCHED_OTHER, &param);
  static const int niceValues[] = {0, 15, 10, 0, -5, -10, -15};
  const int nice = niceValues[APriority];
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0) return;
  const int error = errno;
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 0);
  Log(llWarning, Format("Cannot set the conversion thread's priority to nice %d (%s); it runs at normal priority",
                        nice, std::strerror(error)));
}

void TCustomFFmpeg::DoConvert() {
  FFinished = false;
  const auto guard = [this](auto AStep) {
    try {
      AStep();
    } catch (const FFmpegException& e) {
      SetFatal(e.Message());
    } catch (const std::exception& e) {
      SetFatal(QString::fromUtf8(e.what()));
    }
  };
  guard([this] { Transcode(); });
  guard([this] { CloseEncoderList(); });
  guard([this] { CloseDecoderList(); });
  guard([this] { CleanupConversion(); });
  ReturnFreedMemory();
  // The last step: the engine may be destroyed by the handler.
  guard([this] { DoTerminate(); });
}

void TCustomFFmpeg::DoTerminate() {
  {
    std::lock_guard lock(FRun->Lock);
    FConverting = false;
    FTerminated = true;
    FThreadActive = false;
    FRun->Paused = false;
  }
  // A copy: the handler may destroy the engine, and with it FOnTerminate.
  if (const TNotifyEvent handler = FOnTerminate) handler(this);
}

void TCustomFFmpeg::WaitWhilePaused() {
  std::unique_lock lock(FRun->Lock);
  const auto goOn = [this] { return !FRun->Paused || FBroken; };
  if (goOn()) return;
  FRun->Parked = true;
  FRun->Changed.notify_all();
  FRun->Changed.wait(lock, goOn);
  FRun->Parked = false;
}

void TCustomFFmpeg::Pause() {
  std::lock_guard lock(FRun->Lock);
  if (FThreadActive) FRun->Paused = true;
}

void TCustomFFmpeg::Resume() {
  {
    std::lock_guard lock(FRun->Lock);
    if (!FThreadActive || !FRun->Paused) return;
    FRun->Paused = false;
  }
  FRun->Changed.notify_all();
}

bool TCustomFFmpeg::Converting() const {
  std::lock_guard lock(FRun->Lock);
  return FConverting;
}

bool TCustomFFmpeg::Terminated() const {
  std::lock_guard lock(FRun->Lock);
  return FTerminated;
}

bool TCustomFFmpeg::Paused() const {
  std::lock_guard lock(FRun->Lock);
  return FRun->Paused;
}

bool TCustomFFmpeg::Parked() const {
  std::lock_guard lock(FRun->Lock);
  return FRun->Parked;
}

void TCustomFFmpeg::Stop(bool AWaitFor) {
  bool onWorker = false;
  {
    std::lock_guard lock(FRun->Lock);
    if (!FConverting) {
      // No run: the open in progress gives up, the ones after it do not.
      if (FOpeningInput) {
        FOpenStopped = true;
        FInterrupt.Raise();
      }
      return;
    }
    FBroken = true;
    FInterrupt.Raise();
    if (FCreatingOutputs) FOutputInterrupt.Raise();
    if (!FThreadActive) return;
    FRun->Paused = false;  // a paused worker must see the stop
    onWorker = FThread.get_id() == std::this_thread::get_id();
  }
  FRun->Changed.notify_all();
  // The worker itself (a handler of its events) cannot wait for its own end.
  if (AWaitFor && !onWorker) WaitForRun(&TRunControl::ConvertDone);
}

void TCustomFFmpeg::StopOrTerminate(bool AWaitFor) {
  {
    std::unique_lock lock(FRun->Lock);
    if (FConverting) {
      lock.unlock();
      Stop(AWaitFor);
      return;
    }
    if (FTerminated) {
      // A run that has just ended, or the terminate thread an earlier call
      // started, is waited for to its end, except on its own thread (a
      // handler of its report).
      const std::thread::id self = std::this_thread::get_id();
      const bool convert = AWaitFor && !FRun->ConvertDone && FThread.get_id() != self;
      const bool terminate = AWaitFor && !FRun->TerminateDone && FTermThread.get_id() != self;
      lock.unlock();
      if (convert) WaitForRun(&TRunControl::ConvertDone);
      if (terminate) WaitForRun(&TRunControl::TerminateDone);
      return;
    }
    // Never started: this call ends the run, so that a StartConvert racing
    // with it does nothing, and an input being opened for it gives up.
    FTerminated = true;
    RefuseOpensLocked();
    FRun->TerminateDone = false;
    FTermThread = std::thread([this, run = FRun] {
      pthread_setname_np(pthread_self(), "Terminate");
      DoTerminate();
      {
        std::lock_guard done(run->Lock);
        run->TerminateDone = true;
      }
      run->Changed.notify_all();
    });
  }
  if (AWaitFor) WaitForRun(&TRunControl::TerminateDone);
}

void TCustomFFmpeg::InterruptOpening() {
  std::lock_guard lock(FRun->Lock);
  RefuseOpensLocked();
}

void TCustomFFmpeg::RefuseOpensLocked() {
  FOpensRefused = true;
  FInterrupt.Raise();
}

TCustomFFmpeg::TInputOpening::TInputOpening(TCustomFFmpeg& AEngine) : FEngine(AEngine) {
  std::lock_guard lock(FEngine.FRun->Lock);
  FEngine.FOpeningInput = true;
}

TCustomFFmpeg::TInputOpening::~TInputOpening() {
  std::lock_guard lock(FEngine.FRun->Lock);
  FEngine.FOpeningInput = false;
  // The stop was for this open alone.
  if (FEngine.FOpenStopped && !FEngine.FOpensRefused) FEngine.FInterrupt.Reset();
  FEngine.FOpenStopped = false;
}

void TCustomFFmpeg::WaitForRun(bool TRunControl::*AFlag) {
  std::shared_ptr<TRunControl> run = FRun;
  std::unique_lock lock(run->Lock);
  WaitPumping(lock, run->Changed, [&] { return run.get()->*AFlag; });
}

void TCustomFFmpeg::JoinThreads() {
  const auto join = [this](std::thread& AThread, bool TRunControl::*AFlag) {
    if (!AThread.joinable()) return;
    if (AThread.get_id() == std::this_thread::get_id()) {
      // Destroyed by a handler on that very thread: it ends by itself.
      AThread.detach();
      return;
    }
    WaitForRun(AFlag);
    AThread.join();
  };
  join(FThread, &TRunControl::ConvertDone);
  join(FTermThread, &TRunControl::TerminateDone);
}

void TCustomFFmpeg::StopAndWait() {
  Stop(true);
  JoinThreads();
}
