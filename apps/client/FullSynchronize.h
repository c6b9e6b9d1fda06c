// The full synchronisation: compares the index rows, the remote file list and
// a fresh scan of the local cloud folder and turns every difference into a
// queued task, a local deletion to the trash or the removal of a stale index
// row. It never transfers a file itself; the task thread does that.
#pragma once

#include "LocalFileDb.h"
#include "RFSServiceClient.h"
#include "UnitFileIndexList.h"
#include "UnitLoginResult.h"

#include <QHash>
#include <QMultiHash>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// What runs learn of moves under way on the service, kept from one run to
// the next by whoever runs them: new files on the service that wait for a
// move, since when; folders moves took files out of.
struct TRemoteMoveState {
    QHash<QString, std::chrono::steady_clock::time_point> HeldBack;
    QSet<QString> EmptiedByMoves;
};

// What the user said of removes withheld by an earlier run.
enum class TMassDeleteAnswer { None, Delete, Keep };

class TFullSynchronizer {
public:
    // Db and Rfs are the caller's and outlive this object. Root is the local
    // cloud folder.
    TFullSynchronizer(ILocalFileDb& Db, IRFSService& Rfs, const QString& Root);

    // The signed-in user; nil while nobody is signed in.
    void SetLogin(const TLoginResult* Login) { FLogin = Login; }
    // Where the runs keep what they learn of moves; without, this object does.
    void SetMoveState(TRemoteMoveState* State) { FMoves = State ? State : &FOwnMoves; }
    // Receives every log line as well (the main window's log box).
    std::function<void(const QString&)> OnLog;

    void SynchronizeFiles();

    // A run that would carry out the removal of files deleted on the service
    // withholds them when they are most of the files in step: at least two
    // and more than half of them, and when fewer than three, all of them.
    // The files stay as they are until the user answers.
    static bool IsMassRemoval(int64_t Removed, int64_t InStep);
    // The user's answer for the paths a question showed. Delete carries out
    // those of them still to be removed; Keep sends them to the service again.
    void SetMassDeleteAnswer(TMassDeleteAnswer Answer, const QStringList& Paths);
    // The paths this run withheld (folders end with "/"), and how many of them are files.
    const QStringList& WithheldRemovals() const { return FWithheld; }
    int WithheldFiles() const { return FWithheldFiles; }
    // Paths deleted on the service whose local file could not be moved to
    // the trash and stays, each with the reason.
    const QStringList& NotTrashed() const { return FNotTrashed; }
    // False when the run ended before it looked at removals (no usable list).
    bool RemovalsLookedAt() const { return FRemovalsLookedAt; }
    // Queues the attribute refresh of the whole tree, unless one waits already.
    void AddRefreshAttribTask();

    // Nil when there is no usable list; Stale then says whether the answer
    // proved the index wrong (so it has to be rebuilt) rather than the call
    // failing (so the index is kept for the next run). The service is asked
    // for the changes since the tree version it last listed in full (kept
    // apart from the versions the client's own uploads return, which may
    // pass a remote write that happened meanwhile); the answer must not be
    // behind that nor behind any version in LocalList.
    std::unique_ptr<TFileIndexList> GetRemoteFiles(const QString& Path, TFileIndexList& LocalList, int32_t Option,
                                                   bool* Stale = nullptr);
    // Every file and (with WithFolders) folder below Root that is not hidden,
    // with cloud paths.
    static void GetLocalFiles(const QString& Root, TFileIndexList& List, bool WithFolders);
    static void ScanFolder(const QString& Folder, TFileIndexList& List, bool WithFolders);
    static bool FileChanged(const TFileIndex& Local, const TFileIndex& Index);
    // Descending path order with ASCII letter case ignored.
    static int ComparePathDesc(TDataPacket* A, TDataPacket* B);
    // Moves a file or folder to the user's trash; false when it could not,
    // and then it stays where it is. Where names the trash entry or the reason.
    static bool DeleteToRecycleBin(const QString& FullPath, QString* Where = nullptr);

    const QString& RootDir() const { return FRootDir; }

    // How long a new file on the service waits when its bytes are in a file
    // in step here, for the other device's move to complete (ms), and the
    // clock it is measured on; tests replace them.
    static constexpr int64_t DefaultMoveWaitMs = 30000;
    int64_t MoveWaitMs = DefaultMoveWaitMs;
    std::function<std::chrono::steady_clock::time_point()> SteadyNow = [] { return std::chrono::steady_clock::now(); };

private:
    void AddLog(const QString& Line);
    // Tells file explorers that the file's state changed.
    void NotifyStateChanged(const QString& Path);
    // Queues the action and stores it as the row's state.
    void QueueTask(int32_t Action, const TFileIndex& Rec);
    void AddUploadTask(const TFileIndex& Rec);
    void AddDownloadTask(const TFileIndex& Rec);
    void AddDownloadAttribTask(const TFileIndex& Rec);
    void AddDeleteTask(const TFileIndex& Rec);
    // A file or folder in step here and gone from the service: the local
    // entry E and its index row.
    struct TRemoval {
        TFileIndex* Local;
        TFileIndex* Index;
    };
    // Carries out, withholds or (by the user's word) keeps the removals of a run.
    // False when some stay to be looked at again.
    bool SettleRemovals(const std::vector<TRemoval>& Removals, int64_t InStep);
    // Moves the removed entries to the trash, a folder whole; false when some stayed.
    bool AddSynDeleteTasks(const std::vector<TRemoval>& Removals);
    void DeleteLocalIndex(const TFileIndex& Index);
    // Rows left waiting for a task that is gone are looked at afresh.
    void RequeueLostRows(TFileIndexList& Index);
    // Drops local entries whose path differs only in case from one kept
    // before (the index holds one row for both); the spelling the index
    // already holds is kept first.
    void DropCaseClashes(TFileIndexList& Local, const TFileIndexList& Index);
    // Folders and files in step here that another device moved or renamed
    // on the service go to their new place here too, by a rename, so that
    // nothing is trashed and fetched again; the files inside that differ
    // from what the service moved (changed on either side, gone here) are
    // then dealt with one by one as ever. True when something moved.
    bool FollowRemoteMoves(const TFileIndexList& Index, const TFileIndexList& Remote, const TFileIndexList& Local);
    // Moves the local file or folder From to To (cloud paths) with the rows
    // of what a folder holds (Rows); false when it stays where it is.
    bool MoveHere(const QString& From, const QString& To, const std::vector<const TFileIndex*>& Rows,
                  const TFileIndexList& Remote, const TFileIndexList& Local, const TFileIndexList& Index);
    // A new file on the service whose bytes a file in step here holds (InStep,
    // by content id) waits for a while before it is fetched.
    bool MayBeMovedHere(const TFileIndex& Remote, const QMultiHash<QString, const TFileIndex*>& InStep);
    // The local file holds an edit since it was last in step: its size or
    // time moved, or its bytes did while its change time or inode moved.
    bool EditedHere(const TFileIndex& Local, const TFileIndex& Index);
    // Moves the local entry of a file or folder deleted on the service to
    // the trash, moved aside first and judged there: a file edited since it
    // was in step, or held open for writing, stays (EditKept; as a conflict
    // copy when its name was taken meanwhile); what a folder holds that is
    // not its files in step as the scan saw them is put back in place. Where
    // names the trash entry, or why it stayed.
    enum class TTrashOutcome { Trashed, EditKept, Stayed };
    TTrashOutcome TrashOnServiceWord(const TFileIndex& Index, QString& Where);
    // A folder gone from the service that moves emptied here holds nothing to
    // keep: it is removed, not trashed. False when it is not such a folder.
    bool RemoveFolderEmptiedByMoves(const TFileIndex& Index);
    // Marks every folder above Path as holding local work, so that a folder
    // gone from the service is not trashed with that work inside.
    void KeepParents(const QString& Path);

    ILocalFileDb& FDb;
    IRFSService& FRfs;
    QString FRootDir;
    const TLoginResult* FLogin = nullptr;
    QSet<QString> FKeptFolders;
    TMassDeleteAnswer FAnswer = TMassDeleteAnswer::None;
    QSet<QString> FAnswered;
    QStringList FWithheld;
    int FWithheldFiles = 0;
    QStringList FNotTrashed;
    bool FRemovalsLookedAt = false;
    // Folders made for moves in this run.
    QSet<QString> FMadeFolders;
    TRemoteMoveState FOwnMoves;
    TRemoteMoveState* FMoves = &FOwnMoves;
    // The files noted as holding in-step copies, as the run began.
    QHash<QString, ILocalFileDb::TSyncedFile> FNotes;
    // When this run's scan of the local folder began (wall clock, ns).
    int64_t FScanStartNs = 0;
    // The tree version of the last full list; stored once the run used it.
    int32_t FListedVer = -1;
};
