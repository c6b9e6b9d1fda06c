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
        bool failed = false;
        try {
            std::lock_guard<cloud::StoreLock> g(store.Lock());
            // As a call that acknowledges stored content commits.
            cloud::SyncedCommits synced(store);
            store.ExecScript("BEGIN IMMEDIATE");
            try {
                store.StoreContent(part, "9a0364b9e99bb480dd25e1f0284c8555", 7, "mgNkuembtIDdJeHwKEyFVQ==", "1", "");
                store.ExecScript("COMMIT");
            } catch (...) {
                store.ExecScript("ROLLBACK");
                throw;
            }
        } catch (const cloud::DbError&) {
            failed = true;
        }
        cloud::SetSyncCall(nullptr);
        EXPECT_EQ(failed, k.Rows == 0) << k.Refuse;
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
        // Nothing is left in the object folder that no row names.
        if (k.Rows == 0 && std::string(k.Refuse) != "log") {
            EXPECT_TRUE(fs::is_empty(fs::path(dir) / "objects")) << k.Refuse;
        }
    }
}
