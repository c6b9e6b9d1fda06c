// Small files into the cloud: 1,000 files of 4 KiB dropped into the cloud
// folder, timed until every one is uploaded and its index row is in step,
// against korvane-cloud on loopback; beside it `rclone copy` of the same
// folder to `rclone serve webdav` on loopback. Files per second of both and
// their ratio are reported as counters.
#include "CurrentLogin.h"
#include "FullSynchronize.h"
#include "LocalFileDb.h"
#include "RFSServiceClient.h"
#include "RFSTaskThread.h"
#include "UnitFileIndexList.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <map>

namespace {

constexpr int kFiles = 1000;
constexpr int kFileSize = 4096;

QTemporaryDir& benchRoot()
{
    static QTemporaryDir dir;
    return dir;
}

// Settings, registry and databases of this run stay in the temporary folder.
void isolate()
{
    const QString root = benchRoot().path();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        qputenv(name, QFile::encodeName(root + QStringLiteral("/env/") + QString::fromLatin1(name)));
    qputenv("KORVANE_REGISTRY_DIR", QFile::encodeName(root + QStringLiteral("/registry")));
    qputenv("KORVANE_MACHINE_REGISTRY_DIR", QFile::encodeName(root + QStringLiteral("/machine-registry")));
    qputenv("KORVANE_DRIVE_ROOT", QFile::encodeName(root + QStringLiteral("/drive")));
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        QDir().mkpath(QString::fromLocal8Bit(qgetenv(name)));
}

int freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

bool waitForPort(int port, QProcess& proc)
{
    for (int i = 0; i < 1000; ++i) {
        if (proc.state() == QProcess::NotRunning)
            return false;
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        if (probe.waitForConnected(100))
            return true;
        QThread::msleep(10);
    }
    return false;
}

void makeFiles(const QString& folder)
{
    QDir().mkpath(folder);
    QRandomGenerator random(42);
    QByteArray content(kFileSize, '\0');
    for (int i = 0; i < kFiles; ++i) {
        for (auto& c : content)
            c = static_cast<char>(random.generate());
        QFile file(folder + QStringLiteral("/file%1.dat").arg(i, 4, 10, QLatin1Char('0')));
        file.open(QIODevice::WriteOnly);
        file.write(content);
    }
}

void stop(QProcess& proc)
{
    if (proc.state() == QProcess::NotRunning)
        return;
    proc.terminate();
    if (!proc.waitForFinished(5000)) {
        proc.kill();
        proc.waitForFinished();
    }
}

QString cloudBinary() { return QStringLiteral(KORVANE_CLOUD_BIN); }

QByteArray cloudAdmin(const QString& data, const QStringList& args)
{
    QProcess p;
    p.start(cloudBinary(), QStringList{QStringLiteral("--data"), data} + args);
    p.waitForFinished(30000);
    return p.readAllStandardOutput().trimmed();
}

bool allInStep(TLocalFileDb& db)
{
    if (db.TaskCount() > 0)
        return false;
    TFileIndexList rows;
    db.ListFileIndex(QStringLiteral("/"), rows, false);
    int inStep = 0;
    for (int i = 0; i < rows.Count(); ++i)
        if (rows.Items(i)->DataTag == 0)
            ++inStep;
    return inStep >= kFiles;
}

double nimbraFilesPerSecond(benchmark::State& state, int round)
{
    const QString base = benchRoot().path() + QStringLiteral("/nimbra%1").arg(round);
    const QString data = base + QStringLiteral("/cloud-data");
    const int port = freePort();
    QProcess cloud;
    cloud.setStandardOutputFile(QProcess::nullDevice());
    cloud.start(cloudBinary(), {QStringLiteral("serve"), QStringLiteral("--data"), data, QStringLiteral("--port"),
                                QString::number(port)});
    if (!waitForPort(port, cloud)) {
        state.SkipWithError("korvane-cloud did not start");
        return 0;
    }
    const QString user = QStringLiteral("bench%1").arg(round);
    cloudAdmin(data, {QStringLiteral("user"), QStringLiteral("add"), user});
    const QString token = QString::fromUtf8(cloudAdmin(data, {QStringLiteral("token"), QStringLiteral("create"), user}));
    const QString rfsUrl = QStringLiteral("http://127.0.0.1:%1/rfs/Service/Rfs.assx").arg(port);

    TLoginResult login;
    login.UserId = user;
    login.Token = token;
    SetCurrentLogin(&login);
    const QString root = base + QStringLiteral("/Cloud");
    const QString work = base + QStringLiteral("/work");
    QDir().mkpath(root);
    QDir().mkpath(work);
    TLocalFileDb db(user);
    TRFSServiceClient rfs(rfsUrl);
    auto thread = std::make_unique<TRFSTaskThread>(1000);
    thread->SetSvrUrl(rfsUrl);
    thread->SetRootDir(root + QLatin1Char('/'));
    thread->SetTmpDir(work);
    thread->StartEvent();

    // Dropped in: the files appear, then the change in the folder starts a synchronisation.
    const auto start = std::chrono::steady_clock::now();
    makeFiles(root);
    TFullSynchronizer sync(db, rfs, root);
    sync.SetLogin(&login);
    sync.SynchronizeFiles();
    thread->StartEvent();
    bool done = false;
    for (int i = 0; i < 60000 && !done; ++i) {
        done = allInStep(db);
        if (!done) {
            // The worker hands its finished cycles to the main thread.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(5);
        }
        if (qEnvironmentVariableIsSet("BENCH_SYNC_TRACE") && i % 1000 == 0) {
            TFileIndexList rows;
            db.ListFileIndex(QStringLiteral("/"), rows, false);
            std::map<int, int> states;
            for (int r = 0; r < rows.Count(); ++r)
                ++states[rows.Items(r)->DataTag];
            std::fprintf(stderr, "tasks %lld online %d rows:", static_cast<long long>(db.TaskCount()), thread->Online());
            for (const auto& [st, n] : states)
                std::fprintf(stderr, " %d:%d", st, n);
            std::fprintf(stderr, "\n");
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    thread.reset();
    SetCurrentLogin(nullptr);
    stop(cloud);
    if (!done) {
        state.SkipWithError("the files did not get in step within 5 minutes");
        return 0;
    }
    return kFiles / seconds;
}

double rcloneFilesPerSecond(benchmark::State& state, int round)
{
    const QString rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));
    if (rclone.isEmpty()) {
        state.SkipWithError("rclone is not installed");
        return 0;
    }
    const QString base = benchRoot().path() + QStringLiteral("/rclone%1").arg(round);
    const QString source = base + QStringLiteral("/source");
    const QString served = base + QStringLiteral("/served");
    QDir().mkpath(served);
    const int port = freePort();
    QProcess server;
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(rclone, {QStringLiteral("serve"), QStringLiteral("webdav"), served, QStringLiteral("--addr"),
                          QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--config"), QStringLiteral("/dev/null")});
    if (!waitForPort(port, server)) {
        state.SkipWithError("rclone serve webdav did not start");
        return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    makeFiles(source);
    QProcess copy;
    copy.start(rclone, {QStringLiteral("copy"), source,
                        QStringLiteral(":webdav,url='http://127.0.0.1:%1':").arg(port), QStringLiteral("--config"),
                        QStringLiteral("/dev/null")});
    const bool finished = copy.waitForFinished(300000) && copy.exitCode() == 0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stop(server);
    if (!finished) {
        state.SkipWithError(("rclone copy failed: " + copy.readAllStandardError().toStdString()).c_str());
        return 0;
    }
    const int arrived = static_cast<int>(QDir(served).entryList(QDir::Files).size());
    if (arrived != kFiles) {
        state.SkipWithError("rclone did not copy every file");
        return 0;
    }
    return kFiles / seconds;
}

void BM_SmallFilesIntoCloud(benchmark::State& state)
{
    int round = 0;
    double nimbra = 0;
    double rclone = 0;
    for (auto _ : state) {
        nimbra = nimbraFilesPerSecond(state, round);
        rclone = rcloneFilesPerSecond(state, round);
        ++round;
        state.SetIterationTime(kFiles / std::max(nimbra, 1e-9));
    }
    state.counters["nimbra_files_per_s"] = nimbra;
    state.counters["rclone_files_per_s"] = rclone;
    state.counters["ratio"] = rclone > 0 ? nimbra / rclone : 0;
}
BENCHMARK(BM_SmallFilesIntoCloud)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    isolate();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
