// The parts of MakeMedia: the output (TMuxer, MkMedia.cpp) and one encoder per
// stream (TStreamEncoder, MkMedia_Streams.cpp). Inside, a failure throws
// EMediaError with the one-line text that MakeMedia hands back.
#pragma once

#include "runtime/FFmpegHandles.h"
#include "runtime/InterruptToken.h"
#include "MkMedia.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mkmedia {

[[noreturn]] void Fail(const QString& AText);
// The libraries' text for an error code.
QString ErrorText(int ACode);
// Fails with AText + ": " + the code's text when ACode is negative.
void Check(int ACode, const QString& AText);
// Runs AMake for one of the public Make... calls: true when it returns,
// false with the text of what it threw in AError (cleared first).
bool Reporting(QString& AError, const std::function<void()>& AMake);

// The output file and its muxer. Streams are added to Context() before Open;
// Write and Finish follow it. The destructor (or Abort) closes what is open.
class TMuxer {
public:
  TMuxer(const QString& AFileName, const TMediaSpec& ASpec);
  ~TMuxer();
  TMuxer(const TMuxer&) = delete;
  TMuxer& operator=(const TMuxer&) = delete;

  AVFormatContext* Context() const { return FContext.get(); }
  const char* MuxerName() const { return FContext->oformat->name; }
  bool BitExact() const { return FBitExact; }
  // The container's codec for a stream of AType with no encoder named.
  AVCodecID DefaultCodec(AVMediaType AType) const;

  // Opens the file (unless the muxer opens its files itself) and writes the header.
  void Open();
  // Hands one packet, timed in ATimeBase, to the muxer; the packet is left blank.
  void Write(AVPacket* APacket, AVRational ATimeBase, const AVStream* AStream);
  // Writes the trailer and closes the file.
  void Finish();
  // After a failure: closes the file and removes what this muxer wrote.
  void Abort();

private:
  bool OwnsFile() const;
  void CloseFile();

  QString FFileName;
  std::string FName;  // as the libraries take it
  TInterruptToken FInterrupt;  // never raised; every context has one
  TAVFormatContextPtr FContext;
  TMediaTags FOptions;  // the muxer's options for the header
  bool FBitExact = true;
  bool FWriting = false;  // the file may hold our bytes
};

// One stream: its encoder, its stream in the muxer and the signal it encodes.
// Made before the muxer opens; then pushed unit by unit and drained.
class TStreamEncoder {
public:
  virtual ~TStreamEncoder() = default;
  TStreamEncoder(const TStreamEncoder&) = delete;
  TStreamEncoder& operator=(const TStreamEncoder&) = delete;

  // The time in seconds of the next unit to push; infinity when all were pushed.
  virtual double NextTime() const = 0;
  // Makes, encodes and writes the next unit.
  virtual void PushNext() = 0;
  // Flushes the encoder's delayed packets into the muxer.
  virtual void Drain();

protected:
  // The fields every stream spec has.
  struct TCommon {
    const QString& Codec;
    const QString& Language;
    const TMediaTags& Tags;
    int Id;
    int BitRate;
  };
  template <typename TSpec>
  static TCommon Common(const TSpec& ASpec) {
    return {ASpec.Codec, ASpec.Language, ASpec.Tags, ASpec.Id, ASpec.BitRate};
  }

  explicit TStreamEncoder(TMuxer& AMuxer) : FMuxer(AMuxer) {}
  // Finds the encoder and allocates its context with the project's settings.
  void CreateCodec(const TCommon& ACommon, AVMediaType AType);
  // Opens the encoder and adds its stream to the muxer.
  void OpenStream(const TCommon& ACommon);
  // Sends one frame (nullptr: the end) and writes the packets that come out.
  void Encode(const AVFrame* AFrame);
  QString EncoderName() const { return QString::fromUtf8(FEncoder->name); }

  TMuxer& FMuxer;
  const AVCodec* FEncoder = nullptr;
  TAVCodecContextPtr FCodec;
  AVStream* FStream = nullptr;
  TAVPacketPtr FPacket;
};

// Files as other tools write them (MkMedia_Authored.cpp). The first writes
// the whole file of a spec with AuthoredStamps; the second changes a finished
// AVI file so that its MP3 sound chunks hold AFramesPerChunk frames each; the
// third writes the whole file of a spec with FirstSoundFrameBitRate.
void MakeAuthoredProgramStream(const QString& AFileName, const TMediaSpec& ASpec);
void GroupAviSoundChunks(const QString& AFileName, int AFramesPerChunk);
void MakeVariableRateAviSound(const QString& AFileName, const TMediaSpec& ASpec);
// Gives the picture track of the MP4 or MOV file AFileName (its index after
// its data) an edit list of ASegments (MkMedia_EditList.cpp).
void WriteVideoEditList(const QString& AFileName, const std::vector<TEditSegment>& ASegments);
// A 33-bit MPEG time stamp (90 kHz) in its five bytes, with its 4-bit prefix
// (0x2 PTS only, 0x3 PTS before a DTS, 0x1 DTS) and marker bits.
QByteArray Timestamp(int APrefix, int64_t ATime);
// The bytes of a file, and a file of these bytes (replacing one of the name).
QByteArray ReadAll(const QString& AFileName);
void WriteAll(const QString& AFileName, const QByteArray& ABytes);
// Makes ASpec's file under AFileName + ASuffix and hands its bytes over; the file is removed again.
QByteArray MakePart(const QString& AFileName, const QString& ASuffix, const TMediaSpec& ASpec);

// The byte at AAt as a number.
inline uint8_t At(const QByteArray& ABytes, qsizetype AAt) { return static_cast<uint8_t>(ABytes[AAt]); }
// Matroska (MkMedia_Tracks.cpp): EBML elements, each an ID (1 to 4 bytes)
// and a size (1 to 8 bytes), the length of either in its first byte's
// leading zeros.
constexpr uint32_t MatroskaSegmentId = 0x18538067, EbmlCrcId = 0xBF;
struct TEbmlElement {
  uint32_t Id = 0;
  qsizetype At = 0;    // where the element starts
  qsizetype Data = 0;  // where its data starts
  qsizetype End = 0;   // where it ends
};
// The element at AAt, within its parent's end AEnd; false when none fits.
// An element of unknown size lasts to its parent's end.
bool ReadEbmlElement(const QByteArray& ABytes, qsizetype AAt, qsizetype AEnd, TEbmlElement& AElement);
// Writes the codec names of ASpec's subtitle streams that have a FileCodec
// over the ones the muxer wrote into the finished file AFileName.
void RenameTrackCodecs(const QString& AFileName, const TMediaSpec& ASpec);
// FLV (MkMedia_Jumps.cpp): calls AChange(offset of the tag, its time in ms)
// for every audio and video tag; sets a tag's time (32 bits, the extended
// byte included).
void ForEachFlvTag(QByteArray& ABytes, const std::function<void(qsizetype, uint32_t)>& AChange);
void SetFlvTime(QByteArray& ABytes, qsizetype ATag, uint32_t ATime);
// Ogg (MkMedia_Jumps.cpp): the size of the page at APage (0 when it is cut
// short); its CRC written anew after a change.
qsizetype OggPageSize(const QByteArray& ABytes, qsizetype APage);
void SealOggPage(QByteArray& ABytes, qsizetype APage, qsizetype ASize);

// Reads the written file AFileName (with the reader AFormat; null: the one
// the libraries take) packet by packet, until AVisit says no more.
void ReadPackets(const QString& AFileName, const AVInputFormat* AFormat,
                 const std::function<bool(const AVStream*, const AVPacket*)>& AVisit);

// Pushes the unit that comes first in time, stream after stream, until every
// stream is done; the muxer interleaves what comes out.
void EncodeAll(const std::vector<std::unique_ptr<TStreamEncoder>>& AEncoders);

// Writes the VobSub pair of a spec of picture subtitles: the index AIndex
// (NAME.idx) and the stream file beside it (MkMedia_VobSub.cpp).
void MakeVobSubPair(const QString& AIndex, const TMediaSpec& ASpec);

std::unique_ptr<TStreamEncoder> NewVideoEncoder(TMuxer& AMuxer, const TVideoSpec& ASpec, double ADuration);
std::unique_ptr<TStreamEncoder> NewAudioEncoder(TMuxer& AMuxer, const TAudioSpec& ASpec, double ADuration);
// Picture subtitles are drawn on a canvas of AWidth x AHeight.
std::unique_ptr<TStreamEncoder> NewSubtitleEncoder(TMuxer& AMuxer, const TSubtitleSpec& ASpec, double ADuration,
                                                   int AWidth, int AHeight);

}  // namespace mkmedia
