// The preview player: plays one media file into a window the caller owns (or
// into a window of SDL's own), with seeking, pausing, single-frame stepping,
// stream selection, volume and mute, an audio display, a frame hook, and
// file-open, position and state events.
//
// Threads. Every public method is called from one thread, the caller's
// (normally the main thread). A playback runs in threads the player owns and
// joins: the read thread (demuxing into the packet queues), one decode thread
// for video and one for subtitles, the refresh timer, SDL's audio thread, the
// play thread (the SDL event loop, which alone draws) and the event thread
// (which delivers OnPosition and OnState). Waits of the caller's thread for
// these threads pump the Qt event queue (without user input) when the caller
// is the main thread, so events delivered through CallInMainThread keep flowing;
// only Pause, Resume and a step wait (at most a quarter second each, for a
// seek or a picture) without pumping. A playback paused with its pictures
// shown, or one that has ended, costs nothing: its threads sleep until a
// command, a seek or a window event comes (WakeUps counts their wake-ups).
//
// Locks (each lock, its order and who waits for whom: docs/ThreadsAndLocks.md).
// No lock of the player is held while one of its handlers runs. The play
// thread logs under its event-loop lock and SDL's audio thread inside SDL's
// device lock, so a logger's OnLog delivered in the logging thread keeps the
// rule of runtime/FFmpegLogger.h.
//
// Events. OnFileOpen fires from Open itself (through CallInMainThread when
// TriggerEventInMainThread and Open is called elsewhere: Open waits for the
// handler's screen size). The playback threads queue OnPosition and OnState
// for the event thread; it delivers them as calls queued for the main thread
// when TriggerEventInMainThread (the default), else itself. A newer position
// replaces one still queued, so a slow handler sees the newest position, not
// a backlog; between seeks positions never go back (a picture shown late
// leaves the position where the clock had run to); states all come, in
// order. No thread of the player waits for the main thread. Stop(true) on
// the main thread delivers what is still queued before it returns; the
// destructor drops it.
// OnHook runs in the video decode thread for every picture, never in the main
// thread. Handlers are set on the caller's thread; an event already on its way
// may still arrive once after its handler was replaced.
//
// Embedding. Open with the native X11 window id of a widget (QWidget::winId
// of a native child widget) draws into that window; this needs Qt's xcb
// platform and SDL's x11 video driver, anything else fails the Open with a
// text in LastErrMsg. SDL gets no resize or expose events from a window it did
// not create, so the widget forwards them: WindowResized from its resizeEvent
// and WindowExposed from its paintEvent. Such a widget keeps Qt from painting
// over the picture: Qt::WA_NativeWindow, Qt::WA_PaintOnScreen,
// Qt::WA_NoSystemBackground, and a paintEngine() that returns nullptr.
// With a handle of 0 SDL opens a window of its own, captioned "FFPlayer".
//
// Handlers may call the player (Pause, Seek, even Stop(true)); an Open from
// inside one of the player's handlers, or while an Open or Stop of the player
// is waiting, is refused ("Cannot open while the player is busy."), and such a
// Stop(true) only asks. A player is never destroyed from its own handler.
//
// SDL. The player takes SDL's timer, video and audio subsystems at Open and
// gives them back when the playback ends, so other users of SDL in the process
// keep theirs; since SDL has one event queue, one player plays at a time.
//
// Failures. Open returns false and leaves the reason in LastErrMsg (also
// logged at llError with the player as sender); then nothing is open. Errors
// of a running playback (read errors, a stream that cannot be decoded) are
// logged and the playback goes on with what it has. Without a sound device
// the audio stays closed (logged) and the video plays.
#pragma once

#include "probe/AVProbe.h"
#include "runtime/FFBaseComponent.h"
#include "runtime/FFmpegLoader.h"
#include "runtime/MainThread.h"

#include <QImage>
#include <QString>
#include <qwindowdefs.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

struct AVInputFormat;

enum TPlayState { psPlay, psPause, psResume, psStep, psStop, psEnd };
// What happens when the play window set by PlayTime has been played.
enum TRepeatType { rtNone, rtStop, rtLoop };
// What the picture area shows for audio: nothing, the waveform, the spectrum.
enum TShowAudio { saNone, saWave, saRDFT };
// SDL drivers; Default leaves SDL's own choice (and the environment) alone.
// DirectSound stands for the sound server ("pulseaudio"), WaveOut for the
// plain device ("alsa"); both video choices name SDL's "x11" driver.
enum TAudioDriver { adDefault, adDirectSound, adWaveOut };
enum TVideoDriver { vdDefault, vdDirectDraw, vdGDI };
// The master clock: video follows audio, audio follows video, or both follow
// the external clock.
enum Tav_sync_type { AV_SYNC_AUDIO_MASTER, AV_SYNC_VIDEO_MASTER, AV_SYNC_EXTERNAL_CLOCK };
using TAudioVolume = int;  // 0 (silent) .. 128 (full)
constexpr TAudioVolume MaxAudioVolume = 128;

// AFrameWidth and AFrameHeight: the pictures' size as shown (a display
// matrix that turns them a quarter swaps the coded sides), -1 without video.
// AScreenWidth and AScreenHeight may be changed by the handler: they are the
// size of the picture area in the window.
using TFileOpenEvent = std::function<void(QObject* ASender, int64_t ADuration, int AFrameWidth, int AFrameHeight,
                                          int& AScreenWidth, int& AScreenHeight)>;
using TPositionEvent = std::function<void(QObject* ASender, int64_t APTS)>;
using TPlayStateEvent = std::function<void(QObject* ASender, TPlayState AState)>;
// ABitmap is the picture about to be shown (24-bit); what the handler draws
// on it is shown instead. APTS in microseconds from the start of the file.
using THookEvent = std::function<void(QObject* ASender, QImage& ABitmap, int64_t APTS)>;

// A manual-reset event: stays signalled until Reset.
class TManualEvent {
public:
  explicit TManualEvent(bool ASignalled) : FSignalled(ASignalled) {}
  void Set();
  void Reset();
  bool IsSet() const;
  // True when signalled within AMilliseconds.
  bool Wait(int AMilliseconds) const;

private:
  mutable std::mutex FLock;
  mutable std::condition_variable FCond;
  bool FSignalled;
};

class TVideoState;
struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;
// Owning pointers of the SDL objects; each deleter calls SDL's bound function.
struct TSDLWindowFree {
  void operator()(SDL_Window* AWindow) const;
};
struct TSDLRendererFree {
  void operator()(SDL_Renderer* ARenderer) const;
};
struct TSDLTextureFree {
  void operator()(SDL_Texture* ATexture) const;
};
using TSDLWindowPtr = std::unique_ptr<SDL_Window, TSDLWindowFree>;
using TSDLRendererPtr = std::unique_ptr<SDL_Renderer, TSDLRendererFree>;
using TSDLTexturePtr = std::unique_ptr<SDL_Texture, TSDLTextureFree>;

class TCustomPlayer : public TFFBaseComponent {
public:
  explicit TCustomPlayer(QObject* AOwner = nullptr);
  // Clears OnPosition, OnState and OnHook, stops and waits for the playback.
  ~TCustomPlayer() override;

  // The player's library set (PlayerLibraries).
  bool AVLibLoaded() const { return FLibraries.Loaded(); }
  bool LoadAVLib(const TPathFileName& APath);
  void UnloadAVLib() { FLibraries.Unload(); }

  // Stops what plays, then opens AFileName into the window AScreenHandle (0:
  // a window of SDL's own) and starts playing, or with APaused shows the
  // first pictures and reports psPause. Returns when the file is open with
  // its decoders running (true), or has failed (false, LastErrMsg).
  // Refused (false) while another Open or Stop of this player is waiting.
  bool Open(const QString& AFileName, WId AScreenHandle, bool APaused);
  // Ends the playback; with AWaitForStop waits until it and its threads have
  // ended (psStop has been posted), else only asks.
  void Stop(bool AWaitForStop);
  void Pause();
  void Resume();
  void TogglePause();
  // Shows the next picture and pauses again; psStep comes with the first step.
  void StepToNextFrame();
  // Nothing is on its way: the playback (if any) is paused or has ended its
  // video decoding for the pause (its decoder waits at the pause, no picture
  // waits to be shown, no refresh is running), and no position or state
  // report is queued or being delivered. Until the caller changes something,
  // CurrentPTS, the picture shown and the reports stay as they are.
  bool Settled() const;
  // How often the playback's threads have woken up since the player was
  // made: the passes of the read, refresh, play and event threads' loops,
  // the audio callbacks, and the ends of the decode threads' sleeps. A
  // playback paused with its pictures shown, or ended (its sound played out),
  // leaves it as it is until a command, a seek or a window event comes: its
  // threads sleep, and its sound device is closed (and with it SDL's audio
  // thread) until it plays again. For tests and diagnostics; any thread.
  int64_t WakeUps() const { return FWakeUps.load(); }
  // A playback is open, paused with its pictures shown or ended, and every
  // thread of it sleeps with nothing on its way to wake it (no report queued
  // or being delivered): WakeUps stays as it is until the caller changes
  // something. Caller's thread.
  bool Idle() const;
  // Cycles the running audio display: none, waveform, spectrum.
  void ToggleAudioDisplay();
  // To APTS microseconds from the start of the file (or a byte position with
  // sfByte), paused or playing: the decoders start from the key frame before
  // it and show and play nothing before it (a byte seek: from where it lands).
  // From the request until that picture no position is reported, and one
  // still on its way from before is dropped. Another seek asked for before
  // the read thread has taken this one is ignored. With AWaitForSeekEnd waits
  // until that picture is queued.
  void Seek(int64_t APTS, TSeekFlags ASeekFlags, bool AWaitForSeekEnd);
  void Seek(int APTS, TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
    Seek(static_cast<int64_t>(APTS), ASeekFlags, AWaitForSeekEnd);
  }
  // By ADelta seconds from the master clock (or the input's bit rate with sfByte).
  void Seek(double ADelta, TSeekFlags ASeekFlags, bool AWaitForSeekEnd);
  // The picture last shown as a 24-bit bitmap, APTS its time in microseconds
  // from the file's start (-1 without video): upright, in the shape it is
  // shown in (AspectRatio when it forces one, else its pixels' aspect; a
  // picture stretched to the window keeps its own), as tall as the picture
  // and as wide as that shape makes it, to the whole pixel (480 x 360 with
  // 4:3 pixels is 640 x 360). The player owns the bitmap and overwrites it at
  // the next call; it is 0 x 0 when nothing is open.
  const QImage& CurrentFrame();
  const QImage& CurrentFrame(int64_t& APTS);
  // The window of ScreenHandle was moved: redraws the picture there.
  void UpdateScreenPosition();
  // The window of ScreenHandle was resized to AWidth x AHeight (device
  // pixels) or needs repainting: the picture is redrawn to fit, also while
  // paused. Safe to call at any time from the caller's thread.
  void WindowResized(int AWidth, int AHeight);
  void WindowExposed();

  // --- published properties ---
  float AspectRatio() const { return FAspectRatio.load(); }
  void SetAspectRatio(float AValue);
  TAudioDriver AudioDriver() const { return FAudioDriver; }
  void SetAudioDriver(TAudioDriver AValue) { FAudioDriver = AValue; }
  TAudioVolume AudioVolume() const { return FAudioVolume.load(); }
  void SetAudioVolume(TAudioVolume AValue);
  bool DisableAudio() const { return FDisableAudio.load(); }
  void SetDisableAudio(bool AValue) { FDisableAudio = AValue; }
  bool DisableVideo() const { return FDisableVideo.load(); }
  void SetDisableVideo(bool AValue) { FDisableVideo = AValue; }
  bool DisableDisplay() const { return FDisableDisplay.load(); }
  void SetDisableDisplay(bool AValue) { FDisableDisplay = AValue; }
  bool Mute() const { return FMute.load(); }
  void SetMute(bool AValue) { FMute = AValue; }
  int FrameWidth() const { return FFrameWidth; }
  void SetFrameWidth(int AValue) { FFrameWidth = AValue; }
  int FrameHeight() const { return FFrameHeight; }
  void SetFrameHeight(int AValue) { FFrameHeight = AValue; }
  bool Hook() const { return FHook.load(); }
  void SetHook(bool AValue) { FHook = AValue; }
  int ScreenWidth() const { return FScreenWidth.load(); }
  void SetScreenWidth(int AValue) { FScreenWidth = AValue; }
  int ScreenHeight() const { return FScreenHeight.load(); }
  void SetScreenHeight(int AValue) { FScreenHeight = AValue; }
  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread.load(); }
  void SetTriggerEventInMainThread(bool AValue) { FTriggerEventInMainThread = AValue; }
  TVideoDriver VideoDriver() const { return FVideoDriver; }
  void SetVideoDriver(TVideoDriver AValue) { FVideoDriver = AValue; }
  QString About() const { return FAbout; }
  void SetAbout(const QString& AValue) { FAbout = AValue; }
  QString Version() const { return QStringLiteral("2.3"); }

  TFileOpenEvent OnFileOpen() const;
  void SetOnFileOpen(TFileOpenEvent AValue);
  TPositionEvent OnPosition() const;
  void SetOnPosition(TPositionEvent AValue);
  TPlayStateEvent OnState() const;
  void SetOnState(TPlayStateEvent AValue);
  THookEvent OnHook() const;
  void SetOnHook(THookEvent AValue);

  // --- public properties ---
  QString FileName() const { return FFileName; }
  QString LastErrMsg() const;
  WId ScreenHandle() const { return FScreenHandle; }
  bool FullScreen() const { return Fis_full_screen.load(); }
  // Shares the opened input while a file is open; it never closes it.
  TAVProbe* AVProbe() const { return FAVProbe.get(); }
  // The playing stream of each type, -1 when none plays. Writing another
  // index while a file is open switches to that stream (false and LastErrMsg
  // when the index does not fit); the switch is done when the call returns.
  int VideoStreamIndex() const;
  bool SetVideoStreamIndex(int AValue);
  int AudioStreamIndex() const;
  bool SetAudioStreamIndex(int AValue);
  int SubtitleStreamIndex() const;
  bool SetSubtitleStreamIndex(int AValue);
  int64_t CurrentPTS() const { return FCurrentPTS.load(); }
  bool Paused() const;
  TPlayState PlayState() const { return FState.load(); }
  int64_t PlayTime() const { return FPlayTime.load(); }
  void SetPlayTime(int64_t AValue) { FPlayTime = AValue; }
  TRepeatType RepeatType() const { return FRepeatType.load(); }
  void SetRepeatType(TRepeatType AValue) { FRepeatType = AValue; }
  // A seek was asked for and its picture (without video: the seek itself) has not come yet.
  bool Seeking() const { return FSeeking.load(); }
  TShowAudio ShowAudio() const { return FShowAudio.load(); }
  void SetShowAudio(TShowAudio AValue);
  bool VerticalFlip() const { return FVerticalFlip.load(); }
  void SetVerticalFlip(bool AValue) { FVerticalFlip = AValue; }
  // A filter-graph description ("hflip,eq=brightness=0.1") put between the
  // decoder and the display; taken at Open. It gets the pictures upright: a
  // stream's display matrix (a phone's portrait or front camera recording)
  // is applied before it, as the engine applies it when it encodes.
  QString VideoFilters() const { return FVideoFilters; }
  void SetVideoFilters(const QString& AValue) { FVideoFilters = AValue; }
  // Full screen at the display's size; taken when SDL's own window is made
  // (handle 0), not for the caller's window.
  bool is_full_screen() const { return Fis_full_screen.load(); }
  void set_is_full_screen(bool AValue) { Fis_full_screen = AValue; }
  // Which stream of each type to play, counted among the streams of that
  // type; -1 the best one.
  int wanted_video_stream() const { return Fwanted_stream[1 + AVMEDIA_TYPE_VIDEO].load(); }
  void set_wanted_video_stream(int AValue) { Fwanted_stream[1 + AVMEDIA_TYPE_VIDEO] = AValue; }
  int wanted_audio_stream() const { return Fwanted_stream[1 + AVMEDIA_TYPE_AUDIO].load(); }
  void set_wanted_audio_stream(int AValue) { Fwanted_stream[1 + AVMEDIA_TYPE_AUDIO] = AValue; }
  int wanted_subtitle_stream() const { return Fwanted_stream[1 + AVMEDIA_TYPE_SUBTITLE].load(); }
  void set_wanted_subtitle_stream(int AValue) { Fwanted_stream[1 + AVMEDIA_TYPE_SUBTITLE] = AValue; }
  int seek_by_bytes() const { return Fseek_by_bytes.load(); }
  void set_seek_by_bytes(int AValue) { Fseek_by_bytes = AValue; }
  int64_t start_time() const { return Fstart_time.load(); }
  void set_start_time(int64_t AValue) { Fstart_time = AValue; }
  int workaround_bugs() const { return Fworkaround_bugs.load(); }
  void set_workaround_bugs(int AValue) { Fworkaround_bugs = AValue; }
  // Kept for stored settings; today's decoders draw no motion vectors.
  int debug_mv() const { return Fdebug_mv.load(); }
  void set_debug_mv(int AValue) { Fdebug_mv = AValue; }
  bool fast() const { return Ffast.load(); }
  void set_fast(bool AValue) { Ffast = AValue; }
  bool genpts() const { return Fgenpts.load(); }
  void set_genpts(bool AValue) { Fgenpts = AValue; }
  int decoder_reorder_pts() const { return Fdecoder_reorder_pts.load(); }
  void set_decoder_reorder_pts(int AValue) { Fdecoder_reorder_pts = AValue; }
  int framedrop() const { return Fframedrop.load(); }
  void set_framedrop(int AValue) { Fframedrop = AValue; }
  int rdftspeed() const { return Frdftspeed.load(); }
  void set_rdftspeed(int AValue) { Frdftspeed = AValue; }
  int lowres() const { return Flowres.load(); }
  void set_lowres(int AValue) { Flowres = AValue; }
  int idct_algo() const { return Fidct_algo.load(); }
  void set_idct_algo(int AValue) { Fidct_algo = AValue; }
  int error_recognition() const { return Ferror_recognition.load(); }
  void set_error_recognition(int AValue) { Ferror_recognition = AValue; }
  int error_concealment() const { return Ferror_concealment.load(); }
  void set_error_concealment(int AValue) { Ferror_concealment = AValue; }
  Tav_sync_type av_sync_type() const { return Fav_sync_type.load(); }
  void set_av_sync_type(Tav_sync_type AValue) { Fav_sync_type = AValue; }
  // The forced input format's name, or empty. Setting an unknown name throws
  // EMediaError "Unknown input format: %s"; without the libraries it reports
  // "libav or libsdl not loaded.".
  QString Format() const;
  void SetFormat(const QString& AValue);

private:
  friend class TVideoState;

  // -- the caller's side --
  void InitOptions();
  void ResetFileState();
  void ReportError(const QString& AMsg, bool AStore);
  void SetLastErrMsg(const QString& AMsg);
  TVideoState* Playback() const { return FVideoState.load(); }
  bool OpenMedia(const QString& AFileName, bool APaused);
  bool OpenDisplay(WId AScreenHandle);
  void StartPlayThreads();
  bool InitSDLForWindow(WId AHandle, QString& AError);
  bool TakeSDLVideo(QString& AError);
  bool AdoptWindow(WId AHandle, const char* AVideoDriver, QString& AError);
  void QuitSDL();
  void StopPlayback(bool AWait);
  void WaitForStop();
  void ReapPlayback();
  void JoinEventThread();
  bool InEventHandler() const;
  bool SelectStream(int AType, int AIndex);
  void DoFileOpen();

  // -- any thread --
  // The kinds of the reports queued for the event thread and the main thread.
  enum TPlayEventKind { ekPosition = 1, ekState = 2, ekQuit = 3 };
  void SetPlayState(TPlayState AState);
  void PostPlayEvent(int AKind, int64_t AValue);
  void PostPosition(int64_t APTS, uint64_t ASeekRequests);
  void UpdatePosition();
  void RequestQuit();
  void RequestRedisplay();
  void PushUserEvent(int AOffset, intptr_t AData1 = 0, intptr_t AData2 = 0);
  void StreamTogglePause(TVideoState* AState);
  void StreamSeek(TVideoState* AState, TSeekFlags AFlags, bool AWait, int64_t APosition, int64_t ARelative);
  void FireHook(QImage& ABitmap, int64_t APTS);

  // -- threads --
  void PlayThreadExecute();
  void EventThreadExecute();
  void DoPosition(int64_t APTS, uint64_t ASeekRequests);
  void DoState(TPlayState AState);

  // -- the play thread (event loop and display) --
  void PlayerEventLoop();
  bool WaitPlayEvent(SDL_Event& AEvent);
  void HandlePlayEvent(TVideoState* AState, const SDL_Event& AEvent, uint32_t ABase);
  void ShutdownPlayback();
  int OpenVideoMode(TVideoState* AState, bool AForce);
  void CloseVideoMode();
  void RefreshVideo(TVideoState* AState);
  void Redraw(TVideoState* AState);
  void DisplayVideo(TVideoState* AState, const struct AVFrame* AFrame, double APTS);
  void DisplayPicture(TVideoState* AState, const struct AVFrame* AFrame, double APTS);
  void DisplayAudio(TVideoState* AState);
  void ClearScreen();
  void HandleResize(TVideoState* AState, int AWidth, int AHeight);

  // Fixed after Create.
  TLibraryClient FLibraries{PlayerLibraries};
  std::unique_ptr<TAVProbe> FAVProbe;

  // Options: set by the caller; those the playback threads read are atomic.
  std::atomic<float> FAspectRatio{0};
  TAudioDriver FAudioDriver = adDefault;
  TVideoDriver FVideoDriver = vdDefault;
  std::atomic<int> FAudioVolume{MaxAudioVolume};
  std::atomic<bool> FDisableAudio{false}, FDisableVideo{false}, FDisableDisplay{false};
  std::atomic<bool> FMute{false}, FHook{false}, FVerticalFlip{false}, Fis_full_screen{false};
  int FFrameWidth = 0, FFrameHeight = 0;
  std::atomic<int> FScreenWidth{0}, FScreenHeight{0};
  std::atomic<bool> FTriggerEventInMainThread{true};
  QString FAbout;
  QString FVideoFilters;
  std::atomic<TShowAudio> FShowAudio{saWave};
  std::atomic<int64_t> FPlayTime{0};
  std::atomic<TRepeatType> FRepeatType{rtStop};
  std::array<std::atomic<int>, AVMEDIA_TYPE_NB + 1> Fwanted_stream;  // indexed by media type + 1
  std::atomic<int> Fseek_by_bytes{-1};
  std::atomic<int64_t> Fstart_time{0};
  std::atomic<int> Fworkaround_bugs{1}, Fdebug_mv{0}, Fdecoder_reorder_pts{-1}, Fframedrop{1}, Frdftspeed{20};
  std::atomic<int> Flowres{0}, Fidct_algo{0}, Ferror_recognition{1}, Ferror_concealment{3};
  std::atomic<bool> Ffast{false}, Fgenpts{false};
  std::atomic<Tav_sync_type> Fav_sync_type{AV_SYNC_AUDIO_MASTER};
  const AVInputFormat* FForcedFormat = nullptr;
  // Fixed values of the decoders and the scaler (no properties).
  static constexpr int Fsws_flags = 4;  // bicubic
  int Fdebug = 0;
  int Fskip_frame = 0, Fskip_idct = 0, Fskip_loop_filter = 0;  // AVDISCARD_DEFAULT
  int Fframe_pix_fmt = -1;
  int Ffs_screen_width = 0, Ffs_screen_height = 0;

  // Handlers, guarded by FHandlerLock (copied out before they are called).
  mutable std::mutex FHandlerLock;
  TFileOpenEvent FOnFileOpen;
  TPositionEvent FOnPosition;
  TPlayStateEvent FOnState;
  THookEvent FOnHook;

  // The caller's thread only.
  QString FFileName;
  WId FScreenHandle = 0;
  int FBusy = 0;             // an Open or a waiting Stop is running (nesting guard)
  int FInHandler = 0;        // an OnPosition or OnState handler runs on the main thread
  std::unique_ptr<TVideoState> FVideoStateOwner;  // freed only here, after its threads ended
  std::thread FPlayThread, FEventThread;
  TManualEvent FEventThreadDone{true};
  std::thread::id FEventThreadId;
  TRGBConvertContext FRGBContext;  // CurrentFrame
  QImage FCurrentFrame;

  // Shared between the threads.
  mutable std::mutex FErrLock;
  QString FLastErrMsg;
  std::atomic<TVideoState*> FVideoState{nullptr};  // the open playback, published once open
  std::atomic<int64_t> FLastPTS{0};  // the last position posted
  std::atomic<uint64_t> FLastPTSSeeks{0};  // the seeks asked for when the position was read last
  std::atomic<int64_t> FCurrentPTS{-1};
  std::atomic<bool> FStep{false};
  std::atomic<bool> FSeeking{false};
  std::atomic<TPlayState> FState{psPlay};
  std::atomic<bool> FQuitRequested{false};
  // Seeks asked for so far: a position report made before the newest one is
  // not delivered (it tells the old place).
  std::atomic<uint64_t> FSeekRequests{0};
  // Guards FSDLSubsystems, FEventBase, FPushCount and the play thread's wait: no
  // event is pushed while SDL shuts down.
  mutable std::mutex FSDLLock;
  uint32_t FSDLSubsystems = 0;  // the SDL subsystems this player took
  uint32_t FEventBase = 0;  // SDL's number of our first event type
  uint64_t FPushCount = 0;  // our events pushed so far: the play thread sleeps until it changes
  std::condition_variable FPushed;
  bool FPlayWaiting = false;  // the play thread sleeps until FPushCount is no longer FPlayWaitSeen
  uint64_t FPlayWaitSeen = 0;
  std::atomic<bool> FEventWaiting{false};  // the event thread sleeps until a call is queued
  bool FSDLWakesItsWait = false;  // fixed by Open: SDL's wait for a window it made wakes when an event is pushed
  std::atomic<int64_t> FWakeUps{0};
  std::mutex FDataLock;  // held by the event loop around each event
  TManualEvent FSeekEvent{true}, FPictEvent{true}, FStopEvent{true};
  // Position and state reports for the event thread (kinds TPlayEventKind).
  TCallQueue FEvents;
  std::atomic<bool> FEventsEnd{false};  // the event thread ends
  std::atomic<bool> FRefreshing{false};  // the play thread shows a picture and reports its position
  TRGBConvertContext FHookContext;  // the video decode thread only

  // The play thread only (and Open before it starts).
  // Destroyed in this order: textures, renderer, window.
  TSDLWindowPtr FWindow;  // made from ScreenHandle by Open, or SDL's own
  bool FOwnWindow = false;
  TSDLRendererPtr FRenderer;
  TSDLTexturePtr FVideoTexture;  // IYUV, the size of the pictures
  int FVideoTextureWidth = 0, FVideoTextureHeight = 0;
  TSDLTexturePtr FAudioTexture;  // ARGB, the size of the picture area
  int FAudioTextureWidth = 0, FAudioTextureHeight = 0;
};

// The component the main window places on its form.
class TFFPlayer : public TCustomPlayer {
public:
  using TCustomPlayer::TCustomPlayer;
};
