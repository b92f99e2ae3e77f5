// Waiting in tests for a state that other threads bring about.
//
// A test never sleeps to let a thread reach a state and never asserts on how
// long something took: it waits for the state itself. The limit only guards
// against a hang (a broken build must fail, not stall the suite), so it is
// generous; a busy machine makes a wait longer, never a test red.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

// How long a test waits for anything (a state, a program's end) before it
// takes it for a hang. Sized for the slowest machine the tests run on, a
// sanitizer build on two cores with other work running (there the thread
// sanitizer's build of the window took over five minutes to convert three
// 10-s clips): it never decides a result, only how long a broken build takes
// to fail. It stays below CTest's guard of a case, so a hang fails with the
// test's own message.
inline constexpr std::chrono::minutes HangGuard{10};

// Until ADone() holds: true, or false once ALimit has passed. On the main
// thread the Qt event queue runs meanwhile, with user input (a test drives
// the window), so calls queued for the main thread arrive.
bool WaitUntil(const std::function<bool()>& ADone, std::chrono::milliseconds ALimit = HangGuard);

// The same with ALock held while ADone runs (state that a lock guards).
template <typename P>
bool WaitUntilLocked(std::mutex& ALock, P ADone, std::chrono::milliseconds ALimit = HangGuard) {
  return WaitUntil(
      [&] {
        std::lock_guard lock(ALock);
        return ADone();
      },
      ALimit);
}

// Lets AWindow pass (pumping on the main thread), for the checks that
// nothing happens once a state is reached (a parked worker, a settled
// player): however busy the machine, a parked thread cannot move meanwhile,
// while a faulty one that goes on would show. Never a way to wait until
// something has happened: that is WaitUntil.
void HoldStill(std::chrono::milliseconds AWindow);

// WaitUntil without running the event queue: for checks that the threads
// get on while the main thread is busy elsewhere.
bool WaitWithoutPumping(const std::function<bool()>& ADone,
                        std::chrono::milliseconds ALimit = HangGuard);
