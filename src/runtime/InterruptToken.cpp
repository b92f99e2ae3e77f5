/*
 * Binds a token's flag to the libraries' interrupt callback and retries packet reads that answer
 * "try again", checking the token before each attempt.
 */
#include "InterruptToken.h"

#include "FFmpegStubs.h"

#include <thread>

int TInterruptToken::Check(void* AOpaque) noexcept {
  return static_cast<const TInterruptToken*>(AOpaque)->Raised() ? 1 : 0;
}

AVIOInterruptCB TInterruptToken::Callback() const noexcept {
  // The record's opaque pointer is non-const, so constness is cast away; Check only reads the flag
  // through it.
  return AVIOInterruptCB{Check, const_cast<TInterruptToken*>(this)};
}

void TInterruptToken::AttachTo(AVFormatContext* AContext) const noexcept {
  if (AContext) AContext->interrupt_callback = Callback();
}

int ReadFrameRetrying(AVFormatContext* AContext, AVPacket* APacket, const TInterruptToken& AToken,
                      std::chrono::milliseconds AGiveUpAfter) {
  const auto giveUp = std::chrono::steady_clock::now() + AGiveUpAfter;
  for (;;) {
    if (AToken.Raised()) return AVERROR_EXIT;
    const int ret = avformat.av_read_frame(AContext, APacket);
    if (ret != AVERROR(EAGAIN)) return ret;
    // Past the deadline the last AVERROR(EAGAIN) is handed back unchanged.
    if (std::chrono::steady_clock::now() >= giveUp) return ret;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
