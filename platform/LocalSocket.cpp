/*
 * Moves whole buffers over AF_UNIX sockets, restarting calls that a signal interrupts. SendAll and
 * RecvAll loop over partial transfers and use WaitForSocket to wait for room or data.
 */
#include "LocalSocket.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

bool LocalSocketAddress(const QString& path, sockaddr_un& addr)
{
    const QByteArray bytes = QFile::encodeName(path);
    // The path must leave room for a closing zero byte, which the cleared structure supplies.
    if (bytes.isEmpty() || static_cast<size_t>(bytes.size()) >= sizeof(addr.sun_path))
        return false;
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    return true;
}

bool WaitForSocket(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int rc = ::poll(&p, 1, timeoutMs);
        // An error or hang-up counts as ready too; the next send or recv then reports it.
        if (rc > 0)
            return true;
        if (rc == 0 || errno != EINTR)
            return false;
    }
}

bool SendAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // With MSG_NOSIGNAL a closed peer gives an error instead of a SIGPIPE.
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitForSocket(fd, POLLOUT, 30000))
                return false;
            continue;
        }
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool RecvAll(int fd, void* data, size_t size, int timeoutMs)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        // The timeout applies to each wait, not to the whole transfer, so a slow peer may take
        // longer in total.
        if (!WaitForSocket(fd, POLLIN, timeoutMs))
            return false;
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
