// Owning pointers for the media libraries' objects: each deleter calls the
// bound free function of its kind, so no error path frees by hand.
#pragma once

#include "FFmpegStubs.h"

#include <memory>

struct TAVCodecContextFree {
  void operator()(AVCodecContext* A) const { avcodec.avcodec_free_context(&A); }
};
struct TAVFormatContextFree {  // a context that was never opened as an input
  void operator()(AVFormatContext* A) const { avformat.avformat_free_context(A); }
};
struct TAVFilterGraphFree {
  void operator()(AVFilterGraph* A) const { avfilter.avfilter_graph_free(&A); }
};
struct TAVFrameFree {
  void operator()(AVFrame* A) const { avutil.av_frame_free(&A); }
};
struct TAVPacketFree {
  void operator()(AVPacket* A) const { avcodec.av_packet_free(&A); }
};
struct TSwsContextFree {
  void operator()(SwsContext* A) const { swscale.sws_freeContext(A); }
};
struct TAVDictionaryFree {
  void operator()(AVDictionary* A) const { avutil.av_dict_free(&A); }
};
struct TAVMemoryFree {
  void operator()(void* A) const { avutil.av_free(A); }
};

using TAVCodecContextPtr = std::unique_ptr<AVCodecContext, TAVCodecContextFree>;
using TAVFormatContextPtr = std::unique_ptr<AVFormatContext, TAVFormatContextFree>;
using TAVFilterGraphPtr = std::unique_ptr<AVFilterGraph, TAVFilterGraphFree>;
using TAVFramePtr = std::unique_ptr<AVFrame, TAVFrameFree>;
using TAVPacketPtr = std::unique_ptr<AVPacket, TAVPacketFree>;
using TSwsContextPtr = std::unique_ptr<SwsContext, TSwsContextFree>;
using TAVDictionaryPtr = std::unique_ptr<AVDictionary, TAVDictionaryFree>;
template <typename T>
using TAVMemoryPtr = std::unique_ptr<T, TAVMemoryFree>;
