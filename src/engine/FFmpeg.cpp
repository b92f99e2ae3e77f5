// The engine object: construction, option reset, clean-up, and the owners of
// its files.
#include "FFmpegPrivate.h"

#include "runtime/FFmpegLoader.h"
#include "runtime/MyUtils.h"
#include "runtime/UnicodeProtocol.h"

#include <algorithm>
#include <cstdio>
#include <utility>

// The deleter hands CloseInputFile the address of its own copy of the pointer, so the owning
// pointer is not touched by whatever the close does to it.
void TAVInputContextClose::operator()(AVFormatContext* AContext) const { CloseInputFile(&AContext); }

// A function-local static: one mutex for the whole process, made on the first call and shared by
// every engine.
TLogDeferringMutex& PostHookLock() {
  static TLogDeferringMutex lock;
  return lock;
}

// The check runs before any table is sized, so a refused limit leaves nothing half built.
TCustomFFmpeg::TCustomFFmpeg(int AMaxFiles) {
  if (AMaxFiles < 1 || AMaxFiles > MAX_FILES)
    throw FFmpegException(Format("Assertion failed: the file limit %d is outside 1..%d", AMaxFiles, MAX_FILES));
  FMaxFiles = AMaxFiles;
  // Every per-file table is sized here once and never grows. Fstream_maps holds MAX_STREAMS
  // entries per file: at the limit of 512 files that is 512 * 20 = 10240 maps.
  const size_t files = static_cast<size_t>(AMaxFiles);
  Finput_files.resize(files);
  Finput_file_names.resize(files);
  // -1 marks an input whose size was never taken.
  Finput_file_sizes.resize(files, -1);
  Finput_starts.resize(files);
  Finput_files_ts_offset.resize(files);
  Finput_files_ts_scale.resize(files);
  Foutput_files.resize(files);
  Foutput_setup.resize(files);
  Fstream_maps.resize(files * MAX_STREAMS);
  Fmeta_data_maps.resize(files);
  // Called last because it writes into the rows of Finput_files_ts_scale, which must exist by
  // then.
  ResetOptions();
}

// The order matters. The run is stopped and waited for, then the worker and terminate threads are
// joined, and only then are the contexts they used freed.
TCustomFFmpeg::~TCustomFFmpeg() {
  Stop(true);
  JoinThreads();
  CleanupConversion();
}

// Used as the deleter of Fgraphs; the free gets the address of the local copy.
void TCustomFFmpeg::FreeFilterGraph(AVFilterGraph* AGraph) {
  if (AGraph) avfilter.avfilter_graph_free(&AGraph);
}

void TCustomFFmpeg::CloseCFile(FILE* AFile) {
  if (AFile) libc.fclose(AFile);
}

void TCustomFFmpeg::Log(TLogLevel ALevel, const QString& AText) { LoggerInstance().Log(this, ALevel, AText); }

// The libraries are checked in table order, and the first one missing raises its text.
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

// Taken under PostHookLock because a converting thread may be handing a picture to the window.
// Dropping preview_last_time makes the next run's first preview go out at once.
void TCustomFFmpeg::ResetPostHookContext() {
  std::lock_guard lock(PostHookLock());
  FPostContext.Context.Reset();
  FPostContext.Previewer.reset();
  FPostContext.preview_last_time.reset();
  FPostContext.preview_cur_time = 0;
}

void TCustomFFmpeg::ResetOptions() {
  // A scale of 0 means no scaling.
  for (auto& scales : Finput_files_ts_scale) scales.fill(0);
  Fnb_input_files = Fnb_icodecs = Fnb_output_files = Fnb_stream_maps = Fnb_meta_data_maps = 0;
  Finput_codecs.clear();
  Fstreamid_map.fill(0);
  // Assigning a default-made TFFmpegSettings restores every setting field in one step. The file
  // counts and Fmetadata are not part of it: the counts are cleared on the line above, and the
  // metadata stays.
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
  // Without the converter libraries nothing is stopped, reset or allocated.
  if (!LoaderInstance().Loaded(ConverterLibraries)) return;
  Stop(true);
  JoinThreads();
  CleanupConversion();
  ResetOptions();
  {
    // These flags are read by Stop, Pause and InterruptOpening from other threads, so they change
    // under the run lock. Resetting the tokens keeps a stop from the last run from ending this
    // task's opens.
    std::lock_guard lock(FRun->Lock);
    FConverting = FTerminated = FThreadActive = false;
    FRun->Paused = false;
    FOpenStopped = FOpensRefused = false;
    FInterrupt.Reset();
    FOutputInterrupt.Reset();
  }
  FJoinMode = false;
  FBroken = false;
  FFileGuard.Clear();
  FFinished = false;
  FTotalOutputDuration = -1;
  // Allocated after ResetOptions, so the option contexts start from the reset Fsws_flags (4).
  FOptions.Alloc(Fsws_flags);
}

void TCustomFFmpeg::CleanupConversion() {
  if (!LoaderInstance().Loaded(ConverterLibraries)) return;
  FOptions.Free();
  // Whatever a run left open is closed before its contexts go.
  CloseEncoderList();
  CloseDecoderList();
  // The state, graphs and decoder contexts go only after the codec lists above closed their
  // contexts.
  FState.reset();
  Fgraphs.clear();
  FDecoderContexts.clear();
  // Files close after the codecs. The encoders' last packets are already in the muxers by then.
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
  // Outputs are put in place while their contexts still exist. The loop below then frees only the
  // first Fnb_output_files entries.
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
// in place; then they take their final names together, all or none. A
// finished run replaces what was there; a stopped one keeps an output only
// where its name was free and every stream of it wrote a packet. Nothing is
// put in place after a failure.
void TCustomFFmpeg::CommitOutputFiles() {
  FPlacedFiles.clear();
  FPlacedStamps.clear();
  // In join mode every entry is the one output, so only index 0 is checked and placed. With no
  // outputs, min gives 0.
  const int files = FJoinMode ? std::min(Fnb_output_files, 1) : Fnb_output_files;
  const bool stopped = !FFinished;
  const auto output = [this](int AIndex) -> const TAVOutputContextPtr& { return Foutput_files[static_cast<size_t>(AIndex)]; };
  // Checking stops at the first fatal failure. An entry without a context yields an empty failure
  // and is skipped.
  for (int i = 0; i < files && !FFatalException; ++i) {
    const QString failure = output(i) ? CheckOutputFile(output(i), OutputFileName(i), stopped) : QString();
    // Its last bytes, which the stop kept from their reader.
    if (!failure.isEmpty() && !(FBroken && OutputWritesToPeer(output(i)))) SetFatal(failure);
  }
  // The placing step is announced only when something may be placed and the run has not already
  // failed.
  if (files > 0 && !FFatalException && Converting()) RunEndReached(TRunEndStep::Placing);
  std::vector<TOutputToPlace> placed;
  for (int i = 0; i < files && !FFatalException; ++i)
    if (output(i) && !(stopped && !EveryStreamWrote(i))) placed.push_back({output(i), OutputFileName(i)});
  if (!placed.empty())
    if (const QString failure = PlaceOutputFiles(placed, stopped, FRunPlacedFiles.get()); !failure.isEmpty())
      SetFatal(failure);
  // A name and a stamp are recorded for every output index, even after a failure. The entry is
  // empty or none where no context is left, so indexes match the outputs.
  for (int i = 0; i < files; ++i) {
    FPlacedFiles << (output(i) ? PlacedOutputName(output(i)) : QString());
    FPlacedStamps.push_back(output(i) ? PlacedOutputStamp(output(i)) : std::nullopt);
  }
}

// False for a missing setup or one without streams. With two streams whose WrittenFrames are 5 and
// 0 it is false, so a stopped run drops that file.
bool TCustomFFmpeg::EveryStreamWrote(int AIndex) const {
  const TOutputFileSetup* setup = Foutput_setup[static_cast<size_t>(AIndex)].get();
  return setup && !setup->Streams.empty() &&
         std::all_of(setup->Streams.begin(), setup->Streams.end(),
                     [](const TOutputStreamSetup& AStream) { return AStream.WrittenFrames > 0; });
}

bool TCustomFFmpeg::CutByStop(int AFileIndex, int AResult) {
  const TAVOutputContextPtr& output = Foutput_files[static_cast<size_t>(AFileIndex)];
  TOutputFileSetup* setup = Foutput_setup[static_cast<size_t>(AFileIndex)].get();
  // A success, a run not stopped, or an output to a regular file is never cut here.
  if (AResult >= 0 || !FBroken || !setup || !output || !OutputWritesToPeer(output)) return false;
  // Only the first failure of a cut output is logged; later ones return true silently.
  if (!setup->Cut) Log(llVerbose, FormatAVError(OutputFileName(AFileIndex), AResult));
  setup->Cut = true;
  return true;
}

bool TCustomFFmpeg::OutputCut(int AFileIndex) const {
  const TOutputFileSetup* setup = Foutput_setup[static_cast<size_t>(AFileIndex)].get();
  return setup && setup->Cut;
}

void TCustomFFmpeg::KeepExistingFile(int AIndex, TOutputNamer ANamer, std::optional<TFileStamp> AOwnEarlierFile) {
  // An index outside the set-up outputs is ignored.
  if (AIndex < 0 || AIndex >= Fnb_output_files) return;
  KeepExistingFiles(Foutput_files[static_cast<size_t>(AIndex)], std::move(ANamer), AOwnEarlierFile);
}

void TCustomFFmpeg::NameOutputApart(int AIndex, TOutputNamer ANamer) {
  if (AIndex < 0 || AIndex >= Fnb_output_files) return;
  ::NameOutputApart(Foutput_files[static_cast<size_t>(AIndex)], std::move(ANamer));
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
  // New contexts go to the front, which keeps the list newest first.
  AList.push_front(AContext);
}

void TCustomFFmpeg::RemoveCodecItem(std::list<AVCodecContext*>& AList, AVCodecContext* AContext) {
  // Every entry equal to AContext is removed; one not in the list changes nothing.
  AList.remove(AContext);
}

void TCustomFFmpeg::CloseEncoderList() {
  while (!FEncoderList.empty()) {
    // Each context leaves the list before it is closed. av_freep frees the statistics text in
    // stats_in and nulls the field.
    AVCodecContext* context = FEncoderList.front();
    FEncoderList.pop_front();
    avutil.av_freep(&context->stats_in);
    // The lock is taken for each close alone, not across the whole loop.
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
  // Copied under the run lock because SetFatal writes the text from the converting thread.
  std::lock_guard lock(FRun->Lock);
  return FFatalMessage;
}

void TCustomFFmpeg::SetFatal(const QString& AMessage) {
  // A refusal by the file guard replaces AMessage. The flags are set before the text, and clearing
  // FFinished makes a failed run never count as finished.
  const QString refusal = FFileGuard.Refusal();
  const QString message = refusal.isEmpty() ? AMessage : refusal;
  Log(llQuiet, message);
  FFatalException = true;
  FFinished = false;
  std::lock_guard lock(FRun->Lock);
  FFatalMessage = message;
}
