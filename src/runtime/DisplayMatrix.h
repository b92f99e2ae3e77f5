// How a video stream's display matrix asks a player to show the coded
// pictures (a phone writes one when it records held upright, a front camera
// one that also mirrors), and the filters that make the coded picture look
// so. The engine turns what it encodes with them and the player what it
// shows, so a converted file and the preview show the same upright picture.
//
// The matrix maps a point (p, q) of the coded picture, x to the right and y
// downwards, to (a p + c q, b p + d q) of the picture shown (its first
// numbers a, b, c, d; the translation only places the picture). Every
// matrix of quarter turns and mirrors is read; any other (an odd angle, a
// shear, a singular matrix) is left alone, as if there were none.
//
// Plain functions of their arguments; the stream read needs the loaded
// libraries. Any thread.
#pragma once

#include "FFmpegStubs.h"

#include <cstdint>
#include <vector>

// The picture shown: the coded one turned Turn degrees clockwise, then,
// when Mirrored, mirrored left to right.
struct TDisplayTurn {
  int Turn = 0;  // 0, 90, 180 or 270
  bool Mirrored = false;

  bool Upright() const { return Turn == 0 && !Mirrored; }
  // The shown picture is as wide as the coded one is high.
  bool SwapsSides() const { return Turn == 90 || Turn == 270; }
  friend bool operator==(const TDisplayTurn&, const TDisplayTurn&) = default;
};

// The nine numbers as a stream keeps them (16.16 fixed point for a to d).
TDisplayTurn ReadDisplayTurn(const int32_t (&AMatrix)[9]);
// The display matrix of AStream's side data; upright for none.
TDisplayTurn StreamDisplayTurn(const AVStream* AStream);

// One filter of the library's (by name) with its arguments.
struct TFilterStep {
  const char* Filter;
  const char* Args;
};
// The filters that make the coded picture look as ATurn shows it, in
// order ("transpose" with "dir=clock"; "hflip" then "vflip"); none for an
// upright one.
std::vector<TFilterStep> UprightFilters(TDisplayTurn ATurn);
