// Engines for the tests: engines whose conversion body is a function the
// test sets (for the engine's own tests, and as the task component's engines),
// and the engine with its real body driven by command-line steps.
#pragma once

#include "engine/FFmpeg.h"
#include "engine/FFmpegVCL.h"
#include "LogCapture.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// An engine of class TBase (TCustomFFmpeg, or the task component's TFFmpeg)
// whose conversion body is the function Body (none: the run ends at once). A
// normal end sets Finished unless a stop was requested, as the real body
// does; an exception of the body fails the run, as the real body's do. The
// body plays the engine's events through the calls below.
template <typename TSelf, typename TBase>
class TScriptedBody : public TBase {
public:
  using TBody = std::function<void(TSelf& AEngine)>;

  explicit TScriptedBody(int AMaxFiles) : TBase(AMaxFiles) {}
  // A body must not run while the engine goes.
  ~TScriptedBody() override { this->StopAndWait(); }

  TBody Body;

  using TBase::Broken;
  using TBase::WaitWhilePaused;
  // The engine's events, fired as the real body fires them (nothing without
  // a handler); CustomHook gives whether a handler ran.
  void Progress(int AFrameNumber, int AFPS, float AQuality, float ABitRate, int64_t ASize, int64_t ACurrent,
                int64_t ATotal) {
    if (this->FOnProgress) this->FOnProgress(this, 0, AFrameNumber, AFPS, AQuality, ABitRate, ASize, ACurrent, ATotal);
  }
  void PreviewBitmap(const QImage& ABitmap, int AFrameNumber, int64_t APTS) {
    if (this->FOnPreviewBitmap) this->FOnPreviewBitmap(this, ABitmap, AFrameNumber, APTS);
  }
  bool CustomHook(QImage& ABitmap, int AFrameNumber, int64_t APTS, bool& AUpdate, bool& AStopHook) {
    if (!this->FOnCustomHook) return false;
    this->FOnCustomHook(this, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
    return true;
  }

protected:
  void Transcode() override {
    if (Body) Body(static_cast<TSelf&>(*this));
    this->FFinished = !this->Broken();
  }
};

// The engine's own tests: new streams are recorded instead of made, and
// opened files are taken over the way the engine's file opening keeps them.
class TTestFFmpeg : public TScriptedBody<TTestFFmpeg, TCustomFFmpeg> {
public:
  // Prepared as the task component prepares its engines (the libraries must be loaded).
  explicit TTestFFmpeg(int AMaxFiles = 20) : TScriptedBody(AMaxFiles) { PrepareTask(); }

  // Opens a file as the next input (stream information read) / output (file
  // created); false when it cannot be opened.
  bool AdoptInput(const QString& AFileName);
  bool AdoptOutput(const QString& AFileName);
  AVFormatContext* Output(int AIndex) const { return Foutput_files[static_cast<size_t>(AIndex)].get(); }

  // The streams the option language asked for, with the output they were asked on.
  std::vector<std::pair<AVMediaType, AVFormatContext*>> NewStreams;

protected:
  void NewVideoStream(AVFormatContext* AOutput) override { NewStreams.emplace_back(AVMEDIA_TYPE_VIDEO, AOutput); }
  void NewAudioStream(AVFormatContext* AOutput) override { NewStreams.emplace_back(AVMEDIA_TYPE_AUDIO, AOutput); }
  void NewSubtitleStream(AVFormatContext* AOutput) override {
    NewStreams.emplace_back(AVMEDIA_TYPE_SUBTITLE, AOutput);
  }
};

// A task's engine (the kind the task component makes) with a scripted body.
class TScriptedTask : public TScriptedBody<TScriptedTask, TFFmpeg> {
public:
  using TScriptedBody::TScriptedBody;
};

// A task component whose engines are TScriptedTasks: ABodies gives the body
// of each engine it makes, by the order in which they are made (0, 1, ...;
// the tasks' indexes while none was removed or moved).
class TScriptedComponent : public TFFmpegVCL {
public:
  using TBodies = std::function<TScriptedTask::TBody(int AMade)>;
  explicit TScriptedComponent(TBodies ABodies) : FBodies(std::move(ABodies)) {}
  // No engine thread may be inside a relay while this object goes.
  ~TScriptedComponent() override { Shutdown(); }

  using TCustomFFmpegVCL::Task;

protected:
  std::unique_ptr<TFFmpeg> NewEngine(int AMaxFiles) override {
    auto engine = std::make_unique<TScriptedTask>(AMaxFiles);
    engine->Body = FBodies(FMade++);
    return engine;
  }

private:
  TBodies FBodies;
  int FMade = 0;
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
