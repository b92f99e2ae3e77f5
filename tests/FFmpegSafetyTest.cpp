// Only the files a job names are written: wrapping protocols, join lists and
// side files never reach an input; a run writes its output under a
// temporary name and keeps what was there when it fails; results are
// honest (an encoder that swallowed every frame, an output gone at the end,
// the file size limit).
#include "engine/FFmpeg.h"
#include "engine/EncoderFiles.h"
#include "runtime/FFmpegStubs.h"
#include "runtime/FilterFiles.h"
#include "LocalPeers.h"
#include "MediaCheck.h"
#include "MkMedia.h"
#include "TestEngine.h"
#include "TestFixtures.h"
#include "TestSupport.h"
#include "TestWait.h"
#include "TwoNames.h"

#include "runtime/FFmpegLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <filesystem>
#include <unistd.h>
#include <utility>

namespace {

class FFmpegSafetyTest : public testing::Test {
protected:
  void SetUp() override {
    LoadMediaLibraries();
    Folder = QString::fromStdString(Dir.Path().string());
    Clip = Dir.File("clip.mp4");
    ASSERT_TRUE(QFile::copy(Fixture("av.mkv"), Clip));
    ASSERT_TRUE(QFile::copy(Fixture("av.mkv"), Dir.File("two.mp4")));
  }

  // Converts, and checks that the run failed and left every file of the
  // folder as it was; gives the failure's text.
  QString ExpectRefusedUntouched(const QStringList& AArguments, const QString& AError = {}) {
    const QByteArray bytes = FileBytes(Clip);
    const QStringList files = FilesBelow(Folder);
    TConvertingFFmpeg engine;
    const QString failure = engine.Convert(AArguments);
    EXPECT_FALSE(failure.isEmpty());
    if (!AError.isEmpty()) {
      EXPECT_EQ(failure, AError);
    }
    EXPECT_FALSE(engine.Finished());
    EXPECT_EQ(FileBytes(Clip), bytes);
    EXPECT_EQ(FilesBelow(Folder), files);
    return failure;
  }

  const QString SameFile = QStringLiteral("output file is the same as input file");
  TTempDir Dir;
  QString Folder, Clip;
};

// The libraries' protocols that wrap other names open local files that the
// identity test cannot see: they are refused with the library's own error,
// as input and as output.
TEST_F(FFmpegSafetyTest, WrappingProtocolsAreRefused) {
  const QString two = Dir.File("two.mp4");
  const struct {
    QString Input, Output;
  } cases[] = {
      {"concat:" + Clip + "|" + two, Clip},
      {"async:" + Clip, Clip},
      {"async:file:" + Clip, Clip},
      {"subfile,,start,0,end,0,,:" + Clip, Clip},
      {"cache:" + Clip, Clip},
      {"crypto:" + Clip, Clip},
      {Clip, "tee:" + Clip},
      {Clip, "md5:" + Clip},
      {Clip, "async:" + Clip},
      {Clip, "cache:" + Clip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.Input + " -> " + c.Output).toStdString());
    // The library's text: the protocol is not on the list, or (for one that only reads) writing fails.
    const QString wrapped = c.Input == Clip ? c.Output : c.Input;
    const QString failure = ExpectRefusedUntouched({"-y", "-i", c.Input, "-vcodec", "mpeg4", c.Output});
    EXPECT_TRUE(failure == wrapped + ": Invalid data found when processing input" ||
                (c.Input == Clip && failure == wrapped + ": I/O error"))
        << failure.toStdString();
  }
}

// A protocol list of the user's narrows the engine's, never widens it: the
// wrapping protocols stay refused whatever the user's list names, and a
// list without the local file, or a blacklist with it, keeps local files
// from opening at all.
TEST_F(FFmpegSafetyTest, AUsersProtocolListOnlyNarrows) {
  const QString joined = "concat:" + Clip + "|" + Dir.File("two.mp4");
  const QString out = Dir.File("out.avi");
  const struct {
    QStringList Arguments;
    QString Refused;  // the name the library refuses as input; empty: an output's file
  } cases[] = {
      {{"-protocol_whitelist", "file,concat", "-i", joined, Clip}, joined},
      {{"-protocol_whitelist", "concat,file", "-i", joined, Clip}, joined},
      {{"-protocol_whitelist", "file,cache", "-i", "cache:" + Clip, Clip}, "cache:" + Clip},
      {{"-protocol_whitelist", "file,async", "-i", "async:" + Clip, Clip}, "async:" + Clip},
      {{"-protocol_whitelist", "pipe", "-i", Clip, out}, Clip},
      {{"-protocol_blacklist", "file", "-i", Clip, out}, Clip},
      // A join list's options for the files it names (which the demuxer takes only when it is not "safe").
      {{"-f", "concat", "-safe", "0", "-i", Dir.File("options.ffconcat"), Clip}, {}},
      // The files a muxer opens by itself keep the engine's list.
      {{"-i", Clip, "-protocol_whitelist", "file,md5", "-f", "image2", "-frames", "1", "md5:" + Clip}, {}},
  };
  WriteFile(Dir.File("options.ffconcat"),
            "ffconcat version 1.0\nfile '" + joined.toUtf8() + "'\noption protocol_whitelist file,concat\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments.join(' ').toStdString());
    QStringList arguments = QStringList{"-y"} + c.Arguments;
    arguments.insert(arguments.size() - 1, "-vcodec");
    arguments.insert(arguments.size() - 1, "mpeg4");
    const QString failure = ExpectRefusedUntouched(arguments);
    if (!c.Refused.isEmpty()) {
      EXPECT_EQ(failure, c.Refused + ": Invalid data found when processing input");
    } else if (c.Arguments.contains("concat")) {
      EXPECT_EQ(failure, "Invalid value \"file,concat\" for option \"protocol_whitelist\"");
    }
  }
  // A list that has the local file converts.
  TConvertingFFmpeg engine;
  EXPECT_EQ(engine.Convert({"-protocol_whitelist", "file,concat", "-i", Clip, "-vcodec", "mpeg4", Dir.File("out.avi")}),
            "");
  EXPECT_TRUE(CheckMedia(Dir.File("out.avi")).Opened);
}

// A join list that names the output, directly, under another spelling or
// through a list it names: the run fails before it writes.
TEST_F(FFmpegSafetyTest, AJoinListNamingTheOutputFailsBeforeItWrites) {
  QDir().mkpath(Dir.File("sub"));
  WriteFile(Dir.File("list.ffconcat"), "ffconcat version 1.0\nfile two.mp4\nfile clip.mp4\n");
  ASSERT_EQ(::link(QFile::encodeName(Clip).constData(), QFile::encodeName(Dir.File("hard.mp4")).constData()), 0);
  WriteFile(Dir.File("quoted.ffconcat"), "ffconcat version 1.0\n# a comment\nfile 'hard.mp4'\n");
  WriteFile(Dir.File("sub/inner.ffconcat"), "ffconcat version 1.0\nfile ../clip.mp4\n");
  WriteFile(Dir.File("outer.ffconcat"), "ffconcat version 1.0\nfile two.mp4\nfile sub/inner.ffconcat\n");
  WriteFile(Dir.File("plain.txt"), "file clip.mp4\n");
  // Lines ended as on an old Mac, or as on Windows.
  WriteFile(Dir.File("cr.ffconcat"), "ffconcat version 1.0\rfile two.mp4\rfile clip.mp4\r");
  WriteFile(Dir.File("crlf.ffconcat"), "ffconcat version 1.0\r\nfile two.mp4\r\nfile clip.mp4\r\n");
  const QString same = QStringLiteral("output file is the same as input file");
  const QStringList cases[] = {
      {"-i", Dir.File("list.ffconcat")},
      {"-i", Dir.File("cr.ffconcat")},
      {"-i", Dir.File("crlf.ffconcat")},
      {"-i", Dir.File("quoted.ffconcat")},
      {"-i", Dir.File("outer.ffconcat")},
      {"-f", "concat", "-i", Dir.File("plain.txt")},
  };
  for (const QStringList& input : cases) {
    SCOPED_TRACE(input.join(' ').toStdString());
    ExpectRefusedUntouched(QStringList{"-y"} + input + QStringList{"-vcodec", "mpeg4", Clip}, same);
  }
  // A list that names other files converts: the library reads both names of each list.
  WriteFile(Dir.File("cr-other.ffconcat"), "ffconcat version 1.0\rfile two.mp4\rfile two.mp4\r");
  for (const char* list : {"list.ffconcat", "cr-other.ffconcat"}) {
    SCOPED_TRACE(list);
    TConvertingFFmpeg engine;
    EXPECT_EQ(engine.Convert({"-y", "-i", Dir.File(list), "-vcodec", "mpeg4", Dir.File("joined.mp4")}), "");
    const TMediaCheck check = CheckMedia(Dir.File("joined.mp4"));
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_NEAR(check.Duration, 2.0, 0.2);
  }
}

// A playlist whose part is the output: a part opened at the start is
// refused there, one the reader comes to later is refused when it opens it,
// and the run fails although the reader reads on past a part it cannot
// open. The part keeps its bytes.
TEST_F(FFmpegSafetyTest, APlaylistNamingTheOutputFailsTheRun) {
  QString error;
  const QString playlist = Dir.File("list.m3u8");
  ASSERT_TRUE(MakePlaylist(playlist, {"s0.ts", "s1.ts", "s2.ts"}, 1.0, error)) << error.toStdString();
  for (const char* part : {"s0.ts", "s1.ts", "s2.ts"}) {
    SCOPED_TRACE(part);
    const QString output = Dir.File(part);
    const QByteArray bytes = FileBytes(output);
    const QStringList files = FilesBelow(Folder);
    TConvertingFFmpeg engine;
    EXPECT_EQ(engine.Convert({"-y", "-i", playlist, "-vcodec", "mpeg4", "-acodec", "mp2", output}), SameFile);
    EXPECT_FALSE(engine.Finished());
    EXPECT_EQ(FileBytes(output), bytes);
    EXPECT_EQ(FilesBelow(Folder), files);
  }
  // Under another name the whole playlist converts.
  TConvertingFFmpeg engine;
  ASSERT_EQ(engine.Convert({"-i", playlist, "-vcodec", "mpeg4", "-acodec", "mp2", Dir.File("all.ts")}), "");
  const TMediaCheck check = CheckMedia(Dir.File("all.ts"));
  ASSERT_TRUE(check.Opened) << check.Error;
  EXPECT_NEAR(check.Duration, 3.0, 0.2);
}

// Files that options name for writing (statistics, pass logs, and the
// files libx264 writes beside its pass log) are held to the identity test as
// outputs are.
TEST_F(FFmpegSafetyTest, SideFilesNamingAnInputAreRefused) {
  QDir().mkpath(Dir.File("sub"));
  const QString same = QStringLiteral("output file is the same as input file");
  ExpectRefusedUntouched({"-vstats_file", Clip, "-i", Clip, "-vcodec", "mpeg4", Dir.File("out.avi")}, same);
  ExpectRefusedUntouched({"-vstats_file", Dir.File("sub/../clip.mp4"), "-i", Clip, "-vcodec", "mpeg4", Dir.File("out.avi")}, same);
  const struct {
    const char* Input;
    const char* Encoder;
  } passLogs[] = {
      {"pass-0.log", "mpeg4"},
      {"pass-0.log", "libx264"},
      {"pass-0.log.temp", "libx264"},
      {"pass-0.log.mbtree", "libx264"},
      {"pass-0.log.mbtree.temp", "libx264"},
  };
  for (const auto& c : passLogs) {
    SCOPED_TRACE(std::string(c.Input) + " " + c.Encoder);
    const QString input = Dir.File(c.Input);
    ASSERT_TRUE(QFile::copy(Fixture("av.mkv"), input));
    const QByteArray log = FileBytes(input);
    ExpectRefusedUntouched({"-i", input, "-vcodec", c.Encoder, "-pass", "1", "-passlogfile", Dir.File("pass"),
                            Dir.File("out.mp4")},
                           same);
    EXPECT_EQ(FileBytes(input), log);
    QFile::remove(input);
  }
}

// ---- Files that muxers rename or delete -----------------------------------------------

// A muxer that writes a file under a temporary name and renames it over the
// final one (playlist parts, pictures written atomically, a segment list) is
// held to the final name; a muxer inside a "tee" output is held as the
// output's own is, with the engine's protocol list.
TEST_F(FFmpegSafetyTest, MuxersThatRenameAreHeldToTheFinalName) {
  QString error;
  const QString part = Dir.File("out0.ts");
  ASSERT_TRUE(MakePlaylist(Dir.File("in.m3u8"), {"out0.ts"}, 1.0, error)) << error.toStdString();
  const QString playlist = Dir.File("out.m3u8");
  const struct {
    QStringList Arguments;
    QString Input, Failure;
  } cases[] = {
      {{"-f", "hls", "-hls_flags", "temp_file", "-hls_time", "10", playlist}, part, SameFile},
      {{"-f", "hls", "-hls_flags", "temp_file", "-hls_time", "10", "-hls_segment_filename", Dir.File("out%d.ts"),
        playlist},
       part, SameFile},
      {{"-f", "image2", "-atomic_writing", "1", "-frames", "1", Clip}, Clip, SameFile},
      {{"-f", "segment", "-segment_list", Clip, Dir.File("seg%d.ts")}, Clip, SameFile},
      {{"-f", "tee", "[f=mp4:onfail=ignore]" + Clip}, Clip, SameFile},
      {{"-f", "tee", "[f=hls:hls_flags=temp_file:hls_time=10]" + playlist}, part, SameFile},
      {{"-f", "tee", "[f=mp4]md5:" + Clip}, Clip, {}},
  };
  // (What a muxer that opens its own files had written before the refusal
  // stays: the input is what must be kept.)
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments.join(' ').toStdString());
    const QByteArray bytes = FileBytes(c.Input);
    TConvertingFFmpeg engine;
    const QString failure =
        engine.Convert(QStringList{"-y", "-i", c.Input, "-vcodec", "mpeg4", "-acodec", "mp2"} + c.Arguments);
    EXPECT_FALSE(failure.isEmpty());
    if (!c.Failure.isEmpty()) {
      EXPECT_EQ(failure, c.Failure);
    }
    EXPECT_FALSE(engine.Finished());
    EXPECT_EQ(FileBytes(c.Input), bytes);
  }
  // Under names of their own the muxers write.
  TConvertingFFmpeg engine;
  ASSERT_EQ(engine.Convert({"-i", Clip, "-vcodec", "mpeg4", "-acodec", "mp2", "-f", "hls", "-hls_flags", "temp_file",
                            Dir.File("new.m3u8")}),
            "");
  EXPECT_TRUE(CheckMedia(Dir.File("new.m3u8")).Opened);
  EXPECT_FALSE(QFileInfo::exists(Dir.File("new.m3u8.tmp")));
}

// Options that make a muxer delete the files an earlier playlist names are
// refused, also for a muxer inside another; deleting its own parts is not.
TEST_F(FFmpegSafetyTest, MuxersDeleteNoFileOfAnEarlierList) {
  QString error;
  const QString keep = Dir.File("keep.ts");
  ASSERT_TRUE(MakePlaylist(Dir.File("out.m3u8"), {"keep.ts"}, 1.0, error)) << error.toStdString();
  const QByteArray earlier = FileBytes(Dir.File("out.m3u8"));
  const QString playlist = Dir.File("out.m3u8");
  const struct {
    QStringList Arguments;
    QString Flags;
  } cases[] = {
      {{"-f", "hls", "-hls_flags", "append_list+delete_segments", "-hls_list_size", "1", "-hls_time", "0.2", playlist},
       "append_list+delete_segments"},
      {{"-f", "hls", "-hls_flags", "+delete_segments+append_list", "-hls_list_size", "1", playlist},
       "+delete_segments+append_list"},
      {{"-f", "tee", "[f=hls:hls_flags=append_list+delete_segments:hls_list_size=1]" + playlist},
       "append_list+delete_segments"},
      {{"-f", "segment", "-segment_format", "hls", "-segment_format_options",
        "hls_flags=append_list+delete_segments", Dir.File("seg%d.m3u8")},
       "append_list+delete_segments"},
      {{"-f", "fifo", "-fifo_format", "hls", "-format_opts", "hls_flags=append_list+delete_segments", playlist},
       "append_list+delete_segments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments.join(' ').toStdString());
    const QByteArray bytes = FileBytes(keep);
    ExpectRefusedUntouched(QStringList{"-y", "-i", Clip, "-vcodec", "mpeg4", "-acodec", "mp2"} + c.Arguments,
                           "Invalid value \"" + c.Flags + "\" for option \"hls_flags\"");
    EXPECT_EQ(FileBytes(keep), bytes);
    EXPECT_EQ(FileBytes(playlist), earlier);
  }
  // A playlist of its own keeps its last part and deletes the others it wrote.
  TConvertingFFmpeg engine;
  ASSERT_EQ(engine.Convert({"-i", Fixture("long.mkv"), "-vcodec", "mpeg4", "-acodec", "mp2", "-f", "hls", "-hls_flags",
                            "delete_segments", "-hls_list_size", "1", "-hls_time", "1", Dir.File("own.m3u8")}),
            "");
  EXPECT_TRUE(QFileInfo::exists(keep));
  EXPECT_LE(QDir(Folder).entryList({"own*.ts"}).size(), 2);
  EXPECT_TRUE(CheckMedia(Dir.File("own.m3u8")).Opened);
}

// ---- Files that filters name ---------------------------------------------------------

// Every filter option of the table that names a file, named by the run's own
// files: a file it writes is the input, a file it reads is the output (an
// earlier file of that name), a folder it reads holds the output. The run
// fails before the libraries make the filter, and every file keeps its bytes.
TEST_F(FFmpegSafetyTest, EveryFileAFilterNamesIsHeldToTheIdentityTest) {
  const QString earlier = Dir.File("out.avi");
  WriteFile(earlier, "the user's earlier file");
  QDir().mkpath(Dir.File("folder"));
  WriteFile(Dir.File("folder/out.avi"), "the user's earlier file");
  const QString current = QDir::currentPath();
  int rows = 0;
  for (const TFilterFileOption& row : FilterFileOptions()) {
    if (row.Use == fuNone || !avfilter.avfilter_get_by_name(row.Filter)) continue;
    ++rows;
    SCOPED_TRACE(std::string(row.Filter) + " " + row.Option);
    QString input = Clip, output = earlier, value;
    switch (row.Use) {
      case fuWrite:
      case fuWriteUrl:
        value = Clip;
        if (row.FixedName) {  // a file of its own name in the current folder
          input = Dir.File(row.FixedName);
          ASSERT_TRUE(QFile::copy(Clip, input));
          ASSERT_TRUE(QDir::setCurrent(Folder));
          value = QStringLiteral("1");
        }
        break;
      case fuReadFolder:
        output = Dir.File("folder/out.avi");
        value = Dir.File("folder");
        break;
      case fuRefused: value = QStringLiteral("protocol_whitelist=file"); break;
      default: value = earlier; break;
    }
    const QByteArray inputBytes = FileBytes(input), outputBytes = FileBytes(output);
    const QStringList files = FilesBelow(Folder);
    TConvertingFFmpeg engine;
    const QString failure = engine.Convert(
        {"-y", "-i", input, "-vf", QString("%1=%2=%3").arg(row.Filter, row.Option, value), "-vcodec", "mpeg4", output});
    QDir::setCurrent(current);
    EXPECT_EQ(failure, row.Use == fuRefused ? QString("Invalid value \"%1\" for option \"%2\"").arg(value, row.Option)
                                            : SameFile);
    EXPECT_EQ(FileBytes(input), inputBytes);
    EXPECT_EQ(FileBytes(output), outputBytes);
    EXPECT_EQ(FilesBelow(Folder), files);
    if (row.FixedName) QFile::remove(input);
  }
  EXPECT_GT(rows, 40);
}

// The graph's text is read as the libraries read it: values without a name,
// another name of an option, labels, instance names, quotes, blanks, the
// scaler's flags in front. Names the identity test cannot hold (another
// protocol, a playlist or a join list or a picture sequence as a source) are
// refused as invalid values; files of their own convert.
TEST_F(FFmpegSafetyTest, FilterGraphsAreReadAsTheLibrariesReadThem) {
  const QString out = Dir.File("out.avi");
  const QString two = Dir.File("two.mp4");
  QString error;
  ASSERT_TRUE(MakePlaylist(Dir.File("list.m3u8"), {"s0.ts"}, 1.0, error)) << error.toStdString();
  WriteFile(Dir.File("list.ffconcat"), "ffconcat version 1.0\nfile two.mp4\n");
  const struct {
    QString Graph, Failure;
  } refused[] = {
      {"ssim=" + Clip, SameFile},
      {"psnr=f=" + Clip, SameFile},
      {"split[a][b];[a][b]psnr=stats_file=" + Clip, SameFile},
      {"metadata@stats=print:file=" + Clip, SameFile},
      {"null , metadata = mode=print:file=" + Clip, SameFile},
      {"sws_flags=bicubic;[in]null,metadata=mode=print:file=" + Clip + "[out]", SameFile},
      {"metadata=mode=print:file='" + Clip + "'", SameFile},
      {"metadata='mode=print:file=" + Clip + "'", SameFile},
      {"metadata=mode=print:file='file\\:" + Clip + "'", SameFile},
      {"movie=" + out + "[logo];[in][logo]overlay", SameFile},
      {"metadata=mode=print:file='md5\\:" + Dir.File("x") + "'",
       "Invalid value \"md5:" + Dir.File("x") + "\" for option \"file\""},
      {"movie='concat\\:" + Clip + "|" + two + "'[m];[in][m]overlay",
       "Invalid value \"concat:" + Clip + "|" + two + "\" for option \"filename\""},
      {"movie=" + Dir.File("list.m3u8") + "[m];[in][m]overlay",
       "Invalid value \"" + Dir.File("list.m3u8") + "\" for option \"filename\""},
      {"movie=" + Dir.File("list.ffconcat") + "[m];[in][m]overlay",
       "Invalid value \"" + Dir.File("list.ffconcat") + "\" for option \"filename\""},
      {"movie=" + Dir.File("pic%03d.png") + "[m];[in][m]overlay",
       "Invalid value \"" + Dir.File("pic%03d.png") + "\" for option \"filename\""},
      // Commands that could name other files while the graph runs.
      {"sendcmd=c='0 curves plot " + Clip + "',curves=plot=" + Dir.File("curves.plt"),
       "Invalid value \"c=0 curves plot " + Clip + "\" for option \"sendcmd\""},
      {"drawtext=text=x,sendcmd=c='0 drawtext reinit textfile=" + out + "'",
       "Invalid value \"c=0 drawtext reinit textfile=" + out + "\" for option \"sendcmd\""},
  };
  WriteFile(out, "the user's earlier file");
  for (const auto& c : refused) {
    SCOPED_TRACE(c.Graph.toStdString());
    ExpectRefusedUntouched({"-y", "-i", Clip, "-vf", c.Graph, "-vcodec", "mpeg4", out}, c.Failure);
    EXPECT_EQ(FileBytes(out), "the user's earlier file");
  }
  // Files of their own: written, read.
  const struct {
    QString Graph, Written;
  } converted[] = {
      {"signalstats,metadata=mode=print:file=" + Dir.File("meta.txt"), Dir.File("meta.txt")},
      {"split[a][b];[a][b]ssim=" + Dir.File("ssim.log"), Dir.File("ssim.log")},
      {"movie=" + two + "[logo];[in][logo]overlay", {}},
      {"sendcmd=c='0 hue s 0',hue", {}},
  };
  for (const auto& c : converted) {
    SCOPED_TRACE(c.Graph.toStdString());
    TConvertingFFmpeg engine;
    EXPECT_EQ(engine.Convert({"-y", "-i", Clip, "-vf", c.Graph, "-vcodec", "mpeg4", out}), "");
    EXPECT_TRUE(CheckMedia(out).Opened);
    if (!c.Written.isEmpty()) {
      EXPECT_GT(QFileInfo(c.Written).size(), 0);
    }
  }
}

// ---- Files that encoders name ------------------------------------------------------

// Every encoder option of the table that names a file, and every key of a
// parameter string that does, named by the run's own files: a file it writes
// is the input, a file it only reads is the output (an earlier file of that
// name); a file the library makes beside the named one (statistics' "NAME.temp")
// and a file of the library's own name in the current folder stand for it as
// well. A key no table knows is held to the test by its value, and a file key
// negated with "no" (which names a file "true" or "false"): both are refused
// as invalid values. The run fails before the encoder opens, and every file
// keeps its bytes.
TEST_F(FFmpegSafetyTest, EveryFileAnEncoderOptionNamesIsHeldToTheIdentityTest) {
  const QString earlier = Dir.File("out.mkv");
  WriteFile(earlier, "the user's earlier file");
  const QString named = Dir.File("named");
  struct TCase {
    QString Encoder, Option, Value, Input, Failure;
    bool InFolder = false;  // a file of a fixed name, in the current folder
  };
  std::vector<TCase> cases;
  // The cases of one file option (AKey empty) or key, with AUse and its files.
  const auto add = [&](const char* AEncoder, const char* AOption, const QString& AKey, TEncoderFileUse AUse,
                       const char* const* ABeside, const char* AFixedName) {
    const auto value = [&](const QString& AValue) { return AKey.isEmpty() ? AValue : AKey + "=" + AValue; };
    if (AFixedName) {
      cases.push_back({AEncoder, AOption, value("1"), Dir.File(AFixedName), SameFile, true});
    } else if (AUse == euRead) {
      cases.push_back({AEncoder, AOption, value(earlier), Clip, SameFile});
    } else {
      cases.push_back({AEncoder, AOption, value(Clip), Clip, SameFile});
    }
    for (const char* const* ending = ABeside; ending && *ending; ++ending) {
      const QString base = AFixedName ? Dir.File(AFixedName) : named;
      cases.push_back({AEncoder, AOption, value(AFixedName ? "1" : named), base + *ending, SameFile, AFixedName != nullptr});
    }
  };
  for (const TEncoderFileOption& row : EncoderFileOptions()) {
    if (row.Use == euNone || !avcodec.avcodec_find_encoder_by_name(row.Encoder)) continue;
    if (row.Use != euKeys) {
      add(row.Encoder, row.Option, {}, row.Use, row.Beside, nullptr);
      continue;
    }
    QString negated;
    for (const TParameterKey& key : ParameterFileKeys()) {
      if (std::strcmp(key.Family, row.Family) != 0 || key.Use == euNone) continue;
      add(row.Encoder, row.Option, key.Key, key.Use, key.Beside, key.FixedName);
      if (negated.isEmpty() && !key.FixedName) negated = QStringLiteral("no-") + key.Key;
    }
    cases.push_back({row.Encoder, row.Option, "unknown-key=" + Clip, Clip,
                     "Invalid value \"" + Clip + "\" for option \"unknown-key\""});
    if (!negated.isEmpty())
      cases.push_back({row.Encoder, row.Option, negated + "=1", Clip, "Invalid value \"1\" for option \"" + negated + "\""});
  }
  ASSERT_GT(cases.size(), 40u);
  const QString current = QDir::currentPath();
  for (const TCase& c : cases) {
    SCOPED_TRACE((c.Encoder + " -" + c.Option + " " + c.Value + " (input " + QFileInfo(c.Input).fileName() + ")").toStdString());
    if (c.Input != Clip) {
      ASSERT_TRUE(QFile::copy(Clip, c.Input));
    }
    if (c.InFolder) {
      ASSERT_TRUE(QDir::setCurrent(Folder));
    }
    const QByteArray inputBytes = FileBytes(c.Input), outputBytes = FileBytes(earlier);
    const QStringList files = FilesBelow(Folder);
    TConvertingFFmpeg engine;
    const QString failure = engine.Convert(
        {"-y", "-i", c.Input, "-an", "1", "-strict", "experimental", "-vcodec", c.Encoder, "-" + c.Option, c.Value, earlier});
    QDir::setCurrent(current);
    EXPECT_EQ(failure, c.Failure);
    EXPECT_FALSE(engine.Finished());
    EXPECT_EQ(FileBytes(c.Input), inputBytes);
    EXPECT_EQ(FileBytes(earlier), outputBytes);
    EXPECT_EQ(FilesBelow(Folder), files);
    if (c.Input != Clip) QFile::remove(c.Input);
  }
}

// The reported cases, and files of their own: the encoder writes them.
TEST_F(FFmpegSafetyTest, EncodersWriteTheFilesTheyNameOnlyWhenTheyAreNoneOfTheJobs) {
  const struct {
    QStringList Arguments;
  } refused[] = {
      {{"-vcodec", "libx264", "-x264-params", "stats=clip.mp4:pass=1"}},
      {{"-vcodec", "libx264", "-x264opts", "stats=clip.mp4:pass=1"}},
      {{"-vcodec", "libx264", "-x264-params", "dump-yuv=clip.mp4"}},
      {{"-vcodec", "libx264", "-x264-params", "dump_yuv=./clip.mp4"}},
      {{"-vcodec", "libx264", "-stats", "clip.mp4", "-x264-params", "pass=1"}},
      {{"-vcodec", "libx265", "-x265-params", "csv=clip.mp4:csv-log-level=1"}},
      {{"-vcodec", "libx265", "-x265-params", "analysis-save=clip.mp4"}},
      {{"-vcodec", "libx265", "-x265-params", "pass=1:stats='sub/../clip.mp4'"}},
  };
  QDir().mkpath(Dir.File("sub"));
  const QString current = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(Folder));
  for (const auto& c : refused) {
    SCOPED_TRACE(c.Arguments.join(' ').toStdString());
    ExpectRefusedUntouched(QStringList{"-y", "-i", "clip.mp4", "-an", "1"} + c.Arguments + QStringList{"out.mkv"}, SameFile);
  }
  // Statistics of their own name: written beside the output, which plays.
  TConvertingFFmpeg engine;
  const QString failure =
      engine.Convert(
      {"-y", "-i", "clip.mp4", "-an", "1", "-vcodec", "libx264", "-x264-params", "stats=own.log:pass=1", "own.mkv"});
  QDir::setCurrent(current);
  ASSERT_EQ(failure, "");
  EXPECT_GT(QFileInfo(Dir.File("own.log")).size(), 0);
  EXPECT_FALSE(QFileInfo::exists(Dir.File("own.log.temp")));
  EXPECT_TRUE(CheckMedia(Dir.File("own.mkv")).Opened);
}

// Parameter strings as the libraries read them, not as they are written:
// x264 and x265 drop one "=" at the start of a value, x265 "--" before a
// key, and libx264 reads at most 4,095 characters of an "x264opts" value
// (and "1" for an item that has none). A spelling that reaches the input is
// refused and the input keeps its bytes; one that reaches a file of its own
// writes that file, where the library puts it.
TEST_F(FFmpegSafetyTest, EncoderValuesAreHeldAsTheLibrariesReadThem) {
  const QString current = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(Folder));
  // AName behind "./" (and a "/") to ALength characters.
  const auto dots = [](const QString& AName, qsizetype ALength) {
    const qsizetype fill = ALength - AName.size();
    return QString("./").repeated(fill / 2) + QString("/").repeated(fill % 2) + AName;
  };
  const QString longClip = dots("clip.mp4", 4095), longOwn = dots("own.yuv", 4095);
  ASSERT_EQ(longClip.size(), 4095);
  ASSERT_EQ(longOwn.size(), 4095);
  const QString unread = "Invalid value \"dump-yuv=" + longClip + "X\" for option \"x264opts\"";
  const struct {
    QString Input, Encoder, Option, Value;
    QString Failure;  // empty: the run finishes and writes Written
    QString Written{};
  } cases[] = {
      {"clip.mp4", "libx264", "x264-params", "stats==clip.mp4:pass=1", SameFile},
      {"clip.mp4", "libx264", "x264opts", "stats==clip.mp4:pass=1", SameFile},
      {"clip.mp4", "libx264", "x264-params", "dump-yuv==clip.mp4", SameFile},
      {"clip.mp4", "libx264", "x264opts", "dump_yuv==clip.mp4", SameFile},
      {"clip.mp4", "libx264", "x264-params", "stats='=clip.mp4':pass=1", SameFile},
      {"clip.mp4", "libx265", "x265-params", "csv==clip.mp4", SameFile},
      {"clip.mp4", "libx265", "x265-params", "--csv=clip.mp4", SameFile},
      {"clip.mp4", "libx265", "x265-params", "--csv==clip.mp4", SameFile},
      {"clip.mp4", "libx265", "x265-params", "analysis-save==clip.mp4", SameFile},
      {"clip.mp4", "libx265", "x265-params", "--analysis_save==clip.mp4", SameFile},
      {"clip.mp4", "libx265", "x265-params", "--no-csv=1", "Invalid value \"1\" for option \"--no-csv\""},
      // An item without a value names the file "1".
      {"1", "libx264", "x264opts", "dump-yuv=", SameFile},
      {"1", "libx264", "x264opts", "dump-yuv", SameFile},
      // A value longer than the library reads: it would write the name cut short.
      {"clip.mp4", "libx264", "x264opts", "dump-yuv=" + longClip + "X", unread},
      {"clip.mp4", "libx264", "x264opts", "pass=1:dump-yuv=" + longClip + "X", unread},
      // Files of their own: the library's name is written.
      {"clip.mp4", "libx264", "x264-params", "stats==own.log:pass=1", {}, "own.log"},
      {"clip.mp4", "libx264", "x264-params", "dump-yuv===clip.mp4", {}, "=clip.mp4"},
      {"clip.mp4", "libx264", "x264opts", "dump-yuv=" + longOwn, {}, "own.yuv"},
      {"clip.mp4", "libx265", "x265-params", "--csv==own.csv", {}, "own.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.Encoder + " -" + c.Option + " " + c.Value.left(60) + " (input " + c.Input + ")").toStdString());
    // Each case from a whole input, whatever an earlier one did.
    QFile::remove(Dir.File(c.Input));
    ASSERT_TRUE(QFile::copy(Fixture("av.mkv"), Dir.File(c.Input)));
    const QByteArray bytes = FileBytes(Dir.File(c.Input));
    const QStringList files = FilesBelow(Folder), names = QDir(Folder).entryList(QDir::Files | QDir::Hidden);
    TConvertingFFmpeg engine;
    const QString failure =
        engine.Convert({"-y", "-i", c.Input, "-an", "1", "-vcodec", c.Encoder, "-" + c.Option, c.Value, "out.mkv"});
    EXPECT_EQ(failure, c.Failure);
    EXPECT_EQ(engine.Finished(), c.Failure.isEmpty());
    EXPECT_EQ(FileBytes(Dir.File(c.Input)), bytes);
    if (!c.Failure.isEmpty()) {
      EXPECT_EQ(FilesBelow(Folder), files);
      continue;
    }
    EXPECT_GT(QFileInfo(Dir.File(c.Written)).size(), 0);
    EXPECT_TRUE(CheckMedia(Dir.File("out.mkv")).Opened);
    for (const QString& name : QDir(Folder).entryList(QDir::Files | QDir::Hidden))
      if (!names.contains(name)) QFile::remove(Dir.File(name));
  }
  QDir::setCurrent(current);
}

// A side file (statistics, a pass log, an encoder's statistics) that is one
// of the job's outputs, under whatever name, is refused before anything is
// written: the earlier file keeps its bytes.
TEST_F(FFmpegSafetyTest, SideFilesNamingAnOutputAreRefused) {
  QDir().mkpath(Dir.File("sub"));
  const QString out = Dir.File("out.avi"), log = Dir.File("pass-0.log");
  WriteFile(out, "the user's earlier file");
  WriteFile(log, "the user's earlier log");
  ASSERT_EQ(::link(QFile::encodeName(out).constData(), QFile::encodeName(Dir.File("hard.avi")).constData()), 0);
  const QStringList cases[] = {
      {"-vstats_file", out, "-i", Clip, "-vcodec", "mpeg4", out},
      {"-vstats_file", Dir.File("sub/../out.avi"), "-i", Clip, "-vcodec", "mpeg4", out},
      {"-vstats_file", Dir.File("hard.avi"), "-i", Clip, "-vcodec", "mpeg4", out},
      {"-vstats_file", out, "-i", Clip, "-vcodec", "mpeg4", Dir.File("first.avi"), out},
      {"-i", Clip, "-vcodec", "mpeg4", "-pass", "1", "-passlogfile", Dir.File("pass"), "-f", "avi", log},
      {"-i", Clip, "-vcodec", "libx264", "-pass", "1", "-passlogfile", Dir.File("pass"), "-f", "avi",
       Dir.File("pass-0.log.mbtree")},
      {"-i", Clip, "-vcodec", "libx264", "-x264-params", "stats=" + out + ":pass=1", out},
  };
  for (const QStringList& arguments : cases) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    ExpectRefusedUntouched(QStringList{"-y"} + arguments, SameFile);
    EXPECT_EQ(FileBytes(out), "the user's earlier file");
    EXPECT_EQ(FileBytes(log), "the user's earlier log");
  }
  // Statistics of their own name are written.
  TConvertingFFmpeg engine;
  ASSERT_EQ(engine.Convert({"-y", "-vstats_file", Dir.File("v.log"), "-i", Clip, "-vcodec", "mpeg4", out}), "");
  EXPECT_GT(QFileInfo(Dir.File("v.log")).size(), 0);
  EXPECT_TRUE(CheckMedia(out).Opened);
}

// ---- Readers inside readers ---------------------------------------------------------

// The libraries' join reader opens its files on contexts of its own, where no
// watch of the engine's reaches: a file of a join list (or of a list it names)
// whose reader opens further files in turn (a playlist, a picture sequence)
// is refused, and so is a list of readers among the list's options. A file
// that became a playlist after the list was opened is refused by the
// libraries when the join reader comes to it. Every file keeps its bytes.
TEST_F(FFmpegSafetyTest, AJoinListNamingAPlaylistIsRefused) {
  QString error;
  ASSERT_TRUE(MakePlaylist(Dir.File("p.m3u8"), {"s0.ts", "s1.ts", "s2.ts"}, 1.0, error)) << error.toStdString();
  QDir().mkpath(Dir.File("sub"));
  WriteFile(Dir.File("l.ffconcat"), "ffconcat version 1.0\nfile p.m3u8\n");
  WriteFile(Dir.File("later.ffconcat"), "ffconcat version 1.0\nfile s0.ts\nfile 'p.m3u8'\n");
  WriteFile(Dir.File("sub/inner.ffconcat"), "ffconcat version 1.0\nfile ../p.m3u8\n");
  WriteFile(Dir.File("outer.ffconcat"), "ffconcat version 1.0\nfile s0.ts\nfile sub/inner.ffconcat\n");
  WriteFile(Dir.File("pictures.ffconcat"), "ffconcat version 1.0\nfile s0.ts\nfile pic%03d.png\n");
  WriteFile(Dir.File("readers.ffconcat"), "ffconcat version 1.0\nfile s0.ts\noption format_whitelist hls,mpegts\n");
  const struct {
    QString List, Failure;
  } cases[] = {
      {"l.ffconcat", "Invalid value \"p.m3u8\" for option \"file\""},
      {"later.ffconcat", "Invalid value \"p.m3u8\" for option \"file\""},
      {"outer.ffconcat", "Invalid value \"../p.m3u8\" for option \"file\""},
      {"pictures.ffconcat", "Invalid value \"pic%03d.png\" for option \"file\""},
      {"readers.ffconcat", "Invalid value \"hls,mpegts\" for option \"format_whitelist\""},
  };
  for (const auto& c : cases) {
    for (const char* part : {"s0.ts", "s2.ts"}) {
      SCOPED_TRACE((c.List + " -> " + part).toStdString());
      const QByteArray bytes = FileBytes(Dir.File(part));
      ExpectRefusedUntouched({"-y", "-i", Dir.File(c.List), "-vcodec", "mpeg4", "-acodec", "mp2", Dir.File(part)}, c.Failure);
      EXPECT_EQ(FileBytes(Dir.File(part)), bytes);
    }
  }
  // A file that is a part when the list is opened and a playlist when the
  // join reader comes to it.
  ASSERT_TRUE(QFile::copy(Dir.File("s1.ts"), Dir.File("turns.ts")));
  WriteFile(Dir.File("turns.ffconcat"), "ffconcat version 1.0\nfile s0.ts\nfile turns.ts\n");
  const QByteArray bytes = FileBytes(Dir.File("s2.ts"));
  TConvertingFFmpeg engine;
  ASSERT_EQ(engine.Apply({"-y", "-i", Dir.File("turns.ffconcat"), "-vcodec", "mpeg4", "-acodec", "mp2", Dir.File("s2.ts")}),
            "");
  ASSERT_TRUE(QFile::remove(Dir.File("turns.ts")));
  ASSERT_TRUE(QFile::copy(Dir.File("p.m3u8"), Dir.File("turns.ts")));
  engine.StartConvert(false);
  EXPECT_TRUE(engine.FatalException());
  EXPECT_FALSE(engine.Finished());
  EXPECT_EQ(FileBytes(Dir.File("s2.ts")), bytes);
  // A list of parts of their own converts.
  WriteFile(Dir.File("parts.ffconcat"), "ffconcat version 1.0\nfile s0.ts\nfile s1.ts\n");
  TConvertingFFmpeg parts;
  ASSERT_EQ(parts.Convert({"-y", "-i", Dir.File("parts.ffconcat"), "-vcodec", "mpeg4", "-acodec", "mp2", Dir.File("all.ts")}),
            "");
  const TMediaCheck check = CheckMedia(Dir.File("all.ts"));
  ASSERT_TRUE(check.Opened) << check.Error;
  EXPECT_NEAR(check.Duration, 2.0, 0.2);
}

// A part of a playlist that the playlist reader refuses for its protocol
// (and would skip, reading on) fails the run before it starts, as that name
// fails as an input of its own, here or in a playlist the playlist names.
// The output, another part, keeps its bytes.
TEST_F(FFmpegSafetyTest, APlaylistPartRefusedForItsProtocolFailsTheRun) {
  QString error;
  ASSERT_TRUE(MakePlaylist(Dir.File("p.m3u8"), {"s0.ts", "s1.ts", "s2.ts"}, 1.0, error)) << error.toStdString();
  const QString head = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\ns0.ts\n#EXTINF:1.0,\n";
  const QString invalid = QStringLiteral(": Invalid data found when processing input");
  const struct {
    QString Part;
    QStringList Options;
  } cases[] = {
      {"concat:s1.ts|s2.ts", {}},
      {"async:s1.ts", {}},
      {"crypto:s1.ts", {}},
      {"subfile,,start,0,end,0,,:s1.ts", {}},
      {"http://127.0.0.1:9/s1.ts", {"-protocol_whitelist", "file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Part.toStdString());
    WriteFile(Dir.File("q.m3u8"), (head + c.Part + "\n#EXTINF:1.0,\ns2.ts\n#EXT-X-ENDLIST\n").toUtf8());
    // A playlist naming that one.
    WriteFile(Dir.File("master.m3u8"), "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\nq.m3u8\n");
    for (const char* playlist : {"q.m3u8", "master.m3u8"}) {
      const QByteArray bytes = FileBytes(Dir.File("s1.ts"));
      ExpectRefusedUntouched(c.Options + QStringList{"-y", "-i", Dir.File(playlist), "-vcodec", "mpeg4", "-acodec", "mp2",
                                                     Dir.File("s1.ts")},
                             c.Part + invalid);
      EXPECT_EQ(FileBytes(Dir.File("s1.ts")), bytes);
    }
  }
}

// A local playlist part that its reader cannot open (and would skip,
// converting the rest) fails the run before it starts, with the system's
// error for that name, here or in a playlist the playlist names; the output,
// another part, keeps its bytes. A playlist whose parts are all there converts whole.
TEST_F(FFmpegSafetyTest, APlaylistPartThatCannotBeOpenedFailsTheRun) {
  QString error;
  ASSERT_TRUE(MakePlaylist(Dir.File("p.m3u8"), {"s0.ts", "s1.ts", "s2.ts"}, 1.0, error)) << error.toStdString();
  QDir().mkpath(Dir.File("folder.ts"));
  const QString head = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\ns0.ts\n#EXTINF:1.0,\n";
  const struct {
    QString Part, Failure;
  } cases[] = {
      {"missing.ts", "missing.ts: No such file or directory"},
      {Dir.File("missing.ts"), Dir.File("missing.ts") + ": No such file or directory"},
      {"folder.ts", "folder.ts: Is a directory"},
      {"gone/s1.ts", "gone/s1.ts: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Part.toStdString());
    WriteFile(Dir.File("q.m3u8"), (head + c.Part + "\n#EXTINF:1.0,\ns2.ts\n#EXT-X-ENDLIST\n").toUtf8());
    WriteFile(Dir.File("master.m3u8"), "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\nq.m3u8\n");
    for (const char* playlist : {"q.m3u8", "master.m3u8"}) {
      SCOPED_TRACE(playlist);
      const QByteArray bytes = FileBytes(Dir.File("s1.ts"));
      ExpectRefusedUntouched({"-y", "-i", Dir.File(playlist), "-vcodec", "mpeg4", "-acodec", "mp2", Dir.File("s1.ts")},
                             c.Failure);
      EXPECT_EQ(FileBytes(Dir.File("s1.ts")), bytes);
    }
  }
  TConvertingFFmpeg engine;
  ASSERT_EQ(engine.Convert({"-y", "-i", Dir.File("p.m3u8"), "-vcodec", "mpeg4", "-acodec", "mp2", Dir.File("all.mkv")}), "");
  const TMediaCheck check = CheckMedia(Dir.File("all.mkv"));
  ASSERT_TRUE(check.Opened) << check.Error;
  EXPECT_NEAR(check.Duration, 3.0, 0.2);
}

// A VobSub index makes its reader open the stream file beside it (or the
// one its option names) on a context of its own: that file is one the job
// reads, under whatever name, whether the index is the only input, a second
// one or named by the reader's option; a join list naming an index is
// refused as one naming a playlist is. The stream file keeps its bytes; the
// pair itself converts.
TEST_F(FFmpegSafetyTest, AVobSubIndexsStreamFileIsOneOfTheJobsInputs) {
  QString error;
  TMediaSpec pair;
  pair.Format = VobSubFormat;
  pair.Subtitles.emplace_back();
  for (const char* index : {"film.idx", "UPPER.IDX"}) ASSERT_TRUE(MakeMedia(Dir.File(index), pair, error)) << error;
  ASSERT_TRUE(QFile::copy(Dir.File("film.sub"), Dir.File("other.sub")));
  ASSERT_EQ(::link(QFile::encodeName(Dir.File("film.sub")).constData(), QFile::encodeName(Dir.File("hard.sub")).constData()),
            0);
  WriteFile(Dir.File("l.ffconcat"), "ffconcat version 1.0\nfile film.idx\n");
  const QString same = SameFile;
  const struct {
    QStringList Arguments;
    QString Failure;
  } cases[] = {
      {{"-i", Dir.File("film.idx"), "-scodec", "copy", "-f", "matroska", Dir.File("film.sub")}, same},
      {{"-i", Dir.File("film.idx"), "-scodec", "copy", "-f", "matroska", Dir.File("hard.sub")}, same},
      {{"-i", Dir.File("UPPER.IDX"), "-scodec", "copy", "-f", "matroska", Dir.File("UPPER.SUB")}, same},
      {{"-i", Clip, "-i", Dir.File("film.idx"), "-vcodec", "mpeg4", "-scodec", "copy", "-f", "matroska", Dir.File("film.sub")},
       same},
      {{"-f", "vobsub", "-sub_name", Dir.File("other.sub"), "-i", Dir.File("film.idx"), "-scodec", "copy", "-f", "matroska",
        Dir.File("other.sub")},
       same},
      {{"-i", Dir.File("l.ffconcat"), "-scodec", "copy", "-f", "matroska", Dir.File("film.sub")},
       "Invalid value \"film.idx\" for option \"file\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments.join(' ').toStdString());
    const QByteArray bytes = FileBytes(Dir.File("film.sub")), upper = FileBytes(Dir.File("UPPER.SUB"));
    ExpectRefusedUntouched(QStringList{"-y"} + c.Arguments, c.Failure);
    EXPECT_EQ(FileBytes(Dir.File("film.sub")), bytes);
    EXPECT_EQ(FileBytes(Dir.File("UPPER.SUB")), upper);
  }
  TConvertingFFmpeg engine;
  ASSERT_EQ(engine.Convert({"-y", "-i", Dir.File("film.idx"), "-scodec", "copy", Dir.File("subs.mkv")}), "");
  const TMediaCheck check = CheckMedia(Dir.File("subs.mkv"));
  ASSERT_TRUE(check.Opened) << check.Error;
  ASSERT_EQ(check.Streams.size(), 1u);
  EXPECT_EQ(check.Streams[0].Codec, "dvd_subtitle");
  EXPECT_EQ(check.Streams[0].Frames, 3);
}

// The join reader's files and a VobSub index's stream file are opened with
// the libraries' own opener, whose wait for a FIFO's other end (in open(2),
// in a read) no stop ends: a run whose reader would open a FIFO there is
// refused before any reader starts, with the reader's option that names it;
// no writer ever comes. So is a join list that is a FIFO itself (read
// before its reader could read it).
TEST_F(FFmpegSafetyTest, AFifoTheLibrarysOwnOpenerWouldWaitOnIsRefused) {
  QString error;
  TMediaSpec pair;
  pair.Format = VobSubFormat;
  pair.Subtitles.emplace_back();
  ASSERT_TRUE(MakeMedia(Dir.File("film.idx"), pair, error)) << error;
  ASSERT_TRUE(QFile::remove(Dir.File("film.sub")));
  for (const char* fifo : {"part.ts", "film.sub", "other.sub", "list"}) ASSERT_TRUE(MakeFifo(Dir.File(fifo)));
  WriteFile(Dir.File("l.ffconcat"), "ffconcat version 1.0\nfile two.mp4\nfile part.ts\n");
  QDir().mkpath(Dir.File("sub"));
  WriteFile(Dir.File("sub/outer.ffconcat"), "ffconcat version 1.0\nfile ../l.ffconcat\n");
  const QString out = Dir.File("out.mkv");
  const struct {
    QStringList Arguments;
    QString Failure;
  } cases[] = {
      {{"-i", Dir.File("l.ffconcat"), "-vcodec", "mpeg4", out}, "Invalid value \"part.ts\" for option \"file\""},
      {{"-i", Dir.File("sub/outer.ffconcat"), "-vcodec", "mpeg4", out}, "Invalid value \"part.ts\" for option \"file\""},
      {{"-f", "concat", "-i", Dir.File("list"), "-vcodec", "mpeg4", out}, "Invalid value \"concat\" for option \"f\""},
      {{"-i", Dir.File("film.idx"), "-scodec", "copy", out},
       "Invalid value \"" + Dir.File("film.sub") + "\" for option \"sub_name\""},
      {{"-f", "vobsub", "-sub_name", Dir.File("other.sub"), "-i", Dir.File("film.idx"), "-scodec", "copy", out},
       "Invalid value \"" + Dir.File("other.sub") + "\" for option \"sub_name\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments.join(' ').toStdString());
    ExpectRefusedUntouched(QStringList{"-y"} + c.Arguments, c.Failure);
  }
}

// ---- Write, then rename ----------------------------------------------------------------

// What a failed run leaves: the user's earlier file of that name, whatever
// name it has, and no file of its own.
TEST_F(FFmpegSafetyTest, AFailedOverwriteKeepsTheEarlierFile) {
  QString error;
  const QString still = Dir.File("damaged.png");
  ASSERT_TRUE(MakeOddFile(still, ofDamagedStill, error)) << error;
  QDir().mkpath(Dir.File("elsewhere"));
  WriteFile(Dir.File("earlier.mp4"), "the user's own file");
  WriteFile(Dir.File("elsewhere/target.mp4"), "the file the link points to");
  ASSERT_EQ(::symlink(QFile::encodeName(Dir.File("elsewhere/target.mp4")).constData(),
                      QFile::encodeName(Dir.File("link.mp4")).constData()),
            0);
  WriteFile(Dir.File("elsewhere/linked.mp4"), "a file of two names");
  ASSERT_EQ(::link(QFile::encodeName(Dir.File("elsewhere/linked.mp4")).constData(),
                   QFile::encodeName(Dir.File("second.mp4")).constData()),
            0);
  for (const char* name : {"earlier.mp4", "link.mp4", "second.mp4"}) {
    SCOPED_TRACE(name);
    const QStringList files = FilesBelow(Folder);
    const QByteArray bytes = FileBytes(Dir.File(name));
    TConvertingFFmpeg engine;
    EXPECT_EQ(engine.Convert({"-y", "-i", still, Dir.File(name)}), "No frame could be decoded from " + still);
    EXPECT_EQ(FileBytes(Dir.File(name)), bytes);
    EXPECT_EQ(FilesBelow(Folder), files);
  }
  EXPECT_TRUE(QFileInfo(Dir.File("link.mp4")).isSymLink());
  EXPECT_EQ(FileBytes(Dir.File("elsewhere/target.mp4")), "the file the link points to");
  EXPECT_EQ(FileBytes(Dir.File("elsewhere/linked.mp4")), "a file of two names");
}

// A finished run replaces the earlier file; a link keeps pointing to the
// file it named, which now holds the output. While the run writes, the
// final name still holds the earlier file and the progress report counts
// what was written.
TEST_F(FFmpegSafetyTest, AFinishedRunReplacesTheFileAtTheEnd) {
  QDir().mkpath(Dir.File("elsewhere"));
  WriteFile(Dir.File("elsewhere/target.avi"), "the file the link points to");
  ASSERT_EQ(::symlink(QFile::encodeName(Dir.File("elsewhere/target.avi")).constData(),
                      QFile::encodeName(Dir.File("link.avi")).constData()),
            0);
  WriteFile(Dir.File("earlier.avi"), "the user's own file");
  for (const char* name : {"earlier.avi", "link.avi", "new.avi"}) {
    SCOPED_TRACE(name);
    const QString output = Dir.File(name);
    const QByteArray before = FileBytes(output);
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Apply({"-y", "-i", Fixture("long.mkv"), "-vcodec", "mpeg4", output}), "");
    engine.SetReportInterval(0);
    int64_t reported = 0;
    bool earlierKept = true;
    engine.SetOnProgress([&](TCustomFFmpeg*, int, int, int, float, float, int64_t ASize, int64_t, int64_t) {
      reported = std::max(reported, ASize);
      earlierKept = earlierKept && FileBytes(output) == before;
    });
    engine.StartConvert(false);
    ASSERT_FALSE(engine.FatalException()) << engine.FatalMessage().toStdString();
    EXPECT_TRUE(earlierKept);
    EXPECT_GT(reported, 0);
    const TMediaCheck check = CheckMedia(output);
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_EQ(check.FileSize, reported);
    EXPECT_NEAR(check.Duration, 3.0, 0.2);
  }
  EXPECT_TRUE(QFileInfo(Dir.File("link.avi")).isSymLink());
  EXPECT_TRUE(CheckMedia(Dir.File("elsewhere/target.avi")).Opened);
  // No temporary file is left.
  EXPECT_EQ(QDir(Folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList({"clip.mp4", "earlier.avi", "elsewhere", "link.avi", "new.avi", "two.mp4"}));
}

// Where a stop comes: before any stream wrote a packet (the stream mapping
// is logged after the headers, before the first packet is read), or after
// some pictures.
enum TStopPoint { spBeforeTheFirstPacket, spAfterSomePictures };

// Stops AEngine's run, on its own thread, at APoint. Lives for one run.
class TStopAt {
public:
  TStopAt(TCustomFFmpeg& AEngine, TStopPoint APoint) : FLevel(LoggerInstance().LogLevel()) {
    TFFLogger& logger = LoggerInstance();
    logger.SetTriggerEventInMainThread(false);
    logger.SetLogLevel(llVerbose);
    if (APoint == spBeforeTheFirstPacket) {
      logger.SetOnLog([&AEngine](QObject*, uint32_t, TLogLevel, const QString& AText) {
        if (AText.contains(QLatin1String("Stream mapping:"))) AEngine.Stop(false);
      });
      return;
    }
    AEngine.SetReportInterval(0);
    AEngine.SetOnProgress([&AEngine](TCustomFFmpeg*, int, int AFrame, int, float, float, int64_t, int64_t, int64_t) {
      if (AFrame >= 10) AEngine.Stop(false);
    });
  }
  ~TStopAt() {
    LoggerInstance().SetOnLog(nullptr);
    LoggerInstance().SetTriggerEventInMainThread(true);
    LoggerInstance().SetLogLevel(FLevel);
  }

private:
  TLogLevel FLevel;
};

// A stopped run is a cancelled one: it never replaces a file. Where the name
// was free it keeps its playable file, when every stream wrote; otherwise
// nothing is left, and never a temporary.
TEST_F(FFmpegSafetyTest, AStoppedRunNeverReplacesAFile) {
  const QString input = Fixture("long.mkv");
  const QByteArray inputBytes = FileBytes(input);
  const struct {
    const char* Name;
    TStopPoint Stop;
    bool Earlier;
  } cases[] = {
      {"before the first packet, over a file", spBeforeTheFirstPacket, true},
      {"after some pictures, over a file", spAfterSomePictures, true},
      {"before the first packet, a free name", spBeforeTheFirstPacket, false},
      {"after some pictures, a free name", spAfterSomePictures, false},
  };
  for (const char* ext : {"avi", "mp4", "mkv"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + " ." + ext);
      const QString output = Dir.File(QStringLiteral("stopped.") + ext);
      QFile::remove(output);
      if (c.Earlier) WriteFile(output, "the user's own file");
      const QStringList before = FilesBelow(Folder);
      {
        TConvertingFFmpeg engine;
        ASSERT_EQ(engine.Apply({"-y", "-i", input, "-vcodec", "mpeg4", "-acodec", "mp2", output}), "");
        const TStopAt stop(engine, c.Stop);
        engine.StartConvert(false);
        EXPECT_FALSE(engine.FatalException()) << engine.FatalMessage().toStdString();
        EXPECT_FALSE(engine.Finished());
      }
      EXPECT_EQ(FileBytes(input), inputBytes);
      if (c.Earlier) {
        EXPECT_EQ(FileBytes(output), "the user's own file");
        EXPECT_EQ(FilesBelow(Folder), before);
        continue;
      }
      if (c.Stop == spBeforeTheFirstPacket) {
        EXPECT_EQ(FilesBelow(Folder), before);
        continue;
      }
      EXPECT_EQ(FilesBelow(Folder).size(), before.size() + 1);
      const TMediaCheck check = CheckMedia(output);
      ASSERT_TRUE(check.Opened) << check.Error;
      EXPECT_EQ(check.OfType(AVMEDIA_TYPE_VIDEO).size(), 1u);
      EXPECT_EQ(check.OfType(AVMEDIA_TYPE_AUDIO).size(), 1u);
      EXPECT_GT(check.Duration, 0.3);
      EXPECT_LT(check.Duration, 2.5);
      EXPECT_EQ(check.DecodeErrors(), 0);
    }
  }
}

// An engine that stops its own run at one step of the run's end, or in the
// run's last progress report (which comes after the trailers).
class TStoppedAtTheEnd : public TConvertingFFmpeg {
public:
  using TCustomFFmpeg::TRunEndStep;
  enum TWhere { swTrailers, swLastReport, swPlacing };

  explicit TStoppedAtTheEnd(TWhere AWhere) : FWhere(AWhere) {
    SetOnProgress([this](TCustomFFmpeg*, int AFileIndex, int, int, float, float, int64_t, int64_t, int64_t) {
      if (AFileIndex < 0 && FWhere == swLastReport) Stop(false);
    });
  }
  ~TStoppedAtTheEnd() override { StopAndWait(); }
  std::vector<TRunEndStep> Reached;

protected:
  void RunEndReached(TRunEndStep AStep) override {
    Reached.push_back(AStep);
    if ((AStep == TRunEndStep::Trailers && FWhere == swTrailers) ||
        (AStep == TRunEndStep::Placing && FWhere == swPlacing))
      Stop(false);
  }

private:
  TWhere FWhere;
};

// A stop races with the run's end: one that comes once the trailers are
// written (while the last report is out, or as the outputs are put in
// place) is too late, and the run ends as finished with its whole file in
// place; one that comes before them makes a stopped run, which keeps the
// earlier file.
TEST_F(FFmpegSafetyTest, AStopAfterTheTrailersComesTooLate) {
  using TStep = TStoppedAtTheEnd::TRunEndStep;
  const struct {
    const char* Name;
    TStoppedAtTheEnd::TWhere Where;
    bool Finished;
  } cases[] = {
      {"before the trailers", TStoppedAtTheEnd::swTrailers, false},
      {"in the last report", TStoppedAtTheEnd::swLastReport, true},
      {"as the outputs are put in place", TStoppedAtTheEnd::swPlacing, true},
  };
  for (const bool threaded : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (threaded ? ", in a worker" : ", on the caller's thread"));
      const QString output = Dir.File("raced.avi");
      WriteFile(output, "the user's own file");
      const QStringList before = FilesBelow(Folder);
      TStoppedAtTheEnd engine(c.Where);
      ASSERT_EQ(engine.Apply({"-y", "-i", Fixture("long.mkv"), "-vcodec", "mpeg4", "-acodec", "mp2", output}), "");
      std::atomic<int> reports{0};
      engine.SetOnTerminate([&](TCustomFFmpeg*) { ++reports; });
      if (threaded) {
        ASSERT_TRUE(engine.StartConvert(true));
        ASSERT_TRUE(WaitUntil([&] { return reports == 1; }));
      } else {
        engine.StartConvert(false);
      }
      EXPECT_FALSE(engine.FatalException()) << engine.FatalMessage().toStdString();
      EXPECT_TRUE(engine.Broken());
      EXPECT_EQ(engine.Finished(), c.Finished);
      EXPECT_EQ(engine.Reached, std::vector<TStep>({TStep::Trailers, TStep::Placing}));
      if (!c.Finished) {
        EXPECT_EQ(FileBytes(output), "the user's own file");
        EXPECT_EQ(engine.PlacedFileNames(), QStringList{QString()});
        EXPECT_EQ(FilesBelow(Folder), before);
        continue;
      }
      EXPECT_EQ(engine.PlacedFileNames(), QStringList{output});
      const TMediaCheck check = CheckMedia(output);
      ASSERT_TRUE(check.Opened) << check.Error;
      EXPECT_NEAR(check.Duration, 3.0, 0.2);
      EXPECT_EQ(check.DecodeErrors(), 0);
      // The whole file in place of the earlier one, and no temporary.
      EXPECT_EQ(FilesBelow(Folder).filter(QStringLiteral("raced")).size(), 1);
      EXPECT_EQ(QDir(Folder).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".brivano-")), QStringList());
    }
  }
}

// Several outputs go in place together: when one of them cannot (its
// folder or its file gone during the run), none does, and every earlier
// file stays.
TEST_F(FFmpegSafetyTest, NoOutputIsPutInPlaceWhenOneCannotBe) {
  for (bool folderGone : {true, false}) {
    SCOPED_TRACE(folderGone ? "the second folder removed" : "the second file removed");
    for (const char* folder : {"o1", "o2"}) QDir().mkpath(Dir.File(folder));
    const QString first = Dir.File("o1/a.avi"), second = Dir.File("o2/b.avi");
    WriteFile(first, "the first earlier file");
    WriteFile(second, "the second earlier file");
    const QStringList firstFolder = FilesBelow(Dir.File("o1"));
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Apply({"-y", "-i", Fixture("long.mkv"), "-vcodec", "mpeg4", first, "-vcodec", "mpeg4", second}),
              "");
    engine.SetReportInterval(0);
    bool removed = false;
    engine.SetOnProgress([&](TCustomFFmpeg*, int, int AFrame, int, float, float, int64_t, int64_t, int64_t) {
      if (removed || AFrame < 10) return;
      removed = true;
      if (folderGone) {
        std::filesystem::remove_all(Dir.File("o2").toStdString());
      } else {
        for (const QString& name : QDir(Dir.File("o2")).entryList(QDir::Files | QDir::Hidden))
          if (name.startsWith('.')) QFile::remove(Dir.File("o2/" + name));
      }
    });
    engine.StartConvert(false);
    ASSERT_TRUE(removed);
    EXPECT_EQ(engine.FatalMessage(), second + ": No such file or directory");
    EXPECT_FALSE(engine.Finished());
    EXPECT_EQ(FileBytes(first), "the first earlier file");
    EXPECT_EQ(FilesBelow(Dir.File("o1")), firstFolder);
    if (!folderGone) {
      EXPECT_EQ(FileBytes(second), "the second earlier file");
      EXPECT_EQ(FilesBelow(Dir.File("o2")), QStringList{"b.avi 23"});
    }
    std::filesystem::remove_all(Dir.File("o1").toStdString());
    std::filesystem::remove_all(Dir.File("o2").toStdString());
  }
}

// An output that keeps existing files: a name taken when the run starts or
// while it runs gets the namer's name, and the file that held it stays;
// without a namer the run fails with the library's text and leaves nothing.
TEST_F(FFmpegSafetyTest, AnOutputKeepingFilesNeverReplacesOne) {
  enum TTaken { tkAtTheStart, tkDuringTheRun };
  const struct {
    const char* Name;
    TTaken Taken;
    bool Namer;
  } cases[] = {
      {"taken at the start, another name", tkAtTheStart, true},
      {"taken during the run, another name", tkDuringTheRun, true},
      {"taken at the start, no other name", tkAtTheStart, false},
      {"taken during the run, no other name", tkDuringTheRun, false},
  };
  const QString input = Fixture("long.mkv");
  const QByteArray inputBytes = FileBytes(input);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString output = Dir.File("kept.avi"), other = Dir.File("kept_1.avi");
    QFile::remove(output);
    QFile::remove(other);
    if (c.Taken == tkAtTheStart) WriteFile(output, "the user's own file");
    const QStringList before = FilesBelow(Folder);
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Apply({"-i", input, "-vcodec", "mpeg4", output}), "");
    QStringList asked;
    engine.KeepExistingFile(0, c.Namer ? TOutputNamer([&](const QString& ATaken) {
      asked << ATaken;
      return other;
    })
                                       : TOutputNamer());
    engine.SetReportInterval(0);
    engine.SetOnProgress([&](TCustomFFmpeg*, int, int AFrame, int, float, float, int64_t, int64_t, int64_t) {
      if (c.Taken == tkDuringTheRun && AFrame == 10) WriteFile(output, "the user's own file");
    });
    engine.StartConvert(false);
    EXPECT_EQ(FileBytes(input), inputBytes);
    EXPECT_EQ(FileBytes(output), "the user's own file");
    if (!c.Namer) {
      EXPECT_EQ(engine.FatalMessage(), output + ": File exists");
      EXPECT_FALSE(engine.Finished());
      QStringList left = before;
      if (c.Taken == tkDuringTheRun) left << "kept.avi 19";
      left.sort();
      EXPECT_EQ(FilesBelow(Folder), left);
      continue;
    }
    ASSERT_FALSE(engine.FatalException()) << engine.FatalMessage().toStdString();
    EXPECT_EQ(asked, QStringList{output});
    EXPECT_EQ(engine.PlacedFileNames(), QStringList{other});
    const TMediaCheck check = CheckMedia(other);
    ASSERT_TRUE(check.Opened) << check.Error;
    EXPECT_NEAR(check.Duration, 3.0, 0.2);
    // The earlier file, the new one and no temporary.
    EXPECT_EQ(QDir(Folder).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("kept")),
              QStringList({"kept.avi", "kept_1.avi"}));
  }
}

// An output that keeps existing files may replace one file: its own
// earlier one (the file an earlier run of its job left), known by its stamp.
// A finished run replaces it while it is unchanged; one changed at the
// start or during the run is kept and the namer's name taken; a stopped run
// keeps it. The run tells the stamp of the file it put in place.
TEST_F(FFmpegSafetyTest, AnOutputReplacesOnlyItsOwnEarlierFile) {
  enum TChange { chNone, chBeforeTheRun, chDuringTheRun };
  const struct {
    const char* Name;
    TChange Change;
    bool Stop;
    bool Replaced;
  } cases[] = {
      {"unchanged", chNone, false, true},
      {"written to before the run", chBeforeTheRun, false, false},
      {"written to during the run", chDuringTheRun, false, false},
      {"unchanged, the run stopped", chNone, true, false},
  };
  const QString output = Dir.File("own.avi"), other = Dir.File("own_1.avi");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    QFile::remove(other);
    WriteFile(output, "an earlier run's part");
    const std::optional<TFileStamp> own = FileStampOf(output);
    ASSERT_TRUE(own.has_value());
    const auto change = [&] {
      QFile file(output);
      ASSERT_TRUE(file.open(QIODevice::Append));
      file.write(", and more");
    };
    if (c.Change == chBeforeTheRun) change();
    const QByteArray kept = c.Change == chBeforeTheRun ? FileBytes(output) : QByteArray("an earlier run's part");
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Apply({"-i", Fixture("long.mkv"), "-vcodec", "mpeg4", output}), "");
    engine.KeepExistingFile(0, [&](const QString&) { return other; }, own);
    engine.SetReportInterval(0);
    bool reached = false;
    engine.SetOnProgress([&](TCustomFFmpeg*, int, int AFrame, int, float, float, int64_t, int64_t, int64_t) {
      if (AFrame < 10 || std::exchange(reached, true)) return;
      if (c.Change == chDuringTheRun) change();
      if (c.Stop) engine.Stop(false);
    });
    engine.StartConvert(false);
    ASSERT_FALSE(engine.FatalException()) << engine.FatalMessage().toStdString();
    EXPECT_EQ(engine.Finished(), !c.Stop);
    const QString placed = c.Replaced ? output : c.Stop ? QString() : other;
    EXPECT_EQ(engine.PlacedFileNames(), QStringList{placed});
    ASSERT_EQ(engine.PlacedFileStamps().size(), 1u);
    EXPECT_EQ(engine.PlacedFileStamps()[0], placed.isEmpty() ? std::nullopt : FileStampOf(placed));
    if (!c.Replaced) {
      EXPECT_EQ(FileBytes(output), c.Change == chDuringTheRun ? kept + ", and more" : kept);
    }
    if (!placed.isEmpty()) {
      const TMediaCheck check = CheckMedia(placed);
      ASSERT_TRUE(check.Opened) << check.Error;
      EXPECT_NEAR(check.Duration, 3.0, 0.2);
    }
    EXPECT_EQ(QDir(Folder).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".brivano-")), QStringList());
  }
}

// A folder that takes no new file, whose files can be written (a shared or
// handed-over folder): no temporary can be made there, so a run over a file
// there, or through a link to one, fails before it writes, with the
// library's text, and the file stays as it was.
TEST_F(FFmpegSafetyTest, NoTemporaryNoRunOverAFile) {
  const QString locked = Dir.File("locked");
  QDir().mkpath(locked);
  WriteFile(locked + "/earlier.avi", "the user's own file");
  ASSERT_EQ(::symlink(QFile::encodeName(locked + "/earlier.avi").constData(),
                      QFile::encodeName(Dir.File("link.avi")).constData()),
            0);
  const TImmutableFolder immutable(locked);
  if (!immutable.Made()) GTEST_SKIP() << "this file system keeps no folder from taking new files";
  ASSERT_TRUE(QFile(locked + "/earlier.avi").open(QIODevice::Append)) << "the file is writable";
  QString error;
  const QString still = Dir.File("damaged.png");
  ASSERT_TRUE(MakeOddFile(still, ofDamagedStill, error)) << error;
  const QStringList before = FilesBelow(Folder);
  const struct {
    QString Input, Output;
  } cases[] = {
      {Fixture("long.mkv"), locked + "/earlier.avi"},
      {Fixture("long.mkv"), Dir.File("link.avi")},
      {still, locked + "/earlier.avi"},
      {Fixture("long.mkv"), locked + "/new.avi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.Input + " -> " + c.Output).toStdString());
    TConvertingFFmpeg engine;
    EXPECT_EQ(engine.Convert({"-y", "-i", c.Input, "-vcodec", "mpeg4", c.Output}),
              c.Output + ": Operation not permitted");
    EXPECT_EQ(FilesBelow(Folder), before);
    EXPECT_EQ(FileBytes(locked + "/earlier.avi"), "the user's own file");
    EXPECT_TRUE(QFileInfo(Dir.File("link.avi")).isSymLink());
  }
}

// ---- Honest results ----------------------------------------------------------------------

// Sound whose time stamps keep the encoder from giving a frame back: the
// output would hold no sound at all, so the run fails as one without
// frames does. Where the sound comes through, it lasts about as long as
// the input's 2 s, however far apart its lying time stamps put the packets.
TEST_F(FFmpegSafetyTest, AStreamThatWroteNoPacketFailsTheRun) {
  for (TLyingSampleTable kind : AllLyingSampleTables) {
    const QString input = Dir.File(QStringLiteral("lying%1.m4a").arg(kind));
    QString error;
    ASSERT_TRUE(MakeLyingSampleTable(input, kind, error)) << error.toStdString();
    for (const char* ext : {".avi", ".mp4"}) {
      SCOPED_TRACE(input.toStdString() + " -> " + ext);
      const QString output = Dir.File(QString("out") + ext);
      TConvertingFFmpeg engine;
      const QString failure = engine.Convert({"-i", input, output});
      if (failure.isEmpty()) {
        // Then the sound is there.
        const TMediaCheck check = CheckMedia(output);
        ASSERT_TRUE(check.Opened) << check.Error;
        ASSERT_EQ(check.OfType(AVMEDIA_TYPE_AUDIO).size(), 1u);
        EXPECT_GT(check.OfType(AVMEDIA_TYPE_AUDIO)[0]->Frames, 0);
        EXPECT_LE(check.Duration, 2 + 5);
        EXPECT_LE(check.OfType(AVMEDIA_TYPE_AUDIO)[0]->Duration(), 2 + 5);
        QFile::remove(output);
        continue;
      }
      EXPECT_EQ(failure, "No frame could be decoded from " + input);
      EXPECT_FALSE(QFile::exists(output));
    }
  }
}

// A sound shorter than the priming of its encoder converts whole, in a
// container that times sound by its samples (the priming plays in front of
// it) as in one of time stamps: the run writes sound, and succeeds.
TEST_F(FFmpegSafetyTest, ASoundShorterThanItsEncodersPrimingConverts) {
  const QString input = Dir.File("blip.wav");
  TMediaSpec spec;
  spec.Duration = 0.023;
  spec.Audio.push_back({.Codec = "pcm_s16le"});
  QString error;
  ASSERT_TRUE(MakeMedia(input, spec, error)) << error.toStdString();
  for (const char* name : {"blip.avi", "blip.mp4"}) {
    SCOPED_TRACE(name);
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Convert({"-i", input, Dir.File(name)}), "");
    const TMediaCheck check = CheckMedia(Dir.File(name));
    ASSERT_TRUE(check.Opened) << check.Error;
    ASSERT_EQ(check.OfType(AVMEDIA_TYPE_AUDIO).size(), 1u);
    EXPECT_GT(check.OfType(AVMEDIA_TYPE_AUDIO)[0]->LoudSamples, 0);
  }
}

// An input that was cut after it was opened, before the run began: the run
// fails as one whose input is cut while it is read.
TEST_F(FFmpegSafetyTest, AnInputCutBeforeTheRunFails) {
  const QString input = MakeLongRawClip(Dir.File("long-raw.avi"));
  const QString output = Dir.File("cut.avi");
  TConvertingFFmpeg engine;
  ASSERT_EQ(engine.Apply({"-i", input, "-vcodec", "mpeg4", output}), "");
  std::filesystem::resize_file(input.toStdString(), std::filesystem::file_size(input.toStdString()) / 2);
  engine.StartConvert(false);
  EXPECT_EQ(engine.FatalMessage(), input + ": I/O error");
  EXPECT_FALSE(engine.Finished());
  EXPECT_FALSE(QFile::exists(output));
}

// An output whose file or folder is gone when the run ends: the run fails
// with the library's text for a missing file.
TEST_F(FFmpegSafetyTest, AnOutputGoneAtTheEndFailsTheRun) {
  for (bool folderGone : {false, true}) {
    SCOPED_TRACE(folderGone ? "folder removed" : "file removed");
    QDir().mkpath(Dir.File("out"));
    const QString output = Dir.File("out/gone.avi");
    TConvertingFFmpeg engine;
    ASSERT_EQ(engine.Apply({"-i", Fixture("long.mkv"), "-vcodec", "mpeg4", output}), "");
    engine.SetReportInterval(0);
    bool removed = false;
    engine.SetOnProgress([&](TCustomFFmpeg*, int, int AFrame, int, float, float, int64_t, int64_t, int64_t) {
      if (removed || AFrame < 10) return;
      removed = true;
      if (folderGone) {
        std::filesystem::remove_all(Dir.File("out").toStdString());
      } else {
        for (const QString& name : QDir(Dir.File("out")).entryList(QDir::Files | QDir::Hidden))
          QFile::remove(Dir.File("out/" + name));
      }
    });
    engine.StartConvert(false);
    ASSERT_TRUE(removed);
    EXPECT_TRUE(engine.FatalException());
    EXPECT_EQ(engine.FatalMessage(), output + ": No such file or directory");
    EXPECT_FALSE(engine.Finished());
    EXPECT_FALSE(QFile::exists(output));
  }
}

// The file size limit stops the writing where it is reached: the queued
// frames of the encoders (libx264 holds some forty pictures) are not flushed
// past it. The sound reached the limit before the first picture left the
// encoder, so the run fails as a file too large and leaves no file.
TEST_F(FFmpegSafetyTest, TheFileSizeLimitStopsTheEncodersQueues) {
  const QString limited = Dir.File("limited.mp4");
  TConvertingFFmpeg engine;
  EXPECT_EQ(engine.Convert({"-i", Fixture("long.mkv"), "-vcodec", "libx264", "-fs", "1000", limited}),
            limited + ": File too large");
  EXPECT_FALSE(engine.Finished());
  EXPECT_FALSE(QFile::exists(limited));
}

TEST_F(FFmpegSafetyTest, TheFileSizeLimitIsALimit) {
  const QString full = Dir.File("full.mkv"), limited = Dir.File("limited.mkv");
  TConvertingFFmpeg whole;
  ASSERT_EQ(whole.Convert({"-i", Fixture("long.mkv"), "-vcodec", "mpeg4", "-b", "800000", full}), "");
  const int64_t fullSize = QFileInfo(full).size();
  const int64_t limit = fullSize / 4;
  TConvertingFFmpeg engine;
  ASSERT_EQ(engine.Convert({"-i", Fixture("long.mkv"), "-vcodec", "mpeg4", "-b", "800000", "-fs",
                            QString::number(limit), limited}),
            "");
  const TMediaCheck check = CheckMedia(limited);
  ASSERT_TRUE(check.Opened) << check.Error;
  EXPECT_LE(check.FileSize, limit);
  EXPECT_EQ(check.DecodeErrors(), 0);
}

}  // namespace
