#include "SizeBudget.h"

#include "runtime/FFmpegLogger.h"
#include "runtime/FFmpegStubs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <numeric>
#include <string_view>
#include <utility>

namespace {

// What each container adds to the payload it is given, as bounds. The first
// packet of each stream, the header and the closing of a file are measured
// by the trial; these rows bound the rest.
constexpr TContainerFraming Framings[] = {
    // A sample's entries in the closing sample tables: size 4, duration 8,
    // composition offset 8, sync sample 4, a chunk of its own 12 + 8.
    {.Muxers = "mov,mp4,3gp,3g2,ipod,psp,ismv,f4v", .PerPacket = 44},
    // A chunk's header 8 and pad byte, its entry in the closing index 16 and
    // in the standard index of a file past 1 GiB 8; an empty chunk for each
    // tick a picture's time skips.
    {.Muxers = "avi", .PerPacket = 33, .GapChunk = 32},
    // A block's header 13, or a group's with its duration and reference 24;
    // a cluster and its cue point where a key picture may start one; the
    // clusters and cue points of a file without pictures, at most one in
    // five seconds.
    {.Muxers = "matroska,webm", .PerPacket = 24, .PerVideoKey = 64, .PerSecond = 16},
    // A tag's header 11, its size 4 and the codec's bytes 5; a key
    // picture's entry of the key-frame index 18.
    {.Muxers = "flv", .PerPacket = 20, .PerVideoKey = 18},
    // A tag's header 6, the frame's number 4, the sound block's 4 and the
    // frame's end 2.
    {.Muxers = "swf", .PerPacket = 16},
    // A packet of 188 bytes for each 184 of payload, a packet's header 19 and
    // clock 8 (in packets: 28), the last packet's stuffing 188 (sound: for
    // each packet it gathers); the program tables (two packets) every tenth
    // of a second, the service table every half second.
    {.Muxers = "mpegts",
     .PerPacket = 216,
     .PayloadPart = 46,
     .PerSecond = 4136,
     .MuxRate = true,
     .GatheredSound = 188},
    // Packs of 2048 bytes (the Video CDs' 2324), each of one stream, with
    // its pack, system and packet headers; a DVD's key picture starts a pack
    // after a navigation pack; a Video CD is padded to 75 sectors a second
    // from the packets' times with the muxer's preload.
    {.Muxers = "mpeg,vob", .Block = 2048, .BlockHead = 64, .StreamBlocks = true},
    {.Muxers = "dvd", .PerVideoKey = 4096, .Block = 2048, .BlockHead = 64, .StreamBlocks = true},
    {.Muxers = "svcd", .Block = 2324, .BlockHead = 64, .StreamBlocks = true},
    {.Muxers = "vcd", .Block = 2324, .BlockHead = 64, .PadRate = 2324 * 75, .StreamBlocks = true},
    // Data packets of 3200 bytes, each with its header 14, a continued
    // payload's header 17 and a rest too small for another 18; a sound
    // payload that does not fit the rest starts the next packet; a payload's
    // header 17; an index entry a second.
    {.Muxers = "asf,asf_stream",
     .PerPacket = 17,
     .PerSecond = 8,
     .Block = 3200,
     .BlockHead = 50,
     .WholeSound = true},
    // Pages: a lacing byte a 255 bytes and one for the packet, a page's
    // header 27 for each packet and each 65025 bytes.
    {.Muxers = "ogg,oga,ogv,spx,opus", .PerPacket = 29, .PayloadPart = 230},
    // A frame header of 7 bytes (9 with its check) where the encoder gives
    // the bare frame.
    {.Muxers = "adts", .PerPacket = 9},
    // A pad byte after an odd-sized sound chunk.
    {.Muxers = "wav,w64,rf64,aiff", .EndSlack = 1},
    {.Muxers = "mp3,mp2,ac3,eac3,flac,amr,gif,h264,hevc,m4v,mjpeg,mpeg1video,mpeg2video,rawvideo"},
    // Any other muxer: a generous guess; the closed file is checked too.
    {.Muxers = nullptr, .PerPacket = 64, .PayloadPart = 16},
};

bool Names(const char* AList, std::string_view AName) {
  std::string_view list(AList);
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (list.substr(0, comma) == AName) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

int64_t CeilDiv(int64_t A, int64_t B) { return B > 0 ? (A + B - 1) / B : A; }

// ---- The trial muxer's file ----------------------------------------------------------

// A file in memory that the trial writes, seeks in and reads back.
struct TMemoryFile {
  std::vector<uint8_t> Data;
  int64_t Position = 0;
};

int MemoryRead(void* AFile, uint8_t* ABuffer, int ASize) {
  auto& file = *static_cast<TMemoryFile*>(AFile);
  const int64_t left = static_cast<int64_t>(file.Data.size()) - file.Position;
  if (left <= 0) return AVERROR_EOF;
  const int n = static_cast<int>(std::min<int64_t>(ASize, left));
  std::memcpy(ABuffer, file.Data.data() + file.Position, static_cast<size_t>(n));
  file.Position += n;
  return n;
}

int MemoryWrite(void* AFile, uint8_t* ABuffer, int ASize) {
  auto& file = *static_cast<TMemoryFile*>(AFile);
  const size_t end = static_cast<size_t>(file.Position) + static_cast<size_t>(ASize);
  if (end > file.Data.size()) file.Data.resize(end);
  std::memcpy(file.Data.data() + file.Position, ABuffer, static_cast<size_t>(ASize));
  file.Position += ASize;
  return ASize;
}

int64_t MemorySeek(void* AFile, int64_t AOffset, int AWhence) {
  auto& file = *static_cast<TMemoryFile*>(AFile);
  const auto size = static_cast<int64_t>(file.Data.size());
  int64_t position = AOffset;
  switch (AWhence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size;
    case SEEK_SET: break;
    case SEEK_CUR: position += file.Position; break;
    case SEEK_END: position += size; break;
    default: return AVERROR(EINVAL);
  }
  if (position < 0) return AVERROR(EINVAL);
  file.Position = position;
  return position;
}

int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

struct TAVIOContextFree {
  void operator()(AVIOContext* A) const {
    avutil.av_freep(&A->buffer);
    avformat.avio_context_free(&A);
  }
};
using TAVIOContextPtr = std::unique_ptr<AVIOContext, TAVIOContextFree>;

// ---- The trial muxer -----------------------------------------------------------------

// The output's muxer once more, with the output's settings, streams, tags
// and chapters, writing into memory; it opens no file.
class TTrialMuxer {
public:
  bool Open(const AVFormatContext* AOutput, const AVDictionary* AOptions);
  bool Write(const AVPacket* APacket, AVRational ATimeBase);
  // The bytes of the closed file; -1 when the muxer failed.
  int64_t Close();

private:
  bool CopyStreams(const AVFormatContext* AOutput);
  bool CopyChapters(const AVFormatContext* AOutput);

  TMemoryFile FFile;
  TAVIOContextPtr FIO;
  TAVFormatContextPtr FContext;  // freed before FIO, which it uses
};

bool TTrialMuxer::Open(const AVFormatContext* AOutput, const AVDictionary* AOptions) {
  AVFormatContext* raw = nullptr;
  if (avformat.avformat_alloc_output_context2(&raw, AOutput->oformat, nullptr, nullptr) < 0 || !raw) return false;
  FContext.reset(raw);
  if (avutil.av_opt_copy(raw, AOutput) < 0 || avutil.av_dict_copy(&raw->metadata, AOutput->metadata, 0) < 0 ||
      !CopyStreams(AOutput) || !CopyChapters(AOutput))
    return false;
  raw->io_open = RefuseOpen;
  constexpr int BufferSize = 32768;
  auto* buffer = static_cast<unsigned char*>(avutil.av_malloc(BufferSize));
  if (!buffer) return false;
  // As the output: a pipe's muxer writes what it cannot seek back to fill in.
  const bool seekable = AOutput->pb && (AOutput->pb->seekable & AVIO_SEEKABLE_NORMAL);
  FIO.reset(avformat.avio_alloc_context(buffer, BufferSize, 1, &FFile, MemoryRead, MemoryWrite,
                                        seekable ? MemorySeek : nullptr));
  if (!FIO) {
    avutil.av_free(buffer);
    return false;
  }
  FIO->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
  raw->pb = FIO.get();
  AVDictionary* options = nullptr;
  avutil.av_dict_copy(&options, AOptions, 0);
  const int ret = avformat.avformat_write_header(raw, &options);
  avutil.av_dict_free(&options);
  return ret >= 0;
}

bool TTrialMuxer::CopyStreams(const AVFormatContext* AOutput) {
  for (unsigned i = 0; i < AOutput->nb_streams; ++i) {
    const AVStream* st = AOutput->streams[i];
    AVStream* copy = avformat.avformat_new_stream(FContext.get(), nullptr);
    if (!copy || avcodec.avcodec_parameters_copy(copy->codecpar, st->codecpar) < 0) return false;
    copy->id = st->id;
    copy->time_base = st->time_base;
    copy->avg_frame_rate = st->avg_frame_rate;
    copy->r_frame_rate = st->r_frame_rate;
    copy->sample_aspect_ratio = st->sample_aspect_ratio;
    copy->disposition = st->disposition;
    if (avutil.av_dict_copy(&copy->metadata, st->metadata, 0) < 0) return false;
    for (int k = 0; k < st->nb_side_data; ++k) {
      const AVPacketSideData& data = st->side_data[k];
      uint8_t* to = avformat.av_stream_new_side_data(copy, data.type, data.size);
      if (!to) return false;
      std::memcpy(to, data.data, data.size);
    }
  }
  return true;
}

bool TTrialMuxer::CopyChapters(const AVFormatContext* AOutput) {
  for (unsigned i = 0; i < AOutput->nb_chapters; ++i) {
    const AVChapter* from = AOutput->chapters[i];
    auto* chapter = static_cast<AVChapter*>(avutil.av_mallocz(sizeof(AVChapter)));
    if (!chapter) return false;
    chapter->id = from->id;
    chapter->time_base = from->time_base;
    chapter->start = from->start;
    chapter->end = from->end;
    if (avutil.av_dict_copy(&chapter->metadata, from->metadata, 0) < 0 ||
        avutil.av_dynarray_add_nofree(&FContext->chapters, reinterpret_cast<int*>(&FContext->nb_chapters), chapter) < 0) {
      avutil.av_dict_free(&chapter->metadata);
      avutil.av_free(chapter);
      return false;
    }
  }
  return true;
}

bool TTrialMuxer::Write(const AVPacket* APacket, AVRational ATimeBase) {
  TAVPacketPtr packet(avcodec.av_packet_alloc());
  if (!packet || avcodec.av_packet_ref(packet.get(), APacket) < 0) return false;
  avcodec.av_packet_rescale_ts(packet.get(), ATimeBase, FContext->streams[packet->stream_index]->time_base);
  return avformat.av_interleaved_write_frame(FContext.get(), packet.get()) >= 0;
}

int64_t TTrialMuxer::Close() {
  if (avformat.av_write_trailer(FContext.get()) < 0) return -1;
  avformat.avio_flush(FIO.get());
  return static_cast<int64_t>(FFile.Data.size());
}

}  // namespace

const TContainerFraming& ContainerFraming(const char* AMuxer) {
  const std::string_view name(AMuxer ? AMuxer : "");
  for (const TContainerFraming& row : Framings)
    if (!row.Muxers || Names(row.Muxers, name)) return row;
  return Framings[std::size(Framings) - 1];
}

TSizeBudget::TSizeBudget(const AVFormatContext* AOutput, const AVDictionary* AOptions, int64_t ALimit)
    : FOutput(AOutput), FLimit(ALimit), FFraming(ContainerFraming(AOutput->oformat->name)) {
  AVDictionary* options = nullptr;
  avutil.av_dict_copy(&options, AOptions, 0);
  FOptions.reset(options);
  FHasFirst.assign(AOutput->nb_streams, false);
  FCount.Gathered.resize(AOutput->nb_streams);
  FCount.NextChunk.resize(AOutput->nb_streams);
  FCount.More.resize(AOutput->nb_streams);
  FTrial = !(AOutput->oformat->flags & AVFMT_NOFILE) && AOutput->pb;
  FCount.Fixed = AOutput->pb ? std::max<int64_t>(avformat.avio_seek(AOutput->pb, 0, SEEK_CUR), 0) : 0;
  void* muxer = AOutput->priv_data;
  const auto option = [muxer](const char* AName) {
    int64_t value = 0;
    return muxer && avutil.av_opt_get_int(muxer, AName, 0, &value) >= 0 ? value : int64_t{0};
  };
  // The block size the muxer was given: its own option, or the context's.
  if (FFraming.Block > 0) {
    FBlock = option("packet_size");
    if (FBlock <= 0) FBlock = AOutput->packet_size > 0 ? AOutput->packet_size : FFraming.Block;
  }
  if (FFraming.MuxRate && option("muxrate") > 1) FPaddedRate = CeilDiv(option("muxrate"), 8);
  if (FFraming.PadRate > 0) {
    int64_t streams = 0;
    for (unsigned i = 0; i < AOutput->nb_streams; ++i) streams += AOutput->streams[i]->codecpar->bit_rate / 8;
    FPadding = std::max<int64_t>(FFraming.PadRate - streams, 0);
    FPaddingFrom = static_cast<double>(std::max<int64_t>(option("preload"), 0)) / 1e6;
  }
  if (FFraming.GatheredSound > 0) {
    // As the muxer rounds it: whole packets of 184 bytes with a header of 14.
    constexpr int64_t Payload = 184, Header = 14;
    FGatherBytes = (option("pes_payload_size") + Header + Payload - 1) / Payload * Payload - Header;
    FGatherDelay = std::max(AOutput->max_delay, 0) / 2e6;
  }
}

double TSizeBudget::PacketTime(const AVPacket* APacket) const {
  const int64_t time = APacket->dts != AV_NOPTS_VALUE ? APacket->dts : APacket->pts;
  if (time == AV_NOPTS_VALUE) return NAN;
  const AVRational tb = FOutput->streams[APacket->stream_index]->time_base;
  return static_cast<double>(time) * tb.num / tb.den;
}

bool TSizeBudget::IsSound(const AVPacket* APacket) const {
  return FOutput->streams[APacket->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
}

int64_t TSizeBudget::PacketBytes(const AVPacket* APacket, TCount& ACount) const {
  const auto stream = static_cast<size_t>(APacket->stream_index);
  const AVCodecParameters* par = FOutput->streams[stream]->codecpar;
  int64_t bytes = APacket->size + FFraming.PerPacket;
  if (FFraming.PayloadPart > 0) bytes += CeilDiv(APacket->size, FFraming.PayloadPart);
  if (par->codec_type == AVMEDIA_TYPE_VIDEO && (APacket->flags & AV_PKT_FLAG_KEY)) bytes += FFraming.PerVideoKey;
  if (FFraming.GatheredSound > 0 && par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_OPUS)
    bytes += GatheredBytes(APacket, ACount.Gathered[stream]) - FFraming.PerPacket;
  if (FFraming.GapChunk > 0 && par->block_align == 0) bytes += GapChunks(APacket, ACount) * FFraming.GapChunk;
  return bytes;
}

// The muxer counts a stream's chunks and fills its decoding times up to the
// packet's with empty ones (not before the first). The times it sees are
// moved on so that none is negative: by at most the least time given.
int64_t TSizeBudget::GapChunks(const AVPacket* APacket, TCount& ACount) const {
  if (APacket->dts == AV_NOPTS_VALUE) return 0;
  int64_t& next = ACount.NextChunk[static_cast<size_t>(APacket->stream_index)];
  if (next == OneChunk) {
    const AVRational tb = FOutput->streams[APacket->stream_index]->time_base;
    const double shift = std::isnan(ACount.First) ? 0 : std::max(-ACount.First, 0.0);
    next = 1 - static_cast<int64_t>(std::ceil(shift * tb.den / tb.num));
  }
  const int64_t gap = std::max<int64_t>(APacket->dts - next, 0);
  next = std::max(next, APacket->dts) + 1;
  return gap;
}

// Gathered as the muxer gathers: into the open packet while it has room and
// the delay allows (its framing is counted), else into a new one (framed
// once); a larger one goes alone.
int64_t TSizeBudget::GatheredBytes(const AVPacket* APacket, TGathered& AGathered) const {
  const double time = PacketTime(APacket);
  const bool joins = AGathered.Bytes > 0 && AGathered.Bytes + APacket->size <= FGatherBytes &&
                     !(time - AGathered.Time >= FGatherDelay);
  if (!joins) {
    AGathered = APacket->size > FGatherBytes ? TGathered{} : TGathered{APacket->size, time, false};
    return FFraming.PerPacket;
  }
  AGathered.Bytes += APacket->size;
  return std::exchange(AGathered.Trial, false) ? FFraming.GatheredSound : 0;
}

int64_t TSizeBudget::FirstPacketBound(const AVPacket* APacket) const {
  // A stream's own boxes, headers or tables in the closing, its last block,
  // and the codec's setup.
  constexpr int StreamBytes = 1024;
  TCount none;
  none.Gathered.resize(FOutput->nb_streams);
  none.NextChunk.assign(FOutput->nb_streams, APacket->dts != AV_NOPTS_VALUE ? APacket->dts : 0);
  return PacketBytes(APacket, none) + StreamBytes + FBlock +
         FOutput->streams[APacket->stream_index]->codecpar->extradata_size;
}

int64_t TSizeBudget::TrialBytes(const AVPacket* APacket) const {
  const TQuietLibraryLines quiet;
  TTrialMuxer trial;
  if (!trial.Open(FOutput, FOptions.get())) return -1;
  for (const TAVPacketPtr& first : FFirsts)
    if (!trial.Write(first.get(), FOutput->streams[first->stream_index]->time_base)) return -1;
  if (!trial.Write(APacket, FOutput->streams[APacket->stream_index]->time_base)) return -1;
  return trial.Close();
}

int64_t TSizeBudget::Projected(const TCount& ACount) const {
  int64_t blocks = std::accumulate(ACount.More.begin(), ACount.More.end(), int64_t{0});
  if (FBlock > FFraming.BlockHead) {
    int64_t usable = FBlock - FFraming.BlockHead;
    // A block wastes less than the sound packet that did not fit its rest,
    // and holds at least half its room.
    if (FFraming.WholeSound) usable = std::max(usable - ACount.LargestSound, usable / 2);
    if (FFraming.StreamBlocks) {
      blocks = 0;
      for (const int64_t more : ACount.More) blocks += CeilDiv(more, usable) * FBlock;
    } else {
      blocks = CeilDiv(blocks, usable) * FBlock;
    }
  }
  const double span = std::isnan(ACount.First) ? 0 : std::max(ACount.Last - ACount.First, 0.0);
  const auto inTime = [span](int64_t APerSecond) { return static_cast<int64_t>(std::ceil(APerSecond * span)); };
  // Padding counts from time 0 (the times moved on so that none is negative).
  const double end = std::isnan(ACount.First) ? 0 : std::max(ACount.Last, 0.0) + std::max(-ACount.First, 0.0);
  const auto padding = static_cast<int64_t>(std::ceil(FPadding * (end + FPaddingFrom)));
  return ACount.Fixed + FFraming.EndSlack + inTime(FFraming.PerSecond) + std::max(blocks, inTime(FPaddedRate)) +
         padding;
}

bool TSizeBudget::Admit(const AVPacket* APacket) {
  if (FCut) return false;
  const auto stream = static_cast<size_t>(APacket->stream_index);
  if (stream >= FHasFirst.size()) return !(FCut = true);
  const bool first = !FHasFirst[stream];
  TCount next = FCount;
  if (const double time = PacketTime(APacket); !std::isnan(time)) {
    next.First = std::isnan(next.First) ? time : std::min(next.First, time);
    next.Last = std::isnan(next.Last) ? time : std::max(next.Last, time);
  }
  if (IsSound(APacket)) next.LargestSound = std::max<int64_t>(next.LargestSound, APacket->size + FFraming.PerPacket);
  if (!first) {
    next.More[stream] += PacketBytes(APacket, next);
  } else if (const int64_t trial = FTrial ? TrialBytes(APacket) : -1; trial >= 0) {
    next.Fixed = trial;
    next.Gathered[stream] = {APacket->size, PacketTime(APacket), true};
    next.NextChunk[stream] = OneChunk;
  } else {
    FTrial = false;
    next.Fixed += FirstPacketBound(APacket);
    next.NextChunk[stream] = OneChunk;
  }
  int64_t bytes = Projected(next);
  // What already reached the file, should the bounds fall short of it.
  if (FOutput->pb) bytes = std::max(bytes, avformat.avio_seek(FOutput->pb, 0, SEEK_CUR) + APacket->size);
  if (bytes > FLimit) return !(FCut = true);
  if (first) {
    TAVPacketPtr copy(avcodec.av_packet_alloc());
    if (copy && avcodec.av_packet_ref(copy.get(), APacket) >= 0) FFirsts.push_back(std::move(copy));
    else FTrial = false;
    FHasFirst[stream] = true;
  }
  FCount = std::move(next);
  return true;
}
