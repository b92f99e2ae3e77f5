// Run control: a replaceable conversion body drives the engine through
// finish, failure, stop before start, stop while running and stop while
// paused, with exactly one terminate report per run; pause stops progress
// and CPU; priorities show in /proc; engines destroyed at awkward moments.
#include "engine/FFmpeg.h"
#include "LocalPeers.h"
#include "MediaCheck.h"
#include "MkMedia.h"
#include "runtime/MainThread.h"
#include "runtime/MyUtils.h"
#include "TestEngine.h"
#include "TestFixtures.h"
#include "TestSupport.h"
#include "TestWait.h"
#include "TwoNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The terminate reports of one engine.
struct TTerminateLog {
  void Attach(TCustomFFmpeg& AEngine) {
    AEngine.SetOnTerminate([this](TCustomFFmpeg* ASender) {
      std::lock_guard lock(Lock);
      ++Count;
      Threads.push_back(std::this_thread::get_id());
      Finished = ASender->Finished();
      Fatal = ASender->FatalException();
      Message = ASender->FatalMessage();
    });
  }
  // Waits until AN reports came.
  bool WaitFor(int AN) {
    return WaitUntilLocked(Lock, [&] { return Count >= AN; });
  }
  int Reports() {
    std::lock_guard lock(Lock);
    return Count;
  }

  std::mutex Lock;
  int Count = 0;
  std::vector<std::thread::id> Threads;
  bool Finished = false, Fatal = false;
  QString Message;
};

// Fields of /proc/self/task/<tid>/stat, counted from 1 as in proc(5).
std::vector<std::string> ThreadStat(pid_t ATid) {
  std::ifstream file("/proc/self/task/" + std::to_string(ATid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> fields{"", "pid"};
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return {};
  fields.push_back("comm");
  std::istringstream rest(text.substr(close + 2));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}
long CpuTicks(pid_t ATid) {
  const auto stat = ThreadStat(ATid);
  return stat.size() > 15 ? std::stol(stat[14]) + std::stol(stat[15]) : -1;
}

class FFmpegRunTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    LoadMediaLibraries();
    static TTempDir dir;
    Input = dir.File("input.wav");
    TMediaSpec spec;
    spec.Duration = 0.2;
    spec.Audio.push_back({});
    QString error;
    ASSERT_TRUE(MakeMedia(Input, spec, error)) << error.toStdString();
  }
  void SetUp() override { LoadMediaLibraries(); }

  // An engine with one input and one output, its reports counted.
  std::unique_ptr<TTestFFmpeg> Engine(bool AInput = true, bool AOutput = true) {
    auto engine = std::make_unique<TTestFFmpeg>();
    if (AInput) {
      EXPECT_TRUE(engine->AdoptInput(Input));
    }
    if (AOutput) {
      EXPECT_TRUE(engine->AdoptOutput(Output()));
    }
    Reports.Attach(*engine);
    return engine;
  }
  QString Output() const { return Dir.File("output.mkv"); }

  // A body that works until it is stopped, counting its rounds.
  TTestFFmpeg::TBody Looping(bool ASleep = true) {
    return [this, ASleep](TTestFFmpeg& AEngine) {
      Worker = static_cast<pid_t>(::gettid());
      while (!AEngine.Broken()) {
        AEngine.WaitWhilePaused();
        ++Rounds;
        if (ASleep) std::this_thread::sleep_for(1ms);
      }
    };
  }
  // Waits until the body ran at least AN rounds.
  bool WaitForRounds(long AN) {
    return WaitUntil([&] { return Rounds >= AN; });
  }

  static inline QString Input;
  TTempDir Dir;
  TTerminateLog Reports;
  std::atomic<long> Rounds{0};
  std::atomic<pid_t> Worker{0};
};

TEST_F(FFmpegRunTest, FinishInThread) {
  auto engine = Engine();
  engine->Body = [](TTestFFmpeg& AEngine) {
    AVIOContext* pb = AEngine.Output(0)->pb;
    avformat.avio_write(pb, reinterpret_cast<const unsigned char*>("data"), 4);
  };
  EXPECT_TRUE(engine->StartConvert(true, tpNormal));
  ASSERT_TRUE(Reports.WaitFor(1));
  engine.reset();
  EXPECT_EQ(Reports.Count, 1);
  EXPECT_NE(Reports.Threads[0], std::this_thread::get_id());
  EXPECT_TRUE(Reports.Finished);
  EXPECT_FALSE(Reports.Fatal);
  EXPECT_EQ(FileSize64(Output()), 4);  // a written output stays
}

TEST_F(FFmpegRunTest, FinishOnTheCallersThread) {
  auto engine = Engine();
  bool ran = false;
  engine->Body = [&](TTestFFmpeg&) { ran = Reports.Reports() == 0; };
  EXPECT_FALSE(engine->StartConvert(false, tpNormal));
  EXPECT_TRUE(ran);
  ASSERT_EQ(Reports.Count, 1);  // before StartConvert returned
  EXPECT_EQ(Reports.Threads[0], std::this_thread::get_id());
  EXPECT_TRUE(engine->Finished());
  EXPECT_TRUE(engine->Terminated());
  EXPECT_FALSE(engine->Converting());
  EXPECT_EQ(engine->nb_output_files(), 0);  // cleaned up
  EXPECT_FALSE(QFileInfo::exists(Output()));  // nothing written: no empty file left behind
}

TEST_F(FFmpegRunTest, FailureInTheBody) {
  for (bool thread : {true, false}) {
    Reports.Count = 0;
    auto engine = Engine();
    TLogCapture log;
    engine->Body = [](TTestFFmpeg&) { throw FFmpegException(QStringLiteral("Video encoding failed")); };
    engine->StartConvert(thread, tpNormal);
    ASSERT_TRUE(Reports.WaitFor(1));
    engine.reset();
    EXPECT_EQ(Reports.Count, 1);
    EXPECT_FALSE(Reports.Finished);
    EXPECT_TRUE(Reports.Fatal);
    EXPECT_EQ(Reports.Message, "Video encoding failed");
    EXPECT_TRUE(log.Has(llQuiet, "Video encoding failed"));
    EXPECT_FALSE(QFileInfo::exists(Output()));
  }
}

TEST_F(FFmpegRunTest, StartWithoutFiles) {
  const struct {
    bool Input, Output;
    const char* Message;
  } cases[] = {
      {true, false, "At least one output file must be specified"},
      {false, false, "At least one output file must be specified"},
      {false, true, "At least one input file must be specified"},
  };
  for (const auto& c : cases) {
    Reports.Count = 0;
    Reports.Threads.clear();
    auto engine = Engine(c.Input, c.Output);
    TLogCapture log;
    EXPECT_FALSE(engine->StartConvert(true, tpNormal));
    ASSERT_EQ(Reports.Count, 1) << c.Message;  // fired before StartConvert returned
    EXPECT_EQ(Reports.Threads[0], std::this_thread::get_id());
    EXPECT_TRUE(Reports.Fatal);
    EXPECT_EQ(Reports.Message, c.Message);
    EXPECT_TRUE(log.Has(llQuiet, c.Message));
    EXPECT_EQ(engine->nb_input_files(), 0);  // cleaned up
    EXPECT_FALSE(engine->StartConvert(true, tpNormal));
    engine.reset();
    EXPECT_EQ(Reports.Count, 1);
  }
}

TEST_F(FFmpegRunTest, AnEngineRunsOnce) {
  auto engine = Engine();
  engine->StartConvert(false, tpNormal);
  EXPECT_FALSE(engine->StartConvert(true, tpNormal));
  EXPECT_FALSE(engine->StartConvert(false, tpNormal));
  engine->StopOrTerminate(true);
  EXPECT_EQ(Reports.Count, 1);
  // PrepareTask makes a new run possible.
  engine->PrepareTask();
  ASSERT_TRUE(engine->AdoptInput(Input));
  ASSERT_TRUE(engine->AdoptOutput(Output()));
  EXPECT_TRUE(engine->StartConvert(true, tpNormal));
  ASSERT_TRUE(Reports.WaitFor(2));
  engine.reset();
  EXPECT_EQ(Reports.Count, 2);
}

TEST_F(FFmpegRunTest, StopBeforeStart) {
  auto engine = Engine();
  engine->StopOrTerminate(true);
  ASSERT_EQ(Reports.Count, 1);  // waited for
  EXPECT_NE(Reports.Threads[0], std::this_thread::get_id());
  EXPECT_FALSE(Reports.Finished);
  EXPECT_FALSE(Reports.Fatal);
  engine->StopOrTerminate(true);
  EXPECT_FALSE(engine->StartConvert(true, tpNormal));
  engine.reset();
  EXPECT_EQ(Reports.Count, 1);
}

// A later stop waits for the thread that ends the run, while its report is
// still out: the terminate thread that a first stop began for an engine that
// never started, or the worker of a run that the first stop ended (a task
// list stops every task before it waits for any). A stop from that report's
// own handler does not wait for itself.
TEST_F(FFmpegRunTest, ALaterStopWaitsForTheRunsEnd) {
  for (const bool started : {false, true}) {
    SCOPED_TRACE(started ? "stopped while running" : "never started");
    auto engine = Engine();
    std::mutex lock;
    std::condition_variable changed;
    bool inHandler = false, release = false;
    engine->SetOnTerminate([&](TCustomFFmpeg* ASender) {
      ASender->StopOrTerminate(true);  // on the thread that ends the run: no wait
      std::unique_lock guard(lock);
      inHandler = true;
      changed.notify_all();
      changed.wait(guard, [&] { return release; });
    });
    if (started) {
      engine->Body = Looping();
      ASSERT_TRUE(engine->StartConvert(true, tpNormal));
      ASSERT_TRUE(WaitForRounds(3));
    }
    engine->StopOrTerminate(false);
    ASSERT_TRUE(WaitUntilLocked(lock, [&] { return inHandler; }));
    std::atomic<bool> returned{false};
    std::thread stopper([&] {
      engine->StopOrTerminate(true);
      returned = true;
    });
    HoldStill(200ms);
    EXPECT_FALSE(returned);
    {
      std::lock_guard guard(lock);
      release = true;
      changed.notify_all();
    }
    EXPECT_TRUE(WaitUntil([&] { return returned.load(); }));
    stopper.join();
  }
}

TEST_F(FFmpegRunTest, StopWhileRunning) {
  auto engine = Engine();
  bool inputsInterrupted = false, outputsInterrupted = true;
  engine->Body = [&, loop = Looping()](TTestFFmpeg& AEngine) {
    loop(AEngine);
    // A read that blocks ends; the outputs can still be finished.
    inputsInterrupted = AEngine.Files().FInterrupt.Raised();
    outputsInterrupted = AEngine.Files().FOutputInterrupt.Raised();
  };
  ASSERT_TRUE(engine->StartConvert(true, tpNormal));
  ASSERT_TRUE(WaitForRounds(3));
  engine->StopOrTerminate(true);
  EXPECT_TRUE(inputsInterrupted);
  EXPECT_FALSE(outputsInterrupted);
  EXPECT_EQ(Reports.Count, 1);  // waited for the worker's end
  EXPECT_FALSE(Reports.Finished);
  EXPECT_FALSE(Reports.Fatal);
  engine.reset();
  EXPECT_EQ(Reports.Count, 1);
}

TEST_F(FFmpegRunTest, PauseStopsProgressAndCpu) {
  auto engine = Engine();
  engine->Body = Looping(false);  // busy: every round is CPU
  ASSERT_TRUE(engine->StartConvert(true, tpNormal));
  ASSERT_TRUE(WaitForRounds(1000));
  engine->Pause();
  EXPECT_TRUE(engine->Paused());
  // The round in flight ends and the worker parks; from then on nothing moves.
  ASSERT_TRUE(WaitUntil([&] { return engine->Parked(); }));
  const long rounds = Rounds;
  const long ticks = CpuTicks(Worker);
  ASSERT_GE(ticks, 0);
  HoldStill(300ms);
  EXPECT_EQ(Rounds, rounds);
  EXPECT_LE(CpuTicks(Worker) - ticks, 1);  // a busy thread would have used about 30 ticks
  EXPECT_TRUE(engine->Parked());
  engine->Resume();
  EXPECT_FALSE(engine->Paused());
  EXPECT_TRUE(WaitForRounds(rounds + 1000));
  engine->Stop(true);
  EXPECT_EQ(Reports.Count, 1);
}

TEST_F(FFmpegRunTest, StopWhilePaused) {
  auto engine = Engine();
  engine->Body = Looping();
  ASSERT_TRUE(engine->StartConvert(true, tpNormal));
  ASSERT_TRUE(WaitForRounds(3));
  engine->Pause();
  engine->Stop(true);  // resumes the worker, which then sees the stop
  EXPECT_EQ(Reports.Count, 1);
  EXPECT_FALSE(Reports.Finished);
  EXPECT_FALSE(engine->Paused());
  engine.reset();
  EXPECT_EQ(Reports.Count, 1);
}

TEST_F(FFmpegRunTest, PauseWithoutWorkerDoesNothing) {
  auto engine = Engine();
  engine->Pause();
  EXPECT_FALSE(engine->Paused());
  engine->Body = [](TTestFFmpeg& AEngine) {
    AEngine.Pause();  // a synchronous run has no worker to pause
    AEngine.WaitWhilePaused();
  };
  engine->StartConvert(false, tpNormal);
  EXPECT_EQ(Reports.Count, 1);
}

// A worker that waits for the main thread while the main thread stops it.
TEST_F(FFmpegRunTest, StopOnTheMainThreadServesTheWorker) {
  auto engine = Engine();
  engine->Body = [this](TTestFFmpeg& AEngine) {
    while (!AEngine.Broken()) {
      CallInMainThread([] {});
      ++Rounds;
    }
    CallInMainThread([] {});  // after the stop too
  };
  ASSERT_TRUE(engine->StartConvert(true, tpNormal));
  while (Rounds < 3) PumpMessages();
  engine->Stop(true);
  EXPECT_EQ(Reports.Count, 1);
}

TEST_F(FFmpegRunTest, PrioritiesShowInProc) {
  const struct {
    TThreadPriority Priority;
    int Policy;
    int Nice;  // for higher priorities: when the process may raise them
  } cases[] = {
      {tpIdle, SCHED_IDLE, 0}, {tpLowest, SCHED_OTHER, 15}, {tpLower, SCHED_OTHER, 10},
      {tpNormal, SCHED_OTHER, 0}, {tpHigher, SCHED_OTHER, -5}, {tpTimeCritical, SCHED_OTHER, -15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Priority);
    Reports.Count = 0;
    Worker = 0;
    auto engine = Engine();
    TLogCapture log;
    engine->Body = Looping();
    ASSERT_TRUE(engine->StartConvert(true, c.Priority));
    ASSERT_TRUE(WaitForRounds(Rounds + 2));
    const auto stat = ThreadStat(Worker);
    ASSERT_GT(stat.size(), 41u);
    EXPECT_EQ(std::stoi(stat[41]), c.Policy);
    const int nice = std::stoi(stat[19]);
    if (c.Nice < 0 && nice == 0) {
      EXPECT_TRUE(log.Contains("runs at normal priority"));  // not allowed here: normal, and said so
    } else if (c.Policy != SCHED_IDLE) {
      EXPECT_EQ(nice, c.Nice);
    }
    engine->Stop(true);
    EXPECT_EQ(Reports.Count, 1);
  }
}

// Right after its report an engine may go, from another thread or from the
// report's own handler.
TEST_F(FFmpegRunTest, DestroyedRightAfterTheReport) {
  for (int i = 0; i < 20; ++i) {
    Reports.Count = 0;
    auto engine = Engine();
    ASSERT_TRUE(engine->StartConvert(true, tpNormal));
    ASSERT_TRUE(Reports.WaitFor(1));
    engine.reset();  // the worker may still be finishing
    EXPECT_EQ(Reports.Count, 1);
  }
  for (int i = 0; i < 20; ++i) {
    std::atomic<int> reports{0};
    auto* engine = new TTestFFmpeg;
    ASSERT_TRUE(engine->AdoptInput(Input));
    ASSERT_TRUE(engine->AdoptOutput(Output()));
    engine->SetOnTerminate([&](TCustomFFmpeg* ASender) {
      delete ASender;  // on the worker, which ends by itself
      ++reports;       // the handler's last use of this test's state
    });
    ASSERT_TRUE(engine->StartConvert(true, tpNormal));
    ASSERT_TRUE(WaitUntil([&] { return reports == 1; }));
  }
  // The detached workers leave by themselves.
  EXPECT_TRUE(WaitUntil([] { return ThreadsNamed("Convert").empty(); }));
}

TEST_F(FFmpegRunTest, DestroyedWhileRunning) {
  auto engine = Engine();
  engine->Body = Looping();
  ASSERT_TRUE(engine->StartConvert(true, tpLower));
  ASSERT_TRUE(WaitForRounds(2));
  engine.reset();  // stops and waits
  EXPECT_EQ(Reports.Count, 1);
  EXPECT_FALSE(Reports.Finished);
}

// StartConvert from a worker of the task component and StopOrTerminate from
// the main thread at the same time: one report, whoever wins.
TEST_F(FFmpegRunTest, StartAndStopOrTerminateRace) {
  for (int i = 0; i < 50; ++i) {
    Reports.Count = 0;
    auto engine = Engine();
    engine->Body = Looping();
    std::thread starter([&] { engine->StartConvert(true, tpNormal); });
    engine->StopOrTerminate(false);
    starter.join();
    engine->StopOrTerminate(true);
    ASSERT_TRUE(Reports.WaitFor(1));
    engine.reset();
    EXPECT_EQ(Reports.Count, 1) << i;
  }
}

// An input that waits for its other end while it is opened (the test's FIFO
// and loopback peers): the engine's Stop, StopOrTerminate for an engine that
// never started, and InterruptOpening end the open from another thread; it
// fails with the library's text for the interrupt. A Stop without a run ends
// that open alone: the next input opens as before. The other two are the
// roads of a program that ends: every open after them is refused too.
TEST_F(FFmpegRunTest, AStopEndsAnInputThatIsStillOpening) {
  const struct {
    const char* Name;
    void (*Stop)(TCustomFFmpeg&);
    bool LaterOpens;
  } stops[] = {
      {"Stop", [](TCustomFFmpeg& AEngine) { AEngine.Stop(false); }, true},
      {"StopOrTerminate", [](TCustomFFmpeg& AEngine) { AEngine.StopOrTerminate(false); }, false},
      {"InterruptOpening", [](TCustomFFmpeg& AEngine) { AEngine.InterruptOpening(); }, false},
  };
  for (const TWaitingKind kind : {wkFifoIn, wkListenIn, wkSilentIn, wkUdpIn, wkSlowHttpIn}) {
    for (const auto& stop : stops) {
      SCOPED_TRACE(std::string(WaitingKindName(kind)) + ", " + stop.Name);
      const TTempDir dir;
      const TWaitingEnd end = MakeWaitingEnd(kind, QString::fromStdString(dir.Path().string()));
      TConvertingFFmpeg engine;
      std::atomic<bool> returned{false};
      bool opened = true;
      std::thread opener([&] {
        opened = engine.OpenInputFile(end.Name);
        returned = true;
      });
      const bool waited = WaitUntil([&] { return returned || end.Waiting(0); });
      stop.Stop(engine);
      const bool ended = WaitUntil([&] { return returned.load(); });
      if (!ended) {
        // A failing engine must not keep the test: the wait is released.
        engine.InterruptOpening();
        end.Release();
      }
      opener.join();
      EXPECT_TRUE(waited);
      EXPECT_TRUE(ended);
      EXPECT_FALSE(opened);
      EXPECT_EQ(engine.LastErrMsg(), end.Name + ": Immediate exit requested");
      EXPECT_EQ(engine.OpenInputFile(Input), stop.LaterOpens) << engine.LastErrMsg().toStdString();
      EXPECT_EQ(engine.nb_input_files(), stop.LaterOpens ? 1 : 0);
      if (!stop.LaterOpens) {
        EXPECT_EQ(engine.LastErrMsg(), Input + ": Immediate exit requested");
      }
    }
  }
}

// A Stop while the engine neither runs nor opens anything changes nothing:
// the inputs open, and the run goes to its end, finished.
TEST_F(FFmpegRunTest, AStopWithoutARunLeavesTheNextOpenAndRunAlone) {
  TConvertingFFmpeg engine;
  engine.Stop(false);
  engine.Stop(true);
  EXPECT_EQ(engine.Convert({"-i", Input, "-i", Input, Dir.File("output.wav")}), QString());
  EXPECT_TRUE(engine.Finished());
  EXPECT_GT(QFileInfo(Dir.File("output.wav")).size(), 0);
}

// A run whose output waits for its other end when its file is created (a
// FIFO nobody reads, a listening socket nobody connects to), after the
// first output's temporary was made over an earlier file: Stop ends the run,
// stopped and not failed; the earlier file stays, no temporary is left and
// nothing was written.
TEST_F(FFmpegRunTest, AStopEndsARunWhoseOutputIsStillOpening) {
  for (const TWaitingKind kind : {wkFifoOut, wkListenOut}) {
    SCOPED_TRACE(WaitingKindName(kind));
    const TTempDir dir;
    const QString folder = QString::fromStdString(dir.Path().string());
    const TWaitingEnd end = MakeWaitingEnd(kind, folder);
    const QString earlier = dir.File("earlier.mkv");
    WriteFile(earlier, "the user's own file");
    const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    TConvertingFFmpeg engine;
    TTerminateLog reports;
    reports.Attach(engine);
    ASSERT_EQ(engine.Apply({"-i", Input, earlier, "-f", "mpegts", end.Name}), QString());
    ASSERT_TRUE(engine.StartConvert(true));
    const bool waited =
        WaitUntil([&] { return reports.Reports() > 0 || (HoldsTemporary(folder) && (!end.Waiting || end.Waiting(0))); });
    engine.Stop(false);
    const bool ended = reports.WaitFor(1);
    if (!ended) end.Release();
    engine.Stop(true);
    EXPECT_TRUE(waited);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(reports.Finished);
    EXPECT_FALSE(reports.Fatal) << reports.Message;
    EXPECT_EQ(FileBytes(earlier), "the user's own file");
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System), before);
  }
}

// A run whose other end stops taking or giving data in the middle (the
// test's FIFOs, pipe and loopback peers), with two regular files before it:
// Stop ends it, stopped and not failed. The regular files end as a stopped
// run's do: the earlier file at one name stays as it was, the other name,
// free, gets the file with what was written and its index (a MOV, which no
// player reads without it), and no temporary is left.
TEST_F(FFmpegRunTest, AStopEndsARunWhoseOtherEndStalls) {
  const TTempDir clips;
  const QString clip = MakeLongRawClip(clips.File("long.avi"));
  for (const TStallingKind kind : AllStallingKinds) {
    SCOPED_TRACE(StallingKindName(kind));
    const TTempDir dir;
    const QString folder = QString::fromStdString(dir.Path().string());
    const TStallingEnd end = MakeStallingEnd(kind, folder, clip, true);
    const TStallingJob job(kind, folder, clip, end);
    TConvertingFFmpeg engine;
    TTerminateLog reports;
    reports.Attach(engine);
    ASSERT_EQ(engine.Apply(job.Arguments), QString());
    ASSERT_TRUE(engine.StartConvert(true));
    const bool stalled = WaitUntil([&] { return reports.Reports() > 0 || end.Stalled(); }) && reports.Reports() == 0;
    engine.Stop(false);
    const bool ended = reports.WaitFor(1);
    if (!ended) end.Release();
    engine.Stop(true);
    EXPECT_TRUE(stalled);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(reports.Finished);
    EXPECT_FALSE(reports.Fatal) << reports.Message;
    job.ExpectEndedAsStopped();
  }
}

}  // namespace
