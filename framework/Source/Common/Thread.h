// The thread class the workers build on: created suspended, started once,
// Terminate/Terminated, free-on-terminate, WaitFor, and Synchronize, which runs
// a procedure on the main thread (the thread of the Qt application object)
// while the calling thread waits for it.
//
// Synchronize posts a queued call into the main thread's event loop and blocks
// until that call has run. WaitFor on the main thread runs such pending calls
// itself while it waits, so destroying a worker that is waiting on the main
// thread never deadlocks: the worker's call runs, the worker goes on and ends.
#pragma once

#include "InterfaceBase.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Notification method (sender).
using TNotifyEvent = std::function<void(TObject* Sender)>;

// Wait without limit.
constexpr uint32_t INFINITE = 0xFFFFFFFFu;

// True on the thread of the Qt application object.
bool IsMainThread();
// Runs every procedure that threads have handed to the main thread and not yet
// run. Call it only on the main thread; true when something ran.
bool CheckSynchronize();
// Keeps the main thread's events and pending Synchronize calls running for
// about Milliseconds; from any other thread it simply sleeps.
void ProcessMainThreadMessages(int Milliseconds);

// Auto-reset event: a successful wait consumes the signal.
class TAutoResetEvent {
public:
    void SetEvent();
    void ResetEvent();
    // True when signalled within Milliseconds (INFINITE: no limit).
    bool WaitFor(uint32_t Milliseconds);

private:
    std::mutex FLock;
    std::condition_variable FCond;
    bool FSignalled = false;
};

class TThread : public TObject {
    KV_CLASS(TThread)
public:
    // Always created suspended: C++ cannot start the body before the derived
    // parts are built, so the owner calls Start (or Resume).
    TThread();
    // Terminates and waits for the thread. A derived class whose Execute uses
    // members of its own calls StopThread() first in its own destructor.
    ~TThread() override;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts a suspended thread; does nothing once started. After this call a
    // free-on-terminate thread may already be gone.
    void Start();
    void Resume() { Start(); }
    void Terminate();
    bool Terminated() const;
    bool Suspended() const;
    // Execute has returned.
    bool Finished() const;
    bool FreeOnTerminate() const { return FFreeOnTerminate; }
    void SetFreeOnTerminate(bool v) { FFreeOnTerminate = v; }
    // Kernel thread id of the thread (it exists from construction on, waiting for Start).
    int ThreadID() const;
    // The error that ended Execute, if any.
    std::exception_ptr FatalException() const { return FFatalException; }

    // Waits until Execute has returned. On the main thread it runs pending
    // Synchronize calls meanwhile; on the thread itself it returns at once.
    // Never call it (nor free the thread) inside one of the thread's own
    // Synchronize calls: the thread waits for that call to return.
    void WaitFor();

    // Runs Proc on the main thread and waits until it has returned; an error
    // raised by Proc is raised again here. On the main thread, and where no
    // application object exists, Proc runs directly.
    static void Synchronize(const std::function<void()>& Proc);

protected:
    virtual void Execute() = 0;
    // Unless the body has ended: Terminate and wake it where a derived class
    // waits on something; then wait for the end.
    void StopThread();
    // Called by StopThread after Terminate so that a waiting body sees it at once.
    virtual void WakeUp() {}

public:
    // Shared with the running thread and with waiters that must not touch a
    // free-on-terminate object after it may have been freed.
    struct TControl {
        std::mutex Lock;
        std::condition_variable Cond;
        std::atomic<bool> Terminated{false};
        std::atomic<bool> Started{false};
        std::atomic<bool> Finished{false};
        bool Abandoned = false;    // freed without being started
        bool SyncPending = false;  // the thread handed a call to the main thread
        std::atomic<int> ThreadID{0};
    };
    const std::shared_ptr<TControl>& Control() const { return FControl; }

private:
    void Run(std::shared_ptr<TControl> ctl);

    std::shared_ptr<TControl> FControl;
    std::thread FThread;
    std::atomic<bool> FFreeOnTerminate{false};
    std::exception_ptr FFatalException;
};
