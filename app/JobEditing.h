// Edits of the job table that need no widget: the paths the jobs hold, the
// output names a format change or a rename gives a job, whether the jobs'
// outputs can go into a folder, the choices a row records, removing a row
// with its task numbers, and the writes of the output panel's values into a
// row.
//
// Plain functions on the model (JobTable.h); main thread only, like the
// model. The name and folder functions read the file system (which names
// exist, who may write).
#pragma once

#include "JobTable.h"
#include "OutputName.h"
#include "VideoGroup.h"

#include <QString>
#include <QStringList>

#include <optional>

// A job's output path as the conversion builds it: AFolder + "/" + column 3.
QString JobOutputPath(const TJobTableModel& AJobs, int ARow, const QString& AFolder);

// Where an output name may go: AFolder and AOverwrite, with every job's input
// and every job's output but AOwnRow's as held paths (-1: every output). A
// job's output is the file its column 3 names, and the path its record was
// last given while column 3 names that same file (or nothing).
TOutputNaming JobNaming(const TJobTableModel& AJobs, const QString& AFolder, bool AOverwrite, int AOwnRow = -1);

// Column 3 after a format with the extension AExt was chosen: AName with its
// extension replaced. A name that changes goes through the rule for a new
// output (SettleOutputName with ANaming): a held name, or an existing file
// unless overwriting, gets the lowest free "_N".
QString FormatChangeOutputName(const QString& AName, const QString& AExt, const TOutputNaming& ANaming);

// What the rename edit starts with: column 3 without its extension.
QString RenameText(const QString& AName);
// Whether a typed text can name an output: not empty and without "/".
bool ValidRenameText(const QString& AText);
// Column 3 after a rename to AText: AText + AExt as typed (an existing file
// stays the user's choice), unless a held path names that file; then the
// lowest "_N" that the rule for a new output leaves free.
QString RenameOutputName(const QString& AText, const QString& AExt, const TOutputNaming& ANaming);

// Why no output can be made in AFolder, in the converter's words for a
// refused output: AFolder + ": " + the media library's text of the fault (no
// such folder, not a folder, or a folder this process may not write into:
// "Permission denied", "Operation not permitted", "Read-only file system" ...).
// Empty when outputs can be made there. The converter's libraries give the
// text; before they are loaded it is only the error's number.
QString OutputFolderError(const QString& AFolder);

// The category and format (column 9) and the six box positions (column 10)
// that a row records.
struct TJobChoices {
  int Category = 0;
  int Format = 0;
  TParamChoices Params{};
};
// Nothing when a cell does not decode or names a category, a format or a box
// position that the catalogue does not offer.
std::optional<TJobChoices> JobChoices(const TJobTableModel& AJobs, int ARow);

// Removes ARow and lowers by one the task number (column 8) of every row whose
// number is above the removed one's. A task number that is not an integer
// gives false with the conversion's text in AError and removes nothing. ARow
// must be a row of the table.
bool RemoveJobRow(TJobTableModel& AJobs, int ARow, QString& AError);

// A format chosen for a row: columns 11 to 24 as the add road gives them for
// the group (its output record, then AddRoadParamColumns of
// OutputOptionsMapping.h), so that the row
// converts as a file added with the same panel would. A group whose record
// cannot be built gives false with the text in AError and writes nothing.
bool WriteParamColumns(TJobTableModel& AJobs, int ARow, const TVideoGroup& AGroup, QString& AError);

// A box's choice written into a row: the box's pair in column 10 := AIndex,
// then AText into the box's field of AGroup (the box's own rule) and the field
// into the box's value column. A rate that is not a number gives false with the
// conversion's text in AError; the pair is written then, the field and the
// value column keep their values.
bool WriteBoxChoice(TJobTableModel& AJobs, int ARow, TPresetBox ABox, int AIndex, const QString& AText,
                    TVideoGroup& AGroup, QString& AError);
