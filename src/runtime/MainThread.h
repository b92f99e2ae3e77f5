// The one way for the media threads to reach the main thread (the window's
// thread), and the one way for a thread to wait for another while the main
// thread keeps serving them.
//
// Hand-off
//   - PostToMainThread(call): the call is queued and the poster goes on.
//   - PostToMainThread(key, call): the same, except that a call of that key
//     still waiting in the queue may be replaced: the newest call runs in
//     its place, and the older one never runs. For reports where only the
//     newest matters: the progress of one task, the player's position, a
//     burst of log lines (whose call takes every line queued so far). A
//     report that is a step the receiver follows (a state change, a task's
//     end) is posted without a key, and it holds its place: a queued call of
//     a key is replaced only while no plain call of the same owner has been
//     queued after it; otherwise the new call is queued at the end. So the
//     receiver hears everything in the order it happened, and only repeated
//     reports of one kind with no step between them are merged.
//   - CallInMainThread(call): the poster waits until the call has run. Only
//     where the design makes the worker wait for the main thread (a handler
//     whose results the worker needs); a main thread that waits for such a
//     worker must wait with WaitPumping.
//   Calls run on the main thread in the order they were queued (a replacing
//   call in the place of the call it replaced, which no step of its owner
//   follows). On the main thread itself, or
//   when there is no Qt application, every form runs the call at once. A call
//   that throws is not caught here: it must not throw.
//
// Owners and shutdown. Every call names an owner (the object whose state it
// reads; null for none). A component that posts calls referring to itself
// ends in this order: (1) stop the senders (its threads no longer post),
// (2) drain (DrainMainThreadCalls on the main thread runs what is queued for
// it; elsewhere CancelMainThreadCalls drops it and waits for a call of it that
// is running), (3) join its threads and free its state. A call queued after
// step 2 would run on a freed object.
//
// Waits. WaitPumping waits for a state that other threads bring about. On the
// main thread it keeps the Qt event queue running meanwhile (so queued calls,
// timers and painting go on, and a worker that waits in CallInMainThread can
// finish); elsewhere it just waits. User input (mouse and key events) stays
// queued unless the caller passes TUserInput::Delivered: a wait runs inside a
// command of the user, and input let through could start another command in
// the middle of it (close the window that is waiting, start a run that is
// being stopped). It is delivered once the wait has returned.
//
// Locks. A queue (the main thread's, a TCallQueue) has one lock, a leaf: it
// is held only to queue, replace or drop a call, never while a call runs,
// and a replaced or dropped call is destroyed after it is let go. So another
// thread may post while it holds a lock of its own; on the main thread,
// where the call runs at once, it then runs under the poster's locks. A
// thread that waits for the main thread (CallInMainThread,
// WaitForMainThreadCalls) holds no lock meanwhile: the main thread may be
// waiting for that lock. Who posts, who waits for the main thread and every
// lock of the media library: docs/ThreadsAndLocks.md.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// The main thread is the thread of the Qt application object; without one,
// every thread counts as the main thread.
bool IsMainThread();

// A call that a newer call of the same key replaces while it waits. Kind
// tells the owner's reports apart (its position from its state); Index the
// instances of a kind (the tasks of a component).
struct TMainThreadKey {
  const void* Owner = nullptr;
  int Kind = 0;
  int64_t Index = 0;
  bool operator==(const TMainThreadKey&) const = default;
};

void PostToMainThread(std::function<void()> AMethod, const void* AOwner = nullptr);
void PostToMainThread(const TMainThreadKey& AKey, std::function<void()> AMethod);
void CallInMainThread(const std::function<void()>& AMethod);

// Calls of AOwner queued for the main thread that have not finished yet (a
// running one included).
int PendingMainThreadCalls(const void* AOwner);
// Waits until no call of AKey is queued for the main thread or running there
// (each has run, or was dropped): a report that must come after the reports
// of that key (a task's end after its progress) waits so. On the main thread
// it runs them now.
void WaitForMainThreadCalls(const TMainThreadKey& AKey);
// Main thread: runs every call queued for AOwner now, in order. Elsewhere: as
// CancelMainThreadCalls.
void DrainMainThreadCalls(const void* AOwner);
// Drops every queued call of AOwner; off the main thread also waits until a
// call of AOwner that is running has returned.
void CancelMainThreadCalls(const void* AOwner);

// Processes the pending events of the calling thread's Qt event queue (the
// queued calls among them); with AUserInput false, mouse and key events stay
// queued.
void PumpMessages(bool AUserInput = true);

enum class TUserInput { Queued, Delivered };

// Waits until ADone() holds, checking it again whenever AChanged is notified
// (ALock held while ADone runs and when the wait returns). On the main thread
// it pumps the event queue between checks (AInput as above).
void WaitPumping(std::unique_lock<std::mutex>& ALock, std::condition_variable& AChanged,
                 const std::function<bool()>& ADone, TUserInput AInput = TUserInput::Queued);
// The same for a state that has no condition to notify: checked every few
// milliseconds.
void WaitPumping(const std::function<bool()>& ADone, TUserInput AInput = TUserInput::Queued);

// A queue of calls served by one thread of the owner's (the player's event
// thread): the same replacing rule as the main thread's queue. Any thread
// posts; one thread runs the calls.
class TCallQueue {
public:
  TCallQueue();
  ~TCallQueue();
  TCallQueue(const TCallQueue&) = delete;
  TCallQueue& operator=(const TCallQueue&) = delete;

  void Post(std::function<void()> AMethod, const void* AOwner = nullptr);
  void Post(const TMainThreadKey& AKey, std::function<void()> AMethod);
  // Runs the oldest queued call; false when none was queued.
  bool RunOne();
  // Waits up to AMilliseconds for a call to be queued; true when one is.
  bool WaitForCall(int AMilliseconds);
  // Queued calls of AOwner (null: of all owners) plus one that is running.
  int Pending(const void* AOwner = nullptr) const;
  // Drops the queued calls of AOwner and waits for one of AOwner that is
  // running (unless it is running on the calling thread).
  void Cancel(const void* AOwner);

  // Runs the oldest queued call of AOwner (of AKey); false when none was queued.
  bool RunOneOf(const void* AOwner);
  bool RunOneOf(const TMainThreadKey& AKey);
  // Waits until no call of AKey is queued or running.
  void WaitForNone(const TMainThreadKey& AKey);

  struct TState;

private:
  friend struct TCallQueueAccess;
  TState* FState;
};
