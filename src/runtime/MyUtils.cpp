#include "MyUtils.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QThread>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include <cstdarg>
#include <condition_variable>
#include <cstdio>
#include <dlfcn.h>
#include <link.h>
#include <filesystem>
#include <memory>
#include <mutex>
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

#if defined(__SANITIZE_THREAD__)
// Qt is not built for ThreadSanitizer, so the lock of its event queue is
// invisible to it. What the queue guarantees (an event is posted before it is
// delivered) is told to it here, for the calls this unit posts.
void HandOver(void* AObject) { __tsan_release(AObject); }
void TakeOver(void* AObject) { __tsan_acquire(AObject); }
#else
void HandOver(void*) {}
void TakeOver(void*) {}
#endif

// Tells a waiting caller that its call ran, or was dropped undelivered.
class TCompletion {
public:
  void Finish() {
    std::lock_guard lock(FLock);
    FDone = true;
    FChanged.notify_all();
  }
  void Wait() {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [this] { return FDone; });
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FDone = false;
};

// A call for the main thread, posted as an event.
class TMainThreadCall : public QEvent {
public:
  static QEvent::Type CallType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  TMainThreadCall(std::function<void()> AMethod, std::shared_ptr<TCompletion> ACompletion)
      : QEvent(CallType()), FMethod(std::move(AMethod)), FCompletion(std::move(ACompletion)) {}
  // Also when the application goes before the call ran: the caller must not wait for ever.
  ~TMainThreadCall() override {
    if (FCompletion) FCompletion->Finish();
  }
  void Run() { FMethod(); }

private:
  std::function<void()> FMethod;
  std::shared_ptr<TCompletion> FCompletion;
};

// Receives the calls in the main thread.
class TMainThreadCaller : public QObject {
public:
  bool event(QEvent* AEvent) override {
    TakeOver(AEvent);
    if (AEvent->type() != TMainThreadCall::CallType()) return QObject::event(AEvent);
    static_cast<TMainThreadCall*>(AEvent)->Run();
    return true;
  }
};

void Post(std::function<void()> AMethod, std::shared_ptr<TCompletion> ACompletion) {
  static TMainThreadCaller* const caller = [] {
    auto* object = new TMainThreadCaller;  // lives as long as the process
    object->moveToThread(QCoreApplication::instance()->thread());
    return object;
  }();
  auto* call = new TMainThreadCall(std::move(AMethod), std::move(ACompletion));
  HandOver(call);
  QCoreApplication::postEvent(caller, call);  // Qt delivers the events of one thread in order, and deletes them
}

}  // namespace

void CallInMainThread(const std::function<void()>& AMethod) {
  if (IsMainThread()) {
    AMethod();
    return;
  }
  auto completion = std::make_shared<TCompletion>();
  Post(AMethod, completion);
  completion->Wait();
}

void PostToMainThread(std::function<void()> AMethod) {
  if (IsMainThread()) {
    AMethod();
    return;
  }
  Post(std::move(AMethod), nullptr);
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
