#include "TemporaryFiles.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr char Prefix[] = ".brivano-";
constexpr char Infix[] = ".part";
constexpr qsizetype HexDigits = 8;
// The longest extension a temporary name keeps (OutputFiles.cpp makes the names).
constexpr qsizetype MaxExtension = 16;

QByteArray Encoded(const QString& APath) { return QFile::encodeName(APath); }

// A descriptor that closes itself.
class TDescriptor {
public:
  explicit TDescriptor(int AValue = -1) : FValue(AValue) {}
  ~TDescriptor() {
    if (FValue >= 0) ::close(FValue);
  }
  TDescriptor(TDescriptor&& AOther) noexcept : FValue(AOther.Release()) {}
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  int Get() const { return FValue; }
  int Release() { return std::exchange(FValue, -1); }

private:
  int FValue;
};

bool IsLowerHex(char AChar) { return (AChar >= '0' && AChar <= '9') || (AChar >= 'a' && AChar <= 'f'); }

int LockFile(int ADescriptor, int AOperation) {
  int ret = 0;
  do ret = ::flock(ADescriptor, AOperation);
  while (ret != 0 && errno == EINTR);
  return ret;
}

// Opens what a temporary's name holds, for taking its lock: a regular file
// only, never through a link, never waiting on a pipe.
TDescriptor OpenForLock(int AFolder, const char* AName) {
  const int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int fd = ::openat(AFolder, AName, O_RDONLY | flags);
  if (fd < 0 && errno == EACCES) fd = ::openat(AFolder, AName, O_WRONLY | flags);
  TDescriptor file(fd);
  struct stat st {};
  if (file.Get() < 0 || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return TDescriptor();
  return file;
}

// Removes the temporary AName in AFolder when no run holds it and the name
// still names the file whose lock was taken.
bool RemoveIfDead(int AFolder, const char* AName) {
  const TDescriptor file = OpenForLock(AFolder, AName);
  if (file.Get() < 0 || LockFile(file.Get(), LOCK_EX | LOCK_NB) != 0) return false;
  struct stat held {}, named {};
  if (::fstat(file.Get(), &held) != 0 || ::fstatat(AFolder, AName, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino)
    return false;
  return ::unlinkat(AFolder, AName, 0) == 0;
}

// The dead temporaries of the open folder AFolder (the caller holds the
// folder's lock).
int RemoveDeadIn(int AFolder) {
  const int listed = ::dup(AFolder);
  if (listed < 0) return 0;
  DIR* dir = ::fdopendir(listed);
  if (!dir) {
    ::close(listed);
    return 0;
  }
  ::rewinddir(dir);
  int removed = 0;
  while (const dirent* entry = ::readdir(dir))
    if (IsTemporaryName(QByteArray(entry->d_name)) && RemoveIfDead(AFolder, entry->d_name)) ++removed;
  ::closedir(dir);
  return removed;
}

// The folder open for listing, with its lock taken; none where it cannot be
// opened (a folder that may be written but not read).
TDescriptor LockedFolder(const QString& AFolder) {
  TDescriptor folder(::open(Encoded(AFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Get() >= 0 && LockFile(folder.Get(), LOCK_EX) != 0) return TDescriptor();
  return folder;
}

}  // namespace

TTemporaryLock::~TTemporaryLock() {
  if (FDescriptor >= 0) ::close(FDescriptor);
}

TTemporaryLock::TTemporaryLock(TTemporaryLock&& AOther) noexcept
    : FDescriptor(std::exchange(AOther.FDescriptor, -1)) {}

TTemporaryLock& TTemporaryLock::operator=(TTemporaryLock&& AOther) noexcept {
  if (this != &AOther) {
    if (FDescriptor >= 0) ::close(FDescriptor);
    FDescriptor = std::exchange(AOther.FDescriptor, -1);
  }
  return *this;
}

bool IsTemporaryName(const QByteArray& AName) {
  const qsizetype prefix = sizeof(Prefix) - 1, infix = sizeof(Infix) - 1;
  if (!AName.startsWith(Prefix) || AName.size() < prefix + HexDigits + infix) return false;
  for (qsizetype i = prefix; i < prefix + HexDigits; ++i)
    if (!IsLowerHex(AName[i])) return false;
  if (AName.mid(prefix + HexDigits, infix) != Infix) return false;
  const QByteArray ext = AName.mid(prefix + HexDigits + infix);
  if (ext.isEmpty()) return true;
  // The extension the final name had: a dot and what follows the last dot.
  return ext.startsWith('.') && ext.size() > 1 && ext.size() <= MaxExtension + 1 && ext.count('.') == 1 &&
         !ext.contains('/');
}

TTemporaryFolder::TTemporaryFolder(const QString& AFolder) {
  TDescriptor folder = LockedFolder(AFolder);
  if (folder.Get() >= 0) FRemoved = RemoveDeadIn(folder.Get());
  FDescriptor = folder.Release();
}

TTemporaryFolder::~TTemporaryFolder() {
  if (FDescriptor >= 0) ::close(FDescriptor);
}

TTemporaryLock HoldTemporary(const QString& APath) {
  TDescriptor file = OpenForLock(AT_FDCWD, Encoded(APath).constData());
  // A new file: nobody else holds it, so the lock is taken or not kept at all.
  if (file.Get() < 0 || LockFile(file.Get(), LOCK_EX | LOCK_NB) != 0) return {};
  return TTemporaryLock(file.Release());
}

int RemoveDeadTemporaries(const QString& AFolder) { return TTemporaryFolder(AFolder).Removed(); }
