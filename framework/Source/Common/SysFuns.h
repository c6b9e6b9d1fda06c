// Small shared routines: rounding and comparing doubles, trimmed number text,
// Chinese money text, text cutting and matching, Base64, versions, folders,
// temporary files, ODBC data sources and the program's date settings.
// Number text never depends on the process locale: "." is the decimal point.
#pragma once

#include "Classes.h"
#include "SysUtils.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

// Shared constants of the number routines.
constexpr int DefaultDecimals = 4;
constexpr double DefaultRoundFactor = 100000.0;  // 5 decimals
constexpr double FloatTolerance = 0.0001;

// ---- numbers

// Half away from zero to N decimals.
double RoundDecimals(double x, int n);
// Half away from zero to 5 decimals.
double RoundDefault(double x);
// |a - b| < 0.0001.
bool FloatEqual(double a, double b);
// a < b and not FloatEqual(a, b).
bool FloatLess(double a, double b);
double MaxFloat(double a, double b);
double MinFloat(double a, double b);
int32_t MaxInteger(int32_t a, int32_t b);
int32_t MinInteger(int32_t a, int32_t b);
void SwapFloat(double& a, double& b);
void SwapInteger(int32_t& a, int32_t& b);

// The text read as a number with "." as decimal point; 0 when it is not one. Never raises.
double SafeStrToFloat(const QString& text);
// SafeStrToFloat rounded to the nearest integer, halves to the even neighbour.
int32_t StrToIntRound(const QString& text);
// Fixed notation with n decimals; for n > 0 trailing zeros and a trailing "." removed.
QString FloatToStrTrim(double x, int n);
QString FloatToStrTrimDef(double x);
QString FloatToStrShort(double x);
// RoundDecimals, then fixed notation with that width and number of decimals, leading blanks removed.
QString FormatFloatRound(double x, int width, int decimals);
// Empty for exactly 0, otherwise FormatFloatRound.
QString FormatFloatBlankZero(double x, int width, int decimals);
// Empty for 0; otherwise fixed notation cut towards maxLen.
QString FloatToStrMaxLen(double x, int maxLen, int decimals);
// The last width characters of up to 15 padding zeros and the decimal value.
QString ZeroPadInt(int32_t value, int width);
// Hexadecimal digits read from the start up to the first other character; 0 for none.
int32_t HexToInt(const QString& text);
// The amount as Chinese money text ("壹佰圆整"); raises EConvertError from 10^13 on.
QString MoneyToChinese(double amount);

// ---- text

// Leading (TrimStr: also trailing) characters with codes up to 32 removed.
QString TrimLeftStr(const QString& text);
QString TrimStr(const QString& text);
// Every character with a code up to 32 dropped.
QString RemoveBlanks(const QString& text);
QString StrLeft(const QString& text, int n);
QString StrRight(const QString& text, int n);
// The part before the first delimiter; text keeps the part after it.
QString FetchToken(QString& text, QChar delimiter);
// The pieces between delimiters; a final delimiter gives no empty last piece.
void SplitToStrings(QStringList& list, const QString& text, QChar delimiter);
// Removes every character below 32 except tab, LF and CR.
QString StripControlChars(const QString& text);
// Drops bracketed parts and blanks, turns each run of line feeds into one "+".
QString StripBracketsAndBlanks(const QString& text);
// A double quote becomes \' and a backslash two backslashes; UnescapeQuotes undoes it.
QString EscapeQuotes(const QString& text);
QString UnescapeQuotes(const QString& text);
// Every occurrence of oldText replaced, letter case not counting.
QString ReplaceTextAll(const QString& text, const QString& oldText, const QString& newText);
bool SameTextPrefix(const QString& prefix, const QString& text);
// Case-sensitive match where "%" stands for any run of characters.
bool MatchLikePattern(const QString& text, const QString& pattern);
// "A~C" range or prefix match of a code.
bool MatchCodeRange(const QString& pattern, const QString& code);
// Items separated by "|" (or ","), each a MatchCodeRange pattern.
bool MatchCodeList(const QString& list, const QString& code);
// The value assigned to name in an expression such as "A=-5, B=2".
bool GetParamValue(const QString& name, const QString& expression, QString& value);
// The items of a bracketed argument list such as (a, b(c, d), "s"); false on a token error.
bool SplitArgs(const QString& text, QStringList& list);
QString BoolToTrueFalse(bool value);
QString BoolToYesNo(bool value);
// True for "TRUE", "T" or "是" in any ASCII letter case.
bool StrToBoolEx(const QString& text);
// A new GUID as upper-case text.
QString NewGuidStr(bool withBraces);

// Base64 of a byte string in lines of 76 characters separated by CR LF, and back.
QByteArray EncodeBase64Str(const QByteArray& bytes);
QByteArray DecodeBase64Str(const QByteArray& text);
// The stream's whole content as Base64 text in the same line form.
QString StreamToBase64(TMemoryStream& stream);
// Empties the stream, then writes the bytes of the Base64 text into it.
void Base64ToStream(const QString& text, TMemoryStream& stream);

// A string builder that can append zero-terminated UTF-16 text.
class TStringBuilderEx {
public:
    TStringBuilderEx& Append(const QString& value);
    TStringBuilderEx& AppendStr(const char16_t* value);
    int Length() const { return static_cast<int>(FData.size()); }
    void Clear() { FData.clear(); }
    QString ToString() const { return FData; }

private:
    QString FData;
};

// ---- files, versions and system

// Appends the path separator "/" to a non-empty path that does not end with one.
QString AddBackslash(const QString& path);
// Empty stays empty; otherwise AddBackslash, expanded to a full path.
QString ExpandDirPath(const QString& path);
// As ExpandDirPath, but when base is given, a path without a drive ("C:",
// "//server") that begins with "/" is AddBackslash(base) followed by the path
// (with its "/" added, not expanded).
QString ExpandDirPathFrom(const QString& path, const QString& base);
// The plain visible files matching the mask ("folder/*.txt"), in directory order.
void GetFileList(const QString& mask, QStringList& list, bool noPath, bool noExt, bool lowerCase);
// Size of the first directory entry matching name; 0 when none.
int32_t GetFileSizeByName(const QString& name);

// A program carries its file version as a marked text embedded in its binary,
// which GetFileVersion finds: KV_FILE_VERSION_INFO("1.2.3.4") in one source file.
#define KV_FILE_VERSION_INFO(text)                                                        \
    extern "C" [[gnu::used]] const char KorvaneFileVersionInfo[] = "\x01KVFILEVERSION:" text;

// The four parts of the file version (the running program's when fileName is empty); all 0 when it has none.
void GetFileVersion(int32_t& a, int32_t& b, int32_t& c, int32_t& d, const QString& fileName);
QString GetFileVersionStr(const QString& fileName);
// Parts split at ".", packed 16 bits each (first part highest); what follows the fourth "." goes to fifth.
int64_t VersionStrToInt64(const QString& text, int32_t& fifth);
// 1 when a is newer, -1 when older, 0 when equal.
int CompareVersionStr(const QString& a, const QString& b);
// Compares the file's version with the first four parts of versionText.
int CompareFileVersion(const QString& fileName, const QString& versionText);

// Creates an empty file with a unique name in the temporary folder (race-free) and returns its full name.
QString CreateTempFileName(const QString& prefix);
// The temporary folder, with a trailing separator.
QString GetSysTempPath();
// Stand-ins of the Windows and system folders: the configuration folder and the system library folder.
QString GetWindowsDir();
QString GetSystemDir();

// ODBC installer requests.
enum : uint16_t { ODBC_REQUEST_ADD_DSN = 1, ODBC_REQUEST_CONFIG_DSN = 2, ODBC_REQUEST_REMOVE_DSN = 3 };
// Calls the ODBC installer with the attributes "DSN=" name NUL attributes; true on success.
// attributes holds further "key=value" pairs, each ended by a NUL character.
bool ConfigDataSource(void* parentWindow, uint16_t request, const QString& driver, const QString& name,
                      const QString& attributes);
// An ODBC data source for a Microsoft Access database; there is no such driver here,
// so it logs why and returns false.
bool CreateAccessDSN(const QString& name, const QString& database, const QString& user, const QString& password);

// Milliseconds within the current hour of the clock.
int32_t MSecOfHour();
// The program's fixed date and time settings.
TFormatSettings CreateStdFormatSettings();
// Runs proc while holding the monitor lock of obj (re-entrant, no time limit).
void RunLocked(const void* obj, const std::function<void()>& proc);
// A message box with the text, caption "提示" and an OK button.
void MsgBox(const QString& text);
void CopyIntArray(const std::vector<int32_t>& source, std::vector<int32_t>& target);
void CopyDoubleArray(const std::vector<double>& source, std::vector<double>& target);
