// Display matrices read as a turn and a mirror, and the filters that make a
// coded picture look as the matrix shows it: each chain runs through the
// filter library on a small picture of distinct pixels, and the result is
// compared with the matrix's own mapping of every pixel.
#include "runtime/DisplayMatrix.h"
#include "runtime/FFmpegHandles.h"
#include "runtime/FFmpegLoader.h"
#include "TestSupport.h"

#include <QPoint>
#include <QSize>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t One = 1 << 16;  // 1.0 in the matrix's 16.16 numbers

using TMatrix = std::array<int32_t, 9>;

// The matrix whose first numbers are a, b, c, d (in units), with a
// translation that only places the picture.
TMatrix Matrix(int Aa, int Ab, int Ac, int Ad) {
  return {Aa * One, Ab * One, 0, Ac * One, Ad * One, 0, 7 * One, -3 * One, 1 << 30};
}

TDisplayTurn Read(const TMatrix& AMatrix) {
  int32_t m[9];
  std::copy(AMatrix.begin(), AMatrix.end(), m);
  return ReadDisplayTurn(m);
}

// A small grey picture: one row after the other, every pixel its own value.
struct TGrey {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Pixels;
  uint8_t At(int AX, int AY) const { return Pixels[static_cast<size_t>(AY * Width + AX)]; }
};

TGrey Numbered(int AWidth, int AHeight) {
  TGrey picture{AWidth, AHeight, {}};
  for (int i = 0; i < AWidth * AHeight; ++i) picture.Pixels.push_back(static_cast<uint8_t>(10 + 7 * i));
  return picture;
}

// The picture as the matrix shows it: each coded pixel (p, q) at
// (a p + c q, b p + d q), the whole moved to start at (0, 0).
TGrey Shown(const TGrey& ACoded, const TMatrix& AMatrix) {
  const int a = AMatrix[0] / One, b = AMatrix[1] / One, c = AMatrix[3] / One, d = AMatrix[4] / One;
  const auto map = [&](int p, int q) { return QPoint(a * p + c * q, b * p + d * q); };
  int left = 0, top = 0, right = 0, bottom = 0;
  for (const QPoint corner : {map(0, 0), map(ACoded.Width - 1, 0), map(0, ACoded.Height - 1),
                              map(ACoded.Width - 1, ACoded.Height - 1)}) {
    left = std::min(left, corner.x());
    right = std::max(right, corner.x());
    top = std::min(top, corner.y());
    bottom = std::max(bottom, corner.y());
  }
  TGrey shown{right - left + 1, bottom - top + 1, {}};
  shown.Pixels.resize(static_cast<size_t>(shown.Width * shown.Height));
  for (int q = 0; q < ACoded.Height; ++q)
    for (int p = 0; p < ACoded.Width; ++p) {
      const QPoint at = map(p, q) - QPoint(left, top);
      shown.Pixels[static_cast<size_t>(at.y() * shown.Width + at.x())] = ACoded.At(p, q);
    }
  return shown;
}

// The steps as a filter chain's text ("null" for none).
std::string Chain(const std::vector<TFilterStep>& ASteps) {
  std::string chain;
  for (const TFilterStep& step : ASteps) {
    if (!chain.empty()) chain += ',';
    chain += step.Filter;
    if (*step.Args) chain += std::string("=") + step.Args;
  }
  return chain.empty() ? "null" : chain;
}

// APicture through the filter chain AChain; an empty picture when the graph
// cannot be made or gives nothing.
TGrey Filtered(const TGrey& APicture, const std::string& AChain) {
  TAVFilterGraphPtr graph(avfilter.avfilter_graph_alloc());
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  const std::string args = "video_size=" + std::to_string(APicture.Width) + "x" + std::to_string(APicture.Height) +
                           ":pix_fmt=" + std::to_string(AV_PIX_FMT_GRAY8) + ":time_base=1/25:pixel_aspect=1/1";
  if (avfilter.avfilter_graph_create_filter(&source, avfilter.avfilter_get_by_name("buffer"), "in", args.c_str(),
                                            nullptr, graph.get()) < 0 ||
      avfilter.avfilter_graph_create_filter(&sink, avfilter.avfilter_get_by_name("buffersink"), "out", nullptr,
                                            nullptr, graph.get()) < 0)
    return {};
  AVFilterInOut* outputs = avfilter.avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter.avfilter_inout_alloc();
  outputs->name = avutil.av_strdup("in");
  outputs->filter_ctx = source;
  inputs->name = avutil.av_strdup("out");
  inputs->filter_ctx = sink;
  const int parsed = avfilter.avfilter_graph_parse_ptr(graph.get(), AChain.c_str(), &inputs, &outputs, nullptr);
  avfilter.avfilter_inout_free(&inputs);
  avfilter.avfilter_inout_free(&outputs);
  if (parsed < 0 || avfilter.avfilter_graph_config(graph.get(), nullptr) < 0) return {};

  TAVFramePtr frame(avutil.av_frame_alloc());
  frame->format = AV_PIX_FMT_GRAY8;
  frame->width = APicture.Width;
  frame->height = APicture.Height;
  frame->pts = 0;
  if (avutil.av_frame_get_buffer(frame.get(), 0) < 0) return {};
  for (int y = 0; y < APicture.Height; ++y)
    std::memcpy(frame->data[0] + y * frame->linesize[0], &APicture.Pixels[static_cast<size_t>(y * APicture.Width)],
                static_cast<size_t>(APicture.Width));
  if (avfilter.av_buffersrc_add_frame(source, frame.get()) < 0 || avfilter.av_buffersrc_add_frame(source, nullptr) < 0)
    return {};
  TAVFramePtr out(avutil.av_frame_alloc());
  if (avfilter.av_buffersink_get_frame_flags(sink, out.get(), 0) < 0) return {};
  TGrey result{out->width, out->height, {}};
  for (int y = 0; y < out->height; ++y)
    result.Pixels.insert(result.Pixels.end(), out->data[0] + y * out->linesize[0],
                         out->data[0] + y * out->linesize[0] + out->width);
  return result;
}

class DisplayMatrixTest : public testing::Test {
protected:
  void SetUp() override { LoadMediaLibraries(); }
};

// Every quarter turn with and without a mirror: the turn and mirror read,
// and the filters give, on a 4 x 3 picture, exactly what the matrix shows.
TEST_F(DisplayMatrixTest, EveryQuarterTurnAndMirrorComesOutAsShown) {
  const struct {
    const char* Name;
    TMatrix Matrix;
    TDisplayTurn Turn;
  } cases[] = {
      {"none", Matrix(1, 0, 0, 1), {0, false}},
      {"90 clockwise", Matrix(0, 1, -1, 0), {90, false}},
      {"180", Matrix(-1, 0, 0, -1), {180, false}},
      {"270 clockwise", Matrix(0, -1, 1, 0), {270, false}},
      {"mirrored left to right", Matrix(-1, 0, 0, 1), {0, true}},
      {"90 then mirrored (the transpose)", Matrix(0, 1, 1, 0), {90, true}},
      {"upside down (180 then mirrored)", Matrix(1, 0, 0, -1), {180, true}},
      {"270 then mirrored", Matrix(0, -1, -1, 0), {270, true}},
  };
  const TGrey coded = Numbered(4, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TDisplayTurn turn = Read(c.Matrix);
    EXPECT_EQ(turn.Turn, c.Turn.Turn);
    EXPECT_EQ(turn.Mirrored, c.Turn.Mirrored);
    EXPECT_EQ(turn.Upright(), c.Turn.Turn == 0 && !c.Turn.Mirrored);
    const TGrey want = Shown(coded, c.Matrix);
    EXPECT_EQ(turn.SwapsSides(), want.Width != coded.Width);
    const std::string chain = Chain(UprightFilters(turn));
    const TGrey got = Filtered(coded, chain);
    ASSERT_EQ(QSize(got.Width, got.Height), QSize(want.Width, want.Height)) << chain;
    EXPECT_EQ(got.Pixels, want.Pixels) << chain;
  }
}

// Matrices as the library writes them (a clockwise turn, then a mirror of
// the shown picture), scaled ones, and those that are no quarter turn: an
// odd angle, a shear or a singular matrix is left alone, mirror and all.
TEST_F(DisplayMatrixTest, WhatIsReadAndWhatIsLeftAlone) {
  const auto written = [](double AClockwise, bool AMirror) {
    TMatrix m{};
    avutil.av_display_rotation_set(m.data(), AClockwise);
    if (AMirror) avutil.av_display_matrix_flip(m.data(), 1, 0);
    return m;
  };
  const struct {
    const char* Name;
    TMatrix Matrix;
    TDisplayTurn Turn;
  } cases[] = {
      {"written 90", written(90, false), {90, false}},
      {"written -90", written(-90, false), {270, false}},
      {"written 450", written(450, false), {90, false}},
      {"written 180 mirrored", written(180, true), {180, true}},
      {"written 90 mirrored", written(90, true), {90, true}},
      {"written 270 mirrored", written(270, true), {270, true}},
      {"written 0 mirrored", written(0, true), {0, true}},
      {"half a degree off 90", written(90.5, false), {90, false}},
      {"half a degree off 270, mirrored", written(269.5, true), {270, true}},
      {"twice the size, 90", Matrix(0, 2, -2, 0), {90, false}},
      {"45", written(45, false), {}},
      {"30 mirrored", written(30, true), {}},
      {"2 degrees off 90", written(92, false), {}},
      {"a shear", Matrix(1, 1, 0, 1), {}},
      {"singular", Matrix(1, 1, 1, 1), {}},
      {"all zero", TMatrix{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TDisplayTurn turn = Read(c.Matrix);
    EXPECT_EQ(turn.Turn, c.Turn.Turn);
    EXPECT_EQ(turn.Mirrored, c.Turn.Mirrored);
  }
}

}  // namespace
