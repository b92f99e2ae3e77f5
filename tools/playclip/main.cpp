// playclip FILE [--seconds S] [--seek T] [--mute] [--volume V] [--snapshot OUT.bmp]
//
// Plays a media file with the preview player in a window of SDL's own, for a
// person to try the player without the program: optionally seeks, plays S
// seconds (default 2), prints each position and state report and each
// warning or error logged as it arrives, saves the picture last shown when
// asked, stops, and exits non-zero with the player's error text when the
// file cannot be played. Runs with SDL's dummy
// or disk drivers (SDL_VIDEODRIVER, SDL_AUDIODRIVER) as well as on a display.
#include "player/FFPlay.h"
#include "runtime/FFmpegLogger.h"
#include "runtime/MyUtils.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <clocale>
#include <cstdio>

namespace {

const char* const StateNames[] = {"Play", "Pause", "Resume", "Step", "Stop", "End"};

bool ToNumber(const QString& AText, double& AValue) {
  bool ok = false;
  AValue = AText.toDouble(&ok);
  return ok;
}

// Runs the event queue for AMilliseconds, so that the player's reports arrive.
void PumpFor(int AMilliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < AMilliseconds) {
    PumpMessages();
    QThread::msleep(5);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  QCommandLineParser parser;
  parser.setApplicationDescription("Plays a media file with the preview player in a window of SDL's own.");
  parser.addHelpOption();
  parser.addPositionalArgument("FILE", "the media file");
  const QCommandLineOption seconds("seconds", "play S seconds (default 2)", "S", "2");
  const QCommandLineOption seek("seek", "seek to T seconds first", "T");
  const QCommandLineOption mute("mute", "play without sound");
  const QCommandLineOption volume("volume", "the volume, 0 to 128 (default 128)", "V", "128");
  const QCommandLineOption snapshot("snapshot", "save the picture last shown (BMP, PNG, JPG by extension)", "OUT");
  parser.addOptions({seconds, seek, mute, volume, snapshot});
  parser.process(app);
  const QStringList files = parser.positionalArguments();
  if (files.size() != 1) {
    std::fprintf(stderr, "usage: playclip FILE [--seconds S] [--seek T] [--mute] [--volume V] [--snapshot OUT]\n");
    return 2;
  }
  double playSeconds = 0, seekSeconds = 0, volumeValue = 0;
  if (!ToNumber(parser.value(seconds), playSeconds) || playSeconds < 0 ||
      (parser.isSet(seek) && !ToNumber(parser.value(seek), seekSeconds)) ||
      !ToNumber(parser.value(volume), volumeValue) || volumeValue < 0 || volumeValue > MaxAudioVolume) {
    std::fprintf(stderr, "playclip: --seconds, --seek and --volume take numbers (volume 0 to 128)\n");
    return 2;
  }

  // Warnings and errors, delivered on this thread while it pumps.
  TFFLogger& logger = LoggerInstance();
  logger.SetLogLevel(llWarning);
  logger.SetOnLog([](QObject*, uint32_t, TLogLevel ALevel, const QString& AText) {
    if (ALevel > llWarning) return;
    std::printf("log: %s\n", qUtf8Printable(AText.trimmed()));
    std::fflush(stdout);
  });

  TFFPlayer player;
  if (!player.LoadAVLib(AppPath() + "LibAV")) {
    std::fprintf(stderr, "playclip: %s\n", qUtf8Printable(player.LastErrMsg()));
    return 1;
  }
  player.SetOnFileOpen([](QObject*, int64_t ADuration, int AWidth, int AHeight, int&, int&) {
    std::printf("file open: duration %s, frame %dx%d\n", qUtf8Printable(FormatTimestamp(ADuration)), AWidth, AHeight);
    std::fflush(stdout);
  });
  player.SetOnPosition([](QObject*, int64_t APTS) {
    std::printf("position: %s\n", qUtf8Printable(FormatTimestamp(APTS)));
    std::fflush(stdout);
  });
  player.SetOnState([](QObject*, TPlayState AState) {
    std::printf("state: %s\n", StateNames[AState]);
    std::fflush(stdout);
  });
  player.SetMute(parser.isSet(mute));
  player.SetAudioVolume(static_cast<int>(volumeValue));

  const bool doSeek = parser.isSet(seek);
  // Opened paused when seeking, so that playing starts at the new place.
  if (!player.Open(files.first(), 0, doSeek)) {
    PumpMessages();  // the lines logged on the way
    std::fprintf(stderr, "playclip: %s\n", qUtf8Printable(player.LastErrMsg()));
    return 1;
  }
  if (doSeek) {
    player.Seek(static_cast<int64_t>(seekSeconds * 1000000.0), TSeekFlags{}, true);
    player.Resume();
  }
  PumpFor(static_cast<int>(playSeconds * 1000.0));

  int result = 0;
  if (parser.isSet(snapshot)) {
    int64_t pts = -1;
    const QImage& frame = player.CurrentFrame(pts);
    if (frame.isNull() || frame.width() == 0) {
      std::fprintf(stderr, "playclip: no picture to save\n");
      result = 1;
    } else if (!frame.save(parser.value(snapshot))) {
      std::fprintf(stderr, "playclip: cannot write %s\n", qUtf8Printable(parser.value(snapshot)));
      result = 1;
    } else {
      std::printf("snapshot: %s at %s, %dx%d\n", qUtf8Printable(parser.value(snapshot)),
                  qUtf8Printable(FormatTimestamp(pts)), frame.width(), frame.height());
    }
  }
  player.Stop(true);
  logger.SetOnLog(nullptr);
  return result;
}
