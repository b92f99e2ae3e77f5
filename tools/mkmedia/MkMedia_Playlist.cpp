/*
 * Writes an HLS video-on-demand playlist: each segment is first generated as its own MPEG-TS file
 * with H.264 video and AAC sound, placed beside the playlist, then listed with the same length.
 * The playlist file is written only after every segment was made, and the first failure stops the
 * work with AError set.
 */
#include "MkMedia.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

bool MakePlaylist(const QString& APlaylist, const QStringList& ASegments, double ASegmentSeconds, QString& AError) {
  const QDir folder = QFileInfo(APlaylist).absoluteDir();
  QByteArray text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-MEDIA-SEQUENCE:0\n";
  text += "#EXT-X-TARGETDURATION:" + QByteArray::number(static_cast<int>(std::ceil(ASegmentSeconds))) + "\n";
  for (qsizetype i = 0; i < ASegments.size(); ++i) {
    TMediaSpec spec;
    spec.Format = QStringLiteral("mpegts");
    spec.Duration = ASegmentSeconds;
    // Each segment's time carries on from the one before it. For example, with 2 s segments the
    // third segment (i = 2) starts at 4 s.
    spec.StartTime = ASegmentSeconds * static_cast<double>(i);
    spec.Video = TVideoSpec{.Codec = QStringLiteral("libx264")};
    spec.Audio.push_back({.Codec = QStringLiteral("aac")});
    if (!MakeMedia(folder.filePath(ASegments[i]), spec, AError)) return false;
    text += "#EXTINF:" + QByteArray::number(ASegmentSeconds, 'f', 3) + ",\n" + ASegments[i].toUtf8() + "\n";
  }
  text += "#EXT-X-ENDLIST\n";
  QFile file(APlaylist);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
    AError = "Cannot write " + APlaylist;
    return false;
  }
  return true;
}
