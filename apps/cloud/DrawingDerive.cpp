#include "DrawingDerive.h"
#include "Threads.h"

#include "CloudStore.h"
#include "CloudUtil.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The converter and its time limit; the environment may name others (tests
// put a converter that crashes or hangs in its place).
std::string deriveProgram()
{
    if (const char* p = std::getenv("KORVANE_CAD_DERIVE"); p && *p)
        return p;
    return selfDir() + "/cad-derive";
}

int deriveTimeoutSeconds()
{
    if (const char* t = std::getenv("KORVANE_DERIVE_TIMEOUT"); t && *t) {
        const int v = std::atoi(t);
        if (v > 0)
            return v;
    }
    return DeriveTimeoutSeconds;
}

// The running cad-derive, ended when the service stops.
std::atomic<pid_t> g_child{0};

void logLine(const std::string& msg) { std::fprintf(stderr, "korvane-cloud: derive: %s\n", msg.c_str()); }

std::string readText(const fs::path& p);

// How a run of the converter ended.
struct DeriveRun {
    bool Ran = false;       // it could be started
    int Status = -1;        // its exit status when it exited
    int Signal = 0;         // the signal that ended it
    bool TimedOut = false;  // it ran out of time and was ended
    std::string Said;       // its last line on the error output
};

// Runs the converter with a time limit; what it wrote to its error output
// goes to the service's log and its last line into the result.
DeriveRun runDerive(const std::string& file, const std::string& dir, const std::string& name, const fs::path& errFile)
{
    DeriveRun run;
    const std::string program = deriveProgram();
    const pid_t pid = fork();
    if (pid < 0)
        return run;
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0)
            dup2(err, 2);
        execl(program.c_str(), "cad-derive", file.c_str(), dir.c_str(), name.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    g_child = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deriveTimeoutSeconds());
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            g_child = 0;
            if (WIFEXITED(status)) {
                run.Status = WEXITSTATUS(status);
                run.Ran = run.Status != 127;
            } else if (WIFSIGNALED(status)) {
                run.Ran = true;
                run.Signal = WTERMSIG(status);
            }
            break;
        }
        if (r < 0 && errno != EINTR) {
            g_child = 0;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            g_child = 0;
            run.Ran = true;
            run.TimedOut = true;
            logLine("cad-derive ran out of time on " + file);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string said = readText(errFile);
    if (!said.empty())
        std::fprintf(stderr, "%s%s", said.c_str(), said.back() == '\n' ? "" : "\n");
    // The reader's message box, written out without a screen ("错误: ..."),
    // says why; else the converter's own last word.
    std::istringstream lines(said);
    std::string line, shown, last;
    for (const std::string mark = "cad-derive: "; std::getline(lines, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        for (const char* caption : {"错误: ", "提示: ", "警告: "})
            if (line.rfind(caption, 0) == 0)
                shown = line.substr(std::strlen(caption));
        if (line.rfind(mark, 0) == 0)
            last = line.substr(mark.size());
    }
    run.Said = !shown.empty() ? shown : last;
    return run;
}

// Why a run gave nothing, in the words the user reads in the preview.
std::string FailureReason(const DeriveRun& run)
{
    if (!run.Ran)
        return "无法运行图纸转换程序";
    if (run.TimedOut)
        return "图纸转换超时 (超过 " + std::to_string(deriveTimeoutSeconds()) + " 秒)";
    if (run.Signal != 0)
        return "图纸转换程序异常退出 (信号 " + std::to_string(run.Signal) + ")";
    if (run.Said.empty())
        return "图纸无法读取";
    return run.Said.find("无法读取") != std::string::npos ? run.Said : "图纸无法读取: " + run.Said;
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

namespace {

// Writes the file's record when the file still holds the content derived;
// a drawing replaced meanwhile gets its record from its own derivation.
bool SetRecordOfContent(CloudStore& store, int64_t userId, const std::string& path, const std::string& fileId,
                        const std::string& text)
{
    std::lock_guard<StoreLock> g(store.Lock());
    bool same = false;
    {
        Stmt n = store.Query("SELECT FileId FROM Node WHERE UserId = ? AND Path = ?", userId, path);
        same = n.Step() && n.Text(0) == fileId;
    }
    if (!same) {
        logLine("replaced while derived: " + path);
        return false;
    }
    SetFileMetaText(store, userId, path, text);
    return true;
}

} // namespace

std::string DrawingRecord(const std::string& name, const std::string& attribXml)
{
    return "{" + JsonString(name) + ":{\"Name\":" + JsonString(name) +
           ",\"MetaType\":\"DwgCache\",\"TemplateId\":\"\",\"Meta\":" + JsonString(attribXml) +
           ",\"MetaId\":\"\"}}";
}

std::string UnreadableDrawingRecord(const std::string& name, const std::string& fileId, const std::string& reason)
{
    return "{" + JsonString(name) + ":{\"Name\":" + JsonString(name) +
           ",\"MetaType\":\"DwgCache\",\"TemplateId\":\"\",\"Meta\":\"\",\"MetaId\":\"\",\"FileId\":" +
           JsonString(fileId) + ",\"Error\":" + JsonString(reason) + "}}";
}

bool DeriveDrawing(CloudStore& store, int64_t userId, const std::string& path)
{
    std::string fileId, object;
    int64_t size = 0;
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
        size = content->Size;
    }
    const std::string name = PathName(path);
    // A drawing that gives nothing still gets a record: clients wait for one
    // that names this content, and the preview shows why there is no drawing.
    const auto unreadable = [&](const std::string& reason) {
        logLine(reason + " (" + path + ")");
        SetRecordOfContent(store, userId, path, fileId, UnreadableDrawingRecord(name, WireFileId(fileId), reason));
        return false;
    };
    if (size == 0)
        return unreadable("图纸文件为空 (0 字节)");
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
        // The drawing's records name it as the user does, never by the scratch copy.
        DeriveRun run = runDerive(input.string(), (work / "out").string(), name, work / "derive.err");
        // The reader's boxes name the input by the service's scratch copy. The
        // record is the drawing's own and the preview names the user's file:
        // the reason says only why; any other mention is the user's name.
        for (const std::string& named : {input.filename().string(), name}) {
            const std::string lead = "无法打开图纸“" + named + "”: ";
            if (run.Said.rfind(lead, 0) == 0)
                run.Said.erase(0, lead.size());
        }
        for (const std::string& scratch : {input.string(), work.string(), input.filename().string()})
            for (size_t at = 0; (at = run.Said.find(scratch, at)) != std::string::npos; at += name.size())
                run.Said.replace(at, scratch.size(), name);
        const fs::path attrib = work / "out" / "attrib.xml";
        if (!run.Ran || run.TimedOut || run.Signal != 0 || run.Status != 0 || !fs::exists(attrib)) {
            unreadable(FailureReason(run));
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
            ok = SetRecordOfContent(store, userId, path, fileId, DrawingRecord(name, readText(attrib)));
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
        NameThread("kc-deriver");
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
