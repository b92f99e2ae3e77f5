// brivanomov: the converter's program. Shows the main window on X11 (xcb)
// unless QT_QPA_PLATFORM names another platform.
//
// Developer switch: --preset-editor also shows the preset editor over the main
// window and prints the main window's Video_ group on standard output when it
// shows and each time it hides (ShowPresetEditorReporting).
#include "Options.h"
#include "ProgramWindows.h"
#include "Services.h"

#include <QApplication>
#include <QFile>

#include <unistd.h>

#include <clocale>
#include <memory>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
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
  windows.Form1.show();
  if (QApplication::arguments().contains(QStringLiteral("--preset-editor")) &&
      report.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered))
    ShowPresetEditorReporting(windows.Form6, windows.Form1.VideoGroup(), report);
  return app.exec();
}
