#include "FFUtils.h"

#include "FFmpegLogger.h"
#include "MyUtils.h"

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <limits>
#include <new>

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

int64_t FrameIntervalUS(AVRational ARate) {
  if (ARate.num <= 0 || ARate.den <= 0) return 40000;
  // Above a million frames a second the quotient is 0, and a step of 0 goes nowhere.
  return std::max<int64_t>(1, int64_t{1000000} * ARate.den / ARate.num);
}

QString FormatAVError(const QString& AFileName, int AErrorCode) {
  const char* text = nullptr;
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
  return AFileName + ": " + (text ? QString::fromLatin1(text) : Format("Error number %d occurred", AErrorCode));
}

QString AVErrorText(int AErrorCode) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (avutil.av_strerror(AErrorCode, text, sizeof text) < 0) return Format("Error number %d occurred", AErrorCode);
  return QString::fromUtf8(text);
}

QString MediaTypeName(int AType) {
  static const char* const names[] = {"Video", "Audio", "Data", "Subtitle", "Attachment"};
  return AType >= 0 && AType < 5 ? QString::fromLatin1(names[AType]) : QStringLiteral("Unknown");
}

QString MetadataText(const char* AValue) {
  if (!AValue) return {};
  const QByteArray bytes(AValue);
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (!utf8.hasError()) return text;
  // The C library's converter knows GB18030 in every locale (Qt's only with ICU).
  iconv_t cd = ::iconv_open("UTF-8", "GB18030");
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  QByteArray out(bytes.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(bytes.constData());
  size_t inLeft = static_cast<size_t>(bytes.size());
  char* dst = out.data();
  size_t outLeft = static_cast<size_t>(out.size());
  const size_t r = ::iconv(cd, &in, &inLeft, &dst, &outLeft);
  ::iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return text;  // not GB18030 either: the UTF-8 reading with its replacements
  out.resize(out.size() - static_cast<qsizetype>(outLeft));
  return QString::fromUtf8(out);
}

QString MetadataValue(const AVDictionary* AMetadata, const char* AKey, const QString& ADefault) {
  const AVDictionaryEntry* entry = avutil.av_dict_get(AMetadata, AKey, nullptr, 0);
  return entry ? MetadataText(entry->value) : ADefault;
}

QString CodecNameText(AVCodecID ACodecID, uint32_t ACodecTag, bool AEncoder) {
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
    const QString trimmed = QString::fromUtf8(longName ? longName : "").trimmed();
    return trimmed.isEmpty() ? QString::fromUtf8(name) : Format("%s(%s)", name, trimmed.toUtf8().constData());
  }
  bool printable = true;
  for (int i = 0; i < 4; ++i) {
    const unsigned c = (ACodecTag >> (8 * i)) & 0xff;
    printable = printable && c >= 32 && c <= 126;
  }
  if (printable)
    return Format("%c%c%c%c / 0x%04X", ACodecTag & 0xff, (ACodecTag >> 8) & 0xff, (ACodecTag >> 16) & 0xff,
                  (ACodecTag >> 24) & 0xff, ACodecTag);
  return Format("0x%04X", ACodecTag);
}

int ReadWholeFile(const char* AFileName, std::string& AContents) {
  FILE* f = libc.fopen(AFileName, "rb");
  if (!f) return -1;
  struct TCloser {
    FILE* F;
    ~TCloser() { libc.fclose(F); }
  } closer{f};

  if (libc.fseeko(f, 0, SEEK_END) != 0) return AVERROR(EIO);
  const off_t size = libc.ftello(f);
  if (size < 0 || libc.fseeko(f, 0, SEEK_SET) != 0) return AVERROR(EIO);
  if (static_cast<uint64_t>(size) >= std::numeric_limits<size_t>::max() / 2) return AVERROR(ENOMEM);
  try {
    AContents.assign(static_cast<size_t>(size), '\0');
  } catch (const std::bad_alloc&) {
    return AVERROR(ENOMEM);
  }
  const size_t read = libc.fread(AContents.data(), 1, AContents.size(), f);
  if (libc.ferror(f)) {
    AContents.clear();
    return AVERROR(EIO);
  }
  AContents.resize(read);  // a file that shrank meanwhile gives what it still has
  return 0;
}

// ---------------------------------------------------------------------------
// TFFOptions

void TFFOptions::Alloc(int ASwsFlags) {
  for (int t = 0; t < AVMEDIA_TYPE_NB; ++t) {
    avcodec_opts[t].reset(avcodec.avcodec_alloc_context3(nullptr));
    if (avcodec_opts[t]) avcodec_opts[t]->codec_type = static_cast<AVMediaType>(t);
  }
  avformat_opts.reset(avformat.avformat_alloc_context());
  sws_opts.reset(swscale.sws_alloc_context());
  if (sws_opts) avutil.av_opt_set_int(sws_opts.get(), "sws_flags", ASwsFlags, 0);
}

void TFFOptions::Free() {
  for (auto& context : avcodec_opts) context.reset();
  avformat_opts.reset();
  sws_opts.reset();
  opt_names.clear();
  FCodecPrivate.clear();
  FFormatPrivate.clear();
}

// Sets AName on AContext when the context has such an option whose flags
// include AFlags; returns that option, or nullptr when it has none.
const AVOption* TFFOptions::TrySet(void* AContext, const char* AName, const char* AValue, int AFlags, int& AResult) {
  const AVOption* option = AContext ? avutil.av_opt_find(AContext, AName, nullptr, AFlags, 0) : nullptr;
  if (option) AResult = avutil.av_opt_set(AContext, AName, AValue, 0);
  return option;
}

bool TFFOptions::OptDefault(const char* AName, const char* AValue) {
  if (QByteArray(AName).trimmed().isEmpty() || QByteArray(AValue).trimmed().isEmpty()) return false;

  static const int typeFlags[AVMEDIA_TYPE_NB] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0,
                                                  AV_OPT_FLAG_SUBTITLE_PARAM, 0};
  const AVOption* found = nullptr;
  int ret = 0;
  for (int t = 0; t < AVMEDIA_TYPE_NB && ret >= 0; ++t) {
    const AVOption* option =
        avcodec_opts[0] ? avutil.av_opt_find(avcodec_opts[0].get(), AName, nullptr, typeFlags[t], 0) : nullptr;
    if (option) {
      found = option;
      ret = avutil.av_opt_set(avcodec_opts[t].get(), AName, AValue, 0);
    }
  }
  if (!found) found = TrySet(avformat_opts.get(), AName, AValue, 0, ret);
  if (!found) found = TrySet(sws_opts.get(), AName, AValue, 0, ret);
  if (!found) {
    // "ab", "vb", "sfoo": the option of one media type's codec.
    int type = AName[0] == 'a' ? AVMEDIA_TYPE_AUDIO : AName[0] == 'v' ? AVMEDIA_TYPE_VIDEO
             : AName[0] == 's' ? AVMEDIA_TYPE_SUBTITLE : -1;
    if (type >= 0) found = TrySet(avcodec_opts[type].get(), AName + 1, AValue, 0, ret);
  }
  if (!found) {
    // Options of one codec's or one (de)muxer's own: kept for the open calls.
    const AVClass* codecClass = avcodec.avcodec_get_class();
    const AVClass* formatClass = avformat.avformat_get_class();
    constexpr int search = AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ;
    if (avutil.av_opt_find(&codecClass, AName, nullptr, 0, search)) {
      FCodecPrivate.emplace_back(AName, AValue);
      return true;
    }
    if (avutil.av_opt_find(&formatClass, AName, nullptr, 0, search)) {
      FFormatPrivate.emplace_back(AName, AValue);
      return true;
    }
    return false;
  }
  if (ret < 0) {
    avutil.av_log(nullptr, AV_LOG_ERROR, "Invalid value \"%s\" for option \"%s\"\n", AValue, AName);
    return false;
  }
  // The option's own name ("b" for "vb"): SetContextOpts looks it up by that.
  opt_names.emplace_back(found->name);
  if ((avcodec_opts[0] && avcodec_opts[0]->debug) || (avformat_opts && avformat_opts->debug))
    LoggerInstance().SetLogLevel(llDebug);
  return true;
}

void TFFOptions::SetContextOpts(void* AContext, void* ASource, int AFlags) const {
  for (const std::string& name : opt_names) {
    const AVOption* option = avutil.av_opt_find(ASource, name.c_str(), nullptr, 0, 0);
    uint8_t* value = nullptr;
    if (!option || avutil.av_opt_get(ASource, name.c_str(), 0, &value) < 0 || !value) continue;
    TAVMemoryPtr<uint8_t> owned(value);
    if ((option->flags & AFlags) == AFlags)
      avutil.av_opt_set(AContext, name.c_str(), reinterpret_cast<const char*>(value), 0);
  }
}

AVDictionary* TFFOptions::ToDictionary(const std::vector<std::pair<std::string, std::string>>& APairs) {
  AVDictionary* dict = nullptr;
  for (const auto& [name, value] : APairs) avutil.av_dict_set(&dict, name.c_str(), value.c_str(), 0);
  return dict;
}

AVDictionary* TFFOptions::CodecPrivateOptions() const { return ToDictionary(FCodecPrivate); }
AVDictionary* TFFOptions::FormatPrivateOptions() const { return ToDictionary(FFormatPrivate); }

// ---------------------------------------------------------------------------
// TRGBConvertContext

void TRGBConvertContext::Reset() {
  FBitmap = QImage();
  FToRGB.reset();
  FRGBBuf.reset();
  FRGBBufSize = 0;
}

bool TRGBConvertContext::PictureToBitmap(const uint8_t* const AData[4], const int ALinesize[4], int APixFmt,
                                         int AWidth, int AHeight) {
  if (AWidth <= 0 || AHeight <= 0) return false;
  if (FBitmap.width() != AWidth || FBitmap.height() != AHeight || FBitmap.format() != QImage::Format_BGR888)
    FBitmap = QImage(AWidth, AHeight, QImage::Format_BGR888);
  if (FBitmap.isNull()) return false;

  const int rowSize = static_cast<int>(FBitmap.bytesPerLine());  // 24 bits a pixel, rows 32-bit aligned
  const bool convert = APixFmt != AV_PIX_FMT_BGR24 || (AWidth & 1) || (AHeight & 1) || rowSize != ALinesize[0];
  if (convert) {
    FToRGB.reset(swscale.sws_getCachedContext(FToRGB.release(), AWidth, AHeight, static_cast<AVPixelFormat>(APixFmt),
                                              AWidth, AHeight, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr,
                                              nullptr));
    if (!FToRGB) return false;
    // The library's SIMD converters (YUV to BGR among them) handle a row in
    // groups of 8 pixels and leave the last pixels of a row out when the
    // stride has no room for a whole group: the bitmap's tight rows are not
    // enough, so convert into a wider buffer and copy the rows.
    const int stride = FFALIGN(FFALIGN(AWidth, 16) * 3, 64);
    const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(AHeight);
    if (FRGBBufSize < size) {
      FRGBBuf.reset(static_cast<uint8_t*>(avutil.av_malloc(size)));
      FRGBBufSize = FRGBBuf ? size : 0;
      if (!FRGBBuf) return false;
    }
    uint8_t* dst[4] = {FRGBBuf.get(), nullptr, nullptr, nullptr};
    const int dstLinesize[4] = {stride, 0, 0, 0};
    if (swscale.sws_scale(FToRGB.get(), AData, ALinesize, 0, AHeight, dst, dstLinesize) <= 0) return false;
    for (int y = 0; y < AHeight; ++y)
      std::memcpy(FBitmap.scanLine(y), FRGBBuf.get() + static_cast<ptrdiff_t>(y) * stride,
                  static_cast<size_t>(AWidth) * 3);
    return true;
  }
  for (int y = 0; y < AHeight; ++y)
    std::memcpy(FBitmap.scanLine(y), AData[0] + static_cast<ptrdiff_t>(y) * ALinesize[0], static_cast<size_t>(rowSize));
  return true;
}
