/*
 * Gives memory, files and byte arrays one reading and writing interface with a single position for
 * both directions. The base class builds its helpers on the virtual Read, Write and Seek: Size
 * seeks to the end and back, ReadBuffer and WriteBuffer repeat short transfers until the count is
 * met, and CopyFrom passes blocks from one stream to another. The memory stream loads and saves
 * through these helpers, with a temporary file stream when a file name is given. Where Read or
 * Write returns 0, the exact-count helpers turn that into an exception.
 */
#include "Classes.h"

#include <algorithm>

#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kReadError = QStringLiteral("Stream read error");
const QString kWriteError = QStringLiteral("Stream write error");
} // namespace

void TStream::SetSize(int64_t) { throw EStreamError(QStringLiteral("Stream does not support SetSize")); }

// The position is saved before the seek to the end and put back afterwards, so callers see no
// movement. It needs a stream that can seek.
int64_t TStream::Size()
{
    const int64_t pos = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

int64_t TStream::Remaining()
{
    // A position may lie past the end: size 10 and position 15 give -5, which is reported as 0.
    const int64_t r = Size() - Position();
    return r < 0 ? 0 : r;
}

void TStream::ReadBuffer(void* buffer, int64_t count)
{
    if (count < 0)
        throw EReadError(kReadError);
    char* p = static_cast<char*>(buffer);
    int64_t done = 0;
    // A single Read may deliver less than was asked, so each turn continues behind the bytes
    // already stored. Getting nothing means the count cannot be met and raises; what arrived
    // before stays in the buffer.
    while (done < count) {
        const int64_t n = Read(p + done, count - done);
        if (n <= 0)
            throw EReadError(kReadError);
        done += n;
    }
}

void TStream::WriteBuffer(const void* buffer, int64_t count)
{
    if (count < 0)
        throw EWriteError(kWriteError);
    const char* p = static_cast<const char*>(buffer);
    int64_t done = 0;
    // As in ReadBuffer, a partial Write is continued. When this raises, the bytes written so far
    // remain in the stream.
    while (done < count) {
        const int64_t n = Write(p + done, count - done);
        if (n <= 0)
            throw EWriteError(kWriteError);
        done += n;
    }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count)
{
    // Only a zero count rewinds the source; a positive one copies from where the source stands.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    const int64_t total = count;
    char buf[65536];
    // A count of 150000 goes over in blocks of 65536, 65536 and 18928 bytes. A source that ends
    // early raises in ReadBuffer, after the earlier full blocks have been written.
    while (count > 0) {
        const int64_t n = count > static_cast<int64_t>(sizeof(buf)) ? static_cast<int64_t>(sizeof(buf)) : count;
        source.ReadBuffer(buf, n);
        WriteBuffer(buf, n);
        count -= n;
    }
    return total;
}

void TStream::CheckRemaining(int64_t count)
{
    if (count < 0 || count > Remaining())
        throw EReadError(kReadError);
}

QByteArray TStream::ReadBytes(int64_t count)
{
    // Must come before the allocation, so that a length taken from damaged data raises instead of
    // reserving a huge array.
    CheckRemaining(count);
    QByteArray out(static_cast<qsizetype>(count), Qt::Uninitialized);
    ReadBuffer(out.data(), count);
    return out;
}

// ---------------------------------------------------------------- memory

TMemoryStream::~TMemoryStream() { std::free(FMemory); }

int64_t TMemoryStream::Read(void* buffer, int64_t count)
{
    if (count <= 0 || FPosition >= FSize)
        return 0;
    int64_t n = FSize - FPosition;
    if (n > count)
        n = count;
    std::memcpy(buffer, FMemory + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0 || FPosition < 0)
        return 0;
    const int64_t end = FPosition + count;
    // Overwriting inside the stream leaves its size alone. With a capacity of 8192, an end of 8193
    // asks for max(8193, 12288) = 12288, which CalcCapacity rounds to 16384.
    if (end > FSize) {
        // Growing by half again keeps a stream written piece by piece linear:
        // steps of a fixed size made every large write copy the whole block.
        if (end > FCapacity)
            SetCapacity(std::max(end, FCapacity + FCapacity / 2));
        FSize = end;
    }
    std::memcpy(FMemory + FPosition, buffer, static_cast<size_t>(count));
    FPosition = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    // The result is not clamped to the size. Past the end, Read returns 0; at a negative position,
    // Write returns 0.
    switch (origin) {
    case soBeginning: FPosition = offset; break;
    case soCurrent: FPosition += offset; break;
    case soEnd: FPosition = FSize + offset; break;
    }
    return FPosition;
}

int64_t TMemoryStream::CalcCapacity(int64_t newCapacity)
{
    // The run-time's rule: round up to 8 KiB steps.
    constexpr int64_t delta = 0x2000;
    // Zero stays zero, which SetCapacity takes as the order to free the block, and a request equal
    // to the current size is kept exact. Otherwise 8192 stays 8192 and 8193 becomes 16384.
    if (newCapacity > 0 && newCapacity != FSize)
        newCapacity = (newCapacity + (delta - 1)) & ~(delta - 1);
    return newCapacity;
}

void TMemoryStream::SetCapacity(int64_t newCapacity)
{
    const int64_t cap = CalcCapacity(newCapacity);
    if (cap == FCapacity)
        return;
    if (cap == 0) {
        std::free(FMemory);
        FMemory = nullptr;
    } else {
        // The result goes into a local first: when realloc fails the old block is still valid, and
        // FMemory must keep owning it.
        char* p = static_cast<char*>(std::realloc(FMemory, static_cast<size_t>(cap)));
        if (!p)
            throw EOutOfMemory(QStringLiteral("Out of memory while expanding memory stream"));
        FMemory = p;
    }
    FCapacity = cap;
}

void TMemoryStream::SetSize(int64_t newSize)
{
    if (newSize < 0)
        newSize = 0;
    const int64_t old = FPosition;
    if (newSize > FCapacity)
        SetCapacity(newSize);
    // Set before the seek below, since soEnd counts from FSize. Shrinking keeps the allocated
    // block for later growth.
    FSize = newSize;
    if (old > newSize)
        Seek(0, soEnd);
}

void TMemoryStream::Clear()
{
    SetCapacity(0);
    FSize = 0;
    FPosition = 0;
}

void TMemoryStream::LoadFromBytes(const QByteArray& bytes)
{
    SetSize(bytes.size());
    // An empty array may leave FMemory null, so the copy is skipped.
    if (!bytes.isEmpty())
        std::memcpy(FMemory, bytes.constData(), static_cast<size_t>(bytes.size()));
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream)
{
    // Takes the whole source whatever its position was, and leaves it at its end.
    stream.SetPosition(0);
    const int64_t count = stream.Size();
    SetSize(count);
    if (count != 0)
        stream.ReadBuffer(FMemory, count);
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const QString& fileName)
{
    TFileStream fs(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(fs);
}

void TMemoryStream::SaveToStream(TStream& stream)
{
    // Writes from the start of the block to FSize; the position of this stream is neither used nor
    // moved.
    if (FSize != 0)
        stream.WriteBuffer(FMemory, FSize);
}

void TMemoryStream::SaveToFile(const QString& fileName)
{
    TFileStream fs(fileName, fmCreate);
    SaveToStream(fs);
}

// ---------------------------------------------------------------- file

TFileStream::TFileStream(const QString& fileName, unsigned mode) : FFileName(fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    // The high byte alone marks creation, so share bits in the low byte do not disturb the test.
    // An existing file is emptied.
    if ((mode & 0xFF00) == fmCreate) {
        FHandle = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (FHandle < 0)
            throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2")
                                    .arg(fileName, QString::fromLocal8Bit(std::strerror(errno))));
    } else {
        int flags = O_CLOEXEC;
        // The low two bits hold the access: fmOpenRead | fmShareDenyWrite is 0x20, whose low bits
        // are 0, so it opens read-only.
        switch (mode & 3) {
        case fmOpenWrite: flags |= O_WRONLY; break;
        case fmOpenReadWrite: flags |= O_RDWR; break;
        default: flags |= O_RDONLY; break;
        }
        FHandle = ::open(path.constData(), flags);
        if (FHandle >= 0) {
            struct stat st;
            // Opening a directory read-only succeeds on POSIX systems, so it is turned away here.
            // errno is set after close, which could change it, and feeds the message below.
            if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
                ::close(FHandle);
                FHandle = -1;
                errno = EISDIR;
            }
        }
        if (FHandle < 0)
            throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2")
                                  .arg(fileName, QString::fromLocal8Bit(std::strerror(errno))));
    }
}

TFileStream::~TFileStream()
{
    if (FHandle >= 0)
        ::close(FHandle);
}

int64_t TFileStream::Read(void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    // A signal can interrupt the call before any byte moves; it is then repeated. Other errors
    // return 0, which ReadBuffer raises as EReadError.
    for (;;) {
        const ssize_t n = ::read(FHandle, buffer, static_cast<size_t>(count));
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? 0 : n;
    }
}

int64_t TFileStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    for (;;) {
        const ssize_t n = ::write(FHandle, buffer, static_cast<size_t>(count));
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? 0 : n;
    }
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    const off_t r = ::lseek(FHandle, offset, whence);
    return r;
}

void TFileStream::SetSize(int64_t newSize)
{
    const int64_t pos = Position();
    if (::ftruncate(FHandle, newSize) != 0)
        throw EStreamError(QStringLiteral("Stream write error"));
    // ftruncate does not move the file offset, so a position beyond the new end is pulled back to
    // it.
    if (pos > newSize)
        Seek(0, soEnd);
}

// ---------------------------------------------------------------- bytes

int64_t TBytesReadStream::Read(void* buffer, int64_t count)
{
    if (count <= 0 || FPosition >= FBytes.size())
        return 0;
    int64_t n = FBytes.size() - FPosition;
    if (n > count)
        n = count;
    std::memcpy(buffer, FBytes.constData() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TBytesReadStream::Write(const void*, int64_t) { throw EStreamError(QStringLiteral("Stream write error")); }

int64_t TBytesReadStream::Seek(int64_t offset, TSeekOrigin origin)
{
    switch (origin) {
    case soBeginning: FPosition = offset; break;
    case soCurrent: FPosition += offset; break;
    case soEnd: FPosition = FBytes.size() + offset; break;
    }
    return FPosition;
}
