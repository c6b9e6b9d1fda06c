/*
 * Drives real worker threads and checks which thread runs what, in which order, and what a worker
 * reports back. The work runs on the worker while the finish callbacks run on the main thread, so
 * a test normally waits with QTest::qWaitFor, which keeps the main event loop turning; a plain
 * sleep there would hold the callbacks back. TTraceLog and TFetchProbe gather results from both
 * sides, hence their mutex and atomics. Threads that free themselves are followed through the
 * object from Control(), taken before the start, because the thread pointer may dangle afterwards.
 */
#include "ThreadEx.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// Compares the calling thread with the one the application object lives in. A QCoreApplication
// must exist, since instance() is null without one.
bool OnMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Trace sink written by the worker and the main thread. The procedure from Proc() captures this,
// so a log has to be declared before the thread that uses it and be destroyed after it.
struct TTraceLog {
    struct TRec {
        int32_t Level;
        QString User, Action, Msg;
    };
    std::mutex Lock;
    std::vector<TRec> Recs;

    TThreadLogProc Proc()
    {
        return [this](int32_t l, const QString& u, const QString& a, const QString& m) {
            std::lock_guard<std::mutex> g(Lock);
            Recs.push_back({l, u, a, m});
        };
    }
    // A null msg matches any message, while an empty but non-null one would match just an empty
    // message. The scan takes Lock, which is not recursive, so a caller must not hold Lock
    // already.
    bool Has(int32_t level, const QString& action, const QString& msg = QString())
    {
        std::lock_guard<std::mutex> g(Lock);
        for (const TRec& r : Recs)
            if (r.Level == level && r.Action == action && (msg.isNull() || r.Msg == msg))
                return true;
        return false;
    }
};

// A worker whose cycle counts itself and optionally raises.
class TCountThread : public TThreadEx {
    KV_CLASS(TCountThread)
public:
    // The thread is stopped here, while DoExecute and the atomics below still exist. By the time
    // the base destructor runs they are gone.
    ~TCountThread() override { StopThread(); }
    std::atomic<int> Cycles{0};
    std::atomic<bool> Raise{false};
    // Set as the last step of a cycle that did not raise. It tells that the body is over, not that
    // OnCmdFinished has run.
    std::atomic<bool> CycleDone{false};

protected:
    // The 7 comes back through RetValue(). A raising cycle is still counted in Cycles but leaves
    // CycleDone false.
    int32_t DoExecute() override
    {
        ++Cycles;
        if (Raise)
            throw Exception(QStringLiteral("cycle failed"));
        CycleDone = true;
        return 7;
    }
};

} // namespace

KV_CLASS_IMPL(TCountThread, TThreadEx) {}

// One StartEvent() gives exactly one cycle and one report, and a second call gives one more of
// both.
TEST(ThreadEx, InfiniteIntervalRunsOneCyclePerStartEvent)
{
    TCountThread t;
    EXPECT_NE(t.ThreadID(), 0);
    EXPECT_EQ(t.Interval(), INFINITE);
    EXPECT_TRUE(t.Suspended());
    // A new worker already counts as finished, so the wait further down depends on StartEvent()
    // clearing that state before it returns. Otherwise the wait would pass at once with no cycle
    // run.
    EXPECT_TRUE(t.ExecuteFinished());
    // Plain variables are enough here, because the callback runs on the same thread that reads
    // them.
    int reports = 0;
    bool reportOnMain = false;
    t.OnCmdFinished = [&](TObject* sender) {
        ++reports;
        reportOnMain = OnMainThread() && sender == &t;
    };

    t.StartEvent();
    EXPECT_FALSE(t.Suspended());
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.ExecuteFinished(); }, 5000));
    EXPECT_EQ(t.Cycles, 1);
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(reportOnMain);
    EXPECT_EQ(t.RetValue(), 7);

    QTest::qWait(150);  // no interval: nothing more happens
    EXPECT_EQ(t.Cycles, 1);

    t.StartEvent();
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.ExecuteFinished() && reports == 2; }, 5000));
    EXPECT_EQ(t.Cycles, 2);
    // Polled rather than checked once, since Busy() may drop slightly later than the report
    // arrives.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !t.Busy(); }, 5000));

}

TEST(ThreadEx, TracesCarryClassAndThreadId)
{
    TTraceLog log;
    QString user;
    {
        // The inner scope destroys the thread before the log is examined. That is what produces
        // the "Destroy" record, and it leaves no worker that could still add records.
        TCountThread t;
        t.SetLogServer(log.Proc());
        // The expected user text has to be built while the thread object still exists; an id of
        // 1234 would give "TCountThread(1234)".
        user = QStringLiteral("TCountThread(%1)").arg(t.ThreadID());
        t.StartEvent();
        ASSERT_TRUE(QTest::qWaitFor([&] { return t.ExecuteFinished(); }, 5000));
    }
    for (const char* action : {"StartEvent", "DoExecute", "CmdFinished", "Destroy"})
        EXPECT_TRUE(log.Has(1, QString::fromLatin1(action))) << action;
    // "Start" and "End" show up twice: as messages of the level 1 action "DoExecute", and as
    // actions of their own at level 2.
    EXPECT_TRUE(log.Has(1, QStringLiteral("DoExecute"), QStringLiteral("Start")));
    EXPECT_TRUE(log.Has(1, QStringLiteral("DoExecute"), QStringLiteral("End")));
    EXPECT_TRUE(log.Has(2, QStringLiteral("Start")));
    EXPECT_TRUE(log.Has(2, QStringLiteral("End")));
    // Locked only after the last Has() call, which takes the same mutex and would deadlock here.
    std::lock_guard<std::mutex> g(log.Lock);
    for (const auto& r : log.Recs)
        EXPECT_EQ(r.User, user) << r.Action.toStdString();
}

TEST(ThreadEx, IntervalCyclesWithoutBeingStarted)
{
    TCountThread t;
    t.SetInterval(1000);
    t.StartEvent();
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.Cycles == 1 && t.ExecuteFinished(); }, 5000));
    QElapsedTimer timer;
    timer.start();
    // No second StartEvent() is sent, so the interval alone must bring cycle 2.
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.Cycles == 2; }, 2500));
    // The timer starts when the polling wait notices the end of cycle 1, a little after the fact.
    // The measured gap can therefore be under 1000 ms, and 800 leaves 200 ms for that.
    EXPECT_GE(timer.elapsed(), 800);
}

TEST(ThreadEx, ShutdownBeforeStartAndStartEventWhenTerminated)
{
    TTraceLog log;
    TCountThread t;
    t.SetLogServer(log.Proc());
    // Shutting down a worker that has not run a cycle gives the return value -51.
    t.Shutdown();
    EXPECT_EQ(t.RetValue(), -51);
    EXPECT_TRUE(log.Has(1, QStringLiteral("Shutdown")));
    // After the shutdown a start request is dropped: the state stays suspended and finished, and
    // no "StartEvent" record is written.
    t.StartEvent();
    EXPECT_TRUE(t.ExecuteFinished());
    EXPECT_TRUE(t.Suspended());
    EXPECT_FALSE(log.Has(1, QStringLiteral("StartEvent")));
}

TEST(ThreadEx, StopEventSetsStopingForTheRunningCycleOnly)
{
    // The cycle waits for the stop request, then reports what it saw.
    class TStopThread : public TThreadEx {
    public:
        ~TStopThread() override { StopThread(); }
        std::atomic<bool> InCycle{false};
        std::atomic<bool> SawStop{false};

    protected:
        int32_t DoExecute() override
        {
            InCycle = true;
            // The loop has no time limit of its own, so it ends only through StopEvent().
            while (!Stoping())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            SawStop = true;
            return 0;
        }
    } t;
    t.StartEvent();
    // The stop request must come after the cycle has begun. The beginning of a cycle clears the
    // flag, so an earlier request could be lost and the loop would go on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.InCycle.load(); }, 5000));
    t.StopEvent();
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.ExecuteFinished(); }, 5000));
    EXPECT_TRUE(t.SawStop);
    EXPECT_TRUE(t.Stoping());  // stays set until the next cycle begins
}

// The worker has finished its cycle and waits for the main thread to run its
// report; the main thread, not running its event loop, shuts it down and frees
// it. The report still runs (inside the wait) and nothing hangs.
TEST(ThreadEx, ShutdownWhileWorkerWaitsOnMainThreadDoesNotHang)
{
    auto* t = new TCountThread;
    int reports = 0;
    t->OnCmdFinished = [&](TObject*) { ++reports; };
    t->StartEvent();
    // Sleeps instead of using qWait, because a running event loop would deliver the report and the
    // situation under test would not arise.
    while (!t->CycleDone)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it block on the report
    EXPECT_EQ(reports, 0);
    t->Shutdown();
    // Finished is read after the delete, so it has to come from the control object and not from
    // the thread.
    auto ctl = t->Control();
    delete t;
    EXPECT_TRUE(ctl->Finished);
    EXPECT_EQ(reports, 1);
    // No report is left behind for the event loop.
    EXPECT_FALSE(CheckSynchronize());
}

TEST(ThreadEx, ErrorInCycleIsTracedAndEndsTheThread)
{
    TTraceLog log;
    TCountThread t;
    t.SetLogServer(log.Proc());
    // Must be set before StartEvent(), so that the first cycle already sees it.
    t.Raise = true;
    t.StartEvent();
    t.WaitFor();
    EXPECT_TRUE(t.Finished());
    EXPECT_TRUE(log.Has(4, QStringLiteral("Error"), QStringLiteral("cycle failed")));
    // The exception leaves the cycle before its level 2 "End" record is written.
    EXPECT_FALSE(log.Has(2, QStringLiteral("End")));
    // An assertion that stops the test, because std::rethrow_exception must not be given a null
    // pointer.
    ASSERT_TRUE(t.FatalException());
    EXPECT_THROW(std::rethrow_exception(t.FatalException()), Exception);
}

// The exception is thrown on the main thread, inside the callback, and is carried back to the
// waiting worker, which traces it as level 4 and ends.
TEST(ThreadEx, ErrorInReportReachesTheWorker)
{
    TTraceLog log;
    TCountThread t;
    t.SetLogServer(log.Proc());
    t.OnCmdFinished = [](TObject*) { throw Exception(QStringLiteral("report failed")); };
    t.StartEvent();
    // The event loop has to run here, since the callback that throws is executed by the main
    // thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.Finished(); }, 5000));
    EXPECT_TRUE(log.Has(4, QStringLiteral("Error"), QStringLiteral("report failed")));
}

// ---- TBackGroundThread

namespace {

// A work procedure with a scripted number of failures, plus counters for its outcome. Calls is
// atomic because the worker raises it; Failures is read by the worker and so must be set before
// the fetch starts. The lambdas capture this, so a probe must outlive its thread.
struct TFetchProbe {
    std::atomic<int> Calls{0};
    int Failures = 0;  // calls that fail before one succeeds (-1: all fail)
    int Successes = 0;
    int Fails = 0;
    // Also true when no callback has run, so it means something only together with Successes or
    // Fails.
    bool CallbacksOnMain = true;

    TBackThreadProc Work()
    {
        return [this](TObject*, TDataPacket*) -> int32_t {
            // A non-zero result is a failed attempt. With Failures = 2, calls 1 and 2 return 5 and
            // call 3 returns 0.
            int n = ++Calls;
            return Failures < 0 || n <= Failures ? 5 : 0;
        };
    }
    // The thread check is accumulated with &&, so a single callback on the wrong thread keeps the
    // flag false from then on.
    void Hook(TBackGroundThread& t)
    {
        t.OnCmdSucess = [this](TObject*) {
            ++Successes;
            CallbacksOnMain = CallbacksOnMain && OnMainThread();
        };
        t.OnCmdFailed = [this](TObject*) {
            ++Fails;
            CallbacksOnMain = CallbacksOnMain && OnMainThread();
        };
    }
    // Work procedure and callbacks on t, then a fetch.
    void Fetch(TBackGroundThread& t)
    {
        // Procedure and callbacks are in place before StartGetData() lets the worker use them.
        t.SetWorkProc(Work());
        Hook(t);
        t.StartGetData();
    }
};

} // namespace

TEST(BackGroundThread, Defaults)
{
    TBackGroundThread t;
    EXPECT_EQ(t.TryCount(), 10);
    EXPECT_EQ(t.Interval(), 2000u);
    EXPECT_TRUE(t.AutoLock());
    EXPECT_FALSE(t.DataReady());
    EXPECT_EQ(t.Cmd(), 0);
    EXPECT_EQ(t.RunTryCount(), 0);
    EXPECT_EQ(t.ResultData(), nullptr);
    // The interval in milliseconds comes first, then the number of attempts.
    TBackGroundThread t2(300, 4);
    EXPECT_EQ(t2.Interval(), 300u);
    EXPECT_EQ(t2.TryCount(), 4);
}

TEST(BackGroundThread, TwoFailuresThenSuccessGiveOneSuccess)
{
    TFetchProbe probe;
    probe.Failures = 2;
    // Three attempts, 20 ms apart: two fail and the third succeeds, so the limit is just enough
    // and OnCmdFailed stays silent.
    TBackGroundThread t(20, 3);
    probe.Fetch(t);
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.Successes == 1; }, 5000));
    EXPECT_EQ(probe.Calls, 3);
    EXPECT_TRUE(t.DataReady());
    EXPECT_TRUE(probe.CallbacksOnMain);

    // Later cycles do nothing until a new fetch.
    QTest::qWait(100);
    // A cycle started by hand after the data has arrived does run, but returns -31 without calling
    // the work procedure, so Calls stays at 3.
    t.StartEvent();
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.ExecuteFinished(); }, 5000));
    EXPECT_EQ(t.RetValue(), -31);
    EXPECT_EQ(probe.Calls, 3);
    EXPECT_EQ(probe.Successes, 1);
    EXPECT_EQ(probe.Fails, 0);

    // A new fetch arms the thread again. Call 4 is past the two scripted failures and succeeds at
    // the first attempt.
    t.StartGetData();
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.Successes == 2; }, 5000));
    EXPECT_EQ(probe.Calls, 4);
}

TEST(BackGroundThread, ExhaustedAttemptsGiveOneFailure)
{
    TFetchProbe probe;
    probe.Failures = -1;
    TBackGroundThread t(20, 2);
    probe.Fetch(t);
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.Fails == 1; }, 5000));
    // Five more intervals pass, enough for a surplus attempt or a second failure report to show
    // up.
    QTest::qWait(100);
    EXPECT_EQ(probe.Calls, 2);
    EXPECT_EQ(probe.Fails, 1);
    EXPECT_EQ(probe.Successes, 0);
    EXPECT_FALSE(t.DataReady());
    // The attempt counter is back at zero after giving up, ready for another fetch.
    EXPECT_EQ(t.RunTryCount(), 0);
    EXPECT_TRUE(probe.CallbacksOnMain);
}

TEST(BackGroundThread, StopGetDataEndsTheFetch)
{
    TFetchProbe probe;
    probe.Failures = -1;
    // 100 attempts at 30 ms take about three seconds, so the limit cannot be reached during this
    // test, and a failure report could come only from the stop itself.
    TBackGroundThread t(30, 100);
    probe.Fetch(t);
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.Calls >= 1; }, 5000));
    t.StopGetData();
    int calls = probe.Calls;
    QTest::qWait(150);
    EXPECT_LE(probe.Calls, calls + 1);  // at most the cycle already under way
    EXPECT_EQ(probe.Fails, 0);
}

// Both kinds of exception use up an attempt and give -1, but only the framework's own exception
// leaves a "DoWork" record with its message.
TEST(BackGroundThread, ErrorsOfTheWorkProcedureAreFailedAttempts)
{
    TTraceLog log;
    struct TCase {
        const char* name;
        std::function<void()> raise;
        bool traced;
    } cases[] = {
        {"system error", [] { throw EConvertError(QStringLiteral("bad data")); }, true},
        {"other error", [] { throw std::runtime_error("outside"); }, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared without the lock, which works because the thread of the previous round was
        // destroyed at the end of that round.
        log.Recs.clear();
        int fails = 0;
        TBackGroundThread t(10, 2);
        t.SetLogServer(log.Proc());
        t.SetWorkProc([&](TObject*, TDataPacket*) -> int32_t {
            c.raise();
            return 0;
        });
        t.OnCmdFailed = [&](TObject*) { ++fails; };
        t.StartGetData();
        // RetValue() belongs to a completed cycle, so the wait covers the end of the cycle as well
        // as the callback.
        ASSERT_TRUE(QTest::qWaitFor([&] { return fails == 1 && t.ExecuteFinished(); }, 5000));
        EXPECT_EQ(t.RetValue(), -1);
        EXPECT_EQ(log.Has(3, QStringLiteral("DoWork"), QStringLiteral("bad data")), c.traced);
    }
}

// A missing work procedure is not an error of its own. It gives -1, as a raising procedure does,
// and uses up the single attempt.
TEST(BackGroundThread, WithoutWorkProcedureEveryAttemptFails)
{
    int fails = 0;
    TBackGroundThread t(10, 1);
    t.OnCmdFailed = [&](TObject*) { ++fails; };
    t.StartGetData();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fails == 1 && t.ExecuteFinished(); }, 5000));
    EXPECT_EQ(t.RetValue(), -1);
}

TEST(BackGroundThread, ResultObjectAndData)
{
    TBackGroundThread t(10, 1);
    // With a result class set, the thread makes the result object itself, and LockData() hands it
    // out.
    t.SetResultClass(TDataPacket::StaticClass());
    TDataPacket input;
    input.SetID(41);
    TDataPacket* seenResult = nullptr;
    TDataPacket* seenData = nullptr;
    t.SetWorkProc([&](TObject* sender, TDataPacket* data) -> int32_t {
        auto* self = static_cast<TBackGroundThread*>(sender);
        seenData = data;
        seenResult = self->LockData();  // the lock is re-entrant: AutoLock already holds it
        seenResult->SetID(data->ID() + 1);
        self->UnLockData();
        return 0;
    });
    bool done = false;
    t.OnCmdSucess = [&](TObject*) { done = true; };
    // The packet is passed on by address, as the check on seenData shows, so it must live until
    // the fetch is over.
    t.Start(&input);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    EXPECT_EQ(seenData, &input);
    TDataPacket* made = t.LockData();
    EXPECT_EQ(made, seenResult);
    EXPECT_EQ(made->ID(), 42);
    t.UnLockData();

    // The caller's own result object takes over.
    TDataPacket mine;
    t.SetResultData(&mine);
    EXPECT_EQ(t.ResultData(), &mine);
}

TEST(BackGroundThread, SelfFreeingFetcherEndsAfterItsReport)
{
    int calls = 0;
    int reports = 0;
    // The first call fails and the second succeeds, so two of the three attempts are used and one
    // report is made. From StartGetData() on, only ctl is used, because the thread frees itself.
    auto* t = new TBackGroundThread(
        [&](TObject*, TDataPacket*) -> int32_t { return ++calls == 1 ? 1 : 0; },
        [&](TObject*) { ++reports; }, true, 10, 3);
    auto ctl = t->Control();
    t->StartGetData();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->Finished.load(); }, 5000));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(ctl->Terminated);
}

// ---- TBackThread

TEST(BackThread, RunsProcedureThenFinishingProcedureOnMainThread)
{
    std::atomic<bool> procOffMain{false};
    bool finishOnMain = false;
    auto* t = new TBackThread([&] { procOffMain = !OnMainThread(); }, [&] { finishOnMain = OnMainThread(); });
    EXPECT_TRUE(t->FreeOnTerminate());
    EXPECT_TRUE(t->Suspended());
    auto ctl = t->Control();
    // No Start() is needed: WaitExcute() starts the suspended thread itself. It returns 0 when the
    // work is done, and the finishing procedure has run by then too.
    EXPECT_EQ(t->WaitExcute(5000), 0);
    EXPECT_TRUE(procOffMain);
    EXPECT_TRUE(finishOnMain);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->Finished.load(); }, 5000));
}

TEST(BackThread, WaitExcuteZeroReturnsAtOnce)
{
    std::atomic<bool> release{false};
    bool finished = false;
    auto* t = new TBackThread(
        [&] {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        [&] { finished = true; });
    auto ctl = t->Control();
    QElapsedTimer timer;
    timer.start();
    // Zero starts the thread but does not wait for it, so the result is -1 although the work goes
    // on.
    EXPECT_EQ(t->WaitExcute(0), -1);
    EXPECT_LT(timer.elapsed(), 40);
    release = true;
    // The procedures refer to local variables of this test, so it has to see the thread end before
    // it returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->Finished.load(); }, 5000));
    EXPECT_TRUE(finished);
}

TEST(BackThread, WaitExcuteTimesOutAndSeesTermination)
{
    std::atomic<bool> release{false};
    auto* slow = new TBackThread(
        [&] {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        nullptr);
    auto slowCtl = slow->Control();
    // A timeout gives -1 and leaves the thread running; it ends later, once release is set.
    EXPECT_EQ(slow->WaitExcute(120), -1);
    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return slowCtl->Finished.load(); }, 5000));

    TBackThread* self = nullptr;
    // Holds the procedure back until self has been assigned and the control object taken.
    std::atomic<bool> go{false};
    self = new TBackThread(
        [&] {
            while (!go)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            self->Terminate();
            // Keeps the thread alive after Terminate(), so that the waiting side meets a
            // terminated but unfinished thread and returns -2 rather than 0.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        },
        nullptr);
    auto ctl = self->Control();
    go = true;
    EXPECT_EQ(self->WaitExcute(5000), -2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->Finished.load(); }, 5000));
}

TEST(BackThread, ErrorInProcedureSkipsTheFinishingProcedure)
{
    bool finished = false;
    auto* t = new TBackThread([] { throw Exception(QStringLiteral("failed")); }, [&] { finished = true; });
    auto ctl = t->Control();
    t->Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ctl->Finished.load(); }, 5000));
    // Gives a finishing call that might still be queued the chance to run before its absence is
    // checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(finished);
}
