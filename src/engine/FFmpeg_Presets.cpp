// Presets and output targets: the built-in encoder presets (data), preset
// files, the translation of the old x264 keys into today's libx264 options,
// and the vcd, svcd, dvd and dv targets.
#include "FFmpegPrivate.h"

#include "runtime/MyUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

using namespace ffmpeg_private;

namespace {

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
static_assert(std::size(BuiltinPresets) == 36);

enum TNorm { nmPAL, nmNTSC, nmFILM, nmUnknown };
const char* const TargetFrameRates[] = {"25", "30000/1001", "24000/1001", ""};

// "+a-b+c" as (sign, name) pairs; a first name without a sign counts as "+".
std::vector<std::pair<bool, QString>> FlagTokens(const QString& AValue) {
  static const QRegularExpression tokens(QStringLiteral("([+-]?)([^+-]+)"));
  std::vector<std::pair<bool, QString>> result;
  for (const QRegularExpressionMatch& token : tokens.globalMatch(AValue))
    result.emplace_back(token.captured(1) != QLatin1String("-"), token.captured(2));
  return result;
}

// Equal when only the case of ASCII letters differs.
bool SameTextAscii(const QString& A, const QString& B) {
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
  if (AName.isEmpty() || AValue.isEmpty()) return;
  QString lookupName = AValue;
  QString text;
  if (!AName.startsWith('f')) {
    text = FindBuiltinPreset(AValue);
    if (text.isEmpty()) {
      const std::string& codec = AName.startsWith('v') && !Fvideo_codec_name.empty()   ? Fvideo_codec_name
                                 : AName.startsWith('a') && !Faudio_codec_name.empty() ? Faudio_codec_name
                                                                                       : Fsubtitle_codec_name;
      if (!codec.empty()) lookupName = QString::fromStdString(codec) + '-' + AValue;
      text = FindBuiltinPreset(lookupName);
    }
  }
  if (text.isEmpty()) {
    if (!QFileInfo(AValue).isFile())
      throw FFmpegException(Format("Preset \"%s\" not found", ToBytes(AValue).constData()));
    QFile file(AValue);
    if (!file.open(QIODevice::ReadOnly))
      throw FFmpegException(Format("Cannot open file \"%s\". %s", ToBytes(AValue).constData(),
                                   ToBytes(file.errorString()).constData()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
      throw FFmpegException(Format("Cannot read file \"%s\". %s", ToBytes(AValue).constData(),
                                   ToBytes(file.errorString()).constData()));
    text = FromBytes(bytes);
  }
  text = TrimControls(text);
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace('\r', '\n');

  // x264's keys of 2010 become today's libx264 options; the presets then
  // mean what they meant.
  const bool x264 = Fvideo_codec_name == "libx264";
  if (x264) ApplyX264Defaults(text);
  while (!text.isEmpty()) {
    QString line;
    SplitHead(text, QStringLiteral("\n"), true, line);
    line = TrimControls(line);
    if (line.isEmpty()) continue;
    const qsizetype equals = line.indexOf('=');
    const QString key = equals < 0 ? line : line.left(equals);
    const QString value = equals < 0 ? QString() : line.mid(equals + 1);
    if (equals < 0 || key.isEmpty() || value.isEmpty())
      throw FFmpegException(Format("%s: Invalid syntax: \"%s\"", ToBytes(lookupName).constData(),
                                   ToBytes(line).constData()));
    if (SameTextAscii(key, QStringLiteral("acodec"))) {
      OptAudioCodec(value);
    } else if (SameTextAscii(key, QStringLiteral("vcodec"))) {
      OptVideoCodec(value);
    } else if (SameTextAscii(key, QStringLiteral("scodec"))) {
      OptSubtitleCodec(value);
    } else if (!(x264 ? ApplyX264Option(ToBytes(key), ToBytes(value)) : OptDefault(ToBytes(key), ToBytes(value)))) {
      throw FFmpegException(Format("%s: Invalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"",
                                   ToBytes(lookupName).constData(), ToBytes(line).constData(),
                                   ToBytes(key).constData(), ToBytes(value).constData()));
    }
  }
}

// In 2010 an x264 preset left B-frames, reference frames and the B-pyramid
// at the library's defaults of that time: no B-frames, one reference, no pyramid.
void TCustomFFmpeg::ApplyX264Defaults(const QString& AText) {
  bool bframes = false, refs = false, pyramid = false;
  for (const QString& line : AText.split('\n')) {
    const QString trimmed = TrimControls(line);
    const QString key = trimmed.section('=', 0, 0);
    bframes = bframes || key == QLatin1String("bf");
    refs = refs || key == QLatin1String("refs");
    if (key == QLatin1String("flags2"))
      for (const auto& [on, name] : FlagTokens(trimmed.section('=', 1)))
        pyramid = pyramid || name == QLatin1String("bpyramid");
  }
  if (!bframes) OptDefault("bf", "0");
  if (!refs) OptDefault("refs", "1");
  if (!pyramid) OptDefault("b-pyramid", "none");
}

bool TCustomFFmpeg::ApplyX264Option(const QByteArray& AKey, const QByteArray& AValue) {
  // Same meaning, another name.
  static const struct {
    const char* Old;
    const char* New;
  } renamed[] = {{"me_method", "motion-est"}, {"directpred", "direct-pred"}, {"cqp", "qp"}};
  for (const auto& r : renamed)
    if (AKey == r.Old) return OptDefault(r.New, AValue);

  const QString value = FromBytes(AValue);
  if (AKey == "partitions") {
    // "+parti8x8+partp8x8-partb8x8" -> "i8x8,p8x8"
    QStringList parts;
    for (const auto& [on, name] : FlagTokens(value))
      if (on) parts << (name.startsWith(QLatin1String("part")) ? name.mid(4) : name);
    return OptDefault("partitions", parts.isEmpty() ? QByteArray("none") : ToBytes(parts.join(',')));
  }
  if (AKey == "flags2" || AKey == "flags") {
    // Bits that became libx264's own options.
    static const struct {
      const char* Bit;
      const char* Option;
      const char* On;
      const char* Off;
    } bits[] = {
        {"mixed_refs", "mixed-refs", "1", "0"}, {"wpred", "weightb", "1", "0"},
        {"dct8x8", "8x8dct", "1", "0"},         {"fastpskip", "fast-pskip", "1", "0"},
        {"bpyramid", "b-pyramid", "normal", "none"}, {"mbtree", "mbtree", "1", "0"},
    };
    bool ok = true;
    QByteArray rest;
    for (const auto& [on, name] : FlagTokens(value)) {
      if (AKey == "flags" && name == QLatin1String("loop")) {
        // The deblocking filter: on by default, off through x264's own parameters.
        if (!on) {
          const std::string params = FOptions.PrivateCodecOption(AVMEDIA_TYPE_VIDEO, "x264-params");
          ok = OptDefault("x264-params", QByteArray::fromStdString(params.empty() ? "" : params + ":") +
                                             "no-deblock=1") && ok;
        }
        continue;
      }
      const auto* bit = std::find_if(std::begin(bits), std::end(bits),
                                     [&](const auto& b) { return AKey == "flags2" && name == QLatin1String(b.Bit); });
      if (bit != std::end(bits))
        ok = OptDefault(bit->Option, on ? bit->On : bit->Off) && ok;
      else
        rest += (on ? "+" : "-") + ToBytes(name);
    }
    if (!rest.isEmpty()) ok = OptDefault(AKey, rest) && ok;
    return ok;
  }
  // coder, sc_threshold, b_strategy and wpredp are libx264's own options of
  // the same name; the rest (cmp, subq, g, qmin, bf, refs ...) are generic.
  return OptDefault(AKey, AValue);
}

// ---- Targets -----------------------------------------------------------------

void TCustomFFmpeg::OptTarget(const QByteArray& AValue) {
  const QString value = TrimControls(FromBytes(AValue));
  QString norm = QStringLiteral("auto");
  QString type = value;
  for (const char* prefix : {"pal-", "ntsc-", "film-"}) {
    if (value.startsWith(QLatin1String(prefix))) {
      norm = QString::fromLatin1(prefix).chopped(1);
      type = value.mid(qsizetype(std::strlen(prefix)));
      break;
    }
  }
  SetTarget(type, norm, QStringLiteral("ntsc"));
}

void TCustomFFmpeg::SetTarget(const QString& AType, const QString& ANorm, const QString& ADefaultNorm) {
  const auto normOfRate = [](AVRational ARate) {
    if (ARate.den == 0) return nmUnknown;
    const long rate = std::lround(ARate.num * 1000.0 / ARate.den);
    return rate == 25000 ? nmPAL : rate == 29970 || rate == 23976 ? nmNTSC : nmUnknown;
  };
  TNorm norm = nmUnknown;
  if (ANorm == QLatin1String("pal")) {
    norm = nmPAL;
  } else if (ANorm == QLatin1String("ntsc")) {
    norm = nmNTSC;
  } else if (ANorm == QLatin1String("film")) {
    norm = nmFILM;
  } else {
    if (Fframe_rate.den == 0) throw FFmpegException(QStringLiteral("frame_rate is invalid."));
    norm = normOfRate(Fframe_rate);
    // Else the first video stream of the inputs whose real frame rate tells.
    for (int i = 0; norm == nmUnknown && i < Fnb_input_files; ++i) {
      const AVFormatContext* input = Finput_files[static_cast<size_t>(i)].get();
      for (unsigned j = 0; norm == nmUnknown && input && j < input->nb_streams; ++j)
        if (input->streams[j]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
          norm = normOfRate(input->streams[j]->r_frame_rate);
    }
    if (norm == nmUnknown)
      norm = ADefaultNorm == QLatin1String("film") ? nmFILM : ADefaultNorm == QLatin1String("ntsc") ? nmNTSC : nmPAL;
    if (Fverbose > 0) Log(llVerbose, Format("Assuming %s for target.", norm == nmPAL ? "PAL" : "NTSC"));
  }
  const bool pal = norm == nmPAL;
  const QString rate = QString::fromLatin1(TargetFrameRates[norm]);

  const auto aspect = [this](const char* ARatio) {
    if (Fframe_aspect_ratio != 0) return;
    Log(llInfo, Format("Assuming %s for aspect ratio", ARatio));
    OptAspect(QString::fromLatin1(ARatio));
  };
  if (AType == QLatin1String("vcd")) {
    OptVideoCodec(QStringLiteral("mpeg1video"));
    OptAudioCodec(QStringLiteral("mp2"));
    OptFormat(QStringLiteral("vcd"));
    OptFrameSize(pal ? QStringLiteral("352x288") : QStringLiteral("352x240"));
    OptFrameRate(rate);
    OptDefault("g", pal ? "15" : "18");
    OptDefault("b", "1150000");
    OptDefault("maxrate", "1150000");
    OptDefault("minrate", "1150000");
    OptDefault("bufsize", "327680");
    OptDefault("ab", "224000");
    Faudio_sample_rate = 44100;
    Faudio_channels = 2;
    Faudio_channels_set = true;
    OptDefault("packetsize", "2324");
    OptDefault("muxrate", "1411200");
    // The VCD standard asks for a preload of 0.44 seconds.
    Fmux_preload = 0.44f;
    aspect("4:3");
  } else if (AType == QLatin1String("svcd")) {
    OptVideoCodec(QStringLiteral("mpeg2video"));
    OptAudioCodec(QStringLiteral("mp2"));
    OptFormat(QStringLiteral("svcd"));
    OptFrameSize(pal ? QStringLiteral("480x576") : QStringLiteral("480x480"));
    OptFrameRate(rate);
    OptDefault("g", pal ? "15" : "18");
    OptDefault("b", "2040000");
    OptDefault("maxrate", "2516000");
    OptDefault("minrate", "0");
    OptDefault("bufsize", "1835008");
    OptDefault("flags", "+scan_offset");
    OptDefault("ab", "224000");
    Faudio_sample_rate = 44100;
    if (Faudio_channels == 1) {
      Faudio_channels = 2;
      Faudio_channels_set = true;
    }
    OptDefault("packetsize", "2324");
    aspect("4:3");
  } else if (AType == QLatin1String("dvd")) {
    OptVideoCodec(QStringLiteral("mpeg2video"));
    OptAudioCodec(QStringLiteral("ac3"));
    OptFormat(QStringLiteral("dvd"));
    OptFrameSize(pal ? QStringLiteral("720x576") : QStringLiteral("720x480"));
    OptFrameRate(rate);
    OptDefault("g", pal ? "15" : "18");
    OptDefault("b", "6000000");
    OptDefault("maxrate", "9000000");
    OptDefault("minrate", "0");
    OptDefault("bufsize", "1835008");
    OptDefault("ab", "448000");
    Faudio_sample_rate = 48000;
    if (Faudio_channels == 1) {
      Faudio_channels = 2;
      Faudio_channels_set = true;
    }
    OptDefault("packetsize", "2048");
    OptDefault("muxrate", "10080000");
    aspect("16:9");
  } else if (AType == QLatin1String("dv") || AType == QLatin1String("dv50")) {
    OptFormat(QStringLiteral("dv"));
    OptFrameSize(pal ? QStringLiteral("720x576") : QStringLiteral("720x480"));
    OptPixFmt(AType == QLatin1String("dv50") ? "yuv422p" : pal ? "yuv420p" : "yuv411p");
    OptFrameRate(rate);
    Faudio_sample_rate = 48000;
    Faudio_channels = 2;
    Faudio_channels_set = true;
  } else {
    throw FFmpegException(QStringLiteral("Unknown target type"));
  }
}
