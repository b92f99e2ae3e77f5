// The preview panel `Panel6`: a native child window that the preview player
// draws into through its window id (winId()).
//
// Qt never paints the window (no paint engine, no system background), so
// nothing of Qt's covers the player's picture. The panel hands what the
// player cannot see on its own to whoever drives the player: its size in
// device pixels on every resize (Resized) and every exposure while a player
// draws (Exposed), so that a paused picture comes back after a dialog
// covered it. While no player draws, the panel shows its empty black
// background itself, through a backing store of its own.
//
// Threads: main thread only; the signals fire inside the resize and paint
// events.
#pragma once

#include <QWidget>

#include <memory>

class QBackingStore;

class TPreviewPanel : public QWidget {
  Q_OBJECT

public:
  explicit TPreviewPanel(QWidget* AParent = nullptr);
  ~TPreviewPanel() override;

  QPaintEngine* paintEngine() const override { return nullptr; }

  // The size of the window in device pixels.
  QSize DeviceSize() const;
  // Whether a player draws into the window. Set before the player's first
  // picture; cleared when its playback has ended, which shows the empty
  // black background again at once.
  bool PlayerDraws() const { return FPlayerDraws; }
  void SetPlayerDraws(bool AValue);

signals:
  void Resized(int AWidth, int AHeight);
  void Exposed();

protected:
  void resizeEvent(QResizeEvent* AEvent) override;
  void paintEvent(QPaintEvent* AEvent) override;

private:
  void PaintEmpty(const QRegion& ARegion);

  bool FPlayerDraws = false;
  std::unique_ptr<QBackingStore> FStore;  // made at the first empty paint
};
