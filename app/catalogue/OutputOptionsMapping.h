// The two roads from a job's parameters to the output options its task gets:
// from the Video_ group when a file is added, and from the job row's parameter
// columns when the conversion starts.
//
// On both roads a disc target ("vcd", "svcd", "dvd") gives the picture size,
// frame rate, video and audio bit rates and sample rate of its disc: a record
// with a target keeps the defaults of those fields, whatever the group or the
// columns say (the six boxes offer values no disc takes).
//
// Plain functions on values; any thread.
#pragma once

#include "OutputParameters.h"
#include "PresetChoices.h"
#include "VideoGroup.h"

#include "engine/TaskOptions.h"

#include <QString>

#include <vector>

// The add road: AOptions becomes a freshly initialised record with the group
// applied ("libx264" brings the preset "libx264-default"; "AUTO" and empty
// texts, and the bit rates -1000 and -2000, leave the record's defaults). The
// file name stays empty. A channel count, sample rate or volume that is not a
// number gives false with the conversion's text in AError; the fields applied
// before it keep their values.
bool VideoGroupToOutputOptions(const TVideoGroup& AGroup, TOutputOptions& AOptions, QString& AError);

// The parameter columns (11 to 24) of a row the add road makes: the values of
// its task's output record (numbers in decimal), with its no-video flag
// ("True" or "False"), target type and norm (TargetTypeText, NormTypeText).
// The start road takes them back.
QStringList AddRoadParamColumns(const TOutputOptions& AOptions);

// The start road: the fields that the columns carry are first set to their
// defaults, then each non-empty column is applied (a libx264 job carries no
// tag; "True" in the no-video column disables video); every other field of
// AOptions stays as it is. A number column that is not a number gives false as
// above.
bool ParamColumnsToOutputOptions(const TParamColumns& AColumns, TOutputOptions& AOptions, QString& AError);

// What the box ABox shows for the format AKey when the target of the
// format's row decides its field: the value the target gives the file in the
// row's norm, as the box's lists write their items ("720*576", "25.00",
// "6000 kbps", "448 kbps", "48000"). The values are the engine's own
// (TargetStandard). Empty for the aspect box, which still counts, and for
// every box of a format without a target or without a norm (a norm the
// inputs decide is known only when the task is built).
QString TargetBoxText(int AKey, TPresetBox ABox);
// Whether the target of AKey's row decides the box: TargetBoxText is not empty.
bool TargetDecidesBox(int AKey, TPresetBox ABox);
// The fills of AKey's boxes as the panel shows them: a box the target
// decides holds its TargetBoxText as its only item, selected and disabled;
// the other fills stay as they are.
void ShowTargetValues(int AKey, std::vector<TPresetBoxFill>& AFills);

// The texts a row and the Video_ group give a target type and a norm: "vcd",
// "svcd", "dvd"; "PAL", "NTSC". ttIgnore and ntAuto have none (empty).
QString TargetTypeText(TOptionTargetType AType);
QString NormTypeText(TOptionNormType ANorm);
