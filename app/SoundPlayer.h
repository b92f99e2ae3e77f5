// Plays a WAV file through SDL's audio output, with SDL loaded at run time by
// the library loader.
//
// Play reads the whole file, opens the default output device in the file's own
// format (SDL converts when the device needs another), queues the samples and
// returns; SDL's audio thread plays them. A timer of the main thread notices
// the end and closes the device. One sound at a time: Play ends the sound
// still playing; destruction ends it too.
//
// SDL's audio is taken with SDL_InitSubSystem and given back with
// SDL_QuitSubSystem for every sound, so it balances with other users of SDL.
//
// Threads: main thread only (the timer runs there).
#pragma once

#include "runtime/FFmpegLoader.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>

class TWavePlayer : public QObject {
public:
  explicit TWavePlayer(QObject* AParent = nullptr);
  ~TWavePlayer() override;

  // False when SDL cannot be loaded, the file is not a WAV file SDL reads, or
  // no output device opens; the reason is in LastErrMsg and the process's log.
  bool Play(const QString& AFileName);
  bool Playing() const { return FDevice != 0; }
  void Stop();
  const QString& LastErrMsg() const { return FLastErrMsg; }

private:
  bool Fail(const QString& AWhat);
  void Poll();

  TLibraryClient FLibrary;
  uint32_t FDevice = 0;  // SDL_AudioDeviceID; 0 when nothing plays
  int FDrainTicks = 0;
  QTimer FTimer;
  QString FLastErrMsg;
};
