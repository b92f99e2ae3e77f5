// Utilities shared by the media units: file sizes, the program's folder, text
// splitting, size and time texts, and the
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
