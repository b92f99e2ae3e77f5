/*
 * Reads the time through one atomic function pointer that starts at the steady clock;
 * SetClockSource swaps it, and null puts the steady clock back.
 */
#include "Clock.h"

#include <atomic>
#include <chrono>

namespace {

int64_t SteadyMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::atomic<TClockSource> Source{&SteadyMicroseconds};

}  // namespace

int64_t NowMicroseconds() { return Source.load(std::memory_order_acquire)(); }

void SetClockSource(TClockSource ASource) {
  Source.store(ASource ? ASource : &SteadyMicroseconds, std::memory_order_release);
}
