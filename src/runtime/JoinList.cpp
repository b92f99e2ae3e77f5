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

// The names of the "file" lines of a list's text.
QStringList FileLines(const QString& AText) {
  QStringList names;
  for (const QString& line : ListLines(AText)) {
    qsizetype position = 0;
    const QString keyword = NextToken(line, position);
    if (keyword == QLatin1String("file")) names << NextToken(line, position);
  }
  return names;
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

void ReadList(const QString& APath, int ADepth, QSet<QString>& AListsRead, QStringList& AFiles) {
  const TFileIdentity identity(APath);
  if (ADepth > MaxDepth || AListsRead.contains(identity.Key())) return;
  AListsRead.insert(identity.Key());
  QFile file(APath);
  if (!file.open(QIODevice::ReadOnly)) return;
  const QString text = QString::fromUtf8(file.read(MaxListSize));
  for (const QString& entry : FileLines(text)) {
    const QString path = LocalListEntry(APath, entry);
    if (path.isEmpty()) continue;
    AFiles << path;
    if (IsJoinList(path)) ReadList(path, ADepth + 1, AListsRead, AFiles);
  }
}

}  // namespace

bool IsJoinList(const QString& AFileName) {
  const QString path = LocalFileName(AFileName);
  QFile file(path);
  if (path.isEmpty() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) return false;
  return file.read(sizeof Signature - 1) == Signature;
}

QStringList JoinListFiles(const QString& AListName) {
  const QString path = LocalFileName(AListName);
  if (path.isEmpty()) return {};
  QSet<QString> listsRead;
  QStringList files;
  ReadList(path, 0, listsRead, files);
  return files;
}
