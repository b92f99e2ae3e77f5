/*
 * Answers questions about the constant format tables and keeps no state of its own. A category
 * index picks a format group through Categories(), and a group with an index gives a key through
 * FormatKeyOf. GroupFormats cuts one group's rows out of the key-sorted caption table by binary
 * search. FormatListItems turns that slice into list items, and CaptionExtension reads an output
 * extension from the end of a caption.
 */
#include "FormatCatalogue.h"

const TCategory* FindCategory(int ACategory) {
  const auto table = Categories();
  // Both ends are checked, so the empty selection -1, or any index past the last category, gives
  // nullptr.
  return ACategory >= 0 && ACategory < static_cast<int>(table.size()) ? &table[ACategory] : nullptr;
}

const TFormatCaption* FindFormatCaption(int AKey) { return FindByKey(FormatCaptions(), AKey); }
const TParamRow* FindParamRow(int AKey) { return FindByKey(ParameterTable(), AKey); }
const TChoiceList* FindChoiceList(std::string_view AId) { return FindChoiceList(ChoiceLists(), AId); }
const TPresetChoice* FindPresetChoice(int AKey) { return FindByKey(PresetChoiceTable(), AKey); }

std::optional<int> CategoryGroup(int ACategory) {
  const TCategory* category = FindCategory(ACategory);
  return category ? std::optional<int>(category->FormatGroup) : std::nullopt;
}

// A linear scan that returns the first category showing the group; the 17 groups no category shows
// give -1.
int CategoryOfGroup(int AFormatGroup) {
  const auto table = Categories();
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i].FormatGroup == AFormatGroup) return static_cast<int>(i);
  return -1;
}

std::optional<int> FormatKey(int ACategory, int AFormatIndex) {
  const std::optional<int> group = CategoryGroup(ACategory);
  // For example, a category whose group is 2 with index 5 gives 100 x 3 + 5 = 305, whether or not
  // a row exists for that key.
  return group ? std::optional<int>(FormatKeyOf(*group, AFormatIndex)) : std::nullopt;
}

std::span<const TFormatCaption> GroupFormats(int AFormatGroup) {
  // Out-of-range groups are turned away here, before their keys are used for the search bounds
  // below.
  if (AFormatGroup < 0 || AFormatGroup >= FormatGroupCount) return {};
  const auto table = FormatCaptions();
  const auto keyLess = [](const TFormatCaption& ARow, int K) { return ARow.Key < K; };
  // std::lower_bound needs FormatCaptions() sorted by Key ascending. For group 2 the slice is
  // every key in [300, 400); an index stays below 100, so no other group's key falls inside it.
  const auto first = std::lower_bound(table.begin(), table.end(), FormatKeyOf(AFormatGroup, 0), keyLess);
  // The second search starts at first, so it only scans the part of the table after the slice
  // begins.
  const auto last = std::lower_bound(first, table.end(), FormatKeyOf(AFormatGroup + 1, 0), keyLess);
  return {first, last};
}

std::vector<TFormatItem> FormatListItems(int ACategory) {
  std::vector<TFormatItem> items;
  const std::optional<int> group = CategoryGroup(ACategory);
  if (!group) return items;
  for (const TFormatCaption& format : GroupFormats(*group))
    items.push_back({QString::fromUtf8(format.Caption.data(), static_cast<qsizetype>(format.Caption.size())),
                     FormatIndexOfKey(format.Key) % 2});
  return items;
}

QString CaptionExtension(const QString& ACaption) {
  // Up to four characters before the last one; a caption shorter than five
  // characters gives what there is.
  const qsizetype end = ACaption.size() - 1;
  const qsizetype start = std::max<qsizetype>(0, end - 4);
  // Trace "MPEG-4 (*.avi)": size 14, end 13, start 9, so mid(9, 4) gives ".avi". A one-character
  // or empty caption has end 0 or -1 and gives an empty text, and "abc" gives "ab".
  const QString cut = end > 0 ? ACaption.mid(start, end - start) : QString();
  if (cut == u"lac)") return QStringLiteral(".alac");
  if (cut == u"flac") return QStringLiteral(".flac");
  if (cut == u"aiff") return QStringLiteral(".aiff");
  if (cut == u"mpeg") return QStringLiteral(".mpeg");
  // A two-letter extension leaves "*." in the four characters cut, as in "X (*.rm)", so these
  // cases map the cut to the bare extension.
  if (cut == u"*.rm") return QStringLiteral(".rm");
  if (cut == u"*.ra") return QStringLiteral(".ra");
  return cut;
}
