// Opening the inputs and setting up the outputs of a job: an input's stream
// information and the parameters the outputs take over from it; an output's
// container, streams and encoder settings. Setting up an output writes
// nothing: its file is created when the run starts (CreateOutputFiles).
#include "FFmpegPrivate.h"
#include "MuxerFiles.h"

#include "runtime/FFmpegLoader.h"
#include "runtime/FileIdentity.h"
#include "runtime/FilterFiles.h"
#include "runtime/JoinList.h"
#include "runtime/MyUtils.h"
#include "runtime/Playlist.h"
#include "runtime/UnicodeProtocol.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace ffmpeg_private;

namespace {

void SetDict(TAVDictionaryPtr& ADict, const char* AKey, const QByteArray& AValue) {
  AVDictionary* raw = ADict.release();
  avutil.av_dict_set(&raw, AKey, AValue.constData(), 0);
  ADict.reset(raw);
}

bool ClassHasOption(const AVClass* AClass, const char* AName) {
  return AClass && avutil.av_opt_find(&AClass, AName, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
}

// The options of AUser that the demuxer left over (ALeft).
TAVDictionaryPtr UserOptionsLeft(const AVDictionary* ALeft, const AVDictionary* AUser) {
  TAVDictionaryPtr unused;
  for (const AVDictionaryEntry* e = nullptr; (e = avutil.av_dict_get(ALeft, "", e, AV_DICT_IGNORE_SUFFIX));)
    if (avutil.av_dict_get(AUser, e->key, nullptr, 0)) SetDict(unused, e->key, e->value);
  return unused;
}

// Whether a file has pictures that move: a video stream that is not a cover
// picture (an attached picture).
bool HasMovingPicture(const AVFormatContext* AInput) {
  for (unsigned i = 0; i < AInput->nb_streams; ++i)
    if (AInput->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !IsAttachedPicture(AInput->streams[i]))
      return true;
  return false;
}

bool IsJoinListInput(const QString& AFileName, const AVInputFormat* AFormat) {
  return AFormat ? std::strcmp(AFormat->name, "concat") == 0 : IsJoinList(AFileName);
}

// A join list's "option" lines go to the libraries as the options of the
// files it names: a protocol or reader list there would replace the
// engine's. The libraries' join reader opens its files on contexts of its
// own, which no watch reaches: a file whose reader opens further files in
// turn (a playlist, a picture sequence) is refused (the lists it names are
// read beforehand, see RecordInputFiles).
QString JoinListRefusal(const QString& AFileName, const AVInputFormat* AFormat) {
  if (!IsJoinListInput(AFileName, AFormat)) return {};
  for (const auto& [key, value] : JoinListOptions(AFileName))
    if (key == QLatin1String("protocol_whitelist") || key == QLatin1String("format_whitelist"))
      return InvalidOptionValue(key.toUtf8(), value.toUtf8());
  if (const QString entry = NestingJoinListEntry(AFileName); !entry.isEmpty())
    return InvalidOptionValue("file", entry.toUtf8());
  return {};
}

// A part of a local playlist that its reader would skip (refused for its
// protocol, or a local file it cannot open), or none: the run would end as
// if it had converted the whole playlist.
TSkippedPart PlaylistPartSkipped(const QString& AFileName, const AVFormatContext* AInput) {
  if (std::strcmp(AInput->iformat->name, "hls") != 0) return {};
  const QString path = LocalFileName(AFileName);
  if (path.isEmpty()) return {};
  return PlaylistSkippedPart(path, AInput->protocol_whitelist, AInput->protocol_blacklist);
}

// The readers a join list's files may get (the list's own contexts take the
// list over): every reader of the libraries but those that open further
// files themselves, the join list's own excepted (the lists it names are
// read beforehand); narrowed by a list of the user's (AAsked, or empty).
// So a file that became a playlist after the list was checked is refused
// by the libraries when the join reader comes to it.
QByteArray JoinListReaders(const QByteArray& AAsked) {
  QList<QByteArray> asked = AAsked.split(',');
  QList<QByteArray> names;
  void* iterator = nullptr;
  while (const AVInputFormat* format = avformat.av_demuxer_iterate(&iterator)) {
    if (IsNestingReader(format) && std::strcmp(format->name, "concat") != 0) continue;
    for (const QByteArray& name : QByteArray(format->name).split(','))
      if (AAsked.isEmpty() || asked.contains(name)) names << name;
  }
  return names.join(',');
}

}  // namespace

AVRational ffmpeg_private::SampleAspect(int AWidth, int AHeight, float AAspect) {
  const double ratio =
      AWidth != 0 && AHeight != 0 ? AHeight * static_cast<double>(AAspect) / AWidth : AAspect * 3.0 / 4.0;
  return avutil.av_d2q(ratio, 255);
}

// ---- Codec names -------------------------------------------------------------------

bool TCustomFFmpeg::FindCodecId(const std::string& AName, AVMediaType AType, AVCodecID& ACodecId, int AStrict,
                                bool AEncoder) {
  if (AName.empty()) {
    ACodecId = AV_CODEC_ID_NONE;
    return true;
  }
  const char* kind = AEncoder ? "encoder" : "decoder";
  const AVCodec* codec = FindCodecByName(AName.c_str(), AEncoder, true);
  if (!codec) {
    FLastErrMsg = Format("Unknown %s '%s'", kind, AName.c_str());
    return false;
  }
  if (codec->type != AType) {
    FLastErrMsg = Format("Invalid %s type '%s'", kind, AName.c_str());
    return false;
  }
  if ((codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) && AStrict > FF_COMPLIANCE_EXPERIMENTAL) {
    FLastErrMsg = Format("%s '%s' is experimental and might produce bad results.\r\n"
                         "Add '-strict experimental' if you want to use it.",
                         kind, codec->name);
    const AVCodec* other =
        AEncoder ? avcodec.avcodec_find_encoder(codec->id) : avcodec.avcodec_find_decoder(codec->id);
    if (other && !(other->capabilities & AV_CODEC_CAP_EXPERIMENTAL))
      FLastErrMsg += Format("\r\nOr use the non experimental %s '%s'.", kind, other->name);
    return false;
  }
  ACodecId = codec->id;
  return true;
}

// ---- Inputs ----------------------------------------------------------------------------

void TCustomFFmpeg::ReleaseInputSettings() {
  Fvideo_codec_name.clear();
  Faudio_codec_name.clear();
  Fsubtitle_codec_name.clear();
  Fvideo_channel = 0;
  Fraw_parameters_set = 0;
}

bool TCustomFFmpeg::OpenInputFile(const QString& AFileName) {
  CheckLibraries();
  if (!FOptions.Allocated()) FOptions.Alloc(Fsws_flags);
  if (Fnb_input_files >= FMaxFiles) {
    FLastErrMsg = Format("max input files %d reached", FMaxFiles);
    return false;
  }
  TAVInputContextPtr input;
  int64_t timestamp = 0;
  {
    const TInputOpening opening(*this);
    input = OpenAndProbeInput(AFileName);
    if (input) {
      timestamp = SeekToInputStart(input.get(), AFileName);
      // A stop that ended the seek's wait leaves the input where it should not start.
      if (FInterrupt.Raised()) {
        FLastErrMsg = FormatAVError(AFileName, AVERROR_EXIT);
        input.reset();
      }
    }
  }
  if (!input) {
    ReleaseInputSettings();
    return false;
  }
  RecordInputStreams(input.get());
  AddInputFile(std::move(input), AFileName, timestamp);
  ReleaseInputSettings();
  return true;
}

const AVInputFormat* TCustomFFmpeg::TakeAskedInputFormat() {
  if (Flast_asked_format.isEmpty()) return nullptr;
  const QByteArray asked = ToBytes(Flast_asked_format);
  const AVInputFormat* format = avformat.av_find_input_format(asked.constData());
  if (!format) throw FFmpegException(Format("Unknown input format: \"%s\"", asked.constData()));
  Flast_asked_format.clear();
  return format;
}

TAVInputContextPtr TCustomFFmpeg::OpenAndProbeInput(const QString& AFileName) {
  const AVInputFormat* format = TakeAskedInputFormat();
  TAVInputContextPtr input = OpenDemuxer(AFileName, format);
  if (!input || !SelectProgram(input.get()) || !ProbeStreams(input.get(), AFileName)) return nullptr;
  return input;
}

TAVInputContextPtr TCustomFFmpeg::OpenDemuxer(const QString& AFileName, const AVInputFormat* AFormat) {
  // The user's format options come on top of the raw parameters and are
  // reported when the demuxer does not know them.
  const TAVDictionaryPtr userOptions(
      FOptions.FormatOptions(AFormat ? AFormat->priv_class : nullptr, AV_OPT_FLAG_DECODING_PARAM));
  // A file the reader would open with the libraries' own opener, where a
  // wait for its other end hears no stop (OpenInputFile refuses it too).
  if (const TWaitingFile waiting = WaitingNestedFile(AFileName, AFormat, userOptions.get()); !waiting.IsEmpty()) {
    FLastErrMsg = InvalidOptionValue(waiting.Option, waiting.Value);
    return nullptr;
  }
  if (const QString refusal = JoinListRefusal(AFileName, AFormat); !refusal.isEmpty()) {
    FLastErrMsg = refusal;
    return nullptr;
  }
  TAVFormatContextPtr pending(avformat.avformat_alloc_context());
  if (!pending) throw FFmpegException(QStringLiteral("avformat_alloc_context failed"));
  const TAVDictionaryPtr parameters = RawDemuxerParameters();
  AVDictionary* options = nullptr;
  avutil.av_dict_copy(&options, parameters.get(), 0);
  avutil.av_dict_copy(&options, userOptions.get(), 0);
  TAVDictionaryPtr left(options);
  if (IsJoinListInput(AFileName, AFormat)) {
    const AVDictionaryEntry* asked =
        avutil.av_dict_get(userOptions.get(), "format_whitelist", nullptr, AV_DICT_MATCH_CASE);
    SetDict(left, "format_whitelist", JoinListReaders(asked ? QByteArray(asked->value) : QByteArray()));
  }
  if (!ForceInputDecoders(pending.get())) return nullptr;
  pending->flags |= AVFMT_FLAG_NONBLOCK;
  if (Fpgmyuv_compatibility_hack) pending->video_codec_id = AV_CODEC_ID_PGMYUV;

  const std::string name = ToFFmpegFileName(AFileName);
  AVFormatContext* opened = pending.release();
  options = left.release();
  const int ret = ::OpenInputFile(&opened, name.c_str(), AFormat, &options, FInterrupt, FFileGuard.InputWatch());
  left.reset(options);
  if (ret < 0) {
    // A file the guard refused says more than the library's error it caused;
    // a name the protocol lists refused, the library's error says.
    const bool byList = FFileGuard.RefusedByProtocolList();
    const QString refusal = FFileGuard.TakeRefusal();
    FLastErrMsg = refusal.isEmpty() || byList ? FormatAVError(AFileName, ret) : refusal;
    return nullptr;
  }
  TAVInputContextPtr input(opened);
  if (const TSkippedPart skipped = PlaylistPartSkipped(AFileName, opened); !skipped.Name.isEmpty()) {
    FLastErrMsg = FormatAVError(skipped.Name, skipped.Error);
    return nullptr;
  }
  RecordInputFiles(AFileName, opened);
  const TAVDictionaryPtr unused = UserOptionsLeft(left.get(), userOptions.get());
  LogUnusedOptions(unused.get(), Format("demuxer '%s'", opened->iformat->name));
  return input;
}

// The parameters of raw and capture inputs that options set for this input;
// demuxers without them leave them over. Whatever else the engine holds (the
// defaults, or what an earlier file left) is not this input's: a raw demuxer
// keeps its own defaults (8000 Hz for GSM, for one).
TAVDictionaryPtr TCustomFFmpeg::RawDemuxerParameters() const {
  TAVDictionaryPtr parameters;
  const auto given = [&](TRawParameter AParameter) { return (Fraw_parameters_set & AParameter) != 0; };
  if (given(rpSampleRate)) SetDict(parameters, "sample_rate", QByteArray::number(Faudio_sample_rate));
  if (given(rpChannels) && Faudio_channels > 0) {
    AVChannelLayout layout{};
    avutil.av_channel_layout_default(&layout, Faudio_channels);
    char text[64] = {};
    if (avutil.av_channel_layout_describe(&layout, text, sizeof text) > 0) SetDict(parameters, "ch_layout", text);
    avutil.av_channel_layout_uninit(&layout);
  }
  if (given(rpFrameRate) && Fframe_rate.num != 0 && Fframe_rate.den != 0)
    SetDict(parameters, "framerate", QByteArray::number(Fframe_rate.num) + '/' + QByteArray::number(Fframe_rate.den));
  if (given(rpFrameSize) && Fframe_width > 0 && Fframe_height > 0)
    SetDict(parameters, "video_size", QByteArray::number(Fframe_width) + 'x' + QByteArray::number(Fframe_height));
  if (given(rpPixelFormat) && Fframe_pix_fmt != AV_PIX_FMT_NONE)
    if (const char* name = avutil.av_get_pix_fmt_name(static_cast<AVPixelFormat>(Fframe_pix_fmt)))
      SetDict(parameters, "pixel_format", name);
  if (Fvideo_channel != 0) SetDict(parameters, "channel", QByteArray::number(Fvideo_channel));
  if (Fvideo_standard) SetDict(parameters, "standard", QByteArray::fromStdString(*Fvideo_standard));
  if (Floop_input) SetDict(parameters, "loop", "1");
  return parameters;
}

bool TCustomFFmpeg::ForceInputDecoders(AVFormatContext* AInput) {
  struct {
    std::string* Name;
    AVMediaType Type;
    AVCodecID* Id;
    const AVCodec** Codec;
  } forced[] = {
      {&Fvideo_codec_name, AVMEDIA_TYPE_VIDEO, &AInput->video_codec_id, &AInput->video_codec},
      {&Faudio_codec_name, AVMEDIA_TYPE_AUDIO, &AInput->audio_codec_id, &AInput->audio_codec},
      {&Fsubtitle_codec_name, AVMEDIA_TYPE_SUBTITLE, &AInput->subtitle_codec_id, &AInput->subtitle_codec},
  };
  for (auto& f : forced) {
    AVCodecID id = AV_CODEC_ID_NONE;
    const int strict = FOptions.avcodec_opts[f.Type] ? FOptions.avcodec_opts[f.Type]->strict_std_compliance : 0;
    if (!FindCodecId(*f.Name, f.Type, id, strict, false)) return false;
    *f.Id = id;
    if (!f.Name->empty()) *f.Codec = FindCodecByName(f.Name->c_str(), false, false);
  }
  return true;
}

bool TCustomFFmpeg::SelectProgram(AVFormatContext* AInput) {
  if (Fopt_programid == 0) return true;
  bool found = false;
  for (unsigned i = 0; i < AInput->nb_streams; ++i) AInput->streams[i]->discard = AVDISCARD_ALL;
  for (unsigned i = 0; i < AInput->nb_programs; ++i) {
    AVProgram* program = AInput->programs[i];
    if (program->id != Fopt_programid) {
      program->discard = AVDISCARD_ALL;
      continue;
    }
    found = true;
    for (unsigned j = 0; j < program->nb_stream_indexes; ++j)
      AInput->streams[program->stream_index[j]]->discard = AVDISCARD_DEFAULT;
  }
  if (!found) {
    FLastErrMsg = QStringLiteral("Specified program id not found");
    return false;
  }
  Fopt_programid = 0;
  return true;
}

bool TCustomFFmpeg::ProbeStreams(AVFormatContext* AInput, const QString& AFileName) {
  int ret = 0;
  {
    std::lock_guard lock(CodecOpenLock());
    ret = FindStreamInfo(AInput);
  }
  if (ret < 0 && Fverbose >= 0) {
    FLastErrMsg = Format("%s: could not find codec parameters", AFileName.toUtf8().constData());
    Log(llVerbose, FLastErrMsg);
    return false;
  }
  return true;
}

int64_t TCustomFFmpeg::SeekToInputStart(AVFormatContext* AInput, const QString& AFileName) {
  int64_t timestamp = Fstart_time;
  if (AInput->start_time != AV_NOPTS_VALUE) timestamp += AInput->start_time;
  if (Fstart_time != 0) {
    if (avformat.av_seek_frame(AInput, -1, timestamp, AVSEEK_FLAG_BACKWARD) < 0 && Fverbose > 0)
      Log(llVerbose, Format("%s: could not seek to position %0.3f", AFileName.toUtf8().constData(),
                            static_cast<double>(timestamp) / 1000000.0));
  }
  Fstart_time = 0;
  return timestamp;
}

// ---- An input's streams ---------------------------------------------------------------

void TCustomFFmpeg::RecordInputStreams(AVFormatContext* AInput) {
  const bool moving = HasMovingPicture(AInput);
  for (unsigned i = 0; i < AInput->nb_streams; ++i) {
    // One entry for every stream, so that the entries stay in step with the streams.
    Finput_codecs.push_back(TakeStreamDefaults(AInput->streams[i], moving));
  }
  Fnb_icodecs = static_cast<int>(Finput_codecs.size());
}

const AVCodec* TCustomFFmpeg::TakeStreamDefaults(AVStream* AStream, bool AHasMovingPicture) {
  switch (AStream->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      if (Fvideo_disable)
        AStream->discard = AVDISCARD_ALL;
      else if (Fvideo_discard != 0)
        AStream->discard = static_cast<AVDiscard>(Fvideo_discard);
      // A cover picture gives its size only to a file without moving pictures.
      if (!IsAttachedPicture(AStream) || !AHasMovingPicture) TakeVideoDefaults(AStream);
      return ForcedDecoder(Fvideo_codec_name);
    case AVMEDIA_TYPE_AUDIO:
      TakeAudioDefaults(AStream->codecpar);
      if (Faudio_disable) AStream->discard = AVDISCARD_ALL;
      return ForcedDecoder(Faudio_codec_name);
    case AVMEDIA_TYPE_SUBTITLE:
      if (Fsubtitle_disable) AStream->discard = AVDISCARD_ALL;
      return ForcedDecoder(Fsubtitle_codec_name);
    case AVMEDIA_TYPE_DATA:
    case AVMEDIA_TYPE_ATTACHMENT:
    case AVMEDIA_TYPE_UNKNOWN: return nullptr;
    default: throw FFmpegException(QStringLiteral("invalid codec_type"));
  }
}

const AVCodec* TCustomFFmpeg::ForcedDecoder(const std::string& AName) const {
  return AName.empty() ? nullptr : FindCodecByName(AName.c_str(), false, false);
}

void TCustomFFmpeg::TakeVideoDefaults(const AVStream* AStream) {
  const TPictureSettings picture = StreamPicture(AStream, DecoderLowres(FOptions));
  Fframe_size_set = Fframe_pix_fmt_set = false;
  Fframe_width = picture.Width;
  Fframe_height = picture.Height;
  if (picture.Aspect != 0) Fframe_aspect_ratio = picture.Aspect;
  Fframe_pix_fmt = picture.PixelFormat;
  Finput_defaults = (Finput_defaults & ~PictureDefaults) | idFrameSize | idAspect | idPixelFormat;
  // A cover picture never gives its rate: it is one picture.
  if (!IsAttachedPicture(AStream)) {
    Fframe_rate = picture.Rate;
    Finput_defaults |= idFrameRate;
  }
}

void TCustomFFmpeg::TakeAudioDefaults(const AVCodecParameters* AParameters) {
  Fchannel_layout = AParameters->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? AParameters->ch_layout.u.mask : 0;
  Faudio_channels = AParameters->ch_layout.nb_channels;
  Faudio_channels_set = false;
  Faudio_sample_rate = AParameters->sample_rate;
  Faudio_sample_fmt = AParameters->format;
  Finput_defaults |= SoundDefaults;
}

void TCustomFFmpeg::AddInputFile(TAVInputContextPtr AInput, const QString& AFileName, int64_t AStart) {
  const AVFormatContext* ic = AInput.get();
  if (ic->duration != AV_NOPTS_VALUE && ic->duration > FTotalOutputDuration) FTotalOutputDuration = ic->duration;
  const size_t n = static_cast<size_t>(Fnb_input_files);
  Finput_files_ts_offset[n] = Fcopy_ts ? Finput_ts_offset : Finput_ts_offset - AStart;
  Finput_starts[n] = AStart;
  if (Fverbose >= 0) avformat.av_dump_format(AInput.get(), static_cast<int>(n), ToFFmpegFileName(AFileName).c_str(), 0);
  // The length that the end of the input is checked against: a file cut
  // while its run waits fails as one cut while it is read.
  Finput_file_sizes[n] = ic->pb && !(ic->iformat->flags & AVFMT_NOFILE) ? avformat.avio_size(ic->pb) : -1;
  Finput_files[n] = std::move(AInput);
  Finput_file_names[n] = AFileName;
  Fnb_input_files = static_cast<int>(n) + 1;
}

void TCustomFFmpeg::CheckInputStreamTypes(int& AHasVideo, int& AHasAudio, bool AFirstOnly, int& AHasSubtitle) const {
  AHasVideo = AHasAudio = AHasSubtitle = 0;
  const int files = AFirstOnly ? std::min(Fnb_input_files, 1) : Fnb_input_files;
  for (int i = 0; i < files; ++i) {
    const AVFormatContext* ic = Finput_files[static_cast<size_t>(i)].get();
    for (unsigned j = 0; ic && j < ic->nb_streams; ++j) {
      switch (ic->streams[j]->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
          // A cover picture is artwork of the sound, not a picture to convert.
          if (!IsAttachedPicture(ic->streams[j])) AHasVideo = 1;
          break;
        case AVMEDIA_TYPE_AUDIO: AHasAudio = 1; break;
        case AVMEDIA_TYPE_SUBTITLE: AHasSubtitle = 1; break;
        case AVMEDIA_TYPE_DATA:
        case AVMEDIA_TYPE_ATTACHMENT:
        case AVMEDIA_TYPE_UNKNOWN: break;
        default: throw FFmpegException(QStringLiteral("invalid codec_type of input file"));
      }
    }
  }
}

// ---- Outputs -----------------------------------------------------------------------------

// By the file itself, not by its name: a hard link, a link, "file:" in front
// or another spelling of the name all stand for the same file. Besides the
// inputs, every file their readers opened (the parts of a join list ...).
bool TCustomFFmpeg::SameAsAnInput(const QString& AFileName) const {
  const TFileIdentity output(AFileName);
  if (!output.IsLocal()) return false;
  for (int i = 0; i < Fnb_input_files; ++i)
    if (TFileIdentity(Finput_file_names[static_cast<size_t>(i)]) == output) return true;
  return FFileGuard.IsRead(AFileName);
}

// Records the input and the files that its reader opens by itself, which
// no watch sees, as read: the join reader's files, the VobSub reader's
// stream file (the name it opened, which its option holds). The run's start
// refuses an output that is one of them.
void TCustomFFmpeg::RecordInputFiles(const QString& AFileName, const AVFormatContext* AInput) {
  FFileGuard.AddRead(AFileName);
  if (std::strcmp(AInput->iformat->name, "concat") == 0)
    for (const QString& file : JoinListFiles(AFileName)) FFileGuard.AddRead(file);
  if (std::strcmp(AInput->iformat->name, "vobsub") == 0) {
    uint8_t* opened = nullptr;
    if (avutil.av_opt_get(AInput->priv_data, "sub_name", 0, &opened) >= 0 && opened) {
      const TAVMemoryPtr<uint8_t> owned(opened);
      const QString stream = LocalFileName(FromFFmpegFileName(reinterpret_cast<const char*>(opened)));
      if (!stream.isEmpty()) FFileGuard.AddRead(stream);
    }
  }
}

QString TCustomFFmpeg::InputFileName(int AIndex) const {
  return AIndex >= 0 && AIndex < Fnb_input_files ? Finput_file_names[static_cast<size_t>(AIndex)] : QString();
}

QString TCustomFFmpeg::OutputFileName(int AIndex) const {
  if (AIndex < 0 || AIndex >= Fnb_output_files) return {};
  const TOutputFileSetup* setup = Foutput_setup[static_cast<size_t>(AIndex)].get();
  const AVFormatContext* oc = Foutput_files[static_cast<size_t>(AIndex)].get();
  return setup ? setup->FileName : oc ? FromFFmpegFileName(oc->url) : QString();
}

// For a local file: whether it can be created (or replaced) later, without
// touching it. The library's text for the error that creating it would give,
// or empty.
QString TCustomFFmpeg::CheckOutputPath(const QString& AFileName) {
  // The file the name opens: "file:" and "unicode:utf8:" names stand for the
  // path after the prefix; a link to nothing for the file it would make.
  const QString path = LocalFileName(AFileName);
  if (path.isEmpty()) return {};
  const QFileInfo file(QFileInfo::exists(path) ? path : CreatedFilePath(path));
  const QFileInfo folder(file.absolutePath());
  int error = 0;
  if (!folder.exists())
    error = ENOENT;
  else if (!folder.isDir())
    error = ENOTDIR;
  else if (file.exists() && file.isDir())
    error = EISDIR;
  else if (::access(QFile::encodeName(file.exists() ? file.absoluteFilePath() : folder.absoluteFilePath()).constData(),
                    W_OK) != 0)
    error = errno;
  return error != 0 ? FormatAVError(AFileName, AVERROR(error)) : QString();
}

TOutputFileSetup& TCustomFFmpeg::SetupOf(AVFormatContext* AOutput) {
  if (AOutput == FBuildingOutput && FBuildingSetup) return *FBuildingSetup;
  for (int i = Fnb_output_files - 1; i >= 0; --i) {
    if (Foutput_files[static_cast<size_t>(i)].get() != AOutput) continue;
    auto& setup = Foutput_setup[static_cast<size_t>(i)];
    // An output that was adopted without a set-up gets an empty one.
    if (!setup) setup = std::make_shared<TOutputFileSetup>();
    return *setup;
  }
  throw FFmpegException(QStringLiteral("At least one output file must be specified"));
}

int TCustomFFmpeg::OpenOutputFile(const QString& AFileName, bool AJoin) {
  CheckLibraries();
  if (!FOptions.Allocated()) FOptions.Alloc(Fsws_flags);
  Fraw_parameters_set = 0;  // what the options set from here on is the next input's
  if (!MayAddOutput(AFileName)) return -1;
  FEnableFilter = !Fvfilters.isEmpty();

  const std::string name = ToFFmpegFileName(AFileName);
  const AVOutputFormat* format = ChooseOutputFormat(name, AFileName);
  if (!format) return -1;
  TAVOutputContextPtr output = NewOutputContext(format, name);
  const std::shared_ptr<TOutputFileSetup> setup = NewOutputSetup(name, AFileName);
  AVFormatContext* oc = output.get();
  FBuildingOutput = oc;
  FBuildingSetup = setup;
  struct TBuildingEnd {
    TCustomFFmpeg* Engine;
    ~TBuildingEnd() {
      Engine->FBuildingOutput = nullptr;
      Engine->FBuildingSetup.reset();
    }
  } buildingEnd{this};
  if (!AddOutputStreams(oc, AJoin)) return -1;
  StampAndTag(oc);

  // From here the output is an entry of the job.
  const int n = Fnb_output_files;
  Foutput_files[static_cast<size_t>(n)] = std::move(output);
  Foutput_setup[static_cast<size_t>(n)] = setup;
  Fnb_output_files = n + 1;
  QString error = CheckOutputTarget(oc, AFileName);
  if (error.isEmpty()) error = ApplyMuxerSettings(oc, *setup);
  if (error.isEmpty() && AJoin && Fnb_input_files > 1) error = JoinInputsInto(n);
  if (!error.isEmpty()) return DropOutputEntry(n, error);
  FFileGuard.AddWritten(AFileName);
  return Fnb_output_files;
}

bool TCustomFFmpeg::MayAddOutput(const QString& AFileName) {
  if (FJoinMode) {
    FLastErrMsg = QStringLiteral("Cannot join more than one output file.");
    return false;
  }
  if (Fnb_output_files >= FMaxFiles) {
    FLastErrMsg = Format("max output files %d reached", FMaxFiles);
    return false;
  }
  // Replacing the output would destroy that input.
  if (SameAsAnInput(AFileName)) {
    FLastErrMsg = QStringLiteral("output file is the same as input file");
    return false;
  }
  return true;
}

const AVOutputFormat* TCustomFFmpeg::ChooseOutputFormat(const std::string& AName, const QString& AFileName) {
  if (Flast_asked_format.isEmpty()) {
    const AVOutputFormat* format = avformat.av_guess_format(nullptr, AName.c_str(), nullptr);
    if (!format)
      FLastErrMsg = Format("Unable to find a suitable output format for '%s'", AFileName.toUtf8().constData());
    return format;
  }
  const QByteArray asked = ToBytes(Flast_asked_format);
  const AVOutputFormat* format = avformat.av_guess_format(asked.constData(), nullptr, nullptr);
  if (!format) {
    FLastErrMsg = Format("Requested output format '%s' is not a suitable output format", asked.constData());
    return nullptr;
  }
  Flast_asked_format.clear();
  return format;
}

TAVOutputContextPtr TCustomFFmpeg::NewOutputContext(const AVOutputFormat* AFormat, const std::string& AName) {
  AVFormatContext* oc = nullptr;
  if (avformat.avformat_alloc_output_context2(&oc, AFormat, nullptr, AName.c_str()) < 0 || !oc)
    throw FFmpegException(QStringLiteral("avformat_alloc_context failed"));
  TAVOutputContextPtr output = AdoptOutputContext(oc);
  FOutputInterrupt.AttachTo(oc);
  // The files the muxer opens by itself are held to the whitelist and the guard.
  if (!RestrictProtocols(oc)) throw FFmpegException(QStringLiteral("avformat_alloc_context failed"));
  InstallUnicodeIOHooks(oc, FFileGuard.OutputWatch());
  return output;
}

std::shared_ptr<TOutputFileSetup> TCustomFFmpeg::NewOutputSetup(const std::string& AName, const QString& AFileName) {
  auto setup = std::make_shared<TOutputFileSetup>();
  setup->FileName = AFileName;
  const QByteArray bytes = QByteArray::fromStdString(AName);
  setup->LocalFile = HasUnicodePrefix(AName.c_str()) || bytes.startsWith("file:") || !ReadAsProtocol(bytes);
  return setup;
}

// Sound containers that can carry a cover picture (mp3, flac) name PNG as
// their video codec: by default their outputs stay sound files.
std::optional<std::array<bool, 3>> TCustomFFmpeg::OutputStreamKinds(const AVOutputFormat* AFormat, bool AJoin) {
  const bool defaultVideo = AFormat->video_codec != AV_CODEC_ID_NONE && AFormat->video_codec != AV_CODEC_ID_PNG;
  bool useVideo = defaultVideo || Fvideo_stream_copy || !Fvideo_codec_name.empty();
  bool useAudio = AFormat->audio_codec != AV_CODEC_ID_NONE || Faudio_stream_copy || !Faudio_codec_name.empty();
  bool useSubtitle =
      AFormat->subtitle_codec != AV_CODEC_ID_NONE || Fsubtitle_stream_copy || !Fsubtitle_codec_name.empty();
  if (Fnb_input_files > 0) {
    int hasVideo = 0, hasAudio = 0, hasSubtitle = 0;
    try {
      CheckInputStreamTypes(hasVideo, hasAudio, AJoin, hasSubtitle);
    } catch (const FFmpegException& e) {
      FLastErrMsg = Format("check_audio_video_sub_inputs fail: %s", e.what());
      return std::nullopt;
    }
    useVideo = useVideo && hasVideo;
    if (FBuildingSetup) FBuildingSetup->SoundMissing = useAudio && !hasAudio && !Faudio_disable;
    useAudio = useAudio && hasAudio;
    useSubtitle = useSubtitle && hasSubtitle;
  }
  return std::array<bool, 3>{useVideo && !Fvideo_disable, useAudio && !Faudio_disable,
                             useSubtitle && !Fsubtitle_disable};
}

bool TCustomFFmpeg::AddOutputStreams(AVFormatContext* AOutput, bool AJoin) {
  const std::optional<std::array<bool, 3>> use = OutputStreamKinds(AOutput->oformat, AJoin);
  if (!use) return false;
  const struct {
    bool Use;
    void (TCustomFFmpeg::*Create)(AVFormatContext*);
    const char* Failure;
  } kinds[] = {
      {(*use)[0], &TCustomFFmpeg::NewVideoStream, "new_video_stream fail: %s"},
      {(*use)[1], &TCustomFFmpeg::NewAudioStream, "new_audio_stream fail: %s"},
      {(*use)[2], &TCustomFFmpeg::NewSubtitleStream, "new_subtitle_stream fail: %s"},
  };
  for (const auto& kind : kinds) {
    if (!kind.Use) continue;
    // Placed when their stream is next, so that the copy it may choose is that stream's.
    if (kind.Create == &TCustomFFmpeg::NewSubtitleStream && !PlaceSubtitles(AOutput, AJoin)) continue;
    try {
      (this->*kind.Create)(AOutput);
    } catch (const FFmpegException& e) {
      FLastErrMsg = Format(kind.Failure, e.what());
      return false;
    }
  }
  return true;
}

void TCustomFFmpeg::StampAndTag(AVFormatContext* AOutput) {
  if (Frecording_timestamp != 0) {
    const QByteArray stamp = QDateTime::fromSecsSinceEpoch(Frecording_timestamp, Qt::UTC)
                                 .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.000000Z"))
                                 .toLatin1();
    avutil.av_dict_set(&AOutput->metadata, "creation_time", stamp.constData(), 0);
  }
  for (auto pair = Fmetadata.rbegin(); pair != Fmetadata.rend(); ++pair)
    avutil.av_dict_set(&AOutput->metadata, pair->key.c_str(), pair->value.c_str(), 0);
  Fmetadata.clear();
}

int TCustomFFmpeg::DropOutputEntry(int AIndex, const QString& AMessage) {
  FLastErrMsg = AMessage;
  Foutput_files[static_cast<size_t>(AIndex)].reset();
  Foutput_setup[static_cast<size_t>(AIndex)].reset();
  Fnb_output_files = AIndex;
  return -1;
}

QString TCustomFFmpeg::CheckOutputTarget(const AVFormatContext* AOutput, const QString& AFileName) {
  const AVOutputFormat* format = AOutput->oformat;
  if ((format->flags & AVFMT_NEEDNUMBER) && !avformat.av_filename_number_test(AOutput->url))
    return FormatAVError(FromFFmpegFileName(AOutput->url), AVERROR(EDOM));
  if (format->flags & AVFMT_NOFILE) return {};
  // Two outputs of one file: the one put in place last would be all that is left.
  if (WritesFileOfAnOutput(AFileName)) return FormatAVError(AFileName, AVERROR(EEXIST));
  return CheckOutputPath(AFileName);
}

// Whether AFileName is the file (a regular one, or one to be made) of an
// output set up before, under whatever name. Devices and pipes may take
// several outputs.
bool TCustomFFmpeg::WritesFileOfAnOutput(const QString& AFileName) const {
  const TFileIdentity file(AFileName);
  if (!file.IsLocal()) return false;
  const QByteArray path = QFile::encodeName(LocalFileName(AFileName));
  struct stat st {};
  if (file.Exists() && (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))) return false;
  for (int i = 0; i < Fnb_output_files; ++i)
    if (Foutput_files[static_cast<size_t>(i)].get() != FBuildingOutput && TFileIdentity(OutputFileName(i)) == file)
      return true;
  return false;
}

// The generic ones go onto the context now, the muxer's own ones when the
// header is written.
QString TCustomFFmpeg::ApplyMuxerSettings(AVFormatContext* AOutput, TOutputFileSetup& ASetup) {
  const AVOutputFormat* format = AOutput->oformat;
  AOutput->max_delay = static_cast<int>(Fmux_max_delay * 1000000);
  AOutput->flags |= AVFMT_FLAG_NONBLOCK;
  AVDictionary* formatOptions = FOptions.FormatOptions(format->priv_class, AV_OPT_FLAG_ENCODING_PARAM);
  const int ret = avutil.av_opt_set_dict(AOutput, &formatOptions);
  ASetup.FormatOptions.reset(formatOptions);
  if (ret < 0) return Format("%s: Invalid encoding parameters", FromFFmpegFileName(AOutput->url).toUtf8().constData());
  // A whitelist of the user's replaced the engine's: it may only narrow it.
  if (!RestrictProtocols(AOutput)) throw FFmpegException(QStringLiteral("avformat_alloc_context failed"));
  // Options that would make the muxer delete or rename files no opener sees.
  if (QString refusal = MuxerOptionsRefusal(format, ASetup.FormatOptions.get(), AOutput->url); !refusal.isEmpty())
    return refusal;
  if (ClassHasOption(format->priv_class, "preload"))
    SetDict(ASetup.FormatOptions, "preload", QByteArray::number(static_cast<int64_t>(Fmux_preload * 1000000)));
  if (ClassHasOption(format->priv_class, "loop"))
    SetDict(ASetup.FormatOptions, "loop", QByteArray::number(Floop_output));
  Fstreamid_map.fill(0);
  return {};
}

// Join: one output entry per input, all on the output of entry AIndex.
QString TCustomFFmpeg::JoinInputsInto(int AIndex) {
  if (Fnb_output_files + Fnb_input_files - 1 > FMaxFiles)
    return Format("Cannot join %d input files: at most %d output entries", Fnb_input_files, FMaxFiles);
  FJoinMode = true;
  int64_t total = 0;
  for (int i = 0; i < Fnb_input_files; ++i) {
    const int64_t duration = Finput_files[static_cast<size_t>(i)]->duration;
    if (duration != AV_NOPTS_VALUE && duration > 0) total += duration;
  }
  FTotalOutputDuration = total != 0 ? total : -1;
  for (int i = 1; i < Fnb_input_files; ++i) {
    Foutput_files[static_cast<size_t>(Fnb_output_files)] = Foutput_files[static_cast<size_t>(AIndex)];
    Foutput_setup[static_cast<size_t>(Fnb_output_files)] = Foutput_setup[static_cast<size_t>(AIndex)];
    ++Fnb_output_files;
  }
  return {};
}

// Creates the files of the outputs when the run starts (each under a
// temporary name where it replaces or makes a regular file, see
// CreateOutputFile); none when one of them, or a side file an option names,
// is a file the inputs read, or the side file is an output. From here on
// the guard refuses any file that would be both.
void TCustomFFmpeg::CreateOutputFiles() {
  const int files = FJoinMode ? std::min(Fnb_output_files, 1) : Fnb_output_files;
  for (int i = 0; i < files; ++i) GuardWrittenFile(OutputFileName(i));
  if (!Fvstats_filename.empty()) GuardSideFile(QString::fromLocal8Bit(Fvstats_filename.c_str()));
  FFileGuard.SetStrict(true);
  for (int i = 0; i < files; ++i) {
    const TAVOutputContextPtr& output = Foutput_files[static_cast<size_t>(i)];
    AVFormatContext* oc = output.get();
    if ((oc->oformat->flags & AVFMT_NOFILE) || oc->pb) continue;
    const int ret = CreateOutputFile(output, FOutputInterrupt, FInterrupt);
    if (ret < 0) throw FFmpegException(FormatAVError(OutputFileName(i), ret));
  }
}

bool TCustomFFmpeg::CreateOutputFilesUnlessStopped() {
  if (!SetCreatingOutputs(true)) {
    SetCreatingOutputs(false);
    return false;
  }
  try {
    CreateOutputFiles();
  } catch (const FFmpegException&) {
    // An open that the stop ended is no failure: the run was stopped.
    if (!SetCreatingOutputs(false)) return false;
    throw;
  }
  return SetCreatingOutputs(false);
}

bool TCustomFFmpeg::SetCreatingOutputs(bool AValue) {
  std::lock_guard lock(FRun->Lock);
  FCreatingOutputs = AValue;
  // Stop sets FBroken before it looks at the flag under this lock.
  return !FBroken;
}

// A file the job is to write: refused when the inputs read it, else recorded.
void TCustomFFmpeg::GuardWrittenFile(const QString& AFileName) {
  if (SameAsAnInput(AFileName)) throw FFmpegException(QString::fromLatin1(TFileGuard::SameFileText));
  FFileGuard.AddWritten(AFileName);
}

// Writing it would replace an output's file (or the output the side file).
void TCustomFFmpeg::GuardSideFile(const QString& AFileName) {
  if (IsOutputFile(AFileName)) throw FFmpegException(QString::fromLatin1(TFileGuard::SameFileText));
  GuardWrittenFile(AFileName);
}

bool TCustomFFmpeg::IsOutputFile(const QString& AFileName) const {
  const TFileIdentity file(AFileName);
  for (int i = 0; i < Fnb_output_files; ++i)
    if (TFileIdentity(OutputFileName(i)) == file) return true;
  return false;
}

// ---- Output streams ----------------------------------------------------------------------

AVStream* TCustomFFmpeg::NewOutputStream(AVFormatContext* AOutput, AVMediaType AType, std::string& ACodecName,
                                         QString* ALanguage, TBitstreamFilterChain& AFilters, uint32_t ACodecTag) {
  TOutputFileSetup& setup = SetupOf(AOutput);
  const unsigned c = AOutput->nb_streams;
  AVStream* st = avformat.avformat_new_stream(AOutput, nullptr);
  if (!st) {
    ACodecName.clear();
    if (ALanguage) ALanguage->clear();
    throw FFmpegException(QStringLiteral("Could not alloc stream"));
  }
  st->id = c < MAX_STREAMS ? Fstreamid_map[c] : 0;
  TOutputStreamSetup& s = setup.Streams.emplace_back();
  s.St = st;
  s.Type = AType;
  s.BitstreamFilters = std::move(AFilters);
  AFilters.clear();
  st->codecpar->codec_type = AType;
  st->codecpar->codec_tag = ACodecTag;
  return st;
}

const AVCodec* TCustomFFmpeg::ChooseEncoder(AVFormatContext* AOutput, AVMediaType AType, std::string& ACodecName,
                                            QString* ALanguage) {
  const auto fail = [&](const QString& AMessage) {
    ACodecName.clear();
    if (ALanguage) ALanguage->clear();
    throw FFmpegException(AMessage);
  };
  if (!ACodecName.empty()) {
    AVCodecID id = AV_CODEC_ID_NONE;
    const int strict = FOptions.avcodec_opts[AType] ? FOptions.avcodec_opts[AType]->strict_std_compliance : 0;
    if (!FindCodecId(ACodecName, AType, id, strict, true)) fail(FLastErrMsg);
    return FindCodecByName(ACodecName.c_str(), true, false);
  }
  const AVCodecID id = avformat.av_guess_codec(AOutput->oformat, nullptr, AOutput->url, nullptr, AType);
  const AVCodec* encoder = id != AV_CODEC_ID_NONE ? avcodec.avcodec_find_encoder(id) : nullptr;
  if (!encoder) {
    const int file = AOutput == FBuildingOutput ? Fnb_output_files : Fnb_output_files - 1;
    fail(Format("Encoder (codec id %d) not found for output stream #%d.%d (%s)", id, file,
                static_cast<int>(AOutput->nb_streams) - 1, MediaTypeName(AType).toUtf8().constData()));
  }
  return encoder;
}

void TCustomFFmpeg::ApplyEncoderOptions(AVCodecContext* AContext, const AVCodec* AEncoder, AVMediaType AType,
                                        TAVDictionaryPtr& ALeft) {
  AVDictionary* options =
      FOptions.CodecOptions(AType, AEncoder, AV_OPT_FLAG_ENCODING_PARAM | MediaTypeFlag(AType));
  const int ret = avutil.av_opt_set_dict2(AContext, &options, AV_OPT_SEARCH_CHILDREN);
  ALeft.reset(options);
  if (ret < 0) throw FFmpegException(Format("%s: Invalid encoding parameters", AEncoder->name));
}

// "start,end,q/start,end,q...": q > 0 is a quantiser, q <= 0 a quality factor of -q percent.
void TCustomFFmpeg::ParseRcOverride(AVCodecContext* AContext) {
  if (!Fvideo_rc_override_string) return;
  std::vector<RcOverride> overrides;
  const char* p = Fvideo_rc_override_string->c_str();
  while (*p) {
    int numbers[3] = {};
    for (int i = 0; i < 3; ++i) {
      char* end = nullptr;
      const long value = std::strtol(p, &end, 10);
      const bool separated = i < 2 ? *end == ',' : (*end == '/' || *end == 0);
      if (end == p || !separated) {
        Fvideo_codec_name.clear();
        throw FFmpegException(QStringLiteral("error parsing rc_override"));
      }
      numbers[i] = static_cast<int>(value);
      p = *end ? end + 1 : end;
    }
    RcOverride o{};
    o.start_frame = numbers[0];
    o.end_frame = numbers[1];
    if (numbers[2] > 0) {
      o.qscale = numbers[2];
      o.quality_factor = 1.0f;
    } else {
      o.qscale = 0;
      o.quality_factor = -numbers[2] / 100.0f;
    }
    overrides.push_back(o);
  }
  if (overrides.empty()) return;
  auto* table = static_cast<RcOverride*>(avutil.av_malloc(sizeof(RcOverride) * overrides.size()));
  if (!table) throw FFmpegException(QStringLiteral("error parsing rc_override"));
  std::memcpy(table, overrides.data(), sizeof(RcOverride) * overrides.size());
  avutil.av_freep(&AContext->rc_override);
  AContext->rc_override = table;
  AContext->rc_override_count = static_cast<int>(overrides.size());
}

void TCustomFFmpeg::SetLanguage(AVStream* AStream, QString& ALanguage) {
  if (ALanguage.isEmpty()) return;
  avutil.av_dict_set(&AStream->metadata, "language", ToBytes(ALanguage).constData(), 0);
  ALanguage.clear();
}

namespace {

bool Lists(const AVCodec* AEncoder, AVPixelFormat AFormat) {
  for (const AVPixelFormat* f = AEncoder->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
    if (*f == AFormat) return true;
  return false;
}

// The full-range ("J") twin of a limited-range YUV format; none for others.
AVPixelFormat FullRangeTwin(AVPixelFormat AFormat) {
  switch (AFormat) {
    case AV_PIX_FMT_YUV420P: return AV_PIX_FMT_YUVJ420P;
    case AV_PIX_FMT_YUV422P: return AV_PIX_FMT_YUVJ422P;
    case AV_PIX_FMT_YUV444P: return AV_PIX_FMT_YUVJ444P;
    default: return AV_PIX_FMT_NONE;
  }
}

void ChoosePixelFormat(AVCodecContext* AContext, const AVCodec* AEncoder) {
  if (!AEncoder || !AEncoder->pix_fmts) return;
  if (AContext->codec_id == AV_CODEC_ID_MJPEG) {
    // The MJPEG encoder lists the limited-range formats too, but takes them
    // only at a lowered strictness; at the normal one the picture goes to
    // the full-range twin.
    if (AContext->strict_std_compliance < 0 &&
        (AContext->pix_fmt == AV_PIX_FMT_YUV420P || AContext->pix_fmt == AV_PIX_FMT_YUV422P))
      return;
    if (const AVPixelFormat twin = FullRangeTwin(AContext->pix_fmt);
        twin != AV_PIX_FMT_NONE && AContext->strict_std_compliance >= 0 && Lists(AEncoder, twin)) {
      AContext->pix_fmt = twin;
      return;
    }
  }
  if (!Lists(AEncoder, AContext->pix_fmt)) AContext->pix_fmt = AEncoder->pix_fmts[0];
}

// 8 bits a sample, chroma halved both ways (yuv420p, yuvj420p, nv12, ...).
bool EightBit420(AVPixelFormat AFormat) {
  const AVPixFmtDescriptor* d = avutil.av_pix_fmt_desc_get(AFormat);
  return d && !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_ALPHA)) &&
         d->nb_components == 3 && d->comp[0].depth == 8 && d->log2_chroma_w == 1 && d->log2_chroma_h == 1;
}

// Without a format set by the user, a picture of more bits or more chroma
// (10-bit, 4:2:2, 4:4:4, RGB) is encoded in the encoder's 8-bit 4:2:0
// format where it has one, which is what players and devices take; one of
// the same range (full or limited) as the source is preferred. Encoders
// that only encode losslessly keep what the source has.
void PreferEightBit420(AVCodecContext* AContext, const AVCodec* AEncoder) {
  if (!AEncoder || !AEncoder->pix_fmts || EightBit420(AContext->pix_fmt)) return;
  if (const AVCodecDescriptor* codec = avcodec.avcodec_descriptor_get(AEncoder->id);
      codec && (codec->props & AV_CODEC_PROP_LOSSLESS) && !(codec->props & AV_CODEC_PROP_LOSSY))
    return;
  const AVPixelFormat source = AContext->pix_fmt;
  const bool fullRange = source == AV_PIX_FMT_YUVJ422P || source == AV_PIX_FMT_YUVJ444P ||
                         source == AV_PIX_FMT_YUVJ440P || source == AV_PIX_FMT_YUVJ411P;
  AVPixelFormat first = AV_PIX_FMT_NONE, sameRange = AV_PIX_FMT_NONE;
  for (const AVPixelFormat* f = AEncoder->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
    if (!EightBit420(*f)) continue;
    if (first == AV_PIX_FMT_NONE) first = *f;
    if (sameRange == AV_PIX_FMT_NONE && (*f == AV_PIX_FMT_YUVJ420P) == fullRange) sameRange = *f;
  }
  const AVPixelFormat chosen = sameRange != AV_PIX_FMT_NONE ? sameRange : first;
  if (chosen != AV_PIX_FMT_NONE) AContext->pix_fmt = chosen;
}

// A size taken over from the source is cut down to whole chroma samples
// (even for 4:2:0), which the encoders of subsampled formats need; the
// sample aspect ratio is recomputed so that the picture keeps its display
// aspect.
void FitSizeToChroma(AVCodecContext* AContext, float AAspect) {
  const AVPixFmtDescriptor* d = avutil.av_pix_fmt_desc_get(AContext->pix_fmt);
  if (!d || AContext->width <= 0 || AContext->height <= 0) return;
  const int w = AContext->width & ~((1 << d->log2_chroma_w) - 1);
  const int h = AContext->height & ~((1 << d->log2_chroma_h) - 1);
  if ((w == AContext->width && h == AContext->height) || w <= 0 || h <= 0) return;
  const float aspect = AAspect != 0 ? AAspect : static_cast<float>(AContext->width) / static_cast<float>(AContext->height);
  AContext->width = w;
  AContext->height = h;
  AContext->sample_aspect_ratio = SampleAspect(w, h, aspect);
}

// Targets that keep no pixel aspect, which the libraries do not tell: these
// containers store none of their own, these codecs none in their pictures.
constexpr const char* AspectlessContainers[] = {"flv", "swf", "avm2"};
constexpr AVCodecID AspectlessCodecs[] = {AV_CODEC_ID_FLV1};

// The size that shows the picture at its display aspect in square pixels:
// its height kept, its width the display aspect's in whole chroma samples.
void MakePixelsSquare(AVCodecContext* AContext, float AAspect) {
  const AVRational sar = AContext->sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0 || sar.num == sar.den || AContext->width <= 0 || AContext->height <= 0) return;
  const AVPixFmtDescriptor* d = avutil.av_pix_fmt_desc_get(AContext->pix_fmt);
  const int step = d ? 1 << d->log2_chroma_w : 1;
  const double aspect = AAspect > 0 ? AAspect : AContext->width * av_q2d(sar) / AContext->height;
  // A size the encoder cannot take is refused when it is opened.
  const double width = std::round(AContext->height * aspect / step) * step;
  AContext->width = static_cast<int>(std::clamp<double>(width, step, INT_MAX / 2));
  AContext->sample_aspect_ratio = AVRational{1, 1};
}

// The encoder's listed layout nearest to the stream's: the same one, else
// the first with the nearest channel count (5.1 becomes stereo for an
// encoder of mono and stereo).
void ChooseChannelLayout(AVCodecContext* AContext, const AVCodec* AEncoder) {
  if (!AEncoder || !AEncoder->ch_layouts) return;
  const int wanted = AContext->ch_layout.nb_channels;
  const AVChannelLayout* best = nullptr;
  for (const AVChannelLayout* l = AEncoder->ch_layouts; l->nb_channels != 0; ++l) {
    if (avutil.av_channel_layout_compare(l, &AContext->ch_layout) == 0) return;
    if (!best || std::abs(l->nb_channels - wanted) < std::abs(best->nb_channels - wanted)) best = l;
  }
  if (!best) return;
  avutil.av_channel_layout_uninit(&AContext->ch_layout);
  avutil.av_channel_layout_copy(&AContext->ch_layout, best);
}

void ChooseSampleFormat(AVCodecContext* AContext, const AVCodec* AEncoder) {
  if (!AEncoder || !AEncoder->sample_fmts) return;
  for (const AVSampleFormat* f = AEncoder->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
    if (*f == AContext->sample_fmt) return;
  AContext->sample_fmt = AEncoder->sample_fmts[0];
}

// The encoder's listed frame rate nearest to AWanted.
AVRational NearestListedRate(const AVCodec* AEncoder, AVRational AWanted) {
  const AVRational* best = AEncoder->supported_framerates;
  const double wanted = static_cast<double>(AWanted.num) / AWanted.den;
  for (const AVRational* r = AEncoder->supported_framerates; r->num != 0 || r->den != 0; ++r)
    if (std::fabs(static_cast<double>(r->num) / r->den - wanted) <
        std::fabs(static_cast<double>(best->num) / best->den - wanted))
      best = r;
  return *best;
}

// A copied stream's settings: a context without a codec, of the stream's type.
void SetUpCopy(TOutputStreamSetup& AStream, AVMediaType AType) {
  AStream.StreamCopy = true;
  AStream.Codec.reset(avcodec.avcodec_alloc_context3(nullptr));
  if (!AStream.Codec) throw FFmpegException(QStringLiteral("Could not alloc stream"));
  AStream.Codec->codec_type = AType;
}

// An encoded stream's settings: the encoder's own context.
AVCodecContext* SetUpEncoder(TOutputStreamSetup& AStream, const AVCodec* AEncoder) {
  AStream.Encoder = AEncoder;
  AStream.Codec.reset(avcodec.avcodec_alloc_context3(AEncoder));
  if (!AStream.Codec) throw FFmpegException(QStringLiteral("Could not alloc stream"));
  return AStream.Codec.get();
}

}  // namespace

bool ffmpeg_private::KeepsNoPixelAspect(const AVOutputFormat* AFormat, AVCodecID ACodec) {
  return std::any_of(std::begin(AspectlessContainers), std::end(AspectlessContainers),
                     [&](const char* AName) { return std::strcmp(AFormat->name, AName) == 0; }) &&
         std::find(std::begin(AspectlessCodecs), std::end(AspectlessCodecs), ACodec) != std::end(AspectlessCodecs);
}

void TCustomFFmpeg::NewVideoStream(AVFormatContext* AOutput) {
  CheckLibraries();
  AVStream* st = NewOutputStream(AOutput, AVMEDIA_TYPE_VIDEO, Fvideo_codec_name, nullptr, Fvideo_bitstream_filters,
                                 Fvideo_codec_tag);
  TOutputStreamSetup& s = SetupOf(AOutput).Streams.back();
  if (Fvideo_stream_copy) {
    SetUpCopy(s, AVMEDIA_TYPE_VIDEO);
    s.Picture = PictureSettings();
    st->sample_aspect_ratio = s.Codec->sample_aspect_ratio =
        SampleAspect(Fframe_width, Fframe_height, Fframe_aspect_ratio);
  } else {
    SetUpVideoEncoder(AOutput, st, s);
  }
  SetLanguage(st, Fvideo_language);
  Fvideo_disable = false;
  Fvideo_codec_name.clear();
  Fvideo_stream_copy = 0;
  Fframe_pix_fmt = AV_PIX_FMT_NONE;
  Fframe_pix_fmt_set = false;
  Finput_defaults &= ~idPixelFormat;
}

void TCustomFFmpeg::SetUpVideoEncoder(AVFormatContext* AOutput, AVStream* AStream, TOutputStreamSetup& ASetup) {
  const AVCodec* encoder = ChooseEncoder(AOutput, AVMEDIA_TYPE_VIDEO, Fvideo_codec_name, nullptr);
  AVCodecContext* c = SetUpEncoder(ASetup, encoder);
  AStream->codecpar->codec_id = encoder->id;
  c->thread_count = Fthread_count;
  ApplyEncoderOptions(c, encoder, AVMEDIA_TYPE_VIDEO, ASetup.Options);
  ASetup.Picture = PictureSettings();
  ASetup.SquarePixels = KeepsNoPixelAspect(AOutput->oformat, encoder->id);
  SetFrameRate(c, encoder, ASetup.Picture);
  SetPictureFormat(c, encoder, ASetup.Picture, ASetup.SquarePixels);
  AStream->sample_aspect_ratio = c->sample_aspect_ratio;
  SetVideoQuality(c, ASetup);
  SetVideoFlags(c, AOutput->oformat);
}

TPictureSettings TCustomFFmpeg::PictureSettings() const {
  return TPictureSettings{.Width = Fframe_width,
                          .Height = Fframe_height,
                          .Aspect = Fframe_aspect_ratio,
                          .PixelFormat = Fframe_pix_fmt,
                          .Rate = Fframe_rate,
                          .SizeSet = Fframe_size_set,
                          .PixelFormatSet = Fframe_pix_fmt_set,
                          .ForceFps = Fforce_fps,
                          .Kept = Finput_defaults & PictureDefaults};
}

// The rate asked for, else 25; an encoder of listed rates gets the nearest one.
void TCustomFFmpeg::SetFrameRate(AVCodecContext* AContext, const AVCodec* AEncoder,
                                 const TPictureSettings& APicture) const {
  AVRational fps = APicture.Rate.num != 0 && APicture.Rate.den != 0 ? APicture.Rate : AVRational{25, 1};
  if (AEncoder->supported_framerates && !APicture.ForceFps) fps = NearestListedRate(AEncoder, fps);
  AContext->time_base = AVRational{fps.den, fps.num};
  AContext->framerate = fps;
}

// Size, aspect and pixel format: the options', else the input's (see
// TakeVideoDefaults), fitted to what the encoder takes. A target that keeps
// no pixel aspect (ASquarePixels) gets the picture in square pixels, unless
// the options set the size.
void TCustomFFmpeg::SetPictureFormat(AVCodecContext* AContext, const AVCodec* AEncoder,
                                     const TPictureSettings& APicture, bool ASquarePixels) const {
  AContext->width = APicture.Width;
  AContext->height = APicture.Height;
  AContext->sample_aspect_ratio = SampleAspect(AContext->width, AContext->height, APicture.Aspect);
  AContext->pix_fmt = static_cast<AVPixelFormat>(APicture.PixelFormat);
  if (!APicture.PixelFormatSet) PreferEightBit420(AContext, AEncoder);
  ChoosePixelFormat(AContext, AEncoder);
  if (APicture.SizeSet) return;
  FitSizeToChroma(AContext, APicture.Aspect);
  if (ASquarePixels) MakePixelsSquare(AContext, APicture.Aspect);
}

// Key frames, quantiser, matrices and rate control.
void TCustomFFmpeg::SetVideoQuality(AVCodecContext* AContext, TOutputStreamSetup& ASetup) {
  if (Fintra_only) AContext->gop_size = 0;
  if (Fvideo_qscale != 0 || Fsame_quality) {
    AContext->flags |= AV_CODEC_FLAG_QSCALE;
    ASetup.Quality = FF_QP2LAMBDA * Fvideo_qscale;
    AContext->global_quality = static_cast<int>(ASetup.Quality);
  }
  for (auto [matrix, target] :
       {std::pair{&Fintra_matrix, &AContext->intra_matrix}, std::pair{&Finter_matrix, &AContext->inter_matrix}}) {
    if (!*matrix) continue;
    auto* table = static_cast<uint16_t*>(avutil.av_malloc(sizeof(TQuantMatrix)));
    if (!table) continue;
    std::memcpy(table, (*matrix)->data(), sizeof(TQuantMatrix));
    avutil.av_freep(target);
    *target = table;
  }
  ParseRcOverride(AContext);
  if (AContext->rc_initial_buffer_occupancy == 0)
    AContext->rc_initial_buffer_occupancy = AContext->rc_buffer_size * 3 / 4;
  AContext->intra_dc_precision = Fintra_dc_precision - 8;
}

void TCustomFFmpeg::SetVideoFlags(AVCodecContext* AContext, const AVOutputFormat* AFormat) const {
  if (Fdo_psnr) AContext->flags |= AV_CODEC_FLAG_PSNR;
  if (Fdo_pass == 1) AContext->flags |= AV_CODEC_FLAG_PASS1;
  if (Fdo_pass == 2) AContext->flags |= AV_CODEC_FLAG_PASS2;
  if ((Fvideo_global_header & 1) || (Fvideo_global_header == 0 && (AFormat->flags & AVFMT_GLOBALHEADER)))
    AContext->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (Fvideo_global_header & 2) AContext->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
  if (Fvideo_codec_tag) AContext->codec_tag = Fvideo_codec_tag;
}

void TCustomFFmpeg::NewAudioStream(AVFormatContext* AOutput) {
  CheckLibraries();
  AVStream* st = NewOutputStream(AOutput, AVMEDIA_TYPE_AUDIO, Faudio_codec_name, &Faudio_language,
                                 Faudio_bitstream_filters, Faudio_codec_tag);
  TOutputStreamSetup& s = SetupOf(AOutput).Streams.back();
  if (Faudio_stream_copy) {
    SetUpCopy(s, AVMEDIA_TYPE_AUDIO);
    avutil.av_channel_layout_default(&s.Codec->ch_layout, Faudio_channels);
    s.Codec->sample_rate = Faudio_sample_rate;
  } else {
    SetUpAudioEncoder(AOutput, st, s);
  }
  SetLanguage(st, Faudio_language);
  Faudio_disable = false;
  Faudio_codec_name.clear();
  Faudio_stream_copy = 0;
}

void TCustomFFmpeg::SetUpAudioEncoder(AVFormatContext* AOutput, AVStream* AStream, TOutputStreamSetup& ASetup) {
  const AVCodec* encoder = ChooseEncoder(AOutput, AVMEDIA_TYPE_AUDIO, Faudio_codec_name, &Faudio_language);
  AVCodecContext* c = SetUpEncoder(ASetup, encoder);
  AStream->codecpar->codec_id = encoder->id;
  c->thread_count = Fthread_count;
  ApplyEncoderOptions(c, encoder, AVMEDIA_TYPE_AUDIO, ASetup.Options);
  if (Faudio_qscale > -99999.0f) {
    c->flags |= AV_CODEC_FLAG_QSCALE;
    ASetup.Quality = FF_QP2LAMBDA * Faudio_qscale;
    c->global_quality = static_cast<int>(ASetup.Quality);
  }
  ASetup.Sound = SoundSettings();
  SetSoundFormat(c, encoder, ASetup.Sound);
  if (AOutput->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (Faudio_codec_tag) c->codec_tag = Faudio_codec_tag;
}

TSoundSettings TCustomFFmpeg::SoundSettings() const {
  return TSoundSettings{.Layout = Fchannel_layout,
                        .Channels = Faudio_channels,
                        .ChannelsSet = Faudio_channels_set,
                        .SampleFormat = Faudio_sample_fmt,
                        .SampleRate = Faudio_sample_rate,
                        .Kept = Finput_defaults & SoundDefaults};
}

// Layout, sample format and rate: the options', else the input's (see
// TakeAudioDefaults), fitted to what the encoder takes.
void TCustomFFmpeg::SetSoundFormat(AVCodecContext* AContext, const AVCodec* AEncoder, const TSoundSettings& ASound) {
  avutil.av_channel_layout_uninit(&AContext->ch_layout);
  if (ASound.Layout != 0 && std::popcount(ASound.Layout) == ASound.Channels)
    avutil.av_channel_layout_from_mask(&AContext->ch_layout, ASound.Layout);
  else
    avutil.av_channel_layout_default(&AContext->ch_layout, ASound.Channels);
  if (!ASound.ChannelsSet) ChooseChannelLayout(AContext, AEncoder);
  AContext->sample_fmt = static_cast<AVSampleFormat>(ASound.SampleFormat);
  AContext->sample_rate = ASound.SampleRate;
  ChooseSampleFormat(AContext, AEncoder);
  ChooseSampleRate(AContext, AEncoder);
  AContext->time_base = AVRational{1, AContext->sample_rate};
}

// The encoder's listed rate nearest to the one asked for.
void TCustomFFmpeg::ChooseSampleRate(AVCodecContext* AContext, const AVCodec* AEncoder) {
  const int* rates = AEncoder->supported_samplerates;
  if (!rates) return;
  int best = rates[0];
  for (const int* r = rates; *r; ++r)
    if (std::abs(*r - AContext->sample_rate) < std::abs(best - AContext->sample_rate)) best = *r;
  if (best != AContext->sample_rate)
    Log(llWarning, Format("Requested sampling rate unsupported using closest supported (%d)", best));
  AContext->sample_rate = best;
}

void TCustomFFmpeg::NewSubtitleStream(AVFormatContext* AOutput) {
  CheckLibraries();
  AVStream* st = NewOutputStream(AOutput, AVMEDIA_TYPE_SUBTITLE, Fsubtitle_codec_name, &Fsubtitle_language,
                                 Fsubtitle_bitstream_filters, Fsubtitle_codec_tag);
  TOutputStreamSetup& s = SetupOf(AOutput).Streams.back();
  if (Fsubtitle_stream_copy) {
    SetUpCopy(s, AVMEDIA_TYPE_SUBTITLE);
  } else {
    // Without a name the container's own subtitle encoder, as for pictures and sound.
    const AVCodec* encoder = ChooseEncoder(AOutput, AVMEDIA_TYPE_SUBTITLE, Fsubtitle_codec_name, &Fsubtitle_language);
    SetUpEncoder(s, encoder);
    st->codecpar->codec_id = encoder->id;
    ApplyEncoderOptions(s.Codec.get(), encoder, AVMEDIA_TYPE_SUBTITLE, s.Options);
    if (Fsubtitle_codec_tag) s.Codec->codec_tag = Fsubtitle_codec_tag;
  }
  SetLanguage(st, Fsubtitle_language);
  Fsubtitle_disable = false;
  Fsubtitle_codec_name.clear();
  Fsubtitle_stream_copy = 0;
}

std::unique_ptr<TPreviewWindow> TCustomFFmpeg::CreatePreviewWindow() { return nullptr; }

const AVCodecContext* TCustomFFmpeg::OutputStreamCodec(int AFileIndex, int AStreamIndex) const {
  if (AFileIndex < 0 || AFileIndex >= Fnb_output_files || AStreamIndex < 0) return nullptr;
  const TOutputFileSetup* setup = Foutput_setup[static_cast<size_t>(AFileIndex)].get();
  if (!setup || AStreamIndex >= static_cast<int>(setup->Streams.size())) return nullptr;
  return setup->Streams[static_cast<size_t>(AStreamIndex)].Codec.get();
}

bool TCustomFFmpeg::OutputStreamCopied(int AFileIndex, int AStreamIndex) const {
  if (AFileIndex < 0 || AFileIndex >= Fnb_output_files || AStreamIndex < 0) return false;
  const TOutputFileSetup* setup = Foutput_setup[static_cast<size_t>(AFileIndex)].get();
  return setup && AStreamIndex < static_cast<int>(setup->Streams.size()) &&
         setup->Streams[static_cast<size_t>(AStreamIndex)].StreamCopy;
}
