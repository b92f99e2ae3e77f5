#include "OutputFiles.h"

#include "runtime/FFUtils.h"
#include "runtime/FFmpegLoader.h"
#include "runtime/FileIdentity.h"
#include "runtime/UnicodeProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// What the engine knows of an output's file: whether it created it (and
// which file that was), where it is to go and whether it got there. A file
// written under a temporary name knows the path of the file it stands for.
struct TOutputFileState {
  bool Created = false;
  bool Regular = false;
  bool Placed = false;  // the file stays: put in place, or kept under its own name
  dev_t Device = 0;
  ino_t Inode = 0;
  QString Temporary;  // empty: written under its own name
  QString Final;      // the path of the file it stands for
  QString Name;       // the name it goes under, as the caller spells it
  bool Existed = false;  // Final held a file when the run started
  bool KeepExisting = false;
  TOutputNamer Namer;
};

// The longest extension a temporary name keeps (the muxers may look at it).
constexpr qsizetype MaxTemporaryExtension = 16;
// The most names a namer is asked for, one after the other.
constexpr int MaxOtherNames = 1000;

QByteArray Encoded(const QString& APath) { return QFile::encodeName(APath); }

// The path of the regular file that writing AFileName replaces or makes
// (links followed, also a link to nothing: the file it would make); empty
// for a name that is no such file: a URL, a device, a pipe, a folder, a
// loop of links.
QString ReplacedFile(const QString& AFileName) {
  const QString path = LocalFileName(AFileName);
  if (path.isEmpty()) return {};
  struct stat st {};
  if (::stat(Encoded(path).constData(), &st) == 0)
    return S_ISREG(st.st_mode) ? QFileInfo(path).canonicalFilePath() : QString();
  return errno == ENOENT ? CreatedFilePath(path) : QString();
}

// Whether a path holds something that an output keeping existing files must
// not take: anything but a folder (a file, a FIFO, a device, a link to one of
// them or to nothing). Writing into a FIFO or a device would hand the output
// to whoever reads it, or wait for a reader.
bool HoldsFile(const QString& APath) {
  const QByteArray bytes = Encoded(APath);
  struct stat st {};
  if (::lstat(bytes.constData(), &st) != 0) return false;
  if (::stat(bytes.constData(), &st) != 0) return true;
  return !S_ISDIR(st.st_mode);
}

// The next name the namer gives for AState's name; false when it gives none
// (no namer, an empty or the same name, too many asked for).
bool TakeOtherName(TOutputFileState& AState, int& AAsked) {
  if (!AState.Namer || ++AAsked > MaxOtherNames) return false;
  const QString next = AState.Namer(AState.Name);
  if (next.isEmpty() || next == AState.Name) return false;
  AState.Name = next;
  return true;
}

// Where the output's file goes (Final, empty when it is no regular file)
// and whether that holds a file now; an output keeping existing files
// takes another name for a taken one. 0, or AVERROR(EEXIST).
int ChooseFinal(TOutputFileState& AState) {
  if (!AState.KeepExisting) {
    AState.Final = ReplacedFile(AState.Name);
    AState.Existed = !AState.Final.isEmpty() && QFileInfo::exists(AState.Final);
    return 0;
  }
  for (int asked = 0;;) {
    const QString path = LocalFileName(AState.Name);
    if (path.isEmpty() || !HoldsFile(path)) {
      AState.Final = path.isEmpty() ? QString() : ReplacedFile(AState.Name);
      AState.Existed = false;
      return 0;
    }
    if (!TakeOtherName(AState, asked)) return AVERROR(EEXIST);
  }
}

// Makes a new empty file beside AFinal, with the mode of AFinal when it
// exists. 0 with its path, or the library's error for what refused it.
int MakeTemporaryFile(const QString& AFinal, QString& APath) {
  const QFileInfo final(AFinal);
  QString ext = final.suffix();
  ext = ext.isEmpty() || ext.size() > MaxTemporaryExtension ? QString() : u'.' + ext;
  struct stat existing {};
  const bool replacing = ::stat(Encoded(AFinal).constData(), &existing) == 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QString name = QStringLiteral(".brivano-%1.part").arg(QRandomGenerator::global()->generate(), 8, 16, QChar(u'0'));
    const QString path = QDir(final.absolutePath()).filePath(name + ext);
    const int fd = ::open(Encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return AVERROR(errno);
    if (replacing) ::fchmod(fd, existing.st_mode & 07777);
    ::close(fd);
    APath = path;
    return 0;
  }
  return AVERROR(EEXIST);
}

// Renames AFrom to ATo unless ATo exists: 0 or the errno. Where the file
// system cannot refuse in a rename, a second name is made and the first one
// goes.
int MoveWithoutReplacing(const QString& AFrom, const QString& ATo) {
  const QByteArray from = Encoded(AFrom), to = Encoded(ATo);
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.constData(), to.constData()) != 0) return errno;
  ::unlink(from.constData());
  return 0;
}

void ReplaceUrl(AVFormatContext* AContext, const QString& AFileName) {
  char* url = avutil.av_strdup(ToFFmpegFileName(AFileName).c_str());
  if (!url) return;
  avutil.av_freep(&AContext->url);
  AContext->url = url;
}

struct TAVOutputContextClose {
  std::shared_ptr<TOutputFileState> State = std::make_shared<TOutputFileState>();

  void operator()(AVFormatContext* AContext) const {
    if (!AContext) return;
    const QString fileName = AContext->url ? FromFFmpegFileName(AContext->url) : QString();
    if (AContext->oformat && !(AContext->oformat->flags & AVFMT_NOFILE) && AContext->pb) CloseOutputFile(&AContext->pb);
    avformat.avformat_free_context(AContext);
    // What the run wrote and did not put in place goes. Only the regular
    // file the engine created: an output may also be a device or a pipe, a
    // link is the user's, and a file that took the name since is not ours.
    struct stat st {};
    if (State->Created && !State->Placed && !fileName.isEmpty() &&
        ::lstat(Encoded(fileName).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == State->Device &&
        st.st_ino == State->Inode)
      QFile::remove(fileName);
  }
};

TOutputFileState* StateOf(const TAVOutputContextPtr& AOutput) {
  auto* closer = std::get_deleter<TAVOutputContextClose>(AOutput);
  return closer ? closer->State.get() : nullptr;
}

// The written file's size when it is still the file the engine created; -1 when not.
int64_t WrittenSize(const AVFormatContext* AContext, const TOutputFileState& AState) {
  struct stat st {};
  if (!AContext->url || ::stat(Encoded(FromFFmpegFileName(AContext->url)).constData(), &st) != 0 ||
      st.st_dev != AState.Device || st.st_ino != AState.Inode)
    return -1;
  return st.st_size;
}

// Puts a temporary file in its place without replacing a file; a taken name
// takes the namer's. Whether it was put in place; a failure in AFailure,
// except for a stopped run (AStopped), which leaves its file out quietly
// when its name is taken.
bool MoveIntoFreeName(TOutputFileState& AState, const QString& AFileName, bool AStopped, QString& AFailure) {
  for (int asked = 0;;) {
    const int error = MoveWithoutReplacing(AState.Temporary, AState.Final);
    if (error == 0) return true;
    if (error != EEXIST) {
      AFailure = FormatAVError(AFileName, AVERROR(error));
      return false;
    }
    if (!TakeOtherName(AState, asked)) {
      if (!AStopped) AFailure = FormatAVError(AFileName, AVERROR(EEXIST));
      return false;
    }
    AState.Final = QFileInfo(LocalFileName(AState.Name)).absoluteFilePath();
  }
}

}  // namespace

TAVOutputContextPtr AdoptOutputContext(AVFormatContext* AContext) {
  return TAVOutputContextPtr(AContext, TAVOutputContextClose{});
}

void KeepExistingFiles(const TAVOutputContextPtr& AOutput, TOutputNamer ANamer) {
  if (TOutputFileState* state = StateOf(AOutput)) {
    state->KeepExisting = true;
    state->Namer = std::move(ANamer);
  }
}

void MarkOutputFileCreated(const TAVOutputContextPtr& AOutput) {
  TOutputFileState* state = StateOf(AOutput);
  if (!state || !AOutput->url) return;
  struct stat st {};
  if (::stat(Encoded(FromFFmpegFileName(AOutput->url)).constData(), &st) != 0) return;
  state->Created = true;
  state->Regular = S_ISREG(st.st_mode);
  state->Device = st.st_dev;
  state->Inode = st.st_ino;
}

int CreateOutputFile(const TAVOutputContextPtr& AOutput, const TInterruptToken& AInterrupt) {
  AVFormatContext* oc = AOutput.get();
  TOutputFileState* state = StateOf(AOutput);
  if (state && oc->url) {
    state->Name = FromFFmpegFileName(oc->url);
    if (const int ret = ChooseFinal(*state); ret < 0) return ret;
    if (!state->Final.isEmpty()) {
      // Never written straight over a file: without a temporary there is no run.
      if (const int ret = MakeTemporaryFile(state->Final, state->Temporary); ret < 0) return ret;
      ReplaceUrl(oc, state->Temporary);
    }
  }
  const int ret = ::OpenOutputFile(&oc->pb, oc->url, AInterrupt);
  if (ret < 0) {
    if (state && !state->Temporary.isEmpty()) QFile::remove(std::exchange(state->Temporary, QString()));
    return ret;
  }
  MarkOutputFileCreated(AOutput);
  return ret;
}

QString CheckOutputFile(const TAVOutputContextPtr& AOutput, const QString& AFileName, bool AStopped) {
  AVFormatContext* oc = AOutput.get();
  TOutputFileState* state = StateOf(AOutput);
  if (!state || !state->Created) return {};
  if (!(oc->oformat->flags & AVFMT_NOFILE) && oc->pb)
    if (const int ret = CloseOutputFile(&oc->pb); ret < 0) return FormatAVError(AFileName, ret);
  if (!state->Regular) return {};
  if (WrittenSize(oc, *state) < 0) return FormatAVError(AFileName, AVERROR(ENOENT));
  if (!AStopped && state->KeepExisting && !state->Namer && !state->Temporary.isEmpty() && HoldsFile(state->Final))
    return FormatAVError(AFileName, AVERROR(EEXIST));
  return {};
}

QString PlaceOutputFile(const TAVOutputContextPtr& AOutput, const QString& AFileName, bool AStopped) {
  TOutputFileState* state = StateOf(AOutput);
  if (!state || !state->Created) return {};
  if (state->Regular && WrittenSize(AOutput.get(), *state) <= 0) return {};
  if (state->Temporary.isEmpty()) {
    state->Placed = true;
    return {};
  }
  if (AStopped && state->Existed) return {};
  QString failure;
  if (AStopped || state->KeepExisting) {
    state->Placed = MoveIntoFreeName(*state, AFileName, AStopped, failure);
  } else if (::rename(Encoded(state->Temporary).constData(), Encoded(state->Final).constData()) == 0) {
    state->Placed = true;
  } else {
    failure = FormatAVError(AFileName, AVERROR(errno));
  }
  return failure;
}

QString PlacedOutputName(const TAVOutputContextPtr& AOutput) {
  const TOutputFileState* state = StateOf(AOutput);
  return state && state->Placed ? state->Name : QString();
}

