// ffconv's task mode: the tasks of the command line through the task component.
#include "TaskMode.h"

#include "engine/FFmpegVCL.h"
#include "runtime/MyUtils.h"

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

// The tasks of AArguments (after "-j N"); false for a wrong command line.
bool ParseTasks(const QStringList& AArguments, std::vector<TTask>& ATasks) {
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
      // A line break would split the option in two.
      if (name.contains('\n') || name.contains('\r') || value.contains('\n') || value.contains('\r')) return false;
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

int RunTaskMode(const QStringList& AArguments) {
  bool ok = false;
  const int threads = AArguments.size() > 1 ? AArguments[1].toInt(&ok) : 0;
  std::vector<TTask> tasks;
  if (!ok || !ParseTasks(AArguments.mid(2), tasks)) return Usage();

  TFFmpegVCL component;
  std::mutex lock;
  std::condition_variable ended;
  size_t reported = 0;
  bool final = false, allFinished = true;
  component.SetOnTerminate([&](TCustomFFmpegVCL*, const TTerminateInfo& AInfo) {
    std::unique_lock guard(lock);
    // The final report may arrive while the last task's is on its way: it is printed last.
    if (AInfo.TaskIndex < 0) ended.wait(guard, [&] { return reported == tasks.size(); });
    std::fprintf(stdout, "%s\n", qUtf8Printable(ReportText(AInfo)));
    std::fflush(stdout);
    if (AInfo.TaskIndex < 0) {
      final = true;
    } else {
      ++reported;
      allFinished = allFinished && AInfo.Finished && !AInfo.Exception;
    }
    ended.notify_all();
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

  component.Start(threads);
  std::unique_lock guard(lock);
  ended.wait(guard, [&] { return final; });
  return allFinished ? 0 : ExitFailure;
}
