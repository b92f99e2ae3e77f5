// The main window's add commands with fake dialogs and system actions, the
// real probe and converter, on generated clips: one file, several files, a
// folder, their errors, the names their jobs get, and what a running add
// does with the user's input and with closing the window.
#include "ClipCache.h"
#include "FakeServices.h"
#include "MkMedia.h"
#include "Options.h"
#include "TestFixtures.h"
#include "TestSupport.h"
#include "TestWait.h"
#include "Unit1.h"
#include "WindowFixture.h"

#include "Controls.h"
#include "OutputName.h"
#include "ProbeAhead.h"

#include "probe/AVProbe.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>

#include <unistd.h>

namespace {

// Test media: a 1-s clip (160 x 120 with a tone), made once.
QString Clip() {
  TMediaSpec spec;
  spec.Duration = 1.0;
  spec.Video = TVideoSpec{};
  spec.Audio = {TAudioSpec{}};
  return CachedClip("clip.mp4", spec);
}
// A copy of the clip at AFileName.
QString CopyClip(const QString& AFileName) {
  QDir().mkpath(QFileInfo(AFileName).absolutePath());
  EXPECT_TRUE(QFile::copy(Clip(), AFileName)) << AFileName;
  return AFileName;
}

// Writes a small file, making its folder first.
void WriteText(const QString& AFileName, const QByteArray& AText) {
  QDir().mkpath(QFileInfo(AFileName).absolutePath());
  WriteFile(AFileName, AText);
}

// Files the library reads that hold no sound and no moving picture, made in
// AFolder: text (which the library draws as text art), a subtitle file, still
// pictures and a GIF of one picture. Each one opens in the probe.
QStringList MakeFilesWithoutAFilm(const QString& AFolder) {
  QStringList files;
  QByteArray text;
  for (int i = 0; i < 40; ++i) text += "These notes tell what the clips of this folder show.\n";
  for (const char* name : {"readme.txt", "info.nfo"}) {
    files << AFolder + '/' + name;
    WriteText(files.back(), text);
  }
  TMediaSpec subtitles;
  subtitles.Subtitles = {TSubtitleSpec{.Codec = "subrip"}};
  TMediaSpec picture;
  picture.Video = TVideoSpec{.Frames = 1};
  TMediaSpec gif;
  gif.Video = TVideoSpec{.Codec = "gif", .Frames = 1};
  const std::pair<const char*, const TMediaSpec*> made[] = {
      {"cues.srt", &subtitles}, {"still.png", &picture}, {"still.jpg", &picture}, {"still.gif", &gif}};
  for (const auto& [name, spec] : made) {
    files << AFolder + '/' + name;
    QString error;
    EXPECT_TRUE(MakeMedia(files.back(), *spec, error)) << error;
  }
  for (const QString& file : files) {
    TAVProbe probe;
    EXPECT_TRUE(probe.LoadFile(file)) << file << ": " << probe.LastErrMsg();
  }
  return files;
}

// A GIF of five pictures: a moving picture.
QString MakeAnimation(const QString& AFileName) {
  TMediaSpec spec;
  spec.Duration = 0.2;
  spec.Video = TVideoSpec{.Codec = "gif"};
  QString error;
  EXPECT_TRUE(MakeMedia(AFileName, spec, error)) << error;
  return AFileName;
}

class MainWindowAddTest : public TWindowFixture {
protected:
  static void SetUpTestSuite() { LoadMediaLibraries(); }

  void SetUp() override {
    ResetSettings();
    ASSERT_FALSE(Clip().isEmpty());
    OpenWindow();
    QObject::connect(Window.get(), &TForm1::AddFinished, [this] { ++Finished; });
    Out = Window->FileOutPutPath();
    In = Dir.File("in");
    QDir().mkpath(In);
    // 电脑视频, AVI: mpeg4 tagged XVID with MP3.
    Find<TOfficeComboBox>("bsSkinOfficeComboBox2")->SetItemIndex(7);
    Find<TOfficeComboBox>("bsSkinOfficeComboBox1")->SetItemIndex(0);
  }

  int Selected() { return Find<TJobTableView>("lvFiles")->SelectedRow(); }
  QString Log() { return Find<QPlainTextEdit>("mmoLog")->toPlainText(); }
  // The log's lines of the add road (the process logger's lines left out).
  QStringList RoadLines() {
    QStringList lines;
    for (const QString& line : Log().split('\n'))
      if (line.startsWith("***")) lines << line;
    return lines;
  }
  // How often ALine stands in the log as a block: between empty lines. (The
  // memo has no empty line before its first line: a block there counts.)
  int Blocks(const QString& ALine) {
    const QStringList lines = Log().split('\n');
    int blocks = 0;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
      if (lines[i] == ALine && (i == 0 || lines[i - 1].isEmpty()) && lines[i + 1].isEmpty()) ++blocks;
    return blocks;
  }
  QStringList Column(int AColumn) {
    QStringList cells;
    for (int row = 0; row < Jobs().rowCount(); ++row) cells << Cell(row, AColumn);
    return cells;
  }
  QStringList InputNames() {
    QStringList names;
    for (const QString& path : Column(colInputFile)) names << QFileInfo(path).fileName();
    return names;
  }
  // Columns 11 to 24 of a row.
  QStringList ParamColumns(int ARow, int AFirst = colVideoCodec) {
    QStringList cells;
    for (int column = AFirst; column <= colNormType; ++column) cells << Cell(ARow, column);
    return cells;
  }
  QStringList OutputFolderFiles() { return QDir(Out).entryList(QDir::Files | QDir::Hidden | QDir::System); }

  // Runs an add command to its end.
  void Run(void (TForm1::*ACommand)()) {
    const int finished = Finished;
    (Window.get()->*ACommand)();
    ASSERT_TRUE(WaitUntil([&] { return !Window->Adding(); }));
    if (Finished == finished && Window->Adding()) FAIL() << "no end";
  }
  void AddOne(const QString& AFile) {
    Dialogs.FileAnswers.push_back({AFile});
    Run(&TForm1::btnAddClick);
  }
  void AddSeveral(const QStringList& AFiles) {
    Dialogs.FileAnswers.push_back(AFiles);
    Run(&TForm1::Button8Click);
  }
  void AddFolder(const QString& AFolder) {
    Dialogs.FolderAnswers.push_back(AFolder);
    Run(&TForm1::Button12Click);
  }

  int Finished = 0;
  TTempDir Dir;
  QString Out, In;
};

TEST_F(MainWindowAddTest, AddOneFile) {
  const QString file = CopyClip(In + "/holiday.mp4");
  AddOne(file);

  EXPECT_EQ(Dialogs.Shown, QStringList{"open-file 打开文件"});
  ASSERT_EQ(Jobs().rowCount(), 1);
  EXPECT_EQ(Cell(0, colInputFile), file);
  EXPECT_EQ(Cell(0, colDuration), "00:00:01");
  EXPECT_EQ(Cell(0, colFileSize), MBText(QFileInfo(file).size()));
  EXPECT_EQ(Cell(0, colOutputFile), "holiday.avi");
  EXPECT_EQ(Cell(0, colProgress), "");
  EXPECT_EQ(Cell(0, colTaskNo), "1");
  EXPECT_EQ(Cell(0, colFormatChoice), "800");
  EXPECT_EQ(Cell(0, colParamChoice).size(), 12);
  // Selected; the row keeps the parameters of its task's output record.
  EXPECT_EQ(Selected(), 0);
  EXPECT_EQ(Cell(0, colVideoCodec), "mpeg4");
  EXPECT_EQ(Cell(0, colVideoTag), "XVID");
  EXPECT_EQ(Cell(0, colFileExt), "");
  EXPECT_EQ(Cell(0, colNoVideo), "False");
  EXPECT_EQ(Window->T_Movie_PLayer_FileName(), file);

  // The job's own records and its engine task.
  EXPECT_EQ(Jobs().Job(0).Input.FileName, file);
  EXPECT_EQ(Jobs().Job(0).Output.FileName, Out + "/holiday.avi");
  EXPECT_EQ(Jobs().Job(0).Output.VideoCodec, "mpeg4");
  ASSERT_EQ(Window->Cinexa().TasksCount(), 1);
  EXPECT_EQ(Window->Cinexa().GetTaskAVProbe(0, 0)->FileName(), file);

  // The file's information and the road's end, each between empty lines.
  const QString log = Log();
  EXPECT_TRUE(log.contains("holiday.mp4")) << log;
  EXPECT_EQ(Blocks("***Can do convert."), 1) << log;
  EXPECT_EQ(RoadLines(), QStringList{"***Can do convert."});

  // The job commands are on; the empty-list picture is gone.
  for (const char* command : {"actRemove", "actClear", "actStart", "actStartMenu", "N26"})
    EXPECT_TRUE(Find<QAction>(command)->isEnabled()) << command;
  EXPECT_TRUE(Find<QPushButton>("bsSkinButton21")->isEnabled());
  EXPECT_TRUE(Find<QWidget>("bsSkinPanel5")->isHidden());
  EXPECT_EQ(Finished, 1);
  EXPECT_EQ(OutputFolderFiles(), QStringList()) << "adding creates no file";
}

// A Stop of the converter while no run goes on and nothing is opening ends
// nothing: the file the user adds next becomes a job, with its task.
TEST_F(MainWindowAddTest, AStopWithoutARunLeavesTheNextAddAlone) {
  Window->Cinexa().Stop(true);
  Window->Cinexa().Stop(false);
  AddOne(CopyClip(In + "/after-stop.mp4"));
  ASSERT_EQ(Jobs().rowCount(), 1) << Log().toStdString();
  EXPECT_EQ(Window->Cinexa().TasksCount(), 1);
  EXPECT_EQ(RoadLines(), QStringList{"***Can do convert."});
}

TEST_F(MainWindowAddTest, CancelledOrMissingFileAddsNothing) {
  const struct {
    const char* Name;
    QStringList Answer;
  } cases[] = {
      {"cancelled", {}},
      {"missing file", {In + "/nothing-here.mp4"}},
      {"a folder", {In}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Dialogs.FileAnswers.push_back(c.Answer);
    Window->btnAddClick();
    EXPECT_FALSE(Window->Adding());
    EXPECT_EQ(Jobs().rowCount(), 0);
    EXPECT_EQ(RoadLines(), QStringList());
  }
  EXPECT_EQ(Window->Cinexa().TasksCount(), 0);
}

TEST_F(MainWindowAddTest, AFileTheProbeCannotReadEndsTheOneFileCommand) {
  const QString text = In + "/notes.mp4";
  WriteText(text, "these are notes, not a film\n");
  AddOne(text);
  EXPECT_EQ(Jobs().rowCount(), 0);
  const QStringList lines = RoadLines();
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith("***File load error: ")) << lines[0];
  EXPECT_TRUE(lines[0].contains("notes.mp4")) << lines[0];
  EXPECT_EQ(Blocks(lines[0]), 1) << Log();
  EXPECT_EQ(Window->Cinexa().TasksCount(), 0);
}

TEST_F(MainWindowAddTest, SeveralFilesGoInLastFirstWithTheSameChoices) {
  const QStringList files = {CopyClip(In + "/a.mp4"), CopyClip(In + "/b.mp4"), CopyClip(In + "/c.mp4")};
  AddSeveral(files);

  EXPECT_EQ(Dialogs.Shown, QStringList{"open-files 打开文件"});
  EXPECT_EQ(InputNames(), (QStringList{"c.mp4", "b.mp4", "a.mp4"}));
  EXPECT_EQ(Column(colOutputFile), (QStringList{"c.avi", "b.avi", "a.avi"}));
  EXPECT_EQ(Column(colTaskNo), (QStringList{"1", "2", "3"}));
  EXPECT_EQ(Column(colFormatChoice), (QStringList{"800", "800", "800"}));
  const QStringList codes = Column(colParamChoice);
  EXPECT_EQ(QSet<QString>(codes.begin(), codes.end()).size(), 1);
  EXPECT_EQ(Selected(), 2);
  // Every row carries its task's output record; the selected one is no other.
  for (int row : {0, 1, 2}) {
    EXPECT_EQ(Cell(row, colVideoCodec), "mpeg4");
    EXPECT_EQ(Cell(row, colVideoTag), "XVID");
    EXPECT_EQ(Cell(row, colFileExt), "");
    EXPECT_EQ(Cell(row, colNoVideo), "False");
    EXPECT_EQ(ParamColumns(row), ParamColumns(0)) << row;
  }
  EXPECT_EQ(Window->Cinexa().TasksCount(), 3);
  for (int task = 0; task < 3; ++task)
    EXPECT_EQ(Window->Cinexa().GetTaskAVProbe(task, 0)->FileName(), Cell(task, colInputFile));
  // The log in walk order.
  const QString log = Log();
  EXPECT_LT(log.indexOf("c.mp4"), log.indexOf("b.mp4"));
  EXPECT_LT(log.indexOf("b.mp4"), log.indexOf("a.mp4"));
  EXPECT_EQ(RoadLines(), QStringList(3, "***Can do convert."));
  EXPECT_EQ(OutputFolderFiles(), QStringList());
}

TEST_F(MainWindowAddTest, AWalkOfSeveralSkipsUnreadableFilesAndEndsAtAMissingOne) {
  const QString good1 = CopyClip(In + "/good1.mp4"), good2 = CopyClip(In + "/good2.mp4");
  const QString text = In + "/text.mp4";
  WriteText(text, "no film\n");
  // The walk: good2, text (skipped), good1.
  AddSeveral({good1, text, good2});
  EXPECT_EQ(InputNames(), (QStringList{"good2.mp4", "good1.mp4"}));
  EXPECT_EQ(Selected(), 1);
  QStringList lines = RoadLines();
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[1].startsWith("***File load error: "));

  // A file that is gone ends the walk there; nothing is selected anew.
  Find<TJobTableView>("lvFiles")->SelectRow(0);
  const QString good3 = CopyClip(In + "/good3.mp4");
  AddSeveral({good3, In + "/gone.mp4", CopyClip(In + "/good4.mp4")});
  EXPECT_EQ(InputNames(), (QStringList{"good2.mp4", "good1.mp4", "good4.mp4"}));
  EXPECT_EQ(Selected(), 0);
}

TEST_F(MainWindowAddTest, AFolderGoesInByNameLastFirstWithoutItsSubFolders) {
  const QString folder = Dir.File("folder");
  for (const char* name : {"Gamma.mp4", "alpha.mp4", "Beta.mkv"}) CopyClip(folder + '/' + name);
  CopyClip(folder + "/sub/delta.mp4");
  WriteText(folder + "/readme.txt", "not a film\n");
  AddFolder(folder);

  EXPECT_EQ(Dialogs.Shown, QStringList{"folder 选择目录"});
  // By name ignoring case: alpha, Beta, Gamma, readme; walked from the last.
  EXPECT_EQ(InputNames(), (QStringList{"Gamma.mp4", "Beta.mkv", "alpha.mp4"}));
  EXPECT_EQ(Selected(), 2);
  const QStringList lines = RoadLines();
  ASSERT_EQ(lines.size(), 4);
  EXPECT_TRUE(lines[0].startsWith("***File load error: ")) << lines[0];
  EXPECT_TRUE(lines[0].contains("readme.txt")) << lines[0];
  EXPECT_EQ(OutputFolderFiles(), QStringList());

  // A cancelled dialog afterwards adds nothing and says nothing.
  Dialogs.Shown.clear();
  Window->Button12Click();
  EXPECT_FALSE(Window->Adding());
  EXPECT_EQ(Dialogs.Shown, QStringList{"folder 选择目录"});
  EXPECT_EQ(Jobs().rowCount(), 3);
}

TEST_F(MainWindowAddTest, AFolderWithoutUsableFilesSaysSo) {
  const QString text = Dir.File("texts"), empty = Dir.File("empty");
  QDir().mkpath(empty);
  WriteText(text + "/a.txt", "one\n");
  WriteText(text + "/b.txt", "two\n");
  CopyClip(text + "/sub/film.mp4");
  const QString message = "information 在该目录没有发现可以用的视频或音频文件！";

  AddFolder(text);
  EXPECT_EQ(Jobs().rowCount(), 0);
  const QStringList lines = RoadLines();
  ASSERT_EQ(lines.size(), 2);
  for (const QString& line : lines) EXPECT_TRUE(line.startsWith("***File load error: ")) << line;
  for (const QString& line : lines) EXPECT_EQ(Blocks(line), 1) << line;
  EXPECT_EQ(Dialogs.Shown, (QStringList{"folder 选择目录", message}));
  EXPECT_EQ(Window->Cinexa().TasksCount(), 0);

  // Also with jobs from before, and for an empty folder.
  AddOne(CopyClip(In + "/x.mp4"));
  Dialogs.Shown.clear();
  AddFolder(empty);
  EXPECT_EQ(Dialogs.Shown, (QStringList{"folder 选择目录", message}));
  EXPECT_EQ(Jobs().rowCount(), 1);
}

// Text, subtitles and pictures are no jobs: each gets its load error block,
// with the file's name and what it holds, on all three commands; a folder of
// them says it has no usable file, a folder mixing them with films adds the
// films (an animated GIF among them).
TEST_F(MainWindowAddTest, TextSubtitlesAndPicturesAreNoJobs) {
  const QString folder = Dir.File("nofilm");
  const QStringList files = MakeFilesWithoutAFilm(folder);
  const QString message = "information 在该目录没有发现可以用的视频或音频文件！";
  auto checkLines = [&](const QStringList& AFiles) {
    const QStringList lines = RoadLines().filter("***File load error: ");
    ASSERT_EQ(lines.size(), AFiles.size()) << Log();
    for (const QString& file : AFiles) {
      const QString name = QFileInfo(file).fileName();
      const auto line = std::find_if(lines.begin(), lines.end(), [&](const QString& ALine) {
        return ALine.startsWith("***File load error: ") && ALine.contains(name);
      });
      ASSERT_NE(line, lines.end()) << name;
      EXPECT_TRUE(line->endsWith("not a video or audio file")) << *line;
      EXPECT_EQ(Blocks(*line), 1) << *line;
    }
  };

  AddFolder(folder);
  EXPECT_EQ(Jobs().rowCount(), 0);
  EXPECT_EQ(Window->Cinexa().TasksCount(), 0);
  checkLines(files);
  EXPECT_EQ(Dialogs.Shown, (QStringList{"folder 选择目录", message}));

  for (const QString& file : files) {
    SCOPED_TRACE(file);
    Find<QPlainTextEdit>("mmoLog")->clear();
    AddOne(file);
    EXPECT_EQ(Jobs().rowCount(), 0);
    checkLines({file});
  }

  Find<QPlainTextEdit>("mmoLog")->clear();
  const QString clip = CopyClip(In + "/film.mp4");
  AddSeveral({files[0], clip, files[3]});
  EXPECT_EQ(InputNames(), QStringList{"film.mp4"});
  checkLines({files[0], files[3]});

  // Mixed with films, only the films become jobs.
  Window->btnClearClick();
  Find<QPlainTextEdit>("mmoLog")->clear();
  Dialogs.Shown.clear();
  CopyClip(folder + "/a.mp4");
  CopyClip(folder + "/z.mkv");
  MakeAnimation(folder + "/moving.gif");
  AddFolder(folder);
  EXPECT_EQ(InputNames(), (QStringList{"z.mkv", "moving.gif", "a.mp4"}));
  EXPECT_EQ(Window->Cinexa().TasksCount(), 3);
  EXPECT_EQ(Dialogs.Shown, QStringList{"folder 选择目录"});
  EXPECT_EQ(RoadLines().count("***Can do convert."), 3);
  checkLines(files);
}

// Every file of one add command gets the format's no-video flag, target and
// norm, whichever row ends selected: the rows differ in nothing but their
// files.
TEST_F(MainWindowAddTest, EveryAddedRowCarriesTheFormatsFlagTargetAndNorm) {
  const struct {
    const char* What;
    int Category, Format;
    QStringList Columns;  // 22 to 24
    const char* Ext;
  } cases[] = {
      {"OGG", 8, 5, {"True", "", ""}, ".ogg"},
      {"M4A", 8, 4, {"True", "", ""}, ".m4a"},
      {"VCD", 7, 13, {"False", "vcd", "PAL"}, ".mpg"},
  };
  const QString folder = Dir.File("three");
  const QStringList clips = {CopyClip(folder + "/a.mp4"), CopyClip(folder + "/b.mp4"), CopyClip(folder + "/c.mp4")};
  for (const auto& c : cases) {
    for (const bool byFolder : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.What << (byFolder ? " folder" : " files"));
      Window->btnClearClick();
      Find<TOfficeComboBox>("bsSkinOfficeComboBox2")->SetItemIndex(c.Category);
      Find<TOfficeComboBox>("bsSkinOfficeComboBox1")->SetItemIndex(c.Format);
      if (byFolder)
        AddFolder(folder);
      else
        AddSeveral(clips);
      ASSERT_EQ(Jobs().rowCount(), 3);
      EXPECT_EQ(Selected(), 2);
      for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(ParamColumns(row, colNoVideo), c.Columns) << row;
        EXPECT_EQ(ParamColumns(row), ParamColumns(0)) << row;
        EXPECT_EQ(NameExtension(Cell(row, colOutputFile)), c.Ext) << row;
        EXPECT_EQ(Cell(row, colParamChoice), Cell(0, colParamChoice)) << row;
      }
    }
  }
}

// A disc format's greyed boxes show what its file will have: the disc's size,
// frame rate, bit rates and sample rate in the format's norm (PAL), whichever
// norm the recording added has; only the aspect box is a choice. Each job
// shows its own disc again when it is selected.
TEST_F(MainWindowAddTest, DiscFormatsShowTheValuesTheirFilesWillHave) {
  using TTexts = std::array<QString, PresetBoxCount>;  // by TPresetBox
  constexpr const char* boxNames[PresetBoxCount] = {"bsSkinComboBox1", "bsSkinComboBox2", "bsSkinComboBox9",
                                                    "bsSkinComboBox3", "bsSkinComboBox10", "bsSkinComboBox4"};
  const QString aspect = "保持原视频模式";
  const struct {
    const char* What;
    int Category, Format;
    TTexts Texts;
  } discs[] = {
      {"DVD", 7, 11, {"720*576", "6000 kbps", "25.00", "448 kbps", "48000", aspect}},
      {"SVCD", 7, 12, {"480*576", "2040 kbps", "25.00", "224 kbps", "44100", aspect}},
      {"VCD", 7, 13, {"352*288", "1150 kbps", "25.00", "224 kbps", "44100", aspect}},
      {"MTS to DVD", 5, 10, {"720*576", "6000 kbps", "25.00", "448 kbps", "48000", aspect}},
  };
  // The boxes as shown: a greyed box holds its one value and nothing else to choose.
  const auto expectBoxes = [&](const TTexts& ATexts) {
    for (int i = 0; i < PresetBoxCount; ++i) {
      const auto* box = Find<TSkinComboBox>(boxNames[i]);
      const bool live = i == pbAspectMode;
      EXPECT_EQ(box->Text(), ATexts[i]) << boxNames[i];
      EXPECT_EQ(box->isEnabled(), live) << boxNames[i];
      if (!live) {
        EXPECT_EQ(box->count(), 1) << boxNames[i];
      }
    }
  };

  std::vector<int> discOfRow;
  for (const char* input : {"pal-sd.mkv", "ntsc-sd.mkv"}) {
    for (int d = 0; d < static_cast<int>(std::size(discs)); ++d) {
      SCOPED_TRACE(testing::Message() << discs[d].What << " from " << input);
      // The panel sets what the next file gets.
      Find<TJobTableView>("lvFiles")->clearSelection();
      Find<TOfficeComboBox>("bsSkinOfficeComboBox2")->SetItemIndex(discs[d].Category);
      Find<TOfficeComboBox>("bsSkinOfficeComboBox1")->SetItemIndex(discs[d].Format);
      expectBoxes(discs[d].Texts);
      AddOne(Fixture(input));
      ASSERT_EQ(Jobs().rowCount(), static_cast<int>(discOfRow.size()) + 1);
      discOfRow.push_back(d);
      ASSERT_EQ(Selected(), Jobs().rowCount() - 1);
      expectBoxes(discs[d].Texts);
      EXPECT_EQ(Jobs().Job(Selected()).Output.NormType, ntPAL);
    }
  }
  for (int row = 0; row < Jobs().rowCount(); ++row) {
    SCOPED_TRACE(testing::Message() << "row " << row << ", " << discs[discOfRow[row]].What);
    Find<TJobTableView>("lvFiles")->SelectRow(row);
    expectBoxes(discs[discOfRow[row]].Texts);
  }
}

// An output folder that takes no file (one that not even root may write
// into) is said in a box that names it with the system's reason: when it is
// chosen, and when an add meets it, which then makes no job and no task. A
// folder that takes files shows no box.
TEST_F(MainWindowAddTest, AnOutputFolderThatTakesNoFileIsSaidInABox) {
  const QString clip = CopyClip(In + "/clip.mp4");
  const QString writable = Dir.File("out");
  QDir().mkpath(writable);
  // What the system says of writing into AFolder; empty: it may be written.
  const auto reason = [](const QString& AFolder) {
    if (::access(QFile::encodeName(AFolder).constData(), W_OK) == 0) return QString();
    return QString::fromLocal8Bit(std::strerror(errno));
  };
  const struct {
    const char* What;
    QString Folder;
    bool Writable;
  } cases[] = {
      {"a process's own folder in /proc", "/proc/self", false},  // "Operation not permitted" for root too
      {"the kernel's settings in /proc", "/proc/sys", false},    // "Permission denied" for root too
      {"a folder of the test's own", writable, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const QString why = reason(c.Folder);
    ASSERT_EQ(why.isEmpty(), c.Writable) << why.toStdString();
    const QStringList box = c.Writable ? QStringList() : QStringList{"warning " + c.Folder + ": " + why};
    Dialogs.Shown.clear();
    Dialogs.FolderAnswers.push_back(c.Folder);
    Window->bsSkinButton5Click();
    EXPECT_EQ(Window->FileOutPutPath(), c.Folder) << "the choice is taken";
    EXPECT_EQ(Dialogs.Shown, QStringList{"folder 选择输出目录"} + box);

    Dialogs.Shown.clear();
    const int rows = Jobs().rowCount();
    AddOne(clip);
    EXPECT_EQ(Dialogs.Shown, QStringList{"open-file 打开文件"} + box);
    EXPECT_EQ(Jobs().rowCount(), rows + (c.Writable ? 1 : 0));
    EXPECT_EQ(Window->Cinexa().TasksCount(), Jobs().rowCount());
  }
}

// A row's earlier output name is nobody's once a format change gave the row
// another: the same file added again with the first format gets it.
TEST_F(MainWindowAddTest, AFormatChangeFreesTheRowsEarlierName) {
  auto* formats = Find<TOfficeComboBox>("bsSkinOfficeComboBox1");
  formats->SetItemIndex(1);  // 电脑视频, MP4
  const QString file = CopyClip(In + "/clip.mkv");
  AddOne(file);
  ASSERT_EQ(Selected(), 0);
  ASSERT_EQ(Cell(0, colOutputFile), "clip.mp4");
  formats->SetItemIndex(0);  // AVI, for the selected row
  ASSERT_EQ(Cell(0, colOutputFile), "clip.avi");

  // Without a selected row the panel sets what the next file gets.
  Find<TJobTableView>("lvFiles")->clearSelection();
  ASSERT_EQ(Selected(), -1);
  formats->SetItemIndex(1);
  AddOne(file);
  EXPECT_EQ(Column(colOutputFile), (QStringList{"clip.avi", "clip.mp4"}));
  // The first row's name stays taken.
  Find<TJobTableView>("lvFiles")->clearSelection();
  formats->SetItemIndex(0);
  AddOne(file);
  EXPECT_EQ(Column(colOutputFile), (QStringList{"clip.avi", "clip.mp4", "clip_1.avi"}));
}

TEST_F(MainWindowAddTest, ARefusedOutputEndsTheCommandAndKeepsEarlierRows) {
  const QString out = Dir.File("out");
  QDir().mkpath(out);
  Dialogs.FolderAnswers.push_back(out);
  Window->bsSkinButton5Click();
  ASSERT_EQ(Window->FileOutPutPath(), out);
  AddOne(CopyClip(In + "/first.mp4"));
  ASSERT_EQ(Jobs().rowCount(), 1);

  // The output folder goes away: the engine refuses the next output.
  ASSERT_TRUE(QDir(out).removeRecursively());
  AddSeveral({CopyClip(In + "/second.mp4"), CopyClip(In + "/third.mp4")});
  EXPECT_EQ(InputNames(), QStringList{"first.mp4"});
  EXPECT_EQ(Window->Cinexa().TasksCount(), 1) << "the refused task is removed";
  const QStringList lines = RoadLines();
  ASSERT_EQ(lines.size(), 2) << "the command ended at its first file";
  EXPECT_TRUE(lines[1].startsWith("***Cannot do convert, error: ")) << lines[1];
  EXPECT_TRUE(lines[1].contains("third.avi")) << lines[1];
  EXPECT_EQ(Blocks(lines[1]), 1) << Log();
  // The log is not shown: a box names the folder and says why.
  EXPECT_EQ(Dialogs.Shown.back(), "warning " + out + ": No such file or directory");
}

TEST_F(MainWindowAddTest, OutputNamesAreNeverTakenTwice) {
  WriteText(Out + "/clip.avi", "an earlier output\n");
  AddOne(CopyClip(In + "/clip.mp4"));
  AddSeveral({CopyClip(In + "/other/clip.mkv"), In + "/clip.mp4", CopyClip(In + "/clip.mov")});
  // The existing file, the earlier job's output and this command's own
  // outputs are all taken; adding the same input again is a job of its own.
  EXPECT_EQ(Column(colOutputFile), (QStringList{"clip_1.avi", "clip_2.avi", "clip_3.avi", "clip_4.avi"}));
  EXPECT_EQ(InputNames(), (QStringList{"clip.mp4", "clip.mov", "clip.mp4", "clip.mkv"}));
  EXPECT_EQ(OutputFolderFiles(), QStringList{"clip.avi"});
}

TEST_F(MainWindowAddTest, AFileOfUnknownLengthShowsNA) {
  // A raw MPEG-4 video stream carries no length.
  TMediaSpec spec;
  spec.Format = "m4v";
  spec.Video = TVideoSpec{.Codec = "mpeg4"};
  QString error;
  const QString raw = In + "/raw.m4v";
  ASSERT_TRUE(MakeMedia(raw, spec, error)) << error;
  AddOne(raw);
  ASSERT_EQ(Jobs().rowCount(), 1) << Log();
  EXPECT_EQ(Cell(0, colDuration), "N/A");
}

TEST_F(MainWindowAddTest, AddingLeavesTheSelectedRowAsItWas) {
  AddOne(CopyClip(In + "/one.mp4"));
  // Row 0 with a choice of its own: the second frame size.
  auto* sizes = Find<TSkinComboBox>("bsSkinComboBox1");
  ASSERT_GT(sizes->count(), 1);
  sizes->SetItemIndex(1);
  ASSERT_EQ(Selected(), 0);
  const TJob before = Jobs().Job(0);

  AddOne(CopyClip(In + "/two.mp4"));
  ASSERT_EQ(Jobs().rowCount(), 2);
  EXPECT_EQ(Jobs().Job(0).Cells, before.Cells);
  EXPECT_EQ(Jobs().Job(0).Output.FileName, before.Output.FileName);
  // The new job took the panel's choices, the row's own included.
  EXPECT_EQ(Cell(1, colParamChoice), Cell(0, colParamChoice));
  EXPECT_EQ(Selected(), 1);
}

TEST_F(MainWindowAddTest, RemoveAndClearTakeTheJobsTasks) {
  AddSeveral({CopyClip(In + "/a.mp4"), CopyClip(In + "/b.mp4"), CopyClip(In + "/c.mp4")});
  Find<TJobTableView>("lvFiles")->SelectRow(1);
  Window->btnRemoveClick();
  EXPECT_EQ(InputNames(), (QStringList{"c.mp4", "a.mp4"}));
  EXPECT_EQ(Column(colTaskNo), (QStringList{"1", "2"}));
  ASSERT_EQ(Window->Cinexa().TasksCount(), 2);
  EXPECT_EQ(Window->Cinexa().GetTaskAVProbe(1, 0)->FileName(), Cell(1, colInputFile));
  Window->btnClearClick();
  EXPECT_EQ(Window->Cinexa().TasksCount(), 0);
  AddOne(CopyClip(In + "/d.mp4"));
  EXPECT_EQ(Column(colTaskNo), QStringList{"1"});
}

// The pool changes when files are probed, never what the walk makes of them.
TEST_F(MainWindowAddTest, ProbingAheadGivesTheRowsAndLogOfTheWalkOneByOne) {
  const QString folder = Dir.File("mixed");
  for (int i = 0; i < 12; ++i) {
    const QString name = folder + QStringLiteral("/f%1").arg(i, 2, 10, QChar('0'));
    if (i % 4 == 1)
      WriteText(name + ".txt", "text\n");
    else
      CopyClip(name + ".mp4");
  }
  QStringList outputs, lines;
  for (int threads : {0, 1, 4}) {
    SCOPED_TRACE(threads);
    Window->btnClearClick();
    Find<QPlainTextEdit>("mmoLog")->clear();
    Window->SetAddProbeThreads(threads);
    AddFolder(folder);
    EXPECT_EQ(Jobs().rowCount(), 9);
    if (threads == 0) {
      outputs = Column(colOutputFile);
      lines = RoadLines();
      EXPECT_EQ(outputs.front(), "f11.avi");
      EXPECT_EQ(lines.size(), 12);
    } else {
      EXPECT_EQ(Column(colOutputFile), outputs);
      EXPECT_EQ(RoadLines(), lines);
    }
  }
}

TEST_F(MainWindowAddTest, ARunningAddIgnoresTheUsersInput) {
  const QString folder = Dir.File("many");
  for (int i = 0; i < 6; ++i) CopyClip(folder + QStringLiteral("/m%1.mp4").arg(i));
  auto* rename = Find<QPushButton>("bsSkinButton21");
  auto* edit = Find<QWidget>("edt");
  auto click = [&] {
    const QPoint centre = rename->rect().center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, centre, rename->mapToGlobal(centre), Qt::LeftButton,
                        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(rename, &event);
    }
  };
  AddOne(CopyClip(In + "/first.mp4"));  // a selected row: "重命名" opens the edit
  Window->show();
  Dialogs.FolderAnswers.push_back(folder);
  Window->Button12Click();
  ASSERT_TRUE(Window->Adding());
  while (Window->Adding()) {
    click();
    EXPECT_FALSE(edit->isVisible());
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  EXPECT_EQ(Jobs().rowCount(), 7);
  click();
  EXPECT_TRUE(edit->isVisible()) << "input goes through again";
}

TEST_F(MainWindowAddTest, ClosingTheWindowDropsTheFilesNotReached) {
  const QString folder = Dir.File("many");
  for (int i = 0; i < 8; ++i) CopyClip(folder + QStringLiteral("/m%1.mp4").arg(i));
  Window->show();
  Dialogs.FolderAnswers.push_back(folder);
  Window->Button12Click();
  ASSERT_TRUE(Window->Adding());
  Window->close();
  EXPECT_FALSE(Window->Adding());
  EXPECT_EQ(Finished, 1);
  EXPECT_EQ(Jobs().rowCount(), 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(Jobs().rowCount(), 0);
  EXPECT_EQ(Dialogs.Shown, QStringList{"folder 选择目录"}) << "no message";
}

TEST_F(MainWindowAddTest, FileListsOfAFolder) {
  const QString folder = Dir.File("list");
  for (const char* name : {"b.MP4", "A.mp4", ".hidden.mp4", "noext", "c.txt", "sub/d.mp4", "sub/deeper/e.mp4"})
    WriteText(folder + '/' + name, "x");
  QDir().mkpath(folder + "/sub2.mp4");  // a folder with a file's name
  auto names = [](const std::optional<QStringList>& AFiles) {
    QStringList result;
    for (const QString& file : AFiles.value_or(QStringList{"(none)"})) result << file.mid(file.indexOf("/list/") + 6);
    return result;
  };
  const struct {
    const char* Mask;
    bool Ex;
    QStringList Want;
  } cases[] = {
      {"*.*", false, {".hidden.mp4", "A.mp4", "b.MP4", "c.txt", "noext"}},
      {"*", false, {".hidden.mp4", "A.mp4", "b.MP4", "c.txt", "noext"}},
      {"*.mp4", false, {".hidden.mp4", "A.mp4", "b.MP4"}},
      {"*.mp4", true, {".hidden.mp4", "A.mp4", "b.MP4", "sub/d.mp4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Mask) + (c.Ex ? " Ex" : ""));
    EXPECT_EQ(names(c.Ex ? Window->GetFilenamesEx(folder, c.Mask) : Window->GetFilenames(folder, c.Mask)), c.Want);
  }
  EXPECT_FALSE(Window->GetFilenames(folder + "/noext", "*.*"));
  EXPECT_FALSE(Window->GetFilenames(folder + "/missing", "*.*"));
  EXPECT_FALSE(Window->GetFilenamesEx(QString(), "*.*"));
}

}  // namespace
