#include "FFmpegLogger.h"

#include "FFmpegStubs.h"
#include "MainThread.h"
#include "MyUtils.h"

#include <QFile>

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <deque>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

// The level last handed to the library; library lines above it are dropped.
std::atomic<int> LibraryLevel{AV_LOG_INFO};

// The one logger, and how many calls use it right now (library callbacks and
// queued lines firing). A logger that goes waits until no other thread uses it.
std::mutex SingletonLock;  // guards the three below
std::condition_variable SingletonIdle;
TFFLogger* Singleton = nullptr;
int UsesInFlight = 0;
thread_local int OwnUses = 0;  // the uses of the calling thread, further up its own stack

// The TLogDeferringMutexes the calling thread holds, and the lines it logged
// meanwhile, oldest first.
thread_local int DeferringLocksHeld = 0;
thread_local std::deque<TLogInfo> HeldLines;

// The TQuietLibraryLines scopes of the calling thread.
thread_local int QuietScopes = 0;

// The diagnostic copy of the log (BRIVANO_LOG_FILE).
class TLogFile {
public:
  TLogFile() {
    const char* name = std::getenv("BRIVANO_LOG_FILE");
    if (name && *name) FFile = std::fopen(name, "a");
  }
  ~TLogFile() { Close(); }
  void Write(const TLogInfo& AInfo) {
    static const char* const names[] = {"quiet", "panic", "fatal", "error", "warning", "info", "verbose", "debug"};
    std::lock_guard lock(FLock);
    if (!FFile) return;
    std::fprintf(FFile, "%u %s: %s\n", AInfo.ThreadID, names[AInfo.LogLevel], AInfo.LogMsg.toUtf8().constData());
    std::fflush(FFile);
  }
  // A line that comes later (from a thread still running at exit) is not written.
  void Close() {
    std::lock_guard lock(FLock);
    if (FFile) std::fclose(FFile);
    FFile = nullptr;
  }

private:
  std::mutex FLock;  // guards FFile
  FILE* FFile = nullptr;
};

TLogFile& LogFile() {
  static TLogFile file;
  return file;
}

}  // namespace

// One use of the logger: while it lives, the logger it holds is not destroyed
// on another thread. Empty when there is no logger (and ACreate is false).
class TLoggerUse {
public:
  explicit TLoggerUse(bool ACreate) {
    std::lock_guard lock(SingletonLock);
    if (!Singleton && ACreate) Singleton = new TFFLogger(nullptr, TFFLogger::TUnregistered{});
    FLogger = Singleton;
    if (FLogger) {
      ++UsesInFlight;
      ++OwnUses;
    }
  }
  ~TLoggerUse() {
    if (!FLogger) return;
    std::lock_guard lock(SingletonLock);
    --UsesInFlight;
    --OwnUses;
    SingletonIdle.notify_all();
  }
  TLoggerUse(const TLoggerUse&) = delete;
  TLoggerUse& operator=(const TLoggerUse&) = delete;
  explicit operator bool() const { return FLogger != nullptr; }
  TFFLogger* operator->() const { return FLogger; }

private:
  TFFLogger* FLogger;
};

namespace {

// The library calls this for every av_log of every thread. A message may be
// a fragment of a line; each thread's fragments are kept apart until a line
// feed completes them.
void AVLogCallback(void* AContext, int ALevel, const char* AFormat, va_list AArgs) {
  if (ALevel >= 0) ALevel &= 0xff;  // drop the colour bits some callers add
  if (ALevel > LibraryLevel.load() || QuietScopes > 0) return;

  thread_local std::string pending;
  if (AContext && pending.empty()) {
    const AVClass* cls = *static_cast<const AVClass* const*>(AContext);
    if (cls && cls->item_name) pending = FormatStd("[%s @ %p]", cls->item_name(AContext), AContext);
  }
  pending += VFormatStd(AFormat, AArgs);

  std::string::size_type eol;
  while ((eol = pending.find('\n')) != std::string::npos) {
    QString line = QString::fromUtf8(pending.data(), static_cast<qsizetype>(eol));
    pending.erase(0, eol + 1);
    TLoggerUse logger(true);
    logger->DispatchCallbackLine(CurrentThreadID(), ALevel, line);
  }
}

}  // namespace

TLogLevel AVToLogLevel(int ALevel) {
  int n = ALevel / 8 + 1;
  return static_cast<TLogLevel>(std::clamp(n, static_cast<int>(llQuiet), static_cast<int>(llDebug)));
}

TFFLogger::TFFLogger(QObject* AOwner, TUnregistered)
    : TFFBaseComponent(AOwner), FLogLevel(AVToLogLevel(LibraryLevel.load())) {}

TFFLogger::TFFLogger(QObject* AOwner) : TFFLogger(AOwner, TUnregistered{}) {
  {
    std::lock_guard lock(SingletonLock);
    if (!Singleton) {
      Singleton = this;
      return;
    }
  }
  throw std::logic_error("Allow creating only one instance of TFFLogger.");
}

TFFLogger::~TFFLogger() {
  std::unique_lock lock(SingletonLock);
  if (Singleton != this) return;
  Singleton = nullptr;  // from now on the callback finds no logger, or a new one
  // Calls in flight on other threads finish with this logger first. (This
  // thread's own are further up its stack and cannot be waited for.)
  SingletonIdle.wait(lock, [] { return UsesInFlight == OwnUses; });
}

TFFLogger& LoggerInstance() {
  std::lock_guard lock(SingletonLock);
  // A logger made here has no owner and stays (reachable) until the process ends.
  if (!Singleton) Singleton = new TFFLogger(nullptr, TFFLogger::TUnregistered{});
  return *Singleton;
}

void TFFLogger::InstallAVLogCallback() {
  Q_ASSERT(avutil.av_log_set_callback && avutil.av_log_set_level);
  avutil.av_log_set_callback(AVLogCallback);
  LoggerInstance().ApplyLogLevel();
}

void TFFLogger::ApplyLogLevel() {
  if (!avutil.av_log_set_level) return;
  LibraryLevel = LogLevelToAV(LogLevel());
  avutil.av_log_set_level(LibraryLevel.load());
}

void TFFLogger::SetLogLevel(TLogLevel AValue) {
  if (FLogLevel.exchange(AValue) != AValue) ApplyLogLevel();
}

TLogEvent TFFLogger::OnLog() const {
  std::lock_guard lock(FLock);
  return FOnLog;
}

void TFFLogger::SetOnLog(TLogEvent AValue) {
  std::lock_guard lock(FLock);
  FOnLog = std::move(AValue);
}

void TFFLogger::OptLogLevel(const QString& AArg) {
  static const struct { const char* Word; int Level; } words[] = {
      {"quiet", AV_LOG_QUIET}, {"panic", AV_LOG_PANIC},     {"fatal", AV_LOG_FATAL},
      {"error", AV_LOG_ERROR}, {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},
      {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG},
  };
  for (const auto& w : words) {
    if (AArg.compare(QLatin1String(w.Word), Qt::CaseInsensitive) == 0) {
      SetLogLevel(AVToLogLevel(w.Level));
      return;
    }
  }
  bool ok = false;
  int level = AArg.trimmed().toInt(&ok);
  if (!ok) throw EMediaError(Format("'%s' is not a valid integer value", AArg.toUtf8().constData()));
  SetLogLevel(AVToLogLevel(level));
}

bool TFFLogger::Passes(TLogLevel ALogLevel) const {
  const TLogLevel level = LogLevel();
  return ALogLevel <= level || (ALogLevel == llVerbose && level != llQuiet);
}

void TFFLogger::Log(QObject* ASender, TLogLevel ALogLevel, const QString& ALogMsg) {
  if (!Passes(ALogLevel)) return;
  Deliver({ASender, CurrentThreadID(), ALogLevel, ALogMsg});
}

void TFFLogger::Log(QObject* ASender, TLogLevel ALogLevel, const char* AFormat, ...) {
  if (!Passes(ALogLevel)) return;
  va_list args;
  va_start(args, AFormat);
  std::string text = VFormatStd(AFormat, args);
  va_end(args);
  Deliver({ASender, CurrentThreadID(), ALogLevel, QString::fromStdString(text)});
}

void TFFLogger::DispatchCallbackLine(uint32_t AThreadID, int ALibraryLevel, const QString& ALine) {
  Deliver({this, AThreadID, AVToLogLevel(ALibraryLevel), ALine});
}

void TFFLogger::Deliver(TLogInfo AInfo) {
  LogFile().Write(AInfo);
  if (!OnLog()) return;
  if (DeferringLocksHeld > 0) {
    HeldLines.push_back(std::move(AInfo));
    return;
  }
  Dispatch(std::move(AInfo));
}

void TFFLogger::Dispatch(TLogInfo AInfo) {
  if (!TriggerEventInMainThread() || IsMainThread()) {
    FireLogEvent(AInfo);
    return;
  }
  // A copy for the main thread; this thread does not wait for it. A burst of
  // lines goes as one call, which fires every line queued until it runs.
  {
    std::lock_guard lock(FPendingLock);
    FPending.push_back(std::move(AInfo));
  }
  PostToMainThread(TMainThreadKey{this, 1}, [] {
    if (TLoggerUse logger(false); logger) logger->FirePending();
  });
}

void TFFLogger::DispatchHeldLines() {
  // Taken first: a handler that logs (or takes such a lock again) starts a
  // list of its own.
  std::deque<TLogInfo> lines;
  lines.swap(HeldLines);
  if (lines.empty()) return;
  // The logger of now: the one that kept them may have gone meanwhile.
  TLoggerUse logger(false);
  if (!logger) return;
  for (TLogInfo& info : lines) logger->Dispatch(std::move(info));
}

TQuietLibraryLines::TQuietLibraryLines() { ++QuietScopes; }
TQuietLibraryLines::~TQuietLibraryLines() { --QuietScopes; }

void TLogDeferringMutex::lock() {
  FMutex.lock();
  ++DeferringLocksHeld;
}

bool TLogDeferringMutex::try_lock() {
  if (!FMutex.try_lock()) return false;
  ++DeferringLocksHeld;
  return true;
}

void TLogDeferringMutex::unlock() {
  FMutex.unlock();
  if (--DeferringLocksHeld == 0) TFFLogger::DispatchHeldLines();
}

TDeferredLogLines::TDeferredLogLines() { ++DeferringLocksHeld; }

TDeferredLogLines::~TDeferredLogLines() {
  if (--DeferringLocksHeld == 0) TFFLogger::DispatchHeldLines();
}

void TFFLogger::FirePending() {
  std::deque<TLogInfo> lines;
  {
    std::lock_guard lock(FPendingLock);
    lines.swap(FPending);
  }
  for (const TLogInfo& info : lines) FireLogEvent(info);
}

void TFFLogger::FireLogEvent(const TLogInfo& AInfo) const {
  if (TLogEvent handler = OnLog()) handler(AInfo.Sender, AInfo.ThreadID, AInfo.LogLevel, AInfo.LogMsg);
}
