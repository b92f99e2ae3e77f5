// The video filter graph of an encoded video stream when the output has a
// filter chain or the source's display matrix turns or mirrors its pictures:
// a buffer source fed with the decoded pictures (times in microseconds), crop
// when the settings ask for it, the turn and mirror, scale when the size asks
// for it, the user's chain, and a sink that gives the encoder's pixel format.
#include "FFmpegPrivate.h"

#include "runtime/FilterFiles.h"
#include "runtime/MyUtils.h"

#include <utility>
#include <vector>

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

// The buffer source fed with the decoded pictures (of the output stream's
// graph_width, graph_height and graph_format), times in microseconds.
AVFilterContext* MakeSource(AVFilterGraph* AGraph, const AVStream* AStream, const TAVOutputStream& AOutput) {
  const AVCodecParameters* in = AStream->codecpar;
  AVRational aspect = AStream->sample_aspect_ratio.num ? AStream->sample_aspect_ratio : in->sample_aspect_ratio;
  if (aspect.num <= 0 || aspect.den <= 0) aspect = AVRational{0, 1};
  const QByteArray args = Format("video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d", AOutput.graph_width,
                                 AOutput.graph_height, AOutput.graph_format, AV_TIME_BASE, aspect.num, aspect.den)
                              .toLatin1();
  AVFilterContext* source = nullptr;
  if (avfilter.avfilter_graph_create_filter(&source, avfilter.avfilter_get_by_name("buffer"), "src",
                                            args.constData(), nullptr, AGraph) < 0)
    return nullptr;
  return source;
}

// The picture made upright as its display matrix shows it (turned, mirrored
// or both); ALast for an upright one.
AVFilterContext* AppendTurn(AVFilterGraph* AGraph, AVFilterContext* ALast, TDisplayTurn ATurn) {
  AVFilterContext* last = ALast;
  int n = 0;
  for (const TFilterStep& step : UprightFilters(ATurn)) {
    const QByteArray name = ++n == 1 ? QByteArray("turn") : "turn" + QByteArray::number(n);
    last = AppendFilter(AGraph, last, step.Filter, name.constData(), step.Args);
    if (!last) return nullptr;
  }
  return last;
}

// Pictures of another size than the stream's are scaled to the stream's
// size first, so that the filters after it get what they were made for.
AVFilterContext* AppendFitToStream(AVFilterGraph* AGraph, AVFilterContext* ASource, const AVCodecParameters* AStream,
                                   const TAVOutputStream& AOutput) {
  if (AOutput.graph_width == AStream->width && AOutput.graph_height == AStream->height) return ASource;
  return AppendFilter(AGraph, ASource, "scale", "fit", Format("w=%d:h=%d", AStream->width, AStream->height).toLatin1());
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

// The files that the user's filters name are held to the identity test
// before the libraries make the filters (which opens them): a file a filter
// writes is no file the job reads and none of its outputs; a file it reads
// is none the job writes. A refusal fails the run with its text.
void TCustomFFmpeg::GuardFilterFiles() {
  if (Fvfilters.isEmpty()) return;
  const TFilterGraphFiles files = FilterGraphFiles(ToBytes(Fvfilters));
  if (!files.Refusal.isEmpty()) throw FFmpegException(files.Refusal);
  for (const TFilterFile& file : files.Files) {
    const bool clash =
        file.Write ? FFileGuard.IsRead(file.Name) || IsOutputFile(file.Name) : FFileGuard.IsWritten(file.Name);
    if (clash) throw FFmpegException(QString::fromLatin1(TFileGuard::SameFileText));
    if (file.Write)
      FFileGuard.AddWritten(file.Name);
    else
      FFileGuard.AddRead(file.Name);
  }
}

int TCustomFFmpeg::ConfigureFilters(TAVInputStream& AInput, TAVOutputStream& AOutput, const AVFrame* APicture) {
  GuardFilterFiles();
  const AVCodecParameters* in = AInput.st->codecpar;
  AOutput.graph_width = APicture ? APicture->width : in->width;
  AOutput.graph_height = APicture ? APicture->height : in->height;
  AOutput.graph_format = APicture ? APicture->format : in->format;
  AVCodecContext* enc = AOutput.enc;
  if (!APicture) {
    AOutput.scaled_width = enc->width;
    AOutput.scaled_height = enc->height;
  }
  AVFilterGraph* graph = avfilter.avfilter_graph_alloc();
  if (!graph) return -1;
  Fgraphs.emplace_back(graph, FreeFilterGraph);
  AOutput.graph = graph;
  AVFilterContext* source = MakeSource(graph, AInput.st, AOutput);
  AVFilterContext* sink = source ? MakeSink(graph, enc->pix_fmt) : nullptr;
  AVFilterContext* fitted = sink ? AppendFitToStream(graph, source, AInput.st->codecpar, AOutput) : nullptr;
  AVFilterContext* last = fitted ? AppendCropAndScale(graph, fitted, AInput, AOutput) : nullptr;
  if (!last || !LinkUserChain(graph, Fvfilters, last, sink)) return -1;
  if (avfilter.avfilter_graph_config(graph, nullptr) < 0) return -1;
  // The encoder gets what comes out of the graph; once it is open, a graph
  // made again has to give what it takes.
  const int width = avfilter.av_buffersink_get_w(sink), height = avfilter.av_buffersink_get_h(sink);
  if (APicture && (width != enc->width || height != enc->height)) return -1;
  enc->width = width;
  enc->height = height;
  AOutput.input_video_filter = source;
  AOutput.out_video_filter = sink;
  return 0;
}

// The input's pictures changed their size or format, which the filters of a
// graph cannot follow (they would read past the smaller pictures): the graph
// gives what it holds and makes way for one made for the new pictures.
void TCustomFFmpeg::RenewFilters(TAVOutputStream& AOutput, TAVInputStream& AInput, const AVFrame* APicture) {
  const char* name = avutil.av_get_pix_fmt_name(static_cast<AVPixelFormat>(APicture->format));
  Log(llQuiet, Format("Input Stream #%d.%d frame size changed to %dx%d, %s", AInput.file_index, AInput.index,
                      APicture->width, APicture->height, name ? name : "none"));
  FilterVideo(AOutput, AInput, nullptr);
  const AVFilterGraph* old = AOutput.graph;
  AOutput.filter_closed = false;
  const int ret = ConfigureFilters(AInput, AOutput, APicture);
  std::erase_if(Fgraphs, [old](const auto& AGraph) { return AGraph.get() == old; });
  if (ret == 0) return;
  AOutput.filter_closed = true;  // nothing goes into a graph that could not be made
  throw FFmpegException(QStringLiteral("Error opening filters!"));
}

// Crop the bands off the input, turn or mirror what is left as the display
// matrix says, then scale it to the output size; the last filter, or null.
AVFilterContext* TCustomFFmpeg::AppendCropAndScale(AVFilterGraph* AGraph, AVFilterContext* ASource,
                                                   const TAVInputStream& AInput, const TAVOutputStream& AOutput) {
  const AVCodecParameters* in = AInput.st->codecpar;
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
  if (AOutput.turn.SwapsSides()) std::swap(width, height);
  const int swsFlags = FOptions.SwsFlags();
  if (AOutput.scaled_width != width || AOutput.scaled_height != height) {
    last = AppendFilter(AGraph, last, "scale", "scale",
                        Format("w=%d:h=%d:flags=%d", AOutput.scaled_width, AOutput.scaled_height, swsFlags).toLatin1());
    if (!last) return nullptr;
  }
  avutil.av_freep(&AGraph->scale_sws_opts);
  AGraph->scale_sws_opts = avutil.av_strdup(Format("flags=0x%X", swsFlags).toLatin1().constData());
  return last;
}
