#include "DrawingDerive.h"

#include "CloudStore.h"
#include "CloudUtil.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <fcntl.h>
#include <unistd.h>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace cloud {

namespace {

// The converter's own limits bound the reading; this bounds the whole run.
constexpr int DeriveTimeoutSeconds = 300;

std::string selfDir()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

// The running cad-derive, ended when the service stops.
std::atomic<pid_t> g_child{0};

void logLine(const std::string& msg) { std::fprintf(stderr, "korvane-cloud: derive: %s\n", msg.c_str()); }

// Runs cad-derive with a time limit; its exit status, -1 when it could not run or ran out of time.
int runDerive(const std::string& file, const std::string& dir)
{
    const std::string program = selfDir() + "/cad-derive";
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // Its output is the service's log.
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        execl(program.c_str(), "cad-derive", file.c_str(), dir.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    g_child = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(DeriveTimeoutSeconds);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            g_child = 0;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (r < 0 && errno != EINTR) {
            g_child = 0;
            return -1;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            g_child = 0;
            logLine("cad-derive ran out of time on " + file);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string readText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Job {
    int64_t UserId;
    std::string Path;
};

std::mutex g_lock;
std::condition_variable g_wake;
std::deque<Job> g_jobs;
bool g_stop = false;
std::thread g_worker;
CloudStore* g_store = nullptr;

} // namespace

std::string JsonString(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

bool IsDerivedDrawing(const std::string& path)
{
    const std::string ext = PathExtension(path);
    return ext == ".dwg" || ext == ".dxf";
}

void SetFileMetaText(CloudStore& store, int64_t userId, const std::string& path, const std::string& text)
{
    std::lock_guard<StoreLock> g(store.Lock());
    WriteTransaction t(store);
    store.Exec("INSERT OR REPLACE INTO Meta(UserId, Path, Key, Meta) VALUES(?, ?, '', ?)", userId, path, text);
    const int64_t ver = store.NextDataVer();
    store.Exec("UPDATE Node SET DataVer = ? WHERE UserId = ? AND Path = ?", ver, userId, path);
    store.Exec("UPDATE User SET TreeVer = ? WHERE Id = ?", ver, userId);
    t.Commit();
}

bool DeriveDrawing(CloudStore& store, int64_t userId, const std::string& path)
{
    std::string fileId, object;
    {
        std::lock_guard<StoreLock> g(store.Lock());
        Stmt n = store.Query("SELECT FileId FROM Node WHERE UserId = ? AND Path = ?", userId, path);
        if (!n.Step() || n.Text(0).empty()) {
            logLine("no file " + path);
            return false;
        }
        fileId = n.Text(0);
        auto content = store.FindContent(fileId);
        if (!content) {
            logLine("no content of " + path);
            return false;
        }
        object = store.ObjectFile(content->ObjKey);
    }
    // The reader goes by the extension: the object under the drawing's own kind.
    const fs::path work = fs::path(store.DataDir()) / ("derive-" + RandomHex(8));
    std::error_code ec;
    fs::create_directories(work / "out", ec);
    const fs::path input = work / ("drawing" + PathExtension(path));
    fs::create_symlink(object, input, ec);
    if (ec)
        fs::copy_file(object, input, ec);
    bool ok = false;
    try {
        const int rc = runDerive(input.string(), (work / "out").string());
        const fs::path attrib = work / "out" / "attrib.xml";
        if (rc != 0 || !fs::exists(attrib)) {
            logLine("cad-derive failed (" + std::to_string(rc) + ") on " + path);
        } else {
            // The files first, then the record that names them.
            const fs::path base = work / "out";
            for (const auto& e : fs::recursive_directory_iterator(base / "QzDwgViewer")) {
                if (!e.is_regular_file())
                    continue;
                const std::string key = fs::relative(e.path(), base).generic_string();
                std::lock_guard<StoreLock> g(store.Lock());
                store.PutMetaObject(key, e.path().string(), fileId);
            }
            const std::string name = PathName(path);
            const std::string text = "{" + JsonString(name) + ":{\"Name\":" + JsonString(name) +
                                     ",\"MetaType\":\"DwgCache\",\"TemplateId\":\"\",\"Meta\":" +
                                     JsonString(readText(attrib)) + ",\"MetaId\":\"\"}}";
            std::lock_guard<StoreLock> g(store.Lock());
            // The drawing may have been replaced meanwhile: its record comes with its own derivation.
            bool same = false;
            {
                Stmt n = store.Query("SELECT FileId FROM Node WHERE UserId = ? AND Path = ?", userId, path);
                same = n.Step() && n.Text(0) == fileId;
            }
            if (same) {
                SetFileMetaText(store, userId, path, text);
                ok = true;
            } else {
                logLine("replaced while derived: " + path);
            }
        }
    } catch (const std::exception& e) {
        logLine(std::string(e.what()) + " on " + path);
    }
    fs::remove_all(work, ec);
    return ok;
}

void StartDrawingDeriver(CloudStore& store)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_store = &store;
    g_stop = false;
    g_worker = std::thread([] {
        std::unique_lock<std::mutex> l(g_lock);
        for (;;) {
            g_wake.wait(l, [] { return g_stop || !g_jobs.empty(); });
            if (g_stop)
                return;
            Job job = g_jobs.front();
            g_jobs.pop_front();
            l.unlock();
            DeriveDrawing(*g_store, job.UserId, job.Path);
            l.lock();
        }
    });
}

void QueueDrawingDerive(int64_t userId, const std::string& path)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_store)
        return;
    g_jobs.push_back({userId, path});
    g_wake.notify_one();
}

void StopDrawingDeriver()
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_stop = true;
        g_jobs.clear();
    }
    // A derivation under way is not waited for: it would be made again by hand.
    if (const pid_t child = g_child.load())
        kill(child, SIGKILL);
    g_wake.notify_all();
    if (g_worker.joinable())
        g_worker.join();
    std::lock_guard<std::mutex> g(g_lock);
    g_store = nullptr;
}

} // namespace cloud
