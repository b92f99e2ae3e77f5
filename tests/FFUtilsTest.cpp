// The media utility routines on the real libraries: texts, whole-file reads,
// the generic option contexts and picture to bitmap conversion.
#include "runtime/FFUtils.h"
#include "runtime/FFmpegLogger.h"
#include "runtime/MyUtils.h"
#include "TestSupport.h"

#include <QFile>

#include <algorithm>
#include <cstring>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Each test that uses this fixture loads the real media libraries first; the FFUtilsTexts tests
// run without it.
class FFUtilsTest : public testing::Test {
protected:
  void SetUp() override { LoadMediaLibraries(); }
};

TEST(FFUtilsTexts, FormatTimestamp) {
  // For example, 3723456789 microseconds is 3723 s and 456789 µs, that is 1 h 2 min 3 s, and the
  // microseconds are cut, not rounded, to .456, so 999 µs still prints .000. The hours are not
  // limited to two digits: 360000000000 µs gives "100:00:00.000".
  const struct {
    int64_t Microseconds;
    const char* Text;
  } cases[] = {
      {0, "00:00:00.000"},         {999, "00:00:00.000"},           {59999999, "00:00:59.999"},
      {3723456789, "01:02:03.456"}, {360000000000, "100:00:00.000"}, {AV_NOPTS_VALUE, "N/A"},
      // Negative times have one sign in front.
      {-14940202000, "-04:09:00.202"}, {-1000, "-00:00:00.001"}, {-999, "-00:00:00.000"},
      {INT64_MIN + 1, "-2562047788:00:54.775"}, {INT64_MAX, "2562047788:00:54.775"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTimestamp(c.Microseconds), c.Text) << c.Microseconds;
}

TEST(FFUtilsTexts, FrameIntervalUS) {
  // The interval is one second divided by the rate, cut down: 1000000 * 1001 / 30000 = 33366.67
  // gives 33366, and 24000/1001 gives 41708. A zero or negative numerator or denominator falls
  // back to 40000, the interval at 25 fps. Any rate above one million per second comes out as 1.
  const struct {
    AVRational Rate;
    int64_t Interval;
  } cases[] = {
      {{25, 1}, 40000}, {{30000, 1001}, 33366}, {{24000, 1001}, 41708}, {{0, 1}, 40000}, {{1, 0}, 40000},
      // Never 0, however high the rate; a rate that is not positive counts as unset.
      {{1000000, 1}, 1}, {{1000001, 1}, 1}, {{INT_MAX, 1}, 1}, {{-25, 1}, 40000}, {{25, -1}, 40000},
      {{1, 1000}, 1000000000},
  };
  for (const auto& c : cases) EXPECT_EQ(FrameIntervalUS(c.Rate), c.Interval) << c.Rate.num << "/" << c.Rate.den;
}

// The real frame rate, unless it is only the time base's while a lower
// average is declared (the times showed no rate: times that go back).
TEST(FFUtilsTexts, StreamFrameRate) {
  // Real and Average go into r_frame_rate and avg_frame_rate. TimeBase tells when Real is only the
  // time base's own rate (1000/1 against 1/1000), in which case a lower Average is used instead.
  const struct {
    AVRational Real, Average, TimeBase, Rate;
  } cases[] = {
      {{25, 1}, {25, 1}, {1, 1000}, {25, 1}},
      {{1000, 1}, {25, 1}, {1, 1000}, {25, 1}},           // the time base's rate gives way
      {{90000, 1}, {30000, 1001}, {1, 90000}, {30000, 1001}},
      {{50, 1}, {25, 1}, {1, 1000}, {50, 1}},             // fields, or a varying rate: kept
      {{1000, 1}, {2000, 1}, {1, 1000}, {1000, 1}},       // the average is not lower
      {{1000, 1}, {0, 0}, {1, 1000}, {1000, 1}},          // no average
      {{0, 1}, {24, 1}, {1, 1000}, {24, 1}},              // no real rate
      {{0, 0}, {0, 0}, {1, 1000}, {0, 0}},
  };
  for (const auto& c : cases) {
    // Zero-initialised, so any field the function reads besides the three set here is zero.
    AVStream stream{};
    stream.r_frame_rate = c.Real;
    stream.avg_frame_rate = c.Average;
    stream.time_base = c.TimeBase;
    const AVRational rate = StreamFrameRate(&stream);
    EXPECT_EQ(rate.num, c.Rate.num) << c.Real.num << "/" << c.Real.den;
    EXPECT_EQ(rate.den, c.Rate.den) << c.Real.num << "/" << c.Real.den;
  }
}

// The classic texts of the common codes, the library's own text for every
// other one (a full disk, a refused permission ...), and a number only for a
// code the library does not know either.
TEST_F(FFUtilsTest, FormatAVError) {
  // A non-ASCII name checks that the name is put unchanged in front of ": " and the text.
  const QString name = QStringLiteral("视频.mp4");
  const struct {
    int Code;
    const char* Text;
  } cases[] = {
      {AVERROR(ENOENT), "No such file or directory"},
      {AVERROR_EOF, "End of file"},
      {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
      {AVERROR_DEMUXER_NOT_FOUND, "Unknown format"},
      {AVERROR_PROTOCOL_NOT_FOUND, "Unsupported network protocol"},
      {AVERROR(ENOMEM), "Not enough memory"},
      {AVERROR(EIO), "I/O error"},
      {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg"},
      {AVERROR(ENOSPC), "No space left on device"},
      {AVERROR(EACCES), "Permission denied"},
      {AVERROR(ENOTDIR), "Not a directory"},
      {AVERROR(EISDIR), "Is a directory"},
      {AVERROR(ENAMETOOLONG), "File name too long"},
      {AVERROR(E2BIG), "Argument list too long"},
      {AVERROR_EXIT, "Immediate exit requested"},
      {-1234567, "Error number -1234567 occurred"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatAVError(name, c.Code), name + ": " + c.Text) << c.Code;
}

// Without the libraries there is no text but the number.
TEST(FFUtilsTexts, FormatAVErrorWithoutTheLibraries) {
  // With the libraries unloaded, ENOSPC comes out as its number alone, while ENOENT, one of the
  // common codes, keeps its text.
  EXPECT_EQ(FormatAVError("a.mp4", AVERROR(ENOSPC)), "a.mp4: Error number -28 occurred");
  EXPECT_EQ(FormatAVError("a.mp4", AVERROR(ENOENT)), "a.mp4: No such file or directory");
}

TEST(FFUtilsTexts, MediaTypeName) {
  // Indexed by type + 1: -1 and 5 lie outside the known types and both give "Unknown".
  const char* const names[] = {"Unknown", "Video", "Audio", "Data", "Subtitle", "Attachment", "Unknown"};
  for (int type = -1; type <= 5; ++type) EXPECT_EQ(MediaTypeName(type), names[type + 1]) << type;
}

TEST_F(FFUtilsTest, CodecNameText) {
  // Encoder selects the encoder or the decoder lookup. With no codec id, a tag of printable
  // characters is shown as those four characters followed by its hex value, any other tag as hex
  // alone, with at least four hex digits (1 gives 0x0001).
  const struct {
    AVCodecID Id;
    uint32_t Tag;
    bool Encoder;
    const char* Text;
  } cases[] = {
      {AV_CODEC_ID_PCM_S16LE, 0, false, "pcm_s16le(PCM signed 16-bit little-endian)"},
      {AV_CODEC_ID_MPEG4, MKTAG('X', 'V', 'I', 'D'), true, "mpeg4(MPEG-4 part 2)"},
      {AV_CODEC_ID_VP6, 0, true, "vp6(On2 VP6)"},  // no encoder: the descriptor names it
      {AV_CODEC_ID_MPEG2TS, 0, false, "mpeg2ts"},
      {AV_CODEC_ID_NONE, MKTAG('X', 'V', 'I', 'D'), false, "XVID / 0x44495658"},
      {AV_CODEC_ID_NONE, MKTAG('d', 'i', 'v', '3'), false, "div3 / 0x33766964"},
      {AV_CODEC_ID_NONE, 0x1234ABCD, false, "0x1234ABCD"},
      {AV_CODEC_ID_NONE, 1, false, "0x0001"},
  };
  for (const auto& c : cases) EXPECT_EQ(CodecNameText(c.Id, c.Tag, c.Encoder), c.Text) << c.Text;
}

TEST_F(FFUtilsTest, MetadataValue) {
  AVDictionary* raw = nullptr;
  // The dictionary is built raw through the loaded avutil functions, then handed to
  // TAVDictionaryPtr, which frees it at the end of the test.
  avutil.av_dict_set(&raw, "title", "视频 测试", 0);
  avutil.av_dict_set(&raw, "artist", "first", 0);
  // AV_DICT_APPEND joins the new value onto the old one with no separator, hence "firstsecond".
  avutil.av_dict_set(&raw, "artist", "second", AV_DICT_APPEND);
  TAVDictionaryPtr metadata(raw);
  EXPECT_EQ(MetadataValue(metadata.get(), "title"), QStringLiteral("视频 测试"));
  EXPECT_EQ(MetadataValue(metadata.get(), "artist"), "firstsecond");
  // "titl" does not find "title": the default comes back, as it does for a null dictionary.
  EXPECT_EQ(MetadataValue(metadata.get(), "titl", "none"), "none");
  EXPECT_EQ(MetadataValue(nullptr, "title", "none"), "none");
}

// Tags in valid UTF-8 stay as they are; other bytes (GBK from Chinese
// Windows) are read as GB18030.
TEST_F(FFUtilsTest, MetadataTextReadsGBKWhereUTF8DoesNotFit) {
  // Bytes are raw tag bytes as a file stores them. The UTF-8 and GBK cases must give the same
  // text.
  const struct {
    const char* Name;
    QByteArray Bytes;
    QString Text;
  } cases[] = {
      {"ASCII", "Title 1", "Title 1"},
      {"UTF-8", QStringLiteral("视频 测试").toUtf8(), QStringLiteral("视频 测试")},
      {"GBK", QByteArray("\xCA\xD3\xC6\xB5 \xB2\xE2\xCA\xD4"), QStringLiteral("视频 测试")},
      {"GBK mixed with ASCII", QByteArray("MV-\xB8\xE8\xC7\xFA.mp3"), QStringLiteral("MV-歌曲.mp3")},
      // Neither UTF-8 nor GB18030: the UTF-8 reading, with replacement characters.
      {"a lead byte without its pair", QByteArray("caf\xE9!"), QStringLiteral("caf\uFFFD!")},
      {"bytes no charset has", QByteArray("\xFF\xFF"), QString(2, QChar::ReplacementCharacter)},
      {"empty", QByteArray(""), QString()},
  };
  for (const auto& c : cases) EXPECT_EQ(MetadataText(c.Bytes.constData()), c.Text) << c.Name;
  EXPECT_EQ(MetadataText(nullptr), QString());

  // The same GBK bytes, read through MetadataValue, must be converted in the same way.
  AVDictionary* raw = nullptr;
  avutil.av_dict_set(&raw, "title", "\xCA\xD3\xC6\xB5", 0);
  TAVDictionaryPtr metadata(raw);
  EXPECT_EQ(MetadataValue(metadata.get(), "title"), QStringLiteral("视频"));
}

TEST_F(FFUtilsTest, ReadWholeFile) {
  TTempDir dir;
  // The explicit length of 13 keeps the embedded NUL byte. The 70000 0xff bytes make the file
  // larger than 64 KiB and are not valid UTF-8.
  const QByteArray bytes = QByteArray("first\0second\n", 13) + QByteArray(70000, '\xff');
  WriteFile(dir.File("统计.log"), bytes);
  WriteFile(dir.File("empty.log"), QByteArray());

  // Starting from "stale" checks that the contents are replaced rather than appended to.
  std::string contents = "stale";
  // The non-ASCII file name is passed in its local 8-bit encoding through QFile::encodeName.
  ASSERT_EQ(ReadWholeFile(QFile::encodeName(dir.File("统计.log")).constData(), contents), 0);
  EXPECT_EQ(QByteArray::fromStdString(contents), bytes);
  // An empty file succeeds and leaves the string empty.
  ASSERT_EQ(ReadWholeFile(QFile::encodeName(dir.File("empty.log")).constData(), contents), 0);
  EXPECT_TRUE(contents.empty());
  EXPECT_EQ(ReadWholeFile(QFile::encodeName(dir.File("missing.log")).constData(), contents), -1);
}

// Options that the engine's own table does not know, tried on the template
// contexts and remembered.
class FFOptionsTest : public FFUtilsTest {
protected:
  // Alloc must run before any OptDefault call, because options are tried on the template contexts
  // it creates.
  void SetUp() override {
    FFUtilsTest::SetUp();
    Options.Alloc(SWS_BICUBIC);
    // Only messages at llError or a lower level are collected. This lets a test tell a refusal
    // that logs from one that stays silent.
    LoggerInstance().SetOnLog([this](QObject*, uint32_t, TLogLevel ALevel, const QString& AMsg) {
      if (ALevel <= llError) Errors.push_back(AMsg);
    });
  }
  // The logger is shared by the whole process. The callback that captures this fixture must be
  // removed before the fixture is destroyed, and the level is reset because
  // DebugOptionRaisesTheLogLevel raises it.
  void TearDown() override {
    LoggerInstance().SetOnLog(nullptr);
    LoggerInstance().SetLogLevel(llInfo);
  }
  // The returned pointer stays owned by Options.
  AVCodecContext* Context(AVMediaType AType) { return Options.avcodec_opts[AType].get(); }
  static int Encoding(int ATypeFlag) { return AV_OPT_FLAG_ENCODING_PARAM | ATypeFlag; }
  // The encoding options of a media type, for no particular codec.
  TAVDictionaryPtr Dict(AVMediaType AType) {
    // Indexed by AVMediaType (video, audio, data, subtitle, attachment). Data and attachment add
    // no type flag. Only types 0 to 4 may be passed here.
    static const int flags[] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0, AV_OPT_FLAG_SUBTITLE_PARAM, 0};
    return TAVDictionaryPtr(Options.CodecOptions(AType, nullptr, Encoding(flags[AType])));
  }
  // A missing key gives a null QString; the tests compare against QString() to check that an
  // option was not remembered.
  static QString Value(const AVDictionary* ADict, const char* AKey) {
    const AVDictionaryEntry* entry = avutil.av_dict_get(ADict, AKey, nullptr, 0);
    return entry ? QString::fromUtf8(entry->value) : QString();
  }

  TFFOptions Options;
  std::vector<QString> Errors;
};

TEST_F(FFOptionsTest, AllocMakesEveryTemplate) {
  for (int type = 0; type < AVMEDIA_TYPE_NB; ++type) ASSERT_NE(Options.avcodec_opts[type], nullptr) << type;
  EXPECT_NE(Options.avformat_opts, nullptr);
  EXPECT_NE(Options.sws_opts, nullptr);
  // Free releases the templates and leaves their pointers null, which is checked for two of them.
  Options.Free();
  EXPECT_EQ(Options.avcodec_opts[AVMEDIA_TYPE_VIDEO], nullptr);
  EXPECT_EQ(Options.avformat_opts, nullptr);
}

TEST_F(FFOptionsTest, GenericOptionReachesEveryMediaTypeThatHasIt) {
  // Read first, because the subtitle context's value must come out unchanged.
  const int64_t subtitleRate = Context(AVMEDIA_TYPE_SUBTITLE)->rc_max_rate;
  ASSERT_TRUE(Options.OptDefault("maxrate", "2000k"));
  // "2000k" is parsed to 2000000 in the contexts, while the dictionaries keep the text as it was
  // given.
  EXPECT_EQ(Context(AVMEDIA_TYPE_VIDEO)->rc_max_rate, 2000000);
  EXPECT_EQ(Context(AVMEDIA_TYPE_AUDIO)->rc_max_rate, 2000000);
  EXPECT_EQ(Context(AVMEDIA_TYPE_SUBTITLE)->rc_max_rate, subtitleRate);  // no subtitle option
  EXPECT_EQ(Value(Dict(AVMEDIA_TYPE_VIDEO).get(), "maxrate"), "2000k");
  EXPECT_EQ(Value(Dict(AVMEDIA_TYPE_AUDIO).get(), "maxrate"), "2000k");
  EXPECT_EQ(Value(Dict(AVMEDIA_TYPE_SUBTITLE).get(), "maxrate"), QString());

  // probesize is set on the format template, not on a codec one.
  ASSERT_TRUE(Options.OptDefault("probesize", "5000000"));
  EXPECT_EQ(Options.avformat_opts->probesize, 5000000);
  TAVDictionaryPtr input(Options.FormatOptions(nullptr, AV_OPT_FLAG_DECODING_PARAM));
  TAVDictionaryPtr output(Options.FormatOptions(nullptr, AV_OPT_FLAG_ENCODING_PARAM));
  EXPECT_EQ(Value(input.get(), "probesize"), "5000000");
  // probesize is a decoding (demuxer) option, so the encoding dictionary leaves it out.
  EXPECT_EQ(Value(output.get(), "probesize"), QString());  // a demuxer's option only
  EXPECT_TRUE(Errors.empty());
}

// The library lets "b" set the audio bit rate too; the option language keeps it for video ("ab" is audio's).
TEST_F(FFOptionsTest, BitRateIsVideoOnly) {
  const int64_t audioRate = Context(AVMEDIA_TYPE_AUDIO)->bit_rate;
  ASSERT_TRUE(Options.OptDefault("b", "1000k"));
  EXPECT_EQ(Context(AVMEDIA_TYPE_VIDEO)->bit_rate, 1000000);
  EXPECT_EQ(Context(AVMEDIA_TYPE_AUDIO)->bit_rate, audioRate);
  EXPECT_EQ(Value(Dict(AVMEDIA_TYPE_AUDIO).get(), "b"), QString());
  ASSERT_TRUE(Options.OptDefault("ab", "128k"));
  EXPECT_EQ(Context(AVMEDIA_TYPE_AUDIO)->bit_rate, 128000);
  EXPECT_EQ(Context(AVMEDIA_TYPE_VIDEO)->bit_rate, 1000000);
}

// "vb" is no option of any context; without its letter it is the video codec's "b".
TEST_F(FFOptionsTest, MediaTypeLetterSelectsTheCodecContext) {
  const int64_t audioRate = Context(AVMEDIA_TYPE_AUDIO)->bit_rate;
  ASSERT_TRUE(Options.OptDefault("vb", "500k"));
  EXPECT_EQ(Context(AVMEDIA_TYPE_VIDEO)->bit_rate, 500000);
  EXPECT_EQ(Context(AVMEDIA_TYPE_AUDIO)->bit_rate, audioRate);

  // The remembered option reaches a real video context.
  TAVCodecContextPtr encoder(avcodec.avcodec_alloc_context3(nullptr));
  ASSERT_NE(encoder, nullptr);
  AVDictionary* dict = Options.CodecOptions(AVMEDIA_TYPE_VIDEO, nullptr, Encoding(AV_OPT_FLAG_VIDEO_PARAM));
  // av_opt_set_dict removes every entry it applies and leaves the rest in dict, so an empty
  // remainder means every remembered option reached the context.
  ASSERT_GE(avutil.av_opt_set_dict(encoder.get(), &dict), 0);
  // The remainder is still owned by the test and is freed through this pointer.
  TAVDictionaryPtr left(dict);
  EXPECT_EQ(avutil.av_dict_count(left.get()), 0);
  EXPECT_EQ(encoder->bit_rate, 500000);
}

TEST_F(FFOptionsTest, CodecOptionsHoldOnlyOptionsWithTheFlags) {
  ASSERT_TRUE(Options.OptDefault("g", "48"));      // video encoding only
  ASSERT_TRUE(Options.OptDefault("ar", "22050"));  // audio only
  ASSERT_TRUE(Options.OptDefault("skip_frame", "nokey"));  // video decoding only
  TAVDictionaryPtr encoding(Dict(AVMEDIA_TYPE_VIDEO));
  EXPECT_EQ(Value(encoding.get(), "g"), "48");
  EXPECT_EQ(Value(encoding.get(), "ar"), QString());
  EXPECT_EQ(Value(encoding.get(), "skip_frame"), QString());
  TAVDictionaryPtr decoding(
      Options.CodecOptions(AVMEDIA_TYPE_VIDEO, nullptr, AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM));
  EXPECT_EQ(Value(decoding.get(), "g"), QString());
  EXPECT_EQ(Value(decoding.get(), "skip_frame"), "nokey");
}

// A relative flags value changes only the bits it names, whatever the context holds.
TEST_F(FFOptionsTest, RelativeFlagsAddUp) {
  // Two relative values are joined into a single text, "+psnr+qscale".
  ASSERT_TRUE(Options.OptDefault("flags", "+psnr"));
  ASSERT_TRUE(Options.OptDefault("flags", "+qscale"));
  TAVDictionaryPtr dict(Dict(AVMEDIA_TYPE_VIDEO));
  EXPECT_EQ(Value(dict.get(), "flags"), "+psnr+qscale");
  TAVCodecContextPtr encoder(avcodec.avcodec_alloc_context3(nullptr));
  encoder->flags = AV_CODEC_FLAG_GLOBAL_HEADER;
  // Ownership is released because av_opt_set_dict may replace the dictionary through the pointer;
  // the result is taken back at once.
  AVDictionary* raw = dict.release();
  ASSERT_GE(avutil.av_opt_set_dict(encoder.get(), &raw), 0);
  dict.reset(raw);
  // AV_CODEC_FLAG_GLOBAL_HEADER, set beforehand, survives, since relative values only add their
  // bits.
  EXPECT_EQ(encoder->flags, AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_PSNR | AV_CODEC_FLAG_QSCALE);
  ASSERT_TRUE(Options.OptDefault("flags", "psnr"));  // absolute: replaces
  EXPECT_EQ(Value(TAVDictionaryPtr(Dict(AVMEDIA_TYPE_VIDEO)).get(), "flags"), "psnr");
}

// Names only a codec's or a muxer's own class knows count once that codec or muxer was chosen.
TEST_F(FFOptionsTest, PrivateOptionsOfTheChosenCodecAndFormat) {
  // With no scope, the private names are unknown: the calls return false and log nothing.
  EXPECT_FALSE(Options.OptDefault("crf", "23"));  // no codec chosen: unknown, silently
  EXPECT_FALSE(Options.OptDefault("movflags", "+faststart"));
  EXPECT_TRUE(Errors.empty());

  // Codec is indexed by media type and then by a slot; only slot 0 of video is filled. libx264
  // must be present in the loaded library, which is asserted below.
  TOptionScope scope;
  scope.Codec[AVMEDIA_TYPE_VIDEO][0] = avcodec.avcodec_find_encoder_by_name("libx264");
  scope.Muxer = avformat.av_guess_format("mov", nullptr, nullptr);
  ASSERT_NE(scope.Codec[AVMEDIA_TYPE_VIDEO][0], nullptr);
  ASSERT_TRUE(Options.OptDefault("crf", "23", scope));
  ASSERT_TRUE(Options.OptDefault("movflags", "+faststart", scope));
  // "fast" is not a number for crf, so libx264's class refuses it and an error is logged.
  EXPECT_FALSE(Options.OptDefault("crf", "fast", scope));  // refused by libx264
  EXPECT_FALSE(Errors.empty());

  const AVCodec* x264 = scope.Codec[AVMEDIA_TYPE_VIDEO][0];
  TAVDictionaryPtr codec(Options.CodecOptions(AVMEDIA_TYPE_VIDEO, x264, Encoding(AV_OPT_FLAG_VIDEO_PARAM)));
  TAVDictionaryPtr audio(Options.CodecOptions(AVMEDIA_TYPE_AUDIO, nullptr, Encoding(AV_OPT_FLAG_AUDIO_PARAM)));
  // A muxer's priv_class selects the private options. The avi class has no movflags, so
  // otherFormat stays without it.
  TAVDictionaryPtr format(Options.FormatOptions(scope.Muxer->priv_class, AV_OPT_FLAG_ENCODING_PARAM));
  TAVDictionaryPtr otherFormat(Options.FormatOptions(avformat.av_guess_format("avi", nullptr, nullptr)->priv_class,
                                                     AV_OPT_FLAG_ENCODING_PARAM));
  EXPECT_EQ(Value(codec.get(), "crf"), "23");
  EXPECT_EQ(Value(codec.get(), "movflags"), QString());
  EXPECT_EQ(Value(audio.get(), "crf"), QString());
  EXPECT_EQ(Value(format.get(), "movflags"), "+faststart");
  EXPECT_EQ(Value(otherFormat.get(), "movflags"), QString());
  EXPECT_EQ(Options.PrivateCodecOption(AVMEDIA_TYPE_VIDEO, "crf"), "23");
}

TEST_F(FFOptionsTest, RefusedOptions) {
  // Unknown names, a blank name and a blank value are all refused without a logged error.
  EXPECT_FALSE(Options.OptDefault("no_such_option", "1"));
  EXPECT_FALSE(Options.OptDefault("  ", "1"));
  EXPECT_FALSE(Options.OptDefault("b", " "));
  EXPECT_TRUE(Errors.empty());  // silently

  // A known option with a value that cannot be parsed logs exactly this message.
  EXPECT_FALSE(Options.OptDefault("b", "fast"));
  EXPECT_NE(std::find(Errors.begin(), Errors.end(), QStringLiteral("Invalid value \"fast\" for option \"b\"")),
            Errors.end());
  // The refused value is not remembered: the video dictionary stays empty.
  EXPECT_EQ(avutil.av_dict_count(TAVDictionaryPtr(Dict(AVMEDIA_TYPE_VIDEO)).get()), 0);
}

TEST_F(FFOptionsTest, ScalerFlags) {
  // The flags passed to Alloc are the scaler's starting flags.
  EXPECT_EQ(Options.SwsFlags(), SWS_BICUBIC);
  ASSERT_TRUE(Options.OptDefault("sws_flags", "lanczos"));
  EXPECT_EQ(Options.SwsFlags(), SWS_LANCZOS);
  EXPECT_EQ(Value(TAVDictionaryPtr(Options.ScalerOptions()).get(), "sws_flags"), "lanczos");
}

TEST_F(FFOptionsTest, DebugOptionRaisesTheLogLevel) {
  // "debug" also switches the shared logger to llDebug; TearDown sets it back.
  ASSERT_TRUE(Options.OptDefault("debug", "pict"));
  EXPECT_EQ(LoggerInstance().LogLevel(), llDebug);
}

// A BGR24 picture with a known pattern: blue x * 40, green y * 60, red x + y * 7.
struct TPattern {
  // BGR24 stores three bytes per pixel in blue, green, red order. Linesize may be larger than
  // Width * 3.
  int Width, Height, Linesize;
  std::vector<uint8_t> Bytes;
  TPattern(int AWidth, int AHeight, int ALinesize)
      : Width(AWidth), Height(AHeight), Linesize(ALinesize), Bytes(static_cast<size_t>(ALinesize * AHeight + 64)) {
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x) {
        uint8_t* p = &Bytes[static_cast<size_t>(y * Linesize + x * 3)];
        // The values wrap into 8 bits: x = 7 gives 280, stored as 24. qRgb in ExpectIn also keeps
        // the low 8 bits of each channel, so both sides agree.
        p[0] = static_cast<uint8_t>(x * 40);
        p[1] = static_cast<uint8_t>(y * 60);
        p[2] = static_cast<uint8_t>(x + y * 7);
      }
  }
  bool Convert(TRGBConvertContext& AContext) const {
    // A packed format uses only the first plane; the other planes are null with a line size of 0.
    const uint8_t* data[4] = {Bytes.data(), nullptr, nullptr, nullptr};
    const int linesize[4] = {Linesize, 0, 0, 0};
    return AContext.PictureToBitmap(data, linesize, AV_PIX_FMT_BGR24, Width, Height);
  }
  // An ASSERT inside this void helper returns from the helper only; the calling test still records
  // the failure.
  void ExpectIn(const QImage& AImage) const {
    ASSERT_EQ(AImage.size(), QSize(Width, Height));
    ASSERT_EQ(AImage.format(), QImage::Format_BGR888);
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x)
        ASSERT_EQ(AImage.pixel(x, y), qRgb(x + y * 7, y * 60, x * 40)) << x << "," << y;
  }
};

// A picture in the bitmap's own layout (even size, rows of the bitmap's
// 32-bit aligned size) is copied; anything else goes through the scaler.
TEST_F(FFUtilsTest, PictureToBitmapCopiesOrScales) {
  // A bitmap row is Width * 3 rounded up to a multiple of 4. Width 6 gives 18 bytes, padded to 20,
  // so linesize 20 with even sizes is copied. Width 5 gives 16 but is odd, so it is scaled.
  // Linesize 32 at width 6 is not 20, so it is scaled too.
  const struct {
    const char* Name;
    int Width, Height, Linesize;
    bool Scaler;
  } cases[] = {
      {"bitmap layout", 6, 4, 20, false},
      {"odd width", 5, 4, 16, true},
      {"odd height", 6, 3, 20, true},
      {"other row size", 6, 4, 32, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh context for each case, so HasScaler reflects only this picture.
    TRGBConvertContext context;
    const TPattern picture(c.Width, c.Height, c.Linesize);
    ASSERT_TRUE(picture.Convert(context));
    EXPECT_EQ(context.HasScaler(), c.Scaler);
    picture.ExpectIn(context.Bitmap());
  }
}

TEST_F(FFUtilsTest, PictureToBitmapFollowsSizeChanges) {
  // One context is reused across changes of size and layout. It moves between the scaler and the
  // copy and back to the first size, so nothing kept from an earlier picture may leak into the
  // next bitmap.
  TRGBConvertContext context;
  for (const TPattern& picture : {TPattern(5, 4, 16), TPattern(6, 4, 20), TPattern(8, 2, 24), TPattern(5, 4, 16)}) {
    ASSERT_TRUE(picture.Convert(context));
    picture.ExpectIn(context.Bitmap());
  }
}

TEST_F(FFUtilsTest, PictureToBitmapConvertsYUV) {
  // Each case fills every pixel with one YUV value and expects one RGB colour, within 8 per
  // channel.
  const struct {
    const char* Name;
    uint8_t Y, U, V;
    QRgb Colour;
  } cases[] = {
      {"red", 81, 90, 240, qRgb(255, 0, 0)},
      {"green", 145, 54, 34, qRgb(0, 255, 0)},
      {"blue", 41, 240, 110, qRgb(0, 0, 255)},
      {"grey", 126, 128, 128, qRgb(128, 128, 128)},
  };
  TRGBConvertContext context;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TAVFramePtr frame(avutil.av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    // Even sizes give chroma planes of exactly 9 by 5.
    frame->width = 18;
    frame->height = 10;
    // Alignment 0 lets the library choose; linesize may exceed the width, so each row is filled
    // separately.
    ASSERT_EQ(avutil.av_frame_get_buffer(frame.get(), 0), 0);
    for (int y = 0; y < frame->height; ++y) {
      std::memset(frame->data[0] + y * frame->linesize[0], c.Y, static_cast<size_t>(frame->width));
      // In YUV420P the chroma planes have half the rows and half the width of the luma plane.
      if (y < frame->height / 2) {
        std::memset(frame->data[1] + y * frame->linesize[1], c.U, static_cast<size_t>(frame->width / 2));
        std::memset(frame->data[2] + y * frame->linesize[2], c.V, static_cast<size_t>(frame->width / 2));
      }
    }
    ASSERT_TRUE(context.PictureToBitmap(frame->data, frame->linesize, frame->format, frame->width, frame->height));
    const QImage& image = context.Bitmap();
    ASSERT_EQ(image.size(), QSize(18, 10));
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb got = image.pixel(x, y);
        ASSERT_LE(std::abs(qRed(got) - qRed(c.Colour)), 8) << x << "," << y;
        ASSERT_LE(std::abs(qGreen(got) - qGreen(c.Colour)), 8) << x << "," << y;
        ASSERT_LE(std::abs(qBlue(got) - qBlue(c.Colour)), 8) << x << "," << y;
      }
  }
}

TEST_F(FFUtilsTest, PictureToBitmapRefusesAFormatWithoutScaler) {
  TRGBConvertContext context;
  // AV_PIX_FMT_VAAPI is a hardware surface format that the scaler does not take, so the call must
  // return false. The zeroed buffer only gives the call valid pointers.
  const uint8_t pixels[64] = {};
  const uint8_t* data[4] = {pixels, nullptr, nullptr, nullptr};
  const int linesize[4] = {16, 0, 0, 0};
  EXPECT_FALSE(context.PictureToBitmap(data, linesize, AV_PIX_FMT_VAAPI, 4, 4));
}

}  // namespace
