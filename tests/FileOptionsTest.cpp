// The tables of the options that touch files, against the library build: every
// option of a filter, a muxer or an encoder whose name or help text looks like
// a file's (for a muxer, like renaming or deleting; for an encoder, like a
// library's parameter string) is in its table, and every row of a table names
// an option the build has. A library build with a new such option fails here
// until the option is classified.
#include "engine/EncoderFiles.h"
#include "engine/MuxerFiles.h"
#include "runtime/FFmpegStubs.h"
#include "runtime/FilterFiles.h"
#include "TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

QString Lower(const AVOption* AOption) {
  return (QString::fromUtf8(AOption->name) + ' ' + QString::fromUtf8(AOption->help ? AOption->help : "")).toLower();
}

bool IsText(const AVOption* AOption) { return AOption->type == AV_OPT_TYPE_STRING || AOption->type == AV_OPT_TYPE_DICT; }

// A filter option that may name a file: a text option whose name or help
// says file, path, folder, model, plugin, script and the like, or a
// switch whose help speaks of a file (one that makes the filter write a file
// of a fixed name).
bool LooksLikeFilterFile(const AVOption* AOption) {
  static const QRegularExpression words(
      QStringLiteral("file|path|dir|model|plugin|librar|script|dump|\\blog\\b|stats|result|sofa|label|"
                     "shader|hint|bitmap|dict|\\blm|hmm|save|load|movie|kdtree|_name"));
  static const QRegularExpression fileInHelp(QStringLiteral("\\bfiles?\\b|filename"));
  const QString help = QString::fromUtf8(AOption->help ? AOption->help : "").toLower();
  return (IsText(AOption) && Lower(AOption).contains(words)) ||
         (AOption->type == AV_OPT_TYPE_BOOL && help.contains(fileInHelp));
}

// A muxer option (or flag) that may rename, delete or name files.
bool LooksLikeMuxerFile(const AVOption* AOption) {
  static const QRegularExpression touches(QStringLiteral("delet|remov|renam|temp|tmp|atomic|overwrit"));
  static const QRegularExpression names(QStringLiteral("file|path|name|list|url|format|option|dir"));
  const QString text = Lower(AOption);
  return text.contains(touches) || QByteArray(AOption->name).contains("append") ||
         (IsText(AOption) && text.contains(names));
}

// An encoder option that may name a file or hold keys that do (a library's
// parameter string): a text or dictionary option whose name or help says
// file, path, library, plugin, parameters, options and the like; every
// dictionary option.
bool LooksLikeEncoderFile(const AVOption* AOption) {
  static const QRegularExpression words(
      QStringLiteral("file|path|dir|stats|\\blog\\b|dump|librar|libname|plugin|model|param|opts|option|"
                     "config|save|load|csv|table"));
  return AOption->type == AV_OPT_TYPE_DICT || (IsText(AOption) && Lower(AOption).contains(words));
}

// Every option of AClass and of the classes below it, constants included.
void ForEachOption(const AVClass* AClass, const std::function<void(const AVClass*, const AVOption*)>& AVisit,
                   int ADepth = 0) {
  if (!AClass || ADepth > 3) return;
  const AVOption* option = nullptr;
  while ((option = avutil.av_opt_next(&AClass, option))) AVisit(AClass, option);
  void* iterator = nullptr;
  while (const AVClass* child = avutil.av_opt_child_class_iterate(AClass, &iterator)) ForEachOption(child, AVisit, ADepth + 1);
}

// The option of that name in AClass or below it (a constant, too).
const AVOption* FindOption(const AVClass* AClass, const char* AName) {
  const AVOption* found = nullptr;
  ForEachOption(AClass, [&](const AVClass*, const AVOption* AOption) {
    if (!found && std::strcmp(AOption->name, AName) == 0) found = AOption;
  });
  return found;
}

// Whether a row of the table stands for AOption (by its name, or by another
// name of the same place).
bool SamePlace(const AVClass* AClass, const AVOption* AOption, const char* ARowOption) {
  const AVOption* row = FindOption(AClass, ARowOption);
  if (!row) return false;
  if (std::strcmp(row->name, AOption->name) == 0) return true;
  return AOption->type != AV_OPT_TYPE_CONST && row->type != AV_OPT_TYPE_CONST && row->offset == AOption->offset &&
         row->unit == AOption->unit;
}

const AVCodec* FindEncoder(const char* AName) {
  void* iterator = nullptr;
  while (const AVCodec* codec = avcodec.av_codec_iterate(&iterator))
    if (avcodec.av_codec_is_encoder(codec) && std::strcmp(codec->name, AName) == 0) return codec;
  return nullptr;
}

const AVOutputFormat* FindMuxer(const char* AName) {
  void* iterator = nullptr;
  while (const AVOutputFormat* muxer = avformat.av_muxer_iterate(&iterator))
    if (std::strcmp(muxer->name, AName) == 0) return muxer;
  return nullptr;
}

class FileOptionsTest : public testing::Test {
protected:
  static void SetUpTestSuite() { LoadMediaLibraries(); }
};

TEST_F(FileOptionsTest, EveryFilterOptionThatNamesAFileIsInTheTable) {
  QStringList missing;
  int found = 0;
  void* iterator = nullptr;
  while (const AVFilter* filter = avfilter.av_filter_iterate(&iterator)) {
    ForEachOption(filter->priv_class, [&](const AVClass*, const AVOption* AOption) {
      if (AOption->type == AV_OPT_TYPE_CONST || !LooksLikeFilterFile(AOption)) return;
      ++found;
      for (const TFilterFileOption& row : FilterFileOptions())
        if (std::strcmp(row.Filter, filter->name) == 0 && SamePlace(filter->priv_class, AOption, row.Option)) return;
      missing << QString("%1 %2 (%3)").arg(filter->name, AOption->name, AOption->help ? AOption->help : "");
    });
  }
  EXPECT_GT(found, 50) << "the walk sees the filters";
  EXPECT_TRUE(missing.isEmpty()) << missing.join('\n').toStdString();
}

TEST_F(FileOptionsTest, EveryFilterRowNamesAnOptionOfTheBuild) {
  for (const TFilterFileOption& row : FilterFileOptions()) {
    const AVFilter* filter = avfilter.avfilter_get_by_name(row.Filter);
    if (!filter) continue;  // a filter this build was made without
    EXPECT_NE(FindOption(filter->priv_class, row.Option), nullptr) << row.Filter << " " << row.Option;
  }
}

// Reading a graph makes the filters that have options of the table without
// starting them and frees them again: every filter of the build goes through
// the reading with a value for its first option, without a fault and
// without a file of its own (the files named are only listed).
TEST_F(FileOptionsTest, EveryFilterIsReadWithoutBeingStarted) {
  TTempDir dir;
  const QString named = dir.File("named");
  int filters = 0;
  void* iterator = nullptr;
  while (const AVFilter* filter = avfilter.av_filter_iterate(&iterator)) {
    SCOPED_TRACE(filter->name);
    ++filters;
    FilterGraphFiles(QByteArray(filter->name) + "=" + QFile::encodeName(named));
  }
  EXPECT_GT(filters, 300);
  EXPECT_FALSE(QFile::exists(named));
}

TEST_F(FileOptionsTest, EveryMuxerOptionThatTouchesFilesIsInTheTable) {
  QStringList missing;
  int found = 0;
  void* iterator = nullptr;
  while (const AVOutputFormat* muxer = avformat.av_muxer_iterate(&iterator)) {
    ForEachOption(muxer->priv_class, [&](const AVClass*, const AVOption* AOption) {
      if (!LooksLikeMuxerFile(AOption)) return;
      ++found;
      for (const TMuxerFileOption& row : MuxerFileOptions())
        if ((!row.Muxer || std::strcmp(row.Muxer, muxer->name) == 0) && SamePlace(muxer->priv_class, AOption, row.Option))
          return;
      missing << QString("%1 %2 (%3)").arg(muxer->name, AOption->name, AOption->help ? AOption->help : "");
    });
  }
  EXPECT_GT(found, 20) << "the walk sees the muxers";
  EXPECT_TRUE(missing.isEmpty()) << missing.join('\n').toStdString();
}

TEST_F(FileOptionsTest, EveryMuxerRowNamesAnOptionOfTheBuild) {
  for (const TMuxerFileOption& row : MuxerFileOptions()) {
    if (!row.Muxer) continue;
    const AVOutputFormat* muxer = FindMuxer(row.Muxer);
    if (!muxer) continue;  // a muxer this build was made without
    EXPECT_NE(FindOption(muxer->priv_class, row.Option), nullptr) << row.Muxer << " " << row.Option;
    for (const char* other : {row.NestedOptions, row.Flags, row.Together}) {
      if (other) {
        EXPECT_NE(FindOption(muxer->priv_class, other), nullptr) << row.Muxer << " " << other;
      }
    }
  }
}

TEST_F(FileOptionsTest, EveryEncoderOptionThatNamesAFileIsInTheTable) {
  QStringList missing;
  int found = 0;
  void* iterator = nullptr;
  while (const AVCodec* codec = avcodec.av_codec_iterate(&iterator)) {
    if (!avcodec.av_codec_is_encoder(codec)) continue;
    ForEachOption(codec->priv_class, [&](const AVClass*, const AVOption* AOption) {
      if (AOption->type == AV_OPT_TYPE_CONST || !LooksLikeEncoderFile(AOption)) return;
      ++found;
      for (const TEncoderFileOption& row : EncoderFileOptions())
        if (std::strcmp(row.Encoder, codec->name) == 0 && SamePlace(codec->priv_class, AOption, row.Option)) return;
      missing << QString("%1 %2 (%3)").arg(codec->name, AOption->name, AOption->help ? AOption->help : "");
    });
  }
  EXPECT_GT(found, 5) << "the walk sees the encoders";
  EXPECT_TRUE(missing.isEmpty()) << missing.join('\n').toStdString();
}

// Every row names an option of the build; a parameter string's keys are
// those of a family of the key table, whose keys are spelled as the
// libraries spell them (with "-"), and a key that names no file by its value
// names the file the library takes instead.
TEST_F(FileOptionsTest, EveryEncoderRowNamesAnOptionOfTheBuild) {
  int rows = 0;
  for (const TEncoderFileOption& row : EncoderFileOptions()) {
    SCOPED_TRACE(std::string(row.Encoder) + " " + row.Option);
    const AVCodec* encoder = FindEncoder(row.Encoder);
    if (!encoder) continue;  // an encoder this build was made without
    ++rows;
    const AVOption* option = FindOption(encoder->priv_class, row.Option);
    ASSERT_NE(option, nullptr);
    EXPECT_TRUE(IsText(option));
    EXPECT_EQ(row.Use == euKeys, row.Family != nullptr);
  }
  EXPECT_GT(rows, 5);
  for (const TParameterKey& key : ParameterFileKeys()) {
    SCOPED_TRACE(std::string(key.Family) + " " + key.Key);
    EXPECT_FALSE(QByteArray(key.Key).contains('_'));
    EXPECT_NE(key.Use, euKeys);
    EXPECT_TRUE(std::any_of(EncoderFileOptions().begin(), EncoderFileOptions().end(), [&](const TEncoderFileOption& ARow) {
      return ARow.Family && std::strcmp(ARow.Family, key.Family) == 0;
    }));
  }
}

}  // namespace
