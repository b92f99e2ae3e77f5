// The main window's preview panel with the real player, fake dialogs and
// system actions. A job comes in through "添加一个文件", whose new row is
// selected, which opens its file paused in Panel6.
//
// On an X server (Xvfb, QT_QPA_PLATFORM=xcb, SDL_VIDEODRIVER=x11,
// SDL_AUDIODRIVER=disk): an 18-second clip, red, green and blue for six
// seconds each, with a tone, is shown, sought, paused, played, muted, played
// to its end, stopped, covered by the about box, snapped and closed while
// playing; a phone's portrait clip is shown and snapped upright. Screenshots
// of the window with the clip stay in the build tree.
// Offscreen: the player refuses the panel and the window goes on.
#include "ChildProcess.h"
#include "ClipCache.h"
#include "FakeServices.h"
#include "MkMedia.h"
#include "Options.h"
#include "Skins.h"
#include "SnapShots.h"
#include "TestSupport.h"
#include "TestWait.h"
#include "WindowFixture.h"
#include "Unit1.h"
#include "Unit2.h"

#include "Controls.h"
#include "PreviewPanel.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <functional>

namespace {

using namespace std::chrono_literals;

bool OnX() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// The clip: 18 s of 320 x 240, red, green and blue for 6 s each, a 440 Hz tone.
constexpr uint32_t Red = 0xFF0000, Green = 0x00FF00, Blue = 0x0000FF;
QString Clip() {
  TMediaSpec spec;
  spec.Duration = 18;
  spec.Video = TVideoSpec{.Width = 320, .Height = 240, .Pattern = ppSolid, .Colours = {Red, Green, Blue}};
  spec.Audio = {TAudioSpec{}};
  return CachedClip("rgb18.mp4", spec);
}

// The same with a key frame every 5 s only (at 0, 5, 10 and 15 s): a seek to
// the middle that showed the key frame before its target would show red.
QString FewKeysClip() {
  TMediaSpec spec;
  spec.Duration = 18;
  spec.Video =
      TVideoSpec{.Width = 320, .Height = 240, .Pattern = ppSolid, .Colours = {Red, Green, Blue}, .GopSize = 125};
  spec.Audio = {TAudioSpec{}};
  return CachedClip("rgb18-keys5.mp4", spec);
}

bool Near(QRgb AColour, uint32_t AWant) {
  const QColor c(AColour), want = QColor::fromRgb(AWant);
  return std::abs(c.red() - want.red()) < 48 && std::abs(c.green() - want.green()) < 48 &&
         std::abs(c.blue() - want.blue()) < 48;
}

// The top-level windows of the X server named ATitle.
bool XWindowNamed(const QString& ATitle) {
  const TChildRun info = RunChild(QStringLiteral("xwininfo"), {"-root", "-tree"});
  EXPECT_EQ(info.ExitCode, 0) << info.Errors.toStdString();
  return QString::fromUtf8(info.Output).contains('"' + ATitle + '"');
}

class MainWindowPreviewTest : public TWindowFixture {
protected:
  static void SetUpTestSuite() {
    LoadMediaLibraries();
    // SDL's file-writing audio driver writes what would sound here.
    qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(QDir::temp().filePath("preview-sound.raw")));
  }

  void SetUp() override {
    // Each case runs in a process of its own: skip before the clip is made.
    if (OnX() != WantsX()) GTEST_SKIP() << (WantsX() ? "needs an X server" : "runs without an X server");
    QFile::remove(TOptions::SettingsFileName());
    QDir(TOptions::DefaultSnapShotDir()).removeRecursively();
    ASSERT_FALSE(Clip().isEmpty());
    Start();
  }

  // The cases of this fixture play on an X server; the offscreen one does not.
  virtual bool WantsX() const { return true; }

  void Start() {
    OpenWindow();
    Panel = Find<TPreviewPanel>("Panel6");
    Slider = Find<TSeekSlider>("bsSkinSlider1");
    List = Find<TJobTableView>("lvFiles");
    Window->show();
    ASSERT_TRUE(WaitUntil([&] { return Window->windowHandle() && Window->windowHandle()->isExposed(); }));
  }

  void Click(const char* AButton) { Find<QToolButton>(AButton)->click(); }

  // The clip (or AClip) added through "添加一个文件" (电脑视频, AVI): the new
  // row is selected, which opens it in the panel.
  void AddAndSelectClip(const QString& AClip = Clip()) {
    Find<TOfficeComboBox>("bsSkinOfficeComboBox2")->SetItemIndex(7);
    Find<TOfficeComboBox>("bsSkinOfficeComboBox1")->SetItemIndex(0);
    Dialogs.FileAnswers.push_back({AClip});
    Window->btnAddClick();
    ASSERT_TRUE(WaitUntil([&] { return !Window->Adding(); }));
    ASSERT_EQ(List->SelectedRow(), Window->JobTable().rowCount() - 1) << Log().toStdString();
    EXPECT_EQ(Dialogs.Shown, QStringList{"open-file 打开文件"});
    Dialogs.Shown.clear();
  }
  // Opens the clip and waits until its first picture is shown, paused.
  void OpenClip(const QString& AFile = Clip()) {
    const int pauses = StateCount("Pause");
    AddAndSelectClip(AFile);
    ASSERT_TRUE(WaitUntil([&] { return StateCount("Pause") > pauses; })) << Log().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return Near(PanelCentre(), Red); })) << std::hex << PanelCentre();
  }

  QString Log() { return Find<QPlainTextEdit>("mmoLog")->toPlainText(); }
  // The lines of the log that name the state.
  int StateCount(const QString& AState) { return Log().split('\n').count(AState); }

  // What the screen shows of the panel.
  QImage PanelPicture() {
    const QRect area(Panel->mapToGlobal(QPoint(0, 0)), Panel->size());
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage();
  }
  // Where the panel shows the picture: the bounds of the pixels AOfPicture
  // takes for the picture's, once they are AEnough; empty when they never are.
  QRect ShownPicture(const std::function<bool(QRgb)>& AOfPicture, const std::function<bool(const QRect&)>& AEnough) {
    QRect shown;
    const bool enough = WaitUntil([&] {
      const QImage panel = PanelPicture();
      shown = QRect();
      for (int y = 0; y < panel.height(); ++y)
        for (int x = 0; x < panel.width(); ++x)
          if (AOfPicture(panel.pixel(x, y))) shown |= QRect(x, y, 1, 1);
      return AEnough(shown);
    });
    return enough ? shown : QRect();
  }
  QRgb PanelCentre() {
    const QImage picture = PanelPicture();
    return picture.isNull() ? 0 : picture.pixel(picture.rect().center());
  }

  // A left press and release of the seek slider at AShare of its width.
  void DragSliderTo(double AShare) {
    const QPoint at(qRound(Slider->width() * AShare), Slider->height() / 2);
    QTest::mousePress(Slider, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(Window->bsSkinSlider1_down_UP(), "Down");
    EXPECT_TRUE(Window->Player().Paused()) << "pressed, the preview holds";
    QTest::mouseRelease(Slider, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(Window->bsSkinSlider1_down_UP(), "UP");
  }

  // A left press on the slider's handle, moves with the button held to AShare
  // of its width, and the release there.
  void DragSliderHandleTo(double AShare) {
    QPoint at(std::max(2, Slider->value()), Slider->height() / 2);
    QTest::mousePress(Slider, Qt::LeftButton, Qt::NoModifier, at);
    const int to = qRound(Slider->width() * AShare);
    for (int step = 1; step <= 10; ++step) {
      at.setX(at.x() + (to - at.x()) / (11 - step));
      QMouseEvent move(QEvent::MouseMove, at, Slider->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(Slider, &move);
      QCoreApplication::processEvents();
    }
    QTest::mouseRelease(Slider, Qt::LeftButton, Qt::NoModifier, at);
  }

  TPreviewPanel* Panel = nullptr;
  TSeekSlider* Slider = nullptr;
  TJobTableView* List = nullptr;
};

TEST_F(MainWindowPreviewTest, SelectingAJobShowsItsFilePausedInThePanel) {
  ASSERT_NO_FATAL_FAILURE(OpenClip());
  EXPECT_TRUE(Window->Player().Paused());
  EXPECT_EQ(Window->T_Movie_PLayer_FileName(), Clip());
  EXPECT_TRUE(Panel->PlayerDraws());
  EXPECT_FALSE(XWindowNamed("FFPlayer")) << "the picture is in the panel, never in a window of SDL's own";
  // The whole panel: the 4:3 picture fitted into it, black beside it.
  const QImage picture = PanelPicture();
  EXPECT_EQ(Window->Player().ScreenWidth(), Panel->DeviceSize().width());
  EXPECT_EQ(Window->Player().ScreenHeight(), Panel->DeviceSize().height());
  const QRect fitted = picture.rect().adjusted(4, 4, -4, -4);
  EXPECT_TRUE(Near(picture.pixel(fitted.center().x(), fitted.top() + 20), Red));

  const QString log = Log();
  EXPECT_TRUE(log.contains(QFileInfo(Clip()).fileName())) << "the file's information text:\n" << log;
  EXPECT_LT(log.indexOf(QFileInfo(Clip()).fileName()), log.indexOf("***Can do convert.")) << "added first:\n" << log;
  EXPECT_TRUE(log.contains("duration: 18.0")) << log;
  EXPECT_TRUE(log.contains(", frame size: 320x240\n")) << log;
  EXPECT_EQ(StateCount("Play"), 1);
  EXPECT_EQ(StateCount("Pause"), 1);
  EXPECT_EQ(Slider->maximum(), Slider->width());
  EXPECT_EQ(Slider->value(), 0);
  EXPECT_EQ(Slider->singleStep(), 5);
}

// A paused preview costs nothing: once the picture, or a sound file's
// waveform, is shown, every thread of the player sleeps and none wakes while
// the window sits idle; "播放" wakes them.
TEST_F(MainWindowPreviewTest, APausedPreviewSleepsUntilPlayed) {
  TMediaSpec sound;
  sound.Duration = 3;
  sound.Audio = {TAudioSpec{}};
  const QString tone = CachedClip("tone3.m4a", sound);
  TFFPlayer& player = Window->Player();
  for (const QString& file : {Clip(), tone}) {
    SCOPED_TRACE(file.toStdString());
    Dialogs.FileAnswers.push_back({file});
    Window->btnAddClick();
    ASSERT_TRUE(WaitUntil([&] { return !Window->Adding(); }));
    ASSERT_TRUE(WaitUntil([&] { return player.FileName() == file && player.Idle(); })) << Log().toStdString();
    const int64_t wakeUps = player.WakeUps();
    HoldStill(1000ms);
    EXPECT_EQ(player.WakeUps(), wakeUps) << "no thread of the player woke";
    EXPECT_TRUE(player.Idle());
    Click("bsSkinButton13");
    EXPECT_TRUE(WaitUntil([&] { return player.CurrentPTS() > 300000; })) << player.CurrentPTS();
    EXPECT_GT(player.WakeUps(), wakeUps);
  }
}

TEST_F(MainWindowPreviewTest, TheSliderSeeksPausePlayAndTheEnd) {
  ASSERT_NO_FATAL_FAILURE(OpenClip());
  TFFPlayer& player = Window->Player();

  // The middle: green, and it plays on.
  DragSliderTo(0.5);
  EXPECT_NEAR(Slider->value(), Slider->maximum() / 2, 8);
  ASSERT_TRUE(WaitUntil([&] { return Near(PanelCentre(), Green); })) << std::hex << PanelCentre();
  ASSERT_TRUE(WaitUntil([&] { return player.CurrentPTS() > 9500000; })) << player.CurrentPTS();
  EXPECT_LT(player.CurrentPTS(), 12000000);
  EXPECT_FALSE(player.Paused());
  ASSERT_TRUE(WaitUntil([&] { return Slider->value() > Slider->maximum() / 2 + 5; })) << "the slider follows";

  // "暂停" holds the picture and the slider.
  const int pauses = StateCount("Pause");
  Click("bsSkinButton14");
  ASSERT_TRUE(WaitUntil([&] { return StateCount("Pause") > pauses; }));
  // The pictures queued before the pause are shown and their positions
  // delivered; then nothing moves.
  ASSERT_TRUE(WaitUntil([&] { return player.Settled(); }));
  QCoreApplication::processEvents();
  const QImage held = PanelPicture();
  const int value = Slider->value();
  const int64_t pts = player.CurrentPTS();
  HoldStill(4000ms);
  EXPECT_EQ(PanelPicture(), held);
  EXPECT_EQ(Slider->value(), value);
  EXPECT_EQ(player.CurrentPTS(), pts);
  EXPECT_TRUE(Near(held.pixel(held.rect().center()), Green));

  // "播放" goes on from there.
  const int resumes = StateCount("Resume");
  Click("bsSkinButton13");
  EXPECT_TRUE(WaitUntil([&] { return player.CurrentPTS() > pts + 500000; }));
  EXPECT_TRUE(WaitUntil([&] { return Slider->value() > value; }));
  EXPECT_EQ(StateCount("Resume"), resumes + 1);

  // Near the end: blue; the end returns to the start, red, paused.
  DragSliderTo(0.94);
  ASSERT_TRUE(WaitUntil([&] { return Near(PanelCentre(), Blue); })) << std::hex << PanelCentre();
  ASSERT_TRUE(WaitUntil([&] { return StateCount("End") == 1; })) << Log().toStdString();
  ASSERT_TRUE(WaitUntil([&] { return Near(PanelCentre(), Red); })) << std::hex << PanelCentre();
  EXPECT_TRUE(WaitUntil([&] { return player.Paused() && Slider->value() <= 5; })) << Slider->value();
  ASSERT_TRUE(WaitUntil([&] { return player.Settled(); }));
  HoldStill(500ms);
  EXPECT_TRUE(player.Paused()) << "it waits at its start";
  EXPECT_TRUE(Near(PanelCentre(), Red));
  EXPECT_LE(Slider->value(), 5) << "the slider says where the picture is";
  const QString folder = QStringLiteral(BRIVANO_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  const QRect group(Find("grpPreview")->mapToGlobal(QPoint(0, 0)), Find("grpPreview")->size());
  EXPECT_TRUE(QGuiApplication::primaryScreen()
                  ->grabWindow(0, group.x(), group.y(), group.width(), group.height())
                  .save(folder + "/MainWindowPreviewAfterTheEnd.png"));
}

// Dragging the slider, or clicking it, paused or playing, takes the preview
// to that place: the slider stays where it was let go (no position of the old
// place, nor of the key frame the decoder starts from, moves it back), the
// picture there shows, and the preview plays on from there.
TEST_F(MainWindowPreviewTest, TheSliderTakesThePreviewWhereItIsLetGo) {
  const struct {
    const char* Name;
    bool Drag, Playing;
  } cases[] = {
      {"drag-paused", true, false},
      {"click-paused", false, false},
      {"drag-playing", true, true},
      {"click-playing", false, true},
  };
  TFFPlayer& player = Window->Player();
  const QString folder = QStringLiteral(BRIVANO_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Window->JobTable().Clear();
    ASSERT_NO_FATAL_FAILURE(OpenClip(FewKeysClip()));
    if (c.Playing) {
      Click("bsSkinButton13");
      ASSERT_TRUE(WaitUntil([&] { return player.CurrentPTS() > 500000 && Slider->value() > 0; }));
    }
    // The middle: 9 s, green (the key frame before it, at 5 s, is red).
    if (c.Drag) DragSliderHandleTo(0.5);
    else DragSliderTo(0.5);
    const int released = Slider->value();
    EXPECT_NEAR(released, Slider->maximum() / 2, 8);
    // The position is taken once the picture is shown: the picture of the
    // middle may be on the panel while the old place (about where the seek
    // was asked) is still the position. What comes after it must be the
    // middle, never the key frame before it.
    const int64_t old = player.CurrentPTS();
    int lowest = released;
    int64_t fromTheKeyFrame = -1;
    const auto there = [&] {
      lowest = std::min(lowest, Slider->value());
      const int64_t pts = player.CurrentPTS();
      if (pts >= 4900000 && pts < 8900000 && pts > old + 500000) fromTheKeyFrame = pts;
      return pts >= 8900000 && Near(PanelCentre(), Green);
    };
    ASSERT_TRUE(WaitUntil(there)) << std::hex << PanelCentre() << std::dec << " at " << player.CurrentPTS();
    EXPECT_EQ(fromTheKeyFrame, -1) << "the picture at the middle, not at its key frame";
    EXPECT_TRUE(QGuiApplication::primaryScreen()
                    ->grabWindow(0, Find("grpPreview")->mapToGlobal(QPoint(0, 0)).x(),
                                 Find("grpPreview")->mapToGlobal(QPoint(0, 0)).y(), Find("grpPreview")->width(),
                                 Find("grpPreview")->height())
                    .save(folder + "/MainWindowPreviewSlider-" + c.Name + ".png"));
    ASSERT_TRUE(WaitUntil([&] {
      lowest = std::min(lowest, Slider->value());
      return player.CurrentPTS() > 9500000 && Slider->value() > released + 5;
    })) << "it plays on from there: " << player.CurrentPTS();
    EXPECT_GE(lowest, released - 1) << "the slider stays where it was let go";
    EXPECT_LT(player.CurrentPTS(), 12000000);
    EXPECT_FALSE(player.Paused());
    EXPECT_TRUE(Near(PanelCentre(), Green));
  }
}

TEST_F(MainWindowPreviewTest, PositionsDoNotMoveAHeldSlider) {
  ASSERT_NO_FATAL_FAILURE(OpenClip());
  Click("bsSkinButton13");
  ASSERT_TRUE(WaitUntil([&] { return Slider->value() > 0; }));
  const QPoint at(Slider->width() / 4, Slider->height() / 2);
  QTest::mousePress(Slider, Qt::LeftButton, Qt::NoModifier, at);
  const int held = Slider->value();
  // Pressed, the preview pauses; a position still on its way may come, and
  // must not move the slider.
  HoldStill(1000ms);
  EXPECT_EQ(Slider->value(), held);
  QTest::mouseRelease(Slider, Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_TRUE(WaitUntil([&] { return Window->Player().CurrentPTS() > 4600000; })) << "a quarter of 18 s and on";
}

TEST_F(MainWindowPreviewTest, StopReloadsTheFilePaused) {
  ASSERT_NO_FATAL_FAILURE(OpenClip());
  DragSliderTo(0.5);
  ASSERT_TRUE(WaitUntil([&] { return Near(PanelCentre(), Green); }));
  const int pauses = StateCount("Pause");
  Click("bsSkinButton15");
  EXPECT_EQ(StateCount("Stop"), 1);
  ASSERT_TRUE(WaitUntil([&] { return StateCount("Pause") > pauses; }));
  EXPECT_TRUE(WaitUntil([&] { return Near(PanelCentre(), Red); })) << std::hex << PanelCentre();
  EXPECT_TRUE(Window->Player().Paused());
  EXPECT_EQ(Window->Player().FileName(), Clip());
  EXPECT_EQ(Slider->value(), 0);
}

// With SDL's file-writing audio driver: muted, the sound is zero samples; the
// second "静音" gives sound again.
TEST_F(MainWindowPreviewTest, MuteSilencesTheSound) {
  if (qgetenv("SDL_AUDIODRIVER") != "disk") GTEST_SKIP() << "needs SDL's disk audio driver";
  QFile sound(QFile::decodeName(qgetenv("SDL_DISKAUDIOFILE")));
  ASSERT_NO_FATAL_FAILURE(OpenClip());
  Click("bsSkinButton13");
  // The next ABytes of sound written, after the ones already on their way.
  const auto samples = [&](qint64 ABytes) {
    const auto size = [&] { return QFileInfo(sound.fileName()).size(); };
    const qint64 start = size();
    EXPECT_TRUE(WaitUntil([&] { return size() >= start + 32768; }));
    const qint64 from = size();
    EXPECT_TRUE(WaitUntil([&] { return size() >= from + ABytes; })) << "it plays";
    EXPECT_TRUE(sound.open(QIODevice::ReadOnly));
    sound.seek(from);
    const QByteArray written = sound.read(ABytes);
    sound.close();
    return written;
  };
  auto* mute = Find<QToolButton>("bsSkinButton16");
  auto* unmute = Find<QToolButton>("bsSkinButton20");

  const QByteArray playing = samples(40000);
  EXPECT_EQ(playing.size(), 40000);
  EXPECT_LT(playing.count('\0'), playing.size() / 2) << "a tone";

  const QRect place = mute->geometry(), panel = Panel->geometry();
  mute->click();
  EXPECT_TRUE(Window->Player().Mute());
  EXPECT_TRUE(unmute->isVisible() && !mute->isVisible());
  QCoreApplication::processEvents();
  EXPECT_EQ(unmute->geometry(), place) << "one place";
  EXPECT_EQ(Panel->geometry(), panel);
  const QByteArray muted = samples(40000);
  EXPECT_EQ(muted.size(), 40000) << "it still plays";
  EXPECT_EQ(muted.count('\0'), muted.size());

  unmute->click();
  EXPECT_FALSE(Window->Player().Mute());
  EXPECT_TRUE(mute->isVisible() && !unmute->isVisible());
  const QByteArray again = samples(40000);
  EXPECT_LT(again.count('\0'), again.size() / 2);
  EXPECT_FALSE(Window->Player().Paused());
}

// The about box over the paused panel: the picture is back when it closes.
TEST_F(MainWindowPreviewTest, ThePictureComesBackAfterADialog) {
  ASSERT_NO_FATAL_FAILURE(OpenClip());
  TForm2 about(Actions, Window.get());
  Window->SetAboutBox(&about);
  QRgb covered = 0;
  QTimer::singleShot(0, &about, [&] {
    about.move(Panel->mapToGlobal(Panel->rect().center()) - QPoint(about.width() / 2, about.height() / 2));
    WaitUntil([&] { return !Near(PanelCentre(), Red); });
    covered = PanelCentre();
    about.accept();
  });
  Window->N5Click();
  EXPECT_FALSE(Near(covered, Red)) << "the box covered the panel";
  EXPECT_TRUE(WaitUntil([&] { return Near(PanelCentre(), Red); })) << std::hex << PanelCentre();
  EXPECT_TRUE(Window->Player().Paused());
}

// What stops the preview: a click that leaves no row selected, removing the
// last job, clearing the list. The panel is black again each time.
TEST_F(MainWindowPreviewTest, WhatStopsThePreview) {
  const struct {
    const char* What;
    std::function<void()> Do;
  } cases[] = {
      {"click beside the rows",
       [&] {
         const QPoint below(20, List->viewport()->height() - 5);
         QTest::mouseClick(List->viewport(), Qt::LeftButton, Qt::NoModifier, below);
       }},
      {"remove", [&] { Find<QAction>("actRemove")->trigger(); }},
      {"clear", [&] { Find<QAction>("actClear")->trigger(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Window->JobTable().Clear();
    ASSERT_NO_FATAL_FAILURE(OpenClip());
    const int stops = StateCount("Stop");
    c.Do();
    EXPECT_EQ(StateCount("Stop"), stops + 1) << "stopped, and waited for";
    EXPECT_TRUE(Window->Player().Paused()) << "nothing open";
    EXPECT_FALSE(Panel->PlayerDraws());
    EXPECT_TRUE(WaitUntil([&] { return PanelCentre() == qRgb(0, 0, 0); })) << std::hex << PanelCentre();
    EXPECT_EQ(Slider->value(), 0);
  }
}

// "快照" of the panel in each type: red; after the seek a PNG: green.
TEST_F(MainWindowPreviewTest, SnapShotsOfThePanel) {
  ASSERT_NO_FATAL_FAILURE(OpenClip());
  const QString folder = Options.ReadSnapShotDir();
  const struct {
    TSnapShotType Type;
    const char* Name;
    const char* Format;
  } types[] = {{stBMP, "rgb18_1.bmp", "bmp"}, {stJPG, "rgb18_1.jpg", "jpeg"},
               {stGIF, "rgb18_1.gif", "gif"}, {stPNG, "rgb18_1.png", "png"}};
  const auto check = [&](const QString& AName, const char* AFormat, uint32_t AColour) {
    SCOPED_TRACE(AName.toStdString());
    QImageReader reader(folder + '/' + AName);
    EXPECT_EQ(reader.format(), AFormat);
    const QImage picture = reader.read();
    EXPECT_EQ(picture.size(), QSize(320, 240));
    EXPECT_TRUE(Near(picture.pixel(160, 120), AColour)) << std::hex << picture.pixel(160, 120);
  };
  for (const auto& t : types) {
    Window->SnapShots().SetType(t.Type);
    Click("bsSkinButton22");
    check(t.Name, t.Format, Red);
  }
  DragSliderTo(0.5);
  ASSERT_TRUE(WaitUntil([&] { return Near(PanelCentre(), Green); }));
  Click("bsSkinButton14");
  Click("bsSkinButton22");
  check("rgb18_2.png", "png", Green);
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 5);
  EXPECT_TRUE(Dialogs.Shown.isEmpty()) << Dialogs.Shown.join('\n').toStdString();
}

// A phone's portrait clip (320 x 240 coded, its display matrix turning it
// 90 degrees clockwise) is upright in the panel and in "快照": the panel's
// picture is as tall as a 240 x 320 one, the snapshot 240 x 320, and the
// bright corner, top left in the coded picture, is top right in both.
TEST_F(MainWindowPreviewTest, APortraitClipIsShownAndSnappedUpright) {
  TMediaSpec spec;
  spec.Duration = 2;
  spec.Video = TVideoSpec{.Codec = "libx264", .Width = 320, .Height = 240, .Pattern = ppCorner, .Rotation = 90};
  spec.Audio = {TAudioSpec{.Codec = "aac"}};
  const QString clip = CachedClip("portrait.mp4", spec);
  ASSERT_FALSE(clip.isEmpty());
  AddAndSelectClip(clip);
  ASSERT_TRUE(WaitUntil([&] { return StateCount("Pause") == 1; })) << Log().toStdString();
  ASSERT_TRUE(WaitUntil([&] { return Window->Player().Settled(); }));
  EXPECT_TRUE(Log().contains(", frame size: 240x320\n")) << Log().toStdString();

  // What the panel shows: the picture (dark grey, its corner white) on black.
  const QRect shown = ShownPicture([](QRgb AColour) { return qGray(AColour) > 16; },
                                   [](const QRect& AShown) { return AShown.height() > 100; });
  ASSERT_FALSE(shown.isEmpty());
  EXPECT_NEAR(shown.width() * 4.0 / 3.0, shown.height(), 4.0) << "a 3:4 picture, " << shown.width() << "x"
                                                             << shown.height();
  const QImage panel = PanelPicture();
  EXPECT_GT(qGray(panel.pixel(shown.right() - 4, shown.top() + 4)), 180) << "bright top right";
  EXPECT_LT(qGray(panel.pixel(shown.left() + 4, shown.top() + 4)), 80) << "dark top left";

  Click("bsSkinButton22");
  const QImage snapshot(Options.ReadSnapShotDir() + "/portrait_1.bmp");
  ASSERT_EQ(snapshot.size(), QSize(240, 320));
  EXPECT_GT(qGray(snapshot.pixel(234, 5)), 180) << "bright top right";
  EXPECT_LT(qGray(snapshot.pixel(5, 314)), 80) << "dark bottom left";
  EXPECT_TRUE(Dialogs.Shown.isEmpty()) << Dialogs.Shown.join('\n').toStdString();
}

// Clips whose pixels are not square show in the panel in their display
// shape, and "快照" saves them in that shape in every picture type: as tall
// as the coded picture, as wide as the shape makes it, the whole picture
// scaled (its colour reaches the edges: no bars). Screenshots of the window
// with each clip stay in the build tree.
TEST_F(MainWindowPreviewTest, SnapShotsOfNonSquarePixelsHaveTheShapeShown) {
  const struct {
    int Width, Height;
    AVRational Sar;
    QSize Shown;
  } clips[] = {
      {480, 360, {4, 3}, {640, 360}},
      {720, 576, {64, 45}, {1024, 576}},
      {720, 480, {32, 27}, {853, 480}},
  };
  const struct {
    TSnapShotType Type;
    const char* Extension;
    const char* Format;
  } types[] = {{stBMP, ".bmp", "bmp"}, {stJPG, ".jpg", "jpeg"}, {stGIF, ".gif", "gif"}, {stPNG, ".png", "png"}};
  const QString folder = Options.ReadSnapShotDir();
  for (const auto& c : clips) {
    const QString name = QString("shape-%1x%2").arg(c.Width).arg(c.Height);
    SCOPED_TRACE(name.toStdString());
    TMediaSpec spec;
    spec.Duration = 1;
    spec.Video = TVideoSpec{.Width = c.Width, .Height = c.Height, .SampleAspect = c.Sar, .Pattern = ppSolid,
                            .Colour = Blue};
    const QString clip = CachedClip(name + ".mp4", spec);
    ASSERT_FALSE(clip.isEmpty());
    const int pauses = StateCount("Pause");
    AddAndSelectClip(clip);
    ASSERT_TRUE(WaitUntil([&] { return StateCount("Pause") > pauses; })) << Log().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return Window->Player().Settled(); }));

    // The panel: a 16:9 picture on black.
    const QRect shown = ShownPicture([](QRgb AColour) { return Near(AColour, Blue); },
                                     [](const QRect& AShown) { return AShown.width() > 100; });
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_NEAR(shown.width() * 9.0 / 16.0, shown.height(), 4.0) << shown.width() << "x" << shown.height();
    // The window with the clip, kept in the build tree.
    QDir().mkpath(BRIVANO_SCREENSHOT_DIR);
    const QRect area(Window->mapToGlobal(QPoint(0, 0)), Window->size());
    EXPECT_TRUE(QGuiApplication::primaryScreen()
                    ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                    .save(QStringLiteral(BRIVANO_SCREENSHOT_DIR "/MainWindowPreview-") + name + ".png"));

    for (const auto& t : types) {
      SCOPED_TRACE(t.Format);
      Window->SnapShots().SetType(t.Type);
      Click("bsSkinButton22");
      QImageReader reader(folder + '/' + name + "_1" + t.Extension);
      EXPECT_EQ(reader.format(), t.Format);
      const QImage picture = reader.read();
      ASSERT_EQ(picture.size(), c.Shown);
      for (const QPoint at : {QPoint(1, 1), QPoint(c.Shown.width() - 2, c.Shown.height() - 2),
                              QPoint(c.Shown.width() / 2, c.Shown.height() / 2)})
        EXPECT_TRUE(Near(picture.pixel(at), Blue)) << at.x() << "," << at.y() << " " << std::hex << picture.pixel(at);
    }
  }
  EXPECT_TRUE(Dialogs.Shown.isEmpty()) << Dialogs.Shown.join('\n').toStdString();
}

// The window with the clip in both skins, kept in the build tree.
TEST_F(MainWindowPreviewTest, Screenshots) {
  const QString folder = QStringLiteral(BRIVANO_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  for (int skin = 0; skin < SkinCount(); ++skin) {
    SCOPED_TRACE(skin);
    Window.reset();
    ASSERT_TRUE(Options.WriteSkin(skin));
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(OpenClip());
    ASSERT_TRUE(WaitUntil([&] { return Window->Player().Settled(); }));
    QCoreApplication::processEvents();
    const QRect area(Window->mapToGlobal(QPoint(0, 0)), Window->size());
    const QImage shot =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    EXPECT_TRUE(Near(shot.pixel(Panel->mapTo(Window.get(), Panel->rect().center())), Red));
    EXPECT_TRUE(shot.save(folder + "/MainWindowPreview-" + SkinName(skin) + ".png"));
    // The preview group, muted.
    Click("bsSkinButton16");
    QCoreApplication::processEvents();
    const QRect group(Find("grpPreview")->mapToGlobal(QPoint(0, 0)), Find("grpPreview")->size());
    EXPECT_TRUE(QGuiApplication::primaryScreen()
                    ->grabWindow(0, group.x(), group.y(), group.width(), group.height())
                    .save(folder + "/MainWindowPreviewMuted-" + SkinName(skin) + ".png"));
  }
  ASSERT_TRUE(Options.WriteSkin(0));
  ApplySkin(0);
}

// "退出" while the clip plays ends the program. The program is this test
// program again, running the case below.
TEST_F(MainWindowPreviewTest, ExitWhilePlayingEndsTheProgram) {
  Window.reset();
  TChildProcess program;
  program.SetEnvironment("BRIVANO_PREVIEW_EXIT_CHILD", "1");
  program.ForwardStandardError();
  ASSERT_TRUE(program.Start(QCoreApplication::applicationFilePath(), {"--gtest_filter=PreviewExitChild.*"}))
      << program.Error().toStdString();
  ASSERT_TRUE(program.WaitForOutput("playing\n")) << program.StandardOutput().toStdString();
  EXPECT_FALSE(XWindowNamed("FFPlayer"));
  ASSERT_TRUE(program.WaitForFinished()) << program.StandardOutput().toStdString();  // a guard against a hang only
  const std::string output = program.StandardOutput().toStdString();
  EXPECT_FALSE(program.Crashed()) << output;
  EXPECT_EQ(program.ExitCode(), 0) << output;
  EXPECT_TRUE(program.StandardOutput().contains("[  PASSED  ] 1 test")) << output;
}

class PreviewExitChild : public MainWindowPreviewTest {
protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("BRIVANO_PREVIEW_EXIT_CHILD")) GTEST_SKIP() << "run by ExitWhilePlayingEndsTheProgram";
    MainWindowPreviewTest::SetUp();
  }
};

TEST_F(PreviewExitChild, PlaysThenExits) {
  ASSERT_NO_FATAL_FAILURE(OpenClip());
  Click("bsSkinButton13");
  ASSERT_TRUE(WaitUntil([&] { return Window->Player().CurrentPTS() > 1000000; }));
  std::printf("playing\n");
  std::fflush(stdout);
  QTimer::singleShot(0, [&] { Find<QAction>("N4")->trigger(); });
  QApplication::exec();
  EXPECT_FALSE(Window->isVisible());
  EXPECT_EQ(StateCount("Stop"), 0) << "the state event is detached before the stop";
  EXPECT_TRUE(Window->Player().Paused()) << "nothing open";
}

class MainWindowPreviewOffscreenTest : public MainWindowPreviewTest {
protected:
  bool WantsX() const override { return false; }
};

// Offscreen: the player refuses the panel; the window goes on.
TEST_F(MainWindowPreviewOffscreenTest, WithoutX11ThePanelStaysBlack) {
  AddAndSelectClip();
  const QString log = Log();
  EXPECT_TRUE(log.contains("Could not initialize SDL with ScreenHandle(")) << log;
  EXPECT_TRUE(log.contains(QGuiApplication::platformName())) << log;
  EXPECT_FALSE(Panel->PlayerDraws());
  EXPECT_TRUE(Window->Player().FileName().isEmpty());
  EXPECT_EQ(Window->T_Movie_PLayer_FileName(), Clip());

  // Every command does what it can.
  for (const char* button : {"bsSkinButton13", "bsSkinButton14", "bsSkinButton15", "bsSkinButton16",
                             "bsSkinButton20", "bsSkinButton22"})
    Click(button);
  QTest::mouseClick(Slider, Qt::LeftButton, Qt::NoModifier, QPoint(Slider->width() / 2, Slider->height() / 2));
  EXPECT_EQ(Window->bsSkinSlider1_down_UP(), "UP");
  EXPECT_TRUE(Find<QToolButton>("bsSkinButton16")->isVisible()) << "muted and back";
  EXPECT_FALSE(Window->Player().Mute());
  EXPECT_FALSE(QDir(Options.ReadSnapShotDir()).entryList(QDir::Files | QDir::Hidden).size()) << "no snapshot";
  EXPECT_TRUE(Dialogs.Shown.isEmpty());
  EXPECT_TRUE(Panel->grab().toImage().pixel(Panel->rect().center()) == qRgb(0, 0, 0)) << "black";
  // Another job, and it still refuses calmly.
  const int refusals = Log().count("Could not initialize SDL with ScreenHandle(");
  AddAndSelectClip();
  EXPECT_GT(Log().count("Could not initialize SDL with ScreenHandle("), refusals);
}

}  // namespace
