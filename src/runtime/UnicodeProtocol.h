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
// for a protocol: letters, digits, "+", "-" or "." up to the first colon.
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

// Run by the loader after avformat is bound; registering twice is harmless.
void RegisterUnicodeProtocol();
void UnregisterUnicodeProtocol();
bool UnicodeProtocolRegistered();

// Opens a "unicode:utf8:" name as an I/O context. AFlags are AVIO_FLAG_READ,
// AVIO_FLAG_WRITE or both; writing creates or truncates the file. Returns 0, or
// AVERROR(ENOENT) when the file cannot be opened. With AInterrupt (copied),
// reads and writes fail with AVERROR_EXIT once its callback says stop.
int UnicodeOpen(const char* AName, int AFlags, AVIOContext** APB, const AVIOInterruptCB* AInterrupt = nullptr);
// Closes what UnicodeOpen opened; returns a negative code when a write failed.
int UnicodeClose(AVIOContext** APB);
bool IsUnicodeContext(const AVIOContext* APB);

// Lets the demuxer or muxer of AContext open "unicode:utf8:" names itself
// (image sequences and other files it opens by name); every other name still
// goes to the library's own opener.
void InstallUnicodeIOHooks(AVFormatContext* AContext);

// avformat_open_input that also serves "unicode:utf8:" names (for the main file
// and for the files the demuxer opens itself), on a context (*AContext, or a
// new one when it is null) that gets AInterrupt's callback. AName is what
// ToFFmpegFileName gave. Like avformat_open_input it frees *AContext on failure.
int OpenInputFile(AVFormatContext** AContext, const char* AName, const AVInputFormat* AFormat,
                  AVDictionary** AOptions, const TInterruptToken& AInterrupt);
// avformat_close_input plus our own I/O context, when the input had one.
void CloseInputFile(AVFormatContext** AContext);

// Opens an output's I/O context: ours for "unicode:utf8:" names, else
// avio_open2; either way the writes give up once AInterrupt is raised.
int OpenOutputFile(AVIOContext** APB, const char* AName, const TInterruptToken& AInterrupt);
int CloseOutputFile(AVIOContext** APB);
