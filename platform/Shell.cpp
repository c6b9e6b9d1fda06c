/*
 * Sends and receives shell change notices as datagrams over local sockets, and turns widgets into
 * window handles and back for the preview interfaces. A notice is encoded once, sent to each
 * socket in the notice folder, and decoded by a listener when its event loop reports the socket
 * readable. Sender and listener share just the folder and the byte layout, so encoder and decoder
 * must change together.
 */
#include "Shell.h"
#include "LocalSocket.h"
#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QApplication>
#include <QVariant>
#include <QWidget>
#include <QSocketNotifier>
#include <QtEndian>
#include <atomic>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Constant-initialised, so that libraries may use them while they load.
const IID IID_IShellIconOverlayIdentifier{0x0C6C4200, 0xC589, 0x11D0, {0x99, 0x9A, 0x00, 0xAA, 0x00, 0xBF, 0x5C, 0x5B}};

// The same id stands as text in PreviewHandlerShellexId (Shell.h); keep the two in step.
const IID IID_IPreviewHandler{0x8895B1C6, 0xB41F, 0x4C1C, {0xA5, 0x62, 0x0D, 0x56, 0x42, 0x50, 0x83, 0x6F}};
const IID IID_IPreviewHandlerVisuals{0x196BF9A5, 0xB346, 0x4EF0, {0xAA, 0x1E, 0x5D, 0xCD, 0xB7, 0x67, 0x68, 0xB1}};
const IID IID_IPreviewHandlerFrame{0xFEC87AAF, 0x35F9, 0x447A, {0xAD, 0xB7, 0x20, 0x23, 0x44, 0x91, 0x40, 0x1A}};
const IID IID_IObjectWithSite{0xFC4801A3, 0x2BA9, 0x11CF, {0xA2, 0x29, 0x00, 0xAA, 0x00, 0x3D, 0x73, 0x52}};
const IID IID_IOleWindow{0x00000114, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IInitializeWithFile{0xB7D14566, 0x0509, 0x4CCE, {0xA7, 0x1F, 0x0A, 0x55, 0x42, 0x33, 0xBD, 0x9B}};

QString PreviewHandlersKey() { return QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers"); }

QString ShellIconOverlayIdentifiersKey()
{
    return QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers");
}

namespace {

// A widget's handle is its address with the top bit set (apart from the
// message windows' numbers: process id and counter), kept on the widget as a
// property. The host and a handler library each hold their own copy of this
// code, so the widget is found through Qt's list of widgets, not a table here.
constexpr HWND kPreviewWindowBit = HWND(1) << 63;
// The host's copy and a library's copy of this code find the mark by this text; if they differed,
// each would reject the other's handles.
const char kPreviewWindowProperty[] = "korvane_preview_window";

} // namespace

HWND PreviewWindowOf(QWidget* widget)
{
    if (!widget)
        return 0;
    // A widget at 0x7F0012345680 gets the handle 0x80007F0012345680. Clearing the top bit gives
    // the address back, which works because user-space addresses leave that bit clear.
    const HWND handle = kPreviewWindowBit | reinterpret_cast<quintptr>(widget);
    widget->setProperty(kPreviewWindowProperty, QVariant::fromValue<qulonglong>(handle));
    return handle;
}

// The number is compared with the addresses of the widgets Qt still lists and is not dereferenced,
// so a stale handle gives null.
QWidget* PreviewWidgetOf(HWND handle)
{
    if (!(handle & kPreviewWindowBit))
        return nullptr;
    // Only a living widget that was handed out under this number: another one
    // made later at the same address has no such mark.
    for (QWidget* w : QApplication::allWidgets())
        if (reinterpret_cast<quintptr>(w) == (handle & ~kPreviewWindowBit) &&
            w->property(kPreviewWindowProperty).toULongLong() == handle)
            return w;
    return nullptr;
}

namespace {

const char kMagic[4] = {'K', 'V', 'C', 'N'};
// Paths far longer than any file name the shell shows are not notices.
constexpr uint32_t kMaxItemBytes = 64 * 1024;

// The length counts UTF-8 bytes, not characters, and no terminator follows: "é" is written as 2,
// 0, 0, 0 and then its two bytes.
void appendItem(QByteArray& out, const QString& item)
{
    const QByteArray utf8 = item.toUtf8();
    char len[4];
    qToLittleEndian<uint32_t>(static_cast<uint32_t>(utf8.size()), len);
    out.append(len, 4);
    out.append(utf8);
}

bool readUInt32(const QByteArray& data, int& pos, uint32_t& value)
{
    // pos never passes the end of data, so the difference cannot be negative. On failure pos stays
    // where it was.
    if (data.size() - pos < 4)
        return false;
    value = qFromLittleEndian<uint32_t>(data.constData() + pos);
    pos += 4;
    return true;
}

bool readItem(const QByteArray& data, int& pos, QString& item)
{
    uint32_t len = 0;
    // The length is checked against the limit and the bytes left before it is cast to int, so a
    // huge value cannot turn negative or read past the buffer.
    if (!readUInt32(data, pos, len) || len > kMaxItemBytes || len > static_cast<uint32_t>(data.size() - pos))
        return false;
    item = QString::fromUtf8(data.constData() + pos, static_cast<int>(len));
    pos += static_cast<int>(len);
    return true;
}

} // namespace

QString ChangeNoticeFolder()
{
    return UserRuntimeFolder(QStringLiteral("korvane-notify"));
}

QByteArray EncodeChangeNotice(const TChangeNotice& notice)
{
    // Layout: magic, event, flags, then each item as length and bytes. With both items empty that
    // makes 20 bytes.
    QByteArray out(kMagic, 4);
    char word[4];
    qToLittleEndian<int32_t>(notice.EventId, word);
    out.append(word, 4);
    qToLittleEndian<uint32_t>(notice.Flags, word);
    out.append(word, 4);
    appendItem(out, notice.Item1);
    appendItem(out, notice.Item2);
    return out;
}

bool DecodeChangeNotice(const QByteArray& data, TChangeNotice& notice)
{
    // Twelve bytes cover the magic and the two words; a datagram that ends inside the items is
    // caught by readItem.
    if (data.size() < 12 || std::memcmp(data.constData(), kMagic, 4) != 0)
        return false;
    int pos = 4;
    uint32_t event = 0, flags = 0;
    // Decoded into a local, so the caller's notice is untouched when any part fails.
    TChangeNotice n;
    // The items must end exactly at the end of the datagram; trailing bytes make it invalid.
    if (!readUInt32(data, pos, event) || !readUInt32(data, pos, flags) || !readItem(data, pos, n.Item1) ||
        !readItem(data, pos, n.Item2) || pos != data.size())
        return false;
    n.EventId = static_cast<int32_t>(event);
    n.Flags = flags;
    notice = n;
    return true;
}

void SHChangeNotify(int32_t wEventId, uint32_t uFlags, const QString& item1, const QString& item2)
{
    // SHCNF_FLUSH is stripped and does not reach listeners: flags 0x1005 travel as 0x0005.
    const QByteArray datagram = EncodeChangeNotice({wEventId, uFlags & ~SHCNF_FLUSH, item1, item2});
    const QDir folder(ChangeNoticeFolder());
    // QDir::System is needed because Qt lists sockets as system files, not as regular ones.
    const QStringList sockets = folder.entryList({QStringLiteral("*.sock")}, QDir::System | QDir::Files);
    if (sockets.isEmpty())
        return;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    for (const QString& name : sockets) {
        const QString path = folder.filePath(name);
        sockaddr_un addr;
        if (!LocalSocketAddress(path, addr))
            continue;
        // A listener whose queue is full loses this notice instead of blocking the sender. That
        // error leaves its socket file in place, unlike a refused connection.
        const ssize_t sent = ::sendto(fd, datagram.constData(), static_cast<size_t>(datagram.size()),
                                      MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        // A socket file that nobody holds is left over from a host that ended.
        if (sent < 0 && errno == ECONNREFUSED)
            QFile::remove(path);
    }
    ::close(fd);
}

// ---------------------------------------------------------------- TChangeNoticeListener

TChangeNoticeListener::TChangeNoticeListener(TNoticeEvent onNotice) : FOnNotice(std::move(onNotice))
{
    // Numbers the listeners within a process: in process 4321 the first two bind 4321-1.sock and
    // 4321-2.sock.
    static std::atomic<int> counter{0};
    const QString path =
        ChangeNoticeFolder() + QStringLiteral("/%1-%2.sock").arg(::getpid()).arg(++counter);
    sockaddr_un addr;
    if (!LocalSocketAddress(path, addr))
        return;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    // bind fails on an existing path, so a file left by an ended process with the same id has to
    // go first.
    QFile::remove(path);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return;
    }
    // Set only once bind has succeeded. After any earlier return FSocket is still -1, so
    // Listening() is false and the destructor removes no file.
    FSocket = fd;
    FSocketPath = path;
    FNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { readPending(); });
}

TChangeNoticeListener::~TChangeNoticeListener()
{
    // The notifier goes before the descriptor is closed, or Qt would go on watching a closed or
    // reused number.
    FNotifier.reset();
    if (FSocket >= 0) {
        ::close(FSocket);
        QFile::remove(FSocketPath);
    }
}

void TChangeNoticeListener::readPending()
{
    // The largest valid notice is 2 * 65536 + 20 = 131092 bytes and the buffer holds 131136. A
    // longer datagram is cut to the buffer size, which the decoder then rejects.
    QByteArray buf(kMaxItemBytes * 2 + 64, Qt::Uninitialized);
    // Takes everything queued until recv has nothing more to give. An empty datagram returns 0,
    // fails to decode and is skipped.
    for (;;) {
        const ssize_t n = ::recv(FSocket, buf.data(), static_cast<size_t>(buf.size()), MSG_DONTWAIT);
        if (n < 0)
            return;
        TChangeNotice notice;
        // The callback runs inside this loop, which uses FSocket again afterwards, so the listener
        // must outlive the call.
        if (DecodeChangeNotice(buf.left(static_cast<int>(n)), notice) && FOnNotice)
            FOnNotice(notice);
    }
}
