// Tracks that a converter meets in files from cameras, broadcasts and other
// programs but cannot read or store everywhere: the codec that a finished
// file names for a subtitle track is rewritten in place (a MOV or MP4
// sample entry, a Matroska codec id), the file's length kept.
#include "MkMediaPrivate.h"
#include "runtime/MyUtils.h"

#include <QtEndian>

#include <algorithm>

namespace mkmedia {

namespace {

// ---- MOV and MP4: boxes of a 32-bit size (1: a 64-bit size follows; 0: to
// the end of the parent) and four letters.

struct TBox {
  QByteArray Type;
  qsizetype At = 0, Data = 0, End = 0;
};

bool ReadBox(const QByteArray& ABytes, qsizetype AAt, qsizetype AEnd, TBox& ABox) {
  if (AAt + 8 > AEnd) return false;
  uint64_t size = qFromBigEndian<quint32>(ABytes.constData() + AAt);
  qsizetype data = AAt + 8;
  if (size == 1) {
    if (AAt + 16 > AEnd) return false;
    size = qFromBigEndian<quint64>(ABytes.constData() + AAt + 8);
    data = AAt + 16;
  }
  const qsizetype end = size == 0 ? AEnd : AAt + static_cast<qsizetype>(size);
  if (size != 0 && (size < static_cast<uint64_t>(data - AAt) || size > static_cast<uint64_t>(AEnd - AAt))) return false;
  ABox = {ABytes.mid(AAt + 4, 4), AAt, data, end};
  return true;
}

// The first child of AParent of AType.
bool FindBox(const QByteArray& ABytes, const TBox& AParent, const char* AType, TBox& ABox) {
  for (qsizetype at = AParent.Data; ReadBox(ABytes, at, AParent.End, ABox); at = ABox.End)
    if (ABox.Type == AType) return true;
  return false;
}

// The first sample entry's four letters of track ATrack (counting from 0).
void RenameSampleEntry(QByteArray& ABytes, int ATrack, const QByteArray& ACodec) {
  if (ACodec.size() != 4) Fail("A sample entry is named by four letters, not '" + QString::fromLatin1(ACodec) + "'");
  TBox file{{}, 0, 0, ABytes.size()}, moov, trak;
  if (!FindBox(ABytes, file, "moov", moov)) Fail("No movie box to rename a track's codec in");
  int index = 0;
  for (qsizetype at = moov.Data; ReadBox(ABytes, at, moov.End, trak); at = trak.End) {
    if (trak.Type != "trak" || index++ != ATrack) continue;
    TBox mdia, minf, stbl, stsd;
    if (!FindBox(ABytes, trak, "mdia", mdia) || !FindBox(ABytes, mdia, "minf", minf) ||
        !FindBox(ABytes, minf, "stbl", stbl) || !FindBox(ABytes, stbl, "stsd", stsd) || stsd.Data + 16 > stsd.End)
      break;
    // Version and flags, the entry count, then the first entry's size and letters.
    ABytes.replace(stsd.Data + 12, 4, ACodec);
    return;
  }
  Fail(Format("No sample entry for track %d", ATrack));
}

// ---- Matroska ----------------------------------------------------------------------

constexpr uint32_t TracksId = 0x1654AE6B, TrackEntryId = 0xAE, CodecIdId = 0x86;

// The length of the number whose first byte is AFirst; 0: none.
int NumberLength(uint8_t AFirst) {
  for (int n = 1; n <= 8; ++n)
    if (AFirst & (0x80 >> (n - 1))) return n;
  return 0;
}

uint32_t Crc32(const char* AData, qsizetype ASize) {
  uint32_t crc = 0xFFFFFFFFu;
  for (qsizetype i = 0; i < ASize; ++i) {
    crc ^= static_cast<uint8_t>(AData[i]);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// An element's CRC-32 (its first child, as the muxer writes one) made
// again over the rest of its data.
void SealElement(QByteArray& ABytes, const TEbmlElement& AElement) {
  TEbmlElement crc;
  if (!ReadEbmlElement(ABytes, AElement.Data, AElement.End, crc) || crc.Id != EbmlCrcId || crc.End - crc.Data != 4)
    return;
  qToLittleEndian<quint32>(Crc32(ABytes.constData() + crc.End, AElement.End - crc.End), ABytes.data() + crc.Data);
}

// Track ATrack's (counting from 0) codec id, padded with zero bytes.
void RenameCodecId(QByteArray& ABytes, int ATrack, const QByteArray& ACodec) {
  TEbmlElement segment, tracks, entry, field;
  for (qsizetype at = 0; ReadEbmlElement(ABytes, at, ABytes.size(), segment); at = segment.End) {
    if (segment.Id != MatroskaSegmentId) continue;
    for (qsizetype t = segment.Data; ReadEbmlElement(ABytes, t, segment.End, tracks); t = tracks.End) {
      if (tracks.Id != TracksId) continue;
      int index = 0;
      for (qsizetype e = tracks.Data; ReadEbmlElement(ABytes, e, tracks.End, entry); e = entry.End) {
        if (entry.Id != TrackEntryId || index++ != ATrack) continue;
        for (qsizetype f = entry.Data; ReadEbmlElement(ABytes, f, entry.End, field); f = field.End) {
          if (field.Id != CodecIdId) continue;
          const qsizetype room = field.End - field.Data;
          if (ACodec.size() > room)
            Fail(Format("The codec id '%s' is longer than the muxer's (%lld bytes)", ACodec.constData(),
                        static_cast<long long>(room)));
          ABytes.replace(field.Data, room, ACodec + QByteArray(room - ACodec.size(), '\0'));
          SealElement(ABytes, tracks);
          return;
        }
      }
    }
  }
  Fail(Format("No Matroska codec id for track %d", ATrack));
}

}  // namespace

bool ReadEbmlElement(const QByteArray& ABytes, qsizetype AAt, qsizetype AEnd, TEbmlElement& AElement) {
  if (AAt >= AEnd) return false;
  const int idLength = NumberLength(At(ABytes, AAt));
  if (idLength == 0 || idLength > 4 || AAt + idLength >= AEnd) return false;
  uint32_t id = 0;
  for (int i = 0; i < idLength; ++i) id = (id << 8) | At(ABytes, AAt + i);
  const qsizetype sizeAt = AAt + idLength;
  const int sizeLength = NumberLength(At(ABytes, sizeAt));
  if (sizeLength == 0 || sizeAt + sizeLength > AEnd) return false;
  uint64_t size = At(ABytes, sizeAt) & (0xFFu >> sizeLength);
  bool unknown = size == (0xFFu >> sizeLength);
  for (int i = 1; i < sizeLength; ++i) {
    size = (size << 8) | At(ABytes, sizeAt + i);
    unknown = unknown && At(ABytes, sizeAt + i) == 0xFF;
  }
  AElement = {id, AAt, sizeAt + sizeLength, AEnd};
  if (!unknown && size <= static_cast<uint64_t>(AEnd - AElement.Data))
    AElement.End = AElement.Data + static_cast<qsizetype>(size);
  return true;
}

void RenameTrackCodecs(const QString& AFileName, const TMediaSpec& ASpec) {
  const bool any = std::any_of(ASpec.Subtitles.begin(), ASpec.Subtitles.end(),
                               [](const TSubtitleSpec& ASubtitle) { return !ASubtitle.FileCodec.isEmpty(); });
  if (!any) return;
  QByteArray bytes = ReadAll(AFileName);
  const bool matroska = bytes.startsWith("\x1A\x45\xDF\xA3");
  // The subtitle streams come after the picture and the sounds (MkMedia.h).
  int track = (ASpec.Video ? 1 : 0) + static_cast<int>(ASpec.Audio.size());
  for (const TSubtitleSpec& subtitle : ASpec.Subtitles) {
    const QByteArray codec = subtitle.FileCodec.toLatin1();
    if (!codec.isEmpty()) {
      if (matroska)
        RenameCodecId(bytes, track, codec);
      else
        RenameSampleEntry(bytes, track, codec);
    }
    ++track;
  }
  WriteAll(AFileName, bytes);
}

}  // namespace mkmedia
