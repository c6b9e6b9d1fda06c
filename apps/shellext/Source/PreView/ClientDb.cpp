/*
 * Finds the client's index through the registry and runs single read-only queries on it. Each
 * query looks the file up anew and opens and closes its own connection, so no state is kept
 * between calls. A database error leaves ClientDbQuery as an exception, which ClientUserEnv turns
 * into an empty answer.
 */
#include "ClientDb.h"

#include "FileStateCache.h"
#include "SysUtils.h"

#include <QFileInfo>

#include <sqlite3.h>

QString ClientDbFileName()
{
    QString folder;
    if (!ReadRegString(QStringLiteral("\\Software\\Korvane\\Nimbra\\System"), QStringLiteral("Current"), folder,
                       HKEY_CURRENT_USER) ||
        folder.isEmpty())
        return {};
    const QString name = (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')) +
                         QStringLiteral("FileIndexs.db");
    return QFileInfo::exists(name) ? name : QString();
}

QString ClientDbQuery(const char* sql, const QString& param, bool* found)
{
    if (found)
        *found = false;
    const QString name = ClientDbFileName();
    if (name.isEmpty())
        return {};
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    // The message is copied first, because its text belongs to the connection closed here. SQLite
    // takes a null statement or connection, so this serves a failure at any step.
    const auto fail = [&]() {
        const QString why = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
        sqlite3_finalize(stmt);
        sqlite3_close_v2(db);
        throw Exception(why);
    };
    if (sqlite3_open_v2(name.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        fail();
    sqlite3_busy_timeout(db, 30000);
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK ||
        sqlite3_bind_text16(stmt, 1, param.utf16(), static_cast<int>(param.size() * 2), SQLITE_TRANSIENT) !=
            SQLITE_OK)
        fail();
    QString result;
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        // A NULL column answers empty with found true, which tells it from a missing row. SQLite
        // counts bytes, hence the halving: 6 bytes are 3 UTF-16 units.
        if (const void* text = sqlite3_column_text16(stmt, 0))
            result = QString::fromUtf16(static_cast<const char16_t*>(text), sqlite3_column_bytes16(stmt, 0) / 2);
        if (found)
            *found = true;
    } else if (rc != SQLITE_DONE) {
        fail();
    }
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    return result;
}

QString ClientUserEnv(const QString& Key)
{
    try {
        return ClientDbQuery("Select [Value] from [UserEnv] where [key] = ?;", Key);
    } catch (const Exception&) {
        return {};
    }
}
