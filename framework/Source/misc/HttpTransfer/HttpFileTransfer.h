// Object-store transfers: file contents move with plain HTTP requests to the
// addresses the remote file service hands out. A download goes into a file,
// resumable through "<target>.partial" and checked against the store's CRC-64;
// an upload is a PUT with Content-MD5; HEAD returns the raw answer headers.
// No entry point raises: failures answer false and leave their text in
// LastHttpError().
#pragma once

#include "DateUtils.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <cstdint>

class TStream;

// The state of one download.
struct TDownloadParameter {
    // First byte to request (the length already present in the target).
    int64_t Start = 0;
    // Last byte to request; 0 means to the end.
    int64_t Last = 0;
    // Bytes received by this request.
    int64_t DownBytes = 0;
    // Total length of the object, from the answer headers.
    int64_t FileSize = 0;
    // The answer's "Content-MD5".
    QString MD5;
    // The answer's "x-oss-hash-crc64ecma": the unsigned decimal CRC-64 of the whole object.
    QString CRC;
    // Sent as "If-Range" with a range request: the store answers the whole
    // object instead of the rest when its ETag is another.
    QString IfRange;
    // Take the MD5 of the body while it arrives also without a Content-MD5.
    bool WantMD5 = false;
    // Set by HttpGetFile when the whole object came from its first byte: the
    // CRC-64 (when the answer named one) and MD5 (when it named one or
    // WantMD5 asked for it) of the bytes written, taken as they arrived.
    bool Digested = false;
    uint64_t ReceivedCRC = 0;
    QByteArray ReceivedMD5;
};

// Progress of a transfer: Current is the number of bytes of the object now
// present (a resumed download counts what was there already), Total the
// object's length, Reserved always 0. Called after every block.
class IDownLoadStatusCallback {
public:
    virtual ~IDownLoadStatusCallback() = default;
    virtual void Progress(int64_t Current, int64_t Total, int64_t Reserved) = 0;
};

// Url into FileName; with Resume the bytes collect in FileName + ".partial"
// and FileName is replaced only by a whole object that passes its checks:
// the CRC-64 of the store's header when it sends one, and the MD5 against
// ExpectedMD5 (32 hex digits) when given, else against the store's
// Content-MD5. Bytes that fail a check are deleted. Before a partial file is
// resumed the object is asked for (HEAD): a partial as long as the object is
// checked and installed, a longer one or an object of unknown length starts
// again, and the rest is asked for with If-Range, so that another object
// answers whole. True when the file is complete and passes the checks.
// TimeOut in ms (connecting, and no byte moving), 0 for none. ReceivedMD5,
// when given, gets the hex MD5 of the whole object received whenever it was
// computed, also when it failed the check (empty otherwise), so that a
// caller can tell a digest mismatch from a failed transfer.
bool DownloadFileEx(const QString& Url, const QString& FileName, bool Resume, IDownLoadStatusCallback* Callback,
                    int32_t TimeOut, const QString& ExpectedMD5 = QString(), QString* ReceivedMD5 = nullptr);
// One GET into FileName, from Param.Start on when that is above 0. Status 206
// counts only when a range was asked for. True when Param.Start +
// Param.DownBytes reaches the object's length.
bool HttpGetFile(const QString& Url, const QString& FileName, int32_t TimeOut, IDownLoadStatusCallback* Callback,
                 TDownloadParameter& Param);

// PUT of a file with the content type of its extension.
bool HttpPutFile(const QString& Url, const QString& FileName, int32_t TimeOut, IDownLoadStatusCallback* Callback,
                 const QString& MD5, const QString& ExtraHeaders);
// PUT of a file with the given content type ("application/octet-stream" when
// empty). MD5 is the Base64 text of the content's digest, or empty.
bool HttpPutFileAs(const QString& Url, const QString& FileName, int32_t TimeOut, IDownLoadStatusCallback* Callback,
                   const QString& ContentType, const QString& MD5, const QString& ExtraHeaders);
// PUT of a whole stream; Answer receives the answer body. True on status 200.
bool DoHttpPutData(const QString& Url, const QString& ContentType, const QString& ExtraHeaders, QString& Answer,
                   IDownLoadStatusCallback* Callback, const QString& MD5, int32_t TimeOut, TStream& Stream);

// The raw answer headers (CR LF separated, status line first) of a request
// with the verb (upper-cased and trimmed, "HEAD" when empty); an empty
// variant when the request fails or the status is not 200.
void HttpHead(const QString& Url, const QString& ExtraHeaders, int32_t TimeOut, QVariant& Headers,
              const QString& Verb = QString());
bool DoHttpHead(const QString& Url, const QString& ExtraHeaders, int32_t TimeOut, QString& Headers,
                const QString& Verb = QString());

// Base and Path with exactly one "/" between them; Base when either is empty.
QString UrlJoin(const QString& Base, const QString& Path);
// The content type of the file's extension (without case) from the built-in
// table; "application/octet-stream" when unknown.
QString GetMIMETypeFromFile(const QString& FileName);
// An HTTP date, "Sun, 06 Nov 1994 08:49:37 GMT", of a local time.
QString HttpDateText(TDateTime Time);
// The value after "Name:" in raw header text up to the line end, trimmed;
// the name is matched with its case. Empty when absent.
QString GetHeaderValue(const QString& Headers, const QString& Name);
void NotifyProgress(IDownLoadStatusCallback* Callback, int64_t Current, int64_t Total);
