// The video filter graph of an encoded video stream when the output has a
// filter chain or the source's display matrix turns its pictures: a buffer
// source fed with the decoded pictures (times in microseconds), crop when
// the settings ask for it, the turn, scale when the size asks for it, the
// user's chain, and a sink that gives the encoder's pixel format.
#include "FFmpegPrivate.h"

#include "runtime/MyUtils.h"

#include <utility>

using namespace ffmpeg_private;

namespace {

// A filter of AGraph after ALast; null when it cannot be made or linked.
AVFilterContext* AppendFilter(AVFilterGraph* AGraph, AVFilterContext* ALast, const char* AFilter, const char* AName,
                              const QByteArray& AArgs) {
  AVFilterContext* context = nullptr;
  if (avfilter.avfilter_graph_create_filter(&context, avfilter.avfilter_get_by_name(AFilter), AName,
                                            AArgs.constData(), nullptr, AGraph) < 0 ||
      avfilter.avfilter_link(ALast, 0, context, 0) < 0)
    return nullptr;
  return context;
}

// The buffer source fed with the decoded pictures, times in microseconds.
AVFilterContext* MakeSource(AVFilterGraph* AGraph, const AVStream* AStream) {
  const AVCodecParameters* in = AStream->codecpar;
  AVRational aspect = AStream->sample_aspect_ratio.num ? AStream->sample_aspect_ratio : in->sample_aspect_ratio;
  if (aspect.num <= 0 || aspect.den <= 0) aspect = AVRational{0, 1};
  const QByteArray args = Format("video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d", in->width,
                                 in->height, in->format, AV_TIME_BASE, aspect.num, aspect.den)
                              .toLatin1();
  AVFilterContext* source = nullptr;
  if (avfilter.avfilter_graph_create_filter(&source, avfilter.avfilter_get_by_name("buffer"), "src",
                                            args.constData(), nullptr, AGraph) < 0)
    return nullptr;
  return source;
}

// The picture turned ATurn degrees clockwise (90, 180 or 270); ALast for none.
AVFilterContext* AppendTurn(AVFilterGraph* AGraph, AVFilterContext* ALast, int ATurn) {
  switch (ATurn) {
    case 90: return AppendFilter(AGraph, ALast, "transpose", "turn", "dir=clock");
    case 270: return AppendFilter(AGraph, ALast, "transpose", "turn", "dir=cclock");
    case 180: {
      AVFilterContext* mirrored = AppendFilter(AGraph, ALast, "hflip", "turn", "");
      return mirrored ? AppendFilter(AGraph, mirrored, "vflip", "turn2", "") : nullptr;
    }
    default: return ALast;
  }
}

// The sink, which takes exactly the encoder's pixel format.
AVFilterContext* MakeSink(AVFilterGraph* AGraph, AVPixelFormat AFormat) {
  AVFilterContext* sink = nullptr;
  if (avfilter.avfilter_graph_create_filter(&sink, avfilter.avfilter_get_by_name("buffersink"), "out", nullptr,
                                            nullptr, AGraph) < 0)
    return nullptr;
  const AVPixelFormat formats[] = {AFormat};
  if (avutil.av_opt_set_bin(sink, "pix_fmts", reinterpret_cast<const uint8_t*>(formats), sizeof formats,
                            AV_OPT_SEARCH_CHILDREN) < 0)
    return nullptr;
  return sink;
}

// The user's chain AChain between ALast and ASink.
bool LinkUserChain(AVFilterGraph* AGraph, const QString& AChain, AVFilterContext* ALast, AVFilterContext* ASink) {
  if (AChain.isEmpty()) return avfilter.avfilter_link(ALast, 0, ASink, 0) >= 0;
  AVFilterInOut* outputs = avfilter.avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter.avfilter_inout_alloc();
  int ret = outputs && inputs ? 0 : -1;
  if (ret == 0) {
    outputs->name = avutil.av_strdup("in");
    outputs->filter_ctx = ALast;
    outputs->pad_idx = 0;
    outputs->next = nullptr;
    inputs->name = avutil.av_strdup("out");
    inputs->filter_ctx = ASink;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    ret = avfilter.avfilter_graph_parse_ptr(AGraph, ToBytes(AChain).constData(), &inputs, &outputs, nullptr);
  }
  avfilter.avfilter_inout_free(&inputs);
  avfilter.avfilter_inout_free(&outputs);
  return ret >= 0;
}

}  // namespace

int TCustomFFmpeg::ConfigureFilters(TAVInputStream& AInput, TAVOutputStream& AOutput) {
  AVCodecContext* enc = AOutput.enc;
  AVFilterGraph* graph = avfilter.avfilter_graph_alloc();
  if (!graph) return -1;
  Fgraphs.emplace_back(graph, FreeFilterGraph);
  AOutput.graph = graph;
  AVFilterContext* source = MakeSource(graph, AInput.st);
  AVFilterContext* sink = source ? MakeSink(graph, enc->pix_fmt) : nullptr;
  AVFilterContext* last = sink ? AppendCropAndScale(graph, source, AInput, AOutput) : nullptr;
  if (!last || !LinkUserChain(graph, Fvfilters, last, sink)) return -1;
  if (avfilter.avfilter_graph_config(graph, nullptr) < 0) return -1;
  // The encoder gets what comes out of the graph.
  enc->width = avfilter.av_buffersink_get_w(sink);
  enc->height = avfilter.av_buffersink_get_h(sink);
  AOutput.input_video_filter = source;
  AOutput.out_video_filter = sink;
  return 0;
}

// Crop the bands off the input, turn what is left as the display matrix
// says, then scale it to the output size; the last filter, or null.
AVFilterContext* TCustomFFmpeg::AppendCropAndScale(AVFilterGraph* AGraph, AVFilterContext* ASource,
                                                   const TAVInputStream& AInput, const TAVOutputStream& AOutput) {
  const AVCodecParameters* in = AInput.st->codecpar;
  const AVCodecContext* enc = AOutput.enc;
  AVFilterContext* last = ASource;
  int width = in->width - (Fframe_leftBand + Fframe_rightBand);
  int height = in->height - (Fframe_topBand + Fframe_bottomBand);
  if (AOutput.video_crop) {
    last = AppendFilter(AGraph, last, "crop", "crop",
                        Format("w=%d:h=%d:x=%d:y=%d", width, height, AOutput.leftBand, AOutput.topBand).toLatin1());
    if (!last) return nullptr;
  }
  last = AppendTurn(AGraph, last, AOutput.turn);
  if (!last) return nullptr;
  if (AOutput.turn == 90 || AOutput.turn == 270) std::swap(width, height);
  const int swsFlags = FOptions.SwsFlags();
  if (enc->width != width || enc->height != height) {
    last = AppendFilter(AGraph, last, "scale", "scale",
                        Format("w=%d:h=%d:flags=%d", enc->width, enc->height, swsFlags).toLatin1());
    if (!last) return nullptr;
  }
  avutil.av_freep(&AGraph->scale_sws_opts);
  AGraph->scale_sws_opts = avutil.av_strdup(Format("flags=0x%X", swsFlags).toLatin1().constData());
  return last;
}
