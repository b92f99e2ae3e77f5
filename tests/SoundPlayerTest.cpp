// The WAV player plays our chime through SDL's "disk" audio driver, which
// writes the samples to a file instead of a sound device.
#include "SoundPlayer.h"
#include "TestSupport.h"
#include "TestWait.h"

#include "runtime/FFmpegLogger.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <chrono>
#include <cstring>
#include <functional>

namespace {

class SoundPlayerTest : public testing::Test {
protected:
  void SetUp() override {
    // Never a real device: SDL writes what it plays to Output.
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(Output));
  }
  TTempDir Dir;
  QString Output = Dir.File("played.raw");
};

TEST_F(SoundPlayerTest, PlaysTheChimeToTheEnd) {
  QFile chime(BRIVANO_CHIME);
  ASSERT_TRUE(chime.open(QIODevice::ReadOnly)) << BRIVANO_CHIME;
  const QByteArray wav = chime.readAll();
  ASSERT_TRUE(wav.startsWith("RIFF") && wav.mid(8, 4) == "WAVE");
  const qsizetype dataSize = wav.size() - 44;

  TWavePlayer player;
  ASSERT_TRUE(player.Play(BRIVANO_CHIME)) << player.LastErrMsg();
  EXPECT_TRUE(player.Playing()) << "Play returns while the sound plays";
  ASSERT_TRUE(WaitUntil([&] { return !player.Playing(); }));

  QFile played(Output);
  ASSERT_TRUE(played.open(QIODevice::ReadOnly));
  const QByteArray samples = played.readAll();
  // The device plays the file's own format, so all its samples come out, in
  // order (SDL writes silence while the device waits to start).
  EXPECT_GE(samples.indexOf(wav.mid(44, dataSize)), 0) << "the chime's samples";
  int loud = 0;
  for (qsizetype i = 0; i + 1 < samples.size(); i += 2) {
    int16_t value;
    std::memcpy(&value, samples.constData() + i, 2);
    if (value > 8000 || value < -8000) ++loud;
  }
  EXPECT_GT(loud, 1000) << "a chime, not silence";
}

TEST_F(SoundPlayerTest, AFileThatIsNoSoundPlaysNothing) {
  const QString text = Dir.File("notes.wav");
  WriteFile(text, "these are words, not samples");
  std::vector<QString> log;
  LoggerInstance().SetOnLog([&](QObject*, uint32_t, TLogLevel, const QString& AMsg) { log.push_back(AMsg); });
  TWavePlayer player;
  EXPECT_FALSE(player.Play(text));
  EXPECT_FALSE(player.Playing());
  EXPECT_TRUE(player.LastErrMsg().startsWith(text)) << player.LastErrMsg();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log.front(), "Sound: " + player.LastErrMsg());
  LoggerInstance().SetOnLog(nullptr);
}

TEST_F(SoundPlayerTest, ANewSoundEndsTheOneBefore) {
  TWavePlayer player;
  ASSERT_TRUE(player.Play(BRIVANO_CHIME)) << player.LastErrMsg();
  ASSERT_TRUE(player.Play(BRIVANO_CHIME)) << player.LastErrMsg();
  EXPECT_TRUE(player.Playing());
  player.Stop();
  EXPECT_FALSE(player.Playing());
}

}  // namespace
