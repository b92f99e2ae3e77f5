// The pointer tables through which all media code calls the run-time libraries.
//
// One table per library, expanded from its list in FFmpegEntryPoints.h: every
// member has the type of the header's declaration and the same name, so a call
// reads avformat.avformat_open_input(...). The loader fills a table only when
// every name of its list resolved, and clears it when the library is unloaded;
// nothing may call through a table of a library that is not loaded.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/avfft.h>
#include <libavcodec/bsf.h>
#include <libavdevice/avdevice.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avstring.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
#include <SDL.h>
}

#include <cstdio>

#include "FFmpegEntryPoints.h"

#define BRIVANO_STUB_POINTER(name) decltype(&::name) name = nullptr;
#define BRIVANO_STUB_VARIABLE(name, type) const type* name = nullptr;
#define BRIVANO_VISIT_FUNCTION_(name) AVisitor.Function(#name, name);
#define BRIVANO_VISIT_FUNCTION(name) BRIVANO_VISIT_FUNCTION_(name)
#define BRIVANO_VISIT_VARIABLE(name, type) AVisitor.Variable(#name, name);

// A table whose library reports its version as (major << 16 | minor << 8 | micro).
#define BRIVANO_DEFINE_STUBS(TYPE, VERSION, ENTRIES)                                         \
  struct TYPE {                                                                              \
    BRIVANO_STUB_POINTER(VERSION)                                                            \
    ENTRIES(BRIVANO_STUB_POINTER, BRIVANO_STUB_VARIABLE)                                     \
    int Major() const { return static_cast<int>(VERSION() >> 16); }                          \
    template <typename V>                                                                    \
    void Visit(V& AVisitor) {                                                                \
      BRIVANO_VISIT_FUNCTION(VERSION)                                                        \
      ENTRIES(BRIVANO_VISIT_FUNCTION, BRIVANO_VISIT_VARIABLE)                                \
    }                                                                                        \
  };

BRIVANO_DEFINE_STUBS(TAVUtilStubs, BRIVANO_AVUTIL_VERSION, BRIVANO_AVUTIL_ENTRIES)
BRIVANO_DEFINE_STUBS(TSwResampleStubs, BRIVANO_SWRESAMPLE_VERSION, BRIVANO_SWRESAMPLE_ENTRIES)
BRIVANO_DEFINE_STUBS(TSwScaleStubs, BRIVANO_SWSCALE_VERSION, BRIVANO_SWSCALE_ENTRIES)
BRIVANO_DEFINE_STUBS(TAVCodecStubs, BRIVANO_AVCODEC_VERSION, BRIVANO_AVCODEC_ENTRIES)
BRIVANO_DEFINE_STUBS(TAVFormatStubs, BRIVANO_AVFORMAT_VERSION, BRIVANO_AVFORMAT_ENTRIES)
BRIVANO_DEFINE_STUBS(TAVFilterStubs, BRIVANO_AVFILTER_VERSION, BRIVANO_AVFILTER_ENTRIES)
BRIVANO_DEFINE_STUBS(TAVDeviceStubs, BRIVANO_AVDEVICE_VERSION, BRIVANO_AVDEVICE_ENTRIES)

// The C runtime has no version to check.
struct TLibCStubs {
  BRIVANO_LIBC_ENTRIES(BRIVANO_STUB_POINTER, BRIVANO_STUB_VARIABLE)
  int Major() const { return -1; }
  template <typename V>
  void Visit(V& AVisitor) {
    BRIVANO_LIBC_ENTRIES(BRIVANO_VISIT_FUNCTION, BRIVANO_VISIT_VARIABLE)
  }
};

// SDL reports its version through a record.
struct TSDLStubs {
  BRIVANO_STUB_POINTER(BRIVANO_SDL_VERSION)
  BRIVANO_SDL_ENTRIES(BRIVANO_STUB_POINTER, BRIVANO_STUB_VARIABLE)
  int Major() const {
    SDL_version v{};
    SDL_GetVersion(&v);
    return v.major;
  }
  template <typename V>
  void Visit(V& AVisitor) {
    BRIVANO_VISIT_FUNCTION(BRIVANO_SDL_VERSION)
    BRIVANO_SDL_ENTRIES(BRIVANO_VISIT_FUNCTION, BRIVANO_VISIT_VARIABLE)
  }
};

extern TAVUtilStubs avutil;
extern TSwResampleStubs swresample;
extern TSwScaleStubs swscale;
extern TAVCodecStubs avcodec;
extern TAVFormatStubs avformat;
extern TAVFilterStubs avfilter;
extern TAVDeviceStubs avdevice;
extern TLibCStubs libc;
extern TSDLStubs sdl;
