// Which road a subtitle stream takes. Text subtitles (SubRip, ASS, MP4
// text) and picture subtitles (DVB, DVD, Blu-ray) are two kinds: an encoder
// of one kind makes nothing of the other. A subtitle stream the output's
// encoder cannot make is copied where the container stores it as it is, and
// left out (with a log line) where it does not, so that the picture and the
// sound still convert; so is a copy the container cannot store, and a
// stream whose encoder refuses a cue takes no more. The output's subtitle
// stream is planned from the inputs when it is made (a stream left out is
// never made), and checked again against the stream that mapping gives it.
// A cue never moves the output: one that starts before the output's start
// is cut to start there.
#include "FFmpegPrivate.h"

#include "runtime/FFmpegLoader.h"
#include "runtime/MyUtils.h"

#include <algorithm>

using namespace ffmpeg_private;

namespace {

int SubtitleKinds(AVCodecID AId) {
  const AVCodecDescriptor* d = avcodec.avcodec_descriptor_get(AId);
  return d ? d->props & (AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB) : 0;
}

const char* CodecName(AVCodecID AId) {
  const AVCodecDescriptor* d = avcodec.avcodec_descriptor_get(AId);
  return d ? d->name : "unknown";
}

QString SubtitleStreamName(int AFile, int AIndex, const AVCodecParameters* AInput) {
  return Format("Subtitle stream #%d.%d (%s)", AFile, AIndex, CodecName(AInput->codec_id));
}

}  // namespace

bool ffmpeg_private::EncodesSubtitlesOf(AVCodecID AEncoder, const AVCodecParameters* AInput) {
  if (!avcodec.avcodec_find_decoder(AInput->codec_id)) return false;
  return AInput->codec_id == AEncoder || (SubtitleKinds(AInput->codec_id) & SubtitleKinds(AEncoder)) != 0;
}

bool ffmpeg_private::StoresSubtitlesOf(const AVOutputFormat* AFormat, const AVCodecParameters* AInput) {
  // 0: the container does not take the codec; negative: it cannot tell.
  return avformat.avformat_query_codec(AFormat, AInput->codec_id, FF_COMPLIANCE_NORMAL) == 1;
}

// The subtitle streams that automatic mapping chooses from (of the first
// input in a join), as {input file, stream}.
std::vector<std::pair<int, const AVStream*>> TCustomFFmpeg::SubtitleSources(bool AFirstOnly) const {
  std::vector<std::pair<int, const AVStream*>> sources;
  const int files = AFirstOnly ? std::min(Fnb_input_files, 1) : Fnb_input_files;
  for (int i = 0; i < files; ++i) {
    const AVFormatContext* ic = Finput_files[static_cast<size_t>(i)].get();
    for (unsigned j = 0; ic && j < ic->nb_streams; ++j)
      if (ic->streams[j]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE && ic->streams[j]->discard != AVDISCARD_ALL)
        sources.emplace_back(i, ic->streams[j]);
  }
  return sources;
}

// The encoder the next subtitle stream of AOutput would get: the named one,
// else the container's; none when the name names no subtitle encoder (the
// stream's creation reports that).
const AVCodec* TCustomFFmpeg::NextSubtitleEncoder(const AVFormatContext* AOutput) const {
  if (!Fsubtitle_codec_name.empty()) {
    const AVCodec* named = FindCodecByName(Fsubtitle_codec_name.c_str(), true, false);
    return named && named->type == AVMEDIA_TYPE_SUBTITLE ? named : nullptr;
  }
  const AVCodecID id = avformat.av_guess_codec(AOutput->oformat, nullptr, AOutput->url, nullptr, AVMEDIA_TYPE_SUBTITLE);
  return id != AV_CODEC_ID_NONE ? avcodec.avcodec_find_encoder(id) : nullptr;
}

bool TCustomFFmpeg::PlaceSubtitles(const AVFormatContext* AOutput, bool AJoin) {
  const std::vector<std::pair<int, const AVStream*>> sources = SubtitleSources(AJoin);
  if (sources.empty()) return true;
  const auto stored = [&](const std::pair<int, const AVStream*>& ASource) {
    return StoresSubtitlesOf(AOutput->oformat, ASource.second->codecpar);
  };
  const auto& [file, st] = sources.front();
  const QByteArray name = SubtitleStreamName(file, st->index, st->codecpar).toUtf8();
  if (Fsubtitle_stream_copy) {
    if (std::any_of(sources.begin(), sources.end(), stored)) return true;
    LeaveOutNextSubtitleStream(Format("%s is left out: %s cannot store it", name.constData(), AOutput->oformat->name));
    return false;
  }
  const AVCodec* encoder = NextSubtitleEncoder(AOutput);
  if (!encoder) return true;
  for (const auto& source : sources)
    if (EncodesSubtitlesOf(encoder->id, source.second->codecpar)) return true;
  for (const auto& source : sources) {
    if (!stored(source)) continue;
    Log(llInfo, Format("%s is copied: the %s encoder cannot encode it",
                       SubtitleStreamName(source.first, source.second->index, source.second->codecpar)
                           .toUtf8()
                           .constData(),
                       encoder->name));
    Fsubtitle_stream_copy = 1;
    return true;
  }
  LeaveOutNextSubtitleStream(Format("%s is left out: %s cannot store it and the %s encoder cannot encode it",
                                    name.constData(), AOutput->oformat->name, encoder->name));
  return false;
}

// The settings given for a subtitle stream that is not made go with it, as
// they go with one that is made.
void TCustomFFmpeg::LeaveOutNextSubtitleStream(const QString& AReason) {
  Log(llWarning, AReason);
  Fsubtitle_disable = false;
  Fsubtitle_codec_name.clear();
  Fsubtitle_stream_copy = 0;
  Fsubtitle_language.clear();
  Fsubtitle_bitstream_filters.clear();
}

bool TCustomFFmpeg::SubtitleFits(const TAVOutputStream& AOutput, const TAVInputStream& AInput) const {
  const AVCodecParameters* in = AInput.st->codecpar;
  if (AOutput.setup->StreamCopy)
    return StoresSubtitlesOf(Foutput_files[static_cast<size_t>(AOutput.file_index)]->oformat, in);
  return AOutput.enc && EncodesSubtitlesOf(AOutput.enc->codec_id, in);
}

void TCustomFFmpeg::CopyUnencodableSubtitle(TAVOutputStream& AOutput, const TAVInputStream& AInput) {
  TOutputStreamSetup& setup = *AOutput.setup;
  if (FJoinMode || setup.StreamCopy || AOutput.st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE ||
      SubtitleFits(AOutput, AInput))
    return;
  const AVCodecParameters* in = AInput.st->codecpar;
  if (!StoresSubtitlesOf(Foutput_files[static_cast<size_t>(AOutput.file_index)]->oformat, in)) return;
  Log(llInfo, Format("%s is copied: the %s encoder cannot encode it",
                     SubtitleStreamName(AInput.file_index, AInput.index, in).toUtf8().constData(),
                     setup.Encoder ? setup.Encoder->name : CodecName(AOutput.enc->codec_id)));
  TAVCodecContextPtr copy(avcodec.avcodec_alloc_context3(nullptr));
  if (!copy) throw FFmpegException(QStringLiteral("av_mallocz fail"));
  copy->codec_type = AVMEDIA_TYPE_SUBTITLE;
  setup.Codec = std::move(copy);
  setup.Encoder = nullptr;
  setup.Options.reset();
  setup.StreamCopy = true;
  AOutput.enc = setup.Codec.get();
}

// A subtitle stream whose encoder refuses a cue (one larger than the
// encoder's buffer, or one it cannot render) takes no more cues, so that
// the picture and the sound still convert.
void TCustomFFmpeg::LeaveOutFailedSubtitle(TAVOutputStream& AOutput, const TAVInputStream& AInput, int64_t ACueTime) {
  if (Fexit_on_error) throw FFmpegException(QStringLiteral("Subtitle encoding failed"));
  AOutput.setup->LeftOut = true;
  const AVCodec* encoder = AOutput.setup->Encoder;
  Log(llWarning, Format("%s is left out from %.3f s on: the %s encoder cannot encode its cue there",
                        SubtitleStreamName(AInput.file_index, AInput.index, AInput.st->codecpar).toUtf8().constData(),
                        static_cast<double>(ACueTime) / AV_TIME_BASE,
                        encoder ? encoder->name : CodecName(AOutput.enc->codec_id)));
}

bool ffmpeg_private::CutCueToOutputStart(int64_t& AStart, int64_t& ALength) {
  if (AStart >= 0) return true;
  if (ALength > 0) {
    if (ALength <= -AStart) return false;
    ALength += AStart;
  }
  AStart = 0;
  return true;
}

bool ffmpeg_private::CutCopiedCueToOutputStart(AVPacket* APacket) {
  int64_t start = APacket->pts != AV_NOPTS_VALUE ? APacket->pts : APacket->dts;
  if (start == AV_NOPTS_VALUE || start >= 0) return true;
  int64_t length = APacket->duration;
  if (!CutCueToOutputStart(start, length)) return false;
  APacket->pts = APacket->dts = start;
  if (APacket->duration > 0) APacket->duration = length;
  return true;
}

void TCustomFFmpeg::CheckSubtitlesWrote(int AFile) const {
  const TOutputFileSetup* setup = Foutput_setup[static_cast<size_t>(AFile)].get();
  if (!setup || setup->Streams.empty()) return;
  for (const TOutputStreamSetup& stream : setup->Streams)
    if (stream.Type != AVMEDIA_TYPE_SUBTITLE || stream.WrittenFrames > 0) return;
  if (SizeLimitReached(AFile)) throw FFmpegException(FormatAVError(OutputFileName(AFile), AVERROR(EFBIG)));
  if (std::any_of(setup->Streams.begin(), setup->Streams.end(),
                  [](const TOutputStreamSetup& AStream) { return AStream.LeftOut; }))
    throw FFmpegException(QStringLiteral("Subtitle encoding failed"));
  for (const auto& ost : FState->ostreams)
    if (ost->file_index == AFile) RaiseNothingDecoded(*ost);
}
