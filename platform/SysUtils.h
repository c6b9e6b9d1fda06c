// The run-time's exception classes and a few conversions the whole system shares.
#pragma once

#include <QString>
#include <exception>
#include <string>

// Base of every exception the system raises; message texts are shown to users as they are.
class Exception : public std::exception {
public:
    explicit Exception(const QString& msg) : FMessage(msg), FUtf8(msg.toStdString()) {}
    ~Exception() override = default;
    const QString& Message() const { return FMessage; }
    const char* what() const noexcept override { return FUtf8.c_str(); }

private:
    QString FMessage;
    std::string FUtf8;
};

#define KORVANE_EXCEPTION(Name, Base)                                  \
    class Name : public Base {                                          \
    public:                                                             \
        using Base::Base;                                               \
    };

// The message of a caught exception of any kind ("unknown error" for one
// that carries none).
QString ExceptionText(std::exception_ptr ep);

KORVANE_EXCEPTION(EStreamError, Exception)
KORVANE_EXCEPTION(EReadError, EStreamError)
KORVANE_EXCEPTION(EWriteError, EStreamError)
KORVANE_EXCEPTION(EFileStreamError, EStreamError)
KORVANE_EXCEPTION(EFOpenError, EFileStreamError)
KORVANE_EXCEPTION(EFCreateError, EFileStreamError)
KORVANE_EXCEPTION(EConvertError, Exception)
KORVANE_EXCEPTION(EInvalidCast, Exception)
KORVANE_EXCEPTION(EInvalidOperation, Exception)
KORVANE_EXCEPTION(EListError, Exception)
KORVANE_EXCEPTION(EArgumentException, Exception)
KORVANE_EXCEPTION(EKeyNotFound, Exception)
KORVANE_EXCEPTION(EOutOfMemory, Exception)
KORVANE_EXCEPTION(EZeroDivide, Exception)
KORVANE_EXCEPTION(EInvalidOp, Exception)
KORVANE_EXCEPTION(EOSError, Exception)
KORVANE_EXCEPTION(EAbort, Exception)
KORVANE_EXCEPTION(EOutOfResources, EOutOfMemory)

// ---- number text, independent of the process locale ("." is the decimal point)

// The run-time's general format: up to 15 significant digits, exponent form
// outside the fixed range ("1E20", "1.5E-7"), "INF"/"NAN" for the specials.
QString FloatToStr(double v);
// Whole text must be a number (blanks around it allowed); "." decimal point.
bool TryStrToFloat(const QString& text, double& out);
double StrToFloat(const QString& text);  // raises EConvertError "'x' is not a valid floating point value"
double StrToFloatDef(const QString& text, double def);
bool TryStrToInt64(const QString& text, int64_t& out);  // decimal, or hexadecimal with "$" / "0x"
int32_t StrToIntDef(const QString& text, int32_t def);
int64_t StrToInt64Def(const QString& text, int64_t def);
int32_t StrToInt(const QString& text);  // raises EConvertError "'x' is not a valid integer value"

// Date and time formatting settings of the run-time.
struct TFormatSettings {
    QChar DecimalSeparator = QLatin1Char('.');
    QChar ThousandSeparator = QLatin1Char(',');
    QChar DateSeparator = QLatin1Char('-');
    QChar TimeSeparator = QLatin1Char(':');
    QString ShortDateFormat = QStringLiteral("yyyy-M-d");
    QString LongDateFormat = QStringLiteral("yyyy'年'M'月'd'日'");
    QString ShortTimeFormat = QStringLiteral("hh:mm");
    QString LongTimeFormat = QStringLiteral("hh:mm:ss");
    QString TimeAMString = QStringLiteral("上午");
    QString TimePMString = QStringLiteral("下午");
};
