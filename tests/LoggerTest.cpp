// The logger: level mapping, the filter of Log, OptLogLevel, and the library's
// lines, assembled per thread from the real av_log's fragments.
#include "runtime/FFmpegLogger.h"
#include "engine/FFmpeg.h"
#include "runtime/FFmpegHandles.h"
#include "runtime/FFUtils.h"
#include "runtime/FFmpegLoader.h"
#include "runtime/FFmpegStubs.h"
#include "runtime/MainThread.h"
#include "runtime/MyUtils.h"
#include "TestSupport.h"
#include "TestWait.h"

#include <QThread>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A context the library can name: its first member is its class.
struct TNamedContext {
  const AVClass* Class;
  const char* Name;
};

const char* ContextName(void* AContext) { return static_cast<TNamedContext*>(AContext)->Name; }

AVClass MakeNamedClass() {
  AVClass cls{};
  cls.class_name = "TestContext";
  cls.item_name = ContextName;
  cls.version = LIBAVUTIL_VERSION_INT;
  return cls;
}

const AVClass NamedClass = MakeNamedClass();

QString Prefix(const TNamedContext& AContext) {
  return Format("[%s @ %p]", AContext.Name, static_cast<const void*>(&AContext));
}

struct TLogRecord {
  QObject* Sender;
  uint32_t ThreadID;
  TLogLevel Level;
  QString Msg;
  bool OnMainThread;
};

class LoggerTest : public testing::Test {
protected:
  void SetUp() override {
    LoadMediaLibraries();
    Logger.SetTriggerEventInMainThread(true);
    Logger.SetLogLevel(llInfo);
    InstallHandler();
  }
  void TearDown() override {
    Logger.SetOnLog(nullptr);
    Logger.SetLogLevel(llInfo);
    Logger.SetTriggerEventInMainThread(true);
  }

  // Records every event, from whichever thread it fires in.
  void InstallHandler() {
    Logger.SetOnLog([this](QObject* ASender, uint32_t AThreadID, TLogLevel ALevel, const QString& AMsg) {
      std::lock_guard lock(FLock);
      FRecords.push_back({ASender, AThreadID, ALevel, AMsg, IsMainThread()});
    });
  }

  std::vector<TLogRecord> Records() {
    std::lock_guard lock(FLock);
    return FRecords;
  }
  std::vector<QString> Messages() {
    std::vector<QString> messages;
    for (const TLogRecord& r : Records()) messages.push_back(r.Msg);
    return messages;
  }
  void Clear() {
    std::lock_guard lock(FLock);
    FRecords.clear();
  }

  TFFLogger& Logger = LoggerInstance();

private:
  std::mutex FLock;
  std::vector<TLogRecord> FRecords;
};

TEST(LoggerLevels, MapBothWays) {
  const int toAV[] = {-8, 0, 8, 16, 24, 32, 40, 48};
  for (int level = llQuiet; level <= llDebug; ++level) {
    EXPECT_EQ(LogLevelToAV(static_cast<TLogLevel>(level)), toAV[level]);
    EXPECT_EQ(AVToLogLevel(toAV[level]), level);
  }
  const struct {
    int AV;
    TLogLevel Level;
  } fromAV[] = {
      {-1000, llQuiet}, {-9, llQuiet},   {-8, llQuiet},   {-7, llPanic},   {-1, llPanic},  {7, llPanic},
      {8, llFatal},     {15, llFatal},   {16, llError},   {23, llError},   {24, llWarning}, {31, llWarning},
      {32, llInfo},     {39, llInfo},    {40, llVerbose}, {47, llVerbose}, {48, llDebug},  {56, llDebug},
      {1000, llDebug},
  };
  for (const auto& c : fromAV) EXPECT_EQ(AVToLogLevel(c.AV), c.Level) << c.AV;
}

TEST_F(LoggerTest, LogPassesByLevelWithTheVerboseQuirk) {
  const struct {
    TLogLevel Setting, Message;
    bool Delivered;
  } cases[] = {
      {llInfo, llInfo, true},       {llInfo, llWarning, true},   {llInfo, llDebug, false},
      {llInfo, llVerbose, true},    {llError, llVerbose, true},  {llError, llInfo, false},
      {llPanic, llVerbose, true},   {llQuiet, llVerbose, false}, {llQuiet, llPanic, false},
      {llQuiet, llQuiet, true},     {llDebug, llQuiet, true},    {llDebug, llDebug, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "LogLevel " << c.Setting << ", message " << c.Message);
    Logger.SetLogLevel(c.Setting);
    Clear();
    Logger.Log(nullptr, c.Message, QStringLiteral("text"));
    EXPECT_EQ(Records().size(), c.Delivered ? 1u : 0u);
  }
}

TEST_F(LoggerTest, LogHandsOverTheRecord) {
  QObject sender;
  Logger.Log(&sender, llWarning, "%s=%d", "answer", 42);
  Logger.Log(nullptr, llError, QStringLiteral("视频"));
  const std::vector<TLogRecord> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Sender, &sender);
  EXPECT_EQ(records[0].ThreadID, CurrentThreadID());
  EXPECT_EQ(records[0].Level, llWarning);
  EXPECT_EQ(records[0].Msg, "answer=42");
  EXPECT_EQ(records[1].Msg, QStringLiteral("视频"));
}

// Without a handler nothing is delivered, and a worker does not wait for the
// main thread, which here does not pump.
TEST_F(LoggerTest, UnassignedOnLogNeitherDeliversNorBlocks) {
  Logger.SetOnLog(nullptr);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    LoggerInstance().Log(nullptr, llError, QStringLiteral("own line"));
    TNamedContext context{&NamedClass, "worker"};
    avutil.av_log(&context, AV_LOG_ERROR, "library line\n");
    done = true;
  });
  const bool finishedAlone = WaitWithoutPumping([&] { return done.load(); });
  while (!done) PumpMessages();  // release a worker that waits for us anyway
  worker.join();
  EXPECT_TRUE(finishedAlone);
  InstallHandler();  // a handler again: nothing may arrive late
  PumpMessages();
  EXPECT_TRUE(Records().empty());
}

TEST_F(LoggerTest, OptLogLevelTakesWordsAndNumbers) {
  const struct {
    const char* Arg;
    TLogLevel Level;
  } cases[] = {
      {"WARNING", llWarning}, {"Debug", llDebug}, {"quiet", llQuiet}, {"verbose", llVerbose}, {"panic", llPanic},
      {"20", llError},        {"-9", llQuiet},    {"0", llPanic},     {"100", llDebug},       {"32", llInfo},
  };
  for (const auto& c : cases) {
    Logger.SetLogLevel(c.Level == llInfo ? llDebug : llInfo);
    Logger.OptLogLevel(QString::fromLatin1(c.Arg));
    EXPECT_EQ(Logger.LogLevel(), c.Level) << c.Arg;
  }
  for (const char* garbage : {"loud", "", "12abc"}) {
    Logger.SetLogLevel(llWarning);
    EXPECT_THROW(Logger.OptLogLevel(QString::fromLatin1(garbage)), EMediaError) << garbage;
    EXPECT_EQ(Logger.LogLevel(), llWarning);
  }
}

// The library's own level follows LogLevel; the quirk of Log does not apply.
TEST_F(LoggerTest, LibraryLinesFollowTheLevel) {
  TNamedContext context{&NamedClass, "codec"};
  const struct {
    TLogLevel Setting;
    int AVLevel;
    bool Delivered;
  } cases[] = {
      {llInfo, AV_LOG_VERBOSE, false}, {llInfo, AV_LOG_INFO, true},       {llVerbose, AV_LOG_VERBOSE, true},
      {llError, AV_LOG_WARNING, false}, {llError, AV_LOG_ERROR, true},    {llQuiet, AV_LOG_PANIC, false},
      {llDebug, AV_LOG_DEBUG, true},    {llInfo, AV_LOG_C(134) | AV_LOG_INFO, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "LogLevel " << c.Setting << ", library level " << c.AVLevel);
    Logger.SetLogLevel(c.Setting);
    Clear();
    avutil.av_log(&context, c.AVLevel, "message\n");
    const std::vector<TLogRecord> records = Records();
    ASSERT_EQ(records.size(), c.Delivered ? 1u : 0u);
    if (c.Delivered) {
      EXPECT_EQ(records[0].Sender, &Logger);
      EXPECT_EQ(records[0].Level, AVToLogLevel(c.AVLevel & 0xff));
      EXPECT_EQ(records[0].Msg, Prefix(context) + "message");
    }
  }
}

TEST_F(LoggerTest, FragmentsMakeLinesWithThePrefixAtTheirStart) {
  TNamedContext demuxer{&NamedClass, "demuxer"};
  TNamedContext classless{nullptr, "none"};
  const QString p = Prefix(demuxer);
  const struct {
    const char* Name;
    std::vector<std::pair<void*, const char*>> Messages;
    std::vector<QString> Lines;
  } cases[] = {
      {"two fragments, one line", {{&demuxer, "Hello "}, {&demuxer, "world\n"}}, {p + "Hello world"}},
      {"two line feeds and a rest", {{&demuxer, "a\nb\nc"}, {&demuxer, "d\n"}}, {p + "a", "b", "cd"}},
      {"every line starts with the prefix", {{&demuxer, "one\n"}, {&demuxer, "two\n"}}, {p + "one", p + "two"}},
      {"an empty line", {{&demuxer, "\n"}}, {p}},
      {"no context", {{nullptr, "plain\n"}}, {"plain"}},
      {"a context without a class", {{&classless, "bare\n"}}, {"bare"}},
      {"no prefix in the middle of a line", {{nullptr, "x"}, {&demuxer, "y\n"}}, {"xy"}},
      {"a fragment waits for its line feed", {{&demuxer, "pending"}}, {}},
      {"and comes with it", {{&demuxer, " now\n"}}, {p + "pending now"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Clear();
    for (const auto& [context, text] : c.Messages) avutil.av_log(context, AV_LOG_INFO, "%s", text);
    EXPECT_EQ(Messages(), c.Lines);
  }
}

TEST_F(LoggerTest, LongMessageArrivesWhole) {
  TNamedContext context{&NamedClass, "muxer"};
  std::string big(100 * 1024, ' ');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  avutil.av_log(&context, AV_LOG_INFO, "%s", big.c_str());
  avutil.av_log(&context, AV_LOG_INFO, "%s|%s\n", big.c_str(), big.c_str());
  const std::vector<QString> lines = Messages();
  ASSERT_EQ(lines.size(), 1u);
  const QString text = QString::fromStdString(big);
  EXPECT_TRUE(lines[0] == Prefix(context) + text + text + '|' + text) << "length " << lines[0].size();
}

// Several threads log lines in fragments at once; each thread's lines arrive
// whole and in order, with the thread's kernel id, in the main thread or in the
// calling thread as chosen.
class LoggerThreadsTest : public LoggerTest, public testing::WithParamInterface<bool> {};

TEST_P(LoggerThreadsTest, FragmentsOfSeveralThreadsMakeWholeLinesInOrder) {
  const bool inMainThread = GetParam();
  Logger.SetTriggerEventInMainThread(inMainThread);
  constexpr int Threads = 4;
  constexpr int Lines = 40;
  const char* const names[Threads] = {"worker0", "worker1", "worker2", "worker3"};
  std::vector<TNamedContext> contexts;
  for (const char* name : names) contexts.push_back({&NamedClass, name});
  std::vector<uint32_t> ids(Threads);
  std::latch started(Threads);
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < Threads; ++i) {
    workers.emplace_back([&, i] {
      ids[i] = CurrentThreadID();
      started.arrive_and_wait();  // all alive at once, so no thread id is reused
      for (int n = 0; n < Lines; ++n) {
        avutil.av_log(&contexts[i], AV_LOG_INFO, "thread %d ", i);
        avutil.av_log(&contexts[i], AV_LOG_INFO, "line %d", n);
        avutil.av_log(&contexts[i], AV_LOG_INFO, " done\n");
      }
      ++finished;
    });
  }
  const bool allFinished = WaitUntil([&] { return finished == Threads; });
  while (finished < Threads) PumpMessages();
  for (std::thread& worker : workers) worker.join();
  ASSERT_TRUE(allFinished);
  PumpMessages();  // the copies the workers posted and did not wait for

  const std::vector<TLogRecord> records = Records();
  EXPECT_EQ(records.size(), static_cast<size_t>(Threads * Lines));
  for (int i = 0; i < Threads; ++i) {
    SCOPED_TRACE(names[i]);
    std::vector<QString> lines, expected;
    for (const TLogRecord& r : records) {
      if (r.ThreadID != ids[i]) continue;
      lines.push_back(r.Msg);
      EXPECT_EQ(r.OnMainThread, inMainThread);
      EXPECT_EQ(r.Level, llInfo);
    }
    for (int n = 0; n < Lines; ++n) expected.push_back(Prefix(contexts[i]) + Format("thread %d line %d done", i, n));
    EXPECT_EQ(lines, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Delivery, LoggerThreadsTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& AInfo) {
                           return std::string(AInfo.param ? "InMainThread" : "InCallingThread");
                         });

// A worker opens an encoder under the codec lock (libx264 logs while it opens)
// while the main thread, which fires the log events, waits for that lock
// without pumping. The worker must not wait for the main thread.
TEST_F(LoggerTest, AWorkerLoggingUnderTheCodecLockNeverWaitsForTheMainThread) {
  const AVCodec* encoder = avcodec.avcodec_find_encoder_by_name("libx264");
  if (!encoder) GTEST_SKIP() << "no libx264 in this build";
  std::atomic<bool> locked{false};
  std::atomic<bool> opened{false};
  std::atomic<uint32_t> workerID{0};
  int result = -1;
  std::thread worker([&] {
    workerID = CurrentThreadID();
    std::lock_guard lock(CodecOpenLock());
    locked = true;
    TAVCodecContextPtr codec(avcodec.avcodec_alloc_context3(encoder));
    codec->width = 160;
    codec->height = 120;
    codec->time_base = {1, 25};
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    result = avcodec.avcodec_open2(codec.get(), encoder, nullptr);
    codec.reset();  // closed under the lock too
    opened = true;
  });
  while (!locked) std::this_thread::yield();

  // Wait for the lock as a probe's decoder opening does, but give up after a
  // long while so that a worker that waits for us ends in a failure, not a hang.
  bool gotLock = false;
  WaitWithoutPumping([&] { return gotLock = CodecOpenLock().try_lock(); });
  if (gotLock) CodecOpenLock().unlock();
  while (!opened) PumpMessages();
  worker.join();
  EXPECT_TRUE(gotLock) << "the worker waited for the main thread while it held the lock";
  EXPECT_GE(result, 0);

  // The encoder's lines reach OnLog on the main thread afterwards.
  PumpMessages();
  int encoderLines = 0;
  for (const TLogRecord& r : Records()) {
    if (r.ThreadID != workerID || !r.Msg.startsWith("[libx264 @ ")) continue;
    ++encoderLines;
    EXPECT_TRUE(r.OnMainThread) << r.Msg;
  }
  EXPECT_GT(encoderLines, 0);
}

// Whether OnLog could take the engine's process-wide locks at the moment it
// ran in the logging thread: true when neither was held there.
bool EngineLocksFree() {
  if (!CodecOpenLock().try_lock()) return false;
  const bool postHooks = PostHookLock().try_lock();
  if (postHooks) PostHookLock().unlock();
  CodecOpenLock().unlock();
  return postHooks;
}

// Delivered in the logging thread, a line logged under CodecOpenLock or
// PostHookLock (or in a deferring scope) reaches OnLog only once the thread
// has let go of the last such lock or scope, in the order the lines were
// logged, and never while one is held.
TEST_F(LoggerTest, LinesLoggedUnderTheEngineLocksComeOnceTheyAreLetGo) {
  Logger.SetTriggerEventInMainThread(false);
  std::vector<QString> messages;
  std::vector<bool> free;
  Logger.SetOnLog([&](QObject*, uint32_t, TLogLevel, const QString& AMsg) {
    free.push_back(EngineLocksFree());
    messages.push_back(AMsg);
  });
  TNamedContext context{&NamedClass, "held"};
  const auto logUnder = [&](TLogDeferringMutex& ALock, const char* AName) {
    SCOPED_TRACE(AName);
    messages.clear();
    free.clear();
    Logger.Log(nullptr, llInfo, QStringLiteral("before"));
    {
      std::lock_guard lock(ALock);
      Logger.Log(nullptr, llInfo, QStringLiteral("under 1"));
      avutil.av_log(&context, AV_LOG_ERROR, "under 2\n");
      EXPECT_EQ(messages, std::vector<QString>{"before"});
    }
    Logger.Log(nullptr, llInfo, QStringLiteral("after"));
    EXPECT_EQ(messages, (std::vector<QString>{"before", "under 1", Prefix(context) + "under 2", "after"}));
    EXPECT_EQ(free, std::vector<bool>(4, true));
  };
  logUnder(CodecOpenLock(), "CodecOpenLock");
  logUnder(PostHookLock(), "PostHookLock");

  // Nested deferring locks: the lines wait for the outermost.
  messages.clear();
  TLogDeferringMutex outer, inner;
  {
    std::lock_guard outerLock(outer);
    {
      std::lock_guard innerLock(inner);
      Logger.Log(nullptr, llInfo, QStringLiteral("inner"));
    }
    Logger.Log(nullptr, llInfo, QStringLiteral("outer"));
    EXPECT_TRUE(messages.empty());
  }
  EXPECT_EQ(messages, (std::vector<QString>{"inner", "outer"}));

  // A deferring scope (for a file lock) keeps them the same way, with or
  // around a deferring lock.
  messages.clear();
  {
    const TDeferredLogLines scope;
    Logger.Log(nullptr, llInfo, QStringLiteral("scope"));
    {
      std::lock_guard innerLock(inner);
      Logger.Log(nullptr, llInfo, QStringLiteral("scope and lock"));
    }
    EXPECT_TRUE(messages.empty());
  }
  EXPECT_EQ(messages, (std::vector<QString>{"scope", "scope and lock"}));
  Logger.SetOnLog(nullptr);  // before the lists go
}

// While a quiet scope lives, the library's lines of its thread are dropped
// (nested scopes too); the components' own lines pass, and so do the
// library's lines of other threads and those after the scope.
TEST_F(LoggerTest, AQuietScopeDropsTheLibrarysLinesOfItsThread) {
  Logger.SetTriggerEventInMainThread(false);
  std::mutex lock;
  std::vector<QString> messages;
  Logger.SetOnLog([&](QObject*, uint32_t, TLogLevel, const QString& AMsg) {
    std::lock_guard guard(lock);
    messages.push_back(AMsg);
  });
  TNamedContext context{&NamedClass, "trial"};
  {
    const TQuietLibraryLines quiet;
    avutil.av_log(&context, AV_LOG_ERROR, "dropped\n");
    {
      const TQuietLibraryLines nested;
      avutil.av_log(&context, AV_LOG_ERROR, "dropped too\n");
    }
    avutil.av_log(&context, AV_LOG_ERROR, "still dropped\n");
    Logger.Log(nullptr, llInfo, QStringLiteral("own"));
    std::thread other([&] { avutil.av_log(&context, AV_LOG_ERROR, "other thread\n"); });
    other.join();
  }
  avutil.av_log(&context, AV_LOG_ERROR, "after\n");
  Logger.SetOnLog(nullptr);  // before the list goes
  std::lock_guard guard(lock);
  EXPECT_EQ(messages, (std::vector<QString>{"own", Prefix(context) + "other thread", Prefix(context) + "after"}));
}

// A real encoder opened on a worker logs under the codec lock (libx264 says
// what it found while it opens); delivered in that thread, its lines reach
// OnLog there, with the lock free, before the open returns to the caller.
TEST_F(LoggerTest, AnEncodersLinesReachOnLogWithTheCodecLockFree) {
  const AVCodec* encoder = avcodec.avcodec_find_encoder_by_name("libx264");
  if (!encoder) GTEST_SKIP() << "no libx264 in this build";
  Logger.SetTriggerEventInMainThread(false);
  std::mutex lock;
  std::vector<std::pair<uint32_t, bool>> lines;  // thread, engine locks free
  Logger.SetOnLog([&](QObject*, uint32_t AThreadID, TLogLevel, const QString& AMsg) {
    if (!AMsg.startsWith("[libx264 @ ")) return;
    const bool free = EngineLocksFree();
    std::lock_guard guard(lock);
    lines.emplace_back(AThreadID, free);
  });
  uint32_t workerID = 0;
  size_t linesWhenOpened = 0;
  int result = -1;
  std::thread worker([&] {
    workerID = CurrentThreadID();
    TAVCodecContextPtr codec(avcodec.avcodec_alloc_context3(encoder));
    codec->width = 160;
    codec->height = 120;
    codec->time_base = {1, 25};
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    result = OpenCodecContext(codec.get(), encoder, nullptr);
    std::lock_guard guard(lock);
    linesWhenOpened = lines.size();
  });
  worker.join();
  Logger.SetOnLog(nullptr);  // before the list goes
  ASSERT_GE(result, 0);
  EXPECT_GT(linesWhenOpened, 0u);
  for (const auto& [thread, free] : lines) {
    EXPECT_EQ(thread, workerID);
    EXPECT_TRUE(free);
  }
}

// A logger that goes waits for the library callback's calls in flight on
// other threads (here one whose handler runs in the logging thread).
TEST(LoggerLifetime, DestroyingTheLoggerWaitsForCallbacksInFlight) {
  LoadMediaLibraries();
  delete &LoggerInstance();  // make room for a logger of our own, as a form's
  auto* logger = new TFFLogger;
  logger->SetTriggerEventInMainThread(false);
  logger->SetLogLevel(llInfo);
  std::atomic<bool> inHandler{false};
  std::atomic<bool> destroying{false};
  std::atomic<bool> handlerDone{false};
  logger->SetOnLog([&](QObject*, uint32_t, TLogLevel, const QString&) {
    inHandler = true;
    while (!destroying) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the destructor runs meanwhile
    handlerDone = true;
  });
  TNamedContext context{&NamedClass, "late"};
  std::thread worker([&] { avutil.av_log(&context, AV_LOG_INFO, "a line in flight\n"); });
  while (!inHandler) std::this_thread::yield();
  destroying = true;
  delete logger;
  EXPECT_TRUE(handlerDone) << "the logger went while the callback was still in it";
  worker.join();

  // Later lines reach a new logger.
  TFFLogger& next = LoggerInstance();
  std::vector<QString> lines;
  next.SetTriggerEventInMainThread(false);
  next.SetOnLog([&](QObject*, uint32_t, TLogLevel, const QString& AMsg) { lines.push_back(AMsg); });
  avutil.av_log(nullptr, AV_LOG_ERROR, "after\n");
  next.SetOnLog(nullptr);
  next.SetTriggerEventInMainThread(true);
  EXPECT_EQ(lines, std::vector<QString>{"after"});
}

TEST(LoggerSingleton, SecondLoggerThrows) {
  TFFLogger& first = LoggerInstance();
  try {
    TFFLogger second;
    FAIL() << "a second logger was created";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Allow creating only one instance of TFFLogger.");
  }
  EXPECT_EQ(&LoggerInstance(), &first);
}

}  // namespace
