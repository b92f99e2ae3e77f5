// The stream encoders of MakeMedia and the signals they encode: a picture
// pattern, a sine tone and a few subtitle cues.
#include "runtime/FFmpegLoader.h"
#include "MkMediaPrivate.h"
#include "runtime/MyUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>

namespace mkmedia {

namespace {

// NextTime returns this once a stream has nothing left, so a finished stream's time compares after
// every finite time.
constexpr double Infinity = std::numeric_limits<double>::infinity();

// Gives the media type's name for error messages. Any type other than video, audio or subtitle
// reads as "data".
QString TypeName(AVMediaType AType) {
  switch (AType) {
    case AVMEDIA_TYPE_VIDEO: return QStringLiteral("video");
    case AVMEDIA_TYPE_AUDIO: return QStringLiteral("audio");
    case AVMEDIA_TYPE_SUBTITLE: return QStringLiteral("subtitle");
    default: return QStringLiteral("data");
  }
}

// The format named AName (or the encoder's first) from an encoder's list of
// formats that ends in ANone; a list-less encoder takes any.
template <typename TFormat, typename TParse>
TFormat ChooseFormat(const AVCodec* AEncoder, const TFormat* AFormats, TFormat ANone, TFormat ADefault, TParse AParse,
                     const QString& AName, const QString& AKind) {
  // With no name, the encoder's first listed format is taken, or ADefault when the encoder lists
  // none. For example, a list {yuv420p, yuv444p, NONE} gives yuv420p.
  if (AName.isEmpty()) return AFormats ? AFormats[0] : ADefault;
  const TFormat format = AParse(AName.toUtf8().constData());
  // AParse returns ANone for a name it does not know, so an unknown name fails before the
  // encoder's list is looked at.
  if (format == ANone) Fail("Unknown " + AKind + " format '" + AName + "'");
  if (!AFormats) return format;
  // The walk stops at the ANone that ends the list. A known format that is not in the list falls
  // through to the failure below.
  for (const TFormat* f = AFormats; *f != ANone; ++f)
    if (*f == format) return format;
  Fail("The encoder '" + QString::fromUtf8(AEncoder->name) + "' does not take the " + AKind + " format '" + AName +
       "'");
}

// Fail does not return, so callers get a frame and need no null check.
TAVFramePtr NewFrame() {
  TAVFramePtr frame(avutil.av_frame_alloc());
  if (!frame) Fail("Not enough memory");
  return frame;
}

}  // namespace

// TStreamEncoder

void TStreamEncoder::CreateCodec(const TCommon& ACommon, AVMediaType AType) {
  // AVFormatContext is needed for its oformat when the muxer is asked whether it can hold the
  // encoder's codec.
  const AVFormatContext* context = FMuxer.Context();
  // With no encoder named, the muxer's default codec for this media type is looked up. A muxer
  // without one fails and asks for a name.
  if (ACommon.Codec.isEmpty()) {
    AVCodecID id = FMuxer.DefaultCodec(AType);
    if (id == AV_CODEC_ID_NONE) Fail(Format("The muxer '%s' has no default %s codec; name an encoder",
                                            FMuxer.MuxerName(), qPrintable(TypeName(AType))));
    FEncoder = avcodec.avcodec_find_encoder(id);
    if (!FEncoder) Fail(Format("No encoder for the muxer '%s''s default %s codec", FMuxer.MuxerName(),
                               qPrintable(TypeName(AType))));
  } else {
    // A named encoder must exist and must be of the asked media type. For example, naming "aac"
    // for a video stream fails.
    FEncoder = avcodec.avcodec_find_encoder_by_name(ACommon.Codec.toUtf8().constData());
    if (!FEncoder) Fail("Unknown encoder '" + ACommon.Codec + "'");
    if (FEncoder->type != AType)
      Fail("'" + ACommon.Codec + "' is not " + (AType == AVMEDIA_TYPE_AUDIO ? "an " : "a ") + TypeName(AType) +
           " encoder");
  }
  // Negative: the muxer cannot tell; the header will.
  if (avformat.avformat_query_codec(context->oformat, FEncoder->id, FF_COMPLIANCE_NORMAL) == 0)
    Fail(Format("The muxer '%s' cannot hold %s", FMuxer.MuxerName(), FEncoder->name));

  // The context is made here but not opened. Callers set sizes, rates and formats on FCodec before
  // they call OpenStream.
  FCodec.reset(avcodec.avcodec_alloc_context3(FEncoder));
  if (!FCodec) Fail("Not enough memory");
  if (ACommon.BitRate > 0) FCodec->bit_rate = ACommon.BitRate;
  FCodec->thread_count = 1;  // threads may change the bytes
  // Bit-exact encoding follows the muxer's setting.
  if (FMuxer.BitExact()) FCodec->flags |= AV_CODEC_FLAG_BITEXACT;
  // Containers with AVFMT_GLOBALHEADER take codec headers as extradata, and the flag must be set
  // before the encoder is opened.
  if (context->oformat->flags & AVFMT_GLOBALHEADER) FCodec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // Encoders marked experimental refuse to open unless compliance is lowered to experimental.
  if (FEncoder->capabilities & AV_CODEC_CAP_EXPERIMENTAL) FCodec->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
}

void TStreamEncoder::OpenStream(const TCommon& ACommon) {
  int ret;
  {
    // The open runs while the mutex that CodecOpenLock returns is held. The result is checked only
    // after the lock is released.
    std::lock_guard lock(CodecOpenLock());
    ret = avcodec.avcodec_open2(FCodec.get(), FEncoder, nullptr);
  }
  Check(ret, "Cannot open the encoder '" + EncoderName() + "'");

  // The stream is added after the encoder is open, so the parameters copied from the context
  // include what the open produced, such as extradata.
  FStream = avformat.avformat_new_stream(FMuxer.Context(), nullptr);
  if (!FStream) Fail("Not enough memory");
  Check(avcodec.avcodec_parameters_from_context(FStream->codecpar, FCodec.get()), "Cannot set up a stream");
  FStream->time_base = FCodec->time_base;  // a hint; the muxer picks its own
  // An Id of 0 leaves FStream->id as avformat_new_stream set it.
  if (ACommon.Id != 0) FStream->id = ACommon.Id;
  if (!ACommon.Language.isEmpty())
    Check(avutil.av_dict_set(&FStream->metadata, "language", ACommon.Language.toUtf8().constData(), 0),
          "Cannot set the tag 'language'");
  // Tags are set after Language. Flags 0 overwrite, so a "language" entry in Tags replaces
  // Language.
  for (const auto& [key, value] : ACommon.Tags)
    Check(avutil.av_dict_set(&FStream->metadata, key.toUtf8().constData(), value.toUtf8().constData(), 0),
          "Cannot set the tag '" + key + "'");

  // This one packet is reused for every packet the encoder hands back.
  FPacket.reset(avcodec.av_packet_alloc());
  if (!FPacket) Fail("Not enough memory");
}

void TStreamEncoder::Encode(const AVFrame* AFrame) {
  int ret = avcodec.avcodec_send_frame(FCodec.get(), AFrame);
  // A second drain gets AVERROR_EOF from send_frame and is taken as done, not as an error.
  if (ret == AVERROR_EOF && !AFrame) return;  // drained already
  Check(ret, "The encoder '" + EncoderName() + "' failed");
  for (;;) {
    ret = avcodec.avcodec_receive_packet(FCodec.get(), FPacket.get());
    // EAGAIN means the encoder wants more input. EOF means draining is complete.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
    Check(ret, "The encoder '" + EncoderName() + "' failed");
    // A picture lasts one tick of the frame rate, also when the encoder does not say so.
    if (FCodec->codec_type == AVMEDIA_TYPE_VIDEO && FPacket->duration <= 0) FPacket->duration = 1;
    // The packet's stamps are in the codec's time base, which is handed to the muxer with it.
    FMuxer.Write(FPacket.get(), FCodec->time_base, FStream);
  }
}

// A null frame puts the encoder into draining, and Encode then writes every packet it still holds.
void TStreamEncoder::Drain() { Encode(nullptr); }

namespace {

// Video: colour bars that scroll to the left with a white box crossing them,
// or one solid colour, or solid colours one after the other; drawn in RGB and
// converted to the encoder's format.
class TVideoEncoder : public TStreamEncoder {
public:
  TVideoEncoder(TMuxer& AMuxer, const TVideoSpec& ASpec, double ADuration);
  // Picture FIndex is due at FIndex times one frame tick. For example, at 25/1 picture 50 is due
  // at 2.0 s.
  double NextTime() const override { return FIndex < FFrames ? FIndex * av_q2d(FCodec->time_base) : Infinity; }
  void PushNext() override;

private:
  AVPixelFormat ChoosePixelFormat(const QString& AName) const;
  // Moves FIndex past the pictures that fall into the gap.
  void SkipGap();
  void TurnOffSceneCuts();
  void SetDisplayMatrix(int ADegrees, bool AMirror);
  void Draw();

  // FSpec is held by value, so Draw and SkipGap can read it after the caller's spec is gone.
  const TVideoSpec FSpec;
  // FFrames is the picture count. FIndex is the next picture to draw; pictures in the gap are
  // skipped over and never drawn.
  int64_t FFrames = 0;
  int64_t FIndex = 0;
  TAVFramePtr FPicture;  // RGB24, reused
  TSwsContextPtr FScaler;
};

TVideoEncoder::TVideoEncoder(TMuxer& AMuxer, const TVideoSpec& ASpec, double ADuration)
    : TStreamEncoder(AMuxer), FSpec(ASpec) {
  if (ASpec.Width <= 0 || ASpec.Height <= 0) Fail(Format("Invalid frame size %dx%d", ASpec.Width, ASpec.Height));
  if (ASpec.FrameRate.num <= 0 || ASpec.FrameRate.den <= 0)
    Fail(Format("Invalid frame rate %d/%d", ASpec.FrameRate.num, ASpec.FrameRate.den));
  if (ASpec.SampleAspect.num <= 0 || ASpec.SampleAspect.den <= 0)
    Fail(Format("Invalid pixel aspect %d:%d", ASpec.SampleAspect.num, ASpec.SampleAspect.den));
  // ContainerAspect 0:0 means "not set". A zero in only one of its two parts fails.
  if (ASpec.ContainerAspect.num < 0 || ASpec.ContainerAspect.den < 0 ||
      (ASpec.ContainerAspect.num == 0) != (ASpec.ContainerAspect.den == 0))
    Fail(Format("Invalid pixel aspect %d:%d", ASpec.ContainerAspect.num, ASpec.ContainerAspect.den));
  CreateCodec(Common(ASpec), AVMEDIA_TYPE_VIDEO);
  FCodec->width = ASpec.Width;
  FCodec->height = ASpec.Height;
  FCodec->sample_aspect_ratio = ASpec.SampleAspect;
  FCodec->framerate = ASpec.FrameRate;
  // A time base of one over the frame rate makes each pts step one picture. For example, 25/1
  // gives 1/25.
  FCodec->time_base = av_inv_q(ASpec.FrameRate);
  // A gop_size of at least 1 keeps FIndex % gop_size in PushNext from dividing by zero. keyint_min
  // asks for key frames at that same spacing.
  FCodec->gop_size = std::max(ASpec.GopSize, 1);
  FCodec->keyint_min = FCodec->gop_size;
  TurnOffSceneCuts();
  // A negative BFrames leaves the encoder's default.
  if (ASpec.BFrames >= 0) FCodec->max_b_frames = ASpec.BFrames;
  // The pixel format must be set before OpenStream opens the encoder.
  FCodec->pix_fmt = ChoosePixelFormat(ASpec.PixelFormat);
  OpenStream(Common(ASpec));
  // This is set after OpenStream because FStream exists only from then on.
  FStream->avg_frame_rate = ASpec.FrameRate;
  // The muxer takes one shape from the stream and its parameters; the
  // encoder has written its own into the stream's header.
  if (ASpec.ContainerAspect.num != 0) FStream->codecpar->sample_aspect_ratio = ASpec.ContainerAspect;
  // The stream's own aspect copies whatever the parameters now hold, so the two agree.
  FStream->sample_aspect_ratio = FStream->codecpar->sample_aspect_ratio;
  if (ASpec.Rotation != 0 || ASpec.Mirror) SetDisplayMatrix(ASpec.Rotation, ASpec.Mirror);

  // Frames wins when given. Otherwise the count is duration times rate, rounded, with at least 1.
  // For example, 4 s at 25/1 gives 100, and 0.01 s gives 1.
  FFrames = ASpec.Frames > 0 ? ASpec.Frames : std::max<int64_t>(1, std::llround(ADuration * av_q2d(ASpec.FrameRate)));
  if (ASpec.AttachedPicture) {
    FStream->disposition |= AV_DISPOSITION_ATTACHED_PIC;
    FFrames = 1;
  }
  // The negated tests also reject NaN.
  if (!(ASpec.GapStart >= 0) || !(ASpec.GapLength >= 0))
    Fail(Format("Invalid gap of %g s at %g s", ASpec.GapLength, ASpec.GapStart));
  // A gap that starts at 0 is skipped here, so the first picture pushed already lies past it.
  SkipGap();
  // FPicture is drawn in RGB24 at the output size on every push, then converted by FScaler into
  // the encoder's format.
  FPicture = NewFrame();
  FPicture->format = AV_PIX_FMT_RGB24;
  FPicture->width = ASpec.Width;
  FPicture->height = ASpec.Height;
  Check(avutil.av_frame_get_buffer(FPicture.get(), 0), "Cannot make a picture");
  // With a null context a new one is made. The flags ask for accurate rounding and bit-exact
  // conversion.
  FScaler.reset(swscale.sws_getCachedContext(nullptr, ASpec.Width, ASpec.Height, AV_PIX_FMT_RGB24, ASpec.Width,
                                              ASpec.Height, FCodec->pix_fmt,
                                              SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr,
                                              nullptr));
  if (!FScaler)
    Fail(Format("Cannot convert pictures to %s", avutil.av_get_pix_fmt_name(FCodec->pix_fmt)));
}

// A key frame at a scene cut would break the key-frame interval. The encoders
// that detect them take "sc_threshold": x264 turns detection off with 0, the
// MPEG family (mpeg1video, mpeg2video, mpeg4, ...) with 1000000000.
void TVideoEncoder::TurnOffSceneCuts() {
  // Off lists the encoders that use a different off value. Every other encoder gets "1000000000".
  static const struct {
    const char* Encoder;
    const char* Value;
  } Off[] = {{"libx264", "0"}, {"libx264rgb", "0"}};
  const char* value = "1000000000";
  for (const auto& o : Off)
    if (std::strcmp(FEncoder->name, o.Encoder) == 0) value = o.Value;
  // The option is set only when the encoder's private options have sc_threshold, so other encoders
  // are left alone.
  if (FCodec->priv_data && avutil.av_opt_find(FCodec->priv_data, "sc_threshold", nullptr, 0, 0))
    Check(avutil.av_opt_set(FCodec->priv_data, "sc_threshold", value, 0), "Cannot turn off scene cuts");
}

// Clockwise, as the "rotate" tags of phones count (the matrix reads back as
// that many degrees counterclockwise, negative); the mirror negates the
// shown picture's x after the turn.
void TVideoEncoder::SetDisplayMatrix(int ADegrees, bool AMirror) {
  // Only quarter turns are taken.
  if (ADegrees != 0 && ADegrees != 90 && ADegrees != 180 && ADegrees != 270)
    Fail(Format("Invalid rotation %d", ADegrees));
  constexpr size_t Size = 9 * sizeof(int32_t);
  // The side data lives in the stream, which owns the Size bytes allocated here.
  uint8_t* data = avformat.av_stream_new_side_data(FStream, AV_PKT_DATA_DISPLAYMATRIX, Size);
  if (!data) Fail("Not enough memory");
  int32_t matrix[9] = {};
  avutil.av_display_rotation_set(matrix, ADegrees);
  if (AMirror) avutil.av_display_matrix_flip(matrix, 1, 0);
  std::memcpy(data, matrix, Size);
}

void TVideoEncoder::SkipGap() {
  // Pictures are skipped while their time lies in [GapStart, GapStart + GapLength), with 1e-9 of
  // slack for rounding. For example, at a step of 0.04 and a gap of 0.5 s at 1.0 s, pictures 25 to
  // 37 are skipped, since 38 × 0.04 = 1.52. A gap length of 0 skips nothing.
  const double step = av_q2d(FCodec->time_base);
  while (FIndex < FFrames && FIndex * step >= FSpec.GapStart - 1e-9 &&
         FIndex * step < FSpec.GapStart + FSpec.GapLength - 1e-9)
    ++FIndex;
}

AVPixelFormat TVideoEncoder::ChoosePixelFormat(const QString& AName) const {
  // With no name, the encoder's first pixel format is taken, or YUV420P when the encoder lists
  // none.
  return ChooseFormat(FEncoder, FEncoder->pix_fmts, AV_PIX_FMT_NONE, AV_PIX_FMT_YUV420P, avutil.av_get_pix_fmt, AName,
                      QStringLiteral("pixel"));
}

void TVideoEncoder::Draw() {
  static const uint8_t Bars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                     {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
  const int w = FSpec.Width, h = FSpec.Height;
  const auto parts = static_cast<int64_t>(FSpec.Colours.size());
  // Colour holds the RGB as 0xRRGGBB. With Colours, the stream is split into equal runs in list
  // order. For example, with 3 colours over 100 pictures, picture 40 gets index 40 × 3 / 100 = 1.
  const uint32_t rgb = parts == 0 ? FSpec.Colour : FSpec.Colours[static_cast<size_t>(FIndex * parts / FFrames)];
  const uint8_t solid[3] = {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
  // The bars move w/32 pixels per picture, at least 1. For example, a width of 320 moves 10 px.
  const int64_t shift = FIndex * std::max(1, w / 32);
  const int box = std::max(2, h / 4);
  // The box steps 3 px right and 2 px down per picture, wrapping within w − box and h − box.
  const int64_t boxX = (FIndex * 3) % std::max(1, w - box), boxY = (FIndex * 2) % std::max(1, h - box);
  static const uint8_t Dark[3] = {32, 32, 32};
  // For ppCorner, a square a quarter of the shorter side long sits in the top left corner in the
  // box colour, and the rest is Dark.
  const int corner = std::max(2, std::min(w, h) / 4);
  for (int y = 0; y < h; ++y) {
    // Rows are linesize apart, which can be more than 3 × w.
    uint8_t* row = FPicture->data[0] + static_cast<ptrdiff_t>(y) * FPicture->linesize[0];
    for (int x = 0; x < w; ++x) {
      const uint8_t* colour = solid;
      if (FSpec.Pattern == ppMovingBars) {
        const bool inBox = x >= boxX && x < boxX + box && y >= boxY && y < boxY + box;
        // (x + shift) % w scrolls the pattern, and × 8 / w picks one of eight bars. For example,
        // at w = 320, shift = 10 and x = 0, bar 10 × 8 / 320 = 0 is picked.
        colour = inBox ? Bars[0] : Bars[((x + shift) % w) * 8 / w];
      } else if (FSpec.Pattern == ppCorner) {
        colour = x < corner && y < corner ? Bars[0] : Dark;
      }
      std::memcpy(row + 3 * x, colour, 3);
    }
  }
}

void TVideoEncoder::PushNext() {
  Draw();
  TAVFramePtr frame = NewFrame();
  frame->format = FCodec->pix_fmt;
  frame->width = FCodec->width;
  frame->height = FCodec->height;
  Check(avutil.av_frame_get_buffer(frame.get(), 0), "Cannot make a picture");
  swscale.sws_scale(FScaler.get(), FPicture->data, FPicture->linesize, 0, FCodec->height, frame->data, frame->linesize);
  // Key frames at every GOP's first picture in display order, also where
  // B-frames would shift them.
  if (FIndex % FCodec->gop_size == 0) frame->pict_type = AV_PICTURE_TYPE_I;
  // The pts is the picture index, because the time base is one frame. Skipped gap pictures leave a
  // hole in the stamps.
  frame->pts = FIndex++;
  // The gap is skipped right after the increment, so NextTime already reports the picture past the
  // gap.
  SkipGap();
  Encode(frame.get());
}

// Audio: a sine tone at half the full scale, the same in every channel.
class TAudioEncoder : public TStreamEncoder {
public:
  TAudioEncoder(TMuxer& AMuxer, const TAudioSpec& ASpec, double ADuration);
  double NextTime() const override {
    // The time counts from the start of the file, delay included. For example, a 0.5 s delay at
    // 48000 Hz gives FStart = 24000.
    return FDone < FTotal ? static_cast<double>(FStart + FDone) / FCodec->sample_rate : Infinity;
  }
  void PushNext() override;

private:
  AVSampleFormat ChooseSampleFormat(const QString& AName) const;
  void ChooseLayout(int AChannels);
  void FillTone(AVFrame* AFrame) const;
  // The samples of the next frame; moves FDone past the hole first.
  int NextFrameSize();
  // Whether the frame about to be written is one of the lost.
  bool Lost();

  const double FToneHz;
  // FFrameSize is the number of samples per frame: the encoder's fixed size, or 1024.
  int FFrameSize = 0;
  // FTotal is the number of samples after the delay. FDone counts lost and skipped samples too.
  int64_t FTotal = 0;
  int64_t FDone = 0;
  int64_t FStart = 0;  // the time of the first sample, in samples
  int64_t FSilence = 0;  // samples before the tone
  int64_t FGapFrom = 0, FGapTo = 0;  // the hole, in samples of the file's time
  double FLostShare = 0;
  std::mt19937 FRandom;  // picks the lost frames
};

TAudioEncoder::TAudioEncoder(TMuxer& AMuxer, const TAudioSpec& ASpec, double ADuration)
    : TStreamEncoder(AMuxer), FToneHz(ASpec.ToneHz) {
  if (ASpec.SampleRate <= 0) Fail(Format("Invalid sample rate %d", ASpec.SampleRate));
  if (ASpec.Channels <= 0) Fail(Format("Invalid channel count %d", ASpec.Channels));
  CreateCodec(Common(ASpec), AVMEDIA_TYPE_AUDIO);
  FCodec->sample_fmt = ChooseSampleFormat(ASpec.SampleFormat);
  // The rate list ends with 0. An encoder with no list takes any rate.
  if (const int* rates = FEncoder->supported_samplerates) {
    while (*rates && *rates != ASpec.SampleRate) ++rates;
    if (!*rates) Fail(Format("The encoder '%s' does not take the sample rate %d", FEncoder->name, ASpec.SampleRate));
  }
  FCodec->sample_rate = ASpec.SampleRate;
  // The pts counts samples.
  FCodec->time_base = {1, ASpec.SampleRate};
  ChooseLayout(ASpec.Channels);
  // AV_OPT_SEARCH_CHILDREN also searches the encoder's private options. An encoder without
  // "reservoir" fails here.
  if (!ASpec.BitReservoir &&
      avutil.av_opt_set_int(FCodec.get(), "reservoir", 0, AV_OPT_SEARCH_CHILDREN) < 0)
    Fail(Format("The encoder '%s' has no bit reservoir to turn off", FEncoder->name));
  OpenStream(Common(ASpec));

  // Encoders with no fixed frame size, or that take variable sizes, get 1024-sample frames.
  const bool anySize = FCodec->frame_size <= 0 || (FEncoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  FFrameSize = anySize ? 1024 : FCodec->frame_size;
  // The delay must leave some sound in the file. The negated tests also reject NaN.
  if (!(ASpec.Delay >= 0) || !(ASpec.Delay < ADuration))
    Fail(Format("Invalid sound delay %g s in a file of %g s", ASpec.Delay, ADuration));
  FStart = std::llround(ASpec.Delay * ASpec.SampleRate);
  // For example, a 2 s file at 48000 Hz with a 0.5 s delay gives 96000 − 24000 = 72000 samples,
  // with at least 1.
  FTotal = std::max<int64_t>(1, std::llround(ADuration * ASpec.SampleRate) - FStart);
  // The silence counts from the end of the delay, so the delay and the silence together must end
  // before the file does.
  if (!(ASpec.Silence >= 0) || !(ASpec.Delay + ASpec.Silence < ADuration))
    Fail(Format("Invalid silence %g s before the tone in a sound of %g s", ASpec.Silence, ADuration - ASpec.Delay));
  FSilence = std::llround(ASpec.Silence * ASpec.SampleRate);
  if (!(ASpec.GapStart >= 0) || !(ASpec.GapLength >= 0) || !(ASpec.GapStart + ASpec.GapLength <= ADuration))
    Fail(Format("Invalid sound gap of %g s at %g s in a file of %g s", ASpec.GapLength, ASpec.GapStart, ADuration));
  // The gap bounds are in the file's time, the same scale as FStart + FDone, not measured from the
  // delay.
  FGapFrom = std::llround(ASpec.GapStart * ASpec.SampleRate);
  FGapTo = FGapFrom + std::llround(ASpec.GapLength * ASpec.SampleRate);
  // The share must lie in [0, 1), so some frames are always kept.
  if (!(ASpec.LostShare >= 0) || !(ASpec.LostShare < 1)) Fail(Format("Invalid share %g of lost sound frames", ASpec.LostShare));
  FLostShare = ASpec.LostShare;
  FRandom.seed(ASpec.LostSeed);
}

AVSampleFormat TAudioEncoder::ChooseSampleFormat(const QString& AName) const {
  return ChooseFormat(FEncoder, FEncoder->sample_fmts, AV_SAMPLE_FMT_NONE, AV_SAMPLE_FMT_S16, avutil.av_get_sample_fmt, AName,
                      QStringLiteral("sample"));
}

// ch_layouts ends with an entry of zero channels, and the first layout with AChannels is taken.
// With no list, the default layout for that count is used.
void TAudioEncoder::ChooseLayout(int AChannels) {
  const AVChannelLayout* layouts = FEncoder->ch_layouts;
  if (!layouts) {
    avutil.av_channel_layout_default(&FCodec->ch_layout, AChannels);
    return;
  }
  for (; layouts->nb_channels; ++layouts) {
    if (layouts->nb_channels == AChannels) {
      Check(avutil.av_channel_layout_copy(&FCodec->ch_layout, layouts), "Cannot set the channel layout");
      return;
    }
  }
  Fail(Format("The encoder '%s' does not take %d channels", FEncoder->name, AChannels));
}

void TAudioEncoder::FillTone(AVFrame* AFrame) const {
  const auto format = static_cast<AVSampleFormat>(AFrame->format);
  // Planar formats give each channel its own plane. Packed formats interleave the channels in each
  // sample.
  const bool planar = avutil.av_sample_fmt_is_planar(format);
  const int channels = AFrame->ch_layout.nb_channels;
  const int bytes = avutil.av_get_bytes_per_sample(format);
  for (int n = 0; n < AFrame->nb_samples; ++n) {
    // FDone counts from the end of the delay, so the tone begins FSilence samples later. Earlier
    // samples are 0, which is 128 in the U8 formats.
    const int64_t k = FDone + n - FSilence;  // the sample of the tone
    // The amplitude is 0.5, so the S16 peak is lround(16383.5) = 16384.
    const double v = k < 0 ? 0 : 0.5 * std::sin(2 * M_PI * FToneHz * static_cast<double>(k) / FCodec->sample_rate);
    for (int c = 0; c < channels; ++c) {
      uint8_t* p = planar ? AFrame->extended_data[c] + static_cast<ptrdiff_t>(n) * bytes
                          : AFrame->extended_data[0] + (static_cast<ptrdiff_t>(n) * channels + c) * bytes;
      switch (format) {
        case AV_SAMPLE_FMT_U8: case AV_SAMPLE_FMT_U8P:
          *p = static_cast<uint8_t>(128 + std::lround(v * 127)); break;
        case AV_SAMPLE_FMT_S16: case AV_SAMPLE_FMT_S16P: {
          const auto s = static_cast<int16_t>(std::lround(v * 32767)); std::memcpy(p, &s, sizeof s); break;
        }
        case AV_SAMPLE_FMT_S32: case AV_SAMPLE_FMT_S32P: {
          const auto s = static_cast<int32_t>(std::lround(v * 2147483647.0)); std::memcpy(p, &s, sizeof s); break;
        }
        case AV_SAMPLE_FMT_S64: case AV_SAMPLE_FMT_S64P: {
          const auto s = static_cast<int64_t>(std::llround(v * 9.2233720368547e18)); std::memcpy(p, &s, sizeof s); break;
        }
        case AV_SAMPLE_FMT_FLT: case AV_SAMPLE_FMT_FLTP: {
          const auto s = static_cast<float>(v); std::memcpy(p, &s, sizeof s); break;
        }
        case AV_SAMPLE_FMT_DBL: case AV_SAMPLE_FMT_DBLP: std::memcpy(p, &v, sizeof v); break;
        default: Fail(Format("Cannot make samples of the format %d", AFrame->format));
      }
    }
  }
}

// A frame that would reach into the hole is left out with the rest of it:
// the sound goes on at the hole's end.
int TAudioEncoder::NextFrameSize() {
  // For example, with FFrameSize 1024, FStart 0 and a gap over 48000..96000, a frame from 47616
  // would reach 48640. FDone jumps to 96000 and the sound goes on from there.
  const int64_t size = std::min<int64_t>(FFrameSize, FTotal - FDone);
  const int64_t from = FStart + FDone;
  // The clamp to FTotal makes a gap running to the end leave 0 samples.
  if (FGapTo > FGapFrom && from < FGapTo && from + size > FGapFrom) FDone = std::min(FTotal, FGapTo - FStart);
  // The last frame can be shorter than FFrameSize.
  return static_cast<int>(std::min<int64_t>(FFrameSize, FTotal - FDone));
}

bool TAudioEncoder::Lost() {
  // The draw comes for every frame, so that a seed picks the same frames
  // whatever the share.
  const double draw = static_cast<double>(FRandom()) / 4294967296.0;
  return FDone > 0 && draw < FLostShare;
}

void TAudioEncoder::PushNext() {
  const int samples = NextFrameSize();
  if (samples <= 0) return;  // the hole reaches the end
  if (Lost()) {
    // A lost frame still advances FDone, so the pts stamps skip over it.
    FDone += samples;
    return;
  }
  TAVFramePtr frame = NewFrame();
  frame->nb_samples = samples;
  frame->format = FCodec->sample_fmt;
  frame->sample_rate = FCodec->sample_rate;
  Check(avutil.av_channel_layout_copy(&frame->ch_layout, &FCodec->ch_layout), "Cannot set the channel layout");
  Check(avutil.av_frame_get_buffer(frame.get(), 0), "Cannot make a sound frame");
  FillTone(frame.get());
  // The pts is in samples from the start of the file, the delay included.
  frame->pts = FStart + FDone;
  FDone += frame->nb_samples;
  Encode(frame.get());
}

// Subtitles: the cues, in time order, each encoded as one AVSubtitle.
class TSubtitleEncoder : public TStreamEncoder {
public:
  TSubtitleEncoder(TMuxer& AMuxer, const TSubtitleSpec& ASpec, double ADuration, int AProps);
  // Nothing is held back to drain: EncodeAndWrite encodes each cue whole, outside the send/receive
  // path that Encode uses.
  void Drain() override {}

protected:
  // Cue seconds are turned into milliseconds in this time base.
  static constexpr AVRational TimeBase{1, 1000};

  // Encodes ASubtitle (whose pts is AStart, in TimeBase) and writes its packet, lasting ADuration.
  void EncodeAndWrite(const AVSubtitle& ASubtitle, int64_t AStart, int64_t ADuration);

  std::vector<TSubtitleCue> FCues;
  // The packet room starts at 64 KiB and is raised in the constructor to fit the longest cue.
  int FMaxPacketSize = 1 << 16;  // room for the longest cue's text too
};

// Text subtitles: each cue is handed to the encoder as an ASS dialogue line,
// which is what the text subtitle encoders read.
class TTextSubtitleEncoder : public TSubtitleEncoder {
public:
  TTextSubtitleEncoder(TMuxer& AMuxer, const TSubtitleSpec& ASpec, double ADuration);
  // The cues are sorted by start in the constructor, so this returns the next cue's start.
  double NextTime() const override { return FIndex < FCues.size() ? FCues[FIndex].Start : Infinity; }
  void PushNext() override;

private:
  size_t FIndex = 0;
};

// Picture subtitles: each cue a box of four colours (transparent, white,
// black edge); DVB cues are cleared by an empty page at their end.
class TPictureSubtitleEncoder : public TSubtitleEncoder {
public:
  TPictureSubtitleEncoder(TMuxer& AMuxer, const TSubtitleSpec& ASpec, double ADuration, int AWidth, int AHeight);
  double NextTime() const override { return FIndex < FEvents.size() ? FEvents[FIndex].Time : Infinity; }
  void PushNext() override;

private:
  struct TEvent {
    double Time;
    const TSubtitleCue* Cue;  // null: clear the page
  };
  void Show(const TSubtitleCue& ACue);
  void Clear(double ATime);

  std::vector<TEvent> FEvents;
  size_t FIndex = 0;
};

// This header is copied into subtitle_header. sizeof counts the closing NUL, which is copied too,
// but subtitle_header_size leaves it out.
constexpr char AssHeader[] =
    "[Script Info]\r\n"
    "; Made by mkmedia\r\n"
    "ScriptType: v4.00+\r\n"
    "PlayResX: 384\r\n"
    "PlayResY: 288\r\n"
    "\r\n"
    "[V4+ Styles]\r\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, "
    "MarginV, Encoding\r\n"
    "Style: Default,Sans,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\r\n"
    "\r\n"
    "[Events]\r\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n";

// The encoder is made but not opened: the kinds set it up first.
TSubtitleEncoder::TSubtitleEncoder(TMuxer& AMuxer, const TSubtitleSpec& ASpec, double ADuration, int AProps)
    : TStreamEncoder(AMuxer), FCues(ASpec.Cues) {
  // After CreateCodec, the descriptor's props must match the kind. For example, a picture encoder
  // given to the text kind fails.
  CreateCodec(Common(ASpec), AVMEDIA_TYPE_SUBTITLE);
  const AVCodecDescriptor* descriptor = avcodec.avcodec_descriptor_get(FEncoder->id);
  if (!descriptor || !(descriptor->props & AProps))
    Fail("'" + EncoderName() + "' is not a " + (AProps == AV_CODEC_PROP_TEXT_SUB ? "text" : "picture") +
         " subtitle encoder");
  FCodec->time_base = TimeBase;
  // NoCues gives a stream with no cues. An empty list gives three cues; for 6 s they are 0–1.6,
  // 2–3.6 and 4–5.6.
  if (ASpec.NoCues)
    FCues.clear();
  else if (FCues.empty())
    for (int i = 0; i < 3; ++i)
      FCues.push_back({ADuration * i / 3, ADuration * (i + 0.8) / 3, Format("Cue %d", i + 1)});
  // The stable sort keeps cues with the same start in their given order.
  std::stable_sort(FCues.begin(), FCues.end(), [](const TSubtitleCue& A, const TSubtitleCue& B) { return A.Start < B.Start; });
  for (const TSubtitleCue& cue : FCues) {
    // A cue's end must come after its start. The negated test also rejects NaN.
    if (!std::isfinite(cue.Start) || !(cue.End > cue.Start) || !std::isfinite(cue.End))
      Fail(Format("Invalid cue time %g to %g", cue.Start, cue.End));
    // The cap keeps Text.size() × 8 + 4096 within int: 64M × 8 + 4096 is below 2^31.
    constexpr qsizetype LongestText = 64 << 20;
    if (cue.Text.size() > LongestText) Fail(Format("A cue of more than %lld characters", static_cast<long long>(LongestText)));
    FMaxPacketSize = std::max(FMaxPacketSize, static_cast<int>(cue.Text.size()) * 8 + 4096);  // UTF-8 and escapes
  }
}

void TSubtitleEncoder::EncodeAndWrite(const AVSubtitle& ASubtitle, int64_t AStart, int64_t ADuration) {
  // The copy lets pts be set without touching the caller's subtitle.
  AVSubtitle subtitle = ASubtitle;
  // The subtitle's pts is in AV_TIME_BASE. For example, 1500 ms becomes 1500000.
  subtitle.pts = avutil.av_rescale_q(AStart, TimeBase, AV_TIME_BASE_Q);
  // The padding is zeroed and allocated with av_mallocz, as av_packet_from_data needs.
  TAVMemoryPtr<uint8_t> data(static_cast<uint8_t*>(avutil.av_mallocz(FMaxPacketSize + AV_INPUT_BUFFER_PADDING_SIZE)));
  if (!data) Fail("Not enough memory");
  int size = avcodec.avcodec_encode_subtitle(FCodec.get(), data.get(), FMaxPacketSize, &subtitle);
  Check(size, "The encoder '" + EncoderName() + "' failed");
  // If this fails, data still owns the buffer and frees it.
  Check(avcodec.av_packet_from_data(FPacket.get(), data.get(), size), "Cannot make a packet");
  data.release();  // the packet owns it now
  // A subtitle packet is not reordered, so pts and dts are both the start.
  FPacket->pts = FPacket->dts = AStart;
  FPacket->duration = ADuration;
  FMuxer.Write(FPacket.get(), TimeBase, FStream);
}

TTextSubtitleEncoder::TTextSubtitleEncoder(TMuxer& AMuxer, const TSubtitleSpec& ASpec, double ADuration)
    : TSubtitleEncoder(AMuxer, ASpec, ADuration, AV_CODEC_PROP_TEXT_SUB) {
  auto* header = static_cast<uint8_t*>(avutil.av_mallocz(sizeof(AssHeader)));
  if (!header) Fail("Not enough memory");
  std::memcpy(header, AssHeader, sizeof(AssHeader));
  FCodec->subtitle_header = header;  // the context frees it
  FCodec->subtitle_header_size = sizeof(AssHeader) - 1;
  OpenStream(Common(ASpec));
}

void TTextSubtitleEncoder::PushNext() {
  const TSubtitleCue& cue = FCues[FIndex];
  QString text = cue.Text;
  // Newlines become \N, the ASS line break.
  text.replace('\n', QLatin1String("\\N"));
  // The cue's index leads the line, followed by layer 0 and the Default style from AssHeader.
  std::string line = FormatStd("%d,0,Default,,0,0,0,,%s", static_cast<int>(FIndex), text.toUtf8().constData());
  ++FIndex;

  // Times are rounded to milliseconds. For example, 2.5 s becomes 2500.
  const int64_t start = std::llround(cue.Start * 1000), end = std::llround(cue.End * 1000);
  AVSubtitleRect rect{};
  rect.type = SUBTITLE_ASS;
  // rect.ass points into line, which lives until EncodeAndWrite returns.
  rect.ass = line.data();
  AVSubtitleRect* rects[] = {&rect};
  AVSubtitle subtitle{};
  subtitle.format = 1;  // text
  subtitle.end_display_time = static_cast<uint32_t>(end - start);
  subtitle.num_rects = 1;
  subtitle.rects = rects;
  EncodeAndWrite(subtitle, start, end - start);
}

TPictureSubtitleEncoder::TPictureSubtitleEncoder(TMuxer& AMuxer, const TSubtitleSpec& ASpec, double ADuration,
                                                 int AWidth, int AHeight)
    : TSubtitleEncoder(AMuxer, ASpec, ADuration, AV_CODEC_PROP_BITMAP_SUB) {
  FCodec->width = AWidth;
  FCodec->height = AHeight;
  OpenStream(Common(ASpec));
  // Only DVB gets a clear event at each cue's end. The other encoders get only end_display_time.
  const bool cleared = FEncoder->id == AV_CODEC_ID_DVB_SUBTITLE;
  for (const TSubtitleCue& cue : FCues) {
    FEvents.push_back({cue.Start, &cue});
    if (cleared) FEvents.push_back({cue.End, nullptr});
  }
  // A clear and the next cue's show at the same time stay in the order they were pushed, clear
  // first.
  std::stable_sort(FEvents.begin(), FEvents.end(), [](const TEvent& A, const TEvent& B) { return A.Time < B.Time; });
}

void TPictureSubtitleEncoder::PushNext() {
  const TEvent& event = FEvents[FIndex++];
  if (event.Cue)
    Show(*event.Cue);
  else
    Clear(event.Time);
}

void TPictureSubtitleEncoder::Show(const TSubtitleCue& ACue) {
  // The width is 8 px per character plus 8, clamped to [8, width] and made even. For example, "Cue
  // 1" gives 48.
  const int w = std::clamp<int>(8 * static_cast<int>(ACue.Text.size()) + 8, 8, FCodec->width) & ~1;
  // The height is a tenth of the picture, at least 2, and even.
  const int h = std::max(2, FCodec->height / 10) & ~1;
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h, 1);  // white
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (y == 0 || y == h - 1 || x == 0 || x == w - 1) pixels[static_cast<size_t>(y) * w + x] = 2;  // the edge
  // Index 0 is transparent. The box uses indices 1 and 2 only.
  uint32_t palette[256] = {0x00000000, 0xFFFFFFFF, 0xFF000000, 0xFF808080};  // ARGB
  AVSubtitleRect rect{};
  rect.type = SUBTITLE_BITMAP;
  rect.x = (FCodec->width - w) / 2;
  // The box is centred across and placed two box heights above the bottom.
  rect.y = std::max(0, FCodec->height - 2 * h);
  rect.w = w;
  rect.h = h;
  rect.nb_colors = 4;
  rect.data[0] = pixels.data();
  rect.linesize[0] = w;
  rect.data[1] = reinterpret_cast<uint8_t*>(palette);
  // For the palette plane, linesize is the palette's size in bytes.
  rect.linesize[1] = sizeof palette;
  AVSubtitleRect* rects[] = {&rect};
  AVSubtitle subtitle{};
  subtitle.format = 0;  // pictures
  const int64_t start = std::llround(ACue.Start * 1000), end = std::llround(ACue.End * 1000);
  subtitle.end_display_time = static_cast<uint32_t>(end - start);
  subtitle.num_rects = 1;
  subtitle.rects = rects;
  EncodeAndWrite(subtitle, start, end - start);
}

void TPictureSubtitleEncoder::Clear(double ATime) {
  AVSubtitle subtitle{};
  // An empty subtitle with no rects, lasting 0, clears the page at the cue's end.
  EncodeAndWrite(subtitle, std::llround(ATime * 1000), 0);
}

}  // namespace

std::unique_ptr<TStreamEncoder> NewVideoEncoder(TMuxer& AMuxer, const TVideoSpec& ASpec, double ADuration) {
  return std::make_unique<TVideoEncoder>(AMuxer, ASpec, ADuration);
}

std::unique_ptr<TStreamEncoder> NewAudioEncoder(TMuxer& AMuxer, const TAudioSpec& ASpec, double ADuration) {
  return std::make_unique<TAudioEncoder>(AMuxer, ASpec, ADuration);
}

std::unique_ptr<TStreamEncoder> NewSubtitleEncoder(TMuxer& AMuxer, const TSubtitleSpec& ASpec, double ADuration,
                                                   int AWidth, int AHeight) {
  // A given name is looked up first. Only with no name is the muxer's default subtitle codec
  // tried.
  const AVCodec* encoder = avcodec.avcodec_find_encoder_by_name(ASpec.Codec.toUtf8().constData());
  if (!encoder && ASpec.Codec.isEmpty()) {
    const AVCodecID id = AMuxer.DefaultCodec(AVMEDIA_TYPE_SUBTITLE);
    encoder = id != AV_CODEC_ID_NONE ? avcodec.avcodec_find_encoder(id) : nullptr;
  }
  const AVCodecDescriptor* descriptor = encoder ? avcodec.avcodec_descriptor_get(encoder->id) : nullptr;
  // Only an encoder with the bitmap property gets the picture kind. Any other case, an unknown
  // name included, goes to the text kind, whose constructor reports the error.
  if (descriptor && (descriptor->props & AV_CODEC_PROP_BITMAP_SUB))
    return std::make_unique<TPictureSubtitleEncoder>(AMuxer, ASpec, ADuration, AWidth, AHeight);
  return std::make_unique<TTextSubtitleEncoder>(AMuxer, ASpec, ADuration);
}

}  // namespace mkmedia
