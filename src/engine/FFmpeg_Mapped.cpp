// What an output stream takes from the input stream that mapping chose for
// it. An input gives its streams' parameters to the outputs after it as the
// options' defaults (every stream of a kind in turn, so the last one's
// stay), while the streams are mapped only when the run starts. Then an
// encoded stream takes the values that are still defaults again from its
// own source: a picture's size, aspect, pixel format and rate, the sound's
// channels, rate and sample format. A picture that its source's display
// matrix turns or mirrors is made upright when it is encoded (the filter
// graph) and keeps the turned size; a copied picture keeps its source's
// aspect and display matrix.
#include "FFmpegPrivate.h"

#include "runtime/FFmpegLoader.h"

#include <cstring>
#include <utility>

using namespace ffmpeg_private;

namespace {

void CopyDisplayMatrix(const AVStream* ASource, AVStream* AOutput) {
  size_t size = 0;
  const uint8_t* matrix = avformat.av_stream_get_side_data(ASource, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!matrix || size == 0) return;
  uint8_t* copy = avformat.av_stream_new_side_data(AOutput, AV_PKT_DATA_DISPLAYMATRIX, size);
  if (!copy) throw FFmpegException(QStringLiteral("av_mallocz fail"));
  std::memcpy(copy, matrix, size);
}

// The picture of a source as the output shows it: the bands cut off (when
// the crop options cut them off the input's size) and turned as its display
// matrix says.
TPictureSettings ShownPicture(TPictureSettings APicture, int ACropWidth, int ACropHeight, TDisplayTurn ATurn) {
  APicture.Width -= ACropWidth;
  APicture.Height -= ACropHeight;
  if (ATurn.SwapsSides()) {
    std::swap(APicture.Width, APicture.Height);
    if (APicture.Aspect != 0) APicture.Aspect = 1 / APicture.Aspect;
  }
  return APicture;
}

}  // namespace

int ffmpeg_private::DecoderLowres(const TFFOptions& AOptions) {
  int64_t value = 0;
  if (AOptions.avcodec_opts[AVMEDIA_TYPE_VIDEO])
    avutil.av_opt_get_int(AOptions.avcodec_opts[AVMEDIA_TYPE_VIDEO].get(), "lowres", 0, &value);
  return static_cast<int>(value);
}

TPictureSettings ffmpeg_private::StreamPicture(const AVStream* AStream, int ALowres) {
  const AVCodecParameters* par = AStream->codecpar;
  TPictureSettings picture;
  picture.Width = ALowres > 0 ? par->width >> ALowres : par->width;
  picture.Height = ALowres > 0 ? par->height >> ALowres : par->height;
  const AVRational ratio = AStream->sample_aspect_ratio.num != 0 ? AStream->sample_aspect_ratio : par->sample_aspect_ratio;
  const double r = ratio.den != 0 ? static_cast<double>(ratio.num) / ratio.den : 0;
  if (par->width != 0 && par->height != 0)
    picture.Aspect =
        static_cast<float>(r != 0 ? par->width * r / par->height : static_cast<double>(par->width) / par->height);
  else if (r == 0)
    picture.Aspect = 4.0f / 3.0f;
  picture.PixelFormat = par->format < 0 ? 0 : par->format;
  const AVRational rate = StreamFrameRate(AStream);
  const bool slow = rate.num > 0 && rate.den > 0 && FrameIntervalUS(rate) > LongestRateInterval;
  picture.Rate = slow ? AVRational{0, 0} : rate;
  return picture;
}

// ---- After mapping ---------------------------------------------------------------------

void TCustomFFmpeg::TakeMappedDefaults(TAVOutputStream& AOutput, const TAVInputStream& AInput, bool ASettings) {
  const bool copy = AOutput.setup->StreamCopy;
  switch (AOutput.st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      if (!copy) AOutput.turn = StreamDisplayTurn(AInput.st);
      if (!ASettings) break;
      if (copy)
        KeepCopiedPicture(AOutput, AInput.st);
      else
        TakeMappedPicture(AOutput, AInput.st);
      break;
    case AVMEDIA_TYPE_AUDIO:
      if (ASettings && !copy) TakeMappedSound(AOutput, AInput.st);
      break;
    default: break;
  }
}

// The encoder is set up again only when its source gives other values than
// the defaults it was set up with.
void TCustomFFmpeg::TakeMappedPicture(TAVOutputStream& AOutput, const AVStream* ASource) {
  TPictureSettings picture = AOutput.setup->Picture;
  const bool cropped = picture.Kept & idCropped;
  const TPictureSettings source =
      ShownPicture(StreamPicture(ASource, DecoderLowres(FOptions)), cropped ? Fframe_leftBand + Fframe_rightBand : 0,
                   cropped ? Fframe_topBand + Fframe_bottomBand : 0, AOutput.turn);
  if (picture.Kept & idFrameSize) {
    picture.Width = source.Width;
    picture.Height = source.Height;
  }
  if ((picture.Kept & idAspect) && source.Aspect != 0) picture.Aspect = source.Aspect;
  if (picture.Kept & idPixelFormat) picture.PixelFormat = source.PixelFormat;
  // A cover picture never gives its rate: it is one picture.
  if ((picture.Kept & idFrameRate) && !IsAttachedPicture(ASource)) picture.Rate = source.Rate;
  if (picture == AOutput.setup->Picture) return;
  AOutput.setup->Picture = picture;
  SetFrameRate(AOutput.enc, AOutput.setup->Encoder, picture);
  SetPictureFormat(AOutput.enc, AOutput.setup->Encoder, picture, AOutput.setup->SquarePixels);
  AOutput.st->sample_aspect_ratio = AOutput.enc->sample_aspect_ratio;
}

void TCustomFFmpeg::TakeMappedSound(TAVOutputStream& AOutput, const AVStream* ASource) {
  TSoundSettings sound = AOutput.setup->Sound;
  const AVCodecParameters* par = ASource->codecpar;
  if (sound.Kept & idChannels) {
    sound.Layout = par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? par->ch_layout.u.mask : 0;
    sound.Channels = par->ch_layout.nb_channels;
  }
  if (sound.Kept & idSampleRate) sound.SampleRate = par->sample_rate;
  if (sound.Kept & idSampleFormat) sound.SampleFormat = par->format;
  if (sound == AOutput.setup->Sound) return;
  AOutput.setup->Sound = sound;
  SetSoundFormat(AOutput.enc, AOutput.setup->Encoder, sound);
}

// The aspect of the picture as it is (an aspect option gives the sample
// aspect of its size), and its display matrix where the container keeps one.
void TCustomFFmpeg::KeepCopiedPicture(TAVOutputStream& AOutput, const AVStream* ASource) const {
  const TPictureSettings& picture = AOutput.setup->Picture;
  const AVCodecParameters* in = ASource->codecpar;
  AVRational aspect = ASource->sample_aspect_ratio.num != 0 ? ASource->sample_aspect_ratio : in->sample_aspect_ratio;
  if (!(picture.Kept & idAspect)) aspect = SampleAspect(in->width, in->height, picture.Aspect);
  AOutput.st->sample_aspect_ratio = AOutput.enc->sample_aspect_ratio = aspect;
  CopyDisplayMatrix(ASource, AOutput.st);
}

bool TCustomFFmpeg::UsesFilterGraph(const TAVOutputStream& AOutput) const {
  return FEnableFilter || !AOutput.turn.Upright();
}
