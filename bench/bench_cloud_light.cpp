// Light accounts beside busy ones on a loaded machine, against korvane-cloud
// on loopback. 3,000 accounts each keep one request going (attributes, the
// start of a small upload, a listing of their root) while two processes per
// processor spin beside the service; meanwhile 40 new accounts each make
// their first 2 kB upload (start, put, completion), one every 250 ms: the
// 99th percentile of those uploads and how many of their calls were answered
// "busy" (goals: under 500 ms, none). Then, beside 1,000 such accounts, 10
// accounts call GetVersion every 2 s: its 99th percentile (goal under
// 100 ms). Last, beside the 1,000, a 1 GiB upload sent as fast as the
// service takes it: how long after its last byte its PUT is answered (goal:
// a few seconds, whatever the size). Each upload is read back through its
// download link and its MD5 compared with what was sent, outside the clocks:
// one that differs, fails or is missing makes the exit code 1.
//
// Small size, for a quick run that checks but judges no time: the
// environment's KORVANE_BENCH_SMALL=1 or the argument --small: 200 busy
// accounts, no spinning processes, 5 light accounts, a 16 MiB upload. A
// fault-injection run (KORVANE_BENCH_INJECT_FAULT=1) takes the small size.
// KORVANE_CLOUD_BIN in the environment runs another build of the service.
#include <benchmark/benchmark.h>

#include <httplib.h>
#include <sqlite3.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>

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
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <regex>
#include <string>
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
        if (fd < 0) {
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(FPort));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                ::close(fd);
                fd = -1;
                return;
            }
        }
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
    std::atomic<int64_t> FBusy{0}, FAnswered{0};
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

struct Checked {
    std::string Path, Token, Md5;
};

void BM_LightBesideBusy(benchmark::State& state)
{
    const Sizes z = sizes();
    // Three connections a busy caller at most, and room for the rest.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 65536);
    ::setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < static_cast<rlim_t>(z.Busy + 600)) {
        std::fprintf(stderr, "this benchmark needs %d open files\n", z.Busy + 600);
        std::exit(77);
    }
    QTemporaryDir dir;
    const std::string data = dir.path().toStdString() + "/cloud";
    // The service makes its database at its first start.
    {
        Service first(data);
        if (first.Port() == 0)
            sidebyside::Stop("korvane-cloud did not start");
    }
    const std::vector<std::string> busyTokens = addAccounts(data + "/cloud.db", "busy", z.Busy);
    const std::vector<std::string> light = addAccounts(data + "/cloud.db", "light", z.Light + z.Pollers + 1);
    Service service(data);
    if (service.Port() == 0)
        sidebyside::Stop("korvane-cloud did not start");
    const int port = service.Port();
    ::sync();
    std::vector<Checked> checks;
    std::vector<double> firstMs, versionMs;
    int lightBusy = 0, failed = 0;
    int64_t crowdBusy = 0;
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
                    const double ms = msSince(t);
                    // Told busy, it is sent again (as a client does): the time is the first try's,
                    // the check that it is stored whole judges no time.
                    for (int again = 0; !ok && wasBusy && again < 5; ++again) {
                        std::this_thread::sleep_for(std::chrono::seconds(1));
                        ok = tryUpload();
                    }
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
                    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                    sockaddr_in addr{};
                    addr.sin_family = AF_INET;
                    addr.sin_port = htons(static_cast<uint16_t>(port));
                    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                        ::close(fd);
                        return false;
                    }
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
                sidebyside::Fail(state, "korvane-cloud does not hold " + k.Path + " as sent: " + got + ", sent " + k.Md5);
        }
        if (failed > 0)
            sidebyside::Fail(state, std::to_string(failed) + " uploads or calls of the light accounts failed");
    }
    for (auto _ : state)
        state.SetIterationTime(seconds);
    const double firstP99 = percentile(firstMs, 0.99), versionP99 = percentile(versionMs, 0.99);
    state.counters["first_upload_p99_ms"] = firstP99;
    state.counters["light_busy"] = lightBusy;
    state.counters["version_p99_ms"] = versionP99;
    state.counters["put_after_last_byte_ms"] = putAfterLastMs;
    std::printf("beside %d busy accounts and %d spinning processes: %d light accounts' first 2 kB uploads p99 %.1f ms "
                "(goal < 500), %d light calls answered busy (goal 0), the busy accounts told busy %lld times; load %s\n",
                z.Busy, spinners, z.Light, firstP99, lightBusy, static_cast<long long>(crowdBusy), loadFirst.c_str());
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
    benchmark::Initialize(&argc, argv);
    sidebyside::PrintLoad("at the start");
    benchmark::RunSpecifiedBenchmarks();
    sidebyside::PrintLoad("at the end");
    benchmark::Shutdown();
    return sidebyside::ExitCode();
}
