// mkmedia: writes small synthetic media files of known content, for tests and
// fixtures. A file is described by a TMediaSpec (container, streams, tags,
// programs) and made by MakeMedia with the media libraries' own encoders and
// muxers, called through the loader's tables.
//
// Streams are made in a fixed order, which gives their indexes in the file:
// the video stream (when there is one), then the audio streams in their order,
// then the subtitle streams in theirs.
//
// The content is a picture pattern (moving colour bars or a solid colour) and
// a sine tone; with BitExact (the default) and a single-threaded encoder the
// same spec gives the same bytes, where the muxer allows it.
#pragma once

#include <QString>

extern "C" {
#include <libavutil/rational.h>
}

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Key/value tags in the order they are written ("title", "artist", ...).
using TMediaTags = std::vector<std::pair<QString, QString>>;

enum TPicturePattern { ppMovingBars, ppSolid };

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
  AVRational FrameRate{25, 1};
  int Frames = 0;  // 0: the file's duration times the frame rate. An image file
                   // (image2) without a number pattern in its name takes only 1.
  TPicturePattern Pattern = ppMovingBars;
  uint32_t Colour = 0x2060A0;  // 0xRRGGBB, the colour of ppSolid
  int GopSize = 12;            // key frames at pictures 0, GopSize, 2 * GopSize ... and nowhere else
  int BFrames = -1;            // the most B-frames in a row; 0: none; -1: the encoder's default
  QString PixelFormat{};       // empty: the encoder's first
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
};

struct TSubtitleCue {
  double Start = 0;  // seconds
  double End = 0;
  QString Text{};
};

// Text subtitles ("subrip", "ass", "mov_text", "webvtt").
struct TSubtitleSpec {
  QString Codec{};
  QString Language{};
  TMediaTags Tags{};
  int Id = 0;
  int BitRate = 0;

  std::vector<TSubtitleCue> Cues{};  // empty: "Cue 1" to "Cue 3", spread over the file
};

// A program (an MPEG-TS service): its number and the indexes of its streams.
struct TProgramSpec {
  int Id = 1;
  std::vector<int> Streams{};
  QString ServiceName{};   // empty: none
  QString ProviderName{};  // empty: none
};

struct TMediaSpec {
  QString Format{};       // the muxer's name ("matroska", "mpegts"); empty: by the file's extension
  double Duration = 1.0;  // seconds
  double StartTime = 0;   // seconds by which every time stamp is late (the muxer's output_ts_offset)
  std::optional<TVideoSpec> Video{};
  std::vector<TAudioSpec> Audio{};
  std::vector<TSubtitleSpec> Subtitles{};
  TMediaTags Tags{};      // container tags
  std::vector<TProgramSpec> Programs{};
  bool BitExact = true;   // no version strings, dates or other varying bytes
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
