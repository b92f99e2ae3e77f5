#include "JoinList.h"

#include "FileIdentity.h"
#include "UnicodeProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace {

constexpr char Signature[] = "ffconcat version 1.0";
// A list is text of a few lines a file: more than this is no list to read.
constexpr qint64 MaxListSize = 16 * 1024 * 1024;
// Lists naming lists: deeper than this the demuxer's own nesting gives up long before.
constexpr int MaxDepth = 16;

bool IsBlank(QChar AChar) { return AChar == ' ' || AChar == '\t' || AChar == '\r' || AChar == '\n'; }

// The next word of a line as the libraries read it: blanks before it are
// skipped; a backslash takes the next character as it is, single quotes
// take everything up to the next quote as it is; blanks after it that were
// neither quoted nor escaped are not part of it.
QString NextToken(const QString& ALine, qsizetype& APosition) {
  while (APosition < ALine.size() && IsBlank(ALine[APosition])) ++APosition;
  QString token;
  qsizetype kept = 0;  // the length up to the last character that was not a bare blank
  while (APosition < ALine.size() && !IsBlank(ALine[APosition])) {
    const QChar c = ALine[APosition++];
    if (c == '\\' && APosition < ALine.size()) {
      token += ALine[APosition++];
      kept = token.size();
    } else if (c == '\'') {
      while (APosition < ALine.size() && ALine[APosition] != '\'') token += ALine[APosition++];
      if (APosition < ALine.size()) ++APosition;
      kept = token.size();
    } else {
      token += c;
      kept = token.size();
    }
  }
  token.truncate(kept);
  return token;
}

// The lines of a list's text as the libraries read them: a line ends at
// LF, at CR, at CR LF (one end) or at a NUL byte.
QStringList ListLines(const QString& AText) {
  static const QRegularExpression ends(QStringLiteral("\\r\\n|[\\r\\n\\x{0}]"));
  return AText.split(ends);
}

// What the lines of a list's text name: the names of its "file" lines and
// the key and value of its "option" lines (options for opening the file
// before them).
struct TListLines {
  QStringList Files;
  std::vector<std::pair<QString, QString>> Options;
};

TListLines ReadLines(const QString& AText) {
  TListLines lines;
  for (const QString& line : ListLines(AText)) {
    qsizetype position = 0;
    const QString keyword = NextToken(line, position);
    if (keyword == QLatin1String("file")) lines.Files << NextToken(line, position);
    if (keyword == QLatin1String("option")) {
      const QString key = NextToken(line, position);
      lines.Options.emplace_back(key, NextToken(line, position));
    }
  }
  return lines;
}

// A name of the list as the file it opens: a plain relative name from the
// list's folder; one with a protocol ("file:") as the library opens it, from
// the current folder.
QString LocalListEntry(const QString& AListPath, const QString& AEntry) {
  const QString local = LocalFileName(AEntry);
  if (local.isEmpty()) return {};
  if (QFileInfo(local).isAbsolute()) return local;
  if (ReadAsProtocol(AEntry.toUtf8())) return QFileInfo(local).absoluteFilePath();
  return QDir(QFileInfo(AListPath).absolutePath()).filePath(local);
}

// What the list (and the lists it names) names, into AResult.
struct TListRead {
  QStringList Files;
  std::vector<std::pair<QString, QString>> Options;
  QSet<QString> ListsRead;
};

void ReadList(const QString& APath, int ADepth, TListRead& AResult) {
  const TFileIdentity identity(APath);
  if (ADepth > MaxDepth || AResult.ListsRead.contains(identity.Key())) return;
  AResult.ListsRead.insert(identity.Key());
  QFile file(APath);
  if (!file.open(QIODevice::ReadOnly)) return;
  const TListLines lines = ReadLines(QString::fromUtf8(file.read(MaxListSize)));
  AResult.Options.insert(AResult.Options.end(), lines.Options.begin(), lines.Options.end());
  for (const QString& entry : lines.Files) {
    const QString path = LocalListEntry(APath, entry);
    if (path.isEmpty()) continue;
    AResult.Files << path;
    if (IsJoinList(path)) ReadList(path, ADepth + 1, AResult);
  }
}

TListRead ReadListNamed(const QString& AListName) {
  TListRead result;
  const QString path = LocalFileName(AListName);
  if (!path.isEmpty()) ReadList(path, 0, result);
  return result;
}

}  // namespace

bool IsJoinList(const QString& AFileName) {
  const QString path = LocalFileName(AFileName);
  QFile file(path);
  if (path.isEmpty() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) return false;
  return file.read(sizeof Signature - 1) == Signature;
}

QStringList JoinListFiles(const QString& AListName) { return ReadListNamed(AListName).Files; }

std::vector<std::pair<QString, QString>> JoinListOptions(const QString& AListName) {
  return ReadListNamed(AListName).Options;
}
