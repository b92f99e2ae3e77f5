// The options dialog `TForm5` (forms/OptionsDialog.ui): edits the five
// conversion options of the program's TOptions, which hold the settings in
// force. A change of a control changes the option at once, for this run;
// only "确定" writes them to the settings file. "取消", the close box and
// Escape close the dialog and keep the changes for the run.
//
// Made once at start-up, after the main window, which shows it modally. The
// options and dialogs belong to the creator and outlive the dialog.
//
// Threads: main thread only.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class OptionsDialog;
}

class TDialogs;
class TOptions;

class TForm5 : public QDialog {
  Q_OBJECT

public:
  // Loads the options from the settings file into the controls (Button1Click).
  TForm5(TOptions& AOptions, TDialogs& ADialogs, QWidget* AParent = nullptr);
  ~TForm5() override;

  // Load: the five [Options] values (repaired and written back as TOptions
  // does) into the options and the controls.
  void Button1Click();
  // Save: the five values into [Options]. A failure shows the settings'
  // text in a warning box and gives false.
  bool Button2Click();
  // "确定": save, then close.
  void bsSkinButton6Click();
  // "取消": close without saving.
  void bsSkinButton1Click();

private:
  void ShowOptions();

  std::unique_ptr<Ui::OptionsDialog> ui;
  TOptions& FOptions;
  TDialogs& FDialogs;
};
