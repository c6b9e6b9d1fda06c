// The client's Task table as another process sees it, and a database that
// refuses to end or put back a taken task, as one does when another program
// keeps it locked past the busy time-out or the disk is full.
#pragma once

#include <QList>
#include <QString>
#include <gtest/gtest.h>

#include <sqlite3.h>

namespace ClientTest {

struct TaskRow {
    qint64 Key = 0;
    QString Path;
    int Action = 0, State = 0, Retry = 0;
};

inline QString describe(const QList<TaskRow>& rows)
{
    QString out;
    for (const TaskRow& r : rows)
        out += QStringLiteral("\n  %1 %2 action %3 state %4 retry %5")
                   .arg(r.Key)
                   .arg(r.Path)
                   .arg(r.Action)
                   .arg(r.State)
                   .arg(r.Retry);
    return out;
}

// A connection of its own to a user's database, held while it lives.
class TaskTable {
public:
    explicit TaskTable(const QString& dbFile)
    {
        if (sqlite3_open_v2(dbFile.toUtf8().constData(), &FDb, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << dbFile.toStdString();
        sqlite3_busy_timeout(FDb, 5000);
    }
    ~TaskTable() { sqlite3_close(FDb); }
    TaskTable(const TaskTable&) = delete;
    TaskTable& operator=(const TaskTable&) = delete;

    QList<TaskRow> Rows()
    {
        QList<TaskRow> out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(FDb, "select AutoKey, Path, Action, State, Retry from Task order by AutoKey", -1, &st,
                               nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                out << TaskRow{sqlite3_column_int64(st, 0),
                               QString::fromUtf16(static_cast<const char16_t*>(sqlite3_column_text16(st, 1))),
                               sqlite3_column_int(st, 2), sqlite3_column_int(st, 3), sqlite3_column_int(st, 4)};
        sqlite3_finalize(st);
        return out;
    }

    bool Exec(const char* sql)
    {
        char* err = nullptr;
        const bool ok = sqlite3_exec(FDb, sql, nullptr, nullptr, &err) == SQLITE_OK;
        if (!ok)
            ADD_FAILURE() << sql << ": " << (err ? err : "");
        sqlite3_free(err);
        return ok;
    }

private:
    sqlite3* FDb = nullptr;
};

// While it lives, a taken task cannot leave the table (its end) nor go back
// to waiting (its failure or its release); ReleaseOnly refuses the release
// alone, EndOnly the end alone (a database locked now and then: a task's
// failures are counted meanwhile). Other writes go through.
class TaskEndsRefused {
public:
    enum Kind { EndAndFailure, ReleaseOnly, EndOnly };
    TaskEndsRefused(TaskTable& table, Kind kind) : FTable(table)
    {
        if (kind == EndOnly)
            FTable.Exec("CREATE TRIGGER test_refuse_end BEFORE DELETE ON Task "
                        "BEGIN SELECT RAISE(ABORT, 'database is locked'); END;");
        else if (kind == EndAndFailure)
            FTable.Exec("CREATE TRIGGER test_refuse_end BEFORE DELETE ON Task "
                        "BEGIN SELECT RAISE(ABORT, 'database is locked'); END;"
                        "CREATE TRIGGER test_refuse_back BEFORE UPDATE ON Task WHEN OLD.State = 1 "
                        "BEGIN SELECT RAISE(ABORT, 'database is locked'); END;");
        else
            FTable.Exec("CREATE TRIGGER test_refuse_back BEFORE UPDATE ON Task "
                        "WHEN OLD.State = 1 AND NEW.State = 0 AND NEW.Retry = OLD.Retry "
                        "BEGIN SELECT RAISE(ABORT, 'database is locked'); END;");
    }
    ~TaskEndsRefused()
    {
        FTable.Exec("DROP TRIGGER IF EXISTS test_refuse_end; DROP TRIGGER IF EXISTS test_refuse_back;");
    }
    TaskEndsRefused(const TaskEndsRefused&) = delete;
    TaskEndsRefused& operator=(const TaskEndsRefused&) = delete;

private:
    TaskTable& FTable;
};

} // namespace ClientTest
