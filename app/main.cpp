// brivanomov: the converter's program. Shows the main window on X11 (xcb)
// unless QT_QPA_PLATFORM names another platform.
#include "Options.h"
#include "Services.h"
#include "Unit1.h"

#include <QApplication>

#include <clocale>
#include <memory>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  // Qt takes the user's locale; numbers in option texts and media options use ".".
  std::setlocale(LC_NUMERIC, "C");

  TOptions options;
  TQtDialogs dialogs;
  const std::unique_ptr<TSystemActions> actions = CreateSystemActions();
  TForm1 window(options, dialogs, *actions);
  options.Load();
  window.show();
  return app.exec();
}
