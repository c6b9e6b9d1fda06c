/*
 * Tells listening hosts about a changed path by sending one datagram to each "*.sock" socket in
 * the notice folder. NotifyAttributesChanged lists the sockets, encodes the notice once and sends
 * the same bytes to each. Send results are ignored, so a dead socket does not keep the others from
 * being told.
 */
#include "ClientChangeNotice.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void appendItem(QByteArray& out, const QString& item)
{
    // The length counts UTF-8 bytes, not characters: "é" gives 2.
    const QByteArray utf8 = item.toUtf8();
    char len[4];
    qToLittleEndian<uint32_t>(static_cast<uint32_t>(utf8.size()), len);
    out.append(len, 4);
    out.append(utf8);
}

} // namespace

QString ClientChangeNoticeFolder()
{
    QString base = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    // Without a runtime folder the user id keeps the temporary folders of different users apart.
    if (base.isEmpty())
        base = QDir::tempPath() + QStringLiteral("/korvane-%1").arg(::getuid());
    return base + QStringLiteral("/korvane-notify");
}

QByteArray EncodeClientChangeNotice(int32_t eventId, uint32_t flags, const QString& item1, const QString& item2)
{
    // With item1 "/a" and an empty item2 the notice has 4 + 4 + 4 + (4 + 2) + (4 + 0) = 22 bytes.
    QByteArray out("KVCN", 4);
    char word[4];
    qToLittleEndian<int32_t>(eventId, word);
    out.append(word, 4);
    qToLittleEndian<uint32_t>(flags, word);
    out.append(word, 4);
    appendItem(out, item1);
    appendItem(out, item2);
    return out;
}

void NotifyAttributesChanged(const QString& localPath)
{
    const QDir folder(ClientChangeNoticeFolder());
    // QDir::System is needed because Qt lists Unix sockets as system files.
    const QStringList sockets = folder.entryList({QStringLiteral("*.sock")}, QDir::System | QDir::Files);
    if (sockets.isEmpty())
        return;
    const QByteArray datagram = EncodeClientChangeNotice(ClientNoticeAttributes, ClientNoticePathW, localPath, {});
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    for (const QString& name : sockets) {
        const QByteArray path = QFile::encodeName(folder.filePath(name));
        sockaddr_un addr;
        // One byte must remain for the terminating zero that memset leaves; with Linux's 108-byte
        // sun_path, 107 bytes fit and 108 are skipped.
        if (path.size() >= static_cast<int>(sizeof(addr.sun_path)))
            continue;
        std::memset(&addr, 0, sizeof(addr));
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
        ::sendto(fd, datagram.constData(), static_cast<size_t>(datagram.size()), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    }
    ::close(fd);
}
