// The preset editor's catalogue: its tables (counts, rules, literal samples and
// how they differ from the main window's), its format lists, the six boxes it
// fills and what its OK road (the parameter write, then the six boxes) leaves
// in the Video_ group.
#include "PresetEditorCatalogue.h"
#include "TestSupport.h"

#include <climits>
#include <map>
#include <set>
#include <string>

namespace {

// Builds the QString from the view's data and its explicit size, so the view need not end in a
// terminator and no character is cut short.
QString Q(std::string_view AText) { return QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size())); }

// Throws instead of returning null, so an absent code fails the test with a message naming that
// code rather than dereferencing a null pointer.
const TParamRow& Row(int ACode) {
  const TParamRow* row = PresetEditor::FindParamRow(ACode);
  if (!row) throw std::runtime_error("no row for " + std::to_string(ACode));
  return *row;
}

// Throws for an absent code, like Row, so callers can use the reference directly.
const TTitledFormat& Format(int ACode) {
  const TTitledFormat* format = PresetEditor::FindFormat(ACode);
  if (!format) throw std::runtime_error("no format " + std::to_string(ACode));
  return *format;
}

// Throws for an unknown list id; FiftyListsOfTheirCounts checks the lookup itself, so the throw
// only guards the other tests.
const TChoiceList& List(std::string_view AId) {
  const TChoiceList* list = PresetEditor::FindChoiceList(AId);
  if (!list) throw std::runtime_error("no list " + std::string(AId));
  return *list;
}

// The codes the two lists can produce: category sizes in list order.
std::set<int> AllCodes() {
  // The sizes sum to 109, and each code is 100 times the one-based category plus the index; for
  // example category 8 index 2 gives 902 and category 11 index 3 gives 1203.
  const int sizes[PresetEditor::CategoryCount] = {15, 13, 10, 14, 6, 5, 14, 5, 10, 8, 5, 4};
  std::set<int> codes;
  for (int category = 0; category < PresetEditor::CategoryCount; ++category)
    for (int index = 0; index < sizes[category]; ++index) codes.insert(100 * (category + 1) + index);
  return codes;
}

// All thirteen codes of category 1 (200 to 212) plus 708, 1202 and 1203, sixteen in all; the
// no-video tests compare against exactly this set.
const std::set<int> NoVideoCodes = {200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 708, 1202, 1203};
// The three rows that the shape test treats as disc rows: each writes ".mpg", PAL and no extension
// field.
const std::set<int> DiscCodes = {111, 112, 113};

// A row's cells in field order, "–" for a cell that is not written.
QStringList Cells(const TParamRow& ARow) {
  // "–" marks an optional cell with no value; a cell that holds "" stays an empty string, so
  // "written as empty" and "not written" compare as different.
  const auto text = [](const TTextCell& ACell) { return ACell ? Q(*ACell) : QStringLiteral("–"); };
  // Numbers go through QString::number, so a bit rate of 816000 becomes "816000" and an unset one
  // becomes "–".
  const auto number = [](const TNumberCell& ACell) { return ACell ? QString::number(*ACell) : QStringLiteral("–"); };
  return {text(ARow.FileExt),       text(ARow.VideoCodec),      text(ARow.VideoTag),
          number(ARow.VideoBitrate), text(ARow.FrameRate),      text(ARow.FrameSize),
          text(ARow.FrameAspectRatio), text(ARow.VideoFilters), text(ARow.AudioCodec),
          text(ARow.AudioChannels), text(ARow.AudioSampleRate), number(ARow.AudioBitrate),
          text(ARow.AudioVolume),   text(ARow.FileFormat),      text(ARow.TargetType),
          text(ARow.NormType),      text(ARow.CopyTimestamp),
          ARow.DisableVideo ? (*ARow.DisableVideo ? QStringLiteral("True") : QStringLiteral("False"))
                            : QStringLiteral("–")};
}

// The video fields a row without video never writes.
bool WritesAVideoField(const TParamRow& ARow) {
  // A field counts once it holds a value, even an empty string, so "" in any of these seven makes
  // the result true.
  return ARow.VideoCodec || ARow.VideoTag || ARow.VideoBitrate || ARow.FrameRate || ARow.FrameSize ||
         ARow.FrameAspectRatio || ARow.VideoFilters;
}

// The default text of each box of a fill, indexed by TPresetBox.
TPresetTexts Shown(const std::vector<TPresetBoxFill>& ABoxes) { return DefaultPresetTexts(ABoxes); }

}  // namespace

// ---------------------------------------------------------------------------
// Tables

TEST(PresetEditorCatalogueTest, TwelveCategoriesWhosePositionIsTheirGroup) {
  // Position i must carry FormatGroup i for all twelve, and FindCategory rejects both 12 and -1,
  // so only 0 to 11 resolve.
  const auto categories = PresetEditor::Categories();
  ASSERT_EQ(categories.size(), 12u);
  for (int position = 0; position < 12; ++position) EXPECT_EQ(categories[position].FormatGroup, position);
  EXPECT_EQ(Q(categories[0].Caption), "常用视频");
  EXPECT_EQ(Q(categories[4].Caption), "iPhone视频");
  EXPECT_EQ(Q(categories[8].Caption), "XboX视频");
  EXPECT_EQ(Q(categories[11].Caption), "Flash视频");
  EXPECT_EQ(PresetEditor::FindCategory(12), nullptr);
  EXPECT_EQ(PresetEditor::FindCategory(-1), nullptr);
}

TEST(PresetEditorCatalogueTest, EveryTableHoldsExactlyTheCodesOfTheLists) {
  // The three tables must each cover the 109 generated codes exactly, with no extras and none
  // missing.
  const std::set<int> codes = AllCodes();
  ASSERT_EQ(codes.size(), 109u);
  std::set<int> formats, rows, choices;
  for (const TTitledFormat& format : PresetEditor::Formats()) formats.insert(format.Key);
  for (const TParamRow& row : PresetEditor::ParameterTable()) rows.insert(row.Key);
  for (const TPresetChoice& entry : PresetEditor::PresetChoiceTable()) choices.insert(entry.Key);
  EXPECT_EQ(formats, codes);
  EXPECT_EQ(rows, codes);
  EXPECT_EQ(choices, codes);
  EXPECT_EQ(PresetEditor::Formats().size(), 109u);
  // Apart from 0 and -1, each probe sits just outside a category's range: 99 before 100, then 115,
  // 213, 506, 714 and 1204 after the last codes 114, 212, 505, 713 and 1203.
  for (int code : {0, 99, 115, 213, 506, 714, 1204, -1}) {
    EXPECT_EQ(PresetEditor::FindFormat(code), nullptr) << code;
    EXPECT_EQ(PresetEditor::FindParamRow(code), nullptr) << code;
    EXPECT_EQ(PresetEditor::FindPresetChoice(code), nullptr) << code;
  }
}

// Comparing the whole QString catches trailing spaces (202, 211), doubled spaces (700 to 703) and
// stray or doubled parentheses (303, 702) as written.
TEST(PresetEditorCatalogueTest, TitlesAndCaptionsKeepEveryCharacter) {
  struct TCase {
    int Code;
    QString Title, Caption;
  };
  const TCase cases[] = {
      {100, "AVI - 音频视频交错格式(*.avi)", "AVI最常用的视频格式,语音和影像同步组合在一起的文件格式"},
      {105, "MKV - Matroska视频格式(*.mkv)", "Matroska是一种新的多媒体封装格式 ，有超清晰的画面，和完美的音质"},
      {202, "WAV - 波形音频格式(*.wav) ", "WAV为微软公司开发的波形声音文件格式"},
      {211, "ALAC-Apple Lossless无损音频格式(*.alac) ",
       "ALAC是流行的Apple Lossless无损音频格,ALAC是一种无损压缩音频技术,具有完美的CD音质"},
      {303, "高清MPEG-4视频格式(*.mp4)", "高清MPEG-4视频格式)"},
      {700, "3GPP -  第三代合作项目-3GP视频+AMR音频(*.3gp)", "第三代合作伙伴项目3GPP制定的多媒体格式，手机视频格式.(AMR音频)"},
      {701, "3GPP -  第三代合作项目-3GP视频+AAC音频(*.3gp)", "第三代合作伙伴项目3GPP制定的多媒体格式，手机视频格式.(AAC音频)"},
      {702, "3GPP2 -  第三代合作项目2-3G2视频+AMR音频(*.3g2))",
       "第三代合作伙伴项目2-3GPP2制定的多媒体格式，手机视频格式.(AMR音频)"},
      {703, "3GPP2 -  第三代合作项目2-3G2视频+AAC音频(*.3g2)",
       "第三代合作伙伴项目2-3GPP2制定的多媒体格式，手机视频格式.(AAC音频)"},
      {907, "Xbox360 MCE 高清晰AVI视频(*.avi)", "为Xbox360优化的AVI视频预置方案.(高清晰)."},
      {1203, "SWF动画视频FLASH动画音频格式(*.swf)", "最常用的FLASH动画视频预置方案，动画格式为SWF文件(音频格式)"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Q(Format(c.Code).Title), c.Title) << c.Code;
    EXPECT_EQ(Q(Format(c.Code).Caption), c.Caption) << c.Code;
  }
}

TEST(PresetEditorCatalogueTest, RepeatedTitlesAreSeparateFormats) {
  // Keys carry the category (Key / 100), so equal texts only count as shared within one category;
  // byBoth is keyed by category and caption alone.
  std::map<std::pair<int, std::string_view>, std::vector<int>> byTitle, byBoth;
  for (const TTitledFormat& format : PresetEditor::Formats()) {
    byTitle[{format.Key / 100, format.Title}].push_back(format.Key);
    byBoth[{format.Key / 100, format.Caption}].push_back(format.Key);
  }
  std::set<std::vector<int>> sharedTitles, sharedCaptions;
  // Only groups with two or more codes are kept, and each is stored as its list of codes in table
  // order.
  for (const auto& [title, codes] : byTitle)
    if (codes.size() > 1) sharedTitles.insert(codes);
  for (const auto& [caption, codes] : byBoth)
    if (codes.size() > 1) sharedCaptions.insert(codes);
  EXPECT_EQ(sharedTitles, (std::set<std::vector<int>>{{300, 301}, {710, 713}, {901, 902}, {907, 908, 909}, {1003, 1004}}));
  // 901/902 and 1003/1004 share both title and caption, while 300/301, 710/713 and 907 to 909
  // share only the title.
  EXPECT_EQ(sharedCaptions, (std::set<std::vector<int>>{{901, 902}, {1003, 1004}}));
}

TEST(PresetEditorCatalogueTest, TitlesAreTheMainCaptionsButForEight) {
  std::set<int> differ;
  for (const TTitledFormat& format : PresetEditor::Formats()) {
    // Every editor format must also have a main-window caption, or the assertion stops the loop.
    const TFormatCaption* main = FindFormatCaption(format.Key);
    ASSERT_NE(main, nullptr) << format.Key;
    if (main->Caption != format.Title) differ.insert(format.Key);
  }
  EXPECT_EQ(differ, (std::set<int>{202, 211, 500, 502, 503, 504, 505, 702}));
  // For 202 the only difference is the title's trailing space, and for 702 it is the extra closing
  // parenthesis.
  EXPECT_EQ(Q(FindFormatCaption(202)->Caption) + " ", Q(Format(202).Title));
  EXPECT_EQ(Q(FindFormatCaption(211)->Caption), "MP4-MP4音频格式(*.m4a)");
  EXPECT_EQ(Q(FindFormatCaption(702)->Caption) + ")", Q(Format(702).Title));
}

TEST(PresetEditorCatalogueTest, ImageIndexesFollowTheirCategorysPattern) {
  // Takes a zero-based category (Key / 100 - 1) and the index within it; for example 603 is
  // category 5, index 3, giving 20 + 3 % 2 = 21.
  const auto expected = [](int ACategory, int AIndex) {
    switch (ACategory) {
      case 0:
      case 1: return AIndex;
      case 2:
      // In categories 2 and 3 only the first format gets 20 and every later one gets 21.
      case 3: return AIndex == 0 ? 20 : 21;
      case 4:
      case 5: return 20 + AIndex % 2;
      case 6: {
        const int first[] = {20, 20, 21, 21, 20, 21, 20};
        // Category 6 uses the fixed pattern for its first seven formats and 21 for the rest; for
        // example 708 has index 8 and gets 21.
        return AIndex < 7 ? first[AIndex] : 21;
      }
      case 8:
      // For categories 8 and 9, indexes 0 to 4 run from 22 to 26 and later ones fall back to 21;
      // for example 908 gets 21.
      case 9: return AIndex < 5 ? 22 + AIndex : 21;
      // The default branch runs 22 upward with no cap, so 1203 (category 11, index 3) gets 25.
      default: return 22 + AIndex;  // 7, 10, 11
    }
  };
  for (const TTitledFormat& format : PresetEditor::Formats())
    EXPECT_EQ(format.ImageIndex, expected(format.Key / 100 - 1, format.Key % 100)) << format.Key;
}

TEST(PresetEditorCatalogueTest, CellsAreValuesEmptyOrNotWritten) {
  //        FileExt VCodec  Tag   VBit     FRate  FSize  Aspect Filter ACodec  Ch   SRate  ABit   Vol  Fmt Target Norm Copy NoVideo
  const std::map<int, QStringList> rows = {
      {100, {".avi", "mpeg4", "XVID", "816000", "25", "", "", "", "libmp3lame", "2", "44100", "128000", "256", "", "", "",
             "", "–"}},
      {111, {"–", "", "", "-1000", "", "", "", "–", "", "", "", "-1000", "256", "", "dvd", "PAL", "–", "–"}},
      {114, {"–", "rv20", "–", "–", "–", "320*240", "–", "–", "–", "–", "–", "–", "–", "", "", "", "", "–"}},
      {206, {".rm", "–", "–", "–", "–", "–", "–", "–", "", "2", "48000", "128000", "256", "", "", "", "", "True"}},
      {211, {".alac", "–", "–", "–", "–", "–", "–", "–", "alac", "2", "48000", "128000", "256", "", "", "", "", "True"}},
      {305, {".asf", "msmpeg4", "–", "1600000", "25", "1280*720", "", "", "wmav2", "2", "48000", "128000", "256", "", "",
             "", "", "–"}},
      {306, {".asf", "wmv2", "", "1600000", "25", "1280*720", "", "", "wmav2", "2", "48000", "128000", "256", "", "", "",
             "", "–"}},
      {403, {".mp4", "libxvid", "", "768000", "25", "640*480", "", "", "libfaac", "2", "48000", "128000", "256", "", "–",
             "", "", "–"}},
      {408, {".mp4", "libxvid", "", "7680000", "25", "640*480", "", "", "libfaac", "2", "48000", "128000", "256", "", "",
             "", "", "–"}},
      {1202, {"–", "–", "–", "–", "–", "–", "–", "–", "libmp3lame", "2", "22050", "128000", "256", "", "", "", "", "True"}},
  };
  // Each sampled row must match all eighteen cells in field order, which pins down the written
  // versus unwritten pattern as well as the values.
  for (const auto& [code, cells] : rows) EXPECT_EQ(Cells(Row(code)), cells) << code;
  // OutputExt is held apart from the FileExt cell; for 206, 211 and 306 the two differ, and 114
  // and 1202 have an output extension but no FileExt cell.
  EXPECT_EQ(Q(Row(206).OutputExt), ".ra");
  EXPECT_EQ(Q(Row(211).OutputExt), ".m4a");
  EXPECT_EQ(Q(Row(306).OutputExt), ".wmv");
  EXPECT_EQ(Q(Row(114).OutputExt), ".rm");
  EXPECT_EQ(Q(Row(1202).OutputExt), ".flv");
}

TEST(PresetEditorCatalogueTest, RowsComeInFourShapes) {
  // Rows split into the no-video codes, the disc codes, code 114 on its own and the remaining
  // video rows; 109 - 16 - 3 - 1 leaves the 89 counted here.
  int videoRows = 0;
  for (const TParamRow& row : PresetEditor::ParameterTable()) {
    const int code = row.Key;
    if (NoVideoCodes.count(code)) {
      EXPECT_EQ(row.DisableVideo, true) << code;
      EXPECT_FALSE(WritesAVideoField(row)) << code;
      EXPECT_TRUE(row.AudioCodec && row.AudioChannels && row.AudioSampleRate && row.AudioBitrate) << code;
      EXPECT_EQ(row.AudioVolume, "256") << code;
      // Every no-video row writes a FileExt except 1202 and 1203.
      EXPECT_EQ(row.FileExt.has_value(), code != 1202 && code != 1203) << code;
    } else if (DiscCodes.count(code)) {
      EXPECT_EQ(row.OutputExt, ".mpg") << code;
      EXPECT_EQ(row.NormType, "PAL") << code;
      EXPECT_FALSE(row.FileExt || row.VideoFilters || row.CopyTimestamp || row.DisableVideo) << code;
    } else if (code != 114) {
      ++videoRows;
      // The ten value fields (305 keeps its tag), the extension field and the
      // cleared ones; "no video" only through the write's own reset.
      EXPECT_TRUE(row.VideoCodec && row.VideoBitrate && row.FrameRate && row.FrameSize && row.FrameAspectRatio &&
                  row.AudioCodec && row.AudioChannels && row.AudioSampleRate && row.AudioBitrate)
          << code;
      EXPECT_EQ(row.VideoTag.has_value(), code != 305) << code;
      // A video row's extension field equals its output extension, except 306, which writes ".asf"
      // as the field while its output is ".wmv".
      EXPECT_EQ(row.FileExt, code == 306 ? std::string_view(".asf") : row.OutputExt) << code;
      EXPECT_EQ(row.VideoFilters, "") << code;
      EXPECT_EQ(row.AudioVolume, "256") << code;
      EXPECT_EQ(row.FileFormat, "") << code;
      // TargetType is left unwritten only for 403 to 406; every other video row writes it as "".
      EXPECT_EQ(row.TargetType, code >= 403 && code <= 406 ? TTextCell() : TTextCell("")) << code;
      EXPECT_EQ(row.NormType, "") << code;
      EXPECT_EQ(row.CopyTimestamp, "") << code;
      EXPECT_FALSE(row.DisableVideo) << code;
    }
    // Holds across all four shapes, because this check sits outside the branches.
    EXPECT_TRUE(row.AudioSetting.empty()) << code;
  }
  EXPECT_EQ(videoRows, 89);
}

TEST(PresetEditorCatalogueTest, TenRowsCarryOtherValuesThanTheMainCatalogue) {
  // Compared where both rows write a field (the main window resets first, so its
  // rows leave out what the reset gives).
  std::set<int> differ;
  for (const TParamRow& row : PresetEditor::ParameterTable()) {
    // Looks up the main window's row through the free FindParamRow, which differs from
    // PresetEditor::FindParamRow; a missing main row aborts the test.
    const TParamRow* main = FindParamRow(row.Key);
    ASSERT_NE(main, nullptr) << row.Key;
    const QStringList ours = Cells(row), theirs = Cells(*main);
    // The output extension is compared whatever the cells hold, while the other cells are compared
    // only where both sides have a value.
    bool same = row.OutputExt == main->OutputExt;
    for (qsizetype i = 0; i < ours.size(); ++i)
      if (ours[i] != "–" && theirs[i] != "–" && ours[i] != theirs[i]) same = false;
    if (!same) differ.insert(row.Key);
  }
  EXPECT_EQ(differ, (std::set<int>{211, 500, 501, 502, 503, 504, 505, 700, 702, 704}));
  EXPECT_EQ(Row(700).VideoCodec, "h263");
  EXPECT_EQ(Row(700).AudioCodec, "libamr_nb");
  EXPECT_EQ(Row(700).AudioBitrate, 12000);
  EXPECT_EQ(Row(702).OutputExt, ".3gp");
  EXPECT_EQ(Row(504).VideoCodec, "mpeg4");
  // MPEG program streams carry MP2, as in the main catalogue.
  for (int code : {307, 308}) {
    EXPECT_EQ(Row(code).AudioCodec, "mp2") << code;
    EXPECT_EQ(FindParamRow(code)->AudioCodec, "mp2") << code;
  }
  for (const TParamRow& row : PresetEditor::ParameterTable()) {
    // A scan over the whole table: no row with an MPEG program-stream output (".mpg" or ".vob")
    // may carry libfaac.
    if (row.OutputExt == ".mpg" || row.OutputExt == ".vob") {
      EXPECT_NE(row.AudioCodec, "libfaac") << row.Key;
    }
  }
}

TEST(PresetEditorCatalogueTest, FiftyListsOfTheirCounts) {
  const std::map<std::string_view, size_t> counts = {
      {"R1", 28}, {"R2", 11}, {"R3", 1},   {"R4", 11}, {"R5", 7},   {"R6", 12}, {"R7", 13}, {"R8", 5},  {"R9", 13},
      {"R10", 8}, {"R11", 9}, {"R12", 3},  {"R13", 16}, {"R14", 4}, {"R15", 11}, {"R16", 12}, {"R17", 5}, {"R18", 2},
      {"R19", 19}, {"V1", 8}, {"V2", 9},   {"V3", 9},  {"V4", 15},  {"V5", 9},  {"V6", 1},  {"V7", 8},  {"V8", 9},
      {"V9", 7},  {"V10", 17}, {"F1", 12}, {"F2", 7},  {"F3", 1},   {"F4", 4},  {"F5", 10}, {"F6", 3},  {"F7", 8},
      {"A1", 17}, {"A2", 6},  {"A3", 8},   {"A4", 5},  {"A5", 8},   {"A6", 9},  {"S1", 6},  {"S2", 1},  {"S3", 4},
      {"S4", 7},  {"S5", 3},  {"M1", 5},   {"M2", 2},  {"M3", 1}};
  // Exactly fifty lists must exist before the counts are matched, and each list found by id must
  // be the very object in the table, not an equal copy.
  ASSERT_EQ(PresetEditor::ChoiceLists().size(), 50u);
  std::map<std::string_view, size_t> counted;
  for (const TChoiceList& list : PresetEditor::ChoiceLists()) {
    counted[list.Id] = list.Items.size();
    EXPECT_EQ(PresetEditor::FindChoiceList(list.Id), &list);
  }
  EXPECT_EQ(counted, counts);
  // Lookup needs an exact id: "R20" is out of range and "RS1", a main-window id, is not an editor
  // id.
  EXPECT_EQ(PresetEditor::FindChoiceList("R20"), nullptr);
  EXPECT_EQ(PresetEditor::FindChoiceList("RS1"), nullptr);

  // Texts as they stand: a doubled "1920*1200" in three lists and nowhere else.
  std::set<std::string_view> doubled;
  // A list counts as doubled when removing duplicate texts shrinks it, so any repeated item
  // anywhere in the list would be caught.
  for (const TChoiceList& list : PresetEditor::ChoiceLists())
    if (std::set<std::string_view>(list.Items.begin(), list.Items.end()).size() != list.Items.size())
      doubled.insert(list.Id);
  EXPECT_EQ(doubled, (std::set<std::string_view>{"R1", "R4", "R13"}));
  for (std::string_view id : {"R1", "R4", "R13"}) {
    const auto items = List(id).Items;
    // adjacent_find returns the first of two equal neighbours, so this also requires the two
    // "1920*1200" entries to sit side by side.
    const auto at = std::adjacent_find(items.begin(), items.end());
    ASSERT_NE(at, items.end()) << id;
    EXPECT_EQ(*at, "1920*1200") << id;
  }
  for (const TChoiceList& list : PresetEditor::ChoiceLists())
    if (list.Id.starts_with("R") && list.Items.front() == "128*96") {
      EXPECT_EQ(list.Items[1], "176*144") << list.Id;
      EXPECT_EQ(list.Items[2], "160*120") << list.Id;
    }
  // Both spellings exist: F1 uses "23.97" and F5 uses "23.98".
  EXPECT_EQ(List("F1").Items[7], "23.97");
  EXPECT_EQ(List("F5").Items[5], "23.98");
  for (std::string_view id : {"A5", "A6"}) {
    const auto items = List(id).Items;
    // Both A5 and A6 must contain "116 kbps" between "112 kbps" and "128 kbps".
    const auto at = std::find(items.begin(), items.end(), "116 kbps");
    ASSERT_NE(at, items.end()) << id;
    EXPECT_EQ(at[-1], "112 kbps") << id;
    EXPECT_EQ(at[1], "128 kbps") << id;
  }
}

TEST(PresetEditorCatalogueTest, FortySevenListsAreTheMainWindowsItemForItem) {
  // Such a list names the main window's array itself, under its own label.
  std::set<std::string_view> shared, own;
  std::map<std::string_view, std::string_view> counterpart;
  // Indexed by the position of a list id's first letter in letters; for example "A3" gives index 3
  // and so the main prefix "AB".
  const char* mainPrefix[] = {"RS", "VB", "FR", "AB", "SR", "AM"};
  const std::string_view letters = "RVFASM";
  for (const TChoiceList& list : PresetEditor::ChoiceLists()) {
    const TChoiceList* same = nullptr;
    for (const TChoiceList& main : ChoiceLists())
      if (main.Items.data() == list.Items.data() && main.Items.size() == list.Items.size()) same = &main;
    if (!same) {
      own.insert(list.Id);
      continue;
    }
    shared.insert(list.Id);
    counterpart[list.Id] = same->Id;
    EXPECT_TRUE(same->Id.starts_with(mainPrefix[letters.find(list.Id[0])])) << list.Id << " " << same->Id;
  }
  EXPECT_EQ(shared.size(), 47u);
  // Exactly the three lists with the doubled "1920*1200" have their own storage.
  EXPECT_EQ(own, (std::set<std::string_view>{"R1", "R4", "R13"}));
  const std::map<std::string_view, std::string_view> samples = {
      {"R2", "RS2"},  {"R7", "RS8"},  {"R8", "RS11"}, {"R12", "RS15"}, {"R14", "RS17"}, {"R16", "RS10"},
      {"R19", "RS21"}, {"V1", "VB1"}, {"V9", "VB14"}, {"V10", "VB15"}, {"F7", "FR7"},  {"M3", "AM3"}};
  for (const auto& [ours, theirs] : samples) EXPECT_EQ(counterpart[ours], theirs) << ours;
  // The editor's own lists are main lists with the second "1920*1200" added.
  const std::map<std::string_view, std::string_view> ownLike = {{"R1", "RS1"}, {"R4", "RS4"}, {"R13", "RS16"}};
  for (const auto& [ours, theirs] : ownLike) {
    // Builds a copy of the items so that erase can drop the first of the two adjacent "1920*1200"
    // entries before comparing with the main list.
    std::vector<std::string_view> items(List(ours).Items.begin(), List(ours).Items.end());
    items.erase(std::adjacent_find(items.begin(), items.end()));
    const auto main = FindChoiceList(theirs)->Items;
    EXPECT_EQ(items, std::vector<std::string_view>(main.begin(), main.end())) << ours;
  }
}

// Box position b must use a list whose id starts with letters[b], so box 0 takes an R list, box 1
// a V list and so on up to box 5 with an M list.
TEST(PresetEditorCatalogueTest, EveryBoxPicksAListOfItsKindWithItsDefaultInside) {
  const std::string_view letters = "RVFASM";
  std::set<std::string_view> used;
  for (const TPresetChoice& entry : PresetEditor::PresetChoiceTable())
    for (int box = 0; box < PresetBoxCount; ++box) {
      const TChoicePick& pick = entry.Boxes[box];
      EXPECT_EQ(pick.List[0], letters[box]) << entry.Key << " " << pick.List;
      const TChoiceList* list = PresetEditor::FindChoiceList(pick.List);
      ASSERT_NE(list, nullptr) << entry.Key << " " << pick.List;
      EXPECT_GE(pick.Default, 0) << entry.Key;
      // The default has to be a valid index into the chosen list, which later code relies on when
      // it reads Items[Default].
      EXPECT_LT(pick.Default, static_cast<int>(list->Items.size())) << entry.Key << " " << pick.List;
      used.insert(pick.List);
    }
  // All fifty lists are picked by at least one box of at least one code.
  EXPECT_EQ(used.size(), 50u);
}

TEST(PresetEditorCatalogueTest, NoVideoOnExactlyTheSixteenCodes) {
  std::set<int> disabled, noVideoLists, noVideoRows;
  for (const TPresetChoice& entry : PresetEditor::PresetChoiceTable()) {
    const std::vector<TPresetBoxFill> boxes = PresetEditor::PresetBoxFills(entry.Key);
    ASSERT_EQ(boxes.size(), 6u) << entry.Key;
    // The resolution box's enabled state stands for the three other video boxes, which must match
    // it; the two audio boxes are enabled for every code.
    const bool off = !boxes[pbResolution].Enabled;
    for (TPresetBox box : {pbVideoBitrate, pbFrameRate, pbAspectMode}) EXPECT_EQ(!boxes[box].Enabled, off) << entry.Key;
    for (TPresetBox box : {pbAudioBitrate, pbSampleRate}) EXPECT_TRUE(boxes[box].Enabled) << entry.Key;
    if (off) disabled.insert(entry.Key);
    // The no-video lists R3, V6, F3 and M3 must be chosen together or not at all, for each code.
    const bool r3 = entry.Boxes[pbResolution].List == "R3", v6 = entry.Boxes[pbVideoBitrate].List == "V6",
               f3 = entry.Boxes[pbFrameRate].List == "F3", m3 = entry.Boxes[pbAspectMode].List == "M3";
    EXPECT_TRUE(r3 == v6 && v6 == f3 && f3 == m3) << entry.Key;
    if (r3) noVideoLists.insert(entry.Key);
    if (Row(entry.Key).DisableVideo == true) noVideoRows.insert(entry.Key);
  }
  // Three separate sources agree: disabled boxes, no-video lists and rows with DisableVideo true
  // all give the same sixteen codes.
  EXPECT_EQ(disabled, NoVideoCodes);
  EXPECT_EQ(noVideoLists, NoVideoCodes);
  EXPECT_EQ(noVideoRows, NoVideoCodes);
}

TEST(PresetEditorCatalogueTest, BoxesComparedWithTheMainCatalogue) {
  // What a box shows: its items, its default text, whether it is enabled.
  std::set<int> same, doubled1920, otherResolutionList, differ;
  int differingBoxes = 0;
  for (const TPresetChoice& entry : PresetEditor::PresetChoiceTable()) {
    const std::vector<TPresetBoxFill> ours = PresetEditor::PresetBoxFills(entry.Key),
                                      theirs = PresetBoxFills(entry.Key);
    ASSERT_EQ(ours.size(), 6u);
    ASSERT_EQ(theirs.size(), 6u);
    bool onlyDoubled = true, onlyResolution = true;
    int boxes = 0;
    for (int box = 0; box < PresetBoxCount; ++box) {
      const TPresetBoxFill &a = ours[box], &b = theirs[box];
      // Reading Items[Default] depends on the range check in
      // EveryBoxPicksAListOfItsKindWithItsDefaultInside.
      const QString shownA = a.Items[a.Default], shownB = b.Items[b.Default];
      if (a.Items == b.Items && shownA == shownB && a.Enabled == b.Enabled) continue;
      ++boxes;
      QStringList single = a.Items;
      // indexOf finds the first "1920*1200", so removing it leaves one copy, which then matches a
      // main list that lists it once.
      if (const qsizetype at = single.indexOf("1920*1200"); at >= 0) single.removeAt(at);
      // onlyDoubled stays true only if every differing box is the resolution box, its items equal
      // the main items once the extra entry is removed, and it shows the same default text.
      if (box != pbResolution || single != b.Items || shownA != shownB) onlyDoubled = false;
      // onlyResolution allows different resolution items as long as only that box differs and it
      // shows the same default text.
      if (box != pbResolution || shownA != shownB) onlyResolution = false;
    }
    // Groups are checked in this order, so a code lands in the first group that fits; 69 + 31 + 2
    // + 7 accounts for all 109.
    if (boxes == 0)
      same.insert(entry.Key);
    else if (onlyDoubled)
      doubled1920.insert(entry.Key);
    else if (onlyResolution)
      otherResolutionList.insert(entry.Key);
    else {
      differ.insert(entry.Key);
      differingBoxes += boxes;
    }
  }
  EXPECT_EQ(same.size(), 69u);
  EXPECT_EQ(doubled1920.size(), 31u);
  EXPECT_EQ(otherResolutionList, (std::set<int>{500, 501}));
  EXPECT_EQ(differ, (std::set<int>{502, 503, 504, 505, 700, 702, 704}));
  // Counts differing boxes only for the seven codes in the last group, 14 across them.
  EXPECT_EQ(differingBoxes, 14);
  for (int code : {500, 501}) {
    EXPECT_EQ(PresetEditor::FindPresetChoice(code)->Boxes[pbResolution].List, "R6") << code;
    EXPECT_EQ(FindPresetChoice(code)->Boxes[pbResolution].List, "RS7") << code;
  }
}

// ---------------------------------------------------------------------------
// Format lists and codes

TEST(PresetEditorCatalogueTest, CodesFromCategoryAndFormatPositions) {
  // The code is 100 times (category + 1) plus the format position.
  EXPECT_EQ(PresetEditor::PresetCode(0, 0), 100);
  EXPECT_EQ(PresetEditor::PresetCode(8, 2), 902);
  EXPECT_EQ(PresetEditor::PresetCode(11, 3), 1203);
  EXPECT_EQ(PresetEditor::PresetCode(0, -1), 99);  // no format selected
  EXPECT_EQ(PresetEditor::PresetCode(-1, 0), 0);   // no category selected
  EXPECT_EQ(PresetEditor::PresetCode(12, 0), 1300);  // positions are not checked
  // When the arithmetic would overflow int the result holds no value: INT_MAX as category, INT_MAX
  // added to 100, or 100 times (INT_MIN + 1) minus 1.
  EXPECT_FALSE(PresetEditor::PresetCode(INT_MAX, 0));
  EXPECT_FALSE(PresetEditor::PresetCode(0, INT_MAX));
  EXPECT_FALSE(PresetEditor::PresetCode(INT_MIN, -1));
}

TEST(PresetEditorCatalogueTest, FormatListOfEachCategory) {
  struct TCase {
    int Category;
    size_t Count;
    QString First, Last;
  };
  const TCase cases[] = {
      {0, 15, "AVI - 音频视频交错格式(*.avi)", "RM - REAL视频格式(*.rm)"},
      {1, 13, "MP3 - MPEG Layer-3音频格式(*.mp3)", "AMR-手机音频格式(*.amr)"},
      {2, 10, "高清AVI视频格式(*.avi)", "高清MKV视频格式(*.mkv)"},
      {3, 14, "iPod (320X240) 高清晰视频(*.mp4)", "iPod touch MPEG-4 (480X320)视频(*.mp4)"},
      {4, 6, "iPhone MPEG-4视频(*.mp4)", "iPhone MPEG-4视频(480X320)(*.mp4)"},
      {5, 5, "PSP MPEG-4视频(*.mp4)", "PSP Video MPEG-4视频480P(*.mp4)"},
      {6, 14, "3GPP -  第三代合作项目-3GP视频+AMR音频(*.3gp)", "各种手机常用的MP4视频(*.mp4)"},
      {7, 5, "Apple TV H264视频(320X240)(*.mp4)", "Apple TV MPEG-4高压缩视频480P(640X480)(*.mp4)"},
      {8, 10, "Xbox360 HD H.264视频(*.mp4)", "Xbox360 MCE 高清晰AVI视频(*.avi)"},
      {9, 8, "爱可视AV500/GMini402视频(*.avi)", "iRiver PMP-100视频(*.avi)"},
      {10, 5, "MP4机播放的MP4视频格式(*.mp4)", "MP4 H264编码视频(*.mp4)"},
      {11, 4, "FLV在线网络视频(*.flv)", "SWF动画视频FLASH动画音频格式(*.swf)"},
  };
  size_t total = 0;
  for (const TCase& c : cases) {
    // The items must match the table formats one by one, reached through PresetCode(category, i),
    // so the list order is the code order.
    const std::vector<TFormatItem> items = PresetEditor::FormatListItems(c.Category);
    ASSERT_EQ(items.size(), c.Count) << c.Category;
    EXPECT_EQ(items.front().Title, c.First) << c.Category;
    EXPECT_EQ(items.back().Title, c.Last) << c.Category;
    for (size_t i = 0; i < items.size(); ++i) {
      // Dereferencing the code is safe here because both positions are small.
      const TTitledFormat& format = Format(*PresetEditor::PresetCode(c.Category, static_cast<int>(i)));
      EXPECT_EQ(items[i].Title, Q(format.Title)) << format.Key;
      EXPECT_EQ(items[i].Caption, Q(format.Caption)) << format.Key;
      EXPECT_EQ(items[i].ImageIndex, format.ImageIndex) << format.Key;
    }
    total += items.size();
  }
  EXPECT_EQ(total, 109u);
  // Category 11 runs from image index 22 to 25, following the default branch of the image-index
  // pattern.
  EXPECT_EQ(PresetEditor::FormatListItems(11).front().ImageIndex, 22);
  EXPECT_EQ(PresetEditor::FormatListItems(11).back().ImageIndex, 25);
  // 901 and 902 look alike; the second position is 902.
  const std::vector<TFormatItem> xbox = PresetEditor::FormatListItems(8);
  EXPECT_EQ(xbox[1].Title, xbox[2].Title);
  EXPECT_EQ(xbox[1].Caption, xbox[2].Caption);
  EXPECT_EQ(PresetEditor::PresetCode(8, 2), 902);
  // A category outside 0 to 11 gives an empty list.
  EXPECT_TRUE(PresetEditor::FormatListItems(-1).empty());
  EXPECT_TRUE(PresetEditor::FormatListItems(12).empty());
}

// ---------------------------------------------------------------------------
// The six boxes

TEST(PresetEditorCatalogueTest, BoxesOfSampleFormats) {
  struct TCase {
    int Category, Format;
    TPresetTexts Shown;
    std::array<qsizetype, PresetBoxCount> Counts;
    bool Video;
  };
  // The six texts and counts follow box order: resolution, video bit rate, frame rate, audio bit
  // rate, sample rate, aspect mode; the positions give codes 100, 109, 200, 212, 502, 700, 1000
  // and 1202.
  const TCase cases[] = {
      {0, 0, {"保持原分辨率", "816 kbps", "25.00", "128 kbps", "44100", "保持原视频模式"}, {28, 8, 12, 17, 6, 5}, true},
      {0, 9, {"176*144", "128 kbps", "12", "12 kbps", "8000", "保持原视频模式"}, {11, 15, 7, 6, 1, 2}, true},
      {1, 0, {"该格式无视频", "无视频", "无视频", "128 kbps", "44100", "无视频"}, {1, 1, 1, 17, 6, 1}, false},
      {1, 12, {"该格式无视频", "无视频", "无视频", "7.4 kbps", "8000", "无视频"}, {1, 1, 1, 8, 1, 1}, false},
      {4, 2, {"720*406", "768 kbps", "25.00", "128 kbps", "48000", "宽屏视频16:9模式"}, {13, 9, 10, 5, 4, 5}, true},
      {6, 0, {"176*144", "128 kbps", "12", "12 kbps", "8000", "保持原视频模式"}, {11, 15, 7, 6, 1, 5}, true},
      {9, 0, {"480*272", "1000 kbps", "25.00", "128 kbps", "48000", "保持原视频模式"}, {5, 9, 10, 5, 4, 5}, true},
      {11, 2, {"该格式无视频", "无视频", "无视频", "128 kbps", "22050", "无视频"}, {1, 1, 1, 17, 3, 1}, false},
  };
  for (const TCase& c : cases) {
    TVideoGroup group;
    // Starting from true shows that filling the boxes clears Video_DisableVideo for every sampled
    // format.
    group.Video_DisableVideo = true;
    const std::vector<TPresetBoxFill> boxes = PresetEditor::FillPresetBoxes(group, c.Category, c.Format);
    const int code = *PresetEditor::PresetCode(c.Category, c.Format);
    ASSERT_EQ(boxes.size(), 6u) << code;
    EXPECT_FALSE(group.Video_DisableVideo) << code;  // also for a format without video
    EXPECT_EQ(Shown(boxes), c.Shown) << code;
    for (int box = 0; box < PresetBoxCount; ++box) {
      EXPECT_EQ(boxes[box].Box, box) << code;
      EXPECT_EQ(boxes[box].Items.size(), c.Counts[box]) << code << " " << box;
      const bool audio = box == pbAudioBitrate || box == pbSampleRate;
      // The two audio boxes are enabled for every format, and the four video boxes only when the
      // format has video.
      EXPECT_EQ(boxes[box].Enabled, audio || c.Video) << code << " " << box;
    }
  }
  // 109: eleven sizes from "112*96"; 212 and 700 offer only "8000".
  EXPECT_EQ(PresetEditor::PresetBoxFills(109)[pbResolution].Items.front(), "112*96");
  // Compared as a whole list, so the single entry "8000" is all the box offers.
  EXPECT_EQ(PresetEditor::PresetBoxFills(212)[pbSampleRate].Items, QStringList{"8000"});
  // 502 selects the last size of its list.
  EXPECT_EQ(PresetEditor::PresetBoxFills(502)[pbResolution].Items.back(), "720*406");
  // 101 differs from 100 by the bit rate list it offers.
  EXPECT_EQ(PresetEditor::PresetBoxFills(101)[pbVideoBitrate].Items.size(), 9);
  EXPECT_EQ(PresetEditor::PresetBoxFills(101)[pbVideoBitrate].Items[3], "768 kbps");
  EXPECT_EQ(PresetEditor::PresetBoxFills(101)[pbVideoBitrate].Default, 3);
}

TEST(PresetEditorCatalogueTest, ACodeWithoutAnEntryLeavesTheBoxesEmpty) {
  // The positions give codes 99, 0, 115 and 1300, which have no entry, and no code at all for
  // INT_MAX; each gives an empty fill.
  for (const auto& [category, format] : std::vector<std::pair<int, int>>{{0, -1}, {-1, 0}, {0, 15}, {12, 0}, {0, INT_MAX}}) {
    TVideoGroup group;
    group.Video_DisableVideo = true;
    EXPECT_TRUE(PresetEditor::FillPresetBoxes(group, category, format).empty()) << category << " " << format;
    // Video_DisableVideo is cleared even when no boxes are produced.
    EXPECT_FALSE(group.Video_DisableVideo) << category << " " << format;
  }
}

// ---------------------------------------------------------------------------
// The OK road: the parameter write (Button5), then the six boxes (Button13)

namespace {

// The editor's state that the OK road reads: the two list positions and the
// six boxes' texts, as choosing a category and a format leaves them.
struct TEditorChoice {
  int Category = 0;
  int Format = 0;
  // Indexed by TPresetBox; Choose takes these from each box's default, and tests overwrite single
  // entries to stand for user edits.
  TPresetTexts Boxes;
};

TEditorChoice Choose(TVideoGroup& AGroup, int ACategory, int AFormat) {
  // Filling the boxes also changes the group (it clears Video_DisableVideo) before the default
  // texts are taken.
  return {ACategory, AFormat, DefaultPresetTexts(PresetEditor::FillPresetBoxes(AGroup, ACategory, AFormat))};
}

bool Ok(TVideoGroup& AGroup, const TEditorChoice& AChoice, const TOutputNaming& ANaming, QString* AError = nullptr) {
  // The parameter write comes first so that the box texts written afterwards replace table values;
  // for example the frame rate ends up "25.00" from the box, not the table's "25".
  PresetEditor::WriteOutputParameters(AGroup, AChoice.Category, AChoice.Format, ANaming);
  QString error;
  // Only the box step can fail; the write has no result, and the error text is passed out only
  // when a pointer is given.
  const bool ok = ApplyPresetTexts(AGroup, AChoice.Boxes, error);
  if (AError) *AError = error;
  return ok;
}

class PresetEditorOkTest : public testing::Test {
protected:
  TTempDir FDir;
  // The output folder sits inside the fixture's temporary directory, so each test starts with an
  // empty folder of its own.
  QString FOut = QString::fromStdString(FDir.Path().string()) + "/out";

  // create_directory returns false if the folder already exists, so the assertion also requires
  // that it is new.
  void SetUp() override { ASSERT_TRUE(std::filesystem::create_directory(FDir.Path() / "out")); }

  // A group as the main window leaves it, with the file being added.
  TVideoGroup Group(const QString& AInput) const {
    TVideoGroup group;
    group.Video_AddFileName = AInput;
    // A value the editor never writes, set so that full group comparisons show it survives.
    group.All_Trant_Number = 1234;
    return group;
  }
  TOutputNaming Naming(bool AOverwrite = false, const QStringList& AHeld = {}) const {
    // The folder, the overwrite flag and the names held by other jobs, in that order.
    return {FOut, AOverwrite, AHeld};
  }
  // The output name of OK on a format, its boxes on their defaults.
  QString OutputName(int ACategory, int AFormat, const QString& AInput, bool AOverwrite = false) const {
    TVideoGroup group = Group(AInput);
    const TEditorChoice choice = Choose(group, ACategory, AFormat);
    // The EXPECT records a failed OK without stopping, so the name is still returned for the
    // caller's comparison.
    EXPECT_TRUE(Ok(group, choice, Naming(AOverwrite)));
    return group.Video_OutPutFileName;
  }
};

}  // namespace

TEST_F(PresetEditorOkTest, TheFirstFormatWithItsDefaults) {
  TVideoGroup group = Group("/clips/holiday.mkv");
  ASSERT_TRUE(Ok(group, Choose(group, 0, 0), Naming()));
  TVideoGroup expected;
  expected.Video_AddFileName = "/clips/holiday.mkv";
  expected.All_Trant_Number = 1234;  // not the editor's
  // The whole-group comparison leaves every field not listed at its TVideoGroup default, which
  // shows exactly what this row and its boxes write.
  expected.Video_OutPutFileName = FOut + "/holiday.avi";
  expected.Video_FileExt = ".avi";
  expected.Video_VideoCodec = "mpeg4";
  expected.Video_VideoTag = "XVID";
  expected.Video_VideoBitrate = 816000;
  expected.Video_FrameRate = "25.00";  // the box's text, not the table's "25"
  expected.Video_AudioCodec = "libmp3lame";
  expected.Video_AudioChannels = "2";
  expected.Video_AudioSampleRate = "44100";
  expected.Video_AudioBitrate = 128000;
  expected.Video_AudioVolume = "256";
  EXPECT_EQ(group, expected);
}

TEST_F(PresetEditorOkTest, OutputNames) {
  // These files exist before the names are built, so collisions are seen on disk.
  WriteFile(FOut + "/taken.avi", "x");
  WriteFile(FOut + "/twice.avi", "x");
  WriteFile(FOut + "/twice_1.avi", "x");
  struct TCase {
    const char* What;
    int Category, Format;
    QString Input;
    bool Overwrite;
    QString Expected;
  };
  // Taken names get "_1", then "_2" once "_1" exists too, while overwrite keeps "twice.avi" even
  // though it exists; only the last extension is replaced, so "a\b:c.part1.mkv" keeps ".part1".
  const TCase cases[] = {
      {"free", 0, 0, "/clips/holiday.mkv", false, "/holiday.avi"},
      {"taken", 0, 0, "/clips/taken.mkv", false, "/taken_1.avi"},
      {"taken twice", 0, 0, "/clips/twice.mkv", false, "/twice_2.avi"},
      {"overwrite", 0, 0, "/clips/twice.mkv", true, "/twice.avi"},
      {"no extension", 0, 0, "/clips/holiday", false, "/holiday.avi"},
      {"backslash and colon are name characters", 0, 0, "/clips/a\\b:c.part1.mkv", false, "/a\\b:c.part1.avi"},
      {"no file being added", 1, 12, "", false, "/.amr"},
      {"901", 8, 1, "/clips/game.avi", false, "/game.mpeg"},
      {"902", 8, 2, "/clips/game.avi", false, "/game.mpg"},
      {"206", 1, 6, "/clips/song.wav", false, "/song.ra"},
      {"211", 1, 11, "/clips/song.wav", false, "/song.m4a"},
      {"306", 2, 6, "/clips/film.avi", false, "/film.wmv"},
      {"702", 6, 2, "/clips/film.avi", false, "/film.3gp"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(OutputName(c.Category, c.Format, c.Input, c.Overwrite), FOut + c.Expected) << c.What;

  WriteFile(FOut + "/.amr", "x");
  // The empty base name follows the same rule: once "/.amr" exists the next name is "/_1.amr".
  EXPECT_EQ(OutputName(1, 12, ""), FOut + "/_1.amr");
}

TEST_F(PresetEditorOkTest, NamesHeldByJobsAreTaken) {
  TVideoGroup group = Group("/clips/holiday.mkv");
  const TEditorChoice choice = Choose(group, 0, 0);
  // A name held by a job counts as taken even with overwrite on, so "holiday_1.avi" is chosen.
  ASSERT_TRUE(Ok(group, choice, Naming(true, {FOut + "/holiday.avi"})));
  EXPECT_EQ(group.Video_OutPutFileName, FOut + "/holiday_1.avi");
  // The file being added is held as well.
  group = Group(FOut + "/holiday.avi");
  // With overwrite on and no held names, the input file itself, which is the target name, still
  // forces "_1".
  ASSERT_TRUE(Ok(group, choice, Naming(true)));
  EXPECT_EQ(group.Video_OutPutFileName, FOut + "/holiday_1.avi");
}

TEST_F(PresetEditorOkTest, TwoExtensionsOfOneFormat) {
  struct TCase {
    int Category, Format;
    QString Name, FileExt;
  };
  // The output name takes OutputExt while Video_FileExt takes the row's FileExt, so one format
  // leaves two extensions.
  const TCase cases[] = {{1, 6, "/song.ra", ".rm"}, {1, 11, "/song.m4a", ".alac"}, {2, 6, "/song.wmv", ".asf"}};
  for (const TCase& c : cases) {
    TVideoGroup group = Group("/clips/song.flac");
    ASSERT_TRUE(Ok(group, Choose(group, c.Category, c.Format), Naming()));
    EXPECT_EQ(group.Video_OutPutFileName, FOut + c.Name);
    EXPECT_EQ(group.Video_FileExt, c.FileExt) << c.Name;
  }
}

TEST_F(PresetEditorOkTest, AFormatWithoutVideoAfterAVideoFormat) {
  TVideoGroup group = Group("/clips/holiday.mkv");
  ASSERT_TRUE(Ok(group, Choose(group, 0, 0), Naming()));
  ASSERT_TRUE(Ok(group, Choose(group, 1, 0), Naming()));
  EXPECT_EQ(group.Video_VideoCodec, "mpeg4");  // the row writes no video field
  EXPECT_EQ(group.Video_VideoTag, "XVID");
  // The no-video boxes write empty texts and -1000 for the video bit rate, not the previous
  // format's values.
  EXPECT_EQ(group.Video_FrameSize, "");        // "该格式无视频"
  EXPECT_EQ(group.Video_FrameRate, "");        // "无视频"
  EXPECT_EQ(group.Video_VideoBitrate, -1000);  // "无视频"
  EXPECT_EQ(group.Video_FrameAspectRatio, "");
  EXPECT_TRUE(group.Video_DisableVideo);
  // The previous ".avi" in Video_FileExt is replaced because every no-video row except 1202 and
  // 1203 writes the field.
  EXPECT_EQ(group.Video_FileExt, ".mp3");
  EXPECT_EQ(group.Video_AudioCodec, "libmp3lame");
  EXPECT_EQ(group.Video_AudioSampleRate, "44100");  // the box, not the table's 48000
  EXPECT_EQ(group.Video_OutPutFileName, FOut + "/holiday.mp3");
  // A video format afterwards has video again.
  ASSERT_TRUE(Ok(group, Choose(group, 0, 1), Naming()));
  // The video row clears Video_DisableVideo again, so the earlier true does not carry over.
  EXPECT_FALSE(group.Video_DisableVideo);
}

TEST_F(PresetEditorOkTest, TheDvdFormatKeepsTheExtensionField) {
  TVideoGroup group = Group("/clips/holiday.mkv");
  ASSERT_TRUE(Ok(group, Choose(group, 0, 0), Naming()));
  // Code 111 does not write FileExt, so the ".avi" left by code 100 stays while the output name
  // takes ".mpg".
  ASSERT_TRUE(Ok(group, Choose(group, 0, 11), Naming()));
  EXPECT_EQ(group.Video_FileExt, ".avi");
  EXPECT_EQ(group.Video_OutPutFileName, FOut + "/holiday.mpg");
  // Frame size, bit rate and frame rate come from the boxes; the table row writes "", -1000 and
  // "".
  EXPECT_EQ(group.Video_FrameSize, "704*480");
  EXPECT_EQ(group.Video_VideoBitrate, 1200000);
  EXPECT_EQ(group.Video_FrameRate, "29.97");
  EXPECT_EQ(group.Video_TargetType, "dvd");
  EXPECT_EQ(group.Video_NormType, "PAL");
  // The disc row writes empty codecs, so the previous mpeg4 and libmp3lame are cleared.
  EXPECT_EQ(group.Video_VideoCodec, "");
  EXPECT_EQ(group.Video_AudioCodec, "");
}

TEST_F(PresetEditorOkTest, EditedBoxes) {
  struct TCase {
    QString AudioRate;
    int Expected;
  };
  // Code 212's audio bit rate text is read as kbps times 1000, with its decimals kept; for example
  // "12.2 kbps" gives 12200.
  for (const TCase& c : {TCase{"4.75 kbps", 4750}, TCase{"12.2 kbps", 12200}, TCase{"7.95 kbps", 7950}}) {
    TVideoGroup group = Group("/clips/voice.wav");
    TEditorChoice choice = Choose(group, 1, 12);
    choice.Boxes[pbAudioBitrate] = c.AudioRate;
    ASSERT_TRUE(Ok(group, choice, Naming())) << c.AudioRate;
    EXPECT_EQ(group.Video_AudioBitrate, c.Expected) << c.AudioRate;
  }
  TVideoGroup group = Group("/clips/film.mkv");
  TEditorChoice choice = Choose(group, 0, 0);
  choice.Boxes[pbResolution] = "640*480";
  // "2000 kbps" becomes 2000000, and the aspect mode text becomes its bare ratio "16:9".
  choice.Boxes[pbVideoBitrate] = "2000 kbps";
  choice.Boxes[pbAspectMode] = "宽屏视频16:9模式";
  choice.Boxes[pbSampleRate] = "22050";
  ASSERT_TRUE(Ok(group, choice, Naming()));
  EXPECT_EQ(group.Video_FrameSize, "640*480");
  EXPECT_EQ(group.Video_VideoBitrate, 2000000);
  EXPECT_EQ(group.Video_FrameAspectRatio, "16:9");
  EXPECT_EQ(group.Video_AudioSampleRate, "22050");
}

TEST_F(PresetEditorOkTest, ABadBoxEntryStopsTheBoxesThere) {
  TVideoGroup group = Group("/clips/film.mkv");
  TEditorChoice choice = Choose(group, 0, 0);
  choice.Boxes[pbResolution] = "640*480";
  choice.Boxes[pbVideoBitrate] = "fast";
  QString error;
  EXPECT_FALSE(Ok(group, choice, Naming(), &error));
  // Only the presence of an error text is checked, not its wording.
  EXPECT_FALSE(error.isEmpty());
  // The parameter write and the boxes before the bad one are done; after it, the
  // table's values stay.
  EXPECT_EQ(group.Video_OutPutFileName, FOut + "/film.avi");
  EXPECT_EQ(group.Video_FrameSize, "640*480");
  EXPECT_EQ(group.Video_FrameRate, "25.00");
  EXPECT_EQ(group.Video_VideoBitrate, 816000);
  EXPECT_EQ(group.Video_AudioSampleRate, "44100");
}

TEST_F(PresetEditorOkTest, NoFormatSelectedMovesThePreviousNameIntoTheFolder) {
  TVideoGroup group = Group("/clips/holiday.mkv");
  // The first OK writes the name into a different folder so the next call can show the name moving
  // into FOut.
  ASSERT_TRUE(Ok(group, Choose(group, 0, 0), {FDir.File("old"), false, {}}));
  ASSERT_EQ(group.Video_OutPutFileName, FDir.File("old") + "/holiday.avi");
  group.Video_DisableVideo = true;
  TVideoGroup expected = group;
  expected.Video_DisableVideo = false;
  expected.Video_OutPutFileName = FOut + "/holiday.avi";
  // Code 99 has no row: the write only rebuilds the name in the new folder and clears
  // Video_DisableVideo, leaving every other field as it was.
  PresetEditor::WriteOutputParameters(group, 0, -1, Naming());  // code 99
  EXPECT_EQ(group, expected);
  // Under the existing-name rule.
  WriteFile(FOut + "/holiday.avi", "x");
  PresetEditor::WriteOutputParameters(group, 0, -1, Naming());
  // The moved name follows the existing-name rule and becomes "holiday_1.avi" once the file
  // exists.
  EXPECT_EQ(group.Video_OutPutFileName, FOut + "/holiday_1.avi");
  // Before any row was written, the name is the folder and "/".
  TVideoGroup fresh = Group("/clips/holiday.mkv");
  PresetEditor::WriteOutputParameters(fresh, -1, 0, Naming());  // code 0
  // With no earlier name and no row for code 0, the name is just the folder followed by "/".
  EXPECT_EQ(fresh.Video_OutPutFileName, FOut + "/");
}

TEST_F(PresetEditorOkTest, TheRealVideoFormatWritesOnlyItsFields) {
  TVideoGroup group = Group("/clips/holiday.mkv");
  TEditorChoice first = Choose(group, 0, 0);
  first.Boxes[pbAspectMode] = "普通视频4:3模式";
  ASSERT_TRUE(Ok(group, first, Naming()));
  // Values set by hand in fields row 114 either leaves alone or clears, to show which of them the
  // write touches.
  group.Video_AudioVolume = "300";
  group.Video_VideoFilters = "hflip";
  group.Video_FileFormat = "avi";
  group.Video_TargetType = "vcd";
  group.Video_NormType = "PAL";
  group.Video_CopyTimestamp = "1";
  group.Video_DisableVideo = true;
  // Starting from a copy of the group means every field not changed below must keep its value,
  // including the "300" volume, "hflip", the ".avi" extension field and the 4:3 aspect ratio.
  TVideoGroup expected = group;
  expected.Video_OutPutFileName = FOut + "/holiday.rm";
  expected.Video_VideoCodec = "rv20";
  expected.Video_FrameSize = "320*240";
  expected.Video_FileFormat = "";
  expected.Video_TargetType = "";
  expected.Video_NormType = "";
  expected.Video_CopyTimestamp = "";
  expected.Video_DisableVideo = false;
  // Only the write runs, not the boxes, so the fields come from row 114 alone.
  PresetEditor::WriteOutputParameters(group, 0, 14, Naming());
  EXPECT_EQ(group, expected);
}

TEST_F(PresetEditorOkTest, TheResetAfterwardsKeepsTheFileBeingAdded) {
  TVideoGroup group = Group("/clips/holiday.mkv");
  ASSERT_TRUE(Ok(group, Choose(group, 1, 0), Naming()));
  // The reset runs after a full OK on a no-video format.
  ResetVideoGroup(group);
  TVideoGroup expected;
  expected.Video_AddFileName = "/clips/holiday.mkv";
  expected.All_Trant_Number = 1234;
  // All fields go back to TVideoGroup defaults except the file being added and All_Trant_Number.
  EXPECT_EQ(group, expected);
  // The defaults are not empty everywhere: the volume default is "256" and the video bit rate
  // default is -1.
  EXPECT_EQ(group.Video_AudioVolume, "256");
  EXPECT_EQ(group.Video_VideoBitrate, -1);
}
