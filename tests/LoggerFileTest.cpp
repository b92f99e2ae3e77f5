// BRIVANO_LOG_FILE: every line the logger delivers is appended to the file.
// Its own program: the file is opened once, at the first line of the process.
#include "runtime/FFmpegLogger.h"
#include "runtime/FFmpegStubs.h"
#include "TestSupport.h"

#include <QFile>

#include <cstdlib>
#include <thread>

namespace {

TEST(LoggerFile, AppendsEveryDeliveredLine) {
  TTempDir dir;
  const QString fileName = dir.File("brivano.log");
  // Existing content, so the check on the first line shows the logger appends to the file rather
  // than truncating it.
  WriteFile(fileName, "earlier line\n");
  // Set before LoadMediaLibraries and before the first line is logged.
  ASSERT_EQ(::setenv("BRIVANO_LOG_FILE", QFile::encodeName(fileName).constData(), 1), 0);

  LoadMediaLibraries();
  TFFLogger& logger = LoggerInstance();
  // At llInfo, the llDebug and AV_LOG_DEBUG lines are filtered out.
  logger.SetLogLevel(llInfo);
  logger.Log(nullptr, llWarning, "own line %d", 1);
  logger.Log(nullptr, llDebug, "filtered own line");
  // This fragment has no line feed, so it waits and joins the next one as "library line".
  avutil.av_log(nullptr, AV_LOG_ERROR, "library ");
  avutil.av_log(nullptr, AV_LOG_ERROR, "line\n");
  avutil.av_log(nullptr, AV_LOG_DEBUG, "filtered library line\n");
  // A line from another thread with non-ASCII text, checked after reading the file back as UTF-8.
  std::thread([] { LoggerInstance().Log(nullptr, llError, QStringLiteral("worker line 视频")); }).join();

  QFile file(fileName);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.first(), "earlier line");
  for (const char* wanted : {"own line 1", "library line", "worker line 视频"})
    EXPECT_EQ(lines.filter(QString::fromUtf8(wanted)).size(), 1) << wanted << "\n" << lines.join('\n');
  EXPECT_TRUE(lines.filter("filtered").isEmpty()) << lines.join('\n');
}

}  // namespace
