#include "UnicodeProtocol.h"

#include "FFmpegStubs.h"
#include "InterruptToken.h"
#include "JoinList.h"

#include <QFile>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int PrefixLength = sizeof(UnicodePrefix) - 1;
constexpr char KnownPrefixes[] = ":unicode:stream:gopher:http:pipe:rtp:tcp:udp:";
constexpr int IOBufferSize = 32768;

std::atomic<bool> Registered{false};

// How often a wait on a FIFO looks at the interrupt.
constexpr int FifoPollMilliseconds = 20;

// The open file behind one of our I/O contexts: a file opened by its
// unicode name (File), a FIFO opened non-blocking (Fifo), or a descriptor
// of the process that a "pipe:N" name gives (Fifo too, Borrowed): left open
// and never made non-blocking, since others may share it (a shell's pipe).
struct TUnicodeFile {
  FILE* File = nullptr;
  int Fifo = -1;
  bool Borrowed = false;
  bool Socket = false;   // a borrowed socket
  bool Regular = false;  // a borrowed regular file or block device: its writes wait for nobody
  AVIOInterruptCB Interrupt{nullptr, nullptr};
  bool Interrupted() const { return Interrupt.callback && Interrupt.callback(Interrupt.opaque); }
  ~TUnicodeFile() {
    if (Fifo >= 0 && !Borrowed) ::close(Fifo);
  }
};

bool IsUTF8Codeset(const char* ACodeset) {
  return std::strcmp(ACodeset, "UTF-8") == 0 || std::strcmp(ACodeset, "utf8") == 0;
}

// Converts between UTF-8 and the C library's current locale charset; false
// when a character has no counterpart.
bool ConvertCharset(const char* ATo, const char* AFrom, const QByteArray& AIn, QByteArray& AOut) {
  iconv_t cd = ::iconv_open(ATo, AFrom);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  AOut.resize(AIn.size() * 4 + 4);
  char* in = const_cast<char*>(AIn.constData());
  size_t inLeft = static_cast<size_t>(AIn.size());
  char* out = AOut.data();
  size_t outLeft = static_cast<size_t>(AOut.size());
  size_t r = ::iconv(cd, &in, &inLeft, &out, &outLeft);
  ::iconv_close(cd);
  if (r == static_cast<size_t>(-1) || r > 0) return false;  // failed, or replaced a character
  AOut.resize(AOut.size() - static_cast<qsizetype>(outLeft));
  return true;
}

bool ToLocaleCharset(const QString& AName, QByteArray& AOut) {
  const char* codeset = ::nl_langinfo(CODESET);
  if (IsUTF8Codeset(codeset)) {
    AOut = AName.toUtf8();
    return true;
  }
  return ConvertCharset(codeset, "UTF-8", AName.toUtf8(), AOut);
}

QString FromLocaleCharset(const char* AText) {
  const char* codeset = ::nl_langinfo(CODESET);
  QByteArray utf8;
  if (IsUTF8Codeset(codeset) || !ConvertCharset("UTF-8", codeset, QByteArray(AText), utf8))
    return QString::fromUtf8(AText);
  return QString::fromUtf8(utf8);
}

bool HasKnownPrefix(const QString& AName) {
  qsizetype colon = AName.indexOf(':');
  if (colon < 0) return false;
  return QString::fromLatin1(KnownPrefixes).contains(':' + AName.left(colon) + ':');
}

// Any kind of entry: a file, a folder, a pipe or a device.
bool LocalFileExists(const QString& AName) {
  struct stat st {};
  return !AName.isEmpty() && ::stat(QFile::encodeName(AName).constData(), &st) == 0;
}

constexpr char FilePrefix[] = "file:";

int UnicodeRead(void* AOpaque, uint8_t* ABuffer, int ASize) {
  if (static_cast<TUnicodeFile*>(AOpaque)->Interrupted()) return AVERROR_EXIT;
  FILE* f = static_cast<TUnicodeFile*>(AOpaque)->File;
  size_t n = libc.fread(ABuffer, 1, static_cast<size_t>(ASize), f);
  if (n > 0) return static_cast<int>(n);
  return libc.ferror(f) ? AVERROR(EIO) : AVERROR_EOF;
}

int UnicodeWrite(void* AOpaque, uint8_t* ABuffer, int ASize) {
  if (static_cast<TUnicodeFile*>(AOpaque)->Interrupted()) return AVERROR_EXIT;
  FILE* f = static_cast<TUnicodeFile*>(AOpaque)->File;
  size_t n = libc.fwrite(ABuffer, 1, static_cast<size_t>(ASize), f);
  return n == static_cast<size_t>(ASize) ? ASize : AVERROR(EIO);
}

int64_t UnicodeSeek(void* AOpaque, int64_t APosition, int AWhence) {
  FILE* f = static_cast<TUnicodeFile*>(AOpaque)->File;
  if (AWhence & AVSEEK_SIZE) {
    off_t here = libc.ftello(f);
    if (here < 0 || libc.fseeko(f, 0, SEEK_END) != 0) return AVERROR(EIO);
    off_t size = libc.ftello(f);
    if (libc.fseeko(f, here, SEEK_SET) != 0) return AVERROR(EIO);
    return size;
  }
  if (libc.fseeko(f, APosition, AWhence & ~AVSEEK_FORCE) != 0) return AVERROR(EIO);
  return libc.ftello(f);
}

// A FIFO's I/O. open(2) of a FIFO waits for its other end, and a read or a
// write on a blocking one waits for data or room, where no interrupt reaches
// them; so it is opened non-blocking and every wait is a poll that looks at
// the interrupt between its short steps. Until a writer comes, poll reports
// nothing on the read end, so a reader waits for the first writer as a
// blocking open would; a writer's open waits for a reader the same way.
//
// A borrowed descriptor stays blocking: it is read only after poll said
// there is data, and written only as much as cannot wait (see WriteSome).
int WaitForFifo(const TUnicodeFile& AFile, short AEvents) {
  for (;;) {
    if (AFile.Interrupted()) return AVERROR_EXIT;
    pollfd ready{AFile.Fifo, AEvents, 0};
    const int count = ::poll(&ready, 1, FifoPollMilliseconds);
    if (count > 0) return 0;
    if (count < 0 && errno != EINTR) return AVERROR(errno);
  }
}

int FifoRead(void* AOpaque, uint8_t* ABuffer, int ASize) {
  const auto& file = *static_cast<TUnicodeFile*>(AOpaque);
  for (;;) {
    if (const int ret = WaitForFifo(file, POLLIN); ret < 0) return ret;
    const ssize_t n = ::read(file.Fifo, ABuffer, static_cast<size_t>(ASize));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;  // the writers have gone
    if (errno != EAGAIN && errno != EINTR) return AVERROR(errno);
  }
}

// One write(2) that does not wait, or -1 with EAGAIN where it would. A
// socket takes a send that does not wait; a blocking pipe or device, when
// poll says it has room, takes at most PIPE_BUF bytes, which fit into the
// room a pipe reports (a free page) without waiting.
ssize_t WriteSome(const TUnicodeFile& AFile, const uint8_t* AData, size_t ASize) {
  if (!AFile.Borrowed || AFile.Regular) return ::write(AFile.Fifo, AData, ASize);
  if (AFile.Socket) return ::send(AFile.Fifo, AData, ASize, MSG_DONTWAIT | MSG_NOSIGNAL);
  pollfd ready{AFile.Fifo, POLLOUT, 0};
  const int count = ::poll(&ready, 1, 0);
  if (count < 0) return -1;
  if (count == 0) {
    errno = EAGAIN;
    return -1;
  }
  return ::write(AFile.Fifo, AData, std::min<size_t>(ASize, PIPE_BUF));
}

int FifoWrite(void* AOpaque, uint8_t* ABuffer, int ASize) {
  const auto& file = *static_cast<TUnicodeFile*>(AOpaque);
  if (file.Interrupted()) return AVERROR_EXIT;
  for (int done = 0; done < ASize;) {
    const ssize_t n = WriteSome(file, ABuffer + done, static_cast<size_t>(ASize - done));
    if (n > 0) {
      done += static_cast<int>(n);
    } else if (n < 0 && errno == EAGAIN) {
      if (const int ret = WaitForFifo(file, POLLOUT); ret < 0) return ret;
    } else if (n == 0 || errno != EINTR) {
      return AVERROR(n == 0 ? EIO : errno);  // EPIPE: the reader has gone
    }
  }
  return ASize;
}

int64_t FifoSeek(void*, int64_t, int) { return AVERROR(ESPIPE); }

// The local path that AName (plain, "file:" or "unicode:utf8:") names when
// that is a FIFO; empty otherwise.
QByteArray FifoPath(const char* AName) {
  QByteArray path;
  if (HasUnicodePrefix(AName))
    path = QFile::encodeName(DecodeUnicodeName(AName));
  else if (std::strncmp(AName, FilePrefix, sizeof FilePrefix - 1) == 0)
    path = AName + sizeof FilePrefix - 1;
  else if (!ReadAsProtocol(AName))
    path = AName;
  struct stat st {};
  if (path.isEmpty() || ::stat(path.constData(), &st) != 0 || !S_ISFIFO(st.st_mode)) return {};
  return path;
}

// Our I/O context over AFile (kept by the context from now on); 0 or AVERROR(ENOMEM).
int WrapFile(std::unique_ptr<TUnicodeFile> AFile, bool AWriting, AVIOContext** APB) {
  const bool fifo = AFile->Fifo >= 0;
  auto* buffer = static_cast<unsigned char*>(avutil.av_malloc(IOBufferSize));
  const auto read = fifo ? FifoRead : UnicodeRead;
  const auto write = fifo ? FifoWrite : UnicodeWrite;
  AVIOContext* pb = buffer ? avformat.avio_alloc_context(buffer, IOBufferSize, AWriting ? 1 : 0, AFile.get(),
                                                           AWriting ? nullptr : read, AWriting ? write : nullptr,
                                                           fifo ? FifoSeek : UnicodeSeek)
                           : nullptr;
  if (!pb) {
    avutil.av_free(buffer);
    if (AFile->File) libc.fclose(AFile->File);
    return AVERROR(ENOMEM);
  }
  if (fifo) pb->seekable = 0;
  AFile.release();
  *APB = pb;
  return 0;
}

// Opens the FIFO at APath without waiting in open(2): for reading at once,
// for writing once a reader has it open. 0, AVERROR_EXIT when the interrupt
// said stop first, or the system's error.
int OpenFifo(const QByteArray& APath, int AFlags, AVIOContext** APB, const AVIOInterruptCB* AInterrupt) {
  *APB = nullptr;
  auto file = std::make_unique<TUnicodeFile>();
  if (AInterrupt) file->Interrupt = *AInterrupt;
  const bool writing = AFlags & AVIO_FLAG_WRITE;
  const int mode = !writing ? O_RDONLY : (AFlags & AVIO_FLAG_READ) ? O_RDWR : O_WRONLY;
  for (;;) {
    if (file->Interrupted()) return AVERROR_EXIT;
    file->Fifo = ::open(APath.constData(), mode | O_NONBLOCK | O_CLOEXEC);
    if (file->Fifo >= 0) break;
    if (errno == ENXIO)
      ::poll(nullptr, 0, FifoPollMilliseconds);  // no reader yet
    else if (errno != EINTR)
      return AVERROR(errno);
  }
  return WrapFile(std::move(file), writing, APB);
}

constexpr char PipePrefix[] = "pipe:";

// The descriptor that a "pipe:" name gives, as the library reads it: the
// number after the prefix, else standard input for reading and standard
// output for writing; -1 for any other name.
int PipeDescriptor(const char* AName, bool AWriting) {
  if (std::strncmp(AName, PipePrefix, sizeof PipePrefix - 1) != 0) return -1;
  const char* number = AName + sizeof PipePrefix - 1;
  char* end = nullptr;
  const long fd = std::strtol(number, &end, 10);
  if (end == number || *end != '\0') return AWriting ? STDOUT_FILENO : STDIN_FILENO;
  return fd >= 0 && fd <= INT_MAX ? static_cast<int>(fd) : INT_MAX;  // INT_MAX: no such descriptor
}

// Our I/O over the process's descriptor AFd ("pipe:N"). 0, or the system's
// error for a descriptor that is not open.
int OpenDescriptor(int AFd, int AFlags, AVIOContext** APB, const AVIOInterruptCB* AInterrupt) {
  *APB = nullptr;
  struct stat st {};
  if (::fstat(AFd, &st) != 0) return AVERROR(errno);
  auto file = std::make_unique<TUnicodeFile>();
  if (AInterrupt) file->Interrupt = *AInterrupt;
  if (file->Interrupted()) return AVERROR_EXIT;
  file->Fifo = AFd;
  file->Borrowed = true;
  file->Socket = S_ISSOCK(st.st_mode);
  file->Regular = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
  return WrapFile(std::move(file), AFlags & AVIO_FLAG_WRITE, APB);
}

// Whether the context's protocol lists let it open AProtocol's names.
bool ProtocolAllowed(const AVFormatContext* AContext, const char* AProtocol) {
  const auto listed = [AProtocol](const char* AList) { return QByteArray(AList).split(',').contains(AProtocol); };
  if (AContext->protocol_whitelist && !listed(AContext->protocol_whitelist)) return false;
  return !AContext->protocol_blacklist || !listed(AContext->protocol_blacklist);
}

bool FileProtocolAllowed(const AVFormatContext* AContext) { return ProtocolAllowed(AContext, "file"); }

// Files that a demuxer or muxer opens itself (image sequences and the like)
// come through the format context's io_open; ours shows the name to the
// context's watch (its opaque field, which nested contexts share), serves the
// unicode names and hands every other name to the library's own opener.
decltype(AVFormatContext::io_open) DefaultIOOpen = nullptr;
decltype(AVFormatContext::io_close2) DefaultIOClose2 = nullptr;

// Whether the context's protocol lists keep the protocol that would open
// AName out (false for a name no protocol opens).
bool RefusedByProtocolList(const AVFormatContext* AContext, const char* AName) {
  const char* protocol = avformat.avio_find_protocol_name(AName);
  if (!protocol) return false;
  const auto listed = [protocol](const char* AList) { return QByteArray(AList).split(',').contains(protocol); };
  return (AContext->protocol_whitelist && !listed(AContext->protocol_whitelist)) ||
         (AContext->protocol_blacklist && listed(AContext->protocol_blacklist));
}

// The library's opener, and the watch told when the protocol lists refused the name.
int DefaultIOOpenWatched(AVFormatContext* AContext, AVIOContext** APB, const char* AName, int AFlags,
                         AVDictionary** AOptions) {
  const int ret = DefaultIOOpen(AContext, APB, AName, AFlags, AOptions);
  const auto* watch = static_cast<const TOpenWatch*>(AContext->opaque);
  if (ret < 0 && watch && *watch && RefusedByProtocolList(AContext, AName))
    (*watch)(AName, AFlags | OpenRefusedByProtocolList);
  return ret;
}

int UnicodeIOOpen(AVFormatContext* AContext, AVIOContext** APB, const char* AName, int AFlags,
                  AVDictionary** AOptions) {
  if (const auto* watch = static_cast<const TOpenWatch*>(AContext->opaque); watch && *watch)
    if (const int refused = (*watch)(AName, AFlags); refused < 0) return refused;
  if (HasUnicodePrefix(AName)) return UnicodeOpen(AName, AFlags, APB, &AContext->interrupt_callback);
  if (const QByteArray fifo = FifoPath(AName); !fifo.isEmpty()) {
    if (!FileProtocolAllowed(AContext)) {
      avutil.av_log(AContext, AV_LOG_ERROR, "Protocol '%s' not on whitelist '%s'!\n", "file",
                    AContext->protocol_whitelist ? AContext->protocol_whitelist : "");
      return AVERROR(EINVAL);
    }
    return OpenFifo(fifo, AFlags, APB, &AContext->interrupt_callback);
  }
  // A context that a muxer or demuxer made inside ours (a "tee" output's
  // parts) has no protocol list of its own: it gets the whitelist. A list
  // among the open's own options would stand beside the context's (the
  // library insists that both be the same): the context's is the one.
  if (!AContext->protocol_whitelist && !RestrictProtocols(AContext)) return AVERROR(ENOMEM);
  if (AOptions) avutil.av_dict_set(AOptions, "protocol_whitelist", nullptr, AV_DICT_MATCH_CASE);
  return DefaultIOOpenWatched(AContext, APB, AName, AFlags, AOptions);
}

int UnicodeIOClose2(AVFormatContext* AContext, AVIOContext* APB) {
  if (IsUnicodeContext(APB)) return UnicodeClose(&APB);
  if (DefaultIOClose2) return DefaultIOClose2(AContext, APB);
  return avformat.avio_closep(&APB);
}

}  // namespace

void InstallUnicodeIOHooks(AVFormatContext* AContext, const TOpenWatch* AWatch) {
  // Every context starts with the library's same default opener and closer.
  static std::once_flag once;
  std::call_once(once, [AContext] {
    DefaultIOOpen = AContext->io_open;
    DefaultIOClose2 = AContext->io_close2;
  });
  AContext->io_open = UnicodeIOOpen;
  AContext->io_close2 = UnicodeIOClose2;
  if (AWatch) AContext->opaque = const_cast<TOpenWatch*>(AWatch);
}

namespace {

// The names of the comma-separated list AFirst that ASecond has too, in AFirst's order.
QByteArray CommonProtocols(const QByteArray& AFirst, const QByteArray& ASecond) {
  const QList<QByteArray> second = ASecond.split(',');
  QList<QByteArray> kept;
  for (const QByteArray& name : AFirst.split(','))
    if (!name.isEmpty() && second.contains(name)) kept << name;
  return kept.join(',');
}

}  // namespace

QByteArray NarrowedWhitelist(const QByteArray& AList) { return CommonProtocols(ProtocolWhitelist, AList); }

bool RestrictProtocols(AVFormatContext* AContext, AVDictionary** AOptions) {
  if (!AContext) return false;
  QByteArray list(ProtocolWhitelist);
  if (AContext->protocol_whitelist) list = CommonProtocols(list, AContext->protocol_whitelist);
  if (AOptions) {
    if (const AVDictionaryEntry* asked = avutil.av_dict_get(*AOptions, "protocol_whitelist", nullptr, AV_DICT_MATCH_CASE)) {
      list = CommonProtocols(list, asked->value);
      avutil.av_dict_set(AOptions, "protocol_whitelist", nullptr, AV_DICT_MATCH_CASE);
    }
  }
  avutil.av_freep(&AContext->protocol_whitelist);
  AContext->protocol_whitelist = avutil.av_strdup(list.constData());
  return AContext->protocol_whitelist != nullptr;
}

bool NeedsUnicodeName(const QString& AName) {
  if (HasKnownPrefix(AName) && !LocalFileExists(AName)) return false;
  QByteArray local;
  if (!ToLocaleCharset(AName, local)) return true;
  // On Linux a file's name is its bytes: a name whose charset bytes are not
  // the bytes on disk would open another file (or none).
  return local != QFile::encodeName(AName) || FromLocaleCharset(local.constData()) != AName;
}

QByteArray EncodeUnicodeName(const QString& AName) { return (QLatin1String(UnicodePrefix) + AName).toUtf8(); }

bool HasUnicodePrefix(const char* AName) {
  return AName && std::strlen(AName) > PrefixLength && std::strncmp(AName, UnicodePrefix, PrefixLength) == 0;
}

QString DecodeUnicodeName(const char* AName) {
  QString name = QString::fromUtf8(AName);
  for (int word = 0; word < 2; ++word) name = name.mid(name.indexOf(':') + 1);
  return name;
}

bool ReadAsProtocol(const QByteArray& AName) {
  // The library's own rule for a protocol name (URL scheme characters).
  static const char SchemeCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";
  const size_t length = std::strspn(AName.constData(), SchemeCharacters);
  if (static_cast<qsizetype>(length) < AName.size() && AName[static_cast<qsizetype>(length)] == ':') return true;
  return AName.startsWith("subfile,") && AName.indexOf(':', 8) >= 0;
}

std::string ToFFmpegFileName(const QString& AName) {
  if (NeedsUnicodeName(AName)) return EncodeUnicodeName(AName).toStdString();
  QByteArray local;
  if (!ToLocaleCharset(AName, local)) local = AName.toUtf8();  // a known prefix with foreign characters
  // A local file comes first: "file:" keeps its name from being read as a protocol.
  if (ReadAsProtocol(local) && LocalFileExists(AName)) local.prepend(FilePrefix);
  return local.toStdString();
}

QString FromFFmpegFileName(const char* AName) {
  if (!AName) return {};
  if (HasUnicodePrefix(AName)) return DecodeUnicodeName(AName);
  const QByteArray name(AName);
  if (name.startsWith(FilePrefix) && ReadAsProtocol(name.mid(sizeof FilePrefix - 1)))
    return FromLocaleCharset(AName + sizeof FilePrefix - 1);
  return FromLocaleCharset(AName);
}

void RegisterUnicodeProtocol() {
  Q_ASSERT(avformat.avio_alloc_context && avformat.avio_context_free);
  Registered = true;
}

void UnregisterUnicodeProtocol() { Registered = false; }

bool UnicodeProtocolRegistered() { return Registered; }

bool IsUnicodeContext(const AVIOContext* APB) { return APB && (APB->seek == UnicodeSeek || APB->seek == FifoSeek); }

int UnicodeOpen(const char* AName, int AFlags, AVIOContext** APB, const AVIOInterruptCB* AInterrupt) {
  *APB = nullptr;
  if (!Registered || !libc.fopen) return AVERROR_PROTOCOL_NOT_FOUND;
  if (const QByteArray fifo = FifoPath(AName); !fifo.isEmpty()) return OpenFifo(fifo, AFlags, APB, AInterrupt);
  const bool writing = AFlags & AVIO_FLAG_WRITE;
  if (const int fd = PipeDescriptor(AName, writing); fd >= 0) return OpenDescriptor(fd, AFlags, APB, AInterrupt);
  const char* mode = !writing ? "rb" : (AFlags & AVIO_FLAG_READ) ? "w+b" : "wb";
  const QByteArray path = QFile::encodeName(DecodeUnicodeName(AName));

  auto file = std::make_unique<TUnicodeFile>();
  if (AInterrupt) file->Interrupt = *AInterrupt;
  if (file->Interrupted()) return AVERROR_EXIT;
  file->File = libc.fopen(path.constData(), mode);
  if (!file->File) return AVERROR(ENOENT);
  return WrapFile(std::move(file), writing, APB);
}

int UnicodeClose(AVIOContext** APB) {
  AVIOContext* pb = *APB;
  if (!pb) return 0;
  if (pb->write_flag) avformat.avio_flush(pb);
  int result = pb->error;
  std::unique_ptr<TUnicodeFile> file(static_cast<TUnicodeFile*>(pb->opaque));
  avutil.av_freep(&pb->buffer);
  avformat.avio_context_free(APB);
  if (file->File && libc.fclose(file->File) != 0 && result >= 0) result = AVERROR(EIO);
  return result;
}

int OpenInputFile(AVFormatContext** AContext, const char* AName, const AVInputFormat* AFormat,
                  AVDictionary** AOptions, const TInterruptToken& AInterrupt, const TOpenWatch* AWatch) {
  AVFormatContext* context = *AContext ? *AContext : avformat.avformat_alloc_context();
  if (!context) return AVERROR(ENOMEM);
  AInterrupt.AttachTo(context);
  *AContext = context;
  if (!RestrictProtocols(context, AOptions)) {
    avformat.avformat_free_context(context);
    *AContext = nullptr;
    return AVERROR(ENOMEM);
  }
  InstallUnicodeIOHooks(context, AWatch);
  // The reader would open a file with the library's own opener, whose wait
  // for the file's other end no interrupt reaches.
  if (const TWaitingFile waiting = WaitingNestedFile(FromFFmpegFileName(AName), AFormat, AOptions ? *AOptions : nullptr);
      !waiting.IsEmpty()) {
    avutil.av_log(context, AV_LOG_ERROR, "Invalid value \"%s\" for option \"%s\": a file that waits for its other end\n",
                  waiting.Value.constData(), waiting.Option.constData());
    avformat.avformat_free_context(context);
    *AContext = nullptr;
    return AVERROR(EINVAL);
  }
  const QByteArray fifo = HasUnicodePrefix(AName) ? QByteArray() : FifoPath(AName);
  const bool pipe = PipeDescriptor(AName, false) >= 0;
  if (!HasUnicodePrefix(AName) && fifo.isEmpty() && !pipe)
    return avformat.avformat_open_input(AContext, AName, AFormat, AOptions);

  // The main file's I/O is ours (the library closes a main file it opened
  // itself as its own), so the library does not open it: the watch sees it here.
  int ret = AWatch && *AWatch ? (*AWatch)(AName, AVIO_FLAG_READ) : 0;
  if (ret >= 0 && !fifo.isEmpty() && !FileProtocolAllowed(context)) ret = AVERROR(EINVAL);
  if (ret >= 0 && pipe && !ProtocolAllowed(context, "pipe")) ret = AVERROR(EINVAL);
  AVIOContext* pb = nullptr;
  if (ret >= 0) ret = UnicodeOpen(AName, AVIO_FLAG_READ, &pb, &context->interrupt_callback);
  if (ret < 0) {
    avformat.avformat_free_context(context);
    *AContext = nullptr;
    return ret;
  }
  context->pb = pb;  // the library treats it as the caller's I/O and leaves closing it to us
  *AContext = context;
  ret = avformat.avformat_open_input(AContext, AName, AFormat, AOptions);
  if (ret < 0) UnicodeClose(&pb);
  return ret;
}

void CloseInputFile(AVFormatContext** AContext) {
  AVFormatContext* context = *AContext;
  if (!context) return;
  AVIOContext* own = (context->flags & AVFMT_FLAG_CUSTOM_IO) && IsUnicodeContext(context->pb) ? context->pb : nullptr;
  avformat.avformat_close_input(AContext);
  UnicodeClose(&own);
}

namespace {

int OpenIO(AVIOContext** APB, const char* AName, int AFlags, const TInterruptToken& AInterrupt) {
  const AVIOInterruptCB interrupt = AInterrupt.Callback();
  if (HasUnicodePrefix(AName)) return UnicodeOpen(AName, AFlags, APB, &interrupt);
  if (const QByteArray fifo = FifoPath(AName); !fifo.isEmpty()) return OpenFifo(fifo, AFlags, APB, &interrupt);
  if (const int fd = PipeDescriptor(AName, AFlags & AVIO_FLAG_WRITE); fd >= 0)
    return OpenDescriptor(fd, AFlags, APB, &interrupt);
  AVDictionary* options = nullptr;
  avutil.av_dict_set(&options, "protocol_whitelist", ProtocolWhitelist, 0);
  const int ret = avformat.avio_open2(APB, AName, AFlags, &interrupt, &options);
  avutil.av_dict_free(&options);
  return ret;
}

}  // namespace

int OpenOutputFile(AVIOContext** APB, const char* AName, const TInterruptToken& AInterrupt) {
  return OpenIO(APB, AName, AVIO_FLAG_WRITE, AInterrupt);
}

int OpenInputIO(AVIOContext** APB, const char* AName, const TInterruptToken& AInterrupt) {
  return OpenIO(APB, AName, AVIO_FLAG_READ, AInterrupt);
}

int CloseOutputFile(AVIOContext** APB) {
  if (IsUnicodeContext(*APB)) return UnicodeClose(APB);
  return avformat.avio_closep(APB);
}
