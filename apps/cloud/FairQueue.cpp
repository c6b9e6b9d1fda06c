#include "FairQueue.h"

#include <algorithm>
#include <cmath>

namespace cloud {

namespace {

// Worker time, microseconds, a source that starts waiting again may be below
// its clock: what it saved by asking little, up to this much.
constexpr double RestingCredit = FairQueue::NewLead;
// How far above its clock a source that used more than its share may start
// waiting: the others catch up by this much, not by all it used (one long
// call would keep it out for minutes beside many others).
constexpr double MostAhead = 2000;
// How far ahead of where its source's time puts it kept work goes
// (microseconds): as far as a light source's, so that the work the service
// took on goes ahead of the busy crowd's new work while a source that asks
// little still goes ahead of a crowd's uploads.
constexpr double KeptLead = FairQueue::NewLead;
// A source that rested this long starts again as a new one.
constexpr auto RestForgotten = std::chrono::seconds(60);

} // namespace

FairQueue::FairQueue(int writers, int perSource) : FMaxWrites(std::max(1, writers)), FMaxPerSource(std::max(1, perSource))
{
}

bool FairQueue::CanRun(const Source& s, const Request& r) const
{
    // A one-at-a-time request waits, without a worker, while another of its
    // source runs; those behind it of other kinds go on.
    return !(r.OneAtATime && s.AloneRunning);
}

std::deque<std::unique_ptr<FairQueue::Request>>::iterator FairQueue::NextOf(Source& s) const
{
    const auto kept = std::find_if(s.Waiting.begin(), s.Waiting.end(),
                                   [&](const std::unique_ptr<Request>& r) { return r->Kept && CanRun(s, *r); });
    if (kept != s.Waiting.end())
        return kept;
    return std::find_if(s.Waiting.begin(), s.Waiting.end(),
                        [&](const std::unique_ptr<Request>& r) { return CanRun(s, *r); });
}

double FairQueue::RecentUse(const Source& s, Clock::time_point now)
{
    const double halves = std::chrono::duration<double>(now - s.RecentAt) / RecentHalf;
    return halves <= 0 ? s.Recent : s.Recent * std::exp2(-halves);
}

void FairQueue::EndLead(Source& s, Clock::time_point now)
{
    if (!s.Leading)
        return;
    // Only the time it kept asking counts: one whose calls are few and
    // short keeps its lead through its first upload, however long its own
    // client takes between them; a busy one loses it within LeadTime, one
    // of a crowd whose calls wait long as well.
    if (!s.Waiting.empty() || s.Running > 0)
        s.LeadAsked += now - s.LeadSeen;
    s.LeadSeen = now;
    const double gone = std::chrono::duration<double>(s.LeadAsked) / LeadTime;
    const double left = gone >= 1 ? 0 : NewLead * (1 - std::max(0.0, gone));
    if (left < s.LeadLeft) {
        for (double& used : s.Used)
            used += s.LeadLeft - left;
        s.LeadLeft = left;
    }
    s.Leading = left > 0;
}

void FairQueue::Push(std::unique_ptr<Request> r, Clock::time_point now)
{
    const int64_t id = r->Source;
    const int kind = r->Writes ? 1 : 0;
    r->QueuedAt = now;
    r->Counted = false;
    const auto [it, isNew] = FSources.try_emplace(id);
    Source& s = it->second;
    // What it rested beyond the time it kept asking before: one that waits
    // long for each answer and asks again a moment after (a busy one behind
    // a slow client) is owed nothing for it.
    double rested = 0;
    if (s.Resting) {
        rested = std::max(0.0, std::chrono::duration<double>(now - s.RestingSince - s.LastAsked).count());
        s.AskingSince = now;
        FResting.erase({s.RestingSince, id});
        s.Resting = false;
        if (now - s.RestingSince >= RestedLong) {
            // What is left of its lead goes: it starts as any that rested.
            for (double& used : s.Used)
                used += s.LeadLeft;
            s.Leading = false;
            s.LeadLeft = 0;
        }
    }
    if (isNew) {
        s.AskingSince = now;
        s.LightUntil = now + LightSpan;
        s.Leading = true;
        s.LeadSeen = now;
        s.LeadAsked = Clock::duration::zero();
        s.LeadLeft = NewLead;
        for (int k : {0, 1})
            s.Used[k] = FServedUpTo[k] - NewLead;
    }
    EndLead(s, now);
    if (s.Waiting.empty() && !isNew) {
        // It starts waiting, its time of each kind measured against that
        // kind's clock (which only moves forward, so that no crowd arriving
        // pulls it back): one that rested is owed its rest's credit - less
        // what it used, when it used more than its share, and not added to
        // what it saved before, when less (rests that come often do not add
        // up) - at most a lead below it, and one that used more at most a
        // little above it, while the others catch up. (Pulled down to the
        // clock, every busy source would go in the order it came, and one
        // that asks little would wait a whole round of them.)
        const double owed = RestingCredit * rested / (rested + std::chrono::duration<double>(RestHalf).count());
        for (int k : {0, 1}) {
            double standing = s.Used[k] - FServedUpTo[k];
            standing = standing >= 0 ? standing - owed : std::min(standing, -owed);
            // Back from a long rest below its share, having used little
            // lately, it is light a while.
            if (k == kind && standing < 0 && rested >= std::chrono::duration<double>(LightRest).count() &&
                RecentUse(s, now) < LightUse)
                s.LightUntil = now + LightSpan;
            s.Used[k] = FServedUpTo[k] + std::clamp(standing, -RestingCredit, MostAhead);
        }
    }
    s.Waiting.push_back(std::move(r));
    Place(id, s, now);
}

void FairQueue::Place(int64_t id, Source& s, Clock::time_point now)
{
    const auto next = NextOf(s);
    const bool runnable = next != s.Waiting.end() && s.Running < FMaxPerSource;
    const bool writes = runnable && (*next)->Writes;
    // A light one goes a lead ahead of where its time puts it, and so does
    // kept work.
    const double key =
        s.Used[writes] - (now < s.LightUntil ? NewLead : 0) - (runnable && (*next)->Kept ? KeptLead : 0);
    if (s.Ready && (!runnable || std::get<0>(s.ReadyAt) != key || s.ReadyWrites != writes)) {
        FReady[s.ReadyWrites].erase(s.ReadyAt);
        s.Ready = false;
    }
    if (runnable && !s.Ready) {
        s.ReadyAt = {key, ++FReadyOrder, id};
        s.ReadyWrites = writes;
        FReady[writes].insert(s.ReadyAt);
        s.Ready = true;
    }
    if (s.Waiting.empty() && s.Running == 0 && !s.Resting) {
        // One that would start no lower as a new one is forgotten at once
        // (one still new keeps its lead's end).
        if (!s.Leading && s.Used[0] <= FServedUpTo[0] - NewLead && s.Used[1] <= FServedUpTo[1] - NewLead) {
            FSources.erase(id);
        } else {
            s.Resting = true;
            s.RestingSince = now;
            s.LastAsked = now - s.AskingSince;
            FResting.insert({s.RestingSince, id});
        }
    }
}

FairQueue::Job FairQueue::HandOut(Clock::time_point now, bool writerFree)
{
    // The source that used least of those that may run now; one whose next
    // request writes waits while the writes have their share of the workers,
    // or while the writer has a queue already.
    const bool writesMayRun = writerFree && FWritesRunning < FMaxWrites;
    const std::set<std::tuple<double, uint64_t, int64_t>>* from = nullptr;
    if (!FReady[0].empty())
        from = &FReady[0];
    // Reads and writes by where they stand against their clocks.
    const auto standing = [&](int k) {
        return std::make_pair(std::get<0>(*FReady[k].begin()) - FServedUpTo[k], std::get<1>(*FReady[k].begin()));
    };
    if (writesMayRun && !FReady[1].empty() && (!from || standing(1) < standing(0)))
        from = &FReady[1];
    if (!from)
        return Job();
    const int64_t id = std::get<2>(*from->begin());
    Source& s = FSources[id];
    EndLead(s, now);
    auto next = NextOf(s);
    Job job;
    job.Taken = std::move(*next);
    s.Waiting.erase(next);
    job.Alone = job.Taken->OneAtATime;
    if (job.Alone && !job.Taken->Group.empty()) {
        // The others alike that wait go with it: they came before it runs,
        // so its answer is as recent as each of them asks.
        for (auto r = s.Waiting.begin(); r != s.Waiting.end();) {
            if ((*r)->OneAtATime && (*r)->Group == job.Taken->Group) {
                job.Along.push_back(std::move(*r));
                r = s.Waiting.erase(r);
            } else {
                ++r;
            }
        }
    }
    job.Writes = job.Taken->Writes;
    const int kind = job.Writes ? 1 : 0;
    FServedUpTo[kind] = std::max(FServedUpTo[kind], s.Used[kind]);
    if (job.Writes)
        ++FWritesRunning;
    if (job.Alone)
        s.AloneRunning = true;
    // What a request of the source usually takes is charged now, so that
    // its next one waits its turn even before this one ends.
    job.Charged = s.Typical[kind];
    // Where it stood, from 0 (a lead below its clock) up: the store's lock
    // lets its own work go first (0), then by this.
    job.UsedBefore = std::max(0.0, s.Used[kind] - FServedUpTo[kind] + NewLead);
    job.HandedOut = now;
    s.Used[kind] += job.Charged;
    ++s.Running;
    FReady[s.ReadyWrites].erase(s.ReadyAt);
    s.Ready = false;
    Place(id, s, now);
    return job;
}

void FairQueue::End(int64_t source, double charged, double used, bool alone, bool writes, Clock::time_point now)
{
    if (writes)
        --FWritesRunning;
    auto it = FSources.find(source);
    if (it == FSources.end())
        return;
    Source& s = it->second;
    EndLead(s, now);
    const int kind = writes ? 1 : 0;
    s.Used[kind] += used - charged;
    s.Recent = RecentUse(s, now) + used;
    s.RecentAt = now;
    s.Typical[kind] = std::max(5.0, 0.75 * s.Typical[kind] + 0.25 * used);
    --s.Running;
    if (alone)
        FreeAlone(s, now);
    Place(source, s, now);
}

void FairQueue::FreeAlone(Source& s, Clock::time_point now)
{
    s.AloneRunning = false;
    for (auto& r : s.Waiting)
        if (r->OneAtATime) {
            r->QueuedAt = now;
            r->Counted = false;
        }
}

void FairQueue::EndAlone(int64_t source, Clock::time_point now)
{
    auto it = FSources.find(source);
    if (it == FSources.end())
        return;
    FreeAlone(it->second, now);
    Place(source, it->second, now);
}

std::vector<std::unique_ptr<FairQueue::Request>> FairQueue::TakeBusy(Clock::time_point now)
{
    // Sources that rested long are forgotten: they start again as new ones.
    while (!FResting.empty() && FResting.begin()->first <= now - RestForgotten) {
        const int64_t id = FResting.begin()->second;
        FResting.erase(FResting.begin());
        auto it = FSources.find(id);
        if (it != FSources.end() && it->second.Waiting.empty() && it->second.Running == 0)
            FSources.erase(it);
    }
    std::vector<std::unique_ptr<Request>> busy;
    // Whatever waited past the bound of all, kept ones and those of sources
    // below their share among them, is answered now.
    const auto longest = now - LongestWait;
    std::vector<int64_t> emptied;
    for (auto& [id, s] : FSources) {
        // Its asking so far counts before anything of it is taken out.
        const double used = s.Used[0];
        EndLead(s, now);
        const size_t before = busy.size();
        for (auto r = s.Waiting.begin(); r != s.Waiting.end();) {
            if (!(*r)->Kept && CanRun(s, **r) && (*r)->QueuedAt <= longest) {
                busy.push_back(std::move(*r));
                r = s.Waiting.erase(r);
            } else {
                ++r;
            }
        }
        if (busy.size() != before || s.Used[0] != used)
            emptied.push_back(id);
    }
    for (int64_t id : emptied)
        Place(id, FSources.at(id), now);
    // Each request's own wait: one that waited past the bound, and could
    // have run but for the workers (not waiting for its own source's
    // one-at-a-time request), is counted once.
    const auto due = now - BusyWait;
    int overdue = 0;
    for (auto& [id, s] : FSources)
        for (auto& r : s.Waiting)
            if (!r->Kept && !r->Counted && r->QueuedAt <= due && CanRun(s, *r)) {
                r->Counted = true;
                ++overdue;
            }
    if (overdue == 0)
        return busy;
    // As many "busy" answers go to the sources that used most, above
    // their clock and not light, their longest waiting first, one each a
    // round.
    std::vector<std::pair<double, int64_t>> most;
    for (const auto& [id, s] : FSources) {
        const auto first = std::find_if(s.Waiting.begin(), s.Waiting.end(),
                                        [&](const std::unique_ptr<Request>& r) { return !r->Kept && CanRun(s, *r); });
        if (first == s.Waiting.end() || now < s.LightUntil)
            continue;
        const int kind = (*first)->Writes ? 1 : 0;
        if (s.Used[kind] > FServedUpTo[kind])
            most.emplace_back(s.Used[kind] - FServedUpTo[kind], id);
    }
    std::sort(most.begin(), most.end(), std::greater<>());
    for (bool more = true; more && overdue > 0;) {
        more = false;
        for (const auto& [used, id] : most) {
            if (overdue == 0)
                break;
            Source& s = FSources[id];
            const auto r = std::find_if(s.Waiting.begin(), s.Waiting.end(),
                                        [&](const std::unique_ptr<Request>& w) { return !w->Kept && CanRun(s, *w); });
            if (r == s.Waiting.end())
                continue;
            busy.push_back(std::move(*r));
            s.Waiting.erase(r);
            --overdue;
            more = true;
        }
    }
    for (const auto& [used, id] : most)
        if (const auto it = FSources.find(id); it != FSources.end())
            Place(id, it->second, now);
    return busy;
}

void FairQueue::Clear()
{
    FSources.clear();
    FReady[0].clear();
    FReady[1].clear();
    FResting.clear();
}

size_t FairQueue::Waiting() const
{
    size_t n = 0;
    for (const auto& [id, s] : FSources)
        n += s.Waiting.size();
    return n;
}

} // namespace cloud
