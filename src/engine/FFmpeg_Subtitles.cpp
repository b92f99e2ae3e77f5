// Which road a subtitle stream takes. Text subtitles (SubRip, ASS, MP4
// text) and picture subtitles (DVB, DVD, Blu-ray) are two kinds: an encoder
// of one kind makes nothing of the other. A subtitle stream the output's
// encoder cannot make is copied where the container stores it as it is, and
// left out (with a log line) where it does not, so that the picture and the
// sound still convert. The output's subtitle stream is planned from the
// inputs when it is made (a stream left out is never made), and checked
// again against the stream that mapping gives it.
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
  if (Fsubtitle_stream_copy) return true;
  const std::vector<std::pair<int, const AVStream*>> sources = SubtitleSources(AJoin);
  const AVCodec* encoder = NextSubtitleEncoder(AOutput);
  if (sources.empty() || !encoder) return true;
  for (const auto& [file, st] : sources)
    if (EncodesSubtitlesOf(encoder->id, st->codecpar)) return true;
  for (const auto& [file, st] : sources) {
    if (!StoresSubtitlesOf(AOutput->oformat, st->codecpar)) continue;
    Log(llInfo, Format("%s is copied: the %s encoder cannot encode it",
                       SubtitleStreamName(file, st->index, st->codecpar).toUtf8().constData(), encoder->name));
    Fsubtitle_stream_copy = 1;
    return true;
  }
  const auto& [file, st] = sources.front();
  Log(llWarning, Format("%s is left out: %s cannot store it and the %s encoder cannot encode it",
                        SubtitleStreamName(file, st->index, st->codecpar).toUtf8().constData(),
                        AOutput->oformat->name, encoder->name));
  return false;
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
