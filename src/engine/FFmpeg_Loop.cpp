// The packet loop: reads a packet from the input whose output is furthest
// behind, decodes it and hands what comes out to the output stages, or
// copies it; every packet written passes the output stream's bitstream
// filters. At the end the decoders and encoders are drained, the trailers
// written and the last report given. In join mode the inputs are converted
// one after another into one output.
#include "FFmpegPrivate.h"

#include "runtime/FFmpegLoader.h"
#include "runtime/MyUtils.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

extern "C" {
#include <libavutil/intreadwrite.h>
}

using namespace ffmpeg_private;

namespace {

// Without a length of the input: the library's default delta threshold.
constexpr int64_t DefaultLongestGap = 10000000;  // microseconds
// The shortest picture or sound packet the time line reckons with, and its
// length where the stream gives none.
constexpr int64_t LeastStep = 1000;       // microseconds
constexpr int64_t UnknownStep = 40000;    // microseconds
// No stream of any codec is thinner than this: a length that the input's
// bytes cannot hold at this rate comes from time stamps that jump, not from
// what the input holds.
constexpr int64_t LeastBytesPerSecond = 16;

}  // namespace

namespace ffmpeg_private {

double OutputTime(const TAVOutputStream& AOutput) {
  double time = AOutput.setup->EndTime;
  if (AOutput.encoding_needed && AOutput.enc && AOutput.enc->codec_type != AVMEDIA_TYPE_SUBTITLE &&
      AOutput.enc->time_base.den != 0)
    time = std::max(time, static_cast<double>(AOutput.sync_opts) * AOutput.enc->time_base.num /
                              AOutput.enc->time_base.den);
  return time;
}

int64_t LongestGap(const AVFormatContext* AInput, int64_t ASize, double AThreshold) {
  const int64_t duration = AInput->duration;
  const bool held = duration > 0 && (ASize < 0 || duration / 1000000 <= ASize / LeastBytesPerSecond);
  int64_t longest = held ? duration : DefaultLongestGap;
  if (AInput->iformat->flags & AVFMT_TS_DISCONT)
    longest = std::min(longest, static_cast<int64_t>(std::clamp(AThreshold, 0.0, 9.2e12) * 1000000));
  return longest;
}

}  // namespace ffmpeg_private

namespace {

// ATime in microseconds; "no time stamp" for none, and where the library's
// rescaling leaves 64 bits (it gives that value then).
int64_t ToUS(int64_t ATime, AVRational ATimeBase) {
  return ATime == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : avutil.av_rescale_q(ATime, ATimeBase, AV_TIME_BASE_Q);
}

// Sums and differences of times, "no time stamp" when either is none or the
// result leaves 64 bits: no arithmetic is ever done on that value.
int64_t AddTimes(int64_t A, int64_t B) {
  int64_t sum = 0;
  if (A == AV_NOPTS_VALUE || B == AV_NOPTS_VALUE || __builtin_add_overflow(A, B, &sum)) return AV_NOPTS_VALUE;
  return sum;
}

int64_t SubtractTimes(int64_t A, int64_t B) {
  int64_t difference = 0;
  if (A == AV_NOPTS_VALUE || B == AV_NOPTS_VALUE || __builtin_sub_overflow(A, B, &difference)) return AV_NOPTS_VALUE;
  return difference;
}

int64_t ScaleTime(int64_t ATime, double AScale) {
  if (ATime == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
  const double scaled = std::round(static_cast<double>(ATime) * AScale);
  return std::fabs(scaled) < 9.2e18 ? static_cast<int64_t>(scaled) : AV_NOPTS_VALUE;
}

// A presentation time further from its decoding time than any gap of the
// input is not this packet's: the packet goes without it.
void DropFarPresentationTime(AVPacket* APacket, AVRational ATimeBase, int64_t ALongest) {
  const int64_t apart = SubtractTimes(ToUS(APacket->pts, ATimeBase), ToUS(APacket->dts, ATimeBase));
  if (apart != AV_NOPTS_VALUE && std::llabs(apart) > ALongest) APacket->pts = AV_NOPTS_VALUE;
}

// Why reading an input stopped, when it is not the plain end of the input:
// the library's error, or an input file that is now shorter than it was
// when it was opened (cut while it was read or while its run waited: its
// demuxer sees only an end). 0 for the end of the input.
int ReadFailure(const AVFormatContext* AInput, int AResult, int64_t ASizeAtStart) {
  if (AResult != AVERROR_EOF) return AResult;
  if (AInput->pb && AInput->pb->error < 0) return AInput->pb->error;
  if (ASizeAtStart >= 0 && AInput->pb) {
    const int64_t size = avformat.avio_size(AInput->pb);
    if (size >= 0 && size < ASizeAtStart) return AVERROR(EIO);
  }
  return 0;
}

// Whether a picture or sound stream holds no frame. Where the file size
// limit cut the writing short (ACut), the file as it was left: the stream
// wrote no packet to it (or, encoded sound, only the encoder's priming,
// which lies before the output's start and players skip). Otherwise an
// encoded stream that no frame reached, or that wrote none: its encoder
// gave no packet (it kept what it got), or only priming.
bool HoldsNoFrames(const TAVOutputStream& AOutput, bool ACut) {
  const AVMediaType type = AOutput.st->codecpar->codec_type;
  if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) return false;
  const bool encoded = AOutput.encoding_needed && AOutput.enc;
  const TOutputStreamSetup& written = *AOutput.setup;
  const bool none = written.WrittenFrames == 0 || (encoded && type == AVMEDIA_TYPE_AUDIO && written.EndTime <= 0);
  if (ACut) return none;
  return encoded && (AOutput.received_frames == 0 || none);
}

void ClearNoPacket(TTranscodeState& AState) {
  std::fill(AState.no_packet.begin(), AState.no_packet.end(), false);
  AState.no_packet_count = 0;
}

// Whether a sound stream's times count its bytes: its clock ticks once a
// byte at the byte rate its header declares, as an AVI sound stream of a
// constant sample size is timed. The times are then right only while every
// frame has the size of that rate: frames of a varying rate (MP3 that a
// recorder took for constant-rate) come early or late by what the frames
// before them were larger or smaller. Such a stream has no gaps to keep.
bool CountsBytes(const AVStream* AStream) {
  const AVCodecParameters* par = AStream->codecpar;
  return par->codec_type == AVMEDIA_TYPE_AUDIO && par->bit_rate > 0 && par->block_align <= 1 &&
         par->bit_rate * AStream->time_base.num == int64_t{8} * AStream->time_base.den;
}

// The time of a sound frame of ASamples at ARate on AClock, which goes on
// after it; the clock starts at the first frame's own time (ATime).
int64_t SampleClockTime(TAVInputStream::TSampleClock& AClock, int64_t ATime, int ASamples, int ARate) {
  if (AClock.Start == AV_NOPTS_VALUE || ARate != AClock.Rate) {
    if (AClock.Start != AV_NOPTS_VALUE)
      ATime = AddTimes(AClock.Start, avutil.av_rescale_q(AClock.Samples, AVRational{1, AClock.Rate}, AV_TIME_BASE_Q));
    AClock = {ATime, 0, ARate};
  }
  const int64_t time =
      AddTimes(AClock.Start, avutil.av_rescale_q(AClock.Samples, AVRational{1, AClock.Rate}, AV_TIME_BASE_Q));
  AClock.Samples += ASamples;
  return time;
}

// One picture's duration in microseconds, with the fields a picture repeats.
int64_t PictureDuration(const AVStream* AStream, int ARepeat) {
  const int64_t frame = FrameIntervalUS(StreamFrameRate(AStream));
  return frame * (2 + ARepeat) / 2;
}

// One picture or sound packet of a stream, and how far a decoding time may
// come before or after where the stream has come to and the stream still go
// on from there: a packet for each picture the decoder holds back (decoding
// times guessed from presentation times step back by them) and one more,
// and half a packet for rounding. A packet lasts as long as it says, a
// picture at least its frame interval; no step is longer than a gap of the
// input can be, nor than the library's default delta threshold.
struct TStep {
  int64_t Length = UnknownStep;  // microseconds
  int Held = 0;                  // pictures
  int64_t Leeway() const { return Length * (Held + 1) + Length / 2; }
  // The same from the last decoding time rather than from where its packet ended.
  int64_t BackLeeway() const { return Length * Held + Length / 2; }
};

TStep PacketStep(const AVStream* AStream, const AVPacket* APacket, int64_t ALongestGap) {
  const AVCodecParameters* par = AStream->codecpar;
  const int64_t own = APacket->duration > 0 ? ToUS(APacket->duration, AStream->time_base) : 0;
  TStep step{own == AV_NOPTS_VALUE ? 0 : own, 0};
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    step.Length = std::max(step.Length, PictureDuration(AStream, 0));
    step.Held = std::clamp(par->video_delay, 0, 16);
  } else if (step.Length <= 0 && par->frame_size > 0 && par->sample_rate > 0) {
    step.Length = int64_t{1000000} * par->frame_size / par->sample_rate;
  }
  const int64_t longest = std::max(std::min(ALongestGap, DefaultLongestGap), LeastStep);
  step.Length = std::min(std::max(step.Length > 0 ? step.Length : UnknownStep, LeastStep), longest);
  return step;
}

// The time of a picture or sound frame of ALength that is to go on from
// where the one before it ended (AEnd): its own where it fits there within
// half its length, else AEnd.
int64_t GoOnFrom(int64_t ATime, int64_t AEnd, int64_t ALength) {
  if (AEnd == AV_NOPTS_VALUE) return ATime;
  const int64_t off = SubtractTimes(ATime, AEnd);
  return off == AV_NOPTS_VALUE || std::llabs(off) > ALength / 2 ? AEnd : ATime;
}

}  // namespace

// ---- The loop ---------------------------------------------------------------------

void TCustomFFmpeg::RunPacketLoop() {
  StartPacketLoop();
  int joinIndex = 0;
  while (!FBroken) {
    WaitWhilePaused();
    if (FBroken || !PacketLoopTurn(joinIndex)) break;
  }
  DrainCodecs();
  CheckEveryStreamGotFrames();
  RunEndReached(TRunEndStep::Trailers);
  WriteTrailers();
  // The outputs are whole: what the run is, finished or stopped, is settled
  // here, and a stop that comes later finds nothing left to stop.
  FFinished = !FBroken;
  PrintReport(-1, true);
  CloseEncoders();
  CloseDecoders();
}

void TCustomFFmpeg::StartPacketLoop() {
  TTranscodeState& S = *FState;
  S.packet.reset(avcodec.av_packet_alloc());
  S.encoded.reset(avcodec.av_packet_alloc());
  S.copied.reset(avcodec.av_packet_alloc());
  S.decoded.reset(avutil.av_frame_alloc());
  if (!S.packet || !S.encoded || !S.copied || !S.decoded) throw FFmpegException(QStringLiteral("av_mallocz fail"));
  Ftimer_start = NowMicroseconds();
  S.last_report = Ftimer_start;
  ClearNoPacket(S);
}

bool TCustomFFmpeg::PacketLoopTurn(int& AJoinIndex) {
  FailIfRefused();
  const int fileIndex = ChooseInput(AJoinIndex);
  if (fileIndex < 0) return WaitForAnInput();
  if (SizeLimitReached(0)) return false;
  switch (ReadPacket(fileIndex)) {
    case TRead::NotYet: return true;
    case TRead::Stopped: return false;
    case TRead::End: return InputEnded(fileIndex, AJoinIndex);
    case TRead::Packet: break;
  }
  if (HandlePacket(fileIndex)) ReportIfDue(fileIndex);
  return true;
}

// ---- Reading ------------------------------------------------------------------------

TCustomFFmpeg::TRead TCustomFFmpeg::ReadPacket(int AFile) {
  TTranscodeState& S = *FState;
  const size_t file = static_cast<size_t>(AFile);
  AVFormatContext* ic = Finput_files[file].get();
  AVPacket* pkt = S.packet.get();
  const int ret = avformat.av_read_frame(ic, pkt);
  if (ret == AVERROR(EAGAIN)) {
    S.no_packet[file] = true;
    ++S.no_packet_count;
    return TRead::NotYet;
  }
  if (ret < 0) {
    if (FBroken) return TRead::Stopped;  // Stop ends a blocking read
    if (const int failure = ReadFailure(ic, ret, S.files[file].size); failure < 0)
      throw FFmpegException(FormatAVError(Finput_file_names[file], failure));
    return TRead::End;
  }
  ClearNoPacket(S);
  if (Fdo_pkt_dump)
    avformat.av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, pkt, Fdo_hex_dump, ic->streams[pkt->stream_index]);
  return TRead::Packet;
}

bool TCustomFFmpeg::WaitForAnInput() {
  TTranscodeState& S = *FState;
  if (FJoinMode || S.no_packet_count == 0) return false;
  ClearNoPacket(S);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return true;
}

bool TCustomFFmpeg::InputEnded(int AFile, int& AJoinIndex) {
  SettleHeldPackets(AFile);
  FState->files[static_cast<size_t>(AFile)].eof_reached = 1;
  if (Fopt_shortest && !FJoinMode) return false;
  if (FJoinMode && !JoinSwitch(AJoinIndex)) return false;
  return true;
}

bool TCustomFFmpeg::SizeLimitReached(int AFileIndex) const {
  if (Flimit_filesize == 0) return false;
  const TOutputFileSetup* setup = Foutput_setup[static_cast<size_t>(AFileIndex)].get();
  return setup && setup->Budget && setup->Budget->Reached();
}

bool TCustomFFmpeg::HandlePacket(int AFile) {
  TTranscodeState& S = *FState;
  AVPacket* pkt = S.packet.get();
  const TAVInputFile& file = S.files[static_cast<size_t>(AFile)];
  bool handled = true;
  // A stream the demuxer added while reading has no place in the tables.
  if (pkt->stream_index < file.nb_streams) {
    TAVInputStream& ist = *S.istreams[static_cast<size_t>(file.ist_index + pkt->stream_index)];
    if (!ist.discard) handled = PacketToStream(ist, pkt);
  }
  avcodec.av_packet_unref(pkt);
  return handled;
}

// A packet the demuxer flags discard is read only for the decoder to reach
// the pictures after it (an edit list that cuts between two key pictures
// re-reads the track from the key picture before the cut): it decides
// nothing about the time line. It settles a held packet as the end of the
// stream would, and goes to the decoder with the breaks closed so far taken out.
bool TCustomFFmpeg::PacketToStream(TAVInputStream& AInput, AVPacket* APacket) {
  ApplyInputOffset(AInput, APacket);
  const bool discarded = APacket->flags & AV_PKT_FLAG_DISCARD;
  const bool settled = !AInput.holding || SettleHeldPacket(AInput, discarded ? nullptr : APacket);
  if (!AdjustTimestamps(AInput, APacket, false)) return DeliverPacket(AInput, APacket) && settled;
  if (!AInput.held) AInput.held.reset(avcodec.av_packet_alloc());
  if (!AInput.held) throw FFmpegException(QStringLiteral("av_mallocz fail"));
  avcodec.av_packet_move_ref(AInput.held.get(), APacket);
  AInput.holding = true;
  return settled;
}

bool TCustomFFmpeg::DeliverPacket(TAVInputStream& AInput, AVPacket* APacket) {
  const int64_t time = APacket->pts != AV_NOPTS_VALUE ? APacket->pts : APacket->dts;
  if (Frecording_time != INT64_MAX && time != AV_NOPTS_VALUE &&
      avutil.av_compare_ts(time, AInput.st->time_base, Frecording_time + Fstart_time, AV_TIME_BASE_Q) >= 0) {
    AInput.is_past_recording_time = true;
    return true;
  }
  if (OutputPacket(AInput, APacket) >= 0) return true;
  const QString text = Format("Error while decoding stream #%d.%d (%s)", AInput.file_index, AInput.index,
                              MediaTypeName(AInput.st->codecpar->codec_type).toUtf8().constData());
  avcodec.av_packet_unref(APacket);
  if (Fexit_on_error) throw FFmpegException(text);
  if (Fverbose >= 0) Log(llVerbose, text);
  return false;
}

void TCustomFFmpeg::ReportIfDue(int AFile) {
  const int64_t now = NowMicroseconds();
  if (now - FState->last_report <= FReportInterval) return;
  FState->last_report = now;
  PrintReport(AFile, false);
}

// ---- The end ------------------------------------------------------------------------

// What the decoders and encoders still hold; the last pictures last until their end.
void TCustomFFmpeg::DrainCodecs() {
  SettleHeldPackets(-1);
  for (auto& ist : FState->istreams)
    if (ist->decoding_needed && !ist->decoder_flushed) OutputPacket(*ist, nullptr);
  HoldLastPictures(-1);
  FlushEncoders();
}

// An output whose pictures or sound never came holds nothing worth keeping;
// nor does one that the file size limit cut before each of them wrote, nor
// one of subtitles alone that wrote no cue.
void TCustomFFmpeg::CheckEveryStreamGotFrames() const {
  if (FBroken) return;
  const TTranscodeState& S = *FState;
  for (const auto& ost : S.ostreams) {
    const bool cut = SizeLimitReached(ost->file_index);
    if (!HoldsNoFrames(*ost, cut)) continue;
    if (cut) throw FFmpegException(FormatAVError(OutputFileName(ost->file_index), AVERROR(EFBIG)));
    RaiseNothingDecoded(*ost);
  }
  const int files = FJoinMode ? std::min(Fnb_output_files, 1) : Fnb_output_files;
  for (int i = 0; i < files; ++i) CheckSubtitlesWrote(i);
}

void TCustomFFmpeg::RaiseNothingDecoded(const TAVOutputStream& AOutput) const {
  const TAVInputStream& source = *FState->istreams[static_cast<size_t>(AOutput.source_index)];
  throw FFmpegException("No frame could be decoded from " + Finput_file_names[static_cast<size_t>(source.file_index)]);
}

// A closed file past the size limit (its container added more than the
// limit's count allowed for) fails as too large: the limit is kept.
void TCustomFFmpeg::WriteTrailers() {
  const int files = FJoinMode ? std::min(Fnb_output_files, 1) : Fnb_output_files;
  for (int i = 0; i < files; ++i) {
    if (OutputCut(i)) continue;
    AVFormatContext* oc = Foutput_files[static_cast<size_t>(i)].get();
    const int ret = avformat.av_write_trailer(oc);
    if (ret < 0 && CutByStop(i, ret)) continue;
    if (ret < 0) throw FFmpegException(FormatAVError(QStringLiteral("av_write_trailer()"), ret));
    if (Flimit_filesize > 0 && oc->pb &&
        std::max(avformat.avio_size(oc->pb), avformat.avio_seek(oc->pb, 0, SEEK_CUR)) > Flimit_filesize)
      throw FFmpegException(FormatAVError(OutputFileName(i), AVERROR(EFBIG)));
  }
}

int TCustomFFmpeg::ChooseInput(int AJoinIndex) {
  TTranscodeState& S = *FState;
  const auto limitReached = [&](const TAVOutputStream& AOutput) {
    const int type = AOutput.st->codecpar->codec_type;
    return type >= 0 && type < static_cast<int>(Fmax_frames.size()) &&
           AOutput.frame_number >= Fmax_frames[static_cast<size_t>(type)];
  };
  if (FJoinMode) {
    const int group = S.first_file_streams;
    for (int n = AJoinIndex * group; n < (AJoinIndex + 1) * group && n < static_cast<int>(S.ostreams.size()); ++n)
      if (limitReached(*S.ostreams[static_cast<size_t>(n)])) return -1;
    return AJoinIndex;
  }
  int fileIndex = -1;
  double iptsMin = 1e100, optsMin = 1e100;
  for (const auto& ost : S.ostreams) {
    const TAVInputStream& ist = *S.istreams[static_cast<size_t>(ost->source_index)];
    if (ist.is_past_recording_time || S.no_packet[static_cast<size_t>(ist.file_index)]) continue;
    const double opts = OutputTime(*ost);
    const double ipts = static_cast<double>(ist.pts);
    if (!S.files[static_cast<size_t>(ist.file_index)].eof_reached) {
      if (ipts < iptsMin) {
        iptsMin = ipts;
        if (Finput_sync) fileIndex = ist.file_index;
      }
      if (opts < optsMin) {
        optsMin = opts;
        if (!Finput_sync) fileIndex = ist.file_index;
      }
    }
    if (limitReached(*ost)) return -1;
  }
  return fileIndex;
}

// The end of input file j in join mode: its decoders are drained and reset,
// the next group continues the counts, and the next input's times start
// where the output has come to. The encoders stay open: they go on with the
// next input. False when it was the last input.
bool TCustomFFmpeg::JoinSwitch(int& AJoinIndex) {
  TTranscodeState& S = *FState;
  const int j = AJoinIndex;
  for (auto& ist : S.istreams) {
    if (ist->file_index != j || !ist->decoding_needed) continue;
    OutputPacket(*ist, nullptr);
    if (ist->dec) avcodec.avcodec_flush_buffers(ist->dec);
    ist->decoder_flushed = true;
  }
  HoldLastPictures(j);
  const int group = S.first_file_streams;
  const int count = static_cast<int>(S.ostreams.size());
  for (int n = (j + 1) * group; n < count; ++n) {
    TAVOutputStream& ost = *S.ostreams[static_cast<size_t>(n)];
    const TAVOutputStream& before = *S.ostreams[static_cast<size_t>(n - group)];
    ost.sync_opts = before.sync_opts;
    ost.frame_number = before.frame_number;
  }
  double maxPts = 0;
  for (int n = j * group; n < (j + 1) * group && n + group < count; ++n) {
    TAVOutputStream& ost = *S.ostreams[static_cast<size_t>(n)];
    maxPts = std::max(maxPts, OutputTime(ost));
    ost.show_fps = false;
  }
  if (j >= Fnb_input_files - 1) return false;
  Finput_files_ts_offset[static_cast<size_t>(j + 1)] += std::llround(maxPts * 1000000);
  AJoinIndex = j + 1;
  return true;
}

// The breaks closed so far taken out of a packet that has the input's offset,
// and the packet's own break followed.
bool TCustomFFmpeg::AdjustTimestamps(TAVInputStream& AInput, AVPacket* APacket, bool AJumpBelieved) {
  if (Fcopy_ts) return false;
  const TAVInputFile& file = FState->files[static_cast<size_t>(AInput.file_index)];
  ShiftPacket(AInput, APacket, AddTimes(file.closed, AInput.own_closed));
  if (APacket->flags & AV_PKT_FLAG_DISCARD) return false;  // see PacketToStream
  return FollowTimeLineBreak(AInput, APacket, AJumpBelieved);
}

// The input's offset ("itsoffset", and what join mode added) and the
// stream's scale ("itsscale"). A time that leaves 64 bits on the way, or
// that the engine's microsecond clock cannot hold, is no time.
void TCustomFFmpeg::ApplyInputOffset(const TAVInputStream& AInput, AVPacket* APacket) const {
  const AVRational tb = AInput.st->time_base;
  const size_t file = static_cast<size_t>(AInput.file_index);
  const int64_t offset = avutil.av_rescale_q(Finput_files_ts_offset[file], AV_TIME_BASE_Q, tb);
  const double scale = StreamScale(AInput);
  for (int64_t* time : {&APacket->dts, &APacket->pts}) {
    *time = AddTimes(*time, offset);
    if (scale != 0) *time = ScaleTime(*time, scale);
    if (ToUS(*time, tb) == AV_NOPTS_VALUE) *time = AV_NOPTS_VALUE;
  }
  if (scale != 0 && APacket->duration > 0)
    APacket->duration = std::max<int64_t>(ScaleTime(APacket->duration, scale), 0);
}

// The stream's "itsscale"; 0: none.
double TCustomFFmpeg::StreamScale(const TAVInputStream& AInput) const {
  const size_t file = static_cast<size_t>(AInput.file_index);
  return AInput.index < MAX_STREAMS ? Finput_files_ts_scale[file][static_cast<size_t>(AInput.index)] : 0.0;
}

// Where the stream's time line starts, in microseconds after the offset:
// where reading its input began (the input's start time, or the position
// sought), moved by the input's offset and scaled as its times are.
int64_t TCustomFFmpeg::StreamOrigin(const TAVInputStream& AInput) const {
  const size_t file = static_cast<size_t>(AInput.file_index);
  const int64_t origin = AddTimes(FState->files[file].start, Finput_files_ts_offset[file]);
  const double scale = StreamScale(AInput);
  return scale != 0 ? ScaleTime(origin, scale) : origin;
}

// Moves the packet's times by AShift microseconds; a move that leaves 64
// bits, or the engine's clock, leaves the packet without times.
void TCustomFFmpeg::ShiftPacket(const TAVInputStream& AInput, AVPacket* APacket, int64_t AShift) const {
  if (AShift == 0) return;
  const AVRational tb = AInput.st->time_base;
  const int64_t shift = AShift == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : avutil.av_rescale_q(AShift, AV_TIME_BASE_Q, tb);
  for (int64_t* time : {&APacket->dts, &APacket->pts}) {
    *time = AddTimes(*time, shift);
    if (ToUS(*time, tb) == AV_NOPTS_VALUE) *time = AV_NOPTS_VALUE;
  }
}

// A break in the time line: a picture or sound stream's decoding time jumps
// further from where the stream has come to than a gap of this input can be
// (LongestGap), in either direction, or it goes back further than its
// decoder's reordering lets it (PacketStep). A stream's first decoding time
// is judged against where the input starts: streams that start further
// apart than a gap of the input start together. A break is closed, never
// filled: the input's times move by the jump, so the stream goes on where it
// was, and the input's other streams with it. A stream whose times did not
// jump when another's did (its packet fits its clock once that move is taken
// back) keeps to its own clock. Once an input's times went back, each of its
// streams follows its own clock (FollowOwnClock). A jump ahead within a gap
// of the input waits for the stream's next packet (true: hold the packet):
// a gap when that one goes on after it, a wrong time when it goes back.
// Subtitles and data come with gaps of any length and decide nothing; they
// move with the input.
bool TCustomFFmpeg::FollowTimeLineBreak(TAVInputStream& AInput, AVPacket* APacket, bool AJumpBelieved) {
  const AVMediaType type = AInput.st->codecpar->codec_type;
  if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) return false;
  const int64_t dts = ToUS(APacket->dts, AInput.st->time_base);
  if (dts == AV_NOPTS_VALUE) return false;
  TAVInputFile& file = FState->files[static_cast<size_t>(AInput.file_index)];
  // The stream's clock follows a time of its own from the packet after its
  // first decoding time: where the last packet ends, or what was decoded
  // reached when that is more (a decoder that holds packets back has not
  // moved the clock for them yet).
  const bool first = AInput.last_dts == AV_NOPTS_VALUE || AInput.next_pts == AV_NOPTS_VALUE;
  const int64_t reached =
      AInput.last_end == AV_NOPTS_VALUE ? AInput.next_pts : std::max(AInput.next_pts, AInput.last_end);
  const int64_t delta = SubtractTimes(dts, first ? StreamOrigin(AInput) : reached);
  const TStep step = PacketStep(AInput.st, APacket, file.longest_gap);
  const int64_t leeway = step.Leeway();
  if (!first && !file.went_back && !AJumpBelieved && delta != AV_NOPTS_VALUE && delta > leeway &&
      delta <= file.longest_gap)
    return true;
  const int64_t moved = SubtractTimes(file.closed, AInput.seen_closed);
  AInput.seen_closed = file.closed;
  if (file.went_back && !first) {
    FollowOwnClock(AInput, APacket, delta, moved, leeway);
  } else if (IsTimeLineBreak(AInput, delta, leeway, first)) {
    const int64_t alone = SubtractTimes(delta, moved);
    if (moved != 0 && moved != AV_NOPTS_VALUE && !IsTimeLineBreak(AInput, alone, leeway, first))
      KeepOwnClock(AInput, APacket, moved);
    else
      CloseTimeLineBreak(AInput, APacket, delta, first);
  }
  if (type == AVMEDIA_TYPE_AUDIO && !first) NoteSoundGap(AInput, APacket, reached, step.Length);
  NoteDecodingTime(AInput, APacket);
  return false;
}

// A sound packet that comes later than where the stream had come to (the
// packet before it ended, or what was decoded) by more than half a packet,
// once the breaks are taken out, leaves a gap that the input's times keep:
// a drop-out, frames lost on the way. Its length counts in sound_gaps.
// Times that go on at another pace than the samples (a rate set for a raw
// input whose times count its packets) leave none.
void TCustomFFmpeg::NoteSoundGap(TAVInputStream& AInput, const AVPacket* APacket, int64_t AReached, int64_t AStep) {
  const int64_t ahead = SubtractTimes(ToUS(APacket->dts, AInput.st->time_base), AReached);
  if (ahead == AV_NOPTS_VALUE || ahead <= AStep / 2) return;
  if (const int64_t gaps = AddTimes(AInput.sound_gaps, ahead); gaps != AV_NOPTS_VALUE) AInput.sound_gaps = gaps;
}

// Whether a decoding time ADelta from where the stream has come to (or from
// the input's start for its first) breaks its time line.
bool TCustomFFmpeg::IsTimeLineBreak(const TAVInputStream& AInput, int64_t ADelta, int64_t ALeeway, bool AFirst) const {
  const TAVInputFile& file = FState->files[static_cast<size_t>(AInput.file_index)];
  if (ADelta == AV_NOPTS_VALUE || std::llabs(ADelta) > file.longest_gap) return true;
  return !AFirst && ADelta < -ALeeway;
}

// Takes back for this stream alone the AMoved microseconds that the input's
// other streams closed and its own times did not jump by.
void TCustomFFmpeg::KeepOwnClock(TAVInputStream& AInput, AVPacket* APacket, int64_t AMoved) {
  const int64_t own = SubtractTimes(AInput.own_closed, AMoved);
  if (own == AV_NOPTS_VALUE) {
    APacket->dts = APacket->pts = AV_NOPTS_VALUE;
    return;
  }
  AInput.own_closed = own;
  ShiftPacket(AInput, APacket, -AMoved);
}

// Moves the input's times by -ADelta (microseconds) and this packet with
// them; a jump that cannot be taken out leaves the packet without times,
// to follow the stream's clock. A stream that went back (after its first
// time) leaves the input's time line broken (went_back).
void TCustomFFmpeg::CloseTimeLineBreak(TAVInputStream& AInput, AVPacket* APacket, int64_t ADelta, bool AFirst) {
  TAVInputFile& file = FState->files[static_cast<size_t>(AInput.file_index)];
  const int64_t closed = SubtractTimes(file.closed, ADelta);
  AInput.picture_end = AV_NOPTS_VALUE;
  if (!AFirst && (ADelta == AV_NOPTS_VALUE || ADelta < 0)) file.went_back = true;
  if (closed == AV_NOPTS_VALUE || ADelta == AV_NOPTS_VALUE) {
    APacket->dts = APacket->pts = AV_NOPTS_VALUE;
    return;
  }
  file.closed = AInput.seen_closed = closed;
  if (Fverbose >= 3) {
    const int64_t offset = AddTimes(Finput_files_ts_offset[static_cast<size_t>(AInput.file_index)],
                                    AddTimes(closed, AInput.own_closed));
    Log(llVerbose, Format("timestamp discontinuity %lld, new offset= %lld", static_cast<long long>(ADelta),
                          static_cast<long long>(offset)));
  }
  ShiftPacket(AInput, APacket, -ADelta);
}

// In an input whose times went back, a picture or sound stream goes on from
// where it has come to: a decoding time further from there than ALeeway
// either way (ADelta) is moved there for this stream alone, unless it fits
// once the move that the input's other streams made (AMoved) is taken back.
void TCustomFFmpeg::FollowOwnClock(TAVInputStream& AInput, AVPacket* APacket, int64_t ADelta, int64_t AMoved,
                                   int64_t ALeeway) {
  if (ADelta != AV_NOPTS_VALUE && std::llabs(ADelta) <= ALeeway) return;
  const int64_t alone = SubtractTimes(ADelta, AMoved);
  if (AMoved != 0 && alone != AV_NOPTS_VALUE && std::llabs(alone) <= ALeeway) {
    KeepOwnClock(AInput, APacket, AMoved);
    return;
  }
  const int64_t own = SubtractTimes(AInput.own_closed, ADelta);
  if (ADelta == AV_NOPTS_VALUE || own == AV_NOPTS_VALUE) {
    APacket->dts = APacket->pts = AV_NOPTS_VALUE;
    return;
  }
  AInput.own_closed = own;
  if (Fverbose >= 3)
    Log(llVerbose, Format("timestamp discontinuity %lld in stream #%d.%d", static_cast<long long>(ADelta),
                          AInput.file_index, AInput.index));
  ShiftPacket(AInput, APacket, -ADelta);
}

// Where the stream's decoding time has come to with this packet.
void TCustomFFmpeg::NoteDecodingTime(TAVInputStream& AInput, AVPacket* APacket) {
  const TAVInputFile& file = FState->files[static_cast<size_t>(AInput.file_index)];
  const AVRational tb = AInput.st->time_base;
  if (APacket->dts != AV_NOPTS_VALUE) {
    // A packet that claims to last longer than a gap of its input can be
    // (a sample table whose time scale lies) moves the clock no more than
    // what it decodes to.
    const int64_t duration = ToUS(std::max<int64_t>(APacket->duration, 0), tb);
    AInput.last_dts = ToUS(APacket->dts, tb);
    AInput.last_end =
        AddTimes(AInput.last_dts, duration != AV_NOPTS_VALUE && duration <= file.longest_gap ? duration : 0);
  }
  DropFarPresentationTime(APacket, tb, file.longest_gap);
}

// The stream's next packet (ANext, null: none comes) going back before the
// held one, further than guessed decoding times step back, shows that the
// held packet's jump ahead was a wrong time: it goes without times, on the
// stream's clock, and the input's time line counts as broken. Otherwise the
// jump was a gap, kept. Both packets have the input's offset and no breaks
// taken out yet.
bool TCustomFFmpeg::SettleHeldPacket(TAVInputStream& AInput, const AVPacket* ANext) {
  AVPacket* held = AInput.held.get();
  AInput.holding = false;
  const AVRational tb = AInput.st->time_base;
  const int64_t back = SubtractTimes(ToUS(held->dts, tb), ANext ? ToUS(ANext->dts, tb) : AV_NOPTS_VALUE);
  const TStep step = PacketStep(AInput.st, held, FState->files[static_cast<size_t>(AInput.file_index)].longest_gap);
  if (back != AV_NOPTS_VALUE && back > step.BackLeeway()) {
    held->dts = held->pts = AV_NOPTS_VALUE;
    FState->files[static_cast<size_t>(AInput.file_index)].went_back = true;
    if (Fverbose >= 3)
      Log(llVerbose, Format("timestamp %lld of stream #%d.%d taken back", static_cast<long long>(back),
                            AInput.file_index, AInput.index));
  } else {
    AdjustTimestamps(AInput, held, true);
  }
  const bool decoded = DeliverPacket(AInput, held);
  avcodec.av_packet_unref(held);
  return decoded;
}

void TCustomFFmpeg::SettleHeldPackets(int AFile) {
  for (auto& ist : FState->istreams)
    if (ist->holding && (AFile < 0 || ist->file_index == AFile)) SettleHeldPacket(*ist, nullptr);
}

// ---- Decoding ---------------------------------------------------------------------

int TCustomFFmpeg::OutputPacket(TAVInputStream& AInput, const AVPacket* APacket) {
  if (AInput.next_pts == AV_NOPTS_VALUE) AInput.next_pts = AInput.pts;
  if (APacket && APacket->dts != AV_NOPTS_VALUE)
    AInput.next_pts = AInput.pts = ToUS(APacket->dts, AInput.st->time_base);
  if (AInput.decoding_needed) return DecodePacket(AInput, APacket);
  if (!APacket) return 0;

  // Copied streams: the packet clock goes on by the packet's length. Sound
  // whose times count bytes goes by its samples, a frame a packet.
  AInput.pts = AInput.next_pts;
  const AVCodecParameters* par = AInput.st->codecpar;
  if (CountsBytes(AInput.st) && par->frame_size > 0 && par->sample_rate > 0 && AInput.pts != AV_NOPTS_VALUE)
    AInput.pts = AInput.next_pts = SampleClockTime(AInput.sample_clock, AInput.pts, par->frame_size, par->sample_rate);
  if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->frame_size > 0 && par->sample_rate > 0)
    AInput.next_pts += int64_t{1000000} * par->frame_size / par->sample_rate;
  else if (APacket->duration > 0)
    AInput.next_pts += ToUS(APacket->duration, AInput.st->time_base);
  else if (par->codec_type == AVMEDIA_TYPE_VIDEO)
    AInput.next_pts += PictureDuration(AInput.st, 0);
  EmulateRate(AInput);
  if (Fstart_time != 0 && AInput.pts < Fstart_time) return 0;
  for (auto& ost : FState->ostreams)
    if (!ost->encoding_needed && FState->istreams[static_cast<size_t>(ost->source_index)].get() == &AInput)
      CopyPacket(*ost, AInput, APacket);
  return 0;
}

int TCustomFFmpeg::DecodePacket(TAVInputStream& AInput, const AVPacket* APacket) {
  const AVCodecContext* dec = AInput.dec;
  if (!dec) return -1;
  switch (dec->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
    case AVMEDIA_TYPE_AUDIO: return DecodeFrames(AInput, APacket);
    case AVMEDIA_TYPE_SUBTITLE: return DecodeSubtitle(AInput, APacket);
    default: return -1;
  }
}

// A failed packet fails the call, but the frames the decoder holds still
// come out: a damaged packet's error may come before the pictures of the
// packets before it (a decoder of several threads, or the drain at the end
// of a file cut inside a picture).
int TCustomFFmpeg::DecodeFrames(TAVInputStream& AInput, const AVPacket* APacket) {
  AVCodecContext* dec = AInput.dec;
  const int sent = avcodec.avcodec_send_packet(dec, APacket);
  const bool sendFailed = sent < 0 && sent != AVERROR_EOF;
  const bool receiveFailed = !ReceiveFrames(AInput);
  if (!APacket && dec->codec_type == AVMEDIA_TYPE_VIDEO) FlushVideoFilters(AInput);
  return sendFailed || receiveFailed ? -1 : 0;
}

// Takes frames until the decoder has none left (or wants the next packet);
// false when it reported an error on the way. A decoder gives each error
// once; one that gave nothing but errors for this long is given up on.
bool TCustomFFmpeg::ReceiveFrames(TAVInputStream& AInput) {
  constexpr int ErrorsInARowLimit = 256;
  AVCodecContext* dec = AInput.dec;
  AVFrame* frame = FState->decoded.get();
  bool failed = false;
  for (int errors = 0; errors < ErrorsInARowLimit;) {
    const int ret = avcodec.avcodec_receive_frame(dec, frame);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) {
      failed = true;
      ++errors;
      continue;
    }
    errors = 0;
    TimeDecodedFrame(AInput, frame);
    OutputFrame(AInput, frame);
    avutil.av_frame_unref(frame);
  }
  return !failed;
}

// The frame's time (frame_pts) and where the packet clock goes next.
void TCustomFFmpeg::TimeDecodedFrame(TAVInputStream& AInput, const AVFrame* AFrame) {
  AInput.pts = AInput.next_pts;
  const int64_t best = ToUS(AFrame->best_effort_timestamp, AInput.st->time_base);
  AInput.frame_pts = best != AV_NOPTS_VALUE ? best : AInput.pts;
  // Where the input's times went back, a picture or sound frame goes on from
  // where the one before it ended unless its own time fits there.
  const bool wentBack = FState->files[static_cast<size_t>(AInput.file_index)].went_back;
  if (AInput.dec->codec_type == AVMEDIA_TYPE_VIDEO) {
    // A picture without a time of its own (a stream stamped on some
    // packets only) follows the picture before it: the packet clock
    // runs in decoding order, behind the pictures by the decoder's delay.
    if (best == AV_NOPTS_VALUE && AInput.picture_end != AV_NOPTS_VALUE) AInput.frame_pts = AInput.picture_end;
    const int64_t duration = PictureDuration(AInput.st, AFrame->repeat_pict);
    // The picture lasts its own duration where its packet gave one.
    const int64_t own = AFrame->pkt_duration > 0 ? ToUS(AFrame->pkt_duration, AInput.st->time_base) : 0;
    const int64_t length = own > 0 ? own : duration;
    if (wentBack) AInput.frame_pts = GoOnFrom(AInput.frame_pts, AInput.picture_end, length);
    AInput.picture_end = AddTimes(AInput.frame_pts, length);
    AInput.next_pts += duration;
    AInput.quality = static_cast<float>(AFrame->quality);
  } else if (AFrame->sample_rate > 0) {
    // Times that count bytes are right only where the frames have the
    // declared rate: the sound is timed by its samples from its first frame.
    if (CountsBytes(AInput.st) && AInput.frame_pts != AV_NOPTS_VALUE)
      AInput.frame_pts =
          SampleClockTime(AInput.sample_clock, AInput.frame_pts, AFrame->nb_samples, AFrame->sample_rate);
    const int64_t length = int64_t{1000000} * AFrame->nb_samples / AFrame->sample_rate;
    if (wentBack) AInput.frame_pts = GoOnFrom(AInput.frame_pts, AInput.sound_end, length);
    AInput.sound_end = AddTimes(AInput.frame_pts, length);
    AInput.next_pts += length;
  }
}

// The end of this input: filters with delay give their last pictures.
void TCustomFFmpeg::FlushVideoFilters(TAVInputStream& AInput) {
  TTranscodeState& S = *FState;
  for (auto& ost : S.ostreams)
    if (ost->graph && !ost->filter_closed && S.istreams[static_cast<size_t>(ost->source_index)].get() == &AInput)
      FilterVideo(*ost, AInput, nullptr);
}

int TCustomFFmpeg::DecodeSubtitle(TAVInputStream& AInput, const AVPacket* APacket) {
  AVCodecContext* dec = AInput.dec;
  if (!APacket && !(dec->codec->capabilities & AV_CODEC_CAP_DELAY)) return 0;
  AVPacket* empty = nullptr;
  if (!APacket) {
    empty = FState->copied.get();
    avcodec.av_packet_unref(empty);
  }
  AVSubtitle subtitle{};
  int got = 0;
  if (avcodec.avcodec_decode_subtitle2(dec, &subtitle, &got, const_cast<AVPacket*>(APacket ? APacket : empty)) < 0)
    return -1;
  if (!got) return 0;
  // Freed also when its output fails the run.
  const std::unique_ptr<AVSubtitle, void (*)(AVSubtitle*)> held(&subtitle,
                                                                 [](AVSubtitle* A) { avcodec.avsubtitle_free(A); });
  OutputSubtitle(AInput, subtitle, APacket ? APacket->pts : AV_NOPTS_VALUE);
  return 0;
}

void TCustomFFmpeg::EmulateRate(TAVInputStream& AInput) {
  if (!Frate_emu) return;
  const int64_t elapsed = NowMicroseconds() - AInput.start;
  if (AInput.pts > elapsed + 1000)
    std::this_thread::sleep_for(std::chrono::milliseconds((AInput.pts - elapsed) / 1000));
}

void TCustomFFmpeg::OutputFrame(TAVInputStream& AInput, AVFrame* AFrame) {
  AVFrame* frame = AFrame;
  const bool video = AInput.st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
  if (video) PreProcessVideoFrame(AInput, frame);
  EmulateRate(AInput);
  if (Fstart_time != 0 && AInput.frame_pts < Fstart_time) return;
  for (auto& ost : FState->ostreams) {
    if (!ost->encoding_needed || FState->istreams[static_cast<size_t>(ost->source_index)].get() != &AInput) continue;
    switch (ost->enc->codec_type) {
      case AVMEDIA_TYPE_AUDIO: DoAudioOut(*ost, AInput, frame); break;
      case AVMEDIA_TYPE_VIDEO:
        if (ost->graph) {
          FilterVideo(*ost, AInput, frame);
        } else {
          int size = 0;
          DoVideoOut(*ost, AInput, frame, size);
          if (!Fvstats_filename.empty() && size > 0) DoVideoStats(*ost, size);
        }
        break;
      default: throw FFmpegException(QStringLiteral("invalid codec_type"));
    }
  }
}

// Feeds a picture (null: the end) to the stream's filter graph and outputs
// every picture the graph gives.
void TCustomFFmpeg::FilterVideo(TAVOutputStream& AOutput, TAVInputStream& AInput, AVFrame* AFrame) {
  if (AOutput.filter_closed) return;
  if (AFrame) {
    if (AFrame->width != AOutput.graph_width || AFrame->height != AOutput.graph_height ||
        AFrame->format != AOutput.graph_format)
      RenewFilters(AOutput, AInput, AFrame);
    AFrame->pts = AInput.frame_pts;
    if (avfilter.av_buffersrc_add_frame_flags(AOutput.input_video_filter, AFrame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
      return;
  } else {
    // Closing the source cannot fail in a way that changes what follows: the sink is drained either way.
    (void)!avfilter.av_buffersrc_add_frame_flags(AOutput.input_video_filter, nullptr, 0);
    AOutput.filter_closed = true;
  }
  if (!AOutput.filtered) AOutput.filtered.reset(avutil.av_frame_alloc());
  AVFrame* picture = AOutput.filtered.get();
  const AVRational tb = avfilter.av_buffersink_get_time_base(AOutput.out_video_filter);
  const int64_t inputTime = AInput.frame_pts;
  while (avfilter.av_buffersink_get_frame_flags(AOutput.out_video_filter, picture, 0) >= 0) {
    if (picture->pts != AV_NOPTS_VALUE) AInput.frame_pts = ToUS(picture->pts, tb);
    int size = 0;
    DoVideoOut(AOutput, AInput, picture, size);
    if (!Fvstats_filename.empty() && size > 0) DoVideoStats(AOutput, size);
    avutil.av_frame_unref(picture);
  }
  AInput.frame_pts = inputTime;
}

void TCustomFFmpeg::OutputSubtitle(TAVInputStream& AInput, AVSubtitle& ASubtitle, int64_t APTS) {
  if (Fstart_time != 0 && AInput.pts < Fstart_time) return;
  for (auto& ost : FState->ostreams)
    if (ost->encoding_needed && FState->istreams[static_cast<size_t>(ost->source_index)].get() == &AInput)
      DoSubtitleOut(*ost, AInput, ASubtitle, APTS);
}

// ---- Copy ---------------------------------------------------------------------------

void TCustomFFmpeg::CopyPacket(TAVOutputStream& AOutput, TAVInputStream& AInput, const AVPacket* APacket) {
  if (AOutput.frame_number == 0 && !(APacket->flags & AV_PKT_FLAG_KEY) && !Fcopy_initial_nonkeyframes) return;
  AVPacket* out = FState->copied.get();
  avcodec.av_packet_unref(out);
  if (avcodec.av_packet_ref(out, APacket) < 0) throw FFmpegException(QStringLiteral("av_mallocz fail"));
  const AVRational tb = AInput.st->time_base;
  const int64_t start = avutil.av_rescale_q(Fstart_time, AV_TIME_BASE_Q, tb);
  out->pts = APacket->pts != AV_NOPTS_VALUE ? APacket->pts - start : AV_NOPTS_VALUE;
  out->dts = (APacket->dts != AV_NOPTS_VALUE ? APacket->dts : avutil.av_rescale_q(AInput.pts, AV_TIME_BASE_Q, tb)) - start;
  if (AInput.sample_clock.Start != AV_NOPTS_VALUE)  // sound timed by its samples
    out->pts = out->dts = avutil.av_rescale_q(AInput.pts, AV_TIME_BASE_Q, tb) - start;
  if (AOutput.st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE && !CutCopiedCueToOutputStart(out)) {
    avcodec.av_packet_unref(out);
    return;
  }
  if (AOutput.st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
    Faudio_size += out->size;
  } else if (AOutput.st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    Fvideo_size += out->size;
    ++AOutput.sync_opts;
  }
  WriteFrame(AOutput, out);
  ++AOutput.frame_number;
}

// ---- Encoding and writing ---------------------------------------------------------------

int TCustomFFmpeg::EncodeAndWrite(TAVOutputStream& AOutput, const AVFrame* AFrame) {
  AVCodecContext* enc = AOutput.enc;
  TOutputStreamSetup& setup = *AOutput.setup;
  const bool video = enc->codec_type == AVMEDIA_TYPE_VIDEO;
  const QString failure = video ? QStringLiteral("Video encoding failed") : QStringLiteral("Audio encoding failed");
  if (setup.EncoderDrained) return 0;
  int ret = avcodec.avcodec_send_frame(enc, AFrame);
  if (ret < 0) throw FFmpegException(failure);
  if (!AFrame) setup.EncoderDrained = true;
  AVPacket* pkt = FState->encoded.get();
  int total = 0;
  for (;;) {
    ret = avcodec.avcodec_receive_packet(enc, pkt);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
    if (ret < 0) throw FFmpegException(failure);
    total += pkt->size;
    size_t statsSize = 0;
    if (const uint8_t* stats = avcodec.av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &statsSize);
        stats && statsSize >= 6) {
      setup.CodedQuality = static_cast<int>(AV_RL32(stats));
      setup.CodedPictType = stats[4];
      const int errors = std::min<int>(stats[5], 4);
      for (int i = 0; i < errors && statsSize >= static_cast<size_t>(8 + 8 * (i + 1)); ++i)
        setup.CodedError[i] = AV_RL64(stats + 8 + 8 * i);
    }
    if (video) {
      Fvideo_size += pkt->size;
      if (setup.LogFile && enc->stats_out)
        libc.fwrite(enc->stats_out, 1, std::strlen(enc->stats_out), setup.LogFile.get());
    } else {
      Faudio_size += pkt->size;
    }
    WriteFrame(AOutput, pkt);
  }
  return total;
}

void TCustomFFmpeg::FlushEncoders() {
  TTranscodeState& S = *FState;
  const size_t count = FJoinMode ? static_cast<size_t>(S.first_file_streams) : S.ostreams.size();
  for (size_t n = 0; n < count; ++n) {
    TAVOutputStream& ost = *S.ostreams[n];
    if (!ost.encoding_needed) continue;
    switch (ost.enc->codec_type) {
      case AVMEDIA_TYPE_AUDIO:
        EncodeAudioFifo(ost, true);
        EncodeAndWrite(ost, nullptr);
        break;
      case AVMEDIA_TYPE_VIDEO: EncodeAndWrite(ost, nullptr); break;
      default: break;
    }
  }
}

// Passes a packet (in the stream's packet time base; the call takes its
// reference) through the stream's bitstream filters to the muxer.
void TCustomFFmpeg::WriteFrame(TAVOutputStream& AOutput, AVPacket* APacket) {
  TOutputStreamSetup& setup = *AOutput.setup;
  if (setup.Filters.empty()) {
    WriteToMuxer(AOutput, APacket, setup.PacketTimeBase);
    return;
  }
  // Each filter takes what the one before gave; a filter that fails lets the
  // packet pass as it was.
  std::vector<TAVPacketPtr> current;
  current.emplace_back(avcodec.av_packet_alloc());
  if (!current.back()) throw FFmpegException(QStringLiteral("av_mallocz fail"));
  avcodec.av_packet_move_ref(current.back().get(), APacket);
  for (const TAVBSFContextPtr& filter : setup.Filters) {
    std::vector<TAVPacketPtr> next;
    for (TAVPacketPtr& packet : current) {
      const int ret = avcodec.av_bsf_send_packet(filter.get(), packet.get());
      if (ret < 0) {
        const QString text = FormatAVError(
            Format("%s failed for stream %d, codec %s", filter->filter->name, AOutput.st->index,
                   setup.StreamCopy || !AOutput.enc->codec ? "copy" : AOutput.enc->codec->name),
            ret);
        if (Fexit_on_error) throw FFmpegException(text);
        Log(llError, text);
        next.push_back(std::move(packet));
        continue;
      }
      for (;;) {
        TAVPacketPtr out(avcodec.av_packet_alloc());
        if (!out || avcodec.av_bsf_receive_packet(filter.get(), out.get()) < 0) break;
        next.push_back(std::move(out));
      }
    }
    current = std::move(next);
  }
  const AVRational tb = setup.Filters.back()->time_base_out;
  for (TAVPacketPtr& packet : current) WriteToMuxer(AOutput, packet.get(), tb);
}

void TCustomFFmpeg::WriteToMuxer(TAVOutputStream& AOutput, AVPacket* APacket, AVRational ATimeBase) {
  // Nothing is written past the file size limit, the encoders' last frames
  // neither, nor to an output that a stop cut.
  if (SizeLimitReached(AOutput.file_index) || OutputCut(AOutput.file_index)) {
    avcodec.av_packet_unref(APacket);
    return;
  }
  AVFormatContext* oc = Foutput_files[static_cast<size_t>(AOutput.file_index)].get();
  TOutputStreamSetup& setup = *AOutput.setup;
  AVStream* st = AOutput.st;
  APacket->stream_index = st->index;
  avcodec.av_packet_rescale_ts(APacket, ATimeBase, st->time_base);
  if (!(oc->oformat->flags & AVFMT_NOTIMESTAMPS)) {
    // The muxers refuse times that do not increase; where the input's times
    // (copied streams, joined inputs) go back, they are moved forward.
    if (APacket->dts != AV_NOPTS_VALUE && setup.LastDts != AV_NOPTS_VALUE) {
      const int64_t least = setup.LastDts + ((oc->oformat->flags & AVFMT_TS_NONSTRICT) ? 0 : 1);
      if (APacket->dts < least) {
        Log(llVerbose, Format("Non-increasing time stamp %lld in output stream #%d.%d, changed to %lld",
                              static_cast<long long>(APacket->dts), FJoinMode ? 0 : AOutput.file_index, st->index,
                              static_cast<long long>(least)));
        if (APacket->pts != AV_NOPTS_VALUE && APacket->pts >= APacket->dts)
          APacket->pts = std::max(APacket->pts, least);
        APacket->dts = least;
      }
    }
    if (APacket->pts != AV_NOPTS_VALUE && APacket->dts != AV_NOPTS_VALUE && APacket->pts < APacket->dts)
      APacket->pts = APacket->dts;
    if (APacket->dts != AV_NOPTS_VALUE) setup.LastDts = APacket->dts;
  }
  // The packet that would take the file past the size limit cuts it there.
  if (const TOutputFileSetup* file = Foutput_setup[static_cast<size_t>(AOutput.file_index)].get();
      file && file->Budget && !file->Budget->Admit(APacket)) {
    avcodec.av_packet_unref(APacket);
    return;
  }
  const int64_t time = APacket->pts != AV_NOPTS_VALUE ? APacket->pts : APacket->dts;
  if (time != AV_NOPTS_VALUE)
    setup.EndTime = std::max(setup.EndTime, static_cast<double>(time + std::max<int64_t>(APacket->duration, 0)) *
                                                st->time_base.num / st->time_base.den);
  ++setup.WrittenFrames;
  const int ret = avformat.av_interleaved_write_frame(oc, APacket);
  if (ret < 0 && !CutByStop(AOutput.file_index, ret))
    throw FFmpegException(FormatAVError(QStringLiteral("av_interleaved_write_frame()"), ret));
}
