// The probe's file handling and stream records.
#include "AVProbe.h"

#include "runtime/MyUtils.h"
#include "runtime/UnicodeProtocol.h"

#include <QDateTime>
#include <QRegularExpression>


namespace {

// Unknown times, marked by AV_NOPTS_VALUE, become -1 in the records, and every other value passes
// through unchanged.
int64_t NoValueToMinusOne(int64_t AValue) { return AValue == AV_NOPTS_VALUE ? -1 : AValue; }

// A time base whose denominator is 0 cannot scale anything; the records
// use a repaired copy (the stream itself may be in use by another thread).
AVRational UsableTimeBase(AVRational ATimeBase) {
  // The denominator takes the numerator's value, so 25/0 becomes 25/25, which is one second per
  // tick; 0/0 becomes 0/1, which scales every time to 0.
  if (ATimeBase.den == 0) ATimeBase.den = ATimeBase.num != 0 ? ATimeBase.num : 1;
  return ATimeBase;
}

// The raw values are always copied, AV_NOPTS_VALUE included, but a scaled output is written only
// when its raw value is known, so the caller's default stays otherwise. For example, a start_time
// of 900 at 1/90000 becomes 10000 microseconds.
void ScaleStreamTimes(const AVStream* AStream, int64_t& AStartTime, int64_t& AStartTimeScaled, int64_t& ADuration,
                      int64_t& ADurationScaled) {
  const AVRational tb = UsableTimeBase(AStream->time_base);
  AStartTime = AStream->start_time;
  ADuration = AStream->duration;
  if (AStartTime != AV_NOPTS_VALUE) AStartTimeScaled = avutil.av_rescale_q(AStartTime, tb, AV_TIME_BASE_Q);
  if (ADuration != AV_NOPTS_VALUE) ADurationScaled = avutil.av_rescale_q(ADuration, tb, AV_TIME_BASE_Q);
}

// Attached pictures such as cover art arrive as video streams, and FileHandleChanged uses this
// test to rank them after real video.
bool IsAttachedPicture(const AVStream* AStream) { return AStream->disposition & AV_DISPOSITION_ATTACHED_PIC; }

// The leading number of a metadata value ("2009", "2009-05-01", "3/12"), or 0.
int LeadingNumber(const QString& AText) {
  // The static pattern is compiled once and allows leading whitespace, so "2009-05-01" gives 2009
  // and "3/12" gives 3.
  static const QRegularExpression number(QStringLiteral("^\\s*(\\d+)"));
  const QRegularExpressionMatch m = number.match(AText);
  // Text with no leading digits gives 0, and so does a number too large for toInt.
  return m.hasMatch() ? m.captured(1).toInt() : 0;
}

}  // namespace

// With no handle yet, the qualified call sets every count and index to -1 and the file size to -1.
TCustomAVProbe::TCustomAVProbe(QObject* AOwner) : TFFBaseComponent(AOwner) { TCustomAVProbe::FileHandleChanged(); }

// An owned context is closed here; a borrowed one from SetFileHandle is left to its owner.
TCustomAVProbe::~TCustomAVProbe() { TCustomAVProbe::CloseFile(); }

// A failure leaves its text in FLastErrMsg.
bool TCustomAVProbe::LoadAVLib(const TPathFileName& APath) { return FLibraries.Load(APath, FLastErrMsg); }

// The text is both stored as the last error and logged at the given level.
void TCustomAVProbe::ReportError(TLogLevel ALevel, const QString& AText) {
  FLastErrMsg = AText;
  LoggerInstance().Log(this, ALevel, AText);
}

// The libraries are checked in the listed order, and the first one not loaded throws EMediaError
// with its text, before any file state is touched.
void TCustomAVProbe::CheckLibraries() const {
  static const struct { TLibrary Lib; const char* Text; } checks[] = {
      {avCodec, "LibAVCodec not loaded."}, {avFormat, "LibAVFormat not loaded."},
      {avUtil, "LibAVUtil not loaded."},   {swScale, "LibSwScale not loaded."},
      {swResample, "LibSwResample not loaded."},
  };
  for (const auto& check : checks)
    if (!LoaderInstance().Loaded(check.Lib)) throw EMediaError(check.Text);
}

// With no file, a warning is logged and callers return an empty or default value.
bool TCustomAVProbe::FileLoaded() {
  if (FFileHandle) return true;
  ReportError(llWarning, QStringLiteral("file not loaded."));
  return false;
}

bool TCustomAVProbe::StreamIndexValid(int AStreamIndex) {
  // Without a file FStreamCount is -1, so every index fails here.
  if (AStreamIndex >= 0 && AStreamIndex < FStreamCount) return true;
  ReportError(llError, Format("stream index #%d is invalid.", AStreamIndex));
  return false;
}

bool TCustomAVProbe::IsStillImage() const {
  // A single picture comes through "image2" or through a "<codec>_pipe" demuxer.
  if (!FFileHandle || !FFileHandle->iformat) return false;
  const QByteArray name(FFileHandle->iformat->name);
  // "image2" is matched ignoring case, while the "_pipe" suffix must match exactly.
  return name.compare("image2", Qt::CaseInsensitive) == 0 || name.endsWith("_pipe");
}

bool TCustomAVProbe::LoadFile(const QString& AFileName, const QString& AFormatName) {
  CheckLibraries();
  CloseFile();

  const AVInputFormat* format = nullptr;
  if (!AFormatName.isEmpty()) {
    format = avformat.av_find_input_format(AFormatName.toUtf8().constData());
    if (!format) {
      // An unknown format name is stored as the last error but not logged, and the open file was
      // already closed above.
      FLastErrMsg = Format("Unknown input format: %s", AFormatName.toUtf8().constData());
      return false;
    }
  }

  AVFormatContext* context = avformat.avformat_alloc_context();
  if (!context) {
    ReportError(llError, FormatAVError(AFileName, AVERROR(ENOMEM)));
    return false;
  }
  // The context is opened in non-blocking mode.
  context->flags |= AVFMT_FLAG_NONBLOCK;
  // On failure the library has freed the context already.
  const int ret = OpenInputFile(&context, ToFFmpegFileName(AFileName).c_str(), format, nullptr, FInterrupt);
  if (ret < 0) {
    ReportError(llError, FormatAVError(AFileName, ret));
    // At this point FFileHandle is still null, so CloseFile only resets the interrupt and the
    // counts.
    CloseFile();
    return false;
  }
  FFileHandle = context;
  // The probe now owns the context, so CloseFile will free it.
  FOwnHandle = true;

  // Stream info must be found before FileHandleChanged, so that the counts cover the streams it
  // discovers; on failure the owned context is closed.
  if (FindStreamInfo(FFileHandle) < 0) {
    FLastErrMsg = Format("%s: could not find codec parameters", AFileName.toUtf8().constData());
    CloseFile();
    return false;
  }
  FileHandleChanged();
  // The format name is stored last because every CloseFile call clears it.
  FForceFormat = AFormatName;
  return true;
}

// The handle is borrowed: CloseFile drops the pointer without closing it, and a null value leaves
// the probe in its no-file state.
void TCustomAVProbe::SetFileHandle(AVFormatContext* AValue) {
  CheckLibraries();
  CloseFile();
  FOwnHandle = false;
  FFileHandle = AValue;
  FileHandleChanged();
}

void TCustomAVProbe::CloseFile() {
  FForceFormat.clear();
  // FInterrupt, the interrupt given to OpenInputFile, is raised while the context closes and reset
  // afterwards, so the next open is not cut short.
  FInterrupt.Raise();
  if (FFileHandle) {
    if (FOwnHandle) CloseInputFile(&FFileHandle);
    FFileHandle = nullptr;
  }
  FInterrupt.Reset();  // for the next file
  FOwnHandle = false;
  TCustomAVProbe::FileHandleChanged();
}

void TCustomAVProbe::FileHandleChanged() {
  FFileSize = -1;
  // A value of -1 means no file; with a file the counts start at 0.
  FStreamCount = FProgramCount = FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = -1;
  FFirstAudioStreamIndex = FFirstVideoStreamIndex = FFirstSubtitleStreamIndex = -1;
  if (!FFileHandle) return;

  // When avio_size reports 0 or less, the size is taken from the file named by the context's url.
  FFileSize = FFileHandle->pb ? avformat.avio_size(FFileHandle->pb) : -1;
  if (FFileSize <= 0) FFileSize = FileSize64(FromFFmpegFileName(FFileHandle->url));

  FStreamCount = static_cast<int>(FFileHandle->nb_streams);
  FProgramCount = static_cast<int>(FFileHandle->nb_programs);
  FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = 0;
  int firstPicture = -1;
  for (int i = 0; i < FStreamCount; ++i) {
    const AVStream* stream = FFileHandle->streams[i];
    switch (stream->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        ++FVideoStreamCount;
        // Streams [audio, cover, video] give a first video index of 2, while [audio, cover] fall
        // back to the cover at 1; both cases count two video streams and one video stream
        // respectively.
        if (IsAttachedPicture(stream)) {
          if (firstPicture < 0) firstPicture = i;
        } else if (FFirstVideoStreamIndex < 0) {
          FFirstVideoStreamIndex = i;
        }
        break;
      case AVMEDIA_TYPE_AUDIO:
        ++FAudioStreamCount;
        if (FFirstAudioStreamIndex < 0) FFirstAudioStreamIndex = i;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        ++FSubtitleStreamCount;
        if (FFirstSubtitleStreamIndex < 0) FFirstSubtitleStreamIndex = i;
        break;
      default:
        break;
    }
  }
  if (FFirstVideoStreamIndex < 0) FFirstVideoStreamIndex = firstPicture;
}

QString TCustomAVProbe::FileName() {
  if (!FileLoaded()) return {};
  return FromFFmpegFileName(FFileHandle->url);
}

QString TCustomAVProbe::FormatName() {
  if (!FileLoaded()) return {};
  return QString::fromUtf8(FFileHandle->iformat ? FFileHandle->iformat->name : "");
}

QString TCustomAVProbe::FormatLongName() {
  if (!FileLoaded()) return {};
  return QString::fromUtf8(FFileHandle->iformat && FFileHandle->iformat->long_name ? FFileHandle->iformat->long_name
                                                                                   : "");
}

// This returns false for a stream of another type as well as for a missing file or a bad index;
// only the last two are logged.
bool TCustomAVProbe::IsStreamOfType(int AStreamIndex, AVMediaType AType) {
  if (!FileLoaded() || !StreamIndexValid(AStreamIndex)) return false;
  return FFileHandle->streams[AStreamIndex]->codecpar->codec_type == AType;
}

bool TCustomAVProbe::IsAudioStream(int AStreamIndex) { return IsStreamOfType(AStreamIndex, AVMEDIA_TYPE_AUDIO); }
bool TCustomAVProbe::IsVideoStream(int AStreamIndex) { return IsStreamOfType(AStreamIndex, AVMEDIA_TYPE_VIDEO); }
bool TCustomAVProbe::IsSubtitleStream(int AStreamIndex) {
  return IsStreamOfType(AStreamIndex, AVMEDIA_TYPE_SUBTITLE);
}

TFileStreamInfo TCustomAVProbe::FileStreamInfo() {
  TFileStreamInfo info;
  if (!FileLoaded()) return info;
  const AVDictionary* meta = FFileHandle->metadata;
  // StartTime and Duration are in AV_TIME_BASE units, or -1 when unknown.
  info.StartTime = NoValueToMinusOne(FFileHandle->start_time);
  info.Duration = NoValueToMinusOne(FFileHandle->duration);
  info.BitRate = FFileHandle->bit_rate;

  // What the old context fields held now lives in the metadata.
  const QDateTime created = QDateTime::fromString(MetadataValue(meta, "creation_time"), Qt::ISODateWithMs);
  // A missing or unparsable creation time gives 0.
  info.TimeStamp = created.isValid() ? created.toSecsSinceEpoch() : 0;
  // "date" is preferred over "year", so a date of "2009-05-01" gives 2009.
  QString year = MetadataValue(meta, "date");
  if (year.isEmpty()) year = MetadataValue(meta, "year");
  info.Year = LeadingNumber(year);
  info.Track = LeadingNumber(MetadataValue(meta, "track"));

  info.Title = MetadataValue(meta, "title");
  info.Author = MetadataValue(meta, "author", MetadataValue(meta, "artist"));
  info.Copyright = MetadataValue(meta, "copyright");
  info.Comment = MetadataValue(meta, "comment");
  info.Album = MetadataValue(meta, "album");
  info.Genre = MetadataValue(meta, "genre");
  return info;
}

// The three first-stream getters share this; an index of -1 means the file has no stream of that
// kind, and the given text is logged as an error.
bool TCustomAVProbe::FirstStreamInfo(int AIndex, const char* ANoStreamText, QString& ALanguage, QString& ACodecName) {
  if (!FileLoaded()) return false;
  if (AIndex < 0) {
    ReportError(llError, QString::fromLatin1(ANoStreamText));
    return false;
  }
  const AVStream* stream = FFileHandle->streams[AIndex];
  ALanguage = MetadataValue(stream->metadata, "language");
  ACodecName = CodecNameText(stream->codecpar, false);
  return true;
}

TAudioStreamInfo TCustomAVProbe::FirstAudioStreamInfo() {
  TAudioStreamInfo info;
  // On failure the default-constructed record is returned.
  if (!FirstStreamInfo(FFirstAudioStreamIndex, "no audio stream.", info.Language, info.CodecName)) return info;
  const AVStream* stream = FFileHandle->streams[FFirstAudioStreamIndex];
  ScaleStreamTimes(stream, info.StartTime, info.StartTimeScaled, info.Duration, info.DurationScaled);
  const AVCodecParameters* par = stream->codecpar;
  info.BitRate = par->bit_rate;
  info.Channels = par->ch_layout.nb_channels;
  info.SampleRate = par->sample_rate;
  info.SampleFormat = par->format;
  return info;
}

TVideoStreamInfo TCustomAVProbe::FirstVideoStreamInfo() {
  TVideoStreamInfo info;
  if (!FirstStreamInfo(FFirstVideoStreamIndex, "no video stream.", info.Language, info.CodecName)) return info;
  const AVStream* stream = FFileHandle->streams[FFirstVideoStreamIndex];
  ScaleStreamTimes(stream, info.StartTime, info.StartTimeScaled, info.Duration, info.DurationScaled);
  const AVCodecParameters* par = stream->codecpar;
  info.BitRate = par->bit_rate;
  info.Height = par->height;
  info.Width = par->width;
  info.PixFmt = par->format;
  // Display aspect ratio; an unknown sample aspect or a zero height gives 0.
  const AVRational sar = par->sample_aspect_ratio;
  // For example, 720 x 576 with a sample aspect of 16/15 gives 720 × 1.0667 / 576 ≈ 1.333.
  info.AspectRatio = par->height > 0 && sar.den != 0
                         ? static_cast<float>(par->width * (static_cast<double>(sar.num) / sar.den) / par->height)
                         : 0.0f;
  info.FrameRate = stream->r_frame_rate;
  return info;
}

TSubtitleStreamInfo TCustomAVProbe::FirstSubtitleStreamInfo() {
  TSubtitleStreamInfo info;
  // The result can be ignored because language and codec name are the whole record, so a failure
  // returns it unchanged.
  FirstStreamInfo(FFirstSubtitleStreamIndex, "no subtitle stream.", info.Language, info.CodecName);
  return info;
}
