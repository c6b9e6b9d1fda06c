// The recursive folder watcher: changes anywhere below the root, folders
// created or moved in later, nothing after deactivation.
#include "FolderWatcher.h"
#include "NimbraTestSupport.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <gtest/gtest.h>

TEST(FolderWatcher, ReportsChangesThroughTheWholeTree)
{
    const QString root = TestEnv::Root() + QStringLiteral("/Cloud");
    QDir().mkpath(root + QStringLiteral("/old/deep"));
    TFolderWatcher w;
    QSet<QString> seen;
    w.OnChange = [&](const QString& p) { seen.insert(p); };
    EXPECT_FALSE(w.SetActive(true));  // no folder yet
    w.SetDirectory(root + QLatin1Char('/'));
    ASSERT_TRUE(w.SetActive(true));
    EXPECT_EQ(w.WatchCount(), 3);

    auto expectSeen = [&](const QString& path) {
        EXPECT_TRUE(WaitUntil([&] { return seen.contains(path); }, 3000)) << path.toStdString();
    };
    WriteTestFile(root + QStringLiteral("/a.txt"), "a");
    expectSeen(root + QStringLiteral("/a.txt"));
    WriteTestFile(root + QStringLiteral("/old/deep/b.txt"), "b");
    expectSeen(root + QStringLiteral("/old/deep/b.txt"));

    // A folder made later is watched as well, with what was put in it at once.
    QDir().mkpath(root + QStringLiteral("/new/inner"));
    expectSeen(root + QStringLiteral("/new"));
    WaitUntil([&] { return w.WatchCount() == 5; }, 3000);
    EXPECT_EQ(w.WatchCount(), 5);
    WriteTestFile(root + QStringLiteral("/new/inner/c.txt"), "c");
    expectSeen(root + QStringLiteral("/new/inner/c.txt"));

    // A folder renamed inside the tree reports under its new name.
    ASSERT_TRUE(QDir().rename(root + QStringLiteral("/old"), root + QStringLiteral("/renamed")));
    expectSeen(root + QStringLiteral("/renamed"));
    seen.clear();
    WriteTestFile(root + QStringLiteral("/renamed/deep/d.txt"), "d");
    expectSeen(root + QStringLiteral("/renamed/deep/d.txt"));
    EXPECT_FALSE(seen.contains(root + QStringLiteral("/old/deep/d.txt")));

    // A changed write time alone counts.
    seen.clear();
    QFile f(root + QStringLiteral("/a.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime);
    f.close();
    expectSeen(root + QStringLiteral("/a.txt"));

    w.SetActive(false);
    seen.clear();
    WriteTestFile(root + QStringLiteral("/after.txt"), "x");
    WaitUntil([] { return false; }, 200);
    EXPECT_TRUE(seen.isEmpty());
}
