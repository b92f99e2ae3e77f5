// Shared by the engine's source files: number reading for the option
// language and small text helpers. Not for use outside src/engine.
#pragma once

#include "FFmpeg.h"
#include "SizeBudget.h"
#include "runtime/Clock.h"
#include "runtime/DisplayMatrix.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/audio_fifo.h>
}

namespace ffmpeg_private {

// Strict, locale-independent conversions of option values: blanks around the
// number are allowed, anything else that is not part of it is not. "." is the
// only decimal separator. Failures raise FFmpegException with
// "'%s' is not a valid integer value" / "'%s' is not a valid floating point value".
int StrToInt(const QString& AValue);
int64_t StrToInt64(const QString& AValue);
float StrToFloat(const QString& AValue);
// The same without an error: the default for text that is not a number.
int StrToIntDef(const QString& AValue, int ADefault);
double StrToFloatDef(const QString& AValue, double ADefault);

// C-style prefix readers: the number at the start of AText (after blanks),
// and where it ends. strtol with base 0 (decimal, 0x hexadecimal, 0 octal);
// strtod with "." as the decimal separator whatever the locale.
long ReadLong(const char* AText, const char** AEnd);
double ReadDouble(const char* AText, const char** AEnd);

// The option language's texts: values and names as the libraries take them.
inline QByteArray ToBytes(const QString& AText) { return AText.toUtf8(); }
inline QString FromBytes(const QByteArray& AText) { return QString::fromUtf8(AText); }

// Trims blanks and control characters at both ends (what the presets and the
// option texts call trimming).
QString TrimControls(const QString& AText);

// A cover picture of the file (an attached picture): a video stream of one
// picture that automatic mapping and the input's defaults leave aside.
inline bool IsAttachedPicture(const AVStream* AStream) {
  return (AStream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

// The option flag of the codec options for streams of AType (none for other types).
inline int MediaTypeFlag(AVMediaType AType) {
  switch (AType) {
    case AVMEDIA_TYPE_VIDEO: return AV_OPT_FLAG_VIDEO_PARAM;
    case AVMEDIA_TYPE_AUDIO: return AV_OPT_FLAG_AUDIO_PARAM;
    case AVMEDIA_TYPE_SUBTITLE: return AV_OPT_FLAG_SUBTITLE_PARAM;
    default: return 0;
  }
}

// The parameters that raw and capture demuxers take from the options.
enum TRawParameter : unsigned {
  rpSampleRate = 1,
  rpChannels = 2,
  rpFrameRate = 4,
  rpFrameSize = 8,
  rpPixelFormat = 16,
};
// The parameters an input gives the outputs after it (Finput_defaults):
// each bit stays while no option sets that parameter. idCropped: crop
// options cut the bands off the input's size.
enum TInputDefault : unsigned {
  idFrameSize = 1,
  idAspect = 2,
  idPixelFormat = 4,
  idFrameRate = 8,
  idCropped = 16,
  idChannels = 32,
  idSampleRate = 64,
  idSampleFormat = 128,
};
inline constexpr unsigned PictureDefaults = idFrameSize | idAspect | idPixelFormat | idFrameRate | idCropped;
inline constexpr unsigned SoundDefaults = idChannels | idSampleRate | idSampleFormat;

// The refusal of a value that is well formed but can only give an empty or
// endless output, or that the libraries cannot take: "Invalid value "%s" for
// option "%s"".
[[noreturn]] void InvalidValue(const QByteArray& AName, const QByteArray& AValue);

// The bounds of the values that the option handlers take.
// Times (durations, start positions), microseconds: 68 years; sums of them
// stay far inside 64 bits.
inline constexpr int64_t MaxOptionTime = int64_t{2147483647} * 1000000;
// Input time offsets ("itsoffset"), microseconds: the range of the 33-bit
// 90 kHz clock of MPEG streams (26.5 hours), the longest that the common
// containers keep apart. A larger offset can only fill an output with
// hours of repeated pictures.
inline constexpr int64_t MaxInputOffset = (int64_t{1} << 33) * 1000000 / 90000;
// Frame rates: the most frames a second an encoder is asked for.
inline constexpr int MaxFrameRate = 1000;
// The longest picture a stream's rate may give, microseconds (the library's
// default delta threshold): a rate slower than that (a header that claims a
// picture every few years) is none of moving pictures, and an output does
// not take it from its input.
inline constexpr int64_t LongestRateInterval = 10000000;
// Quantiser matrix coefficients: the encoders divide by them.
inline constexpr int MinMatrixCoefficient = 1, MaxMatrixCoefficient = 255;

}  // namespace ffmpeg_private

// ---- Owners of the library objects of a conversion ---------------------------

struct TAVBSFContextFree {
  void operator()(AVBSFContext* A) const { avcodec.av_bsf_free(&A); }
};
struct TAVAudioFifoFree {
  void operator()(AVAudioFifo* A) const { avutil.av_audio_fifo_free(A); }
};
struct TSwrContextFree {
  void operator()(SwrContext* A) const { swresample.swr_free(&A); }
};
struct TCFileFree {
  void operator()(FILE* A) const { libc.fclose(A); }
};
using TAVBSFContextPtr = std::unique_ptr<AVBSFContext, TAVBSFContextFree>;
using TAVAudioFifoPtr = std::unique_ptr<AVAudioFifo, TAVAudioFifoFree>;
using TSwrContextPtr = std::unique_ptr<SwrContext, TSwrContextFree>;
using TCFilePtr = std::unique_ptr<FILE, TCFileFree>;

// ---- Output files as SetOutputFile made them -------------------------------------

// What an encoded video stream is set up for: the options' values, and the
// input's where Kept (TInputDefault bits) says so.
struct TPictureSettings {
  int Width = 0, Height = 0;
  float Aspect = 0;  // display aspect; 0: not known
  int PixelFormat = AV_PIX_FMT_NONE;
  AVRational Rate{0, 0};  // {0, 0}: not known
  bool SizeSet = false, PixelFormatSet = false, ForceFps = false;
  unsigned Kept = 0;

  bool operator==(const TPictureSettings&) const = default;
};

// What an encoded audio stream is set up for, in the same way.
struct TSoundSettings {
  uint64_t Layout = 0;  // channel mask; 0: the default of the channel count
  int Channels = 0;
  bool ChannelsSet = false;
  int SampleFormat = AV_SAMPLE_FMT_NONE;
  int SampleRate = 0;
  unsigned Kept = 0;

  bool operator==(const TSoundSettings&) const = default;
};

// One stream of an output file: made when the stream is created, kept until
// the engine's clean-up. In join mode the output entries share it, and with
// it the encoder, its FIFO and the bitstream filters.
struct TOutputStreamSetup {
  AVStream* St = nullptr;
  AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
  bool StreamCopy = false;
  // The encoder's context with every setting (encoding); for a copy the
  // parameters the set-up fills. Opened by the run.
  TAVCodecContextPtr Codec;
  const AVCodec* Encoder = nullptr;  // the one named, else the first of the codec id
  float Quality = 0;                 // the stream's quality (lambda) from qscale / aq
  TAVDictionaryPtr Options;          // options the encoder's context did not take
  TBitstreamFilterChain BitstreamFilters;
  // What the stream was set up for (the aspect of a copied picture too).
  TPictureSettings Picture;
  TSoundSettings Sound;
  bool SquarePixels = false;  // video: the target keeps no pixel aspect (KeepsNoPixelAspect)

  // The run.
  std::vector<TAVBSFContextPtr> Filters;  // the chain, made before the header
  AVRational PacketTimeBase{0, 1};        // of the packets handed to WriteFrame
  TAVAudioFifoPtr Fifo;                   // audio in the encoder's format
  int64_t FifoPts = 0;                    // audio: the time (samples) of the FIFO's first sample
  bool SoundStartAligned = false;         // audio: the start was placed (see AlignSoundStart)
  bool SoundBySamples = false;            // audio: the container times the sound by its samples (set with the start)
  int64_t SoundGapsFilled = 0;            // audio: of the source's sound_gaps, those filled or before the start
  int64_t SoundShift = 0;                 // audio: samples the sound comes later than its time (AlignSoundStart)
  int64_t PictureShift = 0;               // video: slots the pictures come later than their time (DelayPictures)
  bool PicturesMoved = false;             // video: PictureShift grew, the next picture fills the slots to its own
  int64_t PicturesClosed = 0;             // video: slots the pictures come earlier than their time (CloseLongGap)
  TCFilePtr LogFile;                      // two-pass statistics of pass 1
  bool EncoderDrained = false;
  int64_t LastDts = AV_NOPTS_VALUE;       // in the stream's time base, as written
  double EndTime = 0;                     // seconds: the end of what was written so far
  int64_t WrittenFrames = 0;              // packets handed to the muxer
  bool LeftOut = false;                   // subtitles: the encoder failed, the stream takes no more cues
  // The quality statistics of the last encoded picture (the packets' side data).
  int CodedQuality = 0;
  int CodedPictType = 0;
  uint64_t CodedError[4] = {};
};

struct TOutputFileSetup {
  std::vector<TOutputStreamSetup> Streams;  // by stream index
  TAVDictionaryPtr FormatOptions;           // the muxer's options for the header
  QString FileName;                          // as the caller gave it
  bool LocalFile = false;                    // a name of the local file system
  // The run: the file size limit's count of what the file will hold, made
  // once the header is written (with a limit only).
  std::unique_ptr<TSizeBudget> Budget;
  // The format takes sound and no option left it out, but the inputs have none.
  bool SoundMissing = false;
  // A stop ended the writes to the output (TCustomFFmpeg::CutByStop).
  bool Cut = false;
};

namespace ffmpeg_private {

// The sample aspect ratio that makes a picture of AWidth x AHeight show at
// the display aspect AAspect (0: unknown).
AVRational SampleAspect(int AWidth, int AHeight, float AAspect);
// Whether a picture of the codec in the container keeps no pixel aspect
// (neither stores one): it is shown in square pixels.
bool KeepsNoPixelAspect(const AVOutputFormat* AFormat, AVCodecID ACodec);
// Subtitles: whether an encoder of the codec AEncoder makes subtitles of the
// stream AInput (a decoder reads it, and both are text or both pictures), and
// whether the container stores AInput's subtitles as they are.
bool EncodesSubtitlesOf(AVCodecID AEncoder, const AVCodecParameters* AInput);
bool StoresSubtitlesOf(const AVOutputFormat* AFormat, const AVCodecParameters* AInput);
// A cue that starts at AStart, before the output's start (0), and lasts
// ALength (0 or less: unknown) is cut to start there; false when it ends
// there or before it (the cue is left out). Both in one unit.
bool CutCueToOutputStart(int64_t& AStart, int64_t& ALength);
// The same for a copied cue's packet (its times in any time base).
bool CutCopiedCueToOutputStart(AVPacket* APacket);
// The video decoders' "lowres": pictures are decoded at 1/2^lowres of their size.
int DecoderLowres(const TFFOptions& AOptions);
// The picture a video stream gives as defaults: its size (decoded at
// ALowres), display aspect (0: keep the one before; 4:3 for a stream
// without size or aspect), pixel format (yuv420p when not known) and rate.
TPictureSettings StreamPicture(const AVStream* AStream, int ALowres);

}  // namespace ffmpeg_private

// ---- Sound on its way to an encoder ------------------------------------------------

// A resampler that an output stream keeps: made for the input it was last
// given, and made anew only when that input changes its format, rate or
// layout.
struct TKeptResampler {
  TSwrContextPtr Context;
  int InFormat = -1, InRate = 0;
  AVChannelLayout InLayout{};

  TKeptResampler() = default;
  TKeptResampler(const TKeptResampler&) = delete;
  TKeptResampler& operator=(const TKeptResampler&) = delete;
  ~TKeptResampler() { avutil.av_channel_layout_uninit(&InLayout); }
};

// The samples of one decoded frame on their way to the stream's FIFO. Data
// points at the frame's planes, or at Packed once they are packed 16-bit
// samples in the stream's buffers.
struct TSoundBlock {
  AVSampleFormat Format = AV_SAMPLE_FMT_NONE;
  int Rate = 0;
  AVChannelLayout Layout{};
  int Channels = 0;
  const uint8_t* const* Data = nullptr;
  int Samples = 0;
  const uint8_t* Packed[1] = {nullptr};
  // The drift the resampler is to make up (async above 1), in samples.
  bool Compensate = false;
  int Compensation = 0;

  TSoundBlock() = default;
  TSoundBlock(const TSoundBlock&) = delete;
  TSoundBlock& operator=(const TSoundBlock&) = delete;
  ~TSoundBlock() { avutil.av_channel_layout_uninit(&Layout); }
};

// ---- Progress -----------------------------------------------------------------------

// One progress report as PrintReport assembles it.
struct TProgressLine {
  std::string Text;
  int FrameNumber = -1, Fps = -1;  // of the first video stream; -1: none
  float Q = -1.0f;
  double Time = 1e10;  // seconds: the output stream that has come least far
};

// ---- The tables of one conversion ----------------------------------------------

struct TAVInputFile {
  int eof_reached = 0;
  int ist_index = 0;  // the first input stream record of the file
  int nb_streams = 0;
  int64_t size = -1;  // bytes, when the input was opened; -1: unknown (not a file)
  // Microseconds: where reading begins, before the offset (Finput_starts);
  // the longest gap its streams can have (a jump further is a break); and
  // what the breaks closed so far moved the times of all its streams by.
  int64_t start = 0;
  int64_t longest_gap = 0;
  int64_t closed = 0;
  // Its times went back (a break back, or a jump ahead that the next packet
  // took back): from then on each of its picture and sound streams goes on
  // from where it has come to wherever its times do not fit there.
  bool went_back = false;
};

struct TAVInputStream {
  int file_index = 0, index = 0;
  AVStream* st = nullptr;
  int discard = 1;  // until an output stream uses it
  int decoding_needed = 0;
  AVCodecContext* dec = nullptr;  // while decoding_needed: the opened decoder
  int64_t start = 0;              // wall clock at the start, for "re"
  // The packet clock (microseconds): the time of the packet being decoded
  // and of the next one.
  int64_t next_pts = AV_NOPTS_VALUE, pts = 0;
  // The time of the picture or samples being output (microseconds): the
  // decoder's timestamp where it has one, else the packet clock.
  int64_t frame_pts = 0;
  // Where the time of the last picture output ends (microseconds), for a
  // picture that comes without a time of its own; and of the last sound
  // frame, for one whose input's times went back.
  int64_t picture_end = AV_NOPTS_VALUE;
  int64_t sound_end = AV_NOPTS_VALUE;
  // Sound whose times count bytes (CountsBytes): its first frame's time
  // (microseconds) and the samples at Rate decoded since; each frame's time
  // is where the samples before it end.
  struct TSampleClock {
    int64_t Start = AV_NOPTS_VALUE;
    int64_t Samples = 0;
    int Rate = 0;
  } sample_clock;
  // The decoding time of the last packet that had one, and where that
  // packet ends by its duration (microseconds, after the offset): decoding
  // times only go forward unless the time line breaks.
  int64_t last_dts = AV_NOPTS_VALUE, last_end = AV_NOPTS_VALUE;
  // Sound: the gaps its times keep so far, microseconds (NoteSoundGap).
  int64_t sound_gaps = 0;
  // Microseconds: the file's breaks this stream did not go along with (its
  // times did not jump when the others' did), taken back for it alone; and
  // the file's closed breaks as its last packet found them.
  int64_t own_closed = 0;
  int64_t seen_closed = 0;
  // A packet whose decoding time jumped ahead (by no more than a gap of its
  // input), held until the stream's next packet shows whether the stream
  // goes on from there (a gap) or from where it was (a wrong time); its
  // times are the input's offset on, before the breaks are taken out.
  TAVPacketPtr held;
  bool holding = false;
  bool is_start = true, showed_multi_packet_warning = false, is_past_recording_time = false;
  bool decoder_flushed = false;
  float quality = 0;  // of the last decoded picture
};

struct TAVOutputStream {
  int file_index = 0, index = 0, source_index = 0;
  AVStream* st = nullptr;
  TOutputStreamSetup* setup = nullptr;
  AVCodecContext* enc = nullptr;  // setup->Codec
  int encoding_needed = 0, frame_number = 0;
  // Encoded streams: pictures handed to the encoder, or decoded sound frames
  // that reached the stream. A run whose picture or sound output got none fails.
  int64_t received_frames = 0;
  TAVInputStream* sync_ist = nullptr;
  int64_t sync_opts = 0;  // next output time: frames (video) or samples (audio) in the encoder's time base
  bool show_fps = true;

  // Video.
  bool video_resample = false, video_crop = false;
  int topBand = 0, bottomBand = 0, leftBand = 0, rightBand = 0;
  int original_topBand = 0, original_bottomBand = 0, original_leftBand = 0, original_rightBand = 0;
  int original_height = 0, original_width = 0;
  int resample_height = 0, resample_width = 0, resample_pix_fmt = AV_PIX_FMT_NONE;
  TSwsContextPtr img_resample_ctx;
  int64_t last_picture_pts = AV_NOPTS_VALUE;  // the encoder's time of the last picture given to it
  TAVFramePtr pict_tmp;       // the scaled picture
  // The picture last given to the encoder, for filling a gap before the next:
  // pict_tmp while it holds it, else a reference in last_shown.
  bool shown_in_pict_tmp = false;
  TAVFramePtr last_shown;
  TAVFramePtr cropped;        // a reference to the picture being output, cropped
  TAVFramePtr filtered;       // a picture taken from the filter graph
  AVFilterGraph* graph = nullptr;  // owned by the engine (Fgraphs)
  AVFilterContext* input_video_filter = nullptr;
  AVFilterContext* out_video_filter = nullptr;
  bool filter_closed = false;
  int graph_width = 0, graph_height = 0, graph_format = AV_PIX_FMT_NONE;  // the pictures the graph takes
  int scaled_width = 0, scaled_height = 0;  // the size the graph scales them to before the user's chain
  TDisplayTurn turn;  // how the source's display matrix shows the pictures (made upright when encoded)

  // Audio: the decoder's samples to packed 16-bit (volume, sync), then to the encoder's format.
  TKeptResampler to_s16;
  TKeptResampler resample;
  bool audio_resample = false;
  TAVFramePtr audio_frame;             // the frame handed to the encoder
  std::vector<int16_t> s16_samples;    // the packed 16-bit intermediate (reused, only grows)
  std::vector<int16_t> padded_samples; // with silence in front
  std::vector<uint8_t> resampled;      // in the encoder's format
};

struct TTranscodeState {
  std::vector<TAVInputFile> files;
  std::vector<std::unique_ptr<TAVInputStream>> istreams;
  std::vector<std::unique_ptr<TAVOutputStream>> ostreams;
  std::vector<bool> no_packet;
  int no_packet_count = 0;
  int first_file_streams = 0;  // join mode works in groups of this many output streams
  TAVPacketPtr packet;   // read from an input
  TAVPacketPtr encoded;  // from an encoder
  TAVPacketPtr copied;   // a copied or filtered packet on its way to the muxer
  TAVFramePtr decoded;
  int64_t last_report = 0;
};

namespace ffmpeg_private {

// How far an output stream has come, in seconds: what was written, or what
// its encoder was given when that is more.
double OutputTime(const TAVOutputStream& AOutput);

// The longest gap a picture or sound stream of AInput (ASize bytes; -1:
// unknown) can have, in microseconds: the input's length where it has one
// that its bytes can hold, else the delta threshold (AThreshold, seconds);
// no more than the threshold where the format has breaks in its time line.
// A jump further, or a fill longer, is none of the input's gaps.
int64_t LongestGap(const AVFormatContext* AInput, int64_t ASize, double AThreshold);

}  // namespace ffmpeg_private

