// The main window `TForm1`: its layout (forms/MainWindow.ui), the job table
// it shows, the output folder of the output panel, and the commands that need
// nothing but the window and its services.
//
// The window does not own its options and services: its creator keeps them
// alive longer than the window (the program's main, or a test with fakes).
// Commands that need the converter, the player or the format catalogue are not
// wired yet: their actions start in the state of a window without jobs.
//
// Threads: main thread only.
#pragma once

#include "JobTable.h"
#include "WindowLog.h"

#include <QMainWindow>
#include <QString>

#include <memory>

namespace Ui {
class MainWindow;
}

class TDialogs;
class TOptions;
class TSystemActions;
class QAction;

class TForm1 : public QMainWindow {
  Q_OBJECT

public:
  // Runs the start-up steps that need no component: takes the process
  // logger's lines into its log (until it is destroyed) and reads the output
  // folder (creating it and writing the setting when needed).
  TForm1(TOptions& AOptions, TDialogs& ADialogs, TSystemActions& AActions, QWidget* AParent = nullptr);
  ~TForm1() override;

  // The window's log (the hidden memo mmoLog).
  TWindowLog& Log() { return *FLog; }

  // The process logger's lines, from its OnLog (main thread).
  void FFLoggerLog(QObject* ASender, uint32_t AThreadID, TLogLevel ALogLevel, const QString& ALogMsg);

  // The output folder; always the text of Video_OutPut_Folder_Edit.
  const QString& FileOutPutPath() const { return FFileOutPutPath; }
  TJobTableModel& JobTable() { return FJobTable; }

  // Reads the output folder setting into the folder edit (start-up).
  void Button17Click();
  // Writes the output folder setting when it names an existing folder.
  void Button16Click();
  // "浏览...": choose the output folder.
  void bsSkinButton5Click();
  // "打开": show the output folder in the file manager.
  void Button20Click();
  // "退出": close the window.
  void N4Click();

protected:
  bool eventFilter(QObject* AObject, QEvent* AEvent) override;

private:
  void SetUpToolBar();
  void SetUpPanels();
  void SetOutPath(const QString& AFolder);

  std::unique_ptr<Ui::MainWindow> ui;
  TOptions& FOptions;
  TDialogs& FDialogs;
  TSystemActions& FActions;
  TJobTableModel FJobTable;
  std::unique_ptr<TWindowLog> FLog;
  QString FFileOutPutPath;
  // Pause and resume share one place in the toolbar: these toggle which shows.
  QAction* FPauseButton = nullptr;
  QAction* FResumeButton = nullptr;
};
