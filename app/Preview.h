// The preview panel's rules that need no widget: the names of the player's
// states in the log, the log line of an opened file, and the seek slider's
// arithmetic (the slider's range is its width in pixels, the file's
// duration is in microseconds).
#pragma once

#include "player/FFPlay.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

// "Play", "Pause", "Resume", "Step", "Stop", "End", indexed by TPlayState.
extern const std::array<const char*, 6> PlayStates;
QString PlayStateName(TPlayState AState);

// "duration: 12.345678, frame size: 320x240" (the duration in seconds).
QString FileOpenLine(int64_t ADuration, int AFrameWidth, int AFrameHeight);

// The slider's value for a position: AMaximum × APTS div ADuration; none
// for a negative position or a file without a known duration.
std::optional<int> SliderValueOfPosition(int64_t APTS, int64_t ADuration, int AMaximum);
// Where a drag that ended at AValue seeks to: ADuration × AValue div AMaximum
// (0 for an empty range).
int64_t SeekPositionOfSlider(int64_t ADuration, int AValue, int AMaximum);
