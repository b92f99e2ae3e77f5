// The player component: options, the public operations, the event ring and
// the event and play threads.
#include "FFPlayPrivate.h"

#include "runtime/MyUtils.h"

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <pthread.h>

using namespace ffplay;

namespace {

// SDL's names of the drivers a TAudioDriver or TVideoDriver stands for.
const char* const AudioDriverNames[] = {"", "pulseaudio", "alsa"};
const char* const VideoDriverNames[] = {"", "x11", "x11"};

void SetCurrentThreadName(const char* AName) { pthread_setname_np(pthread_self(), AName); }

// Tries to take ALock about AMilliseconds long, in steps of a millisecond (a
// timed lock of the C library is one that ThreadSanitizer cannot follow).
bool TryLockFor(std::mutex& ALock, int AMilliseconds) {
  for (int step = 0; step < AMilliseconds; ++step) {
    if (ALock.try_lock()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ALock.try_lock();
}

// About AMilliseconds of WaitPumping (counted in steps, not read from a clock):
// true when ADone() holds.
bool WaitPumpingFor(const std::function<bool()>& ADone, int AMilliseconds) {
  int steps = 0;
  WaitPumping([&] { return ADone() || ++steps > AMilliseconds; });
  return ADone();
}

}  // namespace

// ---------------------------------------------------------------------------
// TManualEvent

void TManualEvent::Set() {
  std::lock_guard lock(FLock);
  FSignalled = true;
  FCond.notify_all();
}

void TManualEvent::Reset() {
  std::lock_guard lock(FLock);
  FSignalled = false;
}

bool TManualEvent::IsSet() const {
  std::lock_guard lock(FLock);
  return FSignalled;
}

bool TManualEvent::Wait(int AMilliseconds) const {
  std::unique_lock lock(FLock);
  return FCond.wait_for(lock, std::chrono::milliseconds(AMilliseconds), [this] { return FSignalled; });
}

// ---------------------------------------------------------------------------
// Creation and options

TCustomPlayer::TCustomPlayer(QObject* AOwner) : TFFBaseComponent(AOwner), FAVProbe(std::make_unique<TAVProbe>()) {
  InitOptions();
}

TCustomPlayer::~TCustomPlayer() {
  SetOnPosition(nullptr);
  SetOnState(nullptr);
  SetOnHook(nullptr);
  FBusy = 0;
  Stop(true);
  CancelMainThreadCalls(this);
}

bool TCustomPlayer::LoadAVLib(const TPathFileName& APath) {
  QString error;
  if (FLibraries.Load(APath, error)) return true;
  SetLastErrMsg(error);
  return false;
}

void TCustomPlayer::InitOptions() {
  Fis_full_screen = false;
  FDisableAudio = FDisableVideo = FDisableDisplay = false;
  FScreenWidth = FScreenHeight = 0;
  FAspectRatio = 0;
  FAudioVolume = MaxAudioVolume;
  FShowAudio = saWave;
  FMute = false;
  FTriggerEventInMainThread = true;
  FAudioDriver = adDefault;
  FVideoDriver = vdDefault;
  FHook = false;
  Fworkaround_bugs = 1;
  Fdebug_mv = 0;
  Ffast = false;
  Fgenpts = false;
  Fdecoder_reorder_pts = -1;
  Fframedrop = 1;
  Frdftspeed = 20;
  Flowres = Fidct_algo = 0;
  Ferror_recognition = 1;
  Ferror_concealment = 3;
  Fav_sync_type = AV_SYNC_AUDIO_MASTER;
  ResetFileState();
}

void TCustomPlayer::ResetFileState() {
  FLastPTS = AV_NOPTS_VALUE;
  FCurrentPTS = -1;
  FStep = false;
  for (auto& wanted : Fwanted_stream) wanted = -1;
  Fseek_by_bytes = -1;
  Fstart_time = AV_NOPTS_VALUE;
  FPlayTime = AV_NOPTS_VALUE;
  FRepeatType = rtStop;
  FVerticalFlip = false;
  FSeekEvent.Set();
  FSeeking = false;
}

void TCustomPlayer::SetLastErrMsg(const QString& AMsg) {
  std::lock_guard lock(FErrLock);
  FLastErrMsg = AMsg;
}

QString TCustomPlayer::LastErrMsg() const {
  std::lock_guard lock(FErrLock);
  return FLastErrMsg;
}

void TCustomPlayer::ReportError(const QString& AMsg, bool AStore) {
  LoggerInstance().Log(this, llError, AMsg);
  if (AStore) SetLastErrMsg(AMsg);
}

void TCustomPlayer::SetAspectRatio(float AValue) {
  if (FAspectRatio.exchange(AValue) != AValue && Playback()) RequestRedisplay();
}

void TCustomPlayer::SetAudioVolume(TAudioVolume AValue) {
  FAudioVolume = std::clamp(AValue, 0, MaxAudioVolume);
}

void TCustomPlayer::SetShowAudio(TShowAudio AValue) {
  FShowAudio = AValue;
  TVideoState* is = Playback();
  if (is && is->HasAudio() && !FDisableDisplay) {
    is->show_audio = AValue;
    RequestRedisplay();
  }
}

QString TCustomPlayer::Format() const { return FForcedFormat ? QString::fromUtf8(FForcedFormat->name) : QString(); }

void TCustomPlayer::SetFormat(const QString& AValue) {
  if (!AVLibLoaded()) {
    ReportError(QStringLiteral("libav or libsdl not loaded."), true);
    return;
  }
  const AVInputFormat* format = avformat.av_find_input_format(AValue.toUtf8().constData());
  if (!format || AValue.isEmpty())
    throw EMediaError(::Format("Unknown input format: %s", AValue.toUtf8().constData()));
  FForcedFormat = format;
}

// Handlers are copied under the lock and called without it.
namespace {
template <typename T>
T CopyUnder(std::mutex& ALock, const T& AHandler) {
  std::lock_guard lock(ALock);
  return AHandler;
}
template <typename T>
void SetUnder(std::mutex& ALock, T& AHandler, T AValue) {
  std::lock_guard lock(ALock);
  AHandler = std::move(AValue);
}
}  // namespace

TFileOpenEvent TCustomPlayer::OnFileOpen() const { return CopyUnder(FHandlerLock, FOnFileOpen); }
void TCustomPlayer::SetOnFileOpen(TFileOpenEvent AValue) { SetUnder(FHandlerLock, FOnFileOpen, std::move(AValue)); }
TPositionEvent TCustomPlayer::OnPosition() const { return CopyUnder(FHandlerLock, FOnPosition); }
void TCustomPlayer::SetOnPosition(TPositionEvent AValue) { SetUnder(FHandlerLock, FOnPosition, std::move(AValue)); }
TPlayStateEvent TCustomPlayer::OnState() const { return CopyUnder(FHandlerLock, FOnState); }
void TCustomPlayer::SetOnState(TPlayStateEvent AValue) { SetUnder(FHandlerLock, FOnState, std::move(AValue)); }
THookEvent TCustomPlayer::OnHook() const { return CopyUnder(FHandlerLock, FOnHook); }
void TCustomPlayer::SetOnHook(THookEvent AValue) { SetUnder(FHandlerLock, FOnHook, std::move(AValue)); }

// ---------------------------------------------------------------------------
// Open and stop

bool TCustomPlayer::Open(const QString& AFileName, WId AScreenHandle, bool APaused) {
  if (!AVLibLoaded()) {
    ReportError(QStringLiteral("libav or libsdl not loaded."), true);
    return false;
  }
  // An Open from inside a wait of this player, or from one of its event
  // handlers, would wait for itself.
  if (FBusy > 0 || InEventHandler()) {
    ReportError(QStringLiteral("Cannot open while the player is busy."), true);
    return false;
  }
  ++FBusy;
  struct TBusy {
    int& Count;
    ~TBusy() { --Count; }
  } busy{FBusy};

  StopPlayback(true);

  if (!OpenDisplay(AScreenHandle)) return false;
  FQuitRequested = false;
  FEvents.Cancel(this);
  FEventsEnd = false;

  if (!OpenMedia(AFileName, APaused)) {
    CloseVideoMode();
    QuitSDL();
    return false;
  }
  TVideoState* is = Playback();
  FFileName = AFileName;
  FScreenHandle = AScreenHandle;
  FAVProbe->SetFileHandle(is->ic);
  if (FTriggerEventInMainThread) CallInMainThread([this] { DoFileOpen(); });
  else DoFileOpen();

  StartPlayThreads();
  return true;
}

// SDL set up for the caller's window (or a window of its own) with the
// chosen drivers, and the screen's size read; on failure SDL is shut again.
bool TCustomPlayer::OpenDisplay(WId AScreenHandle) {
  if (FAudioDriver != adDefault) setenv("SDL_AUDIODRIVER", AudioDriverNames[FAudioDriver], 1);
  if (FVideoDriver != vdDefault) setenv("SDL_VIDEODRIVER", VideoDriverNames[FVideoDriver], 1);

  QString sdlError;
  if (!InitSDLForWindow(AScreenHandle, sdlError)) {
    ReportError(::Format("Could not initialize SDL with ScreenHandle(%llu): %s",
                         static_cast<unsigned long long>(AScreenHandle), sdlError.toUtf8().constData()),
                true);
    CloseVideoMode();
    QuitSDL();
    return false;
  }
  if (FDisableDisplay) {
    FDisableVideo = true;
  } else {
    SDL_DisplayMode mode{};
    if (sdl.SDL_GetCurrentDisplayMode(0, &mode) != 0) {
      ReportError(QStringLiteral("SDL_GetVideoInfo() failed"), true);
      CloseVideoMode();
      QuitSDL();
      return false;
    }
    Ffs_screen_width = mode.w;
    Ffs_screen_height = mode.h;
  }
  sdl.SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
  sdl.SDL_EventState(SDL_SYSWMEVENT, SDL_IGNORE);
  return true;
}

// The event thread delivers OnPosition and OnState; the play thread runs the
// playback and SDL's event loop.
void TCustomPlayer::StartPlayThreads() {
  FEventThreadDone.Reset();
  FEventThread = std::thread([this] {
    SetCurrentThreadName("player-events");
    EventThreadExecute();
  });
  FEventThreadId = FEventThread.get_id();
  FStopEvent.Reset();
  FPlayThread = std::thread([this] {
    SetCurrentThreadName("player-play");
    PlayThreadExecute();
    sdl.SDL_TLSCleanup();  // SDL keeps its error text per thread
  });
}

void TCustomPlayer::DoFileOpen() {
  FRGBContext.Reset();
  FCurrentFrame = QImage();
  FHookContext.Reset();  // the video thread waits until the play thread runs
  TVideoState* is = Playback();
  const TFileOpenEvent handler = OnFileOpen();
  if (is && handler) {
    const int64_t duration = is->IsImage2 ? 0 : is->Duration;
    int frameWidth = -1, frameHeight = -1;
    if (is->HasVideo() && is->video_width > 0) {
      frameWidth = is->video_width;
      frameHeight = is->video_height;
    }
    int screenWidth = FScreenWidth, screenHeight = FScreenHeight;
    handler(this, duration, frameWidth, frameHeight, screenWidth, screenHeight);
    FScreenWidth = screenWidth;
    FScreenHeight = screenHeight;
  }
  if (FScreenHandle != 0 && FWindow && (FScreenWidth == 0 || FScreenHeight == 0)) {
    int w = 0, h = 0;
    sdl.SDL_GetWindowSize(FWindow.get(), &w, &h);
    FScreenWidth = w;
    FScreenHeight = h;
  }
}

void TCustomPlayer::Stop(bool AWaitForStop) {
  // A Stop nested in a wait of this player only asks; the wait goes on.
  if (AWaitForStop && FBusy > 0) AWaitForStop = false;
  if (!AWaitForStop) {
    StopPlayback(false);
    return;
  }
  ++FBusy;
  StopPlayback(true);
  --FBusy;
}

void TCustomPlayer::StopPlayback(bool AWait) {
  if (TVideoState* is = Playback()) {
    FStep = false;
    FQuitRequested = true;  // first: the sound device stays closed
    if (is->paused) StreamTogglePause(is);  // so that the read and decode threads run to their end
    RequestQuit();
  }
  if (!AWait) return;
  WaitForStop();
  ReapPlayback();
  QuitSDL();
}

void TCustomPlayer::WaitForStop() {
  if (!FPlayThread.joinable()) return;
  int counter = 1;
  bool forced = false;
  while (!WaitPumpingFor([this] { return FStopEvent.IsSet(); }, 100)) {
    if (!TryLockFor(FDataLock, 100)) continue;
    std::unique_lock lock(FDataLock, std::adopt_lock);
    TVideoState* is = Playback();
    if (!is) continue;  // shut down: the play thread is ending
    ++counter;
    if (!forced && (counter > 20 || (counter > 10 && is->Reading))) {
      // It does not end by itself: abort every queue and read, so that each
      // thread's wait returns and the play thread can free what it made.
      is->AbortAll();
      forced = true;
    }
    RequestQuit();
  }
}

void TCustomPlayer::ReapPlayback() {
  if (FPlayThread.joinable()) FPlayThread.join();
  JoinEventThread();
  if (FVideoStateOwner) {
    FAVProbe->SetFileHandle(nullptr);
    FVideoStateOwner.reset();
  }
}

bool TCustomPlayer::InEventHandler() const {
  return FInHandler > 0 || (FEventThread.joinable() && std::this_thread::get_id() == FEventThreadId);
}

// The senders stop (the playback has ended, then the event thread), then
// what they queued for the main thread is delivered (on the main thread; on
// another thread it stays queued, and the destructor drops it).
void TCustomPlayer::JoinEventThread() {
  if (!FEventThread.joinable() || InEventHandler()) return;  // then the next Stop or Open joins it
  PostPlayEvent(ekQuit, 0);
  WaitPumping([this] { return FEventThreadDone.IsSet(); });
  FEventThread.join();
  if (IsMainThread()) DrainMainThreadCalls(this);
}

// ---------------------------------------------------------------------------
// Pause, step, seek, streams

// Checked in the order in which the work flows: the decoder, the picture
// queue, the refresh, the event thread's queue, the main thread's queue.
bool TCustomPlayer::Settled() const {
  if (TVideoState* is = Playback()) {
    if (!is->paused) return false;
    if (is->HasVideo()) {
      if (!is->VideoDecoderIdle()) return false;
      std::lock_guard lock(is->pictq_mutex);
      if (is->pictq_size > 0) return false;
    }
    if (FRefreshing) return false;
  }
  return FEvents.Pending(this) == 0 && PendingMainThreadCalls(this) == 0;
}

bool TCustomPlayer::Idle() const {
  TVideoState* is = Playback();
  if (!is || !is->Asleep()) return false;
  {
    std::lock_guard lock(FSDLLock);
    if (!FPlayWaiting || FPushCount != FPlayWaitSeen) return false;
  }
  return FEventWaiting && FEvents.Pending(this) == 0 && PendingMainThreadCalls(this) == 0;
}

bool TCustomPlayer::Paused() const {
  TVideoState* is = Playback();
  return !is || is->paused;
}

void TCustomPlayer::Pause() {
  TVideoState* is = Playback();
  if (!is || is->paused) return;
  StreamTogglePause(is);
  FStep = false;
  SetPlayState(psPause);
}

void TCustomPlayer::Resume() {
  TVideoState* is = Playback();
  if (!is || !is->paused) return;
  StreamTogglePause(is);
  FStep = false;
  SetPlayState(psResume);
}

void TCustomPlayer::TogglePause() {
  TVideoState* is = Playback();
  if (!is) return;
  StreamTogglePause(is);
  FStep = false;
  SetPlayState(is->paused ? psPause : psResume);
}

void TCustomPlayer::StepToNextFrame() {
  TVideoState* is = Playback();
  if (!is) return;
  // Step mode goes on before the playback runs, so that the very next
  // picture pauses it again.
  const bool wasStepping = FStep.exchange(true);
  if (is->paused) StreamTogglePause(is);
  if (!wasStepping) SetPlayState(psStep);
}

void TCustomPlayer::ToggleAudioDisplay() {
  TVideoState* is = Playback();
  if (!is) return;
  is->show_audio = (is->show_audio + 1) % 3;
  RequestRedisplay();
}

void TCustomPlayer::Seek(int64_t APTS, TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
  TVideoState* is = Playback();
  if (!is) return;
  if (ASeekFlags.Contains(sfByte)) {
    StreamSeek(is, ASeekFlags, AWaitForSeekEnd, APTS, 0);
    return;
  }
  int64_t position = APTS;
  if (is->Duration >= 0) position = std::min(position, is->Duration);
  position += is->StartTime;
  StreamSeek(is, ASeekFlags, AWaitForSeekEnd, position, APTS <= 0 ? 1 : 0);
}

void TCustomPlayer::Seek(double ADelta, TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
  TVideoState* is = Playback();
  if (!is) return;
  if (ASeekFlags.Contains(sfByte)) {
    const int64_t bitRate = is->ic->bit_rate;
    const double increment = bitRate ? ADelta * static_cast<double>(bitRate) / 8.0 : ADelta * 180000.0;
    const double position = static_cast<double>(is->last_read_pos.load()) + increment;
    StreamSeek(is, ASeekFlags, AWaitForSeekEnd, RoundEven(position), RoundEven(increment));
    return;
  }
  StreamSeek(is, ASeekFlags, AWaitForSeekEnd, RoundEven((is->GetMasterClock() + ADelta) * 1000000.0),
             RoundEven(ADelta * 1000000.0));
}

void TCustomPlayer::StreamSeek(TVideoState* AState, TSeekFlags AFlags, bool AWait, int64_t APosition,
                               int64_t ARelative) {
  if (AState->seek_req) return;  // one at a time
  AState->seek_pos = APosition;
  AState->seek_rel = ARelative;
  AState->seek_flags = SeekFlagsToAV(AFlags);
  FSeekEvent.Reset();
  {
    // From here on what the video decoder gives is from the old place; it
    // judges its pictures under this lock.
    std::lock_guard lock(AState->pictq_mutex);
    FSeeking = true;
    AState->seek_paused = AState->paused.load();
    AState->seek_req = 1;
  }
  ++FSeekRequests;  // after FSeeking: a position taken since then is not reported
  AState->wake.Wake();
  if (!AWait) return;
  auto gone = [this, AState] { return Playback() != AState || AState->abort_request; };
  WaitPumping([&] { return FSeekEvent.IsSet() || gone(); });
  if (AState->HasVideo()) WaitPumping([&] { return FPictEvent.IsSet() || gone(); });
}

void TCustomPlayer::StreamTogglePause(TVideoState* AState) {
  if (!FSeekEvent.Wait(250)) FSeekEvent.Set();
  if (Playback() != AState) return;
  if (AState->paused) {
    // Playing again ends the pause of an Open with APaused: its psPause,
    // still to come after the first pictures, would now be wrong.
    {
      std::lock_guard lock(AState->open_pause_lock);
      AState->open_paused = 0;
    }
    const double now = Now();
    AState->ResumeSchedule(now);
    // The video clock goes on from the picture shown (a stream that went on
    // meanwhile, from where that stream is now).
    if (AState->video_clock_set) {
      if (AState->read_pause_return != AVERROR(ENOSYS))
        AState->video_current_pts = AState->video_current_pts_drift + now;
      AState->video_current_pts_drift = AState->video_current_pts - now;
    }
    AState->paused = 0;
    AState->SyncAudioDevice();
    AState->wake.Wake();
    return;
  }
  if (AState->HasVideo()) {
    if (!FPictEvent.Wait(250)) FPictEvent.Set();
    if (Playback() != AState) return;
  }
  AState->PauseSchedule(Now());
  AState->paused = 1;
  AState->SyncAudioDevice();
  AState->wake.Wake();
}

int TCustomPlayer::VideoStreamIndex() const {
  TVideoState* is = Playback();
  return is ? is->video_stream.load() : -1;
}
int TCustomPlayer::AudioStreamIndex() const {
  TVideoState* is = Playback();
  return is ? is->audio_stream.load() : -1;
}
int TCustomPlayer::SubtitleStreamIndex() const {
  TVideoState* is = Playback();
  return is ? is->subtitle_stream.load() : -1;
}
bool TCustomPlayer::SetVideoStreamIndex(int AValue) { return SelectStream(AVMEDIA_TYPE_VIDEO, AValue); }
bool TCustomPlayer::SetAudioStreamIndex(int AValue) { return SelectStream(AVMEDIA_TYPE_AUDIO, AValue); }
bool TCustomPlayer::SetSubtitleStreamIndex(int AValue) { return SelectStream(AVMEDIA_TYPE_SUBTITLE, AValue); }

bool TCustomPlayer::SelectStream(int AType, int AIndex) {
  TVideoState* is = Playback();
  if (!is) return false;
  const int current = AType == AVMEDIA_TYPE_VIDEO   ? is->video_stream.load()
                      : AType == AVMEDIA_TYPE_AUDIO ? is->audio_stream.load()
                                                    : is->subtitle_stream.load();
  const int lowest = AType == AVMEDIA_TYPE_SUBTITLE ? -1 : 0;
  auto fail = [this](const char* AText) {
    ReportError(QString::fromUtf8(AText), true);
    return false;
  };
  if (current < lowest) return fail("the current stream is not valid.");
  if (AIndex < lowest || AIndex >= static_cast<int>(is->ic->nb_streams)) return fail("the stream index is not valid.");
  if (AIndex == current) return true;
  if (AIndex >= 0) {
    const AVStream* st = is->ic->streams[AIndex];
    const AVCodecParameters* par = st->codecpar;
    if (AType != AVMEDIA_TYPE_VIDEO && AType != AVMEDIA_TYPE_AUDIO && AType != AVMEDIA_TYPE_SUBTITLE)
      return fail("the stream type is invalid.");
    if (par->codec_type != AType) return fail("the stream type is not matched.");
    if (AType == AVMEDIA_TYPE_AUDIO && (par->sample_rate == 0 || par->ch_layout.nb_channels == 0))
      return fail("the audio stream is not invalid.");
    // A cover picture is never the played video.
    if (AType == AVMEDIA_TYPE_VIDEO && (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return fail("the stream index is not valid.");
  }
  // The read thread switches at a point where no queue is in use.
  {
    std::lock_guard lock(is->switch_lock);
    is->switch_type = AType;
    is->switch_index = AIndex;
  }
  is->switch_done.Reset();
  is->switch_pending = true;
  is->wake.Wake();
  WaitPumping([&] { return is->switch_done.IsSet() || Playback() != is || is->abort_request; });
  return true;
}

// ---------------------------------------------------------------------------
// Current frame, redraw requests

const QImage& TCustomPlayer::CurrentFrame() {
  int64_t pts = 0;
  return CurrentFrame(pts);
}

const QImage& TCustomPlayer::CurrentFrame(int64_t& APTS) {
  TVideoState* is = Playback();
  if (!is || !is->HasVideo()) {
    FCurrentFrame = QImage();
    APTS = -1;
    return FCurrentFrame;
  }
  TAVFramePtr frame;
  double pts = 0;
  AVRational streamSar{0, 1};
  {
    std::lock_guard lock(is->pictq_mutex);
    if (is->last_shown) frame.reset(avutil.av_frame_clone(is->last_shown.get()));
    pts = is->last_shown_pts;
    streamSar = is->video_sar;
  }
  APTS = RoundEven(pts * 1000000.0) - is->StartTime;
  // The shape the picture is shown in: a forced aspect, else its pixels'
  // (a picture stretched to the window keeps its own).
  const auto shown = [this](int AWidth, int AHeight, AVRational ASampleAspect) {
    return ShownSize(AWidth, AHeight, DisplayAspect(FAspectRatio, 0, 0, ASampleAspect, AWidth, AHeight));
  };
  if (!frame) {
    // Nothing shown yet: black at the stream's shape.
    const TPictureSize size = shown(is->video_width, is->video_height, streamSar);
    FCurrentFrame = QImage(size.W, size.H, QImage::Format_BGR888);
    FCurrentFrame.fill(Qt::black);
    return FCurrentFrame;
  }
  const TPictureSize size = shown(frame->width, frame->height, frame->sample_aspect_ratio);
  if (FRGBContext.PictureToBitmap(frame->data, frame->linesize, frame->format, frame->width, frame->height, size.W,
                                  size.H))
    FCurrentFrame = FRGBContext.Bitmap();
  else
    FCurrentFrame = QImage();
  return FCurrentFrame;
}

void TCustomPlayer::UpdateScreenPosition() {
  if (FScreenHandle != 0) WindowExposed();
}

void TCustomPlayer::WindowResized(int AWidth, int AHeight) {
  if (Playback() && AWidth > 0 && AHeight > 0) PushUserEvent(ueResize, AWidth, AHeight);
}

void TCustomPlayer::WindowExposed() {
  if (Playback()) PushUserEvent(ueExpose);
}

void TCustomPlayer::RequestQuit() {
  FQuitRequested = true;
  PushUserEvent(ueQuit);
}

void TCustomPlayer::RequestRedisplay() { PushUserEvent(ueRedisplay); }

void TCustomPlayer::PushUserEvent(int AOffset, intptr_t AData1, intptr_t AData2) {
  {
    std::lock_guard lock(FSDLLock);
    const uint32_t base = FEventBase;
    if (FSDLSubsystems == 0 || base == 0) return;
    SDL_Event event{};
    event.type = base + static_cast<uint32_t>(AOffset);
    event.user.data1 = reinterpret_cast<void*>(AData1);
    event.user.data2 = reinterpret_cast<void*>(AData2);
    sdl.SDL_PushEvent(&event);
    ++FPushCount;  // also when SDL's queue was full: the play thread looks at FQuitRequested
  }
  FPushed.notify_all();
}

// ---------------------------------------------------------------------------
// States, positions and their delivery

void TCustomPlayer::SetPlayState(TPlayState AState) {
  FState = AState;
  if (OnState()) PostPlayEvent(ekState, AState);
  else if (AState == psStop) PostPlayEvent(ekQuit, 0);
}

void TCustomPlayer::PostPlayEvent(int AKind, int64_t AValue) {
  switch (AKind) {
    case ekState:
      // Every state is a step the receiver follows: none replaces another.
      FEvents.Post([this, AValue] {
        const auto state = static_cast<TPlayState>(AValue);
        DoState(state);
        if (state == psStop) FEventsEnd = true;
      }, this);
      break;
    default:
      FEvents.Post([this] { FEventsEnd = true; }, this);
      break;
  }
}

void TCustomPlayer::PostPosition(int64_t APTS, uint64_t ASeekRequests) {
  FEvents.Post({this, ekPosition}, [this, APTS, ASeekRequests] { DoPosition(APTS, ASeekRequests); });
}

void TCustomPlayer::UpdatePosition() {
  TVideoState* is = Playback();
  if (!is || is->IsImage2) return;
  // Read before FSeeking, which a seek sets first: a position taken after
  // this read and before a seek is then dropped on its way.
  const uint64_t seeks = FSeekRequests;
  // Until a seek's first picture comes the clocks still tell the old place.
  if (FSeeking) return;
  int64_t position;
  if (is->HasVideo()) {
    position = RoundEven(is->GetVideoClock() * 1000000.0) - is->StartTime;
  } else if (is->HasAudio()) {
    position = RoundEven(is->GetAudioClock() * 1000000.0) - is->StartTime;
    const int64_t audioDuration = is->AudioDuration;
    if (audioDuration > 0 && position >= audioDuration && position < is->Duration) position = is->Duration;
  } else {
    return;
  }
  // A picture shown late takes the video clock back to its own time after
  // the clock ran on past it: between seeks the position never goes back.
  const bool sameSeek = FLastPTSSeeks.exchange(seeks) == seeks;
  const int64_t last = FLastPTS;
  if (sameSeek && last != AV_NOPTS_VALUE && position < last) position = last;
  FCurrentPTS = position;

  if (is->Duration > 0 && position >= is->Duration) {
    position = is->Duration;
    if (FLastPTS != is->Duration) FLastPTS = 0;  // so that the final position is posted
  }
  if (FLastPTS == AV_NOPTS_VALUE || std::llabs(position - FLastPTS) > 10000) {
    FLastPTS = position;
    if (OnPosition()) PostPosition(position, seeks);
  }

  if (!is->IsDevice && !is->EventEOF && is->PlayedOut()) {
    // Once per end: a new picture (or, without video, a seek) clears it.
    is->EventEOF = 1;
    SetPlayState(psEnd);
  }

  const int64_t playTime = FPlayTime;
  if (playTime != AV_NOPTS_VALUE) {
    const int64_t start = Fstart_time;
    const int64_t end = start != AV_NOPTS_VALUE ? start + playTime : playTime;
    if (position >= end) {
      switch (FRepeatType.load()) {
        case rtStop:
          StopPlayback(false);
          break;
        case rtLoop:
          if (start != AV_NOPTS_VALUE) Seek(start, TSeekFlags{}, false);
          else Seek(int64_t{0}, TSeekFlags{sfAny}, false);
          break;
        case rtNone:
          break;
      }
    }
  }
}

void TCustomPlayer::EventThreadExecute() {
  // Only a call of the queue ends the thread, so it sleeps until one comes.
  constexpr int UntilACall = std::numeric_limits<int>::max();
  while (!FEventsEnd) {
    ++FWakeUps;
    if (FEvents.RunOne()) continue;
    FEventWaiting = true;
    FEvents.WaitForCall(UntilACall);
    FEventWaiting = false;
  }
  FEventThreadDone.Set();
}

// Runs the handler that AHandler() gives at the moment of the call, on the
// main thread when asked to (so that a handler cleared meanwhile is not
// called; with AReplacing as a call of that kind that replaces one still
// queued); a handler's exception is logged rather than left to unwind
// through the queued call.
template <typename TGetter, typename TArg>
static void Deliver(TCustomPlayer* APlayer, bool AMainThread, int& AInHandler, const char* AName,
                    std::optional<int> AReplacing, TGetter AHandler, TArg AArg) {
  auto call = [APlayer, AName, AHandler, AArg] {
    const auto handler = AHandler();
    if (!handler) return;
    try {
      handler(APlayer, AArg);
    } catch (const std::exception& e) {
      LoggerInstance().Log(APlayer, llError, "Error occurs %s: %s", AName, e.what());
    }
  };
  if (!AMainThread) {
    call();
    return;
  }
  auto delivery = [call, &AInHandler] {
    ++AInHandler;
    call();
    --AInHandler;
  };
  if (AReplacing)
    PostToMainThread({APlayer, *AReplacing}, delivery);
  else
    PostToMainThread(delivery, APlayer);
}

void TCustomPlayer::DoPosition(int64_t APTS, uint64_t ASeekRequests) {
  // The newest position replaces one still queued; one from before a seek
  // asked for since is dropped.
  const auto handler = [this, ASeekRequests] {
    return FSeekRequests == ASeekRequests ? OnPosition() : TPositionEvent{};
  };
  if (handler()) Deliver(this, FTriggerEventInMainThread, FInHandler, "OnPosition", ekPosition, handler, APTS);
}

void TCustomPlayer::DoState(TPlayState AState) {
  if (OnState())
    Deliver(this, FTriggerEventInMainThread, FInHandler, "OnState", std::nullopt, [this] { return OnState(); },
            AState);
}

void TCustomPlayer::PlayThreadExecute() {
  SetPlayState(psPlay);
  if (TVideoState* is = Playback()) is->playback_started.Set();
  try {
    PlayerEventLoop();
  } catch (const std::exception& e) {
    LoggerInstance().Log(this, llFatal, QStringLiteral("PlayThread Exception: ") + QString::fromUtf8(e.what()));
    ShutdownPlayback();
  }
  SetPlayState(psStop);
  FStopEvent.Set();
}

void ffplay::SetThreadName(const char* AName) { SetCurrentThreadName(AName); }
