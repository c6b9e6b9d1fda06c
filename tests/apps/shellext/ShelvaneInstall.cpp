/*
 * Puts a fresh copy of the built library into the test drive and runs the registration tool on it
 * as a child process, handing back its exit code and merged output.
 */
#include "ShelvaneInstall.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>

QString InstallShelvaneCopy()
{
    const QString dir = TestEnv::DriveRoot() + QStringLiteral("/QzDll/");
    QDir().mkpath(dir);
    const QString lib = dir + QStringLiteral("libshelvane.so");
    // QFile::copy does not overwrite, so a copy left from before has to go first.
    QFile::remove(lib);
    return QFile::copy(QStringLiteral(SHELVANE_LIBRARY), lib) ? lib : QString();
}

int RunRegsvr(QStringList args, const QString& library, QString* output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(REGSVR_TOOL), args << library);
    p.waitForFinished(30000);
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
