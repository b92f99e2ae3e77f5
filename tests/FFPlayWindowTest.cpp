// The player drawing into a Qt widget's native X11 window, as the main
// window's preview panel uses it: the picture is fitted to the widget at even
// sizes, a resize forwarded by the widget redraws it at the new size, and an
// audio-only file shows its waveform. Runs on an X server of its own (Xvfb)
// with Qt's xcb platform and SDL's x11 video driver.
//
// With BRIVANO_SCREENSHOT_DIR set, the widget's pixels are also saved there.
#include "player/FFPlay.h"

#include "ClipCache.h"
#include "MkMedia.h"
#include "TestSupport.h"
#include "TestWait.h"
#include "runtime/MyUtils.h"

#include <QApplication>
#include <QFile>
#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <clocale>
#include <functional>

namespace {

// A panel as the main window embeds the player in: a native child window Qt
// never paints, which forwards its size and its exposures to the player.
class TPreviewPanel : public QWidget {
public:
  TPreviewPanel(TCustomPlayer& APlayer, QWidget* AParent) : QWidget(AParent), FPlayer(APlayer) {
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  QPaintEngine* paintEngine() const override { return nullptr; }

protected:
  void resizeEvent(QResizeEvent* AEvent) override {
    const qreal ratio = devicePixelRatioF();
    FPlayer.WindowResized(qRound(AEvent->size().width() * ratio), qRound(AEvent->size().height() * ratio));
  }
  void paintEvent(QPaintEvent*) override { FPlayer.WindowExposed(); }

private:
  TCustomPlayer& FPlayer;
};

QString Clip(const QString& AName, const TMediaSpec& ASpec) { return CachedClip(AName, ASpec); }

class FFPlayWindowTest : public testing::Test {
protected:
  static void SetUpTestSuite() { LoadMediaLibraries(); }
  void SetUp() override {
    ASSERT_TRUE(Player.LoadAVLib(QString())) << Player.LastErrMsg();
    Player.SetOnState([this](QObject*, TPlayState AState) { States.push_back(AState); });
    Window.resize(640, 480);
    Panel.setGeometry(0, 0, 400, 200);
    Window.show();
    ASSERT_TRUE(WaitUntil([&] { return Window.windowHandle() && Window.windowHandle()->isExposed(); }));
  }
  void TearDown() override { Player.Stop(true); }

  QImage Grab(const QString& AName) {
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(Panel.winId()).toImage();
    const QByteArray dir = qgetenv("BRIVANO_SCREENSHOT_DIR");
    if (!dir.isEmpty()) image.save(QString::fromLocal8Bit(dir) + "/" + AName + ".png");
    return image;
  }

  TFFPlayer Player;
  std::vector<TPlayState> States;
  QWidget Window;
  TPreviewPanel Panel{Player, &Window};
};

bool IsRed(QRgb AColour) { return qRed(AColour) > 230 && qGreen(AColour) < 25 && qBlue(AColour) < 25; }
bool IsBlack(QRgb AColour) { return qRed(AColour) < 10 && qGreen(AColour) < 10 && qBlue(AColour) < 10; }

// The picture of a 4:3 red clip in the panel: red inside APicture, black around it.
bool ShowsRedPicture(const QImage& AImage, QRect APicture) {
  if (AImage.isNull()) return false;
  const QPoint inside[] = {APicture.center(), APicture.topLeft() + QPoint(3, 3),
                           APicture.bottomRight() - QPoint(3, 3)};
  for (QPoint p : inside)
    if (!IsRed(AImage.pixel(p))) return false;
  const QRect area = AImage.rect();
  const QPoint outside[] = {QPoint(APicture.left() - 3, APicture.center().y()),
                            QPoint(APicture.right() + 3, APicture.center().y()),
                            QPoint(APicture.center().x(), APicture.top() - 3),
                            QPoint(APicture.center().x(), APicture.bottom() + 3)};
  for (QPoint p : outside)
    if (area.contains(p) && !IsBlack(AImage.pixel(p))) return false;
  return true;
}

TEST_F(FFPlayWindowTest, ThePictureFitsTheWidgetAndFollowsItsSize) {
  TVideoSpec red;
  red.Pattern = ppSolid;
  red.Colour = 0xFF0000;
  TMediaSpec spec;
  spec.Duration = 2;
  spec.Video = red;
  spec.Audio = {TAudioSpec{}};
  ASSERT_TRUE(Player.Open(Clip("red.mp4", spec), Panel.winId(), true)) << Player.LastErrMsg();
  EXPECT_EQ(Player.ScreenWidth(), 400) << "the window's size when the handler leaves it open";
  EXPECT_EQ(Player.ScreenHeight(), 200);
  ASSERT_TRUE(WaitUntil([&] { return std::count(States.begin(), States.end(), psPause) == 1; }));

  // 160 x 120 in 400 x 200: 266 x 200 (even), centred.
  QImage image;
  EXPECT_TRUE(WaitUntil([&] { return ShowsRedPicture(image = Grab("fitted-400x200"), QRect(67, 0, 266, 200)); }))
      << "centre " << std::hex << image.pixel(200, 100) << ", left " << image.pixel(64, 100) << ", right "
      << image.pixel(336, 100);

  // The panel forwards its new size; paused, the picture is drawn again.
  Panel.resize(300, 300);
  EXPECT_TRUE(WaitUntil([&] { return ShowsRedPicture(image = Grab("fitted-300x300"), QRect(0, 38, 300, 224)); }))
      << "top " << std::hex << image.pixel(150, 35) << ", centre " << image.pixel(150, 150);
  EXPECT_EQ(Player.ScreenWidth(), 300);

  // An exposure redraws what was there.
  Panel.hide();
  Panel.show();
  EXPECT_TRUE(WaitUntil([&] { return ShowsRedPicture(image = Grab("exposed"), QRect(0, 38, 300, 224)); }));
}

TEST_F(FFPlayWindowTest, AnAudioFileShowsItsWaveform) {
  // Long enough to be playing still when the spectrum is asked for, however
  // busy the machine: a playback that has ended draws nothing more.
  TMediaSpec spec;
  spec.Duration = 30;
  spec.Audio = {TAudioSpec{}};  // stereo, 440 Hz at half the full amplitude
  Panel.resize(320, 240);
  ASSERT_TRUE(Player.Open(Clip("tone30.m4a", spec), Panel.winId(), false)) << Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return Player.CurrentPTS() > 400000; }));
  QImage image;
  int rowsWithWhite = 0;
  EXPECT_TRUE(WaitUntil([&] {
    image = Grab("waveform");
    if (image.size() != QSize(320, 240)) return false;
    rowsWithWhite = 0;
    for (int y = 0; y < image.height(); ++y) {
      int white = 0;
      for (int x = 0; x < image.width(); ++x) white += qGray(image.pixel(x, y)) > 200;
      rowsWithWhite += white > 0;
    }
    // Two channels of 120 rows: bars up to 54 * 0.5 rows either way of each
    // centre, and the white line between the channels.
    int line = 0;
    for (int x = 0; x < image.width(); ++x) line += qGray(image.pixel(x, 120)) > 200;
    return line == image.width() && rowsWithWhite >= 40 && rowsWithWhite < 120;
  })) << rowsWithWhite << " rows with white";

  // The spectrum: a column per refresh, each brightest at the tone. 240 rows
  // take a 512-point transform of 86 Hz bins: 440 Hz is bin 5, row 240 - 5.
  Player.SetShowAudio(saRDFT);
  int columns = 0, atTone = 0;
  EXPECT_TRUE(WaitUntil([&] {
    image = Grab("spectrum");
    columns = atTone = 0;
    for (int x = 0; x < image.width(); ++x) {
      int brightest = -1, level = 0;
      for (int y = 0; y < image.height(); ++y)
        if (qGray(image.pixel(x, y)) > level) {
          level = qGray(image.pixel(x, y));
          brightest = y;
        }
      if (level < 16) continue;
      ++columns;
      atTone += std::abs(brightest - 235) <= 2;
    }
    return columns >= 10 && atTone == columns;
  })) << atTone << " of " << columns << " columns peak at the tone";
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // A real X server: Qt on xcb, SDL on x11.
  qputenv("QT_QPA_PLATFORM", "xcb");
  qputenv("SDL_VIDEODRIVER", "x11");
  QApplication app(argc, argv);
  std::setlocale(LC_ALL, "C.UTF-8");
  std::setlocale(LC_NUMERIC, "C");
  return RUN_ALL_TESTS();
}
