// The transcoding engine: one TCustomFFmpeg per conversion job. It holds the
// job's input and output files, every setting of its option language, the
// state of a running conversion and its events, and runs the conversion either
// on the caller's thread or in a worker thread of its own.
//
// The engine is configured only through its option language: SetOption(name,
// value) with one of 114 names (or a generic library option), and the handlers
// behind them, which the task component also calls directly. Errors of the
// option language and of the conversion are FFmpegExceptions with fixed
// English texts; SetOption and the handlers let them pass to the caller and
// keep what was applied before.
//
// Order of use: construct, PrepareTask, options and files (OpenInputFile,
// OpenOutputFile, the new-stream options), StartConvert, optionally
// Pause/Resume, Stop or StopOrTerminate, destroy. Options are set while the
// engine is idle, from one thread at a time.
//
// Files: an input is opened (and read for its stream information) when it is
// added; an output is set up when it is added but its file is created, or an
// existing file replaced, only when the run starts, after the encoders
// opened, under a temporary name. Only a finished run replaces a file: the
// clean-up puts the outputs in place when every one of them can be, after a
// failure it deletes what the run wrote, and a stopped run keeps its file
// only where its name was free and every stream of the output wrote a
// packet. Never a file the engine did not create is deleted.
//
// The conversion (Transcode): set-up, then the packet loop, which reads from
// the input whose output is furthest behind, decodes, hands the pictures to
// the hooks, the filter graph or the direct crop and scale, synchronises the
// frame rate and the sound, encodes and writes; progress reports every
// ReportInterval; at the end it drains decoders and encoders, writes the
// trailers and gives the last report. Failures raise FFmpegException, which
// DoConvert keeps as FatalMessage; the codecs and files are closed either way.
//
// Threads:
//   - StartConvert(true, ...) runs the conversion in a worker thread that the
//     engine owns; every event of a threaded run (OnProgress, OnPreviewBitmap,
//     OnCustomHook, OnTerminate) and its logging run in that thread.
//     StartConvert(false, ...) runs it on the caller's thread. No engine lock
//     is held while an event handler runs; OnPreviewBitmap gets a copy of the
//     picture (an implicitly shared QImage) that the handler may keep or hand
//     to another thread. The preview window (TPreviewWindow) is given its
//     pictures under PostHookLock and must not wait for the main thread.
//   - The codecs start threads of their own (Fthread_count, 0: as many as
//     they find useful).
//   - Stop, StopOrTerminate, Pause and Resume may be called from any thread
//     while a run is going on; state changes are made under the engine's run
//     lock, so exactly one OnTerminate fires per run: when the conversion ends
//     (worker or caller), when its start fails (caller), or, for an engine
//     that never started, from a short-lived terminate thread.
//   - Pause is cooperative: the conversion body stops at its next safe point
//     (WaitWhilePaused), tells so (Parked) and uses no CPU until Resume or
//     Stop.
//   - Waits on the main thread (Stop(true), StopOrTerminate(true), the
//     destructor) are WaitPumping (runtime/MainThread.h): the main thread
//     keeps serving queued calls, without user input, so a worker that
//     waits for the main thread can finish.
//   - Time is read through NowMicroseconds (runtime/Clock.h): the progress
//     interval, the preview interval, the frame rate of the reports and the
//     rate emulation.
//   - The destructor stops a running conversion, waits for it and joins the
//     worker and the terminate thread, whatever state it is in.
//
// Locks (every lock, its order and who waits for whom:
// docs/ThreadsAndLocks.md). No handler runs under a lock of the engine, and
// its locks never nest with each other. PostHookLock (process-wide) guards
// the post hooks and their context: a converting thread holds it for one
// picture, while it hands the picture to the preview window (which therefore
// waits for no other thread); read PostHooks under it while a run goes on.
// CodecOpenLock (runtime/FFmpegLoader.h) is held around every codec open and
// close. A line logged under either reaches OnLog once it is let go.
//
// The media libraries of ConverterLibraries must be loaded before options are
// set or files are opened; the option language raises the loader's text
// ("LibAVCodec not loaded." ...) otherwise.
#pragma once

#include "engine/FileGuard.h"
#include "engine/FrameHook.h"
#include "engine/OutputFiles.h"
#include "engine/TaskOptions.h"
#include "runtime/FFBaseComponent.h"
#include "runtime/FFUtils.h"
#include "runtime/InterruptToken.h"
#include "runtime/FFmpegHandles.h"
#include "runtime/FFmpegLogger.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
}

// The only exception class the engine raises. The text is UTF-8.
class FFmpegException : public std::runtime_error {
public:
  explicit FFmpegException(const QString& AMessage) : std::runtime_error(AMessage.toStdString()) {}
  QString Message() const { return QString::fromUtf8(what()); }
};

// Streams per file, everywhere in the engine.
inline constexpr int MAX_STREAMS = 20;
// The most input files and the most output files of one job.
inline constexpr int MAX_FILES = 512;

struct TAVStreamMap {
  int file_index = 0, stream_index = 0, sync_file_index = 0, sync_stream_index = 0;
};
struct TAVMetaDataMap {
  int out_file = 0, in_file = 0;
};
// One pair of the "metadata" option, as UTF-8.
struct TAVMetadataTag {
  std::string key, value;
};
// Bitstream filters in the order they run.
using TBitstreamFilterChain = std::vector<const AVBitStreamFilter*>;
// The streams of one output file as the engine set them up (FFmpegPrivate.h).
struct TOutputFileSetup;
struct TOutputStreamSetup;
struct TPictureSettings;
struct TSoundSettings;
// The tables of one conversion (FFmpegPrivate.h).
struct TTranscodeState;
struct TAVInputStream;
struct TAVOutputStream;
struct TSoundBlock;
struct TProgressLine;
// The settings a target ("vcd", "dvd", ...) stands for (FFmpeg_Presets.cpp).
struct TTargetSettings;
// A quantiser matrix of the "intra_matrix" and "inter_matrix" options.
using TQuantMatrix = std::array<uint16_t, 64>;

// Priorities of the worker thread. On Linux: idle runs under SCHED_IDLE,
// lowest at nice 15, lower at nice 10, normal at nice 0, higher, highest and
// time-critical at nice -5, -10 and -15 when the process may raise its
// priority (else at nice 0, with a log line).
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// Where encoded pictures go besides the output: the preview window, the
// preview bitmap event, and a bitmap handle (kept for the option records).
enum TPostHook { phPreview, phBitmap, phHBITMAP };
using TPostHooks = TEnumSet<TPostHook>;

class TCustomFFmpeg;

// Events. The sender is the engine; see "Threads" above for where they fire.
using TCustomHookEvent = std::function<void(TCustomFFmpeg* ASender, QImage& ABitmap, int AFrameNumber, int64_t APTS,
                                            bool& AUpdate, bool& AStopHook)>;
using TPreviewBitmapEvent =
    std::function<void(TCustomFFmpeg* ASender, const QImage& ABitmap, int AFrameNumber, int64_t APTS)>;
using TProgressEvent =
    std::function<void(TCustomFFmpeg* ASender, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                       float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration, int64_t ATotalDuration)>;
using TNotifyEvent = std::function<void(TCustomFFmpeg* ASender)>;

// An opened input file: closed (with our own I/O context, when it has one)
// when the pointer lets go.
struct TAVInputContextClose {
  void operator()(AVFormatContext* AContext) const;
};
using TAVInputContextPtr = std::unique_ptr<AVFormatContext, TAVInputContextClose>;

// The engine's files and stream tables, sized by the constructor ("n" is FMaxFiles).
// Written by the file opening, read by the set-up. Tables of streams are
// sized to the files' streams: a file may have any number of them.
struct TFFmpegFileTables {
  // The tokens of the contexts (TInterruptToken::AttachTo, or the opening
  // routines of UnicodeProtocol.h); declared first, they outlive them.
  // Every stop raises FInterrupt, the token of the inputs and of the outputs
  // whose writes may wait for another party (OutputWritesToPeer: a pipe, a
  // FIFO, a socket, a device), so that a blocking open, read or write ends.
  // It raises the outputs' token (regular files) only while the run creates
  // the outputs' files (an open that waits for a FIFO's reader or a
  // listening socket's peer ends); once they are open a stopped conversion
  // still finishes its files (trailer, index).
  TInterruptToken FInterrupt;
  TInterruptToken FOutputInterrupt;
  // The files the job reads and writes; its watches are the contexts' (the
  // opaque field), so it outlives them too.
  TFileGuard FFileGuard;
  int FMaxFiles = 1;
  std::vector<TAVInputContextPtr> Finput_files;  // n
  std::vector<QString> Finput_file_names;         // n; the names the inputs were opened with
  std::vector<int64_t> Finput_file_sizes;         // n; the inputs' sizes when they were opened; -1: none
  // n; microseconds: where reading the input begins, before its offset (its
  // start time, and the position -ss sought)
  std::vector<int64_t> Finput_starts;
  int Fnb_input_files = 0;
  std::vector<int64_t> Finput_files_ts_offset;  // n; microseconds added to every timestamp of that input
  // n; per input file and stream, 0: no scaling. Index Fnb_input_files is the next input.
  std::vector<std::array<double, MAX_STREAMS>> Finput_files_ts_scale;
  // Forced decoders, one per stream of every input in file and stream order; null: by codec id.
  std::vector<const AVCodec*> Finput_codecs;
  int Fnb_icodecs = 0;
  std::vector<TAVOutputContextPtr> Foutput_files;  // n
  // n; the streams of each output as they were created, with their encoder
  // settings and bitstream filters. Join entries share one.
  std::vector<std::shared_ptr<TOutputFileSetup>> Foutput_setup;
  int Fnb_output_files = 0;
  std::vector<TAVStreamMap> Fstream_maps;  // n * MAX_STREAMS
  int Fnb_stream_maps = 0;
  std::vector<TAVMetaDataMap> Fmeta_data_maps;  // n
  int Fnb_meta_data_maps = 0;
  std::array<int, MAX_STREAMS> Fstreamid_map{};  // ids of the next output's streams; 0: the library's choice
};

inline bool operator==(const AVRational& A, const AVRational& B) { return A.num == B.num && A.den == B.den; }

// The settings of the next file or stream: what the option language writes
// and the file opening and the conversion read. The initial values are the
// values ResetOptions restores. Texts that the libraries take are UTF-8.
struct TFFmpegSettings {
  QString Flast_asked_format;  // forced format of the next file; empty: detect or guess
  int Fframe_width = 0, Fframe_height = 0;  // 0: not set
  float Fframe_aspect_ratio = 0;            // 0: not set
  int Fframe_pix_fmt = -1;                  // AVPixelFormat; -1: none
  // Whether the frame size and the pixel format were set by an option since
  // the last input took its own over (else they are that input's).
  bool Fframe_size_set = false, Fframe_pix_fmt_set = false;
  // The raw parameters (bits of TRawParameter) that options set since the
  // last file was opened: the next input's demuxer is handed only these.
  unsigned Fraw_parameters_set = 0;
  // The parameters of the next output stream that are still an input's own
  // (bits of TInputDefault): the last input took them from its streams and
  // no option set them since. An encoded stream takes these again from the
  // input stream it is mapped to.
  unsigned Finput_defaults = 0;
  int Faudio_sample_fmt = -1;               // AVSampleFormat; -1: none
  int Fframe_topBand = 0, Fframe_bottomBand = 0, Fframe_leftBand = 0, Fframe_rightBand = 0;
  // By media type: 0 video, 1 audio, 2 data, 3 subtitle.
  std::array<int, 4> Fmax_frames{INT_MAX, INT_MAX, INT_MAX, INT_MAX};
  AVRational Fframe_rate{0, 0};  // {0, 0}: not set
  float Fvideo_qscale = 0;
  std::optional<TQuantMatrix> Fintra_matrix, Finter_matrix;
  std::optional<std::string> Fvideo_rc_override_string;  // "start,end,q/..." as given
  bool Fvideo_disable = false;
  int Fvideo_discard = 0;
  std::string Fvideo_codec_name;  // empty: not set
  uint32_t Fvideo_codec_tag = 0;
  QString Fvideo_language;
  bool Fsame_quality = false;
  bool Fdo_deinterlace = false;
  int Ftop_field_first = -1;
  int Fme_threshold = 0;  // kept; today's encoders have no such setting
  int Fintra_dc_precision = 8;
  bool Floop_input = false;  // the image2 demuxer's "loop"
  int Floop_output = -1;     // the gif muxer's "loop"; -1: play once
  bool Fqp_hist = false;
  QString Fvfilters;
  bool FEnableFilter = false;
  bool Fintra_only = false;
  int Faudio_sample_rate = 44100;
  uint64_t Fchannel_layout = 0;  // channel mask; 0: the default of the channel count
  float Faudio_qscale = -99999.0f;  // -99999: none
  bool Faudio_disable = false;
  int Faudio_channels = 2;
  // Whether an option or a target set the channel count since the last
  // input took its own over (else the encoder's nearest layout is taken).
  bool Faudio_channels_set = false;
  std::string Faudio_codec_name;
  uint32_t Faudio_codec_tag = 0;
  QString Faudio_language;
  bool Fsubtitle_disable = false;
  std::string Fsubtitle_codec_name;
  QString Fsubtitle_language;
  uint32_t Fsubtitle_codec_tag = 0;
  float Fmux_preload = 0.5f;    // seconds; the MPEG muxers' "preload"
  float Fmux_max_delay = 0.7f;  // seconds
  int64_t Frecording_time = INT64_MAX;  // microseconds; INT64_MAX: no limit
  int64_t Fstart_time = 0;              // microseconds
  int64_t Frecording_timestamp = 0;     // seconds since 1970; the output's "creation_time"; 0: none
  int64_t Finput_ts_offset = 0;         // microseconds
  int Fdo_benchmark = 0;
  bool Fdo_hex_dump = false, Fdo_pkt_dump = false, Fdo_psnr = false;
  int Fdo_pass = 0;
  std::string Fpass_logfilename_prefix;  // empty: "ffmpeg2pass"
  int Faudio_stream_copy = 0, Fvideo_stream_copy = 0, Fsubtitle_stream_copy = 0;
  int Fvideo_sync_method = -1, Faudio_sync_method = 0;
  float Faudio_drift_threshold = 0.1f;
  bool Fcopy_ts = false;
  bool Fopt_shortest = false;
  int Fvideo_global_header = 0;
  std::string Fvstats_filename;  // empty: no statistics
  int Fopt_programid = 0;
  int Fcopy_initial_nonkeyframes = 0;
  bool Frate_emu = false;
  int Fvideo_channel = 0;                      // kept; capture only
  std::optional<std::string> Fvideo_standard;  // kept; capture only
  int Faudio_volume = 256;                     // 256: unchanged
  bool Fexit_on_error = false;
  int Fusing_stdin = 0;
  bool Fusing_vhook = false;
  int Fverbose = 1;
  int Fthread_count = 0;  // 0: as many codec threads as the library sees fit
  bool Finput_sync = false;
  int64_t Flimit_filesize = 0;  // bytes; 0: no limit
  bool Fforce_fps = false;
  int Fpgmyuv_compatibility_hack = 0;
  float Fdts_delta_threshold = 10.0f;  // seconds
  int Fsws_flags = 4;                  // SWS_BICUBIC
  // Collected for the next output stream of each kind, which takes them over.
  TBitstreamFilterChain Fvideo_bitstream_filters, Faudio_bitstream_filters, Fsubtitle_bitstream_filters;

  bool operator==(const TFFmpegSettings&) const = default;
};

// The window that shows an engine's pictures while it converts with the
// preview post hook (phPreview). The engine makes one through
// CreatePreviewWindow on the first picture and frees it when the hook is
// switched off or the run is cleaned up.
//
// Threads: PaintFrame runs in the conversion thread and the destructor in
// the conversion thread, in the thread that switches the hook off or in the
// owner's thread as it cleans a run up, always while that thread holds
// PostHookLock: neither may wait for another thread. PaintFrame hands a
// copy of the picture over (the image is implicitly shared) and returns at
// once; the window's own work runs in the main thread.
class TPreviewWindow {
public:
  virtual ~TPreviewWindow() = default;
  // False once the user has closed the window: the engine then switches its
  // preview off.
  virtual bool PaintFrame(const QImage& ABitmap, int AFrameNumber, int64_t APTS) = 0;
};

class TCustomFFmpeg : public QObject, protected TFFmpegFileTables, protected TFFmpegSettings {
public:
  // AMaxFiles (1..512) bounds the inputs and the outputs of the job; other
  // values raise FFmpegException.
  explicit TCustomFFmpeg(int AMaxFiles);
  ~TCustomFFmpeg() override;
  TCustomFFmpeg(const TCustomFFmpeg&) = delete;
  TCustomFFmpeg& operator=(const TCustomFFmpeg&) = delete;

  // ---- Run control -------------------------------------------------------

  // Starts the run: does nothing and returns false when the engine runs or
  // has run (a new run needs PrepareTask). Without an output or an input
  // file, cleans up and ends the run at once: "At least one output file must
  // be specified" / "At least one input file must be specified" is logged
  // and kept as FatalMessage, OnTerminate fires on the caller's thread, and
  // the result is false. With AUseThread the conversion starts in the
  // engine's worker thread at APriority and the result is true; otherwise it
  // runs on the caller's thread, and OnTerminate has fired when it returns
  // (false).
  bool StartConvert(bool AUseThread, TThreadPriority APriority = tpNormal);
  // Asks a running conversion to stop (it ends at its next check, Finished
  // false; its outputs replace no file, see CommitOutputFiles). Whatever the
  // run waits for ends: a read, an input's open, the creation of the
  // outputs' files (a run stopped then writes nothing), and a write to an
  // output whose reader takes nothing (a pipe, a FIFO, a socket): such an
  // output gets no more of the run, and its failing writes are no failure
  // of it, while the run's regular files are finished as a stopped run's.
  // A run whose trailers were written before the stop came ends as
  // finished, and its outputs are put in place. With AWaitFor, a threaded
  // run is waited for until its worker has left the conversion (OnTerminate
  // included). A paused run is resumed first. Without a run (before
  // StartConvert, or once it has ended) it ends only the input that
  // OpenInputFile is opening on another thread at that moment (one that
  // waits for a FIFO's writer or a network peer): that open fails with the
  // library's text for the interrupt ("Immediate exit requested"), and the
  // opens after it go on as before.
  void Stop(bool AWaitFor);
  // Stop for a running engine; for an engine that never started, the end of
  // its run: an input being opened on another thread gives up (as with
  // InterruptOpening), OnTerminate fires once, from a terminate thread
  // (waited for with AWaitFor). For an engine whose run has ended nothing
  // happens, but AWaitFor waits until the thread that ended it (the worker,
  // or the terminate thread) is done, unless called on that thread. A later
  // StartConvert does nothing.
  void StopOrTerminate(bool AWaitFor);
  // Ends the opening of an input (OpenInputFile) that another thread is in:
  // it fails with the library's text for the interrupt ("Immediate exit
  // requested"), and so does every open after it until StartConvert or
  // PrepareTask (the road of a program that ends). Any thread; takes the
  // engine's run lock.
  void InterruptOpening();
  // Stops a threaded run at its next safe point / lets it go on. Nothing
  // happens without a running worker.
  void Pause();
  void Resume();
  bool Converting() const;
  bool Terminated() const;
  bool Paused() const;
  // The worker of a paused run has reached its safe point and waits there:
  // from now until Resume or Stop it reports nothing and uses no CPU. A run
  // is Paused at once, Parked once its worker gets there.
  bool Parked() const;

  // Per-task start: when the converter libraries are loaded, stops and waits
  // for an earlier run, cleans up, resets every option, clears the run state
  // and allocates the generic option contexts.
  void PrepareTask();
  // Puts every setting of the next file or stream to its initial value (the
  // metadata pairs stay), sets the file counts to 0 and forgets the generic
  // options. FatalMessage, LastErrMsg, the run state and the intervals stay.
  void ResetOptions();
  // Frees everything a job opened: generic option contexts, output files
  // (after a run that did not fail, every one is checked and then they are
  // put in their places together, all or none, CommitOutputFiles and
  // PlaceOutputFiles, and a failure there fails the run; then whatever the
  // run wrote and did not put in place is deleted), input
  // files, statistics file, frame hooks, the filter graph. Nothing happens
  // while the converter libraries are not loaded.
  void CleanupConversion();

  int nb_input_files() const { return Fnb_input_files; }
  // Every file the inputs read, as they were named: the input files and
  // what their readers opened besides (the parts of a join list, ...).
  QStringList ReadFileNames() const { return FFileGuard.ReadNames(); }
  int nb_output_files() const { return Fnb_output_files; }
  // The name input / output file AIndex was opened or set up with, as the
  // caller gave it (the entries of a join output all give its one name);
  // empty outside the files.
  QString InputFileName(int AIndex) const;
  QString OutputFileName(int AIndex) const;
  // Output AIndex never replaces a file but AOwnEarlierFile (KeepExistingFiles); set before the run.
  void KeepExistingFile(int AIndex, TOutputNamer ANamer = {}, std::optional<TFileStamp> AOwnEarlierFile = {});
  // Output AIndex, which replaces files, takes ANamer's name where its name
  // holds a file that its run put in place (NameOutputApart); set before the run.
  void NameOutputApart(int AIndex, TOutputNamer ANamer);
  // The files that the run this engine's run belongs to put in place (the
  // tasks of one Start of the task component): no output replaces one of
  // them (TRunPlacedFiles). None: this job's own outputs only. Set while no
  // run goes on; kept for the runs that follow.
  void SetRunPlacedFiles(std::shared_ptr<TRunPlacedFiles> AFiles) { FRunPlacedFiles = std::move(AFiles); }
  // After the run (from OnTerminate on, until the next PrepareTask): the
  // name each output file of the run stays under, as the caller spelled it
  // or the namer gave it; empty for one that left nothing. One per output
  // file (a join's entries are one).
  QStringList PlacedFileNames() const { return FPlacedFiles; }
  // The same time: the stamp of each file put in place, as it was then;
  // none for one that left nothing there.
  std::vector<std::optional<TFileStamp>> PlacedFileStamps() const { return FPlacedStamps; }
  bool Finished() const { return FFinished; }
  bool FatalException() const { return FFatalException; }
  QString FatalMessage() const;
  QString LastErrMsg() const { return FLastErrMsg; }
  // Microseconds between progress reports and between previews.
  int64_t ReportInterval() const { return FReportInterval; }
  void SetReportInterval(int64_t AValue) { FReportInterval = AValue; }
  int64_t PreviewInterval() const { return FPreviewInterval; }
  void SetPreviewInterval(int64_t AValue) { FPreviewInterval = AValue; }
  // The expected output duration in microseconds; -1 when unknown.
  int64_t TotalOutputDuration() const { return FTotalOutputDuration; }

  // Read access to the option state, for the task component and the tests.
  const TFFmpegFileTables& Files() const { return *this; }
  const TFFmpegSettings& Settings() const { return *this; }
  const TFFOptions& Options() const { return FOptions; }
  const std::vector<TAVMetadataTag>& Metadata() const { return Fmetadata; }
  const TFrameHookEntry* FirstHook() const { return FFirstHook; }
  TPostHooks PostHooks() const { return FPostHooks; }

  // Events; set while the engine is idle.
  void SetOnCustomHook(TCustomHookEvent AValue) { FOnCustomHook = std::move(AValue); }
  void SetOnPreviewBitmap(TPreviewBitmapEvent AValue) { FOnPreviewBitmap = std::move(AValue); }
  void SetOnProgress(TProgressEvent AValue) { FOnProgress = std::move(AValue); }
  void SetOnTerminate(TNotifyEvent AValue) { FOnTerminate = std::move(AValue); }
  const TCustomHookEvent& OnCustomHook() const { return FOnCustomHook; }
  const TPreviewBitmapEvent& OnPreviewBitmap() const { return FOnPreviewBitmap; }
  const TProgressEvent& OnProgress() const { return FOnProgress; }
  const TNotifyEvent& OnTerminate() const { return FOnTerminate; }

  // ---- Option language ---------------------------------------------------

  // Applies one option by name (exact, case-sensitive). A name outside the
  // table goes to the generic options and is dropped silently when no library
  // option bears it. Raises FFmpegException (the texts of the handlers, or
  // "'%s' is not a valid integer value" / "'%s' is not a valid floating point
  // value" for numbers that do not convert; "Invalid value "%s" for option
  // "%s"" for a negative "fs" or "dframes" and a "vframes" or "aframes"
  // below 1).
  void SetOption(const QString& AName, const QString& AValue);

  // Generic options (see TFFOptions) with the renames of today's libraries;
  // the result tells whether a library option took the value.
  bool OptDefault(const QByteArray& AName, const QByteArray& AValue);
  bool OptDefaultInt(const QByteArray& AName, int AValue);

  // General and plain stores.
  void OptFormat(const QString& AValue);
  void OptVerbose(int AValue);
  void OptMeThreshold(int AValue);
  void OptTopFieldFirst(int AValue);
  void OptVideoChannel(int AValue);
  void OptRcOverride(const QByteArray& AValue);
  void OptVideoStandard(const QByteArray& AValue);
  // Bit rate ("b", "vb", "ab"): false for an empty name or value or a value
  // the library refuses; below 1000 bit/s logs a warning.
  bool OptBitrate(const QString& AName, const QString& AValue);

  // Picture. A value that parses but no encoder takes (a rate above 1000
  // frames a second, a size the libraries' picture check refuses) raises
  // "Invalid value "%s" for option "%s"", as does a quantiser matrix with a
  // coefficient outside 1..255 (which then leaves the matrix as it was).
  void OptFrameRate(const QString& AValue);
  void OptFrameSize(const QString& AValue);
  void OptAspect(const QString& AValue);
  void OptCropTop(int AValue);
  void OptCropBottom(int AValue);
  void OptCropLeft(int AValue);
  void OptCropRight(int AValue);
  void OptPixFmt(const QByteArray& AValue);
  void OptQScale(float AValue);
  void OptIntraMatrix(const QByteArray& AValue);
  void OptInterMatrix(const QByteArray& AValue);

  // Audio.
  void OptAudioRate(int AValue);
  void OptAudioChannels(int AValue);
  void OptSampleFmt(const QByteArray& AValue);

  // Codecs and tags ("copy" copies the stream).
  void OptVideoCodec(const QString& AValue);
  void OptAudioCodec(const QString& AValue);
  void OptSubtitleCodec(const QString& AValue);
  void OptVideoTag(const QString& AValue);
  void OptAudioTag(const QString& AValue);
  void OptSubtitleTag(const QString& AValue);

  // Metadata, maps, time scale, stream ids.
  void OptMetadata(const QByteArray& AValue);
  void AddMetadata(const QByteArray& AKey, const QByteArray& AValue);
  void OptMap(const QByteArray& AValue);
  void OptMapMetaData(const QByteArray& AValue);
  void OptInputTsScale(const QByteArray& AValue);
  void OptStreamId(const QString& AName, const QString& AValue);

  // Times: durations and dates in the library's syntax, in microseconds.
  // A length must be above 0, a start position at least 0, an input offset
  // within 26.5 hours either way, and none beyond 68 years; other values
  // raise "Invalid value "%s" for option "%s"" (the record road's setters
  // name "TimeLength" and "TimeStart").
  int64_t ParseTimeOption(const QByteArray& AOptionName, const QByteArray& AValue, bool AIsDuration);
  void OptRecordingTime(const QByteArray& AOptionName, const QByteArray& AValue);
  void SetRecordingTime(int64_t AValue);  // also the expected output duration; AV_NOPTS_VALUE: nothing
  void OptStartTime(const QByteArray& AOptionName, const QByteArray& AValue);
  void SetStartTime(int64_t AValue);  // AV_NOPTS_VALUE: nothing
  void OptRecordingTimestamp(const QByteArray& AOptionName, const QByteArray& AValue);
  void OptInputTsOffset(const QByteArray& AOptionName, const QByteArray& AValue);

  // Two-pass and statistics.
  void OptPass(int AValue);
  void OptVstatsFile(const QByteArray& AValue);
  void OptVstats(bool AEnable);  // "vstats_hhnnss.log" in the current folder

  // Filters, hooks, bitstream filters.
  void OptVideoFilters(const QString& AValue);
  void OptVideoHook(const QByteArray& AValue);
  void OptBitstreamFilter(const QString& AName, const QString& AValue);

  // New streams on the last output file.
  void OptNewVideo();
  void OptNewAudio();
  void OptNewSubtitle();

  // Presets ("apre", "vpre", "spre", "fpre") and targets.
  void OptPreset(const QString& AName, const QString& AValue);
  void OptTarget(const QByteArray& AValue);
  // AType "vcd", "svcd", "dvd", "dv" or "dv50"; ANorm "pal", "ntsc", "film" or
  // anything else for a guess from the frame rate and the inputs, falling
  // back to ADefaultNorm.
  void SetTarget(const QString& AType, const QString& ANorm, const QString& ADefaultNorm);

  // Setters of the option records.
  void SetProgramId(int AValue);         // when >= 0
  void SetAudioVolume(int AValue);       // when >= 0
  void SetAudioSyncMethod(int AValue);
  void SetVideoSyncMethod(int AValue);
  void SetMuxMaxDelay(float AValue);     // when > 0
  void SetMuxPreload(float AValue);      // when > 0
  // Post hooks; the locked form may be called while the engine converts.
  void SetPostHooks(TPostHooks AHooks);
  void SetPostHooksLocked(TPostHooks AHooks);

  // ---- Files -------------------------------------------------------------

  // Opens AFileName (any name, see ToFFmpegFileName) as the next input under
  // the settings given so far: forced format and decoders, start position,
  // program; reads its stream information and takes its picture and sound
  // parameters over as the defaults of the outputs. False with LastErrMsg
  // when it cannot be opened (the inputs are then unchanged); raises
  // FFmpegException for an unknown forced format ("Unknown input format:
  // \"%s\"") and a stream of an unknown media type. The task component's
  // probe may describe the opened context (Files().Finput_files) afterwards.
  bool OpenInputFile(const QString& AFileName);
  // Sets up AFileName as the next output: container, streams with their
  // encoder settings, tags. Nothing is written yet: the file is created (or
  // an existing one replaced) only when the run starts. Returns the new
  // number of outputs, or -1 with LastErrMsg; the outputs are then as before.
  // An existing file that is one of the inputs under any name (see
  // TFileIdentity) is refused with "output file is the same as input file";
  // the run checks every output against every input again before it creates
  // any of them. A file that an earlier output writes (a regular file or one
  // to be made, under any name; see TFileIdentity) is refused with the
  // library's text for EEXIST ("%s: File exists"): only one of the two would
  // be left. Devices and pipes take several outputs.
  // With AJoin and two or more inputs, every input becomes a part of this
  // one output (join mode), and no further output is accepted.
  int OpenOutputFile(const QString& AFileName, bool AJoin);
  // The encoder or decoder of that name for AType: true with its id (an
  // empty name gives AV_CODEC_ID_NONE); false with LastErrMsg for an unknown
  // name ("Unknown %s '%s'"), another media type ("Invalid %s type '%s'") or
  // an experimental codec while AStrict is above experimental.
  bool FindCodecId(const std::string& AName, AVMediaType AType, AVCodecID& ACodecId, int AStrict, bool AEncoder);
  // Which kinds of streams the inputs have (only the first input with
  // AFirstOnly), as 0 or 1.
  void CheckInputStreamTypes(int& AHasVideo, int& AHasAudio, bool AFirstOnly, int& AHasSubtitle) const;
  bool JoinMode() const { return FJoinMode; }
  // The encoder settings of an output stream as they were set up (a copied
  // stream has an empty context); null for a stream the engine did not make.
  const AVCodecContext* OutputStreamCodec(int AFileIndex, int AStreamIndex) const;
  // Whether the engine copies that output stream.
  bool OutputStreamCopied(int AFileIndex, int AStreamIndex) const;

  // ---- Codecs ------------------------------------------------------------

  // The encoder or decoder of that name. Names of encoders the libraries no
  // longer have resolve to their successors ("libfaac" -> "aac", "libamr_nb"
  // -> "libopencore_amrnb"), with one log line when ALog.
  const AVCodec* FindCodecByName(const char* AName, bool AEncoder, bool ALog) const;
  // Opens AContext with ACodec under CodecOpenLock: an automatic thread count
  // unless Fthread_count or the options say otherwise, the generic and
  // private options for its media type (see TFFOptions::CodecOptions), and a
  // warning for each option the codec did not take. Returns the library's result.
  int OpenCodec(AVCodecContext* AContext, const AVCodec* ACodec, bool AEncoder);
  // The same with the options AOptions (copied; null: none) in the place of
  // those the generic options give now: for a context whose options were
  // taken when it was set up.
  int OpenCodec(AVCodecContext* AContext, const AVCodec* ACodec, bool AEncoder, const AVDictionary* AOptions);

protected:
  // ---- The conversion body -------------------------------------------------

  // The conversion of the opened files: set-up and packet loop. Raises
  // FFmpegException on failure; on a normal end sets FFinished := !FBroken
  // as the trailers have been written.
  virtual void Transcode();
  // The steps of a run's end, reached on the converting thread: the
  // trailers are about to be written (a stop seen until then makes the run
  // a stopped one), and the outputs of a run that did not fail are about to
  // be put in place (what the run is stays as it is: a stop from there on
  // changes nothing). A descendant may watch them; the engine does nothing.
  enum class TRunEndStep { Trailers, Placing };
  virtual void RunEndReached(TRunEndStep) {}
  // Create one more stream of that kind on an output context (one that
  // OpenOutputFile made), from the settings of the next stream, which they
  // consume. Raise FFmpegException ("Could not alloc stream", the texts of
  // FindCodecId, "error parsing rc_override").
  virtual void NewVideoStream(AVFormatContext* AOutput);
  virtual void NewAudioStream(AVFormatContext* AOutput);
  virtual void NewSubtitleStream(AVFormatContext* AOutput);
  // The preview window of this engine; none (the default) switches the
  // preview off at its first picture.
  virtual std::unique_ptr<TPreviewWindow> CreatePreviewWindow();

  // Transcode, CloseEncoderList, CloseDecoderList, CleanupConversion and
  // DoTerminate, each in its own guard: an exception is logged at llQuiet
  // and kept as FatalMessage, and the next step runs.
  void DoConvert();
  // The end of a run: the state becomes terminated, then OnTerminate fires
  // (no lock held). Only the thread that owns the run's end calls it.
  void DoTerminate();
  // The safe point of the conversion body: returns at once unless the run is
  // paused; then waits without using CPU until Resume or Stop. Never call it
  // while holding a lock.
  void WaitWhilePaused();
  // A stop was requested.
  bool Broken() const { return FBroken; }
  // Stops a threaded run and waits for its threads. A descendant that
  // overrides the conversion body calls it first thing in its destructor, so
  // that no worker runs the body while the descendant is being destroyed.
  void StopAndWait();

  // Codecs opened by the set-up; whatever is still open after Transcode is
  // closed by DoConvert. The contexts stay owned by the conversion's state,
  // which must live until CleanupConversion.
  void AddCodecItem(std::list<AVCodecContext*>& AList, AVCodecContext* AContext);
  void RemoveCodecItem(std::list<AVCodecContext*>& AList, AVCodecContext* AContext);
  void CloseEncoderList();
  void CloseDecoderList();

  void Log(TLogLevel ALevel, const QString& AText);
  // One warning per option that an open call left over (not known to the
  // codec or format AWhat, e.g. "encoder 'mpeg4'").
  void LogUnusedOptions(const AVDictionary* ALeft, const QString& AWhat);
  // The run failed with AMessage, or with the file guard's refusal when there
  // is one (the library's error that the refusal caused says less).
  void SetFatal(const QString& AMessage);
  // Raises the loader's text when a library of ConverterLibraries is not loaded.
  void CheckLibraries() const;
  // The private classes the generic options may use: the codecs and the
  // format chosen so far.
  TOptionScope OptionScope() const;

  // ---- Fields ------------------------------------------------------------
  // Groups 1 and 2 are the bases TFFmpegFileTables and TFFmpegSettings.

  // Option state that the reset keeps.
  TFFOptions FOptions;
  std::vector<TAVMetadataTag> Fmetadata;  // taken over by the next output file
  int64_t FTotalOutputDuration = -1;
  QString FLastErrMsg;
  bool FJoinMode = false;

  // Conversion state (conversion thread while a run goes on).
  int64_t Ftimer_start = 0;
  int64_t Fvideo_size = 0, Faudio_size = 0, Fextra_size = 0;
  int Fnb_frames_dup = 0, Fnb_frames_drop = 0;
  bool FShowDupOrDrop = false;
  // One filter graph per filtered video output stream of the run.
  std::vector<std::unique_ptr<AVFilterGraph, void (*)(AVFilterGraph*)>> Fgraphs;
  std::unique_ptr<FILE, void (*)(FILE*)> Fvstats_file{nullptr, CloseCFile};
  std::list<AVCodecContext*> FEncoderList, FDecoderList;  // newest first
  // The decoders of the run, one per input stream (null where none is
  // needed); they outlive the run's tables, so that DoConvert can close
  // whatever a failed run left open.
  std::vector<TAVCodecContextPtr> FDecoderContexts;
  // The tables of the running conversion (Transcode).
  std::unique_ptr<TTranscodeState> FState;
  std::vector<uint8_t> FSubtitleBuffer;  // the subtitle encoder's output, made on first use
  std::array<int, 52> Fqp_histogram{};   // quantisers of the reports, with "qphist"
  // The output that OpenOutputFile is building (its streams are made before
  // it becomes an output entry).
  AVFormatContext* FBuildingOutput = nullptr;
  std::shared_ptr<TOutputFileSetup> FBuildingSetup;

  // Hooks.
  TFrameHookEntry* FFirstHook = nullptr;
  std::vector<QByteArray> FHookArguments;  // the texts the frame hooks were configured with
  TRGBConvertContext FHookContext;
  int FHookFrameNumber = 0;
  TAVFramePtr FHookBuf;  // the processed copy of the picture the hooks work on (reused)
  TSwsContextPtr FHookFromRGB;  // the custom hook's bitmap back into the picture
  // Guarded by PostHookLock while a run goes on.
  struct TPostHookContext {
    TRGBConvertContext Context;
    std::unique_ptr<TPreviewWindow> Previewer;
    // Microseconds of the media clock; none until the run's first preview,
    // which is never held back (the clock's origin is arbitrary).
    std::optional<int64_t> preview_last_time;
    int64_t preview_cur_time = 0;
  } FPostContext;
  TPostHooks FPostHooks;

  // Results of a run; written by the thread that runs it.
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FFatalException{false};
  std::atomic<bool> FBroken{false};

  // Events.
  TCustomHookEvent FOnCustomHook;
  TPreviewBitmapEvent FOnPreviewBitmap;
  TProgressEvent FOnProgress;
  TNotifyEvent FOnTerminate;

private:
  friend struct TOptionTable;

  // Shared with the worker and terminate threads, which may outlive the
  // engine by their last statement (an engine destroyed by its own
  // OnTerminate handler).
  struct TRunControl {
    mutable std::mutex Lock;  // guards everything below and the engine's run state
    std::condition_variable Changed;
    bool ConvertDone = true;    // the worker has left the conversion
    bool TerminateDone = true;  // the terminate thread has ended its work
    bool Paused = false;
    bool Parked = false;  // the worker waits in WaitWhilePaused
  };

  // ---- The engine's own (FFmpeg.cpp) ----
  static void FreeFilterGraph(AVFilterGraph* AGraph);
  static void CloseCFile(FILE* AFile);
  void ResetPostHookContext();
  // CleanupConversion's steps: the files closed (outputs first, put in
  // their places), and the stream settings that hold memory or would pass
  // to the next task cleared.
  void CloseConversionFiles();
  void CommitOutputFiles();
  // Whether every stream of output AIndex handed a packet to the muxer.
  bool EveryStreamWrote(int AIndex) const;
  // After a stop, a failure of output AFileIndex that writes to another
  // party (OutputWritesToPeer; the stop ended its writes) is the stop's:
  // the output is cut (OutputCut: it gets no more packets and no trailer),
  // the failure (the library's AResult) goes to the log and the result is
  // true. False for any other failure, which fails the run.
  bool CutByStop(int AFileIndex, int AResult);
  bool OutputCut(int AFileIndex) const;
  void ClearStreamSettings();

  // ---- Inputs (FFmpeg_Files.cpp) ----
  void ReleaseInputSettings();
  // OpenInputFile's steps. The ones returning null or false leave the
  // reason in FLastErrMsg.
  const AVInputFormat* TakeAskedInputFormat();  // "-f" before "-i"; raises for an unknown name
  TAVInputContextPtr OpenAndProbeInput(const QString& AFileName);
  TAVInputContextPtr OpenDemuxer(const QString& AFileName, const AVInputFormat* AFormat);
  TAVDictionaryPtr RawDemuxerParameters() const;
  bool ForceInputDecoders(AVFormatContext* AInput);  // the decoders named by -vcodec, -acodec, -scodec
  bool SelectProgram(AVFormatContext* AInput);       // -programid: the other programs' streams are discarded
  bool ProbeStreams(AVFormatContext* AInput, const QString& AFileName);
  int64_t SeekToInputStart(AVFormatContext* AInput, const QString& AFileName);  // -ss; the time sought
  // An input's streams: their forced decoders (Finput_codecs), and the
  // parameters they give as defaults to the outputs that follow.
  void RecordInputStreams(AVFormatContext* AInput);
  const AVCodec* TakeStreamDefaults(AVStream* AStream, bool AHasMovingPicture);
  const AVCodec* ForcedDecoder(const std::string& AName) const;
  void TakeVideoDefaults(const AVStream* AStream);
  void TakeAudioDefaults(const AVCodecParameters* AParameters);
  void AddInputFile(TAVInputContextPtr AInput, const QString& AFileName, int64_t AStart);
  bool SameAsAnInput(const QString& AFileName) const;
  void RecordInputFiles(const QString& AFileName, const AVFormatContext* AInput);
  // Whether the name stands for one of the job's outputs, under whatever name.
  bool IsOutputFile(const QString& AFileName) const;

  // ---- Outputs (FFmpeg_Files.cpp) ----
  // OpenOutputFile's steps. The ones returning false or null leave the
  // reason in FLastErrMsg; the ones returning a text give it (empty: none).
  bool MayAddOutput(const QString& AFileName);
  const AVOutputFormat* ChooseOutputFormat(const std::string& AName, const QString& AFileName);
  TAVOutputContextPtr NewOutputContext(const AVOutputFormat* AFormat, const std::string& AName);
  std::shared_ptr<TOutputFileSetup> NewOutputSetup(const std::string& AName, const QString& AFileName);
  // Whether the output gets a video, an audio and a subtitle stream.
  std::optional<std::array<bool, 3>> OutputStreamKinds(const AVOutputFormat* AFormat, bool AJoin);
  bool AddOutputStreams(AVFormatContext* AOutput, bool AJoin);
  void StampAndTag(AVFormatContext* AOutput);  // -timestamp and -metadata
  QString CheckOutputTarget(const AVFormatContext* AOutput, const QString& AFileName);
  QString CheckOutputPath(const QString& AFileName);
  bool WritesFileOfAnOutput(const QString& AFileName) const;
  QString ApplyMuxerSettings(AVFormatContext* AOutput, TOutputFileSetup& ASetup);
  QString JoinInputsInto(int AIndex);
  int DropOutputEntry(int AIndex, const QString& AMessage);  // -1, with AMessage as FLastErrMsg
  TOutputFileSetup& SetupOf(AVFormatContext* AOutput);
  void CreateOutputFiles();
  // CreateOutputFiles where a stop reaches the opens; false when the run was
  // stopped before or while they opened (it then writes nothing).
  bool CreateOutputFilesUnlessStopped();
  // Enters or leaves the time in which Stop raises the outputs' token;
  // whether no stop came so far.
  bool SetCreatingOutputs(bool AValue);
  // A file the job writes (an output, a side file): refused with the
  // engine's text when the inputs read it, else recorded as written.
  void GuardWrittenFile(const QString& AFileName);
  // A side file the job writes (statistics, a pass log, what an encoder's
  // options name): refused as GuardWrittenFile refuses, and also when it is
  // one of the job's outputs.
  void GuardSideFile(const QString& AFileName);

  // ---- Output streams (FFmpeg_Files.cpp) ----
  AVStream* NewOutputStream(AVFormatContext* AOutput, AVMediaType AType, std::string& ACodecName,
                            QString* ALanguage, TBitstreamFilterChain& AFilters, uint32_t ACodecTag);
  void SetLanguage(AVStream* AStream, QString& ALanguage);
  const AVCodec* ChooseEncoder(AVFormatContext* AOutput, AVMediaType AType, std::string& ACodecName,
                               QString* ALanguage);
  void ApplyEncoderOptions(AVCodecContext* AContext, const AVCodec* AEncoder, AVMediaType AType,
                           TAVDictionaryPtr& ALeft);
  // The encoder settings of a video stream (NewVideoStream).
  void SetUpVideoEncoder(AVFormatContext* AOutput, AVStream* AStream, TOutputStreamSetup& ASetup);
  // The picture and sound the engine's settings give the next output stream.
  TPictureSettings PictureSettings() const;
  TSoundSettings SoundSettings() const;
  void SetFrameRate(AVCodecContext* AContext, const AVCodec* AEncoder, const TPictureSettings& APicture) const;
  void SetPictureFormat(AVCodecContext* AContext, const AVCodec* AEncoder, const TPictureSettings& APicture,
                        bool ASquarePixels) const;
  void SetVideoQuality(AVCodecContext* AContext, TOutputStreamSetup& ASetup);
  void SetVideoFlags(AVCodecContext* AContext, const AVOutputFormat* AFormat) const;
  void ParseRcOverride(AVCodecContext* AContext);
  // The encoder settings of an audio stream (NewAudioStream).
  void SetUpAudioEncoder(AVFormatContext* AOutput, AVStream* AStream, TOutputStreamSetup& ASetup);
  void SetSoundFormat(AVCodecContext* AContext, const AVCodec* AEncoder, const TSoundSettings& ASound);
  void ChooseSampleRate(AVCodecContext* AContext, const AVCodec* AEncoder);

  // ---- Set-up (FFmpeg_Setup.cpp) ----
  // The tables of the run and which input stream feeds which output stream.
  void BuildInputStreamTable();
  void BuildOutputStreamTable();
  void CheckStreamMaps(size_t AOutputStreams) const;
  void AddOutputStreamRecords(int AFile);
  void MapOutputStreams();
  void MapStreamExplicit(TAVOutputStream& AOutput, int AN);
  void MapStreamAuto(TAVOutputStream& AOutput, int AFile);
  int PreferredUnusedStream(const TAVOutputStream& AOutput, int AFile,
                            const std::function<bool(const TAVInputStream&)>& AOfType);
  const TAVInputStream* PictureSourceOf(const TAVOutputStream& AOutput) const;
  bool InChosenProgram(const TAVInputStream& AInput) const;  // -programid
  // Copy or encode.
  void SetupOutputCodecs();
  void SetupStreamCopy(TAVOutputStream& AOutput, TAVInputStream& AInput);
  void CheckCopyAllowed(AVMediaType AType);
  void SetupEncoding(TAVOutputStream& AOutput, TAVInputStream& AInput, int AN);
  void SetupVideoEncoding(TAVOutputStream& AOutput, TAVInputStream& AInput);
  void PrepareScaling(TAVOutputStream& AOutput, const AVCodecParameters* AInput, int AWidth, int AHeight);
  void OpenPassLogFile(TAVOutputStream& AOutput, int AN);
  void GuardPassLogFiles(const QString& ALog, bool AEncoderWrites);
  // The text of an output file without streams.
  QString NoStreamMessage(int AFile) const;

  // ---- Subtitle roads (FFmpeg_Subtitles.cpp) ----
  // Whether the next subtitle stream of AOutput is made: the inputs'
  // subtitles (the first input's in a join) that an encoder of the named or
  // the container's codec takes are encoded; else they are copied where the
  // container stores one of them as it is (sets Fsubtitle_stream_copy);
  // else the stream is left out, with a log line (false). A copy is made
  // where the container stores one of them, else left out likewise.
  bool PlaceSubtitles(const AVFormatContext* AOutput, bool AJoin);
  std::vector<std::pair<int, const AVStream*>> SubtitleSources(bool AFirstOnly) const;
  const AVCodec* NextSubtitleEncoder(const AVFormatContext* AOutput) const;
  // After mapping: whether the subtitle output stream takes AInput as it is
  // set up (copied: the container stores it; encoded: the encoder takes it).
  bool SubtitleFits(const TAVOutputStream& AOutput, const TAVInputStream& AInput) const;
  // A mapped subtitle stream that its encoder cannot make is copied instead
  // where the container stores it (not in a join, whose groups share the encoder).
  void CopyUnencodableSubtitle(TAVOutputStream& AOutput, const TAVInputStream& AInput);
  // Logs why the next subtitle stream is not made (a warning) and drops the
  // settings given for it.
  void LeaveOutNextSubtitleStream(const QString& AReason);
  // The encoder refused the cue at ACueTime (microseconds): the stream takes
  // no more cues, with a log line; with exit_on_error the run fails instead.
  void LeaveOutFailedSubtitle(TAVOutputStream& AOutput, const TAVInputStream& AInput, int64_t ACueTime);
  // At the end: an output file of subtitles alone into which no cue was
  // written fails the run (raises), as one whose pictures never came.
  void CheckSubtitlesWrote(int AFile) const;

  // ---- What an output takes from its mapped stream (FFmpeg_Mapped.cpp) ----
  // After mapping: the turn and mirror of an encoded stream's pictures; with ASettings
  // (false for the streams of a join's later inputs, which share the first
  // one's encoder) also an encoded stream's values that are its source's
  // (its settings' Kept bits), or a copied picture's aspect and display matrix.
  void TakeMappedDefaults(TAVOutputStream& AOutput, const TAVInputStream& AInput, bool ASettings);
  void TakeMappedPicture(TAVOutputStream& AOutput, const AVStream* ASource);
  void TakeMappedSound(TAVOutputStream& AOutput, const AVStream* ASource);
  void KeepCopiedPicture(TAVOutputStream& AOutput, const AVStream* ASource) const;
  // Whether the stream's pictures go through a filter graph (the user's
  // chain, or a turn or mirror).
  bool UsesFilterGraph(const TAVOutputStream& AOutput) const;
  // Codecs, headers and the end of the run.
  void OpenEncoders();
  void OpenEncoder(TAVOutputStream& AOutput);
  // Fails the run (FFmpegException) when a file the encoder's options name
  // is refused; else records them (EncoderFiles.h).
  void GuardEncoderFiles(const TAVOutputStream& AOutput, const AVCodec* AEncoder);
  void CopySubtitleHeader(TAVOutputStream& AOutput);
  void OpenDecoder(TAVInputStream& AInput);
  void OpenDecoders();
  void InitInputPts();
  void ApplyMetadataMaps();
  void CopyAllChapters();
  void InitBitstreamFilters();
  void WriteHeaders();
  void DumpStreamMapping();
  void CloseEncoders();
  void CloseDecoders();
  void FreeTranscodeTables();
  [[noreturn]] void RaiseAfterDump(const QString& AMessage);
  void FailIfRefused() const;

  // ---- Filters (FFmpeg_Filters.cpp) ----
  // Fails the run (FFmpegException) when a file the user's filters name is refused.
  void GuardFilterFiles();
  // The stream's graph for its input's pictures, or (APicture) for pictures
  // like APicture once the encoder is open; nonzero when it cannot be made;
  // FFmpegException when a file the user's filters name is refused.
  int ConfigureFilters(TAVInputStream& AInput, TAVOutputStream& AOutput, const AVFrame* APicture = nullptr);
  void RenewFilters(TAVOutputStream& AOutput, TAVInputStream& AInput, const AVFrame* APicture);
  AVFilterContext* AppendCropAndScale(AVFilterGraph* AGraph, AVFilterContext* ASource, const TAVInputStream& AInput,
                                      const TAVOutputStream& AOutput);

  // ---- Packet loop (FFmpeg_Loop.cpp) ----
  void RunPacketLoop();
  void StartPacketLoop();
  // One packet read and handled; false when the loop ends.
  bool PacketLoopTurn(int& AJoinIndex);
  int ChooseInput(int AJoinIndex);
  // Reading: a packet into FState->packet, none yet (a nonblocking input),
  // the end of the input, or a stop that ended the read. A read error raises.
  enum class TRead { Packet, NotYet, End, Stopped };
  TRead ReadPacket(int AFile);
  // No input can be read now: false for the end, true after a short wait
  // when inputs only had no packet yet.
  bool WaitForAnInput();
  // An input came to its end: false when the loop ends (shortest, or the
  // last input of a join).
  bool InputEnded(int AFile, int& AJoinIndex);
  bool JoinSwitch(int& AJoinIndex);
  // Whether output AFileIndex was cut by the file size limit (-fs): a packet
  // would have taken its closed file past the limit, or not even an empty
  // one fits (TSizeBudget); never without a limit.
  bool SizeLimitReached(int AFileIndex) const;
  // The packet read, to its stream; false when it could not be decoded.
  bool HandlePacket(int AFile);
  bool PacketToStream(TAVInputStream& AInput, AVPacket* APacket);
  // A packet whose times are settled to its stream's decoder and outputs
  // (or past the recording time, dropped); false when it could not be decoded.
  bool DeliverPacket(TAVInputStream& AInput, AVPacket* APacket);
  void ReportIfDue(int AFile);
  // The end: the codecs drained, every picture and sound stream got frames
  // (where the size limit cut the file: wrote a packet), the trailers.
  void DrainCodecs();
  void CheckEveryStreamGotFrames() const;
  // Fails the run for an output stream that got nothing from its source.
  [[noreturn]] void RaiseNothingDecoded(const TAVOutputStream& AOutput) const;
  void WriteTrailers();
  // Times: the input's offset and scale, and breaks in the time line
  // (microseconds where not said otherwise).
  // A jump ahead (AJumpBelieved: one the stream's next packet followed) is
  // not held; true when the packet is to be held (TAVInputStream::held).
  bool AdjustTimestamps(TAVInputStream& AInput, AVPacket* APacket, bool AJumpBelieved);
  void ApplyInputOffset(const TAVInputStream& AInput, AVPacket* APacket) const;
  double StreamScale(const TAVInputStream& AInput) const;
  int64_t StreamOrigin(const TAVInputStream& AInput) const;
  void ShiftPacket(const TAVInputStream& AInput, AVPacket* APacket, int64_t AShift) const;
  bool FollowTimeLineBreak(TAVInputStream& AInput, AVPacket* APacket, bool AJumpBelieved);
  bool IsTimeLineBreak(const TAVInputStream& AInput, int64_t ADelta, int64_t ALeeway, bool AFirst) const;
  void KeepOwnClock(TAVInputStream& AInput, AVPacket* APacket, int64_t AMoved);
  void CloseTimeLineBreak(TAVInputStream& AInput, AVPacket* APacket, int64_t ADelta, bool AFirst);
  void FollowOwnClock(TAVInputStream& AInput, AVPacket* APacket, int64_t ADelta, int64_t AMoved, int64_t ALeeway);
  void NoteDecodingTime(TAVInputStream& AInput, AVPacket* APacket);
  void NoteSoundGap(TAVInputStream& AInput, const AVPacket* APacket, int64_t AReached, int64_t AStep);
  // A held packet, once the stream's next packet (ANext, null at the input's
  // end) shows where it belongs; false when it could not be decoded.
  bool SettleHeldPacket(TAVInputStream& AInput, const AVPacket* ANext);
  // Every held packet of input AFile (-1: of every input), at its end.
  void SettleHeldPackets(int AFile);
  // Decoding, and what comes out to the output stages.
  int OutputPacket(TAVInputStream& AInput, const AVPacket* APacket);
  int DecodePacket(TAVInputStream& AInput, const AVPacket* APacket);
  int DecodeFrames(TAVInputStream& AInput, const AVPacket* APacket);  // video and audio
  bool ReceiveFrames(TAVInputStream& AInput);
  void TimeDecodedFrame(TAVInputStream& AInput, const AVFrame* AFrame);
  void FlushVideoFilters(TAVInputStream& AInput);
  int DecodeSubtitle(TAVInputStream& AInput, const AVPacket* APacket);
  void OutputFrame(TAVInputStream& AInput, AVFrame* AFrame);
  void FilterVideo(TAVOutputStream& AOutput, TAVInputStream& AInput, AVFrame* AFrame);
  void OutputSubtitle(TAVInputStream& AInput, AVSubtitle& ASubtitle, int64_t APTS);
  void CopyPacket(TAVOutputStream& AOutput, TAVInputStream& AInput, const AVPacket* APacket);
  void FlushEncoders();
  void EmulateRate(TAVInputStream& AInput);
  // Sends AFrame (null: the end) to the stream's encoder and writes what
  // comes out; returns the bytes written.
  int EncodeAndWrite(TAVOutputStream& AOutput, const AVFrame* AFrame);
  void WriteFrame(TAVOutputStream& AOutput, AVPacket* APacket);
  void WriteToMuxer(TAVOutputStream& AOutput, AVPacket* APacket, AVRational ATimeBase);

  // ---- Audio (FFmpeg_Audio.cpp) ----
  // Raises the library's invalid-data text for a sound whose rate no encoder
  // takes at a usable speed.
  void RefuseUnusableSoundRate(const TAVInputStream& AInput) const;
  void DoAudioOut(TAVOutputStream& AOutput, TAVInputStream& AInput, const AVFrame* AFrame);
  // One frame's way into the stream's FIFO: volume, synchronisation,
  // resampling and the start. False when the frame ends on the way.
  bool SoundIntoFifo(TAVOutputStream& AOutput, TAVInputStream& AInput, TSoundBlock& ABlock);
  bool PackToS16(TAVOutputStream& AOutput, TSoundBlock& ABlock);
  void ApplyVolume(TAVOutputStream& AOutput, const TSoundBlock& ABlock) const;
  bool SyncSound(TAVOutputStream& AOutput, TAVInputStream& AInput, TSoundBlock& ABlock);
  bool FollowInputClock(TAVOutputStream& AOutput, TAVInputStream& AInput, TSoundBlock& ABlock, double ADelta);
  bool DropLeadingSamples(TSoundBlock& ABlock, int64_t ACount, double ADelta);
  void PadWithSilence(TAVOutputStream& AOutput, TSoundBlock& ABlock, int64_t ACount, double ADelta);
  bool ResampleIntoFifo(TAVOutputStream& AOutput, const TSoundBlock& ABlock);
  // A conversion the resampler refused: with -xerror the end of the run,
  // else an error in the log and the frame left out.
  void SkipFailedConversion();
  void EncodeAudioFifo(TAVOutputStream& AOutput, bool AFlush);
  int64_t AlignSoundStart(TAVOutputStream& AOutput, double AIpts);
  void DelayPictures(int AFile, double ASeconds);
  void PutSilenceBefore(TAVOutputStream& AOutput, int64_t ASamples);
  void FillSoundHole(TAVOutputStream& AOutput, const TAVInputStream& ASource, const TSoundBlock& ABlock,
                     int64_t AHole);

  // ---- Video and subtitles (FFmpeg_Video.cpp) ----
  void PreProcessVideoFrame(TAVInputStream& AInput, AVFrame*& APicture);
  bool PrepareHookBuffer(const AVFrame* APicture);
  void RunCustomHook(AVFrame* APicture, int64_t APTS);
  void DoVideoOut(TAVOutputStream& AOutput, TAVInputStream& AInput, AVFrame* APicture, int& AFrameSize);
  // How many output pictures the next decoded one becomes (-vsync): 0 drops it.
  int64_t VideoFramesFor(TAVOutputStream& AOutput, const TAVInputStream& AInput);
  // The longest gap of AInput's input in AOutput's picture slots; a gap
  // before the picture at ASlot that is longer is closed (ASlot moves).
  double LongestGapSlots(const TAVOutputStream& AOutput, const TAVInputStream& AInput) const;
  void CloseLongGap(TAVOutputStream& AOutput, const TAVInputStream& AInput, double& ASlot);
  // Whether AOutput's pictures come at a fixed rate, repeated to fill gaps.
  bool RepeatsPictures(const TAVOutputStream& AOutput) const;
  // The end of input AFile (-1: of every input): on a road with a fixed rate
  // each stream's last picture is repeated until its own end.
  void HoldLastPictures(int AFile);
  void HoldLastPicture(TAVOutputStream& AOutput, const TAVInputStream& AInput);
  void CountDupOrDrop(int64_t AFrames);
  void FollowInputSizeChange(TAVOutputStream& AOutput, const TAVInputStream& AInput, const AVFrame* APicture);
  bool CropForOutput(const TAVOutputStream& AOutput, AVFrame* APicture);  // false: the picture is left out
  AVFrame* ScaleForEncoder(TAVOutputStream& AOutput, AVFrame* APicture);
  void EncodePicture(TAVOutputStream& AOutput, const TAVInputStream& AInput, AVFrame* APicture, const AVFrame* ASource,
                     int& AFrameSize);
  void RunPostHooks(const AVFrame* APicture, AVCodecContext* AEncoder);
  void DoSubtitleOut(TAVOutputStream& AOutput, TAVInputStream& AInput, AVSubtitle& ASubtitle, int64_t APTS);
  void DoVideoStats(TAVOutputStream& AOutput, int AFrameSize);

  // ---- Progress (FFmpeg_Report.cpp) ----
  void PrintReport(int AFileIndex, bool AIsLast);
  int64_t OutputBytesSoFar() const;
  // The report's streams: false when the first video stream has no picture yet (no report).
  bool DescribeStreams(TProgressLine& AReport, bool AIsLast);
  bool DescribeFirstVideo(TProgressLine& AReport, const TAVOutputStream& AOutput, double AQuality, bool AIsLast);
  std::string QpHistogram(double AQuality);
  void DeliverReport(TProgressLine& AReport, int AFileIndex, int64_t ATotalSize);

  // ---- Running (FFmpeg_Run.cpp) ----
  void RunWorker(std::shared_ptr<TRunControl> ARun, TThreadPriority APriority);
  void ApplyThreadPriority(TThreadPriority APriority);
  // Waits (pumping on the main thread) until the flag is set.
  void WaitForRun(bool TRunControl::*AFlag);
  void JoinThreads();
  // InterruptOpening under the run lock.
  void RefuseOpensLocked();
  // The span of one OpenInputFile, where a Stop without a run reaches it.
  class TInputOpening {
  public:
    explicit TInputOpening(TCustomFFmpeg& AEngine);
    ~TInputOpening();
    TInputOpening(const TInputOpening&) = delete;
    TInputOpening& operator=(const TInputOpening&) = delete;

  private:
    TCustomFFmpeg& FEngine;
  };

  // ---- Option handlers (FFmpeg_Handlers.cpp) ----
  void RaiseIfFull(int ACount, int ASize, const char* AFormat);
  void OptCodec(int& AStreamCopy, std::string& ACodecName, const QString& AValue);
  void OptTag(uint32_t& ATag, const QString& AValue, const char* AKind);
  void OptMatrix(std::optional<TQuantMatrix>& AMatrix, const QByteArray& AValue, const QByteArray& AOptionName);
  void ParseMatrix(TQuantMatrix& ADest, const QByteArray& AText, const QByteArray& AOptionName);
  void CheckCrop(int AValue, int ASize, bool AVertical);
  void CroppedInputSize();
  void LogFormatList(bool APixelFormats);
  void NewStreamOnLastOutput(void (TCustomFFmpeg::*ACreate)(AVFormatContext*));

  // ---- Presets and targets (FFmpeg_Presets.cpp) ----
  QString BuiltinPresetFor(const QString& AName, const QString& AValue, QString& ALookupName) const;
  void ApplyPresetLine(const QString& ALookupName, const QString& ALine, bool AX264);
  void ApplyX264Defaults(const QString& AText);
  bool ApplyX264Option(const QByteArray& AKey, const QByteArray& AValue);
  bool ApplyX264Flags(const QByteArray& AKey, const QString& AValue);
  // The norms in the order of the targets' frame rates.
  enum TTargetNorm { tnPAL, tnNTSC, tnFILM, tnUnknown };
  TTargetNorm TargetNorm(const QString& ANorm, const QString& ADefaultNorm);
  void ApplyTarget(const TTargetSettings& ATarget, TTargetNorm ANorm);

  std::shared_ptr<TRunControl> FRun = std::make_shared<TRunControl>();
  // Run state, guarded by FRun->Lock.
  bool FConverting = false, FTerminated = false;
  bool FThreadActive = false;  // a worker runs the conversion (cleared when its run ends)
  bool FCreatingOutputs = false;  // the run creates its outputs' files: Stop raises their token
  // Opening inputs without a run: OpenInputFile is in progress; a Stop
  // raised the inputs' token for that open alone; InterruptOpening refused
  // every open until StartConvert or PrepareTask.
  bool FOpeningInput = false, FOpenStopped = false, FOpensRefused = false;
  QString FFatalMessage;
  // Written by the clean-up, on the thread that ran the conversion.
  QStringList FPlacedFiles;
  std::vector<std::optional<TFileStamp>> FPlacedStamps;
  // Set while no run goes on; shared with the other tasks of a run.
  std::shared_ptr<TRunPlacedFiles> FRunPlacedFiles;
  std::thread FThread, FTermThread;

  int64_t FReportInterval = 500000;
  int64_t FPreviewInterval = 100000;
};

// The names of the option language, in the order they are compared.
std::vector<QString> EngineOptionNames();

// The value of the first built-in preset whose name equals AName (ASCII
// letters in any case); empty when there is none.
QString FindBuiltinPreset(const QString& AName);
// The names of the built-in presets, in table order.
std::vector<QString> BuiltinPresetNames();

// Serialises the post hooks of all engines with changes of their post hook set.
TLogDeferringMutex& PostHookLock();
