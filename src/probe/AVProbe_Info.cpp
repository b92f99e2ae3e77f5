// The probe's information text: the file and its streams, line by line.
#include "AVProbe.h"

#include "runtime/MyUtils.h"

#include <cmath>
#include <cstdlib>

namespace {

// Every line of the information text ends in CR LF, and StreamLine and AppendMetadataLines end
// theirs with this too.
const char* const LineEnd = "\r\n";

// ID3 frame names as the text shows them; other keys are shown unchanged.
struct TMetadataName {
  const char* Key;
  const char* Shown;
};
// The matching is exact and case-sensitive, and the first match wins, so a key that differs only
// in case keeps its own spelling.
constexpr TMetadataName MetadataNames[] = {
    {"TALB", "album"},     {"TAL", "album"},       {"TCOM", "composer"},  {"TCON", "genre"},
    {"TCO", "genre"},      {"TCOP", "copyright"},  {"TDRL", "date"},      {"TENC", "encoder"},
    {"TEN", "encoder"},    {"TIT2", "title"},      {"TT2", "title"},      {"TLAN", "language"},
    {"TPE1", "artist"},    {"TP1", "artist"},      {"TPOS", "disc"},      {"TPUB", "publisher"},
    {"TRCK", "track"},     {"TRK", "track"},       {"TSOA", "albumsort"}, {"TSOP", "authorsort"},
    {"TSOT", "titlesort"}, {"TYER", "year"},
};

const char* ShownKey(const char* AKey) {
  for (const TMetadataName& name : MetadataNames)
    if (std::strcmp(name.Key, AKey) == 0) return name.Shown;
  return AKey;
}

// Microseconds as seconds with six decimals; negative times keep one sign.
QString SecondsText(int64_t AMicroseconds) {
  // The magnitude is taken in unsigned arithmetic so that INT64_MIN has no signed overflow;
  // -1500000 gives "-1.500000", and 42 gives "0.000042".
  const uint64_t magnitude = AMicroseconds < 0 ? 0 - static_cast<uint64_t>(AMicroseconds) : AMicroseconds;
  return Format("%s%llu.%.6llu", AMicroseconds < 0 ? "-" : "", static_cast<unsigned long long>(magnitude / 1000000),
                static_cast<unsigned long long>(magnitude % 1000000));
}

// ", 29.97 fps", ", 25 tbr", ", 90k tbn"
QString RateText(double ARate, const char* AWord) {
  // The rate is kept in hundredths: 29.97 gives 2997 and prints "29.97"; 25 gives 2500 and prints
  // "25"; 90000 gives 9000000, a whole multiple of 100000, and prints "90k".
  const int64_t v = std::llround(ARate * 100);
  if (v % 100 != 0) return Format(", %3.2f %s", ARate, AWord);
  if (v % 100000 != 0) return Format(", %1.0f %s", ARate, AWord);
  return Format(", %1.0fk %s", ARate / 1000, AWord);
}

QString RateTextOf(AVRational ARate, const char* AWord) {
  // An unknown rate adds nothing to the line, and there is no division by a zero denominator.
  if (ARate.num == 0 || ARate.den == 0) return {};
  return RateText(static_cast<double>(ARate.num) / ARate.den, AWord);
}

}  // namespace

void TCustomAVProbe::AppendMetadataLines(QString& AText, const AVDictionary* AMetadata, const QString& AIndent) {
  const int count = avutil.av_dict_count(AMetadata);
  if (count == 0) return;
  const AVDictionaryEntry* entry = nullptr;
  // A dictionary whose one entry is "language" adds nothing, because the stream line already shows
  // the language in parentheses; with count 1, the first entry is the only one.
  if (count == 1 && (entry = avutil.av_dict_get(AMetadata, "", nullptr, AV_DICT_IGNORE_SUFFIX)) &&
      std::strcmp(entry->key, "language") == 0)
    return;
  const QByteArray indent = AIndent.toUtf8();
  AText += Format("%sMetadata:", indent.constData()) + LineEnd;
  entry = nullptr;
  // Each call passes the entry found before, so the loop visits every entry in turn; "language" is
  // skipped here for the same reason.
  while ((entry = avutil.av_dict_get(AMetadata, "", entry, AV_DICT_IGNORE_SUFFIX))) {
    if (std::strcmp(entry->key, "language") == 0) continue;
    AText += Format("%s  %-16s: ", indent.constData(), ShownKey(entry->key)) + MetadataText(entry->value) + LineEnd;
  }
}

QString TCustomAVProbe::StreamLine(int AStreamIndex) {
  const AVStream* stream = FFileHandle->streams[AStreamIndex];
  const AVCodecParameters* par = stream->codecpar;
  QString line = Format("Stream #%d", AStreamIndex);
  if (FFileHandle->iformat && (FFileHandle->iformat->flags & AVFMT_SHOW_IDS)) line += Format("[0x%x]", stream->id);
  const QString language = MetadataValue(stream->metadata, "language");
  if (!language.isEmpty()) line += "(" + language + ")";

  const AVRational tb = stream->time_base;
  // The time base is shown reduced, e.g. 2/50 as 1/25; av_gcd of 0 and 0 is 0, so g falls back to
  // 1 to avoid dividing by zero.
  int64_t g = avutil.av_gcd(tb.num, tb.den);
  if (g == 0) g = 1;
  line += Format(", %lld/%lld", static_cast<long long>(tb.num / g), static_cast<long long>(tb.den / g));

  // The description stays empty when the context cannot be allocated or the parameters cannot be
  // copied.
  char description[1024] = "";
  if (TAVCodecContextPtr codec{avcodec.avcodec_alloc_context3(nullptr)};
      codec && avcodec.avcodec_parameters_to_context(codec.get(), par) >= 0)
    avcodec.avcodec_string(description, sizeof description, codec.get(), 0);
  line += ": " + QString::fromUtf8(description);

  const AVRational sar = stream->sample_aspect_ratio;
  // PAR and DAR appear only when the stream's sample aspect is set and differs from the codec's.
  // DAR is width*num : height*den, reduced: 720x576 at 16:15 gives 11520:8640, which becomes 4:3.
  if (sar.num != 0 && av_cmp_q(sar, par->sample_aspect_ratio) != 0) {
    AVRational dar{0, 0};
    avutil.av_reduce(&dar.num, &dar.den, int64_t{par->width} * sar.num, int64_t{par->height} * sar.den, 1024 * 1024);
    line += Format(", PAR %d:%d DAR %d:%d", sar.num, sar.den, dar.num, dar.den);
  }

  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    line += RateTextOf(stream->avg_frame_rate, "fps");
    line += RateTextOf(stream->r_frame_rate, "tbr");
    // tbn is the inverse of the time base, so 1/90000 prints as "90k tbn".
    line += RateTextOf(AVRational{tb.den, tb.num}, "tbn");
    // The codec time base ("tbc") no longer exists for streams.
  }

  // A zero denominator is replaced by the numerator, or by 1 when both are zero, so the rescales
  // below never divide by zero.
  const AVRational usable{tb.num, tb.den != 0 ? tb.den : (tb.num != 0 ? tb.num : 1)};
  if (stream->start_time != AV_NOPTS_VALUE)
    line += ", StartTime: " + SecondsText(avutil.av_rescale_q(stream->start_time, usable, AV_TIME_BASE_Q));
  if (stream->duration == AV_NOPTS_VALUE)
    line += QStringLiteral(", Duration: N/A");
  else
    line += ", Duration: " + FormatTimestamp(avutil.av_rescale_q(stream->duration, usable, AV_TIME_BASE_Q));
  line += LineEnd;
  AppendMetadataLines(line, stream->metadata, QStringLiteral("  "));
  return line;
}

QString TCustomAVProbe::FileInfoText() {
  // Without a file the text is empty, and "file not loaded." is reported.
  if (!FileLoaded()) return {};
  const TFileStreamInfo info = FileStreamInfo();
  QString text;
  auto add = [&text](const QString& ALine) { text += ALine + LineEnd; };

  add("File Name: " + FileName());
  add("Format Name: " + FormatName());
  add("Format Long Name: " + FormatLongName());
  add("File Size: " + FormatFileSize(FFileSize));
  add(info.Duration < 0 ? QStringLiteral("Duration: N/A") : "Duration: " + FormatTimestamp(info.Duration));
  if (info.StartTime >= 0) add("StartTime: " + SecondsText(info.StartTime));
  // A bit rate below 1 is treated as unknown; known rates are truncated to whole kb/s, so 127999
  // prints 127.
  add(info.BitRate < 1 ? QStringLiteral("Bit Rate: N/A")
                       : Format("Bit Rate: %lld kb/s", static_cast<long long>(info.BitRate / 1000)));
  // A TimeStamp of 0 means the file has no creation time, so no line is written.
  if (info.TimeStamp > 0)
    add("Time Stamp: " + FormatDateTimeText(QStringLiteral("yyyy-mm-dd hh:nn:ss"), UnixTimeToLocalDateTime(info.TimeStamp)));
  AppendMetadataLines(text, FFileHandle->metadata, QString());

  // Streams printed under a program are marked here, so the last loop prints only the streams no
  // program listed. A stream listed by two programs appears under each, and indexes past
  // nb_streams are skipped.
  std::vector<bool> shown(FFileHandle->nb_streams, false);
  for (unsigned p = 0; p < FFileHandle->nb_programs; ++p) {
    const AVProgram* program = FFileHandle->programs[p];
    // Demuxers name a program's provider and name "service_provider" and
    // "service_name" now; older ones said "provider_name" and "name".
    const QString provider = MetadataValue(program->metadata, "service_provider",
                                           MetadataValue(program->metadata, "provider_name", QStringLiteral("N/A")));
    const QString name = MetadataValue(program->metadata, "service_name",
                                       MetadataValue(program->metadata, "name", QStringLiteral("N/A")));
    add(Format("Program %d ", program->id) + provider + "@" + name);
    AppendMetadataLines(text, program->metadata, QStringLiteral("  "));
    for (unsigned s = 0; s < program->nb_stream_indexes; ++s) {
      const unsigned index = program->stream_index[s];
      if (index >= FFileHandle->nb_streams) continue;
      text += StreamLine(static_cast<int>(index));
      shown[index] = true;
    }
  }
  for (unsigned i = 0; i < FFileHandle->nb_streams; ++i)
    if (!shown[i]) text += StreamLine(static_cast<int>(i));
  return text;
}
