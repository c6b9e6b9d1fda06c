/*
 * Runs the korvane-cloud binary as a child process and steers it for tests. Start launches it on
 * port 0, learns the real port from a file the service writes and probes it over HTTP; the URL
 * methods build on that port, so they are useful only after a successful Start. Admin commands run
 * as separate short processes of the same binary and meet the service only through the shared data
 * folder.
 */
#include "CloudProcess.h"

#include "TestEnv.h"

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <cctype>
#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

std::string PercentEncoded(const std::string& value, const char* keep)
{
    static const char hex[] = "0123456789ABCDEF";
    const std::string kept(keep);
    std::string out;
    // The byte must be unsigned: 0xE9 then gives indexes 14 and 9, hence "%E9", where a negative
    // char would index outside hex.
    for (unsigned char c : value) {
        if (std::isalnum(c) || (c != 0 && kept.find(static_cast<char>(c)) != std::string::npos)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

void EndsWithTest(QProcess& p, std::function<void()> also)
{
    // Read before the fork, so the child can compare it with its own parent id, which changes once
    // the test is gone.
    const pid_t parent = ::getpid();
    p.setChildProcessModifier([parent, also] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The test may have ended before the signal was asked for.
        if (::getppid() != parent)
            ::_exit(1);
        // Calling an empty std::function would throw, and the default argument is empty.
        if (also)
            also();
    });
}

CloudProcess::CloudProcess(const QString& dataDir)
    : FDataDir(dataDir.isEmpty() ? TestEnv::Root() + QStringLiteral("/cloud-data") : dataDir)
{
}

CloudProcess::~CloudProcess() { Stop(); }

QString CloudProcess::Binary() { return QStringLiteral(KORVANE_CLOUD_BIN); }

QString CloudProcess::BaseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(FPort); }

qint64 CloudProcess::Pid() const { return FProc ? FProc->processId() : 0; }

QString CloudProcess::RfsUrl() const { return BaseUrl() + QStringLiteral("/rfs/Service/Rfs.assx"); }

bool CloudProcess::Start()
{
    Stop();
    const QString portFile = FDataDir + QStringLiteral(".port");
    // A port file left by an earlier run would otherwise be read as the new service's port.
    QFile::remove(portFile);
    FProc = std::make_unique<QProcess>();
    FProc->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FProc->setStandardOutputFile(QProcess::nullDevice());
    std::function<void()> limit;
    // The hard limit alone decides: a soft limit given with a hard limit of 0 has no effect.
    if (FFilesHard > 0) {
        const rlimit files{static_cast<rlim_t>(FFilesSoft), static_cast<rlim_t>(FFilesHard)};
        limit = [files] { ::setrlimit(RLIMIT_NOFILE, &files); };
    }
    EndsWithTest(*FProc, limit);
    FProc->start(Binary(), QStringList{QStringLiteral("serve"), QStringLiteral("--data"), FDataDir, QStringLiteral("--port"),
                            QStringLiteral("0"), QStringLiteral("--port-file"), portFile} +
                               (FRecord ? QStringList{QStringLiteral("--record")} : QStringList()) +
                               FServeOptions);
    if (!FProc->waitForStarted(5000))
        return false;
    // The pauses alone add up to 5 seconds (500 times 10 ms); probes come on top.
    for (int i = 0; i < 500; ++i) {
        if (FProc->state() != QProcess::Running)
            return false;
        QFile f(portFile);
        if (f.open(QIODevice::ReadOnly)) {
            FPort = f.readAll().trimmed().toInt();
            // An empty file converts to 0 and is read again in the next round, as is a port whose
            // probe fails.
            if (FPort > 0) {
                httplib::Client probe("127.0.0.1", FPort);
                probe.set_connection_timeout(1);
                if (auto r = probe.Get("/rfs/Service/Rfs.assx/GetVersion"); r && r->status == 200)
                    return true;
            }
        }
        QThread::msleep(10);
    }
    // FProc stays set here, so a service that is merely slow keeps running until Stop, Kill,
    // another Start or the destructor.
    return false;
}

void CloudProcess::Stop()
{
    if (!FProc)
        return;
    if (FProc->state() != QProcess::NotRunning) {
        FProc->terminate();
        if (!FProc->waitForFinished(5000)) {
            FProc->kill();
            FProc->waitForFinished(5000);
        }
    }
    // Pid now gives 0, but FPort keeps its old value until a later Start reads a new one.
    FProc.reset();
}

void CloudProcess::Kill()
{
    if (!FProc)
        return;
    FProc->kill();
    FProc->waitForFinished(5000);
    FProc.reset();
}

QByteArray CloudProcess::Admin(const QStringList& args, int* exitCode) const
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(Binary(), QStringList{QStringLiteral("--data"), FDataDir} + args);
    p.waitForFinished(30000);
    // A command that crashed reports -1, which no normal exit code on Linux (0 to 255) can equal.
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

QString CloudProcess::UserToken(const QString& name) const
{
    // The result is ignored, so a failure to add the user does not stop the token request.
    Admin({QStringLiteral("user"), QStringLiteral("add"), name});
    return QString::fromUtf8(Admin({QStringLiteral("token"), QStringLiteral("create"), name}).trimmed());
}

QByteArray CloudProcess::LastBody(const QString& method) const { return Admin({QStringLiteral("last-body"), method}); }

QByteArray CloudProcess::LastHeaders(const QString& method) const
{
    return Admin({QStringLiteral("last-headers"), method});
}

void CloudProcess::SetFault(const QString& method, const QString& kind, const QString& arg, int times) const
{
    QStringList args{QStringLiteral("fault"), QStringLiteral("set"), method, kind};
    // Only a null arg is left out; an empty but non-null one is passed on as an empty argument.
    if (!arg.isNull())
        args << arg;
    if (times > 0)
        args << QStringLiteral("--times") << QString::number(times);
    Admin(args);
}
