// Presets and output targets: the built-in encoder presets (data), preset
// files, the translation of the old x264 keys into today's libx264 options,
// and the vcd, svcd, dvd and dv targets.
#include "FFmpegPrivate.h"
#include "TaskOptions.h"

#include "runtime/MyUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

using namespace ffmpeg_private;

namespace {

// Name is matched against the preset a user asks for; Value is the text OptPreset applies line by
// line.
struct TOptionsPreset {
  const char* Name;
  const char* Value;  // key=value lines, separated by one line feed
};

// The built-in presets, for the x264 encoder, in their 2010 keys.
const TOptionsPreset BuiltinPresets[] = {
    {"libx264-baseline",
     "coder=0\nbf=0\nflags2=-wpred-dct8x8\nwpredp=0"},
    {"libx264-default",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partb8x8\nme_method=hex\n"
     "subq=7\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=3\ndirectpred=1\ntrellis=1\n"
     "flags2=+mixed_refs+wpred+dct8x8+fastpskip\nwpredp=2"},
    {"libx264-fast",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partb8x8\nme_method=hex\n"
     "subq=6\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=2\ndirectpred=1\ntrellis=1\n"
     "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\nwpredp=2"},
    {"libx264-fast_firstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=-parti8x8-parti4x4-partp8x8-partb8x8\nme_method=dia\n"
     "subq=2\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=1\ndirectpred=1\ntrellis=0\n"
     "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip\nwpredp=2"},
    {"libx264-faster",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partb8x8\nme_method=hex\n"
     "subq=4\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=2\ndirectpred=1\ntrellis=1\n"
     "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip\nwpredp=1"},
    {"libx264-faster_firstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=-parti8x8-parti4x4-partp8x8-partb8x8\nme_method=dia\n"
     "subq=2\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=1\ndirectpred=1\ntrellis=0\n"
     "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip\nwpredp=1"},
    {"libx264-fastfirstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=-parti8x8-parti4x4-partp8x8-partp4x4-partb8x8\n"
     "me_method=dia\nsubq=2\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\n"
     "b_strategy=1\nqcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=1\ndirectpred=3\ntrellis=0\n"
     "flags2=-bpyramid-wpred-mixed_refs-dct8x8+fastpskip\nwpredp=2"},
    {"libx264-hq",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partb8x8\nme_method=umh\n"
     "subq=8\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=2\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=4\ndirectpred=3\ntrellis=1\n"
     "flags2=+wpred+mixed_refs+dct8x8+fastpskip\nwpredp=2"},
    {"libx264-ipod320",
     "coder=0\nbf=0\nflags2=-wpred-dct8x8\nlevel=13\nmaxrate=768000\nbufsize=3000000\nwpredp=0"},
    {"libx264-ipod640",
     "coder=0\nbf=0\nrefs=1\nflags2=-wpred-dct8x8\nlevel=30\nmaxrate=10000000\nbufsize=10000000\nwpredp=0"},
    {"libx264-lossless_fast",
     "coder=0\nflags=+loop\ncmp=+chroma\npartitions=-parti8x8+parti4x4+partp8x8-partp4x4-partb8x8\n"
     "me_method=hex\nsubq=3\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\n"
     "b_strategy=1\nqcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\ndirectpred=1\nflags2=+fastpskip\ncqp=0\nwpredp=0"},
    {"libx264-lossless_max",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8\n"
     "me_method=esa\nsubq=8\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\n"
     "b_strategy=1\nqcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nrefs=16\ndirectpred=1\n"
     "flags2=+mixed_refs+dct8x8+fastpskip\ncqp=0\nwpredp=2"},
    {"libx264-lossless_medium",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=-parti8x8+parti4x4+partp8x8+partp4x4-partb8x8\n"
     "me_method=hex\nsubq=5\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\n"
     "b_strategy=1\nqcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\ndirectpred=1\nflags2=+fastpskip\ncqp=0\nwpredp=2"},
    {"libx264-lossless_slow",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8\n"
     "me_method=umh\nsubq=6\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\n"
     "b_strategy=1\nqcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nrefs=2\ndirectpred=1\nflags2=+dct8x8+fastpskip\n"
     "cqp=0\nwpredp=2"},
    {"libx264-lossless_slower",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8\n"
     "me_method=umh\nsubq=8\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\n"
     "b_strategy=1\nqcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nrefs=4\ndirectpred=1\n"
     "flags2=+mixed_refs+dct8x8+fastpskip\ncqp=0\nwpredp=2"},
    {"libx264-lossless_ultrafast",
     "coder=0\nflags=+loop\ncmp=+chroma\npartitions=-parti8x8-parti4x4-partp8x8-partp4x4-partb8x8\n"
     "me_method=dia\nsubq=0\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\n"
     "b_strategy=1\nqcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\ndirectpred=1\nflags2=+fastpskip\ncqp=0"},
    {"libx264-main",
     "flags2=-dct8x8"},
    {"libx264-max",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\n"
     "me_method=tesa\nsubq=10\nme_range=24\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\n"
     "b_strategy=2\nqcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=16\ndirectpred=3\ntrellis=2\n"
     "flags2=+wpred+mixed_refs+dct8x8-fastpskip\nwpredp=2"},
    {"libx264-medium",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partb8x8\nme_method=hex\n"
     "subq=7\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=3\ndirectpred=1\ntrellis=1\n"
     "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\nwpredp=2"},
    {"libx264-medium_firstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=-parti8x8-parti4x4-partp8x8-partb8x8\nme_method=dia\n"
     "subq=2\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=1\ndirectpred=1\ntrellis=0\n"
     "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip\nwpredp=2"},
    {"libx264-normal",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partb8x8\nme_method=hex\n"
     "subq=6\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=2\ndirectpred=3\ntrellis=0\n"
     "flags2=+wpred+dct8x8+fastpskip\nwpredp=2"},
    {"libx264-placebo",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\n"
     "me_method=tesa\nsubq=10\nme_range=24\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\n"
     "b_strategy=2\nqcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=16\nrefs=16\ndirectpred=3\ntrellis=2\n"
     "flags2=+bpyramid+mixed_refs+wpred+dct8x8-fastpskip\nwpredp=2"},
    {"libx264-placebo_firstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\n"
     "me_method=tesa\nsubq=10\nme_range=24\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\n"
     "b_strategy=2\nqcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=16\nrefs=16\ndirectpred=3\ntrellis=2\n"
     "flags2=+bpyramid+mixed_refs+wpred+dct8x8-fastpskip\nwpredp=2"},
    {"libx264-slow",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partb8x8\nme_method=umh\n"
     "subq=8\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=2\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=5\ndirectpred=3\ntrellis=1\n"
     "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\nwpredp=2"},
    {"libx264-slow_firstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=-parti8x8-parti4x4-partp8x8-partb8x8\nme_method=dia\n"
     "subq=2\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=2\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=1\ndirectpred=3\ntrellis=0\n"
     "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip\nwpredp=2"},
    {"libx264-slower",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\n"
     "me_method=umh\nsubq=9\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\n"
     "b_strategy=2\nqcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=8\ndirectpred=3\ntrellis=2\n"
     "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\nwpredp=2"},
    {"libx264-slower_firstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=-parti8x8-parti4x4-partp8x8-partb8x8\nme_method=dia\n"
     "subq=2\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=2\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=1\ndirectpred=3\ntrellis=0\n"
     "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip\nwpredp=2"},
    {"libx264-slowfirstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partb8x8\nme_method=hex\n"
     "subq=6\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=2\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=1\ndirectpred=3\ntrellis=0\n"
     "flags2=+wpred+dct8x8+fastpskip\nwpredp=2"},
    {"libx264-superfast",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4-partp8x8-partb8x8\nme_method=dia\n"
     "subq=1\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=1\ndirectpred=1\ntrellis=0\n"
     "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip-mbtree\nwpredp=0"},
    {"libx264-superfast_firstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=-parti8x8-parti4x4-partp8x8-partb8x8\nme_method=dia\n"
     "subq=1\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=1\ndirectpred=1\ntrellis=0\n"
     "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip-mbtree\nwpredp=0"},
    {"libx264-ultrafast",
     "coder=0\nflags=-loop\ncmp=+chroma\npartitions=-parti8x8-parti4x4-partp8x8-partb8x8\nme_method=dia\n"
     "subq=0\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=0\ni_qfactor=0.71\nb_strategy=0\nqcomp=0.6\n"
     "qmin=10\nqmax=51\nqdiff=4\nbf=0\nrefs=1\ndirectpred=1\ntrellis=0\n"
     "flags2=-bpyramid-mixed_refs-wpred-dct8x8+fastpskip-mbtree\nwpredp=0"},
    {"libx264-ultrafast_firstpass",
     "coder=0\nflags=-loop\ncmp=+chroma\npartitions=-parti8x8-parti4x4-partp8x8-partb8x8\nme_method=dia\n"
     "subq=0\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=0\ni_qfactor=0.71\nb_strategy=0\nqcomp=0.6\n"
     "qmin=10\nqmax=51\nqdiff=4\nbf=0\nrefs=1\ndirectpred=1\ntrellis=0\n"
     "flags2=-bpyramid-mixed_refs-wpred-dct8x8+fastpskip-mbtree\nwpredp=0"},
    {"libx264-veryfast",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partb8x8\nme_method=hex\n"
     "subq=2\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=1\ndirectpred=1\ntrellis=0\n"
     "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip-mbtree\nwpredp=0"},
    {"libx264-veryfast_firstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=-parti8x8-parti4x4-partp8x8-partb8x8\nme_method=dia\n"
     "subq=2\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=1\ndirectpred=1\ntrellis=0\n"
     "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip-mbtree\nwpredp=0"},
    {"libx264-veryslow",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\n"
     "me_method=umh\nsubq=10\nme_range=24\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\n"
     "b_strategy=2\nqcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=8\nrefs=16\ndirectpred=3\ntrellis=2\n"
     "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\nwpredp=2"},
    {"libx264-veryslow_firstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=-parti8x8-parti4x4-partp8x8-partb8x8\nme_method=dia\n"
     "subq=2\nme_range=24\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=2\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=8\nrefs=1\ndirectpred=3\ntrellis=0\n"
     "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip\nwpredp=2"},
};
// FindBuiltinPreset scans these in order and takes the first match, so the names must stay
// distinct (ignoring ASCII case).
static_assert(std::size(BuiltinPresets) == 36);

// The frame rate of each target norm: PAL, NTSC, FILM, none.
const char* const TargetFrameRates[] = {"25", "30000/1001", "24000/1001", ""};

}  // namespace

// ---- The targets (data) -----------------------------------------------------------

struct TTargetOption {
  // Rows with a null Name fill the unused slots of the fixed Options[7]; dv and dv50 have only
  // such rows.
  const char* Name;  // null: no option
  const char* Value;
};

// tcAsGiven leaves the channel count alone, tcStereo always sets 2, and tcMonoToStereo sets 2 only
// when the count is 1.
enum TTargetChannels { tcAsGiven, tcStereo, tcMonoToStereo };

// What a target stands for. ApplyTarget sets the codecs, the format, the
// size (and pixel format) of the norm, its frame rate, a GOP of 15 pictures
// for PAL and 18 for NTSC where NormGop, the generic options in table order,
// the sound, the muxer's preload, and the aspect ratio when none was given.
struct TTargetSettings {
  // Matched exactly and case-sensitively against the type in SetTarget and TargetStandard.
  const char* Type;
  const char* VideoCodec;  // null: the target names none
  const char* AudioCodec;
  const char* Format;
  // Passed as text to OptFrameSize; NtscSize is used for every norm other than PAL.
  const char* PalSize;
  const char* NtscSize;
  const char* PalPixFmt;  // null: the target sets none
  const char* NtscPixFmt;
  // With true, the GOP ("g") is set to 15 under PAL and 18 otherwise; the dv targets leave it.
  bool NormGop;
  // Passed in order to OptDefault after the codecs, size and rate. TargetOptionValue also reads
  // "b" and "ab" from here.
  TTargetOption Options[7];
  // Always assigned to the engine's sample rate by ApplyTarget.
  int SampleRate;
  TTargetChannels Channels;
  float Preload;       // seconds; 0: not set
  const char* Aspect;  // null: none assumed
};

namespace {

// "dv" and "dv50" share the "dv" format and differ only in pixel formats. Because the match on
// Type is exact, "dv" never finds "dv50".
const TTargetSettings Targets[] = {
    // The VCD standard asks for a preload of 0.44 seconds.
    {"vcd", "mpeg1video", "mp2", "vcd", "352x288", "352x240", nullptr, nullptr, true,
     {{"b", "1150000"}, {"maxrate", "1150000"}, {"minrate", "1150000"}, {"bufsize", "327680"}, {"ab", "224000"},
      {"packetsize", "2324"}, {"muxrate", "1411200"}},
     44100, tcStereo, 0.44f, "4:3"},
    {"svcd", "mpeg2video", "mp2", "svcd", "480x576", "480x480", nullptr, nullptr, true,
     {{"b", "2040000"}, {"maxrate", "2516000"}, {"minrate", "0"}, {"bufsize", "1835008"}, {"flags", "+scan_offset"},
      {"ab", "224000"}, {"packetsize", "2324"}},
     44100, tcMonoToStereo, 0, "4:3"},
    {"dvd", "mpeg2video", "ac3", "dvd", "720x576", "720x480", nullptr, nullptr, true,
     {{"b", "6000000"}, {"maxrate", "9000000"}, {"minrate", "0"}, {"bufsize", "1835008"}, {"ab", "448000"},
      {"packetsize", "2048"}, {"muxrate", "10080000"}},
     48000, tcMonoToStereo, 0, "16:9"},
    {"dv", nullptr, nullptr, "dv", "720x576", "720x480", "yuv420p", "yuv411p", false, {}, 48000, tcStereo, 0, nullptr},
    {"dv50", nullptr, nullptr, "dv", "720x576", "720x480", "yuv422p", "yuv422p", false, {}, 48000, tcStereo, 0,
     nullptr},
};

// The value of a target's generic option as a number; 0 when it sets none.
int TargetOptionValue(const TTargetSettings& ATarget, const char* AName) {
  // Takes the first row with the name and converts it with atoi. Example: vcd gives 1150000 for
  // "b" and 224000 for "ab"; dv gives 0 for both.
  for (const TTargetOption& option : ATarget.Options)
    if (option.Name && std::strcmp(option.Name, AName) == 0) return std::atoi(option.Value);
  return 0;
}

// x264 keys of 2010 with the same meaning under another name today.
const struct {
  // Example: the preset line "me_method=hex" becomes the option "motion-est=hex", with the value
  // unchanged.
  const char* Old;
  const char* New;
} X264RenamedKeys[] = {{"me_method", "motion-est"}, {"directpred", "direct-pred"}, {"cqp", "qp"}};

// Bits of "flags2" that became libx264's own options.
const struct {
  // On and Off are the values given for "+bit" and "-bit". Example: "+bpyramid" gives
  // b-pyramid=normal, "-bpyramid" gives b-pyramid=none.
  const char* Bit;
  const char* Option;
  const char* On;
  const char* Off;
} X264FlagOptions[] = {
    {"mixed_refs", "mixed-refs", "1", "0"}, {"wpred", "weightb", "1", "0"},
    {"dct8x8", "8x8dct", "1", "0"},         {"fastpskip", "fast-pskip", "1", "0"},
    {"bpyramid", "b-pyramid", "normal", "none"}, {"mbtree", "mbtree", "1", "0"},
};

// A preset file's text; raises when it cannot be read.
QString ReadPresetFile(const QString& AFileName) {
  // A missing path and a directory both give "not found". Only a real file goes on to open, so the
  // later messages are about access or I/O.
  if (!QFileInfo(AFileName).isFile())
    throw FFmpegException(Format("Preset \"%s\" not found", ToBytes(AFileName).constData()));
  QFile file(AFileName);
  if (!file.open(QIODevice::ReadOnly))
    throw FFmpegException(Format("Cannot open file \"%s\". %s", ToBytes(AFileName).constData(),
                                 ToBytes(file.errorString()).constData()));
  const QByteArray bytes = file.readAll();
  // readAll alone cannot tell an empty file from a failed read, so the device's error is checked
  // after it.
  if (file.error() != QFileDevice::NoError)
    throw FFmpegException(Format("Cannot read file \"%s\". %s", ToBytes(AFileName).constData(),
                                 ToBytes(file.errorString()).constData()));
  return FromBytes(bytes);
}

// "+a-b+c" as (sign, name) pairs; a first name without a sign counts as "+".
std::vector<std::pair<bool, QString>> FlagTokens(const QString& AValue) {
  // Static, so it is compiled once. A name may not contain '+' or '-'. Example: "+a-b+c" gives
  // (true,a), (false,b), (true,c); "a-b" gives (true,a), (false,b); "" and "+-" give nothing.
  static const QRegularExpression tokens(QStringLiteral("([+-]?)([^+-]+)"));
  std::vector<std::pair<bool, QString>> result;
  for (const QRegularExpressionMatch& token : tokens.globalMatch(AValue))
    result.emplace_back(token.captured(1) != QLatin1String("-"), token.captured(2));
  return result;
}

// Equal when only the case of ASCII letters differs.
bool SameTextAscii(const QString& A, const QString& B) {
  // Different lengths can never match. Only A–Z are folded, so "LibX264-Fast" equals
  // "libx264-fast", while non-ASCII letters must match exactly.
  if (A.size() != B.size()) return false;
  for (qsizetype i = 0; i < A.size(); ++i) {
    char16_t a = A[i].unicode(), b = B[i].unicode();
    if (a >= 'A' && a <= 'Z') a += 'a' - 'A';
    if (b >= 'A' && b <= 'Z') b += 'a' - 'A';
    if (a != b) return false;
  }
  return true;
}

}  // namespace

// Returns an empty string when no name matches, and callers take that as "not built in". The text
// comes back exactly as stored, with '\n' separators.
QString FindBuiltinPreset(const QString& AName) {
  for (const TOptionsPreset& preset : BuiltinPresets)
    if (SameTextAscii(AName, QLatin1String(preset.Name))) return QString::fromLatin1(preset.Value);
  return {};
}

std::vector<QString> BuiltinPresetNames() {
  std::vector<QString> names;
  for (const TOptionsPreset& preset : BuiltinPresets) names.push_back(QString::fromLatin1(preset.Name));
  return names;
}

// ---- Presets -------------------------------------------------------------------

void TCustomFFmpeg::OptPreset(const QString& AName, const QString& AValue) {
  // An empty name or an empty value does nothing at all: no lookup, no file read, no error.
  if (AName.isEmpty() || AValue.isEmpty()) return;
  // Starts as the value and may become the codec-prefixed name, which then appears in
  // ApplyPresetLine's error messages.
  QString lookupName = AValue;
  QString text = BuiltinPresetFor(AName, AValue, lookupName);
  // With no built-in match, AValue is taken as a file path; a missing or unreadable file raises.
  if (text.isEmpty()) text = ReadPresetFile(AValue);
  text = TrimControls(text);
  // "\r\n" is replaced before a lone '\r', so a Windows line end gives one line break, not two.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace('\r', '\n');

  // x264's keys of 2010 become today's libx264 options; the presets then
  // mean what they meant.
  const bool x264 = Fvideo_codec_name == "libx264";
  // x264 is decided once, from the codec chosen before this call; a vcodec line inside the preset
  // does not change how later lines are translated. The defaults are set only for keys the preset
  // lacks, so they never override its own lines.
  if (x264) ApplyX264Defaults(text);
  while (!text.isEmpty()) {
    QString line;
    // The loop ends only when SplitHead has emptied text, taking one line per pass.
    SplitHead(text, QStringLiteral("\n"), true, line);
    line = TrimControls(line);
    // Blank lines, including lines made only of controls, are skipped rather than refused.
    if (!line.isEmpty()) ApplyPresetLine(lookupName, line, x264);
  }
}

// The built-in preset AValue names for AName ("vpre", "apre", "spre"; none
// for "fpre"): by that name, else prefixed by the codec chosen for the kind
// ("libx264-fast"), which then is ALookupName.
QString TCustomFFmpeg::BuiltinPresetFor(const QString& AName, const QString& AValue, QString& ALookupName) const {
  // Any name starting with 'f', such as "fpre", skips the built-ins, so its value is always read
  // as a file.
  if (AName.startsWith('f')) return {};
  // The plain name comes first. Example: "-vpre libx264-fast" finds the preset without looking at
  // the codec.
  const QString text = FindBuiltinPreset(AValue);
  if (!text.isEmpty()) return text;
  // "vpre" uses the video codec and "apre" the audio codec, each only when set. Every other case,
  // including "vpre" with no video codec, falls to the subtitle codec. Example: vcodec libx264
  // with "-vpre fast" looks up "libx264-fast".
  const std::string& codec = AName.startsWith('v') && !Fvideo_codec_name.empty()   ? Fvideo_codec_name
                             : AName.startsWith('a') && !Faudio_codec_name.empty() ? Faudio_codec_name
                                                                                   : Fsubtitle_codec_name;
  // With no codec at all, ALookupName stays AValue, and the second lookup repeats the first and
  // returns empty.
  if (!codec.empty()) ALookupName = QString::fromStdString(codec) + '-' + AValue;
  return FindBuiltinPreset(ALookupName);
}

// One "key=value" line of a preset; raises when it is not one or its option fails.
void TCustomFFmpeg::ApplyPresetLine(const QString& ALookupName, const QString& ALine, bool AX264) {
  // Only the first '=' splits the line, so the value may contain more. Example: "x264-params=a=1"
  // gives key "x264-params" and value "a=1".
  const qsizetype equals = ALine.indexOf('=');
  const QString key = equals < 0 ? ALine : ALine.left(equals);
  const QString value = equals < 0 ? QString() : ALine.mid(equals + 1);
  // A line without '=', or with an empty key or value, raises, naming the preset by its lookup
  // name.
  if (equals < 0 || key.isEmpty() || value.isEmpty())
    throw FFmpegException(Format("%s: Invalid syntax: \"%s\"", ToBytes(ALookupName).constData(),
                                 ToBytes(ALine).constData()));
  // The three codec keys ignore ASCII case. Every other key is passed on with its case as written.
  if (SameTextAscii(key, QStringLiteral("acodec"))) {
    OptAudioCodec(value);
  } else if (SameTextAscii(key, QStringLiteral("vcodec"))) {
    OptVideoCodec(value);
  } else if (SameTextAscii(key, QStringLiteral("scodec"))) {
    OptSubtitleCodec(value);
  } else if (!(AX264 ? ApplyX264Option(ToBytes(key), ToBytes(value)) : OptDefault(ToBytes(key), ToBytes(value)))) {
    throw FFmpegException(Format("%s: Invalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"",
                                 ToBytes(ALookupName).constData(), ToBytes(ALine).constData(),
                                 ToBytes(key).constData(), ToBytes(value).constData()));
  }
}

// In 2010 an x264 preset left B-frames, reference frames and the B-pyramid
// at the library's defaults of that time: no B-frames, one reference, no pyramid.
void TCustomFFmpeg::ApplyX264Defaults(const QString& AText) {
  // Keys are compared exactly, with no case folding, unlike the codec keys in ApplyPresetLine.
  bool bframes = false, refs = false, pyramid = false;
  for (const QString& line : AText.split('\n')) {
    const QString trimmed = TrimControls(line);
    const QString key = trimmed.section('=', 0, 0);
    bframes = bframes || key == QLatin1String("bf");
    refs = refs || key == QLatin1String("refs");
    // Either sign counts: "-bpyramid" also means the preset decides the pyramid, so no default is
    // added.
    if (key == QLatin1String("flags2"))
      for (const auto& [on, name] : FlagTokens(trimmed.section('=', 1)))
        pyramid = pyramid || name == QLatin1String("bpyramid");
  }
  // Example: libx264-main has only "flags2=-dct8x8", so bf=0, refs=1 and b-pyramid=none are all
  // set. libx264-baseline has bf but no refs, so it gets refs=1 and b-pyramid=none.
  if (!bframes) OptDefault("bf", "0");
  if (!refs) OptDefault("refs", "1");
  if (!pyramid) OptDefault("b-pyramid", "none");
}

bool TCustomFFmpeg::ApplyX264Option(const QByteArray& AKey, const QByteArray& AValue) {
  // A renamed key returns as soon as it is found; its value is passed on untouched.
  for (const auto& r : X264RenamedKeys)
    if (AKey == r.Old) return OptDefault(r.New, AValue);
  if (AKey == "partitions") {
    // "+parti8x8+partp8x8-partb8x8" -> "i8x8,p8x8"
    QStringList parts;
    // Only '+' tokens are kept, and a leading "part" is cut off; names without "part" are kept
    // whole.
    for (const auto& [on, name] : FlagTokens(FromBytes(AValue)))
      if (on) parts << (name.startsWith(QLatin1String("part")) ? name.mid(4) : name);
    // When no token is on, the value is "none". Example: ultrafast's
    // "-parti8x8-parti4x4-partp8x8-partb8x8" gives partitions=none.
    return OptDefault("partitions", parts.isEmpty() ? QByteArray("none") : ToBytes(parts.join(',')));
  }
  // Every other key falls to OptDefault below, under its own name.
  if (AKey == "flags2" || AKey == "flags") return ApplyX264Flags(AKey, FromBytes(AValue));
  // coder, sc_threshold, b_strategy and wpredp are libx264's own options of
  // the same name; the rest (cmp, subq, g, qmin, bf, refs ...) are generic.
  return OptDefault(AKey, AValue);
}

// "flags" and "flags2": the bits that became libx264's own options go there,
// the rest stay generic flags.
bool TCustomFFmpeg::ApplyX264Flags(const QByteArray& AKey, const QString& AValue) {
  // "OptDefault(...) && ok" puts the call first, so every bit is still applied after an earlier
  // failure, and ok ends false if any one failed.
  bool ok = true;
  QByteArray rest;
  for (const auto& [on, name] : FlagTokens(AValue)) {
    // Only "loop" in "flags" is handled here; "+loop" sets nothing, since the filter is already
    // on.
    if (AKey == "flags" && name == QLatin1String("loop")) {
      // The deblocking filter: on by default, off through x264's own parameters.
      if (!on) {
        // Appends to any x264-params already set, after a ':'. Example: "keyint=60" becomes
        // "keyint=60:no-deblock=1"; with none set, the value is just "no-deblock=1".
        const std::string params = FOptions.PrivateCodecOption(AVMEDIA_TYPE_VIDEO, "x264-params");
        ok = OptDefault("x264-params", QByteArray::fromStdString(params.empty() ? "" : params + ":") +
                                           "no-deblock=1") && ok;
      }
      continue;
    }
    // The predicate holds only under "flags2", so under "flags" every bit other than loop goes to
    // rest.
    const auto* bit = std::find_if(std::begin(X264FlagOptions), std::end(X264FlagOptions),
                                   [&](const auto& b) { return AKey == "flags2" && name == QLatin1String(b.Bit); });
    if (bit != std::end(X264FlagOptions))
      ok = OptDefault(bit->Option, on ? bit->On : bit->Off) && ok;
    else
      rest += (on ? "+" : "-") + ToBytes(name);
  }
  // Nothing generic is set when every bit was moved; "flags=+loop" alone, for one, sets no option
  // at all.
  if (!rest.isEmpty()) ok = OptDefault(AKey, rest) && ok;
  return ok;
}

// ---- Targets -----------------------------------------------------------------

std::optional<TTargetStandard> TargetStandard(TOptionTargetType AType, TOptionNormType ANorm) {
  // AType indexes this array directly, so the enum's order must match it; entry 0 is never read.
  static const char* const types[] = {nullptr, "vcd", "svcd", "dvd"};
  // Only vcd, svcd and dvd under PAL or NTSC give a result; FILM and the dv targets give nullopt.
  if (AType <= ttIgnore || AType > ttDVD || (ANorm != ntPAL && ANorm != ntNTSC)) return std::nullopt;
  // Each of the three names is in Targets, so target is never the end here.
  const auto target = std::find_if(std::begin(Targets), std::end(Targets), [&](const TTargetSettings& ATarget) {
    return std::strcmp(ATarget.Type, types[AType]) == 0;
  });
  const bool pal = ANorm == ntPAL;
  // Example: dvd under PAL gives "720x576", "25", 6000000, 448000 and 48000; under NTSC it gives
  // "720x480" and "30000/1001".
  return TTargetStandard{.FrameSize = QString::fromLatin1(pal ? target->PalSize : target->NtscSize),
                         .FrameRate = QString::fromLatin1(TargetFrameRates[pal ? 0 : 1]),
                         .VideoBitrate = TargetOptionValue(*target, "b"),
                         .AudioBitrate = TargetOptionValue(*target, "ab"),
                         .SampleRate = target->SampleRate};
}

void TCustomFFmpeg::OptTarget(const QByteArray& AValue) {
  const QString value = TrimControls(FromBytes(AValue));
  QString norm = QStringLiteral("auto");
  QString type = value;
  // Example: "pal-dvd" gives norm "pal" and type "dvd"; plain "dvd" keeps norm "auto" and the
  // whole text as the type.
  for (const char* prefix : {"pal-", "ntsc-", "film-"}) {
    if (value.startsWith(QLatin1String(prefix))) {
      norm = QString::fromLatin1(prefix).chopped(1);
      type = value.mid(qsizetype(std::strlen(prefix)));
      break;
    }
  }
  // Here an undecided norm falls back to NTSC.
  SetTarget(type, norm, QStringLiteral("ntsc"));
}

void TCustomFFmpeg::SetTarget(const QString& AType, const QString& ANorm, const QString& ADefaultNorm) {
  // The norm is resolved before the type is looked up. An "auto" norm with an invalid frame rate
  // therefore raises about the rate even when the type is also unknown.
  const TTargetNorm norm = TargetNorm(ANorm, ADefaultNorm);
  // Exact and case-sensitive: "DVD" is an unknown target type.
  const auto target = std::find_if(std::begin(Targets), std::end(Targets),
                                   [&](const TTargetSettings& ATarget) { return AType == QLatin1String(ATarget.Type); });
  if (target == std::end(Targets)) throw FFmpegException(QStringLiteral("Unknown target type"));
  ApplyTarget(*target, norm);
}

// The norm asked for; "auto": the one of the frame rate set, else of the
// first video stream of the inputs whose real frame rate tells, else ADefaultNorm.
TCustomFFmpeg::TTargetNorm TCustomFFmpeg::TargetNorm(const QString& ANorm, const QString& ADefaultNorm) {
  // The three names are matched exactly in lower case; any other text, not only "auto", is
  // detected.
  if (ANorm == QLatin1String("pal")) return tnPAL;
  if (ANorm == QLatin1String("ntsc")) return tnNTSC;
  if (ANorm == QLatin1String("film")) return tnFILM;
  const auto normOfRate = [](AVRational ARate) {
    if (ARate.den == 0) return tnUnknown;
    // The rate times 1000, rounded. Example: 30000/1001 gives 29970 (NTSC), 24000/1001 gives 23976
    // (also NTSC), 25/1 gives 25000 (PAL), and 24/1 gives 24000 (unknown).
    const long rate = std::lround(ARate.num * 1000.0 / ARate.den);
    return rate == 25000 ? tnPAL : rate == 29970 || rate == 23976 ? tnNTSC : tnUnknown;
  };
  // Detection needs a usable frame rate, so a zero denominator raises before the inputs are looked
  // at.
  if (Fframe_rate.den == 0) throw FFmpegException(QStringLiteral("frame_rate is invalid."));
  TTargetNorm norm = normOfRate(Fframe_rate);
  // Inputs are tried in order; within each, the first video stream whose real rate gives a known
  // norm decides. Null inputs are skipped.
  for (int i = 0; norm == tnUnknown && i < Fnb_input_files; ++i) {
    const AVFormatContext* input = Finput_files[static_cast<size_t>(i)].get();
    for (unsigned j = 0; norm == tnUnknown && input && j < input->nb_streams; ++j)
      if (input->streams[j]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        norm = normOfRate(input->streams[j]->r_frame_rate);
  }
  // Only "film" and "ntsc" are recognised as defaults; any other ADefaultNorm gives PAL.
  if (norm == tnUnknown)
    norm = ADefaultNorm == QLatin1String("film") ? tnFILM : ADefaultNorm == QLatin1String("ntsc") ? tnNTSC : tnPAL;
  if (Fverbose > 0) Log(llVerbose, Format("Assuming %s for target.", norm == tnPAL ? "PAL" : "NTSC"));
  return norm;
}

void TCustomFFmpeg::ApplyTarget(const TTargetSettings& ATarget, TTargetNorm ANorm) {
  // Every norm other than PAL, FILM included, takes the NTSC size, pixel format and GOP.
  const bool pal = ANorm == tnPAL;
  if (ATarget.VideoCodec) OptVideoCodec(QString::fromLatin1(ATarget.VideoCodec));
  if (ATarget.AudioCodec) OptAudioCodec(QString::fromLatin1(ATarget.AudioCodec));
  OptFormat(QString::fromLatin1(ATarget.Format));
  OptFrameSize(QString::fromLatin1(pal ? ATarget.PalSize : ATarget.NtscSize));
  if (const char* format = pal ? ATarget.PalPixFmt : ATarget.NtscPixFmt) OptPixFmt(format);
  // The norm indexes TargetFrameRates, so TTargetNorm must run PAL, NTSC, FILM in that order.
  // Example: FILM gives "24000/1001".
  OptFrameRate(QString::fromLatin1(TargetFrameRates[ANorm]));
  if (ATarget.NormGop) OptDefault("g", pal ? "15" : "18");
  // The generic options come after the GOP, so a target row named "g" would replace it.
  for (const TTargetOption& option : ATarget.Options)
    if (option.Name) OptDefault(option.Name, option.Value);
  // The sample rate is always replaced, even when the user gave one; clearing idSampleRate goes
  // with it.
  Faudio_sample_rate = ATarget.SampleRate;
  Finput_defaults &= ~idSampleRate;
  // Example: svcd with one channel becomes two, but with six it keeps six; vcd and dv always get
  // two.
  if (ATarget.Channels == tcStereo || (ATarget.Channels == tcMonoToStereo && Faudio_channels == 1)) {
    Faudio_channels = 2;
    Faudio_channels_set = true;
    Finput_defaults &= ~idChannels;
  }
  // Only vcd sets a preload here; 0 leaves Fmux_preload as it was.
  if (ATarget.Preload != 0) Fmux_preload = ATarget.Preload;
  // The target's aspect is used only when none was given (Fframe_aspect_ratio is 0), and the dv
  // targets never set one.
  if (ATarget.Aspect && Fframe_aspect_ratio == 0) {
    Log(llInfo, Format("Assuming %s for aspect ratio", ATarget.Aspect));
    OptAspect(QString::fromLatin1(ATarget.Aspect));
  }
}
