// Display and timing: SDL's set-up for the caller's window, the video mode,
// the refresh timer, the timing of the queued pictures (late ones are
// dropped), subtitles blended on a copy of the picture, and the picture drawn
// to fit the area.
#include "FFPlayPrivate.h"

#include "runtime/MyUtils.h"

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

using namespace ffplay;

void TSDLWindowFree::operator()(SDL_Window* AWindow) const { sdl.SDL_DestroyWindow(AWindow); }
void TSDLRendererFree::operator()(SDL_Renderer* ARenderer) const { sdl.SDL_DestroyRenderer(ARenderer); }
void TSDLTextureFree::operator()(SDL_Texture* ATexture) const { sdl.SDL_DestroyTexture(ATexture); }

// ---------------------------------------------------------------------------
// Picture geometry

TPictureRect ffplay::FitPicture(int AAreaWidth, int AAreaHeight, float AAspect) {
  TPictureRect r;
  if (AAreaWidth <= 0 || AAreaHeight <= 0 || !(AAspect > 0)) return r;
  r.H = AAreaHeight;
  r.W = ShownWidth(r.H, AAspect) & ~1;
  if (r.W > AAreaWidth) {
    r.W = AAreaWidth;
    r.H = static_cast<int>(RoundEven(static_cast<float>(r.W) / AAspect)) & ~1;
  }
  r.X = (AAreaWidth - r.W) / 2;
  r.Y = (AAreaHeight - r.H) / 2;
  return r;
}

int ffplay::ShownWidth(int AHeight, float AAspect) {
  // Rounded as RoundEven rounds, before any conversion: a wild aspect may
  // give a width no integer holds.
  const double width = std::nearbyint(static_cast<double>(static_cast<float>(AHeight) * AAspect));
  if (!(width >= 1)) return 1;
  return width > MaxShownWidth ? MaxShownWidth : static_cast<int>(width);
}

TPictureSize ffplay::ShownSize(int AWidth, int AHeight, float AAspect) {
  if (AWidth <= 0 || AHeight <= 0) return {};
  if (!(AAspect > 0)) return {AWidth, AHeight};
  const int64_t widest = std::max<int64_t>(1, MaxDecodedPixels / AHeight);
  return {static_cast<int>(std::min<int64_t>(ShownWidth(AHeight, AAspect), widest)), AHeight};
}

float ffplay::DisplayAspect(float AAspectRatio, int AAreaWidth, int AAreaHeight, AVRational ASampleAspect, int AWidth,
                            int AHeight) {
  if (AAspectRatio < 0 && AAreaWidth != 0 && AAreaHeight != 0)
    return static_cast<float>(AAreaWidth) / static_cast<float>(AAreaHeight);
  if (AAspectRatio > 0) return AAspectRatio;
  float aspect = ASampleAspect.num && ASampleAspect.den ? static_cast<float>(av_q2d(ASampleAspect)) : 0.0f;
  if (!(aspect > 0)) aspect = 1.0f;
  return AHeight > 0 ? aspect * static_cast<float>(AWidth) / static_cast<float>(AHeight) : aspect;
}

// ---------------------------------------------------------------------------
// SDL and the window (the caller's thread, in Open)

namespace {

void SetSDLHints() {
  // Otherwise SDL turns SIGINT and SIGTERM into its quit event, and the
  // program would survive a terminate signal with only its preview stopped.
  sdl.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The software renderer draws into the window's own framebuffer (shared
  // memory of the X server), not through an OpenGL texture.
  sdl.SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Set here, before the playback's threads run: SDL's software renderer
  // would otherwise set and clear it itself while SDL's audio thread reads
  // the hints (SDL's hints have no lock). The pictures keep their own time.
  sdl.SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
}

// SDL's X11 driver ends the process on an id that is no X11 window, so the
// platform is checked before SDL sees a handle.
bool OnXcb(QString& AError) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  const QString platform = app ? QGuiApplication::platformName() : QStringLiteral("none");
  if (platform == QLatin1String("xcb")) return true;
  AError = ::Format("a window can only be used on the X11 (xcb) platform, this program runs on '%s'",
                    platform.toUtf8().constData());
  return false;
}

}  // namespace

bool TCustomPlayer::InitSDLForWindow(WId AHandle, QString& AError) {
  SetSDLHints();
  if (AHandle != 0 && !OnXcb(AError)) return false;
  if (!TakeSDLVideo(AError)) return false;
  const char* videoDriver = sdl.SDL_GetCurrentVideoDriver();
  // SDL's X11 driver wakes its event wait when an event is pushed, for a
  // window it made; others (the dummy driver) poll inside the wait.
  FSDLWakesItsWait = videoDriver && std::strcmp(videoDriver, "x11") == 0;
  if (AHandle != 0 && !AdoptWindow(AHandle, videoDriver, AError)) return false;
  // Without a sound device the audio stays closed (and says so when it
  // opens); the video still plays.
  if (!FDisableAudio && sdl.SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    std::lock_guard lock(FSDLLock);
    FSDLSubsystems |= SDL_INIT_AUDIO;
  }
  if (const char* audioDriver = sdl.SDL_GetCurrentAudioDriver())
    avutil.av_log(nullptr, AV_LOG_DEBUG, "using audio driver: %s\n", audioDriver);
  if (videoDriver) avutil.av_log(nullptr, AV_LOG_DEBUG, "using video driver: %s\n", videoDriver);
  return true;
}

bool TCustomPlayer::TakeSDLVideo(QString& AError) {
  // Subsystems are taken and given back one by one (not SDL_Quit), so that
  // other users of SDL in the process (the program's chime) keep theirs.
  if (sdl.SDL_InitSubSystem(SDL_INIT_TIMER | SDL_INIT_VIDEO) != 0) {
    AError = QString::fromUtf8(sdl.SDL_GetError());
    return false;
  }
  {
    std::lock_guard lock(FSDLLock);
    FSDLSubsystems = SDL_INIT_TIMER | SDL_INIT_VIDEO;
    const Uint32 base = sdl.SDL_RegisterEvents(ueCount);
    FEventBase = base == static_cast<Uint32>(-1) ? 0 : base;
  }
  if (FEventBase != 0) return true;
  AError = QStringLiteral("no SDL event types left");
  return false;
}

bool TCustomPlayer::AdoptWindow(WId AHandle, const char* AVideoDriver, QString& AError) {
  if (!AVideoDriver || std::strcmp(AVideoDriver, "x11") != 0) {
    AError = ::Format("SDL's video driver is '%s', a window needs 'x11'", AVideoDriver ? AVideoDriver : "");
    return false;
  }
  FWindow.reset(sdl.SDL_CreateWindowFrom(reinterpret_cast<const void*>(AHandle)));
  if (!FWindow) {
    AError = QString::fromUtf8(sdl.SDL_GetError());
    return false;
  }
  FOwnWindow = false;
  return true;
}

void TCustomPlayer::QuitSDL() {
  std::lock_guard lock(FSDLLock);
  if (FSDLSubsystems == 0 || !sdl.SDL_QuitSubSystem) return;
  sdl.SDL_QuitSubSystem(FSDLSubsystems);
  FSDLSubsystems = 0;
  FEventBase = 0;
}

// ---------------------------------------------------------------------------
// The video mode (play thread)

int TCustomPlayer::OpenVideoMode(TVideoState* AState, bool AForce) {
  int w, h;
  if (Fis_full_screen && Ffs_screen_width > 0) {
    w = Ffs_screen_width;
    h = Ffs_screen_height;
  } else if (FScreenWidth > 0 && FScreenHeight > 0) {
    w = FScreenWidth;
    h = FScreenHeight;
  } else if (AState->sink_width > 0 && AState->sink_height > 0) {
    w = AState->sink_width & ~1;
    h = AState->sink_height & ~1;
  } else {
    w = 640;
    h = 480;
  }
  if (!AForce && FRenderer && AState->width == w && AState->height == h) return 0;
  if (!FWindow) {
    const Uint32 flags = SDL_WINDOW_RESIZABLE | (Fis_full_screen ? SDL_WINDOW_FULLSCREEN : 0);
    FWindow.reset(sdl.SDL_CreateWindow("FFPlayer", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h, flags));
    FOwnWindow = true;
  } else if (FOwnWindow) {
    int ww = 0, wh = 0;
    sdl.SDL_GetWindowSize(FWindow.get(), &ww, &wh);
    if (ww != w || wh != h) sdl.SDL_SetWindowSize(FWindow.get(), w, h);
  }
  if (FWindow && !FRenderer) FRenderer.reset(sdl.SDL_CreateRenderer(FWindow.get(), -1, SDL_RENDERER_SOFTWARE));
  if (!FWindow || !FRenderer) {
    ReportError(QStringLiteral("SDL: could not set video mode."), false);
    return -1;
  }
  AState->width = w;
  AState->height = h;
  return 0;
}

void TCustomPlayer::CloseVideoMode() {
  FAudioTexture.reset();
  FAudioTextureWidth = FAudioTextureHeight = 0;
  FVideoTexture.reset();
  FVideoTextureWidth = FVideoTextureHeight = 0;
  FRenderer.reset();
  FWindow.reset();
  FOwnWindow = false;
}

void TCustomPlayer::HandleResize(TVideoState* AState, int AWidth, int AHeight) {
  if (AWidth <= 0 || AHeight <= 0) return;
  FScreenWidth = AWidth;
  FScreenHeight = AHeight;
  // SDL learns the new size of a window it did not make only from us.
  if (FWindow && !FOwnWindow) sdl.SDL_SetWindowSize(FWindow.get(), AWidth, AHeight);
  if (OpenVideoMode(AState, false) == 0) Redraw(AState);
}

// ---------------------------------------------------------------------------
// Timing

namespace {

// The clock reads whole microseconds, the pictures' times are sums of
// seconds: a time is reached once the clock is within half a microsecond of it.
bool Reached(int64_t ANowUs, double ATime) { return ATime * 1000000.0 <= static_cast<double>(ANowUs) + 0.5; }
bool Passed(int64_t ANowUs, double ATime) { return ATime * 1000000.0 < static_cast<double>(ANowUs) - 0.5; }

}  // namespace

double TVideoState::ComputeTargetTime(double APTS) {
  if (!schedule) {
    // The first picture after a flush: due now.
    const double now = Now();
    schedule = TSchedule{now, now};
  }
  double delay = frame_last_pts ? APTS - *frame_last_pts : frame_last_delay;
  if (delay <= 0 || delay >= NoSyncThreshold) delay = frame_last_delay;  // a jump: keep the last interval
  else frame_last_delay = delay;
  frame_last_pts = APTS;
  if ((av_sync_type == AV_SYNC_AUDIO_MASTER && HasAudio()) || av_sync_type == AV_SYNC_EXTERNAL_CLOCK) {
    // Catch up with the master clock by showing at once, or hold the
    // picture longer when ahead.
    const double diff = GetVideoClock() - GetMasterClock();
    const double threshold = std::max(SyncThreshold, delay);
    if (std::fabs(diff) < NoSyncThreshold) {
      if (diff <= -threshold) delay = 0;
      else if (diff >= threshold) delay = 2 * delay;
    }
  }
  schedule->frame_timer += delay;
  return schedule->frame_timer;
}

void TVideoState::PauseSchedule(double ANow) {
  std::lock_guard lock(pictq_mutex);
  if (schedule) schedule->in_step_at = ANow;
}

void TVideoState::ResumeSchedule(double ANow) {
  // The pictures still to come are due as much later as the schedule stood still.
  std::lock_guard lock(pictq_mutex);
  if (!schedule) return;
  const double stood = std::max(0.0, ANow - schedule->in_step_at);
  schedule->frame_timer += stood;
  for (int i = 0, at = pictq_rindex; i < pictq_size; ++i, at = (at + 1) % PictureQueueSize)
    pictq[static_cast<size_t>(at)].target_clock += stood;
  schedule->in_step_at = ANow;
}

void TVideoState::RefreshThreadProc() {
  while (!abort_request) {
    wake.CountPass();
    if (refresh.exchange(1) != 1) Owner->PushUserEvent(ueRefresh, reinterpret_cast<intptr_t>(this));
    if (RefreshIdle()) {
      // The refresh just asked for draws what the pause or the end leaves.
      SyncAudioDevice();
      wake.SleepUntil([this] { return abort_request || !RefreshIdle(); });
      continue;
    }
    const int period = HasAudio() && show_audio ? std::max(1, Owner->Frdftspeed.load()) : 5;
    std::this_thread::sleep_for(std::chrono::milliseconds(period));
  }
}

bool TVideoState::RefreshIdle() {
  // The end, once reached, is reported by a refresh (also while paused).
  if (!EventEOF && !IsDevice && !IsImage2 && PlayedOut()) return false;
  if (paused) {
    if (!HasVideo()) return true;
    const bool decoderIdle = VideoDecoderIdle();
    std::lock_guard lock(pictq_mutex);
    return decoderIdle && pictq_size == 0;
  }
  return Ended();
}

bool TVideoState::Asleep() {
  const int threads = 2 + (HasVideo() ? 1 : 0) + (HasSubtitle() ? 1 : 0);
  if (wake.Sleepers() + (videoq.Waiting() ? 1 : 0) + (subtitleq.Waiting() ? 1 : 0) != threads) return false;
  std::lock_guard lock(audio_dev_lock);
  return audio_dev == 0;
}

bool TVideoState::PlayedOut() {
  if (!ReachEOF) return false;
  if (!HasVideo()) return true;
  if (!video_at_end) return false;
  std::lock_guard lock(pictq_mutex);
  return pictq_size == 0;
}

bool TVideoState::Ended() {
  if (!EventEOF) return false;
  if (HasAudio() && !audio_starved) return false;
  if (!HasVideo()) return true;
  {
    std::lock_guard lock(pictq_mutex);
    if (pictq_size > 0) return false;
  }
  // The video clock runs on past the last picture to the end of the file,
  // whose position is the last report.
  return Duration <= 0 || Owner->FLastPTS == Duration;
}

void TCustomPlayer::RefreshVideo(TVideoState* AState) {
  TVideoState* is = AState;
  if (!is->HasVideo()) {
    if (is->HasAudio()) {
      DisplayVideo(is, nullptr, 0);
      UpdatePosition();
    }
    return;
  }
  bool dropped = false, shown = false;
  const auto dropFirst = [is] {
    is->pictq[is->pictq_rindex].frame.reset();
    is->pictq_rindex = (is->pictq_rindex + 1) % PictureQueueSize;
    --is->pictq_size;
    is->pictq_cond.notify_all();
  };
  for (;;) {
    TVideoPicture* vp;
    {
      std::lock_guard lock(is->pictq_mutex);
      if (is->pictq_size == 0) break;
      vp = &is->pictq[is->pictq_rindex];
      // While a seek waits for its first picture, what is queued comes from
      // before it: neither shown nor taken into the clock.
      if (is->seek_req || is->seek_done) {
        dropFirst();
        dropped = true;
        continue;
      }
      const int64_t nowUs = NowMicroseconds();
      const double now = static_cast<double>(nowUs) / 1000000.0;
      if (!Reached(nowUs, vp->target_clock)) return;
      is->video_current_pts = vp->pts;
      is->video_current_pts_drift = vp->pts - now;
      is->video_current_pos = vp->pos;
      is->video_clock_set = true;
      if (is->schedule) is->schedule->in_step_at = now;
      const double nextTarget = is->pictq_size > 1 ? is->pictq[(is->pictq_rindex + 1) % PictureQueueSize].target_clock
                                                   : vp->target_clock + vp->duration;
      // A step shows the very next picture, however late the machine is.
      if (Fframedrop && !FStep && Passed(nowUs, nextTarget) && !is->IsDevice) {
        is->skip_frames *= 1.05f;
        // A paused playback keeps the last picture it has, however late: no
        // later one comes to take its place.
        if (is->pictq_size > 1 || (Passed(nowUs, nextTarget + 0.5) && !is->paused)) {
          dropFirst();
          dropped = true;
          continue;
        }
      }
    }
    if (is->HasSubtitle()) is->ExpireSubtitles();
    // The picture at the read index is not written while it is queued.
    DisplayVideo(is, vp->frame.get(), vp->pts);
    shown = true;
    std::lock_guard lock(is->pictq_mutex);
    is->last_shown = std::move(vp->frame);
    is->last_shown_pts = vp->pts;
    is->pictq_rindex = (is->pictq_rindex + 1) % PictureQueueSize;
    --is->pictq_size;
    is->pictq_cond.notify_all();
    break;
  }
  // A picture shown is reported at once, late ones dropped before it or not:
  // a paused player has settled only when its last picture's position is out.
  if (shown || !dropped) UpdatePosition();
}

// Subtitles whose time is over leave; a new subtitle stream empties the queue.
void TVideoState::ExpireSubtitles() {
  std::lock_guard lock(subpq_mutex);
  const auto dropFirst = [this] {
    FreeSubPicture(subpq[subpq_rindex]);
    subpq_rindex = (subpq_rindex + 1) % SubPictureQueueSize;
    --subpq_size;
  };
  if (subtitle_stream_changed) {
    while (subpq_size > 0) dropFirst();
    subtitle_stream_changed = 0;
    subpq_cond.notify_all();
    return;
  }
  if (subpq_size == 0) return;
  const TSubPicture& sp = subpq[subpq_rindex];
  const TSubPicture* sp2 = subpq_size > 1 ? &subpq[(subpq_rindex + 1) % SubPictureQueueSize] : nullptr;
  const double current = video_current_pts;
  if (current > sp.pts + sp.sub.end_display_time / 1000.0 ||
      (sp2 && current > sp2->pts + sp2->sub.start_display_time / 1000.0)) {
    dropFirst();
    subpq_cond.notify_all();
  }
}

// ---------------------------------------------------------------------------
// Drawing

void TCustomPlayer::DisplayVideo(TVideoState* AState, const AVFrame* AFrame, double APTS) {
  if (FDisableDisplay) return;
  if (OpenVideoMode(AState, false) < 0) return;
  if (AState->HasAudio() && AState->show_audio) DisplayAudio(AState);
  else if (AFrame) DisplayPicture(AState, AFrame, APTS);
}

void TCustomPlayer::Redraw(TVideoState* AState) {
  if (FDisableDisplay) return;
  if (AState->HasVideo() && !(AState->HasAudio() && AState->show_audio)) {
    // The picture last shown; the queue's pictures are not due yet.
    TAVFramePtr frame;
    double pts = 0;
    {
      std::lock_guard lock(AState->pictq_mutex);
      if (AState->last_shown) frame.reset(avutil.av_frame_clone(AState->last_shown.get()));
      pts = AState->last_shown_pts;
    }
    if (OpenVideoMode(AState, false) < 0) return;
    if (frame) DisplayPicture(AState, frame.get(), pts);
    else ClearScreen();
    return;
  }
  if (AState->HasAudio() && AState->show_audio) DisplayVideo(AState, nullptr, 0);
  else if (OpenVideoMode(AState, false) == 0) ClearScreen();
}

void TCustomPlayer::ClearScreen() {
  if (!FRenderer) return;
  sdl.SDL_SetRenderDrawColor(FRenderer.get(), 0, 0, 0, 255);
  sdl.SDL_RenderClear(FRenderer.get());
  sdl.SDL_RenderPresent(FRenderer.get());
}

void TCustomPlayer::DisplayPicture(TVideoState* AState, const AVFrame* AFrame, double APTS) {
  TVideoState* is = AState;
  if (!FRenderer || !AFrame) return;
  const int w = AFrame->width, h = AFrame->height;
  if (!FVideoTexture || FVideoTextureWidth != w || FVideoTextureHeight != h) {
    FVideoTexture.reset(
        sdl.SDL_CreateTexture(FRenderer.get(), SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, w, h));
    FVideoTextureWidth = FVideoTexture ? w : 0;
    FVideoTextureHeight = FVideoTexture ? h : 0;
    if (!FVideoTexture) return;
  }
  const float aspect = DisplayAspect(FAspectRatio, is->width, is->height, AFrame->sample_aspect_ratio, w, h);

  // Subtitles are blended into a copy, so that a redraw starts from the
  // clean picture again.
  const AVFrame* shown = AFrame;
  TAVFramePtr blended;
  if (is->HasSubtitle()) {
    std::lock_guard lock(is->subpq_mutex);
    if (is->subpq_size > 0) {
      const TSubPicture& sp = is->subpq[is->subpq_rindex];
      if (APTS >= sp.pts + sp.sub.start_display_time / 1000.0) {
        blended.reset(avutil.av_frame_alloc());
        if (blended) {
          blended->format = AFrame->format;
          blended->width = w;
          blended->height = h;
          if (avutil.av_frame_get_buffer(blended.get(), 0) >= 0 && avutil.av_frame_copy(blended.get(), AFrame) >= 0) {
            for (unsigned i = 0; i < sp.sub.num_rects; ++i)
              BlendSubtitleRect(blended->data, blended->linesize, sp.sub.rects[i], w, h);
            shown = blended.get();
          }
        }
      }
    }
  }
  sdl.SDL_UpdateYUVTexture(FVideoTexture.get(), nullptr, shown->data[0], shown->linesize[0], shown->data[1],
                           shown->linesize[1], shown->data[2], shown->linesize[2]);
  const TPictureRect r = FitPicture(is->width, is->height, aspect);
  const SDL_Rect rect{is->xleft + r.X, is->ytop + r.Y, r.W, r.H};
  sdl.SDL_SetRenderDrawColor(FRenderer.get(), 0, 0, 0, 255);
  sdl.SDL_RenderClear(FRenderer.get());
  sdl.SDL_RenderCopy(FRenderer.get(), FVideoTexture.get(), nullptr, &rect);
  sdl.SDL_RenderPresent(FRenderer.get());
}
