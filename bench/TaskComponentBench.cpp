// TaskComponentBench: 16 short clips (640x360, 4 s) converted to libx264 +
// aac by the task component with 8 tasks at once, against the same clips one
// after another (one task at a time, every codec on automatic threads); the
// wall time and the peak memory of each run, and their ratios.
//
// Each run is a child process of its own, so that its peak memory is its own.
//
// Usage: TaskComponentBench [TASKS_AT_ONCE]   (default 8)
#include "MkMedia.h"
#include "engine/FFmpegVCL.h"
#include "runtime/MyUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int Clips = 16;

struct TRun {
  double Seconds = -1;
  double PeakMiB = -1;
  int Failed = 0;
};

QString ClipName(const QString& ADir, int AIndex) { return ADir + Format("/clip%02d.mkv", AIndex); }

// The child: converts every clip of AClipDir into AOutDir with AThreads tasks
// at once; prints the failures and the wall time.
int RunConversions(const QString& AClipDir, const QString& AOutDir, int AThreads) {
  TFFmpegVCL component;
  component.SetVerbose(-1);
  std::mutex lock;
  std::condition_variable ended;
  bool final = false;
  int failed = 0;
  component.SetOnTerminate([&](TCustomFFmpegVCL*, const TTerminateInfo& AInfo) {
    std::lock_guard guard(lock);
    if (AInfo.TaskIndex < 0) final = true;
    if (AInfo.Exception) {
      ++failed;
      std::fprintf(stderr, "task %d: %s\n", AInfo.TaskIndex, qUtf8Printable(AInfo.ExceptionMsg));
    }
    ended.notify_all();
  });
  for (int i = 0; i < Clips; ++i) {
    TOutputOptions options;
    options.VideoCodec = QStringLiteral("libx264");
    options.AudioCodec = QStringLiteral("aac");
    if (component.AddTask(ClipName(AClipDir, i)) != i ||
        !component.SetOutputFile(i, AOutDir + Format("/out%02d.mp4", i), &options)) {
      std::fprintf(stderr, "task %d: %s\n", i, qUtf8Printable(component.LastErrMsg()));
      return 2;
    }
  }
  QElapsedTimer clock;
  clock.start();
  component.Start(AThreads);
  std::unique_lock guard(lock);
  ended.wait(guard, [&] { return final; });
  std::printf("%d %.3f\n", failed, static_cast<double>(clock.nsecsElapsed()) / 1e9);
  return 0;
}

// Runs this program as the child for AThreads; its time and peak memory.
TRun Measure(const char* AProgram, const QString& AClipDir, const QString& AOutDir, int AThreads) {
  TRun run;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return run;
  const std::string clips = AClipDir.toStdString(), out = AOutDir.toStdString(), threads = std::to_string(AThreads);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::close(pipeFds[0]);
    ::execl(AProgram, AProgram, "--run", clips.c_str(), out.c_str(), threads.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
  double seconds = -1;
  if (std::sscanf(text.c_str(), "%d %lf", &run.Failed, &seconds) != 2) return run;
  run.Seconds = seconds;
  run.PeakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  TLibraryClient libraries(ConverterLibraries);
  QString error;
  if (!libraries.Load(AppPath() + "LibAV", error)) {
    std::fprintf(stderr, "TaskComponentBench: %s\n", qUtf8Printable(error));
    return 1;
  }
  if (argc == 5 && std::string(argv[1]) == "--run")
    return RunConversions(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]));

  const int atOnce = argc > 1 ? std::max(2, std::atoi(argv[1])) : 8;
  QTemporaryDir dir;
  if (!dir.isValid() || !QDir(dir.path()).mkpath("clips") || !QDir(dir.path()).mkpath("one") ||
      !QDir(dir.path()).mkpath("many")) {
    std::fprintf(stderr, "TaskComponentBench: no temporary folder\n");
    return 1;
  }
  const QString clipDir = dir.filePath("clips");
  for (int i = 0; i < Clips; ++i) {
    TMediaSpec spec;
    spec.Duration = 4;
    spec.Video = TVideoSpec{.Codec = "mpeg4", .Width = 640, .Height = 360};
    spec.Audio.push_back({.Codec = "mp2", .SampleRate = 48000, .ToneHz = 220.0 + 20 * i});
    if (!MakeMedia(ClipName(clipDir, i), spec, error)) {
      std::fprintf(stderr, "TaskComponentBench: %s\n", qUtf8Printable(error));
      return 1;
    }
  }
  std::printf("%d clips, 640x360, 4 s, to libx264 + aac (mp4)\n", Clips);
  const TRun one = Measure(argv[0], clipDir, dir.filePath("one"), 1);
  const TRun many = Measure(argv[0], clipDir, dir.filePath("many"), atOnce);
  if (one.Seconds <= 0 || many.Seconds <= 0 || one.Failed || many.Failed) {
    std::fprintf(stderr, "TaskComponentBench: a run failed (%d, %d tasks failed)\n", one.Failed, many.Failed);
    return 1;
  }
  std::printf("one after another : %7.2f s, peak %7.1f MiB\n", one.Seconds, one.PeakMiB);
  std::printf("%2d at once        : %7.2f s, peak %7.1f MiB\n", atOnce, many.Seconds, many.PeakMiB);
  std::printf("time ratio (at once / one after another): %.2f\n", many.Seconds / one.Seconds);
  std::printf("memory ratio (at once / one after another): %.2f\n", many.PeakMiB / one.PeakMiB);
  return 0;
}
