// ffconv [-name value]... -i INPUT [-name value]... OUTPUT...
// ffconv -j N TASK -- TASK -- ...   (several at once, see TaskMode.h)
//
// One conversion with the engine, for developers and tests: every option is
// set through the engine's option language in the order given ("-i" opens
// the input with the options before it, a word that is not an option sets up
// an output with the options before it), then the conversion runs in this
// thread. The engine's log (the progress lines and the final summary among
// them) goes to standard error. The exit code is 0 when the conversion
// finished, 1 with the engine's message when something failed, 2 for a
// wrong command line.
//
// Options whose value the engine does not read take none here: -newvideo,
// -newaudio, -newsubtitle, -vstats, -copyts, -xerror, -y. The tool's own
// switches: -join makes the next output a join of all inputs; -n makes the
// next output keep an existing file: a name that holds one when the run
// starts or ends fails it with "File exists" (otherwise a finished run
// replaces the file).
//
// SIGTERM, SIGINT and SIGHUP stop the conversion as a stop does (a file
// that was there stays, the temporaries go), also while an input or output
// is being opened, or while a write waits for a reader that takes nothing
// ("... pipe:1 | sleep 1000"); then the tool ends by that signal. A run that finished
// before the signal reached it (its outputs in place) exits 0. A second
// signal ends the tool at once. A write to a pipe whose reader has gone
// ("... pipe:1 | head") fails the run as a write error does: exit code 1,
// the temporaries removed.
#include "TaskMode.h"
#include "engine/FFmpeg.h"
#include "runtime/FFmpegLoader.h"
#include "runtime/FFmpegLogger.h"
#include "runtime/MyUtils.h"
#include "runtime/StopSignals.h"

#include <QCoreApplication>

#include <clocale>
#include <cstdio>
#include <mutex>

namespace {

constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

int Usage() {
  std::fprintf(stderr, "usage: ffconv [-name value]... -i INPUT [-name value]... OUTPUT...\n"
                       "       ffconv -j N TASK [-- TASK]...\n");
  return ExitUsage;
}

int Fail(const QString& AMessage) {
  std::fprintf(stderr, "ffconv: %s\n", qUtf8Printable(AMessage));
  return ExitFailure;
}

// The engine with its conversion body, run on this thread.
class TConverter : public TCustomFFmpeg {
public:
  TConverter() : TCustomFFmpeg(MAX_FILES) { PrepareTask(); }
  ~TConverter() override { StopAndWait(); }
};

// Opens the inputs and outputs and sets the options of the command line, in
// its order; 0, or the exit code of what went wrong.
int SetUp(TConverter& AEngine, const QStringList& AArguments) {
  bool join = false, keep = false;
  int outputs = 0;
  for (qsizetype i = 0; i < AArguments.size(); ++i) {
    const QString& arg = AArguments[i];
    try {
      if (arg == "-join") {
        join = true;
      } else if (arg == "-n") {
        keep = true;
      } else if (arg == "-i") {
        if (++i >= AArguments.size()) return Usage();
        if (!AEngine.OpenInputFile(AArguments[i])) return Fail(AEngine.LastErrMsg());
      } else if (arg.startsWith('-') && arg.size() > 1) {
        const QString name = arg.mid(1);
        QString value;
        if (!OptionTakesNoValue(name)) {
          if (++i >= AArguments.size()) return Usage();
          value = AArguments[i];
        }
        AEngine.SetOption(name, value);
      } else {
        const int index = AEngine.nb_output_files();
        if (AEngine.OpenOutputFile(arg, join) < 0) return Fail(AEngine.LastErrMsg());
        if (keep) AEngine.KeepExistingFile(index);
        join = keep = false;
        ++outputs;
      }
    } catch (const FFmpegException& e) {
      return Fail(e.Message());
    }
  }
  if (AEngine.nb_input_files() == 0 || outputs == 0) return Usage();
  return 0;
}

// The conversion of the command line; the exit code.
int Convert(const QStringList& AArguments, TStopSignals& ASignals) {
  TLibraryClient libraries(ConverterLibraries);
  QString error;
  if (!libraries.Load(AppPath() + "LibAV", error)) return Fail(error);

  // Every log line, from any thread, to standard error.
  std::mutex printLock;
  TFFLogger& logger = LoggerInstance();
  logger.SetTriggerEventInMainThread(false);
  logger.SetLogLevel(llVerbose);
  logger.SetOnLog([&](QObject*, uint32_t, TLogLevel, const QString& AText) {
    std::lock_guard lock(printLock);
    std::fprintf(stderr, "%s\n", qUtf8Printable(AText.trimmed()));
  });
  struct TLogOff {
    TFFLogger& Logger;
    ~TLogOff() { Logger.SetOnLog(nullptr); }
  } logOff{logger};

  if (AArguments.first() == "-j") return RunTaskMode(AArguments, ASignals);

  TConverter engine;
  // A signal ends the run, or, before it started, keeps it from starting.
  const TStopSignalAction stop(ASignals, [&engine](int) { engine.StopOrTerminate(false); });
  if (const int code = SetUp(engine, AArguments)) return code;

  engine.StartConvert(false);
  if (engine.FatalException()) return Fail(engine.FatalMessage());
  if (!engine.Finished()) return Fail(QStringLiteral("the conversion was stopped"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Caught from the start: a signal before the run keeps it from starting.
  TStopSignals stopSignals;
  stopSignals.Watch();
  int code = 0;
  {
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first() == "-h" || args.first() == "--help") {
      if (args.isEmpty()) return Usage();
      std::fprintf(stdout, "usage: ffconv [-name value]... -i INPUT [-name value]... OUTPUT...\n"
                           "       ffconv -j N TASK [-- TASK]...\n");
      return 0;
    }
    code = Convert(args, stopSignals);
  }
  // A run that finished is reported so, whenever the signal came.
  if (const int signal = stopSignals.Caught(); signal && code != 0) TStopSignals::ExitBy(signal);
  return code;
}
