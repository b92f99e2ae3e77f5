// The main window's output format catalogue: 11 categories, 288 formats in 28
// groups (17 of them shown by no category), each format's output parameters
// and the lists and defaults of its six preset boxes.
//
// A format is known by its key, 100 x (group + 1) + its index in the group
// (100 .. 2812); the parameter rows and the preset choices are keyed by it.
// The tables are constants: any thread may read them.
#pragma once

#include "CatalogueTypes.h"

#include <QString>

#include <optional>
#include <vector>

inline constexpr int CategoryCount = 11;
inline constexpr int FormatGroupCount = 28;
inline constexpr int FormatCount = 288;
inline constexpr int ChoiceListCount = 86;

// The tables, each ordered by key (categories by index).
std::span<const TCategory> Categories();
std::span<const TFormatCaption> FormatCaptions();
std::span<const TParamRow> ParameterTable();
std::span<const TChoiceList> ChoiceLists();
std::span<const TPresetChoice> PresetChoiceTable();

// One lookup per table; nullptr (or nothing) when there is no such entry.
const TCategory* FindCategory(int ACategory);
const TFormatCaption* FindFormatCaption(int AKey);
const TParamRow* FindParamRow(int AKey);
const TChoiceList* FindChoiceList(std::string_view AId);
const TPresetChoice* FindPresetChoice(int AKey);

constexpr int FormatKeyOf(int AFormatGroup, int AFormatIndex) { return 100 * (AFormatGroup + 1) + AFormatIndex; }
constexpr int FormatGroupOfKey(int AKey) { return AKey / 100 - 1; }
constexpr int FormatIndexOfKey(int AKey) { return AKey % 100; }

// The group a category shows (CategoryGroups); nothing outside 0 .. 10.
std::optional<int> CategoryGroup(int ACategory);
// The category that shows a group, or -1 for a group that no category shows.
int CategoryOfGroup(int AFormatGroup);
// The key of the format at AFormatIndex in the category's list; nothing for a
// category outside 0 .. 10. Any index gives a key; only the catalogue's have rows
// (an empty selection, -1, gives none).
std::optional<int> FormatKey(int ACategory, int AFormatIndex);

// The formats of a group in list order; empty for a group outside 0 .. 27.
std::span<const TFormatCaption> GroupFormats(int AFormatGroup);

// An item of a format list.
struct TFormatItem {
  QString Caption;
  int ImageIndex;  // main window: format index mod 2, the two format pictures alternate
  QString Title = {};  // shown above the caption; the main window's items have none
};

// The format list's items for a category, in order; none outside 0 .. 10.
std::vector<TFormatItem> FormatListItems(int ACategory);

// The output extension a caption names: the four characters before its last
// one, with "lac)" -> ".alac", "flac" -> ".flac", "aiff" -> ".aiff", "mpeg" ->
// ".mpeg", "*.rm" -> ".rm", "*.ra" -> ".ra"; "...(*.avi)" gives ".avi" as cut.
QString CaptionExtension(const QString& ACaption);
