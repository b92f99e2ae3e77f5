// The temporary files that outputs are written under: a hidden
// ".brivano-XXXXXXXX.part<.ext>" beside the file each one stands for
// (XXXXXXXX eight lowercase hexadecimal digits, <.ext> the extension of that
// file when it has one of at most 16 characters).
//
// The run that makes a temporary holds an advisory lock on it (flock, on a
// descriptor of its own, which the muxer's opening and closing of the file
// leave alone) for the temporary's whole life: from its making until the
// run has put it in place or removed it. A temporary that no run holds
// belongs to a run that is gone (killed, crashed, the machine went down),
// and the next run that makes a temporary in its folder removes it. Making
// a temporary and removing the dead ones exclude each other through a lock
// on the folder, so that no run sees another's temporary before it is held.
//
// The locks are advisory: a program that knows nothing of them (or a file
// system that keeps none) leaves the temporaries as they are. Other hidden
// names of ours (the ".keep" name an earlier file has while the outputs are
// put in place) are never removed: such a file may be the only copy of
// the user's earlier file.
//
// Threads: any. A TTemporaryLock and a TTemporaryFolder belong to one owner
// at a time.
#pragma once

#include <QByteArray>
#include <QString>

// The lock a run holds on its temporary; moved, never copied. An empty one
// holds nothing.
class TTemporaryLock {
public:
  TTemporaryLock() = default;
  // Lets the lock go. The temporary must be in place, or removed, by then.
  ~TTemporaryLock();
  TTemporaryLock(TTemporaryLock&& AOther) noexcept;
  TTemporaryLock& operator=(TTemporaryLock&& AOther) noexcept;
  TTemporaryLock(const TTemporaryLock&) = delete;
  TTemporaryLock& operator=(const TTemporaryLock&) = delete;

  bool Held() const { return FDescriptor >= 0; }

private:
  friend TTemporaryLock HoldTemporary(const QString& APath);
  explicit TTemporaryLock(int ADescriptor) : FDescriptor(ADescriptor) {}
  int FDescriptor = -1;
};

// The lock of a folder's temporaries, held for the object's life: meanwhile
// no other run makes a temporary there or removes one. Taking it removes the
// folder's dead temporaries. A folder that cannot be opened for reading
// (one that may be written but not listed) gives no lock and removes nothing.
class TTemporaryFolder {
public:
  explicit TTemporaryFolder(const QString& AFolder);
  ~TTemporaryFolder();
  TTemporaryFolder(const TTemporaryFolder&) = delete;
  TTemporaryFolder& operator=(const TTemporaryFolder&) = delete;

  // The dead temporaries removed when the lock was taken.
  int Removed() const { return FRemoved; }

private:
  int FDescriptor = -1;
  int FRemoved = 0;
};

// Takes the lock of the temporary just made at APath (a regular file, with
// its folder's lock held since before it was made, so that no other run
// takes it for a dead one). Empty where the file cannot be opened or the
// file system keeps no locks: no later run then takes it for dead either.
TTemporaryLock HoldTemporary(const QString& APath);
// Removes the temporaries in AFolder that no run holds (TTemporaryFolder):
// regular files under a temporary's name only (no link, no folder, nothing
// else). The number removed.
int RemoveDeadTemporaries(const QString& AFolder);
// Whether AName (a name within a folder, as the file system spells it) is
// a temporary's.
bool IsTemporaryName(const QByteArray& AName);
