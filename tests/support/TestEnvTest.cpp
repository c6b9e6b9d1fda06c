// The test support's own behaviour: what a test's end does to the processes
// the test left behind.
#include "TestEnv.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Whether the process runs a command line holding text.
bool runs(pid_t pid, const char* text)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return line.find(text) != std::string::npos;
}

// Set in the copy of this program that runs in a pid namespace of its own.
constexpr const char* InOwnPids = "KORVANE_TEST_OWN_PIDS";

// Starts another program (not one of the test's) under the given pid, by
// asking the kernel for it as the next one. Only in a pid namespace of this
// program's own: nothing else there takes the pid meanwhile, and the
// system's own next pid is left alone.
pid_t startUnder(pid_t wanted)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::ofstream next("/proc/sys/kernel/ns_last_pid");
        if (!(next << wanted - 1 << std::flush))
            return 0;
        next.close();
        const pid_t child = ::fork();
        if (child == 0) {
            ::unsetenv("KORVANE_TEST_ROOT");
            ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (child == wanted)
            return child;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    return 0;
}

} // namespace

// A stray that ends when asked gives up its pid; a program that gets the pid
// in the moments before the test's end checks again is not the stray. The
// pid is handed on for certain in a pid namespace of the test's own (this
// program runs again there, below a shell that is the namespace's first
// process and takes the ends of the processes left without a parent).
TEST(TestEnd, APidTakenOverByAnotherProgramIsNotKilled)
{
    if (!qEnvironmentVariableIsSet(InOwnPids)) {
        QProcess self;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(InOwnPids), QStringLiteral("1"));
        self.setProcessEnvironment(env);
        self.setProcessChannelMode(QProcess::MergedChannels);
        self.start(QStringLiteral("unshare"),
                   {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--pid"),
                    QStringLiteral("--fork"), QStringLiteral("--mount-proc"), QStringLiteral("/bin/sh"),
                    QStringLiteral("-c"), QStringLiteral("\"$0\" \"$1\"; exit $?"),
                    QCoreApplication::applicationFilePath(),
                    QStringLiteral("--gtest_filter=TestEnd.APidTakenOverByAnotherProgramIsNotKilled")});
        ASSERT_TRUE(self.waitForFinished(60000));
        const QByteArray said = self.readAll();
        if (said.contains("unshare:"))
            GTEST_SKIP() << "no pid namespace of the test's own here: " << said.toStdString();
        EXPECT_EQ(self.exitCode(), 0) << said.toStdString();
        EXPECT_TRUE(said.contains("[  PASSED  ] 1 test")) << said.toStdString();
        return;
    }
    qint64 stray = 0;
    ASSERT_TRUE(QProcess::startDetached(QStringLiteral("/bin/sh"),
                                        {QStringLiteral("-c"), QStringLiteral("trap 'exit 0' TERM; while :; do sleep 0.05; done")},
                                        QString(), &stray));
    // Running its own program, not still in the exec that gives it (its
    // environment, which names the test, is unreadable for that moment).
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs(static_cast<pid_t>(stray), "while :"); }, 5000));
    pid_t other = 0;
    TestEnv::SetAfterAskingToEnd([&] {
        // The stray ends at once; its pid goes to a program of someone else.
        for (int i = 0; i < 500 && alive(static_cast<pid_t>(stray)); ++i)
            ::usleep(10000);
        other = startUnder(static_cast<pid_t>(stray));
    });
    TestEnv::EndDetachedChildren();
    TestEnv::SetAfterAskingToEnd(nullptr);
    ASSERT_EQ(other, static_cast<pid_t>(stray)) << "the pid was not handed on";
    // A signal sent to it takes a moment to end it: it is given a second.
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
        ended = ::waitpid(other, nullptr, WNOHANG) == other;
        ::usleep(10000);
    }
    EXPECT_FALSE(ended) << "the program under the reused pid was ended";
    if (!ended) {
        ::kill(other, SIGKILL);
        ::waitpid(other, nullptr, 0);
    }
}
