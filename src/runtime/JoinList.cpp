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
#include <sys/stat.h>

namespace {

// Readers that open further files by name on contexts of their own.
constexpr const char* NestingReaders[] = {"concat", "dash", "hls", "imf", "avisynth", "vapoursynth", "vobsub"};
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
  // A FIFO's open would wait for its writer, and its text could be read but once.
  if (ADepth > MaxDepth || AResult.ListsRead.contains(identity.Key()) || !QFileInfo(APath).isFile()) return;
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

// The reader the libraries take for a local file, as they choose it: by its
// first bytes and its name (with the protocol whitelist). The reader is not
// started, so nothing it would open besides is opened (a VobSub index's
// stream file, which may be a FIFO). Null when the file cannot be read.
const AVInputFormat* ProbedReader(const QString& APath) {
  TInterruptToken interrupt;
  const std::string name = ToFFmpegFileName(APath);
  AVIOContext* pb = nullptr;
  if (OpenInputIO(&pb, name.c_str(), interrupt) < 0) return nullptr;
  const AVInputFormat* format = nullptr;
  if (avformat.av_probe_input_buffer2(pb, &format, name.c_str(), nullptr, 0, 0) < 0) format = nullptr;
  CloseOutputFile(&pb);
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

bool WaitsForAnotherParty(const QString& APath) {
  struct stat st {};
  if (APath.isEmpty() || ::stat(QFile::encodeName(APath).constData(), &st) != 0) return false;
  return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
}

QString WaitingJoinListEntry(const QString& AListName) {
  const TListRead read = ReadListNamed(AListName);
  for (qsizetype i = 0; i < read.Files.size(); ++i)
    if (WaitsForAnotherParty(read.Files[i])) return read.Entries[i];
  return {};
}

QString VobSubStreamName(const QString& AIndexName, const QString& ASubName) {
  if (!ASubName.isEmpty()) return ASubName;
  const qsizetype size = AIndexName.size();
  if (size < 4 || AIndexName[size - 4] != '.') return {};
  return AIndexName.chopped(3) + (AIndexName.endsWith(QLatin1String("IDX")) ? "SUB" : "sub");
}

TWaitingFile WaitingNestedFile(const QString& AName, const AVInputFormat* AFormat, const AVDictionary* AOptions) {
  const QString path = LocalFileName(AName);
  if (path.isEmpty()) return {};
  const bool regular = QFileInfo(path).isFile();
  const auto readBy = [&](const char* AReader) {
    if (AFormat) return std::strcmp(AFormat->name, AReader) == 0;
    if (!regular) return true;  // its reader is chosen by what comes through it
    const AVInputFormat* probed = ProbedReader(path);
    return probed && std::strcmp(probed->name, AReader) == 0;
  };
  // A join list is read before its reader reads it (JoinListFiles): one that
  // can be read but once is refused.
  const bool join = AFormat ? std::strcmp(AFormat->name, "concat") == 0 : IsJoinList(path);
  if (join && !regular) return {"f", "concat"};
  if (join)
    if (const QString entry = WaitingJoinListEntry(path); !entry.isEmpty()) return {"file", entry.toUtf8()};
  const AVDictionaryEntry* subName = avutil.av_dict_get(AOptions, "sub_name", nullptr, AV_DICT_MATCH_CASE);
  const QString stream = VobSubStreamName(AName, subName ? FromFFmpegFileName(subName->value) : QString());
  if (!stream.isEmpty() && WaitsForAnotherParty(LocalFileName(stream)) && readBy("vobsub"))
    return {"sub_name", stream.toUtf8()};
  return {};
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
