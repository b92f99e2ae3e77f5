/*
 * Shared media helpers: they format times, rates, errors, tag texts and codec names, open codecs
 * and read stream info under the decoders' pixel limit, and read whole files. TFFOptions must be
 * given Alloc before OptDefault does anything. OptDefault tries a name on the template codec
 * contexts, then the format context, then the scaler, then a one-letter type prefix, and last the
 * private classes of the chosen codecs and formats in SetPrivate. Each accepted value is
 * remembered under the option's own name, and CodecOptions, FormatOptions and ScalerOptions later
 * hand those values out as dictionaries. TRGBConvertContext keeps its bitmap, a cached scaler and
 * a padded buffer between calls.
 */
#include "FFUtils.h"

#include "FFmpegLoader.h"
#include "FFmpegLogger.h"
#include "MyUtils.h"

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <limits>
#include <new>
#include <string>
#include <vector>

// Traced for -14940202000: t = 14940202000, t / 1000000 = 14940 s, which gives 4 h, 249 % 60 = 9
// min and 0 s; 202000 * 1000 / 1000000 = 202 ms, so the result is "-04:09:00.202".
QString FormatTimestamp(int64_t AMicroseconds) {
  if (AMicroseconds == AV_NOPTS_VALUE) return QStringLiteral("N/A");
  // The fields of the magnitude, so that a negative time has one sign.
  const uint64_t t = AMicroseconds < 0 ? 0 - static_cast<uint64_t>(AMicroseconds) : AMicroseconds;
  return Format("%s%.2llu:%.2llu:%.2llu.%.3llu", AMicroseconds < 0 ? "-" : "",
                static_cast<unsigned long long>(t / 1000000 / 60 / 60),
                static_cast<unsigned long long>((t / 1000000 / 60) % 60),
                static_cast<unsigned long long>((t / 1000000) % 60),
                static_cast<unsigned long long>((t % 1000000) * 1000 / 1000000));
}

// The denominator is multiplied first in 64 bits. At 25/1 this gives 40000; at 30000/1001 it gives
// 1001000000 / 30000 = 33366 (truncated).
int64_t FrameIntervalUS(AVRational ARate) {
  if (ARate.num <= 0 || ARate.den <= 0) return 40000;
  // Above a million frames a second the quotient is 0, and a step of 0 goes nowhere.
  return std::max<int64_t>(1, int64_t{1000000} * ARate.den / ARate.num);
}

AVRational StreamFrameRate(const AVStream* AStream) {
  const AVRational real = AStream->r_frame_rate, average = AStream->avg_frame_rate, tb = AStream->time_base;
  const bool realSet = real.num > 0 && real.den > 0, averageSet = average.num > 0 && average.den > 0;
  if (!realSet) return averageSet ? average : AVRational{0, 0};
  // This checks whether the real rate is exactly the inverse of the time base, cross-multiplied in
  // 64 bits: a time base of 1/90000 with a real rate of 90000/1 gives 90000 * 1 == 1 * 90000.
  const bool timeBase = int64_t{real.num} * tb.num == int64_t{real.den} * tb.den;
  // The average is compared with the real rate by cross-multiplying, so no division or rounding is
  // involved.
  const bool lower = averageSet && int64_t{average.num} * real.den < int64_t{real.num} * average.den;
  return timeBase && lower ? average : real;
}

QString FormatAVError(const QString& AFileName, int AErrorCode) {
  const char* text = nullptr;
  // Two pairs of codes share one text: demuxer-not-found with EILSEQ, and invalid-data with
  // EINVAL.
  switch (AErrorCode) {
    case AVERROR_PATCHWELCOME: text = "Not yet implemented in FFmpeg"; break;
    case AVERROR_PROTOCOL_NOT_FOUND: text = "Unsupported network protocol"; break;
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR(EILSEQ): text = "Unknown format"; break;
    case AVERROR(EDOM): text = "Number syntax expected in filename"; break;
    case AVERROR_EOF: text = "End of file"; break;
    case AVERROR_INVALIDDATA:
    case AVERROR(EINVAL): text = "Invalid data found when processing input"; break;
    case AVERROR(ENOMEM): text = "Not enough memory"; break;
    case AVERROR(EIO): text = "I/O error"; break;
    case AVERROR(ENOENT): text = "No such file or directory"; break;
    default: break;
  }
  // Fixed texts are plain ASCII, so they are read as Latin-1. Any other code falls back to the
  // library's text.
  return AFileName + ": " + (text ? QString::fromLatin1(text) : AVErrorText(AErrorCode));
}

QString AVErrorText(int AErrorCode) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // The fallback is used both when libavutil is not loaded and when av_strerror reports a code it
  // does not know by returning a negative value.
  if (!LoaderInstance().Loaded(avUtil) || avutil.av_strerror(AErrorCode, text, sizeof text) < 0)
    return Format("Error number %d occurred", AErrorCode);
  return QString::fromUtf8(text);
}

// ---- The decoders' policy ----------------------------------------------------------

namespace {

// The pixel limit into a decoder's options, unless they ask for a lower one.
void AddPixelLimit(AVDictionary** AOptions) {
  // A given limit is kept only when it is a whole decimal string in 1..MaxDecodedPixels
  // (67108864). "0", "1e6", "12x" and "99999999999" (strtoll saturates above the limit) are all
  // overwritten.
  const AVDictionaryEntry* given = avutil.av_dict_get(*AOptions, "max_pixels", nullptr, 0);
  if (given) {
    char* end = nullptr;
    const long long value = std::strtoll(given->value, &end, 10);
    if (end != given->value && *end == 0 && value > 0 && value <= MaxDecodedPixels) return;
  }
  // With flags 0, av_dict_set replaces any existing entry, and it creates the dictionary when
  // *AOptions is null.
  avutil.av_dict_set(AOptions, "max_pixels", std::to_string(MaxDecodedPixels).c_str(), 0);
}

}  // namespace

int OpenCodecContext(AVCodecContext* AContext, const AVCodec* ACodec, AVDictionary** AOptions) {
  AVDictionary* own = nullptr;
  // When the caller gives no dictionary, a local one carries the limit and is freed after the
  // open. When the caller gives one, it keeps whatever the codec left unused.
  AVDictionary** options = AOptions ? AOptions : &own;
  // Only decoders get the limit; an encoder's options pass through unchanged.
  if (ACodec && avcodec.av_codec_is_decoder(ACodec)) AddPixelLimit(options);
  int result;
  {
    // The lock is held only for the open call itself, not while the dictionary is prepared or
    // freed.
    std::lock_guard lock(CodecOpenLock());
    result = avcodec.avcodec_open2(AContext, ACodec, options);
  }
  // own stays null when the caller's dictionary was used, so only the local one is ever freed
  // here.
  avutil.av_dict_free(&own);
  return result;
}

int FindStreamInfo(AVFormatContext* AContext) {
  // One dictionary per stream known now; streams the search finds on its own
  // way get the library's defaults.
  std::vector<AVDictionary*> options(AContext->nb_streams, nullptr);
  for (AVDictionary*& o : options) AddPixelLimit(&o);
  // With no streams, null is passed instead of an empty vector's data pointer.
  const int result = avformat.avformat_find_stream_info(AContext, options.empty() ? nullptr : options.data());
  for (AVDictionary*& o : options) avutil.av_dict_free(&o);
  return result;
}

QString MediaTypeName(int AType) {
  static const char* const names[] = {"Video", "Audio", "Data", "Subtitle", "Attachment"};
  // The index follows AVMediaType's order (video 0 to attachment 4); AVMEDIA_TYPE_UNKNOWN (-1) and
  // anything past 4 give "Unknown".
  return AType >= 0 && AType < 5 ? QString::fromLatin1(names[AType]) : QStringLiteral("Unknown");
}

QString MetadataText(const char* AValue) {
  if (!AValue) return {};
  const QByteArray bytes(AValue);
  // A stateless decoder judges the whole tag in one call; hasError reports any invalid sequence,
  // and in that case the decoded text holds replacement characters.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (!utf8.hasError()) return text;
  // The C library's converter knows GB18030 in every locale (Qt's only with ICU).
  iconv_t cd = ::iconv_open("UTF-8", "GB18030");
  // When the converter cannot be opened, the UTF-8 reading with its replacements is returned.
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  // Four output bytes per input byte, plus a margin, leave room for every converted character.
  QByteArray out(bytes.size() * 4 + 4, '\0');
  // iconv's input parameter is declared char** but the function does not write the bytes it reads,
  // so the const_cast is only for the signature.
  char* in = const_cast<char*>(bytes.constData());
  size_t inLeft = static_cast<size_t>(bytes.size());
  char* dst = out.data();
  size_t outLeft = static_cast<size_t>(out.size());
  const size_t r = ::iconv(cd, &in, &inLeft, &dst, &outLeft);
  ::iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return text;  // not GB18030 either: the UTF-8 reading with its replacements
  // outLeft is the unused tail, so the size shrinks to exactly the bytes iconv wrote.
  out.resize(out.size() - static_cast<qsizetype>(outLeft));
  return QString::fromUtf8(out);
}

QString MetadataValue(const AVDictionary* AMetadata, const char* AKey, const QString& ADefault) {
  // With flags 0, av_dict_get matches the key case-insensitively and returns the first entry.
  const AVDictionaryEntry* entry = avutil.av_dict_get(AMetadata, AKey, nullptr, 0);
  return entry ? MetadataText(entry->value) : ADefault;
}

QString CodecNameText(AVCodecID ACodecID, uint32_t ACodecTag, bool AEncoder) {
  // The order is: a found codec's names; for a missing MPEG-2 TS codec, the fixed "mpeg2ts";
  // otherwise the codec descriptor; and last the tag itself.
  const AVCodec* codec = AEncoder ? avcodec.avcodec_find_encoder(ACodecID) : avcodec.avcodec_find_decoder(ACodecID);
  const char* name = codec ? codec->name : nullptr;
  const char* longName = codec ? codec->long_name : nullptr;
  if (!codec && ACodecID == AV_CODEC_ID_MPEG2TS) return QStringLiteral("mpeg2ts");
  if (!codec) {
    // A codec this build cannot decode (or encode) still has a descriptor.
    if (const AVCodecDescriptor* desc = ACodecID != AV_CODEC_ID_NONE ? avcodec.avcodec_descriptor_get(ACodecID) : nullptr) {
      name = desc->name;
      longName = desc->long_name;
    }
  }
  if (name) {
    // A long name that is empty or only blanks leaves just the short name, without parentheses.
    const QString trimmed = QString::fromUtf8(longName ? longName : "").trimmed();
    return trimmed.isEmpty() ? QString::fromUtf8(name) : Format("%s(%s)", name, trimmed.toUtf8().constData());
  }
  bool printable = true;
  // Every one of the four tag bytes, lowest first, must be printable ASCII (32..126) for the
  // character form to be used.
  for (int i = 0; i < 4; ++i) {
    const unsigned c = (ACodecTag >> (8 * i)) & 0xff;
    printable = printable && c >= 32 && c <= 126;
  }
  if (printable)
    return Format("%c%c%c%c / 0x%04X", ACodecTag & 0xff, (ACodecTag >> 8) & 0xff, (ACodecTag >> 16) & 0xff,
                  (ACodecTag >> 24) & 0xff, ACodecTag);
  // %04X pads to at least four hex digits, so tag 1 gives "0x0001" and tag 0 gives "0x0000".
  return Format("0x%04X", ACodecTag);
}

int ReadWholeFile(const char* AFileName, std::string& AContents) {
  FILE* f = libc.fopen(AFileName, "rb");
  if (!f) return -1;
  // The guard closes the file on every return after a successful open, including the early error
  // returns.
  struct TCloser {
    FILE* F;
    ~TCloser() { libc.fclose(F); }
  } closer{f};

  if (libc.fseeko(f, 0, SEEK_END) != 0) return AVERROR(EIO);
  const off_t size = libc.ftello(f);
  if (size < 0 || libc.fseeko(f, 0, SEEK_SET) != 0) return AVERROR(EIO);
  // A size of half the size_t range or more is refused before any allocation is tried.
  if (static_cast<uint64_t>(size) >= std::numeric_limits<size_t>::max() / 2) return AVERROR(ENOMEM);
  try {
    AContents.assign(static_cast<size_t>(size), '\0');
  } catch (const std::bad_alloc&) {
    return AVERROR(ENOMEM);
  }
  const size_t read = libc.fread(AContents.data(), 1, AContents.size(), f);
  if (libc.ferror(f)) {
    // After a read error, no partial contents are left behind.
    AContents.clear();
    return AVERROR(EIO);
  }
  AContents.resize(read);  // a file that shrank meanwhile gives what it still has
  return 0;
}

// ---------------------------------------------------------------------------
// TFFOptions

void TFFOptions::Alloc(int ASwsFlags) {
  // Free comes first, so calling Alloc again drops the old templates and every remembered option.
  Free();
  for (int t = 0; t < AVMEDIA_TYPE_NB; ++t) {
    avcodec_opts[t].reset(avcodec.avcodec_alloc_context3(nullptr));
    // Each template is labelled with the media type of its index. All of them are allocated
    // without a codec, so they share the generic codec class and its defaults.
    if (avcodec_opts[t]) avcodec_opts[t]->codec_type = static_cast<AVMediaType>(t);
  }
  avformat_opts.reset(avformat.avformat_alloc_context());
  sws_opts.reset(swscale.sws_alloc_context());
  // The scaler flags are set only when the scaler context was allocated.
  if (sws_opts) avutil.av_opt_set_int(sws_opts.get(), "sws_flags", ASwsFlags, 0);
}

void TFFOptions::Free() {
  // After Free, Allocated() is false, and OptDefault refuses every option until Alloc runs again.
  for (auto& context : avcodec_opts) context.reset();
  avformat_opts.reset();
  sws_opts.reset();
  for (auto& entries : FCodec) entries.clear();
  for (auto& entries : FCodecPrivate) entries.clear();
  FFormat.clear();
  FScaler.clear();
  FFormatPrivate.clear();
}

namespace {

// A class pointer in the place of an object, for the option lookups
// (AV_OPT_SEARCH_FAKE_OBJ); the library only reads through it.
void* FakeObject(const AVClass* const* AClass) { return const_cast<const AVClass**>(AClass); }

bool IsRelativeFlags(const AVOption* AOption, const char* AValue) {
  // Only flags-type options with a leading '+' or '-' count as relative. For any other option,
  // "+1" is an ordinary value.
  return AOption->type == AV_OPT_TYPE_FLAGS && (AValue[0] == '+' || AValue[0] == '-');
}

}  // namespace

// A relative flags value ("+loop") adds to what was set before ("+psnr" gives
// "+psnr+loop"), so that the dictionary changes only the bits that were named,
// whatever the context held before; any other value replaces the earlier one.
std::string TFFOptions::MergedValue(const TEntries& AEntries, const AVOption* AOption, const char* AValue) {
  // The lookup uses the option's own name, not the name as typed, so "vb" and "b" merge into the
  // same entry.
  if (IsRelativeFlags(AOption, AValue))
    for (const auto& [name, value] : AEntries)
      if (name == AOption->name) return value + AValue;
  return AValue;
}

void TFFOptions::Remember(TEntries& AEntries, const AVOption* AOption, const char* AValue) {
  // The stored value is the merged one, so a later relative value builds on every earlier one:
  // "+psnr", then "+loop", then "-psnr" is stored as "+psnr+loop-psnr".
  std::string value = MergedValue(AEntries, AOption, AValue);
  // Each option name appears at most once, keeping the position it had when first set.
  for (auto& [name, old] : AEntries) {
    if (name == AOption->name) {
      old = std::move(value);
      return;
    }
  }
  AEntries.emplace_back(AOption->name, std::move(value));
}

bool TFFOptions::OptDefault(const char* AName, const char* AValue, const TOptionScope& AScope) {
  // A name or value made only of whitespace counts as empty.
  if (QByteArray(AName).trimmed().isEmpty() || QByteArray(AValue).trimmed().isEmpty()) return false;
  if (!Allocated()) return false;

  // Data and attachment have no type flag. Searching with 0 accepts every codec option, so those
  // two templates receive every generic codec option found here (except "b").
  static const int typeFlags[AVMEDIA_TYPE_NB] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0,
                                                  AV_OPT_FLAG_SUBTITLE_PARAM, 0};
  const bool videoOnly = std::strcmp(AName, "b") == 0;
  const AVOption* found = nullptr;
  int ret = 0;
  bool set[AVMEDIA_TYPE_NB] = {};
  // The search runs on the first template for every type, since all templates share one class. The
  // loop stops at the first type whose template refuses the value.
  for (int t = 0; t < AVMEDIA_TYPE_NB && ret >= 0; ++t) {
    if (videoOnly && t != AVMEDIA_TYPE_VIDEO) continue;
    const AVOption* option = avutil.av_opt_find(avcodec_opts[0].get(), AName, nullptr, typeFlags[t], 0);
    if (option) {
      found = option;
      ret = avutil.av_opt_set(avcodec_opts[t].get(), AName, AValue, 0);
      set[t] = ret >= 0;
    }
  }
  TEntries* remembered = nullptr;
  // The format and scaler classes are searched only when no codec option of the full name exists,
  // and they are searched in that order.
  if (!found && (found = avutil.av_opt_find(avformat_opts.get(), AName, nullptr, 0, 0))) {
    ret = avutil.av_opt_set(avformat_opts.get(), AName, AValue, 0);
    remembered = &FFormat;
  }
  if (!found && (found = avutil.av_opt_find(sws_opts.get(), AName, nullptr, 0, 0))) {
    ret = avutil.av_opt_set(sws_opts.get(), AName, AValue, 0);
    remembered = &FScaler;
  }
  // The one-letter prefix is tried only when no generic class knows the whole name: "ab" sets "b"
  // on the audio template alone.
  if (!found) {
    // "vb", "sfoo": the option of one media type's codec.
    const int type = AName[0] == 'a' ? AVMEDIA_TYPE_AUDIO : AName[0] == 'v' ? AVMEDIA_TYPE_VIDEO
                   : AName[0] == 's' ? AVMEDIA_TYPE_SUBTITLE : -1;
    if (type >= 0 && (found = avutil.av_opt_find(avcodec_opts[type].get(), AName + 1, nullptr, 0, 0))) {
      ret = avutil.av_opt_set(avcodec_opts[type].get(), AName + 1, AValue, 0);
      set[type] = ret >= 0;
    }
  }
  // A name unknown to every generic class goes to the chosen codecs' and formats' private classes.
  if (!found) return SetPrivate(AName, AValue, AScope);
  if (ret < 0) {
    avutil.av_log(nullptr, AV_LOG_ERROR, "Invalid value \"%s\" for option \"%s\"\n", AValue, AName);
    return false;
  }
  // Values are remembered only after every set succeeded. A codec option is remembered just for
  // the types whose template accepted it.
  if (remembered) Remember(*remembered, found, AValue);
  for (int t = 0; t < AVMEDIA_TYPE_NB; ++t)
    if (set[t]) Remember(FCodec[t], found, AValue);
  // Setting a "debug" option on the first codec template or on the format template raises the
  // shared logger to debug level.
  if (avcodec_opts[0]->debug || avformat_opts->debug) LoggerInstance().SetLogLevel(llDebug);
  return true;
}

// A name that only the private class of a chosen codec or (de)muxer knows. The
// value is tried on a fresh context of that codec or muxer; a demuxer's
// private data exists only once a file is open, so its values are taken as
// they come and checked when the input opens.
bool TFFOptions::SetPrivate(const char* AName, const char* AValue, const TOptionScope& AScope) {
  constexpr int search = AV_OPT_SEARCH_FAKE_OBJ;
  auto refused = [&] {
    avutil.av_log(nullptr, AV_LOG_ERROR, "Invalid value \"%s\" for option \"%s\"\n", AValue, AName);
    return false;
  };
  // Each media type holds an encoder slot and a decoder slot. The first codec in this order whose
  // private class knows the name takes the option, even if a later codec also knows it.
  for (int t = 0; t < AVMEDIA_TYPE_NB; ++t) {
    for (const AVCodec* codec : AScope.Codec[t]) {
      const AVOption* option =
          codec && codec->priv_class
              ? avutil.av_opt_find(FakeObject(&codec->priv_class), AName, nullptr, 0, search)
              : nullptr;
      if (!option) continue;
      TAVCodecContextPtr probe(avcodec.avcodec_alloc_context3(codec));
      // The probe is checked with the merged value, so a relative flags value is tested against
      // everything remembered so far. The raw value goes to Remember, which merges it again.
      const std::string value = MergedValue(FCodecPrivate[t], option, AValue);
      // A fresh context of the codec stands in for the real one; its private data is the object
      // that actually parses the value. The probe is freed when it goes out of scope.
      if (!probe || !probe->priv_data || avutil.av_opt_set(probe->priv_data, AName, value.c_str(), 0) < 0)
        return refused();
      Remember(FCodecPrivate[t], option, AValue);
      return true;
    }
  }
  // Muxers are searched only when no chosen codec knows the name. The probe is a throwaway output
  // context of that muxer.
  if (const AVOutputFormat* muxer = AScope.Muxer; muxer && muxer->priv_class) {
    if (const AVOption* option = avutil.av_opt_find(FakeObject(&muxer->priv_class), AName, nullptr, 0, search)) {
      AVFormatContext* raw = nullptr;
      avformat.avformat_alloc_output_context2(&raw, muxer, nullptr, nullptr);
      TAVFormatContextPtr probe(raw);
      const std::string value = MergedValue(FFormatPrivate, option, AValue);
      if (!probe || !probe->priv_data || avutil.av_opt_set(probe->priv_data, AName, value.c_str(), 0) < 0)
        return refused();
      Remember(FFormatPrivate, option, AValue);
      return true;
    }
  }
  // Codec and muxer private options share their per-type or format lists with demuxer options, but
  // a demuxer value is never checked here.
  if (const AVInputFormat* demuxer = AScope.Demuxer; demuxer && demuxer->priv_class) {
    if (const AVOption* option = avutil.av_opt_find(FakeObject(&demuxer->priv_class), AName, nullptr, 0, search)) {
      Remember(FFormatPrivate, option, AValue);
      return true;
    }
  }
  // Nothing is logged here, so an unknown name fails silently.
  return false;
}

namespace {

bool ClassKnows(const AVClass* const* AClass, const char* AName) {
  // A null class pointer, or a pointer to a null class, knows no option.
  return AClass && *AClass && avutil.av_opt_find(FakeObject(AClass), AName, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

}  // namespace

AVDictionary* TFFOptions::CodecOptions(AVMediaType AType, const AVCodec* ACodec, int AFlags) const {
  AVDictionary* dict = nullptr;
  if (AType < 0 || AType >= AVMEDIA_TYPE_NB) return dict;
  const AVClass* codecClass = avcodec.avcodec_get_class();
  // Names are looked up on the generic codec class. An option passes only when its flags hold
  // every bit of AFlags.
  for (const auto& [name, value] : FCodec[AType]) {
    const AVOption* option = avutil.av_opt_find(FakeObject(&codecClass), name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
    if (option && (option->flags & AFlags) == AFlags) avutil.av_dict_set(&dict, name.c_str(), value.c_str(), 0);
  }
  const bool encoder = (AFlags & AV_OPT_FLAG_ENCODING_PARAM) != 0;
  // A decoder given a null ACodec receives no private options at all.
  for (const auto& [name, value] : FCodecPrivate[AType])
    if (encoder || (ACodec && ClassKnows(&ACodec->priv_class, name.c_str())))
      avutil.av_dict_set(&dict, name.c_str(), value.c_str(), 0);
  return dict;
}

AVDictionary* TFFOptions::FormatOptions(const AVClass* APrivateClass, int AFlags) const {
  AVDictionary* dict = nullptr;
  const AVClass* formatClass = avformat.avformat_get_class();
  for (const auto& [name, value] : FFormat) {
    const AVOption* option = avutil.av_opt_find(FakeObject(&formatClass), name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
    if (option && (option->flags & AFlags) == AFlags) avutil.av_dict_set(&dict, name.c_str(), value.c_str(), 0);
  }
  for (const auto& [name, value] : FFormatPrivate)
    if (ClassKnows(&APrivateClass, name.c_str())) avutil.av_dict_set(&dict, name.c_str(), value.c_str(), 0);
  return dict;
}

AVDictionary* TFFOptions::ScalerOptions() const {
  AVDictionary* dict = nullptr;
  for (const auto& [name, value] : FScaler) avutil.av_dict_set(&dict, name.c_str(), value.c_str(), 0);
  return dict;
}

int TFFOptions::SwsFlags() const {
  int64_t flags = SWS_BICUBIC;
  // The default is returned only when no scaler context exists.
  if (sws_opts) avutil.av_opt_get_int(sws_opts.get(), "sws_flags", 0, &flags);
  return static_cast<int>(flags);
}

std::string TFFOptions::PrivateCodecOption(AVMediaType AType, const char* AName) const {
  if (AType < 0 || AType >= AVMEDIA_TYPE_NB) return {};
  // Remember keeps names unique, so the first match is the only match.
  for (const auto& [name, value] : FCodecPrivate[AType])
    if (name == AName) return value;
  return {};
}

// ---------------------------------------------------------------------------
// TRGBConvertContext

void TRGBConvertContext::Reset() {
  // After Reset, the next picture rebuilds the bitmap, the scaler and the buffer from nothing.
  FBitmap = QImage();
  FToRGB.reset();
  FRGBBuf.reset();
  FRGBBufSize = 0;
}

bool TRGBConvertContext::PictureToBitmap(const uint8_t* const AData[4], const int ALinesize[4], int APixFmt,
                                         int AWidth, int AHeight) {
  return PictureToBitmap(AData, ALinesize, APixFmt, AWidth, AHeight, AWidth, AHeight);
}

bool TRGBConvertContext::PictureToBitmap(const uint8_t* const AData[4], const int ALinesize[4], int APixFmt,
                                         int AWidth, int AHeight, int ABitmapWidth, int ABitmapHeight) {
  if (AWidth <= 0 || AHeight <= 0 || ABitmapWidth <= 0 || ABitmapHeight <= 0) return false;
  // The bitmap is reallocated only when its size or format changes. A failed allocation leaves a
  // null image, which is refused on the next line.
  if (FBitmap.width() != ABitmapWidth || FBitmap.height() != ABitmapHeight ||
      FBitmap.format() != QImage::Format_BGR888)
    FBitmap = QImage(ABitmapWidth, ABitmapHeight, QImage::Format_BGR888);
  if (FBitmap.isNull()) return false;

  // For a width of 3, a row holds 9 bytes of pixels and bytesPerLine is 12.
  const int rowSize = static_cast<int>(FBitmap.bytesPerLine());  // 24 bits a pixel, rows 32-bit aligned
  // The direct copy is used only for BGR24 at the same size, even dimensions and a line size equal
  // to the bitmap's row. Anything else, such as odd dimensions, goes through the scaler.
  const bool convert = APixFmt != AV_PIX_FMT_BGR24 || ABitmapWidth != AWidth || ABitmapHeight != AHeight ||
                       (AWidth & 1) || (AHeight & 1) || rowSize != ALinesize[0];
  if (convert) {
    // sws_getCachedContext reuses the context it is given when the parameters match, and otherwise
    // frees it and makes a new one. Releasing it first keeps ownership in one place either way.
    FToRGB.reset(swscale.sws_getCachedContext(FToRGB.release(), AWidth, AHeight, static_cast<AVPixelFormat>(APixFmt),
                                              ABitmapWidth, ABitmapHeight, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr,
                                              nullptr, nullptr));
    if (!FToRGB) return false;
    // The library's SIMD converters (YUV to BGR among them) handle a row in
    // groups of 8 pixels and leave the last pixels of a row out when the
    // stride has no room for a whole group: the bitmap's tight rows are not
    // enough, so convert into a wider buffer and copy the rows.
    const int stride = FFALIGN(FFALIGN(ABitmapWidth, 16) * 3, 64);
    const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(ABitmapHeight);
    // The buffer only grows. A failed allocation leaves no buffer and a recorded size of 0, so the
    // next call tries again.
    if (FRGBBufSize < size) {
      FRGBBuf.reset(static_cast<uint8_t*>(avutil.av_malloc(size)));
      FRGBBufSize = FRGBBuf ? size : 0;
      if (!FRGBBuf) return false;
    }
    uint8_t* dst[4] = {FRGBBuf.get(), nullptr, nullptr, nullptr};
    const int dstLinesize[4] = {stride, 0, 0, 0};
    // sws_scale returns the height of output it wrote; 0 or less counts as failure.
    if (swscale.sws_scale(FToRGB.get(), AData, ALinesize, 0, AHeight, dst, dstLinesize) <= 0) return false;
    for (int y = 0; y < ABitmapHeight; ++y)
      std::memcpy(FBitmap.scanLine(y), FRGBBuf.get() + static_cast<ptrdiff_t>(y) * stride,
                  static_cast<size_t>(ABitmapWidth) * 3);
    return true;
  }
  // In the direct path the source line size equals rowSize, so each copy reads one whole source
  // row, padding included.
  for (int y = 0; y < AHeight; ++y)
    std::memcpy(FBitmap.scanLine(y), AData[0] + static_cast<ptrdiff_t>(y) * ALinesize[0], static_cast<size_t>(rowSize));
  return true;
}
