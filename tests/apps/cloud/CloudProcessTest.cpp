// A service a test starts ends with the test, however the test ends: one
// that times out or crashes leaves no korvane-cloud running behind it.
#include "CloudProcess.h"

#include "TestEnv.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Set for the test's child: the file it writes its service's process id to.
const char* const ChildPidFile = "KORVANE_CLOUD_CHILD_PID_FILE";

// Whether the process runs (a zombie waiting for its new parent does not).
bool running(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    if (!(stat >> pidText >> name >> state))
        return false;
    return state != "Z" && state != "X";
}

} // namespace

// Run by the test below in a process of its own: starts a service, tells its
// process id and waits to be killed.
TEST(CloudProcessChild, DISABLED_StartsAServiceAndWaits)
{
    const QString pidFile = qEnvironmentVariable(ChildPidFile);
    ASSERT_FALSE(pidFile.isEmpty()) << "run by CloudProcess.AServiceEndsWithTheTestThatStartedIt";
    CloudProcess cloud(pidFile + QStringLiteral(".data"));
    ASSERT_TRUE(cloud.Start());
    {
        QFile f(pidFile + QStringLiteral(".tmp"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(cloud.Pid()));
    }
    QFile::rename(pidFile + QStringLiteral(".tmp"), pidFile);
    std::this_thread::sleep_for(std::chrono::seconds(60));
}

TEST(CloudProcess, AServiceEndsWithTheTestThatStartedIt)
{
    const QString pidFile = TestEnv::Root() + QStringLiteral("/child-service.pid");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(ChildPidFile), pidFile);
    env.insert(QStringLiteral("KORVANE_TEST_ROOT"), TestEnv::Root());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    EndsWithTest(child);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=CloudProcessChild.DISABLED_StartsAServiceAndWaits")});
    ASSERT_TRUE(child.waitForStarted(10000));
    qint64 pid = 0;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         pid == 0 && std::chrono::steady_clock::now() < until;) {
        QFile f(pidFile);
        if (f.open(QIODevice::ReadOnly))
            pid = f.readAll().toLongLong();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(pid, 0) << "the child started no service";
    EXPECT_TRUE(running(pid));
    // The test ends as a timed-out one is ended.
    child.kill();
    child.waitForFinished(10000);
    bool ended = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         !ended && std::chrono::steady_clock::now() < until;) {
        ended = !running(pid);
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(ended) << "korvane-cloud " << pid << " outlived its test";
    if (!ended)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}
