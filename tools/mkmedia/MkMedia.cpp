/*
 * Writes a synthetic media file from a TMediaSpec. MakeMedia checks the spec and sends three
 * special layouts to their own makers; otherwise it builds a TMuxer, adds one encoder per stream
 * in a fixed order, adds programs, writes the header, and lets EncodeAll interleave the packets
 * before the trailer. It then rewrites the closed file in place for the spec's damage and edit
 * options. Errors are thrown as EMediaError by Fail and Check, and Reporting turns them into a
 * false result with text. On any throw, TMuxer::Abort closes and deletes the partial file.
 */
#include "MkMedia.h"

#include "runtime/FFmpegLoader.h"
#include "MkMediaPrivate.h"
#include "runtime/MyUtils.h"
#include "runtime/UnicodeProtocol.h"

#include <QFile>

#include <cmath>
#include <cstring>
#include <limits>

namespace mkmedia {

// Every failure path throws; only Reporting catches, so helpers never return error codes to their
// callers.
void Fail(const QString& AText) { throw EMediaError(AText); }

// av_strerror returns a negative value when it has no text for the code; the message then carries
// the bare number instead.
QString ErrorText(int ACode) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (avutil.av_strerror(ACode, text, sizeof(text)) < 0) return Format("Error number %d occurred", ACode);
  return QString::fromUtf8(text);
}

// Only negative codes count as errors, so zero and positive returns such as counts pass through.
void Check(int ACode, const QString& AText) {
  if (ACode < 0) Fail(AText + ": " + ErrorText(ACode));
}

// AError is cleared first, so a true result always leaves it empty. Exceptions that are neither
// EMediaError nor std::exception are not caught here.
bool Reporting(QString& AError, const std::function<void()>& AMake) {
  AError.clear();
  try {
    AMake();
    return true;
  } catch (const EMediaError& e) {
    AError = e.Message();
  } catch (const std::exception& e) {
    AError = QString::fromUtf8(e.what());
  }
  return false;
}

namespace {

QByteArray Utf8(const QString& AText) { return AText.toUtf8(); }

// Tags are set one by one in order; the first failure throws and leaves the earlier ones set.
void SetTags(AVDictionary** ADictionary, const TMediaTags& ATags) {
  for (const auto& [key, value] : ATags)
    Check(avutil.av_dict_set(ADictionary, Utf8(key).constData(), Utf8(value).constData(), 0),
          "Cannot set the tag '" + key + "'");
}

// The muxer for a name, or nullptr with the reason in AError.
const AVOutputFormat* FindMuxer(const std::string& AName, const QString& AFormat, QString& AError) {
  // An explicit muxer name wins; the file name's extension is used only when AFormat is empty.
  if (!AFormat.isEmpty()) {
    const AVOutputFormat* format = avformat.av_guess_format(Utf8(AFormat).constData(), nullptr, nullptr);
    if (!format) AError = "Unknown muxer '" + AFormat + "'";
    return format;
  }
  const AVOutputFormat* format = avformat.av_guess_format(nullptr, AName.c_str(), nullptr);
  if (!format) AError = "No muxer fits the name '" + FromFFmpegFileName(AName.c_str()) + "'; name one";
  return format;
}

AVCodecID DefaultCodec(const AVOutputFormat* AFormat, const std::string& AName, AVMediaType AType) {
  return avformat.av_guess_codec(AFormat, nullptr, AName.c_str(), nullptr, AType);
}

// Empty when the container has no default codec of that type or this build has no encoder for it.
QString DefaultEncoderName(const AVOutputFormat* AFormat, const std::string& AName, AVMediaType AType) {
  AVCodecID id = DefaultCodec(AFormat, AName, AType);
  const AVCodec* encoder = id != AV_CODEC_ID_NONE ? avcodec.avcodec_find_encoder(id) : nullptr;
  return encoder ? QString::fromUtf8(encoder->name) : QString();
}

void CheckSpec(const TMediaSpec& ASpec) {
  // The negated comparisons also reject NaN, which fails every comparison.
  if (!(ASpec.Duration > 0) || !std::isfinite(ASpec.Duration)) Fail(Format("Invalid duration %g", ASpec.Duration));
  // The upper bound keeps StartTime * AV_TIME_BASE near 1e15, well inside the int64_t that llround
  // returns.
  if (!(ASpec.StartTime >= 0) || ASpec.StartTime > 1e9) Fail(Format("Invalid start time %g", ASpec.StartTime));
  if (!ASpec.Video && ASpec.Audio.empty() && ASpec.Subtitles.empty() && ASpec.MoreVideo.empty())
    Fail("No stream to write");
}

// Must run after every encoder has added its stream, since indexes are checked against nb_streams,
// and before Open writes the header.
void AddPrograms(TMuxer& AMuxer, const TMediaSpec& ASpec) {
  AVFormatContext* context = AMuxer.Context();
  for (const TProgramSpec& spec : ASpec.Programs) {
    if (spec.Id <= 0) Fail(Format("Invalid program id %d", spec.Id));
    AVProgram* program = avformat.av_new_program(context, spec.Id);
    if (!program) Fail("Not enough memory");
    for (int index : spec.Streams) {
      if (index < 0 || index >= static_cast<int>(context->nb_streams))
        Fail(Format("Program %d names stream %d of %u", spec.Id, index, context->nb_streams));
      avformat.av_program_add_stream_index(context, spec.Id, static_cast<unsigned>(index));
    }
    TMediaTags tags;
    if (!spec.ServiceName.isEmpty()) tags.emplace_back("service_name", spec.ServiceName);
    if (!spec.ProviderName.isEmpty()) tags.emplace_back("service_provider", spec.ProviderName);
    SetTags(&program->metadata, tags);
  }
}

// Leaves time stamps on only some video packets of the written file.
void ThinTimestamps(const QString& AFileName, int AKeepEvery) {
  QFile file(AFileName);
  if (!file.open(QIODevice::ReadWrite)) Fail("Cannot read '" + AFileName + "'");
  // The whole file is read into memory. ThinVideoTimestamps keeps the length, so writing from
  // offset 0 covers the file without truncating it.
  QByteArray bytes = file.readAll();
  // Thinning nothing is an error, so asking for it on a file without stamped video packets fails.
  if (ThinVideoTimestamps(bytes, AKeepEvery) == 0) Fail("No video time stamps to leave out in '" + AFileName + "'");
  if (!file.seek(0) || file.write(bytes) != bytes.size()) Fail("Cannot write to '" + AFileName + "'");
}

// Where the file of that name is to end: halfway through the first video
// packet that ends past AShare of its ASize bytes; -1: there is none.
int64_t CutPosition(const QString& AFileName, int64_t ASize, double AShare) {
  // Example: ASize 1000 and AShare 0.5 give past 500. A video packet at 480 of 40 bytes ends at
  // 520, past 500, so cut = 480 + 20 = 500.
  const auto past = static_cast<int64_t>(static_cast<double>(ASize) * AShare);
  int64_t cut = -1;
  ReadPackets(AFileName, nullptr, [&](const AVStream* AStream, const AVPacket* APacket) {
    const int64_t at = APacket->pos, size = APacket->size;
    // Packets with no known position, or of 1 byte or less (half of which would be nothing), are
    // skipped. Returning false stops the read at the first match.
    if (AStream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || at < 0 || size <= 1 || at + size <= past) return true;
    cut = at + size / 2;
    return false;
  });
  return cut;
}

// Cuts the written file halfway through a picture (see TMediaSpec::CutInsidePicture).
void CutInsidePicture(const QString& AFileName, double AShare) {
  // Rejects 1 and above, and NaN. MakeMedia calls this only for shares above 0.
  if (!(AShare < 1)) Fail(Format("Invalid share %g of the file to keep", AShare));
  QFile file(AFileName);
  const int64_t at = CutPosition(AFileName, file.size(), AShare);
  if (at < 0) Fail("No picture to cut past " + QString::number(AShare) + " of '" + AFileName + "'");
  if (!file.resize(at)) Fail("Cannot cut '" + AFileName + "'");
}

// Our edit lists are written into the boxes of the MP4 family's muxers.
void CheckEditable(const TMuxer& AMuxer) {
  // Matched against the muxer's short name.
  static const char* const Muxers[] = {"mp4", "mov", "ipod", "3gp", "3g2", "psp", "f4v"};
  for (const char* name : Muxers)
    if (std::strcmp(AMuxer.MuxerName(), name) == 0) return;
  Fail(Format("The muxer '%s' takes no edit list of ours; write an MP4 or MOV", AMuxer.MuxerName()));
}

}  // namespace

void ReadPackets(const QString& AFileName, const AVInputFormat* AFormat,
                 const std::function<bool(const AVStream*, const AVPacket*)>& AVisit) {
  TInterruptToken token;
  AVFormatContext* raw = nullptr;
  Check(OpenInputFile(&raw, ToFFmpegFileName(AFileName).c_str(), AFormat, nullptr, token),
        "Cannot read '" + AFileName + "'");
  // The guard closes the input on every exit, including an exception thrown from AVisit.
  struct TClose {
    AVFormatContext* Context;
    ~TClose() { CloseInputFile(&Context); }
  } close{raw};
  TAVPacketPtr packet(avcodec.av_packet_alloc());
  if (!packet) Fail("Not enough memory");
  // End of file and read errors both just end the loop. Each packet is unreferenced before the
  // next read reuses it.
  while (avformat.av_read_frame(raw, packet.get()) >= 0) {
    const bool more = AVisit(raw->streams[packet->stream_index], packet.get());
    avcodec.av_packet_unref(packet.get());
    if (!more) break;
  }
}

// Pushes the unit that comes first in time, stream after stream, until every
// stream is done; the muxer interleaves what comes out.
void EncodeAll(const std::vector<std::unique_ptr<TStreamEncoder>>& AEncoders) {
  for (;;) {
    TStreamEncoder* next = nullptr;
    double time = std::numeric_limits<double>::infinity();
    for (const auto& encoder : AEncoders) {
      // Strict < makes ties go to the encoder listed first, i.e. the lower stream index. An
      // encoder reporting infinity is finished, and when all are, next stays null.
      if (encoder->NextTime() < time) {
        time = encoder->NextTime();
        next = encoder.get();
      }
    }
    if (!next) break;
    next->PushNext();
  }
  // The flushes run after all pushes, in stream order.
  for (const auto& encoder : AEncoders) encoder->Drain();
}


// TMuxer

TMuxer::TMuxer(const QString& AFileName, const TMediaSpec& ASpec)
    : FFileName(AFileName), FName(ToFFmpegFileName(AFileName)), FBitExact(ASpec.BitExact) {
  QString error;
  const AVOutputFormat* format = FindMuxer(FName, ASpec.Format, error);
  if (!format) Fail(error);
  AVFormatContext* context = nullptr;
  Check(avformat.avformat_alloc_output_context2(&context, format, nullptr, FName.c_str()),
        "Cannot make a " + QString::fromUtf8(format->name) + " muxer");
  // Ownership is taken at once, so the context is freed if a later step throws.
  FContext.reset(context);
  FInterrupt.AttachTo(context);
  if (FBitExact) context->flags |= AVFMT_FLAG_BITEXACT;
  // Seconds to AV_TIME_BASE units: 1.5 s gives 1,500,000.
  context->output_ts_offset = std::llround(ASpec.StartTime * AV_TIME_BASE);
  for (const TSubtitleSpec& subtitle : ASpec.Subtitles)
    for (const TSubtitleCue& cue : subtitle.Cues)
      if (cue.Start < 0 && !subtitle.NoCues) context->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
  SetTags(&context->metadata, ASpec.Tags);
  // Only stored here; Open passes them to the header.
  FOptions = ASpec.MuxerOptions;
}

// Only closes the output; deleting the file is Abort's job.
TMuxer::~TMuxer() { CloseFile(); }

AVCodecID TMuxer::DefaultCodec(AVMediaType AType) const {
  return mkmedia::DefaultCodec(FContext->oformat, FName, AType);
}

// Muxers flagged AVFMT_NOFILE open their files themselves, so no pb is opened or closed for them.
bool TMuxer::OwnsFile() const { return !(FContext->oformat->flags & AVFMT_NOFILE); }

void TMuxer::Open() {
  AVFormatContext* context = FContext.get();
  if (OwnsFile()) {
    int ret = OpenOutputFile(&context->pb, FName.c_str(), FInterrupt);
    if (ret < 0) Fail("Cannot create '" + FFileName + "': " + ErrorText(ret));
  } else if (HasUnicodePrefix(FName.c_str())) {
    // The muxer opens its files by name; ours must serve the unicode names.
    InstallUnicodeIOHooks(context);
  }
  // Set before the header, so an Abort after a failed header still removes whatever was created.
  FWriting = true;
  AVDictionary* options = nullptr;
  const auto freeOptions = [&] { avutil.av_dict_free(&options); };
  try {
    SetTags(&options, FOptions);
  } catch (...) {
    freeOptions();
    throw;
  }
  // avformat_write_header takes the options it knows out of the dictionary, so whatever is left
  // was not recognised; only the first leftover is named.
  const int ret = avformat.avformat_write_header(context, &options);
  const AVDictionaryEntry* left = avutil.av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  const QString unknown = left ? QString::fromUtf8(left->key) : QString();
  // Freed before Check can throw, so the dictionary is released on both paths.
  freeOptions();
  Check(ret, "Cannot write the header of '" + FFileName + "'");
  if (!unknown.isEmpty()) Fail("The muxer has no option '" + unknown + "'");
}

void TMuxer::Write(AVPacket* APacket, AVRational ATimeBase, const AVStream* AStream) {
  // The stream's time base may differ from the encoder's, since the muxer can choose its own
  // during the header.
  avcodec.av_packet_rescale_ts(APacket, ATimeBase, AStream->time_base);
  APacket->stream_index = AStream->index;
  Check(avformat.av_interleaved_write_frame(FContext.get(), APacket), "Cannot write to '" + FFileName + "'");
}

void TMuxer::Finish() {
  Check(avformat.av_write_trailer(FContext.get()), "Cannot write the trailer of '" + FFileName + "'");
  // Buffered bytes are flushed on close, so a close error is reported as a write error.
  if (OwnsFile() && FContext->pb) Check(CloseOutputFile(&FContext->pb), "Cannot write to '" + FFileName + "'");
}

void TMuxer::Abort() {
  CloseFile();
  // Converts the library's name back so the same file is removed.
  if (FWriting) QFile::remove(FromFFmpegFileName(FName.c_str()));  // also for a "unicode:utf8:" name given as such
  FWriting = false;
}

void TMuxer::CloseFile() {
  // Skipped when pb is null, e.g. for a context whose file was never opened.
  if (FContext && OwnsFile() && FContext->pb) CloseOutputFile(&FContext->pb);
}

}  // namespace mkmedia

using namespace mkmedia;

bool MakeMedia(const QString& AFileName, const TMediaSpec& ASpec, QString& AError) {
  return Reporting(AError, [&] {
    CheckSpec(ASpec);
    // These three layouts return early and never build a TMuxer.
    if (IsVobSubPair(AFileName, ASpec.Format)) return MakeVobSubPair(AFileName, ASpec);
    if (ASpec.AuthoredStamps) return MakeAuthoredProgramStream(AFileName, ASpec);
    if (ASpec.FirstSoundFrameBitRate > 0) return MakeVariableRateAviSound(AFileName, ASpec);
    TMuxer muxer(AFileName, ASpec);
    // Checked before any stream is added, so an unsuitable muxer fails early.
    if (!ASpec.VideoEdits.empty()) CheckEditable(muxer);
    try {
      std::vector<std::unique_ptr<TStreamEncoder>> encoders;
      if (ASpec.Video) encoders.push_back(NewVideoEncoder(muxer, *ASpec.Video, ASpec.Duration));
      for (const TAudioSpec& audio : ASpec.Audio) encoders.push_back(NewAudioEncoder(muxer, audio, ASpec.Duration));
      for (const TSubtitleSpec& subtitle : ASpec.Subtitles)
        encoders.push_back(NewSubtitleEncoder(muxer, subtitle, ASpec.Duration, ASpec.Video ? ASpec.Video->Width : 720,
                                              ASpec.Video ? ASpec.Video->Height : 576));
      for (const TVideoSpec& video : ASpec.MoreVideo) encoders.push_back(NewVideoEncoder(muxer, video, ASpec.Duration));
      AddPrograms(muxer, ASpec);
      muxer.Open();
      EncodeAll(encoders);
      muxer.Finish();
      // These passes rewrite the closed file in a fixed order; a throw from any of them also
      // reaches Abort, which deletes the finished file.
      if (ASpec.VideoTimestampsEvery > 1) ThinTimestamps(AFileName, ASpec.VideoTimestampsEvery);
      if (ASpec.SoundFramesPerChunk > 1) GroupAviSoundChunks(AFileName, ASpec.SoundFramesPerChunk);
      if (!ASpec.VideoEdits.empty()) WriteVideoEditList(AFileName, ASpec.VideoEdits);
      if (ASpec.CutInsidePicture > 0) CutInsidePicture(AFileName, ASpec.CutInsidePicture);
      RenameTrackCodecs(AFileName, ASpec);
    } catch (...) {
      muxer.Abort();
      throw;
    }
  });
}

bool HasEncoder(const QString& AName) {
  // An empty name is rejected without a lookup.
  return !AName.isEmpty() && avcodec.avcodec_find_encoder_by_name(AName.toUtf8().constData()) != nullptr;
}

bool GuessContainer(const QString& AFileName, const QString& AFormat, TContainerDefaults& ADefaults,
                    QString& AError) {
  if (IsVobSubPair(AFileName, AFormat)) {
    // The designated initialiser resets Video and Audio to empty, since the pair has no such
    // streams.
    ADefaults = {.Muxer = QLatin1String(VobSubFormat), .Subtitle = QStringLiteral("dvdsub")};
    return true;
  }
  const std::string name = ToFFmpegFileName(AFileName);
  // On failure FindMuxer has already filled AError.
  const AVOutputFormat* format = FindMuxer(name, AFormat, AError);
  if (!format) return false;
  ADefaults.Muxer = QString::fromUtf8(format->name);
  ADefaults.Video = DefaultEncoderName(format, name, AVMEDIA_TYPE_VIDEO);
  ADefaults.Audio = DefaultEncoderName(format, name, AVMEDIA_TYPE_AUDIO);
  ADefaults.Subtitle = DefaultEncoderName(format, name, AVMEDIA_TYPE_SUBTITLE);
  return true;
}
