// An engine for the tests: the conversion body is a function the test sets,
// new streams are recorded instead of made, and opened files are taken over
// the way the engine's file opening keeps them.
#pragma once

#include "engine/FFmpeg.h"
#include "LogCapture.h"

#include <QString>

#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class TTestFFmpeg : public TCustomFFmpeg {
public:
  using TBody = std::function<void(TTestFFmpeg& AEngine)>;

  // Prepared as the task component prepares its engines (the libraries must be loaded).
  explicit TTestFFmpeg(int AMaxFiles = 20) : TCustomFFmpeg(AMaxFiles) { PrepareTask(); }
  ~TTestFFmpeg() override { StopAndWait(); }

  // Opens a file as the next input (stream information read) / output (file
  // created); false when it cannot be opened.
  bool AdoptInput(const QString& AFileName);
  bool AdoptOutput(const QString& AFileName);
  AVFormatContext* Output(int AIndex) const { return Foutput_files[static_cast<size_t>(AIndex)].get(); }

  // The conversion body; none: the run ends at once. A normal end sets
  // Finished unless a stop was requested, as the real body does.
  TBody Body;
  // The streams the option language asked for, with the output they were asked on.
  std::vector<std::pair<AVMediaType, AVFormatContext*>> NewStreams;

  using TCustomFFmpeg::Broken;
  using TCustomFFmpeg::WaitWhilePaused;

protected:
  void Transcode() override;
  void NewVideoStream(AVFormatContext* AOutput) override { NewStreams.emplace_back(AVMEDIA_TYPE_VIDEO, AOutput); }
  void NewAudioStream(AVFormatContext* AOutput) override { NewStreams.emplace_back(AVMEDIA_TYPE_AUDIO, AOutput); }
  void NewSubtitleStream(AVFormatContext* AOutput) override {
    NewStreams.emplace_back(AVMEDIA_TYPE_SUBTITLE, AOutput);
  }
};

// The engine with its own conversion body, for the tests that convert.
class TConvertingFFmpeg : public TCustomFFmpeg {
public:
  explicit TConvertingFFmpeg(int AMaxFiles = 20) : TCustomFFmpeg(AMaxFiles) { PrepareTask(); }
  ~TConvertingFFmpeg() override { StopAndWait(); }

  // The steps of a command line as tools/ffconv reads them: "-i FILE" opens
  // an input, "-join" makes the next output a join, "-name value" sets an
  // option (no value for the names ffconv takes without one), any other word
  // sets up an output. The text of the first step that failed (LastErrMsg
  // or the exception's text), else empty.
  QString Apply(const QStringList& AArguments);
  // Apply, then a conversion on this thread; the text of what failed
  // (the steps' or the run's FatalMessage), else empty.
  QString Convert(const QStringList& AArguments);

  int Duplicated() const { return Fnb_frames_dup; }
  int Dropped() const { return Fnb_frames_drop; }
  // Makes the preview windows (none: the engine has none).
  std::function<std::unique_ptr<TPreviewWindow>()> PreviewWindows;

  using TCustomFFmpeg::Broken;

protected:
  std::unique_ptr<TPreviewWindow> CreatePreviewWindow() override {
    return PreviewWindows ? PreviewWindows() : nullptr;
  }
};
