// Which local file a name stands for, so that two names of one file are
// recognised: a hard link, a symbolic link, "dir/../name", another mount of
// its folder, another spelling on a file system that ignores case, or the
// same name with "file:" in front.
//
// A name is first resolved the way the media libraries open it
// (ToFFmpegFileName): a "file:" or "unicode:utf8:" name stands for the file
// after its prefix, a name with any other protocol ("http:", "pipe:",
// "stream:" ...) for no local file, every other name for itself. A file that
// exists is then known by its device and inode (links followed); one that does
// not exist yet by the file that creating it would make (CreatedFilePath).
//
// Threads: any. Every call reads the file system anew.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <sys/stat.h>

// The local path that AName opens; empty when it opens no local file.
QString LocalFileName(const QString& AName);
// The file that creating the local path APath would make: APath, or, when it
// is a link to nothing, the path the link leads to (link by link); absolute,
// with the links of its folder resolved. For a path that names no file.
QString CreatedFilePath(const QString& APath);

class TFileIdentity {
public:
  // No local file.
  TFileIdentity() = default;
  explicit TFileIdentity(const QString& AName);

  // Whether the name stands for a local file (one that exists or not).
  bool IsLocal() const { return !FKey.isEmpty(); }
  bool Exists() const { return FExists; }
  // One text per file: equal texts, one file; empty for no local file.
  const QString& Key() const { return FKey; }
  // One local file; never true for names that are no local file.
  bool operator==(const TFileIdentity& AOther) const { return IsLocal() && FKey == AOther.FKey; }

private:
  QString FKey;
  bool FExists = false;
};

// Whether two names stand for one local file.
bool SameFile(const QString& AName1, const QString& AName2);

// A regular file as it is at one moment: its device, inode, size and
// modification time. Two stamps are equal only for one file that did not
// change in between (as far as its size and time tell).
struct TFileStamp {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = 0;
  int64_t ModifiedNs = 0;  // nanoseconds since 1970
  bool operator==(const TFileStamp&) const = default;
};

// The stamp of the regular file that the local name AName names itself (a
// link is no regular file: it is not followed); none for anything else.
std::optional<TFileStamp> FileStampOf(const QString& AName);
// The stamp of the file an lstat or fstat described; none for anything but a regular file.
std::optional<TFileStamp> FileStampOf(const struct stat& AStatus);
