// The live preview of a conversion: a small tool window of its own per
// engine, above other windows, with a close box only, sized by the first
// picture and centred on the screen; its caption is the picture's time
// ("N/A" without one). A press of the left button on the picture drags it.
// Closing it ends the previews of that engine; the conversion goes on.
//
// Threads: the engine's conversion thread calls PaintFrame, and the engine
// frees the previewer in that thread, in the thread that switches the
// preview off or in its owner's thread as it cleans a run up; each holds
// PostHookLock meanwhile. Neither waits for the main thread: PaintFrame
// hands a copy of the picture over and returns, and the destructor posts
// the window's release. The window itself is made, drawn and freed in the
// main thread, which needs a widget application; called on the main thread
// (a run there, the preview switched off there), the posts run at once, so
// the window's work is done there under PostHookLock. It has no lock of its
// own (docs/ThreadsAndLocks.md). Several previewers (one per engine) are
// independent of each other and may be freed in any order.
#pragma once

#include "engine/FFmpeg.h"

#include <QImage>

#include <cstdint>
#include <memory>

class QWidget;

class TPreviewer : public TPreviewWindow {
public:
  TPreviewer();
  ~TPreviewer() override;
  TPreviewer(const TPreviewer&) = delete;
  TPreviewer& operator=(const TPreviewer&) = delete;

  // Any thread: hands a copy of the picture to the window (made on the first
  // one) and returns at once; only the newest picture waiting for the main
  // thread is kept. False once the user has closed the window.
  bool PaintFrame(const QImage& ABitmap, int AFrameNumber, int64_t APTS) override;
  // Whether the user has closed the window.
  bool Closed() const;
  // Main thread: the window, null before the first picture was shown and
  // after the release.
  QWidget* Window() const;

  struct TState;

private:
  std::shared_ptr<TState> FState;
};
