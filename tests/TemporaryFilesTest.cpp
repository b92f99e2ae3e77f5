// The outputs' temporaries and the records of a placing: their names, the
// lock a run holds on its own, the removal of the temporaries that no run
// holds (the dead runs') and the taking of dead records when a run makes a
// temporary in their folder, and a wait for the folder's lock that a stop
// ends. The dead runs of another process are FFconvTest's, what is put
// back from dead records OutputFilesTest's.
#include "engine/TemporaryFiles.h"
#include "TestSupport.h"
#include "TwoNames.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QStringList Temporaries(const QString& AFolder) {
  QStringList names;
  const QDir folder(AFolder);
  for (const QString& name : folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
    if (IsTemporaryName(QFile::encodeName(name))) names << name;
  return names;
}

// A file under AName, locked as a live run locks its temporary, for the
// object's life.
class THeldFile {
public:
  explicit THeldFile(const QString& AName) {
    WriteFile(AName, "a live run's part");
    FDescriptor = ::open(QFile::encodeName(AName).constData(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(FDescriptor, 0);
    EXPECT_EQ(::flock(FDescriptor, LOCK_EX | LOCK_NB), 0);
  }
  ~THeldFile() { ::close(FDescriptor); }
  THeldFile(const THeldFile&) = delete;
  THeldFile& operator=(const THeldFile&) = delete;

private:
  int FDescriptor = -1;
};

TEST(TemporaryFilesTest, NamesOfTemporaries) {
  const struct {
    const char* Name;
    bool Temporary;
  } cases[] = {
      {".brivano-0123abcd.part.mp4", true},
      {".brivano-89abcdef.part", true},
      {".brivano-00000000.part.abcdefghijklmnop", true},  // 16 characters
      {".brivano-00000000.part.abcdefghijklmnopq", false},
      {".brivano-0123ABCD.part.mp4", false},
      {".brivano-0123abc.part.mp4", false},
      {".brivano-0123abcde.part.mp4", false},
      {".brivano-0123abcd.partial", false},
      {".brivano-0123abcd.part.", false},
      // A muxer's own temporary for a name of ours is the muxer's.
      {".brivano-0123abcd.part.m3u8.tmp", false},
      {"brivano-0123abcd.part.mp4", false},
      {"clip.mp4", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTemporaryName(c.Name), c.Temporary) << c.Name;
}

// The hidden names beside a file, by kind, and the names of records.
TEST(TemporaryFilesTest, HiddenNamesBesideAFile) {
  const struct {
    const char* File;
    THiddenKind Kind;
    const char* Name;
  } names[] = {
      {"/out/clip.mp4", hkTemporary, "/out/.brivano-0123abcd.part.mp4"},
      {"/out/clip.mp4", hkKept, "/out/.brivano-0123abcd.keep.mp4"},
      {"/out/clip.mp4", hkRecord, "/out/.brivano-0123abcd.name"},
      {"/out/clip", hkKept, "/out/.brivano-0123abcd.keep"},
      {"/out/clip.abcdefghijklmnop", hkKept, "/out/.brivano-0123abcd.keep.abcdefghijklmnop"},
      {"/out/clip.abcdefghijklmnopq", hkTemporary, "/out/.brivano-0123abcd.part"},
  };
  for (const auto& n : names) EXPECT_EQ(HiddenNameBeside(n.File, n.Kind, 0x0123abcd), n.Name) << n.File;
  EXPECT_EQ(HiddenNameBeside("/out/a.mp4", hkRecord, 7), "/out/.brivano-00000007.name");

  const struct {
    const char* Name;
    bool Record;
  } records[] = {
      {".brivano-0123abcd.name", true},         {".brivano-0123abcd.name.mp4", false},
      {".brivano-0123ABCD.name", false},        {".brivano-0123abc.name", false},
      {".brivano-0123abcd.keep.mp4", false},    {".brivano-0123abcd.part.mp4", false},
      {"brivano-0123abcd.name", false},         {"", false},
  };
  for (const auto& r : records) EXPECT_EQ(IsRecordName(r.Name), r.Record) << r.Name;
}

// A record this run holds stays while it is held, whatever other runs into
// the folder do; once let go, the next run takes it with what it says (the
// name, the earlier file's size, the reservation noted last) and holds it
// while it puts things right. Dead records without a whole content go;
// ".keep" files stay, with or without a record.
TEST(TemporaryFilesTest, ARecordIsHeldUntilLetGoThenTakenByTheNextRun) {
  TTempDir dir;
  const QString folder = QString::fromStdString(dir.Path().string());
  const auto made = [&](uint32_t ANumber) {
    const QString path = HiddenNameBeside(dir.File("a.mp4"), hkRecord, ANumber);
    WriteFile(path, "");
    return path;
  };
  THeldRecord first, second;
  ASSERT_EQ(first.Hold(made(1), dir.File("a.mp4"), 42), THeldRecord::rhHeld);
  first.NoteReservation(7, 9);
  first.NoteReservation(8, 10);
  ASSERT_EQ(second.Hold(made(2), dir.File("b b.avi"), -1), THeldRecord::rhHeld);
  // One that another run holds is no record for this one.
  THeldRecord third;
  EXPECT_EQ(third.Hold(first.Path(), dir.File("c.mp4"), 1), THeldRecord::rhTaken);
  EXPECT_FALSE(third.Held());
  // Dead records without a whole content: empty, the header alone, no end to
  // the name, a name with a folder in it.
  made(3);
  WriteFile(HiddenNameBeside(dir.File("x"), hkRecord, 4), "brivano-keep 1\n");
  WriteFile(HiddenNameBeside(dir.File("x"), hkRecord, 5), QByteArray("brivano-keep 1\n5\na.mp4"));
  WriteFile(HiddenNameBeside(dir.File("x"), hkRecord, 6), QByteArray("brivano-keep 1\n5\nsub/a.mp4\0", 27));
  WriteFile(dir.File(".brivano-00000009.keep.mp4"), "an earlier file without a record");

  {
    const TTemporaryFolder tidying(folder);
    EXPECT_EQ(tidying.Removed(), 4);
  }
  first.Release();
  std::vector<TDeadRecord> dead;
  {
    TTemporaryFolder tidying(folder);
    EXPECT_EQ(tidying.Removed(), 0);
    dead = tidying.TakeDeadRecords();
  }
  ASSERT_EQ(dead.size(), 1u);
  EXPECT_EQ(dead[0].Path, dir.File(".brivano-00000001.name"));
  EXPECT_EQ(dead[0].File, dir.File("a.mp4"));
  EXPECT_EQ(dead[0].Kept, dir.File(".brivano-00000001.keep.mp4"));
  EXPECT_EQ(dead[0].EarlierSize, 42);
  EXPECT_EQ(dead[0].Reservation, std::make_optional(std::pair<uint64_t, uint64_t>(8, 10)));
  EXPECT_TRUE(dead[0].Lock.Held());
  // Held by the run that took it: no other takes it meanwhile.
  EXPECT_TRUE(TTemporaryFolder(folder).TakeDeadRecords().empty());
  dead.clear();
  second.Release();
  dead = TTemporaryFolder(folder).TakeDeadRecords();
  ASSERT_EQ(dead.size(), 2u);
  std::sort(dead.begin(), dead.end(), [](const TDeadRecord& A, const TDeadRecord& B) { return A.Path < B.Path; });
  EXPECT_EQ(dead[1].File, dir.File("b b.avi"));
  EXPECT_EQ(dead[1].Kept, dir.File(".brivano-00000002.keep.avi"));
  EXPECT_EQ(dead[1].EarlierSize, -1);
  EXPECT_EQ(dead[1].Reservation, std::nullopt);
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
            QStringList({".brivano-00000001.name", ".brivano-00000002.name", ".brivano-00000009.keep.mp4"}));
}

// While another holder (here another open file description of this
// process, as another run's would be) keeps the folder's lock, a run that
// has been stopped does not wait for it: no lock, nothing removed. A free
// lock is taken also by a stopped run.
TEST(TemporaryFilesTest, AStopEndsTheWaitForTheFoldersLock) {
  TTempDir dir;
  const QString folder = QString::fromStdString(dir.Path().string());
  WriteFile(dir.File(".brivano-0123abcd.part.mp4"), "a dead run's part");
  TInterruptToken stop;
  stop.Raise();
  {
    const int holder = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const TTemporaryFolder waiting(folder, &stop);
    EXPECT_TRUE(waiting.Stopped());
    EXPECT_EQ(waiting.Removed(), 0);
    ::close(holder);
  }
  EXPECT_EQ(Temporaries(folder), QStringList{".brivano-0123abcd.part.mp4"});
  const TTemporaryFolder taken(folder, &stop);
  EXPECT_FALSE(taken.Stopped());
  EXPECT_EQ(taken.Removed(), 1);
}

// The dead temporaries go; a held one, a link or a folder under such a name,
// and every other file stay.
TEST(TemporaryFilesTest, OnlyTheTemporariesNoRunHoldsAreRemoved) {
  TTempDir dir;
  const QString folder = QString::fromStdString(dir.Path().string());
  QDir().mkpath(dir.File("elsewhere"));
  WriteFile(dir.File("elsewhere/target.mp4"), "a file a link names");
  WriteFile(dir.File(".brivano-0123abcd.part.mp4"), "a dead run's part");
  WriteFile(dir.File(".brivano-00000001.part"), "a dead run's part without extension");
  WriteFile(dir.File("clip.mp4"), "the user's own file");
  WriteFile(dir.File(".brivano-0123ABCD.part.mp4"), "not a name of ours");
  WriteFile(dir.File(".brivano-00000002.part.m3u8.tmp"), "a muxer's temporary");
  ASSERT_EQ(::symlink(QFile::encodeName(dir.File("elsewhere/target.mp4")).constData(),
                      QFile::encodeName(dir.File(".brivano-00000003.part.mp4")).constData()),
            0);
  QDir().mkpath(dir.File(".brivano-00000004.part.avi"));
  const THeldFile held(dir.File(".brivano-89abcdef.part.mkv"));

  EXPECT_EQ(RemoveDeadTemporaries(folder), 2);
  EXPECT_EQ(FilesBelow(folder), QStringList({".brivano-00000002.part.m3u8.tmp 19", ".brivano-00000003.part.mp4 19",
                                             ".brivano-00000004.part.avi 0", ".brivano-0123ABCD.part.mp4 18",
                                             ".brivano-89abcdef.part.mkv 17", "clip.mp4 19", "elsewhere 0",
                                             "elsewhere/target.mp4 19"}));
  EXPECT_EQ(RemoveDeadTemporaries(folder), 0);
  EXPECT_EQ(RemoveDeadTemporaries(dir.File("no such folder")), 0);
}

// A run's temporary is held from its making until the run lets it go; a
// run that makes one (under its folder's lock) first removes the dead ones
// of its folder, and while the folder's lock is held no other run removes
// anything there.
TEST(TemporaryFilesTest, ARunsTemporaryIsHeldUntilItLetsGo) {
  TTempDir dir;
  const QString folder = QString::fromStdString(dir.Path().string());
  WriteFile(dir.File(".brivano-0123abcd.part.mp4"), "a dead run's part");
  WriteFile(dir.File("earlier.mp4"), "the user's own file");

  const QString path = dir.File(".brivano-89abcdef.part.mp4");
  TTemporaryLock lock;
  {
    const TTemporaryFolder making(folder);
    EXPECT_EQ(making.Removed(), 1);
    WriteFile(path, "");
    lock = HoldTemporary(path);
  }
  EXPECT_TRUE(lock.Held());
  EXPECT_EQ(Temporaries(folder), QStringList{".brivano-89abcdef.part.mp4"});

  // Another run into the folder leaves it; once let go, it is a dead run's.
  EXPECT_EQ(RemoveDeadTemporaries(folder), 0);
  TTemporaryLock moved = std::move(lock);
  EXPECT_FALSE(lock.Held());
  EXPECT_EQ(RemoveDeadTemporaries(folder), 0);
  moved = {};
  EXPECT_EQ(RemoveDeadTemporaries(folder), 1);
  EXPECT_EQ(Temporaries(folder), QStringList());
  EXPECT_EQ(FileBytes(dir.File("earlier.mp4")), "the user's own file");
}

// Nothing to hold or to list: no lock, nothing removed.
TEST(TemporaryFilesTest, NoFileNoFolderNoLock) {
  TTempDir dir;
  EXPECT_FALSE(HoldTemporary(dir.File("missing.part")).Held());
  QDir().mkpath(dir.File("folder"));
  EXPECT_FALSE(HoldTemporary(dir.File("folder")).Held());
  EXPECT_EQ(TTemporaryFolder(dir.File("missing")).Removed(), 0);
}

}  // namespace
