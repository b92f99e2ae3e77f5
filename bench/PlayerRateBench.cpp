// PlayerRateBench: how fast the player's position advances against the wall
// clock while it plays a generated clip (SDL's dummy drivers: no window, no
// sound device), with sound (the sound clock leads) and without (the picture
// clock leads). The baseline is the wall clock of the same run: a ratio of
// 1.00 plays at the clip's own rate. The tests check only what holds on any
// machine (positions never go back, never lead the wall clock).
//
// Usage: PlayerRateBench [SECONDS]   (default 2; the clips last SECONDS + 2)
#include "MkMedia.h"
#include "player/FFPlay.h"
#include "runtime/FFmpegLoader.h"
#include "runtime/MainThread.h"
#include "runtime/MyUtils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// Media time over wall time while AFile plays for ASeconds, from the first
// half second on; -1 when it does not play.
double Measure(const QString& AFile, int ASeconds) {
  TFFPlayer player;
  if (!player.LoadAVLib(AppPath() + "LibAV") || !player.Open(AFile, 0, false)) {
    std::fprintf(stderr, "PlayerRateBench: %s\n", qUtf8Printable(player.LastErrMsg()));
    return -1;
  }
  const auto pump = [](const auto& ADone) {
    while (!ADone()) {
      PumpMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  pump([&] { return player.CurrentPTS() >= 500000; });
  const int64_t start = player.CurrentPTS();
  QElapsedTimer wall;
  wall.start();
  pump([&] { return wall.elapsed() >= ASeconds * 1000; });
  const double rate = static_cast<double>(player.CurrentPTS() - start) / (static_cast<double>(wall.nsecsElapsed()) / 1000.0);
  player.Stop(true);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  QCoreApplication app(argc, argv);
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
  QTemporaryDir dir;
  QString error;
  TLibraryClient libraries(PlayerLibraries);  // the generator's and the player's
  if (!libraries.Load(AppPath() + "LibAV", error)) {
    std::fprintf(stderr, "PlayerRateBench: %s\n", qUtf8Printable(error));
    return 1;
  }
  TMediaSpec spec;
  spec.Duration = seconds + 2;
  spec.Video = TVideoSpec{.Pattern = ppSolid};
  const QString withSound = dir.filePath("av.mp4");
  const QString silent = dir.filePath("silent.mp4");
  TMediaSpec av = spec;
  av.Audio.push_back({});
  if (!dir.isValid() || !MakeMedia(withSound, av, error) || !MakeMedia(silent, spec, error)) {
    std::fprintf(stderr, "PlayerRateBench: %s\n", qUtf8Printable(error));
    return 1;
  }
  std::printf("clip                 media time / wall time over %d s\n", seconds);
  for (const auto& [name, file] : {std::pair{"picture and sound", withSound}, std::pair{"picture alone", silent}}) {
    const double rate = Measure(file, seconds);
    if (rate < 0) return 1;
    std::printf("%-20s %.3f\n", name, rate);
  }
  return 0;
}
