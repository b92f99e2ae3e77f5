// The main window `TForm1`: its layout (forms/MainWindow.ui), the job table
// it shows, the output panel (category, format, the six parameter boxes and
// the output folder), and the editing of the jobs in the table (selection,
// remove, move, clear, rename).
//
// While a job row is selected the output panel shows that job's category,
// format and choices, and every change in the panel is written into the row;
// without a selected row the panel sets what the next added files get. The
// catalogue's own rules (JobEditing.h and app/catalogue/) do the work; the
// window wires its widgets to them.
//
// The preview panel "视频预览" plays the selected job's input in `Panel6`
// with the window's player `FFPlayer`, which draws into the panel's native
// window (X11 only; on any other platform the player refuses and the panel
// stays black).
//
// The window does not own its options and services: its creator keeps them
// alive longer than the window (the program's main, or a test with fakes).
//
// The converter `Cinexa` runs one task per job: Start rebuilds the tasks from
// the rows, each task's reports find their row through the job it was built
// for (rows may move during a run), and the final report returns the window
// to its finished state and runs the chosen action for the end of the work.
//
// Threads: main thread only. Every handler runs inside the call or the user
// event that caused it, except the add commands, which walk their files in
// slices from the event loop (see "Adding files"); the player's file-open,
// position and state events arrive on the main thread too, and so do the
// converter's progress reports. The converter's terminate reports come on its
// report threads: the window copies each one and posts it to the main thread
// (CinexaTerminate).
#pragma once

#include "ConvertControl.h"
#include "engine/FFmpegVCL.h"
#include "JobTable.h"
#include "OutputName.h"
#include "player/FFPlay.h"
#include "SnapShots.h"
#include "VideoGroup.h"
#include "WindowLog.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace Ui {
class MainWindow;
}

class TDialogs;
class TForm2;
class TForm5;
class TOptions;
class TRenameEdit;
class TSkinComboBox;
class TSystemActions;
class QAction;
struct TOutputNaming;
struct TProbeResult;

class TForm1 : public QMainWindow {
  Q_OBJECT

public:
  // Runs the start-up steps that need no component: takes the process
  // logger's lines into its log (until it is destroyed) and reads the output
  // folder (creating it and writing the setting when needed). ACinexa: the
  // converter to use (a test's); none: a TFFmpegVCL of the window's own.
  TForm1(TOptions& AOptions, TDialogs& ADialogs, TSystemActions& AActions, QWidget* AParent = nullptr,
         std::unique_ptr<TFFmpegVCL> ACinexa = nullptr);
  // Stops a running conversion first (as closing does), waiting for it.
  ~TForm1() override;

  // The window's log (the hidden memo mmoLog).
  TWindowLog& Log() { return *FLog; }

  // The process logger's lines, from its OnLog (main thread).
  void FFLoggerLog(QObject* ASender, uint32_t AThreadID, TLogLevel ALogLevel, const QString& ALogMsg);

  // The output folder; always the text of Video_OutPut_Folder_Edit.
  const QString& FileOutPutPath() const { return FFileOutPutPath; }
  TJobTableModel& JobTable() { return FJobTable; }
  // The output parameters of the job being added or changed (the Video_ group).
  // The window owns it; the preset editor writes into it.
  const TVideoGroup& Video() const { return FVideo; }
  TVideoGroup& VideoGroup() { return FVideo; }
  // Where an output name may go: the output folder, the overwrite option, and
  // every input and output path that a job of the table holds.
  TOutputNaming OutputNaming() const { return Naming(); }
  // The file that the preview shows next: the selected job's input.
  const QString& T_Movie_PLayer_FileName() const { return FT_Movie_PLayer_FileName; }

  // --- Output panel

  // Refills the format list with the selected category's formats, then
  // selects the first one (which runs the format change).
  void Button2Click();
  // The category list's change: refills the format list.
  void bsSkinOfficeComboBox2Change();
  // The format list's change: refills the six boxes with the format's
  // defaults; with a row selected (and not being restored by the selection
  // chain), writes the format's parameters with the boxes' choices into the
  // row as the add road would, the format's extension into its output name (a
  // name that changes and is taken gets "_N") and the format and box
  // positions into its codes.
  void bsSkinOfficeComboBox1Change();
  // Refills the six boxes for the selected format and selects their defaults;
  // a format without video leaves its four video boxes disabled.
  void Button18Click();
  // The output parameter fill: the selected format's parameters into Video(),
  // with the output name of Video().Video_AddFileName settled against the
  // files and, on the add road, every path the jobs hold (the format change
  // reads no name from it). Writes no row.
  void Button5Click();
  // The six boxes' texts into Video(). False (the text in the log) when a
  // rate is not a number.
  bool Button13Click();
  // A parameter box shows another text: with a row selected, its position
  // and value are written into the row; without one, or while the selection
  // chain restores the row's choices, nothing changes.
  void ParamBoxChange(TPresetBox ABox);

  // --- Job list

  // The selection changed: the output panel takes the selected row's
  // category, format and choices, and the preview its input. The row keeps
  // every cell: selecting never changes what a job converts to. Ends silently
  // without a selected row or with codes the catalogue does not know.
  void lvFilesSelectItem();
  // "删除": removes the selected job and selects the first row.
  void btnRemoveClick();
  // "清空": removes every job.
  void btnClearClick();
  // "上移" / "下移": exchanges the selected row with the one above / below.
  void bsSkinButton3Click();
  void bsSkinButton4Click();
  // "重命名": opens the rename edit over the selected row's output name.
  void bsSkinButton21Click();
  // A double click on a row: the same without a message when none is selected.
  void lvFilesDblClick();
  // The rename edit lost the focus: an empty text or one with "/" keeps it
  // open; any other becomes the job's output name (another job's name gets "_N").
  void edtExit();

  // Reads the output folder setting into the folder edit (start-up).
  void Button17Click();
  // Writes the output folder setting when it names an existing folder.
  void Button16Click();
  // "浏览...": choose the output folder. A folder that takes no outputs is
  // taken all the same, with a warning that names it and says why
  // (OutputFolderError).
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

  // --- Adding files
  //
  // The three add commands run every file through the add road: probe (a
  // file without a sound stream or a moving picture, such as text, subtitles
  // or a still picture, gets the load error), an engine task with the output
  // parameters the panel shows (the format's no-video flag, target and norm
  // among them), the output name
  // (never one another job holds, nor an existing file unless overwriting),
  // the job row with the task's own records, and the log. A command returns
  // once its dialog is answered; its files are then walked in slices from
  // the event loop, the window repainting between them and ignoring the
  // user's input, while a few threads probe the files ahead. Rows, log lines
  // and early ends are those of walking the files one by one. AddFinished
  // fires when a command has ended, after its selection and message.

  // The reset of the Video_ group: every field but Video_AddFileName.
  void Button6Click();
  // "添加一个文件": the file chosen in the open dialog.
  void btnAddClick();
  // "添加多个文件": the files chosen in the open dialog, the last one first.
  void Button8Click();
  // "添加整个目录": every file of the chosen folder (not of its sub-folders),
  // by name, the last one first; a folder that gives no job says so.
  void Button12Click();
  // The full paths of the files (not folders, hidden ones included) in
  // AFilePath whose names match AExtMask ("*.*" and "*" match every name),
  // sorted by name ignoring case; nothing when AFilePath is not a folder.
  std::optional<QStringList> GetFilenames(const QString& AFilePath, const QString& AExtMask) const;
  // The same, followed by GetFilenames of each sub-folder (one level deep,
  // sub-folders by name ignoring case).
  std::optional<QStringList> GetFilenamesEx(const QString& AFilePath, const QString& AExtMask) const;
  // An add command is walking its files.
  bool Adding() const { return FAdd != nullptr; }
  // Ends a running add command at once: the files it has not reached are
  // dropped, no row is selected, no message shown (closing the window).
  void CancelAdd();
  // The threads that probe ahead (at least 1); 0 probes each file on the main
  // thread when the walk reaches it. Set while no command runs.
  int AddProbeThreads() const { return FAddProbeThreads; }
  void SetAddProbeThreads(int AValue) { FAddProbeThreads = AValue; }

  // --- Conversion

  // The converter: one task per job; the window owns it.
  TFFmpegVCL& Cinexa() { return FCinexa; }
  TConvertState ConvertState() const { return FConvertState; }
  // Start: toolbar "开始" and menu "开始转换". Rebuilds the tasks from the
  // rows (a row whose task cannot be built gets its error block, "N/A" and a
  // warning box; the others start), locks the settings and starts the
  // converter with the options' thread count, priority and preview. Does
  // nothing where the state allows neither start, or while a stopped run's
  // final report has not come.
  void btnStartClick();
  // "停止": the tasks stop (waited for, pumping events); the final report that
  // follows leaves only the toolbar's "开始" for a new run on the same rows.
  void btnStopClick();
  // "暂停" and "继续": pause and resume the running tasks; the toolbar shows
  // the other one in the same place.
  void btnPauseClick();
  void btnResumeClick();
  // Locks / unlocks the settings: the category and format lists, the six
  // boxes and "浏览...".
  void Button22Click();
  void Button23Click();
  // Rebuilds one task per row, in row order, and maps each task to its job.
  // False (the text in the log) when the libraries cannot be loaded or the
  // converter refuses to let its tasks go.
  bool button28Click();
  // The converter's progress (main thread): the task's row shows its percent,
  // frames per second, encoded time and output size.
  void CinexaProgress(TCustomFFmpegVCL* ASender, PProgressInfo AProgressInfo);
  // The converter's terminate reports (any thread): copied and posted to the
  // main thread, never waiting; dropped once closing began. There a finished
  // task's row shows "100%"; a failed task's row shows "失败" and a warning
  // box gives its input file and the engine's text (one box at a time).
  void CinexaTerminate(TCustomFFmpegVCL* ASender, const TTerminateInfo& ATerminateInfo);
  // The actions for the end of the work: power off, and the chime beside the
  // program (sounds/ring001.wav; nothing when it is missing).
  void Button25Click();
  void Button29Click();

  // --- Preview panel

  // The preview's player; the window owns it.
  TFFPlayer& Player() { return FFPlayer; }
  // "Down" while the user holds the seek slider, "UP" otherwise.
  const QString& bsSkinSlider1_down_UP() const { return FbsSkinSlider1_down_UP; }
  // Opens T_Movie_PLayer_FileName() paused in the panel, loading the player's
  // libraries first when needed. A failure goes to the log.
  void Button31Click();
  // "播放" and "暂停": resume and pause; the job list takes the focus.
  void bsSkinButton13Click();
  void bsSkinButton14Click();
  // "停止": with a job selected, its file again, paused at its start.
  void bsSkinButton15Click();
  // The two "静音" in one place: mute (showing the second) and sound again
  // (showing the first).
  void bsSkinButton16Click();
  void bsSkinButton20Click();
  // "快照": the picture shown, saved into the snapshot folder.
  void bsSkinButton22Click();
  // The seek slider pressed ("Down", pause) and released (seek to its place
  // and play, "UP").
  void bsSkinSlider1MouseDown();
  void bsSkinSlider1MouseUp();
  // A click on the job list that leaves no row selected stops the preview.
  void lvFilesClick();
  // The player's events.
  void FFPlayerFileOpen(QObject* ASender, int64_t ADuration, int AFrameWidth, int AFrameHeight, int& AScreenWidth,
                        int& AScreenHeight);
  void FFPlayerPosition(QObject* ASender, int64_t APTS);
  void FFPlayerState(QObject* ASender, TPlayState AState);

signals:
  // An add command has ended (also when cancelled).
  void AddFinished();

protected:
  bool eventFilter(QObject* AObject, QEvent* AEvent) override;
  // Closing: the player's position, state and hook events are detached, then
  // the converter's reports; the tasks stop and the preview stops (the window
  // waits for both, pumping events, taking no input meanwhile and showing the
  // busy cursor). No action for the end of the work runs.
  void closeEvent(QCloseEvent* AEvent) override;

private:
  void SetUpToolBar();
  void SetUpCommands();
  void SetUpPanels();
  void SetUpOutputPanel();
  void SetUpJobList();
  void SetOutPath(const QString& AFolder);
  void SetUpPreview();
  // Opens T_Movie_PLayer_FileName() paused in the panel.
  void OpenPreview();
  // Stops the preview and waits for it.
  void StopPreview();
  // Closing and destruction: a running add drops its remaining files, the
  // player's events are detached, the conversion and then the preview stop
  // (each waits with events pumped).
  void EndComponents();

  // Adding files.
  void SetUpAdding();
  struct TAddRun;
  enum class TAddKind { akOne, akSeveral, akFolder };
  enum class TAddStep { asAdded, asSkipped, asEnded };
  // The converter's libraries; false (logged) when they cannot be loaded.
  bool LoadConverter();
  // The reset and the converter's libraries; false (logged) when they cannot be loaded.
  bool PrepareAdd();
  // Starts walking AFiles in their order.
  void StartAdd(TAddKind AKind, QStringList AFiles, int ARowsBefore);
  // Walks files until the slice's time is used up or the walk ends.
  void AddSlice();
  // The add road for one probed file; its row waits in the run's batch.
  TAddStep AddFile(const QString& AFileName, const TProbeResult& AProbe);
  void LogTaskInfo(int ATask);
  void QueueAddedRow(const QString& AFileName, const TProbeResult& AProbe, int ATask, const TInputOptions& AInput,
                     const TOutputOptions& AOutput);
  // The run's waiting rows into the table.
  void FlushAddedRows();
  // The end of a command: with its walk passed, the selection and message.
  void FinishAdd(bool AWalkPassed);
  // Where the parameter fill may put the output name.
  TOutputNaming FillNaming() const;

  // The row the panel edits; -1 without one.
  int SelectedRow() const;
  // Selects ARow so that the selection chain runs, also when the row was
  // selected already.
  void SelectJob(int ARow);
  // The extension of the selected format's caption.
  QString SelectedFormatExt() const;
  // Where a job's output may go; AOwnRow's own output is not held.
  TOutputNaming Naming(int AOwnRow = -1) const;
  // The picture and the job commands follow the number of jobs.
  void JobCountChanged();
  void MoveSelectedJob(int AStep);
  void OpenRenameEdit(bool AMessage);
  // Puts the edit over its job's output name; closes it when the job is gone.
  void PlaceRenameEdit();
  void CloseRenameEdit();

  std::unique_ptr<Ui::MainWindow> ui;
  TOptions& FOptions;
  TDialogs& FDialogs;
  TSystemActions& FActions;
  TJobTableModel FJobTable;
  std::unique_ptr<TWindowLog> FLog;
  QString FFileOutPutPath;
  TVideoGroup FVideo;  // starts with its reset values
  QString FT_Movie_PLayer_FileName;
  // The six boxes, indexed by TPresetBox.
  std::array<TSkinComboBox*, PresetBoxCount> FParamBoxes{};
  // Set while the selection chain restores a row's format and choices: the
  // format change then only refills the boxes, and the boxes write nothing.
  bool FRestoringJob = false;
  // The rename edit `edt` over the job list, and the job it renames (0: closed).
  TRenameEdit* FRenameEdit = nullptr;
  TJobId FRenameJob = 0;
  // Pause and resume share one place in the toolbar: these toggle which shows.
  QAction* FPauseButton = nullptr;
  QAction* FResumeButton = nullptr;
  // Help, options, skins, file types, snapshots.
  TForm2* FAboutBox = nullptr;
  TForm5* FOptionsDialog = nullptr;
  QStringList FOpenDialogFilters;
  TSnapShots FSnapShots;
  TSnapShotMenu* FSnapShotMenu = nullptr;
  // The add command being walked (null when none) and its slices' timer.
  struct TAddRunDeleter {
    void operator()(TAddRun* ARun) const;
  };
  std::unique_ptr<TAddRun, TAddRunDeleter> FAdd;
  QTimer FAddTimer;
  int FAddProbeThreads = 1;
  // --- Conversion
  void SetUpConversion();
  void SetConvertState(TConvertState AState);
  // Builds the task of one row; its output takes AOtherName's name for a
  // taken one: with AKeepExisting a name that holds any file, else one that
  // holds a file this run put in place. False with the add road's error text.
  bool AddJobTask(int ARow, const QString& AOutputPath, const TOutputNamer& AOtherName, bool AKeepExisting,
                  QString& AError);
  // The row of a task of the current run; -1 when it has none.
  int RowOfTask(int ATask) const;
  // A terminate report on the main thread; reports of an earlier run are dropped.
  void TerminateReport(const TTerminateInfo& AInfo, int ARun);
  void AfterDone();
  // A failed task's warning box; one at a time, in the order of the reports.
  void ShowFailure(const QString& AText);
  // Closing: the converter's reports go nowhere from here, and its tasks stop.
  void CloseConversion();

  TConvertState FConvertState = csNoJobs;
  bool FStopRequested = false;
  // Failures waiting for the box that shows now.
  std::deque<QString> FFailures;
  bool FShowingFailure = false;
  // Job of each task of the current run, by task index.
  std::vector<TJobId> FTaskJobs;
  // The current run's number: written by Start before the converter's report
  // threads exist, read by them.
  int FRun = 0;
  // False once closing began; posted reports check it on the main thread.
  std::shared_ptr<std::atomic<bool>> FReportsOpen = std::make_shared<std::atomic<bool>>(true);

  // The preview: the open file's duration (microseconds) and the slider's state.
  int64_t FDuration = 0;
  QString FbsSkinSlider1_down_UP = QStringLiteral("UP");
  // The converter and the player go first, before anything they call.
  std::unique_ptr<TFFmpegVCL> FCinexaOwner;
  TFFmpegVCL& FCinexa;
  // Last: it stops, and stops calling the window, before anything else goes.
  TFFPlayer FFPlayer;
};
