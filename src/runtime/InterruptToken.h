// Stopping the media libraries' blocking work: a flag that a component owns
// and raises, handed to every format context it opens as the context's
// interrupt callback, and the packet read that gives up when it is raised.
//
// A raised token makes the library end what blocks on the component's
// contexts (opening, reading stream information, reading a packet, seeking,
// opening the files a demuxer or muxer opens itself) with AVERROR_EXIT,
// whose text is "Immediate exit requested". The probe raises its token when
// it closes its file; the engine's and the player's Stop raise theirs.
#pragma once

#include <atomic>
#include <chrono>

struct AVFormatContext;
struct AVIOInterruptCB;
struct AVPacket;

// Threads: Raise, Reset and Raised may be called from any thread, also while
// the owner's thread is inside a library call. The token must outlive every
// context it was given to; a component holds it as a member next to its
// contexts and closes them before the token goes.
class TInterruptToken {
public:
  TInterruptToken() = default;
  TInterruptToken(const TInterruptToken&) = delete;
  TInterruptToken& operator=(const TInterruptToken&) = delete;

  // Blocking work on the contexts gives up from now on, until Reset.
  void Raise() noexcept { FRaised.store(true, std::memory_order_release); }
  // For the owner, before it opens anew; a Raise that comes after still counts.
  void Reset() noexcept { FRaised.store(false, std::memory_order_release); }
  bool Raised() const noexcept { return FRaised.load(std::memory_order_acquire); }

  // The callback record that points at this token.
  AVIOInterruptCB Callback() const noexcept;
  // Gives AContext (before it is opened) this token's callback.
  void AttachTo(AVFormatContext* AContext) const noexcept;

private:
  static int Check(void* AOpaque) noexcept;
  std::atomic<bool> FRaised{false};
};

// How long ReadFrameRetrying waits for an input that keeps saying "try again".
inline constexpr std::chrono::milliseconds DefaultReadRetryTime{5000};

// av_read_frame for an input that may answer "try again" (AVERROR(EAGAIN), as
// a non-blocking input does while it has nothing): asks again, a millisecond
// apart, until another result comes, AToken is raised (AVERROR_EXIT), or
// AGiveUpAfter passed without a packet (AVERROR(EAGAIN)). Runs in the thread
// that reads the context.
int ReadFrameRetrying(AVFormatContext* AContext, AVPacket* APacket, const TInterruptToken& AToken,
                      std::chrono::milliseconds AGiveUpAfter = DefaultReadRetryTime);
