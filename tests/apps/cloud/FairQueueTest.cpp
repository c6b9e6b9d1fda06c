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
    // Source 7 used 50 ms beside 8, which used little.
    const std::vector<Step> used{push(7, 'a'), push(8, 'b'), handOut(2), end('a', 50000), end('b', 200)};
    const Case cases[] = {
        {"none waited past the bound", used + std::vector<Step>{push(7, 'x'), push(5, 'L')}, 2.9, ""},
        {"a late one below its share waits; the one that used most is answered",
         used + std::vector<Step>{push(5, 'L', "r", 0), push(7, 'x', "r", 2.5)}, 3.1, "x"},
        {"the late requests of one below its share are answered from the one that used most",
         used + std::vector<Step>{push(8, 'y', "r", 0), push(7, 'x', "r", 0), push(7, 'z', "r", 0)}, 3.1, "xz"},
        {"a request whose body is in is never answered busy; the one behind it is",
         used + std::vector<Step>{push(7, 'x', "k", 0), push(7, 'z', "r", 0)}, 3.1, "z"},
        {"a one-at-a-time request waiting for its source's own is not late",
         {push(7, 'a', "1"), handOut(1), push(7, 'x', "1", 0)}, 3.1, ""},
    };
    for (const Case& c : cases) {
        Script run(4, 1);
        run.Do(c.Steps);
        EXPECT_EQ(run.Busy(c.At), c.Busy) << c.Name;
    }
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
