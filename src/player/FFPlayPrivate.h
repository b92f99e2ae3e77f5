// Inside the player: the state of one open file (TVideoState), the packet
// queues, the picture and subtitle queues, and the routines of the read, decode,
// audio and display paths. Split by concern over FFPlay.cpp (the component),
// FFPlay_Core.cpp (queues, read thread, streams, seeking, event loop),
// FFPlay_Video.cpp (video decoding, filters, picture queue, subtitles, hook),
// FFPlay_Audio.cpp (audio callback, clocks, audio display) and
// FFPlay_Display.cpp (display, timing, SDL set-up).
//
// Locks: the play thread's FDataLock (around each event it handles) is the
// outermost; under it the picture and subtitle queues' mutexes, sample_lock,
// open_pause_lock, audio_dev_lock, FSDLLock, the packet queues' and the manual
// events' locks, the handlers' lock and the event queue may be taken. Of
// those open_pause_lock has others taken under it (the handlers' lock and the
// event queue, to queue a state), pictq_mutex the lock of FPictEvent, and
// audio_dev_lock SDL's device lock (closing the device waits for the audio
// callback); the rest are leaves. SDL holds its device lock around the audio
// callback. No handler runs and nothing is logged under audio_dev_lock, and
// no handler runs under any of the others. The whole order and every wait:
// docs/ThreadsAndLocks.md.
#pragma once

#include "FFPlay.h"
#include "runtime/Clock.h"
#include "runtime/DisplayMatrix.h"

#include "runtime/FFmpegHandles.h"
#include "runtime/FFmpegLogger.h"
#include "runtime/InterruptToken.h"

extern "C" {
#include <libavcodec/avfft.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <SDL.h>
}

#include <QString>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// ---------------------------------------------------------------------------
// Limits and constants of the playback

namespace ffplay {

constexpr int PictureQueueSize = 2;
constexpr int SubPictureQueueSize = 4;
constexpr int SampleArraySize = 2 * 65536;
constexpr int MaxQueueBytes = 15 * 1024 * 1024;  // reading pauses above this in total
constexpr int MinAudioQueueBytes = 20 * 16 * 1024;
constexpr int MinQueuedPackets = 5;
constexpr double NoSyncThreshold = 10.0;  // seconds: clocks further apart are not synchronised
constexpr double SyncThreshold = 0.01;
constexpr int SampleCorrectionPercentMax = 10;
constexpr int AudioDiffAverageCount = 20;
constexpr int AudioBufferSamples = 1024;  // the most a sound device's buffer holds
// Below this rate (a header that claims a few hertz) no sound device plays a
// stream at a usable speed: one buffer would last minutes.
constexpr int MinSoundRate = 1000;
constexpr int SilenceBytes = 1024;

// Our SDL event types, as offsets from the first one SDL registered for us.
enum TUserEvent { ueRefresh, ueQuit, ueRedisplay, ueResize, ueExpose, ueCount };

// Names the calling thread (at most 15 characters).
void SetThreadName(const char* AName);

// The samples of a sound device's buffer at ARate: 1,024, fewer where that
// would last longer than a twentieth of a second (closing a device waits
// for one buffer to play out).
int DeviceBufferSamples(int ARate);

// The libraries' monotonic clock in seconds.
inline double Now() { return static_cast<double>(NowMicroseconds()) / 1000000.0; }

// "Round" of the 2010 code: to nearest, ties to even.
int64_t RoundEven(double AValue);

// The picture area's rectangle for a picture of display aspect AAspect in an
// area of AAreaWidth x AAreaHeight: even sizes, centred.
struct TPictureRect {
  int X = 0, Y = 0, W = 0, H = 0;
};
TPictureRect FitPicture(int AAreaWidth, int AAreaHeight, float AAspect);
// The display aspect of a picture: AAspectRatio > 0 forces it, < 0 stretches
// to the area, 0 uses the picture's own (pixel aspect times width / height).
float DisplayAspect(float AAspectRatio, int AAreaWidth, int AAreaHeight, AVRational ASampleAspect, int AWidth,
                    int AHeight);
// The width of a picture AHeight pixels tall at display aspect AAspect:
// AHeight x AAspect to the nearest whole pixel, at least 1 and at most
// MaxShownWidth. The one rule of the shown widths: the area's picture
// (FitPicture, which then takes an even width) and the picture at its own
// height (ShownSize).
inline constexpr int MaxShownWidth = 1 << 16;
int ShownWidth(int AHeight, float AAspect);
// A picture of AWidth x AHeight as shown at its own height: as tall, as
// wide as AAspect makes it (ShownWidth), narrower where the picture would
// hold more than MaxDecodedPixels. 480 x 360 at 16:9 is 640 x 360.
struct TPictureSize {
  int W = 0, H = 0;
};
TPictureSize ShownSize(int AWidth, int AHeight, float AAspect);

// A bitmap subtitle palette entry (A R G B, 8 bits each) as A Y U V in the
// studio range.
uint32_t RGBAToYUVA(uint32_t AColour);
// Blends one palettised rectangle (its palette already YUVA) into a YUV 4:2:0
// picture of AWidth x AHeight.
void BlendSubtitleRect(uint8_t* const AData[3], const int ALinesize[3], const AVSubtitleRect* ARect, int AWidth,
                       int AHeight);

}  // namespace ffplay

// ---------------------------------------------------------------------------
// Owning pointers of the player's library objects

struct TSwrContextFree {
  void operator()(SwrContext* A) const { swresample.swr_free(&A); }
};
struct TRDFTContextFree {
  void operator()(RDFTContext* A) const { avcodec.av_rdft_end(A); }
};
using TSwrContextPtr = std::unique_ptr<SwrContext, TSwrContextFree>;
using TRDFTContextPtr = std::unique_ptr<RDFTContext, TRDFTContextFree>;

// ---------------------------------------------------------------------------
// The sleeps of a playback's threads. A thread that has nothing to do (the
// read thread with full queues or at the end of the input, a decode thread
// held by the pause, the refresh timer of a paused or ended playback) sleeps
// here until another thread changes what it waits for; whoever changes such a
// state calls Wake afterwards, holding no lock of the playback, and every
// sleeper checks its own condition again. Nothing here wakes by a timer.
//
// The signal also counts the threads' wake-ups into the player's WakeUps: the
// sleeps that ended, and the passes that the other loops report (CountPass);
// and it knows how many threads sleep in it, not yet woken.

class TWakeSignal {
public:
  explicit TWakeSignal(std::atomic<int64_t>& AWakeUps) : FWakeUps(AWakeUps) {}
  void Wake();
  // Sleeps until AReady() holds. AReady runs under the signal's lock; it may
  // take a queue's lock or pictq_mutex, never the other way round.
  template <typename TReady>
  void SleepUntil(TReady AReady) {
    std::unique_lock lock(FLock);
    while (!AReady()) {
      const uint64_t wakes = FWakes;
      ++FSleepers;
      FCond.wait(lock);
      if (FWakes == wakes) --FSleepers;  // woken by no Wake (Wake uncounts the sleepers it wakes)
      ++FWakeUps;
    }
  }
  void CountPass() { ++FWakeUps; }
  int Sleepers() const;

private:
  mutable std::mutex FLock;  // guards FWakes and FSleepers
  std::condition_variable FCond;
  uint64_t FWakes = 0;
  int FSleepers = 0;
  std::atomic<int64_t>& FWakeUps;
};

// ---------------------------------------------------------------------------
// Packet queue: the read thread puts, one decoder takes. Taking a packet and
// aborting wake the playback's sleepers (the read thread waits for room).

class TPacketQueue {
public:
  explicit TPacketQueue(TWakeSignal& AWake) : FWake(AWake) {}
  // Empties the queue and clears the abort flag.
  void Init();
  void Flush();
  void End() { Flush(); }
  // Takes the packet's data (APacket is left blank). -1 when out of memory.
  int Put(AVPacket* APacket);
  // The marker after which a decoder flushes its state. It comes as a packet
  // whose pts is ATarget: where a seek went (microseconds), the decoder
  // plays nothing before it; AV_NOPTS_VALUE none.
  int PutFlush(int64_t ATarget = AV_NOPTS_VALUE);
  // An empty packet of AStreamIndex: the end of the input.
  int PutEmpty(int AStreamIndex);
  void Abort();
  // 1 with a packet (AFlush for the flush marker, whose packet holds only
  // its target and may be null), 0 when empty and not ABlock, -1 when aborted.
  int Get(TAVPacketPtr& APacket, bool& AFlush, bool ABlock);
  // A decoder waits in Get for a packet, and none has come since.
  bool Waiting() const;
  bool Aborted() const { return FAbort.load(); }
  // Bytes queued (packet data plus the queue's own overhead) and packets.
  int Size() const;
  int Count() const;

private:
  struct TNode {
    TAVPacketPtr Packet;
    bool Flush = false;
  };
  static int NodeBytes(const TNode& ANode);
  int Push(TNode ANode);

  TWakeSignal& FWake;
  mutable std::mutex FLock;  // guards the fields below
  std::condition_variable FCond;
  std::deque<TNode> FNodes;
  int FSize = 0;
  bool FWaiting = false;
  std::atomic<bool> FAbort{false};
};

// A decoded picture in the picture queue: YUV 4:2:0, even sizes.
struct TVideoPicture {
  double pts = 0;           // seconds
  double target_clock = 0;  // when to show it, seconds of the monotonic clock (set when it is queued)
  int64_t pos = -1;         // byte position, -1 unknown
  double duration = 0;      // seconds until the next picture
  TAVFramePtr frame;
};

// A decoded bitmap subtitle in the subtitle queue.
struct TSubPicture {
  double pts = 0;  // seconds
  AVSubtitle sub{};
  bool used = false;
};
void FreeSubPicture(TSubPicture& ASub);

// ---------------------------------------------------------------------------
// Locks of the sleeps. The wake signal's lock is taken before a packet
// queue's lock or pictq_mutex (sleepers check their conditions under it), and
// Wake is called holding none of the playback's locks. audio_dev_lock is held
// while the sound device opens, starts or closes; SDL then waits for the
// audio callback, which takes only the audio queue's lock and sample_lock.
// The play thread sleeps on the player's FSDLLock until an event is pushed.

// ---------------------------------------------------------------------------
// The state of one open file. Created by OpenMedia on the caller's thread and
// freed there once all of its threads have ended; published to the other
// threads through the player's FVideoState while it plays.

class TVideoState {
public:
  explicit TVideoState(TCustomPlayer* AOwner);
  // Closes what is still open (decoders, the input). Every thread has ended.
  ~TVideoState();
  TVideoState(const TVideoState&) = delete;
  TVideoState& operator=(const TVideoState&) = delete;

  // -- read thread (FFPlay_Core.cpp) --
  // What the read loop remembers from one pass to the next.
  struct TReadState {
    int last_paused = 0;
    bool eof = false;       // the input has no more packets
    bool end_sent = false;  // the video queue has its end-of-input packet
  };
  void ReadThreadProc();
  bool OpenInput();
  void SeekToStartTime();
  void OpenChosenStreams();
 // false with the reason in the player's LastErrMsg
  void ChooseStreams(int AChosen[AVMEDIA_TYPE_NB]);
  void ReadLoop();
  // A command the read thread must serve: abort, seek, stream switch, pause or play.
  bool ReadAsked(const TReadState& ARead) const;
  void FollowPause(TReadState& ARead);
  void WaitAtEnd(TReadState& ARead);
  bool HandleReadError(int AError, TReadState& ARead);  // false: reading ends
  void QueuePacket(AVPacket* APacket);
  void DoSeek();
  // Flushes the queues of a seek carried out; ATarget where it went
  // (microseconds), AV_NOPTS_VALUE for a byte or frame seek.
  void FlushForSeek(int64_t ATarget);
  bool QueuesFull() const;
  bool QueuesEmpty() const;
  int OpenStreamDecoder(int AIndex);
  TAVCodecContextPtr OpenDecoder(const AVStream* AStream);  // null: logged
  // A sound no device plays at a usable speed is left out (logged).
  bool PlayableSoundRate(int AIndex, const AVCodecContext* ADecoder);
  void TimesOfThePicture();
  bool OpenAudioDevice(TAVCodecContextPtr& ADecoder);     // false: logged, the decoder closed
  void AttachAudio(int AIndex, AVStream* AStream, TAVCodecContextPtr ADecoder);
  int AttachVideo(int AIndex, AVStream* AStream, TAVCodecContextPtr ADecoder);
  int AttachSubtitle(int AIndex, AVStream* AStream, TAVCodecContextPtr ADecoder);
  int StartDecodeThread(std::thread& AThread, const char* AName, void (TVideoState::*AProc)(), int AIndex);
  void CloseStreamDecoder(int AIndex);
  // Carries out a stream switch that SelectStream asked for.
  void ServeStreamSwitch();
  void AbortAll();  // aborts every queue and wakes the waits on them
  void StartThread(std::thread& AThread, const char* AName, void (TVideoState::*AProc)());

  // -- video (FFPlay_Video.cpp) --
  void VideoThreadProc();
  int DecodeVideoPacket(AVFrame* AFrame, int64_t& APTS);
  int64_t PictureTime(const AVFrame* AFrame);  // in the stream's time base; AV_NOPTS_VALUE: none
  bool PictureWanted();  // false: skipped to catch up
  void FlushVideoDecoder(const AVPacket* AFlush);
  int PullFilteredFrame(AVFrame* AFrame);
  bool ConfigureVideoFilters(const AVFrame* AFrame);
  QString VideoFilterRefusal() const;
  std::string VideoSourceArgs(const AVFrame* AFrame) const;
  // The filters that make the pictures upright after ASource (as the video
  // stream's display matrix shows them); the last one, ASource for none,
  // or null with the library's error in AError.
  AVFilterContext* AppendUprightFilters(AVFilterGraph* AGraph, AVFilterContext* ASource, int& AError) const;
  int LinkVideoFilters(AVFilterGraph* AGraph, AVFilterContext* ASource, AVFilterContext* ASink) const;
  // APTS: the picture's time in seconds, none when neither the frame nor its
  // packet carried one (the picture then follows the one before it).
  // 1 queued, 0 not (kept back before a seek's target, or from before a
  // seek), -1 the queue was aborted.
  int OutputPicture(TAVFramePtr AFrame, std::optional<double> APTS, int64_t APos);
  int QueuePicture(TAVFramePtr AFrame, double APTS, int64_t APos, double ADuration);
  // A seek asked for or carried out whose flush the decoder has not taken
  // yet: what it decodes now comes from the old place.
  bool DecodedBeforeSeek() const { return seek_req || (seek_done && !seek_flushed); }
  // What follows a picture queued: the pause of an Open or of a step comes.
  void PictureQueued();
  // The decoder has given out its last picture: the one kept back before a
  // seek's target is shown, a seek that found no picture ends, the end is reported.
  void PicturesEnded();
  // Ends the seek carried out last without a picture of its own.
  void EndSeekWithoutPicture();
  TAVFramePtr FlippedCopy(const AVFrame* AFrame) const;
  void HookPicture(TAVFramePtr& AFrame, double APTS);
  double ComputeTargetTime(double APTS);  // under pictq_mutex
  // The pause begins or ends: the pictures' schedule stands still meanwhile.
  void PauseSchedule(double ANow);
  void ResumeSchedule(double ANow);
  void SubtitleThreadProc();

  // -- audio (FFPlay_Audio.cpp) --
  static void SDLCALL AudioCallbackEntry(void* AOpaque, Uint8* AStream, int ALength);
  void AudioCallback(uint8_t* AStream, int ALength);
  int DecodeAudioFrame(double& APTS);
  int ConvertAudioFrame(const AVFrame* AFrame);
  int SynchronizeAudio(int ASize, double APTS);
  void StoreSamplesForDisplay(const uint8_t* ASamples, int ASize);
  double GetAudioClock() const;
  double GetVideoClock() const;
  double GetExternalClock() const;
  double GetMasterClock() const;
  void ResetExternalClock(double APosition);
  // The audio decoder takes the flush of a seek (or of the opening).
  void FlushAudioDecoder(const AVPacket* AFlush);
  // A decoded frame to play: not from before a seek, nor before its target.
  bool AudioFrameWanted(const AVFrame* AFrame, std::optional<double> AStart);

  // -- the refresh timer (FFPlay_Display.cpp) --
  void RefreshThreadProc();
  void ExpireSubtitles();  // the play thread
  // Nothing to show or report until something changes: paused with the
  // pictures shown (and the end reported when it was reached), or ended.
  bool RefreshIdle();
  // The input was read to its end and its pictures have been given out: the
  // packet queues are empty and, with video, the decoder has given out its
  // last picture and none waits in the picture queue (each was shown or
  // dropped as too late). The end (psEnd) is reported from here on, so that
  // it comes after the last picture and its position, however far the
  // decoder ran ahead of the display.
  bool PlayedOut();
  // Ended: the end reported, the last pictures shown with the final position
  // reported, and the sound played out.
  bool Ended();
  // The video decoder waits at the pause, or has given out its last picture
  // and waits for a packet (no seek asked for).
  bool VideoDecoderIdle() const {
    return !seek_req && (video_parked || (video_at_end && videoq.Waiting()));
  }
  // The sound device is open and plays while the playback neither is paused
  // nor has played out its sound nor is being stopped; otherwise it is closed, and with it SDL's
  // audio thread, which would go on writing silence to a paused device. It
  // opens again in the format it first had; a failure is logged and tried
  // again at the next change.
  void SyncAudioDevice();
  // Every thread of the playback sleeps until it is woken (the read and
  // refresh threads, the decode threads in their sleeps or waiting for a
  // packet) and the sound device is closed.
  bool Asleep();

  // -- stopping --
  void CloseMedia();

  bool HasAudio() const { return audio_stream.load() >= 0; }
  bool HasVideo() const { return video_stream.load() >= 0; }
  bool HasSubtitle() const { return subtitle_stream.load() >= 0; }
  void LogError(const QString& AText) const;

  // Fixed at creation.
  TCustomPlayer* const Owner;
  QString filename;
  const AVInputFormat* iformat = nullptr;
  std::string video_filters;
  Tav_sync_type av_sync_type = AV_SYNC_AUDIO_MASTER;

  // Threads, started and joined by the read thread (decoders) or by the
  // player (read, refresh).
  std::thread parse_tid, video_tid, subtitle_tid, refresh_tid;

  // Flags shared between the threads.
  std::atomic<int> abort_request{0}, paused{0}, seek_req{0}, seek_flags{0}, read_pause_return{0};
  std::atomic<int64_t> seek_pos{0}, seek_rel{0};
  std::atomic<int> Opened{0};  // 0 opening, 1 open, -1 failed, -2 failed and the read thread has cleaned up
  std::atomic<int> IsImage2{0}, IsDevice{0}, ErrorEOF{0}, EventEOF{0}, ReachEOF{0}, Reading{0};
  // seek_req, seek_done and seek_flushed change under pictq_mutex too, so
  // that queuing a picture and the refresh judge it against one state.
  std::atomic<int> open_paused{0}, seek_paused{0}, seek_done{0}, seek_flushed{0};
  // Where the user's start time put the input (microseconds, the streams'
  // time), for the decoders' first flush; AV_NOPTS_VALUE: nowhere in
  // particular. The read thread's.
  int64_t start_target = AV_NOPTS_VALUE;
  bool sound_left_out = false;  // a sound was left out for its rate (the read thread's)
  std::atomic<int> video_parked{0};  // the video decode thread waits at the pause
  std::atomic<int> video_at_end{0};  // it has given out the last picture of the input
  std::mutex open_pause_lock;  // the end of an Open's pause: by its pictures or by a Resume
  std::atomic<int> refresh{0};
  std::atomic<int64_t> last_read_pos{-1};  // byte position of the packet read last
  TManualEvent playback_started{false};  // the play thread runs (set by the player)
  TWakeSignal wake{Owner->FWakeUps};

  // The input: opened by the read thread before Opened becomes 1, closed by
  // the destructor. Fixed after open: StartTime, Duration. The token, raised
  // with abort_request, ends a blocking open or read of the input.
  TInterruptToken interrupt;
  AVFormatContext* ic = nullptr;
  int64_t StartTime = 0;  // microseconds
  int64_t Duration = -1;  // microseconds, -1 unknown
  std::atomic<int64_t> AudioDuration{-1};

  // Streams: changed only by the read thread (at open and at a switch).
  std::atomic<int> audio_stream{-1}, video_stream{-1}, subtitle_stream{-1};
  std::atomic<AVStream*> audio_st{nullptr}, video_st{nullptr}, subtitle_st{nullptr};
  TAVCodecContextPtr audio_dec, video_dec, subtitle_dec;
  TPacketQueue audioq{wake}, videoq{wake}, subtitleq{wake};

  // A stream switch asked by SelectStream, carried out by the read thread.
  std::mutex switch_lock;  // guards switch_type and switch_index
  int switch_type = -1, switch_index = -1;
  std::atomic<bool> switch_pending{false};
  TManualEvent switch_done{true};

  // Clocks (seconds).
  // The external clock reads the monotonic clock less this (microseconds):
  // it reads 0 when the state is made, and each reset sets it again.
  std::atomic<int64_t> external_clock_origin{NowMicroseconds()};
  std::atomic<double> audio_clock{0};
  // The video clock: the time of the picture taken for display last, and
  // that time less the monotonic clock then. Hold nothing until
  // video_clock_set (a picture has been taken).
  std::atomic<double> video_current_pts{0}, video_current_pts_drift{0};
  std::atomic<bool> video_clock_set{false};
  std::atomic<int64_t> video_current_pos{-1};

  // Audio: the SDL audio thread (and the read thread while it opens or closes the device).
  std::mutex audio_dev_lock;  // guards audio_dev (opened, closed, paused), audio_playing and audio_spec
  SDL_AudioDeviceID audio_dev = 0;  // 0 while closed
  bool audio_playing = false;  // the device is open and not paused
  SDL_AudioSpec audio_spec{};  // the device's format as first opened (freq 0: no sound stream)
  std::atomic<int> audio_starved{0};  // the callback found nothing to play (not paused)
  int audio_hw_buf_size = 0;
  std::atomic<int> audio_tgt_freq{0}, audio_tgt_channels{0};  // the device's
  std::atomic<int> audio_channels{0};              // the device's, for the display
  double audio_diff_cum = 0, audio_diff_avg_coef = 0, audio_diff_threshold = 0;
  int audio_diff_avg_count = 0;
  // A seek flushed the audio queue, and the callback has not taken its flush
  // yet: what the decoder gives now comes from the old place.
  std::atomic<bool> audio_flush_pending{false};
  std::optional<double> audio_skip_to;  // the callback's: frames ending before it are not played
  std::vector<uint8_t> audio_buf1;  // converted samples (S16, the device's layout)
  const uint8_t* audio_buf = nullptr;
  std::atomic<int> audio_buf_size{0}, audio_buf_index{0};
  TAVPacketPtr audio_pkt;
  TAVFramePtr audio_frame;
  bool audio_pkt_pending = false;  // audio_pkt waits to be sent (the decoder was full)
  TSwrContextPtr swr_ctx;
  int swr_src_fmt = -1, swr_src_rate = 0;
  AVChannelLayout swr_src_layout{};

  // Audio display: written by the audio thread, read by the display.
  std::atomic<int> show_audio{0};
  std::mutex sample_lock;  // guards sample_array, sample_array_index and last_audio_callback
  std::vector<int16_t> sample_array;
  int sample_array_index = 0;
  std::optional<int64_t> last_audio_callback;  // monotonic microseconds; none before the first callback
  // The display's own (play thread).
  int last_i_start = 0;
  TRDFTContextPtr rdft;
  int rdft_bits = 0;
  // The transform works in place on one row per channel shown. Its vector
  // code needs the rows aligned as the library's allocator aligns: the
  // memory comes from there, and each row starts on a 64-byte boundary.
  TAVMemoryPtr<float> rdft_data;
  size_t rdft_stride = 0;  // floats from one row to the next
  int xpos = 0;
  std::vector<uint32_t> audio_canvas;  // the picture area as ARGB
  int audio_canvas_width = 0, audio_canvas_height = 0;

  // Subtitles.
  std::atomic<int> subtitle_stream_changed{0};
  std::array<TSubPicture, ffplay::SubPictureQueueSize> subpq;
  int subpq_size = 0, subpq_rindex = 0, subpq_windex = 0;  // guarded by subpq_mutex
  std::mutex subpq_mutex;
  std::condition_variable subpq_cond;

  // Video timing: guarded by pictq_mutex. The schedule of the pictures:
  // when the picture queued last is due (monotonic seconds), and the last
  // moment the schedule ran with the clock (a picture shown, the schedule
  // started, the pause begun), from which a resume moves it on. None from a
  // flush until the next picture starts it again.
  struct TSchedule {
    double frame_timer = 0;
    double in_step_at = 0;
  };
  std::optional<TSchedule> schedule;
  std::optional<double> frame_last_pts;  // none after a flush
  double frame_last_delay = 0;
  float skip_frames = 1, skip_frames_index = 0;
  // The video decode thread's own.
  double video_clock = 0;
  // After a seek by time: the pictures that end before its target are kept
  // back, the last of them here in case the input ends before the target.
  std::optional<double> video_skip_to;
  TVideoPicture skipped_picture;
  int64_t faulty_pts = 0, faulty_dts = 0, last_dts_for_fault_detection = 0, last_pts_for_fault_detection = 0;
  bool decoder_drained = false;  // the end of the input was sent to the decoder
  bool decoder_end_told = false;  // and its last picture was given out
  TAVFramePtr decoded_frame;
  TSwsContextPtr hook_from_rgb;
  TAVFilterGraphPtr video_graph;
  AVFilterContext* video_src = nullptr;
  AVFilterContext* out_video_filter = nullptr;
  int graph_width = 0, graph_height = 0, graph_format = -1;
  AVRational graph_sar{0, 1};
  std::atomic<int> sink_width{0}, sink_height{0};  // the filtered picture size, for the first video mode
  // The pictures as the video stream's display matrix shows them (turned,
  // mirrored), fixed when its decoder opens (before the decode thread starts).
  TDisplayTurn video_turn;
  // The pictures' size as shown: the decoder's, turned as video_turn says.
  std::atomic<int> video_width{0}, video_height{0};

  // Picture queue: guarded by pictq_mutex.
  std::array<TVideoPicture, ffplay::PictureQueueSize> pictq;
  int pictq_size = 0, pictq_rindex = 0, pictq_windex = 0;
  std::mutex pictq_mutex;
  std::condition_variable pictq_cond;
  // The picture last shown, for redraws and CurrentFrame (guarded by pictq_mutex).
  TAVFramePtr last_shown;
  double last_shown_pts = 0;
  // The pixel aspect of the pictures as shown (the decoder's, turned as
  // video_turn says; 0/1 unknown), for CurrentFrame before the first one
  // (guarded by pictq_mutex).
  AVRational video_sar{0, 1};

  // The picture area in the window (play thread).
  int width = 0, height = 0, xleft = 0, ytop = 0;
};
