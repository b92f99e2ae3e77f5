#include "ProbeAhead.h"

#include "probe/AVProbe.h"
#include "runtime/MainThread.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

namespace {

// Pictures the library draws from text (text art), not from a film.
bool IsTextArt(AVCodecID ACodec) {
  return ACodec == AV_CODEC_ID_ANSI || ACodec == AV_CODEC_ID_BINTEXT || ACodec == AV_CODEC_ID_XBIN ||
         ACodec == AV_CODEC_ID_IDF;
}

// Demuxers of one picture per file ("image2", "png_pipe", "jpeg_pipe" ...),
// and of picture files that hold one picture or an animation.
bool IsPictureFormat(const QByteArray& AName) { return AName == "image2" || AName.endsWith("_pipe"); }
bool IsAnimationFormat(const QByteArray& AName) { return AName == "gif" || AName == "apng"; }

// What a loaded file offers that the add road can convert.
enum TFileContent { fcUsable, fcText, fcStillPicture, fcSubtitles, fcNothing };

// Moving pictures and sound are usable; a stream of text art, an attached
// cover, a lone picture or an animation of one picture is not.
TFileContent FileContent(TAVProbe& AProbe) {
  const AVFormatContext* context = AProbe.FileHandle();
  if (!context) return fcNothing;
  const QByteArray format = context->iformat ? context->iformat->name : "";
  TFileContent content = fcNothing;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    switch (stream->codecpar->codec_type) {
      case AVMEDIA_TYPE_AUDIO: return fcUsable;
      case AVMEDIA_TYPE_SUBTITLE:
        if (content == fcNothing) content = fcSubtitles;
        break;
      case AVMEDIA_TYPE_VIDEO:
        if (IsTextArt(stream->codecpar->codec_id)) {
          content = fcText;
        } else if ((stream->disposition & AV_DISPOSITION_ATTACHED_PIC) || IsPictureFormat(format)) {
          if (content != fcText) content = fcStillPicture;
        } else if (!IsAnimationFormat(format)) {
          return fcUsable;
        } else {
          // An animation moves when it has a second picture.
          const int index = static_cast<int>(i);
          if (AProbe.Decode(index) && AProbe.Decode(index)) return fcUsable;
          if (content != fcText) content = fcStillPicture;
        }
        break;
      default: break;
    }
  }
  return content;
}

QString ContentText(TFileContent AContent) {
  switch (AContent) {
    case fcUsable: break;
    case fcText: return QStringLiteral("text, not a video or audio file");
    case fcStillPicture: return QStringLiteral("a single picture, not a video or audio file");
    case fcSubtitles: return QStringLiteral("subtitles only, not a video or audio file");
    case fcNothing: return QStringLiteral("no audio or video stream");
  }
  return {};
}

}  // namespace

TProbeResult ProbeFile(TAVProbe& AProbe, const QString& AFileName) {
  TProbeResult result;
  if (!AProbe.LoadFile(AFileName)) {
    result.ErrMsg = AProbe.LastErrMsg();
    return result;
  }
  const TFileContent content = FileContent(AProbe);
  result.Loaded = content == fcUsable;
  if (result.Loaded) {
    result.Duration = AProbe.FileStreamInfo().Duration;
    result.FileSize = AProbe.FileSize();
  } else {
    result.ErrMsg = AFileName + QStringLiteral(": ") + ContentText(content);
  }
  AProbe.CloseFile();
  return result;
}

int TProbeAhead::DefaultWorkers() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, 4);
}

TProbeAhead::TProbeAhead(QStringList AFiles, int AWorkers, TResultIn AResultIn)
    : FFiles(std::move(AFiles)), FResultIn(std::move(AResultIn)), FResults(static_cast<size_t>(FFiles.size())) {
  const int workers = std::min(std::max(AWorkers, 1), static_cast<int>(FFiles.size()));
  for (int i = 0; i < workers; ++i) FProbes.push_back(std::make_unique<TAVProbe>());
  for (int i = 0; i < workers; ++i) FWorkers.emplace_back(&TProbeAhead::Work, this, i);
}

TProbeAhead::~TProbeAhead() {
  // The senders stop, then what they posted goes.
  Cancel();
  for (std::thread& worker : FWorkers) worker.join();
  CancelMainThreadCalls(this);
}

void TProbeAhead::Cancel() {
  {
    std::lock_guard guard(FLock);
    FCancelled = true;
  }
  for (const auto& probe : FProbes) probe->Interrupt();
}

std::optional<TProbeResult> TProbeAhead::Result(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) return std::nullopt;
  return FResults[static_cast<size_t>(AIndex)];
}

void TProbeAhead::Work(int AWorker) {
  pthread_setname_np(pthread_self(), "ProbeAhead");
  TAVProbe& probe = *FProbes[AWorker];
  for (;;) {
    int index = 0;
    {
      std::lock_guard guard(FLock);
      if (FCancelled || FNext >= Count()) return;
      index = FNext++;
    }
    TProbeResult result = ProbeFile(probe, FFiles[index]);
    {
      // A probe that gave up because of the cancel describes nothing.
      std::lock_guard guard(FLock);
      if (FCancelled) return;
    }
    PostToMainThread(
        [this, index, result = std::move(result)] {
          FResults[static_cast<size_t>(index)] = result;
          // The handler may end the pool: it runs on a copy.
          if (const TResultIn resultIn = FResultIn) resultIn(index);
        },
        this);
  }
}
