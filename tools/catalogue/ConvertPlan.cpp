/*
 * Plans one conversion of a format key. It looks up the key, fills a video group with that key's
 * output parameters and name, and can rename the output to the caption's extension. It then
 * derives the options, either from the add road's parameter columns or from the preset boxes'
 * defaults. Unless overwriting is allowed, it attaches a rule that settles the name again.
 */
#include "ConvertPlan.h"

#include "FormatCatalogue.h"
#include "OutputOptionsMapping.h"
#include "OutputName.h"
#include "OutputParameters.h"
#include "PresetChoices.h"

bool PlanConversion(const TConvertRequest& ARequest, TConvertPlan& APlan, QString& AError) {
  const TFormatCaption* format = FindFormatCaption(ARequest.Key);
  // An unknown key fails before APlan is touched.
  if (!format) {
    AError = QStringLiteral("Unknown format key: %1").arg(ARequest.Key);
    return false;
  }
  const TOutputNaming naming{ARequest.Folder, ARequest.Overwrite, {}};
  TVideoGroup group;
  group.Video_AddFileName = ARequest.Input;
  FillOutputParametersForKey(group, ARequest.Key, naming);

  APlan.OutputFileName = group.Video_OutPutFileName;
  if (ARequest.CaptionExt) {
    const QString caption = QString::fromUtf8(format->Caption.data(), static_cast<qsizetype>(format->Caption.size()));
    const QString name = ReplaceNameExtension(FileNamePart(APlan.OutputFileName), CaptionExtension(caption));
    // The caption-based name is settled with the input added to a copy of the naming's held paths.
    TOutputNaming held = naming;
    held.HeldPaths.append(ARequest.Input);
    APlan.OutputFileName = SettleOutputName(name, held);
  }

  if (!ARequest.Defaults) {
    // As Start rebuilds a job whose row the add road wrote for this group.
    TOutputOptions added;
    if (!VideoGroupToOutputOptions(group, added, AError)) return false;
    // Cleared first, so that nothing from an earlier plan held in APlan survives the column
    // mapping.
    APlan.Options = TOutputOptions{};
    if (!ParamColumnsToOutputOptions(ParamColumnsFromList(AddRoadParamColumns(added)), APlan.Options, AError))
      return false;
  } else if (!ApplyPresetTexts(group, DefaultPresetTexts(PresetBoxFills(ARequest.Key)), AError) ||
             !VideoGroupToOutputOptions(group, APlan.Options, AError)) {
    return false;
  }
  if (!ARequest.Overwrite) {
    // The rule settles the planned name again, among the files there now.
    APlan.Options.KeepExisting = true;
    // The lambda captures the base and the naming by value, so it outlives this call. It ignores
    // its argument and settles the name anew on each call.
    APlan.Options.OtherName = [base = NumberingBase(APlan.OutputFileName, ARequest.Input),
                               naming = TOutputNaming{ARequest.Folder, false, {ARequest.Input}}](const QString&) {
      return SettleOutputName(base, naming);
    };
  }
  return true;
}
