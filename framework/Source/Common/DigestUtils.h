// MD5 digests of files, streams and texts (lower-case hex for file ids, Base64
// for Content-MD5), keyed HMAC signatures in Base64 for signed requests, the
// wait until another program lets go of a file, and URL path joining.
#pragma once

#include "Classes.h"

#include <QString>

#include <cstddef>

struct evp_md_ctx_st;

// MD5 of the whole file; raises EFOpenError when it cannot be opened.
QString FileMD5Hex(const QString& fileName);
QString FileMD5Base64(const QString& fileName);
// MD5 of the stream from position 0 to its end; leaves it at its end.
QString StreamMD5Hex(TStream& stream);
QString StreamMD5Base64(TStream& stream);

// MD5 of bytes handed over in pieces, as they arrive.
class TMd5Digest {
public:
    TMd5Digest();
    ~TMd5Digest();
    TMd5Digest(const TMd5Digest&) = delete;
    TMd5Digest& operator=(const TMd5Digest&) = delete;
    void Add(const void* data, size_t count);
    // The digest of everything added; the object is spent afterwards.
    QByteArray Final();

private:
    evp_md_ctx_st* FCtx;
};

// MD5 of the text in the named code page (empty: "UTF-8"); an unknown name
// raises EArgumentException.
QString StrMD5HexEnc(const QString& text, const QString& encodingName = QString());
QString StrMD5Base64(const QString& text, const QString& encodingName = QString());
// MD5 of the text in GBK (code page 936), upper-case hex.
QString StrMD5Hex(const QString& text);

// HMAC of text with key, both in the named encoding: "ascii"/"us-ascii",
// "utf-16be", "utf-16le", "utf-16" (little-endian), "utf-7", "utf-8", any case;
// empty means UTF-8; any other name raises EArgumentException. Base64 of the digest.
QString HMACSHA1Base64(const QString& text, const QString& key, const QString& encodingName = QString());
QString HMACSHA256Base64(const QString& text, const QString& key, const QString& encodingName = QString());
QString HMACMD5Base64(const QString& text, const QString& key, const QString& encodingName = QString());

// True when the existing file can be opened for reading and writing while no
// other program holds a lock on it (flock or POSIX record lock); the file is
// closed again at once.
bool FileCanOpenRW(const QString& fileName);
// Retries FileCanOpenRW every 50 ms until it succeeds or timeoutMs (10000 when
// not positive) is used up.
bool WaitFileUnlocked(const QString& fileName, int timeoutMs);

// left and right with exactly one "/" between them; left when either is empty.
QString JoinUrlPath(const QString& left, const QString& right);
