// File names for the media libraries, and the "unicode" file protocol.
//
// The libraries take file names as byte strings in the C library's locale
// charset. A name that the charset cannot carry exactly is handed over as
// "unicode:utf8:" + its UTF-8 text instead; the open wrappers below serve such
// names with our own I/O context over the C runtime's file functions (bound by
// the loader), for the main file as well as for files a demuxer opens itself.
//
// The libraries also read "name:" at the start of a name as a protocol, so a
// local file such as "a:b.wav" or "会议10:30.mp4" would be refused with
// "Unsupported network protocol". A name that exists as a local file is
// therefore always opened as that file; other names go to the libraries as
// they are (URLs, "stream:" names, outputs that do not exist yet).
//
// Every component opens its inputs with OpenInputFile and its outputs with
// OpenOutputFile, both with the component's TInterruptToken, and gives any
// other format context it makes the token too (TInterruptToken::AttachTo).
//
// Threads: every function here may be called from any thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <string>

struct AVFormatContext;
struct AVInputFormat;
struct AVIOContext;
struct AVIOInterruptCB;
struct AVDictionary;
class TInterruptToken;

inline constexpr char UnicodePrefix[] = "unicode:utf8:";

// False for a name with a known protocol prefix ("http:", "udp:", "stream:" ...)
// that is no local file; otherwise whether the name does not survive the trip
// to the locale charset and back, or its charset bytes are not its file-system
// bytes.
bool NeedsUnicodeName(const QString& AName);
// Whether the libraries would take the start of a name (in the bytes they get)
// for a protocol: letters, digits, "+", "-" or "." up to the first colon, or
// "subfile," with a colon further on (the library's one protocol whose name is
// followed by its options).
bool ReadAsProtocol(const QByteArray& AName);
// "unicode:utf8:" + the name, as UTF-8.
QByteArray EncodeUnicodeName(const QString& AName);
bool HasUnicodePrefix(const char* AName);
// The text after the two prefix words.
QString DecodeUnicodeName(const char* AName);
// The name as the libraries must get it (a new string on every call): the
// "unicode:utf8:" form for a name the charset cannot carry; "file:" + the name
// for a local file that the libraries would take for a protocol ("a:b.wav");
// otherwise the name in the charset.
std::string ToFFmpegFileName(const QString& AName);
// The user's name back from what the libraries hold (ToFFmpegFileName undone).
QString FromFFmpegFileName(const char* AName);

// The protocols the libraries may open for the program: the local file, the
// "unicode" names and the network and pipe protocols of the known prefixes.
// Protocols that wrap other names ("concat:", "async:", "cache:",
// "subfile,...:", "tee:", "md5:", "crypto:" and the like) would reach local
// files that no identity test sees: the libraries refuse them with their own
// error (they log "Protocol '...' not on whitelist '...'!").
inline constexpr char ProtocolWhitelist[] = "file,unicode,gopher,http,pipe,rtp,tcp,udp";
// The protocols of AList (comma-separated, as the libraries' option takes
// it) that the whitelist has too, in the whitelist's order; a list of the
// user's can only narrow the whitelist, never widen it.
QByteArray NarrowedWhitelist(const QByteArray& AList);
// Gives AContext (before it is opened, or after options were set on it) the
// whitelist, narrowed by a list it has already and by a "protocol_whitelist"
// of AOptions, which is taken out of them (the libraries would set it in the
// whitelist's place when they open the context); the files its demuxer or
// muxer opens by themselves are held to it too. A "protocol_blacklist" stays
// as it is: it only takes protocols away. False when there was no memory.
bool RestrictProtocols(AVFormatContext* AContext, AVDictionary** AOptions = nullptr);

// Run by the loader after avformat is bound; registering twice is harmless.
void RegisterUnicodeProtocol();
void UnregisterUnicodeProtocol();
bool UnicodeProtocolRegistered();

// Opens a "unicode:utf8:" name as an I/O context. AFlags are AVIO_FLAG_READ,
// AVIO_FLAG_WRITE or both; writing creates or truncates the file. Returns 0, or
// AVERROR(ENOENT) when the file cannot be opened. With AInterrupt (copied),
// reads and writes fail with AVERROR_EXIT once its callback says stop.
//
// A FIFO (named pipe), whatever form its name has, gets an I/O context of
// ours too, here and in every open below: its open(2) and its reads and
// writes would wait for the other end where no interrupt reaches them. Ours
// waits the same way (a reader for the first writer and for data, a writer
// for a reader and for room) but gives up with AVERROR_EXIT within a few
// milliseconds of AInterrupt saying stop. It is not seekable; a write after
// the reader has gone fails with AVERROR(EPIPE) (and SIGPIPE, where the
// program does not ignore it).
//
// A "pipe:N" name ("pipe:" alone: standard input for reading, standard
// output for writing) gets one of ours too, over the process's descriptor N,
// which it leaves open and blocking: its reads and writes wait for the other
// end (a pipe's, a socket's, a terminal's) as the library's would, and end
// the same way on AInterrupt. Opening a descriptor that is not open fails
// with the system's error (AVERROR(EBADF)).
int UnicodeOpen(const char* AName, int AFlags, AVIOContext** APB, const AVIOInterruptCB* AInterrupt = nullptr);
// Closes what UnicodeOpen opened; returns a negative code when a write failed.
int UnicodeClose(AVIOContext** APB);
// Whether APB is one of our own I/O contexts (a unicode name's, a FIFO's or a "pipe:N").
bool IsUnicodeContext(const AVIOContext* APB);

// Told of every file that a demuxer or muxer opens by name (the main file of
// an input opened with OpenInputFile, image sequences, playlists' parts,
// references, a muxer's further files), before it is opened, with the name as
// the library holds it and the AVIO_FLAG_* flags; 0 lets it open, a negative
// AVERROR code refuses it (the library gets that code). Called on the thread
// that opens, reads or writes the context.
//
// Told again, with OpenRefusedByProtocolList among the flags, when the
// library then refused the name because the context's protocol lists keep
// its protocol out (a playlist's part "concat:a|b"): a reader that goes on
// past a part it cannot open (a playlist's) does not say so itself. What the
// watch gives then is not used.
using TOpenWatch = std::function<int(const char* AName, int AFlags)>;
inline constexpr int OpenRefusedByProtocolList = 0x40000000;

// Lets the demuxer or muxer of AContext open "unicode:utf8:" names and FIFOs
// itself (image sequences and other files it opens by name, the main file of
// an input among them); every other name still goes to the library's own
// opener. A FIFO is opened only where the context's protocol lists let it
// open local files ("file"). With AWatch (kept by the caller until the
// context is freed; it takes the context's opaque field), each name is shown
// to it first.
void InstallUnicodeIOHooks(AVFormatContext* AContext, const TOpenWatch* AWatch = nullptr);

// avformat_open_input that also serves "unicode:utf8:" names and FIFOs (for the
// main file and for the files the demuxer opens itself) and a main file
// "pipe:N" (where the protocol lists let "pipe" in), on a context (*AContext, or a
// new one when it is null) that gets AInterrupt's callback and the protocol
// whitelist. AName is what ToFFmpegFileName gave. With AWatch (see
// InstallUnicodeIOHooks) the main file and every file the demuxer opens by
// name are shown to it. A reader that would open a file with the library's
// own opener (on a context of its own) where it would wait for the file's
// other end (WaitingNestedFile: a join list's FIFO, a VobSub index's) is
// refused with AVERROR(EINVAL). Like avformat_open_input it frees *AContext
// on failure.
int OpenInputFile(AVFormatContext** AContext, const char* AName, const AVInputFormat* AFormat,
                  AVDictionary** AOptions, const TInterruptToken& AInterrupt, const TOpenWatch* AWatch = nullptr);
// avformat_close_input plus our own I/O context, when the input had one.
void CloseInputFile(AVFormatContext** AContext);

// Opens an output's I/O context: ours for "unicode:utf8:" names, FIFOs and
// "pipe:N", else avio_open2 held to the protocol whitelist; either way the
// open and the writes give up once AInterrupt is raised, also a write that
// waits for a reader that takes nothing.
int OpenOutputFile(AVIOContext** APB, const char* AName, const TInterruptToken& AInterrupt);
// The same for reading alone (to look at a file's first bytes without a demuxer).
int OpenInputIO(AVIOContext** APB, const char* AName, const TInterruptToken& AInterrupt);
// Closes what OpenOutputFile or OpenInputIO opened.
int CloseOutputFile(AVIOContext** APB);
