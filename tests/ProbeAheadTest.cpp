// Probing ahead on a pool: every file's result, whatever the number of
// workers, and a cancel that ends the pool without probing the rest.
#include "MkMedia.h"
#include "ProbeAhead.h"
#include "TestSupport.h"
#include "TestWait.h"

#include "probe/AVProbe.h"
#include "runtime/MainThread.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <vector>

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
    std::vector<int> cameIn;
    TProbeAhead pool(files, workers, [&](int AIndex) {
      EXPECT_TRUE(IsMainThread());
      cameIn.push_back(AIndex);
    });
    ASSERT_EQ(pool.Count(), 5);
    // The results come as posted calls, each once.
    ASSERT_TRUE(WaitUntil([&] { return cameIn.size() == 5; }));
    std::sort(cameIn.begin(), cameIn.end());
    EXPECT_EQ(cameIn, (std::vector<int>{0, 1, 2, 3, 4}));
    std::vector<TProbeResult> results;
    for (int i = 0; i < pool.Count(); ++i) {
      const std::optional<TProbeResult> result = pool.Result(i);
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
    EXPECT_FALSE(pool.Result(5));
    EXPECT_FALSE(pool.Result(-1));
  }
}

TEST_F(ProbeAheadTest, ACancelEndsThePool) {
  const QString clip = Clip("clip.mkv", 1);
  QStringList files;
  for (int i = 0; i < 1000; ++i) files << clip;
  TProbeAhead pool(files, 2);
  ASSERT_TRUE(WaitUntil([&] { return pool.Result(0).has_value(); }));
  pool.Cancel();
  // Whatever was on its way arrives; then nothing more comes.
  ASSERT_TRUE(WaitUntil([&] { return PendingMainThreadCalls(&pool) == 0; }));
  int in = 0;
  for (int i = 0; i < pool.Count(); ++i) in += pool.Result(i).has_value();
  EXPECT_LT(in, 1000);
  HoldStill(200ms);
  int later = 0;
  for (int i = 0; i < pool.Count(); ++i) later += pool.Result(i).has_value();
  EXPECT_EQ(later, in);
  EXPECT_TRUE(pool.Result(0)) << "results that are in stay";
}

// A pool that goes with results still queued for the main thread drops them:
// none runs on the freed pool.
TEST_F(ProbeAheadTest, ResultsOnTheirWayGoWithThePool) {
  const QString clip = Clip("clip.mkv", 1);
  QStringList files;
  for (int i = 0; i < 8; ++i) files << clip;
  int calls = 0;
  {
    TProbeAhead pool(files, 4, [&](int) { ++calls; });
    ASSERT_TRUE(WaitWithoutPumping([&] { return PendingMainThreadCalls(&pool) == 8; }));
  }
  HoldStill(100ms);
  EXPECT_EQ(calls, 0);
}

}  // namespace
