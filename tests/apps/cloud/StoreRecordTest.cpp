// The store records requests from many threads at once, written together
// by whichever thread gets the writer first; its statements stay prepared
// between calls.
#include "CloudStore.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string freshDir(const char* name)
{
    const std::string dir = (TestEnv::Root() + QStringLiteral("/")).toStdString() + name;
    fs::remove_all(dir);
    return dir;
}

// Rows of the request table as another program sees them.
int64_t countOn(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* s = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return n;
}

} // namespace

// Each caller's record is there, once, when its call returns, and each
// caller's records keep the order they were made in.
TEST(CloudStoreRecords, RecordsFromManyThreadsAreWrittenOnceInTheirOrder)
{
    constexpr int Threads = 16, Each = 100;
    const std::string dir = freshDir("records-many");
    cloud::CloudStore store(dir);
    std::atomic<int> missing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            sqlite3* other = nullptr;
            sqlite3_open((dir + "/cloud.db").c_str(), &other);
            for (int i = 0; i < Each; ++i) {
                const std::string target = std::to_string(t) + "/" + std::to_string(i);
                store.RecordRequest("GetVersion", target, "h", "b" + target);
                if (i % 10 == 0 &&
                    countOn(other, "SELECT COUNT(*) FROM Request WHERE Target = '" + target + "'") != 1)
                    ++missing;
            }
            sqlite3_close(other);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(missing.load(), 0) << "a record was not written when its call returned";
    const std::vector<cloud::RequestRow> rows = store.ListRequests("", Threads * Each + 10);
    ASSERT_EQ(rows.size(), static_cast<size_t>(Threads * Each));
    std::map<int, int> last;
    std::map<std::string, int> seen;
    // Listed newest first.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        ++seen[it->Target];
        EXPECT_EQ(it->Body, "b" + it->Target);
        const int t = std::stoi(it->Target.substr(0, it->Target.find('/')));
        const int i = std::stoi(it->Target.substr(it->Target.find('/') + 1));
        EXPECT_EQ(last.count(t) ? last[t] + 1 : 0, i) << "thread " << t << "'s records out of order";
        last[t] = i;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(Threads * Each));
}

// A record the database refuses fails its own call (and any written in the
// same transaction), and nothing after it: it is not tried again and again.
TEST(CloudStoreRecords, ARefusedRecordFailsItsCallsAndNoLaterOne)
{
    const std::string dir = freshDir("records-refused");
    cloud::CloudStore store(dir);
    {
        std::lock_guard<cloud::StoreLock> g(store.Lock());
        store.ExecScript("CREATE TRIGGER refuse BEFORE INSERT ON Request WHEN NEW.Method = 'boom' "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    std::atomic<bool> stop{false};
    std::atomic<int> failedOk{0}, boomWritten{0};
    std::vector<std::thread> threads;
    std::vector<std::vector<std::string>> acknowledged(6);
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; !stop && i < 2000; ++i) {
                const std::string target = std::to_string(t) + "/" + std::to_string(i);
                try {
                    store.RecordRequest("GetVersion", target, "", "");
                    acknowledged[static_cast<size_t>(t)].push_back(target);
                } catch (const cloud::DbError&) {
                    ++failedOk;
                }
            }
        });
    for (int i = 0; i < 50; ++i) {
        try {
            store.RecordRequest("boom", "boom", "", "");
            ++boomWritten;
        } catch (const cloud::DbError& e) {
            EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
        }
    }
    stop = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(boomWritten.load(), 0);
    // Once the refused ones are done, every record is written again.
    for (int i = 0; i < 20; ++i)
        EXPECT_NO_THROW(store.RecordRequest("GetVersion", "after/" + std::to_string(i), "", ""));
    const std::vector<cloud::RequestRow> rows = store.ListRequests("", 5000);
    std::map<std::string, int> listed;
    for (const auto& r : rows)
        ++listed[r.Target];
    EXPECT_EQ(listed.count("boom"), 0u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(listed["after/" + std::to_string(i)], 1);
    // Acknowledged records are there, unless pushed out by newer ones.
    if (rows.size() < 2000)
        for (const auto& mine : acknowledged)
            for (const auto& target : mine)
                EXPECT_EQ(listed[target], 1) << target;
}

// A statement kept for the next call holds no read open once its caller is
// done, even one that did not read all its rows: the log can be started
// again from its beginning. The same text asked again while it is in use
// gets a statement of its own.
TEST(CloudStoreRecords, KeptStatementsHoldNoReadAndNestedOnesWork)
{
    const std::string dir = freshDir("kept");
    cloud::CloudStore store(dir);
    for (int i = 0; i < 30; ++i)
        store.RecordRequest("M" + std::to_string(i % 3), "t" + std::to_string(i), "", "");
    {
        std::lock_guard<cloud::StoreLock> g(store.Lock());
        const char* sql = "SELECT Seq FROM Request ORDER BY Seq";
        cloud::Stmt outer = store.Query(sql);
        int outerRows = 0, innerRows = 0;
        while (outer.Step()) {
            ++outerRows;
            cloud::Stmt inner = store.Query(sql);
            while (inner.Step())
                ++innerRows;
        }
        EXPECT_EQ(outerRows, 30);
        EXPECT_EQ(innerRows, 30 * 30);
        // Stepped once only, then done with.
        cloud::Stmt partly = store.Query(sql);
        ASSERT_TRUE(partly.Step());
    }
    store.RecordRequest("after", "t", "", "");
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir + "/cloud.db").c_str(), &other), SQLITE_OK);
    // (A connection checkpoints a log only once it has read the database.)
    EXPECT_EQ(countOn(other, "SELECT COUNT(*) FROM Request"), 31);
    int log = -1, copied = -1;
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(other, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log, &copied), SQLITE_OK)
        << sqlite3_errmsg(other);
    sqlite3_close(other);
    EXPECT_EQ(fs::file_size(dir + "/cloud.db-wal"), 0u);
}
