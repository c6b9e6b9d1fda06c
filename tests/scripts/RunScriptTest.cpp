// scripts/run in a private network namespace, where 127.0.0.1:18650 belongs to
// the test: it starts its own korvane-cloud or stops; a program already on the
// port gets nothing from it; the service outlives the first Nimbra while the
// updater starts the next one. Building and installing are stubbed out.
#include "CloudProcess.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int RunPort = 18650;

bool writeProcFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// Enters a network namespace of its own with the loopback up, before any
// thread exists; without root, inside a user namespace that maps us to root.
std::string enterPrivateNetwork()
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(uid == 0 ? CLONE_NEWNET : CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return std::string("unshare: ") + std::strerror(errno);
    if (uid != 0 && !(writeProcFile("/proc/self/setgroups", "deny") &&
                      writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
                      writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")))
        return "cannot map the user namespace";
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return "no socket";
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    if (up) {
        ifr.ifr_flags |= IFF_UP;
        up = ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    }
    ::close(s);
    return up ? std::string() : "cannot bring the loopback up";
}

const std::string NamespaceError = enterPrivateNetwork();

// Another program on the port: counts what reaches it.
class ForeignListener {
public:
    ForeignListener(const char* address, bool reusePort)
    {
        FSock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        ::setsockopt(FSock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (reusePort)
            ::setsockopt(FSock, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(RunPort);
        ::inet_pton(AF_INET, address, &a.sin_addr);
        FListening = ::bind(FSock, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(FSock, 16) == 0;
        FThread = std::thread([this] { serve(); });
    }
    ~ForeignListener()
    {
        FStop = true;
        FThread.join();
        ::close(FSock);
    }
    bool Listening() const { return FListening; }
    int Connections() const { return FConnections; }
    long Bytes() const { return FBytes; }

private:
    void serve()
    {
        std::vector<int> peers;
        while (!FStop) {
            pollfd p{FSock, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                const int c = ::accept4(FSock, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (c >= 0) {
                    ++FConnections;
                    peers.push_back(c);
                }
            }
            for (int c : peers) {
                char buf[4096];
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n > 0)
                    FBytes += n;
            }
        }
        for (int c : peers)
            ::close(c);
    }

    int FSock = -1;
    bool FListening = false;
    std::atomic<bool> FStop{false};
    std::atomic<int> FConnections{0};
    std::atomic<long> FBytes{0};
    std::thread FThread;
};

bool portAnswers()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(RunPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

void writeProgram(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A copy of the repository's run command over stand-in programs: building and
// installing do nothing, korvane-cloud is the real one, Nimbra a script.
class RunScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!NamespaceError.empty())
            GTEST_SKIP() << "no private network for the test: " << NamespaceError;
        ASSERT_FALSE(portAnswers()) << "the namespace's port must start free";
        QDir().mkpath(repo + QStringLiteral("/scripts"));
        QDir().mkpath(bin);
        QDir().mkpath(fakeBin);
        ASSERT_TRUE(QFile::copy(QStringLiteral(RUN_SCRIPT), repo + QStringLiteral("/scripts/run")));
        writeProgram(repo + QStringLiteral("/scripts/install-deps"), "#!/bin/sh\necho install-deps >>\"$CMAKE_LOG\"\n");
        // cmake only notes what it was asked to build, and how the compiler cache hashes paths.
        writeProgram(fakeBin + QStringLiteral("/cmake"),
                     "#!/bin/sh\necho \"$*\" >>\"$CMAKE_LOG\"\n"
                     "echo \"ccache ${CCACHE_BASEDIR-unset} ${CCACHE_NOHASHDIR-unset}\" >>\"$CMAKE_LOG\"\n");
        writeProgram(bin + QStringLiteral("/regedit"), "#!/bin/sh\nexit 0\n");
        ASSERT_TRUE(QFile::link(CloudProcess::Binary(), bin + QStringLiteral("/korvane-cloud")));
        // The first Nimbra hands over to the updater and ends; the updater
        // starts the next Nimbra, which asks the service whether it is there.
        writeProgram(bin + QStringLiteral("/nimbra"), R"(#!/bin/bash
if [ "${1:-}" = again ]; then
  nonce=$(cat "$KORVANE_CLOUD_DIR/serve-18650.nonce" 2>/dev/null)
  answer=$(bash -c 'exec 3<>/dev/tcp/127.0.0.1/18650 && printf "GET /health HTTP/1.0\r\n\r\n" >&3 && cat <&3' 2>/dev/null | tr -d '\r' | tail -n1)
  if [ -n "$nonce" ] && [ "$answer" = "$nonce" ]; then echo "again: served" >>"$TEST_LOG"; else echo "again: no service" >>"$TEST_LOG"; fi
  exit 0
fi
echo "first: $KORVANE_RUN_ID" >>"$TEST_LOG"
echo "autostart: $KORVANE_AUTOSTART_EXEC" >>"$TEST_LOG"
"$(dirname "$0")/OffLineUpdate" </dev/null >/dev/null 2>&1 &
exit 7
)");
        writeProgram(bin + QStringLiteral("/OffLineUpdate"), R"(#!/bin/bash
sleep 2
"$(dirname "$0")/nimbra" again </dev/null >/dev/null 2>&1 &
)");
    }

    // Runs scripts/run to its end, with args, from the folder cwd (the test's own when empty).
    void run(const QStringList& args = {}, const QString& cwd = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), fakeBin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":99"));
        env.insert(QStringLiteral("KORVANE_CLOUD_DIR"), TestEnv::Root() + QStringLiteral("/cloud-data"));
        env.insert(QStringLiteral("TEST_LOG"), log);
        env.insert(QStringLiteral("CMAKE_LOG"), cmakeLog);
        // as in a user's shell
        env.remove(QStringLiteral("CCACHE_BASEDIR"));
        env.remove(QStringLiteral("CCACHE_NOHASHDIR"));
        QFile::remove(cmakeLog);
        QProcess p;
        p.setProcessEnvironment(env);
        if (!cwd.isEmpty())
            p.setWorkingDirectory(cwd);
        p.start(QStringLiteral("bash"), QStringList{repo + QStringLiteral("/scripts/run")} + args);
        ASSERT_TRUE(p.waitForFinished(60000));
        exitCode = p.exitCode();
        out = QString::fromUtf8(p.readAllStandardOutput());
        err = QString::fromUtf8(p.readAllStandardError());
    }

    static QString readText(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString nimbraLog() const { return readText(log); }

    // The targets the run asked cmake to build.
    QStringList builtTargets() const
    {
        for (const QString& line : readText(cmakeLog).split(QLatin1Char('\n'))) {
            const qsizetype at = line.indexOf(QStringLiteral("--target "));
            if (line.startsWith(QStringLiteral("--build ")) && at >= 0)
                return line.mid(at + 9).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        }
        return {};
    }

    const QString repo = TestEnv::Root() + QStringLiteral("/repo");
    const QString bin = repo + QStringLiteral("/build/bin");
    const QString fakeBin = TestEnv::Root() + QStringLiteral("/fakebin");
    const QString log = TestEnv::Root() + QStringLiteral("/nimbra.log");
    const QString cmakeLog = TestEnv::Root() + QStringLiteral("/cmake.log");
    int exitCode = -1;
    QString out, err;
};

} // namespace

TEST_F(RunScriptTest, ProgramOnThePortGetsNothingAndTheRunStops)
{
    struct Case {
        const char* Address;
        bool ReusePort;  // would share the port with a service that allowed it
    } cases[] = {{"127.0.0.1", false}, {"127.0.0.1", true}, {"0.0.0.0", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Address) + (c.ReusePort ? " SO_REUSEPORT" : ""));
        QFile::remove(log);
        ForeignListener foreign(c.Address, c.ReusePort);
        ASSERT_TRUE(foreign.Listening());
        run();
        EXPECT_NE(exitCode, 0);
        EXPECT_TRUE(err.contains(QStringLiteral("cannot listen on 127.0.0.1:18650"))) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("nothing was sent to it"))) << err.toStdString();
        EXPECT_FALSE(out.contains(QStringLiteral("serves"))) << out.toStdString();
        EXPECT_EQ(foreign.Connections(), 0);
        EXPECT_EQ(foreign.Bytes(), 0);
        EXPECT_EQ(nimbraLog(), QString()) << "Nimbra must not start";
    }
}

TEST_F(RunScriptTest, OwnServiceOutlivesTheFirstNimbraAcrossAnUpdate)
{
    run();
    EXPECT_EQ(exitCode, 7) << err.toStdString();  // the first Nimbra's status
    EXPECT_TRUE(out.contains(QStringLiteral("korvane-cloud serves on http://127.0.0.1:18650"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("auth confirm-newest demo"))) << out.toStdString();
    const QString lines = nimbraLog();
    EXPECT_TRUE(lines.startsWith(QStringLiteral("first: "))) << lines.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("again: served"))) << lines.toStdString();
    // With the last Nimbra of the run gone, so is the service.
    EXPECT_FALSE(portAnswers());
    EXPECT_FALSE(QFile::exists(TestEnv::Root() + QStringLiteral("/cloud-data/serve-18650.nonce")));
    // The demo user exists, with the SMS number.
    CloudProcess admin(TestEnv::Root() + QStringLiteral("/cloud-data"));
    EXPECT_TRUE(admin.Admin({QStringLiteral("user"), QStringLiteral("list")}).contains("\tdemo\t"));
}

// Every command ninja would run to build the targets in an empty build folder
// of this build's configuration, one a line.
QStringList commandsFromScratch(const QStringList& targets)
{
    QProcess ninja;
    ninja.setWorkingDirectory(QStringLiteral(KORVANE_BINARY_DIR));
    ninja.start(QStringLiteral("ninja"), QStringList{QStringLiteral("-t"), QStringLiteral("commands")} + targets);
    if (!ninja.waitForFinished(60000) || ninja.exitCode() != 0)
        return {};
    return QString::fromUtf8(ninja.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// What the run builds makes every program its programs start, the viewer the
// previews start from Nimbra's "Varo" folder included; "scripts/run tools"
// makes the tools and sample files of the README's examples.
TEST_F(RunScriptTest, BuildsWhatItsProgramsStartAndTheToolsOfTheExamples)
{
    struct Case {
        QStringList Args;
        // ninja's targets or files, each made by its last command
        QStringList Made;
    } cases[] = {
        {{},
         {"korvane-cloud", "nimbra", "nimbra_varo", "varo_lumetra", "lumetra", "regsvr", "shellhost", "OffLineUpdate",
          "regedit"}},
        {{QStringLiteral("tools")},
         {"qzmacro", "qzprint", "qzeval", "qzmacc", "tmdl", "sample_project", "cad-derive", "lumetra",
          "samples/print/PRINT.MAS", "samples/print/示例工程.iOqx", "samples/sample.TMDL", "samples/sample.pvg",
          "samples/userdef/sample.uRpt", "korvane-cloud", "regsvr", "regedit", "lib/libwordbridge.so",
          "examples/word/template.docx", "examples/word/fill.mas"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args.join(QLatin1Char(' ')).toStdString());
        run(c.Args);
        EXPECT_EQ(exitCode, c.Args.isEmpty() ? 7 : 0) << err.toStdString();
        const QStringList targets = builtTargets();
        ASSERT_FALSE(targets.isEmpty()) << readText(cmakeLog).toStdString();
        const QStringList commands = commandsFromScratch(targets);
        ASSERT_FALSE(commands.isEmpty()) << targets.join(QLatin1Char(' ')).toStdString();
        for (const QString& made : c.Made) {
            const QStringList own = commandsFromScratch({made});
            ASSERT_FALSE(own.isEmpty()) << made.toStdString();
            EXPECT_TRUE(commands.contains(own.last()))
                << made.toStdString() << " is not made by building " << targets.join(QLatin1Char(' ')).toStdString();
        }
    }
}

// Every build of the run hashes paths relative to the clone, so that a second
// clone's run reuses what the compiler cache holds from the first.
TEST_F(RunScriptTest, BuildsShareTheCompilerCacheAcrossClones)
{
    for (const QStringList& args : {QStringList{QStringLiteral("tools")}, QStringList{}}) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        run(args);
        const QStringList lines = readText(cmakeLog).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QStringList seen = lines.filter(QRegularExpression(QStringLiteral("^ccache ")));
        ASSERT_GE(seen.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
        for (const QString& line : seen)
            EXPECT_EQ(line, QStringLiteral("ccache ") + QDir::cleanPath(repo) + QStringLiteral(" 1"));
    }
}

// What the service and Nimbra (and what they start) print goes to the run's
// log, not into the user's terminal.
TEST_F(RunScriptTest, ProgramsTalkIntoTheRunsLog)
{
    writeProgram(bin + QStringLiteral("/nimbra"), R"(#!/bin/bash
for i in $(seq 19); do echo ok; done
echo "ERROR:command_buffer_proxy_impl.cc GpuControl.CreateCommandBuffer failed" >&2
exit 0
)");
    const QString runLog = qEnvironmentVariable("XDG_STATE_HOME", TestEnv::Home() + QStringLiteral("/.local/state")) +
                           QStringLiteral("/korvane/logs/run.log");
    QFile::remove(runLog);
    run({QStringLiteral("start")});
    EXPECT_EQ(exitCode, 0) << err.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("korvane-cloud serves on"))) << out.toStdString();
    EXPECT_TRUE(out.contains(runLog)) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("\nok\n"))) << out.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("GpuControl"))) << err.toStdString();
    const QString logged = readText(runLog);
    EXPECT_EQ(logged.count(QStringLiteral("ok\n")), 19) << logged.toStdString();
    EXPECT_TRUE(logged.contains(QStringLiteral("GpuControl"))) << logged.toStdString();
}

// Nimbra ends at once, status 0, when its user agreement is not accepted;
// the run says why it stopped. Only this run's Nimbra is listened to: what an
// earlier one said in the log, or one that quit otherwise, gets no word.
TEST_F(RunScriptTest, AnAgreementNotAcceptedIsSaidWhenTheRunStops)
{
    const QString runLog = qEnvironmentVariable("XDG_STATE_HOME", TestEnv::Home() + QStringLiteral("/.local/state")) +
                           QStringLiteral("/korvane/logs/run.log");
    const QByteArray refused =
        "nimbra: 用户需知未同意（未勾选“同意以上相关协议”就按了“确认”，或关闭了窗口），程序结束；下次启动时再次显示用户需知";
    const struct {
        const char* what;
        QByteArray says;
        bool told;
    } cases[] = {
        {"refused", refused, true},
        {"quit from the tray after an earlier run was refused", "quit", false},
    };
    QFile::remove(runLog);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeProgram(bin + QStringLiteral("/nimbra"), "#!/bin/bash\necho '" + c.says + "' >&2\nexit 0\n");
        run({QStringLiteral("start")});
        EXPECT_EQ(exitCode, 0) << err.toStdString();
        const QString word = QStringLiteral("run: Nimbra ended: its user agreement (用户需知) was not accepted "
                                            "(\"确认\" pressed without ticking \"同意以上相关协议\", or the window "
                                            "closed); it is shown again at the next start.\n");
        EXPECT_EQ(err.contains(word), c.told) << err.toStdString();
    }
}

// "scripts/run lumetra FILE" opens FILE as named from the folder it was run in.
TEST_F(RunScriptTest, LumetraTakesTheFileFromWhereItWasRun)
{
    writeProgram(bin + QStringLiteral("/lumetra"), "#!/bin/sh\nprintf '%s\\n' \"$@\" >\"$TEST_LOG\"\n");
    const QString elsewhere = TestEnv::Root() + QStringLiteral("/drawings/sub");
    QDir().mkpath(elsewhere);
    struct Case {
        QString Arg;
        QString Opened;
    } cases[] = {
        {QStringLiteral("m3_sheet.dxf"), elsewhere + QStringLiteral("/m3_sheet.dxf")},
        {QStringLiteral("../平面 图.dwg"), elsewhere + QStringLiteral("/../平面 图.dwg")},
        {QStringLiteral("/abs/a.dxf"), QStringLiteral("/abs/a.dxf")},
        {QString(), QStringLiteral("build/samples/sample.dxf")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Arg.toStdString());
        QFile::remove(log);
        run(c.Arg.isEmpty() ? QStringList{QStringLiteral("lumetra")} : QStringList{QStringLiteral("lumetra"), c.Arg},
            elsewhere);
        EXPECT_EQ(exitCode, 0) << err.toStdString();
        EXPECT_EQ(nimbraLog(), c.Opened + QLatin1Char('\n'));
    }
}

// "scripts/run start", the command of Nimbra's autostart entry, starts the
// service and Nimbra as the run does, without installing or building; every
// run names it to Nimbra for that entry.
TEST_F(RunScriptTest, StartRunsWhatWasBuiltAndIsWhatALoginStarts)
{
    const QString named = QStringLiteral("autostart: \"%1/scripts/run\" start").arg(repo);
    struct Case {
        QStringList Args;
        bool Builds;
    } cases[] = {{{}, true}, {{QStringLiteral("start")}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args.join(QLatin1Char(' ')).toStdString());
        QFile::remove(log);
        run(c.Args);
        EXPECT_EQ(exitCode, 7) << err.toStdString();
        EXPECT_EQ(readText(cmakeLog).contains(QStringLiteral("install-deps")), c.Builds);
        EXPECT_EQ(readText(cmakeLog).contains(QStringLiteral("--build")), c.Builds);
        EXPECT_TRUE(nimbraLog().contains(named + QLatin1Char('\n'))) << nimbraLog().toStdString();
        EXPECT_TRUE(nimbraLog().contains(QStringLiteral("again: served"))) << nimbraLog().toStdString();
    }
    // Nothing built: it says so and starts nothing.
    QFile::remove(bin + QStringLiteral("/nimbra"));
    QFile::remove(log);
    run({QStringLiteral("start")});
    EXPECT_EQ(exitCode, 1);
    EXPECT_TRUE(err.contains(QStringLiteral("run scripts/run first"))) << err.toStdString();
    EXPECT_EQ(nimbraLog(), QString());
}
