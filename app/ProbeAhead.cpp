#include "ProbeAhead.h"

#include "probe/AVProbe.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

TProbeResult ProbeFile(TAVProbe& AProbe, const QString& AFileName) {
  TProbeResult result;
  result.Loaded = AProbe.LoadFile(AFileName);
  if (result.Loaded) {
    result.Duration = AProbe.FileStreamInfo().Duration;
    result.FileSize = AProbe.FileSize();
    AProbe.CloseFile();
  } else {
    result.ErrMsg = AProbe.LastErrMsg();
  }
  return result;
}

int TProbeAhead::DefaultWorkers() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, 4);
}

TProbeAhead::TProbeAhead(QStringList AFiles, int AWorkers)
    : FFiles(std::move(AFiles)), FResults(static_cast<size_t>(FFiles.size())) {
  const int workers = std::min(std::max(AWorkers, 1), static_cast<int>(FFiles.size()));
  for (int i = 0; i < workers; ++i) FProbes.push_back(std::make_unique<TAVProbe>());
  for (int i = 0; i < workers; ++i) FWorkers.emplace_back(&TProbeAhead::Work, this, i);
}

TProbeAhead::~TProbeAhead() {
  Cancel();
  for (std::thread& worker : FWorkers) worker.join();
}

void TProbeAhead::Cancel() {
  {
    std::lock_guard guard(FLock);
    FCancelled = true;
  }
  for (const auto& probe : FProbes) probe->Interrupt();
}

std::optional<TProbeResult> TProbeAhead::Result(int AIndex, std::chrono::milliseconds AWait) {
  if (AIndex < 0 || AIndex >= Count()) return std::nullopt;
  std::unique_lock guard(FLock);
  FResultIn.wait_for(guard, AWait, [&] { return FResults[AIndex].has_value() || FCancelled; });
  return FResults[AIndex];
}

void TProbeAhead::Work(int AWorker) {
  pthread_setname_np(pthread_self(), "ProbeAhead");
  TAVProbe& probe = *FProbes[AWorker];
  for (;;) {
    int index = 0;
    {
      std::lock_guard guard(FLock);
      if (FCancelled || FNext >= Count()) return;
      index = FNext++;
    }
    TProbeResult result = ProbeFile(probe, FFiles[index]);
    {
      std::lock_guard guard(FLock);
      // A probe that gave up because of the cancel describes nothing.
      if (FCancelled) return;
      FResults[index] = std::move(result);
    }
    FResultIn.notify_all();
  }
}
