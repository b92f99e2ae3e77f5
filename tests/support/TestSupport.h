// Helpers shared by the test programs.
#pragma once

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// Lets GoogleTest print QStrings in failure messages.
inline void PrintTo(const QString& AText, std::ostream* AOut) { *AOut << '"' << AText.toStdString() << '"'; }
// And stream them into failure messages (EXPECT_...() << AText).
inline std::ostream& operator<<(std::ostream& AOut, const QString& AText) { return AOut << AText.toStdString(); }

// A temporary folder for one test, removed with it.
class TTempDir {
public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::filesystem::path& Path() const { return FPath; }
  QString File(const QString& AName) const;

private:
  std::filesystem::path FPath;
};

// Sets the time zone (TZ, e.g. "Europe/Berlin") for one scope.
class TTimeZoneScope {
public:
  explicit TTimeZoneScope(const char* AZone);
  ~TTimeZoneScope();
  TTimeZoneScope(const TTimeZoneScope&) = delete;
  TTimeZoneScope& operator=(const TTimeZoneScope&) = delete;

private:
  bool FHad;
  std::string FSaved;
};

// A folder that takes no new file and gives up none, while its files can
// still be written (the file system's immutable flag, which binds root too):
// as a folder the user cannot write but whose files they can. The flag goes
// with the object. Made() is false where the file system has no such flag
// (or the process may not set it).
class TImmutableFolder {
public:
  explicit TImmutableFolder(const QString& AFolder);
  ~TImmutableFolder();
  TImmutableFolder(const TImmutableFolder&) = delete;
  TImmutableFolder& operator=(const TImmutableFolder&) = delete;
  bool Made() const { return FMade; }

private:
  QString FFolder;
  bool FMade = false;
};
// The same flag on a regular file: it can be neither written, renamed,
// linked nor removed, by root either.
using TImmutableFile = TImmutableFolder;

// Writes ABytes into AFileName.
void WriteFile(const QString& AFileName, const QByteArray& ABytes);
// The bytes of the files in AFolder and below it, hidden ones included (a
// run writes its output under a temporary name beside it until it ends).
qint64 FolderBytes(const QString& AFolder);

// What a program run by a test gave.
struct TProgramRun {
  int ExitCode = -1;  // -1 when it was killed or ended by a signal
  QString Errors;     // its standard error
  QStringList Lines;  // the lines of its standard output
};
// Runs AProgram until it ends, or until what it wrote into AFolder (its
// output under a temporary name too) grows past ALimit bytes: then it is
// killed, and ExitCode is -1. A run that never ends fails by its size; the
// deadline (HangGuard) only guards against a hang.
TProgramRun RunProgramWithinBound(const QString& AProgram, const QStringList& AArguments, const QString& AFolder,
                                  qint64 ALimit);

// Loads the real media libraries (from the system) for the whole test program;
// fails the calling test when they cannot be loaded.
void LoadMediaLibraries();

// The threads of this process whose name (as pthread_setname_np set it) is
// AName, by kernel id.
std::vector<int> ThreadsNamed(const std::string& AName);
// User plus system time a thread of this process has used, in clock ticks;
// -1 when it is gone.
long ThreadCpuTicks(int ATid);
// Whether this process holds AFileName open (a descriptor refers to it).
bool FileHeldOpen(const QString& AFileName);
