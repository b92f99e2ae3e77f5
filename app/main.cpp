// brivanomov: the converter's program. Shows the main window on X11 (xcb)
// unless QT_QPA_PLATFORM names another platform.
//
// Developer switch: --preset-editor also shows the preset editor over the main
// window and prints the main window's Video_ group on standard output when it
// shows and each time it hides (ShowPresetEditorReporting).
//
// SIGTERM, SIGINT and SIGHUP (a logout, a service stop) close the main
// window as its close box does: the conversion stops as Stop stops it (no
// file that was there is replaced, the temporaries go), also while Start
// opens a job's input that waits for its other end. Then the program ends by
// that signal; a second signal ends it at once.
#include "Options.h"
#include "ProgramWindows.h"
#include "Services.h"

#include "runtime/MainThread.h"
#include "runtime/StopSignals.h"

#include <QApplication>
#include <QFile>

#include <unistd.h>

#include <clocale>
#include <memory>

namespace {

int RunProgram(int argc, char** argv, TStopSignals& AStopSignals) {
  // The preview panel is a native window; its siblings (the dialogs the main
  // window parents) stay Qt's own until they are shown.
  QApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
  QApplication app(argc, argv);
  // Qt takes the user's locale; numbers in option texts and media options use ".".
  std::setlocale(LC_NUMERIC, "C");

  TOptions options;
  TQtDialogs dialogs;
  const std::unique_ptr<TSystemActions> actions = CreateSystemActions();
  QFile report;
  // The main window, the about box, the options dialog (which loads the
  // options) and the hidden preset editor, which only the switch shows.
  TProgramWindows windows(options, dialogs, *actions);
  // A signal closes the window (its wait lets the stopped runs end), then
  // every event loop ends, a dialog's too. The watcher thread takes it: the
  // main thread may be waiting in the open of a job's input (a FIFO, a
  // network peer) while Start adds the tasks, which only the watcher can
  // end. The calls it posts go before the windows do.
  struct TPostsCancelled {
    const void* Owner;
    ~TPostsCancelled() { CancelMainThreadCalls(Owner); }
  } postsCancelled{&windows};
  AStopSignals.Watch();
  const TStopSignalAction stop(AStopSignals, [&windows](int) {
    windows.Form1.Cinexa().InterruptAdding();
    PostToMainThread(
        [&windows] {
          windows.Form1.close();
          QApplication::exit(1);
        },
        &windows);
  });
  windows.Form1.show();
  if (QApplication::arguments().contains(QStringLiteral("--preset-editor")) &&
      report.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered))
    ShowPresetEditorReporting(windows.Form6, windows.Form1.VideoGroup(), report);
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  TStopSignals stopSignals;
  const int code = RunProgram(argc, argv, stopSignals);
  // Every window is gone and every run has ended: the program ends by the signal.
  if (const int signal = stopSignals.Caught()) TStopSignals::ExitBy(signal);
  return code;
}
