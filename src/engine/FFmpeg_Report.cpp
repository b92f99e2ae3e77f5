// The progress report: frames, frame rate, quality, size, time and bit rate
// of the conversion so far, handed to OnProgress or logged, and the size
// summary at the end.
#include "FFmpegPrivate.h"

#include "runtime/MyUtils.h"

#include <algorithm>
#include <cmath>

using namespace ffmpeg_private;

void TCustomFFmpeg::PrintReport(int AFileIndex, bool AIsLast) {
  if (!FState || Fnb_output_files <= 0) return;
  const TTranscodeState& S = *FState;
  AVIOContext* pb = Foutput_files[0]->pb;
  int64_t totalSize = 0;
  if (pb) {
    // What reached the file, or the write position when more is on its way.
    totalSize = std::max(avformat.avio_size(pb), avformat.avio_seek(pb, 0, SEEK_CUR));
    if (totalSize < 0) totalSize = 0;
  }
  int frameNumber = -1, fps = -1;
  float q = -1.0f;
  std::string line;
  double ti1 = 1e10;
  bool vid = false;
  for (const auto& ost : S.ostreams) {
    const TOutputStreamSetup& setup = *ost->setup;
    const AVCodecContext* enc = ost->enc;
    const bool video = ost->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    const double quality = setup.StreamCopy ? -1.0 : static_cast<double>(setup.CodedQuality) / FF_QP2LAMBDA;
    if (vid && video) line += FormatStd("q=%2.1f ", quality);
    if (!vid && video && ost->show_fps) {
      const double t = static_cast<double>(NowMicroseconds() - Ftimer_start) / 1000000.0;
      frameNumber = ost->frame_number;
      if (frameNumber < 1) return;
      fps = t > 1 ? static_cast<int>(frameNumber / t + 0.5) : 0;
      q = static_cast<float>(quality);
      line += FormatStd("frame=%5d fps=%3d q=%3.1f ", frameNumber, fps, quality);
      if (AIsLast) line += "L";
      if (Fqp_hist) {
        const long qp = std::lround(quality);
        if (qp >= 0 && qp < static_cast<long>(Fqp_histogram.size())) ++Fqp_histogram[static_cast<size_t>(qp)];
        for (int j = 0; j < 32; ++j)
          line += FormatStd("%X", static_cast<unsigned>(std::lround(std::log10(Fqp_histogram[static_cast<size_t>(j)] + 1) /
                                                                    std::log10(2.0))));
      }
      if (enc && !setup.StreamCopy && (enc->flags & AV_CODEC_FLAG_PSNR)) {
        double errorSum = 0, scaleSum = 0;
        static const char planes[] = {'Y', 'U', 'V'};
        line += "PSNR=";
        for (int j = 0; j < 3; ++j) {
          double error = 0, scale = static_cast<double>(enc->width) * enc->height * 255.0 * 255.0;
          if (AIsLast) {
            error = static_cast<double>(enc->error[j]);
            scale *= frameNumber;
          } else {
            error = static_cast<double>(setup.CodedError[j]);
          }
          if (j > 0) scale /= 4;
          errorSum += error;
          scaleSum += scale;
          line += FormatStd("%c:%2.2f ", planes[j], -10.0 * std::log10(error / scale));
        }
        line += FormatStd("*:%2.2f ", -10.0 * std::log10(errorSum / scaleSum));
      }
      vid = true;
    }
    const double pts = OutputTime(*ost);
    if (pts > 0 && pts < ti1) ti1 = pts;
  }
  if (ti1 < 0.01) ti1 = 0.01;

  if (FOnProgress || Fverbose > 0 || AIsLast) {
    const double bitrate = static_cast<double>(totalSize) * 8 / ti1 / 1000.0;
    line += FormatStd("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", static_cast<double>(totalSize) / 1024, ti1,
                      bitrate);
    if (Fnb_frames_dup || Fnb_frames_drop) {
      line += FormatStd(" dup=%d drop=%d", Fnb_frames_dup, Fnb_frames_drop);
      if (FShowDupOrDrop && Fverbose >= 0 && FOnProgress) {
        FShowDupOrDrop = false;
        Log(llVerbose, QString::fromStdString(line));
      }
    }
    if (FOnProgress)
      FOnProgress(this, AFileIndex, frameNumber, fps, q, static_cast<float>(bitrate), totalSize,
                  static_cast<int64_t>(ti1 * 1000000), FTotalOutputDuration);
    else if (Fverbose >= 0)
      Log(llVerbose, QString::fromStdString(line));
  }
  if (AIsLast && Fverbose >= 0) {
    const double raw = static_cast<double>(Faudio_size + Fvideo_size + Fextra_size);
    Log(llVerbose, Format("video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n",
                          static_cast<double>(Fvideo_size) / 1024, static_cast<double>(Faudio_size) / 1024,
                          static_cast<double>(Fextra_size) / 1024, 100.0 * (static_cast<double>(totalSize) - raw) / raw));
  }
}
