/*
 * Carries out one HTTP request through libcurl and turns the answer into a status, headers, a body
 * or an error text. SplitUrl breaks an address into the parts a THttpRequest is built from;
 * headers, time-out, body, source and sink have to be set before Send, which puts them on the
 * calling thread's easy handle and blocks until the exchange ends. Callbacks bring the answer back
 * through a TCurlContext on Send's stack, and ReadResponseText decodes the body kept in the
 * request. The handle and the last failure text exist once per thread, so threads do not disturb
 * each other's.
 */
#include "HttpRequest.h"

#include "ClientLog.h"
#include "CodePage.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <curl/curl.h>

#include <chrono>
#include <mutex>

// ---- last failure text

namespace {

// Send keeps its text in FErrorText and does not touch this one; a caller that wants the failure
// reported here passes it to SetLastHttpError.
thread_local QString t_lastHttpError;

} // namespace

QString LastHttpError() { return t_lastHttpError; }
void SetLastHttpError(const QString& text) { t_lastHttpError = text; }

// ---- URL and transport

TSplitUrl SplitUrl(const QString& url)
{
    TSplitUrl r;
    // Only the scheme test uses the lower-cased copy; host and path are cut from the original,
    // because a path may depend on its case.
    const QString lower = url.toLower();
    QString rest = url;
    if (lower.contains(QLatin1String("http://"))) {
        rest = url.mid(7);
    } else if (lower.contains(QLatin1String("https://"))) {
        rest = url.mid(8);
        r.Secure = true;
    }
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    if (slash < 0) {
        r.Host = rest;
        r.Path = QStringLiteral("/");
    } else {
        r.Host = rest.left(slash + 1);
        r.Path = rest.mid(slash);
    }
    const qsizetype colon = r.Host.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        QString port = r.Host.mid(colon + 1);
        if (port.endsWith(QLatin1Char('/')))
            port.chop(1);
        // Text that is not a number gives 0; Send then leaves the port out and libcurl takes the
        // scheme's default.
        r.Port = port.toInt();
        r.Host = r.Host.left(colon);
    } else {
        r.Port = r.Secure ? 443 : 80;
    }
    if (r.Host.endsWith(QLatin1Char('/')))
        r.Host.chop(1);
    return r;
}

namespace {

// One easy handle per thread, reset before each exchange.
struct TThreadCurl {
    CURL* Handle = nullptr;
    // Runs when the thread ends, so each thread frees the handle it created.
    ~TThreadCurl()
    {
        if (Handle)
            curl_easy_cleanup(Handle);
    }
};

thread_local TThreadCurl t_curl;

CURL* threadCurl()
{
    // The global set-up must run once and before the first easy handle, whichever thread comes
    // first.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // A reset drops the options of the previous exchange, such as its verb, body and callbacks,
    // which would otherwise leak into this one. The result is null when libcurl cannot create a
    // handle, and Send reports that as fOpen.
    if (!t_curl.Handle)
        t_curl.Handle = curl_easy_init();
    else
        curl_easy_reset(t_curl.Handle);
    return t_curl.Handle;
}

// The object path as it may stand in a URL: blanks, control characters and
// bytes outside ASCII are percent-encoded, everything else is kept.
QByteArray urlPath(const QString& path)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (unsigned char c : path.toUtf8()) {
        // A "%" is kept, so a path that is already encoded is not encoded twice. A blank (0x20)
        // becomes "%20", and "é", the bytes C3 A9 in UTF-8, becomes "%C3%A9".
        if (c <= 32 || c >= 127) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// What the callbacks need during one Send. The pointers lead to members of the request, so the
// context must not be used after Send returns.
struct TCurlContext {
    THttpRequest* Request;
    QByteArray* Headers;
    QByteArray* Body;
    const std::function<bool(const char*, size_t)>* Sink;
    int32_t TimeOut;
    curl_off_t LastDown;
    curl_off_t LastUp;
    std::chrono::steady_clock::time_point LastMove;
    bool TimedOut;
};

// A send or receive time-out: no byte moved either way for the time-out ends
// the exchange, however long it runs while bytes keep moving.
int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
{
    auto* ctx = static_cast<TCurlContext*>(user);
    const auto now = std::chrono::steady_clock::now();
    // A changed counter in either direction restarts the clock. libcurl also calls this while
    // nothing moves, which is what lets a stalled exchange be noticed.
    if (dlnow != ctx->LastDown || ulnow != ctx->LastUp) {
        ctx->LastDown = dlnow;
        ctx->LastUp = ulnow;
        ctx->LastMove = now;
        return 0;
    }
    if (now - ctx->LastMove >= std::chrono::milliseconds(ctx->TimeOut)) {
        // A nonzero return makes libcurl abort with a general code; the flag tells Send that the
        // cause was the time-out.
        ctx->TimedOut = true;
        return 1;
    }
    return 0;
}

// Called once for each header line, with its line end still on it, so appending the lines gives
// the raw CR LF separated block.
size_t onHeader(char* data, size_t size, size_t n, void* user)
{
    auto* ctx = static_cast<TCurlContext*>(user);
    const size_t len = size * n;
    QByteArray line(data, static_cast<qsizetype>(len));
    // A new status line (after "100 Continue" or a redirect) starts a new header block.
    if (line.startsWith("HTTP/"))
        ctx->Headers->clear();
    ctx->Headers->append(line);
    return len;
}

size_t onBody(char* data, size_t size, size_t n, void* user)
{
    auto* ctx = static_cast<TCurlContext*>(user);
    const size_t len = size * n;
    if (*ctx->Sink) {
        // Returning fewer bytes than were offered makes libcurl stop with a write error, so a sink
        // that answers false ends Send with fSend.
        if (!(*ctx->Sink)(data, len))
            return 0;
    } else {
        ctx->Body->append(data, static_cast<qsizetype>(len));
    }
    return len;
}

size_t onRead(char* data, size_t size, size_t n, void* user)
{
    const auto* source = static_cast<const std::function<size_t(char*, size_t)>*>(user);
    const size_t got = (*source)(data, size * n);
    // A count above the room offered is the source's signal to stop; it is turned into libcurl's
    // abort value and not passed on as a length.
    return got > size * n ? CURL_READFUNC_ABORT : got;
}

} // namespace

THttpRequest::THttpRequest(const TSplitUrl& url, const QString& verb) : FUrl(url), FVerb(verb) {}

THttpRequest::~THttpRequest() = default;

void THttpRequest::AddHeaders(const QString& headers)
{
    for (const QString& line : headers.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        FHeaderLines << line;
}

void THttpRequest::SetTimeOut(int32_t ms) { FTimeOut = ms > 0 ? ms : 0; }

void THttpRequest::SetBody(const QByteArray& body)
{
    FRequestBody = body;
    FHasBody = true;
}

void THttpRequest::SetSource(int64_t size, std::function<size_t(char*, size_t)> source)
{
    FSourceSize = size;
    FSource = std::move(source);
}

void THttpRequest::SetSink(std::function<bool(const char*, size_t)> sink) { FSink = std::move(sink); }

// Returns true for any status, also 404 or 500, as long as the transfer itself ended well; the
// caller has to look at Status(). Results of an earlier Send are cleared first.
bool THttpRequest::Send()
{
    FStatus = 0;
    FFailure = fNone;
    FErrorText.clear();
    FHeaders.clear();
    FBody.clear();

    CURL* h = threadCurl();
    if (!h) {
        FFailure = fOpen;
        FErrorText = QStringLiteral("the HTTP layer cannot be started");
        return false;
    }
    QByteArray url = FUrl.Secure ? "https://" : "http://";
    url += FUrl.Host.toUtf8();
    if (FUrl.Port > 0)
        url += ':' + QByteArray::number(FUrl.Port);
    url += urlPath(FUrl.Path);

    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Every exchange has its own connection.
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    // The answer headers are read by their exact names, as HTTP/1.1 sends them.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // The order of the cases matters: HEAD never sends a body, and a source wins over a body given
    // with SetBody. A POST without a body is sent with length 0.
    const QByteArray verb = FVerb.toUpper().toLatin1();
    if (verb == "HEAD")
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    else if (FSource) {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(FSourceSize));
        curl_easy_setopt(h, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(h, CURLOPT_READDATA, &FSource);
    } else if (verb == "POST" || FHasBody) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, FRequestBody.constData());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(FRequestBody.size()));
    }
    // The options above already imply GET, POST and HEAD; another verb, such as PUT or DELETE, has
    // to be named.
    if (verb != "GET" && verb != "POST" && verb != "HEAD")
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, verb.constData());

    curl_slist* headers = nullptr;
    std::vector<QByteArray> keep;
    for (const QString& line : FHeaderLines) {
        keep.push_back(line.toLatin1());
        headers = curl_slist_append(headers, keep.back().constData());
    }
    // The body goes at once, without waiting for "100 Continue".
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

    // The clock of the stall check starts here, so connecting counts as time without movement too.
    TCurlContext ctx{this, &FHeaders, &FBody, &FSink, FTimeOut, 0, 0, std::chrono::steady_clock::now(), false};
    if (FTimeOut > 0) {
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FTimeOut));
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ctx);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ctx);
    // A body streamed into a file comes in larger pieces: fewer calls and writes.
    if (FSink)
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ctx);

    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    // Read also after a failed transfer: a status above 0 tells that the server had begun to
    // answer, which HasStatus and the time-out case below rely on.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    FStatus = status;
    curl_slist_free_all(headers);
    // The handle must not point at this object's buffers after it is gone.
    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
    if (rc == CURLE_OK)
        return true;

    // The time-out flag goes first, since libcurl's own text would only speak of a callback abort.
    // The buffer may be empty, and then the general text of the code is used.
    FErrorText = ctx.TimedOut ? QStringLiteral("The operation timed out")
                              : QString::fromLocal8Bit(errbuf[0] ? errbuf : curl_easy_strerror(rc));
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        FFailure = fConnect;
        break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        FFailure = fRequest;
        break;
    case CURLE_OPERATION_TIMEDOUT:
        // Without a status nothing was answered yet, so the time-out is put down to connecting.
        FFailure = FStatus > 0 ? fSend : fConnect;
        break;
    default:
        FFailure = fSend;
    }
    return false;
}

QString GetStatusCode(const THttpRequest& request)
{
    if (!request.HasStatus())
        return {};
    return QString::number(request.Status()).left(63).trimmed();
}

namespace {

// Gives "GBK" for "text/html; charset=GBK", and UTF-8 when the header or its charset is absent.
// With several Content-Type lines the last one counts.
QString charsetOf(const QByteArray& rawHeaders)
{
    QString type;
    for (const QByteArray& line : rawHeaders.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-type")
            type = QString::fromLatin1(line.mid(colon + 1)).trimmed();
    }
    const qsizetype at = type.indexOf(QLatin1String("charset="), 0, Qt::CaseInsensitive);
    if (at < 0)
        return QStringLiteral("UTF-8");
    return type.mid(at + 8).trimmed();
}

} // namespace

QString ReadResponseText(const THttpRequest& request, const QString& encoding)
{
    const QString name = encoding.isEmpty() ? charsetOf(request.RawHeaders()) : encoding;
    // A name the decoder does not know, from the caller or from the server, falls back to UTF-8
    // and is not an error.
    QStringDecoder decoder(name.toLatin1().constData());
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    QString text = decoder.decode(request.Body());
    // The scope masks only the log line; the caller still gets the whole text.
    ClientDebugLog(QStringLiteral("GetResponeStr"), TSecretAnswerScope::Active() ? QStringLiteral("***") : text);
    return text;
}

