/*
 * Reads the preset editor's tables by code and runs the editor's two fills on the main window's
 * Video_ group. PresetCode turns a category and format position into a code. WriteOutputParameters
 * passes that code's parameter row to the shared WriteParamRow, and FillPresetBoxes passes the
 * code's preset entry to the shared box fill, with the editor's no-video list.
 */
#include "PresetEditorCatalogue.h"

#include "OutputParameters.h"

#include <algorithm>
#include <limits>

namespace PresetEditor {

namespace {

QString Text(std::string_view AText) { return QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size())); }

const TParamRow* ParamRowAt(int ACategory, int AFormatIndex) {
  const std::optional<int> code = PresetCode(ACategory, AFormatIndex);
  return code ? FindParamRow(*code) : nullptr;
}

}  // namespace

const TCategory* FindCategory(int ACategory) {
  const auto table = Categories();
  // Categories are found by position, not by key.
  return ACategory >= 0 && ACategory < static_cast<int>(table.size()) ? &table[ACategory] : nullptr;
}

const TTitledFormat* FindFormat(int ACode) { return FindByKey(Formats(), ACode); }
const TParamRow* FindParamRow(int ACode) { return FindByKey(ParameterTable(), ACode); }
// The :: selects the generic reader that takes a table; without it the call would resolve to this
// function itself.
const TChoiceList* FindChoiceList(std::string_view AId) { return ::FindChoiceList(ChoiceLists(), AId); }
const TPresetChoice* FindPresetChoice(int ACode) { return FindByKey(PresetChoiceTable(), ACode); }

std::optional<int> PresetCode(int ACategory, int AFormatIndex) {
  // The sum is taken in 64 bits so that extreme positions cannot overflow before the range check;
  // category 11 with index 3 gives 1203.
  const long long code = 100LL * (ACategory + 1LL) + AFormatIndex;
  if (code < std::numeric_limits<int>::min() || code > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(code);
}

std::span<const TTitledFormat> CategoryFormats(int ACategory) {
  const TCategory* category = FindCategory(ACategory);
  if (!category) return {};
  const auto table = Formats();
  const auto codeLess = [](const TTitledFormat& AFormat, int ACode) { return AFormat.Key < ACode; };
  // Both bounds rely on Formats being sorted by Key: the span runs from the first key not below
  // the group's index-0 key to the first key not below the next group's.
  const auto first = std::lower_bound(table.begin(), table.end(), FormatKeyOf(category->FormatGroup, 0), codeLess);
  const auto last = std::lower_bound(first, table.end(), FormatKeyOf(category->FormatGroup + 1, 0), codeLess);
  return {first, last};
}

std::vector<TFormatItem> FormatListItems(int ACategory) {
  std::vector<TFormatItem> items;
  for (const TTitledFormat& format : CategoryFormats(ACategory))
    items.push_back({.Caption = Text(format.Caption), .ImageIndex = format.ImageIndex, .Title = Text(format.Title)});
  return items;
}

void WriteOutputParameters(TVideoGroup& AGroup, int ACategory, int AFormatIndex, const TOutputNaming& ANaming) {
  WriteParamRow(AGroup, ParamRowAt(ACategory, AFormatIndex), ANaming);
}

std::vector<TPresetBoxFill> PresetBoxFills(int ACode) {
  const TPresetChoice* entry = FindPresetChoice(ACode);
  // "R3" is the editor's resolution list that marks a format without video.
  return entry ? ::PresetBoxFills(*entry, ChoiceLists(), "R3") : std::vector<TPresetBoxFill>{};
}

std::vector<TPresetBoxFill> FillPresetBoxes(TVideoGroup& AGroup, int ACategory, int AFormatIndex) {
  // It is set before the code is checked, so it is cleared even when PresetCode gives nothing.
  AGroup.Video_DisableVideo = false;
  const std::optional<int> code = PresetCode(ACategory, AFormatIndex);
  return code ? PresetBoxFills(*code) : std::vector<TPresetBoxFill>{};
}

}  // namespace PresetEditor
