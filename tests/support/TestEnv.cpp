#include "TestEnv.h"

#include <QApplication>
#include <QDir>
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
#include <fstream>
#include <memory>
#include <string>
#include <sys/prctl.h>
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

struct TChild {
    pid_t Pid;
    char State;
    pid_t Session;
};

// This program's children, from /proc.
std::vector<TChild> children()
{
    std::vector<TChild> out;
    const pid_t self = ::getpid();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // pid (comm) state ppid pgrp session ...; comm may hold blanks and parentheses
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        long ppid = 0, pgrp = 0, session = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld %ld", &state, &ppid, &pgrp, &session) != 4)
            continue;
        if (ppid == self)
            out.push_back({static_cast<pid_t>(std::stol(name)), state, static_cast<pid_t>(session)});
    }
    return out;
}

// Ends and reaps the children that no object of the test owns: those started
// detached (in a session of their own), which the program adopts as their
// subreaper, and with all, every child. What they started in turn is adopted
// when they end, and ended in the next round.
void endChildren(bool all)
{
    const pid_t session = ::getsid(0);
    for (int round = 0; round < 20; ++round) {
        std::vector<pid_t> ending;
        for (const TChild& c : children())
            if (all || c.Session != session) {
                if (c.State != 'Z')
                    ::kill(c.Pid, SIGTERM);
                ending.push_back(c.Pid);
            }
        if (ending.empty())
            return;
        for (const pid_t pid : ending) {
            int status = 0;
            bool reaped = false;
            for (int i = 0; i < 200 && !reaped; ++i) {  // two seconds to end on their own
                const pid_t r = ::waitpid(pid, &status, WNOHANG);
                reaped = r == pid || (r < 0 && errno == ECHILD);
                if (!reaped)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!reaped) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
        }
    }
}

// Runs after the program's static objects are destroyed: a service that writes
// its cache at that point (the report cache, the logs) has written it by now.
__attribute__((destructor)) void endOfProgram()
{
    endChildren(true);
    for (const std::string& dir : madeFolders()) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
}

void setEnv(const char* name, const QString& value) { ::setenv(name, value.toLocal8Bit().constData(), 1); }

void makeFresh()
{
    g_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/korvane-test-XXXXXX"));
    const QString root = g_dir->path();
    madeFolders().push_back(root.toStdString());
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
    void OnTestEnd(const ::testing::TestInfo&) override { endChildren(false); }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { g_dir.reset(); }
};

} // namespace

namespace TestEnv {

void Install()
{
    // Processes the tests start detached (as the programs under test start
    // theirs, through the shell) become this program's children when their
    // starter is gone, so that the test can end them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    makeFresh();
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshEnvListener);
}

QString Root() { return g_dir ? g_dir->path() : QString(); }
void EndDetachedChildren() { endChildren(false); }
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
