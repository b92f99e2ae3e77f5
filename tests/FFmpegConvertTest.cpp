// Real conversions with the engine: a table of generated inputs into the
// containers and codecs of the catalogue, reopened and decoded to the end;
// frame-rate conversion by duplicating and dropping; the limits that end a
// run early; volume and sound synchronisation; damaged inputs; honest
// results (inputs that give no frame, an input cut while it is read, a full
// disk: each fails and leaves no broken file); two engines converting at once.
#include "engine/FFmpeg.h"
#include "probe/AVProbe.h"
#include "MediaCheck.h"
#include "LogCapture.h"
#include "MkMedia.h"
#include "TestEngine.h"
#include "TestFixtures.h"
#include "TestSupport.h"
#include "TestWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <future>
#include <thread>
#include <tuple>

#include <sched.h>
#include <sys/mount.h>

namespace {

// What one output stream must be.
struct TExpected {
  int Type;
  const char* Codec;
  int Width = 0, Height = 0;
  double FrameRate = 0;
  int SampleRate = 0, Channels = 0;
  const char* PixelFormat = nullptr;  // null: not checked
  double DisplayAspect = 0;           // 0: not checked
  double ToneHz = 0;                  // 0: not checked (the inputs' tone is 440 Hz unless a fixture says otherwise)
};

struct TConversion {
  const char* Name;
  const char* Input;
  const char* Output;
  QStringList Options;
  std::vector<TExpected> Streams;
  double Duration = 1.0;
  int64_t SizeMultiple = 0;  // the file size is a multiple of it (MPEG program stream packs)
  bool KeepsSync = false;    // the first sound starts against the first picture as in the input

  // Timing and level against the input (unset: not checked).
  double SoundLength = 0;        // seconds of samples, when not Duration
  double SoundStart = -1;        // seconds from the first picture (or the file's start) to the tone
  double Level = 0;              // the loudest sample, within 0.1 (0..1 of full scale)
  bool PicturesInSlots = false;  // picture n at n / frame rate
  // From this time (seconds) on, pictures of this brightness (0..1, within 0.1).
  std::vector<std::pair<double, double>> Brightness{};
};

void PrintTo(const TConversion& AConversion, std::ostream* AOut) { *AOut << AConversion.Name; }

constexpr int V = AVMEDIA_TYPE_VIDEO, A = AVMEDIA_TYPE_AUDIO, S = AVMEDIA_TYPE_SUBTITLE;
// The brightness of gap.mkv's two greys (0x202020, 0xE0E0E0) in limited-range YUV.
constexpr double DarkGrey = (16 + 219 * 0x20 / 255.0) / 255, LightGrey = (16 + 219 * 0xE0 / 255.0) / 255;

const TConversion Conversions[] = {
    {"mp4_x264_aac", "av.mkv", "out.mp4", {"-vcodec", "libx264", "-acodec", "libfaac", "-s", "320x240", "-b", "300000"},
     {{V, "h264", 320, 240, 25}, {A, "aac", 0, 0, 0, 44100, 2}}},
    {"avi_xvid_mp3", "av.mkv", "out.avi", {"-vcodec", "libxvid", "-vtag", "XVID", "-acodec", "libmp3lame"},
     {{V, "mpeg4", 160, 120, 25}, {A, "mp3", 0, 0, 0, 44100, 2}}},
    // The MP3 encoder's start delay at 22050 Hz (50 ms) plays before the
    // sound in AVI: the pictures follow the sound by the whole slot in it.
    {"avi_mpeg4_ntsc_rate", "av.mkv", "out.avi", {"-vcodec", "mpeg4", "-r", "30000/1001", "-ar", "22050"},
     {{V, "mpeg4", 160, 120, 30000.0 / 1001}, {A, "mp3", 0, 0, 0, 22050, 2}}, 1.0 + 1001.0 / 30000},
    {"vcd", "av.mkv", "out.mpg", {"-target", "pal-vcd"},
     {{V, "mpeg1video", 352, 288, 25}, {A, "mp2", 0, 0, 0, 44100, 2}}, 1.0, 2324},
    {"svcd", "av.mkv", "out.mpg", {"-target", "ntsc-svcd"},
     {{V, "mpeg2video", 480, 480, 30000.0 / 1001}, {A, "mp2", 0, 0, 0, 44100, 2}}, 1.0, 2324},
    {"dvd", "av.mkv", "out.vob", {"-target", "pal-dvd"},
     {{V, "mpeg2video", 720, 576, 25}, {A, "ac3", 0, 0, 0, 48000, 2}}, 1.0, 2048},
    {"wmv", "av.mkv", "out.wmv", {"-vcodec", "wmv2", "-acodec", "wmav2"},
     {{V, "wmv2", 160, 120, 25}, {A, "wmav2", 0, 0, 0, 44100, 2}}},
    {"flv", "av.mkv", "out.flv", {"-ar", "22050"}, {{V, "flv1", 160, 120, 25}, {A, "mp3", 0, 0, 0, 22050, 2}}},
    {"3gp_h263_amr", "av.mkv", "out.3gp", {"-vcodec", "h263", "-s", "176x144", "-acodec", "libamr_nb", "-ar", "8000", "-ac", "1"},
     {{V, "h263", 176, 144, 25}, {A, "amr_nb", 0, 0, 0, 8000, 1}}},
    {"mkv", "av.mkv", "out.mkv", {}, {{V, "h264", 160, 120, 25}, {A, "vorbis", 0, 0, 0, 44100, 2}}},
    {"mov", "av.mkv", "out.mov", {}, {{V, "h264", 160, 120, 25}, {A, "aac", 0, 0, 0, 44100, 2}}},
    {"mp3", "av.mkv", "out.mp3", {}, {{A, "mp3", 0, 0, 0, 44100, 2}}},
    {"wav", "av.mkv", "out.wav", {}, {{A, "pcm_s16le", 0, 0, 0, 44100, 2}}},
    {"ogg", "av.mkv", "out.ogg", {"-vn", "1"}, {{A, "vorbis", 0, 0, 0, 44100, 2}}},
    {"ac3", "av.mkv", "out.ac3", {}, {{A, "ac3", 0, 0, 0, 44100, 2}}},
    {"flac", "av.mkv", "out.flac", {}, {{A, "flac", 0, 0, 0, 44100, 2}}},
    {"aac", "av.mkv", "out.aac", {}, {{A, "aac", 0, 0, 0, 44100, 2}}},
    {"amr", "av.mkv", "out.amr", {"-ar", "8000", "-ac", "1"}, {{A, "amr_nb", 0, 0, 0, 8000, 1}}},
    {"video_only", "video.mkv", "out.mp4", {}, {{V, "h264", 160, 120, 25}}},
    {"audio_only", "audio.wav", "out.mp3", {"-ab", "64000"}, {{A, "mp3", 0, 0, 0, 44100, 2}}},
    {"ntsc_input", "ntsc.mkv", "out.avi", {"-vcodec", "mpeg4"},
     {{V, "mpeg4", 160, 120, 30000.0 / 1001}, {A, "mp3", 0, 0, 0, 44100, 2}}},
    // A size taken from the source is cut to whole chroma samples; the picture keeps its shape.
    {"odd_size", "odd.avi", "out.mkv", {"-vcodec", "mpeg4"},
     {{V, "mpeg4", 160, 120, 25, 0, 0, "yuv420p", 161.0 / 121}, {A, "vorbis", 0, 0, 0, 44100, 2}}},
    {"odd_size_scaled", "odd.avi", "out.mp4", {"-s", "320x240"}, {{V, "h264", 320, 240, 25}, {A, "aac", 0, 0, 0, 44100, 2}}},
    {"mono_8k_up", "mono8k.wav", "out.mp3", {"-ar", "44100", "-ac", "2"}, {{A, "mp3", 0, 0, 0, 44100, 2}}},
    {"surround_down", "surround.mkv", "out.m4a", {"-ac", "2"}, {{A, "aac", 0, 0, 0, 48000, 2}}},
    {"surround_kept", "surround.mkv", "out.ac3", {}, {{A, "ac3", 0, 0, 0, 48000, 6}}},
    {"subtitles_mkv", "subtitles.mkv", "out.mkv", {},
     {{V, "h264", 160, 120, 25}, {A, "vorbis", 0, 0, 0, 44100, 2}, {S, "ass"}}},
    {"subtitles_mp4", "subtitles.mkv", "out.mp4", {"-scodec", "mov_text"},
     {{V, "h264", 160, 120, 25}, {A, "aac", 0, 0, 0, 44100, 2}, {S, "mov_text"}}},
    // Picture subtitles are encoded where the container's encoder makes
    // pictures, copied where it makes text and the container stores them,
    // and left out where neither (as text subtitles for a container of
    // picture subtitles): the picture and the sound convert either way.
    {"dvb_subtitles_mkv", "dvb.ts", "out.mkv", {},
     {{V, "h264", 160, 120, 25}, {A, "vorbis", 0, 0, 0, 44100, 2}, {S, "dvb_subtitle"}}},
    {"dvb_subtitles_mkv_stream_copy", "dvb.ts", "out.mkv", {"-vcodec", "copy", "-acodec", "copy"},
     {{V, "h264", 160, 120, 25}, {A, "mp2", 0, 0, 0, 44100, 2}, {S, "dvb_subtitle"}}},
    {"dvb_subtitles_encoded_mkv", "dvb.ts", "out.mkv", {"-scodec", "dvbsub"},
     {{V, "h264", 160, 120, 25}, {A, "vorbis", 0, 0, 0, 44100, 2}, {S, "dvb_subtitle"}}},
    {"dvd_subtitles_mp4", "dvd-subs.mkv", "out.mp4", {"-scodec", "mov_text"},
     {{V, "h264", 160, 120, 25}, {A, "aac", 0, 0, 0, 44100, 2}, {S, "dvd_subtitle"}}},
    {"dvb_subtitles_left_out_of_mp4", "dvb.ts", "out.mp4", {"-scodec", "mov_text"}, {{V, "h264", 160, 120, 25}, {A, "aac", 0, 0, 0, 44100, 2}}},
    // Of two subtitle streams the one the encoder makes; a mapped one it
    // cannot make is copied.
    {"text_of_two_subtitles_mp4", "two-subtitles.mkv", "out.mp4", {"-scodec", "mov_text"},
     {{V, "h264", 160, 120, 25}, {A, "aac", 0, 0, 0, 44100, 2}, {S, "mov_text"}}},
    {"mapped_dvd_subtitles_mkv", "two-subtitles.mkv", "out.mkv", {"-map", "0:0", "-map", "0:1", "-map", "0:2"},
     {{V, "h264", 160, 120, 25}, {A, "vorbis", 0, 0, 0, 44100, 2}, {S, "dvd_subtitle"}}},
    {"text_subtitles_left_out_of_mp4", "subtitles.mkv", "out.mp4", {"-scodec", "dvbsub"},
     {{V, "h264", 160, 120, 25}, {A, "aac", 0, 0, 0, 44100, 2}}},
    // Pixels that are not square: where neither the container nor the codec
    // keeps the pixel aspect (FLV, SWF), the picture is made of square pixels
    // at its display aspect; elsewhere it keeps its size and pixel aspect.
    // A size the options set stays, an aspect the options set is shown.
    {"flv_pal_wide_square_pixels", "pal-wide.mkv", "out.flv", {"-ar", "22050"},
     {{V, "flv1", 1024, 576, 25, 0, 0, nullptr, 16.0 / 9}, {A, "mp3", 0, 0, 0, 22050, 2}}},
    {.Name = "flv_hdv_square_pixels", .Input = "hdv.mkv", .Output = "out.flv", .Options = {"-ar", "22050"},
     .Streams = {{V, "flv1", 1920, 1080, 25, 0, 0, nullptr, 16.0 / 9}, {A, "mp3", 0, 0, 0, 22050, 2}},
     .Duration = 0.4},
    {"swf_pal_wide_square_pixels", "pal-wide.mkv", "out.swf", {"-ar", "22050"},
     {{V, "flv1", 1024, 576, 25, 0, 0, nullptr, 16.0 / 9}, {A, "mp3", 0, 0, 0, 22050, 2}}},
    {"flv_pal_wide_aspect_set", "pal-wide.mkv", "out.flv", {"-ar", "22050", "-aspect", "4:3"},
     {{V, "flv1", 768, 576, 25, 0, 0, nullptr, 4.0 / 3}, {A, "mp3", 0, 0, 0, 22050, 2}}},
    {"flv_pal_wide_size_set", "pal-wide.mkv", "out.flv", {"-ar", "22050", "-s", "640x480"},
     {{V, "flv1", 640, 480, 25}, {A, "mp3", 0, 0, 0, 22050, 2}}},
    {"mkv_pal_wide_keeps_its_pixels", "pal-wide.mkv", "out.mkv", {},
     {{V, "h264", 720, 576, 25, 0, 0, nullptr, 16.0 / 9}, {A, "vorbis", 0, 0, 0, 48000, 2}}},
    {"avi_pal_wide_keeps_its_pixels", "pal-wide.mkv", "out.avi", {"-vcodec", "mpeg4"},
     {{V, "mpeg4", 720, 576, 25, 0, 0, nullptr, 16.0 / 9}, {A, "mp3", 0, 0, 0, 48000, 2}}},

    // Inputs as today's libraries give them.
    {"ps_mpeg1_sparse_stamps", "vcd-sparse.mpg", "out.mkv", {},
     {{V, "h264", 352, 288, 25}, {A, "vorbis", 0, 0, 0, 44100, 2}}, 3.0, 0, true},
    {"ps_h264_partial_stamps", "h264.vob", "out.mkv", {},
     {{V, "h264", 160, 120, 25}, {A, "vorbis", 0, 0, 0, 48000, 2}}, 3.0, 0, true},
    {"ps_h264_to_avi", "h264.vob", "out.avi", {"-vcodec", "mpeg4"},
     {{V, "mpeg4", 160, 120, 25}, {A, "mp3", 0, 0, 0, 48000, 2}}, 3.0},
    {"raw_gsm_keeps_8k", "voice.gsm", "out.wav", {}, {{A, "pcm_s16le", 0, 0, 0, 8000, 1}}, 3.0},
    {"raw_gsm_to_mp3", "voice.gsm", "out.mp3", {}, {{A, "mp3", 0, 0, 0, 8000, 1}}, 3.0},
    {"odd_size_kept_even", "odd321.mkv", "out.mp4", {},
     {{V, "h264", 320, 240, 25, 0, 0, "yuv420p", 321.0 / 241}, {A, "aac", 0, 0, 0, 44100, 2}}},
    {"odd_size_kept_wide", "odd321.mkv", "out.mp4", {"-aspect", "16:9"},
     {{V, "h264", 320, 240, 25, 0, 0, "yuv420p", 16.0 / 9}, {A, "aac", 0, 0, 0, 44100, 2}}},
    {"mjpeg_full_range", "av.mkv", "out.avi", {"-vcodec", "mjpeg"},
     {{V, "mjpeg", 160, 120, 25, 0, 0, "yuvj420p"}, {A, "mp3", 0, 0, 0, 44100, 2}}},
    {"mjpeg_lowered_strictness", "av.mkv", "out.avi", {"-vcodec", "mjpeg", "-strict", "-1"},
     {{V, "mjpeg", 160, 120, 25, 0, 0, "yuv420p"}, {A, "mp3", 0, 0, 0, 44100, 2}}},
    {"ten_bit_to_8bit_420", "ten-bit.mkv", "out.mp4", {},
     {{V, "h264", 160, 120, 25, 0, 0, "yuv420p"}, {A, "aac", 0, 0, 0, 44100, 2}}},
    {"full_chroma_to_420", "full-chroma.mkv", "out.mp4", {},
     {{V, "h264", 160, 120, 25, 0, 0, "yuv420p"}, {A, "aac", 0, 0, 0, 44100, 2}}},
    {"ten_bit_kept_when_set", "ten-bit.mkv", "out.mp4", {"-pix_fmt", "yuv420p10le"},
     {{V, "h264", 160, 120, 25, 0, 0, "yuv420p10le"}, {A, "aac", 0, 0, 0, 44100, 2}}},
    {"cover_mp3_to_mp4", "cover.mp3", "out.mp4", {}, {{A, "aac", 0, 0, 0, 44100, 2}}},
    {"cover_m4a_to_avi", "cover.m4a", "out.avi", {}, {{A, "mp3", 0, 0, 0, 44100, 2}}},
    {"cover_flac_to_mkv", "cover.flac", "out.mkv", {}, {{A, "vorbis", 0, 0, 0, 44100, 2}}},
    {"ts_programme_sound", "two-programmes.ts", "out.mkv", {},
     {{V, "h264", 160, 120, 25}, {A, "vorbis", 0, 0, 0, 44100, 2, nullptr, 0, 880}}, 2.0},
    // A gap in the pictures is filled with the picture shown before it.
    {.Name = "gap_avi", .Input = "gap.mkv", .Output = "out.avi", .Options = {"-vcodec", "mpeg4"},
     .Streams = {{V, "mpeg4", 160, 120, 25}, {A, "mp3", 0, 0, 0, 44100, 2}}, .Duration = 3.0,
     .PicturesInSlots = true, .Brightness = {{0.0, DarkGrey}, {2.0, LightGrey}}},
    {.Name = "gap_mp4", .Input = "gap.mkv", .Output = "out.mp4", .Options = {},
     .Streams = {{V, "h264", 160, 120, 25}, {A, "aac", 0, 0, 0, 44100, 2}}, .Duration = 3.0,
     .PicturesInSlots = true, .Brightness = {{0.0, DarkGrey}, {2.0, LightGrey}}},
    // Sound that starts after the picture: MP4 keeps the offset, AVI and SWF
    // get silence in front.
    {.Name = "late_sound_avi", .Input = "late-sound.mkv", .Output = "out.avi", .Options = {"-vcodec", "mpeg4"},
     .Streams = {{V, "mpeg4", 160, 120, 25}, {A, "mp3", 0, 0, 0, 44100, 2}}, .Duration = 2.0, .SoundStart = 1.0,
     .PicturesInSlots = true},
    {.Name = "late_sound_avi_async", .Input = "late-sound.mkv", .Output = "out.avi",
     .Options = {"-vcodec", "mpeg4", "-async", "1"},
     .Streams = {{V, "mpeg4", 160, 120, 25}, {A, "mp3", 0, 0, 0, 44100, 2}}, .Duration = 2.0, .SoundStart = 1.0,
     .PicturesInSlots = true},
    {.Name = "late_sound_swf", .Input = "late-sound.mkv", .Output = "out.swf", .Options = {"-ar", "22050"},
     .Streams = {{V, "flv1", 160, 120, 25}, {A, "mp3", 0, 0, 0, 22050, 2}}, .Duration = 2.0, .SoundStart = 1.0},
    {.Name = "late_sound_mp4", .Input = "late-sound.mkv", .Output = "out.mp4", .Options = {},
     .Streams = {{V, "h264", 160, 120, 25}, {A, "aac", 0, 0, 0, 44100, 2}}, .Duration = 2.0, .SoundLength = 1.0,
     .SoundStart = 1.0},
    // AVI with sound: picture n in slot n (the sound's start is placed as in late_sound_avi).
    {.Name = "avi_slots_mpeg4_mp3", .Input = "av.mkv", .Output = "out.avi", .Options = {"-vcodec", "mpeg4"},
     .Streams = {{V, "mpeg4", 160, 120, 25}, {A, "mp3", 0, 0, 0, 44100, 2}},
     .PicturesInSlots = true},
    {.Name = "avi_slots_xvid_mp3", .Input = "av.mkv", .Output = "out.avi",
     .Options = {"-vcodec", "libxvid", "-vtag", "XVID", "-acodec", "libmp3lame"},
     .Streams = {{V, "mpeg4", 160, 120, 25}, {A, "mp3", 0, 0, 0, 44100, 2}},
     .PicturesInSlots = true},
    {.Name = "avi_slots_mpeg4_aac", .Input = "av.mkv", .Output = "out.avi",
     .Options = {"-vcodec", "mpeg4", "-acodec", "aac"},
     .Streams = {{V, "mpeg4", 160, 120, 25}, {A, "aac", 0, 0, 0, 44100, 2}},
     .PicturesInSlots = true},
    // 5.1 to stereo: the same level on every road, never over full scale.
    {.Name = "surround_vorbis_mp3", .Input = "surround-vorbis.mkv", .Output = "out.mp3", .Options = {"-ac", "2"},
     .Streams = {{A, "mp3", 0, 0, 0, 48000, 2}}, .Level = 0.5},
    {.Name = "surround_vorbis_aac", .Input = "surround-vorbis.mkv", .Output = "out.m4a", .Options = {"-ac", "2"},
     .Streams = {{A, "aac", 0, 0, 0, 48000, 2}}, .Level = 0.5},
    {.Name = "surround_opus_mp3", .Input = "surround-opus.mkv", .Output = "out.mp3", .Options = {"-ac", "2"},
     .Streams = {{A, "mp3", 0, 0, 0, 48000, 2}}, .Level = 0.5},
    // No channel count set: the encoder's nearest layout.
    {.Name = "surround_mp3_no_count", .Input = "surround-vorbis.mkv", .Output = "out.mp3", .Options = {},
     .Streams = {{A, "mp3", 0, 0, 0, 48000, 2}}, .Level = 0.5},
    {.Name = "surround_svcd_no_count", .Input = "surround-av.mkv", .Output = "out.mpg",
     .Options = {"-target", "pal-svcd"},
     .Streams = {{V, "mpeg2video", 480, 576, 25}, {A, "mp2", 0, 0, 0, 44100, 2}}, .SizeMultiple = 2324, .Level = 0.5},
    {.Name = "surround_ac3_no_count", .Input = "surround-vorbis.mkv", .Output = "out.ac3", .Options = {},
     .Streams = {{A, "ac3", 0, 0, 0, 48000, 6}}, .Level = 0.5},
    // A program stream whose decoding times step back one picture after every
    // I- or P-frame: no break in the time line, the pictures keep their slots.
    {.Name = "ps_authored_stamps_mkv", .Input = "authored.mpg", .Output = "out.mkv", .Options = {},
     .Streams = {{V, "h264", 352, 288, 25}, {A, "vorbis", 0, 0, 0, 44100, 2}}, .Duration = 3.0, .KeepsSync = true,
     .PicturesInSlots = true},
    {.Name = "ps_authored_stamps_avi", .Input = "authored.mpg", .Output = "out.avi", .Options = {"-vcodec", "mpeg4"},
     .Streams = {{V, "mpeg4", 352, 288, 25}, {A, "mp3", 0, 0, 0, 44100, 2}}, .Duration = 3.0,
     .PicturesInSlots = true},
    // The size, rate and channels of the streams that are converted, not of
    // the file's last stream of each kind.
    {.Name = "ts_programme_size_and_layout", .Input = "programmes-sizes.ts", .Output = "out.mp4", .Options = {},
     .Streams = {{V, "h264", 640, 360, 25}, {A, "aac", 0, 0, 0, 44100, 2, nullptr, 0, 440}}, .Duration = 2.0},
    {.Name = "ts_programme_size_and_layout_avi", .Input = "programmes-sizes.ts", .Output = "out.avi",
     .Options = {"-vcodec", "mpeg4"},
     .Streams = {{V, "mpeg4", 640, 360, 25}, {A, "mp3", 0, 0, 0, 44100, 2, nullptr, 0, 440}}, .Duration = 2.0},
    // The AVI muxer makes room for the MP3 start delay with empty video
    // chunks (the picture before them is shown on), one a slot the delay
    // reaches into: 2 s of pictures last 2.08 s here (22050 Hz: 50 ms of
    // delay), and 2.04 s in mp3-chunks.avi.
    {.Name = "avi_first_of_two_sound_tracks", .Input = "two-mp3.avi", .Output = "out.mp4",
     .Options = {"-map", "0:0", "-map", "0:1"},
     .Streams = {{V, "h264", 160, 120, 25}, {A, "aac", 0, 0, 0, 44100, 2, nullptr, 0, 440}}, .Duration = 2.08},
    {.Name = "avi_second_of_two_sound_tracks", .Input = "two-mp3.avi", .Output = "out.mp4",
     .Options = {"-map", "0:0", "-map", "0:2"},
     .Streams = {{V, "h264", 160, 120, 25}, {A, "aac", 0, 0, 0, 22050, 1, nullptr, 0, 880}}, .Duration = 2.08},
    // What the options set stays, whichever stream is mapped.
    {.Name = "avi_second_sound_track_at_the_rate_asked", .Input = "two-mp3.avi", .Output = "out.mp4",
     .Options = {"-map", "0:0", "-map", "0:2", "-ar", "48000", "-ac", "2", "-s", "320x200"},
     .Streams = {{V, "h264", 320, 200, 25}, {A, "aac", 0, 0, 0, 48000, 2, nullptr, 0, 880}}, .Duration = 2.08},
    // MP3 frames that come five in a chunk each keep their own time: the
    // sound starts where the input's does (after the MP3 encoder's delay).
    {.Name = "avi_mp3_chunks_to_mp4", .Input = "mp3-chunks.avi", .Output = "out.mp4", .Options = {},
     .Streams = {{V, "h264", 160, 120, 25}, {A, "aac", 0, 0, 0, 44100, 2}}, .Duration = 2.04, .SoundStart = 0.025},
    {.Name = "avi_mp3_chunks_to_ogg", .Input = "mp3-chunks.avi", .Output = "out.ogg", .Options = {"-vn", "1"},
     .Streams = {{A, "vorbis", 0, 0, 0, 44100, 2}}, .Duration = 2.0, .SoundStart = 0.025},
    // The last picture lasts until its own end: at a fixed rate it is repeated.
    {.Name = "one_fps_to_fixed_rate", .Input = "one-fps.mkv", .Output = "out.avi", .Options = {"-vcodec", "mpeg4", "-r", "25"},
     .Streams = {{V, "mpeg4", 160, 120, 25}, {A, "mp3", 0, 0, 0, 44100, 2}}, .Duration = 2.0,
     .PicturesInSlots = true},
    {.Name = "five_fps_to_fixed_rate", .Input = "five-fps.mkv", .Output = "out.mp4", .Options = {"-r", "25"},
     .Streams = {{V, "h264", 160, 120, 25}, {A, "aac", 0, 0, 0, 44100, 2}}, .Duration = 2.0,
     .PicturesInSlots = true},
};

// What a row says of the pictures' times and brightness and of the sound's start and level.
void CheckTimingAndLevel(const TConversion& AConversion, const TMediaCheck& ACheck) {
  const std::vector<const TStreamCheck*> videos = ACheck.OfType(V), audios = ACheck.OfType(A);
  const TStreamCheck* video = videos.empty() ? nullptr : videos[0];
  const TStreamCheck* audio = audios.empty() ? nullptr : audios[0];
  if (video && (AConversion.PicturesInSlots || !AConversion.Brightness.empty())) {
    const double slot = 1 / video->FrameRate;
    for (size_t n = 0; n < video->Pictures.size(); ++n) {
      SCOPED_TRACE("picture " + std::to_string(n));
      const auto [time, brightness] = video->Pictures[n];
      if (AConversion.PicturesInSlots) {
        EXPECT_NEAR(time - video->Start, n * slot, slot / 10);
      }
      // A picture after a gap may come one frame before its time (the
      // frame-rate rule rounds the repeats down), not earlier.
      double expected = -1;
      bool boundary = false;
      for (const auto& [from, level] : AConversion.Brightness) {
        if (time >= from - slot / 2) expected = level;
        boundary = boundary || (from > 0 && time >= from - slot * 1.5 && time < from - slot / 2);
      }
      if (expected >= 0 && !boundary) {
        EXPECT_NEAR(brightness, expected, 0.1) << "at " << time << " s";
      }
    }
  }
  if (audio && AConversion.SoundStart >= 0) {
    const double first = video ? video->Start : 0;
    EXPECT_NEAR(audio->Onset - first, AConversion.SoundStart, 0.02);
  }
  if (audio && AConversion.Level > 0) {
    EXPECT_NEAR(audio->PeakBetween(0, 1e9), AConversion.Level, 0.1);
  }
}

class FFmpegConversionTable : public testing::TestWithParam<TConversion> {
protected:
  void SetUp() override { LoadMediaLibraries(); }
  TTempDir Dir;
};

TEST_P(FFmpegConversionTable, ConvertsIntoRightStreamsThatDecode) {
  const TConversion& c = GetParam();
  const QString output = Dir.File(QString::fromLatin1(c.Output));
  TConvertingFFmpeg engine;
  ASSERT_EQ(engine.Convert(QStringList{"-i", Fixture(c.Input)} + c.Options + QStringList{output}), "");
  EXPECT_TRUE(engine.Finished());

  const TMediaCheck check = CheckMedia(output);
  ASSERT_TRUE(check.Opened) << check.Error;
  EXPECT_EQ(check.DecodeErrors(), 0);
  // By kind: a demuxer may list the streams in another order (FLV), and a
  // muxer may add its own data streams (the DVD navigation packets).
  std::vector<const TStreamCheck*> streams;
  for (const int type : {V, A, S})
    for (const TStreamCheck* s : check.OfType(type)) streams.push_back(s);
  ASSERT_EQ(streams.size(), c.Streams.size());
  for (size_t i = 0; i < c.Streams.size(); ++i) {
    SCOPED_TRACE(i);
    const TExpected& e = c.Streams[i];
    const TStreamCheck& s = *streams[i];
    EXPECT_EQ(s.Type, e.Type);
    EXPECT_EQ(s.Codec, e.Codec);
    EXPECT_GT(s.Frames, 0);
    if (e.PixelFormat) {
      EXPECT_EQ(s.PixelFormat, e.PixelFormat);
    }
    if (e.DisplayAspect != 0) {
      EXPECT_NEAR(s.DisplayAspect, e.DisplayAspect, 0.01);
    }
    if (e.ToneHz != 0) {
      EXPECT_NEAR(s.ToneHz(), e.ToneHz, e.ToneHz * 0.05) << "the sound of the picture's programme";
    }
    if (e.Type == V) {
      EXPECT_EQ(s.Width, e.Width);
      EXPECT_EQ(s.Height, e.Height);
      EXPECT_NEAR(s.FrameRate, e.FrameRate, 0.01);
      // Within one frame of the input's length.
      EXPECT_NEAR(s.Frames / e.FrameRate, c.Duration, 1.01 / e.FrameRate);
    } else if (e.Type == A) {
      EXPECT_EQ(s.SampleRate, e.SampleRate);
      EXPECT_EQ(s.Channels, e.Channels);
      // Sound codecs work in frames of up to 2048 samples and may add one at each end.
      EXPECT_NEAR(static_cast<double>(s.Samples) / s.SampleRate, c.SoundLength > 0 ? c.SoundLength : c.Duration,
                  2 * 2048.0 / s.SampleRate + 0.001);
      EXPECT_GT(s.PeakBetween(0.1, c.Duration - 0.1), 0.1) << "the tone is there";
    }
  }
  if (c.SizeMultiple) {
    EXPECT_EQ(check.FileSize % c.SizeMultiple, 0) << check.FileSize;
  }
  if (c.KeepsSync) {
    // The sound's start against the picture's, as in the input, within 20 ms.
    const TMediaCheck input = CheckMedia(Fixture(c.Input));
    ASSERT_FALSE(input.OfType(V).empty() || input.OfType(A).empty() || check.OfType(V).empty() || check.OfType(A).empty());
    const double before = input.OfType(A)[0]->Start - input.OfType(V)[0]->Start;
    const double after = check.OfType(A)[0]->Start - check.OfType(V)[0]->Start;
    EXPECT_NEAR(after, before, 0.02);
  }
  CheckTimingAndLevel(c, check);
}

INSTANTIATE_TEST_SUITE_P(Outputs, FFmpegConversionTable, testing::ValuesIn(Conversions),
                         [](const testing::TestParamInfo<TConversion>& AInfo) { return AInfo.param.Name; });

class FFmpegConvertTest : public testing::Test {
protected:
  void SetUp() override { LoadMediaLibraries(); }
  TTempDir Dir;
};

// ---- Frame rates ---------------------------------------------------------------------

struct TRateCase {
  const char* Name;
  QStringList Options;  // before the input / before the output
  QStringList OutputOptions;
  const char* Output;
  int Frames;  // of the output, give or take one
  int Duplicated, Dropped;
};

TEST_F(FFmpegConvertTest, FrameRatesDuplicateAndDropByTheThresholds) {
  // video.mkv: 25 pictures a second for 1 s; "itsscale" stretches its times.
  // A picture is repeated once it is more than 1.1 slots behind, so the
  // first repeat comes with the third picture; the last picture is repeated
  // until its own end, so the output is as long as the input.
  const std::vector<TRateCase> cases = {
      {"same rate", {}, {}, "out.avi", 25, 0, 0},
      {"twice the rate", {}, {"-r", "50"}, "out.avi", 50, 25, 0},
      {"half the rate", {}, {"-r", "12.5"}, "out.avi", 13, 0, 12},
      {"pictures two slots apart", {"-itsscale", "0:2"}, {"-r", "25"}, "out.avi", 50, 25, 0},
      {"pictures half a slot apart", {"-itsscale", "0:0.5"}, {"-r", "25"}, "out.avi", 13, 0, 12},
      {"variable rate keeps the pictures", {"-itsscale", "0:2"}, {"-r", "25"}, "out.mkv", 25, 0, 0},
      {"vsync 2 drops early pictures", {"-itsscale", "0:0.5"}, {"-r", "25", "-vsync", "2"}, "out.avi", 13, 0, 12},
      {"vsync 0 passes every picture", {"-itsscale", "0:0.5"}, {"-r", "25", "-vsync", "0"}, "out.avi", 25, 0, 0},
  };
  for (const TRateCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TConvertingFFmpeg engine;
    const QString output = Dir.File(QString::fromLatin1(c.Output));
    QFile::remove(output);
    ASSERT_EQ(engine.Convert(c.Options + QStringList{"-i", Fixture("video.mkv"), "-vcodec", "mpeg4"} + c.OutputOptions +
                             QStringList{output}),
              "");
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_NEAR(check.Streams[0].Frames, c.Frames, 1);
    EXPECT_NEAR(engine.Duplicated(), c.Duplicated, 1);
    EXPECT_NEAR(engine.Dropped(), c.Dropped, 1);
  }
}

// Where the pictures keep their own times (a container of variable rate,
// -vsync 2, -vsync 0), the last picture still lasts to its own end: it comes
// once more in the last slot before that end, and the pictures last as long
// as the input's, 2 s of two pictures at 1 a second; the slots before are
// not filled. At a fixed rate it is repeated up to its end.
TEST_F(FFmpegConvertTest, TheLastPictureLastsToItsEndOnEveryRoad) {
  const struct {
    const char* Input;
    const char* Output;
    QStringList Options;
    double Slot;  // seconds, the output's frame interval
    int Frames;   // of the output
  } cases[] = {
      {"one-fps-video.mkv", "variable.mkv", {"-r", "25"}, 0.04, 3},
      {"one-fps-video.mkv", "variable.flv", {"-r", "25"}, 0.04, 3},
      {"one-fps-video.mkv", "vsync2.mp4", {"-r", "10", "-vsync", "2"}, 0.1, 3},
      {"one-fps-video.mkv", "vsync0.mp4", {"-r", "25", "-vsync", "0"}, 0.04, 3},
      {"one-fps-video.mkv", "vsync0.avi", {"-vcodec", "mpeg4", "-r", "25", "-vsync", "0"}, 0.04, 3},
      {"one-fps-video.mkv", "own-rate.mkv", {}, 1.0, 2},
      {"one-fps-video.mkv", "fixed.avi", {"-vcodec", "mpeg4", "-r", "25"}, 0.04, 50},
      {"one-fps.mkv", "with-sound.mkv", {"-r", "25"}, 0.04, 3},
      {"one-fps.mkv", "with-sound.flv", {"-r", "25"}, 0.04, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Output);
    const QString output = Dir.File(c.Output);
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Convert(QStringList{"-i", Fixture(c.Input)} + c.Options + QStringList{output}), "");
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_EQ(check.DecodeErrors(), 0);
    ASSERT_EQ(check.OfType(V).size(), 1u);
    const TStreamCheck& video = *check.OfType(V)[0];
    ASSERT_FALSE(video.Pictures.empty());
    EXPECT_EQ(video.Frames, c.Frames);
    double last = video.Start;
    for (const auto& picture : video.Pictures) last = std::max(last, picture.first);
    EXPECT_NEAR(last + c.Slot - video.Start, 2.0, c.Slot / 10);
    if (check.OfType(A).empty()) {
      EXPECT_NEAR(check.Duration, 2.0, c.Slot / 10);
    }
  }
}

// ---- Subtitles and broken-off files --------------------------------------------------------

// A subtitle stream that the output's encoder cannot make (a picture
// subtitle for a text encoder, or the other way round) is copied where the
// container stores it, else left out; either way the log says so.
TEST_F(FFmpegConvertTest, SubtitlesTheEncoderCannotMakeAreCopiedOrLeftOutWithALogLine) {
  const struct {
    const char* Input;
    const char* Output;
    QStringList Options;
    const char* Subtitle;  // the output's codec; null: none
    QString Line;          // logged; empty: no line about the subtitles
  } cases[] = {
      {"dvb.ts", "out.mkv", {}, "dvb_subtitle", "Subtitle stream #0.2 (dvb_subtitle) is copied: the ssa encoder cannot encode it"},
      {"dvb.ts", "named.mkv", {"-scodec", "srt"}, "dvb_subtitle",
       "Subtitle stream #0.2 (dvb_subtitle) is copied: the srt encoder cannot encode it"},
      {"dvb.ts", "out.mp4", {"-scodec", "mov_text"}, nullptr,
       "Subtitle stream #0.2 (dvb_subtitle) is left out: mp4 cannot store it and the mov_text encoder cannot encode it"},
      {"subtitles.mkv", "out.ts", {"-scodec", "dvbsub"}, nullptr,
       "Subtitle stream #0.2 (subrip) is left out: mpegts cannot store it and the dvbsub encoder cannot encode it"},
      {"two-subtitles.mkv", "mapped.mkv", {"-map", "0:0", "-map", "0:1", "-map", "0:2"}, "dvd_subtitle",
       "Subtitle stream #0.2 (dvd_subtitle) is copied: the ssa encoder cannot encode it"},
      // A copy asked for, of a track the container cannot store.
      {"tx3g.mp4", "copy.mkv", {"-scodec", "copy"}, nullptr,
       "Subtitle stream #0.2 (mov_text) is left out: matroska cannot store it"},
      {"captions.mov", "copy.mkv", {"-scodec", "copy"}, nullptr,
       "Subtitle stream #0.2 (eia_608) is left out: matroska cannot store it"},
      {"kate.mkv", "copy.mkv", {"-scodec", "copy"}, nullptr,
       "Subtitle stream #0.2 (unknown) is left out: matroska cannot store it"},
      {"tx3g.mp4", "copy.mov", {"-scodec", "copy"}, "mov_text", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Output);
    const QString output = Dir.File(c.Output);
    TLogCapture log;
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Convert(QStringList{"-i", Fixture(c.Input)} + c.Options + QStringList{output}), "");
    if (c.Line.isEmpty())
      EXPECT_FALSE(log.Contains("Subtitle stream #"));
    else
      EXPECT_TRUE(log.Contains(c.Line)) << c.Line.toStdString();
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_EQ(check.DecodeErrors(), 0);
    EXPECT_EQ(check.OfType(V).size(), 1u);
    EXPECT_EQ(check.OfType(A).size(), 1u);
    ASSERT_EQ(check.OfType(S).size(), c.Subtitle ? 1u : 0u);
    if (!c.Subtitle) continue;
    const TStreamCheck& subtitle = *check.OfType(S)[0];
    EXPECT_EQ(subtitle.Codec, c.Subtitle);
    const TMediaCheck source = CheckMedia(Fixture(c.Input));
    for (const TStreamCheck* in : source.OfType(S)) {
      if (in->Codec == c.Subtitle) {
        EXPECT_EQ(subtitle.Frames, in->Frames) << "every subtitle is kept";
      }
    }
  }
}

// A subtitle stream whose encoder refuses a cue (one larger than its
// buffer) takes no more cues, with a log line; the picture and the sound
// convert whole. An output of subtitles alone that gets no cue fails, as
// one whose pictures never came: an input without a cue, or one whose only
// cue in the range asked for the encoder refused. With -xerror a refused
// cue fails the run.
TEST_F(FFmpegConvertTest, ASubtitleTheEncoderRefusesIsLeftOutAndTheRestConverts) {
  const QString input = Fixture("long-cue.mkv");
  const QString line = "Subtitle stream #0.2 (ass) is left out from 0.50";  // 0.5 s and the muxer's rounding
  const QString reason = " s on: the ssa encoder cannot encode its cue there";
  {
    TLogCapture log;
    TConvertingFFmpeg engine;
    const QString output = Dir.File("out.mkv");
    ASSERT_EQ(engine.Convert({"-i", input, output}), "");
    EXPECT_TRUE(log.Contains(llWarning, line)) << line.toStdString();
    EXPECT_TRUE(log.Contains(llWarning, reason)) << reason.toStdString();
    const TMediaCheck source = CheckMedia(input), check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_EQ(check.DecodeErrors(), 0);
    ExpectMaterialKept(source, check);
    ASSERT_EQ(check.OfType(S).size(), 1u);
    EXPECT_EQ(check.OfType(S)[0]->Frames, 1) << "the cue before the refused one is kept";
  }
  const struct {
    const char* Output;
    QString Input;
    QStringList Options;
    QString Error;  // empty: finished
    int Cues;       // of a finished output
  } cases[] = {
      {"alone.ass", input, {"-vn", "-an"}, "", 1},
      {"refused-alone.ass", input, {"-vn", "-an", "-ss", "0.45"}, "Subtitle encoding failed", 0},
      {"xerror.mkv", input, {"-xerror"}, "Subtitle encoding failed", 0},
      {"no-cue.srt", Fixture("empty.vtt"), {}, "No frame could be decoded from " + Fixture("empty.vtt"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Output);
    const QString output = Dir.File(c.Output);
    TConvertingFFmpeg engine;
    EXPECT_EQ(engine.Convert(QStringList{"-i", c.Input} + c.Options + QStringList{output}), c.Error);
    ASSERT_EQ(QFile::exists(output), c.Error.isEmpty());
    if (!c.Error.isEmpty()) continue;
    const TMediaCheck check = CheckMedia(output);
    ASSERT_EQ(check.OfType(S).size(), 1u);
    EXPECT_EQ(check.OfType(S)[0]->Frames, c.Cues);
  }
}

// Cues that start before the output does (a subtitle file shifted by a
// tool) never move the pictures and the sound: a cue that ends before the
// start is left out, one that goes on past it is cut to start there; the
// others keep their times. Encoded and copied alike, with pictures and
// alone.
TEST_F(FFmpegConvertTest, CuesBeforeTheStartMoveNothing) {
  const QString cues = Fixture("early-cues.srt");
  const struct {
    const char* Output;
    QStringList Inputs;
    QStringList Options;
  } cases[] = {
      {"out.mkv", {"-i", Fixture("long.mkv"), "-i", cues}, {}},
      {"copied.mkv", {"-i", Fixture("long.mkv"), "-i", cues}, {"-scodec", "copy"}},
      {"out.mp4", {"-i", Fixture("long.mp4"), "-i", cues}, {"-scodec", "mov_text"}},
      {"alone.srt", {"-i", cues}, {}},
      {"copied.srt", {"-i", cues}, {"-scodec", "copy"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Output);
    const QString output = Dir.File(c.Output);
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Convert(c.Inputs + c.Options + QStringList{output}), "");
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_EQ(check.DecodeErrors(), 0);
    for (const int type : {V, A}) {
      for (const TStreamCheck* stream : check.OfType(type)) {
        EXPECT_LT(stream->Start, 0.05) << type;
        EXPECT_NEAR(stream->End, 3.0, 0.1) << type;
      }
    }
    ASSERT_EQ(check.OfType(S).size(), 1u);
    const TStreamCheck& subtitles = *check.OfType(S)[0];
    EXPECT_EQ(subtitles.Frames, 2) << "the cue that ends before the start is left out";
    EXPECT_NEAR(subtitles.Start, 0.0, 0.01) << "the cue across the start begins there";
    EXPECT_NEAR(subtitles.End, 2.5, 0.01) << "the last cue keeps its time";
  }
}

// A copy of a camera file whose container and stream disagree on the shape
// of the pixels: the output takes the one the input plays with, the
// container's, and its pictures decode as the input's.
TEST_F(FFmpegConvertTest, ACopyOfACameraFileTakesThePixelShapeItPlaysWith) {
  for (const char* input : {"square-container.mov", "pal-container.mov"}) {
    const TMediaCheck source = CheckMedia(Fixture(input));
    ASSERT_EQ(source.OfType(V).size(), 1u);
    for (const char* name : {"copy.mkv", "copy.mov"}) {
      SCOPED_TRACE(std::string(input) + " into " + name);
      const QString output = Dir.File(name);
      TConvertingFFmpeg engine;
      ASSERT_EQ(engine.Convert({"-i", Fixture(input), "-vcodec", "copy", "-acodec", "copy", output}), "");
      const TMediaCheck check = CheckMedia(output);
      ASSERT_TRUE(check.Opened) << check.Error;
      EXPECT_EQ(check.DecodeErrors(), 0);
      ASSERT_EQ(check.OfType(V).size(), 1u);
      ASSERT_EQ(check.OfType(A).size(), 1u);
      const TStreamCheck& video = *check.OfType(V)[0];
      EXPECT_EQ(video.Codec, "mpeg2video");
      EXPECT_EQ(video.Frames, source.OfType(V)[0]->Frames);
      EXPECT_NEAR(video.DisplayAspect, source.OfType(V)[0]->DisplayAspect, 0.005);
    }
  }
}

// A file broken off inside a picture: every picture the decoder gives is
// converted, also those it hands out after the broken picture's error, on
// every road that decodes the input.
TEST_F(FFmpegConvertTest, AFileCutInsideAPictureKeepsEveryPictureThatDecodes) {
  const QString input = Fixture("cut.mp4");
  const TMediaCheck source = CheckMedia(input);
  ASSERT_TRUE(source.Opened) << source.Error;
  ASSERT_EQ(source.OfType(V).size(), 1u);
  const TStreamCheck& pictures = *source.OfType(V)[0];
  ASSERT_GT(pictures.DecodeErrors, 0) << "the fixture no longer ends inside a picture";
  ASSERT_GT(pictures.Frames, 20);
  ASSERT_LT(pictures.Frames, 50);
  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(input)) << probe.LastErrMsg();
  int decoded = 0;
  while (probe.Decode(probe.FirstVideoStreamIndex())) ++decoded;
  EXPECT_EQ(decoded, pictures.Frames) << "the probe's frame access gives them all";

  const struct {
    const char* Output;
    QStringList Options;
  } cases[] = {
      {"out.mp4", {}},
      {"out.avi", {"-vcodec", "mpeg4"}},
      {"out.mkv", {"-vcodec", "mpeg4", "-acodec", "libmp3lame"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Output);
    const QString output = Dir.File(c.Output);
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Convert(QStringList{"-i", input} + c.Options + QStringList{output}), "");
    EXPECT_TRUE(engine.Finished());
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_EQ(check.DecodeErrors(), 0);
    ASSERT_EQ(check.OfType(V).size(), 1u);
    EXPECT_EQ(check.OfType(V)[0]->Frames, pictures.Frames);
  }
}

// ---- Time lines and raw inputs ------------------------------------------------------------

TEST_F(FFmpegConvertTest, BreaksInATransportStreamAreClosed) {
  struct TBreakCase {
    const char* Name;
    double First, Second;  // the start times of the two recordings, seconds
  };
  // Two 2 s recordings (H.264 with B-frames, MP2) one after the other in one file.
  const std::vector<TBreakCase> cases = {
      {"the second ten hours later", 0, 36000},
      {"the second stamped before the first", 5, 1},
  };
  for (const TBreakCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TMediaSpec spec;
    spec.Format = "mpegts";
    spec.Duration = 2;
    spec.Video = TVideoSpec{.Codec = "libx264", .BFrames = 2};
    spec.Audio.push_back({.Codec = "mp2", .SampleRate = 48000});
    QByteArray joined;
    for (const double start : {c.First, c.Second}) {
      spec.StartTime = start;
      const QString part = Dir.File("part.ts");
      QString error;
      ASSERT_TRUE(MakeMedia(part, spec, error)) << error.toStdString();
      QFile file(part);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      joined += file.readAll();
    }
    const QString input = Dir.File("joined.ts"), output = Dir.File("joined.mkv");
    WriteFile(input, joined);
    QFile::remove(output);
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Convert({"-i", input, output}), "");
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    ASSERT_EQ(check.OfType(V).size(), 1u);
    ASSERT_EQ(check.OfType(A).size(), 1u);
    EXPECT_NEAR(check.OfType(V)[0]->Frames, 100, 1);
    EXPECT_NEAR(check.OfType(V)[0]->Duration(), 4.0, 0.05);
    EXPECT_NEAR(check.OfType(A)[0]->Duration(), 4.0, 0.1);
    EXPECT_LT(check.Duration, 4.2);
  }
}

TEST_F(FFmpegConvertTest, ARawInputGetsTheParametersSetForIt) {
  struct TRawCase {
    const char* Name;
    QStringList Options;  // before the input
    int SampleRate;
    double Duration;
  };
  // voice.gsm: 3 s at 8000 Hz; the raw demuxer cannot know the rate.
  const std::vector<TRawCase> cases = {
      {"its own rate", {}, 8000, 3.0},
      {"a rate set for it", {"-ar", "16000"}, 16000, 1.5},
  };
  for (const TRawCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString output = Dir.File("voice.wav");
    QFile::remove(output);
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Convert(c.Options + QStringList{"-i", Fixture("voice.gsm"), output}), "");
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    ASSERT_EQ(check.Streams.size(), 1u);
    EXPECT_EQ(check.Streams[0].SampleRate, c.SampleRate);
    EXPECT_NEAR(static_cast<double>(check.Streams[0].Samples) / c.SampleRate, c.Duration, 0.05);
  }
}

TEST_F(FFmpegConvertTest, ATypedSizeIsHandedOverAsItIs) {
  // The source's own odd size is cut to even; the same size typed is the user's.
  TConvertingFFmpeg engine;
  EXPECT_EQ(engine.Convert({"-i", Fixture("odd321.mkv"), "-vcodec", "libx264", "-s", "321x241", Dir.File("typed.mp4")}),
            "Error while opening encoder for output stream #0.0 (Video) - maybe incorrect parameters such as bit_rate, "
            "rate, width or height. Please check error log message to find out more detail information.");
}

// ---- Limits and stop ----------------------------------------------------------------

struct TLimitCase {
  const char* Name;
  QStringList Options;
  double Duration;  // of the output's video, seconds
  bool SoundToo;    // the sound has that length too
};

TEST_F(FFmpegConvertTest, LimitsEndTheRunWithACompleteFile) {
  const std::vector<TLimitCase> cases = {
      {"duration", {"-t", "1.2"}, 1.2, true},
      {"start", {"-ss", "2"}, 1.0, true},
      {"video frames", {"-vframes", "10"}, 0.4, false},
  };
  for (const TLimitCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TConvertingFFmpeg engine;
    const QString output = Dir.File(QStringLiteral("limit.mkv"));
    ASSERT_EQ(engine.Convert(QStringList{"-i", Fixture("long.mkv")} + c.Options + QStringList{output}), "");
    EXPECT_TRUE(engine.Finished());
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_EQ(check.DecodeErrors(), 0);
    EXPECT_NEAR(check.Streams[0].Frames / 25.0, c.Duration, 0.041);
    if (c.SoundToo) {
      EXPECT_NEAR(static_cast<double>(check.Streams[1].Samples) / 44100, c.Duration, 0.1);
    }
  }
}

// The file ends before the packet that would take it past the limit: no
// larger than the limit, and not far below it.
TEST_F(FFmpegConvertTest, AFileSizeLimitStopsBeforeThePacketThatWouldPassIt) {
  const QString full = Dir.File("full.avi"), limited = Dir.File("limited.avi");
  TConvertingFFmpeg whole, part;
  ASSERT_EQ(whole.Convert({"-i", Fixture("long.mkv"), "-vcodec", "mpeg4", full}), "");
  const int64_t limit = QFile(full).size() / 3;
  ASSERT_EQ(part.Convert({"-i", Fixture("long.mkv"), "-vcodec", "mpeg4", "-fs", QString::number(limit), limited}), "");
  EXPECT_TRUE(part.Finished());
  const TMediaCheck check = CheckMedia(limited);
  ASSERT_TRUE(check.Opened) << check.Error;
  EXPECT_EQ(check.DecodeErrors(), 0);
  EXPECT_LE(check.FileSize, limit);
  EXPECT_GT(check.FileSize, limit * 3 / 4);
}

TEST_F(FFmpegConvertTest, StopEndsAThreadedRunWithACompleteFile) {
  const QString output = Dir.File("stopped.mkv");
  TConvertingFFmpeg engine;
  ASSERT_EQ(engine.Apply({"-i", Fixture("long.mkv"), output}), "");
  engine.SetReportInterval(0);
  std::atomic<int> reports{0};
  std::atomic<bool> done{false};
  engine.SetOnProgress([&](TCustomFFmpeg* ASender, int, int, int, float, float, int64_t, int64_t ADuration, int64_t) {
    // A stop from the conversion's own thread, once a second of it is done.
    if (++reports > 0 && ADuration >= 1000000 && !done.exchange(true)) ASender->Stop(false);
  });
  std::promise<void> ended;
  engine.SetOnTerminate([&](TCustomFFmpeg*) { ended.set_value(); });
  ASSERT_TRUE(engine.StartConvert(true));
  ASSERT_EQ(ended.get_future().wait_for(HangGuard), std::future_status::ready);
  EXPECT_FALSE(engine.Finished());
  EXPECT_FALSE(engine.FatalException()) << engine.FatalMessage();
  const TMediaCheck check = CheckMedia(output);
  ASSERT_TRUE(check.Opened) << check.Error;
  EXPECT_EQ(check.DecodeErrors(), 0);
  EXPECT_GT(check.Streams[0].Frames, 10);
  EXPECT_LT(check.Streams[0].Frames, 75);
}

TEST_F(FFmpegConvertTest, APausedRunMakesNoProgressUntilResumed) {
  const QString output = Dir.File("paused.mkv");
  TConvertingFFmpeg engine;
  ASSERT_EQ(engine.Apply({"-i", Fixture("long.mkv"), output}), "");
  engine.SetReportInterval(0);
  std::atomic<int> reports{0};
  std::promise<void> firstReport, ended;
  engine.SetOnProgress([&](TCustomFFmpeg*, int, int, int, float, float, int64_t, int64_t, int64_t) {
    if (reports++ == 0) firstReport.set_value();
  });
  engine.SetOnTerminate([&](TCustomFFmpeg*) { ended.set_value(); });
  engine.Pause();  // no run yet: nothing to pause
  EXPECT_FALSE(engine.Paused());
  ASSERT_TRUE(engine.StartConvert(true));
  ASSERT_EQ(firstReport.get_future().wait_for(HangGuard), std::future_status::ready);
  engine.Pause();
  EXPECT_TRUE(engine.Paused());
  // The worker stops at its next safe point; from then on the count stays.
  ASSERT_TRUE(WaitUntil([&] { return engine.Parked(); }));
  const int paused = reports;
  HoldStill(std::chrono::milliseconds(200));
  EXPECT_EQ(reports, paused);
  EXPECT_TRUE(engine.Parked());
  engine.Resume();
  ASSERT_EQ(ended.get_future().wait_for(HangGuard), std::future_status::ready);
  EXPECT_TRUE(engine.Finished());
  EXPECT_GT(reports, paused);
  EXPECT_EQ(CheckMedia(output).Streams[0].Frames, 75);
}

// ---- Sound ----------------------------------------------------------------------------

TEST_F(FFmpegConvertTest, VolumeScalesAndClipsWholeSamples) {
  struct TVolume {
    const char* Input;
    int Volume;
    double Factor;
  };
  // The tone's peak, as mkmedia makes it.
  const double wavPeak = CheckMedia(Fixture("audio.wav")).Streams[0].PeakBetween(0, 1);
  const double floatPeak = CheckMedia(Fixture("float.mp4")).Streams[0].PeakBetween(0.1, 0.9);
  ASSERT_GT(wavPeak, 0.3);
  // The two largest multiply a sample beyond 32 bits.
  for (const TVolume& v : {TVolume{"audio.wav", 128, 0.5}, TVolume{"float.mp4", 128, 0.5},
                           TVolume{"audio.wav", 512, 2.0}, TVolume{"audio.wav", 1024, 4.0},
                           TVolume{"audio.wav", 65538, 256.0}, TVolume{"float.mp4", 2147483647, 8388608.0}}) {
    SCOPED_TRACE(std::string(v.Input) + " " + std::to_string(v.Volume));
    const QString output = Dir.File("volume.wav");
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Convert({"-i", Fixture(v.Input), "-vol", QString::number(v.Volume), output}), "");
    const TStreamCheck s = CheckMedia(output).Streams[0];
    const double in = QByteArray(v.Input) == "float.mp4" ? floatPeak : wavPeak;
    const double expected = std::min(in * v.Factor, 32767.0 / 32768);
    EXPECT_NEAR(s.PeakBetween(0.1, 0.9), expected, 0.02);
  }
}

TEST_F(FFmpegConvertTest, AudioSyncFillsALateStartWithSilenceOnce) {
  for (const bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "async 1" : "no sync");
    const QString output = Dir.File("late.mkv");
    QFile::remove(output);
    TConvertingFFmpeg engine;
    TLogCapture log;
    QStringList args{"-i", Fixture("video.mkv"), "-itsoffset", "0.5", "-i", Fixture("audio.wav"), "-v", "3"};
    if (sync) args << "-async" << "1";
    ASSERT_EQ(engine.Convert(args << output), "");
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    ASSERT_EQ(check.Streams.size(), 2u);
    const TStreamCheck& audio = check.Streams[1];
    if (sync) {
      EXPECT_NEAR(audio.Start, 0.0, 0.03);
      EXPECT_LT(audio.PeakBetween(0.0, 0.45), 0.01);
      EXPECT_GT(audio.PeakBetween(0.6, 1.4), 0.1);
      int added = 0;
      for (const auto& [level, text] : log.Lines()) added += text.startsWith("adding ") && text.endsWith(" audio samples of silence");
      EXPECT_EQ(added, 1);
    } else {
      EXPECT_NEAR(audio.Start, 0.5, 0.03);
    }
  }
}

// An output and the options that make it.
struct TOutputCase {
  const char* Output;
  QStringList Options;
};

// The engine's conversion of the fixture AInput into AOutput with AOptions,
// reopened and decoded; a failure on the way fails the test.
TMediaCheck ConvertedFixture(const char* AInput, const QString& AOutput, const QStringList& AOptions) {
  TConvertingFFmpeg engine;
  EXPECT_EQ(engine.Convert(QStringList{"-i", Fixture(AInput)} + AOptions + QStringList{AOutput}), "");
  const TMediaCheck check = CheckMedia(AOutput);
  EXPECT_TRUE(check.Opened) << check.Error;
  EXPECT_EQ(check.DecodeErrors(), 0);
  return check;
}

// A hole in the sound (no frames from 2.25 s to 4.0 s): containers that
// keep the sound's times keep the hole in them; those that play the
// samples one after another (AVI, SWF, RealMedia, MP3, WAV, AIFF, CAF,
// FLAC, AC3) get silence in it. Either way the sound after it comes at its
// time and the output lasts as long as the material; with "async" too.
// A broadcast that lost a tenth of its sound frames lasts as long as its
// material likewise.
TEST_F(FFmpegConvertTest, SoundAfterAHoleKeepsItsTime) {
  const TOutputCase holeOutputs[] = {
      {"out.avi", {"-vcodec", "mpeg4"}},
      {"async.avi", {"-vcodec", "mpeg4", "-async", "1"}},
      {"out.swf", {"-ar", "22050"}},
      {"out.rm", {"-s", "176x144"}},
      {"out.mp3", {}},
      {"out.wav", {}},
      {"out.aiff", {}},
      {"out.caf", {}},
      {"out.flac", {}},
      {"out.ac3", {}},
      {"out.mp4", {}},
      {"out.mkv", {}},
  };
  const TMediaCheck hole = CheckMedia(Fixture("sound-hole.mkv"));
  for (const TOutputCase& c : holeOutputs) {
    SCOPED_TRACE(c.Output);
    ExpectSoundHoleKept(hole, ConvertedFixture("sound-hole.mkv", Dir.File(c.Output), c.Options), 2.25, 4.0);
  }
  const TMediaCheck lost = CheckMedia(Fixture("lost-sound.ts"));
  ASSERT_EQ(lost.OfType(A).size(), 1u);
  const TStreamCheck& material = *lost.OfType(A)[0];
  const TOutputCase lostOutputs[] = {
      {"lost.avi", {"-vcodec", "mpeg4"}}, {"lost.mp3", {}}, {"lost.wav", {}}, {"lost.mkv", {}}};
  for (const TOutputCase& c : lostOutputs) {
    SCOPED_TRACE(c.Output);
    const TMediaCheck check = ConvertedFixture("lost-sound.ts", Dir.File(c.Output), c.Options);
    ASSERT_EQ(check.OfType(A).size(), 1u);
    const TStreamCheck& sound = *check.OfType(A)[0];
    EXPECT_NEAR(sound.Duration(), material.Duration(), sound.FrameLength() + 0.05);
  }
}

// A clip with a part cut out by an edit list: the library re-reads the
// track from the key picture before the cut as packets to be discarded,
// whose decoding times go back. They decide nothing about the time line:
// the pictures keep the library's times, into containers that repeat
// pictures at a fixed rate and into those that keep each picture's time
// alike.
TEST_F(FFmpegConvertTest, PicturesAfterAnEditListsCutKeepTheirTimes) {
  const TOutputCase cases[] = {
      {"out.mp4", {}}, {"out.avi", {"-vcodec", "mpeg4"}}, {"out.mkv", {}}, {"out.flv", {"-ar", "22050"}}};
  const TMediaCheck edited = CheckMedia(Fixture("edited.mp4"));
  for (const TOutputCase& c : cases) {
    SCOPED_TRACE(c.Output);
    ExpectPicturesKeepTheirTimesAfterACut(edited, ConvertedFixture("edited.mp4", Dir.File(c.Output), c.Options));
  }
}

// AVI plays its sound's samples one after another from the first picture:
// the encoder's delay comes in front and every sample of the input follows,
// also of a sound shorter than that delay.
TEST_F(FFmpegConvertTest, AviOutputsKeepEverySoundSample) {
  struct TKeepCase {
    const char* Name;
    const char* Input;
    QStringList Options;
  };
  const std::vector<TKeepCase> cases = {
      {"a 23 ms sound", "blip.wav", {}},
      {"picture and sound", "av.mkv", {"-vcodec", "mpeg4"}},
      {"picture and AAC sound", "av.mkv", {"-vcodec", "mpeg4", "-acodec", "aac"}},
  };
  for (const TKeepCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString output = Dir.File("keep.avi");
    QFile::remove(output);
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Convert(QStringList{"-i", Fixture(c.Input)} + c.Options + QStringList{output}), "");
    EXPECT_TRUE(engine.Finished());
    const TMediaCheck input = CheckMedia(Fixture(c.Input)), check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    ASSERT_EQ(check.OfType(A).size(), 1u);
    const TStreamCheck& in = *input.OfType(A)[0];
    const TStreamCheck& out = *check.OfType(A)[0];
    EXPECT_EQ(out.DecodeErrors, 0);
    EXPECT_GE(out.Samples, in.Samples);
    // The tone's loud samples, give or take what the codec does at its edges.
    EXPECT_NEAR(out.LoudSamples, in.LoudSamples, 30 + in.LoudSamples / 100) << in.LoudSamples;
  }
}

// AVI plays the MP3 encoder's start delay before the sound (1105 samples:
// 25 ms at 44100 Hz, 50 ms at 22050, 138 ms at 8000): the sound comes that
// much later and the pictures follow it by the whole picture slots in that
// delay, so against the pictures the sound is never early and late by less
// than a slot; and every sample is there.
TEST_F(FFmpegConvertTest, AviPicturesFollowTheSoundsStartDelay) {
  const QString input = Dir.File("dark-light.mkv");
  TMediaSpec spec{.Duration = 2, .Video = TVideoSpec{.Pattern = ppSolid, .Colours = {0x202020, 0xE0E0E0}}};
  spec.Audio.push_back({});
  QString error;
  ASSERT_TRUE(MakeMedia(input, spec, error)) << error.toStdString();
  const TMediaCheck source = CheckMedia(input);
  ASSERT_EQ(source.OfType(A).size(), 1u);
  const TStreamCheck& in = *source.OfType(A)[0];
  const struct {
    int Rate;
    int Moved;  // slots of 40 ms the pictures come later
  } cases[] = {{44100, 0}, {22050, 1}, {8000, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Rate);
    const QString output = Dir.File("moved.avi");
    QFile::remove(output);
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Convert({"-i", input, "-vcodec", "mpeg4", "-ar", QString::number(c.Rate), output}), "");
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    ASSERT_EQ(check.OfType(V).size(), 1u);
    ASSERT_EQ(check.OfType(A).size(), 1u);
    const TStreamCheck& video = *check.OfType(V)[0];
    const TStreamCheck& out = *check.OfType(A)[0];
    // The light pictures begin at 1 s in the input.
    double light = -1;
    for (const auto& [time, brightness] : video.Pictures)
      if (light < 0 && brightness > 0.5) light = time - video.Start;
    EXPECT_NEAR(light, 1.0 + c.Moved * 0.04, 0.001);
    const double late = (out.Onset - video.Start) - (in.Onset - source.OfType(V)[0]->Start) - (light - 1.0);
    EXPECT_GE(late, -0.002);
    EXPECT_LT(late, 0.04);
    EXPECT_GE(static_cast<double>(out.Samples) / c.Rate, static_cast<double>(in.Samples) / in.SampleRate);
    // Pictures to the input's end, moved with the sound.
    EXPECT_NEAR(video.Duration(), 2.0 + c.Moved * 0.04, 0.001);
  }
}

// MP3 frames that an AVI keeps five in a chunk, read whole (no parser splits
// them): the decoder gives five frames of one packet, and each has its own
// time, so the sound starts where the input's does and runs without gaps.
TEST_F(FFmpegConvertTest, SoundFramesOfOnePacketEachKeepTheirTime) {
  const TMediaCheck source = CheckMedia(Fixture("mp3-chunks.avi"));
  ASSERT_EQ(source.OfType(A).size(), 1u);
  const TStreamCheck& in = *source.OfType(A)[0];
  for (const char* name : {"whole.mp4", "whole.mkv", "whole.ogg"}) {
    SCOPED_TRACE(name);
    const QString output = Dir.File(name);
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Convert({"-fflags", "noparse", "-i", Fixture("mp3-chunks.avi"), output}), "");
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    ASSERT_EQ(check.OfType(A).size(), 1u);
    const TStreamCheck& out = *check.OfType(A)[0];
    const double first = check.OfType(V).empty() ? 0.0 : check.OfType(V)[0]->Start;
    EXPECT_NEAR(out.Onset - first, in.Onset, 0.005);
    EXPECT_NEAR(out.Duration(), in.Duration(), 0.05);
    EXPECT_NEAR(out.LoudSamples, in.LoudSamples, in.LoudSamples / 100);
  }
}

// An AVI sound stream timed by its bytes while its MP3 frames vary in size
// (the first of 224 kb/s, the others of 32 kb/s, the header declaring their
// average rate): the demuxer times each frame by the bytes before it, the
// second 0.14 s later than its samples put it, the tone at 0.5 s some 0.1 s
// late. Encoded or copied into any container, the sound goes by its samples:
// the tone starts against the first picture where the input's samples put
// it, within one MP3 frame (AVI plays the MP3 encoder's start delay, 25 ms,
// before it). AVI and WAV, which play the samples one after the other, are
// the controls.
TEST_F(FFmpegConvertTest, SoundTimedByItsBytesGoesByItsSamples) {
  const QString input = Fixture("vbr-mp3-bytes.avi");
  const TMediaCheck source = CheckMedia(input);
  ASSERT_EQ(source.OfType(V).size(), 1u);
  ASSERT_EQ(source.OfType(A).size(), 1u);
  const TStreamCheck& in = *source.OfType(A)[0];
  ASSERT_GT(in.Onset - in.SampleOnset, 0.05) << "the fixture's demuxer no longer times the sound by its bytes";
  const double onset = in.SampleOnset - source.OfType(V)[0]->Start;
  const double frame = 1152.0 / in.SampleRate;
  const struct {
    const char* Output;
    QStringList Options;
  } roads[] = {
      {"plain.mp4", {}},
      {"x264.mp4", {"-vcodec", "libx264", "-acodec", "libfaac", "-ar", "48000"}},
      {"out.mkv", {}},
      {"out.flv", {}},
      {"out.wmv", {}},
      {"copied.mp4", {"-acodec", "copy"}},
      {"copied.mkv", {"-vcodec", "copy", "-acodec", "copy"}},
      {"out.avi", {}},
      {"out.wav", {}},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.Output);
    const QString output = Dir.File(road.Output);
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Convert(QStringList{"-i", input} + road.Options + QStringList{output}), "");
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_EQ(check.DecodeErrors(), 0);
    ASSERT_EQ(check.OfType(A).size(), 1u);
    const TStreamCheck& out = *check.OfType(A)[0];
    const double first = check.OfType(V).empty() ? 0.0 : check.OfType(V)[0]->Start;
    EXPECT_NEAR(out.Onset - first, onset, frame);
    // Every sample keeps its place after the tone's start too.
    EXPECT_NEAR(out.Onset, out.SampleOnset, 0.002);
  }
}

// ---- Pictures that a display matrix turns --------------------------------------------------

// A picture that its display matrix turns, mirrors or both is made upright
// when it is encoded: the output has the size the player showed, no matrix,
// and the source's bright corner where the player showed it. A copy keeps
// the matrix in a container that holds one.
TEST_F(FFmpegConvertTest, ATurnedPictureComesOutAsItWasShown) {
  struct TTurnCase {
    const char* Name;
    const char* Input;
    const char* Output;
    QStringList Options;
    int Width, Height;  // of the coded pictures
    double Rotation;    // of the output's display matrix
    QPoint Bright;      // a pixel of the bright corner in the output's coded picture
    bool Mirrored = false;  // the output's display matrix mirrors
  };
  // The source: 160x120 coded, bright top left; 90 degrees clockwise puts
  // that corner top right, 180 degrees bottom right, 270 degrees bottom left;
  // a mirror after the turn takes it to the other side.
  const std::vector<TTurnCase> cases = {
      {"90 to MP4", "turned-90.mp4", "out.mp4", {}, 120, 160, 0, {114, 5}},
      {"270 to MP4", "turned-270.mp4", "out.mp4", {}, 120, 160, 0, {5, 154}},
      {"180 to MKV", "turned-180.mp4", "out.mkv", {}, 160, 120, 0, {154, 114}},
      {"90 to AVI", "turned-90.mp4", "out.avi", {"-vcodec", "mpeg4"}, 120, 160, 0, {114, 5}},
      {"90 at a size asked for", "turned-90.mp4", "out.mp4", {"-s", "240x320"}, 240, 320, 0, {234, 5}},
      {"90 copied", "turned-90.mp4", "out.mp4", {"-vcodec", "copy", "-acodec", "copy"}, 160, 120, 90, {5, 5}},
      {"mirrored to MP4", "mirrored.mp4", "out.mp4", {}, 160, 120, 0, {154, 5}},
      {"90 mirrored to MP4", "turned-90-mirrored.mp4", "out.mp4", {}, 120, 160, 0, {5, 5}},
      {"180 mirrored to MKV", "turned-180-mirrored.mp4", "out.mkv", {}, 160, 120, 0, {5, 114}},
      {"270 mirrored to MP4", "turned-270-mirrored.mp4", "out.mp4", {}, 120, 160, 0, {114, 154}},
      {"90 mirrored at a size asked for", "turned-90-mirrored.mp4", "out.mp4", {"-s", "240x320"}, 240, 320, 0, {5, 5}},
      {"90 mirrored copied", "turned-90-mirrored.mp4", "out.mp4", {"-vcodec", "copy", "-acodec", "copy"}, 160, 120,
       90, {5, 5}, true},
  };
  for (const TTurnCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString output = Dir.File(c.Output);
    QFile::remove(output);
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Convert(QStringList{"-i", Fixture(c.Input)} + c.Options + QStringList{output}), "");
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    ASSERT_EQ(check.OfType(V).size(), 1u);
    const TStreamCheck& video = *check.OfType(V)[0];
    EXPECT_EQ(video.DecodeErrors, 0);
    EXPECT_EQ(video.Width, c.Width);
    EXPECT_EQ(video.Height, c.Height);
    EXPECT_NEAR(video.Rotation, c.Rotation, 0.01);
    EXPECT_EQ(video.Mirrored, c.Mirrored);
    const QImage picture = FirstPicture(output);
    ASSERT_EQ(picture.size(), QSize(c.Width, c.Height));
    EXPECT_GT(qGray(picture.pixel(c.Bright)), 180);
    // The opposite corner is dark.
    EXPECT_LT(qGray(picture.pixel(c.Width - 1 - c.Bright.x(), c.Height - 1 - c.Bright.y())), 80);
  }
}

// Pictures that change their size midway go through the filters (the
// user's chain, or a turn) at the size the filters were made for: every
// picture comes out at the output's one size.
TEST_F(FFmpegConvertTest, PicturesThatChangeSizeGoThroughTheFilters) {
  // A 320x240 recording for 1 s, then a 160x96 one, in one transport stream.
  TMediaSpec spec;
  spec.Format = "mpegts";
  spec.Audio.push_back({.Codec = "mp2"});
  QByteArray joined;
  for (const auto& [width, height, start] : {std::tuple{320, 240, 0.0}, std::tuple{160, 96, 1.0}}) {
    spec.Video = TVideoSpec{.Codec = "libx264", .Width = width, .Height = height};
    spec.StartTime = start;
    const QString part = Dir.File("part.ts");
    QString error;
    ASSERT_TRUE(MakeMedia(part, spec, error)) << error.toStdString();
    QFile file(part);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    joined += file.readAll();
  }
  const QString input = Dir.File("sizes.ts");
  WriteFile(input, joined);
  const struct {
    const char* Filters;
    int Width, Height;
  } cases[] = {{"hflip", 320, 240}, {"transpose", 240, 320}, {"crop=100:80:10:10", 100, 80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Filters);
    const QString output = Dir.File("sizes.mkv");
    QFile::remove(output);
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Convert({"-i", input, "-vf", c.Filters, output}), "");
    EXPECT_TRUE(engine.Finished());
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    ASSERT_EQ(check.OfType(V).size(), 1u);
    const TStreamCheck& video = *check.OfType(V)[0];
    EXPECT_EQ(video.DecodeErrors, 0);
    EXPECT_EQ(video.Width, c.Width);
    EXPECT_EQ(video.Height, c.Height);
    // The first recording's pictures run from 0.08 s (the muxer's room for
    // B-frames) to 1.08 s, and its sound a tenth of a second past the
    // second's start: the times go back there, so the second recording goes
    // on from where the first ended, and every picture is kept.
    EXPECT_NEAR(video.Frames, 50, 1);
    EXPECT_NEAR(video.Duration(), 2.0, 0.041);
  }
}

// ---- Outputs the input cannot fill -------------------------------------------------------

// A sound format for a file without sound fails with a text that says so,
// and leaves no file. M4A shares its muxer with M4V, which takes pictures:
// it is a sound format with the picture left out, as the catalogue's M4A is.
TEST_F(FFmpegConvertTest, ASoundFormatForAFileWithoutSoundSaysSo) {
  const std::vector<std::pair<const char*, QStringList>> outputs = {
      {"out.mp3", {}}, {"out.wav", {}}, {"out.flac", {}}, {"out.m4a", {"-vn", "1"}}};
  for (const auto& [name, options] : outputs) {
    SCOPED_TRACE(name);
    const QString output = Dir.File(name);
    TConvertingFFmpeg engine;
    EXPECT_EQ(engine.Convert(QStringList{"-i", Fixture("video.mkv")} + options + QStringList{output}),
              Fixture("video.mkv") + " has no sound to convert");
    EXPECT_FALSE(engine.Finished());
    EXPECT_FALSE(QFile::exists(output));
  }
  // Sound the user left out is no sound of the file's.
  TConvertingFFmpeg engine;
  EXPECT_EQ(engine.Convert({"-i", Fixture("av.mkv"), "-an", "1", Dir.File("out.mp3")}),
            "Output file #0 does not contain any stream");
  EXPECT_FALSE(engine.Finished());
}

// ---- Time lines that jump -------------------------------------------------------------------

// Converts AInput into AOutput on the engine's thread until the run ends or
// what it writes into AOutput's folder (under a temporary name until it
// ends) passes ALimit bytes, or it passes ASeconds of encoded time; then
// stops it. True when the run ended by itself.
bool ConvertWithinBound(TConvertingFFmpeg& AEngine, const QStringList& AArguments, const QString& AOutput,
                        qint64 ALimit, double ASeconds) {
  const QString folder = QFileInfo(AOutput).absolutePath();
  const qint64 before = FolderBytes(folder);
  if (AEngine.Apply(AArguments) != "") return false;
  AEngine.SetReportInterval(0);
  std::atomic<int64_t> encoded{0};
  std::atomic<bool> ended{false};
  // Until an output stream has a time, a report says 1e10 s (the least time
  // of none): that is no time encoded.
  constexpr int64_t NoTimeYet = int64_t{10000000000} * 1000000;
  AEngine.SetOnProgress([&](TCustomFFmpeg*, int, int, int, float, float, int64_t, int64_t ADuration, int64_t) {
    if (ADuration < NoTimeYet) encoded = std::max<int64_t>(encoded, ADuration);
  });
  AEngine.SetOnTerminate([&](TCustomFFmpeg*) { ended = true; });
  if (!AEngine.StartConvert(true)) return false;
  WaitUntil([&] { return ended || FolderBytes(folder) - before > ALimit || encoded > ASeconds * 1e6; });
  const bool byItself = ended;
  if (!byItself) AEngine.Stop(true);
  WaitUntil([&] { return ended.load(); });
  return byItself;
}

// A jump of the time stamps further than the input is long is closed as a
// break, whether the format has breaks or not: the output is about as long
// as the input, never hours of repeated pictures or silence. So are streams
// whose first times lie further apart than that (random Ogg granule
// positions, a first MP4 fragment based at 2^31 or 2^32 ticks: the length
// the container claims from such times is more than its bytes can hold),
// and pictures that claim to last years each (an IVF time base of
// 0xFFFFFFFF/25). A run whose output grows past the bound is stopped and
// fails the test. The Ogg file whose time in microseconds does not fit 64
// bits runs here under the undefined-behaviour sanitizer.
TEST_F(FFmpegConvertTest, TimeStampJumpsAreClosedNotFilled) {
  const struct {
    TJumpFile Kind;
    const char* Name;
    double Length;  // seconds of the input
  } files[] = {
      {jfFlvExtendedTime, "extended.flv", 2},  {jfFlvHoursLater, "hours.flv", 2},
      {jfOggGranuleJump, "jump.ogg", 4},       {jfOggGranuleOverflow, "overflow.ogg", 4},
      {jfTsRandomStamps, "random.ts", 2},      {jfOggRandomGranules, "random.ogg", 2},
      {jfFragmentBase2p31, "base-2p31.mp4", 2}, {jfFragmentBase2p32, "base-2p32.mp4", 2},
      {jfIvfHugeScale, "huge-scale.ivf", 2},
  };
  const std::vector<std::pair<const char*, QStringList>> outputs = {
      {"out.avi", {"-vcodec", "mpeg4"}}, {"out.mkv", {}}, {"async.mkv", {"-async", "1"}}};
  for (const auto& f : files) {
    const QString input = Dir.File(f.Name);
    QString error;
    ASSERT_TRUE(MakeJumpFile(input, f.Kind, error)) << error;
    for (const auto& [name, options] : outputs) {
      SCOPED_TRACE(std::string(f.Name) + " to " + name);
      const QString output = Dir.File(name);
      QFile::remove(output);
      TConvertingFFmpeg engine;
      // Far more than the input can give at its own length.
      ASSERT_TRUE(ConvertWithinBound(engine, QStringList{"-i", input} + options + QStringList{output}, output,
                                     4 << 20, f.Length + 10))
          << "still converting at " << QFileInfo(output).size() << " bytes";
      EXPECT_TRUE(engine.Finished()) << engine.FatalMessage();
      const TMediaCheck check = CheckMedia(output);
      ASSERT_TRUE(check.Opened) << check.Error;
      EXPECT_LT(check.Duration, f.Length + 2);
      for (const TStreamCheck& s : check.Streams) {
        EXPECT_LT(s.Duration(), f.Length + 2) << s.Codec;
        EXPECT_GT(s.Frames, 0) << s.Codec;
      }
    }
  }
}

// Times that go back are breaks too: Matroska and WebM clusters in reverse
// order, at one time or starting again halfway, FLV tags whose times fall,
// wrap every half second or are negated every other tag, an MPEG-TS whose
// stamps wrap past 2^33 with some of them random (several seeds), Ogg pages
// of every stream every other one a second back. Each stream goes on from
// where it was: every picture and sound frame decoded is kept, and the
// output lasts as long as its material, into containers that time the
// sound by its samples (AVI) or keep its times (MP4, Matroska), with "async"
// too. A run whose output grows past the bound is stopped and fails the test.
TEST_F(FFmpegConvertTest, TimesThatGoBackKeepEveryPicture) {
  struct TInput {
    TStepBackFile Kind;
    QString Name;
    uint32_t Seed;
  };
  std::vector<TInput> inputs;
  for (const TStepBackName& kind : StepBackFiles)
    inputs.push_back({kind.Kind, QString("%1.%2").arg(kind.Name, kind.Extension), 1});
  for (const uint32_t seed : {2u, 3u, 7u}) inputs.push_back({sbTsWrapRandom, QString("random-%1.ts").arg(seed), seed});
  const std::vector<std::pair<const char*, QStringList>> outputs = {
      {"out.avi", {"-vcodec", "mpeg4"}}, {"out.mp4", {}}, {"out.mkv", {}}, {"async.mp4", {"-async", "1"}}};
  for (const TInput& in : inputs) {
    const QString input = Dir.File(in.Name);
    QString error;
    ASSERT_TRUE(MakeStepBackFile(input, in.Kind, in.Seed, error)) << error;
    const TMediaCheck material = CheckMedia(input);
    ASSERT_TRUE(material.Opened) << material.Error;
    ASSERT_EQ(material.OfType(V).size(), 1u);
    EXPECT_EQ(material.OfType(V)[0]->Frames, 100);
    for (const auto& [name, options] : outputs) {
      SCOPED_TRACE(in.Name.toStdString() + " to " + name);
      const QString output = Dir.File(name);
      QFile::remove(output);
      TConvertingFFmpeg engine;
      ASSERT_TRUE(ConvertWithinBound(engine, QStringList{"-i", input} + options + QStringList{output}, output,
                                     4 << 20, 4 + 10))
          << "still converting at " << QFileInfo(output).size() << " bytes";
      EXPECT_TRUE(engine.Finished()) << engine.FatalMessage();
      const TMediaCheck check = CheckMedia(output);
      ASSERT_TRUE(check.Opened) << check.Error;
      EXPECT_EQ(check.DecodeErrors(), 0);
      ExpectMaterialKept(material, check);
    }
  }
}

// The file size limit ends every run, pictures and silence that fill a gap
// or an offset included. A run it cut before each picture and sound
// stream wrote fails with the library's text for a file too large and
// leaves no file; otherwise it finishes with every stream, and the file is
// no larger than the limit. Far offsets (-itsoffset) ask for a fill
// of hours: into AVI silence before the first picture (a sound timed by its
// samples) fills the limit, into MP4 a picture repeated from the start;
// Matroska keeps the times. A run whose folder grows far past the limit is
// stopped and fails the test.
TEST_F(FFmpegConvertTest, TheFileSizeLimitEndsEveryRun) {
  enum TOutcome { Finishes, TooLarge };
  const struct {
    const char* Output;
    qint64 Limit;
    QStringList Before;  // options before the input
    TOutcome Outcome;
  } cases[] = {
      {"out.mp4", 1000, {}, TooLarge},  {"out.avi", 1000, {}, TooLarge},  {"out.mkv", 1000, {}, TooLarge},
      {"out.ts", 1000, {}, TooLarge},   {"out.asf", 1000, {}, TooLarge},
      {"out.mp4", 60000, {}, Finishes}, {"out.avi", 60000, {}, Finishes}, {"out.mkv", 20000, {}, Finishes},
      {"out.ts", 100000, {}, Finishes}, {"out.asf", 60000, {}, Finishes},
      {"out.avi", 100000, {"-itsoffset", "95443"}, TooLarge},
      {"out.mp4", 100000, {"-itsoffset", "95443"}, Finishes},
      {"out.mkv", 100000, {"-itsoffset", "95443"}, Finishes},
  };
  constexpr double Length = 3;  // seconds of long.mkv
  for (const auto& c : cases) {
    const std::string name = std::string(c.Output) + " within " + std::to_string(c.Limit) + " " +
                             c.Before.join(' ').toStdString();
    SCOPED_TRACE(name);
    const QString folder = Dir.File(QString::number(&c - cases));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString output = folder + "/" + c.Output;
    const double offset = c.Before.isEmpty() ? 0 : c.Before[1].toDouble();
    TConvertingFFmpeg engine;
    ASSERT_TRUE(ConvertWithinBound(
        engine, c.Before + QStringList{"-i", Fixture("long.mkv"), "-fs", QString::number(c.Limit), output}, output,
        c.Limit + (1 << 20), offset + Length + 10))
        << "still converting at " << FolderBytes(folder) << " bytes";
    if (c.Outcome == TooLarge) {
      EXPECT_FALSE(engine.Finished());
      EXPECT_EQ(engine.FatalMessage(), output + ": File too large");
      EXPECT_EQ(FolderBytes(folder), 0);
      continue;
    }
    ASSERT_TRUE(engine.Finished()) << engine.FatalMessage();
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_EQ(check.DecodeErrors(), 0);
    EXPECT_EQ(check.OfType(AVMEDIA_TYPE_VIDEO).size(), 1u);
    EXPECT_EQ(check.OfType(AVMEDIA_TYPE_AUDIO).size(), 1u);
    for (const TStreamCheck& s : check.Streams) {
      EXPECT_GT(s.Frames, 0) << s.Codec;
      if (offset == 0) {
        EXPECT_LE(s.Duration(), Length + 5) << s.Codec;
      }
    }
    EXPECT_LE(check.FileSize, c.Limit);
  }
}

// A conversion under a file size limit (Limit, or half the file the same
// conversion writes without one, and 1000 bytes).
struct TSizeLimitCase {
  const char* Output;
  QStringList Options;
  const char* Input = "long.mkv";
  qint64 Limit = 0;
};

// Runs each case under its limits. The file is no larger than its limit;
// or the run fails as too large (cut before each stream wrote) and leaves
// no file, no temporary either. A file under the case's own limit or half
// the unlimited file reopens and decodes with each stream of the unlimited
// file (a file of a few frames may be too short to be told apart by its
// content), and half the unlimited file keeps a file of more than half the
// limit: the limit cuts where it is, not far before.
void CheckSizeLimits(const std::vector<TSizeLimitCase>& ACases, const QString& AFolder) {
  constexpr qint64 Tiny = 1000;
  for (const TSizeLimitCase& c : ACases) {
    SCOPED_TRACE(std::string(c.Output) + " " + c.Options.join(' ').toStdString() + " from " + c.Input);
    const QString folder = AFolder + "/" + QString::number(&c - ACases.data());
    ASSERT_TRUE(QDir().mkpath(folder + "/whole"));
    const QString whole = folder + "/whole/" + c.Output, output = folder + "/" + c.Output;
    TConvertingFFmpeg unlimited;
    ASSERT_EQ(unlimited.Convert(QStringList{"-i", Fixture(c.Input)} + c.Options + QStringList{whole}), "");
    const TMediaCheck full = CheckMedia(whole);
    ASSERT_TRUE(full.Opened) << full.Error;
    const qint64 half = full.FileSize / 2;
    for (const qint64 limit : c.Limit ? std::vector<qint64>{c.Limit} : std::vector<qint64>{half, Tiny}) {
      SCOPED_TRACE("within " + std::to_string(limit) + " of " + std::to_string(full.FileSize));
      TConvertingFFmpeg engine;
      const QString error = engine.Convert(QStringList{"-i", Fixture(c.Input)} + c.Options +
                                           QStringList{"-fs", QString::number(limit), output});
      if (!error.isEmpty()) {
        EXPECT_EQ(error, output + ": File too large");
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"whole"})
            << "no file, no temporary";
        EXPECT_TRUE(c.Limit != 0 || limit != half) << "half the file is kept";
        continue;
      }
      EXPECT_TRUE(engine.Finished());
      EXPECT_LE(QFileInfo(output).size(), limit);
      if (limit != Tiny) {
        const TMediaCheck check = CheckMedia(output);
        ASSERT_TRUE(check.Opened) << check.Error;
        if (limit == half) {
          EXPECT_GT(check.FileSize, limit / 2);
        }
        EXPECT_EQ(check.DecodeErrors(), 0);
        ASSERT_EQ(check.Streams.size(), full.Streams.size());
        for (size_t i = 0; i < check.Streams.size(); ++i) {
          EXPECT_EQ(check.Streams[i].Codec, full.Streams[i].Codec);
          EXPECT_EQ(check.Streams[i].Frames > 0, full.Streams[i].Frames > 0) << check.Streams[i].Codec;
        }
      }
      QFile::remove(output);
    }
  }
}

// The file size limit holds in every container the program writes (the
// catalogue's, MPEG-TS, WebM and GIF), with the encoders the catalogue
// names for them (MPEG-4 pictures where it names x264, whose queue of
// pictures lets the sound reach a half limit first), and with the limits
// that containers used to pass: GIF, FLV and WAV 3000, MPEG-TS and MPEG
// program streams 30000, M4A and MOV of 0.05 s within 2000.
TEST_F(FFmpegConvertTest, TheFileSizeLimitHoldsInEveryContainer) {
  const QStringList small = {"-s", "176x144", "-ar", "8000", "-ac", "1"};
  CheckSizeLimits(
      {
          {"out.avi", {}},
          {"out.mp4", {"-vcodec", "mpeg4"}},
          {"out.mov", {"-vcodec", "mpeg4"}},
          {"out.3gp", small},
          {"out.3g2", small},
          {"out.m4a", {"-vn", "1"}},
          {"out.mkv", {"-vcodec", "mpeg4"}},
          {"out.webm", {}},
          {"out.wmv", {}},
          {"out.asf", {}},
          {"out.wma", {"-vn", "1"}},
          {"out.flv", {}},
          {"out.swf", {}},
          {"out.mpg", {}},
          {"out.vob", {}},
          {"out.rm", {"-s", "176x144"}},
          {"out.ra", {"-vn", "1"}},
          {"out.mp3", {}},
          {"out.mp2", {}},
          {"out.amr", {"-ar", "8000", "-ac", "1"}},
          {"out.aac", {}},
          {"out.ac3", {}},
          {"out.ogg", {}},
          {"out.wav", {}},
          {"out.flac", {}},
          {"out.aiff", {}},
          {"out.ts", {}},
          {"out.gif", {}},
          {"out.gif", {}, "long.mkv", 3000},
          {"out.flv", {}, "long.mkv", 3000},
          {"out.wav", {}, "long.mkv", 3000},
          {"out.ts", {}, "long.mkv", 30000},
          {"out.mpg", {}, "long.mkv", 30000},
          {"out.m4a", {"-t", "0.05"}, "long.mkv", 2000},
          {"out.mov", {"-t", "0.05"}, "long.mkv", 2000},
      },
      Dir.File("containers"));
}

// The same for stream copies of H.264 and AAC, and for the disc targets.
TEST_F(FFmpegConvertTest, TheFileSizeLimitHoldsForCopiesAndTargets) {
  const QStringList copy = {"-vcodec", "copy", "-acodec", "copy"};
  CheckSizeLimits(
      {
          {"out.mov", copy, "long.mp4"},
          {"out.mov", copy, "long.mp4", 3000},
          {"out.mp4", copy, "long.mp4"},
          {"out.m4a", {"-vn", "1", "-acodec", "copy"}, "long.mp4"},
          {"out.mkv", copy, "long.mp4"},
          {"out.ts", copy, "long.mp4"},
          {"out.flv", copy, "long.mp4"},
          {"out.avi", copy, "long.mp4"},
          {"out.mpg", {"-target", "pal-vcd"}},
          {"out.mpg", {"-target", "pal-svcd"}},
          {"out.mpg", {"-target", "pal-dvd"}},
      },
      Dir.File("copies"));
}

// A muxer whose framing the limit's count has no bounds for (S/PDIF pads
// every sound frame to a burst of 6144 bytes) closes its file past the
// limit: the run fails as too large and leaves no file.
TEST_F(FFmpegConvertTest, AFileClosedPastTheLimitFailsAsTooLarge) {
  const QString folder = Dir.File("spdif"), output = folder + "/out.spdif";
  ASSERT_TRUE(QDir().mkpath(folder));
  TConvertingFFmpeg engine;
  EXPECT_EQ(engine.Convert({"-i", Fixture("long.mkv"), "-vn", "1", "-acodec", "ac3", "-f", "spdif", "-fs", "30000", output}),
            output + ": File too large");
  EXPECT_FALSE(engine.Finished());
  EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// A sound whose header claims a rate of a few hertz would become days of
// sound: it is refused with the library's text, and no file is left.
TEST_F(FFmpegConvertTest, ASoundOfAFewHertzIsRefused) {
  const QString input = Dir.File("one-hertz.wav"), output = Dir.File("out.mp3");
  QString error;
  ASSERT_TRUE(MakeJumpFile(input, jfWavOneHertz, error)) << error;
  TConvertingFFmpeg engine;
  ASSERT_TRUE(ConvertWithinBound(engine, {"-i", input, output}, output, 4 << 20, 12))
      << "still converting at " << QFileInfo(output).size() << " bytes";
  EXPECT_FALSE(engine.Finished());
  EXPECT_EQ(engine.FatalMessage(), input + ": Invalid data found when processing input");
  EXPECT_FALSE(QFile::exists(output));
}

// ---- The x264 presets -----------------------------------------------------------------

TEST_F(FFmpegConvertTest, APresetReachesTheEncoder) {
  // libx264 writes its settings into the stream.
  const auto settings = [&](const QStringList& AOptions) {
    const QString output = Dir.File("preset.mp4");
    TConvertingFFmpeg engine;
    EXPECT_EQ(engine.Convert(QStringList{"-i", Fixture("video.mkv"), "-vcodec", "libx264"} + AOptions + QStringList{output}), "");
    QFile file(output);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const qsizetype at = bytes.indexOf("options: ");
    return at < 0 ? QByteArray() : bytes.mid(at, bytes.indexOf('\0', at) - at);
  };
  const QByteArray fast = settings({"-vpre", "ultrafast"});
  EXPECT_TRUE(fast.contains(" subme=0 ")) << fast.constData();
  EXPECT_TRUE(fast.contains(" bframes=0 ")) << fast.constData();
  EXPECT_TRUE(fast.contains("cabac=0")) << fast.constData();
  const QByteArray plain = settings({});
  EXPECT_FALSE(plain.contains(" subme=0 ")) << plain.constData();
}

// ---- Bad input ------------------------------------------------------------------------

TEST_F(FFmpegConvertTest, DamagedInputsEndWithATextOrACompleteFile) {
  QFile file(Fixture("long.mkv"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray original = file.readAll();
  int finished = 0;
  for (const TDamageKind kind : {dkTruncate, dkFlipBytes, dkZeroBlock, dkAppendGarbage}) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(std::to_string(kind) + "/" + std::to_string(seed));
      QByteArray bytes = original;
      DamageBytes(bytes, kind, seed);
      const QString input = Dir.File("damaged.mkv"), output = Dir.File("from-damaged.avi");
      WriteFile(input, bytes);
      QFile::remove(output);
      TConvertingFFmpeg engine;
      const QString failure = engine.Convert({"-i", input, "-vcodec", "mpeg4", output});
      if (!failure.isEmpty()) {
        EXPECT_FALSE(engine.Finished());
        continue;
      }
      EXPECT_TRUE(engine.Finished());
      ++finished;
      const TMediaCheck check = CheckMedia(output);
      EXPECT_TRUE(check.Opened) << check.Error;
    }
  }
  EXPECT_GT(finished, 6);
}

TEST_F(FFmpegConvertTest, RandomBytesAreRefusedWithTheLibrarysText) {
  const QString input = Dir.File("noise.mp4");
  QByteArray bytes(65536, '\0');
  DamageBytes(bytes, dkAppendGarbage, 7);
  WriteFile(input, bytes.mid(65536));
  TConvertingFFmpeg engine;
  EXPECT_EQ(engine.Convert({"-i", input, Dir.File("out.mp4")}), input + ": Invalid data found when processing input");
  EXPECT_FALSE(QFile::exists(Dir.File("out.mp4")));
}

// ---- Honest results ---------------------------------------------------------------------

QByteArray ReadBytes(const QString& AFileName) {
  QFile file(AFileName);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct TNoFrameCase {
  const char* Name;
  QString Input;
  QStringList Options;  // between the input and the output
  QString Error;        // empty: "No frame could be decoded from " and the input
};

// Every packet fails to decode, or nothing of the input falls into what was
// asked for: the run fails with a text naming the input, the output it began
// is removed, and the input keeps its bytes. The picture bomb fails as soon
// as the decoders see its size (the test program's time limit guards
// against a hang).
TEST_F(FFmpegConvertTest, InputsThatGiveNoFrameFailAndLeaveNoFile) {
  const auto odd = [&](const char* AName, TOddFile AKind) {
    const QString file = Dir.File(AName);
    QString error;
    EXPECT_TRUE(MakeOddFile(file, AKind, error)) << AName << ": " << error;
    return file;
  };
  const TNoFrameCase cases[] = {
      {"damaged still", odd("damaged.png", ofDamagedStill), {}, {}},
      {"header claims an impossible size", odd("impossible.avi", ofImpossibleSize), {}, {}},
      {"header of another file", odd("foreign.mkv", ofForeignHeader), {}, {}},
      {"picture bomb", odd("bomb.png", ofPictureBomb), {}, "Cannot allocate temp picture, check pix fmt"},
      {"start past the end", Fixture("av.mkv"), {"-ss", "5"}, {}},
      {"a file size limit of one byte", Fixture("av.mkv"), {"-fs", "1"}, Dir.File("out.avi") + ": File too large"},
  };
  for (const TNoFrameCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QByteArray before = ReadBytes(c.Input);
    ASSERT_FALSE(before.isEmpty());
    const QString output = Dir.File("out.avi");
    TConvertingFFmpeg engine;
    EXPECT_EQ(engine.Convert(QStringList{"-i", c.Input} + c.Options + QStringList{"-vcodec", "mpeg4", output}),
              c.Error.isEmpty() ? "No frame could be decoded from " + c.Input : c.Error);
    EXPECT_FALSE(engine.Finished());
    EXPECT_FALSE(QFile::exists(output));
    EXPECT_EQ(ReadBytes(c.Input), before);
  }
}

// A file that is cut to nothing while it is read ends the run with the
// library's text, not with a short output called finished.
TEST_F(FFmpegConvertTest, AnInputCutWhileItIsReadFailsTheRun) {
  const QString input = MakeLongRawClip(Dir.File("long-raw.avi"));
  const QString output = Dir.File("cut.avi");
  TConvertingFFmpeg engine;
  ASSERT_EQ(engine.Apply({"-i", input, "-vcodec", "mpeg4", output}), "");
  engine.SetReportInterval(0);
  bool cut = false;
  engine.SetOnProgress([&](TCustomFFmpeg*, int, int, int, float, float, int64_t, int64_t, int64_t) {
    if (!cut) std::filesystem::resize_file(input.toStdString(), 0);
    cut = true;
  });
  engine.StartConvert(false);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(engine.FatalException());
  EXPECT_EQ(engine.FatalMessage(), input + ": I/O error");
  EXPECT_FALSE(engine.Finished());
  EXPECT_FALSE(QFile::exists(output));
}

// A file the engine did not create is never removed: a run that fails
// before its output is created leaves a file of that name as it was, and so
// does one that fails after it began to write (it wrote under a temporary
// name, which it removes).
TEST_F(FFmpegConvertTest, OnlyAFileTheRunCreatedIsRemovedWhenItFails) {
  const QString output = Dir.File("existing.mp4");
  WriteFile(output, "the user's own file");
  {
    TConvertingFFmpeg engine;  // 160x120 is no H.263 size: the encoder does not open
    EXPECT_TRUE(engine.Convert({"-i", Fixture("av.mkv"), "-vcodec", "h263", output})
                    .startsWith("Error while opening encoder for output stream #0.0 (Video)"));
    EXPECT_EQ(ReadBytes(output), "the user's own file");
  }
  {
    QString error;
    const QString still = Dir.File("damaged.png");
    ASSERT_TRUE(MakeOddFile(still, ofDamagedStill, error)) << error;
    TConvertingFFmpeg engine;
    EXPECT_EQ(engine.Convert({"-i", still, output}), "No frame could be decoded from " + still);
    EXPECT_EQ(ReadBytes(output), "the user's own file");
    EXPECT_EQ(QDir(Dir.File("")).entryList(QDir::Files | QDir::Hidden), QStringList({"damaged.png", "existing.mp4"}));
  }
}

// A file system of AKilobytes at ADir that only this thread and what it
// starts see: a mount namespace of its own, which ends with the test's
// process. False where the process may not make one (not root).
bool MountSmallDisk(const QString& ADir, int AKilobytes) {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  // Nothing mounted from here on may reach the machine's own namespace.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string options = "size=" + std::to_string(AKilobytes) + "k";
  return ::mount("tmpfs", QFile::encodeName(ADir).constData(), "tmpfs", 0, options.c_str()) == 0;
}

TEST_F(FFmpegConvertTest, AFullDiskFailsWithTheLibrarysTextAndLeavesNoFile) {
  const QString disk = Dir.File("disk");
  ASSERT_TRUE(QDir().mkpath(disk));
  if (!MountSmallDisk(disk, 64)) GTEST_SKIP() << "no small file system can be mounted here";
  struct TUnmount {
    QString Dir;
    ~TUnmount() { ::umount2(QFile::encodeName(Dir).constData(), MNT_DETACH); }
  } unmount{disk};
  const QString output = disk + "/full.avi";
  TConvertingFFmpeg engine;
  const QString failure = engine.Convert({"-i", Fixture("long.mkv"), "-vcodec", "mpeg4", "-b", "1000000", output});
  EXPECT_TRUE(failure.endsWith(": No space left on device")) << failure;
  EXPECT_FALSE(engine.Finished());
  EXPECT_TRUE(QDir(disk).isEmpty()) << QDir(disk).entryList().join(' ');
}

// ---- Threads --------------------------------------------------------------------------

TEST_F(FFmpegConvertTest, TwoEnginesConvertAtOnce) {
  TConvertingFFmpeg first, second;
  ASSERT_EQ(first.Apply({"-i", Fixture("av.mkv"), Dir.File("first.mp4")}), "");
  ASSERT_EQ(second.Apply({"-i", Fixture("av.mkv"), "-vcodec", "mpeg4", "-acodec", "mp2", Dir.File("second.avi")}), "");
  std::atomic<int> ended{0};
  for (TConvertingFFmpeg* engine : {&first, &second}) engine->SetOnTerminate([&](TCustomFFmpeg*) { ++ended; });
  ASSERT_TRUE(first.StartConvert(true));
  ASSERT_TRUE(second.StartConvert(true));
  ASSERT_TRUE(WaitUntil([&] { return ended == 2; }));
  for (TConvertingFFmpeg* engine : {&first, &second}) {
    EXPECT_FALSE(engine->FatalException()) << engine->FatalMessage();
    EXPECT_TRUE(engine->Finished());
  }
  for (const char* name : {"first.mp4", "second.avi"}) {
    const TMediaCheck check = CheckMedia(Dir.File(name));
    ASSERT_TRUE(check.Opened) << name;
    EXPECT_EQ(check.DecodeErrors(), 0) << name;
    EXPECT_EQ(check.Streams.size(), 2u) << name;
  }
}

}  // namespace
