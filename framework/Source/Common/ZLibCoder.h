// zlib streams (with the zlib header and Adler-32 trailer) in one call. Plain
// C++ so that korvane-cloud, which has no Qt, reads the same data; the user
// links zlib.
#pragma once

#include <zlib.h>

#include <string>

// Deflate at the fastest level.
inline std::string ZCompressFastest(const void* data, size_t len)
{
    uLongf outLen = compressBound(static_cast<uLong>(len));
    std::string out(outLen, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &outLen, static_cast<const Bytef*>(data),
                  static_cast<uLong>(len), Z_BEST_SPEED) != Z_OK)
        return {};
    out.resize(outLen);
    return out;
}

enum class TZInflateResult { Ok, BadData, Truncated };

// Inflates one zlib stream from the start of data. consumed: the bytes the
// stream took, so the caller sees whether anything follows it.
inline TZInflateResult ZDecompress(const void* data, size_t len, std::string& out, size_t& consumed)
{
    out.clear();
    consumed = 0;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return TZInflateResult::BadData;
    zs.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    zs.avail_in = static_cast<uInt>(len);
    char buf[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    }
    consumed = len - zs.avail_in;
    inflateEnd(&zs);
    if (rc == Z_STREAM_END)
        return TZInflateResult::Ok;
    return (rc == Z_OK || rc == Z_BUF_ERROR) ? TZInflateResult::Truncated : TZInflateResult::BadData;
}
