// The preset editor's own, older catalogue: 12 categories with 109 formats,
// their output parameters and the lists and defaults of the six preset boxes,
// and the editor's procedures on them.
//
// A format is known by its code, 100 x (category position + 1) + its position in
// the format list: 100-114, 200-212, 300-309, 400-413, 500-505, 600-604,
// 700-713, 800-804, 900-909, 1000-1007, 1100-1104, 1200-1203. The tables have
// the main window's record types and are read by the same generic readers
// (CatalogueTypes.h); the editor writes its results into the main window's
// Video_ group with the main window's own routines (reset, name rule, the six
// boxes' texts).
//
// The tables are constants: any thread may read them. The procedures are plain
// functions on the group they are given; they read the file system (existing
// names) and nothing else, on any thread (the editor calls them on the user
// interface thread).
#pragma once

#include "CatalogueTypes.h"
#include "FormatCatalogue.h"
#include "OutputName.h"
#include "PresetChoices.h"
#include "VideoGroup.h"

#include <optional>
#include <vector>

namespace PresetEditor {

inline constexpr int CategoryCount = 12;
inline constexpr int FormatCount = 109;
inline constexpr int ChoiceListCount = 50;

// The tables: categories by position (a category's group and picture are its
// position), the others ordered by code.
std::span<const TCategory> Categories();
std::span<const TTitledFormat> Formats();
std::span<const TParamRow> ParameterTable();
std::span<const TChoiceList> ChoiceLists();
std::span<const TPresetChoice> PresetChoiceTable();

// One lookup per table; nullptr when there is no such entry.
const TCategory* FindCategory(int ACategory);
const TTitledFormat* FindFormat(int ACode);
const TParamRow* FindParamRow(int ACode);
const TChoiceList* FindChoiceList(std::string_view AId);
const TPresetChoice* FindPresetChoice(int ACode);

// The code of the format at AFormatIndex of category ACategory's list. Neither
// position is checked: -1 (no selection) enters the sum as it is (category 0,
// no format: 99) and gives a code without a row. Nothing when the sum leaves
// the 32-bit range.
std::optional<int> PresetCode(int ACategory, int AFormatIndex);

// The formats of a category in list order; empty outside 0 .. 11.
std::span<const TTitledFormat> CategoryFormats(int ACategory);

// The format list of a category (Button2Click): Title, Caption and ImageIndex
// of each format in order; none outside 0 .. 11. The list then selects
// position 0, whose boxes FillPresetBoxes gives.
std::vector<TFormatItem> FormatListItems(int ACategory);

// The output parameter write (Button5Click) for the format at AFormatIndex of
// category ACategory, with no reset first: Video_DisableVideo := False; with a
// row, the output name (the file being added with the row's extension in
// ANaming.Folder) and the row's cells, fields without a cell keeping their
// values; then the existing-name rule (SettleOutputName). A code without a row
// writes nothing else, and the name held before moves into the folder.
// All_Trant_Number is not touched.
void WriteOutputParameters(TVideoGroup& AGroup, int ACategory, int AFormatIndex, const TOutputNaming& ANaming);

// The six boxes of a code in fill order (label, items, default, enabled; the
// four video boxes of a format without video disabled); empty without an entry.
std::vector<TPresetBoxFill> PresetBoxFills(int ACode);
// The box fill (Button18Click) for the format at AFormatIndex of category
// ACategory: Video_DisableVideo := False, for every code, also one without
// video or without an entry; then the six boxes of its code (none without an
// entry: the boxes stay empty, enabled and without a selection).
std::vector<TPresetBoxFill> FillPresetBoxes(TVideoGroup& AGroup, int ACategory, int AFormatIndex);

}  // namespace PresetEditor
