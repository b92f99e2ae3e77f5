#include "StopSignals.h"

#include <array>
#include <utility>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> StopSignalNumbers = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end for the handler; -1 while no object catches.
std::atomic<int> SignalPipe{-1};
// Whether the handler has had a signal since the object was made.
std::atomic<bool> SignalSeen{false};
struct sigaction EarlierActions[StopSignalNumbers.size()];
struct sigaction EarlierPipeAction;

extern "C" void OnStopSignal(int ASignal) {
  const int saved = errno;
  if (SignalSeen.exchange(true)) {
    // A second signal: whoever sends it will not wait for the stop. The
    // signal's own action ends the process once the handler returns (the
    // signal is blocked while it runs).
    ::signal(ASignal, SIG_DFL);
    ::raise(ASignal);
    errno = saved;
    return;
  }
  const int fd = SignalPipe.load();
  const unsigned char number = static_cast<unsigned char>(ASignal);
  // A full pipe already holds signals enough: a failed write is let go.
  if (fd >= 0 && ::write(fd, &number, 1) < 0) errno = saved;
  errno = saved;
}

// Reads one byte, waiting for it; -1 at the pipe's end or on an error.
int ReadByte(int AFd) {
  unsigned char byte = 0;
  for (;;) {
    const ssize_t got = ::read(AFd, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    return -1;
  }
}

}  // namespace

TStopSignals::TStopSignals() {
  if (::pipe2(FPipe, O_CLOEXEC) != 0) throw std::runtime_error("cannot make the signal pipe");
  // The handler never waits: a full pipe drops the byte.
  ::fcntl(FPipe[1], F_SETFL, O_NONBLOCK);
  int none = -1;
  if (!SignalPipe.compare_exchange_strong(none, FPipe[1])) {
    ::close(FPipe[0]);
    ::close(FPipe[1]);
    throw std::runtime_error("the stop signals are caught already");
  }
  SignalSeen.store(false);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < StopSignalNumbers.size(); ++i) ::sigaction(StopSignalNumbers[i], &action, &EarlierActions[i]);
  // A write to a pipe whose reader has gone fails (EPIPE) instead of ending
  // the program where it stands, with its temporaries left behind.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &EarlierPipeAction);
}

TStopSignals::~TStopSignals() {
  for (size_t i = 0; i < StopSignalNumbers.size(); ++i) ::sigaction(StopSignalNumbers[i], &EarlierActions[i], nullptr);
  ::sigaction(SIGPIPE, &EarlierPipeAction, nullptr);
  SignalPipe.store(-1);
  // The watcher reads to the pipe's end.
  ::close(FPipe[1]);
  if (FWatcher.joinable()) FWatcher.join();
  ::close(FPipe[0]);
}

void TStopSignals::Watch() {
  if (FWatcher.joinable()) return;
  FWatcher = std::thread([this] {
    for (int number; (number = ReadByte(FPipe[0])) > 0;) Record(number);
  });
}

void TStopSignals::SetOnSignal(std::function<void(int ASignal)> AOnSignal) {
  std::lock_guard lock(FLock);
  FOnSignal = std::move(AOnSignal);
  if (FOnSignal && FCaught.load() != 0) FOnSignal(FCaught.load());
}

void TStopSignals::Record(int ASignal) {
  int none = 0;
  FCaught.compare_exchange_strong(none, ASignal);
  std::lock_guard lock(FLock);
  if (FOnSignal) FOnSignal(ASignal);
}

void TStopSignals::ExitBy(int ASignal) {
  std::signal(ASignal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, ASignal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(ASignal);
  std::_Exit(128 + ASignal);
}
