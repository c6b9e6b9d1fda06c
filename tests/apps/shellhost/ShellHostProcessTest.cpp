// The shellhost program: one window per folder. A second start on a folder
// hands over to the running one and ends; another folder gets its own window.
#include "TestEnv.h"
#include "WindowMessages.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

std::unique_ptr<QProcess> startHost(const QString& folder)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::ForwardedChannels);
    p->start(QStringLiteral(SHELLHOST_BIN), {folder});
    EXPECT_TRUE(p->waitForStarted(5000));
    return p;
}

// The window a running host of the folder is found by.
HWND hostWindow(const QString& folder)
{
    const QByteArray path = QDir::cleanPath(folder).toUtf8();
    return FindWindow(QStringLiteral("shellhost-") +
                      QString::fromLatin1(QCryptographicHash::hash(path, QCryptographicHash::Sha1).toHex()));
}

} // namespace

TEST(ShellHostProgram, OneWindowPerFolder)
{
    const QString a = TestEnv::Root() + QStringLiteral("/cloud-a");
    const QString b = TestEnv::Root() + QStringLiteral("/cloud-b");
    QDir().mkpath(a);
    QDir().mkpath(b);

    auto first = startHost(a);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hostWindow(a) != 0; }, 10000));
    // The same folder, written another way: the running window is raised, the new process ends.
    auto second = startHost(a + QStringLiteral("/../cloud-a/"));
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);

    // Another folder has a window of its own.
    auto other = startHost(b);
    EXPECT_FALSE(other->waitForFinished(1500));
    EXPECT_EQ(other->state(), QProcess::Running);
    EXPECT_TRUE(QTest::qWaitFor([&] { return hostWindow(b) != 0; }, 10000));
    EXPECT_NE(hostWindow(a), hostWindow(b));

    for (QProcess* p : {first.get(), other.get()}) {
        p->terminate();
        EXPECT_TRUE(p->waitForFinished(5000));
    }
}
