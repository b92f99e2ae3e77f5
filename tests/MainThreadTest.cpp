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

// One post of a sequence, by one of two owners: with Kind > 0 a call of
// that key, else a plain one (a step: a state, an end).
struct TPost {
  int Owner;
  int Kind;
  std::string Label;
};

// Posts ASequence from a worker (the main thread would run each at once),
// then runs what was queued; the labels in the order they ran.
std::vector<std::string> RunPosted(const std::vector<TPost>& APosts, size_t AQueued) {
  static const int owners[2] = {};
  std::vector<std::string> ran;
  std::thread worker([&] {
    for (const TPost& post : APosts) {
      const void* owner = &owners[post.Owner];
      auto call = [&ran, label = post.Label] { ran.push_back(label); };
      if (post.Kind > 0)
        PostToMainThread(TMainThreadKey{owner, post.Kind}, call);
      else
        PostToMainThread(call, owner);
    }
  });
  worker.join();
  EXPECT_EQ(static_cast<size_t>(PendingMainThreadCalls(&owners[0]) + PendingMainThreadCalls(&owners[1])), AQueued);
  EXPECT_TRUE(WaitUntil([&] { return PendingMainThreadCalls(&owners[0]) + PendingMainThreadCalls(&owners[1]) == 0; }));
  return ran;
}

TEST(MainThread, CallsRunInTheOrderTheyHappenedAndRepeatedReportsOfAKeyMerge) {
  const struct {
    const char* Name;
    std::vector<TPost> Posts;
    std::vector<std::string> Ran;
  } cases[] = {
      {"plain calls in order", {{0, 0, "a"}, {0, 0, "b"}, {0, 0, "c"}}, {"a", "b", "c"}},
      {"ten positions: the newest", {{0, 1, "p1"}, {0, 1, "p2"}, {0, 1, "p3"}, {0, 1, "p10"}}, {"p10"}},
      {"key, step, key: the step stays between", {{0, 1, "p1"}, {0, 0, "x"}, {0, 1, "p2"}}, {"p1", "x", "p2"}},
      {"key, key, step, key", {{0, 1, "p1"}, {0, 1, "p2"}, {0, 0, "x"}, {0, 1, "p3"}}, {"p2", "x", "p3"}},
      {"key, step, key, key: the newest after the step",
       {{0, 1, "p1"}, {0, 0, "x"}, {0, 1, "p2"}, {0, 1, "p3"}},
       {"p1", "x", "p3"}},
      {"two keys of one owner merge apart",
       {{0, 1, "p1"}, {0, 2, "s1"}, {0, 1, "p2"}, {0, 2, "s2"}, {0, 0, "x"}},
       {"p2", "s2", "x"}},
      {"another owner's step holds nothing back", {{0, 1, "a1"}, {1, 0, "bx"}, {0, 1, "a2"}}, {"a2", "bx"}},
      {"two owners interleaved",
       {{0, 1, "a1"}, {1, 1, "b1"}, {0, 0, "ax"}, {0, 1, "a2"}, {1, 1, "b2"}, {1, 0, "bx"}, {1, 1, "b3"}},
       {"a1", "b2", "ax", "a2", "bx", "b3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(RunPosted(c.Posts, c.Ran.size()), c.Ran);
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
    queue.Post(TMainThreadKey{&owner, 1}, [&] { ran.push_back(5); });
    queue.Post([&] { ran.push_back(2); }, &owner);
    queue.Post(TMainThreadKey{&owner, 1}, [&] { ran.push_back(3); });
  }).join();
  EXPECT_EQ(queue.Pending(&owner), 3);
  EXPECT_EQ(queue.Pending(), 3);
  EXPECT_TRUE(queue.WaitForCall(0));
  while (queue.RunOne()) {
  }
  EXPECT_EQ(ran, (std::vector<int>{5, 2, 3}));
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
