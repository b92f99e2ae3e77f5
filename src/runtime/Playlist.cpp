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

QString FirstRefused(const QString& APath, int ADepth, TRead& ARead) {
  const TFileIdentity identity(APath);
  if (ADepth > MaxDepth || ARead.Read.contains(identity.Key())) return {};
  ARead.Read.insert(identity.Key());
  QFile file(APath);
  if (!file.open(QIODevice::ReadOnly)) return {};
  for (const QString& name : PlaylistNames(QString::fromUtf8(file.read(MaxPlaylistSize)))) {
    if (Refused(ARead, name)) return name;
    // A playlist it names beside it (or by "file:") is read as well.
    const QString local = ReadAsProtocol(name.toUtf8()) ? LocalFileName(name) : name;
    if (local.isEmpty()) continue;
    const QString path = QFileInfo(local).isAbsolute() ? local : QDir(QFileInfo(APath).absolutePath()).filePath(local);
    if (IsPlaylist(path))
      if (QString refused = FirstRefused(path, ADepth + 1, ARead); !refused.isEmpty()) return refused;
  }
  return {};
}

}  // namespace

bool IsPlaylist(const QString& APath) {
  QFile file(APath);
  if (APath.isEmpty() || !QFileInfo(APath).isFile() || !file.open(QIODevice::ReadOnly)) return false;
  return file.read(sizeof Signature - 1) == Signature;
}

QString PlaylistRefusedName(const QString& APath, const char* AWhitelist, const char* ABlacklist) {
  TRead read{AWhitelist, ABlacklist, {}};
  return FirstRefused(APath, 0, read);
}
