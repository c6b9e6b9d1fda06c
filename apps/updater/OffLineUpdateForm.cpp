/*
 * Installs downloaded update files over a client program after asking it to close, then starts it
 * again. LoadList reads the signed list in the work folder and marks each entry whose file matches
 * its hash; Install waits for the client to end and puts the marked entries in place one by one
 * through InstallFile. The list and its items are settled when the window is built, so Install
 * works from FItems and does not read the list again. The outcome leaves through the Done signal,
 * 0 when at least one file was installed and 1 otherwise.
 */
#include "OffLineUpdateForm.h"

#include "OnlineUpgrade.h"
#include "Paths.h"
#include "ShellExecute.h"
#include "UpgradeSignature.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <cerrno>
#include <csignal>

namespace {

// A process that has ended but not yet been reaped by its parent counts as gone.
bool processAlive(int64_t pid)
{
    // Zero and negative numbers mean process groups to kill, not a process. They count as gone, so
    // WaitForClient does not wait for them.
    if (pid <= 0)
        return false;
    // Signal 0 sends nothing and only tests for the process. Only ESRCH means it is gone; a
    // refusal for lack of permission shows that it exists.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray s = stat.readAll();
        // The state letter stands two characters after the bracket that closes the program name.
        // The name may hold brackets itself, hence the last one: in "42 (a) b) Z" it is at 8 and
        // the state at 10.
        const qsizetype close = s.lastIndexOf(')');
        if (close > 0 && close + 2 < s.size() && (s[close + 2] == 'Z' || s[close + 2] == 'X'))
            return false;
    }
    return true;
}

// A downloaded program has lost its execute bits; a file it replaces keeps its mode.
QFileDevice::Permissions permissionsFor(const QString& target, const QString& source)
{
    if (QFileInfo::exists(target))
        return QFile::permissions(target);
    // A new file gets mode 644, or 755 when its first bytes are those of an ELF program or a
    // script.
    QFileDevice::Permissions p = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                 QFileDevice::ReadOther;
    QFile f(source);
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray head = f.read(4);
        // The literal is split because "E" is a hexadecimal digit and would otherwise be read as
        // part of the \x escape.
        if (head.startsWith("\x7f" "ELF") || head.startsWith("#!"))
            p |= QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    }
    return p;
}

} // namespace

// Expects the arguments without the updater's own name. "--yes" may stand anywhere and is taken
// out before the other nine are counted by position; the sixth is not read. When it returns false,
// out may be partly filled.
bool ParseUpdaterArgs(const QStringList& argsIn, TUpdaterArgs& out, QString& error)
{
    QStringList args = argsIn;
    out.Yes = args.removeAll(QStringLiteral("--yes")) > 0;
    if (args.size() != 9) {
        error = QStringLiteral("需要 9 个参数: 程序路径 标题 机器码 版本类型 版本 \" \" 等待秒数 进程号 窗口句柄");
        return false;
    }
    bool okPid = false, okWnd = false, okWait = false;
    out.ProgramPath = args[0];
    out.Caption = args[1];
    out.MachineId = args[2];
    out.OEMVersion = args[3];
    out.Version = args[4];
    out.WaitSeconds = args[6].trimmed().toInt(&okWait);
    out.Pid = args[7].trimmed().toLongLong(&okPid);
    out.Window = args[8].trimmed().toULongLong(&okWnd);
    // A wait that is no number or not positive becomes 120 seconds instead of an error, while a
    // bad process or window number is refused. A window of 0 is accepted and means that no close
    // message is posted.
    if (!okWait || out.WaitSeconds <= 0)
        out.WaitSeconds = 120;
    if (out.ProgramPath.isEmpty() || !QFileInfo(out.ProgramPath).isAbsolute() || !okPid || !okWnd) {
        error = QStringLiteral("参数无效");
        return false;
    }
    return true;
}

TOffLineUpdateForm::TOffLineUpdateForm(const TUpdaterArgs& args, QWidget* parent)
    : QWidget(parent), FArgs(args), FWorkDir(UpgradeWorkDirOf(args.ProgramPath)),
      FProgramFolder(ExtractFilePath(args.ProgramPath))
{
    setWindowTitle(UpdaterWindowTitle());
    auto* layout = new QVBoxLayout(this);
    auto* head = new QLabel(QStringLiteral("%1 将安装以下更新文件:").arg(args.Caption), this);
    layout->addWidget(head);
    FList = new QListWidget(this);
    layout->addWidget(FList);
    FStatus = new QLabel(this);
    FStatus->setWordWrap(true);
    layout->addWidget(FStatus);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    FInstall = new QPushButton(QStringLiteral("安装"), this);
    FCancel = new QPushButton(QStringLiteral("取消"), this);
    buttons->addWidget(FInstall);
    buttons->addWidget(FCancel);
    layout->addLayout(buttons);
    resize(480, 320);

    LoadList();
    connect(FInstall, &QPushButton::clicked, this, [this] {
        const bool ok = Install();
        emit Done(ok ? 0 : 1);
    });
    connect(FCancel, &QPushButton::clicked, this, [this] { emit Done(1); });
    // The client closes a running updater by its window title before it replaces it.
    FHandle = std::make_unique<TWindowHandle>(
        [this](uint32_t msg, WPARAM, LPARAM) -> LRESULT {
            if (msg == WM_CLOSE) {
                close();
                emit Done(1);
            }
            return 0;
        },
        UpdaterWindowTitle());
}

TOffLineUpdateForm::~TOffLineUpdateForm() = default;

HWND TOffLineUpdateForm::Handle() const { return FHandle->Handle(); }

QString TOffLineUpdateForm::StatusText() const { return FStatus->text(); }

// Install runs in the GUI thread, so events are processed here to get the text painted. Other
// events get in as well, which is why Install disables both buttons before its first status.
void TOffLineUpdateForm::SetStatus(const QString& text)
{
    FStatus->setText(text);
    QApplication::processEvents();
}

void TOffLineUpdateForm::LoadList()
{
    FItems.clear();
    FList->clear();
    const QString listFile = FWorkDir + SignedUpgradeListName();
    TUpgradeFileList list;
    if (QFileInfo(listFile).isFile()) {
        try {
            list.LoadFromXMLFile(listFile);
        } catch (const std::exception&) {
            // Drops entries read before the failure, so that the checks below do not see half a
            // list.
            list.Clear();
        }
    }
    QString why;
    if (!QFileInfo(listFile).isFile())
        FListProblem = QStringLiteral("没有已下载的更新");
    else if (!VerifyUpgradeList(list, UpgradePublicKeyOf(FArgs.ProgramPath), why))
        FListProblem = why;
    // An old list left or planted in the work folder installs nothing: it must
    // be current, and what it brings for the client itself newer than the client.
    else if (!UpgradeListCurrent(list, QDateTime::currentSecsSinceEpoch(),
                                 [this](const QString& classify, const QString& version) {
                                     // True for an entry with a classification, and for one
                                     // without it only at the client's own version: with version
                                     // 2.1, an unclassified 2.1 gives true and 2.2 false.
                                     return !classify.isEmpty() || version == FArgs.Version;
                                 },
                                 why))
        FListProblem = why;
    // Returning here leaves FItems empty, so Install would find nothing to do even if it were
    // called.
    if (!FListProblem.isEmpty()) {
        SetStatus(FListProblem + QStringLiteral("，不能安装"));
        FInstall->setEnabled(false);
        return;
    }
    int verified = 0;
    for (int i = 0; i < list.Count(); ++i) {
        const TUpgradeFileRec* r = list.Items(i);
        if (r->FileSize <= 0)
            continue;
        TInstallItem item{r->FileName, r->FileVersion, r->FileHash, r->FileSize, false, QString()};
        // The name is checked before it is joined to a folder path. An entry without a hash is
        // refused even if the comparison comes out equal.
        if (!IsPlainUpgradeFileName(r->FileName))
            item.Problem = QStringLiteral("文件名无效");
        else if (UpgradeFileMD5(FWorkDir + r->FileName).compare(r->FileHash, Qt::CaseInsensitive) != 0 ||
                 r->FileHash.isEmpty())
            item.Problem = QFileInfo::exists(FWorkDir + r->FileName) ? QStringLiteral("校验错误")
                                                                      : QStringLiteral("未下载");
        else
            item.Verified = true;
        verified += item.Verified ? 1 : 0;
        FList->addItem(QStringLiteral("%1  %2  %3 字节  %4")
                           .arg(item.FileName, item.FileVersion)
                           .arg(item.FileSize)
                           .arg(item.Verified ? QStringLiteral("已校验") : item.Problem));
        FItems.push_back(item);
    }
    // One verified file is enough. Of three entries with one not downloaded, all are listed, two
    // are counted and the button is enabled.
    FInstall->setEnabled(verified > 0);
    SetStatus(verified > 0 ? QStringLiteral("共 %1 个文件可以安装").arg(verified)
                           : QStringLiteral("没有可以安装的文件"));
}

// Posts the close request without waiting for an answer, then looks for the process every 50 ms:
// 120 seconds make 2400 rounds. The loop ends early when the client is gone, and the last look
// decides the result.
bool TOffLineUpdateForm::WaitForClient()
{
    if (FArgs.Window != 0)
        PostMessage(FArgs.Window, WM_CLOSECLIENT, 0, 0);
    const int rounds = FArgs.WaitSeconds * 20;
    for (int i = 0; i < rounds && processAlive(FArgs.Pid); ++i) {
        QApplication::processEvents();
        QThread::msleep(50);
    }
    return !processAlive(FArgs.Pid);
}

// Builds the new file beside the target and renames it over the old one, so the target is never
// half written, and a failure leaves it as it was. Being in the same folder keeps the rename
// within one file system.
bool TOffLineUpdateForm::InstallFile(const TInstallItem& item, QString& why)
{
    const QString source = FWorkDir + item.FileName;
    const QString target = FProgramFolder + item.FileName;
    const QString fresh = target + QStringLiteral(".new");
    // QFile::copy does not overwrite, so a leftover from an earlier run would make it fail.
    QFile::remove(fresh);
    if (!QFile::copy(source, fresh)) {
        why = QStringLiteral("复制失败");
        return false;
    }
    // The copy itself is checked, so what lands in the program folder is what was signed.
    if (UpgradeFileMD5(fresh).compare(item.FileHash, Qt::CaseInsensitive) != 0) {
        QFile::remove(fresh);
        why = QStringLiteral("校验错误");
        return false;
    }
    // Set before the rename, so the file already has its mode when it appears under its final
    // name.
    QFile::setPermissions(fresh, permissionsFor(target, source));
    // std::rename replaces an existing target here, whereas QFile::rename refuses to.
    if (std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(fresh);
        why = QStringLiteral("替换失败");
        return false;
    }
    QFile::remove(source);
    return true;
}

bool TOffLineUpdateForm::Install()
{
    FInstall->setEnabled(false);
    FCancel->setEnabled(false);
    bool any = false;
    for (const TInstallItem& item : FItems)
        any = any || item.Verified;
    if (!any) {
        SetStatus(QStringLiteral("没有可以安装的文件"));
        return false;
    }
    SetStatus(QStringLiteral("正在关闭 %1 ...").arg(FArgs.Caption));
    // No file is touched until the client has ended. If it stays, only the cancel button comes
    // back.
    if (!WaitForClient()) {
        SetStatus(QStringLiteral("%1 没有退出，未安装任何文件").arg(FArgs.Caption));
        FCancel->setEnabled(true);
        return false;
    }
    QStringList failed;
    for (const TInstallItem& item : FItems) {
        if (!item.Verified)
            continue;
        QString why;
        // A failed file does not stop the ones after it; its reason goes into the final status.
        if (InstallFile(item, why))
            FInstalled << item.FileName;
        else
            failed << item.FileName + QLatin1Char(' ') + why;
    }
    // After a failure the list stays, along with the downloads not yet in place, since InstallFile
    // removes a source only after its rename. Entries skipped as unverified do not count as
    // failures.
    if (failed.isEmpty())
        QFile::remove(FWorkDir + SignedUpgradeListName());
    SetStatus(failed.isEmpty() ? QStringLiteral("已安装 %1 个文件").arg(FInstalled.size())
                               : QStringLiteral("已安装 %1 个文件，失败: %2").arg(FInstalled.size()).arg(failed.join(QStringLiteral("; "))));
    // The client was closed for this, so it is started again even when some or all files failed.
    // Two installed and one failed still return true.
    ShellExecute(QString(), FArgs.ProgramPath, QString(), FProgramFolder, SW_SHOW);
    return !FInstalled.isEmpty();
}
