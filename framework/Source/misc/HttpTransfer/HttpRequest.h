// One HTTP exchange on libcurl, and the failure text of the calling thread:
// what the service clients and the object-store transfers are built on.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// The last HTTP failure text of the calling thread: the body of a non-200
// answer, or the transport's error text.
QString LastHttpError();
void SetLastHttpError(const QString& text);

struct TSplitUrl {
    QString Host;
    QString Path;
    int Port = 80;
    bool Secure = false;
};
TSplitUrl SplitUrl(const QString& url);

// One HTTP exchange on libcurl. Each thread keeps one easy handle and reuses
// it; no connection outlives the exchange.
class THttpRequest {
public:
    enum TFailure { fNone, fOpen, fConnect, fRequest, fSend };

    THttpRequest(const TSplitUrl& url, const QString& verb);
    ~THttpRequest();
    THttpRequest(const THttpRequest&) = delete;
    THttpRequest& operator=(const THttpRequest&) = delete;

    // Header lines separated by CR LF; empty lines are skipped.
    void AddHeaders(const QString& headers);
    // Send and receive time-out in milliseconds; 0 keeps the transport's defaults.
    void SetTimeOut(int32_t ms);
    void SetBody(const QByteArray& body);
    // The request body comes from source instead, piece by piece: it fills at
    // most the given size and returns the count, 0 at the end, or more than the
    // size to stop the transfer. size bytes are announced.
    void SetSource(int64_t size, std::function<size_t(char*, size_t)> source);
    // Answer bytes go to sink when one is given (a false return stops the
    // transfer), else they are kept in Body().
    void SetSink(std::function<bool(const char*, size_t)> sink);

    // True when an answer arrived whole.
    bool Send();
    // True when a status line arrived, even if the body ended early.
    bool HasStatus() const { return FStatus > 0; }
    long Status() const { return FStatus; }
    TFailure Failure() const { return FFailure; }
    // The transport's error text of a failed exchange.
    QString ErrorText() const { return FErrorText; }
    // The raw answer headers, CR LF separated, of the final answer.
    const QByteArray& RawHeaders() const { return FHeaders; }
    const QByteArray& Body() const { return FBody; }

private:
    TSplitUrl FUrl;
    QString FVerb;
    QStringList FHeaderLines;
    QByteArray FRequestBody;
    bool FHasBody = false;
    int32_t FTimeOut = 0;
    std::function<bool(const char*, size_t)> FSink;
    std::function<size_t(char*, size_t)> FSource;
    int64_t FSourceSize = 0;
    long FStatus = 0;
    TFailure FFailure = fNone;
    QString FErrorText;
    QByteArray FHeaders;
    QByteArray FBody;
};

// The status code as text; empty when there is none.
QString GetStatusCode(const THttpRequest& request);
// The answer body as text: in the given encoding, else the charset of the
// Content-Type header, else UTF-8.
QString ReadResponseText(const THttpRequest& request, const QString& encoding = QString());

