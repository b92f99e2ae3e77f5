// A program that a test runs, started by fork(2) and exec.
//
// Tests start other programs through this class, never through QProcess:
// Qt starts a child with clone(CLONE_VM | CLONE_VFORK), so the child runs
// inside the test program's memory until its exec, and under ThreadSanitizer the child's calls into the sanitizer (its
// close, dup2 ...) rewrite the state the sanitizer keeps for the thread that
// started it. The sanitizer then reports races between accesses that one
// mutex orders, in whatever the test does afterwards. A forked child has
// memory of its own.
//
// One thread uses an object. Output is read while the test waits (Running,
// WaitForFinished, WaitForOutput), so a child that writes much never stalls
// on a full pipe for long.
#pragma once

#include "TestWait.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <sys/types.h>
#include <utility>
#include <vector>

class TChildProcess {
public:
  TChildProcess() = default;
  // A child still running is killed and reaped.
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // Before Start. An environment variable beside the test program's own.
  void SetEnvironment(const QString& AName, const QString& AValue);
  // Standard error into the standard output's pipe, as one stream.
  void MergeChannels() { FMerge = true; }
  // The child's standard output into AFileName (a FIFO too), opened by the
  // child for writing; empty: read through a pipe.
  void SetStandardOutputFile(const QString& AFileName) { FOutputFile = AFileName; }
  // The child's standard input from AFileName (a FIFO too), opened by the
  // child; empty: the test program's own.
  void SetStandardInputFile(const QString& AFileName) { FInputFile = AFileName; }
  // The child's standard error to the test program's own, unread.
  void ForwardStandardError() { FForwardErrors = true; }
  // The folder the child starts in; empty: the test program's.
  void SetWorkingDirectory(const QString& AFolder) { FWorkingDirectory = AFolder; }

  // Starts AProgram (a path, or a name looked up in PATH) with AArguments;
  // false when it cannot be started, with the reason in Error().
  bool Start(const QString& AProgram, const QStringList& AArguments);
  QString Error() const { return FError; }
  pid_t Pid() const { return FPid; }

  // Whether the child still runs; reads what it wrote meanwhile.
  bool Running();
  // Until the child has ended and its output is read: true, or false once
  // ALimit has passed (the child still runs). A guard against a hang only.
  bool WaitForFinished(std::chrono::milliseconds ALimit = HangGuard);
  // Until AText is in the standard output (error) read so far: true, or
  // false when the child ended without it or ALimit passed.
  bool WaitForOutput(const QByteArray& AText, std::chrono::milliseconds ALimit = HangGuard);
  bool WaitForErrors(const QByteArray& AText, std::chrono::milliseconds ALimit = HangGuard);
  // Sends ASignal to a running child.
  void Signal(int ASignal);
  // SIGKILL and reap.
  void Kill();

  // After the end: whether a signal ended the child (which one), else its exit code.
  bool Crashed() const { return FTermSignal != 0; }
  int TermSignal() const { return FTermSignal; }
  int ExitCode() const { return FExitCode; }
  // Everything read so far.
  const QByteArray& StandardOutput() const { return FOutput; }
  const QByteArray& StandardError() const { return FErrors; }

private:
  // Reads what the pipes hold, waiting up to ATimeout (at most a moment) for
  // something to come, and reaps an ended child. Whether anything was read
  // or a pipe came to its end.
  bool Pump(std::chrono::milliseconds ATimeout);
  void Reap(int AOptions);
  void CloseReadEnds();
  bool WaitForText(const QByteArray& ABuffer, const int& AFd, const QByteArray& AText,
                   std::chrono::milliseconds ALimit);

  std::vector<std::pair<QByteArray, QByteArray>> FEnvironment;
  bool FMerge = false, FForwardErrors = false;
  QString FOutputFile, FInputFile, FWorkingDirectory;
  QString FError;
  pid_t FPid = -1;
  bool FEnded = false;
  int FExitCode = -1, FTermSignal = 0;
  int FOutputFd = -1, FErrorFd = -1;  // our ends of the pipes, -1 once at their end
  QByteArray FOutput, FErrors;
};

// Runs AProgram to its end (killed once ALimit has passed): its exit code,
// -1 when it could not run, ended by a signal or was killed.
struct TChildRun {
  int ExitCode = -1;
  QByteArray Output, Errors;
};
TChildRun RunChild(const QString& AProgram, const QStringList& AArguments,
                   std::chrono::milliseconds ALimit = HangGuard);
