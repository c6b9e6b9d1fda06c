#include "FairQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

using cloud::FairQueue;

namespace {

struct Named : FairQueue::Request {
    char Name = '?';
};

// One step of a case: push a request, hand out some, end one, or serve
// all that wait (each handed out and ended at once).
struct Step {
    enum Op { Push, HandOut, End, ServeAll } What;
    int64_t Source = 0;
    char Name = '?';
    // Push: "r" reads, "w" writes, "1" one at a time, "k" kept; End and
    // ServeAll: the processor time used, microseconds; HandOut: how many.
    const char* Kind = "r";
    double Used = 0;
    // Push, End, ServeAll: seconds after the case's start.
    double At = 0;
};

Step push(int64_t source, char name, const char* kind = "r", double at = 0)
{
    return {Step::Push, source, name, kind, 0, at};
}
Step handOut(int count) { return {Step::HandOut, 0, '?', "", static_cast<double>(count)}; }
Step end(char name, double used, double at = 0) { return {Step::End, 0, name, "", used, at}; }
Step serveAll(double used, double at = 0) { return {Step::ServeAll, 0, '?', "", used, at}; }

// Runs the steps; the names handed out, in order.
class Script {
public:
    Script(int writers, int perSource) : FQueue(writers, perSource) {}

    std::string Do(const std::vector<Step>& steps)
    {
        std::string served;
        for (const Step& s : steps) {
            switch (s.What) {
            case Step::Push: {
                auto r = std::make_unique<Named>();
                r->Source = s.Source;
                r->Name = s.Name;
                const std::string kind = s.Kind;
                r->Writes = kind.find('w') != std::string::npos;
                r->OneAtATime = kind.find('1') != std::string::npos;
                r->Kept = kind.find('k') != std::string::npos;
                FQueue.Push(std::move(r), At(s.At));
                break;
            }
            case Step::HandOut:
                for (int i = 0; i < static_cast<int>(s.Used); ++i)
                    if (!Take(s.At, served))
                        break;
                break;
            case Step::End:
                Finish(s.Name, s.Used, s.At);
                break;
            case Step::ServeAll:
                while (Take(s.At, served))
                    Finish(served.back(), s.Used, s.At);
                break;
            }
        }
        return served;
    }
    // The names answered "busy" at seconds after the start.
    std::string Busy(double at)
    {
        std::string names;
        for (const auto& r : FQueue.TakeBusy(At(at)))
            names += static_cast<const Named&>(*r).Name;
        return names;
    }
    FairQueue& Queue() { return FQueue; }

private:
    FairQueue::Clock::time_point At(double seconds) const
    {
        return FStart + std::chrono::duration_cast<FairQueue::Clock::duration>(std::chrono::duration<double>(seconds));
    }
    // Hands out one job at seconds after the start, its name added to served;
    // false when none is ready.
    bool Take(double at, std::string& served)
    {
        FairQueue::Job job = FQueue.HandOut(At(at));
        if (!job.Taken)
            return false;
        const char name = static_cast<Named&>(*job.Taken).Name;
        served += name;
        FRunning[name] = std::move(job);
        return true;
    }
    void Finish(char name, double used, double at)
    {
        auto it = FRunning.find(name);
        ASSERT_NE(it, FRunning.end()) << name;
        const FairQueue::Job& job = it->second;
        FQueue.End(job.Taken->Source, job.Charged, used, job.Alone, job.Writes, At(at));
        FRunning.erase(it);
    }

    FairQueue FQueue;
    FairQueue::Clock::time_point FStart = FairQueue::Clock::now();
    std::map<char, FairQueue::Job> FRunning;
};

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// The order requests are handed out in, from what their sources used, what
// they are and the workers' limits.
TEST(FairQueue, HandsOutByTimeUsed)
{
    struct Case {
        const char* Name;
        int Writers, PerSource;
        std::vector<Step> Steps;
        std::string Served;
    };
    const Case cases[] = {
        {"one source keeps the order it asked in", 4, 4,
         {push(7, 'a'), push(7, 'b'), push(7, 'c'), serveAll(100)}, "abc"},
        {"the source that used least goes first", 4, 4,
         {push(7, 'a'), push(9, 'x'), handOut(2), end('a', 5000), end('x', 100), push(7, 'b'), push(9, 'y'),
          serveAll(100)},
         "axyb"},
        {"two sources go round", 4, 1,
         {push(7, 'a'), push(7, 'b'), push(7, 'c'), push(9, 'x'), push(9, 'y'), serveAll(100)}, "axbyc"},
        {"one that used more than its share waits while the others catch up, a little", 4, 1,
         {push(7, 'a'), push(8, 'x'), handOut(2), end('a', 50000), end('x', 200), push(7, 'b'), push(8, 'y'),
          push(8, 'z'), push(8, 'w'), serveAll(1000)},
         "axyzwb"},
        {"writes wait while the writes have their share of the workers; reads go on", 1, 4,
         {push(1, 'a', "w"), push(2, 'b', "w"), push(3, 'r'), handOut(3), end('a', 100), handOut(1)}, "arb"},
        {"a one-at-a-time request waits for its source's own; the others of it go on", 4, 4,
         {push(7, 'a', "1"), push(7, 'b', "1"), push(7, 'c'), handOut(3), end('a', 100), handOut(1)}, "acb"},
        {"a source holds at most its share of the workers", 8, 2,
         {push(7, 'a'), push(7, 'b'), push(7, 'c'), handOut(3), push(9, 'x'), handOut(1), end('a', 100), handOut(1)},
         "abxc"},
    };
    for (const Case& c : cases) {
        Script run(c.Writers, c.PerSource);
        EXPECT_EQ(run.Do(c.Steps), c.Served) << c.Name;
    }
}

namespace {

// Eight workers serving sources that keep one request going each (300 us
// a request) and a light one that asks an upload's calls one after
// another; simulated time, each request ending when its time is up.
class Workers {
public:
    struct Costed : FairQueue::Request {
        double Cost = 0;
    };

    void Ask(int64_t source, double cost)
    {
        auto r = std::make_unique<Costed>();
        r->Source = source;
        r->Cost = cost;
        FQueue.Push(std::move(r), At());
    }
    void Busy(int64_t first, int count)
    {
        for (int i = 0; i < count; ++i) {
            FBusy.insert(first + i);
            Ask(first + i, BusyCost);
        }
    }
    // Runs for seconds of simulated time, or until the light source's calls
    // are all answered; requests of busy sources handed out meanwhile.
    int64_t RunFor(double seconds)
    {
        const double until = FNowUs + seconds * 1e6;
        int64_t busyServed = 0;
        while (FNowUs < until && !(FLightLeft.empty() && FLightRunning == 0 && FLightStarted)) {
            while (FRunning.size() < 8) {
                FairQueue::Job job = FQueue.HandOut(At());
                if (!job.Taken)
                    break;
                const double cost = static_cast<Costed&>(*job.Taken).Cost;
                if (FBusy.count(job.Taken->Source))
                    ++busyServed;
                else
                    ++FLightRunning;
                FRunning.push_back({FNowUs + cost, cost, std::move(job)});
            }
            if (FRunning.empty())
                break;
            const auto first = std::min_element(FRunning.begin(), FRunning.end(),
                                                [](const auto& a, const auto& b) { return a.Ends < b.Ends; });
            const Running done = std::move(*first);
            FRunning.erase(first);
            FNowUs = done.Ends;
            const int64_t source = done.Job.Taken->Source;
            FQueue.End(source, done.Job.Charged, done.Cost, done.Job.Alone, done.Job.Writes, At());
            if (FBusy.count(source)) {
                Ask(source, BusyCost);
            } else {
                --FLightRunning;
                if (!FLightLeft.empty()) {
                    Ask(source, FLightLeft.front());
                    FLightLeft.erase(FLightLeft.begin());
                }
            }
        }
        FLightStarted = false;
        return busyServed;
    }
    // A light source's calls, one after another, starting now.
    void Light(int64_t source, std::vector<double> costs)
    {
        FLightStarted = true;
        Ask(source, costs.front());
        FLightLeft.assign(costs.begin() + 1, costs.end());
        FLightFrom = FNowUs;
    }
    double LightMs() const { return (FNowUs - FLightFrom) / 1000; }

private:
    static constexpr double BusyCost = 300;
    struct Running {
        double Ends;
        double Cost;
        FairQueue::Job Job;
    };
    FairQueue::Clock::time_point At() const
    {
        return FStart + std::chrono::microseconds(static_cast<int64_t>(FNowUs));
    }

    FairQueue FQueue{6, 2};
    FairQueue::Clock::time_point FStart = FairQueue::Clock::now();
    double FNowUs = 0;
    std::set<int64_t> FBusy;
    std::vector<Running> FRunning;
    std::vector<double> FLightLeft;
    int FLightRunning = 0;
    bool FLightStarted = false;
    double FLightFrom = 0;
};

} // namespace

// A source that has used nothing goes ahead of busy ones, those that
// appeared a moment before it among them: its upload's calls (a few ms of
// processor time, ten times a busy call) wait for no round of theirs; and
// so do they again after it rested.
TEST(FairQueue, ANewSourceGoesAheadOfBusyOnesThatCameBeforeIt)
{
    struct Case {
        const char* Name;
        int Established, Crowd;
        double CrowdRuns;
    };
    const Case cases[] = {
        {"3,000 busy ones that appeared 1.5 s before", 0, 3000, 1.5},
        {"3,000 that appeared beside 1,000 that ran long", 1000, 3000, 1.5},
        {"1,000 that ran long", 1000, 0, 0},
    };
    for (const Case& c : cases) {
        Workers w;
        w.Busy(1, c.Established);
        w.RunFor(5);
        w.Busy(100000, c.Crowd);
        w.RunFor(c.CrowdRuns);
        w.Light(7000000, {1500, 300, 800, 1500});
        const int64_t busyMeanwhile = w.RunFor(10);
        // A round of the busy ones is thousands of their calls; the eight
        // workers serve some while the light one's calls run.
        EXPECT_LT(busyMeanwhile, 100) << c.Name;
        EXPECT_LT(w.LightMs(), 10) << c.Name;
        // Its next upload, after it rested 5 s: ahead of them again.
        w.RunFor(5);
        w.Light(7000000, {1500, 300, 800, 1500});
        EXPECT_LT(w.RunFor(10), 100) << c.Name << ", again";
        EXPECT_LT(w.LightMs(), 10) << c.Name << ", again";
    }
}

// "Busy" under overload: requests that waited past the bound count once
// each, and as many answers go to the sources that used most, never to one
// below its share; a kept request is never answered busy.
TEST(FairQueue, BusyGoesToTheSourcesThatUsedMost)
{
    struct Case {
        const char* Name;
        std::vector<Step> Steps;
        double At;
        std::string Busy;
    };
    // Source 7 used 50 ms beside 8, which used little, while 9 was served
    // many times (the clock moved up with it); a request of 9 runs.
    std::vector<Step> used{push(7, 'a'), push(8, 'b'), handOut(2), end('a', 50000), end('b', 200)};
    for (int i = 0; i < 20; ++i)
        used = used + std::vector<Step>{push(9, 'c'), handOut(1), end('c', 2000)};
    used = used + std::vector<Step>{push(9, 'd'), handOut(1)};
    const Case cases[] = {
        {"none waited past the bound", used + std::vector<Step>{push(7, 'x'), push(5, 'L')}, 2.9, ""},
        {"a late one below its share waits; the one that used most is answered",
         used + std::vector<Step>{push(5, 'L', "r", 0), push(7, 'x', "r", 0.5)}, 3.1, "x"},
        {"so does one that came back from a rest below its share; one that used much is answered all the same",
         used + std::vector<Step>{push(8, 'y', "r", 2.5), push(7, 'x', "r", 2.5), push(5, 'L', "r", 0)}, 3.1, "x"},
        {"the late requests of one below its share are answered from the one that used most",
         used + std::vector<Step>{push(8, 'y', "r", 0), push(7, 'x', "r", 0), push(7, 'z', "r", 0)}, 3.1, "xz"},
        {"a request whose body is in is never answered busy; the one behind it is",
         used + std::vector<Step>{push(7, 'x', "k", 0), push(7, 'z', "r", 0)}, 3.1, "z"},
        {"work received (a body in or arriving) is never answered busy, however long it waits",
         used + std::vector<Step>{push(7, 'x', "k", 0), push(8, 'y', "k", 1)}, 6.1, ""},
        {"so is one of a source below its share", used + std::vector<Step>{push(5, 'L', "r", 0)}, 6.1, "L"},
        {"a one-at-a-time request waiting for its source's own is not late",
         {push(7, 'a', "1"), handOut(1), push(7, 'x', "1", 0)}, 3.1, ""},
        {"nor past the bound of all: it waits for its own account's work, not for the service",
         {push(7, 'a', "1"), handOut(1), push(7, 'x', "1", 0)}, 6.1, ""},
        {"its wait starts once its source's turn is free",
         {push(7, 'a', "1"), handOut(1), push(7, 'x', "1", 0), end('a', 100, 4)}, 10.1, "x"},
    };
    for (const Case& c : cases) {
        Script run(4, 1);
        run.Do(c.Steps);
        EXPECT_EQ(run.Busy(c.At), c.Busy) << c.Name;
    }
}

// One-at-a-time requests of a source that ask the same (one group) go out
// together as one job, whoever of them waited: the others of the source
// keep their places.
TEST(FairQueue, RequestsAlikeGoOutTogether)
{
    FairQueue q(4, 2);
    const auto t0 = FairQueue::Clock::now();
    const auto push = [&](int64_t source, char name, const char* group, double at) {
        auto r = std::make_unique<Named>();
        r->Source = source;
        r->Name = name;
        r->OneAtATime = true;
        r->Group = group;
        q.Push(std::move(r), t0 + std::chrono::milliseconds(static_cast<int>(at * 1000)));
    };
    const auto names = [](const FairQueue::Job& job) {
        std::string s(1, static_cast<const Named&>(*job.Taken).Name);
        for (const auto& r : job.Along)
            s += static_cast<const Named&>(*r).Name;
        return s;
    };
    push(7, 'a', "list /", 0);
    FairQueue::Job first = q.HandOut(t0);
    ASSERT_TRUE(first.Taken);
    EXPECT_EQ(names(first), "a");
    // Eight devices of the account ask the same while the first runs, one asks another folder.
    for (char n : std::string("bcdefgh"))
        push(7, n, "list /", 0.5);
    push(7, 'x', "list /x", 0.5);
    push(8, 'y', "list /", 0.5);
    EXPECT_FALSE(q.HandOut(t0 + std::chrono::seconds(1)).Taken == nullptr) << "another source goes on";
    EXPECT_TRUE(q.TakeBusy(t0 + std::chrono::milliseconds(6500)).empty()) << "nothing waits for the service";
    q.End(7, first.Charged, 4000000, first.Alone, first.Writes, t0 + std::chrono::seconds(7));
    FairQueue::Job group = q.HandOut(t0 + std::chrono::seconds(7));
    ASSERT_TRUE(group.Taken);
    EXPECT_EQ(names(group), "bcdefgh");
    q.End(7, group.Charged, 4000000, group.Alone, group.Writes, t0 + std::chrono::seconds(11));
    FairQueue::Job other = q.HandOut(t0 + std::chrono::seconds(11));
    ASSERT_TRUE(other.Taken);
    EXPECT_EQ(names(other), "x");
}

// "Light" is earned by asking little, not by resting alone: a client that
// polls after 2 s rests at 80 ms of work a poll goes no lead ahead of an
// account that asks 1 ms twice a second, though it rested longer and both
// stand below the clock (a busy source moved it on).
TEST(FairQueue, APeriodicSourceThatAsksMuchIsNotLight)
{
    Script run(4, 2);
    constexpr int64_t Poller = 7, Steady = 8, Busy = 9;
    std::vector<Step> steps{push(Poller, 'p'), push(Steady, 's'), push(Busy, 'b'), handOut(3),
                            end('p', 80000, 0.1), end('s', 1000, 0.1), end('b', 100000, 0.1)};
    for (int i = 0; i < 40; ++i)
        steps = steps + std::vector<Step>{push(Busy, 'c', "r", 0.2 + i * 0.01), handOut(1),
                                          end('c', 100000, 0.205 + i * 0.01)};
    for (const double at : {0.5, 1.0, 1.45})
        steps = steps + std::vector<Step>{push(Steady, 't', "r", at), handOut(1), end('t', 1000, at + 0.02)};
    // All three come back at once, the poller before the steady one.
    steps = steps + std::vector<Step>{push(Busy, 'd', "r", 2.3), push(Poller, 'q', "r", 2.3),
                                      push(Steady, 'u', "r", 2.3), handOut(3)};
    const std::string served = run.Do(steps);
    EXPECT_EQ(served.substr(served.size() - 3), "uqd");
}

// Each request's own wait counts: one queued behind others of its source
// is late even while its source is served (a turn is no new start of its
// wait), and it is counted once.
TEST(FairQueue, EachRequestsWaitIsItsOwn)
{
    Script run(4, 1);
    run.Do({push(7, 'a', "r", 0), push(7, 'b', "r", 0), push(7, 'c', "r", 0), handOut(1)});
    EXPECT_EQ(run.Busy(2.0), "");
    // Its lead as a new source over, 7 is the one that used most.
    run.Do({end('a', 200, 1.5), handOut(1)});
    EXPECT_EQ(run.Busy(3.1), "c");
    EXPECT_EQ(run.Busy(3.5), "");
    EXPECT_EQ(run.Queue().Waiting(), 0u);
}

namespace {

// The queue in the world the service runs it in, simulated: 32 workers of
// which 24 may write, one store writer that one request at a time holds
// (granted, among those waiting, to the one whose source had used least
// when it was handed out), a machine whose processors other programs keep
// busy (the workers share two of them), busy answers every 100 ms, and
// uploads whose body is in (kept requests). Thousands of busy sources keep
// one request going each: a listing, the start of an upload, its put; a
// light source uploads now and then: the start, the put's head, its body's
// put (kept), the completion, its client taking 150 ms between two of them
// (its own work and the body's way on a loaded machine).
class ServiceWorld {
public:
    struct Step {
        bool Writes;
        bool Kept;
        double Cost;  // processor time, microseconds; a write's is spent holding the writer
    };
    // Requests are handed out for writing only while the writer's queue is
    // shorter than this (0: as workers free, as before).
    explicit ServiceWorld(size_t writerQueue) : FWriterQueue(writerQueue) {}

    void Busy(int64_t first, int count)
    {
        for (int i = 0; i < count; ++i) {
            Caller& c = FCallers[first + i];
            c.Steps = {{false, false, 500}, {true, false, 1000}, {true, true, 800}};
            c.Loop = true;
            Ask(first + i);
        }
    }
    // A light source's upload, starting now.
    void Upload(int64_t source)
    {
        Caller& c = FCallers[source];
        c.Steps = {{true, false, 1500}, {false, false, 300}, {true, true, 800}, {true, false, 1500}};
        c.Loop = false;
        c.GapUs = 150000;
        c.Next = 0;
        c.Started = FNowUs;
        c.Done = false;
        Ask(source);
    }
    bool Done(int64_t source) { return FCallers[source].Done; }
    double TookMs(int64_t source) { return (FCallers[source].Ended - FCallers[source].Started) / 1000; }
    int BusyOf(int64_t source) { return FCallers[source].BusyAnswers; }
    int64_t BusyAnswers() const { return FBusyAnswers; }
    // Longest a request waited without an answer (for a worker and the writer).
    double LongestWaitMs() const { return FLongestUs / 1000; }

    void RunFor(double seconds)
    {
        const double until = FNowUs + seconds * 1e6;
        while (FNowUs < until) {
            for (auto d = FLater.begin(); d != FLater.end();) {
                if (d->first <= FNowUs) {
                    Ask(d->second);
                    d = FLater.erase(d);
                } else {
                    ++d;
                }
            }
            Feed();
            // Processor sharing: the requests that run (not waiting for the
            // writer) share the processors the other programs leave.
            int running = 0;
            for (const Job& j : FJobs)
                running += j.State == Job::Runs || j.State == Job::Holds;
            const double share = running ? std::min(1.0, Processors / running) : 1;
            for (size_t i = 0; i < FJobs.size();) {
                Job& j = FJobs[i];
                if (j.State == Job::Runs || j.State == Job::Holds)
                    j.Left -= TickUs * share;
                if (j.State == Job::Runs && j.Writes && j.Left <= j.Held) {
                    // Its own work done, it asks for the writer.
                    j.State = Job::WaitsForWriter;
                    FWriterWaits.push_back(i);
                }
                if (j.Left <= 0) {
                    Finish(i);
                    continue;
                }
                ++i;
            }
            if (!FWriterTaken && !FWriterWaits.empty()) {
                const auto next = std::min_element(FWriterWaits.begin(), FWriterWaits.end(), [&](size_t a, size_t b) {
                    return FJobs[a].Job.UsedBefore < FJobs[b].Job.UsedBefore;
                });
                FJobs[*next].State = Job::Holds;
                FWriterTaken = true;
                FWriterWaits.erase(next);
            }
            FNowUs += TickUs;
            if (FNowUs - FLastBusyUs >= 100000) {
                FLastBusyUs = FNowUs;
                for (auto& r : FQueue.TakeBusy(At())) {
                    const int64_t source = r->Source;
                    Wait(r->QueuedAt);
                    ++FBusyAnswers;
                    ++FCallers[source].BusyAnswers;
                    // Its client asks again at once.
                    Ask(source);
                }
            }
        }
    }

private:
    static constexpr double TickUs = 20;
    static constexpr double Processors = 1;
    static constexpr int Workers = 32;
    struct Caller {
        std::vector<Step> Steps;
        size_t Next = 0;
        bool Loop = false;
        bool Done = false;
        double Started = 0, Ended = 0, GapUs = 0;
        int BusyAnswers = 0;
    };
    struct Job {
        enum { Runs, WaitsForWriter, Holds } State = Runs;
        FairQueue::Job Job;
        bool Writes = false;
        double Left = 0, Held = 0, Cost = 0;
    };

    FairQueue::Clock::time_point At() const
    {
        return FStart + std::chrono::microseconds(static_cast<int64_t>(FNowUs));
    }
    void Wait(FairQueue::Clock::time_point queued)
    {
        FLongestUs = std::max(FLongestUs, static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                                  At() - queued)
                                                                  .count()));
    }
    void Ask(int64_t source)
    {
        const Step& s = FCallers[source].Steps[FCallers[source].Next];
        auto r = std::make_unique<FairQueue::Request>();
        r->Source = source;
        r->Writes = s.Writes;
        r->Kept = s.Kept;
        FQueue.Push(std::move(r), At());
    }
    void Feed()
    {
        while (static_cast<int>(FJobs.size()) < Workers) {
            size_t towardWriter = FWriterWaits.size();
            for (const Job& j : FJobs)
                towardWriter += j.Writes && j.State == Job::Runs;
            const bool writerFree = FWriterQueue == 0 || towardWriter < FWriterQueue;
            FairQueue::Job taken = FQueue.HandOut(At(), writerFree);
            if (!taken.Taken)
                return;
            Wait(taken.Taken->QueuedAt);
            const Caller& c = FCallers[taken.Taken->Source];
            Job j;
            j.Cost = c.Steps[c.Next].Cost;
            j.Writes = taken.Writes;
            j.Held = j.Writes ? j.Cost * 0.8 : 0;
            j.Left = j.Cost;
            j.Job = std::move(taken);
            FJobs.push_back(std::move(j));
        }
    }
    void Finish(size_t i)
    {
        Job j = std::move(FJobs[i]);
        FJobs.erase(FJobs.begin() + static_cast<ptrdiff_t>(i));
        for (size_t& w : FWriterWaits)
            if (w > i)
                --w;
        if (j.State == Job::Holds)
            FWriterTaken = false;
        const int64_t source = j.Job.Taken->Source;
        FQueue.End(source, j.Job.Charged, j.Cost, j.Job.Alone, j.Job.Writes, At());
        Caller& c = FCallers[source];
        if (++c.Next == c.Steps.size()) {
            c.Next = 0;
            if (!c.Loop) {
                c.Done = true;
                c.Ended = FNowUs;
                return;
            }
        }
        if (c.GapUs > 0)
            FLater.emplace_back(FNowUs + c.GapUs, source);
        else
            Ask(source);
    }

    size_t FWriterQueue;
    std::vector<std::pair<double, int64_t>> FLater;
    FairQueue FQueue{24, 8};
    FairQueue::Clock::time_point FStart = FairQueue::Clock::now();
    double FNowUs = 0, FLastBusyUs = 0, FLongestUs = 0;
    std::map<int64_t, Caller> FCallers;
    std::vector<Job> FJobs;
    std::vector<size_t> FWriterWaits;
    bool FWriterTaken = false;
    int64_t FBusyAnswers = 0;
};

} // namespace

// Beside 3,000 busy sources that appeared 2 s before, on a loaded machine: a
// light source's first upload and its later ones (one every 3 s) are never
// answered busy and take well under a second, while the busy ones are told
// busy; no request waits without an answer longer than the bound of all.
// Handed out as workers free (writerQueue 0), the writes of the busy ones
// fill every worker that may write, waiting for the writer there, and the
// light source's requests wait behind them.
TEST(FairQueue, ALightUploadIsServedAheadOfTheBusyInTheServicesWorld)
{
    constexpr int64_t Light = 9000000;
    ServiceWorld w(2);
    w.Busy(1, 3000);
    w.RunFor(2);
    std::vector<double> ms;
    int unfinished = 0;
    for (int round = 0; round < 6; ++round) {
        w.Upload(Light);
        w.RunFor(3);
        if (!w.Done(Light))
            ++unfinished;
        else
            ms.push_back(w.TookMs(Light) - 3 * 150);  // its client's own time left out
    }
    std::printf("beside 3,000 busy sources (%lld answered busy): a light source's uploads waited",
                static_cast<long long>(w.BusyAnswers()));
    for (double m : ms)
        std::printf(" %.0f", m);
    std::printf(" ms; the longest wait of any request %.0f ms\n", w.LongestWaitMs());
    EXPECT_EQ(unfinished, 0);
    EXPECT_EQ(w.BusyOf(Light), 0);
    EXPECT_GT(w.BusyAnswers(), 0) << "the world is not overloaded";
    for (double m : ms)
        EXPECT_LT(m, 100);
    const double bound = std::chrono::duration<double, std::milli>(FairQueue::LongestWait).count();
    EXPECT_LE(w.LongestWaitMs(), bound + 150);
}
