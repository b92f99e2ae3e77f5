// The settings file: sections of "key=value" lines, read and written one value
// per call.
//
// Every call goes to the file (nothing is cached), so an edit by hand counts at
// the next read. Names of sections and keys compare without regard to case; the
// first section and the first key of a name win. Values are trimmed and lose one
// pair of surrounding quotes ("..." or '...'); a value that is not valid UTF-8
// counts as missing. CRLF line ends and a UTF-8 byte-order mark are accepted.
// Comments (";" or "#"), junk lines and unknown keys are kept byte for byte.
//
// A write replaces the line of its key, or adds the key at the end of its
// section, or adds the section at the end of the file; the file and its folder
// are made by the first write. A value with blanks at its ends or quotes
// around it is written in quotes, so that it reads back unchanged. The file is written whole under a temporary name
// and renamed over the old one, so a crash never leaves half a file.
//
// A file that cannot be used (it cannot be read, it is no regular file: a
// folder, a pipe, a device, or a link to one of them; it is larger than
// MaxFileSize) reads as empty and is never written; State() tells it apart
// from a missing file. No call waits for a pipe or a device. A write that would
// make the file larger than MaxFileSize is refused, so that a usable file
// stays usable. No call throws.
//
// Threads: an object is used by one thread at a time; two objects on the same
// file do not lock each other out (the last rename wins).
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

enum TIniFileState { isMissing, isUsable, isUnusable };

class TIniFile {
public:
  static constexpr int64_t MaxFileSize = 1024 * 1024;

  explicit TIniFile(QString AFileName);

  const QString& FileName() const { return FFileName; }

  // Whether the file is there and can be used; for isUnusable, LastErrMsg says why.
  TIniFileState State();

  // The value of AKey in ASection, or ADefault when the file, the section or the
  // key is missing or the value is not valid UTF-8.
  QString ReadString(const QString& ASection, const QString& AKey, const QString& ADefault);

  // Sets AKey in ASection to AValue. False, with the reason in LastErrMsg, when
  // the file cannot be used or written, when the file would grow past
  // MaxFileSize, or when a name or the value holds a line break (which would
  // add lines of its own to the file) or a name cannot be written as one; the
  // file is then unchanged.
  bool WriteString(const QString& ASection, const QString& AKey, const QString& AValue);

  // The last failure's text; a later success does not clear it.
  const QString& LastErrMsg() const { return FLastErrMsg; }

private:
  // The whole file; false (with LastErrMsg) when it cannot be used. A missing
  // file gives true and no bytes.
  bool Load(QByteArray& AContent, bool& AExists);

  QString FFileName;
  QString FLastErrMsg;
};
