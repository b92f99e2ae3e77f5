/*
 * Replaces the runtime's placing calls for as long as an instance lives. The constructor installs
 * it through ReplacePlacingCalls and the destructor puts back the calls it replaced, so instances
 * must end in reverse order of creation. Each rename, link, unlink, create and truncate is logged
 * as "call name" and checked against the failures the test asked for. Only when no failure applies
 * is the call passed to TPlacingCalls, with its paths sent through Named so that a folder that
 * ignores case can be played. The free functions label what a folder holds and check, through
 * gtest, that a killed and rerun conversion kept the files that were there before.
 */
#include "PlayedFileSystem.h"

#include "MediaCheck.h"
#include "TwoNames.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

// The folder of APath with its links resolved.
QString FolderOf(const QString& APath) { return QFileInfo(QFileInfo(APath).absolutePath()).canonicalFilePath(); }

}  // namespace

TPlayedFileSystem::TPlayedFileSystem() : FPrevious(ReplacePlacingCalls(this)) {}

TPlayedFileSystem::~TPlayedFileSystem() { ReplacePlacingCalls(FPrevious); }

void TPlayedFileSystem::RefuseChangesIn(const QString& AFolder) {
  std::lock_guard lock(FLock);
  // canonicalFilePath is empty for a folder that does not exist, and an empty folder leaves
  // refusal off.
  FRefusingFolder = QFileInfo(AFolder).canonicalFilePath();
}

void TPlayedFileSystem::FailRenameOnceOnto(const QString& APath) {
  std::lock_guard lock(FLock);
  // Matched by absolute path, not canonical, against a rename's target; Played clears it once it
  // fires.
  FFailingRename = QFileInfo(APath).absoluteFilePath();
}

void TPlayedFileSystem::LackRenameWithoutReplacingAndSecondNames() {
  std::lock_guard lock(FLock);
  // From now on, rename-noreplace fails with EINVAL and link with EPERM.
  FLacking = true;
}

void TPlayedFileSystem::IgnoreCaseIn(const QString& AFolder) {
  std::lock_guard lock(FLock);
  FCaseFolder = QFileInfo(AFolder).canonicalFilePath();
}

void TPlayedFileSystem::DieAtCall(int ACall) {
  std::lock_guard lock(FLock);
  // Counted in logged calls: call ACall and every later logged call fail with EIO, since the log
  // only grows; 0 or less turns this off.
  FDeathCall = ACall;
}

QStringList TPlayedFileSystem::Calls() const {
  std::lock_guard lock(FLock);
  return FCalls;
}

// Maps a path in the case folder to the spelling of the entry whose name matches it ignoring case,
// so FOO.mp4 reaches foo.mp4. Outside that folder, or with no match, the path is kept.
QString TPlayedFileSystem::Named(const QString& APath) const {
  QString folder;
  {
    // Only the folder is read under the lock; the listing runs without it.
    std::lock_guard lock(FLock);
    folder = FCaseFolder;
  }
  if (APath.isEmpty() || folder.isEmpty() || FolderOf(APath) != folder) return APath;
  const QString name = QFileInfo(APath).fileName();
  for (const QString& entry : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
    if (entry.compare(name, Qt::CaseInsensitive) == 0) return QFileInfo(APath).absolutePath() + '/' + entry;
  return APath;
}

int TPlayedFileSystem::Played(const char* ACall, const QString& AFrom, const QString& ATo) {
  std::lock_guard lock(FLock);
  // Logged first, so refused and failing calls also appear in the log and count toward DieAtCall.
  FCalls << QString::fromLatin1(ACall) + ' ' + QFileInfo(ATo).fileName();
  if (FDeathCall > 0 && FCalls.size() >= FDeathCall) return EIO;
  // A prefix test, so FailRenameOnceOnto applies to both rename and rename-noreplace.
  const bool rename = std::strncmp(ACall, "rename", 6) == 0;
  // Checked before refusal, so a lacking rename-noreplace gives EINVAL even in a refused folder.
  if (FLacking && std::strcmp(ACall, "rename-noreplace") == 0) return EINVAL;
  const auto refused = [this](const QString& APath) {
    // FolderOf resolves links, matching the canonical form stored by RefuseChangesIn; an empty
    // path, as link, unlink and create pass for their source, is never refused.
    return !APath.isEmpty() && !FRefusingFolder.isEmpty() && FolderOf(APath) == FRefusingFolder;
  };
  if (refused(AFrom) || refused(ATo)) return EACCES;
  if (FLacking && std::strcmp(ACall, "link") == 0) return EPERM;
  if (rename && !FFailingRename.isEmpty() && QFileInfo(ATo).absoluteFilePath() == FFailingRename) {
    // Cleared, so only the first rename onto that path fails.
    FFailingRename.clear();
    return EIO;
  }
  // 0 lets the call go on to the real file system.
  return 0;
}

int TPlayedFileSystem::RenameNoReplace(const QString& AFrom, const QString& ATo) {
  const int error = Played("rename-noreplace", AFrom, ATo);
  return error ? error : TPlacingCalls::RenameNoReplace(Named(AFrom), Named(ATo));
}

int TPlayedFileSystem::Rename(const QString& AFrom, const QString& ATo) {
  const int error = Played("rename", AFrom, ATo);
  return error ? error : TPlacingCalls::Rename(Named(AFrom), Named(ATo));
}

int TPlayedFileSystem::Link(const QString& AFrom, const QString& ATo) {
  // A link reads AFrom: only its new name is a change.
  const int error = Played("link", {}, ATo);
  return error ? error : TPlacingCalls::Link(Named(AFrom), Named(ATo));
}

int TPlayedFileSystem::Unlink(const QString& APath) {
  const int error = Played("unlink", {}, APath);
  return error ? error : TPlacingCalls::Unlink(Named(APath));
}

int TPlayedFileSystem::CreateNew(const QString& APath, mode_t AMode) {
  const int error = Played("create", {}, APath);
  return error ? error : TPlacingCalls::CreateNew(Named(APath), AMode);
}

int TPlayedFileSystem::Status(const QString& APath, struct stat& AStatus) {
  // Status only reads, so it is neither logged nor failed.
  return TPlacingCalls::Status(Named(APath), AStatus);
}

int TPlayedFileSystem::Truncate(const QString& APath) {
  // A file's content: no change of an entry.
  {
    std::lock_guard lock(FLock);
    FCalls << "truncate " + QFileInfo(APath).fileName();
    // Truncate can die at its call count but meets none of the other failures.
    if (FDeathCall > 0 && FCalls.size() >= FDeathCall) return EIO;
  }
  return TPlacingCalls::Truncate(Named(APath));
}

// Labels each entry, hidden ones included, by its name followed by a word. The word is
// earlier:<content> when the entry's bytes, read as Latin-1, equal one of AEarlier. It is new when
// the entry opens as media without decode errors and the container lasts within 0.05 s of
// ADuration. Otherwise it is ?, as for any empty file.
QStringList WhatTheFolderHolds(const QString& AFolder, const QStringList& AEarlier, double ADuration) {
  QStringList held;
  for (const QString& name :
       QDir(AFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    const QString path = AFolder + '/' + name;
    const QByteArray bytes = FileBytes(path);
    QString what = QStringLiteral("?");
    if (!bytes.isEmpty() && AEarlier.contains(QString::fromLatin1(bytes))) {
      what = "earlier:" + QString::fromLatin1(bytes);
    } else if (!bytes.isEmpty()) {
      const TMediaCheck check = CheckMedia(path);
      if (check.Opened && check.DecodeErrors() == 0 && std::abs(check.Duration - ADuration) < 0.05)
        what = QStringLiteral("new");
    }
    held << name + ' ' + what;
  }
  return held;
}

// AEarlier runs parallel to AOutputs: AEarlier[i] is what output i held before, empty when
// nothing. AKilled is the folder as WhatTheFolderHolds saw it after the kill.
void ExpectEarlierFilesKept(const QString& AFolder, const QStringList& AOutputs, const QStringList& AEarlier,
                            double ADuration, const QStringList& AKilled,
                            const std::function<bool(const QString& AName, const QString& AWhere)>& ALogged) {
  const QStringList held = WhatTheFolderHolds(AFolder, AEarlier, ADuration);
  const std::string context = ("after the kill: " + AKilled.join(", ") + "\nleft: " + held.join(", ")).toStdString();
  // No entry left under the temporary prefix, and no entry labelled ?.
  EXPECT_TRUE(held.filter(QRegularExpression("^\\.brivano-")).isEmpty()) << context;
  EXPECT_TRUE(held.filter(QRegularExpression(" \\?$")).isEmpty()) << context;
  // Every output in place: the run had replaced the earlier files, and may
  // have died before it dropped what it had set aside.
  const bool allPlaced = std::all_of(AOutputs.begin(), AOutputs.end(),
                                     [&held](const QString& AName) { return held.contains(AName + " new"); });
  for (qsizetype i = 0; i < AOutputs.size(); ++i) {
    const QString& name = AOutputs[i];
    const QStringList named = held.filter(QRegularExpression("^" + QRegularExpression::escape(name) + " "));
    // With no earlier file, the output is either absent or a single new file.
    if (AEarlier[i].isEmpty()) {
      EXPECT_TRUE(named.isEmpty() || named == QStringList{name + " new"}) << name.toStdString() << "\n" << context;
      continue;
    }
    const QString earlier = "earlier:" + AEarlier[i];
    // Only under a hidden name after the kill: the second run tells it is back.
    const QString holding = " " + QRegularExpression::escape(earlier) + "$";
    const bool hidden = AKilled.filter(QRegularExpression("^[^.].*" + holding)).isEmpty() &&
                        !AKilled.filter(QRegularExpression("^\\..*" + holding)).isEmpty();
    // Hidden: after the kill, the earlier content was held only under names starting with a dot.
    // The second run must then log its return, which ALogged checks for the name with an empty
    // second argument.
    if (hidden) {
      EXPECT_TRUE(ALogged(name, {})) << name.toStdString() << "\n" << context;
    }
    // Still under its own name, so the earlier file stands untouched.
    if (named == QStringList{name + ' ' + earlier}) continue;
    // The name an earlier file gets when set beside its output: clip.mp4 gives clip_1.mp4, and
    // a.b.mp4 gives a.b_1.mp4.
    const QString beside = QFileInfo(name).completeBaseName() + "_1." + QFileInfo(name).suffix();
    EXPECT_EQ(named, QStringList{name + " new"}) << context;
    // With every output placed, the earlier file may be gone; if it is kept, it must sit beside
    // the output and be logged.
    if (allPlaced && !held.contains(beside + ' ' + earlier)) continue;
    EXPECT_TRUE(held.contains(beside + ' ' + earlier)) << context;
    EXPECT_TRUE(ALogged(name, beside)) << name.toStdString() << "\n" << context;
  }
}
