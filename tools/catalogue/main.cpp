// catalogue: prints the output format catalogue as the program's own functions
// see it, one tab-separated UTF-8 line per record.
//
//   catalogue categories   index, caption, format group
//   catalogue list         per format key: key, category (-1 for none), caption,
//                          output extension, then the Video_ fields as the fill
//                          leaves them
//   catalogue choices      per format key six lines, in fill order: key, box
//                          label, enabled (1/0), default position, the items
//   catalogue convert KEY INPUT FOLDER [--defaults] [--caption-ext] [--overwrite]
//                          converts INPUT into FOLDER in the format KEY as a
//                          job of the program would (ConvertPlan.h: the row's
//                          values as Start sees them, or with --defaults the
//                          six boxes' defaults as the add road hands them on),
//                          through the task component, and prints
//                          "output=PATH", "result=finished|refused|failed" and
//                          "message=TEXT"; exit 0 when it finished, 1 when
//                          not, 2 for wrong arguments (a key outside the
//                          catalogue among them). Without --overwrite a file
//                          that holds the output's name, then or when the
//                          output is put in place, is kept and the output
//                          takes the next free name ("output=" names it).
//                          SIGTERM, SIGINT and SIGHUP stop the conversion as
//                          the program's Stop does, also while the input or
//                          the output is being opened; the tool then ends by
//                          that signal, unless the conversion finished
//                          before (exit 0). A second signal ends it at once.
#include "ConvertRun.h"
#include "FormatCatalogue.h"
#include "OutputParameters.h"
#include "PresetChoices.h"

#include "runtime/StopSignals.h"

#include <QCoreApplication>
#include <QStringList>

#include <clocale>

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

constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

int Usage() {
  std::fputs("usage: catalogue categories | list | choices\n"
             "       catalogue convert KEY INPUT FOLDER [--defaults] [--caption-ext] [--overwrite]\n",
             stderr);
  return ExitUsage;
}

int BadArgument(const QString& AText) {
  std::fprintf(stderr, "catalogue: %s\n", qUtf8Printable(AText));
  return ExitUsage;
}

// AArguments: what follows "convert".
int Convert(const QStringList& AArguments, TStopSignals& ASignals) {
  if (AArguments.size() < 3) return Usage();
  TConvertRequest request;
  bool number = false;
  request.Key = AArguments[0].toInt(&number);
  if (!number) return BadArgument(QStringLiteral("not a format key: %1").arg(AArguments[0]));
  if (!FindFormatCaption(request.Key)) return BadArgument(QStringLiteral("Unknown format key: %1").arg(request.Key));
  request.Input = AArguments[1];
  request.Folder = AArguments[2];
  for (const QString& option : AArguments.mid(3)) {
    if (option == QLatin1String("--defaults"))
      request.Defaults = true;
    else if (option == QLatin1String("--caption-ext"))
      request.CaptionExt = true;
    else if (option == QLatin1String("--overwrite"))
      request.Overwrite = true;
    else
      return BadArgument(QStringLiteral("unknown switch: %1").arg(option));
  }
  TConversionStop stop;
  const TStopSignalAction action(ASignals, [&stop](int) { stop.Request(); });
  // In a worker thread, so that a stop reaches the run from its very start.
  const TConvertOutcome outcome = RunConversions({request}, 1, SIZE_MAX, &stop).front();
  // One line each: a line break in a message would start a line of its own.
  QString message = outcome.Message;
  message.replace(u'\r', u' ').replace(u'\n', u' ');
  PrintLine({QStringLiteral("output=") + outcome.Output});
  PrintLine({QStringLiteral("result=") + QLatin1String(ConvertResultName(outcome.Result))});
  PrintLine({QStringLiteral("message=") + message.trimmed()});
  if (std::fflush(stdout) != 0) return ExitFailure;
  return outcome.Result == TConvertResult::Finished ? 0 : ExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "convert") == 0) {
    TStopSignals stopSignals;
    stopSignals.Watch();
    int code = 0;
    {
      QCoreApplication app(argc, argv);
      std::setlocale(LC_NUMERIC, "C");
      code = Convert(app.arguments().mid(2), stopSignals);
    }
    // A conversion that finished is reported so, whenever the signal came.
    if (const int signal = stopSignals.Caught(); signal && code != 0) TStopSignals::ExitBy(signal);
    return code;
  }
  if (argc != 2) return Usage();
  if (std::strcmp(argv[1], "categories") == 0)
    PrintCategories();
  else if (std::strcmp(argv[1], "list") == 0)
    PrintList();
  else if (std::strcmp(argv[1], "choices") == 0)
    PrintChoices();
  else
    return Usage();
  return std::fflush(stdout) == 0 ? 0 : ExitFailure;
}
