// The synthetic media generator: every kind of file it must make is made, then
// opened again through the libraries and checked against its spec (streams,
// codecs, sizes, rates, durations, tags, programs); some are decoded in full.
#include "ChildProcess.h"
#include "MediaCheck.h"
#include "runtime/FFmpegHandles.h"
#include "runtime/FFUtils.h"
#include "runtime/InterruptToken.h"
#include "MkMedia.h"
#include "TestSupport.h"
#include "TwoNames.h"
#include "runtime/UnicodeProtocol.h"
#include "probe/AVProbe.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <set>
#include <string>

namespace {

// One generated file of the parameterised suite. Name becomes the gtest name and the PrintTo text.
// File is a name inside the test's temporary folder. Spec goes to MakeMedia unchanged. The size of
// Codecs is also the stream count that CheckLayout asserts.
struct TMediaCase {
  const char* Name;
  const char* File;
  TMediaSpec Spec;
  std::vector<AVCodecID> Codecs;  // of the streams, in the file's order
  // Only AudioOnly leaves this false, so that file is checked for its layout but none of its
  // packets are decoded.
  bool Decode = false;            // decode every packet
};

// gtest calls PrintTo to show a parameter in its messages; printing only Name keeps failure output
// short instead of dumping the struct's bytes.
void PrintTo(const TMediaCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

// Collects every encoder name a spec asks for: the main video, each audio, each subtitle and each
// extra video. SetUp uses the list to skip a case whose encoders this build lacks. An absent main
// video adds nothing.
std::vector<QString> Encoders(const TMediaSpec& ASpec) {
  std::vector<QString> names;
  if (ASpec.Video) names.push_back(ASpec.Video->Codec);
  for (const TAudioSpec& a : ASpec.Audio) names.push_back(a.Codec);
  for (const TSubtitleSpec& s : ASpec.Subtitles) names.push_back(s.Codec);
  for (const TVideoSpec& v : ASpec.MoreVideo) names.push_back(v.Codec);
  return names;
}

// Shared container tags for Mp4H264Aac and Mp3Id3. CheckLayout reads them back from the file-level
// metadata, so each key must survive the muxer.
const TMediaTags SongTags = {{"title", "Test Tone"}, {"artist", "Brivano"}, {"album", "Fixtures"}};

// Function-local static, built on the first call, which INSTANTIATE_TEST_SUITE_P makes while the
// suite is registered. Each case's Codecs must follow the stream order that CheckLayout and
// DecodeAll walk: main video, then audio, then subtitles, then MoreVideo. In
// MpegTsProgrammesWithPictures the extra picture stream is therefore index 3, which is why program
// 2 lists {3, 2}.
const std::vector<TMediaCase>& MediaCases() {
  static const std::vector<TMediaCase> cases = {
      {"Mp4H264Aac", "clip.mp4",
       {.Video = TVideoSpec{.Codec = "libx264", .Language = "eng"},
        .Audio = {{.Codec = "aac", .Language = "eng"}},
        .Tags = SongTags},
       {AV_CODEC_ID_H264, AV_CODEC_ID_AAC}, true},
      {"AviMpeg4Mp3", "clip.avi",
       {.Duration = 2,
        .Video = TVideoSpec{.Codec = "mpeg4", .Width = 176, .Height = 144, .GopSize = 10, .BFrames = 2},
        .Audio = {{.Codec = "libmp3lame", .SampleRate = 22050, .Channels = 1}},
        .Tags = {{"title", "Avi Clip"}, {"artist", "Brivano"}}},
       {AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3}, true},
      {"MkvTwoAudioAndSubtitles", "two.mkv",
       {.Video = TVideoSpec{.Codec = "libx264", .Language = "eng"},
        .Audio = {{.Codec = "libvorbis", .Language = "eng", .Tags = {{"title", "Main"}}},
                  {.Codec = "libmp3lame", .Language = "deu", .SampleRate = 48000, .Channels = 1, .ToneHz = 1000}},
        .Subtitles = {{.Codec = "subrip", .Language = "eng"}},
        .Tags = {{"title", "Two Tracks"}, {"artist", "Brivano"}}},
       {AV_CODEC_ID_H264, AV_CODEC_ID_VORBIS, AV_CODEC_ID_MP3, AV_CODEC_ID_SUBRIP}, true},
      {"MkvMpeg4AacAss", "ass.mkv",
       {.Video = TVideoSpec{.Codec = "mpeg4"},
        .Audio = {{.Codec = "aac"}},
        .Subtitles = {{.Codec = "ass", .Language = "fra",
                       .Cues = {{0.1, 0.5, "Bonjour"}, {0.5, 0.9, "deux\nlignes"}}}}},
       {AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC, AV_CODEC_ID_ASS}, true},
      {"MpegPs", "program.mpg",
       {.Video = TVideoSpec{.Codec = "mpeg2video"}, .Audio = {{.Codec = "mp2", .SampleRate = 48000}}},
       {AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2}, true},
      {"MpegTsTwoPrograms", "programs.ts",
       {.Video = TVideoSpec{.Codec = "mpeg2video", .Id = 0x100},
        .Audio = {{.Codec = "mp2", .Language = "eng", .Id = 0x101},
                  {.Codec = "mp2", .Language = "fra", .Id = 0x102, .ToneHz = 880}},
        .Programs = {{.Id = 1, .Streams = {0, 1}, .ServiceName = "First", .ProviderName = "Brivano"},
                     {.Id = 2, .Streams = {0, 2}, .ServiceName = "Second", .ProviderName = "Brivano"}}},
       {AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2, AV_CODEC_ID_MP2}, true},
      {"MpegTsProgrammesWithPictures", "pictures.ts",
       {.Video = TVideoSpec{.Codec = "mpeg2video", .Id = 0x100},
        .Audio = {{.Codec = "mp2", .Id = 0x101}, {.Codec = "mp2", .Id = 0x102, .ToneHz = 880}},
        .Programs = {{.Id = 1, .Streams = {0, 1}, .ServiceName = "First", .ProviderName = "Brivano"},
                     {.Id = 2, .Streams = {3, 2}, .ServiceName = "Second", .ProviderName = "Brivano"}},
        .MoreVideo = {{.Codec = "mpeg2video", .Id = 0x103, .Width = 176, .Height = 144}}},
       {AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2, AV_CODEC_ID_MP2, AV_CODEC_ID_MPEG2VIDEO}, true},
      {"VcdWithSomeTimeStamps", "sparse.mpg",
       {.Format = "vcd",
        .Duration = 2,
        .Video = TVideoSpec{.Codec = "mpeg1video", .Width = 352, .Height = 288, .GopSize = 15, .BFrames = 2},
        .Audio = {{.Codec = "mp2"}},
        .VideoTimestampsEvery = 3},
       {AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2}, true},
      {"VcdAuthoredStamps", "authored.mpg",
       {.Format = "vcd",
        .Duration = 2,
        .Video = TVideoSpec{.Codec = "mpeg1video", .Width = 352, .Height = 288, .GopSize = 15, .BFrames = 2},
        .Audio = {{.Codec = "mp2"}},
        .AuthoredStamps = true},
       {AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2}, true},
      {"AviMp3FramesInChunks", "chunks.avi",
       {.Duration = 2,
        .Video = TVideoSpec{.Codec = "mpeg4"},
        .Audio = {{.Codec = "libmp3lame"}},
        .SoundFramesPerChunk = 5},
       {AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3}, true},
      {"Mp4Rotated", "turned.mp4",
       {.Video = TVideoSpec{.Codec = "libx264", .Pattern = ppCorner, .Rotation = 90}, .Audio = {{.Codec = "aac"}}},
       {AV_CODEC_ID_H264, AV_CODEC_ID_AAC}, true},
      {"WavU8", "u8.wav", {.Audio = {{.Codec = "pcm_u8", .SampleRate = 8000, .Channels = 1}}},
       {AV_CODEC_ID_PCM_U8}, true},
      {"WavS16", "s16.wav", {.Duration = 0.5, .Audio = {{.Codec = "pcm_s16le", .SampleRate = 48000}}},
       {AV_CODEC_ID_PCM_S16LE}, true},
      {"Mp3Id3", "song.mp3", {.Audio = {{.Codec = "libmp3lame"}}, .Tags = SongTags}, {AV_CODEC_ID_MP3}, true},
      {"PngStill", "still.png",
       {.Video = TVideoSpec{.Codec = "png", .Width = 64, .Height = 48, .Frames = 1, .Pattern = ppSolid}},
       {AV_CODEC_ID_PNG}, true},
      {"VideoOnlyNoBFrames", "video.mp4",
       {.Duration = 2, .Video = TVideoSpec{.Codec = "libx264", .GopSize = 10, .BFrames = 0}}, {AV_CODEC_ID_H264}, true},
      {"AudioOnly", "sound.m4a", {.Audio = {{.Codec = "aac", .SampleRate = 22050, .Channels = 1}}},
       {AV_CODEC_ID_AAC}},
  };
  return cases;
}

// An opened input, closed with the test.
struct TInput {
  // Handed to OpenInputFile together with the context; as a member it lives exactly as long as the
  // context opened with it.
  TInterruptToken Interrupt;
  AVFormatContext* Context = nullptr;
  // The destructor closes the context even when OpenMedia stopped on a failed assertion after
  // opening it, so a failing test leaves no input open.
  ~TInput() { CloseInputFile(&Context); }
};

// Opens a file and reads its stream info, so codec parameters such as sizes, rates and channel
// counts are filled before anyone looks at them. Its ASSERTs return only from this void function,
// so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
void OpenMedia(const QString& AFileName, TInput& AInput) {
  const std::string name = ToFFmpegFileName(AFileName);
  int ret = OpenInputFile(&AInput.Context, name.c_str(), nullptr, nullptr, AInput.Interrupt);
  ASSERT_GE(ret, 0) << FormatAVError(AFileName, ret).toStdString();
  ASSERT_GE(avformat.avformat_find_stream_info(AInput.Context, nullptr), 0);
}

// A still is one picture and no sound; PngStill is one, and CheckLayout skips the duration check
// for it. A one-frame video that has an audio track is not a still and is held to a duration.
bool IsStill(const TMediaSpec& ASpec) { return ASpec.Video && ASpec.Video->Frames == 1 && ASpec.Audio.empty(); }

// Frames, when given, win over Duration. For example, 75 frames at 25/1 expect 3 s whatever
// Duration says. Otherwise the spec's Duration is the expectation.
double ExpectedDuration(const TMediaSpec& ASpec) {
  if (ASpec.Video && ASpec.Video->Frames > 0) return ASpec.Video->Frames / av_q2d(ASpec.Video->FrameRate);
  return ASpec.Duration;
}

// The same choice in pictures: an explicit count is taken as is; otherwise duration times rate is
// rounded, so 2 s at 25/1 gives 50.
int64_t ExpectedFrames(const TVideoSpec& AVideo, double ADuration) {
  return AVideo.Frames > 0 ? AVideo.Frames : std::llround(ADuration * av_q2d(AVideo.FrameRate));
}

// Checks the streams, tags, programs and duration of an opened file against its spec.
void CheckLayout(const AVFormatContext* AContext, const TMediaCase& ACase) {
  const TMediaSpec& spec = ACase.Spec;
  // Asserting the count first keeps every streams[index++] below nb_streams, and makes Codecs safe
  // to index by st->index inside checkCommon.
  ASSERT_EQ(AContext->nb_streams, ACase.Codecs.size());
  unsigned index = 0;
  // The checks shared by every stream kind. An empty language and an id of 0 mean "not asked for"
  // and are not compared, while every stream tag in the spec must read back exactly.
  auto checkCommon = [&](const AVStream* st, AVMediaType type, const QString& language, int id,
                         const TMediaTags& tags) {
    SCOPED_TRACE(testing::Message() << "stream " << st->index);
    EXPECT_EQ(st->codecpar->codec_type, type);
    EXPECT_EQ(st->codecpar->codec_id, ACase.Codecs[st->index]);
    if (!language.isEmpty()) {
      EXPECT_EQ(MetadataValue(st->metadata, "language"), language);
    }
    if (id != 0) {
      EXPECT_EQ(st->id, id);
    }
    for (const auto& [key, value] : tags) EXPECT_EQ(MetadataValue(st->metadata, key.toUtf8().constData()), value);
  };
  // The streams are walked as main video, audio, subtitles, extra video. Width and height are
  // compared even when a case leaves them at their defaults, so those defaults must match what
  // MakeMedia writes.
  if (spec.Video) {
    const AVStream* st = AContext->streams[index++];
    checkCommon(st, AVMEDIA_TYPE_VIDEO, spec.Video->Language, spec.Video->Id, spec.Video->Tags);
    EXPECT_EQ(st->codecpar->width, spec.Video->Width);
    EXPECT_EQ(st->codecpar->height, spec.Video->Height);
  }
  // Sample rate and channel count are likewise compared for every audio stream, defaults included.
  // The channel count is read from ch_layout, where codecpar keeps it.
  for (const TAudioSpec& audio : spec.Audio) {
    const AVStream* st = AContext->streams[index++];
    checkCommon(st, AVMEDIA_TYPE_AUDIO, audio.Language, audio.Id, audio.Tags);
    EXPECT_EQ(st->codecpar->sample_rate, audio.SampleRate);
    EXPECT_EQ(st->codecpar->ch_layout.nb_channels, audio.Channels);
  }
  for (const TSubtitleSpec& subtitle : spec.Subtitles)
    checkCommon(AContext->streams[index++], AVMEDIA_TYPE_SUBTITLE, subtitle.Language, subtitle.Id, subtitle.Tags);
  for (const TVideoSpec& video : spec.MoreVideo) {
    const AVStream* st = AContext->streams[index++];
    checkCommon(st, AVMEDIA_TYPE_VIDEO, video.Language, video.Id, video.Tags);
    EXPECT_EQ(st->codecpar->width, video.Width);
    EXPECT_EQ(st->codecpar->height, video.Height);
  }

  // Container tags are looked up by their UTF-8 key. Only the spec's keys are checked, so extra
  // tags the muxer adds do no harm.
  for (const auto& [key, value] : spec.Tags)
    EXPECT_EQ(MetadataValue(AContext->metadata, key.toUtf8().constData()), value) << key.toStdString();

  // The program count must match exactly, so a spec without programs needs a file without any.
  // Each wanted program is then found by its id, not by its position.
  ASSERT_EQ(AContext->nb_programs, spec.Programs.size());
  for (const TProgramSpec& want : spec.Programs) {
    SCOPED_TRACE(testing::Message() << "program " << want.Id);
    auto end = AContext->programs + AContext->nb_programs;
    auto found = std::find_if(AContext->programs, end, [&](const AVProgram* p) { return p->id == want.Id; });
    ASSERT_NE(found, end);
    // Stream indexes are compared as sets, so order and repeats in the spec do not matter: {3, 2}
    // matches a program that holds streams 2 and 3.
    std::set<unsigned> streams((*found)->stream_index, (*found)->stream_index + (*found)->nb_stream_indexes);
    EXPECT_EQ(streams, std::set<unsigned>(want.Streams.begin(), want.Streams.end()));
    // The service and provider names are read from the program's metadata under the keys
    // service_name and service_provider.
    EXPECT_EQ(MetadataValue((*found)->metadata, "service_name"), want.ServiceName);
    EXPECT_EQ(MetadataValue((*found)->metadata, "service_provider"), want.ProviderName);
  }

  if (IsStill(spec)) return;  // a picture has no duration
  ASSERT_NE(AContext->duration, AV_NOPTS_VALUE);
  // The container duration is in microseconds (AV_TIME_BASE), hence the division by 1e6. The 0.15
  // s of slack covers padding and priming: 2.1 s passes for a 2 s spec, 2.2 s does not.
  EXPECT_NEAR(AContext->duration / 1e6, ExpectedDuration(spec), 0.15);
}

// Decodes every audio and video packet of the file and checks what comes out:
// no decoder error, the number of pictures and (roughly) of samples, the
// picture types that the key-frame interval and B-frame setting ask for.
void DecodeAll(AVFormatContext* AContext, const TMediaSpec& ASpec) {
  // One decoder per stream, indexed like the streams. Subtitle and other streams keep an empty
  // Codec, which is how the read loop tells them apart.
  struct TDecoder {
    TAVCodecContextPtr Codec;
    // Samples sums audio frame lengths, since only audio frames carry samples. Pictures counts
    // video frames, and BPictures counts those the decoder marks as type B.
    int64_t Pictures = 0, Samples = 0, BPictures = 0;
    std::vector<int64_t> KeyPictures;  // their numbers in display order
  };
  // Sized to nb_streams so that packet->stream_index can index it directly.
  std::vector<TDecoder> decoders(AContext->nb_streams);
  for (unsigned i = 0; i < AContext->nb_streams; ++i) {
    const AVCodecParameters* par = AContext->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    const AVCodec* codec = avcodec.avcodec_find_decoder(par->codec_id);
    ASSERT_NE(codec, nullptr);
    decoders[i].Codec.reset(avcodec.avcodec_alloc_context3(codec));
    // The stream's parameters are copied into the context before avcodec_open2, so the decoder
    // opens with the stream's size, rate and extra data.
    ASSERT_GE(avcodec.avcodec_parameters_to_context(decoders[i].Codec.get(), par), 0);
    ASSERT_GE(avcodec.avcodec_open2(decoders[i].Codec.get(), codec, nullptr), 0);
  }
  TAVPacketPtr packet(avcodec.av_packet_alloc());
  TAVFramePtr frame(avutil.av_frame_alloc());
  // Drains every frame the decoder has ready, since one packet may yield no frame or several. A
  // key picture's number is the count of pictures output before it, in display order, so GOPs of
  // 10 give 0, 10, 20 and so on.
  auto receive = [&](TDecoder& d) {
    int ret;
    while ((ret = avcodec.avcodec_receive_frame(d.Codec.get(), frame.get())) >= 0) {
      d.Samples += frame->nb_samples;
      if (d.Codec->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (frame->key_frame) d.KeyPictures.push_back(d.Pictures);
        ++d.Pictures;
        d.BPictures += frame->pict_type == AV_PICTURE_TYPE_B;
      }
      // The same AVFrame is reused for every receive, so it is unreferenced after each one.
      avutil.av_frame_unref(frame.get());
    }
    // Anything other than EAGAIN (more input needed) or EOF (fully drained) is a decoding error
    // and fails the test here.
    ASSERT_TRUE(ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) << ret;
  };
  // A subtitle packet as read: start and end in seconds, from pts and duration in the stream's
  // time base, plus its raw payload bytes.
  struct TCuePacket {
    double Start, End;
    QByteArray Text;
  };
  // Indexed by stream; only subtitle streams get entries.
  std::vector<std::vector<TCuePacket>> cues(AContext->nb_streams);
  int ret;
  // Subtitle packets are only recorded, not decoded. Audio and video packets go to their decoder
  // and are drained at once, so no decoder is left holding frames nobody received.
  while ((ret = avformat.av_read_frame(AContext, packet.get())) >= 0) {
    const AVStream* st = AContext->streams[packet->stream_index];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
      const double start = packet->pts * av_q2d(st->time_base);
      cues[st->index].push_back({start, start + packet->duration * av_q2d(st->time_base),
                                 QByteArray(reinterpret_cast<const char*>(packet->data), packet->size)});
    }
    TDecoder& d = decoders[packet->stream_index];
    if (d.Codec) {
      ASSERT_GE(avcodec.avcodec_send_packet(d.Codec.get(), packet.get()), 0) << "stream " << packet->stream_index;
      receive(d);
    }
    // Unreferencing each packet lets av_read_frame fill the same packet again.
    avcodec.av_packet_unref(packet.get());
  }
  // The loop must end at EOF, not on a read error.
  ASSERT_EQ(ret, AVERROR_EOF);
  // A null packet puts each decoder into draining mode. The last receive then collects the frames
  // held back for reordering, such as those around B-frames, and ends on AVERROR_EOF.
  for (TDecoder& d : decoders) {
    if (!d.Codec) continue;
    ASSERT_GE(avcodec.avcodec_send_packet(d.Codec.get(), nullptr), 0);
    receive(d);
  }

  // Decoders are indexed in the same spec order CheckLayout uses, so stream 0 is the main video
  // when there is one.
  unsigned index = 0;
  if (ASpec.Video) {
    const TDecoder& d = decoders[index++];
    // This passes the spec's Duration, not ExpectedDuration; with Frames set, the count is taken
    // directly anyway.
    const int64_t frames = ExpectedFrames(*ASpec.Video, ASpec.Duration);
    EXPECT_EQ(d.Pictures, frames);
    std::vector<int64_t> keys;
    // Key pictures are expected every GopSize from 0. For example, 50 frames with GopSize 10 give
    // {0, 10, 20, 30, 40}, and with GopSize 15 they give {0, 15, 30, 45}. The lists must match
    // exactly, so an extra key frame also fails.
    for (int64_t i = 0; i < frames; i += ASpec.Video->GopSize) keys.push_back(i);
    EXPECT_EQ(d.KeyPictures, keys);
    // B-pictures must be absent when BFrames is 0 and present when it is positive.
    if (ASpec.Video->BFrames == 0) {
      EXPECT_EQ(d.BPictures, 0);
    }
    if (ASpec.Video->BFrames > 0) {
      EXPECT_GT(d.BPictures, 0);
    }
  }
  for (const TAudioSpec& audio : ASpec.Audio) {
    SCOPED_TRACE(testing::Message() << "stream " << index);
    const TDecoder& d = decoders[index++];
    // The expected count is duration times rate; 2 s at 22050 Hz gives 44100. The tolerance there
    // is max(2400, 2205) = 2400 samples; 5% takes over once more than 48000 samples are expected.
    const double expected = ASpec.Duration * audio.SampleRate;
    // Encoders pad to whole frames and may keep their priming samples.
    EXPECT_NEAR(static_cast<double>(d.Samples), expected, std::max(2400.0, 0.05 * expected));
  }
  // The cues asked for, or three spread over the file; each in one packet.
  for (const TSubtitleSpec& subtitle : ASpec.Subtitles) {
    SCOPED_TRACE(testing::Message() << "stream " << index);
    const std::vector<TCuePacket>& got = cues[index++];
    // Without cues of its own, the file must hold three cues reading "Cue 1", "Cue 2" and "Cue 3"
    // in order. Each must have positive length, end within the spec's Duration and not start
    // before the previous one ends.
    if (subtitle.Cues.empty()) {
      ASSERT_EQ(got.size(), 3u);
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(got[i].Text.contains(QByteArray("Cue ") + QByteArray::number(i + 1))) << got[i].Text.data();
        EXPECT_LT(got[i].Start, got[i].End);
        EXPECT_LE(got[i].End, ASpec.Duration);
        if (i > 0) {
          EXPECT_GE(got[i].Start, got[i - 1].End);
        }
      }
      continue;
    }
    // The file's clock starts where the picture does; a muxer shifts every
    // stream by an audio encoder's priming delay.
    const AVStream* video = ASpec.Video ? AContext->streams[0] : nullptr;
    // Stream 0 is taken to be the video; without video the origin is 0. Cue times are compared
    // after subtracting it, within 1 ms: a picture starting at 0.021 s and a packet at 0.121 s
    // match a cue asked for at 0.1 s.
    const double origin = video ? video->start_time * av_q2d(video->time_base) : 0;
    ASSERT_EQ(got.size(), subtitle.Cues.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].Start - origin, subtitle.Cues[i].Start, 0.001);
      EXPECT_NEAR(got[i].End - origin, subtitle.Cues[i].End, 0.001);
      // Only the cue's first line is looked for in the packet, so "deux\nlignes" is matched on
      // "deux" whatever the format does with the line break.
      EXPECT_TRUE(got[i].Text.contains(subtitle.Cues[i].Text.section('\n', 0, 0).toUtf8())) << got[i].Text.data();
    }
  }
}

// Each parameter runs in its own fixture, and so in its own temporary folder FTemp.
class MkMediaFiles : public testing::TestWithParam<TMediaCase> {
protected:
  // Libraries are loaded before any encoder lookup. GTEST_SKIP in SetUp skips the test body, so a
  // build without, say, libx264 reports the case as skipped rather than failed.
  void SetUp() override {
    LoadMediaLibraries();
    for (const QString& name : Encoders(GetParam().Spec))
      if (!HasEncoder(name)) GTEST_SKIP() << "no encoder " << name.toStdString() << " in this build";
  }
  TTempDir FTemp;
};

// Makes the file, then opens and checks it; a successful MakeMedia must also leave the error
// string empty. The helpers assert inside void functions, so ASSERT_NO_FATAL_FAILURE stops the
// test when they fail.
TEST_P(MkMediaFiles, MakesWhatTheSpecAsks) {
  const TMediaCase& c = GetParam();
  const QString file = FTemp.File(c.File);
  QString error;
  ASSERT_TRUE(MakeMedia(file, c.Spec, error)) << error.toStdString();
  EXPECT_TRUE(error.isEmpty());
  TInput input;
  ASSERT_NO_FATAL_FAILURE(OpenMedia(file, input));
  ASSERT_NO_FATAL_FAILURE(CheckLayout(input.Context, c));
  if (c.Decode) DecodeAll(input.Context, c.Spec);
}

// Makes the same spec twice, under two names in one folder, and requires identical bytes. Every
// byte must therefore depend on the spec alone, not on the file name, which differs here.
TEST_P(MkMediaFiles, SameSpecGivesSameBytes) {
  const TMediaCase& c = GetParam();
  const QString first = FTemp.File(QString("1-") + c.File), second = FTemp.File(QString("2-") + c.File);
  QString error;
  ASSERT_TRUE(MakeMedia(first, c.Spec, error)) << error.toStdString();
  ASSERT_TRUE(MakeMedia(second, c.Spec, error)) << error.toStdString();
  QFile a(first), b(second);
  ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
  EXPECT_TRUE(a.readAll() == b.readAll());
}

// The name generator uses each case's Name. gtest needs these names to be unique and made only of
// letters, digits and underscores, which every Name here is.
INSTANTIATE_TEST_SUITE_P(Kinds, MkMediaFiles, testing::ValuesIn(MediaCases()),
                         [](const testing::TestParamInfo<TMediaCase>& AInfo) { return AInfo.param.Name; });

// For each container, a sound plus a picture flagged as attached. Exactly one video stream must
// come back: it carries the attached-picture disposition, is 64 wide and holds a non-empty
// attached_pic packet. Exactly one audio stream must come back too.
TEST(MkMedia, MakesCoverPictures) {
  LoadMediaLibraries();
  TTempDir dir;
  // The .m4a case names the mp4 muxer; the other two leave Format empty.
  const struct {
    const char* File;
    const char* Format;
    const char* Picture;
    const char* Sound;
  } cases[] = {{"cover.mp3", "", "mjpeg", "libmp3lame"}, {"cover.m4a", "mp4", "png", "aac"},
               {"cover.flac", "", "png", "flac"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    TMediaSpec spec;
    spec.Format = c.Format;
    spec.Video = TVideoSpec{.Codec = c.Picture, .Width = 64, .Height = 64, .AttachedPicture = true};
    spec.Audio.push_back({.Codec = c.Sound});
    QString error;
    ASSERT_TRUE(MakeMedia(dir.File(c.File), spec, error)) << error.toStdString();
    TInput input;
    ASSERT_NO_FATAL_FAILURE(OpenMedia(dir.File(c.File), input));
    int pictures = 0, sounds = 0;
    for (unsigned i = 0; i < input.Context->nb_streams; ++i) {
      const AVStream* st = input.Context->streams[i];
      if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++sounds;
      if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      ++pictures;
      EXPECT_TRUE(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
      EXPECT_EQ(st->codecpar->width, 64);
      EXPECT_GT(st->attached_pic.size, 0);
    }
    EXPECT_EQ(pictures, 1);
    EXPECT_EQ(sounds, 1);
  }
}

// Makes one VCD program stream and thins copies of its video stamps in several ways, comparing how
// many each call removes.
TEST(MkMedia, ThinsTheVideoTimeStampsOfAProgramStream) {
  LoadMediaLibraries();
  TTempDir dir;
  TMediaSpec spec;
  spec.Format = "vcd";
  spec.Duration = 2;
  spec.Video = TVideoSpec{.Codec = "mpeg1video", .Width = 352, .Height = 288, .GopSize = 15, .BFrames = 2};
  spec.Audio.push_back({.Codec = "mp2"});
  QString error;
  ASSERT_TRUE(MakeMedia(dir.File("stamped.mpg"), spec, error)) << error.toStdString();
  QFile file(dir.File("stamped.mpg"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray stamped = file.readAll();
  // Of n stamped packets, keeping every second takes n / 2 away, keeping every third 2n / 3.
  QByteArray half = stamped, third = stamped;
  // ThinVideoTimestamps changes the array in place and returns how many stamps it took away, so
  // each call gets its own copy of the bytes.
  const int halfRemoved = ThinVideoTimestamps(half, 2), thirdRemoved = ThinVideoTimestamps(third, 3);
  // More than 10 removed shows that the stream carried stamps to thin at all.
  EXPECT_GT(halfRemoved, 10);
  // Removing n / 2 and 2n / 3 gives a ratio of 4 / 3; with n = 60 that is 30 and 40. The slack of
  // 3 absorbs rounding of odd counts.
  EXPECT_NEAR(thirdRemoved, halfRemoved * 4.0 / 3, 3);
  // Thinning keeps the byte count, so a packet whose stamp is removed keeps its length in the
  // file.
  EXPECT_EQ(third.size(), stamped.size());
  // A second pass with 3 on the thinned copy meets about n / 3 stamps and takes two thirds of
  // them, 2n / 9, which is thirdRemoved / 3. With n = 60 that is 40 on the first pass and about 13
  // on the second.
  EXPECT_NEAR(ThinVideoTimestamps(third, 3), thirdRemoved / 3.0, 3) << "two thirds of the n / 3 left";
  QByteArray kept = stamped;
  // Keeping every stamp removes none and must leave every byte as it was.
  EXPECT_EQ(ThinVideoTimestamps(kept, 1), 0);
  EXPECT_TRUE(kept == stamped);
}

// A name the C library's charset cannot carry goes through the unicode file
// protocol: for a muxer writing into our file as well as for one (image2)
// that opens its files itself.
TEST(MkMedia, WritesNamesTheCharsetCannotCarry) {
  LoadMediaLibraries();
  // Switches LC_CTYPE to "C" for the test and restores the earlier locale at scope exit. The saved
  // name is copied into a std::string because the buffer setlocale returns may be overwritten by
  // the next call.
  struct TLocale {
    std::string Saved = std::setlocale(LC_CTYPE, nullptr);
    TLocale() { std::setlocale(LC_CTYPE, "C"); }
    ~TLocale() { std::setlocale(LC_CTYPE, Saved.c_str()); }
  } ascii;
  TTempDir temp;
  const struct {
    const char* Extension;
    const char* Encoder;
    AVCodecID Codec;
  } cases[] = {{".mkv", "mpeg4", AV_CODEC_ID_MPEG4}, {".png", "png", AV_CODEC_ID_PNG}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Extension);
    // The name has umlauts and a symbol that the "C" locale cannot encode. NeedsUnicodeName is
    // asserted so the case really takes the unicode path.
    const QString file = temp.File(QString::fromUtf8("Grüße ☺") + c.Extension);
    ASSERT_TRUE(NeedsUnicodeName(file));
    // One frame is enough: the .png case writes a picture file of its own, the .mkv case writes a
    // container.
    TMediaSpec spec{.Video = TVideoSpec{.Codec = c.Encoder, .Frames = 1}};
    QString error;
    ASSERT_TRUE(MakeMedia(file, spec, error)) << error.toStdString();
    // A non-empty file at the exact name shows the muxer wrote there. Reopening it checks the
    // first stream's codec.
    EXPECT_GT(QFileInfo(file).size(), 0);
    TInput input;
    ASSERT_NO_FATAL_FAILURE(OpenMedia(file, input));
    EXPECT_EQ(input.Context->streams[0]->codecpar->codec_id, c.Codec);
  }
}

// Solid colours one after the other: each part of the file shows its own.
TEST(MkMedia, ColoursFollowOneAnother) {
  // Three colours over 3 s; the test expects each second to show one colour and seeks into the
  // middle of each second.
  LoadMediaLibraries();
  TTempDir temp;
  const QString file = temp.File("rgb.mkv");
  const std::vector<uint32_t> colours = {0xFF0000, 0x00FF00, 0x0000FF};
  TMediaSpec spec{.Duration = 3,
                  .Video = TVideoSpec{.Codec = "mpeg4", .Width = 64, .Height = 48, .Pattern = ppSolid,
                                      .Colours = colours}};
  QString error;
  ASSERT_TRUE(MakeMedia(file, spec, error)) << error.toStdString();
  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(file)) << probe.LastErrMsg().toStdString();
  for (size_t part = 0; part < colours.size(); ++part) {
    SCOPED_TRACE(part);
    // The middle of the part; the key frame before it is within the part.
    ASSERT_TRUE(probe.Seek(static_cast<int64_t>(part) * 1000000 + 500000));
    ASSERT_TRUE(probe.Decode());
    QImage picture;
    ASSERT_TRUE(probe.CopyToBitmap(picture));
    // The centre pixel of the 64×48 picture. The channel differences may add up to 48 to allow for
    // lossy coding; for example, (250, 10, 5) against pure red differs by 5 + 10 + 5 = 20.
    const QColor centre = picture.pixelColor(32, 24), want = QColor::fromRgb(colours[part]);
    EXPECT_LE(std::abs(centre.red() - want.red()) + std::abs(centre.green() - want.green()) +
                  std::abs(centre.blue() - want.blue()),
              48)
        << centre.name().toStdString();
  }
}

// The files from which no decoder gets a picture: each says what it claims,
// and the probe decodes no picture from it.
TEST(MkMedia, OddFilesWithoutAPictureClaimWhatTheySay) {
  LoadMediaLibraries();
  TTempDir temp;
  // Each case gives a kind of odd file, its name, the expected start of its codec name, the size
  // it claims and a byte ceiling for the file.
  const struct {
    TOddFile Kind;
    const char* Name;
    const char* Codec;  // the start of the stream's codec name
    int Width, Height;  // claimed; 0: none known
    qint64 MaxSize;     // bytes
  } cases[] = {
      {ofDamagedStill, "damaged.png", "png", 0, 0, 4096},
      {ofImpossibleSize, "impossible.avi", "rawvideo", 4095, 4095, 1 << 20},
      {ofForeignHeader, "foreign.mkv", "h264", 160, 120, 1 << 20},
      {ofPictureBomb, "bomb.png", "png", 0, 0, 1024},  // 16000x16000: the decoders refuse to look
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString file = temp.File(c.Name);
    QString error;
    // MakeOddFile must succeed and stay within the ceiling. The probe must load the file and see
    // exactly one video stream, yet Decode must fail.
    ASSERT_TRUE(MakeOddFile(file, c.Kind, error)) << error.toStdString();
    EXPECT_LE(QFileInfo(file).size(), c.MaxSize);
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(file)) << probe.LastErrMsg().toStdString();
    ASSERT_EQ(probe.VideoStreamCount(), 1);
    const TVideoStreamInfo info = probe.FirstVideoStreamInfo();
    EXPECT_TRUE(info.CodecName.startsWith(c.Codec)) << info.CodecName.toStdString();
    if (c.Width > 0) {
      EXPECT_EQ(info.Width, c.Width);
      EXPECT_EQ(info.Height, c.Height);
    }
    EXPECT_FALSE(probe.Decode());
  }
}

// An error case: MakeMedia must fail, and its message must contain Error.
struct TErrorCase {
  const char* Name;
  const char* File;  // in the temporary folder
  TMediaSpec Spec;
  const char* Error;  // a part of the message
};

void PrintTo(const TErrorCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class MkMediaErrors : public testing::TestWithParam<TErrorCase> {};

// Each case runs in a new folder holding a regular file "plain-file", so FolderIsAFile asks for a
// file below a file. After the failure, the message must be a single line and nothing may exist at
// the requested path, including a file that was begun and then removed.
TEST_P(MkMediaErrors, FailWithOneLineAndNoFile) {
  LoadMediaLibraries();
  TTempDir temp;
  WriteFile(temp.File("plain-file"), "x");
  const TErrorCase& c = GetParam();
  const QString file = temp.File(c.File);
  QString error;
  EXPECT_FALSE(MakeMedia(file, c.Spec, error));
  EXPECT_TRUE(error.contains(c.Error)) << error.toStdString();
  EXPECT_FALSE(error.contains('\n'));
  EXPECT_FALSE(QFileInfo::exists(file));
}

// Shared by the error cases that only need some video stream.
const TVideoSpec Mpeg4{.Codec = "mpeg4"};

// Each spec is wrong in one way, and only a fragment of the message is expected. For example,
// NoStreams passes an empty spec, and ProgramOfMissingStream has a single stream, index 0, while
// its program names stream 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, MkMediaErrors,
    testing::Values(
        TErrorCase{"UnknownEncoder", "a.mkv", {.Video = TVideoSpec{.Codec = "no_such_encoder"}},
                   "Unknown encoder 'no_such_encoder'"},
        TErrorCase{"EncoderOfOtherType", "a.mkv", {.Audio = {{.Codec = "mpeg4"}}},
                   "'mpeg4' is not an audio encoder"},
        TErrorCase{"CodecTheMuxerCannotHold", "a.wav", {.Video = Mpeg4}, "cannot hold mpeg4"},
        TErrorCase{"SampleRate", "a.mp2", {.Audio = {{.Codec = "mp2", .SampleRate = 12345}}},
                   "does not take the sample rate 12345"},
        TErrorCase{"UnknownMuxer", "a.mkv", {.Format = "no_such_muxer", .Video = Mpeg4}, "Unknown muxer"},
        TErrorCase{"NoStreams", "a.mkv", {}, "No stream"},
        TErrorCase{"ProgramOfMissingStream", "a.ts", {.Video = Mpeg4, .Programs = {{.Id = 1, .Streams = {0, 3}}}},
                   "names stream 3"},
        // Refused by the muxer's header: the file it had begun is removed.
        TErrorCase{"HeaderRefused", "a.ts", {.Video = TVideoSpec{.Codec = "mpeg2video", .Id = 9000}},
                   "Cannot write the header"},
        TErrorCase{"EditListOutsideMp4", "a.mkv", {.Video = Mpeg4, .VideoEdits = {{0, 0.5}}}, "takes no edit list"},
        TErrorCase{"EditListBeforeTheData", "a.mp4",
                   {.Video = Mpeg4, .MuxerOptions = {{"movflags", "faststart"}}, .VideoEdits = {{0, 0.5}}},
                   "index after its data"},
        TErrorCase{"EditListWithoutPictures", "a.mp4", {.Audio = {{.Codec = "aac"}}, .VideoEdits = {{0, 0.5}}},
                   "No picture track"},
        TErrorCase{"EditOfNoLength", "a.mp4", {.Video = Mpeg4, .VideoEdits = {{0, 0}}}, "Invalid edit"},
        TErrorCase{"SoundGapPastTheEnd", "a.mkv", {.Audio = {{.GapStart = 0.5, .GapLength = 1}}},
                   "Invalid sound gap"},
        TErrorCase{"EverySoundFrameLost", "a.mkv", {.Audio = {{.LostShare = 1}}}, "lost sound frames"},
        TErrorCase{"MissingFolder", "missing/a.mkv", {.Video = Mpeg4}, "Cannot create"},
        TErrorCase{"FolderIsAFile", "plain-file/a.mkv", {.Video = Mpeg4}, "Cannot create"}),
    [](const testing::TestParamInfo<TErrorCase>& AInfo) { return AInfo.param.Name; });

// Picture subtitles: a box a cue, as wide as its text is long, at the
// bottom of the picture; DVB cues are cleared by a page of their own at
// their end.
TEST(MkMedia, PictureSubtitlesShowABoxACue) {
  LoadMediaLibraries();
  TTempDir dir;
  // Cleared counts decoded pages without any rectangle: 2 for DVB, one at the end of each of the
  // two cues, and 0 for DVD.
  const struct {
    const char* File;
    const char* Encoder;
    AVCodecID Codec;
    int Cleared;  // pages without a picture
  } cases[] = {{"dvb.ts", "dvbsub", AV_CODEC_ID_DVB_SUBTITLE, 2}, {"dvd.mkv", "dvdsub", AV_CODEC_ID_DVD_SUBTITLE, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    TMediaSpec spec;
    spec.Video = TVideoSpec{.Codec = "mpeg2video", .Width = 320, .Height = 240};
    spec.Subtitles.push_back({.Codec = c.Encoder, .Language = "deu", .Cues = {{0.1, 0.4, "One"}, {0.5, 0.9, "Two words"}}});
    QString error;
    ASSERT_TRUE(MakeMedia(dir.File(c.File), spec, error)) << error.toStdString();
    TInput input;
    ASSERT_NO_FATAL_FAILURE(OpenMedia(dir.File(c.File), input));
    ASSERT_EQ(input.Context->nb_streams, 2u);
    // The subtitle is stream 1, after the video.
    const AVStream* st = input.Context->streams[1];
    ASSERT_EQ(st->codecpar->codec_id, c.Codec);
    EXPECT_EQ(MetadataValue(st->metadata, "language"), "deu");
    const AVCodec* codec = avcodec.avcodec_find_decoder(c.Codec);
    ASSERT_NE(codec, nullptr);
    TAVCodecContextPtr decoder(avcodec.avcodec_alloc_context3(codec));
    ASSERT_GE(avcodec.avcodec_parameters_to_context(decoder.get(), st->codecpar), 0);
    ASSERT_GE(avcodec.avcodec_open2(decoder.get(), codec, nullptr), 0);
    TAVPacketPtr packet(avcodec.av_packet_alloc());
    // Each box is stored with its time relative to the stream's start and its width.
    std::vector<std::pair<double, int>> boxes;  // time, width
    int cleared = 0;
    while (avformat.av_read_frame(input.Context, packet.get()) >= 0) {
      if (packet->stream_index == 1) {
        AVSubtitle subtitle{};
        int got = 0;
        // The packet is decoded whole. got says whether a subtitle came out, and only then is it
        // counted and freed.
        ASSERT_GE(avcodec.avcodec_decode_subtitle2(decoder.get(), &subtitle, &got, packet.get()), 0);
        if (got && subtitle.num_rects == 0) ++cleared;
        for (unsigned r = 0; got && r < subtitle.num_rects; ++r) {
          const AVSubtitleRect* rect = subtitle.rects[r];
          EXPECT_EQ(rect->type, SUBTITLE_BITMAP);
          // The top of every box lies in the lower half of the 240-line picture, so y is at least
          // 120.
          EXPECT_GE(rect->y, 240 / 2);
          boxes.emplace_back((packet->pts - st->start_time) * av_q2d(st->time_base), rect->w);
        }
        if (got) avcodec.avsubtitle_free(&subtitle);
      }
      avcodec.av_packet_unref(packet.get());
    }
    ASSERT_EQ(boxes.size(), 2u);
    // The two boxes start 0.5 - 0.1 = 0.4 s apart, as the cues asked; the offset to the stream
    // start cancels out of the difference.
    EXPECT_NEAR(boxes[1].first - boxes[0].first, 0.4, 0.001);
    EXPECT_GT(boxes[1].second, boxes[0].second) << "the longer text's box is wider";
    EXPECT_EQ(cleared, c.Cleared);
  }
}

// Pixels of another shape than square, and a file broken off inside a
// picture: the pictures before the broken one decode, the broken one does not.
TEST(MkMedia, PixelShapesAndFilesBrokenOffInsideAPicture) {
  LoadMediaLibraries();
  TTempDir dir;
  TMediaSpec wide;
  // 720×576 pixels shaped 64:45 show at 720·64 / (576·45) = 46080 / 25920 = 16/9, which
  // DisplayAspect must give.
  wide.Video = TVideoSpec{.Codec = "mpeg4", .Width = 720, .Height = 576, .SampleAspect = {64, 45}};
  QString error;
  ASSERT_TRUE(MakeMedia(dir.File("wide.mkv"), wide, error)) << error.toStdString();
  const TMediaCheck shape = CheckMedia(dir.File("wide.mkv"));
  ASSERT_EQ(shape.OfType(AVMEDIA_TYPE_VIDEO).size(), 1u);
  EXPECT_NEAR(shape.OfType(AVMEDIA_TYPE_VIDEO)[0]->DisplayAspect, 16.0 / 9, 0.001);

  TMediaSpec whole;
  whole.Duration = 2;
  whole.Video = TVideoSpec{.Codec = "libx264"};
  whole.Audio.push_back({.Codec = "aac"});
  whole.MuxerOptions = {{"movflags", "faststart"}};
  // The cut file is the same spec with CutInsidePicture 0.6. The faststart option makes the mp4
  // muxer put its index ahead of the data.
  TMediaSpec cut = whole;
  cut.CutInsidePicture = 0.6;
  ASSERT_TRUE(MakeMedia(dir.File("whole.mp4"), whole, error)) << error.toStdString();
  ASSERT_TRUE(MakeMedia(dir.File("cut.mp4"), cut, error)) << error.toStdString();
  const qint64 size = QFileInfo(dir.File("whole.mp4")).size(), cutSize = QFileInfo(dir.File("cut.mp4")).size();
  // The cut file must be 60% to 80% of the whole file's size; for a whole of 100000 bytes, that is
  // between 60000 and 80000.
  EXPECT_GT(cutSize, size * 6 / 10);
  EXPECT_LT(cutSize, size * 8 / 10);
  const TMediaCheck check = CheckMedia(dir.File("cut.mp4"));
  ASSERT_TRUE(check.Opened) << check.Error.toStdString();
  ASSERT_EQ(check.OfType(AVMEDIA_TYPE_VIDEO).size(), 1u);
  const TStreamCheck& video = *check.OfType(AVMEDIA_TYPE_VIDEO)[0];
  // Decoding errors must occur, yet between 26 and 39 pictures must still decode.
  EXPECT_GT(video.DecodeErrors, 0) << "the broken picture fails";
  EXPECT_GT(video.Frames, 25);
  EXPECT_LT(video.Frames, 40);

  // A file without video has no picture to cut.
  TMediaSpec sound;
  // One default audio stream and no video. The cut has nothing to act on, so MakeMedia must fail
  // and leave no file.
  sound.Audio.push_back({});
  sound.CutInsidePicture = 0.5;
  EXPECT_FALSE(MakeMedia(dir.File("sound.mkv"), sound, error));
  EXPECT_TRUE(error.startsWith("No picture to cut")) << error.toStdString();
  EXPECT_FALSE(QFileInfo::exists(dir.File("sound.mkv")));
}

// Files whose container says another pixel shape than the stream's own
// header, as cameras and editors write them: the container's shape is the
// stream's, the decoder's the header's.
TEST(MkMedia, ContainerAndStreamMayDisagreeOnThePixelShape) {
  LoadMediaLibraries();
  TTempDir dir;
  const struct {
    const char* File;
    // Stream is the pixel shape written into the stream's own header; Container is the one the
    // container states.
    AVRational Stream, Container;
  } cases[] = {
      {"square-container.mov", {12, 11}, {1, 1}},
      {"pal-container.mov", {1, 1}, {16, 15}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    TMediaSpec spec;
    spec.Video = TVideoSpec{.Codec = "mpeg2video", .Width = 176, .Height = 144, .SampleAspect = c.Stream,
                            .ContainerAspect = c.Container};
    QString error;
    ASSERT_TRUE(MakeMedia(dir.File(c.File), spec, error)) << error.toStdString();
    TInput input;
    ASSERT_NO_FATAL_FAILURE(OpenMedia(dir.File(c.File), input));
    ASSERT_EQ(input.Context->nb_streams, 1u);
    const AVStream* st = input.Context->streams[0];
    // The stream's sample_aspect_ratio carries the container's value, and codecpar's carries the
    // header's. av_cmp_q compares values, so 12:11 also equals 24:22.
    EXPECT_EQ(av_cmp_q(st->sample_aspect_ratio, c.Container), 0)
        << st->sample_aspect_ratio.num << ":" << st->sample_aspect_ratio.den;
    EXPECT_EQ(av_cmp_q(st->codecpar->sample_aspect_ratio, c.Stream), 0)
        << st->codecpar->sample_aspect_ratio.num << ":" << st->codecpar->sample_aspect_ratio.den;
  }
}

// Subtitle tracks as files bring them: a cue before 0 keeps its time, a
// stream may have no cue at all, a cue may be longer than a megabyte, and a
// track may name a codec that the libraries read as captions or not at all.
TEST(MkMedia, SubtitleTracksAsFilesBringThem) {
  LoadMediaLibraries();
  TTempDir dir;
  // Times lists the expected packet times in seconds, in read order. LargestPacket is a floor for
  // the biggest packet.
  const struct {
    const char* File;
    TSubtitleSpec Subtitle;
    bool WithPicture;
    AVCodecID Codec;
    std::vector<double> Times;  // of the packets, seconds
    int64_t LargestPacket;      // at least, bytes
  } cases[] = {
      {"early.srt", {.Codec = "subrip", .Cues = {{-1.5, 1, "Early"}, {2, 3, "Later"}}}, false, AV_CODEC_ID_SUBRIP,
       {-1.5, 2}, 1},
      {"empty.vtt", {.Codec = "webvtt", .NoCues = true}, false, AV_CODEC_ID_WEBVTT, {}, 0},
      {"long.mkv", {.Codec = "ass", .Cues = {{0.2, 0.6, QString(1 << 20, 'x')}}}, true, AV_CODEC_ID_ASS, {0.2},
       1 << 20},
      // The muxer fills the time before the first cue with an empty sample.
      {"captions.mov", {.Codec = "mov_text", .Cues = {{0.2, 0.6, "Hi"}}, .FileCodec = "c608"}, true,
       AV_CODEC_ID_EIA_608, {0, 0.2}, 1},
      {"kate.mkv", {.Codec = "subrip", .Cues = {{0.2, 0.6, "Hi"}}, .FileCodec = "S_KATE"}, true, AV_CODEC_ID_NONE,
       {0.2}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    TMediaSpec spec;
    spec.Duration = 1;
    // Only the WithPicture cases add an mpeg4 video. It becomes stream 0 and moves the subtitle to
    // index 1.
    if (c.WithPicture) spec.Video = TVideoSpec{.Codec = "mpeg4"};
    spec.Subtitles.push_back(c.Subtitle);
    QString error;
    ASSERT_TRUE(MakeMedia(dir.File(c.File), spec, error)) << error.toStdString();
    TInput input;
    ASSERT_NO_FATAL_FAILURE(OpenMedia(dir.File(c.File), input));
    const unsigned index = c.WithPicture ? 1 : 0;
    ASSERT_EQ(input.Context->nb_streams, index + 1);
    const AVStream* st = input.Context->streams[index];
    EXPECT_EQ(st->codecpar->codec_type, AVMEDIA_TYPE_SUBTITLE);
    EXPECT_EQ(st->codecpar->codec_id, c.Codec);
    TAVPacketPtr packet(avcodec.av_packet_alloc());
    std::vector<double> times;
    int64_t largest = 0;
    while (avformat.av_read_frame(input.Context, packet.get()) >= 0) {
      // Every subtitle packet records its time and size; packets of other streams are dropped.
      if (packet->stream_index == static_cast<int>(index)) {
        times.push_back(packet->pts * av_q2d(st->time_base));
        largest = std::max<int64_t>(largest, packet->size);
      }
      avcodec.av_packet_unref(packet.get());
    }
    ASSERT_EQ(times.size(), c.Times.size());
    // Each packet time may differ by at most 2 ms.
    for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], c.Times[i], 0.002) << i;
    EXPECT_GE(largest, c.LargestPacket);
  }
  // A name that does not fit the file's field is refused, and no file is left.
  for (const auto& [file, codec] : {std::pair{"long-id.mkv", "S_TEXT/UTF8/LONGER"}, {"three.mov", "c60"}}) {
    TMediaSpec spec;
    spec.Video = TVideoSpec{.Codec = "mpeg4"};
    spec.Subtitles.push_back({.Codec = QString(file).endsWith("mkv") ? "subrip" : "mov_text", .FileCodec = codec});
    QString error;
    EXPECT_FALSE(MakeMedia(dir.File(file), spec, error)) << file;
    EXPECT_FALSE(QFileInfo::exists(dir.File(file))) << file;
  }
}

// The program: a file made from the command line, and bad arguments.

// ---- Files as other tools write them ----------------------------------------------------

// The time stamps of the video packets of an MPEG-1 program stream, in file
// order: whether the packet begins a picture, the picture's type, its PTS
// and DTS (-1: none).
struct TPesStamps {
  // Type stays '?' when no picture begins in the packet; Pts and Dts stay -1 when the packet has
  // none.
  bool BeginsPicture = false;
  char Type = '?';
  int64_t Pts = -1, Dts = -1;
};

// Reads the 33-bit MPEG time stamp spread over five bytes with marker bits: three bits from bits
// 3..1 of the first byte, then eight, seven, eight and seven. For example, bytes 21 00 01 1C 21
// give 28 << 7 | 16 = 3600.
int64_t ReadStamp(const QByteArray& ABytes, qsizetype AAt) {
  const auto b = [&](qsizetype i) { return static_cast<int64_t>(static_cast<uint8_t>(ABytes[AAt + i])); };
  return ((b(0) >> 1) & 7) << 30 | b(1) << 22 | (b(2) >> 1) << 15 | b(3) << 7 | b(4) >> 1;
}

// Finds each video PES packet by its start code and reads its header: stuffing, an optional buffer
// field, then the stamp flags. A packet counts as beginning a picture only when its payload opens
// with a start code and a picture header lies inside the packet.
std::vector<TPesStamps> VideoPesStamps(const QByteArray& ABytes) {
  std::vector<TPesStamps> packets;
  const QByteArray start("\x00\x00\x01\xE0", 4), picture("\x00\x00\x01\x00", 4);
  for (qsizetype at = ABytes.indexOf(start); at >= 0; at = ABytes.indexOf(start, at + 4)) {
    // The packet ends after the four-byte start code, the two length bytes and the big-endian
    // length they state.
    const qsizetype end = at + 6 + ((static_cast<uint8_t>(ABytes[at + 4]) << 8) | static_cast<uint8_t>(ABytes[at + 5]));
    qsizetype p = at + 6;
    while (static_cast<uint8_t>(ABytes[p]) == 0xFF) ++p;
    // After the 0xFF stuffing bytes, a two-byte buffer field, marked by a first byte starting with
    // bits 01, is skipped.
    if ((static_cast<uint8_t>(ABytes[p]) & 0xC0) == 0x40) p += 2;
    TPesStamps stamps;
    // The top nibble of the next byte gives the stamps: 2 means PTS only, 3 means PTS then DTS,
    // and anything else means no stamps and a single byte.
    const int kind = static_cast<uint8_t>(ABytes[p]) >> 4;
    if (kind == 2 || kind == 3) stamps.Pts = ReadStamp(ABytes, p);
    if (kind == 3) stamps.Dts = ReadStamp(ABytes, p + 5);
    // The payload starts after 10 stamp bytes, 5 stamp bytes or the single byte.
    const qsizetype payload = p + (kind == 3 ? 10 : kind == 2 ? 5 : 1);
    const qsizetype first = ABytes.indexOf(picture, payload);
    // A picture begins here when its header (or the sequence and group headers before it) opens the payload.
    stamps.BeginsPicture = first >= 0 && first < end && ABytes.mid(payload, 3) == QByteArray("\x00\x00\x01", 3);
    // The picture type sits in bits 5..3 of the sixth byte from the picture start code, after the
    // 10-bit temporal reference; values 1, 2 and 3 map to I, P and B.
    if (stamps.BeginsPicture) stamps.Type = "?IPB"[(static_cast<uint8_t>(ABytes[first + 5]) >> 3) & 3];
    packets.push_back(stamps);
  }
  return packets;
}

// Every picture opens a packet of its own with its stamps: B-frames the
// presentation time only, I- and P-frames a decoding time one picture (3600
// ticks at 25 fps) before it; through the demuxer the decoding times go back
// at the B-frames after each I- or P-frame, by one picture.
TEST(MkMedia, AuthoredStampsAsAnAuthoringToolWritesThem) {
  LoadMediaLibraries();
  TTempDir temp;
  const QString file = temp.File("authored.mpg");
  // The same spec as the VcdAuthoredStamps case: 2 s of MPEG-1 in GOPs of 15 with two B-frames.
  const TMediaSpec spec{.Format = "vcd",
                        .Duration = 2,
                        .Video = TVideoSpec{.Codec = "mpeg1video", .Width = 352, .Height = 288, .GopSize = 15,
                                            .BFrames = 2},
                        .Audio = {{.Codec = "mp2"}},
                        .AuthoredStamps = true};
  QString error;
  ASSERT_TRUE(MakeMedia(file, spec, error)) << error.toStdString();
  QFile bytes(file);
  ASSERT_TRUE(bytes.open(QIODevice::ReadOnly));
  int pictures = 0, anchors = 0;
  for (const TPesStamps& p : VideoPesStamps(bytes.readAll())) {
    // Stamps and picture starts must coincide: a packet starts a picture exactly when it carries a
    // PTS.
    EXPECT_EQ(p.BeginsPicture, p.Pts >= 0);
    if (!p.BeginsPicture) continue;
    ++pictures;
    SCOPED_TRACE(testing::Message() << "picture " << pictures << " " << p.Type);
    if (p.Type == 'B') {
      EXPECT_EQ(p.Dts, -1);
    } else {
      ++anchors;
      EXPECT_EQ(p.Dts, p.Pts - 3600);
    }
  }
  EXPECT_EQ(pictures, 50);
  // I P B B P B B ... in decoding order: every third, and the last.
  EXPECT_GE(anchors, 17);
  EXPECT_LE(anchors, 18);

  TInput input;
  ASSERT_NO_FATAL_FAILURE(OpenMedia(file, input));
  TAVPacketPtr packet(avcodec.av_packet_alloc());
  int64_t last = AV_NOPTS_VALUE;
  int back = 0;
  // Through the demuxer, the video DTS may only go forward or step back by exactly 3600. At least
  // anchors - 2 steps back must occur. Packets without a DTS neither count nor reset last.
  while (avformat.av_read_frame(input.Context, packet.get()) >= 0) {
    if (input.Context->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      if (last != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE) {
        EXPECT_TRUE(packet->dts >= last || packet->dts == last - 3600) << packet->dts << " after " << last;
        back += packet->dts < last;
      }
      if (packet->dts != AV_NOPTS_VALUE) last = packet->dts;
    }
    avcodec.av_packet_unref(packet.get());
  }
  EXPECT_GE(back, anchors - 2);
}

// Counts the occurrences of a four-character id anywhere in the bytes, resuming the search 4 bytes
// on. Any other byte run that happens to spell the id counts too.
int CountChunks(const QByteArray& ABytes, const char* AId) {
  int count = 0;
  for (qsizetype at = ABytes.indexOf(AId); at >= 0; at = ABytes.indexOf(AId, at + 4)) ++count;
  return count;
}

// Five MP3 frames a chunk, timed by bytes: a fifth of the chunks, the same
// sound from the same time.
TEST(MkMedia, GroupsMp3FramesInAviSoundChunks) {
  LoadMediaLibraries();
  TTempDir temp;
  TMediaSpec spec{.Duration = 2, .Video = TVideoSpec{.Codec = "mpeg4"}, .Audio = {{.Codec = "libmp3lame"}}};
  QString error;
  ASSERT_TRUE(MakeMedia(temp.File("frames.avi"), spec, error)) << error.toStdString();
  spec.SoundFramesPerChunk = 5;
  ASSERT_TRUE(MakeMedia(temp.File("chunks.avi"), spec, error)) << error.toStdString();
  QFile frames(temp.File("frames.avi")), chunks(temp.File("chunks.avi"));
  ASSERT_TRUE(frames.open(QIODevice::ReadOnly) && chunks.open(QIODevice::ReadOnly));
  // Each chunk is named twice: in the movi list and in the index.
  const int frameChunks = CountChunks(frames.readAll(), "01wb") / 2, soundChunks = CountChunks(chunks.readAll(), "01wb") / 2;
  EXPECT_GT(frameChunks, 70);
  // Five frames to a chunk, rounded up: 77 single-frame chunks give (77 + 4) / 5 = 16.
  EXPECT_EQ(soundChunks, (frameChunks + 4) / 5);

  TInput input;
  ASSERT_NO_FATAL_FAILURE(OpenMedia(temp.File("chunks.avi"), input));
  const AVStream* sound = input.Context->streams[1];
  // The sound's time base counts bytes: 128000 bit/s / 8 = 16000 bytes a second.
  EXPECT_EQ(sound->time_base.num, 1);
  EXPECT_EQ(sound->time_base.den, 16000) << "a byte of 128 kbit/s";
  const TMediaCheck one = CheckMedia(temp.File("frames.avi")), five = CheckMedia(temp.File("chunks.avi"));
  ASSERT_TRUE(one.Opened && five.Opened);
  ASSERT_EQ(five.OfType(AVMEDIA_TYPE_AUDIO).size(), 1u);
  const TStreamCheck& a = *one.OfType(AVMEDIA_TYPE_AUDIO)[0];
  const TStreamCheck& b = *five.OfType(AVMEDIA_TYPE_AUDIO)[0];
  EXPECT_EQ(b.DecodeErrors, 0);
  // Grouping must change neither the decoded sample count nor the onset by more than 1 ms.
  EXPECT_EQ(b.Samples, a.Samples);
  EXPECT_NEAR(b.Onset, a.Onset, 0.001);
}

// MP3 frames of a varying rate under a header of one byte rate: the first
// frame of 224 kbit/s (731 or 732 bytes), the others of 32 kbit/s, each a
// chunk and whole by itself; the stream's clock counts bytes at their average
// rate, so the demuxer times each frame by the bytes before it. The tone
// starts after the silence asked for (and the encoder's delay).
TEST(MkMedia, TimesMp3FramesOfAVaryingRateByTheirBytes) {
  LoadMediaLibraries();
  TTempDir temp;
  const QString file = temp.File("vbr.avi");
  const TMediaSpec spec{.Duration = 2,
                        .Video = TVideoSpec{.Codec = "mpeg4"},
                        .Audio = {{.Codec = "libmp3lame", .BitRate = 32000, .Silence = 0.5}},
                        .FirstSoundFrameBitRate = 224000};
  QString error;
  ASSERT_TRUE(MakeMedia(file, spec, error)) << error.toStdString();

  TInput input;
  ASSERT_NO_FATAL_FAILURE(OpenMedia(file, input));
  const AVStream* sound = input.Context->streams[1];
  std::vector<std::pair<int64_t, int>> packets;  // time and size
  TAVPacketPtr packet(avcodec.av_packet_alloc());
  while (avformat.av_read_frame(input.Context, packet.get()) >= 0) {
    if (packet->stream_index == 1) packets.emplace_back(packet->pts, packet->size);
    avcodec.av_packet_unref(packet.get());
  }
  ASSERT_GT(packets.size(), 70u);
  // 224 kbit/s at 44100 Hz gives 144 × 224000 / 44100 = 731.4 bytes, so 731 or 732 with padding.
  EXPECT_NEAR(packets[0].second, 731, 1);
  int64_t bytes = 0;
  for (size_t n = 0; n < packets.size(); ++n) {
    SCOPED_TRACE(n);
    // The time base counts bytes, so each packet's pts is the sum of the sizes before it; the
    // second packet sits at 731 or 732.
    EXPECT_EQ(packets[n].first, bytes);
    if (n > 0) {
      // 32 kbit/s gives 144 × 32000 / 44100 = 104.5 bytes, so 104 or 105.
      EXPECT_NEAR(packets[n].second, 104, 1);
    }
    bytes += packets[n].second;
  }
  // Each MP3 frame holds 1152 samples. For example, 80 packets last 80 × 1152 / 44100 ≈ 2.09 s,
  // and 731 + 79 × 104 = 8947 bytes give a denominator of about 4281 bytes a second.
  const double seconds = packets.size() * 1152.0 / 44100;
  EXPECT_EQ(sound->time_base.num, 1);
  EXPECT_NEAR(sound->time_base.den, bytes / seconds, 1) << "a byte of the average rate";

  const TMediaCheck check = CheckMedia(file);
  ASSERT_TRUE(check.Opened) << check.Error;
  ASSERT_EQ(check.OfType(AVMEDIA_TYPE_AUDIO).size(), 1u);
  const TStreamCheck& a = *check.OfType(AVMEDIA_TYPE_AUDIO)[0];
  EXPECT_EQ(a.DecodeErrors, 0);
  // The decoded samples start after 0.5 s of silence plus 1105 samples at 44100 Hz, about 0.525 s
  // in all.
  EXPECT_NEAR(a.SampleOnset, 0.5 + 1105.0 / 44100, 0.002);
  // At about 4281 bytes a second, a 731-byte first frame spans about 0.171 s instead of 1152 /
  // 44100 ≈ 0.026 s. That difference is what the two onsets must show.
  EXPECT_GT(a.Onset - a.SampleOnset, 0.05) << "by its bytes the tone comes later";
}

// A display matrix turns (and mirrors) the picture for the player; the coded
// picture keeps its bright corner top left. The matrix maps a coded point
// (p, q), y downwards, to (a p + c q, b p + d q): where the coded picture's
// right (1, 0) and down (0, 1) point when it is shown.
TEST(MkMedia, TurnsPicturesByADisplayMatrix) {
  LoadMediaLibraries();
  TTempDir temp;
  // Right and Down are where the coded picture's unit vectors point when it is shown; a 90-degree
  // turn sends right (1, 0) to (0, 1), which points down.
  const struct {
    int Degrees;
    bool Mirror;
    QPoint Right, Down;  // shown
  } cases[] = {
      {90, false, {0, 1}, {-1, 0}},  {180, false, {-1, 0}, {0, -1}}, {270, false, {0, -1}, {1, 0}},
      {0, true, {-1, 0}, {0, 1}},    {90, true, {0, 1}, {1, 0}},     {180, true, {1, 0}, {0, -1}},
      {270, true, {0, -1}, {-1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Degrees << (c.Mirror ? " mirrored" : ""));
    const QString file = temp.File(QString("turned-%1-%2.mp4").arg(c.Degrees).arg(c.Mirror));
    const TMediaSpec spec{
        .Video = TVideoSpec{.Codec = "libx264", .Pattern = ppCorner, .Rotation = c.Degrees, .Mirror = c.Mirror}};
    QString error;
    ASSERT_TRUE(MakeMedia(file, spec, error)) << error.toStdString();
    TInput input;
    ASSERT_NO_FATAL_FAILURE(OpenMedia(file, input));
    size_t size = 0;
    // The display matrix is nine 32-bit values, and the side data must be exactly that size.
    const auto* matrix = reinterpret_cast<const int32_t*>(
        avformat.av_stream_get_side_data(input.Context->streams[0], AV_PKT_DATA_DISPLAYMATRIX, &size));
    ASSERT_NE(matrix, nullptr);
    ASSERT_EQ(size, 9 * sizeof(int32_t));
    // The entries are 16.16 fixed point, so dividing by 65536 and rounding gives -1, 0 or 1: 65536
    // gives 1 and -65536 gives -1.
    const auto unit = [](int32_t AValue) { return static_cast<int>(std::lround(AValue / 65536.0)); };
    // matrix[0] and [1] are a and b, matrix[3] and [4] are c and d: the shown images of right and
    // of down.
    EXPECT_EQ(QPoint(unit(matrix[0]), unit(matrix[1])), c.Right);
    EXPECT_EQ(QPoint(unit(matrix[3]), unit(matrix[4])), c.Down);
    if (!c.Mirror) {
      // The library reads the turn back counterclockwise, in [-180, 180].
      const double counterclockwise = avutil.av_display_rotation_get(matrix);
      EXPECT_NEAR(std::fmod(360 - counterclockwise, 360), c.Degrees, 0.01);
    }
    // The first decoded picture is the coded one, not turned. It is 160×120 with a bright top-left
    // corner at (5, 5) and a dark opposite corner at (154, 114).
    const QImage picture = FirstPicture(file);
    ASSERT_EQ(picture.size(), QSize(160, 120));
    EXPECT_GT(qGray(picture.pixel(5, 5)), 200);
    EXPECT_LT(qGray(picture.pixel(154, 114)), 60);
  }
  QString error;
  // Only quarter turns are accepted; 45 must give exactly this message.
  EXPECT_FALSE(MakeMedia(temp.File("bad.mp4"), {.Video = TVideoSpec{.Codec = "libx264", .Rotation = 45}}, error));
  EXPECT_EQ(error, "Invalid rotation 45");
}

// The largest step of the decoding times of each stream, in seconds, and the
// largest time.
struct TJumps {
  double Largest = 0;
  double Latest = 0;
};

// Compares each packet's DTS with the previous DTS of the same stream; a stream's first stamped
// packet only seeds last. Steps are taken as absolute values, so a jump back counts as much as one
// forward. For example, DTS 0 then 90000 in a 1/90000 time base is a 1 s step.
std::vector<TJumps> MeasureJumps(AVFormatContext* AContext) {
  std::vector<TJumps> jumps(AContext->nb_streams);
  std::vector<int64_t> last(AContext->nb_streams, AV_NOPTS_VALUE);
  TAVPacketPtr packet(avcodec.av_packet_alloc());
  while (avformat.av_read_frame(AContext, packet.get()) >= 0) {
    const auto s = static_cast<size_t>(packet->stream_index);
    const double tb = av_q2d(AContext->streams[s]->time_base);
    if (packet->dts != AV_NOPTS_VALUE) {
      if (last[s] != AV_NOPTS_VALUE)
        jumps[s].Largest = std::max(jumps[s].Largest, std::fabs(static_cast<double>(packet->dts - last[s]) * tb));
      jumps[s].Latest = std::max(jumps[s].Latest, static_cast<double>(packet->dts) * tb);
      last[s] = packet->dts;
    }
    avcodec.av_packet_unref(packet.get());
  }
  return jumps;
}

// Each jump file opens, and its time stamps jump as far as it says; the
// WAV, AIFF and Ogg Speex sounds claim 1 Hz (the Ogg file with its picture).
TEST(MkMedia, JumpFilesJumpAsFarAsTheySay) {
  LoadMediaLibraries();
  TTempDir temp;
  constexpr double Hour = 3600, Day = 24 * Hour;
  const struct {
    TJumpFile Kind;
    const char* Name;
    double LeastJump;  // seconds, in some stream
    // -1 means the case measures jumps. Otherwise it names the stream that must claim 1 Hz, and no
    // jumps are measured.
    int OneHertz = -1;  // the stream whose sound claims 1 Hz
  } cases[] = {
      {jfFlvExtendedTime, "extended.flv", 49 * Day},
      {jfFlvHoursLater, "hours.flv", 4.6 * Hour},
      {jfOggGranuleJump, "jump.ogg", 200 * Day},
      {jfOggGranuleOverflow, "overflow.ogg", 1e12},
      {jfTsRandomStamps, "random.ts", Hour},
      {jfWavOneHertz, "one-hertz.wav", 0, 0},
      {jfAiffOneHertz, "one-hertz.aiff", 0, 0},
      {jfOggSpeexOneHertz, "one-hertz.ogg", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString file = temp.File(c.Name);
    QString error;
    ASSERT_TRUE(MakeJumpFile(file, c.Kind, error)) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    TInput input;
    ASSERT_NO_FATAL_FAILURE(OpenMedia(file, input));
    if (c.OneHertz >= 0) {
      // The named stream must exist before it is read. For the Ogg Speex file, stream 0 must also
      // be the picture.
      ASSERT_GT(input.Context->nb_streams, static_cast<unsigned>(c.OneHertz));
      EXPECT_EQ(input.Context->streams[c.OneHertz]->codecpar->sample_rate, 1);
      if (c.OneHertz > 0) {
        EXPECT_EQ(input.Context->streams[0]->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
      }
      continue;
    }
    double largest = 0;
    // The largest step of any one stream is what counts; hours.flv passes when some stream steps
    // 4.6 hours or more.
    for (const TJumps& j : MeasureJumps(input.Context)) largest = std::max(largest, j.Largest);
    EXPECT_GE(largest, c.LeastJump);
  }
}

// The steps back of each stream's decoding times: how many, and the largest in seconds.
struct TStepsBack {
  int Count = 0;
  double Largest = 0;
};

// Like MeasureJumps, but counting only decreases of a stream's DTS and the largest drop in
// seconds. Every stamped packet becomes the new reference, so two steps back in a row both count.
std::vector<TStepsBack> MeasureStepsBack(AVFormatContext* AContext) {
  std::vector<TStepsBack> steps(AContext->nb_streams);
  std::vector<int64_t> last(AContext->nb_streams, AV_NOPTS_VALUE);
  TAVPacketPtr packet(avcodec.av_packet_alloc());
  while (avformat.av_read_frame(AContext, packet.get()) >= 0) {
    const auto s = static_cast<size_t>(packet->stream_index);
    if (packet->dts != AV_NOPTS_VALUE) {
      if (last[s] != AV_NOPTS_VALUE && packet->dts < last[s]) {
        ++steps[s].Count;
        steps[s].Largest = std::max(steps[s].Largest, static_cast<double>(last[s] - packet->dts) *
                                                          av_q2d(AContext->streams[s]->time_base));
      }
      last[s] = packet->dts;
    }
    avcodec.av_packet_unref(packet.get());
  }
  return steps;
}

// The presentation times (90 kHz, as written) of an MPEG-TS file's PES headers.
std::vector<int64_t> TransportStreamStamps(const QByteArray& ABytes) {
  // Walks 188-byte transport packets from offset 0, so the bytes must begin on a packet boundary;
  // a trailing partial packet is ignored.
  const auto at = [&](qsizetype i) { return static_cast<uint8_t>(ABytes[i]); };
  std::vector<int64_t> stamps;
  for (qsizetype p = 0; p + 188 <= ABytes.size(); p += 188) {
    const int control = (at(p + 3) >> 4) & 3;
    // Only a packet that starts a payload unit (bit 0x40 of byte 1) can open a PES header.
    // Adaptation field control 2 means the packet has no payload.
    if (!(at(p + 1) & 0x40) || control == 2) continue;
    // With control 3, an adaptation field comes first; its length is in byte 4, plus one for the
    // length byte itself.
    const qsizetype pes = p + 4 + (control == 3 ? 1 + at(p + 4) : 0);
    // A packet is skipped when the header would run past it, when no start code opens the payload,
    // or when the top two flag bits of the eighth PES byte say there is no PTS.
    if (pes + 14 > p + 188 || ABytes.mid(pes, 3) != QByteArray("\x00\x00\x01", 3) || (at(pes + 7) >> 6) < 2) continue;
    const qsizetype t = pes + 9;
    // The same 33-bit layout as in ReadStamp. Masking the first byte with 0x0E and shifting by 29
    // puts its bits 3..1 at bits 32..30.
    stamps.push_back((int64_t{at(t) & 0x0E} << 29) | (at(t + 1) << 22) | ((at(t + 2) >> 1) << 15) | (at(t + 3) << 7) |
                     (at(t + 4) >> 1));
  }
  return stamps;
}

// Each file whose times go back holds 100 pictures and its sound, all of
// which decode, and its decoding times go back as often and as far as it
// says in some stream (through the demuxer, which takes the MPEG-TS wrap
// out; the bytes show the wrap). The same seed makes the same bytes,
// another seed other random stamps.
TEST(MkMedia, StepBackFilesGoBackAsTheySay) {
  LoadMediaLibraries();
  TTempDir temp;
  // 49 days, in seconds.
  constexpr double Days = 49 * 24 * 3600;
  const struct {
    TStepBackFile Kind;
    int LeastCount;       // steps back in some stream
    double LeastLargest;  // seconds, the largest step back in some stream
  } cases[] = {
      {sbClustersBackwards, 8, 0.9},    {sbClustersAtOneTime, 5, 0.9},  {sbClustersRestart, 1, 1.7},
      {sbFlvDecreasing, 99, 0.02},      {sbFlvWrapHalfSecond, 7, 0.45}, {sbFlvNegatedEveryOther, 49, Days},
      {sbTsWrapRandom, 1, 0.1},         {sbOggPagesBack, 1, 0.9},
  };
  for (const auto& c : cases) {
    // Each kind's name and extension come from StepBackFiles. The kind must be listed there, since
    // the search result is dereferenced without a check.
    const TStepBackName& name = *std::find_if(std::begin(StepBackFiles), std::end(StepBackFiles),
                                              [&](const TStepBackName& AName) { return AName.Kind == c.Kind; });
    SCOPED_TRACE(name.Name);
    const QString file = temp.File(QString("%1.%2").arg(name.Name, name.Extension));
    QString error;
    // Seed 1 for every kind; the seed's effect is checked separately below.
    ASSERT_TRUE(MakeStepBackFile(file, c.Kind, 1, error)) << error.toStdString();
    const TMediaCheck check = CheckMedia(file);
    ASSERT_TRUE(check.Opened) << check.Error.toStdString();
    EXPECT_EQ(check.DecodeErrors(), 0);
    ASSERT_EQ(check.OfType(AVMEDIA_TYPE_VIDEO).size(), 1u);
    ASSERT_EQ(check.OfType(AVMEDIA_TYPE_AUDIO).size(), 1u);
    EXPECT_EQ(check.OfType(AVMEDIA_TYPE_VIDEO)[0]->Frames, 100);
    EXPECT_NEAR(static_cast<double>(check.OfType(AVMEDIA_TYPE_AUDIO)[0]->Samples) / 44100, 4, 0.1);
    TInput input;
    ASSERT_NO_FATAL_FAILURE(OpenMedia(file, input));
    TStepsBack most;
    for (const TStepsBack& s : MeasureStepsBack(input.Context)) {
      most.Count = std::max(most.Count, s.Count);
      most.Largest = std::max(most.Largest, s.Largest);
    }
    EXPECT_GE(most.Count, c.LeastCount);
    EXPECT_GE(most.Largest, c.LeastLargest);
  }

  // Seed 1 twice must give identical bytes, and seed 2 must give different ones.
  const QString first = temp.File("first.ts"), again = temp.File("again.ts"), other = temp.File("other.ts");
  QString error;
  ASSERT_TRUE(MakeStepBackFile(first, sbTsWrapRandom, 1, error)) << error.toStdString();
  ASSERT_TRUE(MakeStepBackFile(again, sbTsWrapRandom, 1, error)) << error.toStdString();
  ASSERT_TRUE(MakeStepBackFile(other, sbTsWrapRandom, 2, error)) << error.toStdString();
  QFile a(first), b(again), c(other);
  ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && c.open(QIODevice::ReadOnly));
  const QByteArray bytes = a.readAll();
  EXPECT_EQ(bytes, b.readAll());
  EXPECT_NE(bytes, c.readAll());
  // Stamps in the last 10 s before 2^33 and in the first 10 s after it.
  constexpr int64_t Wrap = int64_t{1} << 33, Ten = 10 * 90000;
  const std::vector<int64_t> stamps = TransportStreamStamps(bytes);
  EXPECT_GE(std::count_if(stamps.begin(), stamps.end(), [](int64_t t) { return t >= Wrap - Ten; }), 10);
  EXPECT_GE(std::count_if(stamps.begin(), stamps.end(), [](int64_t t) { return t < Ten; }), 10);
}

// A picture track played through an edit list of two segments (the first
// second of its media and the third): the library reads the pictures of
// the first segment, then, after a hole, those of the second (the time line
// is decoding times with the pictures' composition offsets: the hole lies
// where the B-frames' offset puts it), and the edited track lasts about 2 s
// against 4 s of sound. In MP4 and MOV alike.
TEST(MkMedia, EditListsCutAPartOut) {
  LoadMediaLibraries();
  TTempDir temp;
  for (const char* name : {"edited.mp4", "edited.mov"}) {
    SCOPED_TRACE(name);
    const QString file = temp.File(name);
    // 75 solid pictures in three shades: dark, middle grey and light. Since GopSize 250 exceeds
    // the frame count, only the first picture is a key frame. The edits take media 0–1 s and 2–3
    // s.
    TMediaSpec spec{.Duration = 4,
                    .Video = TVideoSpec{.Codec = "libx264", .Frames = 75, .Pattern = ppSolid,
                                        .Colours = {0x202020, 0x808080, 0xE0E0E0}, .GopSize = 250},
                    .VideoEdits = {{0, 1}, {2, 1}}};
    spec.Audio.push_back({.Codec = "aac"});
    QString error;
    ASSERT_TRUE(MakeMedia(file, spec, error)) << error.toStdString();
    const TMediaCheck check = CheckMedia(file);
    ASSERT_TRUE(check.Opened) << check.Error.toStdString();
    ASSERT_EQ(check.OfType(AVMEDIA_TYPE_VIDEO).size(), 1u);
    ASSERT_EQ(check.OfType(AVMEDIA_TYPE_AUDIO).size(), 1u);
    const TStreamCheck& video = *check.OfType(AVMEDIA_TYPE_VIDEO)[0];
    // Pairs of time and value, sorted by time.
    std::vector<std::pair<double, double>> pictures = video.Pictures;
    std::sort(pictures.begin(), pictures.end());
    ASSERT_GE(pictures.size(), 40u);
    EXPECT_LE(pictures.size(), 50u);
    // The hole is the first gap of 0.06 s or more between neighbouring pictures, one and a half
    // intervals of 0.04 s. after ends as the index of the picture just past the hole.
    size_t after = 1;
    while (after < pictures.size() && pictures[after].first - pictures[after - 1].first < 0.06) ++after;
    ASSERT_LT(after, pictures.size()) << "no hole";
    // Each time must land within 41 ms, about one picture: 0.88 s for the last picture before the
    // hole, 1.12 s for the first after it and 2.08 s for the last.
    EXPECT_NEAR(pictures[after - 1].first, 0.88, 0.041) << "the first segment's last picture";
    EXPECT_NEAR(pictures[after].first, 1.12, 0.041) << "the second segment's first picture";
    EXPECT_NEAR(pictures.back().first, 2.08, 0.041);
    // Dark before the hole, light at the end: the middle second was cut out.
    for (size_t n = 0; n < after; ++n) EXPECT_LT(pictures[n].second, 0.25) << pictures[n].first;
    EXPECT_GT(pictures.back().second, 0.75);
    EXPECT_NEAR(check.OfType(AVMEDIA_TYPE_AUDIO)[0]->End, 4.0, 0.05);
  }
}

// A hole in the sound: no frame from its start to its end, where the sound
// goes on; the tone on either side. Frames lost on the way: about the share
// asked, never the first, the others at their times; the same seed loses
// the same frames, another seed others.
TEST(MkMedia, SoundHolesAndLostFramesKeepTheOthersTimes) {
  LoadMediaLibraries();
  TTempDir temp;
  const QString hole = temp.File("hole.mkv");
  TMediaSpec spec{.Duration = 6};
  // The hole runs from 2.25 s to 4.0 s.
  spec.Audio.push_back({.Codec = "aac", .GapStart = 2.25, .GapLength = 1.75});
  QString error;
  ASSERT_TRUE(MakeMedia(hole, spec, error)) << error.toStdString();
  const TMediaCheck check = CheckMedia(hole);
  ASSERT_TRUE(check.Opened) << check.Error.toStdString();
  ASSERT_EQ(check.Streams.size(), 1u);
  const TStreamCheck& sound = check.Streams[0];
  // No frame may start inside the hole, and none starting before it may reach more than 10 ms into
  // it. An AAC frame of 1024 samples at 44100 Hz lasts 23.2 ms, so the last frame before the hole
  // must start by about 2.237 s.
  for (const auto& [time, peak] : sound.Peaks) {
    EXPECT_FALSE(time > 2.25 && time < 4.0) << "a frame at " << time;
    EXPECT_FALSE(time < 2.25 && time + 1024.0 / 44100 > 2.26) << "a frame reaching into the hole at " << time;
  }
  EXPECT_GT(sound.PeakBetween(2.0, 2.25), 0.4);
  // The sound is loud again from the hole's end, within one frame plus 1 ms.
  EXPECT_NEAR(sound.LoudFrom(2.25), 4.0, 1024.0 / 44100 + 0.001);
  EXPECT_NEAR(sound.End, 6.0, 0.05);

  // Each call writes 6 s of MP2 at 48000 Hz in MPEG-TS, losing about a tenth of its frames under
  // the given seed. The lambda returns a value, and gtest's ASSERT macros need a void function, so
  // EXPECT_TRUE is used.
  const auto lossy = [&](const char* AName, uint32_t ASeed) {
    const QString file = temp.File(AName);
    TMediaSpec lost{.Format = "mpegts", .Duration = 6};
    lost.Audio.push_back({.Codec = "mp2", .SampleRate = 48000, .LostShare = 0.1, .LostSeed = ASeed});
    QString made;
    EXPECT_TRUE(MakeMedia(file, lost, made)) << made.toStdString();
    return file;
  };
  const QString first = lossy("first.ts", 3), again = lossy("again.ts", 3), other = lossy("other.ts", 4);
  const TMediaCheck lostCheck = CheckMedia(first);
  ASSERT_TRUE(lostCheck.Opened) << lostCheck.Error.toStdString();
  ASSERT_EQ(lostCheck.Streams.size(), 1u);
  const TStreamCheck& kept = lostCheck.Streams[0];
  // 6 × 48000 / 1152 = 250 frames without losses.
  const double whole = std::ceil(6.0 * 48000 / 1152);  // frames without losses
  // About 225 frames must be kept, within 12.5 either way, and fewer than 250.
  EXPECT_NEAR(kept.Frames, 0.9 * whole, 0.05 * whole);
  EXPECT_LT(kept.Frames, whole);
  // A start at 0 shows that the first frame was kept.
  EXPECT_NEAR(kept.Start, 0.0, 0.001);
  EXPECT_NEAR(kept.End, 6.0, 0.05);
  int holes = 0;
  for (size_t n = 1; n < kept.Peaks.size(); ++n) {
    const double step = kept.Peaks[n].first - kept.Peaks[n - 1].first;
    // Each step must be a whole number of 24 ms frames. 1 ms is added before fmod so that a step
    // just under a multiple, such as 0.04799, gives 0.00099 instead of nearly 0.024.
    EXPECT_NEAR(std::fmod(step + 0.001, 1152.0 / 48000), 0.001, 0.001) << "frames at their times";
    // A step longer than 36 ms, one and a half frames, marks at least one lost frame.
    holes += step > 1.5 * 1152 / 48000;
  }
  EXPECT_GT(holes, 0);
  EXPECT_EQ(FileBytes(first), FileBytes(again));
  EXPECT_NE(FileBytes(first), FileBytes(other));
}

struct TRun {
  int ExitCode = -1;
  QString Errors;
};

// Runs the built program at MKMEDIA_PATH and keeps its exit code and its error output, read as
// UTF-8.
TRun RunMkMedia(const QStringList& AArguments) {
  const TChildRun run = RunChild(QStringLiteral(MKMEDIA_PATH), AArguments);
  return {run.ExitCode, QString::fromUtf8(run.Errors)};
}

TEST(MkMediaProgram, MakesAFileFromTheCommandLine) {
  LoadMediaLibraries();
  // The default video must be libx264, and one of the two audio streams asks for libmp3lame, so
  // the case is skipped without either encoder.
  if (!HasEncoder("libx264") || !HasEncoder("libmp3lame")) GTEST_SKIP() << "libx264 or libmp3lame missing";
  TTempDir temp;
  const QString file = temp.File("cli.mkv");
  TRun run = RunMkMedia({file, "--duration=2", "--size", "96x64", "--audio", "aac", "--lang", "eng", "--audio",
                         "libmp3lame", "--lang", "deu", "--subtitle", "subrip", "--tag", "title=Smoke"});
  ASSERT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
  EXPECT_TRUE(run.Errors.isEmpty()) << run.Errors.toStdString();
  TInput input;
  ASSERT_NO_FATAL_FAILURE(OpenMedia(file, input));
  // Fields left out fall back to TAudioSpec's and TVideoSpec's defaults, which CheckLayout
  // compares. The program's own defaults, such as its sample rate and channel count, must
  // therefore equal them.
  TMediaCase expected{"cli", "cli.mkv",
                      {.Duration = 2,
                       .Video = TVideoSpec{.Width = 96, .Height = 64},
                       .Audio = {{.Language = "eng"}, {.Language = "deu"}},
                       .Subtitles = {{}},
                       .Tags = {{"title", "Smoke"}}},
                      {AV_CODEC_ID_H264, AV_CODEC_ID_AAC, AV_CODEC_ID_MP3, AV_CODEC_ID_SUBRIP}};
  // This is the last step, so a fatal failure inside it needs no wrapper to end the test.
  CheckLayout(input.Context, expected);
}

// A gap in the pictures and sound that starts late, from the command line:
// the pictures around the gap keep their times, the sound begins at its delay.
TEST(MkMediaProgram, GapsAndLateSoundKeepTheirTimes) {
  LoadMediaLibraries();
  TTempDir temp;
  const QString file = temp.File("timing.mkv");
  // 2 s of pictures with a gap starting at 0.5 s and lasting 0.6 s, and sound delayed by 1.25 s.
  const TRun run = RunMkMedia({file, "--duration", "2", "--gap", "0.5,0.6", "--delay", "1.25"});
  ASSERT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
  const TMediaCheck check = CheckMedia(file);
  ASSERT_TRUE(check.Opened) << check.Error.toStdString();
  const std::vector<const TStreamCheck*> video = check.OfType(AVMEDIA_TYPE_VIDEO), audio = check.OfType(AVMEDIA_TYPE_AUDIO);
  ASSERT_EQ(video.size(), 1u);
  ASSERT_EQ(audio.size(), 1u);
  // 50 slots of 0.04 s; the 15 from 0.52 s to 1.08 s fall into the gap.
  ASSERT_EQ(video[0]->Pictures.size(), 35u);
  for (size_t n = 0; n < video[0]->Pictures.size(); ++n) {
    // Pictures 0 to 12 keep slots 0 to 12. From n = 13 on, 15 slots are skipped, so n = 13 lands
    // on slot 28, at 1.12 s.
    const size_t slot = n < 13 ? n : n + 15;
    EXPECT_NEAR(video[0]->Pictures[n].first, slot * 0.04, 0.002) << n;
  }
  EXPECT_NEAR(audio[0]->Onset, 1.25, 0.01);
  // The sound runs from 1.25 s to the 2 s end, which is 0.75 s of samples.
  EXPECT_NEAR(static_cast<double>(audio[0]->Samples) / audio[0]->SampleRate, 0.75, 0.05);
  EXPECT_NEAR(audio[0]->End, 2.0, 0.05);
}

// The options for cues before 0 and long ones, empty subtitle files, codec
// names of the file's own and containers that disagree with their stream.
TEST(MkMediaProgram, SubtitleAndShapeOptionsFromTheCommandLine) {
  LoadMediaLibraries();
  TTempDir temp;
  const QString early = temp.File("early.srt"), empty = temp.File("empty.vtt"), kate = temp.File("kate.mkv"),
                shape = temp.File("shape.mov");
  // Four runs: an SRT with a cue at -1.5 s and a 100000-character cue, an empty WebVTT, an MKV
  // naming S_KATE, and a MOV whose stream says 12:11 while its container says 1:1.
  for (const QStringList& arguments :
       {QStringList{early, "--no-video", "--no-audio", "--subtitle", "subrip", "--cue", "-1.5,1,Early", "--long-cue",
                    "2,3,100000"},
        QStringList{empty, "--no-video", "--no-audio", "--subtitle", "webvtt", "--no-cues"},
        QStringList{kate, "--no-audio", "--subtitle", "subrip", "--file-codec", "S_KATE"},
        QStringList{shape, "--no-audio", "--video", "mpeg2video", "--size", "176x144", "--sar", "12:11",
                    "--container-sar", "1:1"}}) {
    const TRun run = RunMkMedia(arguments);
    ASSERT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
  }
  const TMediaCheck cues = CheckMedia(early);
  ASSERT_EQ(cues.OfType(AVMEDIA_TYPE_SUBTITLE).size(), 1u);
  const TStreamCheck& subtitles = *cues.OfType(AVMEDIA_TYPE_SUBTITLE)[0];
  // One packet for the early cue and one for the long cue, with the file starting at the early
  // cue's time.
  EXPECT_EQ(subtitles.Packets, 2);
  EXPECT_NEAR(subtitles.Start, -1.5, 0.002);
  EXPECT_GE(subtitles.LargestPacket, 100000);
  const TMediaCheck none = CheckMedia(empty);
  ASSERT_EQ(none.OfType(AVMEDIA_TYPE_SUBTITLE).size(), 1u);
  EXPECT_EQ(none.OfType(AVMEDIA_TYPE_SUBTITLE)[0]->Packets, 0);
  const TMediaCheck unknown = CheckMedia(kate);
  ASSERT_EQ(unknown.OfType(AVMEDIA_TYPE_SUBTITLE).size(), 1u);
  // The libraries know no codec for S_KATE, so its name reads back empty.
  EXPECT_EQ(unknown.OfType(AVMEDIA_TYPE_SUBTITLE)[0]->Codec, "");
  const TMediaCheck shaped = CheckMedia(shape);
  ASSERT_EQ(shaped.OfType(AVMEDIA_TYPE_VIDEO).size(), 1u);
  // With the container's 1:1, the 176×144 picture shows at 176 / 144 ≈ 1.22.
  EXPECT_NEAR(shaped.OfType(AVMEDIA_TYPE_VIDEO)[0]->DisplayAspect, 176.0 / 144, 0.001) << "the container's shape";
}

// Errors in the arguments exit with 2, and errors while making the file exit with 1. Each message
// must start with "mkmedia: ", end in its only newline, and leave no output file. No libraries are
// loaded here, since only the child process uses them.
TEST(MkMediaProgram, BadArgumentsFailWithOneLine) {
  TTempDir temp;
  const QString file = temp.File("bad.mp4");
  const struct {
    QStringList Arguments;
    int ExitCode;
    const char* Error;
  } cases[] = {
      {{file, "--bogus"}, 2, "--bogus"},
      {{file, "--size", "12x"}, 2, "--size"},
      {{file, "--colours", "FF0000,12"}, 2, "--colours"},
      {{file, "--gap", "1"}, 2, "--gap takes START,LENGTH"},
      {{file, "--sound-gap", "2"}, 2, "--sound-gap takes START,LENGTH"},
      {{file, "--sound-gap", "0.5,1"}, 1, "Invalid sound gap"},
      {{file, "--lost", "1"}, 2, "--lost"},
      {{file, "--edit", "0,0"}, 2, "--edit"},
      {{file, "--edit", "0,0.5", "--no-video"}, 1, "No picture track"},
      {{file, "--delay", "-1"}, 2, "--delay"},
      {{file, "--delay", "1"}, 1, "Invalid sound delay"},
      {{file, "--duration"}, 2, "--duration needs a value"},
      {{file, "--step-back", "sideways"}, 2, "invalid value 'sideways' for --step-back"},
      {{file, "--step-back", "ogg-pages-back", "--seed", "-1"}, 2, "--seed"},
      {{file, "--lang", "eng"}, 2, "--lang needs a stream"},
      {{"--duration", "1"}, 2, "no OUTPUT"},
      {{file, "--video", "no_such_encoder"}, 1, "Unknown encoder 'no_such_encoder'"},
      {{file, "--sar", "16/9"}, 2, "--sar takes W:H"},
      {{file, "--sar", "0:1"}, 2, "--sar"},
      {{file, "--cut-inside-picture", "1"}, 1, "Invalid share"},
      {{file, "--muxer-option", "movflags"}, 2, "--muxer-option takes KEY=VALUE"},
      {{file, "--subtitle", "dvbsub", "--no-video"}, 1, "The muxer 'mp4' cannot hold dvbsub"},
      {{file, "--container-sar", "1"}, 2, "--container-sar takes W:H"},
      {{file, "--no-cues"}, 2, "--no-cues needs a --subtitle stream"},
      {{file, "--subtitle", "mov_text", "--cue", "x,1,Text"}, 2, "--cue"},
      {{file, "--subtitle", "mov_text", "--long-cue", "0,1"}, 2, "--long-cue takes START,END,LENGTH"},
      {{file, "--subtitle", "mov_text", "--cue", "1,0.5,Back"}, 1, "Invalid cue time"},
      {{file, "--subtitle", "mov_text", "--file-codec", "c60"}, 1, "four letters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments.join(' ').toStdString());
    TRun run = RunMkMedia(c.Arguments);
    EXPECT_EQ(run.ExitCode, c.ExitCode);
    EXPECT_TRUE(run.Errors.startsWith("mkmedia: ")) << run.Errors.toStdString();
    EXPECT_TRUE(run.Errors.contains(c.Error)) << run.Errors.toStdString();
    EXPECT_EQ(run.Errors.count('\n'), 1) << run.Errors.toStdString();
    EXPECT_FALSE(QFileInfo::exists(file));
  }
}

// A VobSub pair: the index and the stream file beside it, named as the
// libraries' reader finds it ("IDX" beside "SUB"), which reads every cue at
// its time, from the program as from the library. Another name is refused.
TEST(MkMediaProgram, WritesVobSubPairs) {
  LoadMediaLibraries();
  TTempDir temp;
  // The program writes film.idx with language ger and two cues. The library call writes FILM.IDX
  // in capitals, with no language given. Beside each index must appear a stream file of the same
  // case, film.sub or FILM.SUB.
  const TRun run = RunMkMedia({temp.File("film.idx"), "--duration", "2", "--subtitle", "dvdsub", "--lang", "ger", "--cue",
                               "0.2,0.9,One", "--cue", "1.0,1.5,Two words"});
  ASSERT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
  TMediaSpec spec;
  spec.Format = VobSubFormat;
  spec.Subtitles.push_back({.Cues = {{0.2, 0.9, "One"}, {1.0, 1.5, "Two words"}}});
  QString error;
  ASSERT_TRUE(MakeMedia(temp.File("FILM.IDX"), spec, error)) << error.toStdString();
  const struct {
    const char* Index;
    const char* StreamFile;
    const char* Language;
  } cases[] = {{"film.idx", "film.sub", "ger"}, {"FILM.IDX", "FILM.SUB", "en"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Index);
    EXPECT_GT(QFileInfo(temp.File(c.StreamFile)).size(), 0);
    const TMediaCheck check = CheckMedia(temp.File(c.Index));
    ASSERT_TRUE(check.Opened) << check.Error.toStdString();
    EXPECT_EQ(check.Format, "vobsub");
    ASSERT_EQ(check.Streams.size(), 1u);
    EXPECT_EQ(check.Streams[0].Codec, "dvd_subtitle");
    // The case without a language given reads back as "en".
    EXPECT_EQ(check.Streams[0].Language, c.Language);
    // Two cues, no decoding errors, and the first cue at 0.2 s.
    EXPECT_EQ(check.Streams[0].Frames, 2);
    EXPECT_EQ(check.Streams[0].DecodeErrors, 0);
    EXPECT_NEAR(check.Streams[0].Start, 0.2, 0.001);
  }
  // An index name without .idx is refused with exit code 1 and leaves nothing behind.
  const TRun refused = RunMkMedia({temp.File("film.ab"), "--format", "vobsub"});
  EXPECT_EQ(refused.ExitCode, 1);
  EXPECT_TRUE(refused.Errors.contains("A VobSub index is named NAME.idx")) << refused.Errors.toStdString();
  EXPECT_FALSE(QFileInfo::exists(temp.File("film.ab")));
}

}  // namespace
