// Interrupt tokens on opened inputs: a raised token ends the library's reads,
// also one that blocks, on both the library's and the unicode road; and the
// packet read that retries "try again" gives up.
#include "runtime/InterruptToken.h"

#include "runtime/FFUtils.h"
#include "runtime/FFmpegHandles.h"
#include "runtime/UnicodeProtocol.h"
#include "TestSupport.h"

#include <clocale>
#include <string>
#include <thread>

namespace {

// A 16-bit stereo PCM WAV file of ASamples silent samples.
QByteArray MakeWav(int ASampleRate, int ASamples) {
  auto le32 = [](uint32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
  auto le16 = [](uint16_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
  const QByteArray data(ASamples * 4, '\0');
  QByteArray wav = "RIFF" + le32(36 + static_cast<uint32_t>(data.size())) + "WAVE";
  wav += "fmt " + le32(16) + le16(1) + le16(2) + le32(static_cast<uint32_t>(ASampleRate)) +
         le32(static_cast<uint32_t>(ASampleRate * 4)) + le16(4) + le16(16);
  return wav + "data" + le32(static_cast<uint32_t>(data.size())) + data;
}

// An input opened through OpenInputFile, closed with the test.
struct TInput {
  explicit TInput(const QString& AFileName, const char* AFormat = nullptr, AVDictionary* AOptions = nullptr,
                  int AAVIOFlags = 0) {
    Context = avformat.avformat_alloc_context();
    Context->avio_flags |= AAVIOFlags;
    const AVInputFormat* format = AFormat ? avformat.av_find_input_format(AFormat) : nullptr;
    Result = OpenInputFile(&Context, ToFFmpegFileName(AFileName).c_str(), format, &AOptions, Interrupt);
    avutil.av_dict_free(&AOptions);
  }
  ~TInput() { CloseInputFile(&Context); }
  TInterruptToken Interrupt;
  AVFormatContext* Context = nullptr;
  int Result = 0;
};

class InterruptTokenTest : public testing::Test {
protected:
  void SetUp() override {
    LoadMediaLibraries();
    Packet.reset(avcodec.av_packet_alloc());
  }
  TTempDir Dir;
  TAVPacketPtr Packet;
};

TEST(InterruptToken, RaiseAndReset) {
  TInterruptToken token;
  const AVIOInterruptCB callback = token.Callback();
  EXPECT_FALSE(token.Raised());
  EXPECT_EQ(callback.callback(callback.opaque), 0);
  token.Raise();
  EXPECT_TRUE(token.Raised());
  EXPECT_NE(callback.callback(callback.opaque), 0);
  token.Reset();
  EXPECT_EQ(callback.callback(callback.opaque), 0);
}

// Once the token is raised, the next read from the file fails with
// AVERROR_EXIT instead of going on to the end.
TEST_F(InterruptTokenTest, ARaisedTokenEndsTheReadsOnBothRoads) {
  const QByteArray wav = MakeWav(44100, 88200);  // 2 s, 350 kB: more than one buffer
  const struct {
    const char* Road;
    const char* Locale;
  } roads[] = {{"library", "C.UTF-8"}, {"unicode", "C"}};
  for (const auto& road : roads) {
    SCOPED_TRACE(road.Road);
    const QString file = Dir.File(QStringLiteral("视频-%1.wav").arg(road.Road));
    WriteFile(file, wav);
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, road.Locale);
    TInput input(file);
    std::setlocale(LC_CTYPE, saved.c_str());
    ASSERT_EQ(input.Result, 0) << FormatAVError(file, input.Result).toStdString();
    EXPECT_EQ(IsUnicodeContext(input.Context->pb), std::string(road.Road) == "unicode");

    ASSERT_GE(avformat.av_read_frame(input.Context, Packet.get()), 0);
    int64_t bytes = Packet->size;
    avcodec.av_packet_unref(Packet.get());
    input.Interrupt.Raise();
    int ret;
    while ((ret = avformat.av_read_frame(input.Context, Packet.get())) >= 0) {
      bytes += Packet->size;
      avcodec.av_packet_unref(Packet.get());
    }
    EXPECT_EQ(ret, AVERROR_EXIT) << AVErrorText(ret).toStdString();
    EXPECT_LT(bytes, wav.size() - 44);
    EXPECT_EQ(AVErrorText(ret), "Immediate exit requested");
  }
}

// A read that waits for a file to grow (the file protocol's "follow") blocks
// inside the library; raising the token from another thread ends it. (The
// read's own timeout of 30 s only keeps a failure from hanging.)
TEST_F(InterruptTokenTest, ABlockingReadEndsWhenAnotherThreadRaisesTheToken) {
  const QString file = Dir.File("growing.raw");
  WriteFile(file, QByteArray(64 * 1024, '\0'));
  AVDictionary* options = nullptr;
  avutil.av_dict_set(&options, "follow", "1", 0);
  avutil.av_dict_set(&options, "rw_timeout", "30000000", 0);
  TInput input(file, "s16le", options);
  ASSERT_EQ(input.Result, 0) << FormatAVError(file, input.Result).toStdString();

  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    input.Interrupt.Raise();
  });
  int ret;
  int64_t bytes = 0;
  while ((ret = avformat.av_read_frame(input.Context, Packet.get())) >= 0) {
    bytes += Packet->size;
    avcodec.av_packet_unref(Packet.get());
  }
  stopper.join();
  EXPECT_EQ(ret, AVERROR_EXIT) << AVErrorText(ret).toStdString();
}

TEST_F(InterruptTokenTest, ReadFrameRetryingStopsAtTheTokenAndGivesUpOnTryAgain) {
  const QString file = Dir.File("sound.raw");
  WriteFile(file, QByteArray(8 * 1024, '\0'));

  {
    SCOPED_TRACE("an ordinary input reads to its end");
    TInput input(file, "s16le");
    ASSERT_EQ(input.Result, 0);
    int ret;
    while ((ret = ReadFrameRetrying(input.Context, Packet.get(), input.Interrupt)) >= 0)
      avcodec.av_packet_unref(Packet.get());
    EXPECT_EQ(ret, AVERROR_EOF);
  }
  {
    SCOPED_TRACE("a raised token ends the read before it asks the library");
    TInput input(file, "s16le");
    ASSERT_EQ(input.Result, 0);
    input.Interrupt.Raise();
    EXPECT_EQ(ReadFrameRetrying(input.Context, Packet.get(), input.Interrupt), AVERROR_EXIT);
  }
  {
    SCOPED_TRACE("an input that keeps saying try again");
    AVDictionary* options = nullptr;
    avutil.av_dict_set(&options, "follow", "1", 0);
    TInput input(file, "s16le", options, AVIO_FLAG_NONBLOCK);
    ASSERT_EQ(input.Result, 0);
    int ret;
    while ((ret = ReadFrameRetrying(input.Context, Packet.get(), input.Interrupt, std::chrono::milliseconds(50))) >= 0)
      avcodec.av_packet_unref(Packet.get());
    EXPECT_EQ(ret, AVERROR(EAGAIN)) << AVErrorText(ret).toStdString();
  }
}

}  // namespace
