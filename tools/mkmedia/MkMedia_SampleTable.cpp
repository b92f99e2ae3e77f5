// M4A files whose sample table lies about time: the demuxer hands their
// packets over with time stamps that an encoder of the sound takes in and
// never gives back as a frame.
#include "MkMedia.h"

#include <QFile>
#include <QtEndian>

namespace {

// The offset of the payload of the first box of type AType at or after
// AFrom (the 8-byte header skipped); -1 when there is none.
qsizetype BoxPayload(const QByteArray& ABytes, const char* AType, qsizetype AFrom = 0) {
  const qsizetype at = ABytes.indexOf(AType, AFrom);
  return at < 4 || at + 4 > ABytes.size() ? -1 : at + 4;
}

bool Lie(QByteArray& ABytes, TLyingSampleTable AKind) {
  if (AKind == lsFirstSampleZero) {
    // "stts": version and flags, entry count, then (count, duration) pairs.
    const qsizetype stts = BoxPayload(ABytes, "stts");
    if (stts < 0 || stts + 16 > ABytes.size() || qFromBigEndian<quint32>(ABytes.constData() + stts + 4) == 0)
      return false;
    qToBigEndian<quint32>(0, ABytes.data() + stts + 12);
    return true;
  }
  // "mdhd" version 0: version and flags, creation and change times, then the time scale.
  const qsizetype mdhd = BoxPayload(ABytes, "mdhd");
  if (mdhd < 0 || mdhd + 16 > ABytes.size() || ABytes[mdhd] != 0) return false;
  const quint32 scale = AKind == lsTimeScaleZero ? 0 : AKind == lsTimeScaleOne ? 1 : 0xFFFFFFFFu;
  qToBigEndian<quint32>(scale, ABytes.data() + mdhd + 12);
  return true;
}

}  // namespace

bool MakeLyingSampleTable(const QString& AFileName, TLyingSampleTable AKind, QString& AError) {
  TMediaSpec spec;
  spec.Format = "mp4";
  spec.Duration = 2;
  spec.Audio.push_back({.Codec = "aac"});
  const QString part = AFileName + ".part.m4a";
  if (!MakeMedia(part, spec, AError)) return false;
  QFile made(part);
  QByteArray bytes;
  if (made.open(QIODevice::ReadOnly)) bytes = made.readAll();
  made.close();
  QFile::remove(part);
  if (!Lie(bytes, AKind)) {
    AError = "No sample table to change in '" + part + "'";
    return false;
  }
  QFile file(AFileName);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
    AError = "Cannot write '" + AFileName + "'";
    return false;
  }
  return true;
}
