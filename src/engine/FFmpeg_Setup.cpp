// The set-up of a conversion: the tables of input and output streams, which
// input stream feeds which output stream, copy or encode, the encoders and
// decoders, metadata and chapters, bitstream filters, the output files and
// their headers; and the end of a conversion (closing codecs, freeing the
// tables).
#include "FFmpegPrivate.h"

#include "EncoderFiles.h"

#include "runtime/FFmpegLoader.h"
#include "runtime/FilterFiles.h"
#include "runtime/MyUtils.h"
#include "runtime/UnicodeProtocol.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>

using namespace ffmpeg_private;

namespace {

QByteArray TypeName(int AType) { return MediaTypeName(AType).toUtf8(); }

// A copied stream's tag: the input's where the container takes it for the
// same codec, else the container's own (0).
uint32_t CopiedCodecTag(const AVOutputFormat* AFormat, const AVCodecParameters* AInput) {
  // The input's tag is kept when the container has no tag table, when its table maps that tag back
  // to the same codec, or when the table has no tag of its own for the codec.
  unsigned int containerTag = 0;
  if (!AFormat->codec_tag || avformat.av_codec_get_id(AFormat->codec_tag, AInput->codec_tag) == AInput->codec_id ||
      !avformat.av_codec_get_tag2(AFormat->codec_tag, AInput->codec_id, &containerTag))
    return AInput->codec_tag;
  // Zero leaves the choice of tag to the muxer.
  return 0;
}

}  // namespace

void TCustomFFmpeg::Transcode() {
  // Each run starts from a fresh state, so no stream table survives from an earlier run.
  FState = std::make_unique<TTranscodeState>();
  try {
    BuildInputStreamTable();
    BuildOutputStreamTable();
    OpenEncoders();
    OpenDecoders();
    InitInputPts();
    ApplyMetadataMaps();
    CopyAllChapters();
    InitBitstreamFilters();
    // When a stop ends the creation of the outputs, no headers are written and no packets are
    // read, but the tables are still freed below.
    if (CreateOutputFilesUnlessStopped()) {
      WriteHeaders();
      DumpStreamMapping();
      RunPacketLoop();
      // This check runs after the packet loop, because a component may have skipped the refused
      // file and carried on reading.
      FailIfRefused();
    }
  } catch (...) {
    // The tables are freed on the failure path too, and the exception goes on to the caller.
    FreeTranscodeTables();
    throw;
  }
  FreeTranscodeTables();
}

// A file the guard refused fails the run, whatever the component that
// opened it did with the error (a playlist reader skips a part it cannot
// open and reads on).
void TCustomFFmpeg::FailIfRefused() const {
  if (FFileGuard.Refused()) throw FFmpegException(FFileGuard.Refusal());
}

void TCustomFFmpeg::RaiseAfterDump(const QString& AMessage) {
  // The mapping is dumped before the error, so the log shows how far the set-up got. This method
  // never returns normally, and callers rely on that.
  DumpStreamMapping();
  Log(llError, AMessage);
  throw FFmpegException(AMessage);
}

// ---- Tables ---------------------------------------------------------------------------

void TCustomFFmpeg::BuildInputStreamTable() {
  TTranscodeState& S = *FState;
  S.files.resize(static_cast<size_t>(Fnb_input_files));
  for (int i = 0; i < Fnb_input_files; ++i) {
    AVFormatContext* ic = Finput_files[static_cast<size_t>(i)].get();
    TAVInputFile& file = S.files[static_cast<size_t>(i)];
    // ist_index is the offset of the file's first stream in the flat istreams table. If file 0 has
    // 2 streams, file 1 gets ist_index 2, and its stream 1 is istreams[3].
    file.ist_index = static_cast<int>(S.istreams.size());
    file.nb_streams = static_cast<int>(ic->nb_streams);
    file.size = Finput_file_sizes[static_cast<size_t>(i)];  // as it was when the input was opened
    file.start = Finput_starts[static_cast<size_t>(i)];
    // The gap is measured against the size recorded at open time, not the file's current size.
    file.longest_gap = LongestGap(ic, file.size, Fdts_delta_threshold);
    for (unsigned j = 0; j < ic->nb_streams; ++j) {
      auto ist = std::make_unique<TAVInputStream>();
      ist->st = ic->streams[j];
      ist->file_index = i;
      ist->index = static_cast<int>(j);
      // Under rate emulation each stream remembers when reading started.
      if (Frate_emu) ist->start = NowMicroseconds();
      S.istreams.push_back(std::move(ist));
    }
  }
  // One no_packet flag per input file.
  S.no_packet.assign(static_cast<size_t>(Fnb_input_files), false);
  FDecoderContexts.clear();
  // One empty decoder slot per input stream, indexed like istreams. Clearing first drops any
  // contexts left from an earlier run.
  FDecoderContexts.resize(S.istreams.size());
}

void TCustomFFmpeg::BuildOutputStreamTable() {
  TTranscodeState& S = *FState;
  size_t nb_ostreams = 0;
  for (int i = 0; i < Fnb_output_files; ++i) {
    AVFormatContext* oc = Foutput_files[static_cast<size_t>(i)].get();
    // An output file without streams fails the set-up, after its format has been dumped.
    if (oc->nb_streams == 0) {
      avformat.av_dump_format(oc, i, oc->url, 1);
      throw FFmpegException(NoStreamMessage(i));
    }
    nb_ostreams += oc->nb_streams;
  }
  // In join mode only the first output file's streams are encoded, filtered and given headers.
  // This count marks where they end in ostreams.
  S.first_file_streams = static_cast<int>(Foutput_files[0]->nb_streams);
  // The order matters: the maps are checked before any records exist, every record exists before
  // mapping, and mapping is done before the codecs because they need each source_index.
  CheckStreamMaps(nb_ostreams);
  for (int k = 0; k < Fnb_output_files; ++k) AddOutputStreamRecords(k);
  MapOutputStreams();
  SetupOutputCodecs();
}

// An output of a format that takes sound, for inputs without sound, says so.
QString TCustomFFmpeg::NoStreamMessage(int AFile) const {
  // The setup pointer may be null, so it is checked before SoundMissing is read.
  const TOutputFileSetup* setup = Foutput_setup[static_cast<size_t>(AFile)].get();
  if (setup && setup->SoundMissing && Fnb_input_files > 0)
    return Format("%s has no sound to convert", InputFileName(0).toUtf8().constData());
  return Format("Output file #%d does not contain any stream", AFile);
}

// "-map": one per output stream, each naming an input stream and a sync stream that exist.
void TCustomFFmpeg::CheckStreamMaps(size_t AOutputStreams) const {
  // When any map is given, there must be exactly one per output stream. With no maps at all the
  // streams are chosen automatically.
  if (Fnb_stream_maps > 0 && static_cast<size_t>(Fnb_stream_maps) != AOutputStreams)
    throw FFmpegException(QStringLiteral("Number of stream maps must match number of output streams"));
  // This checks that the file index is in range and that the stream index is in range within that
  // file.
  const auto exists = [&](int AFile, int AStream) {
    return AFile >= 0 && AFile < Fnb_input_files && AStream >= 0 &&
           AStream < static_cast<int>(Finput_files[static_cast<size_t>(AFile)]->nb_streams);
  };
  for (int i = 0; i < Fnb_stream_maps; ++i) {
    const TAVStreamMap& map = Fstream_maps[static_cast<size_t>(i)];
    if (!exists(map.file_index, map.stream_index))
      throw FFmpegException(Format("Could not find input stream #%d.%d", map.file_index, map.stream_index));
    if (!exists(map.sync_file_index, map.sync_stream_index))
      throw FFmpegException(Format("Could not find sync stream #%d.%d", map.sync_file_index, map.sync_stream_index));
  }
}

void TCustomFFmpeg::AddOutputStreamRecords(int AFile) {
  AVFormatContext* oc = Foutput_files[static_cast<size_t>(AFile)].get();
  TOutputFileSetup* setup = Foutput_setup[static_cast<size_t>(AFile)].get();
  for (unsigned i = 0; i < oc->nb_streams; ++i) {
    // Each output stream needs a matching setup entry. A missing entry fails the run instead of
    // leaving a record without settings.
    if (!setup || i >= setup->Streams.size())
      throw FFmpegException(Format("Output stream #%d.%d was not set up", AFile, i));
    auto ost = std::make_unique<TAVOutputStream>();
    ost->file_index = AFile;
    ost->index = static_cast<int>(i);
    ost->st = oc->streams[i];
    // ost->setup points into setup->Streams and stays valid only while that vector is not resized.
    // The encoder context is borrowed from the setup's Codec.
    ost->setup = &setup->Streams[i];
    ost->enc = ost->setup->Codec.get();
    FState->ostreams.push_back(std::move(ost));
  }
}

void TCustomFFmpeg::MapOutputStreams() {
  TTranscodeState& S = *FState;
  for (size_t n = 0; n < S.ostreams.size(); ++n) {
    TAVOutputStream& ost = *S.ostreams[n];
    // n is the stream's place in ostreams, file after file. That is the order in which the maps
    // must be given.
    if (Fnb_stream_maps > 0)
      MapStreamExplicit(ost, static_cast<int>(n));
    else
      MapStreamAuto(ost, ost.file_index);
    TAVInputStream& source = *S.istreams[static_cast<size_t>(ost.source_index)];
    // A discard of 0 marks the input stream as used. PreferredUnusedStream takes only streams
    // whose discard is still 1.
    source.discard = 0;
    if (Fnb_stream_maps > 0) {
      const TAVStreamMap& map = Fstream_maps[n];
      // The sync stream is found through the sync file's ist_index offset, the same way the source
      // is.
      ost.sync_ist = S.istreams[static_cast<size_t>(S.files[static_cast<size_t>(map.sync_file_index)].ist_index +
                                                    map.sync_stream_index)]
                         .get();
    } else {
      // Without maps an output stream syncs to its own source.
      ost.sync_ist = &source;
    }
    ost.show_fps = true;
  }
}

void TCustomFFmpeg::MapStreamExplicit(TAVOutputStream& AOutput, int AN) {
  TTranscodeState& S = *FState;
  const TAVStreamMap& map = Fstream_maps[static_cast<size_t>(AN)];
  // File offset plus stream index gives the flat index. For example, map 1.0 with file 1 at
  // ist_index 2 gives istreams[2].
  AOutput.source_index = S.files[static_cast<size_t>(map.file_index)].ist_index + map.stream_index;
  const int inType = S.istreams[static_cast<size_t>(AOutput.source_index)]->st->codecpar->codec_type;
  const int outType = AOutput.st->codecpar->codec_type;
  // A mapping may not feed, for example, an audio input into a video output.
  if (inType != outType) {
    AVFormatContext* oc = Foutput_files[static_cast<size_t>(AOutput.file_index)].get();
    avformat.av_dump_format(oc, AOutput.file_index, oc->url, 1);
    throw FFmpegException(Format("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)", map.file_index,
                                 map.stream_index, TypeName(inType).constData(), AOutput.file_index, AOutput.index,
                                 TypeName(outType).constData()));
  }
}

void TCustomFFmpeg::MapStreamAuto(TAVOutputStream& AOutput, int AFile) {
  TTranscodeState& S = *FState;
  const AVMediaType type = AOutput.st->codecpar->codec_type;
  // A cover picture is no picture stream to convert.
  const auto ofType = [&](const TAVInputStream& AInput) {
    return AInput.st->discard != AVDISCARD_ALL && AInput.st->codecpar->codec_type == type &&
           !(type == AVMEDIA_TYPE_VIDEO && IsAttachedPicture(AInput.st));
  };
  // A subtitle stream takes one it can encode or store, where there is one.
  const auto fits = [&](const TAVInputStream& AInput) { return ofType(AInput) && SubtitleFits(AOutput, AInput); };
  // For a subtitle output, a stream the output can take is tried first. If there is none, any
  // unused stream of the type is tried.
  int found = type == AVMEDIA_TYPE_SUBTITLE ? PreferredUnusedStream(AOutput, AFile, fits) : -1;
  if (found < 0) found = PreferredUnusedStream(AOutput, AFile, ofType);
  // As a last resort any stream of the type qualifies, used or not. Because found is overwritten,
  // the last such stream in the table wins. This is not done in join mode or when a program is
  // chosen.
  if (found < 0 && Fopt_programid == 0 && !FJoinMode) {
    for (size_t j = 0; j < S.istreams.size(); ++j)
      if (ofType(*S.istreams[j])) found = static_cast<int>(j);
  }
  // The output's format is dumped before the error so the log shows which stream went unmatched.
  if (found < 0) {
    AVFormatContext* oc = Foutput_files[static_cast<size_t>(AOutput.file_index)].get();
    avformat.av_dump_format(oc, AOutput.file_index, oc->url, 1);
    throw FFmpegException(Format("Could not find input stream matching output stream #%d.%d (%s)", AOutput.file_index,
                                 AOutput.index, TypeName(type).constData()));
  }
  AOutput.source_index = found;
}

// Among the unused streams of the type (in AFile in join mode, in the
// program chosen) the one the library prefers in its file, else the first;
// -1 when there is none.
int TCustomFFmpeg::PreferredUnusedStream(const TAVOutputStream& AOutput, int AFile,
                                         const std::function<bool(const TAVInputStream&)>& AOfType) {
  TTranscodeState& S = *FState;
  const AVMediaType type = AOutput.st->codecpar->codec_type;
  // For sound and subtitles, the input of the output's first earlier video stream is used as the
  // related stream.
  const TAVInputStream* picture = type != AVMEDIA_TYPE_VIDEO ? PictureSourceOf(AOutput) : nullptr;
  int found = -1;
  for (size_t j = 0; j < S.istreams.size(); ++j) {
    const TAVInputStream& ist = *S.istreams[j];
    // Streams already taken (discard not 1) and streams of another type or kind are skipped.
    if (ist.discard != 1 || !AOfType(ist)) continue;
    if (FJoinMode && ist.file_index != AFile) continue;
    if (Fopt_programid != 0 && !InChosenProgram(ist)) continue;
    AVFormatContext* ic = Finput_files[static_cast<size_t>(ist.file_index)].get();
    // The picture's index counts as related only within the picture's own file, because
    // av_find_best_stream works per file.
    const int related = picture && picture->file_index == ist.file_index ? picture->index : -1;
    // The library's best stream of the file is taken at once. Otherwise the first candidate met is
    // kept.
    if (avformat.av_find_best_stream(ic, type, -1, related, nullptr, 0) == ist.index) return static_cast<int>(j);
    if (found < 0) found = static_cast<int>(j);
  }
  return found;
}

// The sound and subtitles of an output go with its picture: the library
// prefers the streams of the picture's program. The input stream of the
// output file's first video stream before AOutput, or null.
const TAVInputStream* TCustomFFmpeg::PictureSourceOf(const TAVOutputStream& AOutput) const {
  const TTranscodeState& S = *FState;
  for (const auto& other : S.ostreams) {
    // Only output streams before AOutput count, because later ones have no source yet.
    if (other.get() == &AOutput) break;
    if (other->file_index == AOutput.file_index && other->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
      return S.istreams[static_cast<size_t>(other->source_index)].get();
  }
  return nullptr;
}

bool TCustomFFmpeg::InChosenProgram(const TAVInputStream& AInput) const {
  const AVFormatContext* ic = Finput_files[static_cast<size_t>(AInput.file_index)].get();
  for (unsigned p = 0; p < ic->nb_programs; ++p) {
    const AVProgram* program = ic->programs[p];
    // Programs with another id are skipped. A stream counts as chosen if any program with the
    // chosen id lists it.
    if (program->id != Fopt_programid) continue;
    for (unsigned k = 0; k < program->nb_stream_indexes; ++k)
      if (static_cast<int>(program->stream_index[k]) == AInput.index) return true;
  }
  return false;
}

// ---- Codec parameters ----------------------------------------------------------------------

void TCustomFFmpeg::SetupOutputCodecs() {
  TTranscodeState& S = *FState;
  for (size_t n = 0; n < S.ostreams.size(); ++n) {
    TAVOutputStream& ost = *S.ostreams[n];
    TAVInputStream& ist = *S.istreams[static_cast<size_t>(ost.source_index)];
    // In join mode only the first output file's streams are set up for copying.
    const bool firstGroup = !FJoinMode || static_cast<int>(n) < S.first_file_streams;
    // Metadata already set on the output stream is kept. Only missing keys come from the input.
    avutil.av_dict_copy(&ost.st->metadata, ist.st->metadata, AV_DICT_DONT_OVERWRITE);
    ost.st->disposition = ist.st->disposition;
    TakeMappedDefaults(ost, ist, firstGroup);
    CopyUnencodableSubtitle(ost, ist);
    if (ost.setup->StreamCopy) {
      if (firstGroup) SetupStreamCopy(ost, ist);
    } else {
      // The input's raw sample depth and chroma location are set before SetupEncoding, which may
      // change them (PrepareScaling clears the depth).
      ost.enc->bits_per_raw_sample = ist.st->codecpar->bits_per_raw_sample;
      ost.enc->chroma_sample_location = ist.st->codecpar->chroma_location;
      SetupEncoding(ost, ist, static_cast<int>(n));
    }
  }
}

void TCustomFFmpeg::SetupStreamCopy(TAVOutputStream& AOutput, TAVInputStream& AInput) {
  const AVCodecParameters* in = AInput.st->codecpar;
  AVCodecParameters* out = AOutput.st->codecpar;
  // The extradata plus the padding the library adds must still fit in an int.
  if (static_cast<int64_t>(in->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE > INT_MAX)
    throw FFmpegException(QStringLiteral("icodec.extradata_size is invalid (too large)"));
  CheckCopyAllowed(in->codec_type);
  // avcodec_parameters_copy overwrites codec_tag, so a tag forced for the output is saved first.
  const uint32_t forcedTag = out->codec_tag;
  if (avcodec.avcodec_parameters_copy(out, in) < 0) throw FFmpegException(QStringLiteral("av_mallocz fail"));
  out->codec_tag = forcedTag ? forcedTag : CopiedCodecTag(Foutput_files[static_cast<size_t>(AOutput.file_index)]->oformat, in);
  // block_align is cleared for AC3, and for MP3 with a block_align of 1, so that the muxer does
  // not take the input's value.
  if (in->codec_type == AVMEDIA_TYPE_AUDIO &&
      ((in->block_align == 1 && in->codec_id == AV_CODEC_ID_MP3) || in->codec_id == AV_CODEC_ID_AC3))
    out->block_align = 0;
  AOutput.st->time_base = AInput.st->time_base;
  AOutput.st->avg_frame_rate = AInput.st->avg_frame_rate;
  AOutput.st->r_frame_rate = AInput.st->r_frame_rate;
  if (in->codec_type == AVMEDIA_TYPE_VIDEO) {
    // One shape of a pixel for the stream and its parameters, which muxers
    // refuse to see disagree: the one set up for the copy, else the one the
    // input plays with (its container's where it gives one).
    if (AOutput.st->sample_aspect_ratio.num == 0)
      AOutput.st->sample_aspect_ratio =
          AInput.st->sample_aspect_ratio.num != 0 ? AInput.st->sample_aspect_ratio : in->sample_aspect_ratio;
    out->sample_aspect_ratio = AOutput.st->sample_aspect_ratio;
  }
  // Copied packets keep the input's timestamps, so they are in the input's time base.
  AOutput.setup->PacketTimeBase = AInput.st->time_base;
}

// A copied stream is not decoded: what works on decoded frames cannot apply to it.
void TCustomFFmpeg::CheckCopyAllowed(AVMediaType AType) {
  switch (AType) {
    case AVMEDIA_TYPE_AUDIO:
      // Any volume other than 256 needs decoded samples.
      if (Faudio_volume != 256)
        throw FFmpegException(QStringLiteral("-acodec copy and -vol are incompatible (frames are not decoded)"));
      break;
    case AVMEDIA_TYPE_VIDEO: {
      if (FOnCustomHook)
        throw FFmpegException(QStringLiteral("-vcodec copy and CustomHook are incompatible (frames are not decoded)"));
      if (Fusing_vhook)
        throw FFmpegException(QStringLiteral("-vcodec copy and -vhook are incompatible (frames are not decoded)"));
      bool postHooks = false;
      {
        // The post hooks are read under their lock, because other threads may change the list.
        std::lock_guard lock(PostHookLock());
        postHooks = !FPostHooks.Empty();
      }
      if (postHooks)
        throw FFmpegException(QStringLiteral("-vcodec copy and PostHooks are incompatible (frames are not decoded)"));
      break;
    }
    case AVMEDIA_TYPE_SUBTITLE: break;
    // Only audio, video and subtitle streams can be copied. Any other type fails.
    default: throw FFmpegException(QStringLiteral("invalid codec_type of output stream"));
  }
}

void TCustomFFmpeg::SetupEncoding(TAVOutputStream& AOutput, TAVInputStream& AInput, int AN) {
  AVCodecContext* enc = AOutput.enc;
  switch (enc->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      RefuseUnusableSoundRate(AInput);
      // Resampling is switched on when the sample rates differ, or when the sync method is above
      // 1.
      AOutput.audio_resample = enc->sample_rate != AInput.st->codecpar->sample_rate || Faudio_sync_method > 1;
      AInput.decoding_needed = AOutput.encoding_needed = 1;
      break;
    case AVMEDIA_TYPE_VIDEO: SetupVideoEncoding(AOutput, AInput); break;
    case AVMEDIA_TYPE_SUBTITLE:
      AOutput.encoding_needed = AInput.decoding_needed = 1;
      // Subtitles are encoded with microsecond timestamps.
      enc->time_base = AV_TIME_BASE_Q;
      break;
    default: throw FFmpegException(QStringLiteral("invalid codec_type of output stream"));
  }
  // The pass log file is opened only for encoded streams in a two-pass mode, and in join mode only
  // for the first output file's streams.
  if (AOutput.encoding_needed && (enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) &&
      (!FJoinMode || AN < FState->first_file_streams))
    OpenPassLogFile(AOutput, AN);
}

// The bands to crop, the scaling the size or format needs, and the filters.
void TCustomFFmpeg::SetupVideoEncoding(TAVOutputStream& AOutput, TAVInputStream& AInput) {
  AVCodecContext* enc = AOutput.enc;
  const AVCodecParameters* in = AInput.st->codecpar;
  if (enc->pix_fmt == AV_PIX_FMT_NONE)
    throw FFmpegException(QStringLiteral("Video pixel format is unknown, stream cannot be encoded"));
  // Cropping is on when any band is non-zero. The original_* copies keep the values set up at the
  // start.
  AOutput.video_crop = Fframe_topBand || Fframe_bottomBand || Fframe_leftBand || Fframe_rightBand;
  AOutput.topBand = AOutput.original_topBand = Fframe_topBand;
  AOutput.bottomBand = AOutput.original_bottomBand = Fframe_bottomBand;
  AOutput.leftBand = AOutput.original_leftBand = Fframe_leftBand;
  AOutput.rightBand = AOutput.original_rightBand = Fframe_rightBand;
  // This is the size after cropping. For example, 1920 wide with 8-pixel left and right bands
  // gives 1904.
  const int width = in->width - (Fframe_leftBand + Fframe_rightBand);
  const int height = in->height - (Fframe_topBand + Fframe_bottomBand);
  // Scaling is needed when the encoder's size or pixel format differs from the cropped input.
  AOutput.video_resample = enc->width != width || enc->height != height || enc->pix_fmt != in->format;
  Fsws_flags = FOptions.SwsFlags();
  if (AOutput.video_resample) PrepareScaling(AOutput, in, width, height);
  // The resample_* fields record the input shape the scaler was made for, and original_* the
  // uncropped size.
  AOutput.resample_height = height;
  AOutput.resample_width = width;
  AOutput.resample_pix_fmt = in->format;
  AOutput.original_height = in->height;
  AOutput.original_width = in->width;
  AOutput.encoding_needed = AInput.decoding_needed = 1;
  FLastErrMsg.clear();
  // With a filter graph, a failure to configure it fails the set-up.
  if (UsesFilterGraph(AOutput) && ConfigureFilters(AInput, AOutput) != 0)
    throw FFmpegException(QStringLiteral("Error opening filters!"));
}

// The picture in the encoder's size, and without filters the scaler from
// the input's cropped size (made again whenever the pictures change: DoVideoOut).
void TCustomFFmpeg::PrepareScaling(TAVOutputStream& AOutput, const AVCodecParameters* AInput, int AWidth, int AHeight) {
  AVCodecContext* enc = AOutput.enc;
  // The temporary picture has the encoder's format and size, and is the target the scaler writes
  // into.
  AOutput.pict_tmp.reset(avutil.av_frame_alloc());
  if (AOutput.pict_tmp) {
    AOutput.pict_tmp->format = enc->pix_fmt;
    AOutput.pict_tmp->width = enc->width;
    AOutput.pict_tmp->height = enc->height;
  }
  // The picture fails if either the frame or its buffer cannot be allocated.
  if (!AOutput.pict_tmp || avutil.av_frame_get_buffer(AOutput.pict_tmp.get(), 0) < 0)
    throw FFmpegException(QStringLiteral("Cannot allocate temp picture, check pix fmt"));
  // With a filter graph no scaler is made here. The same happens when the input's pixel format is
  // not yet known.
  if (!UsesFilterGraph(AOutput) && AInput->format != AV_PIX_FMT_NONE) {
    AOutput.img_resample_ctx.reset(swscale.sws_getCachedContext(
        nullptr, AWidth, AHeight, static_cast<AVPixelFormat>(AInput->format), enc->width, enc->height, enc->pix_fmt,
        Fsws_flags, nullptr, nullptr, nullptr));
    if (!AOutput.img_resample_ctx) throw FFmpegException(QStringLiteral("Cannot get resampling context"));
  }
  // The depth copied from the input in SetupOutputCodecs is cleared for scaled pictures.
  enc->bits_per_raw_sample = 0;
}

void TCustomFFmpeg::OpenPassLogFile(TAVOutputStream& AOutput, int AN) {
  AVCodecContext* enc = AOutput.enc;
  const std::string prefix = Fpass_logfilename_prefix.empty() ? std::string("ffmpeg2pass") : Fpass_logfilename_prefix;
  // The stream's place in ostreams makes the name unique. For example, stream 2 with no prefix
  // gives "ffmpeg2pass-2.log".
  std::string name = prefix + "-" + std::to_string(AN) + ".log";
  if (name.size() > 1023) name.resize(1023);
  // An encoder that keeps its statistics itself (libx264) gets the same name.
  const bool ownStats = enc->priv_data && avutil.av_opt_find(enc->priv_data, "stats", nullptr, 0, 0);
  // An encoder with its own "stats" option gets the same name, so both passes find its file.
  if (ownStats) avutil.av_opt_set(enc->priv_data, "stats", name.c_str(), 0);
  if (enc->flags & AV_CODEC_FLAG_PASS1) {
    GuardPassLogFiles(QString::fromLocal8Bit(name.c_str()), ownStats);
    // An encoder that writes its statistics itself needs only the guard, not a file opened here.
    if (ownStats) return;
    FILE* file = libc.fopen(name.c_str(), "wb");
    if (!file) throw FFmpegException(Format("Cannot write log file %s for pass-1 encoding", name.c_str()));
    // The setup owns the open log file until FreeTranscodeTables resets it.
    AOutput.setup->LogFile.reset(file);
    return;
  }
  std::string contents;
  // Pass 2 reads the whole log. A lack of memory and other read errors give different messages.
  const int ret = ReadWholeFile(name.c_str(), contents);
  if (ret == AVERROR(ENOMEM))
    throw FFmpegException(
        Format("Could not allocate file buffer: Error reading log file \"%s\" for pass-2 encoding", name.c_str()));
  if (ret != 0)
    throw FFmpegException(Format("Cannot read file: Error reading log file \"%s\" for pass-2 encoding", name.c_str()));
  // Any earlier statistics are freed before the file's contents replace them.
  avutil.av_freep(&enc->stats_in);
  enc->stats_in = avutil.av_strdup(contents.c_str());
}

// The files pass 1 writes: never one the inputs read, nor an output. An
// encoder that keeps its statistics itself (libx264) writes them under a
// temporary name first and renames it, and puts its macroblock-tree data
// beside them the same way.
void TCustomFFmpeg::GuardPassLogFiles(const QString& ALog, bool AEncoderWrites) {
  GuardSideFile(ALog);
  if (!AEncoderWrites) return;
  // These are the temporary and macroblock-tree names the encoder writes beside its log.
  for (const char* suffix : {".temp", ".mbtree", ".mbtree.temp"}) GuardSideFile(ALog + QLatin1String(suffix));
}

// The files the encoder's options name are held to the identity test before
// it opens (which opens them): a file it writes is none the job reads and
// none of its outputs; a file it only reads is none the job writes. A key
// of a parameter string that no table knows is held to both by its value,
// and refused as an invalid value.
void TCustomFFmpeg::GuardEncoderFiles(const TAVOutputStream& AOutput, const AVCodec* AEncoder) {
  const TEncoderFiles files = EncoderFiles(AEncoder, AOutput.enc, AOutput.setup->Options.get());
  if (!files.Refusal.isEmpty()) throw FFmpegException(files.Refusal);
  // Every file is checked before any is recorded. A refused file therefore leaves the guard
  // unchanged.
  for (const TEncoderFile& file : files.Files) {
    // A file the encoder writes may not be one the job reads or one of its outputs. A file it
    // reads, or an unknown one, may not be one the job writes.
    const bool clash = (file.Write && (FFileGuard.IsRead(file.Name) || IsOutputFile(file.Name))) ||
                       ((file.Unknown || !file.Write) && FFileGuard.IsWritten(file.Name));
    // An unknown key that clashes is reported as an invalid option value, not as a file clash.
    if (clash && file.Unknown) throw FFmpegException(InvalidOptionValue(file.Option, file.Value));
    if (clash) throw FFmpegException(QString::fromLatin1(TFileGuard::SameFileText));
  }
  for (const TEncoderFile& file : files.Files) {
    if (file.Write) FFileGuard.AddWritten(file.Name);
    if (file.Read) FFileGuard.AddRead(file.Name);
  }
}

// ---- Codecs ------------------------------------------------------------------------

void TCustomFFmpeg::OpenEncoders() {
  TTranscodeState& S = *FState;
  // In join mode only the first output file's encoders are opened.
  const size_t count = FJoinMode ? static_cast<size_t>(S.first_file_streams) : S.ostreams.size();
  for (size_t n = 0; n < count; ++n)
    if (S.ostreams[n]->encoding_needed) OpenEncoder(*S.ostreams[n]);
}

void TCustomFFmpeg::OpenEncoder(TAVOutputStream& AOutput) {
  AVCodecContext* enc = AOutput.enc;
  // The encoder chosen at set-up time wins. Otherwise it is looked up by codec id.
  const AVCodec* encoder = AOutput.setup->Encoder ? AOutput.setup->Encoder : avcodec.avcodec_find_encoder(enc->codec_id);
  const QByteArray type = TypeName(enc->codec_type);
  if (!encoder)
    RaiseAfterDump(Format("Encoder (codec id %d) not found for output stream #%d.%d (%s)", enc->codec_id,
                          AOutput.file_index, AOutput.index, type.constData()));
  // The subtitle decoder is opened early so that its header can be copied before the encoder
  // opens. OpenDecoders later skips it, because it is already open.
  if (enc->codec_type == AVMEDIA_TYPE_SUBTITLE) CopySubtitleHeader(AOutput);
  // Files named by the options are checked before opening, because opening the encoder opens them.
  GuardEncoderFiles(AOutput, encoder);
  if (OpenCodec(enc, encoder, true, AOutput.setup->Options.get()) < 0)
    RaiseAfterDump(Format("Error while opening encoder for output stream #%d.%d (%s) - maybe incorrect parameters "
                          "such as bit_rate, rate, width or height. Please check error log message to find out "
                          "more detail information.",
                          AOutput.file_index, AOutput.index, type.constData()));
  // Only encoders in this list are closed by CloseEncoders.
  AddCodecItem(FEncoderList, enc);
  // The global headers count toward the final summary's "global headers" size.
  Fextra_size += enc->extradata_size;
  if (avcodec.avcodec_parameters_from_context(AOutput.st->codecpar, enc) < 0)
    throw FFmpegException(QStringLiteral("av_mallocz fail"));
  // After opening, the stream takes the encoder's parameters and time base. Packets are then in
  // the encoder's time base.
  AOutput.st->time_base = enc->time_base;
  if (enc->codec_type == AVMEDIA_TYPE_VIDEO) AOutput.st->avg_frame_rate = enc->framerate;
  AOutput.setup->PacketTimeBase = enc->time_base;
  // The audio FIFO holds at least 1024 samples per channel, even for encoders whose frame_size is
  // 0. A FIFO from an earlier run is kept.
  if (enc->codec_type == AVMEDIA_TYPE_AUDIO && !AOutput.setup->Fifo) {
    AOutput.setup->Fifo.reset(avutil.av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels,
                                                        std::max(enc->frame_size, 1024)));
    if (!AOutput.setup->Fifo) throw FFmpegException(QStringLiteral("av_fifo_alloc fail"));
  }
}

// Text subtitle encoders take the decoder's style header.
void TCustomFFmpeg::CopySubtitleHeader(TAVOutputStream& AOutput) {
  AVCodecContext* enc = AOutput.enc;
  TAVInputStream& ist = *FState->istreams[static_cast<size_t>(AOutput.source_index)];
  OpenDecoder(ist);
  if (!ist.dec || !ist.dec->subtitle_header || enc->subtitle_header) return;
  // One extra zeroed byte ends the header as a string. If allocation fails, the encoder simply
  // goes without it.
  enc->subtitle_header = static_cast<uint8_t*>(avutil.av_mallocz(static_cast<size_t>(ist.dec->subtitle_header_size) + 1));
  if (!enc->subtitle_header) return;
  std::memcpy(enc->subtitle_header, ist.dec->subtitle_header, static_cast<size_t>(ist.dec->subtitle_header_size));
  enc->subtitle_header_size = ist.dec->subtitle_header_size;
}

void TCustomFFmpeg::OpenDecoder(TAVInputStream& AInput) {
  // Opening is idempotent: a decoder opened for a subtitle header is not opened again.
  if (AInput.dec) return;
  TTranscodeState& S = *FState;
  const size_t n = static_cast<size_t>(S.files[static_cast<size_t>(AInput.file_index)].ist_index + AInput.index);
  const AVCodecParameters* par = AInput.st->codecpar;
  // A decoder chosen per input stream overrides the one found by codec id.
  const AVCodec* codec = n < Finput_codecs.size() && Finput_codecs[n] ? Finput_codecs[n]
                                                                       : avcodec.avcodec_find_decoder(par->codec_id);
  const QByteArray type = TypeName(par->codec_type);
  if (!codec)
    RaiseAfterDump(Format("Decoder (codec id %d) not found for input stream #%d.%d (%s)", par->codec_id,
                          AInput.file_index, AInput.index, type.constData()));
  TAVCodecContextPtr dec(avcodec.avcodec_alloc_context3(codec));
  if (!dec || avcodec.avcodec_parameters_to_context(dec.get(), par) < 0)
    throw FFmpegException(QStringLiteral("avcodec_alloc_context failed"));
  // The decoder reads timestamps in the stream's time base. Video also gets the stream's frame
  // rate.
  dec->pkt_timebase = AInput.st->time_base;
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) dec->framerate = AInput.st->r_frame_rate;
  if (OpenCodec(dec.get(), codec, false) < 0)
    RaiseAfterDump(Format("Error while opening decoder for input stream #%d.%d (%s)", AInput.file_index, AInput.index,
                          type.constData()));
  // AInput.dec only borrows the context. FDecoderContexts owns it, so the raw pointer is taken
  // before the move.
  AInput.dec = dec.get();
  AddCodecItem(FDecoderList, dec.get());
  FDecoderContexts[n] = std::move(dec);
}

void TCustomFFmpeg::OpenDecoders() {
  for (auto& ist : FState->istreams)
    if (ist->decoding_needed) OpenDecoder(*ist);
}

void TCustomFFmpeg::InitInputPts() {
  for (auto& ist : FState->istreams) {
    const AVRational rate = ist->st->avg_frame_rate;
    // The first pts is moved back by the video delay, converted to microseconds. For example, a
    // delay of 2 at 25/1 gives -2 · 1e6 / 25 = -80000. Without a valid rate it is 0.
    ist->pts = rate.num == 0 || rate.den == 0
                   ? 0
                   : -std::llround(ist->st->codecpar->video_delay * 1000000.0 * rate.den / rate.num);
    ist->next_pts = AV_NOPTS_VALUE;
    ist->is_start = true;
  }
}

void TCustomFFmpeg::ApplyMetadataMaps() {
  for (int i = 0; i < Fnb_meta_data_maps; ++i) {
    const TAVMetaDataMap& map = Fmeta_data_maps[static_cast<size_t>(i)];
    // Both file indexes must be in range. RaiseAfterDump throws, so no bad index reaches the copy.
    if (map.out_file < 0 || map.out_file >= Fnb_output_files)
      RaiseAfterDump(Format("Invalid output file index %d map_meta_data(%d,%d)", map.out_file, map.out_file, map.in_file));
    if (map.in_file < 0 || map.in_file >= Fnb_input_files)
      RaiseAfterDump(Format("Invalid input file index %d map_meta_data(%d,%d)", map.in_file, map.out_file, map.in_file));
    // The muxer converts the keys to its own when it writes them.
    avutil.av_dict_copy(&Foutput_files[static_cast<size_t>(map.out_file)]->metadata,
                        Finput_files[static_cast<size_t>(map.in_file)]->metadata, AV_DICT_DONT_OVERWRITE);
  }
}

void TCustomFFmpeg::CopyAllChapters() {
  // In join mode chapters go to the first output only.
  const int outputs = FJoinMode ? std::min(Fnb_output_files, 1) : Fnb_output_files;
  for (int i = 0; i < Fnb_input_files; ++i) {
    const AVFormatContext* ic = Finput_files[static_cast<size_t>(i)].get();
    if (ic->nb_chapters == 0) continue;
    for (int k = 0; k < outputs; ++k) {
      AVFormatContext* oc = Foutput_files[static_cast<size_t>(k)].get();
      for (unsigned c = 0; c < ic->nb_chapters; ++c) {
        const AVChapter* in = ic->chapters[c];
        // ts_off is the cut at the start of the input, in the chapter's time base. For example, 10
        // s with no offset at 1/1000 gives 10000.
        const int64_t ts_off = avutil.av_rescale_q(Fstart_time - Finput_files_ts_offset[static_cast<size_t>(i)],
                                                   AV_TIME_BASE_Q, in->time_base);
        // Without a recording time, chapters are not cut at the end.
        const int64_t rt = Frecording_time == INT64_MAX
                               ? INT64_MAX
                               : avutil.av_rescale_q(Frecording_time, AV_TIME_BASE_Q, in->time_base);
        // A chapter that ends before the cut is dropped. The first chapter starting after the
        // recorded span ends the copying for this input and output.
        if (in->end < ts_off) continue;
        if (rt != INT64_MAX && in->start > rt + ts_off) break;
        auto* out = static_cast<AVChapter*>(avutil.av_mallocz(sizeof(AVChapter)));
        if (!out) throw FFmpegException(QStringLiteral("av_mallocz fail"));
        out->id = in->id;
        out->time_base = in->time_base;
        // Times are moved by ts_off and clipped. For example, [5000, 20000] with ts_off 10000
        // becomes [0, 10000].
        out->start = std::max<int64_t>(0, in->start - ts_off);
        out->end = std::min(rt, in->end - ts_off);
        avutil.av_dict_copy(&out->metadata, in->metadata, 0);
        // If the chapter cannot be added, its copy is freed before the error.
        if (avutil.av_dynarray_add_nofree(&oc->chapters, reinterpret_cast<int*>(&oc->nb_chapters), out) < 0) {
          avutil.av_dict_free(&out->metadata);
          avutil.av_free(out);
          throw FFmpegException(QStringLiteral("av_realloc fail"));
        }
      }
    }
  }
}

// The chains of bitstream filters are made before the headers, so that the
// extradata they change reaches the output.
void TCustomFFmpeg::InitBitstreamFilters() {
  TTranscodeState& S = *FState;
  const size_t count = FJoinMode ? static_cast<size_t>(S.first_file_streams) : S.ostreams.size();
  for (size_t n = 0; n < count; ++n) {
    TAVOutputStream& ost = *S.ostreams[n];
    TOutputStreamSetup& setup = *ost.setup;
    // Streams without bitstream filters are skipped. So are streams whose chain is already built,
    // so a second call builds nothing twice.
    if (setup.BitstreamFilters.empty() || !setup.Filters.empty()) continue;
    const AVCodecParameters* par = ost.st->codecpar;
    AVRational timeBase = setup.PacketTimeBase;
    for (const AVBitStreamFilter* filter : setup.BitstreamFilters) {
      AVBSFContext* raw = nullptr;
      int ret = avcodec.av_bsf_alloc(filter, &raw);
      TAVBSFContextPtr context(raw);
      // Each filter takes the previous filter's output parameters and time base, so the chain runs
      // in the listed order.
      if (ret >= 0) ret = avcodec.avcodec_parameters_copy(context->par_in, par);
      if (ret >= 0) {
        context->time_base_in = timeBase;
        ret = avcodec.av_bsf_init(context.get());
      }
      if (ret < 0)
        throw FFmpegException(FormatAVError(Format("%s failed for stream %d, codec %s", filter->name, ost.st->index,
                                                   setup.StreamCopy || !ost.enc->codec ? "copy" : ost.enc->codec->name),
                                            ret));
      par = context->par_out;
      timeBase = context->time_base_out;
      setup.Filters.push_back(std::move(context));
    }
    // The stream ends with the parameters of the chain's last filter.
    if (avcodec.avcodec_parameters_copy(ost.st->codecpar, par) < 0) throw FFmpegException(QStringLiteral("av_mallocz fail"));
  }
}

void TCustomFFmpeg::WriteHeaders() {
  // In join mode only the first output gets a header.
  const int files = FJoinMode ? std::min(Fnb_output_files, 1) : Fnb_output_files;
  bool allRtp = files > 0;
  for (int i = 0; i < files; ++i) {
    AVFormatContext* oc = Foutput_files[static_cast<size_t>(i)].get();
    AVDictionary* options = nullptr;
    if (const TOutputFileSetup* setup = Foutput_setup[static_cast<size_t>(i)].get())
      avutil.av_dict_copy(&options, setup->FormatOptions.get(), 0);
    allRtp = allRtp && QByteArray(oc->oformat->name) == "rtp";
    const int ret = avformat.avformat_write_header(oc, &options);
    // The keys left over are the options the muxer did not use. They are logged below and freed
    // with left.
    TAVDictionaryPtr left(options);
    // A header that fails because of a stop skips this file instead of failing the run.
    if (ret < 0 && CutByStop(i, ret)) continue;
    if (ret < 0) RaiseAfterDump(Format("Could not write header for output file #%d (incorrect codec parameters ?)", i));
    if (TOutputFileSetup* setup = Foutput_setup[static_cast<size_t>(i)].get(); setup && Flimit_filesize > 0)
      setup->Budget = std::make_unique<TSizeBudget>(oc, setup->FormatOptions.get(), Flimit_filesize);
    LogUnusedOptions(left.get(), Format("muxer '%s'", oc->oformat->name));
  }
  // An SDP description is logged only when every output written is RTP.
  if (allRtp) {
    std::vector<AVFormatContext*> contexts;
    for (int i = 0; i < files; ++i) contexts.push_back(Foutput_files[static_cast<size_t>(i)].get());
    char sdp[2048] = {};
    avformat.av_sdp_create(contexts.data(), files, sdp, sizeof sdp);
    Log(llInfo, "SDP:\r\n" + QString::fromUtf8(sdp).trimmed());
  }
}

void TCustomFFmpeg::DumpStreamMapping() {
  const int files = FJoinMode ? std::min(Fnb_output_files, 1) : Fnb_output_files;
  for (int i = 0; i < files; ++i) {
    // Under the name the user gave, not the temporary one it is written under.
    avformat.av_dump_format(Foutput_files[static_cast<size_t>(i)].get(), i, ToFFmpegFileName(OutputFileName(i)).c_str(), 1);
  }
  if (Fverbose < 0 || !FState) return;
  TTranscodeState& S = *FState;
  Log(llVerbose, QStringLiteral("Stream mapping:"));
  for (const auto& ost : S.ostreams) {
    if (ost->source_index < 0 || ost->source_index >= static_cast<int>(S.istreams.size())) continue;
    const TAVInputStream& ist = *S.istreams[static_cast<size_t>(ost->source_index)];
    // In join mode every stream is shown as going to output 0.
    QString line = Format("  Stream #%d.%d -> #%d.%d (%s)", ist.file_index, ist.index, FJoinMode ? 0 : ost->file_index,
                          ost->index, TypeName(ost->st->codecpar->codec_type).constData());
    // The sync stream is shown only when it differs from the source.
    if (ost->sync_ist && ost->sync_ist != &ist)
      line += Format(" [sync #%d.%d (%s)]", ost->sync_ist->file_index, ost->sync_ist->index,
                     TypeName(ost->sync_ist->st->codecpar->codec_type).constData());
    Log(llVerbose, line);
  }
}

// ---- The end ------------------------------------------------------------------------

void TCustomFFmpeg::CloseEncoders() {
  TTranscodeState& S = *FState;
  const size_t count = FJoinMode ? static_cast<size_t>(S.first_file_streams) : S.ostreams.size();
  for (size_t n = 0; n < count; ++n) {
    TAVOutputStream& ost = *S.ostreams[n];
    if (!ost.encoding_needed) continue;
    // Only encoders that were opened, and so are in FEncoderList, are closed.
    auto item = std::find(FEncoderList.begin(), FEncoderList.end(), ost.enc);
    if (item == FEncoderList.end()) continue;
    avutil.av_freep(&ost.enc->stats_in);
    {
      // Closing takes the lock that codec opening takes.
      std::lock_guard lock(CodecOpenLock());
      avcodec.avcodec_close(ost.enc);
    }
    RemoveCodecItem(FEncoderList, ost.enc);
  }
}

void TCustomFFmpeg::CloseDecoders() {
  for (auto& ist : FState->istreams) {
    if (!ist->decoding_needed || !ist->dec) continue;
    {
      std::lock_guard lock(CodecOpenLock());
      avcodec.avcodec_close(ist->dec);
    }
    RemoveCodecItem(FDecoderList, ist->dec);
    // The pointer is cleared, but FDecoderContexts still owns the context.
    ist->dec = nullptr;
  }
}

void TCustomFFmpeg::FreeTranscodeTables() {
  if (FState) {
    for (auto& ost : FState->ostreams) {
      // The setups outlive the state, so the log file, filter chain and FIFO are released here.
      // Otherwise they would reach the next run.
      TOutputStreamSetup& setup = *ost->setup;
      setup.LogFile.reset();
      setup.Filters.clear();
      setup.Fifo.reset();
    }
  }
  FState.reset();
  // The filter graphs go with the tables.
  Fgraphs.clear();
}
