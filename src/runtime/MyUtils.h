// Utilities shared by the media units: file sizes, the program's folder, text
// splitting, size and time texts, running code in the main thread, and the
// primitives the library loader binds with.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

// The exception the media units raise for a failure that the caller must not
// ignore (libraries not loaded, a missing entry point, a read-only probe).
// The text is UTF-8.
class EMediaError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
  explicit EMediaError(const QString& AMessage) : std::runtime_error(AMessage.toStdString()) {}
  QString Message() const { return QString::fromUtf8(what()); }
};

// printf-style formatting into a QString; %s arguments are UTF-8. Never truncates.
QString Format(const char* AFormat, ...) __attribute__((format(printf, 1, 2)));
std::string FormatStd(const char* AFormat, ...) __attribute__((format(printf, 1, 2)));
std::string VFormatStd(const char* AFormat, va_list AArgs) __attribute__((format(printf, 1, 0)));

// Size of the named file or folder entry, or -1 when there is none.
int64_t FileSize64(const QString& AFileName);

// The program's own file and its folder (with a trailing "/").
QString AppFileName();
QString AppPath();

// When ADelimiter occurs in AText, AHead := the text before its first occurrence
// and, with ACut, AText := the text after it. Otherwise AHead := AText and, with
// ACut, AText becomes empty.
void SplitHead(QString& AText, const QString& ADelimiter, bool ACut, QString& AHead);

// "1.50 GB", "2.00 MB", "1.00 KB" above the unit's size, else "%d Byte".
QString FormatFileSize(int64_t ASize);

// Seconds since 1970-01-01 UTC as local date and time.
QDateTime UnixTimeToLocalDateTime(int64_t ASeconds);
// Date-time text with the picture letters y m d h n s z ("yyyy-mm-dd hh:nn:ss").
QString FormatDateTimeText(const QString& AFormat, const QDateTime& ADateTime);

// Processes the pending events of the calling thread's Qt event queue. The media
// components' waits on the main thread call it so that queued calls from their
// workers (see CallInMainThread) can run meanwhile. Without AUserInput, mouse
// and keyboard events stay queued, so that a wait cannot start a user's command.
void PumpMessages(bool AUserInput = true);

// On the main thread (or when no Qt application exists) runs AMethod at once.
// From any other thread posts it to the main thread's event queue and waits
// until it returned (or was dropped because the application went), so the
// main thread must never wait for that caller without pumping messages.
void CallInMainThread(const std::function<void()>& AMethod);
// On the main thread (or when no Qt application exists) runs AMethod at once.
// From any other thread queues it for the main thread and returns without
// waiting: a media thread hands over a copy and goes on. Methods posted by
// one thread run in the order they were posted. AMethod must not refer to
// anything that may be gone by the time the main thread runs it.
void PostToMainThread(std::function<void()> AMethod);
bool IsMainThread();

// The calling thread's kernel id.
uint32_t CurrentThreadID();

// Loads AFileName from AFolder when that folder holds it, else by its plain name
// through the system's search. Returns the handle, or nullptr with AError set to
// the system's message.
void* LoadLibraryInPath(const std::string& AFolder, const std::string& AFileName, std::string& AError);
void FreeLibraryHandle(void* AHandle);
// Keeps a loaded library (and what it needs) mapped until the process ends,
// however often its handles are freed.
void KeepLibraryMapped(void* AHandle);

// Resolve one export of a loaded library; a missing one (unless optional)
// raises EMediaError "Load function %s@%s error: %s" / "Load variable %s@%s error: %s".
void* FixupSymbol(const std::string& ALibName, void* AHandle, const char* AName, bool AOptional,
                  bool AVariable);

template <typename P>
void FixupFunction(const std::string& ALibName, void* AHandle, const char* AName, bool AOptional, P& APointer) {
  APointer = reinterpret_cast<P>(FixupSymbol(ALibName, AHandle, AName, AOptional, false));
}

template <typename P>
void FixupVariable(const std::string& ALibName, void* AHandle, const char* AName, bool AOptional, P& APointer) {
  APointer = static_cast<P>(FixupSymbol(ALibName, AHandle, AName, AOptional, true));
}
