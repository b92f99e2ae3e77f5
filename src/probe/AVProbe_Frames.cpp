// Frame access: seeking, decoding forward and backward, copying a frame out.
#include "AVProbe.h"

#include "runtime/MyUtils.h"

#include <climits>
#include <mutex>
#include <optional>

namespace {

bool Known(int64_t ATime) { return ATime != AV_NOPTS_VALUE; }

// Sums and differences of times that damaged files make huge: they stop at the
// ends of the range (and never make the no-value time).
int64_t SaturatingAdd(int64_t A, int64_t B) {
  int64_t sum;
  if (__builtin_add_overflow(A, B, &sum)) return B > 0 ? INT64_MAX : INT64_MIN + 1;
  return sum == AV_NOPTS_VALUE ? INT64_MIN + 1 : sum;
}

int64_t SaturatingSub(int64_t A, int64_t B) {
  int64_t difference;
  if (__builtin_sub_overflow(A, B, &difference)) return B > 0 ? INT64_MIN + 1 : INT64_MAX;
  return difference == AV_NOPTS_VALUE ? INT64_MIN + 1 : difference;
}

// Seeks in a row that gave the same frame (or none) before the search for the
// previous key frame tries the start of the file instead.
constexpr int SameLandingLimit = 8;

}  // namespace

TAVProbe::TAVProbe(QObject* AOwner) : TCustomAVProbe(AOwner) {}

TAVProbe::~TAVProbe() { TAVProbe::CloseFile(); }

void TAVProbe::ClearFrameInfo() {
  if (Known(FPicture.PTS)) FLastPTS = FPicture.PTS;
  if (FPicture.Picture) avutil.av_frame_unref(FPicture.Picture.get());
  FPicture.PixFmt = FPicture.Width = FPicture.Height = -1;
  FPicture.IsKeyFrame = false;
  FPicture.PictureType = ptUnknown;
  FPicture.PTS = FPicture.OriginalDTS = FPicture.OriginalPTS = AV_NOPTS_VALUE;
  FPicture.StreamIndex = -1;
  FPicture.Position = -1;
  FPicture.Ready = false;
}

void TAVProbe::CloseFile() {
  FSeekIndex = -1;
  FStartTime = -1;
  FDecodeIndex = -1;
  FEOF = false;
  ClearFrameInfo();
  FLastPTS = AV_NOPTS_VALUE;
  if (FCodec) {
    std::lock_guard lock(CodecOpenLock());
    FCodec.reset();
  }
  FCodecStream = -1;
  FDraining = false;
  FRGBContext.Reset();
  TCustomAVProbe::CloseFile();
}

void TAVProbe::FileHandleChanged() {
  TCustomAVProbe::FileHandleChanged();
  // Seek by the first real video stream, else by the audio (a cover picture
  // has no time line to seek on), else by the file's own time.
  FSeekIndex = FirstVideoStreamIndex();
  if (FSeekIndex >= 0 && (FFileHandle->streams[FSeekIndex]->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
      FirstAudioStreamIndex() >= 0)
    FSeekIndex = FirstAudioStreamIndex();
  if (FSeekIndex < 0) FSeekIndex = FirstAudioStreamIndex();
  if (FFileHandle) {
    FStartTime = FSeekIndex >= 0 ? FFileHandle->streams[FSeekIndex]->start_time : FFileHandle->start_time;
    if (!Known(FStartTime)) FStartTime = 0;
  }
}

int64_t TAVProbe::Position() {
  if (!FFileHandle) {
    ReportError(llWarning, QStringLiteral("file not loaded."));
    return -1;
  }
  if (!FFileHandle->pb) {
    ReportError(llWarning, QStringLiteral("cannot get position"));
    return -1;
  }
  return FFileHandle->pb->pos;
}

bool TAVProbe::OwnFileLoaded() {
  if (!FileLoaded()) return false;
  if (!FOwnHandle) {
    const QString text = QStringLiteral("file cannot be seeked, handle is readonly.");
    ReportError(llWarning, text);
    throw EMediaError(text);
  }
  return true;
}

bool TAVProbe::ChooseDecodeStream(int& AStreamIndex) {
  if (!OwnFileLoaded()) return false;
  if (AStreamIndex < 0) {
    AStreamIndex = FDecodeIndex >= 0 ? FDecodeIndex : FirstVideoStreamIndex();
    if (AStreamIndex < 0) {
      ReportError(llError, QStringLiteral("no video stream."));
      return false;
    }
  } else if (AStreamIndex >= StreamCount()) {
    ReportError(llError, Format("stream index #%d is invalid.", AStreamIndex));
    return false;
  } else if (FFileHandle->streams[AStreamIndex]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
    ReportError(llError, Format("stream #%d is not video stream.", AStreamIndex));
    return false;
  }
  if (AStreamIndex != FDecodeIndex) ClearFrameInfo();
  FDecodeIndex = AStreamIndex;
  return true;
}

bool TAVProbe::OpenDecoder(int AStreamIndex) {
  const AVStream* stream = FFileHandle->streams[AStreamIndex];
  const AVCodecParameters* par = stream->codecpar;
  Q_ASSERT(par->codec_type == AVMEDIA_TYPE_VIDEO);
  if (par->width == 0 || par->height == 0) {
    ReportError(llError, QStringLiteral("frame size of codec is invalid."));
    return false;
  }
  if (FCodec && FCodecStream == AStreamIndex) return true;
  if (FCodec) {
    std::lock_guard lock(CodecOpenLock());
    FCodec.reset();
    FCodecStream = -1;
  }
  const AVCodec* decoder = avcodec.avcodec_find_decoder(par->codec_id);
  if (!decoder) {
    ReportError(llError, Format("Unsupported codec (id=%d) for input file stream #%d", par->codec_id, AStreamIndex));
    return false;
  }
  TAVCodecContextPtr codec(avcodec.avcodec_alloc_context3(decoder));
  int ret = codec ? avcodec.avcodec_parameters_to_context(codec.get(), par) : AVERROR(ENOMEM);
  if (ret >= 0) {
    codec->pkt_timebase = stream->time_base;
    ret = OpenCodecContext(codec.get(), decoder, nullptr);
  }
  if (ret < 0) {
    ReportError(llError, Format("Error while opening codec for input file stream #%d", AStreamIndex));
    std::lock_guard lock(CodecOpenLock());
    codec.reset();
    return false;
  }
  FCodec = std::move(codec);
  FCodecStream = AStreamIndex;
  FDraining = false;
  return true;
}

bool TAVProbe::StoreFrame(AVFrame* AFrame, int AStreamIndex, int64_t APosition) {
  const AVStream* stream = FFileHandle->streams[AStreamIndex];
  FPicture.Ready = false;
  if (!FPicture.Picture) FPicture.Picture.reset(avutil.av_frame_alloc());
  if (!FPicture.Picture) return false;
  // The decoder's own frame is kept (no copy): its rows are padded, as the
  // scaler that reads whole groups of pixels needs.
  avutil.av_frame_unref(FPicture.Picture.get());
  avutil.av_frame_move_ref(FPicture.Picture.get(), AFrame);
  const AVFrame* picture = FPicture.Picture.get();

  FPicture.PixFmt = picture->format;
  FPicture.Width = picture->width;
  FPicture.Height = picture->height;
  FPicture.IsKeyFrame = picture->key_frame == 1;
  FPicture.PictureType =
      picture->pict_type >= 0 && static_cast<int>(picture->pict_type) <= static_cast<int>(ptBI)
          ? static_cast<TPictureType>(picture->pict_type)
          : ptUnknown;

  const int64_t v = Known(picture->pkt_dts) ? picture->pkt_dts : picture->pts;
  const int64_t start = Known(stream->start_time) ? stream->start_time : 0;
  int64_t sinceStart = AV_NOPTS_VALUE;
  if (Known(FPicture.PTS)) FLastPTS = FPicture.PTS;
  if (!Known(v) || __builtin_sub_overflow(v, start, &sinceStart)) {
    FPicture.PTS = AV_NOPTS_VALUE;
  } else {
    FPicture.PTS = avutil.av_rescale_q(sinceStart, stream->time_base, AV_TIME_BASE_Q);
    avutil.av_log(nullptr, AV_LOG_DEBUG, "decode PTS: %0.3f\n", FPicture.PTS / 1000000.0);
  }
  FPicture.OriginalDTS = picture->pkt_dts;
  FPicture.OriginalPTS = picture->pts;
  FPicture.StreamIndex = AStreamIndex;
  FPicture.Position = APosition;
  FPicture.Ready = true;
  return true;
}

// The next frame the decoder has ready, if any.
bool TAVProbe::ReceiveFrame(AVFrame* AFrame) { return avcodec.avcodec_receive_frame(FCodec.get(), AFrame) >= 0; }

bool TAVProbe::Decode(int AStreamIndex) {
  if (!ChooseDecodeStream(AStreamIndex)) return false;
  if (FPicture.Ready && IsStillImage()) return true;  // a still image has one frame
  if (FEOF) {
    ReportError(llInfo, QStringLiteral("stream eof reached."));
    return false;
  }
  if (!OpenDecoder(AStreamIndex)) return false;

  const int64_t position = FFileHandle->pb ? FFileHandle->pb->pos : -1;
  if (!FFrame) FFrame.reset(avutil.av_frame_alloc());
  if (!FPacket) FPacket.reset(avcodec.av_packet_alloc());
  if (!FFrame || !FPacket) {
    ReportError(llError, FormatAVError(FileName(), AVERROR(ENOMEM)));
    return false;
  }
  AVFrame* frame = FFrame.get();
  AVPacket* packet = FPacket.get();
  auto store = [&] {
    avutil.av_log(nullptr, AV_LOG_DEBUG, "pkt.st_idx=%d, dts=%lld, pts=%lld, flags=%d, pict_type=%d\n", AStreamIndex,
                  static_cast<long long>(frame->pkt_dts), static_cast<long long>(frame->pts), frame->key_frame,
                  frame->pict_type);
    if (StoreFrame(frame, AStreamIndex, position)) return true;
    avutil.av_frame_unref(frame);
    ReportError(llError, FormatAVError(FileName(), AVERROR(ENOMEM)));
    return false;
  };

  // Frames the decoder still holds from earlier packets come first.
  if (ReceiveFrame(frame)) return store();
  while (!FDraining) {
    const int read = ReadFrameRetrying(FFileHandle, packet, FInterrupt);
    if (read == AVERROR_EXIT || read == AVERROR(EAGAIN)) {
      // Given up, not ended: a later Decode may read on.
      ReportError(llError, FileName() + ": " + AVErrorText(read));
      return false;
    }
    if (read < 0) {
      // End of input: what the decoder holds back still belongs to the stream.
      FDraining = true;
      avcodec.avcodec_send_packet(FCodec.get(), nullptr);
      break;
    }
    const bool ours = packet->stream_index == AStreamIndex;
    const int sent = ours ? avcodec.avcodec_send_packet(FCodec.get(), packet) : -1;
    avcodec.av_packet_unref(packet);
    if (sent >= 0 && ReceiveFrame(frame)) return store();
  }
  if (ReceiveFrame(frame)) return store();

  ReportError(llInfo, QStringLiteral("stream eof reached."));
  FEOF = true;
  return false;
}

bool TAVProbe::Seek(int64_t APTS, TSeekFlags ASeekFlags) {
  if (!OwnFileLoaded()) return false;
  if (IsStillImage()) {
    ReportError(llInfo, QStringLiteral("\"image2\" format cannot to be seeked."));
    return false;
  }
  AVIOContext* pb = FFileHandle->pb;
  if (pb) LoggerInstance().Log(this, llDebug, "currunt position %lld bytes", static_cast<long long>(pb->pos));

  int64_t t = APTS < 0 ? 0 : APTS;
  if (!ASeekFlags.Contains(sfByte)) {
    if (FSeekIndex >= 0) t = avutil.av_rescale_q(t, AV_TIME_BASE_Q, FFileHandle->streams[FSeekIndex]->time_base);
    if (FStartTime > 0) t = SaturatingAdd(t, FStartTime);
  }
  if (FCodec) avcodec.avcodec_flush_buffers(FCodec.get());
  FDraining = false;
  FEOF = false;
  ClearFrameInfo();

  int r;
  if (APTS > 0) {
    r = avformat.av_seek_frame(FFileHandle, FSeekIndex, t, SeekFlagsToAV(ASeekFlags));
  } else {
    r = avformat.av_seek_frame(FFileHandle, FSeekIndex, 0, SeekFlagsToAV(ASeekFlags + TSeekFlags{sfBackward}));
    if (r < 0) r = avformat.av_seek_frame(FFileHandle, FSeekIndex, APTS, SeekFlagsToAV(ASeekFlags - TSeekFlags{sfBackward}));
  }
  if (r < 0) {
    ReportError(llError, ASeekFlags.Contains(sfByte)
                             ? Format("could not seek to position %lld bytes", static_cast<long long>(APTS))
                             : Format("could not seek to position %0.3f seconds", APTS / 1000000.0));
    return false;
  }
  if (pb) LoggerInstance().Log(this, llDebug, "seek to position %lld bytes", static_cast<long long>(pb->pos));
  if (pb && avformat.avio_feof(pb)) {
    ReportError(llInfo, QStringLiteral("stream eof reached."));
    FEOF = true;
    return false;
  }
  return true;
}

bool TAVProbe::DecodeNextKeyFrame(int AStreamIndex) {
  if (!ChooseDecodeStream(AStreamIndex)) return false;
  const int64_t interval = FrameIntervalUS(FFileHandle->streams[AStreamIndex]->r_frame_rate);
  const int64_t target = SaturatingAdd(interval, Known(FPicture.PTS) && FPicture.PTS > 0 ? FPicture.PTS : 0);
  return Seek(target) && Decode(AStreamIndex);
}

int64_t TAVProbe::CurrentPTSOr(int64_t AFallback) const {
  if (Known(FPicture.PTS)) return FPicture.PTS;
  if (Known(FLastPTS)) return FLastPTS;
  return AFallback;
}

bool TAVProbe::DecodePreviousFrame(int AStreamIndex) {
  if (!ChooseDecodeStream(AStreamIndex)) return false;
  const int64_t interval = FrameIntervalUS(FFileHandle->streams[AStreamIndex]->r_frame_rate);
  const int64_t target = SaturatingSub(CurrentPTSOr(0), SaturatingAdd(interval, interval));
  if (!DecodePreviousKeyFrame(AStreamIndex)) return false;
  // Forward to the first frame after the target; the end of the file ends it too.
  while (!Known(FPicture.PTS) || FPicture.PTS <= target)
    if (!Decode(AStreamIndex)) return false;
  return true;
}

bool TAVProbe::DecodePreviousKeyFrame(int AStreamIndex) {
  if (!ChooseDecodeStream(AStreamIndex)) return false;
  TKeyFrameSearch search;
  search.Stream = AStreamIndex;
  search.Interval = FrameIntervalUS(FFileHandle->streams[AStreamIndex]->r_frame_rate);
  search.Ref = CurrentPTSOr(Known(FFileHandle->duration) ? FFileHandle->duration : 0);
  if (!SearchBackOut(search)) {
    FLastErrMsg = "Could not seek to the previous key-frame. " + FLastErrMsg;
    return false;
  }
  if (!search.MissTarget) return true;  // the first step found it, as on any sane file
  if (CloseInOnLatest(search)) return true;
  FLastErrMsg = "Could not seek to the previous key-frame. " + FLastErrMsg;
  return false;
}

// Whether a seek went back cannot be told from the input's byte position
// (demuxers read ahead, and some only move when they read the next packet):
// the decoded frame's time is what counts. A seek "hits" when the decoder
// then gives a frame before the reference.
bool TAVProbe::SeekHits(TKeyFrameSearch& ASearch, int64_t ATarget) {
  ++ASearch.Seeks;
  Seek(ATarget, {sfBackward});
  return Decode(ASearch.Stream) && (FPicture.PTS < ASearch.Ref || FPicture.PTS <= 0);
}

// Out: one frame interval back, then twice as far after each miss. A seek
// before the start that misses ends the search; so do seeks that keep
// landing on the same frame (or none), after one last try at the start.
// False when no seek hit.
bool TAVProbe::SearchBackOut(TKeyFrameSearch& ASearch) {
  int64_t step = ASearch.Interval;
  std::optional<int64_t> landed;  // the frame the last miss gave (none: no frame)
  int sameLandings = 0;
  while (ASearch.Seeks < MaxPreviousKeyFrameSeeks) {
    const bool fromStart = ASearch.Seeks + 1 >= MaxPreviousKeyFrameSeeks / 2 || sameLandings >= SameLandingLimit;
    const int64_t target = fromStart ? -1 : SaturatingSub(ASearch.Ref, step);
    if (SeekHits(ASearch, target)) {
      ASearch.HitTarget = target;
      return true;
    }
    if (target < 0) return false;
    const std::optional<int64_t> now = FPicture.Ready ? std::optional<int64_t>(FPicture.PTS) : std::nullopt;
    sameLandings = ASearch.MissTarget && now == landed ? sameLandings + 1 : 1;
    landed = now;
    ASearch.MissTarget = target;
    step = step > INT64_MAX / 2 ? INT64_MAX : step * 2;
  }
  return false;
}

// In: the step out may have jumped over later key frames; halve the gap
// between the hit and the nearest miss, keeping the latest frame found.
// False when the latest cannot be decoded again.
bool TAVProbe::CloseInOnLatest(TKeyFrameSearch& ASearch) {
  int64_t lo = *ASearch.HitTarget, hi = *ASearch.MissTarget;
  int64_t bestTarget = lo, bestPTS = FPicture.PTS;
  bool holdingBest = true;
  auto gap = [&] { return static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo); };
  while (ASearch.Seeks < MaxPreviousKeyFrameSeeks - 1 && gap() > static_cast<uint64_t>(ASearch.Interval)) {
    const int64_t mid = lo + static_cast<int64_t>(gap() / 2);
    if (SeekHits(ASearch, mid) && FPicture.PTS < ASearch.Ref) {
      lo = mid;
      holdingBest = FPicture.PTS >= bestPTS;
      if (FPicture.PTS > bestPTS) {
        bestPTS = FPicture.PTS;
        bestTarget = mid;
      }
    } else {
      hi = mid;
      holdingBest = false;
    }
  }
  return holdingBest || SeekHits(ASearch, bestTarget);
}

bool TAVProbe::CopyToBitmap(QImage& ABitmap) {
  if (!FPicture.Ready) {
    ReportError(llError, QStringLiteral("picture not ready, please decode first"));
    return false;
  }
  const AVFrame* picture = FPicture.Picture.get();
  if (FRGBContext.PictureToBitmap(picture->data, picture->linesize, FPicture.PixFmt, FPicture.Width,
                                  FPicture.Height)) {
    ABitmap = FRGBContext.Bitmap();
    return true;
  }
  ABitmap = QImage(FPicture.Width, FPicture.Height, QImage::Format_BGR888);
  ABitmap.fill(Qt::black);
  avutil.av_log(nullptr, AV_LOG_ERROR, "convert picture to bitmap failed\n");
  return false;
}
