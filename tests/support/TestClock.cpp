/*
 * Keeps one process-wide atomic time that ReadTestClock hands to SetClockSource while a TTestClock
 * lives; the destructor passes nullptr to give the clock back.
 */
#include "TestClock.h"

#include "runtime/Clock.h"

#include <atomic>

namespace {

std::atomic<int64_t> Time{0};

int64_t ReadTestClock() { return Time.load(); }

}  // namespace

TTestClock::TTestClock(int64_t AStart) {
  Time = AStart;
  SetClockSource(&ReadTestClock);
}

TTestClock::~TTestClock() { SetClockSource(nullptr); }

int64_t TTestClock::Now() const { return Time.load(); }

void TTestClock::Advance(int64_t AMicroseconds) { Time += AMicroseconds; }
