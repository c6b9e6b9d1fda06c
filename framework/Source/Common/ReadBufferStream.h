// A read buffer in front of another stream, for consumers that read in small
// pieces. Read-only; never owns the underlying stream.
#pragma once

#include "Classes.h"

#include <vector>

class TReadBufferStream : public TStream {
public:
    TReadBufferStream(TStream& stream, int32_t size = 0);

    // At most what is left in the buffer; refills only when it is used up.
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    // Seeks the underlying stream and drops the buffer.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return FStream->Size(); }
    int64_t Remaining() override;

private:
    std::vector<char> FBuf;
    int32_t FPos = 0;
    int32_t FDataSize = 0;
    TStream* FStream;
};
