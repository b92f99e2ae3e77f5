// TaskMemoryBench: what a run of many short jobs leaves in memory. JOBS tasks
// (default 100) of one short clip (320x240, 1 s, with sound) are converted to
// libx264 + aac by the task component, AT_ONCE at a time (default 4), as the
// window's jobs are: added, run, then left in the list until it is cleared.
// The resident size is read at the start (the baseline: libraries loaded, no
// task), with the tasks added, at the end of the run, after a few seconds of
// idling, and after ClearTasks; each is printed with its ratio to the
// baseline, beside the memory the allocator has handed out and not got back
// (what the program holds; the rest of the resident size is freed memory the
// allocator keeps), and the resident size the run left per job.
//
// The run is a child process of its own, so that the memory is its own.
//
// Usage: TaskMemoryBench [JOBS [AT_ONCE]]
#include "MkMedia.h"
#include "engine/FFmpegVCL.h"
#include "runtime/MainThread.h"
#include "runtime/MyUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <malloc.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The stages at which the resident size is read, in order.
constexpr const char* StageNames[] = {"start (baseline)", "tasks added", "run ended", "idle 5 s", "tasks cleared"};
constexpr int StageCount = sizeof StageNames / sizeof StageNames[0];

struct TMemory {
  double Resident = -1;  // MiB
  double InUse = -1;     // MiB
};

// The resident size of this process in MiB (VmRSS of /proc/self/status).
double ResidentMiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
  return -1;
}

TMemory Memory() {
  const struct mallinfo2 info = ::mallinfo2();
  return {ResidentMiB(), static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0)};
}

// Idles ASeconds with the event queue running, as a window does.
void Idle(int ASeconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(ASeconds);
  WaitPumping([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::chrono::steady_clock::now() >= end;
  });
}

// The child: prints "failed resident0 inuse0 resident1 inuse1 ..." on one line.
int RunJobs(const QString& AClip, const QString& AOutDir, int AJobs, int AAtOnce) {
  TMemory memory[StageCount];
  TFFmpegVCL component;
  component.SetVerbose(-1);
  bool final = false;
  int failed = 0;
  component.SetOnTerminate([&](TCustomFFmpegVCL*, const TTerminateInfo& AInfo) {
    if (AInfo.TaskIndex < 0) final = true;
    else if (!AInfo.Finished) ++failed;
  });
  memory[0] = Memory();
  for (int i = 0; i < AJobs; ++i) {
    TOutputOptions options;
    options.VideoCodec = QStringLiteral("libx264");
    options.AudioCodec = QStringLiteral("aac");
    if (component.AddTask(AClip) != i || !component.SetOutputFile(i, AOutDir + Format("/out%03d.mp4", i), &options)) {
      std::fprintf(stderr, "task %d: %s\n", i, qUtf8Printable(component.LastErrMsg()));
      return 2;
    }
  }
  memory[1] = Memory();
  component.Start(AAtOnce);
  WaitPumping([&] { return final; });
  memory[2] = Memory();
  Idle(5);
  memory[3] = Memory();
  component.ClearTasks();
  memory[4] = Memory();
  std::printf("%d", failed);
  for (const TMemory& value : memory) std::printf(" %.1f %.1f", value.Resident, value.InUse);
  std::printf("\n");
  return 0;
}

// Runs this program as the child; false when it failed.
bool Measure(const char* AProgram, const QString& AClip, const QString& AOutDir, int AJobs, int AAtOnce,
             int& AFailed, TMemory (&AMemory)[StageCount]) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return false;
  const std::string clip = AClip.toStdString(), out = AOutDir.toStdString(), jobs = std::to_string(AJobs),
                    atOnce = std::to_string(AAtOnce);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::close(pipeFds[0]);
    ::execl(AProgram, AProgram, "--run", clip.c_str(), out.c_str(), jobs.c_str(), atOnce.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  const char* at = text.c_str();
  int used = 0;
  if (std::sscanf(at, "%d%n", &AFailed, &used) != 1) return false;
  for (TMemory& stage : AMemory) {
    at += used;
    if (std::sscanf(at, "%lf %lf%n", &stage.Resident, &stage.InUse, &used) != 2) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  TLibraryClient libraries(ConverterLibraries);
  QString error;
  if (!libraries.Load(AppPath() + "LibAV", error)) {
    std::fprintf(stderr, "TaskMemoryBench: %s\n", qUtf8Printable(error));
    return 1;
  }
  if (argc == 6 && std::string(argv[1]) == "--run")
    return RunJobs(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]),
                   std::atoi(argv[5]));

  const int jobs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  const int atOnce = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
  QTemporaryDir dir;
  if (!dir.isValid() || !QDir(dir.path()).mkpath("out")) {
    std::fprintf(stderr, "TaskMemoryBench: no temporary folder\n");
    return 1;
  }
  const QString clip = dir.filePath("clip.mkv");
  TMediaSpec spec;
  spec.Duration = 1;
  spec.Video = TVideoSpec{.Codec = "mpeg4", .Width = 320, .Height = 240};
  spec.Audio.push_back({.Codec = "mp2", .SampleRate = 44100});
  if (!MakeMedia(clip, spec, error)) {
    std::fprintf(stderr, "TaskMemoryBench: %s\n", qUtf8Printable(error));
    return 1;
  }
  std::printf("%d jobs of a 1-s clip (320x240, mpeg4 + mp2) to libx264 + aac (mp4), %d at once\n", jobs, atOnce);
  int failed = 0;
  TMemory memory[StageCount];
  if (!Measure(argv[0], clip, dir.filePath("out"), jobs, atOnce, failed, memory) || failed) {
    std::fprintf(stderr, "TaskMemoryBench: the run failed (%d jobs failed)\n", failed);
    return 1;
  }
  const double base = memory[0].Resident;
  for (int i = 0; i < StageCount; ++i)
    std::printf("%-18s: resident %7.1f MiB (ratio to the baseline %5.2f), heap in use %7.1f MiB\n", StageNames[i],
                memory[i].Resident, memory[i].Resident / base, memory[i].InUse);
  std::printf("resident size left per job after the run, idle: %.2f MiB\n", (memory[3].Resident - base) / jobs);
  return 0;
}
