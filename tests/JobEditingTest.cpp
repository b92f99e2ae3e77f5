// The job table's edits without a window: the paths jobs hold, the names a
// format change and a rename give a job (in a temporary folder), the choices a
// row records, removing a row, and a box's choice written into a row.
#include "JobEditing.h"
#include "OutputOptionsMapping.h"
#include "TestSupport.h"

#include <QDir>

#include <algorithm>

namespace {

TJob Job(const QString& AInput, const QString& AOutputName, const QString& ATaskNo = "1") {
  TJob job;
  job.Cells[colInputFile] = AInput;
  job.Cells[colOutputFile] = AOutputName;
  job.Cells[colTaskNo] = ATaskNo;
  job.Cells[colParamChoice] = "000000000000";
  return job;
}

QStringList Sorted(QStringList AList) {
  AList.sort();
  return AList;
}

// JobNaming with the third argument true and no row given holds every row's input and output path,
// each joined from the folder and column 3. Given row 0, it holds that row's input but not its
// output, so the row may keep or reuse its own output name.
TEST(JobEditingTest, EveryJobHoldsItsInputAndItsOutput) {
  TJobTableModel jobs;
  jobs.AddJobs({Job("/in/a.avi", "a.mp4"), Job("/in/b.avi", "b.mp4")});
  EXPECT_EQ(JobOutputPath(jobs, 1, "/out"), "/out/b.mp4");

  const TOutputNaming all = JobNaming(jobs, "/out", true);
  EXPECT_EQ(all.Folder, "/out");
  EXPECT_TRUE(all.Overwrite);
  EXPECT_EQ(Sorted(all.HeldPaths), (QStringList{"/in/a.avi", "/in/b.avi", "/out/a.mp4", "/out/b.mp4"}));
  const TOutputNaming forFirst = JobNaming(jobs, "/out", false, 0);
  EXPECT_FALSE(forFirst.Overwrite);
  EXPECT_EQ(Sorted(forFirst.HeldPaths), (QStringList{"/in/a.avi", "/in/b.avi", "/out/b.mp4"}))
      << "a job's own input stays held, its own output does not";
}

// A job's record keeps the path it was last given; while its column 3 names
// another file (a format change renamed it), that path is nobody's.
TEST(JobEditingTest, ARecordsEarlierOutputIsFreeOnceTheRowNamesAnother) {
  // Each case pairs the name in column 3 with the path in the row's output record; Held is what
  // JobNaming is expected to hold for that one row, duplicates included.
  const struct {
    const char* What;
    QString Named;   // column 3
    QString Record;  // the record's file name
    QStringList Held;
  } cases[] = {
      {"the same file", "a.mp4", "/out/a.mp4", {"/in/a.avi", "/out/a.mp4", "/out/a.mp4"}},
      {"renamed by a format change", "a.avi", "/out/a.mp4", {"/in/a.avi", "/out/a.avi"}},
      {"the same name in another folder", "a.mp4", "/old/a.mp4", {"/in/a.avi", "/out/a.mp4", "/old/a.mp4"}},
      {"no name in the row", "", "/out/a.mp4", {"/in/a.avi", "/out/", "/out/a.mp4"}},
      {"no record", "a.mp4", "", {"/in/a.avi", "/out/a.mp4"}},
  };
  // Each case starts from a new model, so no record from an earlier case stays held.
  for (const auto& c : cases) {
    TJobTableModel jobs;
    TJob job = Job("/in/a.avi", c.Named);
    // The record's file name is set apart from the cells, so the two can name different paths.
    job.Output.FileName = c.Record;
    jobs.AddJob(job);
    // Both sides are sorted because only the set of held paths matters, not the order JobNaming
    // builds it in.
    EXPECT_EQ(Sorted(JobNaming(jobs, "/out", false).HeldPaths), Sorted(c.Held)) << c.What;
  }
}

// The parameter columns of an added row give its task the same record at
// Start: the no-video flag, the target and the norm among them.
TEST(JobEditingTest, AnAddedRowGivesItsTaskItsRecord) {
  // Columns are the last three parameter columns as text: "True" or "False", then the target in
  // lower case, then the norm in upper case. ttIgnore and ntAuto each write an empty text.
  const struct {
    const char* What;
    bool NoVideo;
    TOptionTargetType Target;
    TOptionNormType Norm;
    QStringList Columns;  // 22 to 24
  } cases[] = {
      {"video", false, ttIgnore, ntAuto, {"False", "", ""}},
      {"no video", true, ttIgnore, ntAuto, {"True", "", ""}},
      {"vcd", false, ttVCD, ntPAL, {"False", "vcd", "PAL"}},
      {"svcd", false, ttSVCD, ntNTSC, {"False", "svcd", "NTSC"}},
      {"dvd", false, ttDVD, ntPAL, {"False", "dvd", "PAL"}},
  };
  // Every case sets the same rates and codecs, so only the no-video flag, target and norm differ
  // between cases.
  for (const auto& c : cases) {
    TOutputOptions added;
    added.VideoCodec = "mpeg4";
    added.AudioCodec = "mp2";
    added.AudioChannels = 2;
    added.VideoBitrate = 1150000;
    added.FrameRate = "25.00";
    added.AudioBitrate = 224000;
    added.AudioSampleRate = 44100;
    added.DisableVideo = c.NoVideo;
    added.TargetType = c.Target;
    added.NormType = c.Norm;
    const QStringList columns = AddRoadParamColumns(added);
    ASSERT_EQ(columns.size(), ParamColumnCount);
    // The list from AddRoadParamColumns begins at colVideoCodec, so colNoVideo - colVideoCodec is
    // the list index of the no-video column and mid gives it and every column after it.
    EXPECT_EQ(columns.mid(colNoVideo - colVideoCodec), c.Columns) << c.What;
    TOutputOptions start;
    QString error;
    // The columns go back through the same decoding Start uses. On failure, error holds the reason
    // and the case stops.
    ASSERT_TRUE(ParamColumnsToOutputOptions(ParamColumnsFromList(columns), start, error)) << error.toStdString();
    EXPECT_EQ(start.DisableVideo, c.NoVideo) << c.What;
    EXPECT_EQ(start.TargetType, c.Target) << c.What;
    EXPECT_EQ(start.NormType, c.Norm) << c.What;
    // A disc's target gives its rates.
    const bool disc = c.Target != ttIgnore;
    // With a disc target the decoded rates are -1 and the frame rate is empty, whatever was set
    // above. Only the plain video cases keep 1150000, "25.00", 224000 and 44100.
    EXPECT_EQ(start.VideoBitrate, disc ? -1 : 1150000) << c.What;
    EXPECT_EQ(start.FrameRate, disc ? "" : "25.00") << c.What;
    EXPECT_EQ(start.AudioBitrate, disc ? -1 : 224000) << c.What;
    EXPECT_EQ(start.AudioSampleRate, disc ? -1 : 44100) << c.What;
  }
}

// What a format change (new extension) and a rename (typed text) make of a
// job's output name, in a folder with some files and other jobs' paths.
TEST(JobEditingTest, NamesAfterAFormatChangeAndARename) {
  TTempDir dir;
  const QString out = dir.File("out");
  ASSERT_TRUE(QDir().mkpath(out));
  // These files make the numbered names collide. For example, abc.mp4 and abc_1.mp4 both exist, so
  // a format change of abc.avi without overwriting goes on to abc_2.mp4.
  for (const char* file : {"abc.mp4", "abc_1.mp4", "clip.mp4", "same.avi", "x_1.mp4"}) WriteFile(out + '/' + file, "x");

  // A case goes through FormatChangeOutputName or RenameOutputName, as its Road says.
  enum TRoad { FormatChange, Rename };
  struct TCase {
    const char* What;
    TRoad Road;
    QString NameOrText;
    QString Ext;
    QStringList HeldNames;  // other jobs' outputs in the folder
    bool Overwrite;
    QString Expected;
  };
  // A format change swaps only the last extension and steps past existing files unless Overwrite
  // is set. Other jobs' names are stepped past even when overwriting. A rename takes an existing
  // file as typed but still steps past held names. For example, "x" with x.mp4 held tries x_1.mp4,
  // which is a file, so it ends on x_2.mp4 unless overwriting.
  const TCase cases[] = {
      {"new extension, free", FormatChange, "song.avi", ".mp4", {}, false, "song.mp4"},
      {"only the last extension", FormatChange, "clip.final.avi", ".mp3", {}, false, "clip.final.mp3"},
      {"no extension yet", FormatChange, "song", ".mp3", {}, false, "song.mp3"},
      {"existing files", FormatChange, "abc.avi", ".mp4", {}, false, "abc_2.mp4"},
      {"existing file, overwriting", FormatChange, "abc.avi", ".mp4", {}, true, "abc.mp4"},
      {"another job's name", FormatChange, "song.avi", ".mp4", {"song.mp4"}, false, "song_1.mp4"},
      {"another job's name, overwriting", FormatChange, "song.avi", ".mp4", {"song.mp4"}, true, "song_1.mp4"},
      {"the same name stays, file or not", FormatChange, "same.avi", ".avi", {"same.avi"}, false, "same.avi"},
      {"typed", Rename, "new", ".mp4", {}, false, "new.mp4"},
      {"an existing file is the user's choice", Rename, "clip", ".mp4", {}, false, "clip.mp4"},
      {"another job's name", Rename, "new", ".mp4", {"new.mp4"}, false, "new_1.mp4"},
      {"two jobs' names", Rename, "new", ".mp4", {"new.mp4", "new_1.mp4"}, true, "new_2.mp4"},
      {"another job's name, the next one a file", Rename, "x", ".mp4", {"x.mp4"}, false, "x_2.mp4"},
      {"another job's name, overwriting the file", Rename, "x", ".mp4", {"x.mp4"}, true, "x_1.mp4"},
      {"a dot in the text", Rename, "my.clip", ".mp4", {"my.clip.mp4"}, false, "my.clip_1.mp4"},
  };
  for (const TCase& c : cases) {
    // HeldNames are bare names, so each is joined to the folder here to match the full paths
    // JobNaming would give.
    TOutputNaming naming{out, c.Overwrite, {}};
    for (const QString& name : c.HeldNames) naming.HeldPaths << out + '/' + name;
    const QString name = c.Road == FormatChange ? FormatChangeOutputName(c.NameOrText, c.Ext, naming)
                                                : RenameOutputName(c.NameOrText, c.Ext, naming);
    EXPECT_EQ(name, c.Expected) << c.What;
  }

  // A job's own input in the output folder is never its output.
  const TOutputNaming ownInput{out, true, {out + "/clip.mp4"}};
  // Overwrite is on, so the file clip.mp4 on its own would not block the name. The held path does,
  // and the next free suffix is _1.
  EXPECT_EQ(RenameOutputName("clip", ".mp4", ownInput), "clip_1.mp4");
  EXPECT_EQ(FormatChangeOutputName("clip.avi", ".mp4", ownInput), "clip_1.mp4");
}

// RenameText drops only the last extension: "a.b.mp4" gives "a.b". ValidRenameText rejects an
// empty text and any text with '/'. Spaces, dots, backslashes and non-Latin text pass.
TEST(JobEditingTest, RenameTexts) {
  const std::pair<const char*, const char*> starts[] = {
      {"abc.mp4", "abc"}, {"a.b.mp4", "a.b"}, {"abc", "abc"}, {"中文.avi", "中文"}};
  for (auto [name, text] : starts) EXPECT_EQ(RenameText(name), text) << name;
  const std::pair<const char*, bool> valid[] = {{"", false},  {"a/b", false}, {"/", false},   {"abc", true},
                                               {" ", true},  {"a.b", true},  {"中文", true},  {"a\\b", true}};
  for (auto [text, ok] : valid) EXPECT_EQ(ValidRenameText(text), ok) << text;
}

// A format code is (category + 1) * 100 + format, so "800" is category 7, format 0, and "99" gives
// category -1. The parameter code is six two-digit positions. JobChoices returns nothing when any
// part fails to parse or lies outside its list.
TEST(JobEditingTest, ChoicesARowRecords) {
  struct TCase {
    const char* Code;
    const char* Params;
    bool Known;
  };
  const TCase cases[] = {
      {"800", "110310020904", true},    // 电脑视频, AVI
      {"300", "040202000903", true},    // iPod, format 0
      {"912", "000007000000", true},    // 经典音频, AMR
      {"814", "260000000000", true},    // the last format, the last resolution of RS1
      {"815", "000000000000", false},   // 电脑视频 has 15 formats
      {"800", "270000000000", false},   // RS1 has 27 items
      {"912", "000008000000", false},   // AB3 has 8 items
      {"912", "010000000000", false},   // a format without video has one resolution item
      {"1200", "000000000000", false},  // there are 11 categories
      {"99", "000000000000", false},    // category -1
      {"-100", "000000000000", false},
      {"abc", "000000000000", false},
      {"800", "0003100209", false},     // pairs missing
      {"800", "00031002090x", false},
  };
  // Each case gets its own model, so one code pair is checked alone.
  for (const TCase& c : cases) {
    TJobTableModel jobs;
    TJob job = Job("/in/a.avi", "a.avi");
    job.Cells[colFormatChoice] = c.Code;
    job.Cells[colParamChoice] = c.Params;
    jobs.AddJob(job);
    const std::optional<TJobChoices> choices = JobChoices(jobs, 0);
    EXPECT_EQ(choices.has_value(), c.Known) << c.Code << " " << c.Params;
  }

  // A code pair that decodes, but whose positions are out of range for its format, gives no
  // choices.
  TJobTableModel jobs;
  TJob job = Job("/in/a.avi", "a.avi");
  job.Cells[colFormatChoice] = "912";
  job.Cells[colParamChoice] = "010203040506";
  jobs.AddJob(job);
  EXPECT_FALSE(JobChoices(jobs, 0)) << "positions beyond the lists of a format without video";
  // SetCell changes the row in place. JobChoices reads the new codes: "1103" traces to category 10
  // and format 3.
  jobs.SetCell(0, colFormatChoice, "1103");
  jobs.SetCell(0, colParamChoice, "010203040502");
  // The six pairs of "010203040502" map in box order: resolution, video bitrate, audio bitrate,
  // aspect mode, frame rate, sample rate.
  const std::optional<TJobChoices> choices = JobChoices(jobs, 0);
  ASSERT_TRUE(choices);
  EXPECT_EQ(choices->Category, 10);
  EXPECT_EQ(choices->Format, 3);
  EXPECT_EQ(choices->Params[pbResolution], 1);
  EXPECT_EQ(choices->Params[pbVideoBitrate], 2);
  EXPECT_EQ(choices->Params[pbAudioBitrate], 3);
  EXPECT_EQ(choices->Params[pbAspectMode], 4);
  EXPECT_EQ(choices->Params[pbFrameRate], 5);
  EXPECT_EQ(choices->Params[pbSampleRate], 2);
}

// Collects one column's text from every row, top to bottom, for comparing whole columns at once.
QStringList Column(const TJobTableModel& AJobs, int AColumn) {
  QStringList texts;
  for (int row = 0; row < AJobs.rowCount(); ++row) texts << AJobs.Cell(row, AColumn);
  return texts;
}

// RemoveJobRow lowers each task number above the removed row's number by one, whatever the row
// order. With {"3", "1", "2"}, removing task 1 leaves 3 and 2, which become 2 and 1.
TEST(JobEditingTest, RemovingARowLowersTheLaterTaskNumbers) {
  struct TCase {
    QStringList TaskNos;
    int Row;
    QStringList InputsAfter, TaskNosAfter;
  };
  const TCase cases[] = {
      {{"1", "2", "3"}, 1, {"a", "c"}, {"1", "2"}},
      {{"1", "2", "3"}, 0, {"b", "c"}, {"1", "2"}},
      {{"1", "2", "3"}, 2, {"a", "b"}, {"1", "2"}},
      {{"3", "1", "2"}, 1, {"a", "c"}, {"2", "1"}},  // after moves
      {{"1"}, 0, {}, {}},
  };
  for (const TCase& c : cases) {
    TJobTableModel jobs;
    // Inputs are the letters a, b, c in row order, so InputsAfter shows which rows stayed.
    for (int i = 0; i < c.TaskNos.size(); ++i) jobs.AddJob(Job(QString(QChar('a' + i)), "x.avi", c.TaskNos[i]));
    QString error;
    EXPECT_TRUE(RemoveJobRow(jobs, c.Row, error)) << c.TaskNos.join(',').toStdString();
    EXPECT_EQ(Column(jobs, colInputFile), c.InputsAfter);
    EXPECT_EQ(Column(jobs, colTaskNo), c.TaskNosAfter);
  }

  // The row to remove has the task number "x". The removal fails with the integer parse message,
  // and the table keeps both rows.
  TJobTableModel jobs;
  jobs.AddJobs({Job("a", "a.avi", "1"), Job("b", "b.avi", "x")});
  QString error;
  EXPECT_FALSE(RemoveJobRow(jobs, 1, error));
  EXPECT_EQ(error, "'x' is not a valid integer value");
  EXPECT_EQ(jobs.rowCount(), 2) << "nothing removed";
}

// WriteBoxChoice writes the box's position into its pair of the choice code and the value from the
// box's text into that box's column. For example, "1600 kbps" becomes "1600000" and "12.2 kbps"
// becomes "12200". Index 0 writes "" for resolution and "-1000" for video bitrate.
TEST(JobEditingTest, ABoxsChoiceGoesIntoTheRow) {
  struct TCase {
    TPresetBox Box;
    int Index;
    QString Text;
    QString Code;
    int Column;
    QString Value;
  };
  const TCase cases[] = {
      {pbResolution, 11, "640*480", "110000000000", colFrameSize, "640*480"},
      {pbResolution, 0, "保持原分辨率", "000000000000", colFrameSize, ""},
      {pbVideoBitrate, 5, "1600 kbps", "000500000000", colVideoBitrate, "1600000"},
      {pbVideoBitrate, 0, "无视频", "000000000000", colVideoBitrate, "-1000"},
      {pbAudioBitrate, 7, "12.2 kbps", "000007000000", colAudioBitrate, "12200"},
      {pbAspectMode, 3, "宽屏视频37:20模式", "000000030000", colAspectRatio, "37:20"},
      {pbFrameRate, 10, "29.97", "000000001000", colFrameRate, "29.97"},
      {pbSampleRate, 5, "48000", "000000000005", colSampleRate, "48000"},
  };
  // Each column starts as "old", so the check shows the value was overwritten and not merely left
  // as it was.
  for (const TCase& c : cases) {
    TJobTableModel jobs;
    TJob job = Job("/in/a.avi", "a.avi");
    job.Cells[c.Column] = "old";
    jobs.AddJob(job);
    TVideoGroup group;
    QString error;
    EXPECT_TRUE(WriteBoxChoice(jobs, 0, c.Box, c.Index, c.Text, group, error)) << c.Text;
    EXPECT_EQ(jobs.Cell(0, colParamChoice), c.Code) << c.Text;
    EXPECT_EQ(jobs.Cell(0, c.Column), c.Value) << c.Text;
  }

  // A video bitrate text that gives no number makes the write fail with an error. The pair "04" is
  // already in the choice code by then, while the bitrate column and the group's bitrate keep
  // 816000.
  TJobTableModel jobs;
  TJob job = Job("/in/a.avi", "a.avi");
  job.Cells[colVideoBitrate] = "816000";
  jobs.AddJob(job);
  TVideoGroup group;
  group.Video_VideoBitrate = 816000;
  QString error;
  EXPECT_FALSE(WriteBoxChoice(jobs, 0, pbVideoBitrate, 4, "many kbps", group, error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_EQ(jobs.Cell(0, colParamChoice), "000400000000") << "the pair is written first";
  EXPECT_EQ(jobs.Cell(0, colVideoBitrate), "816000");
  EXPECT_EQ(group.Video_VideoBitrate, 816000);
}

}  // namespace
