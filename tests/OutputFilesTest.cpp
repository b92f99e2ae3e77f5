// The outputs' files through the engine: two outputs of one file are refused
// when they are set up, and two that the folder takes for one never replace
// one another; the outputs go in place all or none, whatever changes under
// the run; file systems without a no-replace rename or second names; a run
// killed at any step of the placing leaves every earlier file for the next
// run to put back; a stop ends a run waiting for its folder's lock; an
// output that is a link to nothing is written beside the file it leads to
// and the link stays.
#include "engine/FFmpeg.h"
#include "LocalPeers.h"
#include "LogCapture.h"
#include "MediaCheck.h"
#include "MkMedia.h"
#include "PlayedFileSystem.h"
#include "TestEngine.h"
#include "TestFixtures.h"
#include "TestSupport.h"
#include "TestWait.h"
#include "TwoNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The current folder for one scope.
class TCurrentFolder {
public:
  explicit TCurrentFolder(const QString& AFolder) : FSaved(QDir::currentPath()) { QDir::setCurrent(AFolder); }
  ~TCurrentFolder() { QDir::setCurrent(FSaved); }
  TCurrentFolder(const TCurrentFolder&) = delete;
  TCurrentFolder& operator=(const TCurrentFolder&) = delete;

private:
  QString FSaved;
};

void MakeLink(const QString& ATarget, const QString& ALink) {
  ASSERT_EQ(::symlink(QFile::encodeName(ATarget).constData(), QFile::encodeName(ALink).constData()), 0);
}

// Calls AChange once the run has encoded some pictures.
void ChangeDuringTheRun(TCustomFFmpeg& AEngine, std::function<void()> AChange) {
  AEngine.SetReportInterval(0);
  AEngine.SetOnProgress(
      [change = std::move(AChange)](TCustomFFmpeg*, int, int AFrame, int, float, float, int64_t, int64_t, int64_t) mutable {
        if (AFrame < 10 || !change) return;
        std::exchange(change, nullptr)();
      });
}

// The entries of a folder, hidden ones included.
QStringList Entries(const QString& AFolder) {
  return QDir(AFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

class OutputFilesTest : public testing::Test {
protected:
  void SetUp() override {
    LoadMediaLibraries();
    Folder = QString::fromStdString(Dir.Path().string());
  }

  // Whether this file system takes the immutable flag.
  bool TakesImmutableFlag() {
    QDir().mkpath(Dir.File("probe"));
    const bool made = TImmutableFolder(Dir.File("probe")).Made();
    QDir().rmdir(Dir.File("probe"));
    return made;
  }

  TTempDir Dir;
  QString Folder;
};

}  // namespace

// A second output of a job that names the file of the first (an earlier file
// or one to be made) under any spelling is refused when it is set up, with
// the library's text for a taken name: the run would leave only one of them.
// Nothing is written. Other names, and a device, take several outputs.
TEST_F(OutputFilesTest, TwoOutputsOfOneFileAreRefusedAtSetUp) {
  const TCurrentFolder here(Folder);
  const QString input = Fixture("av.mkv");
  const QByteArray inputBytes = FileBytes(input);
  for (bool earlier : {true, false}) {
    QFile::remove(Dir.File("a.avi"));
    if (earlier) WriteFile(Dir.File("a.avi"), "the user's own file");
    for (const QString& second : SpellingsOfOneName(Folder, "a.avi")) {
      SCOPED_TRACE((second + (earlier ? " over an earlier file" : " of a new file")).toStdString());
      const QStringList before = FilesBelow(Folder);
      TConvertingFFmpeg engine;
      EXPECT_EQ(engine.Apply({"-i", input, "-vcodec", "mpeg4", "a.avi", "-vcodec", "mpeg4", second}),
                second + ": File exists");
      EXPECT_EQ(engine.nb_output_files(), 1);
      engine.CleanupConversion();
      EXPECT_EQ(FilesBelow(Folder), before);
      EXPECT_EQ(FileBytes(Dir.File("a.avi")), earlier ? QByteArray("the user's own file") : QByteArray("<no file>"));
    }
  }
  EXPECT_EQ(FileBytes(input), inputBytes);

  QFile::remove(Dir.File("la.avi"));
  TConvertingFFmpeg engine;
  EXPECT_EQ(engine.Convert({"-i", input, "-vcodec", "mpeg4", "a.avi", "-vcodec", "mpeg4", "b.avi", "-f", "avi",
                            "-vcodec", "mpeg4", "/dev/null", "-f", "avi", "-vcodec", "mpeg4", "/dev/null"}),
            "");
  for (const char* name : {"a.avi", "b.avi"}) {
    const TMediaCheck check = CheckMedia(Dir.File(name));
    EXPECT_TRUE(check.Opened) << name << ": " << check.Error;
  }
}

// An output that is a link to nothing: the run writes beside the file the
// link leads to and puts its output there, so the link leads to it; a run
// that fails leaves the link as it was and makes nothing; where the link
// leads into a missing folder the output is refused when it is set up.
TEST_F(OutputFilesTest, ALinkToNothingIsWrittenBesideWhereItLeads) {
  QString error;
  const QString still = Dir.File("damaged.png");
  ASSERT_TRUE(MakeOddFile(still, ofDamagedStill, error)) << error;
  QDir().mkpath(Dir.File("elsewhere"));
  const QString link = Dir.File("link.avi"), target = Dir.File("elsewhere/target.avi");
  MakeLink(target, link);
  MakeLink(Dir.File("none/target.avi"), Dir.File("nowhere.avi"));
  const struct {
    const char* Name;
    QString Input, Output, Failure;
  } cases[] = {
      {"a failing run", still, link, "No frame could be decoded from " + still},
      {"into a missing folder", Fixture("av.mkv"), Dir.File("nowhere.avi"),
       Dir.File("nowhere.avi") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QStringList before = FilesBelow(Folder);
    TConvertingFFmpeg engine;
    EXPECT_EQ(engine.Convert({"-y", "-i", c.Input, "-vcodec", "mpeg4", c.Output}), c.Failure);
    EXPECT_EQ(FilesBelow(Folder), before);
  }
  EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
  EXPECT_EQ(QFileInfo(Dir.File("nowhere.avi")).symLinkTarget(), Dir.File("none/target.avi"));

  TConvertingFFmpeg engine;
  ASSERT_EQ(engine.Convert({"-i", Fixture("av.mkv"), "-vcodec", "mpeg4", link}), "");
  EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
  const TMediaCheck check = CheckMedia(target);
  ASSERT_TRUE(check.Opened) << check.Error;
  EXPECT_NEAR(check.Duration, 1.0, 0.1);
  // The output and no temporary.
  EXPECT_EQ(QDir(Dir.File("elsewhere")).entryList(QDir::Files | QDir::Hidden), QStringList{"target.avi"});
}

// What changes in the second output's place while the run goes on.
enum TChange { chRefusingFolder, chNameBecameFolder, chImmutableFolder, chImmutableFile, chFailingRename };

// Two outputs over earlier files (or the first one a new file); during the
// run something changes in the second one's place. The run fails with the
// library's text, and leaves every earlier file as it was, no new file, no
// second name of an earlier file and no temporary: on a file system with
// second names (hard links) and on one without them or a no-replace rename.
// A folder that takes no change keeps the temporary made in it before: it
// is emptied, and the log names it.
TEST_F(OutputFilesTest, OutputsGoInPlaceAllOrNone) {
  const struct {
    const char* Name;
    TChange Change;
    QString Error;
    bool TemporaryLeft;
  } cases[] = {
      {"the second folder takes no change", chRefusingFolder, "Permission denied", true},
      {"the second name became a folder", chNameBecameFolder, "Is a directory", false},
      {"the second folder made immutable", chImmutableFolder, "Operation not permitted", true},
      {"the second earlier file made immutable", chImmutableFile, "Operation not permitted", false},
      {"the second file cannot be put in place", chFailingRename, "I/O error", false},
  };
  const bool immutableFlag = TakesImmutableFlag();
  const QString input = Fixture("long.mkv");
  const QByteArray inputBytes = FileBytes(input);
  const QString o1 = Dir.File("o1"), o2 = Dir.File("o2");
  const QString first = o1 + "/a.avi", second = o2 + "/b.avi";
  for (bool lacking : {false, true}) {
    for (bool firstEarlier : {true, false}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + (firstEarlier ? "" : ", the first a new file") +
                     (lacking ? ", no second names" : ""));
        if ((c.Change == chImmutableFolder || c.Change == chImmutableFile) && !immutableFlag) {
          std::cout << "[ SKIPPED  ] " << c.Name << ": no immutable flag on this file system" << std::endl;
          continue;
        }
        for (const QString& folder : {o1, o2}) {
          std::filesystem::remove_all(folder.toStdString());
          QDir().mkpath(folder);
        }
        if (firstEarlier) WriteFile(first, "the first earlier file");
        WriteFile(second, "the second earlier file");
        const QStringList firstBefore = FilesBelow(o1), secondBefore = FilesBelow(o2);
        TPlayedFileSystem fileSystem;
        if (lacking) fileSystem.LackRenameWithoutReplacingAndSecondNames();
        std::optional<TImmutableFolder> immutable;
        TLogCapture log;
        TConvertingFFmpeg engine;
        ASSERT_EQ(engine.Apply({"-y", "-i", input, "-vcodec", "mpeg4", first, "-vcodec", "mpeg4", second}), "");
        bool changed = false;
        ChangeDuringTheRun(engine, [&] {
          changed = true;
          switch (c.Change) {
            case chRefusingFolder: fileSystem.RefuseChangesIn(o2); break;
            case chNameBecameFolder:
              QFile::remove(second);
              QDir().mkdir(second);
              break;
            case chImmutableFolder: immutable.emplace(o2); break;
            case chImmutableFile: immutable.emplace(second); break;
            case chFailingRename: fileSystem.FailRenameOnceOnto(second); break;
          }
        });
        engine.StartConvert(false);
        ASSERT_TRUE(changed);
        EXPECT_EQ(engine.FatalMessage(), second + ": " + c.Error);
        EXPECT_FALSE(engine.Finished());
        EXPECT_EQ(FileBytes(input), inputBytes);
        EXPECT_EQ(FilesBelow(o1), firstBefore);
        EXPECT_EQ(FileBytes(first), firstEarlier ? QByteArray("the first earlier file") : QByteArray("<no file>"));
        if (c.Change == chNameBecameFolder) {
          EXPECT_EQ(FilesBelow(o2), QStringList{"b.avi 0"});
          continue;
        }
        EXPECT_EQ(FileBytes(second), "the second earlier file");
        QStringList left = FilesBelow(o2);
        if (c.TemporaryLeft) {
          const QStringList temporaries = left.filter(QRegularExpression("^\\.brivano-[0-9a-f]{8}\\.part\\.avi 0$"));
          ASSERT_EQ(temporaries.size(), 1) << left.join(", ");
          const QString temporary = o2 + '/' + temporaries[0].chopped(2);
          EXPECT_TRUE(log.Has(llError, temporary + ": " + c.Error));
          left.removeOne(temporaries[0]);
        }
        EXPECT_EQ(left, secondBefore);
      }
    }
  }
}

// A file system without a no-replace rename and without second names (hard
// links), as exFAT through FUSE: an output keeping existing files goes in
// place under its name, or under the namer's when a file took its name
// during the run, by reserving the name first; a finished run replaces an
// earlier file in one rename, setting nothing aside; a stopped one keeps
// its file on a free name. Nothing else is
// left: no reservation, second name or temporary. The same on a file system
// that has them.
TEST_F(OutputFilesTest, PlacingWithoutNoReplaceRenameOrSecondNames) {
  const struct {
    const char* Name;
    bool Keep, Earlier, TakenDuringTheRun, Stop;
    QString Placed;
    QStringList Left;
    QString Reserved;  // the name reserved where the file system lacks the calls; empty: none
  } cases[] = {
      {"keeping files, a free name", true, false, false, false, "out.avi", {"out.avi"}, "out\\.avi"},
      {"keeping files, the name taken during the run", true, false, true, false, "out_1.avi", {"out.avi", "out_1.avi"},
       "out_1\\.avi"},
      // One output over one earlier file: renamed over it, nothing reserved.
      {"replacing an earlier file", false, true, false, false, "out.avi", {"out.avi"}, ""},
      {"stopped, a free name", false, false, false, true, "out.avi", {"out.avi"}, "out\\.avi"},
  };
  const QString input = Fixture("long.mkv");
  const QString out = Dir.File("out");
  for (bool lacking : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (lacking ? "" : ", with second names"));
      std::filesystem::remove_all(out.toStdString());
      QDir().mkpath(out);
      if (c.Earlier) WriteFile(out + "/out.avi", "the user's own file");
      TPlayedFileSystem fileSystem;
      if (lacking) fileSystem.LackRenameWithoutReplacingAndSecondNames();
      TConvertingFFmpeg engine;
      ASSERT_EQ(engine.Apply({"-y", "-i", input, "-vcodec", "mpeg4", out + "/out.avi"}), "");
      if (c.Keep) engine.KeepExistingFile(0, [&](const QString&) { return out + "/out_1.avi"; });
      ChangeDuringTheRun(engine, [&] {
        if (c.TakenDuringTheRun) WriteFile(out + "/out.avi", "taken during the run");
        if (c.Stop) engine.Stop(false);
      });
      engine.StartConvert(false);
      ASSERT_FALSE(engine.FatalException()) << engine.FatalMessage().toStdString();
      EXPECT_EQ(engine.Finished(), !c.Stop);
      EXPECT_EQ(engine.PlacedFileNames(), QStringList{out + '/' + c.Placed});
      const TMediaCheck check = CheckMedia(out + '/' + c.Placed);
      ASSERT_TRUE(check.Opened) << check.Error;
      EXPECT_EQ(check.DecodeErrors(), 0);
      if (c.TakenDuringTheRun) {
        EXPECT_EQ(FileBytes(out + "/out.avi"), "taken during the run");
      }
      EXPECT_EQ(Entries(out), c.Left);
      if (c.Reserved.isEmpty()) {
        const QStringList calls = fileSystem.Calls();
        EXPECT_EQ(calls.filter(QRegularExpression("^create ")).size(), 1) << calls.join(", ").toStdString();
        EXPECT_EQ(calls.filter(QRegularExpression("^(link|rename-noreplace) ")), QStringList())
            << calls.join(", ").toStdString();
        EXPECT_EQ(calls.filter(QRegularExpression("^rename ")), QStringList{"rename out.avi"});
      } else if (lacking) {
        EXPECT_EQ(fileSystem.Calls().filter(QRegularExpression("^create " + c.Reserved + "$")).size(), 1)
            << fileSystem.Calls().join(", ").toStdString();
      }
    }
  }
}

// A run killed at any call of its placing step (played: from that call on
// nothing changes, as a SIGKILL, a crash or a power cut leaves it), then a
// second run into the folder: every earlier file is under its own name, or
// the killed run's whole output is and the earlier file is beside it under
// the first free "_N" name; nothing hidden, empty or half is left, and the
// log names each earlier file put back. One output over an earlier file,
// two, and one over an earlier file with one on a free name; on a file
// system with a no-replace rename and second names and on one without.
TEST_F(OutputFilesTest, AKillAtAnyCallOfThePlacingLeavesEveryEarlierFile) {
  const struct {
    const char* Name;
    QStringList Outputs;
    QStringList Earlier;  // the earlier file of each output ("": none)
  } cases[] = {
      {"one output over an earlier file", {"a.wav"}, {"earlier a"}},
      {"two outputs over earlier files", {"a.wav", "b.wav"}, {"earlier a", "earlier b"}},
      {"one over an earlier file, one on a free name", {"a.wav", "b.wav"}, {"earlier a", ""}},
  };
  const QString input = Fixture("audio.wav");
  const QString out = Dir.File("out");
  for (bool lacking : {false, true}) {
    for (const auto& c : cases) {
      QStringList arguments{"-y", "-i", input};
      for (const QString& output : c.Outputs) arguments << "-acodec" << "pcm_s16le" << out + '/' + output;
      const auto prepare = [&] {
        std::filesystem::remove_all(out.toStdString());
        QDir().mkpath(out);
        for (int i = 0; i < c.Outputs.size(); ++i)
          if (!c.Earlier[i].isEmpty()) WriteFile(out + '/' + c.Outputs[i], c.Earlier[i].toLatin1());
      };
      // The calls of a whole run.
      prepare();
      int calls = 0;
      {
        TPlayedFileSystem fileSystem;
        if (lacking) fileSystem.LackRenameWithoutReplacingAndSecondNames();
        TConvertingFFmpeg engine;
        ASSERT_EQ(engine.Convert(arguments), "") << c.Name;
        calls = static_cast<int>(fileSystem.Calls().size());
      }
      ASSERT_GT(calls, 0);
      for (int death = 1; death <= calls; ++death) {
        SCOPED_TRACE(std::string(c.Name) + (lacking ? ", no second names" : "") + ", killed at call " +
                     std::to_string(death));
        prepare();
        QStringList killedCalls;
        {
          TPlayedFileSystem fileSystem;
          if (lacking) fileSystem.LackRenameWithoutReplacingAndSecondNames();
          fileSystem.DieAtCall(death);
          TConvertingFFmpeg engine;
          engine.Convert(arguments);
          killedCalls = fileSystem.Calls();
        }
        const QStringList killed = WhatTheFolderHolds(out, c.Earlier, 1.0);
        TLogCapture log;
        TConvertingFFmpeg next;
        ASSERT_EQ(next.Convert({"-i", input, "-acodec", "pcm_s16le", out + "/next.wav"}), "");
        SCOPED_TRACE(("calls: " + killedCalls.join(", ")).toStdString());
        QStringList outputs = c.Outputs, earlier = c.Earlier;
        outputs << "next.wav";
        earlier << "";
        ExpectEarlierFilesKept(out, outputs, earlier, 1.0, killed, [&](const QString& AName, const QString& AWhere) {
          const QString file = out + '/' + AName + ": the earlier file is ";
          return log.Contains(llWarning, AWhere.isEmpty() ? file : file + "kept as " + out + '/' + AWhere);
        });
        EXPECT_EQ(WhatTheFolderHolds(out, {}, 1.0).filter(QRegularExpression("^next\\.wav new$")).size(), 1);
      }
    }
  }
}

// While another holder keeps the lock of the output's folder (another run,
// or any program), a run waits for it before it makes its temporary; a stop
// ends that wait: the run ends stopped, writes nothing and leaves the
// earlier file. With the lock free again, a run goes on as usual.
TEST_F(OutputFilesTest, AStopEndsARunWaitingForItsFoldersLock) {
  const QString output = Dir.File("out.wav");
  WriteFile(output, "the user's own file");
  const QStringList arguments{"-y", "-i", Fixture("audio.wav"), "-acodec", "pcm_s16le", output};
  const int holder = ::open(QFile::encodeName(Folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  {
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Apply(arguments), "");
    ASSERT_TRUE(engine.StartConvert(true));
    // The waiting run holds the folder open, beside the holder.
    const bool waited = WaitUntil([&] { return TimesHeldOpenBy(Folder, 0) > 1; });
    engine.Stop(true);
    ::close(holder);
    EXPECT_TRUE(waited);
    EXPECT_FALSE(engine.Finished());
    EXPECT_FALSE(engine.FatalException()) << engine.FatalMessage().toStdString();
  }
  EXPECT_EQ(FilesBelow(Folder), QStringList{"out.wav 19"});
  TConvertingFFmpeg engine;
  ASSERT_EQ(engine.Convert(arguments), "");
  const TMediaCheck check = CheckMedia(output);
  ASSERT_TRUE(check.Opened) << check.Error;
  EXPECT_NEAR(check.Duration, 1.0, 0.05);
}

// Two outputs of one job whose names differ in case only, into a folder
// that takes them for one name (FAT, exFAT: played): the second is not put
// over the first; the run fails with the library's text for a taken name
// and leaves the folder as it was, an earlier file under that name or none.
TEST_F(OutputFilesTest, OutputsOfOneJobNeverReplaceOneAnother) {
  const QString out = Dir.File("out");
  for (bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "over an earlier file" : "a new name");
    std::filesystem::remove_all(out.toStdString());
    QDir().mkpath(out);
    if (earlier) WriteFile(out + "/CASE.wav", "the user's own file");
    const QStringList before = FilesBelow(out);
    TPlayedFileSystem fileSystem;
    fileSystem.IgnoreCaseIn(out);
    TConvertingFFmpeg engine;
    EXPECT_EQ(engine.Convert({"-y", "-i", Fixture("audio.wav"), "-acodec", "pcm_s16le", out + "/Case.wav", "-acodec",
                              "pcm_s16le", out + "/case.wav"}),
              out + "/case.wav: File exists");
    EXPECT_EQ(FilesBelow(out), before);
  }
}
