// The shellhost program: one window per folder. A second start on a folder
// hands over to the running one and ends; another folder gets its own window.
#include "TestEnv.h"
#include "WindowMessages.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return hostWindow(a) != 0; }, 60000));
    // The same folder, written another way: the running window is raised, the new process ends.
    auto second = startHost(a + QStringLiteral("/../cloud-a/"));
    ASSERT_TRUE(second->waitForFinished(60000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);

    // Another folder has a window of its own.
    auto other = startHost(b);
    EXPECT_FALSE(other->waitForFinished(1500));
    EXPECT_EQ(other->state(), QProcess::Running);
    EXPECT_TRUE(QTest::qWaitFor([&] { return hostWindow(b) != 0; }, 60000));
    EXPECT_NE(hostWindow(a), hostWindow(b));

    for (QProcess* p : {first.get(), other.get()}) {
        p->terminate();
        EXPECT_TRUE(p->waitForFinished(60000));
    }
}

// Started on a folder it cannot show, the host says why (in the window and on
// its error output) and its run ends with status 1; a folder it shows, 0.
TEST(ShellHostProgram, AFolderItCannotShowEndsTheRunWithStatusOne)
{
    const QString base = TestEnv::Root() + QStringLiteral("/hosted");
    QDir().mkpath(base + QStringLiteral("/ok"));
    QFile plain(base + QStringLiteral("/plain.txt"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    struct TCase {
        QString Folder, Said;
        int Status;
    } cases[] = {
        {base + QStringLiteral("/gone"), QStringLiteral("shellhost: 文件夹不存在：") + base + QStringLiteral("/gone"), 1},
        {base + QStringLiteral("/plain.txt"), QStringLiteral("shellhost: 不是文件夹：") + base + QStringLiteral("/plain.txt"), 1},
        {base + QStringLiteral("/ok"), QString(), 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Folder.toStdString());
        QProcess p;
        p.start(QStringLiteral(SHELLHOST_BIN), {c.Folder});
        ASSERT_TRUE(p.waitForStarted(5000));
        HWND window = 0;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (window = hostWindow(c.Folder)) != 0; }, 10000));
        // The window is closed as the desktop closes it.
        PostMessage(window, WM_CLOSE, 0, 0);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.Status);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        if (c.Said.isEmpty())
            EXPECT_FALSE(err.contains(QStringLiteral("shellhost:"))) << err.toStdString();
        else
            EXPECT_TRUE(err.contains(c.Said)) << err.toStdString();
    }
}
