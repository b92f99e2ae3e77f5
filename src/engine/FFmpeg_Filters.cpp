// The video filter graph of an encoded video stream when the output has a
// filter chain: a buffer source fed with the decoded pictures (times in
// microseconds), crop and scale when the settings ask for them, the user's
// chain, and a sink that gives the encoder's pixel format.
#include "FFmpegPrivate.h"

#include "runtime/MyUtils.h"

using namespace ffmpeg_private;

int TCustomFFmpeg::ConfigureFilters(TAVInputStream& AInput, TAVOutputStream& AOutput) {
  const AVCodecParameters* in = AInput.st->codecpar;
  AVCodecContext* enc = AOutput.enc;
  AVFilterGraph* graph = avfilter.avfilter_graph_alloc();
  if (!graph) return -1;
  Fgraphs.emplace_back(graph, FreeFilterGraph);
  AOutput.graph = graph;

  AVRational aspect = AInput.st->sample_aspect_ratio.num ? AInput.st->sample_aspect_ratio : in->sample_aspect_ratio;
  if (aspect.num <= 0 || aspect.den <= 0) aspect = AVRational{0, 1};
  const QByteArray sourceArgs = Format("video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d", in->width,
                                       in->height, in->format, AV_TIME_BASE, aspect.num, aspect.den)
                                    .toLatin1();
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  if (avfilter.avfilter_graph_create_filter(&source, avfilter.avfilter_get_by_name("buffer"), "src",
                                            sourceArgs.constData(), nullptr, graph) < 0)
    return -1;
  if (avfilter.avfilter_graph_create_filter(&sink, avfilter.avfilter_get_by_name("buffersink"), "out", nullptr,
                                            nullptr, graph) < 0)
    return -1;
  // The sink takes exactly the encoder's pixel format.
  const AVPixelFormat formats[] = {enc->pix_fmt};
  if (avutil.av_opt_set_bin(sink, "pix_fmts", reinterpret_cast<const uint8_t*>(formats), sizeof formats,
                            AV_OPT_SEARCH_CHILDREN) < 0)
    return -1;

  AVFilterContext* last = source;
  const auto append = [&](const char* AFilter, const char* AName, const QByteArray& AArgs) {
    AVFilterContext* context = nullptr;
    if (avfilter.avfilter_graph_create_filter(&context, avfilter.avfilter_get_by_name(AFilter), AName,
                                              AArgs.constData(), nullptr, graph) < 0 ||
        avfilter.avfilter_link(last, 0, context, 0) < 0)
      return false;
    last = context;
    return true;
  };
  // Crop the bands off the input, then scale what is left to the output size.
  const int width = in->width - (Fframe_leftBand + Fframe_rightBand);
  const int height = in->height - (Fframe_topBand + Fframe_bottomBand);
  if (AOutput.video_crop &&
      !append("crop", "crop",
              Format("w=%d:h=%d:x=%d:y=%d", width, height, AOutput.leftBand, AOutput.topBand).toLatin1()))
    return -1;
  const int swsFlags = FOptions.SwsFlags();
  if ((enc->width != width || enc->height != height) &&
      !append("scale", "scale", Format("w=%d:h=%d:flags=%d", enc->width, enc->height, swsFlags).toLatin1()))
    return -1;
  avutil.av_freep(&graph->scale_sws_opts);
  graph->scale_sws_opts = avutil.av_strdup(Format("flags=0x%X", swsFlags).toLatin1().constData());

  if (!Fvfilters.isEmpty()) {
    AVFilterInOut* outputs = avfilter.avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter.avfilter_inout_alloc();
    int ret = outputs && inputs ? 0 : -1;
    if (ret == 0) {
      outputs->name = avutil.av_strdup("in");
      outputs->filter_ctx = last;
      outputs->pad_idx = 0;
      outputs->next = nullptr;
      inputs->name = avutil.av_strdup("out");
      inputs->filter_ctx = sink;
      inputs->pad_idx = 0;
      inputs->next = nullptr;
      ret = avfilter.avfilter_graph_parse_ptr(graph, ToBytes(Fvfilters).constData(), &inputs, &outputs, nullptr);
    }
    avfilter.avfilter_inout_free(&inputs);
    avfilter.avfilter_inout_free(&outputs);
    if (ret < 0) return -1;
  } else if (avfilter.avfilter_link(last, 0, sink, 0) < 0) {
    return -1;
  }
  if (avfilter.avfilter_graph_config(graph, nullptr) < 0) return -1;
  // The encoder gets what comes out of the graph.
  enc->width = avfilter.av_buffersink_get_w(sink);
  enc->height = avfilter.av_buffersink_get_h(sink);
  AOutput.input_video_filter = source;
  AOutput.out_video_filter = sink;
  return 0;
}
