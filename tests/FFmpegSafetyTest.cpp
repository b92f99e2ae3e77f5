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

// A join list that names the output, directly, under another spelling or
// through a list it names: the run fails before it writes.
TEST_F(FFmpegSafetyTest, AJoinListNamingTheOutputFailsBeforeItWrites) {
  QDir().mkpath(Dir.File("sub"));
  WriteFile(Dir.File("list.ffconcat"), "ffconcat version 1.0\nfile two.mp4\nfile clip.mp4\n");
  ASSERT_EQ(::link(QFile::encodeName(Clip).constData(), QFile::encodeName(Dir.File("hard.mp4")).constData()), 0);
  WriteFile(Dir.File("quoted.ffconcat"), "ffconcat version 1.0\n# a comment\nfile 'hard.mp4'\n");
  WriteFile(Dir.File("sub/inner.ffconcat"), "ffconcat version 1.0\nfile ../clip.mp4\n");
  WriteFile(Dir.File("outer.ffconcat"), "ffconcat version 1.0\nfile two.mp4\nfile sub/inner.ffconcat\n");
  WriteFile(Dir.File("plain.txt"), "file clip.mp4\n");
  const QString same = QStringLiteral("output file is the same as input file");
  const QStringList cases[] = {
      {"-i", Dir.File("list.ffconcat")},
      {"-i", Dir.File("quoted.ffconcat")},
      {"-i", Dir.File("outer.ffconcat")},
      {"-f", "concat", "-i", Dir.File("plain.txt")},
  };
  for (const QStringList& input : cases) {
    SCOPED_TRACE(input.join(' ').toStdString());
    ExpectRefusedUntouched(QStringList{"-y"} + input + QStringList{"-vcodec", "mpeg4", Clip}, same);
  }
  // A list that names other files converts.
  TConvertingFFmpeg engine;
  EXPECT_EQ(engine.Convert({"-i", Dir.File("list.ffconcat"), "-vcodec", "mpeg4", Dir.File("joined.mp4")}), "");
  const TMediaCheck check = CheckMedia(Dir.File("joined.mp4"));
  ASSERT_TRUE(check.Opened) << check.Error;
  EXPECT_NEAR(check.Duration, 2.0, 0.2);
}

// Files that options name for writing (statistics, pass logs, and the
// files libx264 writes beside its pass log) are held to the identity test as
// outputs are.
TEST_F(FFmpegSafetyTest, SideFilesNamingAnInputAreRefused) {
  QDir().mkpath(Dir.File("sub"));
  const QString same = QStringLiteral("output file is the same as input file");
  ExpectRefusedUntouched({"-vstats_file", Clip, "-i", Clip, "-vcodec", "mpeg4", Dir.File("out.avi")}, same);
  ExpectRefusedUntouched({"-vstats_file", Dir.File("sub/../clip.mp4"), "-i", Clip, "-vcodec", "mpeg4", Dir.File("out.avi")}, same);
  const struct {
    const char* Input;
    const char* Encoder;
  } passLogs[] = {
      {"pass-0.log", "mpeg4"},
      {"pass-0.log", "libx264"},
      {"pass-0.log.temp", "libx264"},
      {"pass-0.log.mbtree", "libx264"},
      {"pass-0.log.mbtree.temp", "libx264"},
  };
  for (const auto& c : passLogs) {
    SCOPED_TRACE(std::string(c.Input) + " " + c.Encoder);
    const QString input = Dir.File(c.Input);
    ASSERT_TRUE(QFile::copy(Fixture("av.mkv"), input));
    const QByteArray log = FileBytes(input);
    ExpectRefusedUntouched({"-i", input, "-vcodec", c.Encoder, "-pass", "1", "-passlogfile", Dir.File("pass"),
                            Dir.File("out.mp4")},
                           same);
    EXPECT_EQ(FileBytes(input), log);
    QFile::remove(input);
  }
}

// ---- Write, then rename ----------------------------------------------------------------

// What a failed run leaves: the user's earlier file of that name, whatever
// name it has, and no file of its own.
TEST_F(FFmpegSafetyTest, AFailedOverwriteKeepsTheEarlierFile) {
  QString error;
  const QString still = Dir.File("damaged.png");
  ASSERT_TRUE(MakeOddFile(still, ofDamagedStill, error)) << error;
  QDir().mkpath(Dir.File("elsewhere"));
  WriteFile(Dir.File("earlier.mp4"), "the user's own file");
  WriteFile(Dir.File("elsewhere/target.mp4"), "the file the link points to");
  ASSERT_EQ(::symlink(QFile::encodeName(Dir.File("elsewhere/target.mp4")).constData(),
                      QFile::encodeName(Dir.File("link.mp4")).constData()),
            0);
  WriteFile(Dir.File("elsewhere/linked.mp4"), "a file of two names");
  ASSERT_EQ(::link(QFile::encodeName(Dir.File("elsewhere/linked.mp4")).constData(),
                   QFile::encodeName(Dir.File("second.mp4")).constData()),
            0);
  for (const char* name : {"earlier.mp4", "link.mp4", "second.mp4"}) {
    SCOPED_TRACE(name);
    const QStringList files = FilesBelow(Folder);
    const QByteArray bytes = FileBytes(Dir.File(name));
    TConvertingFFmpeg engine;
    EXPECT_EQ(engine.Convert({"-y", "-i", still, Dir.File(name)}), "No frame could be decoded from " + still);
    EXPECT_EQ(FileBytes(Dir.File(name)), bytes);
    EXPECT_EQ(FilesBelow(Folder), files);
  }
  EXPECT_TRUE(QFileInfo(Dir.File("link.mp4")).isSymLink());
  EXPECT_EQ(FileBytes(Dir.File("elsewhere/target.mp4")), "the file the link points to");
  EXPECT_EQ(FileBytes(Dir.File("elsewhere/linked.mp4")), "a file of two names");
}

// A finished run replaces the earlier file; a link keeps pointing to the
// file it named, which now holds the output. While the run writes, the
// final name still holds the earlier file and the progress report counts
// what was written.
TEST_F(FFmpegSafetyTest, AFinishedRunReplacesTheFileAtTheEnd) {
  QDir().mkpath(Dir.File("elsewhere"));
  WriteFile(Dir.File("elsewhere/target.avi"), "the file the link points to");
  ASSERT_EQ(::symlink(QFile::encodeName(Dir.File("elsewhere/target.avi")).constData(),
                      QFile::encodeName(Dir.File("link.avi")).constData()),
            0);
  WriteFile(Dir.File("earlier.avi"), "the user's own file");
  for (const char* name : {"earlier.avi", "link.avi", "new.avi"}) {
    SCOPED_TRACE(name);
    const QString output = Dir.File(name);
    const QByteArray before = FileBytes(output);
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Apply({"-y", "-i", Fixture("long.mkv"), "-vcodec", "mpeg4", output}), "");
    engine.SetReportInterval(0);
    int64_t reported = 0;
    bool earlierKept = true;
    engine.SetOnProgress([&](TCustomFFmpeg*, int, int, int, float, float, int64_t ASize, int64_t, int64_t) {
      reported = std::max(reported, ASize);
      earlierKept = earlierKept && FileBytes(output) == before;
    });
    engine.StartConvert(false);
    ASSERT_FALSE(engine.FatalException()) << engine.FatalMessage().toStdString();
    EXPECT_TRUE(earlierKept);
    EXPECT_GT(reported, 0);
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_EQ(check.FileSize, reported);
    EXPECT_NEAR(check.Duration, 3.0, 0.2);
  }
  EXPECT_TRUE(QFileInfo(Dir.File("link.avi")).isSymLink());
  EXPECT_TRUE(CheckMedia(Dir.File("elsewhere/target.avi")).Opened);
  // No temporary file is left.
  EXPECT_EQ(QDir(Folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList({"clip.mp4", "earlier.avi", "elsewhere", "link.avi", "new.avi", "two.mp4"}));
}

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

// Sound whose time stamps keep the encoder from giving a frame back: the
// output would hold no sound at all, so the run fails as one without
// frames does.
TEST_F(FFmpegSafetyTest, AStreamThatWroteNoPacketFailsTheRun) {
  for (TLyingSampleTable kind : AllLyingSampleTables) {
    const QString input = Dir.File(QStringLiteral("lying%1.m4a").arg(kind));
    QString error;
    ASSERT_TRUE(MakeLyingSampleTable(input, kind, error)) << error.toStdString();
    for (const char* ext : {".avi", ".mp4"}) {
      SCOPED_TRACE(input.toStdString() + " -> " + ext);
      const QString output = Dir.File(QString("out") + ext);
      TConvertingFFmpeg engine;
      const QString failure = engine.Convert({"-i", input, output});
      if (failure.isEmpty()) {
        // Then the sound is there.
        const TMediaCheck check = CheckMedia(output);
        ASSERT_TRUE(check.Opened) << check.Error;
        ASSERT_EQ(check.OfType(AVMEDIA_TYPE_AUDIO).size(), 1u);
        EXPECT_GT(check.OfType(AVMEDIA_TYPE_AUDIO)[0]->Frames, 0);
        QFile::remove(output);
        continue;
      }
      EXPECT_EQ(failure, "No frame could be decoded from " + input);
      EXPECT_FALSE(QFile::exists(output));
    }
  }
}

// A sound shorter than the priming of its encoder converts whole, in a
// container that times sound by its samples (the priming plays in front of
// it) as in one of time stamps: the run writes sound, and succeeds.
TEST_F(FFmpegSafetyTest, ASoundShorterThanItsEncodersPrimingConverts) {
  const QString input = Dir.File("blip.wav");
  TMediaSpec spec;
  spec.Duration = 0.023;
  spec.Audio.push_back({.Codec = "pcm_s16le"});
  QString error;
  ASSERT_TRUE(MakeMedia(input, spec, error)) << error.toStdString();
  for (const char* name : {"blip.avi", "blip.mp4"}) {
    SCOPED_TRACE(name);
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Convert({"-i", input, Dir.File(name)}), "");
    const TMediaCheck check = CheckMedia(Dir.File(name));
    ASSERT_TRUE(check.Opened) << check.Error;
    ASSERT_EQ(check.OfType(AVMEDIA_TYPE_AUDIO).size(), 1u);
    EXPECT_GT(check.OfType(AVMEDIA_TYPE_AUDIO)[0]->LoudSamples, 0);
  }
}

// An input that was cut after it was opened, before the run began: the run
// fails as one whose input is cut while it is read.
TEST_F(FFmpegSafetyTest, AnInputCutBeforeTheRunFails) {
  const QString input = MakeLongRawClip(Dir.File("long-raw.avi"));
  const QString output = Dir.File("cut.avi");
  TConvertingFFmpeg engine;
  ASSERT_EQ(engine.Apply({"-i", input, "-vcodec", "mpeg4", output}), "");
  std::filesystem::resize_file(input.toStdString(), std::filesystem::file_size(input.toStdString()) / 2);
  engine.StartConvert(false);
  EXPECT_EQ(engine.FatalMessage(), input + ": I/O error");
  EXPECT_FALSE(engine.Finished());
  EXPECT_FALSE(QFile::exists(output));
}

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

// The file size limit stops the writing where it is reached: the queued
// frames of the encoders (libx264 holds some forty pictures) are not flushed
// past it. The sound reached the limit before the first picture left the
// encoder, so the run fails as a file too large and leaves no file.
TEST_F(FFmpegSafetyTest, TheFileSizeLimitStopsTheEncodersQueues) {
  const QString limited = Dir.File("limited.mp4");
  TConvertingFFmpeg engine;
  EXPECT_EQ(engine.Convert({"-i", Fixture("long.mkv"), "-vcodec", "libx264", "-fs", "1000", limited}),
            limited + ": File too large");
  EXPECT_FALSE(engine.Finished());
  EXPECT_FALSE(QFile::exists(limited));
}

TEST_F(FFmpegSafetyTest, TheFileSizeLimitIsALimit) {
  const QString full = Dir.File("full.mkv"), limited = Dir.File("limited.mkv");
  TConvertingFFmpeg whole;
  ASSERT_EQ(whole.Convert({"-i", Fixture("long.mkv"), "-vcodec", "mpeg4", "-b", "800000", full}), "");
  const int64_t fullSize = QFileInfo(full).size();
  const int64_t limit = fullSize / 4;
  TConvertingFFmpeg engine;
  ASSERT_EQ(engine.Convert({"-i", Fixture("long.mkv"), "-vcodec", "mpeg4", "-b", "800000", "-fs",
                            QString::number(limit), limited}),
            "");
  const TMediaCheck check = CheckMedia(limited);
  ASSERT_TRUE(check.Opened) << check.Error;
  // A limit is passed by the packet that reaches it and the file's closing index only.
  EXPECT_LT(check.FileSize, limit + limit / 4);
  EXPECT_EQ(check.DecodeErrors(), 0);
}

}  // namespace
