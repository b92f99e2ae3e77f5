// Damaged copies of generated files: cut, changed, zeroed and lengthened
// bytes, one wrong time stamp in an MPEG program stream, AVI video that does
// not decode, files whose headers lie or whose pictures are garbage.
#include "MkMedia.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <random>

namespace {

// A number in [AMin, AMax] from the generator (the same on every run of one build).
int64_t Draw(std::mt19937& ARandom, int64_t AMin, int64_t AMax) {
  if (AMax <= AMin) return AMin;
  return AMin + static_cast<int64_t>(ARandom() % static_cast<uint64_t>(AMax - AMin + 1));
}

QByteArray RandomBytes(std::mt19937& ARandom, qsizetype ASize) {
  QByteArray bytes(ASize, '\0');
  for (char& b : bytes) b = static_cast<char>(ARandom());
  return bytes;
}

// Writes a 33-bit time stamp into the five bytes at AAt with the marker bits
// and the 4-bit prefix of its kind (0x2 PTS only, 0x3 PTS before a DTS, 0x1 DTS).
void PutTimestamp(QByteArray& ABytes, qsizetype AAt, int APrefix, int64_t AValue) {
  const uint64_t v = static_cast<uint64_t>(AValue) & ((uint64_t{1} << 33) - 1);
  ABytes[AAt] = static_cast<char>((APrefix << 4) | ((v >> 29) & 0x0E) | 1);
  ABytes[AAt + 1] = static_cast<char>(v >> 22);
  ABytes[AAt + 2] = static_cast<char>(((v >> 14) & 0xFE) | 1);
  ABytes[AAt + 3] = static_cast<char>(v >> 7);
  ABytes[AAt + 4] = static_cast<char>(((v << 1) & 0xFE) | 1);
}

// The offset of the time stamps of the PES packet whose start code is at AAt,
// and whether a DTS follows the PTS; -1 without time stamps.
qsizetype TimestampsOf(const QByteArray& ABytes, qsizetype AAt, bool& AWithDTS) {
  const auto byte = [&](qsizetype i) { return i < ABytes.size() ? static_cast<uint8_t>(ABytes[i]) : 0; };
  qsizetype p = AAt + 6;  // after the start code, the stream id and the length
  if ((byte(p) & 0xC0) == 0x80) {  // MPEG-2 header: flags, header length, then the stamps
    const int flags = byte(p + 1) >> 6;
    AWithDTS = flags == 3;
    return flags >= 2 && p + 3 + (AWithDTS ? 10 : 5) <= ABytes.size() ? p + 3 : -1;
  }
  while (byte(p) == 0xFF && p < AAt + 6 + 16) ++p;  // MPEG-1: stuffing, buffer size, then the stamps
  if ((byte(p) & 0xC0) == 0x40) p += 2;
  const int kind = byte(p) >> 4;
  AWithDTS = kind == 3;
  return (kind == 2 || kind == 3) && p + (AWithDTS ? 10 : 5) <= ABytes.size() ? p : -1;
}

}  // namespace

void DamageBytes(QByteArray& ABytes, TDamageKind AKind, uint32_t ASeed) {
  std::mt19937 random(ASeed);
  const qsizetype size = ABytes.size();
  switch (AKind) {
    case dkTruncate:
      ABytes.truncate(static_cast<qsizetype>(Draw(random, size / 20, size * 19 / 20)));
      break;
    case dkFlipBytes:
      if (size == 0) break;
      for (int64_t n = Draw(random, 1, 16); n > 0; --n)
        ABytes[static_cast<qsizetype>(Draw(random, 0, size - 1))] ^= static_cast<char>(Draw(random, 1, 255));
      break;
    case dkZeroBlock: {
      if (size == 0) break;
      const qsizetype length = std::min<qsizetype>(size, Draw(random, 16, 4096));
      const qsizetype at = Draw(random, 0, size - length);
      std::fill(ABytes.begin() + at, ABytes.begin() + at + length, '\0');
      break;
    }
    case dkAppendGarbage:
      ABytes += RandomBytes(random, Draw(random, 1, 64 * 1024));
      break;
  }
}

bool SetVideoTimestamp(QByteArray& ABytes, qsizetype AFrom, int64_t A90kHz) {
  static const QByteArray startCode("\x00\x00\x01\xE0", 4);
  for (qsizetype at = ABytes.indexOf(startCode, std::max<qsizetype>(AFrom, 0)); at >= 0;
       at = ABytes.indexOf(startCode, at + 1)) {
    bool withDTS = false;
    const qsizetype stamps = TimestampsOf(ABytes, at, withDTS);
    if (stamps < 0) continue;
    PutTimestamp(ABytes, stamps, withDTS ? 3 : 2, A90kHz);
    if (withDTS) PutTimestamp(ABytes, stamps + 5, 1, A90kHz);
    return true;
  }
  return false;
}

namespace {

// Takes the time stamps out of the header of the PES packet whose start code
// is at AAt, keeping its length: MPEG-2 headers get their flags cleared and
// stuffing where the stamps were; MPEG-1 headers get more stuffing in front
// and the "no time stamps" byte. False when it has none (or other fields
// that this leaves alone).
bool RemoveTimestamps(QByteArray& ABytes, qsizetype AAt) {
  bool withDTS = false;
  const qsizetype stamps = TimestampsOf(ABytes, AAt, withDTS);
  if (stamps < 0) return false;
  const qsizetype end = stamps + (withDTS ? 10 : 5);
  const qsizetype header = AAt + 6;
  if ((static_cast<uint8_t>(ABytes[header]) & 0xC0) == 0x80) {
    if ((static_cast<uint8_t>(ABytes[header + 1]) & 0x3F) != 0) return false;
    ABytes[header + 1] = 0;
    std::fill(ABytes.begin() + stamps, ABytes.begin() + end, '\xFF');
    return true;
  }
  // MPEG-1: stuffing, the buffer size (2 bytes, 01xxxxxx) when there is one, the stamps.
  const QByteArray buffer = stamps - 2 >= header && (static_cast<uint8_t>(ABytes[stamps - 2]) & 0xC0) == 0x40
                                ? ABytes.mid(stamps - 2, 2)
                                : QByteArray();
  const qsizetype length = end - header;
  QByteArray replacement(length - buffer.size() - 1, '\xFF');
  replacement += buffer;
  replacement += '\x0F';
  std::copy(replacement.begin(), replacement.end(), ABytes.begin() + header);
  return true;
}

}  // namespace

int ThinVideoTimestamps(QByteArray& ABytes, int AKeepEvery) {
  static const QByteArray startCode("\x00\x00\x01", 3);
  int stamped = 0, removed = 0;
  for (qsizetype at = ABytes.indexOf(startCode); at >= 0; at = ABytes.indexOf(startCode, at + 3)) {
    if (at + 3 >= ABytes.size() || (static_cast<uint8_t>(ABytes[at + 3]) & 0xF0) != 0xE0) continue;  // video: 0xE0..0xEF
    bool withDTS = false;
    if (TimestampsOf(ABytes, at, withDTS) < 0) continue;
    if (AKeepEvery > 1 && stamped++ % AKeepEvery != 0 && RemoveTimestamps(ABytes, at)) ++removed;
  }
  return removed;
}

bool SpoilAviVideo(QByteArray& ABytes, char AFill) {
  const qsizetype movi = ABytes.indexOf("movi");
  if (movi < 8 || !ABytes.mid(movi - 8, 4).startsWith("LIST")) return false;
  const qsizetype end =
      std::min<qsizetype>(ABytes.size(), movi + qFromLittleEndian<quint32>(ABytes.constData() + movi - 4));
  for (qsizetype at = movi + 4; at + 8 <= end;) {
    const QByteArray id = ABytes.mid(at, 4);
    const qsizetype length = qFromLittleEndian<quint32>(ABytes.constData() + at + 4);
    if (length < 0 || at + 8 + length > end) break;
    if (id.endsWith("dc") || id.endsWith("db")) std::fill(ABytes.begin() + at + 8, ABytes.begin() + at + 8 + length, AFill);
    at += 8 + length + (length & 1);
  }
  return true;
}

namespace {

// The CRC-32 of a PNG chunk (type and data).
uint32_t Crc32(const char* AData, qsizetype ASize) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (qsizetype i = 0; i < ASize; ++i) crc = table[(crc ^ static_cast<uint8_t>(AData[i])) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// The data of a PNG's first chunk of type AType: its offset and length; false without one.
bool FindPngChunk(const QByteArray& ABytes, const char* AType, qsizetype& AAt, qsizetype& ALength) {
  for (qsizetype at = 8; at + 12 <= ABytes.size();) {
    const qsizetype length = qFromBigEndian<quint32>(ABytes.constData() + at);
    if (length < 0 || at + 12 + length > ABytes.size()) return false;
    if (ABytes.mid(at + 4, 4) == AType) {
      AAt = at + 8;
      ALength = length;
      return true;
    }
    at += 12 + length;
  }
  return false;
}

// Writes the CRC of the chunk whose data starts at AAt.
void SealPngChunk(QByteArray& ABytes, qsizetype AAt, qsizetype ALength) {
  qToBigEndian<quint32>(Crc32(ABytes.constData() + AAt - 4, ALength + 4), ABytes.data() + AAt + ALength);
}

TMediaSpec Clip(double ADuration, const QString& AVideo, const QString& AAudio) {
  TMediaSpec spec;
  spec.Duration = ADuration;
  spec.Video.emplace();
  spec.Video->Codec = AVideo;
  if (!AAudio.isEmpty()) spec.Audio.push_back({.Codec = AAudio});
  return spec;
}

// Makes ASpec's file under AFileName + ASuffix and hands its bytes over.
bool MakeBytes(const QString& AFileName, const QString& ASuffix, const TMediaSpec& ASpec, QByteArray& ABytes,
               QString& AError) {
  const QString part = AFileName + ASuffix;
  if (!MakeMedia(part, ASpec, AError)) return false;
  QFile file(part);
  const bool read = file.open(QIODevice::ReadOnly);
  ABytes = file.readAll();
  file.close();
  QFile::remove(part);
  if (!read) AError = "Cannot read '" + part + "'";
  return read;
}

}  // namespace

bool MakeOddFile(const QString& AFileName, TOddFile AKind, QString& AError) {
  QByteArray bytes;
  switch (AKind) {
    case ofFastRawVideo: {
      TMediaSpec spec = Clip(1, "rawvideo", {});
      spec.Format = "nut";
      spec.Video->FrameRate = {1000001, 1};
      spec.Video->Frames = 10;
      return MakeMedia(AFileName, spec, AError);
    }
    case ofThreeHourLook: {
      // The demuxer takes the duration from the time stamps in the last
      // 250,000 bytes, and the first of them counts.
      TMediaSpec spec = Clip(2, "mpeg2video", "mp2");
      spec.Format = "mpeg";
      spec.Video->Width = 640;
      spec.Video->Height = 480;
      spec.Video->BitRate = 4000000;
      spec.Video->BFrames = 0;
      if (!MakeBytes(AFileName, ".part.mpg", spec, bytes, AError)) return false;
      if (bytes.size() <= 250000 || !SetVideoTimestamp(bytes, bytes.size() - 250000, int64_t{3} * 3600 * 90000)) {
        AError = "No video time stamp to damage";
        return false;
      }
      break;
    }
    case ofTenHourJump: {
      TMediaSpec spec = Clip(2, "mpeg2video", "mp2");
      spec.Format = "mpegts";
      spec.Video->BFrames = 0;
      spec.Audio[0].SampleRate = 48000;
      QByteArray second;
      if (!MakeBytes(AFileName, ".1.ts", spec, bytes, AError)) return false;
      spec.StartTime = 36000;
      if (!MakeBytes(AFileName, ".2.ts", spec, second, AError)) return false;
      bytes += second;
      break;
    }
    case ofUndecodableVideo: {
      TMediaSpec spec = Clip(1, "mpeg4", "libmp3lame");
      spec.Format = "avi";
      if (!MakeBytes(AFileName, ".part.avi", spec, bytes, AError)) return false;
      if (!SpoilAviVideo(bytes, '\0')) {
        AError = "No AVI movi list";
        return false;
      }
      break;
    }
    case ofDamagedStill:
    case ofPictureBomb: {
      TMediaSpec spec = Clip(1, "png", {});
      spec.Video->Frames = 1;
      if (!MakeBytes(AFileName, ".part.png", spec, bytes, AError)) return false;
      const bool bomb = AKind == ofPictureBomb;
      qsizetype at = 0, length = 0;
      if (!FindPngChunk(bytes, bomb ? "IHDR" : "IDAT", at, length) || (bomb && length < 8)) {
        AError = "No PNG chunk to change";
        return false;
      }
      if (bomb) {
        qToBigEndian<quint32>(16000, bytes.data() + at);
        qToBigEndian<quint32>(16000, bytes.data() + at + 4);
      } else {
        std::fill(bytes.begin() + at, bytes.begin() + at + length, '\x55');
      }
      SealPngChunk(bytes, at, length);
      break;
    }
    case ofImpossibleSize: {
      TMediaSpec spec = Clip(1, "rawvideo", {});
      spec.Format = "avi";
      spec.Video->PixelFormat = "yuv420p";
      if (!MakeBytes(AFileName, ".part.avi", spec, bytes, AError)) return false;
      // The main header's size (after eight other fields) and the picture
      // header's (after its own length).
      const qsizetype avih = bytes.indexOf("avih"), strf = bytes.indexOf("strf");
      if (avih < 0 || strf < 0 || strf + 20 > bytes.size()) {
        AError = "No AVI headers";
        return false;
      }
      for (const qsizetype at : {avih + 8 + 32, strf + 8 + 4}) {
        qToLittleEndian<qint32>(4095, bytes.data() + at);
        qToLittleEndian<qint32>(4095, bytes.data() + at + 4);
      }
      break;
    }
    case ofForeignHeader: {
      TMediaSpec spec = Clip(1, "libx264", {});
      spec.Format = "matroska";
      QByteArray other;
      if (!MakeBytes(AFileName, ".1.mkv", spec, bytes, AError)) return false;
      spec.Video->Codec = "mpeg4";
      if (!MakeBytes(AFileName, ".2.mkv", spec, other, AError)) return false;
      static const QByteArray cluster("\x1F\x43\xB6\x75", 4);
      const qsizetype headerEnd = bytes.indexOf(cluster), clusters = other.indexOf(cluster);
      if (headerEnd < 0 || clusters < 0) {
        AError = "No Matroska cluster";
        return false;
      }
      bytes = bytes.left(headerEnd) + other.mid(clusters);
      break;
    }
  }
  QFile file(AFileName);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
    AError = "Cannot write '" + AFileName + "'";
    return false;
  }
  return true;
}
