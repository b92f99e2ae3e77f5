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
// The rate of a video stream's pictures: the library's real frame rate
// (r_frame_rate), unless that is only the stream's time base (what the
// library falls back to when the stream's times show no rate, as times that
// go back do) while the stream declares a lower average rate: then that.
// {0, 0} when neither is set.
AVRational StreamFrameRate(const AVStream* AStream);
// AFileName + ": " + the text of the library error code: the classic texts of
// the ten common codes ("No such file or directory", "I/O error" ...), the
// library's own text (av_strerror) for every other one.
QString FormatAVError(const QString& AFileName, int AErrorCode);
// The library's own text for an error code (av_strerror), e.g. "Immediate exit
// requested"; "Error number %d occurred" for a code it does not know.
QString AVErrorText(int AErrorCode);
// The decoders' policy, the same for the probe, the engine and the player:
// no decoder makes a picture of more than MaxDecodedPixels pixels (8192 x
// 8192; 8K video has a half of it). A stream whose header claims more is
// refused by the decoder with the library's error before memory is taken
// for the picture.
inline constexpr int64_t MaxDecodedPixels = int64_t{8192} * 8192;
// Opens a codec context (avcodec_open2) under CodecOpenLock, a decoder with
// the decoders' policy added to AOptions (which may be null; what the codec
// did not take stays in it). Returns the library's result. Any thread.
int OpenCodecContext(AVCodecContext* AContext, const AVCodec* ACodec, AVDictionary** AOptions);
// Reads an opened input's stream information (avformat_find_stream_info)
// with the decoders' policy for the decoders the search opens. Returns the
// library's result. The thread that uses the context.
int FindStreamInfo(AVFormatContext* AContext);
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
// engine's own table does not know. A name is tried on template contexts (one
// codec context per media type, a format context, a scaler context) that check
// the value, and is remembered per media type, for the format and for the
// scaler; the remembered options are handed to the real contexts as
// dictionaries when they open (avcodec_open2, avformat_open_input,
// avformat_write_header), so that a context allocated with its codec keeps the
// codec's own defaults for every option nobody set.
//
// A name that no generic class knows is accepted when the private class of a
// codec or (de)muxer already chosen knows it (libx264's "crf" after the video
// codec libx264 was chosen, the mpeg muxer's "muxrate" after the format "vcd").
//
// Owned by one engine and used by the thread that sets its options (and later
// by its conversion thread, which only reads).
struct TOptionScope {
  // Per media type the chosen encoder and decoder (either may be null).
  const AVCodec* Codec[AVMEDIA_TYPE_NB][2] = {};
  // The chosen muxer and demuxer (either may be null).
  const AVOutputFormat* Muxer = nullptr;
  const AVInputFormat* Demuxer = nullptr;
};

class TFFOptions {
public:
  // Allocates the template contexts (one codec context per media type, a
  // format context and a scaler context with the given flags) and forgets
  // every option set before.
  void Alloc(int ASwsFlags);
  void Free();
  bool Allocated() const { return avformat_opts != nullptr; }

  // Applies one option; false for an empty name or value, an unknown name
  // (silently) and a value the library refuses (logged). "b" is a video
  // option only (the library also lets the audio codec have it; audio uses "ab").
  bool OptDefault(const char* AName, const char* AValue, const TOptionScope& AScope = {});

  // The options for a codec context of type AType about to open with ACodec,
  // as a new dictionary (the caller frees it): every generic option set for
  // AType whose flags include AFlags (AV_OPT_FLAG_ENCODING_PARAM or
  // AV_OPT_FLAG_DECODING_PARAM), then the private options of AType: all of
  // them for an encoder (an option it does not know is then left over after
  // opening), only those its class knows for a decoder.
  AVDictionary* CodecOptions(AVMediaType AType, const AVCodec* ACodec, int AFlags) const;
  // The same for a format context: the generic options with AFlags and the
  // private options that APrivateClass (the muxer's or demuxer's) knows.
  AVDictionary* FormatOptions(const AVClass* APrivateClass, int AFlags) const;
  // The scaler's options ("sws_flags").
  AVDictionary* ScalerOptions() const;
  // The scaler flags the options left (the flags given to Alloc unless "sws_flags" changed them).
  int SwsFlags() const;
  // The value remembered for a private codec option of AType; empty when none.
  std::string PrivateCodecOption(AVMediaType AType, const char* AName) const;

  // Template contexts, indexed by media type (video, audio, data, subtitle,
  // attachment): they hold the values set so far.
  TAVCodecContextPtr avcodec_opts[AVMEDIA_TYPE_NB];
  TAVFormatContextPtr avformat_opts;
  TSwsContextPtr sws_opts;

private:
  using TEntries = std::vector<std::pair<std::string, std::string>>;
  static void Remember(TEntries& AEntries, const AVOption* AOption, const char* AValue);
  static std::string MergedValue(const TEntries& AEntries, const AVOption* AOption, const char* AValue);
  bool SetPrivate(const char* AName, const char* AValue, const TOptionScope& AScope);
  TEntries FCodec[AVMEDIA_TYPE_NB], FFormat, FScaler;
  TEntries FCodecPrivate[AVMEDIA_TYPE_NB], FFormatPrivate;
};

// Converts decoded pictures into a 24-bit BGR bitmap, keeping its state
// between calls: the bitmap is only resized, the scaler context is reused while
// format and sizes stay, and a picture already in the bitmap's layout is
// copied row by row without the scaler.
class TRGBConvertContext {
public:
  void Reset();
  // A bitmap of the picture's own size. False when no scaler can be made
  // for the source format.
  bool PictureToBitmap(const uint8_t* const AData[4], const int ALinesize[4], int APixFmt, int AWidth, int AHeight);
  // A bitmap of ABitmapWidth x ABitmapHeight: the picture scaled (bicubic)
  // to that size. False when no scaler can be made for the source format
  // and the sizes.
  bool PictureToBitmap(const uint8_t* const AData[4], const int ALinesize[4], int APixFmt, int AWidth, int AHeight,
                       int ABitmapWidth, int ABitmapHeight);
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
