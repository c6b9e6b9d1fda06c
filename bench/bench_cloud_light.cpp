// Light accounts beside busy ones on a loaded machine, against korvane-cloud
// on loopback. 3,000 accounts each keep one request going (attributes, the
// start of a small upload, a listing of their root) while two processes per
// processor spin beside the service; meanwhile 40 new accounts each make
// their first 2 kB upload (start, put, completion), one every 250 ms: the
// 99th percentile of those uploads, each timed to its success (one told
// "busy" is sent again a second later), how many of their calls were
// answered "busy" (goals: under 500 ms, none), and how many calls of the
// busy accounts were served (some must be). Then, beside 1,000 such accounts, 10
// accounts call GetVersion every 2 s: its 99th percentile (goal under
// 100 ms). Last, beside the 1,000, a 1 GiB upload sent as fast as the
// service takes it: how long after its last byte its PUT is answered (goal:
// a few seconds, whatever the size). Each upload is read back through its
// download link and its MD5 compared with what was sent, outside the clocks:
// one that differs, fails or is missing makes the exit code 1.
//
// Slow and large uploads beside the 3,000 busy accounts and the spinning
// processes: ten uploads of 36 MiB whose bodies go out at 3 MB/s, a second
// apart, while a 1 GiB upload goes out at 5 MB/s: how many finished, were
// cut or answered busy once their body was on its way (goals: all, none,
// none), and how long after its last byte the 1 GiB PUT was answered (goal:
// within 5 s). Then Nimbra's sync engine, in this process, keeps a 1 GiB
// file in step through a relay that counts its PUTs (goal: sent once).
//
// Uploads by the size of the account, each row on a fresh service: instant
// uploads (StartUpload of the empty content the account holds, at a new path) and
// 2 kB uploads by one client at 10,000 / 100,000 / 200,000 files in the
// account and at 1 / 50,000 / 200,000 copies of the one content; 2 kB
// uploads by 1 / 8 / 32 / 200 clients at once (an account each): calls a
// second, p50 and p99 to success, busy answers.
//
// Copies of a held 2 MB file, 100 and 1,000 of them, each started with its
// SHA-256 and finished without its bytes, beside rclone's copy of the same
// files to a local folder.
//
// Listings by the size of the account, each row on a fresh service:
// GetFileList of the root at 10,000 / 100,000 / 200,000 files, the answer's
// size, the median of three listings and the service's peak resident size
// before and after them (goal: the peak does not grow with the listing).
//
// Each benchmark's checks run, also under the fault switch (a failed check
// skips its benchmark, and the run's exit code is 1).
//
// Small size, for a quick run that checks but judges no time: the
// environment's KORVANE_BENCH_SMALL=1 or the argument --small: 200 busy
// accounts, no spinning processes, 5 light accounts, a 16 MiB upload; two
// paced uploads of 1 MiB, a 4 MiB one, a 16 MiB file for Nimbra, a
// hundredth of the files and copies, 0.3 s a row. A
// fault-injection run (KORVANE_BENCH_INJECT_FAULT=1) takes the small size.
// KORVANE_CLOUD_BIN in the environment runs another build of the service.
#include <benchmark/benchmark.h>

#include <httplib.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "ClientIsolation.h"
#include "CurrentLogin.h"
#include "FullSynchronize.h"
#include "LocalFileDb.h"
#include "RFSServiceClient.h"
#include "RFSTaskThread.h"
#include "SideBySide.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool gSmall = false;

struct Sizes {
    int Busy, BusyBeside, Light, Pollers, SpinPerCore;
    int64_t BigPut;
};
Sizes sizes()
{
    if (gSmall || sidebyside::InjectFault())
        return {200, 100, 5, 3, 0, 16 << 20};
    return {3000, 1000, 40, 10, 2, int64_t(1) << 30};
}

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

std::string hexOf(const QByteArray& raw) { return raw.toHex().toStdString(); }
std::string md5Hex(const std::string& s)
{
    return hexOf(QCryptographicHash::hash(QByteArray::fromStdString(s), QCryptographicHash::Md5));
}

std::string tagText(const std::string& xml, const std::string& tag)
{
    const size_t a = xml.find("<" + tag + ">");
    if (a == std::string::npos)
        return {};
    const size_t from = a + tag.size() + 2, b = xml.find("</" + tag + ">", from);
    std::string text = b == std::string::npos ? std::string() : xml.substr(from, b - from);
    for (size_t at; (at = text.find("&amp;")) != std::string::npos;)
        text.replace(at, 5, "&");
    return text;
}

std::string target(const std::string& url)
{
    const size_t at = url.find("/oss/");
    return at == std::string::npos ? std::string() : url.substr(at);
}

std::string postHead(const std::string& method, size_t length)
{
    return "POST /rfs/Service/Rfs.assx/" + method +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

// A connection to the service on loopback, -1 when refused.
int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Accounts with a token each, straight in the stopped service's database.
std::vector<std::string> addAccounts(const std::string& db, const std::string& prefix, int count)
{
    std::vector<std::string> tokens;
    std::mt19937_64 random(static_cast<uint64_t>(count) * 7 + prefix.size());
    sqlite3* h = nullptr;
    if (sqlite3_open(db.c_str(), &h) != SQLITE_OK)
        sidebyside::Stop("cannot open the service's database " + db);
    sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* user = nullptr;
    sqlite3_stmt* tok = nullptr;
    sqlite3_prepare_v2(h, "INSERT INTO User(Name, Created) VALUES(?, 0)", -1, &user, nullptr);
    sqlite3_prepare_v2(h, "INSERT INTO Token(Hash, UserId, Created, Expires) VALUES(?, ?, 0, 4000000000)", -1, &tok,
                       nullptr);
    for (int i = 0; i < count; ++i) {
        const std::string name = prefix + std::to_string(i);
        sqlite3_bind_text(user, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(user) != SQLITE_DONE)
            sidebyside::Stop(std::string("cannot add an account: ") + sqlite3_errmsg(h));
        sqlite3_reset(user);
        char text[64];
        std::snprintf(text, sizeof text, "%016llx%016llx%016llx", static_cast<unsigned long long>(random()),
                      static_cast<unsigned long long>(random()), static_cast<unsigned long long>(random()));
        tokens.emplace_back(text);
        const std::string hash = hexOf(QCryptographicHash::hash(QByteArray(text), QCryptographicHash::Sha256));
        sqlite3_bind_text(tok, 1, hash.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(tok, 2, sqlite3_last_insert_rowid(h));
        sqlite3_step(tok);
        sqlite3_reset(tok);
    }
    sqlite3_finalize(user);
    sqlite3_finalize(tok);
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(h);
    return tokens;
}

// The service, on a port of its own, stopped when this goes.
class Service {
public:
    explicit Service(const std::string& data) : FData(data)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            // KORVANE_CLOUD_BIN in the environment runs another build of the service (to compare builds).
            const char* other = std::getenv("KORVANE_CLOUD_BIN");
            const char* bin = other && *other ? other : KORVANE_CLOUD_BIN;
            ::execl(bin, bin, "serve", "--data", data.c_str(), "--port", "0", "--port-file",
                    (data + "/port").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        FPid = pid;
        for (int i = 0; i < 3000 && FPort == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            FILE* f = std::fopen((data + "/port").c_str(), "r");
            if (f) {
                if (std::fscanf(f, "%d", &FPort) != 1)
                    FPort = 0;
                std::fclose(f);
            }
        }
    }
    ~Service()
    {
        if (FPid > 0) {
            ::kill(FPid, SIGTERM);
            ::waitpid(FPid, nullptr, 0);
        }
        std::remove((FData + "/port").c_str());
    }
    int Port() const { return FPort; }
    // The service's peak resident size so far, MB.
    double PeakMB() const
    {
        std::ifstream status("/proc/" + std::to_string(FPid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0)
                return std::stod(line.substr(6)) / 1024;
        return 0;
    }

private:
    std::string FData;
    pid_t FPid = -1;
    int FPort = 0;
};

// Processes that keep processors busy beside the service, until they go.
class Spinners {
public:
    explicit Spinners(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (volatile uint64_t n = 0;; n = n + 1) {
                }
            }
            if (pid > 0)
                FPids.push_back(pid);
        }
    }
    ~Spinners()
    {
        for (pid_t pid : FPids)
            ::kill(pid, SIGKILL);
        for (pid_t pid : FPids)
            ::waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> FPids;
};

// Callers each keeping one request going on a connection of its own (a new
// one when the service closes it), on one thread: their answers and busy answers.
class BusyCallers {
public:
    BusyCallers(int port, const std::vector<std::string>& tokens, int count) : FPort(port), FTokens(tokens)
    {
        FFds.assign(static_cast<size_t>(count), -1);
        FIn.resize(static_cast<size_t>(count));
        FCount.assign(static_cast<size_t>(count), 0);
        FThread = std::thread([this] { Run(); });
    }
    ~BusyCallers()
    {
        FStop = true;
        FThread.join();
        for (int fd : FFds)
            if (fd >= 0)
                ::close(fd);
    }
    int64_t Busy() const { return FBusy.load(); }
    int64_t Answered() const { return FAnswered.load(); }
    // Answers that did the call (200), apart from refusals.
    int64_t Served() const { return FServed.load(); }

private:
    std::string Next(size_t who)
    {
        const std::string& t = FTokens[who];
        const int64_t i = FCount[who]++;
        std::string form = "token=" + t + "&path=/busy.bin";
        const char* method = "GetFileAttrib";
        if (i % 3 == 1) {
            form += "&hash=" + md5Hex(std::to_string(who) + "-" + std::to_string(i)) + "&size=10&ver=0&option=0";
            method = "StartUpload";
        } else if (i % 3 == 2) {
            form = "token=" + t + "&path=/&dataVer=0&option=0";
            method = "GetFileList";
        }
        return postHead(method, form.size()) + form;
    }
    void Send(size_t who)
    {
        int& fd = FFds[who];
        if (fd < 0 && (fd = connectTo(FPort)) < 0)
            return;
        FIn[who].clear();
        const std::string request = Next(who);
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            ::close(fd);
            fd = -1;
        }
    }
    void Run()
    {
        for (size_t i = 0; i < FFds.size(); ++i)
            Send(i);
        std::vector<pollfd> polls;
        std::vector<size_t> who;
        while (!FStop) {
            polls.clear();
            who.clear();
            for (size_t i = 0; i < FFds.size(); ++i) {
                if (FFds[i] < 0) {
                    Send(i);
                    continue;
                }
                polls.push_back({FFds[i], POLLIN, 0});
                who.push_back(i);
            }
            if (::poll(polls.data(), polls.size(), 50) <= 0)
                continue;
            for (size_t k = 0; k < polls.size(); ++k) {
                if (!polls[k].revents)
                    continue;
                const size_t i = who[k];
                char buf[16384];
                const ssize_t n = ::recv(FFds[i], buf, sizeof buf, 0);
                if (n <= 0) {
                    ::close(FFds[i]);
                    FFds[i] = -1;
                    continue;
                }
                std::string& in = FIn[i];
                in.append(buf, static_cast<size_t>(n));
                const size_t end = in.find("\r\n\r\n");
                if (end == std::string::npos)
                    continue;
                const std::string head = in.substr(0, end);
                std::smatch m;
                static const std::regex length("Content-Length: ([0-9]+)", std::regex::icase);
                const size_t want = std::regex_search(head, m, length) ? std::stoul(m[1]) : 0;
                if (in.size() < end + 4 + want)
                    continue;
                ++(head.compare(0, 12, "HTTP/1.1 503") == 0 ? FBusy : FAnswered);
                FServed += head.compare(0, 12, "HTTP/1.1 200") == 0 ? 1 : 0;
                if (head.find("Connection: close") != std::string::npos) {
                    ::close(FFds[i]);
                    FFds[i] = -1;
                }
                Send(i);
            }
        }
    }

    int FPort;
    const std::vector<std::string>& FTokens;
    std::vector<int> FFds;
    std::vector<std::string> FIn;
    std::vector<int64_t> FCount;
    std::atomic<bool> FStop{false};
    std::atomic<int64_t> FBusy{0}, FAnswered{0}, FServed{0};
    std::thread FThread;
};

// A call's answer body (empty when not 200) and whether it said "busy".
std::string call(httplib::Client& c, const std::string& method, const std::string& form, bool& busy)
{
    auto r = c.Post(("/rfs/Service/Rfs.assx/" + method).c_str(), form, "application/x-www-form-urlencoded");
    busy = busy || (r && r->status == 503);
    return r && r->status == 200 ? r->body : std::string();
}

// An upload through its three calls; the content is what put writes. False when it did not finish.
bool upload(httplib::Client& c, const std::string& token, const std::string& path, int64_t size,
            const std::string& md5, bool& busy,
            const std::function<bool(httplib::Client&, const std::string&, const std::string&)>& put)
{
    const std::string form = "token=" + token + "&path=" + path;
    const std::string info =
        call(c, "StartUpload", form + "&hash=" + md5 + "&size=" + std::to_string(size) + "&ver=0&option=0", busy);
    if (tagText(info, "Finished") == "TRUE")
        return true;
    const std::string link = target(tagText(info, "Url"));
    if (link.empty() || !put(c, link, md5))
        return false;
    return tagText(call(c, "CompleteUpload", form + "&reqId=" + tagText(info, "ReqId") + "&option=0", busy),
                   "Finished") == "TRUE";
}

// The MD5 of a file as its download link gives it, or why not.
std::string downloadedMd5(httplib::Client& c, const std::string& token, const std::string& path)
{
    bool busy = false;
    const std::string url =
        tagText(call(c, "GetDownLoadUrl", "token=" + token + "&path=" + path + "&option=0", busy), "string");
    if (target(url).empty())
        return "no download link";
    QCryptographicHash md5(QCryptographicHash::Md5);
    auto r = c.Get(target(url).c_str(), [&](const char* data, size_t n) {
        md5.addData(QByteArrayView(data, static_cast<qsizetype>(n)));
        return true;
    });
    if (!r || r->status != 200)
        return "download failed";
    return hexOf(md5.result());
}

// The large upload's bytes: 1 MiB blocks of one random block, each stamped
// with its number every 4 KiB (no two blocks alike, and cheap to make again).
std::string bigBlock(int64_t index)
{
    static const std::string base = [] {
        std::string b(1 << 20, '\0');
        std::mt19937_64 random(1);
        for (size_t i = 0; i + 8 <= b.size(); i += 8) {
            const uint64_t v = random();
            std::memcpy(b.data() + i, &v, 8);
        }
        return b;
    }();
    std::string block = base;
    for (size_t i = 0; i + 8 <= block.size(); i += 4096)
        std::memcpy(block.data() + i, &index, 8);
    return block;
}

// The service on a fresh data folder, its accounts made while it was
// stopped: the busy ones and others named after a prefix.
struct LoadedService {
    QTemporaryDir Dir;
    std::vector<std::string> Busy, Others;
    std::unique_ptr<Service> Running;

    LoadedService(int busy, const std::string& prefix, int others)
    {
        // Three connections a busy caller at most, and room for the rest.
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 65536);
        ::setrlimit(RLIMIT_NOFILE, &files);
        if (files.rlim_cur < static_cast<rlim_t>(busy + 600)) {
            std::fprintf(stderr, "this benchmark needs %d open files\n", busy + 600);
            std::exit(77);
        }
        const std::string data = Dir.path().toStdString() + "/cloud";
        // The service makes its database at its first start.
        {
            Service first(data);
            if (first.Port() == 0)
                sidebyside::Stop("korvane-cloud did not start");
        }
        Busy = addAccounts(data + "/cloud.db", "busy", busy);
        Others = addAccounts(data + "/cloud.db", prefix, others);
        Running = std::make_unique<Service>(data);
        if (Running->Port() == 0)
            sidebyside::Stop("korvane-cloud did not start");
    }
    int Port() const { return Running->Port(); }
};

struct Checked {
    std::string Path, Token, Md5;
};

// A failed check: said, the benchmark skipped and the run failed; the next
// benchmark still runs, so that under the fault switch each one's check is
// seen to fail.
void checkFailed(benchmark::State& state, const std::string& why)
{
    std::fprintf(stderr, "check failed: %s\n", why.c_str());
    std::fflush(stderr);
    sidebyside::Failed() = true;
    if (!state.error_occurred())
        state.SkipWithError(why.c_str());
}

void BM_LightBesideBusy(benchmark::State& state)
{
    const Sizes z = sizes();
    LoadedService loaded(z.Busy, "light", z.Light + z.Pollers + 1);
    const std::vector<std::string>& busyTokens = loaded.Busy;
    const std::vector<std::string>& light = loaded.Others;
    const int port = loaded.Port();
    ::sync();
    std::vector<Checked> checks;
    std::vector<double> firstMs, versionMs;
    int lightBusy = 0, failed = 0;
    int64_t crowdBusy = 0, crowdServed = 0;
    double putAfterLastMs = 0, putSeconds = 0;
    std::string loadFirst, loadVersion, loadPut;
    const int spinners = z.SpinPerCore * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // The large upload's digest, before the load begins.
    const int64_t blocks = z.BigPut >> 20;
    std::string bigMd5;
    {
        QCryptographicHash whole(QCryptographicHash::Md5);
        for (int64_t b = 0; b < blocks; ++b)
            whole.addData(QByteArray::fromStdString(bigBlock(b)));
        bigMd5 = hexOf(whole.result());
    }
    const auto t0 = Clock::now();
    {
        Spinners spin(spinners);
        {
            BusyCallers busy(port, busyTokens, z.Busy);
            std::this_thread::sleep_for(std::chrono::seconds(2));
            // The light accounts' first uploads, one every 250 ms, each on its own client.
            std::mutex lock;
            std::vector<std::thread> uploads;
            for (int a = 0; a < z.Light; ++a) {
                uploads.emplace_back([&, a] {
                    httplib::Client c("127.0.0.1", port);
                    c.set_read_timeout(60, 0);
                    const std::string token = light[static_cast<size_t>(a)];
                    const std::string content = "first upload of light account " + std::to_string(a) + " " +
                                                std::string(2000, static_cast<char>('a' + a % 26));
                    bool wasBusy = false;
                    const auto t = Clock::now();
                    const auto tryUpload = [&] {
                        return upload(c, token, "/first.bin", static_cast<int64_t>(content.size()), md5Hex(content),
                                      wasBusy, [&](httplib::Client& cc, const std::string& link, const std::string&) {
                                          auto r = cc.Put(link.c_str(), content, "application/octet-stream");
                                          wasBusy = wasBusy || (r && r->status == 503);
                                          return r && r->status == 200;
                                      });
                    };
                    bool ok = tryUpload();
                    // Told busy, it is sent again a second later (as a client does), and timed
                    // to its success: a busy answer costs the user that wait.
                    for (int again = 0; !ok && wasBusy && again < 5; ++again) {
                        std::this_thread::sleep_for(std::chrono::seconds(1));
                        ok = tryUpload();
                    }
                    const double ms = msSince(t);
                    std::lock_guard<std::mutex> g(lock);
                    firstMs.push_back(ms);
                    lightBusy += wasBusy ? 1 : 0;
                    failed += ok ? 0 : 1;
                    checks.push_back({"/first.bin", token, md5Hex(content)});
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
            for (auto& t : uploads)
                t.join();
            crowdBusy = busy.Busy();
            crowdServed = busy.Served();
            loadFirst = sidebyside::Load();
        }
        {
            // Beside the smaller crowd: pollers' GetVersion, then the large upload.
            BusyCallers busy(port, busyTokens, z.BusyBeside);
            std::this_thread::sleep_for(std::chrono::seconds(2));
            std::mutex lock;
            std::vector<std::thread> pollers;
            for (int p = 0; p < z.Pollers; ++p)
                pollers.emplace_back([&, p] {
                    httplib::Client c("127.0.0.1", port);
                    c.set_read_timeout(60, 0);
                    const std::string token = light[static_cast<size_t>(z.Light + p)];
                    // Each at its own moment, then every 2 s (as a client keeping a folder in step).
                    auto next = Clock::now() + std::chrono::milliseconds(200 * p);
                    for (int i = 0; i < (gSmall || sidebyside::InjectFault() ? 3 : 10); ++i) {
                        std::this_thread::sleep_until(next);
                        next += std::chrono::milliseconds(2000);
                        bool wasBusy = false;
                        const auto t = Clock::now();
                        const bool ok = !call(c, "GetVersion", "token=" + token, wasBusy).empty();
                        const double ms = msSince(t);
                        std::lock_guard<std::mutex> g(lock);
                        versionMs.push_back(ms);
                        // A "busy" is counted apart; any other failure fails the run.
                        failed += ok || wasBusy ? 0 : 1;
                        lightBusy += wasBusy ? 1 : 0;
                    }
                });
            for (auto& t : pollers)
                t.join();
            loadVersion = sidebyside::Load();

            const std::string token = light.back();
            const std::string& md5 = bigMd5;
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(600, 0);
            bool wasBusy = false;
            const auto tryLarge = [&] {
                return upload(
                c, token, "/large.bin", z.BigPut, md5, wasBusy,
                [&](httplib::Client&, const std::string& link, const std::string&) {
                    // Sent on a socket of its own, to time its last byte.
                    const int fd = connectTo(port);
                    if (fd < 0)
                        return false;
                    const std::string head = "PUT " + link + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                             std::to_string(z.BigPut) + "\r\n\r\n";
                    bool sent = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
                    const auto start = Clock::now();
                    for (int64_t b = 0; sent && b < blocks; ++b) {
                        const std::string block = bigBlock(b);
                        for (size_t at = 0; sent && at < block.size();) {
                            const ssize_t n = ::send(fd, block.data() + at, block.size() - at, MSG_NOSIGNAL);
                            sent = n > 0;
                            at += sent ? static_cast<size_t>(n) : 0;
                        }
                    }
                    const auto lastByte = Clock::now();
                    putSeconds = std::chrono::duration<double>(lastByte - start).count();
                    std::string answer;
                    char buf[4096];
                    while (sent && answer.find("\r\n\r\n") == std::string::npos) {
                        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                        if (n <= 0)
                            break;
                        answer.append(buf, static_cast<size_t>(n));
                    }
                    putAfterLastMs = msSince(lastByte);
                    ::close(fd);
                    wasBusy = wasBusy || answer.compare(0, 12, "HTTP/1.1 503") == 0;
                    return answer.compare(0, 12, "HTTP/1.1 200") == 0;
                });
            };
            bool ok = tryLarge();
            for (int again = 0; !ok && wasBusy && again < 3; ++again) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                ok = tryLarge();
            }
            failed += ok ? 0 : 1;
            lightBusy += wasBusy ? 1 : 0;
            checks.push_back({"/large.bin", token, md5});
            loadPut = sidebyside::Load();
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // Outside the clocks: every upload read back whole.
    {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(600, 0);
        if (!checks.empty())
            sidebyside::Alter(checks.front().Md5);
        for (const Checked& k : checks) {
            const std::string got = downloadedMd5(c, k.Token, k.Path);
            if (got != k.Md5)
                checkFailed(state, "BM_LightBesideBusy: korvane-cloud does not hold " + k.Path + " as sent: " + got +
                                       ", sent " + k.Md5);
        }
        if (failed > 0)
            checkFailed(state, "BM_LightBesideBusy: " + std::to_string(failed) +
                                   " uploads or calls of the light accounts failed");
        // The light ones go first, yet the busy ones are served too, not only told busy.
        if (crowdServed == 0)
            checkFailed(state, "BM_LightBesideBusy: no call of the busy accounts was served");
    }
    for (auto _ : state)
        state.SetIterationTime(seconds);
    const double firstP99 = percentile(firstMs, 0.99), versionP99 = percentile(versionMs, 0.99);
    state.counters["first_upload_p99_ms"] = firstP99;
    state.counters["light_busy"] = lightBusy;
    state.counters["busy_accounts_served"] = static_cast<double>(crowdServed);
    state.counters["version_p99_ms"] = versionP99;
    state.counters["put_after_last_byte_ms"] = putAfterLastMs;
    std::printf("beside %d busy accounts and %d spinning processes: %d light accounts' first 2 kB uploads p99 %.1f ms "
                "to their success, a busy answer's retry included (goal < 500), %d light calls answered busy (goal "
                "0), the busy accounts served %lld calls and told busy %lld times; load %s\n",
                z.Busy, spinners, z.Light, firstP99, lightBusy, static_cast<long long>(crowdServed),
                static_cast<long long>(crowdBusy), loadFirst.c_str());
    std::printf("beside %d busy accounts and %d spinning processes: GetVersion of %d light accounts every 2 s, "
                "%zu calls, p99 %.1f ms (goal < 100); load %s\n",
                z.BusyBeside, spinners, z.Pollers, versionMs.size(), versionP99, loadVersion.c_str());
    std::printf("beside %d busy accounts and %d spinning processes: a %lld MiB upload sent in %.1f s (%.0f MB/s) "
                "answered %.0f ms after its last byte (goal: a few seconds at any size); load %s\n",
                z.BusyBeside, spinners, static_cast<long long>(z.BigPut >> 20), putSeconds,
                putSeconds > 0 ? static_cast<double>(z.BigPut) / 1e6 / putSeconds : 0.0, putAfterLastMs,
                loadPut.c_str());
    std::fflush(stdout);
}
BENCHMARK(BM_LightBesideBusy)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A file's bytes as made by bigBlock from its own first block on (each file
// its own salt), and their MD5.
std::string saltedMd5(int64_t size, int64_t salt)
{
    QCryptographicHash whole(QCryptographicHash::Md5);
    for (int64_t b = 0; b < (size >> 20); ++b)
        whole.addData(QByteArray::fromStdString(bigBlock(salt + b)));
    return hexOf(whole.result());
}


// How one upload sent at a set pace went.
struct Paced {
    bool Finished = false;
    bool Cut = false;           // the service closed or refused the body while it arrived
    bool BodyBusy = false;      // its PUT answered busy
    bool CompleteBusy = false;  // its completion answered busy, the body already in
    int StartBusy = 0;          // StartUpload told busy and sent again (busy belongs before the body)
    double SendSeconds = 0, AfterLastMs = -1;
    std::string Why;
};

// Start, a PUT whose bytes go out at bytesPerSecond on a socket of its own,
// and the completion, as a client on a slow line sends them.
Paced pacedUpload(int port, const std::string& token, const std::string& path, int64_t size, double bytesPerSecond,
                  int64_t salt, const std::string& md5)
{
    Paced out;
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(600, 0);
    const std::string form = "token=" + token + "&path=" + path;
    std::string info;
    for (int again = 0; again < 60; ++again) {
        bool busy = false;
        info = call(c, "StartUpload", form + "&hash=" + md5 + "&size=" + std::to_string(size) + "&ver=0&option=0",
                    busy);
        if (!busy)
            break;
        ++out.StartBusy;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const std::string link = target(tagText(info, "Url"));
    if (link.empty()) {
        out.Why = "StartUpload gave no link: " + info.substr(0, 200);
        return out;
    }
    const int fd = connectTo(port);
    if (fd < 0) {
        out.Why = "cannot connect";
        return out;
    }
    const std::string head =
        "PUT " + link + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
    bool sent = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
    const auto start = Clock::now();
    constexpr int64_t Chunk = 64 << 10;
    std::string block;
    for (int64_t at = 0; sent && at < size; at += Chunk) {
        if ((at & ((1 << 20) - 1)) == 0)
            block = bigBlock(salt + (at >> 20));
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                                  static_cast<double>(at) / bytesPerSecond)));
        const char* p = block.data() + (at & ((1 << 20) - 1));
        for (int64_t left = Chunk; sent && left > 0;) {
            const ssize_t n = ::send(fd, p, static_cast<size_t>(left), MSG_NOSIGNAL);
            sent = n > 0;
            if (!sent) {
                out.Cut = true;
                out.Why = "the body was cut after " + std::to_string(at + Chunk - left) + " bytes, " +
                          std::to_string(static_cast<int>(msSince(start))) + " ms: " + std::strerror(errno);
            }
            p += sent ? n : 0;
            left -= sent ? n : 0;
        }
    }
    const auto lastByte = Clock::now();
    out.SendSeconds = std::chrono::duration<double>(lastByte - start).count();
    std::string answer;
    char buf[4096];
    while (sent && answer.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::max(0.0, 600000 - msSince(lastByte)))) <= 0)
            break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        answer.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!sent)
        return out;
    out.AfterLastMs = msSince(lastByte);
    if (answer.compare(0, 12, "HTTP/1.1 200") != 0) {
        out.BodyBusy = answer.compare(0, 12, "HTTP/1.1 503") == 0;
        out.Cut = answer.empty();
        out.Why = answer.empty() ? "the PUT was closed unanswered" : "the PUT was answered " + answer.substr(0, 40);
        return out;
    }
    for (int again = 0; again < 5 && !out.Finished; ++again) {
        bool busy = false;
        out.Finished =
            tagText(call(c, "CompleteUpload", form + "&reqId=" + tagText(info, "ReqId") + "&option=0", busy),
                    "Finished") == "TRUE";
        out.CompleteBusy = out.CompleteBusy || busy;
        if (!busy)
            break;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (!out.Finished && out.Why.empty())
        out.Why = "CompleteUpload did not finish";
    return out;
}

// A loopback relay in front of the service that counts the PUTs going
// through it (a PUT sent again is a connection of its own: the client gave
// up the first) and times each PUT's answer from its last byte.
class Relay {
public:
    explicit Relay(int servicePort) : FServicePort(servicePort)
    {
        FListen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(FListen, 64);
        socklen_t len = sizeof addr;
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
        FPort = ntohs(addr.sin_port);
        FServiceHost = "127.0.0.1:" + std::to_string(servicePort);
        FRelayHost = "127.0.0.1:" + std::to_string(FPort);
        if (FServiceHost.size() != FRelayHost.size())
            sidebyside::Stop("the relay's port and the service's differ in length");
        FAccept = std::thread([this] { Accept(); });
    }
    ~Relay()
    {
        FStop = true;
        ::shutdown(FListen, SHUT_RDWR);
        FAccept.join();
        ::close(FListen);
        for (auto& t : FPipes)
            t.join();
    }
    int Port() const { return FPort; }
    int Puts() const { return FPuts.load(); }
    int Starts() const { return FStarts.load(); }
    double LastPutAnswerMs() const
    {
        std::lock_guard<std::mutex> g(FLock);
        return FLastPutAnswerMs;
    }

private:
    void Accept()
    {
        while (!FStop) {
            const int client = ::accept(FListen, nullptr, nullptr);
            if (client < 0)
                continue;
            const int service = connectTo(FServicePort);
            if (service < 0) {
                ::close(client);
                continue;
            }
            std::lock_guard<std::mutex> g(FLock);
            FPipes.emplace_back([this, client, service] { Pipe(client, service); });
        }
    }
    // Both ways on one connection until each side has closed its end.
    void Pipe(int client, int service)
    {
        bool up = true, down = true, first = true, isPut = false, answered = false;
        Clock::time_point lastUp{};
        char buf[1 << 16];
        while (up || down) {
            pollfd p[2] = {{up ? client : -1, POLLIN, 0}, {down ? service : -1, POLLIN, 0}};
            if (::poll(p, 2, 500) <= 0) {
                if (FStop)
                    break;
                continue;
            }
            for (int side = 0; side < 2; ++side) {
                if (!p[side].revents)
                    continue;
                const int from = side == 0 ? client : service, to = side == 0 ? service : client;
                const ssize_t n = ::recv(from, buf, sizeof buf, 0);
                if (n <= 0) {
                    ::shutdown(to, SHUT_WR);
                    (side == 0 ? up : down) = false;
                    continue;
                }
                if (side == 0) {
                    if (first) {
                        const std::string start(buf, static_cast<size_t>(std::min<ssize_t>(n, 200)));
                        isPut = start.compare(0, 4, "PUT ") == 0;
                        FPuts += isPut ? 1 : 0;
                        FStarts += start.find("/StartUpload ") != std::string::npos ? 1 : 0;
                        first = false;
                    }
                    lastUp = Clock::now();
                } else {
                    if (isPut && !answered) {
                        answered = true;
                        std::lock_guard<std::mutex> g(FLock);
                        FLastPutAnswerMs = msSince(lastUp);
                    }
                    // The upload links the service hands out lead here too
                    // (ports of one length: the answer's length stays).
                    const std::string_view from = FServiceHost, to = FRelayHost;
                    for (char* at = buf; (at = std::search(at, buf + n, from.begin(), from.end())) != buf + n;)
                        at = std::copy(to.begin(), to.end(), at);
                }
                for (ssize_t at = 0; at < n;) {
                    const ssize_t w = ::send(to, buf + at, static_cast<size_t>(n - at), MSG_NOSIGNAL);
                    if (w <= 0) {
                        up = down = false;
                        break;
                    }
                    at += w;
                }
            }
        }
        ::close(client);
        ::close(service);
    }

    int FServicePort, FListen = -1, FPort = 0;
    std::string FServiceHost, FRelayHost;
    std::atomic<bool> FStop{false};
    std::atomic<int> FPuts{0}, FStarts{0};
    mutable std::mutex FLock;
    double FLastPutAnswerMs = -1;
    std::thread FAccept;
    std::vector<std::thread> FPipes;
};

struct NimbraRun {
    bool InStep = false;
    double Seconds = 0;
    int Puts = 0, Starts = 0;
    double PutAnswerMs = -1;
};

// Nimbra's sync engine in this process keeping a folder in step through the
// relay: a file of `size` bytes written into the folder, until its row is in
// step with its content.
NimbraRun nimbraUpload(int servicePort, const std::string& user, const std::string& token, int64_t size, int64_t salt,
                       const std::string& md5)
{
    NimbraRun out;
    Relay relay(servicePort);
    const QString rfsUrl = QStringLiteral("http://127.0.0.1:%1/rfs/Service/Rfs.assx").arg(relay.Port());
    TLoginResult login;
    login.UserId = QString::fromStdString(user);
    login.Token = QString::fromStdString(token);
    SetCurrentLogin(&login);
    const QString base = benchRoot().path() + QStringLiteral("/nimbra-") + login.UserId;
    const QString root = base + QStringLiteral("/Cloud"), work = base + QStringLiteral("/work");
    QDir().mkpath(root);
    QDir().mkpath(work);
    {
        TLocalFileDb db(login.UserId);
        TRFSServiceClient rfs(rfsUrl);
        auto thread = std::make_unique<TRFSTaskThread>(1000);
        thread->SetSvrUrl(rfsUrl);
        thread->SetRootDir(root + QLatin1Char('/'));
        thread->SetTmpDir(work);
        thread->SetSettleTime(1000);
        thread->StartEvent();
        {
            QFile f(root + QStringLiteral("/large.bin"));
            if (!f.open(QIODevice::WriteOnly))
                sidebyside::Stop("cannot write the file for Nimbra");
            for (int64_t b = 0; b < (size >> 20); ++b)
                f.write(QByteArray::fromStdString(bigBlock(salt + b)));
        }
        const auto start = Clock::now();
        TFullSynchronizer sync(db, rfs, root);
        sync.SetLogin(&login);
        sync.SynchronizeFiles();
        thread->StartEvent();
        std::fprintf(stderr, "Nimbra's engine: the file is written, the engine at work\n");
        while (!out.InStep && msSince(start) < 1800000) {
            const auto row = db.GetFileIndex(QStringLiteral("/large.bin"));
            out.InStep = row && row->DataTag == 0 && row->DataVer > 0 &&
                         row->FileId == QString::fromStdString(md5) && db.TaskCount() == 0;
            // The worker hands its finished cycles to this thread.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(20);
        }
        out.Seconds = msSince(start) / 1000;
    }
    SetCurrentLogin(nullptr);
    out.Puts = relay.Puts();
    out.Starts = relay.Starts();
    out.PutAnswerMs = relay.LastPutAnswerMs();
    return out;
}

// Beside 3,000 busy accounts and two spinning processes per processor: ten
// uploads of 36 MiB paced at 3 MB/s, a 1 GiB upload paced at 5 MB/s, then
// Nimbra's engine keeping a 1 GiB file in step.
void BM_SlowAndLargeUploadsBesideBusy(benchmark::State& state)
{
    const Sizes z = sizes();
    const bool small = gSmall || sidebyside::InjectFault();
    const int pacedCount = small ? 2 : 10;
    const int64_t pacedSize = small ? int64_t(1) << 20 : int64_t(36) << 20;
    const int64_t largeSize = small ? int64_t(4) << 20 : int64_t(1) << 30;
    const int64_t nimbraSize = small ? int64_t(16) << 20 : int64_t(1) << 30;
    LoadedService loaded(z.Busy, "slow", pacedCount + 2);
    const std::vector<std::string>& busyTokens = loaded.Busy;
    const std::vector<std::string>& slow = loaded.Others;
    const int port = loaded.Port();
    // Each file's salt: no two files share a block.
    const auto saltOf = [](int i) { return int64_t(i + 1) << 32; };
    std::vector<std::string> md5s;
    for (int i = 0; i < pacedCount; ++i)
        md5s.push_back(saltedMd5(pacedSize, saltOf(i)));
    md5s.push_back(saltedMd5(largeSize, saltOf(pacedCount)));
    md5s.push_back(saltedMd5(nimbraSize, saltOf(pacedCount + 1)));
    ::sync();
    const int spinners = z.SpinPerCore * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<Paced> paced(static_cast<size_t>(pacedCount + 1));
    NimbraRun nimbra;
    std::string loadPaced, loadNimbra;
    int64_t crowdBusy = 0;
    const auto t0 = Clock::now();
    {
        Spinners spin(spinners);
        BusyCallers busy(port, busyTokens, z.Busy);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // The large one runs through the ten, which start a second apart.
        std::vector<std::thread> uploads;
        // Each said as it ends, so that one that never does shows.
        const auto said = [&](const char* what, int i) {
            const Paced& p = paced[static_cast<size_t>(i)];
            std::fprintf(stderr, "%s %d: %s after %.1f s of sending, answered %.0f ms after its last byte%s%s\n", what,
                         i + 1, p.Finished ? "finished" : "not finished", p.SendSeconds, p.AfterLastMs,
                         p.Why.empty() ? "" : ": ", p.Why.c_str());
        };
        uploads.emplace_back([&] {
            paced.back() = pacedUpload(port, slow[static_cast<size_t>(pacedCount)], "/large.bin", largeSize, 5e6,
                                       saltOf(pacedCount), md5s[static_cast<size_t>(pacedCount)]);
            said("large upload", pacedCount);
        });
        for (int i = 0; i < pacedCount; ++i) {
            uploads.emplace_back([&, i] {
                paced[static_cast<size_t>(i)] = pacedUpload(port, slow[static_cast<size_t>(i)], "/slow.bin", pacedSize,
                                                            3e6, saltOf(i), md5s[static_cast<size_t>(i)]);
                said("paced upload", i);
            });
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        for (auto& t : uploads)
            t.join();
        loadPaced = sidebyside::Load();
        nimbra = nimbraUpload(port, "slow" + std::to_string(pacedCount + 1), slow.back(), nimbraSize,
                              saltOf(pacedCount + 1), md5s.back());
        loadNimbra = sidebyside::Load();
        crowdBusy = busy.Busy();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // Outside the clocks: every upload read back whole.
    {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(600, 0);
        std::vector<Checked> checks;
        for (int i = 0; i < pacedCount; ++i)
            checks.push_back({"/slow.bin", slow[static_cast<size_t>(i)], md5s[static_cast<size_t>(i)]});
        checks.push_back({"/large.bin", slow[static_cast<size_t>(pacedCount)], md5s[static_cast<size_t>(pacedCount)]});
        checks.push_back({"/large.bin", slow.back(), md5s.back()});
        sidebyside::Alter(checks.front().Md5);
        for (const Checked& k : checks) {
            const std::string got = downloadedMd5(c, k.Token, k.Path);
            if (got != k.Md5)
                checkFailed(state, "BM_SlowAndLargeUploadsBesideBusy: korvane-cloud does not hold " + k.Path +
                                       " as sent: " + got + ", sent " + k.Md5);
        }
        for (const Paced& p : paced)
            if (!p.Finished || p.Cut || p.BodyBusy || p.CompleteBusy)
                checkFailed(state, "BM_SlowAndLargeUploadsBesideBusy: a paced upload did not finish as sent: " + p.Why +
                                            (p.CompleteBusy ? " (its completion was answered busy)" : ""));
        if (!nimbra.InStep)
            checkFailed(state, "BM_SlowAndLargeUploadsBesideBusy: Nimbra's engine did not bring the large file in step");
        else if (nimbra.Puts == 0)
            checkFailed(state, "BM_SlowAndLargeUploadsBesideBusy: Nimbra's upload did not go through the relay that "
                               "counts it");
    }
    for (auto _ : state)
        state.SetIterationTime(seconds);
    int finished = 0, cut = 0, bodyBusy = 0, completeBusy = 0, startBusy = 0;
    double worstAfter = 0;
    for (int i = 0; i < pacedCount; ++i) {
        const Paced& p = paced[static_cast<size_t>(i)];
        finished += p.Finished ? 1 : 0;
        cut += p.Cut ? 1 : 0;
        bodyBusy += p.BodyBusy ? 1 : 0;
        completeBusy += p.CompleteBusy ? 1 : 0;
        startBusy += p.StartBusy;
        worstAfter = std::max(worstAfter, p.AfterLastMs);
    }
    const Paced& large = paced.back();
    state.counters["paced_finished"] = finished;
    state.counters["paced_cut"] = cut;
    state.counters["large_after_last_byte_ms"] = large.AfterLastMs;
    state.counters["nimbra_puts"] = nimbra.Puts;
    std::printf("beside %d busy accounts and %d spinning processes: %d uploads of %lld MiB paced at 3 MB/s: %d "
                "finished (goal all), %d cut, %d bodies and %d completions answered busy (goal 0 each; StartUpload "
                "told busy %d times and sent again), answered at worst %.0f ms after their last byte; load %s\n",
                z.Busy, spinners, pacedCount, static_cast<long long>(pacedSize >> 20), finished, cut, bodyBusy,
                completeBusy, startBusy, worstAfter, loadPaced.c_str());
    std::printf("beside them: a %lld MiB upload paced at 5 MB/s sent in %.1f s, %s, answered %.0f ms after its last "
                "byte (goal within 5,000)\n",
                static_cast<long long>(largeSize >> 20), large.SendSeconds,
                large.Finished ? "finished" : ("not finished: " + large.Why).c_str(), large.AfterLastMs);
    std::printf("beside %d busy accounts and %d spinning processes: Nimbra's engine kept a %lld MiB file in step in "
                "%.1f s (%s): its PUT sent %d time(s) (goal once) after %d StartUpload, answered %.0f ms after its "
                "last byte; the busy accounts told busy %lld times in all; load %s\n",
                z.Busy, spinners, static_cast<long long>(nimbraSize >> 20), nimbra.Seconds,
                nimbra.InStep ? "in step" : "not in step", nimbra.Puts, nimbra.Starts, nimbra.PutAnswerMs,
                static_cast<long long>(crowdBusy), loadNimbra.c_str());
    std::fflush(stdout);
}
BENCHMARK(BM_SlowAndLargeUploadsBesideBusy)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ---- uploads by the size of the account and by the number of clients

// Rows in the stopped service's database: count files of the account, in
// folders of a thousand, each of a content of its own (as years of use
// leave them); with fileId, count copies of that one content instead (a
// backup of many empty or identical files).
void fillAccountRows(const std::string& db, const std::string& user, int count, const std::string& fileId,
                     int64_t size)
{
    sqlite3* h = nullptr;
    if (sqlite3_open(db.c_str(), &h) != SQLITE_OK)
        sidebyside::Stop("cannot open the service's database " + db);
    const std::string id = fileId.empty() ? "printf('%032x', i)" : "'" + fileId + "'";
    const std::string sql =
        "BEGIN; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count - 1) +
        ") INSERT INTO Node(UserId, Path, FileId, Size, DataVer, ContentVer, ModiTime, LastModi) "
        "SELECT u.Id, printf('/fill/d%03d/f%06d.dat', i / 1000, i), " + id + ", " + std::to_string(size) +
        ", 1, 1, 1700000000, u.Name FROM n, User u WHERE u.Name = '" + user + "' UNION ALL "
        "SELECT u.Id, printf('/fill/d%03d/', i), '', 0, 1, 1, 1700000000, u.Name FROM n, User u "
        "WHERE u.Name = '" + user + "' AND i % 1000 = 0; "
        "INSERT OR IGNORE INTO Node(UserId, Path, DataVer, ModiTime) SELECT Id, '/fill/', 1, 1700000000 FROM User "
        "WHERE Name = '" + user + "'; COMMIT";
    char* err = nullptr;
    if (sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK)
        sidebyside::Stop(std::string("cannot fill the account: ") + (err ? err : "?"));
    sqlite3_close(h);
}

// Calls of one kind made by clients, each on a connection of its own, for
// a while: how many, how long each took to its success (a call answered
// busy is sent again 100 ms later, as a client does, and timed to the
// answer that is not busy), how many answers were busy.
struct Rate {
    std::vector<double> Ms;
    int Busy = 0, Failed = 0;
    double Seconds = 0;
    double PerSecond() const { return Seconds > 0 ? static_cast<double>(Ms.size()) / Seconds : 0; }
};

// fn(client, i, c, busy): the client's i-th call; false when it failed (or was busy).
Rate callsFor(int port, int clients, double seconds,
              const std::function<bool(int, int, httplib::Client&, bool&)>& fn)
{
    Rate out;
    std::mutex lock;
    std::vector<std::thread> threads;
    const auto t0 = Clock::now();
    const auto until = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (int k = 0; k < clients; ++k)
        threads.emplace_back([&, k] {
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(120, 0);
            std::vector<double> ms;
            int busyAnswers = 0, failed = 0;
            for (int i = 0; Clock::now() < until; ++i) {
                const auto t = Clock::now();
                bool ok = false;
                for (int again = 0; !ok && again < 50; ++again) {
                    bool busy = false;
                    ok = fn(k, i, c, busy);
                    if (ok || !busy)
                        break;
                    ++busyAnswers;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                if (ok)
                    ms.push_back(msSince(t));
                else
                    ++failed;
            }
            std::lock_guard<std::mutex> g(lock);
            out.Ms.insert(out.Ms.end(), ms.begin(), ms.end());
            out.Busy += busyAnswers;
            out.Failed += failed;
        });
    for (auto& t : threads)
        t.join();
    out.Seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return out;
}

// The content an account holds, put in through the service as any upload, at /held.bin.
void uploadHeld(httplib::Client& c, const std::string& token, const std::string& held)
{
    bool busy = false;
    if (!upload(c, token, "/held.bin", static_cast<int64_t>(held.size()), md5Hex(held), busy,
                [&](httplib::Client& cc, const std::string& link, const std::string&) {
                    auto r = cc.Put(link.c_str(), held, "application/octet-stream");
                    return r && r->status == 200;
                }))
        sidebyside::Stop("the held content could not be uploaded");
}

// A 2 kB upload's content, different for each client and call.
std::string smallContent(const std::string& row, int client, int i)
{
    return row + " client " + std::to_string(client) + " upload " + std::to_string(i) + " " + std::string(2000, 's');
}

enum ScaleKind { FilesInAccount = 0, CopiesOfOneContent = 1, Clients = 2 };

// One row: an account of many files, or of many copies of one content
// (instant uploads, StartUpload of the empty content the account holds, at
// new paths, and 2 kB uploads by one client), or 2 kB uploads by many clients
// at once, each of an account of its own. Each row's last uploads are read
// back through their download links outside the clocks.
void BM_UploadsAtScale(benchmark::State& state)
{
    const auto kind = static_cast<ScaleKind>(state.range(0));
    const bool small = gSmall || sidebyside::InjectFault();
    // A small run fills a hundredth of the rows.
    const int count = small && kind != Clients ? std::max<int>(1, static_cast<int>(state.range(1) / 100))
                                                : static_cast<int>(state.range(1));
    const double seconds = small ? 0.3 : 4;
    const std::string row = kind == FilesInAccount       ? std::to_string(count) + " files in the account"
                            : kind == CopiesOfOneContent ? std::to_string(count) + " copies of one content"
                                                         : std::to_string(count) + " clients";
    QTemporaryDir dir;
    const std::string data = dir.path().toStdString() + "/cloud";
    {
        Service first(data);
        if (first.Port() == 0)
            sidebyside::Stop("korvane-cloud did not start");
    }
    const std::vector<std::string> tokens = addAccounts(data + "/cloud.db", "scale", kind == Clients ? count : 1);
    // The service takes without its bytes only the empty content an account
    // holds (any other is asked for: an MD5 and a size do not tell it from
    // a twin), so the instant uploads are of empty files, as many are.
    const std::string held;
    const std::string heldMd5 = md5Hex(held);
    std::vector<Checked> checks;
    {
        // The held content goes in through the service, as any upload.
        Service s(data);
        httplib::Client c("127.0.0.1", s.Port());
        uploadHeld(c, tokens[0], held);
    }
    if (kind == FilesInAccount)
        fillAccountRows(data + "/cloud.db", "scale0", count, std::string(), 1000);
    else if (kind == CopiesOfOneContent && count > 1)
        fillAccountRows(data + "/cloud.db", "scale0", count - 1, heldMd5, static_cast<int64_t>(held.size()));
    Service s(data);
    if (s.Port() == 0)
        sidebyside::Stop("korvane-cloud did not start");
    const int port = s.Port();
    ::sync();
    const auto smallUpload = [&](const std::string& tag) {
        return [&, tag](int k, int i, httplib::Client& c, bool& busy) {
            const std::string content = smallContent(row + tag, k, i);
            bool putBusy = false;
            const bool ok = upload(c, tokens[static_cast<size_t>(k)], "/" + tag + std::to_string(i) + ".bin",
                                   static_cast<int64_t>(content.size()), md5Hex(content), busy,
                                   [&](httplib::Client& cc, const std::string& link, const std::string&) {
                                       auto r = cc.Put(link.c_str(), content, "application/octet-stream");
                                       putBusy = r && r->status == 503;
                                       return r && r->status == 200;
                                   });
            busy = busy || putBusy;
            return ok;
        };
    };
    Rate instant, uploads;
    if (kind != Clients) {
        instant = callsFor(port, 1, seconds, [&](int, int i, httplib::Client& c, bool& busy) {
            const std::string info =
                call(c, "StartUpload",
                     "token=" + tokens[0] + "&path=/instant" + std::to_string(i) + ".bin&hash=" + heldMd5 +
                         "&size=" + std::to_string(held.size()) + "&ver=0&option=0",
                     busy);
            return tagText(info, "Finished") == "TRUE";
        });
        checks.push_back({"/instant" + std::to_string(std::max<size_t>(instant.Ms.size(), 1) - 1) + ".bin", tokens[0],
                          heldMd5});
    }
    uploads = callsFor(port, kind == Clients ? count : 1, seconds, smallUpload("small"));
    checks.push_back({"/small0.bin", tokens.back(), md5Hex(smallContent(row + "small", count - 1, 0))});
    if (kind != Clients)
        checks.back() = {"/small0.bin", tokens[0], md5Hex(smallContent(row + "small", 0, 0))};
    const double timed = instant.Seconds + uploads.Seconds;
    // Outside the clocks: the uploads read back whole.
    {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(120, 0);
        sidebyside::Alter(checks.front().Md5);
        for (const Checked& k : checks) {
            const std::string got = downloadedMd5(c, k.Token, k.Path);
            if (got != k.Md5)
                checkFailed(state, "BM_UploadsAtScale at " + row + ": korvane-cloud does not hold " + k.Path +
                                       " as sent: " + got + ", sent " + k.Md5);
        }
        if (instant.Failed + uploads.Failed > 0)
            checkFailed(state, "BM_UploadsAtScale at " + row + ": " + std::to_string(instant.Failed + uploads.Failed) +
                                   " calls failed");
    }
    for (auto _ : state)
        state.SetIterationTime(timed);
    if (kind != Clients) {
        state.counters["instant_per_s"] = instant.PerSecond();
        state.counters["instant_p99_ms"] = percentile(instant.Ms, 0.99);
    }
    state.counters["upload_per_s"] = uploads.PerSecond();
    state.counters["upload_p99_ms"] = percentile(uploads.Ms, 0.99);
    state.counters["busy"] = instant.Busy + uploads.Busy;
    if (kind != Clients)
        std::printf("at %s: instant uploads %.0f a second (p50 %.1f ms, p99 %.1f ms), 2 kB uploads %.0f a second "
                    "(p50 %.1f ms, p99 %.1f ms), %d busy answers; load %s\n",
                    row.c_str(), instant.PerSecond(), percentile(instant.Ms, 0.5), percentile(instant.Ms, 0.99),
                    uploads.PerSecond(), percentile(uploads.Ms, 0.5), percentile(uploads.Ms, 0.99),
                    instant.Busy + uploads.Busy, sidebyside::Load().c_str());
    else
        std::printf("at %s: 2 kB uploads %.0f a second (p50 %.1f ms, p99 %.1f ms), %d busy answers (each sent "
                    "again); load %s\n",
                    row.c_str(), uploads.PerSecond(), percentile(uploads.Ms, 0.5), percentile(uploads.Ms, 0.99),
                    uploads.Busy, sidebyside::Load().c_str());
    std::fflush(stdout);
}
BENCHMARK(BM_UploadsAtScale)
    ->ArgNames({"kind", "n"})
    ->Args({FilesInAccount, 10000})
    ->Args({FilesInAccount, 100000})
    ->Args({FilesInAccount, 200000})
    ->Args({CopiesOfOneContent, 1})
    ->Args({CopiesOfOneContent, 50000})
    ->Args({CopiesOfOneContent, 200000})
    ->Args({Clients, 1})
    ->Args({Clients, 8})
    ->Args({Clients, 32})
    ->Args({Clients, 200})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Copies of a held content: the account holds a 2 MB file, and a folder
// holds count copies of it; each is read, its MD5 and SHA-256 taken (as
// Nimbra does before its StartUpload) and started at a new path with its
// SHA-256, which the service answers Finished without its bytes. Beside it
// `rclone copy` of the same folder to another local folder. Seconds of
// each, medians of interleaved rounds; the last copy read back through its
// link, rclone's compared byte for byte, outside the clocks.
void BM_CopiesOfAHeldContent(benchmark::State& state)
{
    const int count = gSmall || sidebyside::InjectFault() ? 10 : static_cast<int>(state.range(0));
    const QString rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));
    if (rclone.isEmpty()) {
        checkFailed(state, "rclone is not installed");
        return;
    }
    QTemporaryDir dir;
    const std::string data = dir.path().toStdString() + "/cloud";
    {
        Service first(data);
        if (first.Port() == 0)
            sidebyside::Stop("korvane-cloud did not start");
    }
    const std::vector<std::string> tokens = addAccounts(data + "/cloud.db", "copies", 1);
    std::string held(2000000, '\0');
    std::mt19937_64 random(7);
    for (char& ch : held)
        ch = static_cast<char>(random());
    const std::string heldMd5 = md5Hex(held);
    const QString source = dir.path() + QStringLiteral("/copies");
    QDir().mkpath(source);
    for (int i = 0; i < count; ++i) {
        QFile f(source + QStringLiteral("/copy%1.bin").arg(i));
        if (!f.open(QIODevice::WriteOnly) || f.write(held.data(), static_cast<qint64>(held.size())) != qint64(held.size()))
            sidebyside::Stop("cannot write the copies");
    }
    Service s(data);
    if (s.Port() == 0)
        sidebyside::Stop("korvane-cloud did not start");
    httplib::Client c("127.0.0.1", s.Port());
    c.set_read_timeout(120, 0);
    bool busy = false;
    uploadHeld(c, tokens[0], held);
    ::sync();
    int round = 0, refused = 0;
    double callSeconds = 0;
    const auto ours = [&] {
        const int r = round;
        return sidebyside::Seconds([&] {
            for (int i = 0; i < count; ++i) {
                // One read for both digests, by libcrypto, as Nimbra takes its MD5.
                QFile f(source + QStringLiteral("/copy%1.bin").arg(i));
                EVP_MD_CTX* md5 = EVP_MD_CTX_new();
                EVP_MD_CTX* sha = EVP_MD_CTX_new();
                EVP_DigestInit_ex(md5, EVP_md5(), nullptr);
                EVP_DigestInit_ex(sha, EVP_sha256(), nullptr);
                if (f.open(QIODevice::ReadOnly))
                    while (!f.atEnd()) {
                        const QByteArray block = f.read(1 << 16);
                        EVP_DigestUpdate(md5, block.constData(), static_cast<size_t>(block.size()));
                        EVP_DigestUpdate(sha, block.constData(), static_cast<size_t>(block.size()));
                    }
                const auto hexOfCtx = [](EVP_MD_CTX* ctx) {
                    unsigned char out[EVP_MAX_MD_SIZE];
                    unsigned len = 0;
                    EVP_DigestFinal_ex(ctx, out, &len);
                    EVP_MD_CTX_free(ctx);
                    return hexOf(QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(len)));
                };
                const std::string md5Text = hexOfCtx(md5), shaText = hexOfCtx(sha);
                const auto called = Clock::now();
                const std::string info =
                    call(c, "StartUpload",
                         "token=" + tokens[0] + "&path=/r" + std::to_string(r) + "/copy" + std::to_string(i) +
                             ".bin&hash=" + md5Text + "&size=" + std::to_string(f.size()) +
                             "&ver=0&option=0&sha256=" + shaText,
                         busy);
                refused += tagText(info, "Finished") != "TRUE";
                callSeconds += std::chrono::duration<double>(Clock::now() - called).count();
            }
        });
    };
    const auto theirs = [&] {
        const QString target = dir.path() + QStringLiteral("/rclone%1").arg(round);
        QProcess copy;
        const double seconds = sidebyside::Seconds([&] {
            copy.start(rclone, {QStringLiteral("copy"), source, target, QStringLiteral("--config"),
                                QStringLiteral("/dev/null")});
            copy.waitForFinished(600000);
        });
        if (copy.exitStatus() != QProcess::NormalExit || copy.exitCode() != 0)
            checkFailed(state, "rclone copy failed: " + copy.readAllStandardError().toStdString());
        ++round;
        return seconds;
    };
    const sidebyside::TResult t = sidebyside::Interleave(sidebyside::Rounds(3), ours, theirs);
    // Outside the clocks: the last copy of each side as it was sent.
    const std::string path = "/r0/copy" + std::to_string(count - 1) + ".bin";
    std::string got = downloadedMd5(c, tokens[0], path);
    sidebyside::Alter(got);
    if (got != heldMd5)
        checkFailed(state, "BM_CopiesOfAHeldContent: korvane-cloud does not hold " + path + " as sent: " + got);
    QFile last(dir.path() + QStringLiteral("/rclone0/copy%1.bin").arg(count - 1));
    if (!last.open(QIODevice::ReadOnly) || last.readAll().toStdString() != held)
        checkFailed(state, "BM_CopiesOfAHeldContent: rclone's copy does not hold the file byte for byte");
    if (refused > 0)
        checkFailed(state, "BM_CopiesOfAHeldContent: " + std::to_string(refused) +
                               " copies were asked for their bytes");
    if (state.error_occurred())
        return;
    for (auto _ : state)
        state.SetIterationTime(t.A);
    state.counters["ours_s"] = t.A;
    state.counters["rclone_s"] = t.B;
    state.counters["ratio"] = t.Ratio();
    sidebyside::Keep(std::to_string(count) + " copies of a held 2 MB file, seconds (ratio ours over rclone's local copy)",
                     "korvane-cloud", "rclone", t, "none set");
    sidebyside::PrintRatio((std::to_string(count) + " copies of a held 2 MB file").c_str(), "korvane-cloud", "rclone",
                           t, "none set");
    std::printf("of which the StartUpload calls took %.3f s a round (the rest: reading and digesting the copies)\n",
                callSeconds / std::max(1, t.Rounds));
}
BENCHMARK(BM_CopiesOfAHeldContent)->Arg(100)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// GetFileList of the root of an account of 10,000 / 100,000 / 200,000 files,
// each row on a fresh service: the answer's size, the median time of three
// listings, and the service's peak resident size before the first and after
// the last (the goal: the peak does not grow with the listing). Each answer
// must hold every file and folder of the account.
void BM_ListingAtScale(benchmark::State& state)
{
    const bool small = gSmall || sidebyside::InjectFault();
    const int count = small ? static_cast<int>(state.range(0) / 100) : static_cast<int>(state.range(0));
    QTemporaryDir dir;
    const std::string data = dir.path().toStdString() + "/cloud";
    {
        Service first(data);
        if (first.Port() == 0)
            sidebyside::Stop("korvane-cloud did not start");
    }
    const std::vector<std::string> tokens = addAccounts(data + "/cloud.db", "list", 1);
    fillAccountRows(data + "/cloud.db", "list0", count, std::string(), 1000);
    Service s(data);
    if (s.Port() == 0)
        sidebyside::Stop("korvane-cloud did not start");
    httplib::Client c("127.0.0.1", s.Port());
    c.set_read_timeout(300, 0);
    bool busy = false;
    const auto list = [&](const std::string& path) {
        return call(c, "GetFileList", "token=" + tokens[0] + "&path=" + path + "&dataVer=0&option=0&", busy);
    };
    // The service's pages and workers warmed on a folder of the account.
    list("/fill/d000/");
    const double before = s.PeakMB();
    std::vector<double> ms;
    size_t size = 0, rows = 0;
    for (int k = 0; k < 3; ++k) {
        const auto t0 = Clock::now();
        std::string answer = list("/");
        ms.push_back(msSince(t0));
        size = answer.size();
        rows = 0;
        for (size_t at = answer.find("<TFileIndex>"); at != std::string::npos; at = answer.find("<TFileIndex>", at + 1))
            ++rows;
    }
    const double after = s.PeakMB();
    // The files, their folders of a thousand and the folder holding them.
    size_t expected = static_cast<size_t>(count + (count + 999) / 1000 + 1);
    sidebyside::Alter(expected);
    if (rows != expected)
        checkFailed(state, "BM_ListingAtScale at " + std::to_string(count) + " files: the listing held " +
                               std::to_string(rows) + " rows, not " + std::to_string(expected));
    for (auto _ : state)
        state.SetIterationTime(percentile(ms, 0.5) / 1000);
    state.counters["answer_MB"] = static_cast<double>(size) / 1e6;
    state.counters["list_ms"] = percentile(ms, 0.5);
    state.counters["peak_before_MB"] = before;
    state.counters["peak_after_MB"] = after;
    std::printf("at %d files: the listing %.1f MB, %.0f ms (median of 3); the service's peak %.1f MB before, %.1f MB "
                "after (grew %.1f MB); load %s\n",
                count, static_cast<double>(size) / 1e6, percentile(ms, 0.5), before, after, after - before,
                sidebyside::Load().c_str());
    std::fflush(stdout);
}
BENCHMARK(BM_ListingAtScale)
    ->ArgNames({"files"})
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(200000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--small") == 0) {
            gSmall = true;
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            --i;
        }
    if (const char* s = std::getenv("KORVANE_BENCH_SMALL"); s && std::string(s) == "1")
        gSmall = true;
    isolate();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    sidebyside::PrintLoad("at the start");
    sidebyside::RunAll();
    sidebyside::PrintLoad("at the end");
    benchmark::Shutdown();
    return sidebyside::ExitCode();
}
