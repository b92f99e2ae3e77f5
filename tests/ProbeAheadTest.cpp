// Probing ahead on a pool: every file's result, whatever the number of
// workers, and a cancel that ends the pool without probing the rest.
#include "MkMedia.h"
#include "ProbeAhead.h"
#include "TestSupport.h"

#include "probe/AVProbe.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>

namespace {

using namespace std::chrono_literals;

class ProbeAheadTest : public testing::Test {
protected:
  static void SetUpTestSuite() { LoadMediaLibraries(); }

  QString Clip(const QString& AName, double ASeconds) {
    TMediaSpec spec;
    spec.Duration = ASeconds;
    spec.Video = TVideoSpec{};
    QString error;
    const QString file = Dir.File(AName);
    EXPECT_TRUE(MakeMedia(file, spec, error)) << error;
    return file;
  }

  TTempDir Dir;
};

TEST_F(ProbeAheadTest, EveryFileGetsItsOwnResult) {
  const QString one = Clip("one.mkv", 1), two = Clip("two.mp4", 2), text = Dir.File("text.mp4");
  WriteFile(text, "not a film\n");
  const QStringList files = {one, text, two, Dir.File("missing.mp4"), one};
  for (int workers : {1, 3, 8}) {
    SCOPED_TRACE(workers);
    TProbeAhead pool(files, workers);
    ASSERT_EQ(pool.Count(), 5);
    std::vector<TProbeResult> results;
    for (int i = 0; i < pool.Count(); ++i) {
      const std::optional<TProbeResult> result = pool.Result(i, 30s);
      ASSERT_TRUE(result) << i;
      results.push_back(*result);
    }
    EXPECT_TRUE(results[0].Loaded);
    EXPECT_NEAR(results[0].Duration, 1000000, 100000);
    EXPECT_EQ(results[0].FileSize, QFileInfo(one).size());
    EXPECT_NEAR(results[2].Duration, 2000000, 100000);
    EXPECT_EQ(results[4].Duration, results[0].Duration);
    for (int failed : {1, 3}) {
      EXPECT_FALSE(results[failed].Loaded);
      EXPECT_TRUE(results[failed].ErrMsg.contains(QFileInfo(files[failed]).fileName())) << results[failed].ErrMsg;
    }
    // The same as one probe on the calling thread.
    TAVProbe probe;
    const TProbeResult own = ProbeFile(probe, text);
    EXPECT_EQ(own.ErrMsg, results[1].ErrMsg);
    EXPECT_FALSE(pool.Result(5, 0ms));
    EXPECT_FALSE(pool.Result(-1, 0ms));
  }
}

TEST_F(ProbeAheadTest, ACancelEndsThePool) {
  const QString clip = Clip("clip.mkv", 1);
  QStringList files;
  for (int i = 0; i < 1000; ++i) files << clip;
  TProbeAhead pool(files, 2);
  ASSERT_TRUE(pool.Result(0, 30s));
  pool.Cancel();
  // Nothing waits for a result that will not come.
  EXPECT_FALSE(pool.Result(999, 30s));
  EXPECT_TRUE(pool.Result(0, 0ms)) << "results that are in stay";
}

}  // namespace
