// How korvane-cloud takes connections: one event thread accepts (with the
// system's largest listen backlog) and reads every request whole - headers
// and, up to a small size, the body - before a worker sees it, so slow
// senders and idle kept-alive connections hold no worker. The workers run
// cpp-httplib's request handling (routing, handlers, answers) on a request
// that is already there. Larger bodies are read by the worker, and only once
// the request has shown who sends it.
#pragma once

#include "CloudServer.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cloud {

// What becomes of a body above the small size.
enum class LargeBody { Refuse, Stream, InMemory };

class HttpFront : public httplib::Server {
public:
    // Bodies up to smallBody bytes are read before anything is checked.
    HttpFront(const CloudSettings& settings, int64_t smallBody);
    ~HttpFront() override;

    // Asked on a worker with the request line and headers (no body) of a
    // request whose body is larger than the small size. Refuse answers 413 unread.
    std::function<LargeBody(const httplib::Request&)> LargeBodyPolicy;

    // Listens on 127.0.0.1; port 0 takes a free one. False when it cannot.
    bool BindLoopback(int port);
    int Port() const { return FPort; }
    // Serves until Halt.
    void Serve();
    void Halt();

private:
    struct Conn;
    class ConnStream;
    using Clock = std::chrono::steady_clock;

    void AcceptAll();
    void OnReadable(int fd);
    // Takes the next steps of a connection after bytes arrived; false when it
    // left the event thread (to a worker or closed).
    bool Advance(std::unique_ptr<Conn>& c);
    void Dispatch(std::unique_ptr<Conn> c);
    void Refuse(std::unique_ptr<Conn> c, int status, const char* text);
    void Drain(std::unique_ptr<Conn> c);
    void Sweep();
    void TakeReturned();
    void Watch(Conn& c);
    void Work();
    void Handle(std::unique_ptr<Conn> c);
    void GiveBack(std::unique_ptr<Conn> c);
    bool Reserve(int64_t bytes);
    void Release(int64_t bytes);

    CloudSettings FSettings;
    int64_t FSmallBody;
    int FListen = -1;
    int FEpoll = -1;
    int FWake = -1;
    int FPort = 0;
    std::atomic<bool> FStopping{false};
    std::atomic<int64_t> FBodyBytes{0};
    Clock::time_point FAcceptPausedUntil;
    bool FAcceptPaused = false;

    // Connections owned by the event thread, by socket.
    std::map<int, std::unique_ptr<Conn>> FConns;
    // A worker waiting for a request, woken on its own.
    struct IdleWorker {
        std::condition_variable Wake;
        std::unique_ptr<Conn> Job;
    };
    void WakeIdle();

    // Requests ready for a worker, the idle workers (the last to become idle
    // last), and connections the workers are done with.
    std::mutex FLock;
    std::deque<std::unique_ptr<Conn>> FReady;
    std::vector<IdleWorker*> FIdle;
    std::vector<std::unique_ptr<Conn>> FReturned;
    std::vector<std::thread> FWorkers;
};

} // namespace cloud
