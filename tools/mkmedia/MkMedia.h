// mkmedia: writes small synthetic media files of known content, for tests and
// fixtures. A file is described by a TMediaSpec (container, streams, tags,
// programs) and made by MakeMedia with the media libraries' own encoders and
// muxers, called through the loader's tables.
//
// Streams are made in a fixed order, which gives their indexes in the file:
// the video stream (when there is one), then the audio streams in their order,
// then the subtitle streams in theirs, then the further video streams.
//
// The content is a picture pattern (moving colour bars, or a solid colour or
// a sequence of them) and
// a sine tone; with BitExact (the default) and a single-threaded encoder the
// same spec gives the same bytes, where the muxer allows it.
#pragma once

#include <QString>
#include <QStringList>

extern "C" {
#include <libavutil/rational.h>
}

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Key/value tags in the order they are written ("title", "artist", ...).
using TMediaTags = std::vector<std::pair<QString, QString>>;

// ppCorner: a dark grey picture with a white square in its top-left corner
// (a quarter of the shorter side), to see where a turned picture's corner goes.
enum TPicturePattern { ppMovingBars, ppSolid, ppCorner };

// Each stream spec starts with the fields every stream has:
//   Codec    the encoder's name ("libx264", "aac", "subrip"); empty: the
//            container's default encoder for the stream's type.
//   Language the ISO 639-2 code for the stream's "language" tag; empty: none.
//   Tags     further stream tags ("title", ...).
//   Id       the stream's id, for MPEG-TS its PID (16..8190); 0: the muxer's choice.
//   BitRate  bits per second; 0: the encoder's default.

struct TVideoSpec {
  QString Codec{};
  QString Language{};
  TMediaTags Tags{};
  int Id = 0;
  int BitRate = 0;

  int Width = 160;
  int Height = 120;
  // The shape of a pixel, width to height (64:45: a PAL 16:9 recording of
  // 720x576, 4:3: an HDV one of 1440x1080).
  AVRational SampleAspect{1, 1};
  // The shape of a pixel that the container says, where it says another than
  // the stream's own header (SampleAspect), as cameras and editors write
  // MXF, MOV and AVI files; {0, 0}: the same.
  AVRational ContainerAspect{0, 0};
  AVRational FrameRate{25, 1};
  int Frames = 0;  // 0: the file's duration times the frame rate. An image file
                   // (image2) without a number pattern in its name takes only 1.
  TPicturePattern Pattern = ppMovingBars;
  uint32_t Colour = 0x2060A0;  // 0xRRGGBB, the colour of ppSolid
  std::vector<uint32_t> Colours{};  // ppSolid: these colours one after the other, each for an
                                    // equal share of the frames; empty: Colour throughout
  int GopSize = 12;            // key frames at pictures 0, GopSize, 2 * GopSize ... and nowhere else
  int BFrames = -1;            // the most B-frames in a row; 0: none; -1: the encoder's default
  QString PixelFormat{};       // empty: the encoder's first

  // The container's cover picture (an attached picture): one picture, marked
  // as such, which MP3, FLAC and MP4 (the "mp4" muxer, also for an .m4a
  // name) store as the file's artwork.
  bool AttachedPicture = false;
  // A gap in the pictures (a dropped stretch, a paused screen recording):
  // no picture is timed in [GapStart, GapStart + GapLength) seconds; the
  // pictures around it keep their times. GapLength 0: none.
  double GapStart = 0;
  double GapLength = 0;
  // The display matrix of the stream (MP4, MOV): players turn the picture
  // this many degrees clockwise (90, 180 or 270, as a phone that was held
  // upright records it); 0: none.
  int Rotation = 0;
  // The display matrix also mirrors the picture left to right after the
  // turn, as front cameras write it (with Rotation 0: a mirror alone).
  bool Mirror = false;
};

struct TAudioSpec {
  QString Codec{};
  QString Language{};
  TMediaTags Tags{};
  int Id = 0;
  int BitRate = 0;

  int SampleRate = 44100;
  int Channels = 2;  // in the default layout of that count
  double ToneHz = 440;
  QString SampleFormat{};  // empty: the encoder's first

  // Seconds from the file's start to the sound's first sample; the sound then
  // lasts to the end of the file.
  double Delay = 0;
  // Seconds of silence at the start of the sound, before the tone begins (in
  // containers that cannot start a sound late, a late tone).
  double Silence = 0;
  // MP3 (libmp3lame): a frame may carry bits of the frames after it (the
  // encoder's bit reservoir); false: each frame holds only its own.
  bool BitReservoir = true;
  // A hole in the sound (a reception drop-out, a recorder that stalled): no
  // sound frame that reaches into [GapStart, GapStart + GapLength) seconds
  // is written; the sound goes on at the hole's end, the frames around it
  // keep their times. GapLength 0: none.
  double GapStart = 0;
  double GapLength = 0;
  // Sound frames lost on the way (a broadcast received badly): this share
  // (0..1) of the frames after the first is not written, LostSeed picking
  // which (the same seed, the same frames); the others keep their times.
  double LostShare = 0;
  uint32_t LostSeed = 1;
};

// A segment of an edit list: the stretch of the track's media time line
// from MediaStart that plays for Length seconds. The media time line is
// the track's decoding times with each picture's composition offset (with
// B-frames the first picture comes a little after 0).
struct TEditSegment {
  double MediaStart = 0;
  double Length = 0;
};

// A cue that starts before 0 (as a subtitle file shifted by a tool has one)
// keeps its time: the muxer then moves no stream to make times positive.
struct TSubtitleCue {
  double Start = 0;  // seconds
  double End = 0;
  QString Text{};
};

// Text subtitles ("subrip", "ass", "mov_text", "webvtt"), or picture
// subtitles ("dvbsub", "dvdsub"): each cue a white box with a black edge at
// the bottom of the picture (its text is not drawn), as wide as the text is
// long, on a canvas of the video's size (720x576 without video). A DVB cue
// is shown by one packet and cleared by another at its end, as broadcasts send it.
struct TSubtitleSpec {
  QString Codec{};
  QString Language{};
  TMediaTags Tags{};
  int Id = 0;
  int BitRate = 0;

  std::vector<TSubtitleCue> Cues{};  // empty: "Cue 1" to "Cue 3", spread over the file
  bool NoCues = false;               // no cue at all (Cues is not read): an empty subtitle file
  // The codec as the file names it, written over what the muxer wrote, for
  // tracks that a converter meets but cannot read (the packets stay the
  // encoder's): in MOV and MP4 the track's sample entry, four letters
  // ("c608": CEA-608 captions); in Matroska the track's codec id, no longer
  // than the muxer's ("S_KATE": Kate). Empty: the muxer's.
  QString FileCodec{};
};

// A program (an MPEG-TS service): its number and the indexes of its streams.
struct TProgramSpec {
  int Id = 1;
  std::vector<int> Streams{};
  QString ServiceName{};   // empty: none
  QString ProviderName{};  // empty: none
};

// The format name of a VobSub pair, which the libraries read but have no
// muxer for: the file NAME.idx (an index) and NAME.sub beside it (the
// subtitles in an MPEG program stream), of picture subtitles only (DVD's,
// "dvdsub", by default). A name ending in ".idx" makes one too.
inline constexpr char VobSubFormat[] = "vobsub";
bool IsVobSubPair(const QString& AFileName, const QString& AFormat);

struct TMediaSpec {
  QString Format{};       // the muxer's name ("matroska", "mpegts"), or VobSubFormat; empty: by the file's extension
  double Duration = 1.0;  // seconds
  double StartTime = 0;   // seconds by which every time stamp is late (the muxer's output_ts_offset)
  std::optional<TVideoSpec> Video{};
  std::vector<TAudioSpec> Audio{};
  std::vector<TSubtitleSpec> Subtitles{};
  TMediaTags Tags{};      // container tags
  // The muxer's options for the header ("movflags" = "frag_keyframe+empty_moov": a fragmented MP4).
  TMediaTags MuxerOptions{};
  std::vector<TProgramSpec> Programs{};
  bool BitExact = true;   // no version strings, dates or other varying bytes

  // MPEG program streams: only every this many video packets with time
  // stamps keep them (ThinVideoTimestamps); 0 or 1: all do.
  int VideoTimestampsEvery = 0;

  // Further video streams, made after the subtitle streams in their order
  // (for the programs of a transport stream that each have a picture).
  std::vector<TVideoSpec> MoreVideo{};

  // A file broken off (a download or a recording that stopped): above 0, the
  // file ends halfway through the first picture that ends past this share of
  // its bytes (0..1). An MP4 needs its index in front for that ("movflags" =
  // "faststart").
  double CutInsidePicture = 0;

  // Files as other tools write them (MkMedia_Authored.cpp):
  // An MPEG-1 program stream (Format "mpeg" or "vcd"; MPEG-1 or MPEG-2 video,
  // MP2 sound) in which every picture starts a packet of its own with its
  // time stamps: B-frames the presentation time only, I- and P-frames both,
  // their decoding time one picture before their presentation (as authoring
  // tools that count on one picture of delay write it, whatever the B-frames
  // between). Written by the program itself, not the library's muxer.
  bool AuthoredStamps = false;
  // AVI with MP3 sound: this many MP3 frames in each sound chunk, the stream
  // timed by its bytes as constant-rate MP3 (as recorders write it); 0 or 1:
  // one frame a chunk, timed by frames (as the library's muxer writes it).
  int SoundFramesPerChunk = 0;
  // AVI with MP3 sound whose rate varies while its header declares it
  // constant (as some recorders write it): the first MP3 frame at this many
  // bits per second, the others at the sound's BitRate, one frame a chunk,
  // each frame whole by itself; the header gives the stream a byte clock at
  // the frames' average byte rate, so that a demuxer times each chunk by the
  // bytes before it. 0: none.
  int FirstSoundFrameBitRate = 0;
  // MP4 and MOV: the picture track's edit list, its segments played one
  // after the other (as editors and phones write a clip with parts cut
  // out: [{0, 1}, {2, 1}] plays the first second and the third). Empty:
  // the muxer's own.
  std::vector<TEditSegment> VideoEdits{};
};

// Writes the file AFileName, replacing one of that name (any name: one the C
// library's charset cannot carry goes through the "unicode" file protocol).
// Returns false with a one-line AError when a codec, a parameter or the file
// cannot be used; what the call had begun to write is then removed again.
//
// The libraries of ProbeLibraries must be loaded. Any thread may call it; it
// opens its encoders under CodecOpenLock and keeps no state between calls. The
// libraries' log lines go to the process's logger (LoggerInstance), whose
// event may run on the main thread while this call waits for it.
bool MakeMedia(const QString& AFileName, const TMediaSpec& ASpec, QString& AError);

// Whether this build of the libraries has an encoder of that name.
bool HasEncoder(const QString& AName);

// The muxer that MakeMedia would use for a file name and a format name (empty:
// by extension), and the encoders it would take for an empty Codec (empty: the
// container has no default stream of that type). False with AError when no
// muxer fits.
struct TContainerDefaults {
  QString Muxer{};
  QString Video{};
  QString Audio{};
  QString Subtitle{};
};
bool GuessContainer(const QString& AFileName, const QString& AFormat, TContainerDefaults& ADefaults, QString& AError);

// Damaged copies of generated files, for the tests of bad input. Each takes
// the bytes of a file and changes them in place; the same seed gives the same
// damage.
enum TDamageKind {
  dkTruncate,       // cut off somewhere between 5 % and 95 % of the length
  dkFlipBytes,      // 1 to 16 bytes anywhere changed
  dkZeroBlock,      // 16 bytes to 4 kB anywhere zeroed
  dkAppendGarbage,  // 1 to 64 kB of random bytes appended
};
void DamageBytes(QByteArray& ABytes, TDamageKind AKind, uint32_t ASeed);
// Sets the time stamps of the first video PES packet (stream 0xE0) with time
// stamps at or after the byte AFrom of an MPEG program stream to A90kHz (in
// 90 kHz units), as one damaged time stamp does. False when there is none.
bool SetVideoTimestamp(QByteArray& ABytes, qsizetype AFrom, int64_t A90kHz);
// Leaves time stamps on only every AKeepEvery-th video PES packet (streams
// 0xE0 to 0xEF) with time stamps of an MPEG program stream, the first included, as
// recorders that stamp only some packets do; the length stays. Returns how
// many packets lost theirs.
int ThinVideoTimestamps(QByteArray& ABytes, int AKeepEvery);
// Fills the payload of every video chunk ("..dc", "..db") in an AVI's movi
// list with AFill, so that the decoder finds no picture in the stream. False
// when there is no movi list.
bool SpoilAviVideo(QByteArray& ABytes, char AFill);

// Files on which stepping back through the video is hard, for the tests and
// the benchmarks of the probe's frame access:
enum TOddFile {
  ofFastRawVideo,     // NUT, 10 rawvideo frames at 1,000,001 frames a second
  ofThreeHourLook,    // a 2 s MPEG program stream (390 kB) that one damaged time
                      // stamp makes look 3 hours long
  ofTenHourJump,      // two 2 s MPEG transport streams one after the other, the
                      // second starting 10 hours later (GOP 12, 100 frames)
  ofUndecodableVideo, // a 1 s MPEG-4 AVI whose video chunks hold only zeros
  // Files from which no decoder gets a single picture:
  ofDamagedStill,      // a 160x120 PNG whose compressed picture data is garbage
  ofImpossibleSize,    // a 1 s rawvideo AVI of 160x120 pictures whose headers claim 4095x4095
  ofForeignHeader,     // a Matroska file: the header of a 1 s H.264 file, the clusters of an MPEG-4 one
  ofPictureBomb,       // a PNG of a few hundred bytes whose header claims 16000x16000
};
// Writes such a file; false with AError as MakeMedia.
bool MakeOddFile(const QString& AFileName, TOddFile AKind, QString& AError);

// 2-s AAC sound in an M4A (MP4) file whose sample table lies: its packets
// come with time stamps that keep an encoder from ever giving a frame back.
enum TLyingSampleTable {
  lsTimeScaleZero,     // the track's time scale is 0
  lsTimeScaleOne,      // 1 tick a second
  lsTimeScaleHuge,     // 0xFFFFFFFF ticks a second
  lsFirstSampleZero,   // the first duration entry of the table says 0
};
inline constexpr TLyingSampleTable AllLyingSampleTables[] = {lsTimeScaleZero, lsTimeScaleOne, lsTimeScaleHuge,
                                                             lsFirstSampleZero};
// Writes such a file; false with AError as MakeMedia.
bool MakeLyingSampleTable(const QString& AFileName, TLyingSampleTable AKind, QString& AError);

// Files whose time stamps jump far or whose header lies about time, for the
// tests of conversions that must end (MkMedia_Jumps.cpp). Each holds 2 s of
// a 160x120 picture and a tone, or of the tone alone (the Ogg files 4 s in
// pages of 1 s); the jumps come at 1 s, except where a kind says otherwise.
enum TJumpFile {
  jfFlvExtendedTime,   // FLV (flv1, MP3): one video tag's extended time byte is 0xff (49 days later)
  jfFlvHoursLater,     // FLV: every tag from 1 s on is 4.7 hours later
  jfOggGranuleJump,    // Ogg Vorbis: every page from 1 s on has its granule position 2^40 higher
  jfTsRandomStamps,    // MPEG-TS (H.264 with B-frames, MP2): every time stamp from 1 s on is random
  jfWavOneHertz,       // WAV: 16-bit stereo sound whose header claims 1 Hz
  jfAiffOneHertz,      // AIFF: the same sound, big-endian, its header claiming 1 Hz
  jfOggSpeexOneHertz,  // Ogg: a Theora picture and 16 kHz Speex sound whose header claims 1 Hz
  jfOggGranuleOverflow,  // Ogg Vorbis: one page after 1 s has the granule position 2^62, whose time in
                         // microseconds does not fit 64 bits; the pages after it are as they were
  // From the start:
  jfOggRandomGranules,   // Ogg Theora and Vorbis: every page's granule position random (below 2^48):
                         // the streams' first times are some 10^11 s apart and every page jumps
  jfFragmentBase2p31,    // fragmented MP4 (H.264, AAC): the first fragment's base times (tfdt) are
                         // 0x80000000 ticks, the later fragments' as they were
  jfFragmentBase2p32,    // the same with 0xFFFFFFFF ticks
  jfIvfHugeScale,        // IVF (VP8, no sound) whose time base numerator is 0xFFFFFFFF: 25 frames of
                         // 172 million seconds each
};
// Writes such a file; false with AError as MakeMedia.
bool MakeJumpFile(const QString& AFileName, TJumpFile AKind, QString& AError);

// Files whose time stamps go back, for the tests of conversions that must
// keep every picture (MkMedia_StepBack.cpp). Each holds 4 s: 100 pictures of
// 160x120 at 25 a second and a 44.1 kHz tone, the stamps rewritten in place.
enum TStepBackFile {
  sbClustersBackwards,     // Matroska (H.264 with B-frames, AAC): the clusters' times in reverse order
  sbClustersAtOneTime,     // WebM (VP8, Vorbis): every cluster's time 0
  sbClustersRestart,       // Matroska (H.264 with B-frames, AAC): the second half's clusters start again at 0
  sbFlvDecreasing,         // FLV (flv1, MP3): each tag's time the last tag's minus its own, from 4 s down to 0
  sbFlvWrapHalfSecond,     // FLV: each tag's time modulo 0.5 s
  sbFlvNegatedEveryOther,  // FLV: every other picture and sound tag's time negated (in its 32 bits)
  sbTsWrapRandom,          // MPEG-TS (H.264 with B-frames, MP2): the stamps wrap past 2^33 at a point the seed
                           // picks (0.5 s to 3.5 s in), and 3 % of the PES headers from 1 s on (the seed picks
                           // which) have random stamps: half within 9 s of their own time, half anywhere
  sbOggPagesBack,          // Ogg (Theora, Vorbis): every other page of each stream has a granule position 1 s back
};
// Each kind with its name on mkmedia's command line and its container's extension.
struct TStepBackName {
  TStepBackFile Kind;
  const char* Name;
  const char* Extension;
};
inline constexpr TStepBackName StepBackFiles[] = {
    {sbClustersBackwards, "clusters-backwards", "mkv"},
    {sbClustersAtOneTime, "clusters-at-one-time", "webm"},
    {sbClustersRestart, "clusters-restart", "mkv"},
    {sbFlvDecreasing, "flv-decreasing", "flv"},
    {sbFlvWrapHalfSecond, "flv-wrap-half-second", "flv"},
    {sbFlvNegatedEveryOther, "flv-negated-every-other", "flv"},
    {sbTsWrapRandom, "ts-wrap-random", "ts"},
    {sbOggPagesBack, "ogg-pages-back", "ogg"},
};
// Writes such a file; ASeed picks the random parts (the same seed, the same
// bytes). False with AError as MakeMedia.
bool MakeStepBackFile(const QString& AFileName, TStepBackFile AKind, uint32_t ASeed, QString& AError);

// A local HLS playlist (a VOD "#EXTM3U" list, MkMedia_Playlist.cpp) that names
// ASegments (names relative to the playlist's folder, in order), each written
// as an MPEG-TS file of ASegmentSeconds of a 160x120 picture and a tone
// (H.264 and AAC), its time stamps going on from the segment before. False
// with AError as MakeMedia.
bool MakePlaylist(const QString& APlaylist, const QStringList& ASegments, double ASegmentSeconds, QString& AError);
