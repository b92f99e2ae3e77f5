// AddFolderBench: a folder of 500 copies of a 1-s clip added with the main
// window's folder command (offscreen window, fake dialogs), the files probed
// ahead by the pool, against the same folder with every file probed on the
// main thread when the walk reaches it. For each: the time until every row
// is in the table and shown, and the longest time the main thread did not
// get to its event loop; then their ratios.
//
// Runs in a temporary home: the settings and the output folder go there.
//
// Usage: AddFolderBench [FILES]   (default 500)
#include "FakeServices.h"
#include "MkMedia.h"
#include "Options.h"
#include "ProbeAhead.h"
#include "Unit1.h"

#include "runtime/FFmpegLoader.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

struct TRun {
  double Seconds = 0;
  double LongestStallMs = 0;
  int Rows = 0;
};

// Adds AFolder with AThreads probing threads (0: on the main thread) in a
// window of its own, shown.
TRun AddFolder(const QString& AFolder, int AThreads) {
  TOptions options;
  TFakeDialogs dialogs;
  TFakeActions actions;
  TForm1 window(options, dialogs, actions);
  window.show();
  QCoreApplication::processEvents();
  window.SetAddProbeThreads(AThreads);

  // The main thread's stalls: the gaps between the ticks of a 1-ms timer.
  QElapsedTimer sinceTick;
  double longest = 0;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    longest = std::max(longest, sinceTick.nsecsElapsed() / 1e6);
    sinceTick.restart();
  });

  bool done = false;
  QObject::connect(&window, &TForm1::AddFinished, [&] { done = true; });
  dialogs.FolderAnswers.push_back(AFolder);
  QElapsedTimer clock;
  clock.start();
  sinceTick.start();
  ticker.start();
  window.Button12Click();  // the dialog answers at once
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  window.repaint();  // every row shown
  TRun run;
  run.Seconds = clock.nsecsElapsed() / 1e9;
  ticker.stop();
  run.LongestStallMs = std::max(longest, sinceTick.nsecsElapsed() / 1e6);
  run.Rows = window.JobTable().rowCount();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir home;
  if (!home.isValid()) return 1;
  qputenv("HOME", QFile::encodeName(home.path()));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("SDL_VIDEODRIVER", "dummy");
  qputenv("SDL_AUDIODRIVER", "dummy");
  QApplication app(argc, argv);
  const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;

  TLibraryClient libraries(PlayerLibraries);
  QString error;
  if (!libraries.Load(QString(), error)) {
    std::fprintf(stderr, "%s\n", qUtf8Printable(error));
    return 1;
  }
  const QString folder = home.filePath("clips");
  QDir().mkpath(folder);
  TMediaSpec spec;
  spec.Video = TVideoSpec{};
  spec.Audio = {TAudioSpec{}};
  const QString clip = home.filePath("clip.mp4");
  if (!MakeMedia(clip, spec, error)) {
    std::fprintf(stderr, "%s\n", qUtf8Printable(error));
    return 1;
  }
  for (int i = 0; i < files; ++i) QFile::copy(clip, folder + QStringLiteral("/clip%1.mp4").arg(i, 4, 10, QChar('0')));

  AddFolder(folder, 0);  // warms the caches: the files, the libraries
  const TRun byOne = AddFolder(folder, 0);
  const int threads = TProbeAhead::DefaultWorkers();
  const TRun ahead = AddFolder(folder, threads);
  if (byOne.Rows != files || ahead.Rows != files) {
    std::fprintf(stderr, "rows: %d and %d of %d\n", byOne.Rows, ahead.Rows, files);
    return 1;
  }

  std::printf("AddFolderBench: %d copies of a 1-s clip, folder command, offscreen\n", files);
  std::printf("%-34s %16s %16s\n", "road", "all rows shown", "longest stall");
  std::printf("%-34s %14.2f s %13.1f ms\n", "probed on the main thread", byOne.Seconds, byOne.LongestStallMs);
  std::printf("%-34s %14.2f s %13.1f ms\n", qUtf8Printable(QStringLiteral("probed ahead (%1 threads)").arg(threads)),
              ahead.Seconds, ahead.LongestStallMs);
  std::printf("%-34s %16.2f %16.2f\n", "ratio ahead / main thread", ahead.Seconds / byOne.Seconds,
              ahead.LongestStallMs / byOne.LongestStallMs);
  return 0;
}
