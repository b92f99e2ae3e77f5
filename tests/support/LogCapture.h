// Every line of the process logger while it lives, kept on the logging
// thread (the logger delivers there while a capture lives, so a line is
// there as soon as the call that logged it returned). One capture at a time.
#pragma once

#include "runtime/FFmpegLogger.h"

#include <QString>

#include <mutex>
#include <utility>
#include <vector>

class TLogCapture {
public:
  TLogCapture();
  ~TLogCapture();
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;

  // A line of that level equal to AText.
  bool Has(TLogLevel ALevel, const QString& AText) const;
  // A line (of that level) that contains APart.
  bool Contains(const QString& APart) const;
  bool Contains(TLogLevel ALevel, const QString& APart) const;
  // Lines equal to AText.
  int Count(const QString& AText) const;
  std::vector<std::pair<TLogLevel, QString>> Lines() const;
  // The texts of the lines at ALevel or more urgent.
  std::vector<QString> Texts(TLogLevel AAtMost = llDebug) const;
  void Clear();

private:
  mutable std::mutex FLock;
  std::vector<std::pair<TLogLevel, QString>> FLines;
};
