// The media probe: opens a media file (or adopts one another component has
// opened) and describes it — container, size, duration, streams by kind,
// metadata and a printable information text — and, in TAVProbe, decodes
// single video frames with seeking forward and backward.
//
// A probe is used by one thread at a time and has no lock of its own; its
// decoder opening and closing take CodecOpenLock(). Only Interrupt may be
// called from another thread. Failures return false (or -1, or an empty text)
// and leave the text in LastErrMsg, which is also logged with the probe as
// sender; "file not loaded." at llWarning, the rest at llError. Using a probe
// whose libraries are not loaded throws EMediaError.
#pragma once

#include "runtime/FFBaseComponent.h"
#include "runtime/FFUtils.h"
#include "runtime/FFmpegLoader.h"
#include "runtime/FFmpegLogger.h"
#include "runtime/InterruptToken.h"
#include "runtime/MyUtils.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>

// The container's description; numbers are -1 without a file.
struct TFileStreamInfo {
  int64_t StartTime = -1;  // microseconds, -1 when unknown
  int64_t Duration = -1;   // microseconds, -1 when unknown
  int64_t BitRate = -1;    // bit/s
  int64_t TimeStamp = -1;  // creation time, seconds since 1970-01-01 UTC; 0 when the file has none
  int Year = -1;
  int Track = -1;
  QString Title, Author, Copyright, Comment, Album, Genre;
};

// Times in the stream's time base (AV_NOPTS_VALUE when unknown) and scaled to
// microseconds (-1 when unknown).
struct TAudioStreamInfo {
  QString Language, CodecName;
  int64_t StartTime = -1, StartTimeScaled = -1, Duration = -1, DurationScaled = -1;
  int64_t BitRate = -1;
  int Channels = -1, SampleRate = -1;
  int SampleFormat = -1;  // AVSampleFormat
};

struct TVideoStreamInfo {
  QString Language, CodecName;
  int64_t StartTime = -1, StartTimeScaled = -1, Duration = -1, DurationScaled = -1;
  int64_t BitRate = -1;
  int Height = -1, Width = -1;
  float AspectRatio = -1.0f;  // display aspect ratio; 0 when the sample aspect is unknown
  int PixFmt = -1;            // AVPixelFormat
  AVRational FrameRate{-1, -1};
};

struct TSubtitleStreamInfo {
  QString Language, CodecName;
};

class TCustomAVProbe : public TFFBaseComponent {
public:
  explicit TCustomAVProbe(QObject* AOwner = nullptr);
  ~TCustomAVProbe() override;

  // The probe's library set (ProbeLibraries); LoadAVLib sets the loader's
  // library folder and loads the set.
  bool AVLibLoaded() const { return FLibraries.Loaded(); }
  bool LoadAVLib(const TPathFileName& APath);
  void UnloadAVLib() { FLibraries.Unload(); }

  // Opens AFileName (any name: see ToFFmpegFileName), with the demuxer
  // AFormatName when it is not empty. False with LastErrMsg when the format is
  // unknown, the file cannot be opened or its streams cannot be read; no file
  // is open then.
  bool LoadFile(const QString& AFileName, const QString& AFormatName = QString());
  // Adopts a context another component opened and keeps open while the probe
  // is attached; the probe describes it but never closes, seeks or decodes it.
  virtual void SetFileHandle(AVFormatContext* AValue);
  // Raises the probe's interrupt token (so that nothing of the library still
  // waits on the file), closes the file and lowers the token again.
  virtual void CloseFile();
  // Any thread: the open, read or seek that the probe's thread is in (and any
  // that follows, until the next LoadFile or CloseFile) gives up; a read that
  // gave up fails with the file name and "Immediate exit requested".
  void Interrupt() { FInterrupt.Raise(); }

  AVFormatContext* FileHandle() const { return FFileHandle; }
  QString FileName();
  int64_t FileSize() const { return FFileSize; }
  QString ForceFormat() const { return FForceFormat; }
  QString FormatName();
  QString FormatLongName();
  int StreamCount() const { return FStreamCount; }
  int ProgramCount() const { return FProgramCount; }
  int AudioStreamCount() const { return FAudioStreamCount; }
  int VideoStreamCount() const { return FVideoStreamCount; }
  int SubtitleStreamCount() const { return FSubtitleStreamCount; }
  int FirstAudioStreamIndex() const { return FFirstAudioStreamIndex; }
  // The first video stream that is not an attached picture (cover art), or
  // the attached picture when the file has no other video.
  int FirstVideoStreamIndex() const { return FFirstVideoStreamIndex; }
  int FirstSubtitleStreamIndex() const { return FFirstSubtitleStreamIndex; }

  TFileStreamInfo FileStreamInfo();
  TAudioStreamInfo FirstAudioStreamInfo();
  TVideoStreamInfo FirstVideoStreamInfo();
  TSubtitleStreamInfo FirstSubtitleStreamInfo();
  // The file described line by line, each line ending in CR LF.
  QString FileInfoText();

  bool IsAudioStream(int AStreamIndex);
  bool IsVideoStream(int AStreamIndex);
  bool IsSubtitleStream(int AStreamIndex);

  QString LastErrMsg() const { return FLastErrMsg; }

protected:
  // Runs after the context changed: sizes, counts and first indexes.
  virtual void FileHandleChanged();
  // Logs AText with the probe as sender and keeps it as LastErrMsg.
  void ReportError(TLogLevel ALevel, const QString& AText);
  bool FileLoaded();  // reports "file not loaded." when no file is open
  bool StreamIndexValid(int AStreamIndex);
  bool IsStillImage() const;

  AVFormatContext* FFileHandle = nullptr;
  bool FOwnHandle = false;
  QString FLastErrMsg;
  TInterruptToken FInterrupt;  // every context the probe opens has its callback

private:
  void CheckLibraries() const;
  bool IsStreamOfType(int AStreamIndex, AVMediaType AType);
  bool FirstStreamInfo(int AIndex, const char* ANoStreamText, QString& ALanguage, QString& ACodecName);
  QString StreamLine(int AStreamIndex);
  void AppendMetadataLines(QString& AText, const AVDictionary* AMetadata, const QString& AIndent);

  TLibraryClient FLibraries{ProbeLibraries};
  QString FForceFormat;
  int64_t FFileSize = -1;
  int FStreamCount = -1, FProgramCount = -1, FAudioStreamCount = -1, FVideoStreamCount = -1,
      FSubtitleStreamCount = -1;
  int FFirstAudioStreamIndex = -1, FFirstVideoStreamIndex = -1, FFirstSubtitleStreamIndex = -1;
};

// The decoded frame a probe (or the player) holds.
struct TFrameInfo {
  int PixFmt = -1;
  int Width = -1, Height = -1;
  bool IsKeyFrame = false;
  TPictureType PictureType = ptUnknown;
  int64_t PTS = AV_NOPTS_VALUE;          // microseconds from the start of the stream
  int64_t OriginalDTS = AV_NOPTS_VALUE;  // the packet's values, in the stream's time base
  int64_t OriginalPTS = AV_NOPTS_VALUE;
  int StreamIndex = -1;
  int64_t Position = -1;  // byte position of the input when the decode began
  bool Ready = false;     // a frame is held
  // The decoded picture: a reference to the decoder's frame, whose rows the
  // decoder padded for the scaler's wide reads. Empty while Ready is false.
  TAVFramePtr Picture;
};

// Frame access on a file the probe opened itself.
class TAVProbe : public TCustomAVProbe {
public:
  explicit TAVProbe(QObject* AOwner = nullptr);
  ~TAVProbe() override;

  void CloseFile() override;

  bool Eof() const { return FEOF; }  // the end of the input was reached
  const TFrameInfo& FrameInfo() const { return FPicture; }
  // Byte position of the input; -1 without a file or an I/O context.
  int64_t Position();

  // APTS in microseconds from the start of the file, or a byte position with
  // sfByte. Still images cannot be seeked.
  bool Seek(int64_t APTS, TSeekFlags ASeekFlags = {});
  // A negative stream index means the stream decoded last, or the first video
  // stream before the first decode.
  bool Decode(int AStreamIndex = -1);
  bool DecodeNextKeyFrame(int AStreamIndex = -1);
  // The frame before the current one: the previous key frame, then forward.
  bool DecodePreviousFrame(int AStreamIndex = -1);
  // The last key frame before the current frame (before the end of the file
  // without one). Steps back one frame interval, then twice as far after each
  // seek that gave no earlier frame; once one did, closes in on the latest
  // such frame by halving the gap. Gives up with "Could not seek to the
  // previous key-frame. " + the last error when a seek before the start finds
  // nothing earlier, or when seeks keep landing on the same frame and the
  // start has nothing earlier either. At most MaxPreviousKeyFrameSeeks seeks.
  bool DecodePreviousKeyFrame(int AStreamIndex = -1);
  static constexpr int MaxPreviousKeyFrameSeeks = 64;
  // ABitmap receives a 24-bit copy of the current frame; without one it is
  // made black and the result is false.
  bool CopyToBitmap(QImage& ABitmap);

protected:
  void FileHandleChanged() override;

private:
  bool OwnFileLoaded();
  bool ChooseDecodeStream(int& AStreamIndex);
  bool OpenDecoder(int AStreamIndex);
  bool ReceiveFrame(AVFrame* AFrame);
  // Keeps the decoder's frame (moved out of AFrame); false when out of memory.
  bool StoreFrame(AVFrame* AFrame, int AStreamIndex, int64_t APosition);
  void ClearFrameInfo();
  int64_t CurrentPTSOr(int64_t AFallback) const;
  // DecodePreviousKeyFrame's search: its seeks so far, the seek target that
  // gave a frame before Ref, and the nearest one that did not.
  struct TKeyFrameSearch {
    int Stream = -1;
    int64_t Interval = 0, Ref = 0;
    int Seeks = 0;
    std::optional<int64_t> HitTarget, MissTarget;
  };
  bool SeekHits(TKeyFrameSearch& ASearch, int64_t ATarget);
  bool SearchBackOut(TKeyFrameSearch& ASearch);
  bool CloseInOnLatest(TKeyFrameSearch& ASearch);

  // The decoder of stream FCodecStream; FDraining once the end of input was sent.
  TAVCodecContextPtr FCodec;
  int FCodecStream = -1;
  // Reused by every decode (allocated on the first); a frame that is kept
  // moves into FPicture.Picture.
  TAVFramePtr FFrame;
  TAVPacketPtr FPacket;
  bool FDraining = false;
  TRGBConvertContext FRGBContext;
  int FSeekIndex = -1;
  int64_t FStartTime = -1;
  int FDecodeIndex = -1;
  bool FEOF = false;
  TFrameInfo FPicture;
  int64_t FLastPTS = AV_NOPTS_VALUE;  // the frame before the current one
};
