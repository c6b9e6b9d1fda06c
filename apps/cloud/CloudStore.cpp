#include "CloudStore.h"

#include "CloudUtil.h"
#include "Threads.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace cloud {

namespace {

// The file whose sync failed last on this thread, for the error that follows.
thread_local std::string tFailedSync;
// Its error when the sync was refused before the system was asked; 0: the system's.
thread_local int tFailedErrno = 0;

// The database's error; a failed sync names its file (SQLite's own text
// does not), a full disk the data folder it holds.
DbError sqlError(sqlite3* db, const char* what = nullptr)
{
    const int code = sqlite3_extended_errcode(db);
    if ((code & 0xff) == SQLITE_FULL) {
        const char* file = sqlite3_db_filename(db, "main");
        tFailedSync.clear();
        return DbError(DiskFullWords(file && *file ? fs::path(file).parent_path().string() : std::string("?")),
                       ENOSPC);
    }
    std::string msg = std::string("SQL: ") + (what ? what : sqlite3_errmsg(db));
    if ((code == SQLITE_IOERR_FSYNC || code == SQLITE_IOERR_DIR_FSYNC) && !tFailedSync.empty()) {
        const int err = tFailedErrno ? tFailedErrno : sqlite3_system_errno(db);
        msg += " (cannot sync " + tFailedSync + ": " + std::strerror(err ? err : EIO) + ")";
    }
    tFailedSync.clear();
    return DbError(msg);
}

} // namespace

std::string DiskFullWords(const std::string& dataDir)
{
    return "the disk holding the data folder " + dataDir + " is full";
}

bool IsDiskFull(const std::exception& e)
{
    if (const auto* db = dynamic_cast<const DbError*>(&e); db && (db->Errno == ENOSPC || db->Errno == EDQUOT))
        return true;
    const std::string_view what = e.what();
    return what.find("disk is full") != std::string_view::npos ||
           what.find(std::strerror(ENOSPC)) != std::string_view::npos;
}

Stmt::Stmt(sqlite3* db, const char* sql) : FDb(db), FStmt(nullptr)
{
    if (sqlite3_prepare_v2(db, sql, -1, &FStmt, nullptr) != SQLITE_OK)
        throw sqlError(db);
}

Stmt::~Stmt()
{
    if (!FStmt)
        return;
    if (!FInUse) {
        sqlite3_finalize(FStmt);
        return;
    }
    // Reset at once: a kept statement must not hold its read open.
    sqlite3_reset(FStmt);
    sqlite3_clear_bindings(FStmt);
    *FInUse = false;
}

Stmt& Stmt::Bind(int i, int64_t v)
{
    sqlite3_bind_int64(FStmt, i, v);
    return *this;
}

Stmt& Stmt::Bind(int i, const std::string& v)
{
    sqlite3_bind_text(FStmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
}

Stmt& Stmt::BindBlob(int i, const std::string& v, bool copy)
{
    sqlite3_bind_blob(FStmt, i, v.data(), static_cast<int>(v.size()), copy ? SQLITE_TRANSIENT : SQLITE_STATIC);
    return *this;
}

bool Stmt::Step()
{
    int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw sqlError(FDb);
}

void Stmt::Run()
{
    while (Step()) {
    }
}

Stmt& Stmt::Reset()
{
    sqlite3_reset(FStmt);
    return *this;
}

int64_t Stmt::Int(int col) const { return sqlite3_column_int64(FStmt, col); }

std::string Stmt::Text(int col) const
{
    const void* p = sqlite3_column_blob(FStmt, col);
    int n = sqlite3_column_bytes(FStmt, col);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

bool Stmt::IsNull(int col) const { return sqlite3_column_type(FStmt, col) == SQLITE_NULL; }

namespace {

const char* const Schema = R"sql(
CREATE TABLE IF NOT EXISTS Counter(Name TEXT PRIMARY KEY, Value INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS User(Id INTEGER PRIMARY KEY, Name TEXT NOT NULL UNIQUE, PwHash TEXT NOT NULL DEFAULT '',
  TreeVer INTEGER NOT NULL DEFAULT 0, Created INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS Token(Hash TEXT PRIMARY KEY, UserId INTEGER NOT NULL, Created INTEGER NOT NULL,
  Expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS Content(FileId TEXT PRIMARY KEY, ObjKey TEXT NOT NULL UNIQUE, Size INTEGER NOT NULL,
  Md5B64 TEXT NOT NULL, Crc64 TEXT NOT NULL, FileType TEXT NOT NULL DEFAULT '', State INTEGER NOT NULL DEFAULT 1,
  Related TEXT NOT NULL DEFAULT '', Attribs TEXT NOT NULL DEFAULT '', Created INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS Node(UserId INTEGER NOT NULL, Path TEXT NOT NULL, FileId TEXT NOT NULL DEFAULT '',
  Size INTEGER NOT NULL DEFAULT 0, DataVer INTEGER NOT NULL, ModiTime INTEGER NOT NULL,
  LastModi TEXT NOT NULL DEFAULT '', LastLock TEXT NOT NULL DEFAULT '', RightMask INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(UserId, Path));
CREATE TABLE IF NOT EXISTS Meta(UserId INTEGER NOT NULL, Path TEXT NOT NULL, Key TEXT NOT NULL, Meta TEXT NOT NULL,
  PRIMARY KEY(UserId, Path, Key));
CREATE TABLE IF NOT EXISTS Upload(ReqId TEXT PRIMARY KEY, UserId INTEGER NOT NULL, Path TEXT NOT NULL,
  Hash TEXT NOT NULL, Size INTEGER NOT NULL, Ver INTEGER NOT NULL, Created INTEGER NOT NULL,
  ObjSize INTEGER NOT NULL DEFAULT -1, ObjMd5 TEXT NOT NULL DEFAULT '', ObjMd5B64 TEXT NOT NULL DEFAULT '',
  ObjCrc TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS FileInfo(UserId INTEGER NOT NULL, FileId TEXT NOT NULL, Related TEXT NOT NULL DEFAULT '',
  Attribs TEXT NOT NULL DEFAULT '', PRIMARY KEY(UserId, FileId));
CREATE TABLE IF NOT EXISTS MetaObject(Key TEXT PRIMARY KEY, FileId TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS Fault(Method TEXT PRIMARY KEY, Kind TEXT NOT NULL, Arg TEXT NOT NULL DEFAULT '',
  Remaining INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS Request(Seq INTEGER PRIMARY KEY AUTOINCREMENT, Time INTEGER NOT NULL, Method TEXT NOT NULL,
  Target TEXT NOT NULL, Headers TEXT NOT NULL, Body BLOB NOT NULL);
)sql";

// Only the most recent requests are kept for inspection.
constexpr int RequestsKept = 2000;

// What calls look up, so that their cost does not grow with an account's files.
const char* const Indexes = R"sql(
CREATE INDEX IF NOT EXISTS NodeByContent ON Node(UserId, FileId);
CREATE INDEX IF NOT EXISTS UploadByAge ON Upload(Created);
CREATE INDEX IF NOT EXISTS UploadByPath ON Upload(UserId, Path);
CREATE INDEX IF NOT EXISTS FinishedUploadByAge ON FinishedUpload(Created);
CREATE INDEX IF NOT EXISTS TokenByUser ON Token(UserId);
)sql";

// Each account's sums move with its rows, in the same transaction as the change.
const char* const UsageTriggers = R"sql(
CREATE TRIGGER IF NOT EXISTS NodeAdded AFTER INSERT ON Node BEGIN
  UPDATE User SET FileBytes = FileBytes + NEW.Size, Entries = Entries + 1 WHERE Id = NEW.UserId; END;
CREATE TRIGGER IF NOT EXISTS NodeRemoved AFTER DELETE ON Node BEGIN
  UPDATE User SET FileBytes = FileBytes - OLD.Size, Entries = Entries - 1 WHERE Id = OLD.UserId; END;
CREATE TRIGGER IF NOT EXISTS NodeChanged AFTER UPDATE OF UserId, Size ON Node BEGIN
  UPDATE User SET FileBytes = FileBytes - OLD.Size, Entries = Entries - 1 WHERE Id = OLD.UserId;
  UPDATE User SET FileBytes = FileBytes + NEW.Size, Entries = Entries + 1 WHERE Id = NEW.UserId; END;
CREATE TRIGGER IF NOT EXISTS UploadAdded AFTER INSERT ON Upload BEGIN
  UPDATE User SET UploadBytes = UploadBytes + NEW.Size WHERE Id = NEW.UserId; END;
CREATE TRIGGER IF NOT EXISTS UploadRemoved AFTER DELETE ON Upload BEGIN
  UPDATE User SET UploadBytes = UploadBytes - OLD.Size WHERE Id = OLD.UserId; END;
CREATE TRIGGER IF NOT EXISTS UploadChanged AFTER UPDATE OF UserId, Size ON Upload BEGIN
  UPDATE User SET UploadBytes = UploadBytes - OLD.Size WHERE Id = OLD.UserId;
  UPDATE User SET UploadBytes = UploadBytes + NEW.Size WHERE Id = NEW.UserId; END;
)sql";

// The read session of this thread, if any.
thread_local CloudStore* tReadStore = nullptr;
thread_local sqlite3* tReadDb = nullptr;


// Past this size the log is started again from its beginning, and the file
// is cut back to it.
constexpr int64_t LogBound = 8 << 20;
// How long a restart of the log waits for the long read sessions open to
// end (new long ones wait for the restart meanwhile), and how long the
// restart itself may wait for the snapshots taken before it (writes wait
// that long).
constexpr int RestartWaitMs = 2000;
constexpr int RestartBusyMs = 10;
// Past this size of the log in use, a thread about to take the store's lock
// waits for the log's restart rather than grow it further, for this long at
// most (then it goes on: a disk that slow holds every write either way).
constexpr int64_t HardLogBound = 48 << 20;
constexpr int LogRoomWaitMs = 5000;
// Frames of the log committed before they are handed to the disk (about
// 256 KiB).
constexpr int64_t WriteOutFrames = 64;

std::mutex gSyncCallLock;
std::function<bool(const std::string&)> gSyncCall;

// Asks the test's call first, if one is set: nonzero fails the sync.
bool syncRefused(const std::string& path)
{
    std::function<bool(const std::string&)> call;
    {
        std::lock_guard<std::mutex> g(gSyncCallLock);
        call = gSyncCall;
    }
    return call && !call(path);
}

// The database's own files are synced through the same call: a VFS that is
// the system's one but for its sync.
struct SyncedFile {
    sqlite3_file Base;
    std::string* Path;
    sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

SyncedFile* syncedOf(sqlite3_file* f) { return reinterpret_cast<SyncedFile*>(f); }

sqlite3_vfs* gRealVfs = nullptr;
sqlite3_io_methods gSyncedMethods;

int syncedSync(sqlite3_file* f, int flags)
{
    SyncedFile* s = syncedOf(f);
    const bool refused = syncRefused(*s->Path);
    const int rc = refused ? SQLITE_IOERR_FSYNC : s->Real()->pMethods->xSync(s->Real(), flags);
    if (rc != SQLITE_OK) {
        tFailedSync = *s->Path;
        tFailedErrno = refused ? EIO : 0;
    }
    return rc;
}

int syncedClose(sqlite3_file* f)
{
    SyncedFile* s = syncedOf(f);
    const int rc = s->Real()->pMethods ? s->Real()->pMethods->xClose(s->Real()) : SQLITE_OK;
    delete s->Path;
    s->Path = nullptr;
    return rc;
}

#define KC_FORWARD(name, ret, params, args)                                                                            \
    ret synced_##name params { return syncedOf(f)->Real()->pMethods->name args; }
KC_FORWARD(xRead, int, (sqlite3_file * f, void* p, int n, sqlite3_int64 o), (syncedOf(f)->Real(), p, n, o))
KC_FORWARD(xWrite, int, (sqlite3_file * f, const void* p, int n, sqlite3_int64 o), (syncedOf(f)->Real(), p, n, o))
KC_FORWARD(xTruncate, int, (sqlite3_file * f, sqlite3_int64 n), (syncedOf(f)->Real(), n))
KC_FORWARD(xFileSize, int, (sqlite3_file * f, sqlite3_int64* n), (syncedOf(f)->Real(), n))
KC_FORWARD(xLock, int, (sqlite3_file * f, int l), (syncedOf(f)->Real(), l))
KC_FORWARD(xUnlock, int, (sqlite3_file * f, int l), (syncedOf(f)->Real(), l))
KC_FORWARD(xCheckReservedLock, int, (sqlite3_file * f, int* r), (syncedOf(f)->Real(), r))
KC_FORWARD(xFileControl, int, (sqlite3_file * f, int op, void* a), (syncedOf(f)->Real(), op, a))
KC_FORWARD(xSectorSize, int, (sqlite3_file * f), (syncedOf(f)->Real()))
KC_FORWARD(xDeviceCharacteristics, int, (sqlite3_file * f), (syncedOf(f)->Real()))
KC_FORWARD(xShmMap, int, (sqlite3_file * f, int i, int n, int e, void volatile** p), (syncedOf(f)->Real(), i, n, e, p))
KC_FORWARD(xShmLock, int, (sqlite3_file * f, int o, int n, int fl), (syncedOf(f)->Real(), o, n, fl))
KC_FORWARD(xShmUnmap, int, (sqlite3_file * f, int d), (syncedOf(f)->Real(), d))
KC_FORWARD(xFetch, int, (sqlite3_file * f, sqlite3_int64 o, int n, void** p), (syncedOf(f)->Real(), o, n, p))
KC_FORWARD(xUnfetch, int, (sqlite3_file * f, sqlite3_int64 o, void* p), (syncedOf(f)->Real(), o, p))
#undef KC_FORWARD
void synced_xShmBarrier(sqlite3_file* f) { syncedOf(f)->Real()->pMethods->xShmBarrier(syncedOf(f)->Real()); }

int syncedOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags)
{
    SyncedFile* s = syncedOf(f);
    s->Base.pMethods = nullptr;
    s->Path = nullptr;
    const int rc = gRealVfs->xOpen(gRealVfs, name, s->Real(), flags, outFlags);
    if (rc != SQLITE_OK)
        return rc;
    s->Path = new std::string(name ? name : "");
    s->Base.pMethods = &gSyncedMethods;
    return SQLITE_OK;
}

// The name of the store's VFS, registered once.
const char* syncedVfs()
{
    static sqlite3_vfs vfs;
    static const char* const name = [] {
        gRealVfs = sqlite3_vfs_find(nullptr);
        vfs = *gRealVfs;
        vfs.zName = "korvane-synced";
        vfs.szOsFile = static_cast<int>(sizeof(SyncedFile)) + gRealVfs->szOsFile;
        vfs.xOpen = syncedOpen;
        vfs.pAppData = nullptr;
        gSyncedMethods = sqlite3_io_methods{};
        gSyncedMethods.iVersion = 3;
        gSyncedMethods.xClose = syncedClose;
        gSyncedMethods.xRead = synced_xRead;
        gSyncedMethods.xWrite = synced_xWrite;
        gSyncedMethods.xTruncate = synced_xTruncate;
        gSyncedMethods.xSync = syncedSync;
        gSyncedMethods.xFileSize = synced_xFileSize;
        gSyncedMethods.xLock = synced_xLock;
        gSyncedMethods.xUnlock = synced_xUnlock;
        gSyncedMethods.xCheckReservedLock = synced_xCheckReservedLock;
        gSyncedMethods.xFileControl = synced_xFileControl;
        gSyncedMethods.xSectorSize = synced_xSectorSize;
        gSyncedMethods.xDeviceCharacteristics = synced_xDeviceCharacteristics;
        gSyncedMethods.xShmMap = synced_xShmMap;
        gSyncedMethods.xShmLock = synced_xShmLock;
        gSyncedMethods.xShmBarrier = synced_xShmBarrier;
        gSyncedMethods.xShmUnmap = synced_xShmUnmap;
        gSyncedMethods.xFetch = synced_xFetch;
        gSyncedMethods.xUnfetch = synced_xUnfetch;
        sqlite3_vfs_register(&vfs, 0);
        return vfs.zName;
    }();
    return name;
}

sqlite3* openDb(const std::string& file, int flags)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, flags, syncedVfs()) != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw DbError("cannot open " + file + ": " + msg);
    }
    return db;
}

std::mutex gCheckCallLock;
std::function<void(const ContentRow&)> gCheckCall;

} // namespace

void SetCheckCall(std::function<void(const ContentRow& content)> call)
{
    std::lock_guard<std::mutex> g(gCheckCallLock);
    gCheckCall = std::move(call);
}

void SetSyncCall(std::function<bool(const std::string& path)> call)
{
    std::lock_guard<std::mutex> g(gSyncCallLock);
    gSyncCall = std::move(call);
}

void SyncFd(int fd, const std::string& what)
{
    if (syncRefused(what))
        throw DbError("cannot sync " + what + ": " + std::strerror(EIO), EIO);
    if (::fsync(fd) != 0) {
        const int err = errno;
        throw DbError("cannot sync " + what + ": " + std::strerror(err), err);
    }
}

namespace {

void syncOpened(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        throw DbError("cannot open " + path + ": " + std::strerror(err), err);
    }
    try {
        SyncFd(fd, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

} // namespace

void SyncFile(const std::string& file) { syncOpened(file, O_RDONLY); }

void SyncFolder(const std::string& dir) { syncOpened(dir, O_RDONLY | O_DIRECTORY); }

CloudStore::CloudStore(const std::string& dataDir) : FDir(dataDir)
{
    fs::create_directories(fs::path(FDir) / "objects");
    fs::create_directories(fs::path(FDir) / "uploads");
    fs::permissions(FDir, fs::perms::owner_all, fs::perm_options::replace);
    const std::string file = (fs::path(FDir) / "cloud.db").string();
    FDb = openDb(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX);
    sqlite3_busy_timeout(FDb, 10000);
    // Rows a REPLACE removes count as removed for the running sums. Commits
    // keep their order and reach the disk with the next checkpoint; those
    // that acknowledge stored content are synced at once (SyncedCommits).
    // The log file keeps no more than four times its bound once restarted.
    ExecScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA recursive_triggers=ON;");
    Exec(("PRAGMA journal_size_limit=" + std::to_string(4 * LogBound)).c_str());
    Migrate();
}

CloudStore::~CloudStore()
{
    {
        std::lock_guard<std::mutex> g(FDigestLock);
        FDigestStop = true;
    }
    FDigestWake.notify_all();
    if (FDigestThread.joinable())
        FDigestThread.join();
    {
        std::lock_guard<std::mutex> g(FCheckLock);
        FCheckStop = true;
    }
    FCheckWake.notify_all();
    for (auto& t : FCheckThreads)
        t.join();
    {
        std::lock_guard<std::mutex> g(FWriteOutLock);
        FWriteOutStop = true;
    }
    FWriteOutWake.notify_all();
    FCheckpointWake.notify_all();
    FLogRoom.notify_all();
    if (FWriteOut.joinable())
        FWriteOut.join();
    if (FCheckpointThread.joinable())
        FCheckpointThread.join();
    for (auto& [db, kept] : FKept)
        for (auto& [sql, stmt] : kept)
            sqlite3_finalize(stmt.Stmt);
    for (sqlite3* r : FReaders)
        sqlite3_close(r);
    if (FCheckpointer)
        sqlite3_close(FCheckpointer);
    if (FDb)
        sqlite3_close(FDb);
}

void CloudStore::StopWriterCheckpoints()
{
    std::lock_guard<StoreLock> g(FLock);
    sqlite3_wal_autocheckpoint(FDb, 0);
}

SyncedCommits::SyncedCommits(CloudStore& store) : FStore(store)
{
    FStore.ExecScript("PRAGMA synchronous=FULL");
}

SyncedCommits::~SyncedCommits()
{
    try {
        FStore.ExecScript("PRAGMA synchronous=NORMAL");
    } catch (const DbError&) {
        // The next synced commit sets it again; an unsynced one is only slower.
    }
}

void CloudStore::WriteOutLogAsCommitted()
{
    std::lock_guard<StoreLock> g(FLock);
    // The hook takes the place of the writer's own checkpoints.
    sqlite3_wal_hook(FDb, &CloudStore::LogGrew, this);
    if (!FWriteOut.joinable())
        FWriteOut = std::thread([this] { WriteOutLoop(); });
}

int CloudStore::LogGrew(void* store, sqlite3*, const char*, int frames)
{
    auto* self = static_cast<CloudStore*>(store);
    bool wake = false, due = false;
    {
        std::lock_guard<std::mutex> g(self->FWriteOutLock);
        // Fewer than before: the log was started again from its beginning.
        self->FLogUnwritten += frames >= self->FLogFramesSeen ? frames - self->FLogFramesSeen : frames;
        self->FLogFramesSeen = frames;
        wake = self->FLogUnwritten >= WriteOutFrames;
        // The log's size starts the checkpointer, not its next look.
        if (self->FFrameBytes > 0 && !self->FCheckpointDue && frames * self->FFrameBytes > LogBound)
            due = self->FCheckpointDue = true;
    }
    if (wake)
        self->FWriteOutWake.notify_one();
    if (due)
        self->FCheckpointWake.notify_one();
    return SQLITE_OK;
}

void CloudStore::KeepLogBounded()
{
    WriteOutLogAsCommitted();
    {
        std::lock_guard<StoreLock> g(FLock);
        Stmt s(FDb, "PRAGMA page_size");
        const int64_t page = s.Step() ? s.Int(0) : 4096;
        std::lock_guard<std::mutex> w(FWriteOutLock);
        FFrameBytes = page + 24;
    }
    FLock.SetGate([this] { WaitForLogRoom(); });
    if (!FCheckpointThread.joinable())
        FCheckpointThread = std::thread([this] { CheckpointLoop(); });
}

void CloudStore::WaitForLogRoom()
{
    std::unique_lock<std::mutex> g(FWriteOutLock);
    const auto full = [&] { return !FWriteOutStop && FLogFramesSeen * FFrameBytes > HardLogBound; };
    if (FLogStuck || !full())
        return;
    FCheckpointDue = true;
    FCheckpointWake.notify_one();
    if (FLogRoom.wait_for(g, std::chrono::milliseconds(LogRoomWaitMs), [&] { return FLogStuck || !full(); }))
        return;
    // The log could not be started again in that time: a reader outside the
    // service holds it (or the disk is that slow). The writes wait for it
    // once, not each of them: they go on beside it, and the log grows,
    // until it is started again.
    FLogStuck = true;
    std::fprintf(stderr, "korvane-cloud: the database's log cannot be started again (another program reading the "
                         "database holds it?); writes go on and the log grows until it can\n");
    FLogRoom.notify_all();
}

void CloudStore::CheckpointLoop()
{
    NameThread("kc-checkpoint");
    // Its own takings of the store's lock open the gate, not wait at it.
    StoreLock::PassGate pass;
    std::unique_lock<std::mutex> g(FWriteOutLock);
    bool over = false;
    while (!FWriteOutStop) {
        // A log still over its bound is tried again soon, not at every
        // commit: a restart that waits for readers holds the writes a while.
        FCheckpointWake.wait_for(g, std::chrono::milliseconds(over ? 50 : 250),
                                 [&] { return FWriteOutStop || (!over && FCheckpointDue); });
        if (FWriteOutStop)
            return;
        FCheckpointDue = false;
        g.unlock();
        try {
            over = Checkpoint();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "korvane-cloud: %s\n", e.what());
        }
        g.lock();
    }
}

void CloudStore::WriteOutLoop()
{
    NameThread("kc-write-out");
    const std::string log = LogFile();
    std::unique_lock<std::mutex> g(FWriteOutLock);
    for (;;) {
        FWriteOutWake.wait(g, [&] { return FWriteOutStop || FLogUnwritten >= WriteOutFrames; });
        if (FWriteOutStop)
            return;
        FLogUnwritten = 0;
        g.unlock();
        // Starts the writing and waits for none of it: the commit that syncs
        // waits for what is still on its way. A failure here costs only time
        // (that commit syncs all the same).
        const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            ::close(fd);
        }
        g.lock();
    }
}

int64_t CloudStore::LogPageSize()
{
    if (FLogPageSize == 0) {
        Stmt s(FCheckpointer, "PRAGMA page_size");
        FLogPageSize = s.Step() ? s.Int(0) : 4096;
    }
    return FLogPageSize;
}

std::string CloudStore::LogFile() const { return (fs::path(FDir) / "cloud.db-wal").string(); }

int64_t CloudStore::LogBytes() const
{
    struct stat st{};
    const std::string log = LogFile();
    return ::stat(log.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

namespace {

struct RestartWait {
    std::chrono::steady_clock::time_point Until;
};

int waitUntil(void* arg, int)
{
    const auto until = static_cast<RestartWait*>(arg)->Until;
    if (std::chrono::steady_clock::now() >= until)
        return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    return 1;
}

} // namespace

bool CloudStore::Checkpoint()
{
    if (!FCheckpointer) {
        const std::string file = (fs::path(FDir) / "cloud.db").string();
        try {
            FCheckpointer = openDb(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
        } catch (const DbError&) {
            return false;
        }
        // A connection knows the database keeps a log only once it has read
        // it; until then a checkpoint of it does nothing.
        sqlite3_exec(FCheckpointer, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr);
    }
    // The bulk is copied beside the writes.
    int frames = 0, copied = 0;
    sqlite3_wal_checkpoint_v2(FCheckpointer, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
    // The log is started again once the part in use passes its bound; a
    // file longer than that is cut back only when the writes pause (cutting
    // a file of tens of MiB holds every write for 20 ms or more; started
    // again in place, the writes wait a few ms).
    const bool idle = frames == FLogFrames && frames == copied;
    FLogFrames = frames;
    const int64_t inUse = static_cast<int64_t>(std::max(frames, 0)) * (LogPageSize() + 24);
    const bool cutBack = idle && LogBytes() > LogBound;
    if (inUse <= LogBound && !cutBack)
        return false;
    // The log starts again from its beginning only with every frame copied
    // and no reader left in it. Writes and short reads go on while the long
    // read sessions open end (new long ones wait for the restart); then,
    // with no write running, the rest is copied and the log restarted and
    // cut back. What it waits for then are the snapshots taken before that
    // point: one taken after it reads the database file alone, the log
    // being copied whole, and is no reader of the log. Reads kept short
    // (listings read in steps) are over in a moment.
    {
        std::unique_lock<std::mutex> g(FReadLock);
        FRestartWanted = true;
        FReadsChanged.wait_for(g, std::chrono::milliseconds(RestartWaitMs), [&] { return FLongReads == 0; });
    }
    int rc = SQLITE_BUSY;
    // What the log gained meanwhile is copied beside the writes too, not
    // while they wait.
    sqlite3_wal_checkpoint_v2(FCheckpointer, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    {
        std::lock_guard<StoreLock> g(FLock);
        RestartWait wait{std::chrono::steady_clock::now() + std::chrono::milliseconds(RestartBusyMs)};
        sqlite3_busy_handler(FCheckpointer, waitUntil, &wait);
        rc = sqlite3_wal_checkpoint_v2(FCheckpointer, nullptr,
                                       cutBack ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_RESTART, nullptr,
                                       nullptr);
        sqlite3_busy_handler(FCheckpointer, nullptr, nullptr);
        if (rc == SQLITE_OK) {
            // The next commit writes from the log's beginning.
            std::lock_guard<std::mutex> w(FWriteOutLock);
            FLogFramesSeen = 0;
            FLogStuck = false;
        }
    }
    {
        std::lock_guard<std::mutex> g(FReadLock);
        FRestartWanted = false;
    }
    FReadsChanged.notify_all();
    // Room in the log for those held at the gate.
    if (rc == SQLITE_OK)
        FLogRoom.notify_all();
    return rc != SQLITE_OK;
}

Stmt CloudStore::Kept(sqlite3* db, const char* sql)
{
    std::lock_guard<std::mutex> g(FKeptLock);
    auto& kept = FKept[db];
    auto it = kept.find(std::string_view(sql));
    if (it == kept.end()) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            throw sqlError(db);
        it = kept.try_emplace(sql).first;
        it->second.Stmt = stmt;
    }
    // The same text in use further up (a loop over rows that asks again):
    // a statement of its own.
    if (it->second.InUse)
        return Stmt(db, sql);
    it->second.InUse = true;
    return Stmt(db, it->second.Stmt, &it->second.InUse);
}

sqlite3* CloudStore::Conn() { return tReadStore == this ? tReadDb : FDb; }

bool CloudStore::Reading() { return tReadStore == this; }

sqlite3* CloudStore::TakeReader()
{
    // One per thread that reads at once (a worker, the deriver), kept open
    // for the next read: never waited for.
    {
        std::lock_guard<std::mutex> g(FReadLock);
        if (!FReaders.empty()) {
            sqlite3* db = FReaders.back();
            FReaders.pop_back();
            return db;
        }
    }
    sqlite3* db = openDb((fs::path(FDir) / "cloud.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    sqlite3_busy_timeout(db, 10000);
    sqlite3_exec(db, "PRAGMA query_only=ON", nullptr, nullptr, nullptr);
    return db;
}

void CloudStore::GiveReader(sqlite3* db)
{
    std::lock_guard<std::mutex> g(FReadLock);
    FReaders.push_back(db);
}

void CloudStore::EnterLongRead()
{
    // While the log waits to be restarted, a new long snapshot waits until
    // it is done: long reads that follow one another closely would never
    // leave the log to be restarted otherwise. The restart gives up waiting
    // for the ones open in time, so this wait is bounded too.
    std::unique_lock<std::mutex> g(FReadLock);
    if (FRestartWanted)
        FReadsChanged.wait_for(g, std::chrono::milliseconds(RestartWaitMs + 1000), [&] { return !FRestartWanted; });
    ++FLongReads;
}

void CloudStore::LeaveLongRead()
{
    std::lock_guard<std::mutex> g(FReadLock);
    if (--FLongReads == 0 && FRestartWanted)
        FReadsChanged.notify_all();
}

namespace {

thread_local ReadSession* tSession = nullptr;

} // namespace

ReadSession::ReadSession(CloudStore& store, bool longRead)
    : FStore(store), FLong(false), FDb(store.TakeReader()), FOuterStore(tReadStore), FOuterDb(tReadDb),
      FOuter(tSession)
{
    if (longRead) {
        FStore.EnterLongRead();
        FLong = true;
    }
    if (sqlite3_exec(FDb, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const DbError err = sqlError(FDb);
        if (FLong)
            FStore.LeaveLongRead();
        FStore.GiveReader(FDb);
        throw err;
    }
    tReadStore = &store;
    tReadDb = FDb;
    tSession = this;
}

ReadSession::~ReadSession()
{
    sqlite3_exec(FDb, "COMMIT", nullptr, nullptr, nullptr);
    tReadStore = FOuterStore;
    tReadDb = FOuterDb;
    tSession = FOuter;
    if (FLong)
        FStore.LeaveLongRead();
    FStore.GiveReader(FDb);
}

void ReadSession::Renew(bool longRead)
{
    sqlite3_exec(FDb, "COMMIT", nullptr, nullptr, nullptr);
    if (longRead && !FLong) {
        FStore.EnterLongRead();
        FLong = true;
    }
    if (sqlite3_exec(FDb, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw sqlError(FDb);
}

void CloudStore::RenewRead(bool longRead)
{
    if (!Reading() || !tSession || &tSession->FStore != this)
        throw DbError("SQL: no read session to renew");
    tSession->Renew(longRead);
}

WriteTransaction::WriteTransaction(CloudStore& store) : FStore(store)
{
    // Begun first: a BEGIN that fails leaves an open transaction's lists alone.
    FStore.ExecScript("BEGIN IMMEDIATE");
    FStore.FAfterCommit.clear();
    FStore.FUndo.clear();
    FStore.FStoredNow.clear();
}

WriteTransaction::~WriteTransaction()
{
    if (!FOpen)
        return;
    // Rolled back, unless the failed commit did that already.
    if (!sqlite3_get_autocommit(FStore.FDb))
        sqlite3_exec(FStore.FDb, "ROLLBACK", nullptr, nullptr, nullptr);
    End(false);
}

void WriteTransaction::Commit()
{
    try {
        FStore.ExecScript("COMMIT");
    } catch (...) {
        // The error of the commit is what the caller hears, not that of the rollback.
        if (!sqlite3_get_autocommit(FStore.FDb))
            sqlite3_exec(FStore.FDb, "ROLLBACK", nullptr, nullptr, nullptr);
        End(false, false);
        throw;
    }
    End(true);
}

void WriteTransaction::End(bool committed, bool fateKnown)
{
    FOpen = false;
    std::vector<std::function<void()>> run;
    if (committed || fateKnown)
        run.swap(committed ? FStore.FAfterCommit : FStore.FUndo);
    FStore.FAfterCommit.clear();
    FStore.FUndo.clear();
    // The log may hold the rows that name them: the objects stay, and the
    // same contents stored again take them.
    for (auto& [fileId, objKey] : FStore.FStoredNow) {
        if (committed)
            FStore.FUnsettled.erase(fileId);
        else if (!fateKnown)
            FStore.FUnsettled[fileId] = objKey;
    }
    FStore.FStoredNow.clear();
    // Undone in the reverse order of what was done.
    if (!committed)
        std::reverse(run.begin(), run.end());
    for (auto& fn : run) {
        try {
            fn();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "korvane-cloud: %s\n", e.what());
        }
    }
}

void CloudStore::AfterCommit(std::function<void()> fn)
{
    if (sqlite3_get_autocommit(FDb))
        fn();
    else
        FAfterCommit.push_back(std::move(fn));
}

void CloudStore::OnRollback(std::function<void()> undo)
{
    if (!sqlite3_get_autocommit(FDb))
        FUndo.push_back(std::move(undo));
}

void CloudStore::ExecScript(const char* sql)
{
    char* err = nullptr;
    if (sqlite3_exec(FDb, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "unknown";
        sqlite3_free(err);
        throw sqlError(FDb, msg.c_str());
    }
}

void CloudStore::Migrate()
{
    ExecScript(Schema);
    Exec("INSERT OR IGNORE INTO Counter(Name, Value) VALUES('DataVer', 0)");
    // What older stores kept on the shared content belongs to each holder's file.
    ExecScript("INSERT OR IGNORE INTO FileInfo(UserId, FileId, Related, Attribs) SELECT DISTINCT n.UserId, c.FileId, "
               "c.Related, c.Attribs FROM Node n JOIN Content c ON c.FileId = n.FileId "
               "WHERE c.Related <> '' OR c.Attribs <> ''; UPDATE Content SET Related = '', Attribs = '' "
               "WHERE Related <> '' OR Attribs <> ''");
    // Upload requests whose object is stored, so that a late PUT is told so.
    ExecScript("CREATE TABLE IF NOT EXISTS FinishedUpload(ReqId TEXT PRIMARY KEY, UserId INTEGER NOT NULL, "
               "Created INTEGER NOT NULL)");
    // The version at which a file's content last changed (metadata moves only DataVer).
    // Checked and added in one transaction: the admin command line may start beside the service.
    WriteTransaction t(*this);
    {
        const auto lacks = [this](const char* table, const char* column) {
            Stmt s = Query("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?", std::string(table),
                           std::string(column));
            s.Step();
            return s.Int(0) == 0;
        };
        if (lacks("Node", "ContentVer"))
            ExecScript("ALTER TABLE Node ADD COLUMN ContentVer INTEGER NOT NULL DEFAULT 0; "
                       "UPDATE Node SET ContentVer = DataVer");
        // The content a metadata object was derived from, so that only its holders read it.
        if (lacks("MetaObject", "Source"))
            ExecScript("ALTER TABLE MetaObject ADD COLUMN Source TEXT NOT NULL DEFAULT ''");
        // When a start found a content's object missing; its row and files stay.
        if (lacks("Content", "Missing"))
            ExecScript("ALTER TABLE Content ADD COLUMN Missing INTEGER NOT NULL DEFAULT 0");
        ExecScript("CREATE INDEX IF NOT EXISTS MissingContent ON Content(FileId) WHERE Missing <> 0");
        // The SHA-256 of a content's bytes, and of an upload's object: an MD5
        // alone does not tell two contents apart. Older contents get theirs
        // once a start reads their objects (RecordMissingDigests).
        if (lacks("Content", "Sha256"))
            ExecScript("ALTER TABLE Content ADD COLUMN Sha256 TEXT NOT NULL DEFAULT ''");
        if (lacks("Upload", "ObjSha256"))
            ExecScript("ALTER TABLE Upload ADD COLUMN ObjSha256 TEXT NOT NULL DEFAULT ''");
        // Each account's running sums, found from its rows when they are new.
        if (lacks("User", "Entries")) {
            ExecScript("ALTER TABLE User ADD COLUMN FileBytes INTEGER NOT NULL DEFAULT 0; "
                       "ALTER TABLE User ADD COLUMN UploadBytes INTEGER NOT NULL DEFAULT 0; "
                       "ALTER TABLE User ADD COLUMN Entries INTEGER NOT NULL DEFAULT 0");
            CheckUsage();
        }
        ExecScript(Indexes);
        ExecScript(UsageTriggers);
    }
    t.Commit();
}

int64_t CloudStore::Changes() { return sqlite3_changes64(FDb); }

std::string CloudStore::ObjectFile(const std::string& objKey) const
{
    return (fs::path(FDir) / "objects" / objKey).string();
}

std::string CloudStore::UploadFile(const std::string& reqId) const
{
    return (fs::path(FDir) / "uploads" / reqId).string();
}

int64_t CloudStore::NextDataVer()
{
    Exec("UPDATE Counter SET Value = Value + 1 WHERE Name = 'DataVer'");
    Stmt s = Query("SELECT Value FROM Counter WHERE Name = 'DataVer'");
    s.Step();
    return s.Int(0);
}

std::optional<UserRow> CloudStore::FindUser(const std::string& name)
{
    Stmt s = Query("SELECT Id, Name, TreeVer FROM User WHERE Name = ?", name);
    if (!s.Step())
        return std::nullopt;
    return UserRow{s.Int(0), s.Text(1), s.Int(2)};
}

std::optional<UserRow> CloudStore::FindUserById(int64_t id)
{
    Stmt s = Query("SELECT Id, Name, TreeVer FROM User WHERE Id = ?", id);
    if (!s.Step())
        return std::nullopt;
    return UserRow{s.Int(0), s.Text(1), s.Int(2)};
}

int64_t CloudStore::AddUser(const std::string& name, const std::string& password)
{
    Exec("INSERT INTO User(Name, PwHash, Created) VALUES(?, ?, ?)", name, HashPassword(password), NowSeconds());
    return sqlite3_last_insert_rowid(FDb);
}

std::string CloudStore::HashPassword(const std::string& password)
{
    if (password.empty())
        return {};
    const int iterations = 100000;
    std::string salt = RandomHex(16);
    unsigned char out[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                      EVP_sha256(), sizeof out, out);
    return "pbkdf2-sha256$" + std::to_string(iterations) + "$" + salt + "$" +
           HexEncode(std::string(reinterpret_cast<const char*>(out), sizeof out));
}

std::string CloudStore::PasswordHash(int64_t userId)
{
    Stmt s = Query("SELECT PwHash FROM User WHERE Id = ?", userId);
    return s.Step() ? s.Text(0) : std::string();
}

bool CloudStore::VerifyPassword(const std::string& stored, const std::string& password)
{
    if (password.empty())
        return false;
    // pbkdf2-sha256$<iterations>$<salt>$<hex digest>
    const size_t a = stored.find('$'), b = stored.find('$', a + 1), c = stored.find('$', b + 1);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos ||
        stored.compare(0, a, "pbkdf2-sha256") != 0)
        return false;
    int64_t iterations = 0;
    if (!ParseInt64(stored.substr(a + 1, b - a - 1), iterations) || iterations <= 0 || iterations > 10000000)
        return false;
    const std::string salt = stored.substr(b + 1, c - b - 1);
    unsigned char out[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                      static_cast<int>(iterations), EVP_sha256(), sizeof out, out);
    const std::string digest = HexEncode(std::string(reinterpret_cast<const char*>(out), sizeof out));
    const std::string want = stored.substr(c + 1);
    return digest.size() == want.size() && CRYPTO_memcmp(digest.data(), want.data(), digest.size()) == 0;
}

bool CloudStore::CheckPassword(int64_t userId, const std::string& password)
{
    return VerifyPassword(PasswordHash(userId), password);
}

void CloudStore::SetPassword(int64_t userId, const std::string& password, const std::string& keepToken)
{
    SetPasswordHash(userId, HashPassword(password), keepToken);
}

void CloudStore::SetPasswordHash(int64_t userId, const std::string& hash, const std::string& keepToken)
{
    Exec("UPDATE User SET PwHash = ? WHERE Id = ?", hash, userId);
    RevokeUserTokens(userId, keepToken);
}

void CloudStore::RevokeUserTokens(int64_t userId, const std::string& keepToken)
{
    Exec("DELETE FROM Token WHERE UserId = ? AND Hash <> ?", userId, keepToken.empty() ? std::string() : Sha256Hex(keepToken));
}

namespace {

// A token is the hex text of this many random bytes.
constexpr size_t TokenBytes = 24;

} // namespace

bool IsTokenForm(const std::string& text) { return IsLowerHex(text, 2 * TokenBytes); }

std::string CloudStore::CreateToken(int64_t userId, int64_t lifetime)
{
    std::string token = RandomHex(TokenBytes);
    int64_t now = NowSeconds();
    Exec("INSERT INTO Token(Hash, UserId, Created, Expires) VALUES(?, ?, ?, ?)", Sha256Hex(token), userId, now,
         now + lifetime);
    return token;
}

bool CloudStore::RevokeToken(const std::string& token)
{
    Exec("DELETE FROM Token WHERE Hash = ?", Sha256Hex(token));
    return Changes() > 0;
}

std::optional<UserRow> CloudStore::CheckToken(const std::string& token)
{
    if (!IsTokenForm(token))
        return std::nullopt;
    Stmt s = Query("SELECT UserId FROM Token WHERE Hash = ? AND Expires > ?", Sha256Hex(token), NowSeconds());
    if (!s.Step())
        return std::nullopt;
    return FindUserById(s.Int(0));
}

namespace {

const char* const ContentColumns =
    "SELECT FileId, ObjKey, Size, Md5B64, Crc64, FileType, State, Related, Attribs, Missing, Sha256 FROM Content ";

ContentRow contentRow(const Stmt& s)
{
    return ContentRow{s.Text(0), s.Text(1), s.Int(2), s.Text(3), s.Text(4), s.Text(5), s.Int(6), s.Text(7), s.Text(8),
                      s.Int(9), s.Text(10)};
}

} // namespace

std::string WireFileId(const std::string& key) { return key.substr(0, 32); }

// "." (the separator of a longer key) sorts just before "/".
std::string KeysOfMd5End(const std::string& md5) { return md5 + "/"; }

std::optional<ContentRow> CloudStore::FindContent(const std::string& fileId)
{
    Stmt s = Query((std::string(ContentColumns) + "WHERE FileId = ?").c_str(), fileId);
    if (!s.Step())
        return std::nullopt;
    return contentRow(s);
}

std::optional<ContentRow> CloudStore::FindContentByObjKey(const std::string& objKey)
{
    Stmt s = Query((std::string(ContentColumns) + "WHERE ObjKey = ?").c_str(), objKey);
    if (!s.Step())
        return std::nullopt;
    return contentRow(s);
}

ContentRow CloudStore::StoreContent(const std::string& file, const std::string& md5Hex, int64_t size,
                                    const std::string& md5B64, const std::string& crc64, const std::string& fileType,
                                    bool bytesSynced, const std::string& sha256, int64_t holder)
{
    // Read here only for an upload whose body came before its SHA-256 was kept.
    const std::string sha = sha256.empty() ? DigestFile(file).Sha256Hex : sha256;
    std::vector<ContentRow> sameMd5;
    {
        Stmt s = Query((std::string(ContentColumns) + "WHERE FileId >= ? AND FileId < ? ORDER BY FileId").c_str(),
                       md5Hex, KeysOfMd5End(md5Hex));
        while (s.Step())
            sameMd5.push_back(contentRow(s));
    }
    std::optional<ContentRow> have, lostHeld;
    for (const ContentRow& c : sameMd5) {
        if (!have && c.Sha256 == sha)
            have = c;
        // A lost content whose SHA-256 was never known: bytes of its MD5
        // from an account that holds it may be its own device's.
        if (!lostHeld && c.Sha256.empty() && c.Missing != 0 && holder != 0 && HoldsContent(holder, c.FileId))
            lostHeld = c;
    }
    // Checked against nothing, such bytes stand for that account alone: they
    // heal the content in place only where no other account holds it. Else
    // they become the content of the sender's files, and the others' stay
    // lost until their own devices send theirs.
    if (!have && lostHeld && !HeldByOthers(lostHeld->FileId, holder))
        have = lostHeld;
    const auto takeHoldersFiles = [&](const ContentRow& to) {
        if (lostHeld && lostHeld->FileId != to.FileId)
            MoveHoldersFiles(holder, lostHeld->FileId, to);
    };
    if (have) {
        // Its object was lost: these bytes take its place, under the same
        // name, so the files that hold it heal.
        if (have->Missing != 0) {
            HealObject(file, have->FileId, have->ObjKey, bytesSynced);
            Exec("UPDATE Content SET Missing = 0, Sha256 = ? WHERE FileId = ?", sha, have->FileId);
            MoveFilesOf(have->FileId);
            have->Missing = 0;
            have->Sha256 = sha;
        }
        // Removed once the rows that no longer need it are committed: a
        // transaction that fails leaves it where it was.
        AfterCommit([file] {
            std::error_code ec;
            fs::remove(file, ec);
        });
        takeHoldersFiles(*have);
        return *have;
    }
    // Other bytes of an MD5 taken already are a content of their own (never
    // thrown away, never answered with the other's bytes).
    const std::string fileId = sameMd5.empty() ? md5Hex : md5Hex + "." + sha;
    // The object a commit that failed left, if any: its bytes and its name
    // are on disk already (known by their SHA-256 too: a key alone may have
    // been another's bytes then).
    const std::string unsettled = fileId + " " + sha;
    std::string objKey;
    if (const auto it = FUnsettled.find(unsettled); it != FUnsettled.end() && fs::exists(ObjectFile(it->second)))
        objKey = it->second;
    const bool linked = objKey.empty();
    if (linked)
        objKey = RandomHex(16);
    const std::string obj = ObjectFile(objKey);
    const std::string objects = fs::path(obj).parent_path().string();
    if (linked) {
        // The object's bytes, then its name in the folder, are on disk before
        // a row names it; the row's commit is synced in its turn. Linked, not
        // moved: the file it came from stays until the row is committed, so a
        // commit that fails can be asked again.
        if (!bytesSynced)
            SyncFile(file);
        fs::create_hard_link(file, obj);
        try {
            SyncFolder(objects);
        } catch (...) {
            std::error_code ec;
            fs::remove(obj, ec);
            throw;
        }
    }
    // Without its row, for sure, a new object goes; its name need not reach
    // the disk (one left by a power cut is removed at the next start).
    if (linked)
        OnRollback([obj] {
            std::error_code ec;
            fs::remove(obj, ec);
        });
    Exec("INSERT INTO Content(FileId, ObjKey, Size, Md5B64, Crc64, FileType, Created, Sha256) "
         "VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
         fileId, objKey, size, md5B64, crc64, fileType, NowSeconds(), sha);
    FStoredNow.emplace_back(unsettled, objKey);
    AfterCommit([file] {
        std::error_code ec;
        fs::remove(file, ec);
    });
    const ContentRow stored = *FindContent(fileId);
    takeHoldersFiles(stored);
    return stored;
}

bool CloudStore::HeldByOthers(const std::string& fileId, int64_t userId)
{
    // Account by account in (account, content) order, as MoveFilesOf.
    return Query("SELECT 1 FROM Node WHERE UserId IN (SELECT Id FROM User WHERE Id <> ?) AND FileId = ? LIMIT 1",
                 userId, fileId)
        .Step();
}

void CloudStore::MoveHoldersFiles(int64_t userId, const std::string& from, const ContentRow& to)
{
    const int64_t ver = NextDataVer();
    Exec("INSERT OR IGNORE INTO FileInfo(UserId, FileId, Related, Attribs) SELECT UserId, ?, Related, Attribs "
         "FROM FileInfo WHERE UserId = ? AND FileId = ?",
         to.FileId, userId, from);
    Exec("UPDATE Node SET FileId = ?, Size = ?, DataVer = ? WHERE UserId = ? AND FileId = ?", to.FileId, to.Size, ver,
         userId, from);
    Exec("UPDATE User SET TreeVer = ? WHERE Id = ?", ver, userId);
}

void CloudStore::HealObject(const std::string& file, const std::string& fileId, const std::string& objKey,
                            bool bytesSynced)
{
    // Linked under a name of its own first, then renamed onto the object's:
    // whatever stands there is replaced whole, and kept under a name of its
    // own beside it (a damaged copy put back by hand: the next start sets it
    // aside). It is not read here: under the store's writer a large copy
    // would hold every write meanwhile. A kill in between leaves the links,
    // which the next start sets aside; a rollback leaves the object, which
    // the next start finds with the right bytes and marks present.
    (void)fileId;
    const std::string obj = ObjectFile(objKey);
    const std::string link = obj + ".heal-" + RandomHex(4);
    if (!bytesSynced)
        SyncFile(file);
    std::error_code ec, none;
    if (fs::exists(fs::symlink_status(obj, none)))
        fs::create_hard_link(obj, obj + ".replaced-" + RandomHex(4), ec);
    if (!ec)
        fs::create_hard_link(file, link, ec);
    if (!ec)
        fs::rename(link, obj, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(link, ignored);
        throw DbError("cannot put back the object of a lost content: " + ec.message(), ec.value());
    }
    SyncFolder(fs::path(obj).parent_path().string());
}

ObjectFacts DigestFile(const std::string& file)
{
    // A read error is an error, never the end of the bytes.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        throw DbError("cannot read " + file + ": " + std::strerror(err), err);
    }
    ObjectDigest d;
    std::vector<char> buf(1 << 16);
    for (int64_t at = 0;;) {
        const ssize_t n = ReadObjectBytes(fd, buf.data(), buf.size(), at);
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            throw DbError("cannot read " + file + ": " + std::strerror(err), err);
        }
        if (n == 0)
            break;
        d.Add(buf.data(), static_cast<size_t>(n));
        at += n;
    }
    ::close(fd);
    d.Finish();
    return ObjectFacts{d.Size(), d.Md5Hex(), d.Md5Base64(), std::to_string(d.Crc64()), d.Sha256Hex()};
}

namespace {

// The store's key of a metadata object: the key it is asked for by, and for
// one derived from a content of the same MD5 as an earlier one (whose
// derived data names the same keys), that key, "@" and the content's.
std::string metaStoreKey(const std::string& key, const std::string& source)
{
    return source.find('.') == std::string::npos ? key : key + "@" + source;
}

} // namespace

void CloudStore::PutMetaObject(const std::string& key, const std::string& file, const std::string& source)
{
    ObjectFacts f = DigestFile(file);
    const std::string copy = UploadFile("meta-" + RandomHex(8));
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    // In a transaction of its own when the caller has none: the object's
    // name and its row land together (a start settling the objects beside
    // an admin command waits for it).
    std::optional<WriteTransaction> t;
    if (sqlite3_get_autocommit(FDb))
        t.emplace(*this);
    const ContentRow stored = StoreContent(copy, f.Md5Hex, f.Size, f.Md5B64, f.Crc64, PathExtension(key), false,
                                           f.Sha256Hex);
    Exec("INSERT OR REPLACE INTO MetaObject(Key, FileId, Source) VALUES(?, ?, ?)",
         metaStoreKey(key, ToLowerAscii(source)), stored.FileId, ToLowerAscii(source));
    if (t)
        t->Commit();
}

std::string CloudStore::MetaObjectSource(const std::string& key)
{
    {
        Stmt s = Query("SELECT Source FROM MetaObject WHERE Key = ?", key);
        if (s.Step() && !s.Text(0).empty())
            return s.Text(0);
    }
    // Any run of exactly 32 hex digits, wherever it stands in the key.
    const auto hex = [&](size_t i) { return i < key.size() && std::isxdigit(static_cast<unsigned char>(key[i])); };
    for (size_t i = 0; i < key.size();) {
        size_t j = i;
        while (hex(j))
            ++j;
        if (j - i == 32)
            return ToLowerAscii(key.substr(i, 32));
        i = j + 1;
    }
    return std::string();
}

std::optional<ContentRow> CloudStore::FindMetaObjectFor(const std::string& key, int64_t userId)
{
    // First those derived from the contents kept apart under that key.
    std::vector<std::pair<std::string, std::string>> apart;  // source, object's content
    {
        Stmt s = Query("SELECT Source, FileId FROM MetaObject WHERE Key > ? AND Key < ? ORDER BY Key", key + "@",
                       key + "A");
        while (s.Step())
            apart.emplace_back(s.Text(0), s.Text(1));
    }
    for (const auto& [source, fileId] : apart)
        if (!source.empty() && HoldsContent(userId, source))
            return FindContent(fileId);
    const std::string source = MetaObjectSource(key);
    if (source.empty() || HoldsContent(userId, source))
        return FindMetaObject(key);
    return std::nullopt;
}

bool CloudStore::HoldsContent(int64_t userId, const std::string& fileId)
{
    return Query("SELECT 1 FROM Node WHERE UserId = ? AND FileId = ? LIMIT 1", userId, ToLowerAscii(fileId)).Step();
}

void CloudStore::MoveFilesOf(const std::string& fileId)
{
    // Looked up account by account in (account, content) order: a moment's
    // work under the writer, however many files the accounts hold.
    const int64_t ver = NextDataVer();
    Exec("UPDATE User SET TreeVer = ? WHERE EXISTS (SELECT 1 FROM Node WHERE Node.UserId = User.Id AND "
         "Node.FileId = ?)",
         ver, fileId);
    Exec("UPDATE Node SET DataVer = ? WHERE UserId IN (SELECT Id FROM User) AND FileId = ?", ver, fileId);
}

void CloudStore::RecordMissingDigests()
{
    if (!FDigestThread.joinable())
        FDigestThread = std::thread([this] { DigestLoop(); });
}

void CloudStore::DigestLoop()
{
    NameThread("kc-digests");
    // Rows at a time, read in a snapshot of their own; each object read with
    // no lock held, its digest written under the lock in a moment. An object
    // that could not be read is read again at a later pass, sooner at first.
    constexpr int Rows = 64;
    int64_t recorded = 0, wrong = 0;
    for (int pause = 5;; pause = std::min(pause * 2, 600)) {
        TakeBackAside();
        std::string after;
        int unread = 0;
        while (!FDigestStop) {
            std::vector<ContentRow> rows;
            try {
                ReadSession read(*this);
                Stmt s = Query((std::string(ContentColumns) +
                                "WHERE Sha256 = '' AND Missing = 0 AND FileId > ? ORDER BY FileId LIMIT ?")
                                   .c_str(),
                               after, Rows);
                while (s.Step())
                    rows.push_back(contentRow(s));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "korvane-cloud: cannot look for contents without a SHA-256: %s\n", e.what());
                return;
            }
            if (rows.empty())
                break;
            after = rows.back().FileId;
            for (const ContentRow& r : rows) {
                if (FDigestStop)
                    return;
                if (!fs::exists(ObjectFile(r.ObjKey)))
                    continue;  // gone meanwhile: a later start marks it missing
                const ObjectCheck c = CheckObject(r, CheckHow());
                if (c.Verdict == ObjectVerdict::Unreadable) {
                    ++unread;
                    continue;
                }
                if (c.Verdict == ObjectVerdict::Damaged) {
                    ++wrong;
                    continue;
                }
                try {
                    std::lock_guard<StoreLock> g(FLock);
                    Exec("UPDATE Content SET Sha256 = ? WHERE FileId = ? AND ObjKey = ? AND Sha256 = '' AND "
                         "Missing = 0",
                         c.Sha256Hex, r.FileId, r.ObjKey);
                    if (Changes() > 0)
                        FDigestsRecorded = ++recorded;
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "korvane-cloud: cannot record the SHA-256 of content %s: %s\n",
                                 r.FileId.c_str(), e.what());
                }
            }
        }
        if (FDigestStop || unread == 0)
            break;
        std::unique_lock<std::mutex> g(FDigestLock);
        if (FDigestWake.wait_for(g, std::chrono::seconds(pause), [this] { return FDigestStop.load(); }))
            return;
    }
    if (recorded > 0 || wrong > 0)
        std::fprintf(stderr, "korvane-cloud: recorded the SHA-256 of %lld stored content%s\n",
                     static_cast<long long>(recorded), recorded == 1 ? "" : "s");
}

void CloudStore::TakeBackAside()
{
    const fs::path aside = AsideFolder();
    std::error_code ec;
    if (!fs::is_directory(aside, ec))
        return;
    std::vector<fs::path> damaged;
    for (const auto& e : fs::directory_iterator(aside, ec))
        if (e.path().filename().string().rfind("damaged-", 0) == 0)
            damaged.push_back(e.path());
    for (const fs::path& file : damaged) {
        if (FDigestStop)
            return;
        // "damaged-KEY", or "damaged-KEY.N" beside an earlier one.
        std::string key = file.filename().string().substr(8);
        key = key.substr(0, key.find('.'));
        std::optional<ContentRow> content;
        try {
            ReadSession read(*this);
            content = FindContentByObjKey(key);
        } catch (const std::exception&) {
            return;
        }
        if (!content || content->Missing == 0 || fs::exists(fs::symlink_status(ObjectFile(key), ec)))
            continue;
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        CheckHow how;
        how.Fd = fd;
        how.Mark = false;
        const ObjectCheck c = CheckObject(*content, how);
        ::close(fd);
        if (c.Verdict != ObjectVerdict::Holds)
            continue;
        try {
            std::lock_guard<StoreLock> g(FLock);
            WriteTransaction t(*this);
            // Still lost, still that object, its place free, the file the one read.
            const std::optional<ContentRow> now = FindContentByObjKey(key);
            if (!now || now->Missing == 0 || now->Sha256 != content->Sha256 ||
                fs::exists(fs::symlink_status(ObjectFile(key), ec)) || StampOfFile(file.string()) != c.Stamp)
                continue;
            fs::rename(file, ObjectFile(key));
            SyncFolder(fs::path(ObjectFile(key)).parent_path().string());
            Exec("UPDATE Content SET Missing = 0, Sha256 = ? WHERE FileId = ?", c.Sha256Hex, now->FileId);
            MoveFilesOf(now->FileId);
            t.Commit();
            Remember(key, StampOfFile(ObjectFile(key)));
            std::fprintf(stderr, "korvane-cloud: %s holds the bytes of content %s after all: taken back\n",
                         file.c_str(), now->FileId.c_str());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "korvane-cloud: cannot take back %s: %s\n", file.c_str(), e.what());
        }
    }
}

Usage CloudStore::UsageOf(int64_t userId)
{
    Stmt s = Query("SELECT FileBytes, UploadBytes, Entries FROM User WHERE Id = ?", userId);
    if (!s.Step())
        return Usage();
    return Usage{s.Int(0), s.Int(1), s.Int(2)};
}

int CloudStore::CheckUsage()
{
    std::lock_guard<StoreLock> g(FLock);
    const char* const actual =
        "WITH f AS (SELECT UserId, SUM(Size) AS Bytes, COUNT(*) AS Entries FROM Node GROUP BY UserId), "
        "u AS (SELECT UserId, SUM(Size) AS Bytes FROM Upload GROUP BY UserId) "
        "SELECT User.Id, COALESCE(f.Bytes, 0), COALESCE(u.Bytes, 0), COALESCE(f.Entries, 0) FROM User "
        "LEFT JOIN f ON f.UserId = User.Id LEFT JOIN u ON u.UserId = User.Id "
        "WHERE User.FileBytes <> COALESCE(f.Bytes, 0) OR User.UploadBytes <> COALESCE(u.Bytes, 0) "
        "OR User.Entries <> COALESCE(f.Entries, 0)";
    std::vector<std::pair<int64_t, Usage>> wrong;
    {
        Stmt s = Query(actual);
        while (s.Step())
            wrong.emplace_back(s.Int(0), Usage{s.Int(1), s.Int(2), s.Int(3)});
    }
    for (const auto& [id, u] : wrong)
        Exec("UPDATE User SET FileBytes = ?, UploadBytes = ?, Entries = ? WHERE Id = ?", u.FileBytes, u.UploadBytes,
             u.Entries, id);
    return static_cast<int>(wrong.size());
}

std::string CloudStore::AsideFolder() const { return (fs::path(FDir) / "orphaned-objects").string(); }

namespace {

// Moves a file into the folder of objects set aside under a name not taken
// there; the name it got, "" when it could not be moved (it stays).
std::string moveAside(const fs::path& file, const fs::path& aside, const std::string& name)
{
    std::error_code ec;
    fs::create_directories(aside, ec);
    fs::path to = aside / name;
    for (int n = 1; fs::exists(to, ec) || fs::is_symlink(to, ec); ++n)
        to = aside / (name + "." + std::to_string(n));
    fs::rename(file, to, ec);
    if (ec) {
        std::fprintf(stderr, "korvane-cloud: cannot set aside %s: %s; it stays\n", file.filename().c_str(),
                     ec.message().c_str());
        return std::string();
    }
    return to.filename().string();
}

} // namespace

bool CloudStore::MarkDamaged(const std::string& fileId, const std::string& objKey, const std::string& sha256,
                             const std::string& why, const ObjectStamp& checked)
{
    // Under the lock a heal cannot put another file in its place meanwhile.
    if (StampOfFile(ObjectFile(objKey)) != checked)
        return false;
    std::optional<WriteTransaction> t;
    if (sqlite3_get_autocommit(FDb))
        t.emplace(*this);
    Exec("UPDATE Content SET Missing = ? WHERE FileId = ? AND ObjKey = ? AND Sha256 = ? AND Missing = 0",
         NowSeconds(), fileId, objKey, sha256);
    if (Changes() == 0)
        return false;
    MoveFilesOf(fileId);
    {
        std::lock_guard<std::mutex> g(FCheckedLock);
        FChecked.erase(objKey);
    }
    // Moved once the mark is committed: until then it is the content's object.
    AfterCommit([this, fileId, objKey, why] {
        const std::string aside = AsideFolder();
        const std::string to = moveAside(ObjectFile(objKey), aside, "damaged-" + objKey);
        if (!to.empty())
            SyncFolder(aside);
        std::fprintf(stderr, "korvane-cloud: the object %s does not hold its content's bytes (%s): content %s is "
                             "marked missing, its files listed as such until a device that holds them uploads them "
                             "again; the object is kept%s%s\n",
                     objKey.c_str(), why.c_str(), fileId.c_str(), to.empty() ? "" : " as ",
                     to.empty() ? "" : (aside + "/" + to).c_str());
    });
    if (t)
        t->Commit();
    return true;
}

int CloudStore::TakeReadFault(bool lockHeld)
{
    const std::optional<FaultRow> f = lockHeld ? TakeFaultHeld("READ") : TakeFault("READ");
    if (!f || f->Kind != "eio")
        return 0;
    int64_t n = 1;
    return f->Arg.empty() || !ParseInt64(f->Arg, n) || n < 1 ? 1 : static_cast<int>(n);
}

void CloudStore::Remember(const std::string& objKey, const ObjectStamp& stamp)
{
    std::lock_guard<std::mutex> g(FCheckedLock);
    // Bounded: a check forgotten is only read again.
    if (FChecked.size() >= 100000)
        FChecked.clear();
    FChecked[objKey] = stamp;
}

bool CloudStore::CheckedSince(const std::string& objKey, const ObjectStamp& stamp)
{
    std::lock_guard<std::mutex> g(FCheckedLock);
    const auto it = FChecked.find(objKey);
    return it != FChecked.end() && stamp.Known() && it->second == stamp;
}

ObjectCheck CloudStore::CheckObject(const ContentRow& content, const CheckHow& how)
{
    int fd = how.Fd;
    if (fd < 0)
        fd = ::open(ObjectFile(content.ObjKey).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ObjectCheck gone;
        gone.Why = std::string("cannot open the object: ") + std::strerror(errno);
        return gone;
    }
    const int failRead = how.FailRead >= 0 ? how.FailRead : TakeReadFault(how.LockHeld);
    ObjectCheck r = CheckObjectFile(fd, content, failRead);
    if (how.Fd < 0)
        ::close(fd);
    if (r.Verdict == ObjectVerdict::Holds) {
        Remember(content.ObjKey, r.Stamp);
    } else if (r.Verdict == ObjectVerdict::Unreadable) {
        std::fprintf(stderr, "korvane-cloud: the object %s of content %s is not checked: %s; nothing is marked, it is "
                             "read again later\n",
                     content.ObjKey.c_str(), content.FileId.c_str(), r.Why.c_str());
    } else if (how.Mark) {
        std::function<void(const ContentRow&)> call;
        {
            std::lock_guard<std::mutex> g(gCheckCallLock);
            call = gCheckCall;
        }
        if (call)
            call(content);
        try {
            std::optional<std::lock_guard<StoreLock>> g;
            if (!how.LockHeld)
                g.emplace(FLock);
            MarkDamaged(content.FileId, content.ObjKey, content.Sha256, r.Why, r.Stamp);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "korvane-cloud: cannot mark content %s missing: %s\n", content.FileId.c_str(),
                         e.what());
        }
    }
    return r;
}

void CloudStore::CheckInBackground(const ContentRow& content, int fd, std::function<void(const ObjectCheck&)> done)
{
    std::lock_guard<std::mutex> g(FCheckLock);
    // A few threads: as many downloads at once read beside their sending.
    if (FCheckThreads.size() < 4 && FCheckWork.size() >= FCheckThreads.size())
        FCheckThreads.emplace_back([this] { CheckLoop(); });
    FCheckWork.push_back([this, content, fd, done = std::move(done)] {
        CheckHow how;
        how.Fd = fd;
        done(CheckObject(content, how));
    });
    FCheckWake.notify_one();
}

void CloudStore::CheckLoop()
{
    NameThread("kc-check");
    std::unique_lock<std::mutex> g(FCheckLock);
    for (;;) {
        FCheckWake.wait(g, [this] { return FCheckStop || !FCheckWork.empty(); });
        if (FCheckWork.empty())
            return;
        std::function<void()> work = std::move(FCheckWork.front());
        FCheckWork.pop_front();
        g.unlock();
        try {
            work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "korvane-cloud: %s\n", e.what());
        }
        g.lock();
    }
}

CloudStore::Settled CloudStore::SettleFiles()
{
    Settled out;
    std::lock_guard<StoreLock> g(FLock);
    // The folders are read under the database's write lock: an admin
    // command storing a content beside the start waits, or is seen whole.
    WriteTransaction t(*this);
    struct Named {
        std::string FileId;
        int64_t Missing = 0;
        std::string Sha256;
        int64_t Size = 0;
    };
    std::map<std::string, Named> named;  // object key -> its content
    {
        Stmt s = Query("SELECT ObjKey, FileId, Missing, Sha256, Size FROM Content");
        while (s.Step())
            named.emplace(s.Text(0), Named{s.Text(1), s.Int(2), s.Text(3), s.Int(4)});
    }
    const auto contentOf = [](const std::string& key, const Named& n) {
        ContentRow c;
        c.FileId = n.FileId;
        c.ObjKey = key;
        c.Size = n.Size;
        c.Missing = n.Missing;
        c.Sha256 = n.Sha256;
        return c;
    };
    const fs::path aside = AsideFolder();
    std::set<std::string> present;
    for (const auto& e : fs::directory_iterator(fs::path(FDir) / "objects")) {
        const std::string key = e.path().filename().string();
        if (named.count(key)) {
            present.insert(key);
        } else if (const std::string to = moveAside(e.path(), aside, key); !to.empty()) {
            out.MovedAside.push_back(to);
            ++out.Objects;
        }
    }
    const int64_t now = NowSeconds();
    for (const auto& [key, content] : named) {
        const bool there = present.count(key) > 0;
        if (there && content.Missing != 0) {
            // Put back by hand, or by a heal whose commit a kill cut off:
            // taken only with the bytes the content names.
            CheckHow how;
            how.Mark = false;
            how.LockHeld = true;
            const ObjectCheck c = CheckObject(contentOf(key, content), how);
            if (c.Verdict == ObjectVerdict::Holds) {
                Exec("UPDATE Content SET Missing = 0, Sha256 = ? WHERE FileId = ?", c.Sha256Hex, content.FileId);
                MoveFilesOf(content.FileId);
                out.Found.push_back("content " + content.FileId);
            }
            continue;
        }
        if (there && content.Missing == 0) {
            // A size other than its content's (cut, or written to by hand)
            // is known at a glance; other damage at the reads that check it.
            const ObjectStamp stamp = StampOfFile(ObjectFile(key));
            if (stamp.Known() && stamp.Size != content.Size) {
                CheckHow how;
                how.LockHeld = true;
                how.FailRead = 0;
                CheckObject(contentOf(key, content), how);
            }
            continue;
        }
        if (content.Missing != 0)
            continue;
        // The row and its files stay, marked: a listing still shows them,
        // and a device that holds the file uploads it again. The mark is a
        // change of those files, heard once by each device.
        Exec("UPDATE Content SET Missing = ? WHERE FileId = ?", now, content.FileId);
        MoveFilesOf(content.FileId);
        bool held = false;
        Stmt s = Query("SELECT u.Name, n.Path FROM User u CROSS JOIN Node n INDEXED BY NodeByContent "
                       "ON n.UserId = u.Id AND n.FileId = ? ORDER BY u.Name, n.Path",
                       content.FileId);
        while (s.Step()) {
            held = true;
            out.Missing.push_back(s.Text(0) + ":" + s.Text(1) + " (content " + content.FileId + ")");
        }
        if (!held)
            out.Missing.push_back("content " + content.FileId + " (no file holds it)");
    }
    // An upload's object stays while its request waits to be completed.
    std::set<std::string> waiting;
    {
        Stmt s = Query("SELECT ReqId FROM Upload WHERE ObjSize >= 0");
        while (s.Step())
            waiting.insert(s.Text(0));
    }
    const fs::path uploads = fs::path(UploadFile("x")).parent_path();
    for (const auto& e : fs::directory_iterator(uploads)) {
        if (e.path().extension() != ".obj" || waiting.erase(e.path().stem().string()) > 0)
            continue;
        if (const std::string to = moveAside(e.path(), aside, "upload-" + e.path().filename().string()); !to.empty()) {
            out.MovedAside.push_back(to);
            ++out.UploadObjects;
        }
    }
    // Bodies a PUT was writing when the service ended (none is written
    // before it serves): never acknowledged, each upload takes a PUT again.
    std::vector<fs::path> parts;
    for (const auto& e : fs::directory_iterator(uploads))
        if (e.path().extension() == ".part")
            parts.push_back(e.path());
    AfterCommit([parts] {
        for (const fs::path& part : parts) {
            std::error_code ec;
            fs::remove(part, ec);
        }
    });
    out.Parts = static_cast<int>(parts.size());
    // A request whose object did not survive takes a PUT again.
    for (const std::string& reqId : waiting)
        Exec("UPDATE Upload SET ObjSize = -1, ObjMd5 = '', ObjMd5B64 = '', ObjCrc = '' WHERE ReqId = ?", reqId);
    t.Commit();
    if (!out.MovedAside.empty())
        SyncFolder(aside.string());
    return out;
}

std::vector<CloudStore::MissingFile> CloudStore::ListMissing()
{
    std::vector<MissingFile> out;
    // A lost content no file holds any more (an edited file's old one) is
    // nobody's loss.
    Stmt s = Query("SELECT u.Name || ':' || n.Path, c.FileId, c.Size, c.Missing FROM Content c "
                   "CROSS JOIN User u CROSS JOIN Node n ON n.UserId = u.Id AND n.FileId = c.FileId "
                   "WHERE c.Missing <> 0 ORDER BY 1, c.FileId");
    while (s.Step())
        out.push_back(MissingFile{s.Text(0), s.Text(1), s.Int(2), s.Int(3)});
    return out;
}

std::optional<ContentRow> CloudStore::FindMetaObject(const std::string& key)
{
    Stmt s = Query("SELECT FileId FROM MetaObject WHERE Key = ?", key);
    if (!s.Step())
        return std::nullopt;
    return FindContent(s.Text(0));
}

std::optional<FaultRow> CloudStore::TakeFault(const std::string& method)
{
    // Looked for without the lock: nearly every call finds none.
    {
        ReadSession read(*this);
        if (!Query("SELECT 1 FROM Fault WHERE Method = ?", method).Step())
            return std::nullopt;
    }
    std::lock_guard<StoreLock> g(FLock);
    return TakeFaultHeld(method);
}

std::optional<FaultRow> CloudStore::TakeFaultHeld(const std::string& method)
{
    Stmt s = Query("SELECT Method, Kind, Arg, Remaining FROM Fault WHERE Method = ?", method);
    if (!s.Step())
        return std::nullopt;
    FaultRow f{s.Text(0), s.Text(1), s.Text(2), s.Int(3)};
    if (f.Remaining == 1)
        Exec("DELETE FROM Fault WHERE Method = ?", method);
    else if (f.Remaining > 1)
        Exec("UPDATE Fault SET Remaining = Remaining - 1 WHERE Method = ?", method);
    return f;
}

void CloudStore::SetFault(const FaultRow& f)
{
    Exec("INSERT OR REPLACE INTO Fault(Method, Kind, Arg, Remaining) VALUES(?, ?, ?, ?)", f.Method, f.Kind, f.Arg,
         f.Remaining);
}

void CloudStore::ClearFaults(const std::string& method)
{
    if (method.empty())
        Exec("DELETE FROM Fault");
    else
        Exec("DELETE FROM Fault WHERE Method = ?", method);
}

std::vector<FaultRow> CloudStore::ListFaults()
{
    std::vector<FaultRow> out;
    Stmt s = Query("SELECT Method, Kind, Arg, Remaining FROM Fault ORDER BY Method");
    while (s.Step())
        out.push_back(FaultRow{s.Text(0), s.Text(1), s.Text(2), s.Int(3)});
    return out;
}

void CloudStore::RecordRequest(const std::string& method, const std::string& target, const std::string& headers,
                               const std::string& body)
{
    // Records wait together: one caller at a time takes the writer and
    // writes all of those waiting in one transaction, while the others wait
    // for it, not for the writer. Recording costs one commit a group rather
    // than two a request. A group that cannot be written fails each of its
    // callers, as a record of its own would.
    std::unique_lock<std::mutex> r(FRecordsLock);
    FRecords.push_back(RequestRow{0, method, target, headers, body});
    const uint64_t mine = ++FRecordsQueued;
    // A group waits for the writer in the turn of the caller in it that
    // used least: one that asks little does not wait behind a busy one's.
    const double used = StoreLock::CallerUsed();
    if (FRecordsWriting)
        FLock.LowerWaiting(FRecordsLeader, used);
    while (FRecordsWritten < mine) {
        if (FRecordsWriting) {
            FRecordsDone.wait(r);
            continue;
        }
        FRecordsWriting = true;
        FRecordsLeader = std::this_thread::get_id();
        r.unlock();
        std::vector<RequestRow> batch;
        uint64_t upTo = 0;
        std::string failed;
        try {
            StoreLock::ForAccount group(0, used);
            std::lock_guard<StoreLock> g(FLock);
            r.lock();
            batch.swap(FRecords);
            upTo = FRecordsQueued;
            r.unlock();
            std::optional<WriteTransaction> t;
            if (sqlite3_get_autocommit(FDb))
                t.emplace(*this);
            const int64_t now = NowSeconds();
            Stmt s = Kept(FDb, "INSERT INTO Request(Time, Method, Target, Headers, Body) VALUES(?, ?, ?, ?, ?)");
            for (const RequestRow& row : batch) {
                s.Reset().Bind(1, now).Bind(2, row.Method).Bind(3, row.Target).Bind(4, row.Headers);
                s.BindBlob(5, row.Body, false).Run();
            }
            Exec("DELETE FROM Request WHERE Seq <= (SELECT MAX(Seq) FROM Request) - ?", RequestsKept);
            if (t)
                t->Commit();
        } catch (const std::exception& e) {
            failed = e.what();
        }
        r.lock();
        if (!failed.empty())
            for (uint64_t seq = upTo - batch.size() + 1; seq <= upTo; ++seq)
                FRecordErrors[seq] = failed;
        if (upTo > FRecordsWritten)
            FRecordsWritten = upTo;
        FRecordsWriting = false;
        FRecordsDone.notify_all();
    }
    if (const auto it = FRecordErrors.find(mine); it != FRecordErrors.end()) {
        const std::string failed = it->second;
        FRecordErrors.erase(it);
        throw DbError(failed);
    }
}

const std::string& CloudStore::LinkKey()
{
    // Read once; every link check after that takes no lock (a check may
    // look through many of an account's files).
    std::call_once(FLinkKeyRead, [this] {
        FLinkKey = ReadOrCreateSecret((fs::path(FDir) / "link-signing.key").string(), [] { return RandomBytes(32); });
    });
    return FLinkKey;
}

std::vector<RequestRow> CloudStore::ListRequests(const std::string& method, int limit)
{
    std::vector<RequestRow> out;
    Stmt s = Query("SELECT Seq, Method, Target, Headers, Body FROM Request WHERE ? = '' OR Method = ? "
                   "ORDER BY Seq DESC LIMIT ?",
                   method, method, limit);
    while (s.Step())
        out.push_back(RequestRow{s.Int(0), s.Text(1), s.Text(2), s.Text(3), s.Text(4)});
    return out;
}

} // namespace cloud
