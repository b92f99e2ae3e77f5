// The engine's road to the libraries' options and codecs: generic options
// with today's renames, the codec lookup with the names of removed encoders,
// and the one place where the engine opens a codec.
#include "FFmpegPrivate.h"

#include "runtime/FFmpegLoader.h"
#include "runtime/MyUtils.h"

#include <QRegularExpression>

#include <cstring>

using namespace ffmpeg_private;

namespace {

// Encoders the libraries no longer have, and the ones that do their job now.
const struct {
  const char* Old;
  const char* New;
} CodecSuccessors[] = {
    {"libfaac", "aac"},
    {"libamr_nb", "libopencore_amrnb"},
};

}  // namespace

// Looks the name up first; only when that finds nothing does it scan the successor table, and the
// first entry whose Old equals the name decides the result, even a null one. For example, an
// absent "libfaac" encoder is looked up as "aac", and the substitution is logged only when ALog is
// set and "aac" exists.
const AVCodec* TCustomFFmpeg::FindCodecByName(const char* AName, bool AEncoder, bool ALog) const {
  CheckLibraries();
  const auto find = [&](const char* AName) {
    return AEncoder ? avcodec.avcodec_find_encoder_by_name(AName) : avcodec.avcodec_find_decoder_by_name(AName);
  };
  if (const AVCodec* codec = find(AName)) return codec;
  for (const auto& successor : CodecSuccessors) {
    if (std::strcmp(AName, successor.Old) != 0) continue;
    const AVCodec* codec = find(successor.New);
    if (codec && ALog)
      LoggerInstance().Log(const_cast<TCustomFFmpeg*>(this), llInfo,
                           Format("%s '%s' is no longer available, using '%s'", AEncoder ? "encoder" : "decoder",
                                  successor.Old, successor.New));
    return codec;
  }
  return nullptr;
}

TOptionScope TCustomFFmpeg::OptionScope() const {
  TOptionScope scope;
  // Slot 0 holds the encoder and slot 1 the decoder of the named codec; an empty name leaves both
  // slots as the scope's defaults.
  const auto add = [&](AVMediaType AType, const std::string& AName) {
    if (AName.empty()) return;
    scope.Codec[AType][0] = FindCodecByName(AName.c_str(), true, false);
    scope.Codec[AType][1] = FindCodecByName(AName.c_str(), false, false);
  };
  add(AVMEDIA_TYPE_VIDEO, Fvideo_codec_name);
  add(AVMEDIA_TYPE_AUDIO, Faudio_codec_name);
  add(AVMEDIA_TYPE_SUBTITLE, Fsubtitle_codec_name);
  // The asked format is only read here and stays set for whichever file takes it.
  if (!Flast_asked_format.isEmpty()) {
    const QByteArray format = ToBytes(Flast_asked_format);
    scope.Muxer = avformat.av_guess_format(format.constData(), nullptr, nullptr);
    scope.Demuxer = avformat.av_find_input_format(format.constData());
  }
  return scope;
}

// Applies the option on top of the scope of the codecs and format asked for so far, allocating the
// option store on first use.
bool TCustomFFmpeg::OptDefault(const QByteArray& AName, const QByteArray& AValue) {
  CheckLibraries();
  if (!FOptions.Allocated()) FOptions.Alloc(Fsws_flags);
  const TOptionScope scope = OptionScope();
  if (AName == "flags" && AValue.contains("scan_offset")) {
    // MPEG-2 video's scan offset left the generic flags for the encoder's own options.
    static const QRegularExpression tokens(QStringLiteral("([+-]?)([^+-]+)"));
    QByteArray rest;
    bool ok = true;
    for (const QRegularExpressionMatch& token : tokens.globalMatch(FromBytes(AValue))) {
      if (token.captured(2) == QLatin1String("scan_offset"))
        ok = FOptions.OptDefault("scan_offset", token.captured(1) == QLatin1String("-") ? "0" : "1", scope) && ok;
      else
        rest += ToBytes(token.captured(0));
    }
    if (!rest.isEmpty()) ok = FOptions.OptDefault("flags", rest.constData(), scope) && ok;
    return ok;
  }
  return FOptions.OptDefault(AName.constData(), AValue.constData(), scope);
}

bool TCustomFFmpeg::OptDefaultInt(const QByteArray& AName, int AValue) {
  return OptDefault(AName, QByteArray::number(AValue));
}

int TCustomFFmpeg::OpenCodec(AVCodecContext* AContext, const AVCodec* ACodec, bool AEncoder) {
  CheckLibraries();
  // The flags select the options meant for this direction and this media type.
  const int flags = (AEncoder ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM) | MediaTypeFlag(ACodec->type);
  // Without an allocated option store, the codec is opened with no options.
  TAVDictionaryPtr options(FOptions.Allocated() ? FOptions.CodecOptions(ACodec->type, ACodec, flags) : nullptr);
  return OpenCodec(AContext, ACodec, AEncoder, options.get());
}

int TCustomFFmpeg::OpenCodec(AVCodecContext* AContext, const AVCodec* ACodec, bool AEncoder,
                             const AVDictionary* AOptions) {
  CheckLibraries();
  // Works on a copy, so the caller's dictionary is never changed by the open.
  TAVDictionaryPtr options;
  if (AOptions) {
    AVDictionary* copy = nullptr;
    avutil.av_dict_copy(&copy, AOptions, 0);
    options.reset(copy);
  }
  // One conversion should use the machine: as many threads as the codec
  // finds useful, unless the options ask for a number.
  AContext->thread_count = Fthread_count;
  // The library may free or replace the dictionary through the pointer; ownership is handed over
  // for the call and taken back afterwards.
  AVDictionary* raw = options.release();
  const int result = OpenCodecContext(AContext, ACodec, &raw);
  options.reset(raw);
  // What the open did not consume is left in the dictionary and is reported as unused.
  LogUnusedOptions(options.get(), Format("%s '%s'", AEncoder ? "encoder" : "decoder", ACodec->name));
  return result;
}

void TCustomFFmpeg::LogUnusedOptions(const AVDictionary* ALeft, const QString& AWhat) {
  const AVDictionaryEntry* entry = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every key, so this loop visits each remaining
  // entry in turn.
  while ((entry = avutil.av_dict_get(ALeft, "", entry, AV_DICT_IGNORE_SUFFIX)))
    Log(llWarning, Format("Option '%s' was not used by the %s", entry->key, AWhat.toUtf8().constData()));
}
