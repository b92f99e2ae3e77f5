// Join lists: the files a list of the libraries' "concat" demuxer names, as
// it reads them (words, quotes, escapes, comments, names relative to the
// list, lists naming lists), those whose readers open further files, and the
// file guard that holds what a job reads apart from what it writes.
#include "engine/FileGuard.h"
#include "runtime/FFmpegStubs.h"
#include "runtime/JoinList.h"
#include "runtime/UnicodeProtocol.h"
#include "LocalPeers.h"
#include "MkMedia.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <cerrno>

namespace {

// AFolder with a folder "sub", a clip "a.mkv" and a VobSub pair "film.idx" and "film.sub".
void MakeReadersFolder(const QString& AFolder) {
  LoadMediaLibraries();
  QDir().mkpath(AFolder + "/sub");
  QString error;
  TMediaSpec clip;
  clip.Video = TVideoSpec{};
  ASSERT_TRUE(MakeMedia(AFolder + "/a.mkv", clip, error)) << error.toStdString();
  TMediaSpec pair;
  pair.Format = VobSubFormat;
  pair.Subtitles.emplace_back();
  ASSERT_TRUE(MakeMedia(AFolder + "/film.idx", pair, error)) << error.toStdString();
}

}  // namespace

TEST(JoinListTest, FilesAreReadAsTheDemuxerReadsThem) {
  TTempDir dir;
  const QString folder = QString::fromStdString(dir.Path().string());
  QDir().mkpath(folder + "/sub");
  WriteFile(folder + "/list.ffconcat",
            "ffconcat version 1.0\n"
            "# file commented.mp4\n"
            "file a.mp4\n"
            "  file   'with space.mp4'  \n"
            "file with\\ escape.mp4\n"
            "duration 2\n"
            "file /abs/b.mp4\n"
            "file file:c.mp4\n"  // a protocol: from the current folder, as the library opens it
            "file http://host/d.mp4\n"
            "file sub/inner.ffconcat\r\n");
  WriteFile(folder + "/sub/inner.ffconcat", "ffconcat version 1.0\nfile ../e.mp4\nfile ../list.ffconcat\n");
  EXPECT_TRUE(IsJoinList(folder + "/list.ffconcat"));
  EXPECT_FALSE(IsJoinList(folder + "/none.ffconcat"));
  EXPECT_EQ(JoinListFiles(folder + "/list.ffconcat"),
            (QStringList{folder + "/a.mp4", folder + "/with space.mp4", folder + "/with escape.mp4", "/abs/b.mp4",
                         QDir::current().absoluteFilePath("c.mp4"), folder + "/sub/inner.ffconcat", folder + "/sub/../e.mp4",
                         folder + "/sub/../list.ffconcat"}));
  // A list without the signature, read because the user said it is one.
  WriteFile(folder + "/plain.txt", "file a.mp4\n");
  EXPECT_FALSE(IsJoinList(folder + "/plain.txt"));
  EXPECT_EQ(JoinListFiles("file:" + folder + "/plain.txt"), QStringList{folder + "/a.mp4"});
  EXPECT_TRUE(JoinListFiles(folder + "/none.txt").isEmpty());
}

// The libraries end a line of a list at LF, CR, CR LF or a NUL byte: every
// name is found, whichever ends the lines have (a list written on an old Mac
// names its files as well as one written elsewhere).
TEST(JoinListTest, EveryLineEndEndsALine) {
  TTempDir dir;
  const QString folder = QString::fromStdString(dir.Path().string());
  const struct {
    const char* What;
    QByteArray Text;
  } cases[] = {
      {"LF", "ffconcat version 1.0\nfile a.mp4\nfile b.mp4\n"},
      {"CR", "ffconcat version 1.0\rfile a.mp4\rfile b.mp4\r"},
      {"CR LF", "ffconcat version 1.0\r\nfile a.mp4\r\nfile b.mp4\r\n"},
      {"CR without a last end", "ffconcat version 1.0\rfile a.mp4\rfile b.mp4"},
      {"mixed", "ffconcat version 1.0\rfile a.mp4\r\n\n\rfile b.mp4\n"},
      {"NUL", QByteArray("ffconcat version 1.0\nfile a.mp4\nfile b.mp4\n").replace('\n', '\0')},
      {"a comment ended by CR", "ffconcat version 1.0\r# file c.mp4\rfile a.mp4\rfile b.mp4\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const QString list = folder + "/list.ffconcat";
    QFile file(list);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.Text);
    file.close();
    EXPECT_TRUE(IsJoinList(list));
    EXPECT_EQ(JoinListFiles(list), (QStringList{folder + "/a.mp4", folder + "/b.mp4"}));
  }
}

// The "option" lines: key and value as the demuxer reads them, those of the
// lists a list names too.
TEST(JoinListTest, OptionLinesAreRead) {
  TTempDir dir;
  const QString folder = QString::fromStdString(dir.Path().string());
  WriteFile(folder + "/list.ffconcat",
            "ffconcat version 1.0\rfile a.mp4\roption protocol_whitelist 'file,concat'\rfile inner.ffconcat\r");
  WriteFile(folder + "/inner.ffconcat", "ffconcat version 1.0\nfile b.mp4\n  option   probesize 32\n");
  using TOptions = std::vector<std::pair<QString, QString>>;
  EXPECT_EQ(JoinListOptions(folder + "/list.ffconcat"),
            (TOptions{{"protocol_whitelist", "file,concat"}, {"probesize", "32"}}));
  EXPECT_TRUE(JoinListOptions(folder + "/inner.ffconcat") == (TOptions{{"probesize", "32"}}));
}

// The files of a list whose readers open further files by themselves, which
// the join reader's contexts would open where no watch of the caller's
// reaches: a playlist (whatever its name), a picture sequence, a VobSub
// index; also in a list the list names. Media files and the lists it names
// are no such files. A file's reader is found without starting it: an
// index whose stream file is a FIFO is found at once.
TEST(JoinListTest, FilesWhoseReadersOpenFurtherFilesAreFound) {
  TTempDir dir;
  const QString folder = QString::fromStdString(dir.Path().string());
  ASSERT_NO_FATAL_FAILURE(MakeReadersFolder(folder));
  WriteFile(folder + "/p.m3u8", "#EXTM3U\n#EXTINF:1.0,\ns0.ts\n#EXT-X-ENDLIST\n");
  WriteFile(folder + "/named.wav", "#EXTM3U\n#EXTINF:1.0,\ns0.ts\n#EXT-X-ENDLIST\n");
  WriteFile(folder + "/sub/inner.ffconcat", "ffconcat version 1.0\nfile ../a.mkv\nfile '../p.m3u8'\n");
  ASSERT_TRUE(QFile::copy(folder + "/film.idx", folder + "/waits.idx"));
  ASSERT_TRUE(MakeFifo(folder + "/waits.sub"));
  const struct {
    QByteArray List;
    QString Entry;
  } cases[] = {
      {"ffconcat version 1.0\nfile a.mkv\nfile a.mkv\n", {}},
      {"ffconcat version 1.0\nfile a.mkv\nfile p.m3u8\n", "p.m3u8"},
      {"ffconcat version 1.0\nfile named.wav\n", "named.wav"},
      {"ffconcat version 1.0\nfile a.mkv\nfile sub/inner.ffconcat\n", "../p.m3u8"},
      {"ffconcat version 1.0\nfile pic%03d.png\n", "pic%03d.png"},
      {"ffconcat version 1.0\nfile 'pic*.png'\n", "pic*.png"},
      {"ffconcat version 1.0\nfile missing.wav\n", {}},
      {"ffconcat version 1.0\nfile a.mkv\nfile film.idx\n", "film.idx"},
      {"ffconcat version 1.0\nfile waits.idx\n", "waits.idx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.List.toStdString());
    WriteFile(folder + "/list.ffconcat", c.List);
    EXPECT_EQ(NestingJoinListEntry(folder + "/list.ffconcat"), c.Entry);
  }
  EXPECT_TRUE(ReaderOpensFurtherFiles(folder + "/a.mkv", "a.mkv", avformat.av_find_input_format("hls")));
  EXPECT_FALSE(ReaderOpensFurtherFiles(folder + "/a.mkv", "a.mkv"));
}

// The stream file that the VobSub reader opens beside an index: the one its
// option names, else the index's name with its last three characters made
// "sub" ("IDX": "SUB") after a dot; the reader refuses any other name.
TEST(JoinListTest, AVobSubIndexsStreamFileIsNamedAsItsReaderNamesIt) {
  const struct {
    QString Index, SubName, Stream;
  } cases[] = {
      {"film.idx", {}, "film.sub"},
      {"/videos/film.IDX", {}, "/videos/film.SUB"},
      {"film.Idx", {}, "film.sub"},
      {"film.idx.idx", {}, "film.idx.sub"},
      {"film.txt", {}, "film.sub"},
      {"film.ab", {}, {}},
      {"d.x/film", {}, {}},
      {"idx", {}, {}},
      {"film.idx", "other.dat", "other.dat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.Index + " " + c.SubName).toStdString());
    EXPECT_EQ(VobSubStreamName(c.Index, c.SubName), c.Stream);
  }
}

// The files that a reader would open with the libraries' own opener, where a
// wait for the other end hears no stop: a FIFO that a join list names (also
// in a list the list names), a join list that is a FIFO itself, and a VobSub
// index's stream file that is one (named beside it or by the reader's
// option). A FIFO beside a file of another reader is none of them, nor is a
// file that does not wait; a FIFO input whose reader cannot be known before
// is held to the VobSub reader's rule.
TEST(JoinListTest, FilesWhoseOpenWouldWaitAreFound) {
  TTempDir dir;
  const QString folder = QString::fromStdString(dir.Path().string());
  ASSERT_NO_FATAL_FAILURE(MakeReadersFolder(folder));
  ASSERT_TRUE(QFile::copy(folder + "/film.idx", folder + "/waits.idx"));
  for (const char* fifo : {"/p.ts", "/waits.sub", "/a.sub", "/list-fifo", "/other.sub", "/in.idx", "/in.sub"})
    ASSERT_TRUE(MakeFifo(folder + fifo));
  WriteFile(folder + "/plain.ffconcat", "ffconcat version 1.0\nfile a.mkv\nfile film.idx\n");
  WriteFile(folder + "/fifo.ffconcat", "ffconcat version 1.0\nfile a.mkv\nfile 'p.ts'\n");
  WriteFile(folder + "/sub/inner.ffconcat", "ffconcat version 1.0\nfile ../p.ts\n");
  WriteFile(folder + "/outer.ffconcat", "ffconcat version 1.0\nfile a.mkv\nfile sub/inner.ffconcat\n");
  const auto format = [](const char* AName) { return avformat.av_find_input_format(AName); };
  const struct {
    QString Input;
    const char* Format;
    QByteArray SubName;
    QByteArray Option, Value;
  } cases[] = {
      {folder + "/plain.ffconcat", nullptr, {}, {}, {}},
      {folder + "/fifo.ffconcat", nullptr, {}, "file", "p.ts"},
      {folder + "/outer.ffconcat", nullptr, {}, "file", "../p.ts"},
      {folder + "/fifo.ffconcat", "concat", {}, "file", "p.ts"},
      {folder + "/list-fifo", "concat", {}, "f", "concat"},
      {folder + "/film.idx", nullptr, {}, {}, {}},
      {folder + "/waits.idx", nullptr, {}, "sub_name", (folder + "/waits.sub").toUtf8()},
      {folder + "/waits.idx", "vobsub", {}, "sub_name", (folder + "/waits.sub").toUtf8()},
      {folder + "/film.idx", "vobsub", (folder + "/other.sub").toUtf8(), "sub_name", (folder + "/other.sub").toUtf8()},
      {folder + "/waits.idx", "mpeg", {}, {}, {}},
      {folder + "/a.mkv", nullptr, {}, {}, {}},
      {folder + "/in.idx", nullptr, {}, "sub_name", (folder + "/in.sub").toUtf8()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.Input + " " + (c.Format ? c.Format : "") + " " + c.SubName).toStdString());
    AVDictionary* options = nullptr;
    if (!c.SubName.isEmpty()) avutil.av_dict_set(&options, "sub_name", c.SubName.constData(), 0);
    const TWaitingFile waiting = WaitingNestedFile(c.Input, c.Format ? format(c.Format) : nullptr, options);
    avutil.av_dict_free(&options);
    EXPECT_EQ(waiting.Option, c.Option);
    EXPECT_EQ(waiting.Value, c.Value);
  }
  EXPECT_TRUE(WaitsForAnotherParty(folder + "/p.ts"));
  EXPECT_FALSE(WaitsForAnotherParty(folder + "/a.mkv"));
  EXPECT_FALSE(WaitsForAnotherParty(folder + "/sub"));
  EXPECT_FALSE(WaitsForAnotherParty(folder + "/missing.ts"));
}

TEST(FileGuardTest, AFileIsReadOrWrittenNeverBoth) {
  TTempDir dir;
  const QString in = dir.File("in.mp4"), out = dir.File("out.mp4");
  WriteFile(in, "x");
  TFileGuard guard;
  EXPECT_TRUE(guard.AddRead(in));
  EXPECT_TRUE(guard.AddWritten(out));
  EXPECT_TRUE(guard.IsRead("file:" + in));
  EXPECT_FALSE(guard.IsRead(out));
  // Before a run nothing is refused: the run's check at its start does it.
  EXPECT_TRUE(guard.AddWritten(dir.File("sub/../in.mp4")));
  EXPECT_TRUE(guard.Refusal().isEmpty());
  guard.Clear();
  EXPECT_TRUE(guard.ReadNames().isEmpty());

  // While a run is on, the watches refuse.
  ASSERT_TRUE(guard.AddRead(in));
  ASSERT_TRUE(guard.AddWritten(out));
  guard.SetStrict(true);
  EXPECT_EQ((*guard.OutputWatch())(QFile::encodeName(in).constData(), AVIO_FLAG_WRITE), AVERROR(EPERM));
  EXPECT_EQ((*guard.OutputWatch())(QFile::encodeName(in).constData(), AVIO_FLAG_READ), 0);
  EXPECT_EQ((*guard.InputWatch())(QFile::encodeName(out).constData(), AVIO_FLAG_READ), AVERROR(EPERM));
  EXPECT_EQ(guard.Refusal(), TFileGuard::SameFileText);
  EXPECT_EQ((*guard.InputWatch())(QFile::encodeName(dir.File("other.mp4")).constData(), AVIO_FLAG_READ), 0);
  EXPECT_EQ(guard.ReadNames(), (QStringList{in, dir.File("other.mp4")}));
  EXPECT_EQ(guard.TakeRefusal(), TFileGuard::SameFileText);
  EXPECT_TRUE(guard.Refusal().isEmpty());
}

// A name the protocol lists kept from opening is a refusal too, with the
// engine's text for the library's error (as when that name is an input),
// also before the run: a reader that skipped
// it must not make the run look whole.
TEST(FileGuardTest, ANameTheProtocolListsRefusedIsARefusal) {
  TFileGuard guard;
  const char* name = "concat:a.ts|b.ts";
  EXPECT_EQ((*guard.InputWatch())(name, AVIO_FLAG_READ | OpenRefusedByProtocolList), AVERROR(EINVAL));
  EXPECT_TRUE(guard.Refused());
  EXPECT_TRUE(guard.RefusedByProtocolList());
  EXPECT_EQ(guard.Refusal(), "concat:a.ts|b.ts: Invalid data found when processing input");
  EXPECT_EQ((*guard.OutputWatch())("crypto:c.ts", AVIO_FLAG_WRITE | OpenRefusedByProtocolList), AVERROR(EINVAL));
  EXPECT_EQ(guard.TakeRefusal(), "concat:a.ts|b.ts: Invalid data found when processing input");  // the first one
  EXPECT_FALSE(guard.Refused());
  EXPECT_FALSE(guard.RefusedByProtocolList());
}
