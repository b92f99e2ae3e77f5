// The conversions of the tool's convert command through the task component,
// as the program runs its jobs: each request is planned (ConvertPlan.h), added
// with AddTask, given its output with SetOutputFile, and the tasks that were
// accepted run with Start.
//
// Call from one thread (it owns the components for the call); the media
// libraries are loaded by the call and released after it. Terminate reports
// arrive on the components' threads and are only recorded there.
#pragma once

#include "ConvertPlan.h"

#include <cstdint>
#include <mutex>
#include <vector>

class TCustomFFmpegVCL;

// Stops the conversions of a RunConversions call from another thread (a
// signal's watcher): the running batch stops as the program's Stop stops it,
// the input a batch being prepared is opening gives up (its request fails,
// "stopped"), and no batch starts after it. Any thread; one lock guards it,
// under which the batches' components are asked to stop
// (docs/ThreadsAndLocks.md, "The catalogue tool's stop lock").
class TConversionStop {
public:
  void Request();
  bool Requested() const;

private:
  friend class TRunningBatch;
  // A batch's component that a stop reaches from now on (while its tasks
  // are added and while it runs), until Detach; stopped at once when a stop
  // was requested before.
  void Attach(TCustomFFmpegVCL* AComponent);
  void Detach(TCustomFFmpegVCL* AComponent);

  mutable std::mutex FLock;
  bool FRequested = false;
  std::vector<TCustomFFmpegVCL*> FReachable;
};

enum class TConvertResult { Finished, Refused, Failed };

struct TConvertOutcome {
  // The path the output's file went to (another name where it kept a file
  // that took the planned one); else the planned path (empty when no plan
  // could be made).
  QString Output;
  TConvertResult Result = TConvertResult::Failed;
  // Refused: the planning's, AddTask's or SetOutputFile's text; failed: the
  // engine's fatal message (or "stopped"); finished: empty.
  QString Message;
};

// The outcome of each request, in request order. AThreadCount as for Start:
// 0 runs the tasks one after another in this thread, n > 0 at most n at once
// in the component's worker threads. The requests go in batches of at most
// ABatchSize tasks, each batch on a component of its own, which bounds the
// files and encoders held open at once; in thread mode the next batch is
// added while the one before it converts. Libraries that cannot be loaded
// refuse every request with the loader's text. With AStop, a stop requested
// there stops the run: the requests it did not finish are failed
// ("stopped").
std::vector<TConvertOutcome> RunConversions(const std::vector<TConvertRequest>& ARequests, int AThreadCount,
                                            size_t ABatchSize = SIZE_MAX, TConversionStop* AStop = nullptr);

// "finished", "refused", "failed".
const char* ConvertResultName(TConvertResult AResult);
