// Small shared routines: rounding and comparing doubles, trimmed number text,
// Chinese money text, text cutting and matching, Base64, versions, folders,
// temporary files, ODBC data sources and the program's date settings.
#pragma once

#include "SysUtils.h"

#include <QByteArray>
#include <QString>

// Removes every character below 32 except tab, LF and CR.
QString StripControlChars(const QString& text);

// Base64 of a byte string in lines of 76 characters separated by CR LF, and back.
QByteArray EncodeBase64Str(const QByteArray& bytes);
QByteArray DecodeBase64Str(const QByteArray& text);

// The text read as a number with "." as decimal point; 0 when it is not one. Never raises.
double SafeStrToFloat(const QString& text);

// The program's fixed date and time settings.
TFormatSettings CreateStdFormatSettings();
