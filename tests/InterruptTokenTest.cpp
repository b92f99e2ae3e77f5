// Interrupt tokens on opened inputs: a raised token ends the library's reads,
// also one that blocks, on both the library's and the unicode road; and the
// packet read that retries "try again" gives up. The descriptors that
// "pipe:N" names (a pipe, a socket): what goes through them arrives whole,
// and a raised token ends a read or a write that waits for the other end.
#include "runtime/InterruptToken.h"

#include "runtime/FFUtils.h"
#include "runtime/FFmpegHandles.h"
#include "runtime/UnicodeProtocol.h"
#include "LocalPeers.h"
#include "TestSupport.h"
#include "TestWait.h"

#include <atomic>
#include <clocale>
#include <memory>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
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

// The two ends of a pipe or of a socket pair, blocking as a shell gives
// them; closed with the test.
struct TChannel {
  explicit TChannel(bool ASocket) {
    int fds[2] = {-1, -1};
    if (ASocket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) : ::pipe2(fds, O_CLOEXEC)) return;
    Reader = fds[0];
    Writer = fds[1];
  }
  ~TChannel() {
    for (const int fd : {Reader, Writer})
      if (fd >= 0) ::close(fd);
  }
  TChannel(const TChannel&) = delete;
  TChannel& operator=(const TChannel&) = delete;
  static QString Name(int AFd) { return QStringLiteral("pipe:%1").arg(AFd); }
  // Reads what comes until the other end goes or AEnd holds.
  void ReadUntil(const std::atomic<bool>& AEnd, QByteArray* AInto = nullptr) const {
    char buffer[65536];
    for (pollfd ready{Reader, POLLIN, 0}; !AEnd;)
      if (::poll(&ready, 1, 20) > 0) {
        const ssize_t n = ::read(Reader, buffer, sizeof buffer);
        if (n <= 0) return;
        if (AInto) AInto->append(buffer, n);
      }
  }
  int Reader = -1, Writer = -1;
};

bool Open(int AFd) { return ::fcntl(AFd, F_GETFD) >= 0; }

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

// "pipe:N" as an output and as an input, over a pipe and over a socket: our
// own I/O, which takes and gives every byte in order, and leaves the
// descriptor open when it closes; one that is not open fails at once.
TEST_F(InterruptTokenTest, APipeNameCarriesEveryByteAndLeavesItsDescriptorOpen) {
  QByteArray data(1 << 20, '\0');
  for (qsizetype i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
  const QByteArray wav = MakeWav(44100, 88200);
  for (const bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "a socket" : "a pipe");
    {
      TChannel channel(socket);
      ASSERT_GE(channel.Writer, 0);
      const std::atomic<bool> never{false};
      QByteArray got;
      std::thread reader([&] { channel.ReadUntil(never, &got); });
      TInterruptToken interrupt;
      AVIOContext* pb = nullptr;
      ASSERT_EQ(OpenOutputFile(&pb, TChannel::Name(channel.Writer).toUtf8().constData(), interrupt), 0);
      EXPECT_TRUE(IsUnicodeContext(pb));
      for (qsizetype done = 0; done < data.size(); done += 100000) {
        const auto size = static_cast<int>(std::min<qsizetype>(100000, data.size() - done));
        avformat.avio_write(pb, reinterpret_cast<const unsigned char*>(data.constData() + done), size);
      }
      EXPECT_EQ(CloseOutputFile(&pb), 0);
      EXPECT_TRUE(Open(channel.Writer));
      ::shutdown(channel.Writer, SHUT_WR);  // the reader's end (a pipe's end needs its writer closed)
      if (!socket) ::close(std::exchange(channel.Writer, -1));
      reader.join();
      EXPECT_TRUE(got == data) << got.size() << " bytes";
    }
    {
      TChannel channel(socket);
      std::thread writer([&, fd = channel.Writer] {
        for (qsizetype done = 0; done < wav.size();) {
          const ssize_t n = ::write(fd, wav.constData() + done, static_cast<size_t>(wav.size() - done));
          if (n <= 0) break;
          done += n;
        }
        ::close(fd);
      });
      QByteArray samples;
      int ret;
      {
        TInput input(TChannel::Name(channel.Reader));
        ASSERT_EQ(input.Result, 0) << AVErrorText(input.Result).toStdString();
        EXPECT_TRUE(IsUnicodeContext(input.Context->pb));
        while ((ret = avformat.av_read_frame(input.Context, Packet.get())) >= 0) {
          samples.append(reinterpret_cast<const char*>(Packet->data), Packet->size);
          avcodec.av_packet_unref(Packet.get());
        }
      }
      writer.join();
      channel.Writer = -1;
      EXPECT_EQ(ret, AVERROR_EOF) << AVErrorText(ret).toStdString();
      EXPECT_TRUE(samples == wav.mid(44)) << samples.size() << " bytes";
      EXPECT_TRUE(Open(channel.Reader));
    }
  }
  int closed[2];
  ASSERT_EQ(::pipe(closed), 0);
  ::close(closed[0]);
  ::close(closed[1]);
  TInterruptToken interrupt;
  AVIOContext* pb = nullptr;
  EXPECT_EQ(OpenOutputFile(&pb, TChannel::Name(closed[1]).toUtf8().constData(), interrupt), AVERROR(EBADF));
  EXPECT_EQ(pb, nullptr);
}

// A write to "pipe:N" whose reader takes nothing, and a read from one whose
// writer gives nothing, wait (as the library's would) until another thread
// raises the token: then they fail with AVERROR_EXIT. A run that did not end
// has its other end released by the guard.
TEST_F(InterruptTokenTest, AWaitOnAPipeNameEndsWhenAnotherThreadRaisesTheToken) {
  for (const bool socket : {false, true}) {
    for (const bool writing : {true, false}) {
      SCOPED_TRACE(std::string(socket ? "a socket" : "a pipe") + (writing ? ", writing" : ", reading"));
      TChannel channel(socket);
      ASSERT_GE(channel.Writer, 0);
      // The writing side's context, or the input (after the bytes it reads).
      TInterruptToken outputInterrupt;
      AVIOContext* pb = nullptr;
      std::unique_ptr<TInput> input;
      if (writing) {
        ASSERT_EQ(OpenOutputFile(&pb, TChannel::Name(channel.Writer).toUtf8().constData(), outputInterrupt), 0);
      } else {
        const QByteArray data(32768, '\0');
        ASSERT_EQ(::write(channel.Writer, data.constData(), data.size()), data.size());
        input = std::make_unique<TInput>(TChannel::Name(channel.Reader), "s16le");
        ASSERT_EQ(input->Result, 0) << AVErrorText(input->Result).toStdString();
      }
      TInterruptToken& interrupt = writing ? outputInterrupt : input->Interrupt;
      std::atomic<bool> done{false};
      std::atomic<int64_t> taken{0};  // read: the bytes of the packets read
      std::thread stopper([&] {
        // Waits until the other end holds what the writer could put there,
        // or the reader has taken what there was.
        TSteadyCount steady(16384);
        WaitUntil([&] { return done || steady(writing ? BytesWaiting(channel.Reader) : taken.load()); });
        interrupt.Raise();
        if (WaitUntil([&] { return done.load(); })) return;
        if (writing) channel.ReadUntil(done);
        else ::close(std::exchange(channel.Writer, -1));
      });
      int result = 0;
      if (writing) {
        const QByteArray data(8 << 20, 'x');
        avformat.avio_write(pb, reinterpret_cast<const unsigned char*>(data.constData()), static_cast<int>(data.size()));
        avformat.avio_flush(pb);
        result = pb->error;
        done = true;
        CloseOutputFile(&pb);
      } else {
        while ((result = avformat.av_read_frame(input->Context, Packet.get())) >= 0) {
          taken += Packet->size;
          avcodec.av_packet_unref(Packet.get());
        }
        done = true;
      }
      stopper.join();
      EXPECT_EQ(result, AVERROR_EXIT) << AVErrorText(result).toStdString();
    }
  }
}

}  // namespace
