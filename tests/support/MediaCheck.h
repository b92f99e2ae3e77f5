// Reopens a media file the way a player would and decodes every stream to
// its end, for the tests that check what a conversion wrote: streams,
// codecs, sizes, rates, durations, decoding errors, and the loudness of the
// sound over time.
#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

struct TStreamCheck {
  int Type = -1;        // AVMediaType
  std::string Codec;    // the codec's name ("h264", "mp2")
  uint32_t CodecTag = 0;  // the container's FourCC of the stream, little-endian ("XVID"); 0: none
  int Width = 0, Height = 0;
  double FrameRate = 0;  // the stream's average frame rate
  int SampleRate = 0, Channels = 0;
  int64_t BitRate = 0;   // as the stream's headers give it (bit/s); 0: they give none
  std::string Language;  // the "language" tag
  int Id = 0;            // the stream's id (an MPEG-TS PID)
  int Packets = 0;       // read from the file
  int64_t LargestPacket = 0;  // bytes
  bool FirstPacketKey = false;
  int Frames = 0;        // decoded pictures, audio frames or subtitles
  int64_t Samples = 0;   // decoded audio samples per channel
  int DecodeErrors = 0;  // packets or frames the decoder refused
  double Start = 0, End = 0;  // seconds: the first time and the end of the last frame decoded
  // Audio: the peak of each decoded frame (0..1 of full scale) with its time in seconds.
  std::vector<std::pair<double, double>> Peaks;
  std::string PixelFormat;  // video: the stream's pixel format ("yuv420p")
  double DisplayAspect = 0;  // video: width x sample aspect / height
  double Rotation = 0;       // video: how far the display matrix turns the picture, degrees clockwise (0: none)
  bool Mirrored = false;     // video: the display matrix mirrors the picture (its determinant is negative)
  int64_t ZeroCrossings = 0;  // audio: sign changes of the first channel (beyond a thousandth of full scale)
  // Video: each decoded picture's time in seconds and the mean of its first
  // plane (0..1; the brightness for YUV), in the order the decoder gives them.
  std::vector<std::pair<double, double>> Pictures;
  // Audio: the time in seconds of the first sample at or above a tenth of full scale; -1: none.
  double Onset = -1;
  // Audio: the same sample's time counted by the samples: the first frame's
  // time and the samples decoded before it, whatever the times of the frames
  // between say; -1: none.
  double SampleOnset = -1;
  // Audio: the samples (per channel) at or above a tenth of full scale in any
  // channel; for a sine tone at half scale 87 % of its samples.
  int64_t LoudSamples = 0;
  double Duration() const { return End - Start; }
  // Audio: the frequency of a steady tone, from its zero crossings.
  double ToneHz() const;
  // The largest peak of the frames that start in [AFrom, ATo).
  double PeakBetween(double AFrom, double ATo) const;
  // Audio: the time of the first frame from AFrom on whose peak reaches a
  // tenth of full scale; -1: none.
  double LoudFrom(double AFrom) const;
  // Audio: the mean length of a decoded frame, seconds.
  double FrameLength() const;
};

struct TMediaCheck {
  bool Opened = false;
  QString Error;          // why it could not be opened
  std::string Format;     // the demuxer's name
  int64_t FileSize = -1;
  double Duration = 0;    // the container's, seconds
  std::string Title;      // the "title" tag
  std::vector<TStreamCheck> Streams;
  // The streams of that type, in file order.
  std::vector<const TStreamCheck*> OfType(int AType) const;
  int DecodeErrors() const;
  int64_t LargestPacket() const;  // of any stream, bytes
};

// The libraries must be loaded (LoadMediaLibraries).
TMediaCheck CheckMedia(const QString& AFileName);

// Expects (with the test framework) that AOutput, converted from AInput,
// keeps the input's material: its first picture stream as many pictures as
// the input's pictures last at the output's rate, within one, lasting as
// long within a picture; its first sound stream as many seconds of samples
// as the input's, within the codecs' frames at either end, lasting as long
// within a tenth of a second.
void ExpectMaterialKept(const TMediaCheck& AInput, const TMediaCheck& AOutput);

// Expects that AOutput, converted from AInput whose pictures have a hole
// (an edit list that cuts a part out), keeps the pictures at the input's
// times, each counted from its stream's first picture: the first picture
// after the hole (in the output the first whose brightness is not the
// first picture's: a fixed rate fills the hole with the picture before it)
// within a frame of the input's, and the last within a frame of the input's.
void ExpectPicturesKeepTheirTimesAfterACut(const TMediaCheck& AInput, const TMediaCheck& AOutput);

// Expects that AOutput, converted from AInput whose sound has a hole from
// AFrom to ATo seconds, keeps it: no loud frame inside it, the tone right
// before it, the sound after it within a frame of where the input's comes,
// the sound ending where the input's does, and the pictures (where there
// are any) lasting as long as the input's. The output's sound times are
// taken against the input's from where each one's tone begins (Onset).
void ExpectSoundHoleKept(const TMediaCheck& AInput, const TMediaCheck& AOutput, double AFrom, double ATo);

// The first decoded picture of the first video stream as a 24-bit image; null when there is none.
QImage FirstPicture(const QString& AFileName);
