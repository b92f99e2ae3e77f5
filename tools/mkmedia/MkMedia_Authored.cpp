// Files as other tools write them, made from what the library's encoders
// give: MPEG-1 program streams whose I- and P-frames carry a decoding time
// one picture before their presentation (authoring tools that count on one
// picture of delay), AVI files whose sound chunks hold several MP3 frames
// timed by bytes (recorders that write constant-rate MP3 so), and AVI files
// whose MP3 frames vary in size under a header that times them by bytes at
// one rate (recorders that take variable-rate MP3 for constant).
#include "MkMediaPrivate.h"
#include "runtime/MyUtils.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <vector>

namespace mkmedia {

namespace {

uint8_t Byte(const QByteArray& ABytes, qsizetype AAt) {
  return AAt >= 0 && AAt < ABytes.size() ? static_cast<uint8_t>(ABytes[AAt]) : 0;
}

// ---- MPEG-1 program streams --------------------------------------------------------

const QByteArray StartCode("\x00\x00\x01", 3);
constexpr int64_t ClockRate = 90000;   // the 90 kHz system clock
constexpr int64_t FirstTime = 45000;   // 0.5 s, as the library's muxer starts
constexpr qsizetype MaxPayload = 2000;  // of one packet

// One coded picture with the headers before it: where it is in the stream,
// its type ('I', 'P', 'B') and its place in display order.
struct TPicture {
  qsizetype At = 0, Size = 0;
  char Type = '?';
  int64_t Display = 0;
};

// Cuts a video elementary stream into pictures: a sequence header, a group
// header or a picture after a picture begins the next one.
std::vector<TPicture> SplitPictures(const QByteArray& AStream) {
  std::vector<TPicture> pictures;
  TPicture current;
  bool hasPicture = false;
  int64_t groupStart = 0, lastDisplay = -1;
  for (qsizetype at = AStream.indexOf(StartCode); at >= 0; at = AStream.indexOf(StartCode, at + 3)) {
    const uint8_t code = Byte(AStream, at + 3);
    if ((code == 0xB3 || code == 0xB8 || code == 0x00) && hasPicture) {
      current.Size = at - current.At;
      pictures.push_back(current);
      current = TPicture{.At = at};
      hasPicture = false;
    }
    if (code == 0xB8) groupStart = lastDisplay + 1;
    if (code == 0x00) {
      const int temporal = (Byte(AStream, at + 4) << 2) | (Byte(AStream, at + 5) >> 6);
      const int type = (Byte(AStream, at + 5) >> 3) & 7;
      if (type < 1 || type > 3) Fail(Format("Picture of type %d in the video stream", type));
      current.Type = "?IPB"[type];
      current.Display = groupStart + temporal;
      lastDisplay = std::max(lastDisplay, current.Display);
      hasPicture = true;
    }
  }
  if (!hasPicture) Fail("No picture in the video stream");
  current.Size = AStream.size() - current.At;
  pictures.push_back(current);
  return pictures;
}

// The frames of an MP2 stream (MPEG-1 or -2 layer II: 1152 samples each) and their sample rate.
std::vector<QByteArray> SplitMp2Frames(const QByteArray& AStream, int& ASampleRate) {
  static const int Kbps[2][15] = {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                  {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}};
  static const int Rates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
  std::vector<QByteArray> frames;
  for (qsizetype at = 0; at + 4 <= AStream.size();) {
    const uint8_t b1 = Byte(AStream, at + 1), b2 = Byte(AStream, at + 2);
    const int mpeg1 = (b1 >> 3) & 1, bitrate = b2 >> 4, rate = (b2 >> 2) & 3;
    if (Byte(AStream, at) != 0xFF || (b1 & 0xF6) != 0xF4 || bitrate == 0 || bitrate == 15 || rate == 3)
      Fail(Format("No MP2 frame at byte %lld", static_cast<long long>(at)));
    ASampleRate = Rates[mpeg1][rate];
    const qsizetype length = 144000LL * Kbps[mpeg1][bitrate] / ASampleRate + ((b2 >> 1) & 1);
    frames.push_back(AStream.mid(at, length));
    at += length;
  }
  if (frames.empty()) Fail("No MP2 frame in the sound stream");
  return frames;
}

// An MPEG-1 pack header: the system clock reference, a mux rate of a VCD's 1411200 bit/s.
QByteArray PackHeader(int64_t AClock) {
  QByteArray pack = StartCode + '\xBA' + Timestamp(2, AClock);
  constexpr int MuxRate = 1411200 / 400;  // in units of 50 bytes a second
  pack += static_cast<char>(0x80 | (MuxRate >> 15));
  pack += static_cast<char>(MuxRate >> 7);
  pack += static_cast<char>((MuxRate << 1) | 1);
  return pack;
}

// An MPEG-1 PES packet: the decoder buffer size, the stamps (none, PTS, or PTS and DTS), the payload.
QByteArray PesPacket(uint8_t AStream, const QByteArray& APayload, int64_t APts = -1, int64_t ADts = -1) {
  QByteArray header = AStream >= 0xE0 ? QByteArray("\x60\x2E", 2) : QByteArray("\x40\x20", 2);
  if (APts < 0)
    header += '\x0F';
  else if (ADts < 0)
    header += Timestamp(2, APts);
  else
    header += Timestamp(3, APts) + Timestamp(1, ADts);
  const qsizetype length = header.size() + APayload.size();
  QByteArray packet = StartCode + static_cast<char>(AStream);
  packet += static_cast<char>(length >> 8);
  packet += static_cast<char>(length & 0xFF);
  return packet + header + APayload;
}

// What goes into the file in its order: a picture by its decoding order, a
// sound frame by its time.
struct TUnit {
  int64_t Order = 0;  // 90 kHz
  bool Video = false;
  size_t Index = 0;
};

QByteArray WriteProgramStream(const QByteArray& AVideo, const std::vector<TPicture>& APictures,
                              const std::vector<QByteArray>& ASound, int ASampleRate, AVRational AFrameRate) {
  const int64_t frame = std::llround(ClockRate * av_q2d(av_inv_q(AFrameRate)));
  std::vector<TUnit> units;
  for (size_t n = 0; n < APictures.size(); ++n)
    units.push_back({FirstTime + static_cast<int64_t>(n) * frame, true, n});
  // The first sound sample plays with the first picture.
  const auto soundTime = [&](size_t k) {
    return FirstTime + frame + static_cast<int64_t>(k) * 1152 * ClockRate / ASampleRate;
  };
  for (size_t k = 0; k < ASound.size(); ++k) units.push_back({soundTime(k), false, k});
  std::stable_sort(units.begin(), units.end(), [](const TUnit& A, const TUnit& B) { return A.Order < B.Order; });

  QByteArray out;
  int64_t clock = 0;
  for (const TUnit& unit : units) {
    clock = std::max(clock, unit.Order - FirstTime);
    if (!unit.Video) {
      out += PackHeader(clock) + PesPacket(0xC0, ASound[unit.Index], soundTime(unit.Index));
      continue;
    }
    const TPicture& p = APictures[unit.Index];
    const int64_t pts = FirstTime + (p.Display + 1) * frame;
    for (qsizetype at = 0; at < p.Size; at += MaxPayload) {
      const QByteArray payload = AVideo.mid(p.At + at, std::min(MaxPayload, p.Size - at));
      if (at > 0)
        out += PackHeader(clock) + PesPacket(0xE0, payload);
      else if (p.Type == 'B')
        out += PackHeader(clock) + PesPacket(0xE0, payload, pts);
      else
        out += PackHeader(clock) + PesPacket(0xE0, payload, pts, pts - frame);
    }
  }
  return out + StartCode + '\xB9';
}

void CheckAuthoredSpec(const TMediaSpec& ASpec) {
  const bool container = ASpec.Format.isEmpty() || ASpec.Format == "mpeg" || ASpec.Format == "vcd";
  const QString video = ASpec.Video ? ASpec.Video->Codec : QString();
  if (!container || !ASpec.Video || !(video.isEmpty() || video == "mpeg1video" || video == "mpeg2video") ||
      ASpec.Audio.size() > 1 || (!ASpec.Audio.empty() && !(ASpec.Audio[0].Codec.isEmpty() || ASpec.Audio[0].Codec == "mp2")) ||
      !ASpec.Subtitles.empty() || !ASpec.MoreVideo.empty() || ASpec.VideoTimestampsEvery > 1)
    Fail("Authored time stamps need an MPEG-1 program stream of MPEG video and at most one MP2 sound");
}

// ---- AVI sound chunks --------------------------------------------------------------

quint32 Le32(const QByteArray& ABytes, qsizetype AAt) {
  if (AAt < 0 || AAt + 4 > ABytes.size()) Fail("The AVI file ends inside a header");
  return qFromLittleEndian<quint32>(ABytes.constData() + AAt);
}

void PutLe32(QByteArray& ABytes, qsizetype AAt, quint32 AValue) { qToLittleEndian<quint32>(AValue, ABytes.data() + AAt); }
void PutLe16(QByteArray& ABytes, qsizetype AAt, quint16 AValue) { qToLittleEndian<quint16>(AValue, ABytes.data() + AAt); }

// A chunk of the movi list with its index entry's flags.
struct TChunk {
  QByteArray Id;
  QByteArray Data;
  quint32 Flags = 0;
};

// The offset of the first chunk of ATag ("strh", "movi", ...) inside [AFrom, ATo), or -1.
qsizetype FindTag(const QByteArray& ABytes, const char* ATag, qsizetype AFrom, qsizetype ATo) {
  const qsizetype at = ABytes.indexOf(ATag, AFrom);
  return at >= 0 && at < ATo ? at : -1;
}

// The byte rate of constant-rate MP3 from its first frame's header.
quint32 Mp3ByteRate(const QByteArray& AFrame) {
  static const int Kbps[2][15] = {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                  {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
  const uint8_t b1 = Byte(AFrame, 1), b2 = Byte(AFrame, 2);
  if (Byte(AFrame, 0) != 0xFF || (b1 & 0xE6) != 0xE2 || (b2 >> 4) == 0 || (b2 >> 4) == 15)
    Fail("The AVI's sound is not MP3");
  return static_cast<quint32>(Kbps[(b1 >> 3) & 1][b2 >> 4] * 1000 / 8);
}

// The chunks of the movi list that starts at AMovi (its "LIST"), each with
// the flags of its index entry (in idx1, one entry a chunk in their order).
std::vector<TChunk> ReadMovi(const QByteArray& ABytes, qsizetype AMovi, qsizetype AIndex) {
  std::vector<TChunk> chunks;
  const qsizetype end = AMovi + 8 + Le32(ABytes, AMovi + 4);
  for (qsizetype at = AMovi + 12; at + 8 <= end;) {
    const quint32 length = Le32(ABytes, at + 4);
    const QByteArray id = ABytes.mid(at, 4);
    if (id.size() == 4 && std::isdigit(static_cast<unsigned char>(id[0])) && std::isdigit(static_cast<unsigned char>(id[1])))
      chunks.push_back({id, ABytes.mid(at + 8, length)});
    at += 8 + length + (length & 1);
  }
  const qsizetype entries = Le32(ABytes, AIndex + 4) / 16;
  if (entries != static_cast<qsizetype>(chunks.size())) Fail("The AVI's index does not list every chunk");
  for (qsizetype i = 0; i < entries; ++i) chunks[static_cast<size_t>(i)].Flags = Le32(ABytes, AIndex + 8 + 16 * i + 4);
  return chunks;
}

// Joins every AFrames sound chunks of AStream ("01wb") into one, in the place of the first.
std::vector<TChunk> JoinSoundChunks(const std::vector<TChunk>& AChunks, const QByteArray& AStream, int AFrames) {
  std::vector<TChunk> out;
  int inGroup = 0;
  size_t group = 0;
  for (const TChunk& chunk : AChunks) {
    if (chunk.Id != AStream) {
      out.push_back(chunk);
      continue;
    }
    if (inGroup == 0) {
      out.push_back(chunk);
      group = out.size() - 1;
    } else {
      out[group].Data += chunk.Data;
    }
    inGroup = (inGroup + 1) % AFrames;
  }
  return out;
}

// The movi list and the index of AChunks, the offsets counted from the movi
// list's type as the library's muxer counts them.
QByteArray WriteMoviAndIndex(const std::vector<TChunk>& AChunks) {
  QByteArray movi("LIST\0\0\0\0movi", 12), index("idx1\0\0\0\0", 8);
  for (const TChunk& chunk : AChunks) {
    QByteArray entry = chunk.Id + QByteArray(12, '\0');
    PutLe32(entry, 4, chunk.Flags);
    PutLe32(entry, 8, static_cast<quint32>(movi.size() - 8));
    PutLe32(entry, 12, static_cast<quint32>(chunk.Data.size()));
    index += entry;
    QByteArray header = chunk.Id + QByteArray(4, '\0');
    PutLe32(header, 4, static_cast<quint32>(chunk.Data.size()));
    movi += header + chunk.Data;
    if (chunk.Data.size() & 1) movi += '\0';
  }
  PutLe32(movi, 4, static_cast<quint32>(movi.size() - 8));
  PutLe32(index, 4, static_cast<quint32>(index.size() - 8));
  return movi + index;
}

// Where an AVI file's MP3 sound stream is: its movi list (the "LIST"), the
// index, its stream header and format chunks, and its chunks' id ("01wb").
struct TAviSound {
  qsizetype Movi = -1, Index = -1, Strh = -1, Strf = -1;
  QByteArray Id;
};

TAviSound FindAviSound(const QByteArray& ABytes, const QString& AFileName) {
  if (!ABytes.startsWith("RIFF") || ABytes.mid(8, 4) != "AVI ") Fail("'" + AFileName + "' is no AVI file");
  TAviSound sound;
  sound.Movi = FindTag(ABytes, "movi", 12, ABytes.size()) - 8;
  if (sound.Movi < 12) Fail("The AVI file has no movi list");
  sound.Index = FindTag(ABytes, "idx1", sound.Movi + 8 + Le32(ABytes, sound.Movi + 4), ABytes.size());
  if (sound.Index < 0) Fail("The AVI file has no index");
  int stream = 0;
  for (qsizetype at = FindTag(ABytes, "strh", 12, sound.Movi); at >= 0;
       at = FindTag(ABytes, "strh", at + 4, sound.Movi), ++stream)
    if (ABytes.mid(at + 8, 4) == "auds") {
      sound.Strh = at;
      break;
    }
  sound.Strf = sound.Strh >= 0 ? FindTag(ABytes, "strf", sound.Strh, sound.Movi) : -1;
  if (sound.Strf < 0 || (Le32(ABytes, sound.Strf + 8) & 0xFFFF) != 0x55) Fail("The AVI file has no MP3 sound stream");
  sound.Id = Format("%02dwb", stream).toLatin1();
  return sound;
}

// The file with AChunks in its movi list and index, and the sound stream's
// headers saying that it is timed by bytes at AByteRate: one byte a sample
// of the stream's clock.
QByteArray TimedByBytes(const QByteArray& ABytes, const TAviSound& ASound, const std::vector<TChunk>& AChunks,
                        quint32 AByteRate) {
  quint32 largest = 0, total = 0;
  for (const TChunk& c : AChunks)
    if (c.Id == ASound.Id) {
      total += static_cast<quint32>(c.Data.size());
      largest = std::max<quint32>(largest, static_cast<quint32>(c.Data.size()));
    }
  QByteArray bytes = ABytes;
  PutLe32(bytes, ASound.Strh + 8 + 20, 1);          // dwScale
  PutLe32(bytes, ASound.Strh + 8 + 24, AByteRate);  // dwRate
  PutLe32(bytes, ASound.Strh + 8 + 32, total);      // dwLength
  PutLe32(bytes, ASound.Strh + 8 + 36, largest);    // dwSuggestedBufferSize
  PutLe32(bytes, ASound.Strh + 8 + 44, 1);          // dwSampleSize
  PutLe32(bytes, ASound.Strf + 8 + 8, AByteRate);   // nAvgBytesPerSec
  PutLe16(bytes, ASound.Strf + 8 + 12, 1);          // nBlockAlign
  bytes = bytes.left(ASound.Movi) + WriteMoviAndIndex(AChunks);
  PutLe32(bytes, 4, static_cast<quint32>(bytes.size() - 8));
  return bytes;
}

}  // namespace

// A 33-bit time stamp with its 4-bit prefix and marker bits.
QByteArray Timestamp(int APrefix, int64_t ATime) {
  const uint64_t v = static_cast<uint64_t>(ATime) & ((uint64_t{1} << 33) - 1);
  const char bytes[5] = {static_cast<char>((APrefix << 4) | ((v >> 29) & 0x0E) | 1), static_cast<char>(v >> 22),
                         static_cast<char>(((v >> 14) & 0xFE) | 1), static_cast<char>(v >> 7),
                         static_cast<char>(((v << 1) & 0xFE) | 1)};
  return QByteArray(bytes, 5);
}

QByteArray ReadAll(const QString& AFileName) {
  QFile file(AFileName);
  if (!file.open(QIODevice::ReadOnly)) Fail("Cannot read '" + AFileName + "'");
  return file.readAll();
}

void WriteAll(const QString& AFileName, const QByteArray& ABytes) {
  QFile file(AFileName);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(ABytes) != ABytes.size())
    Fail("Cannot write to '" + AFileName + "'");
}

// Makes ASpec's file under AFileName + ASuffix and hands its bytes over.
QByteArray MakePart(const QString& AFileName, const QString& ASuffix, const TMediaSpec& ASpec) {
  const QString part = AFileName + ASuffix;
  QString error;
  const bool made = MakeMedia(part, ASpec, error);
  QByteArray bytes = made ? ReadAll(part) : QByteArray();
  QFile::remove(part);
  if (!made) Fail(error);
  return bytes;
}

void MakeAuthoredProgramStream(const QString& AFileName, const TMediaSpec& ASpec) {
  CheckAuthoredSpec(ASpec);
  TMediaSpec video = ASpec;
  video.AuthoredStamps = false;
  video.Audio.clear();
  video.Video->Codec = ASpec.Video->Codec.isEmpty() ? QStringLiteral("mpeg1video") : ASpec.Video->Codec;
  video.Format = video.Video->Codec;
  const QByteArray videoStream = MakePart(AFileName, ".video.part", video);
  std::vector<QByteArray> sound;
  int sampleRate = 44100;
  if (!ASpec.Audio.empty()) {
    TMediaSpec audio = ASpec;
    audio.AuthoredStamps = false;
    audio.Video.reset();
    audio.Audio[0].Codec = QStringLiteral("mp2");
    audio.Format = QStringLiteral("mp2");
    sound = SplitMp2Frames(MakePart(AFileName, ".audio.part", audio), sampleRate);
  }
  WriteAll(AFileName, WriteProgramStream(videoStream, SplitPictures(videoStream), sound, sampleRate,
                                         ASpec.Video->FrameRate));
}

void GroupAviSoundChunks(const QString& AFileName, int AFramesPerChunk) {
  QByteArray bytes = ReadAll(AFileName);
  const TAviSound sound = FindAviSound(bytes, AFileName);
  const std::vector<TChunk> chunks = ReadMovi(bytes, sound.Movi, sound.Index);
  const auto first = std::find_if(chunks.begin(), chunks.end(), [&](const TChunk& c) { return c.Id == sound.Id; });
  if (first == chunks.end()) Fail("The AVI file has no sound chunk");
  const quint32 byteRate = Mp3ByteRate(first->Data);
  const std::vector<TChunk> joined = JoinSoundChunks(chunks, sound.Id, AFramesPerChunk);
  WriteAll(AFileName, TimedByBytes(bytes, sound, joined, byteRate));
}

void MakeVariableRateAviSound(const QString& AFileName, const TMediaSpec& ASpec) {
  if (ASpec.Audio.size() != 1 || !(ASpec.Audio[0].Codec.isEmpty() || ASpec.Audio[0].Codec == "libmp3lame") ||
      ASpec.SoundFramesPerChunk > 1)
    Fail("A first sound frame of its own rate needs an AVI file with one libmp3lame sound and a frame a chunk");
  TMediaSpec whole = ASpec;
  whole.FirstSoundFrameBitRate = 0;
  if (whole.Format.isEmpty()) whole.Format = QStringLiteral("avi");  // the parts' names say nothing
  whole.Audio[0].Codec = QStringLiteral("libmp3lame");
  whole.Audio[0].BitReservoir = false;
  QByteArray bytes = MakePart(AFileName, ".whole.part", whole);
  TMediaSpec first = whole;
  first.Video.reset();
  first.MoreVideo.clear();
  first.Subtitles.clear();
  first.Audio[0].BitRate = ASpec.FirstSoundFrameBitRate;
  const QByteArray firstBytes = MakePart(AFileName, ".first.part", first);

  const TAviSound sound = FindAviSound(bytes, AFileName);
  std::vector<TChunk> chunks = ReadMovi(bytes, sound.Movi, sound.Index);
  const TAviSound firstSound = FindAviSound(firstBytes, AFileName);
  const std::vector<TChunk> firstChunks = ReadMovi(firstBytes, firstSound.Movi, firstSound.Index);
  const auto target = std::find_if(chunks.begin(), chunks.end(), [&](const TChunk& c) { return c.Id == sound.Id; });
  const auto source =
      std::find_if(firstChunks.begin(), firstChunks.end(), [&](const TChunk& c) { return c.Id == firstSound.Id; });
  if (target == chunks.end() || source == firstChunks.end()) Fail("The AVI file has no sound chunk");
  target->Data = source->Data;

  // The average byte rate: all the sound's bytes over the time its frames last.
  Mp3ByteRate(target->Data);  // fails where the frame is no MP3
  const quint64 samplesPerFrame = (Byte(target->Data, 1) & 0x08) ? 1152 : 576;  // MPEG-1, else MPEG-2 or 2.5
  const quint64 sampleRate = Le32(bytes, sound.Strf + 8 + 4);
  quint64 total = 0, frames = 0;
  for (const TChunk& c : chunks) {
    if (c.Id != sound.Id) continue;
    total += static_cast<quint64>(c.Data.size());
    ++frames;
  }
  const quint64 length = frames * samplesPerFrame;
  const auto average = static_cast<quint32>((total * sampleRate + length / 2) / length);
  WriteAll(AFileName, TimedByBytes(bytes, sound, chunks, average));
}

}  // namespace mkmedia
