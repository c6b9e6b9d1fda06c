// Nimbra's synchronisation worker: takes the tasks that the main window and
// the full synchronisation queue in the file index database, carries them out
// one at a time against the remote file service and the object store, writes
// the results back and tells the file explorer which local path changed. It
// has its own database connection and service client and never touches a window.
#pragma once

#include "FileSettle.h"
#include "LocalFileDb.h"
#include "RFSServiceClient.h"
#include "ThreadEx.h"
#include "UnitFileIndex.h"
#include "UnitFileIndexList.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

// Task actions, shared with the full synchronisation and the index states.
enum TTaskAction : int32_t {
    taUpload = 1,
    taDownload = 2,
    taFileMeta = 3,
    taDelete = 4,
    taRefreshMeta = 6,
    taMetaFollowUp = 7,
    taMetaFile = 8,
    taRelatedFile = 9,
};

// The local file of a metadata store key below the work folder, spelled as
// the programs that read it spell it.
QString MetaFileLocal(const QString& tmpDir, const QString& key);

// Index state of a file whose upload the service refused for good.
constexpr int32_t FileStateRefused = 12;

// What an action returns when it waits on the service: the task is set aside
// and taken again after the "sleepTime" pause; it is not a failure.
constexpr int32_t TaskAwaitsService = 2;
// What an upload returns while its file is still being written: the task is
// set aside until the file may have settled; it is not a failure.
constexpr int32_t TaskAwaitsSettle = 3;
// How long a metadata task waits for the service to derive the metadata of
// its content before it ends without it (ms). A record that comes later
// gives the file a new version and reaches the client with it.
constexpr int64_t MetaWaitLimitMs = 20000;

class TRFSTaskThread : public TThreadEx {
    KV_CLASS(TRFSTaskThread)
public:
    // Created suspended with the interval Inv (ms); opens the database of the
    // signed-in user. The service client is made on the first pass.
    explicit TRFSTaskThread(uint32_t Inv = 1000);
    ~TRFSTaskThread() override;

    // Queues a copy of task in front of the database queue, with action as its
    // DataTag, and wakes the worker unless it is busy.
    void AddTask(int32_t action, const TFileIndex& task);

    bool Online() const { return FOnline; }
    QString RootDir() const;
    void SetRootDir(const QString& v);
    QString TmpDir() const;
    void SetTmpDir(const QString& v);
    QString SvrUrl() const;
    void SetSvrUrl(const QString& v);

    // Base address of the metadata store; empty: the setting "metaUrl".
    void SetMetaUrl(const QString& v);

    // Failed attempts from which a task counts as failing again and again
    // (logged, and shown in the tray hint; it is tried on all the same), and
    // the pause after the first failure (doubling with every further one, up
    // to MaxDelayMs).
    void SetRetryPolicy(int32_t failingAttempts, int64_t firstDelayMs, int64_t maxDelayMs);
    // Tasks failing again and again, as of the last pass.
    int64_t FailingCount() const { return FFailing; }
    // The pause between two looks of a waiting metadata task (< 0: the
    // setting "sleepTime") and how long it waits in all, in ms.
    void SetMetaWait(int64_t pauseMs, int64_t limitMs);
    // How long a local file must stay unchanged before it is sent (ms); 0
    // sends it as it is found.
    void SetSettleTime(int64_t ms);
    // The rule itself, whose clocks and looks tests replace before the thread runs.
    TFileSettle& Settle() { return FSettle; }
    // How long the upload of a file that keeps changing waits at most (ms)
    // before a copy of it is sent; 0 waits until it stops.
    void SetChangingLimit(int64_t ms);
    // The limits as set, for other threads to read.
    int64_t ChangingLimit() const { return FChangingLimitMs; }
    int64_t OpenWriterLimit() const { return FOpenWriterLimitMs; }
    // The cloud paths whose uploads wait for their files to be written to the end, by path.
    QStringList SettlingPaths() const;
    // Those files with why they wait: still being written, or unchanged but
    // held open by a program that may write again.
    struct TSettlingFile {
        QString Path;
        bool HeldOpen = false;
        // It keeps changing and never paused long enough for a whole copy.
        bool NeverQuiet = false;
        bool operator==(const TSettlingFile&) const = default;
    };
    QList<TSettlingFile> SettlingFiles() const;

    // The token of the signed-in user, read afresh for every call.
    QString GetToken() const;
    // Runs the task's action: 0 when it is finished (and completed in the
    // database), non-zero when it is to be tried again.
    int32_t RunTask(TFileIndex& task);
    // Tells the explorer that the attributes of the file's local path changed.
    void NotifyStateChanged(const QString& cloudPath);
    // Completes the task in the database and tells the explorer.
    void CompleteTaskAndNotify(TFileIndex& task, int32_t State, bool UpdateIndex);
    // Completes the task in step, with copy as the local file the client
    // wrote or sent, and tells the explorer.
    void CompleteInStepAndNotify(TFileIndex& task, const TFileIndex& copy);
    // One pass over the queue, as the worker runs it on every wake.
    int32_t RunPass();

    // The local path of a cloud path below RootDir; empty for a path that
    // would lead elsewhere ("..", ".", backslashes, NUL).
    QString LocalPathOf(const QString& cloudPath) const;

protected:
    int32_t DoExecute() override { return RunPass(); }

    virtual int32_t UploadFileTask(TFileIndex& task);
    virtual int32_t DownloadFileTask(TFileIndex& task);
    virtual int32_t DownloadAttribTask(TFileIndex& task);
    virtual int32_t DeleteFileTask(TFileIndex& task);
    virtual int32_t RefreshAttribTask(TFileIndex& task);
    virtual int32_t MetaDataTask(TFileIndex& task);
    virtual int32_t MetaFileTask(TFileIndex& task);
    virtual int32_t RelatedFileTask(TFileIndex& task);

    IRFSService& Service();
    ILocalFileDb& Db() { return *FDb; }

private:
    bool CheckOnline();
    std::unique_ptr<TFileIndex> TakeMemoryTask();
    // Runs one task with its failure handling.
    void RunOne(TFileIndex& task);
    void TaskFailed(TFileIndex& task);
    // Returns a taken task to the queue: as a failed attempt, or released
    // without counting one. When the database will not take it (locked past
    // its busy time-out, full), the task is put back at the next pass, so
    // that no task stays taken while nothing runs it.
    void PutBack(int32_t autoKey, bool failed);
    void PutBackLeftovers();
    // A taken task is held back this pass: tried already, or in its pause.
    bool HoldBack(const TFileIndex& task);
    bool InBackOff(int32_t autoKey) const;
    // Queues a metadata file (action 8) by its store key, for the file at
    // path: its completion is told to the explorer as a change of that file,
    // so that a preview of it shows what arrived.
    void QueueMetaFile(const QString& key, const QString& path);
    void QueueDrawingCache(const QString& meta, const QString& path);
    // Queues the files that the metadata items of attribs name (action 8).
    void QueueMetaFiles(const QString& attribs, const QString& path);
    // Tasks set aside while they wait on the service whose pause is over wait again.
    void ResumeAwaitingTasks();
    // Metadata that came with a synchronisation: its files are fetched as the
    // refresh's follow-up fetches them.
    void FollowUpSyncedMeta(const TFileIndex& task);
    // Puts the downloaded file tmp (of content incomingId, when known) at local. What
    // stood there is kept as a conflict copy when it holds an edit the
    // client never sent: bytes neither of the copy last in step, nor of the
    // download, nor of placedId (an earlier attempt's), or a file a program
    // holds open for writing. False when the download did not land.
    bool PlaceDownload(const QString& cloudPath, const QString& tmp, const QString& local, const QString& incomingId,
                       const QString& placedId, TFileStamp& placed);
    // A new file that is, by its inode, size and time, a file in step at a
    // path it has left: made on the service from that content without its
    // bytes. False when it cannot be shown or the service would not; it is
    // then sent as any file is.
    bool UploadMovedFile(TFileIndex& task, const QString& local, const TFileStamp& stamp);
    // Notes the local file as the holder of the in-step copy of its path.
    void NoteSyncedFile(const QString& cloudPath, const QString& fileId, const TFileStamp& stamp);
    // Hands the path over to a download of what the service holds now.
    void QueueDownloadInstead(TFileIndex& task, const TFileIndex& remote);
    QString MetaUrl() const;

    std::mutex FListLock;
    TFileIndexList FList;
    std::unique_ptr<ILocalFileDb> FDb;
    std::unique_ptr<TRFSServiceClient> FService;
    mutable std::mutex FSettingsLock;
    QString FRootDir;
    QString FTmpDir;
    QString FSvrUrl;
    QString FMetaUrl;
    std::atomic<bool> FOnline{false};
    std::atomic<int64_t> FFailing{0};

    int32_t FFailingAttempts = TaskRetryKeepsFailing;
    int64_t FFirstDelayMs = 2000;
    int64_t FMaxDelayMs = 10 * 60 * 1000;
    using TClock = std::chrono::steady_clock;
    QHash<int32_t, TClock::time_point> FNotBefore;
    QSet<int32_t> FTriedThisPass;
    // Taken tasks not yet back in the queue; true: a failed attempt to count.
    QHash<int32_t, bool> FNotPutBack;
    int64_t FMetaPauseMs = -1;
    int64_t FMetaWaitLimitMs = MetaWaitLimitMs;
    // Metadata tasks waiting on the service: since when, and until when they are set aside.
    QHash<int32_t, TClock::time_point> FWaitingSince;
    QHash<int32_t, TClock::time_point> FAwaitUntil;
    TFileSettle FSettle;
    // Uploads set aside while their files are written: until when, and their paths.
    QHash<int32_t, TClock::time_point> FSettleUntil;
    mutable std::mutex FSettlingLock;
    QHash<int32_t, TSettlingFile> FSettling;
    // What the last upload that found its file still being written asks to
    // wait (ms), and whether a writer held the file open.
    int64_t FSettleWaitMs = 0;
    bool FSettleHeldOpen = false;
    bool FSettleNeverQuiet = false;
    std::atomic<int64_t> FChangingLimitMs{TFileSettle::DefaultChangingLimitMs};
    std::atomic<int64_t> FOpenWriterLimitMs{TFileSettle::DefaultSettleMs * TFileSettle::OpenWriterLimitFactor};
};

// A single file or folder name from the service: not empty, no separator,
// not "." or "..", no NUL.
bool IsPlainFileName(const QString& name);
// A relative key of "/"-separated plain names ("meta/ABC", "QzDwgViewer/Cache/X.png").
bool IsPlainKey(const QString& key);
// Percent-encodes what a URL may not hold as it stands (spaces, non-ASCII).
QString EncodeUrl(const QString& url);
// Where a local edit that lost a conflict is kept: "name (冲突 yyyy-MM-dd
// HHmmss).ext" beside the file, with " 2", " 3" ... before the ")" for a
// second copy in the same second.
QString ConflictCopyPath(const QString& cloudPath, const QDateTime& when, int n = 1);
// Fingerprints and file ids from the service that name files: 32 hex digits.
bool IsHex32(const QString& text);
