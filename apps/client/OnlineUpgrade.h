// Nimbra's online upgrade: a worker that first keeps the outside updater
// current, then asks the upgrade service about the installed modules,
// downloads every file of the answer into the upgrade work folder (each on
// a background thread of its own, MD5-checked) and tells the main window by
// WM_UPGRADENOTIFY whether everything is there.
//
// Nothing is downloaded unless the answer carries a valid Ed25519 signature
// by the key in the registry setting "System"/"UpgradePublicKey"; the signed
// list is left in the work folder so that the updater checks every file
// against it again before it installs one.
//
// The updater's file version, like every program's here, is the version text
// embedded in its binary (KV_FILE_VERSION_INFO, read by GetFileVersionStr).
#pragma once

#include "ThreadEx.h"
#include "UpgradeRecords.h"
#include "WindowMessages.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class IUpgradeManageSvr;

// Sent synchronously to the main window. WParam: const QString* status text,
// valid during the send; LParam 1 when every upgrade file is downloaded, 0 when
// the text is only a hint.
constexpr uint32_t WM_UPGRADENOTIFY = 0x082B;
// Closes the client: posted by its window to itself, or sent by the updater to
// the window handle it was given.
constexpr uint32_t WM_CLOSECLIENT = 0x101D;

// The outside updater's file name in the program folder (Linux programs carry no ".exe").
QString UpdaterFileName();
// ProgramDir() + UpdaterFileName().
QString UpdaterFilePath();
// The title of the updater's top-level window.
QString UpdaterWindowTitle();
// The upgrade work folder: the program's temporary folder + "UpgradeFile/", created.
QString UpgradeWorkDir();
// The same folder of another program of ours (the updater asks for the client's).
QString UpgradeWorkDirOf(const QString& programPath);
// The raw public key of the program's setting; empty when it has none or it is invalid.
QByteArray UpgradePublicKeyOf(const QString& programPath);
// MD5 of an existing file in hex; empty when it is missing or unreadable.
QString UpgradeFileMD5(const QString& fileName);
// A file name the service gives must name a file in the work folder, nothing else.
bool IsPlainUpgradeFileName(const QString& name);
// Name of the signed upgrade list the thread leaves in the work folder for the updater.
QString SignedUpgradeListName();

// Registry "System" keys of the upgrade.
QString UpgradePublicKeySetting();   // "UpgradePublicKey": Base64 of the raw 32-byte Ed25519 key
QString DefaultOnLineUpgradeUrl();

// The service addresses derived from the setting "OnLineUpgradeUrl".
struct TUpgradeServiceUrls {
    QString Service;   // the address, "/OnLineUpgrade/" turned into "/OnLineUpgradeUTF8/"
    QString Base;      // the folder base files are downloaded from
    QString MirrorBase;
};
TUpgradeServiceUrls UpgradeServiceUrl(const QString& setting);

// "CheckUpgradeTimer": larger than 1800000 or negative counts as 1800000.
uint32_t ClampUpgradeInterval(int64_t value);
// "UpdateDelay" limited to 200..5000 ms; the number of 50 ms waits it gives.
int32_t ClampUpdateDelay(int32_t value);
int32_t UpdateDelaySteps(int32_t value);

class TOnlineUpGradeThread : public TThreadEx {
    KV_CLASS(TOnlineUpGradeThread)
public:
    TOnlineUpGradeThread();
    ~TOnlineUpGradeThread() override;

    // The window that receives WM_UPGRADENOTIFY.
    void SetMainFormHandle(HWND h) { FMainFormHandle = h; }
    HWND MainFormHandle() const { return FMainFormHandle; }
    // The client attaches no upgrade window.
    HWND UpFormHandle() const { return 0; }

    QString HitMessage();
    int AllDownLoadFileCount();
    int AllDownLoadFileProgress();
    // The status text of the last report.
    QString StatusText();

    // The service in use; null when the address could not be used.
    IUpgradeManageSvr* UpgradeSvr() const { return FUpgradeSvr.get(); }
    const TUpgradeServiceUrls& Urls() const { return FUrls; }
    // The folder that holds the updater; the program's folder unless set.
    QString ProgramFolder() const { return FProgramFolder; }
    void SetProgramFolder(const QString& dir) { FProgramFolder = dir; }
    // The text the client passes on to the service unchanged.
    QString UserKey() const { return FUserKey; }

    // The groups of the last check; read them only once its report has arrived.
    TDownLoadFileList* DownLoadList() const { return FDownLoadList.get(); }
    // Snapshots for callers and tests.
    QStringList DownloadedFiles();
    QStringList FailedFiles();

    // The steps of one check, reachable for the main window and tests.
    void CheckUpgrade();
    bool UpdateUpdater();
    std::unique_ptr<TUpgradeFileParaList> BuildModuleParas();
    // asked: the modules the list answers; a list that does not answer them is refused.
    void DownloadUpgradeFiles(TUpgradeFileList* list, const TUpgradeFileParaList& asked);
    void CloseUpdater();

protected:
    int32_t DoExecute() override;

private:
    bool DownloadUpdater(TUpgradeFileRec* rec, const QString& local);
    void DownloadUpgradeFile(TUpgradeFileRec* rec, const QString& local);
    bool TryDownload(TUpgradeFileRec* rec, const QString& base, const QString& local, QString& md5,
                     bool& transferred);
    void ReportDownloadsDone();
    void SendReport(const QString& text, LPARAM allDone);
    TDownLoadFileRec* GroupOf(TUpgradeFileRec* rec);
    bool DeveloperMode();
    // The configured public key, or an empty array (and a log line) when there is none.
    QByteArray PublicKey();

    std::atomic<HWND> FMainFormHandle{0};
    std::unique_ptr<IUpgradeManageSvr> FUpgradeSvr;
    TUpgradeServiceUrls FUrls;
    QString FUserKey;
    QString FProgramFolder;
    std::unique_ptr<TDownLoadFileList> FDownLoadList;
    std::unique_ptr<TUpgradeFileList> FUpgradeList;
    QStringList FDownLoadFiles;
    QStringList FFailedFiles;
    QString FStatusText;
    std::recursive_mutex FLock;
    // Downloads still running; destruction waits until it is 0.
    std::atomic<int> FRunCount{0};
};
