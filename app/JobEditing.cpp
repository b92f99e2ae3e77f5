/*
 * Free functions over the job table model: paths the jobs hold, output names after a format change
 * or a rename, folder checks, decoding a row's recorded choices, removing a row with renumbering,
 * and writing panel values into cells. Naming goes through a TOutputNaming built by JobNaming and
 * handed to SettleOutputName. Every write goes through SetCell or SetCells, so the views are
 * notified.
 */
#include "JobEditing.h"

#include "FormatCatalogue.h"
#include "OutputOptionsMapping.h"
#include "OutputParameters.h"
#include "PresetChoices.h"

#include "runtime/FFUtils.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <unistd.h>

// WriteParamColumns writes the whole AddRoadParamColumns list from FirstParamColumn on, which
// needs the parameter columns to run from the video codec column to the row's end.
static_assert(FirstParamColumn == colVideoCodec && FirstParamColumn + ParamColumnCount == JobColumnCount,
              "the parameter columns are the row's last ones");

QString JobOutputPath(const TJobTableModel& AJobs, int ARow, const QString& AFolder) {
  return AFolder + u'/' + AJobs.Cell(ARow, colOutputFile);
}

TOutputNaming JobNaming(const TJobTableModel& AJobs, const QString& AFolder, bool AOverwrite, int AOwnRow) {
  TOutputNaming naming{AFolder, AOverwrite, {}};
  for (int row = 0; row < AJobs.rowCount(); ++row) {
    const TJob& job = AJobs.Job(row);
    // Both the shown input cell and the input record's file name are held, so a row whose cell and
    // record differ blocks both names; empty ones are skipped.
    for (const QString& input : {job.Cells[colInputFile], job.Input.FileName})
      if (!input.isEmpty()) naming.HeldPaths.append(input);
    if (row == AOwnRow) continue;
    // The row's output as the table shows it, and as its record was last set
    // while the row still names that file: once a format change gave the row
    // another name, the record's old name is nobody's.
    naming.HeldPaths.append(JobOutputPath(AJobs, row, AFolder));
    const QString& named = job.Cells[colOutputFile];
    if (!job.Output.FileName.isEmpty() && (named.isEmpty() || FileNamePart(job.Output.FileName) == named))
      naming.HeldPaths.append(job.Output.FileName);
  }
  return naming;
}

QString FormatChangeOutputName(const QString& AName, const QString& AExt, const TOutputNaming& ANaming) {
  const QString name = ReplaceNameExtension(AName, AExt);
  // When replacing the extension gives back the same name, it is returned without settling, so the
  // row keeps its own file.
  if (name == AName) return name;
  return FileNamePart(SettleOutputName(ANaming.Folder + u'/' + name, ANaming));
}

QString RenameText(const QString& AName) { return ReplaceNameExtension(AName, QString()); }

bool ValidRenameText(const QString& AText) { return !AText.isEmpty() && !AText.contains(u'/'); }

QString RenameOutputName(const QString& AText, const QString& AExt, const TOutputNaming& ANaming) {
  const QString name = AText + AExt;
  const QString path = ANaming.Folder + u'/' + name;
  // First settle with Overwrite forced on, so only held paths can change the name: if the typed
  // name survives, an existing file of that name is accepted; otherwise settle again with the
  // caller's Overwrite.
  TOutputNaming heldOnly = ANaming;
  heldOnly.Overwrite = true;
  if (SettleOutputName(path, heldOnly) == path) return name;
  return FileNamePart(SettleOutputName(path, ANaming));
}

QString OutputFolderError(const QString& AFolder) {
  const QFileInfo folder(AFolder);
  int error = 0;
  if (!folder.exists())
    error = ENOENT;
  else if (!folder.isDir())
    error = ENOTDIR;
  else if (::access(QFile::encodeName(folder.absoluteFilePath()).constData(), W_OK) != 0)
    error = errno;
  return error != 0 ? FormatAVError(AFolder, AVERROR(error)) : QString();
}

std::optional<TJobChoices> JobChoices(const TJobTableModel& AJobs, int ARow) {
  TJobChoices choices;
  if (!DecodeFormatChoiceCode(AJobs.Cell(ARow, colFormatChoice), choices.Category, choices.Format) ||
      !DecodeParamChoiceCode(AJobs.Cell(ARow, colParamChoice), choices.Params))
    return std::nullopt;
  const std::optional<int> group = CategoryGroup(choices.Category);
  if (!group || choices.Format < 0 || choices.Format >= static_cast<int>(GroupFormats(*group).size()))
    return std::nullopt;
  const std::vector<TPresetBoxFill> boxes = PresetBoxFills(FormatKeyOf(*group, choices.Format));
  // A format whose catalogue does not list all six boxes is refused, so the loop below checks
  // every box position.
  if (boxes.size() != PresetBoxCount) return std::nullopt;
  for (const TPresetBoxFill& box : boxes)
    if (choices.Params[box.Box] >= box.Items.size()) return std::nullopt;
  return choices;
}

bool RemoveJobRow(TJobTableModel& AJobs, int ARow, QString& AError) {
  const QString cell = AJobs.Cell(ARow, colTaskNo);
  bool ok = false;
  const int task = cell.toInt(&ok);
  if (!ok) {
    AError = QStringLiteral("'%1' is not a valid integer value").arg(cell);
    return false;
  }
  // The row goes first, so the loop sees only the remaining rows; cells that are not integers are
  // left as they are. For example, removing task 3 from tasks 1 to 5 leaves 1, 2, 3, 4.
  AJobs.RemoveJob(ARow);
  for (int row = 0; row < AJobs.rowCount(); ++row) {
    const int other = AJobs.Cell(row, colTaskNo).toInt(&ok);
    if (ok && other > task) AJobs.SetCell(row, colTaskNo, QString::number(other - 1));
  }
  return true;
}

bool WriteParamColumns(TJobTableModel& AJobs, int ARow, const TVideoGroup& AGroup, QString& AError) {
  TOutputOptions options;
  if (!VideoGroupToOutputOptions(AGroup, options, AError)) return false;
  AJobs.SetCells(ARow, FirstParamColumn, AddRoadParamColumns(options));
  return true;
}

bool WriteBoxChoice(TJobTableModel& AJobs, int ARow, TPresetBox ABox, int AIndex, const QString& AText,
                    TVideoGroup& AGroup, QString& AError) {
  // The choice pair is written before the field, so it stays changed when ApplyPresetText fails.
  AJobs.SetCell(ARow, colParamChoice, ReplaceParamChoice(AJobs.Cell(ARow, colParamChoice), ABox, AIndex));
  if (!ApplyPresetText(AGroup, ABox, AText, buChange, AError)) return false;
  AJobs.SetCell(ARow, PresetBoxColumn(ABox), PresetFieldText(AGroup, ABox));
  return true;
}
