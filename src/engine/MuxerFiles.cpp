#include "MuxerFiles.h"

#include "runtime/FFmpegHandles.h"
#include "runtime/FFmpegStubs.h"
#include "runtime/FilterFiles.h"

#include <cstring>
#include <memory>

namespace {

// Every option of this library generation's muxers that names a file, makes
// the muxer rename or delete files, or names a muxer inside it; and those
// whose names or help texts say so but that touch no file.
constexpr TMuxerFileOption FileOptions[] = {
    {"dash", "extra_window_size", muDeletesOwn},
    {"dash", "hls_master_name", muOpened},
    {"dash", "init_seg_name", muOpened},
    {"dash", "media_seg_name", muOpened},
    {"dash", "remove_at_exit", muDeletesOwn},
    {"dash", "single_file_name", muOpened},
    {"fifo", "fifo_format", muNested, "format_opts"},
    {"hds", "extra_window_size", muDeletesOwn},
    {"hds", "remove_at_exit", muDeletesOwn},
    {"hls", "append_list", muRefused, nullptr, "hls_flags", "delete_segments"},
    {"hls", "delete_segments", muDeletesOwn},
    {"hls", "hls_delete_threshold", muDeletesOwn},
    {"hls", "hls_fmp4_init_filename", muOpened},
    {"hls", "hls_key_info_file", muOpened},
    {"hls", "hls_segment_filename", muOpened},
    {"hls", "hls_subtitle_path", muOpened},
    {"hls", "master_pl_name", muOpened},
    {"hls", "temp_file", muRenamed},
    {"image2", "atomic_writing", muRenamed},
    {"image2", "update", muOpened},
    {"segment", "segment_format", muNested, "segment_format_options"},
    {"segment", "segment_header_filename", muOpened},
    {"segment", "segment_list", muRenamed},
    {"smoothstreaming", "extra_window_size", muDeletesOwn},
    {"smoothstreaming", "remove_at_exit", muDeletesOwn},
    {"stream_segment,ssegment", "segment_format", muNested, "segment_format_options"},
    {"stream_segment,ssegment", "segment_header_filename", muOpened},
    {"stream_segment,ssegment", "segment_list", muRenamed},
    {"webm_chunk", "header", muOpened},
    // Touch no file: names written into the files, options of the muxers
    // inside that have none of the options above (MP4, WebM, MPEG-TS, RTP),
    // options of the protocols (a protocol list among them is dropped by the
    // output's opener), "temp" in "template" and "attempt".
    {nullptr, "write_colr", muNone},
    {"argo_asf", "name", muNone},
    {"dash", "format_options", muNone},
    {"dash", "http_opts", muNone},
    {"dash", "use_template", muNone},
    {"dash", "use_timeline", muNone},
    {"dash", "utc_timing_url", muNone},
    {"fifo", "attempt_recovery", muNone},
    {"fifo", "format_opts", muNone},  // checked with fifo_format
    {"fifo", "max_recovery_attempts", muNone},
    {"fifo", "recover_any_error", muNone},
    {"fifo", "recovery_wait_time", muNone},
    {"hls", "hls_base_url", muNone},
    {"hls", "hls_enc_key_url", muNone},
    {"hls", "hls_segment_options", muNone},
    {"hls", "hls_ts_options", muNone},
    {"hls", "hls_vtt_options", muNone},
    {"image2", "protocol_opts", muNone},
    {"rtp", "cname", muNone},
    {"rtp_mpegts", "mpegts_muxer_options", muNone},
    {"rtp_mpegts", "rtp_muxer_options", muNone},
    {"segment", "segment_format_options", muNone},  // checked with segment_format
    {"segment", "segment_list_entry_prefix", muNone},
    {"stream_segment,ssegment", "segment_format_options", muNone},
    {"stream_segment,ssegment", "segment_list_entry_prefix", muNone},
    {"tee", "fifo_options", muNone},
    {"webm_dash_manifest", "utc_timing_url", muNone},
};

// Deeper than this, muxers inside muxers are refused.
constexpr int MaxDepth = 4;

struct TOutputContextFree {
  void operator()(AVFormatContext* AContext) const { avformat.avformat_free_context(AContext); }
};
using TOutputContextPtr = std::unique_ptr<AVFormatContext, TOutputContextFree>;

QString Refusal(const AVOutputFormat* AFormat, const AVDictionary* AOptions, const QByteArray& AUrl, int ADepth);

// A muxer's private data with AOptions set on it, as it writes its header;
// null when it cannot be made (the muxer then fails by itself).
TOutputContextPtr MuxerWithOptions(const AVOutputFormat* AFormat, const AVDictionary* AOptions) {
  AVFormatContext* raw = nullptr;
  if (avformat.avformat_alloc_output_context2(&raw, AFormat, nullptr, nullptr) < 0 || !raw) return {};
  TOutputContextPtr context(raw);
  if (!context->priv_data) return {};
  AVDictionary* copy = nullptr;
  avutil.av_dict_copy(&copy, AOptions, 0);
  avutil.av_opt_set_dict2(context->priv_data, &copy, AV_OPT_SEARCH_CHILDREN);
  avutil.av_dict_free(&copy);
  return context;
}

// Whether the flags option AFlags of the muxer has the constant AFlag set.
bool HasFlag(void* APrivate, const char* AFlags, const char* AFlag) {
  const AVOption* flags = avutil.av_opt_find(APrivate, AFlags, nullptr, 0, 0);
  const AVOption* flag = flags && flags->unit ? avutil.av_opt_find(APrivate, AFlag, flags->unit, 0, 0) : nullptr;
  int64_t value = 0;
  if (!flag || avutil.av_opt_get_int(APrivate, AFlags, 0, &value) < 0) return false;
  return (value & flag->default_val.i64) == flag->default_val.i64;
}

QByteArray OptionText(void* APrivate, const char* AOption) {
  uint8_t* text = nullptr;
  if (avutil.av_opt_get(APrivate, AOption, 0, &text) < 0 || !text) return {};
  const TAVMemoryPtr<uint8_t> owned(text);
  return QByteArray(reinterpret_cast<const char*>(text));
}

// The muxer named by ARow's option, with its options.
QString NestedRefusal(void* APrivate, const TMuxerFileOption& ARow, const QByteArray& AUrl, int ADepth) {
  const QByteArray name = OptionText(APrivate, ARow.Option);
  if (name.isEmpty()) return {};
  const AVOutputFormat* nested = avformat.av_guess_format(name.constData(), nullptr, nullptr);
  if (!nested) return {};  // the muxer fails by itself
  AVDictionary* options = nullptr;
  avutil.av_opt_get_dict_val(APrivate, ARow.NestedOptions, 0, &options);
  const TAVDictionaryPtr owned(options);
  return Refusal(nested, options, AUrl, ADepth + 1);
}

// The parts of a "tee" output: "[key=value:...]name|...", each a muxer of
// its own ("f", or by its name) with its own options.
QString TeeRefusal(const QByteArray& AUrl, int ADepth) {
  const char* p = AUrl.constData();
  while (*p) {
    const TAVMemoryPtr<char> part(avutil.av_get_token(&p, "|"));
    if (!part) return {};
    if (*p == '|') ++p;
    const char* q = part.get();
    AVDictionary* raw = nullptr;
    if (*q == '[' && *++q != ']') {
      while (true) {
        char* key = nullptr;
        char* value = nullptr;
        // The pairs end at ":" and at the closing "]".
        if (avutil.av_opt_get_key_value(&q, "=", ":]", 0, &key, &value) < 0) break;  // the part fails by itself
        avutil.av_dict_set(&raw, key, value, AV_DICT_DONT_STRDUP_KEY | AV_DICT_DONT_STRDUP_VAL);
        if (*q == ']' || !*q) break;
        ++q;
      }
    }
    const TAVDictionaryPtr options(raw);
    if (*q == ']') ++q;
    const AVDictionaryEntry* forced = avutil.av_dict_get(options.get(), "f", nullptr, AV_DICT_MATCH_CASE);
    const AVOutputFormat* format = avformat.av_guess_format(forced ? forced->value : nullptr, forced ? nullptr : q, nullptr);
    if (!format) continue;
    if (const QString refusal = Refusal(format, options.get(), q, ADepth + 1); !refusal.isEmpty()) return refusal;
  }
  return {};
}

QString Refusal(const AVOutputFormat* AFormat, const AVDictionary* AOptions, const QByteArray& AUrl, int ADepth) {
  if (ADepth > MaxDepth) return InvalidOptionValue("f", AFormat->name);
  if (std::strcmp(AFormat->name, "tee") == 0) return TeeRefusal(AUrl, ADepth);
  const TOutputContextPtr muxer = MuxerWithOptions(AFormat, AOptions);
  if (!muxer) return {};
  for (const TMuxerFileOption& row : FileOptions) {
    if (!row.Muxer || std::strcmp(row.Muxer, AFormat->name) != 0) continue;
    if (row.Use == muRefused && HasFlag(muxer->priv_data, row.Flags, row.Option) &&
        HasFlag(muxer->priv_data, row.Flags, row.Together)) {
      const AVDictionaryEntry* given = avutil.av_dict_get(AOptions, row.Flags, nullptr, AV_DICT_MATCH_CASE);
      return InvalidOptionValue(row.Flags, given ? QByteArray(given->value) : OptionText(muxer->priv_data, row.Flags));
    }
    if (row.Use == muNested)
      if (const QString refusal = NestedRefusal(muxer->priv_data, row, AUrl, ADepth); !refusal.isEmpty())
        return refusal;
  }
  return {};
}

}  // namespace

std::span<const TMuxerFileOption> MuxerFileOptions() { return FileOptions; }

QString MuxerOptionsRefusal(const AVOutputFormat* AFormat, const AVDictionary* AOptions, const QByteArray& AUrl) {
  return Refusal(AFormat, AOptions, AUrl, 0);
}
