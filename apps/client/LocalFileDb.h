// The local file index database: one SQLite file "FileIndexs.db" per user
// with the client's record of every file of the cloud folder (FileIndex), the
// persistent task queue (Task) and a few folder settings (UserEnv). Shelvane
// reads the same file from other processes, so its place, schema, columns and
// state numbers are fixed.
//
// Each thread that uses the database has its own TLocalFileDb and connection;
// SQLite's locking with the busy time-out serialises the writers. The file is
// kept in WAL journal mode: readers in other processes read the last committed
// state while the client writes, and a writer never waits for a reader.
#pragma once

#include "SysUtils.h"
#include "UnitFileIndex.h"
#include "UnitFileIndexList.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <memory>

struct sqlite3;

KORVANE_EXCEPTION(ELocalFileDbError, Exception)

// Busy time-out of the client's connections, in ms.
constexpr int LocalFileDbBusyTimeOut = 10000;
// Busy time-out that Shelvane's readers use, in ms.
constexpr int LocalFileDbReaderBusyTimeOut = 30000;

// States of a Task row: waiting and taken by the task thread. No task is ever
// given up: one that keeps failing waits longer between attempts.
constexpr int32_t TaskStateWaiting = 0;
constexpr int32_t TaskStateTaken = 1;
// A task that waits on the service (the metadata of a content not derived
// yet): it is not taken until the task thread lets it wait again, so it holds
// nothing back; a sign-in makes it waiting at once.
constexpr int32_t TaskStateAwaiting = 2;
// Failed attempts from which a task counts as failing again and again (tray hint, log).
constexpr int32_t TaskRetryKeepsFailing = 10;

// UserEnv key of the tree version the service last listed in full; it
// belongs to the index, so ClearAll drops it with the rows.
inline const QString UserEnvListedVer = QStringLiteral("ListedVer");

// Row mapping: a FileIndex row carries its State in DataTag; a Task row its
// AutoKey in ID, Action in DataTag and State in DataStatus.
class ILocalFileDb {
public:
    virtual ~ILocalFileDb() = default;

    // Closes any open connection and opens the user's database, creating the
    // folder and the tables as needed; writes the folder as "Current".
    virtual bool OpenUserDb(const QString& UserId) = 0;
    virtual void CloseDb() = 0;
    // The value of a folder setting; empty when there is none.
    virtual QString GetUserEnv(const QString& Key) = 0;
    virtual void SetUserEnv(const QString& Key, const QString& Value) = 0;
    // The row of a path (without regard to case); nil when there is none.
    virtual std::unique_ptr<TFileIndex> GetFileIndex(const QString& Path) = 0;
    // Inserts or updates the row with the record and its DataTag as state; "/" gets no row.
    virtual int32_t UpdateFileIndex(const QString& Path, const TFileIndex& Index) = 0;
    virtual void DeleteFileIndex(const QString& Path) = 0;
    virtual void SetFileState(const QString& Path, int32_t DataVer, int32_t State) = 0;
    virtual void SetFileMetaData(const QString& Path, const QString& MetaData) = 0;
    // The rows whose path is LIKE PathPrefix + "%", by path descending; with
    // OnlyWithoutMeta only those whose MetaData is ''. Returns the count.
    virtual int32_t ListFileIndex(const QString& PathPrefix, TFileIndexList& List, bool OnlyWithoutMeta) = 0;
    // Queues a task; with UpdateIndex the file's row takes the action as state.
    virtual void AddTask(int32_t Action, const TFileIndex& Index, bool UpdateIndex) = 0;
    // The next waiting task, now marked taken; nil when none waits.
    virtual std::unique_ptr<TFileIndex> GetNextTask() = 0;
    // A task of the path, content id and action exists, in any state.
    virtual bool FindTask(const TFileIndex& Index, int32_t Action) = 0;
    virtual int64_t TaskCount() = 0;
    // Removes the task; a delete task (action 4) removes the file's row too,
    // other tasks with UpdateIndex write their result into it.
    virtual void CompleteTask(TFileIndex& Task, int32_t State, bool UpdateIndex) = 0;
    // Takes up to Count waiting tasks, fewest failures first, then in queue order.
    virtual void FetchTaskBatch(int32_t Count, TFileIndexList& List) = 0;
    virtual void FailTask(int32_t AutoKey, int32_t State) = 0;
    // Every task waits again.
    virtual void ResetTasks() = 0;
    // A taken task waits again without counting a failure.
    virtual void ReleaseTask(int32_t AutoKey) = 0;
    // The content a running download is about to put in place, kept so that
    // an attempt killed after the move never takes it for a local edit.
    virtual void SetTaskFileId(int32_t AutoKey, const QString& FileId) = 0;
    // The failures counted so far for the task; 0 when there is no such task.
    virtual int32_t TaskRetryCount(int32_t AutoKey) = 0;
    virtual int64_t TaskCountInState(int32_t State) = 0;
    // Tasks that failed at least MinRetry times (metadata tasks, whose count
    // is of their looks at the service, aside).
    virtual int64_t FailingTaskCount(int32_t MinRetry) = 0;
    // A taken task waits on the service: not taken again until resumed. It
    // counts one more attempt, so that fresh work goes first.
    virtual void AwaitTask(int32_t AutoKey) = 0;
    // An awaiting task waits again.
    virtual void ResumeTask(int32_t AutoKey) = 0;
    virtual QList<int32_t> AwaitingTaskKeys() = 0;
    // The paths of the files whose metadata tasks (action 7) wait on the
    // service, at most Max of them, by path.
    virtual QStringList MetaWaitPaths(int32_t Max) = 0;
    // Tasks other than the metadata tasks (action 7), whose files are on the
    // service and wait only for what the service derives from them.
    virtual int64_t SyncTaskCount() = 0;
    // Tasks that touch a file or the service's copy of it: every action but
    // the metadata follow-ups (7, 8, 9), which change no file's row.
    virtual int64_t FileTaskCount() = 0;
    // The tasks of the path start their failure count afresh (the file changed).
    virtual void ResetTaskRetry(const QString& Path) = 0;
    // Some task of the path waits or runs.
    virtual bool PathHasTask(const QString& Path) = 0;
    // A task of the path and action waits to be taken (a taken one does not count).
    virtual bool TaskWaits(const QString& Path, int32_t Action) = 0;
    virtual void DeleteTask(const TFileIndex& Task) = 0;
    // The local copy of a file as the client last had it in step with the
    // service: written when the client installs a download or finishes an
    // upload (Size and ModiDate of the local file, FileId its MD5, DataVer
    // the service's version). What differs from it locally is a local edit.
    // Nil when the client never had the file in step.
    virtual std::unique_ptr<TFileIndex> GetSyncedCopy(const QString& Path) = 0;
    // Keeps the record of an in-step row unless one is kept already.
    virtual void KeepSyncedCopy(const TFileIndex& Row) = 0;
    // Completes the task as CompleteTask with UpdateIndex does, and in the same
    // transaction records Copy (Path, Size, ModiDate, FileId, DataVer) as the
    // in-step local copy; the row takes its Size and ModiDate.
    virtual void CompleteTaskInStep(TFileIndex& Task, int32_t State, const TFileIndex& Copy) = 0;
    // The file on disk whose bytes an in-step copy records: its device,
    // inode, and times of modification, change and creation (ns; 0 when not
    // known) as the file system gave them.
    struct TSyncedFile {
        QString Path, FileId;
        int64_t Size = 0;
        int32_t DataVer = 0;
        uint64_t Device = 0, Inode = 0;
        int64_t ModifiedNs = 0, ChangedNs = 0, BornNs = 0;
    };
    // Notes which file holds the in-step copy of Path, when that copy is still
    // of File's size and content id; a new in-step copy forgets it.
    virtual void SetSyncedFile(const TSyncedFile& File) = 0;
    // The in-step copies noted as held by that file.
    virtual QList<TSyncedFile> SyncedFilesOf(uint64_t Device, uint64_t Inode) = 0;
    // Every in-step copy whose file is noted, by path.
    virtual QHash<QString, TSyncedFile> SyncedFileNotes() = 0;
    // A row that moves to another path with its file, in step at DataVer.
    struct TRowMove {
        QString From, To;
        int32_t DataVer = 0;
    };
    // Moves each row (and its in-step copy) to its new path in one
    // transaction, keeping its content id, size, time and metadata; the row
    // is in step at the given version. A row already at a new path is replaced.
    virtual void MoveFileIndexRows(const QList<TRowMove>& Moves) = 0;
    // Empties the queue and the index (with the listed version); the folder settings stay.
    virtual void ClearAll() = 0;
};

class TLocalFileDb : public ILocalFileDb {
public:
    TLocalFileDb();
    explicit TLocalFileDb(const QString& UserId);
    ~TLocalFileDb() override;
    TLocalFileDb(const TLocalFileDb&) = delete;
    TLocalFileDb& operator=(const TLocalFileDb&) = delete;

    // "<drive root>/QzDll/<user id>/", where the user's database lives.
    static QString UserDbFolder(const QString& UserId);

    bool OpenUserDb(const QString& UserId) override;
    void CloseDb() override;
    QString GetUserEnv(const QString& Key) override;
    void SetUserEnv(const QString& Key, const QString& Value) override;
    std::unique_ptr<TFileIndex> GetFileIndex(const QString& Path) override;
    int32_t UpdateFileIndex(const QString& Path, const TFileIndex& Index) override;
    void DeleteFileIndex(const QString& Path) override;
    void SetFileState(const QString& Path, int32_t DataVer, int32_t State) override;
    void SetFileMetaData(const QString& Path, const QString& MetaData) override;
    int32_t ListFileIndex(const QString& PathPrefix, TFileIndexList& List, bool OnlyWithoutMeta) override;
    void AddTask(int32_t Action, const TFileIndex& Index, bool UpdateIndex) override;
    std::unique_ptr<TFileIndex> GetNextTask() override;
    bool FindTask(const TFileIndex& Index, int32_t Action) override;
    int64_t TaskCount() override;
    void CompleteTask(TFileIndex& Task, int32_t State, bool UpdateIndex) override;
    void FetchTaskBatch(int32_t Count, TFileIndexList& List) override;
    void FailTask(int32_t AutoKey, int32_t State) override;
    void ResetTasks() override;
    void ReleaseTask(int32_t AutoKey) override;
    void SetTaskFileId(int32_t AutoKey, const QString& FileId) override;
    int32_t TaskRetryCount(int32_t AutoKey) override;
    int64_t TaskCountInState(int32_t State) override;
    int64_t FailingTaskCount(int32_t MinRetry) override;
    void AwaitTask(int32_t AutoKey) override;
    void ResumeTask(int32_t AutoKey) override;
    QList<int32_t> AwaitingTaskKeys() override;
    QStringList MetaWaitPaths(int32_t Max) override;
    int64_t SyncTaskCount() override;
    int64_t FileTaskCount() override;
    void ResetTaskRetry(const QString& Path) override;
    bool PathHasTask(const QString& Path) override;
    bool TaskWaits(const QString& Path, int32_t Action) override;
    void DeleteTask(const TFileIndex& Task) override;
    std::unique_ptr<TFileIndex> GetSyncedCopy(const QString& Path) override;
    void KeepSyncedCopy(const TFileIndex& Row) override;
    void CompleteTaskInStep(TFileIndex& Task, int32_t State, const TFileIndex& Copy) override;
    void SetSyncedFile(const TSyncedFile& File) override;
    QList<TSyncedFile> SyncedFilesOf(uint64_t Device, uint64_t Inode) override;
    QHash<QString, TSyncedFile> SyncedFileNotes() override;
    void MoveFileIndexRows(const QList<TRowMove>& Moves) override;
    void ClearAll() override;

    const QString& FileName() const { return FFileName; }
    // The MetaData column of a path's row; empty when there is none.
    QString GetFileMetaData(const QString& Path);

private:
    class TQuery;

    // A named parameter for the next statement; names without the ":" and without case.
    void Param(const QString& Name, const QVariant& Value);
    // Runs a statement that returns no rows, with the pending parameters.
    void Exec(const QString& Sql);
    // Runs f inside one write transaction; a failure rolls it back and raises again.
    template <class F>
    void InTransaction(F&& f);
    // CompleteTask inside a transaction that is open already.
    void DoCompleteTask(TFileIndex& Task, int32_t State, bool UpdateIndex);
    void SaveSyncedCopy(const TFileIndex& Copy, bool KeepExisting);
    // The row upsert behind UpdateFileIndex and AddTask.
    void SaveFileIndexRow(const QString& Path, const TFileIndex& Index, int32_t State);
    sqlite3* Connection() const;

    QString FFileName;
    sqlite3* FDb = nullptr;
    QHash<QString, QVariant> FParams;
};
