// The record types of the format catalogues and their readers. A catalogue is a
// set of constant tables (categories, format captions, parameter rows, choice
// lists, preset choices) compiled into the program; the main window's catalogue
// and the preset editor's older one share these types and readers, each with
// its own tables.
//
// All texts are UTF-8 literals with static lifetime; records hold views of them.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>

// A cell of a parameter row: the value that the row writes into its Video_
// field, or nothing when the row leaves that field as it stands.
using TTextCell = std::optional<std::string_view>;
using TNumberCell = std::optional<int>;
using TSwitchCell = std::optional<bool>;

// One item of a category list.
struct TCategory {
  std::string_view Caption;
  int FormatGroup;  // the group of formats the category shows; also its picture's index
};

// One format: its key and its caption in the format list.
struct TFormatCaption {
  int Key;
  std::string_view Caption;
};

// One format of a list whose items show a title over a line of description
// (the preset editor's).
struct TTitledFormat {
  int Key;
  std::string_view Title;
  std::string_view Caption;  // the description under the title
  int ImageIndex;            // kept on the item; the list may have no pictures
};

// The output parameters of one format. Cells mirror the Video_ fields of the
// same names (see VideoGroup.h); a row names the cells it writes, the others
// stay empty (not written).
struct TParamRow {
  int Key = 0;
  std::string_view OutputExt = {};     // the extension the output name gets, with its dot
  std::string_view AudioSetting = {};  // id of the shared audio setting the row uses; empty when it uses none
  TTextCell FileExt = {};
  TTextCell VideoCodec = {};
  TTextCell VideoTag = {};
  TNumberCell VideoBitrate = {};
  TTextCell FrameRate = {};
  TTextCell FrameSize = {};
  TTextCell FrameAspectRatio = {};
  TTextCell VideoFilters = {};
  TTextCell AudioCodec = {};
  TTextCell AudioChannels = {};
  TTextCell AudioSampleRate = {};
  TNumberCell AudioBitrate = {};
  TTextCell AudioVolume = {};
  TTextCell FileFormat = {};
  TTextCell TargetType = {};
  TTextCell NormType = {};
  TTextCell CopyTimestamp = {};
  TSwitchCell DisableVideo = {};
};

// The six preset boxes, in the order in which they are filled.
enum TPresetBox : int { pbResolution, pbVideoBitrate, pbFrameRate, pbAudioBitrate, pbSampleRate, pbAspectMode };
inline constexpr int PresetBoxCount = 6;

// The ordered items of one preset box. Two ids may share one item array.
struct TChoiceList {
  std::string_view Id;  // "RS1", "VB6" ...
  std::span<const std::string_view> Items;
};

// A box's list and the position of its default item.
struct TChoicePick {
  std::string_view List;
  int Default;
};

// The six boxes of one format, indexed by TPresetBox.
struct TPresetChoice {
  int Key;
  std::array<TChoicePick, PresetBoxCount> Boxes;
};

// True when every key is greater than the one before it (what FindByKey needs).
template <typename TRow>
constexpr bool KeysAscending(std::span<const TRow> ATable) {
  return std::adjacent_find(ATable.begin(), ATable.end(),
                            [](const TRow& A, const TRow& B) { return A.Key >= B.Key; }) == ATable.end();
}

// The record of AKey in a table whose keys ascend, or nullptr.
template <typename TRow>
constexpr const TRow* FindByKey(std::span<const TRow> ATable, int AKey) {
  auto it = std::lower_bound(ATable.begin(), ATable.end(), AKey, [](const TRow& ARow, int K) { return ARow.Key < K; });
  return it != ATable.end() && it->Key == AKey ? &*it : nullptr;
}

// The list of that id, or nullptr.
constexpr const TChoiceList* FindChoiceList(std::span<const TChoiceList> ALists, std::string_view AId) {
  auto it = std::find_if(ALists.begin(), ALists.end(), [AId](const TChoiceList& AList) { return AList.Id == AId; });
  return it != ALists.end() ? &*it : nullptr;
}
