// The engine object: construction, option reset, clean-up, and the owners of
// its files.
#include "FFmpegPrivate.h"

#include "runtime/FFmpegLoader.h"
#include "runtime/FileIdentity.h"
#include "runtime/MyUtils.h"
#include "runtime/UnicodeProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

void TAVInputContextClose::operator()(AVFormatContext* AContext) const { CloseInputFile(&AContext); }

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
// (links followed); empty for a name that is no such file: a URL, a device,
// a pipe, a folder, a link to nothing.
QString ReplacedFile(const QString& AFileName) {
  const QString path = LocalFileName(AFileName);
  if (path.isEmpty()) return {};
  const QByteArray bytes = Encoded(path);
  struct stat st {};
  if (::stat(bytes.constData(), &st) == 0) return S_ISREG(st.st_mode) ? QFileInfo(path).canonicalFilePath() : QString();
  if (::lstat(bytes.constData(), &st) == 0) return {};  // a link to nothing
  return QFileInfo(path).absoluteFilePath();
}

// Whether a path holds a file that an output keeping existing files must not
// replace: a regular file, or a link to one or to nothing.
bool HoldsFile(const QString& APath) {
  const QByteArray bytes = Encoded(APath);
  struct stat st {};
  if (::lstat(bytes.constData(), &st) != 0) return false;
  if (::stat(bytes.constData(), &st) != 0) return true;
  return S_ISREG(st.st_mode);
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
    // file the engine created: an output may also be a device or a pipe, and
    // a file that took the name since is not ours.
    struct stat st {};
    if (State->Created && !State->Placed && !fileName.isEmpty() &&
        ::stat(Encoded(fileName).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == State->Device &&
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

TLogDeferringMutex& PostHookLock() {
  static TLogDeferringMutex lock;
  return lock;
}

TCustomFFmpeg::TCustomFFmpeg(int AMaxFiles) {
  if (AMaxFiles < 1 || AMaxFiles > MAX_FILES)
    throw FFmpegException(Format("Assertion failed: the file limit %d is outside 1..%d", AMaxFiles, MAX_FILES));
  FMaxFiles = AMaxFiles;
  const size_t files = static_cast<size_t>(AMaxFiles);
  Finput_files.resize(files);
  Finput_file_names.resize(files);
  Finput_file_sizes.resize(files, -1);
  Finput_starts.resize(files);
  Finput_files_ts_offset.resize(files);
  Finput_files_ts_scale.resize(files);
  Foutput_files.resize(files);
  Foutput_setup.resize(files);
  Fstream_maps.resize(files * MAX_STREAMS);
  Fmeta_data_maps.resize(files);
  ResetOptions();
}

TCustomFFmpeg::~TCustomFFmpeg() {
  Stop(true);
  JoinThreads();
  CleanupConversion();
}

void TCustomFFmpeg::FreeFilterGraph(AVFilterGraph* AGraph) {
  if (AGraph) avfilter.avfilter_graph_free(&AGraph);
}

void TCustomFFmpeg::CloseCFile(FILE* AFile) {
  if (AFile) libc.fclose(AFile);
}

void TCustomFFmpeg::Log(TLogLevel ALevel, const QString& AText) { LoggerInstance().Log(this, ALevel, AText); }

void TCustomFFmpeg::CheckLibraries() const {
  static const struct {
    TLibrary Lib;
    const char* Text;
  } checks[] = {
      {avCodec, "LibAVCodec not loaded."},   {avFormat, "LibAVFormat not loaded."},
      {avFilter, "LibAVFilter not loaded."}, {avUtil, "LibAVUtil not loaded."},
      {swScale, "LibSwScale not loaded."},   {swResample, "LibSwResample not loaded."},
  };
  for (const auto& check : checks)
    if (!LoaderInstance().Loaded(check.Lib)) throw FFmpegException(QString::fromLatin1(check.Text));
}

void TCustomFFmpeg::ResetPostHookContext() {
  std::lock_guard lock(PostHookLock());
  FPostContext.Context.Reset();
  FPostContext.Previewer.reset();
  FPostContext.preview_last_time.reset();
  FPostContext.preview_cur_time = 0;
}

void TCustomFFmpeg::ResetOptions() {
  for (auto& scales : Finput_files_ts_scale) scales.fill(0);
  Fnb_input_files = Fnb_icodecs = Fnb_output_files = Fnb_stream_maps = Fnb_meta_data_maps = 0;
  Finput_codecs.clear();
  Fstreamid_map.fill(0);
  static_cast<TFFmpegSettings&>(*this) = TFFmpegSettings{};
  FOptions.Free();
  Ftimer_start = 0;
  Fvideo_size = Faudio_size = Fextra_size = 0;
  Fnb_frames_dup = Fnb_frames_drop = 0;
  FShowDupOrDrop = false;
  Fqp_histogram.fill(0);
  FTotalOutputDuration = -1;
  if (FFirstHook) ReleaseFrameHooks(FFirstHook);
  FHookArguments.clear();
  FHookContext.Reset();
  FHookFrameNumber = 0;
  ResetPostHookContext();
  FPostHooks = {};
  FFatalException = false;
}

void TCustomFFmpeg::PrepareTask() {
  if (!LoaderInstance().Loaded(ConverterLibraries)) return;
  Stop(true);
  JoinThreads();
  CleanupConversion();
  ResetOptions();
  {
    std::lock_guard lock(FRun->Lock);
    FConverting = FTerminated = FThreadActive = false;
    FRun->Paused = false;
  }
  FJoinMode = false;
  FBroken = false;
  FFileGuard.Clear();
  FInterrupt.Reset();
  FFinished = false;
  FTotalOutputDuration = -1;
  FOptions.Alloc(Fsws_flags);
}

void TCustomFFmpeg::CleanupConversion() {
  if (!LoaderInstance().Loaded(ConverterLibraries)) return;
  FOptions.Free();
  // Whatever a run left open is closed before its contexts go.
  CloseEncoderList();
  CloseDecoderList();
  FState.reset();
  Fgraphs.clear();
  FDecoderContexts.clear();
  CloseConversionFiles();
  ClearStreamSettings();
  if (FFirstHook) ReleaseFrameHooks(FFirstHook);
  FHookArguments.clear();
  FHookContext.Reset();
  ResetPostHookContext();
}

// Outputs first: their files are put in their places, or deleted when the
// run failed or left them out, before the inputs go. Join entries share one
// context, which closes with the last.
void TCustomFFmpeg::CloseConversionFiles() {
  CommitOutputFiles();
  for (int i = 0; i < Fnb_output_files; ++i) {
    Foutput_setup[static_cast<size_t>(i)].reset();
    Foutput_files[static_cast<size_t>(i)].reset();
  }
  Fnb_output_files = 0;
  for (int i = 0; i < Fnb_input_files; ++i) {
    Finput_files[static_cast<size_t>(i)].reset();
    Finput_file_names[static_cast<size_t>(i)].clear();
  }
  Fnb_input_files = 0;
  Finput_codecs.clear();
  Fnb_icodecs = 0;
}

// The end of a run that did not fail: every output is closed and checked
// first, so that one gone from under the run fails it before any file is put
// in place; then each takes its final name. A finished run replaces what was
// there; a stopped one keeps an output only where its name was free and
// every stream of it wrote a packet. Nothing is put in place after a failure.
void TCustomFFmpeg::CommitOutputFiles() {
  FPlacedFiles.clear();
  const int files = FJoinMode ? std::min(Fnb_output_files, 1) : Fnb_output_files;
  const bool stopped = !FFinished;
  const auto output = [this](int AIndex) -> const TAVOutputContextPtr& { return Foutput_files[static_cast<size_t>(AIndex)]; };
  for (int i = 0; i < files && !FFatalException; ++i) {
    const QString failure = output(i) ? CheckOutputFile(output(i), OutputFileName(i), stopped) : QString();
    if (!failure.isEmpty()) SetFatal(failure);
  }
  for (int i = 0; i < files && !FFatalException; ++i) {
    if (!output(i) || (stopped && !EveryStreamWrote(i))) continue;
    const QString failure = PlaceOutputFile(output(i), OutputFileName(i), stopped);
    if (!failure.isEmpty()) SetFatal(failure);
  }
  for (int i = 0; i < files; ++i) FPlacedFiles << (output(i) ? PlacedOutputName(output(i)) : QString());
}

bool TCustomFFmpeg::EveryStreamWrote(int AIndex) const {
  const TOutputFileSetup* setup = Foutput_setup[static_cast<size_t>(AIndex)].get();
  return setup && !setup->Streams.empty() &&
         std::all_of(setup->Streams.begin(), setup->Streams.end(),
                     [](const TOutputStreamSetup& AStream) { return AStream.WrittenFrames > 0; });
}

void TCustomFFmpeg::KeepExistingFile(int AIndex, TOutputNamer ANamer) {
  if (AIndex < 0 || AIndex >= Fnb_output_files) return;
  KeepExistingFiles(Foutput_files[static_cast<size_t>(AIndex)], std::move(ANamer));
}

// The stream settings that hold memory or would pass to the next task.
void TCustomFFmpeg::ClearStreamSettings() {
  FSubtitleBuffer = {};
  FHookBuf.reset();
  Fintra_matrix.reset();
  Finter_matrix.reset();
  Fvstats_file.reset();
  Fvstats_filename.clear();
  Fvideo_codec_name.clear();
  Faudio_codec_name.clear();
  Fsubtitle_codec_name.clear();
  Fvideo_standard.reset();
  Fvideo_rc_override_string.reset();
  Fvideo_language.clear();
  Faudio_language.clear();
  Fsubtitle_language.clear();
  Fsubtitle_codec_tag = 0;
}

void TCustomFFmpeg::AddCodecItem(std::list<AVCodecContext*>& AList, AVCodecContext* AContext) {
  AList.push_front(AContext);
}

void TCustomFFmpeg::RemoveCodecItem(std::list<AVCodecContext*>& AList, AVCodecContext* AContext) {
  AList.remove(AContext);
}

void TCustomFFmpeg::CloseEncoderList() {
  while (!FEncoderList.empty()) {
    AVCodecContext* context = FEncoderList.front();
    FEncoderList.pop_front();
    avutil.av_freep(&context->stats_in);
    std::lock_guard lock(CodecOpenLock());
    avcodec.avcodec_close(context);
  }
}

void TCustomFFmpeg::CloseDecoderList() {
  while (!FDecoderList.empty()) {
    AVCodecContext* context = FDecoderList.front();
    FDecoderList.pop_front();
    std::lock_guard lock(CodecOpenLock());
    avcodec.avcodec_close(context);
  }
}

QString TCustomFFmpeg::FatalMessage() const {
  std::lock_guard lock(FRun->Lock);
  return FFatalMessage;
}

void TCustomFFmpeg::SetFatal(const QString& AMessage) {
  const QString refusal = FFileGuard.Refusal();
  const QString message = refusal.isEmpty() ? AMessage : refusal;
  Log(llQuiet, message);
  FFatalException = true;
  FFinished = false;
  std::lock_guard lock(FRun->Lock);
  FFatalMessage = message;
}
