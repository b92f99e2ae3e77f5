// MP4 and MOV files whose picture track plays through an edit list of our
// own: the file as the muxer wrote it, its index (after the media data)
// given an "edts" box in the picture track whose "elst" lists the segments.
#include "MkMediaPrivate.h"
#include "runtime/MyUtils.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace mkmedia {

namespace {

// A box: its type, where it starts, where its payload starts and where it ends.
struct TBox {
  QByteArray Type;
  qsizetype At = 0, Payload = 0, End = 0;
};

uint32_t Read32(const QByteArray& ABytes, qsizetype AAt) {
  if (AAt < 0 || AAt + 4 > ABytes.size()) Fail("An MP4 box ends early");
  return qFromBigEndian<quint32>(ABytes.constData() + AAt);
}

uint64_t Read64(const QByteArray& ABytes, qsizetype AAt) {
  if (AAt < 0 || AAt + 8 > ABytes.size()) Fail("An MP4 box ends early");
  return qFromBigEndian<quint64>(ABytes.constData() + AAt);
}

void Write32(QByteArray& ABytes, qsizetype AAt, uint64_t AValue) {
  if (AValue > 0xFFFFFFFFu) Fail("A value too large for its MP4 field");
  qToBigEndian<quint32>(static_cast<quint32>(AValue), ABytes.data() + AAt);
}

// The boxes inside [AFrom, ATo).
std::vector<TBox> Children(const QByteArray& ABytes, qsizetype AFrom, qsizetype ATo) {
  std::vector<TBox> boxes;
  for (qsizetype at = AFrom; at + 8 <= ATo;) {
    const uint64_t size = Read32(ABytes, at);
    TBox box{ABytes.mid(at + 4, 4), at, at + 8, 0};
    uint64_t length = size;
    if (size == 1) {
      length = Read64(ABytes, at + 8);
      box.Payload = at + 16;
    } else if (size == 0) {
      length = static_cast<uint64_t>(ATo - at);
    }
    if (length < static_cast<uint64_t>(box.Payload - at) || length > static_cast<uint64_t>(ATo - at))
      Fail("A broken MP4 box '" + QString::fromLatin1(box.Type) + "'");
    box.End = at + static_cast<qsizetype>(length);
    boxes.push_back(box);
    at = box.End;
  }
  return boxes;
}

const TBox* Find(const std::vector<TBox>& ABoxes, const char* AType) {
  for (const TBox& box : ABoxes)
    if (box.Type == AType) return &box;
  return nullptr;
}

TBox Need(const std::vector<TBox>& ABoxes, const char* AType) {
  const TBox* box = Find(ABoxes, AType);
  if (!box) Fail(Format("No MP4 box '%s' where one belongs", AType));
  return *box;
}

// The time scale of a "mvhd" or "mdhd" box (version 0 or 1).
uint32_t TimeScale(const QByteArray& ABytes, const TBox& ABox) {
  return Read32(ABytes, ABox.Payload + (ABytes[ABox.Payload] == 1 ? 20 : 12));
}

QByteArray EditBox(const std::vector<TEditSegment>& ASegments, uint32_t AMovieScale, uint32_t AMediaScale) {
  QByteArray list(8 + 8 + 12 * static_cast<qsizetype>(ASegments.size()), '\0');
  Write32(list, 0, static_cast<uint64_t>(list.size()));
  std::memcpy(list.data() + 4, "elst", 4);
  Write32(list, 12, ASegments.size());
  qsizetype at = 16;
  for (const TEditSegment& segment : ASegments) {
    Write32(list, at, static_cast<uint64_t>(std::llround(segment.Length * AMovieScale)));
    Write32(list, at + 4, static_cast<uint64_t>(std::llround(segment.MediaStart * AMediaScale)));
    Write32(list, at + 8, 0x00010000);  // played at rate 1
    at += 12;
  }
  QByteArray edits(8, '\0');
  Write32(edits, 0, static_cast<uint64_t>(8 + list.size()));
  std::memcpy(edits.data() + 4, "edts", 4);
  return edits + list;
}

// Sets the size of the box at AAt (a 32-bit one) to grow by ADelta.
void Grow(QByteArray& ABytes, const TBox& ABox, qsizetype ADelta) {
  if (Read32(ABytes, ABox.At) <= 1) Fail("An MP4 box of a size we cannot change");
  Write32(ABytes, ABox.At, static_cast<uint64_t>(ABox.End - ABox.At + ADelta));
}

uint64_t TrackDuration(const QByteArray& ABytes, const TBox& AHeader) {
  return ABytes[AHeader.Payload] == 1 ? Read64(ABytes, AHeader.Payload + 28) : Read32(ABytes, AHeader.Payload + 20);
}

void SetTrackDuration(QByteArray& ABytes, const TBox& AHeader, uint64_t ADuration) {
  if (ABytes[AHeader.Payload] == 1)
    qToBigEndian<quint64>(ADuration, ABytes.data() + AHeader.Payload + 28);
  else
    Write32(ABytes, AHeader.Payload + 20, ADuration);
}

// The movie lasts as long as its longest track ("mvhd" version 0 or 1).
void SetMovieDuration(QByteArray& ABytes) {
  const TBox movie = Need(Children(ABytes, 0, ABytes.size()), "moov");
  const std::vector<TBox> inMovie = Children(ABytes, movie.Payload, movie.End);
  uint64_t longest = 0;
  for (const TBox& track : inMovie)
    if (track.Type == "trak")
      longest = std::max(longest, TrackDuration(ABytes, Need(Children(ABytes, track.Payload, track.End), "tkhd")));
  const TBox header = Need(inMovie, "mvhd");
  if (ABytes[header.Payload] == 1)
    qToBigEndian<quint64>(longest, ABytes.data() + header.Payload + 24);
  else
    Write32(ABytes, header.Payload + 16, longest);
}

}  // namespace

void WriteVideoEditList(const QString& AFileName, const std::vector<TEditSegment>& ASegments) {
  for (const TEditSegment& segment : ASegments)
    if (!(segment.MediaStart >= 0) || !(segment.Length > 0) || segment.MediaStart + segment.Length > 1e6)
      Fail(Format("Invalid edit of %g s from %g s", segment.Length, segment.MediaStart));
  QByteArray bytes = ReadAll(AFileName);
  const std::vector<TBox> top = Children(bytes, 0, bytes.size());
  const TBox movie = Need(top, "moov");
  const TBox data = Need(top, "mdat");
  // A larger index before the data would move the data the index points to.
  if (movie.At < data.At) Fail("An edit list needs the MP4's index after its data (no \"faststart\")");
  const std::vector<TBox> inMovie = Children(bytes, movie.Payload, movie.End);
  const uint32_t movieScale = TimeScale(bytes, Need(inMovie, "mvhd"));
  for (const TBox& track : inMovie) {
    if (track.Type != "trak") continue;
    const std::vector<TBox> inTrack = Children(bytes, track.Payload, track.End);
    const TBox media = Need(inTrack, "mdia");
    const std::vector<TBox> inMedia = Children(bytes, media.Payload, media.End);
    const TBox handler = Need(inMedia, "hdlr");
    if (bytes.mid(handler.Payload + 8, 4) != "vide") continue;
    const uint32_t mediaScale = TimeScale(bytes, Need(inMedia, "mdhd"));
    if (movieScale == 0 || mediaScale == 0) Fail("An MP4 track without a time scale");
    const TBox* edits = Find(inTrack, "edts");
    const QByteArray box = EditBox(ASegments, movieScale, mediaScale);
    // The track lasts as long as its segments.
    const TBox header = Need(inTrack, "tkhd");
    double length = 0;
    for (const TEditSegment& segment : ASegments) length += segment.Length;
    SetTrackDuration(bytes, header, static_cast<uint64_t>(std::llround(length * movieScale)));
    const qsizetype from = edits ? edits->At : header.End, to = edits ? edits->End : header.End;
    const qsizetype delta = box.size() - (to - from);
    bytes.replace(from, to - from, box);
    Grow(bytes, track, delta);
    Grow(bytes, movie, delta);
    SetMovieDuration(bytes);
    WriteAll(AFileName, bytes);
    return;
  }
  Fail("No picture track in '" + AFileName + "' for an edit list");
}

}  // namespace mkmedia
