// The probe against generated files: records, information text, bad input and
// frame access.
#include "ChildProcess.h"
#include "probe/AVProbe.h"
#include "ClipCache.h"
#include "LogCapture.h"
#include "MkMedia.h"
#include "runtime/FFUtils.h"
#include "runtime/MyUtils.h"
#include "TestSupport.h"
#include "runtime/UnicodeProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStringList>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <vector>

namespace {

// Fills only the codec, the key-frame interval (GopSize) and the B-frame count. Other TVideoSpec
// fields keep their defaults, and tests set them afterwards where they matter (Frames, Width,
// Height, Pattern, Colour).
TVideoSpec Video(const QString& ACodec, int AGop = 12, int ABFrames = -1) {
  TVideoSpec v;
  v.Codec = ACodec;
  v.GopSize = AGop;
  v.BFrames = ABFrames;
  return v;
}

// Fills codec, rate, channel count and language. The language (e.g. "eng") is what the stream
// records and info lines later show in parentheses.
TAudioSpec Audio(const QString& ACodec, int ARate = 44100, int AChannels = 2, const QString& ALanguage = {}) {
  TAudioSpec a;
  a.Codec = ACodec;
  a.SampleRate = ARate;
  a.Channels = AChannels;
  a.Language = ALanguage;
  return a;
}

// An empty AVideo makes an audio-only file, and an empty AAudio makes a video-only one. ATags
// become the container's metadata (title, date, creation_time, ...).
TMediaSpec Spec(double ADuration, std::optional<TVideoSpec> AVideo, std::vector<TAudioSpec> AAudio,
                TMediaTags ATags = {}) {
  TMediaSpec s;
  s.Duration = ADuration;
  s.Video = std::move(AVideo);
  s.Audio = std::move(AAudio);
  s.Tags = std::move(ATags);
  return s;
}

// Splits the probe's text into lines. Every line is expected to end in CR LF, so the split leaves
// an empty last piece, which takeLast checks and drops. For example, "a\r\nb\r\n" gives {"a", "b",
// ""} and returns {"a", "b"}.
QStringList Lines(const QString& AText) {
  QStringList lines = AText.split("\r\n");
  EXPECT_EQ(lines.takeLast(), QString()) << "every line ends in CR LF";
  return lines;
}

// Shared fixture: each test gets its own fixture object, so Probe starts with no file and Log
// holds only that test's messages.
class AVProbeTest : public testing::Test {
protected:
  // Runs once for the suite. TZ=UTC makes a creation_time such as 03:04:05Z show unchanged in the
  // info text; only TimeStampInSummerAndWinter changes the zone, and only inside its own scope.
  static void SetUpTestSuite() {
    LoadMediaLibraries();
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // Collects the program's log lines during the test, so Has/Contains can check which messages
  // were logged and at what level.
  TLogCapture Log;
  TAVProbe Probe;
};

// ---------------------------------------------------------------------------
// Records of each kind of file

struct TRecordCase {
  const char* Name;
  std::function<TMediaSpec()> Make;
  const char* FormatName;
  int Streams, Videos, Audios, Subtitles;
  int FirstVideo, FirstAudio, FirstSubtitle;
  const char* VideoCodec;  // start of the first video stream's codec name
  const char* AudioCodec;
  // Expected duration in microseconds, matched within 60 ms. Zero skips the duration check (the
  // MPEG program stream, the MP3 and the PNG rows).
  int64_t DurationUS;
};

// Lets gtest show a failing case by its file name instead of dumping the struct's bytes.
void PrintTo(const TRecordCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class AVProbeRecords : public AVProbeTest, public testing::WithParamInterface<TRecordCase> {};

TEST_P(AVProbeRecords, DescribesStreamsAndContainer) {
  const TRecordCase& c = GetParam();
  // The clip is generated from the row's spec under its name. Other tests reuse the same name with
  // RecordCases[n].Make(), so the same file is meant.
  const QString file = CachedClip(c.Name, c.Make());
  ASSERT_TRUE(Probe.LoadFile(file)) << Probe.LastErrMsg();

  EXPECT_EQ(Probe.FormatName(), c.FormatName);
  EXPECT_EQ(Probe.FileName(), file);
  EXPECT_EQ(Probe.FileSize(), QFile(file).size());
  EXPECT_EQ(Probe.StreamCount(), c.Streams);
  EXPECT_EQ(Probe.VideoStreamCount(), c.Videos);
  EXPECT_EQ(Probe.AudioStreamCount(), c.Audios);
  EXPECT_EQ(Probe.SubtitleStreamCount(), c.Subtitles);
  EXPECT_EQ(Probe.FirstVideoStreamIndex(), c.FirstVideo);
  EXPECT_EQ(Probe.FirstAudioStreamIndex(), c.FirstAudio);
  EXPECT_EQ(Probe.FirstSubtitleStreamIndex(), c.FirstSubtitle);
  // Only checked to be non-negative, since how many programs a demuxer reports differs between
  // containers.
  EXPECT_EQ(Probe.ProgramCount() >= 0, true);

  const TFileStreamInfo info = Probe.FileStreamInfo();
  // 60000 µs of slack absorbs encoder padding and rounding of the container's duration. For
  // example, a 1000000 µs WAV passes with anything from 940000 to 1060000.
  if (c.DurationUS > 0) {
    EXPECT_NEAR(static_cast<double>(info.Duration), static_cast<double>(c.DurationUS), 60000);
  }

  const TVideoStreamInfo video = Probe.FirstVideoStreamInfo();
  // With no video stream, FirstVideoStreamInfo fails. It sets the message, logs it at error level,
  // and leaves every numeric field at -1.
  if (c.FirstVideo >= 0) {
    EXPECT_TRUE(video.CodecName.startsWith(c.VideoCodec)) << video.CodecName;
    EXPECT_EQ(video.Width, 160);
    EXPECT_EQ(video.Height, 120);
    EXPECT_GE(video.PixFmt, 0);
  } else {
    EXPECT_EQ(Probe.LastErrMsg(), "no video stream.");
    EXPECT_TRUE(Log.Has(llError, "no video stream."));
    EXPECT_EQ(video.Width, -1);
    EXPECT_EQ(video.AspectRatio, -1.0f);
    EXPECT_EQ(video.FrameRate.num, -1);
  }
  const TAudioStreamInfo audio = Probe.FirstAudioStreamInfo();
  // The audio record follows the same pattern as the video one: without an audio stream the
  // message is "no audio stream." and the channel count is -1.
  if (c.FirstAudio >= 0) {
    EXPECT_TRUE(audio.CodecName.startsWith(c.AudioCodec)) << audio.CodecName;
    EXPECT_GT(audio.SampleRate, 0);
    EXPECT_GT(audio.Channels, 0);
  } else {
    EXPECT_EQ(Probe.LastErrMsg(), "no audio stream.");
    EXPECT_EQ(audio.Channels, -1);
  }
}

// The row order is relied on: other tests pick rows by position (0 pcm16.wav, 2 h264.mp4, 4
// mpeg2.mpg, 7 still.png, 8 two-audio-subtitle.mkv). Inserting or moving a row changes what those
// tests load.
const TRecordCase RecordCases[] = {
    {"pcm16.wav", [] { return Spec(1, {}, {Audio("pcm_s16le")}); }, "wav", 1, 0, 1, 0, -1, 0, -1, "", "pcm_s16le", 1000000},
    {"pcm8.wav", [] { return Spec(0.5, {}, {Audio("pcm_u8", 8000, 1)}); }, "wav", 1, 0, 1, 0, -1, 0, -1, "", "pcm_u8", 500000},
    {"h264.mp4", [] { return Spec(1, Video("libx264"), {Audio("aac")}); }, "mov,mp4,m4a,3gp,3g2,mj2", 2, 1, 1, 0, 0, 1, -1,
     "h264(H.264", "aac(AAC", 1000000},
    {"mpeg4.avi", [] { return Spec(1, Video("mpeg4"), {Audio("libmp3lame")}); }, "avi", 2, 1, 1, 0, 0, 1, -1, "mpeg4(MPEG-4",
     "mp3", 1000000},
    {"mpeg2.mpg", [] { return Spec(1, Video("mpeg2video"), {Audio("mp2")}); }, "mpeg", 2, 1, 1, 0, 0, 1, -1, "mpeg2video",
     "mp2", 0},
    {"video-only.mkv", [] { return Spec(1, Video("mpeg4"), {}); }, "matroska,webm", 1, 1, 0, 0, 0, -1, -1, "mpeg4", "", 1000000},
    {"audio-only.mp3", [] { return Spec(1, {}, {Audio("libmp3lame")}); }, "mp3", 1, 0, 1, 0, -1, 0, -1, "", "mp3", 0},
    {"still.png",
     [] {
       // 0.04 s is one frame at the 25 fps that the still's info line shows ("25 fps, 25 tbr").
       TMediaSpec s = Spec(0.04, Video("png"), {});
       return s;
     },
     "png_pipe", 1, 1, 0, 0, 0, -1, -1, "png(PNG", "", 0},
    {"two-audio-subtitle.mkv",
     [] {
       // Stream order is video 0, the two audios 1 and 2, then the subtitle 3, which is why
       // FirstSubtitle is 3. The first audio (vorbis, eng, 44100 Hz, stereo) is the one
       // FirstAudioStreamInfo reports.
       TMediaSpec s = Spec(1, Video("mpeg4"), {Audio("libvorbis", 44100, 2, "eng"), Audio("aac", 48000, 1, "fre")});
       TSubtitleSpec sub;
       sub.Codec = "subrip";
       sub.Language = "chi";
       s.Subtitles.push_back(sub);
       return s;
     },
     "matroska,webm", 4, 1, 2, 1, 0, 1, 3, "mpeg4", "vorbis", 1000000},
};

// gtest parameter names may hold only letters, digits and underscores, so every other character
// becomes "_" ("pcm16.wav" becomes "pcm16_wav").
INSTANTIATE_TEST_SUITE_P(Files, AVProbeRecords, testing::ValuesIn(RecordCases),
                         [](const testing::TestParamInfo<TRecordCase>& AInfo) {
                           std::string name = AInfo.param.Name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// Row 8's spec, so CachedClip gets the same name and spec as the parameterised case above.
TEST_F(AVProbeTest, TwoAudioStreamsAndSubtitleRecords) {
  const QString file = CachedClip("two-audio-subtitle.mkv", RecordCases[8].Make());
  ASSERT_TRUE(Probe.LoadFile(file));
  const TAudioStreamInfo audio = Probe.FirstAudioStreamInfo();
  EXPECT_EQ(audio.Language, "eng");
  EXPECT_EQ(audio.SampleRate, 44100);
  EXPECT_EQ(audio.Channels, 2);
  const TSubtitleStreamInfo sub = Probe.FirstSubtitleStreamInfo();
  EXPECT_EQ(sub.Language, "chi");
  EXPECT_TRUE(sub.CodecName.endsWith("(SubRip subtitle)")) << sub.CodecName;
  // Stream indexes run 0 to 3 here. 4 is one past the end and -1 is below it; both return false
  // and leave the invalid-index text naming the index as given.
  EXPECT_TRUE(Probe.IsAudioStream(2));
  EXPECT_TRUE(Probe.IsSubtitleStream(3));
  EXPECT_FALSE(Probe.IsVideoStream(1));
  EXPECT_FALSE(Probe.IsVideoStream(4));
  EXPECT_EQ(Probe.LastErrMsg(), "stream index #4 is invalid.");
  EXPECT_FALSE(Probe.IsAudioStream(-1));
  EXPECT_EQ(Probe.LastErrMsg(), "stream index #-1 is invalid.");
}

TEST_F(AVProbeTest, VideoRecordOfAnMp4) {
  const QString file = CachedClip("h264.mp4", RecordCases[2].Make());
  ASSERT_TRUE(Probe.LoadFile(file));
  const TVideoStreamInfo video = Probe.FirstVideoStreamInfo();
  EXPECT_EQ(video.CodecName, "h264(H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10)");
  EXPECT_EQ(video.FrameRate.num, 25);
  EXPECT_EQ(video.FrameRate.den, 1);
  // 160 × 120 with square samples gives 4:3, i.e. 1.3333.
  EXPECT_FLOAT_EQ(video.AspectRatio, 160.0f / 120.0f);  // square samples
  EXPECT_EQ(video.PixFmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(video.StartTimeScaled, 0);
  // Stream duration is scaled to microseconds: one second is 1000000 within 1 µs.
  EXPECT_NEAR(static_cast<double>(video.DurationScaled), 1000000, 1);
  const TAudioStreamInfo audio = Probe.FirstAudioStreamInfo();
  // The AAC decoder's frames are planar float, and the record reports that sample format.
  EXPECT_EQ(audio.SampleFormat, AV_SAMPLE_FMT_FLTP);
}

TEST_F(AVProbeTest, ContainerTagsFillTheFileRecord) {
  const TMediaTags tags{{"title", "Song 一"}, {"artist", "Singer"}, {"album", "Album"}, {"genre", "Pop"},
                        {"comment", "Note"}, {"copyright", "Me"}, {"date", "2009-05-01"}, {"track", "3/12"}};
  const QString file = CachedClip("tags.mp3", Spec(1, {}, {Audio("libmp3lame")}, tags));
  ASSERT_TRUE(Probe.LoadFile(file));
  const TFileStreamInfo info = Probe.FileStreamInfo();
  EXPECT_EQ(info.Title, "Song 一");
  EXPECT_EQ(info.Author, "Singer");  // no "author" tag: the artist
  EXPECT_EQ(info.Album, "Album");
  EXPECT_EQ(info.Genre, "Pop");
  EXPECT_EQ(info.Comment, "Note");
  EXPECT_EQ(info.Copyright, "Me");
  // The year is taken from the start of "2009-05-01" and the track from the number before the
  // slash in "3/12".
  EXPECT_EQ(info.Year, 2009);
  EXPECT_EQ(info.Track, 3);
  // No creation_time tag is among these tags, and the time stamp is then 0.
  EXPECT_EQ(info.TimeStamp, 0);
  EXPECT_GT(info.BitRate, 0);
}

TEST_F(AVProbeTest, CoverArtCountsAsVideoButSeekingGoesByTheAudio) {
  // The MP3 muxer stores a picture stream as the file's cover (an attached picture).
  TVideoSpec cover = Video("png");
  // A single picture, so the stream holds one frame: the cover.
  cover.Frames = 1;
  const QString file = CachedClip("cover.mp3", Spec(1, cover, {Audio("libmp3lame")}));
  ASSERT_TRUE(Probe.LoadFile(file));
  ASSERT_EQ(Probe.VideoStreamCount(), 1);
  const int picture = Probe.FirstVideoStreamIndex();
  ASSERT_GE(picture, 0) << "the only video stream is the cover";
  // The demuxer marks the stream as an attached picture, yet the probe still counts it as the
  // video stream.
  EXPECT_TRUE(Probe.FileHandle()->streams[picture]->disposition & AV_DISPOSITION_ATTACHED_PIC);
  EXPECT_EQ(Probe.FirstVideoStreamInfo().Width, 160);
  // Seeking to 0.5 s and back succeeds although the picture stream has a single frame; per the
  // test's name the seek goes by the audio stream.
  EXPECT_TRUE(Probe.Seek(500000)) << Probe.LastErrMsg();
  EXPECT_TRUE(Probe.Seek(0)) << Probe.LastErrMsg();
  // After the seek the cover is still decodable: its frame is 160 wide.
  ASSERT_TRUE(Probe.Decode()) << Probe.LastErrMsg();
  EXPECT_EQ(Probe.FrameInfo().Width, 160);
}

// Each getter on an empty probe sets "file not loaded." and logs it as a warning. Counts, sizes,
// indexes and positions come back as -1, and texts as empty strings.
TEST_F(AVProbeTest, GettersWithoutAFileReportFileNotLoaded) {
  EXPECT_EQ(Probe.FileName(), QString());
  EXPECT_EQ(Probe.LastErrMsg(), "file not loaded.");
  EXPECT_TRUE(Log.Has(llWarning, "file not loaded."));
  EXPECT_EQ(Probe.FormatName(), QString());
  EXPECT_EQ(Probe.FileInfoText(), QString());
  EXPECT_FALSE(Probe.IsVideoStream(0));
  const TFileStreamInfo info = Probe.FileStreamInfo();
  EXPECT_EQ(info.Duration, -1);
  EXPECT_EQ(info.BitRate, -1);
  EXPECT_EQ(info.Year, -1);
  EXPECT_EQ(Probe.StreamCount(), -1);
  EXPECT_EQ(Probe.FileSize(), -1);
  EXPECT_EQ(Probe.FirstVideoStreamIndex(), -1);
  EXPECT_EQ(Probe.Position(), -1);
}

// ---------------------------------------------------------------------------
// Information text

TEST_F(AVProbeTest, InfoTextOfAWav) {
  const QString file = CachedClip("pcm16.wav", RecordCases[0].Make());
  ASSERT_TRUE(Probe.LoadFile(file));
  const QStringList lines = Lines(Probe.FileInfoText());
  // Seven lines: name, format, long name, size, duration, bit rate and the one stream line. A WAV
  // has no StartTime or Metadata lines.
  ASSERT_EQ(lines.size(), 7) << lines.join('\n');
  EXPECT_EQ(lines[0], "File Name: " + file);
  EXPECT_EQ(lines[1], "Format Name: wav");
  EXPECT_EQ(lines[2], "Format Long Name: WAV / WAVE (Waveform Audio)");
  EXPECT_EQ(lines[3], "File Size: " + FormatFileSize(QFile(file).size()));
  EXPECT_EQ(lines[4], "Duration: 00:00:01.000");
  // 44100 samples/s × 16 bits × 2 channels = 1411200 b/s, shown truncated as 1411 kb/s.
  EXPECT_EQ(lines[5], "Bit Rate: 1411 kb/s");
  // The stream line starts with its index and time base (1/44100 for PCM at 44.1 kHz) and ends
  // with the stream's duration.
  EXPECT_TRUE(lines[6].startsWith("Stream #0, 1/44100: Audio: pcm_s16le")) << lines[6];
  EXPECT_TRUE(lines[6].endsWith(", Duration: 00:00:01.000")) << lines[6];
}

TEST_F(AVProbeTest, InfoTextOfAnMp4WithTagsStartTimesAndRates) {
  // No B-frames (third argument 0), a 48 kHz stereo English AAC track, a title tag and a creation
  // time in UTC.
  TMediaSpec spec = Spec(1, Video("libx264", 12, 0), {Audio("aac", 48000, 2, "eng")},
                         {{"title", "Clip"}, {"creation_time", "2024-01-02T03:04:05.000000Z"}});
  const QString file = CachedClip("tagged.mp4", spec);
  ASSERT_TRUE(Probe.LoadFile(file));
  const QStringList lines = Lines(Probe.FileInfoText());
  const QString text = lines.join('\n');

  EXPECT_TRUE(lines.contains("Format Name: mov,mp4,m4a,3gp,3g2,mj2")) << text;
  EXPECT_TRUE(lines.contains("StartTime: 0.000000")) << text;
  // Shown as 03:04:05 because the suite runs with TZ=UTC.
  EXPECT_TRUE(lines.contains("Time Stamp: 2024-01-02 03:04:05")) << text;
  EXPECT_TRUE(lines.contains("Metadata:")) << text;
  EXPECT_TRUE(lines.contains("  title           : Clip")) << text;
  // The language appears only in the stream line's parentheses, never in a Metadata block.
  EXPECT_FALSE(text.contains("language")) << "language is never listed";

  QString videoLine, audioLine;
  for (const QString& line : lines) {
    if (line.startsWith("Stream #0")) videoLine = line;
    if (line.startsWith("Stream #1")) audioLine = line;
  }
  // The MP4 demuxer shows stream ids; every track has a language ("und" when none was set).
  EXPECT_TRUE(videoLine.startsWith("Stream #0[0x1](und), 1/12800: Video: h264")) << videoLine;
  // 12800 tbn is the video stream's 1/12800 time base; 25 fps and 25 tbr come from the generated
  // clip's rate.
  EXPECT_TRUE(videoLine.endsWith(", 25 fps, 25 tbr, 12800 tbn, StartTime: 0.000000, Duration: 00:00:01.000"))
      << videoLine;
  EXPECT_TRUE(audioLine.startsWith("Stream #1[0x2](eng), 1/48000: Audio: aac")) << audioLine;
  EXPECT_TRUE(audioLine.endsWith(", StartTime: 0.000000, Duration: 00:00:01.000")) << audioLine;
}

TEST_F(AVProbeTest, NegativeStartTimesKeepOneSign) {
  // Opus's pre-skip starts the stream before zero; the file then has no start line.
  const QString file = CachedClip("opus.mkv", Spec(1, {}, {Audio("libopus", 48000, 2)}));
  ASSERT_TRUE(Probe.LoadFile(file)) << Probe.LastErrMsg();
  const QString text = Probe.FileInfoText();
  // The audio stream starts 7 ms before zero, shown as -0.007000 s with one minus sign. Its
  // duration is unknown here, shown as N/A.
  EXPECT_TRUE(text.contains(", StartTime: -0.007000, Duration: N/A\r\n")) << text;
  // No file-level StartTime line appears for this file, only the stream's.
  EXPECT_FALSE(text.contains("\r\nStartTime:")) << text;
  // -0.007 s is -7000 µs, both for the file record and for the stream's scaled start.
  EXPECT_EQ(Probe.FileStreamInfo().StartTime, -7000);
  EXPECT_EQ(Probe.FirstAudioStreamInfo().StartTimeScaled, -7000);
}

TEST_F(AVProbeTest, AStillImageHasNoDurationBitRateOrStart) {
  const QString file = CachedClip("still.png", RecordCases[7].Make());
  ASSERT_TRUE(Probe.LoadFile(file)) << Probe.LastErrMsg();
  const QStringList lines = Lines(Probe.FileInfoText());
  ASSERT_EQ(lines.size(), 7) << lines.join('\n');
  EXPECT_EQ(lines[1], "Format Name: png_pipe");
  EXPECT_EQ(lines[3], "File Size: " + FormatFileSize(QFile(file).size()));
  EXPECT_EQ(lines[4], "Duration: N/A");
  EXPECT_EQ(lines[5], "Bit Rate: N/A");
  // The PNG demuxer gives 1/25 as the time base, hence "25 tbn" alongside 25 fps and 25 tbr.
  EXPECT_TRUE(lines[6].startsWith("Stream #0, 1/25: Video: png")) << lines[6];
  EXPECT_TRUE(lines[6].endsWith(", 25 fps, 25 tbr, 25 tbn, Duration: N/A")) << lines[6];
}

TEST_F(AVProbeTest, InfoTextOfAProgramStreamShowsIds) {
  const QString file = CachedClip("mpeg2.mpg", RecordCases[4].Make());
  ASSERT_TRUE(Probe.LoadFile(file));
  const QString text = Probe.FileInfoText();
  // The stream numbers in brackets are the program stream's ids: 0x1e0 for video and 0x1c0 for
  // audio.
  EXPECT_TRUE(text.contains("\r\nStream #0[0x1e0], 1/90000: Video: mpeg2video")) << text;
  EXPECT_TRUE(text.contains("\r\nStream #1[0x1c0], 1/90000: Audio: mp2")) << text;
  // "90k tbn" is the shortened form of the 1/90000 time base that the stream lines above show in
  // full.
  EXPECT_TRUE(text.contains(", 25 fps, 25 tbr, 90k tbn")) << text;
  // Unlike the WAV and PNG, a program stream gets a file-level StartTime line.
  EXPECT_TRUE(text.contains("\r\nStartTime: ")) << text;
}

TEST_F(AVProbeTest, InfoTextListsProgramsAndTheirStreamsOnce) {
  TMediaSpec spec = Spec(1, Video("mpeg2video"), {Audio("mp2", 48000, 2, "eng"), Audio("mp2", 48000, 2, "ger")});
  // A transport stream with fixed PIDs 0x100 to 0x102, so the expected stream lines can name their
  // ids.
  spec.Format = "mpegts";
  spec.Video->Id = 0x100;
  spec.Audio[0].Id = 0x101;
  spec.Audio[1].Id = 0x102;
  // Program 7 carries streams 0 and 1 and program 9 carries stream 2. Each stream must then be
  // listed under its own program and nowhere else.
  spec.Programs = {{7, {0, 1}, "First", "Maker"}, {9, {2}, "Second", "Maker"}};
  const QString file = CachedClip("programs.ts", spec);
  ASSERT_TRUE(Probe.LoadFile(file)) << Probe.LastErrMsg();
  const QStringList lines = Lines(Probe.FileInfoText());
  const QString text = lines.join('\n');

  // A program header reads "Program <number> <provider>@<service>", built from the program's
  // provider and service names.
  const qsizetype first = lines.indexOf("Program 7 Maker@First");
  const qsizetype second = lines.indexOf("Program 9 Maker@Second");
  // lines.value gives an empty string for an index outside the list, so a missing header fails
  // these two expectations rather than reading out of range.
  EXPECT_EQ(lines.value(first + 1), "  Metadata:") << text;
  EXPECT_EQ(lines.value(first + 2), "    service_name    : First") << text;
  ASSERT_GE(first, 0) << text;
  ASSERT_GT(second, first) << text;
  // Returns the last line starting with AStart and expects exactly one such line; a stream shown
  // both under a program and again elsewhere would count 2.
  auto streamLine = [&](const char* AStart) {
    qsizetype found = -1, count = 0;
    for (qsizetype i = 0; i < lines.size(); ++i)
      if (lines[i].startsWith(AStart)) found = i, ++count;
    EXPECT_EQ(count, 1) << AStart << " shown once\n" << text.toStdString();
    return found;
  };
  const qsizetype video = streamLine("Stream #0[0x100], 1/90000: Video: mpeg2video");
  const qsizetype eng = streamLine("Stream #1[0x101](eng), 1/90000: Audio: mp2");
  const qsizetype ger = streamLine("Stream #2[0x102](ger), 1/90000: Audio: mp2");
  // The video and English audio lines lie between the two program headers, and the German one
  // after the second, as the program table assigns them.
  EXPECT_GT(video, first);
  EXPECT_GT(eng, video);
  EXPECT_LT(eng, second);
  EXPECT_GT(ger, second);
  EXPECT_EQ(Probe.ProgramCount(), 2);
}

// Tags written on Chinese Windows carry GBK bytes: here a WAV's INFO title,
// patched in after the file was made.
TEST_F(AVProbeTest, AGBKTitleIsReadAsChinese) {
  TTempDir dir;
  const QString file = dir.File("gbk.wav");
  QString error;
  // "XXXX" is a four-byte marker that is found and overwritten in the made file.
  ASSERT_TRUE(MakeMedia(file, Spec(0.2, {}, {Audio("pcm_s16le")}, {{"title", "XXXX"}}), error)) << error;
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  QByteArray bytes = f.readAll();
  const qsizetype at = bytes.indexOf("XXXX");
  ASSERT_GE(at, 0);
  // The replacement is the same length as the marker, so the RIFF chunk sizes in the file stay
  // correct.
  bytes.replace(at, 4, QByteArray("\xCA\xD3\xC6\xB5"));  // 视频 in GBK
  // Writing the whole buffer back from offset 0 overwrites the file in place; with equal length
  // nothing needs truncating.
  f.seek(0);
  f.write(bytes);
  f.close();

  ASSERT_TRUE(Probe.LoadFile(file)) << Probe.LastErrMsg();
  // The title's bytes are not valid UTF-8, and the probe is expected to read them as GBK, both in
  // the record and in the Metadata block.
  EXPECT_EQ(Probe.FileStreamInfo().Title, QStringLiteral("视频"));
  EXPECT_TRUE(Lines(Probe.FileInfoText()).contains(QStringLiteral("  title           : 视频")))
      << Probe.FileInfoText();
}

// The time stamp is shown in local time with daylight saving.
TEST_F(AVProbeTest, TimeStampInSummerAndWinter) {
  const struct {
    const char* Name;
    const char* Created;
    const char* Shown;
  } cases[] = {
      {"winter.mp4", "2024-01-15T12:00:00.000000Z", "Time Stamp: 2024-01-15 13:00:00"},
      {"summer.mp4", "2024-07-01T12:00:00.000000Z", "Time Stamp: 2024-07-01 14:00:00"},
  };
  // Under Europe/Berlin, 12:00 UTC shows as 13:00 in January (UTC+1) and as 14:00 in July (UTC+2).
  TTimeZoneScope berlin("Europe/Berlin");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString file = CachedClip(c.Name, Spec(0.2, {}, {Audio("aac")}, {{"creation_time", c.Created}}));
    ASSERT_TRUE(Probe.LoadFile(file)) << Probe.LastErrMsg();
    EXPECT_TRUE(Lines(Probe.FileInfoText()).contains(c.Shown)) << Probe.FileInfoText();
  }
}

TEST_F(AVProbeTest, InfoTextOfTaggedMp3) {
  const QString file = CachedClip("tags.mp3", Spec(1, {}, {Audio("libmp3lame")},
                                                     {{"title", "Song 一"}, {"artist", "Singer"}}));
  ASSERT_TRUE(Probe.LoadFile(file));
  const QStringList lines = Lines(Probe.FileInfoText());
  EXPECT_TRUE(lines.contains("  title           : Song 一")) << lines.join('\n');
  EXPECT_TRUE(lines.contains("  artist          : Singer")) << lines.join('\n');
}

// ---------------------------------------------------------------------------
// Bad input

struct TBadInput {
  const char* Name;
  std::function<QByteArray()> Bytes;  // null: do not create the file
  const char* Error;                  // after "<file>: "; empty: any text
};

void PrintTo(const TBadInput& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class AVProbeBadInput : public AVProbeTest, public testing::WithParamInterface<TBadInput> {};

// A missing file, an empty one, text, random bytes and a truncated MP4 must all fail to load. The
// message starts with the file name and no context is left open.
TEST_P(AVProbeBadInput, FailsWithTheErrorText) {
  const TBadInput& c = GetParam();
  TTempDir dir;
  const QString file = dir.File(c.Name);
  if (c.Bytes) WriteFile(file, c.Bytes());
  EXPECT_FALSE(Probe.LoadFile(file));
  // An empty Error matches any text, since the library's wording for those inputs is not pinned
  // down.
  if (*c.Error) {
    EXPECT_EQ(Probe.LastErrMsg(), file + ": " + c.Error);
  }
  EXPECT_TRUE(Probe.LastErrMsg().startsWith(file + ": ")) << Probe.LastErrMsg();
  EXPECT_EQ(Probe.FileHandle(), nullptr);
  EXPECT_EQ(Probe.StreamCount(), -1);
}

// The fixed seed 42 gives the same 64 KiB on every run, so a failure can be reproduced.
QByteArray RandomBytes() {
  std::mt19937 random(42);
  QByteArray bytes(64 * 1024, '\0');
  // The generator yields 32-bit values; the cast keeps their low byte.
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// The first third of h264.mp4, so the file ends part-way through its data.
QByteArray TruncatedMp4() {
  QFile source(CachedClip("h264.mp4", RecordCases[2].Make()));
  EXPECT_TRUE(source.open(QIODevice::ReadOnly));
  return source.read(source.size() / 3);
}

INSTANTIATE_TEST_SUITE_P(
    Files, AVProbeBadInput,
    testing::Values(TBadInput{"missing.avi", nullptr, "No such file or directory"},
                    TBadInput{"empty.mp4", [] { return QByteArray(); }, ""},
                    TBadInput{"text.txt", [] { return QByteArray("just some words\nand a second line\n"); },
                              "Invalid data found when processing input"},
                    TBadInput{"random.bin", RandomBytes, ""},
                    TBadInput{"truncated.mp4", TruncatedMp4, ""}),
    [](const testing::TestParamInfo<TBadInput>& AInfo) {
      std::string name = AInfo.param.Name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST_F(AVProbeTest, ADirectoryIsRefused) {
  TTempDir dir;
  // dir.File("") is the temporary directory itself, so the probe is asked to load a directory.
  EXPECT_FALSE(Probe.LoadFile(dir.File("")));
  EXPECT_TRUE(Probe.LastErrMsg().startsWith(dir.File("") + ": ")) << Probe.LastErrMsg();
  // The failure is logged at error level with the same text that LastErrMsg gives.
  EXPECT_TRUE(Log.Has(llError, Probe.LastErrMsg()));
}

TEST_F(AVProbeTest, UnknownForcedFormatIsKeptButNotLogged) {
  const QString file = CachedClip("pcm16.wav", RecordCases[0].Make());
  EXPECT_FALSE(Probe.LoadFile(file, "no-such-format"));
  // For an unknown forced format the message has no file-name prefix, and nothing of it reaches
  // the log.
  EXPECT_EQ(Probe.LastErrMsg(), "Unknown input format: no-such-format");
  EXPECT_FALSE(Log.Contains("Unknown input format"));
}

TEST_F(AVProbeTest, ForcedFormatIsRemembered) {
  const QString file = CachedClip("pcm16.wav", RecordCases[0].Make());
  ASSERT_TRUE(Probe.LoadFile(file, "wav"));
  EXPECT_EQ(Probe.ForceFormat(), "wav");
  // CloseFile also clears the forced format, so the next LoadFile without one probes freely.
  Probe.CloseFile();
  EXPECT_EQ(Probe.ForceFormat(), QString());
}

TEST_F(AVProbeTest, ChineseNameWithBlanksUnderUtf8AndAsciiCharsets) {
  TTempDir dir;
  const QString file = dir.File("视频 测试.wav");
  QString error;
  ASSERT_TRUE(MakeMedia(file, Spec(0.5, {}, {Audio("pcm_s16le")}), error)) << error;
  for (const char* charset : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(charset);
    // The C library's LC_CTYPE decides the charset of the bytes the libraries get. Under "C" the
    // Chinese name cannot be carried, so NeedsUnicodeName is true and the probe takes the
    // "unicode:utf8:" path; under C.UTF-8 it can.
    std::setlocale(LC_CTYPE, charset);
    EXPECT_EQ(NeedsUnicodeName(file), std::string(charset) == "C");
    const bool ok = Probe.LoadFile(file);
    // The locale is restored before the ASSERT, so a failed load does not leave "C" in force for
    // the rest of the test program.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    ASSERT_TRUE(ok) << Probe.LastErrMsg();
    EXPECT_EQ(Probe.FileName(), file);
    EXPECT_EQ(Probe.FileSize(), QFile(file).size());
    EXPECT_TRUE(Probe.FileInfoText().startsWith("File Name: " + file + "\r\n"));
  }
}

// Names that the libraries would read as "protocol:" open as the local files
// they are, relative and absolute.
TEST_F(AVProbeTest, NamesWithAColonOpenAsLocalFiles) {
  TTempDir dir;
  const QString wav = CachedClip("pcm16.wav", RecordCases[0].Make());
  const QString saved = QDir::currentPath();
  // Makes the temporary directory the working folder, so the relative names below are created and
  // opened there.
  ASSERT_TRUE(QDir::setCurrent(dir.File("")));
  // A relative ASCII name, a relative name with Chinese text, a blank and a colon, and an absolute
  // name; each must open as a local file.
  for (const QString& name : {QStringLiteral("a:b.wav"), QStringLiteral("会议 10:30.wav"), dir.File("meeting10:30.wav")}) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_TRUE(QFile::copy(wav, name));
    ASSERT_TRUE(Probe.LoadFile(name)) << Probe.LastErrMsg();
    EXPECT_EQ(Probe.FileName(), name);
    EXPECT_EQ(Probe.FileSize(), QFile(wav).size());
    EXPECT_TRUE(Probe.FileInfoText().startsWith("File Name: " + name + "\r\n"));
  }
  // "x:missing.wav" does not exist, so it goes to the libraries as it is. They read "x:" as a
  // protocol and refuse it.
  EXPECT_FALSE(Probe.LoadFile("x:missing.wav"));
  EXPECT_EQ(Probe.LastErrMsg(), "x:missing.wav: Unsupported network protocol");
  QDir::setCurrent(saved);
}

// Every context the probe opens can be interrupted: a raised token ends the
// reading with the library's text; the next file opens as usual.
TEST_F(AVProbeTest, AnInterruptedProbeStopsReading) {
  const QString file = CachedClip("gop10.mp4", Spec(2, Video("libx264", 10, 0), {Audio("aac")}));
  ASSERT_TRUE(Probe.LoadFile(file)) << Probe.LastErrMsg();
  // The probe's context carries an interrupt callback, which is what lets Interrupt stop reading.
  EXPECT_NE(Probe.FileHandle()->interrupt_callback.callback, nullptr);
  ASSERT_TRUE(Probe.Decode());
  Probe.Interrupt();
  bool decoded = true;
  // 60 tries exceed the clip's 50 frames, so the loop ends either way. The message and Eof below
  // tell an interrupt apart from the end of the file.
  for (int i = 0; i < 60 && decoded; ++i) decoded = Probe.Decode();
  EXPECT_FALSE(decoded);
  EXPECT_EQ(Probe.LastErrMsg(), file + ": Immediate exit requested");
  EXPECT_FALSE(Probe.Eof()) << "given up, not at the end";

  // After CloseFile and a fresh LoadFile the raised token no longer applies: all 50 frames decode.
  Probe.CloseFile();
  ASSERT_TRUE(Probe.LoadFile(file)) << Probe.LastErrMsg();
  int frames = 0;
  while (Probe.Decode()) ++frames;
  EXPECT_EQ(frames, 50);
}

// ---------------------------------------------------------------------------
// Frame access on a 2 s clip at 25 fps with a key frame every 10 frames

class AVProbeFrames : public AVProbeTest {
protected:
  void SetUp() override {
    // A 2 s clip at 25 fps with a key frame every 10 frames and no B-frames: 50 frames, keys at 0,
    // 10, 20, 30 and 40.
    TMediaSpec spec = Spec(2, Video("libx264", 10, 0), {Audio("aac")});
    ASSERT_TRUE(Probe.LoadFile(CachedClip("gop10.mp4", spec))) << Probe.LastErrMsg();
  }
  // The number of the frame the probe holds.
  int64_t Frame() const { return Probe.FrameInfo().PTS / 40000; }
  // Seeks to the start and decodes AFrame + 1 frames. For example, DecodeTo(3) decodes frames 0 to
  // 3 and checks that frame 3 is held.
  void DecodeTo(int AFrame) {
    ASSERT_TRUE(Probe.Seek(0));
    for (int i = 0; i <= AFrame; ++i) ASSERT_TRUE(Probe.Decode()) << i;
    ASSERT_EQ(Frame(), AFrame);
  }
};

TEST_F(AVProbeFrames, DecodesEveryFrameInOrderThenReportsTheEnd) {
  int frames = 0;
  while (Probe.Decode()) {
    const TFrameInfo& f = Probe.FrameInfo();
    ASSERT_EQ(f.PTS, frames * 40000) << frames;
    // With GOP 10 every tenth frame is a key frame, and with no B-frames every other frame is a
    // P-frame.
    EXPECT_EQ(f.IsKeyFrame, frames % 10 == 0) << frames;
    EXPECT_EQ(f.PictureType, frames % 10 == 0 ? ptI : ptP) << frames;
    EXPECT_EQ(f.Width, 160);
    EXPECT_EQ(f.Height, 120);
    EXPECT_EQ(f.StreamIndex, 0);
    EXPECT_TRUE(f.Ready);
    ++frames;
  }
  // 2 s × 25 fps = 50 frames, the last of them out of the decoder once no more packets come.
  EXPECT_EQ(frames, 50) << "the decoder's last frames are drained";
  EXPECT_TRUE(Probe.Eof());
  EXPECT_EQ(Probe.LastErrMsg(), "stream eof reached.");
  EXPECT_TRUE(Log.Has(llInfo, "stream eof reached."));
  EXPECT_FALSE(Probe.Decode());
  // Seeking back to the start clears the end-of-file state, and frame 0 decodes again.
  EXPECT_TRUE(Probe.Seek(0));
  EXPECT_FALSE(Probe.Eof());
  ASSERT_TRUE(Probe.Decode());
  EXPECT_EQ(Frame(), 0);
}

TEST_F(AVProbeFrames, NextKeyFrame) {
  DecodeTo(3);
  ASSERT_TRUE(Probe.DecodeNextKeyFrame());
  EXPECT_EQ(Frame(), 10);
  EXPECT_TRUE(Probe.FrameInfo().IsKeyFrame);
  ASSERT_TRUE(Probe.DecodeNextKeyFrame());
  EXPECT_EQ(Frame(), 20);
}

TEST_F(AVProbeFrames, PreviousFrame) {
  // 13 steps back within its group of ten, 10 (itself a key frame) steps back into the previous
  // group to frame 9, and 1 steps back to frame 0.
  for (int start : {13, 10, 1}) {
    SCOPED_TRACE(start);
    DecodeTo(start);
    ASSERT_TRUE(Probe.DecodePreviousFrame()) << Probe.LastErrMsg();
    EXPECT_EQ(Frame(), start - 1);
  }
}

TEST_F(AVProbeFrames, PreviousKeyFrame) {
  // From frame 13 the previous key frame is 10, and from 10 it is 0; the frame the probe is on
  // does not count as its own previous key frame.
  DecodeTo(13);
  ASSERT_TRUE(Probe.DecodePreviousKeyFrame());
  EXPECT_EQ(Frame(), 10);
  ASSERT_TRUE(Probe.DecodePreviousKeyFrame());
  EXPECT_EQ(Frame(), 0);
}

TEST_F(AVProbeFrames, PreviousKeyFrameSearchEndsOnTheFirstFrame) {
  // On frame 0 there is no earlier key frame, and the probe stays on frame 0 and reports success.
  DecodeTo(0);
  ASSERT_TRUE(Probe.DecodePreviousKeyFrame());
  EXPECT_EQ(Frame(), 0);
}

TEST_F(AVProbeFrames, PreviousKeyFrameWithoutADecodedFrameStartsFromTheEnd) {
  // With nothing decoded yet the search starts from the end of the file and finds the last key
  // frame, 40.
  ASSERT_TRUE(Probe.DecodePreviousKeyFrame());
  EXPECT_EQ(Frame(), 40);
}

TEST_F(AVProbeFrames, SeekErrorsAndDebugTexts) {
  // Debug level is on only for the seek, so the position logged before it is captured, and is
  // switched back at once.
  LoggerInstance().SetLogLevel(llDebug);
  // 100000000 µs is 100 s, far past the 2 s clip; the message shows it in seconds.
  EXPECT_FALSE(Probe.Seek(100000000));
  LoggerInstance().SetLogLevel(llInfo);
  EXPECT_EQ(Probe.LastErrMsg(), "could not seek to position 100.000 seconds");
  EXPECT_TRUE(Log.Has(llError, "could not seek to position 100.000 seconds"));
  EXPECT_TRUE(Log.Contains("currunt position ")) << "the position before a seek is logged at debug level";
  EXPECT_FALSE(Probe.FrameInfo().Ready) << "a failed seek clears the frame";
  // 1000000 µs is frame 25; the next key frame after it is 30, which is where the frame lands.
  ASSERT_TRUE(Probe.Seek(1000000));
  ASSERT_TRUE(Probe.Decode());
  EXPECT_EQ(Frame(), 30) << "a forward seek lands on the next key frame";
}

TEST_F(AVProbeFrames, StreamChoiceErrors) {
  // Stream 1 exists but is the audio, so Decode refuses it with its own text; 7 is past the last
  // stream.
  EXPECT_FALSE(Probe.Decode(1));
  EXPECT_EQ(Probe.LastErrMsg(), "stream #1 is not video stream.");
  EXPECT_FALSE(Probe.Decode(7));
  EXPECT_EQ(Probe.LastErrMsg(), "stream index #7 is invalid.");
  EXPECT_TRUE(Log.Has(llError, "stream index #7 is invalid."));
}

TEST_F(AVProbeFrames, CopyToBitmap) {
  QImage image;
  // Before any Decode there is no picture to copy.
  EXPECT_FALSE(Probe.CopyToBitmap(image));
  EXPECT_EQ(Probe.LastErrMsg(), "picture not ready, please decode first");
  ASSERT_TRUE(Probe.Decode());
  ASSERT_TRUE(Probe.CopyToBitmap(image));
  EXPECT_EQ(image.size(), QSize(160, 120));
  // The copy is made in 24-bit BGR, at the video's 160 × 120.
  EXPECT_EQ(image.format(), QImage::Format_BGR888);
  EXPECT_GE(Probe.Position(), 0);
}

TEST_F(AVProbeTest, SolidColourFrameReachesTheBitmap) {
  TVideoSpec v = Video("mpeg4");
  v.Pattern = ppSolid;
  // The checks below expect red 0x20, green 0x60 and blue 0xA0 from this value, within 6 for the
  // round trip through the codec's YUV.
  v.Colour = 0x2060A0;
  const QString file = CachedClip("solid.avi", Spec(0.2, v, {}));
  ASSERT_TRUE(Probe.LoadFile(file));
  ASSERT_TRUE(Probe.Decode());
  QImage image;
  ASSERT_TRUE(Probe.CopyToBitmap(image));
  const QColor c = image.pixelColor(80, 60);
  EXPECT_NEAR(c.red(), 0x20, 6);
  EXPECT_NEAR(c.green(), 0x60, 6);
  EXPECT_NEAR(c.blue(), 0xA0, 6);
}

// The probe keeps the decoder's picture, whose rows the scaler may read a
// little past their end (up to 7 bytes on some widths): every plane must be
// readable 16 bytes past its last row. The copy is the solid colour to the
// last column.
struct TCopyOutCase {
  const char* Name;
  const char* Codec;
  const char* Format;  // the muxer; empty: by the name
  int Width, Height;
};

void PrintTo(const TCopyOutCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class AVProbeCopyOut : public AVProbeTest, public testing::WithParamInterface<TCopyOutCase> {};

// Decodes a single solid frame. It then checks that each plane's buffer reaches 16 bytes past the
// last row's pixels, and that the copied image is the colour up to its last column and row.
TEST_P(AVProbeCopyOut, PlanesArePaddedAndTheCopyIsWhole) {
  const TCopyOutCase& c = GetParam();
  TVideoSpec v = Video(c.Codec);
  v.Width = c.Width;
  v.Height = c.Height;
  v.Pattern = ppSolid;
  v.Colour = 0x2060A0;
  v.Frames = 1;
  TMediaSpec spec = Spec(0.04, v, {});
  spec.Format = c.Format;
  ASSERT_TRUE(Probe.LoadFile(CachedClip(c.Name, spec))) << Probe.LastErrMsg();
  ASSERT_TRUE(Probe.Decode()) << Probe.LastErrMsg();

  const AVFrame* picture = Probe.FrameInfo().Picture.get();
  ASSERT_NE(picture, nullptr);
  const auto format = static_cast<AVPixelFormat>(picture->format);
  int rowBytes[4] = {};
  // rowBytes holds the bytes of visible pixels in one row of each plane at this width.
  ASSERT_GE(avutil.av_image_fill_linesizes(rowBytes, format, picture->width), 0);
  const ptrdiff_t linesizes[4] = {picture->linesize[0], picture->linesize[1], picture->linesize[2],
                                  picture->linesize[3]};
  size_t planeSizes[4] = {};
  // planeSizes are derived from the frame's line sizes and height, so each is line size × that
  // plane's row count.
  ASSERT_GE(avutil.av_image_fill_plane_sizes(planeSizes, format, picture->height, linesizes), 0);
  for (int p = 0; p < 4 && picture->data[p]; ++p) {
    SCOPED_TRACE(testing::Message() << "plane " << p);
    // The last row starts one line size before the plane's computed end.
    const uint8_t* lastRow = picture->data[p] + planeSizes[p] - picture->linesize[p];
    // The end of the last row's pixels plus 16 bytes is the address that must still lie inside the
    // frame's buffer.
    const uint8_t* readable = lastRow + rowBytes[p] + 16;
    bool inBuffer = false;
    // Finds the buffer that holds the plane's start and checks that the padded end fits in that
    // same buffer.
    for (const AVBufferRef* buffer : picture->buf)
      if (buffer && picture->data[p] >= buffer->data && picture->data[p] < buffer->data + buffer->size)
        inBuffer = readable <= buffer->data + buffer->size;
    EXPECT_TRUE(inBuffer);
  }

  QImage image;
  ASSERT_TRUE(Probe.CopyToBitmap(image));
  ASSERT_EQ(image.size(), QSize(c.Width, c.Height));
  // The top-left corner, the last column and the bottom-right corner, so a short copy of the last
  // column or row shows up as a wrong colour.
  for (const QPoint at : {QPoint(0, 0), QPoint(c.Width - 1, 0), QPoint(c.Width - 1, c.Height - 1)}) {
    const QColor colour = image.pixelColor(at);
    EXPECT_NEAR(colour.red(), 0x20, 8) << at.x() << "," << at.y();
    EXPECT_NEAR(colour.green(), 0x60, 8) << at.x() << "," << at.y();
    EXPECT_NEAR(colour.blue(), 0xA0, 8) << at.x() << "," << at.y();
  }
}

// 162 and 170 are no multiple of 16, unlike 320. The PNG, MPEG-4 and raw-video cases give pictures
// from different decoders.
INSTANTIATE_TEST_SUITE_P(Widths, AVProbeCopyOut,
                         testing::Values(TCopyOutCase{"png320x240.png", "png", "", 320, 240},
                                         TCopyOutCase{"png162x120.png", "png", "", 162, 120},
                                         TCopyOutCase{"png170x90.png", "png", "", 170, 90},
                                         TCopyOutCase{"mpeg4-162x120.avi", "mpeg4", "", 162, 120},
                                         TCopyOutCase{"raw-170x96.nut", "rawvideo", "nut", 170, 96}),
                         [](const testing::TestParamInfo<TCopyOutCase>& AInfo) {
                           std::string name = AInfo.param.Name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST_F(AVProbeTest, StillImageDecodesOnceAndCannotBeSeeked) {
  const QString file = CachedClip("still.png", RecordCases[7].Make());
  ASSERT_TRUE(Probe.LoadFile(file));
  ASSERT_TRUE(Probe.Decode());
  const int64_t pts = Probe.FrameInfo().PTS;
  // The still image gives its one frame again on a second Decode: still ready, same PTS.
  EXPECT_TRUE(Probe.Decode());
  EXPECT_TRUE(Probe.FrameInfo().Ready);
  EXPECT_EQ(Probe.FrameInfo().PTS, pts);
  // The still cannot be seeked; the message names "image2", and it is logged at info level.
  EXPECT_FALSE(Probe.Seek(0));
  EXPECT_EQ(Probe.LastErrMsg(), "\"image2\" format cannot to be seeked.");
  EXPECT_TRUE(Log.Has(llInfo, "\"image2\" format cannot to be seeked."));
}

TEST_F(AVProbeTest, AudioOnlyFileHasNoVideoToDecode) {
  const QString file = CachedClip("pcm16.wav", RecordCases[0].Make());
  ASSERT_TRUE(Probe.LoadFile(file));
  EXPECT_FALSE(Probe.Decode());
  EXPECT_EQ(Probe.LastErrMsg(), "no video stream.");
  // An audio-only file has nothing for Decode, yet it can be seeked by its audio stream.
  EXPECT_TRUE(Probe.Seek(500000)) << "audio files seek by their audio stream";
}

TEST_F(AVProbeTest, AnAdoptedContextIsDescribedButNeverSeekedOrClosed) {
  const QString file = CachedClip("h264.mp4", RecordCases[2].Make());
  TAVProbe owner;
  ASSERT_TRUE(owner.LoadFile(file));
  // The probe takes over another probe's context for reading its description only.
  Probe.SetFileHandle(owner.FileHandle());
  EXPECT_EQ(Probe.StreamCount(), 2);
  EXPECT_EQ(Probe.FileName(), file);
  EXPECT_TRUE(Probe.FileInfoText().startsWith("File Name: "));
  // Seek and Decode on an adopted context throw EMediaError rather than returning false.
  EXPECT_THROW(Probe.Seek(0), EMediaError);
  EXPECT_EQ(Probe.LastErrMsg(), "file cannot be seeked, handle is readonly.");
  EXPECT_THROW(Probe.Decode(), EMediaError);
  // CloseFile drops the adopted handle without closing the owner's context, so the owner can still
  // decode after it.
  Probe.CloseFile();
  EXPECT_EQ(Probe.FileHandle(), nullptr);
  // The owner's context is still whole.
  EXPECT_TRUE(owner.Decode());
}

// ---------------------------------------------------------------------------
// Files on which stepping back used to run for minutes or for ever

QString OddFile(const char* AName, TOddFile AKind) {
  // The directory and the map are static, so each odd file is made once for the whole test program
  // and shared by every test that asks for it.
  static TTempDir dir;
  // Keyed by kind: a later call with another name for the same kind returns the first call's path.
  static std::map<TOddFile, QString> made;
  auto it = made.find(AKind);
  if (it != made.end()) return it->second;
  const QString path = dir.File(AName);
  QString error;
  // A failure is recorded against the calling test, but the path is still remembered and returned.
  EXPECT_TRUE(MakeOddFile(path, AKind, error)) << AName << ": " << error.toStdString();
  return made[AKind] = path;
}

QString FastRawVideo() { return OddFile("1000001fps.nut", ofFastRawVideo); }
QString DamagedTimestampProgramStream() { return OddFile("3h.mpg", ofThreeHourLook); }
QString ConcatenatedTransportStreams() { return OddFile("10h-jump.ts", ofTenHourJump); }
QString UndecodableVideo() { return OddFile("undecodable.avi", ofUndecodableVideo); }

// A picture whose header claims 16000 x 16000 in a few hundred bytes: the
// decoders refuse the size (the library's error) instead of taking a
// gigabyte and many seconds for the picture. The probe still describes the
// file, and has no picture to give.
TEST_F(AVProbeTest, APictureBombIsDescribedButNeverDecoded) {
  const QString file = OddFile("bomb.png", ofPictureBomb);
  // The file is under 1 KiB, although its header claims a picture of 16000 × 16000.
  ASSERT_LT(QFileInfo(file).size(), 1024);
  ASSERT_TRUE(Probe.LoadFile(file)) << Probe.LastErrMsg();
  EXPECT_EQ(Probe.VideoStreamCount(), 1);
  // The library's own refusal of the size is in the log.
  EXPECT_TRUE(Log.Contains("Picture size 16000x16000 exceeds specified max pixel count"));
  EXPECT_FALSE(Probe.Decode());
  // Decode fails with the probe's text for an invalid frame size, and no frame is held.
  EXPECT_EQ(Probe.LastErrMsg(), "frame size of codec is invalid.");
  EXPECT_FALSE(Probe.FrameInfo().Ready);
}

struct TSteppingCase {
  const char* Name;
  // The file is made when the test runs, through OddFile, not when the cases are instantiated.
  std::function<QString()> File;
};

void PrintTo(const TSteppingCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class AVProbeSteppingBack : public AVProbeTest, public testing::WithParamInterface<TSteppingCase> {
protected:
  // Both steps back, from where the probe is now, on a fresh copy of that state.
  void StepBackFrom(const char* AState, const std::function<void(TAVProbe&)>& AReach) {
    SCOPED_TRACE(AState);
    // The key-frame and plain steps each run on a newly loaded probe brought to the same state, so
    // one step never starts where the other left off.
    for (const bool keyFrame : {true, false}) {
      SCOPED_TRACE(keyFrame ? "previous key frame" : "previous frame");
      TAVProbe probe;
      ASSERT_TRUE(probe.LoadFile(File)) << probe.LastErrMsg();
      AReach(probe);
      // AV_NOPTS_VALUE stands for "no frame held" when no frame had been decoded.
      const int64_t reference = probe.FrameInfo().Ready ? probe.FrameInfo().PTS : AV_NOPTS_VALUE;
      const bool found = keyFrame ? probe.DecodePreviousKeyFrame() : probe.DecodePreviousFrame();
      if (found) {
        EXPECT_TRUE(probe.FrameInfo().Ready);
        // Only a found previous key frame from a positive reference must lie strictly earlier. A
        // plain previous frame is only required to be ready.
        if (keyFrame && reference != AV_NOPTS_VALUE && reference > 0) {
          EXPECT_LT(probe.FrameInfo().PTS, reference);
        }
      } else if (keyFrame) {
        // A failed key-frame step gives this fixed prefix followed by the cause, as in the avinfo
        // case "stream eof reached.".
        EXPECT_TRUE(probe.LastErrMsg().startsWith("Could not seek to the previous key-frame. ")) << probe.LastErrMsg();
      } else {
        EXPECT_FALSE(probe.LastErrMsg().isEmpty());
      }
    }
  }
  QString File;
};

// Each step back returns, with an earlier frame or with its text.
TEST_P(AVProbeSteppingBack, EveryStepBackReturns) {
  File = GetParam().File();
  StepBackFrom("no frame yet", [](TAVProbe&) {});
  StepBackFrom("first frame", [](TAVProbe& AProbe) { AProbe.Decode(); });
  StepBackFrom("sixth frame", [](TAVProbe& AProbe) {
    for (int i = 0; i < 6; ++i) AProbe.Decode();
  });
  StepBackFrom("the first key frame after 50 frames", [](TAVProbe& AProbe) {
    int frames = 0;
    // Decodes at least 51 frames, then on until a key frame, and stops early if Decode fails.
    while (AProbe.Decode() && (++frames <= 50 || !AProbe.FrameInfo().IsKeyFrame)) {
    }
  });
  StepBackFrom("end of the file", [](TAVProbe& AProbe) {
    while (AProbe.Decode()) {
    }
  });
}

// The case names are already letters only and serve as the test names unchanged.
INSTANTIATE_TEST_SUITE_P(Files, AVProbeSteppingBack,
                         testing::Values(TSteppingCase{"FastRawVideo", FastRawVideo},
                                         TSteppingCase{"DamagedTimestamp", DamagedTimestampProgramStream},
                                         TSteppingCase{"TenHourJump", ConcatenatedTransportStreams},
                                         TSteppingCase{"UndecodableVideo", UndecodableVideo}),
                         [](const testing::TestParamInfo<TSteppingCase>& AInfo) { return std::string(AInfo.param.Name); });

// Where the right frame exists, the steps find it.
TEST_F(AVProbeTest, SteppingBackOnTheOddFilesFindsTheRightFrames) {
  {
    SCOPED_TRACE("a frame lasts less than a microsecond");
    ASSERT_TRUE(Probe.LoadFile(FastRawVideo())) << Probe.LastErrMsg();
    // The probe reads a frame interval of 1 µs from this stream's frame rate.
    EXPECT_EQ(FrameIntervalUS(Probe.FileHandle()->streams[0]->r_frame_rate), 1);
    std::vector<int64_t> times;
    while (Probe.Decode()) times.push_back(Probe.FrameInfo().PTS);
    ASSERT_EQ(times.size(), 10u);
    // After decoding all 10 frames, the previous key frame is expected to be the ninth (times[8])
    // and the frame before that the eighth (times[7]).
    ASSERT_TRUE(Probe.DecodePreviousKeyFrame()) << Probe.LastErrMsg();
    EXPECT_EQ(Probe.FrameInfo().PTS, times[8]);
    ASSERT_TRUE(Probe.DecodePreviousFrame()) << Probe.LastErrMsg();
    EXPECT_EQ(Probe.FrameInfo().PTS, times[7]);
  }
  {
    SCOPED_TRACE("ten hours between two clips");
    ASSERT_TRUE(Probe.LoadFile(ConcatenatedTransportStreams())) << Probe.LastErrMsg();
    std::vector<int64_t> times, keys;
    while (Probe.Decode()) {
      times.push_back(Probe.FrameInfo().PTS);
      if (Probe.FrameInfo().IsKeyFrame) keys.push_back(Probe.FrameInfo().PTS);
    }
    ASSERT_EQ(times.size(), 100u);
    // The gap between the first clip's late frames and the second clip's early ones exceeds 35000
    // s, nearly ten hours.
    ASSERT_GT(times[52], times[47] + int64_t{35000} * 1000000);
    // From the second clip's third frame back: its second frame, its first,
    // then every key frame of the first clip.
    ASSERT_TRUE(Probe.Seek(0));
    // 53 decodes leave the probe on frame 52, the second clip's third frame.
    for (int i = 0; i <= 52; ++i) ASSERT_TRUE(Probe.Decode());
    ASSERT_TRUE(Probe.DecodePreviousFrame()) << Probe.LastErrMsg();
    EXPECT_EQ(Probe.FrameInfo().PTS, times[51]);
    std::vector<int64_t> reached;
    // Steps back key frame by key frame until the first frame is reached, with at most as many
    // steps as there are key frames.
    while (Probe.FrameInfo().PTS > times[0] && reached.size() < keys.size()) {
      ASSERT_TRUE(Probe.DecodePreviousKeyFrame()) << Probe.LastErrMsg();
      reached.insert(reached.begin(), Probe.FrameInfo().PTS);
    }
    // The expected key frames are the file's first ones, as many as were reached, in time order.
    const std::vector<int64_t> expected(keys.begin(), keys.begin() + static_cast<ptrdiff_t>(reached.size()));
    EXPECT_EQ(reached, expected);
    EXPECT_EQ(reached.size(), 6u) << "the key frames up to the second clip's first";
  }
  {
    SCOPED_TRACE("a 2 s file that looks 3 hours long");
    ASSERT_TRUE(Probe.LoadFile(DamagedTimestampProgramStream())) << Probe.LastErrMsg();
    // The file's duration reads as more than 10700 s, about three hours, although it plays for 2
    // s.
    ASSERT_GT(Probe.FileStreamInfo().Duration, int64_t{10700} * 1000000);
    std::vector<int64_t> keys;
    while (Probe.Decode())
      if (Probe.FrameInfo().IsKeyFrame) keys.push_back(Probe.FrameInfo().PTS);
    ASSERT_EQ(keys.size(), 5u);
    // From nowhere (the end, 3 hours in): the last key frame, and back from it.
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(DamagedTimestampProgramStream()));
    std::vector<int64_t> reached;
    for (size_t i = 0; i < keys.size(); ++i) {
      ASSERT_TRUE(probe.DecodePreviousKeyFrame()) << probe.LastErrMsg();
      reached.insert(reached.begin(), probe.FrameInfo().PTS);
    }
    // Five steps back reach all five key frames, earliest first after the reversal.
    EXPECT_EQ(reached, keys);
  }
}

// ---------------------------------------------------------------------------
// The avinfo tool prints what the probe says

// avinfo --frames: every frame forward, then key frame by key frame back to the start.
TEST_F(AVProbeTest, AvinfoFramesWalksForwardAndBack) {
  const QString file = CachedClip("gop10.mp4", Spec(2, Video("libx264", 10, 0), {Audio("aac")}));
  // Runs the avinfo tool as a child process and keeps its output and exit code.
  const TChildRun avinfo = RunChild(AVINFO_PATH, {"--frames", file});
  EXPECT_EQ(avinfo.ExitCode, 0);
  QStringList expected;
  for (int i = 0; i < 50; ++i)
    expected << Format("%d %s %s", i, qPrintable(FormatTimestamp(i * 40000)), i % 10 == 0 ? "key" : "-");
  // Then the walk back gives the key frames 40, 30, 20, 10 and 0, each marked key.
  for (int key : {40, 30, 20, 10, 0}) expected << Format("%d %s key", key, qPrintable(FormatTimestamp(key * 40000)));
  EXPECT_EQ(Lines(QString::fromUtf8(avinfo.Output)), expected);
}

TEST_F(AVProbeTest, AvinfoFramesFailsWithTheProbesText) {
  const struct {
    const char* Name;
    QString File;
    QString Output;  // the last line
  } cases[] = {
      {"no video", CachedClip("pcm16.wav", RecordCases[0].Make()), "no video stream."},
      {"nothing decodes", UndecodableVideo(), "Could not seek to the previous key-frame. stream eof reached."},
      {"no file", "/nonexistent/x.mp4", "/nonexistent/x.mp4: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TChildRun avinfo = RunChild(AVINFO_PATH, {"--frames", c.File});
    // Any of these failures makes avinfo exit with 1 and end its output with the probe's message.
    EXPECT_EQ(avinfo.ExitCode, 1);
    const QStringList lines = Lines(QString::fromUtf8(avinfo.Output));
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), c.Output);
  }
}

// The report of the colon fault: a file named "a:b.wav" in the working folder.
TEST_F(AVProbeTest, AvinfoOpensANameWithAColon) {
  TTempDir dir;
  ASSERT_TRUE(QFile::copy(CachedClip("pcm16.wav", RecordCases[0].Make()), dir.File("a:b.wav")));
  TChildProcess avinfo;
  // The child runs in the temporary directory, so "a:b.wav" is a relative name of a file there.
  avinfo.SetWorkingDirectory(dir.File(""));
  ASSERT_TRUE(avinfo.Start(AVINFO_PATH, {"a:b.wav"})) << avinfo.Error().toStdString();
  ASSERT_TRUE(avinfo.WaitForFinished());
  EXPECT_EQ(avinfo.ExitCode(), 0);
  EXPECT_TRUE(QString::fromUtf8(avinfo.StandardOutput()).startsWith("File Name: a:b.wav\r\nFormat Name: wav\r\n"));
}

TEST_F(AVProbeTest, AvinfoPrintsTheInformationTextOrTheError) {
  const QString wav = CachedClip("pcm16.wav", RecordCases[0].Make());
  const QString missing = wav + ".missing";
  ASSERT_TRUE(Probe.LoadFile(wav));
  const QString expected = Probe.FileInfoText() + "\r\n" + missing + ": No such file or directory\r\n\r\n";

  const TChildRun avinfo = RunChild(AVINFO_PATH, {wav, missing});
  EXPECT_EQ(QString::fromUtf8(avinfo.Output), expected);
  // Exit code 1 when any file could not be described, and 2 when no file is named at all.
  EXPECT_EQ(avinfo.ExitCode, 1) << "one of the files could not be described";

  EXPECT_EQ(RunChild(AVINFO_PATH, {}).ExitCode, 2);
}

}  // namespace
