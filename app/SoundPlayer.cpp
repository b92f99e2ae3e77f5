/*
 * Implements the WAV player: Play loads SDL, initialises its audio subsystem, opens a device in
 * the file's format, queues every sample and starts a poll timer; Poll closes the device once the
 * queue has stayed empty for several ticks. Stop is the one place that closes an open device and
 * quits the subsystem, and Play and the destructor both call it first.
 */
#include "SoundPlayer.h"

#include "runtime/FFmpegLogger.h"
#include "runtime/FFmpegStubs.h"
#include "runtime/MyUtils.h"

#include <QFile>

#include <memory>

namespace {

struct TWavFree {
  // A buffer from SDL_LoadWAV_RW must be freed with SDL_FreeWAV.
  void operator()(Uint8* ABuffer) const { sdl.SDL_FreeWAV(ABuffer); }
};
using TWavBuffer = std::unique_ptr<Uint8, TWavFree>;

// Polls of the timer after the queue ran empty, for the device's own buffer
// to be played out before the device closes.
constexpr int DrainTicks = 6;
// With 6 ticks of 50 ms, the device stays open about 300 ms after the queue runs empty.
constexpr int PollInterval = 50;  // milliseconds

}  // namespace

TWavePlayer::TWavePlayer(QObject* AParent) : QObject(AParent), FLibrary(TLibraries{lbSDL}) {
  FTimer.setInterval(PollInterval);
  connect(&FTimer, &QTimer::timeout, this, &TWavePlayer::Poll);
}

TWavePlayer::~TWavePlayer() {
  Stop();
  FLibrary.Unload();
}

bool TWavePlayer::Fail(const QString& AWhat) {
  FLastErrMsg = AWhat;
  LoggerInstance().Log(nullptr, llError, QStringLiteral("Sound: %1").arg(AWhat));
  return false;
}

bool TWavePlayer::Play(const QString& AFileName) {
  Stop();
  QString error;
  // SDL is loaded from the LibAV folder beside the program.
  if (!FLibrary.Load(AppPath() + QStringLiteral("LibAV"), error)) return Fail(error);

  // SDL must leave the program's signals alone (SIGINT, SIGTERM).
  sdl.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Each successful init is matched by one SDL_QuitSubSystem: in Stop, or on a failure path below.
  if (sdl.SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
    return Fail(QStringLiteral("no audio: %1").arg(QString::fromUtf8(sdl.SDL_GetError())));

  SDL_AudioSpec spec{};
  Uint8* samples = nullptr;
  Uint32 length = 0;
  SDL_RWops* file = sdl.SDL_RWFromFile(QFile::encodeName(AFileName).constData(), "rb");
  // The reader frees the file in any case (freesrc 1).
  if (!file || !sdl.SDL_LoadWAV_RW(file, 1, &spec, &samples, &length)) {
    const QString reason = QString::fromUtf8(sdl.SDL_GetError());
    sdl.SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return Fail(QStringLiteral("%1: %2").arg(AFileName, reason));
  }
  // SDL_QueueAudio copies the samples, so the WAV buffer is freed when Play returns.
  const TWavBuffer buffer(samples);

  spec.callback = nullptr;  // queued samples
  spec.userdata = nullptr;
  FDevice = sdl.SDL_OpenAudioDevice(nullptr, 0, &spec, nullptr, 0);
  if (FDevice == 0) {
    const QString reason = QString::fromUtf8(sdl.SDL_GetError());
    sdl.SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return Fail(QStringLiteral("no output device: %1").arg(reason));
  }
  if (sdl.SDL_QueueAudio(FDevice, buffer.get(), length) != 0) {
    const QString reason = QString::fromUtf8(sdl.SDL_GetError());
    // The device is open here, so Stop closes it and quits the subsystem.
    Stop();
    return Fail(QStringLiteral("%1: %2").arg(AFileName, reason));
  }
  // A device opens paused; unpausing starts playback on SDL's audio thread.
  sdl.SDL_PauseAudioDevice(FDevice, 0);
  FDrainTicks = 0;
  FTimer.start();
  return true;
}

void TWavePlayer::Poll() {
  if (FDevice == 0) return;
  // Samples still queued: playback goes on, and the drain count waits.
  if (sdl.SDL_GetQueuedAudioSize(FDevice) > 0) return;
  if (++FDrainTicks >= DrainTicks) Stop();
}

void TWavePlayer::Stop() {
  FTimer.stop();
  // With no device, no init is outstanding: every failure path in Play has already quit the
  // subsystem.
  if (FDevice == 0) return;
  sdl.SDL_CloseAudioDevice(FDevice);
  FDevice = 0;
  sdl.SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
