// Video decoding: the decode thread, the filter graph between the decoder and
// the display (the pictures made upright as the display matrix shows them,
// then the user's filters), the picture queue, the vertical flip and the
// frame hook; and the subtitle decode thread with its queue.
#include "FFPlayPrivate.h"

#include "runtime/FFUtils.h"
#include "runtime/FilterFiles.h"
#include "runtime/MyUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace ffplay;

// ---------------------------------------------------------------------------
// The video decode thread

void TVideoState::VideoThreadProc() {
  TAVFramePtr frame(avutil.av_frame_alloc());
  decoded_frame.reset(avutil.av_frame_alloc());
  // Nothing is decoded before the play thread runs: its psPlay comes first,
  // and Open has set up the hook's state by then.
  bool run = frame && decoded_frame;
  while (run && !playback_started.Wait(10))
    if (videoq.Aborted()) run = false;

  while (run) {
    // Paused, it waits, except for the pictures of an Open or of a seek
    // (once the seek has been carried out: before, it would decode the old place).
    const auto held = [this] {
      return paused && !videoq.Aborted() && !open_paused && !(seek_paused && !seek_req);
    };
    if (held()) {
      video_parked = 1;
      wake.SleepUntil([&] { return !held(); });
      video_parked = 0;
      wake.Wake();  // the refresh shows what comes now
    }
    const int ret = PullFilteredFrame(frame.get());
    if (ret < 0) break;
    if (ret == 0) continue;
    if (DecodedBeforeSeek()) {
      avutil.av_frame_unref(frame.get());
      continue;
    }
    const AVRational tb = avfilter.av_buffersink_get_time_base(out_video_filter);
    const std::optional<double> pts =
        frame->pts == AV_NOPTS_VALUE ? std::nullopt : std::optional(static_cast<double>(frame->pts) * av_q2d(tb));
    const int64_t pos = frame->pkt_pos;
    TAVFramePtr picture(avutil.av_frame_alloc());
    if (!picture) break;
    avutil.av_frame_move_ref(picture.get(), frame.get());
    const int queued = OutputPicture(std::move(picture), pts, pos);
    if (queued < 0) break;
    if (queued > 0) PictureQueued();
  }
  skipped_picture.frame.reset();
  // The sink goes before its graph.
  out_video_filter = nullptr;
  video_src = nullptr;
  video_graph.reset();
  decoded_frame.reset();
}

void TVideoState::PictureQueued() {
  EventEOF = 0;
  // Opened paused: two pictures, then the pause is reported.
  if (open_paused) {
    // Under the lock of a Resume that ends this pause: its psResume comes
    // after this psPause, never before it.
    std::lock_guard lock(open_pause_lock);
    if (open_paused == 1) {
      ++open_paused;
    } else if (open_paused > 1) {
      open_paused = 0;
      Owner->SetPlayState(psPause);
    }
  }
  if (Owner->FStep && Owner->Playback() == this) Owner->StreamTogglePause(this);
}

void TVideoState::EndSeekWithoutPicture() {
  std::lock_guard lock(pictq_mutex);
  if (!seek_done || !seek_flushed || seek_req) return;
  seek_done = 0;
  seek_paused = 0;
  Owner->FSeeking = false;
}

void TVideoState::PicturesEnded() {
  // The target lay past the last picture: that one is shown.
  if (skipped_picture.frame) {
    TVideoPicture last = std::move(skipped_picture);
    skipped_picture = {};
    video_skip_to.reset();
    const int queued = QueuePicture(std::move(last.frame), last.pts, last.pos, last.duration);
    if (queued < 0) return;
    if (queued > 0) PictureQueued();
  }
  video_skip_to.reset();
  EndSeekWithoutPicture();
  video_at_end = 1;
  {
    // No picture comes any more: the waits for one end (those of a seek
    // asked for meanwhile wait for its own).
    std::lock_guard lock(pictq_mutex);
    if (!DecodedBeforeSeek()) Owner->FPictEvent.Set();
  }
  if (!EventEOF) Owner->UpdatePosition();
}

int TVideoState::PullFilteredFrame(AVFrame* AFrame) {
  for (;;) {
    if (out_video_filter) {
      const int ret = avfilter.av_buffersink_get_frame_flags(out_video_filter, AFrame, 0);
      if (ret >= 0) return 1;
      if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) return -1;
    }
    int64_t pts = AV_NOPTS_VALUE;
    const int ret = DecodeVideoPacket(decoded_frame.get(), pts);
    if (ret <= 0) return ret;
    decoded_frame->pts = pts;
    if (!ConfigureVideoFilters(decoded_frame.get())) return -1;
    if (avfilter.av_buffersrc_add_frame(video_src, decoded_frame.get()) < 0) return -1;
  }
}

int TVideoState::DecodeVideoPacket(AVFrame* AFrame, int64_t& APTS) {
  AVCodecContext* dec = video_dec.get();
  for (;;) {
    const int ret = avcodec.avcodec_receive_frame(dec, AFrame);
    if (ret >= 0) {
      APTS = PictureTime(AFrame);
      if (PictureWanted()) return 1;
      avutil.av_frame_unref(AFrame);
      continue;
    }
    if (ret == AVERROR_EOF && decoder_drained && !decoder_end_told) {
      // Drained: no picture comes any more, so a seek's wait ends.
      decoder_end_told = true;
      PicturesEnded();
    }
    // The decoder wants input (or has given all it had).
    TAVPacketPtr packet;
    bool flush = false;
    if (videoq.Get(packet, flush, true) < 0) return -1;
    if (flush) {
      FlushVideoDecoder(packet.get());
      return 0;
    }
    if (!packet->data && packet->size == 0) {
      // The end of the input: the decoder gives out what it holds.
      if (!decoder_drained) {
        decoder_drained = true;
        decoder_end_told = false;
        avcodec.avcodec_send_packet(dec, nullptr);
      }
      continue;
    }
    // A packet that does not decode is skipped; the next one may.
    avcodec.avcodec_send_packet(dec, packet.get());
  }
}

int64_t TVideoState::PictureTime(const AVFrame* AFrame) {
  // Count timestamps that fail to grow, to choose between the reordered
  // presentation time and the decoding time.
  if (AFrame->pkt_dts != AV_NOPTS_VALUE) {
    faulty_dts += AFrame->pkt_dts <= last_dts_for_fault_detection;
    last_dts_for_fault_detection = AFrame->pkt_dts;
  }
  if (AFrame->pts != AV_NOPTS_VALUE) {
    faulty_pts += AFrame->pts <= last_pts_for_fault_detection;
    last_pts_for_fault_detection = AFrame->pts;
  }
  const int reorder = Owner->Fdecoder_reorder_pts;
  if (AFrame->pts != AV_NOPTS_VALUE &&
      (reorder == 1 || (reorder != 0 && faulty_pts < faulty_dts) || AFrame->pkt_dts == AV_NOPTS_VALUE))
    return AFrame->pts;
  return AFrame->pkt_dts;  // or none
}

bool TVideoState::PictureWanted() {
  // A machine that falls behind shows only every n-th picture; what a paused
  // player shows (after opening, a seek or a step) is the very next one.
  float skip;
  {
    std::lock_guard lock(pictq_mutex);
    skip = skip_frames;
  }
  skip_frames_index += 1;
  if (skip_frames_index < skip && !Owner->FStep && !open_paused && !seek_paused) return false;
  skip_frames_index -= std::max(skip, 1.0f);
  return true;
}

void TVideoState::FlushVideoDecoder(const AVPacket* AFlush) {
  avcodec.avcodec_flush_buffers(video_dec.get());
  decoder_drained = false;
  video_at_end = 0;
  {
    // The pictures decoded before are due at once (a seek's are dropped);
    // the schedule starts again with the next picture.
    std::unique_lock lock(pictq_mutex);
    for (TVideoPicture& vp : pictq) vp.target_clock = std::numeric_limits<double>::lowest();
    pictq_cond.wait(lock, [this] { return pictq_size == 0 || videoq.Aborted(); });
    schedule.reset();
    frame_last_pts.reset();
    frame_last_delay = 0;
    skip_frames = 1;
    seek_flushed = 1;
  }
  video_current_pos = -1;
  last_dts_for_fault_detection = last_pts_for_fault_detection = INT64_MIN;
  skip_frames_index = 0;
  skipped_picture = {};
  video_skip_to.reset();
  if (AFlush && AFlush->pts != AV_NOPTS_VALUE) video_skip_to = static_cast<double>(AFlush->pts) / 1000000.0;
}

// The buffer source's arguments for pictures like AFrame.
std::string TVideoState::VideoSourceArgs(const AVFrame* AFrame) const {
  AVStream* st = video_st;
  const AVRational tb = st->time_base;
  const AVRational sar = AFrame->sample_aspect_ratio.num ? AFrame->sample_aspect_ratio : AVRational{0, 1};
  std::string args = FormatStd("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", AFrame->width,
                               AFrame->height, AFrame->format, tb.num, tb.den, sar.num, sar.den);
  const AVRational rate = avformat.av_guess_frame_rate(ic, st, nullptr);
  if (rate.num > 0 && rate.den > 0) args += FormatStd(":frame_rate=%d/%d", rate.num, rate.den);
  return args;
}

AVFilterContext* TVideoState::AppendUprightFilters(AVFilterGraph* AGraph, AVFilterContext* ASource, int& AError) const {
  AVFilterContext* last = ASource;
  int n = 0;
  for (const TFilterStep& step : UprightFilters(video_turn)) {
    AVFilterContext* next = nullptr;
    const std::string name = FormatStd("upright%d", ++n);
    AError = avfilter.avfilter_graph_create_filter(&next, avfilter.avfilter_get_by_name(step.Filter), name.c_str(),
                                                   step.Args, nullptr, AGraph);
    if (AError >= 0) AError = avfilter.avfilter_link(last, 0, next, 0);
    if (AError < 0) return nullptr;
    last = next;
  }
  return last;
}

// Joins ASource to ASink through the user's video filters, or directly.
int TVideoState::LinkVideoFilters(AVFilterGraph* AGraph, AVFilterContext* ASource, AVFilterContext* ASink) const {
  if (video_filters.empty()) return avfilter.avfilter_link(ASource, 0, ASink, 0);
  AVFilterInOut* outputs = avfilter.avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter.avfilter_inout_alloc();
  int ret = AVERROR(ENOMEM);
  if (outputs && inputs) {
    outputs->name = avutil.av_strdup("in");
    outputs->filter_ctx = ASource;
    outputs->pad_idx = 0;
    inputs->name = avutil.av_strdup("out");
    inputs->filter_ctx = ASink;
    inputs->pad_idx = 0;
    ret = avfilter.avfilter_graph_parse_ptr(AGraph, video_filters.c_str(), &inputs, &outputs, nullptr);
  }
  avfilter.avfilter_inout_free(&outputs);
  avfilter.avfilter_inout_free(&inputs);
  return ret;
}

// A preview writes no file: user filters that would write one, or whose
// files cannot be held to the converter's test, are refused; the text, or
// empty.
QString TVideoState::VideoFilterRefusal() const {
  if (video_filters.empty()) return {};
  const TFilterGraphFiles files = FilterGraphFiles(QByteArray::fromStdString(video_filters));
  if (!files.Refusal.isEmpty()) return files.Refusal;
  for (const TFilterFile& file : files.Files)
    if (file.Write) return InvalidOptionValue(file.Option, file.Value);
  return {};
}

bool TVideoState::ConfigureVideoFilters(const AVFrame* AFrame) {
  if (video_graph && AFrame->width == graph_width && AFrame->height == graph_height && AFrame->format == graph_format &&
      av_cmp_q(AFrame->sample_aspect_ratio, graph_sar) == 0)
    return true;
  // A new size or format: the graph is made again. The sink goes before its graph.
  out_video_filter = nullptr;
  video_src = nullptr;
  video_graph.reset();

  if (const QString refusal = VideoFilterRefusal(); !refusal.isEmpty()) {
    LogError(filename + ": " + refusal);
    return false;
  }
  TAVFilterGraphPtr graph(avfilter.avfilter_graph_alloc());
  if (!graph) return false;
  graph->nb_threads = 1;
  graph->scale_sws_opts = avutil.av_strdup(FormatStd("flags=%d", TCustomPlayer::Fsws_flags).c_str());
  AVFilterContext* src = nullptr;
  AVFilterContext* sink = nullptr;
  int ret = avfilter.avfilter_graph_create_filter(&src, avfilter.avfilter_get_by_name("buffer"), "src",
                                                  VideoSourceArgs(AFrame).c_str(), nullptr, graph.get());
  if (ret >= 0)
    ret = avfilter.avfilter_graph_create_filter(&sink, avfilter.avfilter_get_by_name("buffersink"), "out", nullptr,
                                                nullptr, graph.get());
  if (ret >= 0) {
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P};
    ret = avutil.av_opt_set_bin(sink, "pix_fmts", reinterpret_cast<const uint8_t*>(formats), sizeof formats,
                                AV_OPT_SEARCH_CHILDREN);
  }
  AVFilterContext* upright = ret >= 0 ? AppendUprightFilters(graph.get(), src, ret) : nullptr;
  if (ret >= 0) ret = LinkVideoFilters(graph.get(), upright, sink);
  if (ret >= 0) ret = avfilter.avfilter_graph_config(graph.get(), nullptr);
  if (ret < 0) {
    LogError(Format("%s: the video filters \"%s\" cannot be set up: %s", filename.toUtf8().constData(),
                    video_filters.c_str(), AVErrorText(ret).toUtf8().constData()));
    return false;
  }
  video_graph = std::move(graph);
  video_src = src;
  out_video_filter = sink;
  graph_width = AFrame->width;
  graph_height = AFrame->height;
  graph_format = AFrame->format;
  graph_sar = AFrame->sample_aspect_ratio;
  sink_width = avfilter.av_buffersink_get_w(sink);
  sink_height = avfilter.av_buffersink_get_h(sink);
  return true;
}

int TVideoState::OutputPicture(TAVFramePtr AFrame, std::optional<double> APTS, int64_t APos) {
  // A picture at time 0 is at the start (the first one after a seek there),
  // not one without a time: only the latter takes the running clock.
  if (APTS) video_clock = *APTS;
  const double pts = video_clock;
  // The time until the next picture: one frame at the stream's rate, longer
  // for a picture the decoder asks to repeat.
  AVRational rate = avfilter.av_buffersink_get_frame_rate(out_video_filter);
  if (rate.num <= 0 || rate.den <= 0) rate = avformat.av_guess_frame_rate(ic, video_st, nullptr);
  double frame_delay = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 0.04;
  frame_delay += AFrame->repeat_pict * (frame_delay * 0.5);
  video_clock += frame_delay;
  // After a seek by time the pictures from the key frame up to the target
  // are decoded, not shown; the last of them is kept in case no later one comes.
  if (video_skip_to) {
    if (pts + frame_delay <= *video_skip_to) {
      skipped_picture.frame = std::move(AFrame);
      skipped_picture.pts = pts;
      skipped_picture.pos = APos;
      skipped_picture.duration = frame_delay;
      return 0;
    }
    video_skip_to.reset();
    skipped_picture = {};
  }
  return QueuePicture(std::move(AFrame), pts, APos, frame_delay);
}

int TVideoState::QueuePicture(TAVFramePtr AFrame, double APTS, int64_t APos, double ADuration) {
  {
    std::unique_lock lock(pictq_mutex);
    if (pictq_size >= PictureQueueSize && refresh != 1) skip_frames = std::max(0.95f, skip_frames * 0.95f);
    pictq_cond.wait(lock, [this] { return pictq_size < PictureQueueSize || videoq.Aborted(); });
    if (videoq.Aborted()) return -1;
    if (DecodedBeforeSeek()) return 0;  // a seek was asked for meanwhile: no hook for it
  }
  // Pictures are shown at even sizes.
  AFrame->width &= ~1;
  AFrame->height &= ~1;
  if (AFrame->width <= 0 || AFrame->height <= 0) return 0;
  if (Owner->FVerticalFlip) {
    TAVFramePtr flipped = FlippedCopy(AFrame.get());
    if (!flipped) return 0;
    AFrame = std::move(flipped);
  }
  HookPicture(AFrame, APTS);
  {
    std::lock_guard lock(pictq_mutex);
    // A seek asked for meanwhile: the picture is from the old place.
    if (DecodedBeforeSeek()) return 0;
    // The first picture of a seek ends it; a paused decoder stops after it.
    if (seek_done) {
      seek_done = 0;
      seek_paused = 0;
    }
    // No seek waits (seek_req is 0 under this lock): the waits for a picture
    // end (a seek's flush resets the event under this lock too).
    Owner->FSeeking = false;
    Owner->FPictEvent.Set();
    TVideoPicture& vp = pictq[pictq_windex];
    vp.frame = std::move(AFrame);
    vp.pts = APTS;
    vp.pos = APos;
    vp.duration = ADuration;
    pictq_windex = (pictq_windex + 1) % PictureQueueSize;
    vp.target_clock = ComputeTargetTime(vp.pts);
    ++pictq_size;
  }
  wake.Wake();  // a paused refresh shows it
  return 1;
}

TAVFramePtr TVideoState::FlippedCopy(const AVFrame* AFrame) const {
  TAVFramePtr out(avutil.av_frame_alloc());
  if (!out) return nullptr;
  out->format = AFrame->format;
  out->width = AFrame->width;
  out->height = AFrame->height;
  if (avutil.av_frame_get_buffer(out.get(), 0) < 0 || avutil.av_frame_copy_props(out.get(), AFrame) < 0) return nullptr;
  // Read the source from its last row upwards.
  const uint8_t* data[4] = {};
  int linesize[4] = {};
  const int rows[3] = {AFrame->height, AFrame->height / 2, AFrame->height / 2};
  for (int p = 0; p < 3; ++p) {
    data[p] = AFrame->data[p] + static_cast<ptrdiff_t>(AFrame->linesize[p]) * (rows[p] - 1);
    linesize[p] = -AFrame->linesize[p];
  }
  avutil.av_image_copy(out->data, out->linesize, data, linesize, static_cast<AVPixelFormat>(AFrame->format),
                       AFrame->width, AFrame->height);
  return out;
}

void TVideoState::HookPicture(TAVFramePtr& AFrame, double APTS) {
  TCustomPlayer* player = Owner;
  if (!player->FHook) return;
  const THookEvent handler = player->OnHook();
  if (!handler) return;
  AVFrame* frame = AFrame.get();
  const int w = frame->width, h = frame->height;
  TRGBConvertContext& context = player->FHookContext;
  if (!context.PictureToBitmap(frame->data, frame->linesize, frame->format, w, h)) {
    LoggerInstance().Log(player, llError, "Cannot initialize the toRGB conversion context");
    return;
  }
  QImage bitmap = context.Bitmap();
  try {
    handler(player, bitmap, RoundEven(APTS * 1000000.0) - StartTime);
  } catch (const std::exception& e) {
    LoggerInstance().Log(player, llError, "Error occurs OnHook: %s", e.what());
    return;
  }
  // What the handler drew replaces the picture.
  if (bitmap.format() != QImage::Format_BGR888) bitmap = bitmap.convertToFormat(QImage::Format_BGR888);
  if (bitmap.width() != w || bitmap.height() != h) bitmap = bitmap.scaled(w, h);
  if (avutil.av_frame_make_writable(frame) < 0) return;
  hook_from_rgb.reset(swscale.sws_getCachedContext(hook_from_rgb.release(), w, h, AV_PIX_FMT_BGR24, w, h,
                                                   static_cast<AVPixelFormat>(frame->format), SWS_BICUBIC, nullptr,
                                                   nullptr, nullptr));
  if (!hook_from_rgb) {
    LoggerInstance().Log(player, llError, "Cannot initialize the fromRGB conversion context");
    return;
  }
  const uint8_t* src[4] = {bitmap.constBits(), nullptr, nullptr, nullptr};
  const int srcLinesize[4] = {static_cast<int>(bitmap.bytesPerLine()), 0, 0, 0};
  swscale.sws_scale(hook_from_rgb.get(), src, srcLinesize, 0, h, frame->data, frame->linesize);
}

// ---------------------------------------------------------------------------
// Subtitles

uint32_t ffplay::RGBAToYUVA(uint32_t AColour) {
  const int a = static_cast<int>(AColour >> 24), r = static_cast<int>((AColour >> 16) & 0xFF),
            g = static_cast<int>((AColour >> 8) & 0xFF), b = static_cast<int>(AColour & 0xFF);
  // Studio-range BT.601 in 10-bit fixed point; the shifts round towards minus infinity.
  const int y = (263 * r + 517 * g + 101 * b + 16896) >> 10;
  const int u = ((-152 * r - 298 * g + 450 * b + 511) >> 10) + 128;
  const int v = ((450 * r - 377 * g - 74 * b + 511) >> 10) + 128;
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(y) << 16 | static_cast<uint32_t>(u) << 8 |
         static_cast<uint32_t>(v);
}

void ffplay::BlendSubtitleRect(uint8_t* const AData[3], const int ALinesize[3], const AVSubtitleRect* ARect,
                               int AWidth, int AHeight) {
  const int w = std::clamp(ARect->w, 0, AWidth);
  const int h = std::clamp(ARect->h, 0, AHeight);
  const int x = std::clamp(ARect->x, 0, AWidth - w);
  const int y = std::clamp(ARect->y, 0, AHeight - h);
  if (w == 0 || h == 0) return;
  const uint32_t* palette = reinterpret_cast<const uint32_t*>(ARect->data[1]);
  auto entry = [&](int APx, int APy) {  // picture coordinates
    return palette[ARect->data[0][(APy - y) * ARect->linesize[0] + (APx - x)]];
  };
  for (int py = y; py < y + h; ++py) {
    uint8_t* row = AData[0] + static_cast<ptrdiff_t>(py) * ALinesize[0];
    for (int px = x; px < x + w; ++px) {
      const uint32_t e = entry(px, py);
      const int a = static_cast<int>(e >> 24), yp = static_cast<int>((e >> 16) & 0xFF);
      row[px] = static_cast<uint8_t>((row[px] * (255 - a) + yp * a) / 255);
    }
  }
  // Chroma: one sample per 2 x 2 block, from the covered pixels of the block.
  for (int cy = y / 2; cy <= (y + h - 1) / 2; ++cy) {
    for (int cx = x / 2; cx <= (x + w - 1) / 2; ++cx) {
      int n = 0, sa = 0, su = 0, sv = 0;
      for (int py = std::max(2 * cy, y); py <= std::min(2 * cy + 1, y + h - 1); ++py)
        for (int px = std::max(2 * cx, x); px <= std::min(2 * cx + 1, x + w - 1); ++px) {
          const uint32_t e = entry(px, py);
          ++n;
          sa += static_cast<int>(e >> 24);
          su += static_cast<int>((e >> 8) & 0xFF);
          sv += static_cast<int>(e & 0xFF);
        }
      const int a = sa >> (n == 4 ? 2 : n == 2 ? 1 : 0);
      uint8_t& u = AData[1][static_cast<ptrdiff_t>(cy) * ALinesize[1] + cx];
      uint8_t& v = AData[2][static_cast<ptrdiff_t>(cy) * ALinesize[2] + cx];
      u = static_cast<uint8_t>((u * n * (255 - a) + su * a) / (255 * n));
      v = static_cast<uint8_t>((v * n * (255 - a) + sv * a) / (255 * n));
    }
  }
}

void FreeSubPicture(TSubPicture& ASub) {
  if (ASub.used) avcodec.avsubtitle_free(&ASub.sub);
  ASub = TSubPicture{};
}

void TVideoState::SubtitleThreadProc() {
  for (;;) {
    wake.SleepUntil([this] { return !(paused && !subtitleq.Aborted() && !seek_paused); });
    TAVPacketPtr packet;
    bool flush = false;
    if (subtitleq.Get(packet, flush, true) < 0) break;
    if (flush) {
      avcodec.avcodec_flush_buffers(subtitle_dec.get());
      continue;
    }
    {
      std::unique_lock lock(subpq_mutex);
      subpq_cond.wait(lock, [this] { return subpq_size < SubPictureQueueSize || subtitleq.Aborted(); });
      if (subtitleq.Aborted()) break;
    }
    const AVStream* st = subtitle_st;
    const double pts =
        packet->pts != AV_NOPTS_VALUE ? static_cast<double>(packet->pts) * av_q2d(st->time_base) : 0;
    AVSubtitle sub{};
    int got = 0;
    const int ret = avcodec.avcodec_decode_subtitle2(subtitle_dec.get(), &sub, &got, packet.get());
    if (ret < 0 || !got) continue;
    if (sub.format != 0) {  // text subtitles are not drawn
      avcodec.avsubtitle_free(&sub);
      continue;
    }
    for (unsigned i = 0; i < sub.num_rects; ++i) {
      AVSubtitleRect* rect = sub.rects[i];
      if (!rect->data[1]) continue;
      uint32_t* palette = reinterpret_cast<uint32_t*>(rect->data[1]);
      for (int c = 0; c < rect->nb_colors; ++c) palette[c] = RGBAToYUVA(palette[c]);
    }
    std::lock_guard lock(subpq_mutex);
    TSubPicture& sp = subpq[subpq_windex];
    FreeSubPicture(sp);
    sp.sub = sub;
    sp.pts = pts;
    sp.used = true;
    subpq_windex = (subpq_windex + 1) % SubPictureQueueSize;
    ++subpq_size;
  }
}
