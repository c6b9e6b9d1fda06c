// The log: one plain-text file per module and day,
// "<module folder>/logs/<module name><yyyy-M-d>.log", one line per record:
// "<time stamp>, <user>, <action>, <message>" and CR LF, in the ANSI code page.
// A log server writes a record when its level is at most the record's level.
// Logging never raises to its caller.
#pragma once

#include "Guid.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// Record levels; the word in front of the user field names the level.
constexpr int32_t llAll = 0;
constexpr int32_t llDebug = 1;
constexpr int32_t llInfo = 2;
constexpr int32_t llWarn = 3;
constexpr int32_t llError = 4;
constexpr int32_t llFatal = 5;

extern const GUID IID_ILogServer;

class ILogServer {
public:
    virtual ~ILogServer() = default;
    // Writes one record whatever the level: 0 on success, -1 on failure.
    virtual int Add(const QString& UserID, const QString& Action, const QString& Msg) = 0;
    virtual int Log(const QString& UserID, const QString& Action, const QString& Msg) = 0;
    // Writes through Add when level >= the server's level.
    virtual void LogAt(int32_t Level, const QString& UserID, const QString& Action, const QString& Msg) = 0;
    // LogAt with the level, the user field prefixed by the level word ("Info, ").
    virtual void All(const QString& UserID, const QString& Action, const QString& Msg) = 0;
    virtual void Debug(const QString& UserID, const QString& Action, const QString& Msg) = 0;
    virtual void Info(const QString& UserID, const QString& Action, const QString& Msg) = 0;
    virtual void Warn(const QString& UserID, const QString& Action, const QString& Msg) = 0;
    virtual void Error(const QString& UserID, const QString& Action, const QString& Msg) = 0;
    virtual void Fatal(const QString& UserID, const QString& Action, const QString& Msg) = 0;
    virtual bool IsAllEnabled() = 0;
    virtual bool IsDebugEnabled() = 0;
    virtual bool IsInfoEnabled() = 0;
    virtual bool IsWarnEnabled() = 0;
    virtual bool IsErrorEnabled() = 0;
    virtual bool IsFatalEnabled() = 0;
};

// The level logic; Add writes nothing and answers -25.
class TLogServerBase : public ILogServer {
public:
    explicit TLogServerBase(int32_t Level) : FLogLevel(Level) {}

    int Add(const QString& UserID, const QString& Action, const QString& Msg) override;
    int Log(const QString& UserID, const QString& Action, const QString& Msg) override;
    void LogAt(int32_t Level, const QString& UserID, const QString& Action, const QString& Msg) final;
    void All(const QString& UserID, const QString& Action, const QString& Msg) final;
    void Debug(const QString& UserID, const QString& Action, const QString& Msg) final;
    void Info(const QString& UserID, const QString& Action, const QString& Msg) final;
    void Warn(const QString& UserID, const QString& Action, const QString& Msg) final;
    void Error(const QString& UserID, const QString& Action, const QString& Msg) final;
    void Fatal(const QString& UserID, const QString& Action, const QString& Msg) final;
    bool IsAllEnabled() final { return FLogLevel <= llAll; }
    bool IsDebugEnabled() final { return FLogLevel < llInfo; }
    bool IsInfoEnabled() final { return FLogLevel < llWarn; }
    bool IsWarnEnabled() final { return FLogLevel < llError; }
    bool IsErrorEnabled() final { return FLogLevel < llFatal; }
    bool IsFatalEnabled() final { return FLogLevel < llFatal + 1; }

    int32_t LogLevel() const { return FLogLevel; }

protected:
    int32_t FLogLevel;
};

// Appends each record to the day's file; the file is opened and closed per record.
class TFileLogServer : public TLogServerBase {
public:
    using TClock = std::function<QDateTime()>;

    // LogFileName: the path of the log without the day ("…/logs/Lumetra.log").
    TFileLogServer(const QString& LogFileName, int32_t Level);
    // The log of the loaded module named ModelName, or of this module when
    // the name is empty or names no loaded module; creates its logs folder.
    static std::shared_ptr<TFileLogServer> CreateByModel(const QString& ModelName, int32_t Level);

    int Add(const QString& UserID, const QString& Action, const QString& Msg) override;

    const QString& FileName() const { return FFileName; }
    // The file the records of that day go to.
    QString DayFileName(const QDate& day) const;
    // The clock records are stamped with (local time); tests set their own.
    void SetClock(TClock clock);
    // Records in UTF-8 instead of the ANSI code page; a file begun this way
    // starts with the UTF-8 byte-order mark, which names its encoding.
    void SetUtf8(bool v) { FUtf8 = v; }
    bool Utf8() const { return FUtf8; }

private:
    QString FFileName;
    std::atomic<bool> FUtf8{false};
    std::recursive_mutex FLock;
    TClock FClock;
};

// "<module folder>/logs/<module name>.log" for a module file, its folder
// created; when that folder cannot be written, the same name in
// $XDG_STATE_HOME/korvane/logs.
QString LogFileNameOfModule(const QString& moduleFileName);
// "yyyy-M-d hh:mm:ss", or the date alone at exactly midnight.
QString LogTimeStamp(const QDateTime& time);

// The program's log server; empty until InitFileLog.
std::shared_ptr<ILogServer> DefaultLogServer();
void SetDefaultLogServer(std::shared_ptr<ILogServer> server);

// Installs the program's file log. A negative Level is read as the DWORD
// "LogLevel" of the program's registry section "System" (3 when missing).
void InitFileLog(const QString& ModuleName, int32_t Level);

// A DWORD of HKEY_CURRENT_USER "\Software\Korvane\<program>\<section>"; Default otherwise.
int32_t ReadUserRegInteger(const QString& ProgramName, const QString& Section, const QString& ValueName,
                           int32_t Default);

// Writes through the program's log server; does nothing when none is installed.
class TLogUtils {
public:
    static void All(const QString& UserID, const QString& Action, const QString& Msg);
    static void Debug(const QString& UserID, const QString& Action, const QString& Msg);
    static void Info(const QString& UserID, const QString& Action, const QString& Msg);
    static void Warn(const QString& UserID, const QString& Action, const QString& Msg);
    static void Error(const QString& UserID, const QString& Action, const QString& Msg);
    static void Fatal(const QString& UserID, const QString& Action, const QString& Msg);
};
