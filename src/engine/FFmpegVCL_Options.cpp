// Option texts and records of the task component, and the fixed order in
// which a task's engine takes them: target < default codecs < presets <
// extra option lines < record fields.
#include "FFmpegVCL.h"
#include "FFmpegPrivate.h"

#include "runtime/MyUtils.h"

#include <QDateTime>
#include <QTimeZone>

#include <cmath>

using ffmpeg_private::StrToInt64;
using ffmpeg_private::TrimControls;

namespace {

// The per-stream names of the extra options: handled by the stream defaults
// of an output, never passed on as they stand.
bool IsStreamLine(const QString& AName) {
  static const char* const names[] = {"newvideo", "newaudio", "newsubtitle", "apre", "vpre", "spre", "vfilters", "vf"};
  for (const char* name : names)
    if (AName == QLatin1String(name)) return true;
  return false;
}

// Names that force decoders and a raw frame size on inputs, and are stream
// defaults on outputs.
bool IsCodecLine(const QString& AName) {
  return AName == QLatin1String("acodec") || AName == QLatin1String("vcodec") || AName == QLatin1String("scodec") ||
         AName == QLatin1String("s");
}

// Lines of the extra options that make stream defaults.
bool IsStreamDefaultLine(const QString& AName) {
  static const char* const names[] = {"acodec", "vcodec", "scodec", "apre", "vpre", "spre", "s", "vfilters", "vf"};
  for (const char* name : names)
    if (AName == QLatin1String(name)) return true;
  return false;
}

bool SameName(const QString& AName, const char* AOther) {
  return LowerOptionName(AName) == LowerOptionName(QLatin1String(AOther));
}

// Any text that StrToInt64 rejects becomes NoTimeStamp, which the apply steps treat as unset, so a
// bad time value drops that time instead of stopping the parse.
int64_t TimeValue(const QString& AValue) {
  try {
    return StrToInt64(AValue);
  } catch (const FFmpegException&) {
    return NoTimeStamp;
  }
}

// Rebuilds the line as Name=Value; a line read without '=' comes back with a trailing '=' and
// reads again as the same name with an empty value.
void AppendLine(QString& AText, const TOptionLine& ALine) { AText += ALine.Name + '=' + ALine.Value + '\n'; }

}  // namespace

// ---- Option texts ------------------------------------------------------------------

QString LowerOptionName(const QString& AName) {
  // Only ASCII A to Z are folded, so matching does not depend on the locale and other characters
  // pass through unchanged.
  QString name = AName;
  for (QChar& c : name)
    if (c >= 'A' && c <= 'Z') c = QChar(c.unicode() + ('a' - 'A'));
  return name;
}

std::vector<TOptionLine> ReadOptionLines(const QString& AText) {
  QString text = TrimControls(AText);
  // CRLF must become one break before lone CRs are replaced; the other order would turn each CRLF
  // into two breaks and add an empty line.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace('\r', '\n');
  text.replace(QLatin1String("<CRLF>"), QLatin1String("\n"));
  std::vector<TOptionLine> lines;
  while (!text.isEmpty()) {
    QString line;
    SplitHead(text, QStringLiteral("\n"), true, line);
    // Split at the first '=', so "vf=scale=320:240" gives name "vf" and value "scale=320:240", and
    // a line with no '=' has an empty value.
    const qsizetype equals = line.indexOf('=');
    if (equals < 0)
      lines.push_back({line, QString()});
    else
      lines.push_back({line.left(equals), line.mid(equals + 1)});
  }
  return lines;
}

TInputOptions InputOptionsFromText(const QString& AText) {
  TInputOptions options;
  for (const TOptionLine& line : ReadOptionLines(AText)) {
    // TimeStart is taken out of the text and every other line is kept in order in ExtOptions; when
    // TimeStart occurs twice the last one wins.
    if (SameName(line.Name, "TimeStart"))
      options.TimeStart = TimeValue(line.Value);
    else
      AppendLine(options.ExtOptions, line);
  }
  return options;
}

TOutputOptions OutputOptionsFromText(const QString& AText) {
  TOutputOptions options;
  for (const TOptionLine& line : ReadOptionLines(AText)) {
    // The value of these lines is not read: the name alone sets the flag.
    if (SameName(line.Name, "Hook") || SameName(line.Name, "CustomHook"))
      options.CustomHook = true;
    else if (SameName(line.Name, "Join"))
      options.Join = true;
    else if (SameName(line.Name, "TimeStart"))
      options.TimeStart = TimeValue(line.Value);
    else if (SameName(line.Name, "TimeLength"))
      options.TimeLength = TimeValue(line.Value);
    else
      AppendLine(options.ExtOptions, line);
  }
  return options;
}

int64_t LocalDateTimeToUnix(double ADateTime) {
  // The standard offset of the zone east of UTC, as the zone has it now.
  const int offset = QTimeZone::systemTimeZone().standardTimeOffset(QDateTime::currentDateTimeUtc());
  // Days become seconds after the 25569-day shift, then the zone offset is removed; e.g. 25570.5
  // with offset 3600 gives 1.5*86400-3600 = 126000. Since standardTimeOffset is used, daylight
  // saving is never applied.
  return std::llround((ADateTime - 25569.0) * 86400.0 - offset);
}

// ---- Stream defaults -------------------------------------------------------------------

QString TStreamDefaults::Value(const QString& AName) const {
  // The first exact, case-sensitive match wins; an absent name and an empty value both give an
  // empty string.
  for (const TOptionLine& line : FLines)
    if (line.Name == AName) return line.Value;
  return QString();
}

bool TStreamDefaults::Take(const QString& AName, QString& AValue) {
  for (auto line = FLines.begin(); line != FLines.end(); ++line) {
    if (line->Name != AName) continue;
    AValue = line->Value;
    // Only the first match is removed, and the return right after erase keeps the invalid iterator
    // from being used; later duplicates stay for the next Take.
    FLines.erase(line);
    return true;
  }
  return false;
}

// ---- The engine's side -------------------------------------------------------------------

void TFFmpeg::ApplyExtOptions(const QString& AText, bool AWithCodecs) {
  for (const TOptionLine& line : ReadOptionLines(AText)) {
    const QString name = LowerOptionName(line.Name);
    // Stream lines are left to ApplyNewStreamOptions, and codec lines are set here only when
    // AWithCodecs is true, as for inputs; outputs take them from the stream defaults.
    if (IsStreamLine(name)) continue;
    if (IsCodecLine(name) && !AWithCodecs) continue;
    SetOption(name, line.Value);
  }
}

void TFFmpeg::ApplyInputOptions(const TInputOptions& AOptions) {
  ApplyExtOptions(AOptions.ExtOptions, true);
  OptFormat(AOptions.FileFormat);
  // The start time is set only when one was given, while the program id is always passed on.
  if (AOptions.TimeStart != NoTimeStamp) SetStartTime(AOptions.TimeStart);
  SetProgramId(AOptions.ProgramID);
}

void TFFmpeg::BuildStreamDefaults(const TOutputOptions& AOptions, TStreamDefaults& ADefaults) const {
  const std::pair<const char*, const QString*> fields[] = {
      {"def_acodec", &AOptions.AudioCodec},     {"def_vcodec", &AOptions.VideoCodec},
      {"def_scodec", &AOptions.SubtitleCodec},  {"def_apre", &AOptions.AudioPreset},
      {"def_vpre", &AOptions.VideoPreset},      {"def_spre", &AOptions.SubtitlePreset},
      {"def_s", &AOptions.FrameSize},           {"def_vf", &AOptions.VideoFilters},
  };
  // Record fields are appended before any extra line, and Value returns the first match, so a
  // field beats an extra line for its def_ key; entries already in ADefaults come first and win
  // over both.
  for (const auto& [name, value] : fields)
    if (!value->isEmpty()) ADefaults.Append(QLatin1String(name), *value);
  for (const TOptionLine& line : ReadOptionLines(AOptions.ExtOptions)) {
    QString name = LowerOptionName(line.Name);
    if (!IsStreamDefaultLine(name) || line.Value.isEmpty()) continue;
    // Both spellings feed def_vf and the plain "vf" that a new video stream takes.
    if (name == QLatin1String("vfilters")) name = QStringLiteral("vf");
    const QString key = QStringLiteral("def_") + name;
    // An extra line fills def_ only when no field did, but is always kept under its plain name;
    // e.g. VideoCodec "mpeg4" plus "vcodec=h264" gives def_vcodec=mpeg4 and vcodec=h264.
    if (ADefaults.Value(key).isEmpty()) ADefaults.Append(key, line.Value);
    ADefaults.Append(name, line.Value);
  }
}

void TFFmpeg::ApplyTargetOptions(const TOutputOptions& AOptions) {
  static const char* const targets[] = {nullptr, "vcd", "svcd", "dvd"};
  // Types outside the range after ttIgnore up to ttDVD leave the target unset.
  if (AOptions.TargetType <= ttIgnore || AOptions.TargetType > ttDVD) return;
  // Any norm other than PAL or NTSC asks for "auto", while the default norm falls back to NTSC for
  // anything but PAL.
  const QString norm = AOptions.NormType == ntPAL    ? QStringLiteral("pal")
                       : AOptions.NormType == ntNTSC ? QStringLiteral("ntsc")
                                                     : QStringLiteral("auto");
  const QString defaultNorm = AOptions.NormDefault == ntPAL ? QStringLiteral("pal") : QStringLiteral("ntsc");
  SetTarget(QLatin1String(targets[AOptions.TargetType]), norm, defaultNorm);
}

void TFFmpeg::ApplyOutputOptions(const TOutputOptions& AOptions) {
  const auto generic = [this](const char* AName, int AValue) {
    // Zero or negative means unset, so e.g. PacketSize 0 sets no packetsize.
    if (AValue > 0) OptDefaultInt(AName, AValue);
  };
  OptFormat(AOptions.FileFormat);
  generic("packetsize", AOptions.PacketSize);
  generic("muxrate", AOptions.MuxRate);
  SetMuxMaxDelay(AOptions.MuxDelay);
  SetMuxPreload(AOptions.MuxPreload);
  // The disable flags are only ever set here, never cleared.
  if (AOptions.DisableAudio) Faudio_disable = true;
  SetAudioVolume(AOptions.AudioVolume);
  OptAudioChannels(AOptions.AudioChannels);
  OptAudioRate(AOptions.AudioSampleRate);
  generic("ab", AOptions.AudioBitrate);
  generic("abt", AOptions.AudioBitRateTolerance);
  Faudio_language = AOptions.AudioLanguage;
  SetAudioSyncMethod(AOptions.AudioSyncMethod);
  OptAudioTag(AOptions.AudioTag);
  if (AOptions.DisableVideo) Fvideo_disable = true;
  OptFrameRate(AOptions.FrameRate);
  OptAspect(AOptions.FrameAspectRatio);
  // Checked against the input's picture: the frame size comes later.
  OptCropTop(AOptions.CropTop);
  OptCropBottom(AOptions.CropBottom);
  OptCropLeft(AOptions.CropLeft);
  OptCropRight(AOptions.CropRight);
  generic("g", AOptions.GroupPictureSize);
  generic("vb", AOptions.VideoBitrate);
  generic("maxrate", AOptions.VideoMaxRate);
  generic("minrate", AOptions.VideoMinRate);
  generic("bt", AOptions.VideoBitRateTolerance);
  generic("bufsize", AOptions.VideoBufSize);
  SetVideoSyncMethod(AOptions.VideoSyncMethod);
  OptVideoTag(AOptions.VideoTag);
  Fvideo_language = AOptions.VideoLanguage;
  if (AOptions.DisableSubtitle) Fsubtitle_disable = true;
  Fsubtitle_language = AOptions.SubtitleLanguage;
  Finput_sync = AOptions.InputSync;
  if (AOptions.CopyTimestamp) Fcopy_ts = true;
  if (AOptions.TimeStart != NoTimeStamp) SetStartTime(AOptions.TimeStart);
  if (AOptions.TimeLength != NoTimeStamp) SetRecordingTime(AOptions.TimeLength);

  const TStreamInfo& info = AOptions.Info;
  // A stamp of 0 means now, a positive one is a local date, and a negative one leaves the
  // recording time stamp as it was.
  if (info.TimeStamp == 0)
    Frecording_timestamp = QDateTime::currentSecsSinceEpoch();
  else if (info.TimeStamp > 0)
    Frecording_timestamp = LocalDateTimeToUnix(info.TimeStamp);
  // Year and track are written only when positive, and the text fields only when not empty, as
  // UTF-8.
  if (info.Year > 0) AddMetadata("year", QByteArray::number(info.Year));
  if (info.Track > 0) AddMetadata("track", QByteArray::number(info.Track));
  const std::pair<const char*, const QString*> texts[] = {
      {"title", &info.Title},     {"author", &info.Author}, {"copyright", &info.Copyright},
      {"comment", &info.Comment}, {"album", &info.Album},   {"genre", &info.Genre},
  };
  for (const auto& [key, value] : texts)
    if (!value->isEmpty()) AddMetadata(key, value->toUtf8());
}

void TFFmpeg::ApplyOutputRecord(const TOutputOptions& AOptions, TStreamDefaults& ADefaults,
                                const TCustomHookEvent& AHook) {
  // Defaults are built first so the def_ values exist; codecs and presets come before the extra
  // lines, which are applied without codecs because those are already set.
  BuildStreamDefaults(AOptions, ADefaults);
  ApplyTargetOptions(AOptions);
  OptAudioCodec(ADefaults.Value(QStringLiteral("def_acodec")));
  OptVideoCodec(ADefaults.Value(QStringLiteral("def_vcodec")));
  OptSubtitleCodec(ADefaults.Value(QStringLiteral("def_scodec")));
  OptPreset(QStringLiteral("apre"), ADefaults.Value(QStringLiteral("def_apre")));
  OptPreset(QStringLiteral("vpre"), ADefaults.Value(QStringLiteral("def_vpre")));
  OptPreset(QStringLiteral("spre"), ADefaults.Value(QStringLiteral("def_spre")));
  ApplyExtOptions(AOptions.ExtOptions, false);
  ApplyOutputOptions(AOptions);
  // Frame size and filters come after the record fields, so the crops above are checked before any
  // frame size is set.
  OptFrameSize(ADefaults.Value(QStringLiteral("def_s")));
  OptVideoFilters(ADefaults.Value(QStringLiteral("def_vf")));
  // The hook is attached only when a Hook or CustomHook line set the flag.
  if (AOptions.CustomHook) SetOnCustomHook(AHook);
}

void TFFmpeg::ApplyStreamOption(const QString& AName, TStreamDefaults& ADefaults) {
  QString value;
  // A per-stream line is used once and then removed; without one the def_ value is used, and an
  // empty value is passed on when neither exists.
  if (!ADefaults.Take(AName, value)) value = ADefaults.Value(QStringLiteral("def_") + AName);
  SetOption(AName, value);
}

void TFFmpeg::ApplyNewStreamOptions(const QString& AExtOptions, TStreamDefaults& ADefaults) {
  static const struct {
    const char* Kind;
    std::vector<const char*> Names;
  } streams[] = {
      {"newaudio", {"acodec", "apre"}},
      {"newvideo", {"vcodec", "vpre", "s", "vf"}},
      {"newsubtitle", {"scodec", "spre"}},
  };
  // Each newaudio, newvideo or newsubtitle line first sets its stream's options, then itself; with
  // VideoCodec "mpeg4" and lines "vcodec=h264", "newvideo", "newvideo", the first new stream gets
  // h264 and the second mpeg4.
  for (const TOptionLine& line : ReadOptionLines(AExtOptions)) {
    const QString name = LowerOptionName(line.Name);
    for (const auto& stream : streams) {
      if (name != QLatin1String(stream.Kind)) continue;
      for (const char* option : stream.Names) ApplyStreamOption(QLatin1String(option), ADefaults);
      SetOption(name, line.Value);
    }
  }
}
