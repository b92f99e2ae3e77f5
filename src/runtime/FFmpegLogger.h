// The process's one logger: collects the components' own log lines and the
// media libraries' lines (assembled per thread into whole lines) and hands
// each to OnLog.
#pragma once

#include "FFBaseComponent.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <deque>
#include <mutex>

enum TLogLevel { llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug };

// ord * 8 - 8: -8, 0, 8, ... 48, the media library's numbers.
constexpr int LogLevelToAV(TLogLevel ALevel) { return static_cast<int>(ALevel) * 8 - 8; }
// The library's number divided by 8 (toward zero), plus one, limited to the range.
TLogLevel AVToLogLevel(int ALevel);

struct TLogInfo {
  QObject* Sender = nullptr;
  uint32_t ThreadID = 0;
  TLogLevel LogLevel = llInfo;
  QString LogMsg;
};

using TLogEvent =
    std::function<void(QObject* ASender, uint32_t AThreadID, TLogLevel ALogLevel, const QString& ALogMsg)>;

// A mutex under which no log event fires. A line that a thread logs while it
// holds one or more of these is kept, and handed on (to OnLog, or posted for
// the main thread) in the order it was logged as soon as that thread has let
// go of the last of them, in the call that lets it go. A BasicLockable and
// Lockable (std::lock_guard, std::unique_lock); not for std::condition_variable.
class TLogDeferringMutex {
public:
  void lock();
  bool try_lock();
  void unlock();

private:
  std::mutex FMutex;
};

// While one lives, the lines the calling thread logs are kept, and handed on
// once it ends (or the thread's last TLogDeferringMutex is let go, whichever
// comes last): for a thread that holds a lock that is no mutex (a file's
// advisory lock) while it logs. Scopes nest; each belongs to the thread that
// made it.
class TDeferredLogLines {
public:
  TDeferredLogLines();
  ~TDeferredLogLines();
  TDeferredLogLines(const TDeferredLogLines&) = delete;
  TDeferredLogLines& operator=(const TDeferredLogLines&) = delete;
};

// While one lives, the media libraries' lines of the calling thread are
// dropped: for a second run of a library routine whose lines would repeat
// those of the first (the size limit's trial of a muxer). The components' own
// lines pass. Scopes nest; each belongs to the thread that made it.
class TQuietLibraryLines {
public:
  TQuietLibraryLines();
  ~TQuietLibraryLines();
  TQuietLibraryLines(const TQuietLibraryLines&) = delete;
  TQuietLibraryLines& operator=(const TQuietLibraryLines&) = delete;
};

// Exactly one logger exists at a time: constructing a second one throws
// std::logic_error("Allow creating only one instance of TFFLogger."). The one
// that exists is LoggerInstance(); when none does, LoggerInstance() creates
// one without owner, which then lives until the process ends.
//
// Threads: Log and the library callback run in any thread. With
// TriggerEventInMainThread (the default) OnLog runs on the main thread: a line
// logged there fires at once; a line logged on any other thread is posted to
// the main thread as a queued copy, and the logging thread goes on without
// waiting (so a worker that logs while it holds CodecOpenLock never waits for
// a main thread that waits for that lock). Lines of one thread reach OnLog in
// the order they were logged. Otherwise OnLog runs in the logging thread.
// OnLog is set and read on the main thread (in main-thread mode the handler is
// looked up when the line fires). A queued line's Sender may be gone by the
// time it fires: compare it, never call through it.
//
// Locks (the whole order: docs/ThreadsAndLocks.md). OnLog never fires while
// the logging thread holds a TLogDeferringMutex (CodecOpenLock, PostHookLock):
// a line logged under one (the library's lines of a codec open, a line of the
// engine's post hooks) is kept and handed on once that thread has let go of
// the last of them. The logger's own locks come after every other lock, take
// none, and none is held while OnLog runs. An OnLog that runs in the logging
// thread (TriggerEventInMainThread false, as in tools/ffconv, tools/catalogue
// and the tests' LogCapture) may still run while that thread holds another
// lock: the player's event-loop lock (a line of its display) or SDL's audio
// device lock (a line of its audio callback). Such a handler therefore takes
// no lock of the media components, calls no component (engine, task
// component, player, probe) and waits for no other thread (nor for the main
// thread); it may take a lock of its own that nothing else holds while
// calling out (to print whole lines), and it must not throw.
//
// Destroying the logger cuts the library callback off from it and waits for
// the callback's calls in flight on other threads (so an OnLog that runs in
// the logging thread must not wait for the thread that destroys the logger);
// queued lines that arrive after it went are dropped.
//
// When the environment variable BRIVANO_LOG_FILE names a file, every line that
// passes the level filter is also appended to it (in the logging thread, at
// once, also while the line itself is kept back).
class TFFLogger : public TFFBaseComponent {
public:
  explicit TFFLogger(QObject* AOwner = nullptr);
  ~TFFLogger() override;

  TLogLevel LogLevel() const { return FLogLevel.load(); }
  void SetLogLevel(TLogLevel AValue);
  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread.load(); }
  void SetTriggerEventInMainThread(bool AValue) { FTriggerEventInMainThread = AValue; }
  TLogEvent OnLog() const;
  void SetOnLog(TLogEvent AValue);

  // Hands the library our callback and the current level (after avutil loaded).
  static void InstallAVLogCallback();
  // Gives the library the level of LogLevel, when avutil is bound.
  void ApplyLogLevel();
  // A level word ("quiet" ... "debug", any case) or a library number; other
  // text throws EMediaError with the conversion's message.
  void OptLogLevel(const QString& AArg);

  void Log(QObject* ASender, TLogLevel ALogLevel, const QString& ALogMsg);
  // The message is formatted only when it passes the filter.
  void Log(QObject* ASender, TLogLevel ALogLevel, const char* AFormat, ...) __attribute__((format(printf, 4, 5)));
  void DispatchCallbackLine(uint32_t AThreadID, int ALibraryLevel, const QString& ALine);

private:
  struct TUnregistered {};
  TFFLogger(QObject* AOwner, TUnregistered);
  friend TFFLogger& LoggerInstance();
  friend class TLoggerUse;
  friend class TLogDeferringMutex;
  friend class TDeferredLogLines;

  bool Passes(TLogLevel ALogLevel) const;
  // Writes the log file's copy, then dispatches the line, or keeps it while
  // the calling thread holds a TLogDeferringMutex.
  void Deliver(TLogInfo AInfo);
  // OnLog now, or a copy posted for the main thread.
  void Dispatch(TLogInfo AInfo);
  // The calling thread's kept lines, dispatched (it has let go of its last
  // TLogDeferringMutex).
  static void DispatchHeldLines();
  void FireLogEvent(const TLogInfo& AInfo) const;
  // Main thread: fires the lines queued for it, oldest first.
  void FirePending();

  std::atomic<TLogLevel> FLogLevel;
  std::atomic<bool> FTriggerEventInMainThread{true};
  mutable std::mutex FLock;  // guards FOnLog
  TLogEvent FOnLog;
  std::mutex FPendingLock;  // guards FPending
  std::deque<TLogInfo> FPending;  // lines for the main thread
};

TFFLogger& LoggerInstance();
