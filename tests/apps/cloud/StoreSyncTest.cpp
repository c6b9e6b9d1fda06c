// The service's store makes an object, its name in the folder and the row
// that names it survive a power cut, in that order, through its own sync
// steps; a sync that fails leaves no row, and a commit that fails removes
// nothing its rows name (they may come back from the log); the start
// settles what a kill or such a commit left.
#include "CloudStore.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What the store synced, by the kind of file: "object", "objects folder", "log".
struct SyncRecord {
    std::mutex Lock;
    std::vector<std::string> Kinds;
    std::string Refuse;

    bool Take(const std::string& path)
    {
        std::string kind = "other";
        if (path.size() >= 4 && path.compare(path.size() - 4, 4, "-wal") == 0)
            kind = "log";
        else if (fs::path(path).filename() == "objects")
            kind = "objects folder";
        else if (fs::path(path).filename() == "part.obj")
            kind = "object";
        std::lock_guard<std::mutex> g(Lock);
        Kinds.push_back(kind);
        return kind != Refuse;
    }
};

int64_t contentRows(cloud::CloudStore& store)
{
    cloud::Stmt s = store.Query("SELECT COUNT(*) FROM Content");
    s.Step();
    return s.Int(0);
}

} // namespace

TEST(CloudStoreSync, ContentIsSyncedBeforeItsRowAndAFailedSyncLeavesNone)
{
    // Objects: what the object folder holds after it. A commit whose log
    // sync failed may come back from the log at the next start: its object
    // stays (and the file it came from, to be stored again).
    struct Case {
        const char* Refuse;
        int64_t Rows;
        int Objects;
    } cases[] = {{"", 1, 1}, {"object", 0, 0}, {"objects folder", 0, 0}, {"log", 0, 1}};
    for (const Case& k : cases) {
        const std::string dir = (TestEnv::Root() + QStringLiteral("/sync-")).toStdString() + k.Refuse;
        cloud::CloudStore store(dir);
        const std::string part = store.UploadFile("part.obj");
        std::ofstream(part) << "content";
        SyncRecord record;
        record.Refuse = k.Refuse;
        cloud::SetSyncCall([&](const std::string& path) { return record.Take(path); });
        std::string error;
        try {
            std::lock_guard<cloud::StoreLock> g(store.Lock());
            // As a call that acknowledges stored content commits.
            cloud::SyncedCommits synced(store);
            cloud::WriteTransaction t(store);
            store.StoreContent(part, "9a0364b9e99bb480dd25e1f0284c8555", 7, "mgNkuembtIDdJeHwKEyFVQ==", "1", "");
            t.Commit();
        } catch (const cloud::DbError& e) {
            error = e.what();
        }
        cloud::SetSyncCall(nullptr);
        EXPECT_EQ(!error.empty(), k.Rows == 0) << k.Refuse;
        EXPECT_EQ(contentRows(store), k.Rows) << k.Refuse;
        std::vector<std::string> kinds;
        for (const auto& kind : record.Kinds)
            if (kind != "other")
                kinds.push_back(kind);
        // Each step in its order, up to the one refused.
        const std::vector<std::string> all = {"object", "objects folder", "log"};
        std::vector<std::string> want;
        for (const auto& kind : all) {
            want.push_back(kind);
            if (kind == k.Refuse)
                break;
        }
        EXPECT_EQ(kinds, want) << k.Refuse;
        EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(dir) / "objects"), fs::directory_iterator()),
                  k.Objects)
            << k.Refuse;
        if (k.Rows == 0) {
            // The file is where it was, to be stored again.
            EXPECT_TRUE(fs::exists(part)) << k.Refuse;
            // The error says what failed and where, not what the clean-up met.
            EXPECT_NE(error.find("cannot sync"), std::string::npos) << error;
            EXPECT_EQ(error.find("rollback"), std::string::npos) << error;
        }
    }
}

// A commit whose sync fails rolls back every row and removes no file,
// whatever it did: a new object (kept, as the log may bring its row back),
// one already stored, a removal it asked for once committed; then the same
// work commits, taking the object the failed commit left.
TEST(CloudStoreSync, AFailedCommitSyncRemovesNothingAndCanBeDoneAgain)
{
    const std::string dir = (TestEnv::Root() + QStringLiteral("/sync-again")).toStdString();
    cloud::CloudStore store(dir);
    const auto put = [&](const std::string& name, const std::string& text) {
        const std::string file = store.UploadFile(name);
        std::ofstream(file) << text;
        return file;
    };
    const auto objects = [&] {
        return std::distance(fs::directory_iterator(fs::path(dir) / "objects"), fs::directory_iterator());
    };
    // One content is stored already.
    {
        std::lock_guard<cloud::StoreLock> g(store.Lock());
        cloud::WriteTransaction t(store);
        store.StoreContent(put("first", "content"), "9a0364b9e99bb480dd25e1f0284c8555", 7, "mgNkuembtIDdJeHwKEyFVQ==",
                           "1", "");
        t.Commit();
    }
    const std::string fresh = put("fresh", "other"), same = put("same", "content"), gone = put("gone", "x");
    const auto work = [&] {
        std::lock_guard<cloud::StoreLock> g(store.Lock());
        cloud::SyncedCommits synced(store);
        cloud::WriteTransaction t(store);
        store.StoreContent(fresh, "795f3202b17cb6bc3d4b771d8c6c9eaf", 5, "x", "2", "");
        store.StoreContent(same, "9a0364b9e99bb480dd25e1f0284c8555", 7, "mgNkuembtIDdJeHwKEyFVQ==", "1", "");
        store.AfterCommit([&] { fs::remove(gone); });
        store.Exec("INSERT INTO Counter(Name, Value) VALUES('work', 1)");
        t.Commit();
    };
    cloud::SetSyncCall([](const std::string& path) { return path.size() < 4 || path.compare(path.size() - 4, 4, "-wal") != 0; });
    EXPECT_THROW(work(), cloud::DbError);
    cloud::SetSyncCall(nullptr);
    EXPECT_EQ(contentRows(store), 1);
    EXPECT_EQ(objects(), 2);
    for (const auto& f : {fresh, same, gone})
        EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_FALSE(store.Query("SELECT 1 FROM Counter WHERE Name = 'work'").Step());

    EXPECT_NO_THROW(work());
    EXPECT_EQ(contentRows(store), 2);
    EXPECT_EQ(objects(), 2);
    for (const auto& f : {fresh, same, gone})
        EXPECT_FALSE(fs::exists(f)) << f;
}

namespace {

// The pages of a file in the page cache not yet handed to the disk (the
// kernel's cachestat; the same number on every architecture). -1 when the
// kernel has no such call.
int64_t dirtyPages(const std::string& file)
{
    struct Range {
        uint64_t Off = 0, Len = 0;
    } range;
    struct Stat {
        uint64_t Cache, Dirty, Writeback, Evicted, RecentlyEvicted;
    } stat{};
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const long rc = ::syscall(451, fd, &range, &stat, 0);
    ::close(fd);
    return rc == 0 ? static_cast<int64_t>(stat.Dirty) : -1;
}

} // namespace

// Commits that are not synced leave the log's pages in memory until some
// sync writes them all: a synced commit beside busy writers then waited for
// megabytes that were not its own. The log is handed to the disk as it is
// committed, whatever the commits' sizes and number: at the end no more
// than the last few dozen pages are left, and on the way no more than a few
// times that.
TEST(CloudStoreSync, TheLogIsHandedToTheDiskAsItIsCommitted)
{
    struct Case {
        const char* Name;
        int Commits, RowsEach, RowBytes;
        // Checkpoints between commits, as the service's own thread runs
        // them: the log is started again from its beginning on the way.
        int CheckpointEvery = 0;
    } cases[] = {
        {"one small row a commit", 1200, 1, 100},
        {"batches of rows", 160, 40, 400},
        {"a large row a commit", 60, 1, 100000},
        {"commits larger than a write-out", 8, 1, 1 << 20},
        {"the log started again", 2400, 1, 100, 1000},
    };
    for (const Case& k : cases) {
        const std::string dir =
            (TestEnv::Root() + QStringLiteral("/writeout-%1-%2").arg(k.Commits).arg(k.CheckpointEvery)).toStdString();
        cloud::CloudStore store(dir);
        store.StopWriterCheckpoints();
        store.WriteOutLogAsCommitted();
        const std::string log = dir + "/cloud.db-wal";
        if (dirtyPages(dir + "/cloud.db") < 0)
            GTEST_SKIP() << "the kernel cannot tell a file's unwritten pages";
        std::vector<int64_t> samples;
        const std::string pad(static_cast<size_t>(k.RowBytes), 'w');
        for (int c = 0; c < k.Commits; ++c) {
            {
                std::lock_guard<cloud::StoreLock> g(store.Lock());
                cloud::WriteTransaction t(store);
                for (int r = 0; r < k.RowsEach; ++r)
                    store.Exec("INSERT OR REPLACE INTO Counter(Name, Value) VALUES(?, ?)",
                               std::to_string(c) + "-" + std::to_string(r) + pad, int64_t{c});
                t.Commit();
            }
            if (c % std::max(1, k.Commits / 100) == 0)
                samples.push_back(dirtyPages(log));
            if (k.CheckpointEvery && c % k.CheckpointEvery == 0)
                store.Checkpoint();
        }
        // The log's pages (the file's, when it was started again).
        const int64_t written = static_cast<int64_t>(fs::file_size(log) / 4096);
        // The write-out runs on its own thread: it catches up in a moment
        // (longer on a loaded disk).
        constexpr int64_t LastFew = 96;
        int64_t left = dirtyPages(log);
        for (int i = 0; i < 500 && left > LastFew; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            left = dirtyPages(log);
        }
        // On the way the thread may lag behind a writer that never pauses
        // (a loaded machine): most of the time it has caught up.
        std::sort(samples.begin(), samples.end());
        const int64_t median = samples[samples.size() / 2], peak = samples.back();
        std::printf("%s: %lld pages in the log, unwritten on the way %lld (at most %lld), %lld at the end\n", k.Name,
                    static_cast<long long>(written), static_cast<long long>(median), static_cast<long long>(peak),
                    static_cast<long long>(left));
        EXPECT_LE(left, LastFew) << k.Name;
        // A sample taken just after a commit finds its pages too. Left
        // unwritten, the log's pages would pile up to half of those written
        // by the median sample; a write-out that lags behind on a loaded
        // machine (load 58: 632 pages of 3277) stays well below that.
        const int64_t commitPages = static_cast<int64_t>(k.RowsEach) * k.RowBytes / 4096;
        EXPECT_LE(median, 4 * LastFew + 2 * commitPages + written / 8) << k.Name;
    }
}

// The start settles what a kill or a failed commit left, removing nothing:
// an object that no row names, and an upload's object whose request ended,
// are set aside (kept, named, counted); a content whose object is missing
// keeps its row and every file that holds it, marked missing, those files
// moved to a new version once (devices hear of the mark as a change); an
// upload's object stays exactly while its request waits to be completed.
// The mark goes when the object is back with the right bytes (by hand, or
// stored again), never for other bytes; its going is a change again.
TEST(CloudStoreSync, TheStartSettlesObjectsAndRowsThatDoNotMeetAndRemovesNothing)
{
    const std::string dir = (TestEnv::Root() + QStringLiteral("/settle")).toStdString();
    cloud::CloudStore store(dir);
    const int64_t alice = store.AddUser("alice", ""), bob = store.AddUser("bob", "");
    const auto put = [&](const std::string& name, const std::string& text) {
        const std::string file = store.UploadFile(name);
        std::ofstream(file) << text;
        return file;
    };
    const std::string kept = "9a0364b9e99bb480dd25e1f0284c8555", lost = "795f3202b17cb6bc3d4b771d8c6c9eaf";
    std::string lostObject;
    {
        std::lock_guard<cloud::StoreLock> g(store.Lock());
        cloud::WriteTransaction t(store);
        store.StoreContent(put("a", "content"), kept, 7, "x", "1", "");
        store.Exec("UPDATE Counter SET Value = 10 WHERE Name = 'DataVer'");
        lostObject = store.StoreContent(put("b", "other"), lost, 5, "y", "2", "").ObjKey;
        for (const auto& [user, path, fileId] : {std::tuple{alice, "/kept.txt", kept}, std::tuple{alice, "/gone.txt", lost},
                                                 std::tuple{bob, "/also.txt", lost}})
            store.Exec("INSERT INTO Node(UserId, Path, FileId, Size, DataVer, ModiTime) VALUES(?, ?, ?, 1, 1, 0)", user,
                       path, fileId);
        struct Upload {
            const char* ReqId;
            int64_t ObjSize;
        };
        for (const Upload& u : {Upload{"waiting", 7}, Upload{"unput", -1}, Upload{"objectlost", 7}})
            store.Exec("INSERT INTO Upload(ReqId, UserId, Path, Hash, Size, Ver, Created, ObjSize) "
                       "VALUES(?, ?, '/u.txt', ?, 7, 0, 0, ?)",
                       u.ReqId, alice, kept, u.ObjSize);
        t.Commit();
    }
    fs::remove(store.ObjectFile(lostObject));
    const std::string stray = "0123456789abcdef0123456789abcdef";
    std::ofstream(store.ObjectFile(stray)) << "left by a kill";
    for (const char* name : {"waiting.obj", "unput.obj", "ended.obj"})
        put(name, "content");
    const auto treeVers = [&] { return std::pair{store.FindUserById(alice)->TreeVer, store.FindUserById(bob)->TreeVer}; };
    const auto before = treeVers();
    const auto names = [](const fs::path& folder, const char* ext = nullptr) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder))
            if (!ext || e.path().extension() == ext)
                out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };

    cloud::CloudStore::Settled settled = store.SettleFiles();
    EXPECT_EQ(settled.Objects, 1);
    EXPECT_EQ(settled.UploadObjects, 2);
    std::sort(settled.MovedAside.begin(), settled.MovedAside.end());
    const std::vector<std::string> aside = {stray, "upload-ended.obj", "upload-unput.obj"};
    EXPECT_EQ(settled.MovedAside, aside);
    EXPECT_EQ(names(store.AsideFolder()), aside);
    EXPECT_EQ(settled.Missing, (std::vector<std::string>{"alice:/gone.txt (content " + lost + ")",
                                                         "bob:/also.txt (content " + lost + ")"}));
    EXPECT_EQ(names(fs::path(dir) / "objects"), std::vector<std::string>{store.FindContent(kept)->ObjKey});
    EXPECT_EQ(names(fs::path(dir) / "uploads", ".obj"), std::vector<std::string>{"waiting.obj"});
    // Every row stays; the lost content is marked, and no tree moved.
    ASSERT_TRUE(store.FindContent(lost));
    EXPECT_NE(store.FindContent(lost)->Missing, 0);
    EXPECT_EQ(store.FindContent(kept)->Missing, 0);
    std::vector<std::string> paths;
    {
        cloud::Stmt s = store.Query("SELECT Path FROM Node ORDER BY Path");
        while (s.Step())
            paths.push_back(s.Text(0));
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/also.txt", "/gone.txt", "/kept.txt"}));
    const auto marked = treeVers();
    EXPECT_GT(marked.first, before.first);
    EXPECT_GT(marked.second, before.second);
    {
        cloud::Stmt s = store.Query("SELECT Path FROM Node WHERE DataVer = ? ORDER BY Path", marked.first);
        std::vector<std::string> moved;
        while (s.Step())
            moved.push_back(s.Text(0));
        EXPECT_EQ(moved, (std::vector<std::string>{"/also.txt", "/gone.txt"}));
    }
    {
        const auto missing = store.ListMissing();
        std::vector<std::string> listed;
        for (const auto& m : missing)
            listed.push_back(m.Name + " " + m.FileId);
        EXPECT_EQ(listed, (std::vector<std::string>{"alice:/gone.txt " + lost, "bob:/also.txt " + lost}));
    }
    // The request whose object is gone takes a PUT again.
    {
        cloud::Stmt s = store.Query("SELECT ObjSize FROM Upload WHERE ReqId = 'objectlost'");
        ASSERT_TRUE(s.Step());
        EXPECT_EQ(s.Int(0), -1);
    }

    // A second start finds nothing new: nothing is set aside or marked again.
    settled = store.SettleFiles();
    EXPECT_TRUE(settled.MovedAside.empty() && settled.Missing.empty() && settled.Found.empty());
    EXPECT_EQ(treeVers(), marked);
    // Other bytes under the object's name do not end the mark; its own do.
    struct Back {
        const char* Bytes;
        bool Found;
    } backs[] = {{"not it", false}, {"other", true}};
    for (const Back& b : backs) {
        std::ofstream(store.ObjectFile(lostObject), std::ios::trunc) << b.Bytes;
        settled = store.SettleFiles();
        EXPECT_EQ(settled.Found.size(), b.Found ? 1u : 0u) << b.Bytes;
        EXPECT_EQ(store.FindContent(lost)->Missing == 0, b.Found) << b.Bytes;
    }
    EXPECT_TRUE(store.ListMissing().empty());
    EXPECT_GT(treeVers().first, marked.first);
    EXPECT_GT(treeVers().second, marked.second);
}

// A content marked missing is healed by storing it again: the same row and
// object name, its bytes back, the mark gone; a rollback leaves the mark.
TEST(CloudStoreSync, StoringALostContentAgainHealsIt)
{
    const std::string dir = (TestEnv::Root() + QStringLiteral("/heal")).toStdString();
    cloud::CloudStore store(dir);
    const auto put = [&](const std::string& name, const std::string& text) {
        const std::string file = store.UploadFile(name);
        std::ofstream(file) << text;
        return file;
    };
    const std::string id = "795f3202b17cb6bc3d4b771d8c6c9eaf";
    const auto store5 = [&](const std::string& file, bool commit) {
        std::lock_guard<cloud::StoreLock> g(store.Lock());
        cloud::WriteTransaction t(store);
        const cloud::ContentRow row = store.StoreContent(file, id, 5, "y", "2", "");
        if (commit)
            t.Commit();
        return row;
    };
    const std::string objKey = store5(put("first", "other"), true).ObjKey;
    fs::remove(store.ObjectFile(objKey));
    ASSERT_EQ(store.SettleFiles().Missing.size(), 1u);

    store5(put("rolled-back", "other"), false);
    EXPECT_NE(store.FindContent(id)->Missing, 0);

    const cloud::ContentRow healed = store5(put("again", "other"), true);
    EXPECT_EQ(healed.ObjKey, objKey);
    EXPECT_EQ(healed.Missing, 0);
    EXPECT_EQ(store.FindContent(id)->Missing, 0);
    std::ifstream in(store.ObjectFile(objKey));
    std::string bytes;
    std::getline(in, bytes);
    EXPECT_EQ(bytes, "other");
    // What the rolled-back heal left at the object's name was kept beside
    // it, unread (the heal reads nothing under the store's writer), and the
    // next start sets it aside; nothing else is left.
    const std::vector<std::string> aside = store.SettleFiles().MovedAside;
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0].rfind(objKey + ".replaced-", 0), 0u) << aside[0];
    EXPECT_TRUE(store.SettleFiles().MovedAside.empty());
}

// A store of an earlier version, without the mark: opened, its contents are
// all present, and a start marks the one whose object is gone.
TEST(CloudStoreSync, AnEarlierStoreGainsTheMarkOfMissingObjects)
{
    const std::string dir = (TestEnv::Root() + QStringLiteral("/earlier")).toStdString();
    std::string objKey;
    {
        cloud::CloudStore store(dir);
        const std::string file = store.UploadFile("a");
        std::ofstream(file) << "content";
        std::lock_guard<cloud::StoreLock> g(store.Lock());
        cloud::WriteTransaction t(store);
        objKey = store.StoreContent(file, "9a0364b9e99bb480dd25e1f0284c8555", 7, "x", "1", "").ObjKey;
        t.Commit();
        store.ExecScript("DROP INDEX MissingContent; ALTER TABLE Content DROP COLUMN Missing");
    }
    fs::remove(fs::path(dir) / "objects" / objKey);
    cloud::CloudStore store(dir);
    EXPECT_EQ(store.FindContent("9a0364b9e99bb480dd25e1f0284c8555")->Missing, 0);
    EXPECT_EQ(store.SettleFiles().Missing.size(), 1u);
    EXPECT_NE(store.FindContent("9a0364b9e99bb480dd25e1f0284c8555")->Missing, 0);
}
