#include "HttpFront.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace cloud {

namespace {

// Longest header block taken; longer ones are refused.
constexpr size_t MaxHead = 64 << 10;
// Bytes read at once by the event thread.
constexpr size_t ReadChunk = 16 << 10;
// A refused or finished connection is read to its end for this long before it
// is closed, so the peer sees the answer rather than a reset.
constexpr auto DrainTime = std::chrono::seconds(2);

thread_local bool tCloseAfter = false;

int listenBacklog()
{
    int n = 0;
    std::ifstream("/proc/sys/net/core/somaxconn") >> n;
    return std::max(n, static_cast<int>(SOMAXCONN));
}

const char* reasonOf(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

std::string refusal(int status, const char* text)
{
    const std::string body = std::string(text) + "\n";
    return "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

bool sameText(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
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

struct HttpFront::Conn {
    enum class State { Idle, Head, Body, Drain };
    int Fd = -1;
    std::string PeerIp, LocalIp;
    int PeerPort = 0, LocalPort = 0;
    std::string Buf;
    State St = State::Idle;
    // Accepted, idle since, or first byte of the request; for a drain, its end.
    Clock::time_point Since;
    int64_t Received = 0;
    size_t HeadLen = 0;
    int64_t BodyLen = 0;
    int64_t Reserved = 0;
    int Served = 0;
    bool Streamed = false;
    bool CloseNow = false;
    httplib::Request Head;
    // The body memory of all connections, of which this one holds Reserved.
    std::atomic<int64_t>* Budget = nullptr;

    ~Conn()
    {
        if (Reserved > 0)
            *Budget -= Reserved;
        if (Fd >= 0)
            ::close(Fd);
    }
};

// One request of a connection as cpp-httplib reads and answers it: the bytes
// the event thread gathered, then (for a body read by the worker) the socket,
// held to the request's deadline; never past the request's end.
class HttpFront::ConnStream : public httplib::Stream {
public:
    ConnStream(const CloudSettings& settings, Conn& c)
        : FSettings(settings), FConn(c), FLeft(static_cast<int64_t>(c.HeadLen) + c.BodyLen)
    {
    }

    bool is_readable() const override
    {
        return FPos < FConn.Buf.size() || (FConn.Streamed && Wait(POLLIN, WaitMs()) > 0);
    }
    bool is_writable() const override { return Wait(POLLOUT, FSettings.ReadTimeout * 1000) > 0; }

    ssize_t read(char* ptr, size_t size) override
    {
        if (FLeft <= 0)
            return 0;
        size = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), FLeft));
        if (FPos < FConn.Buf.size()) {
            const size_t n = std::min(size, FConn.Buf.size() - FPos);
            std::memcpy(ptr, FConn.Buf.data() + FPos, n);
            FPos += n;
            FLeft -= static_cast<int64_t>(n);
            return static_cast<ssize_t>(n);
        }
        if (!FConn.Streamed)
            return -1;
        for (;;) {
            const ssize_t n = ::recv(FConn.Fd, ptr, size, MSG_DONTWAIT);
            if (n > 0) {
                FLeft -= n;
                FConn.Received += n;
                return n;
            }
            if (n == 0)
                return 0;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return -1;
            const int ms = WaitMs();
            if (ms <= 0 || Wait(POLLIN, ms) <= 0)
                return -1;
        }
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::send(FConn.Fd, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Wait(POLLOUT, FSettings.ReadTimeout * 1000) > 0)
                continue;
            return -1;
        }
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

    // Bytes of the gathered buffer taken so far, and of the request not taken.
    size_t Taken() const { return FPos; }
    int64_t Left() const { return FLeft; }

private:
    // Until the request falls behind: its time, and a second per MinRate bytes
    // that arrived; at most ReadTimeout from now.
    int WaitMs() const
    {
        const auto due = FConn.Since + std::chrono::seconds(FSettings.RequestTimeout) +
                         std::chrono::milliseconds(FConn.Received * 1000 / FSettings.MinRate);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
        return static_cast<int>(std::clamp<int64_t>(left, 0, int64_t(FSettings.ReadTimeout) * 1000));
    }

    int Wait(short events, int ms) const
    {
        pollfd p{FConn.Fd, events, 0};
        for (;;) {
            const int r = ::poll(&p, 1, ms);
            if (r < 0 && errno == EINTR)
                continue;
            return r > 0 && (p.revents & (events | POLLHUP | POLLERR)) ? 1 : r;
        }
    }

    const CloudSettings& FSettings;
    Conn& FConn;
    size_t FPos = 0;
    int64_t FLeft;
};

HttpFront::HttpFront(const CloudSettings& settings, int64_t smallBody) : FSettings(settings), FSmallBody(smallBody)
{
    FSettings.MinRate = std::max<int64_t>(1, FSettings.MinRate);
    FSettings.Threads = std::max(2, FSettings.Threads);
    FSettings.KeepAliveMax = std::max(1, FSettings.KeepAliveMax);
    FSettings.BodyMemory = std::max(FSettings.BodyMemory, FSmallBody);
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
    FConns.clear();
    FReady.clear();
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
        ::close(FListen);
        FListen = -1;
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
    for (int i = 0; i < FSettings.Threads; ++i)
        FWorkers.emplace_back([this] { Work(); });

    std::vector<epoll_event> events(256);
    auto lastSweep = Clock::now();
    while (!FStopping) {
        const int n = ::epoll_wait(FEpoll, events.data(), static_cast<int>(events.size()), 100);
        for (int i = 0; i < n; ++i) {
            const int fd = events[static_cast<size_t>(i)].data.fd;
            if (fd == FListen)
                AcceptAll();
            else if (fd == FWake)
                TakeReturned();
            else
                OnReadable(fd);
        }
        if (Clock::now() - lastSweep >= std::chrono::milliseconds(100)) {
            lastSweep = Clock::now();
            Sweep();
        }
    }
    {
        std::lock_guard<std::mutex> g(FLock);
        FReady.clear();
    }
    WakeIdle();
    for (auto& t : FWorkers)
        t.join();
    FWorkers.clear();
    FConns.clear();
    FReturned.clear();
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

void HttpFront::AcceptAll()
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(FListen, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: stop asking for a moment rather than spin.
                epoll_event ev{};
                ev.data.fd = FListen;
                ::epoll_ctl(FEpoll, EPOLL_CTL_MOD, FListen, &ev);
                FAcceptPaused = true;
                FAcceptPausedUntil = Clock::now() + std::chrono::milliseconds(100);
            }
            return;
        }
        // Answers go out in two writes (head, body); without this the second
        // waits for the peer's delayed acknowledgement.
        int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto c = std::make_unique<Conn>();
        c->Fd = fd;
        c->Budget = &FBodyBytes;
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
        c->Since = Clock::now();
        Watch(*c);
        FConns[fd] = std::move(c);
    }
}

void HttpFront::Watch(Conn& c)
{
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = c.Fd;
    ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, c.Fd, &ev);
}

void HttpFront::OnReadable(int fd)
{
    auto it = FConns.find(fd);
    if (it == FConns.end())
        return;
    std::unique_ptr<Conn>& c = it->second;
    char buf[ReadChunk];
    // A few reads per wake-up, so one busy sender does not starve the rest.
    for (int round = 0; round < 4; ++round) {
        size_t want = sizeof buf;
        if (c->St == Conn::State::Body)
            want = static_cast<size_t>(std::min<int64_t>(
                want, static_cast<int64_t>(c->HeadLen) + c->BodyLen - static_cast<int64_t>(c->Buf.size())));
        const ssize_t n = ::recv(fd, buf, std::max<size_t>(want, 1), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            // The peer is gone (or half-closed before finishing a request).
            FConns.erase(it);
            return;
        }
        if (c->St == Conn::State::Drain)
            continue;
        if (c->St == Conn::State::Idle) {
            c->St = Conn::State::Head;
            // A new connection's clock runs from its accept.
            if (c->Served > 0)
                c->Since = Clock::now();
            c->Received = 0;
        }
        c->Received += n;
        c->Buf.append(buf, static_cast<size_t>(n));
        if (!Advance(c)) {
            // Gone to a worker, or refused and draining in the same place.
            if (!it->second)
                FConns.erase(it);
            return;
        }
    }
}

bool HttpFront::Advance(std::unique_ptr<Conn>& c)
{
    if (c->St == Conn::State::Idle && !c->Buf.empty()) {
        c->St = Conn::State::Head;
        c->Since = Clock::now();
        c->Received = static_cast<int64_t>(c->Buf.size());
    }
    if (c->St == Conn::State::Head) {
        const size_t end = c->Buf.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (c->Buf.size() > MaxHead) {
                Refuse(std::move(c), 431, "request headers too large");
                return false;
            }
            return true;
        }
        // The request line and the headers that decide how the body is read.
        httplib::Request& h = c->Head;
        h = httplib::Request();
        std::string_view head(c->Buf.data(), end + 2);
        size_t lineEnd = head.find("\r\n");
        std::string_view line = head.substr(0, lineEnd);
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
        bool expect = false;
        for (size_t at = lineEnd + 2; at < head.size();) {
            const size_t next = head.find("\r\n", at);
            std::string_view l = head.substr(at, next - at);
            at = next + 2;
            const size_t colon = l.find(':');
            if (colon == std::string::npos)
                continue;
            const std::string_view name = trimmed(l.substr(0, colon)), value = trimmed(l.substr(colon + 1));
            h.headers.emplace(std::string(name), std::string(value));
            if (sameText(name, "Transfer-Encoding")) {
                Refuse(std::move(c), 411, "a body needs a Content-Length");
                return false;
            }
            if (sameText(name, "Expect"))
                expect = true;
            if (sameText(name, "Content-Length")) {
                int64_t v = -1;
                const std::string text(value);
                char* stop = nullptr;
                errno = 0;
                v = std::strtoll(text.c_str(), &stop, 10);
                if (text.empty() || *stop != '\0' || errno != 0 || v < 0 || (length != 0 && v != length)) {
                    Refuse(std::move(c), 400, "bad Content-Length");
                    return false;
                }
                length = v;
            }
        }
        c->HeadLen = end + 4;
        c->BodyLen = length;
        c->Streamed = false;
        if (expect && length <= FSmallBody) {
            // The body is asked for here at once; the handler need not answer it again.
            std::string rebuilt;
            for (size_t at = 0; at < c->HeadLen;) {
                const size_t next = c->Buf.find("\r\n", at) + 2;
                if (!sameText(trimmed(std::string_view(c->Buf).substr(at, std::min<size_t>(7, next - at))), "Expect:"))
                    rebuilt.append(c->Buf, at, next - at);
                at = next;
            }
            c->Buf = rebuilt + c->Buf.substr(c->HeadLen);
            c->HeadLen = rebuilt.size();
            if (length > 0 && c->Buf.size() < c->HeadLen + static_cast<size_t>(length)) {
                static const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
                [[maybe_unused]] auto r = ::send(c->Fd, cont, sizeof cont - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
        if (length > FSmallBody) {
            Dispatch(std::move(c));
            return false;
        }
        if (length > 0 && !Reserve(length)) {
            Refuse(std::move(c), 503, "too many request bodies at once, try again");
            return false;
        }
        c->Reserved = length;
        c->St = Conn::State::Body;
    }
    if (c->St == Conn::State::Body && c->Buf.size() >= c->HeadLen + static_cast<size_t>(c->BodyLen)) {
        Dispatch(std::move(c));
        return false;
    }
    return true;
}

void HttpFront::Dispatch(std::unique_ptr<Conn> c)
{
    ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, c->Fd, nullptr);
    std::lock_guard<std::mutex> g(FLock);
    if (FIdle.empty()) {
        FReady.push_back(std::move(c));
        return;
    }
    // The worker that went idle last: waking the one idle longest (as a
    // shared condition variable does) costs milliseconds per request on a
    // busy machine, where a thread that just ran is back on a processor at once.
    IdleWorker* w = FIdle.back();
    FIdle.pop_back();
    w->Job = std::move(c);
    w->Wake.notify_one();
}

void HttpFront::WakeIdle()
{
    std::lock_guard<std::mutex> g(FLock);
    for (IdleWorker* w : FIdle)
        w->Wake.notify_one();
}

void HttpFront::Refuse(std::unique_ptr<Conn> c, int status, const char* text)
{
    const std::string answer = refusal(status, text);
    [[maybe_unused]] auto r = ::send(c->Fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    Release(c->Reserved);
    c->Reserved = 0;
    Drain(std::move(c));
}

void HttpFront::Drain(std::unique_ptr<Conn> c)
{
    ::shutdown(c->Fd, SHUT_WR);
    c->St = Conn::State::Drain;
    c->Since = Clock::now() + DrainTime;
    c->Buf.clear();
    c->Buf.shrink_to_fit();
    const int fd = c->Fd;
    if (!FConns.count(fd))
        Watch(*c);
    FConns[fd] = std::move(c);
}

void HttpFront::Sweep()
{
    const auto now = Clock::now();
    if (FAcceptPaused && now >= FAcceptPausedUntil) {
        FAcceptPaused = false;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = FListen;
        ::epoll_ctl(FEpoll, EPOLL_CTL_MOD, FListen, &ev);
    }
    std::vector<int> late;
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
            if (now - c->Since >= std::chrono::seconds(FSettings.RequestTimeout) +
                                      std::chrono::milliseconds(c->Received * 1000 / FSettings.MinRate))
                late.push_back(fd);
            break;
        case Conn::State::Drain:
            if (now >= c->Since)
                c->CloseNow = true;
            break;
        }
    }
    for (auto it = FConns.begin(); it != FConns.end();)
        it = it->second->CloseNow ? FConns.erase(it) : std::next(it);
    for (int fd : late) {
        auto it = FConns.find(fd);
        std::unique_ptr<Conn> c = std::move(it->second);
        FConns.erase(it);
        Refuse(std::move(c), 408, "the request took too long");
    }
}

void HttpFront::Work()
{
    IdleWorker me;
    for (;;) {
        std::unique_ptr<Conn> c;
        {
            std::unique_lock<std::mutex> g(FLock);
            if (!FStopping && FReady.empty()) {
                FIdle.push_back(&me);
                me.Wake.wait(g, [&] { return FStopping || me.Job; });
                if (!me.Job)
                    FIdle.erase(std::find(FIdle.begin(), FIdle.end(), &me));
            }
            if (FStopping)
                return;
            if (me.Job) {
                c = std::move(me.Job);
            } else {
                c = std::move(FReady.front());
                FReady.pop_front();
            }
        }
        try {
            Handle(std::move(c));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "korvane-cloud: %s\n", e.what());
        }
    }
}

void HttpFront::Handle(std::unique_ptr<Conn> c)
{
    if (c->BodyLen > FSmallBody) {
        const LargeBody use = LargeBodyPolicy ? LargeBodyPolicy(c->Head) : LargeBody::Refuse;
        int status = 0;
        if (use == LargeBody::Refuse)
            status = 413;
        else if (use == LargeBody::InMemory && !Reserve(c->BodyLen))
            status = 503;
        if (status != 0) {
            const std::string answer =
                refusal(status, status == 413 ? "request body too large" : "too many request bodies at once, try again");
            ConnStream(FSettings, *c).write(answer.data(), answer.size());
            c->CloseNow = true;
            GiveBack(std::move(c));
            return;
        }
        c->Reserved = use == LargeBody::InMemory ? c->BodyLen : 0;
        c->Streamed = true;
    }
    ConnStream stream(FSettings, *c);
    tCloseAfter = false;
    bool closed = false;
    ++c->Served;
    const bool ok = process_request(stream, c->Served >= FSettings.KeepAliveMax, closed, nullptr);
    Release(c->Reserved);
    c->Reserved = 0;
    c->CloseNow = !ok || closed || tCloseAfter || c->Served >= FSettings.KeepAliveMax || stream.Left() > 0;
    c->Buf.erase(0, stream.Taken());
    if (c->Buf.capacity() > 2 * ReadChunk)
        c->Buf.shrink_to_fit();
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
    {
        std::lock_guard<std::mutex> g(FLock);
        back.swap(FReturned);
    }
    for (auto& c : back) {
        if (c->CloseNow) {
            c->CloseNow = false;
            Drain(std::move(c));
            continue;
        }
        c->St = Conn::State::Idle;
        c->Since = Clock::now();
        c->Received = 0;
        c->HeadLen = 0;
        c->BodyLen = 0;
        Watch(*c);
        const int fd = c->Fd;
        // A request already sent behind the last one goes on at once.
        if (!c->Buf.empty() && !Advance(c))
            continue;
        FConns[fd] = std::move(c);
    }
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
