// Video and subtitle output: the picture hooks (deinterlacing, the user's
// custom hook, the frame hook libraries), the frame-rate synchronisation
// (duplicate or drop), crop and scale when no filter graph does it, the
// encoder, the post hooks that show pictures while converting, per-frame
// statistics, and the subtitle encoder.
#include "FFmpegPrivate.h"

#include "runtime/MyUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

using namespace ffmpeg_private;

namespace {

// The planes of a pixel format and, per plane, the bytes from one pixel to
// the next (0 for a format that cannot be cut by plane offsets).
struct TPlaneLayout {
  int Count = 0;
  int Step[4] = {};
};

TPlaneLayout PlanesOf(int AFormat) {
  TPlaneLayout layout;
  const AVPixFmtDescriptor* desc = avutil.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(AFormat));
  if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL))) return layout;
  for (int c = 0; c < desc->nb_components; ++c) {
    const AVComponentDescriptor& comp = desc->comp[c];
    layout.Count = std::max(layout.Count, comp.plane + 1);
    if (layout.Step[comp.plane] == 0) layout.Step[comp.plane] = comp.step;
  }
  return layout;
}

bool IsChromaPlane(const AVPixFmtDescriptor* ADesc, int APlane) {
  return (APlane == 1 || APlane == 2) && !(ADesc->flags & AV_PIX_FMT_FLAG_RGB);
}

// Cuts the bands off a picture by moving its plane pointers.
bool CropPicture(AVFrame* APicture, int ATop, int ALeft, int ABottom, int ARight) {
  const TPlaneLayout layout = PlanesOf(APicture->format);
  const AVPixFmtDescriptor* desc = avutil.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(APicture->format));
  if (layout.Count == 0 || ATop < 0 || ALeft < 0 || ABottom < 0 || ARight < 0 ||
      ATop + ABottom >= APicture->height || ALeft + ARight >= APicture->width)
    return false;
  for (int p = 0; p < layout.Count; ++p) {
    const bool chroma = IsChromaPlane(desc, p);
    const int y = chroma ? ATop >> desc->log2_chroma_h : ATop;
    const int x = chroma ? ALeft >> desc->log2_chroma_w : ALeft;
    APicture->data[p] += static_cast<ptrdiff_t>(y) * APicture->linesize[p] + static_cast<ptrdiff_t>(x) * layout.Step[p];
  }
  APicture->width -= ALeft + ARight;
  APicture->height -= ATop + ABottom;
  return true;
}

// The classic line deinterlacer for planar 8-bit pictures: the lines of the
// first field stay, every line of the second becomes a low-pass mix of its
// neighbours (-1, 4, 2, 4, -1) / 8.
bool Deinterlace(AVFrame* ADest, const AVFrame* ASource) {
  const AVPixFmtDescriptor* desc = avutil.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(ASource->format));
  if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL)) ||
      ASource->height < 3)
    return false;
  const TPlaneLayout layout = PlanesOf(ASource->format);
  for (int c = 0; c < desc->nb_components; ++c)
    if (desc->comp[c].depth != 8 || desc->comp[c].step != 1) return false;
  for (int p = 0; p < layout.Count; ++p) {
    const bool chroma = IsChromaPlane(desc, p);
    const int width = chroma ? -((-ASource->width) >> desc->log2_chroma_w) : ASource->width;
    const int height = chroma ? -((-ASource->height) >> desc->log2_chroma_h) : ASource->height;
    const auto row = [&](int AY) {
      return ASource->data[p] + static_cast<ptrdiff_t>(std::clamp(AY, 0, height - 1)) * ASource->linesize[p];
    };
    for (int y = 0; y < height; ++y) {
      uint8_t* out = ADest->data[p] + static_cast<ptrdiff_t>(y) * ADest->linesize[p];
      if ((y & 1) == 0) {
        std::memcpy(out, row(y), static_cast<size_t>(width));
        continue;
      }
      const uint8_t *m2 = row(y - 2), *m1 = row(y - 1), *c0 = row(y), *p1 = row(y + 1), *p2 = row(y + 2);
      for (int x = 0; x < width; ++x)
        out[x] = static_cast<uint8_t>(std::clamp((-m2[x] + 4 * m1[x] + 2 * c0[x] + 4 * p1[x] - p2[x] + 4) >> 3, 0, 255));
    }
  }
  return true;
}

// The picture last given to the encoder: the scaled picture still holds it
// until the next one is scaled, any other is kept by a reference.
AVFrame* ShownPicture(TAVOutputStream& AOutput) {
  if (AOutput.shown_in_pict_tmp) return AOutput.pict_tmp.get();
  return AOutput.last_shown && AOutput.last_shown->buf[0] ? AOutput.last_shown.get() : nullptr;
}

void KeepShownPicture(TAVOutputStream& AOutput, AVFrame* APicture) {
  AOutput.shown_in_pict_tmp = APicture == AOutput.pict_tmp.get();
  if (!AOutput.last_shown) AOutput.last_shown.reset(avutil.av_frame_alloc());
  if (!AOutput.last_shown) return;
  avutil.av_frame_unref(AOutput.last_shown.get());
  if (!AOutput.shown_in_pict_tmp && avutil.av_frame_ref(AOutput.last_shown.get(), APicture) < 0)
    avutil.av_frame_unref(AOutput.last_shown.get());
}

}  // namespace

// ---- Picture hooks ------------------------------------------------------------------

void TCustomFFmpeg::PreProcessVideoFrame(TAVInputStream& AInput, AVFrame*& APicture) {
  ++FHookFrameNumber;
  const int64_t pts = AInput.frame_pts;
  if (!Fdo_deinterlace && !FOnCustomHook && !Fusing_vhook) return;
  // The hooks work on a copy: the decoder may still refer to its picture.
  AVFrame* in = APicture;
  if (!PrepareHookBuffer(in)) {
    Log(llError, QStringLiteral("hook buf malloc error."));
    return;
  }
  AVFrame* out = FHookBuf.get();
  avutil.av_frame_copy_props(out, in);
  const auto copy = [&] {
    avutil.av_image_copy(out->data, out->linesize, const_cast<const uint8_t**>(in->data), in->linesize,
                         static_cast<AVPixelFormat>(in->format), in->width, in->height);
  };
  if (Fdo_deinterlace) {
    if (!Deinterlace(out, in)) {
      Log(llError, QStringLiteral("Deinterlacing failed."));
      copy();
    }
  } else {
    copy();
  }
  if (FOnCustomHook) {
    RunCustomHook(out, pts);
  } else if (Fusing_vhook) {
    TFrameHookPicture picture{};
    for (int i = 0; i < 4; ++i) {
      picture.data[i] = out->data[i];
      picture.linesize[i] = out->linesize[i];
    }
    ProcessFrameHooks(FFirstHook, &picture, out->format, out->width, out->height, pts);
  }
  APicture = out;
}

// FHookBuf ready to take a copy of APicture: made anew for another size or
// format, else made writable. False when there is no memory.
bool TCustomFFmpeg::PrepareHookBuffer(const AVFrame* APicture) {
  if (FHookBuf && FHookBuf->width == APicture->width && FHookBuf->height == APicture->height &&
      FHookBuf->format == APicture->format) {
    if (avutil.av_frame_make_writable(FHookBuf.get()) < 0) FHookBuf.reset();
    return FHookBuf != nullptr;
  }
  FHookBuf.reset(avutil.av_frame_alloc());
  if (!FHookBuf) return false;
  FHookBuf->width = APicture->width;
  FHookBuf->height = APicture->height;
  FHookBuf->format = APicture->format;
  if (avutil.av_frame_get_buffer(FHookBuf.get(), 0) < 0) FHookBuf.reset();
  return FHookBuf != nullptr;
}

void TCustomFFmpeg::RunCustomHook(AVFrame* APicture, int64_t APTS) {
  bool stop = false;
  if (!FHookContext.PictureToBitmap(APicture->data, APicture->linesize, APicture->format, APicture->width,
                                    APicture->height)) {
    Log(llError, QStringLiteral("Cannot initialize the toRGB conversion context"));
    stop = true;
  } else {
    bool update = true;
    QImage bitmap = FHookContext.Bitmap();
    try {
      FOnCustomHook(this, bitmap, FHookFrameNumber, APTS, update, stop);
    } catch (const std::exception& e) {
      Log(llError, "Error occurs OnCustomHook: " + QString::fromUtf8(e.what()));
      update = false;
    }
    // The edited bitmap goes back into the picture that was read.
    if (update && bitmap.width() == APicture->width && bitmap.height() == APicture->height) {
      if (bitmap.format() != QImage::Format_BGR888) bitmap = bitmap.convertToFormat(QImage::Format_BGR888);
      const uint8_t* source[4] = {bitmap.constBits(), nullptr, nullptr, nullptr};
      const int sourceLinesize[4] = {static_cast<int>(bitmap.bytesPerLine()), 0, 0, 0};
      FHookFromRGB.reset(swscale.sws_getCachedContext(FHookFromRGB.release(), APicture->width, APicture->height,
                                                      AV_PIX_FMT_BGR24, APicture->width, APicture->height,
                                                      static_cast<AVPixelFormat>(APicture->format), SWS_BICUBIC,
                                                      nullptr, nullptr, nullptr));
      if (!FHookFromRGB) {
        Log(llError, QStringLiteral("Cannot initialize the fromRGB conversion context"));
        stop = true;
      } else {
        swscale.sws_scale(FHookFromRGB.get(), source, sourceLinesize, 0, APicture->height, APicture->data,
                          APicture->linesize);
      }
    }
  }
  if (stop) {
    FOnCustomHook = nullptr;
    Fusing_vhook = false;
  }
}

// ---- Video output ---------------------------------------------------------------------

void TCustomFFmpeg::DoVideoOut(TAVOutputStream& AOutput, TAVInputStream& AInput, AVFrame* APicture, int& AFrameSize) {
  AFrameSize = 0;
  int64_t frames = VideoFramesFor(AOutput, AInput);
  frames = std::min<int64_t>(frames, static_cast<int64_t>(Fmax_frames[AVMEDIA_TYPE_VIDEO]) - AOutput.frame_number);
  if (frames <= 0) return;

  // A gap before this picture is filled with the one already shown, and this
  // one comes last, at its own time (the rule above rounds the count down, so
  // up to a frame before it). Before the first picture there is only this one.
  // A fill ends at the file size limit too.
  const auto going = [&] { return !FBroken && !SizeLimitReached(AOutput.file_index); };
  if (AVFrame* shown = frames > 1 ? ShownPicture(AOutput) : nullptr) {
    for (int64_t i = 0; i < frames - 1 && going(); ++i) {
      if (i > 0) WaitWhilePaused();
      EncodePicture(AOutput, AInput, shown, shown, AFrameSize);
    }
    if (!going()) return;
    WaitWhilePaused();
    frames = 1;
  }

  if (!AOutput.cropped) AOutput.cropped.reset(avutil.av_frame_alloc());
  AVFrame* picture = AOutput.cropped.get();
  if (!picture || avutil.av_frame_ref(picture, APicture) < 0) throw FFmpegException(QStringLiteral("av_mallocz fail"));
  struct TRelease {
    AVFrame* Frame;
    ~TRelease() { avutil.av_frame_unref(Frame); }
  } release{picture};
  if (!AOutput.graph) {
    FollowInputSizeChange(AOutput, AInput, APicture);
    if (!CropForOutput(AOutput, picture)) return;
  }
  AVFrame* final = AOutput.graph ? picture : ScaleForEncoder(AOutput, picture);
  for (int64_t i = 0; i < frames && !FBroken && (i == 0 || going()); ++i) {
    if (i > 0) WaitWhilePaused();
    EncodePicture(AOutput, AInput, final, APicture, AFrameSize);
  }
  KeepShownPicture(AOutput, final);
}

int64_t TCustomFFmpeg::VideoFramesFor(TAVOutputStream& AOutput, const TAVInputStream& AInput) {
  const AVCodecContext* enc = AOutput.enc;
  const TAVInputStream& sync = AOutput.sync_ist ? *AOutput.sync_ist : AInput;
  const int64_t time = &sync == &AInput ? AInput.frame_pts : sync.pts;
  const double slot = static_cast<double>(enc->time_base.num) / enc->time_base.den;
  double syncIpts = static_cast<double>(time - Fstart_time) / 1000000.0 / slot +
                    static_cast<double>(AOutput.setup->PictureShift - AOutput.setup->PicturesClosed);
  CloseLongGap(AOutput, sync, syncIpts);
  if (Fvideo_sync_method == 0) {
    AOutput.sync_opts = std::llround(syncIpts);
    return 1;
  }
  int64_t frames = 1;
  const double vdelta = syncIpts - static_cast<double>(AOutput.sync_opts);
  if (std::exchange(AOutput.setup->PicturesMoved, false) && vdelta > 0.5) {
    // The first picture after the pictures moved (DelayPictures) fills every slot up to its own.
    frames = std::llround(vdelta) + 1;
  } else if (vdelta < -1.1) {
    frames = 0;
  } else if (!RepeatsPictures(AOutput)) {
    if (vdelta <= -0.6)
      frames = 0;
    else if (vdelta > 0.6)
      AOutput.sync_opts = std::llround(syncIpts);
  } else if (vdelta > 1.1) {
    frames = std::llround(vdelta);
  }
  CountDupOrDrop(frames);
  return frames;
}

double TCustomFFmpeg::LongestGapSlots(const TAVOutputStream& AOutput, const TAVInputStream& AInput) const {
  const AVRational tb = AOutput.enc->time_base;
  const double longest = static_cast<double>(FState->files[static_cast<size_t>(AInput.file_index)].longest_gap);
  return longest / 1000000.0 * tb.den / tb.num;
}

// A gap before a picture longer than any gap of its input is none of the
// input's: the stream's pictures come that much earlier from here on, the
// gap closed rather than filled with a picture repeated across it (or, with
// pictures that keep their times, left in the output's time line). What
// lies before where the input starts was asked for (its offset: -itsoffset,
// the inputs before it in join mode) and stays.
void TCustomFFmpeg::CloseLongGap(TAVOutputStream& AOutput, const TAVInputStream& AInput, double& ASlot) {
  const AVRational tb = AOutput.enc->time_base;
  const int64_t origin = StreamOrigin(AInput);
  double start = 0;  // the slot where the input starts
  if (origin != AV_NOPTS_VALUE)
    start = (static_cast<double>(origin) - static_cast<double>(Fstart_time)) / 1000000.0 * tb.den / tb.num +
            static_cast<double>(AOutput.setup->PictureShift);
  const double from = std::max(static_cast<double>(AOutput.sync_opts), start);
  if (!(ASlot - from > LongestGapSlots(AOutput, AInput))) return;
  const double closed = std::floor(ASlot - from);
  if (!(closed < 9e18)) return;
  AOutput.setup->PicturesClosed += static_cast<int64_t>(closed);
  ASlot -= closed;
}

// -vsync 2 ("vfr"), or by default into a container that keeps each
// picture's time, pictures are never repeated; -vsync 0 passes them as they come.
bool TCustomFFmpeg::RepeatsPictures(const TAVOutputStream& AOutput) const {
  const AVFormatContext* oc = Foutput_files[static_cast<size_t>(AOutput.file_index)].get();
  if (Fvideo_sync_method == 0 || Fvideo_sync_method == 2) return false;
  return Fvideo_sync_method > 0 || !(oc->oformat->flags & AVFMT_VARIABLE_FPS);
}

void TCustomFFmpeg::HoldLastPictures(int AFile) {
  TTranscodeState& S = *FState;
  for (auto& ost : S.ostreams) {
    const TAVInputStream& ist = *S.istreams[static_cast<size_t>(ost->source_index)];
    if (ost->encoding_needed && ost->enc->codec_type == AVMEDIA_TYPE_VIDEO && (AFile < 0 || ist.file_index == AFile))
      HoldLastPicture(*ost, ist);
  }
}

// The picture last shown is repeated as long as the input's last picture
// lasts (its duration, else the frame interval), as a gap before a picture
// is filled; never past the recording time (-t), the frame or the size limit.
// Where pictures keep their own times it is given once more, in the last
// slot before that end: the stream lasts as long as the input's pictures.
void TCustomFFmpeg::HoldLastPicture(TAVOutputStream& AOutput, const TAVInputStream& AInput) {
  AVFrame* shown = ShownPicture(AOutput);
  if (FBroken || !shown || AInput.picture_end == AV_NOPTS_VALUE || SizeLimitReached(AOutput.file_index)) return;
  int64_t end = AInput.picture_end;
  if (Frecording_time != INT64_MAX) end = std::min(end, Frecording_time + Fstart_time);
  const AVCodecContext* enc = AOutput.enc;
  const double endSlot = static_cast<double>(end - Fstart_time) / 1000000.0 * enc->time_base.den / enc->time_base.num +
                         static_cast<double>(AOutput.setup->PictureShift - AOutput.setup->PicturesClosed);
  int64_t frames = std::llround(endSlot) - AOutput.sync_opts;
  // A picture that would last longer than any gap of its input lasts its slot.
  if (static_cast<double>(frames) > LongestGapSlots(AOutput, AInput)) frames = 0;
  frames = std::min<int64_t>(frames, static_cast<int64_t>(Fmax_frames[AVMEDIA_TYPE_VIDEO]) - AOutput.frame_number);
  if (!RepeatsPictures(AOutput) && frames > 1) {
    AOutput.sync_opts = std::llround(endSlot) - 1;
    frames = 1;
  }
  CountDupOrDrop(std::max<int64_t>(frames, 0) + 1);
  int size = 0;
  for (int64_t i = 0; i < frames && !FBroken && !SizeLimitReached(AOutput.file_index); ++i) {
    WaitWhilePaused();
    EncodePicture(AOutput, AInput, shown, shown, size);
  }
}

void TCustomFFmpeg::CountDupOrDrop(int64_t AFrames) {
  if (AFrames == 0) {
    ++Fnb_frames_drop;
    FShowDupOrDrop = true;
    if (Fverbose > 2) Log(llVerbose, QStringLiteral("*** drop!"));
  } else if (AFrames > 1) {
    Fnb_frames_dup += static_cast<int>(AFrames - 1);
    FShowDupOrDrop = true;
    if (Fverbose > 2) Log(llVerbose, Format("*** %d dup!", static_cast<int>(AFrames - 1)));
  }
}

// The input changed its size or format: the bands follow, and the scaler is made anew.
void TCustomFFmpeg::FollowInputSizeChange(TAVOutputStream& AOutput, const TAVInputStream& AInput,
                                          const AVFrame* APicture) {
  const int width = APicture->width - (AOutput.leftBand + AOutput.rightBand);
  const int height = APicture->height - (AOutput.topBand + AOutput.bottomBand);
  if (AOutput.resample_height == height && AOutput.resample_width == width &&
      AOutput.resample_pix_fmt == APicture->format)
    return;
  const char* name = avutil.av_get_pix_fmt_name(static_cast<AVPixelFormat>(APicture->format));
  Log(llQuiet, Format("Input Stream #%d.%d frame size changed to %dx%d, %s", AInput.file_index, AInput.index,
                      APicture->width, APicture->height, name ? name : "none"));
  if (AOutput.original_height > 0 && AOutput.original_width > 0) {
    const auto scaled = [](int ASize, int ABand, int AOriginal) {
      return static_cast<int>(int64_t{ASize} * ABand / AOriginal) & ~1;
    };
    AOutput.topBand = scaled(APicture->height, AOutput.original_topBand, AOutput.original_height);
    AOutput.bottomBand = scaled(APicture->height, AOutput.original_bottomBand, AOutput.original_height);
    AOutput.leftBand = scaled(APicture->width, AOutput.original_leftBand, AOutput.original_width);
    AOutput.rightBand = scaled(APicture->width, AOutput.original_rightBand, AOutput.original_width);
  }
  AOutput.resample_height = APicture->height - (AOutput.topBand + AOutput.bottomBand);
  AOutput.resample_width = APicture->width - (AOutput.leftBand + AOutput.rightBand);
  AOutput.resample_pix_fmt = APicture->format;
  AOutput.video_resample = true;
}

bool TCustomFFmpeg::CropForOutput(const TAVOutputStream& AOutput, AVFrame* APicture) {
  if (!AOutput.video_crop ||
      CropPicture(APicture, AOutput.topBand, AOutput.leftBand, AOutput.bottomBand, AOutput.rightBand))
    return true;
  if (Fexit_on_error) throw FFmpegException(QStringLiteral("error cropping picture"));
  Log(llError, QStringLiteral("error cropping picture"));
  return false;
}

// APicture in the encoder's size and format: itself, or scaled into pict_tmp.
AVFrame* TCustomFFmpeg::ScaleForEncoder(TAVOutputStream& AOutput, AVFrame* APicture) {
  const AVCodecContext* enc = AOutput.enc;
  if (APicture->width == enc->width && APicture->height == enc->height && APicture->format == enc->pix_fmt)
    return APicture;
  AOutput.img_resample_ctx.reset(swscale.sws_getCachedContext(
      AOutput.img_resample_ctx.release(), APicture->width, APicture->height, static_cast<AVPixelFormat>(APicture->format),
      enc->width, enc->height, enc->pix_fmt, Fsws_flags, nullptr, nullptr, nullptr));
  if (!AOutput.img_resample_ctx) throw FFmpegException(QStringLiteral("Cannot get resampling context"));
  if (!AOutput.pict_tmp) {
    AOutput.pict_tmp.reset(avutil.av_frame_alloc());
    if (AOutput.pict_tmp) {
      AOutput.pict_tmp->format = enc->pix_fmt;
      AOutput.pict_tmp->width = enc->width;
      AOutput.pict_tmp->height = enc->height;
      if (avutil.av_frame_get_buffer(AOutput.pict_tmp.get(), 0) < 0) AOutput.pict_tmp.reset();
    }
  }
  // The encoder may still hold the last picture: then this one gets new memory.
  if (!AOutput.pict_tmp || avutil.av_frame_make_writable(AOutput.pict_tmp.get()) < 0)
    throw FFmpegException(QStringLiteral("Cannot allocate temp picture, check pix fmt"));
  swscale.sws_scale(AOutput.img_resample_ctx.get(), APicture->data, APicture->linesize, 0, APicture->height,
                    AOutput.pict_tmp->data, AOutput.pict_tmp->linesize);
  return AOutput.pict_tmp.get();
}

// Gives one picture to the encoder at the stream's next output time.
// ASource is the decoded picture it comes from (its field order).
void TCustomFFmpeg::EncodePicture(TAVOutputStream& AOutput, const TAVInputStream& AInput, AVFrame* APicture,
                                  const AVFrame* ASource, int& AFrameSize) {
  AVCodecContext* enc = AOutput.enc;
  APicture->pict_type = AV_PICTURE_TYPE_NONE;
  APicture->interlaced_frame = ASource->interlaced_frame;
  if (enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME))
    APicture->top_field_first = Ftop_field_first == -1 ? ASource->top_field_first : Ftop_field_first;
  APicture->quality = static_cast<int>(std::lround(Fsame_quality ? AInput.quality : AOutput.setup->Quality));
  // The encoders refuse a picture that is not later than the one before
  // (pictures closer than a frame apart without frame-rate sync).
  if (AOutput.last_picture_pts != AV_NOPTS_VALUE && AOutput.sync_opts <= AOutput.last_picture_pts) {
    Log(llVerbose, Format("Picture time %lld of output stream #%d.%d is not later than the last one, changed to %lld",
                          static_cast<long long>(AOutput.sync_opts), AOutput.file_index, AOutput.index,
                          static_cast<long long>(AOutput.last_picture_pts + 1)));
    AOutput.sync_opts = AOutput.last_picture_pts + 1;
  }
  APicture->pts = AOutput.last_picture_pts = AOutput.sync_opts;
  RunPostHooks(APicture, enc);
  const int size = EncodeAndWrite(AOutput, APicture);
  if (size > 0) AFrameSize = size;
  ++AOutput.received_frames;
  ++AOutput.sync_opts;
  ++AOutput.frame_number;
}

// Hands an encoded picture to the preview bitmap event or the preview
// window: the run's first at once, later ones at most once per
// PreviewInterval. The event runs without a lock
// held, with a copy of the bitmap.
void TCustomFFmpeg::RunPostHooks(const AVFrame* APicture, AVCodecContext* AEncoder) {
  std::unique_lock lock(PostHookLock());
  const TPostHooks hooks = FPostHooks;
  const bool bitmap = hooks.Contains(phBitmap) && FOnPreviewBitmap;
  if (!bitmap && !hooks.Contains(phPreview)) return;
  const int64_t now = NowMicroseconds();
  FPostContext.preview_cur_time = now;
  if (FPostContext.preview_last_time && now - *FPostContext.preview_last_time <= FPreviewInterval) return;
  const int64_t pts = avutil.av_rescale_q(APicture->pts, AEncoder->time_base, AV_TIME_BASE_Q);
  const bool converted = FPostContext.Context.PictureToBitmap(APicture->data, APicture->linesize, APicture->format,
                                                              APicture->width, APicture->height);
  if (!converted) Log(llError, QStringLiteral("Cannot initialize the toRGB conversion context"));
  FPostContext.preview_last_time = FPostContext.preview_cur_time;
  if (bitmap) {
    if (!converted) {
      SetPostHooks(TPostHooks(FPostHooks).Exclude(phBitmap));
      return;
    }
    const QImage copy = FPostContext.Context.Bitmap();
    const TPreviewBitmapEvent handler = FOnPreviewBitmap;
    const int frameNumber = FHookFrameNumber;
    lock.unlock();
    handler(this, copy, frameNumber, pts);
    return;
  }
  bool shown = converted;
  if (converted) {
    if (!FPostContext.Previewer) FPostContext.Previewer = CreatePreviewWindow();
    shown = FPostContext.Previewer && FPostContext.Previewer->PaintFrame(FPostContext.Context.Bitmap(), FHookFrameNumber, pts);
  }
  if (!shown) SetPostHooks(TPostHooks(FPostHooks).Exclude(phPreview));
}

void TCustomFFmpeg::DoVideoStats(TAVOutputStream& AOutput, int AFrameSize) {
  if (!Fvstats_file) {
    FILE* file = libc.fopen(Fvstats_filename.c_str(), "w");
    if (!file) throw FFmpegException(QString::fromLatin1("fopen fail: ") + QString::fromLocal8Bit(Fvstats_filename.c_str()));
    Fvstats_file.reset(file);
  }
  const AVCodecContext* enc = AOutput.enc;
  if (enc->codec_type != AVMEDIA_TYPE_VIDEO) return;
  const TOutputStreamSetup& setup = *AOutput.setup;
  std::string line = FormatStd("frame= %5d q= %2.1f ", AOutput.frame_number,
                               static_cast<double>(setup.CodedQuality) / FF_QP2LAMBDA);
  if (enc->flags & AV_CODEC_FLAG_PSNR)
    line += FormatStd("PSNR= %6.2f ", -10.0 * std::log10(static_cast<double>(setup.CodedError[0]) /
                                                         (static_cast<double>(enc->width) * enc->height * 255 * 255)));
  line += FormatStd("f_size= %6d ", AFrameSize);
  const double ti1 = std::max(static_cast<double>(AOutput.sync_opts) * enc->time_base.num / enc->time_base.den, 0.01);
  const double bitrate = AFrameSize * 8 / (static_cast<double>(enc->time_base.num) / enc->time_base.den) / 1000.0;
  const double average = static_cast<double>(Fvideo_size) * 8 / ti1 / 1000.0;
  line += FormatStd("s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                    static_cast<double>(Fvideo_size) / 1024, ti1, bitrate, average);
  line += FormatStd("type= %c\n", avutil.av_get_picture_type_char(static_cast<AVPictureType>(setup.CodedPictType)));
  libc.fwrite(line.data(), 1, line.size(), Fvstats_file.get());
}

// ---- Subtitles -------------------------------------------------------------------------

void TCustomFFmpeg::DoSubtitleOut(TAVOutputStream& AOutput, TAVInputStream& AInput, AVSubtitle& ASubtitle,
                                  int64_t APTS) {
  if (AOutput.setup->LeftOut) return;
  if (APTS == AV_NOPTS_VALUE) {
    if (Fexit_on_error) throw FFmpegException(QStringLiteral("Subtitle packets must have a pts"));
    Log(llError, QStringLiteral("Subtitle packets must have a pts"));
    return;
  }
  // The cue's time and length in microseconds; from here it starts at its time.
  int64_t start = avutil.av_rescale_q(APTS, AInput.st->time_base, AV_TIME_BASE_Q) +
                  int64_t{ASubtitle.start_display_time} * 1000;
  int64_t length = int64_t{static_cast<uint32_t>(ASubtitle.end_display_time - ASubtitle.start_display_time)} * 1000;
  const int64_t cueTime = start;
  if (!CutCueToOutputStart(start, length)) return;
  ASubtitle.pts = start;
  ASubtitle.start_display_time = 0;
  ASubtitle.end_display_time = static_cast<uint32_t>(length / 1000);
  constexpr size_t BufferSize = 1024 * 1024;
  if (FSubtitleBuffer.empty()) FSubtitleBuffer.resize(BufferSize);
  AVCodecContext* enc = AOutput.enc;
  const bool dvb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
  AVPacket* pkt = FState->encoded.get();
  for (int i = 0; i < (dvb ? 2 : 1); ++i) {
    const int size = avcodec.avcodec_encode_subtitle(enc, FSubtitleBuffer.data(), static_cast<int>(BufferSize), &ASubtitle);
    if (size < 0) {
      LeaveOutFailedSubtitle(AOutput, AInput, cueTime);
      return;
    }
    avcodec.av_packet_unref(pkt);
    if (avcodec.av_new_packet(pkt, size) < 0) throw FFmpegException(QStringLiteral("Subtitle encoding failed"));
    std::memcpy(pkt->data, FSubtitleBuffer.data(), static_cast<size_t>(size));
    // The packet's times in microseconds, the stream's packet time base.
    pkt->pts = pkt->dts = ASubtitle.pts;
    if (dvb)
      pkt->pts = pkt->dts = ASubtitle.pts + int64_t{i == 0 ? ASubtitle.start_display_time : ASubtitle.end_display_time} * 1000;
    else
      pkt->duration = int64_t{ASubtitle.end_display_time} * 1000;
    WriteFrame(AOutput, pkt);
    ++AOutput.frame_number;
  }
}
