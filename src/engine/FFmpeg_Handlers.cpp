// The option handlers: options that need more than a plain store.
#include "FFmpegPrivate.h"

#include "runtime/MyUtils.h"

#include <QTime>

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace ffmpeg_private;

namespace {

// OptVideoHook refuses a token once argv already holds this many, so a hook gets at most 63
// arguments plus the null that ends argv.
constexpr int MaxHookTokens = 63;

}  // namespace

// ASize is the capacity of the table and ACount the entries used. The call raises once they meet,
// with ASize as AFormat's only %d: a full table of 32 maps gives "Too many stream maps (at most
// 32)".
void TCustomFFmpeg::RaiseIfFull(int ACount, int ASize, const char* AFormat) {
  if (ACount >= ASize) throw FFmpegException(Format(AFormat, ASize));
}

// ---- General and stores ------------------------------------------------------

void TCustomFFmpeg::OptFormat(const QString& AValue) {
  // An empty value keeps the format asked for before.
  if (AValue.isEmpty()) return;
  QString value = AValue;
  // pgmyuv is stored as image2, and the compatibility flag is set so that the flag, not the format
  // name, still marks it.
  if (value == QLatin1String("pgmyuv")) {
    Fpgmyuv_compatibility_hack = 1;
    value = QStringLiteral("image2");
    Log(llInfo, QStringLiteral("pgmyuv format is deprecated, use image2"));
  }
  Flast_asked_format = value;
}

void TCustomFFmpeg::OptVerbose(int AValue) { Fverbose = AValue; }
void TCustomFFmpeg::OptMeThreshold(int AValue) { Fme_threshold = AValue; }
void TCustomFFmpeg::OptTopFieldFirst(int AValue) { Ftop_field_first = AValue; }
void TCustomFFmpeg::OptVideoChannel(int AValue) { Fvideo_channel = AValue; }
// Both texts are kept as std::string copies of the bytes.
void TCustomFFmpeg::OptRcOverride(const QByteArray& AValue) { Fvideo_rc_override_string = AValue.toStdString(); }
void TCustomFFmpeg::OptVideoStandard(const QByteArray& AValue) { Fvideo_standard = AValue.toStdString(); }

// Returns false for an empty name or value, or when OptDefault refuses the pair. Otherwise the
// value is stored by OptDefault first and then read back as the "b" option of the codec options
// for that kind.
bool TCustomFFmpeg::OptBitrate(const QString& AName, const QString& AValue) {
  if (AName.isEmpty() || AValue.isEmpty()) return false;
  if (!OptDefault(ToBytes(AName), ToBytes(AValue))) return false;
  // Only names beginning with 'a' count as audio: "ab" reads the audio options, while "b" or "vb"
  // read the video ones.
  const int type = AName.startsWith('a') ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO;
  int64_t bitRate = 0;
  avutil.av_opt_get_int(FOptions.avcodec_opts[type].get(), "b", 0, &bitRate);
  // A value given in kbit/s, such as 128, reads back as 128 and is warned about, but it is still
  // kept.
  if (bitRate < 1000)
    Log(llWarning,
        QStringLiteral("WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s"));
  return true;
}

// ---- Picture -------------------------------------------------------------------

void TCustomFFmpeg::OptFrameRate(const QString& AValue) {
  // An empty value leaves the rate as it was. The libraries must be loaded before the parse.
  if (AValue.isEmpty()) return;
  CheckLibraries();
  AVRational rate{0, 0};
  if (avutil.av_parse_video_rate(&rate, ToBytes(AValue).constData()) < 0)
    throw FFmpegException(QStringLiteral("Incorrect frame rate"));
  // A rate no encoder takes would only repeat every picture thousands of times.
  if (static_cast<int64_t>(rate.num) > static_cast<int64_t>(rate.den) * MaxFrameRate)
    InvalidValue("r", ToBytes(AValue));
  // The rate counts as set for raw input, and the idFrameRate bit is cleared so the input's own
  // rate is no longer used.
  Fframe_rate = rate;
  Fraw_parameters_set |= rpFrameRate;
  Finput_defaults &= ~idFrameRate;
}

void TCustomFFmpeg::OptFrameSize(const QString& AValue) {
  if (AValue.isEmpty()) return;
  CheckLibraries();
  int width = 0, height = 0;
  if (avutil.av_parse_video_size(&width, &height, ToBytes(AValue).constData()) < 0)
    throw FFmpegException(QStringLiteral("Incorrect frame size"));
  // The size every encoder checks when it opens.
  if (avutil.av_image_check_size(static_cast<unsigned>(width), static_cast<unsigned>(height), 0, nullptr) < 0)
    InvalidValue("s", ToBytes(AValue));
  Fframe_width = width;
  Fframe_height = height;
  Fframe_size_set = true;
  Fraw_parameters_set |= rpFrameSize;
  // idCropped is cleared too, because an explicit size replaces any size derived by cropping the
  // input's default size.
  Finput_defaults &= ~(idFrameSize | idCropped);
}

void TCustomFFmpeg::OptAspect(const QString& AValue) {
  if (AValue.isEmpty()) return;
  double ratio = 0;
  // "16:9" gives 16/9 ≈ 1.78. "4:0" has no positive y, so it gives 0 and raises. A text without a
  // colon, such as "1.333", is read as a float.
  if (const qsizetype colon = AValue.indexOf(':'); colon >= 0) {
    const int x = StrToIntDef(AValue.left(colon), 0);
    const int y = StrToIntDef(AValue.mid(colon + 1), 0);
    ratio = y > 0 ? static_cast<double>(x) / y : 0;
  } else {
    ratio = StrToFloatDef(AValue, 0);
  }
  if (ratio == 0) throw FFmpegException(QStringLiteral("Incorrect aspect ratio specification."));
  Fframe_aspect_ratio = static_cast<float>(ratio);
  Finput_defaults &= ~idAspect;
}

// The band is checked against the size left after earlier crops. Top 100 on a height of 480 leaves
// 380, so a later bottom band of 380 raises.
void TCustomFFmpeg::CheckCrop(int AValue, int ASize, bool AVertical) {
  if (AValue >= ASize)
    throw FFmpegException(QString::fromLatin1(AVertical ? "Vertical" : "Horizontal") +
                          QStringLiteral(" crop dimensions are outside the range of the original image.\n"
                                         "Remember to crop first and scale second."));
}

// Bands cut off the input's size: an output stream mapped to another source
// cuts them off that one's.
void TCustomFFmpeg::CroppedInputSize() {
  // idCropped is marked only while the size still comes from the input's default, not from
  // OptFrameSize.
  if (Finput_defaults & idFrameSize) Finput_defaults |= idCropped;
}

void TCustomFFmpeg::OptCropTop(int AValue) {
  // Zero or negative bands are ignored without a warning.
  if (AValue <= 0) return;
  CheckCrop(AValue, Fframe_height, true);
  Log(llWarning, QStringLiteral("CropTop is deprecated in favor of the crop avfilter"));
  Fframe_topBand = AValue;
  // The frame height shrinks by the band, so later crop checks and the output size work from what
  // is left.
  Fframe_height -= AValue;
  CroppedInputSize();
}

void TCustomFFmpeg::OptCropBottom(int AValue) {
  if (AValue <= 0) return;
  CheckCrop(AValue, Fframe_height, true);
  Log(llWarning, QStringLiteral("CropBottom is deprecated in favor of the crop avfilter"));
  Fframe_bottomBand = AValue;
  Fframe_height -= AValue;
  CroppedInputSize();
}

void TCustomFFmpeg::OptCropLeft(int AValue) {
  if (AValue <= 0) return;
  CheckCrop(AValue, Fframe_width, false);
  Log(llWarning, QStringLiteral("CropLeft is deprecated in favor of the crop avfilter"));
  Fframe_leftBand = AValue;
  Fframe_width -= AValue;
  CroppedInputSize();
}

void TCustomFFmpeg::OptCropRight(int AValue) {
  if (AValue <= 0) return;
  CheckCrop(AValue, Fframe_width, false);
  Log(llWarning, QStringLiteral("CropRight is deprecated in favor of the crop avfilter"));
  Fframe_rightBand = AValue;
  Fframe_width -= AValue;
  CroppedInputSize();
}

void TCustomFFmpeg::LogFormatList(bool APixelFormats) {
  CheckLibraries();
  // Each library string is written into this 128-byte line, then logged without surrounding
  // blanks.
  char line[128];
  const auto log = [&] { Log(llInfo, QString::fromUtf8(line).trimmed()); };
  if (APixelFormats) {
    // AV_PIX_FMT_NONE yields the column header rather than a format.
    avutil.av_get_pix_fmt_string(line, sizeof line, AV_PIX_FMT_NONE);  // the header
    log();
    // The descriptor iterator starts from null and ends when it returns null, which covers every
    // pixel format the library knows.
    for (const AVPixFmtDescriptor* desc = avutil.av_pix_fmt_desc_next(nullptr); desc;
         desc = avutil.av_pix_fmt_desc_next(desc)) {
      avutil.av_get_pix_fmt_string(line, sizeof line, avutil.av_pix_fmt_desc_get_id(desc));
      log();
    }
  } else {
    avutil.av_get_sample_fmt_string(line, sizeof line, AV_SAMPLE_FMT_NONE);
    log();
    // Sample formats are walked by index up to AV_SAMPLE_FMT_NB.
    for (int format = 0; format < AV_SAMPLE_FMT_NB; ++format) {
      avutil.av_get_sample_fmt_string(line, sizeof line, static_cast<AVSampleFormat>(format));
      log();
    }
  }
}

void TCustomFFmpeg::OptPixFmt(const QByteArray& AValue) {
  CheckLibraries();
  // "list" only logs the formats and keeps the format chosen before.
  if (AValue == "list") {
    LogFormatList(true);
    return;
  }
  Fframe_pix_fmt = avutil.av_get_pix_fmt(AValue.constData());
  // The field has already been overwritten here, so a refused name leaves AV_PIX_FMT_NONE in it.
  if (Fframe_pix_fmt == AV_PIX_FMT_NONE)
    throw FFmpegException(Format("Unknown pixel format requested: %s", AValue.constData()));
  Fframe_pix_fmt_set = true;
  Fraw_parameters_set |= rpPixelFormat;
  Finput_defaults &= ~idPixelFormat;
}

void TCustomFFmpeg::OptQScale(float AValue) {
  // The negated compare also catches NaN. Accepted values lie in (0, 255].
  if (!(AValue > 0) || AValue > 255) throw FFmpegException(QStringLiteral("qscale must be > 0.0 and <= 255"));
  Fvideo_qscale = AValue;
}

// The 64 coefficients, each 1..255 (the encoders divide by them). A text
// that is not such a matrix raises, and ADest is then undefined.
void TCustomFFmpeg::ParseMatrix(TQuantMatrix& ADest, const QByteArray& AText, const QByteArray& AOptionName) {
  // strtol reads each coefficient from the current position, and the next one starts after the
  // next comma. Exactly 63 commas are needed, and a syntax error raises as soon as a comma is
  // missing.
  const char* position = AText.constData();
  bool inRange = true;
  for (int i = 0;; ++i) {
    const long value = std::strtol(position, nullptr, 10);
    // The range is only noted here and reported after all 64 values are read, so a syntax error
    // anywhere wins over a bad value.
    inRange = inRange && value >= MinMatrixCoefficient && value <= MaxMatrixCoefficient;
    ADest[static_cast<size_t>(i)] = static_cast<uint16_t>(value);
    // The loop stops at the 64th value before looking for a comma, so any text after it is never
    // read.
    if (i == 63) break;
    const char* comma = std::strchr(position, ',');
    if (!comma) throw FFmpegException(Format("Syntax error in matrix \"%s\" at coeff %d", AText.constData(), i));
    position = comma + 1;
  }
  if (!inRange) InvalidValue(AOptionName, AText);
}

// A matrix that is refused leaves the one before (or none).
void TCustomFFmpeg::OptMatrix(std::optional<TQuantMatrix>& AMatrix, const QByteArray& AValue,
                              const QByteArray& AOptionName) {
  // ParseMatrix writes into this local, so AMatrix is assigned only after the whole text has
  // passed.
  TQuantMatrix matrix{};
  ParseMatrix(matrix, AValue, AOptionName);
  AMatrix = matrix;
}

void TCustomFFmpeg::OptIntraMatrix(const QByteArray& AValue) { OptMatrix(Fintra_matrix, AValue, "intra_matrix"); }
void TCustomFFmpeg::OptInterMatrix(const QByteArray& AValue) { OptMatrix(Finter_matrix, AValue, "inter_matrix"); }

// ---- Audio ---------------------------------------------------------------------

void TCustomFFmpeg::OptAudioRate(int AValue) {
  // A zero or negative rate is ignored.
  if (AValue <= 0) return;
  Faudio_sample_rate = AValue;
  Fraw_parameters_set |= rpSampleRate;
  Finput_defaults &= ~idSampleRate;
}

void TCustomFFmpeg::OptAudioChannels(int AValue) {
  if (AValue <= 0) return;
  Faudio_channels = AValue;
  Fraw_parameters_set |= rpChannels;
  Faudio_channels_set = true;
  Finput_defaults &= ~idChannels;
}

void TCustomFFmpeg::OptSampleFmt(const QByteArray& AValue) {
  CheckLibraries();
  if (AValue == "list") {
    LogFormatList(false);
    return;
  }
  // An unknown name is stored as AV_SAMPLE_FMT_NONE, and no error is raised here.
  Faudio_sample_fmt = avutil.av_get_sample_fmt(AValue.constData());
  Finput_defaults &= ~idSampleFormat;
}

// ---- Codecs and tags -------------------------------------------------------------

void TCustomFFmpeg::OptCodec(int& AStreamCopy, std::string& ACodecName, const QString& AValue) {
  // "copy" sets the copy flag and leaves the name empty. Any other name is stored, and a flag set
  // before stays as it is.
  if (AValue.isEmpty()) return;
  ACodecName.clear();
  if (AValue == QLatin1String("copy"))
    AStreamCopy = 1;
  else
    ACodecName = ToBytes(AValue).toStdString();
}

void TCustomFFmpeg::OptVideoCodec(const QString& AValue) { OptCodec(Fvideo_stream_copy, Fvideo_codec_name, AValue); }
void TCustomFFmpeg::OptAudioCodec(const QString& AValue) { OptCodec(Faudio_stream_copy, Faudio_codec_name, AValue); }
void TCustomFFmpeg::OptSubtitleCodec(const QString& AValue) {
  OptCodec(Fsubtitle_stream_copy, Fsubtitle_codec_name, AValue);
}

void TCustomFFmpeg::OptTag(uint32_t& ATag, const QString& AValue, const char* AKind) {
  if (AValue.isEmpty()) return;
  // The length is counted in characters before the conversion to bytes.
  if (AValue.size() != 4) throw FFmpegException(Format("%s tag parameter must be 4 chars", AKind));
  const QByteArray bytes = ToBytes(AValue);
  const auto b = [&](int i) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])); };
  // The first character goes in the lowest byte: for "mp4v", 'm' ends up in bits 0..7 and 'v' in
  // bits 24..31.
  ATag = b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

void TCustomFFmpeg::OptVideoTag(const QString& AValue) { OptTag(Fvideo_codec_tag, AValue, "video"); }
void TCustomFFmpeg::OptAudioTag(const QString& AValue) { OptTag(Faudio_codec_tag, AValue, "audio"); }
void TCustomFFmpeg::OptSubtitleTag(const QString& AValue) { OptTag(Fsubtitle_codec_tag, AValue, "subtitle"); }

// ---- Metadata, maps, time scale, stream ids ----------------------------------------

void TCustomFFmpeg::OptMetadata(const QByteArray& AValue) {
  // The split is at the first '=', so "title=a=b" gives the key "title" and the value "a=b".
  const qsizetype equals = AValue.indexOf('=');
  if (equals < 0) throw FFmpegException(QStringLiteral("Missing ="));
  AddMetadata(AValue.left(equals), AValue.mid(equals + 1));
}

void TCustomFFmpeg::AddMetadata(const QByteArray& AKey, const QByteArray& AValue) {
  // Entries are appended, so a repeated key is kept twice, in order.
  Fmetadata.push_back({AKey.toStdString(), AValue.toStdString()});
}

// file.stream[:syncfile.syncstream]; each separator is any one character.
void TCustomFFmpeg::OptMap(const QByteArray& AValue) {
  // Capacity is checked before any parsing, so a full table raises even for malformed text.
  RaiseIfFull(Fnb_stream_maps, static_cast<int>(Fstream_maps.size()), "Too many stream maps (at most %d)");
  TAVStreamMap map;
  const char* p = AValue.constData();
  // "0.1:1.0" gives file 0, stream 1, sync file 1 and sync stream 0.
  map.file_index = static_cast<int>(ReadLong(p, &p));
  if (*p) ++p;
  map.stream_index = static_cast<int>(ReadLong(p, &p));
  if (*p) {
    ++p;
    map.sync_file_index = static_cast<int>(ReadLong(p, &p));
    if (*p) ++p;
    map.sync_stream_index = static_cast<int>(ReadLong(p, &p));
  } else {
    // "0:1" has no sync part, so the stream syncs to itself.
    map.sync_file_index = map.file_index;
    map.sync_stream_index = map.stream_index;
  }
  Fstream_maps[static_cast<size_t>(Fnb_stream_maps++)] = map;
}

// outfile:infile
void TCustomFFmpeg::OptMapMetaData(const QByteArray& AValue) {
  RaiseIfFull(Fnb_meta_data_maps, static_cast<int>(Fmeta_data_maps.size()), "Too many metadata maps (at most %d)");
  TAVMetaDataMap map;
  const char* p = AValue.constData();
  // "1:0" maps the metadata of input 0 onto output 1.
  map.out_file = static_cast<int>(ReadLong(p, &p));
  if (*p) ++p;
  map.in_file = static_cast<int>(ReadLong(p, &p));
  Fmeta_data_maps[static_cast<size_t>(Fnb_meta_data_maps++)] = map;
}

// stream:scale, for the next input file.
void TCustomFFmpeg::OptInputTsScale(const QByteArray& AValue) {
  // "1:0.5" scales the times of stream 1 by 0.5.
  const char* p = AValue.constData();
  const long stream = ReadLong(p, &p);
  if (*p) ++p;
  const double scale = ReadDouble(p, &p);
  if (stream < 0 || stream >= MAX_STREAMS)
    throw FFmpegException(Format("stream index over MAX_STREAMS(%d)", MAX_STREAMS));
  // The scale goes in row Fnb_input_files, which is the file opened next. When that count equals
  // FMaxFiles, the row would lie past the table.
  if (Fnb_input_files >= FMaxFiles) throw FFmpegException(Format("max input files %d reached", FMaxFiles));
  Finput_files_ts_scale[static_cast<size_t>(Fnb_input_files)][static_cast<size_t>(stream)] = scale;
}

// index:id, for the next output file.
void TCustomFFmpeg::OptStreamId(const QString& AName, const QString& AValue) {
  if (AName.isEmpty() || AValue.isEmpty()) return;
  const qsizetype colon = AValue.indexOf(':');
  // The colon must be neither first nor last: "0:5" passes, while ":5" and "0:" raise.
  if (colon <= 0 || colon == AValue.size() - 1)
    throw FFmpegException(Format("Invalid value \"%s\" for option \"%s\", required syntax is \"index:value\"",
                                 ToBytes(AValue).constData(), ToBytes(AName).constData()));
  const int index = StrToInt(AValue.left(colon));
  const int id = StrToInt(AValue.mid(colon + 1));
  if (index < 0 || index >= MAX_STREAMS)
    throw FFmpegException(Format("stream index over MAX_STREAMS(%d)", MAX_STREAMS));
  Fstreamid_map[static_cast<size_t>(index)] = id;
}

// ---- Times ---------------------------------------------------------------------------

int64_t TCustomFFmpeg::ParseTimeOption(const QByteArray& AOptionName, const QByteArray& AValue, bool AIsDuration) {
  // av_parse_time gives microseconds. AIsDuration selects duration syntax rather than date syntax.
  CheckLibraries();
  int64_t time = 0;
  if (avutil.av_parse_time(&time, AValue.constData(), AIsDuration) < 0)
    throw FFmpegException(Format("Invalid %s specification for %s: %s", AIsDuration ? "duration" : "date",
                                 AOptionName.constData(), AValue.constData()));
  return time;
}

namespace {

// A length must have one; a start position may be 0.
bool ValidTime(int64_t AValue, bool ALength) { return (ALength ? AValue > 0 : AValue >= 0) && AValue <= MaxOptionTime; }

}  // namespace

void TCustomFFmpeg::OptRecordingTime(const QByteArray& AOptionName, const QByteArray& AValue) {
  const int64_t time = ParseTimeOption(AOptionName, AValue, true);
  if (!ValidTime(time, true)) InvalidValue(AOptionName, AValue);
  SetRecordingTime(time);
}

void TCustomFFmpeg::SetRecordingTime(int64_t AValue) {
  // AV_NOPTS_VALUE means "not set" and leaves both the recording time and the total duration
  // untouched.
  if (AValue == AV_NOPTS_VALUE) return;
  if (!ValidTime(AValue, true)) InvalidValue("TimeLength", QByteArray::number(static_cast<qlonglong>(AValue)));
  Frecording_time = AValue;
  // The total output duration follows the recording limit.
  FTotalOutputDuration = AValue;
}

void TCustomFFmpeg::OptStartTime(const QByteArray& AOptionName, const QByteArray& AValue) {
  const int64_t time = ParseTimeOption(AOptionName, AValue, true);
  if (!ValidTime(time, false)) InvalidValue(AOptionName, AValue);
  Fstart_time = time;
}

void TCustomFFmpeg::SetStartTime(int64_t AValue) {
  if (AValue == AV_NOPTS_VALUE) return;
  if (!ValidTime(AValue, false)) InvalidValue("TimeStart", QByteArray::number(static_cast<qlonglong>(AValue)));
  Fstart_time = AValue;
}

void TCustomFFmpeg::OptRecordingTimestamp(const QByteArray& AOptionName, const QByteArray& AValue) {
  // The date, in microseconds, is rounded to whole seconds half away from zero: 1500000 µs gives
  // 2.
  Frecording_timestamp = std::llround(static_cast<double>(ParseTimeOption(AOptionName, AValue, false)) / 1000000.0);
}

void TCustomFFmpeg::OptInputTsOffset(const QByteArray& AOptionName, const QByteArray& AValue) {
  const int64_t offset = ParseTimeOption(AOptionName, AValue, true);
  // Offsets may be negative. Only their size is bounded, in both directions.
  if (offset < -MaxInputOffset || offset > MaxInputOffset) InvalidValue(AOptionName, AValue);
  Finput_ts_offset = offset;
}

// ---- Two-pass and statistics ------------------------------------------------------------

void TCustomFFmpeg::OptPass(int AValue) {
  // Any other number raises and keeps the pass chosen before.
  if (AValue != 1 && AValue != 2) throw FFmpegException(QStringLiteral("pass number can be only 1 or 2"));
  Fdo_pass = AValue;
}

void TCustomFFmpeg::OptVstatsFile(const QByteArray& AValue) { Fvstats_filename = AValue.toStdString(); }

void TCustomFFmpeg::OptVstats(bool AEnable) {
  // Clearing first means that switching off also drops a name set by OptVstatsFile.
  Fvstats_filename.clear();
  // In the current folder, like the two-pass files: the program's folder is
  // not writable in an installed system.
  if (AEnable) Fvstats_filename = "vstats_" + QTime::currentTime().toString(QStringLiteral("hhmmss")).toStdString() + ".log";
}

// ---- Filters, hooks, bitstream filters ------------------------------------------------------

void TCustomFFmpeg::OptVideoFilters(const QString& AValue) {
  // An empty value keeps the chain set before.
  if (!AValue.isEmpty()) Fvfilters = AValue;
}

void TCustomFFmpeg::OptVideoHook(const QByteArray& AValue) {
  CheckLibraries();
  // The hook keeps pointers into its arguments: they live in a copy of the
  // value that the engine keeps as long as the hook.
  QByteArray arguments(AValue.constData(), AValue.size());
  // When a '|' is present, only '|' separates, so "a b|c" gives "a b" and "c". strtok_r skips
  // empty tokens either way.
  const char* separator = arguments.contains('|') ? "|" : " ";
  std::vector<char*> argv;
  char* state = nullptr;
  for (char* token = strtok_r(arguments.data(), separator, &state); token;
       token = strtok_r(nullptr, separator, &state)) {
    // The check runs before the push, so the 64th token raises.
    if (static_cast<int>(argv.size()) == MaxHookTokens)
      throw FFmpegException(Format("Too many video hook arguments (at most %d)", MaxHookTokens));
    argv.push_back(token);
  }
  const int argc = static_cast<int>(argv.size());
  // argc does not count the null that ends argv.
  argv.push_back(nullptr);
  if (AddFrameHook(FFirstHook, argc, argv.data()) != 0)
    throw FFmpegException("Failed to add video hook function: " + FromBytes(AValue));
  // The copy is kept only once the hook is added. Moving it keeps the buffer that the tokens point
  // into.
  FHookArguments.push_back(std::move(arguments));
  Fusing_vhook = true;
}

void TCustomFFmpeg::OptBitstreamFilter(const QString& AName, const QString& AValue) {
  // A value that starts with '=' has no filter name and is ignored.
  if (AName.isEmpty() || AValue.isEmpty() || AValue.startsWith('=')) return;
  CheckLibraries();
  // Only the text before the first '=' is looked up.
  const QString name = AValue.section('=', 0, 0);
  const AVBitStreamFilter* filter = avcodec.av_bsf_get_by_name(ToBytes(name).constData());
  if (!filter) throw FFmpegException(Format("Unknown bitstream filter %s", ToBytes(AValue.trimmed()).constData()));
  // Names beginning with 'v' select video and 'a' selects audio. Any other name selects the
  // subtitle chain.
  TBitstreamFilterChain& chain = AName.startsWith('v')   ? Fvideo_bitstream_filters
                                 : AName.startsWith('a') ? Faudio_bitstream_filters
                                                         : Fsubtitle_bitstream_filters;
  chain.push_back(filter);
}

// ---- New streams ------------------------------------------------------------------------------

void TCustomFFmpeg::NewStreamOnLastOutput(void (TCustomFFmpeg::*ACreate)(AVFormatContext*)) {
  // The stream is made on the output file opened most recently, so one must exist already.
  if (Fnb_output_files <= 0) throw FFmpegException(QStringLiteral("At least one output file must be specified"));
  (this->*ACreate)(Foutput_files[static_cast<size_t>(Fnb_output_files - 1)].get());
}

void TCustomFFmpeg::OptNewVideo() { NewStreamOnLastOutput(&TCustomFFmpeg::NewVideoStream); }
void TCustomFFmpeg::OptNewAudio() { NewStreamOnLastOutput(&TCustomFFmpeg::NewAudioStream); }
void TCustomFFmpeg::OptNewSubtitle() { NewStreamOnLastOutput(&TCustomFFmpeg::NewSubtitleStream); }

// ---- Setters of the option records ----------------------------------------------------------------

void TCustomFFmpeg::SetProgramId(int AValue) {
  // A negative id is ignored.
  if (AValue >= 0) Fopt_programid = AValue;
}

void TCustomFFmpeg::SetAudioVolume(int AValue) {
  // A negative volume is ignored.
  if (AValue >= 0) Faudio_volume = AValue;
}

void TCustomFFmpeg::SetAudioSyncMethod(int AValue) { Faudio_sync_method = AValue; }
void TCustomFFmpeg::SetVideoSyncMethod(int AValue) { Fvideo_sync_method = AValue; }

void TCustomFFmpeg::SetMuxMaxDelay(float AValue) {
  // A zero or negative delay is ignored.
  if (AValue > 0) Fmux_max_delay = AValue;
}

void TCustomFFmpeg::SetMuxPreload(float AValue) {
  if (AValue > 0) Fmux_preload = AValue;
}

void TCustomFFmpeg::SetPostHooks(TPostHooks AHooks) {
  // The same hooks change nothing and keep an open preview.
  if (AHooks == FPostHooks) return;
  // Switching the preview off closes its window.
  if (FPostHooks.Contains(phPreview) && !AHooks.Contains(phPreview)) FPostContext.Previewer.reset();
  FPostHooks = AHooks;
}

void TCustomFFmpeg::SetPostHooksLocked(TPostHooks AHooks) {
  // The lock is held for the whole change, including the previewer reset.
  std::lock_guard lock(PostHookLock());
  SetPostHooks(AHooks);
}
