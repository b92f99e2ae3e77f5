// A clock the test drives: while a TTestClock lives, NowMicroseconds (the
// media components' time) reads it instead of the steady clock, so interval
// rules can be checked exactly. Create it before the media threads start and
// let it go after they ended; Advance may be called from any thread (a
// handler of the conversion thread, for time that passes per picture).
#pragma once

#include <cstdint>

class TTestClock {
public:
  // Starts far from 0 unless told otherwise, as a steady clock that has run
  // for a while; nothing may depend on where it starts.
  explicit TTestClock(int64_t AStart = 1000000000000);
  ~TTestClock();
  TTestClock(const TTestClock&) = delete;
  TTestClock& operator=(const TTestClock&) = delete;

  int64_t Now() const;
  void Advance(int64_t AMicroseconds);
};
