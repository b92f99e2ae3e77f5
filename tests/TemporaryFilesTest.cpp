// The outputs' temporaries: their names, the lock a run holds on its own,
// and the removal of those that no run holds (the dead runs') when a run
// makes a temporary in their folder. The dead runs of another process are
// FFconvTest's.
#include "engine/TemporaryFiles.h"
#include "TestSupport.h"
#include "TwoNames.h"

#include <QDir>
#include <QFile>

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
