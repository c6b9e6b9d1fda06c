/*
 * Runs the tray program: it signs the user in, watches the cloud folder, keeps it in step with the
 * service, and shows the state in the tray icon and its hint. LoginAndStart builds everything that
 * belongs to one user, and StopWorkers takes the running parts down before another sign-in, at
 * logout and at the end. Two timers drive the work: Timer2 ticks regularly for state, periodic
 * runs and token renewal, while Timer1 waits for folder changes to calm down. Both end in
 * SynchronizeFiles, which runs on the window's own thread. FTrayImage is more than a picture,
 * since Timer1Timer reads it to decide whether a run may start.
 */
#include "MainForm.h"

#include "AuthorizeClient.h"
#include "ClientStartup.h"
#include "CurrentLogin.h"
#include "FolderWatcher.h"
#include "FullSynchronize.h"
#include "LogUtils.h"
#include "MassDeleteDlg.h"
#include "OnlineUpgrade.h"
#include "Paths.h"
#include "Prompt.h"
#include "RFSTaskThread.h"
#include "ReminderForm.h"
#include "SelectPathDlg.h"
#include "ServiceDefaults.h"
#include "ShellExecute.h"
#include "SysFuns.h"
#include "SysIni.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QProcess>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QNetworkInterface>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>

namespace {

const QString SectionSystem = QStringLiteral("System");
// Besides the window title, this is the tray hint when no task is pending, and RunOffLineUpdate
// passes the title on to the updater.
const QString AppCaption = QStringLiteral("Halvoran造价云盘");

QString syncingHint(int64_t n) { return QStringLiteral("正在同步 %1 个文件").arg(n); }
// Files whose tasks keep failing; they are tried on all the same.
QString failingHint(int64_t n) { return QStringLiteral("%1 个文件多次同步失败, 仍在重试").arg(n); }
// Files deleted on the service that stay in the cloud folder: no trash took them.
QString notTrashedHint(int64_t n) { return QStringLiteral("%1 个云端已删除的文件未能移到回收站, 仍在原处").arg(n); }
// A hint that names files: the first few, "等" when there are more.
constexpr int32_t MetaWaitNamesShown = 3;
// Only the part after the last slash is shown. A path without a slash is shown whole, because
// lastIndexOf gives -1 and the cut then starts at 0. Four paths give three names and the "等" mark,
// so a caller that limits its list must still pass one more than MetaWaitNamesShown.
QString namingHint(const QString& title, const QStringList& paths)
{
    QStringList names;
    for (const QString& p : paths.mid(0, MetaWaitNamesShown))
        names << p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
    return title + names.join(QStringLiteral("、")) +
           (paths.size() > MetaWaitNamesShown ? QStringLiteral(" 等") : QString());
}
// Files whose metadata the service has not derived yet.
QString metaWaitHint(const QStringList& paths) { return namingHint(QStringLiteral("等待云端生成文件信息: "), paths); }
// Files whose uploads wait until they are written to the end, and how long
// one that never stops changing waits at most.
QString settleWaitHint(const QStringList& paths, int64_t limitMs)
{
    QString hint = namingHint(QStringLiteral("等待文件写入完成后上传: "), paths);
    // A limit of 0 or less means that no copy is forced, so the sentence about it is left out.
    // Whole seconds are shown: 1500 ms reads as 1.
    if (limitMs > 0)
        hint += QStringLiteral(" (一直在写入的文件每 %1 秒上传一次当时的副本)").arg(limitMs / 1000);
    return hint;
}
// Files that keep changing without a pause long enough for a whole copy.
QString restlessHint(const QStringList& paths)
{
    return namingHint(QStringLiteral("文件一直在修改, 没有足够长的停顿, 暂未上传: "), paths);
}
// Files unchanged but held open by a program that may write again.
QString heldOpenHint(const QStringList& paths, int64_t limitMs)
{
    return namingHint(QStringLiteral("文件仍被程序打开写入, 最迟 %1 秒后上传: ").arg(limitMs / 1000), paths);
}

// The tray pictures: a cloud, grey while offline, blue when in step, blue
// with a turning arrow while files wait.
QIcon drawTrayImage(int index)
{
    // Index 1 gives the grey cloud, 3 the blue one with the arrow, and any other value the plain
    // blue one.
    QIcon icon;
    for (int size : {16, 22, 32, 48}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // All shapes below are given on a 32 by 32 grid; the scale fits them to each pixmap, for
        // example by 0.5 for 16 pixels.
        p.scale(size / 32.0, size / 32.0);
        QPainterPath cloud;
        // The parts of the cloud overlap. Winding fill keeps the overlaps filled, and simplified()
        // below merges the parts so that the pen draws only the outer edge.
        cloud.setFillRule(Qt::WindingFill);
        cloud.addEllipse(QRectF(3, 13, 12, 12));
        cloud.addEllipse(QRectF(9, 6, 15, 15));
        cloud.addEllipse(QRectF(17, 12, 12, 12));
        cloud.addRoundedRect(QRectF(9, 17, 14, 8), 2, 2);
        const QColor fill = index == 1 ? QColor(0x9a, 0x9a, 0x9a) : QColor(0x2b, 0x7c, 0xd9);
        p.setPen(QPen(fill.darker(150), 1.2));
        p.setBrush(fill);
        p.drawPath(cloud.simplified());
        if (index == 3) {
            p.setPen(QPen(QColor(0xff, 0xa0, 0x10), 3, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock:
            // this one starts at 30 degrees and spans 270, leaving a gap for the arrow head.
            p.drawArc(QRectF(17, 17, 13, 13), 30 * 16, 270 * 16);
            p.setBrush(QColor(0xff, 0xa0, 0x10));
            p.setPen(Qt::NoPen);
            p.drawPolygon(QPolygonF({QPointF(26, 14), QPointF(31.5, 17.5), QPointF(26, 21)}));
        }
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

} // namespace

// The two timer periods are read once, in the constructor. SettleInterval and ChangingLimit are
// read at each sign-in and MoveWaitInterval at each run, so a later change reaches them at
// different times.
int TMainForm::WorkInterval = 1000;
int TMainForm::DebounceInterval = 1000;
int TMainForm::SettleInterval = TFileSettle::DefaultSettleMs;
// A negative value means that LoginAndStart takes the limit from the settings; 0 or more overrides
// them.
int TMainForm::ChangingLimit = -1;
int TMainForm::MoveWaitInterval = TFullSynchronizer::DefaultMoveWaitMs;

TMainForm::TMainForm(QWidget* parent) : QWidget(parent), ExeDir(ProgramDir())
{
    setWindowTitle(AppCaption);
    resize(560, 420);

    Panel1 = new QWidget(this);
    lbName = new QLabel(Panel1);
    Button1 = new QPushButton(QStringLiteral("同步"), Panel1);
    btnClear = new QPushButton(QStringLiteral("清理数据库信息"), Panel1);
    auto* top = new QHBoxLayout(Panel1);
    top->addWidget(lbName, 1);
    top->addWidget(Button1);
    top->addWidget(btnClear);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setReadOnly(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Panel1);
    layout->addWidget(Memo1, 1);
    connect(Button1, &QPushButton::clicked, this, [this] { SynItemClick(); });
    connect(btnClear, &QPushButton::clicked, this, [this] { btnClearClick(); });

    // Slot 0 repeats the picture of slot 2, so the list has four entries and a tray image number
    // can be used directly as its index.
    for (int i = 0; i < 4; ++i)
        ImageList1.push_back(drawTrayImage(i == 0 ? 2 : i));

    PopupMenu1 = new QMenu(this);
    ItemLogin = PopupMenu1->addAction(QStringLiteral("账户登录"), this, [this] { ItemLoginClick(); });
    SynItem = PopupMenu1->addAction(QStringLiteral("同步云盘"), this, [this] { SynItemClick(); });
    PopupMenu1->addSeparator();
    HelpItem = PopupMenu1->addAction(QStringLiteral("操作手册(&H)"), this, [this] { HelpItemClick(); });
    N3 = PopupMenu1->addAction(QStringLiteral("显示面板"), this, [this] { N3Click(); });
    N3->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+K")));
    PopupMenu1->addSeparator();
    Quit = PopupMenu1->addAction(QStringLiteral("退出(&Q)"), this, [this] { QuitClick(); });
    connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { PopupMenu1Popup(); });

    TrayIcon1 = new QSystemTrayIcon(this);
    TrayIcon1->setToolTip(AppCaption);
    TrayIcon1->setContextMenu(PopupMenu1);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick)
            OpenRootDir();
    });

    Timer1 = new TFormTimer(DebounceInterval, false, this);
    Timer1->OnTimer = [this] { Timer1Timer(); };
    Timer2 = new TFormTimer(WorkInterval, false, this);
    Timer2->OnTimer = [this] { Timer2Timer(); };

    // Needed before the upgrade thread and LoginAndStart below: the first is given this handle,
    // the second posts WM_CLOSECLIENT to it when nobody signs in.
    FHandle = std::make_unique<TWindowHandle>(
        [this](uint32_t msg, WPARAM w, LPARAM l) { return WndProc(msg, w, l); }, AppCaption);

    // 1. The tray icon shows "not signed in".
    FTrayImage = 0;
    SetTrayImage(1);
    TrayIcon1->show();
    // 2. The remote file service.
    FRfsSvrUrl = SysIni().ReadString(SectionSystem, QStringLiteral("RfsService"), DefaultRfsServiceUrl());
    // Created once and kept across sign-ins; each synchronisation run borrows it.
    FRfsSvr = std::make_unique<TRFSServiceClient>(FRfsSvrUrl);
    // 3.
    FInWorkTimer = false;
    FAutoSynchronize = SysIni().ReadBoolean(SectionSystem, QStringLiteral("AutoSyn"), true);
    FAttribSynCnt = 0;
    IsFirstUpdate = true;
    // 4., 5. The upgrade check starts once, after its delay.
    TimerUpdate = new TFormTimer(SysIni().ReadInteger(SectionSystem, QStringLiteral("CheckUpdateTime"), 5000), true,
                                 this);
    TimerUpdate->OnTimer = [this] { TimerUpdateTimer(); };
    FOnlineUpGradeThread = std::make_unique<TOnlineUpGradeThread>();
    FOnlineUpGradeThread->SetMainFormHandle(Handle());
    // 6.-8.
    LoginAndStart();
    N3->setVisible(false);
    if (RegisterShellExtension())
        TreminderForm::RunRemindForm();
    // From here on InitRootDir opens a newly chosen folder itself. During construction it only
    // sets FOpenRootDirPending, so that the folder opens after the reminder window has gone, or at
    // once when there is none.
    FCreating = false;
    if (FOpenRootDirPending) {
        FOpenRootDirPending = false;
        if (TreminderForm* reminder = TreminderForm::Instance())
            connect(reminder, &QObject::destroyed, this, [this] { OpenRootDir(); });
        else
            OpenRootDir();
    }
}

TMainForm::~TMainForm()
{
    Timer1->SetEnabled(false);
    Timer2->SetEnabled(false);
    TimerUpdate->SetEnabled(false);
    StopWorkers();
    // The upgrade thread holds this window's handle, so it is ended before the handle is released.
    if (FOnlineUpGradeThread) {
        FOnlineUpGradeThread->Shutdown();
        FOnlineUpGradeThread.reset();
    }
    FHandle.reset();
}

HWND TMainForm::Handle() const { return FHandle ? FHandle->Handle() : 0; }

// Switches the watcher and the periodic runs of Timer2Timer; a run started from the menu or the
// button works either way. Before a sign-in there is no watcher, and LoginAndStart applies the
// flag when it creates one.
void TMainForm::SetAutoSynchronize(bool v)
{
    FAutoSynchronize = v;
    if (FFileMonitor)
        FFileMonitor->SetActive(v);
}

QString TMainForm::TrayHint() const { return TrayIcon1->toolTip(); }

// The index must be 0 to 3, as it is not checked against the list. 1 stands for offline or not
// signed in, 2 for in step, 3 for pending work.
void TMainForm::SetTrayImage(int index)
{
    // Timer2Timer sets the picture on every tick, so only a change is logged.
    if (index != FTrayImage)
        TLogUtils::Debug(QString(), QStringLiteral("Tray"), QStringLiteral("image %1").arg(index));
    FTrayImage = index;
    TrayIcon1->setIcon(ImageList1[static_cast<size_t>(index)]);
}

void TMainForm::SetTrayHint(const QString& hint)
{
    if (hint != TrayIcon1->toolTip())
        TLogUtils::Debug(QString(), QStringLiteral("Tray"), hint);
    TrayIcon1->setToolTip(hint);
}

void TMainForm::AddLog(const QString& Msg)
{
    Memo1->appendPlainText(Msg);
    TLogUtils::Debug(QString(), QString(), Msg);
}

// Can be called at any time, also twice or before the first sign-in, because each part is checked
// first. The login and the database are left alone; LogoutUser and LoginAndStart deal with those.
void TMainForm::StopWorkers()
{
    if (FMassDeleteDlg) {
        // Unanswered: a later run of whoever signs in asks again.
        FMassDeleteDlg->OnAnswer = nullptr;
        delete FMassDeleteDlg;
    }
    if (FFileMonitor) {
        FFileMonitor->SetActive(false);
        FFileMonitor.reset();
    }
    // A change noted just before would otherwise still start a run, possibly for the next user.
    Timer1->SetEnabled(false);
    if (FTaskThread) {
        FTaskThread->Shutdown();
        FTaskThread.reset();  // waits for the running task to end
    }
    FOnline = false;
}

// Called by the constructor, by the menu, and by Timer2Timer when nobody is signed in. Giving up
// the login window ends the program: the posted message reaches WndProc, which closes the window
// for good.
void TMainForm::LoginAndStart()
{
    std::unique_ptr<TLoginResult> login;
    TLoginForm::Login(login);
    if (!login) {
        PostMessage(Handle(), WM_CLOSECLIENT, 0, 0);
        return;
    }
    // The machinery of an earlier sign-in must not work on with the new
    // user's token, nor beside the new one.
    StopWorkers();
    // The current login is switched before FLogin lets go of the previous object. The move on the
    // next line changes only the owner, not the address, so the pointer passed here stays good
    // while FLogin keeps the object.
    SetCurrentLogin(login.get());
    FLogin = std::move(login);
    // A saved login may come back with the nickname only.
    lbName->setText(FLogin->Name.isEmpty() ? FLogin->NickName : FLogin->Name);

    // The database belongs to the user id, and remembered remote moves belong to one user's files,
    // so both start anew with each sign-in.
    FDb = std::make_unique<TLocalFileDb>(FLogin->UserId);
    FRemoteMoves = TRemoteMoveState();
    FDb->ResetTasks();
    // Without a cloud folder the user stays signed in, but there is neither a watcher nor a task
    // thread, and SynchronizeFiles only logs that the folder is missing.
    if (!InitRootDir())
        return;

    FFileMonitor = std::make_unique<TFolderWatcher>();
    FFileMonitor->SetDirectory(FRootDir);
    FFileMonitor->OnChange = [this](const QString& path) { OnDirChanged(path); };

    FTaskThread = std::make_unique<TRFSTaskThread>(1000);
    FTaskThread->SetRootDir(FRootDir);
    FTaskThread->SetTmpDir(FTmpDir);
    FTaskThread->SetSvrUrl(FRfsSvrUrl);
    FTaskThread->SetSettleTime(SettleInterval);
    // The folders, the address and the limits are all set before StartEvent sets the thread going.
    FTaskThread->SetChangingLimit(ChangingLimit >= 0
                                      ? ChangingLimit
                                      : SysIni().ReadInteger(SectionSystem, QStringLiteral("ChangingFileUploadTime"),
                                                             TFileSettle::DefaultChangingLimitMs));
    FTaskThread->StartEvent();

    if (FAutoSynchronize)
        FFileMonitor->SetActive(true);
    Timer2->SetEnabled(true);
}

void TMainForm::PrepareWorkDirs()
{
    FTmpDir = DriveRoot() + QStringLiteral("KorvaneDownload.tmp");
    FDb->SetUserEnv(QStringLiteral("TempFileDir"), FTmpDir);
}

void TMainForm::RecordWorkDirs()
{
    // The preview looks for what the metadata tasks download in these folders:
    // record them as the downloads spell them (SharedFileName), not by hand.
    const auto landing = [this](const QString& key) {
        // The "x" stands in for a file name, since SharedFileName maps files and not folders. If
        // it gives "/t/meta/x", ExtractFilePath leaves "/t/meta/" and the chop gives "/t/meta".
        QString folder = ExtractFilePath(SharedFileName(FTmpDir, key + QStringLiteral("/x")));
        folder.chop(1);
        QDir().mkpath(folder);
        return folder;
    };
    FDb->SetUserEnv(QStringLiteral("CadCachedir"), landing(QStringLiteral("QzDwgViewer")));
    FDb->SetUserEnv(QStringLiteral("MetaDir"), landing(QStringLiteral("meta")));
    FDb->SetUserEnv(QStringLiteral("TemplateDir"), landing(QStringLiteral("template")));
    FDb->SetUserEnv(QStringLiteral("ExeRoot"), ExeDir);
    FDb->SetUserEnv(QStringLiteral("QzCommRoot"), ExeDir + QStringLiteral("Varo"));
    FDb->SetUserEnv(QStringLiteral("MetaUrl"),
                    SysIni().ReadString(QStringLiteral("System"), QStringLiteral("metaUrl"), DefaultMetaUrl()));
}

// Uses the recorded folder while it still exists, else asks the user. True only when a usable
// folder is there at the end; LoginAndStart starts no workers otherwise.
bool TMainForm::InitRootDir()
{
    FRootDir = FDb->GetUserEnv(QStringLiteral("Rootdir"));
    FTmpDir = FDb->GetUserEnv(QStringLiteral("TempFileDir"));
    if (FRootDir.isEmpty() || !QFileInfo(FRootDir).isDir()) {
        QString path;
        if (TSelectPathDlg::SelectPath(path) && !path.isEmpty()) {
            // Stored absolute and without detours, so "/home/u/a/../disk/" is recorded as
            // "/home/u/disk".
            path = QDir::cleanPath(QDir(path).absolutePath());
            FDb->SetUserEnv(QStringLiteral("Rootdir"), path);
            FRootDir = path;
            QDir().mkpath(path);
            PrepareWorkDirs();
            if (FCreating)
                FOpenRootDirPending = true;
            else
                OpenRootDir();
        }
    } else if (FTmpDir.isEmpty()) {
        // A folder chosen without its work folder: downloads need one.
        PrepareWorkDirs();
    }
    // Checked again, because the user may have cancelled and left an old path in FRootDir that no
    // longer exists, or creating the folder may have failed.
    const bool ok = !FRootDir.isEmpty() && QFileInfo(FRootDir).isDir();
    if (ok && !FTmpDir.isEmpty())
        RecordWorkDirs();
    return ok;
}

// True when the desktop names a file manager for folders.
static bool DesktopFileManagerConfigured()
{
    // Asks xdg-mime for the default program for folders. A missing tool, a failed run, blank
    // output or no answer within 3 seconds all count as none. The caller is blocked for that time.
    const QString query = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (query.isEmpty())
        return false;
    QProcess p;
    p.start(query, {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("inode/directory")});
    if (!p.waitForFinished(3000))
        return false;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 &&
           !p.readAllStandardOutput().trimmed().isEmpty();
}

void TMainForm::OpenRootDir()
{
    if (FRootDir.isEmpty())
        return;
    // The desktop's file manager when one is configured, else the stand-in
    // file explorer. A preview pane is part of the explorer's window; no key
    // stroke is needed to show it.
    const QString host = HelperProgram(QStringLiteral("shellhost"));
    // The explorer is a program that takes the folder as its argument, hence the quoting for paths
    // with spaces. In the other case the folder itself is what gets opened.
    if (!DesktopFileManagerConfigured() && QFileInfo(host).isAbsolute())
        ShellExecute(QStringLiteral("open"), host, QuoteArgument(FRootDir), QString(), SW_SHOW);
    else
        ShellExecute(QStringLiteral("open"), FRootDir, QString(), QString(), SW_SHOW);
}

void TMainForm::Timer2Timer()
{
    // The login window opened from a tick runs its own event loop, in which this timer can tick
    // again; such nested ticks are dropped. The guard below clears the flag on every way out,
    // exceptions included.
    if (FInWorkTimer)
        return;
    FInWorkTimer = true;
    auto done = qScopeGuard([this] { FInWorkTimer = false; });
    try {
        // This also covers a logout: the next tick offers the login window again.
        if (!HasCurrentLogin()) {
            SetTrayImage(1);
            LoginAndStart();
        }
        if (!HasCurrentLogin() || FCanclose)
            return;
        FOnline = FTaskThread && FTaskThread->Online();
        // Offline ticks end here, so the counters for the periodic run and the token count only
        // online ticks. The hint keeps its last text.
        if (!FOnline) {
            SetTrayImage(1);
            return;
        }
        // A file that is on the service and waits only for what the service
        // derives from it is not being synchronised: it is named, and the
        // tray shows in step unless other work is pending.
        const int64_t n = FDb->SyncTaskCount();
        // One more than is shown, so that namingHint can tell whether to add "等".
        const QStringList waiting = FDb->MetaWaitPaths(MetaWaitNamesShown + 1);
        QString hint = n > 0 ? syncingHint(n) : AppCaption;
        if (n > 0) {
            QStringList writing, open, restless;
            // A file goes into one list only, and never being quiet takes precedence over being
            // held open.
            for (const TRFSTaskThread::TSettlingFile& f : FTaskThread->SettlingFiles())
                (f.NeverQuiet ? restless : f.HeldOpen ? open : writing) << f.Path;
            const int64_t limit = FTaskThread->ChangingLimit();
            if (!writing.isEmpty())
                hint += QLatin1Char('\n') + settleWaitHint(writing, limit);
            if (!restless.isEmpty())
                hint += QLatin1Char('\n') + restlessHint(restless);
            // The earlier of the two limits applies: with 60000 and 30000 ms the hint says 30
            // seconds. A changing limit of 0 is no limit, and then only the one for open writers
            // counts.
            if (!open.isEmpty())
                hint += QLatin1Char('\n') +
                        heldOpenHint(open, limit > 0 ? std::min(limit, FTaskThread->OpenWriterLimit())
                                                     : FTaskThread->OpenWriterLimit());
        }
        if (!waiting.isEmpty())
            hint += QLatin1Char('\n') + metaWaitHint(waiting);
        if (const int64_t failing = n > 0 ? FDb->FailingTaskCount(TaskRetryKeepsFailing) : 0; failing > 0)
            hint += QLatin1Char('\n') + failingHint(failing);
        if (!FNotTrashed.isEmpty())
            hint += QLatin1Char('\n') + notTrashedHint(FNotTrashed.size());
        SetTrayImage(n > 0 ? 3 : 2);
        SetTrayHint(hint);
        // Acts on the 31st online tick, about every 31 seconds at the default interval. With
        // automatic synchronisation off the counter stands still.
        if (FAutoSynchronize && ++FAttribSynCnt > 30) {
            FAttribSynCnt = 0;
            SynchronizeFiles();
            AddRefreshAttribTask();
        }
        // First reached on the 3601st online tick, about an hour at one tick a second.
        if (++FTokenRefCnt > 3600)
            RefreshToken();
    } catch (const std::exception& e) {
        AddLog(QStringLiteral("WorkTimer: ") + QString::fromUtf8(e.what()));
    }
}

void TMainForm::RefreshToken()
{
    // A refresh that fails in any way is tried again six online ticks later;
    // only a new token restarts the count of the periodic synchronisation, so
    // a refresh that keeps failing cannot hold that back.
    try {
        std::shared_ptr<IAuthorize> auth = ResolveAuthorize();
        if (!auth)
            throw Exception(QStringLiteral("no authorization service"));
        const int32_t expire = RegSysIni().ReadInteger(QStringLiteral("system"), QStringLiteral("LoginExpire"), 15552000);
        std::unique_ptr<TLoginResult> r = auth->RefreshSession(CurrentLoginToken(), expire);
        if (!r || r->Code != 0) {
            // The next ticks count 3596 to 3601, and the last of these is above 3600 again.
            FTokenRefCnt = 3595;
            return;
        }
        SetCurrentLoginToken(r->Token);
        FTokenRefCnt = 0;
        FAttribSynCnt = 0;
    } catch (const std::exception& e) {
        TLogUtils::Debug(QString(), QStringLiteral("RefreshToken"), QString::fromUtf8(e.what()));
        FTokenRefCnt = 3595;
    }
}

// Does nothing without an authorization service or a token; the user then stays signed in.
void TMainForm::LogoutUser()
{
    std::shared_ptr<IAuthorize> auth = ResolveAuthorize();
    const QString token = CurrentLoginToken();
    if (!auth || !HasCurrentLogin() || token.isEmpty())
        return;
    try {
        auth->Logout(token);
    } catch (const std::exception& e) {
        // Signed out here all the same; the token ends with its lifetime.
        TLogUtils::Debug(QString(), QStringLiteral("Logout"), QString::fromUtf8(e.what()));
    }
    // Nobody to work for until the next sign-in.
    StopWorkers();
    SetCurrentLogin(nullptr);
    FLogin.reset();
    RegSysIni().WriteString(QStringLiteral("User"), QStringLiteral("QRToken"), QString());
}

// One full comparison of the cloud folder with the service, done before the call returns. Answer
// and Paths carry the user's decision on withheld removals when the run follows the mass-delete
// question.
void TMainForm::SynchronizeFiles(TMassDeleteAnswer Answer, const QStringList& Paths)
{
    if (!FDb || !FLogin || FRootDir.isEmpty() || !QFileInfo(FRootDir).isDir()) {
        AddLog(QStringLiteral("SynchronizeFiles: no cloud folder"));
        return;
    }
    // RefreshToken renews only the token of the current login, so the copy in FLogin is brought up
    // to date before each run.
    FLogin->Token = CurrentLoginToken();
    TFullSynchronizer sync(*FDb, *FRfsSvr, FRootDir);
    sync.SetLogin(FLogin.get());
    sync.SetMassDeleteAnswer(Answer, Paths);
    // The synchroniser lives for this call only; what must be remembered about moves from one run
    // to the next is kept in FRemoteMoves.
    sync.SetMoveState(&FRemoteMoves);
    sync.MoveWaitMs = MoveWaitInterval;
    sync.OnLog = [this](const QString& line) { Memo1->appendPlainText(line); };
    sync.SynchronizeFiles();
    // A run that did not get to the removals (no list) says nothing of them.
    if (sync.RemovalsLookedAt()) {
        // The balloon appears only when the list is not empty and differs from the last one, or
        // each periodic run would repeat it. The tray hint goes on showing the count from
        // FNotTrashed.
        const QStringList notTrashed = sync.NotTrashed();
        if (!notTrashed.isEmpty() && notTrashed != FNotTrashed)
            TrayIcon1->showMessage(AppCaption,
                                   notTrashedHint(notTrashed.size()) + QLatin1Char('\n') + notTrashed.join(u'\n'),
                                   QSystemTrayIcon::Warning);
        FNotTrashed = notTrashed;
    }
    // Removals held back in this run are put to the user, whose answer starts another run for the
    // same paths.
    if (!sync.WithheldRemovals().isEmpty())
        AskMassDelete(sync.WithheldFiles(), sync.WithheldRemovals());
}

void TMainForm::AskMassDelete(int files, const QStringList& paths)
{
    // One question at a time: runs that go on while the dialog is open do not stack further
    // windows.
    if (FMassDeleteDlg)
        return;
    FMassDeleteDlg = new TMassDeleteDlg(files, paths);
    // The paths are copied into the handler, so the answer applies to exactly the files the dialog
    // was opened for, even if later runs find others.
    FMassDeleteDlg->OnAnswer = [this, paths](TMassDeleteAnswer answer) {
        // Answered outside the dialog's own signal: the run may take a while.
        QTimer::singleShot(0, this, [this, answer, paths] {
            AddLog(QStringLiteral("SynchronizeFiles: the user's answer on files deleted on the service: ") +
                   (answer == TMassDeleteAnswer::Delete ? QStringLiteral("delete")
                    : answer == TMassDeleteAnswer::Keep ? QStringLiteral("keep")
                                                        : QStringLiteral("none, asked again later")));
            // The user may have signed out between the answer and this call.
            if (answer != TMassDeleteAnswer::None && HasCurrentLogin())
                SynchronizeFiles(answer, paths);
        });
    };
    FMassDeleteDlg->show();
    FMassDeleteDlg->raise();
    FMassDeleteDlg->activateWindow();
}

// Both callers run SynchronizeFiles first, which has already put the present token into FLogin.
void TMainForm::AddRefreshAttribTask()
{
    if (!FDb || !FLogin || FRootDir.isEmpty())
        return;
    TFullSynchronizer sync(*FDb, *FRfsSvr, FRootDir);
    sync.SetLogin(FLogin.get());
    sync.AddRefreshAttribTask();
}

void TMainForm::OnDirChanged(const QString& path)
{
    Q_UNUSED(path);
    // Switching off and on restarts the wait, so a burst of changes leads to one run. With the
    // default of 1000 ms, changes at 0, 400 and 900 ms give a run at about 1900 ms. The path is
    // not needed, as the run compares the whole folder.
    Timer1->SetEnabled(false);
    Timer1->SetEnabled(true);
    TLogUtils::Debug(QString(), QStringLiteral("OnDirChanged"), QString());
}

void TMainForm::Timer1Timer()
{
    // One tick per burst; the next change switches the timer on again.
    Timer1->SetEnabled(false);
    // Only while no file's work is pending (a file's metadata may still be
    // on its way); otherwise the next periodic run picks the change up.
    if (FTrayImage == 2 || (FTrayImage == 3 && FDb && FDb->FileTaskCount() == 0))
        SynchronizeFiles();
}

void TMainForm::TimerUpdateTimer()
{
    if (!FOnlineUpGradeThread)
        return;
    // A single check per program start; nothing here switches the timer on again.
    TimerUpdate->SetEnabled(false);
    FOnlineUpGradeThread->StartEvent();
}

LRESULT TMainForm::WndProc(uint32_t msg, WPARAM wParam, LPARAM lParam)
{
    Q_UNUSED(wParam);
    if (msg == WM_CLOSECLIENT) {
        // Set before close(), because closeEvent would otherwise only hide the window.
        FCanclose = true;
        close();
    } else if (msg == WM_UPGRADENOTIFY) {
        UpgradeNotify(lParam);
    }
    return 0;
}

void TMainForm::UpgradeNotify(LPARAM lParam)
{
    if (lParam != 1 || !IsFirstUpdate)
        return;
    // Cleared before the question is asked, so that another notice, whether during the prompt or
    // after a "no", does not ask again in this program run.
    IsFirstUpdate = false;
    // Asked after the sender has its answer: the upgrade thread does not wait on the user.
    QTimer::singleShot(0, this, [this] {
        if (PromptMessageBox(QStringLiteral("发现新版本，确认升级到最新版？"), windowTitle(), MB_YESNO | MB_ICONQUESTION) ==
            IDYES)
            RunOffLineUpdate();
    });
}

void TMainForm::RunOffLineUpdate()
{
    const QString updater = ExeDir + UpdaterFileName();
    if (!QFileInfo::exists(updater))
        return;
    // The updater gets these by position, so their order and number must stay. The process id and
    // the window handle tell it which running program it deals with.
    const QStringList args{ProgramFileName(),
                           windowTitle(),
                           GetMachineId(),
                           RegSysIni().ReadString(SectionSystem, QStringLiteral("OEMVersion"), QStringLiteral("RoVozur")),
                           SysIni().ReadString(SectionSystem, QStringLiteral("Ver"), GetFileVersionStr(QString())),
                           QStringLiteral(" "),
                           QStringLiteral("120"),
                           QString::number(::getpid()),
                           QString::number(Handle())};
    // Quoted one by one before joining: the argument that is a single blank would otherwise be
    // lost among the separators and shift those after it.
    QStringList quoted;
    for (const QString& a : args)
        quoted << QuoteArgument(a);
    ShellExecute(QString(), updater, quoted.join(QLatin1Char(' ')), QString(), SW_SHOW);
}

// Fills up to 16 characters from the left with the start of the pad. A 12-character address takes
// 16 - 12 = 4 of them, giving "@@00" and the address; an empty one gives the whole pad. With 16 or
// more nothing is added.
QString MachineIdOf(const QString& mac)
{
    const QString pad = QStringLiteral("@@00000000000000");
    return pad.left(std::max<qsizetype>(0, 16 - mac.size())) + mac;
}

QString GetMacAddress()
{
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        if (i.flags() & QNetworkInterface::IsLoopBack)
            continue;
        QString mac = i.hardwareAddress();
        mac.remove(QLatin1Char(':'));
        // The first interface in Qt's list with a full, non-zero address wins, so the result
        // depends on the order and presence of the adapters. When none fits, the empty result
        // makes MachineIdOf return the bare pad.
        if (mac.size() == 12 && mac != QStringLiteral("000000000000"))
            return mac.toUpper();
    }
    return {};
}

QString TMainForm::GetMachineId() { return MachineIdOf(GetMacAddress()); }

void TMainForm::PopupMenu1Popup()
{
    // Set each time the menu opens, as the login state can change without the menu. ItemLoginClick
    // makes the same test when clicked.
    ItemLogin->setText(HasCurrentLogin() ? QStringLiteral("账户登出") : QStringLiteral("账户登录"));
}

void TMainForm::ItemLoginClick()
{
    if (HasCurrentLogin())
        LogoutUser();
    else
        LoginAndStart();
}

// Serves the menu item and the panel's button, and does not look at the automatic synchronisation
// setting.
void TMainForm::SynItemClick()
{
    SynchronizeFiles();
    AddRefreshAttribTask();
}

void TMainForm::HelpItemClick()
{
    const QString file = ExeDir + SysIni().ReadString(SectionSystem, QStringLiteral("HelpFile"), QStringLiteral("操作手册.chm"));
    // Without the file in the program folder the click does nothing.
    if (QFileInfo::exists(file))
        ShellExecute(QStringLiteral("open"), file, QString(), QString(), SW_SHOW);
}

void TMainForm::N3Click()
{
    show();
    raise();
    activateWindow();
}

void TMainForm::btnClearClick()
{
    // There is no database before the first sign-in.
    if (FDb)
        FDb->ClearAll();
}

void TMainForm::QuitClick()
{
    FCanclose = true;
    close();
}

void TMainForm::closeEvent(QCloseEvent* e)
{
    // Only QuitClick and WM_CLOSECLIENT set FCanclose; any other close just hides the window.
    if (!FCanclose) {
        // The program lives on in the tray.
        e->ignore();
        hide();
        return;
    }
    Timer1->SetEnabled(false);
    Timer2->SetEnabled(false);
    // Told to stop here already; the object itself is released later by StopWorkers in the
    // destructor.
    if (FTaskThread)
        FTaskThread->Shutdown();
    e->accept();
    // Called from the event loop once this close event is done, and tested again there because the
    // handler may have been removed in between.
    if (OnTerminate)
        QTimer::singleShot(0, this, [this] {
            if (OnTerminate)
                OnTerminate();
        });
}
