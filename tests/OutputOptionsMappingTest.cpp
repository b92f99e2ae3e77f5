// The two roads from a job's parameters to its task's output options.
#include "FormatCatalogue.h"
#include "OutputOptionsMapping.h"
#include "OutputParameters.h"
#include "PresetChoices.h"
#include "TestSupport.h"

#include <array>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

namespace {

TOutputOptions FromGroup(const std::function<void(TVideoGroup&)>& AChange) {
  TVideoGroup group;
  AChange(group);
  TOutputOptions options;
  // The record starts with a stale AudioCodec so that AddRoad's check of an empty codec on an
  // untouched group shows the road writes every field it maps rather than keeping what the record
  // held.
  options.AudioCodec = "left over";  // the road starts from a fresh record
  QString error;
  EXPECT_TRUE(VideoGroupToOutputOptions(group, options, error)) << error;
  return options;
}

// The columns of a row that sets nothing.
TParamColumns Unset() {
  // Each column is read as an integer text, and an empty bit rate is refused with "'' is not a
  // valid integer value", so both bit rates are set to "-1" and NoVideo to "False" to give a row
  // that parses and sets nothing.
  TParamColumns columns;
  columns.VideoBitrate = columns.AudioBitrate = "-1";
  columns.NoVideo = "False";
  return columns;
}

// AOptions is taken by value, so a caller's filled record, as StartRoad's slot, comes back with
// only the fields the columns carry rewritten and stays unchanged at the call site.
TOutputOptions FromColumns(const std::function<void(TParamColumns&)>& AChange, TOutputOptions AOptions = {}) {
  TParamColumns columns = Unset();
  AChange(columns);
  QString error;
  EXPECT_TRUE(ParamColumnsToOutputOptions(columns, AOptions, error)) << error;
  return AOptions;
}

// The input's name is set before the fill; the fill takes the "/out" folder, no overwriting and no
// held names, in the form the output naming takes elsewhere.
TVideoGroup Filled(int AKey) {
  TVideoGroup group;
  group.Video_AddFileName = "/in/clip.avi";
  FillOutputParametersForKey(group, AKey, {"/out", false, {}});
  return group;
}

}  // namespace

TEST(OutputOptionsMappingTest, AddRoad) {
  const TOutputOptions defaults;
  // An untouched group gives the defaults: an empty audio codec, -1 bit rates, volume 256, no
  // target and the norm left to the inputs.
  const TOutputOptions reset = FromGroup([](TVideoGroup&) {});
  EXPECT_EQ(reset.AudioCodec, "");
  EXPECT_EQ(reset.VideoBitrate, -1);
  EXPECT_EQ(reset.AudioBitrate, -1);
  EXPECT_EQ(reset.AudioVolume, 256);
  EXPECT_EQ(reset.TargetType, ttIgnore);
  EXPECT_EQ(reset.NormType, ntAuto);
  EXPECT_EQ(reset.FileName, "");

  // On this road libx264 gets the "libx264-default" preset and keeps its tag; mpeg4 gets no
  // preset.
  const TOutputOptions x264 = FromGroup([](TVideoGroup& G) { G.Video_VideoCodec = "libx264"; G.Video_VideoTag = "H264"; });
  EXPECT_EQ(x264.VideoCodec, "libx264");
  EXPECT_EQ(x264.VideoPreset, "libx264-default");
  EXPECT_EQ(x264.VideoTag, "H264");  // this road passes a tag on
  const TOutputOptions mpeg4 = FromGroup([](TVideoGroup& G) { G.Video_VideoCodec = "mpeg4"; });
  EXPECT_EQ(mpeg4.VideoPreset, "");

  // "AUTO" stands for no choice: an empty codec and a sample rate of -1.
  EXPECT_EQ(FromGroup([](TVideoGroup& G) { G.Video_AudioCodec = "AUTO"; }).AudioCodec, "");
  EXPECT_EQ(FromGroup([](TVideoGroup& G) { G.Video_AudioCodec = "libfaac"; }).AudioCodec, "libfaac");
  EXPECT_EQ(FromGroup([](TVideoGroup& G) { G.Video_AudioSampleRate = "AUTO"; }).AudioSampleRate, -1);
  EXPECT_EQ(FromGroup([](TVideoGroup& G) { G.Video_AudioSampleRate = "44100"; }).AudioSampleRate, 44100);
  EXPECT_EQ(FromGroup([](TVideoGroup& G) { G.Video_AudioChannels = "2"; }).AudioChannels, 2);
  EXPECT_EQ(FromGroup([](TVideoGroup& G) { G.Video_AudioVolume = "300"; }).AudioVolume, 300);
  // The negative bit rates -1000 and -2000 both fall back to the default record's bit rate, which
  // the reset check shows is -1.
  for (int rate : {-1000, -2000})
    EXPECT_EQ(FromGroup([rate](TVideoGroup& G) { G.Video_AudioBitrate = rate; }).AudioBitrate, defaults.AudioBitrate);
  EXPECT_EQ(FromGroup([](TVideoGroup& G) { G.Video_AudioBitrate = 128000; }).AudioBitrate, 128000);
  EXPECT_EQ(FromGroup([](TVideoGroup& G) { G.Video_VideoBitrate = -1000; }).VideoBitrate, defaults.VideoBitrate);
  EXPECT_EQ(FromGroup([](TVideoGroup& G) { G.Video_VideoBitrate = 816000; }).VideoBitrate, 816000);

  // Target and norm texts are matched with case: "VCD" is no target and "pal" gives ntAuto, like
  // an empty text.
  const std::pair<QString, TOptionTargetType> targets[] = {
      {"vcd", ttVCD}, {"svcd", ttSVCD}, {"dvd", ttDVD}, {"VCD", ttIgnore}, {"", ttIgnore}};
  for (const auto& [text, target] : targets)
    EXPECT_EQ(FromGroup([&](TVideoGroup& G) { G.Video_TargetType = text; }).TargetType, target) << text;
  const std::pair<QString, TOptionNormType> norms[] = {{"PAL", ntPAL}, {"NTSC", ntNTSC}, {"pal", ntAuto}, {"", ntAuto}};
  for (const auto& [text, norm] : norms)
    EXPECT_EQ(FromGroup([&](TVideoGroup& G) { G.Video_NormType = text; }).NormType, norm) << text;

  // These fields pass as text, unchanged and unchecked, and DisableVideo passes as it stands.
  const TOutputOptions passed = FromGroup([](TVideoGroup& G) {
    G.Video_FrameRate = "29.97";
    G.Video_FrameSize = "640*480";
    G.Video_FrameAspectRatio = "16:9";
    G.Video_FileFormat = "avi";
    G.Video_VideoFilters = "hflip";
    G.Video_DisableVideo = true;
  });
  EXPECT_EQ(passed.FrameRate, "29.97");
  EXPECT_EQ(passed.FrameSize, "640*480");
  EXPECT_EQ(passed.FrameAspectRatio, "16:9");
  EXPECT_EQ(passed.FileFormat, "avi");
  EXPECT_EQ(passed.VideoFilters, "hflip");
  EXPECT_TRUE(passed.DisableVideo);
}

TEST(OutputOptionsMappingTest, StartRoad) {
  TOutputOptions slot;
  slot.FileFormat = "avi";
  slot.AudioVolume = 300;
  slot.VideoFilters = "hflip";
  slot.TimeStart = 5;
  slot.AudioCodec = "aac";
  slot.VideoTag = "XVID";
  slot.TargetType = ttDVD;
  slot.NormType = ntPAL;
  slot.FrameAspectRatio = "4:3";

  // Columns that carry nothing give the defaults back; fields no column carries stay.
  const TOutputOptions cleared = FromColumns([](TParamColumns&) {}, slot);
  // AudioCodec, VideoTag, TargetType, NormType and FrameAspectRatio come from columns and go back
  // to their defaults; FileFormat, AudioVolume, VideoFilters and TimeStart are carried by no
  // column and keep the slot's values.
  EXPECT_EQ(cleared.AudioCodec, "");
  EXPECT_EQ(cleared.VideoTag, "");
  EXPECT_EQ(cleared.TargetType, ttIgnore);
  EXPECT_EQ(cleared.NormType, ntAuto);
  EXPECT_EQ(cleared.FrameAspectRatio, "");
  EXPECT_EQ(cleared.FileFormat, "avi");
  EXPECT_EQ(cleared.AudioVolume, 300);
  EXPECT_EQ(cleared.VideoFilters, "hflip");
  EXPECT_EQ(cleared.TimeStart, 5);

  // Unlike the add road, this road drops the tag of a libx264 job, while an mpeg4 job keeps
  // "XVID".
  const TOutputOptions x264 = FromColumns([](TParamColumns& C) { C.VideoCodec = "libx264"; C.VideoTag = "XVID"; });
  EXPECT_EQ(x264.VideoPreset, "libx264-default");
  EXPECT_EQ(x264.VideoTag, "");  // a libx264 job never carries a tag
  EXPECT_EQ(FromColumns([](TParamColumns& C) { C.VideoCodec = "mpeg4"; C.VideoTag = "XVID"; }).VideoTag, "XVID");

  // The "-1000" bit rates with an svcd target give -1, so the disc's standard sets the rates.
  const TOutputOptions disc = FromColumns([](TParamColumns& C) {
    C.VideoBitrate = C.AudioBitrate = "-1000";
    C.TargetType = "svcd";
    C.NormType = "PAL";
  });
  EXPECT_EQ(disc.TargetType, ttSVCD);
  EXPECT_EQ(disc.NormType, ntPAL);
  EXPECT_EQ(disc.AudioBitrate, -1);
  EXPECT_EQ(disc.VideoBitrate, -1);  // the target gives the rates

  // Either negative bit rate text gives -1 even without a target; "128000" passes as 128000.
  for (const QString rate : {"-1000", "-2000"})
    EXPECT_EQ(FromColumns([&](TParamColumns& C) { C.AudioBitrate = rate; }).AudioBitrate, -1) << rate;
  EXPECT_EQ(FromColumns([](TParamColumns& C) { C.AudioBitrate = "128000"; }).AudioBitrate, 128000);
  EXPECT_EQ(FromColumns([](TParamColumns& C) { C.SampleRate = "AUTO"; }).AudioSampleRate, -1);
  EXPECT_EQ(FromColumns([](TParamColumns& C) { C.SampleRate = "48000"; }).AudioSampleRate, 48000);
  EXPECT_EQ(FromColumns([](TParamColumns& C) { C.AudioCodec = "AUTO"; }).AudioCodec, "");
  EXPECT_TRUE(FromColumns([](TParamColumns& C) { C.NoVideo = "True"; }).DisableVideo);
  // NoVideo is true only for the exact text "True"; "true" counts as false.
  EXPECT_FALSE(FromColumns([](TParamColumns& C) { C.NoVideo = "true"; }).DisableVideo);
  EXPECT_EQ(FromColumns([](TParamColumns& C) { C.FileExt = ".avi"; }).FileExt, ".avi");
}

// A disc target gives its disc's size, frame rate, bit rates and sample rate
// on both roads; the other values, and every value without a target, pass.
TEST(OutputOptionsMappingTest, ADiscTargetGivesItsOwnSizeAndRates) {
  // An empty target text is the case with no disc, so disc is false only for "".
  for (const char* target : {"vcd", "svcd", "dvd", ""}) {
    SCOPED_TRACE(target);
    const bool disc = *target != 0;
    // Both roads get the same values, so the loop at the end checks one rule for the two of them.
    const TOutputOptions added = FromGroup([&](TVideoGroup& G) {
      G.Video_TargetType = target;
      G.Video_NormType = "PAL";
      G.Video_FrameSize = "320*240";
      G.Video_FrameRate = "25.00";
      G.Video_VideoBitrate = 528000;
      G.Video_AudioBitrate = 128000;
      G.Video_AudioSampleRate = "44100";
      G.Video_FrameAspectRatio = "16:9";
      G.Video_AudioChannels = "2";
    });
    const TOutputOptions started = FromColumns([&](TParamColumns& C) {
      C.TargetType = target;
      C.NormType = "PAL";
      C.FrameSize = "320*240";
      C.FrameRate = "25.00";
      C.VideoBitrate = "528000";
      C.AudioBitrate = "128000";
      C.SampleRate = "44100";
      C.AspectRatio = "16:9";
      C.AudioChannels = "2";
    });
    // With a disc target, size, frame rate, both bit rates and sample rate are cleared to "" or
    // -1; the aspect ratio, channels and norm pass on every target.
    for (const TOutputOptions& o : {added, started}) {
      EXPECT_EQ(o.FrameSize, disc ? "" : "320*240");
      EXPECT_EQ(o.FrameRate, disc ? "" : "25.00");
      EXPECT_EQ(o.VideoBitrate, disc ? -1 : 528000);
      EXPECT_EQ(o.AudioBitrate, disc ? -1 : 128000);
      EXPECT_EQ(o.AudioSampleRate, disc ? -1 : 44100);
      EXPECT_EQ(o.FrameAspectRatio, "16:9");
      EXPECT_EQ(o.AudioChannels, 2);
      EXPECT_EQ(o.NormType, ntPAL);
    }
  }
}

// The boxes a disc's target decides hold the disc's own values in the row's
// norm (PAL), greyed, for every disc format of the catalogue; the aspect box
// and every box of the other formats keep their lists.
TEST(OutputOptionsMappingTest, TheBoxesATargetDecidesShowItsValues) {
  using TTexts = std::array<QString, PresetBoxCount>;  // by TPresetBox; empty: the box keeps its list
  // In every disc entry the one empty text marks the box the target leaves to its list; the others
  // are the PAL values shown greyed.
  const std::map<std::string_view, TTexts> discs = {
      {"dvd", {"720*576", "6000 kbps", "25.00", "448 kbps", "48000", ""}},
      {"svcd", {"480*576", "2040 kbps", "25.00", "224 kbps", "44100", ""}},
      {"vcd", {"352*288", "1150 kbps", "25.00", "224 kbps", "44100", ""}},
  };
  // Every row whose target is in the map is counted, and the total must be 15.
  int discRows = 0;
  for (const TParamRow& row : ParameterTable()) {
    const std::vector<TPresetBoxFill> listed = PresetBoxFills(row.Key);
    std::vector<TPresetBoxFill> shown = listed;
    ShowTargetValues(row.Key, shown);
    // A row with no target, or a target outside the map, must show its boxes exactly as listed.
    const auto disc = row.TargetType ? discs.find(*row.TargetType) : discs.end();
    if (disc == discs.end()) {
      EXPECT_EQ(shown, listed) << row.Key;
      continue;
    }
    ++discRows;
    // A disc row must fill every box, so the listed and shown vectors line up index by index.
    ASSERT_EQ(shown.size(), static_cast<size_t>(PresetBoxCount)) << row.Key;
    for (size_t i = 0; i < shown.size(); ++i) {
      // TargetBoxText and TargetDecidesBox must agree with the map: a box is decided exactly when
      // its expected text is not empty.
      const QString& text = disc->second[shown[i].Box];
      EXPECT_EQ(TargetBoxText(row.Key, shown[i].Box), text) << row.Key << " box " << shown[i].Box;
      EXPECT_EQ(TargetDecidesBox(row.Key, shown[i].Box), !text.isEmpty()) << row.Key << " box " << shown[i].Box;
      if (text.isEmpty()) {
        EXPECT_EQ(shown[i], listed[i]) << row.Key << " box " << shown[i].Box;
        continue;
      }
      // A decided box holds its single value as the default, disabled, under the label it had.
      EXPECT_EQ(shown[i].Items, QStringList{text}) << row.Key << " box " << shown[i].Box;
      EXPECT_EQ(shown[i].Default, 0) << row.Key;
      EXPECT_FALSE(shown[i].Enabled) << row.Key;
      EXPECT_EQ(shown[i].Label, listed[i].Label) << row.Key;
    }
  }
  EXPECT_EQ(discRows, 15);

  // The engine's standards in the other norm; none where the norm is left to the inputs.
  EXPECT_EQ(TargetStandard(ttDVD, ntNTSC), (TTargetStandard{"720x480", "30000/1001", 6000000, 448000, 48000}));
  // In NTSC the sizes and rates differ from the PAL boxes: dvd's 720*576 at 25.00 becomes 720x480
  // at 30000/1001, and the bit rates are in bits per second (6000 kbps is 6000000).
  EXPECT_EQ(TargetStandard(ttSVCD, ntNTSC), (TTargetStandard{"480x480", "30000/1001", 2040000, 224000, 44100}));
  EXPECT_EQ(TargetStandard(ttVCD, ntNTSC), (TTargetStandard{"352x240", "30000/1001", 1150000, 224000, 44100}));
  // A disc target with the norm left to the inputs gives no standard, as does no target in a set
  // norm.
  EXPECT_EQ(TargetStandard(ttDVD, ntAuto), std::nullopt);
  EXPECT_EQ(TargetStandard(ttIgnore, ntPAL), std::nullopt);
}

// A text that is no integer makes the road return false, with an error that quotes the text as
// given, the empty text included.
TEST(OutputOptionsMappingTest, TextsThatAreNoNumbers) {
  struct TCase {
    const char* What;
    std::function<void(TVideoGroup&)> Change;
    QString Error;
  };
  // Only the group's text fields are tried here; its bit rates are already integers.
  const TCase groups[] = {
      {"channels", [](TVideoGroup& G) { G.Video_AudioChannels = "two"; }, "'two' is not a valid integer value"},
      {"sample rate", [](TVideoGroup& G) { G.Video_AudioSampleRate = "44.1k"; }, "'44.1k' is not a valid integer value"},
      {"volume", [](TVideoGroup& G) { G.Video_AudioVolume = ""; }, "'' is not a valid integer value"},
  };
  for (const TCase& c : groups) {
    TVideoGroup group;
    c.Change(group);
    TOutputOptions options;
    QString error;
    EXPECT_FALSE(VideoGroupToOutputOptions(group, options, error)) << c.What;
    EXPECT_EQ(error, c.Error) << c.What;
  }
  // A number with a unit, "816 kbps", is refused like any other text that is no integer.
  const std::pair<std::function<void(TParamColumns&)>, QString> columns[] = {
      {[](TParamColumns& C) { C.AudioChannels = "x"; }, "'x' is not a valid integer value"},
      {[](TParamColumns& C) { C.VideoBitrate = "816 kbps"; }, "'816 kbps' is not a valid integer value"},
      {[](TParamColumns& C) { C.AudioBitrate = ""; }, "'' is not a valid integer value"},
      {[](TParamColumns& C) { C.SampleRate = "high"; }, "'high' is not a valid integer value"},
  };
  for (const auto& [change, message] : columns) {
    TParamColumns bad = Unset();
    change(bad);
    TOutputOptions options;
    QString error;
    EXPECT_FALSE(ParamColumnsToOutputOptions(bad, options, error)) << message.toStdString();
    EXPECT_EQ(error, message);
  }
}

// Each catalogue key goes by the add road, is turned into the column list the add road writes, and
// is read back by the start road, so the rows' values must survive both roads.
TEST(OutputOptionsMappingTest, CatalogueFormatsOnBothRoads) {
  struct TCase {
    int Key;
    QString VideoCodec, VideoPreset, VideoTag, AudioCodec;
    int VideoBitrate, AudioBitrate, SampleRate, Channels;
    TOptionTargetType Target;
    bool NoVideo;
  };
  // 100 keeps its XVID tag with mpeg4; 302 is libx264 and so has no tag; 200 has no video and a -1
  // video bit rate; 113 is a VCD row whose codecs and rates are all left to the target.
  const TCase cases[] = {
      {100, "mpeg4", "", "XVID", "libmp3lame", 816000, 128000, 44100, 2, ttIgnore, false},
      {302, "libx264", "libx264-default", "", "libmp3lame", 1600000, 256000, 48000, 2, ttIgnore, false},
      {200, "", "", "", "libmp3lame", -1, 128000, 48000, 2, ttIgnore, true},
      {113, "", "", "", "", -1, -1, -1, -1, ttVCD, false},
  };
  for (const TCase& c : cases) {
    // The row the add road writes for the format, as Start reads it back.
    TOutputOptions added, start;
    QString error;
    ASSERT_TRUE(VideoGroupToOutputOptions(Filled(c.Key), added, error)) << error;
    ASSERT_TRUE(ParamColumnsToOutputOptions(ParamColumnsFromList(AddRoadParamColumns(added)), start, error)) << error;
    EXPECT_EQ(start.VideoCodec, c.VideoCodec) << c.Key;
    EXPECT_EQ(start.VideoPreset, c.VideoPreset) << c.Key;
    EXPECT_EQ(start.VideoTag, c.VideoTag) << c.Key;
    EXPECT_EQ(start.AudioCodec, c.AudioCodec) << c.Key;
    EXPECT_EQ(start.VideoBitrate, c.VideoBitrate) << c.Key;
    EXPECT_EQ(start.AudioBitrate, c.AudioBitrate) << c.Key;
    EXPECT_EQ(start.AudioSampleRate, c.SampleRate) << c.Key;
    EXPECT_EQ(start.AudioChannels, c.Channels) << c.Key;
    EXPECT_EQ(start.TargetType, c.Target) << c.Key;
    EXPECT_EQ(start.DisableVideo, c.NoVideo) << c.Key;
    // The norm comes back as PAL only for the row with a target; the others leave it to the
    // inputs.
    EXPECT_EQ(start.NormType, c.Target == ttIgnore ? ntAuto : ntPAL) << c.Key;
  }
  // The add road after the six default texts: the boxes' values, not the table's.
  TVideoGroup group = Filled(800);
  QString error;
  // The six default texts of key 800's boxes are applied over the filled group before the add road
  // runs.
  ASSERT_TRUE(ApplyPresetTexts(group, DefaultPresetTexts(PresetBoxFills(800)), error)) << error;
  TOutputOptions added;
  ASSERT_TRUE(VideoGroupToOutputOptions(group, added, error)) << error;
  // The box texts win over the table: 768000 video, 128000 audio, 48000 Hz, libfaac, at the
  // default volume 256.
  EXPECT_EQ(added.VideoCodec, "libx264");
  EXPECT_EQ(added.VideoPreset, "libx264-default");
  EXPECT_EQ(added.FrameSize, "320*240");
  EXPECT_EQ(added.FrameRate, "25.00");
  EXPECT_EQ(added.VideoBitrate, 768000);
  EXPECT_EQ(added.AudioBitrate, 128000);
  EXPECT_EQ(added.AudioSampleRate, 48000);
  EXPECT_EQ(added.AudioCodec, "libfaac");
  EXPECT_EQ(added.AudioVolume, 256);
}
