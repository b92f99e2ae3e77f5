/*
 * Records a job's read and written files by identity and, once strict, refuses any open that would
 * make one file both. The library calls Watch through the two TOpenWatch objects; Watch routes
 * each open to AddRead or AddWritten and, when one declines, stores the first refusal through
 * Refuse and returns an error. FLock guards the lists and the refusal, while FRefused mirrors the
 * refusal for checks made without the lock.
 */
#include "FileGuard.h"

#include "runtime/FFUtils.h"
#include "runtime/FFmpegStubs.h"

#include <algorithm>
#include <cerrno>

// Both watches capture this, so they stay bound to this guard; they differ only in the AInput flag
// handed to Watch.
TFileGuard::TFileGuard()
    : FInputWatch([this](const char* AName, int AFlags) { return Watch(AName, AFlags, true); }),
      FOutputWatch([this](const char* AName, int AFlags) { return Watch(AName, AFlags, false); }) {}

// This also drops strict mode, so a new run must call SetStrict(true) again after Clear.
void TFileGuard::Clear() {
  std::lock_guard lock(FLock);
  FRead.clear();
  FWritten.clear();
  FRefusal.clear();
  FByProtocolList = false;
  FRefused = false;
  FStrict = false;
}

void TFileGuard::SetStrict(bool AStrict) {
  std::lock_guard lock(FLock);
  FStrict = AStrict;
}

bool TFileGuard::AddRead(const QString& AName) {
  const TFileIdentity identity(AName);
  std::lock_guard lock(FLock);
  // When strict, a read of a file already written is declined and nothing is recorded; when not
  // strict, the read is recorded even if the file is written.
  if (FStrict && std::find(FWritten.begin(), FWritten.end(), identity) != FWritten.end()) return false;
  FRead.emplace_back(AName, identity);
  return true;
}

bool TFileGuard::AddWritten(const QString& AName) {
  const TFileIdentity identity(AName);
  std::lock_guard lock(FLock);
  if (FStrict)
    for (const auto& read : FRead)
      if (read.second == identity) return false;
  FWritten.push_back(identity);
  return true;
}

bool TFileGuard::IsRead(const QString& AName) const {
  const TFileIdentity identity(AName);
  std::lock_guard lock(FLock);
  return std::any_of(FRead.begin(), FRead.end(), [&](const auto& ARead) { return ARead.second == identity; });
}

bool TFileGuard::IsWritten(const QString& AName) const {
  const TFileIdentity identity(AName);
  std::lock_guard lock(FLock);
  return std::find(FWritten.begin(), FWritten.end(), identity) != FWritten.end();
}

QStringList TFileGuard::ReadNames() const {
  std::lock_guard lock(FLock);
  QStringList names;
  for (const auto& read : FRead) names << read.first;
  return names;
}

QString TFileGuard::Refusal() const {
  std::lock_guard lock(FLock);
  return FRefusal;
}

QString TFileGuard::TakeRefusal() {
  std::lock_guard lock(FLock);
  FRefused = false;
  FByProtocolList = false;
  return std::exchange(FRefusal, QString());
}

bool TFileGuard::RefusedByProtocolList() const {
  std::lock_guard lock(FLock);
  return FByProtocolList;
}

void TFileGuard::Refuse(const QString& AText) { Refuse(AText, false); }

void TFileGuard::Refuse(const QString& AText, bool AByProtocolList) {
  std::lock_guard lock(FLock);
  // Only the first non-empty text is kept, and later calls change nothing until TakeRefusal or
  // Clear empties it. FRefused is set under the lock but read lock-free by Refused.
  if (!FRefusal.isEmpty() || AText.isEmpty()) return;
  FRefusal = AText;
  FByProtocolList = AByProtocolList;
  FRefused = true;
}

int TFileGuard::Watch(const char* AName, int AFlags, bool AInput) {
  const QString name = FromFFmpegFileName(AName);
  // The library refused it (AVERROR(EINVAL), its error for a protocol off the list).
  if (AFlags & OpenRefusedByProtocolList) {
    Refuse(FormatAVError(name, AVERROR(EINVAL)), true);
    return AVERROR(EINVAL);
  }
  const bool writing = AFlags & AVIO_FLAG_WRITE;
  // An output's muxer may read its own file back (to move its index to the front).
  if (!AInput && !writing) return 0;
  // A muxer writes "NAME.tmp" to rename it over NAME (a playlist, a segment,
  // a picture written atomically): the rename writes NAME too.
  const bool renamed = !AInput && name.endsWith(QLatin1String(TemporarySuffix));
  // sizeof counts the terminating null, so this chops 4 characters: "list.m3u8.tmp" records
  // "list.m3u8" as written. If the renamed-to name is read, the open fails before the temporary
  // name is recorded.
  if (renamed && !AddWritten(name.chopped(sizeof TemporarySuffix - 1))) {
    Refuse(QString::fromLatin1(SameFileText));
    return AVERROR(EPERM);
  }
  if (writing ? AddWritten(name) : AddRead(name)) return 0;
  Refuse(QString::fromLatin1(SameFileText));
  return AVERROR(EPERM);
}
