/*
 * Sends each line to the memo and, when the environment variable names a file that opens, also to
 * that file as UTF-8.
 */
#include "WindowLog.h"

#include <QPlainTextEdit>

TWindowLog::TWindowLog(QPlainTextEdit* AMemo) : FMemo(AMemo) {
  const QString fileName = qEnvironmentVariable("BRIVANO_WINDOW_LOG");
  if (fileName.isEmpty()) return;
  FFile.setFileName(fileName);
  // Append mode keeps the lines of earlier runs. If opening fails, the error goes to the memo and
  // Add then writes to the memo only.
  if (!FFile.open(QIODevice::WriteOnly | QIODevice::Append))
    FMemo->appendPlainText(QStringLiteral("%1: %2").arg(fileName, FFile.errorString()));
}

void TWindowLog::Add(const QString& ALine) {
  FMemo->appendPlainText(ALine);
  if (!FFile.isOpen()) return;
  FFile.write(ALine.toUtf8() + '\n');
  // Flushing after every line keeps the file complete up to the last line added.
  FFile.flush();
}

void TWindowLog::AddBlock(const QString& AMessage) {
  Add(QString());
  Add(AMessage);
  Add(QString());
}

void TWindowLog::AddLoggerLine(uint32_t AThreadID, TLogLevel ALogLevel, const QString& ALogMsg) {
  Add(QStringLiteral("#%1.%2: %3").arg(AThreadID).arg(static_cast<int>(ALogLevel)).arg(ALogMsg));
}
