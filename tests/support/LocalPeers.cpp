/*
 * Builds peers on this machine that hold a program at a waiting or stalled input or output, and
 * watches the program through /proc. TLocalServer accepts loopback connections on its own thread
 * and then keeps them silent, stops after sending its data, or answers HTTP with one byte a
 * second; each of its loops calls Pause to notice Close. MakeWaitingEnd and MakeStallingEnd each
 * give the program a name to use, a check that tells when it waits or is stalled, and a release
 * that lets it go on. SignalWhenWaiting and SignalOncePlaced run the program, poll such a check,
 * send a signal and collect how it ended.
 */
#include "LocalPeers.h"

#include "ChildProcess.h"
#include "MediaCheck.h"
#include "TestSupport.h"
#include "TestWait.h"
#include "TwoNames.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A server lives at most this long, whatever the test does.
constexpr auto ServerLife = std::chrono::minutes(5);

sockaddr_in Loopback(int APort) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(APort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The port the kernel gave the socket, or 0 when it cannot be read.
int BoundPort(int ASocket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(ASocket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace

bool MakeFifo(const QString& APath) { return ::mkfifo(QFile::encodeName(APath).constData(), 0600) == 0; }

// Binding to port 0 lets the kernel choose a free port, and the socket is closed again at once, so
// the port is free only as of this moment; 0 means none was found.
int FreeLocalPort(int ASocketType) {
  const int socket = ::socket(AF_INET, ASocketType | SOCK_CLOEXEC, 0);
  if (socket < 0) return 0;
  const sockaddr_in address = Loopback(0);
  const int port = ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? BoundPort(socket) : 0;
  ::close(socket);
  return port;
}

// The header line is skipped. The port after the colon is hexadecimal: a local address
// "0100007F:1F90" gives port 8080. For udp any row with the port counts; for tcp only a listening
// row counts.
bool LocalPortTaken(const char* AProtocol, int APort) {
  // /proc/net/tcp and /proc/net/udp: "sl local_address rem_address st ...",
  // addresses as hex "IP:PORT"; TCP state 0A is LISTEN.
  std::ifstream table(std::string("/proc/net/") + AProtocol);
  const bool tcp = std::string(AProtocol) == "tcp";
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    if (!(fields >> slot >> local >> remote >> state)) continue;
    const size_t colon = local.find(':');
    if (colon == std::string::npos) continue;
    // Only the port is compared, so a socket on any local address counts.
    if (std::stoi(local.substr(colon + 1), nullptr, 16) != APort) continue;
    if (!tcp || state == "0A") return true;
  }
  return false;
}

bool HeldOpenBy(const QString& AFileName, pid_t AProcess) { return TimesHeldOpenBy(AFileName, AProcess) > 0; }

int TimesHeldOpenBy(const QString& AFileName, pid_t AProcess) {
  // Counts the entries of /proc/PID/fd whose link target equals the canonical path; AProcess 0
  // means this process, and a folder that cannot be read, such as one of a process that has gone,
  // gives 0.
  const std::filesystem::path wanted = std::filesystem::weakly_canonical(AFileName.toStdString());
  const std::string folder = AProcess == 0 ? std::string("/proc/self/fd") : "/proc/" + std::to_string(AProcess) + "/fd";
  std::error_code error;
  int times = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::error_code linkError;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), linkError);
    if (!linkError && target == wanted) ++times;
  }
  return times;
}

TLocalServer::TLocalServer(TKind AKind, QByteArray AData) : FKind(AKind), FData(std::move(AData)) {
  FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(0);
  // The connections take it over: a peer that writes and is not read waits soon.
  const int receiveBuffer = 4096;
  if (FListener >= 0) ::setsockopt(FListener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  // The listener binds to port 0 on loopback; any failure throws, so every server has a port and a
  // serving thread.
  if (FListener < 0 || ::bind(FListener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(FListener, 8) != 0)
    throw std::runtime_error("cannot listen on the loopback address");
  FPort = BoundPort(FListener);
  // The thread starts only after the listener and FPort are set, because Serve uses them.
  FThread = std::thread([this] { Serve(); });
}

TLocalServer::~TLocalServer() {
  Close();
  ::close(FListener);
}

// FEnding is set under the lock and every Pause is woken before the join, so when Close returns
// each loop of the thread has stopped; a second call finds no thread to join.
void TLocalServer::Close() {
  {
    std::lock_guard lock(FLock);
    FEnding = true;
  }
  FChanged.notify_all();
  if (FThread.joinable()) FThread.join();
}

// True while the server should go on: it waits up to AMilliseconds and returns false as soon as
// Close has come. Pause(0) is only a check.
bool TLocalServer::Pause(int AMilliseconds) {
  std::unique_lock lock(FLock);
  return !FChanged.wait_for(lock, std::chrono::milliseconds(AMilliseconds), [this] { return FEnding; });
}

void TLocalServer::Serve() {
  const auto end = std::chrono::steady_clock::now() + ServerLife;
  std::vector<int> connections;
  // Each round checks the life limit and Close, then polls the listener for 20 ms, so Close takes
  // effect within about 20 ms, or within one Pause step while Answer or SendAll runs.
  while (std::chrono::steady_clock::now() < end && Pause(0)) {
    // Once FDraining is set, each round reads and drops whatever the held connections have sent.
    if (FDraining) DrainConnections(connections);
    pollfd ready{FListener, POLLIN, 0};
    if (::poll(&ready, 1, 20) <= 0) continue;
    const int connection = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // An HTTP peer is answered on this thread, so while one answer trickles out no other
    // connection is accepted.
    if (FKind == SlowHttp) {
      Answer(connection);
      ::close(connection);
      continue;
    }
    // A stalling server sends all of FData before holding the connection; a connection that cannot
    // take it all is closed and not counted.
    if (FKind == Stalling && !SendAll(connection)) {
      ::close(connection);
      continue;
    }
    // FServed counts held connections and answered requests; the waiting and stalled checks read
    // it.
    ++FServed;
    connections.push_back(connection);  // held open, never written to (again)
  }
  // Held connections are closed only when the thread ends, which the peer then sees as the end of
  // the connection.
  for (const int connection : connections) ::close(connection);
}

bool TLocalServer::SendAll(int AConnection) {
  // Each round waits up to 20 ms for room and sends without blocking; EAGAIN and EINTR are
  // retried, while Close or any other error gives false.
  for (qsizetype sent = 0; sent < FData.size();) {
    if (!Pause(0)) return false;
    pollfd ready{AConnection, POLLOUT, 0};
    if (::poll(&ready, 1, 20) <= 0) continue;
    const ssize_t n = ::send(AConnection, FData.constData() + sent, static_cast<size_t>(FData.size() - sent),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (n > 0) sent += n;
  }
  return true;
}

void TLocalServer::DrainConnections(const std::vector<int>& AConnections) {
  // Reads from every connection until it has nothing more to give at this moment.
  char buffer[65536];
  for (const int connection : AConnections)
    while (::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

void TLocalServer::Answer(int AConnection) {
  // The request, up to its empty line.
  std::string request;
  char buffer[1024];
  // Reads until the blank line that ends the header, or about 64 KiB; a peer that closes first or
  // an error ends the answer before anything is sent or counted.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    pollfd ready{AConnection, POLLIN, 0};
    if (!Pause(0)) return;
    if (::poll(&ready, 1, 20) <= 0) continue;
    const ssize_t got = ::recv(AConnection, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    request.append(buffer, static_cast<size_t>(got));
  }
  ++FServed;
  // Content-Length promises far more than the loop below sends, so the client keeps waiting for
  // the rest of the body.
  const std::string header =
      "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\n";
  if (::send(AConnection, header.data(), header.size(), MSG_NOSIGNAL) < 0) return;
  // A byte a second, for as long as the server lives and the peer stays.
  for (int second = 0; second < 300 && Pause(second == 0 ? 0 : 1000); ++second)
    if (::send(AConnection, "G", 1, MSG_NOSIGNAL) < 0) return;
}

namespace {

// Connects to a loopback port and lets go at once.
void ConnectOnce(int APort) {
  // A blocking connect on loopback is enough for a listening program to accept a connection; the
  // socket is closed right away.
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(APort);
  if (socket >= 0) ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (socket >= 0) ::close(socket);
}

// Opens the other end of a FIFO for a moment: a waiting reader sees its end,
// a waiting writer gets its reader (and then a broken pipe).
void TouchFifo(const QString& APath, int AMode) {
  // The open does not block, so the test never hangs here; when it fails there is nothing to
  // close.
  const int fd = ::open(QFile::encodeName(APath).constData(), AMode | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

}  // namespace

// Texts for the test's messages, one per kind.
const char* WaitingKindName(TWaitingKind AKind) {
  switch (AKind) {
    case wkFifoIn: return "a FIFO input nobody writes";
    case wkListenIn: return "a listening tcp input nobody connects to";
    case wkSilentIn: return "a tcp input whose server never sends";
    case wkUdpIn: return "a udp input with nothing arriving";
    case wkSlowHttpIn: return "an http input sending a byte a second";
    case wkFifoOut: return "a FIFO output nobody reads";
    case wkListenOut: return "a listening tcp output nobody connects to";
  }
  return "";
}

bool IsOutputKind(TWaitingKind AKind) { return AKind == wkFifoOut || AKind == wkListenOut; }

TWaitingEnd MakeWaitingEnd(TWaitingKind AKind, const QString& AFolder) {
  TWaitingEnd end;
  // The check it builds ignores the pid and looks the port up in /proc/net.
  const auto portTaken = [](const char* AProtocol, int APort) {
    return [AProtocol, APort](pid_t) { return LocalPortTaken(AProtocol, APort); };
  };
  switch (AKind) {
    case wkFifoIn:
    case wkFifoOut: {
      const bool input = AKind == wkFifoIn;
      const QString path = AFolder + (input ? "/in.fifo" : "/pipe-out.ts");
      // Only the input kind gets a Waiting check here: the program holding the FIFO open, as seen
      // in its /proc descriptors.
      MakeFifo(path);
      end.Name = path;
      if (input) end.Waiting = [path](pid_t AProcess) { return HeldOpenBy(path, AProcess); };
      end.Release = [path, input] { TouchFifo(path, input ? O_WRONLY : O_RDONLY); };
      break;
    }
    case wkListenIn:
    case wkListenOut: {
      // A free port is picked for the program to listen on; it counts as waiting once the port is
      // in LISTEN state.
      const int port = FreeLocalPort(SOCK_STREAM);
      end.Name = QStringLiteral("tcp://127.0.0.1:%1?listen=1").arg(port);
      end.Waiting = portTaken("tcp", port);
      end.Release = [port] { ConnectOnce(port); };
      break;
    }
    case wkUdpIn: {
      const int port = FreeLocalPort(SOCK_DGRAM);
      end.Name = QStringLiteral("udp://127.0.0.1:%1").arg(port);
      end.Waiting = portTaken("udp", port);
      // Nothing is sent to the udp port to release the program.
      end.Release = [] {};
      break;
    }
    case wkSilentIn:
    case wkSlowHttpIn: {
      const bool http = AKind == wkSlowHttpIn;
      // The server is shared, so the callbacks keep it alive as long as the end itself.
      end.Server = std::make_shared<TLocalServer>(http ? TLocalServer::SlowHttp : TLocalServer::Silent);
      const int port = end.Server->Port();
      end.Name = http ? QStringLiteral("http://127.0.0.1:%1/clip.ts").arg(port) : QStringLiteral("tcp://127.0.0.1:%1").arg(port);
      // Waiting once the server has accepted the connection, or for http once it has read the
      // request.
      end.Waiting = [server = end.Server](pid_t) { return server->Served() > 0; };
      end.Release = [server = end.Server] { server->Close(); };
      break;
    }
  }
  return end;
}

TSignalledRun SignalWhenWaiting(const QString& AProgram, const QStringList& AArguments,
                                const std::function<bool(pid_t)>& AWaiting, int ASignal,
                                const std::function<void()>& ARelease, const QString& AStandardOutput) {
  TSignalledRun run;
  TChildProcess process;
  if (!AStandardOutput.isEmpty()) process.SetStandardOutputFile(AStandardOutput);
  if (!process.Start(AProgram, AArguments)) return run;
  const pid_t pid = process.Pid();
  // The loop checks about every 10 ms until the program ends, the guard expires or AWaiting
  // reports the wait; run.Waited records the last answer, and the signal is sent in every case.
  const QDeadlineTimer guard(HangGuard);
  while (process.Running() && !guard.hasExpired() && !(run.Waited = AWaiting(pid))) process.WaitForFinished(std::chrono::milliseconds(10));
  process.Signal(ASignal);
  // When the signal alone does not end the program within the hang guard, the release lets it out
  // of its wait and it gets one more guard before it is killed; Ended tells whether the signal
  // alone was enough.
  run.Ended = process.WaitForFinished();
  if (!run.Ended) {
    ARelease();
    if (!process.WaitForFinished()) process.Kill();
  }
  run.Crashed = process.Crashed();
  // One field holds the signal number for a crash and the exit code otherwise.
  run.ExitCode = process.Crashed() ? process.TermSignal() : process.ExitCode();
  run.Errors = QString::fromUtf8(process.StandardError());
  // Empty lines are dropped.
  run.Lines = QString::fromUtf8(process.StandardOutput()).split('\n', Qt::SkipEmptyParts);
  return run;
}

// True once ACount is at least FAtLeast and no call has seen it change for 300 ms; a new value
// restarts the clock. With FAtLeast 16384, 20000 at 0 ms and 20000 again at 350 ms gives true,
// while 20001 at 350 ms restarts the count.
bool TSteadyCount::operator()(int64_t ACount) {
  const auto now = std::chrono::steady_clock::now();
  if (ACount != FLast) {
    FLast = ACount;
    FSince = now;
  }
  return ACount >= FAtLeast && now - FSince >= std::chrono::milliseconds(300);
}

// Sums the send and receive queues, both hexadecimal, of every established connection that has
// APort at either end; on loopback both sides of a connection are rows, so both sides' queues
// count. A queue field "00001000:00000000" adds 4096, and -1 means no such connection was found.
int LocalQueued(int APort) {
  // /proc/net/tcp: "sl local_address rem_address st tx_queue:rx_queue ...",
  // hex; state 01 is ESTABLISHED.
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  int queued = -1;
  const auto port = [](const std::string& AAddress) {
    const size_t colon = AAddress.find(':');
    return colon == std::string::npos ? -1 : std::stoi(AAddress.substr(colon + 1), nullptr, 16);
  };
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    if (!(fields >> slot >> local >> remote >> state >> queues) || state != "01") continue;
    if (port(local) != APort && port(remote) != APort) continue;
    const size_t colon = queues.find(':');
    // std::max turns the starting -1 into 0 at the first matching row.
    queued = std::max(queued, 0) + std::stoi(queues.substr(0, colon), nullptr, 16) +
             std::stoi(queues.substr(colon + 1), nullptr, 16);
  }
  return queued;
}

namespace {

// How much of its file a stalling input gives before it stalls: enough for
// the libraries to find its streams and for the run to write some of each.
constexpr qint64 StallingInputBytes = 1 << 20;

// What a stalling end holds: descriptors, a server, and a thread of the test
// that works on them until the end goes.
struct TStallingHold {
  std::atomic<int> Fd{-1};      // the test's end of the FIFO (a reader, or an input's writer)
  std::atomic<int> Writer{-1};  // skPipeOut in this process: the descriptor the program writes to
  // Ending stops the worker; Released is set by Drain or by the input's Release; Written is set
  // once GiveAndHold has stopped writing.
  std::atomic<bool> Ending{false}, Released{false}, Written{false};
  std::shared_ptr<TLocalServer> Server;
  std::thread Worker;
  // The worker is joined before the descriptors are closed, so it never uses a closed one.
  ~TStallingHold() {
    Ending = true;
    if (Worker.joinable()) Worker.join();
    for (const int fd : {Fd.load(), Writer.load()})
      if (fd >= 0) ::close(fd);
  }
  // Waits at most 20 ms for AEvents on Fd.
  bool Wait(short AEvents) const {
    pollfd ready{Fd, AEvents, 0};
    return ::poll(&ready, 1, 20) > 0;
  }
  // From now on the reader takes everything that comes.
  void Drain() {
    // The exchange lets only the first call start a worker; later calls return at once.
    if (Released.exchange(true)) return;
    Worker = std::thread([this] {
      char buffer[65536];
      // At end of file or on an error it sleeps 20 ms instead of spinning.
      while (!Ending)
        if (Wait(POLLIN) && ::read(Fd, buffer, sizeof buffer) <= 0) ::poll(nullptr, 0, 20);
    });
  }
  // The input's writer: waits for the program's reader, writes AData, then
  // holds the FIFO open until Release or the end.
  void GiveAndHold(const QByteArray& APath, const QByteArray& AData) {
    Worker = std::thread([this, APath, AData] {
      int fd = -1;
      // A non-blocking open for writing fails while no reader has the FIFO open, so this loop
      // retries every 20 ms until the program opens it or the hold ends.
      while (!Ending && (fd = ::open(APath.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
        ::poll(nullptr, 0, 20);  // no reader yet
      Fd = fd;
      // Writes until all of AData is out or the hold ends or is released; when the FIFO is full it
      // just polls again.
      for (qsizetype done = 0; fd >= 0 && done < AData.size() && !Ending && !Released;) {
        const ssize_t n = Wait(POLLOUT) ? ::write(fd, AData.constData() + done, static_cast<size_t>(AData.size() - done)) : 0;
        if (n > 0) done += n;
      }
      // Written is set even when writing was cut short.
      Written = true;
      while (!Ending && !Released) ::poll(nullptr, 0, 20);
      // Closing on release gives the program's reader end of file; the exchange leaves -1 so the
      // destructor does not close it again.
      if (Released && fd >= 0) ::close(Fd.exchange(-1));
    });
  }
};

// A FIFO whose reader is the test (opened now, holding 64 KiB), for an output.
bool OpenFifoReader(const QString& APath, TStallingHold& AHold) {
  // The reader is opened without blocking, so this does not wait for a writer.
  if (!MakeFifo(APath)) return false;
  AHold.Fd = ::open(QFile::encodeName(APath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (AHold.Fd < 0) return false;
  ::fcntl(AHold.Fd, F_SETPIPE_SZ, 65536);
  return true;
}

// A descriptor of this process that writes into the FIFO at APath, blocking as a shell's pipe is.
int OpenBlockingWriter(const QString& APath) {
  // This open without blocking succeeds because the test's reader already holds the FIFO;
  // O_NONBLOCK is then cleared so the program's writes block.
  const int fd = ::open(QFile::encodeName(APath).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The first StallingInputBytes (1 MiB) of the file, or nothing when it cannot be opened.
QByteArray StartOf(const QString& AFileName) {
  QFile file(AFileName);
  return file.open(QIODevice::ReadOnly) ? file.read(StallingInputBytes) : QByteArray();
}

}  // namespace

const char* StallingKindName(TStallingKind AKind) {
  switch (AKind) {
    case skFifoOut: return "a FIFO output whose reader stopped reading";
    case skPipeOut: return "a pipe output whose reader never reads";
    case skTcpOut: return "a tcp output whose server never reads";
    case skFifoIn: return "a FIFO input whose writer stopped writing";
    case skTcpIn: return "a tcp input whose server stopped sending";
  }
  return "";
}

bool IsOutputKind(TStallingKind AKind) { return AKind == skFifoOut || AKind == skPipeOut || AKind == skTcpOut; }

// Release drains the FIFO reader unless a kind sets its own. The callbacks hold h, a raw pointer
// into the hold, so they are valid only while end.Hold lives.
TStallingEnd MakeStallingEnd(TStallingKind AKind, const QString& AFolder, const QString& AInput, bool AThisProcess) {
  auto hold = std::make_shared<TStallingHold>();
  TStallingEnd end;
  end.Hold = hold;
  TStallingHold* h = hold.get();
  end.Release = [h] { h->Drain(); };
  switch (AKind) {
    case skFifoOut: {
      end.Name = AFolder + "/peer-out.nut";
      OpenFifoReader(end.Name, *h);
      // The first bytes are read, then none: the writer waits once it has filled the FIFO again.
      end.Stalled = [h, read = false, steady = TSteadyCount(16384)]() mutable {
        char buffer[4096];
        // A single read of at most 4096 bytes happens only once; after that nothing is read, so
        // the FIFO fills up again.
        if (!read && BytesWaiting(h->Fd) > 0) read = ::read(h->Fd, buffer, sizeof buffer) > 0;
        return read && steady(BytesWaiting(h->Fd));
      };
      break;
    }
    case skPipeOut: {
      const QString fifo = AFolder + "/stdout.fifo";
      OpenFifoReader(fifo, *h);
      // With AThisProcess the program writes to a descriptor of this process, named in "pipe:N";
      // otherwise the child's standard output is opened onto the FIFO and it writes to descriptor
      // 1.
      if (AThisProcess) {
        h->Writer = OpenBlockingWriter(fifo);
        end.Name = QStringLiteral("pipe:%1").arg(h->Writer.load());
      } else {
        end.Name = QStringLiteral("pipe:1");
        end.StandardOutput = fifo;
      }
      // Stalled once at least 16384 bytes wait in the FIFO and that count has not changed for 300
      // ms.
      end.Stalled = [h, steady = TSteadyCount(16384)]() mutable { return steady(BytesWaiting(h->Fd)); };
      break;
    }
    case skTcpOut: {
      h->Server = std::make_shared<TLocalServer>(TLocalServer::Silent);
      const int port = h->Server->Port();
      end.Name = QStringLiteral("tcp://127.0.0.1:%1").arg(port);
      // Stalled once the queues on the server's connection hold at least 16384 bytes and stay
      // unchanged for 300 ms.
      end.Stalled = [port, steady = TSteadyCount(16384)]() mutable { return steady(LocalQueued(port)); };
      // This replaces the FIFO drain, which has nothing to do for a tcp output.
      end.Release = [server = h->Server] { server->Drain(); };
      break;
    }
    case skFifoIn: {
      end.Name = AFolder + "/peer-in.avi";
      MakeFifo(end.Name);
      h->GiveAndHold(QFile::encodeName(end.Name), StartOf(AInput));
      // Stalled when everything was given and the FIFO is empty: the program has read it all and
      // waits for more.
      end.Stalled = [h] { return h->Written && h->Fd >= 0 && BytesWaiting(h->Fd) == 0; };
      // Release makes the worker close the FIFO, so the program sees the end of its input.
      end.Release = [h] { h->Released = true; };
      break;
    }
    case skTcpIn: {
      h->Server = std::make_shared<TLocalServer>(TLocalServer::Stalling, StartOf(AInput));
      end.Name = QStringLiteral("tcp://127.0.0.1:%1").arg(h->Server->Port());
      // Everything sent was read: the program waits for more.
      end.Stalled = [server = h->Server] { return server->Served() > 0 && LocalQueued(server->Port()) == 0; };
      // Closing the server closes its held connections, so the program sees the connection end.
      end.Release = [server = h->Server] { server->Close(); };
      break;
    }
  }
  return end;
}

bool HoldsTemporary(const QString& AFolder) {
  // The name pattern starts with a dot, so hidden files must be listed too; any match counts.
  return !QDir(AFolder).entryList({QStringLiteral(".brivano-*")}, QDir::Files | QDir::Hidden | QDir::System).isEmpty();
}

// Reads the comm name of each thread of the process; the kernel shortens these names to 15
// characters, so a longer AName never matches.
bool ProcessHasThread(pid_t AProcess, const char* AName) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(AProcess) + "/task", error)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == AName) return true;
  }
  return false;
}

bool ProcessWritesTo(pid_t AProcess, int AFd) {
  // /proc/PID/task/TID/syscall: the number of the call a thread waits in, then its arguments.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(AProcess) + "/task", error)) {
    std::ifstream call(entry.path() / "syscall");
    long number = -1;
    std::string fd;
    // The first field is the call number and the second the first argument in hexadecimal; a
    // thread that is running shows a word instead of a number, so the read fails and that thread
    // does not count.
    if (call >> number >> fd && number == SYS_write && std::stol(fd, nullptr, 16) == AFd) return true;
  }
  return false;
}

int BytesWaiting(int AFd) {
  int bytes = 0;
  // The number of unread bytes, or -1 when the ioctl fails, for example on descriptor -1.
  return ::ioctl(AFd, FIONREAD, &bytes) == 0 ? bytes : -1;
}

int PipeSize(int AFd) { return ::fcntl(AFd, F_GETPIPE_SZ); }

// The reader is opened first, since a non-blocking open for writing fails while there is no
// reader; writes go on until the FIFO is full, and FFilling counts the filler bytes.
TFullFifo::TFullFifo(const QString& APath) {
  if (!MakeFifo(APath)) return;
  const QByteArray path = QFile::encodeName(APath);
  FReader = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  FFiller = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (FReader < 0 || FFiller < 0) return;
  const std::string block(4096, 'x');
  for (;;) {
    const ssize_t written = ::write(FFiller, block.data(), block.size());
    if (written <= 0) break;
    FFilling += written;
  }
  // Room for less than a block may be left: filled byte by byte.
  while (::write(FFiller, "x", 1) == 1) ++FFilling;
}

TFullFifo::~TFullFifo() {
  if (FFiller >= 0) ::close(FFiller);
  if (FReader >= 0) ::close(FReader);
}

QByteArray TFullFifo::Drain() {
  QByteArray bytes;
  char buffer[65536];
  for (ssize_t got; (got = ::read(FReader, buffer, sizeof buffer)) > 0;) {
    // The filler bytes come out first and are dropped, so only what the program wrote is returned:
    // with FFilling 70000, a first read of 65536 bytes keeps nothing and leaves 4464, and a next
    // read of 5000 keeps the last 536.
    const qint64 filling = std::min<qint64>(FFilling, got);
    FFilling -= filling;
    bytes.append(buffer + filling, static_cast<qsizetype>(got - filling));
  }
  return bytes;
}

TSignalledOncePlaced SignalOncePlaced(const QString& AProgram, const QStringList& AArguments,
                                      const QString& APlaced, int ASignal, const QString& AStandardOutput) {
  // The program's standard output goes into a FIFO that is already full, so its first write there
  // blocks until the test drains it.
  TSignalledOncePlaced result;
  TFullFifo standardOutput(AStandardOutput);
  if (!standardOutput.Made()) return result;
  TChildProcess process;
  process.SetStandardOutputFile(AStandardOutput);
  if (!process.Start(AProgram, AArguments)) return result;
  // Checks about every 10 ms until APlaced exists, the program ends or the guard expires.
  const QDeadlineTimer guard(HangGuard);
  while (!QFile::exists(APlaced) && !guard.hasExpired() && process.Running()) process.WaitForFinished(std::chrono::milliseconds(10));
  // Placed only when the file has appeared and the program still runs; otherwise no signal is
  // sent.
  result.Placed = process.Running() && QFile::exists(APlaced);
  if (!result.Placed) return result;  // the process goes with its object
  process.Signal(ASignal);
  // The program takes the signal in while it waits (a signal taken in later
  // would only come too late for the test to see a fault).
  HoldStill(std::chrono::milliseconds(300));
  while (process.Running() && !guard.hasExpired()) {
    // Draining while waiting makes room in the full FIFO, so the program can finish its writes and
    // end.
    result.Lines += standardOutput.Drain();
    process.WaitForFinished(std::chrono::milliseconds(10));
  }
  result.Lines += standardOutput.Drain();
  // Ended is false when the guard expired with the program still running.
  result.Ended = !process.Running();
  if (!result.Ended) return result;
  result.Crashed = process.Crashed();
  result.ExitCode = process.Crashed() ? process.TermSignal() : process.ExitCode();
  return result;
}

// The earlier file exists with known content before the run. For an output kind the clip is the
// input and the stalling end becomes a third output in nut format; for an input kind the end's
// name is the input.
TStallingJob::TStallingJob(TStallingKind AKind, const QString& AFolder, const QString& AClip, const TStallingEnd& AEnd)
    : Folder(AFolder), Earlier(AFolder + "/earlier.avi"), Kept(AFolder + "/kept.mov") {
  WriteFile(Earlier, "the user's own file");
  Arguments = {"-i", IsOutputKind(AKind) ? AClip : AEnd.Name, "-vcodec", "copy", "-acodec", "copy",
               Earlier, "-vn", "1", "-acodec", "copy", Kept};
  if (IsOutputKind(AKind)) Arguments += {"-f", "nut", "-vn", "0", "-vcodec", "copy", "-acodec", "copy", AEnd.Name};
}

void TStallingJob::ExpectEndedAsStopped() const {
  // The user's earlier file must keep its content, the kept file must open with exactly one stream
  // that has frames, and no temporary file may be left in the folder.
  EXPECT_EQ(FileBytes(Earlier), "the user's own file");
  const TMediaCheck check = CheckMedia(Kept);
  ASSERT_TRUE(check.Opened) << check.Error;
  ASSERT_EQ(check.Streams.size(), 1u);
  EXPECT_GT(check.Streams[0].Frames, 0);
  EXPECT_FALSE(HoldsTemporary(Folder));
}
