// Real conversions with the engine: a table of generated inputs into the
// containers and codecs of the catalogue, reopened and decoded to the end;
// frame-rate conversion by duplicating and dropping; the limits that end a
// run early; volume and sound synchronisation; damaged inputs; two engines
// converting at once.
#include "engine/FFmpeg.h"
#include "MediaCheck.h"
#include "MkMedia.h"
#include "TestEngine.h"
#include "TestFixtures.h"
#include "TestSupport.h"
#include "TestWait.h"

#include <QFile>

#include <atomic>
#include <cmath>
#include <future>
#include <thread>

namespace {

// What one output stream must be.
struct TExpected {
  int Type;
  const char* Codec;
  int Width = 0, Height = 0;
  double FrameRate = 0;
  int SampleRate = 0, Channels = 0;
};

struct TConversion {
  const char* Name;
  const char* Input;
  const char* Output;
  QStringList Options;
  std::vector<TExpected> Streams;
  double Duration = 1.0;
  int64_t SizeMultiple = 0;  // the file size is a multiple of it (MPEG program stream packs)
};

void PrintTo(const TConversion& AConversion, std::ostream* AOut) { *AOut << AConversion.Name; }

constexpr int V = AVMEDIA_TYPE_VIDEO, A = AVMEDIA_TYPE_AUDIO, S = AVMEDIA_TYPE_SUBTITLE;

const TConversion Conversions[] = {
    {"mp4_x264_aac", "av.mkv", "out.mp4", {"-vcodec", "libx264", "-acodec", "libfaac", "-s", "320x240", "-b", "300000"},
     {{V, "h264", 320, 240, 25}, {A, "aac", 0, 0, 0, 44100, 2}}},
    {"avi_xvid_mp3", "av.mkv", "out.avi", {"-vcodec", "libxvid", "-vtag", "XVID", "-acodec", "libmp3lame"},
     {{V, "mpeg4", 160, 120, 25}, {A, "mp3", 0, 0, 0, 44100, 2}}},
    {"avi_mpeg4_ntsc_rate", "av.mkv", "out.avi", {"-vcodec", "mpeg4", "-r", "30000/1001", "-ar", "22050"},
     {{V, "mpeg4", 160, 120, 30000.0 / 1001}, {A, "mp3", 0, 0, 0, 22050, 2}}},
    {"vcd", "av.mkv", "out.mpg", {"-target", "pal-vcd"},
     {{V, "mpeg1video", 352, 288, 25}, {A, "mp2", 0, 0, 0, 44100, 2}}, 1.0, 2324},
    {"svcd", "av.mkv", "out.mpg", {"-target", "ntsc-svcd"},
     {{V, "mpeg2video", 480, 480, 30000.0 / 1001}, {A, "mp2", 0, 0, 0, 44100, 2}}, 1.0, 2324},
    {"dvd", "av.mkv", "out.vob", {"-target", "pal-dvd"},
     {{V, "mpeg2video", 720, 576, 25}, {A, "ac3", 0, 0, 0, 48000, 2}}, 1.0, 2048},
    {"wmv", "av.mkv", "out.wmv", {"-vcodec", "wmv2", "-acodec", "wmav2"},
     {{V, "wmv2", 160, 120, 25}, {A, "wmav2", 0, 0, 0, 44100, 2}}},
    {"flv", "av.mkv", "out.flv", {"-ar", "22050"}, {{V, "flv1", 160, 120, 25}, {A, "mp3", 0, 0, 0, 22050, 2}}},
    {"3gp_h263_amr", "av.mkv", "out.3gp", {"-vcodec", "h263", "-s", "176x144", "-acodec", "libamr_nb", "-ar", "8000", "-ac", "1"},
     {{V, "h263", 176, 144, 25}, {A, "amr_nb", 0, 0, 0, 8000, 1}}},
    {"mkv", "av.mkv", "out.mkv", {}, {{V, "h264", 160, 120, 25}, {A, "vorbis", 0, 0, 0, 44100, 2}}},
    {"mov", "av.mkv", "out.mov", {}, {{V, "h264", 160, 120, 25}, {A, "aac", 0, 0, 0, 44100, 2}}},
    {"mp3", "av.mkv", "out.mp3", {}, {{A, "mp3", 0, 0, 0, 44100, 2}}},
    {"wav", "av.mkv", "out.wav", {}, {{A, "pcm_s16le", 0, 0, 0, 44100, 2}}},
    {"ogg", "av.mkv", "out.ogg", {"-vn", "1"}, {{A, "vorbis", 0, 0, 0, 44100, 2}}},
    {"ac3", "av.mkv", "out.ac3", {}, {{A, "ac3", 0, 0, 0, 44100, 2}}},
    {"flac", "av.mkv", "out.flac", {}, {{A, "flac", 0, 0, 0, 44100, 2}}},
    {"aac", "av.mkv", "out.aac", {}, {{A, "aac", 0, 0, 0, 44100, 2}}},
    {"amr", "av.mkv", "out.amr", {"-ar", "8000", "-ac", "1"}, {{A, "amr_nb", 0, 0, 0, 8000, 1}}},
    {"video_only", "video.mkv", "out.mp4", {}, {{V, "h264", 160, 120, 25}}},
    {"audio_only", "audio.wav", "out.mp3", {"-ab", "64000"}, {{A, "mp3", 0, 0, 0, 44100, 2}}},
    {"ntsc_input", "ntsc.mkv", "out.avi", {"-vcodec", "mpeg4"},
     {{V, "mpeg4", 160, 120, 30000.0 / 1001}, {A, "mp3", 0, 0, 0, 44100, 2}}},
    {"odd_size", "odd.avi", "out.mkv", {"-vcodec", "mpeg4"}, {{V, "mpeg4", 161, 121, 25}, {A, "vorbis", 0, 0, 0, 44100, 2}}},
    {"odd_size_scaled", "odd.avi", "out.mp4", {"-s", "320x240"}, {{V, "h264", 320, 240, 25}, {A, "aac", 0, 0, 0, 44100, 2}}},
    {"mono_8k_up", "mono8k.wav", "out.mp3", {"-ar", "44100", "-ac", "2"}, {{A, "mp3", 0, 0, 0, 44100, 2}}},
    {"surround_down", "surround.mkv", "out.m4a", {"-ac", "2"}, {{A, "aac", 0, 0, 0, 48000, 2}}},
    {"surround_kept", "surround.mkv", "out.ac3", {}, {{A, "ac3", 0, 0, 0, 48000, 6}}},
    {"subtitles_mkv", "subtitles.mkv", "out.mkv", {},
     {{V, "h264", 160, 120, 25}, {A, "vorbis", 0, 0, 0, 44100, 2}, {S, "ass"}}},
    {"subtitles_mp4", "subtitles.mkv", "out.mp4", {"-scodec", "mov_text"},
     {{V, "h264", 160, 120, 25}, {A, "aac", 0, 0, 0, 44100, 2}, {S, "mov_text"}}},
};

class FFmpegConversionTable : public testing::TestWithParam<TConversion> {
protected:
  void SetUp() override { LoadMediaLibraries(); }
  TTempDir Dir;
};

TEST_P(FFmpegConversionTable, ConvertsIntoRightStreamsThatDecode) {
  const TConversion& c = GetParam();
  const QString output = Dir.File(QString::fromLatin1(c.Output));
  TConvertingFFmpeg engine;
  ASSERT_EQ(engine.Convert(QStringList{"-i", Fixture(c.Input)} + c.Options + QStringList{output}), "");
  EXPECT_TRUE(engine.Finished());

  const TMediaCheck check = CheckMedia(output);
  ASSERT_TRUE(check.Opened) << check.Error;
  EXPECT_EQ(check.DecodeErrors(), 0);
  // By kind: a demuxer may list the streams in another order (FLV), and a
  // muxer may add its own data streams (the DVD navigation packets).
  std::vector<const TStreamCheck*> streams;
  for (const int type : {V, A, S})
    for (const TStreamCheck* s : check.OfType(type)) streams.push_back(s);
  ASSERT_EQ(streams.size(), c.Streams.size());
  for (size_t i = 0; i < c.Streams.size(); ++i) {
    SCOPED_TRACE(i);
    const TExpected& e = c.Streams[i];
    const TStreamCheck& s = *streams[i];
    EXPECT_EQ(s.Type, e.Type);
    EXPECT_EQ(s.Codec, e.Codec);
    EXPECT_GT(s.Frames, 0);
    if (e.Type == V) {
      EXPECT_EQ(s.Width, e.Width);
      EXPECT_EQ(s.Height, e.Height);
      EXPECT_NEAR(s.FrameRate, e.FrameRate, 0.01);
      // Within one frame of the input's length.
      EXPECT_NEAR(s.Frames / e.FrameRate, c.Duration, 1.01 / e.FrameRate);
    } else if (e.Type == A) {
      EXPECT_EQ(s.SampleRate, e.SampleRate);
      EXPECT_EQ(s.Channels, e.Channels);
      // Sound codecs work in frames of up to 2048 samples and may add one at each end.
      EXPECT_NEAR(static_cast<double>(s.Samples) / s.SampleRate, c.Duration, 2 * 2048.0 / s.SampleRate + 0.001);
      EXPECT_GT(s.PeakBetween(0.1, c.Duration - 0.1), 0.1) << "the tone is there";
    }
  }
  if (c.SizeMultiple) {
    EXPECT_EQ(check.FileSize % c.SizeMultiple, 0) << check.FileSize;
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, FFmpegConversionTable, testing::ValuesIn(Conversions),
                         [](const testing::TestParamInfo<TConversion>& AInfo) { return AInfo.param.Name; });

class FFmpegConvertTest : public testing::Test {
protected:
  void SetUp() override { LoadMediaLibraries(); }
  TTempDir Dir;
};

// ---- Frame rates ---------------------------------------------------------------------

struct TRateCase {
  const char* Name;
  QStringList Options;  // before the input / before the output
  QStringList OutputOptions;
  const char* Output;
  int Frames;  // of the output, give or take one
  int Duplicated, Dropped;
};

TEST_F(FFmpegConvertTest, FrameRatesDuplicateAndDropByTheThresholds) {
  // video.mkv: 25 pictures a second for 1 s; "itsscale" stretches its times.
  // A picture is repeated once it is more than 1.1 slots behind, so the
  // first repeat comes with the third picture and the last picture has none.
  const std::vector<TRateCase> cases = {
      {"same rate", {}, {}, "out.avi", 25, 0, 0},
      {"twice the rate", {}, {"-r", "50"}, "out.avi", 48, 23, 0},
      {"half the rate", {}, {"-r", "12.5"}, "out.avi", 13, 0, 12},
      {"pictures two slots apart", {"-itsscale", "0:2"}, {"-r", "25"}, "out.avi", 48, 23, 0},
      {"pictures half a slot apart", {"-itsscale", "0:0.5"}, {"-r", "25"}, "out.avi", 13, 0, 12},
      {"variable rate keeps the pictures", {"-itsscale", "0:2"}, {"-r", "25"}, "out.mkv", 25, 0, 0},
      {"vsync 2 drops early pictures", {"-itsscale", "0:0.5"}, {"-r", "25", "-vsync", "2"}, "out.avi", 13, 0, 12},
      {"vsync 0 passes every picture", {"-itsscale", "0:0.5"}, {"-r", "25", "-vsync", "0"}, "out.avi", 25, 0, 0},
  };
  for (const TRateCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TConvertingFFmpeg engine;
    const QString output = Dir.File(QString::fromLatin1(c.Output));
    QFile::remove(output);
    ASSERT_EQ(engine.Convert(c.Options + QStringList{"-i", Fixture("video.mkv"), "-vcodec", "mpeg4"} + c.OutputOptions +
                             QStringList{output}),
              "");
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_NEAR(check.Streams[0].Frames, c.Frames, 1);
    EXPECT_NEAR(engine.Duplicated(), c.Duplicated, 1);
    EXPECT_NEAR(engine.Dropped(), c.Dropped, 1);
  }
}

// ---- Limits and stop ----------------------------------------------------------------

struct TLimitCase {
  const char* Name;
  QStringList Options;
  double Duration;  // of the output's video, seconds
  bool SoundToo;    // the sound has that length too
};

TEST_F(FFmpegConvertTest, LimitsEndTheRunWithACompleteFile) {
  const std::vector<TLimitCase> cases = {
      {"duration", {"-t", "1.2"}, 1.2, true},
      {"start", {"-ss", "2"}, 1.0, true},
      {"video frames", {"-vframes", "10"}, 0.4, false},
  };
  for (const TLimitCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TConvertingFFmpeg engine;
    const QString output = Dir.File(QStringLiteral("limit.mkv"));
    ASSERT_EQ(engine.Convert(QStringList{"-i", Fixture("long.mkv")} + c.Options + QStringList{output}), "");
    EXPECT_TRUE(engine.Finished());
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_EQ(check.DecodeErrors(), 0);
    EXPECT_NEAR(check.Streams[0].Frames / 25.0, c.Duration, 0.041);
    if (c.SoundToo) {
      EXPECT_NEAR(static_cast<double>(check.Streams[1].Samples) / 44100, c.Duration, 0.1);
    }
  }
}

TEST_F(FFmpegConvertTest, AFileSizeLimitStopsAtTheFirstRoundPastIt) {
  const QString full = Dir.File("full.avi"), limited = Dir.File("limited.avi");
  TConvertingFFmpeg whole, part;
  ASSERT_EQ(whole.Convert({"-i", Fixture("long.mkv"), "-vcodec", "mpeg4", full}), "");
  const int64_t fullSize = QFile(full).size();
  ASSERT_EQ(part.Convert({"-i", Fixture("long.mkv"), "-vcodec", "mpeg4", "-fs", QString::number(fullSize / 3), limited}), "");
  EXPECT_TRUE(part.Finished());
  const TMediaCheck check = CheckMedia(limited);
  ASSERT_TRUE(check.Opened) << check.Error;
  EXPECT_EQ(check.DecodeErrors(), 0);
  EXPECT_GT(check.FileSize, fullSize / 3);
  EXPECT_LT(check.FileSize, fullSize * 2 / 3);
}

TEST_F(FFmpegConvertTest, StopEndsAThreadedRunWithACompleteFile) {
  const QString output = Dir.File("stopped.mkv");
  TConvertingFFmpeg engine;
  ASSERT_EQ(engine.Apply({"-i", Fixture("long.mkv"), output}), "");
  engine.SetReportInterval(0);
  std::atomic<int> reports{0};
  std::atomic<bool> done{false};
  engine.SetOnProgress([&](TCustomFFmpeg* ASender, int, int, int, float, float, int64_t, int64_t ADuration, int64_t) {
    // A stop from the conversion's own thread, once a second of it is done.
    if (++reports > 0 && ADuration >= 1000000 && !done.exchange(true)) ASender->Stop(false);
  });
  std::promise<void> ended;
  engine.SetOnTerminate([&](TCustomFFmpeg*) { ended.set_value(); });
  ASSERT_TRUE(engine.StartConvert(true));
  ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
  EXPECT_FALSE(engine.Finished());
  EXPECT_FALSE(engine.FatalException()) << engine.FatalMessage();
  const TMediaCheck check = CheckMedia(output);
  ASSERT_TRUE(check.Opened) << check.Error;
  EXPECT_EQ(check.DecodeErrors(), 0);
  EXPECT_GT(check.Streams[0].Frames, 10);
  EXPECT_LT(check.Streams[0].Frames, 75);
}

TEST_F(FFmpegConvertTest, APausedRunMakesNoProgressUntilResumed) {
  const QString output = Dir.File("paused.mkv");
  TConvertingFFmpeg engine;
  ASSERT_EQ(engine.Apply({"-i", Fixture("long.mkv"), output}), "");
  engine.SetReportInterval(0);
  std::atomic<int> reports{0};
  std::promise<void> firstReport, ended;
  engine.SetOnProgress([&](TCustomFFmpeg*, int, int, int, float, float, int64_t, int64_t, int64_t) {
    if (reports++ == 0) firstReport.set_value();
  });
  engine.SetOnTerminate([&](TCustomFFmpeg*) { ended.set_value(); });
  engine.Pause();  // no run yet: nothing to pause
  EXPECT_FALSE(engine.Paused());
  ASSERT_TRUE(engine.StartConvert(true));
  ASSERT_EQ(firstReport.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  engine.Pause();
  EXPECT_TRUE(engine.Paused());
  // The worker stops at its next safe point; from then on the count stays.
  ASSERT_TRUE(WaitUntil([&] { return engine.Parked(); }));
  const int paused = reports;
  HoldStill(std::chrono::milliseconds(200));
  EXPECT_EQ(reports, paused);
  EXPECT_TRUE(engine.Parked());
  engine.Resume();
  ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
  EXPECT_TRUE(engine.Finished());
  EXPECT_GT(reports, paused);
  EXPECT_EQ(CheckMedia(output).Streams[0].Frames, 75);
}

// ---- Sound ----------------------------------------------------------------------------

TEST_F(FFmpegConvertTest, VolumeScalesAndClipsWholeSamples) {
  struct TVolume {
    const char* Input;
    int Volume;
    double Factor;
  };
  // The tone's peak, as mkmedia makes it.
  const double wavPeak = CheckMedia(Fixture("audio.wav")).Streams[0].PeakBetween(0, 1);
  const double floatPeak = CheckMedia(Fixture("float.mp4")).Streams[0].PeakBetween(0.1, 0.9);
  ASSERT_GT(wavPeak, 0.3);
  for (const TVolume& v : {TVolume{"audio.wav", 128, 0.5}, TVolume{"float.mp4", 128, 0.5},
                           TVolume{"audio.wav", 512, 2.0}, TVolume{"audio.wav", 1024, 4.0}}) {
    SCOPED_TRACE(std::string(v.Input) + " " + std::to_string(v.Volume));
    const QString output = Dir.File("volume.wav");
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Convert({"-i", Fixture(v.Input), "-vol", QString::number(v.Volume), output}), "");
    const TStreamCheck s = CheckMedia(output).Streams[0];
    const double in = QByteArray(v.Input) == "float.mp4" ? floatPeak : wavPeak;
    const double expected = std::min(in * v.Factor, 32767.0 / 32768);
    EXPECT_NEAR(s.PeakBetween(0.1, 0.9), expected, 0.02);
  }
}

TEST_F(FFmpegConvertTest, AudioSyncFillsALateStartWithSilenceOnce) {
  for (const bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "async 1" : "no sync");
    const QString output = Dir.File("late.mkv");
    QFile::remove(output);
    TConvertingFFmpeg engine;
    TLogCapture log;
    QStringList args{"-i", Fixture("video.mkv"), "-itsoffset", "0.5", "-i", Fixture("audio.wav"), "-v", "3"};
    if (sync) args << "-async" << "1";
    ASSERT_EQ(engine.Convert(args << output), "");
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    ASSERT_EQ(check.Streams.size(), 2u);
    const TStreamCheck& audio = check.Streams[1];
    if (sync) {
      EXPECT_NEAR(audio.Start, 0.0, 0.03);
      EXPECT_LT(audio.PeakBetween(0.0, 0.45), 0.01);
      EXPECT_GT(audio.PeakBetween(0.6, 1.4), 0.1);
      int added = 0;
      for (const auto& [level, text] : log.Lines()) added += text.startsWith("adding ") && text.endsWith(" audio samples of silence");
      EXPECT_EQ(added, 1);
    } else {
      EXPECT_NEAR(audio.Start, 0.5, 0.03);
    }
  }
}

// ---- The x264 presets -----------------------------------------------------------------

TEST_F(FFmpegConvertTest, APresetReachesTheEncoder) {
  // libx264 writes its settings into the stream.
  const auto settings = [&](const QStringList& AOptions) {
    const QString output = Dir.File("preset.mp4");
    TConvertingFFmpeg engine;
    EXPECT_EQ(engine.Convert(QStringList{"-i", Fixture("video.mkv"), "-vcodec", "libx264"} + AOptions + QStringList{output}), "");
    QFile file(output);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const qsizetype at = bytes.indexOf("options: ");
    return at < 0 ? QByteArray() : bytes.mid(at, bytes.indexOf('\0', at) - at);
  };
  const QByteArray fast = settings({"-vpre", "ultrafast"});
  EXPECT_TRUE(fast.contains(" subme=0 ")) << fast.constData();
  EXPECT_TRUE(fast.contains(" bframes=0 ")) << fast.constData();
  EXPECT_TRUE(fast.contains("cabac=0")) << fast.constData();
  const QByteArray plain = settings({});
  EXPECT_FALSE(plain.contains(" subme=0 ")) << plain.constData();
}

// ---- Bad input ------------------------------------------------------------------------

TEST_F(FFmpegConvertTest, DamagedInputsEndWithATextOrACompleteFile) {
  QFile file(Fixture("long.mkv"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray original = file.readAll();
  int finished = 0;
  for (const TDamageKind kind : {dkTruncate, dkFlipBytes, dkZeroBlock, dkAppendGarbage}) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(std::to_string(kind) + "/" + std::to_string(seed));
      QByteArray bytes = original;
      DamageBytes(bytes, kind, seed);
      const QString input = Dir.File("damaged.mkv"), output = Dir.File("from-damaged.avi");
      WriteFile(input, bytes);
      QFile::remove(output);
      TConvertingFFmpeg engine;
      const QString failure = engine.Convert({"-i", input, "-vcodec", "mpeg4", output});
      if (!failure.isEmpty()) {
        EXPECT_FALSE(engine.Finished());
        continue;
      }
      EXPECT_TRUE(engine.Finished());
      ++finished;
      const TMediaCheck check = CheckMedia(output);
      EXPECT_TRUE(check.Opened) << check.Error;
    }
  }
  EXPECT_GT(finished, 6);
}

TEST_F(FFmpegConvertTest, RandomBytesAreRefusedWithTheLibrarysText) {
  const QString input = Dir.File("noise.mp4");
  QByteArray bytes(65536, '\0');
  DamageBytes(bytes, dkAppendGarbage, 7);
  WriteFile(input, bytes.mid(65536));
  TConvertingFFmpeg engine;
  EXPECT_EQ(engine.Convert({"-i", input, Dir.File("out.mp4")}), input + ": Invalid data found when processing input");
  EXPECT_FALSE(QFile::exists(Dir.File("out.mp4")));
}

// ---- Threads --------------------------------------------------------------------------

TEST_F(FFmpegConvertTest, TwoEnginesConvertAtOnce) {
  TConvertingFFmpeg first, second;
  ASSERT_EQ(first.Apply({"-i", Fixture("av.mkv"), Dir.File("first.mp4")}), "");
  ASSERT_EQ(second.Apply({"-i", Fixture("av.mkv"), "-vcodec", "mpeg4", "-acodec", "mp2", Dir.File("second.avi")}), "");
  std::atomic<int> ended{0};
  for (TConvertingFFmpeg* engine : {&first, &second}) engine->SetOnTerminate([&](TCustomFFmpeg*) { ++ended; });
  ASSERT_TRUE(first.StartConvert(true));
  ASSERT_TRUE(second.StartConvert(true));
  ASSERT_TRUE(WaitUntil([&] { return ended == 2; }));
  for (TConvertingFFmpeg* engine : {&first, &second}) {
    EXPECT_FALSE(engine->FatalException()) << engine->FatalMessage();
    EXPECT_TRUE(engine->Finished());
  }
  for (const char* name : {"first.mp4", "second.avi"}) {
    const TMediaCheck check = CheckMedia(Dir.File(name));
    ASSERT_TRUE(check.Opened) << name;
    EXPECT_EQ(check.DecodeErrors(), 0) << name;
    EXPECT_EQ(check.Streams.size(), 2u) << name;
  }
}

}  // namespace
