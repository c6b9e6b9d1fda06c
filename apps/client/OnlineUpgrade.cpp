/*
 * Checks the upgrade service at intervals on a worker thread and downloads what it offers. A check
 * first renews the separate updater program, then asks about the installed modules and fetches
 * their files, each on its own background thread. A list must pass the signature and currency
 * checks before its files are fetched. FRunCount counts the running downloads: the last to end
 * reports to the main window, and the next check and the destructor wait for it to reach zero,
 * because the downloads hold raw pointers into FUpgradeList. FLock guards the lists, the progress
 * and the texts shared with the window.
 */
#include "OnlineUpgrade.h"

#include "ClientLog.h"
#include "DigestUtils.h"
#include "HttpFileTransfer.h"
#include "IniFiles.h"
#include "LogUtils.h"
#include "Paths.h"
#include "Registry.h"
#include "ServiceDefaults.h"
#include "SysDir.h"
#include "SysFuns.h"
#include "SysIni.h"
#include "UpgradeManageSvr.h"
#include "UpgradeSignature.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <thread>

namespace {

constexpr uint32_t DefaultUpgradeInterval = 1800000;
// Idle time after which a download gives up, so that shutting down never hangs on a silent server.
constexpr int32_t DownloadTimeOut = 60000;
const char* const MirrorLabel = "mirror";

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void logInfo(const QString& action, const QString& msg) { TLogUtils::Info(QString(), action, msg); }

// An empty hash matches nothing, not even another empty one. A missing file, whose hash reads as
// empty, therefore cannot pass for an entry that carries no hash.
bool sameHash(const QString& a, const QString& b) { return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0; }

// An empty folder stays empty: adding a slash would turn it into the root folder.
QString withSlash(const QString& dir)
{
    if (dir.isEmpty() || dir.endsWith(QLatin1Char('/')) || dir.endsWith(QLatin1Char('\\')))
        return dir;
    return dir + QLatin1Char('/');
}

// The service may give relative paths with backslashes; "Dek\a.zip" is requested as "Dek/a.zip".
QString downloadUrl(const QString& base, const QString& relativePath)
{
    QString rel = relativePath;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return UrlJoin(base, rel);
}

// Progress of one upgrade file into its ReceiveSize.
class TAliDownLoadProcess : public IDownLoadStatusCallback {
public:
    TAliDownLoadProcess(TUpgradeFileRec* rec, std::recursive_mutex& lock) : FRec(rec), FLock(lock) {}
    void Progress(int64_t Current, int64_t, int64_t) override
    {
        std::lock_guard<std::recursive_mutex> g(FLock);
        // Progress only rises until the file is full: with FileSize 100 and ReceiveSize 60, a
        // report of 40 is ignored and one of 70 is stored. Code that restarts a download has to
        // set ReceiveSize back to 0 itself.
        if (Current >= FRec->FileSize || Current > FRec->ReceiveSize)
            FRec->ReceiveSize = Current;
    }

private:
    TUpgradeFileRec* FRec;
    std::recursive_mutex& FLock;
};

} // namespace

QString UpdaterFileName() { return QStringLiteral("OffLineUpdate"); }
QString UpdaterFilePath() { return ProgramDir() + UpdaterFileName(); }
QString UpdaterWindowTitle() { return QStringLiteral("OffLineUpdate"); }
QString SignedUpgradeListName() { return QStringLiteral("UpgradeList.xml"); }
QString UpgradePublicKeySetting() { return QStringLiteral("UpgradePublicKey"); }

QString UpgradeWorkDir()
{
    const QString dir = SysDir().Tmp() + QStringLiteral("UpgradeFile/");
    QDir().mkpath(dir);
    return dir;
}

// Gives the work folder as the program at programPath would see it, from that program's own
// settings instead of the running program's. Like UpgradeWorkDir it creates the folder when it is
// missing.
QString UpgradeWorkDirOf(const QString& programPath)
{
    TRegSysIni reg(programPath);
    TSysIni ini(programPath);
    const QString dir = TSysDir(programPath, &reg, &ini).Tmp() + QStringLiteral("UpgradeFile/");
    QDir().mkpath(dir);
    return dir;
}

QByteArray UpgradePublicKeyOf(const QString& programPath)
{
    TRegSysIni reg(programPath);
    return DecodeUpgradePublicKey(reg.ReadString(QStringLiteral("System"), UpgradePublicKeySetting(), QString()));
}

// A missing file, a folder and a read error all give an empty string, which sameHash treats as no
// match. Callers thus need no separate check for existence; they just go on to the download.
QString UpgradeFileMD5(const QString& fileName)
{
    if (!QFileInfo(fileName).isFile())
        return QString();
    try {
        return FileMD5Hex(fileName);
    } catch (const std::exception&) {
        return QString();
    }
}

// The name is appended to a work folder, so it must not lead out of it: "a.zip" passes, while
// "..", "x/a.zip" and "x\a.zip" are refused.
bool IsPlainUpgradeFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

QString DefaultOnLineUpgradeUrl()
{
    return DefaultCloudHost() + QStringLiteral("/OnLineUpgrade/Service/UpgradeManageSvr.assx");
}

// Derives three addresses from one setting. The first "/OnLineUpgrade/" becomes
// "/OnLineUpgradeUTF8/", so a path "/OnLineUpgrade/Service/UpgradeManageSvr.assx" yields a Base
// ending in "/OnLineUpgradeUTF8/Service/". A host starting with "update." gets "mirror." in its
// place for MirrorBase. With any other host MirrorBase equals Base, which DownloadUpgradeFile
// takes as having no second source.
TUpgradeServiceUrls UpgradeServiceUrl(const QString& setting)
{
    TUpgradeServiceUrls urls;
    urls.Service = setting;
    const QString plain = QStringLiteral("/OnLineUpgrade/");
    const qsizetype at = urls.Service.indexOf(plain, 0, Qt::CaseInsensitive);
    if (at >= 0)
        urls.Service.replace(at, plain.size(), QStringLiteral("/OnLineUpgradeUTF8/"));
    const qsizetype slash = urls.Service.lastIndexOf(QLatin1Char('/'));
    urls.Base = slash >= 9 ? urls.Service.left(slash + 1) : urls.Service;
    urls.MirrorBase = urls.Base;
    const QString update = QStringLiteral("://update.");
    const qsizetype u = urls.MirrorBase.indexOf(update, 0, Qt::CaseInsensitive);
    if (u >= 0)
        urls.MirrorBase.replace(u, update.size(), QStringLiteral("://%1.").arg(QLatin1String(MirrorLabel)));
    return urls;
}

// The default of 30 minutes is also the longest interval: 60000 stays as it is, while 3600000 and
// -1 both become 1800000. A value of 0 passes unchanged.
uint32_t ClampUpgradeInterval(int64_t value)
{
    if (value < 0 || value > DefaultUpgradeInterval)
        return DefaultUpgradeInterval;
    return static_cast<uint32_t>(value);
}

int32_t ClampUpdateDelay(int32_t value) { return std::clamp(value, 200, 5000); }

// Number of 50 ms sleeps that cover the delay, rounded up by one: 1000 gives 21 steps, and 10 is
// first raised to 200 and gives 5.
int32_t UpdateDelaySteps(int32_t value) { return ClampUpdateDelay(value) / 50 + 1; }

// ---------------------------------------------------------------- TOnlineUpGradeThread

KV_CLASS_IMPL(TOnlineUpGradeThread, TThreadEx) {}

TOnlineUpGradeThread::TOnlineUpGradeThread()
    : FProgramFolder(ProgramDir()), FDownLoadList(std::make_unique<TDownLoadFileList>()),
      FUpgradeList(std::make_unique<TUpgradeFileList>())
{
    SetCoInitMode(0);
    FUrls = UpgradeServiceUrl(
        RegSysIni().ReadString(QStringLiteral("System"), QStringLiteral("OnLineUpgradeUrl"), DefaultOnLineUpgradeUrl()));
    // An invalid address must not stop the client from starting. FUpgradeSvr then stays null and
    // CheckUpgrade returns at once.
    try {
        FUpgradeSvr = std::make_unique<TUpgradeManageSvr>(FUrls.Service);
    } catch (const std::exception&) {
        logInfo(QStringLiteral("OnlineUpgrade"), QStringLiteral("升级服务地址无效，不检查升级"));
    }
    SetInterval(ClampUpgradeInterval(RegSysIni().ReadInteger(QStringLiteral("System"),
                                                             QStringLiteral("CheckUpgradeTimer"),
                                                             static_cast<int32_t>(DefaultUpgradeInterval))));
    // The installation id stands for this client with the service.
    FUserKey = RegSysIni().ReadString(QStringLiteral("User"), QStringLiteral("id"), QString());
}

TOnlineUpGradeThread::~TOnlineUpGradeThread()
{
    // No new reports; one already on its way is delivered while we wait, so
    // a worker blocked in SendMessage to a window of this thread can finish.
    FMainFormHandle = 0;
    Terminate();
    WakeUp();
    // Started keeps this from waiting for a thread that was never run. On the main thread the wait
    // has to process messages, since a worker inside SendMessage continues only after its message
    // has been handled here.
    while (Control()->Started && !Finished()) {
        if (IsMainThread())
            ProcessMainThreadMessages(20);
        else
            sleepMs(20);
    }
    StopThread();
    // The downloads use the lists; they end on their own (each has a time-out).
    while (FRunCount.load() > 0) {
        if (IsMainThread())
            ProcessMainThreadMessages(20);
        else
            sleepMs(20);
    }
}

int32_t TOnlineUpGradeThread::DoExecute()
{
    if (Terminated())
        return 0;
    // A failed check waits for the next interval; it must not end the thread.
    try {
        CheckUpgrade();
    } catch (const std::exception& e) {
        logInfo(QStringLiteral("CheckUpgrade"), QString::fromUtf8(e.what()));
        return -1;
    }
    return 0;
}

// In this mode CheckUpgrade saves the service's answer as UpList.xml in the work folder, and
// DownloadUpgradeFile deletes files that failed instead of recording their hash.
bool TOnlineUpGradeThread::DeveloperMode()
{
    return RegSysIni().ReadString(QStringLiteral("system"), QStringLiteral("develope"), QStringLiteral("0")) ==
           QLatin1String("1");
}

// Returns an empty key both when the setting is missing and when it cannot be decoded; only the
// log tells the two apart. The setting is read at each call, so callers do not share a stored key.
QByteArray TOnlineUpGradeThread::PublicKey()
{
    const QString text = RegSysIni().ReadString(QStringLiteral("System"), UpgradePublicKeySetting(), QString());
    const QByteArray key = DecodeUpgradePublicKey(text);
    if (key.isEmpty())
        logInfo(QStringLiteral("OnlineUpgrade"),
                text.trimmed().isEmpty()
                    ? QStringLiteral("未配置升级签名公钥 (System\\UpgradePublicKey)，不下载任何升级文件")
                    : QStringLiteral("升级签名公钥 (System\\UpgradePublicKey) 无效，不下载任何升级文件"));
    return key;
}

void TOnlineUpGradeThread::CheckUpgrade()
{
    if (!FUpgradeSvr)
        return;
    // The downloads of the last check still use the upgrade list.
    while (FRunCount.load() > 0 && !Terminated())
        sleepMs(50);
    if (Terminated())
        return;
    // Without a key nothing can be verified, so nothing is fetched at all.
    if (PublicKey().isEmpty())
        return;
    // The updater comes first because it is what installs the files fetched afterwards. If an
    // offered updater cannot be verified or put in place, the check ends here and the modules wait
    // for a later interval.
    if (!UpdateUpdater())
        return;
    std::unique_ptr<TUpgradeFileParaList> paras = BuildModuleParas();
    {
        std::lock_guard<std::recursive_mutex> g(FLock);
        FUpgradeList->Clear();
    }
    // The answer is collected in a local list, so FLock is not held during the request and other
    // threads can still read the state. An error code or an exception leaves the list empty, which
    // ends the check below.
    auto list = std::make_unique<TUpgradeFileList>();
    try {
        if (FUpgradeSvr->GetUpgradeListByParaList(QString(), QString(), FUserKey, paras.get(), list.get()) != 0)
            list->Clear();
        if (DeveloperMode())
            list->SaveToXMLFile(UpgradeWorkDir() + QStringLiteral("UpList.xml"));
    } catch (const std::exception& e) {
        ClientDebugLog(QStringLiteral("GetUpgradeListByParaList"), QString::fromUtf8(e.what()));
        list->Clear();
    }
    // Entries of size 0 are never downloaded; a list of only those is nothing to upgrade.
    bool anyFile = false;
    for (int i = 0; i < list->Count(); ++i)
        anyFile = anyFile || list->Items(i)->FileSize > 0;
    if (Terminated() || !anyFile)
        return;
    {
        std::lock_guard<std::recursive_mutex> g(FLock);
        FUpgradeList = std::move(list);
    }
    // FUpgradeList keeps ownership while the downloads run. Replacing or clearing it before
    // FRunCount is back at zero would leave them with dangling entries. The paras go along because
    // the list is checked against the versions that were asked about.
    DownloadUpgradeFiles(FUpgradeList.get(), *paras);
}

// Returns true when the check may go on: the updater was replaced, nothing was offered, or the
// request itself failed. False means that an update was offered but could not be verified,
// downloaded or installed.
bool TOnlineUpGradeThread::UpdateUpdater()
{
    const QString updater = withSlash(FProgramFolder) + UpdaterFileName();
    const QString current = GetFileVersionStr(updater);
    TUpgradeFileList list;
    try {
        FUpgradeSvr->GetUpgradeList(QString(), QString(), FUserKey, QString(), UpdaterFileName(), current, &list);
    } catch (const std::exception&) {
        list.Clear();
    }
    if (list.Count() == 0)
        return true;

    QString why;
    // The signature is checked before anything else in the list is relied on. The list must also
    // have been issued for the updater version installed here, which is what the comparison with
    // current demands.
    if (!VerifyUpgradeList(list, PublicKey(), why) ||
        !UpgradeListCurrent(list, QDateTime::currentSecsSinceEpoch(),
                            [&](const QString&, const QString& version) { return version == current; }, why)) {
        logInfo(QStringLiteral("UpdateUpdater"), why);
        return false;
    }
    TUpgradeFileRec* rec = list.Items(0);
    if (!IsPlainUpgradeFileName(rec->FileName)) {
        logInfo(QStringLiteral("UpdateUpdater"), QStringLiteral("文件名无效: ") + rec->FileName);
        return false;
    }
    CloseUpdater();
    const QString local = SysDir().Tmp() + rec->FileName;
    // A file left by an earlier attempt is used again when its hash fits. It is removed only after
    // the updater has been replaced, so a failed copy or rename does not cost another download.
    bool ok = sameHash(UpgradeFileMD5(local), rec->FileHash);
    if (!ok)
        ok = DownloadUpdater(rec, local);
    if (!ok)
        return false;
    sleepMs(50);
    // Copied beside the updater first, so a failed copy never leaves half a program.
    const QString& target = updater;
    const QString fresh = target + QStringLiteral(".new");
    QFile::remove(fresh);
    if (!QFile::copy(local, fresh)) {
        logInfo(QStringLiteral("UpdateUpdater"), QStringLiteral("复制更新程序失败: ") + target);
        return false;
    }
    // The copy takes over the permissions of the downloaded file, which need not include the right
    // to execute.
    QFile::setPermissions(fresh, QFile::permissions(fresh) | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                     QFileDevice::ExeOther | QFileDevice::ReadOwner);
    // QFile::rename refuses to overwrite an existing file, hence std::rename. Both names are in
    // the same folder, so no data is copied in this step.
    if (std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(fresh);
        logInfo(QStringLiteral("UpdateUpdater"), QStringLiteral("替换更新程序失败: ") + target);
        return false;
    }
    QFile::remove(local);
    return true;
}

// Asks a running updater to close, then polls until its window is gone, at most 3001 times 50 ms
// or about 150 seconds. The window can vanish before the process has ended, so a further pause
// follows, taken from the setting UpdateDelay: 1000 by default, which makes 21 sleeps or 1050 ms.
void TOnlineUpGradeThread::CloseUpdater()
{
    const HWND h = FindWindow(UpdaterWindowTitle());
    if (h == 0)
        return;
    SendMessage(h, WM_CLOSE, 0, 0, 5000);
    for (int i = 0; i < 3001 && IsWindow(h); ++i)
        sleepMs(50);
    const int32_t steps = UpdateDelaySteps(
        RegSysIni().ReadInteger(QStringLiteral("System"), QStringLiteral("UpdateDelay"), 1000));
    for (int i = 0; i < steps; ++i)
        sleepMs(50);
}

// Fetches the updater from Base only, without trying the mirror. A file whose hash does not match
// is deleted at once, and an exception counts as a failed download, so the caller has just one
// result to handle.
bool TOnlineUpGradeThread::DownloadUpdater(TUpgradeFileRec* rec, const QString& local)
{
    if (rec->FileSize < 0)
        return false;
    try {
        if (!DownloadFileEx(downloadUrl(FUrls.Base, rec->RelativePath), local, true, nullptr, DownloadTimeOut))
            return false;
        if (sameHash(UpgradeFileMD5(local), rec->FileHash))
            return true;
        QFile::remove(local);
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

// Collects what the service is asked about: the program itself, the libraries registered under two
// registry keys, and the module in CljgkDir. The classification and version sent here matter again
// later, because DownloadUpgradeFiles accepts a list only if it was issued for such a pair.
// Changing how a version is read therefore also changes which lists are accepted.
std::unique_ptr<TUpgradeFileParaList> TOnlineUpGradeThread::BuildModuleParas()
{
    auto list = std::make_unique<TUpgradeFileParaList>();
    auto add = [&](const QString& rel, const QString& classify, const QString& name, const QString& version) {
        auto* p = new TUpgradeFilePara;
        p->RelativePath = rel;
        p->SoftClassify = classify;
        p->SoftName = name;
        p->SoftVersion = version;
        list->Add(p);
    };
    const QString exeVersion = GetFileVersionStr(QString());
    // The setting Ver goes before the version of the program file, which serves only when Ver is
    // not set. The empty classification stands for the program.
    add(QString(), QString(), exeVersion, SysIni().ReadString(QStringLiteral("System"), QStringLiteral("Ver"), exeVersion));

    struct TLibraryKind {
        const char* SubKey;
        const char* IniName;
        const char* ClassKey;
    };
    const TLibraryKind kinds[] = {{"Installed Library", "Dek.ini", "DEKLB"}, {"Installed Library QD", "Qdk.ini", "QDKLB"}};
    for (const TLibraryKind& kind : kinds) {
        const QString key = ProgramRegKey(AppExeName(), QLatin1String(kind.SubKey));
        TRegistry reg(KEY_READ);
        reg.SetRootKey(HKEY_CURRENT_USER);
        if (!reg.OpenKeyReadOnly(key))
            continue;
        const QStringList names = reg.GetKeyNames();
        reg.CloseKey();
        // Each subkey is one library and its name is sent as SoftName. Entries without a path or
        // without their ini file are skipped, so a leftover registry key does not ask for upgrades
        // of a library that is gone.
        for (const QString& name : names) {
            TRegistry sub(KEY_READ);
            sub.SetRootKey(HKEY_CURRENT_USER);
            if (!sub.OpenKeyReadOnly(key + QLatin1Char('\\') + name))
                continue;
            const QString path = sub.ReadString(QStringLiteral("path"));
            sub.CloseKey();
            const QString iniName = withSlash(path) + QLatin1String(kind.IniName);
            if (path.isEmpty() || !QFileInfo(iniName).isFile())
                continue;
            TIniFile ini(iniName);
            add(QStringLiteral("Dek"), ini.ReadString(QStringLiteral("System"), QLatin1String(kind.ClassKey), QString()),
                name, ini.ReadString(QStringLiteral("System"), QStringLiteral("Ver"), QStringLiteral("1.0.0.0")));
        }
    }

    const QString jgkDir = RegSysIni().ReadString(QStringLiteral("System"), QStringLiteral("CljgkDir"), QString());
    const QString jgkIni = withSlash(jgkDir) + QStringLiteral("Jgk.ini");
    if (!jgkDir.isEmpty() && QFileInfo(jgkIni).isFile()) {
        TIniFile ini(jgkIni);
        add(QStringLiteral("Jgk"), ini.ReadString(QStringLiteral("System"), QStringLiteral("JGKLB"), QString()),
            ini.ReadString(QStringLiteral("System"), QStringLiteral("JGKMC"), QString()),
            ini.ReadString(QStringLiteral("System"), QStringLiteral("Ver"), QStringLiteral("1.0.0.0")));
    }
    return list;
}

// Finds the group by comparing pointers, so rec must be an entry of the list now being downloaded.
// Callers hold FLock; null means that no group contains it.
TDownLoadFileRec* TOnlineUpGradeThread::GroupOf(TUpgradeFileRec* rec)
{
    for (int i = 0; i < FDownLoadList->Count(); ++i) {
        TDownLoadFileRec* g = FDownLoadList->Items(i);
        for (TUpgradeFileRec* r : g->Items)
            if (r == rec)
                return g;
    }
    return nullptr;
}

// Works in three steps: group the files for progress, check the list, then start a download for
// each file not yet here. The first two run under FLock, so readers do not see half-built groups.
// CheckUpgrade has waited for earlier downloads to end, which is why the counters and lists can be
// reset here.
void TOnlineUpGradeThread::DownloadUpgradeFiles(TUpgradeFileList* list, const TUpgradeFileParaList& asked)
{
    const QString work = UpgradeWorkDir();
    std::vector<std::pair<TUpgradeFileRec*, QString>> toStart;
    {
        std::lock_guard<std::recursive_mutex> g(FLock);
        FDownLoadList->Clear();
        FDownLoadFiles.clear();
        FFailedFiles.clear();
        FRunCount = 0;

        for (int i = 0; i < list->Count(); ++i) {
            TUpgradeFileRec* rec = list->Items(i);
            if (rec->FileSize <= 0)
                continue;
            // Files with the same SoftClassify form one group, whose size is their sum and whose
            // name is the highest version. Files of 300 and 200 bytes with versions 1.0 and 1.2
            // give a group of 500 bytes named 1.2.
            TDownLoadFileRec* group = nullptr;
            for (int j = 0; j < FDownLoadList->Count() && !group; ++j)
                if (FDownLoadList->Items(j)->SoftClassify == rec->SoftClassify)
                    group = FDownLoadList->Items(j);
            if (!group) {
                group = new TDownLoadFileRec;
                group->FileName = rec->FileVersion;
                group->ItemIndex = i;
                group->FileSize = rec->FileSize;
                group->SoftClassify = rec->SoftClassify;
                FDownLoadList->Add(group);
            } else {
                group->FileSize += rec->FileSize;
                if (CompareVersionStr(group->FileName, rec->FileVersion) < 0)
                    group->FileName = rec->FileVersion;
            }
            group->Items.push_back(rec);
        }

        // Only a list signed by the configured key is worth a byte; the updater
        // checks the files against the same signed list before it installs them.
        const QString signedList = work + SignedUpgradeListName();
        QString why;
        // A list signed for other installed versions, or long ago, is a replay.
        auto askedAbout = [&asked](const QString& classify, const QString& version) {
            for (int i = 0; i < asked.Count(); ++i)
                if (asked.Items(i)->SoftClassify.compare(classify, Qt::CaseInsensitive) == 0 &&
                    asked.Items(i)->SoftVersion == version)
                    return true;
            return false;
        };
        bool valid = VerifyUpgradeList(*list, PublicKey(), why) &&
                     UpgradeListCurrent(*list, QDateTime::currentSecsSinceEpoch(), askedAbout, why);
        // One unusable name rejects the whole list, not just that entry. Entries of size 0 are
        // passed over, as they are not downloaded.
        for (int i = 0; valid && i < list->Count(); ++i)
            if (list->Items(i)->FileSize > 0 && !IsPlainUpgradeFileName(list->Items(i)->FileName)) {
                why = QStringLiteral("文件名无效: ") + list->Items(i)->FileName;
                valid = false;
            }
        if (!valid) {
            // The list of an earlier check goes too, so the work folder holds no list that this
            // check did not accept. Each file is then recorded as failed with nothing received,
            // and since nothing is queued the report follows at once.
            QFile::remove(signedList);
            logInfo(QStringLiteral("DownloadUpgradeFiles"), why);
            for (int i = 0; i < FDownLoadList->Count(); ++i) {
                TDownLoadFileRec* group = FDownLoadList->Items(i);
                for (TUpgradeFileRec* rec : group->Items) {
                    rec->ReceiveSize = 0;
                    group->ErrorMsg = QStringLiteral("文件 %1 校验错误").arg(rec->FileVersion.isEmpty()
                                                                                 ? rec->FileName
                                                                                 : rec->FileVersion);
                    FFailedFiles << QStringLiteral("校验错误:") + rec->RelativePath;
                }
            }
        } else {
            list->SaveToXMLFile(signedList);
            for (int i = 0; i < list->Count(); ++i) {
                TUpgradeFileRec* rec = list->Items(i);
                if (rec->FileSize <= 0)
                    continue;
                const QString local = work + rec->FileName;
                // A file already complete from an earlier check counts as received in full and is
                // not fetched again. If that holds for each file, no download starts and the
                // report below announces success.
                if (sameHash(UpgradeFileMD5(local), rec->FileHash)) {
                    rec->ReceiveSize = rec->FileSize;
                    FDownLoadFiles << QStringLiteral("本地:") + rec->RelativePath;
                } else {
                    toStart.emplace_back(rec, local);
                }
            }
        }
        // Every download is counted before the first starts, so the last one to end reports.
        FRunCount = static_cast<int>(toStart.size());
    }
    if (toStart.empty()) {
        ReportDownloadsDone();
        return;
    }
    for (auto& [rec, local] : toStart) {
        // The worker may run after this loop has moved on, so it gets copies of the pointer and
        // the path, not references to the loop variables.
        TUpgradeFileRec* r = rec;
        const QString target = local;
        auto* worker = new TBackGroundThread(
            [this, r, target](TObject*, TDataPacket*) {
                DownloadUpgradeFile(r, target);
                return 0;
            },
            TNotifyEvent(), true, 2000, 1);
        worker->StartGetData();
    }
}

// Fetches rec from one source and compares the hash. transferred tells a broken transfer from a
// complete file with the wrong content, which the caller words differently; md5 is left as it was
// when the transfer failed. Call it without holding FLock, or the window would wait for the whole
// download to read the state.
bool TOnlineUpGradeThread::TryDownload(TUpgradeFileRec* rec, const QString& base, const QString& local, QString& md5,
                                       bool& transferred)
{
    TAliDownLoadProcess progress(rec, FLock);
    transferred = DownloadFileEx(downloadUrl(base, rec->RelativePath), local, true, &progress, DownloadTimeOut);
    if (!transferred)
        return false;
    md5 = UpgradeFileMD5(local);
    return sameHash(md5, rec->FileHash);
}

// Runs on a background thread for one file and tries the cheapest way first: the file already
// here, a complete ".partial" file, the mirror, then Base. Whatever the outcome, the end of the
// method must be reached to lower FRunCount, or the next check and the destructor would go on
// waiting.
void TOnlineUpGradeThread::DownloadUpgradeFile(TUpgradeFileRec* rec, const QString& local)
{
    QString label = rec->FileVersion.isEmpty() ? rec->FileName : rec->FileVersion;
    if (rec->FileName.toUpper() == QLatin1String("EXEUPDATA.ZIP"))
        label = QStringLiteral("主程序");
    const QString partial = local + QStringLiteral(".partial");
    QString md5;
    bool ok = false;
    try {
        md5 = UpgradeFileMD5(local);
        ok = sameHash(md5, rec->FileHash);
        // A matching ".partial" is a complete download that only lacks its final name. The old
        // file has to go first, because QFile::rename does not overwrite.
        if (!ok && sameHash(UpgradeFileMD5(partial), rec->FileHash)) {
            QFile::remove(local);
            ok = QFile::rename(partial, local);
        }
        QString error;
        if (!ok) {
            bool transferred = false;
            ok = TryDownload(rec, FUrls.MirrorBase, local, md5, transferred);
            if (!ok)
                error = transferred ? QStringLiteral("校验错误") : QStringLiteral("下载失败");
        }
        // The second source starts from nothing, so that bytes from the mirror do not mix with
        // those from Base. ReceiveSize returns to 0 because TAliDownLoadProcess would otherwise
        // ignore the lower counts of the new transfer. When both addresses are the same, a second
        // attempt would only repeat the first.
        if (!ok && FUrls.MirrorBase != FUrls.Base) {
            QFile::remove(local);
            QFile::remove(partial);
            {
                std::lock_guard<std::recursive_mutex> g(FLock);
                rec->ReceiveSize = 0;
            }
            bool transferred = false;
            ok = TryDownload(rec, FUrls.Base, local, md5, transferred);
            if (!ok)
                error = transferred ? QStringLiteral("源校验错误") : QStringLiteral("源下载失败");
        }
        if (!ok) {
            {
                std::lock_guard<std::recursive_mutex> g(FLock);
                if (TDownLoadFileRec* group = GroupOf(rec))
                    group->ErrorMsg = QStringLiteral("文件 ") + label + QLatin1Char(' ') + error;
                FFailedFiles << QStringLiteral("校验错误:") + rec->RelativePath;
            }
            if (DeveloperMode()) {
                QFile::remove(local);
                QFile::remove(partial);
            } else {
                // Outside developer mode the files stay on disk and the last hash computed is
                // recorded; it is empty when no file could be read.
                SysIni().WriteString(QStringLiteral("Check"), QStringLiteral("FileHash"), md5);
            }
        }
    } catch (const std::exception& e) {
        ok = false;
        std::lock_guard<std::recursive_mutex> g(FLock);
        if (TDownLoadFileRec* group = GroupOf(rec))
            group->ErrorMsg = QStringLiteral("下载出错 ") + label + QLatin1Char(' ') + QString::fromUtf8(e.what());
        FFailedFiles << QStringLiteral("下载出错:") + rec->RelativePath;
    }
    // The result and the countdown are written under one lock, so exactly one thread sees zero and
    // it finds the results of the others complete. The report goes out after the lock is released,
    // since SendReport waits for the main window.
    bool last = false;
    {
        std::lock_guard<std::recursive_mutex> g(FLock);
        if (ok) {
            rec->ReceiveSize = rec->FileSize;
            FDownLoadFiles << rec->RelativePath;
        } else {
            rec->ReceiveSize = 0;
        }
        last = --FRunCount == 0;
    }
    if (last)
        ReportDownloadsDone();
}

// The upgrade is complete only if each group has received its full size: 300 of 500 bytes in one
// group is enough to report 0 and the summary from HitMessage. HitMessage locks FLock again, which
// works because the mutex is recursive. The text is copied out so that it can be sent without the
// lock.
void TOnlineUpGradeThread::ReportDownloadsDone()
{
    bool complete = true;
    QString text;
    {
        std::lock_guard<std::recursive_mutex> g(FLock);
        for (int i = 0; i < FDownLoadList->Count(); ++i) {
            TDownLoadFileRec* group = FDownLoadList->Items(i);
            if (group->ReGetFileReceiveSize() < group->FileSize)
                complete = false;
        }
        FStatusText = complete ? QStringLiteral("成功下载更新包%1个").arg(FDownLoadFiles.size()) : HitMessage();
        text = FStatusText;
    }
    SendReport(text, complete ? 1 : 0);
}

void TOnlineUpGradeThread::SendReport(const QString& text, LPARAM allDone)
{
    const HWND h = FMainFormHandle.load();
    if (h == 0)
        return;
    // Reports go out one at a time; the data lock is not held while the main
    // window handles one, so the handler may ask the thread for its texts.
    static std::mutex reportLock;
    std::lock_guard<std::mutex> g(reportLock);
    // The window gets a pointer to the caller's string. It is valid only until SendMessage
    // returns, so a handler that needs the text later must copy it.
    SendMessage(h, WM_UPGRADENOTIFY, reinterpret_cast<WPARAM>(&text), allDone);
}

// Sums up the current check for the user, and is empty when there is nothing to download. The
// parts on successes and failures appear only when their lists have entries.
QString TOnlineUpGradeThread::HitMessage()
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    const int all = AllDownLoadFileCount();
    if (all == 0)
        return QString();
    QString s = QStringLiteral("总共需要更新的软件模块有 %1 个\r").arg(all);
    if (!FDownLoadFiles.isEmpty())
        s += QStringLiteral("已经下载成功 %1 个").arg(FDownLoadFiles.size());
    if (!FFailedFiles.isEmpty())
        s += QStringLiteral(" 失败 %1 个 (请稍后重试) ").arg(FFailedFiles.size());
    s += QLatin1Char('\r');
    return s;
}

// Counts files, not groups: one group with two files and another with one give 3.
int TOnlineUpGradeThread::AllDownLoadFileCount()
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    int n = 0;
    for (int i = 0; i < FDownLoadList->Count(); ++i)
        n += static_cast<int>(FDownLoadList->Items(i)->Items.size());
    return n;
}

// Progress in finished files, not bytes; files that were already here count as well.
int TOnlineUpGradeThread::AllDownLoadFileProgress()
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    return static_cast<int>(FDownLoadFiles.size());
}

QString TOnlineUpGradeThread::StatusText()
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    return FStatusText;
}

// Returns a copy made under the lock, as the downloads may still be adding to the list while the
// caller reads it. FailedFiles does the same.
QStringList TOnlineUpGradeThread::DownloadedFiles()
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    return FDownLoadFiles;
}

QStringList TOnlineUpGradeThread::FailedFiles()
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    return FFailedFiles;
}
