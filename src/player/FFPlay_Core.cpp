// The playback core: packet queues, the read thread, opening and closing a
// stream's decoder, stream switching, and the SDL event loop of the play thread.
#include "FFPlayPrivate.h"

#include "runtime/FFUtils.h"
#include "runtime/InterruptToken.h"
#include "runtime/MyUtils.h"
#include "runtime/UnicodeProtocol.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>

using namespace ffplay;

namespace {

void SleepMs(int AMilliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds)); }

// The 2010 levels of error recognition as today's flags.
int ErrorRecognitionFlags(int ALevel) {
  switch (ALevel) {
    case 0: return 0;
    case 1: return AV_EF_CAREFUL;
    case 2: return AV_EF_CAREFUL | AV_EF_COMPLIANT;
    default: return AV_EF_CAREFUL | AV_EF_COMPLIANT | AV_EF_AGGRESSIVE;
  }
}

bool IsAttachedPicture(const AVStream* AStream) { return AStream->disposition & AV_DISPOSITION_ATTACHED_PIC; }

}  // namespace

int64_t ffplay::RoundEven(double AValue) { return static_cast<int64_t>(std::nearbyint(AValue)); }

int ffplay::DeviceBufferSamples(int ARate) {
  int samples = AudioBufferSamples;
  while (samples > 32 && samples * 20 > ARate) samples /= 2;
  return samples;
}

// ---------------------------------------------------------------------------
// TWakeSignal

void TWakeSignal::Wake() {
  // Taking the lock orders the change before a sleeper's next check: one that
  // has checked and not yet slept still holds the lock.
  {
    std::lock_guard lock(FLock);
    ++FWakes;
    FSleepers = 0;  // every one of them wakes
  }
  FCond.notify_all();
}

int TWakeSignal::Sleepers() const {
  std::lock_guard lock(FLock);
  return FSleepers;
}

// ---------------------------------------------------------------------------
// TPacketQueue

int TPacketQueue::NodeBytes(const TNode& ANode) {
  return (ANode.Packet ? ANode.Packet->size : 0) + static_cast<int>(sizeof(TNode) + sizeof(AVPacket));
}

void TPacketQueue::Init() {
  std::lock_guard lock(FLock);
  FNodes.clear();
  FSize = 0;
  FAbort = false;
}

void TPacketQueue::Flush() {
  std::lock_guard lock(FLock);
  FNodes.clear();
  FSize = 0;
}

int TPacketQueue::Push(TNode ANode) {
  std::lock_guard lock(FLock);
  FSize += NodeBytes(ANode);
  FNodes.push_back(std::move(ANode));
  FWaiting = false;
  FCond.notify_one();
  return 0;
}

int TPacketQueue::Put(AVPacket* APacket) {
  TAVPacketPtr packet(avcodec.av_packet_alloc());
  if (!packet) return -1;
  avcodec.av_packet_move_ref(packet.get(), APacket);
  return Push({std::move(packet), false});
}

int TPacketQueue::PutFlush(int64_t ATarget) {
  TAVPacketPtr packet;
  if (ATarget != AV_NOPTS_VALUE) {
    packet.reset(avcodec.av_packet_alloc());  // without memory for it, a flush without a target
    if (packet) packet->pts = ATarget;
  }
  return Push({std::move(packet), true});
}

int TPacketQueue::PutEmpty(int AStreamIndex) {
  TAVPacketPtr packet(avcodec.av_packet_alloc());
  if (!packet) return -1;
  packet->stream_index = AStreamIndex;
  return Push({std::move(packet), false});
}

void TPacketQueue::Abort() {
  {
    std::lock_guard lock(FLock);
    FAbort = true;
    FWaiting = false;
    FCond.notify_all();
  }
  FWake.Wake();
}

int TPacketQueue::Get(TAVPacketPtr& APacket, bool& AFlush, bool ABlock) {
  {
    std::unique_lock lock(FLock);
    for (;;) {
      if (FAbort) return -1;
      if (!FNodes.empty()) break;
      if (!ABlock) return 0;
      FWaiting = true;
      FCond.wait(lock);
      FWaiting = false;
      FWake.CountPass();
    }
    TNode node = std::move(FNodes.front());
    FNodes.pop_front();
    FSize -= NodeBytes(node);
    APacket = std::move(node.Packet);
    AFlush = node.Flush;
  }
  FWake.Wake();  // there is room: the read thread may be waiting for it
  return 1;
}

bool TPacketQueue::Waiting() const {
  std::lock_guard lock(FLock);
  return FWaiting;
}

int TPacketQueue::Size() const {
  std::lock_guard lock(FLock);
  return FSize;
}

int TPacketQueue::Count() const {
  std::lock_guard lock(FLock);
  return static_cast<int>(FNodes.size());
}

// ---------------------------------------------------------------------------
// TVideoState

TVideoState::TVideoState(TCustomPlayer* AOwner) : Owner(AOwner), sample_array(SampleArraySize) {}

TVideoState::~TVideoState() {
  abort_request = 1;
  AbortAll();
  for (std::thread* t : {&parse_tid, &refresh_tid, &video_tid, &subtitle_tid})
    if (t->joinable()) t->join();
  for (TSubPicture& sp : subpq) FreeSubPicture(sp);
  avutil.av_channel_layout_uninit(&swr_src_layout);
  if (ic) CloseInputFile(&ic);
}

void TVideoState::LogError(const QString& AText) const { LoggerInstance().Log(Owner, llError, AText); }

void TVideoState::StartThread(std::thread& AThread, const char* AName, void (TVideoState::*AProc)()) {
  AThread = std::thread([this, AName, AProc] {
    SetThreadName(AName);
    (this->*AProc)();
    sdl.SDL_TLSCleanup();  // SDL keeps its error text per thread
  });
}

void TVideoState::AbortAll() {
  abort_request = 1;
  interrupt.Raise();
  audioq.Abort();
  videoq.Abort();
  subtitleq.Abort();
  {
    std::lock_guard lock(pictq_mutex);
    pictq_cond.notify_all();
  }
  {
    std::lock_guard lock(subpq_mutex);
    subpq_cond.notify_all();
  }
  wake.Wake();
}

// ---------------------------------------------------------------------------
// Opening: the caller's side

bool TCustomPlayer::OpenMedia(const QString& AFileName, bool APaused) {
  Q_ASSERT(!Playback() && !FVideoStateOwner);
  auto state = std::make_unique<TVideoState>(this);
  TVideoState* is = state.get();
  is->filename = AFileName;
  is->iformat = FForcedFormat;
  is->video_filters = FVideoFilters.toStdString();
  is->av_sync_type = Fav_sync_type;
  if (APaused) {
    is->paused = 1;
    is->open_paused = 1;
    FStep = false;
  }
  try {
    is->StartThread(is->parse_tid, "player-read", &TVideoState::ReadThreadProc);
  } catch (const std::system_error&) {
    ReportError(QStringLiteral("SDL_CreateThread() failed."), true);
    return false;
  }
  WaitPumping([is] { return is->Opened != 0; });
  if (is->Opened > 0) {
    FVideoStateOwner = std::move(state);
    FVideoState = is;
    if (!is->HasVideo() && !FDisableDisplay) is->show_audio = FShowAudio.load();
    try {
      is->StartThread(is->refresh_tid, "player-refresh", &TVideoState::RefreshThreadProc);
    } catch (const std::system_error&) {
      ReportError(QStringLiteral("SDL_CreateThread() failed."), true);
      FVideoState = nullptr;
      FVideoStateOwner.reset();
      ResetFileState();
      return false;
    }
    return true;
  }
  // The reason is in LastErrMsg already.
  WaitPumping([is] { return is->Opened == -2; });
  state.reset();
  ResetFileState();
  return false;
}

// ---------------------------------------------------------------------------
// The read thread

void TVideoState::ReadThreadProc() {
  const bool ok = OpenInput();
  if (ok) {
    Opened = 1;
    ReadLoop();
    // A read error may end the loop early: the playback stays open, showing
    // what was decoded, until it is closed.
    while (!abort_request) {
      ServeStreamSwitch();
      wake.SleepUntil([this] { return abort_request || switch_pending; });
    }
  } else {
    Opened = -1;
  }
  // The input stays open until the caller frees the state: the player's
  // probe may be reading its description until then.
  if (audio_stream >= 0) CloseStreamDecoder(audio_stream);
  if (video_stream >= 0) CloseStreamDecoder(video_stream);
  if (subtitle_stream >= 0) CloseStreamDecoder(subtitle_stream);
  switch_done.Set();
  if (!ok) {
    Owner->RequestQuit();
    Opened = -2;
  }
}

// Starts the playback at the user's start time (from the file's own start).
void TVideoState::SeekToStartTime() {
  int64_t position = StartTime;
  const int64_t start = Owner->Fstart_time;
  if (start != AV_NOPTS_VALUE) {
    position = start + (ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0);
    if (avformat.avformat_seek_file(ic, -1, INT64_MIN, position, INT64_MAX, 0) < 0)
      LogError(Format("%s: could not seek to position %0.3f", filename.toUtf8().constData(),
                      static_cast<double>(position) / 1000000.0));
    else
      start_target = position;  // the decoders' first flush takes it
  }
  ResetExternalClock(static_cast<double>(position) / 1000000.0);
}

// Opens a decoder for the chosen sound, picture and subtitle streams; without
// a picture the sound's spectrum is shown.
void TVideoState::OpenChosenStreams() {
  int chosen[AVMEDIA_TYPE_NB];
  ChooseStreams(chosen);
  if (chosen[AVMEDIA_TYPE_AUDIO] >= 0) OpenStreamDecoder(chosen[AVMEDIA_TYPE_AUDIO]);
  int result = -1;
  if (chosen[AVMEDIA_TYPE_VIDEO] >= 0) result = OpenStreamDecoder(chosen[AVMEDIA_TYPE_VIDEO]);
  if (result < 0 && !Owner->FDisableDisplay) show_audio = saRDFT;
  if (chosen[AVMEDIA_TYPE_SUBTITLE] >= 0) OpenStreamDecoder(chosen[AVMEDIA_TYPE_SUBTITLE]);
}

bool TVideoState::OpenInput() {
  TCustomPlayer* player = Owner;
  const QByteArray name = filename.toUtf8();

  AVFormatContext* context = avformat.avformat_alloc_context();
  if (!context) {
    player->SetLastErrMsg(FormatAVError(filename, AVERROR(ENOMEM)));
    return false;
  }
  // The frame size of raw inputs.
  AVDictionary* options = nullptr;
  if (player->FFrameWidth > 0 && player->FFrameHeight > 0)
    avutil.av_dict_set(&options, "video_size",
                       FormatStd("%dx%d", player->FFrameWidth, player->FFrameHeight).c_str(), 0);
  // On failure the library has freed the context.
  // A blocking open or read returns once the playback is closing (the token).
  int err = OpenInputFile(&context, ToFFmpegFileName(filename).c_str(), iformat, &options, interrupt);
  avutil.av_dict_free(&options);
  if (err < 0) {
    player->SetLastErrMsg(FormatAVError(filename, err));
    return false;
  }
  ic = context;
  if (player->Fgenpts) ic->flags |= AVFMT_FLAG_GENPTS;
  if (FindStreamInfo(ic) < 0) {
    player->SetLastErrMsg(Format("%s: could not find codec parameters", name.constData()));
    return false;
  }
  if (ic->pb) ic->pb->eof_reached = 0;
  if (player->Fseek_by_bytes < 0) player->Fseek_by_bytes = (ic->iformat->flags & AVFMT_TS_DISCONT) ? 1 : 0;

  IsImage2 = std::strcmp(ic->iformat->name, "image2") == 0;
  const AVClass* formatClass = ic->iformat->priv_class;
  IsDevice = formatClass && AV_IS_INPUT_DEVICE(formatClass->category);
  if (ic->start_time != AV_NOPTS_VALUE) StartTime = ic->start_time;
  Duration = ic->duration != AV_NOPTS_VALUE ? ic->duration : -1;

  SeekToStartTime();
  OpenChosenStreams();
  if (!HasVideo() && !HasAudio()) {
    player->SetLastErrMsg(Format("%s: could not open codecs, no stream to play.", name.constData()));
    return false;
  }
  if (sound_left_out) TimesOfThePicture();
  return true;
}

// A sound header that claims a few hertz makes the sound's times hours long,
// and with them the file's: its start and length are the picture's then.
void TVideoState::TimesOfThePicture() {
  const AVStream* st = video_st;
  if (!st || st->start_time == AV_NOPTS_VALUE) return;
  StartTime = avutil.av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q);
  Duration = st->duration != AV_NOPTS_VALUE ? avutil.av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q) : -1;
  if (Owner->Fstart_time == AV_NOPTS_VALUE) ResetExternalClock(static_cast<double>(StartTime) / 1000000.0);
}

void TVideoState::ChooseStreams(int AChosen[AVMEDIA_TYPE_NB]) {
  TCustomPlayer* player = Owner;
  for (int t = 0; t < AVMEDIA_TYPE_NB; ++t) AChosen[t] = -1;
  const int wanted[AVMEDIA_TYPE_NB] = {player->wanted_video_stream(), player->wanted_audio_stream(), -1,
                                       player->wanted_subtitle_stream(), -1};
  // A wanted index counts among the streams of its type; without one the
  // library's best stream plays.
  int count[AVMEDIA_TYPE_NB] = {};
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const int t = ic->streams[i]->codecpar->codec_type;
    if (t < 0 || t >= AVMEDIA_TYPE_NB) continue;
    if (wanted[t] >= 0 && wanted[t] == count[t]) AChosen[t] = static_cast<int>(i);
    ++count[t];
  }
  auto best = [this](AVMediaType AType, int ARelated) {
    const int index = avformat.av_find_best_stream(ic, AType, -1, ARelated, nullptr, 0);
    return index < 0 ? -1 : index;
  };
  if (wanted[AVMEDIA_TYPE_VIDEO] < 0) AChosen[AVMEDIA_TYPE_VIDEO] = best(AVMEDIA_TYPE_VIDEO, -1);
  // Cover art is never the played video.
  const int video = AChosen[AVMEDIA_TYPE_VIDEO];
  if (video >= 0 && IsAttachedPicture(ic->streams[video])) AChosen[AVMEDIA_TYPE_VIDEO] = -1;
  if (wanted[AVMEDIA_TYPE_AUDIO] < 0) AChosen[AVMEDIA_TYPE_AUDIO] = best(AVMEDIA_TYPE_AUDIO, AChosen[AVMEDIA_TYPE_VIDEO]);
  if (wanted[AVMEDIA_TYPE_SUBTITLE] < 0)
    AChosen[AVMEDIA_TYPE_SUBTITLE] =
        best(AVMEDIA_TYPE_SUBTITLE,
             AChosen[AVMEDIA_TYPE_AUDIO] >= 0 ? AChosen[AVMEDIA_TYPE_AUDIO] : AChosen[AVMEDIA_TYPE_VIDEO]);
  if (player->FDisableVideo) AChosen[AVMEDIA_TYPE_VIDEO] = AChosen[AVMEDIA_TYPE_SUBTITLE] = -1;
  if (player->FDisableAudio) AChosen[AVMEDIA_TYPE_AUDIO] = -1;
  for (unsigned i = 0; i < ic->nb_streams; ++i) ic->streams[i]->discard = AVDISCARD_ALL;
}

bool TVideoState::QueuesFull() const {
  if (audioq.Size() + videoq.Size() + subtitleq.Size() > MaxQueueBytes) return true;
  return !((audioq.Size() <= MinAudioQueueBytes && HasAudio()) || (videoq.Count() <= MinQueuedPackets && HasVideo()) ||
           (subtitleq.Count() <= MinQueuedPackets && HasSubtitle()));
}

bool TVideoState::QueuesEmpty() const { return audioq.Size() + videoq.Size() + subtitleq.Size() == 0; }

bool TVideoState::ReadAsked(const TReadState& ARead) const {
  return abort_request || seek_req || switch_pending || paused != ARead.last_paused;
}

void TVideoState::ReadLoop() {
  TAVPacketPtr packet(avcodec.av_packet_alloc());
  if (!packet) return;
  TReadState read;
  while (!abort_request) {
    wake.CountPass();
    ServeStreamSwitch();
    FollowPause(read);
    if (seek_req) {
      DoSeek();
      read.eof = read.end_sent = false;
      if (ic->pb) ic->pb->eof_reached = 0;  // until a read finds the end again
    }
    if (QueuesFull()) {
      // Until a decoder takes a packet, or a command comes.
      wake.SleepUntil([&] { return ReadAsked(read) || !QueuesFull(); });
      continue;
    }
    if (read.eof || (ic->pb && avformat.avio_feof(ic->pb))) {
      WaitAtEnd(read);
      continue;
    }
    Reading = 1;
    const int err = avformat.av_read_frame(ic, packet.get());
    Reading = 0;
    if (abort_request) break;
    if (err < 0) {
      if (!HandleReadError(err, read)) break;
      continue;
    }
    QueuePacket(packet.get());
  }
}

void TVideoState::FollowPause(TReadState& ARead) {
  if (paused == ARead.last_paused) return;
  ARead.last_paused = paused;
  read_pause_return = ARead.last_paused ? avformat.av_read_pause(ic) : avformat.av_read_play(ic);
}

void TVideoState::WaitAtEnd(TReadState& ARead) {
  // One empty packet: the video thread drains its decoder, gives out the last
  // pictures, then releases the waiters of a picture.
  if (!ARead.end_sent) {
    if (HasVideo()) videoq.PutEmpty(video_stream);
    ARead.end_sent = true;
  }
  if (!ReachEOF && QueuesEmpty()) {
    ReachEOF = 1;
    wake.Wake();  // the refresh reports the end
  }
  wake.SleepUntil([&] { return ReadAsked(ARead) || (!ReachEOF && QueuesEmpty()); });
}

bool TVideoState::HandleReadError(int AError, TReadState& ARead) {
  TCustomPlayer* player = Owner;
  if (AError == AVERROR(EAGAIN)) {
    SleepMs(10);
    return true;
  }
  if (HasVideo() && AError != AVERROR_EOF) player->FPictEvent.Set();  // no picture may come
  if (!IsImage2 && !ErrorEOF) {
    ErrorEOF = 1;
    const QByteArray name = filename.toUtf8();
    if (AError == AVERROR_EOF) LoggerInstance().Log(player, llInfo, "reach end of file: %s", name.constData());
    else LogError(Format("error #%d while reading file: %s", AError, name.constData()));
  }
  if (AError == AVERROR_EOF) ARead.eof = true;
  if (ic->pb && ic->pb->error) return false;
  if (!ARead.eof) SleepMs(100);  // a damaged part: the next read may pass it
  return true;
}

void TVideoState::QueuePacket(AVPacket* APacket) {
  last_read_pos = APacket->pos;
  if (APacket->stream_index == audio_stream) audioq.Put(APacket);
  else if (APacket->stream_index == video_stream) videoq.Put(APacket);
  else if (APacket->stream_index == subtitle_stream) subtitleq.Put(APacket);
  avcodec.av_packet_unref(APacket);
}

void TVideoState::DoSeek() {
  TCustomPlayer* player = Owner;
  const int64_t target = seek_pos, relative = seek_rel;
  const int flags = seek_flags;
  const int64_t low = relative > 0 ? target - relative + 2 : INT64_MIN;
  const int64_t high = relative < 0 ? target - relative - 2 : INT64_MAX;
  int ret = avformat.avformat_seek_file(ic, -1, low, target, high, flags);
  if (ret < 0) ret = avformat.av_seek_frame(ic, -1, target, flags);
  if (ret < 0) ret = avformat.av_seek_frame(ic, -1, target, flags ^ AVSEEK_FLAG_BACKWARD);
  if (ret < 0) {
    LogError(Format("%s: error while seeking", filename.toUtf8().constData()));
    if (HasVideo()) player->FPictEvent.Set();
  } else {
    FlushForSeek(flags & (AVSEEK_FLAG_BYTE | AVSEEK_FLAG_FRAME) ? AV_NOPTS_VALUE : target);
  }
  ErrorEOF = 0;
  ReachEOF = 0;
  EventEOF = 0;
  {
    std::lock_guard lock(pictq_mutex);
    seek_req = 0;
    seek_done = 1;
  }
  // A seek that failed where the decoder has given out its last picture
  // brings no picture of its own.
  if (ret < 0 && video_at_end) EndSeekWithoutPicture();
  player->FSeekEvent.Set();
  if (!HasVideo()) player->FSeeking = false;
  SyncAudioDevice();  // no longer at the end
  wake.Wake();
}

void TVideoState::FlushForSeek(int64_t ATarget) {
  // Each decoder takes the target with its flush.
  if (HasAudio()) {
    audio_flush_pending = true;  // first: a packet taken before the flush is an old one
    audioq.Flush();
    audioq.PutFlush(ATarget);
  }
  if (HasSubtitle()) {
    subtitleq.Flush();
    subtitleq.PutFlush();
  }
  if (HasVideo()) {
    videoq.Flush();
    {
      std::lock_guard lock(pictq_mutex);
      seek_flushed = 0;  // after the queue's flush: an older flush taken meanwhile sets it
      Owner->FPictEvent.Reset();  // a picture queued before is judged under this lock
    }
    videoq.PutFlush(ATarget);
  }
  if (ATarget != AV_NOPTS_VALUE) {
    const double target = static_cast<double>(ATarget) / 1000000.0;
    ResetExternalClock(target);
    // Without video the sound's clock is the position: it is at the target
    // now, not where the old sound was.
    if (!HasVideo()) audio_clock = target;
  }
}

// ---------------------------------------------------------------------------
// One stream's decoder

int TVideoState::OpenStreamDecoder(int AIndex) {
  if (AIndex < 0 || AIndex >= static_cast<int>(ic->nb_streams)) return -1;
  AVStream* st = ic->streams[AIndex];
  TAVCodecContextPtr dec = OpenDecoder(st);
  if (!dec) return -1;
  if (dec->codec_type == AVMEDIA_TYPE_AUDIO) {
    if (!PlayableSoundRate(AIndex, dec.get())) {
      std::lock_guard lock(CodecOpenLock());
      dec.reset();
      return -1;
    }
    if (!OpenAudioDevice(dec)) return -1;
  }
  st->discard = AVDISCARD_DEFAULT;
  switch (dec->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      AttachAudio(AIndex, st, std::move(dec));
      return 0;
    case AVMEDIA_TYPE_VIDEO:
      return AttachVideo(AIndex, st, std::move(dec));
    case AVMEDIA_TYPE_SUBTITLE:
      return AttachSubtitle(AIndex, st, std::move(dec));
    default:
      return 0;
  }
}

TAVCodecContextPtr TVideoState::OpenDecoder(const AVStream* AStream) {
  const TCustomPlayer* player = Owner;
  const AVCodec* codec = avcodec.avcodec_find_decoder(AStream->codecpar->codec_id);
  TAVCodecContextPtr dec(avcodec.avcodec_alloc_context3(codec));
  if (!dec || avcodec.avcodec_parameters_to_context(dec.get(), AStream->codecpar) < 0) {
    LogError(QStringLiteral("avcodec_open() failed."));
    return nullptr;
  }
  dec->pkt_timebase = AStream->time_base;
  dec->debug = player->Fdebug;
  dec->workaround_bugs = player->Fworkaround_bugs;
  if (codec) dec->lowres = std::min<int>(player->Flowres, codec->max_lowres);
  dec->idct_algo = player->Fidct_algo;
  if (player->Ffast) dec->flags2 |= AV_CODEC_FLAG2_FAST;
  dec->skip_frame = static_cast<AVDiscard>(player->Fskip_frame);
  dec->skip_idct = static_cast<AVDiscard>(player->Fskip_idct);
  dec->skip_loop_filter = static_cast<AVDiscard>(player->Fskip_loop_filter);
  dec->err_recognition = ErrorRecognitionFlags(player->Ferror_recognition);
  dec->error_concealment = player->Ferror_concealment;
  dec->thread_count = 1;
  if (!codec || OpenCodecContext(dec.get(), codec, nullptr) < 0) {
    LogError(QStringLiteral("avcodec_open() failed."));
    return nullptr;
  }
  return dec;
}

bool TVideoState::PlayableSoundRate(int AIndex, const AVCodecContext* ADecoder) {
  const int rate = ADecoder->sample_rate;
  if (rate <= 0 || rate >= MinSoundRate) return true;
  sound_left_out = true;
  LoggerInstance().Log(Owner, llWarning, "%s: the sound of stream #%d (%d Hz) is left out: no sound device plays below %d Hz",
                       filename.toUtf8().constData(), AIndex, rate, MinSoundRate);
  return false;
}

bool TVideoState::OpenAudioDevice(TAVCodecContextPtr& ADecoder) {
  SDL_AudioSpec wanted{}, obtained{};
  const int channels = ADecoder->ch_layout.nb_channels;
  wanted.freq = ADecoder->sample_rate;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = static_cast<Uint8>(channels == 1 || channels == 2 ? channels : 2);
  wanted.silence = 0;
  wanted.samples = static_cast<Uint16>(DeviceBufferSamples(wanted.freq));
  wanted.callback = AudioCallbackEntry;
  wanted.userdata = this;
  const SDL_AudioDeviceID device = sdl.SDL_OpenAudioDevice(
      nullptr, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (device == 0) {
    LogError(QStringLiteral("SDL_OpenAudio() failed: ") + QString::fromUtf8(sdl.SDL_GetError()));
    std::lock_guard lock(CodecOpenLock());
    ADecoder.reset();
    return false;
  }
  audio_hw_buf_size = static_cast<int>(obtained.size);
  audio_diff_threshold = 2.0 * obtained.samples / obtained.freq;
  audio_tgt_freq = obtained.freq;
  audio_tgt_channels = obtained.channels;
  std::lock_guard lock(audio_dev_lock);
  audio_dev = device;
  audio_playing = false;  // SDL opens a device paused
  audio_spec = obtained;
  audio_spec.callback = AudioCallbackEntry;
  audio_spec.userdata = this;
  return true;
}

void TVideoState::AttachAudio(int AIndex, AVStream* AStream, TAVCodecContextPtr ADecoder) {
  audio_dec = std::move(ADecoder);
  audio_st = AStream;
  AudioDuration = AStream->duration != AV_NOPTS_VALUE
                      ? avutil.av_rescale_q(AStream->duration, AStream->time_base, AV_TIME_BASE_Q)
                      : -1;
  audio_buf_size = 0;
  audio_buf_index = 0;
  audio_pkt_pending = false;
  audio_starved = 0;
  audio_diff_avg_coef = std::exp(std::log10(0.01) / AudioDiffAverageCount);
  audio_diff_avg_count = 0;
  audio_diff_cum = 0;
  audio_channels = audio_tgt_channels.load();
  audioq.Init();
  audioq.PutFlush(Opened == 0 ? start_target : AV_NOPTS_VALUE);
  audio_stream = AIndex;
  SyncAudioDevice();  // it plays unless the playback is paused
}

int TVideoState::AttachVideo(int AIndex, AVStream* AStream, TAVCodecContextPtr ADecoder) {
  video_turn = StreamDisplayTurn(AStream);
  video_width = video_turn.SwapsSides() ? ADecoder->height : ADecoder->width;
  video_height = video_turn.SwapsSides() ? ADecoder->width : ADecoder->height;
  {
    const AVRational sar = ADecoder->sample_aspect_ratio;
    std::lock_guard lock(pictq_mutex);
    video_sar = sar.num > 0 && sar.den > 0 && video_turn.SwapsSides() ? AVRational{sar.den, sar.num} : sar;
  }
  video_dec = std::move(ADecoder);
  video_st = AStream;
  videoq.Init();
  videoq.PutFlush(Opened == 0 ? start_target : AV_NOPTS_VALUE);
  video_stream = AIndex;
  return StartDecodeThread(video_tid, "player-video", &TVideoState::VideoThreadProc, AIndex);
}

int TVideoState::AttachSubtitle(int AIndex, AVStream* AStream, TAVCodecContextPtr ADecoder) {
  subtitle_dec = std::move(ADecoder);
  subtitle_st = AStream;
  subtitleq.Init();
  subtitleq.PutFlush();
  subtitle_stream = AIndex;
  return StartDecodeThread(subtitle_tid, "player-subtitle", &TVideoState::SubtitleThreadProc, AIndex);
}

int TVideoState::StartDecodeThread(std::thread& AThread, const char* AName, void (TVideoState::*AProc)(),
                                   int AIndex) {
  try {
    StartThread(AThread, AName, AProc);
    return 0;
  } catch (const std::system_error&) {
    Owner->ReportError(QStringLiteral("SDL_CreateThread() failed."), true);
    CloseStreamDecoder(AIndex);
    return -1;
  }
}

void TVideoState::CloseStreamDecoder(int AIndex) {
  if (!ic || AIndex < 0 || AIndex >= static_cast<int>(ic->nb_streams)) return;
  AVStream* st = ic->streams[AIndex];
  TAVCodecContextPtr dec;
  switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      if (AIndex != video_stream) return;
      videoq.Abort();
      {
        std::lock_guard lock(pictq_mutex);  // wakes the video thread wherever it waits
        pictq_cond.notify_all();
      }
      if (video_tid.joinable()) video_tid.join();
      videoq.End();
      dec = std::move(video_dec);
      video_st = nullptr;
      video_stream = -1;
      break;
    case AVMEDIA_TYPE_AUDIO:
      if (AIndex != audio_stream) return;
      audioq.Abort();
      {
        std::lock_guard lock(audio_dev_lock);
        if (audio_dev) sdl.SDL_CloseAudioDevice(audio_dev);  // waits for the callback to return
        audio_dev = 0;
        audio_playing = false;
        audio_spec = {};
      }
      audioq.End();
      swr_ctx.reset();
      dec = std::move(audio_dec);
      audio_st = nullptr;
      audio_stream = -1;
      AudioDuration = -1;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      if (AIndex != subtitle_stream) return;
      subtitleq.Abort();
      {
        std::lock_guard lock(subpq_mutex);
        subtitle_stream_changed = 1;
        subpq_cond.notify_all();
      }
      if (subtitle_tid.joinable()) subtitle_tid.join();
      subtitleq.End();
      dec = std::move(subtitle_dec);
      subtitle_st = nullptr;
      subtitle_stream = -1;
      break;
    default:
      return;
  }
  st->discard = AVDISCARD_ALL;
  std::lock_guard lock(CodecOpenLock());
  dec.reset();
}

void TVideoState::ServeStreamSwitch() {
  if (!switch_pending) return;
  int type, index;
  {
    std::lock_guard lock(switch_lock);
    type = switch_type;
    index = switch_index;
  }
  const int current = type == AVMEDIA_TYPE_VIDEO   ? video_stream.load()
                      : type == AVMEDIA_TYPE_AUDIO ? audio_stream.load()
                                                   : subtitle_stream.load();
  if (current >= 0) CloseStreamDecoder(current);
  if (index >= 0) OpenStreamDecoder(index);  // a failure is only logged
  switch_pending = false;
  switch_done.Set();
  wake.Wake();  // the refresh follows the streams now playing
}

// ---------------------------------------------------------------------------
// Closing

void TVideoState::CloseMedia() {
  abort_request = 1;
  interrupt.Raise();
  wake.Wake();
  if (parse_tid.joinable()) parse_tid.join();  // it closes the decoders and joins their threads
  if (refresh_tid.joinable()) refresh_tid.join();
  std::lock_guard lock(pictq_mutex);
  for (TVideoPicture& vp : pictq) vp.frame.reset();
  pictq_size = 0;
  last_shown.reset();
}

void TCustomPlayer::ShutdownPlayback() {
  if (TVideoState* is = FVideoState.exchange(nullptr)) is->CloseMedia();
  CloseVideoMode();
  ResetFileState();
  QuitSDL();
}

// ---------------------------------------------------------------------------
// The event loop of the play thread

void TCustomPlayer::PlayerEventLoop() {
  SDL_Event event;
  for (;;) {
    const bool got = WaitPlayEvent(event);
    std::lock_guard lock(FDataLock);
    TVideoState* is = Playback();
    if (!is) {
      QuitSDL();
      return;
    }
    is->wake.CountPass();
    if (FQuitRequested) {
      ShutdownPlayback();
      return;
    }
    if (!got) continue;
    uint32_t base;
    {
      std::lock_guard sdlLock(FSDLLock);
      base = FEventBase;
    }
    if (event.type == SDL_QUIT || event.type == base + ueQuit) {
      ShutdownPlayback();
      return;
    }
    HandlePlayEvent(is, event, base);
  }
}

// The next event, or false when the thread woke without one (an event of ours
// that SDL's full queue refused: a quit request is then in FQuitRequested).
bool TCustomPlayer::WaitPlayEvent(SDL_Event& AEvent) {
  uint64_t seen;
  {
    std::lock_guard lock(FSDLLock);
    seen = FPushCount;
  }
  // A poll ends at the end of SDL's poll cycle, even with events queued
  // behind it; the second one starts a new cycle and finds them.
  if (sdl.SDL_PollEvent(&AEvent) == 1 || sdl.SDL_PollEvent(&AEvent) == 1) return true;
  // SDL's own wait wakes when an event is pushed only where it made the
  // window on a driver that can be woken; a window it did not make brings it
  // no events, and our pushes are counted here.
  const auto waiting = [this, seen](bool AWaiting) {
    std::lock_guard lock(FSDLLock);
    FPlayWaiting = AWaiting;
    FPlayWaitSeen = seen;
  };
  if (FOwnWindow && FWindow && FSDLWakesItsWait) {
    waiting(true);
    const bool got = sdl.SDL_WaitEvent(&AEvent) == 1;
    waiting(false);
    return got;
  }
  std::unique_lock lock(FSDLLock);
  FPlayWaiting = true;
  FPlayWaitSeen = seen;
  FPushed.wait(lock, [&] { return FPushCount != seen; });
  FPlayWaiting = false;
  return false;
}

void TCustomPlayer::HandlePlayEvent(TVideoState* AState, const SDL_Event& AEvent, uint32_t ABase) {
  TVideoState* is = AState;
  const uint32_t type = AEvent.type, base = ABase;
  if (type == SDL_WINDOWEVENT && FOwnWindow) {
    if (AEvent.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) HandleResize(is, AEvent.window.data1, AEvent.window.data2);
    else if (AEvent.window.event == SDL_WINDOWEVENT_EXPOSED) Redraw(is);
  } else if (type == base + ueRefresh) {
    if (AEvent.user.data1 == is) {
      FRefreshing = true;
      RefreshVideo(is);
      FRefreshing = false;
      is->refresh = 0;
    }
  } else if (type == base + ueRedisplay) {
    is->audio_canvas.assign(is->audio_canvas.size(), 0xFF000000u);
    OpenVideoMode(is, true);
    Redraw(is);
  } else if (type == base + ueResize) {
    HandleResize(is, static_cast<int>(reinterpret_cast<intptr_t>(AEvent.user.data1)),
                 static_cast<int>(reinterpret_cast<intptr_t>(AEvent.user.data2)));
  } else if (type == base + ueExpose) {
    Redraw(is);
  }
}
