// The service's store makes an object, its name in the folder and the row
// that names it survive a power cut, in that order, through its own sync
// steps; a sync that fails leaves no row.
#include "CloudStore.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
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
    struct Case {
        const char* Refuse;
        int64_t Rows;
    } cases[] = {{"", 1}, {"object", 0}, {"objects folder", 0}, {"log", 0}};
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
        if (std::string(k.Refuse) == "log")
            want.push_back("objects folder");  // the object's way back
        EXPECT_EQ(kinds, want) << k.Refuse;
        if (k.Rows == 0) {
            // Nothing is left in the object folder that no row names: the
            // object is back where it was, to be stored again.
            EXPECT_TRUE(fs::is_empty(fs::path(dir) / "objects")) << k.Refuse;
            EXPECT_TRUE(fs::exists(part)) << k.Refuse;
            // The error says what failed and where, not what the clean-up met.
            EXPECT_NE(error.find("cannot sync"), std::string::npos) << error;
            EXPECT_EQ(error.find("rollback"), std::string::npos) << error;
        }
    }
}

// A commit whose sync fails leaves every row and file as before the
// transaction, whatever it did: a new object, one already stored, a
// removal it asked for once committed; then the same work commits.
TEST(CloudStoreSync, AFailedCommitSyncLeavesTheFilesAsTheyWereAndCanBeDoneAgain)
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
    EXPECT_EQ(objects(), 1);
    for (const auto& f : {fresh, same, gone})
        EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_FALSE(store.Query("SELECT 1 FROM Counter WHERE Name = 'work'").Step());

    EXPECT_NO_THROW(work());
    EXPECT_EQ(contentRows(store), 2);
    EXPECT_EQ(objects(), 2);
    for (const auto& f : {fresh, same, gone})
        EXPECT_FALSE(fs::exists(f)) << f;
}
