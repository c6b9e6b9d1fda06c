#include "TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::unique_ptr<QTemporaryDir> g_dir;

// Every folder this program made for its tests. Never freed: the list is read
// after the last static object of the program is gone.
std::vector<std::string>& madeFolders()
{
    static auto* folders = new std::vector<std::string>;
    return *folders;
}

struct TProc {
    pid_t Pid;
    pid_t Parent;
};

std::vector<TProc> processes()
{
    std::vector<TProc> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // pid (comm) state ppid ...; comm may hold blanks and parentheses
        const size_t close = stat.rfind(')');
        char state = 0;
        long ppid = 0;
        if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2 ||
            state == 'Z')
            continue;
        out.push_back({static_cast<pid_t>(std::stol(name)), static_cast<pid_t>(ppid)});
    }
    return out;
}

// Whether the process's environment names one of the folders or a folder
// inside one (a test program started by a test keeps its own folder inside
// the starting test's).
bool startedIn(pid_t pid, const std::vector<std::string>& roots)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string var;
    while (std::getline(in, var, '\0'))
        if (var.rfind("KORVANE_TEST_ROOT=", 0) == 0) {
            const std::string_view root = std::string_view(var).substr(18);
            for (const std::string& r : roots)
                if (root.starts_with(r) && (root.size() == r.size() || root[r.size()] == '/'))
                    return true;
        }
    return false;
}

// A handle on one process that a recycled pid cannot take over (a pidfd);
// -1 when the process is gone.
int processHandle(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool signalHandle(int handle, int sig) { return ::syscall(SYS_pidfd_send_signal, handle, sig, nullptr, 0) == 0; }

// Whether the process of the handle has ended.
bool handleEnded(int handle)
{
    pollfd p{handle, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

std::function<void()>& afterAskingToEnd()
{
    static std::function<void()> hook;
    return hook;
}

// Ends the processes started under the given test folders that nothing of the
// test owns any more: started detached, or by a program that has ended (they
// are the init process's now). A process below a running child of this
// program is that child's; with all, this program's children go too. Each is
// held by a handle from the moment it is found, so a pid that a process
// ending meanwhile gives up, and another process takes, is never signalled.
void endStrays(const std::vector<std::string>& roots, bool all)
{
    const pid_t self = ::getpid();
    for (int round = 0; round < 10; ++round) {
        const std::vector<TProc> procs = processes();
        auto parentOf = [&](pid_t pid) {
            for (const TProc& p : procs)
                if (p.Pid == pid)
                    return p.Parent;
            return pid_t(0);
        };
        std::vector<std::pair<pid_t, int>> ending;
        for (const TProc& p : procs) {
            if (p.Pid == self || !startedIn(p.Pid, roots))
                continue;
            bool owned = false;
            for (pid_t up = p.Pid; up > 1 && !owned; up = parentOf(up))
                owned = !all && parentOf(up) == self;
            if (owned)
                continue;
            // Looked at again through the handle: the pid may have changed hands since the listing.
            const int handle = processHandle(p.Pid);
            if (handle < 0)
                continue;
            if (!startedIn(p.Pid, roots) || handleEnded(handle)) {
                ::close(handle);
                continue;
            }
            ending.emplace_back(p.Pid, handle);
        }
        if (ending.empty())
            return;
        for (const auto& [pid, handle] : ending)
            signalHandle(handle, SIGTERM);
        if (afterAskingToEnd())
            afterAskingToEnd()();
        for (int i = 0; i < 200; ++i) {  // two seconds to end on their own
            bool left = false;
            for (const auto& [pid, handle] : ending) {
                // this program's own children are reaped here
                if (handleEnded(handle))
                    ::waitpid(pid, nullptr, WNOHANG);
                else
                    left = true;
            }
            if (!left)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (const auto& [pid, handle] : ending) {
            if (!handleEnded(handle))
                signalHandle(handle, SIGKILL);
            ::waitpid(pid, nullptr, WNOHANG);
            ::close(handle);
        }
    }
}

void endStraysOfTest()
{
    if (g_dir)
        endStrays({g_dir->path().toStdString()}, false);
}

// Runs after the program's static objects are destroyed: a service that writes
// its cache at that point (the report cache, the logs) has written it by now.
__attribute__((destructor)) void endOfProgram()
{
    endStrays(madeFolders(), true);
    for (const std::string& dir : madeFolders()) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
}

void setEnv(const char* name, const QString& value) { ::setenv(name, value.toLocal8Bit().constData(), 1); }

// The folder of the test that started this program, when a test did (a test
// running its own program as a second process): this program's folders go
// inside it, so they go with it even when the test kills this program.
QString g_parentRoot;

void makeFresh()
{
    const QString base = g_parentRoot.isEmpty() ? QDir::tempPath() : g_parentRoot;
    g_dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/korvane-test-XXXXXX"));
    const QString root = g_dir->path();
    madeFolders().push_back(root.toStdString());
    setEnv("KORVANE_TEST_ROOT", root);
    for (const char* sub : {"home", "home/.config", "home/.local/share", "home/.local/state", "home/.cache", "registry",
                            "machine-registry", "drive", "runtime"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setEnv("HOME", root + QStringLiteral("/home"));
    setEnv("XDG_CONFIG_HOME", root + QStringLiteral("/home/.config"));
    setEnv("XDG_DATA_HOME", root + QStringLiteral("/home/.local/share"));
    setEnv("XDG_STATE_HOME", root + QStringLiteral("/home/.local/state"));
    setEnv("XDG_CACHE_HOME", root + QStringLiteral("/home/.cache"));
    setEnv("XDG_RUNTIME_DIR", root + QStringLiteral("/runtime"));
    setEnv("KORVANE_REGISTRY_DIR", root + QStringLiteral("/registry"));
    // HKEY_LOCAL_MACHINE too, so that no test writes the machine's own hive.
    setEnv("KORVANE_MACHINE_REGISTRY_DIR", root + QStringLiteral("/machine-registry"));
    setEnv("KORVANE_DRIVE_ROOT", root + QStringLiteral("/drive"));
}

class FreshEnvListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { makeFresh(); }
    // No process a test started detached outlives the test.
    void OnTestEnd(const ::testing::TestInfo&) override { endStraysOfTest(); }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { g_dir.reset(); }
};

} // namespace

namespace TestEnv {

void Install()
{
    g_parentRoot = QString::fromLocal8Bit(qgetenv("KORVANE_TEST_ROOT"));
    if (!QFileInfo(g_parentRoot).isDir())
        g_parentRoot.clear();
    makeFresh();
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshEnvListener);
}

QString Root() { return g_dir ? g_dir->path() : QString(); }
void EndDetachedChildren() { endStraysOfTest(); }
void SetAfterAskingToEnd(std::function<void()> hook) { afterAskingToEnd() = std::move(hook); }
QString Home() { return Root() + QStringLiteral("/home"); }
QString RegistryDir() { return Root() + QStringLiteral("/registry"); }
QString DriveRoot() { return Root() + QStringLiteral("/drive"); }

QString SaveScreenshot(QWidget* widget, const QString& name)
{
    QString dir = QString::fromLocal8Bit(qgetenv("KORVANE_SCREENSHOT_DIR"));
    if (dir.isEmpty())
        dir = QStringLiteral(KORVANE_SCREENSHOT_DEFAULT);
    QDir().mkpath(dir);
    QPixmap shot;
    if (widget)
        shot = widget->grab();
    else if (QScreen* s = QGuiApplication::primaryScreen())
        shot = s->grabWindow(0);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!shot.isNull() && shot.save(path)) {
        std::printf("screenshot: %s\n", path.toLocal8Bit().constData());
        return path;
    }
    return {};
}

} // namespace TestEnv
