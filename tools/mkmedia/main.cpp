// mkmedia OUTPUT [options]: writes a small synthetic media file (see MkMedia.h).
// Exit code 0 on success, 1 when the file cannot be made, 2 for bad arguments;
// a failure prints one line on the standard error.
#include "runtime/FFmpegLoader.h"
#include "runtime/FFmpegLogger.h"
#include "MkMedia.h"
#include "runtime/MyUtils.h"

#include <QFile>
#include <QStringList>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <functional>
#include <getopt.h>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace {

// Returned when the libraries cannot be loaded or the chosen maker reports a failure; the maker's
// error text goes to the standard error first.
constexpr int ExitFailure = 1;
// Returned only for an EUsage thrown while parsing, before any library is loaded.
constexpr int ExitUsage = 2;

// A bad argument: the text for the one-line error.
struct EUsage {
  // May span several lines; PrintError folds it to one.
  QString Text;
};

// The command line as it is read: the media description, plus what decides the default streams.
struct TCommandLine {
  // The single non-option argument; Parse rejects a second one, and an empty one unless --help was
  // given.
  QString Output;
  // Filled by the options' Apply functions in command-line order; CompleteSpec adds the
  // container's default streams only after parsing ends.
  TMediaSpec Spec;
  bool Help = false;
  bool Verbose = false;
  // Applied in CompleteSpec after parsing, so --no-video drops the main video even when --video or
  // a video option made one, whatever their order.
  bool NoVideo = false;
  bool NoAudio = false;
  bool ImplicitAudio = false;  // Spec.Audio[0] was made by an audio option before any --audio
  std::optional<TJumpFile> Jump;  // --jump: that file instead of the one the options describe
  std::optional<TStepBackFile> StepBack;  // --step-back: likewise
  // CompleteSpec also copies it into every audio stream's LostSeed, so one --seed drives --lost as
  // well.
  uint32_t Seed = 1;                      // --seed: for --step-back's random parts
  // Set by the accessors below; csMoreVideo is set only after MoreVideo gains an entry, and
  // csVideo only after Video is emplaced, so Stream's dereferences have a target.
  enum { csNone, csVideo, csAudio, csSubtitle, csMoreVideo } Current = csNone;  // the stream the stream options apply to

  // Any video option creates the main video stream on first use. It also makes the main video
  // current again, so a later stream option after --video goes to it rather than to a --more-video
  // stream.
  TVideoSpec& MainVideo() {
    if (!Spec.Video) Spec.Video.emplace();
    Current = csVideo;
    return *Spec.Video;
  }
  // The video stream the video options apply to: the last further one while
  // it is the current stream, else the main one.
  TVideoSpec& Video() {
    // Only AddMoreVideo sets csMoreVideo, right after appending, so back() is never called on an
    // empty list here. An audio or subtitle option in between moves Current away, and the next
    // video option then falls back to the main video.
    if (Current == csMoreVideo) return Spec.MoreVideo.back();
    return MainVideo();
  }
  void AddMoreVideo(const QString& ACodec) {
    Spec.MoreVideo.emplace_back().Codec = ACodec;
    Current = csMoreVideo;
  }
  // An audio option before any --audio creates the first stream with no codec and marks it
  // implicit, so that a later --audio can claim it.
  TAudioSpec& Audio() {
    if (Spec.Audio.empty()) {
      Spec.Audio.emplace_back();
      ImplicitAudio = true;
    }
    Current = csAudio;
    return Spec.Audio.back();
  }
  void AddAudio(const QString& ACodec) {
    // Example: "--sample-rate 48000 --audio aac" makes Audio[0] implicitly, and --audio then names
    // that same entry, keeping 48000 Hz. Because ImplicitAudio is cleared, every later --audio
    // appends a new stream.
    if (!(ImplicitAudio && Spec.Audio.size() == 1)) Spec.Audio.emplace_back();
    ImplicitAudio = false;
    Spec.Audio.back().Codec = ACodec;
    Current = csAudio;
  }
  // Unlike Audio() and Video(), this never creates a stream: cue options need an explicit
  // --subtitle, else a usage error.
  TSubtitleSpec& Subtitle(const char* AOption) {
    if (Spec.Subtitles.empty()) throw EUsage{Format("%s needs a --subtitle stream before it", AOption)};
    Current = csSubtitle;
    return Spec.Subtitles.back();
  }
  // The stream that the options of every stream kind apply to.
  template <typename F>
  void Stream(const char* AOption, F AApply) {
    // The generic lambda is compiled for all four spec types, so any field a stream option sets
    // must exist in each of them.
    switch (Current) {
      case csVideo: AApply(*Spec.Video); break;
      case csAudio: AApply(Spec.Audio.back()); break;
      case csSubtitle: AApply(Spec.Subtitles.back()); break;
      case csMoreVideo: AApply(Spec.MoreVideo.back()); break;
      case csNone: throw EUsage{Format("%s needs a stream before it (--video, --audio or --subtitle)", AOption)};
    }
  }
};

// Value parsers: each throws EUsage naming the option.
int ToInt(const char* AOption, const QString& AValue, int AMin) {
  // Base 0 lets the C prefixes pick the base, so "0x100" gives 256 and "010" gives 8; AMin is
  // inclusive.
  bool ok = false;
  int value = AValue.toInt(&ok, 0);
  if (!ok || value < AMin) throw EUsage{Format("invalid value '%s' for %s", qPrintable(AValue), AOption)};
  return value;
}

// Also used for non-time values such as shares and tone frequency; it rejects only non-numbers and
// negatives.
double ToSeconds(const char* AOption, const QString& AValue) {
  bool ok = false;
  double value = AValue.toDouble(&ok);
  if (!ok || value < 0) throw EUsage{Format("invalid value '%s' for %s", qPrintable(AValue), AOption)};
  return value;
}

AVRational ToRate(const char* AOption, const QString& AValue) {
  QStringList parts = AValue.split('/');
  // "30000/1001" gives {30000, 1001}; both parts must be at least 1. A text with more than one
  // slash falls through to ToSeconds and fails there.
  if (parts.size() == 2) return {ToInt(AOption, parts[0], 1), ToInt(AOption, parts[1], 1)};
  // A decimal rate (29.97) in thousandths.
  const double value = ToSeconds(AOption, AValue);
  // Example: 29.97 gives 29970 thousandths, gcd 10, so 2997/100; 25 gives 25000, gcd 1000, so
  // 25/1. Values below 0.0005 round to 0 and are rejected. The upper bound keeps the numerator
  // within int.
  const long long thousandths = std::llround(value * 1000);
  if (thousandths <= 0 || thousandths > 1000000000)
    throw EUsage{Format("invalid value '%s' for %s", qPrintable(AValue), AOption)};
  const long long divisor = std::gcd(thousandths, 1000LL);
  return {static_cast<int>(thousandths / divisor), static_cast<int>(1000 / divisor)};
}

// W:H
AVRational ToAspect(const char* AOption, const QString& AValue) {
  const QStringList parts = AValue.split(':');
  if (parts.size() != 2) throw EUsage{Format("%s takes W:H, not '%s'", AOption, qPrintable(AValue))};
  return {ToInt(AOption, parts[0], 1), ToInt(AOption, parts[1], 1)};
}

std::pair<QString, QString> ToTag(const char* AOption, const QString& AValue) {
  // A missing '=' (-1) or an empty key (0) is rejected; the value may be empty and may itself
  // contain '='.
  qsizetype equal = AValue.indexOf('=');
  if (equal <= 0) throw EUsage{Format("%s takes KEY=VALUE, not '%s'", AOption, qPrintable(AValue))};
  return {AValue.left(equal), AValue.mid(equal + 1)};
}

// START,LENGTH in seconds.
std::pair<double, double> ToStretch(const char* AOption, const QString& AValue) {
  const QStringList parts = AValue.split(',');
  if (parts.size() != 2) throw EUsage{Format("%s takes START,LENGTH, not '%s'", AOption, qPrintable(AValue))};
  return {ToSeconds(AOption, parts[0]), ToSeconds(AOption, parts[1])};
}

// ID:INDEX,INDEX...[:NAME]
TProgramSpec ToProgram(const char* AOption, const QString& AValue) {
  // "1:0,1:First" gives Id 1, streams 0 and 1, name "First". Parts after the second colon are
  // joined again, so a name may hold colons; "1:0,1" leaves the name empty; "1:" fails on the
  // empty index.
  QStringList parts = AValue.split(':');
  if (parts.size() < 2) throw EUsage{Format("%s takes ID:STREAMS[:NAME], not '%s'", AOption, qPrintable(AValue))};
  TProgramSpec program;
  program.Id = ToInt(AOption, parts[0], 1);
  for (const QString& index : parts[1].split(',')) program.Streams.push_back(ToInt(AOption, index, 0));
  program.ServiceName = parts.mid(2).join(':');
  return program;
}

// START,END,TEXT; START may be before 0.
TSubtitleCue ToCue(const char* AOption, const QString& AValue) {
  // START is parsed without ToSeconds so that it may be negative; END must not be. The text is
  // rejoined on commas, so it may contain them. END is not checked against START.
  QStringList parts = AValue.split(',');
  if (parts.size() < 3) throw EUsage{Format("%s takes START,END,TEXT, not '%s'", AOption, qPrintable(AValue))};
  bool ok = false;
  const double start = parts[0].toDouble(&ok);
  if (!ok) throw EUsage{Format("invalid value '%s' for %s", qPrintable(AValue), AOption)};
  return {start, ToSeconds(AOption, parts[1]), parts.mid(2).join(',')};
}

// START,END,LENGTH: a cue of LENGTH characters of text.
TSubtitleCue ToLongCue(const char* AOption, const QString& AValue) {
  const QStringList parts = AValue.split(',');
  if (parts.size() != 3) throw EUsage{Format("%s takes START,END,LENGTH, not '%s'", AOption, qPrintable(AValue))};
  // ToCue checks the times, with a placeholder text that is replaced below.
  TSubtitleCue cue = ToCue(AOption, parts[0] + ',' + parts[1] + ",x");
  const QString words = QStringLiteral("a long cue ");
  const int length = ToInt(AOption, parts[2], 1);
  // Example: LENGTH 25 with an 11-character phrase gives 25/11+1 = 3 copies (33 characters), cut
  // to 25.
  cue.Text = words.repeated(length / words.size() + 1).left(length);
  return cue;
}

// One option: its names, its value's name (nullptr: none), its help line and
// what it does. A row with only a help text is a heading.
struct TOption {
  // Null marks a heading row; Parse skips it, but it still holds an index in the table.
  const char* Long;
  // 0 when the option has no one-letter form.
  char Short;
  // Decides required_argument or no_argument for getopt.
  const char* Value;
  const char* Help;
  // AName is the form the user typed ("-t" or "--duration"), for error texts; AValue is empty for
  // options without a value.
  std::function<void(TCommandLine&, const char* AName, const QString& AValue)> Apply;
};

using C = TCommandLine;
using S = const QString&;

// Built once. Each row's position is its getopt code minus 256, so Parse relies on this vector's
// order staying fixed for the whole run.
const std::vector<TOption>& Options() {
  static const std::vector<TOption> options = {
      {nullptr, 0, nullptr, "General:", nullptr},
      {"help", 'h', nullptr, "show this help and exit", [](C& c, auto, S) { c.Help = true; }},
      {"format", 'f', "NAME", "the muxer (\"matroska\", \"mpegts\", \"image2\"), or \"vobsub\": a VobSub pair, "
       "OUTPUT (NAME.idx) and NAME.sub beside it, of DVD subtitles; default: by OUTPUT's extension",
       [](C& c, auto, S v) { c.Spec.Format = v; }},
      {"duration", 't', "SECONDS", "the length of the file (default 1)",
       [](C& c, auto o, S v) { c.Spec.Duration = ToSeconds(o, v); }},
      {"start", 0, "SECONDS", "the time of the first time stamps (default 0)",
       [](C& c, auto o, S v) { c.Spec.StartTime = ToSeconds(o, v); }},
      {"tag", 0, "KEY=VALUE", "a container tag (title, artist, album, ...); repeatable",
       [](C& c, auto o, S v) { c.Spec.Tags.push_back(ToTag(o, v)); }},
      {"program", 0, "ID:STREAMS[:NAME]", "a program (MPEG-TS service) of the streams with these indexes "
       "(e.g. 1:0,1:First); repeatable", [](C& c, auto o, S v) { c.Spec.Programs.push_back(ToProgram(o, v)); }},
      {"stamp-every", 0, "N", "MPEG program streams: only every Nth video packet with time stamps keeps them "
       "(as some recorders write)", [](C& c, auto o, S v) { c.Spec.VideoTimestampsEvery = ToInt(o, v, 1); }},
      {"authored-stamps", 0, nullptr, "MPEG-1 program streams: every picture in packets of its own, B-frames "
       "stamped with their presentation time only, I- and P-frames with a decoding time one picture before it "
       "(as some authoring tools write them)", [](C& c, auto, S) { c.Spec.AuthoredStamps = true; }},
      {"sound-frames-per-chunk", 0, "N", "AVI with MP3: N MP3 frames in each sound chunk, timed by bytes "
       "(as recorders write constant-rate MP3)", [](C& c, auto o, S v) { c.Spec.SoundFramesPerChunk = ToInt(o, v, 1); }},
      {"first-sound-frame-bitrate", 0, "BPS", "AVI with MP3 (libmp3lame): the first MP3 frame at this bit rate, "
       "the others at the sound's, one a chunk, timed by bytes at their average rate (as recorders write "
       "variable-rate MP3 that they take for constant)",
       [](C& c, auto o, S v) { c.Spec.FirstSoundFrameBitRate = ToInt(o, v, 1); }},
      {"jump", 0, "KIND", "instead of the file the other options describe, 2 s whose time stamps jump at 1 s: "
       "flv-extended-time, flv-hours-later, ogg-granule-jump, ogg-granule-overflow, ts-random-stamps; or a sound "
       "whose header claims 1 Hz: wav-one-hertz, aiff-one-hertz, ogg-speex-one-hertz (with a picture); or from the "
       "start: ogg-random-granules, fragment-base-2p31, fragment-base-2p32 (a fragmented MP4 whose first fragment "
       "starts at that many ticks), ivf-huge-scale (a time base of 0xFFFFFFFF/25)",
       [](C& c, auto o, S v) {
         // Matched exactly here, so an abbreviated KIND is rejected even though option names
         // themselves may be abbreviated.
         static const std::pair<const char*, TJumpFile> kinds[] = {
             {"flv-extended-time", jfFlvExtendedTime}, {"flv-hours-later", jfFlvHoursLater},
             {"ogg-granule-jump", jfOggGranuleJump},   {"ogg-granule-overflow", jfOggGranuleOverflow},
             {"ts-random-stamps", jfTsRandomStamps},   {"wav-one-hertz", jfWavOneHertz},
             {"aiff-one-hertz", jfAiffOneHertz},       {"ogg-speex-one-hertz", jfOggSpeexOneHertz},
             {"ogg-random-granules", jfOggRandomGranules}, {"fragment-base-2p31", jfFragmentBase2p31},
             {"fragment-base-2p32", jfFragmentBase2p32},   {"ivf-huge-scale", jfIvfHugeScale}};
         for (const auto& [name, kind] : kinds)
           if (v == name) {
             c.Jump = kind;
             return;
           }
         throw EUsage{Format("invalid value '%s' for %s", qPrintable(v), o)};
       }},
      {"muxer-option", 0, "KEY=VALUE", "an option of the muxer for the header (movflags=faststart: an MP4 "
       "with its index in front); repeatable", [](C& c, auto o, S v) { c.Spec.MuxerOptions.push_back(ToTag(o, v)); }},
      {"cut-inside-picture", 0, "SHARE", "end the file halfway through the first picture that ends past this "
       "share (0..1) of its bytes, as a broken-off download (an MP4 needs --muxer-option movflags=faststart)",
       [](C& c, auto o, S v) { c.Spec.CutInsidePicture = ToSeconds(o, v); }},
      {"step-back", 0, "KIND", "instead of the file the other options describe, 4 s (100 pictures) whose time "
       "stamps go back: clusters-backwards, clusters-restart (Matroska), clusters-at-one-time (WebM), "
       "flv-decreasing, flv-wrap-half-second, flv-negated-every-other, ts-wrap-random (wraps past 2^33, 3 % "
       "random stamps; see --seed), ogg-pages-back (every other page 1 s back)",
       [](C& c, auto o, S v) {
         // Same exact match as --jump, against the StepBackFiles name table.
         for (const TStepBackName& kind : StepBackFiles)
           if (v == kind.Name) {
             c.StepBack = kind.Kind;
             return;
           }
         throw EUsage{Format("invalid value '%s' for %s", qPrintable(v), o)};
       }},
      {"seed", 0, "N", "what picks the random parts of --step-back's file and the frames --lost loses (default 1)",
       [](C& c, auto o, S v) { c.Seed = static_cast<uint32_t>(ToInt(o, v, 0)); }},
      {"no-bitexact", 0, nullptr, "let the muxer and encoders write version strings and dates",
       [](C& c, auto, S) { c.Spec.BitExact = false; }},
      {"verbose", 'v', nullptr, "show the libraries' warnings and notes", [](C& c, auto, S) { c.Verbose = true; }},

      {nullptr, 0, nullptr, "Video (the container's default video stream unless --no-video):", nullptr},
      {"video", 0, "CODEC", "the video encoder (\"libx264\", \"mpeg4\", \"mpeg2video\", \"png\")",
       [](C& c, auto, S v) { c.MainVideo().Codec = v; }},
      {"no-video", 0, nullptr, "no video stream", [](C& c, auto, S) { c.NoVideo = true; }},
      {"size", 's', "WxH", "the frame size (default 160x120)",
       [](C& c, auto o, S v) {
         // "160x120" splits into two parts; both calls to Video() reach the same stream, since
         // Current does not change between them.
         QStringList parts = v.split('x');
         if (parts.size() != 2) throw EUsage{Format("%s takes WxH, not '%s'", o, qPrintable(v))};
         c.Video().Width = ToInt(o, parts[0], 1);
         c.Video().Height = ToInt(o, parts[1], 1);
       }},
      {"sar", 0, "W:H", "the shape of a pixel (default 1:1; 64:45 for PAL 16:9, 4:3 for HDV)",
       [](C& c, auto o, S v) { c.Video().SampleAspect = ToAspect(o, v); }},
      {"container-sar", 0, "W:H", "the shape of a pixel that the container says, where the stream's own header "
       "says --sar's (as cameras write MXF, MOV and AVI files whose two disagree)",
       [](C& c, auto o, S v) { c.Video().ContainerAspect = ToAspect(o, v); }},
      {"rate", 'r', "FPS", "the frame rate, e.g. 25 or 30000/1001 (default 25)",
       [](C& c, auto o, S v) { c.Video().FrameRate = ToRate(o, v); }},
      {"frames", 0, "N", "the number of frames (default: duration times rate; 1 for an image file)",
       [](C& c, auto o, S v) { c.Video().Frames = ToInt(o, v, 1); }},
      {"pattern", 0, "bars|solid|corner", "moving colour bars (default), a solid colour, or a dark picture with "
       "a white top-left corner",
       [](C& c, auto o, S v) {
         static const std::pair<const char*, TPicturePattern> patterns[] = {
             {"bars", ppMovingBars}, {"solid", ppSolid}, {"corner", ppCorner}};
         for (const auto& [name, pattern] : patterns)
           if (v == name) {
             c.Video().Pattern = pattern;
             return;
           }
         throw EUsage{Format("%s takes bars, solid or corner, not '%s'", o, qPrintable(v))};
       }},
      {"colour", 0, "RRGGBB", "the solid colour, in hex (implies --pattern solid)",
       [](C& c, auto o, S v) {
         bool ok = false;
         // Base 16 with a six-character length check, so "fff" is rejected even though it parses.
         uint32_t colour = v.toUInt(&ok, 16);
         if (!ok || v.size() != 6) throw EUsage{Format("%s takes RRGGBB, not '%s'", o, qPrintable(v))};
         c.Video().Colour = colour;
         // Forcing the pattern means a later --pattern can still override it, but an earlier one
         // is overridden.
         c.Video().Pattern = ppSolid;
       }},
      {"colours", 0, "RRGGBB,...", "solid colours one after the other, each for an equal share of the frames "
       "(implies --pattern solid)",
       [](C& c, auto o, S v) {
         std::vector<uint32_t> colours;
         for (const QString& part : v.split(',')) {
           bool ok = false;
           const uint32_t colour = part.toUInt(&ok, 16);
           if (!ok || part.size() != 6) throw EUsage{Format("%s takes RRGGBB,RRGGBB,..., not '%s'", o, qPrintable(v))};
           colours.push_back(colour);
         }
         // Replaces any earlier list instead of adding to it.
         c.Video().Colours = colours;
         c.Video().Pattern = ppSolid;
       }},
      {"gop", 'g', "N", "the key-frame interval in frames (default 12)",
       [](C& c, auto o, S v) { c.Video().GopSize = ToInt(o, v, 1); }},
      {"bframes", 0, "N", "the most B-frames in a row (default: the encoder's)",
       [](C& c, auto o, S v) { c.Video().BFrames = ToInt(o, v, 0); }},
      {"no-bframes", 0, nullptr, "no B-frames", [](C& c, auto, S) { c.Video().BFrames = 0; }},
      {"pix-fmt", 0, "NAME", "the pixel format (default: the encoder's first)",
       [](C& c, auto, S v) { c.Video().PixelFormat = v; }},
      {"cover", 0, nullptr, "make the video stream the container's cover picture (one picture; MP3, FLAC and "
       "MP4 store it as artwork; for an .m4a name --format mp4)", [](C& c, auto, S) { c.Video().AttachedPicture = true; }},
      {"rotate", 0, "DEGREES", "a display matrix that turns the picture 90, 180 or 270 degrees clockwise "
       "(MP4, MOV)", [](C& c, auto o, S v) { c.Video().Rotation = ToInt(o, v, 0); }},
      {"mirror", 0, nullptr, "a display matrix that mirrors the picture left to right (after --rotate's turn), "
       "as front cameras write (MP4, MOV)", [](C& c, auto, S) { c.Video().Mirror = true; }},
      {"more-video", 0, "CODEC", "add a further video stream after the audio and subtitle streams; "
       "repeatable; the video options after it apply to it", [](C& c, auto, S v) { c.AddMoreVideo(v); }},

      {nullptr, 0, nullptr, "Audio (the container's default audio stream unless --no-audio or --audio):", nullptr},
      {"audio", 0, "CODEC", "add an audio stream (\"aac\", \"libmp3lame\", \"mp2\", \"pcm_s16le\"); "
       "repeatable; the audio options after it apply to it", [](C& c, auto, S v) { c.AddAudio(v); }},
      {"no-audio", 0, nullptr, "no audio stream", [](C& c, auto, S) { c.NoAudio = true; }},
      {"sample-rate", 0, "HZ", "the sample rate (default 44100)",
       [](C& c, auto o, S v) { c.Audio().SampleRate = ToInt(o, v, 1); }},
      {"channels", 0, "N", "the channel count (default 2)",
       [](C& c, auto o, S v) { c.Audio().Channels = ToInt(o, v, 1); }},
      {"tone", 0, "HZ", "the sine tone's frequency (default 440)",
       [](C& c, auto o, S v) { c.Audio().ToneHz = ToSeconds(o, v); }},
      {"sample-fmt", 0, "NAME", "the sample format (default: the encoder's first)",
       [](C& c, auto, S v) { c.Audio().SampleFormat = v; }},

      {nullptr, 0, nullptr, "Subtitles:", nullptr},
      {"subtitle", 0, "CODEC", "add a subtitle stream: text (\"subrip\", \"ass\", \"mov_text\") or pictures "
       "(\"dvbsub\", \"dvdsub\": a box a cue); repeatable",
       [](C& c, auto, S v) {
         // Sets Current directly, because Subtitle() only selects an existing stream and never
         // adds one.
         c.Spec.Subtitles.emplace_back().Codec = v;
         c.Current = C::csSubtitle;
       }},
      {"cue", 0, "START,END,TEXT", "a cue of the last subtitle stream, in seconds (default: three cues); START "
       "may be before 0, as in a file shifted by a tool", [](C& c, auto o, S v) { c.Subtitle(o).Cues.push_back(ToCue(o, v)); }},
      {"long-cue", 0, "START,END,LENGTH", "a cue of LENGTH characters of text (longer than a command line holds)",
       [](C& c, auto o, S v) { c.Subtitle(o).Cues.push_back(ToLongCue(o, v)); }},
      {"file-codec", 0, "NAME", "the last subtitle stream's codec as the file names it, over the muxer's, the "
       "packets left as they are: a MOV/MP4 sample entry (c608: CEA-608 captions) or a Matroska codec id no longer "
       "than the muxer's (S_KATE: Kate)", [](C& c, auto o, S v) { c.Subtitle(o).FileCodec = v; }},
      {"no-cues", 0, nullptr, "the last subtitle stream has no cue at all (an empty subtitle file)",
       [](C& c, auto o, S) { c.Subtitle(o).NoCues = true; }},

      {nullptr, 0, nullptr, "Stream options (for the stream the last video, audio or subtitle option named):",
       nullptr},
      {"lang", 0, "CODE", "the language tag (ISO 639-2, e.g. eng)",
       [](C& c, auto o, S v) { c.Stream(o, [&](auto& s) { s.Language = v; }); }},
      {"stream-tag", 0, "KEY=VALUE", "a stream tag (title, ...); repeatable",
       [](C& c, auto o, S v) { c.Stream(o, [&](auto& s) { s.Tags.push_back(ToTag(o, v)); }); }},
      {"id", 0, "N", "the stream id (in MPEG-TS its PID, 16 to 8190)",
       [](C& c, auto o, S v) { c.Stream(o, [&](auto& s) { s.Id = ToInt(o, v, 1); }); }},
      {"bitrate", 'b', "BPS", "the bit rate (default: the encoder's)",
       [](C& c, auto o, S v) { c.Stream(o, [&](auto& s) { s.BitRate = ToInt(o, v, 1); }); }},

      {nullptr, 0, nullptr, "Timing:", nullptr},
      {"gap", 0, "START,LENGTH", "no pictures from START for LENGTH seconds (the others keep their times)",
       [](C& c, auto o, S v) {
         // Applies to the current video stream, main or further; the same option twice keeps only
         // the last stretch.
         const auto [start, length] = ToStretch(o, v);
         c.Video().GapStart = start;
         c.Video().GapLength = length;
       }},
      {"delay", 0, "SECONDS", "the sound starts this late and lasts to the end of the file (default 0)",
       [](C& c, auto o, S v) { c.Audio().Delay = ToSeconds(o, v); }},
      {"silence", 0, "SECONDS", "the sound is silent this long before the tone begins (default 0)",
       [](C& c, auto o, S v) { c.Audio().Silence = ToSeconds(o, v); }},
      {"sound-gap", 0, "START,LENGTH", "no sound frame from START for LENGTH seconds (a drop-out); the sound "
       "goes on at its end, the frames around it keep their times",
       [](C& c, auto o, S v) {
         const auto [start, length] = ToStretch(o, v);
         c.Audio().GapStart = start;
         c.Audio().GapLength = length;
       }},
      {"lost", 0, "SHARE", "this share (0..1) of the sound frames after the first is lost on the way, the "
       "others keep their times; --seed picks which",
       [](C& c, auto o, S v) {
         // ToSeconds has already rejected negatives, so the accepted range is 0 up to but not
         // including 1.
         const double share = ToSeconds(o, v);
         if (share >= 1) throw EUsage{Format("invalid value '%s' for %s", qPrintable(v), o)};
         c.Audio().LostShare = share;
       }},
      {"edit", 0, "START,LENGTH", "MP4, MOV: a segment of the picture track's edit list, LENGTH seconds of "
       "its pictures from START; repeatable, the segments play one after the other (--edit 0,1 --edit 2,1: "
       "the second second cut out)",
       [](C& c, auto o, S v) {
         const auto [start, length] = ToStretch(o, v);
         // A zero length is rejected; a start past the video's end is not checked here.
         if (!(length > 0)) throw EUsage{Format("invalid value '%s' for %s", qPrintable(v), o)};
         c.Spec.VideoEdits.push_back({start, length});
       }},
  };
  return options;
}

void PrintHelp() {
  std::printf("Usage: mkmedia OUTPUT [options]\n"
              "Writes a small synthetic media file: moving colour bars, a sine tone, subtitle cues.\n"
              "The streams are numbered video first, then audio, then subtitles.\n");
  for (const TOption& o : Options()) {
    if (!o.Long) {
      std::printf("\n%s\n", o.Help);
      continue;
    }
    // A long-only name is indented four spaces so that it lines up with the "--" in "-t,
    // --duration".
    std::string names = o.Short ? FormatStd("-%c, --%s", o.Short, o.Long) : FormatStd("    --%s", o.Long);
    if (o.Value) names += FormatStd(" %s", o.Value);
    // A name column wider than 28 moves the help onto the next line at column 31, the same column
    // that "  %-28s " gives a short name.
    if (names.size() > 28) names += "\n" + std::string(30, ' ');  // the help on a line of its own
    std::printf("  %-28s %s\n", names.c_str(), o.Help);
  }
  std::printf("\nExamples:\n"
              "  mkmedia clip.mp4 --duration 2\n"
              "  mkmedia two.mkv --audio aac --lang eng --audio libmp3lame --lang deu --subtitle subrip\n"
              "  mkmedia prog.ts --video mpeg2video --audio mp2 --id 257 --program 1:0,1:First\n"
              "  mkmedia song.mp3 --audio libmp3lame --video png --cover\n"
              "  mkmedia two.ts --video mpeg2video --audio mp2 --audio mp2 --tone 880 --more-video mpeg2video\n"
              "          --program 1:0,1 --program 2:3,2\n"
              "  mkmedia late.mkv --duration 2 --delay 1 --gap 0.5,0.5\n"
              "  mkmedia dvb.ts --video mpeg2video --size 720x576 --sar 64:45 --audio mp2 --subtitle dvbsub\n"
              "  mkmedia cut.mp4 --duration 2 --muxer-option movflags=faststart --cut-inside-picture 0.6\n"
              "  mkmedia film.idx --duration 2\n"
              "  mkmedia edited.mp4 --duration 4 --video libx264 --frames 75 --gop 250 --edit 0,1 --edit 2,1\n"
              "  mkmedia dropout.mkv --duration 6 --sound-gap 2.25,1.75\n"
              "  mkmedia lossy.ts --video mpeg2video --audio mp2 --lost 0.1 --seed 3\n"
              "  mkmedia still.png\n");
}

// GNU-style parsing (options and OUTPUT in any order, --name=value, abbreviations).
TCommandLine Parse(int argc, char** argv) {
  const std::vector<TOption>& options = Options();
  std::vector<option> longOptions;
  // A leading ':' makes getopt return ':' for a missing value instead of '?', so the two errors
  // get different texts.
  std::string shortOptions = ":";  // report a missing value apart
  for (size_t i = 0; i < options.size(); ++i) {
    const TOption& o = options[i];
    if (!o.Long) continue;
    // Codes from 256 upwards cannot collide with any one-letter option code and index straight
    // back into the table.
    longOptions.push_back({o.Long, o.Value ? required_argument : no_argument, nullptr, 256 + static_cast<int>(i)});
    if (o.Short) shortOptions += std::string(1, o.Short) + (o.Value ? ":" : "");
  }
  // getopt_long needs an all-zero entry to end the array.
  longOptions.push_back({});

  TCommandLine line;
  // Keeps getopt's own messages quiet; errors go through EUsage instead. optind is reset so that
  // scanning starts at argv[1].
  opterr = 0;
  optind = 1;
  int code;
  while ((code = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr)) != -1) {
    if (code == '?' || code == ':') {
      // For a long option, optopt is 0 (unknown) or its code of 256 or more (missing value), so
      // the name is taken from the argument itself, cut at '='. For a short option, the argument
      // may be a cluster such as "-vt", so the letter is used instead.
      const char* arg = optopt && optopt < 256 ? nullptr : argv[optind - 1];
      QString name = arg ? QString::fromLocal8Bit(arg).section('=', 0, 0) : QString("-%1").arg(QChar(optopt));
      throw EUsage{code == ':' ? name + " needs a value" : "unknown option '" + name + "' (see --help)"};
    }
    const TOption* found = nullptr;
    if (code >= 256) found = &options[code - 256];
    for (const TOption& o : options)
      if (!found && o.Long && o.Short == code) found = &o;
    const std::string name = code < 256 ? FormatStd("-%c", code) : FormatStd("--%s", found->Long);
    // Options without a value get an empty QString.
    found->Apply(line, name.c_str(), optarg ? QString::fromLocal8Bit(optarg) : QString());
  }
  // GNU getopt moves non-options behind the options, so every argument from optind on is a
  // candidate OUTPUT.
  for (int i = optind; i < argc; ++i) {
    if (!line.Output.isEmpty()) throw EUsage{"more than one OUTPUT: '" + QFile::decodeName(argv[i]) + "'"};
    line.Output = QFile::decodeName(argv[i]);
  }
  // --help alone needs no OUTPUT.
  if (line.Output.isEmpty() && !line.Help) throw EUsage{"no OUTPUT file named (see --help)"};
  return line;
}

// Adds the container's default streams that the command line did not rule out.
bool CompleteSpec(TCommandLine& ALine, QString& AError) {
  TContainerDefaults defaults;
  // GuessContainer resolves the muxer and its default codecs from the format or OUTPUT's name; its
  // failure text goes back through AError.
  if (!GuessContainer(ALine.Output, ALine.Spec.Format, defaults, AError)) return false;
  TMediaSpec& spec = ALine.Spec;
  // A default video or audio stream is added empty, with no codec, only when none was made by
  // options.
  if (ALine.NoVideo) spec.Video.reset();
  else if (!spec.Video && !defaults.Video.isEmpty()) spec.Video.emplace();
  if (ALine.NoAudio) spec.Audio.clear();
  else if (spec.Audio.empty() && !defaults.Audio.isEmpty()) spec.Audio.emplace_back();
  // A container of subtitles alone gets its own.
  if (defaults.Video.isEmpty() && defaults.Audio.isEmpty() && spec.Subtitles.empty() && !defaults.Subtitle.isEmpty())
    spec.Subtitles.emplace_back().Codec = defaults.Subtitle;
  // Runs after the defaults are added, so an audio stream added by default gets the seed too.
  for (TAudioSpec& audio : spec.Audio) audio.LostSeed = ALine.Seed;
  // An image file holds one picture unless its name numbers more.
  if (spec.Video && spec.Video->Frames == 0 && defaults.Muxer == "image2" && !ALine.Output.contains('%'))
    spec.Video->Frames = 1;
  return true;
}

void PrintError(const QString& AText) {
  // simplified() also turns newlines into single spaces.
  QString line = AText.simplified();  // one line
  std::fprintf(stderr, "mkmedia: %s\n", line.toLocal8Bit().constData());
}

}  // namespace

int main(int argc, char** argv) {
  // The user's locale serves the 8-bit text conversions, while LC_NUMERIC stays "C" so that
  // numbers the C library formats or parses keep '.' as the decimal point.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");

  TCommandLine line;
  try {
    // Parsed before the libraries are loaded, so usage errors and --help work without them.
    line = Parse(argc, argv);
  } catch (const EUsage& e) {
    PrintError(e.Text);
    return ExitUsage;
  }
  if (line.Help) {
    PrintHelp();
    return 0;
  }

  TFFLogger& logger = LoggerInstance();
  // Messages are printed on the thread that logs them rather than queued for a main thread; unless
  // --verbose, only what llQuiet passes reaches the callback.
  logger.SetTriggerEventInMainThread(false);
  logger.SetLogLevel(line.Verbose ? llInfo : llQuiet);
  logger.SetOnLog([](QObject*, uint32_t, TLogLevel, const QString& AText) {
    std::fprintf(stderr, "%s\n", AText.toLocal8Bit().constData());
  });

  QString error;
  TLibraryClient libraries(ProbeLibraries);
  // The libraries are loaded from the "LibAV" folder under the application path.
  if (!libraries.Load(AppPath() + "LibAV", error)) {
    PrintError(error);
    return ExitFailure;
  }
  // --jump takes precedence over --step-back, and both skip CompleteSpec and the stream options.
  // CompleteSpec's && means MakeMedia runs only when the container was recognised.
  const bool made = line.Jump       ? MakeJumpFile(line.Output, *line.Jump, error)
                   : line.StepBack ? MakeStepBackFile(line.Output, *line.StepBack, line.Seed, error)
                                   : CompleteSpec(line, error) && MakeMedia(line.Output, line.Spec, error);
  if (!made) {
    PrintError(error);
    return ExitFailure;
  }
  return 0;
}
