// Files whose time stamps jump far or whose header lies about time: a
// generated file whose stamps (FLV tags, Ogg granule positions, MPEG-TS PES
// headers, MP4 fragment base times) or WAV or IVF header are rewritten in place.
#include "MkMediaPrivate.h"
#include "runtime/MyUtils.h"

#include <QtEndian>

#include <array>
#include <functional>
#include <random>
#include <utility>

namespace mkmedia {

namespace {

uint32_t OggCrc(const char* AData, qsizetype ASize) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t crc = 0;
  for (qsizetype i = 0; i < ASize; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ static_cast<uint8_t>(AData[i])) & 0xFF];
  return crc;
}

}  // namespace

// ---- Shared with the files whose time stamps go back (MkMedia_StepBack.cpp)

// FLV: tags of 11 header bytes (type, size, time, extended time, stream id), data, back pointer.
void ForEachFlvTag(QByteArray& ABytes, const std::function<void(qsizetype, uint32_t)>& AChange) {
  if (!ABytes.startsWith("FLV")) Fail("Not an FLV file");
  for (qsizetype at = qFromBigEndian<quint32>(ABytes.constData() + 5) + 4; at + 11 <= ABytes.size();) {
    const qsizetype size = (At(ABytes, at + 1) << 16) | (At(ABytes, at + 2) << 8) | At(ABytes, at + 3);
    const uint32_t time = (At(ABytes, at + 7) << 24) | (At(ABytes, at + 4) << 16) | (At(ABytes, at + 5) << 8) |
                          At(ABytes, at + 6);
    const uint8_t type = At(ABytes, at) & 0x1F;
    if (type == 8 || type == 9) AChange(at, time);
    at += 11 + size + 4;
  }
}

void SetFlvTime(QByteArray& ABytes, qsizetype ATag, uint32_t ATime) {
  ABytes[ATag + 4] = static_cast<char>(ATime >> 16);
  ABytes[ATag + 5] = static_cast<char>(ATime >> 8);
  ABytes[ATag + 6] = static_cast<char>(ATime);
  ABytes[ATag + 7] = static_cast<char>(ATime >> 24);
}

// Ogg: pages of "OggS", version, flags, granule position (64 bits), serial, sequence, CRC, segments.
qsizetype OggPageSize(const QByteArray& ABytes, qsizetype APage) {
  if (APage < 0 || APage + 27 > ABytes.size()) return 0;
  const int segments = At(ABytes, APage + 26);
  qsizetype size = 27 + segments;
  for (int s = 0; s < segments && APage + 27 + s < ABytes.size(); ++s) size += At(ABytes, APage + 27 + s);
  return APage + size <= ABytes.size() ? size : 0;
}

void SealOggPage(QByteArray& ABytes, qsizetype APage, qsizetype ASize) {
  qToLittleEndian<quint32>(0, ABytes.data() + APage + 22);
  qToLittleEndian<quint32>(OggCrc(ABytes.constData() + APage, ASize), ABytes.data() + APage + 22);
}

namespace {

constexpr double Length = 2.0;     // seconds of each file
constexpr double JumpAt = 1.0;     // where the jump comes
// The Ogg muxer writes a page a second: the packets of the third come after
// the jump, those of the fourth after a one-page jump.
constexpr double OggLength = 4.0;

TMediaSpec Picture(const QString& AFormat, const QString& AVideo, const QString& AAudio) {
  TMediaSpec spec;
  spec.Format = AFormat;
  spec.Duration = Length;
  spec.Video = TVideoSpec{.Codec = AVideo, .BFrames = 0};
  spec.Audio.push_back({.Codec = AAudio});
  return spec;
}

TMediaSpec Sound(const QString& AFormat, const QString& AAudio, double ALength = Length) {
  TMediaSpec spec;
  spec.Format = AFormat;
  spec.Duration = ALength;
  spec.Audio.push_back({.Codec = AAudio});
  return spec;
}

// ---- FLV

void FlvExtendedTime(QByteArray& ABytes) {
  bool done = false;
  ForEachFlvTag(ABytes, [&](qsizetype ATag, uint32_t ATime) {
    if (done || (At(ABytes, ATag) & 0x1F) != 9 || ATime < JumpAt * 1000) return;
    ABytes[ATag + 7] = '\xFF';
    done = true;
  });
  if (!done) Fail("No video tag to change");
}

void FlvHoursLater(QByteArray& ABytes) {
  constexpr uint32_t Later = 16920000;  // 4.7 hours in ms
  ForEachFlvTag(ABytes, [&](qsizetype ATag, uint32_t ATime) {
    if (ATime >= JumpAt * 1000) SetFlvTime(ABytes, ATag, ATime + Later);
  });
}

// ---- Ogg

// Gives APages pages (0: all) after the one whose granule position reaches
// AFrom (samples) the one AChange makes of theirs, and seals them again. The
// demuxer times a page's packets from the page before, so the first page
// changed moves the packets of the next.
template <typename TChange>
void RewriteGranules(QByteArray& ABytes, int64_t AFrom, int APages, TChange AChange) {
  int changed = 0;
  bool reached = false;
  for (qsizetype at = ABytes.indexOf("OggS"); at >= 0 && at + 27 <= ABytes.size(); at = ABytes.indexOf("OggS", at + 4)) {
    const qsizetype size = OggPageSize(ABytes, at);
    if (size == 0) break;
    const auto granule = qFromLittleEndian<qint64>(ABytes.constData() + at + 6);
    const bool after = reached;
    reached = reached || granule >= AFrom;
    if (!after || granule < 0 || (APages > 0 && changed == APages)) continue;
    qToLittleEndian<qint64>(AChange(granule), ABytes.data() + at + 6);
    SealOggPage(ABytes, at, size);
    ++changed;
  }
  if (changed == 0) Fail("No Ogg page to change");
}

// Every page with a granule position of its own (a packet ends on it; the
// headers' pages have 0) gets a random one below 2^48, whose time the
// engine's microsecond clock still holds.
void RandomGranules(QByteArray& ABytes) {
  std::mt19937_64 random(41);
  RewriteGranules(ABytes, 0, 0, [&](int64_t AGranule) {
    return AGranule > 0 ? static_cast<int64_t>(random() >> 16) : AGranule;
  });
}

// ---- MP4: boxes of a 32-bit size and a type; a fragment ("moof") holds a
// "traf" per track, each with its base decoding time ("tfdt": version,
// flags, then 32 bits in version 0 or 64 in version 1).

// The offset and size of the first top-level box of type AType; size 0: none.
std::pair<qsizetype, qsizetype> FindTopBox(const QByteArray& ABytes, const char* AType) {
  for (qsizetype at = 0; at + 8 <= ABytes.size();) {
    const qsizetype size = qFromBigEndian<quint32>(ABytes.constData() + at);
    if (size < 8 || at + size > ABytes.size()) break;
    if (ABytes.mid(at + 4, 4) == AType) return {at, size};
    at += size;
  }
  return {0, 0};
}

void SetFirstFragmentBase(QByteArray& ABytes, uint32_t ABase) {
  const auto [moof, size] = FindTopBox(ABytes, "moof");
  int changed = 0;
  for (qsizetype at = ABytes.indexOf("tfdt", moof); size > 0 && at >= 0 && at + 16 <= moof + size;
       at = ABytes.indexOf("tfdt", at + 4)) {
    if (At(ABytes, at + 4) == 1)
      qToBigEndian<quint64>(ABase, ABytes.data() + at + 8);
    else
      qToBigEndian<quint32>(ABase, ABytes.data() + at + 8);
    ++changed;
  }
  if (changed == 0) Fail("No fragment base time to change");
}

// ---- IVF: a 32-byte header whose time base is the rate (at 16) and the scale (at 20).

void IvfHugeScale(QByteArray& ABytes) {
  if (!ABytes.startsWith("DKIF") || ABytes.size() < 32) Fail("Not an IVF file");
  qToLittleEndian<quint32>(0xFFFFFFFFu, ABytes.data() + 20);
}

// ---- MPEG-TS: 188-byte packets; a packet that starts a PES packet holds its header.

void TsRandomStamps(QByteArray& ABytes) {
  std::mt19937_64 random(27);
  int64_t first = -1;
  int changed = 0;
  for (qsizetype at = 0; at + 188 <= ABytes.size(); at += 188) {
    if (At(ABytes, at) != 0x47 || !(At(ABytes, at + 1) & 0x40)) continue;
    const int control = (At(ABytes, at + 3) >> 4) & 3;
    qsizetype pes = at + 4 + (control == 3 ? 1 + At(ABytes, at + 4) : 0);
    if (control == 2 || pes + 14 > at + 188 || ABytes.mid(pes, 3) != QByteArray("\x00\x00\x01", 3)) continue;
    const int flags = At(ABytes, pes + 7) >> 6;
    if (flags < 2) continue;
    const qsizetype stamps = pes + 9;
    const int64_t pts = (int64_t{At(ABytes, stamps) & 0x0E} << 29) | (At(ABytes, stamps + 1) << 22) |
                        ((At(ABytes, stamps + 2) >> 1) << 15) | (At(ABytes, stamps + 3) << 7) |
                        (At(ABytes, stamps + 4) >> 1);
    if (first < 0) first = pts;
    if (pts - first < JumpAt * 90000) continue;
    for (int n = 0; n < (flags == 3 ? 2 : 1); ++n) {
      const QByteArray stamp = Timestamp(n == 0 ? flags : 1, static_cast<int64_t>(random() >> 31));
      std::copy(stamp.begin(), stamp.end(), ABytes.begin() + stamps + 5 * n);
    }
    ++changed;
  }
  if (changed == 0) Fail("No PES time stamp to change");
}

// ---- Sound headers that claim 1 Hz.

// WAV: the "fmt " chunk's sample rate and byte rate.

void WavOneHertz(QByteArray& ABytes) {
  const qsizetype fmt = ABytes.indexOf("fmt ");
  if (!ABytes.startsWith("RIFF") || fmt < 0 || fmt + 24 > ABytes.size()) Fail("Not a WAV file");
  const quint16 blockAlign = qFromLittleEndian<quint16>(ABytes.constData() + fmt + 8 + 12);
  qToLittleEndian<quint32>(1, ABytes.data() + fmt + 8 + 4);
  qToLittleEndian<quint32>(blockAlign, ABytes.data() + fmt + 8 + 8);
}

// AIFF: the "COMM" chunk's sample rate, an 80-bit extended float after the
// channels, the frame count and the sample size: 1.0 is the exponent 0x3FFF
// and the mantissa's top bit.
void AiffOneHertz(QByteArray& ABytes) {
  const qsizetype comm = ABytes.indexOf("COMM");
  if (!ABytes.startsWith("FORM") || comm < 0 || comm + 8 + 18 > ABytes.size()) Fail("Not an AIFF file");
  static const char one[10] = {'\x3F', '\xFF', '\x80', 0, 0, 0, 0, 0, 0, 0};
  std::copy(std::begin(one), std::end(one), ABytes.begin() + comm + 8 + 8);
}

// Ogg Speex: the rate in the Speex header (the stream's first packet, 36
// bytes in), and that page sealed again.
void OggSpeexOneHertz(QByteArray& ABytes) {
  const qsizetype header = ABytes.indexOf("Speex   ");
  const qsizetype page = header < 0 ? -1 : ABytes.lastIndexOf("OggS", header);
  if (page < 0 || header + 40 > ABytes.size()) Fail("No Speex header");
  qToLittleEndian<quint32>(1, ABytes.data() + header + 36);
  SealOggPage(ABytes, page, OggPageSize(ABytes, page));
}

}  // namespace

}  // namespace mkmedia

using namespace mkmedia;

namespace {

// The bytes of a file of AKind, made beside AFileName and then damaged.
QByteArray JumpFileBytes(const QString& AFileName, TJumpFile AKind) {
  const int64_t jumpSample = static_cast<int64_t>(JumpAt * 44100);
  QByteArray bytes;
  switch (AKind) {
    case jfFlvExtendedTime:
    case jfFlvHoursLater:
      bytes = MakePart(AFileName, ".part.flv", Picture("flv", "flv", "libmp3lame"));
      if (AKind == jfFlvExtendedTime) FlvExtendedTime(bytes);
      else FlvHoursLater(bytes);
      break;
    case jfOggGranuleJump:
      bytes = MakePart(AFileName, ".part.ogg", Sound("ogg", "libvorbis", OggLength));
      RewriteGranules(bytes, jumpSample, 0, [](int64_t AGranule) { return AGranule + (int64_t{1} << 40); });
      break;
    case jfOggGranuleOverflow:
      bytes = MakePart(AFileName, ".part.ogg", Sound("ogg", "libvorbis", OggLength));
      RewriteGranules(bytes, jumpSample, 1, [](int64_t) { return int64_t{1} << 62; });
      break;
    case jfTsRandomStamps: {
      // B-frames: their packets carry a decoding time too, each made random on its own.
      TMediaSpec spec = Picture("mpegts", "libx264", "mp2");
      spec.Video->BFrames = 2;
      bytes = MakePart(AFileName, ".part.ts", spec);
      TsRandomStamps(bytes);
      break;
    }
    case jfOggRandomGranules:
      bytes = MakePart(AFileName, ".part.ogg", Picture("ogg", "libtheora", "libvorbis"));
      RandomGranules(bytes);
      break;
    case jfFragmentBase2p31:
    case jfFragmentBase2p32: {
      TMediaSpec spec = Picture("mp4", "libx264", "aac");
      spec.MuxerOptions = {{"movflags", "frag_keyframe+empty_moov+default_base_moof"}};
      bytes = MakePart(AFileName, ".part.mp4", spec);
      SetFirstFragmentBase(bytes, AKind == jfFragmentBase2p31 ? 0x80000000u : 0xFFFFFFFFu);
      break;
    }
    case jfIvfHugeScale: {
      TMediaSpec spec = Picture("ivf", "libvpx", {});
      spec.Audio.clear();
      bytes = MakePart(AFileName, ".part.ivf", spec);
      IvfHugeScale(bytes);
      break;
    }
    case jfWavOneHertz:
      bytes = MakePart(AFileName, ".part.wav", Sound("wav", "pcm_s16le"));
      WavOneHertz(bytes);
      break;
    case jfAiffOneHertz:
      bytes = MakePart(AFileName, ".part.aiff", Sound("aiff", "pcm_s16be"));
      AiffOneHertz(bytes);
      break;
    case jfOggSpeexOneHertz: {
      TMediaSpec spec = Picture("ogg", "libtheora", "libspeex");
      spec.Audio.front().SampleRate = 16000;  // a rate the encoder takes
      spec.Audio.front().Channels = 1;
      bytes = MakePart(AFileName, ".part.ogg", spec);
      OggSpeexOneHertz(bytes);
      break;
    }
  }
  return bytes;
}

}  // namespace

bool MakeJumpFile(const QString& AFileName, TJumpFile AKind, QString& AError) {
  return Reporting(AError, [&] { WriteAll(AFileName, JumpFileBytes(AFileName, AKind)); });
}
