#include "EncoderFiles.h"

#include "runtime/FFmpegHandles.h"
#include "runtime/FFmpegStubs.h"
#include "runtime/FilterFiles.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

// A first pass writes its statistics under NAME.temp and renames them over
// NAME, and the data of its macroblock tree (x264) or coding tree (x265)
// beside them the same way; a later pass reads them.
constexpr const char* X264Statistics[] = {".temp", ".mbtree", ".mbtree.temp", nullptr};
constexpr const char* X265Statistics[] = {".temp", ".cutree", ".cutree.temp", nullptr};

// Every option of this library generation's encoders that names a file or
// holds keys that may, and those whose names or help texts say so but that
// name none.
constexpr TEncoderFileOption FileOptions[] = {
    {"libx264", "stats", euReadWrite, nullptr, X264Statistics},
    {"libx264", "x264-params", euKeys, "x264"},
    {"libx264", "x264opts", euKeys, "x264"},
    {"libx264rgb", "stats", euReadWrite, nullptr, X264Statistics},
    {"libx264rgb", "x264-params", euKeys, "x264"},
    {"libx264rgb", "x264opts", euKeys, "x264"},
    {"libx265", "x265-params", euKeys, "x265"},
    {"libaom-av1", "aom-params", euKeys, "aom"},
    {"librav1e", "rav1e-params", euKeys, "rav1e"},
    {"libsvtav1", "svtav1-params", euKeys, "svtav1"},
    {"libvpx", "ts-parameters", euKeys, "vpx"},
    {"libvpx-vp9", "ts-parameters", euKeys, "vpx"},
    // The OpenMAX library the encoder loads, and the folders it looks in.
    {"h264_omx", "omx_libname", euRead},
    {"h264_omx", "omx_libprefix", euRead},
    {"mpeg4_omx", "omx_libname", euRead},
    {"mpeg4_omx", "omx_libprefix", euRead},
    // No files: names of the libraries' settings, numbers.
    {"hevc_qsv", "load_plugins", euNone},  // the numbers of plugins
    {"libx264", "deblock", euNone},
    {"libx264", "profile", euNone},
    {"libx264", "tune", euNone},
    {"libx264rgb", "deblock", euNone},
    {"libx264rgb", "profile", euNone},
    {"libx264rgb", "tune", euNone},
    {"libx265", "profile", euNone},
    {"libx265", "tune", euNone},
};

// The keys of the libraries' parameter strings that name files (the
// libraries of this generation: x264 164, x265 3.5, libaom 3.6; SVT-AV1,
// rav1e and libvpx's layer parameters name none).
constexpr TParameterKey FileKeys[] = {
    {"x264", "cqmfile", euRead},
    {"x264", "dump-yuv", euWrite},
    {"x264", "opencl-clbin", euReadWrite},  // the compiled kernels, kept between runs
    {"x264", "pass", euReadWrite, X264Statistics, "x264_2pass.log"},
    {"x264", "stats", euReadWrite, X264Statistics},
    {"x265", "analysis-load", euRead},
    {"x265", "analysis-reuse-file", euReadWrite},
    {"x265", "analysis-save", euWrite},
    {"x265", "csv", euWrite},
    {"x265", "dhdr10-info", euRead},
    {"x265", "lambda-file", euRead},
    {"x265", "multi-pass-opt-analysis", euReadWrite, nullptr, "x265_analysis.dat"},
    {"x265", "multi-pass-opt-distortion", euReadWrite, nullptr, "x265_analysis.dat"},
    {"x265", "nalu-file", euRead},
    {"x265", "pass", euReadWrite, X265Statistics, "x265_2pass.log"},
    {"x265", "scaling-list", euRead},
    {"x265", "stats", euReadWrite, X265Statistics},
    {"aom", "film-grain-table", euRead},
    {"aom", "partition-info-path", euReadWrite},
    {"aom", "second-pass-log", euWrite},
    {"aom", "two-pass-output", euWrite},
};

using TPairs = std::vector<std::pair<QByteArray, QByteArray>>;

// A path as the C library opens it (made absolute, so that no part of it is
// taken for a protocol).
QString LiteralPath(const QByteArray& AValue) { return QFileInfo(QFile::decodeName(AValue)).absoluteFilePath(); }

QByteArray TakeToken(const char*& AText, const char* ATerms) {
  TAVMemoryPtr<char> token(avutil.av_get_token(&AText, ATerms));
  if (!token) throw std::bad_alloc();
  return QByteArray(token.get());
}

// A dictionary option's text as the libraries parse it ("key=value:...",
// with quotes and escapes).
TPairs DictionaryPairs(const QByteArray& AText) {
  TPairs pairs;
  const char* p = AText.constData();
  while (*p) {
    QByteArray key = TakeToken(p, "=");
    if (key.isEmpty() || *p != '=') break;  // the libraries refuse the rest
    ++p;
    QByteArray value = TakeToken(p, ":");
    pairs.emplace_back(std::move(key), std::move(value));
    if (*p) ++p;
  }
  return pairs;
}

// The longest key or value that libx264 reads of an "x264opts" item.
constexpr qsizetype PlainItemLimit = 4095;

// A text option's "key=value:key:..." as libx264 cuts "x264opts": at every
// colon; in an item the key before the first "=" and the value after it,
// "1" for a key without one (no "=", or nothing after it); an item without
// a key makes the encoder refuse the whole text. The encoder reads at most
// PlainItemLimit characters of a key and of a value: an item with a longer
// one is given back in AUnread (the encoder would read another name than
// the one written), and the pairs before it.
TPairs PlainPairs(const QByteArray& AText, QByteArray& AUnread) {
  TPairs pairs;
  for (const QByteArray& item : AText.split(':')) {
    const qsizetype equals = item.indexOf('=');
    QByteArray key = equals < 0 ? item : item.left(equals), value = equals < 0 ? QByteArray() : item.mid(equals + 1);
    if (key.size() > PlainItemLimit || value.size() > PlainItemLimit) {
      AUnread = item;
      break;
    }
    if (key.isEmpty()) continue;
    pairs.emplace_back(std::move(key), value.isEmpty() ? QByteArray("1") : std::move(value));
  }
  return pairs;
}

// How a library reads the keys and values of its parameter strings before
// it looks them up.
struct TParameterReading {
  const char* Family;
  bool DropsKeyDashes;    // "--KEY" is KEY
  bool DropsValueEquals;  // one "=" at the start of a value is dropped: "KEY==NAME" names NAME
};
constexpr TParameterReading ParameterReadings[] = {
    {"x264", false, true},
    {"x265", true, true},
};

// AKey and AValue as the library of AFamily reads them.
std::pair<QByteArray, QByteArray> AsLibraryReads(const char* AFamily, QByteArray AKey, QByteArray AValue) {
  for (const TParameterReading& reading : ParameterReadings) {
    if (std::strcmp(reading.Family, AFamily) != 0) continue;
    if (reading.DropsKeyDashes && AKey.startsWith("--")) AKey.remove(0, 2);
    if (reading.DropsValueEquals && AValue.startsWith('=')) AValue.remove(0, 1);
  }
  AKey.replace('_', '-');
  return {std::move(AKey), std::move(AValue)};
}

const TParameterKey* FindKey(const char* AFamily, const QByteArray& AKey) {
  for (const TParameterKey& row : FileKeys)
    if (std::strcmp(row.Family, AFamily) == 0 && AKey == row.Key) return &row;
  return nullptr;
}

// What one encoder's options name.
class TFiles {
public:
  explicit TFiles(TEncoderFiles& AResult) : FResult(AResult) {}
  // False once the encoder is refused.
  bool Take(const TEncoderFileOption& ARow, void* AOptions);

private:
  bool TakeKey(const char* AFamily, const QByteArray& AKey, const QByteArray& AValue);
  void Add(const QByteArray& AName, TEncoderFileUse AUse, const char* const* ABeside, const QByteArray& AOption,
           const QByteArray& AValue, bool AUnknown = false) {
    const QString path = LiteralPath(AName);
    const bool read = AUse == euRead || AUse == euReadWrite, write = AUse == euWrite || AUse == euReadWrite;
    FResult.Files.push_back({path, read, write, AUnknown, AOption, AValue});
    for (const char* const* ending = ABeside; ending && *ending; ++ending)
      FResult.Files.push_back({path + QLatin1String(*ending), read, write, AUnknown, AOption, AValue});
  }
  bool Refuse(const QByteArray& AOption, const QByteArray& AValue) {
    FResult.Refusal = InvalidOptionValue(AOption, AValue);
    return false;
  }

  TEncoderFiles& FResult;
};

bool TFiles::Take(const TEncoderFileOption& ARow, void* AOptions) {
  if (ARow.Use == euNone) return true;
  uint8_t* text = nullptr;
  if (avutil.av_opt_get(AOptions, ARow.Option, 0, &text) < 0 || !text) return true;
  const TAVMemoryPtr<uint8_t> owned(text);
  const QByteArray value(reinterpret_cast<const char*>(text));
  if (value.isEmpty()) return true;
  if (ARow.Use != euKeys) {
    Add(value, ARow.Use, ARow.Beside, ARow.Option, value);
    return true;
  }
  const AVOption* option = avutil.av_opt_find(AOptions, ARow.Option, nullptr, 0, 0);
  QByteArray unread;
  const TPairs pairs = option && option->type == AV_OPT_TYPE_DICT ? DictionaryPairs(value) : PlainPairs(value, unread);
  for (const auto& [key, keyValue] : pairs)
    if (!TakeKey(ARow.Family, key, keyValue)) return false;
  if (!unread.isEmpty()) return Refuse(ARow.Option, unread);
  return true;
}

bool TFiles::TakeKey(const char* AFamily, const QByteArray& AKey, const QByteArray& AValue) {
  const auto [key, value] = AsLibraryReads(AFamily, AKey, AValue);
  const TParameterKey* row = FindKey(AFamily, key);
  // "no-KEY" and "noKEY": the library's negation of a switch, which makes a
  // file key name the file "true" or "false".
  for (const char* no : {"no-", "no"})
    if (!row && key.startsWith(no) && FindKey(AFamily, key.mid(static_cast<qsizetype>(std::strlen(no)))))
      return Refuse(AKey, AValue);
  if (!row) {
    if (!value.isEmpty()) Add(value, euReadWrite, nullptr, AKey, AValue, true);
    return true;
  }
  if (row->Use == euNone) return true;
  if (row->FixedName)
    Add(row->FixedName, row->Use, row->Beside, AKey, AValue);
  else if (!value.isEmpty())
    Add(value, row->Use, row->Beside, AKey, AValue);
  return true;
}

}  // namespace

std::span<const TEncoderFileOption> EncoderFileOptions() { return FileOptions; }
std::span<const TParameterKey> ParameterFileKeys() { return FileKeys; }

TEncoderFiles EncoderFiles(const AVCodec* AEncoder, const AVCodecContext* AContext, const AVDictionary* AOptions) {
  TEncoderFiles result;
  const auto rowOf = [AEncoder](const TEncoderFileOption& ARow) { return std::strcmp(ARow.Encoder, AEncoder->name) == 0; };
  if (!AEncoder || !AEncoder->priv_class || !AContext || !AContext->priv_data ||
      std::none_of(std::begin(FileOptions), std::end(FileOptions), rowOf))
    return result;
  // The encoder's own options as it will open with them: the context's, and
  // over them those still to come, on a context of its own.
  const TAVCodecContextPtr scratch(avcodec.avcodec_alloc_context3(AEncoder));
  if (!scratch || !scratch->priv_data) throw std::bad_alloc();
  if (avutil.av_opt_copy(scratch->priv_data, AContext->priv_data) < 0) throw std::bad_alloc();
  AVDictionary* later = nullptr;
  avutil.av_dict_copy(&later, AOptions, 0);
  avutil.av_opt_set_dict(scratch->priv_data, &later);
  const TAVDictionaryPtr unused(later);
  TFiles files(result);
  for (const TEncoderFileOption& row : FileOptions)
    if (rowOf(row) && !files.Take(row, scratch->priv_data)) break;
  return result;
}
