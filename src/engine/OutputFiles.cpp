#include "OutputFiles.h"

#include "engine/TemporaryFiles.h"

#include "runtime/FFUtils.h"
#include "runtime/FFmpegLoader.h"
#include "runtime/FFmpegLogger.h"
#include "runtime/FileIdentity.h"
#include "runtime/UnicodeProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// ---- The file-system calls ------------------------------------------------------------

namespace {

QByteArray Encoded(const QString& APath) { return QFile::encodeName(APath); }

int ErrnoOf(int AResult) { return AResult == 0 ? 0 : errno; }

TPlacingCalls SystemCalls;
std::atomic<TPlacingCalls*> CallsInUse{&SystemCalls};

}  // namespace

int TPlacingCalls::RenameNoReplace(const QString& AFrom, const QString& ATo) {
  return ErrnoOf(
      ::renameat2(AT_FDCWD, Encoded(AFrom).constData(), AT_FDCWD, Encoded(ATo).constData(), RENAME_NOREPLACE));
}

int TPlacingCalls::Rename(const QString& AFrom, const QString& ATo) {
  return ErrnoOf(::rename(Encoded(AFrom).constData(), Encoded(ATo).constData()));
}

int TPlacingCalls::Link(const QString& AFrom, const QString& ATo) {
  return ErrnoOf(::link(Encoded(AFrom).constData(), Encoded(ATo).constData()));
}

int TPlacingCalls::Unlink(const QString& APath) { return ErrnoOf(::unlink(Encoded(APath).constData())); }

int TPlacingCalls::CreateNew(const QString& APath, mode_t AMode) {
  const int fd = ::open(Encoded(APath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, AMode);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

int TPlacingCalls::Status(const QString& APath, struct stat& AStatus) {
  return ErrnoOf(::lstat(Encoded(APath).constData(), &AStatus));
}

int TPlacingCalls::Truncate(const QString& APath) { return ErrnoOf(::truncate(Encoded(APath).constData(), 0)); }

TPlacingCalls& PlacingCalls() { return *CallsInUse.load(); }

TPlacingCalls* ReplacePlacingCalls(TPlacingCalls* ACalls) {
  return CallsInUse.exchange(ACalls ? ACalls : &SystemCalls);
}

// ---- An output's file ------------------------------------------------------------------

namespace {

// What the engine knows of an output's file: whether it created it (and
// which file that was), where it is to go and whether it got there. A file
// written under a temporary name knows the path of the file it stands for.
struct TOutputFileState {
  bool Created = false;
  bool Regular = false;
  bool Placed = false;  // the file stays: put in place, or kept under its own name
  dev_t Device = 0;
  ino_t Inode = 0;
  QString Temporary;  // empty: written under its own name
  QString Final;      // the path of the file it stands for
  QString Name;       // the name it goes under, as the caller spells it
  bool Existed = false;  // Final held a file when the run started
  bool KeepExisting = false;
  TOutputNamer Namer;
  // With KeepExisting: the file it may still replace (an earlier run's of
  // its job), and whether Final is that file.
  std::optional<TFileStamp> OwnEarlierFile;
  bool ReplacesOwn = false;
  std::optional<TFileStamp> PlacedStamp;  // the file as it was put in place
  // Held from the temporary's making until the state goes, after the file
  // was put in place or removed.
  TTemporaryLock TemporaryLock;
  bool Peer = false;  // its writes may wait for another party (OutputWritesToPeer)
};

// The most names a namer is asked for, one after the other.
constexpr int MaxOtherNames = 1000;
// The most random names tried for a new hidden file.
constexpr int MaxHiddenNameAttempts = 100;

void LogFailure(const QString& APath, int AError) {
  LoggerInstance().Log(nullptr, llError, FormatAVError(APath, AVERROR(AError)));
}

// A new hidden name of AKind beside AFile (TemporaryFiles.h).
QString HiddenNameBeside(const QString& AFile, THiddenKind AKind) {
  return HiddenNameBeside(AFile, AKind, QRandomGenerator::global()->generate());
}

// Whether the path still names the file AState created.
bool IsCreatedFile(const QString& APath, const TOutputFileState& AState) {
  struct stat st {};
  return PlacingCalls().Status(APath, st) == 0 && S_ISREG(st.st_mode) && st.st_dev == AState.Device &&
         st.st_ino == AState.Inode;
}

// Deletes the file AState created under APath (nothing when the name holds
// another file by now). One that cannot go is emptied and reported.
void RemoveCreatedFile(const QString& APath, const TOutputFileState& AState) {
  if (APath.isEmpty() || !IsCreatedFile(APath, AState)) return;
  const int error = PlacingCalls().Unlink(APath);
  if (error == 0) return;
  PlacingCalls().Truncate(APath);
  LogFailure(APath, error);
}

// The path of the regular file that writing AFileName replaces or makes
// (links followed, also a link to nothing: the file it would make); empty
// for a name that is no such file: a URL, a device, a pipe, a folder, a
// loop of links.
QString ReplacedFile(const QString& AFileName) {
  const QString path = LocalFileName(AFileName);
  if (path.isEmpty()) return {};
  struct stat st {};
  if (::stat(Encoded(path).constData(), &st) == 0)
    return S_ISREG(st.st_mode) ? QFileInfo(path).canonicalFilePath() : QString();
  return errno == ENOENT ? CreatedFilePath(path) : QString();
}

// Whether writing to AName may wait for another party to take the bytes:
// anything but a regular file (one that exists, through links, or one that
// writing makes, a link to nothing among them): a URL, "pipe:N", a FIFO, a
// device, a socket.
bool WritesToPeer(const QString& AName) {
  const QString path = LocalFileName(AName);
  if (path.isEmpty()) return true;
  struct stat st {};
  return ::stat(Encoded(path).constData(), &st) == 0 && !S_ISREG(st.st_mode);
}

// Whether a path holds something that an output keeping existing files must
// not take: anything but a folder (a file, a FIFO, a device, a link to one of
// them or to nothing). Writing into a FIFO or a device would hand the output
// to whoever reads it, or wait for a reader.
bool HoldsFile(const QString& APath) {
  const QByteArray bytes = Encoded(APath);
  struct stat st {};
  if (::lstat(bytes.constData(), &st) != 0) return false;
  if (::stat(bytes.constData(), &st) != 0) return true;
  return !S_ISDIR(st.st_mode);
}

// The next name the namer gives for AState's name; false when it gives none
// (no namer, an empty or the same name, too many asked for).
bool TakeOtherName(TOutputFileState& AState, int& AAsked) {
  if (!AState.Namer || ++AAsked > MaxOtherNames) return false;
  const QString next = AState.Namer(AState.Name);
  if (next.isEmpty() || next == AState.Name) return false;
  AState.Name = next;
  return true;
}

// Whether APath holds the earlier file that an output keeping existing
// files may still replace, unchanged.
bool HoldsOwnEarlierFile(const TOutputFileState& AState, const QString& APath) {
  return AState.OwnEarlierFile && !APath.isEmpty() && FileStampOf(APath) == AState.OwnEarlierFile;
}

// Where the output's file goes (Final, empty when it is no regular file)
// and whether that holds a file now; an output keeping existing files
// takes another name for a taken one, except for its own earlier file.
// 0, or AVERROR(EEXIST).
int ChooseFinal(TOutputFileState& AState) {
  if (!AState.KeepExisting) {
    AState.Final = ReplacedFile(AState.Name);
    AState.Existed = !AState.Final.isEmpty() && QFileInfo::exists(AState.Final);
    return 0;
  }
  for (int asked = 0;;) {
    const QString path = LocalFileName(AState.Name);
    if (path.isEmpty() || !HoldsFile(path)) {
      AState.Final = path.isEmpty() ? QString() : ReplacedFile(AState.Name);
      AState.Existed = false;
      return 0;
    }
    if (HoldsOwnEarlierFile(AState, path)) {
      AState.Final = ReplacedFile(AState.Name);
      AState.Existed = AState.ReplacesOwn = true;
      return 0;
    }
    if (!TakeOtherName(AState, asked)) return AVERROR(EEXIST);
  }
}

// ---- Records, reservations and moves that never replace ----------------------------------

// The errors of a file system that cannot refuse in a rename, and of one
// that gives a file no second name.
bool NoRenameWithoutReplacing(int AError) { return AError == EINVAL || AError == ENOSYS || AError == EOPNOTSUPP; }
bool NoSecondNames(int AError) { return AError == EPERM || AError == ENOSYS || AError == EOPNOTSUPP; }

// Makes the record of AFile's name (TemporaryFiles.h; AEarlierSize the size
// of the earlier file set aside under the ".keep" name of its number, -1
// for a reservation alone) and holds it in ARecord; ANumber is its number.
// 0, with no record where the file system keeps no locks, or the errno of
// what refused it.
int MakeRecord(const QString& AFile, int64_t AEarlierSize, THeldRecord& ARecord, uint32_t& ANumber) {
  TPlacingCalls& calls = PlacingCalls();
  for (int attempt = 0; attempt < MaxHiddenNameAttempts; ++attempt) {
    ANumber = QRandomGenerator::global()->generate();
    const QString path = HiddenNameBeside(AFile, hkRecord, ANumber);
    const int error = calls.CreateNew(path, 0600);
    if (error == EEXIST) continue;
    if (error != 0) return error;
    switch (ARecord.Hold(path, AFile, AEarlierSize)) {
      case THeldRecord::rhHeld: return 0;
      case THeldRecord::rhTaken: continue;  // the run that took it removes it
      case THeldRecord::rhNoLocks: calls.Unlink(path); return 0;
    }
  }
  return EEXIST;
}

// Removes a record of this run's once what it records is settled. One
// that cannot go is logged, and a later run takes it for a dead one's.
void DropRecord(THeldRecord& ARecord) {
  if (!ARecord.Held()) return;
  if (const int error = PlacingCalls().Unlink(ARecord.Path())) LogFailure(ARecord.Path(), error);
  ARecord.Release();
}

// How the empty file that reserves a name is recorded, so that a run
// killed before it renames over it leaves no empty file there: in the
// record the caller holds for the name (Held), in one of its own (no Held),
// or not at all (not Recorded: the ".keep" name, whose record tells by the
// earlier file's size, and a dead run's name put right).
struct TReserving {
  bool Recorded = true;
  THeldRecord* Held = nullptr;
};

// Renames AFrom over ATo, which is made first as an empty file that must
// not exist: the name is reserved, so no file that takes it meanwhile is
// replaced. 0 or the errno.
int RenameOverReservation(const QString& AFrom, const QString& ATo, const TReserving& AReserving) {
  TPlacingCalls& calls = PlacingCalls();
  THeldRecord own;
  THeldRecord* record = AReserving.Held;
  if (AReserving.Recorded && !record) {
    uint32_t number = 0;
    if (const int error = MakeRecord(ATo, -1, own, number)) return error;
    record = &own;
  }
  int error = calls.CreateNew(ATo, 0600);
  if (error == 0) {
    struct stat reserved {};
    const bool known = calls.Status(ATo, reserved) == 0;
    if (known && record) record->NoteReservation(reserved.st_dev, reserved.st_ino);
    error = calls.Rename(AFrom, ATo);
    struct stat now {};
    if (error != 0 && known && calls.Status(ATo, now) == 0 && now.st_dev == reserved.st_dev &&
        now.st_ino == reserved.st_ino)
      calls.Unlink(ATo);
  }
  if (record == &own) DropRecord(own);
  return error;
}

// Renames AFrom to ATo unless ATo exists: 0 or the errno. Where the file
// system cannot refuse in a rename, a second name is made and the first one
// goes; where it has no second names either, the name is reserved first.
int MoveWithoutReplacing(const QString& AFrom, const QString& ATo, const TReserving& AReserving = {}) {
  TPlacingCalls& calls = PlacingCalls();
  int error = calls.RenameNoReplace(AFrom, ATo);
  if (!NoRenameWithoutReplacing(error)) return error;
  error = calls.Link(AFrom, ATo);
  if (error == 0) {
    if (const int left = calls.Unlink(AFrom)) LogFailure(AFrom, left);
    return 0;
  }
  return NoSecondNames(error) ? RenameOverReservation(AFrom, ATo, AReserving) : error;
}

// ---- What a dead run left -------------------------------------------------------------------

// Moves AKept to the first free "STEM_N.EXT" beside AFile (given in
// AName): 0 or the errno.
int MoveBeside(const QString& AKept, const QString& AFile, QString& AName) {
  const QFileInfo file(AFile);
  const QString ext = file.suffix().isEmpty() ? QString() : u'.' + file.suffix();
  for (int number = 1; number <= MaxOtherNames; ++number) {
    AName = QDir(file.absolutePath()).filePath(file.completeBaseName() + u'_' + QString::number(number) + ext);
    const int error = MoveWithoutReplacing(AKept, AName, TReserving{false});
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

void LogPutBack(const QString& AFile, const QString& AWhere) {
  const QString why = QStringLiteral("a run that was replacing it ended before its outputs were in place");
  LoggerInstance().Log(nullptr, llWarning,
                       AWhere.isEmpty() ? AFile + QStringLiteral(": the earlier file is back under its name (") + why + u')'
                                        : AFile + QStringLiteral(": the earlier file is kept as ") + AWhere +
                                              QStringLiteral(", since another file holds its name now (") + why + u')');
}

// Puts right what a run that died while it put its outputs in place left
// under one of its records: the earlier file it set aside goes back under
// its name, or, where another file holds that name by now, under the first
// free "_N" name beside it (both named in the log); a second name of a file
// that still has its own goes, and so does an empty file with which the run
// reserved a name. The record goes once that is done; what cannot be done is
// logged, and the record stays for a later run.
void PutRight(const TDeadRecord& ARecord) {
  TPlacingCalls& calls = PlacingCalls();
  struct stat kept {}, named {};
  const bool hasKept = ARecord.EarlierSize >= 0 && calls.Status(ARecord.Kept, kept) == 0 && S_ISREG(kept.st_mode);
  const int namedError = calls.Status(ARecord.File, named);
  const bool reserved = namedError == 0 && S_ISREG(named.st_mode) && named.st_size == 0 && ARecord.Reservation &&
                        ARecord.Reservation->first == static_cast<uint64_t>(named.st_dev) &&
                        ARecord.Reservation->second == static_cast<uint64_t>(named.st_ino);
  int error = 0;
  if (!hasKept) {
    if (reserved) error = calls.Unlink(ARecord.File);
  } else if (namedError == 0 && named.st_dev == kept.st_dev && named.st_ino == kept.st_ino) {
    error = calls.Unlink(ARecord.Kept);  // a second name: the file has its own
  } else if (kept.st_size == 0 && ARecord.EarlierSize > 0) {
    error = calls.Unlink(ARecord.Kept);  // the empty file that reserved the second name
  } else if (reserved) {
    error = calls.Rename(ARecord.Kept, ARecord.File);
    if (error == 0) LogPutBack(ARecord.File, {});
  } else {
    error = namedError == ENOENT ? MoveWithoutReplacing(ARecord.Kept, ARecord.File, TReserving{false}) : EEXIST;
    if (error == 0) LogPutBack(ARecord.File, {});
    QString beside;
    if (error == EEXIST && (error = MoveBeside(ARecord.Kept, ARecord.File, beside)) == 0)
      LogPutBack(ARecord.File, beside);
  }
  if (error != 0) {
    LogFailure(ARecord.Kept, error);
    return;
  }
  if (const int left = calls.Unlink(ARecord.Path)) LogFailure(ARecord.Path, left);
}

// Makes a new empty file beside AFinal, with the mode of AFinal when it
// exists, held by ALock; first the dead runs' temporaries in that folder go
// and what they left under their records is put right (TemporaryFiles.h).
// A wait for the folder's lock ends when AStop is raised. 0 with its path,
// or the library's error for what refused or ended it.
int MakeTemporaryFile(const QString& AFinal, const TInterruptToken& AStop, QString& APath, TTemporaryLock& ALock) {
  struct stat existing {};
  const bool replacing = ::stat(Encoded(AFinal).constData(), &existing) == 0;
  // What is put right is logged once the folder's lock is let go.
  const TDeferredLogLines deferred;
  TTemporaryFolder folder(QFileInfo(AFinal).absolutePath(), &AStop);
  if (folder.Stopped()) return AVERROR_EXIT;
  for (const TDeadRecord& record : folder.TakeDeadRecords()) PutRight(record);
  for (int attempt = 0; attempt < MaxHiddenNameAttempts; ++attempt) {
    const QString path = HiddenNameBeside(AFinal, hkTemporary);
    const int error = PlacingCalls().CreateNew(path, 0666);
    if (error == EEXIST) continue;
    if (error != 0) return AVERROR(error);
    ALock = HoldTemporary(path);
    if (replacing) ::chmod(Encoded(path).constData(), existing.st_mode & 07777);
    APath = path;
    return 0;
  }
  return AVERROR(EEXIST);
}

void ReplaceUrl(AVFormatContext* AContext, const QString& AFileName) {
  char* url = avutil.av_strdup(ToFFmpegFileName(AFileName).c_str());
  if (!url) return;
  avutil.av_freep(&AContext->url);
  AContext->url = url;
}

struct TAVOutputContextClose {
  std::shared_ptr<TOutputFileState> State = std::make_shared<TOutputFileState>();

  void operator()(AVFormatContext* AContext) const {
    if (!AContext) return;
    const QString fileName = AContext->url ? FromFFmpegFileName(AContext->url) : QString();
    if (AContext->oformat && !(AContext->oformat->flags & AVFMT_NOFILE) && AContext->pb) CloseOutputFile(&AContext->pb);
    avformat.avformat_free_context(AContext);
    // What the run wrote and did not put in place goes. Only the regular
    // file the engine created: an output may also be a device or a pipe, a
    // link is the user's, and a file that took the name since is not ours.
    if (State->Created && !State->Placed) RemoveCreatedFile(fileName, *State);
  }
};

TOutputFileState* StateOf(const TAVOutputContextPtr& AOutput) {
  auto* closer = std::get_deleter<TAVOutputContextClose>(AOutput);
  return closer ? closer->State.get() : nullptr;
}

// The written file's size when it is still the file the engine created; -1 when not.
int64_t WrittenSize(const AVFormatContext* AContext, const TOutputFileState& AState) {
  struct stat st {};
  if (!AContext->url || ::stat(Encoded(FromFFmpegFileName(AContext->url)).constData(), &st) != 0 ||
      st.st_dev != AState.Device || st.st_ino != AState.Inode)
    return -1;
  return st.st_size;
}

// Puts a temporary file in its place without replacing a file; a taken name
// takes the namer's. Whether it was put in place; a failure in AFailure,
// except for a stopped run (AStopped), which leaves its file out quietly
// when its name is taken.
bool MoveIntoFreeName(TOutputFileState& AState, const QString& AFileName, bool AStopped, QString& AFailure) {
  for (int asked = 0;;) {
    const int error = MoveWithoutReplacing(AState.Temporary, AState.Final);
    if (error == 0) return true;
    if (error != EEXIST) {
      AFailure = FormatAVError(AFileName, AVERROR(error));
      return false;
    }
    if (!TakeOtherName(AState, asked)) {
      if (!AStopped) AFailure = FormatAVError(AFileName, AVERROR(EEXIST));
      return false;
    }
    AState.Final = QFileInfo(LocalFileName(AState.Name)).absoluteFilePath();
  }
}

// ---- Putting the outputs in place together ------------------------------------------------

// How an output's file gets into place: not at all (it is deleted), under
// the name it was written under, over the earlier file, or only where the
// name is free.
// An output keeping existing files replaces only its own earlier file, and
// only while that is unchanged.
enum TPlacingWay { pwNone, pwOwnName, pwReplace, pwReplaceOwn, pwFreeName };

// One output on its way into place, with what was done for it so far (which
// is undone in the reverse order).
struct TPlacing {
  TOutputFileState* State = nullptr;
  QString FileName;
  TPlacingWay Way = pwNone;
  QString Earlier;           // the path whose earlier file was set aside
  QString Backup;            // the earlier file's second name
  bool BackupMoved = false;  // the earlier file was moved there: its own name is free
  THeldRecord Record;        // the record of the name, while the earlier file is set aside
  bool MovedIn = false;      // the temporary took its name
};

bool Replaces(const TPlacing& APlacing) { return APlacing.Way == pwReplace || APlacing.Way == pwReplaceOwn; }

TPlacingWay WayOf(const TAVOutputContextPtr& AOutput, const TOutputFileState& AState, bool AStopped) {
  if (!AState.Created) return pwNone;
  if (AState.Regular && WrittenSize(AOutput.get(), AState) <= 0) return pwNone;
  if (AState.Temporary.isEmpty()) return pwOwnName;
  if (AStopped && AState.Existed) return pwNone;
  if (!AStopped && AState.KeepExisting && AState.ReplacesOwn) return pwReplaceOwn;
  return AStopped || AState.KeepExisting ? pwFreeName : pwReplace;
}

// Whether APath holds a file that this run put in place: one of ARun's, or
// that of an output of APlacings moved in before.
bool HoldsRunsFile(const QString& APath, const std::vector<TPlacing>& APlacings, const TRunPlacedFiles* ARun) {
  struct stat st {};
  if (PlacingCalls().Status(APath, st) != 0 || !S_ISREG(st.st_mode)) return false;
  const bool ours = std::any_of(APlacings.begin(), APlacings.end(), [&st](const TPlacing& APlacing) {
    return APlacing.MovedIn && APlacing.State->Device == st.st_dev && APlacing.State->Inode == st.st_ino;
  });
  return ours || (ARun && ARun->Holds(FileStampOf(st)));
}

// A replacing output whose name holds a file that this run put in place (a
// name the file system takes for another's: case-only differences on FAT)
// goes where its name is free instead, and so does an output keeping
// existing files whose own earlier file changed since.
void SettleWay(TPlacing& APlacing, const std::vector<TPlacing>& APlacings, const TRunPlacedFiles* ARun) {
  if (APlacing.Way == pwReplaceOwn && !HoldsOwnEarlierFile(*APlacing.State, APlacing.State->Final))
    APlacing.Way = pwFreeName;
  if (Replaces(APlacing) && HoldsRunsFile(APlacing.State->Final, APlacings, ARun)) APlacing.Way = pwFreeName;
}

// Gives the file that an output replaces a second name beside it, or moves
// it there where the file system has no second names, under a record of
// this run's (TemporaryFiles.h): a run that dies before the outputs are all
// in place leaves it for the next run to put back. Empty, or the failure.
QString SetAside(TPlacing& APlacing) {
  TPlacingCalls& calls = PlacingCalls();
  const QString& final = APlacing.State->Final;
  struct stat st {};
  if (const int error = calls.Status(final, st))
    return error == ENOENT ? QString() : FormatAVError(APlacing.FileName, AVERROR(error));
  if (S_ISDIR(st.st_mode)) return FormatAVError(APlacing.FileName, AVERROR(EISDIR));
  for (int attempt = 0; attempt < MaxHiddenNameAttempts; ++attempt) {
    uint32_t number = 0;
    if (const int error = MakeRecord(final, st.st_size, APlacing.Record, number))
      return FormatAVError(APlacing.FileName, AVERROR(error));
    const QString backup = HiddenNameBeside(final, hkKept, number);
    int error = calls.Link(final, backup);
    const bool moved = NoSecondNames(error);
    if (moved) error = MoveWithoutReplacing(final, backup, TReserving{false});
    if (error != 0) DropRecord(APlacing.Record);
    if (error == EEXIST) continue;
    if (error != 0) return FormatAVError(APlacing.FileName, AVERROR(error));
    APlacing.Earlier = final;
    APlacing.Backup = backup;
    APlacing.BackupMoved = moved;
    return {};
  }
  return FormatAVError(APlacing.FileName, AVERROR(EEXIST));
}

// Puts an output's temporary in its place. Empty, or the failure.
QString MoveIn(TPlacing& APlacing, bool AStopped, const std::vector<TPlacing>& APlacings) {
  TOutputFileState& state = *APlacing.State;
  // Another output of the job went in under a name the file system takes for this one.
  if (Replaces(APlacing) && HoldsRunsFile(state.Final, APlacings, nullptr)) APlacing.Way = pwFreeName;
  QString failure;
  if (APlacing.Way == pwFreeName) {
    APlacing.MovedIn = MoveIntoFreeName(state, APlacing.FileName, AStopped, failure);
  } else if (Replaces(APlacing)) {
    // Where the earlier file was moved aside, a file that took the name since is no earlier file.
    const int error = APlacing.BackupMoved
                          ? MoveWithoutReplacing(state.Temporary, state.Final, TReserving{true, &APlacing.Record})
                          : PlacingCalls().Rename(state.Temporary, state.Final);
    if (error != 0) failure = FormatAVError(APlacing.FileName, AVERROR(error));
    APlacing.MovedIn = error == 0;
  }
  return failure;
}

// Takes an output out of its place again and gives the earlier file its
// name back. What cannot be undone is logged, and the record stays, so
// that a later run puts the earlier file back; no file is lost.
void UndoPlacing(TPlacing& APlacing) {
  TOutputFileState& state = *APlacing.State;
  TPlacingCalls& calls = PlacingCalls();
  int error = 0;
  if (APlacing.MovedIn && !APlacing.Backup.isEmpty() && state.Final == APlacing.Earlier) {
    error = calls.Rename(APlacing.Backup, state.Final);  // the earlier file over the output
  } else {
    if (APlacing.MovedIn) RemoveCreatedFile(state.Final, state);
    if (!APlacing.Backup.isEmpty())
      error = APlacing.BackupMoved
                  ? MoveWithoutReplacing(APlacing.Backup, APlacing.Earlier, TReserving{true, &APlacing.Record})
                  : calls.Unlink(APlacing.Backup);
  }
  if (error != 0) LogFailure(APlacing.Backup, error);
  else DropRecord(APlacing.Record);
  APlacing.MovedIn = false;
  APlacing.Backup.clear();
}

// The outputs that have a file to put in place, each once.
std::vector<TPlacing> PlacingsOf(const std::vector<TOutputToPlace>& AOutputs, bool AStopped) {
  std::vector<TPlacing> placings;
  for (const TOutputToPlace& output : AOutputs) {
    TOutputFileState* state = output.Output ? StateOf(output.Output) : nullptr;
    const TPlacingWay way = state ? WayOf(output.Output, *state, AStopped) : pwNone;
    const bool listed = std::any_of(placings.begin(), placings.end(),
                                    [state](const TPlacing& APlacing) { return APlacing.State == state; });
    if (way == pwNone || listed) continue;
    TPlacing& placing = placings.emplace_back();
    placing.State = state;
    placing.FileName = output.FileName;
    placing.Way = way;
  }
  return placings;
}

// The stamp of the file just put in place, when its name holds the file the
// run wrote.
void RecordPlacedStamp(TOutputFileState& AState) {
  struct stat st {};
  if (PlacingCalls().Status(AState.Final, st) == 0 && st.st_dev == AState.Device && st.st_ino == AState.Inode)
    AState.PlacedStamp = FileStampOf(st);
}

// The earlier file's second name goes once every output is in place, then
// its record. A second name that cannot go keeps its record, so that a
// later run gives the file a name the user sees.
void DropBackup(TPlacing& APlacing) {
  if (!APlacing.Backup.isEmpty())
    if (const int error = PlacingCalls().Unlink(APlacing.Backup)) {
      LogFailure(APlacing.Backup, error);
      return;
    }
  DropRecord(APlacing.Record);
}

}  // namespace

TAVOutputContextPtr AdoptOutputContext(AVFormatContext* AContext) {
  return TAVOutputContextPtr(AContext, TAVOutputContextClose{});
}

void KeepExistingFiles(const TAVOutputContextPtr& AOutput, TOutputNamer ANamer,
                       std::optional<TFileStamp> AOwnEarlierFile) {
  if (TOutputFileState* state = StateOf(AOutput)) {
    state->KeepExisting = true;
    state->Namer = std::move(ANamer);
    state->OwnEarlierFile = AOwnEarlierFile;
  }
}

void NameOutputApart(const TAVOutputContextPtr& AOutput, TOutputNamer ANamer) {
  if (TOutputFileState* state = StateOf(AOutput)) state->Namer = std::move(ANamer);
}

bool TRunPlacedFiles::Holds(const std::optional<TFileStamp>& AStamp) const {
  return AStamp && std::find(FStamps.begin(), FStamps.end(), *AStamp) != FStamps.end();
}

void MarkOutputFileCreated(const TAVOutputContextPtr& AOutput) {
  TOutputFileState* state = StateOf(AOutput);
  if (!state || !AOutput->url) return;
  struct stat st {};
  if (::stat(Encoded(FromFFmpegFileName(AOutput->url)).constData(), &st) != 0) return;
  state->Created = true;
  state->Regular = S_ISREG(st.st_mode);
  state->Device = st.st_dev;
  state->Inode = st.st_ino;
}

int CreateOutputFile(const TAVOutputContextPtr& AOutput, const TInterruptToken& AInterrupt,
                     const TInterruptToken& APeerInterrupt) {
  AVFormatContext* oc = AOutput.get();
  TOutputFileState* state = StateOf(AOutput);
  if (state && oc->url) {
    state->Name = FromFFmpegFileName(oc->url);
    if (const int ret = ChooseFinal(*state); ret < 0) return ret;
    state->Peer = state->Final.isEmpty() && WritesToPeer(state->Name);
    if (!state->Final.isEmpty()) {
      // Never written straight over a file: without a temporary there is no run.
      if (const int ret = MakeTemporaryFile(state->Final, AInterrupt, state->Temporary, state->TemporaryLock); ret < 0)
        return ret;
      ReplaceUrl(oc, state->Temporary);
    }
  }
  const TInterruptToken& interrupt = state && state->Peer ? APeerInterrupt : AInterrupt;
  interrupt.AttachTo(oc);
  const int ret = ::OpenOutputFile(&oc->pb, oc->url, interrupt);
  if (ret < 0) {
    if (state && !state->Temporary.isEmpty()) {
      PlacingCalls().Unlink(std::exchange(state->Temporary, QString()));
      state->TemporaryLock = {};
    }
    return ret;
  }
  MarkOutputFileCreated(AOutput);
  return ret;
}

QString CheckOutputFile(const TAVOutputContextPtr& AOutput, const QString& AFileName, bool AStopped) {
  AVFormatContext* oc = AOutput.get();
  TOutputFileState* state = StateOf(AOutput);
  if (!state || !state->Created) return {};
  if (!(oc->oformat->flags & AVFMT_NOFILE) && oc->pb)
    if (const int ret = CloseOutputFile(&oc->pb); ret < 0) return FormatAVError(AFileName, ret);
  if (!state->Regular) return {};
  if (WrittenSize(oc, *state) < 0) return FormatAVError(AFileName, AVERROR(ENOENT));
  if (!AStopped && state->KeepExisting && !state->Namer && !state->Temporary.isEmpty() && HoldsFile(state->Final) &&
      !(state->ReplacesOwn && HoldsOwnEarlierFile(*state, state->Final)))
    return FormatAVError(AFileName, AVERROR(EEXIST));
  return {};
}

QString PlaceOutputFiles(const std::vector<TOutputToPlace>& AOutputs, bool AStopped, TRunPlacedFiles* ARun) {
  std::vector<TPlacing> placings = PlacingsOf(AOutputs, AStopped);
  // The jobs of a run put their outputs in place one at a time.
  std::unique_lock<TLogDeferringMutex> run;
  if (ARun) run = ARun->Hold();
  for (TPlacing& placing : placings) SettleWay(placing, placings, ARun);
  // The outputs that replace files go last, and the very last one needs no
  // second name for its earlier file: it replaces it in one step, after
  // everything that could fail before.
  std::stable_partition(placings.begin(), placings.end(), [](const TPlacing& APlacing) { return !Replaces(APlacing); });
  const auto last = std::find_if(placings.rbegin(), placings.rend(), Replaces);
  const TPlacing* inOneStep = last == placings.rend() ? nullptr : &*last;
  QString failure;
  for (auto p = placings.begin(); p != placings.end() && failure.isEmpty(); ++p)
    if (Replaces(*p) && &*p != inOneStep) failure = SetAside(*p);
  for (auto p = placings.begin(); p != placings.end() && failure.isEmpty(); ++p)
    failure = MoveIn(*p, AStopped, placings);
  if (!failure.isEmpty()) {
    for (auto p = placings.rbegin(); p != placings.rend(); ++p) UndoPlacing(*p);
    return failure;
  }
  for (TPlacing& placing : placings) {
    DropBackup(placing);
    placing.State->Placed = placing.Way == pwOwnName || placing.MovedIn;
    if (placing.State->Placed) RecordPlacedStamp(*placing.State);
    if (ARun && placing.State->PlacedStamp) ARun->Add(*placing.State->PlacedStamp);
  }
  return {};
}

bool OutputWritesToPeer(const TAVOutputContextPtr& AOutput) {
  const TOutputFileState* state = StateOf(AOutput);
  return state && state->Peer;
}

QString PlacedOutputName(const TAVOutputContextPtr& AOutput) {
  const TOutputFileState* state = StateOf(AOutput);
  return state && state->Placed ? state->Name : QString();
}

std::optional<TFileStamp> PlacedOutputStamp(const TAVOutputContextPtr& AOutput) {
  const TOutputFileState* state = StateOf(AOutput);
  return state && state->Placed ? state->PlacedStamp : std::nullopt;
}
