// The audio path: SDL's audio callback decodes on demand, converts to the
// device's 16-bit samples, follows the master clock, mutes or mixes at the
// volume, and keeps the last samples for the audio display. Also the clocks,
// and the audio display itself (waveform and spectrum).
#include "FFPlayPrivate.h"

#include "runtime/MyUtils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

using namespace ffplay;

namespace {

const uint8_t Silence[SilenceBytes] = {};

}  // namespace

// ---------------------------------------------------------------------------
// The callback (SDL's audio thread)

void SDLCALL TVideoState::AudioCallbackEntry(void* AOpaque, Uint8* AStream, int ALength) {
  static_cast<TVideoState*>(AOpaque)->AudioCallback(AStream, ALength);
}

void TVideoState::AudioCallback(uint8_t* AStream, int ALength) {
  std::memset(AStream, 0, static_cast<size_t>(ALength));  // SDL 2 hands over an unfilled buffer
  TCustomPlayer* player = Owner;
  {
    std::lock_guard lock(sample_lock);
    last_audio_callback = NowMicroseconds();
  }
  wake.CountPass();
  while (ALength > 0) {
    if (audio_buf_index >= audio_buf_size) {
      double pts = 0;
      const int size = DecodeAudioFrame(pts);
      if (audioq.Aborted()) return;
      audio_starved = size < 0 && !paused;
      if (size < 0) {
        // Paused or nothing queued: a short piece of silence.
        audio_buf = Silence;
        audio_buf_size = SilenceBytes;
      } else {
        if (show_audio) StoreSamplesForDisplay(audio_buf, size);
        audio_buf_size = SynchronizeAudio(size, pts);
      }
      audio_buf_index = 0;
    }
    const int n = std::min(audio_buf_size - audio_buf_index, ALength);
    if (!player->FMute)
      sdl.SDL_MixAudioFormat(AStream, audio_buf + audio_buf_index, AUDIO_S16SYS, static_cast<Uint32>(n),
                             player->FAudioVolume);
    audio_buf_index += n;
    AStream += n;
    ALength -= n;
  }
}

int TVideoState::DecodeAudioFrame(double& APTS) {
  AVCodecContext* dec = audio_dec.get();
  if (!audio_frame) audio_frame.reset(avutil.av_frame_alloc());
  if (!audio_frame) return -1;
  for (;;) {
    // What the packet sent last still holds comes first.
    const int ret = avcodec.avcodec_receive_frame(dec, audio_frame.get());
    if (ret >= 0) {
      const AVStream* st = audio_st;
      std::optional<double> start;
      if (audio_frame->pts != AV_NOPTS_VALUE) start = static_cast<double>(audio_frame->pts) * av_q2d(st->time_base);
      if (!AudioFrameWanted(audio_frame.get(), start)) {
        avutil.av_frame_unref(audio_frame.get());
        continue;
      }
      if (start) audio_clock = *start;
      const int size = ConvertAudioFrame(audio_frame.get());
      avutil.av_frame_unref(audio_frame.get());
      if (size <= 0) continue;
      APTS = audio_clock;
      audio_clock = audio_clock + static_cast<double>(size) / (2.0 * audio_tgt_channels * audio_tgt_freq);
      return size;
    }
    if (paused || audioq.Aborted()) return -1;
    // The callback never waits for the read thread: an empty queue is silence.
    TAVPacketPtr packet;
    bool flush = false;
    if (audioq.Get(packet, flush, false) <= 0) return -1;
    if (flush) {
      FlushAudioDecoder(packet.get());
      continue;
    }
    if (avcodec.avcodec_send_packet(dec, packet.get()) < 0)
      LoggerInstance().Log(Owner, llInfo, "avcodec_decode_audio2() failed");
  }
}

void TVideoState::FlushAudioDecoder(const AVPacket* AFlush) {
  avcodec.avcodec_flush_buffers(audio_dec.get());
  audio_skip_to.reset();
  if (AFlush && AFlush->pts != AV_NOPTS_VALUE) audio_skip_to = static_cast<double>(AFlush->pts) / 1000000.0;
  audio_flush_pending = false;
}

bool TVideoState::AudioFrameWanted(const AVFrame* AFrame, std::optional<double> AStart) {
  if (audio_flush_pending) return false;  // decoded before a seek: the old place
  if (!audio_skip_to) return true;
  // After a seek by time the sound starts where the pictures do: the frames
  // that end before the target are left out.
  if (AStart && AFrame->sample_rate > 0 &&
      *AStart + static_cast<double>(AFrame->nb_samples) / AFrame->sample_rate <= *audio_skip_to)
    return false;
  audio_skip_to.reset();
  return true;
}

int TVideoState::ConvertAudioFrame(const AVFrame* AFrame) {
  AVChannelLayout layout{};
  if (AFrame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || AFrame->ch_layout.nb_channels == 0)
    avutil.av_channel_layout_default(&layout, std::max(1, AFrame->ch_layout.nb_channels));
  else
    avutil.av_channel_layout_copy(&layout, &AFrame->ch_layout);
  if (!swr_ctx || AFrame->format != swr_src_fmt || AFrame->sample_rate != swr_src_rate ||
      avutil.av_channel_layout_compare(&layout, &swr_src_layout) != 0) {
    swr_ctx.reset();
    AVChannelLayout target{};
    avutil.av_channel_layout_default(&target, audio_tgt_channels);
    SwrContext* swr = nullptr;
    int ret = swresample.swr_alloc_set_opts2(&swr, &target, AV_SAMPLE_FMT_S16, audio_tgt_freq, &layout,
                                             static_cast<AVSampleFormat>(AFrame->format), AFrame->sample_rate, 0,
                                             nullptr);
    if (ret >= 0) ret = swresample.swr_init(swr);
    avutil.av_channel_layout_uninit(&target);
    if (ret < 0) {
      swresample.swr_free(&swr);
      const char* name = avutil.av_get_sample_fmt_name(static_cast<AVSampleFormat>(AFrame->format));
      Owner->ReportError(Format("Cannot convert %s sample format to %s sample format", name ? name : "?",
                                avutil.av_get_sample_fmt_name(AV_SAMPLE_FMT_S16)),
                         false);
      avutil.av_channel_layout_uninit(&layout);
      return -1;
    }
    swr_ctx.reset(swr);
    swr_src_fmt = AFrame->format;
    swr_src_rate = AFrame->sample_rate;
    avutil.av_channel_layout_uninit(&swr_src_layout);
    avutil.av_channel_layout_copy(&swr_src_layout, &layout);
  }
  avutil.av_channel_layout_uninit(&layout);

  const int bytesPerFrame = 2 * audio_tgt_channels;
  const int outCount = swresample.swr_get_out_samples(swr_ctx.get(), AFrame->nb_samples) + 256;
  // Room for the converted samples and for lengthening them by the most
  // that synchronisation adds.
  const size_t room = static_cast<size_t>(outCount) * bytesPerFrame * (100 + SampleCorrectionPercentMax) / 100 +
                      static_cast<size_t>(bytesPerFrame);
  if (audio_buf1.size() < room) audio_buf1.resize(room);
  uint8_t* out[1] = {audio_buf1.data()};
  const int n = swresample.swr_convert(swr_ctx.get(), out, outCount,
                                       const_cast<const uint8_t**>(AFrame->extended_data), AFrame->nb_samples);
  if (n < 0) {
    Owner->ReportError(QStringLiteral("av_audio_convert() failed"), false);
    return -1;
  }
  audio_buf = audio_buf1.data();
  return n * bytesPerFrame;
}

int TVideoState::SynchronizeAudio(int ASize, double APTS) {
  (void)APTS;
  if (!((av_sync_type == AV_SYNC_VIDEO_MASTER && HasVideo()) || av_sync_type == AV_SYNC_EXTERNAL_CLOCK)) return ASize;
  const double diff = GetAudioClock() - GetMasterClock();
  if (diff >= NoSyncThreshold) {
    // Too far apart to follow: start measuring again.
    audio_diff_avg_count = 0;
    audio_diff_cum = 0;
    return ASize;
  }
  audio_diff_cum = diff + audio_diff_avg_coef * audio_diff_cum;
  if (audio_diff_avg_count < AudioDiffAverageCount) {
    ++audio_diff_avg_count;
    return ASize;
  }
  const double average = audio_diff_cum * (1.0 - audio_diff_avg_coef);
  if (std::fabs(average) < audio_diff_threshold) return ASize;
  const int n = 2 * audio_tgt_channels;
  int wanted = ASize + static_cast<int>(RoundEven(diff * audio_tgt_freq)) * n;
  const int minSize = ((ASize / n) * (100 - SampleCorrectionPercentMax) / 100) * n;
  const int maxSize = ((ASize / n) * (100 + SampleCorrectionPercentMax) / 100) * n;
  wanted = std::clamp(wanted, minSize, maxSize);
  if (wanted > ASize) {
    // Lengthen with copies of the last sample frame; the buffer has room
    // for the most this adds.
    uint8_t* samples = audio_buf1.data();
    for (int at = ASize; at + n <= wanted; at += n) std::memcpy(samples + at, samples + ASize - n, static_cast<size_t>(n));
  }
  return wanted;
}

void TVideoState::StoreSamplesForDisplay(const uint8_t* ASamples, int ASize) {
  const int16_t* samples = reinterpret_cast<const int16_t*>(ASamples);
  int count = ASize / 2;
  std::lock_guard lock(sample_lock);
  while (count > 0) {
    const int n = std::min(count, SampleArraySize - sample_array_index);
    std::memcpy(sample_array.data() + sample_array_index, samples, static_cast<size_t>(n) * 2);
    samples += n;
    count -= n;
    sample_array_index += n;
    if (sample_array_index >= SampleArraySize) sample_array_index = 0;
  }
}

// ---------------------------------------------------------------------------
// The sound device (any thread)

void TVideoState::SyncAudioDevice() {
  // Logged once the lock is let go (a handler of the log runs no code of ours under it).
  QString failure;
  {
    std::lock_guard lock(audio_dev_lock);
    if (audio_spec.freq == 0) return;  // no sound stream
    const bool play = !paused && !Owner->FQuitRequested && !(ReachEOF && audio_starved);
    if (!play) {
      if (audio_dev) sdl.SDL_CloseAudioDevice(audio_dev);  // waits for the callback to return
      audio_dev = 0;
      audio_playing = false;
      return;
    }
    if (!audio_dev) {
      // Exactly the format the samples are converted to: SDL converts to the device's.
      SDL_AudioSpec wanted = audio_spec, obtained{};
      audio_dev = sdl.SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
      if (!audio_dev) failure = QStringLiteral("SDL_OpenAudio() failed: ") + QString::fromUtf8(sdl.SDL_GetError());
    }
    if (audio_dev) {
      if (!audio_playing) sdl.SDL_PauseAudioDevice(audio_dev, 0);
      audio_playing = true;
    }
  }
  if (!failure.isEmpty()) LogError(failure);
}

// ---------------------------------------------------------------------------
// Clocks (any thread)

double TVideoState::GetAudioClock() const {
  double pts = audio_clock;
  const int bytesPerSecond = audio_tgt_freq * 2 * audio_tgt_channels;
  if (HasAudio() && bytesPerSecond > 0)
    pts -= static_cast<double>(audio_buf_size - audio_buf_index) / bytesPerSecond;
  return pts;
}

double TVideoState::GetVideoClock() const {
  if (!video_clock_set) return static_cast<double>(StartTime) / 1000000.0;  // no picture taken yet
  if (paused) return video_current_pts;
  return video_current_pts_drift + Now();
}

double TVideoState::GetExternalClock() const {
  return static_cast<double>(NowMicroseconds() - external_clock_origin) * 0.000001;
}

void TVideoState::ResetExternalClock(double APosition) {
  external_clock_origin = NowMicroseconds() - RoundEven(APosition * 1000000.0);
}

double TVideoState::GetMasterClock() const {
  switch (av_sync_type) {
    case AV_SYNC_VIDEO_MASTER:
      return HasVideo() ? GetVideoClock() : GetAudioClock();
    case AV_SYNC_AUDIO_MASTER:
      return HasAudio() ? GetAudioClock() : GetVideoClock();
    case AV_SYNC_EXTERNAL_CLOCK:
      break;
  }
  return GetExternalClock();
}

// ---------------------------------------------------------------------------
// The audio display (play thread)

namespace {

constexpr uint32_t Black = 0xFF000000u, White = 0xFFFFFFFFu;

// The sample at AIndex of the display's ring, wrapped (also below 0).
int RingSample(const int16_t* ASamples, int AIndex) {
  return ASamples[((AIndex % SampleArraySize) + SampleArraySize) % SampleArraySize];
}

// The transform's size for an area AHeight pixels high: 2^bits >= 2 x height.
int RdftBitsFor(int AHeight) {
  int bits = 1;
  while ((1 << bits) < 2 * AHeight) ++bits;
  return bits;
}

void SizeAudioCanvas(TVideoState& AState, int AWidth, int AHeight) {
  if (AState.audio_canvas_width == AWidth && AState.audio_canvas_height == AHeight) return;
  AState.audio_canvas.assign(static_cast<size_t>(AWidth) * AHeight, Black);
  AState.audio_canvas_width = AWidth;
  AState.audio_canvas_height = AHeight;
  AState.xpos = 0;
}

// Where a playing display starts in the ring (per channel): at least AUsed
// samples before those the device plays now.
int PlayingStart(const TVideoState& AState, int AUsed, int AChannels, std::optional<int64_t> ALastCallback) {
  int delay = (AState.audio_buf_size - AState.audio_buf_index) / (2 * AChannels);
  if (ALastCallback) {
    // The samples the device took since the last callback are on the way out.
    const int32_t elapsed = static_cast<int32_t>(NowMicroseconds() - *ALastCallback);
    delay -= static_cast<int>(static_cast<int64_t>(elapsed) * AState.audio_tgt_freq / 1000000);
  }
  delay = std::max(delay + 2 * AUsed, AUsed);
  return ((AState.sample_array_index - delay * AChannels) % SampleArraySize + SampleArraySize) % SampleArraySize;
}

// A start at a rising edge before AStart, so that a steady tone stands still.
int RisingEdge(const int16_t* ASamples, int AStart, int AChannels) {
  int start = AStart, best = INT_MIN;
  for (int i = 0; i < 1000; i += AChannels) {
    const int idx = (SampleArraySize + start - i) % SampleArraySize;
    const int a = RingSample(ASamples, idx), b = RingSample(ASamples, idx + 4 * AChannels),
              c = RingSample(ASamples, idx + 5 * AChannels), d = RingSample(ASamples, idx + 9 * AChannels);
    const int score = a - d;
    if (best < score && (b ^ c) < 0) {
      best = score;
      start = idx;
    }
  }
  return start;
}

// One band per channel, each with its centre line; lines between the bands.
void DrawWaveform(TVideoState& AState, const int16_t* ASamples, int AStart, int AChannels) {
  const int width = AState.width, height = AState.height;
  std::vector<uint32_t>& canvas = AState.audio_canvas;
  auto pixel = [&](int AX, int AY) -> uint32_t& { return canvas[static_cast<size_t>(AY) * width + AX]; };
  std::fill(canvas.begin(), canvas.end(), Black);
  const int h = height / AChannels;
  const int h2 = (h * 9) / 20;
  for (int ch = 0; ch < AChannels; ++ch) {
    int i = AStart + ch;
    const int centre = ch * h + h / 2;
    for (int x = 0; x < width; ++x, i += AChannels) {
      int y = (RingSample(ASamples, i) * h2) >> 15;
      int top = centre;
      if (y < 0) {
        y = -y;
        top = centre - y;
      }
      for (int row = std::max(0, top); row < std::min(height, top + y); ++row) pixel(x, row) = White;
    }
  }
  for (int ch = 1; ch < AChannels; ++ch)
    for (int x = 0; x < width; ++x) pixel(x, std::min(height - 1, ch * h)) = White;
}

// The transform of 2^ABits samples, made again when the area's height changed.
bool PrepareRdft(TVideoState& AState, int ABits) {
  if (ABits != AState.rdft_bits) {
    const size_t values = static_cast<size_t>(1) << ABits;  // 2 x the frequencies
    AState.rdft.reset(avcodec.av_rdft_init(ABits, DFT_R2C));
    AState.rdft_stride = (values + 15) & ~size_t{15};
    AState.rdft_data.reset(static_cast<float*>(avutil.av_mallocz(sizeof(float) * 2 * AState.rdft_stride)));
    AState.rdft_bits = AState.rdft && AState.rdft_data ? ABits : 0;
  }
  return AState.rdft && AState.rdft_data;
}

// The rows of the first ANbDisplay channels: the samples through a Welch
// window, transformed in place.
void TransformChannels(TVideoState& AState, const int16_t* ASamples, int AStart, int AChannels, int ANbFreq,
                       int ANbDisplay) {
  for (int ch = 0; ch < ANbDisplay; ++ch) {
    float* data = AState.rdft_data.get() + AState.rdft_stride * static_cast<size_t>(ch);
    int i = AStart + ch;
    for (int x = 0; x < 2 * ANbFreq; ++x, i += AChannels) {
      const double w = (x - ANbFreq) * (1.0 / ANbFreq);
      data[x] = static_cast<float>(RingSample(ASamples, i) * (1.0 - w * w));
    }
    avcodec.av_rdft_calc(AState.rdft.get(), data);
  }
}

// One column per refresh, scrolling across the area. A mono stream shows its
// one spectrum in both colour components.
bool DrawSpectrumColumn(TVideoState& AState, const int16_t* ASamples, int AStart, int AChannels, int ABits) {
  if (!PrepareRdft(AState, ABits)) return false;
  const int nbFreq = 1 << (ABits - 1), nbDisplay = std::min(AChannels, 2);
  TransformChannels(AState, ASamples, AStart, AChannels, nbFreq, nbDisplay);
  const int width = AState.width, height = AState.height;
  const double w = 1.0 / std::sqrt(static_cast<double>(nbFreq));
  const float* data0 = AState.rdft_data.get();
  const float* data1 = nbDisplay > 1 ? data0 + AState.rdft_stride : data0;
  auto level = [&](const float* AData, int ABin) {
    const double re = AData[2 * ABin], im = AData[2 * ABin + 1];
    return std::min(255, static_cast<int>(RoundEven(std::sqrt(w * std::sqrt(re * re + im * im)))));
  };
  for (int y = 1; y < height; ++y) {  // row 0 would land below the area
    const int a = level(data0, y), b = level(data1, y);
    AState.audio_canvas[static_cast<size_t>(height - y) * width + AState.xpos] =
        Black | static_cast<uint32_t>(a) << 16 | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>((a + b) / 2);
  }
  if (++AState.xpos >= width) AState.xpos = 0;
  return true;
}

// Draws the newest samples (the last ones while paused) into the canvas:
// the waveform, or one more column of the spectrum. False when the
// transform could not be made.
bool DrawAudioCanvas(TVideoState& AState) {
  const int bits = RdftBitsFor(AState.height);
  const int channels = std::max(1, AState.audio_channels.load());
  const int mode = AState.show_audio;
  std::lock_guard lock(AState.sample_lock);
  const int16_t* samples = AState.sample_array.data();
  if (!AState.paused) {
    const int used = mode == saWave ? AState.width : 1 << bits;
    const int start = PlayingStart(AState, used, channels, AState.last_audio_callback);
    AState.last_i_start = mode == saWave ? RisingEdge(samples, start, channels) : start;
  }
  if (mode == saWave) {
    DrawWaveform(AState, samples, AState.last_i_start, channels);
    return true;
  }
  return DrawSpectrumColumn(AState, samples, AState.last_i_start, channels, bits);
}

}  // namespace

void TCustomPlayer::DisplayAudio(TVideoState* AState) {
  TVideoState* is = AState;
  const int width = is->width, height = is->height;
  if (width <= 0 || height <= 0 || !FRenderer) return;
  SizeAudioCanvas(*is, width, height);
  if (!FAudioTexture || FAudioTextureWidth != width || FAudioTextureHeight != height) {
    FAudioTexture.reset(sdl.SDL_CreateTexture(FRenderer.get(), SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                              width, height));
    FAudioTextureWidth = FAudioTexture ? width : 0;
    FAudioTextureHeight = FAudioTexture ? height : 0;
    if (!FAudioTexture) return;
  }
  if (!DrawAudioCanvas(*is)) return;
  sdl.SDL_UpdateTexture(FAudioTexture.get(), nullptr, is->audio_canvas.data(), width * 4);
  const SDL_Rect rect{is->xleft, is->ytop, width, height};
  sdl.SDL_SetRenderDrawColor(FRenderer.get(), 0, 0, 0, 255);
  sdl.SDL_RenderClear(FRenderer.get());
  sdl.SDL_RenderCopy(FRenderer.get(), FAudioTexture.get(), nullptr, &rect);
  sdl.SDL_RenderPresent(FRenderer.get());
}
