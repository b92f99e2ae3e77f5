#include "PlayedFileSystem.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace {

// The folder of APath with its links resolved.
QString FolderOf(const QString& APath) { return QFileInfo(QFileInfo(APath).absolutePath()).canonicalFilePath(); }

}  // namespace

TPlayedFileSystem::TPlayedFileSystem() : FPrevious(ReplacePlacingCalls(this)) {}

TPlayedFileSystem::~TPlayedFileSystem() { ReplacePlacingCalls(FPrevious); }

void TPlayedFileSystem::RefuseChangesIn(const QString& AFolder) {
  std::lock_guard lock(FLock);
  FRefusingFolder = QFileInfo(AFolder).canonicalFilePath();
}

void TPlayedFileSystem::FailRenameOnceOnto(const QString& APath) {
  std::lock_guard lock(FLock);
  FFailingRename = QFileInfo(APath).absoluteFilePath();
}

void TPlayedFileSystem::LackRenameWithoutReplacingAndSecondNames() {
  std::lock_guard lock(FLock);
  FLacking = true;
}

QStringList TPlayedFileSystem::Calls() const {
  std::lock_guard lock(FLock);
  return FCalls;
}

int TPlayedFileSystem::Played(const char* ACall, const QString& AFrom, const QString& ATo) {
  std::lock_guard lock(FLock);
  FCalls << QString::fromLatin1(ACall) + ' ' + QFileInfo(ATo).fileName();
  const bool rename = std::strncmp(ACall, "rename", 6) == 0;
  if (FLacking && std::strcmp(ACall, "rename-noreplace") == 0) return EINVAL;
  const auto refused = [this](const QString& APath) {
    return !APath.isEmpty() && !FRefusingFolder.isEmpty() && FolderOf(APath) == FRefusingFolder;
  };
  if (refused(AFrom) || refused(ATo)) return EACCES;
  if (FLacking && std::strcmp(ACall, "link") == 0) return EPERM;
  if (rename && !FFailingRename.isEmpty() && QFileInfo(ATo).absoluteFilePath() == FFailingRename) {
    FFailingRename.clear();
    return EIO;
  }
  return 0;
}

int TPlayedFileSystem::RenameNoReplace(const QString& AFrom, const QString& ATo) {
  const int error = Played("rename-noreplace", AFrom, ATo);
  return error ? error : TPlacingCalls::RenameNoReplace(AFrom, ATo);
}

int TPlayedFileSystem::Rename(const QString& AFrom, const QString& ATo) {
  const int error = Played("rename", AFrom, ATo);
  return error ? error : TPlacingCalls::Rename(AFrom, ATo);
}

int TPlayedFileSystem::Link(const QString& AFrom, const QString& ATo) {
  // A link reads AFrom: only its new name is a change.
  const int error = Played("link", {}, ATo);
  return error ? error : TPlacingCalls::Link(AFrom, ATo);
}

int TPlayedFileSystem::Unlink(const QString& APath) {
  const int error = Played("unlink", {}, APath);
  return error ? error : TPlacingCalls::Unlink(APath);
}

int TPlayedFileSystem::CreateNew(const QString& APath, mode_t AMode) {
  const int error = Played("create", {}, APath);
  return error ? error : TPlacingCalls::CreateNew(APath, AMode);
}
