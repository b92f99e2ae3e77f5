// The audio settings that the parameter rows share: encoder, channels, sample
// rate and bit rate. A row names its setting by id; the table is a header of
// its own so that the rows are built from it at compile time.
#pragma once

#include "CatalogueTypes.h"

#include <array>

// Encoder, channel count, sample rate (Hz), bit rate (bit/s). An empty encoder
// leaves the choice to the muxer's default. Encoder names are kept as the rows
// have always named them; the engine's encoder lookup resolves "libfaac", which
// today's libraries lack, to their own AAC encoder.
struct TAudioSetting {
  std::string_view Id;
  std::string_view AudioCodec;
  std::string_view AudioChannels;
  std::string_view AudioSampleRate;
  int AudioBitrate;
};

inline constexpr std::array<TAudioSetting, 28> AudioSettings = {{
    {"A1", "libmp3lame", "2", "44100", 128000},
    {"A2", "libfaac", "2", "44100", 128000},
    {"A3", "", "2", "44100", 128000},
    {"A4", "wmav2", "2", "44100", 128000},
    {"A5", "libfaac", "1", "8000", 12000},
    {"A6", "libmp3lame", "2", "48000", 128000},
    {"A7", "wmav2", "2", "48000", 128000},
    {"A8", "", "2", "48000", 128000},
    {"A9", "libfaac", "2", "48000", 128000},
    {"A10", "libvorbis", "2", "48000", 128000},
    {"A11", "ac3", "2", "48000", 128000},
    {"A12", "flac", "2", "48000", 128000},
    {"A13", "libopencore_amrnb", "1", "8000", 7400},
    {"A14", "libmp3lame", "2", "48000", 256000},
    {"A15", "libfaac", "2", "48000", 192000},
    {"A16", "libopencore_amrnb", "1", "8000", 10200},
    {"A17", "libfaac", "2", "16000", 48000},
    {"A18", "libfaac", "2", "32000", 48000},
    {"A19", "libfaac", "2", "16000", 32000},
    {"A20", "libfaac", "2", "44100", 64000},
    {"A21", "libfaac", "2", "32000", 32000},
    {"A22", "ac3", "2", "48000", 192000},
    {"A23", "libmp3lame", "2", "48000", 192000},
    {"A24", "libmp3lame", "2", "22050", 128000},
    {"A25", "libfaac", "2", "32000", 128000},
    {"A26", "libfaac", "2", "48000", 160000},
    {"A27", "libfaac", "2", "24000", 128000},
    // A9 with MPEG-1 Layer II: the MPEG program streams (.mpg, .vob) cannot carry
    // AAC, so their rows that would take A9 take this one.
    {"A9-mp2", "mp2", "2", "48000", 128000},
}};

// Every entry is filled in (a short initializer list would leave empty ones).
static_assert([] {
  for (const TAudioSetting& setting : AudioSettings)
    if (setting.Id.empty()) return false;
  return true;
}());

// The setting of that id, or nullptr.
constexpr const TAudioSetting* FindAudioSetting(std::string_view AId) {
  for (const TAudioSetting& setting : AudioSettings)
    if (setting.Id == AId) return &setting;
  return nullptr;
}
