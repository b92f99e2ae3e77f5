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
#include "SnapShots.h"
#include "WindowLog.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <memory>

namespace Ui {
class MainWindow;
}

class TDialogs;
class TForm2;
class TForm5;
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

  // The windows made after this one (start-up): the about box and the options
  // dialog, which the help and action menus show. Both outlive the window.
  void SetAboutBox(TForm2* AValue) { FAboutBox = AValue; }
  void SetOptionsDialog(TForm5* AValue) { FOptionsDialog = AValue; }

  // The open dialogs' file types (Qt name filters, all files first), set at start-up.
  const QStringList& OpenDialogFilters() const { return FOpenDialogFilters; }
  // Sets the file types of the open dialogs (start-up).
  void Button21Click();
  // Reads the skin setting and applies that skin to the application (start-up).
  void Button3Click();
  // "帮助系统" (F1) and "官方网站": the maker's web page.
  void N15Click();
  void N19Click();
  // "联系邮箱": a mail to the maker's service address.
  void EMAIL1Click();
  // "关于软件": the about box, modal.
  void N5Click();
  // "选项设置" and the toolbar's "选项": the options dialog, modal.
  void N24Click();

  // The snapshot commands and the "设置" button's menu.
  TSnapShots& SnapShots() { return FSnapShots; }
  TSnapShotMenu& SnapShotMenu() { return *FSnapShotMenu; }

protected:
  bool eventFilter(QObject* AObject, QEvent* AEvent) override;

private:
  void SetUpToolBar();
  void SetUpCommands();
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
  // Help, options, skins, file types, snapshots.
  TForm2* FAboutBox = nullptr;
  TForm5* FOptionsDialog = nullptr;
  QStringList FOpenDialogFilters;
  TSnapShots FSnapShots;
  TSnapShotMenu* FSnapShotMenu = nullptr;
};
