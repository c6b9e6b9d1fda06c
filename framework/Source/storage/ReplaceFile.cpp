/*
 * Collects output in a buffer, writes it to a temporary file beside the target, and puts that file
 * in the target's place on Commit. Until then the target is untouched, and destroying the object
 * discards the temporary file.
 */
#include "ReplaceFile.h"

#include "ClassManager.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qsizetype kBuffer = 1 << 22;
[[noreturn]] void raiseSys() { throw EFilerError(QString::fromLocal8Bit(strerror(errno))); }
}  // namespace

TReplaceFile::TReplaceFile(const QString& target) : FTarget(QFile::encodeName(target))
{
    // Only a name already in use is worth another random try; any other error ends the loop with
    // errno intact for raiseSys.
    for (int i = 0; i < 100 && FFd < 0; ++i) {
        FTmp = FTarget + ".~" + QByteArray::number(QRandomGenerator::global()->bounded(1000000)) + ".tmp";
        FFd = ::open(FTmp.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (FFd < 0 && errno != EEXIST)
            break;
    }
    if (FFd < 0)
        raiseSys();
    FBuf.reserve(kBuffer);
}

TReplaceFile::~TReplaceFile()
{
    if (FFd >= 0 && !FDone) {
        ::unlink(FTmp.constData());
        ::close(FFd);
    }
}

void TReplaceFile::Write(const char* data, qsizetype n)
{
    FBuf.append(data, n);
    if (FBuf.size() >= kBuffer)
        Flush();
}

void TReplaceFile::Pad(qsizetype n, char c)
{
    FBuf.append(n, c);
    if (FBuf.size() >= kBuffer)
        Flush();
}

void TReplaceFile::Flush()
{
    const char* p = FBuf.constData();
    qsizetype left = FBuf.size();
    while (left > 0) {
        // A write may take only part of the bytes, so the loop goes on from where it stopped.
        const ssize_t w = ::write(FFd, p, static_cast<size_t>(left));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            raiseSys();
        }
        p += w;
        left -= w;
    }
    FBuf.clear();
}

int TReplaceFile::Commit(bool keep)
{
    Flush();
    struct stat old {};
    if (::stat(FTarget.constData(), &old) == 0)
        ::fchmod(FFd, old.st_mode & 07777);
    // The data must be on disk before the rename, or a crash could leave the target's name on
    // incomplete contents.
    if (::fsync(FFd) != 0 || ::rename(FTmp.constData(), FTarget.constData()) != 0)
        raiseSys();
    FDone = true;
    const QString dir = QFileInfo(QFile::decodeName(FTarget)).absolutePath();
    // Syncing the folder makes the rename itself durable.
    const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    if (keep)
        return FFd;
    ::close(FFd);
    return -1;
}
