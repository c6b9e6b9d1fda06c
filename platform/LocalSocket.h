// Helpers of the local (AF_UNIX) sockets between this user's processes:
// window messages, change notices and the running-object table.
#pragma once

#include <QString>

#include <cstddef>
#include <sys/un.h>

// The address of the socket file path; false when the path is empty or too long.
bool LocalSocketAddress(const QString& path, sockaddr_un& addr);
// Waits until fd is ready for events, at most timeoutMs (negative: no limit).
bool WaitForSocket(int fd, short events, int timeoutMs);
// Sends all of data, waiting while a non-blocking socket is full; false when the peer is gone.
bool SendAll(int fd, const void* data, size_t size);
// Reads size bytes unless the peer goes quiet for timeoutMs (negative: no limit) or goes away.
bool RecvAll(int fd, void* data, size_t size, int timeoutMs);
