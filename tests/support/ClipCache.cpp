/*
 * Makes each named clip once per process under a lock, in a folder removed at exit, and returns
 * the remembered path on later calls.
 */
#include "ClipCache.h"

#include "TestSupport.h"

#include <map>
#include <mutex>

QString CachedClip(const QString& AName, const std::function<TMediaSpec()>& AMake) {
  static std::mutex lock;
  static TTempDir dir;  // removed when the program ends
  static std::map<QString, QString> made;
  std::lock_guard guard(lock);
  if (auto it = made.find(AName); it != made.end()) return it->second;
  const QString path = dir.File(AName);
  QString error;
  // A failed clip is remembered too, so later calls return its path without trying again.
  EXPECT_TRUE(MakeMedia(path, AMake(), error)) << AName << ": " << error;
  made[AName] = path;
  return path;
}

QString CachedClip(const QString& AName, const TMediaSpec& ASpec) {
  return CachedClip(AName, [&] { return ASpec; });
}
