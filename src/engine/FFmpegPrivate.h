// Shared by the engine's source files: number reading for the option
// language and small text helpers. Not for use outside src/engine.
#pragma once

#include "FFmpeg.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace ffmpeg_private {

// Strict, locale-independent conversions of option values: blanks around the
// number are allowed, anything else that is not part of it is not. "." is the
// only decimal separator. Failures raise FFmpegException with
// "'%s' is not a valid integer value" / "'%s' is not a valid floating point value".
int StrToInt(const QString& AValue);
int64_t StrToInt64(const QString& AValue);
float StrToFloat(const QString& AValue);
// The same without an error: the default for text that is not a number.
int StrToIntDef(const QString& AValue, int ADefault);
double StrToFloatDef(const QString& AValue, double ADefault);

// C-style prefix readers: the number at the start of AText (after blanks),
// and where it ends. strtol with base 0 (decimal, 0x hexadecimal, 0 octal);
// strtod with "." as the decimal separator whatever the locale.
long ReadLong(const char* AText, const char** AEnd);
double ReadDouble(const char* AText, const char** AEnd);

// The option language's texts: values and names as the libraries take them.
inline QByteArray ToBytes(const QString& AText) { return AText.toUtf8(); }
inline QString FromBytes(const QByteArray& AText) { return QString::fromUtf8(AText); }

// Trims blanks and control characters at both ends (what the presets and the
// option texts call trimming).
QString TrimControls(const QString& AText);

}  // namespace ffmpeg_private
