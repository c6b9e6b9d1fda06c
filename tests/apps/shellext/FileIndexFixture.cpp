#include "FileIndexFixture.h"

#include "Registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdexcept>

namespace {

// The client's schema, statement for statement.
const char* const kSchema[] = {
    "CREATE TABLE [UserEnv] ([Key] [varchar] (100) PRIMARY KEY, [Value] [varchar] (1000) );",
    "CREATE TABLE [FileIndex] ([Path] [varchar] (1000) PRIMARY KEY COLLATE NOCASE,[DataVer] [int] ,[ModiDate] "
    "[DateTime] ,[FileId] [varchar] (50),[Size] [int], [State] [int], [MetaData] [varchar] (1000));",
    "CREATE TABLE [Task] ([AutoKey] INTEGER PRIMARY KEY AUTOINCREMENT, [Path] [varchar] (1000),[DataVer] [int] "
    ",[FileId] [varchar] (50),[Size] [int], [Action] [int], [State] [int], [Retry] [int]);",
};

} // namespace

TFileIndexFixture::TFileIndexFixture(const QString& base, const QString& rootText)
{
    FDataDir = base + QStringLiteral("/drive/QzDll/u1001/");
    FRoot = base + QStringLiteral("/Cloud");
    QDir().mkpath(FDataDir);
    QDir().mkpath(FRoot);
    if (sqlite3_open_v2(DbFile().toUtf8().constData(), &FDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
        throw std::runtime_error("cannot create the index database");
    sqlite3_busy_timeout(FDb, 10000);
    exec("PRAGMA synchronous = OFF;", {});  // tests write many rows; nothing here needs to survive a crash
    for (const char* sql : kSchema)
        exec(sql, {});
    SetUserEnv(QStringLiteral("Rootdir"), rootText.isEmpty() ? FRoot + QLatin1Char('/') : rootText);
    TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    reg.OpenKey(QStringLiteral("\\Software\\Korvane\\Nimbra\\System"), true);
    reg.WriteString(QStringLiteral("Current"), FDataDir);
}

TFileIndexFixture::~TFileIndexFixture() { sqlite3_close_v2(FDb); }

QString TFileIndexFixture::LocalPath(const QString& cloudPath, bool create) const
{
    const QString path = FRoot + cloudPath;
    if (create) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("content");
    }
    return path;
}

void TFileIndexFixture::exec(const char* sql, const QStringList& texts, const QList<int>& ints)
{
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(FDb, sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(FDb);
    int index = 1;
    for (const QString& t : texts)
        sqlite3_bind_text16(stmt, index++, t.utf16(), static_cast<int>(t.size() * 2), SQLITE_TRANSIENT);
    for (int v : ints)
        sqlite3_bind_int64(stmt, index++, v);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(FDb);
    sqlite3_finalize(stmt);
}

void TFileIndexFixture::SetRow(const QString& cloudPath, int state, const char* metaData)
{
    if (metaData)
        exec("Insert or replace into [FileIndex] ([Path],[MetaData],[DataVer],[Size],[State]) values (?, ?, 1, 7, ?);",
             {cloudPath, QString::fromUtf8(metaData)}, {state});
    else
        exec("Insert or replace into [FileIndex] ([Path],[MetaData],[DataVer],[Size],[State]) values (?, NULL, 1, 7, ?);",
             {cloudPath}, {state});
}

void TFileIndexFixture::SetState(const QString& cloudPath, int state)
{
    exec("Update [FileIndex] set [State] = ?2 where [Path] = ?1;", {cloudPath}, {state});
}

void TFileIndexFixture::DeleteRow(const QString& cloudPath)
{
    exec("delete from [FileIndex] where [Path] = ?;", {cloudPath});
}

void TFileIndexFixture::SetUserEnv(const QString& key, const QString& value)
{
    exec("Insert or replace into [UserEnv] ([Key], [Value]) values (?, ?);", {key, value});
}
