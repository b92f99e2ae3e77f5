// Opening an engine's inputs and setting up its outputs: the states and texts
// of forced formats and decoders, start times, programs and bad names; the
// parameters an input hands to the outputs; the streams that a table of
// containers and settings gets, and that setting up an output never touches
// a file.
#include "engine/FFmpeg.h"
#include "MkMedia.h"
#include "runtime/MyUtils.h"
#include "TestEngine.h"
#include "TestSupport.h"
#include "TwoNames.h"

#include <QDir>
#include <QFile>

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

using TOptions = std::vector<std::pair<QString, QString>>;

// The engine itself, with its own file opening and stream creation.
class TEngine : public TCustomFFmpeg {
public:
  // Each test case builds its own engine: the constructor calls PrepareTask before any option is
  // set, and the destructor calls StopAndWait, so nothing started by one case outlives it.
  TEngine() : TCustomFFmpeg(20) { PrepareTask(); }
  ~TEngine() override { StopAndWait(); }
  // The index is the order in which inputs were opened. The cases below expect minus the
  // container's start time, moved back further by any -ss start time.
  int64_t InputOffset(int AIndex) const { return Files().Finput_files_ts_offset[static_cast<size_t>(AIndex)]; }
  // The pointer is taken with get() from the engine's own storage, so the engine keeps ownership
  // and the pointer is only valid while the engine lives.
  AVFormatContext* Input(int AIndex) const { return Files().Finput_files[static_cast<size_t>(AIndex)].get(); }
  // In join mode several indexes return the same context (see the join test), so comparing these
  // pointers says whether outputs are shared.
  AVFormatContext* Output(int AIndex) const { return Files().Foutput_files[static_cast<size_t>(AIndex)].get(); }
  // The options in order; the text of what one raised (empty: none).
  QString Apply(const TOptions& AOptions) {
    // Options are set in order, and the loop stops at the first one that throws, so later options
    // are never set. The throw is turned into its message so a table case can compare it as text.
    for (const auto& [name, value] : AOptions) {
      try {
        SetOption(name, value);
      } catch (const FFmpegException& e) {
        return e.Message();
      }
    }
    // An empty result means every option was accepted.
    return {};
  }
};

// "v:h264" ... for the streams of an output as set up.
QStringList StreamList(const TEngine& AEngine, int AFile) {
  QStringList list;
  const AVFormatContext* oc = AEngine.Output(AFile);
  for (unsigned i = 0; i < oc->nb_streams; ++i) {
    const AVCodecParameters* par = oc->streams[i]->codecpar;
    // Any type other than video or audio is written as 's', so a data stream would also show as a
    // subtitle here.
    const char type = par->codec_type == AVMEDIA_TYPE_VIDEO ? 'v' : par->codec_type == AVMEDIA_TYPE_AUDIO ? 'a' : 's';
    const bool copied = AEngine.OutputStreamCopied(AFile, static_cast<int>(i));
    // The name comes from the codec descriptor of the stream's codec id, not from the encoder that
    // was asked for. So "libxvid" lists as "mpeg4", and a copied stream lists as "copy" whatever
    // its codec.
    list << QString(type) + ':' + (copied ? QStringLiteral("copy") : QString::fromLatin1(avcodec.avcodec_descriptor_get(par->codec_id)->name));
  }
  return list;
}

// The fixture media are made once per suite and shared read-only by every test. Each test also
// gets its own empty folder, Dir, for outputs and for paths that must not exist.
class FFmpegFilesTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    LoadMediaLibraries();
    // The function-local static lives until the program ends, so the Fixtures pointer stays valid
    // for every later test in the suite.
    static TTempDir dir;
    Fixtures = &dir;
    QString error;
    // An ASSERT inside the lambda returns only from the lambda. A failed fixture is reported with
    // the generator's error text, but setup still goes on to the next file.
    const auto make = [&](const QString& AName, const TMediaSpec& ASpec) {
      ASSERT_TRUE(MakeMedia(dir.File(AName), ASpec, error)) << AName.toStdString() << ": " << error.toStdString();
    };
    // A one-second file with default video and one default audio track. The plain input case
    // expects 160x120 at 25 fps and 44100 Hz stereo from these defaults.
    TMediaSpec av;
    av.Duration = 1.0;
    av.Video = TVideoSpec{};
    av.Audio.push_back({});
    make("av.mkv", av);

    // Copies av and adds a second, mono 22050 Hz track in English, giving three streams: the
    // joined count 1 + 2 + 3 relies on this.
    TMediaSpec two = av;
    two.Duration = 0.6;
    two.Audio.push_back({.Language = "eng", .SampleRate = 22050, .Channels = 1});
    make("two-audio.mkv", two);

    TMediaSpec audio;
    audio.Duration = 0.4;
    audio.Audio.push_back({});
    make("audio.wav", audio);

    TMediaSpec many;
    many.Duration = 0.2;
    // Twenty-five mono tracks, more than the twenty that the "more than twenty streams" case is
    // about.
    for (int i = 0; i < 25; ++i) many.Audio.push_back({.Codec = "pcm_s16le", .SampleRate = 8000, .Channels = 1});
    make("many.mkv", many);

    TMediaSpec programs;
    programs.Format = "mpegts";
    programs.Duration = 0.4;
    programs.Video = TVideoSpec{.Codec = "mpeg2video"};
    programs.Audio.push_back({.Codec = "mp2"});
    // Program 1 holds only stream 0, the video, and program 2 holds only stream 1, the audio.
    // Choosing program 2 must therefore discard the video.
    programs.Programs = {{.Id = 1, .Streams = {0}}, {.Id = 2, .Streams = {1}}};
    make("programs.ts", programs);

    TMediaSpec subtitles = av;
    subtitles.Duration = 0.6;
    // av plus one subrip track: mkv output keeps it as "ass", while mp4 keeps it only when scodec
    // is forced.
    subtitles.Subtitles.push_back({.Codec = "subrip"});
    make("subtitles.mkv", subtitles);

    // A block of a single repeated byte that no demuxer accepts; the "not media" case expects the
    // invalid-data text for it.
    WriteFile(dir.File("noise.bin"), QByteArray(4096, '\x5a'));
  }
  void SetUp() override { LoadMediaLibraries(); }
  // Valid only after SetUpTestSuite has run, because Fixtures is null before then.
  static QString Fixture(const char* AName) { return Fixtures->File(QString::fromLatin1(AName)); }
  static inline TTempDir* Fixtures = nullptr;
  TTempDir Dir;
};

// ---- Inputs ---------------------------------------------------------------------

struct TInputCase {
  const char* Name;
  const char* File;  // a fixture; empty: the missing file "missing.mkv"
  TOptions Options;
  // Also decides whether nb_input_files must be 1 or 0 after the open.
  bool Opens;
  QString Error;  // with "%1" for the file name
  // Runs whether the open succeeded or not, so a failing case can still check what the failure
  // left in the settings.
  std::function<void(TEngine&)> Check = {};
};

TEST_F(FFmpegFilesTest, InputsOpenOrGiveTheirTexts) {
  const std::vector<TInputCase> cases = {
      {"plain", "av.mkv", {}, true, "",
       [](TEngine& e) {
         const TFFmpegSettings& s = e.Settings();
         EXPECT_EQ(s.Fframe_width, 160);
         EXPECT_EQ(s.Fframe_height, 120);
         EXPECT_FLOAT_EQ(s.Fframe_aspect_ratio, 4.0f / 3.0f);
         EXPECT_EQ(s.Fframe_pix_fmt, AV_PIX_FMT_YUV420P);
         EXPECT_EQ(s.Fframe_rate.num, 25);
         EXPECT_EQ(s.Fframe_rate.den, 1);
         EXPECT_EQ(s.Faudio_sample_rate, 44100);
         EXPECT_EQ(s.Faudio_channels, 2);
         EXPECT_EQ(s.Fchannel_layout, uint64_t{AV_CH_LAYOUT_STEREO});
         // The count of input streams, here one video and one audio stream.
         EXPECT_EQ(e.Files().Fnb_icodecs, 2);
         // Durations are in microseconds: one second is 1000000, with 50 ms of slack for the
         // container's rounding.
         EXPECT_NEAR(static_cast<double>(e.TotalOutputDuration()), 1000000.0, 50000.0);
         // With no -ss, the offset only cancels the container's start time, so the input's
         // timestamps begin at zero.
         EXPECT_EQ(e.InputOffset(0), -e.Input(0)->start_time);
       }},
      {"missing file", "", {}, false, "%1: No such file or directory"},
      {"not media", "noise.bin", {}, false, "%1: Invalid data found when processing input"},
      {"raw with its parameters", "audio.wav", {{"f", "s16le"}, {"ar", "8000"}, {"ac", "1"}}, true, "",
       [](TEngine& e) {
         // The forced raw format reads the wav file's bytes as plain s16le samples with the given
         // rate and channel count. The asked format name is cleared once the open succeeds.
         EXPECT_EQ(QString::fromLatin1(e.Input(0)->iformat->name), "s16le");
         EXPECT_EQ(e.Settings().Faudio_sample_rate, 8000);
         EXPECT_EQ(e.Settings().Faudio_channels, 1);
         EXPECT_TRUE(e.Settings().Flast_asked_format.isEmpty());
       }},
      {"forced video decoder of another type", "av.mkv", {{"vcodec", "mp3"}}, false, "Invalid decoder type 'mp3'",
       [](TEngine& e) { EXPECT_TRUE(e.Settings().Fvideo_codec_name.empty()); }},
      {"unknown forced decoder", "av.mkv", {{"acodec", "nosuchcodec"}}, false, "Unknown decoder 'nosuchcodec'"},
      {"forced decoder", "av.mkv", {{"vcodec", "h264"}}, true, "",
       [](TEngine& e) {
         // One entry per input stream. Only the video stream has a forced decoder; the audio entry
         // stays null, and the forced name is used up by the open.
         ASSERT_EQ(e.Files().Finput_codecs.size(), 2u);
         EXPECT_EQ(QString::fromLatin1(e.Files().Finput_codecs[0]->name), "h264");
         EXPECT_EQ(e.Files().Finput_codecs[1], nullptr);
         EXPECT_TRUE(e.Settings().Fvideo_codec_name.empty());
       }},
      {"program that is missing", "programs.ts", {{"programid", "5"}}, false, "Specified program id not found"},
      {"program that is there", "programs.ts", {{"programid", "2"}}, true, "",
       [](TEngine& e) {
         // Only the stream of program 2 is kept: each video stream must be AVDISCARD_ALL and each
         // other stream must not be.
         const AVFormatContext* ic = e.Input(0);
         for (unsigned i = 0; i < ic->nb_streams; ++i)
           EXPECT_EQ(ic->streams[i]->discard == AVDISCARD_ALL,
                     ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
               << i;
         // The program id is reset to 0 after the open, so it does not carry over to a later
         // input.
         EXPECT_EQ(e.Settings().Fopt_programid, 0);
       }},
      {"start time", "av.mkv", {{"ss", "0.5"}}, true, "",
       [](TEngine& e) {
         // "0.5" becomes 500000 microseconds. With a start time of 0 the offset is -500000. The
         // start time setting is then reset to 0 for the next input.
         EXPECT_EQ(e.InputOffset(0), -(500000 + e.Input(0)->start_time));
         EXPECT_EQ(e.Settings().Fstart_time, 0);
       }},
      {"more than twenty streams", "many.mkv", {}, true, "",
       [](TEngine& e) {
         // All 25 streams are counted, and the audio settings come out as 8000 Hz.
         EXPECT_EQ(e.Input(0)->nb_streams, 25u);
         EXPECT_EQ(e.Files().Fnb_icodecs, 25);
         EXPECT_EQ(e.Settings().Faudio_sample_rate, 8000);
       }},
      {"video discarded", "av.mkv", {{"vn", "1"}}, true, "",
       [](TEngine& e) { EXPECT_EQ(e.Input(0)->streams[0]->discard, AVDISCARD_ALL); }},
  };
  // Each case gets a fresh engine. Its options must be accepted when they are set, so every
  // failure the table expects comes from OpenInputFile itself.
  for (const TInputCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TEngine engine;
    // An empty File gives a path in the test's own folder that is never created.
    const QString file = *c.File ? Fixture(c.File) : Dir.File("missing.mkv");
    ASSERT_EQ(engine.Apply(c.Options), "");
    EXPECT_EQ(engine.OpenInputFile(file), c.Opens);
    EXPECT_EQ(engine.nb_input_files(), c.Opens ? 1 : 0);
    if (!c.Opens) {
      // The expected text is filled in with the full path. For example, a missing file gives
      // "<path>/missing.mkv: No such file or directory".
      EXPECT_EQ(engine.LastErrMsg(), QString(c.Error).replace("%1", file));
    }
    if (c.Check) c.Check(engine);
  }
}

TEST_F(FFmpegFilesTest, AnUnknownForcedFormatRaisesAndStays) {
  TEngine engine;
  // Setting the format does not check it; the unknown name only raises when an input is opened. It
  // raises an exception instead of returning false, and the name stays in Flast_asked_format.
  engine.SetOption("f", "nosuchformat");
  try {
    engine.OpenInputFile(Fixture("av.mkv"));
    ADD_FAILURE() << "no exception";
  } catch (const FFmpegException& e) {
    EXPECT_EQ(e.Message(), "Unknown input format: \"nosuchformat\"");
  }
  EXPECT_EQ(engine.Settings().Flast_asked_format, "nosuchformat");
  EXPECT_EQ(engine.nb_input_files(), 0);
}

TEST_F(FFmpegFilesTest, NamesThatNeedUnicodeOrLookLikeProtocols) {
  // The names hold non-ASCII characters and colons; "a:b.mkv" starts like a protocol prefix. Each
  // must still open as a plain file with both of its streams.
  for (const char* name : {"视频 (1).mkv", "a:b.mkv", "会议10:30.mkv"}) {
    SCOPED_TRACE(name);
    const QString file = Dir.File(QString::fromUtf8(name));
    ASSERT_TRUE(QFile::copy(Fixture("av.mkv"), file));
    TEngine engine;
    ASSERT_TRUE(engine.OpenInputFile(file)) << engine.LastErrMsg();
    EXPECT_EQ(engine.Input(0)->nb_streams, 2u);
  }
}

TEST_F(FFmpegFilesTest, TheLongestInputGivesTheExpectedDuration) {
  TEngine engine;
  ASSERT_TRUE(engine.OpenInputFile(Fixture("audio.wav")));
  // After audio.wav alone the total is about 0.4 s. Adding the 1.0 s and 0.6 s files raises it to
  // the longest input, not to the sum.
  EXPECT_NEAR(static_cast<double>(engine.TotalOutputDuration()), 400000.0, 30000.0);
  ASSERT_TRUE(engine.OpenInputFile(Fixture("av.mkv")));
  ASSERT_TRUE(engine.OpenInputFile(Fixture("two-audio.mkv")));
  EXPECT_NEAR(static_cast<double>(engine.TotalOutputDuration()), 1000000.0, 50000.0);
  // Streams of all inputs add up: one in audio.wav, two in av.mkv and three in two-audio.mkv.
  EXPECT_EQ(engine.Files().Fnb_icodecs, 1 + 2 + 3);
}

// ---- Outputs -----------------------------------------------------------------------

struct TOutputCase {
  const char* Name;
  const char* Input;  // a fixture; empty: no input
  const char* File;   // in the test's folder
  // Applied after the input is opened and before the output is set up.
  TOptions Options;
  QStringList Streams;  // empty: the set-up fails with Error
  QString Error = {};   // with "%1" for the output's name
};

TEST_F(FFmpegFilesTest, OutputsOfATableOfContainersAndSettings) {
  // A forced encoder name may list under its codec: libfaac as aac, libamr_nb as amr_nb. A
  // subtitle stream is dropped for mp4 unless scodec is given. The experimental-encoder text uses
  // \r\n line breaks.
  const std::vector<TOutputCase> cases = {
      {"avi", "av.mkv", "out.avi", {}, {"v:mpeg4", "a:mp3"}},
      {"avi with xvid", "av.mkv", "out.avi", {{"vcodec", "libxvid"}, {"vtag", "XVID"}}, {"v:mpeg4", "a:mp3"}},
      {"mp4", "av.mkv", "out.mp4", {}, {"v:h264", "a:aac"}},
      {"mp4 with removed names", "av.mkv", "out.mp4", {{"acodec", "libfaac"}}, {"v:h264", "a:aac"}},
      {"mov", "av.mkv", "out.mov", {}, {"v:h264", "a:aac"}},
      {"mkv", "av.mkv", "out.mkv", {}, {"v:h264", "a:vorbis"}},
      {"mkv with subtitles", "subtitles.mkv", "out.mkv", {}, {"v:h264", "a:vorbis", "s:ass"}},
      {"mp4 with subtitles", "subtitles.mkv", "out.mp4", {{"scodec", "mov_text"}}, {"v:h264", "a:aac", "s:mov_text"}},
      {"mp4 has no default subtitles", "subtitles.mkv", "out.mp4", {}, {"v:h264", "a:aac"}},
      {"vcd", "av.mkv", "out.mpg", {{"target", "pal-vcd"}}, {"v:mpeg1video", "a:mp2"}},
      {"svcd", "av.mkv", "out.mpg", {{"target", "pal-svcd"}}, {"v:mpeg2video", "a:mp2"}},
      {"dvd", "av.mkv", "out.mpg", {{"target", "ntsc-dvd"}}, {"v:mpeg2video", "a:ac3"}},
      {"flv", "av.mkv", "out.flv", {}, {"v:flv1", "a:mp3"}},
      {"wmv", "av.mkv", "out.wmv", {{"vcodec", "wmv2"}, {"acodec", "wmav2"}}, {"v:wmv2", "a:wmav2"}},
      {"asf", "av.mkv", "out.asf", {}, {"v:msmpeg4v3", "a:wmav2"}},
      {"3gp", "av.mkv", "out.3gp", {{"vcodec", "h263"}, {"acodec", "libamr_nb"}}, {"v:h263", "a:amr_nb"}},
      {"mp3", "av.mkv", "out.mp3", {}, {"a:mp3"}},
      {"wav", "av.mkv", "out.wav", {}, {"a:pcm_s16le"}},
      {"ogg", "av.mkv", "out.ogg", {}, {"v:theora", "a:vorbis"}},
      {"ac3", "av.mkv", "out.ac3", {}, {"a:ac3"}},
      {"flac", "av.mkv", "out.flac", {}, {"a:flac"}},
      {"amr", "audio.wav", "out.amr", {{"ar", "8000"}, {"ac", "1"}}, {"a:amr_nb"}},
      {"audio input to a video container", "audio.wav", "out.mp4", {}, {"a:aac"}},
      {"video switched off", "av.mkv", "out.mp4", {{"vn", "1"}}, {"a:aac"}},
      {"audio switched off", "av.mkv", "out.mp4", {{"an", "1"}}, {"v:h264"}},
      {"copies", "av.mkv", "out.mkv", {{"vcodec", "copy"}, {"acodec", "copy"}}, {"v:copy", "a:copy"}},
      {"no input", "", "out.mp4", {}, {"v:h264", "a:aac"}},
      {"unknown forced format", "av.mkv", "out.mp4", {{"f", "xyz"}}, {},
       "Requested output format 'xyz' is not a suitable output format"},
      {"unknown extension", "av.mkv", "out.nosuchext", {}, {}, "Unable to find a suitable output format for '%1'"},
      {"unknown encoder", "av.mkv", "out.mp4", {{"vcodec", "nosuchcodec"}}, {},
       "new_video_stream fail: Unknown encoder 'nosuchcodec'"},
      {"encoder of another type", "av.mkv", "out.mp4", {{"acodec", "mpeg4"}}, {},
       "new_audio_stream fail: Invalid encoder type 'mpeg4'"},
      {"experimental encoder", "av.mkv", "out.mkv", {{"acodec", "vorbis"}}, {},
       "new_audio_stream fail: encoder 'vorbis' is experimental and might produce bad results.\r\n"
       "Add '-strict experimental' if you want to use it.\r\nOr use the non experimental encoder 'libvorbis'."},
      {"experimental encoder allowed", "av.mkv", "out.mkv", {{"strict", "experimental"}, {"acodec", "vorbis"}},
       {"v:h264", "a:vorbis"}},
      {"bad rate control override", "av.mkv", "out.mp4", {{"rc_override", "0,100/5"}}, {},
       "new_video_stream fail: error parsing rc_override"},
      {"missing folder", "av.mkv", "no/such/folder/out.mp4", {}, {}, "%1: No such file or directory"},
      {"output that is the input", "av.mkv", "sub/../in.mkv", {}, {}, "output file is the same as input file"},
  };
  for (const TOutputCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case has its own folder with an empty "sub" subfolder, so "sub/../in.mkv" resolves to
    // the copied input.
    TTempDir dir;
    // "sub/../in.mkv" names the input by another path.
    ASSERT_TRUE(QDir().mkpath(dir.File("sub")));
    const QString output = dir.File(QString::fromLatin1(c.File));
    TEngine engine;
    if (*c.Input) {
      // Every input is copied under the name in.mkv, whatever its fixture's extension, so one
      // table entry can name it by another path.
      ASSERT_TRUE(QFile::copy(Fixture(c.Input), dir.File("in.mkv")));
      ASSERT_TRUE(engine.OpenInputFile(dir.File("in.mkv"))) << engine.LastErrMsg();
    }
    ASSERT_EQ(engine.Apply(c.Options), "");
    // false asks for no joining. The result is the number of outputs set up, or -1 on failure,
    // with LastErrMsg holding the text.
    const int result = engine.OpenOutputFile(output, false);
    if (c.Streams.isEmpty()) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(engine.LastErrMsg(), QString(c.Error).replace("%1", output));
      // A refused output must leave no output file registered in the engine.
      EXPECT_EQ(engine.nb_output_files(), 0);
    } else {
      ASSERT_EQ(result, 1) << engine.LastErrMsg();
      EXPECT_EQ(StreamList(engine, 0), c.Streams);
    }
    // Setting up an output creates no file, and its clean-up deletes none.
    const bool existed = QFile::exists(output);
    // Only the case that names the input itself finds an existing file; every other output path
    // must still be absent after setup.
    EXPECT_EQ(existed, QString(c.File) == "sub/../in.mkv");
    engine.CleanupConversion();
    // The clean-up must not delete a file that existed before it ran.
    EXPECT_EQ(QFile::exists(output), existed);
  }
}

// An output that is an input under another name is refused before anything
// is made, whichever of the two names the input was opened with.
TEST_F(FFmpegFilesTest, AnInputUnderAnotherNameIsNoOutput) {
  // Each kind of second name is tried in both directions: the input opened by the first name with
  // the output given by the second, and the other way round.
  for (TSecondName kind : AllSecondNames) {
    for (bool inputBySecond : {false, true}) {
      SCOPED_TRACE(std::string(SecondNameText(kind)) + (inputBySecond ? ", input by the second name" : ""));
      TTempDir dir;
      const TTwoNames names(dir, kind, Fixture("av.mkv"), "clip.mkv");
      // break leaves only the inner loop, so a kind that cannot be made here skips both directions
      // and the test goes on to the next kind.
      if (names.SkipNoted()) break;
      // The bytes and the folder listing taken before are compared after clean-up, showing that
      // the refusal wrote, created and removed nothing.
      const QByteArray bytes = FileBytes(names.File());
      const QStringList files = FilesBelow(QString::fromStdString(dir.Path().string()));
      TEngine engine;
      ASSERT_TRUE(engine.OpenInputFile(inputBySecond ? names.Second() : names.File())) << engine.LastErrMsg();
      EXPECT_EQ(engine.OpenOutputFile(inputBySecond ? names.File() : names.Second(), false), -1);
      EXPECT_EQ(engine.LastErrMsg(), "output file is the same as input file");
      EXPECT_EQ(engine.nb_output_files(), 0);
      engine.CleanupConversion();
      EXPECT_EQ(FileBytes(names.File()), bytes);
      EXPECT_EQ(FilesBelow(QString::fromStdString(dir.Path().string())), files);
    }
  }
}

TEST_F(FFmpegFilesTest, AnExistingOutputIsLeftAloneUntilTheRun) {
  const QString output = Dir.File("keep.mp4");
  WriteFile(output, "the user's data");
  {
    // The engine lives in its own block, so its destructor has run before the file is read back.
    TEngine engine;
    ASSERT_TRUE(engine.OpenInputFile(Fixture("av.mkv")));
    ASSERT_EQ(engine.OpenOutputFile(output, false), 1) << engine.LastErrMsg();
    engine.CleanupConversion();
  }
  QFile file(output);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "the user's data");
}

TEST_F(FFmpegFilesTest, EncoderSettingsOfTheStreams) {
  TEngine engine;
  ASSERT_TRUE(engine.OpenInputFile(Fixture("av.mkv")));
  // rc_override "0,100,5/200,300,-50" gives two ranges. A positive third value is a qscale, so
  // frames 0 to 100 get qscale 5. A negative one becomes a quality factor of -(-50)/100 = 0.5 with
  // qscale 0. "streamid 1:300" sets the id of stream 1.
  ASSERT_EQ(engine.Apply({{"vcodec", "mpeg4"},
                          {"s", "320x240"},
                          {"r", "30000/1001"},
                          {"b", "400000"},
                          {"g", "30"},
                          {"qscale", "4"},
                          {"rc_override", "0,100,5/200,300,-50"},
                          {"acodec", "mp2"},
                          {"ar", "22050"},
                          {"ac", "1"},
                          {"alang", "eng"},
                          {"streamid", "1:300"}}),
            "");
  ASSERT_EQ(engine.OpenOutputFile(Dir.File("out.mpg"), false), 1) << engine.LastErrMsg();
  const AVCodecContext* video = engine.OutputStreamCodec(0, 0);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->width, 320);
  EXPECT_EQ(video->height, 240);
  // The time base is the inverse of the frame rate: 30000/1001 fps gives 1001/30000.
  EXPECT_EQ(video->time_base.num, 1001);
  EXPECT_EQ(video->time_base.den, 30000);
  EXPECT_EQ(video->bit_rate, 400000);
  EXPECT_EQ(video->gop_size, 30);
  EXPECT_TRUE(video->flags & AV_CODEC_FLAG_QSCALE);
  // qscale 4 is stored in lambda units, 4 times FF_QP2LAMBDA, with the QSCALE flag set.
  EXPECT_EQ(video->global_quality, 4 * FF_QP2LAMBDA);
  EXPECT_EQ(video->pix_fmt, AV_PIX_FMT_YUV420P);
  ASSERT_EQ(video->rc_override_count, 2);
  EXPECT_EQ(video->rc_override[0].start_frame, 0);
  EXPECT_EQ(video->rc_override[0].end_frame, 100);
  EXPECT_EQ(video->rc_override[0].qscale, 5);
  EXPECT_EQ(video->rc_override[1].start_frame, 200);
  EXPECT_EQ(video->rc_override[1].qscale, 0);
  EXPECT_FLOAT_EQ(video->rc_override[1].quality_factor, 0.5f);
  const AVCodecContext* audio = engine.OutputStreamCodec(0, 1);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->sample_rate, 22050);
  EXPECT_EQ(audio->ch_layout.nb_channels, 1);
  EXPECT_EQ(audio->sample_fmt, AV_SAMPLE_FMT_S16);
  EXPECT_EQ(audio->time_base.den, 22050);
  const AVFormatContext* oc = engine.Output(0);
  EXPECT_EQ(oc->streams[1]->id, 300);
  EXPECT_STREQ(avutil.av_dict_get(oc->streams[1]->metadata, "language", nullptr, 0)->value, "eng");
  // What a stream takes is gone for the next one; the stream ids are for one output.
  EXPECT_TRUE(engine.Settings().Fvideo_codec_name.empty());
  EXPECT_TRUE(engine.Settings().Faudio_language.isEmpty());
  EXPECT_EQ(engine.Files().Fstreamid_map[1], 0);
  EXPECT_EQ(engine.Settings().Fframe_pix_fmt, AV_PIX_FMT_NONE);
}

TEST_F(FFmpegFilesTest, SampleRatesAnEncoderLacksComeToTheNearest) {
  TEngine engine;
  // The capture is made before anything runs, so the warning from the output setup is recorded.
  TLogCapture log;
  ASSERT_TRUE(engine.OpenInputFile(Fixture("audio.wav")));
  ASSERT_EQ(engine.Apply({{"ar", "44000"}, {"acodec", "mp2"}}), "");
  ASSERT_EQ(engine.OpenOutputFile(Dir.File("out.mp2"), false), 1) << engine.LastErrMsg();
  // The mp2 encoder lacks 44000 Hz, so the nearest rate it supports, 44100, is chosen and a
  // warning is logged.
  EXPECT_EQ(engine.OutputStreamCodec(0, 0)->sample_rate, 44100);
  EXPECT_TRUE(log.Has(llWarning, "Requested sampling rate unsupported using closest supported (44100)"));
}

TEST_F(FFmpegFilesTest, NewStreamsGoToTheLastOutput) {
  TEngine engine;
  try {
    // A new stream needs an output to go to, so asking for one before any output is set up raises.
    engine.SetOption("newaudio", "");
    ADD_FAILURE() << "no exception";
  } catch (const FFmpegException& e) {
    EXPECT_EQ(e.Message(), "At least one output file must be specified");
  }
  ASSERT_TRUE(engine.OpenInputFile(Fixture("two-audio.mkv")));
  ASSERT_EQ(engine.Apply({{"vcodec", "libx264"}}), "");
  ASSERT_EQ(engine.OpenOutputFile(Dir.File("out.mkv"), false), 1);
  // Each new* option appends one stream to the last output, using the options set just before it.
  // vcodec is given again because the first output used it up.
  ASSERT_EQ(engine.Apply({{"vcodec", "libx264"},
                          {"newvideo", ""},
                          {"vcodec", "mpeg4"},
                          {"newvideo", ""},
                          {"acodec", "copy"},
                          {"newaudio", ""}}),
            "");
  // The first two streams come from the output's own setup; the three appended streams follow in
  // option order.
  EXPECT_EQ(StreamList(engine, 0), QStringList({"v:h264", "a:vorbis", "v:h264", "v:mpeg4", "a:copy"}));
  // A failing new stream names its kind.
  EXPECT_EQ(engine.Apply({{"vcodec", "nosuchcodec"}, {"newvideo", ""}}), "Unknown encoder 'nosuchcodec'");
}

TEST_F(FFmpegFilesTest, JoinMakesOneOutputOfAllInputs) {
  TEngine engine;
  ASSERT_TRUE(engine.OpenInputFile(Fixture("av.mkv")));
  ASSERT_TRUE(engine.OpenInputFile(Fixture("two-audio.mkv")));
  ASSERT_TRUE(engine.OpenInputFile(Fixture("audio.wav")));
  // With join, the result is the number of inputs, and every input maps to one shared output.
  ASSERT_EQ(engine.OpenOutputFile(Dir.File("joined.mkv"), true), 3) << engine.LastErrMsg();
  EXPECT_TRUE(engine.JoinMode());
  // Only the first input counts for the kinds of streams.
  EXPECT_EQ(StreamList(engine, 0), QStringList({"v:h264", "a:vorbis"}));
  EXPECT_EQ(engine.Output(1), engine.Output(0));
  EXPECT_EQ(engine.Output(2), engine.Output(0));
  // The joined duration is the sum of the inputs: 1.0 + 0.6 + 0.4 = 2.0 s, or 2000000
  // microseconds.
  EXPECT_NEAR(static_cast<double>(engine.TotalOutputDuration()), 2000000.0, 100000.0);
  // A second output is refused once outputs are joined.
  EXPECT_EQ(engine.OpenOutputFile(Dir.File("more.mkv"), false), -1);
  EXPECT_EQ(engine.LastErrMsg(), "Cannot join more than one output file.");

  TEngine single;
  ASSERT_TRUE(single.OpenInputFile(Fixture("audio.wav")));
  const int64_t duration = single.TotalOutputDuration();
  // Joining a single input gives one output without join mode, and its duration stays the single
  // input's.
  ASSERT_EQ(single.OpenOutputFile(Dir.File("single.mp3"), true), 1);
  EXPECT_FALSE(single.JoinMode());
  EXPECT_EQ(single.TotalOutputDuration(), duration);
}

TEST_F(FFmpegFilesTest, TagsAndTheTimeStampGoOntoTheOutput) {
  TEngine engine;
  ASSERT_TRUE(engine.OpenInputFile(Fixture("av.mkv")));
  ASSERT_EQ(engine.Apply({{"metadata", "title=First"}, {"metadata", "title=Second"}, {"metadata", "album=A"},
                          {"timestamp", "2010-06-01 12:00:00Z"}}),
            "");
  ASSERT_EQ(engine.OpenOutputFile(Dir.File("out.mkv"), false), 1);
  const AVDictionary* tags = engine.Output(0)->metadata;
  // Set from the last pair to the first: the first of a key stays.
  EXPECT_STREQ(avutil.av_dict_get(tags, "title", nullptr, 0)->value, "First");
  EXPECT_STREQ(avutil.av_dict_get(tags, "album", nullptr, 0)->value, "A");
  // The timestamp becomes the creation_time tag in ISO form with microseconds.
  EXPECT_STREQ(avutil.av_dict_get(tags, "creation_time", nullptr, 0)->value, "2010-06-01T12:00:00.000000Z");
  // The collected tags are emptied once the output takes them.
  EXPECT_TRUE(engine.Metadata().empty());
}

}  // namespace
