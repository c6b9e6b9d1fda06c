#include "RFSTaskThread.h"

#include "CurrentLogin.h"
#include "DateUtils.h"
#include "DigestUtils.h"
#include "HttpFileTransfer.h"
#include "LogUtils.h"
#include "Paths.h"
#include "Shell.h"
#include "ServiceDefaults.h"
#include "SysIni.h"
#include "SysUtils.h"
#include "UnitDrawAttrib.h"
#include "UnitFileInfo.h"
#include "UnitMetaData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

#include <cerrno>
#include <cstdio>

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

// Moves from onto to, replacing to; a reader never sees a partial file at to.
bool replaceFile(const QString& from, const QString& to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    // Another file system: copy next to the target first, then rename there.
    const QString staging = to + QStringLiteral(".korvane-tmp");
    QFile::remove(staging);
    if (!QFile::copy(from, staging))
        return false;
    if (std::rename(QFile::encodeName(staging).constData(), QFile::encodeName(to).constData()) != 0) {
        QFile::remove(staging);
        return false;
    }
    QFile::remove(from);
    return true;
}

TDateTime fileTime(const QString& fileName)
{
    return DateTimeFromQDateTime(QFileInfo(fileName).lastModified());
}

} // namespace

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

void TRFSTaskThread::SetRetryPolicy(int32_t maxAttempts, int64_t firstDelayMs, int64_t maxDelayMs)
{
    FMaxAttempts = std::max(1, maxAttempts);
    FFirstDelayMs = std::max<int64_t>(0, firstDelayMs);
    FMaxDelayMs = std::max(FFirstDelayMs, maxDelayMs);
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

int32_t TRFSTaskThread::RunPass()
{
    Service();
    FTriedThisPass.clear();
    // Taken tasks that wait out their pause; they wait again when the pass ends.
    QList<int32_t> held;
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
        if (!task)
            break;
        if (task->ID() != 0 && (FTriedThisPass.contains(task->ID()) || InBackOff(task->ID()))) {
            held << task->ID();
            continue;
        }
        if (task->ID() != 0)
            FTriedThisPass.insert(task->ID());
        RunOne(*task);
    }
    for (int32_t key : held) {
        try {
            FDb->ReleaseTask(key);
        } catch (const std::exception& e) {
            logError(QStringLiteral("RunTask ReleaseTask"), messageOf(e));
        }
    }
    try {
        FGivenUp = FDb->TaskCountInState(TaskStateGivenUp);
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
    if (r == 0) {
        FNotBefore.remove(task.ID());
        return;
    }
    TaskFailed(task);
}

void TRFSTaskThread::TaskFailed(TFileIndex& task)
{
    // A failure may be the network going away: ask again before the next task.
    FOnline = false;
    if (task.ID() == 0)
        return;
    try {
        const int32_t failures = FDb->TaskRetryCount(task.ID()) + 1;
        if (failures >= FMaxAttempts) {
            FDb->FailTask(task.ID(), TaskStateGivenUp);
            FNotBefore.remove(task.ID());
            logError(QStringLiteral("RunTask"), QString::number(task.DataTag) + QStringLiteral("失败 %1 次, 已放弃: ").arg(failures) +
                                                    task.Path);
            return;
        }
        FDb->FailTask(task.ID(), TaskStateWaiting);
        int64_t delay = FFirstDelayMs;
        for (int32_t i = 1; i < failures && delay < FMaxDelayMs; ++i)
            delay *= 2;
        delay = std::min(delay, FMaxDelayMs);
        FNotBefore.insert(task.ID(), TClock::now() + std::chrono::milliseconds(delay));
    } catch (const std::exception& e) {
        logError(QStringLiteral("RunTask FailTask"), messageOf(e));
    }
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

void TRFSTaskThread::CompleteTaskAndNotify(TFileIndex& task, int32_t State, bool UpdateIndex)
{
    FDb->CompleteTask(task, State, UpdateIndex);
    const QString local = LocalPathOf(task.Path);
    if (!local.isEmpty())
        SHChangeNotify(SHCNE_ATTRIBUTES, SHCNF_PATHW, local);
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
        task.DataVer = 0;
        CompleteTaskAndNotify(task, 0, true);
        return 0;
    }
    task.FileId = FileMD5Hex(local);
    const QString md5 = QString::fromLatin1(QByteArray::fromHex(task.FileId.toLatin1()).toBase64());
    // The size goes with the digest: both describe the content as it is now.
    task.Size = QFileInfo(local).size();
    std::unique_ptr<TUploadInfo> info;
    try {
        info = Service().StartUpload(GetToken(), task.Path, task.FileId, task.Size, task.DataVer, 0);
        if (!info)
            return 1;
        if (!info->Finished && info->Code == 0) {
            if (!HttpPutFileAs(EncodeUrl(info->Url), local, 0, nullptr, QString(), md5, QString()))
                return 1;
            info = Service().CompleteUpload(GetToken(), task.Path, info->ReqId, 0);
            if (!info)
                return 1;
        }
    } catch (const QzNetSrvException& e) {
        // The refusal may also come as an error answer: "<code>\r\n<message>".
        const int32_t code = e.Message().section(QStringLiteral("\r\n"), 0, 0).trimmed().toInt();
        if (code != -50003 && code != -50004)
            throw;
        info = std::make_unique<TUploadInfo>();
        info->Code = code;
        info->Msg = e.Message().section(QStringLiteral("\r\n"), 1);
    }
    if (!info->Finished && info->Code != 0)
        logError(QStringLiteral("Rfs_UploadFile"), QString::number(info->Code) + QLatin1Char(' ') + info->Msg);
    if (info->Finished) {
        task.DataVer = info->DataVer;
        CompleteTaskAndNotify(task, 0, true);
        return 0;
    }
    if (info->Code == -50003 || info->Code == -50004) {
        CompleteTaskAndNotify(task, FileStateRefused, true);
        return 0;
    }
    return 1;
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
    // A local file written after the index last recorded it is a local edit:
    // keep it and send it up instead of replacing it.
    const QFileInfo localInfo(local);
    if (localInfo.isFile()) {
        std::unique_ptr<TFileIndex> row = FDb->GetFileIndex(task.Path);
        const TDateTime localTime = fileTime(local);
        if (row && row->ModiDate > 0 && DateTimeToUnix(localTime) > DateTimeToUnix(row->ModiDate)) {
            FDb->DeleteTask(task);
            TFileIndex up;
            up.AssignFrom(row.get());
            up.ModiDate = localTime;
            up.Size = localInfo.size();
            FDb->AddTask(taUpload, up, true);
            return 0;
        }
    }
    const QString url = Service().GetDownLoadUrl(GetToken(), task.Path, 0);
    if (url.isEmpty())
        return 1;
    const QString tmpDir = TmpDir();
    QDir().mkpath(tmpDir);
    const QString tmp = tmpDir + QLatin1Char('/') + task.FileId + QLatin1Char('_') + name;
    if (!DownloadFileEx(EncodeUrl(url), tmp, true, nullptr, 0))
        return 1;
    QDir().mkpath(ExtractFilePath(local));
    if (!replaceFile(tmp, local)) {
        logError(QStringLiteral("Rfs_DownloadFile"), QStringLiteral("无法写入 ") + local);
        return 1;
    }
    task.FileId = FileMD5Hex(local);
    try {
        task.Attribs = Service().GetFileMeta(GetToken(), task.Path, QString());
    } catch (const std::exception&) {
    }
    // The row takes the time of the file as written, so the next full
    // synchronisation sees the downloaded file in step.
    if (std::unique_ptr<TFileIndex> row = FDb->GetFileIndex(task.Path)) {
        row->ModiDate = fileTime(local);
        row->Size = QFileInfo(local).size();
        FDb->UpdateFileIndex(task.Path, *row);
    }
    CompleteTaskAndNotify(task, 0, true);
    return 0;
}

int32_t TRFSTaskThread::DownloadAttribTask(TFileIndex& task)
{
    task.Attribs = Service().GetFileMeta(GetToken(), task.Path, QString());
    CompleteTaskAndNotify(task, 0, true);
    return 0;
}

int32_t TRFSTaskThread::DeleteFileTask(TFileIndex& task)
{
    if (task.IsDir())
        Service().RemoveDir(GetToken(), task.Path, true);
    else
        Service().DeleteFile(GetToken(), task.Path);
    FDb->CompleteTask(task, 0, true);
    return 0;
}

int32_t TRFSTaskThread::RefreshAttribTask(TFileIndex& task)
{
    TFileIndexList list;
    FDb->ListFileIndex(task.Path, list, true);
    for (int i = 0; i < list.Count(); ++i) {
        TFileIndex* row = list.Items(i);
        if (row->IsDir())
            continue;
        try {
            const QString meta = Service().GetFileMeta(GetToken(), row->Path, QString());
            // "{}" is no metadata yet: the row stays open for the next refresh.
            if (!meta.isEmpty() && meta != QLatin1String("{}")) {
                FDb->SetFileMetaData(row->Path, meta);
                const QString local = LocalPathOf(row->Path);
                if (!local.isEmpty())
                    SHChangeNotify(SHCNE_ATTRIBUTES, SHCNF_PATHW, local);
            }
            const QString ext = row->Path.mid(row->Path.lastIndexOf(QLatin1Char('.'))).toUpper();
            if ((ext == QLatin1String(".DWG") || ext == QLatin1String(".KWB") || ext == QLatin1String(".IOQX")) &&
                !FDb->FindTask(*row, taMetaFollowUp))
                FDb->AddTask(taMetaFollowUp, *row, false);
        } catch (const std::exception&) {
        }
    }
    FDb->DeleteTask(task);
    return 0;
}

void TRFSTaskThread::QueueMetaFile(const QString& key)
{
    TFileIndex rec;
    rec.FileId = key;
    FDb->AddTask(taMetaFile, rec, false);
}

void TRFSTaskThread::QueueDrawingCache(const QString& meta)
{
    if (meta.isEmpty())
        return;
    TDrawAttrib attrib;
    attrib.SetXMLText(meta);
    const QString fp = attrib.Fingerprint.toUpper();
    const QString folder = QStringLiteral("QzDwgViewer");
    for (const char* key : {"DwgCacheExt1", "DwgCacheExt2", "PvgCacheExt"}) {
        static const QHash<QString, QString> defaults{{QStringLiteral("DwgCacheExt1"), QStringLiteral(".Qzcd")},
                                                      {QStringLiteral("DwgCacheExt2"), QStringLiteral(".Qzca")},
                                                      {QStringLiteral("PvgCacheExt"), QStringLiteral(".Pvg")}};
        const QString name = QString::fromLatin1(key);
        QueueMetaFile(folder + QLatin1Char('/') + fp +
                      SysIni().ReadString(QStringLiteral("System"), name, defaults.value(name)));
    }
    const auto png = [&](int n) {
        QueueMetaFile(folder + QStringLiteral("/Cache/") + fp + QLatin1Char('_') +
                      QStringLiteral("%1").arg(n, 4, 10, QLatin1Char('0')) + QStringLiteral(".png"));
    };
    png(0);
    if (TModelAreaList* areas = attrib.Areas())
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
        // The service has not derived the metadata of this content yet.
        const int32_t wait = SysIni().ReadInteger(QStringLiteral("System"), QStringLiteral("sleepTime"), 5000);
        for (int32_t slept = 0; slept < wait && !Terminated(); slept += 100)
            QThread::msleep(static_cast<unsigned long>(std::min(100, wait - slept)));
        return 1;
    }
    task.Attribs = attribs;
    CompleteTaskAndNotify(task, 0, true);
    FDb->AddTask(taRelatedFile, task, false);
    for (const std::unique_ptr<TMetaData>& item : ReadMetaDataItems(attribs)) {
        if (!item->MetaId.isEmpty())
            QueueMetaFile(QStringLiteral("meta/") + item->MetaId);
        if (!item->TemplateId.isEmpty())
            QueueMetaFile(QStringLiteral("template/") + item->TemplateId);
        if (item->MetaType == QLatin1String("DwgCache") && item->Name != QLatin1String("TzDwgFile"))
            QueueDrawingCache(item->Meta);
    }
    return 0;
}

int32_t TRFSTaskThread::MetaFileTask(TFileIndex& task)
{
    if (!IsPlainKey(task.FileId)) {
        logError(QStringLiteral("Rfs_MetaFile"), QStringLiteral("文件标识无效: ") + task.FileId);
        FDb->DeleteTask(task);
        return 0;
    }
    // Other programs find these files by name: one helper spells it.
    const QString local = SharedFileName(TmpDir(), task.FileId);
    if (!QFileInfo::exists(local)) {
        QDir().mkpath(ExtractFilePath(local));
        // The metadata store serves signed-in users only.
        const QString url = EncodeUrl(UrlJoin(MetaUrl(), task.FileId)) + QStringLiteral("?token=") +
                            QString::fromLatin1(QUrl::toPercentEncoding(GetToken()));
        if (!DownloadFileEx(url, local, true, nullptr, 0))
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
    QDir().mkpath(ExtractFilePath(local));
    if (!DownloadFileEx(EncodeUrl(url), local, true, nullptr, 0))
        return 1;
    CompleteTaskAndNotify(task, 0, false);
    return 0;
}
