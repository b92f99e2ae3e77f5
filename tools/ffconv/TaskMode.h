// ffconv -j N TASK -- TASK -- TASK ...
//
// Several conversions through the task component: each TASK is the
// single-conversion syntax ([-name value]... -i INPUT [-name value]...
// OUTPUT...), tasks are separated by a lone "--". The options before an
// input are that input's, the options before an output are that output's,
// read the way the component reads option texts (-join makes the next output
// a join of the task's inputs). Each value stays one value: a name or value
// that the option text would read as more than one line (a line break,
// "<CRLF>") or a name with "=" is a wrong command line. With N > 0 at most N tasks run at once in
// worker threads; -j 0 runs them one after another on this thread.
//
// Each task's terminate report is printed on standard output as it arrives
// ("task 2: finished", "task 0: stopped", "task 1: failed: <message>"), then
// the final report ("all tasks ended"). The engines' log goes to standard
// error. Exit code 0 when every task finished, 1 when one did not or a task
// could not be set up, 2 for a wrong command line. A signal of ASignals
// stops the run (no task starts after it).
#pragma once

#include <QStringList>

class TStopSignals;

// AArguments: the command line after the program's name, starting with "-j".
// The media libraries are loaded.
int RunTaskMode(const QStringList& AArguments, TStopSignals& ASignals);

// The options of the command line that take no value: -newvideo,
// -newaudio, -newsubtitle, -vstats, -copyts, -xerror, -y.
bool OptionTakesNoValue(const QString& AName);
