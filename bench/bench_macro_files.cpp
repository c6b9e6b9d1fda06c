// The super macro library's files and transfers beside the command-line
// tools, one run each:
// - ZIPFILE of 2,000 files (200 MB) beside `zip -q -r`, UNZIPFILE beside
//   `unzip -q` (goals: at most 1.2x the tool's time each);
// - MD5FILE of a 1 GB file beside `md5sum` (goal: at least 0.9x its MB/s);
// - DOWNLOADFILEEX of a 500 MB object from korvane-cloud on loopback beside
//   `curl -o` (goal: at least 0.9x its throughput). The object is put there
//   by the macro functions themselves (HTTPPOST to the service, HTTPPUTFILE).
//   Six rounds, the side that goes first changing every round. Each run
//   writes a new file in the same folder: the one before is checked, deleted
//   and the disk synced before the next run is timed, so that neither side
//   pays for the other's writeback or for ext4 flushing a file it empties
//   (which a rewritten `curl -o` target paid and a preallocated one did not).
//   The object is read once by each side first, so both read it from the
//   server's page cache. Throughput is the object's size over the median
//   time less the median time of a 4 KiB object, the fixed cost of a run
//   (curl's own start takes 30-40 ms on the idle machine, over 100 ms under
//   load); the ratio of the plain times is shown too. Each run is printed
//   with the load beside it. DOWNLOADFILEEX checks the MD5 of every byte,
//   one stream that no thread can share: md5_MBps, the digest alone over
//   bytes in memory, is the most it can reach.
// Before each pair is timed, both sides' outputs are compared (the archives'
// file lists and the unpacked files, the digests, the downloaded bytes); a
// difference gives exit code 1.
// KORVANE_BENCH_SCALE (a divisor, default 1) makes every size smaller for a quick run.
#include "DigestUtils.h"
#include "SuperMacro.h"

#include <benchmark/benchmark.h>

#include "SideBySide.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <vector>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct TBenchMacro : TSupperMacro {
    Variant Call(const char* name, TVarList args) { return GetFuncValue(QString::fromUtf8(name), args); }
};

int scale()
{
    // a fault-injection run compares small outputs (nothing is timed then), as a small run does
    const int s = qEnvironmentVariableIntValue("KORVANE_BENCH_SCALE");
    return s > 0 ? s : sidebyside::InjectFault() || sidebyside::Small() ? 100 : 1;
}

double seconds(const std::function<void()>& fn)
{
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

bool runTool(const QString& program, const QStringList& args, const QString& folder = QString())
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Text-like content (it compresses as documents do), different in every file.
QByteArray someText(QRandomGenerator& random, qint64 size)
{
    static const char* const words[] = {"pipe ", "duct ", "valve ", "floor ", "wall ", "12.5 ", "DN100 ", "\r\n"};
    QByteArray out;
    out.reserve(size + 16);
    while (out.size() < size)
        out += words[random.bounded(8)];
    out.truncate(size);
    return out;
}

// A file of length random bytes, its digest taken on the way when asked.
void writeRandomFile(const QString& name, qint64 length, quint32 seed, QCryptographicHash* digest = nullptr)
{
    QFile f(name);
    f.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, '\0');
    QRandomGenerator random(seed);
    for (qint64 done = 0; done < length; done += block.size()) {
        random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        const QByteArrayView part(block.constData(), std::min<qint64>(block.size(), length - done));
        f.write(part.data(), part.size());
        if (digest)
            digest->addData(part);
    }
}

// The files an archive holds (not its folders), sorted.
QStringList listed(const QString& zip)
{
    QProcess p;
    p.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zip});
    p.waitForFinished(-1);
    QStringList names;
    for (const QString& l : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!l.endsWith(QLatin1Char('/')))
            names << l;
    names.sort();
    return names;
}

void BM_ZipAndUnzipBesideTheTools(benchmark::State& state)
{
    const int files = 2000 / scale();
    QTemporaryDir tmp;
    const QString src = tmp.path() + QStringLiteral("/data");
    QDir().mkpath(src);
    QRandomGenerator random(7);
    QStringList names;
    for (int i = 0; i < files; ++i) {
        const QString name = src + QStringLiteral("/sub%1/file%2.txt").arg(i % 20).arg(i);
        QDir().mkpath(QFileInfo(name).path());
        QFile f(name);
        f.open(QIODevice::WriteOnly);
        f.write(someText(random, 100 * 1024));
        names << name;
    }
    TBenchMacro m;
    const QString ours = tmp.path() + QStringLiteral("/ours.zip"), theirs = tmp.path() + QStringLiteral("/theirs.zip");
    const QString outOurs = tmp.path() + QStringLiteral("/out-ours"), outTheirs = tmp.path() + QStringLiteral("/out-theirs");
    {
        // Both archives hold the same files, and each unpacks to the same bytes.
        m.Call("ZIPFILE", {Variant(ours), Variant(names.join(QLatin1Char(','))), Variant(true), Variant(tmp.path())});
        runTool(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), theirs, QStringLiteral("data")}, tmp.path());
        QStringList a = listed(ours);
        const QStringList b = listed(theirs);
        sidebyside::Alter(a);
        if (a != b || a.size() != files) {
            sidebyside::Fail(state, QStringLiteral("the archives list different files (%1 against %2)").arg(a.size()).arg(b.size()).toStdString());
            return;
        }
        m.Call("UNZIPFILE", {Variant(ours), Variant(outOurs)});
        runTool(QStringLiteral("unzip"), {QStringLiteral("-q"), theirs, QStringLiteral("-d"), outTheirs});
        if (!runTool(QStringLiteral("diff"), {QStringLiteral("-r"), QStringLiteral("-q"), outOurs, outTheirs})) {
            sidebyside::Fail(state, "the archives unpack to different files");
            return;
        }
        std::printf("equal work: both archives hold the same %d files and unpack to the same bytes\n", files);
        QFile::remove(ours);
        QFile::remove(theirs);
        QDir(outOurs).removeRecursively();
        QDir(outTheirs).removeRecursively();
    }
    double zipOurs = 0, zipTool = 0, unzipOurs = 0, unzipTool = 0;
    for (auto _ : state) {
        zipOurs = seconds([&] {
            m.Call("ZIPFILE", {Variant(ours), Variant(names.join(QLatin1Char(','))), Variant(true), Variant(tmp.path())});
        });
        zipTool = seconds([&] { runTool(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), theirs, QStringLiteral("data")}, tmp.path()); });
        unzipOurs = seconds([&] { m.Call("UNZIPFILE", {Variant(ours), Variant(tmp.path() + QStringLiteral("/out-ours"))}); });
        unzipTool = seconds([&] {
            runTool(QStringLiteral("unzip"), {QStringLiteral("-q"), theirs, QStringLiteral("-d"), tmp.path() + QStringLiteral("/out-theirs")});
        });
    }
    state.counters["files"] = files;
    state.counters["zipfile_s"] = zipOurs;
    state.counters["zip_s"] = zipTool;
    state.counters["zip_ratio"] = zipOurs / zipTool;
    state.counters["unzipfile_s"] = unzipOurs;
    state.counters["unzip_s"] = unzipTool;
    state.counters["unzip_ratio"] = unzipOurs / unzipTool;
    state.counters["archive_vs_zip_size"] = double(QFileInfo(ours).size()) / double(QFileInfo(theirs).size());
}
BENCHMARK(BM_ZipAndUnzipBesideTheTools)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Md5FileBesideMd5sum(benchmark::State& state)
{
    const qint64 size = (qint64(1) << 30) / scale();
    QTemporaryDir tmp;
    const QString file = tmp.path() + QStringLiteral("/big.bin");
    writeRandomFile(file, size, 3);
    TBenchMacro m;
    double ours = 0, tool = 0;
    QString digest = m.Call("MD5FILE", {Variant(file), Variant(QStringLiteral("Hex"))}).ToString();
    {
        QProcess p;
        p.start(QStringLiteral("md5sum"), {file});
        p.waitForFinished(-1);
        const QString theirs = QString::fromLatin1(p.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
        sidebyside::Alter(digest);
        if (digest.toLower() != theirs || theirs.isEmpty()) {
            sidebyside::Fail(state, "MD5FILE gives " + digest.toStdString() + ", md5sum " + theirs.toStdString());
            return;
        }
    }
    for (auto _ : state) {
        runTool(QStringLiteral("md5sum"), {file});  // both read from the page cache
        ours = seconds([&] { digest = m.Call("MD5FILE", {Variant(file), Variant(QStringLiteral("Hex"))}).ToString(); });
        tool = seconds([&] { runTool(QStringLiteral("md5sum"), {file}); });
    }
    const double mb = double(size) / (1 << 20);
    state.counters["md5file_MBps"] = mb / ours;
    state.counters["md5sum_MBps"] = mb / tool;
    state.counters["throughput_ratio"] = tool / ours;
}
BENCHMARK(BM_Md5FileBesideMd5sum)->Iterations(1)->Unit(benchmark::kMillisecond);

int freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QByteArray cloudAdmin(const QString& data, const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(KORVANE_CLOUD_BIN), QStringList{QStringLiteral("--data"), data} + args);
    p.waitForFinished(30000);
    return p.readAllStandardOutput().trimmed();
}

QString element(const QString& xml, const char* name)
{
    const QRegularExpression re(QStringLiteral("<%1>([^<]*)</%1>").arg(QLatin1String(name)));
    QString v = re.match(xml).captured(1);
    return v.replace(QLatin1String("&amp;"), QLatin1String("&"));
}

void BM_DownloadFileExBesideCurl(benchmark::State& state)
{
    const qint64 size = (qint64(500) << 20) / scale();
    QTemporaryDir tmp;
    const QString data = tmp.path() + QStringLiteral("/cloud");
    const int port = freePort();
    QProcess cloud;
    cloud.setStandardOutputFile(QProcess::nullDevice());
    cloud.setStandardErrorFile(QProcess::nullDevice());
    cloud.start(QStringLiteral(KORVANE_CLOUD_BIN),
                {QStringLiteral("serve"), QStringLiteral("--data"), data, QStringLiteral("--port"), QString::number(port)});
    bool up = false;
    for (int i = 0; i < 500 && !up && cloud.state() != QProcess::NotRunning; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(port));
        up = probe.waitForConnected(100);
        if (!up)
            QThread::msleep(10);
    }
    if (!up) {
        cloud.kill();
        cloud.waitForFinished();
        sidebyside::Fail(state, "korvane-cloud did not start");
        return;
    }
    cloudAdmin(data, {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("bench")});
    const QString token = QString::fromUtf8(cloudAdmin(data, {QStringLiteral("token"), QStringLiteral("create"), QStringLiteral("bench")}));
    // An object of random bytes goes up through the macro functions, as a
    // macro would put it; its download address comes back.
    TBenchMacro m;
    const QString rfs = QStringLiteral("http://127.0.0.1:%1/rfs/Service/Rfs.assx/").arg(port);
    auto putObject = [&](const QString& name, qint64 length) {
        const QString source = tmp.path() + QLatin1Char('/') + name;
        QCryptographicHash md5(QCryptographicHash::Md5);
        writeRandomFile(source, length, 5, &md5);
        const QString form = QStringLiteral("token=%1&path=/%2").arg(token, name);
        const QString started = m.Call("HTTPPOST", {Variant(rfs + QStringLiteral("StartUpload")),
                                                    Variant(form + QStringLiteral("&hash=%1&size=%2&ver=0&option=0")
                                                                       .arg(QString::fromLatin1(md5.result().toHex()))
                                                                       .arg(length))})
                                    .ToString();
        const bool put = m.Call("HTTPPUTFILE", {Variant(element(started, "Url")), Variant(source), Variant(int32_t(0)),
                                                Variant(QString()), Variant(QString::fromLatin1(md5.result().toBase64()))})
                             .ToBool();
        m.Call("HTTPPOST", {Variant(rfs + QStringLiteral("CompleteUpload")),
                            Variant(form + QStringLiteral("&reqId=%1&option=0").arg(element(started, "ReqId")))});
        QFile::remove(source);
        const QString url = element(
            m.Call("HTTPPOST", {Variant(rfs + QStringLiteral("GetDownLoadUrl")), Variant(form + QStringLiteral("&option=0"))})
                .ToString(),
            "string");
        return put ? url : QString();
    };
    const qint64 tinySize = 4096;
    const QString url = putObject(QStringLiteral("big.bin"), size), tinyUrl = putObject(QStringLiteral("tiny.bin"), tinySize);
    if (url.isEmpty() || tinyUrl.isEmpty()) {
        cloud.kill();
        cloud.waitForFinished();
        sidebyside::Fail(state, "the objects could not be put");
        return;
    }
    const QString ours = tmp.path() + QStringLiteral("/ours.bin"), theirs = tmp.path() + QStringLiteral("/theirs.bin");
    auto download = [&](bool oursSide, const QString& from, qint64 length) {
        const QString target = oursSide ? ours : theirs;
        const bool done = oursSide ? m.Call("DOWNLOADFILEEX", {Variant(from), Variant(target), Variant(false)}).ToBool()
                                   : runTool(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), target, from});
        return done && QFileInfo(target).size() == length;
    };
    // Nothing of one run is left to the next: its file goes, and what is
    // still to be written reaches the disk outside the timing.
    auto clearUp = [&] {
        QFile::remove(ours);
        QFile::remove(theirs);
        const int fd = ::open(QFile::encodeName(tmp.path()).constData(), O_RDONLY | O_DIRECTORY);
        if (fd >= 0) {
            ::syncfs(fd);
            ::close(fd);
        }
    };
    bool ok = download(true, url, size) && download(false, url, size);
    {
        // The same bytes both ways, compared before timing.
        QFile a(ours), b(theirs);
        a.open(QIODevice::ReadOnly);
        b.open(QIODevice::ReadOnly);
        bool same = ok;
        while (same && !a.atEnd()) {
            QByteArray x = a.read(1 << 20);
            sidebyside::Alter(x);
            same = x == b.read(1 << 20);
        }
        if (!same || !b.atEnd()) {
            clearUp();
            cloud.terminate();
            cloud.waitForFinished(5000);
            sidebyside::Fail(state, "DOWNLOADFILEEX and curl downloaded different bytes");
            return;
        }
    }
    clearUp();
    // Per side: the object's times and the tiny object's (the fixed cost of
    // a run: starting curl, connecting, creating the file).
    std::vector<double> runs[2], fixed[2], loads;
    for (auto _ : state) {
        for (int round = 0; round < 6; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool oursSide = (turn == 0) == (round % 2 == 0);
                double load[1] = {0};
                getloadavg(load, 1);
                loads.push_back(load[0]);
                bool done = false;
                const double t0 = seconds([&] { done = download(oursSide, tinyUrl, tinySize); });
                clearUp();
                const double t = seconds([&] { done = download(oursSide, url, size) && done; });
                clearUp();
                ok = ok && done;
                fixed[oursSide].push_back(t0);
                runs[oursSide].push_back(t);
                std::fprintf(stderr, "round %d %-14s %6.0f MB/s, fixed %4.1f ms, load %.1f\n", round,
                             oursSide ? "DOWNLOADFILEEX" : "curl -o", double(size) / (1 << 20) / t, t0 * 1000, load[0]);
            }
        }
    }
    // Throughput is the object's bytes over its time less the fixed cost.
    const double mb = double(size) / (1 << 20);
    const double oursMBps = mb / (median(runs[1]) - median(fixed[1]));
    const double curlMBps = mb / (median(runs[0]) - median(fixed[0]));
    state.counters["downloaded"] = ok;
    state.counters["downloadfileex_MBps"] = oursMBps;
    state.counters["curl_MBps"] = curlMBps;
    state.counters["throughput_ratio"] = oursMBps / curlMBps;
    state.counters["wall_ratio"] = median(runs[0]) / median(runs[1]);
    state.counters["downloadfileex_fixed_ms"] = median(fixed[1]) * 1000;
    state.counters["curl_fixed_ms"] = median(fixed[0]) * 1000;
    state.counters["load"] = median(loads);
    {
        QByteArray block(64 << 20, '\0');
        QRandomGenerator(9).fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        TMd5Digest digest;
        const double t = seconds([&] {
            digest.Add(block.constData(), size_t(block.size()));
            digest.Final();
        });
        state.counters["md5_MBps"] = 64 / t;
    }
    cloud.terminate();
    cloud.waitForFinished(5000);
}
BENCHMARK(BM_DownloadFileExBesideCurl)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return sidebyside::Main(argc, argv);
}
