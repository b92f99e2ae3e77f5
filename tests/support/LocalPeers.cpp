#include "LocalPeers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

int BoundPort(int ASocket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(ASocket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace

bool MakeFifo(const QString& APath) { return ::mkfifo(QFile::encodeName(APath).constData(), 0600) == 0; }

int FreeLocalPort(int ASocketType) {
  const int socket = ::socket(AF_INET, ASocketType | SOCK_CLOEXEC, 0);
  if (socket < 0) return 0;
  const sockaddr_in address = Loopback(0);
  const int port = ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? BoundPort(socket) : 0;
  ::close(socket);
  return port;
}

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
    if (std::stoi(local.substr(colon + 1), nullptr, 16) != APort) continue;
    if (!tcp || state == "0A") return true;
  }
  return false;
}

bool HeldOpenBy(const QString& AFileName, pid_t AProcess) {
  const std::filesystem::path wanted = std::filesystem::weakly_canonical(AFileName.toStdString());
  const std::string folder = AProcess == 0 ? std::string("/proc/self/fd") : "/proc/" + std::to_string(AProcess) + "/fd";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::error_code linkError;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), linkError);
    if (!linkError && target == wanted) return true;
  }
  return false;
}

TLocalServer::TLocalServer(TKind AKind) : FKind(AKind) {
  FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(0);
  if (FListener < 0 || ::bind(FListener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(FListener, 8) != 0)
    throw std::runtime_error("cannot listen on the loopback address");
  FPort = BoundPort(FListener);
  FThread = std::thread([this] { Serve(); });
}

TLocalServer::~TLocalServer() {
  Close();
  ::close(FListener);
}

void TLocalServer::Close() {
  {
    std::lock_guard lock(FLock);
    FEnding = true;
  }
  FChanged.notify_all();
  if (FThread.joinable()) FThread.join();
}

bool TLocalServer::Pause(int AMilliseconds) {
  std::unique_lock lock(FLock);
  return !FChanged.wait_for(lock, std::chrono::milliseconds(AMilliseconds), [this] { return FEnding; });
}

void TLocalServer::Serve() {
  const auto end = std::chrono::steady_clock::now() + ServerLife;
  std::vector<int> connections;
  while (std::chrono::steady_clock::now() < end && Pause(0)) {
    pollfd ready{FListener, POLLIN, 0};
    if (::poll(&ready, 1, 20) <= 0) continue;
    const int connection = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    if (FKind == Silent) {
      ++FServed;
      connections.push_back(connection);  // held open, never written to
      continue;
    }
    Answer(connection);
    ::close(connection);
  }
  for (const int connection : connections) ::close(connection);
}

void TLocalServer::Answer(int AConnection) {
  // The request, up to its empty line.
  std::string request;
  char buffer[1024];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    pollfd ready{AConnection, POLLIN, 0};
    if (!Pause(0)) return;
    if (::poll(&ready, 1, 20) <= 0) continue;
    const ssize_t got = ::recv(AConnection, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    request.append(buffer, static_cast<size_t>(got));
  }
  ++FServed;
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
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(APort);
  if (socket >= 0) ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (socket >= 0) ::close(socket);
}

// Opens the other end of a FIFO for a moment: a waiting reader sees its end,
// a waiting writer gets its reader (and then a broken pipe).
void TouchFifo(const QString& APath, int AMode) {
  const int fd = ::open(QFile::encodeName(APath).constData(), AMode | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

}  // namespace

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
  const auto portTaken = [](const char* AProtocol, int APort) {
    return [AProtocol, APort](pid_t) { return LocalPortTaken(AProtocol, APort); };
  };
  switch (AKind) {
    case wkFifoIn:
    case wkFifoOut: {
      const bool input = AKind == wkFifoIn;
      const QString path = AFolder + (input ? "/in.fifo" : "/pipe-out.ts");
      MakeFifo(path);
      end.Name = path;
      if (input) end.Waiting = [path](pid_t AProcess) { return HeldOpenBy(path, AProcess); };
      end.Release = [path, input] { TouchFifo(path, input ? O_WRONLY : O_RDONLY); };
      break;
    }
    case wkListenIn:
    case wkListenOut: {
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
      end.Release = [] {};
      break;
    }
    case wkSilentIn:
    case wkSlowHttpIn: {
      const bool http = AKind == wkSlowHttpIn;
      end.Server = std::make_shared<TLocalServer>(http ? TLocalServer::SlowHttp : TLocalServer::Silent);
      const int port = end.Server->Port();
      end.Name = http ? QStringLiteral("http://127.0.0.1:%1/clip.ts").arg(port) : QStringLiteral("tcp://127.0.0.1:%1").arg(port);
      end.Waiting = [server = end.Server](pid_t) { return server->Served() > 0; };
      end.Release = [server = end.Server] { server->Close(); };
      break;
    }
  }
  return end;
}

TSignalledRun SignalWhenWaiting(const QString& AProgram, const QStringList& AArguments,
                                const std::function<bool(pid_t)>& AWaiting, int ASignal,
                                const std::function<void()>& ARelease) {
  TSignalledRun run;
  QProcess process;
  process.start(AProgram, AArguments);
  if (!process.waitForStarted(60000)) return run;
  const auto pid = static_cast<pid_t>(process.processId());
  const auto running = [&] { return process.state() != QProcess::NotRunning; };
  const QDeadlineTimer guard(std::chrono::minutes(1));
  while (running() && !guard.hasExpired() && !(run.Waited = AWaiting(pid))) process.waitForFinished(10);
  if (running()) ::kill(pid, ASignal);
  run.Ended = !running() || process.waitForFinished(60000);
  if (!run.Ended) {
    ARelease();
    if (!process.waitForFinished(10000)) {
      process.kill();
      process.waitForFinished();
    }
  }
  run.Status = process.exitStatus();
  run.ExitCode = process.exitCode();
  run.Errors = QString::fromUtf8(process.readAllStandardError());
  run.Lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  return run;
}

bool HoldsTemporary(const QString& AFolder) {
  return !QDir(AFolder).entryList({QStringLiteral(".brivano-*")}, QDir::Files | QDir::Hidden | QDir::System).isEmpty();
}

bool ProcessHasThread(pid_t AProcess, const char* AName) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(AProcess) + "/task", error)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == AName) return true;
  }
  return false;
}

int BytesWaiting(int AFd) {
  int bytes = 0;
  return ::ioctl(AFd, FIONREAD, &bytes) == 0 ? bytes : -1;
}

int PipeSize(int AFd) { return ::fcntl(AFd, F_GETPIPE_SZ); }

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
    const qint64 filling = std::min<qint64>(FFilling, got);
    FFilling -= filling;
    bytes.append(buffer + filling, static_cast<qsizetype>(got - filling));
  }
  return bytes;
}
