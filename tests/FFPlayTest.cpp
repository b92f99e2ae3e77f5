// The player against generated clips, under SDL's dummy video and audio
// drivers (and its disk audio driver where the samples are checked): opening,
// playing, pausing, stepping, seeking, streams, volume and mute, the end, the
// frame hook, pictures upright as their display matrix shows them, bad
// input, and the pure parts of the display (fitting, subtitle colours and
// blending).
#include "player/FFPlay.h"
#include "player/FFPlayPrivate.h"

#include "ChildProcess.h"
#include "ClipCache.h"
#include "LogCapture.h"
#include "MkMedia.h"
#include "TestClock.h"
#include "TestFixtures.h"
#include "TestSupport.h"
#include "TestWait.h"
#include "TwoNames.h"
#include "runtime/FFUtils.h"
#include "runtime/MyUtils.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What a player reported; its handlers run on the main thread.
struct TRecorder {
  explicit TRecorder(TCustomPlayer& APlayer) {
    APlayer.SetOnFileOpen([this](QObject*, int64_t ADuration, int AWidth, int AHeight, int&, int&) {
      ++FileOpens;
      Duration = ADuration;
      Width = AWidth;
      Height = AHeight;
    });
    APlayer.SetOnPosition([this](QObject*, int64_t APTS) { Positions.push_back(APTS); });
    APlayer.SetOnState([this](QObject*, TPlayState AState) { States.push_back(AState); });
  }
  int Count(TPlayState AState) const { return static_cast<int>(std::count(States.begin(), States.end(), AState)); }
  bool Has(TPlayState AState) const { return Count(AState) > 0; }
  int64_t LastPosition() const { return Positions.empty() ? -1 : Positions.back(); }

  int FileOpens = 0;
  int64_t Duration = 0;
  int Width = 0, Height = 0;
  std::vector<int64_t> Positions;
  std::vector<TPlayState> States;
};

constexpr uint32_t ClipColour = 0x20C040;

TVideoSpec SolidVideo(uint32_t AColour = ClipColour) {
  TVideoSpec v;
  v.Pattern = ppSolid;
  v.Colour = AColour;
  return v;
}

TMediaSpec Spec(double ADuration, std::optional<TVideoSpec> AVideo, std::vector<TAudioSpec> AAudio = {TAudioSpec{}}) {
  TMediaSpec s;
  s.Duration = ADuration;
  s.Video = std::move(AVideo);
  s.Audio = std::move(AAudio);
  return s;
}

// A solid green picture with a tone, 160 x 120 at 25 pictures a second.
QString SolidClip(double ASeconds) {
  return CachedClip(QString("solid-%1.mp4").arg(ASeconds), [=] { return Spec(ASeconds, SolidVideo()); });
}
QString BarsClip(double ASeconds) {
  return CachedClip(QString("bars-%1.mkv").arg(ASeconds), [=] { return Spec(ASeconds, TVideoSpec{}); });
}

// 6 s of red, green and blue, 2 s each, whose one key frame is the first
// picture: a seek that showed the key frame before its target would show red.
constexpr uint32_t Red = 0xFF0000, Green = 0x00FF00, Blue = 0x0000FF;
QString OneKeyClip(bool ASound) {
  return CachedClip(ASound ? "one-key.mp4" : "one-key-silent.mp4", [=] {
    TVideoSpec video = SolidVideo();
    video.Colours = {Red, Green, Blue};
    video.GopSize = 150;
    return Spec(6, video, ASound ? std::vector<TAudioSpec>{TAudioSpec{}} : std::vector<TAudioSpec>{});
  });
}

// The mean colour of the middle quarter of a picture, as 0xRRGGBB parts.
struct TRGB {
  int R, G, B;
};
TRGB MeanColour(const QImage& AImage, QRect ARect = {}) {
  if (ARect.isNull()) ARect = QRect(AImage.width() / 4, AImage.height() / 4, AImage.width() / 2, AImage.height() / 2);
  int64_t r = 0, g = 0, b = 0, n = 0;
  for (int y = ARect.top(); y <= ARect.bottom(); ++y)
    for (int x = ARect.left(); x <= ARect.right(); ++x) {
      const QRgb c = AImage.pixel(x, y);
      r += qRed(c);
      g += qGreen(c);
      b += qBlue(c);
      ++n;
    }
  if (n == 0) return {-1, -1, -1};
  return {static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)};
}

void ExpectColour(const QImage& AImage, uint32_t AColour, int ATolerance = 12) {
  ASSERT_FALSE(AImage.isNull());
  const TRGB c = MeanColour(AImage);
  EXPECT_NEAR(c.R, static_cast<int>((AColour >> 16) & 0xFF), ATolerance);
  EXPECT_NEAR(c.G, static_cast<int>((AColour >> 8) & 0xFF), ATolerance);
  EXPECT_NEAR(c.B, static_cast<int>(AColour & 0xFF), ATolerance);
}

// The time of the picture last shown, once the player has settled (a paused
// player may still show the pictures it had queued).
int64_t SettledFramePTS(TCustomPlayer& APlayer) {
  EXPECT_TRUE(WaitUntil([&] { return APlayer.Settled(); }));
  int64_t pts = -2;
  APlayer.CurrentFrame(pts);
  return pts;
}

// Positions as they arrive, with the wall-clock time of their arrival since
// the playback was opened.
struct TTimedPositions {
  void Start() { Opened = std::chrono::steady_clock::now(); }
  void Add(int64_t APTS) {
    Items.push_back({APTS, std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - Opened).count()});
  }
  struct TItem {
    int64_t PTS, Wall;
  };
  std::chrono::steady_clock::time_point Opened;
  std::vector<TItem> Items;
};

// What holds for the positions of a playback however fast the machine is:
// they never go back, and never run ahead of the time since the Open by more
// than a picture (a busy machine makes them lag, never lead).
void ExpectPositionsFollowTheWallClock(const TTimedPositions& APositions, int64_t AFrame = 40000) {
  for (size_t i = 0; i < APositions.Items.size(); ++i) {
    const auto& item = APositions.Items[i];
    SCOPED_TRACE(testing::Message() << "position " << i << ": " << item.PTS << " at " << item.Wall);
    if (i > 0) {
      EXPECT_GE(item.PTS, APositions.Items[i - 1].PTS);
    }
    EXPECT_LE(item.PTS, item.Wall + AFrame);
  }
}

class FFPlayTest : public testing::Test {
protected:
  static void SetUpTestSuite() { LoadMediaLibraries(); }
  void SetUp() override { ASSERT_TRUE(Player.LoadAVLib(QString())) << Player.LastErrMsg(); }
  TLogCapture Log;
  TFFPlayer Player;
  TRecorder Events{Player};

  // A hook runs on the player's own thread. A test whose hook uses the test's
  // own variables declares this after them: however the test ends, the player
  // is stopped (after ARelease, which lets a held hook go) before they are gone.
  class TStopOnExit {
  public:
    explicit TStopOnExit(TFFPlayer& APlayer, std::function<void()> ARelease = {})
        : FPlayer(APlayer), FRelease(std::move(ARelease)) {}
    ~TStopOnExit() {
      if (FRelease) FRelease();
      FPlayer.Stop(true);
    }
    TStopOnExit(const TStopOnExit&) = delete;
    TStopOnExit& operator=(const TStopOnExit&) = delete;

  private:
    TFFPlayer& FPlayer;
    std::function<void()> FRelease;
  };
};

// ---------------------------------------------------------------------------
// Opening, playing, pausing

TEST_F(FFPlayTest, OpenPausedShowsTheFirstPicturesReportsTheFileThenPause) {
  ASSERT_TRUE(Player.Open(SolidClip(2), 0, true)) << Player.LastErrMsg();
  EXPECT_EQ(Events.FileOpens, 1) << "reported from Open itself";
  EXPECT_NEAR(Events.Duration, 2000000, 50000);
  EXPECT_EQ(Events.Width, 160);
  EXPECT_EQ(Events.Height, 120);
  EXPECT_EQ(Player.FileName(), SolidClip(2));
  EXPECT_EQ(Player.VideoStreamIndex(), 0);
  EXPECT_EQ(Player.AudioStreamIndex(), 1);
  EXPECT_EQ(Player.AVProbe()->FileHandle() != nullptr, true) << "the probe shares the input";
  EXPECT_EQ(Player.AVProbe()->VideoStreamCount(), 1);

  ASSERT_TRUE(WaitUntil([&] { return Events.Has(psPause); }));
  EXPECT_TRUE(Player.Paused());
  EXPECT_EQ(Events.States.back(), psPause);
  const int64_t pts = SettledFramePTS(Player);
  EXPECT_GE(pts, 0);
  EXPECT_LT(pts, 100000) << "the first pictures of the file";
  const QImage frame = Player.CurrentFrame();
  EXPECT_EQ(frame.size(), QSize(160, 120));
  ExpectColour(frame, ClipColour);
}

TEST_F(FFPlayTest, PositionsFollowTheClockAndPauseHoldsThem) {
  TTimedPositions timed;
  Player.SetOnPosition([&](QObject*, int64_t APTS) {
    Events.Positions.push_back(APTS);
    timed.Add(APTS);
  });
  timed.Start();
  ASSERT_TRUE(Player.Open(SolidClip(4), 0, false)) << Player.LastErrMsg();
  // Reports come while it plays (a newer one replaces one the main thread
  // has not taken yet, so how many depends on the machine).
  ASSERT_TRUE(WaitUntil([&] { return Events.LastPosition() >= 1000000; }));
  ExpectPositionsFollowTheWallClock(timed);

  Player.Pause();
  EXPECT_TRUE(Player.Paused());
  ASSERT_TRUE(WaitUntil([&] { return Events.Has(psPause); }));
  // The pictures queued before the pause are shown, then nothing moves.
  ASSERT_TRUE(WaitUntil([&] { return Player.Settled(); }));
  const int64_t held = Player.CurrentPTS();
  const size_t reports = Events.Positions.size();
  HoldStill(500ms);
  EXPECT_EQ(Player.CurrentPTS(), held);
  EXPECT_EQ(Events.Positions.size(), reports) << "no reports while paused";
  EXPECT_TRUE(Player.Settled());

  Player.Pause();  // a second pause changes nothing
  Player.Resume();
  ASSERT_TRUE(WaitUntil([&] { return Player.CurrentPTS() > held + 200000; }));
  EXPECT_EQ(Events.Count(psPause), 1);
  EXPECT_EQ(Events.Count(psResume), 1);
  Player.TogglePause();
  EXPECT_TRUE(Player.Paused());
  ASSERT_TRUE(WaitUntil([&] { return Events.Count(psPause) == 2; }));
}

TEST_F(FFPlayTest, AResumeBeforeTheFirstPictureIsShownPlaysOn) {
  // The hook holds the first picture back until the player has been resumed,
  // so nothing has been shown when the pause ends: the pictures' timer must
  // not then move by the whole clock (which would stop the display).
  std::atomic<bool> held{false}, resumed{false};
  const TStopOnExit stop(Player, [&] { resumed = true; });
  Player.SetHook(true);
  Player.SetOnHook([&](QObject*, QImage&, int64_t) {
    held = true;
    while (!resumed) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(Player.Open(SolidClip(2), 0, true)) << Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
  Player.Resume();
  resumed = true;
  ASSERT_TRUE(WaitUntil([&] { return Player.CurrentPTS() > 300000; })) << Player.CurrentPTS();
  EXPECT_FALSE(Player.Paused());
  HoldStill(100ms);
  EXPECT_EQ(Events.Count(psPause), 0) << "the pause of the Open is over";
}

TEST_F(FFPlayTest, SeekReportsAPositionNearTheTarget) {
  struct TCase {
    const char* Name;
    bool Paused;
    int64_t Target;    // microseconds
    int64_t Expected;  // where the picture must be
  };
  const TCase cases[] = {
      {"to the middle, paused", true, 2000000, 2000000},
      {"to the middle, playing", false, 2000000, 2000000},
      {"back to the start", false, 0, 0},
      {"past the end goes to the end", true, 60000000, 3960000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(Player.Open(SolidClip(4), 0, c.Paused)) << Player.LastErrMsg();
    if (c.Paused) ASSERT_TRUE(WaitUntil([&] { return Events.Has(psPause); }));
    else ASSERT_TRUE(WaitUntil([&] { return Player.CurrentPTS() > 1000000; }));
    Player.Seek(c.Target, TSeekFlags{}, true);
    EXPECT_FALSE(Player.Seeking());
    int64_t pts = 0;
    ASSERT_TRUE(WaitUntil([&] {
      Player.CurrentFrame(pts);
      return std::llabs(pts - c.Expected) < 1000000;
    })) << "picture at " << pts;
    ASSERT_TRUE(WaitUntil([&] { return std::llabs(Events.LastPosition() - c.Expected) < 1000000; }))
        << "position " << Events.LastPosition();
    Player.Stop(true);
    Events.States.clear();
    Events.Positions.clear();
  }
}

// A paused seek shows exactly one picture. Back at the start, that picture's
// time is 0, and it is a time like any other: the picture and the position
// say the start, not where the playback was before the seek.
TEST_F(FFPlayTest, ASeekBackToTheStartShowsAndReportsTheFirstPictureAtItsTime) {
  const struct {
    const char* Name;
    bool PlayToTheEnd;
  } cases[] = {{"from the middle", false}, {"from the end", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(Player.Open(SolidClip(2), 0, true)) << Player.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return Events.Has(psPause); }));
    if (c.PlayToTheEnd) {
      Player.Resume();
      ASSERT_TRUE(WaitUntil([&] { return Events.Has(psEnd); }));
      Player.Pause();
    } else {
      Player.Seek(int64_t{1500000}, TSeekFlags{}, true);
    }
    ASSERT_GT(SettledFramePTS(Player), 1000000);
    Player.Seek(int64_t{0}, TSeekFlags{sfAny}, true);
    EXPECT_EQ(SettledFramePTS(Player), 0);
    EXPECT_EQ(Player.CurrentPTS(), 0);
    EXPECT_EQ(Events.LastPosition(), 0);
    Player.Stop(true);
    Events.States.clear();
    Events.Positions.clear();
  }
}

// A seek takes the playback to its target, paused or playing, in the order
// the window's slider gives (pause, seek without waiting, resume) too: the
// picture there is the first shown, although the decoder starts from the key
// frame at the start of the file, and no position of the old place, nor of
// a picture before the target, is reported once the seek was asked for.
// (A newer position replaces one the main thread has not taken yet, so the
// first one that arrives may be a few pictures on.)
TEST_F(FFPlayTest, ASeekShowsThePictureAtItsTargetAndNothingOfTheOldPlace) {
  constexpr int64_t Target = 3000000, Frame = 40000, Soon = 1000000;  // green from 2 s to 4 s
  // What was shown when the first position after the seek arrived.
  size_t mark = SIZE_MAX;
  int64_t shownPTS = -1;
  QImage shown;
  Player.SetOnPosition([&](QObject*, int64_t APTS) {
    if (Events.Positions.size() == mark) shown = Player.CurrentFrame(shownPTS).copy();
    Events.Positions.push_back(APTS);
  });
  struct TCase {
    const char* Name;
    bool Playing;  // before the seek
    bool Pause, Resume;  // around the seek
  };
  const TCase cases[] = {
      {"paused: pause, seek, resume", false, true, true},
      {"paused: seek", false, false, false},
      {"playing: pause, seek, resume", true, true, true},
      {"playing: seek", true, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(Player.Open(OneKeyClip(true), 0, !c.Playing)) << Player.LastErrMsg();
    if (c.Playing) ASSERT_TRUE(WaitUntil([&] { return Player.CurrentPTS() > 300000; }));
    else ASSERT_TRUE(WaitUntil([&] { return Events.Has(psPause) && Player.Settled(); }));
    const size_t before = Events.Positions.size();
    mark = before;
    if (c.Pause) Player.Pause();
    Player.Seek(Target, TSeekFlags{}, false);
    if (c.Resume) Player.Resume();
    ASSERT_TRUE(WaitUntil([&] { return Events.Positions.size() > before; }));
    EXPECT_GE(Events.Positions[before], Target - Frame) << "the first position after the seek";
    EXPECT_LT(Events.Positions[before], Target + Soon) << "the first position after the seek";
    EXPECT_GE(shownPTS, Target - Frame) << "the picture shown then";
    EXPECT_LT(shownPTS, Target + Soon) << "the picture shown then";
    ExpectColour(shown, Green, 48);
    if (c.Playing || c.Resume) {
      ASSERT_TRUE(WaitUntil([&] { return Events.LastPosition() > Target + 300000; })) << "it plays on";
      EXPECT_FALSE(Player.Paused());
    } else {
      EXPECT_EQ(SettledFramePTS(Player), Target) << "paused, it shows the target's picture";
      EXPECT_EQ(Events.LastPosition(), Target);
      EXPECT_TRUE(Player.Paused());
    }
    EXPECT_GE(*std::min_element(Events.Positions.begin() + static_cast<ptrdiff_t>(before), Events.Positions.end()),
              Target - Frame)
        << "no position after the seek tells an earlier place";
    Player.Stop(true);
    Events.States.clear();
    Events.Positions.clear();
  }
}

// The pictures' timing follows the clock the player reads wherever that
// clock starts: at 0 (a machine booted a moment ago) the first picture, at
// time 0, is shown when the clock reads exactly 0. Here the clock moves only
// when the test moves it: a minute of pause costs nothing, and once resumed
// each step of a picture's length shows exactly the next picture, also after
// a seek made the way the window's slider makes it.
TEST_F(FFPlayTest, PicturesFollowTheDrivenClockWhereverItStarts) {
  constexpr int64_t Frame = 40000, Minute = 60000000;
  for (const int64_t start : {int64_t{0}, int64_t{1000000000000}}) {
    SCOPED_TRACE(start);
    TTestClock clock(start);
    ASSERT_TRUE(Player.Open(OneKeyClip(false), 0, true)) << Player.LastErrMsg();
    // The first picture (red) is due at once, the second a picture later.
    ASSERT_TRUE(WaitUntil([&] { return MeanColour(Player.CurrentFrame()).R > 200 && Player.CurrentPTS() >= 0; }));
    EXPECT_EQ(Player.CurrentPTS(), 0);
    // One picture's length on: the picture due then is shown (the test waits
    // for it, so that a busy machine never lets the clock run ahead of the
    // decoder), and the position is its time.
    const auto step = [&](int64_t AExpected) {
      clock.Advance(Frame);
      int64_t shown = -1;
      EXPECT_TRUE(WaitUntil([&] {
        Player.CurrentFrame(shown);
        return shown >= AExpected && Player.CurrentPTS() >= AExpected;
      })) << shown << ", position " << Player.CurrentPTS();
      EXPECT_EQ(shown, AExpected);
      EXPECT_EQ(Player.CurrentPTS(), AExpected);
    };
    step(Frame);
    ASSERT_TRUE(WaitUntil([&] { return Events.Has(psPause) && Player.Settled(); }));
    clock.Advance(Minute);
    Player.Resume();
    for (int i = 2; i <= 6; ++i) step(i * Frame);
    // The slider's seek after a minute of pause (the picture queued before
    // the pause is shown meanwhile).
    Player.Pause();
    clock.Advance(Minute);
    ASSERT_TRUE(WaitUntil([&] { return Player.Settled(); }));
    Player.Pause();
    Player.Seek(int64_t{3000000}, TSeekFlags{}, false);
    Player.Resume();
    int64_t shown = -1;
    ASSERT_TRUE(WaitUntil([&] {
      Player.CurrentFrame(shown);
      return shown >= 3000000 && Player.CurrentPTS() >= 3000000;
    })) << shown << ", position " << Player.CurrentPTS();
    EXPECT_EQ(shown, 3000000) << "the target's picture, due at once";
    EXPECT_EQ(Player.CurrentPTS(), 3000000);
    for (int i = 1; i <= 5; ++i) step(3000000 + i * Frame);
    Player.Stop(true);
    Events.States.clear();
    Events.Positions.clear();
  }
}

TEST_F(FFPlayTest, RelativeSeekMovesFromTheMasterClock) {
  ASSERT_TRUE(Player.Open(SolidClip(4), 0, false)) << Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return Player.CurrentPTS() > 300000; }));
  const int64_t before = Player.CurrentPTS();
  Player.Seek(2.0, TSeekFlags{}, true);
  ASSERT_TRUE(WaitUntil([&] { return Player.CurrentPTS() >= before + 1500000; }));
  EXPECT_LT(Player.CurrentPTS(), before + 3500000);
}

// A picture decoded late is shown after the clock ran on past its time; the
// position that ran on stays: between seeks no report goes back.
TEST_F(FFPlayTest, APictureShownLateTakesNoPositionBack) {
  constexpr int64_t Frame = 40000;
  TTestClock clock(0);
  std::mutex lock;
  std::condition_variable released;
  bool holding = false, release = false;
  const TStopOnExit stop(Player, [&] {
    std::lock_guard guard(lock);
    release = true;
    released.notify_all();
  });
  Player.set_framedrop(0);
  Player.SetHook(true);
  Player.SetOnHook([&](QObject*, QImage&, int64_t APTS) {
    if (APTS != 5 * Frame) return;
    std::unique_lock guard(lock);
    holding = true;
    released.notify_all();
    released.wait(guard, [&] { return release; });
  });
  const auto shown = [&] {
    int64_t pts = -1;
    Player.CurrentFrame(pts);
    return pts;
  };
  ASSERT_TRUE(Player.Open(OneKeyClip(false), 0, true)) << Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return Events.Has(psPause) && shown() == 0; }));
  Player.Resume();
  for (int i = 1; i <= 4; ++i) {
    clock.Advance(Frame);
    ASSERT_TRUE(WaitUntil([&] { return shown() >= i * Frame; })) << i;
  }
  ASSERT_TRUE(WaitUntilLocked(lock, [&] { return holding; }));
  // The fifth picture is held in the decoder while the clock runs on half a
  // picture past its time.
  clock.Advance(Frame + Frame / 2);
  ASSERT_TRUE(WaitUntil([&] { return Events.LastPosition() >= 5 * Frame + Frame / 2; }))
      << "position " << Events.LastPosition();
  {
    std::lock_guard guard(lock);
    release = true;
    released.notify_all();
  }
  ASSERT_TRUE(WaitUntil([&] { return shown() >= 5 * Frame; }));
  clock.Advance(Frame);
  ASSERT_TRUE(WaitUntil([&] { return shown() >= 6 * Frame && Events.LastPosition() >= 6 * Frame; }));
  for (size_t i = 1; i < Events.Positions.size(); ++i)
    EXPECT_GE(Events.Positions[i], Events.Positions[i - 1]) << "report " << i;
}

TEST_F(FFPlayTest, EachStepShowsExactlyOneMorePicture) {
  ASSERT_TRUE(Player.Open(BarsClip(2), 0, true)) << Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return Events.Has(psPause); }));
  int64_t pts = SettledFramePTS(Player);
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    Player.StepToNextFrame();
    int64_t next = pts;
    ASSERT_TRUE(WaitUntil([&] {
      Player.CurrentFrame(next);
      return next != pts && Player.Paused();
    }));
    EXPECT_EQ(SettledFramePTS(Player) - pts, 40000) << "one picture at 25 a second";
    pts += 40000;
  }
  EXPECT_EQ(Events.Count(psStep), 1) << "once for a run of steps";
}

TEST_F(FFPlayTest, TheEndIsReportedAndStopReportsStop) {
  ASSERT_TRUE(Player.Open(SolidClip(1), 0, false)) << Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return Events.Has(psEnd); }));
  EXPECT_NEAR(Events.LastPosition(), Events.Duration, 100000) << "the last picture's time";
  EXPECT_NE(Player.VideoStreamIndex(), -1) << "the file stays open at its end";
  Player.Stop(true);
  ASSERT_FALSE(Events.States.empty());
  EXPECT_EQ(Events.States.back(), psStop) << "delivered before Stop returns";
  EXPECT_TRUE(Player.Paused());
  EXPECT_EQ(Player.VideoStreamIndex(), -1);
  EXPECT_EQ(Player.AudioStreamIndex(), -1);
  EXPECT_EQ(Player.AVProbe()->FileHandle(), nullptr);
  EXPECT_EQ(Player.CurrentFrame().width(), 0);
}

// A paused playback, once its pictures are shown, and an ended one, once its
// sound has played out, cost nothing: every thread sleeps until a command or
// a seek comes, and none of them wakes meanwhile (the audio display of a
// sound file too). The command wakes them, and the playback goes on.
TEST_F(FFPlayTest, APausedOrEndedPlaybackSleepsUntilACommand) {
  const QString tone = CachedClip("tone.m4a", [] { return Spec(2, std::nullopt, {TAudioSpec{}}); });
  struct TCase {
    const char* Name;
    QString File;
    bool Paused;
  };
  const TCase cases[] = {
      {"paused sound, waveform", tone, true},
      {"paused video", SolidClip(2), true},
      {"ended sound", tone, false},
      {"ended video", SolidClip(1), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(Player.Open(c.File, 0, c.Paused)) << Player.LastErrMsg();
    if (!c.Paused) {
      ASSERT_TRUE(WaitUntil([&] { return Events.Has(psEnd); }));
    }
    ASSERT_TRUE(WaitUntil([&] { return Player.Idle(); })) << "the threads go to sleep";
    const int64_t wakeUps = Player.WakeUps(), position = Player.CurrentPTS();
    const size_t reports = Events.Positions.size() + Events.States.size();
    HoldStill(400ms);
    EXPECT_EQ(Player.WakeUps(), wakeUps) << "no thread woke";
    EXPECT_TRUE(Player.Idle());
    EXPECT_EQ(Player.CurrentPTS(), position);
    EXPECT_EQ(Events.Positions.size() + Events.States.size(), reports);
    // A command wakes them: the paused one plays on, the ended one from the start again.
    if (c.Paused) {
      Player.Resume();
      ASSERT_TRUE(WaitUntil([&] { return Player.CurrentPTS() > 300000; })) << Player.CurrentPTS();
    } else {
      Player.Seek(int64_t{0}, TSeekFlags{}, true);
      ASSERT_TRUE(WaitUntil([&] { return Events.Count(psEnd) == 2; })) << "played to the end again";
      ASSERT_TRUE(WaitUntil([&] { return Player.Idle(); }));
    }
    EXPECT_GT(Player.WakeUps(), wakeUps);
    Player.Stop(true);
    Events.States.clear();
    Events.Positions.clear();
  }
}

TEST_F(FFPlayTest, OpenAndStopFiftyTimesInARow) {
  const QString clip = SolidClip(1);
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(Player.Open(clip, 0, i % 2 == 0)) << i << ": " << Player.LastErrMsg();
    HoldStill(std::chrono::milliseconds(i % 5 * 10));
    if (i % 3 == 0) {
      Player.Stop(true);
    } else if (i % 3 == 1) {
      Player.Stop(false);  // only asks; the next Open waits for it
      Player.Stop(false);
    }  // else: the next Open stops it
  }
  Player.Stop(true);
  EXPECT_EQ(Events.FileOpens, 50);
  EXPECT_EQ(Events.Count(psStop), 50);
}

TEST_F(FFPlayTest, HandlersMayStopThePlayerButNotOpenAnother) {
  bool openedInHandler = true;
  QString refusal;
  Player.SetOnState([&](QObject*, TPlayState AState) {
    Events.States.push_back(AState);
    if (AState != psEnd) return;
    openedInHandler = Player.Open(SolidClip(1), 0, false);
    refusal = Player.LastErrMsg();
    Player.Stop(true);  // from inside the event thread's delivery
  });
  ASSERT_TRUE(Player.Open(SolidClip(1), 0, false)) << Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return Events.Has(psStop); }));
  EXPECT_FALSE(openedInHandler);
  EXPECT_EQ(refusal, "Cannot open while the player is busy.");
  EXPECT_EQ(Player.VideoStreamIndex(), -1);
  // An Open nested in Open's own event is refused too; the outer one goes on.
  Player.SetOnState(nullptr);
  Player.SetOnFileOpen([&](QObject*, int64_t, int, int, int&, int&) {
    openedInHandler = Player.Open(SolidClip(1), 0, false);
  });
  ASSERT_TRUE(Player.Open(SolidClip(1), 0, true)) << Player.LastErrMsg();
  EXPECT_FALSE(openedInHandler);
  EXPECT_EQ(Player.VideoStreamIndex(), 0);
}

TEST_F(FFPlayTest, APlayerDestroyedWhilePlayingStopsCleanly) {
  for (bool paused : {false, true}) {
    TFFPlayer player;
    ASSERT_TRUE(player.Open(SolidClip(1), 0, paused)) << player.LastErrMsg();
    player.SetOnState([](QObject*, TPlayState) {});
    HoldStill(100ms);
  }
}

// ---------------------------------------------------------------------------
// Kinds of files

TEST_F(FFPlayTest, AudioOnlyAndCoverArtFilesPlayWithAMovingPosition) {
  struct TCase {
    const char* Name;
    std::function<TMediaSpec()> Make;
  };
  const TCase cases[] = {
      {"tone.m4a", [] { return Spec(2, std::nullopt, {TAudioSpec{}}); }},
      {"cover.mp3",
       [] {
         TVideoSpec cover;
         cover.Codec = "png";
         cover.Frames = 1;
         TAudioSpec mp3;
         mp3.Codec = "libmp3lame";
         return Spec(2, cover, {mp3});
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(Player.Open(CachedClip(c.Name, c.Make), 0, false)) << Player.LastErrMsg();
    EXPECT_EQ(Player.VideoStreamIndex(), -1) << "a cover picture is never the played video";
    EXPECT_GE(Player.AudioStreamIndex(), 0);
    EXPECT_EQ(Events.Width, -1);
    EXPECT_EQ(Player.ShowAudio(), saWave);
    ASSERT_TRUE(WaitUntil([&] { return Player.CurrentPTS() > 700000; })) << "position " << Player.CurrentPTS();
    // Every display mode draws.
    for (int i = 0; i < 3; ++i) {
      Player.ToggleAudioDisplay();
      HoldStill(100ms);
    }
    // The end, and the final position (it may come just after psEnd).
    ASSERT_TRUE(WaitUntil([&] { return Events.Has(psEnd); }));
    EXPECT_TRUE(WaitUntil([&] { return std::llabs(Events.LastPosition() - Events.Duration) <= 50000; }))
        << Events.LastPosition() << " of " << Events.Duration;
    HoldStill(200ms);
    EXPECT_EQ(Events.Count(psEnd), 1) << "once per end, also without video";
    int64_t pts = 0;
    EXPECT_EQ(Player.CurrentFrame(pts).width(), 0);
    EXPECT_EQ(pts, -1);
    Player.Stop(true);
    Events.States.clear();
  }
}

TEST_F(FFPlayTest, AFileWithoutAudioPlaysItsVideo) {
  const QString clip = CachedClip("silent.mp4", [] { return Spec(2, SolidVideo(), {}); });
  TTimedPositions timed;
  Player.SetOnPosition([&](QObject*, int64_t APTS) { timed.Add(APTS); });
  timed.Start();
  ASSERT_TRUE(Player.Open(clip, 0, false)) << Player.LastErrMsg();
  EXPECT_EQ(Player.AudioStreamIndex(), -1);
  ASSERT_TRUE(WaitUntil([&] { return Player.CurrentPTS() > 1000000; }));
  ExpectPositionsFollowTheWallClock(timed);
}

TEST_F(FFPlayTest, WithoutASoundDeviceTheVideoStillPlays) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  const bool opened = Player.Open(SolidClip(2), 0, false);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_TRUE(opened) << Player.LastErrMsg();
  EXPECT_EQ(Player.AudioStreamIndex(), -1);
  EXPECT_EQ(Player.VideoStreamIndex(), 0);
  EXPECT_TRUE(Log.Contains(llError, "SDL_OpenAudio() failed: "));
  ASSERT_TRUE(WaitUntil([&] { return Player.CurrentPTS() > 500000; }));
}

// A sound whose header claims 1 Hz would open the sound device at 1 Hz,
// whose buffer takes 17 minutes to play out, and closing the device waits
// for it. The sound is left out (and says so), the picture plays, and Stop
// returns; a file of that sound alone has nothing to play.
TEST_F(FFPlayTest, ASoundThatClaimsOneHertzIsLeftOutAndThePicturePlays) {
  static TTempDir dir;
  const struct {
    TJumpFile Kind;
    const char* Name;
    int SoundIndex;
    bool Picture;
  } cases[] = {
      {jfWavOneHertz, "one-hertz.wav", 0, false},
      {jfAiffOneHertz, "one-hertz.aiff", 0, false},
      {jfOggSpeexOneHertz, "one-hertz.ogg", 1, true},
  };
  const auto leftOut = [](const QString& AFile, int AIndex) {
    return Format("%s: the sound of stream #%d (1 Hz) is left out: no sound device plays below 1000 Hz",
                  AFile.toUtf8().constData(), AIndex);
  };
  const auto nothing = [](const QString& AFile) { return AFile + ": could not open codecs, no stream to play."; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString file = dir.File(c.Name);
    QString error;
    ASSERT_TRUE(MakeJumpFile(file, c.Kind, error)) << error;
    TLogCapture log;
    const bool opened = Player.Open(file, 0, false);
    EXPECT_TRUE(WaitUntil([&] { return log.Contains(llWarning, leftOut(file, c.SoundIndex)); }));
    EXPECT_EQ(Player.AudioStreamIndex(), -1);
    if (c.Picture) {
      ASSERT_TRUE(opened) << Player.LastErrMsg();
      EXPECT_EQ(Events.Duration, 2000000) << "the picture's length, not the sound's claim";
      ASSERT_TRUE(WaitUntil([&] { return Player.CurrentPTS() > 500000; })) << Player.CurrentPTS();
      EXPECT_LE(Events.LastPosition(), 2000000);
      EXPECT_EQ(Player.CurrentFrame().size(), QSize(160, 120));
      Player.Stop(true);
      EXPECT_EQ(Events.States.back(), psStop);
    } else {
      EXPECT_FALSE(opened);
      EXPECT_EQ(Player.LastErrMsg(), nothing(file));
    }
    Events.States.clear();
    Events.Positions.clear();
  }

  // The tool plays each for a second and stops (the wait only guards against
  // a hang). Last: no thread of the player starts after a process was started.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString file = dir.File(c.Name);
    const TChildRun playclip = RunChild(PLAYCLIP_PATH, {file, "--seconds", "1"});
    const QString output = QString::fromUtf8(playclip.Output);
    const QString errors = QString::fromUtf8(playclip.Errors);
    EXPECT_TRUE(output.contains("log: " + leftOut(file, c.SoundIndex))) << output;
    if (c.Picture) {
      EXPECT_EQ(playclip.ExitCode, 0) << output << errors;
      for (const char* line : {"file open: duration 00:00:02.000, frame 160x120", "state: Stop"})
        EXPECT_TRUE(output.contains(line)) << line << " in " << output;
    } else {
      EXPECT_EQ(playclip.ExitCode, 1);
      EXPECT_EQ(errors.trimmed(), "playclip: " + nothing(file));
    }
  }
}

TEST_F(FFPlayTest, OddPictureSizesAreShownAtEvenSizes) {
  const QString clip = CachedClip("odd.avi", [] {
    TVideoSpec v = SolidVideo();
    v.Codec = "mpeg4";
    v.Width = 161;
    v.Height = 121;
    return Spec(1, v, {});
  });
  ASSERT_TRUE(Player.Open(clip, 0, true)) << Player.LastErrMsg();
  EXPECT_EQ(Events.Width, 161);
  ASSERT_TRUE(WaitUntil([&] { return Events.Has(psPause); }));
  SettledFramePTS(Player);
  EXPECT_EQ(Player.CurrentFrame().size(), QSize(160, 120));
}

TEST_F(FFPlayTest, BadInputGivesTheReasonAndLeavesNothingOpen) {
  TTempDir dir;
  const QString garbage = dir.File("garbage.mp4");
  WriteFile(garbage, QByteArray(4096, '\x5a'));
  const QString missing = dir.File("missing.mkv");
  const QString subtitles = CachedClip("subtitles.mkv", [] {
    TMediaSpec s = Spec(1, std::nullopt, {});
    s.Subtitles.emplace_back().Codec = "subrip";
    return s;
  });
  struct TCase {
    QString File;
    QString Expected;
  };
  const TCase cases[] = {
      {missing, FormatAVError(missing, AVERROR(ENOENT))},
      {garbage, FormatAVError(garbage, AVERROR_INVALIDDATA)},
      {subtitles, subtitles + ": could not open codecs, no stream to play."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File.toStdString());
    EXPECT_FALSE(Player.Open(c.File, 0, false));
    EXPECT_EQ(Player.LastErrMsg(), c.Expected);
    EXPECT_TRUE(Player.Paused());
    EXPECT_EQ(Player.VideoStreamIndex(), -1);
    EXPECT_EQ(Player.AudioStreamIndex(), -1);
    EXPECT_EQ(Player.SubtitleStreamIndex(), -1);
    EXPECT_EQ(Player.FileName(), QString());
  }
  EXPECT_EQ(Events.FileOpens, 0);
  // And the player still plays a good file afterwards.
  ASSERT_TRUE(Player.Open(SolidClip(1), 0, false)) << Player.LastErrMsg();
}

// A picture whose header claims 16000 x 16000 in a few hundred bytes opens
// at once without a picture size and plays to its end: the decoders refuse
// the size instead of taking a gigabyte and a minute for it. (The time limit
// of the waits only guards against a hang.)
TEST_F(FFPlayTest, APictureBombOpensWithoutAPictureAndEnds) {
  static TTempDir dir;
  const QString file = dir.File("bomb.png");
  QString error;
  ASSERT_TRUE(MakeOddFile(file, ofPictureBomb, error)) << error;
  TLogCapture log;
  ASSERT_TRUE(Player.Open(file, 0, false)) << Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return Events.FileOpens == 1; }));
  EXPECT_EQ(Events.Width, -1);
  EXPECT_EQ(Events.Height, -1);
  EXPECT_TRUE(WaitUntil([&] { return Events.Has(psEnd); }));
  EXPECT_TRUE(log.Contains(llError, "Picture size 16000x16000 exceeds specified max pixel count"));
  int64_t pts = 0;
  EXPECT_EQ(Player.CurrentFrame(pts).width(), 0) << "no picture was made";
  Player.Stop(true);
}

TEST_F(FFPlayTest, AWindowHandleNeedsTheX11Platform) {
  // The tests run on Qt's offscreen platform and SDL's dummy driver: the id
  // must never reach SDL's X11 driver, which would end the process.
  EXPECT_FALSE(Player.Open(SolidClip(1), 12345, false));
  EXPECT_TRUE(Player.LastErrMsg().startsWith("Could not initialize SDL with ScreenHandle(12345): "))
      << Player.LastErrMsg();
  EXPECT_TRUE(Player.LastErrMsg().contains("xcb")) << Player.LastErrMsg();
  ASSERT_TRUE(Player.Open(SolidClip(1), 0, false)) << Player.LastErrMsg();
}

// ---------------------------------------------------------------------------
// Streams

QString TwoAudioClip() {
  return CachedClip("two-audio.mkv", [] {
    TAudioSpec high;
    high.ToneHz = 880;
    TMediaSpec s = Spec(2, SolidVideo(), {TAudioSpec{}, high});
    s.Subtitles.emplace_back().Codec = "subrip";
    return s;
  });
}

TEST_F(FFPlayTest, WantedStreamsCountAmongTheirType) {
  struct TCase {
    int WantedAudio;
    std::vector<int> ExpectedAudio;
  };
  const TCase cases[] = {{-1, {1, 2}}, {0, {1}}, {1, {2}}, {5, {-1}}};  // -1: the library's best
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.WantedAudio);
    Player.Stop(true);  // the wanted streams are set after the stop, which resets them
    Player.set_wanted_audio_stream(c.WantedAudio);
    ASSERT_TRUE(Player.Open(TwoAudioClip(), 0, true)) << Player.LastErrMsg();
    const int audio = Player.AudioStreamIndex();
    EXPECT_NE(std::find(c.ExpectedAudio.begin(), c.ExpectedAudio.end(), audio), c.ExpectedAudio.end()) << audio;
    EXPECT_EQ(Player.VideoStreamIndex(), 0);
    EXPECT_EQ(Player.SubtitleStreamIndex(), 3);
  }
}

// Switched while paused, so that the 2-s clip cannot end during the switches
// however slow the machine is; it plays on from the new stream once resumed.
TEST_F(FFPlayTest, SwitchingStreamsChecksTheIndexAndType) {
  Player.set_wanted_audio_stream(0);
  ASSERT_TRUE(Player.Open(TwoAudioClip(), 0, true)) << Player.LastErrMsg();
  ASSERT_EQ(Player.AudioStreamIndex(), 1);
  struct TCase {
    const char* Name;
    std::function<bool()> Set;
    bool Result;
    const char* Error;  // LastErrMsg after a refusal
  };
  const TCase cases[] = {
      {"the playing one", [&] { return Player.SetAudioStreamIndex(1); }, true, nullptr},
      {"a video stream as audio", [&] { return Player.SetAudioStreamIndex(0); }, false,
       "the stream type is not matched."},
      {"past the last stream", [&] { return Player.SetAudioStreamIndex(9); }, false, "the stream index is not valid."},
      {"below -1 for subtitles", [&] { return Player.SetSubtitleStreamIndex(-2); }, false,
       "the stream index is not valid."},
      {"the other audio stream", [&] { return Player.SetAudioStreamIndex(2); }, true, nullptr},
      {"subtitles off", [&] { return Player.SetSubtitleStreamIndex(-1); }, true, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Set(), c.Result);
    if (c.Error) {
      EXPECT_EQ(Player.LastErrMsg(), c.Error);
    }
  }
  EXPECT_EQ(Player.AudioStreamIndex(), 2);
  EXPECT_EQ(Player.SubtitleStreamIndex(), -1);
  const int64_t at = Player.CurrentPTS();
  Player.Resume();
  ASSERT_TRUE(WaitUntil([&] { return Player.CurrentPTS() > at + 300000; })) << "it plays on";
}

TEST_F(FFPlayTest, ThePlayWindowStopsOrLoops) {
  for (TRepeatType repeat : {rtStop, rtLoop}) {
    SCOPED_TRACE(repeat);
    Player.Stop(true);
    Player.SetPlayTime(500000);
    Player.SetRepeatType(repeat);
    ASSERT_TRUE(Player.Open(SolidClip(4), 0, false)) << Player.LastErrMsg();
    if (repeat == rtStop) {
      // Stopped by the window's end, well before the file's (how far past
      // 0.5 s it got while the stop took effect depends on the machine).
      ASSERT_TRUE(WaitUntil([&] { return Events.Has(psStop); }));
      EXPECT_GE(Events.LastPosition(), 500000);
      EXPECT_LT(Events.LastPosition(), Events.Duration);
      EXPECT_FALSE(Events.Has(psEnd));
    } else {
      ASSERT_TRUE(WaitUntil([&] {
        return Events.Positions.size() > 2 && Events.Positions.back() < Events.Positions[Events.Positions.size() - 2];
      })) << "back to the start";
      EXPECT_LT(*std::max_element(Events.Positions.begin(), Events.Positions.end()), 1000000)
          << testing::PrintToString(Events.Positions);
    }
    Events.States.clear();
    Events.Positions.clear();
  }
}

// ---------------------------------------------------------------------------
// Sound, checked with SDL's disk audio driver

TEST_F(FFPlayTest, MuteSilencesAndVolumeScalesTheSamples) {
  const QString clip = CachedClip("tone.wav", [] {
    TAudioSpec pcm;
    pcm.Codec = "pcm_s16le";
    pcm.Channels = 1;
    return Spec(1, std::nullopt, {pcm});
  });
  struct TCase {
    bool Mute;
    int Volume;
  };
  std::map<std::pair<bool, int>, int> peaks;
  TTempDir dir;
  const QString raw = dir.File("out.raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", raw.toUtf8().constData(), 1);
  for (const TCase& c : {TCase{false, 128}, TCase{false, 64}, TCase{true, 128}, TCase{false, 0}}) {
    SCOPED_TRACE(testing::Message() << "mute " << c.Mute << " volume " << c.Volume);
    Player.SetMute(c.Mute);
    Player.SetAudioVolume(c.Volume);
    ASSERT_TRUE(Player.Open(clip, 0, false)) << Player.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return Player.CurrentPTS() > 600000; })) << "the position moves, also muted";
    Player.Stop(true);
    QFile file(raw);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_GT(bytes.size(), 44100) << "half a second of samples, less what is still on its way";
    const auto* samples = reinterpret_cast<const int16_t*>(bytes.constData());
    int peak = 0;
    for (qsizetype i = 0; i < bytes.size() / 2; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    peaks[{c.Mute, c.Volume}] = peak;
  }
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const int full = peaks[std::pair(false, 128)];
  EXPECT_NEAR(full, 16384, 64) << "the tone's amplitude is one half";
  EXPECT_NEAR(peaks[std::pair(false, 64)], full / 2, 1);
  EXPECT_EQ(peaks[std::pair(true, 128)], 0);
  EXPECT_EQ(peaks[std::pair(false, 0)], 0);
}

// ---------------------------------------------------------------------------
// The frame hook and the flip

TEST_F(FFPlayTest, TheHookGetsEveryPictureAndWhatItDrawsIsShown) {
  std::mutex lock;
  std::vector<int64_t> times;
  QSize size;
  const TStopOnExit stop(Player);
  Player.set_framedrop(0);  // so that a slow machine skips no picture
  Player.SetHook(true);
  Player.SetOnHook([&](QObject* ASender, QImage& ABitmap, int64_t APTS) {
    EXPECT_EQ(ASender, &Player);
    std::lock_guard guard(lock);
    times.push_back(APTS);
    size = ABitmap.size();
    ABitmap.fill(QColor(0, 0, 255));
  });
  ASSERT_TRUE(Player.Open(SolidClip(2), 0, false)) << Player.LastErrMsg();
  // The position runs on between pictures: the pictures hooked are counted
  // themselves (a busy machine may decode late).
  ASSERT_TRUE(WaitUntilLocked(lock, [&] { return times.size() >= 20; }));
  ASSERT_TRUE(WaitUntil([&] { return Player.CurrentPTS() > 800000; }));
  Player.Pause();
  ExpectColour(Player.CurrentFrame(), 0x0000FF, 16);
  std::lock_guard guard(lock);
  EXPECT_EQ(size, QSize(160, 120));
  ASSERT_GE(times.size(), 20u);
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(times[i], static_cast<int64_t>(i) * 40000) << "picture " << i;
}

TEST_F(FFPlayTest, AHookThatThrowsIsLoggedAndThePictureShownAsDecoded) {
  Player.SetHook(true);
  Player.SetOnHook([](QObject*, QImage& ABitmap, int64_t) {
    ABitmap.fill(Qt::red);
    throw std::runtime_error("boom");
  });
  ASSERT_TRUE(Player.Open(SolidClip(1), 0, true)) << Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return Events.Has(psPause); }));
  SettledFramePTS(Player);
  EXPECT_TRUE(Log.Contains(llError, "Error occurs OnHook: boom"));
  ExpectColour(Player.CurrentFrame(), ClipColour);
}

TEST_F(FFPlayTest, VerticalFlipShowsThePictureUpsideDown) {
  QImage pictures[2];
  int64_t times[2] = {};
  for (bool flip : {false, true}) {
    Player.Stop(true);
    Player.SetVerticalFlip(flip);
    ASSERT_TRUE(Player.Open(BarsClip(1), 0, true)) << Player.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return Events.Count(psPause) == (flip ? 2 : 1); }));
    times[flip] = SettledFramePTS(Player);
    pictures[flip] = Player.CurrentFrame().copy();
  }
  ASSERT_EQ(times[0], times[1]) << "the same picture of the moving bars";
  const QImage unflipped = pictures[0];
  const QImage flippedBack = pictures[1].mirrored(false, true);
  ASSERT_EQ(unflipped.size(), flippedBack.size());
  EXPECT_NE(unflipped, pictures[1]) << "the picture is not symmetric";
  int64_t diff = 0;
  for (int y = 0; y < unflipped.height(); ++y)
    for (int x = 0; x < unflipped.width(); ++x)
      diff += std::abs(qGreen(unflipped.pixel(x, y)) - qGreen(flippedBack.pixel(x, y)));
  EXPECT_LT(diff / (unflipped.width() * unflipped.height()), 3);
}

TEST_F(FFPlayTest, VideoFiltersSitBetweenTheDecoderAndTheDisplay) {
  Player.SetVideoFilters("hflip,negate");
  ASSERT_TRUE(Player.Open(SolidClip(1), 0, true)) << Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return Events.Has(psPause); }));
  SettledFramePTS(Player);
  ExpectColour(Player.CurrentFrame(), 0xFFFFFF - ClipColour, 16);
}

// A clip whose display matrix turns, mirrors or both is shown upright, as
// the converted file has it: the picture and the reported frame at the
// turned size, the source's bright corner where the matrix puts it (the
// user's filters work on the upright picture). The clips are 160 x 120
// coded with a bright top-left corner; a mirror comes after the turn.
TEST_F(FFPlayTest, PicturesAreShownAsTheDisplayMatrixSays) {
  const struct {
    const char* Clip;
    const char* Filters;
    QSize Size;
    QPoint Bright;  // a pixel of the bright corner in the picture shown
  } cases[] = {
      {"turned-90.mp4", "", {120, 160}, {114, 5}},
      {"turned-180.mp4", "", {160, 120}, {154, 114}},
      {"turned-270.mp4", "", {120, 160}, {5, 154}},
      {"mirrored.mp4", "", {160, 120}, {154, 5}},
      {"turned-90-mirrored.mp4", "", {120, 160}, {5, 5}},
      {"turned-270-mirrored.mp4", "", {120, 160}, {114, 154}},
      {"turned-90.mp4", "hflip", {120, 160}, {5, 5}},
  };
  int pauses = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Clip << " " << c.Filters);
    Player.Stop(true);
    Player.SetVideoFilters(c.Filters);
    ASSERT_TRUE(Player.Open(Fixture(c.Clip), 0, true)) << Player.LastErrMsg();
    EXPECT_EQ(QSize(Events.Width, Events.Height), c.Size) << "the frame reported";
    ASSERT_TRUE(WaitUntil([&] { return Events.Count(psPause) > pauses; }));
    pauses = Events.Count(psPause);
    SettledFramePTS(Player);
    const QImage picture = Player.CurrentFrame().copy();
    ASSERT_EQ(picture.size(), c.Size);
    EXPECT_GT(qGray(picture.pixel(c.Bright)), 180);
    // The opposite corner is dark.
    EXPECT_LT(qGray(picture.pixel(c.Size.width() - 1 - c.Bright.x(), c.Size.height() - 1 - c.Bright.y())), 80);
  }
}

// A picture of pixels that are not square is shown, and given by
// CurrentFrame, in its display shape: as tall as it was coded, as wide as
// the shape makes it (to the whole pixel), the whole picture scaled (its
// colour reaches every edge: no bars). Turned, its pixels turn with it; a
// forced aspect ratio gives its own shape.
TEST_F(FFPlayTest, PicturesOfNonSquarePixelsAreGivenInTheirShownShape) {
  const struct {
    const char* Name;
    QSize Coded;
    AVRational Sar;
    int Rotation;
    float AspectRatio;
    QSize Shown;
  } cases[] = {
      {"hdv", {480, 360}, {4, 3}, 0, 0, {640, 360}},
      {"pal-wide", {720, 576}, {64, 45}, 0, 0, {1024, 576}},
      {"ntsc-wide", {720, 480}, {32, 27}, 0, 0, {853, 480}},
      {"hdv-turned", {320, 240}, {4, 3}, 90, 0, {180, 320}},
      {"square-forced", {160, 120}, {1, 1}, 0, 2.0f, {240, 120}},
  };
  int pauses = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString clip = CachedClip(QString("shape-%1.mp4").arg(c.Name), [&] {
      TVideoSpec video = SolidVideo();
      video.Codec = "libx264";
      video.Width = c.Coded.width();
      video.Height = c.Coded.height();
      video.SampleAspect = c.Sar;
      video.Rotation = c.Rotation;
      return Spec(1, video, {});
    });
    ASSERT_FALSE(clip.isEmpty());
    Player.Stop(true);
    Player.SetAspectRatio(c.AspectRatio);
    ASSERT_TRUE(Player.Open(clip, 0, true)) << Player.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return Events.Count(psPause) > pauses; }));
    pauses = Events.Count(psPause);
    SettledFramePTS(Player);
    const QImage picture = Player.CurrentFrame().copy();
    ASSERT_EQ(picture.size(), c.Shown);
    ExpectColour(picture, ClipColour);
    for (const QRect edge : {QRect(0, 0, 4, picture.height()), QRect(picture.width() - 4, 0, 4, picture.height())})
      ExpectColour(picture.copy(edge), ClipColour, 24);
  }
  Player.SetAspectRatio(0);
}

// A preview writes no file: filters that would write one are refused (the
// player says so and shows no picture), and a file they would write stays
// as it was; filters that only read play.
TEST_F(FFPlayTest, VideoFiltersThatWriteFilesAreRefused) {
  static TTempDir dir;
  const QString stats = dir.File("stats.txt");
  WriteFile(stats, "the user's own file");
  Player.SetVideoFilters("signalstats,metadata=mode=print:file=" + stats);
  ASSERT_TRUE(Player.Open(SolidClip(1), 0, false)) << Player.LastErrMsg();
  EXPECT_TRUE(WaitUntil([&] { return Log.Contains(llError, "Invalid value \"" + stats + "\" for option \"file\""); }));
  Player.Stop(true);
  EXPECT_EQ(FileBytes(stats), "the user's own file");
  Player.SetVideoFilters("movie=" + SolidClip(1) + "[logo];[in][logo]overlay,negate");
  ASSERT_TRUE(Player.Open(SolidClip(1), 0, true)) << Player.LastErrMsg();
  ASSERT_TRUE(WaitUntil([&] { return Events.Has(psPause); }));
  SettledFramePTS(Player);
  ExpectColour(Player.CurrentFrame(), 0xFFFFFF - ClipColour, 16);
}

// ---------------------------------------------------------------------------
// Options without a file

TEST_F(FFPlayTest, TheFormatMustBeKnown) {
  EXPECT_THROW(Player.SetFormat("no-such-format"), EMediaError);
  EXPECT_THROW(Player.SetFormat(""), EMediaError);
  EXPECT_EQ(Player.Format(), QString());
  Player.SetFormat("matroska");
  EXPECT_TRUE(Player.Format().startsWith("matroska"));
  ASSERT_TRUE(Player.Open(BarsClip(1), 0, true)) << Player.LastErrMsg();
}

TEST_F(FFPlayTest, NothingOpenMeansNoEffect) {
  Player.Pause();
  Player.Resume();
  Player.TogglePause();
  Player.StepToNextFrame();
  Player.Seek(int64_t{1000000}, TSeekFlags{}, true);
  Player.Seek(1.0, TSeekFlags{}, true);
  Player.ToggleAudioDisplay();
  Player.WindowResized(100, 100);
  Player.WindowExposed();
  Player.Stop(true);
  int64_t pts = 0;
  EXPECT_EQ(Player.CurrentFrame(pts).width(), 0);
  EXPECT_EQ(pts, -1);
  EXPECT_TRUE(Player.Paused());
  EXPECT_FALSE(Player.SetAudioStreamIndex(1));
  EXPECT_TRUE(Events.States.empty());
  EXPECT_EQ(Player.Version(), "2.3");
}

// ---------------------------------------------------------------------------
// playclip

TEST_F(FFPlayTest, PlayclipReportsWhatItPlaysAndSavesThePictureLastShown) {
  TTempDir dir;
  const QString snapshot = dir.File("last.bmp");
  const TChildRun playclip = RunChild(
      PLAYCLIP_PATH, {SolidClip(2), "--seconds", "0.5", "--seek", "1", "--volume", "64", "--snapshot", snapshot});
  const QString output = QString::fromUtf8(playclip.Output);
  EXPECT_EQ(playclip.ExitCode, 0) << output << QString::fromUtf8(playclip.Errors);
  for (const char* line : {"file open: duration 00:00:02.000, frame 160x120", "state: Play", "state: Resume",
                           "position: 00:00:01.", "state: Stop"})
    EXPECT_TRUE(output.contains(line)) << line << " in " << output;
  EXPECT_TRUE(output.contains("snapshot: " + snapshot + " at 00:00:01.")) << output;
  const QImage picture(snapshot);
  EXPECT_EQ(picture.size(), QSize(160, 120));
  ExpectColour(picture, ClipColour);

  // A portrait clip (turned and mirrored, as a front camera records) is
  // saved upright: 160 x 120 coded, its bright corner top left once shown.
  const QString portrait = dir.File("portrait.bmp");
  const TChildRun turned = RunChild(
      PLAYCLIP_PATH, {Fixture("turned-90-mirrored.mp4"), "--seconds", "0.5", "--seek", "0.2", "--snapshot", portrait});
  EXPECT_EQ(turned.ExitCode, 0) << QString::fromUtf8(turned.Errors);
  EXPECT_TRUE(QString::fromUtf8(turned.Output).contains(", frame 120x160"));
  const QImage upright(portrait);
  ASSERT_EQ(upright.size(), QSize(120, 160));
  EXPECT_GT(qGray(upright.pixel(5, 5)), 180);
  EXPECT_LT(qGray(upright.pixel(114, 154)), 80);

  // A clip of 4:3 pixels (480 x 360 coded) is saved in the shape it shows in, 16:9.
  const QString wide = dir.File("wide.png");
  const QString hdv = CachedClip("shape-hdv-mkv.mkv", [] {
    TVideoSpec video = SolidVideo();
    video.Width = 480;
    video.Height = 360;
    video.SampleAspect = {4, 3};
    return Spec(1, video, {});
  });
  const TChildRun shapedRun = RunChild(PLAYCLIP_PATH, {hdv, "--seconds", "0.5", "--seek", "0.2", "--snapshot", wide});
  EXPECT_EQ(shapedRun.ExitCode, 0) << QString::fromUtf8(shapedRun.Errors);
  EXPECT_TRUE(QString::fromUtf8(shapedRun.Output).contains(", 640x360")) << "the snapshot's line";
  const QImage shaped(wide);
  EXPECT_EQ(shaped.size(), QSize(640, 360));
  ExpectColour(shaped, ClipColour);

  const struct {
    QStringList Arguments;
    int ExitCode;
    QString Error;  // the start of its line
  } failures[] = {
      {{dir.File("missing.mp4")}, 1, "playclip: " + FormatAVError(dir.File("missing.mp4"), AVERROR(ENOENT))},
      {{SolidClip(2), "--volume", "200"}, 2, "playclip: --seconds, --seek and --volume take numbers"},
      {{}, 2, "usage: playclip FILE"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.Arguments.join(' ').toStdString());
    const TChildRun failed = RunChild(PLAYCLIP_PATH, f.Arguments);
    EXPECT_EQ(failed.ExitCode, f.ExitCode);
    EXPECT_TRUE(QString::fromUtf8(failed.Errors).startsWith(f.Error));
  }
}

// ---------------------------------------------------------------------------
// Display arithmetic

TEST(FFPlayDisplay, PicturesFitTheAreaAtEvenSizes) {
  struct TCase {
    int AreaW, AreaH;
    float Aspect;
    ffplay::TPictureRect Expected;
  };
  const float pal = ffplay::DisplayAspect(0, 0, 0, AVRational{16, 15}, 720, 576);
  EXPECT_NEAR(pal, 4.0 / 3.0, 1e-4);
  const TCase cases[] = {
      {640, 480, pal, {0, 0, 640, 480}},
      {800, 480, pal, {80, 0, 640, 480}},
      {400, 200, 4.0f / 3.0f, {67, 0, 266, 200}},
      {300, 300, 4.0f / 3.0f, {0, 38, 300, 224}},
      {640, 480, 2.35f, {0, 104, 640, 272}},
  };
  for (const TCase& c : cases) {
    const ffplay::TPictureRect r = ffplay::FitPicture(c.AreaW, c.AreaH, c.Aspect);
    EXPECT_EQ((std::array{r.X, r.Y, r.W, r.H}), (std::array{c.Expected.X, c.Expected.Y, c.Expected.W, c.Expected.H}))
        << c.AreaW << "x" << c.AreaH << " at " << c.Aspect;
  }
  EXPECT_FLOAT_EQ(ffplay::DisplayAspect(-1, 800, 200, AVRational{1, 1}, 160, 120), 4.0f) << "stretched";
  EXPECT_FLOAT_EQ(ffplay::DisplayAspect(2.35f, 800, 200, AVRational{1, 1}, 160, 120), 2.35f) << "forced";
  EXPECT_FLOAT_EQ(ffplay::DisplayAspect(0, 800, 200, AVRational{0, 1}, 160, 120), 4.0f / 3.0f) << "square pixels";
  // An aspect no picture has (a damaged file's pixel shape) still fits the area.
  const ffplay::TPictureRect wild = ffplay::FitPicture(640, 480, 1e30f);
  EXPECT_EQ((std::array{wild.X, wild.W}), (std::array{0, 640}));
  EXPECT_GE(wild.H, 0);
}

// A picture at its own height in its display shape: the width to the
// nearest whole pixel, at least one, bounded by the pixels a picture may hold.
TEST(FFPlayDisplay, PicturesAreShownAtTheirHeightInTheirShape) {
  struct TCase {
    int W, H;
    float Aspect;
    int ShownW;
  } cases[] = {
      {480, 360, ffplay::DisplayAspect(0, 0, 0, AVRational{4, 3}, 480, 360), 640},
      {720, 576, ffplay::DisplayAspect(0, 0, 0, AVRational{64, 45}, 720, 576), 1024},
      {720, 480, ffplay::DisplayAspect(0, 0, 0, AVRational{32, 27}, 720, 480), 853},
      {720, 576, ffplay::DisplayAspect(0, 0, 0, AVRational{16, 15}, 720, 576), 768},
      {160, 120, ffplay::DisplayAspect(0, 0, 0, AVRational{0, 1}, 160, 120), 160},
      {1920, 1080, ffplay::DisplayAspect(0, 0, 0, AVRational{1, 1}, 1920, 1080), 1920},
      {160, 120, ffplay::DisplayAspect(-1, 0, 0, AVRational{1, 1}, 160, 120), 160},
      {160, 120, 2.35f, 282},
      {160, 120, 1e-9f, 1},
      {160, 120, 1e30f, ffplay::MaxShownWidth},
      {8192, 8192, 4.0f, 8192},
      {160, 120, 0.0f, 160},
  };
  for (const TCase& c : cases) {
    const ffplay::TPictureSize size = ffplay::ShownSize(c.W, c.H, c.Aspect);
    EXPECT_EQ((std::array{size.W, size.H}), (std::array{c.ShownW, c.H})) << c.W << "x" << c.H << " at " << c.Aspect;
  }
}

TEST(FFPlayDisplay, SubtitlePalettesBecomeStudioRangeYUV) {
  struct TCase {
    uint32_t ARGB, AYUV;
  };
  for (const TCase& c : {TCase{0xFFFFFFFF, 0xFFEB8080}, TCase{0xFF000000, 0xFF108080}, TCase{0x80FF0000, 0x80515AF0}})
    EXPECT_EQ(ffplay::RGBAToYUVA(c.ARGB), c.AYUV) << std::hex << c.ARGB;
}

TEST(FFPlayDisplay, SubtitleRectanglesBlendIntoThePicture) {
  // A 4 x 4 picture of Y 100, U V 128; a 3 x 3 rectangle at (1, 1): opaque
  // white with a transparent last column.
  uint8_t y[16], u[4], v[4];
  std::fill(std::begin(y), std::end(y), 100);
  std::fill(std::begin(u), std::end(u), 128);
  std::fill(std::begin(v), std::end(v), 128);
  uint32_t palette[2] = {0xFFEBF010, 0x00000000};  // opaque Y 235 U 240 V 16; transparent
  uint8_t indexes[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
  AVSubtitleRect rect{};
  rect.x = 1;
  rect.y = 1;
  rect.w = 3;
  rect.h = 3;
  rect.nb_colors = 2;
  rect.data[0] = indexes;
  rect.data[1] = reinterpret_cast<uint8_t*>(palette);
  rect.linesize[0] = 3;
  uint8_t* planes[3] = {y, u, v};
  const int linesizes[3] = {4, 2, 2};
  ffplay::BlendSubtitleRect(planes, linesizes, &rect, 4, 4);
  const uint8_t expectedY[16] = {100, 100, 100, 100, 100, 235, 235, 100, 100, 235, 235, 100, 100, 235, 235, 100};
  EXPECT_TRUE(std::equal(std::begin(y), std::end(y), expectedY));
  // Block (0,0) covers pixel (1,1) only: fully the subtitle's colour.
  EXPECT_EQ(u[0], 240);
  EXPECT_EQ(v[0], 16);
  // Block (1,0) covers (2,1) opaque and (3,1) transparent: alpha 127 of 255.
  EXPECT_EQ(u[1], (128 * 2 * (255 - 127) + (240 + 0) * 127) / (255 * 2));
  EXPECT_EQ(u[2], 240) << "block (0,1) covers (1,2) and (1,3)";
}

}  // namespace
