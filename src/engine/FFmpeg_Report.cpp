// The progress report: frames, frame rate, quality, size, time and bit rate
// of the conversion so far, handed to OnProgress or logged, and the size
// summary at the end.
#include "FFmpegPrivate.h"

#include "runtime/MyUtils.h"

#include <algorithm>
#include <cmath>

using namespace ffmpeg_private;

namespace {

// The signal-to-noise ratios of the planes and of the whole picture: of the
// last picture, or at the end of all AFrames.
std::string PsnrText(const AVCodecContext& AEncoder, const TOutputStreamSetup& ASetup, bool AIsLast, int AFrames) {
  // Each plane's PSNR is -10·log10(error/scale), where scale is the plane's pixel count times
  // 255², the squared peak error. The errors and scales are also summed over the planes for the
  // whole-picture value written after "*:".
  double errorSum = 0, scaleSum = 0;
  static const char planes[] = {'Y', 'U', 'V'};
  std::string text = "PSNR=";
  for (int j = 0; j < 3; ++j) {
    // For 640x480 the luma scale is 307200 · 65025, about 2.0e10.
    double error = 0, scale = static_cast<double>(AEncoder.width) * AEncoder.height * 255.0 * 255.0;
    // For the final report the encoder's error is accumulated over the whole run, so the
    // per-picture scale is multiplied by the frame count. Otherwise the last coded picture's error
    // is compared with a single picture.
    if (AIsLast) {
      error = static_cast<double>(AEncoder.error[j]);
      scale *= AFrames;
    } else {
      error = static_cast<double>(ASetup.CodedError[j]);
    }
    // U and V get a quarter of the luma scale: chroma is taken to have half the width and half the
    // height.
    if (j > 0) scale /= 4;
    errorSum += error;
    scaleSum += scale;
    text += FormatStd("%c:%2.2f ", planes[j], -10.0 * std::log10(error / scale));
  }
  return text + FormatStd("*:%2.2f ", -10.0 * std::log10(errorSum / scaleSum));
}

}  // namespace

void TCustomFFmpeg::PrintReport(int AFileIndex, bool AIsLast) {
  // Nothing is reported before a conversion state exists, or when there are no outputs.
  if (!FState || Fnb_output_files <= 0) return;
  const int64_t totalSize = OutputBytesSoFar();
  TProgressLine report;
  // DescribeStreams fails while the first shown video stream has no frame yet. Then nothing is
  // reported, not even the final size summary.
  if (!DescribeStreams(report, AIsLast)) return;
  // Intermediate reports are built only when a handler or verbose logging wants them. The last
  // report is always delivered.
  if (FOnProgress || Fverbose > 0 || AIsLast) DeliverReport(report, AFileIndex, totalSize);
  if (AIsLast && Fverbose >= 0) {
    // The muxing overhead is how much the file exceeds the raw stream bytes. For example,
    // 1,050,000 bytes written for 1,000,000 raw bytes gives 5%.
    const double raw = static_cast<double>(Faudio_size + Fvideo_size + Fextra_size);
    Log(llVerbose, Format("video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n",
                          static_cast<double>(Fvideo_size) / 1024, static_cast<double>(Faudio_size) / 1024,
                          static_cast<double>(Fextra_size) / 1024,
                          100.0 * (static_cast<double>(totalSize) - raw) / raw));
  }
}

// What reached the first output's file, or the write position when more is
// on its way.
int64_t TCustomFFmpeg::OutputBytesSoFar() const {
  AVIOContext* pb = Foutput_files[0]->pb;
  if (!pb) return 0;
  // Both calls can return negative error codes, so the larger of the two is clamped at 0.
  return std::max<int64_t>(std::max(avformat.avio_size(pb), avformat.avio_seek(pb, 0, SEEK_CUR)), 0);
}

bool TCustomFFmpeg::DescribeStreams(TProgressLine& AReport, bool AIsLast) {
  // Set once the first shown video stream has written frame, fps and q. Each later video stream
  // then adds only its own "q=".
  bool vid = false;
  for (const auto& ost : FState->ostreams) {
    const TOutputStreamSetup& setup = *ost->setup;
    const bool video = ost->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    // CodedQuality is in lambda units, and dividing by FF_QP2LAMBDA gives the quantiser scale.
    // Copied streams report -1.
    const double quality = setup.StreamCopy ? -1.0 : static_cast<double>(setup.CodedQuality) / FF_QP2LAMBDA;
    if (vid && video) AReport.Text += FormatStd("q=%2.1f ", quality);
    if (!vid && video && ost->show_fps) {
      if (!DescribeFirstVideo(AReport, *ost, quality, AIsLast)) return false;
      vid = true;
    }
    const double pts = OutputTime(*ost);
    // The reported time is the smallest positive output time of all streams, so no stream is
    // claimed to be further along than it is.
    if (pts > 0 && pts < AReport.Time) AReport.Time = pts;
  }
  // The floor of 10 ms keeps the bit rate division in DeliverReport away from zero.
  if (AReport.Time < 0.01) AReport.Time = 0.01;
  return true;
}

bool TCustomFFmpeg::DescribeFirstVideo(TProgressLine& AReport, const TAVOutputStream& AOutput, double AQuality,
                                       bool AIsLast) {
  // Seconds since Ftimer_start.
  const double t = static_cast<double>(NowMicroseconds() - Ftimer_start) / 1000000.0;
  const int frameNumber = AOutput.frame_number;
  if (frameNumber < 1) return false;
  AReport.FrameNumber = frameNumber;
  // The rate is given only after the first second, rounded to nearest. For example, 250 frames in
  // 10.2 s gives 24.5 + 0.5, which is 25.
  AReport.Fps = t > 1 ? static_cast<int>(frameNumber / t + 0.5) : 0;
  AReport.Q = static_cast<float>(AQuality);
  AReport.Text += FormatStd("frame=%5d fps=%3d q=%3.1f ", frameNumber, AReport.Fps, AQuality);
  if (AIsLast) AReport.Text += "L";
  if (Fqp_hist) AReport.Text += QpHistogram(AQuality);
  const AVCodecContext* enc = AOutput.enc;
  if (enc && !AOutput.setup->StreamCopy && (enc->flags & AV_CODEC_FLAG_PSNR))
    AReport.Text += PsnrText(*enc, *AOutput.setup, AIsLast, frameNumber);
  return true;
}

// "qphist": the quantiser counted, and the counts of the first 32 as log2 digits.
std::string TCustomFFmpeg::QpHistogram(double AQuality) {
  const long qp = std::lround(AQuality);
  // Quantisers outside the histogram's range are not counted.
  if (qp >= 0 && qp < static_cast<long>(Fqp_histogram.size())) ++Fqp_histogram[static_cast<size_t>(qp)];
  std::string text;
  // Bins 0 to 31 are read without a bounds check, so the histogram needs at least 32 entries. Each
  // bin prints as one hex digit, round(log2(count+1)): 0 gives 0, 1 gives 1, 100 gives 7.
  for (int j = 0; j < 32; ++j)
    text += FormatStd("%X", static_cast<unsigned>(std::lround(std::log10(Fqp_histogram[static_cast<size_t>(j)] + 1) /
                                                              std::log10(2.0))));
  return text;
}

// To OnProgress, else to the log.
void TCustomFFmpeg::DeliverReport(TProgressLine& AReport, int AFileIndex, int64_t ATotalSize) {
  std::string& line = AReport.Text;
  // Bytes times 8, divided by seconds, gives bits per second, and dividing by 1000 gives kbit/s.
  // For example, 1,000,000 bytes over 8 s is 1000 kbit/s.
  const double bitrate = static_cast<double>(ATotalSize) * 8 / AReport.Time / 1000.0;
  line += FormatStd("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", static_cast<double>(ATotalSize) / 1024,
                    AReport.Time, bitrate);
  if (Fnb_frames_dup || Fnb_frames_drop) {
    line += FormatStd(" dup=%d drop=%d", Fnb_frames_dup, Fnb_frames_drop);
    // With a handler the line itself is not logged. The first report with duplicated or dropped
    // frames is therefore logged once, and FShowDupOrDrop stays cleared afterwards.
    if (FShowDupOrDrop && Fverbose >= 0 && FOnProgress) {
      FShowDupOrDrop = false;
      Log(llVerbose, QString::fromStdString(line));
    }
  }
  if (FOnProgress)
    FOnProgress(this, AFileIndex, AReport.FrameNumber, AReport.Fps, AReport.Q, static_cast<float>(bitrate),
                ATotalSize, static_cast<int64_t>(AReport.Time * 1000000), FTotalOutputDuration);
  else if (Fverbose >= 0)
    Log(llVerbose, QString::fromStdString(line));
}
