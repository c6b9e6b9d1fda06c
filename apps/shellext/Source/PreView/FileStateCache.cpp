/*
 * Answers the synchronisation state of a path from an in-memory copy of the client's index. A
 * lookup opens the database if need be, reloads the rows when they are too old or another
 * connection has committed, and then searches the map by the path in small letters. Opening,
 * reloading and searching run under the cache's one lock. Errors are raised as exceptions inside
 * and end at the lookup, which answers -1; Refresh lets them out.
 */
#include "FileStateCache.h"

#include "ShellLog.h"
#include "SysFuns.h"

#include <QFileInfo>
#include <atomic>
#include <ctime>

#include <sqlite3.h>

namespace {

// Atomic because one thread may set the source while others read the clock; null stands for the
// system's tick count.
std::atomic<uint32_t (*)()> g_tickSource{nullptr};

const char16_t* utf16(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

QString columnText(sqlite3_stmt* stmt, int col)
{
    const void* text = sqlite3_column_text16(stmt, col);
    if (!text)
        return {};
    return QString::fromUtf16(static_cast<const char16_t*>(text), sqlite3_column_bytes16(stmt, col) / 2);
}

// A prepared statement that finalises itself.
class TQuery {
public:
    TQuery(sqlite3* db, const char* sql) : FDb(db)
    {
        // When this throws, the destructor does not run, but SQLite leaves the statement null on a
        // failed prepare, so nothing is left to finalise.
        if (sqlite3_prepare_v2(db, sql, -1, &FStmt, nullptr) != SQLITE_OK)
            fail();
    }
    ~TQuery() { sqlite3_finalize(FStmt); }
    void BindText(int index, const QString& value)
    {
        // The length is in bytes, two for each UTF-16 unit. SQLITE_TRANSIENT makes SQLite take its
        // own copy, so value may end before the query is stepped.
        if (sqlite3_bind_text16(FStmt, index, utf16(value), static_cast<int>(value.size() * 2), SQLITE_TRANSIENT) !=
            SQLITE_OK)
            fail();
    }
    bool Next()
    {
        const int rc = sqlite3_step(FStmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            fail();
        return false;
    }
    sqlite3_stmt* Stmt() const { return FStmt; }

private:
    [[noreturn]] void fail() { throw Exception(QString::fromUtf8(sqlite3_errmsg(FDb))); }

    // Borrowed: the connection must stay open for as long as the query is used.
    sqlite3* FDb;
    sqlite3_stmt* FStmt = nullptr;
};

} // namespace

uint32_t FileStateTickCount()
{
    // Loaded once, so the pointer tested is the pointer called even if the source is reset in
    // between.
    const auto source = g_tickSource.load();
    return source ? source() : SystemTickCount();
}

void SetFileStateTickSource(uint32_t (*source)()) { g_tickSource = source; }

bool ReadRegString(const QString& Key, const QString& Name, QString& Value, HKEY RootKey)
{
    try {
        TRegistry reg(KEY_ALL_ACCESS);
        reg.SetRootKey(RootKey);
        if (!reg.OpenKey(Key, true))
            return false;
        Value = reg.ReadString(Name);
        return true;
    } catch (...) {
        return false;
    }
}

QString LowerPath(const QString& Path)
{
    QString out = Path;
    for (QChar& c : out)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    return out;
}

// ---------------------------------------------------------------- TFileStateCache

TFileStateCache::TFileStateCache(TTickSource tickSource)
    : FTickSource(tickSource ? std::move(tickSource) : TTickSource(&FileStateTickCount))
{
    ShellLog(QStringLiteral("TFileStateCache"), QStringLiteral("Create"));
}

TFileStateCache::~TFileStateCache()
{
    ShellLog(QStringLiteral("TFileStateCache"), QStringLiteral("Destroy"));
    if (FDb)
        sqlite3_close_v2(FDb);
}

void TFileStateCache::OpenDb()
{
    // An open database is kept until the cache ends. While there is no registry value or no file,
    // FDb stays null and the next lookup tries again, so a client set up later is found.
    if (FDb)
        return;
    QString folder, dbName;
    if (ReadRegString(QStringLiteral("\\Software\\Korvane\\Nimbra\\System"), QStringLiteral("Current"), folder,
                      HKEY_CURRENT_USER) &&
        !folder.isEmpty()) {
        dbName = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        dbName += QStringLiteral("FileIndexs.db");
        if (QFileInfo::exists(dbName)) {
            sqlite3* db = nullptr;
            const int rc = sqlite3_open_v2(dbName.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
            if (rc != SQLITE_OK) {
                // SQLite may hand back a connection even when opening fails: it holds the message
                // and must still be closed. Without one, the text comes from the result code.
                const QString why = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
                sqlite3_close_v2(db);
                throw Exception(why);
            }
            sqlite3_busy_timeout(db, 30000);
            // Set before GetUserEnv, which runs its query through FDb.
            FDb = db;
            FRoot = GetUserEnv(QStringLiteral("Rootdir"));
            // The root is kept without its trailing separator: index paths begin with one.
            if (FRoot.endsWith(QLatin1Char('/')))
                FRoot.chop(1);
        }
    }
    if (!FDb)
        ShellLog(QStringLiteral("Open FileIndexs.db Failed :"), dbName);
}

QString TFileStateCache::GetUserEnv(const QString& Key)
{
    TQuery q(FDb, "Select [Value] from [UserEnv] where [key] = ?;");
    q.BindText(1, Key);
    return q.Next() ? columnText(q.Stmt(), 0) : QString();
}

void TFileStateCache::Refresh(int Kind)
{
    // The lock is not recursive, so GetFileState, which already holds it, calls refreshLocked and
    // not this method.
    std::lock_guard<std::mutex> g(FLock);
    refreshLocked(Kind);
}

void TFileStateCache::refreshLocked(int Kind)
{
    ShellLog(QStringLiteral("TFileStateCache"), QStringLiteral("Refresh"));
    if (!FDb)
        return;
    FList.clear();
    const char* sql;
    switch (Kind) {
    case 0:
        sql = "Select [Path],[State],Substr([MetaData],1,10) as [MetaData] from [FileIndex] where [State] = 0;";
        break;
    case 1:
        sql = "Select [Path],[State],Substr([MetaData],1,10) as [MetaData] from [FileIndex] where [State] > 0;";
        break;
    default:
        sql = "Select [Path],[State],Substr([MetaData],1,10) as [MetaData] from [FileIndex];";
        break;
    }
    TQuery q(FDb, sql);
    while (q.Next()) {
        // With the root "/Data/Cloud" the row "/Docs/A.txt" gets the key "/data/cloud/docs/a.txt".
        // GetFileState must fold its path the same way to find it.
        const QString key = LowerPath(FRoot + columnText(q.Stmt(), 0));
        int32_t state = sqlite3_column_int(q.Stmt(), 1);
        const QString meta = columnText(q.Stmt(), 2);
        // Only a row in sync is raised to 10, and only if its metadata is more than "{}"; a row in
        // state 3 stays 3. The first 10 characters the query fetches are enough to tell.
        if (state == 0 && !meta.isEmpty() && meta != QStringLiteral("{}"))
            state = 10;
        // Two rows whose paths differ only in the case of A to Z meet in one key and end the load
        // with an exception.
        if (!FList.emplace(key, state).second)
            throw Exception(QStringLiteral("duplicate path in the file index: ") + key);
    }
}

int64_t TFileStateCache::dataVersion()
{
    TQuery q(FDb, "PRAGMA data_version;");
    return q.Next() ? sqlite3_column_int64(q.Stmt(), 0) : -1;
}

int TFileStateCache::GetFileState(const QString& Path)
{
    std::lock_guard<std::mutex> g(FLock);
    try {
        OpenDb();
        // Paths outside the root are answered here, before the clock is asked or a row is read.
        if (FRoot.isEmpty() || !SameTextPrefix(FRoot, Path))
            return -1;
        const uint32_t now = FTickSource();
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x100
        // it is 512. After a reload at 1000, a lookup at 1200 uses the map as it is, one at 1250
        // asks for changes, and one at 6001 reloads in any case.
        bool reload = !FLoaded || static_cast<uint32_t>(now - FLastRefresh) > RefreshInterval;
        if (!reload && static_cast<uint32_t>(now - FLastCheck) >= ChangeCheckInterval) {
            FLastCheck = now;
            reload = dataVersion() != FDataVersion;
        }
        if (reload) {
            // Read before the rows: a commit while they load is seen at the next look.
            FDataVersion = dataVersion();
            refreshLocked(-1);
            // The clock is read again so that the time spent loading does not count towards the
            // interval. FLoaded is set last: a first load that throws is tried again at the next
            // lookup.
            FLastRefresh = FTickSource();
            FLastCheck = FLastRefresh;
            FLoaded = true;
        }
        const auto it = FList.find(LowerPath(Path));
        return it == FList.end() ? -1 : it->second;
    } catch (...) {
        return -1;
    }
}
