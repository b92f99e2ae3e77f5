// What a conversion shows and lets others change: the frame hook libraries
// and the custom hook event on the decoded pictures, the preview bitmap event
// and the preview window on the encoded ones, and the progress reports with
// the final summary.
#include "engine/FFmpeg.h"
#include "ClipCache.h"
#include "MediaCheck.h"
#include "probe/AVProbe.h"
#include "MkMedia.h"
#include "TestEngine.h"
#include "TestFixtures.h"
#include "TestClock.h"
#include "TestSupport.h"

#include <QFile>
#include <QPainter>
#include <QRegularExpression>

#include <atomic>
#include <mutex>
#include <optional>

namespace {

// Each test loads the media libraries before it runs and writes its outputs under its own Dir.
class FFmpegHooksTest : public testing::Test {
protected:
  void SetUp() override { LoadMediaLibraries(); }
  TTempDir Dir;
};

// Only the centre pixel is sampled, so the helper suits single-colour pictures, and each channel
// may differ by up to ATolerance to absorb rounding in colour conversions. A null image ends this
// helper through ASSERT_FALSE, which returns from the helper only, so the calling test carries on
// with the failure recorded under AWhat.
void ExpectColour(const QImage& AImage, QRgb AColour, int ATolerance, const char* AWhat) {
  ASSERT_FALSE(AImage.isNull()) << AWhat;
  const QColor c = AImage.pixelColor(AImage.width() / 2, AImage.height() / 2);
  EXPECT_NEAR(c.red(), qRed(AColour), ATolerance) << AWhat;
  EXPECT_NEAR(c.green(), qGreen(AColour), ATolerance) << AWhat;
  EXPECT_NEAR(c.blue(), qBlue(AColour), ATolerance) << AWhat;
}

// The last picture of a file.
QImage LastPicture(const QString& AFileName) {
  // Decodes to the end of the file, copying each picture over the previous one, so image ends as
  // the last decoded picture. A file that cannot be loaded, or that decodes nothing, yields a null
  // image, which ExpectColour reports as a failure.
  TAVProbe probe;
  QImage image;
  if (!probe.LoadFile(AFileName)) return image;
  while (probe.Decode()) probe.CopyToBitmap(image);
  return image;
}

// ---- Picture hooks --------------------------------------------------------------------

TEST_F(FFmpegHooksTest, AFrameHookLibraryInvertsThePictures) {
  const QString output = Dir.File("inverted.mkv");
  TConvertingFFmpeg engine;
  // The hook library and its argument ("invert") go together in one -vhook value; Convert returns
  // an empty text when the conversion succeeds.
  ASSERT_EQ(engine.Convert({"-i", Fixture("solid.mkv"), "-vhook", QString(TEST_HOOK) + " invert", "-vcodec", "ffv1", output}), "");
  // The input colour is checked first, so a changed fixture shows up here rather than as a wrong
  // output colour.
  ExpectColour(FirstPicture(Fixture("solid.mkv")), qRgb(0x20, 0x60, 0xA0), 8, "input");
  // Each channel is expected at 0xFF minus the input's, e.g. red 0xFF - 0x20 = 0xDF; checking both
  // the first and the last picture requires the hook to act on the whole file.
  ExpectColour(FirstPicture(output), qRgb(0xFF - 0x20, 0xFF - 0x60, 0xFF - 0xA0), 12, "first");
  ExpectColour(LastPicture(output), qRgb(0xFF - 0x20, 0xFF - 0x60, 0xFF - 0xA0), 12, "last");
}

TEST_F(FFmpegHooksTest, TheCustomHookEditsPicturesUntilItStops) {
  // A 24-bit input too: its pictures go to the hook without conversion.
  TMediaSpec spec;
  spec.Format = "nut";
  spec.Video = TVideoSpec{.Codec = "rawvideo", .Pattern = ppSolid, .PixelFormat = "bgr24"};
  QString error;
  ASSERT_TRUE(MakeMedia(Dir.File("bgr.nut"), spec, error)) << error;
  // Both inputs run through the same steps; SCOPED_TRACE names the one that failed.
  for (const QString& input : {Fixture("solid.mkv"), Dir.File("bgr.nut")}) {
    SCOPED_TRACE(input.toStdString());
    const QString output = Dir.File("hooked.mkv");
    // The output name is shared by both inputs, so the first run's file is removed before the
    // second converts.
    QFile::remove(output);
    TConvertingFFmpeg engine;
    std::vector<int> numbers;
    // Records each frame number, paints the picture red and sets AUpdate so the edit reaches the
    // encoder; AStop is raised on frame 5 to end the hook's calls.
    engine.SetOnCustomHook([&](TCustomFFmpeg*, QImage& ABitmap, int AFrame, int64_t, bool& AUpdate, bool& AStop) {
      numbers.push_back(AFrame);
      ABitmap.fill(Qt::red);
      AUpdate = true;
      AStop = AFrame == 5;
    });
    ASSERT_EQ(engine.Convert({"-i", input, "-vcodec", "ffv1", output}), "");
    // Frame numbers start at 1, and frame 5, the call that set AStop, is the last call made.
    EXPECT_EQ(numbers, std::vector<int>({1, 2, 3, 4, 5}));
    // After the stop the engine is expected to hold no custom hook any more.
    EXPECT_FALSE(engine.OnCustomHook());
    ExpectColour(FirstPicture(output), qRgb(255, 0, 0), 12, "edited");
    // Pictures after the stop reach the output unedited, so the last one keeps the input colour.
    ExpectColour(LastPicture(output), qRgb(0x20, 0x60, 0xA0), 12, "after the stop");
  }
}

TEST_F(FFmpegHooksTest, ACustomHookThatRaisesLeavesThePicture) {
  const QString output = Dir.File("unchanged.mkv");
  TConvertingFFmpeg engine;
  TLogCapture log;
  int calls = 0;
  // The picture is painted red before the throw, so the output shows whether an edit made by a
  // failing hook is kept.
  engine.SetOnCustomHook([&](TCustomFFmpeg*, QImage& ABitmap, int, int64_t, bool&, bool&) {
    ++calls;
    ABitmap.fill(Qt::red);
    throw std::runtime_error("boom");
  });
  ASSERT_EQ(engine.Convert({"-i", Fixture("solid.mkv"), "-vcodec", "ffv1", output}), "");
  // Unlike AStop, an exception does not end the calls: the hook runs for all 25 pictures, and each
  // throw is logged once with the exception's text.
  EXPECT_EQ(calls, 25);
  EXPECT_EQ(log.Count("Error occurs OnCustomHook: boom"), 25);
  // The red paint of the failing calls is not written, so the output keeps the input colour.
  ExpectColour(FirstPicture(output), qRgb(0x20, 0x60, 0xA0), 12, "unchanged");
}

// ---- Post hooks -----------------------------------------------------------------------

TEST_F(FFmpegHooksTest, ThePreviewBitmapEventGetsEncodedPictures) {
  // Interval is the preview interval given to the engine; Calls is the number of bitmap events
  // expected for the 25 pictures.
  struct TCase {
    int64_t Interval;
    int Calls;
  };
  // Interval 0 lets every picture through; 1000000000 is far longer than the conversion, so only
  // the first picture gives an event.
  for (const TCase c : {TCase{0, 25}, TCase{1000000000, 1}}) {
    SCOPED_TRACE(c.Interval);
    TConvertingFFmpeg engine;
    // Apply prepares the job without running it, so the hooks can be set before StartConvert runs
    // it; -s 80x60 sets the encoded size the event must report.
    ASSERT_EQ(engine.Apply({"-i", Fixture("solid.mkv"), "-s", "80x60", "-vcodec", "mpeg4", Dir.File("out.avi")}), "");
    std::vector<int> numbers;
    std::vector<QSize> sizes;
    engine.SetPostHooksLocked({phBitmap});
    engine.SetPreviewInterval(c.Interval);
    engine.SetOnPreviewBitmap([&](TCustomFFmpeg*, const QImage& ABitmap, int AFrame, int64_t) {
      numbers.push_back(AFrame);
      sizes.push_back(ABitmap.size());
      // The colour is checked on the event's own picture, which must still carry the input colour
      // after encoding to mpeg4.
      ExpectColour(ABitmap, qRgb(0x20, 0x60, 0xA0), 12, "preview");
    });
    engine.StartConvert(false);
    // A failure inside the run is not thrown to the test; FatalException reports it, with
    // FatalMessage as its text.
    ASSERT_FALSE(engine.FatalException()) << engine.FatalMessage();
    ASSERT_EQ(static_cast<int>(numbers.size()), c.Calls);
    EXPECT_EQ(numbers.front(), 1);
    // The bitmap has the scaled 80x60 size, so the event sees the encoded pictures and not the
    // decoded ones.
    EXPECT_EQ(sizes.front(), QSize(80, 60));
  }
}

// Counts the pictures; closed by the user after AOpenFor of them.
class TFakePreview : public TPreviewWindow {
public:
  // FPainted refers to a counter owned by the test, so the count is still readable after the
  // engine has dropped the window.
  TFakePreview(std::atomic<int>& APainted, int AOpenFor) : FPainted(APainted), FOpenFor(AOpenFor) {}
  // A null bitmap returns false without counting. Otherwise the count rises first, and the window
  // stays open while the count is at most FOpenFor: with FOpenFor 3 the fourth call counts to 4
  // and returns false, which stands for the user closing the window.
  bool PaintFrame(const QImage& ABitmap, int, int64_t) override {
    if (ABitmap.isNull()) return false;
    return ++FPainted <= FOpenFor;
  }

private:
  std::atomic<int>& FPainted;
  int FOpenFor;
};

TEST_F(FFmpegHooksTest, ThePreviewWindowIsSwitchedOffWhenClosed) {
  struct TCase {
    const char* Name;
    int OpenFor;  // -1: no window can be made
    int Painted;
    int Windows;
  };
  // "open" outlasts the 25 pictures; "closed after 3" paints 4 because the call that closes is
  // counted too; "no window" gets null and paints nothing. Every case asks the factory exactly
  // once, so a window that could not be made is not asked for again.
  for (const TCase c : {TCase{"open", 1000, 25, 1}, TCase{"closed after 3", 3, 4, 1}, TCase{"no window", -1, 0, 1}}) {
    SCOPED_TRACE(c.Name);
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Apply({"-i", Fixture("solid.mkv"), "-vcodec", "mpeg4", Dir.File("out.avi")}), "");
    std::atomic<int> painted{0}, windows{0};
    // The factory counts each request; a negative OpenFor makes it return null.
    engine.PreviewWindows = [&]() -> std::unique_ptr<TPreviewWindow> {
      ++windows;
      if (c.OpenFor < 0) return nullptr;
      return std::make_unique<TFakePreview>(painted, c.OpenFor);
    };
    engine.SetPostHooksLocked({phPreview});
    engine.SetPreviewInterval(0);
    engine.StartConvert(false);
    ASSERT_FALSE(engine.FatalException()) << engine.FatalMessage();
    EXPECT_EQ(painted, c.Painted);
    EXPECT_EQ(windows, c.Windows);
    // phPreview stays among the post hooks only when the window was never closed, i.e. when
    // OpenFor is above the 25 pictures; a closed or missing window removes it.
    EXPECT_EQ(engine.PostHooks().Contains(phPreview), c.OpenFor > 25);
  }
}

// The first picture of a run is previewed at once, wherever the clock
// started (a machine booted a moment ago reads a steady clock near 0), and
// none after it within the interval.
TEST_F(FFmpegHooksTest, TheFirstPictureIsPreviewedWhereverTheClockStarts) {
  struct TCase {
    const char* Name;
    std::optional<int64_t> ClockStart;  // none: the steady clock
    TPostHook Hook;
  };
  const TCase cases[] = {
      {"bitmap, steady clock", std::nullopt, phBitmap},  {"bitmap, clock at 0", 0, phBitmap},
      {"bitmap, clock far on", 1000000000000, phBitmap}, {"window, steady clock", std::nullopt, phPreview},
      {"window, clock at 0", 0, phPreview},              {"window, clock far on", 1000000000000, phPreview},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Held in an optional so that the steady-clock cases build no test clock; emplace starts the
    // driven clock at the case's value for the rest of this iteration.
    std::optional<TTestClock> clock;
    if (c.ClockStart) clock.emplace(*c.ClockStart);
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Apply({"-i", Fixture("solid.mkv"), "-vcodec", "mpeg4", Dir.File("out.avi")}), "");
    std::vector<int> pictures;
    std::atomic<int> painted{0};
    // An OpenFor of 1000 keeps the window open, so only the interval limits the paints.
    engine.PreviewWindows = [&]() -> std::unique_ptr<TPreviewWindow> {
      return std::make_unique<TFakePreview>(painted, 1000);
    };
    // The bitmap callback is set in every case, but only the result of the selected post hook is
    // checked.
    engine.SetOnPreviewBitmap([&](TCustomFFmpeg*, const QImage&, int AFrame, int64_t) { pictures.push_back(AFrame); });
    engine.SetPostHooksLocked({c.Hook});
    // Counted in microseconds: 1000000 * 3600 * 24 * 365 = 31536000000000, well past int range,
    // hence the int64_t first factor.
    engine.SetPreviewInterval(int64_t{1000000} * 3600 * 24 * 365);  // a year
    engine.StartConvert(false);
    ASSERT_FALSE(engine.FatalException()) << engine.FatalMessage();
    // One picture either way: the first is shown at once, and the year-long interval holds back
    // the other 24.
    if (c.Hook == phBitmap)
      EXPECT_EQ(pictures, std::vector<int>{1});
    else
      EXPECT_EQ(painted, 1);
  }
}

// The time passes only as the pictures go by: the custom hook, which sees
// every picture before it is encoded, moves the driven clock on by AStep.
void AdvancePerPicture(TConvertingFFmpeg& AEngine, TTestClock& AClock, int64_t AStep) {
  // The clock is captured by reference, so it must outlive the conversion; AUpdate false leaves
  // each picture as it is while the time moves AStep per picture.
  AEngine.SetOnCustomHook([&AClock, AStep](TCustomFFmpeg*, QImage&, int, int64_t, bool& AUpdate, bool&) {
    AClock.Advance(AStep);
    AUpdate = false;
  });
}

TEST_F(FFmpegHooksTest, PreviewsComeAtMostOncePerInterval) {
  struct TCase {
    // Step is how far the driven clock moves per picture and Interval the preview interval, both
    // in the clock's units.
    int64_t Step, Interval;
    std::vector<int> Pictures;  // those previewed, of 25
  };
  // A preview needs strictly more than Interval since the last one. At 40000 per picture, picture
  // 4 comes 120000 after picture 1 and is shown, while picture 3 at 80000 is not. At 50000,
  // picture 3 is exactly 100000 after and is still skipped. At 100000 every second picture is
  // shown, and at 100001 every picture.
  const TCase cases[] = {
      {40000, 100000, {1, 4, 7, 10, 13, 16, 19, 22, 25}},
      {50000, 100000, {1, 4, 7, 10, 13, 16, 19, 22, 25}},  // exactly one interval later is too early
      {100000, 100000, {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25}},
      {100001, 100000, []{ std::vector<int> all; for (int i = 1; i <= 25; ++i) all.push_back(i); return all; }()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Step << " per picture, interval " << c.Interval);
    // Declared before the engine, so the clock is destroyed after it and outlives the run whose
    // hook advances it.
    TTestClock clock;
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Apply({"-i", Fixture("solid.mkv"), "-vcodec", "mpeg4", Dir.File("out.avi")}), "");
    AdvancePerPicture(engine, clock, c.Step);
    std::vector<int> pictures;
    engine.SetPostHooksLocked({phBitmap});
    engine.SetPreviewInterval(c.Interval);
    engine.SetOnPreviewBitmap([&](TCustomFFmpeg*, const QImage&, int AFrame, int64_t) { pictures.push_back(AFrame); });
    engine.StartConvert(false);
    ASSERT_FALSE(engine.FatalException()) << engine.FatalMessage();
    EXPECT_EQ(pictures, c.Pictures);
  }
}

// ---- Progress --------------------------------------------------------------------------

struct TReport {
  // The fields follow the order of the progress callback's arguments.
  int File, Frame, Fps;
  float Quality, BitRate;
  int64_t Size, Duration, Total;
};

// The returned callback appends every report to AReports, held by reference, so the vector must
// outlive the engine's run.
TProgressEvent Collect(std::vector<TReport>& AReports) {
  return [&AReports](TCustomFFmpeg*, int AFile, int AFrame, int AFps, float AQuality, float ABitRate, int64_t ASize,
                     int64_t ADuration, int64_t ATotal) {
    AReports.push_back({AFile, AFrame, AFps, AQuality, ABitRate, ASize, ADuration, ATotal});
  };
}

TEST_F(FFmpegHooksTest, ProgressReportsGrowAndEndWithTheLast) {
  TConvertingFFmpeg engine;
  TLogCapture log;
  // -qscale 4 fixes the quality value that every report must carry.
  ASSERT_EQ(engine.Apply({"-i", Fixture("long.mkv"), "-vcodec", "libxvid", "-qscale", "4", Dir.File("out.avi")}), "");
  std::vector<TReport> reports;
  // Interval 0 asks for a report at every chance, which gives at least 10 reports here.
  engine.SetReportInterval(0);
  engine.SetOnProgress(Collect(reports));
  engine.StartConvert(false);
  ASSERT_FALSE(engine.FatalException()) << engine.FatalMessage();
  ASSERT_GE(reports.size(), 10u);
  for (size_t i = 0; i < reports.size(); ++i) {
    const TReport& r = reports[i];
    // File is 0 in every report but the final one, which carries -1.
    EXPECT_EQ(r.File, i + 1 == reports.size() ? -1 : 0);
    EXPECT_GE(r.Frame, 1);
    EXPECT_GE(r.Duration, 10000);
    // Total stays near 3000000 in every report, while Duration grows towards it.
    EXPECT_NEAR(static_cast<double>(r.Total), 3000000.0, 50000.0);
    EXPECT_FLOAT_EQ(r.Quality, 4.0f);
    // Frame, Size and Duration never fall from one report to the next.
    if (i > 0) {
      EXPECT_GE(r.Frame, reports[i - 1].Frame);
      EXPECT_GE(r.Size, reports[i - 1].Size);
      EXPECT_GE(r.Duration, reports[i - 1].Duration);
    }
  }
  EXPECT_EQ(reports.back().Frame, 75);
  // The final Size must equal the size of the written file on disk.
  EXPECT_EQ(reports.back().Size, QFile(Dir.File("out.avi")).size());
  EXPECT_NEAR(static_cast<double>(reports.back().Duration), 3000000.0, 100000.0);
  // The summary at the end.
  static const QRegularExpression summary(
      "^video:\\d+kB audio:\\d+kB global headers:\\d+kB muxing overhead -?[0-9.]+%\\r\\n$");
  int summaries = 0;
  // Counts verbose log lines that hold exactly one summary line ending in CR LF; the summary must
  // be logged once.
  for (const auto& [level, text] : log.Lines()) summaries += level == llVerbose && summary.match(text).hasMatch();
  EXPECT_EQ(summaries, 1);
}

TEST_F(FFmpegHooksTest, ReportsComeOncePerIntervalWithTheRateOfTheDrivenClock) {
  // 75 pictures, 40 ms of the driven clock each: a report after every third
  // picture (120 ms > 100 ms; two are 80 ms), the rate 0 within the first
  // second and 25 after it, and the last report at the end.
  TMediaSpec spec;
  // Three seconds of video, the 75 pictures counted in the comment above.
  spec.Duration = 3;
  spec.Video = TVideoSpec{};
  const QString input = CachedClip("long-video.mkv", spec);
  TTestClock clock;
  TConvertingFFmpeg engine;
  ASSERT_EQ(engine.Apply({"-i", input, "-vcodec", "mpeg4", Dir.File("out.avi")}), "");
  AdvancePerPicture(engine, clock, 40000);
  std::vector<TReport> reports;
  engine.SetReportInterval(100000);
  engine.SetOnProgress(Collect(reports));
  engine.StartConvert(false);
  ASSERT_FALSE(engine.FatalException()) << engine.FatalMessage();
  ASSERT_GE(reports.size(), 20u);
  // All but the last report come every third picture, Frame 3, 6, 9 and on. Fps stays 0 through
  // the first second of the driven clock (25 × 40000 = 1000000), so the report at picture 27 is
  // the first to carry 25.
  for (size_t i = 0; i + 1 < reports.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reports[i].File, 0);
    EXPECT_EQ(reports[i].Frame, 3 * static_cast<int>(i + 1));
    EXPECT_EQ(reports[i].Fps, reports[i].Frame > 25 ? 25 : 0);
  }
  // The last report comes at the end, outside the three-picture rhythm, with File -1 and all 75
  // pictures.
  EXPECT_EQ(reports.back().File, -1);
  EXPECT_EQ(reports.back().Frame, 75);
  EXPECT_EQ(reports.back().Fps, 25);
}

TEST_F(FFmpegHooksTest, SoundOnlyReportsHaveNoPictureNumbers) {
  TConvertingFFmpeg engine;
  ASSERT_EQ(engine.Apply({"-i", Fixture("audio.wav"), Dir.File("out.mp3")}), "");
  std::vector<TReport> reports;
  engine.SetReportInterval(0);
  engine.SetOnProgress(Collect(reports));
  engine.StartConvert(false);
  ASSERT_FALSE(reports.empty());
  for (const TReport& r : reports) {
    // Without pictures, Frame, Fps and Quality are all reported as -1 rather than 0.
    EXPECT_EQ(r.Frame, -1);
    EXPECT_EQ(r.Fps, -1);
    EXPECT_FLOAT_EQ(r.Quality, -1.0f);
  }
  EXPECT_GT(reports.back().Size, 0);
  // Duration still grows from the sound, reaching about one second.
  EXPECT_NEAR(static_cast<double>(reports.back().Duration), 1000000.0, 60000.0);
}

// A report after every packet: the packets read before the first picture
// (sound, and the pictures the decoder holds back) give none.
TEST_F(FFmpegHooksTest, NoReportBeforeTheFirstPicture) {
  TConvertingFFmpeg engine;
  ASSERT_EQ(engine.Apply({"-i", Fixture("av.mkv"), "-vcodec", "mpeg4", Dir.File("out.avi")}), "");
  std::vector<TReport> reports;
  engine.SetReportInterval(0);
  engine.SetOnProgress(Collect(reports));
  engine.StartConvert(false);
  EXPECT_FALSE(engine.FatalException()) << engine.FatalMessage();
  ASSERT_FALSE(reports.empty());
  // No report, not even one after a sound packet, counts fewer than one picture.
  for (const TReport& report : reports) EXPECT_GE(report.Frame, 1);
}

TEST_F(FFmpegHooksTest, NewDuplicatesAreLoggedOnceBesideTheReports) {
  TConvertingFFmpeg engine;
  TLogCapture log;
  // -itsscale 0:2 scales the input stream's timestamps by 2 against an output rate of 25, so the
  // engine has to repeat pictures, which Duplicated counts.
  ASSERT_EQ(engine.Apply({"-itsscale", "0:2", "-i", Fixture("video.mkv"), "-r", "25", "-vcodec", "mpeg4", Dir.File("out.avi")}), "");
  std::vector<TReport> reports;
  engine.SetReportInterval(0);
  engine.SetOnProgress(Collect(reports));
  engine.StartConvert(false);
  int lines = 0;
  // Counts the log lines that carry a duplicate count.
  for (const auto& [level, text] : log.Lines()) lines += text.contains(" dup=");
  EXPECT_GE(lines, 1);
  // There is at most one line per duplicate and fewer lines than reports, so a line appears only
  // when the count has grown, not with every report.
  EXPECT_LE(lines, engine.Duplicated());
  EXPECT_LT(lines, static_cast<int>(reports.size()));
}

}  // namespace
