/*
 * Serves small reads from a block fetched from the wrapped stream; FPos and FDataSize bound the
 * unread part, and Seek empties it before moving the wrapped stream.
 */
#include "ReadBufferStream.h"

#include <cstring>

TReadBufferStream::TReadBufferStream(TStream& stream, int32_t size)
    : FBuf(static_cast<size_t>(size > 0 ? size : 65536)), FStream(&stream)
{
}

int64_t TReadBufferStream::Read(void* buffer, int64_t count)
{
    if (FPos >= FDataSize) {
        FDataSize = static_cast<int32_t>(FStream->Read(FBuf.data(), static_cast<int64_t>(FBuf.size())));
        if (FDataSize < 0)
            FDataSize = 0;
        FPos = 0;
    }
    // With 10 bytes left, a request for 100 returns 10, so callers needing more must call again.
    int64_t n = FDataSize - FPos;
    if (count < n)
        n = count;
    if (n <= 0)
        return 0;
    std::memcpy(buffer, FBuf.data() + FPos, static_cast<size_t>(n));
    FPos += static_cast<int32_t>(n);
    return n;
}

int64_t TReadBufferStream::Write(const void*, int64_t) { throw Exception(QStringLiteral("不支持Write.")); }

int64_t TReadBufferStream::Seek(int64_t offset, TSeekOrigin origin)
{
    FPos = 0;
    FDataSize = 0;
    return FStream->Seek(offset, origin);
}

int64_t TReadBufferStream::Remaining() { return (FDataSize - FPos) + FStream->Remaining(); }
