/*
 * Turns leveled log calls into lines of a per-day text file. A call on TLogUtils fetches the
 * installed server through withServer, the server puts the level word in front of the user field,
 * LogAt compares the level with the threshold, and the virtual Add writes the record. InitFileLog
 * has to install a server first. g_serverLock guards the pointer to the current server, while
 * FLock in the file server serializes its records and its clock.
 */
#include "LogUtils.h"

#include "CodePage.h"
#include "Paths.h"
#include "Registry.h"
#include "SysIni.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

const GUID IID_ILogServer = GuidOf("{78EFF3B9-CD86-46B2-A8AC-1151CB50E3C1}");

// ---------------------------------------------------------------- TLogServerBase

int TLogServerBase::Add(const QString&, const QString&, const QString&) { return -25; }

// Passes the record on without comparing levels, so it is written even where LogAt would drop it,
// and Add's result reaches the caller.
int TLogServerBase::Log(const QString& UserID, const QString& Action, const QString& Msg)
{
    return Add(UserID, Action, Msg);
}

void TLogServerBase::LogAt(int32_t Level, const QString& UserID, const QString& Action, const QString& Msg)
{
    // A record at the threshold itself passes: with FLogLevel 3, Warn (3) is written and Info (2)
    // is dropped.
    if (Level < FLogLevel)
        return;
    try {
        Add(UserID, Action, Msg);
    } catch (...) {
    }
}

void TLogServerBase::All(const QString& u, const QString& a, const QString& m) { LogAt(llAll, QStringLiteral("All, ") + u, a, m); }
void TLogServerBase::Debug(const QString& u, const QString& a, const QString& m) { LogAt(llDebug, QStringLiteral("Debug, ") + u, a, m); }
void TLogServerBase::Info(const QString& u, const QString& a, const QString& m) { LogAt(llInfo, QStringLiteral("Info, ") + u, a, m); }
void TLogServerBase::Warn(const QString& u, const QString& a, const QString& m) { LogAt(llWarn, QStringLiteral("Warn, ") + u, a, m); }
void TLogServerBase::Error(const QString& u, const QString& a, const QString& m) { LogAt(llError, QStringLiteral("Error, ") + u, a, m); }
void TLogServerBase::Fatal(const QString& u, const QString& a, const QString& m) { LogAt(llFatal, QStringLiteral("Fatal, ") + u, a, m); }

// ---------------------------------------------------------------- file names and stamps

namespace {

bool writableFolder(const QString& dir)
{
    // mkpath also succeeds for a folder that is already there, writable or not, hence the second
    // test with access.
    return QDir().mkpath(dir) && ::access(QFile::encodeName(dir).constData(), W_OK) == 0;
}

QString dateText(const QDate& d)
{
    return QStringLiteral("%1-%2-%3").arg(d.year()).arg(d.month()).arg(d.day());
}

// An address inside this module: the executable, or the library the framework is linked into.
void moduleMarker() {}

} // namespace

QString LogFileNameOfModule(const QString& moduleFileName)
{
    const QString name = ChangeFileExt(ExtractFileName(moduleFileName), QStringLiteral(".log"));
    const QString beside = ExtractFilePath(moduleFileName) + QStringLiteral("logs/");
    // An empty path would make the folder relative to the current directory, so such a name goes
    // straight to the state folder.
    if (!ExtractFilePath(moduleFileName).isEmpty() && writableFolder(beside))
        return beside + name;
    const QString state = XdgStateHome() + QStringLiteral("/korvane/logs/");
    QDir().mkpath(state);
    return state + name;
}

QString LogTimeStamp(const QDateTime& time)
{
    const QTime t = time.time();
    if (t == QTime(0, 0))
        return dateText(time.date());
    return dateText(time.date()) + QLatin1Char(' ') + t.toString(QStringLiteral("hh:mm:ss"));
}

// ---------------------------------------------------------------- TFileLogServer

TFileLogServer::TFileLogServer(const QString& LogFileName, int32_t Level)
    : TLogServerBase(Level), FFileName(LogFileName), FClock([] { return QDateTime::currentDateTime(); })
{
}

std::shared_ptr<TFileLogServer> TFileLogServer::CreateByModel(const QString& ModelName, int32_t Level)
{
    QString module = ModelName.isEmpty() ? QString() : LoadedModuleFileName(ModelName);
    // The address of moduleMarker lies in the binary this code is linked into, which finds the
    // right module even inside a shared library.
    if (module.isEmpty())
        module = ModuleFileNameOf(reinterpret_cast<const void*>(&moduleMarker));
    if (module.isEmpty())
        module = AppExeName();
    return std::make_shared<TFileLogServer>(LogFileNameOfModule(module), Level);
}

QString TFileLogServer::DayFileName(const QDate& day) const
{
    // The date replaces the extension with no dot before it and no leading zeros: on 7 March 2024
    // tool.log becomes tool2024-3-7.log.
    return ChangeFileExt(FFileName, dateText(day) + QStringLiteral(".log"));
}

void TFileLogServer::SetClock(TClock clock)
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    FClock = std::move(clock);
}

int TFileLogServer::Add(const QString& UserID, const QString& Action, const QString& Msg)
{
    try {
        std::lock_guard<std::recursive_mutex> g(FLock);
        // The clock is read once, so stamp and file name agree on the day even around midnight.
        const QDateTime now = FClock();
        // The four-argument arg fills all places in one pass, so a %1 inside a message stays as it
        // is.
        const QString text = QStringLiteral("%1, %2, %3, %4\r\n").arg(LogTimeStamp(now), UserID, Action, Msg);
        QByteArray line = FUtf8 ? text.toUtf8() : ToAnsi(text);
        const QByteArray path = QFile::encodeName(DayFileName(now.date()));
        // Records may name the user's files and services: for the owner's eyes only.
        constexpr int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
        // O_EXCL lets this open succeed only when the file did not exist, which tells its creator
        // from later writers; otherwise the second open takes the existing file. O_NOFOLLOW
        // refuses a symbolic link as the last path component.
        int fd = ::open(path.constData(), flags | O_CREAT | O_EXCL, 0600);
        // a UTF-8 file names its encoding in its first bytes; only its creator writes them
        if (fd >= 0 && FUtf8)
            line.prepend("\xEF\xBB\xBF");
        if (fd < 0)
            fd = ::open(path.constData(), flags | O_CREAT, 0600);
        if (fd < 0)
            return -1;
        struct stat st;
        // An existing file may have wider rights: 0644 is cut to 0600, the owner's bits being
        // kept.
        if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0)
            ::fchmod(fd, st.st_mode & 0700);
        // One write per record, so records of other writers never cut into it.
        ssize_t n;
        do
            n = ::write(fd, line.constData(), line.size());
        while (n < 0 && errno == EINTR);
        // close stands first so that it runs even after a failed write; a short write counts as a
        // failure too.
        const bool ok = ::close(fd) == 0 && n == line.size();
        return ok ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

// ---------------------------------------------------------------- the program's log

namespace {
std::mutex g_serverLock;
std::shared_ptr<ILogServer> g_server;
} // namespace

std::shared_ptr<ILogServer> DefaultLogServer()
{
    std::lock_guard<std::mutex> g(g_serverLock);
    return g_server;
}

void SetDefaultLogServer(std::shared_ptr<ILogServer> server)
{
    // Declared outside the locked block, so the old server's destructor runs after the unlock. If
    // it logged while g_serverLock was held, the thread would lock a non-recursive mutex twice.
    std::shared_ptr<ILogServer> old;
    {
        std::lock_guard<std::mutex> g(g_serverLock);
        old = std::move(g_server);
        g_server = std::move(server);
    }
}

int32_t ReadUserRegInteger(const QString& ProgramName, const QString& Section, const QString& ValueName,
                           int32_t Default)
{
    try {
        TRegistry reg(KEY_READ);
        reg.SetRootKey(HKEY_CURRENT_USER);
        if (reg.OpenKeyReadOnly(ProgramRegKey(ProgramName, Section)) && reg.GetDataType(ValueName) == rdInteger)
            return reg.ReadInteger(ValueName);
    } catch (...) {
    }
    return Default;
}

void InitFileLog(const QString& ModuleName, int32_t Level)
{
    try {
        // The value read is not checked against a range: at 6 or more, LogAt drops all six levels.
        if (Level < 0)
            Level = ReadUserRegInteger(ModuleName.isEmpty() ? AppExeName() : ModuleName, QStringLiteral("System"),
                                       QStringLiteral("LogLevel"), llWarn);
        // If creation throws, the server installed before stays in place.
        SetDefaultLogServer(TFileLogServer::CreateByModel(ModuleName, Level));
    } catch (...) {
    }
}

// ---------------------------------------------------------------- TLogUtils

namespace {
template <class F>
void withServer(F&& f)
{
    try {
        // The local shared pointer keeps the server alive during the call even if another thread
        // replaces it. g_serverLock is already free by then, so a slow write does not hold up
        // SetDefaultLogServer.
        if (const auto server = DefaultLogServer())
            f(*server);
    } catch (...) {
    }
}
} // namespace

void TLogUtils::All(const QString& u, const QString& a, const QString& m) { withServer([&](ILogServer& s) { s.All(u, a, m); }); }
void TLogUtils::Debug(const QString& u, const QString& a, const QString& m) { withServer([&](ILogServer& s) { s.Debug(u, a, m); }); }
void TLogUtils::Info(const QString& u, const QString& a, const QString& m) { withServer([&](ILogServer& s) { s.Info(u, a, m); }); }
void TLogUtils::Warn(const QString& u, const QString& a, const QString& m) { withServer([&](ILogServer& s) { s.Warn(u, a, m); }); }
void TLogUtils::Error(const QString& u, const QString& a, const QString& m) { withServer([&](ILogServer& s) { s.Error(u, a, m); }); }
void TLogUtils::Fatal(const QString& u, const QString& a, const QString& m) { withServer([&](ILogServer& s) { s.Fatal(u, a, m); }); }
