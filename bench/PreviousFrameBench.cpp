// PreviousFrameBench: how long the probe's steps back take on the files that
// used to make them run for minutes (or for ever), against the same steps on
// an ordinary 2 s clip with the same key-frame interval.
//
// Usage: PreviousFrameBench [ROUNDS]   (default 5)
#include "MkMedia.h"
#include "probe/AVProbe.h"
#include "runtime/MyUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

// Steps back from the last frame, from a frame in the middle and from no frame,
// with both steps; the time of ARounds rounds in milliseconds.
double Measure(const QString& AFile, int ARounds) {
  QElapsedTimer clock;
  clock.start();
  for (int round = 0; round < ARounds; ++round) {
    for (const bool keyFrame : {true, false}) {
      for (int start : {-1, 0, 25, 50, 1000}) {  // -1: no frame; 1000: the end
        TAVProbe probe;
        if (!probe.LoadFile(AFile)) return -1;
        for (int i = 0; i <= start && probe.Decode(); ++i) {
        }
        keyFrame ? probe.DecodePreviousKeyFrame() : probe.DecodePreviousFrame();
      }
    }
  }
  return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  TLibraryClient libraries(ProbeLibraries);
  QString error;
  QTemporaryDir dir;
  if (!libraries.Load(AppPath() + "LibAV", error) || !dir.isValid()) {
    std::fprintf(stderr, "PreviousFrameBench: %s\n", qUtf8Printable(error));
    return 1;
  }

  TMediaSpec plain;
  plain.Duration = 2;
  plain.Format = "mpegts";
  plain.Video.emplace();
  plain.Video->Codec = "mpeg2video";
  plain.Video->BFrames = 0;
  plain.Audio.push_back({.Codec = "mp2", .SampleRate = 48000});
  const QString baselineFile = dir.filePath("plain.ts");
  if (!MakeMedia(baselineFile, plain, error)) {
    std::fprintf(stderr, "PreviousFrameBench: %s\n", qUtf8Printable(error));
    return 1;
  }
  const struct {
    const char* Name;
    TOddFile Kind;
  } cases[] = {
      {"1,000,001 fps rawvideo", ofFastRawVideo},
      {"2 s MPEG-PS that looks 3 h long", ofThreeHourLook},
      {"two TS clips 10 h apart", ofTenHourJump},
      {"AVI with no decodable frame", ofUndecodableVideo},
  };

  const double baseline = Measure(baselineFile, rounds);
  std::printf("baseline (a plain 2 s TS clip): %.1f ms for %d rounds\n", baseline, rounds);
  for (const auto& c : cases) {
    const QString file = dir.filePath(c.Name);
    if (!MakeOddFile(file, c.Kind, error)) {
      std::fprintf(stderr, "PreviousFrameBench: %s\n", qUtf8Printable(error));
      return 1;
    }
    std::printf("%-34s %6.2f x baseline\n", c.Name, Measure(file, rounds) / baseline);
  }
  return 0;
}
