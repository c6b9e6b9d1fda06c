#include "FrontConn.h"
#include "Threads.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sys/resource.h>


namespace cloud {

namespace front {

thread_local int tSocket = -1;

namespace {

const char* reasonOf(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    default: return "Error";
    }
}

} // namespace

std::string refusal(int status, const char* text)
{
    const std::string body = std::string(text) + "\n";
    return "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           (status == 503 ? "\r\nRetry-After: 1" : "") + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace front

namespace {

// Longest header block taken; longer ones are refused.
constexpr size_t MaxHead = 64 << 10;
// Longest line of a head (the request line or a header), its CRLF not
// counted, that the request handling reads.
constexpr size_t MaxHeadLine = (8 << 10) - 2;
// Bytes of an answer sent at most in one turn of the event thread.
constexpr int64_t FlushTurn = 256 << 10;
// Bytes of answers sent at most in one turn, all connections together:
// many large answers going out at once (64 devices listing one account)
// hold a request that just came no longer than copying this takes.
constexpr int64_t RoundSendBudget = 256 << 10;
// Taken by any answer even when its turn's bytes are spent: a small answer
// goes out whole at once.
constexpr int64_t SmallTurn = 16 << 10;
// A refused or finished connection is read to its end for this long before it
// is closed, so the peer sees the answer rather than a reset.
constexpr auto DrainTime = std::chrono::seconds(2);
// Connections taken at once before the ones just taken are read from: a
// burst of new ones must not close a request that arrived in the burst
// before its first bytes are read.
constexpr int AcceptBatch = 64;
// Heads shed at once go down to this share of their bound, so that shedding
// is not repeated for every chunk that arrives.
constexpr int64_t ShedToEighths = 7;
// Freed head memory goes back to the system once this much came free.
constexpr int64_t TrimAfter = 4 << 20;
// Memory a parsed header takes beside its text (its node and two strings).
constexpr int64_t ParsedHeaderCost = 128;
// Descriptors kept for the work itself: the store's database and files, the
// files each worker may open beside its connection's (its read connection to
// the database among them), and the service's own.
int reservedFds(int threads) { return 64 + 6 * threads; }

thread_local bool tCloseAfter = false;
// An upload cut off to make room is refused from its head this long.
constexpr auto EvictedLinkRest = std::chrono::seconds(5);
int listenBacklog()
{
    int n = 0;
    std::ifstream("/proc/sys/net/core/somaxconn") >> n;
    return std::max(n, static_cast<int>(SOMAXCONN));
}

bool sameText(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A Content-Length value: digits only, and few enough that it cannot overflow.
bool lengthValue(std::string_view text, int64_t& value)
{
    if (text.empty() || text.size() > 18)
        return false;
    int64_t v = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            return false;
        v = v * 10 + (ch - '0');
    }
    value = v;
    return true;
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

} // namespace

namespace {

// A file range handed from a content provider to the stream that answers.
struct FileRange {
    int Fd = -1;
    off_t Offset = 0;
    int64_t Length = 0;
    std::shared_ptr<SendGate> Gate;
};
thread_local FileRange tFileRange;

// Bytes of a text shared by several answers, handed from a content provider.
struct SharedRange {
    std::shared_ptr<const std::string> Text;
    size_t Offset = 0;
};
thread_local SharedRange tShared;

} // namespace

// One request of a connection as cpp-httplib reads and answers it, on a
// worker: the head and body the event thread gathered, and an answer kept for
// the event thread to send. It never touches the socket.
class HttpFront::ConnStream : public httplib::Stream {
public:
    explicit ConnStream(Conn& c) : FConn(c) {}

    bool is_readable() const override { return FPos < Total(); }
    bool is_writable() const override { return true; }

    ssize_t read(char* ptr, size_t size) override
    {
        const int64_t head = static_cast<int64_t>(FConn.HeadText.size());
        if (FPos >= Total())
            return 0;
        if (FPos < head) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), head - FPos));
            std::memcpy(ptr, FConn.HeadText.data() + FPos, n);
            FPos += static_cast<int64_t>(n);
            return static_cast<ssize_t>(n);
        }
        if (FConn.BodyUnread)
            return -1;
        const int64_t at = FPos - head;
        const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), FConn.BodyLen - at));
        ssize_t got = 0;
        if (FConn.SpillFd >= 0) {
            do
                got = ::pread(FConn.SpillFd, ptr, n, at);
            while (got < 0 && errno == EINTR);
            if (got <= 0)
                return -1;
        } else {
            if (FBodyTaken)
                return -1;
            std::memcpy(ptr, FConn.Body.data() + at, n);
            got = static_cast<ssize_t>(n);
        }
        FPos += got;
        return got;
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (ptr == reinterpret_cast<const char*>(&tFileRange) && tFileRange.Fd >= 0 &&
            static_cast<int64_t>(size) == tFileRange.Length) {
            // A file range from SendFileRange: taken as it is, not its bytes.
            FileRange r = tFileRange;
            tFileRange = FileRange();
            if (FConn.FileFd < 0) {
                FConn.FileFd = r.Fd;
                FConn.FileOff = r.Offset;
                FConn.FileLeft = r.Length;
                FConn.Gate = std::move(r.Gate);
                return static_cast<ssize_t>(size);
            }
            if (r.Gate) {
                ::close(r.Fd);
                return -1;
            }
            // A second range of one answer (none of ours sends two): read now.
            std::string bytes(size, '\0');
            const ssize_t got = ::pread(r.Fd, bytes.data(), size, r.Offset);
            ::close(r.Fd);
            if (got != static_cast<ssize_t>(size))
                return -1;
            return write(bytes.data(), size);
        }
        if (ptr == reinterpret_cast<const char*>(&tShared) && tShared.Text && FConn.FileFd < 0 && !FConn.Shared &&
            size == tShared.Text->size() - tShared.Offset) {
            // A shared text from SendShared: sent from where it is, not copied.
            FConn.Shared = std::move(tShared.Text);
            FConn.SharedPos = tShared.Offset;
            tShared = SharedRange();
            return static_cast<ssize_t>(size);
        }
        if (FConn.FileFd >= 0 || FConn.Shared)
            return -1;
        FConn.Out.append(ptr, size);
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        ip = FConn.PeerIp;
        port = FConn.PeerPort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        ip = FConn.LocalIp;
        port = FConn.LocalPort;
    }
    socket_t socket() const override { return FConn.Fd; }

    bool Unread() const { return FConn.BodyUnread; }
    Conn* Connection() const { return &FConn; }
    int SpillFile() const { return FConn.BodyUnread ? -1 : FConn.SpillFd; }

    // The body in memory, whole, if none of it was read yet.
    bool TakeBody(std::string& out)
    {
        if (FConn.SpillFd >= 0 || FConn.BodyUnread || FBodyTaken ||
            FPos != static_cast<int64_t>(FConn.HeadText.size()))
            return false;
        out = std::move(FConn.Body);
        std::string().swap(FConn.Body);
        FBodyTaken = true;
        FPos = Total();
        return true;
    }

private:
    int64_t Total() const { return static_cast<int64_t>(FConn.HeadText.size()) + FConn.BodyLen; }

    Conn& FConn;
    int64_t FPos = 0;
    bool FBodyTaken = false;
};

thread_local HttpFront::ConnStream* HttpFront::tStream = nullptr;

bool HttpFront::TakeBody(std::string& out) { return tStream && tStream->TakeBody(out); }

bool HttpFront::BodyUnread() { return tStream && tStream->Unread(); }

int HttpFront::BodyFile() { return tStream ? tStream->SpillFile() : -1; }

const ObjectDigest* HttpFront::BodyDigest()
{
    Conn* c = tStream ? tStream->Connection() : nullptr;
    if (!c || c->BodyUnread || !c->Spill)
        return nullptr;
    BodyOnDisk& f = *c->Spill;
    if (f.Error != 0 || f.Pending.load() != 0 || f.Gap || f.Digested != c->BodyLen)
        return nullptr;
    if (!f.Finished) {
        f.Digest.Finish();
        f.Finished = true;
    }
    return &f.Digest;
}

bool HttpFront::SendShared(httplib::DataSink& sink, const std::shared_ptr<const std::string>& text, size_t offset)
{
    if (!text || offset >= text->size())
        return offset == (text ? text->size() : 0);
    if (!tStream)
        return sink.write(text->data() + offset, text->size() - offset);
    tShared = SharedRange{text, offset};
    const size_t size = text->size() - offset;
    const bool ok = sink.write(reinterpret_cast<const char*>(&tShared), size);
    if (tShared.Text) {
        // Not taken as a whole (cannot be here): the bytes themselves.
        tShared = SharedRange();
        return ok;
    }
    return ok;
}

void SendGate::Open(bool pass)
{
    std::lock_guard<std::mutex> g(FLock);
    if (FState != 0)
        return;
    FState = pass ? 1 : 2;
    FDone.notify_all();
    if (FWhenDone)
        FWhenDone();
    FWhenDone = nullptr;
}

int SendGate::State()
{
    std::lock_guard<std::mutex> g(FLock);
    return FState;
}

bool SendGate::WhenDone(std::function<void()> fn)
{
    std::lock_guard<std::mutex> g(FLock);
    if (FState != 0 && fn)
        return false;
    FWhenDone = std::move(fn);
    return true;
}

void SendGate::Wait()
{
    std::unique_lock<std::mutex> g(FLock);
    FDone.wait(g, [this] { return FState != 0; });
}

bool HttpFront::SendFileRange(httplib::DataSink& sink, int fd, int64_t offset, int64_t length,
                              std::shared_ptr<SendGate> gate)
{
    if (length <= 0)
        return true;
    if (!tStream) {
        // Not answering through the event thread: the bytes themselves, the
        // last of them once the gate opened.
        char buf[65536];
        for (bool waited = !gate; length > 0;) {
            if (!waited && length <= gate->Held) {
                gate->Wait();
                if (gate->State() != 1)
                    return false;
                waited = true;
            }
            int64_t want = std::min<int64_t>(sizeof buf, length);
            if (!waited)
                want = std::min(want, length - gate->Held);
            const ssize_t got = ::pread(fd, buf, static_cast<size_t>(want), offset);
            if (got <= 0 || !sink.write(buf, static_cast<size_t>(got)))
                return false;
            offset += got;
            length -= got;
        }
        return true;
    }
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return false;
    tFileRange = FileRange{own, static_cast<off_t>(offset), length, std::move(gate)};
    const bool ok = sink.write(reinterpret_cast<const char*>(&tFileRange), static_cast<size_t>(length));
    if (tFileRange.Fd >= 0) {
        ::close(tFileRange.Fd);
        tFileRange = FileRange();
    }
    return ok;
}

HttpFront::HttpFront(const CloudSettings& settings, int64_t smallBody) : FSettings(settings), FSmallBody(smallBody)
{
    FSettings.MinRate = std::max<int64_t>(1, FSettings.MinRate);
    FSettings.Threads = std::max(2, FSettings.Threads);
    FSettings.KeepAliveMax = std::max(1, FSettings.KeepAliveMax);
    FSettings.BodyMemory = std::max(FSettings.BodyMemory, FSmallBody);
    // Room for a few heads of the longest kind at least.
    FSettings.HeaderMemory = std::max<int64_t>(FSettings.HeaderMemory, 16 * MaxHead);
    set_keep_alive_max_count(static_cast<size_t>(FSettings.KeepAliveMax));
    set_keep_alive_timeout(std::max(1, FSettings.KeepAliveTimeout));
    set_payload_max_length(std::numeric_limits<size_t>::max());
    // Called once an answer is out: one that says "Connection: close" ends the connection.
    set_logger([](const httplib::Request&, const httplib::Response& res) {
        if (sameText(res.get_header_value("Connection"), "close"))
            tCloseAfter = true;
    });
}

HttpFront::~HttpFront()
{
    Halt();
    for (auto& t : FWorkers)
        if (t.joinable())
            t.join();
    if (FLookupThread.joinable())
        FLookupThread.join();
    if (FBodyThread.joinable())
        FBodyThread.join();
    FConns.clear();
    FQueue.Clear();
    FLookups.clear();
    FReturned.clear();
    svr_sock_ = INVALID_SOCKET;
    for (int fd : {FListen, FEpoll, FWake})
        if (fd >= 0)
            ::close(fd);
}

bool HttpFront::BindLoopback(int port)
{
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (FListen < 0)
        return false;
    // The port is ours alone: no SO_REUSEPORT, which would let a process bound
    // there before us share the connections meant for us.
    int yes = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(FListen, listenBacklog()) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // The caller tells why (a port in use, and by whom).
        const int err = errno;
        ::close(FListen);
        FListen = -1;
        errno = err;
        return false;
    }
    FPort = ntohs(addr.sin_port);
    // cpp-httplib reads this to know the server still runs (content providers stop otherwise).
    svr_sock_ = FListen;
    return true;
}

void HttpFront::Serve()
{
    if (FListen < 0)
        return;
    FEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    FWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    for (int fd : {FListen, FWake}) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, fd, &ev);
    }
    // A quarter of the workers (one at least) is kept for requests that only read.
    {
        std::lock_guard<std::mutex> g(FLock);
        FQueue = FairQueue(std::max(1, FSettings.Threads - std::max(1, FSettings.Threads / 4)),
                           std::max(2, FSettings.Threads / 4));
    }
    for (int i = 0; i < FSettings.Threads; ++i)
        FWorkers.emplace_back([this] { Work(); });
    FLookupThread = std::thread([this] { LookUpSources(); });
    FBodyThread = std::thread([this] { WriteBodies(); });
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    const int64_t usable = static_cast<int64_t>(std::min<rlim_t>(files.rlim_cur, 1 << 24)) -
                           reservedFds(FSettings.Threads);
    FMaxConns = static_cast<int>(std::max<int64_t>(16, usable / 2));

    std::vector<epoll_event> events(256);
    auto lastSweep = Clock::now();
    while (!FStopping) {
        const int n = ::epoll_wait(FEpoll, events.data(), static_cast<int>(events.size()), 100);
        FRoundLeft = RoundSendBudget;
        // Requests and new connections first, then answers going out, as far
        // as the turn's bytes go, starting one further each turn: those not
        // reached are still writable and come back at the next.
        std::vector<int> sending;
        for (int i = 0; i < n; ++i) {
            const int fd = events[static_cast<size_t>(i)].data.fd;
            if (fd == FListen) {
                AcceptAll();
            } else if (fd == FWake) {
                TakeReturned();
            } else {
                const auto it = FConns.find(fd);
                if (it != FConns.end() && it->second->St == Conn::State::Write)
                    sending.push_back(fd);
                else
                    OnEvent(fd);
            }
        }
        if (!sending.empty()) {
            const size_t from = FWriteRotor++ % sending.size();
            for (size_t k = 0; k < sending.size() && (k == 0 || FRoundLeft > 0); ++k)
                OnEvent(sending[(from + k) % sending.size()]);
        }
        if (Clock::now() - lastSweep >= std::chrono::milliseconds(100)) {
            lastSweep = Clock::now();
            Sweep();
            RefuseLongWaits();
        }
    }
    {
        // Whatever still waits for a worker is dropped: stopping waits for
        // the requests that run, not for those queued.
        std::lock_guard<std::mutex> g(FLock);
        FQueue.Clear();
        FLookups.clear();
    }
    WakeIdle();
    for (auto& t : FWorkers)
        t.join();
    FWorkers.clear();
    if (FLookupThread.joinable())
        FLookupThread.join();
    if (FBodyThread.joinable())
        FBodyThread.join();
    FConns.clear();
    FReturned.clear();
    FBodyNews.clear();
}

void HttpFront::Halt()
{
    FStopping = true;
    WakeIdle();
    if (FWake >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] auto r = ::write(FWake, &one, sizeof one);
    }
}

// The listening socket stops waking the loop for 100 ms.
void HttpFront::PauseAccepting()
{
    epoll_event ev{};
    ev.data.fd = FListen;
    ::epoll_ctl(FEpoll, EPOLL_CTL_MOD, FListen, &ev);
    FAcceptPaused = true;
    FAcceptPausedUntil = Clock::now() + std::chrono::milliseconds(100);
}

void HttpFront::AcceptAll()
{
    // More waiting are taken at the next turn, after the reads.
    for (int taken = 0; taken < AcceptBatch; ++taken) {
        // At the limit a new connection takes the place of the idlest.
        if (FConnCount.load() >= FMaxConns && !CloseIdlest()) {
            PauseAccepting();
            return;
        }
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(FListen, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if ((errno == EMFILE || errno == ENFILE) && CloseIdlest())
                continue;
            // Out of descriptors: stop asking for a moment rather than spin.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                PauseAccepting();
            return;
        }
        // Answers go out in two writes (head, body); without this the second
        // waits for the peer's delayed acknowledgement.
        int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto c = std::make_unique<Conn>();
        c->Fd = fd;
        c->Count = &FConnCount;
        ++FConnCount;
        c->Budget = &FBodyBytes;
        c->HeadBudget = &FHeadBytes;
        char ip[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        c->PeerIp = ip;
        c->PeerPort = ntohs(peer.sin_port);
        sockaddr_in self{};
        len = sizeof self;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len);
        ::inet_ntop(AF_INET, &self.sin_addr, ip, sizeof ip);
        c->LocalIp = ip;
        c->LocalPort = ntohs(self.sin_port);
        c->Since = c->LastProgress = Clock::now();
        Watch(*c, EPOLLIN | EPOLLRDHUP);
        FConns[fd] = std::move(c);
    }
}

bool HttpFront::CloseIdlest()
{
    const auto now = Clock::now();
    // Which give way first: those closing already, then bodies arriving
    // below the floor rate (slowest first), then the bodies of a source that
    // holds many (a crowd of one account's uploads), then connections silent
    // for a while (longest first), then the rest in the same order. A
    // connection just taken, whose request is on its way, goes last among
    // the silent.
    struct Candidate {
        int Tier;
        double Score;
        int Fd;
        bool operator<(const Candidate& o) const { return Tier != o.Tier ? Tier < o.Tier : Score < o.Score; }
    };
    const int crowd = std::max(4, FMaxConns / 8);
    std::vector<Candidate> all;
    for (const auto& [fd, c] : FConns) {
        if (c->St == Conn::State::Drain) {
            all.push_back({0, 0, fd});
        } else if (c->St == Conn::State::Idle || c->St == Conn::State::Head) {
            const double silent = std::chrono::duration<double>(now - c->LastProgress).count();
            all.push_back({silent >= 1 ? 3 : 4, -silent, fd});
        } else if (c->St == Conn::State::Body) {
            const double rate = static_cast<double>(c->Received) /
                                std::max(1e-3, std::chrono::duration<double>(now - c->Since).count());
            const auto held = FBodiesOf.find(c->Src.Id);
            const int tier = rate < static_cast<double>(FSettings.MinRate) ? 1
                             : held != FBodiesOf.end() && held->second > crowd ? 2
                                                                              : 5;
            all.push_back({tier, rate, fd});
        }
    }
    if (all.empty())
        return false;
    // A few at once, so that a stream of new connections does not look
    // through all of them for each one.
    const size_t count = std::min(all.size(), static_cast<size_t>(std::max(1, FMaxConns / 32)));
    std::nth_element(all.begin(), all.begin() + static_cast<ptrdiff_t>(count) - 1, all.end());
    for (size_t i = 0; i < count; ++i)
        CutOff(FConns.find(all[i].Fd));
    return true;
}

void HttpFront::CutOff(std::map<int, std::unique_ptr<Conn>>::iterator it)
{
    // A body is told why before it is cut off; its link is refused from its
    // head for a while, so that the crowd it belongs to does not come
    // straight back for the room it gave.
    if (it->second->St == Conn::State::Body) {
        static const std::string busy = refusal(503, "too many connections, try again");
        [[maybe_unused]] auto r = ::send(it->first, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (!it->second->Link.empty())
            FEvictedLinks[it->second->Link] = Clock::now() + EvictedLinkRest;
    }
    FConns.erase(it);
}

void HttpFront::ShedHeads()
{
    std::vector<std::pair<Clock::time_point, int>> heads;
    for (const auto& [fd, c] : FConns)
        if ((c->St == Conn::State::Head || c->St == Conn::State::Body) && c->HeadHeld > 0)
            heads.emplace_back(c->Since, fd);
    std::sort(heads.begin(), heads.end());
    const int64_t goal = FSettings.HeaderMemory / 8 * ShedToEighths;
    for (const auto& head : heads) {
        if (FHeadBytes.load() <= goal)
            break;
        auto it = FConns.find(head.second);
        std::unique_ptr<Conn> c = std::move(it->second);
        FConns.erase(it);
        Refuse(std::move(c), 503, "too many requests arriving at once, try again");
    }
}

void HttpFront::Watch(Conn& c, uint32_t events)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = c.Fd;
    ::epoll_ctl(FEpoll, c.Watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.Fd, &ev);
    c.Watched = true;
}

void HttpFront::OnEvent(int fd)
{
    auto it = FConns.find(fd);
    if (it == FConns.end())
        return;
    // Out of the map while it is handled: every step that keeps it puts it back.
    std::unique_ptr<Conn> c = std::move(it->second);
    FConns.erase(it);
    if (c->St == Conn::State::Write) {
        SendAnswer(std::move(c));
        return;
    }
    OnReadable(c);
    if (c)
        FConns[fd] = std::move(c);
}

void HttpFront::OnReadable(std::unique_ptr<Conn>& c)
{
    char buf[ReadChunk];
    if (c->St == Conn::State::Body && c->Spill && c->Spill->Paused) {
        // Not read from while its bytes wait for the disk: only a broken
        // connection is news (one whose peer closed its sending side after
        // the whole body still waits for its answer).
        if (!NotGone(c->Fd))
            c.reset();
        return;
    }
    // A few reads per wake-up, so one busy sender does not starve the rest.
    for (int round = 0; round < 4 && c; ++round) {
        char* into = buf;
        size_t want = sizeof buf;
        const bool inMemory = c->St == Conn::State::Body && c->SpillFd < 0;
        if (c->St == Conn::State::Body) {
            want = static_cast<size_t>(std::min<int64_t>(want, c->BodyLen - c->BodyGot));
            if (inMemory) {
                // Straight into its place: a large body is not copied on its way.
                into = c->Body.data() + c->BodyGot;
                want = static_cast<size_t>(c->BodyLen - c->BodyGot);
            }
        }
        const ssize_t n = ::recv(c->Fd, into, std::max<size_t>(want, 1), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            // The peer is gone (or half-closed before finishing a request).
            c.reset();
            return;
        }
        if (c->St == Conn::State::Drain)
            continue;
        c->LastProgress = Clock::now();
        if (c->St == Conn::State::Idle) {
            c->St = Conn::State::Head;
            // A new connection's clock runs from its accept.
            if (c->Served > 0)
                c->Since = Clock::now();
            c->Received = 0;
        }
        c->Received += n;
        if (c->St == Conn::State::Body) {
            if (!inMemory)
                QueueBodyWrite(*c, buf, static_cast<size_t>(n));
            c->BodyGot += n;
            if (inMemory) {
                if (c->BodyGot >= c->BodyLen && !BodyDone(c))
                    return;
                continue;
            }
            if (c->BodyGot >= c->BodyLen || c->Spill->Pending.load() >= BodyWriteAhead) {
                // Whole, or as much as may wait for the disk: read on once written.
                if (!BodyWritten(c))
                    return;
                if (c->Spill->Paused)
                    return;
            }
            continue;
        }
        c->Buf.append(buf, static_cast<size_t>(n));
        c->HoldHead();
        FHeadPeak = std::max(FHeadPeak, FHeadBytes.load());
        if (FHeadBytes.load() > FSettings.HeaderMemory) {
            // This connection is out of the map meanwhile: it is the newest, and stays.
            ShedHeads();
            if (FHeadBytes.load() > FSettings.HeaderMemory) {
                Refuse(std::move(c), 503, "too many requests arriving at once, try again");
                return;
            }
        }
        const bool kept = Advance(c);
        // A head that now waits for its body still counts; others give way to it.
        if (FHeadBytes.load() > FSettings.HeaderMemory)
            ShedHeads();
        if (!kept)
            return;
    }
}

bool HttpFront::Advance(std::unique_ptr<Conn>& c)
{
    if (c->St == Conn::State::Idle && !c->Buf.empty()) {
        c->St = Conn::State::Head;
        c->Since = Clock::now();
        c->Received = static_cast<int64_t>(c->Buf.size());
    }
    if (c->St != Conn::State::Head)
        return true;
    // Only what arrived since the last look is searched and checked.
    const size_t end = c->Buf.find("\r\n\r\n", c->HeadScanned >= 3 ? c->HeadScanned - 3 : 0);
    // A CR or LF that is not part of a CRLF ends a line for some readers and
    // not for others: the same bytes would be framed two ways. (A CR last in
    // the buffer waits for the byte after it.)
    const bool crLast = !c->Buf.empty() && c->Buf.back() == '\r';
    const size_t checkTo = end != std::string::npos ? end + 2 : c->Buf.size() - (crLast ? 1 : 0);
    // No line of a head is longer than the request handling reads: one that
    // is, is refused as soon as it is, not once the head ends.
    size_t lineStart = 0;
    if (c->HeadScanned > 0)
        if (const size_t lf = c->Buf.rfind('\n', c->HeadScanned - 1); lf != std::string::npos)
            lineStart = lf + 1;
    for (size_t i = c->HeadScanned; i < checkTo; ++i) {
        const char ch = c->Buf[i];
        if ((ch == '\n' && (i == 0 || c->Buf[i - 1] != '\r')) || (ch == '\r' && c->Buf[i + 1] != '\n')) {
            Refuse(std::move(c), 400, "bare CR or LF in the request head");
            return false;
        }
        if (ch == '\n') {
            if (i - 1 - lineStart > MaxHeadLine)
                break;
            lineStart = i + 1;
        }
    }
    if (checkTo > lineStart && checkTo - lineStart > MaxHeadLine) {
        Refuse(std::move(c), 400, "request line or header too long");
        return false;
    }
    c->HeadScanned = checkTo;
    if (end == std::string::npos) {
        if (c->Buf.size() > MaxHead) {
            Refuse(std::move(c), 431, "request headers too large");
            return false;
        }
        return true;
    }
    c->HeadScanned = 0;
    // The request line and the headers that decide how the body is read.
    httplib::Request& h = c->Head;
    h = httplib::Request();
    std::string_view head(c->Buf.data(), end + 2);
    size_t lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    // A NUL or another control byte hides the rest of a name or value from
    // some readers and not from others: the same head would mean two things.
    if (std::any_of(head.begin(), head.end() - 2, [](char ch) {
            const auto b = static_cast<unsigned char>(ch);
            return (b < 0x20 && b != '\t' && b != '\r' && b != '\n') || b == 0x7f;
        })) {
        Refuse(std::move(c), 400, "control byte in the request head");
        return false;
    }
    const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) {
        Refuse(std::move(c), 400, "malformed request line");
        return false;
    }
    h.method = std::string(line.substr(0, sp1));
    h.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    const size_t q = h.target.find('?');
    h.path = httplib::detail::decode_url(h.target.substr(0, q), false);
    if (q != std::string::npos)
        httplib::detail::parse_query_text(h.target.substr(q + 1), h.params);
    int64_t length = 0;
    bool hasLength = false;
    bool expect = false;
    // The head as the worker reads it: "Expect" is answered here, not there.
    std::string kept(line);
    kept += "\r\n";
    for (size_t at = lineEnd + 2; at < head.size();) {
        const size_t next = head.find("\r\n", at);
        std::string_view l = head.substr(at, next - at);
        at = next + 2;
        const size_t colon = l.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string_view name = trimmed(l.substr(0, colon)), value = trimmed(l.substr(colon + 1));
        // A name with blanks before its colon is another name to some
        // readers and this one to others.
        if (colon == 0 || l[colon - 1] == ' ' || l[colon - 1] == '\t') {
            Refuse(std::move(c), 400, "malformed header");
            return false;
        }
        h.headers.emplace(std::string(name), std::string(value));
        if (sameText(name, "Transfer-Encoding")) {
            Refuse(std::move(c), 411, "a body needs a Content-Length");
            return false;
        }
        if (sameText(name, "Expect")) {
            expect = true;
            continue;
        }
        // A range that cannot be read is no range: the whole object, not 416.
        if (sameText(name, "Range")) {
            httplib::Ranges ranges;
            if (!httplib::detail::parse_range_header(std::string(value), ranges))
                continue;
        }
        if (sameText(name, "Content-Length")) {
            // Digits right after the one blank that follows the colon, nothing else.
            std::string_view text = l.substr(colon + 1);
            if (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
                text.remove_prefix(1);
            int64_t v = -1;
            if (!lengthValue(text, v) || (hasLength && v != length)) {
                Refuse(std::move(c), 400, "bad Content-Length");
                return false;
            }
            length = v;
            hasLength = true;
        }
        kept.append(l);
        kept += "\r\n";
    }
    kept += "\r\n";
    c->HeadText = std::move(kept);
    c->HeadCounted = true;
    c->ParsedBytes = static_cast<int64_t>(c->HeadText.size()) +
                     ParsedHeaderCost * static_cast<int64_t>(h.headers.size() + h.params.size());
    c->Buf.erase(0, end + 4);
    c->ShrinkBuf();
    c->BodyLen = length;
    c->BodyGot = 0;
    c->Expect = expect;
    c->BodyUnread = false;
    c->BodyAsked = false;
    if (h.method == "PUT") {
        if (const auto ev = FEvictedLinks.find(h.path); ev != FEvictedLinks.end()) {
            if (Clock::now() < ev->second) {
                Refuse(std::move(c), 503, "too many connections, try again");
                return false;
            }
            FEvictedLinks.erase(ev);
        }
        c->Link = h.path;
    }
    if (length > FSmallBody || h.method == "PUT") {
        // Who sends it, and whether it is wanted, is asked on a worker (it may
        // take the store); the body waits in the socket meanwhile.
        Classify(*c, std::string_view());
        c->St = Conn::State::Deciding;
        Enqueue(std::move(c));
        return false;
    }
    return StartBody(c, LargeBody::InMemory);
}

void HttpFront::WakeIdle()
{
    std::lock_guard<std::mutex> g(FLock);
    for (IdleWorker* w : FIdle)
        w->Wake.notify_one();
    FLookupWake.notify_all();
    std::lock_guard<std::mutex> b(FBodyLock);
    FBodyWake.notify_all();
}

void HttpFront::Refuse(std::unique_ptr<Conn> c, int status, const char* text)
{
    const std::string answer = refusal(status, text);
    [[maybe_unused]] auto r = ::send(c->Fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    Drain(std::move(c));
}

void HttpFront::Drain(std::unique_ptr<Conn> c)
{
    ::shutdown(c->Fd, SHUT_WR);
    c->DropBody();
    c->DropAnswer();
    c->St = Conn::State::Drain;
    c->Since = Clock::now() + DrainTime;
    std::string().swap(c->Buf);
    std::string().swap(c->HeadText);
    c->HeadCounted = false;
    c->DropParsedHead();
    Keep(std::move(c));
}

// Back into the event thread's map, read from.
void HttpFront::Keep(std::unique_ptr<Conn> c)
{
    // A body waiting for the disk is not read from meanwhile.
    Watch(*c, c->Spill && c->Spill->Paused ? 0 : EPOLLIN | EPOLLRDHUP);
    const int fd = c->Fd;
    FConns[fd] = std::move(c);
}

bool HttpFront::Flush(std::unique_ptr<Conn>& c)
{
    // The answer's bytes, then its file range, as far as the peer takes
    // them, up to FlushTurn at a time and what is left of the loop's turn:
    // a fast reader of a large answer keeps the event thread no longer than
    // that, and has the rest as its turn comes again (the connection stays
    // watched for room).
    int64_t sent = 0;
    const int64_t turn = std::max(SmallTurn, std::min(FlushTurn, FRoundLeft));
    for (; sent < turn;) {
        const bool bytes = c->OutPos < c->Out.size();
        const bool shared = !bytes && c->Shared && c->SharedPos < c->Shared->size();
        // The last bytes of a gated file wait for its check; one that failed cuts the answer.
        const int gate = c->Gate ? c->Gate->State() : 1;
        if (gate == 2) {
            c.reset();
            return false;
        }
        const int64_t fileSendable = gate == 0 ? c->FileLeft - c->Gate->Held : c->FileLeft;
        if (!bytes && !shared && fileSendable <= 0)
            return true;
        const size_t most = static_cast<size_t>(turn - sent);
        const std::string_view from = bytes    ? std::string_view(c->Out).substr(c->OutPos)
                                      : shared ? std::string_view(*c->Shared).substr(c->SharedPos)
                                               : std::string_view();
        const ssize_t n =
            bytes || shared ? ::send(c->Fd, from.data(), std::min(from.size(), most), MSG_NOSIGNAL | MSG_DONTWAIT)
                            : ::sendfile(c->Fd, c->FileFd, &c->FileOff,
                                         static_cast<size_t>(std::min<int64_t>(fileSendable, most)));
        if (n > 0) {
            sent += n;
            FRoundLeft -= n;
            if (bytes)
                c->OutPos += static_cast<size_t>(n);
            else if (shared)
                c->SharedPos += static_cast<size_t>(n);
            else
                c->FileLeft -= n;
            c->LastProgress = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // The peer is gone, or the file ended early: the peer sees a short answer.
        c.reset();
        return false;
    }
    return true;
}

bool HttpFront::WaitForGate(std::unique_ptr<Conn>& c)
{
    for (;;) {
        if (!Flush(c))
            return false;
        const bool rest = c->OutPos < c->Out.size() || (c->Shared && c->SharedPos < c->Shared->size());
        if (rest || !c->Gate || c->FileLeft <= 0 || c->FileLeft > c->Gate->Held || c->Gate->State() != 0)
            return true;
        // Only the held bytes are left: nothing is watched until the gate
        // tells (a check ended meanwhile is seen at once); a peer gone is let go.
        if (!NotGone(c->Fd)) {
            c.reset();
            return false;
        }
        const int fd = c->Fd;
        std::weak_ptr<SendGate> gate = c->Gate;
        if (!c->Gate->WhenDone([this, fd, gate] {
                {
                    std::lock_guard<std::mutex> g(FLock);
                    FGateNews.emplace_back(fd, gate);
                }
                const uint64_t one = 1;
                [[maybe_unused]] auto r = ::write(FWake, &one, sizeof one);
            }))
            continue;
        Watch(*c, 0);
        FConns[fd] = std::move(c);
        return false;
    }
}

void HttpFront::SendAnswer(std::unique_ptr<Conn> c)
{
    if (!WaitForGate(c))
        return;
    if (c->OutPos < c->Out.size() || (c->Shared && c->SharedPos < c->Shared->size()) || c->FileLeft > 0) {
        // The rest as the peer takes it; only its room to take more is watched.
        Watch(*c, EPOLLOUT);
        const int fd = c->Fd;
        FConns[fd] = std::move(c);
        return;
    }
    c->DropAnswer();
    if (c->CloseNow) {
        c->CloseNow = false;
        Drain(std::move(c));
        return;
    }
    c->St = Conn::State::Idle;
    c->Since = c->LastProgress = Clock::now();
    c->Received = 0;
    c->BodyLen = 0;
    c->BodyGot = 0;
    std::string().swap(c->HeadText);
    const int fd = c->Fd;
    Watch(*c, EPOLLIN | EPOLLRDHUP);
    // A request already sent behind the last one goes on at once.
    if (!c->Buf.empty() && !Advance(c))
        return;
    FConns[fd] = std::move(c);
}

void HttpFront::Sweep()
{
    const auto now = Clock::now();
    // Head memory that came free goes back to the system, not to a heap that stays.
    if (FHeadPeak - FHeadBytes.load() >= TrimAfter) {
        ::malloc_trim(0);
        FHeadPeak = FHeadBytes.load();
    }
    if (FAcceptPaused && now >= FAcceptPausedUntil) {
        FAcceptPaused = false;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = FListen;
        ::epoll_ctl(FEpoll, EPOLL_CTL_MOD, FListen, &ev);
    }
    for (auto it = FEvictedLinks.begin(); it != FEvictedLinks.end();)
        it = now >= it->second ? FEvictedLinks.erase(it) : std::next(it);
    std::vector<int> late, gone;
    for (auto& [fd, c] : FConns) {
        switch (c->St) {
        case Conn::State::Idle:
            if (now - c->Since >= std::chrono::seconds(c->Served ? FSettings.KeepAliveTimeout : FSettings.HeaderTimeout))
                c->CloseNow = true;
            break;
        case Conn::State::Head:
            if (now - c->Since >= std::chrono::seconds(FSettings.HeaderTimeout))
                late.push_back(fd);
            break;
        case Conn::State::Body:
            if (BodyLate(*c, now))
                late.push_back(fd);
            break;
        case Conn::State::Write:
            // A reader that takes nothing for this long is gone (one whose
            // answer waits for its check is not waiting for the reader).
            if (c->Gate && c->Gate->State() == 0)
                c->LastProgress = now;
            else if (now - c->LastProgress >= std::chrono::seconds(FSettings.ReadTimeout))
                gone.push_back(fd);
            break;
        case Conn::State::Drain:
            if (now >= c->Since)
                c->CloseNow = true;
            break;
        case Conn::State::Deciding:
        case Conn::State::Working:
            break;
        }
    }
    // An answer still being written closes once it is out (CloseNow), not here.
    for (auto it = FConns.begin(); it != FConns.end();)
        it = it->second->CloseNow && it->second->St != Conn::State::Write ? FConns.erase(it) : std::next(it);
    for (int fd : gone)
        FConns.erase(fd);
    for (int fd : late) {
        auto it = FConns.find(fd);
        std::unique_ptr<Conn> c = std::move(it->second);
        FConns.erase(it);
        Refuse(std::move(c), 408, "the request took too long");
    }
}

bool HttpFront::StillSending(int fd)
{
    tcp_info info{};
    socklen_t len = sizeof info;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && info.tcpi_state == TCP_ESTABLISHED;
}

bool HttpFront::NotGone(int fd)
{
    // The end of the peer's input is no sign: a client may close its sending
    // side once its request is out (as HTTP/1.0 tools do) and wait for the
    // answer. Only a reset (or a broken connection) tells that it left.
    char b;
    const ssize_t n = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

void HttpFront::Decide(Conn& c)
{
    c.Decision = LargeBodyPolicy ? LargeBodyPolicy(c.Head, c.Claim) : LargeBody::Refuse;
}

void HttpFront::Handle(std::unique_ptr<Conn> c)
{
    const int64_t held = c->Reserved;
    {
        ConnStream stream(*c);
        tStream = &stream;
        tCloseAfter = false;
        bool closed = false;
        ++c->Served;
        bool ok = false;
        try {
            ok = process_request(stream, c->Served >= FSettings.KeepAliveMax, closed, nullptr);
        } catch (...) {
            tStream = nullptr;
            throw;
        }
        tStream = nullptr;
        c->CloseNow = !ok || closed || tCloseAfter || c->Served >= FSettings.KeepAliveMax || c->BodyUnread;
    }
    c->DropBody();
    // Large bodies and what was decoded from them go back to the system now,
    // not when the heap happens to shrink.
    if (held > FSmallBody)
        ::malloc_trim(0);
    c->St = Conn::State::Write;
    c->LastProgress = Clock::now();
    GiveBack(std::move(c));
}

void HttpFront::GiveBack(std::unique_ptr<Conn> c)
{
    {
        std::lock_guard<std::mutex> g(FLock);
        FReturned.push_back(std::move(c));
    }
    const uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(FWake, &one, sizeof one);
}

void HttpFront::TakeReturned()
{
    uint64_t count = 0;
    [[maybe_unused]] auto r = ::read(FWake, &count, sizeof count);
    std::vector<std::unique_ptr<Conn>> back;
    std::vector<std::pair<int, std::weak_ptr<BodyOnDisk>>> news;
    std::vector<std::pair<int, std::weak_ptr<SendGate>>> gates;
    {
        std::lock_guard<std::mutex> g(FLock);
        back.swap(FReturned);
        news.swap(FBodyNews);
        gates.swap(FGateNews);
    }
    for (const auto& [fd, gate] : gates) {
        // The answer whose last bytes waited (if it still is that one) goes on, or is cut.
        const auto it = FConns.find(fd);
        if (it == FConns.end() || !it->second->Gate || it->second->Gate != gate.lock())
            continue;
        std::unique_ptr<Conn> c = std::move(it->second);
        FConns.erase(it);
        c->LastProgress = Clock::now();
        SendAnswer(std::move(c));
    }
    for (const auto& [fd, file] : news) {
        // Its writes are done, or one failed: the connection of that body
        // (if it still is) reads on, goes to a worker, or is answered.
        const auto it = FConns.find(fd);
        if (it == FConns.end() || it->second->St != Conn::State::Body || !it->second->Spill ||
            it->second->Spill != file.lock())
            continue;
        std::unique_ptr<Conn> c = std::move(it->second);
        FConns.erase(it);
        if (BodyWritten(c))
            FConns[fd] = std::move(c);
    }
    for (auto& c : back) {
        if (c->St == Conn::State::Deciding && c->Decision == LargeBody::Stream && !c->Spill) {
            RefuseBody(std::move(c), c->SpillErrno);
            continue;
        }
        if (c->St == Conn::State::Deciding) {
            if (c->Decision == LargeBody::Stream && !CountBody(*c)) {
                Refuse(std::move(c), 503, "too many uploads of this account at once, try again");
                continue;
            }
            c->BodyAsked = true;
            if (StartBody(c, c->Decision))
                Keep(std::move(c));
            continue;
        }
        // The answer goes out at once as far as the peer takes it; the rest as it drains.
        SendAnswer(std::move(c));
    }
}

} // namespace cloud
