// The local file index database: place and registration, schema, every
// operation with the edge cases the client relies on, rollback, and a reader
// in a second process while the client writes.
#include "LocalFileDb.h"
#include "Registry.h"
#include "SysIni.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <set>

namespace {

// ---- the second process: Shelvane's way of reading, opened per use

// Reads until the stop file appears; every read must succeed and see the
// index and the queue written together. Prints its counts; exit code 0 when
// all was well.
int runReader(const char* dbFile, const char* stopFile)
{
    // Reopens the file for each pass and reads the Task count and the FileIndex rows in one
    // transaction, so every pass tests a fresh snapshot against the writer. Returns 1 at the first
    // error or mismatch; the counts printed at the end are what the parent test checks.
    int reads = 0;
    std::set<long long> seen;
    long long last = -1;
    for (bool stop = false; !stop;) {
        // The stop file is looked for before the read, not after it, so one whole pass still runs
        // once it exists. The parent creates it after its final AddTask, which is why the last
        // pass must see all 10000 rows.
        stop = QFile::exists(QString::fromLocal8Bit(stopFile));
        sqlite3* db = nullptr;
        // Without SQLITE_OPEN_CREATE a wrong path fails here instead of making an empty database.
        if (sqlite3_open_v2(dbFile, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            std::printf("open failed: %s\n", sqlite3_errmsg(db));
            return 1;
        }
        sqlite3_busy_timeout(db, LocalFileDbReaderBusyTimeOut);
        long long tasks = -1, rows = 0, wrongState = 0;
        // Prints the message before closing, because sqlite3_errmsg needs the open connection. Its
        // return value is the exit code, so callers can return it directly.
        auto fail = [&](const char* what) {
            std::printf("%s failed: %s\n", what, sqlite3_errmsg(db));
            sqlite3_close(db);
            return 1;
        };
        // Holds both selects to one snapshot. Without it each select would be its own transaction,
        // and a commit between them could give, say, 250 tasks and 251 rows although nothing was
        // torn.
        if (sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr) != SQLITE_OK)
            return fail("begin");
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "select count(*) from [Task];", -1, &st, nullptr) != SQLITE_OK)
            return fail("prepare");
        // The failing branch finalizes the statement before it calls fail, since sqlite3_close
        // refuses a connection that still has an open statement.
        if (sqlite3_step(st) == SQLITE_ROW)
            tasks = sqlite3_column_int64(st, 0);
        else
            return sqlite3_finalize(st), fail("count");
        sqlite3_finalize(st);
        if (sqlite3_prepare_v2(db, "select [Path], [State] from [FileIndex];", -1, &st, nullptr) != SQLITE_OK)
            return fail("prepare");
        int rc;
        // The result code outlives the loop so that the end of the table can be told from an error
        // part way. An error taken for the end would look like a table with too few rows.
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            ++rows;
            // The writer queues each file with action 1, and AddTask stores that action as the
            // state of the index row. Any other value means a row was seen half written.
            if (sqlite3_column_int(st, 1) != 1)
                ++wrongState;
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE)
            return fail("states");
        if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK)
            return fail("commit");
        sqlite3_close(db);
        // Every AddTask of the writer adds one task and one row under a path of its own, so after
        // n commits both counts are n. Unequal counts mean that part of a transaction became
        // visible.
        if (tasks != rows || wrongState != 0) {
            std::printf("torn read: %lld tasks, %lld rows, %lld wrong states\n", tasks, rows, wrongState);
            return 1;
        }
        // The parent starts writing when it gets this line, so it comes after the first complete
        // read. The flush is needed because stdout is a pipe here and would hold the line back in
        // its buffer.
        if (reads++ == 0) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
        // Collects the different row counts seen. The parent uses their number to prove that reads
        // fell in the middle of the writing.
        seen.insert(rows);
        last = rows;
    }
    std::printf("reads=%d distinct=%zu last=%lld\n", reads, seen.size(), last);
    return 0;
}

// This test program started again as the reader.
const int readerHook = [] {
    // Runs while static objects are initialized, ahead of main, so the child leaves through
    // std::exit without running a single test. In a normal run the two variables are unset and the
    // hook just yields 0.
    const char* db = std::getenv("KORVANE_TEST_DB_READER");
    const char* stop = std::getenv("KORVANE_TEST_DB_STOP");
    if (db && stop)
        std::exit(runReader(db, stop));
    return 0;
}();

// ---- helpers

std::unique_ptr<TFileIndex> record(const QString& path, int32_t dataVer = 1, int64_t size = 10,
                                   const QString& fileId = QString())
{
    auto r = std::make_unique<TFileIndex>();
    r->Path = path;
    r->DataVer = dataVer;
    r->Size = size;
    // An empty id is replaced by a fixed one of 32 digits, so records made without an id all have
    // the same content id. The in-step tests depend on this when they match a record against a
    // stored copy.
    r->FileId = fileId.isEmpty() ? QStringLiteral("0123456789abcdef0123456789abcdef") : fileId;
    // The half is exact in binary floating point, so the date can be compared after its way
    // through the database.
    r->ModiDate = 46022.5;
    return r;
}

// A second connection to look at the file as it is on disk.
class TPeek {
public:
    explicit TPeek(const QString& file)
    {
        // Opened for writing too, because tests use Exec to drop tables and add triggers behind
        // the back of the database object.
        sqlite3_open_v2(QFile::encodeName(file).constData(), &FDb, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(FDb, LocalFileDbReaderBusyTimeOut);
    }
    // Several tests put a TPeek in an inner block so that this runs before the database is opened
    // or used again.
    ~TPeek() { sqlite3_close(FDb); }
    // The first column of the first row as text; "<null>" or "<none>".
    QString Value(const char* sql)
    {
        // Prepares the statement anew on each call and runs it outside an explicit transaction.
        // Finalizing it ends the read, so one TPeek can stay open through a test and still see
        // what was committed since its last call.
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(FDb, sql, -1, &st, nullptr) != SQLITE_OK)
            return QStringLiteral("<error> ") + QString::fromUtf8(sqlite3_errmsg(FDb));
        // Stays as it is when the query gives no row. A missing row, a NULL and an empty text thus
        // come back as three different values, which the metadata checks need.
        QString v = QStringLiteral("<none>");
        if (sqlite3_step(st) == SQLITE_ROW)
            v = sqlite3_column_type(st, 0) == SQLITE_NULL
                    ? QStringLiteral("<null>")
                    : QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        return v;
    }
    bool Exec(const char* sql) { return sqlite3_exec(FDb, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

private:
    sqlite3* FDb = nullptr;
};

QStringList paths(const TFileIndexList& list)
{
    // Keeps the order of the list, so comparing the result also checks the sorting.
    QStringList out;
    for (int i = 0; i < list.Count(); ++i)
        out << list.Items(i)->Path;
    return out;
}

// Opens the database of user 1001 for each test. It is held by pointer so that a test can destroy
// it, change the file by hand and open it again.
class LocalFileDbTest : public ::testing::Test {
protected:
    void SetUp() override { db = std::make_unique<TLocalFileDb>(QStringLiteral("1001")); }

    std::unique_ptr<TLocalFileDb> db;
};

// ---- place, registration and schema

TEST_F(LocalFileDbTest, OpenPlacesTheFileRegistersItAndCreatesTheSchemaWordForWord)
{
    const QString folder = TestEnv::DriveRoot() + QStringLiteral("/QzDll/1001/");
    EXPECT_EQ(db->FileName(), folder + QStringLiteral("FileIndexs.db"));
    EXPECT_TRUE(QFile::exists(db->FileName()));

    TRegistry reg(KEY_READ);
    ASSERT_TRUE(reg.OpenKeyReadOnly(QStringLiteral("\\Software\\Korvane\\Nimbra\\System")));
    // The registry value is the folder with its closing slash, not the path of the database file.
    EXPECT_EQ(reg.ReadString(QStringLiteral("Current")), folder);

    TPeek peek(db->FileName());
    // SQLite keeps the column part of a CREATE TABLE as it was written, so these comparisons fail
    // on a changed space or bracket as well as on a changed column.
    EXPECT_EQ(peek.Value("select sql from sqlite_master where name = 'UserEnv'"),
              QStringLiteral("CREATE TABLE [UserEnv] ([Key] [varchar] (100) PRIMARY KEY, [Value] [varchar] (1000) )"));
    EXPECT_EQ(peek.Value("select sql from sqlite_master where name = 'FileIndex'"),
              QStringLiteral("CREATE TABLE [FileIndex] ([Path] [varchar] (1000) PRIMARY KEY COLLATE NOCASE,[DataVer] "
                             "[int] ,[ModiDate] [DateTime] ,[FileId] [varchar] (50),[Size] [int], [State] [int], "
                             "[MetaData] [varchar] (1000))"));
    EXPECT_EQ(peek.Value("select sql from sqlite_master where name = 'Task'"),
              QStringLiteral("CREATE TABLE [Task] ([AutoKey] INTEGER PRIMARY KEY AUTOINCREMENT, [Path] [varchar] "
                             "(1000),[DataVer] [int] ,[FileId] [varchar] (50),[Size] [int], [Action] [int], [State] "
                             "[int], [Retry] [int])"));
    // The journal mode is stored in the file, so a second connection can see it. In WAL mode a
    // reader keeps its snapshot while the writer commits, which the test with the second process
    // depends on.
    EXPECT_EQ(peek.Value("pragma journal_mode"), QStringLiteral("wal"));

    // Opening again keeps the data; another user gets a file of its own.
    db->SetUserEnv(QStringLiteral("Rootdir"), QStringLiteral("/home/u/Korvane"));
    ASSERT_TRUE(db->OpenUserDb(QStringLiteral("1001")));
    EXPECT_EQ(db->GetUserEnv(QStringLiteral("Rootdir")), QStringLiteral("/home/u/Korvane"));
    // Opening the second user also moves the registered folder, so the last check finds 2002
    // although the database of 1001 is still open.
    TLocalFileDb other(QStringLiteral("2002"));
    EXPECT_EQ(other.GetUserEnv(QStringLiteral("Rootdir")), QString());
    EXPECT_EQ(TRegSysIni(QStringLiteral("Nimbra")).ReadString(QStringLiteral("System"), QStringLiteral("Current"), {}),
              TestEnv::DriveRoot() + QStringLiteral("/QzDll/2002/"));
}

TEST_F(LocalFileDbTest, UserIdThatIsNoPlainFolderNameIsRefused)
{
    // Each of these would make a path other than one folder directly below QzDll. With "..", for
    // example, the file would land in the drive root itself, which is the place checked after the
    // loop.
    for (const char* id : {"", ".", "..", "../1001", "a/b", "a\\b"}) {
        TLocalFileDb other;
        EXPECT_THROW(other.OpenUserDb(QString::fromLatin1(id)), ELocalFileDbError) << id;
    }
    EXPECT_FALSE(QFile::exists(TestEnv::DriveRoot() + QStringLiteral("/FileIndexs.db")));
    // Nothing works on a closed database, and it says so.
    TLocalFileDb closed;
    EXPECT_THROW(closed.TaskCount(), ELocalFileDbError);
}

TEST_F(LocalFileDbTest, ExistingIndexWithoutUserEnvCreatesUserEnvThenFails)
{
    // Fetched while the database is open, since the path is needed after it has been closed.
    const QString file = db->FileName();
    db->CloseDb();
    {
        TPeek peek(file);
        ASSERT_TRUE(peek.Exec("drop table [UserEnv]"));
    }
    // The open raises an error because the other tables exist without UserEnv, yet the table it
    // created on the way stays. The count of 1 below checks that the failure does not undo it.
    EXPECT_THROW(db->OpenUserDb(QStringLiteral("1001")), ELocalFileDbError);
    TPeek peek(file);
    EXPECT_EQ(peek.Value("select count(*) from sqlite_master where name = 'UserEnv'"), QStringLiteral("1"));
}

// ---- UserEnv

TEST_F(LocalFileDbTest, UserEnvKeysAreBoundWhateverTheyHold)
{
    EXPECT_EQ(db->GetUserEnv(QStringLiteral("Rootdir")), QString());
    db->SetUserEnv(QStringLiteral("Rootdir"), QStringLiteral("/home/u/云盘"));
    db->SetUserEnv(QStringLiteral("Rootdir"), QStringLiteral("/home/u/新云盘"));
    EXPECT_EQ(db->GetUserEnv(QStringLiteral("Rootdir")), QStringLiteral("/home/u/新云盘"));
    // A key with quotes and SQL in it is only a key.
    const QString odd = QStringLiteral("x' or '1'='1");
    // If the key were pasted into the statement, its condition would read 'x' or '1'='1' and match
    // every row, giving back the Rootdir value. An empty answer shows it was compared as plain
    // text.
    EXPECT_EQ(db->GetUserEnv(odd), QString());
    db->SetUserEnv(odd, QStringLiteral("v"));
    EXPECT_EQ(db->GetUserEnv(odd), QStringLiteral("v"));
    EXPECT_EQ(db->GetUserEnv(QStringLiteral("Rootdir")), QStringLiteral("/home/u/新云盘"));
    TPeek peek(db->FileName());
    // Two keys were written with three calls for them and one of those repeated Rootdir, so two
    // rows prove that setting a key again replaces its value.
    EXPECT_EQ(peek.Value("select count(*) from [UserEnv]"), QStringLiteral("2"));
}

// ---- FileIndex

TEST_F(LocalFileDbTest, IndexRowsUpsertIgnoreCaseAndSkipTheRoot)
{
    auto root = record(QStringLiteral("/"));
    // The root path is accepted without an error, but 0 is returned and no row is written.
    EXPECT_EQ(db->UpdateFileIndex(QStringLiteral("/"), *root), 0);
    EXPECT_EQ(db->GetFileIndex(QStringLiteral("/")), nullptr);

    // The size is above 4294967296, the range of 32 bits, so it would come back changed if any
    // step on the way cut it down.
    auto a = record(QStringLiteral("/Docs/Plan.KWB"), 3, 5000000000LL);
    a->DataTag = 2;
    db->UpdateFileIndex(a->Path, *a);
    // Looked up in lower case, while the path that comes back keeps the spelling it was stored
    // with.
    auto got = db->GetFileIndex(QStringLiteral("/docs/plan.kwb"));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->Path, QStringLiteral("/Docs/Plan.KWB"));
    EXPECT_EQ(got->DataVer, 3);
    EXPECT_EQ(got->Size, 5000000000LL);
    EXPECT_EQ(got->FileId, a->FileId);
    EXPECT_DOUBLE_EQ(got->ModiDate, 46022.5);
    EXPECT_EQ(got->DataTag, 2);

    // The same path in other letters updates the one row.
    auto b = record(QStringLiteral("/DOCS/plan.kwb"), 4, 7);
    b->DataTag = 0;
    db->UpdateFileIndex(b->Path, *b);
    TPeek peek(db->FileName());
    // The key column compares without regard to case, so the second spelling meets the existing
    // row instead of adding one.
    EXPECT_EQ(peek.Value("select count(*) from [FileIndex]"), QStringLiteral("1"));
    got = db->GetFileIndex(a->Path);
    EXPECT_EQ(got->DataVer, 4);
    EXPECT_EQ(got->Size, 7);
    // Nothing has set the metadata yet.
    EXPECT_EQ(peek.Value("select [MetaData] from [FileIndex]"), QStringLiteral("<null>"));

    // The second argument goes to the data version and the third to the state, which reads back as
    // DataTag.
    db->SetFileState(a->Path, 9, 11);
    got = db->GetFileIndex(a->Path);
    EXPECT_EQ(got->DataVer, 9);
    EXPECT_EQ(got->DataTag, 11);
    db->DeleteFileIndex(QStringLiteral("/docs/PLAN.kwb"));
    EXPECT_EQ(db->GetFileIndex(a->Path), nullptr);
}

TEST_F(LocalFileDbTest, MetadataLeavesTheDataVersionAlone)
{
    db->UpdateFileIndex(QStringLiteral("/m.dwg"), *record(QStringLiteral("/m.dwg"), 7));
    db->SetFileMetaData(QStringLiteral("/m.dwg"), QStringLiteral("{\"a\":1}"));
    EXPECT_EQ(db->GetFileIndex(QStringLiteral("/m.dwg"))->DataVer, 7);
    TPeek peek(db->FileName());
    EXPECT_EQ(peek.Value("select [MetaData] from [FileIndex]"), QStringLiteral("{\"a\":1}"));
    // SQLite gives a type to each stored value rather than to the column, so this checks that the
    // version is still a number after the metadata was written.
    EXPECT_EQ(peek.Value("select typeof([DataVer]) from [FileIndex]"), QStringLiteral("integer"));
}

TEST_F(LocalFileDbTest, ListingMatchesAPrefixWithLikeRules)
{
    for (const char* p : {"/a/", "/a/x.txt", "/A/y.txt", "/a/sub/z.txt", "/ab/w.txt", "/b/v.txt", "/a_c/u.txt"})
        db->UpdateFileIndex(QString::fromLatin1(p), *record(QString::fromLatin1(p)));
    TFileIndexList list;
    // A leftover entry, to show that listing empties the list first. Without that the list would
    // hold five entries instead of four.
    list.AddNew();
    // Matches "/a/" itself, both files directly in it whatever their case, and the one in "sub".
    // "/ab/" and "/a_c/" fail at the third character.
    EXPECT_EQ(db->ListFileIndex(QStringLiteral("/a/"), list, false), 4);
    // By path descending, without regard to case like the column.
    EXPECT_EQ(paths(list), (QStringList{QStringLiteral("/A/y.txt"), QStringLiteral("/a/x.txt"),
                                        QStringLiteral("/a/sub/z.txt"), QStringLiteral("/a/")}));
    // "_" stands for any one character.
    EXPECT_EQ(db->ListFileIndex(QStringLiteral("/a_/"), list, false), 1);
    // "/a_c/u.txt" does not match although it holds an underscore: after the one free character
    // the pattern wants a slash and finds "c". "/a/x.txt" fails in the same place, at "x".
    EXPECT_EQ(paths(list), QStringList{QStringLiteral("/ab/w.txt")});
    EXPECT_EQ(db->ListFileIndex(QStringLiteral("/"), list, false), 7);
    EXPECT_EQ(db->ListFileIndex(QStringLiteral("/none/"), list, false), 0);

    // Without metadata: '' or never written (NULL, as a row the first
    // synchronisation found in step holds); "{}" and records are left out.
    db->SetFileMetaData(QStringLiteral("/a/x.txt"), QString());
    db->SetFileMetaData(QStringLiteral("/A/y.txt"), QStringLiteral("{}"));
    db->SetFileMetaData(QStringLiteral("/a/"), QStringLiteral(R"({"1":{"MetaType":"data"}})"));
    EXPECT_EQ(db->ListFileIndex(QStringLiteral("/a/"), list, true), 2);
    EXPECT_EQ(paths(list), (QStringList{QStringLiteral("/a/x.txt"), QStringLiteral("/a/sub/z.txt")}));
    // The first row holds an empty text and the second a NULL; both reach the caller as an empty
    // string.
    EXPECT_EQ(list.Items(0)->Attribs, QString());
    EXPECT_EQ(list.Items(1)->Attribs, QString());
}

// ---- Task

TEST_F(LocalFileDbTest, TasksQueueWithTheirIndexStateAndComeOutByRetryThenOrder)
{
    auto a = record(QStringLiteral("/a.txt"), 1, 10, QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"));
    auto b = record(QStringLiteral("/b.txt"), 2, 20, QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"));
    auto c = record(QStringLiteral("/c.txt"), 3, 30, QStringLiteral("cccccccccccccccccccccccccccccccc"));
    db->AddTask(1, *a, true);
    db->AddTask(2, *b, true);
    db->AddTask(3, *c, false);
    // The root can be queued like any other path, but it gets no index row even when one is asked
    // for.
    db->AddTask(6, *record(QStringLiteral("/")), true);
    EXPECT_EQ(db->TaskCount(), 4);
    EXPECT_EQ(db->GetFileIndex(a->Path)->DataTag, 1);
    EXPECT_EQ(db->GetFileIndex(b->Path)->DataTag, 2);
    EXPECT_EQ(db->GetFileIndex(c->Path), nullptr);
    EXPECT_EQ(db->GetFileIndex(QStringLiteral("/")), nullptr);

    auto first = db->GetNextTask();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Path, a->Path);
    EXPECT_EQ(first->DataTag, 1);
    EXPECT_EQ(first->DataStatus(), 0);
    EXPECT_EQ(first->DataVer, 1);
    EXPECT_EQ(first->Size, 10);
    EXPECT_EQ(first->FileId, a->FileId);
    const int32_t keyA = first->ID();
    // The first task is already taken, so this call hands out the second.
    const int32_t keyB = db->GetNextTask()->ID();
    // The first task failed twice, the second once: those that never failed come first.
    db->FailTask(keyA, 0);
    // Failing a task with state 0 puts it back among the waiting ones and raises its retry count.
    // The counts are now 2 for a, 1 for b and 0 for the other two.
    db->FailTask(keyA, 0);
    db->FailTask(keyB, 0);

    TFileIndexList batch;
    db->FetchTaskBatch(10, batch);
    // Sorted by retry count first and by key within the same count: c and the root have 0 and keep
    // their queue order, then b with 1, then a with 2.
    EXPECT_EQ(paths(batch), (QStringList{c->Path, QStringLiteral("/"), b->Path, a->Path}));
    EXPECT_LT(batch.Items(0)->ID(), batch.Items(1)->ID());
    // Taken tasks still count, are still found, and are not handed out again.
    EXPECT_EQ(db->TaskCount(), 4);
    EXPECT_TRUE(db->FindTask(*c, 3));
    // The action is part of the match: the same file queued for action 3 is not found under action
    // 1.
    EXPECT_FALSE(db->FindTask(*c, 1));
    EXPECT_EQ(db->GetNextTask(), nullptr);
    // The list still holds four entries from the last call, so the count of 0 also shows that an
    // empty fetch clears it.
    db->FetchTaskBatch(10, batch);
    EXPECT_EQ(batch.Count(), 0);

    // A new run hands them out again.
    db->ResetTasks();
    auto again = db->GetNextTask();
    ASSERT_NE(again, nullptr);
    // c comes out ahead of a although a has the lower key, so the failure counts survive
    // ResetTasks.
    EXPECT_EQ(again->Path, c->Path);
    db->DeleteTask(*again);
    EXPECT_EQ(db->TaskCount(), 3);
    EXPECT_FALSE(db->FindTask(*c, 3));
}

TEST_F(LocalFileDbTest, CompletingWritesTheResultAndDeleteTasksRemoveTheRow)
{
    auto a = record(QStringLiteral("/a.txt"), 1);
    auto d = record(QStringLiteral("/d.txt"), 1);
    db->AddTask(1, *a, true);
    db->AddTask(4, *d, true);
    db->SetFileMetaData(a->Path, QStringLiteral("{}"));

    auto up = db->GetNextTask();
    up->FileId = QStringLiteral("ffffffffffffffffffffffffffffffff");
    up->DataVer = 5;
    up->Attribs = QStringLiteral("{\"k\":2}");
    // With the last argument true, the id, version and metadata set on the task object are written
    // to the index row, and the row takes the state given here.
    db->CompleteTask(*up, 0, true);
    EXPECT_EQ(up->DataStatus(), 0);
    auto row = db->GetFileIndex(a->Path);
    EXPECT_EQ(row->DataTag, 0);
    EXPECT_EQ(row->DataVer, 5);
    EXPECT_EQ(row->FileId, up->FileId);
    TPeek peek(db->FileName());
    EXPECT_EQ(peek.Value("select [MetaData] from [FileIndex] where [Path] = '/a.txt'"), QStringLiteral("{\"k\":2}"));

    // A finished server delete takes the row away even without UpdateIndex.
    auto del = db->GetNextTask();
    ASSERT_EQ(del->DataTag, 4);
    // Action 4 is the case in which the row is removed on completion, whatever the last argument
    // says.
    db->CompleteTask(*del, 0, false);
    EXPECT_EQ(db->GetFileIndex(d->Path), nullptr);
    EXPECT_EQ(db->TaskCount(), 0);

    // Without UpdateIndex the row keeps what it had.
    db->AddTask(2, *a, true);
    auto down = db->GetNextTask();
    down->DataVer = 99;
    // Neither version 99 nor state 12 reaches the row. It keeps version 1 and state 2, which
    // AddTask wrote a moment ago over the earlier version 5.
    db->CompleteTask(*down, 12, false);
    EXPECT_EQ(db->GetFileIndex(a->Path)->DataVer, 1);
    EXPECT_EQ(db->GetFileIndex(a->Path)->DataTag, 2);
}

TEST_F(LocalFileDbTest, BatchTakesOneTaskPerPathAndLeavesTheRestWaiting)
{
    // Both metadata tasks have an empty path, so to the batch they are two tasks for the same
    // path.
    auto meta1 = record(QString(), 0, 0, QStringLiteral("meta/1"));
    auto meta2 = record(QString(), 0, 0, QStringLiteral("meta/2"));
    db->AddTask(8, *meta1, false);
    db->AddTask(8, *meta2, false);
    db->AddTask(1, *record(QStringLiteral("/x.txt")), false);
    TFileIndexList batch;
    db->FetchTaskBatch(3, batch);
    // The batch ends at the first path it already holds instead of skipping over it: meta/2 stops
    // it, and "/x.txt" behind that has to wait as well although there was room for it.
    ASSERT_EQ(batch.Count(), 1);
    EXPECT_EQ(batch.Items(0)->FileId, QStringLiteral("meta/1"));
    EXPECT_EQ(db->TaskCount(), 3);
    db->FetchTaskBatch(3, batch);
    // The first metadata task is taken but not completed, and the second is handed out all the
    // same. One task per path is a rule within a batch, not between batches.
    ASSERT_EQ(batch.Count(), 2);
    EXPECT_EQ(batch.Items(0)->FileId, QStringLiteral("meta/2"));
    EXPECT_EQ(batch.Items(1)->Path, QStringLiteral("/x.txt"));
    db->FetchTaskBatch(3, batch);
    EXPECT_EQ(batch.Count(), 0);
}

TEST_F(LocalFileDbTest, ClearAllEmptiesQueueAndIndexButKeepsTheFolders)
{
    db->SetUserEnv(QStringLiteral("Rootdir"), QStringLiteral("/r"));
    db->AddTask(1, *record(QStringLiteral("/a.txt")), true);
    db->AddTask(2, *record(QStringLiteral("/b.txt")), true);
    db->ClearAll();
    EXPECT_EQ(db->TaskCount(), 0);
    TFileIndexList list;
    EXPECT_EQ(db->ListFileIndex(QStringLiteral("/"), list, false), 0);
    EXPECT_EQ(db->GetUserEnv(QStringLiteral("Rootdir")), QStringLiteral("/r"));
}

// What the client wrote or sent is kept beside the index, goes with its row,
// and ClearAll forgets it together with the listed tree version.
TEST_F(LocalFileDbTest, InStepCopyGoesWithItsRow)
{
    auto a = record(QStringLiteral("/a.txt"), 4, 10);
    db->AddTask(2, *a, true);
    auto task = db->GetNextTask();
    ASSERT_TRUE(task);
    task->FileId = QStringLiteral("0123456789abcdef0123456789abcdef");
    task->DataVer = 9;
    // The copy differs from the task in size and date, so the checks below can tell which of the
    // two a value in the index row came from.
    auto copy = record(QStringLiteral("/a.txt"), 9, 77);
    copy->FileId = task->FileId;
    copy->ModiDate = 46000.25;
    db->CompleteTaskInStep(*task, 0, *copy);
    auto row = db->GetFileIndex(QStringLiteral("/A.TXT"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->DataTag, 0);
    EXPECT_EQ(row->DataVer, 9);
    EXPECT_EQ(row->Size, 77);
    EXPECT_EQ(row->ModiDate, 46000.25);
    // This record is kept apart from the index row and is found by path; completing the task in
    // step wrote both.
    auto kept = db->GetSyncedCopy(QStringLiteral("/a.txt"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->FileId, copy->FileId);
    EXPECT_EQ(kept->Size, 77);
    EXPECT_EQ(kept->DataVer, 9);
    // Keeping a row's record leaves an existing one alone; a missing one is taken.
    db->KeepSyncedCopy(*record(QStringLiteral("/a.txt"), 1, 1));
    EXPECT_EQ(db->GetSyncedCopy(QStringLiteral("/a.txt"))->Size, 77);
    // This path has no index row, so keeping a copy does not depend on one.
    db->KeepSyncedCopy(*record(QStringLiteral("/b.txt"), 1, 5));
    EXPECT_EQ(db->GetSyncedCopy(QStringLiteral("/b.txt"))->Size, 5);
    db->DeleteFileIndex(QStringLiteral("/a.txt"));
    EXPECT_FALSE(db->GetSyncedCopy(QStringLiteral("/a.txt")));
    db->SetUserEnv(UserEnvListedVer, QStringLiteral("12"));
    db->SetUserEnv(QStringLiteral("Rootdir"), QStringLiteral("/r"));
    db->ClearAll();
    EXPECT_FALSE(db->GetSyncedCopy(QStringLiteral("/b.txt")));
    EXPECT_EQ(db->GetUserEnv(UserEnvListedVer), QString());
    EXPECT_EQ(db->GetUserEnv(QStringLiteral("Rootdir")), QStringLiteral("/r"));
}

// The file that holds an in-step copy is noted by device and inode, also in
// a database made before the note had columns; the note goes with its row's
// moves and goes when the copy is replaced, is of another size or content,
// or its row goes.
TEST_F(LocalFileDbTest, TheFileHoldingAnInStepCopyIsNotedUntilTheCopyChanges)
{
    const QString file = db->FileName();
    // Closes the database so that the table can be replaced by its older form and then be met by a
    // fresh open.
    db.reset();
    {
        TPeek old(file);
        ASSERT_TRUE(old.Exec("DROP TABLE [SyncedCopy]"));
        ASSERT_TRUE(old.Exec("CREATE TABLE [SyncedCopy] ([Path] [varchar] (1000) PRIMARY KEY COLLATE NOCASE, [DataVer] "
                             "[int], [ModiDate] [DateTime], [FileId] [varchar] (50), [Size] [int])"));
        ASSERT_TRUE(old.Exec("INSERT INTO [SyncedCopy] VALUES ('/old.txt', 3, 46000.5, "
                             "'0123456789abcdef0123456789abcdef', 10)"));
    }
    db = std::make_unique<TLocalFileDb>(QStringLiteral("1001"));
    ASSERT_TRUE(db->GetSyncedCopy(QStringLiteral("/old.txt")));
    // The row from the old table has no device or inode noted. It must not turn up as the file
    // with device 0 and inode 0, as it would if the new columns were filled with zeros.
    EXPECT_TRUE(db->SyncedFilesOf(0, 0).isEmpty());
    const QString id = QStringLiteral("0123456789abcdef0123456789abcdef");
    // The inode number needs more than 32 bits, so a narrower column or conversion would lose it.
    const uint64_t dev = 0xfd01, ino = uint64_t(1) << 40;
    ILocalFileDb::TSyncedFile held{QStringLiteral("/old.txt"), id, 10, 0, dev, ino, 1700000000123456789, 1700000000223456789,
                                   1600000000000000001};
    // Not the copy recorded: nothing noted.
    for (const auto& [size, fileId] : {std::pair<int64_t, QString>{11, id}, {10, QStringLiteral("ffffffffffffffffffffffffffffffff")}}) {
        ILocalFileDb::TSyncedFile other = held;
        other.Size = size;
        other.FileId = fileId;
        // Tried with the right id and size 11, then with size 10 and another id. The note is taken
        // when both agree with the recorded copy, so neither call may leave one.
        db->SetSyncedFile(other);
        EXPECT_TRUE(db->SyncedFilesOf(dev, ino).isEmpty()) << size;
    }
    db->SetSyncedFile(held);
    auto found = db->SyncedFilesOf(dev, ino);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].Path, QStringLiteral("/old.txt"));
    EXPECT_EQ(found[0].FileId, id);
    EXPECT_EQ(found[0].Size, 10);
    // The version comes from the stored copy, which was inserted with 3, and not from the note
    // that was passed in.
    EXPECT_EQ(found[0].DataVer, 3);
    // Times of this size in nanoseconds are beyond the 53 bits a double holds exactly, so equality
    // shows they are stored as whole numbers.
    EXPECT_EQ(found[0].ModifiedNs, held.ModifiedNs);
    EXPECT_EQ(found[0].ChangedNs, held.ChangedNs);
    EXPECT_EQ(found[0].BornNs, held.BornNs);
    EXPECT_TRUE(db->SyncedFilesOf(dev, ino + 1).isEmpty());
    EXPECT_TRUE(db->SyncedFilesOf(dev + 1, ino).isEmpty());

    // The path had a synced copy but no index row so far; the move below works on index rows and
    // takes the copy and its note along.
    db->UpdateFileIndex(QStringLiteral("/old.txt"), *record(QStringLiteral("/old.txt"), 3, 10));
    db->MoveFileIndexRows({{QStringLiteral("/old.txt"), QStringLiteral("/new.txt"), 4}});
    found = db->SyncedFilesOf(dev, ino);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].Path, QStringLiteral("/new.txt"));
    // Kept where one is kept already; forgotten by a copy in step anew.
    db->KeepSyncedCopy(*record(QStringLiteral("/new.txt"), 4, 10));
    EXPECT_EQ(db->SyncedFilesOf(dev, ino).size(), 1);
    db->AddTask(1, *record(QStringLiteral("/new.txt"), 4, 10), true);
    auto task = db->GetNextTask();
    ASSERT_TRUE(task);
    // Size and content id are the same as before, yet the note goes: completing in step replaces
    // the copy. A caller that wants the file noted has to call SetSyncedFile after the completion,
    // as is done next.
    db->CompleteTaskInStep(*task, 0, *record(QStringLiteral("/new.txt"), 5, 10));
    EXPECT_TRUE(db->SyncedFilesOf(dev, ino).isEmpty());
    held.Path = QStringLiteral("/new.txt");
    db->SetSyncedFile(held);
    EXPECT_EQ(db->SyncedFilesOf(dev, ino).size(), 1);
    db->DeleteFileIndex(QStringLiteral("/new.txt"));
    EXPECT_TRUE(db->SyncedFilesOf(dev, ino).isEmpty());
}

// No task is given up: a new run takes every one again; those failing again
// and again are counted, and a changed file starts its count afresh.
TEST_F(LocalFileDbTest, EveryTaskRunsAgainAndFailuresAreCounted)
{
    db->AddTask(1, *record(QStringLiteral("/a.txt")), true);
    db->AddTask(1, *record(QStringLiteral("/b.txt")), true);
    auto a = db->GetNextTask();
    // FailTask finds the task by its key and counts every call, so one take followed by three
    // failures gives a count of 3.
    for (int i = 0; i < 3; ++i)
        db->FailTask(a->ID(), 2);
    // The limit is inclusive: three failures are reported for 3 and no longer for 4.
    EXPECT_EQ(db->FailingTaskCount(3), 1);
    EXPECT_EQ(db->FailingTaskCount(4), 0);
    EXPECT_TRUE(db->PathHasTask(QStringLiteral("/a.txt")));
    EXPECT_FALSE(db->PathHasTask(QStringLiteral("/c.txt")));
    db->ResetTasks();
    // One task was left in state 2 by its failures and the other was never taken; after the reset
    // both are waiting.
    EXPECT_EQ(db->TaskCountInState(TaskStateWaiting), 2);
    db->ResetTaskRetry(QStringLiteral("/a.txt"));
    EXPECT_EQ(db->TaskRetryCount(a->ID()), 0);
}

TEST_F(LocalFileDbTest, FailureInsideATransactionRollsItBackAndRaises)
{
    {
        TPeek peek(db->FileName());
        // Refuses the index row for one path, so that AddTask fails in its second table and the
        // task row has to be undone with it.
        ASSERT_TRUE(peek.Exec("create trigger no_b before insert on [FileIndex] when new.[Path] = '/b.txt' "
                              "begin select raise(abort, 'refused'); end;"));
        // Refuses to let one task be marked as taken, which makes a batch fail after an earlier
        // task in it was already marked.
        ASSERT_TRUE(peek.Exec("create trigger no_take before update of [State] on [Task] when new.[Path] = '/t.txt' "
                              "begin select raise(abort, 'refused'); end;"));
    }
    try {
        db->AddTask(1, *record(QStringLiteral("/b.txt")), true);
        FAIL() << "no exception";
    } catch (const ELocalFileDbError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("refused")));
    }
    // The task row went with the failed index row; the connection works on.
    EXPECT_EQ(db->TaskCount(), 0);
    // A transaction left open by the failure would get in the way of this one, so its success
    // shows the rollback was complete.
    db->AddTask(1, *record(QStringLiteral("/a.txt")), true);
    EXPECT_EQ(db->TaskCount(), 1);

    db->AddTask(1, *record(QStringLiteral("/t.txt")), false);
    TFileIndexList batch;
    EXPECT_THROW(db->FetchTaskBatch(5, batch), ELocalFileDbError);
    // The task for "/a.txt" was marked before the failure, but the caller must not receive it,
    // since its mark was rolled back and it will be handed out again.
    EXPECT_EQ(batch.Count(), 0);
    TPeek peek(db->FileName());
    EXPECT_EQ(peek.Value("select count(*) from [Task] where [State] = 0"), QStringLiteral("2"));
}

// ---- a reader in another process

TEST_F(LocalFileDbTest, ReaderInAnotherProcessSeesOnlyWholeTransactionsWhileTenThousandRowsAreWritten)
{
    const QString stop = TestEnv::Root() + QStringLiteral("/reader.stop");
    QProcess reader;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVANE_TEST_DB_READER"), db->FileName());
    env.insert(QStringLiteral("KORVANE_TEST_DB_STOP"), stop);
    reader.setProcessEnvironment(env);
    // Lets the child's error output through to the console and keeps its standard output apart, as
    // that is parsed below.
    reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reader.start(QCoreApplication::applicationFilePath(), {});
    // Writing starts once the child has finished a first read; otherwise it might come up after
    // most rows were already in.
    ASSERT_TRUE(reader.waitForReadyRead(10000)) << "the reader did not start";
    ASSERT_EQ(reader.readLine().trimmed(), QByteArray("ready"));

    // Each task is queued together with its index row, in one transaction.
    for (int i = 0; i < 10000; ++i)
        db->AddTask(1, *record(QStringLiteral("/bulk/f%1.txt").arg(i)), true);
    // The file is created empty and closed again at the end of the statement. The reader looks at
    // its existence and not at its content.
    QFile(stop).open(QIODevice::WriteOnly);
    ASSERT_TRUE(reader.waitForFinished(60000));
    const QByteArray out = reader.readAll();
    std::printf("reader: %s", out.constData());
    EXPECT_EQ(reader.exitCode(), 0) << out.toStdString();
    // Holds because the reader makes one more pass after it has seen the stop file, and that file
    // was created after the last commit.
    EXPECT_TRUE(out.contains("last=10000")) << out.toStdString();
    // It read while the rows were going in, not only before and after.
    const qsizetype at = out.indexOf("distinct=");
    ASSERT_GE(at, 0);
    // Skips the nine characters of "distinct=" and reads up to the next space, so "distinct=37
    // last=10000" gives 37. Reads before and after the writing could give two counts, 0 and 10000;
    // a third must come from in between.
    EXPECT_GT(out.mid(at + 9).split(' ').value(0).toInt(), 2) << out.toStdString();
}

} // namespace
