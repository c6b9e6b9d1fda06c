// How korvane-cloud takes a request's body: into memory within the body
// budget, or for an upload into an unnamed file that a thread of its own
// writes, its digest taken as the bytes arrive (so that its PUT is answered
// without reading them again); and the bounds a body arriving is held to.
#include "FrontConn.h"
#include "Threads.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cloud {

bool HttpFront::BodyLate(Conn& c, Clock::time_point now)
{
    // A body has its time from its head's first byte, and a second more for
    // every --min-rate bytes of it that came (an honest slow one that keeps
    // coming is never cut by the clock alone); a peer silent for the read
    // bound is gone; and every window of FloorWindow brings its share of
    // the floor rate, so that one nearly whole does not earn hours for its
    // last bytes. No bound of the queue a request waits in for a worker
    // applies to a body arriving.
    if (now - c.Since >= std::chrono::seconds(FSettings.RequestTimeout) +
                             std::chrono::milliseconds(c.Received * 1000 / FSettings.MinRate) ||
        now - c.LastProgress >= std::chrono::seconds(FSettings.ReadTimeout))
        return true;
    if (now - c.WindowStart >= FloorWindow) {
        // The window's share of the floor rate, or the rest of the body when that is less.
        const int64_t due = std::min<int64_t>(
            FSettings.MinRate * std::chrono::duration_cast<std::chrono::seconds>(FloorWindow).count(),
            c.BodyLen - c.WindowFrom);
        if (c.BodyGot - c.WindowFrom < due)
            return true;
        c.WindowStart = now;
        c.WindowFrom = c.BodyGot;
    }
    return false;
}

bool HttpFront::StartBody(std::unique_ptr<Conn>& c, LargeBody use)
{
    const int64_t length = c->BodyLen;
    // A body read into memory is asked about with its head; any other's
    // source was found from the head already.
    if (use != LargeBody::InMemory)
        c->DropParsedHead();
    if (use == LargeBody::Refuse) {
        Refuse(std::move(c), 413, "request body too large");
        return false;
    }
    if (use == LargeBody::InMemory && length > 0) {
        // A large body is counted twice: the call decodes a form of about its size from it.
        const int64_t need = length > FSmallBody ? 2 * length : length;
        if (need > FSettings.BodyMemory) {
            Refuse(std::move(c), 413, "request body too large");
            return false;
        }
        if (!Reserve(need)) {
            Refuse(std::move(c), 503, "too many request bodies at once, try again");
            return false;
        }
        c->Reserved = need;
        c->Body.resize(static_cast<size_t>(length));
    }
    if (use == LargeBody::Stream && !c->Spill) {
        Refuse(std::move(c), 503, "the request body cannot be kept now, try again");
        return false;
    }
    c->St = Conn::State::Body;
    c->LastProgress = c->WindowStart = Clock::now();
    c->WindowFrom = 0;
    TakeBodyBytes(*c);
    if (c->BodyGot >= c->BodyLen)
        return c->Spill ? BodyWritten(c) : BodyDone(c);
    if (c->Expect) {
        static const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
        [[maybe_unused]] auto r = ::send(c->Fd, cont, sizeof cont - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    return true;
}

void HttpFront::TakeBodyBytes(Conn& c)
{
    const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(c.Buf.size()), c.BodyLen - c.BodyGot));
    if (n == 0)
        return;
    if (c.Spill) {
        QueueBodyWrite(c, c.Buf.data(), n);
    } else {
        std::memcpy(c.Body.data() + c.BodyGot, c.Buf.data(), n);
    }
    c.BodyGot += static_cast<int64_t>(n);
    c.Buf.erase(0, n);
    c.ShrinkBuf();
}

void HttpFront::QueueBodyWrite(Conn& c, const char* data, size_t n)
{
    c.Spill->Pending += static_cast<int64_t>(n);
    {
        std::lock_guard<std::mutex> g(FBodyLock);
        FBodyWrites.push_back(BodyWrite{c.Spill, c.Fd, c.BodyGot, std::string(data, n)});
    }
    FBodyWake.notify_one();
}

void HttpFront::WriteBodies()
{
    NameThread("kc-bodies");
    for (;;) {
        BodyWrite w;
        {
            std::unique_lock<std::mutex> g(FBodyLock);
            FBodyWake.wait(g, [&] { return FStopping || !FBodyWrites.empty(); });
            if (FStopping)
                return;
            w = std::move(FBodyWrites.front());
            FBodyWrites.pop_front();
        }
        BodyOnDisk& f = *w.File;
        for (size_t done = 0; f.Error == 0 && done < w.Bytes.size();) {
            iovec part{w.Bytes.data() + done, w.Bytes.size() - done};
            const ssize_t n = ::pwritev(f.Fd, &part, 1, static_cast<off_t>(w.At + static_cast<int64_t>(done)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                f.Error = n < 0 ? errno : EIO;
            else
                done += static_cast<size_t>(n);
        }
        if (f.Error == 0) {
            // Its digest as it arrives: the PUT is answered without reading
            // its bytes again (a gigabyte re-read at a worker's priority on a
            // loaded machine took minutes).
            if (!f.Gap && w.At == f.Digested) {
                f.Digest.Add(w.Bytes.data(), w.Bytes.size());
                f.Digested += static_cast<int64_t>(w.Bytes.size());
            } else {
                f.Gap = true;
            }
            const int64_t end = w.At + static_cast<int64_t>(w.Bytes.size());
            if (end - f.HandedToDisk >= WriteBackStep) {
                // Started, not waited for: the writer goes on with the next bytes.
                ::sync_file_range(f.Fd, f.HandedToDisk, end - f.HandedToDisk, SYNC_FILE_RANGE_WRITE);
                f.HandedToDisk = end;
            }
        }
        const int64_t left = f.Pending -= static_cast<int64_t>(w.Bytes.size());
        // A failure is told at once; a body not read from, once it is written.
        if (f.Error != 0 || (left == 0 && f.Paused)) {
            {
                std::lock_guard<std::mutex> g(FLock);
                FBodyNews.emplace_back(w.Fd, w.File);
            }
            const uint64_t one = 1;
            [[maybe_unused]] auto r = ::write(FWake, &one, sizeof one);
        }
    }
}

bool HttpFront::BodyWritten(std::unique_ptr<Conn>& c)
{
    BodyOnDisk& f = *c->Spill;
    if (f.Error == 0 && f.Pending.load() > 0) {
        // Not read from until the writer is through with what it has; it
        // tells then (or it was through already as this looked).
        if (!f.Paused.exchange(true))
            Watch(*c, 0);
        if (f.Pending.load() > 0)
            return true;
    }
    if (const int err = f.Error.load()) {
        RefuseBody(std::move(c), err);
        return false;
    }
    if (f.Paused.exchange(false) && c->BodyGot < c->BodyLen)
        Watch(*c, EPOLLIN | EPOLLRDHUP);
    if (c->BodyGot >= c->BodyLen)
        return BodyDone(c);
    return true;
}

void HttpFront::RefuseBody(std::unique_ptr<Conn> c, int err)
{
    std::fprintf(stderr, "korvane-cloud: cannot keep a request body in %s: %s\n", SpillDir.c_str(), std::strerror(err));
    // A full disk is answered as every other full disk of an upload is.
    if (err == ENOSPC || err == EDQUOT) {
        Refuse(std::move(c), 507,
               "No space left on the service's disk: the upload's body cannot be kept; try again once there is room.");
        return;
    }
    const std::string text =
        std::string("the request body cannot be kept on the service's disk (") + std::strerror(err) + "), try again";
    Refuse(std::move(c), 503, text.c_str());
}

bool HttpFront::BodyDone(std::unique_ptr<Conn>& c)
{
    c->Counted.reset();
    if (c->SpillFd < 0) {
        Classify(*c, std::string_view(c->Body.data(), static_cast<size_t>(c->BodyGot)));
        c->DropParsedHead();
    }
    c->HeadCounted = false;
    c->HoldHead();
    c->St = Conn::State::Working;
    Enqueue(std::move(c));
    return false;
}

void HttpFront::OpenBodyFile(Conn& c)
{
    auto f = std::make_shared<BodyOnDisk>();
    f->Fd = ::open(SpillDir.empty() ? "." : SpillDir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (f->Fd < 0) {
        c.SpillErrno = errno;
        return;
    }
    c.Spill = std::move(f);
    c.SpillFd = c.Spill->Fd;
}

bool HttpFront::CountBody(Conn& c)
{
    // A source holds at most half the connections with bodies arriving: a
    // crowd of one account's slow uploads leaves room for everyone else.
    // At that number its slowest body gives way to the new one.
    const int64_t id = c.Src.Id;
    if (const auto it = FBodiesOf.find(id); it != FBodiesOf.end() && it->second >= std::max(8, FMaxConns / 2)) {
        const auto now = Clock::now();
        auto slowest = FConns.end();
        double lowest = 0;
        for (auto at = FConns.begin(); at != FConns.end(); ++at) {
            const Conn& o = *at->second;
            if (o.St != Conn::State::Body || o.Src.Id != id)
                continue;
            const double rate = static_cast<double>(o.Received) /
                                std::max(1e-3, std::chrono::duration<double>(now - o.Since).count());
            if (slowest == FConns.end() || rate < lowest) {
                slowest = at;
                lowest = rate;
            }
        }
        if (slowest == FConns.end())
            return false;
        CutOff(slowest);
    }
    ++FBodiesOf[id];
    c.Counted = std::shared_ptr<void>(nullptr, [this, id](void*) {
        if (const auto at = FBodiesOf.find(id); at != FBodiesOf.end() && --at->second <= 0)
            FBodiesOf.erase(at);
    });
    return true;
}

bool HttpFront::Reserve(int64_t bytes)
{
    int64_t now = FBodyBytes.load();
    do {
        if (now + bytes > FSettings.BodyMemory)
            return false;
    } while (!FBodyBytes.compare_exchange_weak(now, now + bytes));
    return true;
}

void HttpFront::Release(int64_t bytes)
{
    if (bytes > 0)
        FBodyBytes -= bytes;
}

} // namespace cloud
