// avinfo FILE...: prints what the probe says of each file — its information
// text, or the probe's error text when the file cannot be described.
//
// avinfo --frames FILE: decodes every video frame of FILE, then steps back
// from the last one key frame by key frame to the start, and prints a line for
// each frame reached: its number (in decoding order; -1 for a frame the
// forward pass did not see), its time and "key" or "-". A step that fails
// prints the probe's error text and ends the program with exit code 1.
#include "probe/AVProbe.h"
#include "runtime/FFUtils.h"
#include "runtime/MyUtils.h"

#include <QCoreApplication>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdio>
#include <vector>

namespace {

constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

void PrintError(const TAVProbe& AProbe) { std::fprintf(stdout, "%s\r\n", qUtf8Printable(AProbe.LastErrMsg())); }

int ShowInfo(TAVProbe& AProbe, const QStringList& AFiles) {
  int failures = 0;
  for (const QString& file : AFiles) {
    if (AProbe.LoadFile(file)) {
      std::fputs(AProbe.FileInfoText().toUtf8().constData(), stdout);
    } else {
      PrintError(AProbe);
      ++failures;
    }
    if (AFiles.size() > 1) std::fputs("\r\n", stdout);
  }
  return failures == 0 ? 0 : ExitFailure;
}

class TFrameWalk {
public:
  explicit TFrameWalk(TAVProbe& AProbe) : FProbe(AProbe) {}

  int Run(const QString& AFile) {
    if (!FProbe.LoadFile(AFile)) return Fail();
    // Forward to the end of the file.
    while (FProbe.Decode()) {
      FTimes.push_back(FProbe.FrameInfo().PTS);
      PrintFrame();
    }
    if (!FProbe.Eof()) return Fail();

    // Back from the last frame (from the end when none decoded): each step
    // must reach an earlier frame; the walk ends at the first frame, or where
    // no earlier one can be reached.
    const int64_t first = FTimes.empty() ? AV_NOPTS_VALUE : FTimes.front();
    int64_t current = INT64_MAX;  // the last frame's time, when it has one
    if (!FTimes.empty() && FTimes.back() != AV_NOPTS_VALUE) current = FTimes.back();
    for (size_t step = 0; step <= FTimes.size() && current > first; ++step) {
      if (!FProbe.DecodePreviousKeyFrame()) return Fail();
      PrintFrame();
      const int64_t reached = FProbe.FrameInfo().PTS;
      if (reached == AV_NOPTS_VALUE || reached >= current) break;
      current = reached;
    }
    return 0;
  }

private:
  int Fail() {
    PrintError(FProbe);
    return ExitFailure;
  }

  void PrintFrame() const {
    const TFrameInfo& frame = FProbe.FrameInfo();
    const auto found = std::find(FTimes.begin(), FTimes.end(), frame.PTS);
    const long number = found == FTimes.end() ? -1 : static_cast<long>(found - FTimes.begin());
    std::fprintf(stdout, "%ld %s %s\r\n", number, qUtf8Printable(FormatTimestamp(frame.PTS)),
                 frame.IsKeyFrame ? "key" : "-");
  }

  TAVProbe& FProbe;
  std::vector<int64_t> FTimes;  // of the frames in decoding order
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  QStringList files = app.arguments().mid(1);
  const bool frames = !files.isEmpty() && files.first() == "--frames";
  if (frames) files.removeFirst();
  if (files.isEmpty() || files.first() == "--help" || files.first() == "-h" || (frames && files.size() != 1)) {
    const bool help = !files.isEmpty() && (files.first() == "--help" || files.first() == "-h");
    std::fprintf(help ? stdout : stderr, "usage: avinfo FILE...\n       avinfo --frames FILE\n");
    return help ? 0 : ExitUsage;
  }

  TAVProbe probe;
  if (!probe.LoadAVLib(AppPath() + "LibAV")) {
    std::fprintf(stderr, "avinfo: %s\n", qUtf8Printable(probe.LastErrMsg()));
    return ExitFailure;
  }
  if (frames) return TFrameWalk(probe).Run(files.first());
  return ShowInfo(probe, files);
}
