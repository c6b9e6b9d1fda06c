/*
 * Turns a service operation into an HTTP form request and the XML answer into a typed value.
 * SendCommand encodes the parameter values in place, builds the body, posts it through PostForm
 * and reduces the outcome to 0 or -1; the Call helpers then raise on a nonzero code and pass the
 * answer text to a decoder. The decoders share one walk over the answer's top-level nodes, where
 * an error node met before the expected one raises. Address, time-out and encoding are settled in
 * the constructor and only read afterwards.
 */
#include "HttpClientbase.h"

#include "ClientLog.h"
#include "CodePage.h"
#include "StreamUtils.h"
#include "XMLUtils.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

const char* failureTag(THttpRequest::TFailure f)
{
    switch (f) {
    case THttpRequest::fOpen: return "InternetOpen";
    case THttpRequest::fConnect: return "InternetConnect";
    case THttpRequest::fRequest: return "HTTPOpenRequest";
    default: return "HttpSendRequest";
    }
}

// Text with characters of code 32 or below taken off both ends.
QString trimControl(const QString& s)
{
    qsizetype a = 0, b = s.size();
    while (a < b && s[a].unicode() <= 32)
        ++a;
    while (b > a && s[b - 1].unicode() <= 32)
        --b;
    return s.mid(a, b - a);
}

} // namespace

bool PostForm(const QString& url, const QByteArray& body, const QString& extraHeaders, int32_t timeOut, QString& ans)
{
    // The body alone picks the method, so an operation called with an empty parameter list goes
    // out as a GET.
    THttpRequest request(SplitUrl(url), body.isEmpty() ? QStringLiteral("GET") : QStringLiteral("POST"));
    QString headers = QStringLiteral("Content-Type: application/x-www-form-urlencoded\r\n");
    // Trimmed first, so that exactly one line break follows: a break the caller left at the end
    // would add an empty line, and an empty line ends an HTTP header block.
    if (!extraHeaders.isEmpty())
        headers += trimControl(extraHeaders) + QStringLiteral("\r\n");
    request.AddHeaders(headers);
    request.SetTimeOut(timeOut);
    if (!body.isEmpty())
        request.SetBody(body);
    // Sending can fail after a status has come in, so the result is kept and judged only once the
    // status is known.
    const bool whole = request.Send();
    if (!request.HasStatus()) {
        ClientDebugLog(QString::fromLatin1(failureTag(request.Failure())), request.ErrorText());
        return false;
    }
    if (GetStatusCode(request) == QLatin1String("200")) {
        // ans is filled even when the answer was cut short; callers have to go by the return
        // value.
        ans = ReadResponseText(request);
        // An answer cut short is no answer.
        if (!whole)
            ClientDebugLog(QString::fromLatin1(failureTag(request.Failure())), request.ErrorText());
        return whole;
    }
    SetLastHttpError(ReadResponseText(request));
    return false;
}

// ---- THttpClientbase

namespace {

QString encodingName(const QString& encode)
{
    // GBK is answered before the validity test. A name Qt has no encoder for is met again in
    // EncodeFormValue, which then falls back to UTF-8.
    if (encode.compare(QLatin1String("GBK"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("gb2312");
    if (!encode.isEmpty() && QStringEncoder(encode.toLatin1().constData()).isValid())
        return encode;
    return QStringLiteral("utf-8");
}

// Operations whose answer is itself a credential.
bool secretAnswer(const QString& meth)
{
    return meth == QLatin1String("GetLoginCode") || meth == QLatin1String("GetAccessCode");
}

} // namespace

THttpClientbase::THttpClientbase(const QString& svr) : THttpClientbase(svr, 0, QString()) {}

THttpClientbase::THttpClientbase(const QString& svr, const QString& encode) : THttpClientbase(svr, 0, encode) {}

THttpClientbase::THttpClientbase(const QString& svr, int32_t timeout, const QString& encode)
{
    if (svr.isEmpty())
        throw QzNetSrvException(QStringLiteral("未指定服务地址."));
    // SendCommand appends the operation name directly, so the slash has to be there: an address
    // ending in "api" sends GetVersion to "api/GetVersion".
    FSvrUrl = svr.endsWith(QLatin1Char('/')) ? svr : svr + QLatin1Char('/');
    FTimeOut = timeout >= 1 ? timeout : 0;
    FEncoding = encodingName(encode);
}

THttpClientbase::~THttpClientbase() = default;

// Characters of code 33 to 127 outside the special list pass as they are; the others become the
// bytes of the target encoding, each as % and two hex digits. In UTF-8 "a b" gives "a%20b" and "é"
// gives "%C3%A9". The percent sign is itself special, so encoding twice changes the text: "%20"
// becomes "%2520".
QString THttpClientbase::EncodeFormValue(const QString& value, const QString& encoding)
{
    static const QString special = QStringLiteral("*<>#%\"{}|\\^[]`+&=");
    static const char hex[] = "0123456789ABCDEF";
    QStringEncoder encoder(encoding.toLatin1().constData());
    if (!encoder.isValid())
        encoder = QStringEncoder(QStringEncoder::Utf8);
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c.unicode() > 32 && c.unicode() < 128 && !special.contains(c)) {
            out += c;
            continue;
        }
        // A surrogate pair is one character.
        const qsizetype len = (c.isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate()) ? 2 : 1;
        const QByteArray bytes = encoder.encode(QStringView(value).mid(i, len));
        for (unsigned char b : bytes) {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 15]);
        }
        // The loop's own step covers one unit; a pair needs one more, or its low half would be
        // encoded again by itself.
        i += len - 1;
    }
    return out;
}

void THttpClientbase::EncodeFormValues(QStringList& list, const QString& encoding)
{
    for (QString& line : list) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Only the text after the first "=" is encoded, so "a=b=c" becomes "a=b%3Dc". A line
        // without "=" or with an empty value stays as it is.
        if (eq < 0 || eq == line.size() - 1)
            continue;
        line = line.left(eq + 1) + EncodeFormValue(line.mid(eq + 1), encoding);
    }
}

QByteArray THttpClientbase::BuildFormBody(const QStringList* list)
{
    if (!list)
        return {};
    QString text;
    for (const QString& line : *list)
        text += line + QStringLiteral("\r\n");
    // Lines a=1 and b=2 become "a=1&b=2&", while a single line loses its line break in the trim
    // below. A null or empty list gives an empty body.
    if (list->size() >= 2)
        text.replace(QStringLiteral("\r\n"), QStringLiteral("&"));
    return ToAnsi(trimControl(text));
}

int32_t THttpClientbase::SendCommand(const QString& meth, QStringList* postdata, QString& ans)
{
    const QString url = FSvrUrl + meth;
    // This rewrites the caller's own list. The Call helpers take theirs by value, so each of their
    // calls encodes a fresh copy.
    if (postdata)
        EncodeFormValues(*postdata, FEncoding);
    const QByteArray body = BuildFormBody(postdata);
    const bool secret = secretAnswer(meth);
    bool ok;
    {
        TSecretAnswerScope scope(secret);
        ok = PostForm(url, body, QString(), FTimeOut, ans);
    }
    // A web page sent with status 200 is no service answer and counts as a failure.
    const int32_t result =
        ok && !ans.startsWith(QLatin1String("<html>"), Qt::CaseInsensitive) ? 0 : -1;
    QString text;
    if (postdata)
        for (const QString& line : *postdata)
            text += line + QStringLiteral("\r\n");
    ClientDebugLog(meth, text.left(256) + QStringLiteral("ans := ") + (secret ? QStringLiteral("***") : ans.left(2048)));
    return result;
}

QString ServiceResultText(int32_t code)
{
    switch (code) {
    case 1: return QStringLiteral("操作失败");
    default: return QStringLiteral("操作失败(%1)").arg(code);
    }
}

void THttpClientbase::CheckResult(int32_t code)
{
    // The sign is dropped, so -1 from SendCommand reads the same as code 1.
    if (code != 0)
        throw QzNetSrvException(ServiceResultText(code < 0 ? -code : code));
}

QString THttpClientbase::GetVersion()
{
    QStringList list;
    QString ans;
    // A failed call gives an empty version instead of raising; an error node in the answer still
    // raises from the decoder.
    if (SendCommand(QStringLiteral("GetVersion"), &list, ans) != 0)
        return {};
    QString version;
    DecodeStringResult(ans, version);
    return version;
}

template <class T>
T THttpClientbase::CallScalar(const QString& meth, QStringList& lines, void (THttpClientbase::*decode)(const QString&, T&))
{
    QString ans;
    CheckResult(SendCommand(meth, &lines, ans));
    // Stays zero, empty or false when the answer does not parse or lacks the expected node, which
    // a caller cannot tell from a real value of that kind.
    T value{};
    (this->*decode)(ans, value);
    return value;
}

int32_t THttpClientbase::CallInt(const QString& meth, QStringList lines)
{
    return CallScalar(meth, lines, &THttpClientbase::DecodeIntResult);
}

QString THttpClientbase::CallString(const QString& meth, QStringList lines)
{
    return CallScalar(meth, lines, &THttpClientbase::DecodeStringResult);
}

bool THttpClientbase::CallBoolean(const QString& meth, QStringList lines)
{
    return CallScalar(meth, lines, &THttpClientbase::DecodeBooleanResult);
}

// ---- answers

void CheckErrorNode(TXMLNode node)
{
    if (node.NodeName() != QLatin1String("Error_Result"))
        return;
    TError_Result err;
    err.XMLDecode(node);
    throw QzNetSrvException(err.Code + QStringLiteral("\r\n") + err.Msg);
}

namespace {

// Visits the answer's top-level nodes: the first named expected (any letter
// case) is decoded, an "Error_Result" before it raises. Text that does not
// parse decodes nothing.
template <class F>
void decodeAnswer(const QString& ans, const QString& expected, F&& decode)
{
    TXMLDocument doc = CreateXMLDocument();
    if (!doc.LoadXML(ans))
        return;
    for (TXMLNode node : doc.Node().ChildNodes()) {
        if (node.NodeName().compare(expected, Qt::CaseInsensitive) == 0) {
            decode(node);
            return;
        }
        CheckErrorNode(node);
    }
}

} // namespace

void THttpClientbase::DecodeResult(const QString& ans, TDataPacket* packet)
{
    // The expected node is the class name without its first letter: TFileIndex looks for
    // "FileIndex".
    decodeAnswer(ans, packet->ClassName().mid(1), [packet](TXMLNode node) { packet->XMLDecode(node); });
}

void THttpClientbase::DecodeIntResult(const QString& ans, int32_t& value)
{
    decodeAnswer(ans, QStringLiteral("int"), [&value](TXMLNode node) { value = ReadXMLNodeInteger(node); });
}

void THttpClientbase::DecodeInt64Result(const QString& ans, int64_t& value)
{
    // Text that is no number gives 0, while a missing node leaves value as the caller passed it.
    decodeAnswer(ans, QStringLiteral("int64"),
                 [&value](TXMLNode node) { value = StrToInt64Def(ReadXMLNodeText(node).trimmed(), 0); });
}

void THttpClientbase::DecodeStringResult(const QString& ans, QString& value)
{
    // Cleared first, so text from before does not outlive an answer without a string node.
    value.clear();
    decodeAnswer(ans, QStringLiteral("string"), [&value](TXMLNode node) { value = ReadXMLNodeText(node); });
}

void THttpClientbase::DecodeBooleanResult(const QString& ans, bool& value)
{
    decodeAnswer(ans, QStringLiteral("boolean"), [&value](TXMLNode node) { value = ReadXMLNodeBoolean(node); });
}
