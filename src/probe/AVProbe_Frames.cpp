// Frame access: seeking, decoding forward and backward, copying a frame out.
#include "AVProbe.h"

#include "runtime/MyUtils.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace {

bool Known(int64_t ATime) { return ATime != AV_NOPTS_VALUE; }

// Reads the next packet; a non-blocking input that has nothing yet is asked again.
int ReadPacket(AVFormatContext* AContext, AVPacket* APacket) {
  for (;;) {
    const int ret = avformat.av_read_frame(AContext, APacket);
    if (ret != AVERROR(EAGAIN)) return ret;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

TAVProbe::TAVProbe(QObject* AOwner) : TCustomAVProbe(AOwner) {}

TAVProbe::~TAVProbe() { TAVProbe::CloseFile(); }

void TAVProbe::ClearFrameInfo() {
  if (Known(FPicture.PTS)) FLastPTS = FPicture.PTS;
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
    std::lock_guard lock(CodecOpenLock());
    ret = avcodec.avcodec_open2(codec.get(), decoder, nullptr);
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

void TAVProbe::StoreFrame(const AVFrame* AFrame, int AStreamIndex, int64_t APosition) {
  const AVStream* stream = FFileHandle->streams[AStreamIndex];
  const auto format = static_cast<AVPixelFormat>(AFrame->format);
  const int size = avutil.av_image_get_buffer_size(format, AFrame->width, AFrame->height, 1);
  if (size > FPicture.Size) {
    FPicture.Buffer.reset(static_cast<uint8_t*>(avutil.av_malloc(static_cast<size_t>(size))));
    FPicture.Size = FPicture.Buffer ? size : 0;
  }
  FPicture.PixFmt = AFrame->format;
  FPicture.Width = AFrame->width;
  FPicture.Height = AFrame->height;
  FPicture.IsKeyFrame = AFrame->key_frame == 1;
  FPicture.PictureType =
      AFrame->pict_type >= 0 && static_cast<int>(AFrame->pict_type) <= static_cast<int>(ptBI)
          ? static_cast<TPictureType>(AFrame->pict_type)
          : ptUnknown;

  const int64_t v = Known(AFrame->pkt_dts) ? AFrame->pkt_dts : AFrame->pts;
  if (Known(FPicture.PTS)) FLastPTS = FPicture.PTS;
  if (!Known(v)) {
    FPicture.PTS = AV_NOPTS_VALUE;
  } else {
    const int64_t start = Known(stream->start_time) ? stream->start_time : 0;
    FPicture.PTS = avutil.av_rescale_q(v - start, stream->time_base, AV_TIME_BASE_Q);
    avutil.av_log(nullptr, AV_LOG_DEBUG, "decode PTS: %0.3f\n", FPicture.PTS / 1000000.0);
  }
  FPicture.OriginalDTS = AFrame->pkt_dts;
  FPicture.OriginalPTS = AFrame->pts;
  FPicture.StreamIndex = AStreamIndex;
  FPicture.Position = APosition;
  if (FPicture.Buffer && size > 0) {
    avutil.av_image_fill_arrays(FPicture.Data, FPicture.Linesize, FPicture.Buffer.get(), format, AFrame->width,
                                AFrame->height, 1);
    avutil.av_image_copy(FPicture.Data, FPicture.Linesize, const_cast<const uint8_t**>(AFrame->data),
                         AFrame->linesize, format, AFrame->width, AFrame->height);
    FPicture.Ready = true;
  }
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
    StoreFrame(frame, AStreamIndex, position);
    avutil.av_frame_unref(frame);  // the picture is copied; give the decoder its buffer back
    return true;
  };

  // Frames the decoder still holds from earlier packets come first.
  if (ReceiveFrame(frame)) return store();
  while (!FDraining) {
    if (ReadPacket(FFileHandle, packet) < 0) {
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
    if (FStartTime > 0) t += FStartTime;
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
  const int64_t target = interval + (Known(FPicture.PTS) && FPicture.PTS > 0 ? FPicture.PTS : 0);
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
  const int64_t target = CurrentPTSOr(0) - 2 * interval;
  if (!DecodePreviousKeyFrame(AStreamIndex)) return false;
  while (!Known(FPicture.PTS) || FPicture.PTS <= target)
    if (!Decode(AStreamIndex)) return false;
  return true;
}

bool TAVProbe::DecodePreviousKeyFrame(int AStreamIndex) {
  if (!ChooseDecodeStream(AStreamIndex)) return false;
  const int64_t interval = FrameIntervalUS(FFileHandle->streams[AStreamIndex]->r_frame_rate);
  const int64_t duration = Known(FFileHandle->duration) ? FFileHandle->duration : 0;
  const int64_t ref = CurrentPTSOr(duration);

  // Step back one frame interval more each time until the decoder gives a
  // frame before the reference. (Whether a seek went back cannot be told from
  // the input's byte position: demuxers read ahead, and some only move when
  // they read the next packet. The decoded frame's time is what counts.)
  for (int64_t h = 1;; ++h) {
    const int64_t target = ref - h * interval;
    Seek(target, {sfBackward});
    if (Decode(AStreamIndex)) {
      if (FPicture.PTS < ref || FPicture.PTS <= 0) return true;
      // Gone back before the start and still no earlier frame: there is none.
      if (target < 0) break;
    } else if (target < 0) {
      break;
    }
  }
  FLastErrMsg = "Could not seek to the previous key-frame. " + FLastErrMsg;
  return false;
}

bool TAVProbe::CopyToBitmap(QImage& ABitmap) {
  if (!FPicture.Ready) {
    ReportError(llError, QStringLiteral("picture not ready, please decode first"));
    return false;
  }
  if (FRGBContext.PictureToBitmap(FPicture.Data, FPicture.Linesize, FPicture.PixFmt, FPicture.Width,
                                  FPicture.Height)) {
    ABitmap = FRGBContext.Bitmap();
    return true;
  }
  ABitmap = QImage(FPicture.Width, FPicture.Height, QImage::Format_BGR888);
  ABitmap.fill(Qt::black);
  avutil.av_log(nullptr, AV_LOG_ERROR, "convert picture to bitmap failed\n");
  return false;
}
