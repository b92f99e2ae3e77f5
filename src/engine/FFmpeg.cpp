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

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void TAVInputContextClose::operator()(AVFormatContext* AContext) const { CloseInputFile(&AContext); }

namespace {

// What the engine knows of an output's file: whether it created it (and
// which file that was), and whether the run that wrote it failed. A file
// written under a temporary name knows the path of the file it replaces.
struct TOutputFileState {
  bool Created = false;
  bool Regular = false;
  bool Failed = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  QString Temporary;  // empty: written under its own name
  QString Final;
};

// The longest extension a temporary name keeps (the muxers may look at it).
constexpr qsizetype MaxTemporaryExtension = 16;

// The path of the regular file that writing AFileName replaces or makes
// (links followed); empty for a name that is no such file: a URL, a device,
// a pipe, a folder, a link to nothing.
QString ReplacedFile(const QString& AFileName) {
  const QString path = LocalFileName(AFileName);
  if (path.isEmpty()) return {};
  const QByteArray bytes = QFile::encodeName(path);
  struct stat st {};
  if (::stat(bytes.constData(), &st) == 0) return S_ISREG(st.st_mode) ? QFileInfo(path).canonicalFilePath() : QString();
  if (::lstat(bytes.constData(), &st) == 0) return {};  // a link to nothing
  return QFileInfo(path).absoluteFilePath();
}

// Makes a new empty file beside AFinal, with the mode of AFinal when it
// exists; its path, or empty when the folder takes no new file.
QString MakeTemporaryFile(const QString& AFinal) {
  const QFileInfo final(AFinal);
  QString ext = final.suffix();
  ext = ext.isEmpty() || ext.size() > MaxTemporaryExtension ? QString() : u'.' + ext;
  struct stat existing {};
  const bool replacing = ::stat(QFile::encodeName(AFinal).constData(), &existing) == 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QString name = QStringLiteral(".brivano-%1.part").arg(QRandomGenerator::global()->generate(), 8, 16, QChar(u'0'));
    const QString path = QDir(final.absolutePath()).filePath(name + ext);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return {};
    if (replacing) ::fchmod(fd, existing.st_mode & 07777);
    ::close(fd);
    return path;
  }
  return {};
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
    // A failed job leaves no file behind, nor does a stopped one that wrote
    // nothing. Only the regular file the engine created: an output may also
    // be a device or a pipe, and a file that took the name since is not ours.
    struct stat st {};
    if (State->Created && !fileName.isEmpty() && ::stat(QFile::encodeName(fileName).constData(), &st) == 0 &&
        S_ISREG(st.st_mode) && st.st_dev == State->Device && st.st_ino == State->Inode &&
        (State->Failed || st.st_size == 0))
      QFile::remove(fileName);
  }
};

}  // namespace

TAVOutputContextPtr AdoptOutputContext(AVFormatContext* AContext) {
  return TAVOutputContextPtr(AContext, TAVOutputContextClose{});
}

void MarkOutputFileCreated(const TAVOutputContextPtr& AOutput) {
  auto* closer = std::get_deleter<TAVOutputContextClose>(AOutput);
  if (!closer || !AOutput->url) return;
  struct stat st {};
  if (::stat(QFile::encodeName(FromFFmpegFileName(AOutput->url)).constData(), &st) != 0) return;
  closer->State->Created = true;
  closer->State->Regular = S_ISREG(st.st_mode);
  closer->State->Device = st.st_dev;
  closer->State->Inode = st.st_ino;
}

int CreateOutputFile(const TAVOutputContextPtr& AOutput, const TInterruptToken& AInterrupt) {
  AVFormatContext* oc = AOutput.get();
  auto* closer = std::get_deleter<TAVOutputContextClose>(AOutput);
  const QString final = closer && oc->url ? ReplacedFile(FromFFmpegFileName(oc->url)) : QString();
  const QString temporary = final.isEmpty() ? QString() : MakeTemporaryFile(final);
  if (!temporary.isEmpty()) ReplaceUrl(oc, temporary);
  const int ret = ::OpenOutputFile(&oc->pb, oc->url, AInterrupt);
  if (ret < 0) {
    if (!temporary.isEmpty()) QFile::remove(temporary);
    return ret;
  }
  MarkOutputFileCreated(AOutput);
  if (!temporary.isEmpty()) {
    closer->State->Temporary = temporary;
    closer->State->Final = final;
  }
  return ret;
}

QString CommitOutputFile(const TAVOutputContextPtr& AOutput, const QString& AFileName) {
  AVFormatContext* oc = AOutput.get();
  auto* closer = std::get_deleter<TAVOutputContextClose>(AOutput);
  if (!closer || !closer->State->Created) return {};
  TOutputFileState& state = *closer->State;
  if (!(oc->oformat->flags & AVFMT_NOFILE) && oc->pb)
    if (const int ret = CloseOutputFile(&oc->pb); ret < 0) return FormatAVError(AFileName, ret);
  if (!state.Regular) return {};
  const QString written = FromFFmpegFileName(oc->url);
  struct stat st {};
  if (::stat(QFile::encodeName(written).constData(), &st) != 0 || st.st_dev != state.Device ||
      st.st_ino != state.Inode)
    return FormatAVError(AFileName, AVERROR(ENOENT));
  if (state.Temporary.isEmpty() || st.st_size == 0) return {};
  if (::rename(QFile::encodeName(state.Temporary).constData(), QFile::encodeName(state.Final).constData()) != 0)
    return FormatAVError(AFileName, AVERROR(errno));
  state.Temporary.clear();
  return {};
}

void MarkOutputFileFailed(const TAVOutputContextPtr& AOutput) {
  if (auto* closer = std::get_deleter<TAVOutputContextClose>(AOutput)) closer->State->Failed = true;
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
// run failed or wrote nothing, before the inputs go. Join entries share one
// context, which closes with the last.
void TCustomFFmpeg::CloseConversionFiles() {
  CommitOutputFiles();
  for (int i = 0; i < Fnb_output_files; ++i) {
    if (FFatalException) MarkOutputFileFailed(Foutput_files[static_cast<size_t>(i)]);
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

// Each output written under a temporary name takes its final name; one gone
// from under the run fails it. Nothing is put in place after a failure.
void TCustomFFmpeg::CommitOutputFiles() {
  const int files = FJoinMode ? std::min(Fnb_output_files, 1) : Fnb_output_files;
  for (int i = 0; i < files && !FFatalException; ++i) {
    const TAVOutputContextPtr& output = Foutput_files[static_cast<size_t>(i)];
    const QString failure = output ? CommitOutputFile(output, OutputFileName(i)) : QString();
    if (!failure.isEmpty()) SetFatal(failure);
  }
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
