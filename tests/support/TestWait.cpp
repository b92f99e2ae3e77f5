/*
 * Polling waits for a condition set by other threads, each checking every millisecond. On the main
 * thread the Qt queue is pumped between checks, so that queued calls can run. WaitWithoutPumping
 * never pumps.
 */
#include "TestWait.h"

#include "runtime/MainThread.h"

#include <thread>

bool WaitUntil(const std::function<bool()>& ADone, std::chrono::milliseconds ALimit) {
  // The wall clock only as the guard against a hang.
  const auto giveUp = std::chrono::steady_clock::now() + ALimit;
  // The thread is checked once, before the loop; a wait stays on the thread it started on.
  const bool main = IsMainThread();
  while (!ADone()) {
    // One last check after the deadline, so a state reached right at the limit still counts as
    // reached.
    if (std::chrono::steady_clock::now() > giveUp) return ADone();
    if (main) PumpMessages(true);
    // The 1 ms sleep keeps the loop from spinning a core while it waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void HoldStill(std::chrono::milliseconds AWindow) {
  const auto end = std::chrono::steady_clock::now() + AWindow;
  const bool main = IsMainThread();
  while (std::chrono::steady_clock::now() < end) {
    if (main) PumpMessages(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool WaitWithoutPumping(const std::function<bool()>& ADone, std::chrono::milliseconds ALimit) {
  const auto giveUp = std::chrono::steady_clock::now() + ALimit;
  while (!ADone()) {
    if (std::chrono::steady_clock::now() > giveUp) return ADone();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
