/*
 * Turns a format's row of the parameter table into the Video_ group and converts a job row's
 * parameter columns to and from a text list. The fill resets the group and then runs
 * WriteParamRow, which builds the output name, copies each present cell and settles the name.
 * ColumnMembers fixes the column order that both list conversions share.
 */
#include "OutputParameters.h"

#include "FormatCatalogue.h"

#include <array>

namespace {

// Built from the view's pointer and length, so the catalogue texts need no terminating null; they
// are read as UTF-8.
QString Text(std::string_view AText) { return QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size())); }

// An absent cell leaves the field as it was, which is what lets a row override only some of the
// values.
void Apply(QString& AField, const TTextCell& ACell) {
  if (ACell) AField = Text(*ACell);
}
template <typename T>
void Apply(T& AField, const std::optional<T>& ACell) {
  if (ACell) AField = *ACell;
}

// The columns in column order, as members.
constexpr std::array<QString TParamColumns::*, ParamColumnCount> ColumnMembers = {
    &TParamColumns::VideoCodec,  &TParamColumns::AudioCodec,   &TParamColumns::AudioChannels,
    &TParamColumns::VideoTag,    &TParamColumns::FileExt,      &TParamColumns::FrameSize,
    &TParamColumns::VideoBitrate, &TParamColumns::FrameRate,   &TParamColumns::AudioBitrate,
    &TParamColumns::SampleRate,  &TParamColumns::AspectRatio,  &TParamColumns::NoVideo,
    &TParamColumns::TargetType,  &TParamColumns::NormType};

}  // namespace

void ApplyParamRow(TVideoGroup& AGroup, const TParamRow& ARow) {
  Apply(AGroup.Video_FileExt, ARow.FileExt);
  Apply(AGroup.Video_VideoCodec, ARow.VideoCodec);
  Apply(AGroup.Video_VideoTag, ARow.VideoTag);
  Apply(AGroup.Video_VideoBitrate, ARow.VideoBitrate);
  Apply(AGroup.Video_FrameRate, ARow.FrameRate);
  Apply(AGroup.Video_FrameSize, ARow.FrameSize);
  Apply(AGroup.Video_FrameAspectRatio, ARow.FrameAspectRatio);
  Apply(AGroup.Video_VideoFilters, ARow.VideoFilters);
  Apply(AGroup.Video_AudioCodec, ARow.AudioCodec);
  Apply(AGroup.Video_AudioChannels, ARow.AudioChannels);
  Apply(AGroup.Video_AudioSampleRate, ARow.AudioSampleRate);
  Apply(AGroup.Video_AudioBitrate, ARow.AudioBitrate);
  Apply(AGroup.Video_AudioVolume, ARow.AudioVolume);
  Apply(AGroup.Video_FileFormat, ARow.FileFormat);
  Apply(AGroup.Video_TargetType, ARow.TargetType);
  Apply(AGroup.Video_NormType, ARow.NormType);
  Apply(AGroup.Video_CopyTimestamp, ARow.CopyTimestamp);
  Apply(AGroup.Video_DisableVideo, ARow.DisableVideo);
}

void WriteParamRow(TVideoGroup& AGroup, const TParamRow* ARow, const TOutputNaming& ANaming) {
  // Cleared before the row's cells so that only a row whose DisableVideo cell is set turns video
  // off.
  AGroup.Video_DisableVideo = false;
  if (ARow) {
    // The name is built before the cells are applied, and its extension comes from OutputExt, not
    // from the FileExt cell.
    AGroup.Video_OutPutFileName = OutputFileName(ANaming.Folder, AGroup.Video_AddFileName, Text(ARow->OutputExt));
    ApplyParamRow(AGroup, *ARow);
  }
  // A copy, so the caller's HeldPaths is not extended; an empty add name adds nothing.
  TOutputNaming naming = ANaming;
  if (!AGroup.Video_AddFileName.isEmpty()) naming.HeldPaths.append(AGroup.Video_AddFileName);
  AGroup.Video_OutPutFileName = SettleOutputName(AGroup.Video_OutPutFileName, naming);
}

void FillOutputParametersForKey(TVideoGroup& AGroup, int AKey, const TOutputNaming& ANaming) {
  // Resetting first means every field the row has no cell for ends with its reset value, not the
  // previous file's.
  ResetVideoGroup(AGroup);
  AGroup.All_Trant_Number = AKey;
  WriteParamRow(AGroup, FindParamRow(AKey), ANaming);
}

void FillOutputParameters(TVideoGroup& AGroup, int ACategory, int AFormatIndex, const TOutputNaming& ANaming) {
  FillOutputParametersForKey(AGroup, FormatKey(ACategory, AFormatIndex).value_or(-1), ANaming);
}

QStringList ParamColumnsToList(const TParamColumns& AColumns) {
  QStringList texts;
  for (const auto member : ColumnMembers) texts.append(AColumns.*member);
  return texts;
}

TParamColumns ParamColumnsFromList(const QStringList& ATexts) {
  TParamColumns columns;
  // Texts past the 14th are ignored, and fewer texts leave the later columns empty: a list of 12
  // fills VideoCodec through NoVideo and leaves TargetType and NormType empty.
  for (qsizetype i = 0; i < ParamColumnCount && i < ATexts.size(); ++i) columns.*ColumnMembers[i] = ATexts[i];
  return columns;
}
