#include "DisplayMatrix.h"

#include "FFmpegLoader.h"

#include <array>
#include <cmath>
#include <cstring>

namespace {

// A turn counts as quarters to within a hundredth of a quarter (0.9 degrees).
constexpr double QuarterTolerance = 0.01;

// The picture's turn for a matrix without a mirror, or -1 for an odd angle.
int QuarterTurn(const int32_t (&AMatrix)[9]) {
  // The library gives the turn counterclockwise.
  const double quarters = -avutil.av_display_rotation_get(AMatrix) / 90;
  if (!std::isfinite(quarters)) return -1;
  const long nearest = std::lround(quarters);
  if (std::fabs(quarters - static_cast<double>(nearest)) > QuarterTolerance) return -1;
  return static_cast<int>((nearest % 4 + 4) % 4) * 90;
}

// The filters of each display turn, indexed by Turn / 90, and by 4 more when
// mirrored. A turn then a mirror is one of the transposes or a flip:
// 90 degrees then a mirror maps (p, q) to (q, p), 270 degrees then a mirror
// to (-q, -p), a half turn then a mirror is a vertical flip.
const std::array<std::vector<TFilterStep>, 8>& UprightRecipes() {
  static const std::array<std::vector<TFilterStep>, 8> recipes = {{
      {},
      {{"transpose", "dir=clock"}},
      {{"hflip", ""}, {"vflip", ""}},
      {{"transpose", "dir=cclock"}},
      {{"hflip", ""}},
      {{"transpose", "dir=cclock_flip"}},
      {{"vflip", ""}},
      {{"transpose", "dir=clock_flip"}},
  }};
  return recipes;
}

}  // namespace

TDisplayTurn ReadDisplayTurn(const int32_t (&AMatrix)[9]) {
  const int64_t determinant =
      static_cast<int64_t>(AMatrix[0]) * AMatrix[4] - static_cast<int64_t>(AMatrix[1]) * AMatrix[3];
  if (determinant == 0) return {};
  // A negative determinant mirrors. Mirroring the shown picture left to
  // right again (p' negated: a, c and the x translation) leaves a turn, so
  // the picture shown is that turn, then a mirror.
  int32_t turn[9];
  std::memcpy(turn, AMatrix, sizeof turn);
  const bool mirrored = determinant < 0;
  if (mirrored)
    for (const int i : {0, 3, 6}) turn[i] = turn[i] == INT32_MIN ? INT32_MAX : -turn[i];
  const int degrees = QuarterTurn(turn);
  if (degrees < 0) return {};
  return {degrees, mirrored};
}

TDisplayTurn StreamDisplayTurn(const AVStream* AStream) {
  size_t size = 0;
  const uint8_t* data = avformat.av_stream_get_side_data(AStream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  int32_t matrix[9];
  if (!data || size < sizeof matrix) return {};
  std::memcpy(matrix, data, sizeof matrix);
  return ReadDisplayTurn(matrix);
}

std::vector<TFilterStep> UprightFilters(TDisplayTurn ATurn) {
  const int quarter = ((ATurn.Turn / 90) % 4 + 4) % 4;
  return UprightRecipes()[static_cast<size_t>(quarter + (ATurn.Mirrored ? 4 : 0))];
}
