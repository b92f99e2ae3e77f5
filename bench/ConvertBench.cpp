// ConvertBench: the engine converting a 1280x720 clip to 960x540 libx264 in
// MP4, against a minimal decode -> scale -> encode -> mux loop with the same
// encoder settings and threads, measured in the same run. Prints both times
// and their ratio (engine / minimal loop); rounds alternate, the medians count.
//
// Usage: ConvertBench [SECONDS [ROUNDS]]   (default 4 s of input, 3 rounds)
#include "engine/FFmpeg.h"
#include "MkMedia.h"
#include "runtime/FFmpegHandles.h"
#include "runtime/FFmpegLoader.h"
#include "runtime/InterruptToken.h"
#include "runtime/MyUtils.h"
#include "runtime/UnicodeProtocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Both the scaler and the encoder in RunMinimal use this size, and RunEngine passes it as the "s"
// option, so the two outputs share it, as they share the bit rate.
constexpr int OutWidth = 960, OutHeight = 540;
constexpr int64_t BitRate = 2000000;

// The engine, converting on the calling thread.
class TBenchFFmpeg : public TCustomFFmpeg {
public:
  TBenchFFmpeg() : TCustomFFmpeg(1) { PrepareTask(); }
  // StopAndWait runs in the destructor, so every return from RunEngine passes through it, early
  // failures included.
  ~TBenchFFmpeg() override { StopAndWait(); }
};

// A failed open returns false before any conversion starts; otherwise the result is what
// Finished() reports once StartConvert(false) has returned.
bool RunEngine(const QString& AInput, const QString& AOutput) {
  TBenchFFmpeg engine;
  if (!engine.OpenInputFile(AInput)) return false;
  engine.SetOption("vcodec", "libx264");
  engine.SetOption("s", QString("%1x%2").arg(OutWidth).arg(OutHeight));
  engine.SetOption("b", QString::number(BitRate));
  if (engine.OpenOutputFile(AOutput, false) < 0) return false;
  engine.StartConvert(false);
  return engine.Finished();
}

// The same conversion in as few lines as the libraries allow.
bool RunMinimal(const QString& AInput, const QString& AOutput) {
  TInterruptToken token;
  AVFormatContext* ic = nullptr;
  if (OpenInputFile(&ic, ToFFmpegFileName(AInput).c_str(), nullptr, nullptr, token) < 0) return false;
  // Closes the input on every return below, once the open has succeeded.
  struct TCloseInput {
    AVFormatContext* C;
    ~TCloseInput() { CloseInputFile(&C); }
  } closeInput{ic};
  if (avformat.avformat_find_stream_info(ic, nullptr) < 0) return false;
  // Only this stream is decoded; packets of any other stream, such as sound, are read and dropped
  // in the loop.
  const int index = avformat.av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return false;
  AVStream* ist = ic->streams[index];

  const AVCodec* decoder = avcodec.avcodec_find_decoder(ist->codecpar->codec_id);
  TAVCodecContextPtr dec(avcodec.avcodec_alloc_context3(decoder));
  avcodec.avcodec_parameters_to_context(dec.get(), ist->codecpar);
  dec->pkt_timebase = ist->time_base;
  // A thread count of 0 lets libavcodec pick the number of threads itself; the encoder below does
  // the same.
  dec->thread_count = 0;
  if (avcodec.avcodec_open2(dec.get(), decoder, nullptr) < 0) return false;

  AVFormatContext* raw = nullptr;
  const std::string name = ToFFmpegFileName(AOutput);
  if (avformat.avformat_alloc_output_context2(&raw, nullptr, nullptr, name.c_str()) < 0) return false;
  TAVOutputContextPtr oc = AdoptOutputContext(raw);
  const AVCodec* encoder = avcodec.avcodec_find_encoder_by_name("libx264");
  TAVCodecContextPtr enc(avcodec.avcodec_alloc_context3(encoder));
  enc->width = OutWidth;
  enc->height = OutHeight;
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  // The frames get pts 0, 1, 2, … in this time base, so frame 50 is stamped 2 s whatever its input
  // time was.
  enc->time_base = AVRational{1, 25};
  enc->framerate = AVRational{25, 1};
  enc->bit_rate = BitRate;
  enc->sample_aspect_ratio = AVRational{1, 1};
  enc->thread_count = 0;
  // MP4 keeps the codec headers in the container, so the encoder must put them in extradata.
  enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec.avcodec_open2(enc.get(), encoder, nullptr) < 0) return false;
  // The stream is made after the encoder is opened, so the parameters copied into it include that
  // extradata.
  AVStream* ost = avformat.avformat_new_stream(raw, nullptr);
  avcodec.avcodec_parameters_from_context(ost->codecpar, enc.get());
  ost->time_base = enc->time_base;
  // Writing the header may change ost->time_base, which is why encode rescales each packet.
  if (OpenOutputFile(&raw->pb, raw->url, token) < 0 || avformat.avformat_write_header(raw, nullptr) < 0) return false;

  TSwsContextPtr scaler;
  TAVPacketPtr packet(avcodec.av_packet_alloc()), encoded(avcodec.av_packet_alloc());
  TAVFramePtr frame(avutil.av_frame_alloc()), scaled(avutil.av_frame_alloc());
  scaled->format = enc->pix_fmt;
  scaled->width = OutWidth;
  scaled->height = OutHeight;
  avutil.av_frame_get_buffer(scaled.get(), 0);
  int64_t pts = 0;
  // Given nullptr, this flushes the encoder. The loop ends when the encoder wants more input or
  // has nothing left. A write error aborts the run.
  const auto encode = [&](const AVFrame* AFrame) {
    if (avcodec.avcodec_send_frame(enc.get(), AFrame) < 0) return false;
    while (avcodec.avcodec_receive_packet(enc.get(), encoded.get()) == 0) {
      encoded->stream_index = ost->index;
      avcodec.av_packet_rescale_ts(encoded.get(), enc->time_base, ost->time_base);
      if (avformat.av_interleaved_write_frame(raw, encoded.get()) < 0) return false;
    }
    return true;
  };
  const auto drain = [&]() {
    while (avcodec.avcodec_receive_frame(dec.get(), frame.get()) == 0) {
      // release hands the old context to sws_getCachedContext, which reuses it while the frame
      // size and format stay the same; reset takes back whatever it returns.
      scaler.reset(swscale.sws_getCachedContext(scaler.release(), frame->width, frame->height,
                                                static_cast<AVPixelFormat>(frame->format), OutWidth, OutHeight,
                                                enc->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr));
      // The encoder may still hold the buffer from the previous send, so it is made writable
      // before sws_scale overwrites it.
      avutil.av_frame_make_writable(scaled.get());
      swscale.sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, scaled->data, scaled->linesize);
      scaled->pts = pts++;
      avutil.av_frame_unref(frame.get());
      if (!encode(scaled.get())) return false;
    }
    return true;
  };
  while (avformat.av_read_frame(ic, packet.get()) >= 0) {
    // A packet the decoder rejects is skipped; only a failed drain ends the run.
    if (packet->stream_index == index && avcodec.avcodec_send_packet(dec.get(), packet.get()) >= 0 && !drain())
      return false;
    avcodec.av_packet_unref(packet.get());
  }
  // The null packet flushes the decoder; its last frames go through drain, then encode(nullptr)
  // flushes the encoder before the trailer.
  avcodec.avcodec_send_packet(dec.get(), nullptr);
  if (!drain() || !encode(nullptr)) return false;
  return avformat.av_write_trailer(raw) >= 0;
}

// Takes the upper middle for an even count: four values give index 2. The vector is never empty
// here, since rounds is at least 1.
double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  return AValues[AValues.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Below 1 s of input, or on text atof cannot read, the length becomes 1 s.
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 4.0;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  TLibraryClient libraries(ConverterLibraries);
  QString error;
  QTemporaryDir dir;
  if (!libraries.Load(AppPath() + "LibAV", error) || !dir.isValid()) {
    std::fprintf(stderr, "ConvertBench: %s\n", qUtf8Printable(error));
    return 1;
  }
  // Keeps the engine's log output to errors, so less logging runs during the timed conversions.
  LoggerInstance().SetLogLevel(llError);

  TMediaSpec spec;
  spec.Duration = seconds;
  spec.Video = TVideoSpec{.Codec = "libx264", .Width = 1280, .Height = 720};
  const QString input = dir.filePath("input.mp4");
  if (!MakeMedia(input, spec, error)) {
    std::fprintf(stderr, "ConvertBench: %s\n", qUtf8Printable(error));
    return 1;
  }

  std::vector<double> engineTimes, minimalTimes;
  for (int round = 0; round < rounds; ++round) {
    // Each round runs the minimal loop first, then the engine, so the two alternate and meet the
    // same warm-up state.
    for (const bool engine : {false, true}) {
      const QString output = dir.filePath(engine ? "engine.mp4" : "minimal.mp4");
      QElapsedTimer clock;
      clock.start();
      // The time covers opening the files, setting up the codecs and writing the output, as well
      // as the conversion.
      const bool ok = engine ? RunEngine(input, output) : RunMinimal(input, output);
      const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
      if (!ok) {
        std::fprintf(stderr, "ConvertBench: the %s conversion failed\n", engine ? "engine's" : "minimal");
        return 1;
      }
      (engine ? engineTimes : minimalTimes).push_back(ms);
    }
  }
  const double engineMs = Median(engineTimes), minimalMs = Median(minimalTimes);
  std::printf("1280x720 -> 960x540 libx264, %.0f s of input, %d rounds\n", seconds, rounds);
  std::printf("minimal loop: %8.1f ms\n", minimalMs);
  std::printf("engine:       %8.1f ms\n", engineMs);
  // Above 1.000, the engine took longer than the minimal loop.
  std::printf("ratio engine / minimal: %.3f\n", engineMs / minimalMs);
  return 0;
}
