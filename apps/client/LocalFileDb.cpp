/*
 * Keeps one user's synchronisation state in an SQLite file: index rows, a task queue, notes of the
 * copies last in step and a small table of settings. Values are bound by name: Param collects them
 * on the database object and the next TQuery takes them all, so they are set right before their
 * statement and again for each further one. Changes that belong together run inside InTransaction.
 * A task enters through AddTask, is marked taken by FetchTaskBatch, and then is completed, deleted
 * or given another state by its key. OpenUserDb comes before any statement.
 */
#include "LocalFileDb.h"

#include "Paths.h"
#include "SysIni.h"

#include <QDir>
#include <QFile>

#include <sqlite3.h>

namespace {

// Nimbra's settings key, whatever the executable is called: Shelvane looks
// for "Current" under "\Software\Korvane\Nimbra\System".
const QString ClientProgramName = QStringLiteral("Nimbra");

const char16_t* const CreateUserEnv =
    u"CREATE TABLE [UserEnv] ([Key] [varchar] (100) PRIMARY KEY, [Value] [varchar] (1000) );";
// NOCASE on the key makes paths that differ only in ASCII letter case one row; the lookups by path
// and MoveFileIndexRows count on it.
const char16_t* const CreateFileIndex =
    u"CREATE TABLE [FileIndex] ([Path] [varchar] (1000) PRIMARY KEY COLLATE NOCASE,[DataVer] [int] ,[ModiDate] "
    u"[DateTime] ,[FileId] [varchar] (50),[Size] [int], [State] [int], [MetaData] [varchar] (1000));";
// AUTOINCREMENT does not hand out the key of a deleted task again, so a key still held for a
// finished task cannot hit a later one. A path may have several tasks, and without NOCASE here the
// task lookups by path are exact in letter case.
const char16_t* const CreateTask =
    u"CREATE TABLE [Task] ([AutoKey] INTEGER PRIMARY KEY AUTOINCREMENT, [Path] [varchar] (1000),[DataVer] [int] "
    u",[FileId] [varchar] (50),[Size] [int], [Action] [int], [State] [int], [Retry] [int]);";

// The client's own record of the local files it had in step; Shelvane does
// not read it, so it sits beside the fixed tables.
// Lumetra finds the user's file of a cached drawing by its content id (the
// drawing's fingerprint, in either case).
const char16_t* const CreateFileIdIndex =
    u"CREATE INDEX IF NOT EXISTS [FileIndexFileId] ON [FileIndex] ([FileId] COLLATE NOCASE);";

const char16_t* const CreateSyncedCopy =
    u"CREATE TABLE IF NOT EXISTS [SyncedCopy] ([Path] [varchar] (1000) PRIMARY KEY COLLATE NOCASE, [DataVer] [int], "
    u"[ModiDate] [DateTime], [FileId] [varchar] (50), [Size] [int]);";
// Which file on disk held the in-step bytes, as the file system names it; a
// database from before these columns gains them empty.
const char16_t* const SyncedCopyFileColumns[] = {u"[Device] [int]", u"[Inode] [int]", u"[ModifiedNs] [int]",
                                                    u"[ChangedNs] [int]", u"[BornNs] [int]"};

QString errorText(sqlite3* db)
{
    // SQLite gives no handle at all when it cannot allocate one, and then there is no message to
    // ask for.
    return db ? QString::fromUtf16(static_cast<const char16_t*>(sqlite3_errmsg16(db)))
              : QStringLiteral("out of memory");
}

[[noreturn]] void raiseError(sqlite3* db) { throw ELocalFileDbError(errorText(db)); }

// A user id names a folder; it must stay one folder below "QzDll".
void checkUserId(const QString& userId)
{
    if (userId.isEmpty() || userId == QLatin1String(".") || userId == QLatin1String("..") ||
        userId.contains(QLatin1Char('/')) || userId.contains(QLatin1Char('\\')) || userId.contains(QChar(0)))
        throw ELocalFileDbError(QStringLiteral("无效的用户标识: %1").arg(userId));
}

} // namespace

// One statement with the connection's pending parameters bound by name; the
// parameters are used up whether the statement runs or fails.
class TLocalFileDb::TQuery {
public:
    TQuery(TLocalFileDb& db, const QString& sql) : FDb(db.Connection())
    {
        // Taken before the statement is compiled, so that one that fails to compile does not leave
        // its values to the next.
        const QHash<QString, QVariant> params = std::move(db.FParams);
        db.FParams.clear();
        // Only the first statement of the text is compiled; anything after its semicolon would be
        // ignored. That is why the tables and columns are created one statement at a time.
        if (sqlite3_prepare16_v2(FDb, sql.utf16(), -1, &FStmt, nullptr) != SQLITE_OK)
            raiseError(FDb);
        // SQLite numbers parameters from 1, and a name used twice in the text has one number and
        // is bound once.
        for (int i = 1, n = sqlite3_bind_parameter_count(FStmt); i <= n; ++i) {
            // The name comes back with its colon, hence name + 1. Param keeps its names in lower
            // case, so :DataVer finds what was set as "DataVer" or "dataver".
            const char* name = sqlite3_bind_parameter_name(FStmt, i);
            // A parameter nobody supplied stays NULL.
            const QVariant v = name ? params.value(QString::fromUtf8(name + 1).toLower()) : QVariant();
            int rc = SQLITE_OK;
            switch (v.typeId()) {
            case QMetaType::UnknownType:
                rc = sqlite3_bind_null(FStmt, i);
                break;
            case QMetaType::Double:
                rc = sqlite3_bind_double(FStmt, i, v.toDouble());
                break;
            case QMetaType::Int:
            case QMetaType::LongLong:
                rc = sqlite3_bind_int64(FStmt, i, v.toLongLong());
                break;
            // Types not listed above are bound as text, unsigned 64-bit numbers among them, so
            // callers cast to qlonglong or double first.
            default: {
                // An empty text is '', never NULL.
                const QString text = v.toString();
                // The length is in bytes, two for each UTF-16 unit: a text of 3 units passes 6.
                // SQLITE_TRANSIENT makes SQLite copy the text, which is gone at the end of this
                // block.
                rc = text.isEmpty() ? sqlite3_bind_text16(FStmt, i, u"", 0, SQLITE_STATIC)
                                    : sqlite3_bind_text16(FStmt, i, text.utf16(), static_cast<int>(text.size() * 2),
                                                          SQLITE_TRANSIENT);
            }
            }
            if (rc != SQLITE_OK)
                raiseError(FDb);
        }
    }
    ~TQuery() { sqlite3_finalize(FStmt); }
    TQuery(const TQuery&) = delete;
    TQuery& operator=(const TQuery&) = delete;

    // True with a row, false at the end.
    bool Next()
    {
        const int rc = sqlite3_step(FStmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        raiseError(FDb);
    }
    void Run()
    {
        while (Next()) {
        }
    }

    // Finding columns by name keeps the readers independent of their order, which matters for
    // "Select *" on a table that gained columns later. A missing column raises, so a record reader
    // fits only tables that have all its columns.
    int Column(const char* name) const
    {
        for (int i = 0, n = sqlite3_column_count(FStmt); i < n; ++i)
            if (sqlite3_stricmp(sqlite3_column_name(FStmt, i), name) == 0)
                return i;
        throw ELocalFileDbError(QStringLiteral("no column %1").arg(QLatin1String(name)));
    }
    QString Text(int col) const
    {
        // The text is fetched before its byte count, since the first call may convert it to UTF-16
        // and the count has to be that of the converted text. NULL gives an empty string.
        const void* p = sqlite3_column_text16(FStmt, col);
        return p ? QString::fromUtf16(static_cast<const char16_t*>(p), sqlite3_column_bytes16(FStmt, col) / 2)
                 : QString();
    }
    // NULL reads as 0, so a SyncedCopy row without a noted file has inode 0 here.
    int64_t Int(int col) const { return sqlite3_column_int64(FStmt, col); }
    double Real(int col) const { return sqlite3_column_double(FStmt, col); }
    QString Text(const char* name) const { return Text(Column(name)); }
    int64_t Int(const char* name) const { return Int(Column(name)); }
    double Real(const char* name) const { return Real(Column(name)); }

private:
    sqlite3* FDb;
    sqlite3_stmt* FStmt = nullptr;
};

namespace {

// Path, DataVer, FileId and Size, common to FileIndex and Task rows.
template <class Q>
std::unique_ptr<TFileIndex> rowRecord(const Q& q)
{
    auto r = std::make_unique<TFileIndex>();
    r->Path = q.Text("Path");
    r->DataVer = static_cast<int32_t>(q.Int("DataVer"));
    r->FileId = q.Text("FileId");
    r->Size = q.Int("Size");
    return r;
}

// A FileIndex row; its state goes to DataTag, the field UpdateFileIndex writes back.
template <class Q>
std::unique_ptr<TFileIndex> fileIndexRecord(const Q& q)
{
    auto r = rowRecord(q);
    r->ModiDate = q.Real("ModiDate");
    r->DataTag = static_cast<int32_t>(q.Int("State"));
    return r;
}

// Adds r to the list, which owns it from then on.
void addTo(TFileIndexList& list, std::unique_ptr<TFileIndex> r)
{
    // Released only after Add has returned, so the record is still freed here when Add raises.
    list.Add(r.get());
    r.release();
}

} // namespace

TLocalFileDb::TLocalFileDb() = default;

TLocalFileDb::TLocalFileDb(const QString& UserId) { OpenUserDb(UserId); }

TLocalFileDb::~TLocalFileDb() { CloseDb(); }

QString TLocalFileDb::UserDbFolder(const QString& UserId)
{
    checkUserId(UserId);
    return DriveRoot() + QStringLiteral("QzDll/") + UserId + QLatin1Char('/');
}

sqlite3* TLocalFileDb::Connection() const
{
    // TQuery gets its connection here, so a call before OpenUserDb or after CloseDb raises instead
    // of handing SQLite a null handle.
    if (!FDb)
        throw ELocalFileDbError(QStringLiteral("数据库未打开"));
    return FDb;
}

void TLocalFileDb::Param(const QString& Name, const QVariant& Value) { FParams.insert(Name.toLower(), Value); }

void TLocalFileDb::Exec(const QString& Sql) { TQuery(*this, Sql).Run(); }

// Runs f between BEGIN and COMMIT and passes on whatever f raises after a rollback. Parameters
// have to be set inside f, because the BEGIN statement uses up those set before it. SQLite does
// not nest BEGIN, so f may call only helpers that open no transaction, such as SaveFileIndexRow,
// SaveSyncedCopy, DoCompleteTask and DeleteFileIndex.
template <class F>
void TLocalFileDb::InTransaction(F&& f)
{
    // Every transaction here writes: taking the write lock at the start lets a
    // busy database be waited for instead of failing half-way.
    Exec(QStringLiteral("BEGIN IMMEDIATE;"));
    try {
        f();
        Exec(QStringLiteral("COMMIT;"));
    } catch (...) {
        // f may have set values for a statement that did not run; left here, they would go to the
        // next one.
        FParams.clear();
        // Run without TQuery, which would raise on failure and replace the error being passed on.
        // The result is ignored, as SQLite has already rolled back by itself after some errors.
        sqlite3_exec(FDb, "ROLLBACK;", nullptr, nullptr, nullptr);
        throw;
    }
}

bool TLocalFileDb::OpenUserDb(const QString& UserId)
{
    CloseDb();
    const QString folder = UserDbFolder(UserId);
    FFileName = folder + QStringLiteral("FileIndexs.db");
    TRegSysIni(ClientProgramName).WriteString(QStringLiteral("System"), QStringLiteral("Current"), folder);
    // SQLite creates the file but not its folder. Where the file exists the folder does too.
    if (!QFile::exists(FFileName) && !QDir().mkpath(folder))
        throw ELocalFileDbError(QStringLiteral("无法创建目录 %1").arg(folder));

    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(FFileName).constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle that has to be closed, and the message has
        // to be read before that.
        const QString text = errorText(db);
        sqlite3_close_v2(db);
        throw ELocalFileDbError(text);
    }
    FDb = db;
    try {
        // Set before anything else, so that the set-up statements below also wait for a locked
        // database.
        sqlite3_busy_timeout(FDb, LocalFileDbBusyTimeOut);
        // WAL: Shelvane's readers see the last commit while the client writes
        // and never hold the writer up; NORMAL sync keeps every commit whole
        // and only leaves the newest ones to a power cut, which the next full
        // synchronisation repairs.
        Exec(QStringLiteral("PRAGMA journal_mode=WAL;"));
        Exec(QStringLiteral("PRAGMA synchronous=NORMAL;"));
        Param(QStringLiteral("name"), QStringLiteral("UserEnv"));
        // These CREATE statements fail on a table that exists, so a missing UserEnv decides for
        // the three fixed tables. The statements further down carry IF NOT EXISTS and run at every
        // open.
        if (!TQuery(*this, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = :name;"))
                 .Next()) {
            for (const char16_t* sql : {CreateUserEnv, CreateFileIndex, CreateTask})
                Exec(QString::fromUtf16(sql));
        }
        Exec(QString::fromUtf16(CreateSyncedCopy));
        // SQLite's ADD COLUMN fails on a column that exists, so Inode is looked for on behalf of
        // all the added columns. A SyncedCopy table created just above lacks them as well and
        // gains them here.
        if (!TQuery(*this, QStringLiteral("SELECT 1 FROM pragma_table_info('SyncedCopy') WHERE name = 'Inode';")).Next())
            for (const char16_t* column : SyncedCopyFileColumns)
                Exec(QStringLiteral("ALTER TABLE [SyncedCopy] ADD COLUMN ") + QString::fromUtf16(column) +
                     QLatin1Char(';'));
        Exec(QString::fromUtf16(CreateFileIdIndex));
    } catch (...) {
        // Leaves no half-prepared connection behind: later calls raise as if nothing had been
        // opened.
        CloseDb();
        throw;
    }
    return true;
}

void TLocalFileDb::CloseDb()
{
    // Also called with nothing open, by OpenUserDb and the destructor. Values set but not yet used
    // are dropped, so they cannot reach a statement of the next database.
    FParams.clear();
    if (FDb) {
        sqlite3_close_v2(FDb);
        FDb = nullptr;
    }
}

QString TLocalFileDb::GetUserEnv(const QString& Key)
{
    Param(QStringLiteral("key"), Key);
    TQuery q(*this, QStringLiteral("Select [Value] from [UserEnv] where [key] = :key;"));
    // An unknown key and an empty value both come back as empty text.
    return q.Next() ? q.Text(0) : QString();
}

void TLocalFileDb::SetUserEnv(const QString& Key, const QString& Value)
{
    InTransaction([&] {
        Param(QStringLiteral("key"), Key);
        // Looked up and written in one transaction, so no other connection can insert the key in
        // between.
        const bool found = TQuery(*this, QStringLiteral("Select [Value] from [UserEnv] where [key] = :key;")).Next();
        // The lookup has used up the key, so it is set again for the write.
        Param(QStringLiteral("key"), Key);
        Param(QStringLiteral("value"), Value);
        Exec(found ? QStringLiteral("Update [UserEnv] set [Value] = :value where key = :key ;")
                   : QStringLiteral("Insert into [UserEnv] ([key], [Value]) values (:key, :value);"));
    });
}

std::unique_ptr<TFileIndex> TLocalFileDb::GetFileIndex(const QString& Path)
{
    Param(QStringLiteral("path"), Path);
    TQuery q(*this, QStringLiteral("Select * from [FileIndex] where [Path] = :path;"));
    // Null when no row has the path.
    return q.Next() ? fileIndexRecord(q) : nullptr;
}

// Writes one index row inside the caller's transaction. An existing row is updated rather than
// replaced, because a replacement would lose its MetaData, which is not among the values written
// here. State comes separately: UpdateFileIndex passes the record's DataTag, AddTask the action it
// queues. The root folder gets no row.
void TLocalFileDb::SaveFileIndexRow(const QString& Path, const TFileIndex& Index, int32_t State)
{
    if (Path == QLatin1String("/"))
        return;
    Param(QStringLiteral("Path"), Path);
    const bool found = TQuery(*this, QStringLiteral("Select * from [FileIndex] where [Path] = :Path;")).Next();
    Param(QStringLiteral("Path"), Path);
    Param(QStringLiteral("DataVer"), Index.DataVer);
    Param(QStringLiteral("ModiDate"), static_cast<double>(Index.ModiDate));
    Param(QStringLiteral("FileId"), Index.FileId);
    Param(QStringLiteral("Size"), static_cast<qlonglong>(Index.Size));
    Param(QStringLiteral("State"), State);
    Exec(found ? QStringLiteral("Update [FileIndex] set [DataVer] = :DataVer,[ModiDate] = :ModiDate,[FileId] = "
                                ":FileId,[Size] = :Size,[State] = :State where [Path] = :Path;")
               : QStringLiteral("Insert into [FileIndex] ([Path], [DataVer], [ModiDate], [FileId], [Size], [State]) "
                                "values (:Path, :DataVer, :ModiDate, :FileId, :Size, :State);"));
}

int32_t TLocalFileDb::UpdateFileIndex(const QString& Path, const TFileIndex& Index)
{
    InTransaction([&] { SaveFileIndexRow(Path, Index, Index.DataTag); });
    return 0;
}

// The note of the in-step copy goes with the index row. No transaction is opened here, since
// DoCompleteTask calls this inside one.
void TLocalFileDb::DeleteFileIndex(const QString& Path)
{
    Param(QStringLiteral("path"), Path);
    Exec(QStringLiteral("delete from [FileIndex] where [Path] = :path;"));
    Param(QStringLiteral("path"), Path);
    Exec(QStringLiteral("delete from [SyncedCopy] where [Path] = :path;"));
}

// Changes an existing row only; a path without a row is passed over silently.
void TLocalFileDb::SetFileState(const QString& Path, int32_t DataVer, int32_t State)
{
    Param(QStringLiteral("State"), State);
    Param(QStringLiteral("DataVer"), DataVer);
    Param(QStringLiteral("Path"), Path);
    Exec(QStringLiteral("Update [FileIndex] set [State] = :State, [DataVer] = :DataVer where [Path] = :Path;"));
}

void TLocalFileDb::SetFileMetaData(const QString& Path, const QString& MetaData)
{
    // The data version belongs to the content, which the metadata does not change.
    Param(QStringLiteral("MetaData"), MetaData);
    Param(QStringLiteral("Path"), Path);
    Exec(QStringLiteral("Update [FileIndex] set [MetaData] = :MetaData where [Path] = :Path;"));
}

QString TLocalFileDb::GetFileMetaData(const QString& Path)
{
    Param(QStringLiteral("Path"), Path);
    TQuery q(*this, QStringLiteral("Select [MetaData] from [FileIndex] where [Path] = :Path;"));
    return q.Next() ? q.Text(0) : QString();
}

int32_t TLocalFileDb::ListFileIndex(const QString& PathPrefix, TFileIndexList& List, bool OnlyWithoutMeta)
{
    List.Clear();
    Param(QStringLiteral("path"), PathPrefix + QLatin1Char('%'));
    // A row inserted by SaveFileIndexRow has NULL metadata while a completed task may store an
    // empty text; ifnull makes both count as missing. Descending order puts "/a/b" before "/a", so
    // what a folder holds comes before the folder.
    TQuery q(*this, OnlyWithoutMeta ? QStringLiteral("Select * from [FileIndex] where ([Path] like :path) and "
                                                     "(ifnull(MetaData, '') = '') order by [Path] desc;")
                                    : QStringLiteral("Select * from [FileIndex] where [Path] like :path order by "
                                                     "[Path] desc;"));
    while (q.Next())
        addTo(List, fileIndexRecord(q));
    return List.Count();
}

void TLocalFileDb::AddTask(int32_t Action, const TFileIndex& Index, bool UpdateIndex)
{
    InTransaction([&] {
        Param(QStringLiteral("Path"), Index.Path);
        Param(QStringLiteral("DataVer"), Index.DataVer);
        Param(QStringLiteral("FileId"), Index.FileId);
        Param(QStringLiteral("Size"), static_cast<qlonglong>(Index.Size));
        Param(QStringLiteral("Action"), Action);
        Param(QStringLiteral("State"), 0);
        Param(QStringLiteral("Retry"), 0);
        Exec(QStringLiteral("Insert into [Task] ([Path], [DataVer], [FileId], [Size], [Action], [State], [Retry]) "
                            "values (:Path, :DataVer, :FileId, :Size, :Action, :State, :Retry);"));
        // The row takes the action as its state in the same transaction, so it cannot point to a
        // task that was not stored.
        if (UpdateIndex)
            SaveFileIndexRow(Index.Path, Index, Action);
    });
}

std::unique_ptr<TFileIndex> TLocalFileDb::GetNextTask()
{
    TFileIndexList list;
    FetchTaskBatch(1, list);
    if (list.Count() == 0)
        return nullptr;
    // Extract takes the record out of the list without freeing it, so the caller owns it once the
    // list is gone. The task is already marked as taken.
    return std::unique_ptr<TFileIndex>(static_cast<TFileIndex*>(list.Extract(list.Items(0))));
}

// A task in any state counts, one already taken included; TaskWaits is the narrower question.
bool TLocalFileDb::FindTask(const TFileIndex& Index, int32_t Action)
{
    Param(QStringLiteral("Path"), Index.Path);
    Param(QStringLiteral("FileId"), Index.FileId);
    Param(QStringLiteral("Action"), Action);
    return TQuery(*this, QStringLiteral("Select * from [Task] where ([Path] = :Path) and ([FileId] = :FileId) and "
                                        "([Action] = :Action);"))
        .Next();
}

int64_t TLocalFileDb::TaskCount()
{
    TQuery q(*this, QStringLiteral("Select count(*) from [Task];"));
    return q.Next() ? q.Int(0) : 0;
}

// Removes the task and settles its index row; the callers supply the transaction that keeps the
// two together.
void TLocalFileDb::DoCompleteTask(TFileIndex& Task, int32_t State, bool UpdateIndex)
{
    Param(QStringLiteral("key"), Task.ID());
    Exec(QStringLiteral("delete from [Task] where [AutoKey] = :key;"));
    // DataTag holds the action, as FetchTaskBatch put it there. For action 4 the index row and the
    // note of the copy go as well, whatever State and UpdateIndex say.
    if (Task.DataTag == 4) {
        DeleteFileIndex(Task.Path);
        return;
    }
    Task.SetDataStatus(State);
    if (!UpdateIndex)
        return;
    Param(QStringLiteral("FileId"), Task.FileId);
    Param(QStringLiteral("State"), State);
    Param(QStringLiteral("DataVer"), Task.DataVer);
    // FetchTaskBatch does not fill Attribs, so whoever updates the index sets it first: an empty
    // one overwrites the metadata the row had.
    Param(QStringLiteral("MetaData"), Task.Attribs);
    Param(QStringLiteral("Path"), Task.Path);
    Exec(QStringLiteral("Update [FileIndex] set [FileId] = :FileId, [State] = :State, [DataVer] = :DataVer, "
                        "[MetaData] = :MetaData where [Path] = :Path;"));
}

void TLocalFileDb::CompleteTask(TFileIndex& Task, int32_t State, bool UpdateIndex)
{
    InTransaction([&] { DoCompleteTask(Task, State, UpdateIndex); });
}

void TLocalFileDb::CompleteTaskInStep(TFileIndex& Task, int32_t State, const TFileIndex& Copy)
{
    InTransaction([&] {
        // The row's size and time and the note of the copy change together with the completion, so
        // a failure half-way cannot leave the index and SyncedCopy telling different things about
        // the file.
        DoCompleteTask(Task, State, true);
        Param(QStringLiteral("Size"), static_cast<qlonglong>(Copy.Size));
        Param(QStringLiteral("ModiDate"), static_cast<double>(Copy.ModiDate));
        Param(QStringLiteral("Path"), Copy.Path);
        Exec(QStringLiteral("Update [FileIndex] set [Size] = :Size, [ModiDate] = :ModiDate where [Path] = :Path;"));
        SaveSyncedCopy(Copy, false);
    });
}

void TLocalFileDb::SaveSyncedCopy(const TFileIndex& Copy, bool KeepExisting)
{
    Param(QStringLiteral("Path"), Copy.Path);
    Param(QStringLiteral("DataVer"), Copy.DataVer);
    Param(QStringLiteral("ModiDate"), static_cast<double>(Copy.ModiDate));
    Param(QStringLiteral("FileId"), Copy.FileId);
    Param(QStringLiteral("Size"), static_cast<qlonglong>(Copy.Size));
    // With "ignore" a note already there stays whole. With "replace" the old row is dropped and a
    // new one written, so the columns not named here, Device to BornNs, are NULL again until
    // SetSyncedFile fills them.
    Exec(QStringLiteral("Insert or %1 into [SyncedCopy] ([Path], [DataVer], [ModiDate], [FileId], [Size]) "
                        "values (:Path, :DataVer, :ModiDate, :FileId, :Size);")
             .arg(KeepExisting ? QStringLiteral("ignore") : QStringLiteral("replace")));
}

std::unique_ptr<TFileIndex> TLocalFileDb::GetSyncedCopy(const QString& Path)
{
    Param(QStringLiteral("path"), Path);
    TQuery q(*this, QStringLiteral("Select * from [SyncedCopy] where [Path] = :path;"));
    if (!q.Next())
        return nullptr;
    // fileIndexRecord would raise here, as SyncedCopy has no State column.
    auto r = rowRecord(q);
    r->ModiDate = q.Real("ModiDate");
    return r;
}

void TLocalFileDb::KeepSyncedCopy(const TFileIndex& Row) { SaveSyncedCopy(Row, true); }

// Notes which file on disk holds the in-step bytes. The row has to match in size and content id
// too, so when the note was replaced by one of other content meanwhile, nothing is written.
void TLocalFileDb::SetSyncedFile(const TSyncedFile& File)
{
    Param(QStringLiteral("path"), File.Path);
    Param(QStringLiteral("size"), static_cast<qlonglong>(File.Size));
    // SQLite integers are signed: a value above the signed range is stored as a negative one and
    // cast back in syncedFileOf, so 2^64-1 is kept as -1 and returns unchanged.
    Param(QStringLiteral("device"), static_cast<qlonglong>(File.Device));
    Param(QStringLiteral("inode"), static_cast<qlonglong>(File.Inode));
    Param(QStringLiteral("ns"), static_cast<qlonglong>(File.ModifiedNs));
    Param(QStringLiteral("changed"), static_cast<qlonglong>(File.ChangedNs));
    Param(QStringLiteral("born"), static_cast<qlonglong>(File.BornNs));
    Param(QStringLiteral("id"), File.FileId);
    Exec(QStringLiteral("Update [SyncedCopy] set [Device] = :device, [Inode] = :inode, [ModifiedNs] = :ns, "
                        "[ChangedNs] = :changed, [BornNs] = :born where [Path] = :path and [Size] = :size and [FileId] = :id;"));
}

namespace {

// The query's type is the database's own.
template <class TRowQuery>
ILocalFileDb::TSyncedFile syncedFileOf(TRowQuery& q)
{
    return {q.Text("Path"), q.Text("FileId"), q.Int("Size"), static_cast<int32_t>(q.Int("DataVer")),
            static_cast<uint64_t>(q.Int("Device")), static_cast<uint64_t>(q.Int("Inode")),
            q.Int("ModifiedNs"), q.Int("ChangedNs"), q.Int("BornNs")};
}

} // namespace

QList<ILocalFileDb::TSyncedFile> TLocalFileDb::SyncedFilesOf(uint64_t Device, uint64_t Inode)
{
    Param(QStringLiteral("device"), static_cast<qlonglong>(Device));
    Param(QStringLiteral("inode"), static_cast<qlonglong>(Inode));
    // Nothing keeps two notes from naming the same inode, so the answer is a list. A row whose
    // Inode is NULL matches no number, not even 0.
    TQuery q(*this, QStringLiteral("Select * from [SyncedCopy] where [Device] = :device and [Inode] = :inode;"));
    QList<TSyncedFile> out;
    while (q.Next())
        out << syncedFileOf(q);
    return out;
}

QHash<QString, ILocalFileDb::TSyncedFile> TLocalFileDb::SyncedFileNotes()
{
    // The comparison leaves out NULL as well as 0, so only copies whose file was noted come back.
    TQuery q(*this, QStringLiteral("Select * from [SyncedCopy] where [Inode] <> 0;"));
    QHash<QString, TSyncedFile> out;
    while (q.Next()) {
        TSyncedFile f = syncedFileOf(q);
        // The map compares paths exactly, unlike the table: a lookup has to use the spelling
        // stored in the row.
        out.insert(f.Path, f);
    }
    return out;
}

void TLocalFileDb::FetchTaskBatch(int32_t Count, TFileIndexList& List)
{
    try {
        // Reading and marking share one transaction, so two callers cannot be given the same task.
        InTransaction([&] {
            List.Clear();
            QStringList keys;
            {
                Param(QStringLiteral("count"), Count);
                // Fewest retries first, then the oldest: with task 5 on its first retry and tasks
                // 6 and 7 fresh, a batch of two takes 6 and 7. The break below ends the batch
                // rather than skipping a row, so waiting paths /a, /b, /a, /c give just /a and /b,
                // whatever room is left.
                TQuery q(*this, QStringLiteral("Select * from [Task] where [State] = 0 order by Retry, AutoKey "
                                               "limit 0, :count;"));
                while (q.Next()) {
                    auto r = rowRecord(q);
                    // The list holds one record per path; a second task of the
                    // same path waits for the next batch.
                    if (List.Find(r->Path))
                        break;
                    r->SetID(static_cast<int32_t>(q.Int("AutoKey")));
                    r->DataTag = static_cast<int32_t>(q.Int("Action"));
                    r->SetDataStatus(static_cast<int32_t>(q.Int("State")));
                    keys << QStringLiteral(":k%1").arg(keys.size());
                    addTo(List, std::move(r));
                }
            }
            if (keys.isEmpty())
                return;
            // Two tasks give "in (:k0,:k1)", and mid(1) drops the colon for Param. Which key gets
            // which name does not matter, since all go into one list; only the counts have to
            // agree. The names are bound here because the select above would have used them up.
            for (int i = 0; i < List.Count(); ++i)
                Param(keys[i].mid(1), static_cast<qlonglong>(List.Items(i)->ID()));
            Exec(QStringLiteral("Update [Task] set [State] = 1 where [AutoKey] in (") + keys.join(QLatin1Char(',')) +
                 QStringLiteral(");"));
        });
    } catch (...) {
        // The marks were rolled back, so the records go too; otherwise the caller would work on
        // tasks the queue still offers.
        List.Clear();
        throw;
    }
}

// The higher count moves the task behind those with fewer retries once its state is 0 again; with
// any other State it is not fetched.
void TLocalFileDb::FailTask(int32_t AutoKey, int32_t State)
{
    Param(QStringLiteral("State"), State);
    Param(QStringLiteral("key"), AutoKey);
    Exec(QStringLiteral("Update [Task] set [State] = :State, [Retry] = [Retry] + 1 where [AutoKey] = :key;"));
}

void TLocalFileDb::ResetTasks()
{
    // Touches every task, taken and awaiting ones included, and leaves the retry counts alone.
    Exec(QStringLiteral("Update [Task] set [State] = 0;"));
}

// Gives a taken task back without counting a retry. The test on the state leaves a task alone that
// has moved to another state meanwhile.
void TLocalFileDb::ReleaseTask(int32_t AutoKey)
{
    Param(QStringLiteral("key"), AutoKey);
    Param(QStringLiteral("taken"), TaskStateTaken);
    Exec(QStringLiteral("Update [Task] set [State] = 0 where [AutoKey] = :key and [State] = :taken;"));
}

void TLocalFileDb::SetTaskFileId(int32_t AutoKey, const QString& FileId)
{
    Param(QStringLiteral("key"), AutoKey);
    Param(QStringLiteral("id"), FileId);
    Exec(QStringLiteral("Update [Task] set [FileId] = :id where [AutoKey] = :key;"));
}

int32_t TLocalFileDb::TaskRetryCount(int32_t AutoKey)
{
    Param(QStringLiteral("key"), AutoKey);
    TQuery q(*this, QStringLiteral("Select [Retry] from [Task] where [AutoKey] = :key;"));
    // A task that is gone reads as 0, like one not yet retried.
    return q.Next() ? static_cast<int32_t>(q.Int(0)) : 0;
}

int64_t TLocalFileDb::TaskCountInState(int32_t State)
{
    Param(QStringLiteral("State"), State);
    TQuery q(*this, QStringLiteral("Select count(*) from [Task] where [State] = :State;"));
    return q.Next() ? q.Int(0) : 0;
}

int64_t TLocalFileDb::FailingTaskCount(int32_t MinRetry)
{
    Param(QStringLiteral("retry"), MinRetry);
    // A metadata task's count is of its looks at the service, not of failures.
    TQuery q(*this, QStringLiteral("Select count(*) from [Task] where [Retry] >= :retry and [Action] <> 7;"));
    return q.Next() ? q.Int(0) : 0;
}

// Parks the task where FetchTaskBatch does not see it, until ResumeTask or ResetTasks sets its
// state to 0. Each wait raises the count, so a resumed task comes after fresh ones.
void TLocalFileDb::AwaitTask(int32_t AutoKey)
{
    Param(QStringLiteral("State"), TaskStateAwaiting);
    Param(QStringLiteral("key"), AutoKey);
    Exec(QStringLiteral("Update [Task] set [State] = :State, [Retry] = [Retry] + 1 where [AutoKey] = :key;"));
}

void TLocalFileDb::ResumeTask(int32_t AutoKey)
{
    Param(QStringLiteral("key"), AutoKey);
    Param(QStringLiteral("awaiting"), TaskStateAwaiting);
    // Only an awaiting task is put back: a second call changes nothing, and a task already taken
    // is not handed out twice.
    Exec(QStringLiteral("Update [Task] set [State] = 0 where [AutoKey] = :key and [State] = :awaiting;"));
}

QList<int32_t> TLocalFileDb::AwaitingTaskKeys()
{
    Param(QStringLiteral("awaiting"), TaskStateAwaiting);
    TQuery q(*this, QStringLiteral("Select [AutoKey] from [Task] where [State] = :awaiting;"));
    QList<int32_t> keys;
    while (q.Next())
        keys << static_cast<int32_t>(q.Int(0));
    return keys;
}

QStringList TLocalFileDb::MetaWaitPaths(int32_t Max)
{
    Param(QStringLiteral("count"), Max);
    // Distinct is applied before the limit, so a path with several such tasks uses up one place of
    // Max.
    TQuery q(*this, QStringLiteral("Select distinct [Path] from [Task] where [Action] = 7 order by [Path] limit :count;"));
    QStringList paths;
    while (q.Next())
        paths << q.Text("Path");
    return paths;
}

int64_t TLocalFileDb::SyncTaskCount()
{
    // Tasks of any state count here and in FileTaskCount, so a taken task stays in the number
    // until its row is deleted.
    TQuery q(*this, QStringLiteral("Select count(*) from [Task] where [Action] <> 7;"));
    return q.Next() ? q.Int(0) : 0;
}

int64_t TLocalFileDb::FileTaskCount()
{
    TQuery q(*this, QStringLiteral("Select count(*) from [Task] where [Action] not in (7, 8, 9);"));
    return q.Next() ? q.Int(0) : 0;
}

void TLocalFileDb::ResetTaskRetry(const QString& Path)
{
    Param(QStringLiteral("path"), Path);
    // Retry comes first in the fetch order, so the path's tasks stand among the fresh ones again.
    // Their state stays, and an awaiting one goes on waiting.
    Exec(QStringLiteral("Update [Task] set [Retry] = 0 where [Path] = :path;"));
}

bool TLocalFileDb::PathHasTask(const QString& Path)
{
    Param(QStringLiteral("path"), Path);
    return TQuery(*this, QStringLiteral("Select 1 from [Task] where [Path] = :path;")).Next();
}

bool TLocalFileDb::TaskWaits(const QString& Path, int32_t Action)
{
    Param(QStringLiteral("path"), Path);
    Param(QStringLiteral("action"), Action);
    Param(QStringLiteral("waiting"), TaskStateWaiting);
    return TQuery(*this, QStringLiteral("Select 1 from [Task] where [Path] = :path and [Action] = :action and "
                                        "[State] = :waiting;"))
        .Next();
}

// Drops the task by its key and nothing else; unlike a completion, it leaves the index row as it
// is.
void TLocalFileDb::DeleteTask(const TFileIndex& Task)
{
    Param(QStringLiteral("key"), Task.ID());
    Exec(QStringLiteral("delete from [Task] where [AutoKey] = :key;"));
}

// Renames rows in the index and in the in-step notes, keeping their other columns, such as
// metadata and the noted inode. The moves run in the given order in one transaction, so a failure
// half-way through a folder leaves all its rows at their old paths.
void TLocalFileDb::MoveFileIndexRows(const QList<TRowMove>& Moves)
{
    InTransaction([&] {
        for (const TRowMove& m : Moves) {
            for (const bool index : {true, false}) {
                const QString table = index ? QStringLiteral("[FileIndex]") : QStringLiteral("[SyncedCopy]");
                // A case-only rename is the same row: nothing to make room for.
                Param(QStringLiteral("from"), m.From);
                Param(QStringLiteral("to"), m.To);
                // Path is the primary key, so an old row at the target would make the rename fail:
                // for "/a/x" to "/b/x" the row of "/b/x" goes first. From "/A" to "/a" both names
                // match the same row, and the second condition spares it.
                Exec(QStringLiteral("delete from %1 where [Path] = :to and not ([Path] = :from);").arg(table));
                Param(QStringLiteral("from"), m.From);
                Param(QStringLiteral("to"), m.To);
                Param(QStringLiteral("ver"), m.DataVer);
                // SQL parameters cannot stand for table names or clauses, so these are put in as
                // text. SyncedCopy has no State column and gets only the path and version.
                Exec(QStringLiteral("Update %1 set [Path] = :to, [DataVer] = :ver%2 where [Path] = :from;")
                         .arg(table, index ? QStringLiteral(", [State] = 0") : QString()));
            }
        }
    });
}

void TLocalFileDb::ClearAll()
{
    InTransaction([&] {
        Exec(QStringLiteral("delete from [Task]"));
        Exec(QStringLiteral("delete from [FileIndex]"));
        Exec(QStringLiteral("delete from [SyncedCopy]"));
        // The listed version goes with the index, since a list of changes since that version would
        // not refill an empty one. Other settings stay.
        Param(QStringLiteral("key"), UserEnvListedVer);
        Exec(QStringLiteral("delete from [UserEnv] where [Key] = :key;"));
    });
}
