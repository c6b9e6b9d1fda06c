#include "RFSTaskThread.h"

#include "CurrentLogin.h"
#include "DateUtils.h"
#include "DigestUtils.h"
#include "FullSynchronize.h"
#include "HttpFileTransfer.h"
#include "LocalReplace.h"
#include "LogUtils.h"
#include "Paths.h"
#include "Shell.h"
#include "ServiceDefaults.h"
#include "SysIni.h"
#include "SysUtils.h"
#include "UnitDrawAttrib.h"
#include "UnitFileInfo.h"
#include "UnitMetaData.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

KV_CLASS_IMPL(TRFSTaskThread, TThreadEx) {}

namespace {

QString withoutTrailingSeparator(QString v)
{
    if (v.endsWith(QLatin1Char('/')) || v.endsWith(QLatin1Char('\\')))
        v.chop(1);
    return v;
}

void logError(const QString& action, const QString& msg) { TLogUtils::Error(QString(), action, msg); }

QString messageOf(const std::exception& e)
{
    if (auto* ke = dynamic_cast<const Exception*>(&e))
        return ke->Message();
    return QString::fromUtf8(e.what());
}

// Path, size and time of a local file as a record.
std::unique_ptr<TFileIndex> localRecord(const QString& cloudPath, const QString& local)
{
    auto r = std::make_unique<TFileIndex>();
    r->Path = cloudPath;
    const QFileInfo fi(local);
    r->Size = fi.size();
    r->ModiDate = DateTimeFromQDateTime(fi.lastModified());
    return r;
}

// Copies local, found quiet with stamp, to copy, read whole; record is then
// that of the bytes copied. False when it changed meanwhile, or a writer
// locked it: the copy may hold parts of two versions.
bool quietCopy(const QString& local, const QString& copy, const QString& cloudPath, const TFileStamp& stamp,
               const std::function<bool(const QString&)>& locked, std::unique_ptr<TFileIndex>& record)
{
    QDir().mkpath(QFileInfo(copy).absolutePath());
    std::unique_ptr<TFileIndex> rec = localRecord(cloudPath, local);
    QFile::remove(copy);
    if (QFile::copy(local, copy) && FileStampOf(local) == stamp && QFileInfo(copy).size() == stamp.Size &&
        rec->Size == stamp.Size && !locked(local)) {
        record = std::move(rec);
        return true;
    }
    QFile::remove(copy);
    return false;
}

// The MD5 and SHA-256 of a file's bytes, both in one read, as lower-case
// hex; false when it cannot be read to its end.
bool contentDigests(const QString& file, QString& md5, QString& sha256)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash m(QCryptographicHash::Md5);
    QCryptographicHash s(QCryptographicHash::Sha256);
    QByteArray buf(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = f.read(buf.data(), buf.size());
        if (n < 0)
            return false;
        if (n == 0)
            break;
        m.addData(QByteArrayView(buf.constData(), n));
        s.addData(QByteArrayView(buf.constData(), n));
    }
    md5 = QString::fromLatin1(m.result().toHex());
    sha256 = QString::fromLatin1(s.result().toHex());
    return true;
}

void logConflict(const QString& text) { TLogUtils::Info(QString(), QStringLiteral("SyncConflict"), text); }

// The service's record of one path now; nil when it holds none.
std::unique_ptr<TFileIndex> remoteNow(IRFSService& rfs, const QString& token, const QString& path)
{
    std::unique_ptr<TFileIndexList> list = rfs.GetFileList(token, path, 0, 0);
    TFileIndex* r = list ? list->Find(path) : nullptr;
    if (!r)
        return nullptr;
    auto out = std::make_unique<TFileIndex>();
    out->AssignFrom(r);
    return out;
}

// The kinds whose metadata the service derives from the content.
bool derivedKind(const QString& path)
{
    const QString ext = path.mid(path.lastIndexOf(QLatin1Char('.'))).toUpper();
    return ext == QLatin1String(".DWG") || ext == QLatin1String(".KWB") || ext == QLatin1String(".IOQX");
}

} // namespace

QString MetaFileLocal(const QString& tmpDir, const QString& key)
{
    // The drawing cache's previews: where the cache itself keeps them, its
    // "Cache" folder under the cache root, the file named by the shared rule.
    static const QString previews = QStringLiteral("QzDwgViewer/Cache/");
    if (key.startsWith(previews, Qt::CaseInsensitive)) {
        const QString root = ExtractFilePath(SharedFileName(tmpDir, QStringLiteral("QzDwgViewer/x")));
        return SharedFileName(root + QStringLiteral("Cache"), key.mid(previews.size()));
    }
    return SharedFileName(tmpDir, key);
}

QString ConflictCopyPath(const QString& cloudPath, const QDateTime& when, int n)
{
    const qsizetype slash = cloudPath.lastIndexOf(QLatin1Char('/'));
    const QString folder = cloudPath.left(slash + 1);
    const QString name = cloudPath.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    QString mark = QStringLiteral(" (冲突 ") + when.toString(QStringLiteral("yyyy-MM-dd HHmmss"));
    if (n > 1)
        mark += QLatin1Char(' ') + QString::number(n);
    return folder + stem + mark + QLatin1Char(')') + ext;
}

bool IsHex32(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    return hex.match(text).hasMatch();
}

bool IsPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

bool IsPlainKey(const QString& key)
{
    if (key.isEmpty())
        return false;
    for (const QString& part : key.split(QLatin1Char('/')))
        if (!IsPlainFileName(part))
            return false;
    return true;
}

QString EncodeUrl(const QString& url) { return QString::fromLatin1(QUrl(url, QUrl::TolerantMode).toEncoded()); }

TRFSTaskThread::TRFSTaskThread(uint32_t Inv)
{
    SetInterval(Inv);
    // A stop does not wait for a file that keeps changing to pause.
    FSettle.Abort = [this] { return Terminated(); };
    SetCoInitMode(2);
    auto db = std::make_unique<TLocalFileDb>();
    db->OpenUserDb(CurrentLoginUserId());
    FDb = std::move(db);
}

TRFSTaskThread::~TRFSTaskThread()
{
    // The worker must be gone before the members it uses.
    Shutdown();
    StopThread();
}

QString TRFSTaskThread::RootDir() const
{
    std::lock_guard<std::mutex> g(FSettingsLock);
    return FRootDir;
}

void TRFSTaskThread::SetRootDir(const QString& v)
{
    std::lock_guard<std::mutex> g(FSettingsLock);
    FRootDir = withoutTrailingSeparator(v);
}

QString TRFSTaskThread::TmpDir() const
{
    std::lock_guard<std::mutex> g(FSettingsLock);
    return FTmpDir;
}

void TRFSTaskThread::SetTmpDir(const QString& v)
{
    std::lock_guard<std::mutex> g(FSettingsLock);
    FTmpDir = withoutTrailingSeparator(v);
}

QString TRFSTaskThread::SvrUrl() const
{
    std::lock_guard<std::mutex> g(FSettingsLock);
    return FSvrUrl;
}

void TRFSTaskThread::SetSvrUrl(const QString& v)
{
    std::lock_guard<std::mutex> g(FSettingsLock);
    FSvrUrl = v;
}

void TRFSTaskThread::SetMetaUrl(const QString& v)
{
    std::lock_guard<std::mutex> g(FSettingsLock);
    FMetaUrl = v;
}

QString TRFSTaskThread::MetaUrl() const
{
    {
        std::lock_guard<std::mutex> g(FSettingsLock);
        if (!FMetaUrl.isEmpty())
            return FMetaUrl;
    }
    return SysIni().ReadString(QStringLiteral("System"), QStringLiteral("metaUrl"), DefaultMetaUrl());
}

void TRFSTaskThread::SetRetryPolicy(int32_t failingAttempts, int64_t firstDelayMs, int64_t maxDelayMs)
{
    FFailingAttempts = std::max(1, failingAttempts);
    FFirstDelayMs = std::max<int64_t>(0, firstDelayMs);
    FMaxDelayMs = std::max(FFirstDelayMs, maxDelayMs);
}

void TRFSTaskThread::SetMetaWait(int64_t pauseMs, int64_t limitMs)
{
    FMetaPauseMs = pauseMs;
    FMetaWaitLimitMs = std::max<int64_t>(0, limitMs);
}

void TRFSTaskThread::SetSettleTime(int64_t ms)
{
    FSettle.SetSettleTime(ms);
    FOpenWriterLimitMs = FSettle.OpenWriterLimit();
}

void TRFSTaskThread::SetChangingLimit(int64_t ms)
{
    FSettle.SetChangingLimit(ms);
    FChangingLimitMs = FSettle.ChangingLimit();
}

QStringList TRFSTaskThread::SettlingPaths() const
{
    QStringList paths;
    for (const TSettlingFile& f : SettlingFiles())
        paths << f.Path;
    paths.removeDuplicates();
    return paths;
}

QList<TRFSTaskThread::TSettlingFile> TRFSTaskThread::SettlingFiles() const
{
    std::lock_guard<std::mutex> g(FSettlingLock);
    QList<TSettlingFile> files = FSettling.values();
    std::sort(files.begin(), files.end(), [](const TSettlingFile& a, const TSettlingFile& b) {
        return std::make_pair(a.Path, a.HeldOpen) < std::make_pair(b.Path, b.HeldOpen);
    });
    return files;
}

QString TRFSTaskThread::GetToken() const { return CurrentLoginToken(); }

void TRFSTaskThread::AddTask(int32_t action, const TFileIndex& task)
{
    {
        std::lock_guard<std::mutex> g(FListLock);
        auto copy = std::make_unique<TFileIndex>();
        copy->AssignFrom(const_cast<TFileIndex*>(&task));
        copy->DataTag = action;
        FList.Add(copy.release());
    }
    if (!Busy())
        StartEvent();
}

std::unique_ptr<TFileIndex> TRFSTaskThread::TakeMemoryTask()
{
    std::lock_guard<std::mutex> g(FListLock);
    if (FList.Count() == 0)
        return nullptr;
    return std::unique_ptr<TFileIndex>(static_cast<TFileIndex*>(FList.Extract(FList.Items(0))));
}

IRFSService& TRFSTaskThread::Service()
{
    if (!FService)
        FService = std::make_unique<TRFSServiceClient>(SvrUrl());
    return *FService;
}

bool TRFSTaskThread::CheckOnline()
{
    if (!FOnline) {
        try {
            FOnline = !Service().GetVersion().isEmpty();
        } catch (const std::exception&) {
            FOnline = false;
        }
    }
    return FOnline;
}

QString TRFSTaskThread::LocalPathOf(const QString& cloudPath) const
{
    if (cloudPath.contains(QLatin1Char('\\')))
        return {};
    return CloudToLocalPath(RootDir(), cloudPath);
}

bool TRFSTaskThread::InBackOff(int32_t autoKey) const
{
    auto it = FNotBefore.constFind(autoKey);
    return it != FNotBefore.constEnd() && TClock::now() < it.value();
}

void TRFSTaskThread::ResumeAwaitingTasks()
{
    const auto now = TClock::now();
    QList<int32_t> keys;
    try {
        keys = FDb->AwaitingTaskKeys();
    } catch (const std::exception& e) {
        logError(QStringLiteral("RunTask ResumeTask"), messageOf(e));
        return;
    }
    for (int32_t key : keys) {
        // One this thread did not set aside (an earlier run's) waits at once.
        auto it = FAwaitUntil.constFind(key);
        if (it != FAwaitUntil.constEnd() && now < it.value())
            continue;
        try {
            FDb->ResumeTask(key);
            FAwaitUntil.remove(key);
        } catch (const std::exception& e) {
            logError(QStringLiteral("RunTask ResumeTask"), messageOf(e));
        }
    }
}

bool TRFSTaskThread::HoldBack(const TFileIndex& task)
{
    if (task.ID() == 0)
        return false;
    if (FTriedThisPass.contains(task.ID()))
        return true;
    if (auto it = FSettleUntil.constFind(task.ID()); it != FSettleUntil.constEnd() && FSettle.SteadyNow() < it.value())
        return true;
    // A task whose failures were forgotten (its file changed) runs at once.
    return InBackOff(task.ID()) && FDb->TaskRetryCount(task.ID()) > 0;
}

void TRFSTaskThread::PutBack(int32_t autoKey, bool failed)
{
    // A failure not yet written stays to be counted.
    failed = failed || FNotPutBack.value(autoKey);
    try {
        if (failed)
            FDb->FailTask(autoKey, TaskStateWaiting);
        else
            FDb->ReleaseTask(autoKey);
        FNotPutBack.remove(autoKey);
    } catch (const std::exception& e) {
        logError(failed ? QStringLiteral("RunTask FailTask") : QStringLiteral("RunTask ReleaseTask"), messageOf(e));
        FNotPutBack.insert(autoKey, failed);
    }
}

void TRFSTaskThread::PutBackLeftovers()
{
    const QList<int32_t> keys = FNotPutBack.keys();
    for (int32_t key : keys)
        PutBack(key, FNotPutBack.value(key));
}

int32_t TRFSTaskThread::RunPass()
{
    Service();
    FTriedThisPass.clear();
    PutBackLeftovers();
    ResumeAwaitingTasks();
    // Taken tasks that wait out their pause; they wait again when the pass ends.
    QList<int32_t> held;
    bool drained = false;
    while (!Terminated() && CheckOnline()) {
        std::unique_ptr<TFileIndex> task = TakeMemoryTask();
        if (!task) {
            try {
                task = FDb->GetNextTask();
            } catch (const std::exception& e) {
                logError(QStringLiteral("RunTask GetTask"), messageOf(e));
                break;
            }
        }
        if (!task) {
            drained = true;
            break;
        }
        bool hold = false;
        try {
            hold = HoldBack(*task);
        } catch (const std::exception& e) {
            logError(QStringLiteral("RunTask GetTask"), messageOf(e));
            held << task->ID();
            break;
        }
        if (hold) {
            held << task->ID();
            continue;
        }
        if (task->ID() != 0)
            FTriedThisPass.insert(task->ID());
        RunOne(*task);
    }
    for (int32_t key : held)
        PutBack(key, false);
    if (drained) {
        // Every waiting task passed by: a file still named as being written
        // whose task did not is no longer waited for.
        std::lock_guard<std::mutex> g(FSettlingLock);
        for (auto it = FSettling.begin(); it != FSettling.end();)
            it = held.contains(it.key()) || FTriedThisPass.contains(it.key()) ? std::next(it) : FSettling.erase(it);
        for (auto it = FSettleUntil.begin(); it != FSettleUntil.end();)
            it = FSettling.contains(it.key()) ? std::next(it) : FSettleUntil.erase(it);
    }
    try {
        FFailing = FDb->FailingTaskCount(FFailingAttempts);
    } catch (const std::exception&) {
    }
    return 0;
}

void TRFSTaskThread::RunOne(TFileIndex& task)
{
    int32_t r = -1;
    try {
        r = RunTask(task);
    } catch (const std::exception& e) {
        logError(QStringLiteral("RunTask"), QString::number(task.DataTag) + QStringLiteral("失败. ") + messageOf(e));
        r = -1;
    }
    if (r != TaskAwaitsSettle && task.DataTag == taUpload) {
        FSettleUntil.remove(task.ID());
        std::lock_guard<std::mutex> g(FSettlingLock);
        FSettling.remove(task.ID());
    }
    if (r == 0) {
        FNotBefore.remove(task.ID());
        FWaitingSince.remove(task.ID());
        FAwaitUntil.remove(task.ID());
        return;
    }
    if (r == TaskAwaitsSettle) {
        if (task.ID() == 0) {
            // Kept in the database's queue, where it waits like any other.
            try {
                FDb->AddTask(task.DataTag, task, true);
            } catch (const std::exception& e) {
                logError(QStringLiteral("RunTask AddTask"), messageOf(e));
            }
            return;
        }
        // Not a failure: the file is still being written. It waits without a
        // count, so that however long the writing takes it is sent once it ends.
        PutBack(task.ID(), false);
        FSettleUntil.insert(task.ID(), FSettle.SteadyNow() + std::chrono::milliseconds(std::max<int64_t>(0, FSettleWaitMs)));
        std::lock_guard<std::mutex> g(FSettlingLock);
        FSettling.insert(task.ID(), TSettlingFile{task.Path, FSettleHeldOpen, FSettleNeverQuiet});
        return;
    }
    if (r == TaskAwaitsService && task.ID() != 0) {
        // Set aside, not slept on: the tasks behind it run meanwhile.
        const int64_t pause = FMetaPauseMs >= 0
                                  ? FMetaPauseMs
                                  : SysIni().ReadInteger(QStringLiteral("System"), QStringLiteral("sleepTime"), 5000);
        try {
            FDb->AwaitTask(task.ID());
            FAwaitUntil.insert(task.ID(), TClock::now() + std::chrono::milliseconds(std::max<int64_t>(0, pause)));
            return;
        } catch (const std::exception& e) {
            logError(QStringLiteral("RunTask AwaitTask"), messageOf(e));
        }
    }
    TaskFailed(task);
}

void TRFSTaskThread::TaskFailed(TFileIndex& task)
{
    // A failure may be the network going away: ask again before the next task.
    FOnline = false;
    if (task.ID() == 0)
        return;
    // No task is given up: it waits longer and longer, up to the cap.
    int32_t failures = 1;
    try {
        failures = FDb->TaskRetryCount(task.ID()) + 1;
    } catch (const std::exception& e) {
        logError(QStringLiteral("RunTask FailTask"), messageOf(e));
    }
    PutBack(task.ID(), true);
    if (failures % FFailingAttempts == 0)
        logError(QStringLiteral("RunTask"), QString::number(task.DataTag) +
                                                QStringLiteral("失败 %1 次, 仍在重试: ").arg(failures) + task.Path);
    int64_t delay = FFirstDelayMs;
    // The refresh of a subtree stands for the periodic one while it waits (no
    // other is queued meanwhile): it waits the first pause only, however
    // often it failed, so that trouble that is over does not leave it (and
    // the refresh) waiting minutes after. Its work begins with its end, so a
    // try the database still refuses costs nothing else.
    if (task.DataTag != taRefreshMeta)
        for (int32_t i = 1; i < failures && delay < FMaxDelayMs; ++i)
            delay *= 2;
    delay = std::min(delay, FMaxDelayMs);
    FNotBefore.insert(task.ID(), TClock::now() + std::chrono::milliseconds(delay));
}

int32_t TRFSTaskThread::RunTask(TFileIndex& task)
{
    switch (task.DataTag) {
    case taUpload: return UploadFileTask(task);
    case taDownload: return DownloadFileTask(task);
    case taFileMeta: return DownloadAttribTask(task);
    case taDelete: return DeleteFileTask(task);
    case taRefreshMeta: return RefreshAttribTask(task);
    case taMetaFollowUp: return MetaDataTask(task);
    case taMetaFile: return MetaFileTask(task);
    case taRelatedFile: return RelatedFileTask(task);
    default:
        logError(QStringLiteral("RunTask"), QString::number(task.DataTag) + QStringLiteral("操作不存在. "));
        return -1;
    }
}

void TRFSTaskThread::NotifyStateChanged(const QString& cloudPath)
{
    const QString local = LocalPathOf(cloudPath);
    if (!local.isEmpty())
        SHChangeNotify(SHCNE_ATTRIBUTES, SHCNF_PATHW, local);
}

void TRFSTaskThread::CompleteTaskAndNotify(TFileIndex& task, int32_t State, bool UpdateIndex)
{
    FDb->CompleteTask(task, State, UpdateIndex);
    NotifyStateChanged(task.Path);
}

void TRFSTaskThread::CompleteInStepAndNotify(TFileIndex& task, const TFileIndex& copy)
{
    FDb->CompleteTaskInStep(task, 0, copy);
    NotifyStateChanged(task.Path);
}

int32_t TRFSTaskThread::UploadFileTask(TFileIndex& task)
{
    if (task.IsDir()) {
        const int32_t r = Service().CreateDir(GetToken(), task.Path);
        if (r <= 0)
            return 1;
        task.DataVer = r;
        CompleteTaskAndNotify(task, 0, true);
        return 0;
    }
    const QString local = LocalPathOf(task.Path);
    if (local.isEmpty()) {
        logError(QStringLiteral("Rfs_UploadFile"), QStringLiteral("路径无效: ") + task.Path);
        FDb->DeleteTask(task);
        return 0;
    }
    if (!QFileInfo(local).isFile()) {
        // Deleted after it was queued: the row keeps the version it was in
        // step with, so that the next synchronisation weighs the delete
        // against what the service holds.
        CompleteTaskAndNotify(task, 0, true);
        return 0;
    }
    // Only a file that has stopped changing is sent: a copy cut in the middle
    // of its writing would become a version of its own.
    const TFileSettle::TVerdict settle = FSettle.Look(task.Path, local);
    FSettleHeldOpen = settle.HeldOpen;
    FSettleNeverQuiet = false;
    if (!settle.Settled) {
        FSettleWaitMs = settle.WaitMs;
        return TaskAwaitsSettle;
    }
    if (settle.HeldOpen && !settle.Snapshot)
        TLogUtils::Info(QString(), QStringLiteral("Rfs_UploadFile"),
                        QStringLiteral("文件仍被打开写入, 但已长时间未修改, 照常上传: ") + task.Path);
    // The content as it is now; one that changed while it was read waits
    // again. One that never stops changing is sent as a copy read whole
    // while it stood still.
    TFileStamp stamp;
    std::unique_ptr<TFileIndex> before;
    QString sendFrom = local;
    const QString copy = settle.Snapshot ? TmpDir() + QStringLiteral("/.changing-") + StrMD5Hex(task.Path) : QString();
    const auto dropCopy = qScopeGuard([&] {
        if (!copy.isEmpty())
            QFile::remove(copy);
    });
    if (settle.Snapshot) {
        // Only in a pause of its writing longer than the gaps between its
        // writes; a file that never pauses so long is not sent torn.
        if (!FSettle.WaitQuiet(task.Path, local, stamp)) {
            // Gone meanwhile: not a file that never pauses; the next pass
            // finds it deleted.
            if (!QFileInfo(local).isFile()) {
                FSettleWaitMs = 0;
                return TaskAwaitsSettle;
            }
            FSettleNeverQuiet = true;
            FSettleWaitMs = std::max(FSettle.SettleTime(), FSettle.ChangingLimit());
            TLogUtils::Info(QString(), QStringLiteral("Rfs_UploadFile"),
                            QStringLiteral("文件一直在修改, 没有 %1 毫秒以上的停顿, 未上传: ")
                                    .arg(FSettle.QuietNeeded(task.Path)) +
                                task.Path);
            return TaskAwaitsSettle;
        }
        if (!quietCopy(local, copy, task.Path, stamp, FSettle.WriterLocked, before)) {
            FSettleWaitMs = FSettle.SettleTime();
            return TaskAwaitsSettle;
        }
        sendFrom = copy;
        TLogUtils::Info(QString(), QStringLiteral("Rfs_UploadFile"),
                        QStringLiteral("文件一直在修改, 已等待 %1 秒, 上传其未变时读出的副本: ")
                                .arg(FSettle.ChangingLimit() / 1000) +
                            task.Path);
    } else {
        stamp = FileStampOf(local);
        before = localRecord(task.Path, local);
        if (UploadMovedFile(task, local, stamp))
            return 0;
    }
    QString md5Hex, sha256Hex;
    if (!contentDigests(sendFrom, md5Hex, sha256Hex)) {
        logError(QStringLiteral("Rfs_UploadFile"), QStringLiteral("无法读取 ") + sendFrom);
        return 1;
    }
    if (!settle.Snapshot &&
        (!(FileStampOf(local) == stamp) || TFullSynchronizer::FileChanged(*before, *localRecord(task.Path, local)))) {
        FSettleWaitMs = FSettle.SettleTime();
        return TaskAwaitsSettle;
    }
    // Both sides changed since the file was last in step: the service's
    // version takes the name and this edit is kept beside it.
    if (std::unique_ptr<TFileIndex> cur = remoteNow(Service(), GetToken(), task.Path)) {
        if (!cur->IsDir() && cur->FileId != md5Hex && cur->DataVer > task.DataVer && cur->FileId != task.FileId) {
            logConflict(QStringLiteral("本地与云端都已修改, 云端版本优先: ") + task.Path);
            QueueDownloadInstead(task, *cur);
            return 0;
        }
    }
    const int32_t base = task.DataVer;
    task.FileId = md5Hex;
    const QString md5 = QString::fromLatin1(QByteArray::fromHex(task.FileId.toLatin1()).toBase64());
    // The size goes with the digest: both describe the content as it is now.
    task.Size = before->Size;
    std::unique_ptr<TUploadInfo> info;
    try {
        info = Service().StartUpload(GetToken(), task.Path, task.FileId, task.Size, task.DataVer, 0, sha256Hex);
        if (!info)
            return 1;
        if (!info->Finished && info->Code == 0) {
            if (!HttpPutFileAs(EncodeUrl(info->Url), sendFrom, ClientNetTimeOut(), nullptr, QString(), md5, QString())) {
                // Written to while it was sent (the service refuses bytes
                // that are not those of the digest): it waits again.
                if (sendFrom == local && !(FileStampOf(local) == stamp)) {
                    FSettleWaitMs = FSettle.SettleTime();
                    return TaskAwaitsSettle;
                }
                return 1;
            }
            info = Service().CompleteUpload(GetToken(), task.Path, info->ReqId, 0);
            if (!info)
                return 1;
        }
    } catch (const QzNetSrvException& e) {
        // The refusal may also come as an error answer: "<code>\r\n<message>".
        const int32_t code = e.Message().section(QStringLiteral("\r\n"), 0, 0).trimmed().toInt();
        if (code == RfsVersionConflict) {
            // Saved elsewhere after the version this edit was made on (the
            // service checks it as it takes the upload): as above.
            std::unique_ptr<TFileIndex> cur = remoteNow(Service(), GetToken(), task.Path);
            if (!cur || cur->IsDir())
                return 1;
            logConflict(QStringLiteral("上传时云端已有新版本 (") + QString::number(cur->DataVer) +
                        QStringLiteral(", 本地修改所据 ") + QString::number(base) + QStringLiteral("), 云端版本优先: ") +
                        task.Path);
            QueueDownloadInstead(task, *cur);
            return 0;
        }
        if (code != -50003 && code != -50004)
            throw;
        info = std::make_unique<TUploadInfo>();
        info->Code = code;
        info->Msg = e.Message().section(QStringLiteral("\r\n"), 1);
    }
    if (!info->Finished && info->Code != 0)
        logError(QStringLiteral("Rfs_UploadFile"), QString::number(info->Code) + QLatin1Char(' ') + info->Msg);
    if (info->Finished) {
        FSettle.Forget(task.Path);
        task.DataVer = info->DataVer;
        before->FileId = md5Hex;
        before->DataVer = info->DataVer;
        CompleteInStepAndNotify(task, *before);
        if (!settle.Snapshot)
            NoteSyncedFile(task.Path, md5Hex, stamp);
        return 0;
    }
    if (info->Code == -50003 || info->Code == -50004) {
        CompleteTaskAndNotify(task, FileStateRefused, true);
        return 0;
    }
    return 1;
}

bool TRFSTaskThread::UploadMovedFile(TFileIndex& task, const QString& local, const TFileStamp& stamp)
{
    if (!stamp.Exists || stamp.Inode == 0)
        return false;
    // The very file that was in step elsewhere: same inode on the same
    // device, made at the same moment (a new file may get a freed inode's
    // number; where the creation time is not told, nothing may have touched
    // the file at all), not written since (size and time to the
    // nanosecond), gone from its old place. A file that merely has the same
    // content is not one.
    std::optional<ILocalFileDb::TSyncedFile> was;
    for (const ILocalFileDb::TSyncedFile& f : FDb->SyncedFilesOf(stamp.Device, stamp.Inode)) {
        const bool sameBirth = f.BornNs != 0 ? f.BornNs == stamp.BornNs : f.ChangedNs == stamp.ChangedNs;
        if (f.Path.compare(task.Path, Qt::CaseInsensitive) == 0 || !IsHex32(f.FileId) || f.Size != stamp.Size ||
            f.ModifiedNs != stamp.ModifiedNs || !sameBirth)
            continue;
        const QString old = LocalPathOf(f.Path);
        const TFileStamp there = old.isEmpty() ? TFileStamp{} : FileStampOf(old);
        if (there.Exists && there.Device == stamp.Device && there.Inode == stamp.Inode)
            continue;
        was = f;
        break;
    }
    if (!was)
        return false;
    // Its bytes themselves, read here: an edit in place whose times were
    // set back leaves inode, size and times as they were.
    QString md5Hex, sha256Hex;
    if (!contentDigests(local, md5Hex, sha256Hex) || md5Hex.compare(was->FileId, Qt::CaseInsensitive) != 0)
        return false;
    // Another version on the service at this path: the ordinary road weighs it.
    if (std::unique_ptr<TFileIndex> cur = remoteNow(Service(), GetToken(), task.Path))
        if (cur->IsDir() || cur->FileId != was->FileId)
            return false;
    const auto withBytes = [&](const QString& why) {
        TLogUtils::Info(QString(), QStringLiteral("Rfs_UploadFile"),
                        QStringLiteral("移动的文件未能免传内容, 照常上传: ") + task.Path + QLatin1Char(' ') + why);
        return false;
    };
    std::unique_ptr<TUploadInfo> info;
    try {
        info = Service().StartUpload(GetToken(), task.Path, was->FileId, was->Size, task.DataVer, 0, sha256Hex);
        if (info && !info->Finished && info->Code == 0)
            info = Service().CompleteUpload(GetToken(), task.Path, info->ReqId, 0);
    } catch (const QzNetSrvException& e) {
        return withBytes(e.Message());
    }
    // The account holds two contents of that digest, or lost it: the bytes go.
    if (!info || !info->Finished)
        return withBytes(info ? QString::number(info->Code) + QLatin1Char(' ') + info->Msg : QString());
    // Looked at again: written meanwhile, the edit goes with its bytes on
    // top of the version just made.
    if (!(FileStampOf(local) == stamp)) {
        task.FileId = was->FileId;
        task.DataVer = info->DataVer;
        return withBytes(QStringLiteral("文件已修改"));
    }
    FSettle.Forget(task.Path);
    TLogUtils::Info(QString(), QStringLiteral("Rfs_UploadFile"),
                    QStringLiteral("移动的文件, 云端已有其内容: ") + was->Path + QStringLiteral(" -> ") + task.Path);
    task.FileId = was->FileId;
    task.Size = was->Size;
    task.DataVer = info->DataVer;
    std::unique_ptr<TFileIndex> copy = localRecord(task.Path, local);
    copy->FileId = was->FileId;
    copy->DataVer = info->DataVer;
    CompleteInStepAndNotify(task, *copy);
    NoteSyncedFile(task.Path, was->FileId, stamp);
    return true;
}

void TRFSTaskThread::NoteSyncedFile(const QString& cloudPath, const QString& fileId, const TFileStamp& stamp)
{
    if (!stamp.Exists)
        return;
    try {
        FDb->SetSyncedFile({cloudPath, fileId, stamp.Size, 0, stamp.Device, stamp.Inode, stamp.ModifiedNs,
                            stamp.ChangedNs, stamp.BornNs});
    } catch (const std::exception& e) {
        // Without the note, a move of the file is sent with its bytes.
        logError(QStringLiteral("Rfs_SyncedFile"), messageOf(e));
    }
}

int32_t TRFSTaskThread::DownloadFileTask(TFileIndex& task)
{
    const QString local = LocalPathOf(task.Path);
    if (local.isEmpty()) {
        logError(QStringLiteral("Rfs_DownloadFile"), QStringLiteral("路径无效: ") + task.Path);
        FDb->DeleteTask(task);
        return 0;
    }
    if (task.IsDir()) {
        QDir().mkpath(local);
        CompleteTaskAndNotify(task, 0, true);
        return 0;
    }
    const QString name = ExtractFileName(task.Path);
    if (!IsPlainFileName(task.FileId) || !IsPlainFileName(name)) {
        logError(QStringLiteral("Rfs_DownloadFile"), QStringLiteral("文件标识无效: ") + task.FileId);
        FDb->DeleteTask(task);
        return 0;
    }
    // What the service holds now is what lands, whatever version was queued.
    std::unique_ptr<TFileIndex> cur = remoteNow(Service(), GetToken(), task.Path);
    if (!cur || cur->IsDir()) {
        // Gone from the service: the row is back at what the client had in
        // step, and the next synchronisation weighs the delete.
        logError(QStringLiteral("Rfs_DownloadFile"), QStringLiteral("云端已无此文件: ") + task.Path);
        std::unique_ptr<TFileIndex> copy = FDb->GetSyncedCopy(task.Path);
        FDb->DeleteTask(task);
        if (copy)
            FDb->UpdateFileIndex(task.Path, *copy);
        else
            FDb->DeleteFileIndex(task.Path);
        NotifyStateChanged(task.Path);
        return 0;
    }
    if (!IsHex32(cur->FileId)) {
        logError(QStringLiteral("Rfs_DownloadFile"), QStringLiteral("文件标识无效: ") + cur->FileId);
        return 1;
    }
    // What an earlier attempt of this task may have put in place already.
    const QString placedId = task.FileId.toLower();
    task.FileId = cur->FileId.toLower();
    task.DataVer = cur->DataVer;
    const QFileInfo there(local);
    // The file that holds the bytes put in place, as the file system names it.
    TFileStamp placed = FileStampOf(local);
    // An earlier attempt may have put it in place before it could record it.
    const bool present = there.isFile() && there.size() == cur->Size && FileMD5Hex(local) == task.FileId;
    if (!present) {
        const QString url = Service().GetDownLoadUrl(GetToken(), task.Path, 0);
        if (url.isEmpty())
            return 1;
        const QString tmpDir = TmpDir();
        QDir().mkpath(tmpDir);
        // Named after the object, so that a partial file only ever resumes the same object.
        const QString tmp = tmpDir + QLatin1Char('/') + task.FileId + QLatin1Char('_') + name;
        if (!DownloadFileEx(EncodeUrl(url), tmp, true, nullptr, ClientNetTimeOut(), task.FileId))
            return 1;
        QDir().mkpath(ExtractFilePath(local));
        FDb->SetTaskFileId(task.ID(), task.FileId);
        if (!PlaceDownload(task.Path, tmp, local, task.FileId, placedId, placed))
            return 1;
    }
    // Partial files of versions that never came are of no use any more.
    for (const QString& stale : QDir(TmpDir()).entryList({QStringLiteral("*.partial")}, QDir::Files | QDir::Hidden))
        if (IsHex32(stale.left(32)) && stale.mid(32) == QLatin1Char('_') + name + QStringLiteral(".partial"))
            QFile::remove(TmpDir() + QLatin1Char('/') + stale);
    try {
        task.Attribs = Service().GetFileMeta(GetToken(), task.Path, QString());
    } catch (const std::exception&) {
    }
    // What the client wrote, so that it is never taken for a local edit
    // (and an edit made since it landed is one).
    std::unique_ptr<TFileIndex> copy = localRecord(task.Path, local);
    if (!present) {
        copy->Size = placed.Size;
        copy->ModiDate = DateTimeFromQDateTime(QDateTime::fromMSecsSinceEpoch(placed.ModifiedNs / 1000000));
    }
    copy->FileId = task.FileId;
    copy->DataVer = task.DataVer;
    CompleteInStepAndNotify(task, *copy);
    // Only while it is still that file, unwritten since.
    const TFileStamp now = FileStampOf(local);
    if (now.Device == placed.Device && now.Inode == placed.Inode && now.Size == placed.Size &&
        now.ModifiedNs == placed.ModifiedNs)
        NoteSyncedFile(task.Path, task.FileId, now);
    FollowUpSyncedMeta(task);
    return 0;
}

bool TRFSTaskThread::PlaceDownload(const QString& cloudPath, const QString& tmp, const QString& local,
                                   const QString& incomingId, const QString& placedId, TFileStamp& placed)
{
    const std::unique_ptr<TFileIndex> synced = FDb->GetSyncedCopy(cloudPath);
    QString from = tmp;
    const auto dropStaging = qScopeGuard([&] {
        if (from != tmp)
            QFile::remove(from);
    });
    // A program that saves while this runs may put a new file at the name
    // after the old one moved aside: that one is looked at in the next round.
    for (int round = 0; round < 4; ++round) {
        // What stands at the name moves aside first and is judged there,
        // where no program writes to it by its name: an edit made at any
        // instant is either seen there or lands on a file of its own.
        TAsideFile aside;
        if (!aside.MoveAside(local) && !aside.Missing()) {
            logError(QStringLiteral("Rfs_DownloadFile"), QStringLiteral("无法写入 ") + local + QLatin1Char(' ') + aside.Error());
            return false;
        }
        bool edited = false;
        if (!aside.Missing() && !aside.IsDir()) {
            // An edit the client never sent: bytes that are neither those last
            // in step, nor the incoming ones, nor an earlier attempt's.
            const QString md5 = aside.HeldForWriting() ? QString() : aside.Md5();
            edited = md5.isEmpty() || (md5 != incomingId && md5 != placedId && !(synced && md5 == synced->FileId));
        }
        LocalActPause(TLocalActPoint::DownloadPlace, local);
        // Taken before it has the name: what a program writes there after is its own.
        TFileStamp landing = FileStampOf(from);
        int err = aside.IsDir() ? EISDIR : RenameNoReplace(from, local);
        if (err == EXDEV && from == tmp) {
            // The work folder is on another volume: copied beside the file first.
            from = ExtractFilePath(local) + QStringLiteral("/.") + ExtractFileName(tmp) + QStringLiteral(".korvane-tmp");
            QFile::remove(from);
            err = EIO;
            if (QFile::copy(tmp, from)) {
                landing = FileStampOf(from);
                err = RenameNoReplace(from, local);
            }
            if (err == 0)
                QFile::remove(tmp);
        }
        if (err == 0)
            placed = landing;
        if (!aside.Missing()) {
            // Unedited and untouched since it was judged, the old version
            // goes; not placed, it takes its name back, unless a newer file
            // took it (judged in the next round). Anything else is kept.
            bool gone = false;
            if (!edited && err == 0) {
                gone = aside.Drop();
            } else if (!edited) {
                const int back = aside.MoveTo(local);
                gone = back == 0 || (back == EEXIST && aside.Drop());
            }
            if (!gone) {
                const QString copy = KeepAsConflictCopy(*FDb, RootDir(), cloudPath, aside.Path());
                if (copy.isEmpty()) {
                    logError(QStringLiteral("Rfs_DownloadFile"),
                             QStringLiteral("无法保留本地修改, 暂存于 ") + aside.Path());
                } else {
                    logConflict(QStringLiteral("本地修改另存为 ") + copy + QStringLiteral(", 云端版本取得原名: ") + cloudPath);
                    SHChangeNotify(SHCNE_ATTRIBUTES, SHCNF_PATHW, LocalPathOf(copy));
                }
            }
        }
        if (err == 0)
            return true;
        if (err != EEXIST) {
            logError(QStringLiteral("Rfs_DownloadFile"), QStringLiteral("无法写入 ") + local + QLatin1Char(' ') +
                                                             QString::fromLocal8Bit(std::strerror(err)));
            return false;
        }
    }
    return false;
}

void TRFSTaskThread::QueueDownloadInstead(TFileIndex& task, const TFileIndex& remote)
{
    FDb->AddTask(taDownload, remote, true);
    FDb->DeleteTask(task);
    NotifyStateChanged(task.Path);
}

int32_t TRFSTaskThread::DownloadAttribTask(TFileIndex& task)
{
    task.Attribs = Service().GetFileMeta(GetToken(), task.Path, QString());
    CompleteTaskAndNotify(task, 0, true);
    FollowUpSyncedMeta(task);
    return 0;
}

int32_t TRFSTaskThread::DeleteFileTask(TFileIndex& task)
{
    if (task.IsDir()) {
        // Files inside that were edited elsewhere are kept (their downloads
        // ran first): a folder that is not empty stays.
        try {
            Service().RemoveDir(GetToken(), task.Path, false);
        } catch (const QzNetSrvException& e) {
            // Any other failure is tried again: taken as done, the folder
            // would come back from the service.
            if (e.Message().section(QStringLiteral("\r\n"), 0, 0).trimmed().toInt() != RfsFolderNotEmpty)
                throw;
            // Still holding files whose deletes this client has not got
            // through yet (refused for a while): tried again once they are.
            TFileIndexList inside;
            FDb->ListFileIndex(task.Path, inside, false);
            for (int i = 0; i < inside.Count(); ++i)
                if (inside.Items(i)->Path != task.Path && inside.Items(i)->DataTag == taDelete)
                    return 1;
            logConflict(QStringLiteral("文件夹未删除, 其中有别处修改的文件: ") + task.Path + QLatin1Char(' ') + e.Message());
        }
    } else {
        // The version the local delete was made against.
        QString baseId = task.FileId;
        int32_t baseVer = task.DataVer;
        if (baseId.isEmpty())
            if (std::unique_ptr<TFileIndex> copy = FDb->GetSyncedCopy(task.Path)) {
                baseId = copy->FileId;
                baseVer = copy->DataVer;
            }
        std::unique_ptr<TFileIndex> cur = remoteNow(Service(), GetToken(), task.Path);
        if (cur && !baseId.isEmpty() && cur->FileId != baseId && cur->DataVer > baseVer) {
            // Edited on the service after that: the edit beats the delete.
            logConflict(QStringLiteral("本地已删除, 云端已修改, 保留云端版本: ") + task.Path);
            QueueDownloadInstead(task, *cur);
            return 0;
        }
        if (cur)
            Service().DeleteFile(GetToken(), task.Path);
    }
    FDb->CompleteTask(task, 0, true);
    return 0;
}

int32_t TRFSTaskThread::RefreshAttribTask(TFileIndex& task)
{
    // Ended first: one cut short is done again by the next period's.
    FDb->DeleteTask(task);
    TFileIndexList list;
    FDb->ListFileIndex(task.Path, list, true);
    for (int i = 0; i < list.Count(); ++i) {
        TFileIndex* row = list.Items(i);
        if (row->IsDir())
            continue;
        try {
            const QString meta = Service().GetFileMeta(GetToken(), row->Path, QString());
            // "{}" is stored too: the file shows that it has no metadata and
            // is not asked for again.
            if (!meta.isEmpty()) {
                FDb->SetFileMetaData(row->Path, meta);
                NotifyStateChanged(row->Path);
            }
            if (derivedKind(row->Path) && !FDb->FindTask(*row, taMetaFollowUp))
                FDb->AddTask(taMetaFollowUp, *row, false);
        } catch (const std::exception&) {
        }
    }
    return 0;
}

void TRFSTaskThread::QueueMetaFile(const QString& key, const QString& path)
{
    TFileIndex rec;
    rec.FileId = key;
    rec.Path = path;
    FDb->AddTask(taMetaFile, rec, false);
}

void TRFSTaskThread::QueueDrawingCache(const QString& meta, const QString& path)
{
    if (meta.isEmpty())
        return;
    DrawMeta::TDrawAttrib attrib;
    attrib.SetXMLText(meta);
    // The fingerprint names files: nothing but 32 hex digits.
    if (!IsHex32(attrib.Fingerprint)) {
        logError(QStringLiteral("Rfs_MetaData"), QStringLiteral("图纸指纹无效: ") + attrib.Fingerprint.left(64));
        return;
    }
    const QString fp = attrib.Fingerprint.toUpper();
    const QString folder = QStringLiteral("QzDwgViewer");
    for (const char* key : {"DwgCacheExt1", "DwgCacheExt2", "PvgCacheExt"}) {
        static const QHash<QString, QString> defaults{{QStringLiteral("DwgCacheExt1"), QStringLiteral(".Qzcd")},
                                                      {QStringLiteral("DwgCacheExt2"), QStringLiteral(".Qzca")},
                                                      {QStringLiteral("PvgCacheExt"), QStringLiteral(".Pvg")}};
        const QString name = QString::fromLatin1(key);
        QueueMetaFile(folder + QLatin1Char('/') + fp +
                          SysIni().ReadString(QStringLiteral("System"), name, defaults.value(name)),
                      path);
    }
    const auto png = [&](int n) {
        QueueMetaFile(folder + QStringLiteral("/Cache/") + fp + QLatin1Char('_') +
                          QStringLiteral("%1").arg(n, 4, 10, QLatin1Char('0')) + QStringLiteral(".png"),
                      path);
    };
    png(0);
    if (DrawMeta::TModelAreaList* areas = attrib.Areas())
        for (int i = 0; i < areas->Count(); ++i)
            if (!areas->Items(i)->DisDisplay())
                png(i + 1);
}

int32_t TRFSTaskThread::MetaDataTask(TFileIndex& task)
{
    const QString local = LocalPathOf(task.Path);
    if (local.isEmpty() || !QFileInfo(local).isFile()) {
        CompleteTaskAndNotify(task, 0, false);
        return 0;
    }
    const QString attribs = Service().GetFileMeta(GetToken(), task.Path, QString());
    if (attribs.isEmpty() || attribs == QLatin1String("{}") ||
        !attribs.toUpper().contains(task.FileId.toUpper())) {
        // The service has not derived the metadata of this content yet. A
        // kind it never derives, or a service that takes too long, ends the
        // wait: the file is in step, only its metadata is missing.
        const auto now = TClock::now();
        const auto since = FWaitingSince.constFind(task.ID());
        if (since == FWaitingSince.constEnd()) {
            FWaitingSince.insert(task.ID(), now);
        } else if (now - since.value() >= std::chrono::milliseconds(FMetaWaitLimitMs)) {
            TLogUtils::Info(QString(), QStringLiteral("Rfs_MetaData"),
                            QStringLiteral("云端未生成文件信息, 不再等待: ") + task.Path);
            CompleteTaskAndNotify(task, 0, false);
            return 0;
        }
        return TaskAwaitsService;
    }
    task.Attribs = attribs;
    CompleteTaskAndNotify(task, 0, true);
    FDb->AddTask(taRelatedFile, task, false);
    QueueMetaFiles(attribs, task.Path);
    return 0;
}

void TRFSTaskThread::QueueMetaFiles(const QString& attribs, const QString& path)
{
    for (const std::unique_ptr<TMetaData>& item : ReadMetaDataItems(attribs)) {
        if (!item->MetaId.isEmpty())
            QueueMetaFile(QStringLiteral("meta/") + item->MetaId, path);
        if (!item->TemplateId.isEmpty())
            QueueMetaFile(QStringLiteral("template/") + item->TemplateId, path);
        if (item->MetaType == QLatin1String("DwgCache") && item->Name != QLatin1String("TzDwgFile"))
            QueueDrawingCache(item->Meta, path);
    }
}

void TRFSTaskThread::FollowUpSyncedMeta(const TFileIndex& task)
{
    // Nothing derived yet: the derivation gives the file a new version, and
    // its metadata comes with that one.
    if (task.IsDir() || task.Attribs.isEmpty() || task.Attribs == QLatin1String("{}"))
        return;
    // The refresh lists only rows without metadata, and this row has some
    // now: the follow-up it would have queued comes from here.
    if (derivedKind(task.Path)) {
        if (!FDb->FindTask(task, taMetaFollowUp))
            FDb->AddTask(taMetaFollowUp, task, false);
    } else {
        QueueMetaFiles(task.Attribs, task.Path);
    }
}

int32_t TRFSTaskThread::MetaFileTask(TFileIndex& task)
{
    if (!IsPlainKey(task.FileId)) {
        logError(QStringLiteral("Rfs_MetaFile"), QStringLiteral("文件标识无效: ") + task.FileId);
        FDb->DeleteTask(task);
        return 0;
    }
    // Other programs find these files by name: one helper spells it.
    const QString local = MetaFileLocal(TmpDir(), task.FileId);
    if (!QFileInfo::exists(local)) {
        QDir().mkpath(ExtractFilePath(local));
        // The metadata store serves signed-in users only.
        const QString url = EncodeUrl(UrlJoin(MetaUrl(), task.FileId)) + QStringLiteral("?token=") +
                            QString::fromLatin1(QUrl::toPercentEncoding(GetToken()));
        if (!DownloadFileEx(url, local, true, nullptr, ClientNetTimeOut()))
            return 1;
    }
    CompleteTaskAndNotify(task, 0, false);
    return 0;
}

int32_t TRFSTaskThread::RelatedFileTask(TFileIndex& task)
{
    std::unique_ptr<TFileInfo> info = Service().GetFileInfo(GetToken(), task.FileId);
    if (!info || info->Related.isEmpty()) {
        CompleteTaskAndNotify(task, 0, false);
        return 0;
    }
    const QString related = info->Related;
    const QString relatedId = related.left(related.lastIndexOf(QLatin1Char('.')) < 0 ? related.size()
                                                                                      : related.lastIndexOf(QLatin1Char('.')));
    const QString upper = related.toUpper();
    QString ext;
    if (upper.contains(QLatin1String("_T3.DWG")))
        ext = QStringLiteral("_T3.dwg");
    else if (upper.contains(QLatin1String(".TMDL")))
        ext = QStringLiteral(".TMDL");
    else if (upper.contains(QLatin1String(".KWB")))
        ext = QStringLiteral(".KWB");
    if (ext.isEmpty() || !IsPlainFileName(relatedId)) {
        CompleteTaskAndNotify(task, 0, false);
        return 0;
    }
    const QString relatedPath = ChangeFileExt(task.Path, ext);
    const QString local = LocalPathOf(relatedPath);
    if (local.isEmpty() || QFileInfo::exists(local)) {
        CompleteTaskAndNotify(task, 0, false);
        return 0;
    }
    if (std::unique_ptr<TFileInfo> rinfo = Service().GetFileInfo(GetToken(), relatedId)) {
        std::unique_ptr<TFileIndexList> there;
        try {
            there = Service().GetFileList(GetToken(), relatedPath, 0, 0);
        } catch (const QzNetSrvException&) {
        }
        if (!there) {
            auto up = Service().StartUpload(GetToken(), relatedPath, rinfo->FileId, rinfo->Size, 0, 0);
            if (up && !up->Finished && up->Code == 0)
                Service().CompleteUpload(GetToken(), relatedPath, up->ReqId, 0);
        }
    }
    const QString url = Service().GetDownLoadUrl(GetToken(), relatedPath, 0);
    if (url.isEmpty())
        return 1;
    // Fetched into the work folder, then put in place as any download is: a
    // file made at that place meanwhile is kept beside it.
    const QString tmpDir = TmpDir();
    QDir().mkpath(tmpDir);
    const QString tmp = tmpDir + QStringLiteral("/related-") + StrMD5Hex(relatedPath) + QLatin1Char('_') +
                        ExtractFileName(relatedPath);
    if (!DownloadFileEx(EncodeUrl(url), tmp, true, nullptr, ClientNetTimeOut()))
        return 1;
    QDir().mkpath(ExtractFilePath(local));
    TFileStamp placed;
    if (!PlaceDownload(relatedPath, tmp, local, QString(), QString(), placed))
        return 1;
    CompleteTaskAndNotify(task, 0, false);
    return 0;
}
