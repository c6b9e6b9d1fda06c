// What the parts of HttpFront share (its event loop, body intake and
// dispatch): a connection and the file of a body arriving.
#pragma once

#include "HttpFront.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace cloud {
namespace front {

// Bytes read at once by the event thread.
constexpr size_t ReadChunk = 16 << 10;
// Bytes of a body in a file that wait for the disk at most: past them its
// connection is not read from until they are written (about what the
// system's own buffer of a socket holds).
constexpr int64_t BodyWriteAhead = 64 << 10;
// A body must keep up its floor rate (--min-rate) over every window of this
// length, so that one nearly whole does not earn hours for its last bytes.
constexpr auto FloorWindow = std::chrono::seconds(60);
// A body's pages are handed to the disk as each this many more are written,
// so that its PUT's sync at the end waits for the last of them only.
constexpr int64_t WriteBackStep = 8 << 20;
// Workers' niceness above the event thread's.
constexpr int WorkerNice = 5;
// The socket of the request a worker decides on or handles.
extern thread_local int tSocket;
// A whole refusal with its status line, closing the connection.
std::string refusal(int status, const char* text);

} // namespace front

using namespace front;

// The file an upload's body is kept in while it arrives. Opened on a worker
// and written by the body writer (HttpFront::WriteBodies), never on the event
// thread; shared with the writer, so that the file stays open while a write
// of a connection that ended is under way.
struct HttpFront::BodyOnDisk {
    int Fd = -1;
    // Bytes handed to the writer and not written yet; the first failure
    // (errno; EIO for a write that took nothing).
    std::atomic<int64_t> Pending{0};
    std::atomic<int> Error{0};
    // The event thread stopped reading for it: told when its writes are done.
    std::atomic<bool> Paused{false};
    // The body's digest, taken by the writer as it writes the bytes in
    // their order (Digested of them; a gap leaves it to be read again), and
    // where the file's pages were last handed to the disk. The writer's
    // alone until the body is whole; then the handler's (Finished once).
    ObjectDigest Digest;
    int64_t Digested = 0;
    bool Gap = false;
    bool Finished = false;
    int64_t HandedToDisk = 0;
    ~BodyOnDisk()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
};

struct HttpFront::Conn : FairQueue::Request {
    // Idle: between requests; Head, Body: the request arrives; Deciding,
    // Working: at a worker (not watched); Write: the answer goes out; Drain:
    // read to its end after a last answer.
    enum class State { Idle, Head, Body, Deciding, Working, Write, Drain };
    int Fd = -1;
    std::string PeerIp, LocalIp;
    int PeerPort = 0, LocalPort = 0;
    // Bytes that are not yet part of a request: a head coming in, or what was
    // sent behind the request under way.
    std::string Buf;
    // Bytes of Buf already looked through for the end of the head.
    size_t HeadScanned = 0;
    State St = State::Idle;
    // Accepted, idle since, or first byte of the request; for a drain, its end.
    Clock::time_point Since;
    // Bytes received or sent last (or accepted, or became idle).
    Clock::time_point LastProgress;
    int64_t Received = 0;
    // The request under way: its head as the worker reads it, and its body,
    // in memory or in an unnamed file.
    std::string HeadText;
    std::string Body;
    // The body's file (SpillFd is its descriptor), and why it could not be opened.
    std::shared_ptr<BodyOnDisk> Spill;
    int SpillFd = -1;
    int SpillErrno = 0;
    int64_t BodyLen = 0;
    int64_t BodyGot = 0;
    bool Expect = false;
    LargeBody Decision = LargeBody::Refuse;
    // What the decision on the body holds while the body is read (an upload's
    // claim to be the one body of its link); let go with the body.
    std::shared_ptr<void> Claim;
    // An upload's body counted among its source's (let go when the body
    // ends), and the link it is for.
    std::shared_ptr<void> Counted;
    std::string Link;
    // The floor-rate window of a body: since when, and the bytes it had then.
    Clock::time_point WindowStart;
    int64_t WindowFrom = 0;
    int64_t Reserved = 0;
    int Served = 0;
    bool Watched = false;
    bool CloseNow = false;
    // Whose turn the request waits in.
    RequestSource Src;
    httplib::Request Head;
    // The answer: bytes, then a range of a file.
    std::string Out;
    size_t OutPos = 0;
    int FileFd = -1;
    off_t FileOff = 0;
    int64_t FileLeft = 0;
    // What the file's last bytes wait for, if anything.
    std::shared_ptr<SendGate> Gate;
    // Or, after the bytes, a text shared with other answers, from SharedPos.
    std::shared_ptr<const std::string> Shared;
    size_t SharedPos = 0;
    // The request's head is answered without its body being read.
    bool BodyUnread = false;
    // Its body was asked for and read after a worker looked at its head: it
    // is served, however long it waits (refusing it would have the client
    // send it all again).
    bool BodyAsked = false;
    // The head (its text, and ParsedBytes for Head) counts as head memory
    // until the body is read: a head waiting for its body is held like one
    // still arriving.
    bool HeadCounted = false;
    int64_t ParsedBytes = 0;
    // The body memory of all connections, of which this one holds Reserved;
    // the head memory, of which Buf holds HeadHeld; the connections open.
    std::atomic<int64_t>* Budget = nullptr;
    std::atomic<int64_t>* HeadBudget = nullptr;
    int64_t HeadHeld = 0;
    std::atomic<int>* Count = nullptr;

    // Counts Buf's memory, and the head's while it waits for its body, as it is now.
    void HoldHead()
    {
        static const size_t inPlace = std::string().capacity();
        int64_t now = Buf.capacity() > inPlace ? static_cast<int64_t>(Buf.capacity()) : 0;
        if (HeadCounted)
            now += static_cast<int64_t>(HeadText.capacity()) + ParsedBytes;
        if (HeadBudget && now != HeadHeld)
            *HeadBudget += now - HeadHeld;
        HeadHeld = now;
    }
    // After bytes left Buf: a large block that is mostly empty is given up.
    void ShrinkBuf()
    {
        if (Buf.capacity() > ReadChunk && Buf.capacity() > 2 * Buf.size())
            std::string(Buf).swap(Buf);
        HoldHead();
    }

    void DropBody()
    {
        std::string().swap(Body);
        Spill.reset();
        SpillFd = -1;
        if (Reserved > 0)
            *Budget -= Reserved;
        Reserved = 0;
        Claim.reset();
    }
    // The parsed head is needed only to decide how the body is read.
    void DropParsedHead()
    {
        Head = httplib::Request();
        ParsedBytes = 0;
        HoldHead();
    }
    void DropAnswer()
    {
        std::string().swap(Out);
        OutPos = 0;
        Shared.reset();
        SharedPos = 0;
        if (FileFd >= 0)
            ::close(FileFd);
        FileFd = -1;
        FileLeft = 0;
        if (Gate)
            Gate->WhenDone(nullptr);
        Gate.reset();
    }
    ~Conn()
    {
        DropBody();
        DropAnswer();
        if (HeadBudget)
            *HeadBudget -= HeadHeld;
        if (Fd >= 0) {
            ::close(Fd);
            if (Count)
                --*Count;
        }
    }
};

} // namespace cloud
