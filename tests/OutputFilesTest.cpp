// The outputs' files through the engine: two outputs of one file are refused
// when they are set up; an output that is a link to nothing is written
// beside the file it leads to and the link stays.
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

class OutputFilesTest : public testing::Test {
protected:
  void SetUp() override {
    LoadMediaLibraries();
    Folder = QString::fromStdString(Dir.Path().string());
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
