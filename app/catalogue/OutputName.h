// Output file names: the input's name with the format's extension in the output
// folder, and the rule for names that are taken.
//
// Paths are joined with "/"; a name part is what follows the last "/" ("\" and
// ":" are ordinary characters); its extension starts at its last "."; the
// folder text is used as it stands (a "/" at its end gives "//").
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// The name part of a path.
QString FileNamePart(const QString& APath);
// The extension of a name part, with its dot; empty when it has no ".".
QString NameExtension(const QString& AName);
// AName with its extension replaced by AExt, or with AExt appended when it has none.
QString ReplaceNameExtension(const QString& AName, const QString& AExt);

// AFolder + "/" + the input's name part with the extension AExt.
QString OutputFileName(const QString& AFolder, const QString& AInputFileName, const QString& AExt);

// Where an output name may go.
struct TOutputNaming {
  QString Folder;          // the output folder text; neither checked nor created
  bool Overwrite = false;  // existing files may be overwritten
  // Every path that a job reads or writes: the other jobs' inputs and outputs.
  // The file being added is taken as well (the fill adds it).
  QStringList HeldPaths;
  // Further held paths as PathIdentity gave them: a caller that settles many
  // names against the same paths works each out once.
  QSet<QString> HeldIdentities{};
};

// One text per file (TFileIdentity::Key): a hard link, a link, "a//b",
// "a/./b", a path through a link to the same folder and, for a file that
// exists, another spelling on a file system that ignores case all give the
// text of the same file. Reads the file system; any thread.
QString PathIdentity(const QString& APath);

// The final name for AFileName: ANaming.Folder + "/" + its name part, when that
// is free; otherwise with "_1", "_2" ... before the extension, the first that is
// free. A name part longer than the file systems take (255 bytes) is cut
// short in its stem, after a whole character, so that it fits with its
// extension and suffix. A name is taken when a held path (or identity) names the same file or, unless
// overwriting, a file (not a folder) of that name exists (NameHoldsAFile). Reads the file system;
// any thread.
QString SettleOutputName(const QString& AFileName, const TOutputNaming& ANaming);

// Whether something that is no folder has the name: a regular file, a FIFO,
// a device, a socket, a link to one of them or to nothing. Such a name is
// not free for an output that keeps existing files (writing into a FIFO or a
// device would give the output to whoever reads it, or wait for a reader).
bool NameHoldsAFile(const QString& APath);

// The name whose numbering the output name APath continues: where APath's
// name part is the stem of AInputFileName numbered by the rule above
// ("clip_1.mp4", "clip_2.mp4" ... for the input "clip.avi", cut to fit as the
// rule cuts it), that stem with APath's extension in APath's folder;
// otherwise APath. Settling it again gives the next free number of the
// input's stem ("clip_2.mp4" where clip_1.mp4 is taken), not a number of a
// number ("clip_1_1.mp4").
QString NumberingBase(const QString& APath, const QString& AInputFileName);
