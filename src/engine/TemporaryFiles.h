// The hidden files of ours beside the files that outputs go to, each named
// ".brivano-XXXXXXXX" and its kind (XXXXXXXX eight lowercase hexadecimal
// digits, <.ext> the extension of the file it stands for when it has one of
// at most 16 characters):
//   - ".part<.ext>", a temporary that an output is written under;
//   - ".keep<.ext>", an earlier file set aside while a run puts several
//     outputs in place, all or none;
//   - ".name", the record of a run that is putting outputs in place: the
//     name whose earlier file it sets aside under the ".keep" name of the
//     same number (with that file's size), or whose name it reserves with
//     an empty file where the file system has no no-replace rename (with
//     that file's device and inode once it is made).
//
// The run that makes a temporary or a record holds an advisory lock on it
// (flock, on a descriptor of its own, which the muxer's opening and closing
// of the file leave alone) for its whole life: a temporary from its making
// until the run has put it in place or removed it, a record until the
// outputs are in place or the earlier files back. One that no run holds
// belongs to a run that is gone (killed, crashed, the machine went down).
// The next run that makes a temporary in its folder removes the dead
// temporaries and takes the dead records, whose earlier files its caller
// puts back (OutputFiles.h). Making a temporary and removing the dead ones
// exclude each other through a lock on the folder, so that no run sees
// another's temporary before it is held. A record gets its content only
// once its maker holds it, so one found without it belongs to a dead run or
// to a maker that has not taken it yet: it goes, and such a maker makes
// another.
//
// The locks are advisory: a program that knows nothing of them (or a file
// system that keeps none) leaves the hidden files as they are. A ".keep"
// file is never removed for itself: it may be the only copy of the user's
// earlier file. Where the file system keeps no locks, no record is made.
//
// Threads: any. A TTemporaryLock, a THeldRecord and a TTemporaryFolder
// belong to one owner at a time.
#pragma once

#include "runtime/InterruptToken.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <sys/types.h>
#include <utility>
#include <vector>

// The lock a run holds on its temporary or record; moved, never copied. An
// empty one holds nothing.
class TTemporaryLock {
public:
  TTemporaryLock() = default;
  // Lets the lock go. The file must be in place, or removed, by then.
  ~TTemporaryLock();
  TTemporaryLock(TTemporaryLock&& AOther) noexcept;
  TTemporaryLock& operator=(TTemporaryLock&& AOther) noexcept;
  TTemporaryLock(const TTemporaryLock&) = delete;
  TTemporaryLock& operator=(const TTemporaryLock&) = delete;

  bool Held() const { return FDescriptor >= 0; }

private:
  friend TTemporaryLock HoldTemporary(const QString& APath);
  friend class THeldRecord;
  friend class TTemporaryFolder;
  explicit TTemporaryLock(int ADescriptor) : FDescriptor(ADescriptor) {}
  int FDescriptor = -1;
};

// The kinds of hidden names.
enum THiddenKind { hkTemporary, hkKept, hkRecord };

// The hidden name of AKind with the number ANumber beside AFile (a path):
// in AFile's folder, with AFile's extension where the kind keeps one.
QString HiddenNameBeside(const QString& AFile, THiddenKind AKind, uint32_t ANumber);

// A record of this run's, held from Hold until Release or the object goes.
class THeldRecord {
public:
  enum THold {
    rhHeld,     // written and held
    rhTaken,    // another run took the new file for a dead one's and removes it: make another
    rhNoLocks,  // the file system keeps no locks, or the file takes no content: no record; remove the file
  };
  // Takes the lock of the empty file just made at APath, then writes into
  // it the record of AFile's name (a file in the same folder) with
  // AEarlierSize, the size of the earlier file set aside under the ".keep"
  // name of the same number (-1 where the record only reserves the name).
  THold Hold(const QString& APath, const QString& AFile, int64_t AEarlierSize);
  // Notes the device and inode of the empty file that now reserves the
  // name, in the place of one noted before.
  void NoteReservation(uint64_t ADevice, uint64_t AInode);
  bool Held() const { return FLock.Held(); }
  const QString& Path() const { return FPath; }
  // Lets the record go; the caller removed it, or leaves it to a later run.
  void Release();

private:
  QString FPath;
  TTemporaryLock FLock;
  off_t FContentSize = 0;  // without a reservation
};

// A record that no run holds, found when a folder's lock was taken. The
// finder holds it while it puts things right (OutputFiles.h), then removes it.
struct TDeadRecord {
  QString Path;              // the record
  QString File;              // the path of the file whose name it records
  QString Kept;              // the ".keep" name of the same number
  int64_t EarlierSize = -1;  // of the earlier file set aside there; -1: none was
  // The device and inode of the empty file that reserved File's name.
  std::optional<std::pair<uint64_t, uint64_t>> Reservation;
  TTemporaryLock Lock;
};

// The lock of a folder's hidden files, held for the object's life: meanwhile
// no other run makes a temporary there or removes one. Taking it removes the
// folder's dead temporaries and its records without content, and takes the
// dead records whose earlier files are to be put back. A folder that cannot
// be opened for reading (one that may be written but not listed) gives no
// lock and removes nothing. While another run (or another program) holds
// the lock, taking it waits, until AStop (when given) is raised: then there
// is no lock and Stopped() tells so.
class TTemporaryFolder {
public:
  explicit TTemporaryFolder(const QString& AFolder, const TInterruptToken* AStop = nullptr);
  ~TTemporaryFolder();
  TTemporaryFolder(const TTemporaryFolder&) = delete;
  TTemporaryFolder& operator=(const TTemporaryFolder&) = delete;

  // The dead temporaries and the records without content removed when the lock was taken.
  int Removed() const { return FRemoved; }
  // The wait for the lock ended by AStop.
  bool Stopped() const { return FStopped; }
  // The dead records with content, for the caller to put right.
  std::vector<TDeadRecord> TakeDeadRecords() { return std::move(FDeadRecords); }

private:
  // Removes and takes what it finds in the open folder AFolder, whose lock
  // is held: the number removed.
  int Tidy(int AFolder, const QString& APath);

  int FDescriptor = -1;
  int FRemoved = 0;
  bool FStopped = false;
  std::vector<TDeadRecord> FDeadRecords;
};

// Takes the lock of the temporary just made at APath (a regular file, with
// its folder's lock held since before it was made, so that no other run
// takes it for a dead one). Empty where the file cannot be opened or the
// file system keeps no locks: no later run then takes it for dead either.
TTemporaryLock HoldTemporary(const QString& APath);
// Removes the temporaries in AFolder that no run holds (TTemporaryFolder):
// regular files under a temporary's name only (no link, no folder, nothing
// else). The number removed, with the records without content. Dead
// records with content stay for a run that puts their files back.
int RemoveDeadTemporaries(const QString& AFolder);
// Whether AName (a name within a folder, as the file system spells it) is
// a temporary's.
bool IsTemporaryName(const QByteArray& AName);
// Whether AName is a record's (".brivano-XXXXXXXX.name").
bool IsRecordName(const QByteArray& AName);
