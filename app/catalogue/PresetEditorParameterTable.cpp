// The preset editor's output parameters, one row per code. It writes a row
// without resetting the group first, so each cell is a value, an empty text, or
// Kept: the field keeps what it held.
//
// Four kinds of rows: video rows write the ten value fields, their extension
// field and clear the filters, the container, target, norm and timestamp
// switch, with volume "256"; rows without video write the audio fields and
// "no video"; the disc rows set a target with the PAL norm and clear the rest
// but the extension field; the RealVideo row (114) writes its encoder and frame
// size and clears the four switches.
#include "PresetEditorCatalogue.h"

#include <iterator>

namespace {

// std::nullopt under a short name, so a row can pass it wherever a cell takes an optional. A cell
// holding it differs from one holding "": the empty text overwrites the group's field with
// nothing, while Kept leaves the field as the last writer set it.
constexpr std::nullopt_t Kept = std::nullopt;

// Builds a video row from the ten video and audio values, with the extension used twice.
// Video(100, ".avi", "mpeg4", "XVID", 816000, "25", "", "", "libmp3lame", "2", "44100", 128000)
// gives OutputExt and FileExt ".avi", an empty frame size and aspect (the source's are kept), and
// 816000 and 128000 bit/s. Filters, container, target, norm and the timestamp switch are always
// written empty, and volume always "256". DisableVideo is not named, so the row carries
// TParamRow's own default for it.
constexpr TParamRow Video(int AKey, std::string_view AExt, TTextCell AVideoCodec, TTextCell AVideoTag,
                          TNumberCell AVideoBitrate, TTextCell AFrameRate, TTextCell AFrameSize, TTextCell AAspect,
                          TTextCell AAudioCodec, TTextCell AChannels, TTextCell ASampleRate,
                          TNumberCell AAudioBitrate) {
  // Designated initializers must name the fields in TParamRow's declaration order or this does not
  // compile. A field left out takes TParamRow's default member value, not necessarily Kept.
  return {.Key = AKey,
          .OutputExt = AExt,
          .FileExt = AExt,
          .VideoCodec = AVideoCodec,
          .VideoTag = AVideoTag,
          .VideoBitrate = AVideoBitrate,
          .FrameRate = AFrameRate,
          .FrameSize = AFrameSize,
          .FrameAspectRatio = AAspect,
          .VideoFilters = "",
          .AudioCodec = AAudioCodec,
          .AudioChannels = AChannels,
          .AudioSampleRate = ASampleRate,
          .AudioBitrate = AAudioBitrate,
          .AudioVolume = "256",
          .FileFormat = "",
          .TargetType = "",
          .NormType = "",
          .CopyTimestamp = ""};
}

// The same row with another extension field than its output extension.
constexpr TParamRow WithFileExt(TParamRow ARow, std::string_view AFileExt) {
  // ARow is taken by value, so only this copy changes and the row passed in stays as built. Row
  // 306 shows the effect: Video writes ".wmv" to both extensions, then this sets FileExt to ".asf"
  // while OutputExt stays ".wmv".
  ARow.FileExt = AFileExt;
  // Returned by value, so the call can be nested inside the constexpr table initializer.
  return ARow;
}

// The same row leaving the target as it was.
constexpr TParamRow KeepingTarget(TParamRow ARow) {
  // Used by rows 403 to 406. With TargetType Kept, a target left in the group by an earlier write,
  // such as "dvd" from row 111, survives these rows, while their sibling rows built by Video alone
  // write it empty.
  ARow.TargetType = Kept;
  // The other fields stay as the wrapped Video call wrote them, including the empty norm, so only
  // the target is carried over.
  return ARow;
}

// A row without video: no video field is written.
constexpr TParamRow AudioOnly(int AKey, std::string_view AExt, TTextCell AFileExt, std::string_view AAudioCodec,
                              std::string_view AChannels, std::string_view ASampleRate, int AAudioBitrate) {
  // Unlike Video, the file extension is a separate cell, so it can differ from the output
  // extension (206 writes ".ra" and ".rm", 211 ".m4a" and ".alac") or be Kept (1202 and 1203 leave
  // the field alone). No video field is named, so every video cell takes TParamRow's default.
  // DisableVideo is set true, and the container, target, norm and timestamp switch are written
  // empty.
  return {.Key = AKey,
          .OutputExt = AExt,
          .FileExt = AFileExt,
          .AudioCodec = AAudioCodec,
          .AudioChannels = AChannels,
          .AudioSampleRate = ASampleRate,
          .AudioBitrate = AAudioBitrate,
          .AudioVolume = "256",
          .FileFormat = "",
          .TargetType = "",
          .NormType = "",
          .CopyTimestamp = "",
          .DisableVideo = true};
}

// A disc row: the target ("dvd", "svcd", "vcd") with the PAL norm sets the
// streams; bit rates -1000 leave them to the target, every text is empty.
constexpr TParamRow Disc(int AKey, std::string_view ATarget) {
  // All three disc rows output ".mpg" and differ only in the target. FileExt and CopyTimestamp are
  // not named, so they take TParamRow's defaults. Example: Disc(112, "svcd") writes target "svcd",
  // norm "PAL", both bit rates -1000 and every codec, size, rate and aspect text empty.
  return {.Key = AKey,
          .OutputExt = ".mpg",
          .VideoCodec = "",
          .VideoTag = "",
          .VideoBitrate = -1000,
          .FrameRate = "",
          .FrameSize = "",
          .FrameAspectRatio = "",
          .AudioCodec = "",
          .AudioChannels = "",
          .AudioSampleRate = "",
          .AudioBitrate = -1000,
          .AudioVolume = "256",
          .FileFormat = "",
          .TargetType = ATarget,
          .NormType = "PAL"};
}

// One row per preset code, grouped by hundreds (100 to 114, 200 to 212, 300 to 309, and so on up
// to 1203). The two static_asserts below check the order and the count at compile time. Inserting
// a row therefore means keeping its key in rising order and changing PresetEditor::FormatCount to
// match, or the build fails. Row 114 is written out in full because none of the helpers fits it:
// it names only its encoder, frame size and the four switches, leaving every other field to
// TParamRow's defaults.
constexpr TParamRow ParameterRows[] = {
    Video(100, ".avi", "mpeg4", "XVID", 816000, "25", "", "", "libmp3lame", "2", "44100", 128000),
    Video(101, ".mp4", "mpeg4", "", 816000, "25", "", "", "libmp3lame", "2", "44100", 128000),
    Video(102, ".avi", "mpeg4", "DX50", 816000, "25", "", "", "libmp3lame", "2", "44100", 128000),
    Video(103, ".mov", "", "", 816000, "25", "", "", "libfaac", "2", "44100", 128000),
    Video(104, ".avi", "libxvid", "", 816000, "25", "", "", "libmp3lame", "2", "44100", 128000),
    Video(105, ".mkv", "mpeg4", "", 1200000, "25", "", "", "libmp3lame", "2", "44100", 128000),
    Video(106, ".mpg", "mpeg1video", "", 528000, "25", "", "", "", "2", "44100", 128000),
    Video(107, ".mpg", "mpeg2video", "", 816000, "25", "", "", "", "2", "44100", 128000),
    Video(108, ".asf", "msmpeg4", "", 816000, "25", "", "", "wmav2", "2", "44100", 128000),
    Video(109, ".3gp", "mpeg4", "", 128000, "12", "176*144", "4:3", "libfaac", "1", "8000", 12000),
    Video(110, ".wmv", "wmv2", "", 816000, "25", "", "", "wmav2", "2", "44100", 128000),
    Disc(111, "dvd"),
    Disc(112, "svcd"),
    Disc(113, "vcd"),
    {.Key = 114,
     .OutputExt = ".rm",
     .VideoCodec = "rv20",
     .FrameSize = "320*240",
     .FileFormat = "",
     .TargetType = "",
     .NormType = "",
     .CopyTimestamp = ""},
    AudioOnly(200, ".mp3", ".mp3", "libmp3lame", "2", "48000", 128000),
    AudioOnly(201, ".wma", ".wma", "wmav2", "2", "48000", 128000),
    AudioOnly(202, ".wav", ".wav", "", "2", "48000", 128000),
    AudioOnly(203, ".aac", ".aac", "libfaac", "2", "48000", 128000),
    AudioOnly(204, ".m4a", ".m4a", "", "2", "48000", 128000),
    AudioOnly(205, ".ogg", ".ogg", "libvorbis", "2", "48000", 128000),
    AudioOnly(206, ".ra", ".rm", "", "2", "48000", 128000),
    AudioOnly(207, ".ac3", ".ac3", "ac3", "2", "48000", 128000),
    AudioOnly(208, ".aiff", ".aiff", "", "2", "48000", 128000),
    AudioOnly(209, ".mp2", ".mp2", "", "2", "44100", 128000),
    AudioOnly(210, ".flac", ".flac", "flac", "2", "48000", 128000),
    AudioOnly(211, ".m4a", ".alac", "alac", "2", "48000", 128000),
    AudioOnly(212, ".amr", ".amr", "libopencore_amrnb", "1", "8000", 7400),
    Video(300, ".avi", "mpeg4", "", 1600000, "25", "1280*720", "", "libmp3lame", "2", "48000", 128000),
    Video(301, ".avi", "libxvid", "", 1600000, "25", "1280*720", "", "libmp3lame", "2", "48000", 128000),
    Video(302, ".mp4", "libx264", "", 1600000, "25", "1280*720", "", "libmp3lame", "2", "48000", 256000),
    Video(303, ".mp4", "mpeg4", "", 1600000, "25", "1280*720", "", "libmp3lame", "2", "48000", 128000),
    Video(304, ".mov", "", "", 1600000, "25", "1280*720", "", "libfaac", "2", "48000", 128000),
    Video(305, ".asf", "msmpeg4", Kept, 1600000, "25", "1280*720", "", "wmav2", "2", "48000", 128000),
    WithFileExt(Video(306, ".wmv", "wmv2", "", 1600000, "25", "1280*720", "", "wmav2", "2", "48000", 128000), ".asf"),
    // MPEG program streams cannot carry AAC: MP2 where these rows would name libfaac.
    Video(307, ".vob", "", "", 1600000, "25", "1280*720", "", "mp2", "2", "48000", 128000),
    Video(308, ".mpg", "mpeg2video", "", 1600000, "25", "1280*720", "", "mp2", "2", "48000", 128000),
    Video(309, ".mkv", "mpeg4", "", 1600000, "25", "1280*720", "", "libfaac", "2", "48000", 192000),
    Video(400, ".mp4", "libx264", "", 512000, "25", "320*240", "", "libfaac", "2", "48000", 128000),
    Video(401, ".mp4", "libxvid", "", 768000, "25", "320*240", "", "libfaac", "2", "48000", 128000),
    Video(402, ".mp4", "libxvid", "", 768000, "25", "640*480", "", "libfaac", "2", "48000", 128000),
    KeepingTarget(Video(403, ".mp4", "libxvid", "", 768000, "25", "640*480", "", "libfaac", "2", "48000", 128000)),
    KeepingTarget(Video(404, ".mp4", "mpeg4", "", 600000, "25", "640*480", "", "libfaac", "2", "48000", 128000)),
    KeepingTarget(Video(405, ".mp4", "libx264", "", 1200000, "25", "640*480", "", "libfaac", "2", "48000", 128000)),
    KeepingTarget(Video(406, ".mp4", "libxvid", "", 512000, "25", "640*480", "", "libfaac", "2", "48000", 128000)),
    Video(407, ".mp4", "mpeg4", "", 600000, "25", "320*240", "", "libfaac", "2", "48000", 128000),
    Video(408, ".mp4", "libxvid", "", 7680000, "25", "640*480", "", "libfaac", "2", "48000", 128000),
    Video(409, ".mp4", "libx264", "", 1200000, "25", "640*480", "", "libfaac", "2", "48000", 128000),
    Video(410, ".mp4", "libxvid", "", 512000, "25", "640*480", "", "libfaac", "2", "48000", 128000),
    Video(411, ".mp4", "libxvid", "", 1200000, "25", "640*480", "16:9", "libfaac", "2", "48000", 128000),
    Video(412, ".mp4", "libxvid", "", 768000, "25", "320*240", "", "libfaac", "2", "48000", 128000),
    Video(413, ".mp4", "libxvid", "", 1000000, "25", "480*320", "", "libfaac", "2", "48000", 128000),
    Video(500, ".mp4", "mpeg4", "", 600000, "25", "320*240", "", "libfaac", "2", "48000", 128000),
    Video(501, ".mp4", "libxvid", "", 1000000, "25", "640*480", "", "libfaac", "2", "48000", 128000),
    Video(502, ".mp4", "mpeg4", "", 600000, "25", "640*480", "16:9", "libfaac", "2", "48000", 128000),
    Video(503, ".mp4", "libx264", "", 1200000, "25", "320*240", "", "libfaac", "2", "48000", 128000),
    Video(504, ".mp4", "mpeg4", "", 600000, "25", "320*240", "", "libfaac", "2", "48000", 128000),
    Video(505, ".mp4", "mpeg4", "", 768000, "25", "480*320", "", "libfaac", "2", "48000", 128000),
    Video(600, ".mp4", "mpeg4", "", 600000, "29.97", "320*240", "", "libfaac", "2", "48000", 128000),
    Video(601, ".mp4", "libx264", "", 768000, "29.97", "320*240", "", "libfaac", "2", "48000", 128000),
    Video(602, ".mp4", "libx264", "", 1200000, "29.97", "320*240", "", "libfaac", "2", "48000", 128000),
    Video(603, ".mp4", "libxvid", "", 384000, "29.97", "320*240", "", "libfaac", "2", "48000", 128000),
    Video(604, ".mp4", "libx264", "", 1000000, "29.97", "640*480", "", "libfaac", "2", "48000", 128000),
    Video(700, ".3gp", "h263", "", 128000, "12", "176*144", "", "libamr_nb", "1", "8000", 12000),
    Video(701, ".3gp", "h263", "", 128000, "12", "176*144", "", "libfaac", "2", "16000", 48000),
    Video(702, ".3gp", "mpeg4", "", 128000, "12", "176*144", "", "libamr_nb", "1", "8000", 12000),
    Video(703, ".3g2", "mpeg4", "", 128000, "12", "176*144", "", "libfaac", "2", "32000", 48000),
    Video(704, ".3gp", "mpeg4", "", 128000, "12", "176*144", "", "libamr_nb", "1", "8000", 10200),
    Video(705, ".3gp", "mpeg4", "", 128000, "15", "320*240", "", "libfaac", "2", "16000", 32000),
    Video(706, ".avi", "h263", "", 256000, "15", "352*288", "", "libmp3lame", "2", "44100", 128000),
    Video(707, ".mp4", "mpeg4", "", 128000, "15", "352*288", "", "libfaac", "2", "44100", 128000),
    AudioOnly(708, ".amr", ".amr", "libopencore_amrnb", "1", "8000", 7400),
    Video(709, ".mp4", "mpeg4", "", 160000, "15", "352*288", "", "libfaac", "2", "44100", 64000),
    Video(710, ".mp4", "mpeg4", "", 128000, "12", "352*288", "", "libfaac", "2", "32000", 32000),
    Video(711, ".avi", "mpeg4", "DX50", 256000, "25", "320*240", "", "libmp3lame", "2", "44100", 128000),
    Video(712, ".mov", "", "", 256000, "25", "320*240", "", "libfaac", "2", "44100", 128000),
    Video(713, ".mp4", "mpeg4", "", 128000, "12", "176*144", "", "libfaac", "2", "32000", 32000),
    Video(800, ".mp4", "libx264", "", 768000, "25", "320*240", "", "libfaac", "2", "48000", 192000),
    Video(801, ".mp4", "libx264", "", 1000000, "25", "640*480", "", "libfaac", "2", "48000", 192000),
    Video(802, ".mp4", "libx264", "", 1000000, "25", "1280*720", "", "libfaac", "2", "48000", 192000),
    Video(803, ".mp4", "mpeg4", "", 1200000, "25", "640*480", "", "libfaac", "2", "48000", 192000),
    Video(804, ".mp4", "libxvid", "", 600000, "25", "640*480", "", "libfaac", "2", "48000", 192000),
    Video(900, ".mp4", "libx264", "", 1200000, "29.97", "640*480", "", "libfaac", "2", "48000", 192000),
    Video(901, ".mpeg", "mpeg2video", "", 1200000, "25", "1280*720", "", "ac3", "2", "48000", 192000),
    Video(902, ".mpg", "mpeg2video", "", 1200000, "25", "1280*720", "", "ac3", "2", "48000", 192000),
    Video(903, ".mp4", "mpeg4", "", 1200000, "25", "640*480", "", "libmp3lame", "2", "48000", 192000),
    Video(904, ".mp4", "mpeg4", "", 1200000, "25", "1280*720", "", "libfaac", "2", "48000", 128000),
    Video(905, ".wmv", "wmv2", "", 1200000, "25", "640*480", "", "wmav2", "2", "48000", 128000),
    Video(906, ".avi", "wmv2", "", 1200000, "25", "1280*720", "", "libmp3lame", "2", "48000", 128000),
    Video(907, ".avi", "msmpeg4v2", "", 1200000, "25", "1280*720", "", "libmp3lame", "2", "48000", 128000),
    Video(908, ".avi", "msmpeg4", "", 1200000, "25", "1280*720", "", "libmp3lame", "2", "48000", 128000),
    Video(909, ".mp4", "msmpeg4v1", "", 1200000, "25", "1280*720", "", "libmp3lame", "2", "48000", 128000),
    Video(1000, ".avi", "mpeg4", "", 1000000, "25", "480*272", "", "libmp3lame", "2", "48000", 128000),
    Video(1001, ".avi", "mpeg4", "", 1000000, "25", "720*480", "", "libmp3lame", "2", "48000", 128000),
    Video(1002, ".avi", "mpeg4", "", 768000, "25", "320*240", "", "libmp3lame", "2", "44100", 128000),
    Video(1003, ".mp4", "mpeg4", "", 512000, "25", "320*240", "", "libfaac", "2", "44100", 128000),
    Video(1004, ".mp4", "libx264", "", 768000, "25", "320*240", "", "libfaac", "2", "44100", 128000),
    Video(1005, ".mp4", "libxvid", "", 768000, "25", "320*240", "", "libfaac", "2", "44100", 128000),
    Video(1006, ".wmv", "wmv2", "", 1000000, "25", "320*240", "", "wmav2", "2", "44100", 128000),
    Video(1007, ".avi", "mpeg4", "", 1000000, "25", "640*480", "", "libmp3lame", "2", "44100", 128000),
    Video(1100, ".mp4", "mpeg4", "", 528000, "25", "320*240", "", "libmp3lame", "2", "44100", 128000),
    Video(1101, ".mp4", "mpeg4", "", 768000, "25", "", "", "libmp3lame", "2", "44100", 128000),
    Video(1102, ".mp4", "libx264", "", 1200000, "25", "", "", "libmp3lame", "2", "44100", 128000),
    Video(1103, ".mp4", "libx264", "", 1200000, "25", "320*240", "", "libfaac", "2", "44100", 128000),
    Video(1104, ".mp4", "libx264", "", 1200000, "25", "", "", "libmp3lame", "2", "44100", 128000),
    Video(1200, ".flv", "", "", 1200000, "25", "", "", "libmp3lame", "2", "22050", 128000),
    Video(1201, ".swf", "", "", 528000, "25", "", "", "libmp3lame", "2", "22050", 128000),
    AudioOnly(1202, ".flv", Kept, "libmp3lame", "2", "22050", 128000),
    AudioOnly(1203, ".swf", Kept, "libmp3lame", "2", "22050", 128000),
};

// The number of rows must equal the editor's format count, so adding or removing a preset without
// updating FormatCount stops the build.
static_assert(std::size(ParameterRows) == PresetEditor::FormatCount);
// The key order is checked on a span over the table, at compile time, so KeysAscending must itself
// be constexpr.
static_assert(KeysAscending(std::span<const TParamRow>(ParameterRows)));

}  // namespace

// The span views the namespace-scope constexpr array, which lives for the whole program, so
// callers may keep the span.
std::span<const TParamRow> PresetEditor::ParameterTable() { return ParameterRows; }
