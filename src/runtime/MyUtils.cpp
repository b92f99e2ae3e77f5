#include "MyUtils.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <link.h>
#include <deque>
#include <filesystem>
#include <mutex>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

std::string VFormatStd(const char* AFormat, va_list AArgs) {
  va_list copy;
  va_copy(copy, AArgs);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, AFormat, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string text(static_cast<size_t>(n), '\0');
  std::vsnprintf(text.data(), text.size() + 1, AFormat, AArgs);
  return text;
}

std::string FormatStd(const char* AFormat, ...) {
  va_list args;
  va_start(args, AFormat);
  std::string text = VFormatStd(AFormat, args);
  va_end(args);
  return text;
}

QString Format(const char* AFormat, ...) {
  va_list args;
  va_start(args, AFormat);
  std::string text = VFormatStd(AFormat, args);
  va_end(args);
  return QString::fromStdString(text);
}

int64_t FileSize64(const QString& AFileName) {
  struct stat st {};
  if (AFileName.isEmpty() || ::stat(QFile::encodeName(AFileName).constData(), &st) != 0) return -1;
  return S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
}

QString AppFileName() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? QString() : QFile::decodeName(exe.c_str());
}

QString AppPath() {
  QString file = AppFileName();
  return file.left(file.lastIndexOf('/') + 1);
}

void SplitHead(QString& AText, const QString& ADelimiter, bool ACut, QString& AHead) {
  qsizetype p = ADelimiter.isEmpty() ? -1 : AText.indexOf(ADelimiter);
  if (p >= 0) {
    AHead = AText.left(p);
    if (ACut) AText = AText.mid(p + ADelimiter.size());
  } else {
    AHead = AText;
    if (ACut) AText.clear();
  }
}

QString FormatFileSize(int64_t ASize) {
  if (ASize > 1073741824) return Format("%.2f GB", static_cast<double>(ASize) / 1073741824);
  if (ASize > 1048576) return Format("%.2f MB", static_cast<double>(ASize) / 1048576);
  if (ASize > 1024) return Format("%.2f KB", static_cast<double>(ASize) / 1024);
  return Format("%lld Byte", static_cast<long long>(ASize));
}

QDateTime UnixTimeToLocalDateTime(int64_t ASeconds) {
  return QDateTime::fromSecsSinceEpoch(ASeconds).toLocalTime();
}

QString FormatDateTimeText(const QString& AFormat, const QDateTime& ADateTime) {
  // Picture letters as the program has always written them: y year, m month,
  // d day, h hour, n minute, s second, z millisecond; a run of one letter is one field.
  const QDate date = ADateTime.date();
  const QTime time = ADateTime.time();
  QString out;
  for (qsizetype i = 0; i < AFormat.size();) {
    const QChar c = AFormat[i].toLower();
    qsizetype run = 1;
    while (i + run < AFormat.size() && AFormat[i + run].toLower() == c) ++run;
    auto field = [&](int AValue, int AWidth) { out += QString::number(AValue).rightJustified(AWidth, '0'); };
    switch (c.unicode()) {
      case 'y': run >= 4 ? field(date.year(), 4) : field(date.year() % 100, 2); break;
      case 'm': field(date.month(), run >= 2 ? 2 : 1); break;
      case 'd': field(date.day(), run >= 2 ? 2 : 1); break;
      case 'h': field(time.hour(), run >= 2 ? 2 : 1); break;
      case 'n': field(time.minute(), run >= 2 ? 2 : 1); break;
      case 's': field(time.second(), run >= 2 ? 2 : 1); break;
      case 'z': field(time.msec(), run >= 3 ? 3 : 1); break;
      default: out += AFormat.mid(i, run); break;
    }
    i += run;
  }
  return out;
}

void PumpMessages(bool AUserInput) {
  if (QCoreApplication::instance())
    QCoreApplication::processEvents(AUserInput ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
}

bool IsMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

namespace {

// The calls that other threads hand to the main thread. They are handed over
// under a lock of our own, not through Qt's event queue, so that
// ThreadSanitizer sees the hand-over both ways; an eventfd that the main
// thread's event loop watches announces them. Set up when the application
// starts (in its thread) and closed when it ends: a call made then runs no
// more, and its caller goes on.
class TMainThreadCalls {
public:
  static TMainThreadCalls& Instance() {
    static TMainThreadCalls calls;
    return calls;
  }

  // The application's thread, while the application starts.
  void Open() {
    std::lock_guard lock(FLock);
    if (FEventFd >= 0) return;
    FEventFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (FEventFd < 0) return;
    auto* notifier = new QSocketNotifier(FEventFd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this] { Run(); });
    FClosed = false;
  }

  // When the application ends: pending calls are given up.
  void Close() {
    std::lock_guard lock(FLock);
    for (TCall* call : FQueue) call->Done = true;
    FQueue.clear();
    FClosed = true;
    FCond.notify_all();
    if (FEventFd >= 0) ::close(FEventFd);
    FEventFd = -1;
  }

  // False when the calls are not open (then the caller uses Qt's own way).
  bool Call(const std::function<void()>& AMethod) {
    TCall call{AMethod};
    std::unique_lock lock(FLock);
    if (FEventFd < 0) return FClosed;
    FQueue.push_back(&call);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(FEventFd, &one, sizeof one);
    FCond.wait(lock, [&call] { return call.Done; });
    return true;
  }

private:
  struct TCall {
    const std::function<void()>& Method;
    bool Done = false;
  };

  void Run() {
    std::unique_lock lock(FLock);
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(FEventFd, &count, sizeof count);
    while (!FQueue.empty()) {
      TCall* call = FQueue.front();
      FQueue.pop_front();
      lock.unlock();
      call->Method();
      lock.lock();
      call->Done = true;
      FCond.notify_all();
    }
  }

  std::mutex FLock;  // guards every field
  std::condition_variable FCond;
  std::deque<TCall*> FQueue;
  int FEventFd = -1;
  bool FClosed = false;
};

void OpenMainThreadCalls() {
  TMainThreadCalls::Instance().Open();
  qAddPostRoutine([] { TMainThreadCalls::Instance().Close(); });
}
Q_COREAPP_STARTUP_FUNCTION(OpenMainThreadCalls)

}  // namespace

void CallInMainThread(const std::function<void()>& AMethod) {
  if (IsMainThread()) {
    AMethod();
    return;
  }
  if (!TMainThreadCalls::Instance().Call(AMethod))
    QMetaObject::invokeMethod(QCoreApplication::instance(), AMethod, Qt::BlockingQueuedConnection);
}

uint32_t CurrentThreadID() { return static_cast<uint32_t>(::gettid()); }

void* LoadLibraryInPath(const std::string& AFolder, const std::string& AFileName, std::string& AError) {
  std::string path = AFileName;
  if (!AFolder.empty()) {
    std::error_code ec;
    std::string full = (std::filesystem::path(AFolder) / AFileName).string();
    if (std::filesystem::is_regular_file(full, ec)) path = full;
  }
  // A full path loads the folder's copy. Its own dependencies are found by
  // soname among the libraries loaded before it, which is why the loader loads
  // a set in dependency order.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* err = ::dlerror();
    AError = err ? err : "unknown error";
  }
  return handle;
}

void FreeLibraryHandle(void* AHandle) {
  if (AHandle) ::dlclose(AHandle);
}

void KeepLibraryMapped(void* AHandle) {
  struct link_map* map = nullptr;
  if (!AHandle || ::dlinfo(AHandle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return;
  // Opening a loaded library again with RTLD_NODELETE marks it never to unload.
  if (void* kept = ::dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) ::dlclose(kept);
}

void* FixupSymbol(const std::string& ALibName, void* AHandle, const char* AName, bool AOptional, bool AVariable) {
  ::dlerror();
  void* symbol = ::dlsym(AHandle, AName);
  if (!symbol && !AOptional) {
    const char* err = ::dlerror();
    throw EMediaError(FormatStd(AVariable ? "Load variable %s@%s error: %s" : "Load function %s@%s error: %s",
                                AName, ALibName.c_str(), err ? err : "not found"));
  }
  return symbol;
}
