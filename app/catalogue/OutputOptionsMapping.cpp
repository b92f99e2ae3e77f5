/*
 * Turns stored settings into TOutputOptions from two sources: a video group's fields and a
 * parameter row's text columns. It also writes options back as columns and works out which preset
 * boxes a disc target decides. Each converter starts from defaults and copies only values that are
 * set and not "AUTO". Numbers are parsed through ToInt, which reports the failing text. Each ends
 * with LeaveDiscValuesToTarget, so a disc target overrides any size, rate or bit rate copied
 * before it. TargetBoxText looks up a key's row, resolves its target and norm through
 * TargetStandard and writes the values as the boxes show them; TargetDecidesBox and
 * ShowTargetValues rely on it.
 */
#include "OutputOptionsMapping.h"

#include "FormatCatalogue.h"

namespace {

const QString X264 = QStringLiteral("libx264");
const QString X264Preset = QStringLiteral("libx264-default");

// On failure AValue is left unchanged. Empty text and text such as "2.5" fail toInt.
bool ToInt(const QString& AText, int& AValue, QString& AError) {
  bool ok = false;
  const int value = AText.toInt(&ok);
  if (!ok) {
    AError = QStringLiteral("'%1' is not a valid integer value").arg(AText);
    return false;
  }
  AValue = value;
  return true;
}

void SetVideoCodec(TOutputOptions& AOptions, const QString& ACodec) {
  AOptions.VideoCodec = ACodec;
  // Choosing any codec other than libx264 clears a preset left from an earlier libx264 choice.
  AOptions.VideoPreset = ACodec == X264 ? X264Preset : QString();
}

// The texts of the target types and norms, both ways; any other text is
// ttIgnore or ntAuto, which have none.
struct TTargetTypeName {
  TOptionTargetType Type;
  const char16_t* Text;
};
// Matching is exact and case-sensitive, so "DVD" gives ttIgnore and "pal" gives ntAuto.
constexpr TTargetTypeName TargetTypeNames[] = {{ttVCD, u"vcd"}, {ttSVCD, u"svcd"}, {ttDVD, u"dvd"}};

struct TNormTypeName {
  TOptionNormType Norm;
  const char16_t* Text;
};
constexpr TNormTypeName NormTypeNames[] = {{ntPAL, u"PAL"}, {ntNTSC, u"NTSC"}};

TOptionTargetType TargetType(const QString& AText) {
  for (const TTargetTypeName& name : TargetTypeNames)
    if (AText == QStringView(name.Text)) return name.Type;
  return ttIgnore;
}

TOptionNormType NormType(const QString& AText) {
  for (const TNormTypeName& name : NormTypeNames)
    if (AText == QStringView(name.Text)) return name.Norm;
  return ntAuto;
}

QString CellText(std::string_view ACell) {
  return QString::fromUtf8(ACell.data(), static_cast<qsizetype>(ACell.size()));
}

// A frame rate ("25", "30000/1001") as the frame rate lists write it: two decimals.
QString FrameRateText(const QString& ARate) {
  const QStringList parts = ARate.split(u'/');
  // "30000/1001" gives 29.97002..., written "29.97"; "25" gives "25.00"; text that is no number
  // gives "0.00".
  const double rate = parts.size() == 2 ? parts[0].toDouble() / parts[1].toDouble() : ARate.toDouble();
  return QString::number(rate, 'f', 2);
}

// Both empty text and "AUTO" leave the field at its default.
bool IsAuto(const QString& AText) { return AText.isEmpty() || AText == u"AUTO"; }

// A disc target gives the disc's picture size, frame rate, bit rates and
// sample rate; a value of a box or a column for them would make a file that
// is no such disc (or one the encoder refuses: a VCD takes no other video rate).
// These are the fields of the boxes that TargetDecidesBox names.
void LeaveDiscValuesToTarget(TOutputOptions& AOptions) {
  if (AOptions.TargetType == ttIgnore) return;
  // Only these five fields go back to the defaults of a fresh TOutputOptions; codecs, aspect ratio
  // and norm are kept.
  const TOutputOptions defaults;
  AOptions.FrameSize = defaults.FrameSize;
  AOptions.FrameRate = defaults.FrameRate;
  AOptions.VideoBitrate = defaults.VideoBitrate;
  AOptions.AudioBitrate = defaults.AudioBitrate;
  AOptions.AudioSampleRate = defaults.AudioSampleRate;
}

}  // namespace

QString TargetBoxText(int AKey, TPresetBox ABox) {
  const TParamRow* row = FindParamRow(AKey);
  // A row needs both a target cell and a norm cell; without either, every box is left to the user.
  if (!row || !row->TargetType || !row->NormType) return {};
  const std::optional<TTargetStandard> standard =
      TargetStandard(TargetType(CellText(*row->TargetType)), NormType(CellText(*row->NormType)));
  if (!standard) return {};
  // Integer division by 1000, so 224000 gives "224 kbps".
  const auto kbps = [](int ABitrate) { return QStringLiteral("%1 kbps").arg(ABitrate / 1000); };
  switch (ABox) {
    // A frame size such as 720x576 shows as 720*576.
    case pbResolution: return QString(standard->FrameSize).replace(u'x', u'*');
    case pbFrameRate: return FrameRateText(standard->FrameRate);
    // A target with no positive bit rate leaves the box to the user.
    case pbVideoBitrate: return standard->VideoBitrate > 0 ? kbps(standard->VideoBitrate) : QString();
    case pbAudioBitrate: return standard->AudioBitrate > 0 ? kbps(standard->AudioBitrate) : QString();
    case pbSampleRate: return QString::number(standard->SampleRate);
    // The aspect mode is never taken from the target.
    case pbAspectMode: return {};
  }
  return {};
}

// A box is decided exactly when TargetBoxText writes something for it, so this and
// ShowTargetValues always agree.
bool TargetDecidesBox(int AKey, TPresetBox ABox) { return !TargetBoxText(AKey, ABox).isEmpty(); }

void ShowTargetValues(int AKey, std::vector<TPresetBoxFill>& AFills) {
  for (TPresetBoxFill& fill : AFills) {
    const QString text = TargetBoxText(AKey, fill.Box);
    if (text.isEmpty()) continue;
    // The box then holds only the target's value, selected and disabled.
    fill.Items = QStringList{text};
    fill.Default = 0;
    fill.Enabled = false;
  }
}

QString TargetTypeText(TOptionTargetType AType) {
  for (const TTargetTypeName& name : TargetTypeNames)
    if (name.Type == AType) return QString::fromUtf16(name.Text);
  return {};
}

QString NormTypeText(TOptionNormType ANorm) {
  for (const TNormTypeName& name : NormTypeNames)
    if (name.Norm == ANorm) return QString::fromUtf16(name.Text);
  return {};
}

bool VideoGroupToOutputOptions(const TVideoGroup& AGroup, TOutputOptions& AOptions, QString& AError) {
  // Starting from defaults means a field the group leaves empty never keeps a value from an
  // earlier call.
  AOptions = TOutputOptions{};
  if (!AGroup.Video_VideoCodec.isEmpty()) SetVideoCodec(AOptions, AGroup.Video_VideoCodec);
  if (!IsAuto(AGroup.Video_AudioCodec)) AOptions.AudioCodec = AGroup.Video_AudioCodec;
  if (!AGroup.Video_FrameRate.isEmpty()) AOptions.FrameRate = AGroup.Video_FrameRate;
  AOptions.DisableVideo = AGroup.Video_DisableVideo;
  if (!AGroup.Video_AudioChannels.isEmpty() && !ToInt(AGroup.Video_AudioChannels, AOptions.AudioChannels, AError))
    return false;
  if (!IsAuto(AGroup.Video_AudioSampleRate) && !ToInt(AGroup.Video_AudioSampleRate, AOptions.AudioSampleRate, AError))
    return false;
  if (!AGroup.Video_FrameSize.isEmpty()) AOptions.FrameSize = AGroup.Video_FrameSize;
  // Empty text keeps the default target; any text other than vcd, svcd or dvd gives ttIgnore.
  if (!AGroup.Video_TargetType.isEmpty()) AOptions.TargetType = TargetType(AGroup.Video_TargetType);
  // The norm is always set, and empty or unknown text gives ntAuto.
  AOptions.NormType = NormType(AGroup.Video_NormType);
  if (AGroup.Video_AudioVolume == u"256")
    AOptions.AudioVolume = 256;
  else if (!ToInt(AGroup.Video_AudioVolume, AOptions.AudioVolume, AError))
    return false;
  if (!AGroup.Video_FrameAspectRatio.isEmpty()) AOptions.FrameAspectRatio = AGroup.Video_FrameAspectRatio;
  // The values -1000 and -2000 keep the default audio bit rate; for the video bit rate below, only
  // -1000 does.
  if (AGroup.Video_AudioBitrate != -1000 && AGroup.Video_AudioBitrate != -2000)
    AOptions.AudioBitrate = AGroup.Video_AudioBitrate;
  if (!AGroup.Video_FileFormat.isEmpty()) AOptions.FileFormat = AGroup.Video_FileFormat;
  if (!AGroup.Video_VideoFilters.isEmpty()) AOptions.VideoFilters = AGroup.Video_VideoFilters;
  if (!AGroup.Video_VideoTag.isEmpty()) AOptions.VideoTag = AGroup.Video_VideoTag;
  if (AGroup.Video_VideoBitrate != -1000) AOptions.VideoBitrate = AGroup.Video_VideoBitrate;
  // Runs last so that a disc target wins over every value copied above.
  LeaveDiscValuesToTarget(AOptions);
  return true;
}

QStringList AddRoadParamColumns(const TOutputOptions& AOptions) {
  // Fourteen texts in column order. The preset, volume, file format and filters are not written.
  // ttIgnore and ntAuto write empty text, which ParamColumnsToOutputOptions reads back as the
  // default target and ntAuto.
  return {AOptions.VideoCodec,
          AOptions.AudioCodec,
          QString::number(AOptions.AudioChannels),
          AOptions.VideoTag,
          AOptions.FileExt,
          AOptions.FrameSize,
          QString::number(AOptions.VideoBitrate),
          AOptions.FrameRate,
          QString::number(AOptions.AudioBitrate),
          QString::number(AOptions.AudioSampleRate),
          AOptions.FrameAspectRatio,
          AOptions.DisableVideo ? QStringLiteral("True") : QStringLiteral("False"),
          TargetTypeText(AOptions.TargetType),
          NormTypeText(AOptions.NormType)};
}

bool ParamColumnsToOutputOptions(const TParamColumns& AColumns, TOutputOptions& AOptions, QString& AError) {
  // Only the fields the columns carry are reset; AudioVolume, FileFormat and VideoFilters keep
  // what the caller had.
  const TOutputOptions defaults;
  AOptions.VideoCodec = defaults.VideoCodec;
  AOptions.VideoPreset = defaults.VideoPreset;
  AOptions.AudioCodec = defaults.AudioCodec;
  AOptions.AudioChannels = defaults.AudioChannels;
  AOptions.VideoTag = defaults.VideoTag;
  AOptions.FileExt = defaults.FileExt;
  AOptions.FrameSize = defaults.FrameSize;
  AOptions.VideoBitrate = defaults.VideoBitrate;
  AOptions.FrameRate = defaults.FrameRate;
  AOptions.AudioBitrate = defaults.AudioBitrate;
  AOptions.AudioSampleRate = defaults.AudioSampleRate;
  AOptions.FrameAspectRatio = defaults.FrameAspectRatio;
  AOptions.DisableVideo = defaults.DisableVideo;
  AOptions.TargetType = defaults.TargetType;
  AOptions.NormType = defaults.NormType;

  if (!AColumns.VideoCodec.isEmpty()) SetVideoCodec(AOptions, AColumns.VideoCodec);
  if (!IsAuto(AColumns.AudioCodec)) AOptions.AudioCodec = AColumns.AudioCodec;
  if (!AColumns.AudioChannels.isEmpty() && !ToInt(AColumns.AudioChannels, AOptions.AudioChannels, AError))
    return false;
  // A libx264 row's tag is dropped and the default tag is kept.
  if (!AColumns.VideoTag.isEmpty() && AColumns.VideoCodec != X264) AOptions.VideoTag = AColumns.VideoTag;
  if (!AColumns.FileExt.isEmpty()) AOptions.FileExt = AColumns.FileExt;
  if (!AColumns.FrameSize.isEmpty()) AOptions.FrameSize = AColumns.FrameSize;
  if (!AColumns.VideoBitrate.isEmpty() && !ToInt(AColumns.VideoBitrate, AOptions.VideoBitrate, AError)) return false;
  if (!AColumns.FrameRate.isEmpty()) AOptions.FrameRate = AColumns.FrameRate;
  // Unlike the other number columns, an empty audio bit rate is not skipped, so an empty cell
  // fails ToInt and returns an error.
  if (AColumns.AudioBitrate != u"-1000" && AColumns.AudioBitrate != u"-2000" &&
      !ToInt(AColumns.AudioBitrate, AOptions.AudioBitrate, AError))
    return false;
  if (!IsAuto(AColumns.SampleRate) && !ToInt(AColumns.SampleRate, AOptions.AudioSampleRate, AError)) return false;
  if (!AColumns.AspectRatio.isEmpty()) AOptions.FrameAspectRatio = AColumns.AspectRatio;
  // Only exactly "True" disables video; "true" or an empty cell keeps it.
  AOptions.DisableVideo = AColumns.NoVideo == u"True";
  if (!AColumns.TargetType.isEmpty()) AOptions.TargetType = TargetType(AColumns.TargetType);
  AOptions.NormType = NormType(AColumns.NormType);
  LeaveDiscValuesToTarget(AOptions);
  return true;
}
