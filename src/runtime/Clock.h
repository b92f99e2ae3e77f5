// The time the media components measure intervals with: the engine's
// progress and preview intervals and its frame rates, the player's clocks and
// waits for pictures. One function reads it, so that a test can drive it.
#pragma once

#include <cstdint>

// Microseconds of a steady clock (never goes back; its start is arbitrary).
// Any thread.
int64_t NowMicroseconds();

// Replaces the clock for the whole process (null: the steady clock again).
// For tests: the replacement is called from every thread that reads the
// time, so it must be thread-safe; set it while no media thread runs.
using TClockSource = int64_t (*)();
void SetClockSource(TClockSource ASource);
