// The six preset boxes of a format, and the rules that turn their texts into
// Video_ fields.
#include "FormatCatalogue.h"
#include "PresetChoices.h"
#include "TestSupport.h"

namespace {

// The short lists, item for item.
const QStringList FR1 = {"保持原帧速率", "10.00", "13.00", "15.00", "18.00", "20.00",
                         "23.00",       "23.97", "24.00", "25.00", "29.97", "30.00"};
// The short lists are compared item for item, so order and exact text matter.
const QStringList FR2 = {"1", "2", "3", "5", "10", "12", "15"};
const QStringList FR4 = {"保持原帧速率", "25.00", "29.97", "30.00"};
const QStringList FR5 = {"保持原帧速率", "10.00", "12.00", "15.00", "20.00", "23.98", "24.00", "25.00", "29.97", "30.00"};
const QStringList FR6 = {"15.00", "23.98", "29.97"};
const QStringList FR7 = {"1", "2", "3", "5", "10", "12", "15", "25"};
const QStringList FR8 = {"保持原帧速率", "23.98", "24.00", "25.00", "29.97", "30.00"};
const QStringList AB1 = {"16 kbps",  "24 kbps",  "32 kbps",  "40 kbps",  "48 kbps",  "56 kbps",
                         "64 kbps",  "80 kbps",  "96 kbps",  "112 kbps", "128 kbps", "144 kbps",
                         "160 kbps", "192 kbps", "224 kbps", "256 kbps", "320 kbps"};
const QStringList AB2 = {"5 kbps", "6 kbps", "7 kbps", "8 kbps", "10 kbps", "12 kbps"};
// AB3 holds the decimal audio rates; BoxTextsBecomeFields shows "4.75 kbps" becoming 4750.
const QStringList AB3 = {"4.75 kbps", "5.15 kbps", "5.9 kbps", "6.7 kbps", "7.4 kbps", "7.95 kbps", "10.2 kbps", "12.2 kbps"};
const QStringList AB4 = {"64 kbps", "96 kbps", "128 kbps", "160 kbps", "192 kbps"};
const QStringList AB5 = {"48 kbps", "56 kbps", "64 kbps", "80 kbps", "96 kbps", "112 kbps", "116 kbps", "128 kbps"};
const QStringList AB6 = {"32 kbps", "48 kbps", "56 kbps", "64 kbps", "80 kbps", "96 kbps", "112 kbps", "116 kbps", "128 kbps"};
const QStringList SR1 = {"11025", "16000", "22050", "32000", "44100", "48000"};
const QStringList SR2 = {"8000"};
const QStringList SR3 = {"22050", "32000", "44100", "48000"};
const QStringList SR4 = {"8000", "11025", "16000", "22050", "32000", "44100", "48000"};
const QStringList SR5 = {"11025", "22050", "44100"};
const QStringList SR6 = {"22050", "24000", "32000", "44100", "48000"};
// Each item after the first of an aspect list becomes its ratio; "普通视频4:3模式" gives "4:3".
const QStringList AM1 = {"保持原视频模式", "普通视频4:3模式", "宽屏视频16:9模式", "宽屏视频37:20模式", "宽屏视频47:20模式"};
const QStringList AM2 = {"保持原视频模式", "普通视频4:3模式"};
// NoVideoRS is the resolution box's only item for an audio-only format; NoVideo fills its other
// video boxes.
const QStringList NoVideoRS = {"该格式无视频"};
const QStringList NoVideo = {"无视频"};

// A long list by its size, first and last item.
struct TLongList {
  // Long lists are checked only by item count and by their first and last item.
  int Count;
  QString First, Last;
};

// An empty Items means the Long check applies instead. Default is the expected text at the fill's
// Default index.
struct TBox {
  TLongList Long;      // for resolution and video bit rate lists
  QStringList Items;   // for the others
  QString Default;
  bool Enabled;
};

// Needs exactly six fills in box order: fill i must report Box i.
void ExpectBoxes(int AKey, const std::array<TBox, PresetBoxCount>& AExpected) {
  const std::vector<TPresetBoxFill> boxes = PresetBoxFills(AKey);
  ASSERT_EQ(boxes.size(), 6u) << AKey;
  for (int i = 0; i < PresetBoxCount; ++i) {
    const TPresetBoxFill& box = boxes[i];
    const TBox& expected = AExpected[i];
    EXPECT_EQ(box.Box, i);
    if (expected.Items.isEmpty()) {
      EXPECT_EQ(box.Items.size(), expected.Long.Count) << AKey << " box " << i;
      // value() gives an empty QString when out of range, so an empty list fails the check instead
      // of crashing.
      EXPECT_EQ(box.Items.value(0), expected.Long.First) << AKey << " box " << i;
      EXPECT_EQ(box.Items.value(box.Items.size() - 1), expected.Long.Last) << AKey << " box " << i;
    } else {
      EXPECT_EQ(box.Items, expected.Items) << AKey << " box " << i;
    }
    // box.Default is an index into Items; an index outside the list reads as empty text and fails.
    EXPECT_EQ(box.Items.value(box.Default), expected.Default) << AKey << " box " << i;
    EXPECT_EQ(box.Enabled, expected.Enabled) << AKey << " box " << i;
  }
}

// RS lists are resolutions and VB lists video bit rates; RS1 has 27 items from the keep-original
// text to "2560*1600".
const TLongList RS1 = {27, "保持原分辨率", "2560*1600"};
const TLongList RS2 = {11, "112*96", "320*240"};
const TLongList RS4 = {10, "保持原分辨率", "2560*1600"};
const TLongList RS5 = {7, "128*96", "640*480"};
const TLongList RS11 = {5, "320*240", "720*480"};
const TLongList RS12 = {13, "112*96", "480*360"};
const TLongList RS22 = {14, "保持原分辨率", "2560*1600"};
const TLongList RS25 = {28, "保持原分辨率", "2560*1600"};
const TLongList RS26 = {18, "保持原分辨率", "3840*2160"};
const TLongList VB1 = {8, "128 kbps", "2000 kbps"};
const TLongList VB4 = {15, "8 kbps", "384 kbps"};
const TLongList VB7 = {8, "816 kbps", "4000 kbps"};
const TLongList VB8 = {9, "192 kbps", "2000 kbps"};
const TLongList VB14 = {7, "216 kbps", "1500 kbps"};
const TLongList VB15 = {17, "8 kbps", "600 kbps"};
const TLongList VB16 = {12, "192 kbps", "3500 kbps"};
const TLongList VB20 = {9, "816 kbps", "4000 kbps"};

// Applies all six texts to a fresh group and reports any error text. The group is returned even
// when the apply fails.
TVideoGroup Confirmed(const TPresetTexts& ATexts) {
  TVideoGroup group;
  QString error;
  EXPECT_TRUE(ApplyPresetTexts(group, ATexts, error)) << error;
  return group;
}

}  // namespace

// Audio-only keys 200 and 212 disable the resolution, video bit rate, frame rate and aspect boxes,
// keeping only the two audio boxes enabled. Keys 109 and 212 share the single-item SR2.
TEST(PresetChoicesTest, SixBoxesOfSampleFormats) {
  ExpectBoxes(100, {{{RS1, {}, "保持原分辨率", true}, {VB1, {}, "816 kbps", true}, {{}, FR1, "25.00", true},
                     {{}, AB1, "128 kbps", true}, {{}, SR1, "44100", true}, {{}, AM1, "保持原视频模式", true}}});
  ExpectBoxes(109, {{{RS2, {}, "176*144", true}, {VB4, {}, "128 kbps", true}, {{}, FR2, "12", true},
                     {{}, AB2, "12 kbps", true}, {{}, SR2, "8000", true}, {{}, AM2, "保持原视频模式", true}}});
  ExpectBoxes(200, {{{{}, NoVideoRS, "该格式无视频", false}, {{}, NoVideo, "无视频", false}, {{}, NoVideo, "无视频", false},
                     {{}, AB1, "128 kbps", true}, {{}, SR1, "44100", true}, {{}, NoVideo, "无视频", false}}});
  ExpectBoxes(212, {{{{}, NoVideoRS, "该格式无视频", false}, {{}, NoVideo, "无视频", false}, {{}, NoVideo, "无视频", false},
                     {{}, AB3, "7.4 kbps", true}, {{}, SR2, "8000", true}, {{}, NoVideo, "无视频", false}}});
  ExpectBoxes(300, {{{RS4, {}, "1280*720", true}, {VB7, {}, "1600 kbps", true}, {{}, FR4, "29.97", true},
                     {{}, AB1, "128 kbps", true}, {{}, SR1, "48000", true}, {{}, AM1, "保持原视频模式", true}}});
  ExpectBoxes(400, {{{RS5, {}, "320*240", true}, {VB8, {}, "1000 kbps", true}, {{}, FR5, "25.00", true},
                     {{}, AB4, "128 kbps", true}, {{}, SR3, "48000", true}, {{}, AM1, "保持原视频模式", true}}});
  ExpectBoxes(600, {{{RS11, {}, "320*240", true}, {VB14, {}, "768 kbps", true}, {{}, FR6, "29.97", true},
                     {{}, AB4, "128 kbps", true}, {{}, SR3, "48000", true}, {{}, AM1, "保持原视频模式", true}}});
  ExpectBoxes(707, {{{RS12, {}, "176*144", true}, {VB15, {}, "160 kbps", true}, {{}, FR7, "15", true},
                     {{}, AB5, "48 kbps", true}, {{}, SR4, "32000", true}, {{}, AM1, "保持原视频模式", true}}});
  ExpectBoxes(709, {{{RS12, {}, "176*144", true}, {VB15, {}, "128 kbps", true}, {{}, FR7, "12", true},
                     {{}, AB6, "32 kbps", true}, {{}, SR4, "32000", true}, {{}, AM1, "保持原视频模式", true}}});
  ExpectBoxes(1200, {{{RS1, {}, "保持原分辨率", true}, {VB1, {}, "816 kbps", true}, {{}, FR1, "25.00", true},
                      {{}, AB1, "128 kbps", true}, {{}, SR5, "22050", true}, {{}, AM1, "保持原视频模式", true}}});
  ExpectBoxes(1300, {{{RS22, {}, "保持原分辨率", true}, {VB16, {}, "1200 kbps", true}, {{}, FR8, "30.00", true},
                      {{}, AB4, "128 kbps", true}, {{}, SR6, "32000", true}, {{}, AM1, "保持原视频模式", true}}});
  ExpectBoxes(2511, {{{RS25, {}, "保持原分辨率", true}, {VB1, {}, "816 kbps", true}, {{}, FR1, "保持原帧速率", true},
                      {{}, AB1, "128 kbps", true}, {{}, SR1, "48000", true}, {{}, AM1, "保持原视频模式", true}}});
  ExpectBoxes(2705, {{{RS26, {}, "3840*2160", true}, {VB20, {}, "2500 kbps", true}, {{}, FR1, "保持原帧速率", true},
                      {{}, AB1, "128 kbps", true}, {{}, SR1, "44100", true}, {{}, AM1, "保持原视频模式", true}}});
}

// The labels come in box order: resolution, video bit rate, frame rate, audio bit rate, sample
// rate, aspect.
TEST(PresetChoicesTest, LabelsInFillOrder) {
  const std::vector<TPresetBoxFill> boxes = PresetBoxFills(800);
  QStringList labels;
  for (const TPresetBoxFill& box : boxes) labels << box.Label;
  EXPECT_EQ(labels, (QStringList{"视频分辨率：", "视频比特率：", "视频帧率：", "音频比特率：", "音频采样率：", "视频缩放："}));
}

// DefaultPresetTexts takes each box's Default item. An empty fill list gives a default
// TPresetTexts.
TEST(PresetChoicesTest, DefaultTexts) {
  const TPresetTexts key800 = DefaultPresetTexts(PresetBoxFills(800));
  EXPECT_EQ(key800, (TPresetTexts{"320*240", "768 kbps", "25.00", "128 kbps", "48000", "保持原视频模式"}));
  // From 100 to 400 only the resolution, video bit rate and sample rate texts change.
  const TPresetTexts key100 = DefaultPresetTexts(PresetBoxFills(100)), key400 = DefaultPresetTexts(PresetBoxFills(400));
  // With 100 versus 400: resolution goes from the keep-original text to "320*240", video rate from
  // "816 kbps" to "1000 kbps", and sample rate from "44100" to "48000". Frame rate "25.00", audio
  // rate "128 kbps" and aspect match.
  std::vector<int> changed;
  for (int box = 0; box < PresetBoxCount; ++box)
    if (key100[box] != key400[box]) changed.push_back(box);
  EXPECT_EQ(changed, (std::vector<int>{pbResolution, pbVideoBitrate, pbSampleRate}));
  EXPECT_EQ(DefaultPresetTexts({}), TPresetTexts{});
}

// FillPresetBoxes records the key and clears DisableVideo. It returns the same boxes as
// PresetBoxFills for that key.
TEST(PresetChoicesTest, TheFillSetsTheKeyAndVideoOn) {
  TVideoGroup group;
  group.Video_DisableVideo = true;
  const std::vector<TPresetBoxFill> boxes = FillPresetBoxes(group, 8, 0);  // 经典音频: key 200
  EXPECT_EQ(group.All_Trant_Number, 200);
  EXPECT_FALSE(group.Video_DisableVideo);  // the parameter table sets it, not the box fill
  EXPECT_EQ(boxes, PresetBoxFills(200));
  // Running it again gives the same boxes; a video format enables all six again.
  EXPECT_EQ(FillPresetBoxes(group, 8, 0), boxes);
  for (const TPresetBoxFill& box : FillPresetBoxes(group, 7, 0)) EXPECT_TRUE(box.Enabled);
  // No selection, or no category: no boxes.
  EXPECT_TRUE(FillPresetBoxes(group, 0, -1).empty());
  EXPECT_EQ(group.All_Trant_Number, 799);
  EXPECT_TRUE(FillPresetBoxes(group, 11, 0).empty());
  EXPECT_EQ(group.All_Trant_Number, -1);
  // Key 414 has no preset entry, so no boxes.
  EXPECT_TRUE(PresetBoxFills(414).empty());
}

// The table-driven overload takes a choice of six list ids, each with a default index. R1 and R7
// point at one array, and any box using the no-video id "N1" is disabled.
TEST(PresetChoicesTest, AnotherTableWithSharedItems) {
  // The reader serves any table: here two ids share one item array, and N1 marks no video.
  static constexpr std::string_view Sizes[] = {"保持原分辨率", "320*240"};
  static constexpr std::string_view One[] = {"无视频"};
  static constexpr std::string_view Rates[] = {"64 kbps", "128 kbps"};
  static constexpr TChoiceList Lists[] = {{"R1", Sizes}, {"R7", Sizes}, {"N1", One}, {"A1", Rates}};
  // Box 0 uses R7 with default 1, so its default is the second item, "320*240".
  const TPresetChoice video{1, {{{"R7", 1}, {"A1", 0}, {"A1", 1}, {"A1", 1}, {"A1", 0}, {"R1", 0}}}};
  const std::vector<TPresetBoxFill> boxes = PresetBoxFills(video, Lists, "N1");
  ASSERT_EQ(boxes.size(), 6u);
  EXPECT_EQ(boxes[0].Items, (QStringList{"保持原分辨率", "320*240"}));
  EXPECT_EQ(boxes[0].Default, 1);
  EXPECT_TRUE(boxes[0].Enabled);
  const TPresetChoice audio{2, {{{"N1", 0}, {"N1", 0}, {"N1", 0}, {"A1", 1}, {"A1", 0}, {"N1", 0}}}};
  std::vector<bool> enabled;
  for (const TPresetBoxFill& box : PresetBoxFills(audio, Lists, "N1")) enabled.push_back(box.Enabled);
  EXPECT_EQ(enabled, (std::vector<bool>{false, false, false, true, true, false}));
  // One unknown id, X9, makes the whole result empty, not just that box.
  const TPresetChoice broken{3, {{{"R1", 0}, {"X9", 0}, {"A1", 1}, {"A1", 1}, {"A1", 0}, {"R1", 0}}}};
  EXPECT_TRUE(PresetBoxFills(broken, Lists, "N1").empty());
}

TEST(PresetChoicesTest, BoxTextsBecomeFields) {
  // Each text must give the same field under the change rule and the confirm rule.
  struct TCase {
    TPresetBox Box;
    QString Text;
    QString Field;  // the field as a row column shows it
  };
  const TCase cases[] = {
      {pbResolution, "保持原分辨率", ""},
      {pbResolution, "该格式无视频", ""},
      {pbResolution, "720*480", "720*480"},
      {pbVideoBitrate, "无视频", "-1000"},
      {pbVideoBitrate, "816 kbps", "816000"},
      {pbVideoBitrate, "4000 kbps", "4000000"},
      {pbFrameRate, "保持原帧速率", ""},
      {pbFrameRate, "无视频", ""},
      {pbFrameRate, "29.97", "29.97"},
      {pbAudioBitrate, "自动音频比特率", "-1000"},
      {pbAudioBitrate, "128 kbps", "128000"},
      {pbAudioBitrate, "4.75 kbps", "4750"},
      {pbAudioBitrate, "12.2 kbps", "12200"},
      {pbAudioBitrate, "5.9 kbps", "5900"},
      {pbAudioBitrate, "7.95 kbps", "7950"},
      {pbSampleRate, "44100", "44100"},
      {pbAspectMode, "保持原视频模式", ""},
      {pbAspectMode, "无视频", ""},
      {pbAspectMode, "普通视频4:3模式", "4:3"},
      {pbAspectMode, "宽屏视频16:9模式", "16:9"},
      {pbAspectMode, "宽屏视频37:20模式", "37:20"},
      {pbAspectMode, "宽屏视频47:20模式", "47:20"},
  };
  for (const TCase& c : cases)
    for (TBoxTextUse use : {buChange, buConfirm}) {
      TVideoGroup group;
      // The chained assignment sets three text fields to "old", so an empty result shows the text
      // cleared them.
      group.Video_FrameSize = group.Video_FrameRate = group.Video_FrameAspectRatio = "old";
      QString error;
      ASSERT_TRUE(ApplyPresetText(group, c.Box, c.Text, use, error)) << c.Text << error;
      EXPECT_EQ(PresetFieldText(group, c.Box), c.Field) << c.Text;
    }
  // The one difference between the two rules.
  TVideoGroup group;
  QString error;
  ApplyPresetText(group, pbSampleRate, "自动音频采样率", buChange, error);
  EXPECT_EQ(group.Video_AudioSampleRate, "");
  ApplyPresetText(group, pbSampleRate, "自动音频采样率", buConfirm, error);
  EXPECT_EQ(group.Video_AudioSampleRate, "AUTO");
  // An aspect text of no mode leaves the field.
  group.Video_FrameAspectRatio = "16:9";
  // An unrecognised aspect text still succeeds and leaves the field as it was.
  EXPECT_TRUE(ApplyPresetText(group, pbAspectMode, "其他", buChange, error));
  EXPECT_EQ(group.Video_FrameAspectRatio, "16:9");
}

TEST(PresetChoicesTest, RatesThatAreNoNumbers) {
  // Without " kbps" the number part is empty, so "816" reports ''. Audio rates are scaled first,
  // so "4.7505 kbps" reports 4750.5. Text that is no decimal number fails as a floating point
  // value.
  const std::tuple<TPresetBox, QString, QString> cases[] = {
      {pbVideoBitrate, "816", "'' is not a valid integer value"},
      {pbVideoBitrate, "fast kbps", "'fast' is not a valid integer value"},
      {pbVideoBitrate, "99999999 kbps", "'99999999' is not a valid integer value"},
      {pbAudioBitrate, "4.7505 kbps", "'4750.5' is not a valid integer value"},
      {pbAudioBitrate, "4.x kbps", "'4.x' is not a valid floating point value"},
      {pbAudioBitrate, "", "'' is not a valid integer value"},
  };
  for (const auto& [box, text, message] : cases) {
    TVideoGroup group;
    QString error;
    EXPECT_FALSE(ApplyPresetText(group, box, text, buChange, error)) << text;
    EXPECT_EQ(error, message) << text;
    // A failed apply leaves every field of the group at its default.
    EXPECT_EQ(group, TVideoGroup{}) << text;
  }
}

// Confirmation applies frame size, frame rate, video bit rate, sample rate, audio bit rate and
// aspect, in that order, and stops at the first failure.
TEST(PresetChoicesTest, TheConfirmationAppliesAllSixInItsOrder) {
  const TVideoGroup group = Confirmed({"320*240", "528 kbps", "15.00", "4.75 kbps", "自动音频采样率", "宽屏视频16:9模式"});
  EXPECT_EQ(group.Video_FrameSize, "320*240");
  EXPECT_EQ(group.Video_VideoBitrate, 528000);
  EXPECT_EQ(group.Video_FrameRate, "15.00");
  EXPECT_EQ(group.Video_AudioBitrate, 4750);
  EXPECT_EQ(group.Video_AudioSampleRate, "AUTO");
  EXPECT_EQ(group.Video_FrameAspectRatio, "16:9");
  // The defaults of an audio-only format.
  const TVideoGroup audio = Confirmed(DefaultPresetTexts(PresetBoxFills(200)));
  EXPECT_EQ(audio.Video_FrameSize, "");
  // Audio-only defaults clear the frame size and turn the no-video rate into -1000.
  EXPECT_EQ(audio.Video_VideoBitrate, -1000);
  EXPECT_EQ(audio.Video_AudioBitrate, 128000);
  EXPECT_EQ(audio.Video_AudioSampleRate, "44100");

  // A bad video rate stops it: frame size and frame rate (before it) are new,
  // sample rate, audio rate and aspect (after it) are old.
  TVideoGroup stopped;
  stopped.Video_AudioSampleRate = "8000";
  stopped.Video_AudioBitrate = 7;
  stopped.Video_FrameAspectRatio = "4:3";
  QString error;
  // "bad" has no " kbps", so the error names an empty number. Video bit rate keeps its default -1,
  // and the later fields keep their old values.
  EXPECT_FALSE(ApplyPresetTexts(stopped, {"640*480", "bad", "25.00", "128 kbps", "44100", "保持原视频模式"}, error));
  EXPECT_EQ(error, "'' is not a valid integer value");
  EXPECT_EQ(stopped.Video_FrameSize, "640*480");
  EXPECT_EQ(stopped.Video_FrameRate, "25.00");
  EXPECT_EQ(stopped.Video_VideoBitrate, -1);
  EXPECT_EQ(stopped.Video_AudioSampleRate, "8000");
  EXPECT_EQ(stopped.Video_AudioBitrate, 7);
  EXPECT_EQ(stopped.Video_FrameAspectRatio, "4:3");
}

TEST(PresetChoicesTest, BoxColumns) {
  // The six boxes map to row columns 16 through 21, in box order.
  const int columns[PresetBoxCount] = {16, 17, 18, 19, 20, 21};
  for (int box = 0; box < PresetBoxCount; ++box) EXPECT_EQ(PresetBoxColumn(static_cast<TPresetBox>(box)), columns[box]);
}
