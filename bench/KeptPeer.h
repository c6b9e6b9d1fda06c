// A peer script kept running between rounds: its interpreter, imports and
// fonts are loaded once, before any clock, as our side's fonts and caches are
// loaded once per process. Each job is a line of tab-separated arguments on
// its input; the peer answers with a line: the seconds its own clock held,
// or "ERROR" and why.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace sidebyside {

class TKeptPeer {
public:
    explicit TKeptPeer(const QString& script) : FScript(script) {}
    ~TKeptPeer()
    {
        if (FProc.state() != QProcess::NotRunning) {
            FProc.closeWriteChannel();
            if (!FProc.waitForFinished(10000))
                FProc.kill();
            FProc.waitForFinished(2000);
        }
    }

    // One job; the peer's seconds, or 0 when it failed (why tells).
    double Run(const QStringList& args, QByteArray* why = nullptr)
    {
        if (FProc.state() == QProcess::NotRunning) {
            FProc.start(QStringLiteral("/usr/bin/python3"), {FScript, QStringLiteral("serve")});
            if (!FProc.waitForStarted(30000))
                return Failed(why, "cannot start the peer: " + FProc.errorString().toUtf8());
        }
        FProc.write(args.join(QLatin1Char('\t')).toUtf8() + '\n');
        while (!FProc.canReadLine()) {
            if (!FProc.waitForReadyRead(-1) && !FProc.canReadLine())
                return Failed(why, "the peer ended: " + FProc.readAllStandardError().left(400));
        }
        const QByteArray line = FProc.readLine().trimmed();
        bool ok = false;
        const double s = line.toDouble(&ok);
        if (!ok || s <= 0)
            return Failed(why, line.left(400));
        return s;
    }

private:
    static double Failed(QByteArray* why, const QByteArray& text)
    {
        if (why)
            *why = "peer failed: " + text;
        return 0;
    }

    QString FScript;
    QProcess FProc;
};

}  // namespace sidebyside
