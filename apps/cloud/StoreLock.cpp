/*
 * Passes one lock between threads by ownership rather than by a race. lock() takes it at once when
 * it is free and nobody waits; otherwise it queues a Waiter under the thread's account. unlock()
 * lets HandOver choose the next waiter and makes it the owner before it wakes, so no newcomer
 * slips in between. FMutex guards the queues, owner and depth, and is let go around the gate and
 * watch callbacks.
 */
#include "StoreLock.h"

#include <algorithm>

namespace cloud {

namespace {

thread_local int64_t tAccount = 0;
thread_local double tUsed = 0;
thread_local bool tPassGate = false;

} // namespace

StoreLock::ForAccount::ForAccount(int64_t account, double used) : FOuter(tAccount), FOuterUsed(tUsed)
{
    tAccount = account;
    tUsed = used;
}

StoreLock::ForAccount::~ForAccount()
{
    tAccount = FOuter;
    tUsed = FOuterUsed;
}

StoreLock::PassGate::PassGate() : FOuter(tPassGate) { tPassGate = true; }

StoreLock::PassGate::~PassGate() { tPassGate = FOuter; }

void StoreLock::SetGate(std::function<void()> gate)
{
    std::lock_guard<std::mutex> g(FMutex);
    FGate = std::move(gate);
}

void StoreLock::SetWatch(std::function<void()> asking, std::function<void()> freed)
{
    std::lock_guard<std::mutex> g(FMutex);
    FAsking = std::move(asking);
    FFreed = std::move(freed);
}

void StoreLock::lock()
{
    std::unique_lock<std::mutex> g(FMutex);
    const std::thread::id self = std::this_thread::get_id();
    if (FDepth > 0 && FOwner == self) {
        ++FDepth;
        return;
    }
    // The watch is called without the mutex (a copy: it may be unset meanwhile).
    bool told = false;
    // Runs at most once per lock(), though it is reached both at the gate and after it. The
    // callers count or queue the thread, or make it the owner, before telling.
    const auto tell = [&] {
        if (FAsking && !told) {
            told = true;
            const std::function<void()> asking = FAsking;
            g.unlock();
            asking();
            g.lock();
        }
    };
    // The gate is set once and never changed after: called without the mutex.
    if (FGate && !tPassGate) {
        ++FAtGate;
        tell();
        g.unlock();
        FGate();
        g.lock();
        --FAtGate;
    }
    if (FDepth == 0 && FWaiting.empty()) {
        FOwner = self;
        FDepth = 1;
        tell();
        return;
    }
    // Lives on this thread's stack: HandOver takes it out of the queue before setting Owner, and
    // lock() does not return until then.
    Waiter w;
    w.Thread = self;
    w.Used = tUsed;
    std::deque<Waiter*>& mine = FWaiting[tAccount];
    if (mine.empty())
        FTurns.push_back(tAccount);
    mine.push_back(&w);
    tell();
    // unlock() hands the lock over: owner and depth are set when this wakes.
    w.Granted.wait(g, [&] { return w.Owner; });
}

void StoreLock::unlock()
{
    std::unique_lock<std::mutex> g(FMutex);
    if (--FDepth > 0)
        return;
    FOwner = std::thread::id();
    HandOver();
    if (!FFreed)
        return;
    const std::function<void()> freed = FFreed;
    g.unlock();
    freed();
}

// With equal use, A waiting three times and B once are served A1, B1, A2, A3: A goes to FNextRound
// after A1, and B's turn is still in FTurns. An account with waiters stands in one of the two
// lists, once.
void StoreLock::HandOver()
{
    if (FTurns.empty())
        FTurns.swap(FNextRound);
    if (FTurns.empty())
        return;
    // Of the accounts whose turn in this round has not come, the one whose
    // first waiter's caller used least; the first in turn of those alike.
    auto turn = FTurns.begin();
    for (auto t = FTurns.begin(); t != FTurns.end(); ++t)
        if (FWaiting.at(*t).front()->Used < FWaiting.at(*turn).front()->Used)
            turn = t;
    const int64_t account = *turn;
    FTurns.erase(turn);
    auto it = FWaiting.find(account);
    Waiter* next = it->second.front();
    it->second.pop_front();
    if (it->second.empty())
        FWaiting.erase(it);
    else
        FNextRound.push_back(account);
    FOwner = next->Thread;
    FDepth = 1;
    next->Owner = true;
    // Notified under FMutex, so the waiter cannot return and destroy Granted during the call.
    next->Granted.notify_one();
}

bool StoreLock::try_lock()
{
    std::lock_guard<std::mutex> g(FMutex);
    const std::thread::id self = std::this_thread::get_id();
    if (FDepth > 0 && FOwner == self) {
        ++FDepth;
        return true;
    }
    if (FDepth > 0 || !FWaiting.empty())
        return false;
    FOwner = self;
    FDepth = 1;
    return true;
}

double StoreLock::CallerUsed() { return tUsed; }

// Only a queue's front is compared in HandOver, so lowering a later waiter does not move it past
// its own account's earlier ones.
void StoreLock::LowerWaiting(std::thread::id thread, double used)
{
    std::lock_guard<std::mutex> g(FMutex);
    for (auto& [account, waiters] : FWaiting)
        for (Waiter* w : waiters)
            if (w->Thread == thread)
                w->Used = std::min(w->Used, used);
}

size_t StoreLock::Waiting()
{
    std::lock_guard<std::mutex> g(FMutex);
    size_t n = FAtGate;
    for (const auto& [account, waiters] : FWaiting)
        n += waiters.size();
    return n;
}

} // namespace cloud
