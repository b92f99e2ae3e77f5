#include "ConvertRun.h"

#include "engine/FFmpegVCL.h"
#include "runtime/MyUtils.h"

#include <condition_variable>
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
  // Waits for the final report and for the reports of ATasks tasks (the last
  // task's may come after the final one).
  std::vector<TTerminateInfo> Wait(size_t ATasks) {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [&] { return FFinal && FTasks.size() >= ATasks; });
    return FTasks;
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<TTerminateInfo> FTasks;
  bool FFinal = false;
};

}  // namespace

const char* ConvertResultName(TConvertResult AResult) {
  switch (AResult) {
    case TConvertResult::Finished: return "finished";
    case TConvertResult::Refused: return "refused";
    case TConvertResult::Failed: return "failed";
  }
  return "failed";
}

std::vector<TConvertOutcome> RunConversions(const std::vector<TConvertRequest>& ARequests, int AThreadCount) {
  std::vector<TConvertOutcome> outcomes(ARequests.size());
  TReports reports;
  TFFmpegVCL component;
  component.SetTriggerEventInMainThread(false);
  component.SetOnTerminate([&](TCustomFFmpegVCL*, const TTerminateInfo& AInfo) { reports.Record(AInfo); });
  if (!component.LoadAVLib(AppPath() + QStringLiteral("LibAV"))) {
    for (TConvertOutcome& outcome : outcomes) {
      outcome.Result = TConvertResult::Refused;
      outcome.Message = component.LastErrMsg();
    }
    return outcomes;
  }

  std::vector<size_t> requestOfTask;  // the component's task index -> the request
  for (size_t r = 0; r < ARequests.size(); ++r) {
    TConvertOutcome& outcome = outcomes[r];
    outcome.Result = TConvertResult::Refused;
    TConvertPlan plan;
    if (!PlanConversion(ARequests[r], plan, outcome.Message)) continue;
    outcome.Output = plan.OutputFileName;
    const int task = component.AddTask(ARequests[r].Input);
    if (task < 0) {
      outcome.Message = component.LastErrMsg();
      continue;
    }
    if (!component.SetOutputFile(task, plan.OutputFileName, &plan.Options)) {
      outcome.Message = component.LastErrMsg();
      component.RemoveTask(task);
      continue;
    }
    requestOfTask.push_back(r);
  }

  component.Start(AThreadCount);
  for (const TTerminateInfo& info : reports.Wait(requestOfTask.size())) {
    TConvertOutcome& outcome = outcomes[requestOfTask.at(static_cast<size_t>(info.TaskIndex))];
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
  return outcomes;
}
