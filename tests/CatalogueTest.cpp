// The catalogue's tables: the counts and rules they keep, literal samples, the
// lookups, the format list of each category and the caption's extension.
#include "AudioSettings.h"
#include "FormatCatalogue.h"
#include "TestSupport.h"

#include <map>
#include <set>
#include <string>

namespace {

// Builds the QString from the view's data and explicit length, so a view that is not
// null-terminated still converts in full; the tests compare catalogue text as QString against
// UTF-8 literals.
QString Q(std::string_view AText) { return QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size())); }

// Turns a missing row into an exception that names the key, so the field checks below can read the
// returned reference without testing for null first.
const TParamRow& Row(int AKey) {
  const TParamRow* row = FindParamRow(AKey);
  if (!row) throw std::runtime_error("no row for " + std::to_string(AKey));
  return *row;
}

// Same contract for choice lists: an unknown id throws with the id in the message, so the Items
// indexing below never goes through a null pointer.
const TChoiceList& List(std::string_view AId) {
  const TChoiceList* list = FindChoiceList(AId);
  if (!list) throw std::runtime_error("no list " + std::string(AId));
  return *list;
}

// Gathers the keys of the rows the predicate accepts into an ordered set without duplicates, so a
// kind can be compared whole against a literal set, as the audio check does.
std::set<int> Keys(std::span<const TParamRow> ARows, bool (*AKind)(const TParamRow&)) {
  std::set<int> keys;
  for (const TParamRow& row : ARows)
    if (AKind(row)) keys.insert(row.Key);
  return keys;
}

bool IsAudioOnly(const TParamRow& ARow) { return ARow.DisableVideo == true; }
// The target is tested for presence before it is dereferenced, so a row with no target and a row
// with an empty target both count as not a disc row.
bool IsDisc(const TParamRow& ARow) { return ARow.TargetType && !ARow.TargetType->empty(); }
// Every field written, no target and no norm, video on.
bool IsVideo(const TParamRow& ARow) {
  // All eleven output fields must be written, which keeps out the RealVideo row 114 that writes
  // only codec and frame size; the target and norm tests keep out disc rows, and DisableVideo
  // keeps out audio-only rows.
  return ARow.FileExt && ARow.VideoCodec && ARow.VideoTag && ARow.VideoBitrate && ARow.FrameRate && ARow.FrameSize &&
         ARow.FrameAspectRatio && ARow.AudioCodec && ARow.AudioChannels && ARow.AudioSampleRate && ARow.AudioBitrate &&
         ARow.TargetType == "" && ARow.NormType == "" && ARow.DisableVideo == false;
}

}  // namespace

TEST(CatalogueTest, CategoriesShowTheirGroups) {
  // With 11 categories and 28 groups, each pair below must map both ways, from category to group
  // and back.
  ASSERT_EQ(Categories().size(), 11u);
  // The groups are not in category order: category 0 shows group 7 and category 7 shows group 0.
  const std::map<int, int> groups = {{0, 7}, {1, 4},  {2, 3}, {3, 12}, {4, 15}, {5, 21},
                                     {6, 22}, {7, 0}, {8, 1}, {9, 2},  {10, 10}};
  for (const auto& [category, group] : groups) {
    EXPECT_EQ(CategoryGroup(category), group) << category;
    EXPECT_EQ(CategoryOfGroup(group), category) << group;
  }
  EXPECT_EQ(Q(Categories()[0].Caption), "APPLE视频");
  EXPECT_EQ(Q(Categories()[8].Caption), "经典音频");
  EXPECT_EQ(Q(Categories()[10].Caption), "MP4视频");
  // Outside categories 0 to 10 the group lookup gives an empty result rather than a group number.
  EXPECT_FALSE(CategoryGroup(-1));
  EXPECT_FALSE(CategoryGroup(11));
  EXPECT_EQ(FindCategory(11), nullptr);
  // 17 groups are shown by no category.
  int hidden = 0;
  // A negative result marks a group that no category shows; 28 groups less the 11 shown leaves 17.
  for (int group = 0; group < FormatGroupCount; ++group) hidden += CategoryOfGroup(group) < 0;
  EXPECT_EQ(hidden, 17);
}

TEST(CatalogueTest, GroupsHoldTheirFormatsUnderConsecutiveKeys) {
  // One size per group; the sizes add up to 288, the total checked below.
  const int sizes[FormatGroupCount] = {15, 13, 10, 14, 15, 5, 14, 5, 10, 8, 5, 4, 11, 11,
                                       7,  7,  7,  7,  7,  12, 6, 13, 13, 15, 16, 13, 12, 13};
  size_t total = 0;
  for (int group = 0; group < FormatGroupCount; ++group) {
    const auto formats = GroupFormats(group);
    ASSERT_EQ(formats.size(), static_cast<size_t>(sizes[group])) << group;
    // Keys run on without gaps inside a group: key 100 is group 0 index 0 and key 2812 is group 27
    // index 12, so every key here equals (group + 1) × 100 + index.
    for (size_t i = 0; i < formats.size(); ++i) EXPECT_EQ(formats[i].Key, FormatKeyOf(group, static_cast<int>(i)));
    total += formats.size();
  }
  EXPECT_EQ(total, 288u);
  EXPECT_EQ(FormatCaptions().size(), 288u);
  // Group numbers outside 0 to 27 give an empty span rather than failing.
  EXPECT_TRUE(GroupFormats(-1).empty());
  EXPECT_TRUE(GroupFormats(28).empty());
  EXPECT_EQ(FormatCaptions().front().Key, 100);
  EXPECT_EQ(FormatCaptions().back().Key, 2812);
}

TEST(CatalogueTest, CaptionsKeepTheirExactText) {
  EXPECT_EQ(Q(FindFormatCaption(700)->Caption), "3GPP -  第三代合作项目-3GP视频+AMR音频(*.3gp)");
  EXPECT_EQ(Q(FindFormatCaption(1302)->Caption), "iPad MPEG-4视频格式 XviD编码 (*.mp4)");
  EXPECT_EQ(Q(FindFormatCaption(800)->Caption), "Apple TV H264视频(320X240)(*.mp4)");
  EXPECT_EQ(Q(FindFormatCaption(2812)->Caption), "高清晰MPG格式视频(*.mpg)");
  // Repeated captions are still separate formats.
  for (const auto& [a, b] : std::vector<std::pair<int, int>>{{300, 301}, {901, 902}, {907, 909}, {1003, 1004}, {710, 713}})
    EXPECT_EQ(Q(FindFormatCaption(a)->Caption), Q(FindFormatCaption(b)->Caption)) << a << " " << b;
  // Group 3 holds 14 formats, keys 400 to 413, so 414 lies one past its end.
  EXPECT_EQ(FindFormatCaption(414), nullptr);
}

TEST(CatalogueTest, EveryKeyHasOneRowAndOneAssignment) {
  // The parameter table, the preset table and the caption list each have 288 entries, and the
  // loops check in both directions that they cover the same keys.
  ASSERT_EQ(ParameterTable().size(), 288u);
  ASSERT_EQ(PresetChoiceTable().size(), 288u);
  for (const TFormatCaption& format : FormatCaptions()) {
    EXPECT_NE(FindParamRow(format.Key), nullptr) << format.Key;
    EXPECT_NE(FindPresetChoice(format.Key), nullptr) << format.Key;
  }
  for (const TParamRow& row : ParameterTable()) EXPECT_NE(FindFormatCaption(row.Key), nullptr) << row.Key;
  for (const TPresetChoice& entry : PresetChoiceTable()) EXPECT_NE(FindFormatCaption(entry.Key), nullptr) << entry.Key;
  // Each key falls just outside a group: 99 is below group 0, 115 follows group 0's 15 keys 100 to
  // 114, 414 follows group 3, 2813 follows group 27, and -1 is negative.
  for (int key : {99, 115, 414, 2813, -1}) {
    EXPECT_EQ(FindParamRow(key), nullptr) << key;
    EXPECT_EQ(FindPresetChoice(key), nullptr) << key;
  }
}

TEST(CatalogueTest, RowsComeInFourKinds) {
  const auto rows = ParameterTable();
  // The four kinds account for every row: 252 video, 20 audio-only, 15 disc and the one RealVideo
  // row add up to 288.
  const std::set<int> video = Keys(rows, IsVideo), audio = Keys(rows, IsAudioOnly), disc = Keys(rows, IsDisc);
  EXPECT_EQ(video.size(), 252u);
  EXPECT_EQ(audio, (std::set<int>{200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 708, 1202, 1203,
                                  1505, 1506, 2515, 2612}));
  // Three disc targets with five keys each make the 15 disc rows; every one is PAL, has -1000 for
  // both bitrates, leaves FileExt empty and outputs .mpg.
  const std::map<std::string_view, std::set<int>> targets = {{"dvd", {111, 1408, 2210, 2310, 2412}},
                                                             {"svcd", {112, 1409, 2211, 2311, 2413}},
                                                             {"vcd", {113, 1410, 2212, 2312, 2414}}};
  EXPECT_EQ(disc.size(), 15u);
  for (const auto& [target, keys] : targets)
    for (int key : keys) {
      const TParamRow& row = Row(key);
      EXPECT_EQ(row.TargetType, target) << key;
      EXPECT_EQ(row.NormType, "PAL") << key;
      EXPECT_EQ(row.VideoBitrate, -1000) << key;
      EXPECT_EQ(row.AudioBitrate, -1000) << key;
      EXPECT_EQ(row.FileExt, "") << key;
      EXPECT_EQ(row.OutputExt, ".mpg") << key;
    }
  // Audio-only rows write no video field.
  for (int key : audio) {
    const TParamRow& row = Row(key);
    EXPECT_FALSE(row.VideoCodec || row.VideoTag || row.VideoBitrate || row.FrameRate || row.FrameSize ||
                 row.FrameAspectRatio)
        << key;
  }
  // The one row left is the RealVideo row, which writes two fields.
  const TParamRow& real = Row(114);
  // Row 114 must fit none of the three predicates, which is why it gets its own checks.
  EXPECT_FALSE(video.count(114) || audio.count(114) || disc.count(114));
  EXPECT_EQ(real.VideoCodec, "rv20");
  EXPECT_EQ(real.FrameSize, "320*240");
  EXPECT_EQ(real.OutputExt, ".rm");
  EXPECT_FALSE(real.FileExt || real.VideoBitrate || real.AudioCodec || real.AudioBitrate || real.DisableVideo);
  // Video rows write their output extension except 306.
  for (int key : video) EXPECT_EQ(Row(key).FileExt == Row(key).OutputExt, key != 306) << key;
}

TEST(CatalogueTest, AudioSettingsAreUsedAsOften) {
  // The counts add up to 272, so 16 of the 288 rows name no audio setting and are skipped by the
  // loop below.
  const std::map<std::string_view, int> uses = {
      {"A1", 48}, {"A2", 11}, {"A3", 21}, {"A4", 22},  {"A5", 4},  {"A6", 26},  {"A7", 9},  {"A8", 5},
      {"A9", 60}, {"A9-mp2", 10}, {"A10", 1}, {"A11", 1}, {"A12", 1}, {"A13", 2}, {"A14", 6}, {"A15", 7},
      {"A16", 3}, {"A17", 1}, {"A18", 2}, {"A19", 1}, {"A20", 1}, {"A21", 2}, {"A22", 2}, {"A23", 1},
      {"A24", 20}, {"A25", 2}, {"A26", 2}, {"A27", 1}};
  std::map<std::string_view, int> counted;
  for (const TParamRow& row : ParameterTable()) {
    // A row without a setting is neither counted nor compared against a setting's cells.
    if (row.AudioSetting.empty()) continue;
    ++counted[row.AudioSetting];
    // The row's audio cells are its setting's.
    const TAudioSetting* setting = FindAudioSetting(row.AudioSetting);
    ASSERT_NE(setting, nullptr) << row.Key;
    EXPECT_EQ(row.AudioCodec, setting->AudioCodec) << row.Key;
    EXPECT_EQ(row.AudioChannels, setting->AudioChannels) << row.Key;
    EXPECT_EQ(row.AudioSampleRate, setting->AudioSampleRate) << row.Key;
    EXPECT_EQ(row.AudioBitrate, setting->AudioBitrate) << row.Key;
  }
  // Since every setting is listed with a count of at least one, equality here also proves that no
  // setting goes unused.
  EXPECT_EQ(counted, uses);
  // A1 to A27 plus A9-mp2 make the 28 settings.
  EXPECT_EQ(AudioSettings.size(), 28u);
  // MP2 replaces AAC exactly where an MPEG program stream would have to carry it.
  const TAudioSetting *a9 = FindAudioSetting("A9"), *mp2 = FindAudioSetting("A9-mp2");
  EXPECT_EQ(a9->AudioCodec, "libfaac");
  EXPECT_EQ(mp2->AudioCodec, "mp2");
  // std::tie compares channels, sample rate and bitrate as one tuple, so the two settings differ
  // only in codec.
  EXPECT_EQ(std::tie(a9->AudioChannels, a9->AudioSampleRate, a9->AudioBitrate),
            std::tie(mp2->AudioChannels, mp2->AudioSampleRate, mp2->AudioBitrate));
  for (const TParamRow& row : ParameterTable()) {
    // Only .mpg and .vob outputs count as program streams; rows with other settings are not
    // constrained by this loop.
    const bool programStream = row.OutputExt == ".mpg" || row.OutputExt == ".vob";
    if (row.AudioSetting == "A9-mp2") {
      EXPECT_TRUE(programStream) << row.Key;
    } else if (row.AudioSetting == "A9") {
      EXPECT_FALSE(programStream) << row.Key;
    }
  }
  EXPECT_EQ(FindAudioSetting("A28"), nullptr);
}

TEST(CatalogueTest, RowsThatDifferFromTheirNeighbours) {
  EXPECT_EQ(Row(402).FrameSize, "640*480");
  EXPECT_EQ(Row(408).VideoBitrate, 7680000);
  // Output and file extensions can differ, as in 206 and 306 below; the catalogue keeps both.
  EXPECT_EQ(Row(206).OutputExt, ".ra");
  EXPECT_EQ(Row(206).FileExt, ".rm");
  EXPECT_EQ(Row(306).OutputExt, ".wmv");
  EXPECT_EQ(Row(306).FileExt, ".asf");
  EXPECT_EQ(Row(909).VideoCodec, "msmpeg4v1");
  EXPECT_EQ(Row(409).VideoCodec, "libx264");
  EXPECT_EQ(Row(409).VideoBitrate, 1200000);
  EXPECT_EQ(Row(412).FrameSize, "320*240");
  EXPECT_EQ(Row(413).FrameSize, "480*320");
  EXPECT_EQ(Row(100).VideoTag, "XVID");
  // An audio-only row may write an empty file extension while its output extension is still set.
  EXPECT_EQ(Row(1202).FileExt, "");
}

TEST(CatalogueTest, CaptionAndRowExtensionAgreeButForFive) {
  std::map<int, std::pair<QString, QString>> differ;
  for (const TFormatCaption& format : FormatCaptions()) {
    // The caption's extension is compared with the row's OutputExt, not its FileExt, so rows with
    // an empty FileExt still take part.
    const QString caption = CaptionExtension(Q(format.Caption)), row = Q(Row(format.Key).OutputExt);
    if (caption != row) differ[format.Key] = {caption, row};
  }
  const std::map<int, std::pair<QString, QString>> expected = {{901, {".mpg", ".mpeg"}},
                                                               {906, {".wmv", ".avi"}},
                                                               {909, {".avi", ".mp4"}},
                                                               {2500, {".mp4", ".avi"}},
                                                               {2700, {".mp4", ".avi"}}};
  EXPECT_EQ(differ, expected);
}

TEST(CatalogueTest, ChoiceListsHoldDistinctTexts) {
  // The box prefixes add up to 30 + 33 + 8 + 6 + 6 + 3 = 86 lists.
  ASSERT_EQ(ChoiceLists().size(), 86u);
  const std::map<std::string, int> perBox = {{"RS", 30}, {"VB", 33}, {"FR", 8}, {"AB", 6}, {"SR", 6}, {"AM", 3}};
  std::map<std::string, int> counted;
  size_t texts = 0;
  for (const TChoiceList& list : ChoiceLists()) {
    // The first two characters of a list id name the box it belongs to.
    ++counted[std::string(list.Id.substr(0, 2))];
    texts += list.Items.size();
    std::set<std::string_view> seen(list.Items.begin(), list.Items.end());
    EXPECT_EQ(seen.size(), list.Items.size()) << list.Id;
    // The lookup must return the address of the element inside ChoiceLists, not a copy of it.
    EXPECT_EQ(FindChoiceList(list.Id), &list);
  }
  EXPECT_EQ(counted, perBox);
  EXPECT_EQ(texts, 901u);
  EXPECT_EQ(FindChoiceList("RS31"), nullptr);
  // The given order is kept, also where it is not ascending.
  EXPECT_EQ(List("RS5").Items[1], "176*144");
  EXPECT_EQ(List("RS5").Items[2], "160*120");
  EXPECT_EQ(List("RS9").Items[12], "720*406");
  EXPECT_EQ(List("RS9").Items[13], "704*480");
  EXPECT_EQ(List("FR1").Items[7], "23.97");
  EXPECT_EQ(List("FR5").Items[5], "23.98");
  EXPECT_EQ(List("AB3").Items.front(), "4.75 kbps");
  // RS3 holds a single entry, the one used by audio-only formats.
  EXPECT_EQ(List("RS3").Items.size(), 1u);
  EXPECT_EQ(List("RS3").Items[0], "该格式无视频");
}

TEST(CatalogueTest, AssignmentsPickListsOfTheirBoxWithDefaultsInside) {
  // The prefixes follow the box index order, so Boxes[pbResolution] must name an RS list, the next
  // box a VB list, and so on.
  const char* prefixes[PresetBoxCount] = {"RS", "VB", "FR", "AB", "SR", "AM"};
  std::map<std::string, int> combinations;
  int rs1 = 0;
  for (const TPresetChoice& entry : PresetChoiceTable()) {
    std::string combination;
    for (int box = 0; box < PresetBoxCount; ++box) {
      const TChoicePick& pick = entry.Boxes[box];
      EXPECT_TRUE(pick.List.starts_with(prefixes[box])) << entry.Key << " " << pick.List;
      const TChoiceList* list = FindChoiceList(pick.List);
      ASSERT_NE(list, nullptr) << entry.Key << " " << pick.List;
      EXPECT_GE(pick.Default, 0) << entry.Key;
      // Each default must be a valid index into its chosen list, from 0 to one less than the
      // number of items.
      EXPECT_LT(pick.Default, static_cast<int>(list->Items.size())) << entry.Key << " " << pick.List;
      // The six list:default pairs joined together form a string, so two entries with equal
      // strings have identical assignments in every box.
      combination += std::string(pick.List) + ":" + std::to_string(pick.Default) + " ";
    }
    ++combinations[combination];
    rs1 += entry.Boxes[pbResolution].List == "RS1";
  }
  EXPECT_EQ(combinations.size(), 154u);
  EXPECT_EQ(rs1, 143);
  // max_element keeps the first maximum in map order, so in a tie the lexicographically smallest
  // combination would win.
  const auto most = std::max_element(combinations.begin(), combinations.end(),
                                     [](const auto& A, const auto& B) { return A.second < B.second; });
  // This most common assignment is shared by 13 of the 288 formats.
  EXPECT_EQ(most->first, "RS1:0 VB1:3 FR1:9 AB1:10 SR5:1 AM1:0 ");
  EXPECT_EQ(most->second, 13);
}

TEST(CatalogueTest, AudioOnlyMeansRS3AndTheNoVideoListsAndNoVideo) {
  for (const TPresetChoice& entry : PresetChoiceTable()) {
    const bool rs3 = entry.Boxes[pbResolution].List == "RS3";
    const bool noVideoLists = entry.Boxes[pbVideoBitrate].List == "VB6" && entry.Boxes[pbFrameRate].List == "FR3" &&
                              entry.Boxes[pbAspectMode].List == "AM3";
    const bool usesNoVideoList = entry.Boxes[pbVideoBitrate].List == "VB6" || entry.Boxes[pbFrameRate].List == "FR3" ||
                                 entry.Boxes[pbAspectMode].List == "AM3";
    // Choosing RS3, choosing all three no-video lists and choosing any one of them must coincide,
    // so no entry can mix video and no-video lists.
    EXPECT_EQ(rs3, noVideoLists) << entry.Key;
    EXPECT_EQ(rs3, usesNoVideoList) << entry.Key;
    // The preset side and the parameter side must agree on which formats carry no video.
    EXPECT_EQ(rs3, IsAudioOnly(Row(entry.Key))) << entry.Key;
  }
}

TEST(CatalogueTest, FormatKeysFromCategoryAndIndex) {
  // Category 0 shows group 7, so its first format has key (7 + 1) × 100 + 0 = 800; category 9
  // shows group 2, giving 301 for index 1.
  EXPECT_EQ(FormatKey(0, 0), 800);
  EXPECT_EQ(FormatKey(9, 1), 301);
  EXPECT_EQ(FormatKey(7, 14), 114);
  EXPECT_EQ(FormatKey(0, -1), 799);  // no selection: a key without a row
  // Categories outside 0 to 10 give no key at all, unlike the out-of-range index above.
  EXPECT_FALSE(FormatKey(11, 0));
  EXPECT_FALSE(FormatKey(-1, 0));
  // 2812 splits back into group 27 and index 12, the inverse of the key formula.
  EXPECT_EQ(FormatGroupOfKey(2812), 27);
  EXPECT_EQ(FormatIndexOfKey(2812), 12);
}

TEST(CatalogueTest, FormatListOfEachCategory) {
  struct TCase {
    int Category;
    size_t Count;
    QString First, Last;
  };
  const TCase cases[] = {
      {0, 5, "Apple TV H264视频(320X240)(*.mp4)", "Apple TV MPEG-4高压缩视频480P(640X480)(*.mp4)"},
      {1, 15, "标准iPhone MPEG-4视频(*.mp4)", "iPhone 高清WMV视频(*.wmv)"},
      {2, 14, "iPod (320X240) 高清晰视频(*.mp4)", "iPod touch MPEG-4 (480X320)视频(*.mp4)"},
      {3, 11, "iPad标准视频格式(*.mp4)", "iPad 高清AVI视频(*.avi)"},
      {4, 7, "AVI标准视频(*.avi)", "高清的HD AVI视频(*.avi)"},
      {5, 13, "MTS转换为标准AVI视频(*.avi)", "MTS视频转换为VCD视频(*.mpg)"},
      {6, 13, "MOD视频转换为标准AVI视频(*.avi)", "MOD视频转换为VCD视频(*.mpg)"},
      {7, 15, "AVI - 音频视频交错格式(*.avi)", "RM - REAL视频格式(*.rm)"},
      {8, 13, "MP3 - MPEG Layer-3音频格式(*.mp3)", "AMR-手机音频格式(*.amr)"},
      {9, 10, "高清AVI视频格式(*.avi)", "高清MKV视频格式(*.mkv)"},
      {10, 5, "MP4机播放的MP4视频格式(*.mp4)", "MP4 H264编码视频(*.mp4)"},
  };
  for (const TCase& c : cases) {
    const std::vector<TFormatItem> items = FormatListItems(c.Category);
    ASSERT_EQ(items.size(), c.Count) << c.Category;
    EXPECT_EQ(items.front().Caption, c.First) << c.Category;
    EXPECT_EQ(items.back().Caption, c.Last) << c.Category;
    // Dereferencing is safe here because every case uses a category from 0 to 10.
    const auto group = GroupFormats(*CategoryGroup(c.Category));
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].Caption, Q(group[i].Caption)) << c.Category << " " << i;
      // Image indexes alternate 0, 1, 0, ... down each list; titles are left empty.
      EXPECT_EQ(items[i].ImageIndex, static_cast<int>(i % 2)) << c.Category << " " << i;
      EXPECT_TRUE(items[i].Title.isEmpty()) << c.Category << " " << i;
    }
  }
  // Keys 300 and 301 share a caption, not a key.
  const std::vector<TFormatItem> hd = FormatListItems(9);
  EXPECT_EQ(hd[0].Caption, hd[1].Caption);
  EXPECT_NE(FormatKey(9, 0), FormatKey(9, 1));
  EXPECT_TRUE(FormatListItems(-1).empty());
  EXPECT_TRUE(FormatListItems(11).empty());
}

TEST(CatalogueTest, CaptionExtension) {
  // A trailing space after the closing parenthesis is ignored. Without an opening marker,
  // everything before the ")" is returned ("abc)" gives "abc"), and an empty caption or a lone ")"
  // gives an empty string.
  const std::pair<QString, QString> cases[] = {
      {"AVI - 音频视频交错格式(*.avi)", ".avi"},
      {"苹果无损音频(*.alac) ", ".alac"},
      {"RM - REAL视频格式(*.rm)", ".rm"},
      {"RA - RealAudio音频格式(*.ra)", ".ra"},
      {"FLAC-音频格式(*.flac)", ".flac"},
      {"AIFF - 音频交换文件格式(*.aiff)", ".aiff"},
      {"高清MPEG视频(*.mpeg)", ".mpeg"},
      {"3GPP2 -  第三代合作项目2-3G2视频+AMR音频(*.3g2)", ".3g2"},
      {"abc)", "abc"},
      {")", ""},
      {"", ""},
  };
  for (const auto& [caption, ext] : cases) EXPECT_EQ(CaptionExtension(caption), ext) << caption;
}
