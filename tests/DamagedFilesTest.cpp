// avinfo on damaged files: the test media cut short, with changed bytes,
// zeroed blocks and garbage appended (a fixed seed, so every run sees the same
// 200 files). Both the information text and the frame walk end, with a text,
// a normal exit code and no sanitizer report.
#include "ChildProcess.h"
#include "MkMedia.h"
#include "TestSupport.h"

#include <QFile>
#include <QElapsedTimer>

#include <iostream>

#include <functional>

namespace {

// Damage i of each file is made from Seed + i, so every run rebuilds the same damaged bytes, and
// the seed shown in a failure's trace is enough to rebuild that file.
constexpr uint32_t Seed = 20240611;
// The kinds cycle by i % 4, so 25 damages give the first kind (i = 0, 4, …, 24) seven times and
// each other kind six times; with eight base files that makes 200 damaged files.
constexpr int DamagesPerFile = 25;

struct TBaseFile {
  const char* Name;
  std::function<TMediaSpec()> Spec;
};

// Lets gtest print a parameter by its name instead of its raw bytes.
void PrintTo(const TBaseFile& ABase, std::ostream* AOut) { *AOut << ABase.Name; }

TMediaSpec Clip(double ADuration, const char* AVideo, const char* AAudio, const char* AFormat = "") {
  TMediaSpec spec;
  spec.Duration = ADuration;
  // An empty codec string leaves that stream out, as "sound.wav" does for video.
  if (*AVideo) {
    spec.Video.emplace();
    spec.Video->Codec = AVideo;
    spec.Video->GopSize = 5;
  }
  if (*AAudio) spec.Audio.push_back({.Codec = AAudio});
  spec.Format = AFormat;
  return spec;
}

const TBaseFile BaseFiles[] = {
    {"h264.mp4", [] { return Clip(1, "libx264", "aac"); }},
    {"mpeg4.avi", [] { return Clip(1, "mpeg4", "libmp3lame"); }},
    {"mpeg2.mpg", [] { return Clip(1, "mpeg2video", "mp2"); }},
    {"mpeg2.ts", [] { return Clip(1, "mpeg2video", "mp2"); }},
    {"subtitles.mkv",
     [] {
       TMediaSpec spec = Clip(1, "mpeg4", "libvorbis");
       spec.Subtitles.push_back({.Codec = "subrip"});
       return spec;
     }},
    {"flv1.flv", [] { return Clip(1, "flv", "libmp3lame"); }},
    {"raw.nut", [] { return Clip(0.4, "rawvideo", "pcm_s16le", "nut"); }},
    {"sound.wav", [] { return Clip(1, "", "pcm_s16le"); }},
};

// A child that never started keeps these defaults (not ended, exit code -1, no output), and Errors
// holds the start error.
struct TRun {
  qint64 Milliseconds = 0;
  bool Ended = false;
  bool Crashed = false;
  int ExitCode = -1;
  QString Output, Errors;
};

TRun RunAvinfo(const QStringList& AArguments) {
  TChildProcess avinfo;
  // Exit codes of their own, so that a report cannot pass for avinfo's "1".
  avinfo.SetEnvironment("ASAN_OPTIONS", "exitcode=86:" + qEnvironmentVariable("ASAN_OPTIONS"));
  avinfo.SetEnvironment("UBSAN_OPTIONS", "exitcode=87:print_stacktrace=1:" + qEnvironmentVariable("UBSAN_OPTIONS"));
  QElapsedTimer clock;
  clock.start();
  TRun run;
  // Returning here leaves Ended false, so the test's ASSERT on Ended stops the case.
  if (!avinfo.Start(AVINFO_PATH, AArguments)) {
    run.Errors = avinfo.Error();
    return run;
  }
  // A child that does not finish while it is waited on is killed, so it does not outlive the test,
  // and it is reported as not ended.
  run.Ended = avinfo.WaitForFinished();
  run.Milliseconds = clock.elapsed();
  if (!run.Ended) avinfo.Kill();
  run.Crashed = avinfo.Crashed();
  // For a crash the signal number takes the place of the exit code, so the exit code check fails
  // too.
  run.ExitCode = avinfo.Crashed() ? avinfo.TermSignal() : avinfo.ExitCode();
  run.Output = QString::fromUtf8(avinfo.StandardOutput());
  run.Errors = QString::fromUtf8(avinfo.StandardError());
  return run;
}

class DamagedFiles : public testing::TestWithParam<TBaseFile> {};

TEST_P(DamagedFiles, AvinfoEndsWithATextAndNoSanitizerReport) {
  LoadMediaLibraries();
  TTempDir dir;
  const TBaseFile& base = GetParam();
  const QString source = dir.File(base.Name);
  QString error;
  ASSERT_TRUE(MakeMedia(source, base.Spec(), error)) << error.toStdString();
  QFile file(source);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();

  // Indexed by the same value i % 4 that is cast to TDamageKind, and used only in file names and
  // traces.
  static const char* const kinds[] = {"truncated", "flipped", "zeroed", "appended"};
  TRun slowest;
  QString slowestRun;
  for (int i = 0; i < DamagesPerFile; ++i) {
    const auto kind = static_cast<TDamageKind>(i % 4);
    const uint32_t seed = Seed + static_cast<uint32_t>(i);
    QByteArray damaged = bytes;
    DamageBytes(damaged, kind, seed);
    // For example, i = 5 gives kind 1 and the name "flipped-<Seed + 5>-h264.mp4", so a failing
    // file can be found by its name.
    const QString name = dir.File(QStringLiteral("%1-%2-%3").arg(kinds[kind]).arg(seed).arg(base.Name));
    WriteFile(name, damaged);
    // Each damaged file runs twice: once for the information text and once for the frame walk.
    for (const QStringList& arguments : {QStringList{name}, QStringList{"--frames", name}}) {
      SCOPED_TRACE(testing::Message() << "avinfo " << arguments.join(' ').toStdString() << " (" << kinds[kind]
                                      << ", seed " << seed << ")");
      const TRun run = RunAvinfo(arguments);
      ASSERT_TRUE(run.Ended) << "still running after " << HangGuard.count() << " min";
      EXPECT_FALSE(run.Crashed) << run.Errors.toStdString();
      // Only 0 and 1 pass; the sanitizers' own codes 86 and 87, set above, and signal numbers all
      // fail here.
      EXPECT_TRUE(run.ExitCode == 0 || run.ExitCode == 1) << run.ExitCode << "\n" << run.Errors.toStdString();
      EXPECT_FALSE(run.Errors.contains("Sanitizer") || run.Errors.contains("runtime error"))
          << run.Errors.toStdString();
      EXPECT_FALSE(run.Output.trimmed().isEmpty()) << "no text";
      // Every run, failing or not, counts toward the slowest one printed at the end.
      if (run.Milliseconds > slowest.Milliseconds) {
        slowest = run;
        slowestRun = arguments.join(' ');
      }
    }
  }
  // For the reader of the log (not a check: the time depends on the machine).
  std::cout << "slowest run: " << slowest.Milliseconds << " ms, avinfo " << slowestRun.toStdString() << "\n";
}

INSTANTIATE_TEST_SUITE_P(Media, DamagedFiles, testing::ValuesIn(BaseFiles),
                         [](const testing::TestParamInfo<TBaseFile>& AInfo) {
                           // Test names may hold only letters, digits and underscores, so
                           // "h264.mp4" becomes "h264_mp4".
                           std::string name = AInfo.param.Name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
