// ffconv's task mode: the tasks of the command line through the task component.
#include "TaskMode.h"

#include "engine/FFmpegVCL.h"
#include "runtime/MyUtils.h"
#include "runtime/StopSignals.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

// One file of a task with the option lines given before it.
struct TTaskFile {
  QString Name;
  QString Options;
};

struct TTask {
  std::vector<TTaskFile> Inputs, Outputs;
};

int Usage() {
  std::fprintf(stderr, "usage: ffconv -j N [-name value]... -i INPUT [-name value]... OUTPUT... [-- TASK]...\n");
  return ExitUsage;
}

// Whether an option goes into the component's option text as one line that
// reads back as this name and this value: the text takes line breaks and
// "<CRLF>" as line ends, and its first "=" as the end of the name.
bool OneOptionLine(const QString& AName, const QString& AValue) {
  const auto endsLine = [](const QString& AText) {
    return AText.contains('\n') || AText.contains('\r') || AText.contains(QLatin1String("<CRLF>"));
  };
  return !endsLine(AName) && !endsLine(AValue) && !AName.contains('=');
}

// The tasks of AArguments (after "-j N"); false for a wrong command line,
// with AError set when an option cannot be handed over as it was given.
bool ParseTasks(const QStringList& AArguments, std::vector<TTask>& ATasks, QString& AError) {
  ATasks.emplace_back();
  QString lines;
  for (qsizetype i = 0; i < AArguments.size(); ++i) {
    const QString& arg = AArguments[i];
    if (arg == QLatin1String("--")) {
      ATasks.emplace_back();
      lines.clear();
    } else if (arg == QLatin1String("-join")) {
      lines += QStringLiteral("Join\n");
    } else if (arg == QLatin1String("-i")) {
      if (++i >= AArguments.size()) return false;
      ATasks.back().Inputs.push_back({AArguments[i], lines});
      lines.clear();
    } else if (arg.startsWith('-') && arg.size() > 1) {
      const QString name = arg.mid(1);
      QString value;
      if (!OptionTakesNoValue(name)) {
        if (++i >= AArguments.size()) return false;
        value = AArguments[i];
      }
      // A value given here is one value: a line end inside it would add options of its own.
      if (!OneOptionLine(name, value)) {
        AError = QStringLiteral("option -%1: a name or value cannot hold a line break, \"<CRLF>\" or, in the name, "
                                "\"=\"")
                     .arg(name);
        return false;
      }
      lines += name + '=' + value + '\n';
    } else {
      ATasks.back().Outputs.push_back({arg, lines});
      lines.clear();
    }
  }
  for (const TTask& task : ATasks)
    if (task.Inputs.empty() || task.Outputs.empty()) return false;
  return true;
}

QString ReportText(const TTerminateInfo& AInfo) {
  if (AInfo.TaskIndex < 0) return QStringLiteral("all tasks ended");
  const QString task = QStringLiteral("task %1: ").arg(AInfo.TaskIndex);
  if (AInfo.Exception) return task + QStringLiteral("failed: ") + AInfo.ExceptionMsg;
  return task + (AInfo.Finished ? QStringLiteral("finished") : QStringLiteral("stopped"));
}

}  // namespace

bool OptionTakesNoValue(const QString& AName) {
  static const QStringList names = {"newvideo", "newaudio", "newsubtitle", "vstats", "copyts", "xerror", "y"};
  return names.contains(AName);
}

int RunTaskMode(const QStringList& AArguments, TStopSignals& ASignals) {
  bool ok = false;
  const int threads = AArguments.size() > 1 ? AArguments[1].toInt(&ok) : 0;
  std::vector<TTask> tasks;
  QString error;
  if (!ok || !ParseTasks(AArguments.mid(2), tasks, error)) {
    if (!error.isEmpty()) std::fprintf(stderr, "ffconv: %s\n", qUtf8Printable(error));
    return Usage();
  }

  TFFmpegVCL component;
  std::mutex lock;
  std::condition_variable ended;
  bool final = false, allFinished = true;
  // The final report comes after every task's: it is printed last.
  component.SetOnTerminate([&](TCustomFFmpegVCL*, const TTerminateInfo& AInfo) {
    std::lock_guard guard(lock);
    std::fprintf(stdout, "%s\n", qUtf8Printable(ReportText(AInfo)));
    std::fflush(stdout);
    if (AInfo.TaskIndex < 0) final = true;
    else allFinished = allFinished && AInfo.Finished && !AInfo.Exception;
    ended.notify_all();
  });

  // A signal stops the run. One that comes while the tasks are added ends
  // the input being opened (one that waits for a FIFO's writer or a network
  // peer) and every one after it, and keeps the run from starting; one that
  // came while it started stops it once it has.
  const TStopSignalAction stop(ASignals, [&component](int) {
    component.InterruptAdding();
    component.Stop(false);
  });
  for (size_t t = 0; t < tasks.size(); ++t) {
    const int index = static_cast<int>(t);
    const TTask& task = tasks[t];
    bool added = component.AddTask(task.Inputs[0].Name, task.Inputs[0].Options) == index;
    for (size_t i = 1; added && i < task.Inputs.size(); ++i)
      added = component.AddInputFile(index, task.Inputs[i].Name, task.Inputs[i].Options);
    for (size_t i = 0; added && i < task.Outputs.size(); ++i)
      added = component.SetOutputFile(index, task.Outputs[i].Name, task.Outputs[i].Options);
    if (!added) {
      std::fprintf(stderr, "ffconv: task %d: %s\n", index, qUtf8Printable(component.LastErrMsg()));
      return ExitFailure;
    }
  }
  if (ASignals.Caught()) return ExitFailure;
  try {
    component.Start(threads);
    if (ASignals.Caught()) component.Stop(false);
  } catch (const EMediaError& e) {
    // Refused before any task started; the reason is in the log.
    std::fprintf(stderr, "ffconv: %s\n", qUtf8Printable(e.Message()));
    return ExitFailure;
  }
  std::unique_lock guard(lock);
  ended.wait(guard, [&] { return final; });
  return allFinished ? 0 : ExitFailure;
}
