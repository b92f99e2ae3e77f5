/*
 * Turns a media name into the local path it opens, then gives each file one key. An existing
 * file's key is its device and inode; a missing file's key is the path that creating it would
 * make. FileStampOf also goes through LocalFileName, so a name with another protocol has no key
 * and no stamp.
 */
#include "FileIdentity.h"

#include "UnicodeProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

constexpr char FilePrefix[] = "file:";
// The most links followed one after the other (the system's own limit).
constexpr int MaxLinks = 40;

}  // namespace

QString LocalFileName(const QString& AName) {
  if (AName.isEmpty()) return {};
  const std::string name = ToFFmpegFileName(AName);
  // A "unicode:" name is decoded to the path it carries.
  if (HasUnicodePrefix(name.c_str())) return DecodeUnicodeName(name.c_str());
  const QByteArray bytes = QByteArray::fromStdString(name);
  // The library's file protocol opens the bytes after its prefix as they stand.
  if (bytes.startsWith(FilePrefix)) return QFile::decodeName(bytes.mid(sizeof FilePrefix - 1));
  // Any other protocol names no local file.
  if (ReadAsProtocol(bytes)) return {};
  return QFile::decodeName(bytes);
}

TFileIdentity::TFileIdentity(const QString& AName) {
  const QString path = LocalFileName(AName);
  if (path.isEmpty()) return;
  struct stat st {};
  // stat follows links, so a link and its target get one key.
  if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
    FExists = true;
    // No path starts with "inode:": an absolute path starts with "/".
    FKey = QStringLiteral("inode:%1:%2").arg(static_cast<qulonglong>(st.st_dev)).arg(static_cast<qulonglong>(st.st_ino));
    return;
  }
  FKey = CreatedFilePath(path);
}

QString CreatedFilePath(const QString& APath) {
  QString path = QFileInfo(APath).absoluteFilePath();
  // At most MaxLinks hops, so a link loop ends with the path reached at that point.
  for (int links = 0; links < MaxLinks; ++links) {
    const QFileInfo link(path);
    const QString target = link.isSymLink() ? link.symLinkTarget() : QString();
    if (target.isEmpty()) break;
    path = target;
  }
  const QFileInfo file(path);
  // canonicalFilePath is empty when the folder does not exist, so the cleaned absolute path is
  // used instead.
  const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
  return folder.isEmpty() ? QDir::cleanPath(file.absoluteFilePath()) : QDir(folder).filePath(file.fileName());
}

bool SameFile(const QString& AName1, const QString& AName2) {
  return TFileIdentity(AName1) == TFileIdentity(AName2);
}

std::optional<TFileStamp> FileStampOf(const QString& AName) {
  const QString path = LocalFileName(AName);
  struct stat st {};
  // lstat does not follow links, so a link is no regular file and gets no stamp.
  if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
  return FileStampOf(st);
}

std::optional<TFileStamp> FileStampOf(const struct stat& AStatus) {
  if (!S_ISREG(AStatus.st_mode)) return {};
  // For example, tv_sec 2 and tv_nsec 5 give 2000000005.
  return TFileStamp{static_cast<uint64_t>(AStatus.st_dev), static_cast<uint64_t>(AStatus.st_ino),
                    static_cast<int64_t>(AStatus.st_size),
                    static_cast<int64_t>(AStatus.st_mtim.tv_sec) * 1000000000 + AStatus.st_mtim.tv_nsec};
}
