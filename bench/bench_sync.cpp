// Small files into the cloud: 1,000 files of 4 KiB dropped into the cloud
// folder, timed until every one is uploaded and its index row is in step,
// against korvane-cloud on loopback; beside it `rclone copy` of the same
// folder to `rclone serve webdav` on loopback. Files per second of both and
// their ratio are reported as counters. Both clocks start before the files
// are written and stop when the last is on its service (Nimbra's: every
// index row in step; rclone's: its copy has ended); then each file is read
// back from each side's service (korvane-cloud's download link, rclone's
// served folder) and its MD5 compared with the file dropped in: the count
// held byte for byte is printed, and a file missing or differing on either
// makes the exit code 1 (both sides are checked before the run stops). A
// first round of both sides is that check alone (not timed); then the sides
// run in turns, a round an iteration, and the ratio of the median rates
// is printed last with the load.
// Many clients: 200 clients at once calling korvane-cloud the way the sync
// does (list, attributes, download link and object, upload), each call on a
// new connection as Nimbra makes it, and again with connections reused:
// calls per second, errors and the 99th percentile of each kind. Each client
// uploads on top of the version it last saw, as Nimbra does; a conflict is
// counted apart from the errors; a busy answer (503) is asked again a second
// later, as Nimbra asks again, and counted apart; any other failed call makes
// the exit code 1.
// Slow clients: 200 uploads through signed links sending a byte every 2 s and
// 200 readers of a 20 MiB download taking 1 KiB every 2 s, while other
// clients make ordinary calls: the 99th percentile of those calls. The slow
// clients counted are those still connected when the run ends (the service
// has neither closed nor answered an upload, nor closed a reader before its
// end), beside those opened; a send or receive that fails, and a close by
// the service, are counted as errors of the slow clients. The clock of a
// call holds its connection, request and whole answer; the run's 20 s are
// fixed.
// One account of 100,000 files (made straight in the service's database)
// listing its whole tree eight at a time and starting uploads eight at a
// time, while another account calls GetVersion and uploads 2 kB files one
// after the other for 10 s: the 99th percentile of the other's calls.
#include "ClientIsolation.h"
#include "CurrentLogin.h"
#include "FullSynchronize.h"
#include "LocalFileDb.h"
#include "RFSServiceClient.h"
#include "RFSTaskThread.h"
#include "UnitFileIndexList.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <curl/curl.h>
#include <sqlite3.h>

#include "SideBySide.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

// A fault-injection run compares 20 files (nothing is timed then), as a small run does.
const int kFiles = sidebyside::InjectFault() || sidebyside::Small() ? 20 : 1000;
constexpr int kFileSize = 4096;

// The q-quantile of call times in ms, sorted in place (0 for none).
double Percentile(std::vector<double>& ms, double q)
{
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))];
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

// One client's HTTP connection (libcurl, as Nimbra's transport).
class TBenchCaller {
public:
    explicit TBenchCaller(bool reuse) : FCurl(curl_easy_init()), FReuse(reuse)
    {
        FHeaders = curl_slist_append(nullptr, "Expect:");
    }
    ~TBenchCaller()
    {
        curl_slist_free_all(FHeaders);
        curl_easy_cleanup(FCurl);
    }
    TBenchCaller(const TBenchCaller&) = delete;
    TBenchCaller& operator=(const TBenchCaller&) = delete;

    // Seconds a call may take before it counts as failed.
    void SetTimeout(long seconds) { FTimeout = seconds; }

    // POST of a form, PUT of bytes, or GET (both empty); true for status 200.
    bool Request(const std::string& url, const std::string* form, const std::string* put, std::string& answer)
    {
        answer.clear();
        curl_easy_reset(FCurl);
        curl_easy_setopt(FCurl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(FCurl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(FCurl, CURLOPT_TIMEOUT, FTimeout);
        curl_easy_setopt(FCurl, CURLOPT_HTTPHEADER, FHeaders);
        if (!FReuse) {
            curl_easy_setopt(FCurl, CURLOPT_FORBID_REUSE, 1L);
            curl_easy_setopt(FCurl, CURLOPT_FRESH_CONNECT, 1L);
        }
        FPut = put;
        FPutAt = 0;
        if (form) {
            curl_easy_setopt(FCurl, CURLOPT_POSTFIELDS, form->c_str());
            curl_easy_setopt(FCurl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form->size()));
        } else if (put) {
            curl_easy_setopt(FCurl, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(FCurl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(put->size()));
            curl_easy_setopt(FCurl, CURLOPT_READFUNCTION, &TBenchCaller::OnRead);
            curl_easy_setopt(FCurl, CURLOPT_READDATA, this);
        }
        curl_easy_setopt(FCurl, CURLOPT_WRITEFUNCTION, &TBenchCaller::OnWrite);
        curl_easy_setopt(FCurl, CURLOPT_WRITEDATA, &answer);
        FStatus = 0;
        const CURLcode sent = curl_easy_perform(FCurl);
        curl_easy_getinfo(FCurl, CURLINFO_RESPONSE_CODE, &FStatus);
        if (sent != CURLE_OK)
            FFailure = curl_easy_strerror(sent);
        else if (FStatus != 200)
            FFailure = "status " + std::to_string(FStatus) + ": " + answer.substr(0, 120);
        return sent == CURLE_OK && FStatus == 200;
    }

    // A service call; false also for an error answer.
    bool Call(const std::string& url, const std::string& form, std::string& answer)
    {
        if (!Request(url, &form, nullptr, answer))
            return false;
        const size_t error = answer.find("Error_Result");
        if (error == std::string::npos)
            return true;
        FFailure = "error answer: " + answer.substr(error, 160);
        return false;
    }

    // The last request was refused as busy (503, to be asked again later,
    // as Nimbra's task thread does).
    bool Busy() const { return FStatus == 503; }
    // Why the last request that failed did.
    const std::string& Failure() const { return FFailure; }

private:
    static size_t OnWrite(char* data, size_t size, size_t n, void* to)
    {
        static_cast<std::string*>(to)->append(data, size * n);
        return size * n;
    }
    static size_t OnRead(char* data, size_t size, size_t n, void* self)
    {
        auto* me = static_cast<TBenchCaller*>(self);
        const size_t take = std::min(size * n, me->FPut->size() - me->FPutAt);
        std::copy_n(me->FPut->data() + me->FPutAt, take, data);
        me->FPutAt += take;
        return take;
    }

    CURL* FCurl;
    bool FReuse;
    long FTimeout = 60;
    long FStatus = 0;
    std::string FFailure;
    curl_slist* FHeaders = nullptr;
    const std::string* FPut = nullptr;
    size_t FPutAt = 0;
};

std::string elementText(const std::string& xml, const std::string& tag)
{
    const size_t a = xml.find("<" + tag + ">");
    const size_t b = xml.find("</" + tag + ">");
    return a == std::string::npos || b == std::string::npos ? std::string() : xml.substr(a + tag.size() + 2, b - a - tag.size() - 2);
}

std::string unescaped(std::string s)
{
    for (size_t at = s.find("&amp;"); at != std::string::npos; at = s.find("&amp;", at + 1))
        s.replace(at, 5, "&");
    return s;
}

// The files both sides copy, the same bytes every round.
const std::vector<QByteArray>& fileContents()
{
    static const std::vector<QByteArray> files = [] {
        QRandomGenerator random(42);
        std::vector<QByteArray> v;
        for (int i = 0; i < kFiles; ++i) {
            QByteArray content(kFileSize, '\0');
            for (auto& c : content)
                c = static_cast<char>(random.generate());
            v.push_back(content);
        }
        return v;
    }();
    return files;
}

QString fileName(int i) { return QStringLiteral("file%1.dat").arg(i, 4, 10, QLatin1Char('0')); }

void makeFiles(const QString& folder)
{
    QDir().mkpath(folder);
    for (int i = 0; i < kFiles; ++i) {
        QFile file(folder + QLatin1Char('/') + fileName(i));
        file.open(QIODevice::WriteOnly);
        file.write(fileContents()[size_t(i)]);
    }
}

// How many of the files a service holds byte for byte: each file's MD5 as
// read back from the service (read gives nothing for a file it lacks) beside
// the MD5 of the file dropped in. The first few missing or differing are
// named on stderr.
int filesHeldAlike(const char* service, const std::function<std::optional<QByteArray>(int)>& read)
{
    int alike = 0, named = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::optional<QByteArray> held = read(i);
        const QByteArray want = QCryptographicHash::hash(fileContents()[size_t(i)], QCryptographicHash::Md5).toHex();
        const QByteArray got = held ? QCryptographicHash::hash(*held, QCryptographicHash::Md5).toHex() : QByteArray();
        if (got == want) {
            ++alike;
            continue;
        }
        if (named++ < 3)
            std::fprintf(stderr, "%s: %s %s\n", service, qPrintable(fileName(i)),
                         held ? qPrintable(QStringLiteral("has MD5 %1 (%2 bytes), the file dropped in %3")
                                               .arg(QString::fromLatin1(got))
                                               .arg(held->size())
                                               .arg(QString::fromLatin1(want)))
                              : "is missing");
    }
    return alike;
}

// A side whose service does not hold the files: said, the run marked failed;
// the caller stops once both sides were checked.
double notEqualWork(const std::string& why)
{
    std::fprintf(stderr, "check failed: %s\n", why.c_str());
    std::fflush(stderr);
    sidebyside::Failed() = true;
    return 0;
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

// KORVANE_CLOUD_BIN in the environment runs another build of the service (to compare builds).
QString cloudBinary()
{
    const QString other = qEnvironmentVariable("KORVANE_CLOUD_BIN");
    return other.isEmpty() ? QStringLiteral(KORVANE_CLOUD_BIN) : other;
}

QByteArray cloudAdmin(const QString& data, const QStringList& args)
{
    QProcess p;
    p.start(cloudBinary(), QStringList{QStringLiteral("--data"), data} + args);
    p.waitForFinished(30000);
    return p.readAllStandardOutput().trimmed();
}

// korvane-cloud serving data on port; false (the benchmark skipped) when it does not start.
bool startCloud(benchmark::State& state, QProcess& cloud, const QString& data, int port)
{
    cloud.setStandardOutputFile(QProcess::nullDevice());
    cloud.start(cloudBinary(), {QStringLiteral("serve"), QStringLiteral("--data"), data, QStringLiteral("--port"),
                                QString::number(port)});
    if (waitForPort(port, cloud))
        return true;
    stop(cloud);
    sidebyside::Fail(state, "korvane-cloud did not start");
    return false;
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
    if (!startCloud(state, cloud, data, port))
        return 0;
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
    // Each file read back from the service, as rclone's are from its own.
    TBenchCaller caller(true);
    const std::string rfsCalls = rfsUrl.toStdString();
    auto readBack = [&](int i) -> std::optional<QByteArray> {
        std::string answer;
        if (!caller.Call(rfsCalls + "/GetDownLoadUrl",
                         "token=" + token.toStdString() + "&path=/" + fileName(i).toStdString() + "&option=0&", answer))
            return std::nullopt;
        const std::string link = unescaped(elementText(answer, "string"));
        if (link.empty() || !caller.Request(link, nullptr, nullptr, answer))
            return std::nullopt;
        QByteArray bytes = QByteArray::fromStdString(answer);
        if (i == 0)
            sidebyside::Alter(bytes);  // under the fault switch one byte of the first file is read changed
        return bytes;
    };
    const int alike = done ? filesHeldAlike("korvane-cloud", readBack) : 0;
    std::printf("equal work: korvane-cloud holds %d of the %d files byte for byte (MD5; Nimbra's index %s)\n", alike,
                kFiles, done ? "all in step" : "not in step");
    std::fflush(stdout);
    thread.reset();
    SetCurrentLogin(nullptr);
    stop(cloud);
    if (!done)
        return notEqualWork("korvane-cloud does not hold the files dropped in: Nimbra's index not in step after 5 minutes");
    if (alike != kFiles)
        return notEqualWork("korvane-cloud does not hold the files dropped in byte for byte");
    return kFiles / seconds;
}

double rcloneFilesPerSecond(benchmark::State& state, int round)
{
    const QString rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));
    if (rclone.isEmpty()) {
        sidebyside::Fail(state, "rclone is not installed");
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
        stop(server);
        sidebyside::Fail(state, "rclone serve webdav did not start");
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
        sidebyside::Fail(state, "rclone copy failed: " + copy.readAllStandardError().toStdString());
        return 0;
    }
    // Under the fault switch the server's first file gets one byte changed, its size kept.
    if (sidebyside::InjectFault()) {
        QFile first(served + QLatin1Char('/') + fileName(0));
        QByteArray bytes = first.open(QIODevice::ReadOnly) ? first.readAll() : QByteArray();
        first.close();
        sidebyside::Alter(bytes);
        if (first.open(QIODevice::WriteOnly))
            first.write(bytes);
    }
    const int alike = filesHeldAlike("rclone's server", [&](int i) -> std::optional<QByteArray> {
        QFile f(served + QLatin1Char('/') + fileName(i));
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        return f.readAll();
    });
    std::printf("equal work: rclone's server holds %d of the %d files byte for byte (MD5)\n", alike, kFiles);
    std::fflush(stdout);
    if (alike != kFiles)
        return notEqualWork("rclone's server does not hold the files copied byte for byte");
    return kFiles / seconds;
}

void BM_SmallFilesIntoCloud(benchmark::State& state)
{
    // The check round: both sides' files read back before any figure is kept.
    const double nimbraFirst = nimbraFilesPerSecond(state, 0);
    const double rcloneFirst = rcloneFilesPerSecond(state, 0);
    if (nimbraFirst <= 0 || rcloneFirst <= 0) {
        sidebyside::Fail(state, "the services do not both hold the files byte for byte: nothing timed");
        return;
    }
    int round = 1;
    std::vector<double> a, b, r;
    for (auto _ : state) {
        const double nimbra = nimbraFilesPerSecond(state, round);
        const double rclone = rcloneFilesPerSecond(state, round);
        ++round;
        if (nimbra <= 0 || rclone <= 0) {
            sidebyside::Fail(state, "the services do not both hold the files byte for byte");
            return;
        }
        a.push_back(nimbra);
        b.push_back(rclone);
        r.push_back(nimbra / rclone);
        state.SetIterationTime(kFiles / nimbra);
    }
    const sidebyside::TResult t{sidebyside::Median(a), sidebyside::Median(b), sidebyside::Median(r), int(r.size())};
    state.counters["nimbra_files_per_s"] = t.A;
    state.counters["rclone_files_per_s"] = t.B;
    state.counters["ratio"] = t.Ratio();
    sidebyside::Keep(std::to_string(kFiles) + " small files into the cloud, files per second (ratio ours over rclone's)",
                     "Nimbra", "rclone", t, "speed, none set", "files/s");
}
BENCHMARK(BM_SmallFilesIntoCloud)->Iterations(sidebyside::Rounds(5))->UseManualTime()->Unit(benchmark::kSecond);

// ---- many clients at once

constexpr int kClients = 200;
constexpr int kUsers = 20;
constexpr int kFilesPerUser = 20;
const auto kClientRun = std::chrono::seconds(sidebyside::Sized(10, 1));  // a small run: 1 s

std::string randomContent(QRandomGenerator& random)
{
    std::string content(kFileSize, '\0');
    for (auto& c : content)
        c = static_cast<char>(random.generate());
    return content;
}

// Start, put and complete of one file on top of version ver (the file's
// version once it landed); false at the first failure. conflict: the service
// refused because the file changed after ver.
bool uploadFile(TBenchCaller& caller, const std::string& rfs, const std::string& token, const std::string& path,
                const std::string& content, int64_t& ver, bool* conflict = nullptr)
{
    const QByteArray md5 = QCryptographicHash::hash(QByteArray::fromStdString(content), QCryptographicHash::Md5);
    std::string answer;
    if (!caller.Call(rfs + "/StartUpload", "token=" + token + "&path=" + path + "&hash=" + md5.toHex().toStdString() +
                                               "&size=" + std::to_string(content.size()) + "&ver=" +
                                               std::to_string(ver) + "&option=0&",
                     answer)) {
        if (conflict)
            *conflict = answer.find("Code=\"-5\"") != std::string::npos;
        return false;
    }
    if (elementText(answer, "Finished") == "TRUE") {
        ver = std::atoll(elementText(answer, "DataVer").c_str());
        return true;
    }
    const std::string url = unescaped(elementText(answer, "Url")), reqId = elementText(answer, "ReqId");
    std::string put;
    if (!caller.Request(url, nullptr, &content, put))
        return false;
    if (!caller.Call(rfs + "/CompleteUpload", "token=" + token + "&path=" + path + "&reqId=" + reqId + "&option=0&",
                     answer) ||
        elementText(answer, "Finished") != "TRUE")
        return false;
    ver = std::atoll(elementText(answer, "DataVer").c_str());
    return true;
}

enum TCallKind { kList, kAttrib, kLink, kGet, kUpload, kKinds };
const char* const kKindNames[kKinds] = {"list", "attrib", "link", "get", "upload"};

struct TClientResult {
    std::vector<double> Ms[kKinds];
    int64_t Calls = 0;
    int64_t Errors[kKinds] = {};
    int64_t Busy[kKinds] = {};
    int64_t Conflicts = 0;
    std::string FirstFailure[kKinds];
};

// A busy answer is asked again after the second its Retry-After names, as
// Nimbra's task thread asks a failed task again; the call is timed to its
// answer.
constexpr auto kBusyRetry = std::chrono::seconds(1);

void runClient(int index, bool reuse, const std::string& rfs, const std::vector<std::string>& tokens,
               std::atomic<bool>& go, std::chrono::steady_clock::time_point& end, TClientResult& out)
{
    TBenchCaller caller(reuse);
    QRandomGenerator random(static_cast<quint32>(index + 1));
    const std::string& token = tokens[static_cast<size_t>(index % kUsers)];
    while (!go)
        std::this_thread::yield();
    bool conflict = false;
    auto timed = [&](TCallKind kind, int calls, auto&& fn) {
        const auto t0 = std::chrono::steady_clock::now();
        bool ok;
        for (;;) {
            conflict = false;
            ok = fn();
            if (ok || conflict || !caller.Busy() || std::chrono::steady_clock::now() + kBusyRetry >= end)
                break;
            ++out.Busy[kind];
            std::this_thread::sleep_for(kBusyRetry);
        }
        out.Ms[kind].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        out.Calls += calls;
        if (conflict)
            ++out.Conflicts;
        else if (!ok && ++out.Errors[kind] == 1)
            out.FirstFailure[kind] = caller.Failure();
    };
    std::string answer, link;
    int64_t ver = 0;
    for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
        const std::string file = "/f" + std::to_string(round % kFilesPerUser) + ".dat";
        timed(kList, 1, [&] {
            return caller.Call(rfs + "/GetFileList", "token=" + token + "&path=/&dataVer=0&option=0&", answer) &&
                   answer.find("<FileIndexList") != std::string::npos;
        });
        timed(kAttrib, 1, [&] {
            return caller.Call(rfs + "/GetFileAttrib", "token=" + token + "&path=" + file + "&", answer) &&
                   answer.find("<FileIndex>") != std::string::npos;
        });
        timed(kLink, 1, [&] {
            link = caller.Call(rfs + "/GetDownLoadUrl", "token=" + token + "&path=" + file + "&option=0&", answer)
                       ? unescaped(elementText(answer, "string"))
                       : std::string();
            return !link.empty();
        });
        timed(kGet, 1, [&] { return caller.Request(link, nullptr, nullptr, answer) && answer.size() == kFileSize; });
        if (round % 5 == 4)
            timed(kUpload, 3, [&] {
                return uploadFile(caller, rfs, token, "/c" + std::to_string(index) + ".dat", randomContent(random), ver,
                                  &conflict);
            });
    }
}

void BM_ManyClients(benchmark::State& state)
{
    const bool reuse = state.range(0) != 0;
    const QString data = benchRoot().path() + QStringLiteral("/many%1").arg(reuse ? 1 : 0);
    const int port = freePort();
    QProcess cloud;
    if (!startCloud(state, cloud, data, port))
        return;
    const std::string rfs = "http://127.0.0.1:" + std::to_string(port) + "/rfs/Service/Rfs.assx";
    std::vector<std::string> tokens;
    {
        TBenchCaller setup(true);
        QRandomGenerator random(7);
        for (int u = 0; u < kUsers; ++u) {
            const QString user = QStringLiteral("many%1").arg(u);
            cloudAdmin(data, {QStringLiteral("user"), QStringLiteral("add"), user});
            tokens.push_back(cloudAdmin(data, {QStringLiteral("token"), QStringLiteral("create"), user}).toStdString());
            for (int f = 0; f < kFilesPerUser; ++f)
                if (int64_t ver = 0;
                    !uploadFile(setup, rfs, tokens.back(), "/f" + std::to_string(f) + ".dat", randomContent(random), ver)) {
                    state.SkipWithError("the files of the run could not be uploaded");
                    stop(cloud);
                    return;
                }
        }
    }
    TClientResult total;
    double seconds = 0;
    for (auto _ : state) {
        std::vector<TClientResult> results(kClients);
        std::atomic<bool> go{false};
        auto end = std::chrono::steady_clock::now() + std::chrono::hours(1);
        std::vector<std::thread> clients;
        for (int i = 0; i < kClients; ++i)
            clients.emplace_back(runClient, i, reuse, std::cref(rfs), std::cref(tokens), std::ref(go), std::ref(end),
                                 std::ref(results[static_cast<size_t>(i)]));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto start = std::chrono::steady_clock::now();
        end = start + kClientRun;
        go = true;
        for (auto& t : clients)
            t.join();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        for (auto& r : results) {
            total.Calls += r.Calls;
            total.Conflicts += r.Conflicts;
            for (int k = 0; k < kKinds; ++k) {
                total.Errors[k] += r.Errors[k];
                total.Busy[k] += r.Busy[k];
                if (total.FirstFailure[k].empty())
                    total.FirstFailure[k] = r.FirstFailure[k];
            }
            for (int k = 0; k < kKinds; ++k)
                total.Ms[k].insert(total.Ms[k].end(), r.Ms[k].begin(), r.Ms[k].end());
        }
    }
    stop(cloud);
    state.counters["calls_per_s"] = static_cast<double>(total.Calls) / std::max(seconds, 1e-9);
    int64_t errors = 0, busy = 0;
    std::string why;
    for (int k = 0; k < kKinds; ++k) {
        errors += total.Errors[k];
        busy += total.Busy[k];
        if (total.Busy[k] > 0)
            state.counters[std::string("busy_") + kKindNames[k]] = static_cast<double>(total.Busy[k]);
        if (total.Errors[k] > 0) {
            state.counters[std::string("errors_") + kKindNames[k]] = static_cast<double>(total.Errors[k]);
            why += std::string(why.empty() ? "" : "; ") + kKindNames[k] + " " + std::to_string(total.Errors[k]) +
                   ", the first: " + total.FirstFailure[k];
        }
    }
    state.counters["errors"] = static_cast<double>(errors);
    state.counters["busy_retried"] = static_cast<double>(busy);
    // A call that failed other than busy is a fault of the service, not a figure.
    if (errors > 0)
        sidebyside::Fail(state, "many clients: " + std::to_string(errors) + " calls failed (" + why + ")");
    state.counters["conflicts"] = static_cast<double>(total.Conflicts);
    for (int k = 0; k < kKinds; ++k)
        state.counters[std::string("p99_ms_") + kKindNames[k]] = Percentile(total.Ms[k], 0.99);
}
// Argument 0: a new connection per call (as Nimbra); 1: connections reused.
BENCHMARK(BM_ManyClients)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ---- slow clients beside ordinary ones

constexpr int kSlowEach = 200;
constexpr int kSlowUpload = 100000;
constexpr int kBigDownload = 20 << 20;
constexpr int kOrdinaryClients = 8;
const auto kSlowRun = std::chrono::seconds(sidebyside::Sized(20, 3));  // a small run: 3 s

// A loopback connection that sends its request at once, or -1.
int connectAndSend(int port, const std::string& request, int receiveBuffer)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string pathAndQuery(const std::string& url) { return url.substr(url.find('/', url.find("//") + 2)); }

void BM_SlowClients(benchmark::State& state)
{
    const QString data = benchRoot().path() + QStringLiteral("/slow");
    const int port = freePort();
    QProcess cloud;
    if (!startCloud(state, cloud, data, port))
        return;
    const std::string rfs = "http://127.0.0.1:" + std::to_string(port) + "/rfs/Service/Rfs.assx";
    cloudAdmin(data, {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("slow")});
    const std::string token =
        cloudAdmin(data, {QStringLiteral("token"), QStringLiteral("create"), QStringLiteral("slow")}).toStdString();
    TBenchCaller setup(true);
    QRandomGenerator random(11);
    std::string big(kBigDownload, '\0');
    for (auto& c : big)
        c = static_cast<char>(random.generate());
    int64_t ver = 0;
    bool ready = uploadFile(setup, rfs, token, "/big.bin", big, ver);
    for (int f = 0; ready && f < kFilesPerUser; ++f) {
        int64_t fileVer = 0;
        ready = uploadFile(setup, rfs, token, "/f" + std::to_string(f) + ".dat", randomContent(random), fileVer);
    }
    if (!ready) {
        state.SkipWithError("the files of the run could not be uploaded");
        stop(cloud);
        return;
    }
    std::vector<double> ms;
    int64_t errors = 0, busy = 0;
    std::string why;
    int slowStarted = 0, slowConnected = 0;
    int64_t slowSendErrors = 0, slowReceiveErrors = 0;
    for (auto _ : state) {
        // The slow ones: uploads that have sent their headers, readers that
        // asked; all links first, so the service is idle while they are made.
        std::vector<std::string> uploadHeads, readerHeads;
        std::string answer;
        for (int i = 0; i < kSlowEach; ++i) {
            const std::string content(kSlowUpload, static_cast<char>('a' + i % 26));
            const QByteArray md5 = QCryptographicHash::hash(QByteArray::fromStdString(content), QCryptographicHash::Md5);
            if (setup.Call(rfs + "/StartUpload", "token=" + token + "&path=/up" + std::to_string(i) + ".bin&hash=" +
                                                     md5.toHex().toStdString() + "&size=" + std::to_string(kSlowUpload) +
                                                     "&ver=0&option=0&",
                           answer))
                uploadHeads.push_back("PUT " + pathAndQuery(unescaped(elementText(answer, "Url"))) +
                                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(kSlowUpload) +
                                      "\r\n\r\n");
            if (setup.Call(rfs + "/GetDownLoadUrl", "token=" + token + "&path=/big.bin&option=0&", answer))
                readerHeads.push_back("GET " + pathAndQuery(unescaped(elementText(answer, "string"))) +
                                      " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        }
        std::vector<int> uploads, readers;
        for (const std::string& head : uploadHeads)
            if (const int fd = connectAndSend(port, head, 0); fd >= 0)
                uploads.push_back(fd);
        for (const std::string& head : readerHeads)
            if (const int fd = connectAndSend(port, head, 4096); fd >= 0)
                readers.push_back(fd);
        slowStarted = static_cast<int>(uploads.size() + readers.size());
        // Per slow connection: still open on our side; errors of each kind.
        std::vector<char> upOpen(uploads.size(), 1), readOpen(readers.size(), 1);
        std::atomic<int64_t> sendErrors{0}, receiveErrors{0};
        std::atomic<bool> done{false};
        std::thread dribble([&] {
            char buf[1024];
            while (!done) {
                for (size_t i = 0; i < uploads.size(); ++i)
                    if (upOpen[i] && ::send(uploads[i], "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN &&
                        errno != EWOULDBLOCK) {
                        ++sendErrors;
                        upOpen[i] = 0;
                    }
                for (size_t i = 0; i < readers.size(); ++i) {
                    if (!readOpen[i])
                        continue;
                    const ssize_t got = ::recv(readers[i], buf, sizeof buf, MSG_DONTWAIT);
                    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                        ++receiveErrors;
                        readOpen[i] = 0;
                    }
                }
                for (int i = 0; i < 20 && !done; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Ordinary clients meanwhile, a new connection per call as Nimbra makes them.
        std::vector<std::vector<double>> times(kOrdinaryClients);
        std::vector<int64_t> failed(kOrdinaryClients), busied(kOrdinaryClients);
        std::vector<std::string> firstFailure(kOrdinaryClients);
        const auto end = std::chrono::steady_clock::now() + kSlowRun;
        std::vector<std::thread> clients;
        for (int c = 0; c < kOrdinaryClients; ++c)
            clients.emplace_back([&, c] {
                TBenchCaller caller(false);
                caller.SetTimeout(20);
                std::string a, link;
                for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
                    const std::string file = "/f" + std::to_string((round + c) % kFilesPerUser) + ".dat";
                    auto timed = [&](auto&& fn) {
                        const auto t0 = std::chrono::steady_clock::now();
                        bool ok;
                        while (!(ok = fn()) && caller.Busy() && std::chrono::steady_clock::now() + kBusyRetry < end) {
                            ++busied[static_cast<size_t>(c)];
                            std::this_thread::sleep_for(kBusyRetry);
                        }
                        if (!ok && ++failed[static_cast<size_t>(c)] == 1)
                            firstFailure[static_cast<size_t>(c)] = caller.Failure();
                        times[static_cast<size_t>(c)].push_back(
                            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                    };
                    timed([&] { return caller.Call(rfs + "/GetFileList", "token=" + token + "&path=/&dataVer=0&option=0&", a); });
                    timed([&] { return caller.Call(rfs + "/GetFileAttrib", "token=" + token + "&path=" + file + "&", a); });
                    timed([&] {
                        link = caller.Call(rfs + "/GetDownLoadUrl", "token=" + token + "&path=" + file + "&option=0&", a)
                                   ? unescaped(elementText(a, "string"))
                                   : std::string();
                        return !link.empty();
                    });
                    timed([&] { return !link.empty() && caller.Request(link, nullptr, nullptr, a) && a.size() == kFileSize; });
                }
            });
        for (auto& t : clients)
            t.join();
        state.SetIterationTime(std::chrono::duration<double>(kSlowRun).count());
        done = true;
        dribble.join();
        // Still connected: an upload the service has neither answered nor
        // closed, a reader it has not closed.
        slowConnected = 0;
        for (size_t i = 0; i < uploads.size(); ++i) {
            char c;
            const ssize_t got = ::recv(uploads[i], &c, 1, MSG_PEEK | MSG_DONTWAIT);
            const bool open = upOpen[i] && got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            if (upOpen[i] && !open && got <= 0)
                ++receiveErrors;  // closed by the service, or failed
            slowConnected += open;
        }
        for (size_t i = 0; i < readers.size(); ++i) {
            char c;
            const ssize_t got = ::recv(readers[i], &c, 1, MSG_PEEK | MSG_DONTWAIT);
            const bool open = readOpen[i] && (got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)));
            if (readOpen[i] && !open)
                ++receiveErrors;
            slowConnected += open;
        }
        slowSendErrors += sendErrors;
        slowReceiveErrors += receiveErrors;
        for (int fd : uploads)
            ::close(fd);
        for (int fd : readers)
            ::close(fd);
        for (int c = 0; c < kOrdinaryClients; ++c) {
            ms.insert(ms.end(), times[static_cast<size_t>(c)].begin(), times[static_cast<size_t>(c)].end());
            errors += failed[static_cast<size_t>(c)];
            busy += busied[static_cast<size_t>(c)];
            if (why.empty())
                why = firstFailure[static_cast<size_t>(c)];
        }
    }
    stop(cloud);
    std::sort(ms.begin(), ms.end());
    std::printf("slow clients: %d opened, %d still connected at the end; %lld send and %lld receive errors (a close "
                "by the service counted among the latter)\n",
                slowStarted, slowConnected, static_cast<long long>(slowSendErrors),
                static_cast<long long>(slowReceiveErrors));
    state.counters["slow_clients"] = slowConnected;
    state.counters["slow_opened"] = slowStarted;
    state.counters["slow_send_errors"] = static_cast<double>(slowSendErrors);
    state.counters["slow_receive_errors"] = static_cast<double>(slowReceiveErrors);
    state.counters["calls"] = static_cast<double>(ms.size());
    state.counters["errors"] = static_cast<double>(errors);
    state.counters["busy_retried"] = static_cast<double>(busy);
    if (errors > 0)
        sidebyside::Fail(state, "slow clients: " + std::to_string(errors) + " ordinary calls failed, the first: " + why);
    state.counters["p50_ms"] = Percentile(ms, 0.5);
    state.counters["p99_ms"] = Percentile(ms, 0.99);
    state.counters["max_ms"] = ms.empty() ? 0 : ms.back();
}
BENCHMARK(BM_SlowClients)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ---- one account of many files beside another

// a small run: 2,000 files, 1 s
const int kBigFiles = sidebyside::Sized(100000, 2000);
const auto kBigRun = std::chrono::seconds(sidebyside::Sized(10, 1));

// Gives the account files of 1,000 bytes in folders of a thousand, straight in
// the service's database while the service does not run.
bool fillAccount(const QString& data, const std::string& user, int files)
{
    sqlite3* db = nullptr;
    const std::string sql =
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(files - 1) +
        ") INSERT INTO Node(UserId, Path, FileId, Size, DataVer, ContentVer, ModiTime, LastModi) "
        "SELECT u.Id, printf('/d%03d/f%06d.dat', i / 1000, i), printf('%032x', i), 1000, 1, 1, 1700000000, u.Name "
        "FROM n, User u WHERE u.Name = '" + user + "' UNION ALL "
        "SELECT u.Id, printf('/d%03d/', i), '', 0, 1, 1, 1700000000, u.Name FROM n, User u "
        "WHERE u.Name = '" + user + "' AND i % 1000 = 0 AND i < " + std::to_string(files);
    const bool ok = sqlite3_open((data + QStringLiteral("/cloud.db")).toUtf8().constData(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Two accounts in a new data folder, the first given files of its own, and
// the service started on them; their tokens, empty when it failed.
std::vector<std::string> twoAccounts(benchmark::State& state, const QString& data, int port, const char* first,
                                     const char* second, int files, QProcess& cloud)
{
    std::vector<std::string> tokens;
    for (const char* user : {first, second}) {
        cloudAdmin(data, {QStringLiteral("user"), QStringLiteral("add"), QString::fromLatin1(user)});
        tokens.push_back(
            cloudAdmin(data, {QStringLiteral("token"), QStringLiteral("create"), QString::fromLatin1(user)}).toStdString());
    }
    if (!fillAccount(data, first, files)) {
        state.SkipWithError("the account's files could not be made");
        return {};
    }
    if (!startCloud(state, cloud, data, port))
        return {};
    return tokens;
}

void BM_BigAccount(benchmark::State& state)
{
    const QString data = benchRoot().path() + QStringLiteral("/big");
    const int port = freePort();
    QProcess cloud;
    const std::vector<std::string> tokens = twoAccounts(state, data, port, "big", "other", kBigFiles, cloud);
    if (tokens.empty())
        return;
    const std::string rfs = "http://127.0.0.1:" + std::to_string(port) + "/rfs/Service/Rfs.assx";
    std::vector<double> versionMs, uploadMs;
    std::atomic<int64_t> bigCalls{0}, bigErrors{0};
    int64_t errors = 0, busy = 0;
    std::string why;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::vector<std::thread> load;
        for (int t = 0; t < 8; ++t) {
            load.emplace_back([&] {
                TBenchCaller caller(false);
                caller.SetTimeout(60);
                std::string a;
                while (!done)
                    ++(caller.Call(rfs + "/GetFileList", "token=" + tokens[0] + "&path=/&dataVer=0&option=0&", a) &&
                               a.find("f099999.dat") != std::string::npos
                           ? bigCalls
                           : bigErrors);
            });
            load.emplace_back([&, t] {
                TBenchCaller caller(false);
                std::string a;
                for (int i = 0; !done; ++i) {
                    const std::string name = std::to_string(t) + "-" + std::to_string(i);
                    const QByteArray md5 = QCryptographicHash::hash(QByteArray::fromStdString(name), QCryptographicHash::Md5);
                    ++(caller.Call(rfs + "/StartUpload", "token=" + tokens[0] + "&path=/new/" + name + ".bin&hash=" +
                                                             md5.toHex().toStdString() + "&size=" +
                                                             std::to_string(name.size()) + "&ver=0&option=0&",
                                   a) && a.find("<Url>") != std::string::npos
                           ? bigCalls
                           : bigErrors);
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        TBenchCaller caller(false);
        QRandomGenerator random(5);
        std::string a;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; std::chrono::steady_clock::now() < start + kBigRun; ++i) {
            // A light account's call that fails is a fault; busy ones are counted.
            auto count = [&](bool ok) {
                if (ok)
                    return;
                ++(caller.Busy() ? busy : errors);
                if (!caller.Busy() && why.empty())
                    why = caller.Failure();
            };
            auto t0 = std::chrono::steady_clock::now();
            count(caller.Call(rfs + "/GetVersion", "", a));
            versionMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            std::string content(2000, '\0');
            for (auto& c : content)
                c = static_cast<char>(random.generate());
            int64_t ver = 0;
            t0 = std::chrono::steady_clock::now();
            count(uploadFile(caller, rfs, tokens[1], "/o" + std::to_string(i) + ".dat", content, ver));
            uploadMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        done = true;
        for (auto& t : load)
            t.join();
    }
    stop(cloud);
    state.counters["big_files"] = kBigFiles;
    state.counters["big_calls"] = static_cast<double>(bigCalls);
    state.counters["big_errors"] = static_cast<double>(bigErrors);
    state.counters["calls"] = static_cast<double>(versionMs.size() + uploadMs.size());
    state.counters["errors"] = static_cast<double>(errors);
    state.counters["busy"] = static_cast<double>(busy);
    if (errors > 0)
        sidebyside::Fail(state, "big account: " + std::to_string(errors) + " of the other account's calls failed, the first: " + why);
    state.counters["p99_ms_version"] = Percentile(versionMs, 0.99);
    state.counters["p99_ms_upload"] = Percentile(uploadMs, 0.99);
}
BENCHMARK(BM_BigAccount)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ---- writes that never stop beside listings that never stop

// a small run: a hundredth
const int kSoakUploads = sidebyside::Sized(20000, 200), kSoakFolders = sidebyside::Sized(50000, 500),
          kSoakListed = sidebyside::Sized(20000, 200);

// The service's database log while 8 writers upload 20,000 small files and
// make 50,000 folders beside listings that never stop: listers accounts of
// `files` files each, every one listed by listersEach callers at once. Its
// largest size, its size at the end, the database file's, and the writes'
// p99.
void sustainedWrites(benchmark::State& state, const char* name, int listers, int listersEach, int files)
{
    const QString data = benchRoot().path() + QStringLiteral("/") + QString::fromLatin1(name);
    const int port = freePort();
    QProcess cloud;
    std::vector<std::string> tokens = twoAccounts(state, data, port, "lister0", "writer", files, cloud);
    if (tokens.empty())
        return;
    if (listers > 1) {
        stop(cloud);
        for (int l = 1; l < listers; ++l) {
            const QString user = QStringLiteral("lister%1").arg(l);
            cloudAdmin(data, {QStringLiteral("user"), QStringLiteral("add"), user});
            tokens.push_back(cloudAdmin(data, {QStringLiteral("token"), QStringLiteral("create"), user}).toStdString());
            if (!fillAccount(data, user.toStdString(), files)) {
                state.SkipWithError("the account's files could not be made");
                return;
            }
        }
        if (!startCloud(state, cloud, data, port))
            return;
    }
    const std::string writer = tokens[1];
    tokens.erase(tokens.begin() + 1);
    const std::string rfs = "http://127.0.0.1:" + std::to_string(port) + "/rfs/Service/Rfs.assx";
    const QString log = data + QStringLiteral("/cloud.db-wal");
    const auto bytesOf = [](const QString& file) { return static_cast<double>(QFileInfo(file).size()); };
    std::atomic<int64_t> errors{0}, listings{0};
    double largest = 0, writeSeconds = 0;
    std::mutex timesLock;
    std::vector<double> writeMs;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::vector<std::thread> readers;
        for (const std::string& lister : tokens)
            for (int t = 0; t < listersEach; ++t)
                readers.emplace_back([&, lister] {
                    TBenchCaller caller(false);
                    caller.SetTimeout(60);
                    std::string a;
                    while (!done)
                        ++(caller.Call(rfs + "/GetFileList", "token=" + lister + "&path=/&dataVer=0&option=0&", a)
                               ? listings
                               : errors);
                });
        std::thread watch([&] {
            while (!done) {
                largest = std::max(largest, bytesOf(log));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> writers;
        for (int w = 0; w < 8; ++w)
            writers.emplace_back([&, w] {
                TBenchCaller caller(false);
                std::string a;
                int64_t ver = 0;
                std::vector<double> mine;
                const auto timed = [&](auto&& write) {
                    const auto t0 = std::chrono::steady_clock::now();
                    errors += write() ? 0 : 1;
                    mine.push_back(
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                };
                for (int i = w; i < kSoakUploads; i += 8)
                    timed([&] {
                        return uploadFile(caller, rfs, writer, "/soak/" + std::to_string(i) + ".txt",
                                          "soak " + std::to_string(i), ver);
                    });
                for (int i = w; i < kSoakFolders; i += 8)
                    timed([&] {
                        return caller.Call(rfs + "/CreateDir",
                                           "token=" + writer + "&path=/dirs/" + std::to_string(i) + "/&", a);
                    });
                std::lock_guard<std::mutex> g(timesLock);
                writeMs.insert(writeMs.end(), mine.begin(), mine.end());
            });
        for (auto& t : writers)
            t.join();
        writeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(writeSeconds);
        done = true;
        watch.join();
        for (auto& t : readers)
            t.join();
    }
    // What stays once the writes stop and a checkpoint had its turn.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    state.counters["log_mib_largest"] = largest / 1048576.0;
    state.counters["log_mib_after"] = bytesOf(log) / 1048576.0;
    state.counters["db_mib"] = bytesOf(data + QStringLiteral("/cloud.db")) / 1048576.0;
    state.counters["writes_per_s"] = (kSoakUploads * 3 + kSoakFolders) / writeSeconds;
    state.counters["write_p99_ms"] = Percentile(writeMs, 0.99);
    state.counters["listings"] = static_cast<double>(listings);
    state.counters["errors"] = static_cast<double>(errors);
    stop(cloud);
    if (errors > 0)
        state.SkipWithError("calls failed");
}

// 8 callers listing one account of 20,000 files.
void BM_SustainedWrites(benchmark::State& state) { sustainedWrites(state, "soak", 1, 8, kSoakListed); }
BENCHMARK(BM_SustainedWrites)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Many long readers: 16 accounts of 20,000 files, each listed by 2 callers
// (32 listings asked for at once, 16 running: one per account at a time).
void BM_SustainedWritesManyReaders(benchmark::State& state) { sustainedWrites(state, "soak-many", 16, 2, kSoakListed); }
BENCHMARK(BM_SustainedWritesManyReaders)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    isolate();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    sidebyside::PrintLoad("at the start");
    sidebyside::RunAll();
    sidebyside::PrintKept();
    benchmark::Shutdown();
    return sidebyside::ExitCode();
}
