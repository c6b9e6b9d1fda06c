// The service call protocol: every remote service of Nimbra posts a
// form-encoded parameter list to "<service address>/<operation>" and reads an
// XML answer that holds the result or an "Error_Result". THttpClientbase is the
// base of those service clients; the HTTP routines below serve the object-store
// transfers as well.
#pragma once

#include "DataPacket.h"
#include "ErrorResult.h"
#include "SysUtils.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class TXMLNode;

KORVANE_EXCEPTION(QzNetSrvException, Exception)

// Raises QzNetSrvException "<Code>\r\n<Msg>" for a node named exactly "Error_Result".
void CheckErrorNode(TXMLNode node);

// Every service can be probed the same way.
class IApplication {
public:
    virtual ~IApplication() = default;
    virtual QString GetVersion() = 0;
};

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

// POSTs (or, without a body, GETs) url; ans receives the answer text of a 200 answer.
bool PostForm(const QString& url, const QByteArray& body, const QString& extraHeaders, int32_t timeOut, QString& ans);

class THttpClientbase : public virtual IApplication {
public:
    explicit THttpClientbase(const QString& svr);
    THttpClientbase(const QString& svr, const QString& encode);
    THttpClientbase(const QString& svr, int32_t timeout, const QString& encode);
    ~THttpClientbase() override;

    // 0 on success, -1 on failure. postdata lines are name=value; their values
    // are replaced by the encoded form. postdata may be null.
    int32_t SendCommand(const QString& meth, QStringList* postdata, QString& ans);

    void DecodeResult(const QString& ans, TDataPacket* packet);
    void DecodeIntResult(const QString& ans, int32_t& value);
    void DecodeInt64Result(const QString& ans, int64_t& value);
    void DecodeStringResult(const QString& ans, QString& value);
    void DecodeBooleanResult(const QString& ans, bool& value);

    // Raises QzNetSrvException with the text of the result code when code is not 0.
    static void CheckResult(int32_t code);

    QString GetVersion() override;

    // Percent-encodes every value of the list in the given encoding.
    static void EncodeFormValues(QStringList& list, const QString& encoding);
    // The request body of a list: one line as it stands, two or more joined
    // and ended by "&".
    static QByteArray BuildFormBody(const QStringList* list);
    static QString EncodeFormValue(const QString& value, const QString& encoding);

    QString SvrUrl() const { return FSvrUrl; }
    int32_t TimeOut() const { return FTimeOut; }
    QString Encoding() const { return FEncoding; }

protected:
    // Operation helpers of the service classes: send, check, decode.
    template <class T>
    std::unique_ptr<T> CallPacket(const QString& meth, QStringList lines);
    int32_t CallInt(const QString& meth, QStringList lines);
    QString CallString(const QString& meth, QStringList lines);
    bool CallBoolean(const QString& meth, QStringList lines);
    template <class T>
    T CallScalar(const QString& meth, QStringList& lines, void (THttpClientbase::*decode)(const QString&, T&));

    QString FSvrUrl;
    int32_t FTimeOut = 0;
    // Name of the text encoding of parameter values.
    QString FEncoding;
};

// The service's text of a result code.
QString ServiceResultText(int32_t code);

// Form lines of the service operations.
inline QString FormLine(const QString& name, const QString& value) { return name + QLatin1Char('=') + value; }
inline QString FormLine(const QString& name, int64_t value) { return name + QLatin1Char('=') + QString::number(value); }
inline QString FormLine(const QString& name, int32_t value) { return FormLine(name, static_cast<int64_t>(value)); }
inline QString FormBoolLine(const QString& name, bool value)
{
    return name + (value ? QStringLiteral("=TRUE") : QStringLiteral("=FALSE"));
}

template <class T>
std::unique_ptr<T> THttpClientbase::CallPacket(const QString& meth, QStringList lines)
{
    QString ans;
    CheckResult(SendCommand(meth, &lines, ans));
    if (ans.isEmpty())
        return nullptr;
    // Freed by the pointer when decoding raises.
    auto result = std::make_unique<T>();
    DecodeResult(ans, result.get());
    return result;
}
