// The set-up of a conversion: which input stream feeds which output stream
// (automatic, "map", new streams), copied streams, the set-up's error texts,
// when the output file is created and when it is removed again, join mode,
// two-pass statistics, the filter graph and crop, per-frame statistics.
#include "engine/FFmpeg.h"
#include "MediaCheck.h"
#include "MkMedia.h"
#include "runtime/InterruptToken.h"
#include "runtime/UnicodeProtocol.h"
#include "TestEngine.h"
#include "TestFixtures.h"
#include "TestSupport.h"
#include "TwoNames.h"

#include <QDir>
#include <QFile>

#include <set>

namespace {

// Short aliases of the library's media type codes, so the stream lists below can be written as
// compact case tables; Streams compares TStreamCheck::Type against them.
constexpr int V = AVMEDIA_TYPE_VIDEO, A = AVMEDIA_TYPE_AUDIO, S = AVMEDIA_TYPE_SUBTITLE;

// "v:h264", "a:vorbis:fre" ... of a file's streams.
QStringList Streams(const TMediaCheck& ACheck) {
  QStringList list;
  for (const TStreamCheck& s : ACheck.Streams) {
    // Data, attachment and other stream kinds are left out, so an expected list names only
    // picture, sound and subtitle streams.
    if (s.Type != V && s.Type != A && s.Type != S) continue;
    // Builds, for example, "a:vorbis" for an audio stream whose codec is vorbis.
    QString item = QString(s.Type == V ? 'v' : s.Type == A ? 'a' : 's') + ':' + QString::fromStdString(s.Codec);
    // An empty or "und" language adds nothing, so an untagged stream reads "v:h264" and not
    // "v:h264:und".
    if (!s.Language.empty() && s.Language != "und") item += ':' + QString::fromStdString(s.Language);
    list << item;
  }
  return list;
}

// Each test has the libraries loaded in SetUp and gets its own temporary folder in Dir, which the
// cases reuse for their output names.
class FFmpegSetupTest : public testing::Test {
protected:
  void SetUp() override { LoadMediaLibraries(); }
  TTempDir Dir;
};

// ---- Mapping ------------------------------------------------------------------------

struct TMappingCase {
  const char* Name;
  QStringList Arguments;  // "%in" is two-audio.mkv, "%out" the output
  // The expected result of Streams on the output, in output order.
  QStringList Streams;
};

TEST_F(FFmpegSetupTest, StreamsAreMappedAutomaticallyOrByMaps) {
  // The automatic choice among the sound tracks is the library's.
  QString preferred;
  {
    const QString input = Fixture("two-audio.mkv");
    const TMediaCheck check = CheckMedia(input);
    // Opens the fixture through the engine's own input path and asks the library which audio track
    // it would pick, since the expected automatic choice must match whatever the library decides
    // and not a fixed language.
    AVFormatContext* ic = nullptr;
    TInterruptToken token;
    ASSERT_EQ(OpenInputFile(&ic, ToFFmpegFileName(input).c_str(), nullptr, nullptr, token), 0);
    ASSERT_GE(avformat.avformat_find_stream_info(ic, nullptr), 0);
    const int best = avformat.av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    CloseInputFile(&ic);
    // Stream 0 is the picture, so the chosen audio index must be above zero; a negative result
    // would be the library's error code.
    ASSERT_GT(best, 0);
    // Indexing CheckMedia's list by the library's stream index relies on both listing the streams
    // in file order.
    preferred = "a:vorbis:" + QString::fromStdString(check.Streams[static_cast<size_t>(best)].Language);
  }
  // Options written after the output name, such as "-acodec mp2" before "-newaudio", set up the
  // new stream they precede. The "maps" cases show that stream 1 is the English track and stream 2
  // the French one, so the new-audio case expects whichever track the automatic choice left out.
  const std::vector<TMappingCase> cases = {
      {"automatic", {"-i", "%in", "%out"}, {"v:h264", preferred}},
      {"a new audio stream takes the other track",
       {"-i", "%in", "%out", "-newaudio"},
       {"v:h264", preferred, preferred.endsWith("eng") ? "a:vorbis:fre" : "a:vorbis:eng"}},
      {"maps", {"-i", "%in", "-map", "0:0", "-map", "0:2", "%out"}, {"v:h264", "a:vorbis:fre"}},
      {"maps to new streams",
       {"-i", "%in", "-map", "0:0", "-map", "0:1", "-map", "0:2", "%out", "-acodec", "mp2", "-newaudio"},
       {"v:h264", "a:vorbis:eng", "a:mp2:fre"}},
      {"new video streams with their own encoders",
       {"-i", "%in", "-vcodec", "libx264", "%out", "-vcodec", "libx264", "-newvideo", "-vcodec", "mpeg4", "-newvideo"},
       {"v:h264", preferred, "v:h264", "v:mpeg4"}},
      {"languages of the new streams", {"-i", "%in", "-alang", "deu", "%out"}, {"v:h264", "a:vorbis:deu"}},
      {"copies", {"-i", "%in", "-vcodec", "copy", "-acodec", "copy", "%out"}, {"v:h264", preferred}},
  };
  for (const TMappingCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString output = Dir.File("mapped.mkv");
    // Every case uses the same output name, so the previous case's file is removed first.
    QFile::remove(output);
    QStringList args = c.Arguments;
    // replaceInStrings changes each argument holding a placeholder, turning "%in" and "%out" into
    // real paths.
    args.replaceInStrings("%in", Fixture("two-audio.mkv")).replaceInStrings("%out", output);
    TConvertingFFmpeg engine;
    // Convert returns an empty text on success and the error message otherwise, which the
    // assertion then prints.
    ASSERT_EQ(engine.Convert(args), "");
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_EQ(Streams(check), c.Streams);
    // Beside the stream list, every case, copies included, must also decode without errors.
    EXPECT_EQ(check.DecodeErrors(), 0);
  }
}

TEST_F(FFmpegSetupTest, MetadataMapsAndStreamIds) {
  TMediaSpec spec;
  spec.Duration = 0.4;
  spec.Audio.push_back({});
  spec.Tags = {{"title", "Tagged"}};
  QString error;
  const QString input = Dir.File("tagged.mkv");
  // The input carries a title tag, so its presence or absence in each output shows whether
  // metadata was carried over.
  ASSERT_TRUE(MakeMedia(input, spec, error)) << error;

  TConvertingFFmpeg mapped, plain;
  // With "-map_meta_data 0:0" the input's title reaches the MP3; the plain run below gets none, so
  // metadata is only copied when asked for.
  ASSERT_EQ(mapped.Convert({"-i", input, "-map_meta_data", "0:0", Dir.File("mapped.mp3")}), "");
  EXPECT_EQ(CheckMedia(Dir.File("mapped.mp3")).Title, "Tagged");
  ASSERT_EQ(plain.Convert({"-i", input, Dir.File("plain.mp3")}), "");
  EXPECT_EQ(CheckMedia(Dir.File("plain.mp3")).Title, "");

  TConvertingFFmpeg ids;
  // "-streamid 1:300" sets the identifier of output stream 1; an MPEG-TS output keeps stream
  // identifiers, and CheckMedia reads them back.
  ASSERT_EQ(ids.Convert({"-i", Fixture("av.mkv"), "-streamid", "1:300", "-acodec", "mp2", "-vcodec", "mpeg2video",
                         Dir.File("ids.ts")}),
            "");
  const TMediaCheck check = CheckMedia(Dir.File("ids.ts"));
  ASSERT_EQ(check.Streams.size(), 2u);
  EXPECT_EQ(check.Streams[1].Id, 300);
}

TEST_F(FFmpegSetupTest, ACopiedStreamStartsAtAKeyFrame) {
  // long.mkv has a key frame every 12 pictures; the output starts 0.6 s in,
  // where the next key frame is at 0.96 s.
  TStreamCheck copies[2];
  // Runs once without and once with "-copyinkf", storing the results at copies[false] and
  // copies[true].
  for (const bool initial : {false, true}) {
    const QString output = Dir.File(initial ? "all.mkv" : "key.mkv");
    TConvertingFFmpeg engine;
    // At 25 pictures a second, "-ss 0.6" is picture 15, and the next key frame, at 0.96 s, is
    // picture 24.
    QStringList args{"-i", Fixture("long.mkv"), "-vcodec", "copy", "-an", "1", "-ss", "0.6"};
    if (initial) args << "-copyinkf" << "1";
    ASSERT_EQ(engine.Convert(args << output), "");
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    copies[initial] = check.Streams[0];
  }
  EXPECT_TRUE(copies[0].FirstPacketKey);
  // Without -copyinkf the copy drops the pictures before that key frame: 75 - 24 = 51 packets, and
  // the first one is a key frame.
  EXPECT_EQ(copies[0].Packets, 75 - 24);
  // With -copyinkf the pictures from 0.6 s on are kept too: 75 - 15 = 60, give or take two for
  // where the seek lands.
  EXPECT_NEAR(copies[1].Packets, 75 - 15, 2);
}

// ---- Errors ----------------------------------------------------------------------------

struct TErrorCase {
  const char* Name;
  QStringList Arguments;  // "%out" is the output
  QString Error;          // "%dir" is the test's folder
  // An optional step run on the engine after its arguments are applied and before it starts, for
  // settings that have no command-line switch.
  std::function<void(TConvertingFFmpeg&)> Prepare = {};
};

TEST_F(FFmpegSetupTest, SetUpFailuresGiveTheirTextsAndTouchNoFile) {
  const QString av = Fixture("av.mkv");
  // The case that reads a pass log uses "%dir" in both its argument and its expected text, because
  // the message quotes the full path.
  const std::vector<TErrorCase> cases = {
      {"no streams", {"-i", av, "-vn", "1", "-an", "1", "%out"}, "Output file #0 does not contain any stream"},
      {"too few maps", {"-i", av, "-map", "0:0", "%out"}, "Number of stream maps must match number of output streams"},
      {"a map to a missing stream", {"-i", av, "-map", "0:0", "-map", "0:7", "%out"}, "Could not find input stream #0.7"},
      {"a sync stream that is missing", {"-i", av, "-map", "0:0", "-map", "0:1:3.0", "%out"},
       "Could not find sync stream #3.0"},
      {"a map across kinds", {"-i", av, "-map", "0:1", "-map", "0:0", "%out"},
       "Codec type mismatch for mapping #0.1 (Audio) -> #0.0 (Video)"},
      {"no input stream of the kind", {"-i", Fixture("video.mkv"), "%out", "-acodec", "mp2", "-newaudio"},
       "Could not find input stream matching output stream #0.1 (Audio)"},
      {"copy with a preview", {"-i", av, "-vcodec", "copy", "%out"},
       "-vcodec copy and PostHooks are incompatible (frames are not decoded)",
       [](TConvertingFFmpeg& e) { e.SetPostHooks({phPreview}); }},
      {"copy with a custom hook", {"-i", av, "-vcodec", "copy", "%out"},
       "-vcodec copy and CustomHook are incompatible (frames are not decoded)",
       [](TConvertingFFmpeg& e) { e.SetOnCustomHook([](TCustomFFmpeg*, QImage&, int, int64_t, bool&, bool&) {}); }},
      {"copy with a volume", {"-i", av, "-acodec", "copy", "-vol", "512", "%out"},
       "-acodec copy and -vol are incompatible (frames are not decoded)"},
      {"an encoder that refuses its settings", {"-i", av, "-vcodec", "h263", "%out"},
       "Error while opening encoder for output stream #0.0 (Video) - maybe incorrect parameters such as bit_rate, "
       "rate, width or height. Please check error log message to find out more detail information."},
      {"a filter that does not exist", {"-i", av, "-vf", "nosuchfilter", "%out"}, "Error opening filters!"},
      {"a second pass without the first", {"-i", av, "-vcodec", "mpeg4", "-pass", "2", "-passlogfile", "%dir/none", "%out"},
       "Cannot read file: Error reading log file \"%dir/none-0.log\" for pass-2 encoding"},
      {"a header the muxer refuses", {"-i", av, "-vcodec", "wmv2", "%out"},
       "Could not write header for output file #0 (incorrect codec parameters ?)"},
  };
  for (const TErrorCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString output = Dir.File("failed.mp4");
    QFile::remove(output);
    QStringList args = c.Arguments;
    args.replaceInStrings("%out", output).replaceInStrings("%dir", Dir.Path().c_str());
    TConvertingFFmpeg engine;
    TLogCapture log;
    // Apply only parses and stores the arguments, so it is expected to succeed; each failure here
    // must come from StartConvert.
    ASSERT_EQ(engine.Apply(args), "");
    // Hooks are set after Apply, so they are in place by the time StartConvert runs.
    if (c.Prepare) c.Prepare(engine);
    engine.StartConvert(false);
    EXPECT_TRUE(engine.FatalException());
    // A set-up failure marks the engine as failed and not as finished.
    EXPECT_FALSE(engine.Finished());
    EXPECT_EQ(engine.FatalMessage(), QString(c.Error).replace("%dir", Dir.Path().c_str()));
    // The same text is also written to the log at the quiet level, so it shows even with the least
    // output.
    EXPECT_TRUE(log.Has(llQuiet, engine.FatalMessage()));
    // A file the run created and wrote nothing into is removed again.
    EXPECT_FALSE(QFile::exists(output));
  }
}

TEST_F(FFmpegSetupTest, AnExistingOutputIsReplacedOnlyWhenTheRunStarts) {
  const QString output = Dir.File("existing.mkv");
  WriteFile(output, "old contents");
  TConvertingFFmpeg failing;
  // As in the error table, the h263 encoder fails to open for this input, so the run stops during
  // set-up.
  ASSERT_EQ(failing.Apply({"-i", Fixture("av.mkv"), "-vcodec", "h263", output}), "");
  failing.StartConvert(false);
  ASSERT_TRUE(failing.FatalException());
  // The run failed before it created its files.
  QFile file(output);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The old bytes are still there: a failing set-up neither truncates nor replaces an existing
  // output.
  EXPECT_EQ(file.readAll(), "old contents");
  file.close();

  TConvertingFFmpeg working;
  // A run that succeeds replaces the file with a real conversion holding both streams.
  ASSERT_EQ(working.Convert({"-i", Fixture("av.mkv"), output}), "");
  const TMediaCheck check = CheckMedia(output);
  ASSERT_TRUE(check.Opened) << check.Error;
  EXPECT_EQ(check.Streams.size(), 2u);
}

TEST_F(FFmpegSetupTest, AnInputAddedAfterItsOutputIsNotOverwritten) {
  const QString input = Dir.File("input.mkv");
  ASSERT_TRUE(QFile::copy(Fixture("av.mkv"), input));
  const int64_t size = QFile(input).size();
  TConvertingFFmpeg engine;
  // Apply names input.mkv as the output; OpenInputFile then adds the same file as an input.
  ASSERT_EQ(engine.Apply({"-i", Fixture("av.mkv"), input}), "");
  ASSERT_TRUE(engine.OpenInputFile(input));
  engine.StartConvert(false);
  // The clash is found when the run starts; the file keeps its size and still opens as media.
  EXPECT_EQ(engine.FatalMessage(), "output file is the same as input file");
  EXPECT_EQ(QFile(input).size(), size);
  EXPECT_TRUE(CheckMedia(input).Opened);
}

// The run looks at every output before it makes one: an input added after
// its outputs, under another name than the second output's, stops the run
// with no file made or changed.
TEST_F(FFmpegSetupTest, AnInputAddedAfterItsOutputUnderAnotherNameStopsTheRun) {
  // TTwoNames makes clip.mkv reachable under a second name of the given kind. Each kind is tried
  // with the input added by either name and the output given by the other.
  for (TSecondName kind : AllSecondNames) {
    for (bool inputBySecond : {false, true}) {
      SCOPED_TRACE(std::string(SecondNameText(kind)) + (inputBySecond ? ", input by the second name" : ""));
      TTempDir dir;
      const TTwoNames names(dir, kind, Fixture("av.mkv"), "clip.mkv");
      // When this system cannot make such a second name, the helper notes a skip and the kind is
      // left.
      if (names.SkipNoted()) break;
      const QString folder = QString::fromStdString(dir.Path().string());
      // The input's bytes and the folder's file list are taken before the run and compared after
      // it, to show that nothing, first.mkv included, was made or changed.
      const QByteArray bytes = FileBytes(names.File());
      const QStringList files = FilesBelow(folder);
      TConvertingFFmpeg engine;
      // first.mkv is a harmless first output, so the clash sits in the second output and the run
      // must check every output before creating any.
      ASSERT_EQ(engine.Apply({"-i", Fixture("av.mkv"), "-vcodec", "mpeg4", dir.File("first.mkv"),
                              inputBySecond ? names.File() : names.Second()}),
                "");
      ASSERT_TRUE(engine.OpenInputFile(inputBySecond ? names.Second() : names.File())) << engine.LastErrMsg();
      engine.StartConvert(false);
      EXPECT_EQ(engine.FatalMessage(), "output file is the same as input file");
      EXPECT_EQ(FileBytes(names.File()), bytes);
      EXPECT_EQ(FilesBelow(folder), files);
    }
  }
}

// ---- Join -------------------------------------------------------------------------------

TEST_F(FFmpegSetupTest, JoinConvertsTheInputsOneAfterAnother) {
  const QString output = Dir.File("joined.mkv");
  TConvertingFFmpeg engine;
  // "-join" sends three inputs of about one second each into one output, and "-r 25" gives all
  // parts the same picture rate.
  ASSERT_EQ(engine.Apply({"-i", Fixture("av.mkv"), "-i", Fixture("ntsc.mkv"), "-i", Fixture("av.mkv"), "-join",
                          "-vcodec", "mpeg4", "-r", "25", output}),
            "");
  std::vector<int> files;
  // An interval of zero makes the engine report as often as it can, so each part's file index
  // shows up.
  engine.SetReportInterval(0);
  engine.SetOnProgress([&](TCustomFFmpeg*, int AFile, int, int, float, float, int64_t, int64_t, int64_t ATotal) {
    // Records each file index once, when it changes; the list ends with -1 from the last report,
    // which names no input.
    if (files.empty() || files.back() != AFile) files.push_back(AFile);
    // ATotal is the joined length in microseconds, about 3 s for the three parts.
    EXPECT_NEAR(static_cast<double>(ATotal), 3000000.0, 100000.0);
  });
  engine.StartConvert(false);
  ASSERT_FALSE(engine.FatalException()) << engine.FatalMessage();
  EXPECT_TRUE(engine.Finished());
  EXPECT_EQ(files, std::vector<int>({0, 1, 2, -1}));
  const TMediaCheck check = CheckMedia(output);
  ASSERT_TRUE(check.Opened) << check.Error;
  ASSERT_EQ(check.Streams.size(), 2u);
  EXPECT_EQ(check.DecodeErrors(), 0);
  // 75 pictures at 25 a second make the 3 s of the three parts.
  EXPECT_NEAR(check.Streams[0].Frames / 25.0, 3.0, 0.1);
  EXPECT_NEAR(check.Streams[0].End, 3.0, 0.1);
  // The sample count divided by the 44100 Hz rate gives the sound's length in seconds.
  EXPECT_NEAR(static_cast<double>(check.Streams[1].Samples) / 44100, 3.0, 0.1);
  // The tone goes on in every part.
  for (const double t : {0.5, 1.5, 2.5}) EXPECT_GT(check.Streams[1].PeakBetween(t, t + 0.2), 0.1) << t;
}

// ---- Two passes --------------------------------------------------------------------------

TEST_F(FFmpegSetupTest, TwoPassesShareTheirStatisticsFile) {
  for (const char* codec : {"mpeg4", "libx264"}) {
    SCOPED_TRACE(codec);
    // Each codec gets its own log prefix, so the mpeg4 and libx264 statistics never mix.
    const QString prefix = Dir.File(QString::fromLatin1(codec));
    TConvertingFFmpeg first, second;
    ASSERT_EQ(first.Convert({"-i", Fixture("video.mkv"), "-vcodec", codec, "-b", "200000", "-pass", "1", "-passlogfile",
                             prefix, Dir.File("first.mkv")}),
              "");
    // The first pass writes its statistics to prefix-0.log, the same name that the missing-log
    // error case quotes.
    EXPECT_GT(QFile(prefix + "-0.log").size(), 0);
    // The second pass, run by a separate engine, reads that file through the same prefix, with the
    // same bit rate.
    ASSERT_EQ(second.Convert({"-i", Fixture("video.mkv"), "-vcodec", codec, "-b", "200000", "-pass", "2",
                              "-passlogfile", prefix, Dir.File("second.mkv")}),
              "");
    const TMediaCheck check = CheckMedia(Dir.File("second.mkv"));
    ASSERT_TRUE(check.Opened);
    // All 25 pictures of video.mkv come out of the second pass.
    EXPECT_EQ(check.Streams[0].Frames, 25);
  }
}

// ---- Pictures -----------------------------------------------------------------------------

struct TPictureCase {
  const char* Name;
  QStringList Options;
  int Width, Height;
};

TEST_F(FFmpegSetupTest, FiltersCropAndScaleGiveTheEncoderItsSize) {
  // video.mkv is 160x120, as the "a filter" case shows. Crop takes 20 + 20 off the height (120 -
  // 40 = 80) and 8 off the width (160 - 8 = 152); a later -s scales the cropped picture.
  const std::vector<TPictureCase> cases = {
      {"scale", {"-s", "80x60"}, 80, 60},
      {"crop", {"-croptop", "20", "-cropbottom", "20", "-cropleft", "8"}, 152, 80},
      {"crop then scale", {"-croptop", "20", "-cropbottom", "20", "-s", "320x160"}, 320, 160},
      {"a filter", {"-vf", "hflip"}, 160, 120},
      {"a filter that resizes", {"-vf", "scale=100:50"}, 100, 50},
      {"a filter and a scale", {"-s", "80x60", "-vf", "hflip"}, 80, 60},
      {"a filter and a crop", {"-croptop", "20", "-cropbottom", "20", "-cropleft", "8", "-vf", "null"}, 152, 80},
      {"a filter, crop then scale", {"-croptop", "20", "-cropbottom", "20", "-s", "320x160", "-vf", "null"}, 320, 160},
      {"deinterlaced", {"-deinterlace", "1"}, 160, 120},
  };
  for (const TPictureCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString output = Dir.File("picture.mkv");
    QFile::remove(output);
    TConvertingFFmpeg engine;
    // The case's options go between the codec and the output name, so they apply to this output.
    ASSERT_EQ(engine.Convert(QStringList{"-i", Fixture("video.mkv"), "-vcodec", "mpeg4"} + c.Options + QStringList{output}), "");
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_EQ(check.Streams[0].Width, c.Width);
    EXPECT_EQ(check.Streams[0].Height, c.Height);
    // None of these options drops or adds a picture.
    EXPECT_EQ(check.Streams[0].Frames, 25);
    EXPECT_EQ(check.DecodeErrors(), 0);
  }
}

TEST_F(FFmpegSetupTest, CropTakesTheBandsOffTheInputInBothPaths) {
  // Bars move: compare the cropped pictures of the two paths with the input's middle.
  QImage pictures[2];
  // Crop runs once without a filter graph and once with a "null" filter, so that it goes through
  // the filter path.
  for (const bool filter : {false, true}) {
    const QString output = Dir.File(filter ? "filtered.mkv" : "direct.mkv");
    TConvertingFFmpeg engine;
    // Cropping 40 off the top and left of solid.mkv gives 120x80, so (60, 40) is the middle of the
    // cropped picture.
    QStringList args{"-i", Fixture("solid.mkv"), "-vcodec", "ffv1", "-croptop", "40", "-cropleft", "40"};
    if (filter) args << "-vf" << "null";
    ASSERT_EQ(engine.Convert(args << output), "");
    // pictures[0] holds the direct result and pictures[1] the filtered one.
    pictures[filter] = FirstPicture(output);
    ASSERT_FALSE(pictures[filter].isNull());
    EXPECT_EQ(pictures[filter].size(), QSize(120, 80));
  }
  const QColor direct = pictures[0].pixelColor(60, 40), filtered = pictures[1].pixelColor(60, 40);
  // Both paths must show the same colour within 4 per channel, so both crop the same bands.
  EXPECT_NEAR(direct.red(), filtered.red(), 4);
  EXPECT_NEAR(direct.green(), filtered.green(), 4);
  EXPECT_NEAR(direct.blue(), filtered.blue(), 4);
  // That colour must also match the expected values at that place within 8.
  EXPECT_NEAR(direct.red(), 0x20, 8);
  EXPECT_NEAR(direct.blue(), 0xA0, 8);
}

TEST_F(FFmpegSetupTest, VideoStatisticsHaveALinePerPicture) {
  const QString stats = Dir.File("vstats.log");
  TConvertingFFmpeg engine;
  // -vstats_file names the file for the per-picture statistics.
  ASSERT_EQ(engine.Convert({"-i", Fixture("video.mkv"), "-vcodec", "mpeg4", "-vstats_file", stats, Dir.File("out.avi")}), "");
  QFile file(stats);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Splitting on newlines leaves an empty piece after the final line, which the loop skips.
  const QList<QByteArray> lines = file.readAll().split('\n');
  int pictures = 0;
  for (const QByteArray& line : lines) {
    if (line.isEmpty()) continue;
    EXPECT_TRUE(line.startsWith("frame=")) << line.constData();
    EXPECT_TRUE(line.contains(" type= ")) << line.constData();
    ++pictures;
  }
  // One line for each of the 25 pictures.
  EXPECT_EQ(pictures, 25);
}

// ---- Settings that reach the libraries ----------------------------------------------------

TEST_F(FFmpegSetupTest, AStillPictureLoopsAsAnInput) {
  TMediaSpec spec;
  // A single solid picture saved as PNG serves as the still input.
  spec.Video = TVideoSpec{.Frames = 1, .Pattern = ppSolid};
  QString error;
  const QString still = Dir.File("still.png");
  ASSERT_TRUE(MakeMedia(still, spec, error)) << error;
  for (const bool loop : {false, true}) {
    SCOPED_TRACE(loop);
    const QString output = Dir.File(loop ? "looped.avi" : "once.avi");
    TConvertingFFmpeg engine;
    QStringList args;
    // -loop_input comes before -i because it applies to the input that follows it.
    if (loop) args << "-loop_input" << "1";
    ASSERT_EQ(engine.Convert(args << "-i" << still << "-r" << "25" << "-t" << "1" << "-vcodec" << "mpeg4" << output), "");
    // Without looping, the one picture gives one frame despite -t 1; looped at -r 25 for one
    // second, it gives 25.
    EXPECT_EQ(CheckMedia(output).Streams[0].Frames, loop ? 25 : 1);
  }
}

TEST_F(FFmpegSetupTest, AnAnimationLoopsAsTheOutputSays) {
  // Only a count of zero or more writes the looping extension; -1 writes none.
  for (const int loops : {-1, 0}) {
    SCOPED_TRACE(loops);
    const QString output = Dir.File("anim.gif");
    QFile::remove(output);
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Convert({"-i", Fixture("video.mkv"), "-s", "40x30", "-loop_output", QString::number(loops), output}), "");
    QFile file(output);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A looping GIF carries the application extension that says so.
    EXPECT_EQ(file.readAll().contains("NETSCAPE2.0"), loops >= 0);
  }
}

TEST_F(FFmpegSetupTest, MatricesReachTheEncoder) {
  QStringList values;
  // 64 values, 16 to 79, one for each entry of the 8x8 matrix.
  for (int i = 0; i < 64; ++i) values << QString::number(16 + i);
  TConvertingFFmpeg engine;
  // Apply alone sets up the output streams, so the encoder's context can be read before the run
  // starts.
  ASSERT_EQ(engine.Apply({"-i", Fixture("video.mkv"), "-vcodec", "mpeg2video", "-intra_matrix", values.join(','),
                          Dir.File("out.mpg")}),
            "");
  const AVCodecContext* codec = engine.OutputStreamCodec(0, 0);
  ASSERT_NE(codec, nullptr);
  ASSERT_NE(codec->intra_matrix, nullptr);
  // The first and last entries trace the values: 16 + 0 = 16 and 16 + 63 = 79.
  EXPECT_EQ(codec->intra_matrix[0], 16);
  EXPECT_EQ(codec->intra_matrix[63], 79);
  // Only the intra matrix was given, so the inter matrix stays unset.
  EXPECT_EQ(codec->inter_matrix, nullptr);
  // The run afterwards must succeed with the custom matrix, and its output must decode without
  // errors.
  engine.StartConvert(false);
  EXPECT_FALSE(engine.FatalException()) << engine.FatalMessage();
  EXPECT_EQ(CheckMedia(Dir.File("out.mpg")).DecodeErrors(), 0);
}

TEST_F(FFmpegSetupTest, BitstreamFiltersRunOnCopiedPackets) {
  // H.264 from Matroska into MPEG-TS needs its start codes back.
  const QString output = Dir.File("copied.ts");
  TConvertingFFmpeg engine;
  // h264_mp4toannexb rewrites each copied packet; "-an 1" leaves the sound out, so only the
  // picture stream is checked.
  ASSERT_EQ(engine.Convert({"-i", Fixture("av.mkv"), "-vcodec", "copy", "-vbsf", "h264_mp4toannexb", "-an", "1", output}), "");
  const TMediaCheck check = CheckMedia(output);
  ASSERT_TRUE(check.Opened) << check.Error;
  EXPECT_EQ(check.Streams[0].Codec, "h264");
  // All 25 packets pass through the filter and decode.
  EXPECT_EQ(check.Streams[0].Frames, 25);
  EXPECT_EQ(check.DecodeErrors(), 0);
}

TEST_F(FFmpegSetupTest, TimesThatGoBackAreMovedForwardForTheMuxer) {
  // Joined copies: the second part's sound starts with the encoder's priming
  // samples, before the end of the first part.
  TMediaSpec spec = {};
  // B-frames give the pictures decode times that come before their show times, and the AAC sound
  // begins with priming samples.
  spec.Video = TVideoSpec{.BFrames = 2};
  spec.Audio.push_back({.Codec = "aac"});
  const QString input = Dir.File("part.mp4"), output = Dir.File("joined.mkv");
  QString error;
  ASSERT_TRUE(MakeMedia(input, spec, error)) << error;
  TConvertingFFmpeg engine;
  TLogCapture log;
  // Both parts are the same file, copied in join mode, so the second part's times start over.
  ASSERT_EQ(engine.Convert({"-i", input, "-i", input, "-join", "-vcodec", "copy", "-acodec", "copy", output}), "");
  EXPECT_TRUE(engine.Finished());
  // The engine logs the times that go back and moves them forward instead of failing.
  EXPECT_TRUE(log.Contains("Non-increasing time stamp"));
  const TMediaCheck check = CheckMedia(output);
  ASSERT_TRUE(check.Opened) << check.Error;
  // 50 picture packets, 25 for each of the two parts, reach the output, and the sound ends at
  // about 2 s, twice one part.
  EXPECT_EQ(check.Streams[0].Packets, 50);
  EXPECT_NEAR(check.Streams[1].End, 2.0, 0.1);
}

}  // namespace
