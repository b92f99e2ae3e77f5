/*
 * Widget-free helpers for the preview: log names of the player's states, the log line of an opened
 * file, and conversions both ways between microsecond positions and slider values.
 */
#include "Preview.h"

#include "runtime/MyUtils.h"

const std::array<const char*, 6> PlayStates = {"Play", "Pause", "Resume", "Step", "Stop", "End"};

QString PlayStateName(TPlayState AState) {
  const auto index = static_cast<size_t>(AState);
  // A state beyond the table is shown as its number, for example "9".
  return index < PlayStates.size() ? QString::fromLatin1(PlayStates[index]) : QString::number(index);
}

QString FileOpenLine(int64_t ADuration, int AFrameWidth, int AFrameHeight) {
  return Format("duration: %f, frame size: %dx%d", static_cast<double>(ADuration) / 1000000, AFrameWidth,
                AFrameHeight);
}

std::optional<int> SliderValueOfPosition(int64_t APTS, int64_t ADuration, int AMaximum) {
  if (APTS < 0 || ADuration <= 0) return std::nullopt;
  // The multiplication is done in 64 bits first: maximum 400, position 5000000, duration 20000000
  // gives 100.
  return static_cast<int>(static_cast<int64_t>(AMaximum) * APTS / ADuration);
}

int64_t SeekPositionOfSlider(int64_t ADuration, int AValue, int AMaximum) {
  if (AMaximum <= 0) return 0;
  return ADuration * AValue / AMaximum;
}
