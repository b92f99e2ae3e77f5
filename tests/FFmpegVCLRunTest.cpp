// The task component's runs with a replaceable conversion body: the order of
// starts, at most N tasks at once, exactly one terminate report per task and
// one final report for finishing, failing, stopping during the run and
// stopping tasks before they started; sequential runs; the refusals while
// working; the relays and where their handlers run; pause and resume; the
// codec threads per task; clearing and destroying right after or during a run.
#include "engine/FFmpegVCL.h"
#include "LocalPeers.h"
#include "LogCapture.h"
#include "MkMedia.h"
#include "runtime/MainThread.h"
#include "runtime/MyUtils.h"
#include "TestEngine.h"
#include "TestSupport.h"
#include "TestWait.h"
#include "TwoNames.h"

#include <QDir>
#include <QFile>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;

enum TBehaviour {
  bFinish,       // ends at once
  bFail,         // raises "Task %d failed"
  bGate,         // waits until the test releases it (or a stop)
  bWaitForStop,  // ticks (pausable) until stopped
  bRelay,        // reports progress, a preview picture and a hooked picture, then ends
};

// What the tasks of one run did and reported. Waits pump the main thread's
// queue, where progress and preview reports arrive.
struct TRunLog {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<int> Starts;        // task ids in the order their bodies began
  std::vector<int> CodecThreads;  // of each start
  int Running = 0, MaxRunning = 0;
  std::set<int> Released;
  std::map<int, int> Ticks;
  std::vector<TTerminateInfo> Reports;  // per task, in arrival order
  std::vector<TTerminateInfo> Finals;
  std::set<std::thread::id> ReportThreads;
  bool ReportOnMainThread = false;
  std::vector<int> Order;                      // task indexes of all reports, -1 the final one
  std::vector<std::function<void()>> OnFinal;  // run by the final report's handler
  std::map<int, std::vector<bool>> HookResults;  // per task id: Update, StopHook, drawn on
  std::function<void()> OnTask;                // run by a task report's handler before it records
  int FinalsHandled = 0;                       // final reports whose handler has returned

  template <typename P>
  bool WaitFor(P APredicate) {
    return WaitUntilLocked(Lock, APredicate);
  }
  // The same for state outside the log (the component's), read without its lock.
  template <typename P>
  bool WaitUntil(P APredicate) {
    return ::WaitUntil(APredicate);
  }
  void Release(int AId) {
    std::lock_guard lock(Lock);
    Released.insert(AId);
    Changed.notify_all();
  }
  int Started() {
    std::lock_guard lock(Lock);
    return static_cast<int>(Starts.size());
  }
  std::map<int, int> TicksNow() {
    std::lock_guard lock(Lock);
    return Ticks;
  }
  void Attach(TCustomFFmpegVCL& AComponent) {
    AComponent.SetOnTerminate([this](TCustomFFmpegVCL*, const TTerminateInfo& AInfo) {
      if (AInfo.TaskIndex >= 0 && OnTask) OnTask();
      std::vector<std::function<void()>> onFinal;
      {
        std::lock_guard lock(Lock);
        (AInfo.TaskIndex < 0 ? Finals : Reports).push_back(AInfo);
        Order.push_back(AInfo.TaskIndex);
        ReportThreads.insert(std::this_thread::get_id());
        ReportOnMainThread = ReportOnMainThread || IsMainThread();
        if (AInfo.TaskIndex < 0) onFinal = OnFinal;
      }
      for (const auto& call : onFinal) call();
      std::lock_guard lock(Lock);
      if (AInfo.TaskIndex < 0) ++FinalsHandled;
      Changed.notify_all();
    });
  }
  bool AllReported(int ATasks) {
    return WaitFor([&] { return static_cast<int>(Reports.size()) == ATasks && Finals.size() == 1; });
  }
};

// The conversion body of task AId: it records its start and end in ALog and
// does what ABehaviour says.
TScriptedTask::TBody FakeBody(int AId, TBehaviour ABehaviour, TRunLog& ALog) {
  return [AId, ABehaviour, &ALog](TScriptedTask& AEngine) {
    {
      std::lock_guard lock(ALog.Lock);
      ALog.Starts.push_back(AId);
      ALog.CodecThreads.push_back(AEngine.CodecThreads());
      ALog.MaxRunning = std::max(ALog.MaxRunning, ++ALog.Running);
      ALog.Changed.notify_all();
    }
    struct TEnd {
      TRunLog& Log;
      ~TEnd() {
        std::lock_guard lock(Log.Lock);
        --Log.Running;
        Log.Changed.notify_all();
      }
    } end{ALog};
    switch (ABehaviour) {
      case bFinish: break;
      case bFail: throw FFmpegException(Format("Task %d failed", AId));
      case bGate: {
        std::unique_lock lock(ALog.Lock);
        while (!ALog.Released.count(AId) && !AEngine.Broken()) ALog.Changed.wait_for(lock, 5ms);
        break;
      }
      case bWaitForStop:
        while (!AEngine.Broken()) {
          AEngine.WaitWhilePaused();
          {
            std::lock_guard lock(ALog.Lock);
            ++ALog.Ticks[AId];
            ALog.Changed.notify_all();
          }
          std::this_thread::sleep_for(1ms);
        }
        break;
      case bRelay: {
        for (int i = 1; i <= 2; ++i) AEngine.Progress(10 * i, 25, 2.5f, 300.0f, 1000 * i, 400000 * i, 1000000);
        QImage picture(32, 24, QImage::Format_RGB888);
        picture.fill(Qt::red);
        AEngine.PreviewBitmap(picture, 7, 280000);
        bool update = true, stop = false;
        if (AEngine.CustomHook(picture, 3, 120000, update, stop)) {
          std::lock_guard lock(ALog.Lock);
          ALog.HookResults[AId] = {update, stop, picture.pixelColor(0, 0) == Qt::blue};
        }
        break;
      }
    }
  };
}

// Tasks of a tiny sound file, each converting by the behaviour of its number.
class TFakeComponent : public TScriptedComponent {
public:
  TFakeComponent(TRunLog& ALog, const std::vector<TBehaviour>& ABehaviours)
      : TScriptedComponent([&ALog, ABehaviours](int AId) {
          return FakeBody(AId, ABehaviours[static_cast<size_t>(AId) % ABehaviours.size()], ALog);
        }),
        FTasks(ABehaviours.size()) {
    ALog.Attach(*this);
  }
  // One task per behaviour; those in ANoOutput get no output file.
  void AddTasks(const QString& AInput, const QString& AOutputDir, const std::set<int>& ANoOutput = {}) {
    for (size_t i = 0; i < FTasks; ++i) {
      ASSERT_EQ(AddTask(AInput), static_cast<int>(i)) << LastErrMsg();
      if (!ANoOutput.count(static_cast<int>(i))) {
        ASSERT_TRUE(SetOutputFile(static_cast<int>(i), Format("%s/out%zu.wav", AOutputDir.toUtf8().constData(), i)))
            << LastErrMsg();
      }
    }
  }

private:
  size_t FTasks;
};

// The order in which tasks began: those started together (by Start) in any
// order, then one by one.
std::vector<int> StartOrder(std::vector<int> AStarts, int ATogether) {
  std::sort(AStarts.begin(), AStarts.begin() + std::min<ptrdiff_t>(ATogether, std::ssize(AStarts)));
  return AStarts;
}

std::vector<int> Range(int AFrom, int ATo) {
  std::vector<int> range;
  for (int i = AFrom; i < ATo; ++i) range.push_back(i);
  return range;
}

// Reports per task index.
std::map<int, int> ReportCounts(const std::vector<TTerminateInfo>& AReports) {
  std::map<int, int> counts;
  for (const auto& report : AReports) ++counts[report.TaskIndex];
  return counts;
}

std::map<int, int> OnePerTask(int ATasks) {
  std::map<int, int> counts;
  for (int i = 0; i < ATasks; ++i) counts[i] = 1;
  return counts;
}

class FFmpegVCLRunTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    LoadMediaLibraries();
    static TTempDir dir;
    Input = dir.File("input.wav");
    TMediaSpec spec;
    spec.Duration = 0.1;
    spec.Audio.push_back({.Codec = "pcm_s16le", .SampleRate = 8000, .Channels = 1});
    QString error;
    ASSERT_TRUE(MakeMedia(Input, spec, error)) << error;
  }
  void SetUp() override { LoadMediaLibraries(); }
  QString OutDir() const { return QString::fromStdString(Dir.Path().string()); }

  static inline QString Input;
  TTempDir Dir;
};

constexpr int Tasks = 5;

TEST_F(FFmpegVCLRunTest, TasksStartInOrderAtMostNAtOnce) {
  for (int threads : {1, 2, 3}) {
    SCOPED_TRACE(threads);
    TRunLog log;
    TFakeComponent component(log, std::vector<TBehaviour>(Tasks, bGate));
    component.AddTasks(Input, OutDir());
    component.Start(threads);
    EXPECT_TRUE(component.Working());
    for (int released = 0; released < Tasks; ++released) {
      const int expected = std::min(released + threads, Tasks);
      // The released tasks have ended and the next ones begun.
      ASSERT_TRUE(log.WaitFor(
          [&] { return static_cast<int>(log.Starts.size()) >= expected && log.Running <= expected - released; }));
      {
        std::lock_guard lock(log.Lock);
        EXPECT_EQ(StartOrder(log.Starts, threads), Range(0, expected));
        EXPECT_EQ(log.Running, expected - released);
      }
      log.Release(released);
    }
    ASSERT_TRUE(log.AllReported(Tasks));
    ASSERT_TRUE(log.WaitUntil([&] { return component.Terminated(); }));
    EXPECT_EQ(log.MaxRunning, threads);
    EXPECT_EQ(ReportCounts(log.Reports), OnePerTask(Tasks));
    for (const auto& report : log.Reports) {
      EXPECT_TRUE(report.Finished);
      EXPECT_FALSE(report.Exception);
    }
    EXPECT_EQ(log.Finals[0].TaskIndex, -1);
    EXPECT_TRUE(log.Finals[0].Finished);
    EXPECT_FALSE(log.ReportOnMainThread);
    EXPECT_TRUE(component.Working());
  }
}

TEST_F(FFmpegVCLRunTest, FailingTasksReportAndTheRunGoesOn) {
  for (int threads : {1, 2, 3}) {
    SCOPED_TRACE(threads);
    TRunLog log;
    TFakeComponent component(log, {bFail, bFinish, bFail, bFinish, bFail});
    component.AddTasks(Input, OutDir());
    component.Start(threads);
    ASSERT_TRUE(log.AllReported(Tasks));
    EXPECT_LE(log.MaxRunning, threads);
    std::lock_guard lock(log.Lock);
    std::vector<int> starts = log.Starts;
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, Range(0, Tasks));
    EXPECT_EQ(ReportCounts(log.Reports), OnePerTask(Tasks));
    for (const auto& report : log.Reports) {
      const bool fails = report.TaskIndex % 2 == 0;
      EXPECT_EQ(report.Exception, fails) << report.TaskIndex;
      EXPECT_EQ(report.Finished, !fails) << report.TaskIndex;
      EXPECT_EQ(report.ExceptionMsg, fails ? Format("Task %d failed", report.TaskIndex) : QString());
    }
  }
}

// Tasks without an output end inside their start, which re-enters the
// terminate handling and starts the following task from there.
TEST_F(FFmpegVCLRunTest, TasksThatCannotStartReportAndTheNextOnesStart) {
  for (int threads : {0, 1, 2, 3}) {
    SCOPED_TRACE(threads);
    TRunLog log;
    TFakeComponent component(log, std::vector<TBehaviour>(Tasks, bFinish));
    component.AddTasks(Input, OutDir(), {0, 1, 3, 4});
    component.Start(threads);
    ASSERT_TRUE(log.AllReported(Tasks));
    std::lock_guard lock(log.Lock);
    EXPECT_EQ(log.Starts, std::vector<int>{2});
    EXPECT_EQ(ReportCounts(log.Reports), OnePerTask(Tasks));
    for (const auto& report : log.Reports) {
      const bool started = report.TaskIndex == 2;
      EXPECT_EQ(report.Exception, !started);
      EXPECT_EQ(report.ExceptionMsg, started ? QString() : QStringLiteral("At least one output file must be specified"));
    }
  }
}

TEST_F(FFmpegVCLRunTest, StopDuringTheRunEndsRunningTasksAndStartsNoMore) {
  for (int threads : {1, 2, 3}) {
    for (bool wait : {true, false}) {
      SCOPED_TRACE(testing::Message() << threads << (wait ? " waiting" : " not waiting"));
      TRunLog log;
      TFakeComponent component(log, std::vector<TBehaviour>(Tasks, bWaitForStop));
      component.AddTasks(Input, OutDir());
      component.Start(threads);
      ASSERT_TRUE(log.WaitFor([&] { return static_cast<int>(log.Ticks.size()) == threads; }));
      component.Stop(wait);
      if (wait) {
        std::lock_guard lock(log.Lock);
        EXPECT_EQ(log.Running, 0);
      }
      ASSERT_TRUE(log.AllReported(Tasks));
      std::lock_guard lock(log.Lock);
      EXPECT_EQ(StartOrder(log.Starts, threads), Range(0, threads));
      EXPECT_EQ(ReportCounts(log.Reports), OnePerTask(Tasks));
      for (const auto& report : log.Reports) {
        EXPECT_FALSE(report.Finished) << report.TaskIndex;
        EXPECT_FALSE(report.Exception) << report.TaskIndex;
      }
    }
  }
}

// A stop reaches every running task before any of them is waited for: each
// task, once it sees the stop, waits until the others have it too (were the
// stops given one task after another, each waited for in turn, the first
// would wait in vain, and a task near its end would go on to finish).
TEST_F(FFmpegVCLRunTest, AStopReachesEveryRunningTaskAtOnce) {
  constexpr int running = 3;
  std::mutex lock;
  std::set<int> heardAll;
  std::atomic<int> started{0};
  TScriptedComponent* self = nullptr;
  TScriptedComponent component([&](int AId) -> TScriptedTask::TBody {
    return [&, AId](TScriptedTask& AEngine) {
      ++started;
      while (!AEngine.Broken()) std::this_thread::sleep_for(1ms);
      const bool all = WaitUntil(
          [&] {
            for (int i = 0; i < running; ++i)
              if (!static_cast<TScriptedTask*>(self->Task(i))->Broken()) return false;
            return true;
          },
          30s);
      std::lock_guard guard(lock);
      if (all) heardAll.insert(AId);
    };
  });
  self = &component;
  for (int i = 0; i < running; ++i) {
    ASSERT_EQ(component.AddTask(Input), i) << component.LastErrMsg();
    ASSERT_TRUE(component.SetOutputFile(i, Format("%s/out%d.wav", OutDir().toUtf8().constData(), i)))
        << component.LastErrMsg();
  }
  component.Start(running);
  ASSERT_TRUE(WaitUntil([&] { return started == running; }));
  component.Stop(true);
  std::lock_guard guard(lock);
  EXPECT_EQ(heardAll, (std::set<int>{0, 1, 2}));
}

// Stop right after Start: tasks whose workers had not begun are ended before
// their start, and each still reports once.
TEST_F(FFmpegVCLRunTest, StopBeforeTheTasksStarted) {
  for (int threads : {1, 2, 3}) {
    SCOPED_TRACE(threads);
    TRunLog log;
    TFakeComponent component(log, std::vector<TBehaviour>(Tasks, bWaitForStop));
    component.AddTasks(Input, OutDir());
    component.Start(threads);
    component.Stop(true);
    ASSERT_TRUE(log.AllReported(Tasks));
    std::lock_guard lock(log.Lock);
    EXPECT_LE(static_cast<int>(log.Starts.size()), threads);
    EXPECT_EQ(ReportCounts(log.Reports), OnePerTask(Tasks));
    for (const auto& report : log.Reports) EXPECT_FALSE(report.Finished);
  }
  // Without a run there is nothing to stop: the tasks stay ready.
  TRunLog log;
  TFakeComponent component(log, {bFinish, bFinish});
  component.AddTasks(Input, OutDir());
  component.Stop(true);
  EXPECT_FALSE(component.Working());
  component.Start(2);
  ASSERT_TRUE(log.AllReported(2));
  for (const auto& report : log.Reports) EXPECT_TRUE(report.Finished);
}

TEST_F(FFmpegVCLRunTest, SequentialRunsEndInsideStart) {
  for (int threads : {0, -5}) {
    SCOPED_TRACE(threads);
    TRunLog log;
    TFakeComponent component(log, {bFinish, bFail, bFinish, bFinish, bFinish});
    component.AddTasks(Input, OutDir(), {3});
    bool refused = false;
    log.OnFinal.push_back([&] {
      try {
        component.ClearTasks();
      } catch (const EMediaError& e) {
        refused = e.Message() == QStringLiteral("Cannot ClearTasks while working.");
      }
    });
    component.Start(threads);
    EXPECT_TRUE(component.Terminated());
    std::lock_guard lock(log.Lock);
    EXPECT_EQ(log.Starts, (std::vector<int>{0, 1, 2, 4}));
    ASSERT_EQ(log.Reports.size(), 5u);
    for (int i = 0; i < Tasks; ++i) EXPECT_EQ(log.Reports[static_cast<size_t>(i)].TaskIndex, i);
    EXPECT_TRUE(log.Reports[1].Exception);
    EXPECT_TRUE(log.Reports[3].Exception);
    ASSERT_EQ(log.Finals.size(), 1u);
    EXPECT_EQ(log.ReportThreads, std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_TRUE(refused);  // the final report's handler runs before the run counts as ended
    EXPECT_EQ(log.CodecThreads, std::vector<int>(4, 0));
  }
}

TEST_F(FFmpegVCLRunTest, AnEmptyListGivesTheFinalReportAtOnce) {
  for (int threads : {0, 2}) {
    SCOPED_TRACE(threads);
    TRunLog log;
    TFakeComponent component(log, {bFinish});
    component.Start(threads);
    ASSERT_TRUE(log.AllReported(0));
    EXPECT_TRUE(log.WaitUntil([&] { return component.Terminated(); }));
    component.ClearTasks();
    EXPECT_FALSE(component.Working());
  }
}

TEST_F(FFmpegVCLRunTest, TaskOperationsAreRefusedWhileWorking) {
  TRunLog log;
  TFakeComponent component(log, {bGate, bGate, bGate});
  component.AddTasks(Input, OutDir());
  component.Start(2);
  QFile stream;
  TOutputOptions output;
  const struct {
    const char* Name;
    std::function<void()> Call;
  } operations[] = {
      {"AddTask", [&] { component.AddTask(Input); }},
      {"AddTask", [&] { component.AddTask(Input, QStringLiteral("f=wav")); }},
      {"AddTask", [&] { component.AddTask(&stream, QStringLiteral("x")); }},
      {"AddInputFile", [&] { component.AddInputFile(0, Input); }},
      {"AddInputFile", [&] { component.AddInputFile(7, Input, QString()); }},  // refused before the index is read
      {"SetOutputFile", [&] { component.SetOutputFile(0, OutDir() + "/x.wav"); }},
      {"SetOutputFile", [&] { component.SetOutputFile(0, OutDir() + "/x.wav", &output); }},
      {"SetOutputFile", [&] { component.SetOutputFile(0, OutDir() + "/x.wav", QString()); }},
      {"SetOutputFile", [&] { component.SetOutputStream(0, &stream, QString()); }},
      {"Exchange", [&] { component.Exchange(0, 1); }},
      {"RemoveTask", [&] { component.RemoveTask(0); }},
      {"StartTask", [&] { component.Start(1); }},
  };
  const auto refusals = [&](const char* AState) {
    for (const auto& operation : operations) {
      try {
        operation.Call();
        ADD_FAILURE() << operation.Name << " was not refused " << AState;
      } catch (const EMediaError& e) {
        EXPECT_EQ(e.Message(), Format("Cannot %s while working.", operation.Name)) << AState;
      }
    }
  };
  refusals("while running");
  EXPECT_THROW(component.ClearTasks(), EMediaError);
  // Always allowed.
  EXPECT_NE(component.GetTaskAVProbe(0, 0), nullptr);
  component.Pause();
  component.Resume();
  for (int i = 0; i < 3; ++i) log.Release(i);
  ASSERT_TRUE(log.AllReported(3));
  ASSERT_TRUE(log.WaitUntil([&] { return component.Terminated(); }));
  refusals("after the final report");
  EXPECT_EQ(component.TasksCount(), 3);
  component.ClearTasks();
  EXPECT_FALSE(component.Working());
  EXPECT_FALSE(component.Terminated());
  EXPECT_EQ(component.AddTask(Input), 0);
}

// A run in which one task would write a file that another task reads or
// writes is refused before any task starts, by the file whatever its names;
// the component stays idle and runs once the clash is gone.
TEST_F(FFmpegVCLRunTest, StartRefusesATaskWritingAnotherTasksFile) {
  enum TClash { cOutputIsALaterInput, cOutputIsAnEarlierInput, cOneOutput };
  const struct {
    const char* What;
    TClash Clash;
  } clashes[] = {
      {"an output is a later task's input", cOutputIsALaterInput},
      {"an output is an earlier task's input", cOutputIsAnEarlierInput},
      {"two tasks write one file", cOneOutput},
  };
  for (const auto& clash : clashes) {
    for (TSecondName kind : AllSecondNames) {
      SCOPED_TRACE(std::string(clash.What) + ", " + SecondNameText(kind));
      TTempDir dir;
      const TTwoNames names(dir, kind, Input, "shared.wav");
      if (names.SkipNoted()) continue;
      const QString folder = QString::fromStdString(dir.Path().string());
      // Task 0 uses the file by its first name, task 1 by its second.
      QStringList inputs{Input, Input}, outputs{dir.File("out0.wav"), dir.File("out1.wav")};
      switch (clash.Clash) {
        case cOutputIsALaterInput: outputs[0] = names.File(), inputs[1] = names.Second(); break;
        case cOutputIsAnEarlierInput: inputs[0] = names.File(), outputs[1] = names.Second(); break;
        case cOneOutput: outputs[0] = names.File(), outputs[1] = names.Second(); break;
      }
      const QByteArray bytes = FileBytes(names.File());
      const QStringList files = FilesBelow(folder);
      TRunLog log;
      TFakeComponent component(log, {bFinish, bFinish});
      for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(component.AddTask(inputs[i]), i) << component.LastErrMsg();
        ASSERT_TRUE(component.SetOutputFile(i, outputs[i])) << component.LastErrMsg();
      }
      TLogCapture engineLog;
      try {
        component.Start(2);
        ADD_FAILURE() << "not refused";
      } catch (const EMediaError& e) {
        EXPECT_EQ(e.Message(), "Cannot StartTask while working.");
      }
      EXPECT_FALSE(component.Working());
      const QString message = component.LastErrMsg();
      EXPECT_TRUE(message.contains(names.File()) && message.contains(names.Second())) << message;
      EXPECT_TRUE(engineLog.Has(llError, message)) << message;
      EXPECT_EQ(log.Started(), 0);
      EXPECT_EQ(FileBytes(names.File()), bytes);
      EXPECT_EQ(FilesBelow(folder), files);

      // Without the task that clashes the run goes.
      component.RemoveTask(1);
      component.Start(2);
      ASSERT_TRUE(log.AllReported(1));
      EXPECT_EQ(log.Starts, std::vector<int>{0});
    }
  }
}

// Outputs not made yet clash by their paths; reading one file together is no clash.
TEST_F(FFmpegVCLRunTest, StartComparesOutputsNotMadeYetByTheirPaths) {
  const QString out = OutDir() + "/new.wav";
  QDir().mkpath(OutDir() + "/sub");
  const struct {
    const char* What;
    QString Output0, Output1;
    bool Refused;
  } cases[] = {
      {"the same path", out, out, true},
      {"through ..", out, OutDir() + "/sub/../new.wav", true},
      {"file: in front", out, "file:" + out, true},
      {"two files", out, OutDir() + "/sub/new.wav", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TRunLog log;
    TFakeComponent component(log, {bFinish, bFinish});
    for (int i = 0; i < 2; ++i) ASSERT_EQ(component.AddTask(Input), i) << component.LastErrMsg();
    ASSERT_TRUE(component.SetOutputFile(0, c.Output0)) << component.LastErrMsg();
    ASSERT_TRUE(component.SetOutputFile(1, c.Output1)) << component.LastErrMsg();
    if (c.Refused) {
      EXPECT_THROW(component.Start(2), EMediaError);
      EXPECT_FALSE(component.Working());
      EXPECT_EQ(log.Started(), 0);
    } else {
      component.Start(2);
      ASSERT_TRUE(log.AllReported(2));
    }
  }
}

// The probe describes the opened input until the run starts: the run closes it.
TEST_F(FFmpegVCLRunTest, ProbesLetGoOfTheirInputsWhenTheRunStarts) {
  TRunLog log;
  TFakeComponent component(log, {bFinish, bFinish});
  component.AddTasks(Input, OutDir());
  ASSERT_NE(component.GetTaskAVProbe(1, 0)->FileHandle(), nullptr);
  EXPECT_EQ(component.GetTaskAVProbe(1, 0)->AudioStreamCount(), 1);
  component.Start(2);
  EXPECT_EQ(component.GetTaskAVProbe(1, 0)->FileHandle(), nullptr);
  EXPECT_EQ(component.GetTaskAVProbe(1, 0)->AudioStreamCount(), -1);
  ASSERT_TRUE(log.AllReported(2));
}

TEST_F(FFmpegVCLRunTest, RelaysCarryTheTaskIndexToTheRightThread) {
  for (bool mainThread : {true, false}) {
    SCOPED_TRACE(mainThread);
    TRunLog log;
    TFakeComponent component(log, {bGate, bRelay, bRelay});
    component.SetTriggerEventInMainThread(mainThread);
    component.AddTasks(Input, OutDir());
    TOutputOptions hooked;
    hooked.CustomHook = true;
    ASSERT_TRUE(component.AddInputFile(2, Input));
    ASSERT_TRUE(component.SetOutputFile(2, OutDir() + "/hooked.wav", &hooked));
    std::mutex lock;
    std::vector<TProgressInfo> progress;
    std::vector<TPreviewInfo> previews;
    std::vector<THookInfo> hooks;
    bool progressOnMain = true, previewOnMain = true, hookOnMain = false;
    component.SetOnProgress([&](TCustomFFmpegVCL*, PProgressInfo AInfo) {
      std::lock_guard guard(lock);
      progress.push_back(*AInfo);
      progressOnMain = progressOnMain && IsMainThread();
    });
    component.SetOnPreviewBitmap([&](TCustomFFmpegVCL*, const TPreviewInfo& AInfo) {
      std::lock_guard guard(lock);
      previews.push_back(AInfo);
      previewOnMain = previewOnMain && IsMainThread();
    });
    component.SetOnCustomHook([&](TCustomFFmpegVCL*, PHookInfo AInfo) {
      std::lock_guard guard(lock);
      hooks.push_back(*AInfo);
      hookOnMain = hookOnMain || IsMainThread();
      AInfo->Bitmap->fill(Qt::blue);
      AInfo->Update = false;
      AInfo->StopHook = true;
    });
    component.Start(3);
    ASSERT_TRUE(log.WaitFor([&] { return log.Reports.size() == 2; }));
    ASSERT_TRUE(log.WaitUntil([&] { return PendingMainThreadCalls(&component) == 0; }));
    {
      std::lock_guard guard(lock);
      // Two reports per task; on the main thread a newer report of a task
      // replaces one that is still queued, so the newest always arrives.
      std::map<int, int> perTask;
      for (const TProgressInfo& info : progress) ++perTask[info.TaskIndex];
      ASSERT_EQ(perTask.size(), 2u);
      for (const auto& [task, count] : perTask) {
        EXPECT_GE(count, mainThread ? 1 : 2) << task;
        EXPECT_LE(count, 2) << task;
      }
      std::sort(progress.begin(), progress.end(), [](const auto& A, const auto& B) {
        return std::tie(A.TaskIndex, A.FrameNumber) < std::tie(B.TaskIndex, B.FrameNumber);
      });
      const TProgressInfo& last = progress.back();
      EXPECT_EQ(last.TaskIndex, 2);
      EXPECT_EQ(last.FrameNumber, 20);
      EXPECT_EQ(last.FPS, 25);
      EXPECT_FLOAT_EQ(last.Quality, 2.5f);
      EXPECT_FLOAT_EQ(last.BitRate, 300.0f);
      EXPECT_EQ(last.CurrentSize, 2000);
      EXPECT_EQ(last.CurrentDuration, 800000);
      EXPECT_EQ(last.TotalDuration, 1000000);
      EXPECT_EQ(progress[0].TaskIndex, 1);
      ASSERT_EQ(previews.size(), 2u);
      std::set<int> previewTasks;
      for (const auto& preview : previews) {
        previewTasks.insert(preview.TaskIndex);
        EXPECT_EQ(preview.Bitmap.size(), QSize(32, 24));
        EXPECT_EQ(preview.FrameNumber, 7);
        EXPECT_EQ(preview.PTS, 280000);
      }
      EXPECT_EQ(previewTasks, (std::set<int>{1, 2}));
      ASSERT_EQ(hooks.size(), 1u);  // only the task whose output asked for it
      EXPECT_EQ(hooks[0].TaskIndex, 2);
      EXPECT_EQ(hooks[0].FrameNumber, 3);
      EXPECT_EQ(hooks[0].PTS, 120000);
      EXPECT_TRUE(hooks[0].Update);  // what the engine handed in
      EXPECT_EQ(progressOnMain, mainThread);
      EXPECT_EQ(previewOnMain, mainThread);
      EXPECT_FALSE(hookOnMain);
    }
    {
      std::lock_guard guard(log.Lock);
      EXPECT_EQ(log.HookResults[2], (std::vector<bool>{false, true, true}));
    }
    log.Release(0);
    ASSERT_TRUE(log.AllReported(3));
  }
}

TEST_F(FFmpegVCLRunTest, PauseHoldsEveryWorkerAndResumeLetsThemGoOn) {
  TRunLog log;
  TFakeComponent component(log, {bWaitForStop, bWaitForStop, bWaitForStop});
  component.AddTasks(Input, OutDir());
  component.Start(2);
  ASSERT_TRUE(log.WaitFor([&] { return log.Ticks.size() == 2; }));
  component.Pause();
  for (int i : {0, 1}) EXPECT_TRUE(component.Task(i)->Paused()) << i;
  EXPECT_FALSE(component.Task(2)->Paused());  // not started
  // A tick that was under way ends, then both workers park.
  ASSERT_TRUE(log.WaitUntil([&] { return component.Task(0)->Parked() && component.Task(1)->Parked(); }));
  EXPECT_FALSE(component.Task(2)->Parked());
  const auto held = log.TicksNow();
  HoldStill(100ms);
  EXPECT_EQ(log.TicksNow(), held);
  component.Resume();
  ASSERT_TRUE(log.WaitFor([&] { return log.Ticks[0] > held.at(0) && log.Ticks[1] > held.at(1); }));
  component.Pause();
  component.Stop(true);  // a paused run stops too
  ASSERT_TRUE(log.AllReported(3));
  EXPECT_EQ(StartOrder(log.Starts, 2), (std::vector<int>{0, 1}));
}

// Tasks at once share the cores this process may use: all of them, and two
// when its affinity allows only two.
TEST_F(FFmpegVCLRunTest, ParallelTasksShareTheCores) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<cpu_set_t> affinities{all};
  if (CPU_COUNT(&all) > 2) {
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++cpu)
      if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &two);
    affinities.push_back(two);
  }
  for (const cpu_set_t& affinity : affinities) {
    const int cores = CPU_COUNT(&affinity);
    SCOPED_TRACE(cores);
    // The workers the component starts inherit the calling thread's affinity.
    ASSERT_EQ(sched_setaffinity(0, sizeof affinity, &affinity), 0);
    const struct {
      int Threads;
      int PerTask;
    } cases[] = {{1, 0}, {2, std::max(1, cores / 2)}, {3, std::max(1, cores / 3)}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Threads);
      TRunLog log;
      TFakeComponent component(log, std::vector<TBehaviour>(Tasks, bFinish));
      component.AddTasks(Input, OutDir());
      component.Start(c.Threads);
      ASSERT_TRUE(log.AllReported(Tasks));
      std::lock_guard lock(log.Lock);
      ASSERT_EQ(log.CodecThreads.size(), static_cast<size_t>(Tasks));
      // The first tasks start while all are unfinished; later ones may start
      // when fewer are left than run at once, the last alone with every core.
      for (int i = 0; i < c.Threads; ++i) EXPECT_EQ(log.CodecThreads[static_cast<size_t>(i)], c.PerTask) << i;
      for (int threads : log.CodecThreads) EXPECT_TRUE(threads == 0 || threads >= c.PerTask) << threads;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

// The owner clears the tasks as soon as the final report arrives, while the
// last worker may still be leaving; and a component destroyed during a run
// stops it first.
TEST_F(FFmpegVCLRunTest, ClearingRightAfterTheFinalReportAndDestroyingDuringARun) {
  for (int round = 0; round < 20; ++round) {
    TRunLog log;
    TFakeComponent component(log, {bFinish, bFail, bFinish});
    component.AddTasks(Input, OutDir(), {2});
    component.Start(3);
    ASSERT_TRUE(log.WaitFor([&] { return log.Finals.size() == 1; }));
    component.ClearTasks();
    EXPECT_EQ(component.TasksCount(), 0);
  }
  TRunLog log;
  {
    TFakeComponent component(log, std::vector<TBehaviour>(Tasks, bWaitForStop));
    component.AddTasks(Input, OutDir());
    component.Start(2);
    ASSERT_TRUE(log.WaitFor([&] { return log.Ticks.size() == 2; }));
  }
  std::lock_guard lock(log.Lock);
  EXPECT_EQ(ReportCounts(log.Reports), OnePerTask(Tasks));
  EXPECT_EQ(log.Finals.size(), 1u);
}

// However long a task's report handler takes, the final report comes after
// it: the window's end of run (the after-done action) never comes before a
// task's result.
TEST_F(FFmpegVCLRunTest, TheFinalReportComesAfterEveryTasksReport) {
  TRunLog log;
  TFakeComponent component(log, {bFinish, bFail, bFinish});
  component.AddTasks(Input, OutDir());
  std::mutex holdLock;
  std::condition_variable holdChanged;
  bool hold = true;
  int held = 0;
  log.OnTask = [&] {
    std::unique_lock lock(holdLock);
    ++held;
    holdChanged.wait(lock, [&] { return !hold; });
  };
  component.Start(3);
  ASSERT_TRUE(WaitUntilLocked(holdLock, [&] { return held == 3; }));
  // Every task has ended and its report is held: a final report that did not
  // wait for them would come now.
  HoldStill(std::chrono::milliseconds(200));
  {
    std::lock_guard lock(log.Lock);
    EXPECT_TRUE(log.Finals.empty());
  }
  {
    std::lock_guard lock(holdLock);
    hold = false;
  }
  holdChanged.notify_all();
  ASSERT_TRUE(log.AllReported(3));
  std::lock_guard lock(log.Lock);
  ASSERT_EQ(log.Order.size(), 4u);
  EXPECT_EQ(log.Order.back(), -1);
}

// Everything the receiver hears of a task comes before that task's end, and
// the final report last, however late the main thread runs the reports
// queued for it: with two and with three tasks at once, the main thread
// first busy elsewhere until every task has ended.
TEST_F(FFmpegVCLRunTest, EveryReportOfATaskComesBeforeItsEndAndTheFinalReportLast) {
  for (const int tasks : {2, 3}) {
    SCOPED_TRACE(tasks);
    TRunLog log;
    TFakeComponent component(log, std::vector<TBehaviour>(static_cast<size_t>(tasks), bRelay));
    component.AddTasks(Input, OutDir());
    std::mutex lock;
    std::vector<std::pair<int, char>> heard;  // task, and p(rogress), v(preview), e(nd)
    const auto hear = [&](int ATask, char AWhat) {
      std::lock_guard guard(lock);
      heard.emplace_back(ATask, AWhat);
    };
    component.SetOnProgress([&](TCustomFFmpegVCL*, PProgressInfo AInfo) { hear(AInfo->TaskIndex, 'p'); });
    component.SetOnPreviewBitmap([&](TCustomFFmpegVCL*, const TPreviewInfo& AInfo) { hear(AInfo.TaskIndex, 'v'); });
    component.SetOnTerminate([&](TCustomFFmpegVCL*, const TTerminateInfo& AInfo) { hear(AInfo.TaskIndex, 'e'); });
    component.Start(tasks);
    // Each task's newest progress and its preview wait for the main thread.
    ASSERT_TRUE(WaitWithoutPumping([&] { return PendingMainThreadCalls(&component) == 2 * tasks; }));
    EXPECT_FALSE(WaitWithoutPumping(
        [&] {
          std::lock_guard guard(lock);
          return !heard.empty();
        },
        300ms))
        << "a task's end came before its reports";
    ASSERT_TRUE(WaitUntilLocked(lock, [&] { return heard.size() == static_cast<size_t>(3 * tasks + 1); }));
    std::lock_guard guard(lock);
    EXPECT_EQ(heard.back(), std::make_pair(-1, 'e'));
    for (int task = 0; task < tasks; ++task) {
      SCOPED_TRACE(task);
      std::string mine;
      for (const auto& [index, what] : heard)
        if (index == task) mine += what;
      EXPECT_EQ(mine, "pve") << "the newest progress, the preview, then the end";
    }
  }
}

// The final report's handler may clear the tasks itself, on its own thread.
TEST_F(FFmpegVCLRunTest, TheFinalReportsHandlerMayClearTheTasks) {
  for (int round = 0; round < 10; ++round) {
    TRunLog log;
    TFakeComponent component(log, {bFinish, bFinish, bFinish});
    component.AddTasks(Input, OutDir());
    bool cleared = false;
    log.OnFinal.push_back([&] {
      component.ClearTasks();
      cleared = component.TasksCount() == 0;
    });
    component.Start(2);
    ASSERT_TRUE(log.AllReported(3));
    ASSERT_TRUE(log.WaitFor([&] { return log.FinalsHandled == 1; }));
    EXPECT_FALSE(component.Working());
    std::lock_guard lock(log.Lock);
    EXPECT_TRUE(cleared);
  }
}

// A Stop while no run goes on and no input is opening ends nothing: the
// tasks added after it are added, and their run finishes.
TEST_F(FFmpegVCLRunTest, AStopWithoutARunLeavesTheAddingAndTheRunAlone) {
  TRunLog log;
  TFakeComponent component(log, {bFinish, bFinish});
  component.Stop(false);
  component.Stop(true);
  ASSERT_NO_FATAL_FAILURE(component.AddTasks(Input, OutDir()));
  component.Start(0);
  ASSERT_TRUE(log.AllReported(2));
  std::lock_guard lock(log.Lock);
  for (const auto& report : log.Reports) EXPECT_TRUE(report.Finished) << report.TaskIndex;
}

// Adding a task whose input waits for its other end (the test's FIFO and
// loopback peer) on the owner's thread, ended from another thread (a
// signal's watcher): a Stop without a run ends that open alone, AddTask's or
// AddInputFile's, and the calls after it add as before; InterruptAdding, the
// road of a program that ends, refuses every open after it too, until
// ClearTasks.
TEST_F(FFmpegVCLRunTest, AStopWithoutARunEndsTheInputBeingOpened) {
  const struct {
    const char* Name;
    void (*End)(TCustomFFmpegVCL&);
    bool ForGood;
  } ends[] = {
      {"Stop", [](TCustomFFmpegVCL& AComponent) { AComponent.Stop(false); }, false},
      {"InterruptAdding", [](TCustomFFmpegVCL& AComponent) { AComponent.InterruptAdding(); }, true},
  };
  for (const TWaitingKind kind : {wkFifoIn, wkListenIn}) {
    for (const auto& how : ends) {
      SCOPED_TRACE(std::string(WaitingKindName(kind)) + ", " + how.Name);
      const TTempDir dir;
      const TWaitingEnd end = MakeWaitingEnd(kind, QString::fromStdString(dir.Path().string()));
      TScriptedComponent component([](int) { return TScriptedTask::TBody(); });
      const QString interrupted = end.Name + ": Immediate exit requested";
      // Calls the owner makes while another thread watches over it: with
      // AEnd, that thread ends the open once it waits; either way it
      // releases a wait that outlasts the guard, so that a failing
      // component cannot keep the test.
      const auto watched = [&](bool AEnd, const std::function<void()>& ACall) {
        std::atomic<bool> returned{false};
        std::thread watcher([&] {
          if (AEnd) {
            WaitUntil([&] { return returned || end.Waiting(0); });
            how.End(component);
          }
          if (!WaitUntil([&] { return returned.load(); })) end.Release();
        });
        ACall();
        returned = true;
        watcher.join();
      };
      watched(true, [&] { EXPECT_EQ(component.AddTask(end.Name), -1); });
      EXPECT_EQ(component.LastErrMsg(), interrupted);
      if (how.ForGood) {
        watched(false, [&] { EXPECT_EQ(component.AddTask(end.Name), -1); });
        EXPECT_EQ(component.LastErrMsg(), interrupted);
        EXPECT_EQ(component.AddTask(Input), -1);
        EXPECT_EQ(component.LastErrMsg(), Input + ": Immediate exit requested");
        EXPECT_EQ(component.TasksCount(), 0);
        component.ClearTasks();
      }
      ASSERT_EQ(component.AddTask(Input), 0) << component.LastErrMsg();
      watched(true, [&] { EXPECT_FALSE(component.AddInputFile(0, end.Name)); });
      EXPECT_EQ(component.LastErrMsg(), interrupted);
      if (how.ForGood) {
        EXPECT_FALSE(component.AddInputFile(0, Input));
        component.ClearTasks();
        ASSERT_EQ(component.AddTask(Input), 0) << component.LastErrMsg();
      }
      EXPECT_TRUE(component.AddInputFile(0, Input)) << component.LastErrMsg();
      EXPECT_EQ(component.Task(0)->nb_input_files(), 2);
    }
  }
}

}  // namespace
