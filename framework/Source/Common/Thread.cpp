/*
 * Runs a worker on a system thread that is created with the object but held back until Start, and
 * lets it run procedures on the Qt main thread. State that must outlive the object sits in a
 * shared TControl, because a free-on-terminate thread deletes its own object. Synchronize puts a
 * request into GSyncQueue and blocks; CheckSynchronize empties that queue, called from the event
 * loop, from ProcessMainThreadMessages or from a WaitFor on the main thread.
 */
#include "Thread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <deque>
#include <unistd.h>

namespace {

// One procedure handed to the main thread; the caller waits on Done.
struct TSyncRequest {
    std::function<void()> Proc;
    std::mutex Lock;
    std::condition_variable Cond;
    bool Done = false;
    // Written before Done is set under Lock, so the caller may read it once it has seen Done.
    std::exception_ptr Error;
};

std::mutex GSyncLock;
// Shared ownership keeps a request alive while CheckSynchronize is still notifying it, even if its
// caller has already woken and returned.
std::deque<std::shared_ptr<TSyncRequest>> GSyncQueue;

// The control block of the TThread running on this thread, if any.
thread_local TThread::TControl* tlsControl = nullptr;

} // namespace

bool IsMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool CheckSynchronize()
{
    std::deque<std::shared_ptr<TSyncRequest>> batch;
    {
        std::lock_guard<std::mutex> g(GSyncLock);
        // Taking the whole queue out lets the procedures run without GSyncLock, so other threads
        // can go on queueing; what they add waits for a later call.
        batch.swap(GSyncQueue);
    }
    for (const auto& req : batch) {
        try {
            req->Proc();
        } catch (...) {
            // An error goes back to the waiting caller. Let through here, it would leave the rest
            // of the batch undone and those callers blocked.
            req->Error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> g(req->Lock);
            req->Done = true;
        }
        req->Cond.notify_all();
    }
    return !batch.empty();
}

void ProcessMainThreadMessages(int Milliseconds)
{
    if (!IsMainThread()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, Milliseconds)));
        return;
    }
    CheckSynchronize();
    QEventLoop loop;
    QTimer::singleShot(std::max(0, Milliseconds), &loop, &QEventLoop::quit);
    loop.exec();
    CheckSynchronize();
}

// ---- TAutoResetEvent

void TAutoResetEvent::SetEvent()
{
    {
        std::lock_guard<std::mutex> g(FLock);
        FSignalled = true;
    }
    FCond.notify_one();
}

void TAutoResetEvent::ResetEvent()
{
    std::lock_guard<std::mutex> g(FLock);
    FSignalled = false;
}

bool TAutoResetEvent::WaitFor(uint32_t Milliseconds)
{
    std::unique_lock<std::mutex> lk(FLock);
    // Taken as a number, INFINITE would be a limit of about 49.7 days.
    if (Milliseconds == INFINITE)
        FCond.wait(lk, [this] { return FSignalled; });
    else if (!FCond.wait_for(lk, std::chrono::milliseconds(Milliseconds), [this] { return FSignalled; }))
        return false;
    FSignalled = false;
    return true;
}

// ---- TThread

KV_CLASS_IMPL(TThread, TObject) {}

TThread::TThread() : FControl(std::make_shared<TControl>())
{
    // The system thread exists from here on (it has its id) and waits for Start.
    std::shared_ptr<TControl> ctl = FControl;
    FThread = std::thread(&TThread::Run, this, ctl);
    std::unique_lock<std::mutex> lk(ctl->Lock);
    // Zero means that Run has not stored its id yet, so ThreadID() is valid as soon as the
    // constructor returns.
    ctl->Cond.wait(lk, [&] { return ctl->ThreadID != 0; });
}

TThread::~TThread()
{
    if (!FControl->Started) {
        // Never started: let the waiting system thread go without running the body.
        {
            std::lock_guard<std::mutex> g(FControl->Lock);
            FControl->Abandoned = true;
        }
        FControl->Cond.notify_all();
    } else {
        StopThread();
    }
    // A self-freeing thread has detached FThread in Run and so does not try to join itself here.
    if (FThread.joinable())
        FThread.join();
}

void TThread::Start()
{
    // The local reference keeps the control block alive for notify_all, as the started thread may
    // delete this object first.
    std::shared_ptr<TControl> ctl = FControl;
    {
        std::lock_guard<std::mutex> g(ctl->Lock);
        if (ctl->Started)
            return;
        ctl->Started = true;
    }
    ctl->Cond.notify_all();
}

void TThread::Run(std::shared_ptr<TControl> ctl)
{
    {
        std::unique_lock<std::mutex> lk(ctl->Lock);
        ctl->ThreadID = static_cast<int>(gettid());
        ctl->Cond.notify_all();
        ctl->Cond.wait(lk, [&] { return ctl->Started || ctl->Abandoned; });
        if (!ctl->Started) {
            ctl->Finished = true;
            return;
        }
    }
    tlsControl = ctl.get();
    try {
        Execute();
    } catch (...) {
        FFatalException = std::current_exception();
    }
    tlsControl = nullptr;
    // Read before Finished is published, because an owner may destroy the object from then on.
    const bool freeIt = FFreeOnTerminate;
    if (freeIt)
        FThread.detach();
    {
        std::lock_guard<std::mutex> g(ctl->Lock);
        ctl->Finished = true;
    }
    ctl->Cond.notify_all();
    // Beyond this point an owned thread may already be destroyed by its owner.
    if (freeIt)
        delete this;
}

void TThread::Terminate() { FControl->Terminated = true; }
bool TThread::Terminated() const { return FControl->Terminated; }
bool TThread::Suspended() const { return !FControl->Started; }
bool TThread::Finished() const { return FControl->Finished; }
int TThread::ThreadID() const { return FControl->ThreadID; }

void TThread::WaitFor()
{
    std::shared_ptr<TControl> ctl = FControl;
    // A thread that was not started would never finish, and a thread waiting for its own end would
    // block forever.
    if (!ctl->Started || tlsControl == ctl.get())
        return;
    const bool onMain = IsMainThread();
    std::unique_lock<std::mutex> lk(ctl->Lock);
    while (!ctl->Finished) {
        if (!onMain) {
            ctl->Cond.wait(lk, [&] { return ctl->Finished.load(); });
            break;
        }
        // The thread may be waiting for the main thread: serve it.
        ctl->SyncPending = false;
        // The flag is cleared before the queue is served, so a request arriving meanwhile sets it
        // again and the wait below returns at once. The lock is released because the worker needs
        // it to set the flag.
        lk.unlock();
        CheckSynchronize();
        lk.lock();
        ctl->Cond.wait(lk, [&] { return ctl->Finished || ctl->SyncPending; });
    }
}

void TThread::StopThread()
{
    if (!FControl->Finished) {
        Terminate();
        WakeUp();
    }
    WaitFor();
}

void TThread::Synchronize(const std::function<void()>& Proc)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        Proc();
        return;
    }
    auto req = std::make_shared<TSyncRequest>();
    req->Proc = Proc;
    {
        std::lock_guard<std::mutex> g(GSyncLock);
        GSyncQueue.push_back(req);
    }
    // The request is already queued when the flag is raised; the other way round, a woken WaitFor
    // could find the queue empty and sleep again.
    if (TControl* ctl = tlsControl) {
        {
            std::lock_guard<std::mutex> g(ctl->Lock);
            ctl->SyncPending = true;
        }
        ctl->Cond.notify_all();
    }
    // This serves a main thread that sits in its event loop. If WaitFor has already run the
    // request, the call finds nothing to do.
    QMetaObject::invokeMethod(app, [] { CheckSynchronize(); }, Qt::QueuedConnection);
    {
        std::unique_lock<std::mutex> lk(req->Lock);
        req->Cond.wait(lk, [&] { return req->Done; });
    }
    if (req->Error)
        std::rethrow_exception(req->Error);
}
