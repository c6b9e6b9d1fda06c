// Nimbra's main window: hidden, met through its tray icon. It signs the user
// in, opens the user's index database, asks for the cloud folder once,
// watches it, runs the task thread and the one-second work tick (tray state,
// periodic full synchronisation, token refresh) and triggers the upgrade.
#pragma once

#include "FullSynchronize.h"
#include "LocalFileDb.h"
#include "LoginForm.h"
#include "OnlineUpgrade.h"
#include "RFSServiceClient.h"
#include "UnitLoginResult.h"
#include "WindowMessages.h"

#include "MassDeleteDlg.h"

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;
class TFolderWatcher;
class TOnlineUpGradeThread;
class TRFSTaskThread;


class TMainForm : public QWidget {
public:
    // Periods of the work tick and of the folder watcher's debounce in ms; tests shorten them.
    static int WorkInterval;
    static int DebounceInterval;
    // How long a file must stay unchanged before it is uploaded, in ms.
    static int SettleInterval;
    // How long the upload of a file that keeps changing waits at most, in ms;
    // below 0 the setting "ChangingFileUploadTime" of section "System" (60 s when not set).
    static int ChangingLimit;
    // How long a new file on the service whose bytes are here waits for a move, in ms.
    static int MoveWaitInterval;

    // Creates the window hidden and signs the user in.
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    HWND Handle() const;
    bool AutoSynchronize() const { return FAutoSynchronize; }
    void SetAutoSynchronize(bool v);

    // What the tray shows: the image index (1 to 3) and the hint.
    int TrayImage() const { return FTrayImage; }
    QString TrayHint() const;
    bool Online() const { return FOnline; }
    bool CanClose() const { return FCanclose; }
    int32_t AttribSynCnt() const { return FAttribSynCnt; }
    int32_t TokenRefCnt() const { return FTokenRefCnt; }
    const QString& RootDir() const { return FRootDir; }
    const QString& TmpDir() const { return FTmpDir; }
    TRFSTaskThread* TaskThread() const { return FTaskThread.get(); }
    TFolderWatcher* FileMonitor() const { return FFileMonitor.get(); }
    TOnlineUpGradeThread* UpGradeThread() const { return FOnlineUpGradeThread.get(); }
    ILocalFileDb* Db() const { return FDb.get(); }

    // Called once the window has really closed: the program is to end.
    std::function<void()> OnTerminate;
    // The program folder (ending with "/") where the updater and the help file are looked for.
    QString ExeDir;

    // Commands and operations.
    void LoginAndStart();
    bool InitRootDir();
    void OpenRootDir();
    void RefreshToken();
    void LogoutUser();
    void RunOffLineUpdate();
    QString GetMachineId();
    // A run given the user's answer applies it to the paths the question showed.
    void SynchronizeFiles(TMassDeleteAnswer Answer = TMassDeleteAnswer::None, const QStringList& Paths = {});
    void AddRefreshAttribTask();
    // The open question about files deleted on the service; nil when none is open.
    TMassDeleteDlg* MassDeleteDlg() const { return FMassDeleteDlg; }
    // Files deleted on the service that the last run could not move to the trash.
    int NotTrashedCount() const { return static_cast<int>(FNotTrashed.size()); }
    void AddLog(const QString& Msg);

    QSystemTrayIcon* TrayIcon1;
    std::vector<QIcon> ImageList1;
    QMenu* PopupMenu1;
    QAction* ItemLogin;
    QAction* SynItem;
    QAction* HelpItem;
    QAction* N3;
    QAction* Quit;
    TFormTimer* Timer1;
    TFormTimer* Timer2;
    TFormTimer* TimerUpdate;
    QWidget* Panel1;
    QLabel* lbName;
    QPushButton* Button1;
    QPushButton* btnClear;
    QPlainTextEdit* Memo1;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    LRESULT WndProc(uint32_t msg, WPARAM wParam, LPARAM lParam);
    void SetTrayImage(int index);
    void SetTrayHint(const QString& hint);
    void Timer1Timer();
    void Timer2Timer();
    void TimerUpdateTimer();
    void OnDirChanged(const QString& path);
    void PopupMenu1Popup();
    void ItemLoginClick();
    void SynItemClick();
    void HelpItemClick();
    void N3Click();
    void btnClearClick();
    void QuitClick();
    void UpgradeNotify(LPARAM lParam);
    // Asks what to do with removals a run withheld, unless the question is open.
    void AskMassDelete(int files, const QStringList& paths);
    // Stops the watcher and the task thread of a previous sign-in.
    void StopWorkers();
    // Chooses the hidden work folder below the drive root and records it.
    void PrepareWorkDirs();
    // Creates the work folders and writes their keys, and the metadata store's address.
    void RecordWorkDirs();

    bool FCanclose = false;
    // While the window is being created the chosen folder is opened only once
    // the restart question (if any) is answered: a window of another program
    // opening at the same moment would cover the question.
    bool FCreating = true;
    bool FOpenRootDirPending = false;
    QString FRootDir;
    QString FTmpDir;
    std::unique_ptr<ILocalFileDb> FDb;
    QString FRfsSvrUrl;
    std::unique_ptr<TRFSServiceClient> FRfsSvr;
    std::unique_ptr<TRFSTaskThread> FTaskThread;
    std::unique_ptr<TFolderWatcher> FFileMonitor;
    bool FOnline = false;
    bool FInWorkTimer = false;
    int32_t FAttribSynCnt = 0;
    int32_t FTokenRefCnt = 0;
    bool FAutoSynchronize = true;
    std::unique_ptr<TOnlineUpGradeThread> FOnlineUpGradeThread;
    bool IsFirstUpdate = true;
    int FTrayImage = 1;
    // The signed-in user as the full synchronisation sees it.
    std::unique_ptr<TLoginResult> FLogin;
    std::unique_ptr<TWindowHandle> FHandle;
    QPointer<TMassDeleteDlg> FMassDeleteDlg;
    QStringList FNotTrashed;
    // Moves under way on the service, as the synchronisations saw them.
    TRemoteMoveState FRemoteMoves;
};

// The hardware address of the first network interface that is not the
// loopback and has one, as twelve upper-case hexadecimal digits; empty when none.
QString GetMacAddress();
// "@@00000000000000" with its tail replaced by the address.
QString MachineIdOf(const QString& mac);
