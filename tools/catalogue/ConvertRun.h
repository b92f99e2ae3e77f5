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
#include <vector>

enum class TConvertResult { Finished, Refused, Failed };

struct TConvertOutcome {
  QString Output;   // the planned output path (empty when no plan could be made)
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
// refuse every request with the loader's text.
std::vector<TConvertOutcome> RunConversions(const std::vector<TConvertRequest>& ARequests, int AThreadCount,
                                            size_t ABatchSize = SIZE_MAX);

// "finished", "refused", "failed".
const char* ConvertResultName(TConvertResult AResult);
