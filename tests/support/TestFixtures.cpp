#include "TestFixtures.h"

#include "ClipCache.h"
#include "MkMedia.h"
#include "TestSupport.h"

#include <functional>
#include <map>
#include <string>

namespace {

TMediaSpec AudioVideo(double ADuration) {
  TMediaSpec spec;
  spec.Duration = ADuration;
  spec.Video = TVideoSpec{};
  spec.Audio.push_back({});
  return spec;
}

const std::map<std::string, std::function<TMediaSpec()>>& Specs() {
  static const std::map<std::string, std::function<TMediaSpec()>> specs = {
      {"av.mkv", [] { return AudioVideo(1.0); }},
      {"long.mkv", [] { return AudioVideo(3.0); }},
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
         spec.Audio.push_back({.Language = "fre", .SampleRate = 22050, .Channels = 1, .ToneHz = 880});
         return spec;
       }},
      {"ntsc.mkv",
       [] {
         TMediaSpec spec = AudioVideo(1.0);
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
         spec.Programs = {{.Id = 1, .Streams = {0}}, {.Id = 2, .Streams = {1}}};
         return spec;
       }},
  };
  return specs;
}

}  // namespace

QString Fixture(const char* AName) {
  const auto spec = Specs().find(AName);
  if (spec == Specs().end()) {
    ADD_FAILURE() << "no fixture " << AName;
    return {};
  }
  return CachedClip(QString::fromLatin1(AName), spec->second);
}
