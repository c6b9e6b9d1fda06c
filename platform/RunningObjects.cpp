/*
 * Lets an object registered under a class id be found again in this process or, over Unix sockets,
 * from another process of the same user. Registering adds it to a table and, on a thread with an
 * event dispatcher, also writes an entry file naming this process's socket. A lookup tries the
 * table, then the entry files from newest to oldest, and may return a proxy whose calls travel as
 * length-prefixed frames. The serving side answers through the event loop of the thread that
 * started it and keeps exported objects per client until they are released or the connection ends.
 */
#include "RunningObjects.h"
#include "LocalSocket.h"
#include "Paths.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// ---------------------------------------------------------------- this process

struct TActiveEntry {
    DWORD Cookie;
    CLSID Class;
    // Counted only when Strong is set. A weak entry borrows the pointer, so its owner has to
    // revoke it before the object goes away.
    IUnknown* Object;
    bool Strong;
    QString EntryFile;  // its entry in the user's table; empty when not published
    QString ProcessId;  // its id in the process's table; empty when not published
};

// Guards runningObjects(), g_nextCookie and g_server. Where TProcessObjects::Lock is needed as
// well, this one is taken first, as in publish and RevokeActiveObject; keep that order, or two
// threads can block each other.
std::recursive_mutex g_rotLock;
std::vector<TActiveEntry>& runningObjects()
{
    // Allocated once and never destroyed, so removeOwnFiles can still walk it during exit,
    // whatever order static objects are torn down in.
    static auto* table = new std::vector<TActiveEntry>;
    return *table;
}
DWORD g_nextCookie = 1;

// Every in-process server carries its own copy of this unit, with its own
// table; an entry of this process may therefore name another module's object.
// It is found by the entry's id in one table of the whole process, hung on the
// application object that every module shares, so nothing read from an entry
// file is ever used as an object.
struct TProcessObjects {
    // Modules hand this struct to each other as a bare address, so its layout has to be the same
    // in each module loaded into the process.
    std::mutex Lock;
    // The pointers are borrowed, with no reference of their own. They stay usable because
    // RevokeActiveObject erases the id before it drops the registration's reference.
    std::map<QString, std::pair<CLSID, IUnknown*>> ById;  // "<socket>/<cookie>"
};
// This module's cached copy of the shared address. Once it is set, processObjects answers from any
// thread without touching the application object.
std::atomic<TProcessObjects*> g_processObjects{nullptr};

// The process's table, made when create is set; null when it cannot be
// reached yet (no application object, or not on its thread, where alone its
// properties may be touched).
TProcessObjects* processObjects(bool create)
{
    if (TProcessObjects* p = g_processObjects.load())
        return p;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return nullptr;
    static const char* const kProperty = "korvaneRunningObjects";
    // The property holds the address as an integer. An unset property converts to 0, which reads
    // as no table yet; a later module finds the address stored by the first one and uses the same
    // table.
    auto* p = reinterpret_cast<TProcessObjects*>(app->property(kProperty).value<quintptr>());
    if (!p && create) {
        p = new TProcessObjects;  // lives as long as the process
        app->setProperty(kProperty, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(p)));
    }
    if (p)
        g_processObjects.store(p);
    return p;
}

// The socket name contains the process id and a random part and the cookie is unique within one
// module, so two modules that both hand out cookie 1 still get different ids.
QString processObjectId(const QString& socket, DWORD cookie) { return socket + QLatin1Char('/') + QString::number(cookie); }

// Does nothing when processObjects answers null. The entry file stays valid for other processes
// then, but a lookup from another module of this process will not find the object.
void addProcessObject(const QString& id, const CLSID& clsid, IUnknown* object)
{
    if (TProcessObjects* p = processObjects(true)) {
        std::lock_guard<std::mutex> g(p->Lock);
        p->ById[id] = {clsid, object};
    }
}

void removeProcessObject(const QString& id)
{
    // Reads the cached address instead of calling processObjects: if this module ever added an id,
    // the address was cached at that moment, and this way a revoke works from any thread.
    if (TProcessObjects* p = g_processObjects.load()) {
        std::lock_guard<std::mutex> g(p->Lock);
        p->ById.erase(id);
    }
}

// The object registered in this process under that id and class, with a reference for the caller; null when none.
IUnknown* processObject(const QString& id, const CLSID& clsid)
{
    TProcessObjects* p = processObjects(false);
    if (!p)
        return nullptr;
    std::lock_guard<std::mutex> g(p->Lock);
    auto it = p->ById.find(id);
    // The id alone is not enough. The class must match too, so an entry file that pairs a live
    // cookie with another class finds nothing.
    if (it == p->ById.end() || !(it->second.first == clsid))
        return nullptr;
    // The reference is taken while the lock is held. Otherwise another thread could revoke and
    // free the object between the find and the AddRef.
    it->second.second->AddRef();
    return it->second.second;
}

// The object registered under cookie, with a reference for the caller; null when none.
IUnknown* objectOfCookie(DWORD cookie, const CLSID& clsid)
{
    // Held across the AddRef for the same reason as in processObject: a revoke has to wait until
    // the caller's reference is counted.
    std::lock_guard<std::recursive_mutex> g(g_rotLock);
    for (const TActiveEntry& e : runningObjects())
        if (e.Cookie == cookie && e.Class == clsid) {
            e.Object->AddRef();
            return e.Object;
        }
    return nullptr;
}

// ---------------------------------------------------------------- sockets

constexpr uint32_t kMaxFrame = 64u << 20;

// A frame is a 4-byte length in the machine's own byte order, then the payload; both ends run on
// one machine, so no conversion is needed. The length does not count itself: a 10-byte payload
// makes a 14-byte frame.
bool sendFrame(int fd, const QByteArray& payload)
{
    QByteArray frame(4, Qt::Uninitialized);
    const auto n = static_cast<uint32_t>(payload.size());
    std::memcpy(frame.data(), &n, 4);
    frame += payload;
    return SendAll(fd, frame.constData(), static_cast<size_t>(frame.size()));
}

bool readFrame(int fd, QByteArray& payload, int timeoutMs)
{
    uint32_t n = 0;
    // The length is checked before resize, so a bad length cannot cause a huge allocation.
    // timeoutMs is given to each of the two reads separately, so a whole frame may take longer
    // than that.
    if (!RecvAll(fd, &n, 4, timeoutMs) || n > kMaxFrame)
        return false;
    payload.resize(static_cast<qsizetype>(n));
    return RecvAll(fd, payload.data(), n, timeoutMs);
}

// The peer's user and process, as the kernel saw them at connect.
bool peerOf(int fd, uid_t& uid, pid_t& pid)
{
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    uid = cred.uid;
    pid = cred.pid;
    return true;
}

// ---------------------------------------------------------------- wire

constexpr quint8 opAttach = 1, opNames = 2, opInvoke = 3, opRelease = 4;
constexpr quint32 kMagic = 0x4B524F54;  // "KROT"
// Applies to the attach exchange only; GetIDsOfNames and Invoke use the default timeout of Call.
constexpr int kAttachTimeoutMs = 10000;

// Objects on the wire: none, one the sender hands out (its export id), or one
// the receiver handed out before (the receiver's id).
constexpr quint8 objNone = 0, objSenders = 1, objReceivers = 2;

QDataStream& stream(QDataStream& s)
{
    // Both processes may be built against different Qt releases, so the encoding is pinned. Each
    // stream used for requests and answers has to go through here, or the two ends could disagree
    // on the bytes.
    s.setVersion(QDataStream::Qt_6_0);
    return s;
}

// Writes v; objects go through exportObject, which answers the kind and id
// (false: the object cannot travel).
template <class TExport>
bool writeVariant(QDataStream& s, const VARIANT& v, TExport exportObject)
{
    // The type goes out before it is known whether the value can travel. On false the stream
    // already holds a partial value, so the caller must throw that buffer away.
    s << quint16(v.vt);
    switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL: break;
    case VT_I1: s << qint8(v.cVal); break;
    case VT_UI1: s << quint8(v.bVal); break;
    case VT_I2: s << qint16(v.iVal); break;
    case VT_UI2: s << quint16(v.uiVal); break;
    case VT_I4: s << qint32(v.lVal); break;
    case VT_UI4: s << quint32(v.ulVal); break;
    case VT_I8: s << qint64(v.llVal); break;
    case VT_UI8: s << quint64(v.ullVal); break;
    case VT_R4: s << v.fltVal; break;
    case VT_R8: s << v.dblVal; break;
    case VT_DATE: s << v.date; break;
    case VT_CY: s << qint64(v.cyVal.int64); break;
    case VT_BOOL: s << qint16(v.boolVal); break;
    case VT_ERROR: s << qint32(v.scode); break;
    case VT_BSTR: s << BstrToQString(v.bstrVal); break;
    case VT_DISPATCH:
    case VT_UNKNOWN: {
        // A null object is written as the kind alone, without an id. readVariant mirrors this by
        // reading an id only when the kind is not objNone.
        if (!v.punkVal) {
            s << objNone;
            break;
        }
        quint8 kind = objNone;
        quint32 id = 0;
        if (!exportObject(v.punkVal, kind, id))
            return false;
        s << kind << id;
        break;
    }
    // By-reference and array variants end here too, since their flag bits make vt differ from each
    // case above.
    default: return false;
    }
    return true;
}

// Reads a value; objects come through importObject (kind, id) -> a counted
// dispatch or null. False on a value this side does not take.
template <class TImport>
bool readVariant(QDataStream& s, VARIANT& v, TImport importObject)
{
    // The type is stored in v only at the end. When the type is unknown or the object is refused,
    // v is still VT_EMPTY and clearing it frees nothing.
    VariantInit(&v);
    quint16 vt = 0;
    s >> vt;
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL: break;
    case VT_I1: { qint8 x; s >> x; v.cVal = x; break; }
    case VT_UI1: { quint8 x; s >> x; v.bVal = x; break; }
    case VT_I2: { qint16 x; s >> x; v.iVal = x; break; }
    case VT_UI2: { quint16 x; s >> x; v.uiVal = x; break; }
    case VT_I4: { qint32 x; s >> x; v.lVal = x; break; }
    case VT_UI4: { quint32 x; s >> x; v.ulVal = x; break; }
    case VT_I8: { qint64 x; s >> x; v.llVal = x; break; }
    case VT_UI8: { quint64 x; s >> x; v.ullVal = x; break; }
    case VT_R4: s >> v.fltVal; break;
    case VT_R8: s >> v.dblVal; break;
    case VT_DATE: s >> v.date; break;
    case VT_CY: { qint64 x; s >> x; v.cyVal.int64 = x; break; }
    case VT_BOOL: { qint16 x; s >> x; v.boolVal = x; break; }
    case VT_ERROR: { qint32 x; s >> x; v.scode = x; break; }
    case VT_BSTR: {
        QString text;
        s >> text;
        // QDataStream keeps a null string apart from an empty one, so a null BSTR arrives as null
        // and an empty one as empty.
        v.bstrVal = text.isNull() ? nullptr : SysAllocQString(text);
        break;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN: {
        quint8 kind = objNone;
        s >> kind;
        if (kind != objNone) {
            quint32 id = 0;
            s >> id;
            IDispatch* d = importObject(kind, id);
            if (!d)
                return false;
            v.pdispVal = d;
        }
        // importObject yields an IDispatch whichever object type was sent, so a VT_UNKNOWN value
        // arrives as VT_DISPATCH.
        vt = VT_DISPATCH;
        break;
    }
    default: return false;
    }
    v.vt = vt;
    return s.status() == QDataStream::Ok;
}

// ---------------------------------------------------------------- the folder

bool ownClosedFolder(const QString& path)
{
    struct stat st;
    // lstat does not follow a link, so a link to a proper folder is refused. The mask rejects any
    // right for group or others: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and fails.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

// The start time of a process in clock ticks since boot (field 22 of its
// stat), which tells a process from a later one under the same id; 0 when
// there is no such process.
quint64 processStart(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    // The process name stands in parentheses and may itself contain spaces or a closing
    // parenthesis, so splitting starts after the last one.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    // Skipping the parenthesis and the space makes index 0 the third field of the file, so index
    // 19 is field 3 + 19 = 22. A shorter line gives 0, the same answer as for no process.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.size() > 19 ? fields[19].toULongLong() : 0;
}

quint64 ownStart()
{
    static const quint64 start = processStart(::getpid());
    return start;
}

// One registration as its entry file holds it.
struct TEntry {
    QString File;
    CLSID Class{};
    qint64 Pid = 0;
    // Start time from processStart. Together with Pid it identifies one run of a process, even
    // after the id has been reused.
    quint64 Start = 0;
    DWORD Cookie = 0;
    // Milliseconds since the epoch at publication; sharedActiveObject sorts by it to try the
    // newest entry first.
    qint64 Time = 0;
    QString Socket;  // file name of the owner's socket in the folder
};

const QRegularExpression& socketNamePattern()
{
    // Accepts names such as 1234-00ab12cd.sock and captures 1234. A slash cannot match, so a
    // socket name read from an entry cannot lead out of the folder.
    static const QRegularExpression re(QStringLiteral("^([0-9]+)-[0-9a-f]+\\.sock$"));
    return re;
}

// Reads an entry: a regular file of this user that nobody else may read; false otherwise.
bool readEntry(const QString& file, TEntry& e)
{
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from hanging if the name
    // turns out to be a FIFO. The checks below use the open descriptor, so they apply to the very
    // file that is read.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    QByteArray text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0 &&
        st.st_size < 4096) {
        text.resize(static_cast<qsizetype>(st.st_size));
        // A short read counts as a failure. The text is then empty and falls out at the line count
        // below, as it does when the ownership, mode or size test fails.
        if (::read(fd, text.data(), static_cast<size_t>(st.st_size)) != st.st_size)
            text.clear();
    }
    ::close(fd);
    // The seven lines are header, class, process id, start time, cookie, time and socket name, in
    // the order writeEntry puts them. Its closing newline adds an empty eighth part, hence the
    // test for at least seven.
    const QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 7 || lines[0] != "korvane-running 1")
        return false;
    e.File = file;
    bool ok[5] = {};
    e.Pid = lines[2].toLongLong(&ok[0]);
    e.Start = lines[3].toULongLong(&ok[1]);
    e.Cookie = lines[4].toUInt(&ok[2]);
    e.Time = lines[5].toLongLong(&ok[3]);
    e.Socket = QString::fromLatin1(lines[6]);
    ok[4] = TryStringToGUID(QString::fromLatin1(lines[1]), e.Class);
    // The number in front of the socket name must equal the Pid line, so an entry cannot combine
    // one process's id with another process's socket. For Pid 1234 the name has to begin with
    // 1234-.
    const auto m = socketNamePattern().match(e.Socket);
    return std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }) && e.Pid > 0 && m.hasMatch() &&
           m.captured(1).toLongLong() == e.Pid;
}

// Writes an entry file (0600), whole or not at all.
bool writeEntry(const QString& file, const TEntry& e)
{
    const QByteArray text = "korvane-running 1\n" + GUIDToString(e.Class).toLatin1() + '\n' + QByteArray::number(e.Pid) +
                            '\n' + QByteArray::number(e.Start) + '\n' + QByteArray::number(e.Cookie) + '\n' +
                            QByteArray::number(e.Time) + '\n' + e.Socket.toLatin1() + '\n';
    // The text goes to a side file that is renamed over the target, so a reader sees the old file,
    // none or the complete new one. The .tmp ending also keeps it out of the *.entry listing in
    // sharedActiveObject.
    const QByteArray tmp = QFile::encodeName(file + QStringLiteral(".tmp"));
    ::unlink(tmp.constData());
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The mode is set explicitly because the umask may have altered the one given to open. A write
    // of fewer bytes than asked is treated as a failure and the side file is removed.
    const bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
    ::close(fd);
    if (!ok || ::rename(tmp.constData(), QFile::encodeName(file).constData()) != 0) {
        ::unlink(tmp.constData());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- serving

class TRotServer;
TRotServer* g_server = nullptr;  // under g_rotLock

// One client of this process's objects: what it has been handed, by id.
struct TServedClient {
    int Fd = -1;
    QSocketNotifier* Notifier = nullptr;
    // Bytes received but not yet handled; it may end in the middle of a frame and is completed by
    // later reads.
    QByteArray In;
    // Holds one reference for each id. An entry goes with opRelease or, for whatever is left, with
    // the client itself.
    std::map<quint32, IDispatch*> Exports;
    // Starts at 1, so the id 0 sent with a failed attach does not name an object.
    quint32 NextId = 1;
    bool Busy = false;

    quint32 Export(IDispatch* d)  // takes over the caller's reference
    {
        // An object that was handed out before still gets a new id. Each id therefore stands for
        // one reference and is matched by one opRelease.
        const quint32 id = NextId++;
        Exports[id] = d;
        return id;
    }
    ~TServedClient()
    {
        for (auto& [id, d] : Exports)
            d->Release();
        // This destructor can run inside the notifier's own activated signal, by way of Readable,
        // so the notifier is deleted later. It is disabled before the descriptor is closed, so it
        // does not go on watching a number that may be reused.
        if (Notifier) {
            Notifier->setEnabled(false);
            Notifier->deleteLater();
        }
        if (Fd >= 0)
            ::close(Fd);
    }
};

class TRotServer {
public:
    QString SocketName;
    QString SocketPath;
    // The thread that ran Listen. Its event loop delivers the notifiers, so exported objects are
    // called there, and publish compares against it.
    QThread* Thread = nullptr;

    // The notifier is made after the last step that can fail. A server whose Listen returned false
    // can therefore be deleted, and the next registration tries again with a new one.
    bool Listen(const QString& folder)
    {
        // Gives the process id, a dash and eight hex digits padded with zeros, for example
        // 1234-00ab12cd.sock, which is the form socketNamePattern demands.
        SocketName = QStringLiteral("%1-%2.sock").arg(::getpid()).arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
        SocketPath = folder + QLatin1Char('/') + SocketName;
        sockaddr_un addr;
        if (!LocalSocketAddress(SocketPath, addr))
            return false;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return false;
        ::unlink(addr.sun_path);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::chmod(addr.sun_path, 0600) != 0 ||
            ::listen(fd, 16) != 0) {
            ::close(fd);
            return false;
        }
        FListener = fd;
        Thread = QThread::currentThread();
        FNotifier = new QSocketNotifier(fd, QSocketNotifier::Read);
        QObject::connect(FNotifier, &QSocketNotifier::activated, [this] { Accept(); });
        return true;
    }

private:
    void Accept()
    {
        // The listener is non-blocking, so a client that has gone again between the signal and
        // this call gives an error here, not a wait that would stall the thread.
        const int fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        // Only this user's processes may call our objects.
        uid_t uid = 0;
        pid_t pid = 0;
        if (!peerOf(fd, uid, pid) || uid != ::getuid()) {
            ::close(fd);
            return;
        }
        auto client = std::make_unique<TServedClient>();
        client->Fd = fd;
        client->Notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
        TServedClient* c = client.get();
        // The raw pointer stays valid for as long as the signal can fire: the client is owned by
        // FClients and disables the notifier in its destructor.
        QObject::connect(client->Notifier, &QSocketNotifier::activated, [this, c] { Readable(c); });
        FClients[c] = std::move(client);
    }

    void Readable(TServedClient* c)
    {
        // Guards against re-entry while a request of this client is running. A second pass would
        // change In and could answer requests out of order.
        if (c->Busy)
            return;
        char buf[65536];
        bool closed = false;
        // Reads until the socket has nothing more to give. Would-block is the normal end; 0 bytes
        // or another error means the connection is over.
        for (;;) {
            const ssize_t n = ::recv(c->Fd, buf, sizeof buf, 0);
            if (n > 0) {
                c->In.append(buf, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }
        c->Busy = true;
        // Only this client is paused. Other clients can still connect and be served from an event
        // loop that runs inside the call.
        c->Notifier->setEnabled(false);  // a call may run the event loop; this client waits for its answer
        // Handles each complete frame that has arrived. With a length of 10 it needs 14 bytes in
        // In; with fewer it stops and keeps them for the next signal. Once the peer has closed,
        // buffered requests are not run, and the client's destructor releases its objects.
        while (!closed && c->In.size() >= 4) {
            uint32_t n = 0;
            std::memcpy(&n, c->In.constData(), 4);
            if (n > kMaxFrame) {
                closed = true;
                break;
            }
            if (c->In.size() < 4 + static_cast<qsizetype>(n))
                break;
            const QByteArray frame = c->In.mid(4, n);
            // The frame is copied out and removed before it is handled, so In already starts at
            // the next request.
            c->In.remove(0, 4 + n);
            QByteArray answer;
            if (!Handle(*c, frame, answer) || (!answer.isEmpty() && !sendFrame(c->Fd, answer)))
                closed = true;
        }
        c->Busy = false;
        if (closed) {
            // This destroys c, so nothing may touch it afterwards.
            FClients.erase(c);  // releases what it was handed
            return;
        }
        // Data that came in during the calls is still in the socket, so enabling the notifier
        // raises the signal again.
        c->Notifier->setEnabled(true);
    }

    // One request; false ends the client. Releases answer nothing.
    bool Handle(TServedClient& c, const QByteArray& frame, QByteArray& answer)
    {
        QDataStream in(frame);
        stream(in);
        QDataStream out(&answer, QIODevice::WriteOnly);
        stream(out);
        quint8 op = 0;
        in >> op;
        // Looks up an id among this client's own exports without adding a reference. An id given
        // to another client is not found here.
        auto exported = [&c](quint32 id) -> IDispatch* {
            const auto it = c.Exports.find(id);
            return it == c.Exports.end() ? nullptr : it->second;
        };
        switch (op) {
        case opAttach: {
            quint32 magic = 0, cookie = 0;
            QByteArray cls;
            in >> magic >> cookie >> cls;
            // The class travels as the raw bytes of a CLSID. A wrong size or magic means the peer
            // does not speak this protocol, and the connection is dropped.
            if (in.status() != QDataStream::Ok || magic != kMagic || cls.size() != sizeof(CLSID))
                return false;
            CLSID clsid;
            std::memcpy(&clsid, cls.constData(), sizeof clsid);
            // This code goes back when no object has that cookie and class any more, and attach on
            // the other side then treats the entry as stale. A failing QueryInterface sends its
            // own code.
            HRESULT hr = MK_E_UNAVAILABLE;
            quint32 id = 0;
            if (IUnknown* unk = objectOfCookie(cookie, clsid)) {
                IDispatch* d = nullptr;
                hr = unk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
                unk->Release();
                if (SUCCEEDED(hr))
                    id = c.Export(d);
            }
            out << qint32(hr) << id;
            return true;
        }
        case opNames: {
            quint32 id = 0;
            QStringList names;
            in >> id >> names;
            IDispatch* d = exported(id);
            if (in.status() != QDataStream::Ok || names.isEmpty())
                return false;
            std::vector<std::u16string> texts;
            std::vector<LPOLESTR> ptrs;
            for (const QString& n : names)
                texts.push_back(n.toStdU16String());
            // Pointers are taken in a second loop, once texts has its final size. Growing the
            // vector moves the strings, and a pointer taken earlier could be left dangling.
            for (auto& t : texts)
                ptrs.push_back(t.data());
            std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
            const HRESULT hr = d ? d->GetIDsOfNames(IID_NULL, ptrs.data(), static_cast<UINT>(ptrs.size()), 0, ids.data())
                                 : RPC_E_DISCONNECTED;
            out << qint32(hr) << quint32(ids.size());
            for (DISPID i : ids)
                out << qint32(i);
            return true;
        }
        case opInvoke: {
            quint32 id = 0, argc = 0, namedc = 0;
            qint32 member = 0;
            quint16 flags = 0;
            bool wantResult = false;
            in >> id >> member >> flags >> wantResult >> argc;
            // The count is checked before the argument vector is sized from it, so a damaged
            // request cannot ask for a huge allocation.
            if (in.status() != QDataStream::Ok || argc > 4096)
                return false;
            std::vector<VARIANT> args(argc);
            bool argsOk = true;
            auto importMine = [&](quint8 kind, quint32 oid) -> IDispatch* {
                // Only ids this client was handed are accepted as arguments. The reference added
                // here belongs to the argument and is dropped by VariantClear after the call.
                IDispatch* o = kind == objReceivers ? exported(oid) : nullptr;
                if (o)
                    o->AddRef();
                return o;
            };
            for (quint32 i = 0; i < argc; ++i)
                if (argsOk && !readVariant(in, args[i], importMine)) {
                    argsOk = false;
                    VariantInit(&args[i]);
                }
            in >> namedc;
            if (in.status() != QDataStream::Ok || namedc > argc) {
                for (VARIANT& a : args)
                    VariantClear(&a);
                return false;
            }
            std::vector<DISPID> named(namedc);
            for (quint32 i = 0; i < namedc; ++i) {
                qint32 n = 0;
                in >> n;
                named[i] = n;
            }
            VARIANT result;
            VariantInit(&result);
            EXCEPINFO ei{};
            UINT argErr = 0;
            // The answer if an argument could not be read; Invoke is then skipped. It is replaced
            // when the object is unknown or the call is made.
            HRESULT hr = DISP_E_TYPEMISMATCH;
            IDispatch* d = exported(id);
            if (!d)
                hr = RPC_E_DISCONNECTED;
            else if (argsOk) {
                DISPPARAMS dp{args.empty() ? nullptr : args.data(), named.empty() ? nullptr : named.data(), argc, namedc};
                d->AddRef();  // a call may end in the release of its own object
                hr = d->Invoke(member, IID_NULL, 0, flags, &dp, wantResult ? &result : nullptr, &ei, &argErr);
                d->Release();
            }
            for (VARIANT& a : args)
                VariantClear(&a);
            // An object may leave the details of an error to be filled in on demand. That has to
            // happen before they are written into the answer.
            if (ei.pfnDeferredFillIn)
                ei.pfnDeferredFillIn(&ei);
            auto exportMine = [&c](IUnknown* unk, quint8& kind, quint32& oid) {
                IDispatch* o = nullptr;
                if (FAILED(unk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&o))))
                    return false;
                kind = objSenders;
                oid = c.Export(o);
                return true;
            };
            // The result goes into a buffer of its own because the answer starts with hr, and hr
            // can still change when the result turns out not to be writable.
            QByteArray value;
            {
                QDataStream v(&value, QIODevice::WriteOnly);
                stream(v);
                if (!writeVariant(v, result, exportMine)) {
                    // A value that cannot travel: the call answers so, with nothing.
                    value.clear();
                    QDataStream none(&value, QIODevice::WriteOnly);
                    stream(none) << quint16(VT_EMPTY);
                    hr = DISP_E_BADVARTYPE;
                }
            }
            out << qint32(hr);
            // Written raw, without the length prefix that streaming a QByteArray would add, since
            // the reader expects the value to follow the code directly.
            out.writeRawData(value.constData(), static_cast<int>(value.size()));
            // Drops only the result's own reference. An exported object keeps the one that
            // exportMine got from QueryInterface.
            VariantClear(&result);
            out << quint16(ei.wCode) << qint32(ei.scode) << BstrToQString(ei.bstrSource)
                << BstrToQString(ei.bstrDescription) << BstrToQString(ei.bstrHelpFile) << quint32(ei.dwHelpContext)
                << quint32(argErr);
            SysFreeString(ei.bstrSource);
            SysFreeString(ei.bstrDescription);
            SysFreeString(ei.bstrHelpFile);
            return true;
        }
        case opRelease: {
            quint32 id = 0;
            in >> id;
            const auto it = c.Exports.find(id);
            if (it != c.Exports.end()) {
                IDispatch* d = it->second;
                // The entry leaves the table before Release, so the table does not hold the
                // pointer while the object's own cleanup runs.
                c.Exports.erase(it);
                d->Release();
            }
            return in.status() == QDataStream::Ok;
        }
        default: return false;
        }
    }

    int FListener = -1;
    QSocketNotifier* FNotifier = nullptr;
    // Keyed by the client's own address, so Readable can erase it with the pointer it was given.
    std::map<TServedClient*, std::unique_ptr<TServedClient>> FClients;
};

// The files this process put in the folder, removed when it ends normally.
void removeOwnFiles()
{
    // Runs through atexit, so a process that is killed leaves its files behind; the next lookup of
    // that class in another process removes the entry after comparing start times.
    std::lock_guard<std::recursive_mutex> g(g_rotLock);
    for (const TActiveEntry& e : runningObjects())
        if (!e.EntryFile.isEmpty())
            QFile::remove(e.EntryFile);
    if (g_server)
        QFile::remove(g_server->SocketPath);
}

// Publishes a registration; the server starts on the first one, on a thread
// with an event loop. Called under g_rotLock.
void publish(TActiveEntry& a)
{
    // Each early return leaves EntryFile and ProcessId empty. The registration still succeeds, but
    // the object can then be found only through this module's own table.
    if (!QThread::currentThread()->eventDispatcher())
        return;
    const QString folder = RunningObjectFolder();
    if (folder.isEmpty())
        return;
    if (!g_server) {
        auto server = std::make_unique<TRotServer>();
        if (!server->Listen(folder))
            return;
        // The server is kept until the process ends, so its notifier's callback always has a valid
        // object. The exit handler is registered in the same branch and so only once.
        g_server = server.release();
        std::atexit(removeOwnFiles);
    }
    if (g_server->Thread != QThread::currentThread())
        return;  // objects are called on the thread that serves; others stay in this process
    TEntry e;
    e.Class = a.Class;
    e.Pid = ::getpid();
    e.Start = ownStart();
    e.Cookie = a.Cookie;
    e.Time = QDateTime::currentMSecsSinceEpoch();
    e.Socket = g_server->SocketName;
    // The section call drops .sock, so socket 1234-00ab12cd.sock with cookie 5 gives
    // 1234-00ab12cd-5.entry.
    const QString file = folder + QStringLiteral("/%1-%2.entry").arg(g_server->SocketName.section(QLatin1Char('.'), 0, 0)).arg(a.Cookie);
    if (!writeEntry(file, e))
        return;
    a.EntryFile = file;
    // Set only once the file is in place. RevokeActiveObject uses these two fields to know what
    // has to be undone.
    a.ProcessId = processObjectId(e.Socket, e.Cookie);
    addProcessObject(a.ProcessId, a.Class, a.Object);
}

// ---------------------------------------------------------------- calling

// A connection to another process's objects; calls are made one at a time.
class TRotConnection {
public:
    // Takes over the descriptor, which is closed with the last TRemoteDispatch or other holder of
    // the shared pointer. The server sees that as the end of the client and releases what is left.
    explicit TRotConnection(int fd) : FFd(fd) {}
    ~TRotConnection() { ::close(FFd); }

    HRESULT Call(const QByteArray& request, QByteArray& answer, int timeoutMs = -1)
    {
        // Held from the request to its answer. Frames carry no request number, so an answer
        // belongs to whichever request went out last.
        std::lock_guard<std::mutex> g(FLock);
        if (FBroken)
            return RPC_E_DISCONNECTED;
        if (!sendFrame(FFd, request) || !readFrame(FFd, answer, timeoutMs)) {
            // Permanent, even after a mere timeout: a late answer would otherwise be read as the
            // answer to the next request.
            FBroken = true;
            return RPC_E_DISCONNECTED;
        }
        return S_OK;
    }
    // For requests that get no answer. Nothing is read, and a failure shows only in later calls,
    // which return RPC_E_DISCONNECTED.
    void Send(const QByteArray& request)
    {
        std::lock_guard<std::mutex> g(FLock);
        if (!FBroken && !sendFrame(FFd, request))
            FBroken = true;
    }

private:
    int FFd;
    std::mutex FLock;
    bool FBroken = false;
};

// An object of another process, called over its connection.
class TRemoteDispatch final : public TDispatchObject {
public:
    // The AddRef is the reference that the code creating the object passes on to its caller, which
    // adds none of its own. The shared connection stays open as long as any object obtained
    // through it lives.
    TRemoteDispatch(std::shared_ptr<TRotConnection> c, quint32 id) : FConn(std::move(c)), FId(id) { AddRef(); }
    const std::shared_ptr<TRotConnection>& Connection() const { return FConn; }
    quint32 Id() const { return FId; }

    HRESULT GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override
    {
        if (!rgszNames || !rgDispId || cNames == 0)
            return E_INVALIDARG;
        QStringList names;
        for (UINT i = 0; i < cNames; ++i)
            names << QString::fromUtf16(rgszNames[i]);
        QByteArray request, answer;
        QDataStream out(&request, QIODevice::WriteOnly);
        stream(out) << opNames << FId << names;
        HRESULT hr = FConn->Call(request, answer);
        if (FAILED(hr))
            return hr;
        QDataStream in(answer);
        stream(in);
        qint32 code = 0;
        quint32 n = 0;
        in >> code >> n;
        // Fills each slot the caller asked for, even if fewer ids came back: with three names and
        // one id, the last two become DISPID_UNKNOWN.
        for (UINT i = 0; i < cNames; ++i) {
            qint32 id = DISPID_UNKNOWN;
            if (i < n)
                in >> id;
            rgDispId[i] = id;
        }
        return in.status() == QDataStream::Ok ? code : RPC_E_DISCONNECTED;
    }

    HRESULT Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* dp, VARIANT* pVarResult,
                   EXCEPINFO* pExcepInfo, UINT* puArgErr) override
    {
        QByteArray request, answer;
        QDataStream out(&request, QIODevice::WriteOnly);
        stream(out);
        const UINT argc = dp ? dp->cArgs : 0;
        const UINT namedc = dp ? dp->cNamedArgs : 0;
        out << opInvoke << FId << qint32(dispIdMember) << quint16(wFlags) << (pVarResult != nullptr) << quint32(argc);
        // Only this connection's own objects can be passed back to it.
        auto exportArg = [this](IUnknown* unk, quint8& kind, quint32& id) {
            IDispatch* d = nullptr;
            if (FAILED(unk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))))
                return false;
            auto* remote = dynamic_cast<TRemoteDispatch*>(d);
            // An id means something only on the connection that issued it, so a local object or
            // one from another connection is refused. The caller's argument keeps the proxy alive
            // during the call, so its id is not released before the server reads it.
            const bool ours = remote && remote->Connection() == FConn;
            if (ours) {
                kind = objReceivers;
                id = remote->Id();
            }
            d->Release();
            return ours;
        };
        for (UINT i = 0; i < argc; ++i)
            if (!writeVariant(out, dp->rgvarg[i], exportArg)) {
                // Nothing has been sent yet, so the connection stays usable after this refusal.
                if (puArgErr)
                    *puArgErr = i;
                return DISP_E_TYPEMISMATCH;
            }
        out << quint32(namedc);
        for (UINT i = 0; i < namedc; ++i)
            out << qint32(dp->rgdispidNamedArgs[i]);
        HRESULT hr = FConn->Call(request, answer);
        if (FAILED(hr))
            return hr;
        QDataStream in(answer);
        stream(in);
        qint32 code = 0;
        in >> code;
        VARIANT result;
        const auto conn = FConn;
        auto importTheirs = [conn](quint8 kind, quint32 id) -> IDispatch* {
            // Each object in a result becomes a new proxy with its own id, sharing this
            // connection.
            return kind == objSenders ? new TRemoteDispatch(conn, id) : nullptr;
        };
        if (!readVariant(in, result, importTheirs))
            return RPC_E_DISCONNECTED;
        quint16 wCode = 0;
        qint32 scode = 0;
        QString source, description, helpFile;
        quint32 helpContext = 0, argErr = 0;
        in >> wCode >> scode >> source >> description >> helpFile >> helpContext >> argErr;
        if (in.status() != QDataStream::Ok) {
            VariantClear(&result);
            return RPC_E_DISCONNECTED;
        }
        if (pVarResult) {
            // The old content is freed first, so the caller must pass an initialised VARIANT. The
            // plain copy after it hands over the string or object, and result is therefore not
            // cleared on this path.
            VariantClear(pVarResult);
            *pVarResult = result;
        } else
            VariantClear(&result);
        // Error details are copied only for a failed call; after a success the caller's structure
        // is left as it was.
        if (pExcepInfo && FAILED(code)) {
            *pExcepInfo = EXCEPINFO{};
            pExcepInfo->wCode = wCode;
            pExcepInfo->scode = scode;
            pExcepInfo->bstrSource = source.isNull() ? nullptr : SysAllocQString(source);
            pExcepInfo->bstrDescription = description.isNull() ? nullptr : SysAllocQString(description);
            pExcepInfo->bstrHelpFile = helpFile.isNull() ? nullptr : SysAllocQString(helpFile);
            pExcepInfo->dwHelpContext = helpContext;
        }
        if (puArgErr)
            *puArgErr = argErr;
        return code;
    }

protected:
    ~TRemoteDispatch() override
    {
        QByteArray request;
        QDataStream out(&request, QIODevice::WriteOnly);
        stream(out) << opRelease << FId;
        // Gives back the one reference the server holds for this id. On a broken connection this
        // sends nothing, since the server drops the exports together with the client.
        FConn->Send(request);
    }

private:
    std::shared_ptr<TRotConnection> FConn;
    quint32 FId;
};

enum class TAttach { Found, Stale, Busy };

// Attaches to an entry's object: found (ppunk set), stale (the entry is to
// go) or not answering now (kept).
TAttach attach(const QString& folder, const TEntry& e, IUnknown** ppunk)
{
    sockaddr_un addr;
    if (!LocalSocketAddress(folder + QLatin1Char('/') + e.Socket, addr))
        return TAttach::Stale;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return TAttach::Busy;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        const int error = errno;
        ::close(fd);
        // A refused connection means the socket file has no listener any more, and ENOENT that it
        // is gone, so the entry is useless. Other errors may pass, and the entry is kept.
        return error == ECONNREFUSED || error == ENOENT ? TAttach::Stale : TAttach::Busy;
    }
    // Only the registering process itself, of this user, may answer for its object.
    uid_t uid = 0;
    pid_t pid = 0;
    // The process id comes from the kernel and not from the peer's own words, so a different
    // process listening under that name is not taken for the owner.
    if (!peerOf(fd, uid, pid) || uid != ::getuid() || pid != e.Pid) {
        ::close(fd);
        return TAttach::Stale;
    }
    // From here the connection owns the descriptor, and the returns below close it by dropping the
    // last pointer.
    auto conn = std::make_shared<TRotConnection>(fd);
    QByteArray request, answer;
    QDataStream out(&request, QIODevice::WriteOnly);
    stream(out) << opAttach << kMagic << quint32(e.Cookie)
                << QByteArray(reinterpret_cast<const char*>(&e.Class), sizeof(CLSID));
    if (FAILED(conn->Call(request, answer, kAttachTimeoutMs)))
        return TAttach::Busy;
    QDataStream in(answer);
    stream(in);
    qint32 hr = 0;
    quint32 id = 0;
    in >> hr >> id;
    // Only the server's statement that the registration is gone makes the entry stale. An object
    // without IDispatch or an unreadable answer leaves the file in place.
    if (in.status() != QDataStream::Ok || FAILED(hr))
        return hr == MK_E_UNAVAILABLE ? TAttach::Stale : TAttach::Busy;
    *ppunk = new TRemoteDispatch(conn, id);
    return TAttach::Found;
}

// The object of the newest live entry of the class, published by this user's
// processes; dead and stale entries are removed.
HRESULT sharedActiveObject(const CLSID& clsid, IUnknown** ppunk)
{
    const QString folder = RunningObjectFolder();
    if (folder.isEmpty())
        return MK_E_UNAVAILABLE;
    std::vector<TEntry> entries;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.entry")}, QDir::Files | QDir::System)) {
        TEntry e;
        if (readEntry(folder + QLatin1Char('/') + name, e) && e.Class == clsid)
            entries.push_back(e);
    }
    std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) { return a.Time > b.Time; });
    for (const TEntry& e : entries) {
        const pid_t pid = static_cast<pid_t>(e.Pid);
        // A start time of 0 has to be ruled out first: processStart also gives 0 for a missing
        // process, so the comparison 0 == 0 would take a dead entry for a live one.
        if (e.Start == 0 || processStart(pid) != e.Start) {
            // Its process has ended; a socket of it that is left goes too.
            QFile::remove(e.File);
            // The socket is removed only when no process has this id at all. If the id is in use
            // again, just the entry goes.
            if (::kill(pid, 0) != 0 && errno == ESRCH)
                QFile::remove(folder + QLatin1Char('/') + e.Socket);
            continue;
        }
        // The process's own entries do not go through the socket. Called on the serving thread,
        // attach would wait for an answer that only this same thread could give.
        if (pid == ::getpid()) {
            // Another module of this process registered it (or this one, and
            // revoked it since): only the process's own table can say.
            if (IUnknown* unk = processObject(processObjectId(e.Socket, e.Cookie), clsid)) {
                *ppunk = unk;
                return S_OK;
            }
            continue;
        }
        switch (attach(folder, e, ppunk)) {
        case TAttach::Found: return S_OK;
        case TAttach::Stale: QFile::remove(e.File); break;
        case TAttach::Busy: break;
        }
    }
    return MK_E_UNAVAILABLE;
}

} // namespace

QString RunningObjectFolder()
{
    const QString folder = UserRuntimeFolder(QStringLiteral("korvane-running"));
    // An empty result switches sharing off on both sides: publish writes nothing and
    // sharedActiveObject finds nothing, while lookups within the module still work.
    return ownClosedFolder(folder) ? folder : QString();
}

HRESULT RegisterActiveObject(IUnknown* punk, REFCLSID clsid, DWORD flags, DWORD* pdwRegister)
{
    if (!punk || !pdwRegister)
        return E_INVALIDARG;
    const bool strong = (flags & ACTIVEOBJECT_WEAK) == 0;
    if (strong)
        punk->AddRef();
    std::lock_guard<std::recursive_mutex> g(g_rotLock);
    *pdwRegister = g_nextCookie++;
    TActiveEntry a{*pdwRegister, clsid, punk, strong, QString(), QString()};
    // Runs before the table gets its entry, so that a holds the file name and id when it is
    // copied. A client that sees the file at once is still answered correctly, since its attach
    // waits for this thread's event loop.
    publish(a);
    runningObjects().push_back(a);
    return S_OK;
}

HRESULT RevokeActiveObject(DWORD dwRegister, void*)
{
    // Copied out so the object can be released after the lock is dropped. Clients that already
    // attached keep their exports, which hold references of their own.
    TActiveEntry gone{};
    {
        std::lock_guard<std::recursive_mutex> g(g_rotLock);
        auto& t = runningObjects();
        auto it = std::find_if(t.begin(), t.end(), [&](const TActiveEntry& e) { return e.Cookie == dwRegister; });
        if (it == t.end())
            return E_INVALIDARG;
        gone = *it;
        t.erase(it);
        if (!gone.EntryFile.isEmpty())
            QFile::remove(gone.EntryFile);
        if (!gone.ProcessId.isEmpty())
            removeProcessObject(gone.ProcessId);
    }
    if (gone.Strong)
        gone.Object->Release();  // outside the lock: the object may free itself
    return S_OK;
}

HRESULT GetActiveObject(REFCLSID clsid, void*, IUnknown** ppunk)
{
    if (!ppunk)
        return E_POINTER;
    *ppunk = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(g_rotLock);
        auto& t = runningObjects();
        // Walks backwards, so the latest registration of the class in this module wins. A match
        // here also goes before entries of other processes, even newer ones.
        for (auto it = t.rbegin(); it != t.rend(); ++it)
            if (it->Class == clsid) {
                it->Object->AddRef();
                *ppunk = it->Object;
                return S_OK;
            }
    }
    // Called after the lock is dropped, because it reads files and may wait for another process;
    // holding the lock would stall other threads that register or revoke.
    return sharedActiveObject(clsid, ppunk);
}
