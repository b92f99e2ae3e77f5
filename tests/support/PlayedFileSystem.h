// File systems played for the placing of outputs (engine/OutputFiles.h),
// in place of the system's calls while the object lives: a folder that
// refuses every change (as one without write permission refuses anyone but
// root, which the tests run as), a rename onto one name that fails once as
// a failing disk does, a file system without a no-replace rename, one
// without second names (hard links), as exFAT through FUSE. Calls that are
// not played go to the system. One at a time; its settings are made before
// the run or on the thread that runs it; the calls may come from any thread.
#pragma once

#include "engine/OutputFiles.h"

#include <QString>
#include <QStringList>

#include <mutex>

class TPlayedFileSystem : public TPlacingCalls {
public:
  TPlayedFileSystem();
  ~TPlayedFileSystem() override;
  TPlayedFileSystem(const TPlayedFileSystem&) = delete;
  TPlayedFileSystem& operator=(const TPlayedFileSystem&) = delete;

  // Every change of an entry in this folder fails with EACCES.
  void RefuseChangesIn(const QString& AFolder);
  // The next rename (of either kind) onto this path fails with EIO.
  void FailRenameOnceOnto(const QString& APath);
  // renameat2 with RENAME_NOREPLACE gives EINVAL, link gives EPERM.
  void LackRenameWithoutReplacingAndSecondNames();

  // The calls made, one line each: "link", "rename", "create" ... and the
  // name part of the path they name last.
  QStringList Calls() const;

  int RenameNoReplace(const QString& AFrom, const QString& ATo) override;
  int Rename(const QString& AFrom, const QString& ATo) override;
  int Link(const QString& AFrom, const QString& ATo) override;
  int Unlink(const QString& APath) override;
  int CreateNew(const QString& APath, mode_t AMode) override;

private:
  // Notes the call; the errno it is played to fail with, or 0 to make it.
  int Played(const char* ACall, const QString& AFrom, const QString& ATo);

  TPlacingCalls* FPrevious;
  mutable std::mutex FLock;
  QStringList FCalls;
  QString FRefusingFolder;
  QString FFailingRename;
  bool FLacking = false;
};
