// The files of a job's outputs: where each one's file goes, the temporary
// name it is written under, and putting the outputs in place together when
// the run ends.
//
// Threads: the calls for one output come from one thread at a time (the
// thread that sets the job up, then the one that runs it).
#pragma once

#include "engine/TaskOptions.h"
#include "runtime/FFmpegLogger.h"
#include "runtime/FileIdentity.h"
#include "runtime/InterruptToken.h"

#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

struct AVFormatContext;

// An output file. In join mode every output entry of the job refers to the
// same context, so the entries share it; when the last one lets go, the I/O
// context is closed and the context freed. The file that the engine created
// (CreateOutputFile) stays only where the run's end put it
// (PlaceOutputFiles); otherwise it is deleted then, provided its name still
// names that very file and it is a regular file: a temporary always, a file
// written under its own name when the run failed, was stopped before every
// stream wrote, or left it empty. A file the engine never created is left
// alone. A temporary that cannot be deleted (its folder no longer takes
// changes) is emptied instead, and the library's text for the failure, which
// names it, is logged at the error level.
using TAVOutputContextPtr = std::shared_ptr<AVFormatContext>;
TAVOutputContextPtr AdoptOutputContext(AVFormatContext* AContext);
// The output never replaces a file: a name that holds one (anything but a
// folder: a file, a FIFO, a device, a link to one or to nothing) when the run
// starts or when the file is put in place takes the name ANamer gives for it
// (asked again while that one is taken too); without a namer, or when it
// gives no new name, that end of the run fails with the library's text for
// EEXIST ("File exists"). The one exception is AOwnEarlierFile, the file an
// earlier run of the same job left: a name that holds it, unchanged
// (FileStampOf), when the run starts is the output's, and a finished run
// replaces it (as other outputs replace their earlier files) if it is still
// unchanged when the files are put in place; a stopped run keeps it.
void KeepExistingFiles(const TAVOutputContextPtr& AOutput, TOutputNamer ANamer,
                       std::optional<TFileStamp> AOwnEarlierFile = std::nullopt);
// For an output that replaces files: the name it takes where its name holds
// a file that its own run put in place (TRunPlacedFiles; asked again while
// that one is taken too). Without it such an output fails with "File exists".
void NameOutputApart(const TAVOutputContextPtr& AOutput, TOutputNamer ANamer);
// Creates the file of an output that writes one, when the run starts. A
// regular file (one that exists, through any links, or a new one, also one
// that a link to nothing names) is written under a temporary name in the
// folder of the file it stands for: the context's url becomes that name, and
// PlaceOutputFiles puts it in the file's place at the end, so that a run that
// does not finish leaves what was there, links included. When no temporary
// can be made there the output fails with the library's result for that
// (nothing is opened, nothing written). Other outputs (devices, pipes, URLs)
// are opened under their own name. The run holds the temporary until the
// context goes, and making it removes the temporaries in that folder that
// dead runs left and puts right what they left while they put outputs in
// place (their earlier files back, TemporaryFiles.h); a wait for that
// folder's lock (while another run or program holds it) ends when
// AInterrupt is raised, with AVERROR_EXIT. Returns the library's result.
//
// The open and the writes of an output whose writes may wait for another
// party (OutputWritesToPeer) give up once APeerInterrupt is raised, those of
// a regular file once AInterrupt is; the context gets that token too (for
// the files its muxer opens).
int CreateOutputFile(const TAVOutputContextPtr& AOutput, const TInterruptToken& AInterrupt,
                     const TInterruptToken& APeerInterrupt);
// Whether the output that CreateOutputFile opened writes to something that
// may stop taking the bytes, so that a write waits for it: anything but a
// regular file (a URL, "pipe:N", a FIFO, a device, a socket).
bool OutputWritesToPeer(const TAVOutputContextPtr& AOutput);
// The first step of a run's end that did not fail: closes the output's file
// and checks that it can be put in place. Empty, or the failure as the
// library's text for AFileName: a file that is gone (deleted, moved away,
// its folder removed) gives "No such file or directory", a name taken that
// an output keeping existing files has no other name for "File exists".
QString CheckOutputFile(const TAVOutputContextPtr& AOutput, const QString& AFileName, bool AStopped);

// An output of a run's end and the name it was set up with (for the texts).
struct TOutputToPlace {
  TAVOutputContextPtr Output;
  QString FileName;
};
// The files that the outputs of one run put in place (the tasks of one Start
// of the task component), by their stamps as they were put there. No output
// of the run replaces one of them: a name that holds one is taken, also for
// an output that replaces files, which takes its namer's name instead
// (KeepExistingFiles, NameOutputApart) or fails with "File exists". So names
// that the output folder's file system takes for one (names that differ in
// case only, on FAT or exFAT) never leave one output of two.
//
// Threads: any. Its lock is held by PlaceOutputFiles for the whole placing
// of one job, so the jobs of a run put their outputs in place one at a time
// (the lines logged meanwhile go out once it is let go); Holds and Add are
// for the holder. Locks: docs/ThreadsAndLocks.md.
class TRunPlacedFiles {
public:
  TRunPlacedFiles() = default;
  TRunPlacedFiles(const TRunPlacedFiles&) = delete;
  TRunPlacedFiles& operator=(const TRunPlacedFiles&) = delete;

  std::unique_lock<TLogDeferringMutex> Hold() { return std::unique_lock(FLock); }
  bool Holds(const std::optional<TFileStamp>& AStamp) const;
  void Add(const TFileStamp& AStamp) { FStamps.push_back(AStamp); }

private:
  TLogDeferringMutex FLock;
  std::vector<TFileStamp> FStamps;  // guarded by FLock
};

// The second step: puts the outputs' temporary files with content in the
// places of the files they stand for, all or none; a file written under its
// own name stays. A finished run replaces the earlier files (but for outputs
// keeping existing files, and files that ARun or this job put in place just
// now); a stopped one (AStopped) never replaces a file: its temporary goes
// when the name held a file at the start or holds one now. An empty file is
// left to be deleted, and the earlier file stays.
//
// The outputs that replace files go last. Every earlier file to be replaced
// but the last one first gets a second, hidden name beside it
// (".brivano-XXXXXXXX.keep" and its extension; moved there where the file
// system has no second names), under a record that the run holds
// (TemporaryFiles.h); then each temporary takes its place, the last one
// replacing its earlier file in one rename. When one of them cannot,
// whatever changed under the run (a folder that takes no change, a name
// that became a folder, an immutable file), every output put in place goes
// again and every earlier file is back under its name. The second names and
// the records go once all are in place. So a process that dies in between
// leaves every earlier file, under its name or its second one, and the next
// run into that folder puts it back (CreateOutputFile).
//
// Empty, or the failure as the library's text for the output's name. What
// cannot be undone (a folder that took the first change and refuses the
// undoing one) is logged at the error level with the library's text naming
// the file left, and its record stays for a later run.
QString PlaceOutputFiles(const std::vector<TOutputToPlace>& AOutputs, bool AStopped, TRunPlacedFiles* ARun = nullptr);
// The name the output's file stays under, as the caller spells it (the
// namer's when it gave one); empty when none stays.
QString PlacedOutputName(const TAVOutputContextPtr& AOutput);
// The stamp of the regular file the output put in place, taken right after
// the outputs were; none when it put none there.
std::optional<TFileStamp> PlacedOutputStamp(const TAVOutputContextPtr& AOutput);
// Records that the engine created (or replaced) the output's file, and which file it is.
void MarkOutputFileCreated(const TAVOutputContextPtr& AOutput);

// The file-system calls that change names while outputs are made, put in
// place and deleted, and the look at a name that decides them: each gives 0
// or the errno of its failure. The engine's
// go to the system; a test puts a double in their place to play a file
// system that lacks a call or a folder that refuses changes. Threads: any,
// at once (the system's keep no state).
class TPlacingCalls {
public:
  virtual ~TPlacingCalls() = default;
  // renameat2 with RENAME_NOREPLACE: AFrom takes the name ATo unless ATo exists.
  virtual int RenameNoReplace(const QString& AFrom, const QString& ATo);
  // rename: AFrom takes the name ATo, replacing what ATo names.
  virtual int Rename(const QString& AFrom, const QString& ATo);
  // link: ATo becomes a second name of AFrom.
  virtual int Link(const QString& AFrom, const QString& ATo);
  virtual int Unlink(const QString& APath);
  // Creates APath as an empty file, which must not exist (O_CREAT | O_EXCL),
  // with the permissions AMode less the process's umask.
  virtual int CreateNew(const QString& APath, mode_t AMode);
  // lstat: what APath names itself (a link is not followed).
  virtual int Status(const QString& APath, struct stat& AStatus);
  // Empties the file APath names.
  virtual int Truncate(const QString& APath);
};
// The calls in use.
TPlacingCalls& PlacingCalls();
// Puts ACalls (nullptr: the system's) in place of the calls in use and gives
// the ones it replaced. For tests, while no run makes or places its files;
// ACalls must live while it is in use.
TPlacingCalls* ReplacePlacingCalls(TPlacingCalls* ACalls);
