// Presets and targets on the real libraries: every built-in preset opens a
// real libx264 encoder that reports the preset's values, preset files and
// their errors, and the targets with their norms.
#include "engine/FFmpeg.h"
#include "MkMedia.h"
#include "runtime/MyUtils.h"
#include "TestEngine.h"
#include "TestSupport.h"

#include <QStringList>

#include <cmath>
#include <map>

namespace {

using TWords = std::map<std::string, std::string>;

// Fixture for every test below: the media libraries are loaded before each test, and each test
// gets its own temporary directory, Dir, for preset files and made media.
class FFmpegPresetsTest : public testing::Test {
protected:
  // LoadMediaLibraries runs ahead of any engine or library call a test makes.
  void SetUp() override { LoadMediaLibraries(); }

  // Turns a std::exception thrown by SetOption into its message, so an empty result means the
  // option was accepted and tests can compare against "" or an exact error text; other exception
  // types still propagate.
  static QString Apply(TTestFFmpeg& AEngine, const QString& AName, const QString& AValue) {
    try {
      AEngine.SetOption(AName, AValue);
    } catch (const std::exception& e) {
      return QString::fromUtf8(e.what());
    }
    return {};
  }

  // Opens libx264 with the engine's options, encodes a few pictures and
  // returns the words of the options text libx264 writes into its stream.
  static TWords X264Words(TTestFFmpeg& AEngine) {
    // The encoder pointer is not checked, so libx264 must be present in the loaded libraries.
    const AVCodec* codec = avcodec.avcodec_find_encoder_by_name("libx264");
    TAVCodecContextPtr context(avcodec.avcodec_alloc_context3(codec));
    // A 64x48 picture in yuv420p has 64x48 luma and 32x24 chroma planes, which are the sizes the
    // fill loop below writes.
    context->width = 64;
    context->height = 48;
    context->time_base = {1, 25};
    context->framerate = {25, 1};
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    // Captured around OpenCodec so that a "was not used" warning, meaning an engine option the
    // encoder did not take, fails the test.
    TLogCapture log;
    const int opened = AEngine.OpenCodec(context.get(), codec, true);
    EXPECT_EQ(opened, 0);
    EXPECT_FALSE(log.Contains("was not used"));
    // On a failed open the map is empty, so every expected word is then reported as "none".
    if (opened < 0) return {};

    TAVFramePtr frame(avutil.av_frame_alloc());
    frame->format = context->pix_fmt;
    frame->width = context->width;
    frame->height = context->height;
    EXPECT_GE(avutil.av_frame_get_buffer(frame.get(), 0), 0);
    TAVPacketPtr packet(avcodec.av_packet_alloc());
    std::string stream;
    // Appends each packet's bytes to one string and stops at the first negative return, which
    // covers both "needs more input" and the end after flushing.
    const auto drain = [&] {
      while (avcodec.avcodec_receive_packet(context.get(), packet.get()) >= 0) {
        stream.append(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
        avcodec.av_packet_unref(packet.get());
      }
    };
    // Four frames, each filled row by row with a different level: the byte is 16 + 40*i + 30*plane
    // + y, highest at i=3, plane 2, row 23 with 16+120+60+23 = 219, so it never wraps past 255.
    for (int i = 0; i < 4; ++i) {
      // The encoder may still hold a reference to the previous frame's buffer, so the frame is
      // made writable before it is refilled.
      EXPECT_GE(avutil.av_frame_make_writable(frame.get()), 0);
      for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < (plane ? 24 : 48); ++y)
          std::memset(frame->data[plane] + y * frame->linesize[plane], 16 + 40 * i + plane * 30 + y, plane ? 32 : 64);
      // Frames are stamped 0..3 in the 1/25 time base.
      frame->pts = i;
      EXPECT_GE(avcodec.avcodec_send_frame(context.get(), frame.get()), 0);
      drain();
    }
    // A null frame starts draining, so frames held back for lookahead or B-frames come out in the
    // following drain.
    avcodec.avcodec_send_frame(context.get(), nullptr);
    drain();

    // libx264 writes a text block into its stream whose settings follow "options: " as
    // space-separated key=value words, ended by a NUL byte.
    const size_t start = stream.find("options: ");
    EXPECT_NE(start, std::string::npos);
    if (start == std::string::npos) return {};
    // 9 is the length of "options: "; if no NUL follows, find returns npos and substr takes the
    // rest of the stream.
    const std::string text = stream.substr(start + 9, stream.find('\0', start) - start - 9);
    TWords words;
    // Each word is split at its first '=': "deblock=1:0:0" gives deblock → "1:0:0", a word without
    // '=' gets an empty value, and a repeated key keeps its last value.
    for (const QString& word : QString::fromStdString(text).split(' ', Qt::SkipEmptyParts))
      words[word.section('=', 0, 0).toStdString()] = word.section('=', 1).toStdString();
    return words;
  }

  // Each test case writes its preset files and media here, so nothing is shared between tests.
  TTempDir Dir;
};

// What libx264 must report for a preset in the keys of 2010, including the
// defaults that preset keys of that time implied (no B-frames, one reference,
// no pyramid) and the rules libx264 itself applies.
TWords ExpectedX264Words(const QString& APreset) {
  // One key per line, split at the first '='; a line without '=' becomes a key with an empty
  // value, and a repeated key keeps its last value.
  std::map<QString, QString> keys;
  for (const QString& line : APreset.split('\n')) keys[line.section('=', 0, 0)] = line.section('=', 1);
  // has tests presence only; key yields an empty string for a missing key, so comparisons such as
  // key("me_method") == "dia" are simply false when the key is absent.
  const auto has = [&](const char* AKey) { return keys.count(QString::fromLatin1(AKey)) != 0; };
  const auto key = [&](const char* AKey) { return keys[QString::fromLatin1(AKey)]; };
  std::map<QString, bool> flags2;
  QString text = key("flags2");
  // Parses a flags2 value into name → on. For "+mixed_refs-wpred+dct8x8", the loop reads '+' and
  // takes "mixed_refs" up to the next sign as true, then "wpred" as false, then "dct8x8" as true;
  // a name with no leading sign counts as on, and an empty value adds nothing.
  for (qsizetype i = 0; i < text.size();) {
    const bool on = text[i] != '-';
    if (text[i] == '+' || text[i] == '-') ++i;
    qsizetype end = i;
    while (end < text.size() && text[end] != '+' && text[end] != '-') ++end;
    flags2[text.mid(i, end - i)] = on;
    i = end;
  }
  // flag asks whether a name appears with either sign, bit gives "1" or "0" from its sign, so a
  // word is expected only for flags the preset names.
  const auto flag = [&](const char* ABit) { return flags2.count(QString::fromLatin1(ABit)) != 0; };
  const auto bit = [&](const char* ABit) { return flags2[QString::fromLatin1(ABit)] ? "1" : "0"; };

  TWords words;
  const auto set = [&](const char* AWord, const QString& AValue) { words[AWord] = AValue.toStdString(); };
  // CABAC is expected on unless the preset sets coder to something other than "1".
  const bool cabac = !has("coder") || key("coder") == "1";
  const int bframes = has("bf") ? key("bf").toInt() : 0;
  const int refs = has("refs") ? key("refs").toInt() : 1;
  set("cabac", cabac ? "1" : "0");
  set("ref", QString::number(refs));
  set("bframes", QString::number(bframes));
  // The preset keys are renamed to the words libx264 reports, e.g. me_method=umh to me=umh and
  // subq=7 to subme=7.
  if (has("me_method")) set("me", key("me_method"));
  if (has("subq")) set("subme", key("subq"));
  // Diamond and hexagon search never look further than 16 pixels.
  const bool smallSearch = key("me_method") == "dia" || key("me_method") == "hex";
  // With me_method=hex and me_range=24, libx264 is expected to report me_range=16.
  if (has("me_range")) set("me_range", smallSearch ? "16" : key("me_range"));
  // Any cmp value at all is expected to show up as chroma_me=1.
  if (has("cmp")) set("chroma_me", "1");
  if (has("trellis")) set("trellis", key("trellis"));
  if (has("g")) set("keyint", key("g"));
  if (has("keyint_min")) set("keyint_min", key("keyint_min"));
  if (has("sc_threshold")) set("scenecut", key("sc_threshold"));
  // A constant quantiser has no rate control to report.
  const bool rateControl = !has("cqp");
  if (has("qmin") && rateControl) set("qpmin", key("qmin"));
  if (has("qmax") && rateControl) set("qpmax", key("qmax"));
  if (has("qdiff") && rateControl) set("qpstep", key("qdiff"));
  // qcomp is compared as two decimals, so "0.6" becomes "0.60".
  if (has("qcomp") && rateControl) set("qcomp", QString::number(key("qcomp").toDouble(), 'f', 2));
  // ip_ratio is the reciprocal of i_qfactor: 0.71 gives 1/0.71 = 1.408, written as "1.41", the
  // value the default preset test below expects.
  if (has("i_qfactor") && rateControl) set("ip_ratio", QString::number(1 / key("i_qfactor").toDouble(), 'f', 2));
  if (has("wpredp")) set("weightp", key("wpredp"));
  // Only flags=-loop turns deblocking off; any other flags value expects deblock=1:0:0.
  if (has("flags")) set("deblock", key("flags") == "-loop" ? "0:0:0" : "1:0:0");
  if (has("cqp")) {
    set("rc", "cqp");
    set("qp", key("cqp"));
  }
  // With a single reference, mixed_ref is expected to read 0 even when the preset sets
  // +mixed_refs.
  if (flag("mixed_refs")) set("mixed_ref", refs > 1 ? bit("mixed_refs") : "0");
  if (flag("dct8x8")) set("8x8dct", bit("dct8x8"));
  // Lossless coding skips nothing.
  const bool lossless = has("cqp") && key("cqp") == "0";
  // With cqp=0, fast_pskip is expected to read 0 whatever flags2 says.
  if (flag("fastpskip")) set("fast_pskip", lossless ? "0" : bit("fastpskip"));
  if (flag("mbtree") && !has("cqp")) set("mbtree", bit("mbtree"));
  // Words about B-frames are only expected with at least one B-frame, and b_pyramid=2 needs both
  // +bpyramid and bframes of 2 or more; bframes=1 with +bpyramid expects 0.
  if (bframes > 0) {
    set("b_pyramid", flags2[QStringLiteral("bpyramid")] && bframes > 1 ? "2" : "0");
    if (flag("wpred")) set("weightb", bit("wpred"));
    if (has("b_strategy")) set("b_adapt", key("b_strategy"));
    if (has("directpred")) set("direct", key("directpred"));
  }
  return words;
}

// Each built-in preset is applied through vpre on libx264 and checked against what
// ExpectedX264Words derives from the preset's own text.
TEST_F(FFmpegPresetsTest, EveryBuiltinPresetOpensLibx264WithItsValues) {
  const std::vector<QString> names = BuiltinPresetNames();
  // The count pins the built-in table, so adding or dropping a preset must update it.
  ASSERT_EQ(names.size(), 36u);
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    // A fresh engine per preset keeps one preset's options from carrying into the next.
    TTestFFmpeg engine;
    engine.SetOption("vcodec", "libx264");
    ASSERT_EQ(Apply(engine, "vpre", name.mid(8)), "");  // "default" finds "libx264-default"
    const TWords words = X264Words(engine);
    // Only the derived words are checked; any further words libx264 reports are ignored.
    for (const auto& [word, value] : ExpectedX264Words(FindBuiltinPreset(name))) {
      const auto found = words.find(word);
      EXPECT_TRUE(found != words.end() && found->second == value)
          << word << "=" << value << " expected, libx264 has " << (found == words.end() ? "none" : found->second);
    }
  }
}

// The settings that these two presets report in the encoder's settings text, word for word.
TEST_F(FFmpegPresetsTest, DefaultAndUltrafastReportTheirSettings) {
  // Hand-written words, independent of ExpectedX264Words, so an error shared by the translation
  // and the derivation still fails here.
  const struct {
    const char* Preset;
    std::vector<const char*> Words;
  } cases[] = {
      {"libx264-default",
       {"me=hex", "subme=7", "ref=3", "bframes=3", "weightp=2", "keyint=250", "qpmin=10", "qpmax=51", "ip_ratio=1.41",
        "b_pyramid=0"}},
      {"libx264-ultrafast", {"cabac=0", "ref=1", "deblock=0:0:0", "bframes=0", "mbtree=0"}},
  };
  for (const auto& c : cases) {
    TTestFFmpeg engine;
    engine.SetOption("vcodec", "libx264");
    ASSERT_EQ(Apply(engine, "vpre", c.Preset), "");
    const TWords words = X264Words(engine);
    for (const char* word : c.Words) {
      const QString w = QString::fromLatin1(word);
      const auto found = words.find(w.section('=', 0, 0).toStdString());
      EXPECT_TRUE(found != words.end() && found->second == w.section('=', 1).toStdString())
          << c.Preset << ": " << word << ", libx264 has " << (found == words.end() ? "none" : found->second);
    }
    // Comparing against a std::string compares text, not the address of the literal.
    if (c.Preset == std::string("libx264-ultrafast")) {  // no inter partitions analysed
      const auto analyse = words.find("analyse");
      ASSERT_NE(analyse, words.end());
      // Only the part of the analyse value after its first ':' is compared, which the ultrafast
      // case expects to be "0".
      EXPECT_EQ(QString::fromStdString(analyse->second).section(':', 1), "0");
    }
  }
}

TEST_F(FFmpegPresetsTest, PresetLookup) {
  const struct {
    const char* Codec;  // video codec chosen before
    const char* Option;
    const char* Value;
    const char* Error;
  } cases[] = {
      {"libx264", "vpre", "default", ""},
      {"libx264", "vpre", "LIBX264-DEFAULT", ""},
      // Without libx264 chosen, the preset's old keys mean nothing to today's libraries.
      {"", "vpre", "libx264-default",
       "libx264-default: Invalid option or argument: \"coder=1\", parsed as \"coder\" = \"1\""},
      {"libx264", "fpre", "libx264-default", "Preset \"libx264-default\" not found"},  // a file name only
      {"libx264", "vpre", "nosuch", "Preset \"nosuch\" not found"},
      {"", "vpre", "default", "Preset \"default\" not found"},
  };
  for (const auto& c : cases) {
    TTestFFmpeg engine;
    // An empty Codec leaves the video codec unset before the option is applied; in that state
    // "default" is not found at all and "libx264-default" fails on its first 2010 key.
    if (*c.Codec) engine.SetOption("vcodec", c.Codec);
    EXPECT_EQ(Apply(engine, c.Option, c.Value), c.Error) << c.Option << " " << c.Value;
  }
  // The value names what libx264 gets.
  TTestFFmpeg engine;
  engine.SetOption("vcodec", "libx264");
  engine.SetOption("vpre", "default");
  // The preset's me_method arrives as libx264's private option motion-est.
  EXPECT_EQ(engine.Options().PrivateCodecOption(AVMEDIA_TYPE_VIDEO, "motion-est"), "hex");
  // The preset's bf key lands in the generic context's max_b_frames.
  EXPECT_EQ(engine.Options().avcodec_opts[AVMEDIA_TYPE_VIDEO]->max_b_frames, 3);
}

// Preset file syntax: CR-LF and LF line ends, blank lines and whitespace around a line are
// accepted, while whitespace next to '=' stays part of key and value, and '#' starts no comment.
TEST_F(FFmpegPresetsTest, PresetFiles) {
  const struct {
    const char* Text;
    const char* Error;  // %1: the file's name
  } cases[] = {
      {"b=1000000\r\nqmin=5", ""},
      {"\r\n  b=1000000 \n\n\tqmin=5\n\n", ""},
      {"", ""},
      {"qmin", "%1: Invalid syntax: \"qmin\""},
      {"qmin=", "%1: Invalid syntax: \"qmin=\""},
      {"=5", "%1: Invalid syntax: \"=5\""},
      {"b=1000000\nnosuchkey=1", "%1: Invalid option or argument: \"nosuchkey=1\", parsed as \"nosuchkey\" = \"1\""},
      {"# qmin=5", "%1: Invalid option or argument: \"# qmin=5\", parsed as \"# qmin\" = \"5\""},
      {"qmin = 5", "%1: Invalid option or argument: \"qmin = 5\", parsed as \"qmin \" = \" 5\""},
      {"qmin=many", "%1: Invalid option or argument: \"qmin=many\", parsed as \"qmin\" = \"many\""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case writes a new numbered file whose name holds non-ASCII characters and a space, so
    // the path is passed through intact; the same path fills %1 in the expected error.
    const QString file = Dir.File(QString("预设 %1.ffpreset").arg(++n));
    WriteFile(file, c.Text);
    TTestFFmpeg engine;
    EXPECT_EQ(Apply(engine, "fpre", file), *c.Error ? QString::fromUtf8(c.Error).arg(file) : QString()) << c.Text;
    // Every accepting case with text sets b=1000000 and qmin=5; the empty file is excluded because
    // it sets nothing.
    if (!*c.Error && *c.Text) {
      EXPECT_EQ(engine.Options().avcodec_opts[AVMEDIA_TYPE_VIDEO]->bit_rate, 1000000);
      EXPECT_EQ(engine.Options().avcodec_opts[AVMEDIA_TYPE_VIDEO]->qmin, 5);
    }
  }
  // Lines before a failing one stay applied.
  TTestFFmpeg engine;
  WriteFile(Dir.File("half.ffpreset"), "qmin=7\nnosuchkey=1\nqmax=9");
  // qmin=7 is taken, nosuchkey=1 fails, and qmax=9 on the third line is never reached.
  EXPECT_NE(Apply(engine, "fpre", Dir.File("half.ffpreset")), "");
  EXPECT_EQ(engine.Options().avcodec_opts[AVMEDIA_TYPE_VIDEO]->qmin, 7);
  EXPECT_NE(engine.Options().avcodec_opts[AVMEDIA_TYPE_VIDEO]->qmax, 9);
  // The codec keys choose codecs, in any case.
  WriteFile(Dir.File("codecs.ffpreset"), "ACODEC=mp2\nVCodec=copy\nscodec=mov_text");
  EXPECT_EQ(Apply(engine, "fpre", Dir.File("codecs.ffpreset")), "");
  EXPECT_EQ(engine.Settings().Faudio_codec_name, "mp2");
  EXPECT_EQ(engine.Settings().Fvideo_stream_copy, 1);
  EXPECT_EQ(engine.Settings().Fsubtitle_codec_name, "mov_text");
}

// The x264 keys of 2010 become today's libx264 options.
TEST_F(FFmpegPresetsTest, X264KeysAreTranslated) {
  const struct {
    const char* Line;
    const char* Option;
    const char* Value;
  } cases[] = {
      {"partitions=+parti8x8-parti4x4+partp8x8+partp4x4-partb8x8", "partitions", "i8x8,p8x8,p4x4"},
      {"partitions=-parti8x8-parti4x4", "partitions", "none"},
      {"me_method=umh", "motion-est", "umh"},
      {"directpred=3", "direct-pred", "3"},
      {"cqp=0", "qp", "0"},
      {"coder=0", "coder", "0"},
      {"sc_threshold=40", "sc_threshold", "40"},
      {"b_strategy=2", "b_strategy", "2"},
      {"wpredp=1", "wpredp", "1"},
      {"flags2=+mixed_refs-wpred+dct8x8-fastpskip", "mixed-refs", "1"},
      {"flags2=+mixed_refs-wpred+dct8x8-fastpskip", "weightb", "0"},
      {"flags2=+mixed_refs-wpred+dct8x8-fastpskip", "8x8dct", "1"},
      {"flags2=+mixed_refs-wpred+dct8x8-fastpskip", "fast-pskip", "0"},
      {"flags2=+bpyramid-mbtree", "b-pyramid", "normal"},
      {"flags2=+bpyramid-mbtree", "mbtree", "0"},
      {"flags=-loop", "x264-params", "no-deblock=1"},
      {"flags=+loop", "x264-params", ""},
      {"qmin=10", "b-pyramid", "none"},  // the defaults of 2010 where a preset names nothing else
  };
  // Every case gets a fresh engine with libx264 chosen and overwrites the same one-line file.
  for (const auto& c : cases) {
    TTestFFmpeg engine;
    engine.SetOption("vcodec", "libx264");
    WriteFile(Dir.File("x264.ffpreset"), c.Line);
    ASSERT_EQ(Apply(engine, "fpre", Dir.File("x264.ffpreset")), "") << c.Line;
    // An option the translation does not set reads as "", as the flags=+loop row expects for
    // x264-params.
    EXPECT_EQ(engine.Options().PrivateCodecOption(AVMEDIA_TYPE_VIDEO, c.Option), c.Value) << c.Line;
  }
  // The 2010 defaults, and a preset that names its own values keeps them.
  TTestFFmpeg engine;
  engine.SetOption("vcodec", "libx264");
  // main names neither bf nor refs, so the 2010 defaults of 0 B-frames and 1 reference apply.
  engine.SetOption("vpre", "main");
  EXPECT_EQ(engine.Options().avcodec_opts[AVMEDIA_TYPE_VIDEO]->max_b_frames, 0);
  EXPECT_EQ(engine.Options().avcodec_opts[AVMEDIA_TYPE_VIDEO]->refs, 1);
  // Applied on the same engine, hq's own bf and refs replace what main left.
  engine.SetOption("vpre", "hq");
  EXPECT_EQ(engine.Options().avcodec_opts[AVMEDIA_TYPE_VIDEO]->max_b_frames, 3);
  EXPECT_EQ(engine.Options().avcodec_opts[AVMEDIA_TYPE_VIDEO]->refs, 4);
  // Without libx264 the old keys mean nothing to today's libraries.
  TTestFFmpeg mpeg4;
  mpeg4.SetOption("vcodec", "mpeg4");
  // The file is overwritten with one 2010 key; with mpeg4 chosen it is not translated and the
  // whole line is rejected, prefixed by the file's path.
  WriteFile(Dir.File("x264.ffpreset"), "me_method=hex");
  EXPECT_EQ(Apply(mpeg4, "fpre", Dir.File("x264.ffpreset")),
            Dir.File("x264.ffpreset") + ": Invalid option or argument: \"me_method=hex\", parsed as \"me_method\" = \"hex\"");
}

// ---- Targets ------------------------------------------------------------------------------------

struct TTargetCase {
  const char* Target;
  const char* VideoCodec;
  const char* AudioCodec;
  const char* Format;
  int Width, Height;
  // A pixel format such as AV_PIX_FMT_YUV420P, compared with the engine's frame pixel format.
  int PixFmt;  // -1: unchanged
  AVRational Rate;
  // Compared with gop_size both in the option context and in the opened encoder.
  int Gop;        // -1: unchanged (the library default 12)
  int64_t BitRate, MaxRate, MinRate;  // 0: unchanged
  // Expected rc_buffer_size; 327680 is 40 × 8192 and 1835008 is 224 × 8192.
  int BufSize;
  // 0 expects the same default bit rate as a fresh video context.
  int64_t AudioBitRate;
  int SampleRate, Channels;
  int PacketSize;  // 0: unchanged
  // Read from the muxer's private muxrate option only when non-zero.
  int64_t MuxRate;  // 0: unchanged
  float Preload;
  // 0 means the target sets no aspect ratio and logs nothing about one.
  float Aspect;
  // True expects the private option scan_offset set to "1", false expects it unset.
  bool ScanOffset;
};

// Each row applies one target to a fresh engine and checks the engine settings, the option
// contexts, that the real muxer takes every format option, and that the real video encoder opens
// with every option used.
TEST_F(FFmpegPresetsTest, TargetsSetTheirWholeGroup) {
  const TTargetCase cases[] = {
      {"pal-vcd", "mpeg1video", "mp2", "vcd", 352, 288, -1, {25, 1}, 15, 1150000, 1150000, 1150000, 327680, 224000,
       44100, 2, 2324, 1411200, 0.44f, 4.0f / 3, false},
      {"ntsc-vcd", "mpeg1video", "mp2", "vcd", 352, 240, -1, {30000, 1001}, 18, 1150000, 1150000, 1150000, 327680,
       224000, 44100, 2, 2324, 1411200, 0.44f, 4.0f / 3, false},
      {"film-vcd", "mpeg1video", "mp2", "vcd", 352, 240, -1, {24000, 1001}, 18, 1150000, 1150000, 1150000, 327680,
       224000, 44100, 2, 2324, 1411200, 0.44f, 4.0f / 3, false},
      {"pal-svcd", "mpeg2video", "mp2", "svcd", 480, 576, -1, {25, 1}, 15, 2040000, 2516000, 0, 1835008, 224000,
       44100, 2, 2324, 0, 0.5f, 4.0f / 3, true},
      {"ntsc-svcd", "mpeg2video", "mp2", "svcd", 480, 480, -1, {30000, 1001}, 18, 2040000, 2516000, 0, 1835008,
       224000, 44100, 2, 2324, 0, 0.5f, 4.0f / 3, true},
      {"pal-dvd", "mpeg2video", "ac3", "dvd", 720, 576, -1, {25, 1}, 15, 6000000, 9000000, 0, 1835008, 448000, 48000,
       2, 2048, 10080000, 0.5f, 16.0f / 9, false},
      {"ntsc-dvd", "mpeg2video", "ac3", "dvd", 720, 480, -1, {30000, 1001}, 18, 6000000, 9000000, 0, 1835008, 448000,
       48000, 2, 2048, 10080000, 0.5f, 16.0f / 9, false},
      {"film-dvd", "mpeg2video", "ac3", "dvd", 720, 480, -1, {24000, 1001}, 18, 6000000, 9000000, 0, 1835008, 448000,
       48000, 2, 2048, 10080000, 0.5f, 16.0f / 9, false},
      {"pal-dv", "", "", "dv", 720, 576, AV_PIX_FMT_YUV420P, {25, 1}, -1, 0, 0, 0, 0, 0, 48000, 2, 0, 0, 0.5f, 0, false},
      {"ntsc-dv", "", "", "dv", 720, 480, AV_PIX_FMT_YUV411P, {30000, 1001}, -1, 0, 0, 0, 0, 0, 48000, 2, 0, 0, 0.5f, 0,
       false},
      {"pal-dv50", "", "", "dv", 720, 576, AV_PIX_FMT_YUV422P, {25, 1}, -1, 0, 0, 0, 0, 0, 48000, 2, 0, 0, 0.5f, 0,
       false},
      {"film-dv50", "", "", "dv", 720, 480, AV_PIX_FMT_YUV422P, {24000, 1001}, -1, 0, 0, 0, 0, 0, 48000, 2, 0, 0,
       0.5f, 0, false},
  };
  for (const TTargetCase& c : cases) {
    SCOPED_TRACE(c.Target);
    TTestFFmpeg engine;
    TLogCapture log;
    ASSERT_EQ(Apply(engine, "target", c.Target), "");
    const TFFmpegSettings& s = engine.Settings();
    const TFFOptions& o = engine.Options();
    const AVCodecContext* video = o.avcodec_opts[AVMEDIA_TYPE_VIDEO].get();
    const AVCodecContext* audio = o.avcodec_opts[AVMEDIA_TYPE_AUDIO].get();
    EXPECT_EQ(s.Fvideo_codec_name, c.VideoCodec);
    EXPECT_EQ(s.Faudio_codec_name, c.AudioCodec);
    EXPECT_EQ(s.Flast_asked_format, c.Format);
    EXPECT_EQ(s.Fframe_width, c.Width);
    EXPECT_EQ(s.Fframe_height, c.Height);
    EXPECT_EQ(s.Fframe_pix_fmt, c.PixFmt);
    EXPECT_TRUE(s.Fframe_rate == c.Rate) << s.Fframe_rate.num << "/" << s.Fframe_rate.den;
    // A Gop of -1 leaves the context at 12.
    EXPECT_EQ(video->gop_size, c.Gop == -1 ? 12 : c.Gop);
    // An untouched engine supplies the defaults that unchanged values are compared with.
    TTestFFmpeg fresh;
    const AVCodecContext* defaults = fresh.Options().avcodec_opts[AVMEDIA_TYPE_VIDEO].get();
    EXPECT_EQ(video->bit_rate, c.BitRate ? c.BitRate : defaults->bit_rate);
    EXPECT_EQ(audio->bit_rate, c.AudioBitRate ? c.AudioBitRate : defaults->bit_rate);  // "b" is video's only
    EXPECT_EQ(video->rc_max_rate, c.MaxRate);
    EXPECT_EQ(video->rc_min_rate, c.MinRate);
    EXPECT_EQ(video->rc_buffer_size, c.BufSize);
    EXPECT_EQ(s.Faudio_sample_rate, c.SampleRate);
    EXPECT_EQ(s.Faudio_channels, c.Channels);
    // packet_size is unsigned in the format context, hence the cast of the expected value.
    EXPECT_EQ(o.avformat_opts->packet_size, static_cast<unsigned>(c.PacketSize));
    EXPECT_FLOAT_EQ(s.Fmux_preload, c.Preload);
    EXPECT_FLOAT_EQ(s.Fframe_aspect_ratio, c.Aspect);
    EXPECT_EQ(o.PrivateCodecOption(AVMEDIA_TYPE_VIDEO, "scan_offset"), c.ScanOffset ? "1" : "");
    // A target with an aspect ratio logs it, one without logs nothing with "for aspect ratio".
    EXPECT_EQ(log.Contains("for aspect ratio"), c.Aspect != 0);

    // Today's muxer takes its private settings.
    const AVOutputFormat* muxer = avformat.av_guess_format(c.Format, nullptr, nullptr);
    ASSERT_NE(muxer, nullptr);
    AVFormatContext* raw = nullptr;
    ASSERT_GE(avformat.avformat_alloc_output_context2(&raw, muxer, nullptr, nullptr), 0);
    TAVFormatContextPtr output(raw);
    // av_opt_set_dict2 leaves in the dictionary whatever neither the context nor its private data
    // took, so a count of zero shows the muxer accepted each format option.
    AVDictionary* dict = o.FormatOptions(muxer->priv_class, AV_OPT_FLAG_ENCODING_PARAM);
    ASSERT_GE(avutil.av_opt_set_dict2(output.get(), &dict, AV_OPT_SEARCH_CHILDREN), 0);
    // The wrapper takes ownership of whatever is left, including a null dictionary.
    TAVDictionaryPtr left(dict);
    EXPECT_EQ(avutil.av_dict_count(left.get()), 0);
    int64_t muxRate = 0;
    if (c.MuxRate) {
      // muxrate lives on the muxer's private data.
      ASSERT_GE(avutil.av_opt_get_int(output->priv_data, "muxrate", 0, &muxRate), 0);
      EXPECT_EQ(muxRate, c.MuxRate);
    }

    // And today's video encoder opens with every setting used.
    if (*c.VideoCodec) {
      const AVCodec* codec = engine.FindCodecByName(c.VideoCodec, true, false);
      TAVCodecContextPtr encoder(avcodec.avcodec_alloc_context3(codec));
      encoder->width = s.Fframe_width;
      encoder->height = s.Fframe_height;
      // The time base is the reciprocal of the frame rate, e.g. 30000/1001 gives 1001/30000.
      encoder->time_base = {s.Fframe_rate.den, s.Fframe_rate.num};
      encoder->framerate = s.Fframe_rate;
      // yuv420p is used for every row that has a video codec, whatever the row's PixFmt column
      // says.
      encoder->pix_fmt = AV_PIX_FMT_YUV420P;
      // Cleared so that only warnings from this open count against the test.
      log.Clear();
      EXPECT_EQ(engine.OpenCodec(encoder.get(), codec, true), 0);
      EXPECT_FALSE(log.Contains("was not used"));
      // Rows that reach here name a video codec and have a Gop of 15 or 18, never -1.
      EXPECT_EQ(encoder->gop_size, c.Gop);
      EXPECT_EQ(encoder->bit_rate, c.BitRate);
      if (c.ScanOffset) {
        int64_t scanOffset = 0;
        ASSERT_GE(avutil.av_opt_get_int(encoder->priv_data, "scan_offset", 0, &scanOffset), 0);
        EXPECT_EQ(scanOffset, 1);
      }
    }
  }
}

// Targets without a norm prefix pick PAL or NTSC from -r and from the adopted inputs, log the
// guess at verbose level, and fail without a frame rate to judge by.
TEST_F(FFmpegPresetsTest, TargetNormIsGuessed) {
  // Inputs of a known frame rate.
  const auto make = [this](const char* AName, AVRational ARate) {
    // A short mpeg4 clip whose only property of interest is its frame rate.
    TMediaSpec spec;
    spec.Duration = 0.3;
    spec.Video = TVideoSpec{};
    spec.Video->Codec = "mpeg4";
    spec.Video->FrameRate = ARate;
    QString error;
    EXPECT_TRUE(MakeMedia(Dir.File(AName), spec, error)) << error.toStdString();
    return Dir.File(AName);
  };
  const QString pal = make("pal.mkv", {25, 1});
  const QString ntsc = make("ntsc.mkv", {30000, 1001});
  TMediaSpec audioOnly;
  audioOnly.Duration = 0.3;
  // One default audio stream and no video, so this input carries no frame rate.
  audioOnly.Audio.push_back({});
  QString error;
  ASSERT_TRUE(MakeMedia(Dir.File("audio.wav"), audioOnly, error)) << error.toStdString();

  const struct {
    const char* Rate;             // set before the target; empty: none
    std::vector<QString> Inputs;
    const char* Target;
    int Verbose;
    int Height;                   // 0: the target fails
    const char* Error;
    const char* Logged;           // empty: nothing about the norm
  } cases[] = {
      {"", {}, "vcd", 1, 0, "frame_rate is invalid.", ""},
      {"25", {}, "vcd", 1, 288, "", "Assuming PAL for target."},
      {"29.97", {}, "vcd", 1, 240, "", "Assuming NTSC for target."},
      {"24", {}, "vcd", 1, 240, "", "Assuming NTSC for target."},  // the option's default norm
      {"24", {}, "vcd", 0, 240, "", ""},
      {"24", {Dir.File("audio.wav"), pal}, "vcd", 1, 288, "", "Assuming PAL for target."},
      {"24", {ntsc, pal}, "dvd", 1, 480, "", "Assuming NTSC for target."},
      {"25", {}, "PAL-vcd", 1, 0, "Unknown target type", "Assuming PAL for target."},  // the norm comes first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Rate) + " " + c.Target);
    TTestFFmpeg engine;
    // Verbosity is set before anything else, since the norm message appears only at level 1.
    engine.SetOption("v", QString::number(c.Verbose));
    if (*c.Rate) engine.SetOption("r", c.Rate);
    for (const QString& input : c.Inputs) ASSERT_TRUE(engine.AdoptInput(input));
    TLogCapture log;
    EXPECT_EQ(Apply(engine, "target", c.Target), c.Error);
    if (c.Height) {
      EXPECT_EQ(engine.Settings().Fframe_height, c.Height);
    }
    if (*c.Logged) {
      // The message must be logged at verbose level, not only contain the text.
      EXPECT_TRUE(log.Has(llVerbose, c.Logged));
    } else {
      // Otherwise no message about the norm may appear at all.
      EXPECT_FALSE(log.Contains("for target."));
    }
  }
  // SetTarget with a norm that is no norm falls back to its default norm.
  TTestFFmpeg engine;
  engine.SetOption("r", "24");
  // With -r 24, which alone would give NTSC, the third argument decides: pal gives height 288.
  engine.SetTarget("vcd", "auto", "pal");
  EXPECT_EQ(engine.Settings().Fframe_height, 288);
  TTestFFmpeg film;
  film.SetOption("r", "24");
  // film gives the 24000/1001 frame rate.
  film.SetTarget("vcd", "auto", "film");
  EXPECT_TRUE(film.Settings().Fframe_rate == (AVRational{24000, 1001}));
}

TEST_F(FFmpegPresetsTest, TargetChannelsAndAspect) {
  const struct {
    const char* Target;
    int ChannelsBefore, ChannelsAfter;
  } channels[] = {{"pal-svcd", 6, 6}, {"pal-svcd", 1, 2}, {"pal-dvd", 1, 2}, {"pal-dvd", 6, 6},
                  {"pal-vcd", 6, 2},  {"pal-dv", 6, 2}};
  for (const auto& c : channels) {
    TTestFFmpeg engine;
    engine.SetOption("ac", QString::number(c.ChannelsBefore));
    engine.SetOption("target", c.Target);
    EXPECT_EQ(engine.Settings().Faudio_channels, c.ChannelsAfter) << c.Target << " " << c.ChannelsBefore;
  }
  TTestFFmpeg engine;
  TLogCapture log;
  // An aspect ratio set before the target survives the target's 16:9, and the target then logs
  // nothing about aspect.
  engine.SetOption("aspect", "4:3");
  engine.SetOption("target", "pal-dvd");
  EXPECT_FLOAT_EQ(engine.Settings().Fframe_aspect_ratio, 4.0f / 3);
  EXPECT_FALSE(log.Contains("aspect ratio"));
}

}  // namespace
