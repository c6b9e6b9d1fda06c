// The order in which korvane-cloud's workers take the requests waiting for
// them: fair queueing by cost. Each source (an account; callers not signed in
// share source 0) is charged the processor time its requests used at a
// worker, reads and writes apart, and the source that used least of those
// with a request that may run goes next; writes go only as the store's one
// writer frees, so that this order, not a crowd waiting for it, decides
// whose write takes it next. A source asking little is so served at once
// however many others are busy, and the busy ones share the rest.
//
// Not locked: its owner (HttpFront) calls it under a lock of its own.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace cloud {

class FairQueue {
public:
    using Clock = std::chrono::steady_clock;

    // A request waiting for a worker (the front's connections are ones).
    struct Request {
        virtual ~Request() = default;
        // Whose turns it waits in.
        int64_t Source = 0;
        // It runs only while no other such request of its source runs.
        bool OneAtATime = false;
        // It takes the store's one writer.
        bool Writes = false;
        // Work the service took on already (an upload's body in or
        // arriving, the completion of an upload whose object is in): it is
        // never answered "busy" - asked again, it would come whole - and goes
        // a lead ahead of where its source's time puts it (as a light
        // source's requests do); its source's first kept one goes before
        // its others.
        bool Kept = false;
        // Requests of one source alike (the same answer for all, as of the
        // moment they are handed out): one-at-a-time ones with the same
        // non-empty group go out together, as one job.
        std::string Group;
        // Since when it waits (set as it is queued; for a one-at-a-time
        // one, again as its source's turn frees: its wait for its own
        // source's work is not one for the service).
        Clock::time_point QueuedAt;
        // Its long wait has been answered already (by a "busy" to the
        // source that used most).
        bool Counted = false;
    };
    // A request handed to a worker, with what was charged for it.
    struct Job {
        std::unique_ptr<Request> Taken;
        // Those of its group handed out with it, answered as it is.
        std::vector<std::unique_ptr<Request>> Along;
        bool Alone = false;
        bool Writes = false;
        double Charged = 0;
        // What its source had used when it was handed out, and when.
        double UsedBefore = 0;
        Clock::time_point HandedOut;
    };

    // writers: requests that write running at once at most (the rest wait,
    // and the workers they would fill are kept for those that only read);
    // perSource: requests of one source running at once at most.
    FairQueue(int writers, int perSource);

    void Push(std::unique_ptr<Request> r, Clock::time_point now = Clock::now());
    // The next request of the source that used least of those that have one
    // that may run now; an empty job when none may. writerFree: a request
    // that writes may go now (the store's one writer is not taken by a
    // queue of others already): one handed out otherwise would only wait
    // for it at a worker, out of the order kept here.
    Job HandOut(Clock::time_point now = Clock::now(), bool writerFree = true);
    // A handed-out request ended after using used microseconds (the job's
    // values given back).
    void End(int64_t source, double charged, double used, bool alone, bool writes, Clock::time_point now = Clock::now());
    // A one-at-a-time request lets its source's turn go before it ends.
    void EndAlone(int64_t source, Clock::time_point now = Clock::now());
    // Under overload - requests that waited past the bound - as many
    // requests as waited that long are taken out to be answered "busy": of
    // the sources that used most first, never of one below its share (one
    // the clock has passed), never a kept one. Any other request that
    // waited LongestWait is taken out too. Also forgets the sources that
    // rested long.
    std::vector<std::unique_ptr<Request>> TakeBusy(Clock::time_point now = Clock::now());
    void Clear();

    size_t Waiting() const;

    // A request that waited this long for a worker is overdue.
    static constexpr auto BusyWait = std::chrono::seconds(3);
    // The bound of every request that is not kept (a kept one goes ahead
    // of them all, and waits only for the workers to free).
    static constexpr auto LongestWait = std::chrono::seconds(6);
    // A source seen for the first time starts this far below the clock
    // (microseconds) and keeps that lead for a while: one that has used
    // nothing goes ahead of the busy ones, those that came a moment before
    // it among them, and however many arrive after it (they start beside it).
    // One that keeps asking loses the lead bit by bit over LeadTime of its
    // asking (not at once, and not by the clock on the wall, which would put
    // one whose first upload took that long behind every busy one); one
    // that rested long meanwhile starts again as any that rested.
    static constexpr double NewLead = 20000;
    static constexpr auto LeadTime = std::chrono::milliseconds(300);
    static constexpr auto RestedLong = std::chrono::milliseconds(200);
    // A source that rested R (beyond the time it had asked before: one that
    // waits long for each answer and asks again a moment after is owed
    // nothing) is owed NewLead * R / (R + RestHalf) below its clocks: the
    // longer it rested, the further ahead of those that keep asking it
    // goes, whatever their number and whatever their calls cost beside its
    // own.
    static constexpr auto RestHalf = std::chrono::seconds(1);
    // A source that rested this long (beyond the time it had asked before)
    // and is below its clock with its rest's credit, or a new one, is light
    // for LightSpan: its requests go a lead ahead of where its time puts
    // them and are never answered "busy" for its share (only past
    // LongestWait). What it asks in that while is little by any measure; a
    // crowd of busy ones, each asking again a moment after its answer, holds
    // the clocks still, so that where a light one stands against them alone
    // does not tell it apart.
    // Rest alone earns nothing: a client that polls every few seconds
    // rests as long between its polls, however much each costs. A source is
    // light only while what it used lately (decaying by half every
    // RecentHalf) is below LightUse: a crowd of periodic clients each asking
    // much is no crowd of light ones.
    static constexpr auto LightRest = std::chrono::seconds(1);
    static constexpr auto LightSpan = std::chrono::seconds(2);
    static constexpr double LightUse = 2.5 * NewLead;
    static constexpr auto RecentHalf = std::chrono::seconds(10);

private:
    struct Source {
        std::deque<std::unique_ptr<Request>> Waiting;
        // Processor time its requests used, microseconds, of those that
        // read [0] and of those that write [1], each on its kind's clock
        // (FServedUpTo), less the lead of a new one while it lasts: one
        // that writes little stands low among the writes however much it
        // reads, and the other way round.
        double Used[2] = {0, 0};
        // What one of its requests of each kind takes: charged when one is
        // handed out, set right when it ends.
        double Typical[2] = {200, 200};
        int Running = 0;
        bool AloneRunning = false;
        // Its place in FReady while it has a request that may run, and
        // whether that one writes.
        bool Ready = false;
        bool ReadyWrites = false;
        std::tuple<double, uint64_t, int64_t> ReadyAt;
        // It is new: how long it kept asking (something of it waiting or
        // running) since it came, up to when, and what is left of its lead
        // (in Used).
        bool Leading = false;
        Clock::duration LeadAsked{};
        Clock::time_point LeadSeen;
        double LeadLeft = 0;
        // Nothing of it waits or runs, since then (it is in FResting); since
        // when it asks (something of it waits or runs), and how long it
        // asked the last time.
        bool Resting = false;
        Clock::time_point RestingSince;
        Clock::time_point AskingSince;
        Clock::duration LastAsked{};
        // It is light until then.
        Clock::time_point LightUntil;
        // Processor time it used lately (microseconds, decaying), as of when.
        double Recent = 0;
        Clock::time_point RecentAt;
    };

    bool CanRun(const Source& s, const Request& r) const;
    // The request of the source that goes next: its first kept one that may
    // run, else its first that may run; end() when none may.
    std::deque<std::unique_ptr<Request>>::iterator NextOf(Source& s) const;
    // Its one-at-a-time turn is free: those of that kind waiting start
    // their wait for the service now.
    static void FreeAlone(Source& s, Clock::time_point now);
    // What it used lately, as of now.
    static double RecentUse(const Source& s, Clock::time_point now);
    // A new source's lead shrinks with the time it keeps asking, and is
    // over once that is LeadTime. Called before what it has waiting or
    // running changes.
    static void EndLead(Source& s, Clock::time_point now);
    // Keeps the source's place among those ready, or forgets it when it has
    // nothing waiting or running and no more time than a new one.
    void Place(int64_t id, Source& s, Clock::time_point now);

    int FMaxWrites;
    int FMaxPerSource;
    int FWritesRunning = 0;
    std::map<int64_t, Source> FSources;
    // Sources with a request that may run, by time used (then by arrival):
    // [0] those whose next request only reads, [1] those whose next writes.
    std::set<std::tuple<double, uint64_t, int64_t>> FReady[2];
    uint64_t FReadyOrder = 0;
    // Sources resting, by when they began: forgotten after a while.
    std::set<std::pair<Clock::time_point, int64_t>> FResting;
    // The clocks, of reads [0] and of writes [1]: the time used of its kind
    // of the source served last in each (the least of those that could
    // run), so they only move forward, and as fast as the busy ones are
    // served. A source below a clock asked less than its share of that
    // kind. Writes, which wait for the store's one writer, move theirs
    // apart from the reads'.
    double FServedUpTo[2] = {0, 0};
};

} // namespace cloud
