// Output names: the name part and extension rules, and the rule for names that
// are taken, in a temporary folder.
#include "OutputName.h"
#include "TestSupport.h"
#include "TwoNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString Folder(const TTempDir& ADir) { return QString::fromStdString(ADir.Path().string()); }

void Touch(const QString& APath) { WriteFile(APath, "x"); }

}  // namespace

TEST(OutputNameTest, NamePartsAndExtensions) {
  struct TCase {
    QString Input, Ext, Name;
  };
  const TCase cases[] = {
      {"/video/clip.final.avi", ".mp4", "clip.final.mp4"},  // only the last extension
      {"/video/clip", ".mp3", "clip.mp3"},                  // none: appended
      {"a\\b:c.part1.mkv", ".avi", "a\\b:c.part1.avi"},     // "\" and ":" are ordinary characters
      {"/v.d/clip", ".mp4", "clip.mp4"},                    // a dot in the folder is no extension
      {"/video/clip.", ".mp4", "clip.mp4"},
      {"", ".amr", ".amr"},
      {"/video/", ".avi", ".avi"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ReplaceNameExtension(FileNamePart(c.Input), c.Ext), c.Name) << c.Input;
  EXPECT_EQ(NameExtension("clip.final.avi"), ".avi");
  EXPECT_EQ(NameExtension("clip"), "");
  EXPECT_EQ(OutputFileName("/out", "/in/clip.avi", ".mp4"), "/out/clip.mp4");
  EXPECT_EQ(OutputFileName("/out/", "/in/clip.avi", ".mp4"), "/out//clip.mp4");
}

TEST(OutputNameTest, TakenNamesGetACounter) {
  TTempDir dir;
  const QString out = Folder(dir);
  Touch(out + "/clip.mp4");
  Touch(out + "/clip_1.mp4");
  Touch(out + "/song.mp3");
  QDir(out).mkdir("movie.avi");  // a folder is no file
  const QString elsewhere = out + "/../other";

  struct TCase {
    const char* What;
    QString Name;
    bool Overwrite;
    QStringList Held;
    QString Expected;
  };
  const TCase cases[] = {
      {"free", "/x/new.mp4", false, {}, out + "/new.mp4"},
      {"two files present", "/x/clip.mp4", false, {}, out + "/clip_2.mp4"},
      {"overwrite", "/x/clip.mp4", true, {}, out + "/clip.mp4"},
      {"a folder of that name", "/x/movie.avi", false, {}, out + "/movie.avi"},
      {"another job's output", "/x/new.mp4", false, {out + "/new.mp4"}, out + "/new_1.mp4"},
      {"another job's output, overwriting", "/x/song.mp3", true, {out + "/song.mp3"}, out + "/song_1.mp3"},
      {"held and present", "/x/clip.mp4", true, {out + "/clip.mp4", out + "/clip_1.mp4"}, out + "/clip_2.mp4"},
      {"held under another spelling", "/x/new.mp4", true, {out + "//./new.mp4"}, out + "/new_1.mp4"},
      {"held elsewhere", "/x/new.mp4", false, {elsewhere + "/new.mp4"}, out + "/new.mp4"},
      {"no extension", "/x/clip", false, {out + "/clip"}, out + "/clip_1"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(SettleOutputName(c.Name, {out, c.Overwrite, c.Held}), c.Expected) << c.What;

  // The folder text stays as it stands.
  EXPECT_EQ(SettleOutputName("/x/clip.mp4", {out + "/", false, {}}), out + "//clip_2.mp4");
  // No name: the folder and "/".
  EXPECT_EQ(SettleOutputName("", {out, false, {}}), out + "/");
}

TEST(OutputNameTest, ALinkToTheFolderNamesTheSameFiles) {
  TTempDir dir;
  const QString real = Folder(dir) + "/real", link = Folder(dir) + "/link";
  ASSERT_TRUE(QDir().mkpath(real));
  ASSERT_TRUE(QFile::link(real, link));
  EXPECT_EQ(SettleOutputName("clip.mp4", {link, true, {real + "/clip.mp4"}}), link + "/clip_1.mp4");
  Touch(real + "/in.mp4");
  EXPECT_EQ(SettleOutputName("in.mp4", {link, true, {real + "/in.mp4"}}), link + "/in_1.mp4");
}

// A name whose file is a held file under another name is taken, even when
// overwriting: writing it would replace that file. Only the file counts: a
// copy of it is free.
TEST(OutputNameTest, AnotherNameOfAHeldFileIsTaken) {
  TTempDir dir;
  const QString in = Folder(dir) + "/in.mp4";
  Touch(in);
  for (TSecondName kind : {snHardLink, snSymLink, snBindMount}) {
    SCOPED_TRACE(SecondNameText(kind));
    const TTwoNames names(dir, kind, in, "clip.mp4");
    if (names.SkipNoted()) continue;
    const QString out = QFileInfo(names.Second()).path();
    EXPECT_EQ(SettleOutputName("/x/clip.mp4", {out, true, {names.File()}}), out + "/clip_1.mp4");
    TOutputNaming identities{out, true, {}};
    identities.HeldIdentities.insert(PathIdentity(names.File()));
    EXPECT_EQ(SettleOutputName("/x/clip.mp4", identities), out + "/clip_1.mp4");
    EXPECT_EQ(SettleOutputName("/x/clip.mp4", {out, true, {in}}), out + "/clip.mp4");
  }
}

// A name part longer than the file systems take is cut in its stem, after a
// whole character, so that it fits with its extension and any suffix; the
// names made can be created.
TEST(OutputNameTest, LongNamesAreCutToFitTheFileSystem) {
  TTempDir dir;
  const QString out = Folder(dir);
  const QString letters(252, u'a');  // + ".ts" is a name the file system takes; + ".mp4" would be 256 bytes
  const QString chinese = QString(84, QChar(0x89C6));              // 252 bytes in UTF-8
  const QString astral = QString::fromUcs4(U"\U0001F3AC").repeated(63);  // 252 bytes, two UTF-16 units each
  struct TCase {
    const char* What;
    QString Input, Ext;
    QString Stem;  // the stem expected before the extension
  };
  const TCase cases[] = {
      {"252 letters + .ts to .mp4", "/in/" + letters + ".ts", ".mp4", QString(251, u'a')},
      {"the stem gives way to a longer extension", "/in/" + letters + ".ts", ".webm", QString(250, u'a')},
      {"three-byte characters", "/in/" + chinese + ".ts", ".mp4", QString(83, QChar(0x89C6))},
      {"four-byte characters", "/in/" + astral + ".ts", ".webm", QString::fromUcs4(U"\U0001F3AC").repeated(62)},
      {"a short name stays", "/in/clip.ts", ".mp4", "clip"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const QString name = FileNamePart(SettleOutputName(OutputFileName("/x", c.Input, c.Ext), {out, false, {}}));
    EXPECT_EQ(name, c.Stem + c.Ext);
    EXPECT_LE(QFile::encodeName(name).size(), 255);
    QFile file(out + "/" + name);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << file.errorString().toStdString();
    file.close();
  }
  // A taken name's suffix gets room too: the stem is cut further, never the suffix or the extension.
  const QString first = SettleOutputName(OutputFileName("/x", "/in/" + letters + ".ts", ".mp4"), {out, false, {}});
  EXPECT_EQ(FileNamePart(first), QString(249, u'a') + "_1.mp4");
  EXPECT_LE(QFile::encodeName(FileNamePart(first)).size(), 255);
}

// A name numbered by the rule goes on with the number of the input's stem
// when it is taken: clip_1.mp4 of clip.avi becomes clip_2.mp4, not
// clip_1_1.mp4. A name that is not the input's stem numbered (the input's
// own stem ends in a number, a number the rule does not write, another
// name) is settled as it stands.
TEST(OutputNameTest, ANumberedNameGoesOnWithTheInputsStem) {
  TTempDir dir;
  const QString out = Folder(dir);
  const QString letters(252, u'a');
  struct TCase {
    const char* What;
    QString Path, Input, Base;
  };
  const TCase cases[] = {
      {"numbered", out + "/clip_1.mp4", "/in/clip.avi", out + "/clip.mp4"},
      {"numbered twice over", out + "/clip_12.mp4", "/in/clip.avi", out + "/clip.mp4"},
      {"not numbered", out + "/clip.mp4", "/in/clip.avi", out + "/clip.mp4"},
      {"the input's own stem", out + "/clip_1.mp4", "/in/clip_1.avi", out + "/clip_1.mp4"},
      {"a number the rule does not write", out + "/clip_01.mp4", "/in/clip.avi", out + "/clip_01.mp4"},
      {"another name", out + "/holiday_1.mp4", "/in/clip.avi", out + "/holiday_1.mp4"},
      {"no extension", out + "/clip_2", "/in/clip", out + "/clip"},
      {"a stem cut to fit", out + '/' + QString(249, u'a') + "_1.mp4", "/in/" + letters + ".ts",
       out + '/' + letters + ".mp4"},
  };
  for (const TCase& c : cases) EXPECT_EQ(NumberingBase(c.Path, c.Input), c.Base) << c.What;

  Touch(out + "/clip.mp4");
  Touch(out + "/clip_1.mp4");
  EXPECT_EQ(SettleOutputName(NumberingBase(out + "/clip_1.mp4", "/in/clip.avi"), {out, false, {}}), out + "/clip_2.mp4");
  Touch(out + '/' + QString(251, u'a') + ".mp4");
  Touch(out + '/' + QString(249, u'a') + "_1.mp4");
  EXPECT_EQ(SettleOutputName(NumberingBase(out + '/' + QString(249, u'a') + "_1.mp4", "/in/" + letters + ".ts"),
                             {out, false, {}}),
            out + '/' + QString(249, u'a') + "_2.mp4");
}

// A link to nothing holds its name: writing through it would make a file
// the user's link stands for.
TEST(OutputNameTest, ALinkToNothingIsATakenName) {
  TTempDir dir;
  const QString out = Folder(dir);
  ASSERT_TRUE(QFile::link(out + "/nowhere/clip.mp4", out + "/clip.mp4"));
  EXPECT_EQ(SettleOutputName("/x/clip.mp4", {out, false, {}}), out + "/clip_1.mp4");
  EXPECT_EQ(SettleOutputName("/x/clip.mp4", {out, true, {}}), out + "/clip.mp4");
}
