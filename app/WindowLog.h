// The main window's log: the memo `mmoLog` (never shown; it keeps the last
// 10,000 lines) and, when the environment variable BRIVANO_WINDOW_LOG names a
// file, that file, to which every line is appended as it is added.
//
// Threads: main thread only.
#pragma once

#include "runtime/FFmpegLogger.h"

#include <QFile>
#include <QString>

#include <cstdint>

class QPlainTextEdit;

class TWindowLog {
public:
  // AMemo stays owned by the window and must outlive the log.
  explicit TWindowLog(QPlainTextEdit* AMemo);

  // Appends a line (a text with line breaks gives several).
  void Add(const QString& ALine);
  // An error block: an empty line, the message, an empty line.
  void AddBlock(const QString& AMessage);
  // A line of the process's logger: "#" thread id "." level ordinal ": " message.
  void AddLoggerLine(uint32_t AThreadID, TLogLevel ALogLevel, const QString& ALogMsg);

private:
  QPlainTextEdit* FMemo;
  QFile FFile;  // open when BRIVANO_WINDOW_LOG names a file that could be opened
};
