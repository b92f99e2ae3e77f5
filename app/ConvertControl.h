// What the conversion commands of the main window decide without widgets:
// which commands each state of the window allows, the thread priority of an
// options choice, and the output paths of the jobs at Start.
//
// Plain functions; main thread only where they read the job table.
#pragma once

#include "JobTable.h"
#include "Options.h"

#include "engine/FFmpeg.h"

#include <QString>
#include <QStringList>

#include <vector>

// Where the window stands with its conversion.
enum TConvertState {
  csNoJobs,      // idle, the table is empty
  csIdle,        // idle with jobs
  csConverting,  // a run goes on
  csPaused,      // a run is paused
  csStopping,    // Stop was given; the run's final report has not come yet
  csStopped,     // the final report came after a Stop
  csFinished,    // the final report came after the run ended by itself
  ConvertStateCount
};

// The commands that the states switch. ccStart is the toolbar's "开始",
// ccStartMenu the menu's "开始转换"; ccSettings the category and format lists,
// the six parameter boxes and "浏览...".
enum TConvertCommand {
  ccAdd,
  ccRemove,
  ccRename,
  ccClear,
  ccStart,
  ccStartMenu,
  ccStop,
  ccPause,
  ccResume,
  ccSettings,
  ConvertCommandCount
};

bool CommandEnabled(TConvertState AState, TConvertCommand ACommand);
// "继续" shows in the place of "暂停" while paused; "暂停" shows otherwise.
bool ResumeShown(TConvertState AState);
// The idle state for a table of ARows rows.
TConvertState IdleState(int ARows);

TThreadPriority ThreadPriorityOf(TPriorityChoice AChoice);

// The output path of every row at Start, AFolder + "/" + column 3, so that no
// two jobs write one file and no job writes over an input: a path that names
// the same file as any job's input or an earlier row's output (by
// PathIdentity, so a hard link or a link counts) gets the lowest free "_N"
// of the input's stem (a name numbered already goes on with the number of
// that stem, NumberingBase); unless AOverwrite, so does a path that names a
// file that exists, other than the file an earlier run of the row's job left
// there, unchanged (its output record's OwnEarlierFile). Column 3 of that
// row takes the new name. One path per row, in row order.
QStringList SettleStartOutputs(TJobTableModel& AJobs, const QString& AFolder, bool AOverwrite);

// The namers of the rows' outputs at Start (AOutputs, one per row, from
// SettleStartOutputs): the name a row's output takes when its path is taken
// during the run (for an output that keeps existing files, by any file; for
// one that replaces files, by one that another row's run put there), by the
// same rule (every job's input and the rows' outputs held, existing files
// and the names the run found taken taken; "clip_1.mp4" of the input
// "clip.avi" taken goes on as "clip_2.mp4"). Each works on its own copies;
// any thread.
std::vector<TOutputNamer> StartOutputNamers(const TJobTableModel& AJobs, const QString& AFolder,
                                            const QStringList& AOutputs);
