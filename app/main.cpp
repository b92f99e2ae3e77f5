// brivanomov: the converter's program. Shows the main window on X11 (xcb)
// unless QT_QPA_PLATFORM names another platform.
#include "Options.h"
#include "Services.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit5.h"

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
  // The windows in their order: the main window, the about box, the options
  // dialog (which loads the options).
  TForm1 window(options, dialogs, *actions);
  TForm2 about(*actions, &window);
  TForm5 optionsDialog(options, dialogs, &window);
  window.SetAboutBox(&about);
  window.SetOptionsDialog(&optionsDialog);
  window.show();
  return app.exec();
}
