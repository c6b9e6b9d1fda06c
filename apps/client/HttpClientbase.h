// The service call protocol: every remote service of Nimbra posts a
// form-encoded parameter list to "<service address>/<operation>" and reads an
// XML answer that holds the result or an "Error_Result". THttpClientbase is the
// base of those service clients; the HTTP routines below serve the object-store
// transfers as well.
#pragma once

#include "DataPacket.h"
#include "ErrorResult.h"
#include "HttpRequest.h"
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
