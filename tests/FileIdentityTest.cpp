// File identity: the local file a name opens, and two names of one file told
// apart from two files, for files that exist and for files not made yet.
#include "runtime/FileIdentity.h"
#include "TestSupport.h"
#include "TwoNames.h"

#include <QDir>
#include <QFile>

#include <functional>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


namespace {

// Runs in ADir as the current folder, back to the old one at its end.
class TCurrentFolder {
public:
  explicit TCurrentFolder(const QString& ADir) : FOld(QDir::currentPath()) { QDir::setCurrent(ADir); }
  ~TCurrentFolder() { QDir::setCurrent(FOld); }

private:
  QString FOld;
};

}  // namespace

TEST(FileIdentityTest, NamesResolveToTheFileTheyOpen) {
  TTempDir dir;
  const QString folder = QString::fromStdString(dir.Path().string());
  TCurrentFolder current(folder);
  // A local file whose name reads like a protocol is that file.
  WriteFile(folder + "/a:b.wav", "x");
  WriteFile(folder + "/file:c.wav", "x");
  struct TCase {
    QString Name, File;
  };
  const TCase cases[] = {
      {"clip.mp4", "clip.mp4"},
      {"/in/clip.mp4", "/in/clip.mp4"},
      {"file:clip.mp4", "clip.mp4"},
      {"file:/in/clip.mp4", "/in/clip.mp4"},
      {"file:file:clip.mp4", "file:clip.mp4"},  // the library takes one prefix away
      {"unicode:utf8:/in/片段.mp4", "/in/片段.mp4"},
      {"a:b.wav", "a:b.wav"},
      {"file:c.wav", "file:c.wav"},
      {"会议10:30.mp4", "会议10:30.mp4"},  // no protocol: the name does not start with one
      {"x:y.wav", ""},                      // not there: the library would take "x" for a protocol
      {"http://host/clip.mp4", ""},
      {"concat:clip.mp4|b.mp4", ""},
      {"subfile,,start,0,end,0,,:clip.mp4", ""},  // the library's one protocol with options before its colon
      {"pipe:1", ""},
      {"stream:1234:data", ""},
      {"", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(LocalFileName(c.Name), c.File) << c.Name;
}

// Every kind of second name stands for the file; a copy and another file do not.
TEST(FileIdentityTest, TwoNamesOfOneFileAreOneFile) {
  TTempDir dir;
  const QString source = dir.File("source.bin");
  WriteFile(source, "the same bytes");
  for (TSecondName kind : AllSecondNames) {
    SCOPED_TRACE(SecondNameText(kind));
    const TTwoNames names(dir, kind, source, "clip.mp4");
    if (names.SkipNoted()) continue;
    const TFileIdentity first(names.File()), second(names.Second());
    EXPECT_TRUE(first.Exists());
    EXPECT_TRUE(second.Exists()) << names.Second();
    EXPECT_EQ(first, second) << names.Second();
    EXPECT_TRUE(SameFile(names.Second(), names.File()));
    // A copy with the same bytes is another file.
    EXPECT_FALSE(SameFile(names.Second(), source));
  }
}

TEST(FileIdentityTest, FilesNotMadeYetCompareByTheirPaths) {
  TTempDir dir;
  const QString folder = QString::fromStdString(dir.Path().string());
  QDir().mkpath(folder + "/real");
  const QByteArray real = QFile::encodeName(folder + "/real");
  ASSERT_EQ(::symlink(real.constData(), QFile::encodeName(folder + "/link").constData()), 0);
  WriteFile(folder + "/real/there.mp4", "x");
  // Links to nothing: creating them makes the file they lead to.
  ASSERT_EQ(::symlink("real/new.mp4", QFile::encodeName(folder + "/dangling.mp4").constData()), 0);
  ASSERT_EQ(::symlink("dangling.mp4", QFile::encodeName(folder + "/twice.mp4").constData()), 0);
  struct TCase {
    const char* What;
    QString Name1, Name2;
    bool Same;
  };
  const TCase cases[] = {
      {"the same text", folder + "/real/new.mp4", folder + "/real/new.mp4", true},
      {"through ..", folder + "/real/new.mp4", folder + "/real/../real/new.mp4", true},
      {"through a linked folder", folder + "/real/new.mp4", folder + "/link/new.mp4", true},
      {"file: in front", folder + "/real/new.mp4", "file:" + folder + "/real/new.mp4", true},
      {"in a missing folder", folder + "/none/new.mp4", folder + "/none/./new.mp4", true},
      {"a link to nothing", folder + "/dangling.mp4", folder + "/real/new.mp4", true},
      {"a link to a link to nothing", folder + "/twice.mp4", folder + "/link/new.mp4", true},
      {"a link to nothing, another new file", folder + "/dangling.mp4", folder + "/real/new2.mp4", false},
      {"another name", folder + "/real/new.mp4", folder + "/real/new2.mp4", false},
      {"one there, one not", folder + "/real/there.mp4", folder + "/real/new.mp4", false},
      {"no local file", "http://host/new.mp4", "http://host/new.mp4", false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(SameFile(c.Name1, c.Name2), c.Same) << c.What;
    EXPECT_EQ(TFileIdentity(c.Name1).IsLocal(), !c.Name1.startsWith("http:")) << c.What;
  }
  EXPECT_FALSE(TFileIdentity(folder + "/real/new.mp4").Exists());
  EXPECT_FALSE(TFileIdentity().IsLocal());
}

// A file's stamp stays while the file does; a change of its content, its
// time or the file under the name makes another. Only a regular file under
// the name itself has one.
TEST(FileIdentityTest, AStampTellsAnUnchangedFile) {
  TTempDir dir;
  const QString file = dir.File("left.mp4");
  WriteFile(file, "a stopped run's part");
  const std::optional<TFileStamp> stamp = FileStampOf(file);
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(FileStampOf(file), stamp);
  EXPECT_EQ(FileStampOf("file:" + file), stamp);
  EXPECT_EQ(stamp->Size, 20);

  const struct {
    const char* What;
    std::function<void()> Change;
  } changes[] = {
      {"written to, same size", [&] {
         QFile f(file);
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         f.write("A");
         f.close();
         const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};  // another time
         ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
       }},
      {"grown", [&] {
         QFile f(file);
         ASSERT_TRUE(f.open(QIODevice::Append));
         f.write(" and more");
       }},
      {"replaced by another file", [&] {
         WriteFile(dir.File("other.mp4"), "someone else's file");
         ASSERT_TRUE(QFile::remove(file));
         ASSERT_TRUE(QFile::rename(dir.File("other.mp4"), file));
       }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.What);
    const std::optional<TFileStamp> before = FileStampOf(file);
    c.Change();
    ASSERT_TRUE(FileStampOf(file).has_value());
    EXPECT_NE(FileStampOf(file), before);
  }

  ASSERT_EQ(::symlink(QFile::encodeName(file).constData(), QFile::encodeName(dir.File("link.mp4")).constData()), 0);
  EXPECT_FALSE(FileStampOf(dir.File("link.mp4")).has_value());
  EXPECT_FALSE(FileStampOf(dir.File("missing.mp4")).has_value());
  EXPECT_FALSE(FileStampOf(QString::fromStdString(dir.Path().string())).has_value());
  EXPECT_FALSE(FileStampOf("http://example.com/left.mp4").has_value());
  EXPECT_FALSE(FileStampOf("").has_value());
}
