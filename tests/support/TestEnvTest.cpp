// The test support's own behaviour: what a test's end does to the processes
// the test left behind.
#include "TestEnv.h"

#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Starts another program (not one of the test's) under the given pid, by
// asking the kernel for it as the next one; 0 when another process took it.
pid_t startUnder(pid_t wanted)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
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
// in the moments before the test's end checks again is not the stray.
TEST(TestEnd, APidTakenOverByAnotherProgramIsNotKilled)
{
    if (::access("/proc/sys/kernel/ns_last_pid", W_OK) != 0)
        GTEST_SKIP() << "the next pid cannot be chosen here";
    qint64 stray = 0;
    ASSERT_TRUE(QProcess::startDetached(QStringLiteral("/bin/sh"),
                                        {QStringLiteral("-c"), QStringLiteral("trap 'exit 0' TERM; while :; do sleep 0.05; done")},
                                        QString(), &stray));
    ASSERT_TRUE(QTest::qWaitFor([&] { return alive(static_cast<pid_t>(stray)); }, 5000));
    pid_t other = 0;
    TestEnv::SetAfterAskingToEnd([&] {
        // The stray ends at once; its pid goes to a program of someone else.
        for (int i = 0; i < 500 && alive(static_cast<pid_t>(stray)); ++i)
            ::usleep(10000);
        other = startUnder(static_cast<pid_t>(stray));
    });
    TestEnv::EndDetachedChildren();
    TestEnv::SetAfterAskingToEnd(nullptr);
    if (other == 0)
        GTEST_SKIP() << "another process took the pid first";
    int status = 0;
    EXPECT_EQ(::waitpid(other, &status, WNOHANG), 0) << "the program under the reused pid was ended";
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
}
