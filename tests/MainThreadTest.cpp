// The main-thread hand-off and the pumping wait: the order in which queued
// calls run, calls of a key that replace a queued one, the calls of an owner
// (pending, drained, cancelled), a blocking call answered while the main
// thread waits, the call queue of a thread of one's own, and the clock a test
// can replace.
#include "runtime/Clock.h"
#include "runtime/MainThread.h"
#include "TestSupport.h"
#include "TestWait.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// One post of a sequence: with Kind > 0 a call of that key, else a plain one.
struct TPost {
  int Kind;
  std::string Label;
};

// Posts ASequence from a worker (the main thread would run each at once),
// then runs what was queued; the labels in the order they ran.
std::vector<std::string> RunPosted(const std::vector<TPost>& APosts, const void* AOwner) {
  std::vector<std::string> ran;
  std::thread worker([&] {
    for (const TPost& post : APosts) {
      auto call = [&ran, label = post.Label] { ran.push_back(label); };
      if (post.Kind > 0)
        PostToMainThread(TMainThreadKey{AOwner, post.Kind}, call);
      else
        PostToMainThread(call, AOwner);
    }
  });
  worker.join();
  EXPECT_EQ(PendingMainThreadCalls(AOwner), [&] {
    // Queued: every plain post, one per key.
    std::vector<int> kinds;
    int count = 0;
    for (const TPost& post : APosts) {
      if (post.Kind == 0) {
        ++count;
      } else if (std::find(kinds.begin(), kinds.end(), post.Kind) == kinds.end()) {
        kinds.push_back(post.Kind);
        ++count;
      }
    }
    return count;
  }());
  EXPECT_TRUE(WaitUntil([&] { return PendingMainThreadCalls(AOwner) == 0; }));
  return ran;
}

TEST(MainThread, CallsRunInOrderAndANewerCallOfAKeyTakesThePlaceOfTheQueuedOne) {
  const struct {
    const char* Name;
    std::vector<TPost> Posts;
    std::vector<std::string> Ran;
  } cases[] = {
      {"plain calls in order", {{0, "a"}, {0, "b"}, {0, "c"}}, {"a", "b", "c"}},
      {"ten positions: the newest", {{1, "p1"}, {1, "p2"}, {1, "p3"}, {1, "p10"}}, {"p10"}},
      {"in the place of the first", {{1, "p1"}, {0, "x"}, {1, "p2"}}, {"p2", "x"}},
      {"two keys apart", {{1, "p1"}, {2, "s1"}, {1, "p2"}, {2, "s2"}, {0, "x"}}, {"p2", "s2", "x"}},
  };
  int owner = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(RunPosted(c.Posts, &owner), c.Ran);
  }
}

TEST(MainThread, OnTheMainThreadEveryFormRunsAtOnce) {
  int ran = 0;
  PostToMainThread([&] { ++ran; });
  PostToMainThread(TMainThreadKey{&ran, 1}, [&] { ++ran; });
  CallInMainThread([&] { ++ran; });
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(PendingMainThreadCalls(&ran), 0);
}

TEST(MainThread, AnOwnersCallsAreCountedDrainedOrDropped) {
  int first = 0, second = 0;
  std::vector<std::string> ran;
  std::thread([&] {
    for (const char* label : {"a1", "a2", "a3"}) PostToMainThread([&ran, label] { ran.push_back(label); }, &first);
    for (const char* label : {"b1", "b2"}) PostToMainThread([&ran, label] { ran.push_back(label); }, &second);
  }).join();
  EXPECT_EQ(PendingMainThreadCalls(&first), 3);
  EXPECT_EQ(PendingMainThreadCalls(&second), 2);
  DrainMainThreadCalls(&first);  // on the main thread: now, in order, the other owner's stay
  EXPECT_EQ(ran, (std::vector<std::string>{"a1", "a2", "a3"}));
  EXPECT_EQ(PendingMainThreadCalls(&first), 0);
  EXPECT_EQ(PendingMainThreadCalls(&second), 2);
  CancelMainThreadCalls(&second);
  EXPECT_EQ(PendingMainThreadCalls(&second), 0);
  for (int i = 0; i < 5; ++i) PumpMessages();
  EXPECT_EQ(ran.size(), 3u) << "dropped calls never run";
}

TEST(MainThread, ABlockingCallIsAnsweredWhileTheMainThreadWaitsPumping) {
  for (TUserInput input : {TUserInput::Queued, TUserInput::Delivered}) {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    bool ranOnMain = false;
    std::thread worker([&] {
      CallInMainThread([&] { ranOnMain = IsMainThread(); });
      std::lock_guard guard(lock);
      done = true;
      changed.notify_all();
    });
    {
      std::unique_lock guard(lock);
      WaitPumping(guard, changed, [&] { return done; }, input);
      EXPECT_TRUE(done);
    }
    worker.join();
    EXPECT_TRUE(ranOnMain);
  }
}

TEST(CallQueue, OneThreadRunsWhatAnyThreadPosts) {
  TCallQueue queue;
  int owner = 0;
  std::vector<int> ran;
  std::thread([&] {
    queue.Post(TMainThreadKey{&owner, 1}, [&] { ran.push_back(1); });
    queue.Post([&] { ran.push_back(2); }, &owner);
    queue.Post(TMainThreadKey{&owner, 1}, [&] { ran.push_back(3); });
  }).join();
  EXPECT_EQ(queue.Pending(&owner), 2);
  EXPECT_EQ(queue.Pending(), 2);
  EXPECT_TRUE(queue.WaitForCall(0));
  while (queue.RunOne()) {
  }
  EXPECT_EQ(ran, (std::vector<int>{3, 2}));
  EXPECT_FALSE(queue.WaitForCall(0));
  queue.Post([&] { ran.push_back(4); }, &owner);
  queue.Cancel(&owner);
  EXPECT_FALSE(queue.RunOne());
  EXPECT_EQ(queue.Pending(), 0);
}

TEST(CallQueue, CancelWaitsForARunningCallOfTheOwner) {
  TCallQueue queue;
  int owner = 0;
  std::atomic<bool> running{false}, release{false}, finished{false};
  queue.Post(
      [&] {
        running = true;
        while (!release) std::this_thread::yield();
        finished = true;
      },
      &owner);
  std::thread runner([&] { queue.RunOne(); });
  ASSERT_TRUE(WaitUntil([&] { return running.load(); }));
  // Released a little later: a Cancel that did not wait would return first.
  std::thread releaser([&] {
    HoldStill(std::chrono::milliseconds(50));
    release = true;
  });
  queue.Cancel(&owner);
  EXPECT_TRUE(finished);
  releaser.join();
  runner.join();
}

int64_t FixedClock() { return 42; }

TEST(Clock, ATestCanReplaceTheClock) {
  const int64_t before = NowMicroseconds();
  EXPECT_GE(NowMicroseconds(), before) << "steady";
  SetClockSource(&FixedClock);
  EXPECT_EQ(NowMicroseconds(), 42);
  SetClockSource(nullptr);
  EXPECT_GE(NowMicroseconds(), before);
}

}  // namespace
