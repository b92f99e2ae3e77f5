#include "TemporaryFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr char Prefix[] = ".brivano-";
constexpr char TemporaryInfix[] = ".part";
constexpr char KeptInfix[] = ".keep";
constexpr char RecordSuffix[] = ".name";
constexpr qsizetype HexDigits = 8;
// The longest extension a hidden name keeps.
constexpr qsizetype MaxExtension = 16;
// A record: this line, the earlier file's size and a line end, the name and
// a NUL (a name holds any byte but "/" and NUL); then, once noted, the
// reservation's device and inode and a line end.
constexpr char RecordHeader[] = "brivano-keep 1\n";
constexpr qsizetype MaxRecordSize = 4096;
// How often a wait for a folder's lock looks at the stop.
constexpr int FolderLockPollMilliseconds = 20;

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

// Whether AName is ".brivano-XXXXXXXX" + AInfix (the number checked).
bool HasHiddenStart(const QByteArray& AName, const char* AInfix) {
  const qsizetype prefix = sizeof(Prefix) - 1, infix = qsizetype(std::strlen(AInfix));
  if (!AName.startsWith(Prefix) || AName.size() < prefix + HexDigits + infix) return false;
  for (qsizetype i = prefix; i < prefix + HexDigits; ++i)
    if (!IsLowerHex(AName[i])) return false;
  return AName.mid(prefix + HexDigits, infix) == AInfix;
}

// Opens what a hidden name holds, for taking its lock: a regular file only,
// never through a link, never waiting on a pipe. AWrite: for reading and
// writing.
TDescriptor OpenForLock(int AFolder, const char* AName, bool AWrite = false) {
  const int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int fd = ::openat(AFolder, AName, (AWrite ? O_RDWR : O_RDONLY) | flags);
  if (fd < 0 && !AWrite && errno == EACCES) fd = ::openat(AFolder, AName, O_WRONLY | flags);
  TDescriptor file(fd);
  struct stat st {};
  if (file.Get() < 0 || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return TDescriptor();
  return file;
}

// Whether the name AName in AFolder still names the open file ADescriptor.
bool StillNamed(int AFolder, const char* AName, int ADescriptor) {
  struct stat held {}, named {};
  return ::fstat(ADescriptor, &held) == 0 && ::fstatat(AFolder, AName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The hidden file AName in AFolder when no run holds it and the name still
// names the file whose lock was taken: held by the caller now.
TDescriptor TakeIfDead(int AFolder, const char* AName) {
  TDescriptor file = OpenForLock(AFolder, AName);
  if (file.Get() < 0 || LockFile(file.Get(), LOCK_EX | LOCK_NB) != 0 || !StillNamed(AFolder, AName, file.Get()))
    return TDescriptor();
  return file;
}

// Removes the temporary AName in AFolder when no run holds it.
bool RemoveIfDead(int AFolder, const char* AName) {
  const TDescriptor file = TakeIfDead(AFolder, AName);
  return file.Get() >= 0 && ::unlinkat(AFolder, AName, 0) == 0;
}

bool WriteAll(int ADescriptor, const QByteArray& ABytes) {
  qsizetype done = 0;
  while (done < ABytes.size()) {
    const ssize_t written = ::write(ADescriptor, ABytes.constData() + done, static_cast<size_t>(ABytes.size() - done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += written;
  }
  return true;
}

QByteArray ReadRecordText(int ADescriptor) {
  QByteArray text(MaxRecordSize + 1, '\0');
  qsizetype done = 0;
  while (done < text.size()) {
    const ssize_t got = ::pread(ADescriptor, text.data() + done, static_cast<size_t>(text.size() - done), done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += got;
  }
  text.truncate(done);
  return text;
}

// A record's content read into ARecord (its paths in AFolderPath); false for
// one without a whole content (its maker died or has not taken it yet), too
// long, or naming no file of its folder.
bool ReadRecord(const QByteArray& AText, const QString& AFolderPath, TDeadRecord& ARecord) {
  const qsizetype header = sizeof(RecordHeader) - 1;
  if (AText.size() > MaxRecordSize || !AText.startsWith(RecordHeader)) return false;
  const qsizetype sizeEnd = AText.indexOf('\n', header);
  const qsizetype nameEnd = sizeEnd < 0 ? -1 : AText.indexOf('\0', sizeEnd + 1);
  if (nameEnd < 0) return false;
  bool ok = false;
  ARecord.EarlierSize = AText.mid(header, sizeEnd - header).toLongLong(&ok);
  const QByteArray name = AText.mid(sizeEnd + 1, nameEnd - sizeEnd - 1);
  if (!ok || ARecord.EarlierSize < -1 || name.isEmpty() || name == "." || name == ".." || name.contains('/'))
    return false;
  ARecord.File = QDir(AFolderPath).filePath(QFile::decodeName(name));
  // The reservation, once noted whole.
  const QByteArray rest = AText.mid(nameEnd + 1);
  const QList<QByteArray> numbers = rest.endsWith('\n') ? rest.trimmed().split(' ') : QList<QByteArray>();
  if (numbers.size() == 2) {
    bool device = false, inode = false;
    const std::pair<uint64_t, uint64_t> reservation{numbers[0].toULongLong(&device), numbers[1].toULongLong(&inode)};
    if (device && inode) ARecord.Reservation = reservation;
  }
  return true;
}

// The folder open for listing, with its lock taken; none where it cannot be
// opened (a folder that may be written but not read), or where AStop was
// raised while another holder kept the lock (AStopped then).
TDescriptor LockedFolder(const QString& AFolder, const TInterruptToken* AStop, bool& AStopped) {
  TDescriptor folder(::open(Encoded(AFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Get() < 0) return folder;
  if (!AStop) return LockFile(folder.Get(), LOCK_EX) == 0 ? std::move(folder) : TDescriptor();
  // Tried before the stop is looked at, so that a stopped run that only
  // tidies up still gets a free lock.
  while (LockFile(folder.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return TDescriptor();
    if (AStop->Raised()) {
      AStopped = true;
      return TDescriptor();
    }
    ::poll(nullptr, 0, FolderLockPollMilliseconds);
  }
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

QString HiddenNameBeside(const QString& AFile, THiddenKind AKind, uint32_t ANumber) {
  const QFileInfo file(AFile);
  QString kind = QString::fromLatin1(AKind == hkTemporary ? TemporaryInfix : AKind == hkKept ? KeptInfix : RecordSuffix);
  const QString ext = file.suffix();
  if (AKind != hkRecord && !ext.isEmpty() && ext.size() <= MaxExtension) kind += u'.' + ext;
  const QString name = QString::fromLatin1(Prefix) + QStringLiteral("%1").arg(ANumber, 8, 16, QChar(u'0')) + kind;
  return QDir(file.absolutePath()).filePath(name);
}

bool IsTemporaryName(const QByteArray& AName) {
  if (!HasHiddenStart(AName, TemporaryInfix)) return false;
  const QByteArray ext = AName.mid(sizeof(Prefix) - 1 + HexDigits + sizeof(TemporaryInfix) - 1);
  if (ext.isEmpty()) return true;
  // The extension the final name had: a dot and what follows the last dot.
  return ext.startsWith('.') && ext.size() > 1 && ext.size() <= MaxExtension + 1 && ext.count('.') == 1 &&
         !ext.contains('/');
}

bool IsRecordName(const QByteArray& AName) {
  return HasHiddenStart(AName, RecordSuffix) &&
         AName.size() == qsizetype(sizeof(Prefix) - 1 + HexDigits + sizeof(RecordSuffix) - 1);
}

THeldRecord::THold THeldRecord::Hold(const QString& APath, const QString& AFile, int64_t AEarlierSize) {
  Release();
  const QByteArray path = Encoded(APath);
  TDescriptor file = OpenForLock(AT_FDCWD, path.constData(), true);
  if (file.Get() < 0) return rhNoLocks;
  if (LockFile(file.Get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? rhTaken : rhNoLocks;
  // A run tidying the folder may have found it without content and removed it.
  if (!StillNamed(AT_FDCWD, path.constData(), file.Get())) return rhTaken;
  const QByteArray text =
      RecordHeader + QByteArray::number(static_cast<qlonglong>(AEarlierSize)) + '\n' +
      Encoded(QFileInfo(AFile).fileName()) + '\0';
  if (!WriteAll(file.Get(), text)) return rhNoLocks;
  FContentSize = text.size();
  // On its way to the disk before anything is set aside under its number.
  ::fdatasync(file.Get());
  FPath = APath;
  FLock = TTemporaryLock(file.Release());
  return rhHeld;
}

void THeldRecord::NoteReservation(uint64_t ADevice, uint64_t AInode) {
  if (!Held()) return;
  const QByteArray line = QByteArray::number(static_cast<qulonglong>(ADevice)) + ' ' +
                          QByteArray::number(static_cast<qulonglong>(AInode)) + '\n';
  // In the place of one noted before.
  if (::ftruncate(FLock.FDescriptor, FContentSize) == 0 && ::lseek(FLock.FDescriptor, FContentSize, SEEK_SET) >= 0 &&
      WriteAll(FLock.FDescriptor, line))
    ::fdatasync(FLock.FDescriptor);
}

void THeldRecord::Release() {
  FLock = {};
  FPath.clear();
}

TTemporaryFolder::TTemporaryFolder(const QString& AFolder, const TInterruptToken* AStop) {
  TDescriptor folder = LockedFolder(AFolder, AStop, FStopped);
  if (folder.Get() >= 0) FRemoved = Tidy(folder.Get(), QFileInfo(AFolder).absoluteFilePath());
  FDescriptor = folder.Release();
}

// The dead temporaries and the dead records without content go; the dead
// records with content are held and kept for the caller.
int TTemporaryFolder::Tidy(int AFolder, const QString& AFolderPath) {
  const int listed = ::dup(AFolder);
  if (listed < 0) return 0;
  DIR* dir = ::fdopendir(listed);
  if (!dir) {
    ::close(listed);
    return 0;
  }
  ::rewinddir(dir);
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const QByteArray name(entry->d_name);
    if (IsTemporaryName(name)) {
      if (RemoveIfDead(AFolder, entry->d_name)) ++removed;
      continue;
    }
    if (!IsRecordName(name)) continue;
    TDescriptor record = TakeIfDead(AFolder, entry->d_name);
    if (record.Get() < 0) continue;
    TDeadRecord dead;
    if (!ReadRecord(ReadRecordText(record.Get()), AFolderPath, dead)) {
      if (::unlinkat(AFolder, entry->d_name, 0) == 0) ++removed;
      continue;
    }
    const uint32_t number = name.mid(sizeof(Prefix) - 1, HexDigits).toUInt(nullptr, 16);
    dead.Path = QDir(AFolderPath).filePath(QFile::decodeName(name));
    dead.Kept = HiddenNameBeside(dead.File, hkKept, number);
    dead.Lock = TTemporaryLock(record.Release());
    FDeadRecords.push_back(std::move(dead));
  }
  ::closedir(dir);
  return removed;
}

TTemporaryFolder::~TTemporaryFolder() {
  // The dead records go back to being dead before the folder is let go.
  FDeadRecords.clear();
  if (FDescriptor >= 0) ::close(FDescriptor);
}

TTemporaryLock HoldTemporary(const QString& APath) {
  TDescriptor file = OpenForLock(AT_FDCWD, Encoded(APath).constData());
  // A new file: nobody else holds it, so the lock is taken or not kept at all.
  if (file.Get() < 0 || LockFile(file.Get(), LOCK_EX | LOCK_NB) != 0) return {};
  return TTemporaryLock(file.Release());
}

int RemoveDeadTemporaries(const QString& AFolder) { return TTemporaryFolder(AFolder).Removed(); }
