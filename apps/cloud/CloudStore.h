// The data of korvane-cloud: one SQLite database (users, tokens, each user's
// path tree, stored contents, upload requests, metadata, faults and recorded
// requests) and a folder of objects, all below one data folder, so the service
// keeps everything across restarts. The admin command line opens the same
// store while the service runs; SQLite's locking keeps them apart.
#pragma once

#include "ObjectCheck.h"
#include "StoreLock.h"

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <thread>
#include <vector>

namespace cloud {

class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    DbError(const std::string& what, int err) : std::runtime_error(what), Errno(err) {}
    // The system's error behind it, when one is known (a failed sync's).
    int Errno = 0;
};

// What a full disk is said as, naming the data folder on it.
std::string DiskFullWords(const std::string& dataDir);
// Whether the error is one of a full disk (the store's, or the system's words for it).
bool IsDiskFull(const std::exception& e);

class Stmt {
public:
    Stmt(sqlite3* db, const char* sql);
    // A statement kept prepared: reset and given back (inUse cleared) when done.
    Stmt(sqlite3* db, sqlite3_stmt* kept, std::atomic<bool>* inUse) : FDb(db), FStmt(kept), FInUse(inUse) {}
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    Stmt(Stmt&& o) noexcept : FDb(o.FDb), FStmt(o.FStmt), FInUse(o.FInUse)
    {
        o.FStmt = nullptr;
        o.FInUse = nullptr;
    }

    Stmt& Bind(int i, int64_t v);
    Stmt& Bind(int i, int v) { return Bind(i, static_cast<int64_t>(v)); }
    Stmt& Bind(int i, const std::string& v);
    Stmt& Bind(int i, const char* v) { return Bind(i, std::string(v)); }
    // copy false: v outlives the statement's run (a large body is not copied).
    Stmt& BindBlob(int i, const std::string& v, bool copy = true);
    // True while a row is there.
    bool Step();
    // Runs a statement that returns no rows.
    void Run();
    // Ready to be bound and run again.
    Stmt& Reset();
    int64_t Int(int col) const;
    std::string Text(int col) const;
    bool IsNull(int col) const;

private:
    sqlite3* FDb;
    sqlite3_stmt* FStmt;
    std::atomic<bool>* FInUse = nullptr;
};

template <class... A>
void BindAll(Stmt& s, const A&... args)
{
    int i = 1;
    (s.Bind(i++, args), ...);
}

struct UserRow {
    int64_t Id = 0;
    std::string Name;
    int64_t TreeVer = 0;
};

// What an account holds, kept as running sums beside its rows: the bytes of
// its files, the bytes of its uploads under way, and its entries (files and
// folders).
struct Usage {
    int64_t FileBytes = 0;
    int64_t UploadBytes = 0;
    int64_t Entries = 0;
};

// A content is kept under its key: the MD5 of its bytes (hex), the file id
// the wire knows it by; a content whose MD5 an earlier one of other bytes
// has already is kept apart under that MD5, "." and its SHA-256. Each file
// names the key of its own bytes.
struct ContentRow {
    std::string FileId;
    std::string ObjKey;
    int64_t Size = 0;
    std::string Md5B64;
    std::string Crc64;
    std::string FileType;
    int64_t State = 0;
    std::string Related;
    std::string Attribs;
    // When the start found its object missing (seconds); 0 while it is there.
    int64_t Missing = 0;
    // The SHA-256 of its bytes (hex); "" for one stored before it was kept,
    // until a start finds its object and reads it.
    std::string Sha256;
};

// The file id the wire knows a content's key by (its MD5).
std::string WireFileId(const std::string& key);
// The keys of the contents of one MD5 lie in [md5, end) of their order.
std::string KeysOfMd5End(const std::string& md5);

struct FaultRow {
    std::string Method;
    std::string Kind;
    std::string Arg;
    int64_t Remaining = 0;
};

struct RequestRow {
    int64_t Seq = 0;
    std::string Method;
    std::string Target;
    std::string Headers;
    std::string Body;
};

// True for a text of the form CreateToken gives: no other can name a sign-in.
bool IsTokenForm(const std::string& text);

class CloudStore {
public:
    explicit CloudStore(const std::string& dataDir);
    ~CloudStore();
    CloudStore(const CloudStore&) = delete;
    CloudStore& operator=(const CloudStore&) = delete;

    sqlite3* Handle() { return FDb; }
    // Serialises the service's threads on the one connection.
    StoreLock& Lock() { return FLock; }

    // Inside a ReadSession of this thread the queries go to its connection.
    template <class... A>
    Stmt Query(const char* sql, const A&... args)
    {
        Stmt s = Kept(Conn(), sql);
        BindAll(s, args...);
        return s;
    }
    template <class... A>
    void Exec(const char* sql, const A&... args)
    {
        if (Reading())
            throw DbError("SQL: a write inside a read session");
        Query(sql, args...).Run();
    }
    void ExecScript(const char* sql);
    int64_t Changes();

    const std::string& DataDir() const { return FDir; }
    std::string ObjectFile(const std::string& objKey) const;
    std::string UploadFile(const std::string& reqId) const;

    // Next value of the global data-version counter.
    int64_t NextDataVer();

    std::optional<UserRow> FindUser(const std::string& name);
    std::optional<UserRow> FindUserById(int64_t id);
    int64_t AddUser(const std::string& name, const std::string& password);
    // False for a wrong password and for a user who has none.
    bool CheckPassword(int64_t userId, const std::string& password);
    // An empty password leaves the user without one. Every token of the user
    // but keepToken is revoked, so a changed password shuts out old sessions.
    void SetPassword(int64_t userId, const std::string& password, const std::string& keepToken = std::string());
    // The same in two steps, so that the slow hashing runs outside the store lock:
    // the stored form of a password (no lock needed), then the write (under the lock).
    static std::string HashPassword(const std::string& password);
    void SetPasswordHash(int64_t userId, const std::string& hash, const std::string& keepToken);
    // The stored form of a user's password ("" for none); check it with VerifyPassword outside the lock.
    std::string PasswordHash(int64_t userId);
    static bool VerifyPassword(const std::string& stored, const std::string& password);
    void RevokeUserTokens(int64_t userId, const std::string& keepToken);
    // A new token for the user, valid for lifetime seconds; only its digest is stored.
    std::string CreateToken(int64_t userId, int64_t lifetime);
    bool RevokeToken(const std::string& token);
    // The user of a valid, unexpired token.
    std::optional<UserRow> CheckToken(const std::string& token);

    std::optional<ContentRow> FindContent(const std::string& fileId);
    std::optional<ContentRow> FindContentByObjKey(const std::string& objKey);
    // Puts a finished object file into the store under a new random object
    // key unless a content of the same bytes (its MD5 and SHA-256) is there
    // already; bytes of the same MD5 as a content of other bytes become a
    // content of their own. A lost content of the same SHA-256 is healed
    // from them; one whose SHA-256 was never known only for holder (the
    // account storing them, 0: none) when it holds it: in place when no
    // other account holds it, else holder's files move to these bytes'
    // content and the others' stay lost. The file itself is deleted
    // once the row is committed. Returns the row.
    // bytesSynced: the file's bytes are on disk already. sha256: the file's,
    // "" to have it read here.
    ContentRow StoreContent(const std::string& file, const std::string& md5Hex, int64_t size,
                            const std::string& md5B64, const std::string& crc64, const std::string& fileType,
                            bool bytesSynced = false, const std::string& sha256 = std::string(), int64_t holder = 0);
    // An object of the metadata store, stored like a content; source: the file
    // id of the content it was derived from, "" for none.
    void PutMetaObject(const std::string& key, const std::string& file, const std::string& source = std::string());
    std::optional<ContentRow> FindMetaObject(const std::string& key);
    // The content a metadata object was derived from: as recorded, else a digest
    // the key names (older stores, objects put by hand); "" for neither.
    std::string MetaObjectSource(const std::string& key);
    // The metadata object of that key for the user: the one derived from a
    // content the user holds (the derived data of two contents of one MD5
    // name the same keys, and are kept apart), or one derived from none.
    std::optional<ContentRow> FindMetaObjectFor(const std::string& key, int64_t userId);
    // Whether one of the user's files holds that content (its key) now.
    bool HoldsContent(int64_t userId, const std::string& fileId);
    // Reads, on a thread of its own, the objects of the contents stored
    // before their SHA-256 was kept and records it, a few rows at a time
    // under the store's lock; stops with the store. A content whose object
    // does not hold its MD5's bytes gets none (said on the error output).
    void RecordMissingDigests();
    // An object found not to hold its content's bytes (sha256: the digest
    // it was checked against, "" for the MD5 alone; checked: the object file
    // as it was read): the content is marked lost as a missing one is (never
    // served or taken for new files, healed by the next upload of its
    // bytes), its files move to a new version, and the object is moved into
    // AsideFolder as "damaged-KEY", kept. In a transaction of its own when
    // none is open, under the store's lock. False when the content or its
    // object file had changed meanwhile (nothing marked): a file healed
    // under the key since is not the one that was read.
    bool MarkDamaged(const std::string& fileId, const std::string& objKey, const std::string& sha256,
                     const std::string& why, const ObjectStamp& checked);
    // The checked read of a content's object (CheckObjectFile): fd the open
    // object, -1 to open it here. A check that found its bytes is kept by
    // the object's stamp (CheckedSince); one that found other bytes marks
    // the content damaged by that stamp (unless mark is false); a read
    // error marks nothing and is said. lockHeld: the caller holds the
    // store's lock (and its transaction). failRead: a read to fail for a
    // test (see CheckObjectFile), -1 to take it from the fault set for
    // method "READ" (kind "eio", ARG the read's number).
    struct CheckHow {
        int Fd = -1;
        bool Mark = true;
        bool LockHeld = false;
        int FailRead = -1;
    };
    ObjectCheck CheckObject(const ContentRow& content, const CheckHow& how);
    // The same on a thread of the store's (a download reads on meanwhile);
    // fd is the caller's, kept open until done ran.
    void CheckInBackground(const ContentRow& content, int fd, std::function<void(const ObjectCheck&)> done);
    // Whether the object file of that stamp was found to hold its content's
    // bytes since it last changed.
    bool CheckedSince(const std::string& objKey, const ObjectStamp& stamp);
    // The read fault set for tests (method "READ"): the number of the read
    // of the next check to fail, 0 for none.
    int TakeReadFault(bool lockHeld = false);
    // Contents RecordMissingDigests has recorded (for tests and the log).
    int64_t DigestsRecorded() const { return FDigestsRecorded; }

    // Moves the log of committed writes into the database on a connection of
    // its own, beside the writes rather than in the way of one; once the log
    // has grown past its bound, it is also started again from its beginning
    // and cut back. The service calls it often; true when the log is still
    // over its bound (call again soon).
    bool Checkpoint();
    // Leaves every checkpoint to Checkpoint: none runs inside a write.
    void StopWriterCheckpoints();
    // From now on the log's pages are handed to the disk as they are
    // committed, on a thread of the store's own: a synced commit then waits
    // for its own pages, not for all that busy writers put in the log since
    // the last sync (tens of MiB a second). Leaves every checkpoint to
    // Checkpoint too.
    void WriteOutLogAsCommitted();
    // From now on the log is moved into the database on a thread of the
    // store's own: every 250 ms, and at once when a commit takes it past its
    // bound (under writes alone tens of MiB arrive between two looks). Past
    // a hard bound, a thread about to take the store's lock waits (a bounded
    // time) for the log's restart rather than grow the file further, however
    // slow the disk. Implies WriteOutLogAsCommitted.
    void KeepLogBounded();
    // Inside a read session: ends its snapshot; the next query takes a new
    // one. A read of many rows in steps so never holds one snapshot for long
    // (the log can be restarted between the steps). longRead: the new
    // snapshot may last a while (see ReadSession).
    void RenewRead(bool longRead = false);

    // Inside a write transaction (WriteTransaction): fn runs if it commits,
    // undo if it is rolled back before a commit was tried. A commit that
    // fails has an unknown fate (its frames may be in the log, to be
    // replayed at the next start): then neither runs, and nothing it names
    // is removed; SettleFiles settles the files from the rows that survived.
    // A file to be removed stays until its removal is committed.
    void AfterCommit(std::function<void()> fn);
    void OnRollback(std::function<void()> undo);

    // At the service's start, before it serves. Nothing a user holds is
    // removed or changed for devices to carry out: an object that no row
    // names (a kill between its move and its row's commit, a commit that
    // failed and was not replayed), and an upload's object whose request is
    // gone, is moved aside into AsideFolder, named in MovedAside; a content
    // whose object is missing keeps its row and its files, marked missing
    // (listed as such, never served, healed by the next upload of the same
    // content), each file named in Missing; a content marked missing whose
    // object is back with the right bytes is marked present again (Found);
    // one whose object is not of its size is marked likewise and the object
    // kept aside (MarkDamaged). The bodies PUTs were writing when the
    // service ended are removed (none was answered).
    struct Settled {
        int Objects = 0;
        int UploadObjects = 0;
        // Bodies of PUTs that a stop cut off (removed: none was answered).
        int Parts = 0;
        std::vector<std::string> MovedAside;
        std::vector<std::string> Missing;
        std::vector<std::string> Found;
    };
    Settled SettleFiles();
    // Where SettleFiles puts the objects no row names; emptied only by hand.
    std::string AsideFolder() const;
    // The files whose content is missing, as "USER:PATH", with the content's
    // id, size and when it was found missing; a missing content no file
    // holds (a metadata object) has an empty name.
    struct MissingFile {
        std::string Name;
        std::string FileId;
        int64_t Size = 0;
        int64_t Since = 0;
    };
    std::vector<MissingFile> ListMissing();
    // Bytes of the database's log file now.
    int64_t LogBytes() const;

    Usage UsageOf(int64_t userId);
    // Sets every account's running sums to what its rows hold; the number of
    // accounts whose sums were wrong.
    int CheckUsage();

    // The fault set for a method, used up by one when it has a count.
    std::optional<FaultRow> TakeFault(const std::string& method);
    // The same with the store's lock held.
    std::optional<FaultRow> TakeFaultHeld(const std::string& method);
    void SetFault(const FaultRow& f);
    void ClearFaults(const std::string& method);
    std::vector<FaultRow> ListFaults();

    void RecordRequest(const std::string& method, const std::string& target, const std::string& headers,
                       const std::string& body);
    std::vector<RequestRow> ListRequests(const std::string& method, int limit);

    // The secret of the signed object-store links, made at first use in the data folder.
    const std::string& LinkKey();

private:
    friend class ReadSession;
    // The store's statements stay prepared between calls, each connection's
    // own (a connection runs one thread's statements at a time): preparing
    // them again was a good part of a write's time under the lock.
    Stmt Kept(sqlite3* db, const char* sql);
    struct KeptStmt {
        sqlite3_stmt* Stmt = nullptr;
        std::atomic<bool> InUse{false};
    };
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    std::mutex FKeptLock;
    std::unordered_map<sqlite3*, std::unordered_map<std::string, KeptStmt, TextHash, std::equal_to<>>> FKept;
    friend class WriteTransaction;
    void Migrate();
    // Puts file (of the content fileId's digest) in place of its lost object objKey.
    void HealObject(const std::string& file, const std::string& fileId, const std::string& objKey, bool bytesSynced);
    // The files that hold the content move to a new version, their
    // accounts' trees with them: a device in step hears of a mark once.
    void MoveFilesOf(const std::string& fileId);
    // Whether an account but userId holds the content.
    bool HeldByOthers(const std::string& fileId, int64_t userId);
    // The user's files of content from take content to, at a new version.
    void MoveHoldersFiles(int64_t userId, const std::string& from, const ContentRow& to);
    void DigestLoop();
    // Objects set aside as damaged whose bytes hold their content after all
    // (read again at each pass): moved back, their content present again.
    void TakeBackAside();
    void Remember(const std::string& objKey, const ObjectStamp& stamp);
    std::mutex FCheckedLock;
    std::unordered_map<std::string, ObjectStamp> FChecked;
    // The threads of CheckInBackground and their work.
    void CheckLoop();
    std::mutex FCheckLock;
    std::condition_variable FCheckWake;
    std::deque<std::function<void()>> FCheckWork;
    std::vector<std::thread> FCheckThreads;
    bool FCheckStop = false;
    std::condition_variable FDigestWake;
    std::mutex FDigestLock;
    std::atomic<bool> FDigestStop{false};
    std::atomic<int64_t> FDigestsRecorded{0};
    std::thread FDigestThread;
    sqlite3* Conn();
    bool Reading();
    sqlite3* TakeReader();
    void GiveReader(sqlite3* db);
    void EnterLongRead();
    void LeaveLongRead();

    std::string FDir;
    std::string FLinkKey;
    std::once_flag FLinkKeyRead;
    sqlite3* FDb = nullptr;
    StoreLock FLock;
    // Connections that only read, each used by one thread at a time; the
    // long read sessions open, and whether a restart of the log waits for
    // them to end (new long ones wait for the restart meanwhile).
    std::mutex FReadLock;
    std::vector<sqlite3*> FReaders;
    int FLongReads = 0;
    bool FRestartWanted = false;
    std::condition_variable FReadsChanged;
    sqlite3* FCheckpointer = nullptr;
    // The log's frames the writer committed since they were last handed to
    // the disk, the frames it held after the last commit, and the thread
    // handing them.
    static int LogGrew(void* store, sqlite3* db, const char* name, int frames);
    std::string LogFile() const;
    void WriteOutLoop();
    std::mutex FWriteOutLock;
    std::condition_variable FWriteOutWake;
    int64_t FLogUnwritten = 0;
    int FLogFramesSeen = 0;
    bool FWriteOutStop = false;
    std::thread FWriteOut;
    // The checkpointer (KeepLogBounded): woken when a commit takes the log
    // past its bound; the threads held at the gate wait for room in the
    // log; the bytes of one frame of the log. Under FWriteOutLock.
    void CheckpointLoop();
    void WaitForLogRoom();
    std::condition_variable FCheckpointWake;
    std::condition_variable FLogRoom;
    bool FCheckpointDue = false;
    int64_t FFrameBytes = 0;
    // A wait at the gate ran out: the gate is open until the log is started again.
    bool FLogStuck = false;
    std::thread FCheckpointThread;
    // The log's frames at the last checkpoint, and its pages' size.
    int FLogFrames = -1;
    int64_t FLogPageSize = 0;
    int64_t LogPageSize();
    // Requests to record, waiting for the writer; how many were queued and
    // how many of those are written.
    std::mutex FRecordsLock;
    std::vector<RequestRow> FRecords;
    uint64_t FRecordsQueued = 0;
    uint64_t FRecordsWritten = 0;
    bool FRecordsWriting = false;
    // The thread writing the group: its wait for the writer goes as early as
    // the caller of a record in it that used least.
    std::thread::id FRecordsLeader;
    // Why the records of a group that failed were not written, by number.
    std::map<uint64_t, std::string> FRecordErrors;
    std::condition_variable FRecordsDone;
    // What the write transaction open does once it ends.
    std::vector<std::function<void()>> FAfterCommit;
    std::vector<std::function<void()>> FUndo;
    // Contents whose objects a commit that failed left in the folder, by
    // file id and SHA-256: stored again, they take the same object rather
    // than another.
    std::map<std::string, std::string> FUnsettled;
    std::vector<std::pair<std::string, std::string>> FStoredNow;
};

// Reads on this thread go to a connection of their own, in one snapshot,
// without the store's lock: a read of many rows holds up no other call
// (the database lets readers and its one writer run at once).
class ReadSession {
public:
    // longRead: the session may take a while (one snapshot of many rows);
    // while the database's log waits to be restarted it waits first, a
    // bounded time, until the restart is done.
    explicit ReadSession(CloudStore& store, bool longRead = false);
    ~ReadSession();
    ReadSession(const ReadSession&) = delete;
    ReadSession& operator=(const ReadSession&) = delete;

private:
    friend class CloudStore;
    void Renew(bool longRead);

    CloudStore& FStore;
    bool FLong;
    sqlite3* FDb;
    CloudStore* FOuterStore;
    sqlite3* FOuterDb;
    ReadSession* FOuter;
};

// One transaction of the writing connection (under the store lock): begun
// at once, rolled back unless Commit ran. A commit that fails (its sync
// among them) is rolled back here and the error says what failed; the
// files it put in the store stay (see AfterCommit).
class WriteTransaction {
public:
    explicit WriteTransaction(CloudStore& store);
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    void Commit();

private:
    // fateKnown false: the commit failed, its rows may yet come back.
    void End(bool committed, bool fateKnown = true);
    CloudStore& FStore;
    bool FOpen = true;
};

// While it lives (under the store lock), every commit of the writing
// connection is synced before it returns: what it acknowledges survives a
// power cut, with every commit before it.
class SyncedCommits {
public:
    explicit SyncedCommits(CloudStore& store);
    ~SyncedCommits();
    SyncedCommits(const SyncedCommits&) = delete;
    SyncedCommits& operator=(const SyncedCommits&) = delete;

private:
    CloudStore& FStore;
};

// Copies the file into a fresh file of the object folder while taking its digests.
struct ObjectFacts {
    int64_t Size = 0;
    std::string Md5Hex;
    std::string Md5B64;
    std::string Crc64;
    std::string Sha256Hex;
};
ObjectFacts DigestFile(const std::string& file);

// The store's steps that make files survive a power cut; each raises when the
// system does not confirm it. A stored row never names a file before these
// ran for it.
void SyncFile(const std::string& file);
void SyncFd(int fd, const std::string& what);
// The folder's entries (a file linked or renamed into it).
void SyncFolder(const std::string& dir);
// For tests: asked after a check found an object not holding its
// content's bytes, before it is marked (with the store's lock not held).
void SetCheckCall(std::function<void(const ContentRow& content)> call);
// For tests: asked before each of the store's syncs, the database's own
// among them, with the file's path; false makes that sync fail.
void SetSyncCall(std::function<bool(const std::string& path)> call);

} // namespace cloud
