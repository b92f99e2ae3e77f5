// Two names of one file, for the tests that a program never writes over a file
// it reads: a copy of a source file made in a temporary folder, and a second
// name of it made in one of the ways a user meets.
//
// The mounts happen in a mount namespace of the test program's own (made on
// first use, on the calling thread; the threads it starts later and the
// programs it runs share it), so they go with the program whatever happens.
#pragma once

#include "TestSupport.h"

#include <QString>
#include <QStringList>

enum TSecondName {
  snHardLink,            // another entry of the file in another folder
  snSymLink,             // a symbolic link to the file
  snDotDot,              // "folder/../folder/name"
  snFilePrefix,          // "file:" + the path from the current folder
  snAbsoluteFilePrefix,  // "file:" + the absolute path
  snUnicodePrefix,       // "unicode:utf8:" + the absolute path
  snBindMount,           // the path through a bind mount of its folder (root only)
  snOtherCase,           // the name in upper case on a FAT image (root, mkfs.vfat and a kernel with vfat)
};

inline constexpr TSecondName AllSecondNames[] = {snHardLink,   snSymLink,       snDotDot,
                                                 snFilePrefix, snAbsoluteFilePrefix, snUnicodePrefix,
                                                 snBindMount,  snOtherCase};

const char* SecondNameText(TSecondName AKind);

class TTwoNames {
public:
  // Copies ASource to a new folder of ADir as ANamePart (lower case) and makes
  // the second name; Skipped() tells why a kind cannot be made here.
  TTwoNames(const TTempDir& ADir, TSecondName AKind, const QString& ASource, const QString& ANamePart);
  ~TTwoNames();
  TTwoNames(const TTwoNames&) = delete;
  TTwoNames& operator=(const TTwoNames&) = delete;

  // The file as made, an absolute path.
  const QString& File() const { return FFile; }
  const QString& Second() const { return FSecond; }
  // Empty when both names were made.
  const QString& Skipped() const { return FSkipped; }
  // When the names could not be made: prints why (as GoogleTest prints a
  // skip) and gives true, for tables that go on with their next case.
  bool SkipNoted() const;

private:
  TSecondName FKind;
  QString FFile, FSecond, FSkipped;
  QString FMountPoint;  // unmounted with the object
};

// The ways a job's second output may name the file of its first one,
// ANamePart in AFolder, as seen from AFolder as the current folder: the same
// text, "./" in front, "sub/../" in front (sub made), the absolute path, and
// "l" + ANamePart, a symbolic link made to it (a link to nothing while no
// such file is there).
QStringList SpellingsOfOneName(const QString& AFolder, const QString& ANamePart);

// The bytes of a file; "<no file>" when it cannot be read.
QByteArray FileBytes(const QString& AFileName);
// Every entry below AFolder (links not followed) with its size, sorted: what a
// refused conversion leaves exactly as it was.
QStringList FilesBelow(const QString& AFolder);
