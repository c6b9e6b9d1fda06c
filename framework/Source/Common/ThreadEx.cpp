/*
 * Builds two kinds of worker on TThread. TThreadEx runs a cycle that sleeps on an event, calls
 * DoExecute when signalled or when the interval has passed, and reports to the main thread.
 * TBackGroundThread fills that cycle with a job: StartGetData sets the number of tries and
 * signals, and the success or the last failure goes to a callback through Synchronize.
 * TBackThreadBase has no cycle; it runs its body once and shares a busy flag that WaitExcute
 * polls.
 */
#include "ThreadEx.h"

#include <system_error>

namespace {

constexpr int32_t LevelDebug = 1;
constexpr int32_t LevelInfo = 2;
constexpr int32_t LevelWarn = 3;
constexpr int32_t LevelError = 4;

QString MessageOf(const std::exception& e)
{
    if (auto* ke = dynamic_cast<const Exception*>(&e))
        return ke->Message();
    return QString::fromUtf8(e.what());
}

} // namespace

// ---- TThreadEx

KV_CLASS_IMPL(TThreadEx, TThread) {}

TThreadEx::TThreadEx()
{
    try {
        FEventHandle = std::make_unique<TAutoResetEvent>();
    } catch (const std::system_error&) {
        throw EOutOfResources(QStringLiteral("Couldn't create WIN32 event object"));
    }
}

TThreadEx::~TThreadEx()
{
    {
        std::lock_guard<std::mutex> g(FLogLock);
        FDestroying = true;
    }
    StopThread();
    Trace(LevelDebug, QStringLiteral("Destroy"));
}

TThreadLogProc TThreadEx::LogServer() const
{
    std::lock_guard<std::mutex> g(FLogLock);
    return FLogServer;
}

void TThreadEx::SetLogServer(TThreadLogProc proc)
{
    std::lock_guard<std::mutex> g(FLogLock);
    FLogServer = std::move(proc);
}

void TThreadEx::Trace(int32_t Level, const QString& Action, const QString& Msg)
{
    TThreadLogProc log;
    QString name;
    {
        std::lock_guard<std::mutex> g(FLogLock);
        log = FLogServer;
        // Remembered from a call on the whole object: in the destructor the
        // derived parts, and with them the class name, are already gone.
        if (FTraceName.isEmpty() && !FDestroying)
            FTraceName = ClassName();
        name = FTraceName.isEmpty() ? ClassName() : FTraceName;
    }
    // Called on a copy and outside FLogLock, so the log procedure may itself call Trace or
    // SetLogServer without blocking on that lock.
    if (log)
        log(Level, QStringLiteral("%1(%2)").arg(name).arg(ThreadID()), Action, Msg);
}

void TThreadEx::StartEvent()
{
    if (Terminated())
        return;
    Trace(LevelDebug, QStringLiteral("StartEvent"));
    FExecuteFinished = false;
    // The signal stays set until it is consumed, so a thread first started below passes its first
    // wait at once.
    FEventHandle->SetEvent();
    FBusy = true;
    if (Suspended())
        Start();
}

void TThreadEx::StopEvent()
{
    Trace(LevelDebug, QStringLiteral("StopEvent"));
    FStoping = true;
}

void TThreadEx::Shutdown()
{
    Trace(LevelDebug, QStringLiteral("Shutdown"));
    // Terminate comes before the signal, so a cycle woken by it leaves without another DoExecute.
    Terminate();
    FRetValue = -51;
    FEventHandle->SetEvent();
}

// Without this signal StopThread would have to wait until FInterval had passed.
void TThreadEx::WakeUp() { FEventHandle->SetEvent(); }

int32_t TThreadEx::DoExecute() { return 0; }

void TThreadEx::CmdFinished()
{
    Trace(LevelDebug, QStringLiteral("CmdFinished"));
    FExecuteFinished = true;
    if (OnCmdFinished)
        OnCmdFinished(this);
}

void TThreadEx::Execute()
{
    Trace(LevelInfo, QStringLiteral("Start"));
    while (!Terminated()) {
        FBusy = false;
        // The result is ignored on purpose of the cycle: a timeout leads to DoExecute just as a
        // signal does, which is what spaces out repeated tries.
        FEventHandle->WaitFor(FInterval);
        if (Terminated())
            break;
        FBusy = true;
        FStoping = false;
        // Signals that came since the wait ended are covered by the run about to start. One that
        // comes during DoExecute is kept and starts the next round at once.
        FEventHandle->ResetEvent();
        try {
            Trace(LevelDebug, QStringLiteral("DoExecute"), QStringLiteral("Start"));
            FRetValue = DoExecute();
            Trace(LevelDebug, QStringLiteral("DoExecute"), QStringLiteral("End"));
            Synchronize([this] { CmdFinished(); });
        } catch (const std::exception& e) {
            Trace(LevelError, QStringLiteral("Error"), MessageOf(e));
            // The error ends the cycle for good: TThread::Run keeps it as the fatal exception and
            // does not enter Execute again.
            throw;
        }
        if (Terminated())
            break;
    }
    FBusy = false;
    Trace(LevelInfo, QStringLiteral("End"));
}

// ---- TBackGroundThread

KV_CLASS_IMPL(TBackGroundThread, TThreadEx) {}

void TBackGroundThread::SetDefaults()
{
    FTryCount = 10;
    SetInterval(2000);
    FDataReady = false;
    FAutoLock = true;
    FRunTryCount = 0;
    FCmd = 0;
    ResultStr.clear();
    ResultStrW.clear();
    DataStr.clear();
    FData = nullptr;
    FWorkProc = nullptr;
    FUserResultData = nullptr;
}

TBackGroundThread::TBackGroundThread() { SetDefaults(); }

TBackGroundThread::TBackGroundThread(uint32_t inv, int32_t tryCnt)
{
    SetDefaults();
    SetInterval(inv);
    FTryCount = tryCnt;
}

TBackGroundThread::TBackGroundThread(TBackThreadProc work, TNotifyEvent callBack, bool AutoFree, uint32_t inv,
                                     int32_t tryCnt)
{
    SetDefaults();
    // Both outcomes go to the same callback; FDataReady is true when it is called for a success.
    OnCmdSucess = callBack;
    OnCmdFailed = callBack;
    FWorkProc = std::move(work);
    SetFreeOnTerminate(AutoFree);
    SetInterval(inv);
    FTryCount = tryCnt;
}

TBackGroundThread::~TBackGroundThread()
{
    // The cycle uses this class's members: end it before they go.
    StopThread();
}

void TBackGroundThread::Start(TDataPacket* data)
{
    FData = data;
    StartGetData();
}

void TBackGroundThread::StartGetData()
{
    // The state is reset before StartEvent, so the woken cycle finds a full count and no finished
    // result.
    FDataReady = false;
    FRunTryCount = static_cast<int32_t>(FTryCount);
    StartEvent();
}

// A running job is not interrupted. If it then fails, the count drops from 0 to -1 and OnCmdFailed
// is called without further tries.
void TBackGroundThread::StopGetData() { FRunTryCount = 0; }

TDataPacket* TBackGroundThread::ResultData()
{
    // A packet set by SetResultData takes precedence. Otherwise the object's own is created on
    // first request, and the result is null when there is no FResultClass either.
    if (FUserResultData)
        return FUserResultData;
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (!FResultData && FResultClass)
        FResultData.reset(TDataPacket::CreatePacket(FResultClass));
    return FResultData.get();
}

void TBackGroundThread::SetResultData(TDataPacket* v) { FUserResultData = v; }

TDataPacket* TBackGroundThread::LockData()
{
    // The lock stays held on return, so a matching UnLockData is due on the same thread, even when
    // the returned packet is null.
    FLock.lock();
    try {
        return ResultData();
    } catch (...) {
        FLock.unlock();
        throw;
    }
}

void TBackGroundThread::UnLockData() { FLock.unlock(); }

int32_t TBackGroundThread::DoWork()
{
    if (!FWorkProc)
        return -1;
    try {
        return FWorkProc(this, FData);
    } catch (const Exception& e) {
        Trace(LevelWarn, QStringLiteral("DoWork"), e.Message());
        return -1;
    }
}

int32_t TBackGroundThread::DoExecute()
{
    // After a success or the last failure the cycle still wakes at its interval and ends here,
    // until StartGetData sets a new count.
    if (FDataReady || FRunTryCount <= 0)
        return -31;
    int32_t r;
    try {
        if (FAutoLock) {
            LockData();
            try {
                r = DoWork();
            } catch (...) {
                UnLockData();
                throw;
            }
            // Released before the callbacks below: a callback on the main thread that calls
            // LockData would otherwise wait for this thread while this thread waits for it.
            UnLockData();
        } else {
            r = DoWork();
        }
    } catch (...) {
        r = -1;
    }
    if (r == 0) {
        FDataReady = true;
        Synchronize([this] {
            if (OnCmdSucess)
                OnCmdSucess(this);
        });
    } else {
        // With three tries a failing job takes the count from 3 to 2 to 1, returning each time for
        // another round; the third failure brings 0 and is reported.
        if (--FRunTryCount > 0)
            return r;
        Synchronize([this] {
            if (OnCmdFailed)
                OnCmdFailed(this);
        });
    }
    // A self-freeing fetcher ends after its report.
    if (FreeOnTerminate())
        Terminate();
    return r;
}

// ---- TBackThreadBase, TBackThread

KV_CLASS_IMPL(TBackThreadBase, TThread) {}

TBackThreadBase::TBackThreadBase() : FBusy(std::make_shared<std::atomic<bool>>(false)) {}

void TBackThreadBase::Execute()
{
    *FBusy = true;
    try {
        DoExecute();
    } catch (...) {
        *FBusy = false;
        throw;
    }
    *FBusy = false;
}

int32_t TBackThreadBase::WaitExcute(int32_t Intval)
{
    // A free-on-terminate thread may be gone once started: keep what we poll.
    std::shared_ptr<std::atomic<bool>> busy = FBusy;
    std::shared_ptr<TControl> ctl = Control();
    *busy = true;
    // The busy flag is set before the start because the new thread may not have reached Execute
    // when the loop first looks, and would then pass for finished.
    Resume();
    // Time is counted in slices of 50 ms: 120 goes to 70, 20 and -30, so the limit is reached
    // after three. With Intval at 0 or below the thread is still started, but -1 is returned at
    // once.
    while (Intval > 0 && *busy && !ctl->Terminated) {
        ProcessMainThreadMessages(50);
        Intval -= 50;
    }
    if (Intval <= 0)
        return -1;
    if (ctl->Terminated)
        return -2;
    return 0;
}

KV_CLASS_IMPL(TBackThread, TBackThreadBase) {}

TBackThread::TBackThread(std::function<void()> AProc, std::function<void()> FinishProc)
    : FProc(std::move(AProc)), FFinishProc(std::move(FinishProc))
{
    // The object deletes itself after its body, so it must be created with new and not touched
    // after Start.
    SetFreeOnTerminate(true);
}

void TBackThread::DoExecute()
{
    if (FProc)
        FProc();
    // Skipped when FProc throws, since the exception leaves DoExecute first.
    if (FFinishProc)
        Synchronize(FFinishProc);
}
