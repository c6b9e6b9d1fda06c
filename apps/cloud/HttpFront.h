// How korvane-cloud takes connections: one event thread accepts (with the
// system's largest listen backlog), reads every request whole - headers and
// body - and writes every answer, downloads included, so that no worker ever
// waits on a client's network: slow senders, slow readers and idle
// kept-alive connections hold no worker. The workers run cpp-httplib's
// request handling (routing, handlers) on a request that is already there,
// and leave their answer to the event thread. Small bodies are read unasked;
// a larger one only once a worker saw from its headers who sends it, into
// memory within the body budget or, for uploads, into an unnamed file that
// a thread of its own opens and writes (the event thread never waits on the
// disk).
// A PUT's body is never read unasked. Unfinished request heads share a
// memory bound of their own, and connections a share of the open-file limit.
// The event loop, heads and answers are here (HttpFront.cpp); bodies and
// their bounds in BodyIntake.cpp; who goes next at the workers, and the
// "busy" answers, in Dispatch.cpp (with FairQueue); FrontConn.h holds the
// connection they share.
#pragma once

#include "CloudServer.h"
#include "FairQueue.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

namespace cloud {

// What becomes of a body above the small size (or of any PUT's body).
// Unread: the request is handled from its head alone, its body never read,
// and the connection closes after the answer.
enum class LargeBody { Refuse, Stream, InMemory, Unread };

// Who sends a request, for the turns its work waits in: each account is a
// source of its own, callers not signed in share source 0. OneAtATime: the
// source's requests of this kind run one after the other. Writes: the
// request takes the store's one writer (it may wait for it). Lookup: the
// source is found by LookUpSource from this key, off the event thread (Id
// is then not used).
// Kept: work the service took on already (an upload under way) - never
// answered busy, and handed out ahead of what is not.
struct RequestSource {
    int64_t Id = 0;
    bool OneAtATime = false;
    bool Writes = false;
    bool Kept = false;
    // One-at-a-time requests of a source with the same group are answered
    // alike: those waiting go out together, the first one's answer theirs.
    std::string Group;
    std::string Lookup;
};

// What the last bytes of a file range wait for: the check of the object,
// read beside the sending. Until it ends, all but the last Held bytes go
// out; a check that passes lets them go, one that fails cuts the
// connection, so a wrong object never arrives whole.
class SendGate {
public:
    explicit SendGate(int64_t held) : Held(held) {}
    const int64_t Held;
    // Once, from the check.
    void Open(bool pass);
    // 0 while the check runs, 1 passed, 2 failed.
    int State();
    // fn runs (under the gate's lock) once the check ended; false, fn not
    // kept, when it has already. Null forgets a kept one.
    bool WhenDone(std::function<void()> fn);
    // Until the check ended.
    void Wait();

private:
    std::mutex FLock;
    std::condition_variable FDone;
    int FState = 0;
    std::function<void()> FWhenDone;
};

class HttpFront : public httplib::Server {
public:
    // Bodies up to smallBody bytes are read before anything is checked.
    HttpFront(const CloudSettings& settings, int64_t smallBody);
    ~HttpFront() override;

    // Asked on a worker with the request line and headers (no body) of a
    // request whose body is larger than the small size, and of every PUT.
    // Refuse answers 413 unread. What it leaves in hold is kept while the
    // body is read and handled, and let go once it is (or the connection ends).
    // It is handed out as a request that only reads: it takes no writer.
    std::function<LargeBody(const httplib::Request&, std::shared_ptr<void>& hold)> LargeBodyPolicy;
    // Where bodies that do not stay in memory are kept while they arrive.
    std::string SpillDir;
    // Asked on the event thread with a request's head, and its body when that
    // is read into memory (else empty). Workers are handed out by turns of
    // the sources waiting, each source's requests in the order they came.
    std::function<RequestSource(const httplib::Request& head, std::string_view body)> SourceOf;
    // Asked on a thread of its own, for the sources whose keys SourceOf
    // could not tell without a slow lookup, many keys at once: their
    // sources, in the keys' order.
    std::function<std::vector<int64_t>(const std::vector<std::string>& keys)> LookUpSource;

    // Asked under the front's lock: the threads waiting for the store's one
    // writer now. Requests that write are handed out only while few wait
    // for it, so that the fair order, not the writer's queue, decides whose
    // write goes next; unset, they are handed out as workers free.
    std::function<size_t()> WriterQueue;
    // For the store's writer (StoreLock::SetWatch): the calling thread asks
    // for the writer, so its request no longer waits to reach it; the writer
    // was let go, so another request that writes may go.
    void AskingWriter();
    void WriterFreed();

    // For a handler: the request's body as the event thread read it into
    // memory, moved out without a copy; false (out untouched) when the body
    // is not in memory or was read from already.
    static bool TakeBody(std::string& out);
    // For a handler: the request is answered from its head, its body unread.
    static bool BodyUnread();
    // For a handler of requests of one group handed out together: the
    // answer the first of them kept for the others (null for the first, or
    // alone); and keeping it (its group's first only).
    static std::shared_ptr<const std::string> GroupAnswer();
    static void KeepGroupAnswer(std::shared_ptr<const std::string> text);
    // Whether the request was handed out with others alike.
    static bool InGroup();
    // For a content provider: answers text from offset, a text shared with
    // other answers (one listing answering many devices); the event thread
    // sends it from where it is, not from a copy.
    static bool SendShared(httplib::DataSink& sink, const std::shared_ptr<const std::string>& text, size_t offset);
    // For a handler: the request gives up its source's one-at-a-time turn
    // now, before it ends (its remaining wait is not the work that turn is for).
    static void LeaveOneAtATime();
    // For a handler deciding on a body: the connection's socket, for
    // StillSending; -1 elsewhere.
    static int CurrentSocket();
    // For a handler: the time its request's source had used when the request
    // was handed out (what it waits for the store's lock by); 0 elsewhere.
    static double SourceUsed();
    // False when the peer of a socket has reset the connection (or it broke);
    // a peer that only closed its sending side still waits for its answer.
    static bool NotGone(int fd);
    // True while the peer of a socket may still send (it has neither closed
    // its sending side nor left).
    static bool StillSending(int fd);
    // For a handler: the unnamed file that holds the request's whole body,
    // -1 when the body is not in a file. It stays the request's.
    static int BodyFile();
    // For a handler: the digest of the whole body in BodyFile, taken as its
    // bytes arrived; null when there is none (the body is read to take it).
    static const ObjectDigest* BodyDigest();
    // For a content provider: answers length bytes of the file from offset;
    // the event thread sends them as the peer takes them. The file is not
    // read here.
    // gate: the last bytes wait for it (SendGate).
    static bool SendFileRange(httplib::DataSink& sink, int fd, int64_t offset, int64_t length,
                              std::shared_ptr<SendGate> gate = nullptr);

    // Listens on 127.0.0.1; port 0 takes a free one. False when it cannot.
    bool BindLoopback(int port);
    int Port() const { return FPort; }
    // Serves until Halt.
    void Serve();
    void Halt();

private:
    struct Conn;
    struct BodyOnDisk;
    class ConnStream;
    // The request a worker handles now.
    static thread_local ConnStream* tStream;
    using Clock = std::chrono::steady_clock;

    void AcceptAll();
    void PauseAccepting();
    // Closes the connections idle longest (those closing already first), then
    // the slowest of those still sending a body, to make room for new ones;
    // false when there is none of either.
    bool CloseIdlest();
    // Closes a connection to make room; a body cut off is told so.
    void CutOff(std::map<int, std::unique_ptr<Conn>>::iterator it);
    // Refuses the unfinished heads that started first until their memory is
    // well below its bound.
    void ShedHeads();
    void OnEvent(int fd);
    void OnReadable(std::unique_ptr<Conn>& c);
    // Takes the next steps of a connection after bytes arrived or a worker
    // gave it back; false when it left the event thread's map (to a worker,
    // or closed) - c may then be empty.
    bool Advance(std::unique_ptr<Conn>& c);
    bool StartBody(std::unique_ptr<Conn>& c, LargeBody use);
    // A body arriving too slowly to be kept waiting for (its bounds, all
    // here): true when it is to be refused now.
    bool BodyLate(Conn& c, Clock::time_point now);
    bool BodyDone(std::unique_ptr<Conn>& c);
    void TakeBodyBytes(Conn& c);
    // A body in a file: its bytes go to the body writer; once whole and
    // written it goes to a worker (BodyDone), and while much of it waits for
    // the disk its connection is not read from. False when the connection
    // left the map (to a worker, or answered: a write that failed is
    // answered 503 naming the failure).
    void QueueBodyWrite(Conn& c, const char* data, size_t n);
    bool BodyWritten(std::unique_ptr<Conn>& c);
    void RefuseBody(std::unique_ptr<Conn> c, int err);
    // On the worker that decided to read a body into a file: its file.
    void OpenBodyFile(Conn& c);
    void WriteBodies();
    // Sends what the peer takes of an answer; false when the connection is gone.
    bool Flush(std::unique_ptr<Conn>& c);
    // Sends an answer on, then takes the connection's next request.
    void SendAnswer(std::unique_ptr<Conn> c);
    void Refuse(std::unique_ptr<Conn> c, int status, const char* text);
    void Drain(std::unique_ptr<Conn> c);
    void Keep(std::unique_ptr<Conn> c);
    void Sweep();
    void TakeReturned();
    void Watch(Conn& c, uint32_t events);
    void Work();
    // A request handed to this worker: its body decided on, or its call run.
    void Run(std::unique_ptr<Conn>& c);
    void LookUpSources();
    void Classify(Conn& c, std::string_view body);
    void Handle(std::unique_ptr<Conn> c);
    void Decide(Conn& c);
    void GiveBack(std::unique_ptr<Conn> c);
    // Counts an upload's body among its source's; false when there is no
    // room for it.
    bool CountBody(Conn& c);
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
    // Memory of request heads under way, its highest since it was last given
    // back to the system, and the connections open.
    std::atomic<int64_t> FHeadBytes{0};
    int64_t FHeadPeak = 0;
    // Answer bytes the event loop's current turn may still send, all
    // connections together, and where its next turn starts among them.
    int64_t FRoundLeft = 0;
    size_t FWriteRotor = 0;
    std::atomic<int> FConnCount{0};
    // Connections taken at most: what the open-file limit leaves after a
    // reserve for the work itself, two descriptors each (the socket and a
    // body's or an answer's file).
    int FMaxConns = 0;
    Clock::time_point FAcceptPausedUntil;
    bool FAcceptPaused = false;

    // Upload bodies arriving, by source, and links whose body was cut off
    // to make room, refused until then (the event thread's own).
    std::map<int64_t, int> FBodiesOf;
    std::map<std::string, Clock::time_point> FEvictedLinks;
    // Connections owned by the event thread, by socket.
    std::map<int, std::unique_ptr<Conn>> FConns;
    void WakeIdle();

    // A request handed to a worker (see FairQueue).
    using Job = FairQueue::Job;
    // A worker waiting for a request, woken on its own.
    struct IdleWorker {
        std::condition_variable Wake;
        Job Given;
    };
    class Turn;
    // Queues a request for a worker (or for its source's lookup) and hands
    // out what may run now.
    void Enqueue(std::unique_ptr<Conn> c);
    // The next request from the queue; empty when none may run now.
    Job HandOut();
    // Hands out to idle workers while there is work for them.
    void FeedIdle();
    // A request's time at a worker ended (the one-at-a-time turn with it
    // when alone): its cost is charged to its source.
    // toWriter: it wrote, and never asked for the writer (when it was handed out).
    void EndTurn(int64_t id, double charged, double used, bool alone, bool writes,
                 const Clock::time_point* toWriter);
    void EndAlone(int64_t id);
    // Under overload, requests that waited for a worker (or a lookup) past
    // the bound are answered "busy"; on the event thread.
    void RefuseLongWaits();

    std::mutex FLock;
    // Requests that write, handed out and not yet asking for the writer (when
    // they were handed out); whether one was held back for the writer's
    // queue since it last moved.
    std::multiset<Clock::time_point> FToWriter;
    std::atomic<bool> FWritesHeld{false};
    // Workers are handed out by fair queueing of the sources' processor
    // time (FairQueue.h). All of it under FLock.
    FairQueue FQueue{1, 2};
    std::vector<IdleWorker*> FIdle;
    // Requests waiting for their source's lookup (each its own wait timed
    // since it came), and its thread.
    std::deque<std::unique_ptr<Conn>> FLookups;
    std::condition_variable FLookupWake;
    std::thread FLookupThread;
    std::vector<std::unique_ptr<Conn>> FReturned;
    std::vector<std::thread> FWorkers;
    // The body writer: bodies' bytes to write, in the order they came; and
    // (under FLock) the bodies it has news of for the event thread.
    struct BodyWrite {
        std::shared_ptr<BodyOnDisk> File;
        int Fd = -1;
        int64_t At = 0;
        std::string Bytes;
    };
    std::mutex FBodyLock;
    std::condition_variable FBodyWake;
    std::deque<BodyWrite> FBodyWrites;
    std::vector<std::pair<int, std::weak_ptr<BodyOnDisk>>> FBodyNews;
    // Answers whose last bytes waited for their gate, now open (under FLock).
    std::vector<std::pair<int, std::weak_ptr<SendGate>>> FGateNews;
    // Sends what the answer may send now; a connection left waiting for its
    // gate is kept unwatched until the gate tells.
    bool WaitForGate(std::unique_ptr<Conn>& c);
    std::thread FBodyThread;
};

} // namespace cloud
