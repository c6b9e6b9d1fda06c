/*
 * Tries once, without waiting, to take an exclusive flock on a file named after the mutex, and
 * keeps the descriptor open for the object's life, since it carries the lock.
 */
#include "NamedMutex.h"
#include "Paths.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

TNamedMutex::TNamedMutex(const QString& name)
{
    // A name is one file name: separators would reach into other folders.
    QString fileName = name;
    fileName.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String(".."))
        fileName = QStringLiteral("_%1").arg(fileName);
    const QString path = UserRuntimeFolder(QStringLiteral("korvane-mutex")) + QLatin1Char('/') + fileName +
                         QStringLiteral(".lock");
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        FFile = fd;
        return;
    }
    // Only EWOULDBLOCK means another holder; any other error leaves Valid() false. errno is read
    // before close can change it.
    FAlreadyExists = errno == EWOULDBLOCK;
    ::close(fd);
}

TNamedMutex::~TNamedMutex()
{
    if (FFile >= 0)
        ::close(FFile);  // closing drops the lock
}
