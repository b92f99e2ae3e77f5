/*
 * Opens a media file, reads every packet and decodes each video, audio and subtitle stream to its
 * end. It fills a TMediaCheck with one TStreamCheck per stream, in stream-index order. Audio
 * frames leave their peak, zero crossings, loud-sample count and first loud sample; pictures leave
 * their time and mean first-plane level; every timed frame widens its stream's Start..End. The
 * TStreamCheck queries then read those series. The Expect functions compare an input's check with
 * its conversion's through gtest assertions, so they must run inside a test.
 */
#include "MediaCheck.h"

#include "probe/AVProbe.h"
#include "runtime/FFmpegLoader.h"
#include "runtime/FFmpegHandles.h"
#include "runtime/FFUtils.h"
#include "runtime/InterruptToken.h"
#include "runtime/UnicodeProtocol.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

// Every entry is checked, since frames are stored in decoder order; with no frame starting in the
// range the result is 0, the same as silence.
double TStreamCheck::PeakBetween(double AFrom, double ATo) const {
  double peak = 0;
  for (const auto& [time, value] : Peaks)
    if (time >= AFrom && time < ATo) peak = std::max(peak, value);
  return peak;
}

// Returns the first matching entry in decoder order, not the smallest time; 0.1 is the same tenth
// of full scale that Onset and LoudSamples use.
double TStreamCheck::LoudFrom(double AFrom) const {
  for (const auto& [time, value] : Peaks)
    if (time >= AFrom && value >= 0.1) return time;
  return -1;
}

double TStreamCheck::FrameLength() const {
  return Frames > 0 && SampleRate > 0 ? static_cast<double>(Samples) / Frames / SampleRate : 0;
}

// A steady sine crosses zero twice per cycle: 880 crossings over 48000 samples at 48000 Hz (one
// second) give 440 Hz. The rate is the stream header's, not the frames'.
double TStreamCheck::ToneHz() const {
  return Samples > 0 && SampleRate > 0 ? ZeroCrossings / 2.0 / (static_cast<double>(Samples) / SampleRate) : 0;
}

// The pointers point into Streams, so they stay valid only while this check is neither changed nor
// destroyed.
std::vector<const TStreamCheck*> TMediaCheck::OfType(int AType) const {
  std::vector<const TStreamCheck*> streams;
  for (const TStreamCheck& s : Streams)
    if (s.Type == AType) streams.push_back(&s);
  return streams;
}

int TMediaCheck::DecodeErrors() const {
  int errors = 0;
  for (const TStreamCheck& s : Streams) errors += s.DecodeErrors;
  return errors;
}

int64_t TMediaCheck::LargestPacket() const {
  int64_t largest = 0;
  for (const TStreamCheck& s : Streams) largest = std::max(largest, s.LargestPacket);
  return largest;
}

namespace {

// The value of sample AIndex of a plane (-1..1).
double SampleValue(AVSampleFormat AFormat, const uint8_t* AData, int AIndex) {
  // Mapping a planar format to its packed twin lets one switch read both layouts, since a plane
  // holds the same element type; AIndex counts elements within the plane. U8 is offset by 128, so
  // 0 reads -1 and 128 reads 0; any other format reads as 0, silence.
  switch (avutil.av_get_packed_sample_fmt(AFormat)) {
    case AV_SAMPLE_FMT_U8: return (AData[AIndex] - 128) / 128.0;
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t*>(AData)[AIndex] / 32768.0;
    case AV_SAMPLE_FMT_S32: return reinterpret_cast<const int32_t*>(AData)[AIndex] / 2147483648.0;
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(AData)[AIndex];
    case AV_SAMPLE_FMT_DBL: return reinterpret_cast<const double*>(AData)[AIndex];
    default: return 0;
  }
}

// Whether sample AIndex (per channel) of a frame is at or above ALevel in any channel.
bool IsLoud(const AVFrame* AFrame, int AIndex, double ALevel) {
  const AVSampleFormat format = static_cast<AVSampleFormat>(AFrame->format);
  const bool planar = avutil.av_sample_fmt_is_planar(format);
  const int channels = AFrame->ch_layout.nb_channels;
  // Planar: channel c is its own plane, read at AIndex. Packed: channels interleave in plane 0, so
  // sample 3 of channel 1 in stereo is element 7.
  for (int c = 0; c < channels; ++c)
    if (std::fabs(planar ? SampleValue(format, AFrame->extended_data[c], AIndex)
                         : SampleValue(format, AFrame->extended_data[0], AIndex * channels + c)) >= ALevel)
      return true;
  return false;
}

// The first sample (per channel) of a frame at or above ALevel in any channel; -1: none.
int FirstLoudSample(const AVFrame* AFrame, double ALevel) {
  // Stops at the first loud sample; -1 lets the caller tell a frame without one from a frame loud
  // at sample 0.
  for (int n = 0; n < AFrame->nb_samples; ++n)
    if (IsLoud(AFrame, n, ALevel)) return n;
  return -1;
}

// The samples (per channel) of a frame at or above ALevel in any channel.
int LoudSamples(const AVFrame* AFrame, double ALevel) {
  int loud = 0;
  for (int n = 0; n < AFrame->nb_samples; ++n) loud += IsLoud(AFrame, n, ALevel) ? 1 : 0;
  return loud;
}

// The mean of a picture's first plane, 0..1 of its largest value.
double MeanOfFirstPlane(const AVFrame* AFrame) {
  // Palette formats hold indexes rather than levels in plane 0, so they, unknown formats and
  // pictures without rows give 0.
  const AVPixFmtDescriptor* desc = avutil.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(AFrame->format));
  int linesizes[4] = {};
  if (!desc || (desc->flags & AV_PIX_FMT_FLAG_PAL) || AFrame->height <= 0 ||
      avutil.av_image_fill_linesizes(linesizes, static_cast<AVPixelFormat>(AFrame->format), AFrame->width) < 0)
    return 0;
  // Bytes of picture data per row, computed from the width; the frame's own linesize may include
  // padding and is used only to step from row to row.
  const int bytes = linesizes[0];
  // Deeper than 8 bits is read as one 16-bit word per value in host order, so a 10-bit plane
  // divides by 1023 and an 8-bit one by 255.
  const bool wide = desc->comp[0].depth > 8;
  const double full = wide ? (1 << desc->comp[0].depth) - 1 : 255;
  double sum = 0;
  int64_t count = 0;
  for (int y = 0; y < AFrame->height; ++y) {
    const uint8_t* row = AFrame->data[0] + static_cast<ptrdiff_t>(y) * AFrame->linesize[0];
    if (wide) {
      for (int x = 0; x < bytes / 2; ++x, ++count) sum += reinterpret_cast<const uint16_t*>(row)[x];
    } else {
      for (int x = 0; x < bytes; ++x, ++count) sum += row[x];
    }
  }
  return count ? sum / count / full : 0;
}

// The largest absolute sample of a frame over all channels, 0..1 of full scale. A planar frame has
// one plane of nb_samples per channel; a packed frame has a single plane of nb_samples times
// channels elements. Both ways visit every sample once.
double PeakOf(const AVFrame* AFrame) {
  const AVSampleFormat format = static_cast<AVSampleFormat>(AFrame->format);
  const bool planar = avutil.av_sample_fmt_is_planar(format);
  const int channels = AFrame->ch_layout.nb_channels;
  const int planes = planar ? channels : 1;
  const int perPlane = AFrame->nb_samples * (planar ? 1 : channels);
  double peak = 0;
  for (int p = 0; p < planes; ++p)
    for (int i = 0; i < perPlane; ++i) peak = std::max(peak, std::fabs(SampleValue(format, AFrame->extended_data[p], i)));
  return peak;
}

// The first channel's sample at AIndex (-1..1).
double SampleOf(const AVFrame* AFrame, int AIndex) {
  const AVSampleFormat format = static_cast<AVSampleFormat>(AFrame->format);
  // Packed samples of channel 0 sit every channels-th element; planar ones follow each other in
  // plane 0.
  const int step = avutil.av_sample_fmt_is_planar(format) ? 1 : AFrame->ch_layout.nb_channels;
  return SampleValue(format, AFrame->extended_data[0], AIndex * step);
}

// Counts the first channel's sign changes, going on from ALast (the sign of
// the stream's last sample before this frame; 0 at the start). Samples
// below a thousandth of full scale have no sign: the faint noise a codec
// leaves at a stream's edges (an encoder's priming and padding) is no
// crossing of the tone.
void CountCrossings(const AVFrame* AFrame, int& ALast, int64_t& ACount) {
  constexpr double Faint = 0.001;
  for (int n = 0; n < AFrame->nb_samples; ++n) {
    const double v = SampleOf(AFrame, n);
    const int sign = v > Faint ? 1 : v < -Faint ? -1 : 0;
    // A faint sample neither counts nor changes ALast, so 0.5, 0.0005, -0.5 is one crossing, and
    // noise around zero between two loud halves adds none.
    if (sign == 0) continue;
    // The first signed sample of a stream only sets ALast, since there is nothing before it to
    // cross from.
    if (ALast != 0 && sign != ALast) ++ACount;
    ALast = sign;
  }
}

}  // namespace

TMediaCheck CheckMedia(const QString& AFileName) {
  TMediaCheck result;
  // -1 tells a missing file from an empty one.
  result.FileSize = QFileInfo(AFileName).exists() ? QFileInfo(AFileName).size() : -1;
  // A fresh token that nothing triggers, so the open is never cut short here.
  TInterruptToken token;
  AVFormatContext* raw = nullptr;
  int ret = OpenInputFile(&raw, ToFFmpegFileName(AFileName).c_str(), nullptr, nullptr, token);
  // On failure Opened stays false and only FileSize and Error are set; nothing was opened, so
  // nothing is closed.
  if (ret < 0) {
    result.Error = FormatAVError(AFileName, ret);
    return result;
  }
  // Closes the context on every return from here on, including the early one when the stream
  // information cannot be read.
  struct TClose {
    AVFormatContext* Context;
    ~TClose() { CloseInputFile(&Context); }
  } close{raw};
  if (avformat.avformat_find_stream_info(raw, nullptr) < 0) {
    result.Error = "no stream information";
    return result;
  }
  result.Opened = true;
  result.Format = raw->iformat->name;
  // The container's duration is in AV_TIME_BASE units (microseconds); an unknown one becomes 0.
  result.Duration = raw->duration == AV_NOPTS_VALUE ? 0 : raw->duration / 1000000.0;
  if (const AVDictionaryEntry* e = avutil.av_dict_get(raw->metadata, "title", nullptr, 0)) result.Title = e->value;

  // One slot per stream index. A slot stays empty where no decoder could be found or opened, so
  // the packet loop can index it directly by the packet's stream.
  std::vector<TAVCodecContextPtr> decoders(raw->nb_streams);
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    const AVStream* st = raw->streams[i];
    const AVCodecParameters* par = st->codecpar;
    TStreamCheck s;
    s.Type = par->codec_type;
    // An unknown codec id has no descriptor and leaves the name empty.
    s.Codec = avcodec.avcodec_descriptor_get(par->codec_id) ? avcodec.avcodec_descriptor_get(par->codec_id)->name : "";
    s.CodecTag = par->codec_tag;
    s.Width = par->width;
    s.Height = par->height;
    s.FrameRate = st->avg_frame_rate.den ? static_cast<double>(st->avg_frame_rate.num) / st->avg_frame_rate.den : 0;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      if (const char* name = avutil.av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format))) s.PixelFormat = name;
      // The stream's sample aspect wins over the codec parameters'; an unset or invalid one counts
      // as square pixels. Example: 720x576 at 16:15 gives 720 x 1.0667 / 576 = 1.333.
      const AVRational sar = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : par->sample_aspect_ratio;
      const double pixel = sar.num > 0 && sar.den > 0 ? static_cast<double>(sar.num) / sar.den : 1.0;
      s.DisplayAspect = par->height > 0 ? par->width * pixel / par->height : 0;
      if (const uint8_t* bytes = avformat.av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
        const auto* matrix = reinterpret_cast<const int32_t*>(bytes);
        // av_display_rotation_get gives the counterclockwise angle, so 360 minus it, wrapped, is
        // the clockwise one: -90 becomes 450, then 90; 0 stays 0.
        s.Rotation = std::fmod(360 - avutil.av_display_rotation_get(matrix), 360);
        // The matrix's 2x2 part is [0] [1] / [3] [4]; its determinant is negative exactly when the
        // cross product exceeds the main one. The 64-bit products keep two 16.16 fixed-point
        // values from overflowing.
        s.Mirrored = static_cast<int64_t>(matrix[0]) * matrix[4] < static_cast<int64_t>(matrix[1]) * matrix[3];
      }
    }
    s.SampleRate = par->sample_rate;
    s.Channels = par->ch_layout.nb_channels;
    s.BitRate = par->bit_rate;
    if (const AVDictionaryEntry* e = avutil.av_dict_get(st->metadata, "language", nullptr, 0)) s.Language = e->value;
    s.Id = st->id;
    // Starts at the largest double so that the first timed frame's min replaces it; it is set back
    // to 0 at the end if no frame had a time.
    s.Start = std::numeric_limits<double>::max();
    // Every stream is pushed before the decoder test, so Streams lines up with the stream indexes.
    // Streams that get no decoder still count their packets.
    result.Streams.push_back(s);
    const AVCodec* codec = avcodec.avcodec_find_decoder(par->codec_id);
    if (!codec || (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO &&
                   par->codec_type != AVMEDIA_TYPE_SUBTITLE))
      continue;
    TAVCodecContextPtr dec(avcodec.avcodec_alloc_context3(codec));
    avcodec.avcodec_parameters_to_context(dec.get(), par);
    // Lets the decoder read the packets' times, which are in the stream's time base.
    dec->pkt_timebase = st->time_base;
    // Held until the end of this iteration, so each avcodec_open2 runs under the shared open lock;
    // a decoder that fails to open leaves its slot empty.
    std::lock_guard lock(CodecOpenLock());
    if (avcodec.avcodec_open2(dec.get(), codec, nullptr) == 0) decoders[i] = std::move(dec);
  }

  TAVPacketPtr packet(avcodec.av_packet_alloc());
  TAVFramePtr frame(avutil.av_frame_alloc());
  std::vector<int> lastSigns(raw->nb_streams, 0);
  // Where the samples of each stream start, from the first frame with a time.
  std::vector<double> sampleStarts(raw->nb_streams, std::numeric_limits<double>::quiet_NaN());
  // Moves every frame the decoder has ready for stream AIndex into its TStreamCheck; it runs after
  // each packet and again after the flush.
  const auto receive = [&](unsigned AIndex) {
    AVCodecContext* dec = decoders[AIndex].get();
    TStreamCheck& s = result.Streams[AIndex];
    const AVRational tb = raw->streams[AIndex]->time_base;
    // An error of a damaged packet may come before the frames of the
    // packets before it: those still count.
    for (int errors = 0; errors < 256;) {
      // Up to 256 failures in a row end the drain, so a decoder that keeps failing cannot hold the
      // loop; a good frame resets the count.
      const int r = avcodec.avcodec_receive_frame(dec, frame.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      if (r < 0) {
        ++s.DecodeErrors;
        ++errors;
        continue;
      }
      errors = 0;
      ++s.Frames;
      const int64_t ts = frame->best_effort_timestamp;
      // A frame without a time is put at 0 in Peaks and Pictures but, below, leaves Start and End
      // alone.
      const double time = ts == AV_NOPTS_VALUE ? 0 : ts * static_cast<double>(tb.num) / tb.den;
      double length = 0;
      if (dec->codec_type == AVMEDIA_TYPE_AUDIO) {
        s.Samples += frame->nb_samples;
        length = frame->sample_rate ? static_cast<double>(frame->nb_samples) / frame->sample_rate : 0;
        s.Peaks.emplace_back(time, PeakOf(frame.get()));
        CountCrossings(frame.get(), lastSigns[AIndex], s.ZeroCrossings);
        s.LoudSamples += LoudSamples(frame.get(), 0.1);
        // Samples per channel decoded before this frame.
        const int64_t before = s.Samples - frame->nb_samples;
        // Set once, from the first frame with a time: that time minus the samples before it. With
        // 2048 samples before a frame timed 0.048 s at 48000 Hz, the samples start at 0.048 -
        // 0.0427 = 0.0053 s.
        double& sampleStart = sampleStarts[AIndex];
        if (ts != AV_NOPTS_VALUE && std::isnan(sampleStart) && frame->sample_rate)
          sampleStart = time - static_cast<double>(before) / frame->sample_rate;
        // Only scanned until an onset is found; later frames skip the search.
        const int loud = s.Onset < 0 ? FirstLoudSample(frame.get(), 0.1) : -1;
        if (loud >= 0 && frame->sample_rate) {
          // Example: loud sample 480 of a frame at 1.0 s and 48000 Hz gives an Onset of 1.01 s.
          // SampleOnset counts the same sample from the sample start, so frame times that jump do
          // not move it; before any timed frame it counts from 0.
          s.Onset = time + static_cast<double>(loud) / frame->sample_rate;
          s.SampleOnset = (std::isnan(sampleStart) ? 0.0 : sampleStart) +
                          static_cast<double>(before + loud) / frame->sample_rate;
        }
      } else {
        // A picture lasts one frame at the stream's average rate, or 0 when the rate is unknown.
        length = s.FrameRate > 0 ? 1 / s.FrameRate : 0;
        s.Pictures.emplace_back(time, MeanOfFirstPlane(frame.get()));
      }
      if (ts != AV_NOPTS_VALUE) {  // a frame without a time says nothing of where the stream starts or ends
        s.Start = std::min(s.Start, time);
        s.End = std::max(s.End, time + length);
      }
      // Releases the frame's buffers before the next receive fills the same AVFrame.
      avutil.av_frame_unref(frame.get());
    }
  };
  while (avformat.av_read_frame(raw, packet.get()) >= 0) {
    // A packet of a stream that appeared after the stream loop falls outside both vectors; it is
    // only unreferenced.
    const unsigned index = static_cast<unsigned>(packet->stream_index);
    if (index < result.Streams.size()) {
      TStreamCheck& s = result.Streams[index];
      // Post-increment: the key flag comes from the stream's first packet only.
      if (s.Packets++ == 0) s.FirstPacketKey = packet->flags & AV_PKT_FLAG_KEY;
      s.LargestPacket = std::max<int64_t>(s.LargestPacket, packet->size);
    }
    if (index < decoders.size() && decoders[index]) {
      AVCodecContext* dec = decoders[index].get();
      TStreamCheck& s = result.Streams[index];
      if (dec->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        // Subtitles use the one-packet-in, one-subtitle-out call and never pass through receive.
        // Their time is the packet's pts, and their end adds the display end in milliseconds.
        AVSubtitle subtitle{};
        int got = 0;
        if (avcodec.avcodec_decode_subtitle2(dec, &subtitle, &got, packet.get()) < 0) {
          ++s.DecodeErrors;
        } else if (got) {
          ++s.Frames;
          const AVRational tb = raw->streams[index]->time_base;
          const double time = packet->pts * static_cast<double>(tb.num) / tb.den;
          s.Start = std::min(s.Start, time);
          s.End = std::max(s.End, time + subtitle.end_display_time / 1000.0);
          // Freed only when a subtitle was produced.
          avcodec.avsubtitle_free(&subtitle);
        }
      } else {
        // A refused packet counts as an error, but the drain still runs so frames already inside
        // the decoder are kept.
        if (avcodec.avcodec_send_packet(dec, packet.get()) < 0) ++s.DecodeErrors;
        receive(index);
      }
    }
    // av_read_frame gives a new reference each time; dropping it here stops packet data from
    // piling up.
    avcodec.av_packet_unref(packet.get());
  }
  for (unsigned i = 0; i < decoders.size(); ++i) {
    if (!decoders[i] || decoders[i]->codec_type == AVMEDIA_TYPE_SUBTITLE) continue;
    // A null packet puts the decoder into draining, so receive collects the frames it held back
    // until it reports EOF.
    avcodec.avcodec_send_packet(decoders[i].get(), nullptr);
    receive(i);
  }
  for (TStreamCheck& s : result.Streams)
    if (s.Start == std::numeric_limits<double>::max()) s.Start = 0;
  return result;
}

QImage FirstPicture(const QString& AFileName) {
  TAVProbe probe;
  QImage image;
  // A failure at any step (loading, decoding or copying) gives a null image.
  if (!probe.LoadFile(AFileName) || !probe.Decode() || !probe.CopyToBitmap(image)) return {};
  return image;
}

void ExpectMaterialKept(const TMediaCheck& AInput, const TMediaCheck& AOutput) {
  const auto first = [](const TMediaCheck& ACheck, int AType) -> const TStreamCheck* {
    const std::vector<const TStreamCheck*> streams = ACheck.OfType(AType);
    return streams.empty() ? nullptr : streams.front();
  };
  if (const TStreamCheck* input = first(AInput, AVMEDIA_TYPE_VIDEO)) {
    const TStreamCheck* output = first(AOutput, AVMEDIA_TYPE_VIDEO);
    // ASSERT_* returns from this void function at once, so a missing stream or rate ends the
    // comparison.
    ASSERT_NE(output, nullptr) << "no picture stream";
    ASSERT_GT(input->FrameRate, 0);
    ASSERT_GT(output->FrameRate, 0);
    // Example: 250 input pictures at 25 fps last 10 s. An output at 30 fps must then hold 300
    // pictures, within 1.01, and last 10 s within about one output frame.
    const double length = input->Frames / input->FrameRate;
    EXPECT_NEAR(output->Frames, length * output->FrameRate, 1.01) << "pictures of " << length << " s";
    EXPECT_NEAR(output->Duration(), length, 1.01 / output->FrameRate) << "the pictures' length";
  }
  if (const TStreamCheck* input = first(AInput, AVMEDIA_TYPE_AUDIO)) {
    const TStreamCheck* output = first(AOutput, AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(output, nullptr) << "no sound stream";
    ASSERT_GT(input->SampleRate, 0);
    ASSERT_GT(output->SampleRate, 0);
    const double seconds = static_cast<double>(input->Samples) / input->SampleRate;
    // The allowance is two 2048-sample codec frames at the output rate plus 1 ms, which is 0.0863
    // s at 48000 Hz.
    EXPECT_NEAR(static_cast<double>(output->Samples) / output->SampleRate, seconds,
                2 * 2048.0 / output->SampleRate + 0.001)
        << "the sound's samples";
    EXPECT_NEAR(output->Duration(), seconds, 0.1) << "the sound's length";
  }
}

namespace {

const TStreamCheck* FirstOf(const TMediaCheck& ACheck, int AType) {
  const std::vector<const TStreamCheck*> streams = ACheck.OfType(AType);
  return streams.empty() ? nullptr : streams.front();
}

}  // namespace

void ExpectPicturesKeepTheirTimesAfterACut(const TMediaCheck& AInput, const TMediaCheck& AOutput) {
  const TStreamCheck* input = FirstOf(AInput, AVMEDIA_TYPE_VIDEO);
  const TStreamCheck* output = FirstOf(AOutput, AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(input, nullptr);
  ASSERT_NE(output, nullptr) << "no picture stream";
  ASSERT_GT(input->FrameRate, 0);
  ASSERT_GE(input->Pictures.size(), 2u);
  ASSERT_FALSE(output->Pictures.empty());
  const double frame = 1 / input->FrameRate;
  // The input's pictures as the library gives them: the first after the hole.
  std::vector<std::pair<double, double>> in = input->Pictures, out = output->Pictures;
  // Sorting by time puts pictures in display order, which the decoder's order need not be.
  std::sort(in.begin(), in.end());
  std::sort(out.begin(), out.end());
  // after stops at the first picture at least 1.5 frames past the one before. At 25 fps (0.04 s),
  // the times 0, 0.04, 0.08, 0.5 give after = 3.
  size_t after = 1;
  while (after < in.size() && in[after].first - in[after - 1].first < 1.5 * frame) ++after;
  ASSERT_LT(after, in.size()) << "the input has no hole in its pictures";
  ASSERT_GT(std::fabs(in[after].second - in.front().second), 0.1) << "the pictures after the hole look the same";
  // The output fills the hole with the picture before it, so its first picture whose level differs
  // from the first by more than 0.1 marks the material after the hole.
  const auto changed = std::find_if(out.begin(), out.end(), [&](const std::pair<double, double>& APicture) {
    return std::fabs(APicture.second - out.front().second) > 0.1;
  });
  ASSERT_NE(changed, out.end()) << "no picture after the hole";
  // One input frame plus 2 ms.
  const double tolerance = frame + 0.002;
  // Both sides count from their own first picture, so a shift of the whole stream does not matter.
  EXPECT_NEAR(changed->first - out.front().first, in[after].first - in.front().first, tolerance)
      << "the first picture after the hole";
  EXPECT_NEAR(out.back().first - out.front().first, in.back().first - in.front().first, tolerance)
      << "the last picture";
}

void ExpectSoundHoleKept(const TMediaCheck& AInput, const TMediaCheck& AOutput, double AFrom, double ATo) {
  const TStreamCheck* input = FirstOf(AInput, AVMEDIA_TYPE_AUDIO);
  const TStreamCheck* output = FirstOf(AOutput, AVMEDIA_TYPE_AUDIO);
  ASSERT_NE(input, nullptr);
  ASSERT_NE(output, nullptr) << "no sound stream";
  // The longer frame of the two sets the margin of every window.
  const double frame = std::max(input->FrameLength(), output->FrameLength());
  ASSERT_GT(frame, 0);
  ASSERT_GE(input->Onset, 0);
  ASSERT_GE(output->Onset, 0) << "no tone";
  // The output's sound may come later as a whole (an encoder's delay that
  // the container keeps no note of): its times against the input's.
  const double shift = output->Onset - input->Onset;
  // Windows with AFrom 1, ATo 2, frame 0.024 and shift 0.05: the tone in [0.55, 1.026) and the
  // hole in [1.074, 2.002). Each keeps a frame away from the hole's edges (two at its end), so
  // frames that straddle an edge are left out.
  EXPECT_GT(output->PeakBetween(shift + AFrom - 0.5, shift + AFrom - frame), 0.3) << "the tone before the hole";
  EXPECT_LT(output->PeakBetween(shift + AFrom + frame, shift + ATo - 2 * frame), 0.02) << "the hole";
  // The first loud frame starting a frame after the hole, in each stream; the output's is compared
  // once the shift is taken off.
  const double inputAfter = input->LoudFrom(AFrom + frame);
  ASSERT_GE(inputAfter, 0) << "no sound after the hole in the input";
  const double outputAfter = output->LoudFrom(shift + AFrom + frame);
  EXPECT_NEAR(outputAfter - shift, inputAfter, frame + 0.005) << "the sound after the hole";
  // The ends come from the last decoded frames, compared within a frame and 50 ms.
  EXPECT_NEAR(output->End - shift, input->End, frame + 0.05) << "the sound's end";
  // Pictures are compared only when the output has them, and then the input must have them too.
  if (const TStreamCheck* pictures = FirstOf(AOutput, AVMEDIA_TYPE_VIDEO)) {
    const TStreamCheck* source = FirstOf(AInput, AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(source, nullptr);
    EXPECT_NEAR(pictures->End - pictures->Start, source->End - source->Start, 0.1) << "the pictures' length";
  }
}
