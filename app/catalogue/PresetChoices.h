// The six preset boxes: what each shows for a format (Button18Click) and how
// their texts become Video_ fields (the boxes' change handlers and the
// confirmation of all six, Button13Click).
//
// Plain functions on values; any thread.
#pragma once

#include "CatalogueTypes.h"
#include "VideoGroup.h"

#include <QString>
#include <QStringList>

#include <array>
#include <vector>

// A box as the fill leaves it.
struct TPresetBoxFill {
  TPresetBox Box;
  QString Label;      // "视频分辨率：" ...
  QStringList Items;  // the list's items in order
  int Default;        // position of the selected item
  bool Enabled;       // false for the four video boxes of a format without video

  friend bool operator==(const TPresetBoxFill&, const TPresetBoxFill&) = default;
};

// The label beside a box.
QString PresetBoxLabel(TPresetBox ABox);

// The six boxes of a preset entry in fill order, from the lists ALists. A format
// whose resolution list is ANoVideoList has no video: its resolution, video bit
// rate, frame rate and aspect boxes are disabled. Empty when a list is missing.
std::vector<TPresetBoxFill> PresetBoxFills(const TPresetChoice& AEntry, std::span<const TChoiceList> ALists,
                                           std::string_view ANoVideoList);
// The six boxes of a catalogue format; empty for a key without an entry.
std::vector<TPresetBoxFill> PresetBoxFills(int AKey);
// The box fill (Button18Click) for the format at AFormatIndex of a category's
// list: All_Trant_Number := its key (-1 for a category outside 0 .. 10),
// Video_DisableVideo := False, and the six boxes (none without an entry).
std::vector<TPresetBoxFill> FillPresetBoxes(TVideoGroup& AGroup, int ACategory, int AFormatIndex);

// Whose rule turns a box's text into its field: a box's own change handler, or
// the confirmation of all six, where "自动音频采样率" gives "AUTO", not "".
enum TBoxTextUse { buChange, buConfirm };

// One box's text into its Video_ field:
//   resolution  "保持原分辨率", "该格式无视频" -> empty; else the text
//   video rate  "无视频" -> -1000; else the number before "kbps" x 1000
//   frame rate  "保持原帧速率", "无视频" -> empty; else the text
//   audio rate  "自动音频比特率" -> -1000; else the number before "kbps" x 1000
//               ("4.75 kbps" -> 4750)
//   sample rate "自动音频采样率" -> empty (buConfirm: "AUTO"); else the text
//   aspect      "保持原视频模式", "无视频" -> empty; "普通视频4:3模式" -> "4:3", the
//               three wide modes -> "16:9", "37:20", "47:20"; other texts change nothing
// A rate that is not a number gives false with the conversion's text in AError
// and leaves the field unchanged.
bool ApplyPresetText(TVideoGroup& AGroup, TPresetBox ABox, const QString& AText, TBoxTextUse AUse, QString& AError);

// The six texts, indexed by TPresetBox.
using TPresetTexts = std::array<QString, PresetBoxCount>;

// The confirmation (Button13Click): the six texts into their fields in the order
// frame size, frame rate, video bit rate, sample rate, audio bit rate, aspect.
// Stops at the first text that fails, with AError set: the fields before it keep
// their new values, the others their old ones.
bool ApplyPresetTexts(TVideoGroup& AGroup, const TPresetTexts& ATexts, QString& AError);

// The default items of a fill, indexed by TPresetBox (empty for a missing box).
TPresetTexts DefaultPresetTexts(const std::vector<TPresetBoxFill>& ABoxes);

// A box's field as a job row's column shows it (bit rates in decimal), and that column.
QString PresetFieldText(const TVideoGroup& AGroup, TPresetBox ABox);
int PresetBoxColumn(TPresetBox ABox);
