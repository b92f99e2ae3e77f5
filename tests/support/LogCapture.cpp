/*
 * Records every message the shared logger reports while a capture object lives, as level and text
 * pairs, so tests can ask whether a line came, how often, or get a copy of them. The constructor
 * hooks the logger and switches off main-thread delivery. The destructor unhooks it and switches
 * that back on. The callback and every query take the same lock.
 */
#include "LogCapture.h"

TLogCapture::TLogCapture() {
  TFFLogger& logger = LoggerInstance();
  logger.SetTriggerEventInMainThread(false);
  // The handler may run on any thread that logs, which is why each append holds FLock.
  logger.SetOnLog([this](QObject*, uint32_t, TLogLevel ALevel, const QString& AMsg) {
    std::lock_guard lock(FLock);
    FLines.emplace_back(ALevel, AMsg);
  });
}

TLogCapture::~TLogCapture() {
  // Unhook first, because the handler captures this and would use a destroyed object.
  LoggerInstance().SetOnLog(nullptr);
  LoggerInstance().SetTriggerEventInMainThread(true);
}

bool TLogCapture::Has(TLogLevel ALevel, const QString& AText) const {
  std::lock_guard lock(FLock);
  for (const auto& [level, text] : FLines)
    if (level == ALevel && text == AText) return true;
  return false;
}

bool TLogCapture::Contains(const QString& APart) const {
  std::lock_guard lock(FLock);
  for (const auto& line : FLines)
    if (line.second.contains(APart)) return true;
  return false;
}

bool TLogCapture::Contains(TLogLevel ALevel, const QString& APart) const {
  std::lock_guard lock(FLock);
  for (const auto& [level, text] : FLines)
    if (level == ALevel && text.contains(APart)) return true;
  return false;
}

int TLogCapture::Count(const QString& AText) const {
  std::lock_guard lock(FLock);
  int count = 0;
  // The comparison adds 0 or 1: only exact texts count, at any level.
  for (const auto& line : FLines) count += line.second == AText;
  return count;
}

std::vector<std::pair<TLogLevel, QString>> TLogCapture::Lines() const {
  std::lock_guard lock(FLock);
  return FLines;
}

std::vector<QString> TLogCapture::Texts(TLogLevel AAtMost) const {
  std::lock_guard lock(FLock);
  std::vector<QString> texts;
  for (const auto& [level, text] : FLines)
    if (level <= AAtMost) texts.push_back(text);
  return texts;
}

void TLogCapture::Clear() {
  std::lock_guard lock(FLock);
  FLines.clear();
}
