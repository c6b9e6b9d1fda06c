// Background workers.
//
// TThreadEx: a long-lived worker that sleeps on an auto-reset event and runs
// one cycle (DoExecute) each time StartEvent wakes it or its interval elapses,
// then reports on the main thread (CmdFinished) while it waits.
// TBackGroundThread: a TThreadEx that fetches one result through a work
// procedure, retrying every interval, with a success or failure notification
// on the main thread.
// TBackThread: a one-shot thread that runs a procedure, then a finishing
// procedure on the main thread, and frees itself.
//
// The main thread must keep its Qt event loop running (or call WaitFor /
// WaitExcute, which serve it) for workers to get past their reports.
#pragma once

#include "DataPacket.h"
#include "Thread.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// Trace target of a worker, as a log server's LogAt takes it: level, user field
// ("<class>(<thread id>)"), action, message. Empty: no trace.
using TThreadLogProc =
    std::function<void(int32_t Level, const QString& UserID, const QString& Action, const QString& Msg)>;

// Work procedure of a background fetch; 0 means success.
using TBackThreadProc = std::function<int32_t(TObject* Sender, TDataPacket* Data)>;

class TThreadEx : public TThread {
    KV_CLASS(TThreadEx)
public:
    // Created suspended; the first StartEvent starts it.
    TThreadEx();
    ~TThreadEx() override;

    // Wakes the worker for one cycle; nothing once terminated.
    void StartEvent();
    // Asks the running cycle to stop; the cycle decides whether to look.
    void StopEvent();
    // Terminates, sets RetValue -51 and wakes a waiting worker so it ends at once.
    virtual void Shutdown();

    bool Busy() const { return FBusy; }
    int32_t RetValue() const { return FRetValue; }
    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t v) { FInterval = v; }
    bool Stoping() const { return FStoping; }
    bool ExecuteFinished() const { return FExecuteFinished; }
    // COM initialisation mode of the thread; kept for callers, there is no COM here.
    int32_t CoInitMode() const { return FCoInitMode; }
    void SetCoInitMode(int32_t v) { FCoInitMode = v; }

    TThreadLogProc LogServer() const;
    void SetLogServer(TThreadLogProc proc);

    // Called on the main thread after each cycle.
    TNotifyEvent OnCmdFinished;

protected:
    void Execute() override;
    // One cycle of work; its result becomes RetValue.
    virtual int32_t DoExecute();
    // Runs on the main thread while the worker waits.
    virtual void CmdFinished();
    void WakeUp() override;

    void Trace(int32_t Level, const QString& Action, const QString& Msg = QString());

    std::unique_ptr<TAutoResetEvent> FEventHandle;
    std::atomic<bool> FBusy{false};
    std::atomic<int32_t> FRetValue{0};
    std::atomic<uint32_t> FInterval{INFINITE};
    std::atomic<bool> FStoping{false};
    std::atomic<bool> FExecuteFinished{true};
    std::atomic<int32_t> FCoInitMode{0};

private:
    mutable std::mutex FLogLock;
    TThreadLogProc FLogServer;
    QString FTraceName;
    bool FDestroying = false;
};

class TBackGroundThread : public TThreadEx {
    KV_CLASS(TBackGroundThread)
public:
    TBackGroundThread();
    TBackGroundThread(uint32_t inv, int32_t tryCnt);
    // OnCmdSucess and OnCmdFailed both become callBack; AutoFree sets free-on-terminate.
    TBackGroundThread(TBackThreadProc work, TNotifyEvent callBack, bool AutoFree, uint32_t inv, int32_t tryCnt);
    ~TBackGroundThread() override;

    using TThread::Start;
    // Sets Data and starts a fetch.
    virtual void Start(TDataPacket* data);
    // A new fetch: DataReady false, TryCount attempts, wake the worker.
    virtual void StartGetData();
    // No attempts left: the next cycle does nothing.
    virtual void StopGetData();

    // Enters the result lock and returns the result object; pair with UnLockData.
    TDataPacket* LockData();
    void UnLockData();

    // The caller's result object when set; else one made from ResultClass and kept.
    TDataPacket* ResultData();
    // A result object of the caller's; not owned.
    void SetResultData(TDataPacket* v);

    int32_t TryCount() const { return FTryCount; }
    void SetTryCount(int32_t v) { FTryCount = v; }
    const TClassInfo* ResultClass() const { return FResultClass; }
    void SetResultClass(const TClassInfo* v) { FResultClass = v; }
    bool DataReady() const { return FDataReady; }
    void SetDataReady(bool v) { FDataReady = v; }
    bool AutoLock() const { return FAutoLock; }
    void SetAutoLock(bool v) { FAutoLock = v; }
    int32_t Cmd() const { return FCmd; }
    void SetCmd(int32_t v) { FCmd = v; }
    TDataPacket* Data() const { return FData; }
    void SetData(TDataPacket* v) { FData = v; }
    const TBackThreadProc& WorkProc() const { return FWorkProc; }
    void SetWorkProc(TBackThreadProc v) { FWorkProc = std::move(v); }
    // Attempts left in the current fetch.
    int32_t RunTryCount() const { return FRunTryCount; }

    // Free texts of the work procedure; set them before a fetch or under LockData.
    QString ResultStr;
    QString ResultStrW;
    QString DataStr;

    TNotifyEvent OnCmdFailed;
    TNotifyEvent OnCmdSucess;

protected:
    // The work procedure's result; -1 without one or when it raises an Exception.
    virtual int32_t DoWork();
    int32_t DoExecute() override;

private:
    void SetDefaults();

    std::atomic<int32_t> FTryCount{10};
    std::atomic<int32_t> FRunTryCount{0};
    std::unique_ptr<TDataPacket> FResultData;
    const TClassInfo* FResultClass = nullptr;
    std::atomic<bool> FDataReady{false};
    std::recursive_mutex FLock;
    std::atomic<bool> FAutoLock{true};
    std::atomic<int32_t> FCmd{0};
    TDataPacket* FData = nullptr;
    TBackThreadProc FWorkProc;
    TDataPacket* FUserResultData = nullptr;
};

class TBackThreadBase : public TThread {
    KV_CLASS(TBackThreadBase)
public:
    TBackThreadBase();

    bool Busy() const { return *FBusy; }
    // Starts the thread and waits up to Intval ms (polling every 50 ms and
    // serving the main thread meanwhile): -1 when the time ran out, -2 when the
    // thread was terminated, else 0.
    int32_t WaitExcute(int32_t Intval);

protected:
    void Execute() override;
    virtual void DoExecute() = 0;

    // Shared so that a waiter can read it after a free-on-terminate thread is gone.
    std::shared_ptr<std::atomic<bool>> FBusy;
};

class TBackThread : public TBackThreadBase {
    KV_CLASS(TBackThread)
public:
    // Created suspended and free-on-terminate; the caller starts it (Start or
    // WaitExcute) and must not touch it after it has ended.
    TBackThread(std::function<void()> AProc, std::function<void()> FinishProc);

protected:
    // Runs the procedure, then the finishing procedure on the main thread. An
    // error in the procedure ends the thread without the finishing procedure.
    void DoExecute() override;

private:
    std::function<void()> FProc;
    std::function<void()> FFinishProc;
};
