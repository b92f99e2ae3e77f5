// Media routines shared by the probe, the engine and the player: time texts,
// error texts, the generic option contexts, whole-file reads, picture to
// bitmap conversion, metadata and codec names. Every library call goes
// through the loader's tables, so the libraries of the caller's set must be
// loaded.
#pragma once

#include "FFmpegHandles.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// "hh:mm:ss.zzz" (hours not limited to 24), or "N/A" for AV_NOPTS_VALUE. A
// negative time has one sign in front ("-04:09:00.202").
QString FormatTimestamp(int64_t AMicroseconds);
// One frame's duration in microseconds at the frame rate ARate; 40000 when the
// rate is unset (or not positive). Never below 1, however high the rate.
int64_t FrameIntervalUS(AVRational ARate);
// AFileName + ": " + the text of the library error code.
QString FormatAVError(const QString& AFileName, int AErrorCode);
// The library's own text for an error code (av_strerror), e.g. "Immediate exit requested".
QString AVErrorText(int AErrorCode);
// "Video", "Audio", "Data", "Subtitle", "Attachment" or "Unknown".
QString MediaTypeName(int AType);
// A tag's text: valid UTF-8 as it is; other bytes (tags written on Chinese
// Windows in its GBK code page) decoded as GB18030.
QString MetadataText(const char* AValue);
// The value of AKey (first match) through MetadataText, or ADefault.
QString MetadataValue(const AVDictionary* AMetadata, const char* AKey, const QString& ADefault = QString());
// "name(long name)" of the decoder (or encoder) of a codec id; for a codec the
// library lacks, the tag's characters "XVID / 0x44495658" or "0x...".
QString CodecNameText(AVCodecID ACodecID, uint32_t ACodecTag, bool AEncoder);
inline QString CodecNameText(const AVCodecParameters* AParams, bool AEncoder) {
  return CodecNameText(AParams->codec_id, AParams->codec_tag, AEncoder);
}

// Reads a whole file through the C runtime into AContents. Returns 0, -1 when
// the file cannot be opened, AVERROR(EIO) when it cannot be read, and
// AVERROR(ENOMEM) when it does not fit in memory.
int ReadWholeFile(const char* AFileName, std::string& AContents);

// The generic options of the engine's option language: options that the
// engine's own table does not know are tried on template codec, format and
// scaler contexts and remembered by name, to be copied onto the real contexts
// when they open. Names that only a codec's or a (de)muxer's private class
// knows (libx264's "crf", mov's "movflags") are remembered as pairs and handed
// to the open calls as dictionaries.
//
// Owned by one engine and used by its thread only.
class TFFOptions {
public:
  // Allocates the template contexts (one codec context per media type, a
  // format context and a scaler context with the given flags).
  void Alloc(int ASwsFlags);
  void Free();

  // Applies one option; false for an empty name or value, an unknown name
  // (silently) and a value the library refuses (logged).
  bool OptDefault(const char* AName, const char* AValue);
  // Copies every remembered option whose flags include AFlags from ASource (a
  // template context) onto AContext.
  void SetContextOpts(void* AContext, void* ASource, int AFlags) const;
  // The private option pairs as a new dictionary (the caller frees it).
  AVDictionary* CodecPrivateOptions() const;
  AVDictionary* FormatPrivateOptions() const;

  // Template contexts, indexed by media type (video, audio, data, subtitle, attachment).
  TAVCodecContextPtr avcodec_opts[AVMEDIA_TYPE_NB];
  TAVFormatContextPtr avformat_opts;
  TSwsContextPtr sws_opts;
  std::vector<std::string> opt_names;

private:
  const AVOption* TrySet(void* AContext, const char* AName, const char* AValue, int AFlags, int& AResult);
  static AVDictionary* ToDictionary(const std::vector<std::pair<std::string, std::string>>& APairs);
  std::vector<std::pair<std::string, std::string>> FCodecPrivate, FFormatPrivate;
};

// Converts decoded pictures into a 24-bit BGR bitmap, keeping its state
// between calls: the bitmap is only resized, the scaler context is reused while
// format and size stay, and a picture already in the bitmap's layout is
// copied row by row without the scaler.
class TRGBConvertContext {
public:
  void Reset();
  // False when no scaler can be made for the source format.
  bool PictureToBitmap(const uint8_t* const AData[4], const int ALinesize[4], int APixFmt, int AWidth, int AHeight);
  // The bitmap stays owned by the context; callers copy or draw it.
  const QImage& Bitmap() const { return FBitmap; }
  bool HasScaler() const { return FToRGB != nullptr; }

private:
  QImage FBitmap;
  TSwsContextPtr FToRGB;
  // The scaler's output: rows wide enough for converters that write whole
  // groups of pixels (only grows).
  TAVMemoryPtr<uint8_t> FRGBBuf;
  size_t FRGBBufSize = 0;
};
