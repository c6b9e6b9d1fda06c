/*
 * Carries window messages to handlers, within the process and between processes. SendMessage,
 * PostMessage and IsWindow read the process id in the handle number and go either through the
 * handle table or through the owner's socket. Inside the process, a call that cannot run at once
 * is queued to the handle's receiver object; from outside, the socket notifier runs Accept on the
 * handle's thread. Both ways end in Deliver. gTableLock guards the table and the life of each
 * receiver.
 */
#include "WindowMessages.h"
#include "LocalSocket.h"
#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A request between processes: kind, message, WParam, LParam (little-endian
// as the machine is); a send is answered by the 8-byte result.
enum : uint8_t { kPing = 0, kSend = 1, kPost = 2 };
#pragma pack(push, 1)
// Packed to 1 + 4 + 8 + 8 = 21 bytes. Both ends transfer sizeof this struct, so programs built
// with different layouts could not talk to each other.
struct TWireRequest {
    uint8_t Kind;
    uint32_t Msg;
    uint64_t WParam;
    int64_t LParam;
};
#pragma pack(pop)

HWND handlePid(HWND hWnd) { return hWnd >> 16; }

QString socketPath(HWND hWnd) { return WindowHandleFolder() + QStringLiteral("/%1.sock").arg(hWnd); }
QString titlePath(HWND hWnd) { return WindowHandleFolder() + QStringLiteral("/%1.title").arg(hWnd); }

// A connected socket to another process's window, or -1. A socket file that
// nobody holds any more is removed with its title.
int connectTo(HWND hWnd)
{
    sockaddr_un addr;
    const QString path = socketPath(hWnd);
    if (!LocalSocketAddress(path, addr))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        // Saved first, because close may change errno.
        const int error = errno;
        ::close(fd);
        // Refused means the file is there but nobody listens; not found can still leave a title
        // behind. Other errors prove nothing about the owner, so its files stay.
        if (error == ECONNREFUSED || error == ENOENT) {
            QFile::remove(path);
            QFile::remove(titlePath(hWnd));
        }
        return -1;
    }
    return fd;
}

}  // namespace

struct TWindowHandle::TImpl {
    HWND Handle = 0;
    TMessageEvent OnMessage;
    bool TopLevel = true;
    std::atomic<bool> Closed{false};
    QThread* Thread = nullptr;
    std::unique_ptr<QObject> Receiver;  // queued calls run on the handle's thread through it
    int Listener = -1;
    std::unique_ptr<QSocketNotifier> Notifier;
    mutable std::mutex TitleLock;
    QString Title;

    LRESULT Deliver(uint32_t msg, WPARAM wParam, LPARAM lParam)
    {
        // A closed handle and an empty handler both give 0, which the sender cannot tell from a
        // handler that returned 0.
        if (Closed.load() || !OnMessage)
            return 0;
        return OnMessage(msg, wParam, lParam);
    }

    void WriteTitle(const QString& title)
    {
        if (!TopLevel)
            return;
        // The new text replaces the file in one step at commit, so FindWindow in another process
        // reads a whole title, old or new.
        QSaveFile file(titlePath(Handle));
        if (file.open(QIODevice::WriteOnly)) {
            file.write(title.toUtf8());
            file.commit();
        }
    }

    void Accept()
    {
        const int fd = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // Only this user's processes can reach the folder; a peer that says
        // nothing within a second is dropped.
        TWireRequest request{};
        if (!RecvAll(fd, &request, sizeof(request), 1000) || request.Kind > kPost) {
            ::close(fd);
            return;
        }
        if (request.Kind == kPing) {
            ::close(fd);
            return;
        }
        // A post has no reply, so the connection ends before the handler runs, however long that
        // takes.
        if (request.Kind == kPost) {
            ::close(fd);
            Deliver(request.Msg, static_cast<WPARAM>(request.WParam), static_cast<LPARAM>(request.LParam));
            return;
        }
        const int64_t result =
            Deliver(request.Msg, static_cast<WPARAM>(request.WParam), static_cast<LPARAM>(request.LParam));
        SendAll(fd, &result, sizeof(result));
        ::close(fd);
    }
};

namespace {

std::mutex gTableLock;
std::map<HWND, std::weak_ptr<TWindowHandle::TImpl>>& handleTable()
{
    static std::map<HWND, std::weak_ptr<TWindowHandle::TImpl>> table;
    return table;
}

std::shared_ptr<TWindowHandle::TImpl> findLocal(HWND hWnd)
{
    std::lock_guard<std::mutex> guard(gTableLock);
    const auto it = handleTable().find(hWnd);
    if (it == handleTable().end())
        return nullptr;
    // The returned pointer keeps the data alive after the lock is released, but the handle may
    // close meanwhile; sendLocal and PostMessage therefore test Closed again under the lock.
    auto impl = it->second.lock();
    if (!impl || impl->Closed.load())
        return nullptr;
    return impl;
}

bool isLocal(HWND hWnd) { return handlePid(hWnd) == static_cast<HWND>(::getpid()); }

}  // namespace

QString WindowHandleFolder() { return UserRuntimeFolder(QStringLiteral("korvane-windows")); }

TWindowHandle::TWindowHandle(TMessageEvent onMessage, const QString& title, bool topLevel)
    : FImpl(std::make_shared<TImpl>())
{
    static std::atomic<uint32_t> counter{0};
    // The low part runs from 1 to 65535 and then starts over at 1. In process 1234 the first
    // handle is 1234 * 65536 + 1 = 80871425, and handlePid shifts it back to 1234.
    FImpl->Handle = (static_cast<HWND>(::getpid()) << 16) | ((counter.fetch_add(1) % 0xFFFF) + 1);
    FImpl->OnMessage = std::move(onMessage);
    FImpl->TopLevel = topLevel;
    FImpl->Title = title;
    FImpl->Thread = QThread::currentThread();
    FImpl->Receiver = std::make_unique<QObject>();

    sockaddr_un addr;
    const QString path = socketPath(FImpl->Handle);
    QFile::remove(path);  // left by an ended process that had the same id
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // When a step fails, Listener stays -1: messages inside the process still work, but other
    // processes cannot connect.
    if (fd >= 0 && LocalSocketAddress(path, addr) && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::listen(fd, 16) == 0) {
        FImpl->Listener = fd;
        FImpl->Notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        TImpl* impl = FImpl.get();
        QObject::connect(FImpl->Notifier.get(), &QSocketNotifier::activated, [impl] { impl->Accept(); });
    } else if (fd >= 0) {
        ::close(fd);
    }
    FImpl->WriteTitle(title);

    std::lock_guard<std::mutex> guard(gTableLock);
    handleTable()[FImpl->Handle] = FImpl;
}

// Must run on the thread that created the handle, to which the notifier and the receiver belong.
TWindowHandle::~TWindowHandle()
{
    {
        std::lock_guard<std::mutex> guard(gTableLock);
        // Set under the lock that sendLocal and PostMessage hold while they test it and queue, so
        // no call is queued after this point.
        FImpl->Closed.store(true);
        handleTable().erase(FImpl->Handle);
    }
    // Stops watching before the descriptor is closed, since its number may be reused at once.
    FImpl->Notifier.reset();
    if (FImpl->Listener >= 0) {
        ::close(FImpl->Listener);
        QFile::remove(socketPath(FImpl->Handle));
    }
    if (FImpl->TopLevel)
        QFile::remove(titlePath(FImpl->Handle));
    // Queued calls still waiting for this handle are dropped with the receiver.
    std::lock_guard<std::mutex> guard(gTableLock);
    FImpl->Receiver.reset();
}

HWND TWindowHandle::Handle() const { return FImpl->Handle; }

QString TWindowHandle::Title() const
{
    std::lock_guard<std::mutex> guard(FImpl->TitleLock);
    return FImpl->Title;
}

void TWindowHandle::SetTitle(const QString& title)
{
    {
        std::lock_guard<std::mutex> guard(FImpl->TitleLock);
        FImpl->Title = title;
    }
    FImpl->WriteTitle(title);
}

namespace {

LRESULT sendLocal(const std::shared_ptr<TWindowHandle::TImpl>& impl, uint32_t msg, WPARAM wParam, LPARAM lParam)
{
    // Queuing here would deadlock: the thread would wait for a call that it has to run itself.
    if (QThread::currentThread() == impl->Thread)
        return impl->Deliver(msg, wParam, lParam);

    struct TWait {
        std::mutex Lock;
        std::condition_variable Done;
        bool Finished = false;
        LRESULT Result = 0;
    };
    // Shared by the sender and the queued call, because the sender may give up on a closed handle
    // while the call has yet to write its result here.
    auto wait = std::make_shared<TWait>();
    std::weak_ptr<TWindowHandle::TImpl> weak = impl;
    {
        // The receiver is only freed on the handle's thread, after Closed is set.
        std::lock_guard<std::mutex> guard(gTableLock);
        if (impl->Closed.load() || !impl->Receiver)
            return 0;
        QMetaObject::invokeMethod(
            impl->Receiver.get(),
            [weak, wait, msg, wParam, lParam] {
                LRESULT result = 0;
                if (auto target = weak.lock())
                    result = target->Deliver(msg, wParam, lParam);
                std::lock_guard<std::mutex> lock(wait->Lock);
                wait->Result = result;
                wait->Finished = true;
                wait->Done.notify_all();
            },
            Qt::QueuedConnection);
    }
    // Wakes as soon as the result is there and otherwise looks at Closed every 20 ms. There is no
    // time limit: a handler on a live handle is waited for as long as it runs.
    std::unique_lock<std::mutex> lock(wait->Lock);
    // A handle closed before it ran the call never answers: stop waiting then.
    while (!wait->Done.wait_for(lock, std::chrono::milliseconds(20), [&] { return wait->Finished; })) {
        if (impl->Closed.load())
            return 0;
    }
    return wait->Result;
}

}  // namespace

LRESULT SendMessage(HWND hWnd, uint32_t msg, WPARAM wParam, LPARAM lParam, int timeoutMs)
{
    if (isLocal(hWnd)) {
        const auto impl = findLocal(hWnd);
        return impl ? sendLocal(impl, msg, wParam, lParam) : 0;
    }
    const int fd = connectTo(hWnd);
    if (fd < 0)
        return 0;
    const TWireRequest request{kSend, msg, static_cast<uint64_t>(wParam), static_cast<int64_t>(lParam)};
    int64_t result = 0;
    // A failure on either side gives 0. After a timeout the handler may still run in the other
    // process.
    if (!SendAll(fd, &request, sizeof(request)) || !RecvAll(fd, &result, sizeof(result), timeoutMs))
        result = 0;
    ::close(fd);
    return static_cast<LRESULT>(result);
}

bool PostMessage(HWND hWnd, uint32_t msg, WPARAM wParam, LPARAM lParam)
{
    if (isLocal(hWnd)) {
        const auto impl = findLocal(hWnd);
        if (!impl)
            return false;
        std::weak_ptr<TWindowHandle::TImpl> weak = impl;
        std::lock_guard<std::mutex> guard(gTableLock);
        if (impl->Closed.load() || !impl->Receiver)
            return false;
        // Queued even on the handle's own thread, so the handler runs on a later turn of the event
        // loop and not inside this call.
        QMetaObject::invokeMethod(
            impl->Receiver.get(),
            [weak, msg, wParam, lParam] {
                if (auto target = weak.lock())
                    target->Deliver(msg, wParam, lParam);
            },
            Qt::QueuedConnection);
        return true;
    }
    const int fd = connectTo(hWnd);
    if (fd < 0)
        return false;
    const TWireRequest request{kPost, msg, static_cast<uint64_t>(wParam), static_cast<int64_t>(lParam)};
    const bool sent = SendAll(fd, &request, sizeof(request));
    ::close(fd);
    return sent;
}

bool IsWindow(HWND hWnd)
{
    if (hWnd == 0)
        return false;
    if (isLocal(hWnd))
        return findLocal(hWnd) != nullptr;
    // A connection proves that somebody listens, and the system completes it even while the
    // handle's thread is busy. The ping then spares Accept at the other end its one-second wait
    // for a request.
    const int fd = connectTo(hWnd);
    if (fd < 0)
        return false;
    const TWireRequest request{kPing, 0, 0, 0};
    SendAll(fd, &request, sizeof(request));
    ::close(fd);
    return true;
}

HWND FindWindow(const QString& title)
{
    const QDir folder(WindowHandleFolder());
    std::vector<HWND> handles;
    for (const QString& name : folder.entryList({QStringLiteral("*.title")}, QDir::Files)) {
        bool ok = false;
        const HWND hWnd = name.chopped(6).toULongLong(&ok);
        if (ok)
            handles.push_back(hWnd);
    }
    // Makes the answer independent of the folder's listing order: of several equal titles the
    // lowest live handle wins.
    std::sort(handles.begin(), handles.end());
    for (const HWND hWnd : handles) {
        QFile file(titlePath(hWnd));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        file.close();
        // The live test comes last, as it may need a connection; it passes over titles left by
        // ended processes.
        if (text.compare(title, Qt::CaseInsensitive) == 0 && IsWindow(hWnd))
            return hWnd;
    }
    return 0;
}
