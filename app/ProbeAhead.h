// Probing ahead: the files of an add command opened and described by a small
// pool of worker threads, one probe per worker, while the main thread adds
// the files already described, in their order.
//
// Threads: constructed, read, cancelled and destroyed on the main thread (the
// owner's). The workers only probe and hand each result to the main thread
// as a posted call (runtime/MainThread.h); they never wait for it, and the
// main thread never waits for them but in the destructor, which joins them.
// The probes' libraries (ProbeLibraries) must stay loaded while a
// TProbeAhead lives; the owner holds them (the main window's converter does).
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class TAVProbe;

// What the add road needs of a probed file.
struct TProbeResult {
  // The probe opened the file, and it holds a sound stream or a moving
  // picture (not only text art, subtitles or a single picture).
  bool Loaded = false;
  // Why not: the probe's LastErrMsg, or the file name, ": " and what the
  // file holds instead ("text, not a video or audio file" ...).
  QString ErrMsg;
  int64_t Duration = -1;  // microseconds; not positive when unknown
  int64_t FileSize = -1;  // bytes
};

// The probe's answer for one file, on the calling thread. An animation (GIF,
// APNG) is decoded up to its second picture to tell it from a still one.
TProbeResult ProbeFile(TAVProbe& AProbe, const QString& AFileName);

class TProbeAhead {
public:
  // Called on the main thread when the result of file AIndex has come in.
  using TResultIn = std::function<void(int AIndex)>;

  // Starts min(AWorkers, file count) threads, at least one for a file, that
  // probe AFiles in their order (each worker takes the next file not taken).
  TProbeAhead(QStringList AFiles, int AWorkers, TResultIn AResultIn = {});
  // Cancels and joins the workers; results still on their way are dropped.
  ~TProbeAhead();
  TProbeAhead(const TProbeAhead&) = delete;
  TProbeAhead& operator=(const TProbeAhead&) = delete;

  int Count() const { return static_cast<int>(FFiles.size()); }
  // The result of file AIndex once it has come in; nothing while it is still
  // being probed or on its way, when the pool was cancelled before it, or for
  // an index outside the list. Never waits.
  std::optional<TProbeResult> Result(int AIndex) const;
  // No further file is probed and the probes at work give up; returns at
  // once. Results that are in stay readable.
  void Cancel();

  // The workers a pool gets on this machine: a few, not more than the cores.
  static int DefaultWorkers();

private:
  void Work(int AWorker);

  const QStringList FFiles;
  const TResultIn FResultIn;
  // One per worker, used by that worker only (Interrupt from any thread).
  std::vector<std::unique_ptr<TAVProbe>> FProbes;
  // Guarded by FLock.
  std::mutex FLock;
  int FNext = 0;  // the next file no worker has taken
  bool FCancelled = false;
  // Main thread only.
  std::vector<std::optional<TProbeResult>> FResults;
  std::vector<std::thread> FWorkers;
};
