/*
 * Formats printf-style text into std::string and QString, reads file sizes and the program's own
 * path from the system, splits text, writes size and date-time texts, and wraps dlopen and dlsym
 * for the library loader. VFormatStd does all the formatting; FormatStd and Format only pass their
 * arguments on. A handle from LoadLibraryInPath is what FixupSymbol, KeepLibraryMapped and
 * FreeLibraryHandle take.
 */
#include "MyUtils.h"

#include <QFile>

#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <link.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

std::string VFormatStd(const char* AFormat, va_list AArgs) {
  // A va_list is used up by one vsnprintf, so the measuring pass runs on a copy and AArgs stays
  // fresh for the second pass.
  va_list copy;
  va_copy(copy, AArgs);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, AFormat, copy);
  va_end(copy);
  // A negative count is a formatting error and gives an empty string.
  if (n < 0) return {};
  // n leaves out the terminator, so 255 characters still fit the 256-byte buffer; 256 or more take
  // the heap pass.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string text(static_cast<size_t>(n), '\0');
  // size() + 1 lets vsnprintf put its terminating null in the string's own terminator slot, so all
  // n characters are kept.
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
  // An empty name or a failed stat gives -1; a folder gives 0.
  if (AFileName.isEmpty() || ::stat(QFile::encodeName(AFileName).constData(), &st) != 0) return -1;
  return S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
}

QString AppFileName() {
  std::error_code ec;
  // The /proc/self/exe link names the running executable; when it cannot be read, the result is
  // empty.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? QString() : QFile::decodeName(exe.c_str());
}

QString AppPath() {
  QString file = AppFileName();
  // With no '/', lastIndexOf gives -1 and left(0) is empty.
  return file.left(file.lastIndexOf('/') + 1);
}

void SplitHead(QString& AText, const QString& ADelimiter, bool ACut, QString& AHead) {
  // An empty delimiter counts as not found, so the whole text becomes the head.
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
  // The tests are strict: 1024 bytes gives "1024 Byte", while 1536 gives "1.50 KB".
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
    // Letters are matched without case, so "yyyy-MM" gives runs of 4, 1 and 2.
    qsizetype run = 1;
    while (i + run < AFormat.size() && AFormat[i + run].toLower() == c) ++run;
    auto field = [&](int AValue, int AWidth) { out += QString::number(AValue).rightJustified(AWidth, '0'); };
    switch (c.unicode()) {
      // Fewer than four y's give two digits, so 2024 becomes "24"; any character that is not a
      // picture letter is copied as it is.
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

// gettid returns the kernel's thread id, not the pthread handle.
uint32_t CurrentThreadID() { return static_cast<uint32_t>(::gettid()); }

void* LoadLibraryInPath(const std::string& AFolder, const std::string& AFileName, std::string& AError) {
  std::string path = AFileName;
  if (!AFolder.empty()) {
    std::error_code ec;
    std::string full = (std::filesystem::path(AFolder) / AFileName).string();
    // The folder's copy is used only when it is a regular file; otherwise the plain name goes to
    // dlopen's own search.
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
  // A missing optional symbol returns null without raising.
  if (!symbol && !AOptional) {
    const char* err = ::dlerror();
    throw EMediaError(FormatStd(AVariable ? "Load variable %s@%s error: %s" : "Load function %s@%s error: %s",
                                AName, ALibName.c_str(), err ? err : "not found"));
  }
  return symbol;
}
