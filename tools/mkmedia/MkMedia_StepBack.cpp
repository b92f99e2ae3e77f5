// Files whose time stamps go back: a generated file whose Matroska cluster
// times, FLV tag times, MPEG-TS stamps or Ogg granule positions are
// rewritten in place, the file's length kept.
#include "MkMediaPrivate.h"
#include "runtime/MyUtils.h"

#include <QtEndian>

#include <map>
#include <random>
#include <vector>

namespace mkmedia {

namespace {

constexpr double Length = 4.0;  // seconds: 100 pictures at 25 a second

TMediaSpec Clip(const QString& AFormat, const QString& AVideo, int ABFrames, const QString& AAudio) {
  TMediaSpec spec;
  spec.Format = AFormat;
  spec.Duration = Length;
  spec.Video = TVideoSpec{.Codec = AVideo, .BFrames = ABFrames};
  spec.Audio.push_back({.Codec = AAudio});
  return spec;
}

// ---- Matroska ----------------------------------------------------------------------

constexpr uint32_t ClusterId = 0x1F43B675, TimestampId = 0xE7;

// A cluster's time (ms) and the bytes that may hold it: its time stamp
// element, and the CRC-32 element right before it where there is one (the
// Matroska muxer writes one first in every cluster; the CRC is then left out).
struct TClusterTime {
  qsizetype From = 0, To = 0;
  uint64_t Time = 0;
};

TClusterTime ClusterTime(const QByteArray& ABytes, const TEbmlElement& ACluster) {
  TEbmlElement e, before;
  for (qsizetype at = ACluster.Data; ReadEbmlElement(ABytes, at, ACluster.End, e); at = e.End) {
    if (e.Id == TimestampId) {
      TClusterTime time{before.Id == EbmlCrcId && before.End == e.At ? before.At : e.At, e.End, 0};
      for (qsizetype i = e.Data; i < e.End; ++i) time.Time = (time.Time << 8) | At(ABytes, i);
      return time;
    }
    before = e;
  }
  Fail("A Matroska cluster without a time");
}

std::vector<TClusterTime> ClusterTimes(const QByteArray& ABytes) {
  std::vector<TClusterTime> clusters;
  TEbmlElement top, child;
  for (qsizetype at = 0; ReadEbmlElement(ABytes, at, ABytes.size(), top); at = top.End) {
    if (top.Id != MatroskaSegmentId) continue;
    for (qsizetype c = top.Data; ReadEbmlElement(ABytes, c, top.End, child); c = child.End)
      if (child.Id == ClusterId) clusters.push_back(ClusterTime(ABytes, child));
  }
  if (clusters.size() < 2) Fail("Fewer than two Matroska clusters");
  return clusters;
}

// Writes ATime as the cluster's time element over the bytes that may hold it.
void SetClusterTime(QByteArray& ABytes, const TClusterTime& ACluster, uint64_t ATime) {
  const qsizetype length = ACluster.To - ACluster.From - 2;  // after the ID and a one-byte size
  if (length < 1 || length > 8 || (length < 8 && (ATime >> (8 * length)) != 0)) Fail("No room for a cluster time");
  ABytes[ACluster.From] = static_cast<char>(TimestampId);
  ABytes[ACluster.From + 1] = static_cast<char>(0x80 | length);
  for (qsizetype i = 0; i < length; ++i)
    ABytes[ACluster.From + 2 + i] = static_cast<char>(ATime >> (8 * (length - 1 - i)));
}

void RewriteClusterTimes(QByteArray& ABytes, TStepBackFile AKind) {
  const std::vector<TClusterTime> clusters = ClusterTimes(ABytes);
  const size_t count = clusters.size(), half = count / 2;
  for (size_t k = 0; k < count; ++k) {
    uint64_t time = 0;
    if (AKind == sbClustersBackwards) time = clusters[count - 1 - k].Time;
    else if (AKind == sbClustersRestart) time = k < half ? clusters[k].Time : clusters[k].Time - clusters[half].Time;
    SetClusterTime(ABytes, clusters[k], time);
  }
}

// ---- FLV

void RewriteFlvTimes(QByteArray& ABytes, TStepBackFile AKind) {
  uint32_t last = 0;
  ForEachFlvTag(ABytes, [&](qsizetype, uint32_t ATime) { last = std::max(last, ATime); });
  int tag = 0;
  ForEachFlvTag(ABytes, [&](qsizetype ATag, uint32_t ATime) {
    uint32_t time = ATime;
    if (AKind == sbFlvDecreasing) time = last - ATime;
    else if (AKind == sbFlvWrapHalfSecond) time = ATime % 500;
    else if (tag % 2 == 1) time = 0u - ATime;
    SetFlvTime(ABytes, ATag, time);
    ++tag;
  });
  if (tag == 0) Fail("No FLV tag to change");
}

// ---- MPEG-TS: 188-byte packets; one that starts a PES packet holds its
// header, and an adaptation field may hold a PCR.

constexpr int64_t WrapTicks = int64_t{1} << 33;
constexpr int64_t TicksPerSecond = 90000;

int64_t ReadStamp(const QByteArray& ABytes, qsizetype AAt) {
  return (int64_t{At(ABytes, AAt) & 0x0E} << 29) | (At(ABytes, AAt + 1) << 22) | ((At(ABytes, AAt + 2) >> 1) << 15) |
         (At(ABytes, AAt + 3) << 7) | (At(ABytes, AAt + 4) >> 1);
}

void WriteStamp(QByteArray& ABytes, qsizetype AAt, int64_t ATime) {
  const QByteArray stamp = Timestamp(At(ABytes, AAt) >> 4, ATime);
  std::copy(stamp.begin(), stamp.end(), ABytes.begin() + AAt);
}

// The offsets of the stamps (PTS, then DTS) of each PES header and of each
// PCR, in file order.
struct TTsStamps {
  std::vector<std::vector<qsizetype>> Pes;
  std::vector<qsizetype> Pcr;
};

TTsStamps FindTsStamps(const QByteArray& ABytes) {
  TTsStamps found;
  for (qsizetype at = 0; at + 188 <= ABytes.size(); at += 188) {
    if (At(ABytes, at) != 0x47) Fail("Not an MPEG-TS file");
    const int control = (At(ABytes, at + 3) >> 4) & 3;
    const int field = control >= 2 ? At(ABytes, at + 4) : -1;
    if (field >= 7 && (At(ABytes, at + 5) & 0x10)) found.Pcr.push_back(at + 6);
    if (!(At(ABytes, at + 1) & 0x40) || control == 2) continue;
    const qsizetype pes = at + 4 + (control == 3 ? 1 + field : 0);
    if (pes + 19 > at + 188 || ABytes.mid(pes, 3) != QByteArray("\x00\x00\x01", 3)) continue;
    const int flags = At(ABytes, pes + 7) >> 6;
    if (flags == 2) found.Pes.push_back({pes + 9});
    else if (flags == 3) found.Pes.push_back({pes + 9, pes + 14});
  }
  if (found.Pes.empty()) Fail("No PES time stamp to change");
  return found;
}

// The PCR's 33-bit base (90 kHz) moved by AShift; its 9-bit extension stays.
void ShiftPcr(QByteArray& ABytes, qsizetype AAt, int64_t AShift) {
  const int64_t base = (int64_t{At(ABytes, AAt)} << 25) | (At(ABytes, AAt + 1) << 17) | (At(ABytes, AAt + 2) << 9) |
                       (At(ABytes, AAt + 3) << 1) | (At(ABytes, AAt + 4) >> 7);
  const int64_t moved = (base + AShift) & (WrapTicks - 1);
  ABytes[AAt] = static_cast<char>(moved >> 25);
  ABytes[AAt + 1] = static_cast<char>(moved >> 17);
  ABytes[AAt + 2] = static_cast<char>(moved >> 9);
  ABytes[AAt + 3] = static_cast<char>(moved >> 1);
  ABytes[AAt + 4] = static_cast<char>(((moved & 1) << 7) | (At(ABytes, AAt + 4) & 0x7F));
}

void WrapAndRandomise(QByteArray& ABytes, uint32_t ASeed) {
  std::mt19937_64 random(ASeed);
  const TTsStamps stamps = FindTsStamps(ABytes);
  int64_t first = WrapTicks;
  for (const auto& pes : stamps.Pes)
    for (const qsizetype at : pes) first = std::min(first, ReadStamp(ABytes, at));
  // The wrap comes 0.5 s to 3.5 s after the first stamp.
  const int64_t wrapAt = TicksPerSecond / 2 + static_cast<int64_t>(random() % (3 * TicksPerSecond + 1));
  const int64_t shift = WrapTicks - first - wrapAt;
  for (const qsizetype at : stamps.Pcr) ShiftPcr(ABytes, at, shift);
  constexpr int64_t Near = 9 * TicksPerSecond;
  for (const auto& pes : stamps.Pes) {
    // From 1 s on: the demuxer guesses the frame rate from the first pictures' times.
    const bool randomised = random() % 100 < 3 && ReadStamp(ABytes, pes.front()) - first >= TicksPerSecond;
    const bool near = random() % 2 == 0;
    for (const qsizetype at : pes) {
      int64_t time = ReadStamp(ABytes, at) + shift;
      if (randomised)
        time = near ? time - Near + static_cast<int64_t>(random() % (2 * Near + 1)) : static_cast<int64_t>(random() >> 31);
      WriteStamp(ABytes, at, time);
    }
  }
}

// ---- Ogg: a stream's first page holds its identification header; Vorbis
// granule positions count samples, Theora's the key frame's number shifted
// left and the pictures since.

struct TOggStream {
  int64_t PerSecond = 0;  // samples or pictures
  int Shift = -1;         // Theora's key frame shift; -1: a sound's samples
  int Pages = 0;          // pages with a granule position seen
};

TOggStream IdentifyOggStream(const QByteArray& ABytes, qsizetype ABody, qsizetype AEnd) {
  const QByteArray start = ABytes.mid(ABody, 7);
  if (start == QByteArray("\x80theora") && ABody + 42 <= AEnd) {
    const quint32 numerator = qFromBigEndian<quint32>(ABytes.constData() + ABody + 22);
    const quint32 denominator = qFromBigEndian<quint32>(ABytes.constData() + ABody + 26);
    if (denominator == 0) Fail("A Theora header without a frame rate");
    return {(numerator + denominator / 2) / denominator, ((At(ABytes, ABody + 40) & 3) << 3) | (At(ABytes, ABody + 41) >> 5)};
  }
  if (start == QByteArray("\x01vorbis") && ABody + 16 <= AEnd)
    return {qFromLittleEndian<quint32>(ABytes.constData() + ABody + 12), -1};
  Fail("An Ogg stream neither Theora nor Vorbis");
}

int64_t SecondBack(int64_t AGranule, const TOggStream& AStream) {
  if (AStream.Shift < 0) return std::max<int64_t>(AGranule - AStream.PerSecond, 0);
  const int64_t key = AGranule >> AStream.Shift, since = AGranule & ((int64_t{1} << AStream.Shift) - 1);
  const int64_t picture = std::max<int64_t>(key + since - AStream.PerSecond, 0);
  const int64_t newKey = std::max<int64_t>(picture - since, 0);
  return (newKey << AStream.Shift) | (picture - newKey);
}

void EveryOtherPageBack(QByteArray& ABytes) {
  std::map<quint32, TOggStream> streams;
  int changed = 0;
  for (qsizetype at = ABytes.indexOf("OggS"); at >= 0; at = ABytes.indexOf("OggS", at + 4)) {
    const qsizetype size = OggPageSize(ABytes, at);
    if (size == 0) break;
    const quint32 serial = qFromLittleEndian<quint32>(ABytes.constData() + at + 14);
    if (At(ABytes, at + 5) & 0x02) {
      streams[serial] = IdentifyOggStream(ABytes, at + 27 + At(ABytes, at + 26), at + size);
      continue;
    }
    const auto granule = qFromLittleEndian<qint64>(ABytes.constData() + at + 6);
    const auto stream = streams.find(serial);
    if (granule <= 0 || stream == streams.end() || stream->second.Pages++ % 2 == 0) continue;
    qToLittleEndian<qint64>(SecondBack(granule, stream->second), ABytes.data() + at + 6);
    SealOggPage(ABytes, at, size);
    ++changed;
    at += size - 4;
  }
  if (changed == 0) Fail("No Ogg page to change");
}

QByteArray StepBackBytes(const QString& AFileName, TStepBackFile AKind, uint32_t ASeed) {
  QByteArray bytes;
  switch (AKind) {
    case sbClustersBackwards:
    case sbClustersRestart:
      bytes = MakePart(AFileName, ".part.mkv", Clip("matroska", "libx264", -1, "aac"));
      RewriteClusterTimes(bytes, AKind);
      break;
    case sbClustersAtOneTime:
      bytes = MakePart(AFileName, ".part.webm", Clip("webm", "libvpx", -1, "libvorbis"));
      RewriteClusterTimes(bytes, AKind);
      break;
    case sbFlvDecreasing:
    case sbFlvWrapHalfSecond:
    case sbFlvNegatedEveryOther:
      bytes = MakePart(AFileName, ".part.flv", Clip("flv", "flv", 0, "libmp3lame"));
      RewriteFlvTimes(bytes, AKind);
      break;
    case sbTsWrapRandom:
      bytes = MakePart(AFileName, ".part.ts", Clip("mpegts", "libx264", 2, "mp2"));
      WrapAndRandomise(bytes, ASeed);
      break;
    case sbOggPagesBack:
      bytes = MakePart(AFileName, ".part.ogg", Clip("ogg", "libtheora", 0, "libvorbis"));
      EveryOtherPageBack(bytes);
      break;
  }
  return bytes;
}

}  // namespace

}  // namespace mkmedia

bool MakeStepBackFile(const QString& AFileName, TStepBackFile AKind, uint32_t ASeed, QString& AError) {
  return mkmedia::Reporting(AError, [&] { mkmedia::WriteAll(AFileName, mkmedia::StepBackBytes(AFileName, AKind, ASeed)); });
}
