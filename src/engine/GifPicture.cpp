/*
 * Turns one QImage into GIF bytes in memory, throwing EMediaError from each library step and
 * catching it at EncodeGifPicture. The picture becomes an rgb24 frame, a filter graph reduces it
 * to a PAL8 frame carrying its own palette, the "gif" encoder is opened for that frame's size, and
 * Mux drives the encoder and the "gif" muxer into a dynamic buffer. Each library object is held by
 * a smart pointer, so a throw at any step frees everything made so far.
 */
#include "GifPicture.h"

#include "runtime/FFmpegHandles.h"
#include "runtime/MyUtils.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// The frame's time base; one frame, so only its shown duration depends on it.
constexpr AVRational GifTimeBase{1, 100};

// Holds the libraries for one call.
class TLibraryHold {
public:
  // A throw here skips the destructor, so Unload runs only after a successful Load.
  TLibraryHold() {
    if (!LoaderInstance().Load(GifLibraries)) throw EMediaError("GIF: " + LoaderInstance().LastErrMsg());
  }
  ~TLibraryHold() { LoaderInstance().Unload(GifLibraries); }
  TLibraryHold(const TLibraryHold&) = delete;
  TLibraryHold& operator=(const TLibraryHold&) = delete;
};

// Throws "GIF: AStep: the library's text" for a negative result.
int Check(int AResult, const char* AStep) {
  if (AResult >= 0) return AResult;
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // When the library has no text for the code, the message falls back to the bare number, e.g.
  // "GIF: encoder: error -5" for a result of -5.
  if (avutil.av_strerror(AResult, text, sizeof(text)) < 0) std::snprintf(text, sizeof(text), "error %d", AResult);
  throw EMediaError(Format("GIF: %s: %s", AStep, text));
}

template <typename T>
T* CheckAlloc(T* AObject) {
  // A null object always throws here, with the message "GIF: out of memory: " followed by the
  // library's text for ENOMEM, so callers never see null.
  if (!AObject) Check(AVERROR(ENOMEM), "out of memory");
  return AObject;
}

// An encoder context that is closed under the codec-opening lock.
struct TLockedCodecContextFree {
  // Freeing takes the same lock as opening, so closing this encoder never overlaps another
  // thread's open or close.
  void operator()(AVCodecContext* A) const {
    std::lock_guard lock(CodecOpenLock());
    avcodec.avcodec_free_context(&A);
  }
};
using TLockedCodecContextPtr = std::unique_ptr<AVCodecContext, TLockedCodecContextFree>;

// An output context writing into a memory buffer; the buffer goes with it.
struct TMemoryOutputFree {
  void operator()(AVFormatContext* A) const {
    // pb is null when the buffer was never opened or Mux already took its bytes, which keeps the
    // buffer from being closed twice.
    if (A->pb) {
      uint8_t* buffer = nullptr;
      avformat.avio_close_dyn_buf(A->pb, &buffer);
      avutil.av_free(buffer);
    }
    avformat.avformat_free_context(A);
  }
};
using TMemoryOutputPtr = std::unique_ptr<AVFormatContext, TMemoryOutputFree>;

// AImage as an rgb24 frame.
TAVFramePtr RGBFrame(const QImage& AImage) {
  // Converting to RGB888 drops any alpha channel.
  const QImage rgb = AImage.convertToFormat(QImage::Format_RGB888);
  TAVFramePtr frame(CheckAlloc(avutil.av_frame_alloc()));
  frame->format = AV_PIX_FMT_RGB24;
  frame->width = rgb.width();
  frame->height = rgb.height();
  frame->pts = 0;
  frame->sample_aspect_ratio = AVRational{1, 1};
  Check(avutil.av_frame_get_buffer(frame.get(), 0), "picture buffer");
  // Rows are copied one at a time because the frame's linesize may be wider than the pixel bytes;
  // a 10-pixel row copies 30 bytes.
  const size_t lineBytes = static_cast<size_t>(rgb.width()) * 3;
  for (int y = 0; y < rgb.height(); ++y)
    std::memcpy(frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0], rgb.constScanLine(y), lineBytes);
  return frame;
}

AVFilterContext* AddFilter(AVFilterGraph* AGraph, const char* AFilter, const char* AName, const char* AArgs) {
  const AVFilter* filter = avfilter.avfilter_get_by_name(AFilter);
  // Check always throws for this code, so a null filter never reaches create_filter.
  if (!filter) Check(AVERROR_FILTER_NOT_FOUND, AFilter);
  AVFilterContext* context = nullptr;
  Check(avfilter.avfilter_graph_create_filter(&context, filter, AName, AArgs, nullptr, AGraph), AFilter);
  return context;
}

// The picture reduced to its own palette: a PAL8 frame (palette in data[1]).
TAVFramePtr PaletteFrame(TAVFramePtr ARGB) {
  TAVFilterGraphPtr graph(CheckAlloc(avfilter.avfilter_graph_alloc()));
  graph->nb_threads = 1;  // one small picture: no worker threads
  const QByteArray sourceArgs = Format("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=1/1", ARGB->width,
                                       ARGB->height, AV_PIX_FMT_RGB24, GifTimeBase.num, GifTimeBase.den)
                                    .toLatin1();
  AVFilterContext* source = AddFilter(graph.get(), "buffer", "in", sourceArgs.constData());
  AVFilterContext* split = AddFilter(graph.get(), "split", "split", nullptr);
  AVFilterContext* palettegen =
      AddFilter(graph.get(), "palettegen", "palettegen", "reserve_transparent=0:stats_mode=single");
  AVFilterContext* paletteuse = AddFilter(graph.get(), "paletteuse", "paletteuse", nullptr);
  AVFilterContext* sink = AddFilter(graph.get(), "buffersink", "out", nullptr);
  // Split output 0 carries the picture to paletteuse input 0; output 1 goes to palettegen, whose
  // palette feeds paletteuse input 1. This order of links must match the inputs of paletteuse.
  Check(avfilter.avfilter_link(source, 0, split, 0), "filter link");
  Check(avfilter.avfilter_link(split, 0, paletteuse, 0), "filter link");
  Check(avfilter.avfilter_link(split, 1, palettegen, 0), "filter link");
  Check(avfilter.avfilter_link(palettegen, 0, paletteuse, 1), "filter link");
  Check(avfilter.avfilter_link(paletteuse, 0, sink, 0), "filter link");
  Check(avfilter.avfilter_graph_config(graph.get(), nullptr), "filter graph");

  Check(avfilter.av_buffersrc_add_frame(source, ARGB.get()), "filter input");
  // The null frame ends the input, so the graph flushes and produces the paletted frame without
  // waiting for more pictures.
  Check(avfilter.av_buffersrc_add_frame(source, nullptr), "filter input");
  TAVFramePtr result(CheckAlloc(avutil.av_frame_alloc()));
  Check(avfilter.av_buffersink_get_frame_flags(sink, result.get(), 0), "palette");
  // Any format other than PAL8 would not suit the encoder set up in OpenEncoder, so it is treated
  // as a library fault.
  if (result->format != AV_PIX_FMT_PAL8) Check(AVERROR_BUG, "palette");
  return result;
}

TLockedCodecContextPtr OpenEncoder(const AVFrame* APicture) {
  const AVCodec* codec = avcodec.avcodec_find_encoder_by_name("gif");
  if (!codec) Check(AVERROR_ENCODER_NOT_FOUND, "encoder");
  TLockedCodecContextPtr encoder(CheckAlloc(avcodec.avcodec_alloc_context3(codec)));
  encoder->width = APicture->width;
  encoder->height = APicture->height;
  encoder->pix_fmt = AV_PIX_FMT_PAL8;
  encoder->time_base = GifTimeBase;
  encoder->sample_aspect_ratio = AVRational{1, 1};
  // The lock covers only avcodec_open2; the context is allocated and filled in without it.
  std::lock_guard lock(CodecOpenLock());
  Check(avcodec.avcodec_open2(encoder.get(), codec, nullptr), "encoder");
  return encoder;
}

QByteArray Mux(AVCodecContext* AEncoder, AVFrame* APicture) {
  AVFormatContext* context = nullptr;
  Check(avformat.avformat_alloc_output_context2(&context, nullptr, "gif", nullptr), "muxer");
  TMemoryOutputPtr output(context);
  AVStream* stream = CheckAlloc(avformat.avformat_new_stream(context, nullptr));
  Check(avcodec.avcodec_parameters_from_context(stream->codecpar, AEncoder), "muxer");
  stream->time_base = AEncoder->time_base;
  // From here on TMemoryOutputPtr also owns the dynamic buffer, so a later throw frees it.
  Check(avformat.avio_open_dyn_buf(&context->pb), "output buffer");

  AVDictionary* options = nullptr;
  avutil.av_dict_set(&options, "loop", "-1", 0);  // played once: no loop extension
  const int header = avformat.avformat_write_header(context, &options);
  // The options left unused by the header are freed whether the header succeeded or not, before
  // Check can throw.
  TAVDictionaryPtr unused(options);
  Check(header, "muxer");

  TAVPacketPtr packet(CheckAlloc(avcodec.av_packet_alloc()));
  Check(avcodec.avcodec_send_frame(AEncoder, APicture), "encoder");
  // Sending null drains the encoder, and the loop below reads packets until it reports
  // AVERROR_EOF.
  Check(avcodec.avcodec_send_frame(AEncoder, nullptr), "encoder");
  for (;;) {
    const int received = avcodec.avcodec_receive_packet(AEncoder, packet.get());
    if (received == AVERROR_EOF) break;
    Check(received, "encoder");
    // Writing the header may change the stream's time base, so timestamps are rescaled from the
    // encoder's base to the stream's.
    avcodec.av_packet_rescale_ts(packet.get(), AEncoder->time_base, stream->time_base);
    packet->stream_index = stream->index;
    Check(avformat.av_interleaved_write_frame(context, packet.get()), "muxer");
  }
  Check(avformat.av_write_trailer(context), "muxer");

  uint8_t* buffer = nullptr;
  const int size = avformat.avio_close_dyn_buf(context->pb, &buffer);
  // pb is cleared because the buffer has been taken; TAVMemoryPtr frees it after QByteArray copies
  // the bytes.
  context->pb = nullptr;
  TAVMemoryPtr<uint8_t> bytes(buffer);
  if (size <= 0 || !buffer) Check(AVERROR(EIO), "output buffer");
  return QByteArray(reinterpret_cast<const char*>(buffer), size);
}

}  // namespace

bool EncodeGifPicture(const QImage& AImage, QByteArray& AData, QString& AErrMsg) {
  AData.clear();
  if (AImage.isNull() || AImage.width() <= 0 || AImage.height() <= 0) {
    AErrMsg = QStringLiteral("GIF: the picture is empty");
    return false;
  }
  try {
    // The hold is made first, so it is destroyed last and the libraries stay loaded until the
    // encoder and frames are freed.
    TLibraryHold hold;
    TAVFramePtr picture = PaletteFrame(RGBFrame(AImage));
    TLockedCodecContextPtr encoder = OpenEncoder(picture.get());
    AData = Mux(encoder.get(), picture.get());
    return true;
  } catch (const EMediaError& e) {
    AErrMsg = e.Message();
  } catch (const std::bad_alloc&) {
    AErrMsg = QStringLiteral("GIF: out of memory");
  }
  AData.clear();
  return false;
}
