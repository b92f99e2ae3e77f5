/*
 * Sets up a native child widget that Qt never paints, so the player can draw through its window
 * id. Resizes and exposures are passed on as signals. While no player draws, PaintEmpty fills the
 * exposed region with black through a QBackingStore the panel owns.
 */
#include "PreviewPanel.h"

#include <QBackingStore>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWindow>

TPreviewPanel::TPreviewPanel(QWidget* AParent) : QWidget(AParent) {
  // A native window gives the panel its own window id; the remaining attributes keep Qt from
  // painting or clearing it.
  setAttribute(Qt::WA_NativeWindow);
  setAttribute(Qt::WA_PaintOnScreen);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// The backing store goes before the window it paints.
TPreviewPanel::~TPreviewPanel() = default;

QSize TPreviewPanel::DeviceSize() const {
  const qreal ratio = devicePixelRatioF();
  // Example: 300 logical pixels at ratio 1.5 give 450 device pixels.
  return {qRound(width() * ratio), qRound(height() * ratio)};
}

void TPreviewPanel::SetPlayerDraws(bool AValue) {
  if (FPlayerDraws == AValue) return;
  FPlayerDraws = AValue;
  // Clearing the flag paints the whole panel black at once, instead of waiting for the next
  // exposure.
  if (!FPlayerDraws) PaintEmpty(rect());
}

void TPreviewPanel::resizeEvent(QResizeEvent*) {
  const QSize size = DeviceSize();
  emit Resized(size.width(), size.height());
}

void TPreviewPanel::paintEvent(QPaintEvent* AEvent) {
  // Rendered into a picture (QWidget::grab, QWidget::render): the empty
  // background, since the player's picture exists only on the screen.
  if (redirected(nullptr)) {
    QPainter painter(this);
    painter.fillRect(AEvent->rect(), Qt::black);
    return;
  }
  if (FPlayerDraws)
    emit Exposed();
  else
    PaintEmpty(AEvent->region());
}

void TPreviewPanel::PaintEmpty(const QRegion& ARegion) {
  QWindow* window = windowHandle();
  // Nothing is painted before the window is shown; the paint event of its first exposure comes
  // back here.
  if (!window || !window->isExposed()) return;  // its first exposure paints it
  // The store is remade when the widget has been given a new window handle, since a store is tied
  // to one window.
  if (!FStore || FStore->window() != window) FStore = std::make_unique<QBackingStore>(window);
  if (FStore->size() != size()) FStore->resize(size());
  const QRegion region = ARegion.intersected(rect());
  FStore->beginPaint(region);
  {
    QPainter painter(FStore->paintDevice());
    // Source mode replaces every pixel in the region outright, so nothing the player left there
    // shows through.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& r : region) painter.fillRect(r, Qt::black);
  }
  FStore->endPaint();
  // Without the flush, the painted region would stay in the store and never reach the screen.
  FStore->flush(region);
}
