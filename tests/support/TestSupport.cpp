/*
 * Helpers that tests use for temporary folders, time zones, file writes and child programs, mostly
 * backed by the C library and Linux's /proc and ioctl interfaces. Several are scoped objects:
 * TTempDir, TTimeZoneScope and TImmutableFolder change something in the constructor and undo it in
 * the destructor. RunProgramWithinBound polls FolderBytes while the child runs. The /proc readers
 * look only at this process and its threads.
 */
#include "TestSupport.h"

#include "ChildProcess.h"
#include "TestWait.h"
#include "runtime/FFmpegLoader.h"

#include <QDeadlineTimer>
#include <QFile>

#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>

TTempDir::TTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::filesystem::path root = base && *base ? base : "/tmp";
  std::random_device rd;
  // create_directory returns false when the name is already taken, so a clash draws a new random
  // number and tries again.
  for (;;) {
    FPath = root / ("brivano-" + std::to_string(rd()));
    if (std::filesystem::create_directory(FPath)) break;
  }
}

TTempDir::~TTempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(FPath, ec);
}

QString TTempDir::File(const QString& AName) const {
  return QFile::decodeName(FPath.c_str()) + '/' + AName;
}

TTimeZoneScope::TTimeZoneScope(const char* AZone) {
  const char* old = std::getenv("TZ");
  // FHad tells an unset TZ apart from a set one, so the destructor can unset it again instead of
  // leaving it set to an empty value.
  FHad = old != nullptr;
  if (old) FSaved = old;
  ::setenv("TZ", AZone, 1);
  ::tzset();
}

TTimeZoneScope::~TTimeZoneScope() {
  if (FHad)
    ::setenv("TZ", FSaved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

void WriteFile(const QString& AFileName, const QByteArray& ABytes) {
  QFile file(AFileName);
  // A failing ASSERT returns only from this helper; the calling test goes on and must check
  // HasFatalFailure itself if it needs to stop.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << AFileName.toStdString();
  ASSERT_EQ(file.write(ABytes), ABytes.size());
}

qint64 FolderBytes(const QString& AFolder) {
  qint64 bytes = 0;
  std::error_code error;
  // Files come and go while a run writes: one that is gone counts nothing.
  for (std::filesystem::recursive_directory_iterator it(AFolder.toStdString(), error), end; !error && it != end;
       it.increment(error)) {
    std::error_code sizeError;
    // Folders, links and other non-regular entries count 0; a size that cannot be read leaves
    // bytes unchanged.
    const auto size = it->is_regular_file(sizeError) ? it->file_size(sizeError) : 0;
    if (!sizeError) bytes += static_cast<qint64>(size);
  }
  return bytes;
}

TProgramRun RunProgramWithinBound(const QString& AProgram, const QStringList& AArguments, const QString& AFolder,
                                  qint64 ALimit) {
  // Only growth past this baseline counts against ALimit, so files already in AFolder take none of
  // the allowance.
  const qint64 before = FolderBytes(AFolder);
  TChildProcess process;
  TProgramRun run;
  if (!process.Start(AProgram, AArguments)) return run;
  const QDeadlineTimer guard(HangGuard);
  // The child is polled every 100 ms. A size past ALimit is caught at most about that long after
  // it happens.
  while (!process.WaitForFinished(std::chrono::milliseconds(100))) {
    if (FolderBytes(AFolder) - before > ALimit || guard.hasExpired()) {
      process.Kill();
      run.Errors = QString::fromUtf8(process.StandardError());
      // A killed run keeps ExitCode -1 and empty Lines; only its standard error is kept.
      return run;
    }
  }
  if (!process.Crashed()) run.ExitCode = process.ExitCode();
  run.Errors = QString::fromUtf8(process.StandardError());
  run.Lines = QString::fromUtf8(process.StandardOutput()).split('\n', Qt::SkipEmptyParts);
  return run;
}

void LoadMediaLibraries() {
  // The static client loads once for the whole test program; later calls return at once when that
  // load worked.
  static TLibraryClient client(PlayerLibraries);
  if (client.Loaded()) return;
  QString error;
  ASSERT_TRUE(client.Load(QString(), error)) << error.toStdString();
}

std::vector<int> ThreadsNamed(const std::string& AName) {
  std::vector<int> threads;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    // Each entry of /proc/self/task is named by the thread's kernel id, and comm holds the
    // thread's name on its first line.
    if (std::getline(comm, name) && name == AName) threads.push_back(std::stoi(entry.path().filename().string()));
  }
  return threads;
}

bool FileHeldOpen(const QString& AFileName) {
  const std::filesystem::path wanted = std::filesystem::weakly_canonical(AFileName.toStdString());
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code linkError;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), linkError);
    // Both sides are absolute, resolved paths, so a name reached through a symbolic link or ".."
    // still matches.
    if (!linkError && target == wanted) return true;
  }
  return false;
}

long ThreadCpuTicks(int ATid) {
  std::ifstream file("/proc/self/task/" + std::to_string(ATid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // After the name in parentheses: state (field 3) ... utime (14), stime (15).
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // Skipping ")" and the space after it starts the list at field 3, so field n is fields[n-3]:
  // utime (14) is fields[11] and stime (15) is fields[12].
  std::istringstream rest(text.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  if (fields.size() < 13) return -1;
  return std::stol(fields[11]) + std::stol(fields[12]);
}

namespace {

// Sets or clears the immutable flag of a folder or file; false when it cannot.
bool SetImmutable(const QString& AFolder, bool AOn) {
  const int fd = ::open(QFile::encodeName(AFolder).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    // Only the immutable bit is changed; the other flags read back are written as they were.
    flags = AOn ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

}  // namespace

TImmutableFolder::TImmutableFolder(const QString& AFolder) : FFolder(AFolder), FMade(SetImmutable(AFolder, true)) {}

TImmutableFolder::~TImmutableFolder() {
  // The flag is cleared only when this object set it, so a folder that could not be flagged is
  // left alone.
  if (FMade) SetImmutable(FFolder, false);
}
