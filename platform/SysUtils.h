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
