// The Video_ group: the output parameters of the one job being added or
// changed, handed from the catalogue (format fill, preset boxes) to the job code
// (add road, job row). A plain value: the main window holds one, the preset
// editor writes into the main window's.
#pragma once

#include <QString>

struct TVideoGroup {
  // Full output path: folder, "/", input name with the format's extension,
  // after the rule for names that are taken (OutputName.h).
  QString Video_OutPutFileName;
  // The input file being added; set by the add road, kept by the reset.
  QString Video_AddFileName;
  QString Video_FileExt;               // output extension, e.g. ".avi"
  QString Video_VideoCodec;            // encoder name; "libx264" also selects "libx264-default"
  QString Video_VideoTag;              // codec tag, e.g. "XVID"
  int Video_VideoBitrate = -1;         // bit/s; -1 not set; -1000 no video (engine default)
  QString Video_FrameRate;             // empty keeps the source rate
  QString Video_FrameSize;             // "width*height"; empty keeps the source size
  QString Video_FrameAspectRatio;      // "4:3", "16:9", "37:20", "47:20"; empty keeps the source
  QString Video_VideoFilters;          // passed on when not empty
  QString Video_AudioCodec;            // empty or "AUTO": the engine's choice
  QString Video_AudioChannels;         // decimal
  QString Video_AudioSampleRate;       // Hz; empty or "AUTO": the engine's choice
  int Video_AudioBitrate = -1;         // bit/s; -1 not set; -1000 and -2000 automatic
  QString Video_AudioVolume = QStringLiteral("256");  // "256" is unchanged
  QString Video_FileFormat;            // forced container; empty: the extension decides
  QString Video_TargetType;            // "vcd", "svcd", "dvd" or empty
  QString Video_NormType;              // "PAL", "NTSC" or empty
  bool Video_DisableVideo = false;     // output without video
  QString Video_CopyTimestamp;         // read by nothing
  int Video_TimeStart = -1;            // read by nothing
  int Video_TimeLength = -1;           // read by nothing
  // The key of the format last filled; read by nothing, kept by the reset.
  int All_Trant_Number = 0;

  friend bool operator==(const TVideoGroup&, const TVideoGroup&) = default;
};

// The reset (Button6Click): every field to its reset value but
// Video_AddFileName and All_Trant_Number.
void ResetVideoGroup(TVideoGroup& AGroup);
