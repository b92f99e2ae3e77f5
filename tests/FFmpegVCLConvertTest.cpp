// The task component with real engines on generated clips: five clips in
// three threads, a stop halfway, pause and resume, and the live
// preview windows of parallel conversions (offscreen): one per engine with
// the picture's size and caption, closing one, switching the preview on and
// off while the tasks run.
#include "engine/FFmpegVCL.h"
#include "LocalPeers.h"
#include "MediaCheck.h"
#include "MkMedia.h"
#include "PlayedFileSystem.h"
#include "runtime/MainThread.h"
#include "runtime/MyUtils.h"
#include "TestFixtures.h"
#include "TestSupport.h"
#include "TestWait.h"
#include "TwoNames.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The reports of one run; waits pump the main thread, where progress arrives.
struct TReports {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<TTerminateInfo> Tasks, Finals;
  std::map<int, TProgressInfo> LastProgress;
  int ProgressCount = 0;
  bool ProgressOffMain = false;

  void Attach(TCustomFFmpegVCL& AComponent) {
    AComponent.SetOnTerminate([this](TCustomFFmpegVCL*, const TTerminateInfo& AInfo) {
      std::lock_guard lock(Lock);
      (AInfo.TaskIndex < 0 ? Finals : Tasks).push_back(AInfo);
    });
    AComponent.SetOnProgress([this](TCustomFFmpegVCL*, PProgressInfo AInfo) {
      std::lock_guard lock(Lock);
      LastProgress[AInfo->TaskIndex] = *AInfo;
      ++ProgressCount;
      ProgressOffMain = ProgressOffMain || !IsMainThread();
    });
  }
  template <typename P>
  bool WaitFor(P APredicate, std::chrono::seconds ALimit = 120s) {
    return WaitUntilLocked(Lock, APredicate, ALimit);
  }
  // Starts two tasks at a time and holds each running task (the progress
  // handler runs on the converting threads) once it is half a second in,
  // by a report of the running conversion (a run's last report comes once
  // its trailers are written, too late for a stop); with both held, stops
  // the component and waits until they have stopped: so the stop comes
  // halfway however busy the machine is. The tasks' inputs last far longer
  // than that at their own pace, so that no burst after a stall can take one
  // to its end between two reports. Gives the tasks that were held.
  std::set<int> StopTwoTasksHalfway(TCustomFFmpegVCL& AComponent) {
    std::set<int> held;
    bool stopAsked = false;
    AComponent.SetTriggerEventInMainThread(false);
    AComponent.SetOnProgress([&](TCustomFFmpegVCL*, PProgressInfo AInfo) {
      std::unique_lock lock(Lock);
      if (AInfo->FileIndex < 0 || AInfo->CurrentDuration <= 500000) return;
      held.insert(AInfo->TaskIndex);
      Changed.notify_all();
      Changed.wait(lock, [&] { return stopAsked; });
    });
    AComponent.SetProgressInterval(100);
    AComponent.Start(2);
    EXPECT_TRUE(WaitFor([&] { return held.size() == 2; }));
    AComponent.Stop(false);  // no task starts any more; the running ones stop at their next check
    {
      std::lock_guard lock(Lock);
      stopAsked = true;
      Changed.notify_all();
    }
    AComponent.Stop(true);
    AComponent.SetOnProgress({});
    std::lock_guard lock(Lock);
    return held;
  }
  bool AllReported(size_t ATasks) {
    return WaitFor([&] { return Tasks.size() == ATasks && Finals.size() == 1; });
  }
};

// Whether a converted file opens, has a picture, and decodes to its end
// without an error (at least AFrames pictures).
::testing::AssertionResult Playable(const QString& AFileName, int AFrames = 5) {
  const TMediaCheck check = CheckMedia(AFileName);
  if (!check.Opened) return ::testing::AssertionFailure() << AFileName << ": " << check.Error;
  const auto video = check.OfType(AVMEDIA_TYPE_VIDEO);
  if (video.size() != 1) return ::testing::AssertionFailure() << AFileName << ": no picture";
  if (video[0]->Frames < AFrames) return ::testing::AssertionFailure() << AFileName << ": " << video[0]->Frames << " pictures";
  if (check.DecodeErrors() != 0) return ::testing::AssertionFailure() << AFileName << ": decoding errors";
  return ::testing::AssertionSuccess();
}

// CPU time of the conversion threads in clock ticks (user + system).
long ConversionCpuTicks() {
  long ticks = 0;
  for (int tid : ThreadsNamed("Convert")) ticks += std::max(0L, ThreadCpuTicks(tid));
  return ticks;
}

std::vector<QWidget*> PreviewWindows() {
  std::vector<QWidget*> windows;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == QLatin1String("PreviewWindow")) windows.push_back(widget);
  return windows;
}

class TComponent : public TFFmpegVCL {
public:
  using TCustomFFmpegVCL::Task;
};

// A task's engine that tells the test when its run's end reaches a step.
class TEndWatcher : public TFFmpeg {
public:
  using TCustomFFmpeg::TRunEndStep;
  using TWatch = std::function<void(TRunEndStep)>;
  TEndWatcher(int AMaxFiles, TWatch AWatch) : TFFmpeg(AMaxFiles), FWatch(std::move(AWatch)) {}
  ~TEndWatcher() override { StopAndWait(); }

protected:
  void RunEndReached(TRunEndStep AStep) override {
    if (FWatch) FWatch(AStep);
  }

private:
  TWatch FWatch;
};

// Tasks whose engines are watched: Watches gives the watch of each engine by
// the order in which they are made.
class TWatchedComponent : public TComponent {
public:
  ~TWatchedComponent() override { Shutdown(); }
  std::function<TEndWatcher::TWatch(int AMade)> Watches;

protected:
  std::unique_ptr<TFFmpeg> NewEngine(int AMaxFiles) override {
    return std::make_unique<TEndWatcher>(AMaxFiles, Watches ? Watches(FMade++) : TEndWatcher::TWatch());
  }

private:
  int FMade = 0;
};

class FFmpegVCLConvertTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    LoadMediaLibraries();
    static TTempDir dir;
    Fixtures = &dir;
    QString error;
    for (int i = 0; i < 5; ++i) {
      TMediaSpec spec;
      spec.Duration = 1.0 + 0.2 * i;
      spec.Video = TVideoSpec{.Codec = "mpeg4", .Width = 160, .Height = 120};
      spec.Audio.push_back({.Codec = "mp2", .SampleRate = 44100, .Channels = 2});
      ASSERT_TRUE(MakeMedia(Clip(i), spec, error)) << error;
    }
    // Read at its own pace, it runs far longer than the preview test takes
    // on a busy machine, which stops it.
    TMediaSpec longer;
    longer.Duration = 30.0;
    longer.Video = TVideoSpec{.Codec = "mpeg4", .Width = 160, .Height = 120};
    ASSERT_TRUE(MakeMedia(dir.File("long.mkv"), longer, error)) << error;
  }
  void SetUp() override { LoadMediaLibraries(); }
  static QString Clip(int AIndex) { return Fixtures->File(Format("clip%d.mkv", AIndex)); }
  // 30 s of pictures, without sound.
  static QString LongClip() { return Fixtures->File("long.mkv"); }
  QString Out(int AIndex, const char* AExt = "mkv") const { return Dir.File(Format("out%d.%s", AIndex, AExt)); }

  // Adds the five clips (or ACount tasks of AInput); with ARealTime each is
  // read at its own pace. AOutput changes the output record of a task.
  void AddClips(TComponent& AComponent, bool ARealTime, int ACount = 5,
                const std::function<void(int, TOutputOptions&)>& AOutput = {}, const QString& AInput = {}) {
    for (int i = 0; i < ACount; ++i) {
      const QString input = AInput.isEmpty() ? Clip(i) : AInput;
      ASSERT_EQ(AComponent.AddTask(input, ARealTime ? QStringLiteral("re") : QString()), i) << AComponent.LastErrMsg();
      TOutputOptions options;
      options.VideoCodec = QStringLiteral("mpeg4");
      options.AudioCodec = QStringLiteral("aac");
      if (AOutput) AOutput(i, options);
      ASSERT_TRUE(AComponent.SetOutputFile(i, Out(i), &options)) << AComponent.LastErrMsg();
    }
  }

  static inline TTempDir* Fixtures = nullptr;
  TTempDir Dir;
};

TEST_F(FFmpegVCLConvertTest, FiveClipsInThreeThreads) {
  TComponent component;
  TReports reports;
  reports.Attach(component);
  component.SetProgressInterval(100);
  AddClips(component, false);
  EXPECT_TRUE(FileHeldOpen(Clip(0))) << "an added task's input is open until its run";
  component.Start(3);
  ASSERT_TRUE(reports.AllReported(5));
  // The finished tasks stay in the list, their files closed.
  EXPECT_EQ(component.TasksCount(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(FileHeldOpen(Clip(i))) << i;
    EXPECT_FALSE(FileHeldOpen(Out(i))) << i;
  }
  std::lock_guard lock(reports.Lock);
  for (const TTerminateInfo& report : reports.Tasks) {
    EXPECT_TRUE(report.Finished) << report.TaskIndex;
    EXPECT_FALSE(report.Exception) << report.TaskIndex << ": " << report.ExceptionMsg;
  }
  EXPECT_FALSE(reports.ProgressOffMain);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(Playable(Out(i)));
    const TMediaCheck check = CheckMedia(Out(i));
    ASSERT_EQ(check.Streams.size(), 2u);
    EXPECT_EQ(check.Streams[0].Codec, "mpeg4");
    EXPECT_EQ(check.Streams[0].Frames, 25 + 5 * i);
    EXPECT_EQ(check.Streams[1].Codec, "aac");
    EXPECT_NEAR(check.Streams[1].Duration(), 1.0 + 0.2 * i, 0.1);
  }
  // The last report of a task tells its whole length.
  for (const auto& [task, progress] : reports.LastProgress) {
    EXPECT_GE(task, 0);
    EXPECT_GT(progress.CurrentSize, 0) << task;
    EXPECT_GT(progress.TotalDuration, 0) << task;
  }
}

TEST_F(FFmpegVCLConvertTest, StopHalfwayKeepsStartedOutputsPlayable) {
  TComponent component;
  TReports reports;
  reports.Attach(component);
  AddClips(component, true, 5, {}, LongClip());
  const std::set<int> held = reports.StopTwoTasksHalfway(component);
  ASSERT_TRUE(reports.AllReported(5));
  std::lock_guard lock(reports.Lock);
  for (const TTerminateInfo& report : reports.Tasks) {
    EXPECT_FALSE(report.Finished) << report.TaskIndex;
    EXPECT_FALSE(report.Exception) << report.TaskIndex << ": " << report.ExceptionMsg;
  }
  EXPECT_EQ(held, (std::set<int>{0, 1}));
  EXPECT_TRUE(Playable(Out(0)));
  EXPECT_TRUE(Playable(Out(1)));
  for (int i = 2; i < 5; ++i) EXPECT_FALSE(QFileInfo::exists(Out(i))) << i;
}

// A task's file size limit (a further option of its output) holds as in a
// run of the engine alone: the file plays and is no larger than the limit,
// or the task fails as too large and leaves no file.
TEST_F(FFmpegVCLConvertTest, EachTasksFileSizeLimitHolds) {
  const struct {
    const char* Ext;
    qint64 Limit;
    bool Kept;
  } cases[] = {{"ts", 30000, true}, {"mp4", 20000, true}, {"ts", 1000, false}, {"avi", 1000, false}};
  TComponent component;
  TReports reports;
  reports.Attach(component);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(component.AddTask(Clip(i)), i) << component.LastErrMsg();
    TOutputOptions options;
    options.VideoCodec = QStringLiteral("mpeg4");
    options.AudioCodec = QStringLiteral("aac");
    options.ExtOptions = QStringLiteral("fs=%1").arg(cases[i].Limit);
    ASSERT_TRUE(component.SetOutputFile(i, Out(i, cases[i].Ext), &options)) << component.LastErrMsg();
  }
  component.Start(2);
  ASSERT_TRUE(reports.AllReported(4));
  std::lock_guard lock(reports.Lock);
  for (const TTerminateInfo& report : reports.Tasks) {
    const auto& c = cases[report.TaskIndex];
    const QString output = Out(report.TaskIndex, c.Ext);
    SCOPED_TRACE(output.toStdString());
    EXPECT_EQ(report.Finished, c.Kept);
    if (!c.Kept) {
      EXPECT_EQ(report.ExceptionMsg, output + ": File too large");
      EXPECT_FALSE(QFileInfo::exists(output));
      continue;
    }
    EXPECT_TRUE(Playable(output));
    EXPECT_LE(QFileInfo(output).size(), c.Limit);
  }
  EXPECT_EQ(QDir(QFileInfo(Out(0)).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 2)
      << "no temporary left";
}

// Stopped halfway, a task over an earlier file leaves that file as it was
// and nothing else; one on a free name keeps its playable file. The
// reports name what stays.
TEST_F(FFmpegVCLConvertTest, StopHalfwayNeverReplacesAnEarlierFile) {
  const QByteArray input = FileBytes(LongClip());
  WriteFile(Out(0), "the user's own file");
  TComponent component;
  TReports reports;
  reports.Attach(component);
  AddClips(component, true, 2, {}, LongClip());
  reports.StopTwoTasksHalfway(component);
  ASSERT_TRUE(reports.AllReported(2));
  std::lock_guard lock(reports.Lock);
  for (const TTerminateInfo& report : reports.Tasks) {
    EXPECT_FALSE(report.Finished) << report.TaskIndex;
    EXPECT_FALSE(report.Exception) << report.TaskIndex << ": " << report.ExceptionMsg;
    EXPECT_EQ(report.OutputFiles, QStringList{report.TaskIndex == 0 ? QString() : Out(1)});
  }
  EXPECT_EQ(FileBytes(LongClip()), input);
  EXPECT_EQ(FileBytes(Out(0)), "the user's own file");
  EXPECT_TRUE(Playable(Out(1)));
  EXPECT_EQ(QDir(QString::fromStdString(Dir.Path().string())).entryList(QDir::Files | QDir::Hidden), QStringList({"out0.mkv", "out1.mkv"}));
}

// A task whose other end stops taking or giving data in the middle (the
// test's FIFOs, pipe and loopback peers), with two regular files before
// it: the component's Stop ends it, stopped and not failed, and the final
// report comes. The earlier file at one name stays as it was, the other
// name, free, gets the file with what was written and its index (a MOV),
// and no temporary is left.
TEST_F(FFmpegVCLConvertTest, StopEndsATaskWhoseOtherEndStalls) {
  const QString clip = MakeLongRawClip(Dir.File("long.avi"));
  for (const TStallingKind kind : AllStallingKinds) {
    SCOPED_TRACE(StallingKindName(kind));
    const TTempDir dir;
    const QString folder = QString::fromStdString(dir.Path().string());
    const TStallingEnd end = MakeStallingEnd(kind, folder, clip, true);
    const TStallingJob job(kind, folder, clip, end);
    TComponent component;
    TReports reports;
    reports.Attach(component);
    ASSERT_EQ(component.AddTask(IsOutputKind(kind) ? clip : end.Name, QString()), 0) << component.LastErrMsg();
    ASSERT_TRUE(component.SetOutputFile(0, job.Earlier, QStringLiteral("vcodec=copy\nacodec=copy"))) << component.LastErrMsg();
    ASSERT_TRUE(component.SetOutputFile(0, job.Kept, QStringLiteral("vn=1\nacodec=copy"))) << component.LastErrMsg();
    if (IsOutputKind(kind)) {
      ASSERT_TRUE(component.SetOutputFile(0, end.Name, QStringLiteral("f=nut\nvn=0\nvcodec=copy\nacodec=copy")))
          << component.LastErrMsg();
    }
    component.Start(1);
    const auto finalReport = [&] { return !reports.Finals.empty(); };
    bool stalled = WaitUntil([&] {
      std::lock_guard lock(reports.Lock);
      return finalReport() || end.Stalled();
    });
    {
      std::lock_guard lock(reports.Lock);
      stalled = stalled && !finalReport();
    }
    component.Stop(false);
    const bool ended = reports.WaitFor(finalReport, 60s);
    if (!ended) end.Release();
    component.Stop(true);
    EXPECT_TRUE(stalled);
    EXPECT_TRUE(ended);
    {
      std::lock_guard lock(reports.Lock);
      ASSERT_EQ(reports.Tasks.size(), 1u);
      EXPECT_FALSE(reports.Tasks[0].Finished);
      EXPECT_FALSE(reports.Tasks[0].Exception) << reports.Tasks[0].ExceptionMsg;
    }
    job.ExpectEndedAsStopped();
  }
}

// Outputs that keep existing files: one whose name is taken at the start
// and one whose name a file takes during the run go under the names their
// namers give, the reports name those, and the files that held the names
// stay; also on a file system without a no-replace rename and without
// second names (hard links), as exFAT through FUSE.
TEST_F(FFmpegVCLConvertTest, OutputsKeepingFilesTakeOtherNames) {
  for (bool lacking : {false, true}) {
    SCOPED_TRACE(lacking ? "no no-replace rename, no second names" : "an ordinary file system");
    for (int i : {0, 1, 10, 11}) QFile::remove(Out(i));
    WriteFile(Out(0), "taken at the start");
    TPlayedFileSystem fileSystem;
    if (lacking) fileSystem.LackRenameWithoutReplacingAndSecondNames();
    TComponent component;
    TReports reports;
    reports.Attach(component);
    component.SetTriggerEventInMainThread(false);
    bool written = false;
    component.SetOnProgress([&](TCustomFFmpegVCL*, PProgressInfo AInfo) {
      if (AInfo->TaskIndex != 1 || AInfo->CurrentDuration <= 0 || written) return;
      written = true;
      WriteFile(Out(1), "taken during the run");
    });
    component.SetProgressInterval(100);
    AddClips(component, false, 2, [&](int ATask, TOutputOptions& AOptions) {
      AOptions.KeepExisting = true;
      AOptions.OtherName = [other = Out(ATask + 10)](const QString&) { return other; };
    });
    component.Start(0);
    ASSERT_TRUE(reports.AllReported(2));
    std::lock_guard lock(reports.Lock);
    for (const TTerminateInfo& report : reports.Tasks) {
      EXPECT_TRUE(report.Finished) << report.TaskIndex << ": " << report.ExceptionMsg;
      EXPECT_EQ(report.OutputFiles, QStringList{Out(report.TaskIndex + 10)});
      EXPECT_TRUE(Playable(Out(report.TaskIndex + 10)));
    }
    EXPECT_TRUE(written);
    EXPECT_EQ(FileBytes(Out(0)), "taken at the start");
    EXPECT_EQ(FileBytes(Out(1)), "taken during the run");
    EXPECT_EQ(QDir(QString::fromStdString(Dir.Path().string())).entryList(QDir::Files | QDir::Hidden),
              QStringList({"out0.mkv", "out1.mkv", "out10.mkv", "out11.mkv"}));
  }
}

// Stop while one task is at the end of its run and another halfway, both
// over earlier files: the task whose trailers were written before the stop
// reports itself finished and puts its whole file in place; one stopped
// before its trailers keeps the earlier file, as the one halfway does. The
// first task's engine holds at the step until the test has stopped the run;
// the second holds in its report until then.
TEST_F(FFmpegVCLConvertTest, AStopRacingATasksEndAgreesWithItsFile) {
  using TStep = TEndWatcher::TRunEndStep;
  for (const TStep step : {TStep::Placing, TStep::Trailers}) {
    const bool finished = step == TStep::Placing;
    SCOPED_TRACE(finished ? "stopped as its output is put in place" : "stopped before its trailers");
    for (int i = 0; i < 2; ++i) WriteFile(Out(i), "the user's own file");
    TWatchedComponent component;
    TReports reports;
    reports.Attach(component);
    bool atStep = false, halfway = false, stopped = false;
    const auto holdUntilStopped = [&](bool& AReached) {
      std::unique_lock lock(reports.Lock);
      AReached = true;
      reports.Changed.notify_all();
      reports.Changed.wait(lock, [&] { return stopped; });
    };
    component.Watches = [&](int AMade) -> TEndWatcher::TWatch {
      if (AMade != 0) return {};
      return [&, step](TStep AStep) {
        if (AStep == step) holdUntilStopped(atStep);
      };
    };
    component.SetTriggerEventInMainThread(false);
    component.SetOnProgress([&](TCustomFFmpegVCL*, PProgressInfo AInfo) {
      if (AInfo->TaskIndex == 1 && AInfo->FileIndex >= 0 && AInfo->CurrentDuration > 0 && !halfway)
        holdUntilStopped(halfway);
    });
    component.SetProgressInterval(100);
    ASSERT_EQ(component.AddTask(Clip(0)), 0) << component.LastErrMsg();
    ASSERT_EQ(component.AddTask(LongClip(), QStringLiteral("re")), 1) << component.LastErrMsg();
    for (int i = 0; i < 2; ++i) {
      TOutputOptions options;
      options.VideoCodec = QStringLiteral("mpeg4");
      options.AudioCodec = QStringLiteral("aac");
      ASSERT_TRUE(component.SetOutputFile(i, Out(i), &options)) << component.LastErrMsg();
    }
    component.Start(2);
    ASSERT_TRUE(reports.WaitFor([&] { return atStep && halfway; }));
    component.Stop(false);
    {
      std::lock_guard lock(reports.Lock);
      stopped = true;
      reports.Changed.notify_all();
    }
    ASSERT_TRUE(reports.AllReported(2));
    std::lock_guard lock(reports.Lock);
    for (const TTerminateInfo& report : reports.Tasks) {
      SCOPED_TRACE(report.TaskIndex);
      EXPECT_FALSE(report.Exception) << report.ExceptionMsg.toStdString();
      EXPECT_EQ(report.Finished, report.TaskIndex == 0 && finished);
      EXPECT_EQ(report.OutputFiles, QStringList{report.Finished ? Out(0) : QString()});
    }
    if (finished) {
      EXPECT_TRUE(Playable(Out(0), 25));
    } else {
      EXPECT_EQ(FileBytes(Out(0)), "the user's own file");
    }
    EXPECT_EQ(FileBytes(Out(1)), "the user's own file");
    EXPECT_EQ(QDir(QString::fromStdString(Dir.Path().string())).entryList(QDir::Files | QDir::Hidden),
              QStringList({"out0.mkv", "out1.mkv"}));
  }
}

TEST_F(FFmpegVCLConvertTest, PauseHoldsProgressAndCpuAndResumeGoesOn) {
  TComponent component;
  TReports reports;
  reports.Attach(component);
  component.SetProgressInterval(100);
  AddClips(component, true, 1);
  component.Start(1);
  ASSERT_TRUE(reports.WaitFor([&] { return reports.ProgressCount >= 2; }));
  component.Pause();
  // The worker parks at its next safe point; a report it queued before
  // arrives; then nothing moves.
  ASSERT_TRUE(WaitUntil([&] { return component.Task(0)->Parked() && PendingMainThreadCalls(&component) == 0; }));
  int count = 0;
  {
    std::lock_guard lock(reports.Lock);
    count = reports.ProgressCount;
  }
  const long ticks = ConversionCpuTicks();
  HoldStill(300ms);
  EXPECT_LE(ConversionCpuTicks() - ticks, 1);  // a converting thread would have used about 30 ticks
  EXPECT_TRUE(component.Task(0)->Parked());
  {
    std::lock_guard lock(reports.Lock);
    EXPECT_EQ(reports.ProgressCount, count);
  }
  component.Resume();
  ASSERT_TRUE(reports.WaitFor([&] { return reports.ProgressCount > count; }));
  ASSERT_TRUE(reports.AllReported(1));
  std::lock_guard lock(reports.Lock);
  EXPECT_TRUE(reports.Tasks[0].Finished);
  EXPECT_TRUE(Playable(Out(0)));
}

// Two parallel conversions with live preview, pictures of different sizes.
TEST_F(FFmpegVCLConvertTest, PreviewWindowsOfParallelTasks) {
  TComponent component;
  TReports reports;
  reports.Attach(component);
  component.SetPreview(true);
  const QSize sizes[] = {{176, 144}, {128, 96}};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(component.AddTask(LongClip(), QStringLiteral("re")), i);
    TOutputOptions options;
    options.VideoCodec = QStringLiteral("mpeg4");
    options.FrameSize = Format("%dx%d", sizes[i].width(), sizes[i].height());
    ASSERT_TRUE(component.SetOutputFile(i, Out(i), &options)) << component.LastErrMsg();
  }
  component.Start(2);
  ASSERT_TRUE(reports.WaitFor([] { return PreviewWindows().size() == 2; }));
  std::set<std::pair<int, int>> shown;
  static const QRegularExpression caption(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$"));
  for (QWidget* window : PreviewWindows()) {
    shown.insert({window->width(), window->height()});
    EXPECT_TRUE(caption.match(window->windowTitle()).hasMatch()) << window->windowTitle();
    EXPECT_TRUE(window->isVisible());
  }
  EXPECT_EQ(shown, (std::set<std::pair<int, int>>{{176, 144}, {128, 96}}));

  // Closing the small one ends its engine's previews only.
  QWidget* small = nullptr;
  for (QWidget* window : PreviewWindows())
    if (window->width() == 128) small = window;
  ASSERT_NE(small, nullptr);
  small->close();
  const auto hooks = [&](int ATask) {
    std::lock_guard lock(PostHookLock());
    return component.Task(ATask)->PostHooks();
  };
  ASSERT_TRUE(reports.WaitFor([&] { return !hooks(1).Contains(phPreview); }));
  EXPECT_TRUE(hooks(0).Contains(phPreview));
  QWidget* big = PreviewWindows().front()->width() == 176 ? PreviewWindows().front() : PreviewWindows().back();
  const QString before = big->windowTitle();
  ASSERT_TRUE(reports.WaitFor([&] { return big->windowTitle() != before; }));
  for (QWidget* window : PreviewWindows()) EXPECT_TRUE(window == big || !window->isVisible());

  // Switching the preview on and off while the conversions run never waits
  // for a conversion thread.
  for (int i = 0; i < 100; ++i) {
    component.SetPreview(i % 2 != 0);
    PumpMessages();
  }
  EXPECT_TRUE(component.Preview());
  component.Stop(true);
  ASSERT_TRUE(reports.AllReported(2));
  ASSERT_TRUE(reports.WaitFor([] { return PreviewWindows().empty(); }));
  EXPECT_TRUE(Playable(Out(0), 1));
  EXPECT_TRUE(Playable(Out(1), 1));
}

}  // namespace
