// The conversion task component: the front of the transcoding engine that a
// window holds. It keeps a list of conversion tasks with one engine (TFFmpeg)
// each, fills every engine from option records or option texts, runs the
// tasks one after another on the caller's thread or several at once in
// worker threads, and relays the engines' progress, preview, hook and
// terminate events with the index of the task. A last terminate report with
// task index -1 tells that every task of a run has ended.
//
// Threads
//   - Every public operation is called from one thread at a time, the
//     owner's (normally the main thread). Event handlers that run on other
//     threads hand their work to the owner instead of calling back. Stop(false)
//     may also come from another thread (a signal's watcher) while the owner
//     adds tasks or runs them, and InterruptAdding at any time.
//   - Start(0) (sequential mode) runs every task inside the call, on the
//     calling thread; Start(n > 0) (thread mode) starts at most n tasks in
//     the engines' worker threads and returns; the worker that ends a task
//     starts the next one.
//   - OnProgress and OnPreviewBitmap reach the main thread as calls queued
//     for it (runtime/MainThread.h), with TriggerEventInMainThread (the
//     default): the converting thread hands over a copy of the record and
//     goes on. A newer report of the same task and kind replaces one still
//     queued, so a busy main thread sees the newest progress of each task.
//     Without TriggerEventInMainThread they run on the converting thread.
//     OnCustomHook always runs on the converting thread.
//   - In thread mode every terminate report, the final one included, is
//     delivered from a short-lived thread of its own; the reports of tasks
//     may arrive in any order or at once, and the final report's handler is
//     called once every task's report handler has returned. A task's report
//     comes after every OnProgress and OnPreviewBitmap of that task: it waits
//     until the main thread has run those still queued (so a main thread that
//     waits for a terminate report pumps, as WaitPumping does). In
//     sequential mode the report comes on the thread that ends the task (the
//     caller of Start, or an engine's terminate thread for a task that Stop
//     ended before it started).
//   - Waits of the owner's thread for workers (Stop(true), ClearTasks, the
//     destructor) are WaitPumping, without user input, on the main thread.
//     On the main thread, Stop(true) and ClearTasks run the reports still
//     queued for it before they return; the destructor drops them (after
//     every thread of the component has ended).
//
// Locks (each of them, their order and who waits for whom:
// docs/ThreadsAndLocks.md). The component's locks guard a few statements
// each and are let go before a handler runs, a call is queued, or a thread
// is started, waited for or joined; none is held together with another, nor
// with a lock of an engine. So a handler may call the component where
// "Threads" above allows it.
//
// Ownership: the component owns its task list, the list owns the engines,
// and each engine owns one probe per input file. An engine is never freed
// while its worker or terminate thread still runs, and the component joins
// its report threads before it frees the engines or itself.
//
// Failures: operations that change tasks raise "Cannot %s while working."
// (EMediaError) while Working; a bad task index raises std::out_of_range
// ("List index out of bounds (%d)"). AddTask gives -1, AddInputFile and
// SetOutputFile false, with the text in LastErrMsg.
#pragma once

#include "engine/FFmpeg.h"
#include "engine/TaskOptions.h"
#include "probe/AVProbe.h"
#include "runtime/FFBaseComponent.h"
#include "runtime/FFmpegLoader.h"

#include <QIODevice>
#include <QImage>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// ---- Option texts and their records ---------------------------------------------

// One line of an option text: the text before the first "=" and the text
// after it, neither trimmed. A line without "=" is all name.
struct TOptionLine {
  QString Name;
  QString Value;
};

// Reads an option text: trimmed as a whole, line breaks and every "<CRLF>"
// taken as line ends; no line for a final line end.
std::vector<TOptionLine> ReadOptionLines(const QString& AText);
// ASCII letters lowered: the form in which names reach the option language.
QString LowerOptionName(const QString& AName);

// The records the option-text forms of AddTask / AddInputFile and
// SetOutputFile build: "TimeStart" (and for outputs "TimeLength") read as
// 64-bit integers (no value when the text is not one); for outputs "Hook" or
// "CustomHook" and "Join" switch those on, whatever their value; every other
// line goes to ExtOptions as name=value.
TInputOptions InputOptionsFromText(const QString& AText);
TOutputOptions OutputOptionsFromText(const QString& AText);

// A date-time in days since 1899-12-30, local time, as seconds since 1970 UTC,
// with the time zone's standard offset (daylight saving not applied).
int64_t LocalDateTimeToUnix(double ADateTime);

// The defaults and per-stream lines of one output's streams (codecs, presets,
// frame size, filters) as name=value lines in order: the defaults "def_acodec",
// "def_vcodec", "def_scodec", "def_apre", "def_vpre", "def_spre", "def_s",
// "def_vf", then one line per stream line of the extra options.
class TStreamDefaults {
public:
  // The value of the first line of that name; empty when there is none.
  QString Value(const QString& AName) const;
  // Removes the first line of that name and gives its value; false when there is none.
  bool Take(const QString& AName, QString& AValue);
  void Append(const QString& AName, const QString& AValue) { FLines.push_back({AName, AValue}); }
  const std::vector<TOptionLine>& Lines() const { return FLines; }

private:
  std::vector<TOptionLine> FLines;
};

// ---- The engine of one task ---------------------------------------------------------

// An engine with the task's own bookkeeping: one probe per input file,
// copies of the option records, and the mapping from records to engine
// settings. The preview window it shows is a TPreviewer.
//
// Threads: set up by the component's owner thread; converts like its parent.
class TFFmpeg : public TCustomFFmpeg {
public:
  explicit TFFmpeg(int AMaxFiles);
  ~TFFmpeg() override;

  // The probe of input file AIndex, made (without a file) on first use;
  // AIndex must lie below the file limit (std::out_of_range otherwise).
  TAVProbe* GetAVProbe(int AIndex);
  // The probe of input file AIndex when one was made, else null.
  TAVProbe* FindAVProbe(int AIndex) const;
  // Lets every probe go of the context it describes. A run closes the
  // inputs, so the component calls it before the run starts.
  void DetachAVProbes();

  // Copies of the records of input / output file AIndex (kept, never read back).
  void SetInputOptions(int AIndex, const TInputOptions& AOptions);
  void SetOutputOptions(int AIndex, const TOutputOptions& AOptions);
  void ResetInputOptions(int AIndex);
  void ResetOutputOptions(int AIndex);
  const TInputOptions* InputOptions(int AIndex) const;
  const TOutputOptions* OutputOptions(int AIndex) const;

  // The extra option lines, names lowered: the stream lines ("newvideo",
  // "newaudio", "newsubtitle", "apre", "vpre", "spre", "vfilters", "vf") are
  // skipped; "acodec", "vcodec", "scodec" and "s" go to the option language
  // only with AWithCodecs (inputs); every other line goes there.
  void ApplyExtOptions(const QString& AText, bool AWithCodecs);
  // An input record before its file opens: the extra options, the forced
  // format, the start position and the program.
  void ApplyInputOptions(const TInputOptions& AOptions);
  // An output record before its file opens, in this order: the stream
  // defaults, the target, the default codecs, the default presets, the extra
  // options, the record's fields, the default frame size and filters, and
  // with CustomHook the relay AHook as the custom hook. Each step may change
  // what an earlier one set. Raises the option language's exceptions; what
  // was applied before stays.
  void ApplyOutputRecord(const TOutputOptions& AOptions, TStreamDefaults& ADefaults, const TCustomHookEvent& AHook);
  // The steps of ApplyOutputRecord.
  void BuildStreamDefaults(const TOutputOptions& AOptions, TStreamDefaults& ADefaults) const;
  void ApplyTargetOptions(const TOutputOptions& AOptions);
  void ApplyOutputOptions(const TOutputOptions& AOptions);
  // After the output file opened: the new streams of the extra options, each
  // with its own stream lines or the output's defaults.
  void ApplyNewStreamOptions(const QString& AExtOptions, TStreamDefaults& ADefaults);

  // Codec threads of this task's decoders and encoders; 0: as many as the
  // codecs find useful.
  void SetCodecThreads(int AValue) { Fthread_count = AValue; }
  int CodecThreads() const { return Fthread_count; }

protected:
  std::unique_ptr<TPreviewWindow> CreatePreviewWindow() override;

private:
  void ApplyStreamOption(const QString& AName, TStreamDefaults& ADefaults);

  std::vector<std::unique_ptr<TAVProbe>> FAVProbes;
  std::vector<std::unique_ptr<TInputOptions>> FInputOptions;
  std::vector<std::unique_ptr<TOutputOptions>> FOutputOptions;
};

// The task list; it owns its engines. "All" operations walk it in index order.
class TFFmpegList {
public:
  int Add(std::unique_ptr<TFFmpeg> AEngine);
  void Clear();
  void Delete(int AIndex);
  void Exchange(int AIndex1, int AIndex2);
  // The engine at AIndex; std::out_of_range ("List index out of bounds (%d)") outside the list.
  TFFmpeg* Items(int AIndex) const;
  int IndexOf(const TCustomFFmpeg* AEngine) const;
  int Count() const { return static_cast<int>(FList.size()); }
  // Takes every engine out of the list, for freeing them elsewhere.
  std::vector<std::unique_ptr<TFFmpeg>> TakeAll();
  void PauseAll();
  void ResumeAll();
  // Asks every engine to stop (StopOrTerminate), then, with AWaitFor, waits
  // for each: a stop reaches all tasks at once.
  void StopAll(bool AWaitFor);
  // Switches phPreview / phBitmap of every engine, keeping its other post
  // hooks, while holding PostHookLock (held by a converting thread for one
  // picture at most, never across a wait).
  void SetPreview(bool AValue);
  void SetPreviewBitmap(bool AValue);

private:
  void SetPostHook(TPostHook AHook, bool AValue);

  std::vector<std::unique_ptr<TFFmpeg>> FList;
};

// ---- The component ---------------------------------------------------------------------

class TCustomFFmpegVCL;

// A picture handed to OnCustomHook: the handler may draw on it (in place) and
// set Update (copy it back into the picture, default true) and StopHook (no
// further hooks for this task).
struct THookInfo {
  int TaskIndex = -1;
  QImage* Bitmap = nullptr;
  int FrameNumber = 0;
  int64_t PTS = 0;
  bool Update = false;
  bool StopHook = false;
};
using PHookInfo = THookInfo*;

struct TPreviewInfo {
  int TaskIndex = -1;
  QImage Bitmap;
  int FrameNumber = 0;
  int64_t PTS = 0;
};

// Sizes in bytes, times in microseconds; TotalDuration -1 when unknown.
struct TProgressInfo {
  int TaskIndex = -1;
  int FileIndex = 0;
  int FrameNumber = 0;
  int FPS = 0;
  float Quality = 0;
  float BitRate = 0;
  int64_t CurrentSize = 0;
  int64_t CurrentDuration = 0;
  int64_t TotalDuration = 0;
};
using PProgressInfo = TProgressInfo*;

// TaskIndex -1: every task of the run has ended.
struct TTerminateInfo {
  int TaskIndex = -1;
  bool Finished = false;
  bool Exception = false;
  QString ExceptionMsg;
  // The name each output file of the task stays under (the engine's
  // PlacedFileNames: another one where a kept file took its name); empty for
  // one that left nothing. Empty for the final report.
  QStringList OutputFiles;
  // The stamp of each of those files as it was put in place (the engine's
  // PlacedFileStamps); none for one that left nothing.
  std::vector<std::optional<TFileStamp>> OutputStamps;
};

class TCustomFFmpegVCL : public TFFBaseComponent {
public:
  // The events; the sender is the component. The records handed over belong
  // to the component: a handler must not keep the pointers.
  using TCustomHookEvent = std::function<void(TCustomFFmpegVCL* ASender, PHookInfo AHookInfo)>;
  using TPreviewBitmapEvent = std::function<void(TCustomFFmpegVCL* ASender, const TPreviewInfo& APreviewInfo)>;
  using TProgressEvent = std::function<void(TCustomFFmpegVCL* ASender, PProgressInfo AProgressInfo)>;
  using TTerminateEvent = std::function<void(TCustomFFmpegVCL* ASender, const TTerminateInfo& ATerminateInfo)>;

  explicit TCustomFFmpegVCL(QObject* AOwner = nullptr);
  // Stops every task and waits for it (the terminate reports still come,
  // while the component is being destroyed), joins the report threads, then
  // frees the engines and the probe.
  ~TCustomFFmpegVCL() override;
  TCustomFFmpegVCL(const TCustomFFmpegVCL&) = delete;
  TCustomFFmpegVCL& operator=(const TCustomFFmpegVCL&) = delete;

  // ---- Libraries ----
  // The converter's library set (ConverterLibraries); LoadAVLib sets the
  // loader's folder and loads it, false with the loader's text in LastErrMsg.
  bool AVLibLoaded() const { return FLibraries.Loaded(); }
  bool LoadAVLib(const TPathFileName& APath);
  void UnloadAVLib() { FLibraries.Unload(); }

  // ---- Tasks ----
  // A new task with one input file; its index (the number of tasks before
  // the call), or -1 with LastErrMsg. With AOptions, an empty FileName is set
  // to AFileName (the caller's record changes) and the record is applied
  // before the file opens.
  int AddTask(const QString& AFileName, PInputOptions AOptions = nullptr);
  int AddTask(const QString& AFileName, const QString& AExtOptions);
  // The file name "stream:<address of AStream in decimal>:<APrivateData>",
  // handed to the media library as it is (no protocol serves it here).
  int AddTask(QIODevice* AStream, const QString& APrivateData, PInputOptions AOptions = nullptr);
  // A further input file of a task; false with LastErrMsg ("max input files
  // %d reached", the engine's text, an option's text).
  bool AddInputFile(int ATaskIndex, const QString& AFileName, PInputOptions AOptions = nullptr);
  bool AddInputFile(int ATaskIndex, const QString& AFileName, const QString& AExtOptions);
  // An output file of a task; false with LastErrMsg. A failing new-stream line
  // fails the call after the output itself was added.
  bool SetOutputFile(int ATaskIndex, const QString& AFileName, POutputOptions AOptions = nullptr);
  bool SetOutputFile(int ATaskIndex, const QString& AFileName, const QString& AExtOptions);
  bool SetOutputStream(int ATaskIndex, QIODevice* AStream, const QString& APrivateData,
                       POutputOptions AOptions = nullptr);
  void Exchange(int ATaskIndex1, int ATaskIndex2);
  void RemoveTask(int ATaskIndex);
  // Frees every task and ends the Working state; raises "Cannot ClearTasks
  // while working." while a run has not given its final report. Waits for
  // the engines' threads and the report threads (except the calling one).
  void ClearTasks();
  // The probe of input file AFileIndex of a task; null for a slot without a
  // file; AFileIndex must lie below the task's file limit. The probe
  // describes the opened input until the run starts; from then on it is
  // detached (a run closes its inputs) and describes nothing.
  TAVProbe* GetTaskAVProbe(int ATaskIndex, int AFileIndex);
  int TasksCount() const { return FFFmpegList.Count(); }

  // ---- Run ----
  // Runs every task: AThreadCount <= 0 one after another inside the call;
  // otherwise at most AThreadCount at once in worker threads, returning at
  // once. With several tasks at once, each task's codecs open with
  // max(1, cores / min(AThreadCount, tasks not yet finished)) threads. An
  // empty list gives the final report at once. A run in which one task would
  // write a file that another task reads or writes is refused before
  // anything starts (EMediaError, see CheckTaskFiles); the component then
  // stays idle.
  void Start(int AThreadCount);
  // Pause / resume the worker of every running task (nothing in sequential mode).
  void Pause();
  void Resume();
  // Ends the run early: no further task starts, running tasks stop (waited
  // for with AWaitFor), tasks that never started get their terminate report;
  // then the final report comes. Without a run it ends only the input that
  // AddTask or AddInputFile is opening on the owner's thread at that moment
  // (one that waits for a FIFO's writer or a network peer): that call fails
  // with the library's text for the interrupt ("Immediate exit
  // requested"); the calls after it add tasks as before.
  void Stop(bool AWaitFor);
  // Ends the adding of tasks for good, the road of a program that ends (a
  // stop signal): an input that AddTask or AddInputFile is opening on the
  // owner's thread gives up, and so does every one opened after it until
  // ClearTasks; those calls fail with the library's text for the interrupt
  // ("Immediate exit requested"). Any thread, at any time; touches no task.
  void InterruptAdding();

  // ---- Properties ----
  QString About() const { return FAbout; }
  void SetAbout(const QString& AValue) { FAbout = AValue; }
  static QString Version() { return QStringLiteral("3.3"); }
  TAVProbe* AVProbe() const { return FAVProbe.get(); }
  QString LastErrMsg() const { return FLastErrMsg; }
  // The file limit of each new task (1..512; other values make AddTask fail).
  int CustomMaxFiles() const { return FCustomMaxFiles; }
  void SetCustomMaxFiles(int AValue) { FCustomMaxFiles = AValue; }
  // The preview window of every engine (phPreview), also during a run.
  bool Preview() const { return FPreview; }
  void SetPreview(bool AValue);
  // OnPreviewBitmap of every engine (phBitmap), also during a run.
  bool PreviewBitmap() const { return FPreviewBitmap; }
  void SetPreviewBitmap(bool AValue);
  // Milliseconds between progress reports, at least 100; reaches an engine
  // when its task starts.
  int ProgressInterval() const { return FProgressInterval; }
  void SetProgressInterval(int AValue) { FProgressInterval = AValue <= 100 ? 100 : AValue; }
  TThreadPriority ThreadPriority() const { return FThreadPriority; }
  void SetThreadPriority(TThreadPriority AValue) { FThreadPriority = AValue; }
  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
  void SetTriggerEventInMainThread(bool AValue) { FTriggerEventInMainThread = AValue; }
  void* UserData() const { return FData; }
  void SetUserData(void* AValue) { FData = AValue; }
  int Verbose() const { return FVerbose; }
  void SetVerbose(int AValue) { FVerbose = AValue; }
  // A run was started and the list was not cleared since.
  bool Working() const;
  // The final report of the run has been given out.
  bool Terminated() const;

  // ---- Events (set while no run goes on) ----
  void SetOnCustomHook(TCustomHookEvent AValue) { FOnCustomHook = std::move(AValue); }
  void SetOnPreviewBitmap(TPreviewBitmapEvent AValue) { FOnPreviewBitmap = std::move(AValue); }
  void SetOnProgress(TProgressEvent AValue) { FOnProgress = std::move(AValue); }
  void SetOnTerminate(TTerminateEvent AValue) { FOnTerminate = std::move(AValue); }

protected:
  // The engine of a new task; tests put a fake body in its place.
  virtual std::unique_ptr<TFFmpeg> NewEngine(int AMaxFiles);

  // The relays plugged into every engine; they run on the converting thread.
  virtual void DoCustomHook(TCustomFFmpeg* ASender, QImage& ABitmap, int AFrameNumber, int64_t APTS, bool& AUpdate,
                            bool& AStopHook);
  virtual void DoPreviewBitmap(TCustomFFmpeg* ASender, const QImage& ABitmap, int AFrameNumber, int64_t APTS);
  virtual void DoProgress(TCustomFFmpeg* ASender, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                          float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration, int64_t ATotalDuration);
  // An engine's run ended (finished, failed to start, or stopped before it
  // started): its terminate report, then the next task or the final report.
  virtual void DoTerminate(TCustomFFmpeg* ASender);

  // Stops every task and waits until the run has ended and no thread of it
  // is inside the component or delivering a report. The destructor runs it;
  // a descendant calls it first thing in its own destructor, so that no
  // engine thread calls a relay of a half-destroyed object.
  void Shutdown();
  // The refusal of AOperation during a run: "Cannot %s while working."
  static EMediaError WorkingError(const char* AOperation);
  // Raises WorkingError while Working.
  void CheckNotWorking(const char* AOperation) const;
  // Before a run: raises "Cannot StartTask while working." (with a log line
  // and LastErrMsg naming both files) when an output of one task is an input
  // (or a file its input reads, such as a part of a join list) or an output
  // of another task, by the file itself (TFileIdentity).
  void CheckTaskFiles();
  // The engine of a task (std::out_of_range outside the list).
  TFFmpeg* Task(int AIndex) const { return FFFmpegList.Items(AIndex); }

private:
  class TDoTerminateThread;

  int TaskIndexOf(TCustomFFmpeg* ASender) const;
  // Takes the next pending task (terminate lock held): null when none is left.
  TFFmpeg* ClaimNextTask();
  void StartTask(TFFmpeg* AEngine);
  void StartNextTask();
  void DeliverTerminate(const TTerminateInfo& AInfo);
  void FireFinalTerminate();
  // The final report is given once per run: true for the caller that gives
  // it (terminate lock held).
  bool ClaimFinalReport();
  void FireProgress(TProgressInfo AInfo);
  void FirePreviewBitmap(const TPreviewInfo& AInfo);
  void JoinReportThreads();
  // Waits (pumping on the main thread) until no engine thread is inside the
  // component, or until the final report was given.
  void WaitUntilIdle();
  void WaitForFinalReport();
  bool DoSetOutputFile(TFFmpeg* AEngine, const QString& AFileName, POutputOptions AOptions);
  bool DoAddInputFile(TFFmpeg* AEngine, const QString& AFileName, PInputOptions AOptions);
  static QString StreamFileName(QIODevice* AStream, const QString& APrivateData);

  // Fixed after construction / owner's thread only.
  TLibraryClient FLibraries{ConverterLibraries};
  QString FAbout;
  QString FLastErrMsg;
  void* FData = nullptr;
  int FCustomMaxFiles = 20;
  bool FPreview = false;
  bool FPreviewBitmap = false;
  int FProgressInterval = 500;
  TThreadPriority FThreadPriority = tpNormal;
  bool FTriggerEventInMainThread = true;
  int FVerbose = 1;
  TCustomHookEvent FOnCustomHook;
  TPreviewBitmapEvent FOnPreviewBitmap;
  TProgressEvent FOnProgress;
  TTerminateEvent FOnTerminate;
  std::unique_ptr<TAVProbe> FAVProbe;
  // Changed by the owner's thread only while no worker reads it (no run, or
  // after the final report); read by the workers during a run.
  TFFmpegList FFFmpegList;

  // One lock per relay, each guarding the relay's last record (the handler
  // gets a copy, after the lock is let go).
  std::mutex FHookLock;
  THookInfo FHookInfo;
  std::mutex FPreviewLock;
  TPreviewInfo FPreviewInfo;
  std::mutex FProgressLock;
  TProgressInfo FProgressInfo;
  // Guards the scheduler; never held while a task starts or a report is
  // given, so a task that fails to start can report its end from inside the
  // start, and a sequential terminate handler may Stop.
  mutable std::mutex FTerminateLock;
  TTerminateInfo FTerminateInfo;
  int FCompleteTasks = 0;  // tasks of the current run that have ended
  int FCurrentTask = -1;   // the next task to start; -1 when idle
  int FPendingTasks = 0;   // tasks of the current run not yet started
  int FThreadCount = 0;    // tasks at once of the current run
  bool FTerminated = false;
  bool FFinalClaimed = false;  // the final report of the run is given or on its way
  bool FThreadMode = false;
  bool FWorking = false;

  // The engine whose input AddTask or AddInputFile opens now (null: none),
  // and whether InterruptAdding came since the last ClearTasks; a Stop
  // without a run and InterruptAdding interrupt that open under the lock
  // (the engine is not freed before the open has left the scope). Under it
  // only the engine's run lock is taken.
  std::mutex FOpeningLock;
  TFFmpeg* FOpening = nullptr;
  bool FOpeningStopped = false;
  class TOpeningScope;

  // Engine threads inside the component (relays and terminate handling).
  class TBusyScope;
  std::mutex FBusyLock;
  std::condition_variable FBusyChanged;
  int FBusy = 0;

  // The threads that deliver terminate reports in thread mode. Under the
  // lock a thread's own done flag is read; finished threads are taken off
  // the list and joined after it is let go.
  std::mutex FReportLock;
  std::list<std::unique_ptr<TDoTerminateThread>> FReportThreads;
  struct TReportsOut;
  std::shared_ptr<TReportsOut> FReportsOut;
};

// The component placed on windows; it adds nothing.
class TFFmpegVCL : public TCustomFFmpegVCL {
public:
  using TCustomFFmpegVCL::TCustomFFmpegVCL;
  ~TFFmpegVCL() override { Shutdown(); }
};
