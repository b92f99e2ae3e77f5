// The option language: the table of 114 names, how each takes its value and
// what it does, and the number conversions of option values.
#include "FFmpegPrivate.h"

#include "runtime/MyUtils.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace ffmpeg_private {

namespace {

// Throws rather than returns, and [[noreturn]] lets the callers below use it without a return
// after the call. The message quotes the rejected text as UTF-8.
[[noreturn]] void InvalidInteger(const QString& AValue) {
  throw FFmpegException(Format("'%s' is not a valid integer value", AValue.toUtf8().constData()));
}

// Same as InvalidInteger, but with the message for a number that takes a fraction.
[[noreturn]] void InvalidFloat(const QString& AValue) {
  throw FFmpegException(Format("'%s' is not a valid floating point value", AValue.toUtf8().constData()));
}

// The whole text (trimmed, one optional "+") as a number of type T.
template <typename T, typename... TFormat>
std::optional<T> ParseNumber(const QString& AValue, TFormat... AFormat) {
  // toLatin1 turns any character outside Latin-1 into '?', which from_chars then rejects. Trimming
  // first lets " 42 " parse as 42.
  const QByteArray text = AValue.trimmed().toLatin1();
  const char* first = text.constData();
  const char* last = first + text.size();
  // std::from_chars takes a leading '-' but not a '+', so the '+' is skipped by hand. Example:
  // "+42" gives 42.
  const bool plus = first != last && *first == '+';
  if (plus) ++first;
  // Text that is empty after trimming, or a lone "+", gives no number. So does "+-5": without this
  // check from_chars would read it as -5.
  if (first == last || (plus && *first == '-')) return std::nullopt;
  T value{};
  // from_chars ignores the locale, so "." is always the decimal separator. A value too large for T
  // gives result_out_of_range and so nullopt.
  auto [end, error] = std::from_chars(first, last, value, AFormat...);
  // The whole text must be used: "12abc" stops at 'a', end != last, and the result is nullopt
  // rather than 12.
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

// The text is always read as int64_t, then checked against [AMin, AMax]. Example: "3000000000"
// parses, but it is above INT_MAX, so StrToInt refuses it.
std::optional<int64_t> ParseInteger(const QString& AValue, int64_t AMin, int64_t AMax) {
  const std::optional<int64_t> value = ParseNumber<int64_t>(AValue);
  if (!value || *value < AMin || *value > AMax) return std::nullopt;
  return value;
}

std::optional<double> ParseFloat(const QString& AValue) {
  // chars_format::general takes both fixed and exponent forms, such as "2.5" and "1e3", but not
  // hex floats.
  const std::optional<double> value = ParseNumber<double>(AValue, std::chars_format::general);
  // from_chars accepts "inf" and "nan"; isfinite turns both into nullopt.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace

// Raises through InvalidInteger on bad syntax or on a value outside the range of int.
int StrToInt(const QString& AValue) {
  auto value = ParseInteger(AValue, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  if (!value) InvalidInteger(AValue);
  return static_cast<int>(*value);
}

int64_t StrToInt64(const QString& AValue) {
  // The bounds are the full int64_t range, so only bad syntax or overflow of the parse itself
  // raises here.
  auto value = ParseInteger(AValue, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  if (!value) InvalidInteger(AValue);
  return *value;
}

// Parsed as double first. A magnitude above float's maximum raises, so "1e39" fails instead of
// becoming infinity in the cast. Values too small for float round toward zero.
float StrToFloat(const QString& AValue) {
  auto value = ParseFloat(AValue);
  if (!value || std::fabs(*value) > std::numeric_limits<float>::max()) InvalidFloat(AValue);
  return static_cast<float>(*value);
}

// Any failure gives ADefault, including a well-formed number outside the int range.
int StrToIntDef(const QString& AValue, int ADefault) {
  auto value = ParseInteger(AValue, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  return value ? static_cast<int>(*value) : ADefault;
}

// No narrowing to float, so the full finite double range is accepted.
double StrToFloatDef(const QString& AValue, double ADefault) { return ParseFloat(AValue).value_or(ADefault); }

// strtol with base 0 reads "0x1F" as hex and "017" as octal, skips leading whitespace and takes a
// sign. When nothing is converted, *AEnd is AText.
long ReadLong(const char* AText, const char** AEnd) {
  char* end = nullptr;
  const long value = std::strtol(AText, &end, 0);
  *AEnd = end;
  return value;
}

// Reads a double without the locale, as strtod would in the C locale. Example: " +2.5x" gives 2.5,
// with *AEnd left at 'x'.
double ReadDouble(const char* AText, const char** AEnd) {
  const char* p = AText;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  // from_chars refuses a leading '+', so it is stepped over here, as in ParseNumber.
  const bool plus = *p == '+';
  if (plus) ++p;
  double value = 0;
  auto [end, error] = std::from_chars(p, p + std::strlen(p), value, std::chars_format::general);
  // No digits, or "+-", counts as no conversion: *AEnd goes back to AText, as strtod leaves it.
  if (error == std::errc::invalid_argument || (plus && *p == '-')) {
    *AEnd = AText;
    return 0;
  }
  *AEnd = end;
  // On result_out_of_range, end still points past the digits, so the caller moves past the number.
  return value;  // out of range: from_chars leaves 0, as good as any value here
}

// The message names both the value and the option. Checked uses it with the raw bytes the user
// gave.
void InvalidValue(const QByteArray& AName, const QByteArray& AValue) {
  throw FFmpegException(Format("Invalid value \"%s\" for option \"%s\"", AValue.constData(), AName.constData()));
}

// Strips every code unit at or below ' ' (space and all C0 controls) from both ends. Unlike
// QString::trimmed, it keeps other Unicode spaces such as U+00A0. Example: "\x01 abc\t" gives
// "abc"; text made only of such units gives an empty string.
QString TrimControls(const QString& AText) {
  qsizetype first = 0, last = AText.size();
  while (first < last && AText[first].unicode() <= ' ') ++first;
  while (last > first && AText[last - 1].unicode() <= ' ') --last;
  return AText.mid(first, last - first);
}

}  // namespace ffmpeg_private

using namespace ffmpeg_private;

namespace {

// How an option takes its value.
enum TOptionKind {
  okNone,    // not read
  okInt,     // strict integer
  okInt64,   // strict 64-bit integer
  okFloat,   // strict number, "." as decimal separator, stored as float
  okSwitch,  // false for exactly "0", true for anything else
  okFlag,    // true whatever the value
  okText,    // the text as given
  okBytes,   // the text as the libraries take it (UTF-8)
};

// Carries the value in every form an action may want. SetOption always fills Name, Name8 and
// Bytes; Text, Int, Int64, Float and Bool are filled only for the matching kind and otherwise stay
// empty, 0 or false.
struct TOptionArg {
  QString Name;
  QByteArray Name8;
  QString Text;
  QByteArray Bytes;
  int Int = 0;
  int64_t Int64 = 0;
  float Float = 0;
  bool Bool = false;
};

using TOptionAction = void (*)(TCustomFFmpeg& AEngine, const TOptionArg& AArg);

// Counts and sizes: a negative one can only be a mistake; with AZero false
// also 0 (a count of 0 pictures can only give an empty output).
template <typename T>
T Checked(const TOptionArg& AArg, T AValue, bool AZero) {
  // Example: "-vframes 0" raises because AZero is false, while "-fs 0" passes. Either one with
  // "-5" raises, quoting the original value bytes.
  if (AValue < 0 || (AValue == 0 && !AZero)) InvalidValue(AArg.Name8, AArg.Bytes);
  return AValue;
}

// Name is compared byte for byte with the UTF-8 form of the given name, so a match is exact and
// case-sensitive.
struct TOptionDef {
  const char* Name;
  TOptionKind Kind;
  TOptionAction Action;
};

}  // namespace

// The table, in the order names are compared. A friend of the engine, so
// that plain stores can name its fields.
struct TOptionTable {
  // Begin and End bound a static array. End is derived from the count of 114, which the
  // static_assert ties to the table.
  static const TOptionDef* Begin();
  static const TOptionDef* End();
};

const TOptionDef* TOptionTable::Begin() {
  using E = TCustomFFmpeg;
  using A = TOptionArg;
  // Logs the option's name at info level and ignores its value, for names that are accepted but
  // have no effect here.
  static const auto nothing = [](E& e, const A& a) { e.Log(llInfo, "Do nothing: option - " + a.Name); };
  // Each of the old pad options refuses, pointing to the pad filter of vfilters.
  static const auto pad = [](E&, const A&) { throw FFmpegException(QStringLiteral("Please use vfilters=pad")); };
  // A static local, built once on first use. Each lambda captures nothing, so it converts to the
  // plain TOptionAction pointer.
  static const TOptionDef table[] = {
      {"L", okNone, nothing},
      {"h", okNone, nothing},
      {"version", okNone, nothing},
      {"formats", okNone, nothing},
      {"codecs", okNone, nothing},
      {"bsfs", okNone, nothing},
      {"protocols", okNone, nothing},
      {"filters", okNone, nothing},
      {"loglevel", okText,
       [](E&, const A& a) {
         // Errors of the logger are rethrown as FFmpegException, so callers of SetOption only need
         // to catch that one type.
         try {
           LoggerInstance().OptLogLevel(a.Text);
         } catch (const EMediaError& error) {
           throw FFmpegException(error.Message());
         }
       }},
      {"f", okText, [](E& e, const A& a) { e.OptFormat(a.Text); }},
      {"i", okNone, nothing},
      {"y", okNone, nothing},
      {"map", okBytes, [](E& e, const A& a) { e.OptMap(a.Bytes); }},
      {"map_meta_data", okBytes, [](E& e, const A& a) { e.OptMapMetaData(a.Bytes); }},
      {"t", okBytes, [](E& e, const A& a) { e.OptRecordingTime(a.Name8, a.Bytes); }},
      {"fs", okInt64, [](E& e, const A& a) { e.Flimit_filesize = Checked(a, a.Int64, true); }},
      {"ss", okBytes, [](E& e, const A& a) { e.OptStartTime(a.Name8, a.Bytes); }},
      {"itsoffset", okBytes, [](E& e, const A& a) { e.OptInputTsOffset(a.Name8, a.Bytes); }},
      {"itsscale", okBytes, [](E& e, const A& a) { e.OptInputTsScale(a.Bytes); }},
      {"timestamp", okBytes, [](E& e, const A& a) { e.OptRecordingTimestamp(a.Name8, a.Bytes); }},
      {"metadata", okBytes, [](E& e, const A& a) { e.OptMetadata(a.Bytes); }},
      {"dframes", okInt, [](E& e, const A& a) { e.Fmax_frames[AVMEDIA_TYPE_DATA] = Checked(a, a.Int, true); }},
      {"benchmark", okNone, nothing},
      {"timelimit", okNone,
       [](E& e, const A&) { e.Log(llWarning, QStringLiteral("Warning: -timelimit not implemented on Windows")); }},
      {"dump", okSwitch, [](E& e, const A& a) { e.Fdo_pkt_dump = a.Bool; }},
      {"hex", okSwitch, [](E& e, const A& a) { e.Fdo_hex_dump = a.Bool; }},
      {"re", okSwitch, [](E& e, const A& a) { e.Frate_emu = a.Bool; }},
      {"loop_input", okSwitch, [](E& e, const A& a) { e.Floop_input = a.Bool; }},
      {"loop_output", okInt, [](E& e, const A& a) { e.Floop_output = a.Int; }},
      {"v", okInt, [](E& e, const A& a) { e.OptVerbose(a.Int); }},
      {"target", okBytes, [](E& e, const A& a) { e.OptTarget(a.Bytes); }},
      {"threads", okNone, [](E&, const A& a) { throw FFmpegException("TODO: option - " + a.Name); }},
      {"vsync", okInt, [](E& e, const A& a) { e.Fvideo_sync_method = a.Int; }},
      {"async", okInt, [](E& e, const A& a) { e.Faudio_sync_method = a.Int; }},
      {"adrift_threshold", okFloat, [](E& e, const A& a) { e.Faudio_drift_threshold = a.Float; }},
      {"vglobal", okInt, [](E& e, const A& a) { e.Fvideo_global_header = a.Int; }},
      {"copyts", okFlag, [](E& e, const A& a) { e.Fcopy_ts = a.Bool; }},
      {"shortest", okSwitch, [](E& e, const A& a) { e.Fopt_shortest = a.Bool; }},
      {"dts_delta_threshold", okFloat, [](E& e, const A& a) { e.Fdts_delta_threshold = a.Float; }},
      {"programid", okInt, [](E& e, const A& a) { e.Fopt_programid = a.Int; }},
      {"xerror", okFlag, [](E& e, const A& a) { e.Fexit_on_error = a.Bool; }},
      {"copyinkf", okInt, [](E& e, const A& a) { e.Fcopy_initial_nonkeyframes = a.Int; }},
      {"b", okText, [](E& e, const A& a) { e.OptBitrate(a.Name, a.Text); }},
      {"vb", okText, [](E& e, const A& a) { e.OptBitrate(a.Name, a.Text); }},
      {"vframes", okInt, [](E& e, const A& a) { e.Fmax_frames[AVMEDIA_TYPE_VIDEO] = Checked(a, a.Int, false); }},
      {"r", okText, [](E& e, const A& a) { e.OptFrameRate(a.Text); }},
      {"s", okText, [](E& e, const A& a) { e.OptFrameSize(a.Text); }},
      {"aspect", okText, [](E& e, const A& a) { e.OptAspect(a.Text); }},
      {"pix_fmt", okBytes, [](E& e, const A& a) { e.OptPixFmt(a.Bytes); }},
      {"croptop", okInt, [](E& e, const A& a) { e.OptCropTop(a.Int); }},
      {"cropbottom", okInt, [](E& e, const A& a) { e.OptCropBottom(a.Int); }},
      {"cropleft", okInt, [](E& e, const A& a) { e.OptCropLeft(a.Int); }},
      {"cropright", okInt, [](E& e, const A& a) { e.OptCropRight(a.Int); }},
      {"padtop", okNone, pad},
      {"padbottom", okNone, pad},
      {"padleft", okNone, pad},
      {"padright", okNone, pad},
      {"padcolor", okNone, pad},
      {"intra", okSwitch, [](E& e, const A& a) { e.Fintra_only = a.Bool; }},
      {"vn", okSwitch, [](E& e, const A& a) { e.Fvideo_disable = a.Bool; }},
      {"vdt", okInt, [](E& e, const A& a) { e.Fvideo_discard = a.Int; }},
      {"qscale", okFloat, [](E& e, const A& a) { e.OptQScale(a.Float); }},
      {"rc_override", okBytes, [](E& e, const A& a) { e.OptRcOverride(a.Bytes); }},
      {"vcodec", okText, [](E& e, const A& a) { e.OptVideoCodec(a.Text); }},
      {"me_threshold", okInt, [](E& e, const A& a) { e.OptMeThreshold(a.Int); }},
      {"sameq", okSwitch, [](E& e, const A& a) { e.Fsame_quality = a.Bool; }},
      {"pass", okInt, [](E& e, const A& a) { e.OptPass(a.Int); }},
      {"passlogfile", okBytes, [](E& e, const A& a) { e.Fpass_logfilename_prefix = a.Bytes.toStdString(); }},
      {"deinterlace", okSwitch, [](E& e, const A& a) { e.Fdo_deinterlace = a.Bool; }},
      {"psnr", okSwitch, [](E& e, const A& a) { e.Fdo_psnr = a.Bool; }},
      {"vstats", okNone, [](E& e, const A&) { e.OptVstats(true); }},
      {"vstats_file", okBytes, [](E& e, const A& a) { e.OptVstatsFile(a.Bytes); }},
      {"vhook", okBytes, [](E& e, const A& a) { e.OptVideoHook(a.Bytes); }},
      {"vfilters", okText, [](E& e, const A& a) { e.OptVideoFilters(a.Text); }},
      {"vf", okText, [](E& e, const A& a) { e.OptVideoFilters(a.Text); }},
      {"intra_matrix", okBytes, [](E& e, const A& a) { e.OptIntraMatrix(a.Bytes); }},
      {"inter_matrix", okBytes, [](E& e, const A& a) { e.OptInterMatrix(a.Bytes); }},
      {"top", okInt, [](E& e, const A& a) { e.OptTopFieldFirst(a.Int); }},
      {"dc", okInt, [](E& e, const A& a) { e.Fintra_dc_precision = a.Int; }},
      {"vtag", okText, [](E& e, const A& a) { e.OptVideoTag(a.Text); }},
      {"newvideo", okNone, [](E& e, const A&) { e.OptNewVideo(); }},
      {"vlang", okText, [](E& e, const A& a) { e.Fvideo_language = a.Text; }},
      {"qphist", okSwitch, [](E& e, const A& a) { e.Fqp_hist = a.Bool; }},
      {"force_fps", okSwitch, [](E& e, const A& a) { e.Fforce_fps = a.Bool; }},
      {"streamid", okText, [](E& e, const A& a) { e.OptStreamId(a.Name, a.Text); }},
      {"ab", okText, [](E& e, const A& a) { e.OptBitrate(a.Name, a.Text); }},
      {"aframes", okInt, [](E& e, const A& a) { e.Fmax_frames[AVMEDIA_TYPE_AUDIO] = Checked(a, a.Int, false); }},
      {"aq", okFloat, [](E& e, const A& a) { e.Faudio_qscale = a.Float; }},
      {"ar", okInt, [](E& e, const A& a) { e.OptAudioRate(a.Int); }},
      {"ac", okInt, [](E& e, const A& a) { e.OptAudioChannels(a.Int); }},
      {"an", okSwitch, [](E& e, const A& a) { e.Faudio_disable = a.Bool; }},
      {"acodec", okText, [](E& e, const A& a) { e.OptAudioCodec(a.Text); }},
      {"atag", okText, [](E& e, const A& a) { e.OptAudioTag(a.Text); }},
      {"vol", okInt, [](E& e, const A& a) { e.Faudio_volume = a.Int; }},
      {"newaudio", okNone, [](E& e, const A&) { e.OptNewAudio(); }},
      {"alang", okText, [](E& e, const A& a) { e.Faudio_language = a.Text; }},
      {"sample_fmt", okBytes, [](E& e, const A& a) { e.OptSampleFmt(a.Bytes); }},
      {"sn", okSwitch, [](E& e, const A& a) { e.Fsubtitle_disable = a.Bool; }},
      {"scodec", okText, [](E& e, const A& a) { e.OptSubtitleCodec(a.Text); }},
      {"newsubtitle", okNone, [](E& e, const A&) { e.OptNewSubtitle(); }},
      {"slang", okText, [](E& e, const A& a) { e.Fsubtitle_language = a.Text; }},
      {"stag", okText, [](E& e, const A& a) { e.OptSubtitleTag(a.Text); }},
      {"vc", okInt, [](E& e, const A& a) { e.OptVideoChannel(a.Int); }},
      {"tvstd", okBytes, [](E& e, const A& a) { e.OptVideoStandard(a.Bytes); }},
      {"isync", okSwitch, [](E& e, const A& a) { e.Finput_sync = a.Bool; }},
      {"muxdelay", okFloat, [](E& e, const A& a) { e.Fmux_max_delay = a.Float; }},
      {"muxpreload", okFloat, [](E& e, const A& a) { e.Fmux_preload = a.Float; }},
      {"absf", okText, [](E& e, const A& a) { e.OptBitstreamFilter(a.Name, a.Text); }},
      {"vbsf", okText, [](E& e, const A& a) { e.OptBitstreamFilter(a.Name, a.Text); }},
      {"sbsf", okText, [](E& e, const A& a) { e.OptBitstreamFilter(a.Name, a.Text); }},
      {"apre", okText, [](E& e, const A& a) { e.OptPreset(a.Name, a.Text); }},
      {"vpre", okText, [](E& e, const A& a) { e.OptPreset(a.Name, a.Text); }},
      {"spre", okText, [](E& e, const A& a) { e.OptPreset(a.Name, a.Text); }},
      {"fpre", okText, [](E& e, const A& a) { e.OptPreset(a.Name, a.Text); }},
  };
  // Adding or removing a row means changing this count and End together; otherwise compilation
  // stops here.
  static_assert(std::size(table) == 114);
  return table;
}

const TOptionDef* TOptionTable::End() { return Begin() + 114; }

// Names come back in table order, which is also the order SetOption searches.
std::vector<QString> EngineOptionNames() {
  std::vector<QString> names;
  for (const TOptionDef* def = TOptionTable::Begin(); def != TOptionTable::End(); ++def)
    names.push_back(QString::fromLatin1(def->Name));
  return names;
}

void TCustomFFmpeg::SetOption(const QString& AName, const QString& AValue) {
  CheckLibraries();
  TOptionArg arg;
  arg.Name = AName;
  // The name is matched in the bytes ToBytes produces; every row's name is plain ASCII.
  arg.Name8 = ToBytes(AName);
  arg.Bytes = ToBytes(AValue);  // also the text of a refusal
  const TOptionDef* def = TOptionTable::Begin();
  while (def != TOptionTable::End() && arg.Name8 != def->Name) ++def;
  if (def == TOptionTable::End()) {
    // The value goes to OptDefault as bytes, without any conversion, and its result is not checked
    // here.
    OptDefault(arg.Name8, ToBytes(AValue));  // unknown names are dropped silently
    return;
  }
  // The conversion runs before the action and raises on bad input. Example: "-vframes abc" stops
  // in StrToInt with "'abc' is not a valid integer value", and no engine state is touched.
  switch (def->Kind) {
    case okNone: break;
    case okInt: arg.Int = StrToInt(AValue); break;
    case okInt64: arg.Int64 = StrToInt64(AValue); break;
    case okFloat: arg.Float = StrToFloat(AValue); break;
    // Only the exact text "0" gives false. " 0", "00" and "false" all give true.
    case okSwitch: arg.Bool = AValue != QLatin1String("0"); break;
    case okFlag: arg.Bool = true; break;
    case okText: arg.Text = AValue; break;
    case okBytes: break;
  }
  // The action receives the engine and the filled argument; any range checks, such as Checked,
  // happen inside it.
  def->Action(*this, arg);
}
