// The preview window under the offscreen platform: made on the first picture
// with its size, caption and window kind, centred; later pictures drawn
// without resizing; closing ends the previews; pictures handed over without
// waiting for the main thread; dragging by the picture; several windows freed
// in any order and from any thread.
#include "engine/Previewer.h"
#include "runtime/MainThread.h"
#include "runtime/MyUtils.h"
#include "TestSupport.h"
#include "TestWait.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <chrono>
#include <future>
#include <thread>

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

using namespace std::chrono_literals;

QImage Picture(int AWidth, int AHeight, QColor AColour) {
  QImage picture(AWidth, AHeight, QImage::Format_RGB888);
  picture.fill(AColour);
  return picture;
}

// PaintFrame from a thread of its own, as the conversion thread calls it;
// the main thread does not pump meanwhile.
bool PaintFromThread(TPreviewer& APreviewer, const QImage& APicture, int64_t APTS) {
  auto result = std::async(std::launch::async, [&] { return APreviewer.PaintFrame(APicture, 1, APTS); });
  if (result.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "PaintFrame waited for the main thread";
    WaitUntil([&] { return result.wait_for(0s) == std::future_status::ready; });
  }
  return result.get();
}

int PreviewWindows() {
  int count = 0;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == QLatin1String("PreviewWindow")) ++count;
  return count;
}

TEST(PreviewerTest, TheFirstPictureMakesACentredToolWindowOfItsSize) {
  QPointer<QWidget> window;
  {
    TPreviewer previewer;
    EXPECT_TRUE(PaintFromThread(previewer, Picture(320, 240, Qt::red), 1500000));
    EXPECT_EQ(previewer.Window(), nullptr);  // made by the main thread
    ASSERT_TRUE(WaitUntil([&] { return previewer.Window() != nullptr; }));
    window = previewer.Window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(320, 240));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("00:00:01.500"));
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    const QPoint offCentre =
        window->frameGeometry().center() - QGuiApplication::primaryScreen()->availableGeometry().center();
    EXPECT_LE(offCentre.manhattanLength(), 2) << offCentre.x() << "," << offCentre.y();
    EXPECT_EQ(window->grab().toImage().pixelColor(160, 120), QColor(Qt::red));

    // A later picture of another size is drawn at the corner; the window keeps its size.
    EXPECT_TRUE(PaintFromThread(previewer, Picture(100, 50, Qt::green), AV_NOPTS_VALUE));
    ASSERT_TRUE(WaitUntil([&] { return window->windowTitle() == QStringLiteral("N/A"); }));
    EXPECT_EQ(window->size(), QSize(320, 240));
    const QImage shown = window->grab().toImage();
    EXPECT_EQ(shown.pixelColor(10, 10), QColor(Qt::green));
    EXPECT_NE(shown.pixelColor(200, 200), QColor(Qt::green));
    EXPECT_EQ(PreviewWindows(), 1);
  }
  // The previewer's release reaches the main thread.
  ASSERT_TRUE(WaitUntil([&] { return window.isNull(); }));
  EXPECT_EQ(PreviewWindows(), 0);
}

TEST(PreviewerTest, ClosingTheWindowEndsThePreviews) {
  TPreviewer previewer;
  EXPECT_TRUE(PaintFromThread(previewer, Picture(64, 48, Qt::blue), 0));
  ASSERT_TRUE(WaitUntil([&] { return previewer.Window() != nullptr; }));
  QWidget* window = previewer.Window();
  EXPECT_TRUE(window->close());
  EXPECT_TRUE(previewer.Closed());
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(PaintFromThread(previewer, Picture(64, 48, Qt::blue), 40000));
  for (int i = 0; i < 20; ++i) PumpMessages();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), QStringLiteral("00:00:00.000"));
}

TEST(PreviewerTest, OnlyTheNewestWaitingPictureIsShown) {
  TPreviewer previewer;
  auto painter = std::async(std::launch::async, [&] {
    for (int i = 1; i <= 50; ++i) previewer.PaintFrame(Picture(32, 32, QColor(i, 0, 0)), i, i * 1000000LL);
  });
  ASSERT_EQ(painter.wait_for(30s), std::future_status::ready);
  ASSERT_TRUE(WaitUntil([&] { return previewer.Window() != nullptr; }));
  EXPECT_EQ(previewer.Window()->windowTitle(), QStringLiteral("00:00:50.000"));
  EXPECT_EQ(previewer.Window()->grab().toImage().pixelColor(5, 5), QColor(50, 0, 0));
}

TEST(PreviewerTest, APreviewerWithoutPicturesMakesNoWindow) {
  { TPreviewer previewer; }
  for (int i = 0; i < 20; ++i) PumpMessages();
  EXPECT_EQ(PreviewWindows(), 0);
}

TEST(PreviewerTest, TheWindowIsDraggedByItsPicture) {
  TPreviewer previewer;
  EXPECT_TRUE(PaintFromThread(previewer, Picture(120, 90, Qt::yellow), 0));
  ASSERT_TRUE(WaitUntil([&] { return previewer.Window() != nullptr; }));
  QWidget* window = previewer.Window();
  const QPoint start = window->pos();
  const QPoint grip(10, 10);
  const auto send = [&](QEvent::Type AType, QPoint ALocal, Qt::MouseButton AButton, Qt::MouseButtons AButtons) {
    QMouseEvent event(AType, ALocal, window->mapToGlobal(ALocal), AButton, AButtons, Qt::NoModifier);
    QApplication::sendEvent(window, &event);
  };
  send(QEvent::MouseButtonPress, grip, Qt::LeftButton, Qt::LeftButton);
  // The window follows; the local position stays under the mouse as it moves.
  const QPoint target = window->mapToGlobal(grip) + QPoint(50, 30);
  QMouseEvent move(QEvent::MouseMove, window->mapFromGlobal(target), target, Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(window, &move);
  send(QEvent::MouseButtonRelease, window->mapFromGlobal(target), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(window->pos(), start + QPoint(50, 30));
  // Without the button the window stays.
  const QPoint other = window->mapToGlobal(grip) + QPoint(20, 20);
  QMouseEvent hover(QEvent::MouseMove, window->mapFromGlobal(other), other, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(window, &hover);
  EXPECT_EQ(window->pos(), start + QPoint(50, 30));
}

// Two or three parallel conversions with their own windows: any may be
// closed or freed first, and from the conversion thread.
TEST(PreviewerTest, SeveralWindowsCloseAndGoInAnyOrder) {
  const std::vector<std::vector<int>> orders = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {1, 2, 0}};
  for (const auto& order : orders) {
    std::vector<std::unique_ptr<TPreviewer>> previewers;
    for (int i = 0; i < 3; ++i) previewers.push_back(std::make_unique<TPreviewer>());
    std::vector<std::thread> painters;
    for (int i = 0; i < 3; ++i)
      painters.emplace_back([&, i] {
        for (int k = 0; k < 20; ++k) previewers[static_cast<size_t>(i)]->PaintFrame(Picture(40 + i, 30, Qt::gray), k, k);
      });
    for (auto& painter : painters) painter.join();
    ASSERT_TRUE(WaitUntil([&] { return PreviewWindows() == 3; }));
    // The middle one is closed by the user; the others keep their previews.
    previewers[1]->Window()->close();
    EXPECT_FALSE(previewers[1]->PaintFrame(Picture(41, 30, Qt::gray), 21, 21));
    EXPECT_TRUE(previewers[0]->PaintFrame(Picture(40, 30, Qt::gray), 21, 21));
    for (size_t step = 0; step < order.size(); ++step) {
      auto previewer = std::move(previewers[static_cast<size_t>(order[step])]);
      if (step == 1)
        std::thread([p = std::move(previewer)]() mutable { p.reset(); }).join();  // freed by a conversion thread
      else
        previewer.reset();
      PumpMessages();
    }
    ASSERT_TRUE(WaitUntil([&] { return PreviewWindows() == 0; }));
  }
}

}  // namespace
