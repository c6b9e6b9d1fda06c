/*
 * Checks how a file's state is answered from the client's index database, and when that database
 * is read again. A test writes rows through the fixture, moves the tick count "now" by hand, asks
 * GetFileState with a local path and counts the log lines of Refresh, which tell a reload from an
 * answer out of memory. A path without a row, or outside the root, answers -1. The last tests
 * cover the registry helper, the log, and the one cache that overlays share until
 * ReleaseSharedFileState.
 */
#include "FileIndexFixture.h"
#include "FileStateCache.h"
#include "IconOverlay.h"
#include "ShellLog.h"
#include "TestEnv.h"
#include "MemoryLog.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// Logged once for each reload; the tests compare its count before and after a lookup.
const QString kRefresh = QStringLiteral("TFileStateCache|Refresh");

class FileStateCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must be in place before a test makes a cache, or the first Create and Refresh lines
        // would be missing from the counts.
        log = std::make_shared<TMemoryLog>();
        SetDefaultLogServer(log);
    }
    void TearDown() override { SetDefaultLogServer(nullptr); }

    // The cache gets its time from this callback, so setting now moves its clock without sleeping.
    // The callback holds the fixture's address: the cache must not outlive the test.
    std::unique_ptr<TFileStateCache> newCache()
    {
        return std::make_unique<TFileStateCache>([this] { return now.load(); });
    }

    std::shared_ptr<TMemoryLog> log;
    // Atomic because one test advances it from six threads while the cache reads it.
    std::atomic<uint32_t> now{100000};
};

} // namespace

TEST_F(FileStateCacheTest, StatesOfTheIndexRows)
{
    TFileIndexFixture db(TestEnv::Root());
    // A stored 0 turns into 10 when the row has metadata with content; NULL, "" and "{}" count as
    // none. Other states pass unchanged: /upload.kwb stays 1 although it has an Id. The quote and
    // the Chinese names have to survive storing and looking up.
    const struct {
        const char* path;
        int stored;
        const char* meta;
        int expected;
    } rows[] = {
        {"/plain.kwb", 0, nullptr, 0},          {"/empty-meta.kwb", 0, "", 0},
        {"/no-meta.kwb", 0, "{}", 0},           {"/meta.kwb", 0, "{\"Kind\":\"kwb\",\"Id\":7}", 10},
        {"/upload.kwb", 1, "{\"Id\":7}", 1},    {"/fetch.kwb", 8, nullptr, 8},
        {"/related.kwb", 9, nullptr, 9},        {"/deleting.kwb", 11, nullptr, 11},
        {"/refused.kwb", 12, nullptr, 12},      {"/sub/dir/deep.kwb", 3, nullptr, 3},
        {"/O'Brien's plan.kwb", 0, nullptr, 0}, {"/中文/图纸.dwg", 0, "{\"a\":1}", 10},
    };
    for (const auto& r : rows)
        db.SetRow(QString::fromUtf8(r.path), r.stored, r.meta);
    // The local files are not created, so the states come from the rows alone.
    auto cache = newCache();
    for (const auto& r : rows)
        EXPECT_EQ(cache->GetFileState(db.LocalPath(QString::fromUtf8(r.path))), r.expected) << r.path;
    EXPECT_EQ(cache->GetFileState(db.LocalPath(QStringLiteral("/unknown.kwb"))), -1);
    // A folder that merely occurs in the path of a row has no state of its own.
    EXPECT_EQ(cache->GetFileState(db.LocalPath(QStringLiteral("/sub/dir"))), -1);
    EXPECT_EQ(log->Count(kRefresh), 1);  // one reload answers them all
}

TEST_F(FileStateCacheTest, RootWithTrailingSlashAndPathsInAnyCase)
{
    TFileIndexFixture db(TestEnv::Root());  // Rootdir stored with its trailing "/"
    db.SetRow(QStringLiteral("/a/b.kwb"), 0);
    auto cache = newCache();
    // Upper-cases the root as well, so both the check against the root and the search for the row
    // have to ignore case.
    const QString upper = db.Root().toUpper() + QStringLiteral("/A/B.KWB");
    EXPECT_EQ(cache->GetFileState(upper), 0);
    EXPECT_EQ(cache->GetFileState(db.Root() + QStringLiteral("/a/B.kwb")), 0);
}

TEST_F(FileStateCacheTest, PathOutsideTheRootCausesNoReload)
{
    TFileIndexFixture db(TestEnv::Root());
    db.SetRow(QStringLiteral("/a.kwb"), 0);
    auto cache = newCache();
    EXPECT_EQ(cache->GetFileState(TestEnv::Root() + QStringLiteral("/Other/a.kwb")), -1);
    // Equal to the cloud path of a row, but as a local path it lies outside the root.
    EXPECT_EQ(cache->GetFileState(QStringLiteral("/a.kwb")), -1);
    // Even a new, still empty cache turns such paths away before it loads rows.
    EXPECT_EQ(log->Count(kRefresh), 0);
    EXPECT_EQ(cache->GetFileState(db.LocalPath(QStringLiteral("/a.kwb"))), 0);
    EXPECT_EQ(log->Count(kRefresh), 1);
}

TEST_F(FileStateCacheTest, UnchangedIndexReloadsEvery5000Ms)
{
    TFileIndexFixture db(TestEnv::Root());
    db.SetRow(QStringLiteral("/a.kwb"), 1);
    const QString file = db.LocalPath(QStringLiteral("/a.kwb"));
    // The limit itself does not reload: 5000 ms after the load still answers from memory, 5001 ms
    // loads again. The elapsed time has to be an unsigned difference, as 0x00000800 - 0xFFFFF000
    // gives 6144 although the later count is the smaller number.
    const struct {
        uint32_t start;
        uint32_t later;
        bool reloads;
    } cases[] = {
        {100000, 104000, false},
        {100000, 105000, false},
        {100000, 105001, true},
        {100000, 106000, true},
        {0xFFFFF000u, 0x00000800u, true},  // 6144 ms across the wrap of the tick count
        {0xFFFFFF00u, 0x00000A00u, false}, // 2816 ms across the wrap
        {0, 4000, false},                  // a machine that has just started
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.later);
        // A new cache for each case, since a load time kept from the case before would spoil the
        // difference.
        auto cache = newCache();
        now = c.start;
        EXPECT_EQ(cache->GetFileState(file), 1);
        const int loads = log->Count(kRefresh);
        // Looks in between (within the 5000 ms) find the index unchanged and load nothing.
        for (uint32_t t = c.start + 300; t - c.start < std::min<uint32_t>(c.later - c.start, 5000); t += 300) {
            // For later = 105001 these looks fall at 300, 600 and so on to 4800 ms. They must not
            // restart the 5000 ms, which run from the last load, or the reload expected below
            // would not come.
            now = t;
            EXPECT_EQ(cache->GetFileState(file), 1);
        }
        // Covers the start at 0 too: a cache taking load time 0 for "never loaded" would have
        // loaded again here.
        EXPECT_EQ(log->Count(kRefresh), loads);
        now = c.later;
        EXPECT_EQ(cache->GetFileState(file), 1);
        EXPECT_EQ(log->Count(kRefresh), loads + (c.reloads ? 1 : 0));
    }
}

// The client commits a new state and sends its change notice; the explorer
// asks again. The cache takes the change up at the first lookup 250 ms or
// more after its last look at the database, not only at its next reload.
TEST_F(FileStateCacheTest, ChangedIndexIsSeenWithinAQuarterSecond)
{
    TFileIndexFixture db(TestEnv::Root());
    const QString file = db.LocalPath(QStringLiteral("/a.kwb"));
    // Here the limit itself counts: 249 ms still answers the old state, 250 ms the new one.
    const struct {
        uint32_t start;
        uint32_t later;
        bool seen;
    } cases[] = {
        {100000, 100100, false},
        {100000, 100249, false},
        {100000, 100250, true},
        {100000, 104000, true},
        {0xFFFFFF80u, 0x00000100u, true},   // 384 ms across the wrap of the tick count
        {0xFFFFFFF0u, 0x00000010u, false},  // 32 ms across the wrap
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.later);
        // Puts the row back to 1, as the case before left it at 0.
        db.SetRow(QStringLiteral("/a.kwb"), 1);
        auto cache = newCache();
        now = c.start;
        EXPECT_EQ(cache->GetFileState(file), 1);
        const int loads = log->Count(kRefresh);
        // Committed after the load while the clock stands still, so the cache learns of it only by
        // looking at the database again.
        db.SetState(QStringLiteral("/a.kwb"), 0);
        now = c.later;
        EXPECT_EQ(cache->GetFileState(file), c.seen ? 0 : 1);
        EXPECT_EQ(log->Count(kRefresh), loads + (c.seen ? 1 : 0));
        if (!c.seen) {
            // A look too early does not put the next one off.
            now = c.start + 250;
            // For later = 100100 this lookup comes 150 ms after the early one but 250 ms after the
            // load. If the early one had restarted the wait, the answer would still be 1.
            EXPECT_EQ(cache->GetFileState(file), 0);
            EXPECT_EQ(log->Count(kRefresh), loads + 1);
        }
    }
}

TEST_F(FileStateCacheTest, RefreshKinds)
{
    TFileIndexFixture db(TestEnv::Root());
    db.SetRow(QStringLiteral("/synced.kwb"), 0);
    db.SetRow(QStringLiteral("/pending.kwb"), 2);
    const QString synced = db.LocalPath(QStringLiteral("/synced.kwb"));
    const QString pending = db.LocalPath(QStringLiteral("/pending.kwb"));
    // Kind 0 leaves the row in state 0 and drops the one in state 2, kind 1 does the reverse; -1
    // and the arbitrary 7 load both.
    const struct {
        int kind;
        int synced, pending;
    } cases[] = {{0, 0, -1}, {1, -1, 2}, {-1, 0, 2}, {7, 0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        auto cache = newCache();
        EXPECT_EQ(cache->GetFileState(synced), 0);  // opens the database and loads all
        // Replaces what the first lookup loaded: after kind 0 the pending file answers -1 although
        // it was known before. The clock does not move, so the lookups below cause no reload of
        // their own.
        cache->Refresh(c.kind);
        EXPECT_EQ(cache->GetFileState(synced), c.synced);
        EXPECT_EQ(cache->GetFileState(pending), c.pending);
    }
}

TEST_F(FileStateCacheTest, ClientNotSignedIn)
{
    auto cache = newCache();
    const QString path = TestEnv::Root() + QStringLiteral("/Cloud/a.kwb");
    EXPECT_EQ(cache->GetFileState(path), -1);
    EXPECT_EQ(cache->GetFileState(path), -1);
    // A failed opening is not remembered: both lookups tried, though no time passed between them.
    EXPECT_EQ(log->Count(QStringLiteral("Open FileIndexs.db Failed :|")), 2);

    // Signed in with the folder named, but no database in it yet.
    TRegistry reg;
    reg.OpenKey(QStringLiteral("\\Software\\Korvane\\Nimbra\\System"), true);
    // Named without a final separator; the logged path below shows that one is put in.
    reg.WriteString(QStringLiteral("Current"), TestEnv::Root() + QStringLiteral("/data"));
    EXPECT_EQ(cache->GetFileState(path), -1);
    EXPECT_EQ(log->Count(QStringLiteral("Open FileIndexs.db Failed :|") + TestEnv::Root() +
                         QStringLiteral("/data/FileIndexs.db")),
              1);

    // The next lookup tries again and finds the database once it is there.
    TFileIndexFixture db(TestEnv::Root());
    db.SetRow(QStringLiteral("/a.kwb"), 12);
    // The same cache object, at the same tick count, now finds the row.
    EXPECT_EQ(cache->GetFileState(path), 12);
}

TEST_F(FileStateCacheTest, DatabaseThatCannotBeReadAnswersNoState)
{
    TFileIndexFixture db(TestEnv::Root());
    db.SetRow(QStringLiteral("/a.kwb"), 0);
    QFile f(db.DbFile() + QStringLiteral(".broken"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    TRegistry reg;
    reg.OpenKey(QStringLiteral("\\Software\\Korvane\\Nimbra\\System"), true);
    // Has to follow the fixture's constructor, which points "Current" to its own intact database.
    reg.WriteString(QStringLiteral("Current"), TestEnv::Root() + QStringLiteral("/broken/"));
    QDir().mkpath(TestEnv::Root() + QStringLiteral("/broken"));
    QFile::rename(db.DbFile() + QStringLiteral(".broken"), TestEnv::Root() + QStringLiteral("/broken/FileIndexs.db"));
    auto cache = newCache();
    // The intact database has a row for this file, so -1 shows that the unreadable one was asked,
    // and that the failure ends in an answer and not in an exception.
    EXPECT_EQ(cache->GetFileState(db.LocalPath(QStringLiteral("/a.kwb"))), -1);
}

// Explorer threads ask while other lookups reload: no lookup may see the
// dictionary half refilled (a file with a row always has a state).
TEST_F(FileStateCacheTest, LookupsDuringReloadsSeeAWholeCache)
{
    TFileIndexFixture db(TestEnv::Root());
    for (int i = 0; i < 300; ++i)
        db.SetRow(QStringLiteral("/f%1.kwb").arg(i), i % 2);
    // Row 299 has state 299 % 2 = 1, so an answer other than 1 means the row was missing at that
    // moment.
    const QString probe = db.LocalPath(QStringLiteral("/f299.kwb"));
    auto cache = newCache();
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, asked{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            while (!stop) {
                now += 6000;  // every lookup finds the cache due
                if (cache->GetFileState(probe) != 1)
                    ++bad;
                ++asked;
            }
        });
    // Ends by lookups done, not by time, so a slow machine does the same amount of work.
    while (asked < 600)
        std::this_thread::yield();
    stop = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(bad, 0);
    // Proves that reloads did run beside the lookups; without them bad would be 0 for no reason.
    EXPECT_GT(log->Count(kRefresh), 10);
}

TEST_F(FileStateCacheTest, ReadRegString)
{
    const QString key = QStringLiteral("\\Software\\Korvane\\Test");
    QString value = QStringLiteral("kept");
    // A missing value counts as read: true, with the old text replaced by an empty one.
    EXPECT_TRUE(ReadRegString(key, QStringLiteral("Missing"), value, HKEY_CURRENT_USER));
    EXPECT_EQ(value, QString());
    TRegistry reg;
    EXPECT_TRUE(reg.KeyExists(key));  // created on the way
    reg.OpenKey(key, true);
    reg.WriteString(QStringLiteral("Text"), QStringLiteral("/data/"));
    reg.WriteInteger(QStringLiteral("Number"), 3);
    EXPECT_TRUE(ReadRegString(key, QStringLiteral("Text"), value, HKEY_CURRENT_USER));
    EXPECT_EQ(value, QStringLiteral("/data/"));
    value = QStringLiteral("kept");
    // A value of another type is a failure and leaves the caller's text as it was.
    EXPECT_FALSE(ReadRegString(key, QStringLiteral("Number"), value, HKEY_CURRENT_USER));
    EXPECT_EQ(value, QStringLiteral("kept"));
}

TEST_F(FileStateCacheTest, LogAlreadyStartedByAnotherModule)
{
    // SetUp has already set a log server, and the line has to arrive there. The empty first part
    // leaves just the "|".
    ShellLog(QString(), QStringLiteral("first"));
    EXPECT_EQ(log->Lines(), QStringList{QStringLiteral("|first")});
}

// Overlays created at the same moment on several threads share one cache.
TEST_F(FileStateCacheTest, FirstOverlaysOnManyThreadsMakeOneCache)
{
    TComServer server;
    CreateIconOverlayFactories(server);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    std::vector<TComPtr<IShellIconOverlayIdentifier>> objects(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            // Holds each thread until all eight have arrived, so the creations start nearly
            // together.
            while (ready < 8)
                std::this_thread::yield();
            // Threads 5 to 7 use factories 0 to 2 again, so the cache is shared within a factory
            // and between factories. Each thread writes just its own element of a vector that no
            // longer grows, which needs no lock.
            server.Factories()[t % 5]->CreateInstance(nullptr, IID_IShellIconOverlayIdentifier, objects[t].Out());
        });
    for (auto& t : threads)
        t.join();
    for (const auto& o : objects)
        EXPECT_TRUE(o);
    EXPECT_EQ(log->Count(QStringLiteral("TFileStateCache|Create")), 1);
    // The overlays go before the shared cache, and both while the test's log still stands, so the
    // Destroy line is counted.
    objects.clear();
    ReleaseSharedFileState();
    EXPECT_EQ(log->Count(QStringLiteral("TFileStateCache|Destroy")), 1);
}
