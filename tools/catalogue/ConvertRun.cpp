#include "ConvertRun.h"

#include "engine/FFmpegVCL.h"
#include "runtime/MyUtils.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// The terminate reports of one run, handed from the component's threads.
class TReports {
public:
  void Record(const TTerminateInfo& AInfo) {
    std::lock_guard lock(FLock);
    if (AInfo.TaskIndex < 0)
      FFinal = true;
    else
      FTasks.push_back(AInfo);
    FChanged.notify_all();
  }
  // Waits for the final report, which comes after every task's.
  std::vector<TTerminateInfo> Wait() {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [&] { return FFinal; });
    return FTasks;
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<TTerminateInfo> FTasks;
  bool FFinal = false;
};

}  // namespace

namespace {

// A stop of the tool: the run stops, and the adding of tasks ends for good,
// also where no open is in progress at that moment.
void StopComponent(TCustomFFmpegVCL* AComponent) {
  AComponent->InterruptAdding();
  AComponent->Stop(false);
}

}  // namespace

void TConversionStop::Request() {
  std::lock_guard lock(FLock);
  FRequested = true;
  for (TCustomFFmpegVCL* component : FReachable) StopComponent(component);
}

bool TConversionStop::Requested() const {
  std::lock_guard lock(FLock);
  return FRequested;
}

void TConversionStop::Attach(TCustomFFmpegVCL* AComponent) {
  std::lock_guard lock(FLock);
  FReachable.push_back(AComponent);
  if (FRequested) StopComponent(AComponent);
}

void TConversionStop::Detach(TCustomFFmpegVCL* AComponent) {
  std::lock_guard lock(FLock);
  std::erase(FReachable, AComponent);
}

// A batch's component where a stop reaches it, from the adding of its tasks
// to the end of its run.
class TRunningBatch {
public:
  TRunningBatch(TConversionStop* AStop, TCustomFFmpegVCL& AComponent) : FStop(AStop), FComponent(AComponent) {
    if (FStop) FStop->Attach(&FComponent);
  }
  ~TRunningBatch() {
    if (FStop) FStop->Detach(&FComponent);
  }
  TRunningBatch(const TRunningBatch&) = delete;
  TRunningBatch& operator=(const TRunningBatch&) = delete;

private:
  TConversionStop* FStop;
  TCustomFFmpegVCL& FComponent;
};

const char* ConvertResultName(TConvertResult AResult) {
  switch (AResult) {
    case TConvertResult::Finished: return "finished";
    case TConvertResult::Refused: return "refused";
    case TConvertResult::Failed: return "failed";
  }
  return "failed";
}

namespace {

// One batch: its component, the reports of its run, and for each of its
// tasks the request it came from. The reports outlive the component, whose
// destruction may still deliver some.
struct TBatch {
  TReports Reports;
  TFFmpegVCL Component;
  std::vector<size_t> RequestOfTask;
};

// The requests [AFirst, ALast) that a stop kept from running.
void MarkStopped(std::vector<TConvertOutcome>& AOutcomes, size_t AFirst, size_t ALast) {
  for (size_t r = AFirst; r < ALast; ++r) {
    AOutcomes[r].Result = TConvertResult::Failed;
    AOutcomes[r].Message = QStringLiteral("stopped");
  }
}

// Plans and adds the requests [AFirst, ALast) to ABatch; what is refused is
// written into AOutcomes at once, and what a stop kept from opening is
// failed ("stopped"). False when the libraries cannot be loaded.
bool PrepareBatch(TBatch& ABatch, const std::vector<TConvertRequest>& ARequests, size_t AFirst, size_t ALast,
                  std::vector<TConvertOutcome>& AOutcomes, const TConversionStop* AStop) {
  TFFmpegVCL& component = ABatch.Component;
  component.SetTriggerEventInMainThread(false);
  component.SetOnTerminate([reports = &ABatch.Reports](TCustomFFmpegVCL*, const TTerminateInfo& AInfo) {
    reports->Record(AInfo);
  });
  if (!component.LoadAVLib(AppPath() + QStringLiteral("LibAV"))) {
    for (size_t r = AFirst; r < ALast; ++r) {
      AOutcomes[r].Result = TConvertResult::Refused;
      AOutcomes[r].Message = component.LastErrMsg();
    }
    return false;
  }
  for (size_t r = AFirst; r < ALast; ++r) {
    TConvertOutcome& outcome = AOutcomes[r];
    outcome.Result = TConvertResult::Refused;
    TConvertPlan plan;
    if (!PlanConversion(ARequests[r], plan, outcome.Message)) continue;
    outcome.Output = plan.OutputFileName;
    const int task = component.AddTask(ARequests[r].Input);
    if (task < 0) {
      outcome.Message = component.LastErrMsg();
      // The open that a stop ended did not fail: the request was stopped.
      if (AStop && AStop->Requested()) MarkStopped(AOutcomes, r, r + 1);
      continue;
    }
    if (!component.SetOutputFile(task, plan.OutputFileName, &plan.Options)) {
      outcome.Message = component.LastErrMsg();
      component.RemoveTask(task);
      continue;
    }
    ABatch.RequestOfTask.push_back(r);
  }
  return true;
}

// Waits for the end of a started batch and writes its tasks' outcomes.
void CollectBatch(TBatch& ABatch, std::vector<TConvertOutcome>& AOutcomes) {
  for (const TTerminateInfo& info : ABatch.Reports.Wait()) {
    TConvertOutcome& outcome = AOutcomes[ABatch.RequestOfTask.at(static_cast<size_t>(info.TaskIndex))];
    if (!info.OutputFiles.isEmpty() && !info.OutputFiles.front().isEmpty()) outcome.Output = info.OutputFiles.front();
    if (info.Exception) {
      outcome.Result = TConvertResult::Failed;
      outcome.Message = info.ExceptionMsg;
    } else if (!info.Finished) {
      outcome.Result = TConvertResult::Failed;
      outcome.Message = QStringLiteral("stopped");
    } else {
      outcome.Result = TConvertResult::Finished;
      outcome.Message.clear();
    }
  }
}

}  // namespace

std::vector<TConvertOutcome> RunConversions(const std::vector<TConvertRequest>& ARequests, int AThreadCount,
                                            size_t ABatchSize, TConversionStop* AStop) {
  std::vector<TConvertOutcome> outcomes(ARequests.size());
  const size_t size = std::max<size_t>(1, ABatchSize);
  std::unique_ptr<TBatch> running;  // started, not yet collected
  std::unique_ptr<TRunningBatch> reachable;  // where a stop reaches the running batch
  const auto collect = [&] {
    if (running) CollectBatch(*running, outcomes);
    reachable.reset();
    running.reset();
  };
  for (size_t first = 0; first < ARequests.size(); first += size) {
    if (AStop && AStop->Requested()) {
      MarkStopped(outcomes, first, ARequests.size());
      break;
    }
    // Reachable while its tasks are added and before it starts (a
    // sequential run is inside Start); a stop that came while it started
    // stops it once it has.
    auto next = std::make_unique<TBatch>();
    auto nextReachable = std::make_unique<TRunningBatch>(AStop, next->Component);
    const bool prepared =
        PrepareBatch(*next, ARequests, first, std::min(ARequests.size(), first + size), outcomes, AStop);
    collect();
    reachable = std::move(nextReachable);
    if (!prepared) {
      reachable.reset();
      continue;
    }
    next->Component.Start(AThreadCount);
    if (AStop && AStop->Requested()) next->Component.Stop(false);
    running = std::move(next);
  }
  collect();
  return outcomes;
}
