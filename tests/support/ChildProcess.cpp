/*
 * Starts a child with fork and execve, connects its standard output and error to pipes or files,
 * and collects what it writes while the test waits. Start builds the argument and environment
 * arrays and the close-on-exec pipes, then packs everything into a plain record before fork, so
 * the child only changes signals, folders and descriptors and then execs. Pump is the only place
 * that reads the pipes and reaps the child. Running, WaitForFinished and WaitForText call it in
 * loops against a steady-clock deadline, and RunChild combines Start, WaitForFinished and Kill for
 * a run to its end.
 */
#include "ChildProcess.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using std::chrono::milliseconds;
using TDeadline = std::chrono::steady_clock::time_point;

TDeadline DeadlineAfter(milliseconds ALimit) { return std::chrono::steady_clock::now() + ALimit; }

// Clamped at zero, so a deadline that has passed gives 0 ms instead of a negative wait; callers
// take 0 to mean the time is up.
milliseconds Left(TDeadline ADeadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(ADeadline - std::chrono::steady_clock::now());
  return std::max(left, milliseconds(0));
}

// A null-ended array of pointers into AStrings, for exec.
std::vector<char*> Pointers(std::vector<QByteArray>& AStrings) {
  std::vector<char*> pointers;
  // The pointers point into the buffers of AStrings, so AStrings must outlive the execve; Start
  // keeps both vectors alive until after fork.
  for (QByteArray& string : AStrings) pointers.push_back(string.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Everything the child needs, prepared before fork as plain pointers and descriptors, so the child
// does not have to build anything between fork and exec.
struct TChildSetUp {
  const char* Program;
  char* const* Argv;
  char* const* Envp;
  int Output, Errors;                           // pipe ends to take, or -1
  bool MergeErrors;                             // standard error where standard output goes
  const char *OutputFile, *InputFile, *Folder;  // or null
};

// In the child, between fork and exec: only calls that are safe there.
[[noreturn]] void ExecChild(const TChildSetUp& ASetUp) {
  // The test program's blocked and ignored signals (the stop signals' thread
  // blocks them, SIGPIPE is ignored) are not the child's.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) ::signal(signal, SIG_DFL);
  // A setup step that fails ends the child with exit code 127, the same code as a failed execve,
  // so the test sees an ordinary exit code and the child never goes on running test code.
  if (ASetUp.Folder && ::chdir(ASetUp.Folder) != 0) ::_exit(127);
  if (ASetUp.InputFile) {
    const int file = ::open(ASetUp.InputFile, O_RDONLY);
    if (file < 0 || ::dup2(file, STDIN_FILENO) < 0) ::_exit(127);
  }
  if (ASetUp.OutputFile) {
    // An output file takes precedence over a pipe; Start makes no output pipe when a file is set,
    // so Output is then -1 anyway.
    const int file = ::open(ASetUp.OutputFile, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (file < 0 || ::dup2(file, STDOUT_FILENO) < 0) ::_exit(127);
  } else if (ASetUp.Output >= 0) {
    ::dup2(ASetUp.Output, STDOUT_FILENO);
  }
  // This runs after standard output is in place, so merged errors follow it into the file or the
  // pipe; with the order reversed they would go to the old standard output.
  if (ASetUp.MergeErrors) ::dup2(STDOUT_FILENO, STDERR_FILENO);
  else if (ASetUp.Errors >= 0) ::dup2(ASetUp.Errors, STDERR_FILENO);
  ::execve(ASetUp.Program, ASetUp.Argv, ASetUp.Envp);
  ::_exit(127);
}

}  // namespace

TChildProcess::~TChildProcess() {
  // Only a child that has not been reaped is killed, so a pid that already belongs to another
  // process is never signalled.
  if (FPid > 0 && !FEnded) Kill();
  CloseReadEnds();
}

void TChildProcess::SetEnvironment(const QString& AName, const QString& AValue) {
  FEnvironment.emplace_back(AName.toLocal8Bit(), AValue.toLocal8Bit());
}

bool TChildProcess::Start(const QString& AProgram, const QStringList& AArguments) {
  const QString path = AProgram.contains('/') ? AProgram : QStandardPaths::findExecutable(AProgram);
  if (path.isEmpty()) {
    FError = AProgram + QStringLiteral(": not found");
    return false;
  }
  std::vector<QByteArray> arguments{QFile::encodeName(path)};
  for (const QString& argument : AArguments) arguments.push_back(QFile::encodeName(argument));
  std::vector<QByteArray> environment;
  // Copies the test program's environment but leaves out every entry whose name SetEnvironment
  // gave, then appends the given pairs; for example, with PATH set, the inherited "PATH=..." line
  // is dropped and the new one comes last.
  for (char** entry = environ; *entry; ++entry) {
    const QByteArray line(*entry);
    const bool replaced = std::any_of(FEnvironment.begin(), FEnvironment.end(),
                                      [&](const auto& AVariable) { return line.startsWith(AVariable.first + '='); });
    if (!replaced) environment.push_back(line);
  }
  for (const auto& [name, value] : FEnvironment) environment.push_back(name + '=' + value);
  std::vector<char*> argv = Pointers(arguments), envp = Pointers(environment);
  const QByteArray outputFile = QFile::encodeName(FOutputFile), inputFile = QFile::encodeName(FInputFile),
                   folder = QFile::encodeName(FWorkingDirectory);

  int output[2] = {-1, -1}, errors[2] = {-1, -1};
  // With O_CLOEXEC the original pipe ends close at exec; only the copies that dup2 makes onto
  // descriptors 0 to 2 survive in the program.
  if (FOutputFile.isEmpty() && ::pipe2(output, O_CLOEXEC) != 0) {
    FError = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  // Merged or forwarded errors need no pipe: errors stays {-1, -1}, and the child either copies
  // its output descriptor or keeps the test program's standard error.
  if (!FMerge && !FForwardErrors && ::pipe2(errors, O_CLOEXEC) != 0) {
    FError = QString::fromLocal8Bit(std::strerror(errno));
    for (const int fd : output)
      if (fd >= 0) ::close(fd);
    return false;
  }
  // An empty name means "not set" for the child, so it becomes null instead of an empty path.
  const auto orNull = [](const QByteArray& AText) { return AText.isEmpty() ? nullptr : AText.constData(); };
  const TChildSetUp setUp{argv[0],
                          argv.data(),
                          envp.data(),
                          output[1],
                          errors[1],
                          FMerge,
                          orNull(outputFile),
                          orNull(inputFile),
                          orNull(folder)};
  FPid = ::fork();
  if (FPid == 0) ExecChild(setUp);
  // errno is saved before the closes below, which could change it.
  const int forkError = errno;
  // The parent closes its copies of the write ends; otherwise a pipe would never report its end
  // after the child closes it.
  for (const int fd : {output[1], errors[1]})
    if (fd >= 0) ::close(fd);
  FOutputFd = output[0];
  FErrorFd = errors[0];
  if (FPid < 0) {
    FError = QString::fromLocal8Bit(std::strerror(forkError));
    CloseReadEnds();
    return false;
  }
  // The results start as unknown: exit code -1 and no signal until Reap sees the end.
  FEnded = false;
  FExitCode = -1;
  FTermSignal = 0;
  return true;
}

void TChildProcess::CloseReadEnds() {
  // Each descriptor is set to -1 after closing, so a second call, for example from the destructor,
  // closes nothing again.
  for (int* fd : {&FOutputFd, &FErrorFd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void TChildProcess::Reap(int AOptions) {
  if (FPid <= 0 || FEnded) return;
  int status = 0;
  pid_t result;
  // waitpid is retried when a signal interrupts it; with WNOHANG a child that still runs gives 0,
  // which is not FPid, so FEnded stays false.
  do {
    result = ::waitpid(FPid, &status, AOptions);
  } while (result < 0 && errno == EINTR);
  if (result != FPid) return;
  FEnded = true;
  // A normal exit sets only the exit code and a death by signal sets only the signal, so Crashed
  // tells the two apart.
  if (WIFEXITED(status)) FExitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) FTermSignal = WTERMSIG(status);
}

bool TChildProcess::Pump(milliseconds ATimeout) {
  bool moved = false;
  pollfd fds[2];
  QByteArray* buffers[2];
  int count = 0;
  // Only open ends are polled; buffers[i] belongs to fds[i].
  for (auto [fd, buffer] : {std::pair{FOutputFd, &FOutput}, std::pair{FErrorFd, &FErrors}}) {
    if (fd < 0) continue;
    fds[count] = {fd, POLLIN, 0};
    buffers[count++] = buffer;
  }
  if (count == 0) {
    // Nothing to read: wait for the end in short steps.
    if (!FEnded && ATimeout.count() > 0) ::usleep(static_cast<useconds_t>(std::min<long>(ATimeout.count(), 10) * 1000));
  } else if (::poll(fds, static_cast<nfds_t>(count), static_cast<int>(std::min<long>(ATimeout.count(), 10))) > 0) {
    // poll waits at most 10 ms whatever ATimeout is, so callers loop: with ATimeout 500 ms, one
    // call waits at most 10 ms and returns.
    for (int i = 0; i < count; ++i) {
      // POLLHUP and POLLERR are read as well, so that the read returns 0 and the end is closed
      // below.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char chunk[65536];
      // Each ready pipe gets one read of at most 64 KiB per call; more waits for the next Pump.
      const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        buffers[i]->append(chunk, static_cast<qsizetype>(got));
        moved = true;
      } else if (got == 0 || errno != EINTR) {
        // The child's end (and every copy of it) closed.
        int* fd = fds[i].fd == FOutputFd ? &FOutputFd : &FErrorFd;
        ::close(*fd);
        *fd = -1;
        // A pipe reaching its end counts as progress, so the wait loops keep pumping until both
        // ends are closed.
        moved = true;
      }
    }
  }
  // The child is reaped without waiting on every call, so an ended child is noticed within one
  // step.
  Reap(WNOHANG);
  return moved;
}

bool TChildProcess::Running() {
  Pump(milliseconds(0));
  return FPid > 0 && !FEnded;
}

bool TChildProcess::WaitForFinished(milliseconds ALimit) {
  const TDeadline deadline = DeadlineAfter(ALimit);
  // The loop goes on until the child has been reaped and both pipes are at their end, so the
  // output is complete when it returns true.
  while (FPid > 0 && (!FEnded || FOutputFd >= 0 || FErrorFd >= 0)) {
    // A grandchild that keeps the pipes open does not hold the end back.
    if (FEnded) {
      // After the end, the loop reads without waiting for as long as data comes, then closes the
      // ends; a descendant that still holds a write end would otherwise keep the loop waiting
      // until the limit.
      while ((FOutputFd >= 0 || FErrorFd >= 0) && Pump(milliseconds(0))) {
      }
      CloseReadEnds();
      break;
    }
    // On false the child still runs, and the output read so far stays in the buffers.
    if (Left(deadline).count() == 0) return false;
    Pump(Left(deadline));
  }
  // False here only when no child was ever started.
  return FPid > 0;
}

bool TChildProcess::WaitForOutput(const QByteArray& AText, milliseconds ALimit) {
  return WaitForText(FOutput, FOutputFd, AText, ALimit);
}

bool TChildProcess::WaitForErrors(const QByteArray& AText, milliseconds ALimit) {
  return WaitForText(FErrors, FErrorFd, AText, ALimit);
}

bool TChildProcess::WaitForText(const QByteArray& ABuffer, const int& AFd, const QByteArray& AText,
                                milliseconds ALimit) {
  const TDeadline deadline = DeadlineAfter(ALimit);
  while (!ABuffer.contains(AText)) {
    // AFd is a reference to the field, so this loop sees Pump closing it: the wait stops once the
    // child has ended and its pipe is closed, when no child was started, or when the limit has
    // passed.
    if (FPid <= 0 || (FEnded && AFd < 0) || Left(deadline).count() == 0) return false;
    // Once the child has ended, a Pump that brings nothing ends the wait even while the pipe is
    // still open.
    if (!Pump(Left(deadline)) && FEnded) break;
  }
  return ABuffer.contains(AText);
}

void TChildProcess::Signal(int ASignal) {
  // A reaped child gets no signal, so a reused pid is never hit.
  if (FPid > 0 && !FEnded) ::kill(FPid, ASignal);
}

void TChildProcess::Kill() {
  Signal(SIGKILL);
  // The reap waits, so FEnded is set and TermSignal gives SIGKILL when Kill returns.
  Reap(0);
}

TChildRun RunChild(const QString& AProgram, const QStringList& AArguments, milliseconds ALimit) {
  TChildProcess child;
  TChildRun run;
  if (!child.Start(AProgram, AArguments)) {
    // When Start fails, the reason becomes the Errors text and the exit code stays -1.
    run.Errors = child.Error().toLocal8Bit();
    return run;
  }
  // A child still running after ALimit is killed; Crashed is then true and the exit code stays -1.
  if (!child.WaitForFinished(ALimit)) child.Kill();
  if (!child.Crashed()) run.ExitCode = child.ExitCode();
  run.Output = child.StandardOutput();
  run.Errors = child.StandardError();
  return run;
}
