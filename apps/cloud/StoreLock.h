// The lock over korvane-cloud's one writing connection.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace cloud {

// Re-entrant. Threads that wait take it by turns of the accounts they work
// for, each account's threads in the order they asked: one account sending
// many writes at once makes another's call wait behind one of them, not
// behind all of them. In each round, of the accounts whose turn has not
// come, the one whose caller had used least when its call was handed out goes
// first (those alike in the order of their turns): a call of one that asks
// little waits for no round of the busy ones here either, and one that used
// more still waits behind one call of each other account, not all of them.
class StoreLock {
public:
    // The account this thread's locks are taken for until it ends (0: the
    // service's own work and callers not signed in, who share one turn), and
    // the time its caller had used (0: the service's own work).
    class ForAccount {
    public:
        explicit ForAccount(int64_t account, double used = 0);
        ~ForAccount();
        ForAccount(const ForAccount&) = delete;
        ForAccount& operator=(const ForAccount&) = delete;

    private:
        int64_t FOuter;
        double FOuterUsed;
    };

    void lock();
    void unlock();
    bool try_lock();
    // Threads waiting for the lock now, at the gate or in turn.
    size_t Waiting();
    // asking: called by a thread that asks for the lock (not holding it
    // already) once it holds it or is counted among those waiting; freed:
    // called once the lock was let go (to another or to none). Both
    // without the lock's own mutex. Unset (empty functions) before what they
    // call ends.
    void SetWatch(std::function<void()> asking, std::function<void()> freed);
    // What this thread's caller used (see ForAccount).
    static double CallerUsed();
    // A thread waiting for the lock on behalf of others too waits as early
    // as one of them that used this much asks (nothing when it does not wait).
    void LowerWaiting(std::thread::id thread, double used);
    // Asked by a thread about to take the lock that does not hold it already,
    // before it waits in turn: it may hold the thread a while first. Set
    // once, before the lock is shared.
    void SetGate(std::function<void()> gate);
    // While it lives, this thread's takings of the lock pass the gate (the
    // thread whose work opens it).
    class PassGate {
    public:
        PassGate();
        ~PassGate();
        PassGate(const PassGate&) = delete;
        PassGate& operator=(const PassGate&) = delete;

    private:
        bool FOuter;
    };

private:
    // The lock, let go, goes to the waiter whose turn it is (under FMutex).
    void HandOver();
    struct Waiter {
        std::thread::id Thread;
        double Used = 0;
        std::condition_variable Granted;
        bool Owner = false;
    };
    std::mutex FMutex;
    std::function<void()> FGate;
    std::function<void()> FAsking, FFreed;
    // Threads held at the gate.
    size_t FAtGate = 0;
    std::thread::id FOwner;
    int FDepth = 0;
    // Who waits, by account, and the accounts in the order their turns come.
    std::map<int64_t, std::deque<Waiter*>> FWaiting;
    std::deque<int64_t> FTurns;
    // Those served in this round that wait again: their turns come in the next.
    std::deque<int64_t> FNextRound;
};

} // namespace cloud
