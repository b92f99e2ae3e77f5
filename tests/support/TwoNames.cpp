/*
 * Makes a file with two names and undoes any mounts on destruction. The name can be another path,
 * a link, a prefixed spelling, a bind mount, or a FAT image where case does not matter. When a
 * name cannot be made, FSkipped holds why, so tests skip rather than fail. Mounting steps first
 * get a private mount namespace, once per program. Free helpers give other spellings of one name
 * and take stock of a folder.
 */
#include "TwoNames.h"

#include "ChildProcess.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

QString SystemError(const char* AWhat) { return QString::fromLatin1(AWhat) + ": " + std::strerror(errno); }

// Empty when the program may mount in a namespace of its own.
QString OwnMountNamespace() {
  // The static lambda runs once. Its reason, or empty on success, is returned to every later
  // caller, so unshare is tried only once per program.
  static const QString why = []() -> QString {
    if (::geteuid() != 0) return QStringLiteral("mounting needs root");
    if (::unshare(CLONE_NEWNS) != 0) return SystemError("unshare");
    // Making every mount private keeps the mounts made here from spreading back into the host's
    // namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return SystemError("private mounts");
    return {};
  }();
  return why;
}

// Empty when the command ran and succeeded.
QString Run(const QString& AProgram, const QStringList& AArguments) {
  TChildProcess process;
  // Standard error is merged into the output, so a failure's reason shows up in the text returned.
  process.MergeChannels();
  if (!process.Start(AProgram, AArguments)) return process.Error();
  if (!process.WaitForFinished(std::chrono::minutes(5))) return AProgram + QStringLiteral(" did not end");
  if (process.Crashed() || process.ExitCode() != 0)
    return AProgram + QStringLiteral(": ") + QString::fromLocal8Bit(process.StandardOutput()).trimmed();
  return {};
}

QString FindSystemProgram(const QString& AName) {
  QString path = QStandardPaths::findExecutable(AName);
  // The sbin folders are searched as well because mkfs.vfat and mount often live there outside a
  // normal user's PATH.
  if (path.isEmpty()) path = QStandardPaths::findExecutable(AName, {"/usr/sbin", "/sbin"});
  return path;
}

}  // namespace

const char* SecondNameText(TSecondName AKind) {
  switch (AKind) {
    case snHardLink: return "hard link";
    case snSymLink: return "symbolic link";
    case snDotDot: return "folder/../folder/name";
    case snFilePrefix: return "file: and a relative path";
    case snAbsoluteFilePrefix: return "file: and an absolute path";
    case snUnicodePrefix: return "unicode:utf8:";
    case snBindMount: return "bind mount";
    case snOtherCase: return "other case on FAT";
  }
  // Reached only for a value outside the enum.
  return "?";
}

TTwoNames::TTwoNames(const TTempDir& ADir, TSecondName AKind, const QString& ASource, const QString& ANamePart)
    : FKind(AKind) {
  // The counter gives each object its own folder in the same TTempDir: names1, then names2, and so
  // on.
  static std::atomic<int> count{0};
  const QString base = ADir.File(QStringLiteral("names%1").arg(++count));
  const QString a = base + "/a", b = base + "/b";
  QDir().mkpath(a);
  QDir().mkpath(b);
  FFile = a + '/' + ANamePart;

  // Here the file goes onto a FAT image mounted over b. FAT matches names without regard to case,
  // so b/NAME and b/name are the same file.
  if (AKind == snOtherCase) {
    const QString mkfs = FindSystemProgram("mkfs.vfat");
    if (mkfs.isEmpty()) {
      FSkipped = QStringLiteral("mkfs.vfat is not installed");
      return;
    }
    if (FSkipped = OwnMountNamespace(); !FSkipped.isEmpty()) return;
    QFile image(base + "/fat.img");
    // A 4 MiB image file is made first; mkfs.vfat then formats it.
    if (!image.open(QIODevice::WriteOnly) || !image.resize(4 * 1024 * 1024)) {
      FSkipped = QStringLiteral("no room for a FAT image");
      return;
    }
    image.close();
    // Each step leaves its error in FSkipped, and the first non-empty one ends construction.
    if (FSkipped = Run(mkfs, {image.fileName()}); !FSkipped.isEmpty()) return;
    if (FSkipped = Run(FindSystemProgram("mount"), {"-t", "vfat", "-o", "loop", image.fileName(), b});
        !FSkipped.isEmpty())
      return;
    FMountPoint = b;
    FFile = b + '/' + ANamePart;
    FSecond = b + '/' + ANamePart.toUpper();
  }
  // The copy comes after the FAT mount, so for snOtherCase the file is made on the image.
  if (!QFile::copy(ASource, FFile)) {
    FSkipped = QStringLiteral("cannot copy ") + ASource;
    return;
  }

  const QByteArray file = QFile::encodeName(FFile), second = QFile::encodeName(b + '/' + ANamePart);
  switch (AKind) {
    case snHardLink:
      FSecond = b + '/' + ANamePart;
      if (::link(file.constData(), second.constData()) != 0) FSkipped = SystemError("link");
      break;
    case snSymLink:
      FSecond = b + '/' + ANamePart;
      if (::symlink(file.constData(), second.constData()) != 0) FSkipped = SystemError("symlink");
      break;
    case snDotDot: FSecond = a + "/../a/" + ANamePart; break;
    // The relative path is taken from the current folder at construction time. It stays valid only
    // while that folder does not change.
    case snFilePrefix: FSecond = "file:" + QDir::current().relativeFilePath(FFile); break;
    case snAbsoluteFilePrefix: FSecond = "file:" + FFile; break;
    case snUnicodePrefix: FSecond = "unicode:utf8:" + FFile; break;
    case snBindMount:
      if (FSkipped = OwnMountNamespace(); !FSkipped.isEmpty()) break;
      // Binding a over b makes b/ANamePart show the very file made in a.
      if (::mount(QFile::encodeName(a).constData(), QFile::encodeName(b).constData(), nullptr, MS_BIND, nullptr) != 0) {
        FSkipped = SystemError("bind mount");
        break;
      }
      FMountPoint = b;
      FSecond = b + '/' + ANamePart;
      break;
    // Both names were already set when the FAT image was mounted.
    case snOtherCase: break;
  }
}

bool TTwoNames::SkipNoted() const {
  if (FSkipped.isEmpty()) return false;
  std::cout << "[ SKIPPED  ] " << SecondNameText(FKind) << ": " << FSkipped.toStdString() << std::endl;
  return true;
}

TTwoNames::~TTwoNames() {
  // MNT_DETACH unmounts even while something still uses the mount.
  if (!FMountPoint.isEmpty()) ::umount2(QFile::encodeName(FMountPoint).constData(), MNT_DETACH);
}

QStringList SpellingsOfOneName(const QString& AFolder, const QString& ANamePart) {
  QDir(AFolder).mkpath(QStringLiteral("sub"));
  const QString link = 'l' + ANamePart;
  // An earlier link is removed first, so a second call on the same folder does not fail on an
  // existing name.
  QFile::remove(AFolder + '/' + link);
  // The link's target is the bare name, so it resolves inside AFolder wherever AFolder is.
  EXPECT_EQ(::symlink(QFile::encodeName(ANamePart).constData(), QFile::encodeName(AFolder + '/' + link).constData()), 0);
  return {ANamePart, "./" + ANamePart, "sub/../" + ANamePart, AFolder + '/' + ANamePart, link};
}

QByteArray FileBytes(const QString& AFileName) {
  QFile file(AFileName);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

QStringList FilesBelow(const QString& AFolder) {
  QStringList entries;
  QDirIterator it(AFolder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo info = it.nextFileInfo();
    // Folders list size 0, and each path is relative to AFolder, so two stock lists of one tree
    // compare equal.
    entries << QDir(AFolder).relativeFilePath(info.filePath()) + ' ' + QString::number(info.isDir() ? 0 : info.size());
  }
  // Sorting makes the list independent of the order in which entries are listed.
  entries.sort();
  return entries;
}
