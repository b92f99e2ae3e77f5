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

// Containers whose sound has no start time of its own: its samples play one
// after the other from the start of the file.
constexpr const char* SampleTimedContainers[] = {"avi", "swf"};

bool TimesSoundBySamples(const AVOutputFormat* AFormat) {
  return std::any_of(std::begin(SampleTimedContainers), std::end(SampleTimedContainers),
                     [&](const char* AName) { return std::strcmp(AFormat->name, AName) == 0; });
}

// Appends ASamples of silence in the encoder's format to the FIFO.
void WriteSilence(AVAudioFifo* AFifo, const AVCodecContext* AEncoder, int ASamples) {
  const int channels = AEncoder->ch_layout.nb_channels;
  const bool planar = avutil.av_sample_fmt_is_planar(AEncoder->sample_fmt);
  const int planes = planar ? channels : 1;
  const size_t planeSize = static_cast<size_t>(ASamples) * avutil.av_get_bytes_per_sample(AEncoder->sample_fmt) *
                           static_cast<size_t>(planar ? 1 : channels);
  std::vector<uint8_t> buffer(planeSize * static_cast<size_t>(planes));
  std::vector<uint8_t*> data(static_cast<size_t>(planes));
  for (int p = 0; p < planes; ++p) data[static_cast<size_t>(p)] = buffer.data() + planeSize * p;
  avutil.av_samples_set_silence(data.data(), 0, ASamples, channels, AEncoder->sample_fmt);
  if (avutil.av_audio_fifo_write(AFifo, reinterpret_cast<void**>(data.data()), ASamples) < ASamples)
    throw FFmpegException(QStringLiteral("av_fifo_realloc2() failed"));
}

bool SameInput(int AFormat, int ARate, const AVChannelLayout& ALayout, int AHadFormat, int AHadRate,
               const AVChannelLayout& AHadLayout) {
  return AFormat == AHadFormat && ARate == AHadRate && avutil.av_channel_layout_compare(&ALayout, &AHadLayout) == 0;
}

}  // namespace

void TCustomFFmpeg::DoAudioOut(TAVOutputStream& AOutput, TAVInputStream& AInput, const AVFrame* AFrame) {
  AVCodecContext* enc = AOutput.enc;
  TOutputStreamSetup& setup = *AOutput.setup;
  AVChannelLayout inLayout{};
  LayoutOf(AFrame, AInput.dec ? AInput.dec->ch_layout.nb_channels : 1, inLayout);
  struct TLayoutEnd {
    AVChannelLayout* Layout;
    ~TLayoutEnd() { avutil.av_channel_layout_uninit(Layout); }
  } layoutEnd{&inLayout};
  const int channels = inLayout.nb_channels;
  const int rate = AFrame->sample_rate > 0 ? AFrame->sample_rate : AInput.dec->sample_rate;
  const int encRate = enc->sample_rate;
  const int encChannels = enc->ch_layout.nb_channels;
  if (channels <= 0 || rate <= 0 || encRate <= 0 || encChannels <= 0)
    throw FFmpegException(Format("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", channels, rate,
                                 encChannels, encRate));
  AVSampleFormat format = static_cast<AVSampleFormat>(AFrame->format);
  const uint8_t* const* data = AFrame->extended_data;
  int samples = AFrame->nb_samples;
  // Sound reached the stream (the resampler may keep the first samples back).
  if (samples > 0) ++AOutput.received_frames;
  const uint8_t* packed[1] = {nullptr};

  try {
    // Volume and synchronisation work on packed 16-bit samples.
    if (Faudio_volume != 256 || Faudio_sync_method != 0) {
      if (format != AV_SAMPLE_FMT_S16) {
        if (!AOutput.to_s16 || !SameInput(format, rate, inLayout, AOutput.s16_in_fmt, AOutput.s16_in_rate,
                                          AOutput.s16_in_layout)) {
          if (Fverbose > 0) Log(llVerbose, QStringLiteral("Warning, using s16 intermediate sample format for resampling"));
          AOutput.to_s16 = MakeResampler(inLayout, AV_SAMPLE_FMT_S16, rate, inLayout, format, rate);
          if (!AOutput.to_s16)
            throw FFmpegException(Format("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", channels, rate,
                                         encChannels, encRate));
          AOutput.s16_in_fmt = format;
          AOutput.s16_in_rate = rate;
          avutil.av_channel_layout_uninit(&AOutput.s16_in_layout);
          avutil.av_channel_layout_copy(&AOutput.s16_in_layout, &inLayout);
        }
        const int room = swresample.swr_get_out_samples(AOutput.to_s16.get(), samples);
        AOutput.s16_samples.resize(static_cast<size_t>(std::max(room, 1)) * static_cast<size_t>(channels));
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(AOutput.s16_samples.data())};
        samples = swresample.swr_convert(AOutput.to_s16.get(), out, room, const_cast<const uint8_t**>(data), samples);
        if (samples < 0) {
          if (Fexit_on_error) throw FFmpegException(QStringLiteral("av_audio_convert() failed"));
          Log(llError, QStringLiteral("av_audio_convert() failed"));
          return;
        }
        packed[0] = out[0];
      } else {
        AOutput.s16_samples.assign(reinterpret_cast<const int16_t*>(data[0]),
                                   reinterpret_cast<const int16_t*>(data[0]) + static_cast<size_t>(samples) * channels);
        packed[0] = reinterpret_cast<const uint8_t*>(AOutput.s16_samples.data());
      }
      format = AV_SAMPLE_FMT_S16;
      data = packed;
      if (Faudio_volume != 256) {
        // 64-bit: a sample times any volume fits.
        int16_t* s = AOutput.s16_samples.data();
        const int64_t volume = Faudio_volume;
        for (size_t i = 0, count = static_cast<size_t>(samples) * channels; i < count; ++i)
          s[i] = static_cast<int16_t>(std::clamp<int64_t>((s[i] * volume + 128) >> 8, -32768, 32767));
      }
    }

    // Synchronisation: where the output is, against where the input says it should be.
    const int64_t time = AOutput.sync_ist == &AInput ? AInput.frame_pts : AOutput.sync_ist->pts;
    const double ipts = static_cast<double>(time - Fstart_time) / 1000000.0;
    const int fifoSamples = setup.Fifo ? avutil.av_audio_fifo_size(setup.Fifo.get()) : 0;
    const int64_t lead = AlignSoundStart(AOutput, ipts);
    bool compensate = false;
    int compensation = 0;
    if (Faudio_sync_method != 0) {
      const double delta = ipts * encRate - static_cast<double>(AOutput.sync_opts) - fifoSamples;
      const double idelta = delta * rate / encRate;
      const int64_t sampleDelta = static_cast<int64_t>(std::trunc(idelta));
      if (std::fabs(delta) > 50) {
        if (AInput.is_start || std::fabs(delta) > Faudio_drift_threshold * encRate) {
          if (sampleDelta < 0) {
            const int drop = static_cast<int>(std::min<int64_t>(-sampleDelta, samples));
            packed[0] += static_cast<size_t>(drop) * channels * sizeof(int16_t);
            samples -= drop;
            if (Fverbose > 2) Log(llVerbose, Format("discarding %d audio samples", static_cast<int>(std::trunc(-delta))));
            if (samples <= 0) return;
            AInput.is_start = false;
          } else {
            if (sampleDelta > INT_MAX / 2 - samples) throw FFmpegException(QStringLiteral("Buffer sizes too large in do_audio_out"));
            AOutput.padded_samples.assign(static_cast<size_t>(sampleDelta + samples) * channels, 0);
            std::copy_n(reinterpret_cast<const int16_t*>(packed[0]), static_cast<size_t>(samples) * channels,
                        AOutput.padded_samples.begin() + static_cast<ptrdiff_t>(sampleDelta) * channels);
            packed[0] = reinterpret_cast<const uint8_t*>(AOutput.padded_samples.data());
            samples += static_cast<int>(sampleDelta);
            AInput.is_start = false;
            if (Fverbose > 2)
              Log(llVerbose, Format("adding %d audio samples of silence", static_cast<int>(std::trunc(delta))));
          }
        } else if (Faudio_sync_method > 1) {
          compensation = static_cast<int>(std::clamp<double>(std::trunc(delta), -Faudio_sync_method, Faudio_sync_method));
          compensate = true;
          if (Fverbose > 2)
            Log(llVerbose, Format("compensating audio timestamp drift:%f compensation:%d in:%d", delta, compensation,
                                  encRate));
        }
      }
    } else {
      AOutput.sync_opts = std::llround(ipts * encRate) - fifoSamples;
      if (lead > 0) PadSoundStart(AOutput, lead);
      if (lead < 0) AOutput.start_drop = -lead;
    }

    // To the encoder's format, rate and layout, into the FIFO.
    const bool resample = format != enc->sample_fmt || rate != encRate ||
                          avutil.av_channel_layout_compare(&inLayout, &enc->ch_layout) != 0 || Faudio_sync_method > 1;
    if (resample) {
      if (!AOutput.resample || !SameInput(format, rate, inLayout, AOutput.resample_in_fmt, AOutput.resample_in_rate,
                                          AOutput.resample_in_layout)) {
        AOutput.resample = MakeResampler(enc->ch_layout, enc->sample_fmt, encRate, inLayout, format, rate);
        if (!AOutput.resample)
          throw FFmpegException(Format("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", channels, rate,
                                       encChannels, encRate));
        AOutput.resample_in_fmt = format;
        AOutput.resample_in_rate = rate;
        avutil.av_channel_layout_uninit(&AOutput.resample_in_layout);
        avutil.av_channel_layout_copy(&AOutput.resample_in_layout, &inLayout);
      }
      if (compensate && swresample.swr_set_compensation(AOutput.resample.get(), compensation, encRate) < 0)
        Log(llWarning, QStringLiteral("The resampler cannot compensate the audio drift"));
      const int room = std::max(swresample.swr_get_out_samples(AOutput.resample.get(), samples), 1);
      const bool planar = avutil.av_sample_fmt_is_planar(enc->sample_fmt);
      const int planes = planar ? encChannels : 1;
      const size_t planeSize = static_cast<size_t>(room) * avutil.av_get_bytes_per_sample(enc->sample_fmt) *
                               static_cast<size_t>(planar ? 1 : encChannels);
      AOutput.resampled.resize(planeSize * static_cast<size_t>(planes));
      std::vector<uint8_t*> out(static_cast<size_t>(planes));
      for (int p = 0; p < planes; ++p) out[static_cast<size_t>(p)] = AOutput.resampled.data() + planeSize * p;
      const int got = swresample.swr_convert(AOutput.resample.get(), out.data(), room,
                                             const_cast<const uint8_t**>(data), samples);
      if (got < 0) {
        if (Fexit_on_error) throw FFmpegException(QStringLiteral("av_audio_convert() failed"));
        Log(llError, QStringLiteral("av_audio_convert() failed"));
        return;
      }
      if (got > 0 &&
          avutil.av_audio_fifo_write(setup.Fifo.get(), reinterpret_cast<void**>(out.data()), got) < got)
        throw FFmpegException(QStringLiteral("av_fifo_realloc2() failed"));
    } else if (samples > 0) {
      if (avutil.av_audio_fifo_write(setup.Fifo.get(), reinterpret_cast<void**>(const_cast<uint8_t**>(data)),
                                     samples) < samples)
        throw FFmpegException(QStringLiteral("av_fifo_realloc2() failed"));
    }
    if (AOutput.start_drop > 0) {
      // What came before the start of a sound that cannot be placed later.
      const int drop = static_cast<int>(std::min<int64_t>(AOutput.start_drop, avutil.av_audio_fifo_size(setup.Fifo.get())));
      avutil.av_audio_fifo_drain(setup.Fifo.get(), drop);
      AOutput.start_drop -= drop;
      AOutput.sync_opts += drop;
      if (Fverbose > 2) Log(llVerbose, Format("discarding %d audio samples", drop));
    }
  } catch (const std::bad_alloc&) {
    throw FFmpegException(QStringLiteral("Out of memory in do_audio_out"));
  }
  EncodeAudioFifo(AOutput, false);
}

// A container that times its sound by the samples alone plays the encoder's
// first sample, its priming included, with the first picture. Once, at the
// start, the output's sample clock begins after the priming, and the sound
// is moved to its own time from there. Returns the samples that must come in
// front of the first ones (negative: the first ones to leave out); with
// "async" the synchronisation does that itself from the clock.
int64_t TCustomFFmpeg::AlignSoundStart(TAVOutputStream& AOutput, double AIpts) {
  TOutputStreamSetup& setup = *AOutput.setup;
  if (setup.SoundStartAligned) return 0;
  setup.SoundStartAligned = true;
  if (!TimesSoundBySamples(Foutput_files[static_cast<size_t>(AOutput.file_index)]->oformat)) return 0;
  const int64_t priming = std::max(AOutput.enc->initial_padding, 0);
  if (Faudio_sync_method != 0) {
    AOutput.sync_opts = priming;
    return 0;
  }
  return std::llround(AIpts * AOutput.enc->sample_rate) - priming;
}

// Puts ASamples of silence in front of the sound; the sound's first sample
// comes after them at its own time.
void TCustomFFmpeg::PadSoundStart(TAVOutputStream& AOutput, int64_t ASamples) {
  constexpr int Chunk = 16384;
  AVAudioFifo* fifo = AOutput.setup->Fifo.get();
  AOutput.sync_opts -= ASamples;
  if (Fverbose > 2) Log(llVerbose, Format("adding %lld audio samples of silence", static_cast<long long>(ASamples)));
  for (int64_t left = ASamples; left > 0; left -= Chunk) {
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
    const int available = avutil.av_audio_fifo_size(fifo);
    int take = 0;
    if (variable) {
      if (available == 0) break;
      take = available;
    } else if (available >= frameSize) {
      take = frameSize;
    } else if (AFlush && available > 0) {
      take = available;
    } else {
      break;
    }
    const int count = variable || (take < frameSize && smallLast) ? take : frameSize;
    avutil.av_frame_unref(frame);
    frame->nb_samples = count;
    frame->format = enc->sample_fmt;
    frame->sample_rate = enc->sample_rate;
    if (avutil.av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout) < 0 ||
        avutil.av_frame_get_buffer(frame, 0) < 0)
      throw FFmpegException(QStringLiteral("Out of memory in do_audio_out"));
    if (avutil.av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->extended_data), take) < take)
      throw FFmpegException(QStringLiteral("frame_bytes invalid."));
    if (take < count)
      avutil.av_samples_set_silence(frame->extended_data, take, count - take, enc->ch_layout.nb_channels,
                                    enc->sample_fmt);
    frame->pts = AOutput.sync_opts;
    EncodeAndWrite(AOutput, frame);
    AOutput.sync_opts += count;
    if (!variable && take < frameSize) break;
  }
}
