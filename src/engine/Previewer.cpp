// The preview window and the hand-over of pictures from the conversion thread.
#include "Previewer.h"

#include "runtime/FFUtils.h"
#include "runtime/MainThread.h"
#include "runtime/MyUtils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <atomic>

namespace {

class TPreviewForm : public QWidget {
public:
  TPreviewForm(std::function<void()> AOnClose, const QSize& ASize)
      : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                             Qt::WindowCloseButtonHint),
        FOnClose(std::move(AOnClose)) {
    setObjectName(QStringLiteral("PreviewWindow"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(ASize);
  }

  // Shows the window with its frame centred on the screen (the frame is
  // known once the window is shown).
  void ShowCentred() {
    show();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }

  void SetPicture(const QImage& APicture) {
    FPicture = APicture;
    update();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.drawImage(QPoint(0, 0), FPicture);
  }
  void closeEvent(QCloseEvent* AEvent) override {
    FOnClose();
    AEvent->accept();
  }
  // The picture is the window's handle: a left press drags it, through the
  // window system where it can, else by following the mouse.
  void mousePressEvent(QMouseEvent* AEvent) override {
    if (AEvent->button() != Qt::LeftButton) return QWidget::mousePressEvent(AEvent);
    FDragging = !(windowHandle() && windowHandle()->startSystemMove());
    FDragOffset = AEvent->globalPosition().toPoint() - frameGeometry().topLeft();
    AEvent->accept();
  }
  void mouseMoveEvent(QMouseEvent* AEvent) override {
    if (!FDragging || !(AEvent->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(AEvent);
    move(AEvent->globalPosition().toPoint() - FDragOffset);
    AEvent->accept();
  }
  void mouseReleaseEvent(QMouseEvent* AEvent) override {
    if (AEvent->button() == Qt::LeftButton) FDragging = false;
    QWidget::mouseReleaseEvent(AEvent);
  }

private:
  std::function<void()> FOnClose;
  QImage FPicture;
  bool FDragging = false;
  QPoint FDragOffset;
};

}  // namespace

// Shared by the previewer (engine side) and the calls it posts to the main
// thread, so that a call that arrives after the previewer went finds its
// state still there.
struct TPreviewer::TState {
  std::atomic<bool> Closed{false};

  // Main thread only.
  std::unique_ptr<TPreviewForm> Form;
  bool Released = false;

  void Show(const QImage& APicture, int64_t APTS) {
    // Windows need a widget application (calls run in place without one).
    if (Released || Closed || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    if (!Form) {
      Form = std::make_unique<TPreviewForm>([this] { Closed = true; }, APicture.size());
      Form->SetPicture(APicture);
      Form->setWindowTitle(FormatTimestamp(APTS));
      Form->ShowCentred();
      return;
    }
    Form->setWindowTitle(FormatTimestamp(APTS));
    Form->SetPicture(APicture);
  }

  void Release() {
    Released = true;
    Form.reset();
  }
};

TPreviewer::TPreviewer() : FState(std::make_shared<TState>()) {}

TPreviewer::~TPreviewer() {
  PostToMainThread([state = FState] { state->Release(); }, FState.get());
}

bool TPreviewer::PaintFrame(const QImage& ABitmap, int, int64_t APTS) {
  if (FState->Closed) return false;
  // A copy of its own (the engine draws its next picture into the same
  // bitmap), in the window's format, made here rather than in the main
  // thread. Only the newest picture waiting for the main thread is shown.
  QImage copy = ABitmap.format() == QImage::Format_RGB32 ? ABitmap.copy() : ABitmap.convertToFormat(QImage::Format_RGB32);
  PostToMainThread({FState.get()}, [state = FState, picture = std::move(copy), APTS] { state->Show(picture, APTS); });
  return !FState->Closed;
}

bool TPreviewer::Closed() const { return FState->Closed; }

QWidget* TPreviewer::Window() const { return FState->Form.get(); }
