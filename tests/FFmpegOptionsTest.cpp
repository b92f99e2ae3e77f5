// The engine's option language: every name of its table with a valid and an
// invalid value, the handlers' edge cases, the generic road and the fixed
// tables that refuse when full.
#include "engine/FFmpeg.h"
#include "MkMedia.h"
#include "runtime/MyUtils.h"
#include "TestEngine.h"
#include "TestSupport.h"

#include <QRegularExpression>

#include <ctime>
#include <functional>
#include <thread>
#include <memory>

namespace {

using TCheck = std::function<bool(TTestFFmpeg& AEngine, const TLogCapture& ALog)>;
using TSetup = std::function<void(TTestFFmpeg& AEngine)>;

// One use of an option: the value, the text it must raise (empty: none) and
// what the engine must hold afterwards.
struct TUse {
  QString Value;
  QString Error;
  // Check gets the engine and the log captured around the call, and returns whether the outcome is
  // right.
  TCheck Check;
  // When set, Setup prepares the fresh engine before the option is applied, e.g. with a frame size
  // or an output file.
  TSetup Setup = {};
};

// One entry per option name. Invalid is a value the handler refuses or ignores; for some names it
// is just a second value that is taken.
struct TOptionCase {
  const char* Name;
  TUse Valid, Invalid;
};

// The text of what SetOption raised; empty when it raised nothing.
QString Apply(TTestFFmpeg& AEngine, const QString& AName, const QString& AValue) {
  // Any std::exception, not only the engine's own, becomes its what() text, so the tests compare
  // raised messages as plain text.
  try {
    AEngine.SetOption(AName, AValue);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

const TFFmpegSettings& S(const TTestFFmpeg& AEngine) { return AEngine.Settings(); }
// Settings equal to a default-built TFFmpegSettings stand for "nothing changed".
bool Fresh(const TTestFFmpeg& AEngine) { return AEngine.Settings() == TFFmpegSettings{}; }
// The codec context the engine keeps for that media type, where generic options such as b or g are
// stored.
const AVCodecContext* Codec(const TTestFFmpeg& AEngine, AVMediaType AType) {
  return AEngine.Options().avcodec_opts[AType].get();
}

// Passes when the option left every setting untouched and logged at info level that it does
// nothing, naming the option.
TCheck Nothing(const char* AName) {
  return [name = QString::fromLatin1(AName)](TTestFFmpeg& e, const TLogCapture& log) {
    return Fresh(e) && log.Has(llInfo, "Do nothing: option - " + name);
  };
}
// Passes on untouched settings alone, whatever was logged.
TCheck Unchanged() {
  return [](TTestFFmpeg& e, const TLogCapture&) { return Fresh(e); };
}
// Applies a predicate to the engine's settings; the log is ignored.
template <typename F>
TCheck Is(F AField) {
  return [AField](TTestFFmpeg& e, const TLogCapture&) { return AField(S(e)); };
}

// Expected for the value 'x1', which is not an integer.
const QString IntError = QStringLiteral("'x1' is not a valid integer value");
// Expected for '0,5': a comma is not read as a decimal point, whatever the locale.
const QString FloatError = QStringLiteral("'0,5' is not a valid floating point value");

class FFmpegOptionsTest : public testing::Test {
protected:
  void SetUp() override { LoadMediaLibraries(); }
  // Builds "1,2,...,ACount" followed by ATail, e.g. Matrix(3, ",x") gives "1,2,3,x"; Matrix(64)
  // gives a full matrix of 64 coefficients.
  static QString Matrix(int ACount, const char* ATail = "") {
    QStringList numbers;
    for (int i = 1; i <= ACount; ++i) numbers << QString::number(i);
    return numbers.join(',') + ATail;
  }
  TTempDir Dir;
};

TEST_F(FFmpegOptionsTest, EveryNameWithAValidAndAnInvalidValue) {
  // Preset files for apre, spre and fpre; the video one uses CR LF line ends, and fpre must still
  // read both of its lines.
  const QString presetFile = Dir.File("audio.ffpreset");
  WriteFile(presetFile, "ab=128000\n");
  const QString subtitlePreset = Dir.File("subtitle.ffpreset");
  WriteFile(subtitlePreset, "scodec=mov_text\n");
  const QString videoPreset = Dir.File("video.ffpreset");
  WriteFile(videoPreset, "b=1000000\r\nqmin=5\r\n");
  const QString output = Dir.File("out.mkv");
  // newvideo, newaudio and newsubtitle need an output file and refuse with noOutput without one.
  const TSetup withOutput = [output](TTestFFmpeg& e) { ASSERT_TRUE(e.AdoptOutput(output)); };
  // The crop options need a frame size to cut from: with 640x480, croptop 40 leaves a height of
  // 440.
  const TSetup withSize = [](TTestFFmpeg& e) { e.OptFrameSize("640x480"); };
  // Passes when the codec context for AType carries exactly ARate.
  const auto bitRate = [](AVMediaType AType, int64_t ARate) {
    return [=](TTestFFmpeg& e, const TLogCapture&) { return Codec(e, AType)->bit_rate == ARate; };
  };
  // Compares with a fresh engine's default instead of a fixed number, so a value that is not a
  // number must leave the library default in place.
  const auto bitRateUnchanged = [](AVMediaType AType) {
    return [=](TTestFFmpeg& e, const TLogCapture&) {
      TTestFFmpeg fresh;
      return Codec(e, AType)->bit_rate == Codec(fresh, AType)->bit_rate;
    };
  };
  // Exactly one new stream must be recorded, of the given type, and for the first output.
  const auto newStream = [](AVMediaType AType) {
    return [=](TTestFFmpeg& e, const TLogCapture&) {
      return e.NewStreams.size() == 1 && e.NewStreams[0].first == AType && e.NewStreams[0].second == e.Output(0);
    };
  };
  const QString noOutput = QStringLiteral("At least one output file must be specified");
  const QString cropV = QStringLiteral("Vertical crop dimensions are outside the range of the original image.\n"
                                       "Remember to crop first and scale second.");
  const QString cropH = QStringLiteral("Horizontal crop dimensions are outside the range of the original image.\n"
                                       "Remember to crop first and scale second.");
  const QString pad = QStringLiteral("Please use vfilters=pad");

  // One entry per name, in the order of EngineOptionNames. Several invalid values are not refused:
  // informational names such as h or version ignore any value, flags such as re or an leave the
  // setting off for "0", and copyts and xerror switch on whatever they are given.
  const TOptionCase cases[] = {
      {"L", {"", "", Nothing("L")}, {"anything", "", Nothing("L")}},
      {"h", {"", "", Nothing("h")}, {"x", "", Nothing("h")}},
      {"version", {"", "", Nothing("version")}, {"x", "", Nothing("version")}},
      {"formats", {"", "", Nothing("formats")}, {"x", "", Nothing("formats")}},
      {"codecs", {"", "", Nothing("codecs")}, {"x", "", Nothing("codecs")}},
      {"bsfs", {"", "", Nothing("bsfs")}, {"x", "", Nothing("bsfs")}},
      {"protocols", {"", "", Nothing("protocols")}, {"x", "", Nothing("protocols")}},
      {"filters", {"", "", Nothing("filters")}, {"x", "", Nothing("filters")}},
      {"loglevel",
       {"verbose", "", [](TTestFFmpeg&, const TLogCapture&) { return LoggerInstance().LogLevel() == llVerbose; }},
       {"loud", "'loud' is not a valid integer value", Unchanged()}},
      {"f",
       {"pgmyuv", "",
        [](TTestFFmpeg& e, const TLogCapture& log) {
          // pgmyuv is stored as image2 with the compatibility flag set, and the change is logged.
          return S(e).Flast_asked_format == "image2" && S(e).Fpgmyuv_compatibility_hack == 1 &&
                 log.Has(llInfo, "pgmyuv format is deprecated, use image2");
        }},
       {"", "", Unchanged()}},
      {"i", {"in.avi", "", Nothing("i")}, {"", "", Nothing("i")}},
      {"y", {"", "", Nothing("y")}, {"x", "", Nothing("y")}},
      {"map",
       {"0:1", "",
        [](TTestFFmpeg& e, const TLogCapture&) {
          // With only "file:stream" given, the sync pair defaults to the mapped stream itself.
          const TAVStreamMap& m = e.Files().Fstream_maps[0];
          return e.Files().Fnb_stream_maps == 1 && m.file_index == 0 && m.stream_index == 1 &&
                 m.sync_file_index == 0 && m.sync_stream_index == 1;
        }},
       {"x", "",
        [](TTestFFmpeg& e, const TLogCapture&) {  // numbers are checked when the conversion starts
          // A value with no digits still adds a map, read as file 0, stream 0.
          const TAVStreamMap& m = e.Files().Fstream_maps[0];
          return e.Files().Fnb_stream_maps == 1 && m.file_index == 0 && m.stream_index == 0;
        }}},
      {"map_meta_data",
       {"1:0", "",
        [](TTestFFmpeg& e, const TLogCapture&) {
          // The first number is the output file and the second the input file; an empty value
          // still adds a map.
          return e.Files().Fnb_meta_data_maps == 1 && e.Files().Fmeta_data_maps[0].out_file == 1 &&
                 e.Files().Fmeta_data_maps[0].in_file == 0;
        }},
       {"", "", [](TTestFFmpeg& e, const TLogCapture&) { return e.Files().Fnb_meta_data_maps == 1; }}},
      {"t",
       {"1:30", "",
        [](TTestFFmpeg& e, const TLogCapture&) {
          // "1:30" reads as minutes and seconds, 90 s = 90000000 µs, and the total output duration
          // follows the recording time; a bad value leaves that total at -1.
          return S(e).Frecording_time == 90000000 && e.TotalOutputDuration() == 90000000;
        }},
       {"abc", "Invalid duration specification for t: abc",
        [](TTestFFmpeg& e, const TLogCapture&) { return Fresh(e) && e.TotalOutputDuration() == -1; }}},
      {"fs", {"1000000", "", Is([](auto& s) { return s.Flimit_filesize == 1000000; })}, {"x1", IntError, Unchanged()}},
      {"ss", {"2.5", "", Is([](auto& s) { return s.Fstart_time == 2500000; })},
       {"abc", "Invalid duration specification for ss: abc", Unchanged()}},
      {"itsoffset", {"-1", "", Is([](auto& s) { return s.Finput_ts_offset == -1000000; })},
       {"later", "Invalid duration specification for itsoffset: later", Unchanged()}},
      {"itsscale",
       {"1:0.5", "",
        [](TTestFFmpeg& e, const TLogCapture&) {
          // Stream 1 of input 0 gets 0.5 while stream 0 keeps 0; 20 is the first stream index
          // refused.
          return e.Files().Finput_files_ts_scale[0][1] == 0.5 && e.Files().Finput_files_ts_scale[0][0] == 0;
        }},
       {"20:1", "stream index over MAX_STREAMS(20)", Unchanged()}},
      {"timestamp", {"2010-01-02T03:04:05Z", "", Is([](auto& s) { return s.Frecording_timestamp == 1262401445; })},
       {"someday", "Invalid date specification for timestamp: someday", Unchanged()}},
      {"metadata",
       {"title=a=b", "",
        [](TTestFFmpeg& e, const TLogCapture&) {
          // Only the first '=' splits key from value, so "a=b" stays whole; without any '='
          // nothing is stored.
          return e.Metadata().size() == 1 && e.Metadata()[0].key == "title" && e.Metadata()[0].value == "a=b";
        }},
       {"title", "Missing =", [](TTestFFmpeg& e, const TLogCapture&) { return e.Metadata().empty(); }}},
      {"dframes", {"5", "", Is([](auto& s) { return s.Fmax_frames[2] == 5 && s.Fmax_frames[0] == INT_MAX; })},
       {"x1", IntError, Unchanged()}},
      {"benchmark", {"", "", Nothing("benchmark")}, {"x", "", Nothing("benchmark")}},
      {"timelimit",
       {"10", "",
        [](TTestFFmpeg& e, const TLogCapture& log) {
          // The option only logs a warning; "x" brings neither an error nor a change.
          return Fresh(e) && log.Has(llWarning, "Warning: -timelimit not implemented on Windows");
        }},
       {"x", "", Unchanged()}},
      {"dump", {"", "", Is([](auto& s) { return s.Fdo_pkt_dump; })}, {"0", "", Unchanged()}},
      {"hex", {"00", "", Is([](auto& s) { return s.Fdo_hex_dump; })}, {"0", "", Unchanged()}},
      {"re", {"1", "", Is([](auto& s) { return s.Frate_emu; })}, {"0", "", Unchanged()}},
      {"loop_input", {"1", "", Is([](auto& s) { return s.Floop_input; })}, {"0", "", Unchanged()}},
      {"loop_output", {"0", "", Is([](auto& s) { return s.Floop_output == 0; })}, {"x1", IntError, Unchanged()}},
      {"v", {"2", "", Is([](auto& s) { return s.Fverbose == 2; })}, {"x1", IntError, Unchanged()}},
      {"target",
       {"pal-vcd", "",
        Is([](auto& s) {
          // pal-vcd sets the 352x288 frame size and the vcd format together.
          return s.Fframe_width == 352 && s.Fframe_height == 288 && s.Flast_asked_format == "vcd";
        })},
       {"pal-xyz", "Unknown target type", Unchanged()}},
      {"threads", {"", "TODO: option - threads", Unchanged()}, {"4", "TODO: option - threads", Unchanged()}},
      {"vsync", {"1", "", Is([](auto& s) { return s.Fvideo_sync_method == 1; })}, {"x1", IntError, Unchanged()}},
      {"async", {"1", "", Is([](auto& s) { return s.Faudio_sync_method == 1; })}, {"x1", IntError, Unchanged()}},
      {"adrift_threshold", {"0.5", "", Is([](auto& s) { return s.Faudio_drift_threshold == 0.5f; })},
       {"0,5", FloatError, Unchanged()}},
      {"vglobal", {"1", "", Is([](auto& s) { return s.Fvideo_global_header == 1; })}, {"x1", IntError, Unchanged()}},
      {"copyts", {"0", "", Is([](auto& s) { return s.Fcopy_ts; })}, {"", "", Is([](auto& s) { return s.Fcopy_ts; })}},
      {"shortest", {"1", "", Is([](auto& s) { return s.Fopt_shortest; })}, {"0", "", Unchanged()}},
      {"dts_delta_threshold", {"2.5", "", Is([](auto& s) { return s.Fdts_delta_threshold == 2.5f; })},
       {"0,5", FloatError, Unchanged()}},
      {"programid", {"5", "", Is([](auto& s) { return s.Fopt_programid == 5; })}, {"x1", IntError, Unchanged()}},
      {"xerror", {"0", "", Is([](auto& s) { return s.Fexit_on_error; })},
       {"", "", Is([](auto& s) { return s.Fexit_on_error; })}},
      {"copyinkf", {"1", "", Is([](auto& s) { return s.Fcopy_initial_nonkeyframes == 1; })},
       {"x1", IntError, Unchanged()}},
      {"b", {"500000", "", bitRate(AVMEDIA_TYPE_VIDEO, 500000)}, {"fast", "", bitRateUnchanged(AVMEDIA_TYPE_VIDEO)}},
      {"vb", {"800000", "", bitRate(AVMEDIA_TYPE_VIDEO, 800000)}, {"fast", "", bitRateUnchanged(AVMEDIA_TYPE_VIDEO)}},
      {"vframes", {"100", "", Is([](auto& s) { return s.Fmax_frames[0] == 100; })}, {"x1", IntError, Unchanged()}},
      {"r", {"30000/1001", "", Is([](auto& s) { return s.Fframe_rate.num == 30000 && s.Fframe_rate.den == 1001; })},
       {"abc", "Incorrect frame rate", Unchanged()}},
      {"s", {"vga", "", Is([](auto& s) { return s.Fframe_width == 640 && s.Fframe_height == 480; })},
       {"640y", "Incorrect frame size", Unchanged()}},
      {"aspect", {"16:9", "", Is([](auto& s) { return s.Fframe_aspect_ratio == 16.0f / 9.0f; })},
       {"4:0", "Incorrect aspect ratio specification.", Unchanged()}},
      {"pix_fmt", {"yuv422p", "", Is([](auto& s) { return s.Fframe_pix_fmt == AV_PIX_FMT_YUV422P; })},
       {"nosuch", "Unknown pixel format requested: nosuch", Is([](auto& s) { return s.Fframe_pix_fmt == -1; })}},
      {"croptop",
       {"40", "", Is([](auto& s) { return s.Fframe_topBand == 40 && s.Fframe_height == 440; }), withSize},
       {"10", cropV, Unchanged()}},
      {"cropbottom",
       {"30", "", Is([](auto& s) { return s.Fframe_bottomBand == 30 && s.Fframe_height == 450; }), withSize},
       {"1", cropV, Unchanged()}},
      {"cropleft",
       {"20", "", Is([](auto& s) { return s.Fframe_leftBand == 20 && s.Fframe_width == 620; }), withSize},
       {"1", cropH, Unchanged()}},
      {"cropright",
       {"10", "", Is([](auto& s) { return s.Fframe_rightBand == 10 && s.Fframe_width == 630; }), withSize},
       {"x1", IntError, Unchanged()}},
      {"padtop", {"10", pad, Unchanged()}, {"", pad, Unchanged()}},
      {"padbottom", {"10", pad, Unchanged()}, {"", pad, Unchanged()}},
      {"padleft", {"10", pad, Unchanged()}, {"", pad, Unchanged()}},
      {"padright", {"10", pad, Unchanged()}, {"", pad, Unchanged()}},
      {"padcolor", {"000000", pad, Unchanged()}, {"", pad, Unchanged()}},
      {"intra", {"1", "", Is([](auto& s) { return s.Fintra_only; })}, {"0", "", Unchanged()}},
      {"vn", {"1", "", Is([](auto& s) { return s.Fvideo_disable; })}, {"0", "", Unchanged()}},
      {"vdt", {"8", "", Is([](auto& s) { return s.Fvideo_discard == 8; })}, {"x1", IntError, Unchanged()}},
      {"qscale", {"255", "", Is([](auto& s) { return s.Fvideo_qscale == 255.0f; })},
       {"255.5", "qscale must be > 0.0 and <= 255", Unchanged()}},
      {"rc_override", {"0,100,5/200,300,-50", "",
                       Is([](auto& s) { return s.Fvideo_rc_override_string == "0,100,5/200,300,-50"; })},
       {"", "", Is([](auto& s) { return s.Fvideo_rc_override_string == ""; })}},
      {"vcodec", {"libx264", "", Is([](auto& s) { return s.Fvideo_codec_name == "libx264"; })},
       {"copy", "", Is([](auto& s) { return s.Fvideo_stream_copy == 1 && s.Fvideo_codec_name.empty(); })}},
      {"me_threshold", {"3", "", Is([](auto& s) { return s.Fme_threshold == 3; })}, {"x1", IntError, Unchanged()}},
      {"sameq", {"1", "", Is([](auto& s) { return s.Fsame_quality; })}, {"0", "", Unchanged()}},
      {"pass", {"2", "", Is([](auto& s) { return s.Fdo_pass == 2; })},
       {"3", "pass number can be only 1 or 2", Unchanged()}},
      {"passlogfile", {"stats", "", Is([](auto& s) { return s.Fpass_logfilename_prefix == "stats"; })},
       {"", "", Unchanged()}},
      {"deinterlace", {"1", "", Is([](auto& s) { return s.Fdo_deinterlace; })}, {"0", "", Unchanged()}},
      {"psnr", {"1", "", Is([](auto& s) { return s.Fdo_psnr; })}, {"0", "", Unchanged()}},
      {"vstats",
       {"", "",
        Is([](auto& s) {
          // An empty value makes a name of vstats_ followed by six digits; "0" also sets a name,
          // so the value is not read as off.
          return QRegularExpression("^vstats_[0-9]{6}\\.log$").match(QString::fromStdString(s.Fvstats_filename)).hasMatch();
        })},
       {"0", "", Is([](auto& s) { return !s.Fvstats_filename.empty(); })}},
      {"vstats_file", {"stats.log", "", Is([](auto& s) { return s.Fvstats_filename == "stats.log"; })},
       {"", "", Unchanged()}},
      {"vhook",
       {TEST_HOOK " -w 2", "",
        [](TTestFFmpeg& e, const TLogCapture&) { return S(e).Fusing_vhook && e.FirstHook() != nullptr; }},
       {"/nonexistent/hook.so", "Failed to add video hook function: /nonexistent/hook.so", Unchanged()}},
      {"vfilters", {"scale=320:240", "", Is([](auto& s) { return s.Fvfilters == "scale=320:240"; })},
       {"", "", Unchanged()}},
      {"vf", {"hflip", "", Is([](auto& s) { return s.Fvfilters == "hflip"; })}, {"", "", Unchanged()}},
      {"intra_matrix", {Matrix(64), "", Is([](auto& s) { return s.Fintra_matrix && (*s.Fintra_matrix)[63] == 64; })},
       {"1,2,3", "Syntax error in matrix \"1,2,3\" at coeff 2", Unchanged()}},
      {"inter_matrix", {Matrix(64, ",65,66"), "", Is([](auto& s) { return s.Finter_matrix && (*s.Finter_matrix)[0] == 1; })},
       {"7", "Syntax error in matrix \"7\" at coeff 0", Unchanged()}},
      {"top", {"1", "", Is([](auto& s) { return s.Ftop_field_first == 1; })}, {"x1", IntError, Unchanged()}},
      {"dc", {"10", "", Is([](auto& s) { return s.Fintra_dc_precision == 10; })}, {"x1", IntError, Unchanged()}},
      {"vtag", {"XVID", "", Is([](auto& s) { return s.Fvideo_codec_tag == MKTAG('X', 'V', 'I', 'D'); })},
       {"XVI", "video tag parameter must be 4 chars", Unchanged()}},
      {"newvideo", {"", "", newStream(AVMEDIA_TYPE_VIDEO), withOutput}, {"", noOutput, Unchanged()}},
      {"vlang", {"eng", "", Is([](auto& s) { return s.Fvideo_language == "eng"; })}, {"", "", Unchanged()}},
      {"qphist", {"1", "", Is([](auto& s) { return s.Fqp_hist; })}, {"0", "", Unchanged()}},
      {"force_fps", {"1", "", Is([](auto& s) { return s.Fforce_fps; })}, {"0", "", Unchanged()}},
      {"streamid",
       {"1:300", "",
        [](TTestFFmpeg& e, const TLogCapture&) {
          // Only slot 1 is set, to 300, and slot 0 stays 0; a value without ':' is refused with
          // the required syntax.
          return e.Files().Fstreamid_map[1] == 300 && e.Files().Fstreamid_map[0] == 0;
        }},
       {"1", "Invalid value \"1\" for option \"streamid\", required syntax is \"index:value\"", Unchanged()}},
      {"ab", {"128000", "", bitRate(AVMEDIA_TYPE_AUDIO, 128000)}, {"fast", "", bitRateUnchanged(AVMEDIA_TYPE_AUDIO)}},
      {"aframes", {"9", "", Is([](auto& s) { return s.Fmax_frames[1] == 9; })}, {"x1", IntError, Unchanged()}},
      {"aq", {"3", "", Is([](auto& s) { return s.Faudio_qscale == 3.0f; })}, {"0,5", FloatError, Unchanged()}},
      {"ar", {"22050", "", Is([](auto& s) { return s.Faudio_sample_rate == 22050; })}, {"-5", "", Unchanged()}},
      {"ac", {"1", "", Is([](auto& s) { return s.Faudio_channels == 1; })}, {"0", "", Unchanged()}},
      {"an", {"1", "", Is([](auto& s) { return s.Faudio_disable; })}, {"0", "", Unchanged()}},
      {"acodec", {"mp2", "", Is([](auto& s) { return s.Faudio_codec_name == "mp2"; })},
       {"copy", "", Is([](auto& s) { return s.Faudio_stream_copy == 1 && s.Faudio_codec_name.empty(); })}},
      {"atag", {"mp4a", "", Is([](auto& s) { return s.Faudio_codec_tag == MKTAG('m', 'p', '4', 'a'); })},
       {"abc", "audio tag parameter must be 4 chars", Unchanged()}},
      {"vol", {"-3", "", Is([](auto& s) { return s.Faudio_volume == -3; })}, {"x1", IntError, Unchanged()}},
      {"newaudio", {"", "", newStream(AVMEDIA_TYPE_AUDIO), withOutput}, {"", noOutput, Unchanged()}},
      {"alang", {"chi", "", Is([](auto& s) { return s.Faudio_language == "chi"; })}, {"", "", Unchanged()}},
      {"sample_fmt", {"s16", "", Is([](auto& s) { return s.Faudio_sample_fmt == AV_SAMPLE_FMT_S16; })},
       {"nosuch", "", Unchanged()}},
      {"sn", {"1", "", Is([](auto& s) { return s.Fsubtitle_disable; })}, {"0", "", Unchanged()}},
      {"scodec", {"mov_text", "", Is([](auto& s) { return s.Fsubtitle_codec_name == "mov_text"; })},
       {"copy", "", Is([](auto& s) { return s.Fsubtitle_stream_copy == 1; })}},
      {"newsubtitle", {"", "", newStream(AVMEDIA_TYPE_SUBTITLE), withOutput}, {"", noOutput, Unchanged()}},
      {"slang", {"fre", "", Is([](auto& s) { return s.Fsubtitle_language == "fre"; })}, {"", "", Unchanged()}},
      {"stag", {"tx3g", "", Is([](auto& s) { return s.Fsubtitle_codec_tag == MKTAG('t', 'x', '3', 'g'); })},
       {"tx", "subtitle tag parameter must be 4 chars", Unchanged()}},
      {"vc", {"1", "", Is([](auto& s) { return s.Fvideo_channel == 1; })}, {"x1", IntError, Unchanged()}},
      {"tvstd", {"pal", "", Is([](auto& s) { return s.Fvideo_standard == "pal"; })},
       {"", "", Is([](auto& s) { return s.Fvideo_standard == ""; })}},
      {"isync", {"1", "", Is([](auto& s) { return s.Finput_sync; })}, {"0", "", Unchanged()}},
      {"muxdelay", {"0.1", "", Is([](auto& s) { return s.Fmux_max_delay == 0.1f; })}, {"0,5", FloatError, Unchanged()}},
      {"muxpreload", {"0.44", "", Is([](auto& s) { return s.Fmux_preload == 0.44f; })},
       {"0,5", FloatError, Unchanged()}},
      {"absf", {"aac_adtstoasc", "", Is([](auto& s) { return s.Faudio_bitstream_filters.size() == 1; })},
       {"nosuch", "Unknown bitstream filter nosuch", Unchanged()}},
      {"vbsf", {"h264_mp4toannexb=x", "", Is([](auto& s) { return s.Fvideo_bitstream_filters.size() == 1; })},
       {"=x", "", Unchanged()}},
      {"sbsf", {"null", "", Is([](auto& s) { return s.Fsubtitle_bitstream_filters.size() == 1; })},
       {" nosuch ", "Unknown bitstream filter nosuch", Unchanged()}},
      {"apre", {presetFile, "", bitRate(AVMEDIA_TYPE_AUDIO, 128000)},
       {"nosuch", "Preset \"nosuch\" not found", Unchanged()}},
      {"vpre",
       {"fast", "",
        [](TTestFFmpeg& e, const TLogCapture&) {
          // Setup selects libx264 before the preset, and the preset fast is expected to set its
          // private option motion-est to hex.
          return e.Options().PrivateCodecOption(AVMEDIA_TYPE_VIDEO, "motion-est") == "hex";
        },
        [](TTestFFmpeg& e) { e.OptVideoCodec("libx264"); }},
       {"nosuch", "Preset \"nosuch\" not found", Unchanged()}},
      {"spre", {subtitlePreset, "", Is([](auto& s) { return s.Fsubtitle_codec_name == "mov_text"; })},
       {"", "", Unchanged()}},
      {"fpre", {videoPreset, "", bitRate(AVMEDIA_TYPE_VIDEO, 1000000)},
       {"libx264-default", "Preset \"libx264-default\" not found", Unchanged()}},
  };

  // The table above covers every name of the language, in its order.
  std::vector<QString> names;
  // Built from the table, so a name added to or moved in the engine fails this comparison until
  // the table follows.
  for (const TOptionCase& c : cases) names.push_back(QString::fromLatin1(c.Name));
  EXPECT_EQ(names, EngineOptionNames());

  // Each use runs on a fresh engine; Setup runs before the log capture starts, then the option is
  // applied and Check judges the result.
  for (const TOptionCase& c : cases) {
    for (const TUse* use : {&c.Valid, &c.Invalid}) {
      SCOPED_TRACE(std::string(c.Name) + " = \"" + use->Value.toStdString() + "\"");
      TTestFFmpeg engine;
      if (use->Setup) use->Setup(engine);
      TLogCapture log;
      // The raised text must match exactly, and an empty Error demands that nothing was raised.
      EXPECT_EQ(Apply(engine, c.Name, use->Value), use->Error);
      EXPECT_TRUE(use->Check(engine, log));
      // loglevel changes the shared logger, so the level is put back to info before the next use.
      LoggerInstance().SetLogLevel(llInfo);
    }
  }
}

// A name that is not in the table, not even in another letter case, goes to
// the generic options; when no library option bears it nothing happens.
TEST_F(FFmpegOptionsTest, UnknownNamesAreDroppedSilently) {
  TTestFFmpeg engine;
  TLogCapture log;
  // Names match only in their exact case, so VN and Threads fall to the generic road like crf and
  // no_such_option; none of them raises, alters a setting or logs a line.
  for (const char* name : {"VN", "Threads", "crf", "no_such_option", ""}) EXPECT_EQ(Apply(engine, name, "1"), "") << name;
  EXPECT_TRUE(Fresh(engine));
  EXPECT_TRUE(log.Lines().empty());
  // g is a generic option of the codec context, so it lands in the video context's gop_size.
  EXPECT_EQ(Apply(engine, "g", "48"), "");  // a generic one does count
  EXPECT_EQ(Codec(engine, AVMEDIA_TYPE_VIDEO)->gop_size, 48);
}

TEST_F(FFmpegOptionsTest, NumbersAreReadStrictlyAndWithoutTheLocale) {
  // Integers allow spaces around them and a leading +, but refuse trailing text, a fraction, the
  // empty text, "+-1" and 2147483648 (INT_MAX + 1). fs takes 64-bit values up to
  // 9223372036854775807. Floats take an exponent and a leading dot, but refuse a comma, inf, nan
  // and 1e99, which is beyond float range.
  const struct {
    const char* Name;
    const char* Value;
    bool Accepted;
  } cases[] = {
      {"vframes", " 12 ", true}, {"vframes", "+12", true},       {"vframes", "12a", false},
      {"vframes", "1.5", false}, {"vframes", "2147483648", false}, {"vframes", "", false},
      {"vframes", "+-1", false}, {"fs", "9223372036854775807", true}, {"fs", "9223372036854775808", false},
      {"muxdelay", "1e-1", true}, {"muxdelay", ".5", true},        {"muxdelay", "1,5", false},
      {"muxdelay", "inf", false}, {"muxdelay", "nan", false},      {"muxdelay", "1e99", false},
  };
  for (const auto& c : cases) {
    TTestFFmpeg engine;
    // Each value runs on its own engine, so an accepted value cannot change how the next one is
    // read.
    EXPECT_EQ(Apply(engine, c.Name, c.Value).isEmpty(), c.Accepted) << c.Name << " " << c.Value;
  }
  TTestFFmpeg engine;
  ASSERT_EQ(Apply(engine, "muxdelay", "1e-1"), "");
  // 1e-1 must give the very same float as 0.1f.
  EXPECT_EQ(S(engine).Fmux_max_delay, 0.1f);
}

TEST_F(FFmpegOptionsTest, AspectRatios) {
  const struct {
    const char* Value;
    float Ratio;  // 0: refused
  } cases[] = {
      {"16:9", 16.0f / 9.0f}, {"4:3", 4.0f / 3.0f}, {"1.5", 1.5f}, {"-2", -2.0f},
      {"4:0", 0},             {"0", 0},             {"abc", 0},    {"1.5:1", 0},
  };
  // "a:b" is divided and a lone number is taken as it is, even -2. A zero divisor, zero itself,
  // text and a fraction before the ':' are refused.
  for (const auto& c : cases) {
    TTestFFmpeg engine;
    const QString error = Apply(engine, "aspect", c.Value);
    EXPECT_EQ(error, c.Ratio == 0 ? "Incorrect aspect ratio specification." : "") << c.Value;
    // A refused value leaves the ratio at its default of 0.
    EXPECT_EQ(S(engine).Fframe_aspect_ratio, c.Ratio) << c.Value;
  }
}

TEST_F(FFmpegOptionsTest, CropBelowOneChangesNothingAndLogsNothing) {
  TTestFFmpeg engine;
  TLogCapture log;
  // Values below 1 are dropped before any size check, so they need no frame size and log nothing.
  for (const char* value : {"0", "-5"})
    for (const char* name : {"croptop", "cropbottom", "cropleft", "cropright"}) EXPECT_EQ(Apply(engine, name, value), "");
  EXPECT_TRUE(Fresh(engine));
  EXPECT_TRUE(log.Lines().empty());
  engine.OptFrameSize("640x480");
  EXPECT_EQ(Apply(engine, "croptop", "40"), "");
  // An accepted crop logs a deprecation warning.
  EXPECT_TRUE(log.Has(llWarning, "CropTop is deprecated in favor of the crop avfilter"));
  // After croptop 40 the height is 480 - 40 = 440, so a further croptop of 440 would leave nothing
  // and is refused; the height stays at 440.
  EXPECT_EQ(Apply(engine, "croptop", "440"), "Vertical crop dimensions are outside the range of the original image.\n"
                                             "Remember to crop first and scale second.");
  EXPECT_EQ(S(engine).Fframe_height, 440);
}

TEST_F(FFmpegOptionsTest, MapSeparatorsAreAnyCharacter) {
  // Each number ends at any non-digit and is read with C prefixes: "0x10.010" gives 0x10 = 16 and
  // 010 = 8, and since no sync part follows, the sync pair copies them. "0.1:1.0" gives file 0,
  // stream 1, sync 1, 0.
  const struct {
    const char* Value;
    TAVStreamMap Map;
  } cases[] = {
      {"0:1", {0, 1, 0, 1}}, {"0.1:1.0", {0, 1, 1, 0}}, {"1:2:3:4", {1, 2, 3, 4}}, {"0x10.010", {16, 8, 16, 8}},
  };
  TTestFFmpeg engine;
  // SetOption is called directly, so any refusal escapes as an exception and fails the test.
  for (const auto& c : cases) engine.SetOption("map", c.Value);
  ASSERT_EQ(engine.Files().Fnb_stream_maps, 4);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TAVStreamMap& m = engine.Files().Fstream_maps[i];
    EXPECT_EQ((std::array{m.file_index, m.stream_index, m.sync_file_index, m.sync_stream_index}),
              (std::array{cases[i].Map.file_index, cases[i].Map.stream_index, cases[i].Map.sync_file_index,
                          cases[i].Map.sync_stream_index}))
        << cases[i].Value;
  }
}

// Fixed tables refuse when full instead of writing past their end.
TEST_F(FFmpegOptionsTest, FullTablesRefuse) {
  TTestFFmpeg engine(1);  // room for 20 stream maps and one metadata map
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Apply(engine, "map", "0:0"), "") << i;
  // The 21st map is refused, naming the limit, and the count stays at 20.
  EXPECT_EQ(Apply(engine, "map", "0:0"), "Too many stream maps (at most 20)");
  EXPECT_EQ(engine.Files().Fnb_stream_maps, 20);
  EXPECT_EQ(Apply(engine, "map_meta_data", "0:0"), "");
  // With one file there is room for a single metadata map.
  EXPECT_EQ(Apply(engine, "map_meta_data", "0:0"), "Too many metadata maps (at most 1)");
  // The index is checked at both ends: 20 and -1 get the same message.
  EXPECT_EQ(Apply(engine, "streamid", "20:5"), "stream index over MAX_STREAMS(20)");
  EXPECT_EQ(Apply(engine, "streamid", "-1:5"), "stream index over MAX_STREAMS(20)");

  QStringList words{QStringLiteral(TEST_HOOK)};
  // The hook's own name counts as the first word, so together with 62 copies of "a" it makes 63
  // words, which fit; a 64th is refused.
  for (int i = 1; i < 63; ++i) words << "a";
  EXPECT_EQ(Apply(engine, "vhook", words.join(' ')), "");  // 63 words fit
  words << "a";
  EXPECT_EQ(Apply(engine, "vhook", words.join(' ')), "Too many video hook arguments (at most 63)");

  // A time scale for an input after the last one the job can have.
  TMediaSpec spec;
  // A 0.2-second sound file fills the single input slot this engine has.
  spec.Duration = 0.2;
  spec.Audio.push_back({});
  QString error;
  ASSERT_TRUE(MakeMedia(Dir.File("in.wav"), spec, error)) << error;
  ASSERT_TRUE(engine.AdoptInput(Dir.File("in.wav")));
  // With that input taken, the next time scale would belong to a second input, past the limit of
  // one.
  EXPECT_EQ(Apply(engine, "itsscale", "0:2"), "max input files 1 reached");
}

TEST_F(FFmpegOptionsTest, CodecNamesAndCopy) {
  TTestFFmpeg engine;
  engine.SetOption("vcodec", "copy");
  // Naming a codec after copy keeps the copy flag set and stores the name.
  engine.SetOption("vcodec", "mpeg4");
  EXPECT_EQ(S(engine).Fvideo_stream_copy, 1);
  EXPECT_EQ(S(engine).Fvideo_codec_name, "mpeg4");
  // An empty name leaves the previous one in place.
  engine.SetOption("vcodec", "");
  EXPECT_EQ(S(engine).Fvideo_codec_name, "mpeg4");
}

// Values that parse but can only give an empty or endless output, or that an
// encoder would divide by or overflow with, are refused by their handler and
// change nothing; the values next to them are taken.
TEST_F(FFmpegOptionsTest, ValuesThatCanOnlyGiveAnEmptyOrEndlessOutputAreRefused) {
  // A zero coefficient in the matrix is refused, and so is a 256 as the last one.
  QStringList zeroAt5 = Matrix(64).split(',');
  zeroAt5[5] = "0";
  QStringList bigAt63 = Matrix(64).split(',');
  bigAt63[63] = "256";
  // Each refused value has an accepted neighbour in the list below: t 0 against 0.001, vframes 0
  // against 1 (while dframes 0 is taken), fs -1 against 0, r 1001 against 1000, s 16384x16384
  // against 16000x16000, and itsoffset -30:00:00 against -26:00:00.
  const struct {
    const char* Name;
    QString Value;
  } refused[] = {
      {"t", "0"},           {"t", "-1"},           {"t", "-00:00:02.5"},   {"t", "2147483648"},
      {"ss", "-5"},         {"ss", "2147483648"},  {"itsoffset", "2147483648"}, {"itsoffset", "-30:00:00"},
      {"vframes", "0"},     {"vframes", "-1"},     {"aframes", "0"},       {"aframes", "-3"},
      {"dframes", "-1"},    {"fs", "-1"},          {"r", "1000000"},       {"r", "2147483647/1"},
      {"r", "1001"},        {"s", "100000x100000"}, {"s", "16384x16384"},  {"intra_matrix", zeroAt5.join(',')},
      {"inter_matrix", bigAt63.join(',')},         {"intra_matrix", Matrix(63) + ",x"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.Name) + " " + c.Value.toStdString());
    TTestFFmpeg engine;
    // Every refusal uses the same form: Invalid value "v" for option "n".
    EXPECT_EQ(Apply(engine, c.Name, c.Value),
              "Invalid value \"" + c.Value + "\" for option \"" + QString::fromLatin1(c.Name) + "\"");
    // Nothing is stored, and the total output duration stays unset at -1.
    EXPECT_TRUE(Fresh(engine));
    EXPECT_EQ(engine.TotalOutputDuration(), -1);
  }
  // Only the last coefficient of Matrix(64) contains "64", so the replace turns it into 255, the
  // largest value taken.
  const struct {
    const char* Name;
    QString Value;
  } taken[] = {
      {"t", "0.001"},   {"ss", "0"},     {"itsoffset", "-26:00:00"}, {"itsoffset", "26:00:00"}, {"vframes", "1"},
      {"aframes", "1"}, {"dframes", "0"}, {"fs", "0"},               {"fs", "1"},               {"r", "1000"},
      {"r", "30000/1001"}, {"s", "16000x16000"}, {"intra_matrix", Matrix(64).replace("64", "255")},
  };
  for (const auto& c : taken) {
    TTestFFmpeg engine;
    EXPECT_EQ(Apply(engine, c.Name, c.Value), "") << c.Name << " " << c.Value;
  }
  // The option records' road: a length of 0 or less and a negative start.
  TTestFFmpeg engine;
  // Catches only FFmpegException and returns its Message; the text is empty when the call returns
  // normally.
  const auto raised = [](const std::function<void()>& ACall) {
    try {
      ACall();
    } catch (const FFmpegException& e) {
      return e.Message();
    }
    return QString();
  };
  // The record setters refuse a length of 0 or less and a negative start, naming the fields
  // TimeLength and TimeStart.
  EXPECT_EQ(raised([&] { engine.SetRecordingTime(0); }), "Invalid value \"0\" for option \"TimeLength\"");
  EXPECT_EQ(raised([&] { engine.SetRecordingTime(-2000000); }), "Invalid value \"-2000000\" for option \"TimeLength\"");
  EXPECT_EQ(raised([&] { engine.SetStartTime(-1); }), "Invalid value \"-1\" for option \"TimeStart\"");
  // The refused calls stored nothing.
  EXPECT_TRUE(Fresh(engine));
  // A length of 1, the smallest one there is, is taken.
  EXPECT_EQ(raised([&] { engine.SetRecordingTime(1); }), "");
  EXPECT_EQ(S(engine).Frecording_time, 1);
}

TEST_F(FFmpegOptionsTest, Times) {
  TTestFFmpeg engine;
  // AV_NOPTS_VALUE means no limit: the recording time becomes INT64_MAX and the total output
  // duration stays -1.
  engine.SetRecordingTime(AV_NOPTS_VALUE);
  EXPECT_EQ(S(engine).Frecording_time, INT64_MAX);
  EXPECT_EQ(engine.TotalOutputDuration(), -1);
  engine.SetRecordingTime(5000000);
  EXPECT_EQ(S(engine).Frecording_time, 5000000);
  EXPECT_EQ(engine.TotalOutputDuration(), 5000000);
  // An unset start becomes 0.
  engine.SetStartTime(AV_NOPTS_VALUE);
  EXPECT_EQ(S(engine).Fstart_time, 0);
  // 1 min 2.5 s = 62.5 s = 62500000 µs.
  engine.SetOption("ss", "00:01:02.5");
  EXPECT_EQ(S(engine).Fstart_time, 62500000);
  // "now" stores the current time in seconds, which must be within 5 s of time().
  engine.SetOption("timestamp", "now");
  EXPECT_NEAR(static_cast<double>(S(engine).Frecording_timestamp), static_cast<double>(std::time(nullptr)), 5.0);
}

TEST_F(FFmpegOptionsTest, BitRateBelowOneThousandIsWarnedAbout) {
  const QString warning =
      QStringLiteral("WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
  const struct {
    const char* Name;
    const char* Value;
    bool Warned;
  } cases[] = {{"b", "500", true}, {"b", "500000", false}, {"ab", "64", true}, {"vb", "64k", false}};
  for (const auto& c : cases) {
    TTestFFmpeg engine;
    TLogCapture log;
    engine.SetOption(c.Name, c.Value);
    EXPECT_EQ(log.Has(llWarning, warning), c.Warned) << c.Name << " " << c.Value;
  }
}

TEST_F(FFmpegOptionsTest, FormatLists) {
  TTestFFmpeg engine;
  TLogCapture log;
  // "list" logs a table of over 60 lines, with a header starting "name" and one line for yuv420p,
  // and stores no format, so the setting stays -1.
  engine.SetOption("pix_fmt", "list");
  const auto pixelLines = log.Lines();
  ASSERT_GT(pixelLines.size(), 60u);
  EXPECT_TRUE(pixelLines.front().second.startsWith("name"));
  EXPECT_EQ(std::count_if(pixelLines.begin(), pixelLines.end(),
                          [](const auto& l) { return l.second.startsWith("yuv420p "); }),
            1);
  EXPECT_EQ(S(engine).Fframe_pix_fmt, -1);
  log.Clear();
  engine.SetOption("sample_fmt", "list");
  const auto sampleLines = log.Lines();
  // One line per sample format plus the header.
  EXPECT_EQ(sampleLines.size(), size_t{AV_SAMPLE_FMT_NB} + 1);
  EXPECT_TRUE(sampleLines.front().second.startsWith("name"));
  EXPECT_EQ(S(engine).Faudio_sample_fmt, -1);
}

TEST_F(FFmpegOptionsTest, ResetRestoresEverySettingButKeepsTheMetadata) {
  TTestFFmpeg engine;
  // Sets a frame size, a codec, a metadata tag, a stream map, a sync method, a bitstream filter
  // and a generic option before the reset.
  for (const auto& [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
           {"s", "vga"}, {"vcodec", "mpeg4"}, {"metadata", "title=x"}, {"map", "0:0"}, {"vsync", "2"},
           {"vbsf", "null"}, {"g", "12"}})
    Apply(engine, name, value);
  ASSERT_EQ(Apply(engine, "intra_matrix", Matrix(64)), "");
  ASSERT_FALSE(Fresh(engine));
  // ResetOptions returns every setting and the stream maps to their starting state and releases
  // the generic options, while the metadata stays.
  engine.ResetOptions();
  EXPECT_TRUE(Fresh(engine));
  EXPECT_EQ(engine.Files().Fnb_stream_maps, 0);
  EXPECT_EQ(engine.Metadata().size(), 1u);
  EXPECT_FALSE(engine.Options().Allocated());
}

// Encoders that left the libraries resolve to their successors; the one open
// call hands every option over and says which were not used.
TEST_F(FFmpegOptionsTest, CodecLookupAndOpening) {
  TTestFFmpeg engine;
  TLogCapture log;
  // Asking for libfaac as an encoder gives the aac encoder and logs the swap.
  const AVCodec* aac = engine.FindCodecByName("libfaac", true, true);
  ASSERT_NE(aac, nullptr);
  EXPECT_STREQ(aac->name, "aac");
  EXPECT_TRUE(log.Has(llInfo, "encoder 'libfaac' is no longer available, using 'aac'"));
  // libamr_nb resolves to libopencore_amrnb.
  const AVCodec* amr = engine.FindCodecByName("libamr_nb", true, false);
  ASSERT_NE(amr, nullptr);
  EXPECT_STREQ(amr->name, "libopencore_amrnb");
  // The second argument selects encoders: msmpeg4v1 is found only when a decoder is asked for.
  EXPECT_EQ(engine.FindCodecByName("msmpeg4v1", true, false), nullptr);  // decoded, never encoded
  EXPECT_NE(engine.FindCodecByName("msmpeg4v1", false, false), nullptr);

  engine.SetOption("vcodec", "libx264");
  // Options set before a codec is opened are kept by the engine; crf belongs to libx264 and g is a
  // generic option.
  engine.SetOption("crf", "20");  // libx264's own
  engine.SetOption("g", "50");
  const AVCodec* mpeg4 = engine.FindCodecByName("mpeg4", true, false);
  // A 64x48 YUV 4:2:0 context at 25 pictures per second, enough for mpeg4 to open.
  TAVCodecContextPtr context(avcodec.avcodec_alloc_context3(mpeg4));
  context->width = 64;
  context->height = 48;
  context->time_base = {1, 25};
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  log.Clear();
  // OpenCodec returns 0, sets gop_size from g to 50, and warns about crf, which mpeg4 does not
  // use.
  ASSERT_EQ(engine.OpenCodec(context.get(), mpeg4, true), 0);
  EXPECT_EQ(context->gop_size, 50);
  EXPECT_TRUE(log.Has(llWarning, "Option 'crf' was not used by the encoder 'mpeg4'"));
  // On a machine with more than one core, the opened context must not be set to a single thread.
  if (std::thread::hardware_concurrency() > 1) {
    EXPECT_NE(context->thread_count, 1);  // the machine is used
  }
}

TEST_F(FFmpegOptionsTest, EngineLimits) {
  // 0, -1 and 513 input files are refused when the engine is built, with a message starting
  // "Assertion failed".
  for (int files : {0, -1, 513}) {
    try {
      TTestFFmpeg engine(files);
      // Reached only when the constructor did not throw.
      ADD_FAILURE() << files;
    } catch (const FFmpegException& e) {
      EXPECT_TRUE(e.Message().startsWith("Assertion failed")) << e.Message();
    }
  }
  TTestFFmpeg engine(512);
  // 512 is the largest accepted count, with 20 stream-map slots per file: 512 × 20 = 10240.
  EXPECT_EQ(engine.Files().Fstream_maps.size(), 512u * 20);
}

}  // namespace
