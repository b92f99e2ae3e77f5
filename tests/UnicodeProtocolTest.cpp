// File names for the libraries, and the "unicode:utf8:" road: a name that the
// C library's charset cannot carry is opened, written, read and seeked through
// our own I/O context. The tests force an ASCII charset to take that road.
#include "runtime/UnicodeProtocol.h"

#include "runtime/FFUtils.h"
#include "runtime/FFmpegHandles.h"
#include "runtime/FFmpegStubs.h"
#include "runtime/InterruptToken.h"
#include "runtime/MyUtils.h"
#include "LocalPeers.h"
#include "TestSupport.h"

#include <QFile>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Switches the C library's character set (LC_CTYPE) for one scope.
class TCharset {
public:
  explicit TCharset(const char* ALocale) : FSaved(std::setlocale(LC_CTYPE, nullptr)) {
    EXPECT_NE(std::setlocale(LC_CTYPE, ALocale), nullptr) << ALocale;
  }
  ~TCharset() { std::setlocale(LC_CTYPE, FSaved.c_str()); }
  TCharset(const TCharset&) = delete;
  TCharset& operator=(const TCharset&) = delete;

private:
  std::string FSaved;
};

struct TNameCase {
  QString Name;
  bool Needs;
};

void ExpectNames(const std::vector<TNameCase>& ACases) {
  for (const TNameCase& c : ACases) {
    SCOPED_TRACE(c.Name.left(80).toStdString());
    EXPECT_EQ(NeedsUnicodeName(c.Name), c.Needs);
    const std::string converted = ToFFmpegFileName(c.Name);
    const QByteArray expected = c.Needs ? "unicode:utf8:" + c.Name.toUtf8() : c.Name.toUtf8();
    EXPECT_EQ(QByteArray::fromStdString(converted), expected);
    EXPECT_EQ(HasUnicodePrefix(converted.c_str()), c.Needs);
    EXPECT_EQ(FromFFmpegFileName(converted.c_str()), c.Name);
  }
}

TEST(UnicodeNames, UnderUTF8EveryNameIsHandedOverAsItIs) {
  TCharset utf8("C.UTF-8");
  ExpectNames({
      {"/tmp/plain.wav", false},
      {QStringLiteral("/tmp/视频 测试.wav"), false},
      {QStringLiteral("/tmp/café/ü.mp4"), false},
      {QStringLiteral("c:/视频.wav"), false},
  });
}

TEST(UnicodeNames, UnderASCIIForeignNamesTakeTheUnicodeRoad) {
  TCharset ascii("C");
  ExpectNames({
      {"/tmp/plain.wav", false},
      {"relative name.avi", false},
      {QStringLiteral("/tmp/视频 测试.wav"), true},
      {QStringLiteral("/tmp/café.wav"), true},
      {QStringLiteral("c:/视频.wav"), true},  // a one-letter prefix is no protocol
      {QStringLiteral("/tmp/") + QString(3000, QChar(0x89C6)) + ".wav", true},
      // Known prefixes are never converted, whatever they hold.
      {QStringLiteral("http://例子.com/视频.mp4"), false},
      {QStringLiteral("stream:视频"), false},
      {"udp://239.0.0.1:1234", false},
  });
  // A name already converted stays as it is.
  const QString converted = QStringLiteral("unicode:utf8:/tmp/视频.wav");
  EXPECT_FALSE(NeedsUnicodeName(converted));
  EXPECT_EQ(QByteArray::fromStdString(ToFFmpegFileName(converted)), converted.toUtf8());
}

TEST(UnicodeNames, PrefixAndDecoding) {
  EXPECT_TRUE(HasUnicodePrefix("unicode:utf8:x"));
  EXPECT_FALSE(HasUnicodePrefix("unicode:utf8:"));  // nothing after it
  EXPECT_FALSE(HasUnicodePrefix("Unicode:utf8:x"));
  EXPECT_FALSE(HasUnicodePrefix("/tmp/unicode:utf8:x"));
  EXPECT_FALSE(HasUnicodePrefix(nullptr));
  EXPECT_EQ(DecodeUnicodeName("unicode:utf8:/a:b/视频.wav"), QStringLiteral("/a:b/视频.wav"));
  EXPECT_EQ(EncodeUnicodeName(QStringLiteral("/视频")), QByteArray("unicode:utf8:") + QStringLiteral("/视频").toUtf8());
}

// A 16-bit mono PCM WAV file: the 44-byte header and the samples.
QByteArray MakeWav(int ASampleRate, int ASamples) {
  QByteArray data;
  uint32_t seed = 12345;
  for (int i = 0; i < ASamples; ++i) {
    seed = seed * 1103515245u + 12345u;
    const auto sample = static_cast<uint16_t>(seed >> 16);
    data.append(static_cast<char>(sample & 0xff)).append(static_cast<char>(sample >> 8));
  }
  auto le32 = [](uint32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
  auto le16 = [](uint16_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
  QByteArray wav = "RIFF" + le32(36 + static_cast<uint32_t>(data.size())) + "WAVE";
  wav += "fmt " + le32(16) + le16(1) + le16(1) + le32(static_cast<uint32_t>(ASampleRate)) +
         le32(static_cast<uint32_t>(ASampleRate * 2)) + le16(2) + le16(16);
  wav += "data" + le32(static_cast<uint32_t>(data.size())) + data;
  return wav;
}

struct TRoadCase {
  const char* Name;
  const char* Locale;
  bool Unicode;
};
void PrintTo(const TRoadCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

struct TInputClose {
  void operator()(AVFormatContext* AContext) const { CloseInputFile(&AContext); }
};
using TInputPtr = std::unique_ptr<AVFormatContext, TInputClose>;

class UnicodeFileTest : public testing::TestWithParam<TRoadCase> {
protected:
  void SetUp() override { LoadMediaLibraries(); }
};

// The file is written over a longer one, then opened, probed, read whole and
// seeked; under ASCII all of it through the unicode road.
TEST_P(UnicodeFileTest, WritesReadsAndSeeksAWav) {
  constexpr int SampleRate = 8000;
  TTempDir dir;
  const QString path = dir.File(QStringLiteral("视频 测试.wav"));
  WriteFile(path, QByteArray(100000, 'x'));
  const QByteArray wav = MakeWav(SampleRate, SampleRate);
  TCharset charset(GetParam().Locale);

  const std::string name = ToFFmpegFileName(path);
  ASSERT_EQ(HasUnicodePrefix(name.c_str()), GetParam().Unicode) << name;
  TInterruptToken interrupt;
  AVIOContext* pb = nullptr;
  ASSERT_EQ(OpenOutputFile(&pb, name.c_str(), interrupt), 0);
  EXPECT_EQ(IsUnicodeContext(pb), GetParam().Unicode);
  avformat.avio_write(pb, reinterpret_cast<const unsigned char*>(wav.constData()), static_cast<int>(wav.size()));
  ASSERT_EQ(CloseOutputFile(&pb), 0);
  EXPECT_EQ(pb, nullptr);
  ASSERT_EQ(FileSize64(path), wav.size());  // the longer file was truncated

  AVFormatContext* raw = nullptr;
  ASSERT_EQ(OpenInputFile(&raw, name.c_str(), nullptr, nullptr, interrupt), 0);
  TInputPtr input(raw);
  EXPECT_EQ(IsUnicodeContext(input->pb), GetParam().Unicode);
  EXPECT_EQ(avformat.avio_size(input->pb), wav.size());
  ASSERT_GE(avformat.avformat_find_stream_info(input.get(), nullptr), 0);
  EXPECT_STREQ(input->iformat->name, "wav");
  ASSERT_EQ(input->nb_streams, 1u);
  const AVCodecParameters* params = input->streams[0]->codecpar;
  EXPECT_EQ(params->codec_id, AV_CODEC_ID_PCM_S16LE);
  EXPECT_EQ(params->sample_rate, SampleRate);
  EXPECT_EQ(params->ch_layout.nb_channels, 1);

  TAVPacketPtr packet(avcodec.av_packet_alloc());
  QByteArray samples;
  int ret;
  while ((ret = avformat.av_read_frame(input.get(), packet.get())) >= 0) {
    samples.append(reinterpret_cast<const char*>(packet->data), packet->size);
    avcodec.av_packet_unref(packet.get());
  }
  EXPECT_EQ(ret, AVERROR_EOF);
  EXPECT_TRUE(samples == wav.mid(44)) << samples.size() << " bytes read";

  const int64_t target = SampleRate / 2;  // the stream counts in samples
  ASSERT_GE(avformat.av_seek_frame(input.get(), 0, target, AVSEEK_FLAG_BACKWARD), 0);
  ASSERT_GE(avformat.av_read_frame(input.get(), packet.get()), 0);
  EXPECT_EQ(packet->pts, target);
  EXPECT_TRUE(QByteArray(reinterpret_cast<const char*>(packet->data), packet->size) ==
              wav.mid(44 + 2 * target, packet->size));
}

INSTANTIATE_TEST_SUITE_P(Road, UnicodeFileTest,
                         testing::Values(TRoadCase{"Unicode", "C", true}, TRoadCase{"Library", "C.UTF-8", false}),
                         [](const testing::TestParamInfo<TRoadCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST(UnicodeFile, MissingFileIsNoSuchFile) {
  LoadMediaLibraries();
  TTempDir dir;
  const QString path = dir.File(QStringLiteral("缺失.wav"));
  TCharset ascii("C");
  const std::string name = ToFFmpegFileName(path);
  ASSERT_TRUE(HasUnicodePrefix(name.c_str()));
  TInterruptToken interrupt;
  AVFormatContext* input = nullptr;
  const int ret = OpenInputFile(&input, name.c_str(), nullptr, nullptr, interrupt);
  EXPECT_EQ(ret, AVERROR(ENOENT));
  EXPECT_EQ(input, nullptr);
  EXPECT_EQ(FormatAVError(path, ret), path + ": No such file or directory");
}

// Makes a folder the working folder for one scope.
class TWorkingFolder {
public:
  explicit TWorkingFolder(const std::filesystem::path& AFolder) : FSaved(std::filesystem::current_path()) {
    std::filesystem::current_path(AFolder);
  }
  ~TWorkingFolder() { std::filesystem::current_path(FSaved); }

private:
  std::filesystem::path FSaved;
};

// The libraries read "a:" at the start of a name as a protocol; a local file
// of such a name is opened as that file, on every road. Names that are no
// local file go to the libraries as they are.
TEST(UnicodeFile, ColonNamesOfLocalFilesAreOpenedAsFiles) {
  LoadMediaLibraries();
  TTempDir dir;
  TWorkingFolder working(dir.Path());
  const QByteArray wav = MakeWav(8000, 800);
  const struct {
    const char* Name;
    QString File;       // created, then opened by this name
    const char* Locale;
    QByteArray Handed;  // what the libraries get
  } cases[] = {
      {"relative", "a:b.wav", "C.UTF-8", "file:a:b.wav"},
      {"a time in the name", "meeting10:30.wav", "C.UTF-8", "file:meeting10:30.wav"},
      {"a protocol's name", "http:clip.wav", "C.UTF-8", "file:http:clip.wav"},
      {"a colon first", ":clip.wav", "C.UTF-8", "file::clip.wav"},
      {"Chinese before the colon", QStringLiteral("会议 10:30.wav"), "C.UTF-8", QStringLiteral("会议 10:30.wav").toUtf8()},
      {"absolute", dir.File("x:y.wav"), "C.UTF-8", dir.File("x:y.wav").toUtf8()},
      {"relative, unicode road", QStringLiteral("视频:b.wav"), "C", "unicode:utf8:" + QStringLiteral("视频:b.wav").toUtf8()},
      {"relative, charset road", "c:d.wav", "C", "file:c:d.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      std::ofstream file(QFile::encodeName(c.File).toStdString(), std::ios::binary);  // QFile takes ":x" for a resource
      file.write(wav.constData(), wav.size());
      ASSERT_TRUE(file.good());
    }
    TCharset charset(c.Locale);
    const std::string name = ToFFmpegFileName(c.File);
    EXPECT_EQ(QByteArray::fromStdString(name), c.Handed);
    EXPECT_EQ(FromFFmpegFileName(name.c_str()), c.File);
    TInterruptToken interrupt;
    AVFormatContext* raw = nullptr;
    const int ret = OpenInputFile(&raw, name.c_str(), nullptr, nullptr, interrupt);
    ASSERT_EQ(ret, 0) << FormatAVError(c.File, ret).toStdString();
    TInputPtr input(raw);
    EXPECT_STREQ(input->iformat->name, "wav");
    EXPECT_EQ(FromFFmpegFileName(input->url), c.File);
  }

  // Not a local file: handed over unchanged, and the library says what it makes of it.
  for (const char* name : {"a:missing.wav", "stream:1:x", "udp://239.0.0.1:1234"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ToFFmpegFileName(QString::fromUtf8(name)), name);
    EXPECT_EQ(FromFFmpegFileName(name), name);
  }
  TInterruptToken interrupt;
  AVFormatContext* raw = nullptr;
  EXPECT_EQ(OpenInputFile(&raw, "a:missing.wav", nullptr, nullptr, interrupt), AVERROR_PROTOCOL_NOT_FOUND);
  EXPECT_EQ(raw, nullptr);
}

TEST(UnicodeFile, RegisteringTwiceIsHarmless) {
  LoadMediaLibraries();
  RegisterUnicodeProtocol();
  RegisterUnicodeProtocol();
  EXPECT_TRUE(UnicodeProtocolRegistered());
  TTempDir dir;
  const QString path = dir.File(QStringLiteral("测试.bin"));
  WriteFile(path, "abc");
  AVIOContext* pb = nullptr;
  ASSERT_EQ(UnicodeOpen(EncodeUnicodeName(path).constData(), AVIO_FLAG_READ, &pb), 0);
  EXPECT_EQ(avformat.avio_size(pb), 3);
  EXPECT_EQ(UnicodeClose(&pb), 0);
}

}  // namespace

// The libraries open only the protocols of the whitelist: those that wrap
// other names are refused with the library's error before anything is read
// or written, as inputs and as outputs; the watch sees every name an input's
// demuxer opens by itself and may refuse it.
TEST(UnicodeFile, OnlyWhitelistedProtocolsOpen) {
  LoadMediaLibraries();
  TTempDir dir;
  const QString clip = dir.File("clip.wav");
  WriteFile(clip, "RIFF");  // a refused open never reads or writes them
  const QByteArray bytes = "RIFF";
  TInterruptToken interrupt;
  for (const QString& name : {"concat:" + clip + "|" + clip, "async:" + clip, "cache:" + clip, "crypto:" + clip,
                              "subfile,,start,0,end,0,,:" + clip}) {
    SCOPED_TRACE(name.toStdString());
    AVFormatContext* input = nullptr;
    EXPECT_EQ(OpenInputFile(&input, name.toUtf8().constData(), nullptr, nullptr, interrupt), AVERROR(EINVAL));
    EXPECT_EQ(input, nullptr);
  }
  for (const QString& name : {"tee:" + clip, "md5:" + clip}) {
    SCOPED_TRACE(name.toStdString());
    AVIOContext* pb = nullptr;
    EXPECT_EQ(OpenOutputFile(&pb, name.toUtf8().constData(), interrupt), AVERROR(EINVAL));
    EXPECT_EQ(pb, nullptr);
  }
  std::ifstream in(clip.toStdString(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes.toStdString());
}

// A name that a context's protocol lists keep out is told to its watch again
// after the library refused it, marked as such: a name no protocol opens,
// and a name that opens, are not.
TEST(UnicodeFile, TheWatchIsToldOfANameTheProtocolListsRefused) {
  LoadMediaLibraries();
  TTempDir dir;
  const QString clip = dir.File("clip.wav");
  WriteFile(clip, MakeWav(8000, 800));
  std::vector<std::pair<QString, int>> told;
  const TOpenWatch watch = [&](const char* AName, int AFlags) {
    told.emplace_back(QString::fromUtf8(AName), AFlags);
    return 0;
  };
  const struct {
    QString Name;
    const char* Blacklist;
    bool Opens, Refused;
  } cases[] = {
      {"concat:" + clip + "|" + clip, nullptr, false, true},
      {"crypto:" + clip, nullptr, false, true},
      {clip, "file", false, true},
      {"nosuchprotocol:" + clip, nullptr, false, false},
      {dir.File("missing.wav"), nullptr, false, false},
      {clip, nullptr, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name.toStdString());
    TAVFormatContextPtr context(avformat.avformat_alloc_context());
    ASSERT_TRUE(context);
    ASSERT_TRUE(RestrictProtocols(context.get()));
    context->url = avutil.av_strdup("");  // the library's opener compares names with the context's
    if (c.Blacklist) context->protocol_blacklist = avutil.av_strdup(c.Blacklist);
    InstallUnicodeIOHooks(context.get(), &watch);
    told.clear();
    AVIOContext* pb = nullptr;
    const int ret = context->io_open(context.get(), &pb, c.Name.toUtf8().constData(), AVIO_FLAG_READ, nullptr);
    EXPECT_EQ(ret >= 0, c.Opens);
    if (pb) context->io_close2(context.get(), pb);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), std::make_pair(c.Name, int{AVIO_FLAG_READ}));  // before the open
    if (c.Refused) {
      ASSERT_EQ(told.size(), 2u);
      EXPECT_EQ(told.back(), std::make_pair(c.Name, AVIO_FLAG_READ | OpenRefusedByProtocolList));
    } else {
      EXPECT_EQ(told.size(), 1u);
    }
  }
}

TEST(UnicodeFile, TheWatchSeesAndMayRefuseWhatADemuxerOpens) {
  LoadMediaLibraries();
  TTempDir dir;
  const QString part = dir.File("part.wav");
  WriteFile(part, MakeWav(8000, 1600));
  const QString list = dir.File("list.ffconcat");
  std::ofstream(list.toStdString()) << "ffconcat version 1.0\nfile part.wav\n";
  TInterruptToken interrupt;
  QStringList seen;
  TOpenWatch watch = [&](const char* AName, int AFlags) {
    seen << QString::fromUtf8(AName);
    return (AFlags & AVIO_FLAG_WRITE) ? AVERROR(EPERM) : 0;
  };
  AVFormatContext* input = nullptr;
  ASSERT_EQ(OpenInputFile(&input, list.toUtf8().constData(), nullptr, nullptr, interrupt, &watch), 0);
  EXPECT_EQ(seen, QStringList{list});
  EXPECT_STREQ(input->protocol_whitelist, ProtocolWhitelist);
  CloseInputFile(&input);
  seen.clear();
  watch = [&](const char* AName, int) {
    seen << QString::fromUtf8(AName);
    return AVERROR(EPERM);
  };
  EXPECT_EQ(OpenInputFile(&input, list.toUtf8().constData(), nullptr, nullptr, interrupt, &watch), AVERROR(EPERM));
  EXPECT_EQ(seen, QStringList{list});
}

// A reader that would open a file with the library's own opener, on a
// context of its own where no interrupt reaches a wait in open(2) or in a
// read, is refused before it starts when that file is a FIFO: the join
// reader's files, the join list itself, a VobSub index's stream file. The
// open returns at once; a FIFO whose writer never comes would hold it
// for good otherwise.
TEST(UnicodeFile, AReaderThatWouldWaitInTheLibrarysOpenerIsRefused) {
  LoadMediaLibraries();
  TTempDir dir;
  for (const char* fifo : {"part.ts", "film.sub", "list"}) ASSERT_TRUE(MakeFifo(dir.File(fifo)));
  WriteFile(dir.File("film.idx"), "# VobSub index file, v7 (do not modify this line!)\nsize: 720x576\n");
  WriteFile(dir.File("list.ffconcat"), "ffconcat version 1.0\nfile part.ts\n");
  const struct {
    const char* Name;
    const char* Format;
  } cases[] = {{"film.idx", nullptr}, {"list.ffconcat", nullptr}, {"list", "concat"}};
  TInterruptToken interrupt;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    AVFormatContext* input = nullptr;
    const AVInputFormat* format = c.Format ? avformat.av_find_input_format(c.Format) : nullptr;
    EXPECT_EQ(OpenInputFile(&input, dir.File(c.Name).toUtf8().constData(), format, nullptr, interrupt), AVERROR(EINVAL));
    EXPECT_EQ(input, nullptr);
  }
}
