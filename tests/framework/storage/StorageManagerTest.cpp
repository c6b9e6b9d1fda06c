/*
 * Checks which kind of storage file a manager opens for a path, and when it hands out an object it
 * already holds. With type 0 an existing file's content decides; a new file gets the type asked
 * for, or the manager's default when that type is 0 or unknown. Remote paths go through a cache
 * that is driven here by a fake clock and explicit sweeps. The document storage manager is tested
 * apart, once as registered in the container and once built directly.
 */
#include "DocStorageFile.h"
#include "QzStorage.h"
#include "StorageFileMan.h"
#include "StorageTestUtil.h"
#include "TestEnv.h"
#include "WindsorContainer.h"
#include "ZipStorage.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {
// Only the folder is created, not the file, so a test can use the answer as the path of a missing
// file.
QString tempPath(const QString& name)
{
    QDir().mkpath(TestEnv::Root() + QStringLiteral("/man"));
    return TestEnv::Root() + QStringLiteral("/man/") + name;
}


class StorageManagerTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterStorageServices(); }
};
}  // namespace

TEST_F(StorageManagerTest, FileTypesAndTheKindChosen)
{
    const QString zip = tempPath(QStringLiteral("a.zip"));
    const QString stg = tempPath(QStringLiteral("a.stg"));
    const QString text = tempPath(QStringLiteral("a.txt"));
    OpenStgFile(zip, stgModeCreate, 2)->Close();
    OpenStgFile(stg, stgModeCreate, 1)->Close();
    WriteFileBytes(text, "plain");
    TStorageFileManager m;
    struct TCase {
        QString Path;
        int32_t Type;
    } cases[] = {{zip, 2}, {stg, 1}, {text, -1}, {tempPath(QStringLiteral("missing")), -1}};
    for (const TCase& c : cases)
        EXPECT_EQ(m.GetFileType(c.Path), c.Type) << c.Path.toStdString();

    struct TOpen {
        const char* Name;
        QString Path;
        // Type is what the call asks for, 0 leaving the choice open; Kind is what GetTypeId must
        // then answer.
        int32_t Mode, Type, Kind;
    } opens[] = {
        {"by content: zip", zip, stgModeRead, 0, 2},
        {"by content: compound", stg, stgModeRead, 0, 1},
        {"missing, mode 2: the default kind creates it", tempPath(QStringLiteral("new.bin")), stgModeReadWrite, 0, 2},
        {"type 3 is no storage-file kind: the default", tempPath(QStringLiteral("t3.bin")), stgModeCreate, 3, 2},
        {"type 1 asked for a new file", tempPath(QStringLiteral("t1.bin")), stgModeCreate, 1, 1},
    };
    for (const TOpen& o : opens) {
        SCOPED_TRACE(o.Name);
        auto f = m.OpenFile(o.Path, o.Mode, o.Type);
        EXPECT_EQ(f->GetTypeId(), o.Kind);
        EXPECT_TRUE(f->GetActive());
        f->Close();
    }
    // No type is passed here, so the 1 comes from the file itself: the kind asked for at creation
    // is recognisable after Close.
    EXPECT_EQ(m.GetFileType(tempPath(QStringLiteral("t1.bin"))), 1);
    // Mode 0 on a missing file: the ZIP kind's own error; nothing is created.
    EXPECT_THROW(m.OpenFile(tempPath(QStringLiteral("none.zip")), stgModeRead, 0), EFilerError);
    EXPECT_FALSE(QFile::exists(tempPath(QStringLiteral("none.zip"))));
    ExpectError([&] { m.OpenFile(QString(), 0, 0); }, QStringLiteral("未指定路径."));
    // No kind has the default type: nothing to fall back on.
    TStorageFileManager none(7);
    // Type 9 matches no kind and neither does the fallback 7, hence the error. The next check
    // shows that a type which does exist needs no fallback.
    ExpectError([&] { none.OpenFile(tempPath(QStringLiteral("x.bin")), stgModeCreate, 9); },
                QStringLiteral("存储服务未找到!"));
    EXPECT_EQ(none.OpenFile(tempPath(QStringLiteral("y.bin")), stgModeCreate, 1)->GetTypeId(), 1);
}

TEST_F(StorageManagerTest, RemotePathsShareOneCachedObjectUntilTheSweep)
{
    int64_t now = 1000;
    TStorageFileManager m;
    // The clock reads now by reference, so adding to now moves the manager's time without waiting.
    m.SetClock([&now] { return now; });
    const QString uri = QStringLiteral("https://example.invalid/remote/project.zip");
    auto first = m.OpenFile(uri, stgModeRead, 0);
    EXPECT_EQ(first->GetTypeId(), 2);
    EXPECT_TRUE(first->GetActive());
    // Mode 0 still gets the object opened for writing; case of letters is ignored.
    now += TStorageFileManager::CacheLifetime - 1;
    auto second = m.OpenFile(QStringLiteral("HTTPS://EXAMPLE.INVALID/remote/project.zip"), stgModeRead, 0);
    EXPECT_EQ(first, second);
    // The lookup renewed the entry: a sweep just after the first lifetime keeps it.
    now += 2;
    // With L as the lifetime, the clock stands at 1000 + L + 1. That is L + 1 after the first open
    // but only 2 after the second lookup.
    m.OnTimer();
    EXPECT_EQ(m.CacheCount(), 1u);
    EXPECT_EQ(m.OpenFile(uri, stgModeReadWrite, 0), first);
    // Five minutes without a lookup: the next sweep drops it, a new object follows.
    now += TStorageFileManager::CacheLifetime + 1;
    m.OnTimer();
    EXPECT_EQ(m.CacheCount(), 0u);
    auto third = m.OpenFile(uri, stgModeRead, 0);
    // first still holds the old object, so its address cannot be reused and the inequality proves
    // a new one.
    EXPECT_NE(third, first);
    EXPECT_EQ(m.CacheCount(), 1u);
    // Local paths are never cached.
    const QString local = tempPath(QStringLiteral("local.zip"));
    // The two calls may run in either order. That does no harm, since mode 2 also creates a
    // missing file.
    EXPECT_NE(m.OpenFile(local, stgModeCreate, 0), m.OpenFile(local, stgModeReadWrite, 0));
    EXPECT_EQ(m.CacheCount(), 1u);
}

TEST_F(StorageManagerTest, DocumentStorageManager)
{
    auto mgr = GlobalContainer()->ResolveAs<IDocStorageManager>();
    ASSERT_TRUE(mgr);
    const QString local = tempPath(QStringLiteral("p.qzp"));
    // The answer is 3 before and after the file exists, so a local path's type does not depend on
    // its content.
    EXPECT_EQ(mgr->GetStorageType(local), 3);
    WriteFileBytes(local, "x");
    EXPECT_EQ(mgr->GetStorageType(local), 3);
    EXPECT_EQ(mgr->GetStorageType(QStringLiteral("http://x/y.qzp")), -1);
    auto a = mgr->CreateDocumentStorage(QStringLiteral("http://x/y.qzp"), 3);
    auto b = mgr->CreateDocumentStorage(local, 3);
    EXPECT_NE(a, b);
    EXPECT_FALSE(a->GetActive());
    auto* kind = dynamic_cast<TDocumentStorageFile*>(b.get());
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->DefaultType(), 2);  // registered for ZIP working copies
    // Type 0 leaves the registered manager without a kind for a remote path, while one built with
    // default 3 falls back to that.
    ExpectError([&] { mgr->CreateDocumentStorage(QStringLiteral("https://x/y.qzp"), 0); },
                QStringLiteral("存储服务未找到!"));
    TDocStorageManager own(3);
    EXPECT_EQ(own.CreateDocumentStorage(QStringLiteral("https://x/y.qzp"), 0)->GetTypeId(), 3);
}
