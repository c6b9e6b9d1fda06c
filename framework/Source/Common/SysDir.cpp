/*
 * Works out each folder from a settings override or a default built on folders settled before it.
 * The constructor does this through SetRootPath, which can be called again; that discards values
 * given to the setters.
 */
#include "SysDir.h"

#include "Paths.h"
#include "SysFuns.h"

#include <QDir>
#include <QStandardPaths>

namespace {
const QString SystemSection = QStringLiteral("System");
} // namespace

KV_CLASS_IMPL(TSysDir, TObject) {}

// The settings objects are kept as pointers and read again by every SetRootPath, so they must
// outlive this object.
TSysDir::TSysDir(const QString& fn, TSysIniBase* regIni, TSysIniBase* ini)
    : FRegIni(regIni ? regIni : &RegSysIni()), FIni(ini ? ini : &SysIni())
{
    SetRootPath(ExtractFilePath(fn));
}

QString TSysDir::setting(const QString& ident, bool registryOnly) const
{
    QString v = FRegIni->ReadString(SystemSection, ident, QString());
    if (v.isEmpty() && !registryOnly)
        v = FIni->ReadString(SystemSection, ident, QString());
    return v;
}

void TSysDir::SetRootPath(const QString& value)
{
    FRootPath = AddBackslash(value);
    sWork = FRootPath;

    sSYS = setting(QStringLiteral("SYSDIR"), false);
    if (sSYS.isEmpty())
        sSYS = sWork + QStringLiteral("Sys/");
    // This and the next two fall back to sSYS, which must therefore be settled first.
    sDBF = setting(QStringLiteral("DBFDIR"), false);
    if (sDBF.isEmpty())
        sDBF = sSYS;
    sMB = setting(QStringLiteral("MBDIR"), false);
    if (sMB.isEmpty())
        sMB = sSYS;
    sJGB = setting(QStringLiteral("JGBDIR"), false);
    if (sJGB.isEmpty())
        sJGB = sSYS;

    // Applied after sSYS, so the default "Sys/" stays under the root while the GJ and ANS defaults
    // follow WORKDIR.
    const QString work = setting(QStringLiteral("WORKDIR"), false);
    if (!work.isEmpty())
        sWork = work;

    sTmp = setting(QStringLiteral("TMPDIR"), false);
    if (sTmp.isEmpty() && !work.isEmpty())
        sTmp = ExpandDirPath(sWork) + QStringLiteral("Temp/");
    // The program folder is no place to write once the programs are
    // installed: without a folder of the user's own, the user's cache folder.
    if (sTmp.isEmpty())
        sTmp = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/korvane/Temp/");

    // These two overrides are read from FRegIni alone.
    sGj = setting(QStringLiteral("GJDIR"), true);
    if (sGj.isEmpty())
        sGj = AddBackslash(sWork) + QStringLiteral("GJ/");
    sAns = setting(QStringLiteral("ANSDIR"), true);
    if (sAns.isEmpty())
        sAns = AddBackslash(sWork) + QStringLiteral("ANS/");

    for (QString* p : {&sWork, &sSYS, &sDBF, &sMB, &sJGB, &sTmp, &sGj, &sAns})
        *p = ExpandDirPath(*p);
}

QString TSysDir::Tmp() const
{
    // Repeated on each call, so a folder deleted meanwhile is created again.
    if (!sTmp.isEmpty())
        QDir().mkpath(sTmp);
    return sTmp;
}

TSysDir& SysDir()
{
    static TSysDir dir;
    return dir;
}
