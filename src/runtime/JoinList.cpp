#include "JoinList.h"

#include "FFmpegStubs.h"
#include "FileIdentity.h"
#include "InterruptToken.h"
#include "Playlist.h"
#include "UnicodeProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <cstring>

namespace {

// Readers that open further files by name on contexts of their own.
constexpr const char* NestingReaders[] = {"concat", "dash", "hls", "imf", "avisynth", "vapoursynth"};
// The picture sequence reader takes these characters as a pattern of names.
constexpr char PictureSequenceMarks[] = "%*?[]{}";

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
  QStringList Entries;  // the names of Files as the lists write them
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
    AResult.Entries << entry;
    if (IsJoinList(path)) ReadList(path, ADepth + 1, AResult);
  }
}

TListRead ReadListNamed(const QString& AListName) {
  TListRead result;
  const QString path = LocalFileName(AListName);
  if (!path.isEmpty()) ReadList(path, 0, result);
  return result;
}

// The reader the libraries take for a local file, which is opened to see it
// (with the protocol whitelist; what the reader opens besides is only read);
// null when it cannot be opened.
const AVInputFormat* ProbedReader(const QString& APath) {
  TInterruptToken interrupt;
  AVFormatContext* context = nullptr;
  if (OpenInputFile(&context, ToFFmpegFileName(APath).c_str(), nullptr, nullptr, interrupt) < 0) return nullptr;
  const AVInputFormat* format = context->iformat;
  CloseInputFile(&context);
  return format;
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

bool IsNestingReader(const AVInputFormat* AFormat) {
  if (!AFormat) return false;
  for (const char* nesting : NestingReaders)
    if (std::strcmp(AFormat->name, nesting) == 0) return true;
  return false;
}

bool ReaderOpensFurtherFiles(const QString& APath, const QByteArray& AName, const AVInputFormat* AFormat) {
  const bool pattern = std::strpbrk(AName.constData(), PictureSequenceMarks) != nullptr;
  // A name that is no file may be a pattern of picture names.
  if (!AFormat && !QFileInfo(APath).isFile()) return pattern;
  // A playlist, whether or not its parts can be opened now.
  if (!AFormat && IsPlaylist(APath)) return true;
  const AVInputFormat* format = AFormat ? AFormat : ProbedReader(APath);
  if (!format) return false;
  return IsNestingReader(format) || (std::strcmp(format->name, "image2") == 0 && pattern);
}

QString NestingJoinListEntry(const QString& AListName) {
  const TListRead read = ReadListNamed(AListName);
  for (qsizetype i = 0; i < read.Files.size(); ++i) {
    // The lists it names are read here, as the list is.
    if (IsJoinList(read.Files[i])) continue;
    if (ReaderOpensFurtherFiles(read.Files[i], read.Entries[i].toUtf8())) return read.Entries[i];
  }
  return {};
}
