// catalogue: prints the output format catalogue as the program's own functions
// see it, one tab-separated UTF-8 line per record.
//
//   catalogue categories   index, caption, format group
//   catalogue list         per format key: key, category (-1 for none), caption,
//                          output extension, then the Video_ fields as the fill
//                          leaves them
//   catalogue choices      per format key six lines, in fill order: key, box
//                          label, enabled (1/0), default position, the items
#include "FormatCatalogue.h"
#include "OutputParameters.h"
#include "PresetChoices.h"

#include <QStringList>

#include <cstdio>
#include <cstring>

namespace {

QString Text(std::string_view AText) { return QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size())); }

void PrintLine(const QStringList& AFields) {
  const QByteArray line = AFields.join(u'\t').toUtf8();
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  std::fputc('\n', stdout);
}

void PrintCategories() {
  const auto categories = Categories();
  for (size_t i = 0; i < categories.size(); ++i)
    PrintLine({QString::number(i), Text(categories[i].Caption), QString::number(categories[i].FormatGroup)});
}

void PrintList() {
  for (const TFormatCaption& format : FormatCaptions()) {
    TVideoGroup group;
    FillOutputParametersForKey(group, format.Key, TOutputNaming{});
    const TParamRow* row = FindParamRow(format.Key);
    PrintLine({QString::number(format.Key), QString::number(CategoryOfGroup(FormatGroupOfKey(format.Key))),
               Text(format.Caption), row ? Text(row->OutputExt) : QString(), group.Video_FileExt,
               group.Video_VideoCodec, group.Video_VideoTag, QString::number(group.Video_VideoBitrate),
               group.Video_FrameRate, group.Video_FrameSize, group.Video_FrameAspectRatio, group.Video_AudioCodec,
               group.Video_AudioChannels, group.Video_AudioSampleRate, QString::number(group.Video_AudioBitrate),
               group.Video_TargetType, group.Video_NormType,
               group.Video_DisableVideo ? QStringLiteral("True") : QStringLiteral("False")});
  }
}

void PrintChoices() {
  for (const TFormatCaption& format : FormatCaptions())
    for (const TPresetBoxFill& box : PresetBoxFills(format.Key))
      PrintLine(QStringList{QString::number(format.Key), box.Label, box.Enabled ? QStringLiteral("1") : QStringLiteral("0"),
                            QString::number(box.Default)} +
                box.Items);
}

int Usage() {
  std::fputs("usage: catalogue categories | list | choices\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return Usage();
  if (std::strcmp(argv[1], "categories") == 0)
    PrintCategories();
  else if (std::strcmp(argv[1], "list") == 0)
    PrintList();
  else if (std::strcmp(argv[1], "choices") == 0)
    PrintChoices();
  else
    return Usage();
  return std::fflush(stdout) == 0 ? 0 : 1;
}
