// Who goes next at korvane-cloud's workers: requests are handed out by the
// fair queue (FairQueue.h) as workers free, writes only as the store's
// writer frees, and those that waited past their bound are answered busy -
// never one whose body is in or arriving.
#include "FrontConn.h"
#include "Threads.h"

#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <ctime>

namespace cloud {

void HttpFront::Classify(Conn& c, std::string_view body)
{
    c.Src = SourceOf ? SourceOf(c.Head, body) : RequestSource();
}

namespace {

// Processor time the calling thread has used, microseconds.
double threadMicros()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

} // namespace

// A request's processor time at a worker, charged to its source when it
// ends (what it waits for - the store's lock, a sync, a slow disk - costs
// the others nothing); while it lasts, the request holds its source's
// one-at-a-time turn if it is of that kind.
class HttpFront::Turn {
public:
    Turn(HttpFront& front, int64_t source, const Job& job)
        : FFront(front), FSource(source), FAlone(job.Alone), FWrites(job.Writes), FCharged(job.Charged),
          FUsedBefore(job.UsedBefore), FStart(threadMicros()), FHandedOut(job.HandedOut), FOuter(tCurrent)
    {
        tCurrent = this;
    }
    ~Turn()
    {
        tCurrent = FOuter;
        const bool toWriter = TakeToWriter();
        FFront.EndTurn(FSource, FCharged, Used(), FAlone, FWrites, toWriter ? &FHandedOut : nullptr);
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    // The one-at-a-time turn ends now; what the request does after it is
    // not counted as its source's work either.
    void LeaveAlone()
    {
        if (!FAlone)
            return;
        FAlone = false;
        FUsed = Used();
        FFront.EndAlone(FSource);
    }
    static Turn* Current() { return tCurrent; }
    double UsedBefore() const { return FUsedBefore; }
    // True the first time only, for a request that writes: it reached the writer.
    bool TakeToWriter() { return std::exchange(FToWriter, false); }
    const Clock::time_point& HandedOut() const { return FHandedOut; }

private:
    double Used() const { return FUsed >= 0 ? FUsed : std::max(0.0, threadMicros() - FStart); }

    HttpFront& FFront;
    int64_t FSource;
    bool FAlone;
    bool FWrites;
    double FCharged;
    double FUsedBefore;
    double FUsed = -1;
    double FStart;
    bool FToWriter = FWrites;
    Clock::time_point FHandedOut;
    Turn* FOuter;
    static thread_local Turn* tCurrent;
};

thread_local HttpFront::Turn* HttpFront::Turn::tCurrent = nullptr;

namespace {

// The worker runs requests handed out together, and the answer the first
// of them kept for the others.
thread_local bool tGroup = false;
thread_local std::shared_ptr<const std::string> tGroupAnswer;

} // namespace

void HttpFront::LeaveOneAtATime()
{
    if (Turn* t = Turn::Current())
        t->LeaveAlone();
}

int HttpFront::CurrentSocket() { return tSocket; }

double HttpFront::SourceUsed() { return Turn::Current() ? Turn::Current()->UsedBefore() : 0; }

void HttpFront::Enqueue(std::unique_ptr<Conn> c)
{
    if (c->Watched)
        ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, c->Fd, nullptr);
    c->Watched = false;
    std::lock_guard<std::mutex> g(FLock);
    if (!c->Src.Lookup.empty()) {
        c->QueuedAt = Clock::now();
        FLookups.push_back(std::move(c));
        FLookupWake.notify_one();
        return;
    }
    c->Source = c->Src.Id;
    // Only a request whose body is in runs the call the turn is for.
    c->OneAtATime = c->St == Conn::State::Working && c->Src.OneAtATime;
    c->Group = c->OneAtATime ? c->Src.Group : std::string();
    // Deciding on a body only reads; the request writes once its body is in.
    c->Writes = c->Src.Writes && c->St == Conn::State::Working;
    // A body asked for is never refused once it came: the client would
    // send it all again.
    c->Kept = c->BodyAsked || c->Src.Kept;
    FQueue.Push(std::move(c));
    FeedIdle();
}

namespace {

// Requests that write handed out at most while this many threads wait for
// the store's writer or head for it: the writer never waits for the next
// one, and no crowd of workers waits there in an order of its own.
constexpr size_t WriterQueueMax = 2;
// A request that writes counts as heading for the writer this long after it
// was handed out, until it asks for it: long enough for a burst of hand-outs
// not to outrun the first of them to the writer, and no longer (one that
// first syncs its file, or waits for others to record its request, is not
// waiting for the writer).
constexpr auto HeadingForWriter = std::chrono::milliseconds(20);

} // namespace

HttpFront::Job HttpFront::HandOut()
{
    const auto now = Clock::now();
    const size_t heading = static_cast<size_t>(
        std::distance(FToWriter.lower_bound(now - HeadingForWriter), FToWriter.end()));
    const bool writerFree = !WriterQueue || heading + WriterQueue() < WriterQueueMax;
    Job job = FQueue.HandOut(now, writerFree);
    if (job.Writes)
        FToWriter.insert(job.HandedOut);
    if (!writerFree)
        FWritesHeld = true;
    return job;
}

void HttpFront::AskingWriter()
{
    Turn* t = Turn::Current();
    if (!t || !t->TakeToWriter())
        return;
    std::lock_guard<std::mutex> g(FLock);
    FToWriter.erase(FToWriter.find(t->HandedOut()));
    FeedIdle();
}

void HttpFront::WriterFreed()
{
    if (!FWritesHeld.exchange(false))
        return;
    std::lock_guard<std::mutex> g(FLock);
    FeedIdle();
}

void HttpFront::FeedIdle()
{
    // The worker that went idle last: waking the one idle longest (as a
    // shared condition variable does) costs milliseconds per request on a
    // busy machine, where a thread that just ran is back on a processor at once.
    while (!FIdle.empty()) {
        Job job = HandOut();
        if (!job.Taken)
            return;
        IdleWorker* w = FIdle.back();
        FIdle.pop_back();
        w->Given = std::move(job);
        w->Wake.notify_one();
    }
}

void HttpFront::EndTurn(int64_t id, double charged, double used, bool alone, bool writes,
                        const Clock::time_point* toWriter)
{
    std::lock_guard<std::mutex> g(FLock);
    if (toWriter)
        FToWriter.erase(FToWriter.find(*toWriter));
    FQueue.End(id, charged, used, alone, writes);
    FeedIdle();
}

void HttpFront::EndAlone(int64_t id)
{
    std::lock_guard<std::mutex> g(FLock);
    FQueue.EndAlone(id);
    FeedIdle();
}

void HttpFront::RefuseLongWaits()
{
    std::vector<std::unique_ptr<FairQueue::Request>> late;
    std::vector<std::unique_ptr<Conn>> lookups;
    {
        std::lock_guard<std::mutex> g(FLock);
        const auto now = Clock::now();
        late = FQueue.TakeBusy(now);
        // Writes held back for requests that took long to reach the writer
        // go now, if nothing else handed them out meanwhile.
        FeedIdle();
        // Lookups wait in the order they came, each bounded like a request
        // waiting for a worker.
        while (!FLookups.empty() && FLookups.front()->QueuedAt <= now - FairQueue::BusyWait) {
            lookups.push_back(std::move(FLookups.front()));
            FLookups.pop_front();
        }
    }
    for (auto& r : late)
        lookups.emplace_back(static_cast<Conn*>(r.release()));
    for (auto& c : lookups)
        Refuse(std::move(c), 503, "the service is busy, try again");
}

void HttpFront::LookUpSources()
{
    NameThread("kc-lookups");
    // Those waiting are looked up together (one read of the store for many
    // keys): thousands of new callers at once are through in a moment, and
    // one who came behind them waits no longer.
    constexpr size_t Batch = 256;
    for (;;) {
        std::vector<std::unique_ptr<Conn>> batch;
        {
            std::unique_lock<std::mutex> g(FLock);
            FLookupWake.wait(g, [&] { return FStopping || !FLookups.empty(); });
            if (FStopping)
                return;
            while (!FLookups.empty() && batch.size() < Batch) {
                batch.push_back(std::move(FLookups.front()));
                FLookups.pop_front();
            }
        }
        std::vector<std::string> keys;
        for (const auto& c : batch)
            keys.push_back(c->Src.Lookup);
        std::vector<int64_t> ids;
        try {
            if (LookUpSource)
                ids = LookUpSource(keys);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "korvane-cloud: %s\n", e.what());
        }
        for (size_t i = 0; i < batch.size(); ++i) {
            batch[i]->Src.Id = i < ids.size() ? ids[i] : 0;
            batch[i]->Src.Lookup.clear();
            Enqueue(std::move(batch[i]));
        }
    }
}

void HttpFront::Work()
{
    // The event thread (and the lookups) come before the calls: however many
    // calls keep the processors busy, accepting, reading and answering do not
    // wait behind them.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), WorkerNice);
    NameThread("kc-worker");
    IdleWorker me;
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> g(FLock);
            if (!FStopping)
                job = HandOut();
            if (!FStopping && !job.Taken) {
                FIdle.push_back(&me);
                me.Wake.wait(g, [&] { return FStopping || me.Given.Taken; });
                if (!me.Given.Taken)
                    FIdle.erase(std::find(FIdle.begin(), FIdle.end(), &me));
                job = std::move(me.Given);
                me.Given = Job();
            }
            if (FStopping)
                return;
        }
        std::unique_ptr<Conn> c(static_cast<Conn*>(job.Taken.release()));
        std::vector<std::unique_ptr<Conn>> along;
        for (auto& r : job.Along)
            along.emplace_back(static_cast<Conn*>(r.release()));
        {
            Turn turn(*this, c->Source, job);
            // Requests alike handed out together: the first one's answer is
            // the others' (each still signed in on its own).
            tGroup = !along.empty();
            tGroupAnswer.reset();
            Run(c);
            if (c)
                GiveBack(std::move(c));
            for (auto& o : along) {
                Run(o);
                if (o)
                    GiveBack(std::move(o));
            }
            tGroup = false;
            tGroupAnswer.reset();
        }
    }
}

void HttpFront::Run(std::unique_ptr<Conn>& c)
{
    tSocket = c->Fd;
    try {
        if (c->St == Conn::State::Deciding) {
            Decide(*c);
            if (c->Decision == LargeBody::Stream)
                OpenBodyFile(*c);
            if (c->Decision == LargeBody::Unread) {
                // Answered here from the head alone; the body stays in the socket.
                c->BodyUnread = true;
                c->St = Conn::State::Working;
                Handle(std::move(c));
            }
        } else if (!NotGone(c->Fd)) {
            // Nobody waits for the answer any more: the request is not run.
            c.reset();
        } else {
            Handle(std::move(c));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvane-cloud: %s\n", e.what());
        if (c) {
            c->Decision = LargeBody::Refuse;
            c->CloseNow = true;
        }
    }
    tSocket = -1;
}

std::shared_ptr<const std::string> HttpFront::GroupAnswer() { return tGroup ? tGroupAnswer : nullptr; }

void HttpFront::KeepGroupAnswer(std::shared_ptr<const std::string> text)
{
    if (tGroup && !tGroupAnswer)
        tGroupAnswer = std::move(text);
}

bool HttpFront::InGroup() { return tGroup; }

} // namespace cloud
