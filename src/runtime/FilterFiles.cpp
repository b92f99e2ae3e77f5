#include "FilterFiles.h"

#include "FFmpegHandles.h"
#include "FileIdentity.h"
#include "FFmpegStubs.h"
#include "JoinList.h"
#include "UnicodeProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <optional>

namespace {

// Every option of this library generation's filters that names a file, and
// those whose names or help texts say file, path, model, font and the like
// but that name none.
constexpr TFilterFileOption FileOptions[] = {
    // Written.
    {"ametadata", "file", fuWriteUrl},
    {"asr", "logfn", fuWrite},
    {"curves", "plot", fuWrite},
    {"deshake", "filename", fuWrite},
    {"firequalizer", "dumpfile", fuWrite},
    {"metadata", "file", fuWriteUrl},
    {"paletteuse", "debug_kdtree", fuWrite},
    {"psnr", "stats_file", fuWrite},
    {"signature", "filename", fuWrite, nullptr, true},
    {"ssim", "stats_file", fuWrite},
    {"vidstabdetect", "result", fuWrite},
    {"vidstabtransform", "debug", fuWrite, "global_motions.trf"},
    {"vmafmotion", "stats_file", fuWrite},
    // Read.
    {"amovie", "filename", fuReadMedia},
    {"arnndn", "model", fuRead},
    {"asendcmd", "filename", fuRead},
    {"asr", "dict", fuRead},
    {"asr", "hmm", fuReadFolder},
    {"asr", "lm", fuRead},
    {"asr", "lmctl", fuRead},
    {"ass", "filename", fuRead},
    {"ass", "fontsdir", fuReadFolder},
    {"cellauto", "filename", fuRead},
    {"cover_rect", "cover", fuReadMedia},
    {"curves", "psfile", fuRead},
    {"derain", "model", fuReadUrl},
    {"dnn_classify", "labels", fuRead},
    {"dnn_classify", "model", fuReadUrl},
    {"dnn_detect", "labels", fuRead},
    {"dnn_detect", "model", fuReadUrl},
    {"dnn_processing", "model", fuReadUrl},
    {"drawtext", "fontfile", fuRead},
    {"drawtext", "textfile", fuRead},
    {"fieldhint", "hint", fuRead},
    {"find_rect", "object", fuReadMedia},
    {"flite", "textfile", fuRead},
    {"frei0r", "filter_name", fuRead},
    {"frei0r_src", "filter_name", fuRead},
    {"ladspa", "file", fuRead},
    {"libplacebo", "custom_shader_path", fuRead},
    {"life", "filename", fuRead},
    {"lut1d", "file", fuRead},
    {"lut3d", "file", fuRead},
    {"movie", "filename", fuReadMedia},
    {"nnedi", "weights", fuRead},
    {"openclsrc", "source", fuRead},
    {"program_opencl", "source", fuRead},
    {"removelogo", "filename", fuReadMedia},
    {"selectivecolor", "psfile", fuRead},
    {"sendcmd", "filename", fuRead},
    {"showcqt", "axisfile", fuReadMedia},
    {"showcqt", "fontfile", fuRead},
    {"sofalizer", "sofa", fuRead},
    {"sr", "model", fuReadUrl},
    {"subtitles", "filename", fuReadMedia},
    {"subtitles", "fontsdir", fuReadFolder},
    {"vidstabtransform", "input", fuRead},
    {"xfade_opencl", "source", fuRead},
    // Options of the media a source opens: they could widen its protocols or
    // let its demuxer open further files.
    {"amovie", "format_opts", fuRefused},
    {"movie", "format_opts", fuRefused},
    // No files.
    {"ametadata", "direct", fuNone},  // how the file of "file" is written
    {"amovie", "format_name", fuNone},  // the demuxer, taken into account for the file
    {"asr", "lmname", fuNone},
    {"derain", "input", fuNone},
    {"derain", "output", fuNone},
    {"dnn_classify", "backend_configs", fuNone},
    {"dnn_classify", "input", fuNone},
    {"dnn_classify", "options", fuNone},
    {"dnn_classify", "output", fuNone},
    {"dnn_classify", "target", fuNone},
    {"dnn_detect", "backend_configs", fuNone},
    {"dnn_detect", "input", fuNone},
    {"dnn_detect", "options", fuNone},
    {"dnn_detect", "output", fuNone},
    {"dnn_processing", "backend_configs", fuNone},
    {"dnn_processing", "input", fuNone},
    {"dnn_processing", "options", fuNone},
    {"dnn_processing", "output", fuNone},
    {"drawtext", "font", fuNone},
    {"ebur128", "dualmono", fuNone},  // "mono input files": the sound's channels
    {"drawtext", "text_source", fuNone},
    {"flite", "voice", fuNone},
    {"ladspa", "controls", fuNone},
    {"ladspa", "plugin", fuNone},
    {"lv2", "controls", fuNone},
    {"lv2", "plugin", fuNone},
    {"metadata", "direct", fuNone},
    {"movie", "format_name", fuNone},
    {"openclsrc", "kernel", fuNone},
    {"program_opencl", "kernel", fuNone},
    {"showcqt", "font", fuNone},
    {"sr", "input", fuNone},
    {"sr", "output", fuNone},
    {"subtitles", "charenc", fuNone},
    {"xfade_opencl", "kernel", fuNone},
};

// Filters that send commands to the others while the graph runs (from a
// text, a file or the network), and filters that take all their options
// anew on a command.
constexpr const char* CommandSources[] = {"asendcmd", "azmq", "sendcmd", "zmq"};
constexpr const char* ReinitialisedByCommand[] = {"drawtext"};

constexpr char Whitespace[] = " \n\t\r";

// A token of the graph's text as the libraries cut it (quotes and escapes
// taken away), AText moved past it.
QByteArray TakeToken(const char*& AText, const char* ATerms) {
  TAVMemoryPtr<char> token(avutil.av_get_token(&AText, ATerms));
  if (!token) throw std::bad_alloc();
  return QByteArray(token.get());
}

void SkipWhitespace(const char*& AText) { AText += std::strspn(AText, Whitespace); }

// Link labels ("[in]"); false for one the libraries refuse.
bool SkipLabels(const char*& AText) {
  while (*AText == '[') {
    ++AText;
    if (TakeToken(AText, "]").isEmpty() || *AText++ != ']') return false;
    SkipWhitespace(AText);
  }
  return true;
}

using TFilterVisit = std::function<bool(const QByteArray& AName, const std::optional<QByteArray>& AArguments)>;

// Each filter of the graph's text in the order the libraries make them, with
// its arguments; stops where the libraries stop (a visit that gives false, a
// text they cannot parse).
void ForEachFilter(const QByteArray& AGraph, const TFilterVisit& AVisit) {
  const char* p = AGraph.constData();
  SkipWhitespace(p);
  if (std::strncmp(p, "sws_flags=", 10) == 0) {
    const char* end = std::strchr(p, ';');
    if (!end) return;
    p = end + 1;
  }
  char separator = 0;
  do {
    SkipWhitespace(p);
    if (!SkipLabels(p)) return;
    const QByteArray name = TakeToken(p, "=,;[");
    std::optional<QByteArray> arguments;
    if (*p == '=') {
      ++p;
      arguments = TakeToken(p, "[],;");
    }
    if (!AVisit(name, arguments) || !SkipLabels(p)) return;
    SkipWhitespace(p);
    separator = *p;
    if (separator) ++p;
  } while (separator == ',' || separator == ';');
}

// The filter a name of the text stands for: "name@instance" is the filter
// "name" (the libraries look for the "@" within the first 29 characters).
const AVFilter* FindFilter(const QByteArray& AName) {
  const qsizetype at = AName.indexOf('@');
  const QByteArray name = at >= 0 && at < 29 && at + 1 < AName.size() ? AName.left(at) : AName;
  return avfilter.avfilter_get_by_name(name.constData());
}

// Sets AArguments on the filter as the libraries do before they start it:
// values without a name go to the options in their order (one place, one
// option) until the first named one; false where the libraries refuse them.
bool SetArguments(AVFilterContext* AFilter, const QByteArray& AArguments) {
  if (AArguments.isEmpty()) return true;
  if (!AFilter->filter->priv_class) return false;
  const char* args = AArguments.constData();
  const AVOption* option = nullptr;
  int offset = -1;
  while (*args) {
    const char* shorthand = nullptr;
    option = avutil.av_opt_next(AFilter->priv, option);
    if (option) {
      if (option->type == AV_OPT_TYPE_CONST || option->offset == offset) continue;
      offset = option->offset;
      shorthand = option->name;
    }
    char* parsedKey = nullptr;
    char* parsedValue = nullptr;
    if (avutil.av_opt_get_key_value(&args, "=", ":", shorthand ? AV_OPT_FLAG_IMPLICIT_KEY : 0, &parsedKey,
                                    &parsedValue) < 0)
      return false;
    const TAVMemoryPtr<char> key(parsedKey), value(parsedValue);
    if (*args) ++args;
    if (key)
      while ((option = avutil.av_opt_next(AFilter->priv, option))) {
      }
    const char* name = key ? key.get() : shorthand;
    if (avutil.av_opt_find(AFilter, name, nullptr, 0, 0)) {
      if (avutil.av_opt_set(AFilter, name, value.get(), 0) < 0) return false;
    } else if (avutil.av_opt_set(AFilter->priv, name, value.get(), AV_OPT_SEARCH_CHILDREN) < 0 &&
               !avutil.av_opt_find(AFilter->priv, name, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ)) {
      // (An option of an object the filter makes only when it starts, such
      // as its scaler, is kept for then: the libraries read on.)
      return false;
    }
  }
  return true;
}

QByteArray OptionValue(AVFilterContext* AFilter, const char* AOption) {
  uint8_t* text = nullptr;
  if (avutil.av_opt_get(AFilter->priv, AOption, AV_OPT_SEARCH_CHILDREN, &text) < 0 || !text) return {};
  const TAVMemoryPtr<uint8_t> owned(text);
  return QByteArray(reinterpret_cast<const char*>(text));
}

// What one filter of a graph names, made (not started) on a graph of its own.
class TFilterFiles {
public:
  TFilterFiles(AVFilterContext* AFilter, TFilterGraphFiles& AResult) : FFilter(AFilter), FResult(AResult) {}

  // False once the graph is refused.
  bool Take(const TFilterFileOption& ARow);

private:
  bool Refuse(const char* AOption, const QByteArray& AValue) {
    FResult.Refusal = InvalidOptionValue(AOption, AValue);
    return false;
  }
  void Add(const QString& AName, bool AWrite, const char* AOption, const QByteArray& AValue) {
    FResult.Files.push_back({AName, AWrite, AOption, AValue});
  }
  bool AddWritten(const TFilterFileOption& ARow, const QByteArray& AValue);
  bool AddMedia(const TFilterFileOption& ARow, const QByteArray& AValue);
  void AddFolder(const TFilterFileOption& ARow, const QByteArray& AValue);

  AVFilterContext* FFilter;
  TFilterGraphFiles& FResult;
};

// A path as the C library opens it: every name is a local file (made
// absolute, so that no part of it is taken for a protocol).
QString LiteralPath(const QByteArray& AValue) { return QFileInfo(QFile::decodeName(AValue)).absoluteFilePath(); }

// A name the libraries' I/O opens: a local file, or none (another protocol).
QString UrlPath(const QByteArray& AValue) { return LocalFileName(FromFFmpegFileName(AValue.constData())); }

bool TFilterFiles::Take(const TFilterFileOption& ARow) {
  const QByteArray value = OptionValue(FFilter, ARow.Option);
  if (ARow.Use == fuNone || value.isEmpty()) return true;
  switch (ARow.Use) {
    case fuRefused: return Refuse(ARow.Option, value);
    case fuRead: Add(LiteralPath(value), false, ARow.Option, value); return true;
    case fuReadUrl: {
      const QString path = UrlPath(value);
      if (path.isEmpty()) return Refuse(ARow.Option, value);
      Add(path, false, ARow.Option, value);
      return true;
    }
    case fuReadMedia: return AddMedia(ARow, value);
    case fuReadFolder: AddFolder(ARow, value); return true;
    case fuWrite:
    case fuWriteUrl: return AddWritten(ARow, value);
    case fuNone: return true;
  }
  return true;
}

bool TFilterFiles::AddWritten(const TFilterFileOption& ARow, const QByteArray& AValue) {
  if (ARow.FixedName) {
    int64_t on = 0;
    if (avutil.av_opt_get_int(FFilter->priv, ARow.Option, 0, &on) >= 0 && on)
      Add(LiteralPath(ARow.FixedName), true, ARow.Option, AValue);
    return true;
  }
  const auto path = [&](const QByteArray& AName) { return ARow.Use == fuWriteUrl ? UrlPath(AName) : LiteralPath(AName); };
  int64_t inputs = 1;
  if (ARow.PerInput) avutil.av_opt_get_int(FFilter->priv, "nb_inputs", 0, &inputs);
  if (inputs <= 1) {
    if (path(AValue).isEmpty()) return Refuse(ARow.Option, AValue);
    Add(path(AValue), true, ARow.Option, AValue);
    return true;
  }
  for (int i = 0; i < inputs; ++i) {
    char name[4096] = {};
    if (avformat.av_get_frame_filename2(name, sizeof name, AValue.constData(), i, 0) < 0) return true;  // the filter fails too
    if (path(name).isEmpty()) return Refuse(ARow.Option, AValue);
    Add(path(name), true, ARow.Option, AValue);
  }
  return true;
}

// A local file, opened here as the filter would open it to see its demuxer:
// one that opens further files by itself is refused.
bool TFilterFiles::AddMedia(const TFilterFileOption& ARow, const QByteArray& AValue) {
  const QString path = UrlPath(AValue);
  if (path.isEmpty()) return Refuse(ARow.Option, AValue);
  Add(path, false, ARow.Option, AValue);
  const QByteArray forced = OptionValue(FFilter, "format_name");
  const AVInputFormat* format = forced.isEmpty() ? nullptr : avformat.av_find_input_format(forced.constData());
  if (!forced.isEmpty() && !format) return true;  // the filter fails to start
  if (ReaderOpensFurtherFiles(path, AValue, format)) return Refuse(ARow.Option, AValue);
  return true;
}

void TFilterFiles::AddFolder(const TFilterFileOption& ARow, const QByteArray& AValue) {
  const QString folder = LiteralPath(AValue);
  Add(folder, false, ARow.Option, AValue);
  for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
    Add(entry.filePath(), false, ARow.Option, AValue);
}

// One filter of the text: false when the graph is refused, or the libraries
// would stop there (a filter they do not know, options they refuse).
// A graph read filter by filter: what its filters name, and whether
// commands could change a file option while it runs.
struct TGraphRead {
  TFilterGraphFiles Result;
  QByteArray CommandSource, CommandArguments;  // the first filter that sends commands
  bool CommandsChangeFiles = false;
};

bool IsCommandSource(const AVFilter* AFilter) {
  for (const char* name : CommandSources)
    if (std::strcmp(AFilter->name, name) == 0) return true;
  return false;
}

// Whether a command can set the option while the graph runs: it is marked
// as such, or its filter takes all its options anew on a command.
bool CommandsSet(const AVFilterContext* AFilter, const TFilterFileOption& ARow) {
  for (const char* name : ReinitialisedByCommand)
    if (std::strcmp(AFilter->filter->name, name) == 0) return true;
  const AVOption* option = avutil.av_opt_find(AFilter->priv, ARow.Option, nullptr, 0, AV_OPT_SEARCH_CHILDREN);
  return option && (option->flags & AV_OPT_FLAG_RUNTIME_PARAM);
}

// One filter of the text: false when the graph is refused, or the libraries
// would stop there (a filter they do not know, options they refuse).
bool TakeFilter(AVFilterGraph* AScratch, const QByteArray& AName, const std::optional<QByteArray>& AArguments,
                TGraphRead& ARead) {
  const AVFilter* filter = FindFilter(AName);
  if (!filter) return false;
  if (IsCommandSource(filter) && ARead.CommandSource.isEmpty()) {
    ARead.CommandSource = filter->name;
    ARead.CommandArguments = AArguments.value_or(QByteArray());
  }
  // Only a filter with options of the table is made (and freed unstarted,
  // which some filters tell the log about).
  if (std::none_of(std::begin(FileOptions), std::end(FileOptions),
                   [&](const TFilterFileOption& ARow) { return std::strcmp(ARow.Filter, filter->name) == 0; }))
    return true;
  AVFilterContext* context = avfilter.avfilter_graph_alloc_filter(AScratch, filter, "vetted");
  if (!context) throw std::bad_alloc();
  if (!SetArguments(context, AArguments.value_or(QByteArray()))) return false;
  TFilterFiles files(context, ARead.Result);
  for (const TFilterFileOption& row : FileOptions) {
    if (std::strcmp(row.Filter, filter->name) != 0) continue;
    if (!files.Take(row)) return false;
    if (row.Use != fuNone && CommandsSet(context, row)) ARead.CommandsChangeFiles = true;
  }
  return true;
}

}  // namespace

std::span<const TFilterFileOption> FilterFileOptions() { return FileOptions; }

QString InvalidOptionValue(const QByteArray& AOption, const QByteArray& AValue) {
  return QStringLiteral("Invalid value \"%1\" for option \"%2\"").arg(QString::fromUtf8(AValue), QString::fromUtf8(AOption));
}

TFilterGraphFiles FilterGraphFiles(const QByteArray& AGraph) {
  TGraphRead read;
  const TAVFilterGraphPtr scratch(avfilter.avfilter_graph_alloc());
  if (!scratch) throw std::bad_alloc();
  ForEachFilter(AGraph, [&](const QByteArray& AName, const std::optional<QByteArray>& AArguments) {
    return TakeFilter(scratch.get(), AName, AArguments, read);
  });
  // Commands could name other files than the ones held to the test.
  if (read.Result.Refusal.isEmpty() && !read.CommandSource.isEmpty() && read.CommandsChangeFiles)
    read.Result.Refusal = InvalidOptionValue(read.CommandSource, read.CommandArguments);
  return read.Result;
}
