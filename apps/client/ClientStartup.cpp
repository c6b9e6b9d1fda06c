#include "ClientStartup.h"

#include "AuthorizeClient.h"
#include "LogUtils.h"
#include "OnlineUpgrade.h"
#include "Paths.h"
#include "Registry.h"
#include "ServiceDefaults.h"
#include "SysFuns.h"
#include "SysIni.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

const QString SectionSystem = QStringLiteral("System");

// Desktop entry Exec quoting: inside double quotes, ", `, $ and \ take a
// backslash; the value's own escaping then doubles every backslash.
QString desktopExecArg(const QString& arg)
{
    QString q;
    for (QChar c : arg) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            q += u'\\';
        q += c;
    }
    q = u'"' + q + u'"';
    q.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    return q;
}

bool sameContent(const QString& a, const QString& b)
{
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    while (!fa.atEnd())
        if (fa.read(1 << 16) != fb.read(1 << 16))
            return false;
    return true;
}

// A copy in the hidden folder gives way to the program folder's when that
// one's version is newer, or is the same version built anew. An older
// program folder never downgrades it.
bool copyOutdated(const QString& source, const QString& target)
{
    const int cmp = CompareVersionStr(GetFileVersionStr(source), GetFileVersionStr(target));
    return cmp > 0 || (cmp == 0 && !sameContent(source, target));
}

// The copy lands under a temporary name and is renamed over the target, so a
// process that has the old library loaded keeps its mapping intact.
bool installCopy(const QString& source, const QString& target)
{
    QFile in(source);
    QSaveFile out(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    while (!in.atEnd())
        if (out.write(in.read(1 << 16)) < 0)
            return false;
    out.setPermissions(in.permissions());
    return out.commit();
}

} // namespace

QString AutoStartDesktopFile() { return XdgConfigHome() + QStringLiteral("/autostart/nimbra.desktop"); }

uint8_t GetWinVersionCode()
{
    // The newest family of the table: elevation-aware, like a current system.
    return 9;
}

bool NeedRegisterShellExt()
{
    TRegistry reg(KEY_READ);
    reg.SetRootKey(HKEY_CLASSES_ROOT);
    return !reg.KeyExists(QLatin1Char('\\') + ShellExtMarkerKey());
}

QString PrepareDllFolder(const QString& Path)
{
    Q_UNUSED(Path);  // every path lies on the one drive root here
    QString dir = DriveRoot() + QStringLiteral("QzDll");
    QDir().mkpath(dir);
    return dir;
}

bool RegisterShellExtension() { return RegisterShellExtensionFrom(ProgramDir()); }

bool RegisterShellExtensionFrom(const QString& programDir)
{
    if (!NeedRegisterShellExt())
        return false;
    const QString source = programDir + QStringLiteral("Varo/") + ShellExtLibraryName();
    const QString target = PrepareDllFolder(source) + QLatin1Char('/') + ShellExtLibraryName();
    if (QFileInfo::exists(source)) {
        if (!QFileInfo::exists(target) || copyOutdated(source, target)) {
            if (!installCopy(source, target))
                TLogUtils::Error(QString(), QStringLiteral("RegisterShellExtension"),
                                 QStringLiteral("cannot copy ") + source + QStringLiteral(" to ") + target);
        }
    }
    if (!QFileInfo::exists(target))
        return false;
    // No elevation here ("runas"): the registration writes the hives of the
    // registry stand-in, which the user's own rights decide.
    // Not waited for; the marker is written once the tool reports success, so
    // the next start neither registers again nor asks to restart.
    auto* regsvr = new QProcess(QCoreApplication::instance());
    regsvr->setProgram(HelperProgram(QStringLiteral("regsvr")));
    regsvr->setArguments({target, QStringLiteral("/s")});
    regsvr->setStandardOutputFile(QProcess::nullDevice());
    regsvr->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(regsvr, &QProcess::finished, regsvr, [regsvr](int exitCode, QProcess::ExitStatus status) {
        regsvr->deleteLater();
        if (status == QProcess::NormalExit && exitCode == 0 && WriteShellExtMarker()) {
            TLogUtils::Info(QString(), QStringLiteral("RegisterShellExtension"),
                            QStringLiteral("注册 Shelvane.dll 成功！"));
            return;
        }
        TLogUtils::Error(QString(), QStringLiteral("RegisterShellExtension"),
                         QStringLiteral("注册 Shelvane.dll 失败！"));
    });
    regsvr->start();
    if (regsvr->waitForStarted(5000))
        return true;
    TLogUtils::Error(QString(), QStringLiteral("RegisterShellExtension"), QStringLiteral("注册 Shelvane.dll 失败！"));
    regsvr->disconnect();
    regsvr->deleteLater();
    return false;
}

bool WriteShellExtMarker()
{
    try {
        TRegistry reg(KEY_ALL_ACCESS);
        reg.SetRootKey(HKEY_CLASSES_ROOT);
        if (!reg.OpenKey(QLatin1Char('\\') + ShellExtMarkerKey(), true))
            return false;
        reg.CloseKey();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QString AutoStartCommand(const QString& exe)
{
    // A run that starts Nimbra together with its own service names the command
    // that starts both, so that a login brings Nimbra up with its service.
    const QString given = qEnvironmentVariable("KORVANE_AUTOSTART_EXEC").trimmed();
    return given.isEmpty() || given.contains(QLatin1Char('\n')) ? desktopExecArg(exe) : given;
}

void RegisterAutoRun()
{
    const QString exe = ProgramFileName();
    {
        TRegistry reg(KEY_ALL_ACCESS);
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        try {
            if (reg.OpenKey(QLatin1Char('\\') + AutoRunKey(), true)) {
                reg.WriteString(ExtractFileName(exe), exe);
                reg.CloseKey();
            }
        } catch (const std::exception&) {
            // Not writable for this user: no autostart value, no message.
        }
    }
    const QString file = AutoStartDesktopFile();
    QDir().mkpath(ExtractFilePath(file));
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return;
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Halvoran造价云盘\n"
                                        "Exec=%1\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(AutoStartCommand(exe));
    f.write(text.toUtf8());
    f.commit();
}

void WriteRegIfEmpty(const QString& Section, const QString& Ident, const QString& Value)
{
    if (RegSysIni().ReadString(Section, Ident, QString()).isEmpty())
        RegSysIni().WriteString(Section, Ident, Value);
}

void WriteDefaultSettings()
{
    WriteRegIfEmpty(SectionSystem, QStringLiteral("AppName"), QStringLiteral("Halvoran造价云盘"));
    WriteRegIfEmpty(SectionSystem, QStringLiteral("OEMVersion"), QStringLiteral("RoVozur"));
    WriteRegIfEmpty(SectionSystem, QStringLiteral("OnLineUpgradeUrl"), DefaultOnLineUpgradeUrl());
}

void RegisterAuthorizeService()
{
    InitFileLog(QString(), llDebug);
    // Also makes Blowfish the containers' default cipher.
    RegisterAuthorizeClient(SysIni().ReadString(SectionSystem, QStringLiteral("AuthorUrl"), DefaultAuthorUrl()));
}

QString QuoteArgument(const QString& arg)
{
    QString q = QStringLiteral("\"");
    int slashes = 0;
    for (QChar c : arg) {
        if (c == u'\\') {
            ++slashes;
        } else if (c == u'"') {
            q += QString(slashes + 1, u'\\');  // n become 2n + 1
            slashes = 0;
            q += c;
            continue;
        } else {
            slashes = 0;
        }
        q += c;
    }
    // Backslashes before the closing quote are doubled.
    q += QString(slashes, u'\\');
    q += u'"';
    return q;
}

QString HelperProgram(const QString& name)
{
    const QString beside = ProgramDir() + name;
    if (QFileInfo(beside).isExecutable())
        return beside;
    const QString onPath = QStandardPaths::findExecutable(name);
    return onPath.isEmpty() ? name : onPath;
}
