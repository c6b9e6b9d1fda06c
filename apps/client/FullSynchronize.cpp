#include "FullSynchronize.h"

#include "LocalReplace.h"
#include "LocalTrash.h"

#include "DateUtils.h"
#include "DigestUtils.h"
#include "FileSettle.h"
#include "LogUtils.h"
#include "Paths.h"
#include "Shell.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

const QString LogAction = QStringLiteral("SynchronizeFiles");

// Pending actions as index states and task actions.
constexpr int32_t ActUpload = 1;
constexpr int32_t ActDownload = 2;
constexpr int32_t ActDownloadAttrib = 3;
constexpr int32_t ActDelete = 4;
constexpr int32_t ActRefreshAttrib = 6;
constexpr int32_t StateRemovingLocally = 11;

// Bit 0 of DataStatus: the record has been claimed during this run.
bool IsMarked(const TFileIndex* r) { return r && r->GetStatusSet(0); }
void Mark(TFileIndex* r)
{
    if (r)
        r->SetStatusSet(0, true);
}

void ClearMarks(TFileIndexList& list)
{
    for (int i = 0; i < list.GetCount(); ++i)
        list.Items(i)->SetStatusSet(0, false);
}

QChar upperAscii(QChar c) { return (c >= u'a' && c <= u'z') ? QChar(c.unicode() - 32) : c; }

// Ordinal comparison with only a to z folded, as the run-time's CompareText.
int compareText(const QString& a, const QString& b)
{
    const int n = std::min(a.size(), b.size());
    for (int i = 0; i < n; ++i) {
        const int d = int(upperAscii(a[i]).unicode()) - int(upperAscii(b[i]).unicode());
        if (d)
            return d;
    }
    return int(a.size()) - int(b.size());
}

QString withSlash(const QString& folder) { return folder.endsWith(u'/') ? folder : folder + u'/'; }

// A remote row to download, with the row's record of the local file kept,
// so that the client's own copy is never taken for an edit.
std::unique_ptr<TFileIndex> remoteKeepingLocal(const TFileIndex& r, const TFileIndex& idx)
{
    auto out = std::make_unique<TFileIndex>();
    out->AssignFrom(const_cast<TFileIndex*>(&r));
    out->ModiDate = idx.ModiDate;
    out->Size = idx.Size;
    return out;
}

// A local file to upload, with the version and content it was last in step with.
std::unique_ptr<TFileIndex> localOnBase(const TFileIndex& e, const TFileIndex& idx)
{
    auto out = std::make_unique<TFileIndex>();
    out->AssignFrom(const_cast<TFileIndex*>(&e));
    out->DataVer = idx.DataVer;
    out->FileId = idx.FileId;
    return out;
}

// The local entry of a cloud path as the scan records it; nil when it is gone.
std::unique_ptr<TFileIndex> localEntry(const QString& root, const QString& path)
{
    const QFileInfo fi(CloudToLocalPath(root, path));
    if (!fi.exists() && !fi.isSymLink())
        return nullptr;
    auto out = std::make_unique<TFileIndex>();
    out->Path = path;
    if (!path.endsWith(u'/')) {
        out->Size = fi.size();
        out->ModiDate = DateTimeFromQDateTime(fi.lastModified());
    }
    return out;
}

} // namespace

TFullSynchronizer::TFullSynchronizer(ILocalFileDb& Db, IRFSService& Rfs, const QString& Root)
    : FDb(Db), FRfs(Rfs), FRootDir(Root)
{
}

void TFullSynchronizer::AddLog(const QString& Line)
{
    TLogUtils::Debug(QString(), LogAction, Line);
    if (OnLog)
        OnLog(Line);
}

void TFullSynchronizer::NotifyStateChanged(const QString& Path)
{
    // File explorers ask the file's overlay again.
    const QString local = CloudToLocalPath(FRootDir, Path);
    if (!local.isEmpty())
        SHChangeNotify(SHCNE_ATTRIBUTES, SHCNF_PATHW, local);
}

void TFullSynchronizer::QueueTask(int32_t Action, const TFileIndex& Rec)
{
    FDb.AddTask(Action, Rec, true);
    NotifyStateChanged(Rec.Path);
}

void TFullSynchronizer::AddUploadTask(const TFileIndex& Rec)
{
    AddLog(QStringLiteral("AddUploadTask: ") + Rec.Path);
    QueueTask(ActUpload, Rec);
}

void TFullSynchronizer::AddDownloadTask(const TFileIndex& Rec)
{
    AddLog(QStringLiteral("AddDownloadTask: ") + Rec.Path);
    QueueTask(ActDownload, Rec);
}

void TFullSynchronizer::AddDownloadAttribTask(const TFileIndex& Rec)
{
    AddLog(QStringLiteral("AddDownloadAttribTask: ") + Rec.Path);
    QueueTask(ActDownloadAttrib, Rec);
}

void TFullSynchronizer::AddDeleteTask(const TFileIndex& Rec)
{
    AddLog(QStringLiteral("AddDeleteTask: ") + Rec.Path);
    QueueTask(ActDelete, Rec);
}

void TFullSynchronizer::AddRefreshAttribTask()
{
    TFileIndex root;
    root.Path = QStringLiteral("/");
    // One waiting refresh covers every row it will find: while the queue is
    // busy for longer than a period, the next ones would only pile up behind it.
    if (FDb.TaskWaits(root.Path, ActRefreshAttrib))
        return;
    AddLog(QStringLiteral("AddRefreshAttribTask: ") + root.Path);
    FDb.AddTask(ActRefreshAttrib, root, true);
}

bool TFullSynchronizer::IsMassRemoval(int64_t Removed, int64_t InStep)
{
    return Removed >= 2 && 2 * Removed > InStep && (Removed >= 3 || Removed >= InStep);
}

void TFullSynchronizer::SetMassDeleteAnswer(TMassDeleteAnswer Answer, const QStringList& Paths)
{
    FAnswer = Answer;
    FAnswered = QSet<QString>(Paths.begin(), Paths.end());
}

bool TFullSynchronizer::SettleRemovals(const std::vector<TRemoval>& Removals, int64_t InStep)
{
    std::vector<TRemoval> now, open;
    int64_t deletedByWord = 0;
    for (const TRemoval& r : Removals) {
        if (FAnswer == TMassDeleteAnswer::None || !FAnswered.contains(r.Index->Path)) {
            open.push_back(r);
        } else if (FAnswer == TMassDeleteAnswer::Delete) {
            now.push_back(r);
            deletedByWord += r.Index->IsDir() ? 0 : 1;
        } else {
            // Kept by the user's word: sent to the service again, so that no
            // later run sees it gone.
            AddLog(QStringLiteral("SynchronizeFiles: deleted on the service, kept here by the user: ") + r.Index->Path);
            AddUploadTask(*localOnBase(*r.Local, *r.Index));
        }
    }
    int64_t files = 0;
    for (const TRemoval& r : open)
        files += r.Index->IsDir() ? 0 : 1;
    bool settled = true;
    // Weighed against what stays in step once the deletes the user agreed
    // to are done: removals that came after the question are not hidden by them.
    if (IsMassRemoval(files, InStep - deletedByWord)) {
        // Most of what is in step at once: more likely a service that lost
        // its files than a user who removed them. Nothing goes without the
        // user's word.
        for (const TRemoval& r : open)
            FWithheld << r.Index->Path;
        FWithheldFiles = static_cast<int>(files);
        AddLog(QStringLiteral("SynchronizeFiles: %1 of %2 files in step were deleted on the service; "
                              "they stay here until the user decides")
                   .arg(files)
                   .arg(InStep));
        settled = false;
    } else {
        now.insert(now.end(), open.begin(), open.end());
    }
    return AddSynDeleteTasks(now) && settled;
}

bool TFullSynchronizer::AddSynDeleteTasks(const std::vector<TRemoval>& Removals)
{
    // Folders before what they hold: a folder goes whole, its tree as it was.
    std::vector<TRemoval> order(Removals.rbegin(), Removals.rend());
    std::stable_sort(order.begin(), order.end(), [](const TRemoval& a, const TRemoval& b) {
        return a.Index->Path.size() < b.Index->Path.size();
    });
    QHash<QString, bool> folders;  // folder removed here -> moved to the trash
    bool all = true;
    for (const TRemoval& r : order) {
        const QString& path = r.Index->Path;
        AddLog(QStringLiteral("AddSynDeleteTask: ") + path);
        std::optional<bool> parentMoved;
        for (qsizetype j = path.lastIndexOf(u'/', path.size() - 2); j > 0 && !parentMoved;
             j = path.lastIndexOf(u'/', j - 1))
            if (auto it = folders.constFind(path.left(j + 1)); it != folders.constEnd())
                parentMoved = *it;
        bool moved = false;
        if (parentMoved) {
            moved = *parentMoved;
        } else if (std::unique_ptr<TFileIndex> now = localEntry(FRootDir, path); !now) {
            moved = true;  // gone meanwhile: nothing to move
        } else if (!r.Index->IsDir() && FileChanged(*now, *r.Index)) {
            // Edited since the scan (while the user was asked, say): the edit
            // is sent rather than thrown away.
            AddLog(QStringLiteral("SynchronizeFiles: edited here, deleted on the service; the edit is kept: ") + path);
            AddUploadTask(*localOnBase(*now, *r.Index));
            continue;
        } else {
            // Shown as being removed while it moves.
            FDb.SetFileState(path, r.Index->DataVer, StateRemovingLocally);
            QString where;
            const TTrashOutcome outcome = TrashOnServiceWord(*r.Index, where);
            if (outcome == TTrashOutcome::EditKept) {
                // Edited at the last moment: it stays, and is sent.
                FDb.SetFileState(path, r.Index->DataVer, 0);
                AddLog(QStringLiteral("SynchronizeFiles: edited here as it was deleted on the service; the edit is kept: ") +
                       path);
                if (std::unique_ptr<TFileIndex> now = localEntry(FRootDir, path))
                    AddUploadTask(*localOnBase(*now, *r.Index));
                continue;
            }
            moved = outcome == TTrashOutcome::Trashed;
            if (moved) {
                AddLog(QStringLiteral("SynchronizeFiles: moved to the trash: ") + path + QStringLiteral(" -> ") + where);
            } else {
                FDb.SetFileState(path, r.Index->DataVer, 0);
                AddLog(QStringLiteral("SynchronizeFiles: not moved to the trash, it stays in place: ") + path +
                       QStringLiteral(" (") + where + u')');
                FNotTrashed << path + QStringLiteral(" (") + where + u')';
            }
        }
        if (r.Index->IsDir())
            folders.insert(path, moved);
        // A file that stayed keeps its row: the next run tries again.
        if (moved)
            FDb.DeleteFileIndex(path);
        else
            all = false;
    }
    return all;
}

void TFullSynchronizer::DeleteLocalIndex(const TFileIndex& Index)
{
    AddLog(QStringLiteral("DeleteLocalIndex: ") + Index.Path);
    FDb.DeleteFileIndex(Index.Path);
}

bool TFullSynchronizer::DeleteToRecycleBin(const QString& FullPath, QString* Where)
{
    QString path = FullPath;
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const TTrashMove move = MoveToTrash(path);
    if (Where)
        *Where = move.Moved ? move.TrashedAs : move.Error;
    return move.Moved;
}

namespace {

// Puts what a folder moved aside still holds back below its place, entry by
// entry, never over what is there now; the aside folder goes once empty.
void mergeBack(const QString& aside, const QString& place)
{
    QDir().mkpath(place);
    const QFileInfoList entries =
        QDir(aside).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& e : entries) {
        const QString to = place + u'/' + e.fileName();
        if (RenameNoReplace(e.filePath(), to) != 0 && e.isDir() && !e.isSymLink() && QFileInfo(to).isDir())
            mergeBack(e.filePath(), to);
    }
    ::rmdir(QFile::encodeName(aside).constData());
}

int64_t ctimeNsOf(const QString& path, struct stat& st)
{
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

} // namespace

TFullSynchronizer::TTrashOutcome TFullSynchronizer::TrashOnServiceWord(const TFileIndex& Index, QString& Where)
{
    QString path = Index.Path;
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const QString local = CloudToLocalPath(FRootDir, path);
    // Moved aside first, then judged there: no program writes to it by its
    // name any more, so what it holds now is what goes.
    TAsideFile aside;
    if (local.isEmpty() || !aside.MoveAside(local)) {
        Where = aside.Missing() ? QStringLiteral("gone meanwhile") : local + QStringLiteral(": ") + aside.Error();
        return aside.Missing() ? TTrashOutcome::Trashed : TTrashOutcome::Stayed;
    }
    if (!Index.IsDir()) {
        bool edited = aside.IsDir() || aside.HeldForWriting();
        if (!edited) {
            TFileIndex now;
            now.Size = aside.Stamp().Size;
            now.ModiDate = DateTimeFromQDateTime(QDateTime::fromMSecsSinceEpoch(aside.Stamp().ModifiedNs / 1000000));
            // Its bytes too: an edit whose time was set back keeps size and time.
            edited = FileChanged(now, Index) ||
                     (!Index.FileId.isEmpty() && aside.Md5().compare(Index.FileId, Qt::CaseInsensitive) != 0);
        }
        LocalActPause(TLocalActPoint::TrashFile, local);
        if (!edited && aside.Unchanged()) {
            const TTrashMove move = MoveToTrash(aside.Path(), QDateTime::currentDateTime(), local);
            if (move.Moved) {
                Where = move.TrashedAs;
                return TTrashOutcome::Trashed;
            }
            Where = move.Error;
            if (aside.MoveTo(local) == 0)
                return TTrashOutcome::Stayed;
        } else if (aside.MoveTo(local) == 0) {
            return TTrashOutcome::EditKept;
        }
        // Another file took the name meanwhile: this one is kept beside it.
        const QString copy = KeepAsConflictCopy(FDb, FRootDir, Index.Path, aside.Path());
        AddLog(QStringLiteral("SynchronizeFiles: deleted on the service, kept here as ") +
               (copy.isEmpty() ? aside.Path() : copy) + QStringLiteral(": ") + Index.Path);
        Where = copy;
        return TTrashOutcome::Trashed;
    }
    // A folder: what it holds that is not the files in step there, as the
    // scan saw them, stays (touched since the scan, new, or held open for
    // writing); it is put back in place and sent as new files.
    TFileIndexList rows;
    FDb.ListFileIndex(Index.Path, rows, false);
    const QString real = QFileInfo(aside.Path()).canonicalFilePath();
    const QSet<QString> writing = FilesOpenForWriting(aside.Path());
    QStringList keep;
    QDirIterator it(aside.Path(), QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        const QString rel = f.mid(aside.Path().size() + 1);
        const TFileIndex* row = rows.Find(Index.Path + rel);
        struct stat st {};
        const int64_t ctime = ctimeNsOf(f, st);
        bool inStep = row && row->DataTag == 0 && ctime >= 0 && ctime < FScanStartNs && S_ISREG(st.st_mode) &&
                      !writing.contains(real + u'/' + rel);
        if (inStep) {
            TFileIndex now;
            now.Size = st.st_size;
            now.ModiDate = DateTimeFromQDateTime(QDateTime::fromMSecsSinceEpoch(
                int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000));
            inStep = !FileChanged(now, *row);
        }
        if (!inStep)
            keep << rel;
    }
    LocalActPause(TLocalActPoint::TrashFolder, local);
    for (const QString& rel : keep) {
        const QString from = aside.Path() + u'/' + rel;
        const QString to = local + u'/' + rel;
        QDir().mkpath(QFileInfo(to).absolutePath());
        if (RenameNoReplace(from, to) != 0)
            KeepAsConflictCopy(FDb, FRootDir, Index.Path + rel, from);
        AddLog(QStringLiteral("SynchronizeFiles: written here as its folder was deleted on the service; kept: ") +
               Index.Path + rel);
    }
    const TTrashMove move = MoveToTrash(aside.Path(), QDateTime::currentDateTime(), local);
    if (move.Moved) {
        Where = move.TrashedAs;
        return TTrashOutcome::Trashed;
    }
    Where = move.Error;
    mergeBack(aside.Path(), local);
    return TTrashOutcome::Stayed;
}

bool TFullSynchronizer::EditedHere(const TFileIndex& Local, const TFileIndex& Index)
{
    if (FileChanged(Local, Index))
        return true;
    if (Local.IsDir())
        return false;
    // Size and time as in step; but a program may write in place and set
    // the time back. Its change time, which no program sets back, or
    // another file in its place, then sends the look to its bytes.
    const auto note = FNotes.constFind(Index.Path);
    if (note == FNotes.constEnd() || note->Size != Index.Size ||
        note->FileId.compare(Index.FileId, Qt::CaseInsensitive) != 0)
        return false;
    const QString local = CloudToLocalPath(FRootDir, Local.Path);
    const TFileStamp now = FileStampOf(local);
    if (!now.Exists || (now.Device == note->Device && now.Inode == note->Inode && now.ChangedNs == note->ChangedNs))
        return false;
    if (FileMD5Hex(local).compare(Index.FileId, Qt::CaseInsensitive) != 0)
        return true;
    // The same bytes (a change of its rights, say): noted, so that they are not read again.
    FDb.SetSyncedFile({Index.Path, note->FileId, note->Size, note->DataVer, now.Device, now.Inode, now.ModifiedNs,
                       now.ChangedNs, now.BornNs});
    return false;
}

int TFullSynchronizer::ComparePathDesc(TDataPacket* A, TDataPacket* B)
{
    return compareText(static_cast<TFileIndex*>(B)->Path, static_cast<TFileIndex*>(A)->Path);
}

bool TFullSynchronizer::FileChanged(const TFileIndex& Local, const TFileIndex& Index)
{
    if (Local.Size != Index.Size)
        return true;
    const double a = Local.ModiDate;
    const double b = Index.ModiDate;
    const double e = std::max(std::min(std::fabs(a), std::fabs(b)) * 1e-12, 1e-12);
    return std::fabs(a - b) > e;
}

void TFullSynchronizer::ScanFolder(const QString& Folder, TFileIndexList& List, bool WithFolders)
{
    const QString p = withSlash(Folder);
    QDir dir(p);
    // Hidden entries (a leading dot) stay out; so do sockets, pipes and devices.
    QDir::Filters filters = QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot;
    if (WithFolders)
        filters |= QDir::Dirs;
    QFileInfoList entries = dir.entryInfoList(filters, QDir::Unsorted);
    // A fixed order, so that of two names differing only in case the same one comes first.
    std::sort(entries.begin(), entries.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.fileName() < b.fileName(); });
    for (const QFileInfo& fi : entries) {
        if (fi.fileName().startsWith(u'.')) {
            // Left aside by a run that ended before it replaced or removed
            // it: back in sight for the next scan, which weighs it as ever.
            RecoverLeftoverAside(fi.filePath());
            continue;
        }
        if (fi.isDir()) {
            // A linked folder may lead back up the tree.
            if (fi.isSymLink())
                continue;
            auto rec = std::make_unique<TFileIndex>();
            rec->Path = p + fi.fileName() + u'/';
            const QString sub = rec->Path;
            List.Add(rec.release());
            ScanFolder(sub, List, WithFolders);
        } else if (fi.isFile()) {
            auto rec = std::make_unique<TFileIndex>();
            rec->Path = p + fi.fileName();
            rec->Size = fi.size();
            rec->ModiDate = DateTimeFromQDateTime(fi.lastModified());
            List.Add(rec.release());
        }
    }
}

void TFullSynchronizer::GetLocalFiles(const QString& Root, TFileIndexList& List, bool WithFolders)
{
    List.Clear();
    ScanFolder(Root, List, WithFolders);
    const QString p = withSlash(Root);
    for (int i = 0; i < List.GetCount(); ++i)
        List.Items(i)->Path = List.Items(i)->Path.mid(p.size() - 1);
    List.Reindex();
}

std::unique_ptr<TFileIndexList> TFullSynchronizer::GetRemoteFiles(const QString& Path, TFileIndexList& LocalList,
                                                                  int32_t Option, bool* Stale)
{
    if (Stale)
        *Stale = false;
    FListedVer = -1;
    int32_t maxVer = 0;
    for (int i = 0; i < LocalList.GetCount(); ++i)
        maxVer = std::max(maxVer, LocalList.Items(i)->DataVer);
    bool stale = false;
    try {
        if (!FLogin)
            throw Exception(QStringLiteral("not login"));
        const int32_t listed = LocalList.GetCount() > 0 ? FDb.GetUserEnv(UserEnvListedVer).toInt() : 0;
        maxVer = std::max(maxVer, listed);
        std::unique_ptr<TFileIndexList> list = FRfs.GetFileList(FLogin->Token, Path, listed, Option);
        if (!list) {
            if (maxVer > 0) {
                stale = true;
                throw Exception(QStringLiteral("取远程文件错: Ver=") + QString::number(maxVer));
            }
            list = std::make_unique<TFileIndexList>();
        }
        if (list->DataVer < maxVer) {
            stale = true;
            throw Exception(QStringLiteral("取远程文件版本错: local=") + QString::number(maxVer) +
                            QStringLiteral(" remote: ") + QString::number(list->DataVer));
        }
        if (list->Code != -31)
            FListedVer = list->DataVer;
        if (list->Code == -31)
            list->AssignFrom(&LocalList);
        return list;
    } catch (const std::exception& e) {
        TLogUtils::Debug(QString(), QStringLiteral("GetRemoteFiles"), QString::fromUtf8(e.what()));
    }
    if (Stale)
        *Stale = stale;
    return nullptr;
}

void TFullSynchronizer::KeepParents(const QString& Path)
{
    QString p = Path;
    if (p.endsWith(u'/'))
        p.chop(1);
    for (qsizetype i = p.lastIndexOf(u'/'); i > 0; i = p.lastIndexOf(u'/')) {
        p.truncate(i);
        FKeptFolders.insert(p + u'/');
    }
}

void TFullSynchronizer::DropCaseClashes(TFileIndexList& Local, const TFileIndexList& Index)
{
    // Spellings the index holds go first; the rest keep their scan order.
    QHash<QString, QString> owner;
    auto claim = [&](const QString& path) {
        const QString key = path.toCaseFolded();
        if (!owner.contains(key))
            owner.insert(key, path);
    };
    for (int i = 0; i < Local.GetCount(); ++i)
        if (Index.Find(Local.Items(i)->Path))
            claim(Local.Items(i)->Path);
    for (int i = 0; i < Local.GetCount(); ++i)
        claim(Local.Items(i)->Path);
    QStringList dropped;
    for (int i = Local.GetCount() - 1; i >= 0; --i) {
        const QString path = Local.Items(i)->Path;
        bool drop = owner.value(path.toCaseFolded()) != path;
        // Below a dropped folder everything goes too: it would land in the other folder's rows.
        for (qsizetype j = path.lastIndexOf(u'/', path.size() - 2); !drop && j > 0;
             j = path.lastIndexOf(u'/', j - 1)) {
            const QString parent = path.left(j + 1);
            drop = owner.value(parent.toCaseFolded(), parent) != parent;
        }
        if (drop) {
            dropped.prepend(path);
            KeepParents(path);
            Local.Delete(i);
        }
    }
    for (const QString& path : dropped)
        AddLog(QStringLiteral("SynchronizeFiles: skipped, differs only in case from another file: ") + path);
}

void TFullSynchronizer::RequeueLostRows(TFileIndexList& Index)
{
    for (int i = Index.GetCount() - 1; i >= 0; --i) {
        TFileIndex* row = Index.Items(i);
        if (row->DataTag == StateRemovingLocally) {
            // A removal cut short (the program ended): looked at afresh.
            FDb.SetFileState(row->Path, row->DataVer, 0);
            row->DataTag = 0;
            continue;
        }
        if (row->DataTag < ActUpload || row->DataTag > ActDelete || FDb.PathHasTask(row->Path))
            continue;
        AddLog(QStringLiteral("SynchronizeFiles: no task left for ") + row->Path);
        // Back to what the client last had in step, or to no row at all.
        if (std::unique_ptr<TFileIndex> copy = FDb.GetSyncedCopy(row->Path)) {
            copy->DataTag = 0;
            FDb.UpdateFileIndex(row->Path, *copy);
            NotifyStateChanged(row->Path);
            row->AssignFrom(copy.get());
            row->DataTag = 0;
            row->SetStatusSet(0, false);
        } else {
            FDb.DeleteFileIndex(row->Path);
            NotifyStateChanged(row->Path);
            Index.Delete(i);
        }
    }
    Index.Reindex();
}

bool TFullSynchronizer::FollowRemoteMoves(const TFileIndexList& Index, const TFileIndexList& Remote,
                                          const TFileIndexList& Local)
{
    // A path the service holds that the client has never seen.
    auto isNew = [&](const QString& p) { return Remote.Find(p) && !Index.Find(p) && !Local.Find(p); };
    // The files new on the service, by content.
    QMultiHash<QString, const TFileIndex*> newByContent;
    for (int i = 0; i < Remote.GetCount(); ++i) {
        const TFileIndex* r = Remote.Items(i);
        if (!r->IsDir() && !r->FileId.isEmpty() && isNew(r->Path))
            newByContent.insert(r->FileId.toLower(), r);
    }
    if (newByContent.isEmpty())
        return false;
    // Folders and files in step here and gone from the service.
    QStringList gone;
    for (int i = 0; i < Index.GetCount(); ++i) {
        const TFileIndex* row = Index.Items(i);
        if (row->DataTag == 0 && !Remote.Find(row->Path) && Local.Find(row->Path))
            gone << row->Path;
    }
    std::sort(gone.begin(), gone.end(), [](const QString& a, const QString& b) { return a.size() < b.size(); });
    QSet<QString> taken;
    bool moved = false;
    // Folders first, the topmost of them whole.
    QStringList tops;
    for (const QString& from : gone) {
        if (!from.endsWith(u'/') ||
            std::any_of(tops.begin(), tops.end(), [&](const QString& t) { return from.startsWith(t); }))
            continue;
        tops << from;
        std::vector<const TFileIndex*> rows;
        bool busy = false;
        int files = 0;
        for (int i = 0; i < Index.GetCount(); ++i) {
            const TFileIndex* row = Index.Items(i);
            if (row->Path.size() <= from.size() || !row->Path.startsWith(from))
                continue;
            rows.push_back(row);
            busy = busy || row->DataTag != 0;
            files += row->IsDir() ? 0 : 1;
        }
        // Work pending inside goes its own way; so does a folder of no files,
        // which nothing tells apart from any other.
        if (busy || files == 0)
            continue;
        // The new folders that hold these files at the same places inside, by how many.
        QHash<QString, int> score;
        for (const TFileIndex* row : rows) {
            if (row->IsDir())
                continue;
            const QString rel = row->Path.mid(from.size());
            const QString id = row->FileId.toLower();
            for (auto it = newByContent.constFind(id); it != newByContent.constEnd() && it.key() == id; ++it) {
                const QString& p = it.value()->Path;
                if (!p.endsWith(rel) || it.value()->Size != row->Size)
                    continue;
                const QString to = p.left(p.size() - rel.size());
                if (to.size() > 1 && to.endsWith(u'/') && !to.startsWith(from) && isNew(to) && !taken.contains(to))
                    ++score[to];
            }
        }
        // The best; of equals the one keeping the folder's name, then the first by path.
        const QString name = from.section(u'/', -2, -2);
        const auto rank = [&](const QString& to) { return std::make_pair(to.section(u'/', -2, -2) != name, to); };
        QString best;
        int bestScore = 0;
        for (auto it = score.constBegin(); it != score.constEnd(); ++it)
            if (it.value() > bestScore || (it.value() == bestScore && rank(it.key()) < rank(best))) {
                best = it.key();
                bestScore = it.value();
            }
        // Most of its files went there, or it is some other folder.
        if (best.isEmpty() || 2 * bestScore < files)
            continue;
        if (MoveHere(from, best, rows, Remote, Local, Index)) {
            taken.insert(best);
            moved = true;
        }
    }
    // Moved folders change what lies where: the rest is looked at on the lists as they are now.
    if (moved)
        return true;
    // Then files on their own: one the service holds elsewhere with the same
    // bytes goes there (of several, one of the same name first).
    for (const QString& from : gone) {
        const TFileIndex* row = Index.Find(from);
        const TFileIndex* here = Local.Find(from);
        if (from.endsWith(u'/') || row->FileId.isEmpty() || FileChanged(*here, *row))
            continue;
        const QString id = row->FileId.toLower();
        const QString name = from.section(u'/', -1);
        const TFileIndex* best = nullptr;
        const auto rank = [&](const TFileIndex* r) {
            return std::make_pair(r->Path.section(u'/', -1) != name, r->Path);
        };
        for (auto it = newByContent.constFind(id); it != newByContent.constEnd() && it.key() == id; ++it)
            if (!taken.contains(it.value()->Path) && it.value()->Size == row->Size &&
                (!best || rank(it.value()) < rank(best)))
                best = it.value();
        if (best && MoveHere(from, best->Path, {}, Remote, Local, Index)) {
            taken.insert(best->Path);
            FMoves->EmptiedByMoves.insert(from.left(from.lastIndexOf(u'/') + 1));
            moved = true;
        }
    }
    return moved;
}

bool TFullSynchronizer::MoveHere(const QString& From, const QString& To, const std::vector<const TFileIndex*>& Rows,
                                 const TFileIndexList& Remote, const TFileIndexList& Local, const TFileIndexList& Index)
{
    const auto noSlash = [](const QString& p) { return p.endsWith(u'/') ? p.chopped(1) : p; };
    const QString from = CloudToLocalPath(FRootDir, noSlash(From));
    const QString to = CloudToLocalPath(FRootDir, noSlash(To));
    if (from.isEmpty() || to.isEmpty() || QFileInfo(to).exists() || QFileInfo(to).isSymLink())
        return false;
    // The folders on the way that the service made with it are made here too.
    QStringList make;
    for (qsizetype j = To.indexOf(u'/', 1); j > 0 && j < noSlash(To).size(); j = To.indexOf(u'/', j + 1)) {
        const QString parent = To.left(j + 1);
        if (Local.Find(parent) || FMadeFolders.contains(parent))
            continue;
        if (!Remote.Find(parent) || Index.Find(parent))
            return false;
        make << parent;
    }
    for (const QString& parent : make) {
        const QString local = CloudToLocalPath(FRootDir, parent);
        if (local.isEmpty() || !QDir().mkpath(local))
            return false;
        TFileIndex row;
        row.AssignFrom(Remote.Find(parent));
        row.DataTag = 0;
        FDb.UpdateFileIndex(parent, row);
        FMadeFolders.insert(parent);
    }
    LocalActPause(TLocalActPoint::MoveHere, to);
    // Never over a file made at the new place since it was looked at.
    if (const int err = RenameNoReplace(from, to); err != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(err));
        AddLog(QStringLiteral("SynchronizeFiles: moved on the service, could not be moved here: ") + From +
               QStringLiteral(" -> ") + To + QStringLiteral(" (") + why + u')');
        return false;
    }
    AddLog(QStringLiteral("SynchronizeFiles: moved on the service, moved here too: ") + From + QStringLiteral(" -> ") +
           To);
    QList<ILocalFileDb::TRowMove> moves{{From, To, Remote.Find(To)->DataVer}};
    for (const TFileIndex* row : Rows) {
        const QString path = To + row->Path.mid(From.size());
        const TFileIndex* r = Remote.Find(path);
        if (row->IsDir()) {
            moves.push_back({row->Path, path, r && r->IsDir() ? r->DataVer : row->DataVer});
            continue;
        }
        if (!localEntry(FRootDir, path)) {
            // Gone here: the service's copy comes down as any new file.
            FDb.DeleteFileIndex(row->Path);
            continue;
        }
        // Where the service moved the same content, the file (edited here or
        // not) stands on the moved version; where it holds other content, on
        // the version it was in step with, so that the change is weighed as ever.
        const bool same =
            r && !r->IsDir() && r->Size == row->Size && r->FileId.compare(row->FileId, Qt::CaseInsensitive) == 0;
        moves.push_back({row->Path, path, same ? r->DataVer : row->DataVer});
    }
    FDb.MoveFileIndexRows(moves);
    NotifyStateChanged(From);
    NotifyStateChanged(To);
    return true;
}

bool TFullSynchronizer::MayBeMovedHere(const TFileIndex& Remote, const QMultiHash<QString, const TFileIndex*>& InStep)
{
    // An empty file costs nothing to fetch, and many are alike.
    if (Remote.IsDir() || Remote.Size == 0 || !InStep.contains(Remote.FileId.toLower()))
        return false;
    const auto now = SteadyNow();
    const auto first = FMoves->HeldBack.constFind(Remote.Path);
    if (first == FMoves->HeldBack.constEnd()) {
        FMoves->HeldBack.insert(Remote.Path, now);
        return true;
    }
    return now - *first < std::chrono::milliseconds(MoveWaitMs);
}

bool TFullSynchronizer::RemoveFolderEmptiedByMoves(const TFileIndex& Index)
{
    if (!Index.IsDir() || !std::any_of(FMoves->EmptiedByMoves.begin(), FMoves->EmptiedByMoves.end(),
                                       [&](const QString& f) { return f.startsWith(Index.Path); }))
        return false;
    // Only folders in it, and nothing else: nothing to keep in the trash.
    const QString local = CloudToLocalPath(FRootDir, Index.Path);
    if (local.isEmpty())
        return false;
    QDirIterator it(local, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo fi(it.next());
        if (!fi.isDir() || fi.isSymLink())
            return false;
    }
    QStringList folders{local};
    QDirIterator dirs(local, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (dirs.hasNext())
        folders << dirs.next();
    LocalActPause(TLocalActPoint::RemoveEmptiedFolder, local);
    // Deepest first, each only while empty: what is made in one meanwhile
    // stays, with the folders above it, and is sent by the next run.
    std::sort(folders.begin(), folders.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& f : folders)
        ::rmdir(QFile::encodeName(f).constData());
    for (auto f = FMoves->EmptiedByMoves.begin(); f != FMoves->EmptiedByMoves.end();)
        f = f->startsWith(Index.Path) ? FMoves->EmptiedByMoves.erase(f) : std::next(f);
    AddLog((QFileInfo::exists(local)
                ? QStringLiteral("SynchronizeFiles: emptied by moves on the service, written here meanwhile; it stays: ")
                : QStringLiteral("SynchronizeFiles: emptied by moves on the service, removed here: ")) +
           Index.Path);
    return true;
}

void TFullSynchronizer::SynchronizeFiles()
{
    if (!FLogin) {
        AddLog(QStringLiteral("SynchronizeFiles: not login"));
        return;
    }
    AddLog(QStringLiteral("SynchronizeFiles"));
    FKeptFolders.clear();
    FWithheld.clear();
    FWithheldFiles = 0;
    FNotTrashed.clear();
    FRemovalsLookedAt = false;

    TFileIndexList index;
    FDb.ListFileIndex(QStringLiteral("/"), index, false);
    ClearMarks(index);

    bool stale = false;
    std::unique_ptr<TFileIndexList> remote = GetRemoteFiles(QStringLiteral("/"), index, 4, &stale);
    if (!remote) {
        // A failed call says nothing about the files: keep the index for the
        // next run. Only an answer that contradicts the index rebuilds it.
        if (stale)
            FDb.ClearAll();
        return;
    }
    RequeueLostRows(index);
    remote->Sort(&ComparePathDesc);
    ClearMarks(*remote);

    FNotes = FDb.SyncedFileNotes();
    TFileIndexList local;
    // What changes after this instant was not seen by the scan.
    FScanStartNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    GetLocalFiles(FRootDir, local, true);
    DropCaseClashes(local, index);
    FMadeFolders.clear();
    // Folders, then files left: each round looks at the lists as they are after the last.
    for (int round = 0; round < 3 && FollowRemoteMoves(index, *remote, local); ++round) {
        FDb.ListFileIndex(QStringLiteral("/"), index, false);
        ClearMarks(index);
        GetLocalFiles(FRootDir, local, true);
        DropCaseClashes(local, index);
    }
    local.Sort(&ComparePathDesc);
    // The bytes of the files in step here that are where the service holds them too.
    QMultiHash<QString, const TFileIndex*> inStepContent;
    for (int i = 0; i < index.GetCount(); ++i) {
        const TFileIndex* row = index.Items(i);
        const TFileIndex* here = local.Find(row->Path);
        if (!row->IsDir() && row->DataTag == 0 && !row->FileId.isEmpty() && here && remote->Find(row->Path) &&
            !FileChanged(*here, *row))
            inStepContent.insert(row->FileId.toLower(), row);
    }
    QStringList heldBack;

    // Rows left alone for their pending task were not compared with the list.
    bool skipped = false;
    std::vector<TRemoval> removals;
    int64_t inStep = 0;
    for (int i = 0; i < index.GetCount(); ++i)
        inStep += index.Items(i)->DataTag == 0 && !index.Items(i)->IsDir() ? 1 : 0;
    // Content before its folder: a folder learns from its entries whether it holds local work.
    for (int i = 0; i < local.GetCount(); ++i) {
        TFileIndex* e = local.Items(i);
        TFileIndex* idx = index.Find(e->Path);
        TFileIndex* r = remote->Find(e->Path);
        if (!idx) {
            AddUploadTask(*e);
            Mark(r);
            KeepParents(e->Path);
        } else if (idx->DataTag != 0) {
            Mark(idx);
            Mark(r);
            KeepParents(e->Path);
            skipped = true;
            // An edit gives a task that kept failing a fresh start.
            if (!e->IsDir() && FileChanged(*e, *idx))
                FDb.ResetTaskRetry(e->Path);
        } else if (!r) {
            Mark(idx);
            // Edited since it was last in step, or a folder holding such work:
            // the local content is sent again rather than thrown away.
            const bool localWork = e->IsDir() ? FKeptFolders.contains(e->Path) : EditedHere(*e, *idx);
            if (localWork) {
                if (!e->IsDir())
                    AddLog(QStringLiteral("SynchronizeFiles: edited here, deleted on the service; the edit is kept: ") +
                           e->Path);
                AddUploadTask(*localOnBase(*e, *idx));
                KeepParents(e->Path);
            } else if (RemoveFolderEmptiedByMoves(*idx)) {
                FDb.DeleteFileIndex(idx->Path);
            } else {
                removals.push_back({e, idx});
            }
        } else {
            Mark(idx);
            Mark(r);
            KeepParents(e->Path);
            const bool edited = EditedHere(*e, *idx);
            const bool remoteNewer = idx->DataVer < r->DataVer;
            if (!e->IsDir())
                FDb.KeepSyncedCopy(*idx);
            if (edited && remoteNewer && idx->FileId != r->FileId) {
                // Both changed: the download keeps the local edit beside the
                // service's version as a conflict copy.
                AddLog(QStringLiteral("SynchronizeFiles: edited on both sides; the service's version takes the name: ") +
                       e->Path);
                AddDownloadTask(*remoteKeepingLocal(*r, *idx));
            } else if (edited) {
                AddUploadTask(*localOnBase(*e, *idx));
            } else if (!e->IsDir() && r->DataTag == RemoteContentLost && r->FileId == idx->FileId) {
                // The copy here is the content the service lost: it heals from it.
                AddLog(QStringLiteral("SynchronizeFiles: the service lost the content of this file; the copy held here "
                                      "is sent again: ") +
                       e->Path);
                AddUploadTask(*localOnBase(*e, *idx));
            } else if (remoteNewer) {
                if (idx->FileId != r->FileId)
                    AddDownloadTask(*remoteKeepingLocal(*r, *idx));
                else
                    AddDownloadAttribTask(*remoteKeepingLocal(*r, *idx));
            }
        }
    }

    for (int i = 0; i < remote->GetCount(); ++i) {
        TFileIndex* r = remote->Items(i);
        if (IsMarked(r))
            continue;
        TFileIndex* idx = index.Find(r->Path);
        if (!idx) {
            // Bytes held here in step: the other device may be moving that
            // file here (its uploads go before its deletes), and a later run
            // moves it rather than fetch it again. A folder waits with what it holds.
            const bool waits = r->IsDir() ? std::any_of(heldBack.begin(), heldBack.end(),
                                                        [&](const QString& h) { return h.startsWith(r->Path); })
                                          : MayBeMovedHere(*r, inStepContent);
            if (waits) {
                if (!r->IsDir())
                    AddLog(QStringLiteral("SynchronizeFiles: new on the service, its bytes are here; "
                                          "waits for a move: ") +
                           r->Path);
                heldBack << r->Path;
                skipped = true;
            } else {
                AddDownloadTask(*r);
            }
        } else {
            Mark(idx);
            // Pending work (a download not yet done, say) explains the missing local file.
            if (idx->DataTag != 0) {
                skipped = true;
                continue;
            }
            if (!r->IsDir() && idx->DataVer < r->DataVer && idx->FileId != r->FileId) {
                // Deleted here, edited on the service: the edit wins.
                AddLog(QStringLiteral("SynchronizeFiles: deleted here, edited on the service; the edit is kept: ") +
                       r->Path);
                AddDownloadTask(*r);
            } else {
                AddDeleteTask(*idx);
            }
        }
    }

    for (auto it = FMoves->HeldBack.begin(); it != FMoves->HeldBack.end();)
        it = heldBack.contains(it.key()) ? std::next(it) : FMoves->HeldBack.erase(it);

    // Removals withheld or failed are looked at again by the next run's full list.
    if (!SettleRemovals(removals, inStep))
        skipped = true;
    FRemovalsLookedAt = true;

    for (int i = 0; i < index.GetCount(); ++i)
        if (!IsMarked(index.Items(i)))
            DeleteLocalIndex(*index.Items(i));

    // Every change up to this version is in the index or the queue now;
    // unless a row was skipped: a save listed for it while its task ran
    // would be answered "no change" ever after, so the next run lists again.
    if (FListedVer >= 0 && !skipped)
        FDb.SetUserEnv(UserEnvListedVer, QString::number(FListedVer));
}
