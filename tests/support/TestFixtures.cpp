/*
 * Maps each fixture name to a function that builds its TMediaSpec, and passes Fixture's lookups to
 * CachedClip with that function rather than a built spec. Most specs start from a few builders
 * (sound and picture, television, turned, camera-shaped, subtitled) and then set or replace single
 * fields of the media, picture, sound and subtitle specs. MakeLongRawClip bypasses the table and
 * the cache: on each call it writes its clip with MakeMedia to the path the test gives.
 */
#include "TestFixtures.h"

#include "ClipCache.h"
#include "MkMedia.h"
#include "TestSupport.h"

#include <functional>
#include <map>
#include <string>

namespace {

// Every entry that writes through spec.Video-> or spec.Audio[0] starts here, because both exist
// only once this has set a default picture and one default sound track.
TMediaSpec AudioVideo(double ADuration) {
  TMediaSpec spec;
  spec.Duration = ADuration;
  spec.Video = TVideoSpec{};
  spec.Audio.push_back({});
  return spec;
}

// A second of standard-definition television: AWidth x AHeight MPEG-4 at
// ARate with a tone at ASampleRate.
TMediaSpec Television(int AWidth, int AHeight, AVRational ARate, int ASampleRate) {
  // The picture spec is replaced whole, so fields not named here fall back to TVideoSpec's
  // defaults; the sound track keeps its defaults except its rate.
  TMediaSpec spec = AudioVideo(1.0);
  spec.Video = TVideoSpec{.Codec = "mpeg4", .Width = AWidth, .Height = AHeight, .FrameRate = ARate};
  spec.Audio[0].SampleRate = ASampleRate;
  return spec;
}

// A second of H.264 whose display matrix turns it by ADegrees (and then
// mirrors it with AMirror), with a bright corner to show where the picture
// ends up, and AAC sound.
TMediaSpec TurnedClip(int ADegrees, bool AMirror = false) {
  TMediaSpec spec = AudioVideo(1.0);
  spec.Video = TVideoSpec{.Codec = "libx264", .Pattern = ppCorner, .Rotation = ADegrees, .Mirror = AMirror};
  spec.Audio[0].Codec = "aac";
  return spec;
}

// Half a second of a 176x144 MPEG-2 picture whose stream header says
// AStream for the shape of its pixels and its MOV container AContainer, as
// cameras and editors write them, with AAC sound.
TMediaSpec CameraShape(AVRational AStream, AVRational AContainer) {
  TMediaSpec spec = AudioVideo(0.5);
  // Designated initializers must follow TVideoSpec's order of members, as C++ requires, so a field
  // added to a list has to go in its declared place.
  spec.Video = TVideoSpec{.Codec = "mpeg2video", .Width = 176, .Height = 144, .SampleAspect = AStream,
                          .ContainerAspect = AContainer};
  spec.Audio[0].Codec = "aac";
  return spec;
}

// A second of picture and sound with a subtitle stream of three cues, the
// codec as AFileCodec names it in the file (empty: as the muxer names it).
TMediaSpec WithSubtitle(const QString& AEncoder, const QString& AFileCodec) {
  TMediaSpec spec = AudioVideo(1.0);
  spec.Subtitles.push_back({.Codec = AEncoder, .FileCodec = AFileCodec});
  return spec;
}

// Built once, on the first call (a function-local static, whose setup C++ makes safe under
// concurrent first calls); each value builds a fresh spec whenever it is called.
const std::map<std::string, std::function<TMediaSpec()>>& Specs() {
  static const std::map<std::string, std::function<TMediaSpec()>> specs = {
      {"av.mkv", [] { return AudioVideo(1.0); }},
      {"long.mkv", [] { return AudioVideo(3.0); }},
      {"long.mp4", [] { return AudioVideo(3.0); }},
      {"video.mkv",
       [] {
         TMediaSpec spec;
         spec.Video = TVideoSpec{};
         return spec;
       }},
      {"audio.wav",
       [] {
         TMediaSpec spec;
         spec.Audio.push_back({});
         return spec;
       }},
      {"two-audio.mkv",
       [] {
         TMediaSpec spec = AudioVideo(0.6);
         spec.Audio[0].Language = "eng";
         // The second track names every field it changes from the defaults; the first keeps the
         // defaults with only its language set.
         spec.Audio.push_back({.Language = "fre", .SampleRate = 22050, .Channels = 1, .ToneHz = 880});
         return spec;
       }},
      {"pal-sd.mkv", [] { return Television(720, 576, AVRational{25, 1}, 48000); }},
      {"ntsc-sd.mkv", [] { return Television(720, 480, AVRational{30000, 1001}, 44100); }},
      {"ntsc.mkv",
       [] {
         TMediaSpec spec = AudioVideo(1.0);
         // 30000/1001 is about 29.97 pictures a second.
         spec.Video->FrameRate = AVRational{30000, 1001};
         return spec;
       }},
      {"odd.avi",
       [] {
         TMediaSpec spec = AudioVideo(1.0);
         spec.Video->Codec = "mpeg4";
         spec.Video->Width = 161;
         spec.Video->Height = 121;
         return spec;
       }},
      {"mono8k.wav",
       [] {
         TMediaSpec spec;
         spec.Audio.push_back({.SampleRate = 8000, .Channels = 1});
         return spec;
       }},
      {"surround.mkv",
       [] {
         TMediaSpec spec;
         spec.Audio.push_back({.Codec = "aac", .SampleRate = 48000, .Channels = 6});
         return spec;
       }},
      {"float.mp4",
       [] {
         TMediaSpec spec;
         spec.Audio.push_back({.Codec = "aac"});
         return spec;
       }},
      {"subtitles.mkv",
       [] {
         TMediaSpec spec = AudioVideo(1.0);
         spec.Subtitles.push_back({.Codec = "subrip"});
         return spec;
       }},
      {"solid.mkv",
       [] {
         TMediaSpec spec;
         spec.Video = TVideoSpec{.Pattern = ppSolid};
         return spec;
       }},
      {"programs.ts",
       [] {
         TMediaSpec spec;
         spec.Format = "mpegts";
         spec.Duration = 0.6;
         spec.Video = TVideoSpec{.Codec = "mpeg2video"};
         spec.Audio.push_back({.Codec = "mp2"});
         // Streams counts the picture first (0), then the sound (1), so each programme holds one
         // of them.
         spec.Programs = {{.Id = 1, .Streams = {0}}, {.Id = 2, .Streams = {1}}};
         return spec;
       }},
      // Inputs that today's libraries give in ways the 2010 ones did not.
      {"vcd-sparse.mpg",
       [] {
         TMediaSpec spec = AudioVideo(3.0);
         spec.Format = "vcd";
         spec.Video->Codec = "mpeg1video";
         spec.Video->Width = 352;
         spec.Video->Height = 288;
         spec.Video->GopSize = 15;
         spec.Video->BFrames = 2;
         spec.Audio[0].Codec = "mp2";
         // VideoTimestampsEvery = 3 keeps time stamps on one stamped video packet in three;
         // h264.vob below keeps them on one in two.
         spec.VideoTimestampsEvery = 3;
         return spec;
       }},
      {"h264.vob",
       [] {
         TMediaSpec spec = AudioVideo(3.0);
         spec.Format = "vob";
         spec.Video->Codec = "libx264";
         spec.Video->BFrames = 2;
         // Assigning the whole track resets every field not named here to its default.
         spec.Audio[0] = {.Codec = "mp2", .SampleRate = 48000};
         spec.VideoTimestampsEvery = 2;
         return spec;
       }},
      {"voice.gsm",
       [] {
         TMediaSpec spec;
         spec.Duration = 3.0;
         spec.Audio.push_back({.Codec = "libgsm", .SampleRate = 8000, .Channels = 1});
         return spec;
       }},
      {"odd321.mkv",
       [] {
         TMediaSpec spec = AudioVideo(1.0);
         spec.Video->Codec = "mpeg4";
         spec.Video->Width = 321;
         spec.Video->Height = 241;
         return spec;
       }},
      {"ten-bit.mkv",
       [] {
         TMediaSpec spec = AudioVideo(1.0);
         spec.Video->Codec = "libx264";
         spec.Video->PixelFormat = "yuv420p10le";
         return spec;
       }},
      {"full-chroma.mkv",
       [] {
         TMediaSpec spec = AudioVideo(1.0);
         spec.Video->Codec = "libx264";
         spec.Video->PixelFormat = "yuv444p";
         return spec;
       }},
      {"cover.mp3",
       [] {
         TMediaSpec spec;
         spec.Video = TVideoSpec{.Codec = "mjpeg", .Width = 300, .Height = 300, .AttachedPicture = true};
         spec.Audio.push_back({.Codec = "libmp3lame"});
         return spec;
       }},
      {"cover.m4a",
       [] {
         TMediaSpec spec;
         spec.Format = "mp4";
         spec.Video = TVideoSpec{.Codec = "png", .Width = 300, .Height = 300, .AttachedPicture = true};
         spec.Audio.push_back({.Codec = "aac"});
         return spec;
       }},
      {"cover.flac",
       [] {
         TMediaSpec spec;
         spec.Video = TVideoSpec{.Codec = "png", .Width = 300, .Height = 300, .AttachedPicture = true};
         spec.Audio.push_back({.Codec = "flac"});
         return spec;
       }},
      {"two-programmes.ts",
       [] {
         // Programme 1: picture 0 and sound 1; programme 2: sound 2 and picture 3.
         // Sound 2 has the higher bit rate, so the library prefers it when
         // no programme is asked for.
         TMediaSpec spec;
         spec.Format = "mpegts";
         spec.Duration = 2.0;
         // MoreVideo's picture takes index 3, after the two sound tracks, as the Programs below
         // count them.
         spec.Video = TVideoSpec{.Codec = "libx264", .Id = 0x100};
         spec.Audio.push_back({.Codec = "mp2", .Id = 0x101, .BitRate = 128000, .ToneHz = 880});
         spec.Audio.push_back({.Codec = "mp2", .Id = 0x102, .BitRate = 256000, .ToneHz = 440});
         spec.MoreVideo.push_back({.Codec = "libx264", .Id = 0x103});
         spec.Programs = {{.Id = 1, .Streams = {0, 1}}, {.Id = 2, .Streams = {3, 2}}};
         return spec;
       }},
      {"gap.mkv",
       [] {
         TMediaSpec spec = AudioVideo(3.0);
         // Colours gives the picture before the gap and the one after it; GapStart 1.0 plus
         // GapLength 1.0 leaves no pictures from 1 s to 2 s.
         spec.Video->Colours = {0x202020, 0xE0E0E0};
         spec.Video->Pattern = ppSolid;
         spec.Video->GapStart = 1.0;
         spec.Video->GapLength = 1.0;
         return spec;
       }},
      {"late-sound.mkv",
       [] {
         TMediaSpec spec = AudioVideo(2.0);
         // Delay 1.0 starts the tone 1 s into the 2 s, so only the second half has sound.
         spec.Audio[0].Delay = 1.0;
         return spec;
       }},
      {"surround-vorbis.mkv",
       [] {
         TMediaSpec spec;
         spec.Audio.push_back({.Codec = "libvorbis", .SampleRate = 48000, .Channels = 6});
         return spec;
       }},
      {"surround-opus.mkv",
       [] {
         TMediaSpec spec;
         spec.Audio.push_back({.Codec = "libopus", .SampleRate = 48000, .Channels = 6});
         return spec;
       }},
      {"surround-av.mkv",
       [] {
         TMediaSpec spec = AudioVideo(1.0);
         spec.Audio[0] = {.Codec = "libvorbis", .SampleRate = 48000, .Channels = 6};
         return spec;
       }},
      // Inputs as other tools write them, and the sizes, rates and turns of real recordings.
      {"authored.mpg",
       [] {
         TMediaSpec spec = AudioVideo(3.0);
         spec.Format = "vcd";
         // AuthoredStamps picks the authoring tools' stamping instead of thinning the stamps as
         // vcd-sparse.mpg does.
         spec.Video = TVideoSpec{.Codec = "mpeg1video", .Width = 352, .Height = 288, .GopSize = 15, .BFrames = 2};
         spec.Audio[0].Codec = "mp2";
         spec.AuthoredStamps = true;
         return spec;
       }},
      {"programmes-sizes.ts",
       [] {
         // Programme 1: picture 0 and sound 1; programme 2: sound 2 and picture 3.
         TMediaSpec spec;
         spec.Format = "mpegts";
         spec.Duration = 2.0;
         spec.Video = TVideoSpec{.Codec = "libx264", .Id = 0x100, .Width = 640, .Height = 360};
         spec.Audio.push_back({.Codec = "libmp3lame", .Id = 0x101, .Channels = 2, .ToneHz = 440});
         spec.Audio.push_back({.Codec = "aac", .Id = 0x102, .Channels = 1, .ToneHz = 880});
         spec.MoreVideo.push_back({.Codec = "libx264", .Id = 0x103, .Width = 320, .Height = 240});
         spec.Programs = {{.Id = 1, .Streams = {0, 1}}, {.Id = 2, .Streams = {3, 2}}};
         return spec;
       }},
      {"two-mp3.avi",
       [] {
         TMediaSpec spec = AudioVideo(2.0);
         spec.Video->Codec = "mpeg4";
         spec.Audio[0] = {.Codec = "libmp3lame", .ToneHz = 440};
         spec.Audio.push_back({.Codec = "libmp3lame", .SampleRate = 22050, .Channels = 1, .ToneHz = 880});
         return spec;
       }},
      {"mp3-chunks.avi",
       [] {
         TMediaSpec spec = AudioVideo(2.0);
         spec.Video->Codec = "mpeg4";
         spec.Audio[0].Codec = "libmp3lame";
         spec.SoundFramesPerChunk = 5;
         return spec;
       }},
      {"vbr-mp3-bytes.avi",
       [] {
         TMediaSpec spec = AudioVideo(2.0);
         spec.Video->Codec = "mpeg4";
         spec.Audio[0] = {.Codec = "libmp3lame", .BitRate = 32000, .Silence = 0.5};
         // Worked numbers: a 1152-sample MP3 frame at 44100 Hz lasts about 0.026 s, and at 224
         // kb/s it is about 731 bytes; against an average near 34.5 kb/s over the 2 s (one such
         // frame among about 77 of 32 kb/s), those bytes span about 0.17 s.
         spec.FirstSoundFrameBitRate = 224000;
         return spec;
       }},
      {"blip.wav",
       [] {
         TMediaSpec spec;
         // 0.023 s at 44100 Hz is about 1014 samples a channel.
         spec.Duration = 0.023;
         spec.Audio.push_back({.Codec = "pcm_s16le"});
         return spec;
       }},
      {"turned-90.mp4", [] { return TurnedClip(90); }},
      {"turned-270.mp4", [] { return TurnedClip(270); }},
      {"turned-180.mp4", [] { return TurnedClip(180); }},
      {"mirrored.mp4", [] { return TurnedClip(0, true); }},
      {"turned-90-mirrored.mp4", [] { return TurnedClip(90, true); }},
      {"turned-180-mirrored.mp4", [] { return TurnedClip(180, true); }},
      {"turned-270-mirrored.mp4", [] { return TurnedClip(270, true); }},
      {"one-fps.mkv",
       [] {
         TMediaSpec spec = AudioVideo(2.0);
         // At {1, 1}, 2 s give just two pictures, at 0 s and 1 s.
         spec.Video->FrameRate = {1, 1};
         return spec;
       }},
      {"one-fps-video.mkv",
       [] {
         TMediaSpec spec;
         spec.Duration = 2.0;
         spec.Video = TVideoSpec{.FrameRate = {1, 1}};
         return spec;
       }},
      {"five-fps.mkv",
       [] {
         TMediaSpec spec = AudioVideo(2.0);
         spec.Video->FrameRate = {5, 1};
         return spec;
       }},
      {"dvb.ts",
       [] {
         TMediaSpec spec = AudioVideo(1.0);
         spec.Video->Codec = "libx264";
         // Language codes are three-letter ISO 639-2 ones (deu, eng, fra, fre).
         spec.Subtitles.push_back({.Codec = "dvbsub", .Language = "deu"});
         return spec;
       }},
      {"dvd-subs.mkv",
       [] {
         TMediaSpec spec = AudioVideo(1.0);
         spec.Subtitles.push_back({.Codec = "dvdsub", .Language = "eng"});
         return spec;
       }},
      {"two-subtitles.mkv",
       [] {
         TMediaSpec spec = AudioVideo(1.0);
         spec.Subtitles.push_back({.Codec = "dvdsub", .Language = "eng"});
         spec.Subtitles.push_back({.Codec = "subrip", .Language = "fra"});
         return spec;
       }},
      {"pal-wide.mkv",
       [] {
         TMediaSpec spec = Television(720, 576, AVRational{25, 1}, 48000);
         // Example: 720 pixels of 64:45 show 720 × 64 / 45 = 1024 wide, and 1024:576 is 16:9.
         spec.Video->SampleAspect = {64, 45};
         return spec;
       }},
      {"hdv.mkv",
       [] {
         TMediaSpec spec = Television(1440, 1080, AVRational{25, 1}, 48000);
         spec.Duration = 0.4;
         // 1440 × 4 / 3 = 1920, and 1920:1080 is 16:9; Duration 0.4 keeps these large pictures few
         // (10 at 25 fps).
         spec.Video->SampleAspect = {4, 3};
         return spec;
       }},
      {"edited.mp4",
       [] {
         TMediaSpec spec = AudioVideo(4.0);
         // 75 pictures at 25 fps make the 3 s of picture, and a GopSize of 250, more than 75,
         // leaves the first as the only key picture.
         spec.Video = TVideoSpec{.Codec = "libx264", .Frames = 75, .Pattern = ppSolid,
                                 .Colours = {0x202020, 0x808080, 0xE0E0E0}, .GopSize = 250};
         spec.Audio[0].Codec = "aac";
         // Each edit is a start and a length in seconds of media time: 0 to 1 s, then 2 to 3 s.
         spec.VideoEdits = {{0, 1}, {2, 1}};
         return spec;
       }},
      {"sound-hole.mkv",
       [] {
         TMediaSpec spec = AudioVideo(6.0);
         // The hole starts at 2.25 s and lasts 1.75 s, so sound comes back at 4.0 s.
         spec.Audio[0] = {.Codec = "aac", .GapStart = 2.25, .GapLength = 1.75};
         return spec;
       }},
      {"lost-sound.ts",
       [] {
         TMediaSpec spec = AudioVideo(6.0);
         spec.Video->Codec = "libx264";
         // LostShare 0.1 drops a tenth of the sound frames; LostSeed seeds the choice of which.
         spec.Audio[0] = {.Codec = "mp2", .SampleRate = 48000, .LostShare = 0.1, .LostSeed = 3};
         return spec;
       }},
      {"square-container.mov", [] { return CameraShape({12, 11}, {1, 1}); }},
      {"pal-container.mov", [] { return CameraShape({1, 1}, {16, 15}); }},
      {"tx3g.mp4", [] { return WithSubtitle("mov_text", {}); }},
      {"captions.mov", [] { return WithSubtitle("mov_text", "c608"); }},
      {"kate.mkv", [] { return WithSubtitle("subrip", "S_KATE"); }},
      {"early-cues.srt",
       [] {
         TMediaSpec spec;
         // Each cue is start, end and text, in seconds; the first ends before 0 and the second
         // straddles it.
         spec.Subtitles.push_back(
             {.Codec = "subrip", .Cues = {{-5, -4, "Gone"}, {-1.5, 1, "Early"}, {2, 2.5, "Later"}}});
         return spec;
       }},
      {"long-cue.mkv",
       [] {
         TMediaSpec spec = AudioVideo(1.0);
         spec.Video->Codec = "mpeg4";
         // 1 << 20 is 1048576 characters of 'x', one byte each in UTF-8, which makes the 1 MiB
         // cue.
         spec.Subtitles.push_back({.Codec = "ass", .Cues = {{0.1, 0.4, "Before"}, {0.5, 0.9, QString(1 << 20, 'x')}}});
         return spec;
       }},
      {"empty.vtt",
       [] {
         TMediaSpec spec;
         // NoCues asks for the stream with no cue at all rather than the three a subtitle spec
         // otherwise gets.
         spec.Subtitles.push_back({.Codec = "webvtt", .NoCues = true});
         return spec;
       }},
      {"cut.mp4",
       [] {
         TMediaSpec spec = AudioVideo(2.0);
         // The MP4 muxer's faststart option writes the index before the media data, so the cut at
         // 0.6 of the bytes leaves the index whole and loses only media.
         spec.MuxerOptions = {{"movflags", "faststart"}};
         spec.CutInsidePicture = 0.6;
         return spec;
       }},
  };
  return specs;
}

}  // namespace

QString Fixture(const char* AName) {
  // std::map finds by std::string, built here from AName.
  const auto spec = Specs().find(AName);
  if (spec == Specs().end()) {
    // An unknown name is a non-fatal failure that returns an empty path, so the test goes on and
    // fails where it uses it.
    ADD_FAILURE() << "no fixture " << AName;
    return {};
  }
  // The builder is passed uncalled, for CachedClip to call.
  return CachedClip(QString::fromLatin1(AName), spec->second);
}

QString MakeLongRawClip(const QString& AFileName) {
  // Not cached: each call writes the clip anew at AFileName.
  TMediaSpec spec;
  spec.Format = "avi";
  spec.Duration = 10;
  // 160x120 yuv420p pictures are 160 × 120 × 1.5 = 28800 bytes each, and 250 of them at 25 fps
  // give about 7.2 MB of picture alone.
  spec.Video = TVideoSpec{.Codec = "rawvideo", .PixelFormat = "yuv420p"};
  spec.Audio.push_back({.Codec = "pcm_s16le"});
  QString error;
  // A failure here is non-fatal: the name comes back even when the file was not made, with
  // MakeMedia's error in the test's output.
  EXPECT_TRUE(MakeMedia(AFileName, spec, error)) << error;
  return AFileName;
}
