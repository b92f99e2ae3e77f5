// Probing ahead: the files of an add command opened and described by a small
// pool of worker threads, one probe per worker, while the main thread adds
// the files already described, in their order.
//
// Threads: constructed, read, cancelled and destroyed on one thread (the
// owner's, normally the main thread). The workers only probe: they never
// wait for the owner, so the owner may wait for a result without pumping
// events. The probes' libraries (ProbeLibraries) must stay loaded while a
// TProbeAhead lives; the owner holds them (the main window's converter does).
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <cstdint>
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
  // Starts min(AWorkers, file count) threads, at least one for a file, that
  // probe AFiles in their order (each worker takes the next file not taken).
  TProbeAhead(QStringList AFiles, int AWorkers);
  // Cancels and waits for the workers.
  ~TProbeAhead();
  TProbeAhead(const TProbeAhead&) = delete;
  TProbeAhead& operator=(const TProbeAhead&) = delete;

  int Count() const { return static_cast<int>(FFiles.size()); }
  // The result of file AIndex once its probe has ended, waiting up to AWait
  // for it; nothing when it is still being probed then, when the pool was
  // cancelled before it, or for an index outside the list.
  std::optional<TProbeResult> Result(int AIndex, std::chrono::milliseconds AWait);
  // No further file is probed and the probes at work give up; returns at
  // once. Results that are in stay readable.
  void Cancel();

  // The workers a pool gets on this machine: a few, not more than the cores.
  static int DefaultWorkers();

private:
  void Work(int AWorker);

  const QStringList FFiles;
  // One per worker, used by that worker only (Interrupt from any thread).
  std::vector<std::unique_ptr<TAVProbe>> FProbes;
  // Guarded by FLock.
  std::mutex FLock;
  std::condition_variable FResultIn;
  std::vector<std::optional<TProbeResult>> FResults;
  int FNext = 0;  // the next file no worker has taken
  bool FCancelled = false;
  // Owner's thread only.
  std::vector<std::thread> FWorkers;
};
