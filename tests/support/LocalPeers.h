// The other ends of the inputs and outputs that wait: FIFOs, and peers on
// the loopback address that the test makes itself (no other network).
// Each server is a thread of the test with a bounded life: it stops by
// itself after a few minutes, and at once when the object goes.
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/types.h>

// Makes a FIFO at APath; false when it cannot be made.
bool MakeFifo(const QString& APath);

// A loopback port that nothing uses now (SOCK_STREAM or SOCK_DGRAM): bound,
// read and let go, for a program of the test to listen on.
int FreeLocalPort(int ASocketType);

// Whether a socket of this machine is bound to the loopback port APort:
// "tcp" ones listening, "udp" ones bound.
bool LocalPortTaken(const char* AProtocol, int APort);

// Whether process AProcess (0: this one) holds AFileName open.
bool HeldOpenBy(const QString& AFileName, pid_t AProcess);
// How many of its descriptors hold it open.
int TimesHeldOpenBy(const QString& AFileName, pid_t AProcess);

// A loopback TCP server that takes connections and answers as its kind
// says: Silent never sends a byte; SlowHttp answers a request with an HTTP
// header and then one byte of the body a second; Stalling sends AData and
// then nothing more. Only SlowHttp reads (its request), and only until
// Drain; its connections take little before their writer has to wait.
class TLocalServer {
public:
  enum TKind { Silent, SlowHttp, Stalling };
  explicit TLocalServer(TKind AKind, QByteArray AData = {});
  ~TLocalServer();
  TLocalServer(const TLocalServer&) = delete;
  TLocalServer& operator=(const TLocalServer&) = delete;

  int Port() const { return FPort; }
  // Ends the server: its connections close (a waiting reader sees their
  // end). Any thread but the server's; again does nothing.
  void Close();
  // From now on the server reads whatever its connections send, and drops it.
  void Drain() { FDraining = true; }
  // Connections taken so far (for SlowHttp: requests read; for Stalling:
  // connections that got all of AData).
  int Served() const { return FServed.load(); }

private:
  void Serve();
  void Answer(int AConnection);
  bool SendAll(int AConnection);
  void DrainConnections(const std::vector<int>& AConnections);
  // Waits up to AMilliseconds; false once the server is to end.
  bool Pause(int AMilliseconds);

  TKind FKind;
  QByteArray FData;
  int FListener = -1;
  int FPort = 0;
  std::atomic<int> FServed{0};
  std::atomic<bool> FDraining{false};
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FEnding = false;
  std::thread FThread;
};

// The bytes on their way through the loopback connections of port APort
// (both ends): written and not yet taken by the reader, as /proc/net/tcp
// shows them; -1 while there is no such connection.
int LocalQueued(int APort);

// The kinds of input and output whose open waits for the other end.
enum TWaitingKind {
  wkFifoIn,      // a FIFO nobody writes
  wkListenIn,    // tcp://...?listen=1, nobody connects
  wkSilentIn,    // tcp:// to a server that never sends
  wkUdpIn,       // udp:// with nothing arriving
  wkSlowHttpIn,  // http:// from a server that sends a byte a second
  wkFifoOut,     // a FIFO nobody reads ("pipe-out.ts")
  wkListenOut,   // tcp://...?listen=1 as an output, nobody connects
};
const char* WaitingKindName(TWaitingKind AKind);
bool IsOutputKind(TWaitingKind AKind);

// One such end, made in AFolder (a FIFO) or on the loopback address.
struct TWaitingEnd {
  QString Name;  // what the program opens: a path or a URL
  // Whether process AProcess (0: this one) waits in the open now; null for
  // a FIFO output, whose waiting writer holds nothing open (the test looks
  // for what its run made before it).
  std::function<bool(pid_t AProcess)> Waiting;
  // Ends the wait from the other side, for a program that did not stop
  // (the guard of a failing test).
  std::function<void()> Release;
  std::shared_ptr<TLocalServer> Server;
};
TWaitingEnd MakeWaitingEnd(TWaitingKind AKind, const QString& AFolder);

// What came of a program that a test signalled while it waited.
struct TSignalledRun {
  bool Waited = false;  // the wait showed before the signal went
  bool Ended = false;   // the program ended after the signal, within the guard
  bool Crashed = false;  // a signal ended it
  int ExitCode = -1;     // the exit code, or the signal that ended it
  QString Errors;
  QStringList Lines;  // its standard output
};
// Starts AProgram, waits until AWaiting(its process id) holds (or it ended,
// or HangGuard passed), sends it ASignal and waits for its end. A program
// that has not ended within HangGuard has its wait released (ARelease) and
// is then killed: Ended is false. With AStandardOutput the program writes its
// standard output into that file (Lines stays empty).
TSignalledRun SignalWhenWaiting(const QString& AProgram, const QStringList& AArguments,
                                const std::function<bool(pid_t)>& AWaiting, int ASignal,
                                const std::function<void()>& ARelease, const QString& AStandardOutput = {});
// Whether a count that a program moves (the bytes it wrote into a pipe
// nobody reads, say) has stopped: true once it is at least AAtLeast and has
// stayed as it is for a while. A look that comes too early (the program did
// not run meanwhile) only makes a test stop the program sooner; the test
// must hold either way.
class TSteadyCount {
public:
  explicit TSteadyCount(int64_t AAtLeast) : FAtLeast(AAtLeast) {}
  bool operator()(int64_t ACount);

private:
  int64_t FAtLeast;
  int64_t FLast = -1;
  std::chrono::steady_clock::time_point FSince;
};

// The kinds of other end that stop taking or giving data in the middle of a
// run: the run has opened it, written or read some, and waits for it.
enum TStallingKind {
  skFifoOut,  // a FIFO output whose reader read a little and reads no more
  skPipeOut,  // "pipe:N" into a pipe whose reader never reads
  skTcpOut,   // tcp:// to a server that takes the connection and never reads
  skFifoIn,   // a FIFO input whose writer gave the start of a file, then nothing, holding it open
  skTcpIn,    // tcp:// from a server that sent the start of a file, then nothing
};
inline constexpr TStallingKind AllStallingKinds[] = {skFifoOut, skPipeOut, skTcpOut, skFifoIn, skTcpIn};
const char* StallingKindName(TStallingKind AKind);
bool IsOutputKind(TStallingKind AKind);

// One such end, made in AFolder (its FIFO) or on the loopback address. An
// input gives the start of AInput. For skPipeOut the pipe is a FIFO in
// AFolder: with AThisProcess, Name is "pipe:N" with N a descriptor of this
// process that writes into it; otherwise Name is "pipe:1" and the FIFO is
// for the program's standard output (StandardOutput).
struct TStallingEnd {
  QString Name;            // what the program opens: a path, a URL or "pipe:N"
  QString StandardOutput;  // the file for the program's standard output; empty: its own
  // Whether the program has written or read and waits for this end now:
  // an output's end holds more than a header (packets of every stream came:
  // the muxer interleaves them) and takes nothing (TSteadyCount), an input's
  // end gave everything and it was read. Called on one thread at a time (a
  // FIFO output's reader reads the first bytes here).
  std::function<bool()> Stalled;
  // Ends the stall from the other side, for a program that did not stop (the
  // guard of a failing test): an output's reader takes everything from now
  // on, an input's writer goes (the input ends).
  std::function<void()> Release;
  std::shared_ptr<void> Hold;  // the other end and its threads, which end when the last copy goes
};
TStallingEnd MakeStallingEnd(TStallingKind AKind, const QString& AFolder, const QString& AInput, bool AThisProcess);

// Whether AFolder holds a file that a run writes under a temporary name.
bool HoldsTemporary(const QString& AFolder);

// The job of the tests that stop a run whose other end stalls: AClip's
// streams copied to an earlier file of the user's at one name (Earlier) and
// its sound to a free name (Kept, a MOV), with the stalling output after
// them for an output kind; the stalling input as its input for an input kind.
struct TStallingJob {
  TStallingJob(TStallingKind AKind, const QString& AFolder, const QString& AClip, const TStallingEnd& AEnd);
  QString Folder, Earlier, Kept;
  QStringList Arguments;  // the job as the engine and ffconv take it
  // Checks that the regular files ended as a stopped run's do: the earlier
  // file as it was, the free name holding what was written with its index,
  // and no temporary left.
  void ExpectEndedAsStopped() const;
};

// Whether process AProcess has a thread named AName (as pthread_setname_np set it).
bool ProcessHasThread(pid_t AProcess, const char* AName);
// Whether a thread of process AProcess waits in a write to its descriptor AFd.
bool ProcessWritesTo(pid_t AProcess, int AFd);

// A FIFO whose reader is the test and which the test has filled: a program
// that writes to it (its standard output, say) waits in its first write
// until the test drains it.
class TFullFifo {
public:
  explicit TFullFifo(const QString& APath);
  ~TFullFifo();
  TFullFifo(const TFullFifo&) = delete;
  TFullFifo& operator=(const TFullFifo&) = delete;
  bool Made() const { return FReader >= 0 && FFiller >= 0; }
  // Reads what is there now (the filling included) and returns the bytes
  // that follow the filling.
  QByteArray Drain();

private:
  int FReader = -1, FFiller = -1;
  qint64 FFilling = 0;  // filling bytes not yet read back
};

// What came of a program that a test signalled once its output was in place.
struct TSignalledOncePlaced {
  bool Placed = false;  // the output showed while the program still ran, and the signal went
  bool Ended = false;   // the program ended after the signal, within the guard
  bool Crashed = false;  // a signal ended it
  int ExitCode = -1;     // the exit code, or the signal that ended it
  QByteArray Lines;      // its standard output
};
// Starts AProgram with its standard output into a full FIFO made at
// AStandardOutput (TFullFifo), so that its first line waits for room; once
// the file APlaced exists (the run put its output there and is held in its
// report), sends it ASignal, gives it a moment to take the signal in, and
// then reads its lines until it ends. A program that has not ended within
// HangGuard is killed (Ended false).
TSignalledOncePlaced SignalOncePlaced(const QString& AProgram, const QStringList& AArguments,
                                      const QString& APlaced, int ASignal, const QString& AStandardOutput);

// The bytes waiting in the pipe or FIFO whose read end is AFd, and its size.
int BytesWaiting(int AFd);
int PipeSize(int AFd);
