// The option records a caller of the task component fills for each input and
// output file of a task, with their defaults, and the small enumerations of
// output targets and television norms they carry.
//
// Plain values: a record owns its texts and is copied whole. Callers start from
// InitInputOptions / InitOutputOptions (or a default-constructed record, which
// is the same) and change what they need.
#pragma once

#include "runtime/FileIdentity.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// The media libraries' no-value time stamp (AV_NOPTS_VALUE), spelled without
// their headers so that callers of the records need none.
inline constexpr int64_t NoTimeStamp = INT64_MIN;

// Gives another name for an output whose name is taken (ATakenName, as the
// caller spelled it), or an empty text when there is none. Runs on the
// converting thread.
using TOutputNamer = std::function<QString(const QString& ATakenName)>;

enum TOptionTargetType : int32_t { ttIgnore, ttVCD, ttSVCD, ttDVD };
enum TOptionNormType : int32_t { ntAuto, ntPAL, ntNTSC };
// The norms a target falls back to when the inputs do not tell: ntPAL or ntNTSC.
using TOptionNormDefault = TOptionNormType;

// What a disc target gives its file in a norm, read from the engine's own
// table of targets (the one a task applies): the picture size ("720x576"),
// the frame rate ("25", "30000/1001"), the video and audio bit rates (bit/s)
// and the sample rate (Hz).
struct TTargetStandard {
  QString FrameSize;
  QString FrameRate;
  int VideoBitrate = 0;
  int AudioBitrate = 0;
  int SampleRate = 0;

  friend bool operator==(const TTargetStandard&, const TTargetStandard&) = default;
};
// The standard of AType in ANorm; none for ttIgnore, and for ntAuto, where the
// inputs' frame rate decides the norm only when the task is built. Any thread.
std::optional<TTargetStandard> TargetStandard(TOptionTargetType AType, TOptionNormType ANorm);

// Time stamp and metadata written into an output file.
struct TStreamInfo {
  // Days since 1899-12-30 in local time; 0: the current local time; < 0: no stamp.
  double TimeStamp = -1.0;
  int Year = -1;   // written when > 0
  int Track = -1;  // written when > 0
  // Written when not empty.
  QString Title, Author, Copyright, Comment, Album, Genre;
};

struct TInputOptions {
  QString FileName;            // empty: the name passed to AddTask / AddInputFile
  QString FileFormat;          // forced demuxer; empty: detect
  int64_t TimeStart = NoTimeStamp;  // microseconds; the input is sought there
  int ProgramID = -1;          // program to keep; < 0: all
  QString ExtOptions;          // further "name=value" lines
  int Tag = 0;                 // the caller's
  void* Data = nullptr;        // the caller's
};
using PInputOptions = TInputOptions*;

// One output file. Numbers at -1 (and empty texts) leave the engine's own
// setting unchanged unless the field is applied always (the languages, the sync
// methods, InputSync).
struct TOutputOptions {
  QString FileName;            // empty: the name passed to SetOutputFile
  QString FileExt;             // for the caller; not read
  QString FileFormat;          // forced muxer; empty: guess from the name
  int PacketSize = -1;
  int MuxRate = -1;
  float MuxDelay = -1.0f;      // seconds
  float MuxPreload = -1.0f;    // seconds
  QString AudioCodec;          // "copy" copies the stream
  QString AudioPreset;
  bool DisableAudio = false;
  int AudioVolume = -1;        // 256 is unchanged
  int AudioChannels = -1;
  int AudioSampleRate = -1;    // Hz
  int AudioBitrate = -1;       // bit/s
  int AudioBitRateTolerance = -1;
  QString AudioLanguage;
  int AudioSyncMethod = 0;
  QString AudioTag;            // four characters
  QString VideoCodec;
  QString VideoPreset;
  bool DisableVideo = false;
  QString FrameRate;           // "25", "29.97", "30000/1001", "ntsc" ...
  QString FrameSize;           // "640x480", "vga" ...
  QString FrameAspectRatio;    // "4:3", "1.7777" ...
  int CropTop = -1;
  int CropBottom = -1;
  int CropLeft = -1;
  int CropRight = -1;
  int GroupPictureSize = -1;
  int VideoBitrate = -1;       // bit/s
  int VideoMaxRate = -1;
  int VideoMinRate = -1;
  int VideoBitRateTolerance = -1;
  int VideoBufSize = -1;
  int VideoSyncMethod = -1;
  QString VideoTag;            // four characters
  QString VideoFilters;
  QString VideoLanguage;
  QString SubtitleCodec;
  QString SubtitlePreset;
  bool DisableSubtitle = false;
  QString SubtitleLanguage;
  bool InputSync = false;
  bool CopyTimestamp = false;
  int64_t TimeStart = NoTimeStamp;   // microseconds
  int64_t TimeLength = NoTimeStamp;  // microseconds
  TStreamInfo Info;
  TOptionTargetType TargetType = ttIgnore;
  TOptionNormType NormType = ntAuto;
  TOptionNormDefault NormDefault = ntPAL;
  bool CustomHook = false;     // relay the engine's custom hook as OnCustomHook
  bool Join = false;           // join all inputs of the task into this output
  // The output never replaces a file; a name taken gets OtherName's name
  // (KeepExistingFiles of the engine). The one file it may replace is
  // OwnEarlierFile: a file that an earlier run of the same job left under
  // its name, while it is unchanged (the same stamp). Without KeepExisting
  // the output replaces files, but not one that another output of the same
  // run put in place: there it takes OtherName's name (NameOutputApart), or
  // fails without one.
  bool KeepExisting = false;
  TOutputNamer OtherName;
  std::optional<TFileStamp> OwnEarlierFile;
  QString ExtOptions;          // further "name=value" lines
  int Tag = 0;                 // the caller's
  void* Data = nullptr;        // the caller's
};
using POutputOptions = TOutputOptions*;

inline void InitInputOptions(TInputOptions& AOptions) { AOptions = TInputOptions{}; }
inline void InitOutputOptions(TOutputOptions& AOptions) { AOptions = TOutputOptions{}; }
