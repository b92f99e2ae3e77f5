// The files of one job by identity (TFileIdentity): those it reads (its
// inputs, and every file their readers open besides: the parts of a join
// list, the pictures of a sequence, the parts of a playlist) and those it
// writes (its outputs and side files). While its run is on (strict), no
// file is both: an open that would make a file both is refused, and the
// first refusal is kept for the run's failure text. Before, everything is
// recorded, and the run's start checks its outputs against what is read.
//
// Threads: any. One lock guards the lists; the watches run on the thread
// that opens the file (the caller of OpenInputFile, or the converting
// thread) and never hold the lock while the library works.
// Locks: docs/ThreadsAndLocks.md, "The file guard's lock".
#pragma once

#include "runtime/FileIdentity.h"
#include "runtime/UnicodeProtocol.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

class TFileGuard {
public:
  // The refusal of a written file that is read: the engine's text for an output that is an input.
  static constexpr char SameFileText[] = "output file is the same as input file";

  TFileGuard();
  TFileGuard(const TFileGuard&) = delete;
  TFileGuard& operator=(const TFileGuard&) = delete;

  // Forgets every file and the refusal, and is no longer strict (a new job).
  void Clear();
  // Strict while a run is on.
  void SetStrict(bool AStrict);
  // Records a file the job reads; false (nothing recorded) when strict and it writes it.
  bool AddRead(const QString& AName);
  // Records a file the job writes; false (nothing recorded) when strict and it reads it.
  bool AddWritten(const QString& AName);
  // Whether the job reads that file, under whatever name.
  bool IsRead(const QString& AName) const;
  // Whether the job writes that file, under whatever name.
  bool IsWritten(const QString& AName) const;
  // The names of the files the job reads, as they were recorded.
  QStringList ReadNames() const;
  // The text of the first refusal since Clear; empty when none.
  QString Refusal() const;
  // Whether there is a refusal (without the lock: for a check on every packet).
  bool Refused() const { return FRefused.load(std::memory_order_relaxed); }
  // The refusal, which is forgotten (for a caller that reports it at once).
  QString TakeRefusal();
  // Whether the refusal is the protocol lists' (the library's own error for
  // the name), not the identity test's.
  bool RefusedByProtocolList() const;
  // Keeps AText as the refusal unless there is one.
  void Refuse(const QString& AText);

  // The suffix of the muxers' temporary files, which they rename over the
  // name without it when they are written.
  static constexpr char TemporarySuffix[] = ".tmp";

  // For the input contexts: every file opened for reading is recorded as
  // read, and refused when the job writes it. For the output contexts: every
  // file opened for writing is recorded as written, and refused when the job
  // reads it; "NAME.tmp" stands for NAME as well. A refusal gives the library
  // AVERROR(EPERM). A name the protocol lists kept from opening is a refusal
  // too, with the library's text for its error (a reader that skips it, as a
  // playlist's does, still fails the run). The pointers stay valid as long
  // as the guard.
  const TOpenWatch* InputWatch() const { return &FInputWatch; }
  const TOpenWatch* OutputWatch() const { return &FOutputWatch; }

private:
  int Watch(const char* AName, int AFlags, bool AInput);
  void Refuse(const QString& AText, bool AByProtocolList);

  mutable std::mutex FLock;
  std::vector<std::pair<QString, TFileIdentity>> FRead;
  std::vector<TFileIdentity> FWritten;
  QString FRefusal;
  bool FByProtocolList = false;
  std::atomic<bool> FRefused{false};
  bool FStrict = false;
  TOpenWatch FInputWatch, FOutputWatch;
};
