// Every format of the catalogue converts a short clip through the task
// component, as a job of the program would: with the row's values as Start
// rebuilds a job with untouched boxes, and with the six boxes' defaults as the
// add road hands them on; a few formats also under their caption's extension.
// A song with a cover picture goes through every format with the row's values.
// Each output is reopened with the probe and checked against what the job
// asked for, and decoded to its end. The conversions of a run go through the
// component's threads, as many at once as the process has cores.
#include "ConvertRun.h"
#include "FormatCatalogue.h"
#include "MediaCheck.h"
#include "MkMedia.h"
#include "TestSupport.h"

#include "probe/AVProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

namespace {

// The clip every format converts.
constexpr int ClipWidth = 448, ClipHeight = 336, ClipRate = 30, ClipSampleRate = 44100, ClipChannels = 2;
constexpr double ClipSeconds = 1.0;

// Formats whose caption names another extension than their row.
constexpr int CaptionExtKeys[] = {901, 906, 909, 2500, 2700};

// The formats with no encoder, refused by SetOutputFile in every run.
const std::map<int, QString> RefusedKeys = {{909, "new_video_stream fail: Unknown encoder 'msmpeg4v1'"}};
// The formats whose box defaults the encoders refuse at Start: MP2 has no
// 144 kb/s. (A disc format's target gives its own rates, whatever the boxes show.)
const std::set<int> DefaultsFailingKeys = {2103};
const char* const EncoderOpenFailure = "Error while opening encoder for output stream";

// What a container holds when the job names no codec, and the demuxer that
// reads it back.
struct TContainer {
  const char* Ext;
  const char* Demuxer;
  AVCodecID Video;
  AVCodecID Audio;
};
const TContainer Containers[] = {
    {".avi", "avi", AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3},
    {".mp4", "mov,mp4,m4a,3gp,3g2,mj2", AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC},
    {".mov", "mov,mp4,m4a,3gp,3g2,mj2", AV_CODEC_ID_H264, AV_CODEC_ID_AAC},
    {".3gp", "mov,mp4,m4a,3gp,3g2,mj2", AV_CODEC_ID_H263, AV_CODEC_ID_AMR_NB},
    {".3g2", "mov,mp4,m4a,3gp,3g2,mj2", AV_CODEC_ID_H263, AV_CODEC_ID_AMR_NB},
    {".m4a", "mov,mp4,m4a,3gp,3g2,mj2", AV_CODEC_ID_NONE, AV_CODEC_ID_AAC},
    {".mkv", "matroska,webm", AV_CODEC_ID_H264, AV_CODEC_ID_VORBIS},
    {".wmv", "asf", AV_CODEC_ID_WMV2, AV_CODEC_ID_WMAV2},
    {".asf", "asf", AV_CODEC_ID_MSMPEG4V3, AV_CODEC_ID_WMAV2},
    {".wma", "asf", AV_CODEC_ID_NONE, AV_CODEC_ID_WMAV2},
    {".flv", "flv", AV_CODEC_ID_FLV1, AV_CODEC_ID_MP3},
    {".swf", "swf", AV_CODEC_ID_FLV1, AV_CODEC_ID_MP3},
    {".mpg", "mpeg", AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2},
    {".mpeg", "mpeg", AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2},
    {".vob", "mpeg", AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2},
    {".rm", "rm", AV_CODEC_ID_RV10, AV_CODEC_ID_AC3},
    {".ra", "rm", AV_CODEC_ID_NONE, AV_CODEC_ID_AC3},
    {".mp3", "mp3", AV_CODEC_ID_NONE, AV_CODEC_ID_MP3},
    {".mp2", "mp3", AV_CODEC_ID_NONE, AV_CODEC_ID_MP2},
    {".amr", "amr", AV_CODEC_ID_NONE, AV_CODEC_ID_AMR_NB},
    {".aac", "aac", AV_CODEC_ID_NONE, AV_CODEC_ID_AAC},
    {".ac3", "ac3", AV_CODEC_ID_NONE, AV_CODEC_ID_AC3},
    {".ogg", "ogg", AV_CODEC_ID_NONE, AV_CODEC_ID_VORBIS},
    {".wav", "wav", AV_CODEC_ID_NONE, AV_CODEC_ID_PCM_S16LE},
    {".flac", "flac", AV_CODEC_ID_NONE, AV_CODEC_ID_FLAC},
    {".aiff", "aiff", AV_CODEC_ID_NONE, AV_CODEC_ID_PCM_S16BE},
};

const TContainer* FindContainer(const QString& AExt) {
  for (const TContainer& container : Containers)
    if (AExt.compare(QLatin1String(container.Ext), Qt::CaseInsensitive) == 0) return &container;
  return nullptr;
}

// The codec an encoder name of the catalogue writes ("libfaac" is served by "aac").
const std::map<QString, AVCodecID> EncoderCodecs = {
    {"libx264", AV_CODEC_ID_H264},           {"libxvid", AV_CODEC_ID_MPEG4},
    {"mpeg4", AV_CODEC_ID_MPEG4},            {"wmv2", AV_CODEC_ID_WMV2},
    {"msmpeg4", AV_CODEC_ID_MSMPEG4V3},      {"msmpeg4v2", AV_CODEC_ID_MSMPEG4V2},
    {"h263", AV_CODEC_ID_H263},              {"rv20", AV_CODEC_ID_RV20},
    {"mpeg1video", AV_CODEC_ID_MPEG1VIDEO},  {"mpeg2video", AV_CODEC_ID_MPEG2VIDEO},
    {"libfaac", AV_CODEC_ID_AAC},            {"aac", AV_CODEC_ID_AAC},
    {"libmp3lame", AV_CODEC_ID_MP3},         {"wmav2", AV_CODEC_ID_WMAV2},
    {"mp2", AV_CODEC_ID_MP2},                {"ac3", AV_CODEC_ID_AC3},
    {"libopencore_amrnb", AV_CODEC_ID_AMR_NB}, {"libvorbis", AV_CODEC_ID_VORBIS},
    {"flac", AV_CODEC_ID_FLAC},
};

// The disc targets, PAL.
struct TTarget {
  TOptionTargetType Type;
  AVCodecID Video, Audio;
  int Width, Height;
  int SampleRate;
  int PackSize;
};
const TTarget Targets[] = {
    {ttVCD, AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2, 352, 288, 44100, 2324},
    {ttSVCD, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2, 480, 576, 44100, 2324},
    {ttDVD, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_AC3, 720, 576, 48000, 2048},
};
constexpr double TargetRate = 25;

// The frame rates MPEG-1/2 video can carry; a job's rate goes to the nearest.
const double Mpeg12Rates[] = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};

// Encoders that take only some sample rates or channel counts: a job's rate
// outside the list must become one of the list.
const std::map<AVCodecID, std::set<int>> SampleRatesOf = {
    {AV_CODEC_ID_AMR_NB, {8000}},
    {AV_CODEC_ID_AC3, {48000, 44100, 32000}},
    {AV_CODEC_ID_MP2, {44100, 48000, 32000, 22050, 24000, 16000}},
    {AV_CODEC_ID_MP3, {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000}},
};
const std::map<AVCodecID, std::set<int>> ChannelsOf = {{AV_CODEC_ID_AMR_NB, {1}}};

// What one job must give.
struct TExpected {
  QString Demuxer;
  bool Video = true;
  AVCodecID VideoCodec = AV_CODEC_ID_NONE, AudioCodec = AV_CODEC_ID_NONE;
  int Width = ClipWidth, Height = ClipHeight;
  double FrameRate = ClipRate;
  double DisplayAspect = static_cast<double>(ClipWidth) / ClipHeight;
  int SampleRate = ClipSampleRate, Channels = ClipChannels;
  QString AviTag;  // empty: not an AVI file
  int PackSize = 0;  // 0: no disc
};

double RateValue(const QString& AText) {
  const QStringList parts = AText.split('/');
  if (parts.size() == 2) return parts[0].toDouble() / parts[1].toDouble();
  return AText.toDouble();
}

double AspectValue(const QString& AText) {
  const QStringList parts = AText.split(':');
  return parts.size() == 2 ? parts[0].toDouble() / parts[1].toDouble() : AText.toDouble();
}

// The tag an AVI file carries when the job gives none: the encoder's own
// (libxvid sets one), else the muxer's first for the codec.
QString DefaultAviTag(const QString& AEncoder, AVCodecID ACodec) {
  if (AEncoder == QLatin1String("libxvid")) return "xvid";
  switch (ACodec) {
    case AV_CODEC_ID_MPEG4: return "FMP4";
    case AV_CODEC_ID_H264: return "H264";
    case AV_CODEC_ID_MSMPEG4V3: return "MP43";
    case AV_CODEC_ID_MSMPEG4V2: return "MP42";
    case AV_CODEC_ID_WMV2: return "WMV2";
    case AV_CODEC_ID_H263: return "H263";
    default: return "?";
  }
}

// Codecs with no place for a sample aspect (nor has their container): their
// pictures show with square pixels.
const std::set<AVCodecID> SquarePixelCodecs = {AV_CODEC_ID_FLV1};

TExpected Expect(const TConvertPlan& APlan) {
  const TOutputOptions& o = APlan.Options;
  const QString ext = '.' + QFileInfo(APlan.OutputFileName).suffix();
  const TContainer* container = FindContainer(ext);
  TExpected e;
  if (!container) {
    ADD_FAILURE() << "no container known for " << APlan.OutputFileName;
    return e;
  }
  e.Demuxer = container->Demuxer;
  e.Video = !o.DisableVideo;
  e.VideoCodec = container->Video;
  e.AudioCodec = container->Audio;
  for (const TTarget& target : Targets)
    if (target.Type == o.TargetType) {
      e.VideoCodec = target.Video;
      e.AudioCodec = target.Audio;
      e.Width = target.Width;
      e.Height = target.Height;
      e.FrameRate = TargetRate;
      e.SampleRate = target.SampleRate;
      e.PackSize = target.PackSize;
    }
  // An encoder the build lacks is only met by a job with a picture, which it refuses.
  if (!o.VideoCodec.isEmpty() && EncoderCodecs.count(o.VideoCodec) != 0) e.VideoCodec = EncoderCodecs.at(o.VideoCodec);
  if (!o.AudioCodec.isEmpty()) e.AudioCodec = EncoderCodecs.at(o.AudioCodec);
  if (!o.FrameSize.isEmpty()) {
    const QStringList size = o.FrameSize.split(QRegularExpression("[*x]"));
    e.Width = size.value(0).toInt();
    e.Height = size.value(1).toInt();
  }
  if (!o.FrameRate.isEmpty()) e.FrameRate = RateValue(o.FrameRate);
  if (e.VideoCodec == AV_CODEC_ID_MPEG1VIDEO || e.VideoCodec == AV_CODEC_ID_MPEG2VIDEO) {
    double best = Mpeg12Rates[0];
    for (double rate : Mpeg12Rates)
      if (std::fabs(rate - e.FrameRate) < std::fabs(best - e.FrameRate)) best = rate;
    e.FrameRate = best;
  }
  if (!o.FrameAspectRatio.isEmpty()) e.DisplayAspect = AspectValue(o.FrameAspectRatio);
  if (SquarePixelCodecs.count(e.VideoCodec) != 0) e.DisplayAspect = static_cast<double>(e.Width) / e.Height;
  if (o.AudioSampleRate > 0) e.SampleRate = o.AudioSampleRate;
  if (o.AudioChannels > 0) e.Channels = o.AudioChannels;
  if (ext.compare(".avi", Qt::CaseInsensitive) == 0)
    e.AviTag = o.VideoTag.isEmpty() ? DefaultAviTag(o.VideoCodec, e.VideoCodec) : o.VideoTag;
  return e;
}

QString TagText(uint32_t ATag) {
  QString text;
  for (int i = 0; i < 4; ++i) text += QChar(static_cast<char16_t>((ATag >> (8 * i)) & 0xff));
  return text;
}

// Every pack of the file starts a pack header at a multiple of APackSize.
bool PacksOfSize(const QString& AFileName, int APackSize, QString& AWhy) {
  QFile file(AFileName);
  if (!file.open(QIODevice::ReadOnly)) {
    AWhy = "cannot read the file";
    return false;
  }
  const QByteArray bytes = file.readAll();
  if (bytes.size() % APackSize != 0) {
    AWhy = QStringLiteral("size %1 is no multiple of %2").arg(bytes.size()).arg(APackSize);
    return false;
  }
  for (qsizetype at = 0; at < bytes.size(); at += APackSize)
    if (bytes.mid(at, 4) != QByteArray("\x00\x00\x01\xBA", 4)) {
      AWhy = QStringLiteral("no pack header at %1").arg(at);
      return false;
    }
  return true;
}

// The display aspect the file shows: its sample aspect (the container's,
// else the stream's) over its picture's shape; square pixels when unknown.
double DisplayAspect(const AVStream* AStream) {
  AVRational sar = AStream->sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0) sar = AStream->codecpar->sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
  return AStream->codecpar->width * static_cast<double>(sar.num) / sar.den / AStream->codecpar->height;
}

bool Near(double A, double B, double ARelative) { return std::fabs(A - B) <= ARelative * std::fabs(B); }

// The checks of one output; every difference as a line of AFaults.
void CheckOutput(const QString& AFileName, const TExpected& AExpected, QStringList& AFaults) {
  TAVProbe probe;
  if (!probe.LoadFile(AFileName)) {
    AFaults << "the probe cannot open it: " + probe.LastErrMsg();
    return;
  }
  if (probe.FormatName() != AExpected.Demuxer) AFaults << "container " + probe.FormatName();
  const AVFormatContext* ic = probe.FileHandle();

  if (AExpected.Video) {
    if (probe.VideoStreamCount() != 1) {
      AFaults << QStringLiteral("%1 video streams").arg(probe.VideoStreamCount());
    } else {
      const AVStream* st = ic->streams[probe.FirstVideoStreamIndex()];
      const TVideoStreamInfo info = probe.FirstVideoStreamInfo();
      if (st->codecpar->codec_id != AExpected.VideoCodec) AFaults << "video codec " + info.CodecName;
      if (info.Width != AExpected.Width || info.Height != AExpected.Height)
        AFaults << QStringLiteral("frame size %1x%2, not %3x%4")
                       .arg(info.Width).arg(info.Height).arg(AExpected.Width).arg(AExpected.Height);
      const double rate = info.FrameRate.den > 0 ? static_cast<double>(info.FrameRate.num) / info.FrameRate.den : 0;
      if (!Near(rate, AExpected.FrameRate, 0.01))
        AFaults << QStringLiteral("frame rate %1, not %2").arg(rate).arg(AExpected.FrameRate);
      const double aspect = DisplayAspect(st);
      if (!Near(aspect, AExpected.DisplayAspect, 0.02))
        AFaults << QStringLiteral("display aspect %1, not %2").arg(aspect).arg(AExpected.DisplayAspect);
      if (!AExpected.AviTag.isEmpty() && TagText(st->codecpar->codec_tag) != AExpected.AviTag)
        AFaults << "codec tag " + TagText(st->codecpar->codec_tag) + ", not " + AExpected.AviTag;
    }
  } else if (probe.VideoStreamCount() != 0) {
    AFaults << "video in an audio file";
  }

  if (probe.AudioStreamCount() != 1) {
    AFaults << QStringLiteral("%1 audio streams").arg(probe.AudioStreamCount());
  } else {
    const AVStream* st = ic->streams[probe.FirstAudioStreamIndex()];
    const TAudioStreamInfo info = probe.FirstAudioStreamInfo();
    if (st->codecpar->codec_id != AExpected.AudioCodec) AFaults << "audio codec " + info.CodecName;
    const auto rates = SampleRatesOf.find(AExpected.AudioCodec);
    const bool rateServed = rates == SampleRatesOf.end() || rates->second.count(AExpected.SampleRate) != 0;
    if (rateServed ? info.SampleRate != AExpected.SampleRate : rates->second.count(info.SampleRate) == 0)
      AFaults << QStringLiteral("sample rate %1, not %2").arg(info.SampleRate).arg(AExpected.SampleRate);
    const auto layouts = ChannelsOf.find(AExpected.AudioCodec);
    const bool channelsServed = layouts == ChannelsOf.end() || layouts->second.count(AExpected.Channels) != 0;
    if (channelsServed ? info.Channels != AExpected.Channels : layouts->second.count(info.Channels) == 0)
      AFaults << QStringLiteral("%1 channels, not %2").arg(info.Channels).arg(AExpected.Channels);
  }
  probe.CloseFile();

  if (AExpected.PackSize > 0) {
    QString why;
    if (!PacksOfSize(AFileName, AExpected.PackSize, why)) AFaults << "disc packs: " + why;
  }

  // Decoded to the end: no errors, and the picture and the sound last about
  // as long as the clip (counted in frames and samples: the times an MPEG
  // program stream's demuxer guesses for its average rate are rough).
  const TMediaCheck check = CheckMedia(AFileName);
  if (!check.Opened) {
    AFaults << "cannot be decoded: " + check.Error;
    return;
  }
  if (check.DecodeErrors() != 0) AFaults << QStringLiteral("%1 decoding errors").arg(check.DecodeErrors());
  for (const TStreamCheck* stream : check.OfType(AVMEDIA_TYPE_VIDEO)) {
    const double seconds = stream->Frames / AExpected.FrameRate;
    if (seconds < 0.8 * ClipSeconds || seconds > 1.2 * ClipSeconds + 2 / AExpected.FrameRate)
      AFaults << QStringLiteral("%1 pictures decoded").arg(stream->Frames);
  }
  for (const TStreamCheck* stream : check.OfType(AVMEDIA_TYPE_AUDIO)) {
    const double seconds = stream->SampleRate > 0 ? static_cast<double>(stream->Samples) / stream->SampleRate : 0;
    if (seconds < 0.8 * ClipSeconds || seconds > 1.5 * ClipSeconds)
      AFaults << QStringLiteral("%1 s of sound decoded").arg(seconds);
  }
}

// The cores this process may run on.
int Cores() { return std::max(1, QThread::idealThreadCount()); }

class CatalogueSweepTest : public testing::Test {
protected:
  void SetUp() override {
    LoadMediaLibraries();
    TMediaSpec spec;
    spec.Duration = ClipSeconds;
    spec.Video = TVideoSpec{.Width = ClipWidth, .Height = ClipHeight, .FrameRate = AVRational{ClipRate, 1}};
    spec.Audio.push_back({.SampleRate = ClipSampleRate, .Channels = ClipChannels});
    FClip = FDir.File("clip.mkv");
    QString error;
    ASSERT_TRUE(MakeMedia(FClip, spec, error)) << error;
  }

  // Converts the clip in every format (ADefaults: with the boxes' defaults)
  // and checks what each gave. ASound: a sound file (with a cover picture)
  // instead of the clip, which every format turns into sound alone.
  void Sweep(bool ADefaults, const QString& ASound = {}) {
    const QString clip = ASound.isEmpty() ? FClip : ASound;
    struct TCase {
      int Key;
      bool CaptionExt;
      TConvertRequest Request;
      TConvertPlan Plan;
    };
    std::vector<TCase> cases;
    auto add = [&](int AKey, bool ACaptionExt) {
      // A folder of its own for each job: its output's name is the clip's, and
      // a job that fails must leave that folder empty.
      const QString folder = FDir.File(QStringLiteral("%1%2").arg(AKey).arg(ACaptionExt ? "-caption" : ""));
      ASSERT_TRUE(QDir().mkpath(folder));
      TCase c{AKey, ACaptionExt, {AKey, clip, folder, ADefaults, ACaptionExt, false}, {}};
      QString error;
      ASSERT_TRUE(PlanConversion(c.Request, c.Plan, error)) << AKey << ": " << error;
      cases.push_back(c);
    };
    for (const TFormatCaption& format : FormatCaptions()) add(format.Key, false);
    for (int key : CaptionExtKeys) add(key, true);

    std::vector<TConvertRequest> requests;
    for (const TCase& c : cases) requests.push_back(c.Request);
    const auto began = std::chrono::steady_clock::now();
    // Batches of a few dozen jobs bound the files and encoders open at once.
    const std::vector<TConvertOutcome> outcomes = RunConversions(requests, Cores(), 6 * static_cast<size_t>(Cores()));
    const auto converted = std::chrono::steady_clock::now();
    ASSERT_EQ(outcomes.size(), cases.size());

    // The outputs to check, and what each must be.
    std::vector<size_t> finished;
    std::vector<TExpected> expected(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
      const TCase& c = cases[i];
      const TConvertOutcome& outcome = outcomes[i];
      const QString what = QStringLiteral("key %1%2").arg(c.Key).arg(c.CaptionExt ? " (caption's extension)" : "");
      EXPECT_EQ(outcome.Output, c.Plan.OutputFileName) << what;
      // Without a picture no video encoder is looked for.
      const auto refused = ASound.isEmpty() ? RefusedKeys.find(c.Key) : RefusedKeys.end();
      if (refused != RefusedKeys.end()) {
        EXPECT_EQ(outcome.Result, TConvertResult::Refused) << what;
        EXPECT_EQ(outcome.Message, refused->second) << what;
      } else if (ADefaults && DefaultsFailingKeys.count(c.Key) != 0) {
        EXPECT_EQ(outcome.Result, TConvertResult::Failed) << what;
        EXPECT_TRUE(outcome.Message.startsWith(EncoderOpenFailure)) << what << ": " << outcome.Message;
      } else {
        EXPECT_EQ(outcome.Result, TConvertResult::Finished) << what << ": " << outcome.Message;
        if (outcome.Result != TConvertResult::Finished) continue;
        expected[i] = Expect(c.Plan);
        if (!ASound.isEmpty()) {
          // Sound alone; a disc format without a picture has no disc's pack layout.
          expected[i].Video = false;
          expected[i].PackSize = 0;
        }
        finished.push_back(i);
        continue;
      }
      EXPECT_TRUE(QDir(c.Request.Folder).isEmpty()) << what << " left a file";
    }

    // Reopened and decoded on as many threads as there are cores.
    std::vector<QStringList> faults(cases.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> checkers;
    for (int t = 0; t < Cores(); ++t)
      checkers.emplace_back([&] {
        for (size_t n; (n = next++) < finished.size();) {
          const size_t i = finished[n];
          CheckOutput(outcomes[i].Output, expected[i], faults[i]);
        }
      });
    for (std::thread& checker : checkers) checker.join();
    for (size_t i : finished)
      EXPECT_TRUE(faults[i].isEmpty()) << "key " << cases[i].Key << (cases[i].CaptionExt ? " (caption's extension) " : " ")
                                       << outcomes[i].Output << ":\n  " << faults[i].join("\n  ");
    EXPECT_GE(finished.size(), cases.size() - 8);

    const auto checked = std::chrono::steady_clock::now();
    using TSeconds = std::chrono::duration<double>;
    std::printf("%zu jobs on %d cores: converted in %.1f s, checked in %.1f s\n", cases.size(), Cores(),
                TSeconds(converted - began).count(), TSeconds(checked - converted).count());
  }

  TTempDir FDir;
  QString FClip;
};

}  // namespace

// Run A: the row's values, as Start rebuilds a job whose boxes were not touched.
TEST_F(CatalogueSweepTest, RowValues) { Sweep(false); }

// Run B: the six boxes' defaults, as the add road hands a new job to SetOutputFile.
TEST_F(CatalogueSweepTest, BoxDefaults) { Sweep(true); }

// Run C: an MP3 with a cover picture, with the row's values: the picture is
// the sound's artwork, and every format gives the sound alone.
TEST_F(CatalogueSweepTest, SoundWithACoverPicture) {
  TMediaSpec spec;
  spec.Duration = ClipSeconds;
  spec.Video = TVideoSpec{.Codec = "mjpeg", .Width = 300, .Height = 300, .AttachedPicture = true};
  spec.Audio.push_back({.Codec = "libmp3lame", .SampleRate = ClipSampleRate, .Channels = ClipChannels});
  const QString song = FDir.File("song.mp3");
  QString error;
  ASSERT_TRUE(MakeMedia(song, spec, error)) << error;
  Sweep(false, song);
}
