// The task component without a run: option texts and records, the order in
// which an output record reaches the engine (seen in the outputs it sets up),
// the new streams of the extra options, and the task operations with their
// failures.
#include "engine/FFmpegVCL.h"
#include "MkMedia.h"
#include "runtime/MyUtils.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <functional>
#include <vector>

namespace {

// The component with its engines in reach.
class TComponent : public TFFmpegVCL {
public:
  using TCustomFFmpegVCL::Task;
};

// "v:h264" ... for the streams of an output as set up.
QStringList StreamList(const TFFmpeg& AEngine, int AFile) {
  // Each entry is "type:codec" in stream order. For example, a copied subtitle stream reads
  // "s:copy" and an encoded audio stream reads "a:vorbis".
  QStringList list;
  // Indexes the task's output files directly, so AFile must name an output that the task has
  // already set up.
  const AVFormatContext* oc = AEngine.Files().Foutput_files[static_cast<size_t>(AFile)].get();
  for (unsigned i = 0; i < oc->nb_streams; ++i) {
    const AVCodecParameters* par = oc->streams[i]->codecpar;
    // Any media type other than video or audio is labelled 's', so data or attachment streams
    // would also show as subtitles.
    const char type = par->codec_type == AVMEDIA_TYPE_VIDEO ? 'v' : par->codec_type == AVMEDIA_TYPE_AUDIO ? 'a' : 's';
    // A copied stream shows "copy" rather than its codec name, so the lists can tell passthrough
    // apart from re-encoding of the same codec.
    const bool copied = AEngine.OutputStreamCopied(AFile, static_cast<int>(i));
    list << QString(type) + ':' +
                (copied ? QStringLiteral("copy") : QString::fromLatin1(avcodec.avcodec_descriptor_get(par->codec_id)->name));
  }
  // An output with no streams gives an empty list.
  return list;
}

QString Tag(const AVDictionary* ATags, const char* AKey) {
  // Flags 0 makes this FFmpeg's case-insensitive first match on the exact key.
  const AVDictionaryEntry* entry = avutil.av_dict_get(ATags, AKey, nullptr, 0);
  return entry ? QString::fromUtf8(entry->value) : QStringLiteral("<none>");
}

class FFmpegVCLTest : public testing::Test {
protected:
  // Builds the two shared inputs once for the whole suite, each 0.6 s long. av.mkv has one video
  // stream (160x120) and one audio stream. subtitles.mkv reuses the same spec with a subrip track
  // added.
  static void SetUpTestSuite() {
    LoadMediaLibraries();
    // The static directory lives until the program ends, so the fixture files outlive every test
    // that reads them through Fixtures.
    static TTempDir dir;
    Fixtures = &dir;
    QString error;
    TMediaSpec av;
    av.Duration = 0.6;
    av.Video = TVideoSpec{};  // 160x120
    av.Audio.push_back({});
    ASSERT_TRUE(MakeMedia(dir.File("av.mkv"), av, error)) << error;
    // av is reused on purpose, so subtitles.mkv carries the same video and audio as av.mkv,
    // followed by the subtitle stream.
    av.Subtitles.push_back({.Codec = "subrip"});
    ASSERT_TRUE(MakeMedia(dir.File("subtitles.mkv"), av, error)) << error;
  }
  void SetUp() override { LoadMediaLibraries(); }
  // Fixture paths come from the suite's shared directory. This is only valid after SetUpTestSuite
  // has set Fixtures.
  static QString Fixture(const char* AName) { return Fixtures->File(QString::fromLatin1(AName)); }

  // A task of av.mkv with the output out.mkv set up from AOptions; the text of
  // the failure, empty on success.
  QString Output(TOutputOptions AOptions, const char* AInput = "av.mkv", const QString& AOutput = {}) {
    // The task must land at index 0 for Engine() and the other helpers, so Output is meant to be
    // called once on a fresh FComponent.
    if (FComponent.AddTask(Fixture(AInput)) != 0) return QStringLiteral("AddTask: ") + FComponent.LastErrMsg();
    // When no output path is given, the output is out.mkv in this test's own directory.
    const QString name = AOutput.isEmpty() ? Dir.File("out.mkv") : AOutput;
    // AOptions is taken by value, so any fields SetOutputFile writes back (such as FileName) land
    // in this copy, not in the caller's record.
    return FComponent.SetOutputFile(0, name, &AOptions) ? QString() : FComponent.LastErrMsg();
  }
  // Always task 0, dereferenced unchecked. Only use it after Output or AddTask has succeeded.
  TFFmpeg& Engine() { return *FComponent.Task(0); }
  // Stream AStream of output file 0. It may be null for a copied stream, which is why the tests
  // check it before use.
  const AVCodecContext* Codec(int AStream) { return Engine().OutputStreamCodec(0, AStream); }
  // The output's format context, whose metadata and per-stream metadata hold the tags the record
  // writes.
  AVFormatContext* OutputContext() { return Engine().Files().Foutput_files[0].get(); }

  // Null until SetUpTestSuite runs. It is shared by all tests, unlike Dir.
  static inline TTempDir* Fixtures = nullptr;
  // Each test gets its own temporary directory, so outputs of one test never collide with
  // another's.
  TTempDir Dir;
  TComponent FComponent;
};

// ---- Option texts ----------------------------------------------------------------

TEST(OptionTextTest, LinesAreReadAsTheirTextsSay) {
  using TLines = std::vector<std::pair<QString, QString>>;
  // Each case pairs a raw text with the (name, value) pairs it must produce. A literal "<CRLF>" in
  // the text counts as a line break.
  const struct {
    const char* Text;
    TLines Lines;
  } cases[] = {
      {"a=1<CRLF>b=2", {{"a", "1"}, {"b", "2"}}},
      {"  a=1\r\nB=x=y\n", {{"a", "1"}, {"B", "x=y"}}},  // the whole text trimmed, further "=" in the value
      {"a= 1 <CRLF>b=2", {{"a", " 1 "}, {"b", "2"}}},     // lines are not trimmed
      {"a=1\r\rb=2", {{"a", "1"}, {"", ""}, {"b", "2"}}},  // a lone CR ends a line too
      {"flag", {{"flag", ""}}},
      {"=v<CRLF>x=", {{"", "v"}, {"x", ""}}},
      {"a=1<CRLF><CRLF>", {{"a", "1"}, {"", ""}}},  // "<CRLF>" is no blank: only the last line end goes
      {"\t\n ", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    TLines lines;
    // The lines are turned into plain pairs so EXPECT_EQ can compare whole vectors and print them
    // on failure.
    for (const TOptionLine& line : ReadOptionLines(QString::fromUtf8(c.Text))) lines.emplace_back(line.Name, line.Value);
    EXPECT_EQ(lines, c.Lines) << c.Text;
  }
  // Only ASCII letters are lowered; the non-ASCII "Ä" is kept as it is.
  EXPECT_EQ(LowerOptionName(QStringLiteral("VFilters_Ä")), QStringLiteral("vfilters_Ä"));
}

TEST(OptionTextTest, RecordsFromTexts) {
  // TimeStart is taken into its own field. The remaining lines go to ExtOptions, each ended by
  // "\n", and a bare name such as "flag" gains a trailing "=".
  const TInputOptions input = InputOptionsFromText(QStringLiteral("TimeStart=5000000<CRLF>F=avi<CRLF>flag"));
  EXPECT_EQ(input.TimeStart, 5000000);
  EXPECT_EQ(input.ExtOptions, QStringLiteral("F=avi\nflag=\n"));
  // A value that is not a number leaves TimeStart as NoTimeStamp rather than failing.
  EXPECT_EQ(InputOptionsFromText(QStringLiteral("timestart=soon")).TimeStart, NoTimeStamp);

  // Join and Hook are switches, so any value, even "no", turns them on. TIMELENGTH shows that
  // names match regardless of case. TimeStart=x falls back to NoTimeStamp, and only the unknown
  // Vcodec line is left for ExtOptions.
  const TOutputOptions output =
      OutputOptionsFromText(QStringLiteral("Join=no<CRLF>hook<CRLF>TIMELENGTH=2000000<CRLF>TimeStart=x<CRLF>Vcodec=mpeg4"));
  EXPECT_TRUE(output.Join);
  EXPECT_TRUE(output.CustomHook);
  EXPECT_EQ(output.TimeLength, 2000000);
  EXPECT_EQ(output.TimeStart, NoTimeStamp);
  EXPECT_EQ(output.ExtOptions, QStringLiteral("Vcodec=mpeg4\n"));
  // The value "0" still turns CustomHook on, so CustomHook and Hook both name the same switch.
  EXPECT_TRUE(OutputOptionsFromText(QStringLiteral("CustomHook=0")).CustomHook);
  // Names are matched whole, so "Joined" does not set Join.
  EXPECT_FALSE(OutputOptionsFromText(QStringLiteral("Joined=1")).Join);
}

// The conversion uses each zone's standard offset all year round, with no daylight shift.
TEST(OptionTextTest, LocalDateTimesUseTheStandardOffset) {
  const struct {
    const char* Zone;
    double DateTime;
    int64_t Unix;
  } cases[] = {
      {"Asia/Shanghai", 25569.0, -28800},
      {"UTC", 25569.0, 0},
      {"UTC", 25569.5, 43200},
      {"Europe/Berlin", 40330.5, 1275393600 - 3600},  // 2010-06-01 12:00, in summer: still the standard hour
      {"America/New_York", 25570.0, 86400 + 18000},
  };
  // 25569.0 gives 0 in UTC, so it is the day count of the Unix epoch. Shanghai at +8 h gives
  // -28800, and half a day adds 43200. New York at -5 h gives one day plus 18000. Berlin in summer
  // is still shifted by its standard 3600, not 7200.
  for (const auto& c : cases) {
    // The zone is set per case, so each expected value holds under its own zone.
    TTimeZoneScope zone(c.Zone);
    EXPECT_EQ(LocalDateTimeToUnix(c.DateTime), c.Unix) << c.Zone << " " << c.DateTime;
  }
}

// ---- Output records: what reaches the engine ------------------------------------------

// The four lines of the per-stream codecs, with and without the record's own codec.
TEST_F(FFmpegVCLTest, StreamLinesServeTheNewStreamsInTheirOrder) {
  // The extra text carries two vcodec lines, each followed by newvideo=. Each line feeds the new
  // video stream after it, so the streams appear as h264 (libx264's descriptor name) and then
  // mpeg4, after the input's own video and audio.
  const struct {
    const char* VideoCodec;
    QStringList Streams;
  } cases[] = {
      {"", {"v:h264", "a:vorbis", "v:h264", "v:mpeg4"}},
      {"wmv2", {"v:wmv2", "a:vorbis", "v:h264", "v:mpeg4"}},
  };
  for (const auto& c : cases) {
    // A fresh component per case, so each case's task is index 0 with a single output.
    TComponent component;
    TOutputOptions options;
    // In the "wmv2" case the first stream keeps the record's own codec, so the extra vcodec lines
    // do not replace it.
    options.VideoCodec = QString::fromLatin1(c.VideoCodec);
    options.ExtOptions = QStringLiteral("vcodec=libx264<CRLF>newvideo=<CRLF>vcodec=mpeg4<CRLF>newvideo=");
    ASSERT_EQ(component.AddTask(Fixture("av.mkv")), 0);
    ASSERT_TRUE(component.SetOutputFile(0, Dir.File("out.mkv"), &options)) << component.LastErrMsg();
    EXPECT_EQ(StreamList(*component.Task(0), 0), c.Streams) << c.VideoCodec;
    // Unlike Output(), this passes the caller's own record, which SetOutputFile fills with the
    // output name.
    EXPECT_EQ(options.FileName, Dir.File("out.mkv"));  // the caller's record gets the name
  }
}

TEST_F(FFmpegVCLTest, NewStreamsWithoutLinesTakeTheOutputsDefaults) {
  {
    // newaudio= with no acodec line before it takes the record's AudioCodec. libmp3lame shows as
    // "mp3" for both the input's audio and the new stream.
    TOutputOptions options;
    options.AudioCodec = QStringLiteral("libmp3lame");
    options.ExtOptions = QStringLiteral("newaudio=");
    ASSERT_EQ(Output(options), QString());
    EXPECT_EQ(StreamList(Engine(), 0), (QStringList{"v:h264", "a:mp3", "a:mp3"}));
  }
  // A second component so the subtitle input can be task 0, since FComponent already holds av.mkv.
  TComponent component;
  TOutputOptions options;
  options.SubtitleCodec = QStringLiteral("copy");
  // The name is matched regardless of case. The new subtitle stream inherits SubtitleCodec "copy",
  // like the input's own subtitle.
  options.ExtOptions = QStringLiteral("NewSubtitle=");
  ASSERT_EQ(component.AddTask(Fixture("subtitles.mkv")), 0);
  ASSERT_TRUE(component.SetOutputFile(0, Dir.File("subs.mkv"), &options)) << component.LastErrMsg();
  EXPECT_EQ(StreamList(*component.Task(0), 0), (QStringList{"v:h264", "a:vorbis", "s:copy", "s:copy"}));
}

// The fields the record always applies overwrite the matching extra lines even at their defaults.
// The lines async=1, vsync=2 and isync=1 end as 0, -1 and false, and alang and vlang give way to
// AudioLanguage and the empty VideoLanguage.
TEST_F(FFmpegVCLTest, FieldsAppliedAlwaysReplaceExtraLines) {
  TOutputOptions options;
  options.AudioLanguage = QStringLiteral("ger");
  options.ExtOptions = QStringLiteral("async=1<CRLF>vsync=2<CRLF>isync=1<CRLF>alang=fre<CRLF>vlang=fre<CRLF>ab=96000");
  ASSERT_EQ(Output(options), QString());
  EXPECT_EQ(Engine().Settings().Faudio_sync_method, 0);
  EXPECT_EQ(Engine().Settings().Fvideo_sync_method, -1);
  EXPECT_FALSE(Engine().Settings().Finput_sync);
  EXPECT_EQ(Tag(OutputContext()->streams[0]->metadata, "language"), QStringLiteral("<none>"));  // VideoLanguage empty
  EXPECT_EQ(Tag(OutputContext()->streams[1]->metadata, "language"), QStringLiteral("ger"));
  // ab has a field (AudioBitrate) that is applied only when set, so with the default record the
  // line survives.
  EXPECT_EQ(Codec(1)->bit_rate, 96000);  // a line that no field replaces stays
}

// An AudioBitrate of -1 or 0 counts as unset and leaves the ab line's 96000. Only a positive
// 128000 replaces it.
TEST_F(FFmpegVCLTest, BitRateFieldsReplaceOnlyWhenSet) {
  const struct {
    int AudioBitrate;
    int64_t Expected;
  } cases[] = {{-1, 96000}, {0, 96000}, {128000, 128000}};
  for (const auto& c : cases) {
    // A new component and task per case, so each case's output is stream 1 of output 0 on a clean
    // task.
    TComponent component;
    TOutputOptions options;
    options.AudioBitrate = c.AudioBitrate;
    options.ExtOptions = QStringLiteral("ab=96000");
    ASSERT_EQ(component.AddTask(Fixture("av.mkv")), 0);
    ASSERT_TRUE(component.SetOutputFile(0, Dir.File("out.mkv"), &options)) << component.LastErrMsg();
    EXPECT_EQ(component.Task(0)->OutputStreamCodec(0, 1)->bit_rate, c.Expected) << c.AudioBitrate;
  }
}

// Target < default codecs < presets < extra lines < record fields.
TEST_F(FFmpegVCLTest, LaterStepsOverrideEarlierOnes) {
  // Preset files are written to the test directory and passed by full path. mpeg4.ffpreset changes
  // the codec as well as the rate; rate.ffpreset changes only the rate.
  WriteFile(Dir.File("mpeg4.ffpreset"), "vcodec=mpeg4\nb=500000\n");
  WriteFile(Dir.File("rate.ffpreset"), "b=500000\n");
  const struct {
    const char* Name;
    std::function<void(TOutputOptions&)> Fill;
    const char* VideoCodec;
    int64_t VideoBitRate;
  } cases[] = {
      {"target alone", [](TOutputOptions& o) { o.TargetType = ttDVD; }, "mpeg2video", 6000000},
      {"codec over target", [](TOutputOptions& o) { o.TargetType = ttDVD; o.VideoCodec = "mpeg1video"; }, "mpeg1video", 6000000},
      {"preset over codec",
       [&](TOutputOptions& o) { o.VideoCodec = "libx264"; o.VideoPreset = Dir.File("mpeg4.ffpreset"); }, "mpeg4", 500000},
      {"extra line over preset",
       [&](TOutputOptions& o) { o.VideoCodec = "mpeg4"; o.VideoPreset = Dir.File("rate.ffpreset"); o.ExtOptions = "b=700000"; },
       "mpeg4", 700000},
      {"field over extra line",
       [&](TOutputOptions& o) {
         o.VideoCodec = "mpeg4";
         o.VideoPreset = Dir.File("rate.ffpreset");
         o.ExtOptions = "b=700000";
         o.VideoBitrate = 900000;
       },
       "mpeg4", 900000},
      {"field over target", [](TOutputOptions& o) { o.TargetType = ttDVD; o.VideoBitrate = 3000000; }, "mpeg2video", 3000000},
  };
  for (const auto& c : cases) {
    TComponent component;
    TOutputOptions options;
    c.Fill(options);
    ASSERT_EQ(component.AddTask(Fixture("av.mkv")), 0);
    // Every case writes out.mpg, so DVD targets and mpeg codecs all share one container.
    ASSERT_TRUE(component.SetOutputFile(0, Dir.File("out.mpg"), &options)) << c.Name << ": " << component.LastErrMsg();
    const AVCodecContext* video = component.Task(0)->OutputStreamCodec(0, 0);
    ASSERT_TRUE(video) << c.Name;
    // The codec is compared by descriptor name, so an encoder chosen as libx264 would read "h264".
    EXPECT_STREQ(avcodec.avcodec_descriptor_get(video->codec_id)->name, c.VideoCodec) << c.Name;
    EXPECT_EQ(video->bit_rate, c.VideoBitRate) << c.Name;
  }
}

TEST_F(FFmpegVCLTest, TargetNormsReachTheTarget) {
  const struct {
    TOptionNormType Norm;
    TOptionNormDefault Default;
    // The DVD target sets the picture height from the norm, which lets the norm be read back from
    // the height alone.
    int Height;  // of the dvd picture: 576 PAL, 480 NTSC
  } cases[] = {
      {ntPAL, ntNTSC, 576}, {ntNTSC, ntPAL, 480},
      {ntAuto, ntNTSC, 576},  // the input's 25 frames per second say PAL
  };
  // ntAuto looks at the input first: its 25 frames per second pick PAL even though the default
  // says NTSC. The default applies only when the input cannot decide.
  for (const auto& c : cases) {
    TComponent component;
    TOutputOptions options;
    options.TargetType = ttDVD;
    options.NormType = c.Norm;
    options.NormDefault = c.Default;
    ASSERT_EQ(component.AddTask(Fixture("av.mkv")), 0);
    ASSERT_TRUE(component.SetOutputFile(0, Dir.File("out.mpg"), &options)) << component.LastErrMsg();
    EXPECT_EQ(component.Task(0)->OutputStreamCodec(0, 0)->height, c.Height) << c.Norm;
  }
}

TEST_F(FFmpegVCLTest, CropIsCheckedAgainstTheInputAndTheFrameSizeComesAfter) {
  {
    TOutputOptions options;
    // The check uses the input's 120 rows, so 100 passes even though the scaled height is 480. The
    // output is then scaled to 640x480 after cropping.
    options.CropTop = 100;  // of the input's 120 rows, not of the 480 asked for
    options.FrameSize = QStringLiteral("640x480");
    ASSERT_EQ(Output(options), QString());
    EXPECT_EQ(Engine().Settings().Fframe_topBand, 100);
    EXPECT_EQ(Codec(0)->width, 640);
    EXPECT_EQ(Codec(0)->height, 480);
  }
  TComponent component;
  TOutputOptions options;
  // 130 exceeds the input's 120 rows, so SetOutputFile fails before any output is added.
  options.CropTop = 130;
  options.FrameSize = QStringLiteral("640x480");
  ASSERT_EQ(component.AddTask(Fixture("av.mkv")), 0);
  EXPECT_FALSE(component.SetOutputFile(0, Dir.File("out.mkv"), &options));
  EXPECT_EQ(component.LastErrMsg(), QStringLiteral("Vertical crop dimensions are outside the range of the original "
                                                   "image.\nRemember to crop first and scale second."));
  // A failed crop check leaves the task with no output file.
  EXPECT_EQ(component.Task(0)->nb_output_files(), 0);
}

TEST_F(FFmpegVCLTest, RecordFieldsReachTheOutput) {
  // In Shanghai, TimeStamp 25569.0 becomes -28800, which the creation_time tag then shows as that
  // instant in UTC.
  TTimeZoneScope zone("Asia/Shanghai");
  TOutputOptions options;
  options.AudioCodec = QStringLiteral("aac");
  options.AudioChannels = 1;
  options.AudioSampleRate = 22050;
  options.AudioVolume = 512;
  options.VideoCodec = QStringLiteral("mpeg4");
  options.GroupPictureSize = 7;
  options.VideoTag = QStringLiteral("XVID");
  options.FrameRate = QStringLiteral("10");
  options.VideoFilters = QStringLiteral("hflip");
  options.MuxDelay = 0.25f;
  options.TimeStart = 200000;
  options.TimeLength = 300000;
  options.CopyTimestamp = true;
  options.Info.TimeStamp = 25569.0;
  options.Info.Year = 2010;
  options.Info.Track = 3;
  options.Info.Title = QStringLiteral("标题");
  options.Info.Genre = QStringLiteral("Pop");
  // Written to out.avi rather than out.mkv; the XVID tag is then checked on the codec context.
  ASSERT_EQ(Output(options, "av.mkv", Dir.File("out.avi")), QString());
  EXPECT_EQ(StreamList(Engine(), 0), (QStringList{"v:mpeg4", "a:aac"}));
  EXPECT_EQ(Codec(0)->gop_size, 7);
  // MKTAG packs the four characters into the codec_tag value, so the string field reaches the
  // encoder as a fourcc.
  EXPECT_EQ(Codec(0)->codec_tag, MKTAG('X', 'V', 'I', 'D'));
  // FrameRate "10" gives an encoder time base of 1/10.
  EXPECT_EQ(Codec(0)->time_base.den, 10);
  EXPECT_EQ(Codec(1)->ch_layout.nb_channels, 1);
  EXPECT_EQ(Codec(1)->sample_rate, 22050);
  const TFFmpegSettings& settings = Engine().Settings();
  EXPECT_EQ(settings.Faudio_volume, 512);
  EXPECT_EQ(settings.Fvfilters, QStringLiteral("hflip"));
  EXPECT_FLOAT_EQ(settings.Fmux_max_delay, 0.25f);
  EXPECT_EQ(settings.Fstart_time, 200000);
  EXPECT_EQ(settings.Frecording_time, 300000);
  // The total output duration is the record's TimeLength of 300000, not the input's 0.6 s.
  EXPECT_EQ(Engine().TotalOutputDuration(), 300000);
  EXPECT_TRUE(settings.Fcopy_ts);
  EXPECT_EQ(settings.Frecording_timestamp, -28800);
  const AVDictionary* tags = OutputContext()->metadata;
  EXPECT_EQ(Tag(tags, "creation_time"), QStringLiteral("1969-12-31T16:00:00.000000Z"));
  EXPECT_EQ(Tag(tags, "year"), QStringLiteral("2010"));
  EXPECT_EQ(Tag(tags, "track"), QStringLiteral("3"));
  EXPECT_EQ(Tag(tags, "title"), QStringLiteral("标题"));
  EXPECT_EQ(Tag(tags, "genre"), QStringLiteral("Pop"));
  // Info fields left unset write no tag at all, rather than an empty one.
  EXPECT_EQ(Tag(tags, "author"), QStringLiteral("<none>"));
}

TEST_F(FFmpegVCLTest, TimeStampNowAndNone) {
  TOutputOptions options;
  // TimeStamp 0 means "now": the recording timestamp must fall between the clock readings taken
  // before and after the call.
  options.Info.TimeStamp = 0;
  const int64_t before = QDateTime::currentSecsSinceEpoch();
  ASSERT_EQ(Output(options), QString());
  EXPECT_GE(Engine().Settings().Frecording_timestamp, before);
  EXPECT_LE(Engine().Settings().Frecording_timestamp, QDateTime::currentSecsSinceEpoch());

  TComponent component;
  // The default TimeStamp of -1 writes no creation_time tag.
  TOutputOptions none;  // TimeStamp -1
  ASSERT_EQ(component.AddTask(Fixture("av.mkv")), 0);
  ASSERT_TRUE(component.SetOutputFile(0, Dir.File("out.mkv"), &none));
  EXPECT_EQ(Tag(component.Task(0)->Files().Foutput_files[0]->metadata, "creation_time"), QStringLiteral("<none>"));
}

TEST_F(FFmpegVCLTest, DisabledStreamsAndTheFilterLine) {
  TOutputOptions options;
  options.DisableAudio = true;
  // The line's name is matched regardless of case. Only the first "=" splits the line, so the
  // whole filter text "crop=64:48:0:0" becomes the value.
  options.ExtOptions = QStringLiteral("VFilters=crop=64:48:0:0");
  ASSERT_EQ(Output(options), QString());
  // DisableAudio drops the input's audio stream, leaving only the video.
  EXPECT_EQ(StreamList(Engine(), 0), (QStringList{"v:h264"}));
  EXPECT_EQ(Engine().Settings().Fvfilters, QStringLiteral("crop=64:48:0:0"));
}

TEST_F(FFmpegVCLTest, OutputFailuresKeepTheirTexts) {
  const struct {
    const char* Name;
    std::function<void(TOutputOptions&)> Fill;
    QString Error;
    // Every failure except the last leaves the task with no output.
    int Outputs;  // outputs of the task afterwards
  } cases[] = {
      {"frame rate", [](TOutputOptions& o) { o.FrameRate = "fast"; }, "Incorrect frame rate", 0},
      {"frame size", [](TOutputOptions& o) { o.FrameSize = "big"; }, "Incorrect frame size", 0},
      {"aspect", [](TOutputOptions& o) { o.FrameAspectRatio = "wide"; }, "Incorrect aspect ratio specification.", 0},
      {"preset", [](TOutputOptions& o) { o.VideoPreset = "no-such-preset"; }, "Preset \"no-such-preset\" not found", 0},
      {"audio tag", [](TOutputOptions& o) { o.AudioTag = "abc"; }, "audio tag parameter must be 4 chars", 0},
      {"extra number", [](TOutputOptions& o) { o.ExtOptions = "async=soon"; }, "'soon' is not a valid integer value", 0},
      {"encoder", [](TOutputOptions& o) { o.VideoCodec = "no-such-encoder"; },
       "new_video_stream fail: Unknown encoder 'no-such-encoder'", 0},
      // A new stream fails after the output itself was added.
      {"new stream",
       [](TOutputOptions& o) {
         o.VideoCodec = "mpeg4";
         // The output is added with its own mpeg4 stream before the new stream's encoder is looked
         // up. That is why this failure leaves one output and its text lacks the "new_video_stream
         // fail: " prefix.
         o.ExtOptions = "vcodec=no-such-encoder<CRLF>newvideo=";
       },
       "Unknown encoder 'no-such-encoder'", 1},
  };
  for (const auto& c : cases) {
    TComponent component;
    TOutputOptions options;
    c.Fill(options);
    ASSERT_EQ(component.AddTask(Fixture("av.mkv")), 0);
    // Each case checks the returned failure, the exact error text, and how many outputs the task
    // is left with.
    EXPECT_FALSE(component.SetOutputFile(0, Dir.File("out.mkv"), &options)) << c.Name;
    EXPECT_EQ(component.LastErrMsg(), c.Error) << c.Name;
    EXPECT_EQ(component.Task(0)->nb_output_files(), c.Outputs) << c.Name;
  }
}

TEST_F(FFmpegVCLTest, TheOutputTextForm) {
  ASSERT_EQ(FComponent.AddTask(Fixture("av.mkv")), 0);
  // A second input with its own start time, so that join mode spreads the output over both inputs.
  ASSERT_TRUE(FComponent.AddInputFile(0, Fixture("av.mkv"), QStringLiteral("TimeStart=100000")));
  int64_t hooked = 0;
  FComponent.SetOnCustomHook([&](TCustomFFmpegVCL*, PHookInfo) { ++hooked; });
  // This text overload reads the record from text the same way OutputOptionsFromText does. Join=no
  // still turns join on, and Hook sets the custom hook.
  ASSERT_TRUE(FComponent.SetOutputFile(0, Dir.File("joined.mkv"),
                                       QStringLiteral("Join=no<CRLF>Hook<CRLF>TimeLength=400000<CRLF>vcodec=mpeg4<CRLF>"
                                                      "ab=64000<CRLF>newaudio=")))
      << FComponent.LastErrMsg();
  EXPECT_TRUE(Engine().JoinMode());
  // In join mode the engine holds one output entry per input, so two inputs give two entries.
  EXPECT_EQ(Engine().nb_output_files(), 2);  // one entry per joined input
  EXPECT_EQ(Engine().Settings().Frecording_time, 400000);
  EXPECT_TRUE(Engine().OnCustomHook());
  // vcodec=mpeg4 applies to the first video stream. newaudio= adds a second audio stream with the
  // output's default codec, vorbis.
  EXPECT_EQ(StreamList(Engine(), 0), (QStringList{"v:mpeg4", "a:vorbis", "a:vorbis"}));
  EXPECT_EQ(Codec(1)->bit_rate, 64000);
  // Join and Hook are records' switches, not options.
  ASSERT_NE(Engine().OutputOptions(0), nullptr);
  // The stored ExtOptions keeps only the lines that were not taken into fields, each ended by
  // "\n". Join, Hook and TimeLength are gone.
  EXPECT_EQ(Engine().OutputOptions(0)->ExtOptions, QStringLiteral("vcodec=mpeg4\nab=64000\nnewaudio=\n"));

  TComponent plain;
  ASSERT_EQ(plain.AddTask(Fixture("av.mkv")), 0);
  // Called without options, the output gets the defaults: the input's codecs for each stream and
  // no hook.
  ASSERT_TRUE(plain.SetOutputFile(0, Dir.File("plain.mkv")));
  EXPECT_FALSE(plain.Task(0)->OnCustomHook());
  EXPECT_EQ(StreamList(*plain.Task(0), 0), (QStringList{"v:h264", "a:vorbis"}));
}

// ---- Inputs and tasks ----------------------------------------------------------------

TEST_F(FFmpegVCLTest, TasksAndTheirProbes) {
  // AddTask returns the new task's index, starting at 0.
  EXPECT_EQ(FComponent.AddTask(Fixture("av.mkv")), 0);
  TInputOptions options;
  options.FileFormat = QStringLiteral("matroska");
  // VCodec on an input forces its decoder. The vf line is not applied to the input (see the
  // Fvfilters check below).
  options.ExtOptions = QStringLiteral("VCodec=mpeg4<CRLF>vf=hflip");
  EXPECT_EQ(FComponent.AddTask(Fixture("subtitles.mkv"), &options), 1);
  // The caller's input record receives the file name.
  EXPECT_EQ(options.FileName, Fixture("subtitles.mkv"));
  EXPECT_EQ(FComponent.TasksCount(), 2);

  // Probes are addressed by task and then by input index within that task.
  TAVProbe* probe = FComponent.GetTaskAVProbe(1, 0);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->FileHandle(), FComponent.Task(1)->Files().Finput_files[0].get());
  EXPECT_EQ(probe->SubtitleStreamCount(), 1);
  EXPECT_FALSE(probe->FileInfoText().isEmpty());
  // Task 1 has a single input. Asking for input 1 returns null, while input 20 and task 2 throw
  // std::out_of_range.
  EXPECT_EQ(FComponent.GetTaskAVProbe(1, 1), nullptr);
  EXPECT_THROW(FComponent.GetTaskAVProbe(1, 20), std::out_of_range);
  EXPECT_THROW(FComponent.GetTaskAVProbe(2, 0), std::out_of_range);
  // The input's decoders were forced; the filter line is no input option.
  const TFFmpeg& engine = *FComponent.Task(1);
  ASSERT_FALSE(engine.Files().Finput_codecs.empty());
  ASSERT_NE(engine.Files().Finput_codecs[0], nullptr);
  EXPECT_STREQ(engine.Files().Finput_codecs[0]->name, "mpeg4");
  EXPECT_EQ(engine.Settings().Fvfilters, QString());

  // Exchange swaps two tasks in place, so the subtitle input moves to index 0.
  FComponent.Exchange(0, 1);
  EXPECT_EQ(FComponent.GetTaskAVProbe(0, 0)->SubtitleStreamCount(), 1);
  // RemoveTask shifts the later tasks down, leaving the av.mkv task at index 0.
  FComponent.RemoveTask(0);
  EXPECT_EQ(FComponent.TasksCount(), 1);
  EXPECT_EQ(FComponent.GetTaskAVProbe(0, 0)->SubtitleStreamCount(), 0);
  // Out-of-range task indexes throw rather than return a failure, for removal, exchange and
  // setting an output alike.
  EXPECT_THROW(FComponent.RemoveTask(1), std::out_of_range);
  EXPECT_THROW(FComponent.Exchange(0, 3), std::out_of_range);
  EXPECT_THROW(FComponent.SetOutputFile(5, Dir.File("x.mkv")), std::out_of_range);
  // After ClearTasks, indexes restart at 0.
  FComponent.ClearTasks();
  EXPECT_EQ(FComponent.TasksCount(), 0);
  EXPECT_EQ(FComponent.AddTask(Fixture("av.mkv")), 0);
}

TEST_F(FFmpegVCLTest, InputFailures) {
  const QString missing = Dir.File("missing.mkv");
  // A failed AddTask returns -1, adds no task, and leaves an error text that starts with the path.
  EXPECT_EQ(FComponent.AddTask(missing), -1);
  EXPECT_EQ(FComponent.LastErrMsg(), missing + ": No such file or directory");
  EXPECT_EQ(FComponent.TasksCount(), 0);
  // Later successes leave the text alone; ClearTasks clears it.
  EXPECT_EQ(FComponent.AddTask(Fixture("av.mkv")), 0);
  EXPECT_EQ(FComponent.LastErrMsg(), missing + ": No such file or directory");

  TInputOptions format;
  format.FileFormat = QStringLiteral("no-such-format");
  EXPECT_EQ(FComponent.AddTask(Fixture("av.mkv"), &format), -1);
  EXPECT_EQ(FComponent.LastErrMsg(), QStringLiteral("Unknown input format: \"no-such-format\""));
  // The text overload parses the extra lines when the task is added, so an invalid number fails
  // the whole task.
  EXPECT_EQ(FComponent.AddTask(Fixture("av.mkv"), QStringLiteral("async=never")), -1);
  EXPECT_EQ(FComponent.LastErrMsg(), QStringLiteral("'never' is not a valid integer value"));

  // A failed AddInputFile leaves the task's existing input in place.
  EXPECT_FALSE(FComponent.AddInputFile(0, missing));
  EXPECT_EQ(FComponent.Task(0)->nb_input_files(), 1);
  EXPECT_TRUE(FComponent.AddInputFile(0, Fixture("subtitles.mkv")));
  EXPECT_EQ(FComponent.GetTaskAVProbe(0, 1)->SubtitleStreamCount(), 1);
  // ClearTasks also empties the error text.
  FComponent.ClearTasks();
  EXPECT_EQ(FComponent.LastErrMsg(), QString());

  // The limit caps both the inputs and the outputs of each task.
  FComponent.SetCustomMaxFiles(1);
  ASSERT_EQ(FComponent.AddTask(Fixture("av.mkv")), 0);
  EXPECT_FALSE(FComponent.AddInputFile(0, Fixture("av.mkv")));
  EXPECT_EQ(FComponent.LastErrMsg(), QStringLiteral("max input files 1 reached"));
  ASSERT_TRUE(FComponent.SetOutputFile(0, Dir.File("one.mkv")));
  EXPECT_FALSE(FComponent.SetOutputFile(0, Dir.File("two.mkv")));
  EXPECT_EQ(FComponent.LastErrMsg(), QStringLiteral("max output files 1 reached"));
  // The output count is already at the limit here, so this call fails too.
  EXPECT_FALSE(FComponent.SetOutputFile(0, Fixture("av.mkv")));

  // With a limit of 0 not even a task's first input is allowed. The failure carries an assertion
  // text, and the task count stays at 1.
  FComponent.SetCustomMaxFiles(0);
  EXPECT_EQ(FComponent.AddTask(Fixture("av.mkv")), -1);
  EXPECT_TRUE(FComponent.LastErrMsg().startsWith("Assertion failed")) << FComponent.LastErrMsg();
  EXPECT_EQ(FComponent.TasksCount(), 1);
}

TEST_F(FFmpegVCLTest, StreamNamesGoToTheLibraryAsTheyAre) {
  QFile stream;
  // The QFile is never opened, so the task cannot be added.
  EXPECT_EQ(FComponent.AddTask(&stream, QStringLiteral("clip")), -1);
  // A stream input is named "stream:" followed by the QFile's address in decimal and then the
  // given name. That name is passed on unchanged and appears at the front of the library's error
  // text.
  EXPECT_TRUE(FComponent.LastErrMsg().startsWith(QStringLiteral("stream:%1:clip: ").arg(reinterpret_cast<uintptr_t>(&stream))))
      << FComponent.LastErrMsg();
}

TEST_F(FFmpegVCLTest, PropertiesAndHooksOfNewAndExistingTasks) {
  // Values below 100 read back as 100, for both 50 and -3. 101 is kept as given.
  FComponent.SetProgressInterval(50);
  EXPECT_EQ(FComponent.ProgressInterval(), 100);
  FComponent.SetProgressInterval(-3);
  EXPECT_EQ(FComponent.ProgressInterval(), 100);
  FComponent.SetProgressInterval(101);
  EXPECT_EQ(FComponent.ProgressInterval(), 101);
  EXPECT_EQ(TFFmpegVCL::Version(), QStringLiteral("3.3"));
  EXPECT_TRUE(FComponent.AVLibLoaded());
  EXPECT_FALSE(FComponent.Working());
  EXPECT_FALSE(FComponent.Terminated());

  // Verbose is copied into each task added afterwards.
  FComponent.SetVerbose(-1);
  ASSERT_EQ(FComponent.AddTask(Fixture("av.mkv")), 0);
  EXPECT_EQ(FComponent.Task(0)->Settings().Fverbose, -1);
  EXPECT_EQ(FComponent.Task(0)->PostHooks(), TPostHooks{});
  // Preview applies to existing tasks as well as to new ones.
  FComponent.SetPreview(true);
  EXPECT_EQ(FComponent.Task(0)->PostHooks(), TPostHooks{phPreview});
  // Setting PreviewBitmap also updates existing tasks, so both task 0 and the new task 1 carry
  // both hooks.
  FComponent.SetPreviewBitmap(true);
  ASSERT_EQ(FComponent.AddTask(Fixture("av.mkv")), 1);
  for (int i : {0, 1}) EXPECT_EQ(FComponent.Task(i)->PostHooks(), (TPostHooks{phPreview, phBitmap})) << i;
  // Turning Preview off removes only phPreview, leaving phBitmap on every task.
  FComponent.SetPreview(false);
  for (int i : {0, 1}) EXPECT_EQ(FComponent.Task(i)->PostHooks(), TPostHooks{phBitmap}) << i;
}

}  // namespace
