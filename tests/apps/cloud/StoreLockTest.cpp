#include "StoreLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using cloud::StoreLock;

namespace {

// Waits until count threads are queued on the lock.
void waitForWaiting(StoreLock& lock, size_t count)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (lock.Waiting() < count && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(lock.Waiting(), count);
}

} // namespace

// Threads queued while the lock is held, by account, the time their callers
// had used and the order they asked, and the order they get it in once it
// is let go.
TEST(StoreLock, WaitersTakeTurnsByAccount)
{
    struct Ask {
        int64_t Account;
        double Used;
        std::string Name;
    };
    struct Case {
        const char* Name;
        std::vector<Ask> Asking;
        std::string Served;
    };
    const Case cases[] = {
        {"one account keeps the order of asking", {{7, 0, "a"}, {7, 0, "b"}, {7, 0, "c"}}, "abc"},
        {"a second account waits behind one call of the first",
         {{7, 0, "a"}, {7, 0, "b"}, {7, 0, "c"}, {7, 0, "d"}, {9, 0, "X"}},
         "aXbcd"},
        {"three accounts go round",
         {{7, 0, "a"}, {7, 0, "b"}, {9, 0, "X"}, {9, 0, "Y"}, {0, 0, "s"}, {7, 0, "c"}},
         "aXsbYc"},
        {"an account that asks again goes to the back",
         {{9, 0, "X"}, {7, 0, "a"}, {9, 0, "Y"}, {7, 0, "b"}, {9, 0, "Z"}},
         "XaYbZ"},
        {"a caller that used less goes before the busy ones' round",
         {{7, 500, "a"}, {8, 500, "b"}, {9, 500, "c"}, {5, 20, "X"}},
         "Xabc"},
        {"its next call waits as its time says", {{7, 500, "a"}, {5, 20, "X"}, {5, 900, "Y"}, {8, 600, "b"}}, "XabY"},
        {"many calls of one that used less make another wait behind one of them",
         {{7, 100, "a"}, {7, 110, "b"}, {7, 120, "c"}, {7, 130, "d"}, {9, 200, "X"}},
         "aXbcd"},
        {"the service's own work goes first", {{7, 500, "a"}, {8, 300, "b"}, {0, 0, "s"}}, "sba"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        StoreLock lock;
        std::mutex orderLock;
        std::string served;
        lock.lock();
        std::vector<std::thread> threads;
        for (size_t i = 0; i < c.Asking.size(); ++i) {
            const auto [account, used, name] = c.Asking[i];
            threads.emplace_back([&, account = account, used = used, name = name] {
                StoreLock::ForAccount turn(account, used);
                std::lock_guard<StoreLock> g(lock);
                std::lock_guard<std::mutex> o(orderLock);
                served += name;
            });
            waitForWaiting(lock, i + 1);
        }
        lock.unlock();
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(served, c.Served);
        EXPECT_EQ(lock.Waiting(), 0u);
    }
}

TEST(StoreLock, IsReentrantAndTryLockWaitsItsTurn)
{
    StoreLock lock;
    lock.lock();
    ASSERT_TRUE(lock.try_lock());    // the owner again
    lock.lock();
    lock.unlock();
    lock.unlock();
    std::thread waiter([&] {
        StoreLock::ForAccount turn(5);
        std::lock_guard<StoreLock> g(lock);
    });
    waitForWaiting(lock, 1);
    // Another thread does not jump the queue, even once the owner lets go.
    bool taken = true;
    std::thread([&] { taken = lock.try_lock(); }).join();
    EXPECT_FALSE(taken);
    lock.unlock();
    waiter.join();
    std::thread([&] {
        taken = lock.try_lock();
        if (taken)
            lock.unlock();
    }).join();
    EXPECT_TRUE(taken);
}

// The gate holds a thread about to take the lock, not one that holds it
// already (a nested taking) nor one that passes it (the thread whose work
// opens it).
TEST(StoreLock, TheGateHoldsOnlyThoseAboutToTakeIt)
{
    StoreLock lock;
    std::atomic<int> gated{0};
    lock.SetGate([&] { ++gated; });
    {
        std::lock_guard<StoreLock> g(lock);
        std::lock_guard<StoreLock> nested(lock);
    }
    EXPECT_EQ(gated.load(), 1);
    {
        StoreLock::PassGate pass;
        std::lock_guard<StoreLock> g(lock);
    }
    EXPECT_EQ(gated.load(), 1);
    std::thread([&] { std::lock_guard<StoreLock> g(lock); }).join();
    EXPECT_EQ(gated.load(), 2);
}

// What the front is told of the writer: each taking asks once (a nested one
// not), once the thread holds the lock or is counted among those waiting -
// those held at the gate among them - and each letting go is told.
TEST(StoreLock, TellsWhoAsksAndWhenItFrees)
{
    StoreLock lock;
    std::atomic<bool> open{false};
    std::atomic<int> asked{0}, freed{0};
    std::atomic<size_t> waitingWhenAsked{0};
    lock.SetGate([&] {
        while (!open)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    lock.SetWatch(
        [&] {
            ++asked;
            waitingWhenAsked = lock.Waiting();
        },
        [&] { ++freed; });
    std::thread first([&] {
        std::lock_guard<StoreLock> g(lock);
        std::lock_guard<StoreLock> nested(lock);
    });
    // Held at the gate, it counts as waiting, and it was told so.
    waitForWaiting(lock, 1);
    for (int i = 0; i < 5000 && asked < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(waitingWhenAsked.load(), 1u);
    open = true;
    first.join();
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(freed.load(), 1);
    EXPECT_EQ(lock.Waiting(), 0u);
    // One that waits in turn behind the owner is counted before it is told.
    lock.lock();
    std::thread second([&] { std::lock_guard<StoreLock> g(lock); });
    waitForWaiting(lock, 1);
    for (int i = 0; i < 5000 && asked < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(asked.load(), 3);
    EXPECT_EQ(waitingWhenAsked.load(), 1u);
    lock.unlock();
    second.join();
    EXPECT_EQ(freed.load(), 3);
    lock.SetWatch(nullptr, nullptr);
}
