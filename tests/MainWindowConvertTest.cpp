// The main window's conversion with fake dialogs and system actions: the
// commands each state allows, Stop and a second run, progress in the rows,
// reports that reach a moved row, the action for the end of the work after a
// run and after Stop, a failed task's warning, a job whose task cannot be
// built, many jobs, closing while converting. The converter is the real task
// component over real input files, with engines whose conversion a script
// plays from the engines' own threads.
//
// Under an X server (Xvfb, label gui) one more test converts three real clips
// with the real converter, as a user would.
#include "FakeServices.h"
#include "TestWait.h"
#include "WindowFixture.h"
#include "MediaCheck.h"
#include "MkMedia.h"
#include "Options.h"
#include "PlayedFileSystem.h"
#include "TestEngine.h"
#include "TestFixtures.h"
#include "TestSupport.h"
#include "TwoNames.h"
#include "Unit1.h"

#include "Controls.h"
#include "OutputName.h"

#include "runtime/MainThread.h"
#include "runtime/MyUtils.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include <atomic>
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

// One progress report of a scripted task.
struct TStep {
  int64_t Current = 0;  // microseconds
  int64_t Total = 0;
  int64_t Size = 0;     // bytes
  int FPS = 0;
};

// What the task of one input file does: reports Before, waits at the gate
// when Gate is set (until released or stopped), reports After, then ends, or
// fails with Error.
struct TPlan {
  std::vector<TStep> Before;
  bool Gate = false;
  std::vector<TStep> After;
  QString Error;  // not empty: the task fails with it
  // Stopped at its gate, the task ends only once released with the name +
  // "#stop" (the stop then takes as long as the test wants).
  bool HoldStop = false;
};

// The plans by input file name part, and what the tasks did. Waits pump the
// main thread's queue, where the window's reports arrive.
struct TScript {
  std::mutex Lock;
  std::condition_variable Changed;
  std::map<QString, TPlan> Plans;
  std::set<QString> Released;
  std::vector<QString> Starts;
  // The output record of each task that started, by input file name part.
  std::map<QString, TOutputOptions> Records;
  int Running = 0, MaxRunning = 0;

  TPlan Plan(const QString& AName) {
    std::lock_guard lock(Lock);
    return Plans[AName];
  }
  void Release(const QString& AName) {
    std::lock_guard lock(Lock);
    Released.insert(AName);
    Changed.notify_all();
  }
  template <typename P>
  bool Locked(P APredicate) {
    std::lock_guard lock(Lock);
    return APredicate();
  }
};

// The conversion body of every task: it plays the plan of its input file.
TScriptedTask::TBody PlayScript(TScript& AScript) {
  return [&AScript](TScriptedTask& AEngine) {
    const QString name = FileNamePart(AEngine.InputOptions(0)->FileName);
    const TPlan plan = AScript.Plan(name);
    {
      std::lock_guard lock(AScript.Lock);
      AScript.Starts.push_back(name);
      AScript.Records[name] = *AEngine.OutputOptions(0);
      AScript.MaxRunning = std::max(AScript.MaxRunning, ++AScript.Running);
      AScript.Changed.notify_all();
    }
    struct TEnd {
      TScript& Script;
      ~TEnd() {
        std::lock_guard lock(Script.Lock);
        --Script.Running;
        Script.Changed.notify_all();
      }
    } end{AScript};
    const auto report = [&AEngine](const std::vector<TStep>& ASteps) {
      for (const TStep& step : ASteps) AEngine.Progress(1, step.FPS, 2.0f, 128.0f, step.Size, step.Current, step.Total);
    };
    report(plan.Before);
    if (plan.Gate) {
      std::unique_lock lock(AScript.Lock);
      while (!AScript.Released.count(name) && !AEngine.Broken()) AScript.Changed.wait_for(lock, 5ms);
      if (plan.HoldStop)
        while (!AScript.Released.count(name + "#stop")) AScript.Changed.wait_for(lock, 5ms);
    }
    if (!AEngine.Broken()) report(plan.After);
    if (!plan.Error.isEmpty()) throw FFmpegException(plan.Error);
  };
}

// The real task component, with engines that play the script.
class TScriptedConverter : public TScriptedComponent {
public:
  explicit TScriptedConverter(TScript& AScript) : TScriptedComponent([&AScript](int) { return PlayScript(AScript); }) {}
};

// The threads of this process that belong to a run: the engines' workers and
// terminate threads and the component's report threads, by their names.
int RunThreads() {
  int count = 0;
  for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm("/proc/self/task/" + task + "/comm");
    if (!comm.open(QIODevice::ReadOnly)) continue;
    const QByteArray name = comm.readAll().trimmed();
    if (name == "Convert" || name == "Terminate" || name == "TermReport") ++count;
  }
  return count;
}

class MainWindowConvertTest : public TWindowFixture {
protected:
  void SetUp() override {
    LoadMediaLibraries();
    ResetSettings();
    Out = TOptions::DefaultOutPath();
    In = Dir.File("in");
    QDir().mkpath(In);
    Options.SetAfterDone(adNothing);
    Options.SetThreadCount(2);
    MakeWindow();
  }
  void TearDown() override {
    // Tasks held at their gates end with the window, before the script goes.
    Window.reset();
  }

  void MakeWindow() { OpenWindow(std::make_unique<TScriptedConverter>(Script)); }
  int RowOf(const QString& AInput) {
    for (int row = 0; row < Jobs().rowCount(); ++row)
      if (FileNamePart(Cell(row, colInputFile)) == AInput) return row;
    return -1;
  }

  // A job as the add road leaves it, for a short sound file AName (made here)
  // converted to AOutput in the output folder (empty: AName's stem + ".wav").
  void AddJob(const QString& AName, const TPlan& APlan = {}, const QString& AOutput = {}) {
    const QString input = In + '/' + AName;
    if (!QFileInfo::exists(input)) {
      TMediaSpec spec;
      spec.Duration = 0.1;
      spec.Audio.push_back({.Codec = "pcm_s16le", .SampleRate = 8000, .Channels = 1});
      QString error;
      ASSERT_TRUE(MakeMedia(input, spec, error)) << error.toStdString();
    }
    {
      std::lock_guard lock(Script.Lock);
      Script.Plans[AName] = APlan;
    }
    TJob job;
    job.Cells[colInputFile] = input;
    job.Cells[colDuration] = "00:00:00";
    job.Cells[colFileSize] = "0MB";
    job.Cells[colOutputFile] = AOutput.isEmpty() ? ReplaceNameExtension(AName, ".wav") : AOutput;
    job.Cells[colTaskNo] = QString::number(Jobs().rowCount() + 1);
    // No codes: selecting the row changes nothing in it.
    job.Cells[colAudioCodec] = "pcm_s16le";
    job.Cells[colVideoBitrate] = "-1000";
    job.Cells[colAudioBitrate] = "-1000";
    job.Cells[colNoVideo] = "True";
    Jobs().AddJob(job);
  }
  bool WaitForState(TConvertState AState) {
    return WaitUntil([&] { return Window->ConvertState() == AState; });
  }
  bool WaitForCell(int ARow, int AColumn, const QString& AText) {
    return WaitUntil([&] { return Cell(ARow, AColumn) == AText; });
  }
  bool WaitForStarts(int ACount) {
    return WaitUntil([&] { return Script.Locked([&] { return static_cast<int>(Script.Starts.size()) >= ACount; }); });
  }
  void Start() { Action("actStart")->trigger(); }

  TScript Script;
  TTempDir Dir;
  QString Out, In;
};

TPlan MakePlan(std::vector<TStep> ABefore, bool AGate, std::vector<TStep> AAfter = {}, const QString& AError = {}) {
  TPlan plan;
  plan.Before = std::move(ABefore);
  plan.Gate = AGate;
  plan.After = std::move(AAfter);
  plan.Error = AError;
  return plan;
}

TPlan Gated() { return MakePlan({}, true); }

// What each state allows, as the user sees it: the actions, the settings and
// which of "暂停" and "继续" shows. The way through the states: two jobs,
// start, pause, resume, stop, a second run from the toolbar's "开始" that
// ends by itself, clear.
TEST_F(MainWindowConvertTest, EachStateEnablesItsCommands) {
  struct TExpected {
    const char* Step;
    TConvertState State;
    bool Add, Remove, Clear, Start, StartMenu, Stop, Pause, Resume, Settings;
  };
  auto check = [&](const TExpected& AWant) {
    SCOPED_TRACE(AWant.Step);
    EXPECT_EQ(Window->ConvertState(), AWant.State);
    for (const char* add : {"actAdd", "actAddFile", "actAddFiles", "N21"})
      EXPECT_EQ(Action(add)->isEnabled(), AWant.Add) << add;
    EXPECT_EQ(Action("actRemove")->isEnabled(), AWant.Remove);
    EXPECT_EQ(Action("N26")->isEnabled(), AWant.Remove);
    EXPECT_EQ(Find("bsSkinButton21")->isEnabled(), AWant.Remove);
    EXPECT_EQ(Action("actClear")->isEnabled(), AWant.Clear);
    EXPECT_EQ(Action("actStart")->isEnabled(), AWant.Start);
    EXPECT_EQ(Action("actStartMenu")->isEnabled(), AWant.StartMenu);
    EXPECT_EQ(Action("actStop")->isEnabled(), AWant.Stop);
    EXPECT_EQ(Action("actPause")->isEnabled(), AWant.Pause);
    EXPECT_EQ(Action("actResume")->isEnabled(), AWant.Resume);
    for (const char* setting : {"bsSkinOfficeComboBox2", "bsSkinOfficeComboBox1", "bsSkinButton5", "bsSkinComboBox1",
                                "bsSkinComboBox2", "bsSkinComboBox3", "bsSkinComboBox4", "bsSkinComboBox9",
                                "bsSkinComboBox10"})
      EXPECT_EQ(Find(setting)->isEnabled(), AWant.Settings) << setting;
    // Pause and resume share a place on the toolbar; every button there
    // can be clicked exactly when its command is on.
    auto* toolbar = Find<QToolBar>("bsSkinToolBar2");
    std::map<QAction*, bool> shown, clickable;
    for (QAction* place : toolbar->actions())
      if (auto* widget = qobject_cast<QWidgetAction*>(place))
        if (auto* button = qobject_cast<QToolButton*>(widget->defaultWidget())) {
          shown[button->defaultAction()] = place->isVisible();
          clickable[button->defaultAction()] = button->isEnabled();
        }
    ASSERT_EQ(shown.count(Action("actPause")) + shown.count(Action("actResume")), 2u);
    EXPECT_EQ(shown[Action("actPause")], AWant.State != csPaused);
    EXPECT_EQ(shown[Action("actResume")], AWant.State == csPaused);
    EXPECT_EQ(clickable[Action("actPause")], AWant.Pause);
    EXPECT_EQ(clickable[Action("actResume")], AWant.Resume);
    for (const auto& [name, want] : {std::pair{"actAdd", AWant.Add}, std::pair{"actClear", AWant.Clear},
                                     std::pair{"actStart", AWant.Start}, std::pair{"actStop", AWant.Stop}})
      EXPECT_EQ(toolbar->widgetForAction(Action(name))->isEnabled(), want) << name;
  };
  //                    state         Add Rem Clr Start Menu Stop Pause Res Settings
  check({"no jobs", csNoJobs, 1, 0, 0, 0, 0, 0, 0, 0, 1});
  AddJob("a.wav", Gated());
  AddJob("b.wav", Gated());
  check({"jobs", csIdle, 1, 1, 1, 1, 1, 0, 0, 0, 1});
  Start();
  ASSERT_TRUE(WaitForStarts(2));
  check({"converting", csConverting, 0, 0, 0, 0, 0, 1, 1, 0, 0});
  Action("actPause")->trigger();
  check({"paused", csPaused, 0, 0, 0, 0, 0, 1, 0, 1, 0});
  Action("actResume")->trigger();
  check({"resumed", csConverting, 0, 0, 0, 0, 0, 1, 1, 0, 0});
  Action("actPause")->trigger();
  Action("actStop")->trigger();
  ASSERT_TRUE(WaitForState(csStopped));
  check({"stopped after a pause", csStopped, 0, 0, 1, 1, 0, 0, 0, 0, 1});
  EXPECT_EQ(Cell(0, colProgress), "");

  // The second run converts the same rows to their end.
  Script.Release("a.wav");
  Script.Release("b.wav");
  Start();
  ASSERT_TRUE(WaitForState(csFinished));
  check({"finished", csFinished, 0, 0, 1, 0, 0, 0, 0, 0, 1});
  EXPECT_EQ(Script.Starts.size(), 4u);
  EXPECT_TRUE(WaitForCell(0, colProgress, "100%"));
  EXPECT_TRUE(WaitForCell(1, colProgress, "100%"));
  // The menu's start never ran in the finished state; the toolbar's neither.
  Window->btnStartClick();
  EXPECT_EQ(Window->ConvertState(), csFinished);

  Action("actClear")->trigger();
  check({"cleared", csNoJobs, 1, 0, 0, 0, 0, 0, 0, 0, 1});
  EXPECT_EQ(Window->Cinexa().TasksCount(), 0);
  AddJob("a.wav");
  check({"a job again", csIdle, 1, 1, 1, 1, 1, 0, 0, 0, 1});
  Action("actStartMenu")->trigger();
  ASSERT_TRUE(WaitForState(csFinished));
  EXPECT_TRUE(WaitForCell(0, colProgress, "100%"));
}

// Start hands the options to the converter: the number of tasks at once, the
// thread priority and the live preview.
TEST_F(MainWindowConvertTest, StartRunsTheOptionsCountOfTasksAtThePriority) {
  Options.SetThreadCount(3);
  Options.SetThreadPriority(pcLowest);
  Options.SetShowPreview(true);
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"}) AddJob(name, Gated());
  Start();
  ASSERT_TRUE(WaitForStarts(3));
  EXPECT_EQ(Window->Cinexa().ThreadPriority(), tpLowest);
  EXPECT_TRUE(Window->Cinexa().Preview());
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"}) Script.Release(name);
  ASSERT_TRUE(WaitForState(csFinished));
  EXPECT_EQ(Script.MaxRunning, 3);
  EXPECT_EQ(Script.Starts.size(), 5u);
  // The options dialog's preview box reaches the converter at once.
  Options.SetShowPreview(false);
  EXPECT_FALSE(Window->Cinexa().Preview());
}

// Each report writes its task's row: percent (past 100 too, "N/A" without a
// total), frames per second (kept when not reported), encoded time, size.
TEST_F(MainWindowConvertTest, ProgressFillsTheRow) {
  const struct {
    const char* Input;
    TStep Step;
    const char* Progress;
    const char* Fps;
    const char* Time;
    const char* Size;
  } cases[] = {
      {"a.wav", {3725000000, 7450000000, 13107200, 30}, "50%", "30", "01:02:05", "12.5MB"},
      {"b.wav", {90000000000, 0, 1572864, 0}, "N/A", "", "01:00:00", "1.5MB"},
      {"c.wav", {12000000, 10000000, 0, 25}, "120%", "25", "00:00:12", "0MB"},
  };
  for (const auto& c : cases) AddJob(c.Input, MakePlan({c.Step}, true));
  Start();
  ASSERT_TRUE(WaitForStarts(2));
  for (const auto& c : cases) {
    ASSERT_TRUE(WaitUntil([&] { return Cell(RowOf(c.Input), colProgress) == c.Progress; }))
        << c.Input << " " << Cell(RowOf(c.Input), colProgress).toStdString();
    const int row = RowOf(c.Input);
    EXPECT_EQ(Cell(row, colFps), c.Fps) << c.Input;
    EXPECT_EQ(Cell(row, colEncodedTime), c.Time) << c.Input;
    EXPECT_EQ(Cell(row, colOutputSize), c.Size) << c.Input;
    Script.Release(c.Input);
  }
  ASSERT_TRUE(WaitForState(csFinished));
  for (const auto& c : cases) EXPECT_TRUE(WaitForCell(RowOf(c.Input), colProgress, "100%")) << c.Input;
}

// A row reads as finished only when its task finished: one stopped after
// its reports told its whole length keeps its last percent below 100, one
// stopped halfway keeps its percent, one that ended before the stop stays
// finished.
TEST_F(MainWindowConvertTest, AStoppedRowNeverReadsAsFinished) {
  Options.SetThreadCount(3);
  AddJob("whole.wav", MakePlan({{4000000, 4000000, 4096, 25}}, true));
  AddJob("half.wav", MakePlan({{2000000, 4000000, 2048, 25}}, true));
  // Without progress reports, only its task's end writes "100%".
  AddJob("ended.wav");
  Start();
  ASSERT_TRUE(WaitForStarts(3));
  ASSERT_TRUE(WaitForCell(RowOf("whole.wav"), colProgress, "100%"));
  ASSERT_TRUE(WaitForCell(RowOf("half.wav"), colProgress, "50%"));
  ASSERT_TRUE(WaitForCell(RowOf("ended.wav"), colProgress, "100%"));
  Action("actStop")->trigger();
  ASSERT_TRUE(WaitForState(csStopped));
  EXPECT_EQ(Cell(RowOf("whole.wav"), colProgress), "99%");
  EXPECT_EQ(Cell(RowOf("whole.wav"), colEncodedTime), "00:00:04");
  EXPECT_EQ(Cell(RowOf("half.wav"), colProgress), "50%");
  EXPECT_EQ(Cell(RowOf("ended.wav"), colProgress), "100%");
}

// The converter's report threads hand their reports over and end, also while
// the main thread is busy and takes none of them; the reports wait for it.
TEST_F(MainWindowConvertTest, ReportThreadsNeverWaitForTheWindow) {
  AddJob("a.wav");
  AddJob("b.wav");
  AddJob("c.wav");
  // The final report's handler is the last thing a run thread does: once it
  // has returned, no run thread is made any more, so none listed is none at
  // all (a thread being made may be missing from one listing).
  std::atomic<bool> finalOut{false};
  Window->Cinexa().SetOnTerminate([&](TCustomFFmpegVCL* ASender, const TTerminateInfo& AInfo) {
    Window->CinexaTerminate(ASender, AInfo);
    if (AInfo.TaskIndex < 0) finalOut = true;
  });
  Start();
  // Busy: no event of the main thread runs meanwhile.
  WaitWithoutPumping([&] {
    return Script.Locked([&] { return Script.Starts.size() == 3u && Script.Running == 0; }) && finalOut &&
           RunThreads() == 0;
  });
  EXPECT_EQ(RunThreads(), 0);
  EXPECT_EQ(Window->ConvertState(), csConverting);
  EXPECT_EQ(Cell(0, colProgress), "");
  ASSERT_TRUE(WaitForState(csFinished));
  for (int row = 0; row < 3; ++row) EXPECT_TRUE(WaitForCell(row, colProgress, "100%")) << row;
}

// Rows may move while their tasks run: every report reaches its own job's row.
TEST_F(MainWindowConvertTest, ReportsReachAMovedRow) {
  AddJob("a.wav", MakePlan({{1000000, 4000000, 1000, 10}}, true, {{3000000, 4000000, 3000, 10}}));
  AddJob("b.wav", MakePlan({{2000000, 4000000, 2000, 20}}, true));
  AddJob("c.wav", Gated());
  Start();
  ASSERT_TRUE(WaitUntil([&] { return Cell(0, colProgress) == "25%" && Cell(1, colProgress) == "50%"; }));
  // a goes to the bottom, then c to the top: c, b, a.
  auto* list = Find<TJobTableView>("lvFiles");
  list->SelectRow(0);
  Find<QPushButton>("bsSkinButton4")->click();
  Find<QPushButton>("bsSkinButton4")->click();
  list->SelectRow(1);
  Find<QPushButton>("bsSkinButton3")->click();
  ASSERT_EQ(RowOf("c.wav"), 0);
  ASSERT_EQ(RowOf("b.wav"), 1);
  ASSERT_EQ(RowOf("a.wav"), 2);
  Script.Release("a.wav");
  ASSERT_TRUE(WaitUntil([&] { return Cell(2, colProgress) == "100%"; }));
  EXPECT_EQ(Cell(2, colEncodedTime), "00:00:03");
  EXPECT_EQ(Cell(2, colOutputSize), "0MB");
  EXPECT_EQ(Cell(1, colProgress), "50%");
  EXPECT_EQ(Cell(1, colFps), "20");
  Script.Release("b.wav");
  Script.Release("c.wav");
  ASSERT_TRUE(WaitForState(csFinished));
  EXPECT_TRUE(WaitForCell(0, colProgress, "100%"));
  EXPECT_TRUE(WaitForCell(1, colProgress, "100%"));
}

// The action for the end of the work, after a run that ends by itself and
// after Stop: the output folder (only while it exists), power off, the chime
// beside the program, or nothing. Only recorded, never carried out.
TEST_F(MainWindowConvertTest, TheEndOfTheWorkRunsTheChosenAction) {
  const QString chime = AppPath() + "sounds/ring001.wav";
  ASSERT_TRUE(QFileInfo(chime).isFile()) << chime.toStdString();
  const struct {
    TAfterDone Choice;
    bool Stop;
    bool RemoveFolder;
    QStringList Done;
  } cases[] = {
      {adOpenFolder, false, false, {"open-folder " + Out}},
      {adOpenFolder, true, false, {"open-folder " + Out}},
      {adOpenFolder, false, true, {}},
      {adPowerOff, false, false, {"power-off"}},
      {adPowerOff, true, false, {"power-off"}},
      {adPlaySound, false, false, {"play-sound " + chime}},
      {adPlaySound, true, false, {"play-sound " + chime}},
      {adNothing, false, false, {}},
      {adNothing, true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Choice << (c.Stop ? " stop" : " end") << (c.RemoveFolder ? " no folder" : ""));
    QDir().mkpath(Out);
    Options.SetAfterDone(c.Choice);
    MakeWindow();
    Actions.Done.clear();
    {
      std::lock_guard lock(Script.Lock);
      Script.Released.clear();
      Script.Starts.clear();
    }
    AddJob("a.wav", Gated());
    AddJob("b.wav", Gated());
    AddJob("c.wav", Gated());
    Start();
    ASSERT_TRUE(WaitForStarts(2));
    if (c.RemoveFolder) {
      ASSERT_TRUE(QDir(Out).removeRecursively());
    }
    EXPECT_TRUE(Actions.Done.isEmpty());
    if (c.Stop) {
      Action("actStop")->trigger();
    } else {
      for (const char* name : {"a.wav", "b.wav", "c.wav"}) Script.Release(name);
    }
    ASSERT_TRUE(WaitForState(c.Stop ? csStopped : csFinished));
    // Late reports change nothing more.
    for (int i = 0; i < 20; ++i) PumpMessages();
    EXPECT_EQ(Actions.Done, c.Done);
    EXPECT_EQ(Dialogs.Shown, QStringList());
  }
}

// A task that fails shows a warning box with its input file and the
// engine's message, and its row says "失败" after its last progress; the
// other rows finish.
TEST_F(MainWindowConvertTest, AFailedTaskShowsItsFileAndMessage) {
  AddJob("a.wav");
  AddJob("b.wav", MakePlan({{1000000, 4000000, 1000, 10}}, false, {}, "Could not write header for output file #0"));
  AddJob("c.wav");
  AddJob("d.wav", MakePlan({}, false, {}, "Error while opening encoder for output stream #0.0"));
  Start();
  ASSERT_TRUE(WaitForState(csFinished));
  ASSERT_TRUE(WaitUntil([&] { return Dialogs.Shown.size() == 2; }));
  QStringList shown = Dialogs.Shown;
  shown.sort();
  EXPECT_EQ(shown, (QStringList{"warning " + In + "/b.wav\nCould not write header for output file #0",
                                "warning " + In + "/d.wav\nError while opening encoder for output stream #0.0"}));
  EXPECT_TRUE(WaitForCell(0, colProgress, "100%"));
  EXPECT_EQ(Cell(1, colProgress), "失败");
  EXPECT_TRUE(WaitForCell(2, colProgress, "100%"));
  EXPECT_EQ(Cell(3, colProgress), "失败");
}

// Dialogs whose warning box, like a modal one, runs the event loop while it is
// open (until the test's condition holds), counting how many are open at once.
class TModalDialogs : public TFakeDialogs {
public:
  std::function<bool()> CloseWhen = [] { return true; };
  int Open = 0, MostOpen = 0;
  int ClosedByTheGuard = 0;  // boxes whose condition never came

  void Warning(QWidget* AParent, const QString& AText) override {
    MostOpen = std::max(MostOpen, ++Open);
    TFakeDialogs::Warning(AParent, AText);
    if (!WaitUntil(CloseWhen)) ++ClosedByTheGuard;
    --Open;
  }
};

// Failures that come while a warning box is open wait for it: one box at a
// time, each failure in its own.
TEST_F(MainWindowConvertTest, FailureBoxesComeOneAtATime) {
  TModalDialogs dialogs;
  Window = std::make_unique<TForm1>(Options, dialogs, Actions, nullptr, std::make_unique<TScriptedConverter>(Script));
  AddJob("a.wav", MakePlan({}, false, {}, "first"));
  AddJob("b.wav", MakePlan({}, true, {}, "second"));
  // The first box stays open until the run has ended and its reports are in:
  // the second task fails only once a box is open.
  dialogs.CloseWhen = [&] {
    Script.Release("b.wav");
    return Window->ConvertState() == csFinished;
  };
  Start();
  ASSERT_TRUE(WaitUntil([&] { return dialogs.Shown.size() == 2 && dialogs.Open == 0; }));
  EXPECT_EQ(dialogs.MostOpen, 1);
  EXPECT_EQ(dialogs.ClosedByTheGuard, 0);
  QStringList shown = dialogs.Shown;
  shown.sort();
  EXPECT_EQ(shown, (QStringList{"warning " + In + "/a.wav\nfirst", "warning " + In + "/b.wav\nsecond"}));
  EXPECT_EQ(Cell(0, colProgress), "失败");
  EXPECT_EQ(Cell(1, colProgress), "失败");
  Window.reset();
}

// A job whose input went away after it was added cannot get its task at
// Start: its error block, a warning and "N/A"; the other jobs convert, and
// their reports reach their own rows.
TEST_F(MainWindowConvertTest, AJobWithoutItsInputKeepsTheOthersRunning) {
  AddJob("a.wav");
  AddJob("b.wav");
  AddJob("c.wav", MakePlan({{2000000, 4000000, 1000, 10}}, true));
  ASSERT_TRUE(QFile::remove(In + "/b.wav"));
  Start();
  ASSERT_TRUE(WaitUntil([&] { return Cell(2, colProgress) == "50%"; }));
  EXPECT_EQ(Cell(1, colProgress), "N/A");
  ASSERT_EQ(Dialogs.Shown.size(), 1);
  EXPECT_TRUE(Dialogs.Shown[0].startsWith("warning ***File open error: ")) << Dialogs.Shown[0].toStdString();
  const QString log = Find<QPlainTextEdit>("mmoLog")->toPlainText();
  EXPECT_TRUE(log.contains("\n\n***File open error: ")) << log.toStdString();
  Script.Release("c.wav");
  ASSERT_TRUE(WaitForState(csFinished));
  EXPECT_TRUE(WaitForCell(0, colProgress, "100%"));
  EXPECT_EQ(Cell(1, colProgress), "N/A");
  EXPECT_TRUE(WaitForCell(2, colProgress, "100%"));
  EXPECT_EQ(Window->Cinexa().TasksCount(), 2);
}

// No two jobs write one file, and none writes over an input: at Start a
// taken output name gets the lowest free "_N".
TEST_F(MainWindowConvertTest, StartGivesEveryJobItsOwnOutput) {
  AddJob("a.wav");
  AddJob("b.wav", {}, "a.wav");
  AddJob("c.wav", {}, "c.wav");
  AddJob("d.wav", {}, "d.mp3");
  // The inputs' folder becomes the output folder: a's and c's outputs would be
  // their inputs, b's another job's input.
  ASSERT_NO_FATAL_FAILURE(ChooseOutputFolder(In));
  Start();
  ASSERT_TRUE(WaitForState(csFinished));
  EXPECT_EQ(Cell(0, colOutputFile), "a_1.wav");
  EXPECT_EQ(Cell(1, colOutputFile), "a_2.wav");
  EXPECT_EQ(Cell(2, colOutputFile), "c_1.wav");
  EXPECT_EQ(Cell(3, colOutputFile), "d.mp3");
}

// A name in the output folder that is the job's input under another name (a
// hard link, a link, the input's folder mounted there, another spelling on a
// FAT card) is taken too: with the real converter, Start converts to the next
// free name and the input stays as it was.
TEST_F(MainWindowConvertTest, StartNeverWritesOverAnInputUnderAnotherName) {
  TMediaSpec spec;
  spec.Duration = 0.2;
  spec.Audio.push_back({.Codec = "pcm_s16le", .SampleRate = 8000, .Channels = 1});
  QString error;
  const QString source = Dir.File("source.wav");
  ASSERT_TRUE(MakeMedia(source, spec, error)) << error.toStdString();
  for (TSecondName kind : {snHardLink, snSymLink, snBindMount, snOtherCase}) {
    SCOPED_TRACE(SecondNameText(kind));
    TTempDir dir;
    const TTwoNames names(dir, kind, source, "a.wav");
    if (names.SkipNoted()) continue;
    Window.reset();
    Window = std::make_unique<TForm1>(Options, Dialogs, Actions);
    In = QFileInfo(names.File()).path();
    const QString out = QFileInfo(names.Second()).path(), output = QFileInfo(names.Second()).fileName();
    AddJob("a.wav", {}, output);
    ASSERT_NO_FATAL_FAILURE(ChooseOutputFolder(out));
    const QByteArray bytes = FileBytes(names.File());
    Start();
    ASSERT_TRUE(WaitForState(csFinished));
    const QString renamed = ReplaceNameExtension(output, "").append("_1").append(NameExtension(output));
    EXPECT_EQ(Cell(0, colOutputFile), renamed);
    EXPECT_TRUE(WaitForCell(0, colProgress, "100%"));
    EXPECT_EQ(FileBytes(names.File()), bytes);
    const TMediaCheck check = CheckMedia(out + '/' + renamed);
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_NEAR(check.Duration, 0.2, 0.05);
  }
  Window.reset();
}

// A file that takes a job's output name after the job was added: without
// overwriting, the real run keeps it and converts to the next free name,
// which the row shows; with overwriting, the finished run replaces it.
TEST_F(MainWindowConvertTest, AFileThatTookTheNameAfterTheAddIsKeptWithoutOverwriting) {
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "直接覆盖输出文件" : "自动重命名输出文件");
    Options.SetOverwriteFile(overwrite);
    OpenWindow();
    TTempDir dir;
    const QString out = QString::fromStdString(dir.Path().string());
    ASSERT_NO_FATAL_FAILURE(ChooseOutputFolder(out));
    AddJob("a.wav");
    const QByteArray input = FileBytes(In + "/a.wav");
    WriteFile(out + "/a.wav", "taken after the add");
    Start();
    ASSERT_TRUE(WaitForState(csFinished));
    EXPECT_TRUE(WaitForCell(0, colProgress, "100%"));
    const QString used = overwrite ? "a.wav" : "a_1.wav";
    EXPECT_EQ(Cell(0, colOutputFile), used);
    EXPECT_EQ(FileBytes(In + "/a.wav"), input);
    if (!overwrite) {
      EXPECT_EQ(FileBytes(out + "/a.wav"), "taken after the add");
    }
    const TMediaCheck check = CheckMedia(out + '/' + used);
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_NEAR(check.Duration, 0.1, 0.05);
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden),
              overwrite ? QStringList{"a.wav"} : QStringList({"a.wav", "a_1.wav"}));
    Window.reset();
  }
}

// Two inputs whose names differ in case only (Case.wav of 0.2 s, case.wav
// of 0.4 s), converted with 直接覆盖输出文件 on into a folder that takes such
// names for one (FAT, exFAT: played) and holds an earlier CASE.wav: both
// rows finish and both outputs stay, the one put in place second under the
// next free name, which its row shows; the earlier file is replaced, as
// overwriting asks. One task at a time and two at once.
TEST_F(MainWindowConvertTest, OutputsWhoseNamesDifferInCaseOnlyBothStay) {
  const struct {
    const char* Name;
    double Duration;
  } inputs[] = {{"Case.wav", 0.2}, {"case.wav", 0.4}};
  for (const auto& input : inputs) {
    TMediaSpec spec;
    spec.Duration = input.Duration;
    spec.Audio.push_back({.Codec = "pcm_s16le", .SampleRate = 8000, .Channels = 1});
    QString error;
    ASSERT_TRUE(MakeMedia(In + '/' + input.Name, spec, error)) << error.toStdString();
  }
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads == 1 ? "one task at a time" : "two at once");
    Options.SetOverwriteFile(true);
    Options.SetThreadCount(threads);
    OpenWindow();
    TTempDir dir;
    const QString out = QString::fromStdString(dir.Path().string());
    ASSERT_NO_FATAL_FAILURE(ChooseOutputFolder(out));
    WriteFile(out + "/CASE.wav", "the user's own file");
    for (const auto& input : inputs) AddJob(input.Name);
    TPlayedFileSystem fileSystem;
    fileSystem.IgnoreCaseIn(out);
    Start();
    ASSERT_TRUE(WaitForState(csFinished));
    QStringList shown;
    for (int row = 0; row < 2; ++row) {
      EXPECT_TRUE(WaitForCell(row, colProgress, "100%")) << Dialogs.Shown.join('\n').toStdString();
      shown << Cell(row, colOutputFile);
    }
    // Each row's file is the folder's entry of that name, ignoring case, and
    // lasts as long as its input.
    const QStringList files = QDir(out).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(files.size(), 2) << files.join(", ").toStdString();
    EXPECT_EQ(shown.filter(QRegularExpression("^[Cc]ase_1\\.wav$")).size(), 1) << shown.join(", ").toStdString();
    for (int row = 0; row < 2; ++row) {
      const QStringList entry = files.filter(QRegularExpression(
          "^" + QRegularExpression::escape(shown[row]) + "$", QRegularExpression::CaseInsensitiveOption));
      ASSERT_EQ(entry.size(), 1) << shown[row].toStdString();
      const TMediaCheck check = CheckMedia(out + '/' + entry[0]);
      ASSERT_TRUE(check.Opened) << check.Error;
      EXPECT_NEAR(check.Duration, inputs[row].Duration, 0.05) << shown[row].toStdString();
    }
    Window.reset();
  }
}

// Without overwriting, a stopped run keeps its part under the clean name;
// the next Start of the same rows replaces that part (the row's own file),
// unless the file there changed since the stop: one put there by someone
// else, or the part written to, is kept, and the new file takes the next
// free name, which the row shows.
TEST_F(MainWindowConvertTest, ARestartedRowReplacesOnlyItsOwnStoppedPart) {
  Options.SetOverwriteFile(false);
  Options.SetThreadCount(3);
  OpenWindow();
  TTempDir dir;
  const QString out = QString::fromStdString(dir.Path().string());
  ASSERT_NO_FATAL_FAILURE(ChooseOutputFolder(out));
  TMediaSpec spec;
  spec.Duration = 30;
  spec.Audio.push_back({.Codec = "pcm_s16le", .SampleRate = 8000, .Channels = 1});
  QString error;
  ASSERT_TRUE(MakeMedia(In + "/long.wav", spec, error)) << error.toStdString();
  const struct {
    const char* Output;
    std::function<void(const QString&)> AfterTheStop;
    const char* Restarted;
  } cases[] = {
      {"untouched.wav", {}, "untouched.wav"},
      {"replaced.wav",
       [](const QString& AFile) {
         WriteFile(AFile + ".new", "someone else's file");
         ASSERT_TRUE(QFile::remove(AFile));
         ASSERT_TRUE(QFile::rename(AFile + ".new", AFile));
       },
       "replaced_1.wav"},
      {"appended.wav",
       [](const QString& AFile) {
         QFile file(AFile);
         ASSERT_TRUE(file.open(QIODevice::Append));
         file.write("someone else's bytes");
       },
       "appended_1.wav"},
  };
  for (const auto& c : cases) {
    AddJob("long.wav", {}, c.Output);
    // At the input's own pace: thirty seconds, far longer than the way to the stop.
    Jobs().InputOptions(Jobs().rowCount() - 1).ExtOptions = QStringLiteral("re=1\n");
  }
  Window->Cinexa().SetProgressInterval(100);
  Start();
  ASSERT_TRUE(WaitUntil([&] {
    for (int row = 0; row < Jobs().rowCount(); ++row)
      if (ProgressPercent(Cell(row, colProgress)).value_or(0) < 2) return false;
    return true;
  }));
  Action("actStop")->trigger();
  ASSERT_TRUE(WaitForState(csStopped));
  std::map<QString, QByteArray> kept;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Output);
    const QString file = out + '/' + c.Output;
    ASSERT_EQ(Cell(static_cast<int>(&c - cases), colOutputFile), c.Output);
    const TMediaCheck part = CheckMedia(file);
    ASSERT_TRUE(part.Opened) << part.Error;
    EXPECT_LT(part.Duration, 29.0);
    if (c.AfterTheStop) c.AfterTheStop(file);
    kept[c.Output] = FileBytes(file);
  }

  for (int row = 0; row < Jobs().rowCount(); ++row) Jobs().InputOptions(row).ExtOptions.clear();
  Start();
  ASSERT_TRUE(WaitForState(csFinished));
  QStringList left;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Output);
    const int row = static_cast<int>(&c - cases);
    EXPECT_TRUE(WaitForCell(row, colProgress, "100%"));
    EXPECT_EQ(Cell(row, colOutputFile), c.Restarted);
    const TMediaCheck whole = CheckMedia(out + '/' + c.Restarted);
    ASSERT_TRUE(whole.Opened) << whole.Error;
    EXPECT_NEAR(whole.Duration, 30.0, 0.1);
    if (c.AfterTheStop) {
      EXPECT_EQ(FileBytes(out + '/' + c.Output), kept[c.Output]);
      left << c.Output;
    }
    left << c.Restarted;
  }
  left.sort();
  EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), left);
  Window.reset();
}

// The name a row's output takes when a file takes its name during the run:
// the next one free by the program's rule, past the files there and the
// other rows' outputs.
TEST(StartOutputNamerTest, GivesTheNextFreeName) {
  TTempDir dir;
  const QString folder = QString::fromStdString(dir.Path().string());
  TJobTableModel jobs;
  for (const char* name : {"a.wav", "a_1.wav"}) {
    TJob job;
    job.Cells[colInputFile] = folder + "/in/" + name;
    job.Cells[colOutputFile] = name;
    jobs.AddJob(job);
  }
  const QStringList outputs = SettleStartOutputs(jobs, folder, false);
  ASSERT_EQ(outputs, QStringList({folder + "/a.wav", folder + "/a_1.wav"}));
  const TOutputNamer namer = StartOutputNamers(jobs, folder, outputs).at(0);
  WriteFile(folder + "/a.wav", "taken during the run");
  EXPECT_EQ(namer(outputs[0]), folder + "/a_2.wav");
  WriteFile(folder + "/a_2.wav", "taken too");
  EXPECT_EQ(namer(outputs[0]), folder + "/a_3.wav");
}

// A name that the run found taken (its folder takes it for the name of a
// file the run put there, as FAT takes names that differ in case only) is
// never given again, though the program sees no file under it.
TEST(StartOutputNamerTest, ANameTheRunFoundTakenIsNotGivenAgain) {
  TTempDir dir;
  const QString folder = QString::fromStdString(dir.Path().string());
  TJobTableModel jobs;
  TJob job;
  job.Cells[colInputFile] = folder + "/in/case.wav";
  job.Cells[colOutputFile] = "case.wav";
  jobs.AddJob(job);
  const QStringList outputs = SettleStartOutputs(jobs, folder, true);
  ASSERT_EQ(outputs, QStringList{folder + "/case.wav"});
  const TOutputNamer namer = StartOutputNamers(jobs, folder, outputs).at(0);
  EXPECT_EQ(namer(outputs[0]), folder + "/case_1.wav");
  EXPECT_EQ(namer(folder + "/case_1.wav"), folder + "/case_2.wav");
}

// A row whose name the add numbered (clip.wav was there: clip_1.wav) goes on
// with the number of its input's stem when its name is taken at Start or
// during the run: clip_2.wav, then clip_3.wav; never clip_1_1.wav.
TEST(StartOutputNamerTest, ANumberedNameGoesOnWithTheInputsStem) {
  TTempDir dir;
  const QString folder = QString::fromStdString(dir.Path().string());
  WriteFile(folder + "/clip.wav", "there when the job was added");
  TJobTableModel jobs;
  TJob job;
  job.Cells[colInputFile] = folder + "/in/clip.wav";
  job.Cells[colOutputFile] = "clip_1.wav";
  jobs.AddJob(job);
  QStringList outputs = SettleStartOutputs(jobs, folder, false);
  ASSERT_EQ(outputs, QStringList{folder + "/clip_1.wav"});
  const TOutputNamer namer = StartOutputNamers(jobs, folder, outputs).at(0);
  WriteFile(folder + "/clip_1.wav", "taken during the run");
  EXPECT_EQ(namer(outputs[0]), folder + "/clip_2.wav");

  WriteFile(folder + "/clip_2.wav", "taken before the next Start");
  outputs = SettleStartOutputs(jobs, folder, false);
  EXPECT_EQ(outputs, QStringList{folder + "/clip_3.wav"});
  EXPECT_EQ(jobs.Cell(0, colOutputFile), "clip_3.wav");
}

// More jobs than the 501 slots of old: every row gets its task and its report.
TEST_F(MainWindowConvertTest, ManyJobsAllFinish) {
  constexpr int Count = 505;
  Options.SetThreadCount(4);
  for (int i = 0; i < Count; ++i) AddJob("j.wav", {}, QString("j%1.wav").arg(i));
  Start();
  ASSERT_TRUE(WaitForState(csFinished));
  EXPECT_EQ(Window->Cinexa().TasksCount(), Count);
  EXPECT_TRUE(WaitUntil([&] {
    for (int row = 0; row < Count; ++row)
      if (Cell(row, colProgress) != "100%") return false;
    return true;
  }));
}

// Closing while tasks convert stops them before the window goes: no action
// for the end of the work, no warning, and no thread of the run is left.
TEST_F(MainWindowConvertTest, ClosingWhileConvertingStopsTheTasks) {
  Options.SetAfterDone(adPowerOff);
  MakeWindow();
  AddJob("a.wav", MakePlan({}, true, {}, "stopped"));
  AddJob("b.wav", Gated());
  AddJob("c.wav", Gated());
  Start();
  ASSERT_TRUE(WaitForStarts(2));
  EXPECT_GT(RunThreads(), 0);
  Window->close();
  EXPECT_TRUE(Script.Locked([&] { return Script.Running == 0; }));
  for (int i = 0; i < 20; ++i) PumpMessages();
  EXPECT_EQ(Actions.Done, QStringList());
  EXPECT_EQ(Dialogs.Shown, QStringList());
  EXPECT_EQ(Window->ConvertState(), csConverting);
  EXPECT_TRUE(WaitUntil([&] { return RunThreads() == 0; })) << RunThreads();
  Window.reset();
  EXPECT_TRUE(WaitUntil([&] { return RunThreads() == 0; })) << RunThreads();
  EXPECT_EQ(Actions.Done, QStringList());
}

// While closing waits for the tasks to stop, the window takes no input (a
// click on a row selects nothing, so no preview opens) and shows the busy
// cursor; afterwards the cursor is the window's own again.
TEST_F(MainWindowConvertTest, ClosingTakesNoInputWhileTheTasksStop) {
  TPlan held = Gated();
  held.HoldStop = true;
  AddJob("a.wav", held);
  AddJob("b.wav", Gated());
  AddJob("c.wav", Gated());
  Window->show();
  Start();
  ASSERT_TRUE(WaitForStarts(2));
  auto* list = Find<TJobTableView>("lvFiles");
  ASSERT_EQ(list->SelectedRow(), -1);
  const QPoint row1 = list->visualRect(Jobs().index(1, colInputFile)).center();
  ASSERT_FALSE(row1.isNull());

  // Runs inside the close's wait: task a holds the stop until it is released here.
  bool ran = false;
  Qt::CursorShape cursor = Qt::ArrowCursor;
  QTimer::singleShot(0, Window.get(), [&] {
    ran = true;
    cursor = QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor;
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, row1, list->viewport()->mapToGlobal(row1), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(list->viewport(), &event);
    }
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(list, &key);
    Script.Release("a.wav#stop");
  });
  Window->close();
  EXPECT_TRUE(ran);
  EXPECT_EQ(cursor, Qt::BusyCursor);
  EXPECT_EQ(list->SelectedRow(), -1);
  EXPECT_TRUE(Script.Locked([&] { return Script.Running == 0; }));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // The same click reaches a window that is not closing.
  Window.reset();
  MakeWindow();
  AddJob("a.wav");
  AddJob("b.wav");
  Window->show();
  auto* other = Find<TJobTableView>("lvFiles");
  const QPoint second = other->visualRect(Jobs().index(1, colInputFile)).center();
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, second, other->viewport()->mapToGlobal(second), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(other->viewport(), &event);
  }
  EXPECT_EQ(other->SelectedRow(), 1);
}

// A clip of AName in AFolder (1 s, 160 x 120 with a tone).
QString MakeClip(const QString& AFolder, const QString& AName) {
  TMediaSpec spec;
  spec.Video = TVideoSpec{};
  spec.Audio = {TAudioSpec{}};
  QString error;
  const QString file = AFolder + '/' + AName;
  EXPECT_TRUE(MakeMedia(file, spec, error)) << error.toStdString();
  return file;
}

// What a task converts to, from its output record (not its file name).
QString RecordText(const TOutputOptions& A) {
  return QStringLiteral("v=%1/%2 tag=%3 vb=%4 r=%5 s=%6 aspect=%7 a=%8 ac=%9 ar=%10 ab=%11 novideo=%12 "
                        "target=%13 norm=%14")
      .arg(A.VideoCodec, A.VideoPreset, A.VideoTag)
      .arg(A.VideoBitrate)
      .arg(A.FrameRate, A.FrameSize, A.FrameAspectRatio, A.AudioCodec)
      .arg(A.AudioChannels)
      .arg(A.AudioSampleRate)
      .arg(A.AudioBitrate)
      .arg(A.DisableVideo)
      .arg(int(A.TargetType))
      .arg(int(A.NormType));
}

// Files added at once, no row clicked (the add selects the last one): at
// Start every task gets what the panel showed when they were added, the
// format's no-video flag, target and norm included, and the boxes' values
// where they differ from the format's own (高清H264: 29.97 and 192 kbps over
// 25 and 256 kbps).
TEST_F(MainWindowConvertTest, EveryTaskGetsWhatThePanelShowed) {
  const struct {
    const char* What;
    int Category, Format;
    int Files;
    bool ByFolder;
    std::function<void(const TOutputOptions&)> Check;
  } cases[] = {
      {"OGG", 8, 5, 3, false,
       [](const TOutputOptions& A) {
         EXPECT_TRUE(A.DisableVideo);
         EXPECT_EQ(A.TargetType, ttIgnore);
       }},
      {"M4A", 8, 4, 3, true,
       [](const TOutputOptions& A) {
         EXPECT_TRUE(A.DisableVideo);
         EXPECT_EQ(A.TargetType, ttIgnore);
       }},
      {"VCD", 7, 13, 3, false,
       [](const TOutputOptions& A) {
         EXPECT_FALSE(A.DisableVideo);
         EXPECT_EQ(A.TargetType, ttVCD);
         EXPECT_EQ(A.NormType, ntPAL);
         // The target gives a VCD's size and rates (the boxes show them greyed).
         EXPECT_EQ(A.FrameSize, "");
         EXPECT_EQ(A.VideoBitrate, -1);
       }},
      {"高清H264", 9, 2, 6, true,
       [](const TOutputOptions& A) {
         EXPECT_EQ(A.VideoCodec, "libx264");
         EXPECT_EQ(A.FrameSize, "1280*720");
         EXPECT_EQ(A.VideoBitrate, 1200000);
         EXPECT_EQ(A.FrameRate, "29.97");
         EXPECT_EQ(A.AudioBitrate, 192000);
         EXPECT_EQ(A.AudioSampleRate, 48000);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    MakeWindow();
    {
      std::lock_guard lock(Script.Lock);
      Script.Starts.clear();
      Script.Records.clear();
    }
    const QString folder = Dir.File(QString::fromUtf8(c.What));
    QDir().mkpath(folder);
    QStringList files;
    for (int i = 0; i < c.Files; ++i) files << MakeClip(folder, QStringLiteral("clip%1.mkv").arg(i));
    Find<TOfficeComboBox>("bsSkinOfficeComboBox2")->SetItemIndex(c.Category);
    Find<TOfficeComboBox>("bsSkinOfficeComboBox1")->SetItemIndex(c.Format);
    if (c.ByFolder) {
      Dialogs.FolderAnswers.push_back(folder);
      Window->Button12Click();
    } else {
      Dialogs.FileAnswers.push_back(files);
      Window->Button8Click();
    }
    ASSERT_TRUE(WaitUntil([&] { return !Window->Adding(); }));
    ASSERT_EQ(Jobs().rowCount(), c.Files);
    EXPECT_EQ(Find<TJobTableView>("lvFiles")->SelectedRow(), c.Files - 1);
    Start();
    ASSERT_TRUE(WaitForState(csFinished));
    std::map<QString, TOutputOptions> records;
    {
      std::lock_guard lock(Script.Lock);
      records = Script.Records;
    }
    ASSERT_EQ(records.size(), static_cast<size_t>(c.Files));
    const QString first = RecordText(records.begin()->second);
    for (const auto& [input, record] : records) {
      SCOPED_TRACE(input.toStdString());
      c.Check(record);
      EXPECT_EQ(RecordText(record), first);
    }
  }
}

// ---------------------------------------------------------------------------
// A real run on an X server, as a user would make it.

// The real engine, counting the conversions that run at once.
class TCountingEngine : public TFFmpeg {
public:
  TCountingEngine(int AMaxFiles, std::atomic<int>& ARunning, std::atomic<int>& AMost)
      : TFFmpeg(AMaxFiles), FRunning(ARunning), FMost(AMost) {}
  ~TCountingEngine() override { StopAndWait(); }

protected:
  void Transcode() override {
    const int running = ++FRunning;
    for (int most = FMost; running > most && !FMost.compare_exchange_weak(most, running);) {
    }
    struct TEnd {
      std::atomic<int>& Running;
      ~TEnd() { --Running; }
    } end{FRunning};
    TFFmpeg::Transcode();
  }

private:
  std::atomic<int>& FRunning;
  std::atomic<int>& FMost;
};

class TCountingConverter : public TFFmpegVCL {
public:
  ~TCountingConverter() override { Shutdown(); }
  std::atomic<int> Running{0};
  std::atomic<int> Most{0};

protected:
  std::unique_ptr<TFFmpeg> NewEngine(int AMaxFiles) override {
    return std::make_unique<TCountingEngine>(AMaxFiles, Running, Most);
  }
};

void Pick(QComboBox* ABox, const QString& AText) {
  const int index = ABox->findText(AText);
  ASSERT_GE(index, 0) << AText.toStdString();
  ABox->setCurrentIndex(index);
  emit ABox->activated(index);
}

// "hh:mm:ss" as seconds.
int Seconds(const QString& ATime) {
  const QStringList parts = ATime.split(':');
  if (parts.size() != 3) return -1;
  return parts[0].toInt() * 3600 + parts[1].toInt() * 60 + parts[2].toInt();
}

// clip1.mkv, clip2.mkv and clip3.mkv in AFolder: ASeconds of 320x240 MPEG-4
// with MP2 sound each; the names of those made.
QStringList MakeClips(const QString& AFolder, double ASeconds) {
  QStringList files;
  for (const char* name : {"clip1.mkv", "clip2.mkv", "clip3.mkv"}) {
    TMediaSpec spec;
    spec.Duration = ASeconds;
    spec.Video = TVideoSpec{.Codec = "mpeg4", .Width = 320, .Height = 240};
    spec.Audio.push_back({.Codec = "mp2", .SampleRate = 48000, .Channels = 2});
    QString error;
    if (MakeMedia(AFolder + '/' + name, spec, error))
      files << AFolder + '/' + name;
    else
      ADD_FAILURE() << error.toStdString();
  }
  return files;
}

// Three 10-s clips and a text file, added with the add-several command, go to
// AVI ("电脑视频") with two tasks at once, started from the toolbar.
TEST(MainWindowRealRunTest, ThreeClipsToAviWithTwoTasksAtOnce) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
  LoadMediaLibraries();
  TTempDir dir;
  const QString in = dir.File("clips");
  QDir().mkpath(in);
  QStringList files = MakeClips(in, 10);
  ASSERT_EQ(files.size(), 3);
  files << in + "/notes.txt";
  {
    QFile notes(files.back());
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not a clip\n");
  }

  QFile::remove(TOptions::SettingsFileName());
  TOptions options;
  options.SetThreadCount(2);
  options.SetAfterDone(adOpenFolder);
  TFakeDialogs dialogs;
  const QString record = dir.File("actions.log");
  TRecordingActions actions(record);
  auto converter = std::make_unique<TCountingConverter>();
  TCountingConverter& counting = *converter;
  TForm1 window(options, dialogs, actions, nullptr, std::move(converter));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QString out = window.FileOutPutPath();

  Pick(window.findChild<QComboBox*>("bsSkinOfficeComboBox2"), "电脑视频");
  Pick(window.findChild<QComboBox*>("bsSkinOfficeComboBox1"), "AVI - 音频视频交错格式(*.avi)");
  dialogs.FileAnswers.push_back(files);
  window.Button8Click();
  ASSERT_TRUE(WaitUntil([&] { return !window.Adding(); }));
  TJobTableModel& jobs = window.JobTable();
  ASSERT_EQ(jobs.rowCount(), 3);
  EXPECT_TRUE(window.findChild<QPlainTextEdit*>("mmoLog")->toPlainText().contains("***File load error: "));

  // Reports come often enough to see two rows converting at once.
  window.Cinexa().SetProgressInterval(100);
  auto* toolbar = window.findChild<QToolBar*>("bsSkinToolBar2");
  auto* start = qobject_cast<QToolButton*>(toolbar->widgetForAction(window.findChild<QAction*>("actStart")));
  ASSERT_NE(start, nullptr);
  start->click();
  int mostConverting = 0;
  ASSERT_TRUE(WaitUntil([&] {
    int converting = 0;
    for (int row = 0; row < jobs.rowCount(); ++row) {
      const std::optional<int> percent = ProgressPercent(jobs.Cell(row, colProgress));
      if (percent && *percent < 100) ++converting;
    }
    mostConverting = std::max(mostConverting, converting);
    return window.ConvertState() == csFinished;
  }));
  EXPECT_TRUE(WaitUntil([&] {
    for (int row = 0; row < jobs.rowCount(); ++row)
      if (jobs.Cell(row, colProgress) != "100%") return false;
    return true;
  }));
  EXPECT_EQ(counting.Most, 2);
  EXPECT_EQ(mostConverting, 2);

  for (int row = 0; row < jobs.rowCount(); ++row) {
    SCOPED_TRACE(jobs.Cell(row, colInputFile).toStdString());
    const QString encoded = jobs.Cell(row, colEncodedTime);
    EXPECT_LE(std::abs(Seconds(encoded) - 10), 1) << encoded.toStdString();
    const QString output = out + '/' + jobs.Cell(row, colOutputFile);
    EXPECT_EQ(NameExtension(output), ".avi");
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << output.toStdString() << " " << check.Error.toStdString();
    EXPECT_EQ(check.Format, "avi");
    EXPECT_EQ(check.DecodeErrors(), 0);
    const auto video = check.OfType(AVMEDIA_TYPE_VIDEO);
    const auto audio = check.OfType(AVMEDIA_TYPE_AUDIO);
    ASSERT_EQ(video.size(), 1u);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(video[0]->Codec, "mpeg4");
    EXPECT_EQ(video[0]->CodecTag, MKTAG('X', 'V', 'I', 'D'));
    EXPECT_DOUBLE_EQ(video[0]->FrameRate, 25.0);
    EXPECT_NEAR(video[0]->Duration(), 10.0, 0.04);
    EXPECT_EQ(audio[0]->Codec, "mp3");
    EXPECT_EQ(audio[0]->SampleRate, 44100);
    EXPECT_EQ(audio[0]->Channels, 2);
    // Every sample of the clip's sound: AVI plays the MP3 encoder's start
    // delay (1105 samples) in front of it, and at the end comes at most one
    // MP3 frame of padding.
    const TMediaCheck input = CheckMedia(jobs.Cell(row, colInputFile));
    ASSERT_EQ(input.OfType(AVMEDIA_TYPE_AUDIO).size(), 1u);
    const double added = audio[0]->Duration() - input.OfType(AVMEDIA_TYPE_AUDIO)[0]->Duration();
    EXPECT_GE(added, 1105.0 / 44100 - 0.001);
    EXPECT_LE(added, (1105.0 + 1152) / 44100);
  }

  QFile log(record);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(log.readAll()), "open-folder " + out + "\n");

  const QString folder = QStringLiteral(BRIVANO_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  EXPECT_TRUE(window.grab().save(folder + "/MainWindowConverted.png"));
}

// Closing the window while real tasks convert, in overwrite mode: the run
// over an earlier file leaves that file as it was, the one on a free name
// keeps its playable part, and no temporary is left.
TEST(MainWindowRealRunTest, ClosingDuringARunKeepsTheEarlierFile) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
  LoadMediaLibraries();
  TTempDir dir;
  const QString in = dir.File("clips"), out = dir.File("out");
  QDir().mkpath(in);
  QDir().mkpath(out);
  TMediaSpec spec;
  spec.Duration = 10;
  spec.Audio.push_back({.Codec = "pcm_s16le", .SampleRate = 8000, .Channels = 1});
  QString error;
  ASSERT_TRUE(MakeMedia(in + "/long.wav", spec, error)) << error.toStdString();
  const QByteArray input = FileBytes(in + "/long.wav");
  WriteFile(out + "/earlier.wav", "the user's own file");

  QFile::remove(TOptions::SettingsFileName());
  TOptions options;
  options.SetThreadCount(2);
  options.SetOverwriteFile(true);
  options.SetAfterDone(adNothing);
  TFakeDialogs dialogs;
  TFakeActions actions;
  auto window = std::make_unique<TForm1>(options, dialogs, actions);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  dialogs.FolderAnswers.push_back(out);
  window->findChild<QPushButton*>("bsSkinButton5")->click();
  ASSERT_EQ(window->FileOutPutPath(), out);
  TJobTableModel& jobs = window->JobTable();
  for (const char* output : {"earlier.wav", "free.wav"}) {
    TJob job;
    job.Cells[colInputFile] = in + "/long.wav";
    job.Cells[colDuration] = "00:00:10";
    job.Cells[colFileSize] = "0MB";
    job.Cells[colOutputFile] = output;
    job.Cells[colTaskNo] = QString::number(jobs.rowCount() + 1);
    job.Cells[colAudioCodec] = "pcm_s16le";
    job.Cells[colVideoBitrate] = "-1000";
    job.Cells[colAudioBitrate] = "-1000";
    job.Cells[colNoVideo] = "True";
    jobs.AddJob(job);
    // At the input's own pace: ten seconds, far longer than the way to the first report.
    jobs.InputOptions(jobs.rowCount() - 1).ExtOptions = QStringLiteral("re=1\n");
  }
  window->Cinexa().SetProgressInterval(100);
  window->findChild<QAction*>("actStart")->trigger();
  ASSERT_TRUE(WaitUntil([&] {
    for (int row = 0; row < 2; ++row)
      if (ProgressPercent(jobs.Cell(row, colProgress)).value_or(0) < 5) return false;
    return true;
  }));
  window->close();
  window.reset();
  EXPECT_EQ(FileBytes(in + "/long.wav"), input);
  EXPECT_EQ(FileBytes(out + "/earlier.wav"), "the user's own file");
  EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList({"earlier.wav", "free.wav"}));
  const TMediaCheck check = CheckMedia(out + "/free.wav");
  ASSERT_TRUE(check.Opened) << check.Error;
  EXPECT_GT(check.Duration, 0.0);
  EXPECT_LT(check.Duration, 9.0);
}

// Three clips added at once, no row clicked, to OGG and M4A (sound only) and
// to VCD, each started from the toolbar: every output is what the format
// gives, the rows that were never selected like the selected one.
TEST(MainWindowRealRunTest, ThreeClipsAddedAtOnceToSoundAndDiscFormats) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
  LoadMediaLibraries();
  TTempDir dir;
  const QString in = dir.File("clips");
  QDir().mkpath(in);
  QStringList files = MakeClips(in, 2);
  ASSERT_EQ(files.size(), 3);

  const struct {
    const char* Category;
    const char* Format;
    const char* Demuxer;
    std::function<void(const TMediaCheck&)> Check;
  } cases[] = {
      {"经典音频", "OGG - Ogg Vorbis音频格式(*.ogg)", "ogg",
       [](const TMediaCheck& A) {
         EXPECT_TRUE(A.OfType(AVMEDIA_TYPE_VIDEO).empty());
         ASSERT_EQ(A.OfType(AVMEDIA_TYPE_AUDIO).size(), 1u);
         EXPECT_EQ(A.OfType(AVMEDIA_TYPE_AUDIO)[0]->Codec, "vorbis");
       }},
      {"经典音频", "M4A - MPEG-4音频格式(*.m4a)", "mov,mp4,m4a,3gp,3g2,mj2",
       [](const TMediaCheck& A) {
         EXPECT_TRUE(A.OfType(AVMEDIA_TYPE_VIDEO).empty());
         ASSERT_EQ(A.OfType(AVMEDIA_TYPE_AUDIO).size(), 1u);
         EXPECT_EQ(A.OfType(AVMEDIA_TYPE_AUDIO)[0]->Codec, "aac");
       }},
      {"电脑视频", "VCD - 视频格式(*.mpg)", "mpeg",
       [](const TMediaCheck& A) {
         // A PAL VCD, in its packs (plain MPEG-1 files have 2048-byte ones).
         EXPECT_EQ(A.FileSize % 2324, 0) << A.FileSize;
         ASSERT_EQ(A.OfType(AVMEDIA_TYPE_VIDEO).size(), 1u);
         ASSERT_EQ(A.OfType(AVMEDIA_TYPE_AUDIO).size(), 1u);
         EXPECT_EQ(A.OfType(AVMEDIA_TYPE_VIDEO)[0]->Codec, "mpeg1video");
         EXPECT_EQ(A.OfType(AVMEDIA_TYPE_VIDEO)[0]->Width, 352);
         EXPECT_EQ(A.OfType(AVMEDIA_TYPE_VIDEO)[0]->Height, 288);
         EXPECT_DOUBLE_EQ(A.OfType(AVMEDIA_TYPE_VIDEO)[0]->FrameRate, 25.0);
         EXPECT_EQ(A.OfType(AVMEDIA_TYPE_AUDIO)[0]->Codec, "mp2");
         EXPECT_EQ(A.OfType(AVMEDIA_TYPE_AUDIO)[0]->SampleRate, 44100);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Format);
    QFile::remove(TOptions::SettingsFileName());
    TOptions options;
    options.SetThreadCount(3);
    options.SetAfterDone(adNothing);
    TFakeDialogs dialogs;
    TFakeActions actions;
    TForm1 window(options, dialogs, actions);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QString out = window.FileOutPutPath();
    Pick(window.findChild<QComboBox*>("bsSkinOfficeComboBox2"), c.Category);
    Pick(window.findChild<QComboBox*>("bsSkinOfficeComboBox1"), c.Format);
    dialogs.FileAnswers.push_back(files);
    window.Button8Click();
    ASSERT_TRUE(WaitUntil([&] { return !window.Adding(); }));
    TJobTableModel& jobs = window.JobTable();
    ASSERT_EQ(jobs.rowCount(), 3);

    auto* toolbar = window.findChild<QToolBar*>("bsSkinToolBar2");
    qobject_cast<QToolButton*>(toolbar->widgetForAction(window.findChild<QAction*>("actStart")))->click();
    ASSERT_TRUE(WaitUntil([&] { return window.ConvertState() == csFinished; }));
    EXPECT_TRUE(WaitUntil([&] {
      for (int row = 0; row < jobs.rowCount(); ++row)
        if (jobs.Cell(row, colProgress) != "100%") return false;
      return true;
    }));
    EXPECT_EQ(dialogs.Shown, QStringList{"open-files 打开文件"});
    for (int row = 0; row < jobs.rowCount(); ++row) {
      const QString output = out + '/' + jobs.Cell(row, colOutputFile);
      SCOPED_TRACE(output.toStdString());
      const TMediaCheck check = CheckMedia(output);
      ASSERT_TRUE(check.Opened) << check.Error.toStdString();
      EXPECT_EQ(check.Format, c.Demuxer);
      EXPECT_EQ(check.DecodeErrors(), 0);
      c.Check(check);
      for (const TStreamCheck* stream : check.OfType(AVMEDIA_TYPE_AUDIO)) EXPECT_NEAR(stream->Duration(), 2.0, 0.1);
    }
    const QString folder = QStringLiteral(BRIVANO_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    EXPECT_TRUE(window.grab().save(folder + "/MainWindowConverted-" + NameExtension(jobs.Cell(0, colOutputFile)).mid(1) +
                                   ".png"));
    window.btnClearClick();
    QDir(out).removeRecursively();
  }
}

// A clip without sound, added and started to MP3: its row fails, the box
// names the file and says what is missing, and no file is left.
TEST(MainWindowRealRunTest, AClipWithoutSoundToASoundFormatSaysSo) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
  LoadMediaLibraries();
  TTempDir dir;
  const QString clip = dir.File("silent.mkv");
  TMediaSpec spec;
  spec.Video = TVideoSpec{.Codec = "mpeg4"};
  QString error;
  ASSERT_TRUE(MakeMedia(clip, spec, error)) << error.toStdString();

  QFile::remove(TOptions::SettingsFileName());
  TOptions options;
  options.SetAfterDone(adNothing);
  TFakeDialogs dialogs;
  TFakeActions actions;
  TForm1 window(options, dialogs, actions);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  Pick(window.findChild<QComboBox*>("bsSkinOfficeComboBox2"), "经典音频");
  Pick(window.findChild<QComboBox*>("bsSkinOfficeComboBox1"), "MP3 - MPEG Layer-3音频格式(*.mp3)");
  dialogs.FileAnswers.push_back({clip});
  window.Button8Click();
  ASSERT_TRUE(WaitUntil([&] { return !window.Adding(); }));
  TJobTableModel& jobs = window.JobTable();
  ASSERT_EQ(jobs.rowCount(), 1);
  auto* toolbar = window.findChild<QToolBar*>("bsSkinToolBar2");
  qobject_cast<QToolButton*>(toolbar->widgetForAction(window.findChild<QAction*>("actStart")))->click();
  ASSERT_TRUE(WaitUntil([&] { return window.ConvertState() == csFinished; }));
  ASSERT_TRUE(WaitUntil([&] { return dialogs.Shown.size() == 2; }));
  EXPECT_EQ(dialogs.Shown.back(), "warning " + clip + "\n" + clip + " has no sound to convert");
  EXPECT_EQ(jobs.Cell(0, colProgress), "失败");
  EXPECT_FALSE(QFile::exists(window.FileOutPutPath() + '/' + jobs.Cell(0, colOutputFile)));
}

// A PAL and an NTSC recording added at once to each disc format, started from
// the toolbar: every file has what the greyed boxes showed, its picture size
// and frame rate, its sample rate and its sound's bit rate (which the sound's
// frames carry).
TEST(MainWindowRealRunTest, DiscJobsConvertToWhatTheirGreyedBoxesShowed) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
  LoadMediaLibraries();
  const QStringList inputs = {Fixture("pal-sd.mkv"), Fixture("ntsc-sd.mkv")};
  for (const char* format : {"DVD - 视频格式(*.mpg)", "SVCD - 视频格式(*.mpg)", "VCD - 视频格式(*.mpg)"}) {
    SCOPED_TRACE(format);
    QFile::remove(TOptions::SettingsFileName());
    TOptions options;
    options.SetThreadCount(2);
    options.SetAfterDone(adNothing);
    TFakeDialogs dialogs;
    TFakeActions actions;
    TForm1 window(options, dialogs, actions);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QString out = window.FileOutPutPath();
    Pick(window.findChild<QComboBox*>("bsSkinOfficeComboBox2"), "电脑视频");
    Pick(window.findChild<QComboBox*>("bsSkinOfficeComboBox1"), format);
    dialogs.FileAnswers.push_back(inputs);
    window.Button8Click();
    ASSERT_TRUE(WaitUntil([&] { return !window.Adding(); }));
    TJobTableModel& jobs = window.JobTable();
    ASSERT_EQ(jobs.rowCount(), 2);

    // What each job's greyed boxes show: size, frame rate, sample rate, sound's bit rate.
    const char* const boxes[] = {"bsSkinComboBox1", "bsSkinComboBox9", "bsSkinComboBox10", "bsSkinComboBox3"};
    std::vector<QStringList> shown;
    for (int row = 0; row < jobs.rowCount(); ++row) {
      window.findChild<TJobTableView*>("lvFiles")->SelectRow(row);
      shown.emplace_back();
      for (const char* name : boxes) {
        const auto* box = window.findChild<TSkinComboBox*>(name);
        EXPECT_FALSE(box->isEnabled()) << name;
        shown.back() << box->Text();
      }
    }

    auto* toolbar = window.findChild<QToolBar*>("bsSkinToolBar2");
    qobject_cast<QToolButton*>(toolbar->widgetForAction(window.findChild<QAction*>("actStart")))->click();
    ASSERT_TRUE(WaitUntil([&] { return window.ConvertState() == csFinished; }));
    EXPECT_EQ(dialogs.Shown, QStringList{"open-files 打开文件"});
    for (int row = 0; row < jobs.rowCount(); ++row) {
      SCOPED_TRACE(jobs.Cell(row, colInputFile).toStdString());
      const QStringList size = shown[row][0].split('*');
      ASSERT_EQ(size.size(), 2) << shown[row][0].toStdString();
      ASSERT_TRUE(shown[row][3].endsWith(" kbps")) << shown[row][3].toStdString();
      const TMediaCheck check = CheckMedia(out + '/' + jobs.Cell(row, colOutputFile));
      ASSERT_TRUE(check.Opened) << check.Error.toStdString();
      EXPECT_EQ(check.DecodeErrors(), 0);
      const auto video = check.OfType(AVMEDIA_TYPE_VIDEO);
      const auto audio = check.OfType(AVMEDIA_TYPE_AUDIO);
      ASSERT_EQ(video.size(), 1u);
      ASSERT_EQ(audio.size(), 1u);
      EXPECT_EQ(video[0]->Width, size[0].toInt());
      EXPECT_EQ(video[0]->Height, size[1].toInt());
      EXPECT_EQ(QString::number(video[0]->FrameRate, 'f', 2), shown[row][1]);
      EXPECT_NEAR(video[0]->Duration(), 1.0, 0.1);
      EXPECT_EQ(audio[0]->SampleRate, shown[row][2].toInt());
      EXPECT_EQ(audio[0]->BitRate, shown[row][3].chopped(5).toInt() * 1000);
      EXPECT_NEAR(audio[0]->Duration(), 1.0, 0.1);
    }
    window.btnClearClick();
    QDir(out).removeRecursively();
  }
}

}  // namespace
