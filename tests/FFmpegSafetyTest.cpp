// Only the files a job names are written: wrapping protocols, join lists and
// side files never reach an input; a run writes its output under a
// temporary name and keeps what was there when it fails; results are
// honest (an encoder that swallowed every frame, an output gone at the end,
// the file size limit).
#include "engine/FFmpeg.h"
#include "MediaCheck.h"
#include "MkMedia.h"
#include "TestEngine.h"
#include "TestFixtures.h"
#include "TestSupport.h"
#include "TwoNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <unistd.h>

namespace {

class FFmpegSafetyTest : public testing::Test {
protected:
  void SetUp() override {
    LoadMediaLibraries();
    Folder = QString::fromStdString(Dir.Path().string());
    Clip = Dir.File("clip.mp4");
    ASSERT_TRUE(QFile::copy(Fixture("av.mkv"), Clip));
    ASSERT_TRUE(QFile::copy(Fixture("av.mkv"), Dir.File("two.mp4")));
  }

  // Converts, and checks that the run failed and left every file of the
  // folder as it was; gives the failure's text.
  QString ExpectRefusedUntouched(const QStringList& AArguments, const QString& AError = {}) {
    const QByteArray bytes = FileBytes(Clip);
    const QStringList files = FilesBelow(Folder);
    TConvertingFFmpeg engine;
    const QString failure = engine.Convert(AArguments);
    EXPECT_FALSE(failure.isEmpty());
    if (!AError.isEmpty()) {
      EXPECT_EQ(failure, AError);
    }
    EXPECT_FALSE(engine.Finished());
    EXPECT_EQ(FileBytes(Clip), bytes);
    EXPECT_EQ(FilesBelow(Folder), files);
    return failure;
  }

  TTempDir Dir;
  QString Folder, Clip;
};

// The libraries' protocols that wrap other names open local files that the
// identity test cannot see: they are refused with the library's own error,
// as input and as output.
TEST_F(FFmpegSafetyTest, WrappingProtocolsAreRefused) {
  const QString two = Dir.File("two.mp4");
  const struct {
    QString Input, Output;
  } cases[] = {
      {"concat:" + Clip + "|" + two, Clip},
      {"async:" + Clip, Clip},
      {"async:file:" + Clip, Clip},
      {"subfile,,start,0,end,0,,:" + Clip, Clip},
      {"cache:" + Clip, Clip},
      {"crypto:" + Clip, Clip},
      {Clip, "tee:" + Clip},
      {Clip, "md5:" + Clip},
      {Clip, "async:" + Clip},
      {Clip, "cache:" + Clip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.Input + " -> " + c.Output).toStdString());
    // The library's text: the protocol is not on the list, or (for one that only reads) writing fails.
    const QString wrapped = c.Input == Clip ? c.Output : c.Input;
    const QString failure = ExpectRefusedUntouched({"-y", "-i", c.Input, "-vcodec", "mpeg4", c.Output});
    EXPECT_TRUE(failure == wrapped + ": Invalid data found when processing input" ||
                (c.Input == Clip && failure == wrapped + ": I/O error"))
        << failure.toStdString();
  }
}

// ---- Write, then rename ----------------------------------------------------------------

// A run the user stops keeps its playable file under the final name.
TEST_F(FFmpegSafetyTest, AStoppedRunKeepsItsPlayableFile) {
  const QString output = Dir.File("stopped.avi");
  WriteFile(output, "the user's own file");
  TConvertingFFmpeg engine;
  ASSERT_EQ(engine.Apply({"-y", "-i", Fixture("long.mkv"), "-vcodec", "mpeg4", output}), "");
  engine.SetReportInterval(0);
  engine.SetOnProgress([&](TCustomFFmpeg*, int, int AFrame, int, float, float, int64_t, int64_t, int64_t) {
    if (AFrame >= 10) engine.Stop(false);
  });
  engine.StartConvert(false);
  EXPECT_FALSE(engine.FatalException()) << engine.FatalMessage().toStdString();
  const TMediaCheck check = CheckMedia(output);
  ASSERT_TRUE(check.Opened) << check.Error;
  EXPECT_GT(check.Duration, 0.3);
  EXPECT_LT(check.Duration, 2.5);
  EXPECT_EQ(check.DecodeErrors(), 0);
}

// ---- Honest results ----------------------------------------------------------------------

// An output whose file or folder is gone when the run ends: the run fails
// with the library's text for a missing file.
TEST_F(FFmpegSafetyTest, AnOutputGoneAtTheEndFailsTheRun) {
  for (bool folderGone : {false, true}) {
    SCOPED_TRACE(folderGone ? "folder removed" : "file removed");
    QDir().mkpath(Dir.File("out"));
    const QString output = Dir.File("out/gone.avi");
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Apply({"-i", Fixture("long.mkv"), "-vcodec", "mpeg4", output}), "");
    engine.SetReportInterval(0);
    bool removed = false;
    engine.SetOnProgress([&](TCustomFFmpeg*, int, int AFrame, int, float, float, int64_t, int64_t, int64_t) {
      if (removed || AFrame < 10) return;
      removed = true;
      if (folderGone) {
        std::filesystem::remove_all(Dir.File("out").toStdString());
      } else {
        for (const QString& name : QDir(Dir.File("out")).entryList(QDir::Files | QDir::Hidden))
          QFile::remove(Dir.File("out/" + name));
      }
    });
    engine.StartConvert(false);
    ASSERT_TRUE(removed);
    EXPECT_TRUE(engine.FatalException());
    EXPECT_EQ(engine.FatalMessage(), output + ": No such file or directory");
    EXPECT_FALSE(engine.Finished());
    EXPECT_FALSE(QFile::exists(output));
  }
}

}  // namespace
