// The output parameter fill: the group it leaves, the output name of the file
// being added, and the texts of a job row's parameter columns.
#include "FormatCatalogue.h"
#include "OutputOptionsMapping.h"
#include "OutputParameters.h"
#include "TestSupport.h"

namespace {

QString Folder(const TTempDir& ADir) { return QString::fromStdString(ADir.Path().string()); }

// Builds a group from defaults with only the input file name set, then fills it for AKey. The
// default naming uses folder "/out", does not overwrite, and lists no names taken by other jobs.
TVideoGroup Filled(int AKey, const QString& AInput = "/in/clip.avi", const TOutputNaming& ANaming = {"/out", false, {}}) {
  TVideoGroup group;
  group.Video_AddFileName = AInput;
  FillOutputParametersForKey(group, AKey, ANaming);
  return group;
}

// The parameter columns a job row gets for the format AKey: the add road's
// record of the filled group, as texts.
QStringList RowTexts(int AKey) {
  TOutputOptions added;
  QString error;
  // EXPECT_TRUE, not ASSERT, so a failed conversion prints its error text and the columns are
  // still returned and compared.
  EXPECT_TRUE(VideoGroupToOutputOptions(Filled(AKey), added, error)) << error.toStdString();
  return AddRoadParamColumns(added);
}

}  // namespace

// Checks the 14 parameter-column texts of a job row for sample keys. Audio-only keys (200, 1202)
// give "True" in the twelfth text. Disc keys (111, 2414) carry -1 rates and name their target and
// norm in the last two texts.
TEST(OutputParametersTest, RowTextsOfEachKindOfRow) {
  struct TCase {
    int Key;
    QStringList Columns;  // 11 .. 24
  };
  const TCase cases[] = {
      {100, {"mpeg4", "libmp3lame", "2", "XVID", "", "", "816000", "25", "128000", "44100", "", "False", "", ""}},
      {109, {"mpeg4", "libfaac", "1", "", "", "176*144", "128000", "12", "12000", "8000", "4:3", "False", "", ""}},
      {200, {"", "libmp3lame", "2", "", "", "", "-1", "", "128000", "48000", "", "True", "", ""}},
      {1202, {"", "libmp3lame", "2", "", "", "", "-1", "", "128000", "22050", "", "True", "", ""}},
      // A disc's target gives its own rates: the row carries none.
      {111, {"", "", "-1", "", "", "", "-1", "", "-1", "-1", "", "False", "dvd", "PAL"}},
      {2414, {"", "", "-1", "", "", "", "-1", "", "-1", "-1", "", "False", "vcd", "PAL"}},
      {114, {"rv20", "", "-1", "", "", "320*240", "-1", "", "-1", "-1", "", "False", "", ""}},
      {306, {"wmv2", "wmav2", "2", "", "", "1280*720", "1600000", "25", "128000", "48000", "", "False", "", ""}},
      {307, {"", "mp2", "2", "", "", "1280*720", "1600000", "25", "128000", "48000", "", "False", "", ""}},
  };
  // Streaming the key names which format failed.
  for (const TCase& c : cases) EXPECT_EQ(RowTexts(c.Key), c.Columns) << c.Key;
}

// The fill first resets the group, so hand-set values from an earlier fill or edit do not survive.
// Only the input file name is kept, and the new key is recorded.
TEST(OutputParametersTest, FillStartsFromTheResetGroup) {
  TVideoGroup group = Filled(100);
  group.Video_AudioVolume = "100";
  group.Video_VideoFilters = "hflip";
  group.Video_FileFormat = "avi";
  group.Video_TimeStart = 5;
  // After key 100 the fields hold video values; key 200 clears them, sets volume to "256" and
  // TimeStart to -1, and turns video off.
  FillOutputParametersForKey(group, 200, {"/out", false, {}});
  EXPECT_EQ(group.Video_VideoCodec, "");
  EXPECT_EQ(group.Video_VideoTag, "");
  EXPECT_EQ(group.Video_VideoBitrate, -1);
  EXPECT_EQ(group.Video_FrameRate, "");
  EXPECT_EQ(group.Video_AudioVolume, "256");
  EXPECT_EQ(group.Video_VideoFilters, "");
  EXPECT_EQ(group.Video_FileFormat, "");
  EXPECT_EQ(group.Video_TimeStart, -1);
  EXPECT_TRUE(group.Video_DisableVideo);
  EXPECT_EQ(group.Video_AddFileName, "/in/clip.avi");
  EXPECT_EQ(group.All_Trant_Number, 200);
  // A video format after an audio-only one has video again.
  FillOutputParametersForKey(group, 101, {"/out", false, {}});
  EXPECT_FALSE(group.Video_DisableVideo);
  EXPECT_EQ(group.All_Trant_Number, 101);
}

// Key 414 has no parameter row. The group equals a reset group holding only the input name, the
// key and the folder with a trailing "/" as output name.
TEST(OutputParametersTest, AKeyWithoutARowLeavesTheResetGroupAndTheFolder) {
  TVideoGroup group = Filled(100);
  FillOutputParametersForKey(group, 414, {"/out", false, {}});
  TVideoGroup reset;
  reset.Video_AddFileName = group.Video_AddFileName;
  reset.All_Trant_Number = 414;
  reset.Video_OutPutFileName = "/out/";
  EXPECT_EQ(group, reset);

  // An unknown category gives key -1, but the output name is still the bare folder.
  FillOutputParameters(group, 11, 0, {"/out", false, {}});  // no such category
  EXPECT_EQ(group.All_Trant_Number, -1);
  EXPECT_EQ(group.Video_OutPutFileName, "/out/");
  EXPECT_EQ(group.Video_VideoCodec, "");
}

// The category and index pair (7, 1) yields exactly the group that key 101 yields, and (8, 12)
// yields key 212.
TEST(OutputParametersTest, CategoryAndIndexSelectTheFormat) {
  TVideoGroup group;
  group.Video_AddFileName = "/in/clip.avi";
  FillOutputParameters(group, 7, 1, {"/out", false, {}});
  EXPECT_EQ(group, Filled(101));
  // The second fill on the same group replaces the first; this format's extension ".amr" replaces
  // ".avi".
  FillOutputParameters(group, 8, 12, {"/out", false, {}});
  EXPECT_EQ(group.Video_AudioCodec, "libopencore_amrnb");
  EXPECT_EQ(group.Video_OutPutFileName, "/out/clip.amr");
  EXPECT_EQ(group.All_Trant_Number, 212);
}

TEST(OutputParametersTest, OutputNames) {
  TTempDir dir;
  const QString out = Folder(dir);
  // With clip.mp4 and clip_1.mp4 present, a non-overwriting name steps on to clip_2.mp4.
  WriteFile(out + "/clip.mp4", "x");
  WriteFile(out + "/clip_1.mp4", "x");
  struct TCase {
    const char* What;
    int Key;
    QString Input;
    TOutputNaming Naming;
    QString Expected;
  };
  // The second naming field lets an existing file's name be reused. The third lists paths of other
  // jobs, inputs and outputs alike, which stay taken even with overwrite on. The file being added
  // is also never reused. The folder is joined with "/" as given, so a trailing slash doubles it.
  const TCase cases[] = {
      {"last extension replaced", 101, "/video/clip.final.avi", {out, false, {}}, out + "/clip.final.mp4"},
      {"no extension", 200, "/video/clip", {out, false, {}}, out + "/clip.mp3"},
      {"two files present", 101, "/video/clip.avi", {out, false, {}}, out + "/clip_2.mp4"},
      {"overwrite", 101, "/video/clip.avi", {out, true, {}}, out + "/clip.mp4"},
      {"folder ends in /", 200, "/video/clip", {out + "/", false, {}}, out + "//clip.mp3"},
      {"another job's output", 200, "/video/clip", {out, true, {out + "/clip.mp3"}}, out + "/clip_1.mp3"},
      {"another job's input", 200, "/video/clip", {out, true, {"/v/a.avi", out + "/clip.mp3"}}, out + "/clip_1.mp3"},
      {"the file being added", 101, out + "/song.mp4", {out, true, {}}, out + "/song_1.mp4"},
      {"the row's extension, not the caption's", 2500, "/video/a.mkv", {out, false, {}}, out + "/a.avi"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Filled(c.Key, c.Input, c.Naming).Video_OutPutFileName, c.Expected) << c.What;
}

// Every parameter-table row names its output as the input's base name plus that row's OutputExt.
TEST(OutputParametersTest, EveryFormatNamesItsOutputWithItsExtension) {
  for (const TParamRow& row : ParameterTable()) {
    // OutputExt is read through its data pointer and explicit size, so no terminating zero is
    // needed.
    const QString ext = QString::fromUtf8(row.OutputExt.data(), static_cast<qsizetype>(row.OutputExt.size()));
    EXPECT_EQ(Filled(row.Key, "/in/clip.mov").Video_OutPutFileName, "/out/clip" + ext) << row.Key;
  }
}

TEST(OutputParametersTest, ARowWritesOnlyItsCells) {
  // A row of another table, which writes no reset: what it names changes, the rest stays.
  const TParamRow row{.Key = 1, .OutputExt = ".rm", .VideoCodec = "rv20", .AudioBitrate = 64000,
                      .AudioVolume = "256", .CopyTimestamp = "", .DisableVideo = false};
  TVideoGroup group = Filled(100);
  // These values differ from the row's, so the comparison shows the row overwrote them and left
  // every other field as key 100 filled it.
  group.Video_AudioVolume = "300";
  group.Video_CopyTimestamp = "1";
  group.Video_DisableVideo = true;
  TVideoGroup expected = group;
  expected.Video_VideoCodec = "rv20";
  expected.Video_AudioBitrate = 64000;
  expected.Video_AudioVolume = "256";
  expected.Video_CopyTimestamp = "";
  expected.Video_DisableVideo = false;
  ApplyParamRow(group, row);
  EXPECT_EQ(group, expected);
}

TEST(OutputParametersTest, ColumnsAsAList) {
  // Columns round-trip: list to struct to list gives the same ParamColumnCount texts and the same
  // struct.
  const TParamColumns columns = ParamColumnsFromList(RowTexts(100));
  const QStringList texts = ParamColumnsToList(columns);
  ASSERT_EQ(texts.size(), ParamColumnCount);
  EXPECT_EQ(texts, RowTexts(100));
  EXPECT_EQ(ParamColumnsFromList(texts), columns);
  // A shorter list fills the leading columns in order; the rest stay empty.
  EXPECT_EQ(ParamColumnsFromList({"libx264"}).VideoCodec, "libx264");
  EXPECT_EQ(ParamColumnsFromList({"libx264"}).NormType, "");
}
