#include "MainThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <thread>

namespace {

#if defined(__SANITIZE_THREAD__)
// Qt is not built for ThreadSanitizer, so the lock of its event queue is
// invisible to it. What the queue guarantees (an event is posted before it is
// delivered or deleted) is told to it here, for the events this unit posts.
void HandOver(void* AObject) { __tsan_release(AObject); }
void TakeOver(void* AObject) { __tsan_acquire(AObject); }
#else
void HandOver(void*) {}
void TakeOver(void*) {}
#endif

// Tells a waiting caller that its call ran, or was dropped without running.
class TCompletion {
public:
  void Finish() {
    std::lock_guard lock(FLock);
    FDone = true;
    FChanged.notify_all();
  }
  void Wait() {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [this] { return FDone; });
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FDone = false;
};

struct TCall {
  TMainThreadKey Key;
  bool Keyed = false;
  std::function<void()> Method;
  std::shared_ptr<TCompletion> Completion;
  ~TCall() {
    if (Completion) Completion->Finish();
  }
};
using TCallPtr = std::shared_ptr<TCall>;

}  // namespace

struct TCallQueue::TState {
  mutable std::mutex Lock;
  std::condition_variable Changed;
  std::deque<TCallPtr> Calls;
  TCallPtr Running;
  std::thread::id RunningOn;
};

struct TCallQueueAccess {
  // The queued call of AKey that a newer one may take the place of: the
  // newest of that key, unless a plain call of the same owner (a state, an
  // end) was queued after it, since the receiver must hear of the report
  // before that step. Reports of the owner's other keys do not count: they
  // are merged the same way, and a queue of two tasks' progress must not grow
  // without end.
  static TCall* Replaceable(const std::deque<TCallPtr>& ACalls, const TMainThreadKey& AKey) {
    for (auto it = ACalls.rbegin(); it != ACalls.rend(); ++it) {
      TCall& other = **it;
      if (other.Key.Owner != AKey.Owner) continue;
      if (!other.Keyed) return nullptr;
      if (other.Key == AKey) return &other;
    }
    return nullptr;
  }
  // Queues ACall (replacing a keyed one of the same key); the call that
  // holds the place, or null when ACall replaced one already queued.
  static TCallPtr Queue(TCallQueue& AQueue, TCallPtr ACall) {
    TCallQueue::TState& s = *AQueue.FState;
    std::lock_guard lock(s.Lock);
    if (ACall->Keyed) {
      if (TCall* queued = Replaceable(s.Calls, ACall->Key)) {
        std::swap(queued->Method, ACall->Method);  // the old method goes with ACall, outside the lock
        return nullptr;
      }
    }
    s.Calls.push_back(ACall);
    s.Changed.notify_all();
    return ACall;
  }
  // Takes ACall out of the queue when it is still there.
  static void Remove(TCallQueue& AQueue, const TCallPtr& ACall) {
    TCallPtr dropped;
    TCallQueue::TState& s = *AQueue.FState;
    std::lock_guard lock(s.Lock);
    auto it = std::find(s.Calls.begin(), s.Calls.end(), ACall);
    if (it == s.Calls.end()) return;
    dropped = std::move(*it);
    s.Calls.erase(it);
    s.Changed.notify_all();
  }
  // Runs the oldest call that AMatch accepts.
  template <typename M>
  static bool Run(TCallQueue& AQueue, M AMatch) {
    TCallQueue::TState& s = *AQueue.FState;
    TCallPtr call;
    {
      std::lock_guard lock(s.Lock);
      auto it = std::find_if(s.Calls.begin(), s.Calls.end(), AMatch);
      if (it == s.Calls.end()) return false;
      call = std::move(*it);
      s.Calls.erase(it);
      s.Running = call;
      s.RunningOn = std::this_thread::get_id();
    }
    call->Method();
    {
      std::lock_guard lock(s.Lock);
      s.Running.reset();
      s.RunningOn = {};
      s.Changed.notify_all();
    }
    return true;  // call goes here, outside the lock: its completion may wake the poster
  }
};

TCallQueue::TCallQueue() : FState(new TState) {}
TCallQueue::~TCallQueue() { delete FState; }

void TCallQueue::Post(std::function<void()> AMethod, const void* AOwner) {
  auto call = std::make_shared<TCall>();
  call->Key.Owner = AOwner;
  call->Method = std::move(AMethod);
  TCallQueueAccess::Queue(*this, std::move(call));
}

void TCallQueue::Post(const TMainThreadKey& AKey, std::function<void()> AMethod) {
  auto call = std::make_shared<TCall>();
  call->Key = AKey;
  call->Keyed = true;
  call->Method = std::move(AMethod);
  TCallQueueAccess::Queue(*this, std::move(call));
}

bool TCallQueue::RunOne() {
  return TCallQueueAccess::Run(*this, [](const TCallPtr&) { return true; });
}

bool TCallQueue::RunOneOf(const void* AOwner) {
  return TCallQueueAccess::Run(*this, [AOwner](const TCallPtr& ACall) { return ACall->Key.Owner == AOwner; });
}

bool TCallQueue::RunOneOf(const TMainThreadKey& AKey) {
  return TCallQueueAccess::Run(*this, [&AKey](const TCallPtr& ACall) { return ACall->Keyed && ACall->Key == AKey; });
}

void TCallQueue::WaitForNone(const TMainThreadKey& AKey) {
  const auto ofKey = [&AKey](const TCallPtr& ACall) { return ACall && ACall->Keyed && ACall->Key == AKey; };
  std::unique_lock lock(FState->Lock);
  FState->Changed.wait(lock, [&] {
    return !ofKey(FState->Running) && std::none_of(FState->Calls.begin(), FState->Calls.end(), ofKey);
  });
}

bool TCallQueue::WaitForCall(int AMilliseconds) {
  std::unique_lock lock(FState->Lock);
  return FState->Changed.wait_for(lock, std::chrono::milliseconds(AMilliseconds),
                                  [this] { return !FState->Calls.empty(); });
}

int TCallQueue::Pending(const void* AOwner) const {
  std::lock_guard lock(FState->Lock);
  const auto mine = [AOwner](const TCallPtr& ACall) { return !AOwner || ACall->Key.Owner == AOwner; };
  int count = static_cast<int>(std::count_if(FState->Calls.begin(), FState->Calls.end(), mine));
  if (FState->Running && mine(FState->Running)) ++count;
  return count;
}

void TCallQueue::Cancel(const void* AOwner) {
  std::deque<TCallPtr> dropped;
  std::unique_lock lock(FState->Lock);
  auto& calls = FState->Calls;
  for (auto it = calls.begin(); it != calls.end();) {
    if ((*it)->Key.Owner == AOwner) {
      dropped.push_back(std::move(*it));
      it = calls.erase(it);
    } else {
      ++it;
    }
  }
  FState->Changed.notify_all();
  FState->Changed.wait(lock, [&] {
    return !FState->Running || FState->Running->Key.Owner != AOwner ||
           FState->RunningOn == std::this_thread::get_id();
  });
  lock.unlock();
}

// ---- The main thread's queue -------------------------------------------------------

namespace {

TCallQueue& MainQueue() {
  static TCallQueue* const queue = new TCallQueue;  // lives as long as the process
  return *queue;
}

// Wakes the main thread for one queued call. Deleted undelivered (the
// application went), it drops that call, so that a caller waiting for it
// goes on.
class TWakeEvent : public QEvent {
public:
  static QEvent::Type WakeType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  explicit TWakeEvent(TCallPtr ACall) : QEvent(WakeType()), FCall(std::move(ACall)) {}
  ~TWakeEvent() override {
    TakeOver(this);
    if (!FDelivered && FCall) TCallQueueAccess::Remove(MainQueue(), FCall);
  }
  void Deliver() {
    FDelivered = true;
    MainQueue().RunOne();
  }

private:
  TCallPtr FCall;
  bool FDelivered = false;
};

class TMainThreadCaller : public QObject {
public:
  bool event(QEvent* AEvent) override {
    if (AEvent->type() != TWakeEvent::WakeType()) return QObject::event(AEvent);
    TakeOver(AEvent);
    static_cast<TWakeEvent*>(AEvent)->Deliver();
    return true;
  }
};

void Wake(TCallPtr ACall) {
  static TMainThreadCaller* const caller = [] {
    auto* object = new TMainThreadCaller;  // lives as long as the process
    object->moveToThread(QCoreApplication::instance()->thread());
    return object;
  }();
  auto* event = new TWakeEvent(std::move(ACall));
  HandOver(event);
  QCoreApplication::postEvent(caller, event);  // Qt delivers the events of one thread in order
}

void QueueForMainThread(TCallPtr ACall) {
  if (TCallPtr placed = TCallQueueAccess::Queue(MainQueue(), std::move(ACall))) Wake(std::move(placed));
}

}  // namespace

bool IsMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

void PostToMainThread(std::function<void()> AMethod, const void* AOwner) {
  if (IsMainThread()) {
    AMethod();
    return;
  }
  auto call = std::make_shared<TCall>();
  call->Key.Owner = AOwner;
  call->Method = std::move(AMethod);
  QueueForMainThread(std::move(call));
}

void PostToMainThread(const TMainThreadKey& AKey, std::function<void()> AMethod) {
  if (IsMainThread()) {
    AMethod();
    return;
  }
  auto call = std::make_shared<TCall>();
  call->Key = AKey;
  call->Keyed = true;
  call->Method = std::move(AMethod);
  QueueForMainThread(std::move(call));
}

void CallInMainThread(const std::function<void()>& AMethod) {
  if (IsMainThread()) {
    AMethod();
    return;
  }
  auto completion = std::make_shared<TCompletion>();
  {
    auto call = std::make_shared<TCall>();
    call->Method = AMethod;
    call->Completion = completion;
    QueueForMainThread(std::move(call));
  }
  completion->Wait();
}

int PendingMainThreadCalls(const void* AOwner) { return MainQueue().Pending(AOwner); }

void DrainMainThreadCalls(const void* AOwner) {
  if (!IsMainThread()) {
    CancelMainThreadCalls(AOwner);
    return;
  }
  while (MainQueue().RunOneOf(AOwner)) {
  }
}

void CancelMainThreadCalls(const void* AOwner) { MainQueue().Cancel(AOwner); }

void WaitForMainThreadCalls(const TMainThreadKey& AKey) {
  if (IsMainThread()) {
    while (MainQueue().RunOneOf(AKey)) {
    }
    return;
  }
  MainQueue().WaitForNone(AKey);
}

void PumpMessages(bool AUserInput) {
  if (QCoreApplication::instance())
    QCoreApplication::processEvents(AUserInput ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
}

namespace {

constexpr auto PumpStep = std::chrono::milliseconds(5);

}  // namespace

void WaitPumping(std::unique_lock<std::mutex>& ALock, std::condition_variable& AChanged,
                 const std::function<bool()>& ADone, TUserInput AInput) {
  if (!IsMainThread()) {
    AChanged.wait(ALock, ADone);
    return;
  }
  while (!ADone()) {
    if (AChanged.wait_for(ALock, PumpStep, ADone)) return;
    ALock.unlock();
    PumpMessages(AInput == TUserInput::Delivered);
    ALock.lock();
  }
}

void WaitPumping(const std::function<bool()>& ADone, TUserInput AInput) {
  const bool main = IsMainThread();
  while (!ADone()) {
    if (main) {
      PumpMessages(AInput == TUserInput::Delivered);
      if (ADone()) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
