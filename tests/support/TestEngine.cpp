#include "TestEngine.h"

#include "runtime/UnicodeProtocol.h"

void TTestFFmpeg::Transcode() {
  if (Body) Body(*this);
  FFinished = !Broken();
}

bool TTestFFmpeg::AdoptInput(const QString& AFileName) {
  if (Fnb_input_files >= FMaxFiles) return false;
  AVFormatContext* context = nullptr;
  if (::OpenInputFile(&context, ToFFmpegFileName(AFileName).c_str(), nullptr, nullptr, FInterrupt) < 0) return false;
  TAVInputContextPtr input(context);
  if (avformat.avformat_find_stream_info(context, nullptr) < 0) return false;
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

TEngineLog::TEngineLog() {
  TFFLogger& logger = LoggerInstance();
  logger.SetTriggerEventInMainThread(false);
  logger.SetOnLog([this](QObject*, uint32_t, TLogLevel ALevel, const QString& AMsg) {
    std::lock_guard lock(FLock);
    FLines.emplace_back(ALevel, AMsg);
  });
}

TEngineLog::~TEngineLog() {
  LoggerInstance().SetOnLog(nullptr);
  LoggerInstance().SetTriggerEventInMainThread(true);
}

bool TEngineLog::Has(TLogLevel ALevel, const QString& AText) const {
  std::lock_guard lock(FLock);
  for (const auto& [level, text] : FLines)
    if (level == ALevel && text == AText) return true;
  return false;
}

bool TEngineLog::Contains(const QString& APart) const {
  std::lock_guard lock(FLock);
  for (const auto& line : FLines)
    if (line.second.contains(APart)) return true;
  return false;
}

int TEngineLog::Count(const QString& AText) const {
  std::lock_guard lock(FLock);
  int count = 0;
  for (const auto& line : FLines) count += line.second == AText;
  return count;
}

std::vector<std::pair<TLogLevel, QString>> TEngineLog::Lines() const {
  std::lock_guard lock(FLock);
  return FLines;
}

void TEngineLog::Clear() {
  std::lock_guard lock(FLock);
  FLines.clear();
}
