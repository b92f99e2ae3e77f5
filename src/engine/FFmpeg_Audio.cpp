// Audio output: the decoded samples of one frame for one encoded audio
// stream. When the volume changes or the output keeps in step with the input
// times, the samples first become packed signed 16-bit at the decoder's rate
// and layout, where the volume and the synchronisation (dropping, padding
// with silence) work on whole samples; then they are resampled to the
// encoder's format, rate and layout (stretched or squeezed a little for
// "async" above 1), collected in the stream's FIFO and encoded in whole
// encoder frames.
#include "FFmpegPrivate.h"

#include "runtime/MyUtils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

using namespace ffmpeg_private;

namespace {

void LayoutOf(const AVFrame* AFrame, int AFallbackChannels, AVChannelLayout& ALayout) {
  avutil.av_channel_layout_uninit(&ALayout);
  if (AFrame->ch_layout.nb_channels > 0 && AFrame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC &&
      avutil.av_channel_layout_copy(&ALayout, &AFrame->ch_layout) == 0)
    return;
  // Channels without a known layout are taken in the default layout of their number.
  avutil.av_channel_layout_default(&ALayout, AFrame->ch_layout.nb_channels > 0 ? AFrame->ch_layout.nb_channels
                                                                              : AFallbackChannels);
}

// A resampler with the engine's classic settings: filter length 16, phase
// shift 10, no linear interpolation, cutoff 0.8.
TSwrContextPtr MakeResampler(const AVChannelLayout& AOutLayout, AVSampleFormat AOutFormat, int AOutRate,
                             const AVChannelLayout& AInLayout, AVSampleFormat AInFormat, int AInRate) {
  SwrContext* swr = nullptr;
  if (swresample.swr_alloc_set_opts2(&swr, const_cast<AVChannelLayout*>(&AOutLayout), AOutFormat, AOutRate,
                                     const_cast<AVChannelLayout*>(&AInLayout), AInFormat, AInRate, 0,
                                     nullptr) < 0)
    return nullptr;
  TSwrContextPtr context(swr);
  avutil.av_opt_set_int(swr, "filter_size", 16, 0);
  avutil.av_opt_set_int(swr, "phase_shift", 10, 0);
  avutil.av_opt_set_int(swr, "linear_interp", 0, 0);
  avutil.av_opt_set_double(swr, "cutoff", 0.8, 0);
  // Mixing channels together (5.1 to stereo) never goes over full scale,
  // whatever the sample format on either side.
  avutil.av_opt_set_double(swr, "rematrix_maxval", 1.0, 0);
  if (swresample.swr_init(swr) < 0) return nullptr;
  return context;
}

// Containers whose sound has no times of its own: its samples play one
// after the other from the start of the file, whatever the packets' times
// say. Those that keep no times at all say so by their flags; these count
// the samples (or the bytes) of their sound.
constexpr const char* SampleTimedContainers[] = {"avi", "swf", "wav", "w64", "aiff", "caf", "rm"};

bool TimesSoundBySamples(const AVOutputFormat* AFormat) {
  return (AFormat->flags & AVFMT_NOTIMESTAMPS) ||
         std::any_of(std::begin(SampleTimedContainers), std::end(SampleTimedContainers),
                     [&](const char* AName) { return std::strcmp(AFormat->name, AName) == 0; });
}

// Time stamps of sound frames come rounded (to a millisecond in Matroska
// and FLV): a hole in the sound is a time that runs ahead of its samples
// by more than half the frame after it, and by more than this rounding.
constexpr int64_t LeastSoundHole = 2000;  // microseconds

// The planes of ASamples samples in the encoder's format, in ABuffer (made
// large enough).
std::vector<uint8_t*> EncoderPlanes(std::vector<uint8_t>& ABuffer, const AVCodecContext* AEncoder, int ASamples) {
  const int channels = AEncoder->ch_layout.nb_channels;
  const bool planar = avutil.av_sample_fmt_is_planar(AEncoder->sample_fmt);
  const int planes = planar ? channels : 1;
  const size_t planeSize = static_cast<size_t>(ASamples) * avutil.av_get_bytes_per_sample(AEncoder->sample_fmt) *
                           static_cast<size_t>(planar ? 1 : channels);
  ABuffer.resize(planeSize * static_cast<size_t>(planes));
  std::vector<uint8_t*> data(static_cast<size_t>(planes));
  for (int p = 0; p < planes; ++p) data[static_cast<size_t>(p)] = ABuffer.data() + planeSize * p;
  return data;
}

// Appends ASamples of silence in the encoder's format to the FIFO.
void WriteSilence(AVAudioFifo* AFifo, const AVCodecContext* AEncoder, int ASamples) {
  std::vector<uint8_t> buffer;
  std::vector<uint8_t*> data = EncoderPlanes(buffer, AEncoder, ASamples);
  avutil.av_samples_set_silence(data.data(), 0, ASamples, AEncoder->ch_layout.nb_channels, AEncoder->sample_fmt);
  if (avutil.av_audio_fifo_write(AFifo, reinterpret_cast<void**>(data.data()), ASamples) < ASamples)
    throw FFmpegException(QStringLiteral("av_fifo_realloc2() failed"));
}

void WriteToFifo(AVAudioFifo* AFifo, const uint8_t* const* AData, int ASamples) {
  if (avutil.av_audio_fifo_write(AFifo, reinterpret_cast<void**>(const_cast<uint8_t**>(AData)), ASamples) < ASamples)
    throw FFmpegException(QStringLiteral("av_fifo_realloc2() failed"));
}

// The samples of AFrame as they come from the decoder.
void DescribeFrame(TSoundBlock& ABlock, const AVFrame* AFrame, const TAVInputStream& AInput) {
  LayoutOf(AFrame, AInput.dec ? AInput.dec->ch_layout.nb_channels : 1, ABlock.Layout);
  ABlock.Channels = ABlock.Layout.nb_channels;
  ABlock.Rate = AFrame->sample_rate > 0 ? AFrame->sample_rate : AInput.dec->sample_rate;
  ABlock.Format = static_cast<AVSampleFormat>(AFrame->format);
  ABlock.Data = AFrame->extended_data;
  ABlock.Samples = AFrame->nb_samples;
}

FFmpegException CannotResample(const TSoundBlock& ABlock, const AVCodecContext* AEncoder) {
  return FFmpegException(Format("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", ABlock.Channels,
                                ABlock.Rate, AEncoder->ch_layout.nb_channels, AEncoder->sample_rate));
}

bool Fits(const TKeptResampler& AKept, const TSoundBlock& AInput) {
  return AKept.Context && AInput.Format == AKept.InFormat && AInput.Rate == AKept.InRate &&
         avutil.av_channel_layout_compare(&AInput.Layout, &AKept.InLayout) == 0;
}

// The kept resampler from AInput's samples to the output given, made anew
// when it was made for other input; null when the libraries refuse it.
SwrContext* KeepResampler(TKeptResampler& AKept, const TSoundBlock& AInput, const AVChannelLayout& AOutLayout,
                          AVSampleFormat AOutFormat, int AOutRate) {
  if (Fits(AKept, AInput)) return AKept.Context.get();
  AKept.Context = MakeResampler(AOutLayout, AOutFormat, AOutRate, AInput.Layout, AInput.Format, AInput.Rate);
  if (!AKept.Context) return nullptr;
  AKept.InFormat = AInput.Format;
  AKept.InRate = AInput.Rate;
  avutil.av_channel_layout_uninit(&AKept.InLayout);
  avutil.av_channel_layout_copy(&AKept.InLayout, &AInput.Layout);
  return AKept.Context.get();
}

// The samples to take from a FIFO of AAvailable for the next frame; 0: none now.
int SamplesToTake(int AAvailable, int AFrameSize, bool AVariable, bool AFlush) {
  if (AVariable) return AAvailable;
  if (AAvailable >= AFrameSize) return AFrameSize;
  return AFlush && AAvailable > 0 ? AAvailable : 0;
}

// AFrame with ACount samples in the encoder's format: ATake from the FIFO,
// silence after them.
void FillAudioFrame(AVFrame* AFrame, const AVCodecContext* AEncoder, AVAudioFifo* AFifo, int ATake, int ACount) {
  avutil.av_frame_unref(AFrame);
  AFrame->nb_samples = ACount;
  AFrame->format = AEncoder->sample_fmt;
  AFrame->sample_rate = AEncoder->sample_rate;
  if (avutil.av_channel_layout_copy(&AFrame->ch_layout, &AEncoder->ch_layout) < 0 ||
      avutil.av_frame_get_buffer(AFrame, 0) < 0)
    throw FFmpegException(QStringLiteral("Out of memory in do_audio_out"));
  if (avutil.av_audio_fifo_read(AFifo, reinterpret_cast<void**>(AFrame->extended_data), ATake) < ATake)
    throw FFmpegException(QStringLiteral("frame_bytes invalid."));
  if (ATake < ACount)
    avutil.av_samples_set_silence(AFrame->extended_data, ATake, ACount - ATake, AEncoder->ch_layout.nb_channels,
                                  AEncoder->sample_fmt);
}

}  // namespace

// ---- The sound's rate -------------------------------------------------------------------

// Below this rate (a header that claims a few hertz) the encoders' rates are
// reached only by making days of sound out of seconds.
constexpr int MinSoundRate = 1000;

void TCustomFFmpeg::RefuseUnusableSoundRate(const TAVInputStream& AInput) const {
  const int rate = AInput.st->codecpar->sample_rate;
  if (rate <= 0 || rate >= MinSoundRate) return;
  throw FFmpegException(FormatAVError(Finput_file_names[static_cast<size_t>(AInput.file_index)], AVERROR_INVALIDDATA));
}

// ---- One decoded frame ------------------------------------------------------------------

void TCustomFFmpeg::DoAudioOut(TAVOutputStream& AOutput, TAVInputStream& AInput, const AVFrame* AFrame) {
  const AVCodecContext* enc = AOutput.enc;
  TSoundBlock block;
  DescribeFrame(block, AFrame, AInput);
  if (block.Channels <= 0 || block.Rate <= 0 || enc->sample_rate <= 0 || enc->ch_layout.nb_channels <= 0)
    throw CannotResample(block, enc);
  // Sound reached the stream (the resampler may keep the first samples back).
  if (block.Samples > 0) ++AOutput.received_frames;
  try {
    if (!SoundIntoFifo(AOutput, AInput, block)) return;
  } catch (const std::bad_alloc&) {
    throw FFmpegException(QStringLiteral("Out of memory in do_audio_out"));
  }
  EncodeAudioFifo(AOutput, false);
}

bool TCustomFFmpeg::SoundIntoFifo(TAVOutputStream& AOutput, TAVInputStream& AInput, TSoundBlock& ABlock) {
  // Volume and synchronisation work on packed 16-bit samples.
  if (Faudio_volume != 256 || Faudio_sync_method != 0) {
    if (!PackToS16(AOutput, ABlock)) return false;
    ApplyVolume(AOutput, ABlock);
  }
  if (!SyncSound(AOutput, AInput, ABlock)) return false;
  const AVCodecContext* enc = AOutput.enc;
  const bool resample = ABlock.Format != enc->sample_fmt || ABlock.Rate != enc->sample_rate ||
                        avutil.av_channel_layout_compare(&ABlock.Layout, &enc->ch_layout) != 0 ||
                        Faudio_sync_method > 1;
  if (resample) {
    if (!ResampleIntoFifo(AOutput, ABlock)) return false;
  } else if (ABlock.Samples > 0) {
    WriteToFifo(AOutput.setup->Fifo.get(), ABlock.Data, ABlock.Samples);
  }
  return true;
}

void TCustomFFmpeg::SkipFailedConversion() {
  if (Fexit_on_error) throw FFmpegException(QStringLiteral("av_audio_convert() failed"));
  Log(llError, QStringLiteral("av_audio_convert() failed"));
}

// ---- Volume --------------------------------------------------------------------------

bool TCustomFFmpeg::PackToS16(TAVOutputStream& AOutput, TSoundBlock& ABlock) {
  if (ABlock.Format == AV_SAMPLE_FMT_S16) {
    const auto* samples = reinterpret_cast<const int16_t*>(ABlock.Data[0]);
    AOutput.s16_samples.assign(samples, samples + static_cast<size_t>(ABlock.Samples) * ABlock.Channels);
  } else {
    if (!Fits(AOutput.to_s16, ABlock) && Fverbose > 0)
      Log(llVerbose, QStringLiteral("Warning, using s16 intermediate sample format for resampling"));
    SwrContext* swr = KeepResampler(AOutput.to_s16, ABlock, ABlock.Layout, AV_SAMPLE_FMT_S16, ABlock.Rate);
    if (!swr) throw CannotResample(ABlock, AOutput.enc);
    const int room = swresample.swr_get_out_samples(swr, ABlock.Samples);
    AOutput.s16_samples.resize(static_cast<size_t>(std::max(room, 1)) * static_cast<size_t>(ABlock.Channels));
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(AOutput.s16_samples.data())};
    ABlock.Samples = swresample.swr_convert(swr, out, room, const_cast<const uint8_t**>(ABlock.Data), ABlock.Samples);
    if (ABlock.Samples < 0) {
      SkipFailedConversion();
      return false;
    }
  }
  ABlock.Packed[0] = reinterpret_cast<const uint8_t*>(AOutput.s16_samples.data());
  ABlock.Format = AV_SAMPLE_FMT_S16;
  ABlock.Data = ABlock.Packed;
  return true;
}

void TCustomFFmpeg::ApplyVolume(TAVOutputStream& AOutput, const TSoundBlock& ABlock) const {
  if (Faudio_volume == 256) return;
  // 64-bit: a sample times any volume fits.
  int16_t* s = AOutput.s16_samples.data();
  const int64_t volume = Faudio_volume;
  for (size_t i = 0, count = static_cast<size_t>(ABlock.Samples) * ABlock.Channels; i < count; ++i)
    s[i] = static_cast<int16_t>(std::clamp<int64_t>((s[i] * volume + 128) >> 8, -32768, 32767));
}

// ---- Synchronisation -----------------------------------------------------------------

// Where the output is, against where the input says it should be: the
// samples' input time on the output's sample clock, later by the sound's
// shift where the encoder's priming came in front of it (AlignSoundStart).
bool TCustomFFmpeg::SyncSound(TAVOutputStream& AOutput, TAVInputStream& AInput, TSoundBlock& ABlock) {
  const TAVInputStream& source = AOutput.sync_ist ? *AOutput.sync_ist : AInput;
  const int64_t time = &source == &AInput ? AInput.frame_pts : source.pts;
  const double ipts = static_cast<double>(time - Fstart_time) / 1000000.0;
  AVAudioFifo* fifo = AOutput.setup->Fifo.get();
  const int fifoSamples = fifo ? avutil.av_audio_fifo_size(fifo) : 0;
  const bool started = AOutput.setup->SoundStartAligned;
  if (!started) AOutput.setup->SoundGapsFilled = source.sound_gaps;
  const int64_t lead = AlignSoundStart(AOutput, ipts);
  const double target = ipts * AOutput.enc->sample_rate + static_cast<double>(AOutput.setup->SoundShift);
  if (Faudio_sync_method != 0) {
    const double delta = target - static_cast<double>(AOutput.sync_opts) - fifoSamples;
    return FollowInputClock(AOutput, AInput, ABlock, delta);
  }
  // Where the samples so far end on the output's sample clock.
  const int64_t reached = AOutput.sync_opts + fifoSamples;
  AOutput.sync_opts = std::llround(target) - fifoSamples;
  if (lead > 0) PutSilenceBefore(AOutput, lead);
  else if (started) FillSoundHole(AOutput, source, ABlock, std::llround(target) - reached);
  return true;
}

// A container that times its sound by its samples plays the sound after a
// hole (a drop-out, frames lost on the way) straight on from the sound
// before it, early by the hole and from then on. There the hole, AHole
// samples at the encoder's rate from where the samples so far end to this
// frame's time, is filled with silence, so the sound after it keeps its
// time; as far as the gaps its source's times keep (ASource.sound_gaps)
// reach, and the rounding of those times: times that go on at another pace
// than the samples are no hole. A container that keeps the times keeps the
// hole in them.
void TCustomFFmpeg::FillSoundHole(TAVOutputStream& AOutput, const TAVInputStream& ASource, const TSoundBlock& ABlock,
                                  int64_t AHole) {
  TOutputStreamSetup& setup = *AOutput.setup;
  const int64_t owed = ASource.sound_gaps - setup.SoundGapsFilled;
  if (!setup.SoundBySamples || owed <= 0) return;
  const int rate = AOutput.enc->sample_rate;
  const int64_t halfFrame = int64_t{ABlock.Samples} * rate / (2 * int64_t{ABlock.Rate});
  const int64_t least = std::max(halfFrame, LeastSoundHole * rate / 1000000);
  if (AHole <= least) return;
  setup.SoundGapsFilled = ASource.sound_gaps;
  PutSilenceBefore(AOutput, std::min(AHole, avutil.av_rescale_q(owed, AV_TIME_BASE_Q, AVRational{1, rate}) + least));
}

// "async": ADelta (samples at the encoder's rate) behind the input's clock.
// At the start, or beyond the drift threshold, samples are dropped or
// silence put in front; a smaller drift the resampler makes up (above 1).
bool TCustomFFmpeg::FollowInputClock(TAVOutputStream& AOutput, TAVInputStream& AInput, TSoundBlock& ABlock,
                                     double ADelta) {
  const int encRate = AOutput.enc->sample_rate;
  if (std::fabs(ADelta) <= 50) return true;
  if (AInput.is_start || std::fabs(ADelta) > Faudio_drift_threshold * encRate) {
    const double idelta = ADelta * ABlock.Rate / encRate;
    const int64_t sampleDelta = static_cast<int64_t>(std::trunc(idelta));
    if (sampleDelta < 0) {
      if (!DropLeadingSamples(ABlock, -sampleDelta, ADelta)) return false;
    } else {
      PadWithSilence(AOutput, ABlock, sampleDelta, ADelta);
    }
    AInput.is_start = false;
  } else if (Faudio_sync_method > 1) {
    ABlock.Compensation =
        static_cast<int>(std::clamp<double>(std::trunc(ADelta), -Faudio_sync_method, Faudio_sync_method));
    ABlock.Compensate = true;
    if (Fverbose > 2)
      Log(llVerbose, Format("compensating audio timestamp drift:%f compensation:%d in:%d", ADelta,
                            ABlock.Compensation, encRate));
  }
  return true;
}

// False when nothing is left.
bool TCustomFFmpeg::DropLeadingSamples(TSoundBlock& ABlock, int64_t ACount, double ADelta) {
  const int drop = static_cast<int>(std::min<int64_t>(ACount, ABlock.Samples));
  ABlock.Packed[0] += static_cast<size_t>(drop) * ABlock.Channels * sizeof(int16_t);
  ABlock.Samples -= drop;
  if (Fverbose > 2) Log(llVerbose, Format("discarding %d audio samples", static_cast<int>(std::trunc(-ADelta))));
  return ABlock.Samples > 0;
}

void TCustomFFmpeg::PadWithSilence(TAVOutputStream& AOutput, TSoundBlock& ABlock, int64_t ACount, double ADelta) {
  if (ACount > INT_MAX / 2 - ABlock.Samples)
    throw FFmpegException(QStringLiteral("Buffer sizes too large in do_audio_out"));
  const size_t channels = static_cast<size_t>(ABlock.Channels);
  AOutput.padded_samples.assign(static_cast<size_t>(ACount + ABlock.Samples) * channels, 0);
  std::copy_n(reinterpret_cast<const int16_t*>(ABlock.Packed[0]), static_cast<size_t>(ABlock.Samples) * channels,
              AOutput.padded_samples.begin() + static_cast<ptrdiff_t>(ACount) * ABlock.Channels);
  ABlock.Packed[0] = reinterpret_cast<const uint8_t*>(AOutput.padded_samples.data());
  ABlock.Samples += static_cast<int>(ACount);
  if (Fverbose > 2) Log(llVerbose, Format("adding %d audio samples of silence", static_cast<int>(std::trunc(ADelta))));
}

// ---- Into the FIFO --------------------------------------------------------------------

// To the encoder's format, rate and layout.
bool TCustomFFmpeg::ResampleIntoFifo(TAVOutputStream& AOutput, const TSoundBlock& ABlock) {
  const AVCodecContext* enc = AOutput.enc;
  SwrContext* swr = KeepResampler(AOutput.resample, ABlock, enc->ch_layout, enc->sample_fmt, enc->sample_rate);
  if (!swr) throw CannotResample(ABlock, enc);
  if (ABlock.Compensate && swresample.swr_set_compensation(swr, ABlock.Compensation, enc->sample_rate) < 0)
    Log(llWarning, QStringLiteral("The resampler cannot compensate the audio drift"));
  const int room = std::max(swresample.swr_get_out_samples(swr, ABlock.Samples), 1);
  std::vector<uint8_t*> out = EncoderPlanes(AOutput.resampled, enc, room);
  const int got =
      swresample.swr_convert(swr, out.data(), room, const_cast<const uint8_t**>(ABlock.Data), ABlock.Samples);
  if (got < 0) {
    SkipFailedConversion();
    return false;
  }
  if (got > 0) WriteToFifo(AOutput.setup->Fifo.get(), out.data(), got);
  return true;
}

// ---- The start -------------------------------------------------------------------------

// A container that times its sound by the samples alone plays the encoder's
// first sample, its priming included, with the first picture. Once, at the
// start, the output's sample clock begins after the priming. A sound that
// starts later than the priming lasts gets silence in front (the samples
// returned; with "async" the synchronisation puts them there from the
// clock). Every sample of the sound is kept: where the priming reaches past
// the sound's start, the sound comes that much later (SoundShift) and the
// pictures follow it by the whole picture slots of that (DelayPictures), so
// the sound is never early and late by less than a slot.
int64_t TCustomFFmpeg::AlignSoundStart(TAVOutputStream& AOutput, double AIpts) {
  TOutputStreamSetup& setup = *AOutput.setup;
  if (setup.SoundStartAligned) return 0;
  setup.SoundStartAligned = true;
  setup.SoundBySamples = TimesSoundBySamples(Foutput_files[static_cast<size_t>(AOutput.file_index)]->oformat);
  if (!setup.SoundBySamples) return 0;
  const int64_t priming = std::max(AOutput.enc->initial_padding, 0);
  if (Faudio_sync_method != 0) AOutput.sync_opts = priming;
  const int64_t lead = std::llround(AIpts * AOutput.enc->sample_rate) - priming;
  if (lead >= 0) return Faudio_sync_method != 0 ? 0 : lead;
  setup.SoundShift = -lead;
  DelayPictures(AOutput.file_index, static_cast<double>(-lead) / AOutput.enc->sample_rate);
  return 0;
}

// The encoded pictures of output file AFile come ASeconds later, in whole slots.
void TCustomFFmpeg::DelayPictures(int AFile, double ASeconds) {
  for (auto& ost : FState->ostreams) {
    if (ost->file_index != AFile || !ost->encoding_needed || ost->enc->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    const AVRational tb = ost->enc->time_base;
    const auto whole = static_cast<int64_t>(std::floor(ASeconds * tb.den / tb.num));
    if (whole <= ost->setup->PictureShift) continue;
    ost->setup->PictureShift = whole;
    ost->setup->PicturesMoved = true;
  }
}

// Puts ASamples of silence in front of the samples that come next (the
// sound's first, or the first after a hole), which come after them at their
// own time. A stop or the file size limit ends it.
void TCustomFFmpeg::PutSilenceBefore(TAVOutputStream& AOutput, int64_t ASamples) {
  constexpr int Chunk = 16384;
  AVAudioFifo* fifo = AOutput.setup->Fifo.get();
  AOutput.sync_opts -= ASamples;
  if (Fverbose > 2) Log(llVerbose, Format("adding %lld audio samples of silence", static_cast<long long>(ASamples)));
  for (int64_t left = ASamples; left > 0 && !FBroken && !SizeLimitReached(AOutput.file_index); left -= Chunk) {
    WriteSilence(fifo, AOutput.enc, static_cast<int>(std::min<int64_t>(left, Chunk)));
    EncodeAudioFifo(AOutput, false);
  }
}

// Encodes whole encoder frames from the FIFO; with AFlush also what is left
// (a short last frame where the encoder takes one, else padded with silence).
void TCustomFFmpeg::EncodeAudioFifo(TAVOutputStream& AOutput, bool AFlush) {
  AVCodecContext* enc = AOutput.enc;
  AVAudioFifo* fifo = AOutput.setup->Fifo.get();
  if (!fifo) return;
  const int frameSize = enc->frame_size;
  const bool variable = frameSize <= 1 || (enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  const bool smallLast = enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
  if (!AOutput.audio_frame) AOutput.audio_frame.reset(avutil.av_frame_alloc());
  AVFrame* frame = AOutput.audio_frame.get();
  if (!frame) throw FFmpegException(QStringLiteral("Out of memory in do_audio_out"));
  for (;;) {
    const int take = SamplesToTake(avutil.av_audio_fifo_size(fifo), frameSize, variable, AFlush);
    if (take == 0) break;
    const int count = variable || (take < frameSize && smallLast) ? take : frameSize;
    FillAudioFrame(frame, enc, fifo, take, count);
    frame->pts = AOutput.sync_opts;
    EncodeAndWrite(AOutput, frame);
    AOutput.sync_opts += count;
    if (!variable && take < frameSize) break;
  }
}
