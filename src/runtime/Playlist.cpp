#include "Playlist.h"

#include "FFmpegStubs.h"
#include "FileIdentity.h"
#include "UnicodeProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char Signature[] = "#EXTM3U";
// A playlist is text of a line a part: more than this is no playlist to read.
constexpr qint64 MaxPlaylistSize = 16 * 1024 * 1024;
// Playlists naming playlists: deeper than this is read no further.
constexpr int MaxDepth = 16;
// The protocols through which the reader opens parts.
constexpr const char* ReaderProtocols[] = {"file", "http"};

// The names of a playlist's text: every line that is no tag or comment, and
// the "URI" attributes of its tags.
QStringList PlaylistNames(const QString& AText) {
  static const QRegularExpression uri(QStringLiteral("URI=\"([^\"]*)\""));
  QStringList names;
  for (const QString& line : AText.split(QRegularExpression(QStringLiteral("\\r\\n|[\\r\\n]")))) {
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty()) continue;
    if (!trimmed.startsWith('#')) {
      names << trimmed;
      continue;
    }
    for (const QRegularExpressionMatch& match : uri.globalMatch(trimmed)) names << match.captured(1);
  }
  return names;
}

bool Listed(const char* AList, const char* AName) { return QByteArray(AList).split(',').contains(AName); }

// The protocol that opens a name of a playlist (a name without one is a
// file beside the playlist); null for none.
const char* ProtocolOf(const QString& AName) {
  const QByteArray bytes = AName.toUtf8();
  if (!ReadAsProtocol(bytes)) return "file";
  return avformat.avio_find_protocol_name(bytes.constData());
}

struct TRead {
  const char* Whitelist;
  const char* Blacklist;
  QSet<QString> Read;
};

bool Refused(const TRead& ARead, const QString& AName) {
  const char* protocol = ProtocolOf(AName);
  if (!protocol) return true;
  bool reader = false;
  for (const char* name : ReaderProtocols) reader = reader || QByteArray(protocol) == name;
  return !reader || (ARead.Whitelist && *ARead.Whitelist && !Listed(ARead.Whitelist, protocol)) ||
         (ARead.Blacklist && Listed(ARead.Blacklist, protocol));
}

// The local file that a name of the playlist APath opens: a plain name
// from the playlist's folder, a "file:" name (which the reader keeps as it
// is) from the current folder; empty for a name of another protocol.
QString LocalPart(const QString& APath, const QString& AName) {
  if (ReadAsProtocol(AName.toUtf8())) {
    const QString local = LocalFileName(AName);
    return local.isEmpty() ? QString() : QFileInfo(local).absoluteFilePath();
  }
  return QFileInfo(AName).isAbsolute() ? AName : QDir(QFileInfo(APath).absolutePath()).filePath(AName);
}

// The system's error for reading the local file APath (a folder opens but
// reads nothing); 0 when it can be read.
int ReadError(const QString& APath) {
  const QByteArray path = QFile::encodeName(APath);
  struct stat st {};
  if (::stat(path.constData(), &st) != 0) return AVERROR(errno);
  if (S_ISDIR(st.st_mode)) return AVERROR(EISDIR);
  if (::access(path.constData(), R_OK) != 0) return AVERROR(errno);
  return 0;
}

TSkippedPart FirstSkipped(const QString& APath, int ADepth, TRead& ARead) {
  const TFileIdentity identity(APath);
  if (ADepth > MaxDepth || ARead.Read.contains(identity.Key())) return {};
  ARead.Read.insert(identity.Key());
  QFile file(APath);
  if (!file.open(QIODevice::ReadOnly)) return {};
  for (const QString& name : PlaylistNames(QString::fromUtf8(file.read(MaxPlaylistSize)))) {
    if (Refused(ARead, name)) return {name, AVERROR_INVALIDDATA};
    const QString path = LocalPart(APath, name);
    if (path.isEmpty()) continue;
    if (const int error = ReadError(path); error < 0) return {name, error};
    // A playlist it names is read as well.
    if (IsPlaylist(path))
      if (TSkippedPart skipped = FirstSkipped(path, ADepth + 1, ARead); !skipped.Name.isEmpty()) return skipped;
  }
  return {};
}

}  // namespace

bool IsPlaylist(const QString& APath) {
  QFile file(APath);
  if (APath.isEmpty() || !QFileInfo(APath).isFile() || !file.open(QIODevice::ReadOnly)) return false;
  return file.read(sizeof Signature - 1) == Signature;
}

TSkippedPart PlaylistSkippedPart(const QString& APath, const char* AWhitelist, const char* ABlacklist) {
  TRead read{AWhitelist, ABlacklist, {}};
  return FirstSkipped(APath, 0, read);
}
