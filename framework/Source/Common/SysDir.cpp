#include "SysDir.h"

#include "Paths.h"

#include <QDir>

namespace {

const QString SystemSection = QStringLiteral("System");

QString withSlash(const QString& p) { return p.isEmpty() || p.endsWith(QLatin1Char('/')) ? p : p + QLatin1Char('/'); }

// A full path ending with "/", relative parts resolved against the current folder.
QString normalised(const QString& p)
{
    if (p.isEmpty())
        return p;
    return withSlash(QDir::cleanPath(QDir::current().absoluteFilePath(p)));
}

} // namespace

KV_CLASS_IMPL(TSysDir, TObject) {}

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
    FRootPath = withSlash(value);
    sWork = FRootPath;

    sSYS = setting(QStringLiteral("SYSDIR"), false);
    if (sSYS.isEmpty())
        sSYS = sWork + QStringLiteral("Sys/");
    sDBF = setting(QStringLiteral("DBFDIR"), false);
    if (sDBF.isEmpty())
        sDBF = sSYS;
    sMB = setting(QStringLiteral("MBDIR"), false);
    if (sMB.isEmpty())
        sMB = sSYS;
    sJGB = setting(QStringLiteral("JGBDIR"), false);
    if (sJGB.isEmpty())
        sJGB = sSYS;

    const QString work = setting(QStringLiteral("WORKDIR"), false);
    if (!work.isEmpty())
        sWork = work;

    sTmp = setting(QStringLiteral("TMPDIR"), false);
    if (sTmp.isEmpty())
        sTmp = normalised(sWork) + QStringLiteral("Temp/");

    sGj = setting(QStringLiteral("GJDIR"), true);
    if (sGj.isEmpty())
        sGj = withSlash(sWork) + QStringLiteral("GJ/");
    sAns = setting(QStringLiteral("ANSDIR"), true);
    if (sAns.isEmpty())
        sAns = withSlash(sWork) + QStringLiteral("ANS/");

    for (QString* p : {&sWork, &sSYS, &sDBF, &sMB, &sJGB, &sTmp, &sGj, &sAns})
        *p = normalised(*p);
}

QString TSysDir::Tmp() const
{
    if (!sTmp.isEmpty())
        QDir().mkpath(sTmp);
    return sTmp;
}

TSysDir& SysDir()
{
    static TSysDir dir;
    return dir;
}
