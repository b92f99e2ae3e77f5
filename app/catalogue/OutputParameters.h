// The output parameter fill (Button5Click): a format's row of the parameter
// table written into the Video_ group and the output name of the file being
// added; and a job row's parameter columns as texts (what a row gets is the
// add road's record as columns, OutputOptionsMapping.h).
//
// Plain functions on values; they read the file system (existing names) and
// nothing else. Any thread.
#pragma once

#include "CatalogueTypes.h"
#include "OutputName.h"
#include "VideoGroup.h"

#include <QStringList>

// Writes every cell of ARow into its field; fields without a cell keep their
// values. The output name is not touched.
void ApplyParamRow(TVideoGroup& AGroup, const TParamRow& ARow);

// The write of a format's row that the main window's fill and the preset
// editor's share: Video_DisableVideo := False; with a row,
// Video_OutPutFileName := the input's name with the row's extension in the
// folder, and the row's cells; then the name is settled (SettleOutputName, the
// file being added counting as held). Without a row (nullptr) no other field
// changes, and the name the group held moves into the folder.
void WriteParamRow(TVideoGroup& AGroup, const TParamRow* ARow, const TOutputNaming& ANaming);

// The fill for the format AKey: reset the group (keeping Video_AddFileName),
// All_Trant_Number := AKey, then WriteParamRow with the row of AKey. Without a
// row the fields keep their reset values and the name becomes the folder + "/".
void FillOutputParametersForKey(TVideoGroup& AGroup, int AKey, const TOutputNaming& ANaming);
// The same for the format at AFormatIndex of a category's list. A category
// outside 0 .. 10 has no format: All_Trant_Number becomes -1, as for no row.
void FillOutputParameters(TVideoGroup& AGroup, int ACategory, int AFormatIndex, const TOutputNaming& ANaming);

// A job row's parameter columns (11 to 24) as texts, in column order.
struct TParamColumns {
  QString VideoCodec;    // 11
  QString AudioCodec;    // 12
  QString AudioChannels; // 13
  QString VideoTag;      // 14
  QString FileExt;       // 15
  QString FrameSize;     // 16
  QString VideoBitrate;  // 17, decimal
  QString FrameRate;     // 18
  QString AudioBitrate;  // 19, decimal
  QString SampleRate;    // 20
  QString AspectRatio;   // 21
  QString NoVideo;       // 22, "True" or "False"
  QString TargetType;    // 23
  QString NormType;      // 24

  friend bool operator==(const TParamColumns&, const TParamColumns&) = default;
};
inline constexpr int FirstParamColumn = 11;
inline constexpr int ParamColumnCount = 14;

// The columns as a list in column order, and back (missing texts are empty).
QStringList ParamColumnsToList(const TParamColumns& AColumns);
TParamColumns ParamColumnsFromList(const QStringList& ATexts);
