// File systems played for the placing of outputs (engine/OutputFiles.h),
// in place of the system's calls while the object lives: a folder that
// refuses every change (as one without write permission refuses anyone but
// root, which the tests run as), a rename onto one name that fails once as
// a failing disk does, a file system without a no-replace rename, one
// without second names (hard links), as exFAT through FUSE, a folder that
// takes names that differ in case only for one, as FAT and exFAT do, and a
// process killed at one of the calls. Calls that are not played go to the
// system. One at a time; its settings are made before the run or on the
// thread that runs it; the calls may come from any thread.
#pragma once

#include "engine/OutputFiles.h"

#include <QString>
#include <QStringList>

#include <functional>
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
  // Every name in this folder that differs only in case from an entry
  // there names that entry.
  void IgnoreCaseIn(const QString& AFolder);
  // The process dies at call number ACall (from 1, counted over the calls
  // that Calls lists): that call and every one after it change nothing and
  // fail with EIO, so the files stay as a process killed there leaves them
  // (what it holds, its locks, goes when the run lets it go).
  void DieAtCall(int ACall);

  // The calls made, one line each: "link", "rename", "create" ... and the
  // name part of the path they name last. A look at a name (Status) is no
  // call here.
  QStringList Calls() const;

  int RenameNoReplace(const QString& AFrom, const QString& ATo) override;
  int Rename(const QString& AFrom, const QString& ATo) override;
  int Link(const QString& AFrom, const QString& ATo) override;
  int Unlink(const QString& APath) override;
  int CreateNew(const QString& APath, mode_t AMode) override;
  int Status(const QString& APath, struct stat& AStatus) override;
  int Truncate(const QString& APath) override;

private:
  // Notes the call; the errno it is played to fail with, or 0 to make it.
  int Played(const char* ACall, const QString& AFrom, const QString& ATo);
  // APath, or the entry of its folder it names where case is ignored.
  QString Named(const QString& APath) const;

  TPlacingCalls* FPrevious;
  mutable std::mutex FLock;
  QStringList FCalls;
  QString FRefusingFolder;
  QString FFailingRename;
  QString FCaseFolder;
  int FDeathCall = 0;
  bool FLacking = false;
};

// What a folder holds, one line per entry (hidden ones too): "NAME
// earlier:TEXT" for an entry whose bytes are the text of one of AEarlier,
// "NAME new" for a whole output of ADuration seconds that decodes cleanly,
// "NAME ?" for anything else (empty, cut, other bytes).
QStringList WhatTheFolderHolds(const QString& AFolder, const QStringList& AEarlier, double ADuration);
// Expects (with the test framework) what a run killed while it put AOutputs
// in place in AFolder (each over the earlier file whose text AEarlier has
// at its index, "" for none) and a second run into the folder leave: no
// hidden file and nothing but whole outputs and earlier files; each
// output's name holds its earlier file, or the whole output with the
// earlier file beside it as NAME_1 (which ALogged(NAME, "NAME_1") confirms
// the log said), or, once every output is in place, the whole output alone
// (the run had replaced the earlier file); a name without an earlier file
// holds nothing or the whole output. AKilled is what the folder held after the
// kill (WhatTheFolderHolds): an earlier file then under a hidden name only
// must have been named in the log (ALogged(NAME, "")).
void ExpectEarlierFilesKept(const QString& AFolder, const QStringList& AOutputs, const QStringList& AEarlier,
                            double ADuration, const QStringList& AKilled,
                            const std::function<bool(const QString& AName, const QString& AWhere)>& ALogged);
