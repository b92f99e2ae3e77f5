#include "IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const QByteArray Utf8Bom("\xEF\xBB\xBF");

enum TLineKind { lkOther, lkSection, lkKey };

// One line of the file: its bytes from Begin up to End (without the line
// break), the start of the next line, and what it holds.
struct TLine {
  qsizetype Begin = 0;
  qsizetype End = 0;
  qsizetype Next = 0;
  TLineKind Kind = lkOther;
  QByteArray Name;   // section or key name, trimmed
  QByteArray Value;  // key value, trimmed
};

std::vector<TLine> SplitLines(const QByteArray& AContent) {
  std::vector<TLine> lines;
  qsizetype pos = 0;
  while (pos < AContent.size()) {
    TLine line;
    line.Begin = pos;
    const qsizetype lf = AContent.indexOf('\n', pos);
    line.Next = lf < 0 ? AContent.size() : lf + 1;
    line.End = lf < 0 ? AContent.size() : lf;
    if (line.End > line.Begin && AContent[line.End - 1] == '\r') --line.End;
    pos = line.Next;

    qsizetype textBegin = line.Begin;
    if (textBegin == 0 && AContent.startsWith(Utf8Bom)) textBegin = Utf8Bom.size();
    const QByteArray text = AContent.mid(textBegin, std::max<qsizetype>(0, line.End - textBegin)).trimmed();
    if (text.startsWith('[')) {
      const qsizetype close = text.indexOf(']');
      if (close > 0) {
        line.Kind = lkSection;
        line.Name = text.mid(1, close - 1).trimmed();
      }
    } else if (!text.startsWith(';') && !text.startsWith('#')) {
      const qsizetype eq = text.indexOf('=');
      if (eq > 0) {
        line.Name = text.left(eq).trimmed();
        line.Value = text.mid(eq + 1).trimmed();
        if (!line.Name.isEmpty()) line.Kind = lkKey;
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::optional<QString> DecodeUtf8(const QByteArray& ABytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(ABytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

bool SameName(const QByteArray& AFileName, const QString& AName) {
  const std::optional<QString> name = DecodeUtf8(AFileName);
  return name && name->compare(AName, Qt::CaseInsensitive) == 0;
}

// Where a section and a key stand in the file; indexes into the lines, -1 for none.
struct TPosition {
  int Section = -1;
  int LastKey = -1;  // the section's last key line (any name)
  int Key = -1;      // the first line of the wanted key
};

TPosition Find(const std::vector<TLine>& ALines, const QString& ASection, const QString& AKey) {
  TPosition result;
  for (int i = 0; i < static_cast<int>(ALines.size()); ++i) {
    const TLine& line = ALines[i];
    if (line.Kind == lkSection) {
      if (result.Section >= 0) break;  // the first section of the name wins
      if (SameName(line.Name, ASection)) result.Section = i;
    } else if (line.Kind == lkKey && result.Section >= 0) {
      result.LastKey = i;
      if (result.Key < 0 && SameName(line.Name, AKey)) result.Key = i;
    }
  }
  return result;
}

QByteArray Unquote(const QByteArray& AValue) {
  if (AValue.size() >= 2 && (AValue.front() == '"' || AValue.front() == '\'') && AValue.back() == AValue.front())
    return AValue.mid(1, AValue.size() - 2);
  return AValue;
}

bool HasLineBreak(const QString& AText) {
  return AText.contains('\n') || AText.contains('\r') || AText.contains(QChar(0));
}

}  // namespace

TIniFile::TIniFile(QString AFileName) : FFileName(std::move(AFileName)) {}

bool TIniFile::Load(QByteArray& AContent, bool& AExists) {
  AContent.clear();
  const QFileInfo info(FFileName);
  AExists = info.exists();
  if (!AExists) return true;
  if (info.isDir()) {
    FLastErrMsg = QStringLiteral("%1 is a folder").arg(FFileName);
    return false;
  }
  // Reading a pipe waits for a writer and a device may never end: only a
  // regular file is read. What was opened is checked again, so that a file
  // swapped for a pipe in between is not read either (opening does not wait).
  const QString notRegular = QStringLiteral("%1 is not a regular file").arg(FFileName);
  if (!info.isFile()) {
    FLastErrMsg = notRegular;
    return false;
  }
  if (info.size() > MaxFileSize) {
    FLastErrMsg = QStringLiteral("%1 is larger than %2 bytes").arg(FFileName).arg(MaxFileSize);
    return false;
  }
  const int fd = ::open(QFile::encodeName(FFileName).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    FLastErrMsg = QStringLiteral("%1 cannot be read: %2").arg(FFileName, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    FLastErrMsg = notRegular;
    return false;
  }
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    FLastErrMsg = QStringLiteral("%1 cannot be read: %2").arg(FFileName, file.errorString());
    return false;
  }
  AContent = file.read(MaxFileSize + 1);
  if (AContent.size() > MaxFileSize) {
    FLastErrMsg = QStringLiteral("%1 is larger than %2 bytes").arg(FFileName).arg(MaxFileSize);
    AContent.clear();
    return false;
  }
  if (file.error() != QFileDevice::NoError) {
    FLastErrMsg = QStringLiteral("%1 cannot be read: %2").arg(FFileName, file.errorString());
    AContent.clear();
    return false;
  }
  return true;
}

TIniFileState TIniFile::State() {
  QByteArray content;
  bool exists = false;
  if (!Load(content, exists)) return isUnusable;
  return exists ? isUsable : isMissing;
}

QString TIniFile::ReadString(const QString& ASection, const QString& AKey, const QString& ADefault) {
  QByteArray content;
  bool exists = false;
  if (!Load(content, exists) || !exists) return ADefault;
  const std::vector<TLine> lines = SplitLines(content);
  const TPosition pos = Find(lines, ASection, AKey);
  if (pos.Key < 0) return ADefault;
  return DecodeUtf8(Unquote(lines[pos.Key].Value)).value_or(ADefault);
}

bool TIniFile::WriteString(const QString& ASection, const QString& AKey, const QString& AValue) {
  if (HasLineBreak(ASection) || HasLineBreak(AKey) || HasLineBreak(AValue)) {
    FLastErrMsg = QStringLiteral("[%1] %2: a line break cannot be written").arg(ASection, AKey);
    return false;
  }
  if (ASection.trimmed() != ASection || ASection.isEmpty() || ASection.contains(']') ||
      AKey.trimmed() != AKey || AKey.isEmpty() || AKey.contains('=') || AKey.startsWith('[') ||
      AKey.startsWith(';') || AKey.startsWith('#')) {
    FLastErrMsg = QStringLiteral("[%1] %2: not a name that can be written").arg(ASection, AKey);
    return false;
  }

  QByteArray content;
  bool exists = false;
  if (!Load(content, exists)) return false;

  // New lines follow the file's own line breaks.
  const qsizetype firstBreak = content.indexOf('\n');
  const QByteArray newline = firstBreak > 0 && content[firstBreak - 1] == '\r' ? "\r\n" : "\n";
  // A value that reading would change (blanks at its ends, a pair of quotes
  // around it) is written in quotes, so that it reads back as it was.
  QByteArray value = AValue.toUtf8();
  if (value != value.trimmed() || Unquote(value) != value) value = '"' + value + '"';
  const QByteArray keyLine = AKey.toUtf8() + '=' + value;

  const std::vector<TLine> lines = SplitLines(content);
  const TPosition pos = Find(lines, ASection, AKey);
  if (pos.Key >= 0) {
    const TLine& line = lines[pos.Key];
    content.replace(line.Begin, line.End - line.Begin, keyLine);
  } else if (pos.Section >= 0) {
    const TLine& after = lines[pos.LastKey >= 0 ? pos.LastKey : pos.Section];
    QByteArray insert = keyLine + newline;
    if (after.Next == after.End) insert.prepend(newline);  // the last line had no break
    content.insert(after.Next, insert);
  } else {
    if (!content.isEmpty() && !content.endsWith('\n')) content += newline;
    content += '[' + ASection.toUtf8() + ']' + newline + keyLine + newline;
  }

  // A file the next read would refuse is not written: its keys would be lost.
  if (content.size() > MaxFileSize) {
    FLastErrMsg = QStringLiteral("%1 would be larger than %2 bytes").arg(FFileName).arg(MaxFileSize);
    return false;
  }
  const QString folder = QFileInfo(FFileName).absolutePath();
  if (!QDir().mkpath(folder)) {
    FLastErrMsg = QStringLiteral("%1 cannot be made").arg(folder);
    return false;
  }
  QSaveFile file(FFileName);
  if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
    FLastErrMsg = QStringLiteral("%1 cannot be written: %2").arg(FFileName, file.errorString());
    return false;
  }
  return true;
}
