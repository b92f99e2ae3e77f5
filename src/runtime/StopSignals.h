// The signals that ask a program to end (SIGTERM, SIGINT, SIGHUP: a service
// stop, Ctrl+C, a logout, `timeout`), turned into a call on a normal thread,
// so that a program stops its runs as its Stop does, lets them remove their
// temporaries and then exits.
//
// The handler only writes the signal's number into a pipe of this object; a
// watcher thread of its own reads it (Watch) and runs the action there, so
// that the action reaches a program whose main thread waits (in the open of
// a file, say).
//
// Threads: the action runs under the object's lock (docs/ThreadsAndLocks.md,
// "The stop signals' lock"); it must not wait for anything that sets it.
//
// One object at a time per process, made and destroyed on one thread; the
// destructor gives the signals their earlier handling back. The first signal
// counts (Caught); a second one, of any of the three, ends the process at
// once by that signal, whatever the stop is waiting for (a process that was
// asked twice is not waited for).
//
// While the object lives SIGPIPE is ignored: a write to a pipe or socket
// whose reader has gone fails with EPIPE, and the run that writes it fails
// as a write error does (its temporaries removed, the earlier files kept)
// instead of the program ending where it stands.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class TStopSignals {
public:
  // Catches the three signals from now on. Throws std::runtime_error when
  // the pipe cannot be made or another object catches them.
  TStopSignals();
  ~TStopSignals();
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

  // Starts the watcher thread: it records each signal caught and runs the
  // action (SetOnSignal) there, until the object is destroyed. At most once.
  void Watch();
  // The action for a signal (null: none), from now on. Set while a signal
  // was caught already, it runs at once on the calling thread with that
  // signal. Returns when no earlier action runs any more, so that what the
  // action uses may go after it is set to null.
  void SetOnSignal(std::function<void(int ASignal)> AOnSignal);
  // The first signal caught, 0 for none.
  int Caught() const { return FCaught.load(); }

  // The program's exit for a signal caught: its handling set back to the
  // default, the signal raised again (the parent sees the program ended by
  // it); 128 + ASignal should it come back.
  [[noreturn]] static void ExitBy(int ASignal);

private:
  void Record(int ASignal);

  int FPipe[2] = {-1, -1};
  std::mutex FLock;  // guards FOnSignal and each call of it
  std::function<void(int)> FOnSignal;
  std::atomic<int> FCaught{0};
  std::thread FWatcher;
};

// Sets a signal's action for the life of a scope: null again when it ends.
class TStopSignalAction {
public:
  TStopSignalAction(TStopSignals& ASignals, std::function<void(int)> AAction) : FSignals(ASignals) {
    FSignals.SetOnSignal(std::move(AAction));
  }
  ~TStopSignalAction() { FSignals.SetOnSignal(nullptr); }
  TStopSignalAction(const TStopSignalAction&) = delete;
  TStopSignalAction& operator=(const TStopSignalAction&) = delete;

private:
  TStopSignals& FSignals;
};
