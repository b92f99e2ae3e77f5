// The shared utilities: size and date texts, text splitting, file sizes, the
// program's folder and calls into the main thread.
#include "runtime/MainThread.h"
#include "runtime/MyUtils.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <QTimeZone>

#include <atomic>
#include <numeric>
#include <vector>
#include <thread>

namespace {

TEST(MyUtils, FormatFileSize) {
  const struct {
    int64_t Size;
    const char* Text;
  } cases[] = {
      {0, "0 Byte"},          {-1, "-1 Byte"},           {1024, "1024 Byte"},
      {1025, "1.00 KB"},      {1536, "1.50 KB"},         {1048576, "1024.00 KB"},
      {1048577, "1.00 MB"},   {1073741824, "1024.00 MB"}, {1073741825, "1.00 GB"},
      {5497558138880, "5120.00 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFileSize(c.Size), c.Text) << c.Size;
}

TEST(MyUtils, SplitHead) {
  const struct {
    const char* Text;
    const char* Delimiter;
    bool Cut;
    const char* Head;
    const char* Rest;
  } cases[] = {
      {"key=value", "=", true, "key", "value"},
      {"key=value", "=", false, "key", "key=value"},
      {"a=b=c", "=", true, "a", "b=c"},
      {"a::b::c", "::", true, "a", "b::c"},
      {"=value", "=", true, "", "value"},
      {"key=", "=", true, "key", ""},
      {"no delimiter", "=", true, "no delimiter", ""},
      {"no delimiter", "=", false, "no delimiter", "no delimiter"},
      {"", "=", true, "", ""},
  };
  for (const auto& c : cases) {
    QString text = QString::fromUtf8(c.Text);
    QString head = QStringLiteral("stale");
    SplitHead(text, QString::fromUtf8(c.Delimiter), c.Cut, head);
    EXPECT_EQ(head, c.Head) << c.Text << " cut " << c.Cut;
    EXPECT_EQ(text, c.Rest) << c.Text << " cut " << c.Cut;
  }
}

TEST(MyUtils, FileSize64) {
  TTempDir dir;
  EXPECT_EQ(FileSize64(dir.File("missing.bin")), -1);
  EXPECT_EQ(FileSize64(QString()), -1);
  WriteFile(dir.File("视频.bin"), QByteArray(12345, 'x'));
  EXPECT_EQ(FileSize64(dir.File("视频.bin")), 12345);
  WriteFile(dir.File("empty.bin"), QByteArray());
  EXPECT_EQ(FileSize64(dir.File("empty.bin")), 0);
}

TEST(MyUtils, FormatDateTimeText) {
  const QDateTime when(QDate(2024, 3, 5), QTime(7, 8, 9, 45));
  const struct {
    const char* Format;
    const char* Text;
  } cases[] = {
      {"yyyy-mm-dd hh:nn:ss", "2024-03-05 07:08:09"},
      {"yyyy-mm-dd hh:nn:ss.zzz", "2024-03-05 07:08:09.045"},
      {"d/m/yy h:n:s", "5/3/24 7:8:9"},
      {"YYYY-MM-DD HH:NN:SS", "2024-03-05 07:08:09"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTimeText(QString::fromLatin1(c.Format), when), c.Text) << c.Format;
}

TEST(MyUtils, UnixTimeToLocalDateTime) {
  const QDateTime local = UnixTimeToLocalDateTime(1700000000);
  EXPECT_EQ(local.timeSpec(), Qt::LocalTime);
  EXPECT_EQ(local, QDateTime(QDate(2023, 11, 14), QTime(22, 13, 20), QTimeZone::utc()));
}

// The shown local time keeps daylight saving: Berlin is an hour ahead of UTC
// in winter and two in summer.
TEST(MyUtils, LocalTimeTextInSummerAndWinter) {
  TTimeZoneScope berlin("Europe/Berlin");
  const struct {
    int64_t Seconds;
    const char* Text;
  } cases[] = {
      {1705320000, "2024-01-15 13:00:00"},  // 12:00 UTC, winter
      {1719835200, "2024-07-01 14:00:00"},  // 12:00 UTC, summer
      {1711846799, "2024-03-31 01:59:59"},  // the second before the clocks go forward
      {1711846800, "2024-03-31 03:00:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatDateTimeText(QStringLiteral("yyyy-mm-dd hh:nn:ss"), UnixTimeToLocalDateTime(c.Seconds)), c.Text)
        << c.Seconds;
}

TEST(MyUtils, AppPathIsTheProgramsFolder) {
  const QString path = AppPath();
  ASSERT_TRUE(path.endsWith('/')) << path;
  EXPECT_EQ(path + QFileInfo(AppFileName()).fileName(), AppFileName());
  EXPECT_EQ(QFileInfo(AppFileName()).canonicalFilePath(),
            QFileInfo(QString::fromUtf8(BRIVANO_TEST_PROGRAM)).canonicalFilePath());
}

TEST(MyUtils, CallInMainThreadRunsAtOnceOnTheMainThread) {
  ASSERT_TRUE(IsMainThread());
  bool ran = false;
  CallInMainThread([&] { ran = true; });
  EXPECT_TRUE(ran);
}

// From a worker the call runs in the main thread while the worker waits.
TEST(MyUtils, CallInMainThreadFromAWorkerRunsInTheMainThread) {
  std::atomic<bool> done{false};
  bool ranOnMain = false;
  bool ranBeforeReturn = false;
  bool workerIsMain = true;
  std::thread worker([&] {
    workerIsMain = IsMainThread();
    bool ran = false;
    CallInMainThread([&] {
      ran = true;
      ranOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    ranBeforeReturn = ran;
    done = true;
  });
  while (!done) PumpMessages();
  worker.join();
  EXPECT_FALSE(workerIsMain);
  EXPECT_TRUE(ranOnMain);
  EXPECT_TRUE(ranBeforeReturn);
}

// A worker's posted calls run later, in the main thread, in the order they
// were posted; the worker does not wait for them.
TEST(MyUtils, PostToMainThreadFromAWorkerDoesNotWait) {
  std::vector<int> order;  // main thread only
  bool allOnMain = true;   // main thread only
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i)
      PostToMainThread([&, i] {
        order.push_back(i);
        allOnMain = allOnMain && QThread::currentThread() == QCoreApplication::instance()->thread();
      });
  });
  worker.join();  // returns although the main thread ran nothing yet
  EXPECT_TRUE(order.empty());
  PumpMessages();
  std::vector<int> expected(100);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
  EXPECT_TRUE(allOnMain);
}

TEST(MyUtils, PostToMainThreadRunsAtOnceOnTheMainThread) {
  bool ran = false;
  PostToMainThread([&] { ran = true; });
  EXPECT_TRUE(ran);
}

}  // namespace
