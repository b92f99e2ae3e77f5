#include "ConvertControl.h"

#include "JobEditing.h"
#include "OutputName.h"

#include <QFileInfo>

namespace {

// Which commands each state allows, in TConvertCommand order:
//   Add Remove Rename Clear Start StartMenu Stop Pause Resume Settings
constexpr bool CommandTable[ConvertStateCount][ConvertCommandCount] = {
    /* csNoJobs     */ {1, 0, 0, 0, 0, 0, 0, 0, 0, 1},
    /* csIdle       */ {1, 1, 1, 1, 1, 1, 0, 0, 0, 1},
    /* csConverting */ {0, 0, 0, 0, 0, 0, 1, 1, 0, 0},
    /* csPaused     */ {0, 0, 0, 0, 0, 0, 1, 0, 1, 0},
    /* csStopping   */ {0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
    /* csStopped    */ {0, 0, 0, 1, 1, 0, 0, 0, 0, 1},
    /* csFinished   */ {0, 0, 0, 1, 0, 0, 0, 0, 0, 1},
};

// Whether APath holds, unchanged, the file that an earlier run of row
// ARow's job left: that file is the row's to replace.
bool HoldsOwnEarlierFile(TJobTableModel& AJobs, int ARow, const QString& APath) {
  const std::optional<TFileStamp>& own = AJobs.OutputOptions(ARow).OwnEarlierFile;
  return own && FileStampOf(APath) == own;
}

}  // namespace

bool CommandEnabled(TConvertState AState, TConvertCommand ACommand) { return CommandTable[AState][ACommand]; }

bool ResumeShown(TConvertState AState) { return AState == csPaused; }

TConvertState IdleState(int ARows) { return ARows > 0 ? csIdle : csNoJobs; }

TThreadPriority ThreadPriorityOf(TPriorityChoice AChoice) {
  switch (AChoice) {
    case pcIdle: return tpIdle;
    case pcLowest: return tpLowest;
    case pcLower: return tpLower;
    case pcNormal: break;
  }
  return tpNormal;
}

QStringList SettleStartOutputs(TJobTableModel& AJobs, const QString& AFolder, bool AOverwrite) {
  TOutputNaming naming;
  naming.Folder = AFolder;
  naming.Overwrite = AOverwrite;
  for (int row = 0; row < AJobs.rowCount(); ++row)
    naming.HeldIdentities.insert(PathIdentity(AJobs.Cell(row, colInputFile)));
  QStringList outputs;
  for (int row = 0; row < AJobs.rowCount(); ++row) {
    QString path = JobOutputPath(AJobs, row, AFolder);
    if (naming.HeldIdentities.contains(PathIdentity(path)) ||
        (!AOverwrite && NameHoldsAFile(path) && !HoldsOwnEarlierFile(AJobs, row, path))) {
      path = SettleOutputName(NumberingBase(path, AJobs.Cell(row, colInputFile)), naming);
      AJobs.SetCell(row, colOutputFile, FileNamePart(path));
    }
    naming.HeldIdentities.insert(PathIdentity(path));
    outputs << path;
  }
  return outputs;
}

std::vector<TOutputNamer> StartOutputNamers(const TJobTableModel& AJobs, const QString& AFolder,
                                            const QStringList& AOutputs) {
  // Each row's own output is held too: its namer is asked only once that name is taken.
  TOutputNaming naming;
  naming.Folder = AFolder;
  for (int row = 0; row < AJobs.rowCount(); ++row)
    naming.HeldIdentities.insert(PathIdentity(AJobs.Cell(row, colInputFile)));
  for (const QString& output : AOutputs) naming.HeldIdentities.insert(PathIdentity(output));
  std::vector<TOutputNamer> namers;
  for (qsizetype row = 0; row < AOutputs.size(); ++row) {
    const QString base = NumberingBase(AOutputs[row], AJobs.Cell(static_cast<int>(row), colInputFile));
    // A name the run found taken stays taken, also where the folder's own
    // way of telling names apart shows it only to the run.
    namers.push_back([base, naming](const QString& ATakenName) mutable {
      naming.HeldIdentities.insert(PathIdentity(ATakenName));
      return SettleOutputName(base, naming);
    });
  }
  return namers;
}
