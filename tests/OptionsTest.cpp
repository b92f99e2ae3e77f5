// The settings: each case is the file before, the operation, the file after and
// what the program got. "$HOME" in a table stands for the home folder.
#include "Options.h"
#include "TestSupport.h"

#include "runtime/FFmpegLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <vector>

namespace {

// Returns the file's bytes, or "<no file>" when it cannot be opened, so a missing file differs
// from every expected content.
QByteArray ReadAll(const QString& AFileName) {
  QFile file(AFileName);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

// The argument is a copy, so every "$HOME" in it is replaced with the home folder in UTF-8 without
// touching the caller's table.
QByteArray WithHome(QByteArray AText) { return AText.replace("$HOME", QDir::homePath().toUtf8()); }

// Collects the process logger's lines while it lives.
class TLogLines {
public:
  // From construction on, every message the logger reports is appended to Lines.
  TLogLines() {
    LoggerInstance().SetTriggerEventInMainThread(true);
    LoggerInstance().SetOnLog([this](QObject*, uint32_t, TLogLevel, const QString& AMsg) { Lines.push_back(AMsg); });
  }
  // Clears the callback so a later log message cannot reach this object after it is destroyed.
  ~TLogLines() { LoggerInstance().SetOnLog(nullptr); }
  std::vector<QString> Lines;
};

class OptionsFileTest : public testing::Test {
protected:
  TTempDir Dir;
  // Each test's settings file sits in its own temporary folder.
  QString FileName = Dir.File("config/BrivanoMOV/option.ini");
  // Creates the folder before writing, and expands "$HOME" so tables can name paths under the home
  // folder.
  void Before(const QByteArray& AContent) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(FileName).absolutePath()));
    WriteFile(FileName, WithHome(AContent));
  }
};

TEST_F(OptionsFileTest, SettingsFileFollowsXdgConfigHome) {
  // The settings path is built from XDG_CONFIG_HOME, so these checks depend on that variable being
  // set for the test run.
  EXPECT_EQ(TOptions::SettingsFileName(), qEnvironmentVariable("XDG_CONFIG_HOME") + "/BrivanoMOV/option.ini");
  EXPECT_EQ(TOptions::DefaultOutPath(), QDir::homePath() + "/Brivano视频软件/输出");
  EXPECT_EQ(TOptions::DefaultSnapShotDir(), QDir::homePath() + "/Brivano视频软件/快照");
}

struct TLoadCase {
  const char* Name;
  // An empty Before means no file is written before the load.
  QByteArray Before;  // empty: no file
  // The exact bytes the file must hold after the load.
  QByteArray After;
  int ThreadCount;
  TAfterDone AfterDone;
  bool ShowPreview;
  TPriorityChoice Priority;
  bool Overwrite;
};

// The bytes written when no file exists; Thread_Count=0 loads as 1 thread and Overwrite_File=1
// loads as no overwrite.
const QByteArray AllDefaults =
    "[Options]\nThread_Count=0\nAfter_Done=0\nShow_Preview=0\nThread_Priority=3\nOverwrite_File=1\n";

// Lets the test framework print a case by its name.
void PrintTo(const TLoadCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class OptionsLoadTest : public OptionsFileTest, public testing::WithParamInterface<TLoadCase> {};

TEST_P(OptionsLoadTest, RepairsAndWritesBack) {
  const TLoadCase& c = GetParam();
  if (!c.Before.isEmpty()) Before(c.Before);
  TOptions options(FileName);
  std::vector<bool> previews;
  // The callback must receive the object that raised it.
  options.SetOnShowPreview([&](TOptions* ASender, bool AValue) {
    EXPECT_EQ(ASender, &options);
    previews.push_back(AValue);
  });
  // Created after the callback is set and before Load, so only messages from the load itself are
  // counted.
  TLogLines log;
  options.Load();
  // A value that is valid as read is kept byte for byte; a bad or missing one is replaced by its
  // default in place.
  EXPECT_EQ(ReadAll(FileName), c.After);
  EXPECT_EQ(options.ThreadCount(), c.ThreadCount);
  EXPECT_EQ(options.AfterDone(), c.AfterDone);
  EXPECT_EQ(options.ShowPreview(), c.ShowPreview);
  EXPECT_EQ(options.ThreadPriority(), c.Priority);
  EXPECT_EQ(options.OverwriteFile(), c.Overwrite);
  // Loading reports the preview choice exactly once, even when it is the default.
  EXPECT_EQ(previews, std::vector<bool>{c.ShowPreview}) << "loading hands the preview choice on once";
  // A readable file never logs, whether it is repaired or not.
  EXPECT_TRUE(log.Lines.empty());
}

// For example, Thread_Count=20 or 07 is rewritten as 0 and loads as 1; Thread_Priority=Error
// becomes 3; After_Done=9 becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsLoadTest,
    testing::Values(
        TLoadCase{"NoFile", "", AllDefaults, 1, adOpenFolder, false, pcNormal, false},
        TLoadCase{"AllValid", "[Options]\nThread_Count=7\nAfter_Done=2\nShow_Preview=1\nThread_Priority=1\nOverwrite_File=0\n",
                  "[Options]\nThread_Count=7\nAfter_Done=2\nShow_Preview=1\nThread_Priority=1\nOverwrite_File=0\n", 7,
                  adPlaySound, true, pcLowest, true},
        TLoadCase{"AfterDoneNine", "[Options]\nThread_Count=2\nAfter_Done=9\nShow_Preview=0\nThread_Priority=0\nOverwrite_File=1\n",
                  "[Options]\nThread_Count=2\nAfter_Done=0\nShow_Preview=0\nThread_Priority=0\nOverwrite_File=1\n", 2,
                  adOpenFolder, false, pcIdle, false},
        TLoadCase{"PriorityError", "[Options]\nThread_Count=19\nAfter_Done=3\nShow_Preview=0\nThread_Priority=Error\nOverwrite_File=1\n",
                  "[Options]\nThread_Count=19\nAfter_Done=3\nShow_Preview=0\nThread_Priority=3\nOverwrite_File=1\n", 19,
                  adNothing, false, pcNormal, false},
        TLoadCase{"ThreadCountAbc", "[Options]\nThread_Count=abc\nAfter_Done=1\nShow_Preview=0\nThread_Priority=2\nOverwrite_File=1\n",
                  "[Options]\nThread_Count=0\nAfter_Done=1\nShow_Preview=0\nThread_Priority=2\nOverwrite_File=1\n", 1,
                  adPowerOff, false, pcLower, false},
        TLoadCase{"ThreadCountOutOfList", "[Options]\nThread_Count=20\nAfter_Done=0\nShow_Preview=0\nThread_Priority=3\nOverwrite_File=1\n",
                  AllDefaults, 1, adOpenFolder, false, pcNormal, false},
        TLoadCase{"ThreadCountLeadingZero", "[Options]\nThread_Count=07\nAfter_Done=0\nShow_Preview=0\nThread_Priority=3\nOverwrite_File=1\n",
                  AllDefaults, 1, adOpenFolder, false, pcNormal, false},
        TLoadCase{"ThreadCountOne", "[Options]\nThread_Count=1\nAfter_Done=0\nShow_Preview=0\nThread_Priority=3\nOverwrite_File=1\n",
                  "[Options]\nThread_Count=1\nAfter_Done=0\nShow_Preview=0\nThread_Priority=3\nOverwrite_File=1\n", 1,
                  adOpenFolder, false, pcNormal, false},
        TLoadCase{"OverwriteX", "[Options]\nThread_Count=0\nAfter_Done=0\nShow_Preview=0\nThread_Priority=3\nOverwrite_File=x\n",
                  AllDefaults, 1, adOpenFolder, false, pcNormal, false},
        TLoadCase{"PreviewEmpty", "[Options]\nThread_Count=0\nAfter_Done=0\nShow_Preview=\nThread_Priority=3\nOverwrite_File=1\n",
                  AllDefaults, 1, adOpenFolder, false, pcNormal, false},
        TLoadCase{"EmptyFileGetsKeysInCheckingOrder", "\n",
                  "\n[Options]\nThread_Count=0\nAfter_Done=0\nThread_Priority=3\nOverwrite_File=1\nShow_Preview=0\n", 1,
                  adOpenFolder, false, pcNormal, false},
        TLoadCase{"HandEditedCaseQuotesCrLf",
                  "\xEF\xBB\xBF; mine\r\n[options]\r\nthread_count = \"5\"\r\nAFTER_DONE='3'\r\nshow_preview=1\r\n"
                  "thread_priority=2\r\noverwrite_file=0\r\n[Other]\r\nx=1\r\n",
                  "\xEF\xBB\xBF; mine\r\n[options]\r\nthread_count = \"5\"\r\nAFTER_DONE='3'\r\nshow_preview=1\r\n"
                  "thread_priority=2\r\noverwrite_file=0\r\n[Other]\r\nx=1\r\n",
                  5, adNothing, true, pcLower, true},
        TLoadCase{"InvalidUtf8IsMissing",
                  "[Options]\nThread_Count=4\xFF\nAfter_Done=0\nShow_Preview=0\nThread_Priority=3\nOverwrite_File=1\n",
                  AllDefaults, 1, adOpenFolder, false, pcNormal, false},
        TLoadCase{"MissingKeysAddedOthersKept", "# kept\n[Options]\nThread_Count=3\nJunk=yes\n[OutPath]\nOutPath=/x\n",
                  "# kept\n[Options]\nThread_Count=3\nJunk=yes\nAfter_Done=0\nThread_Priority=3\nOverwrite_File=1\n"
                  "Show_Preview=0\n[OutPath]\nOutPath=/x\n",
                  3, adOpenFolder, false, pcNormal, false}),
    [](const testing::TestParamInfo<TLoadCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(OptionsFileTest, SaveWritesTheFiveKeys) {
  // A lower-case key already in [Options] is rewritten under the standard name in its place, and
  // the other keys follow it.
  Before("[OutPath]\nOutPath=/x\n[Options]\nthread_count=2\n");
  TOptions options(FileName);
  options.SetThreadCount(7);
  options.SetAfterDone(adPowerOff);
  options.SetShowPreview(true);
  options.SetThreadPriority(pcIdle);
  options.SetOverwriteFile(true);
  // The failure text is printed if the save fails.
  ASSERT_TRUE(options.Save()) << options.LastErrMsg();
  // The stored values come out as 7; 1 for power off; 1 for preview; 0 for idle; 0 because
  // overwrite is on.
  EXPECT_EQ(ReadAll(FileName),
            "[OutPath]\nOutPath=/x\n[Options]\nThread_Count=7\nAfter_Done=1\nShow_Preview=1\nThread_Priority=0\n"
            "Overwrite_File=0\n");

  // A second object reads the saved file back, so the values are checked after a full round trip.
  TOptions again(FileName);
  again.Load();
  EXPECT_EQ(again.ThreadCount(), 7);
  EXPECT_EQ(again.AfterDone(), adPowerOff);
  EXPECT_TRUE(again.ShowPreview());
  EXPECT_EQ(again.ThreadPriority(), pcIdle);
  EXPECT_TRUE(again.OverwriteFile());
}

TEST_F(OptionsFileTest, SettersKeepValuesInRange) {
  TOptions options(FileName);
  // Zero is raised to one thread.
  options.SetThreadCount(0);
  EXPECT_EQ(options.ThreadCount(), 1);
  // Anything above the maximum is lowered to TOptions::MaxThreadCount.
  options.SetThreadCount(40);
  EXPECT_EQ(options.ThreadCount(), TOptions::MaxThreadCount);
  std::vector<bool> previews;
  options.SetOnShowPreview([&](TOptions*, bool AValue) { previews.push_back(AValue); });
  options.SetShowPreview(true);
  options.SetShowPreview(false);
  // The setter calls the callback on every change, in call order.
  EXPECT_EQ(previews, (std::vector<bool>{true, false}));
}

// A folder, a plain file or a file too large where the settings should be: the
// defaults hold, one log line per operation, nothing is written, nothing loops.
TEST_F(OptionsFileTest, UnusableFile) {
  // A folder stands where the settings file should be.
  ASSERT_TRUE(QDir().mkpath(FileName));
  TOptions options(FileName);
  // Set before the load to show that a failed load still resets every value to its default.
  options.SetThreadCount(5);
  TLogLines log;
  options.Load();
  EXPECT_EQ(options.ThreadCount(), 1);
  EXPECT_EQ(options.ThreadPriority(), pcNormal);
  EXPECT_FALSE(options.OverwriteFile());
  // The failed load logs exactly one line, naming the file.
  ASSERT_EQ(log.Lines.size(), 1u);
  EXPECT_TRUE(log.Lines[0].contains(FileName)) << log.Lines[0];

  // Even with the file unusable, the default output folder is returned and made on disk.
  EXPECT_EQ(options.ReadOutPath(), TOptions::DefaultOutPath());
  EXPECT_TRUE(QFileInfo(TOptions::DefaultOutPath()).isDir());
  // The reads of the skin and picture sections also fall back to their defaults.
  EXPECT_EQ(options.ReadSkin(2), 0);
  EXPECT_EQ(options.ReadSnapShotPicture(), "BMP");
  EXPECT_FALSE(options.Save());
  EXPECT_FALSE(options.LastErrMsg().isEmpty());
  // One line for the load, then one each for the three reads and the save: five.
  EXPECT_EQ(log.Lines.size(), 5u);
  // Nothing replaces the folder.
  EXPECT_TRUE(QFileInfo(FileName).isDir());
}

TEST_F(OptionsFileTest, FileThatCannotBeMade) {
  // A plain file named "config" stops the settings folder from being made.
  WriteFile(Dir.File("config"), "not a folder");
  TOptions options(FileName);
  TLogLines log;
  options.Load();
  EXPECT_EQ(options.ThreadCount(), 1);
  // The load tries to write its five keys and all fail, yet only one line is logged.
  EXPECT_EQ(log.Lines.size(), 1u) << "five failed writes, one line";
  EXPECT_FALSE(options.Save());
  // The failed save logs one more line.
  EXPECT_EQ(log.Lines.size(), 2u);
}

struct TSectionCase {
  const char* Name;
  QByteArray Before;  // empty: no file
  // Reads one value through the options object and returns it as text for comparison.
  std::function<QString(TOptions&)> Read;
  // Compared after "$HOME" is replaced with the home folder.
  QString Expected;  // "$HOME" stands for the home folder
  QByteArray After;
};

// Lets the test framework print a case by its name.
void PrintTo(const TSectionCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class OptionsSectionTest : public OptionsFileTest, public testing::WithParamInterface<TSectionCase> {};

TEST_P(OptionsSectionTest, ReadsWithTheRule) {
  const TSectionCase& c = GetParam();
  if (!c.Before.isEmpty()) Before(c.Before);
  TOptions options(FileName);
  // The expected text goes through UTF-8 so WithHome can replace "$HOME" in it.
  const QString expected = QString::fromUtf8(WithHome(c.Expected.toUtf8()));
  EXPECT_EQ(c.Read(options), expected);
  // A read writes back the value it settled on, and only into its own section.
  EXPECT_EQ(ReadAll(FileName), WithHome(c.After));
}

// Also checks that the folder it returned exists, since reading the output path makes the folder.
QString OutPath(TOptions& AOptions) {
  const QString folder = AOptions.ReadOutPath();
  EXPECT_TRUE(QFileInfo(folder).isDir()) << folder;
  return folder;
}
QString SnapShotDir(TOptions& AOptions) {
  const QString folder = AOptions.ReadSnapShotDir();
  EXPECT_TRUE(QFileInfo(folder).isDir()) << folder;
  return folder;
}
// With 2 passed, only 0 and 1 are kept; SkinPastTheList and SkinNegative show 2 and -1 falling
// back to 0.
QString Skin(TOptions& AOptions) { return QString::number(AOptions.ReadSkin(2)); }
QString Picture(TOptions& AOptions) { return AOptions.ReadSnapShotPicture(); }

// A missing, empty or invalid value is replaced by the default and written back; the other
// sections in the file are kept as they were.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsSectionTest,
    testing::Values(
        TSectionCase{"OutPathNoFile", "", OutPath, "$HOME/Brivano视频软件/输出",
                     "[OutPath]\nOutPath=$HOME/Brivano视频软件/输出\n"},
        TSectionCase{"OutPathEmpty", "[OutPath]\nOutPath=\n", OutPath, "$HOME/Brivano视频软件/输出",
                     "[OutPath]\nOutPath=$HOME/Brivano视频软件/输出\n"},
        TSectionCase{"OutPathError", "[OutPath]\nOutPath=Error\n[Skin]\nSetSkin=1\n", OutPath,
                     "$HOME/Brivano视频软件/输出", "[OutPath]\nOutPath=$HOME/Brivano视频软件/输出\n[Skin]\nSetSkin=1\n"},
        TSectionCase{"OutPathPresentIsMade", "[OutPath]\nOutPath=$HOME/新的/输出 目录\n", OutPath,
                     "$HOME/新的/输出 目录", "[OutPath]\nOutPath=$HOME/新的/输出 目录\n"},
        TSectionCase{"SnapShotDirNoFile", "", SnapShotDir, "$HOME/Brivano视频软件/快照",
                     "[SnapShot]\nDir=$HOME/Brivano视频软件/快照\n"},
        TSectionCase{"SnapShotDirPresent", "[SnapShot]\nPicture=PNG\nDir=$HOME/shots\n", SnapShotDir, "$HOME/shots",
                     "[SnapShot]\nPicture=PNG\nDir=$HOME/shots\n"},
        TSectionCase{"SkinNoFile", "", Skin, "0", "[Skin]\nSetSkin=0\n"},
        TSectionCase{"SkinOne", "[Skin]\nSetSkin=1\n", Skin, "1", "[Skin]\nSetSkin=1\n"},
        TSectionCase{"SkinAbc", "[Skin]\nSetSkin=abc\n", Skin, "0", "[Skin]\nSetSkin=0\n"},
        TSectionCase{"SkinPastTheList", "[Skin]\nSetSkin=2\n", Skin, "0", "[Skin]\nSetSkin=0\n"},
        TSectionCase{"SkinNegative", "[Skin]\nSetSkin=-1\n", Skin, "0", "[Skin]\nSetSkin=0\n"},
        TSectionCase{"SkinMissing", "[Options]\nThread_Count=2\n", Skin, "0",
                     "[Options]\nThread_Count=2\n[Skin]\nSetSkin=0\n"},
        TSectionCase{"PictureNoFile", "", Picture, "BMP", "[SnapShot]\nPicture=BMP\n"},
        TSectionCase{"PicturePng", "[SnapShot]\nPicture=PNG\n", Picture, "PNG", "[SnapShot]\nPicture=PNG\n"},
        TSectionCase{"PictureTiff", "[SnapShot]\nDir=/x\nPicture=TIFF\n", Picture, "BMP",
                     "[SnapShot]\nDir=/x\nPicture=BMP\n"},
        TSectionCase{"PictureLowerCase", "[SnapShot]\nPicture=jpg\n", Picture, "BMP", "[SnapShot]\nPicture=BMP\n"}),
    [](const testing::TestParamInfo<TSectionCase>& AInfo) { return std::string(AInfo.param.Name); });

// Each writer returns whether it wrote; a rejected value writes nothing.
TEST_F(OptionsFileTest, WritersOfTheWindowsSections) {
  TOptions options(FileName);
  const QString folder = Dir.File("out");
  // The folder does not exist yet, so the write is refused and no file is made.
  EXPECT_FALSE(options.WriteOutPath(folder)) << "only an existing folder is written";
  EXPECT_FALSE(QFileInfo::exists(FileName));
  ASSERT_TRUE(QDir().mkpath(folder));
  EXPECT_TRUE(options.WriteOutPath(folder));
  EXPECT_TRUE(options.WriteSnapShotDir(folder));
  EXPECT_TRUE(options.WriteSkin(1));
  // TIFF is refused, as it is on reading, while GIF is written.
  EXPECT_FALSE(options.WriteSnapShotPicture("TIFF"));
  EXPECT_TRUE(options.WriteSnapShotPicture("GIF"));
  // Sections appear in the order they were first written.
  EXPECT_EQ(ReadAll(FileName), ("[OutPath]\nOutPath=" + folder + "\n[SnapShot]\nDir=" + folder +
                                "\nPicture=GIF\n[Skin]\nSetSkin=1\n")
                                   .toUtf8());
  // Reading the output path back returns the folder just written.
  EXPECT_EQ(options.ReadOutPath(), folder);
  EXPECT_EQ(options.ReadSkin(2), 1);
}

}  // namespace
