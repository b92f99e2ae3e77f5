/*
 * Opens files into the test engine's input and output slots and turns a command line into the
 * engine's steps. AdoptInput and AdoptOutput fill the next slot and raise its count only once
 * every call has succeeded; Convert starts a conversion only when Apply reports no failure.
 */
#include "TestEngine.h"

#include "runtime/UnicodeProtocol.h"

bool TTestFFmpeg::AdoptInput(const QString& AFileName) {
  if (Fnb_input_files >= FMaxFiles) return false;
  AVFormatContext* context = nullptr;
  if (::OpenInputFile(&context, ToFFmpegFileName(AFileName).c_str(), nullptr, nullptr, FInterrupt) < 0) return false;
  TAVInputContextPtr input(context);
  if (avformat.avformat_find_stream_info(context, nullptr) < 0) return false;
  // Name and context go in at the same index, and only the post-increment below raises the count,
  // so a failed open or read leaves the count as it was.
  Finput_file_names[static_cast<size_t>(Fnb_input_files)] = AFileName;
  Finput_files[static_cast<size_t>(Fnb_input_files++)] = std::move(input);
  return true;
}

bool TTestFFmpeg::AdoptOutput(const QString& AFileName) {
  if (Fnb_output_files >= FMaxFiles) return false;
  const std::string name = ToFFmpegFileName(AFileName);
  AVFormatContext* context = nullptr;
  if (avformat.avformat_alloc_output_context2(&context, nullptr, nullptr, name.c_str()) < 0) return false;
  TAVOutputContextPtr output = AdoptOutputContext(context);
  if (::OpenOutputFile(&context->pb, name.c_str(), FOutputInterrupt) < 0) return false;
  MarkOutputFileCreated(output);
  Foutput_files[static_cast<size_t>(Fnb_output_files++)] = std::move(output);
  return true;
}

QString TConvertingFFmpeg::Apply(const QStringList& AArguments) {
  static const QStringList noValue = {"newvideo", "newaudio", "newsubtitle", "vstats", "copyts", "xerror", "y"};
  bool join = false;
  for (qsizetype i = 0; i < AArguments.size(); ++i) {
    const QString& arg = AArguments[i];
    try {
      if (arg == "-join") {
        join = true;
      } else if (arg == "-i" && i + 1 < AArguments.size()) {
        if (!OpenInputFile(AArguments[++i])) return LastErrMsg();
      } else if (arg.startsWith('-') && arg.size() > 1) {
        const QString name = arg.mid(1);
        // Example: "-y out.avi" gives SetOption("y", "") and then an output; a trailing "-vcodec"
        // or "-i" with nothing after it is set as an option with an empty value, and a lone "-" is
        // taken as an output name.
        const QString value = noValue.contains(name) || i + 1 >= AArguments.size() ? QString() : AArguments[++i];
        SetOption(name, value);
      } else {
        if (OpenOutputFile(arg, join) < 0) return LastErrMsg();
        join = false;
      }
    } catch (const FFmpegException& e) {
      return e.Message();
    }
  }
  return {};
}

QString TConvertingFFmpeg::Convert(const QStringList& AArguments) {
  if (const QString failure = Apply(AArguments); !failure.isEmpty()) return failure;
  StartConvert(false);
  return FatalException() ? FatalMessage() : QString();
}
