/*
 * Sends the web requests of macros and codes the texts that go into or come out of them.
 * HttpRequest clears two file-wide texts at its start and leaves the reason of a failure there, so
 * they must be read before the next call overwrites them. EncodeText and DecodeText are the way to
 * a named code page for the form and Base64 functions, and their exception on an unknown name
 * passes through to the caller there, while HttpRequest turns it into Null.
 */
#include "NetUtils.h"

#include "ClientLog.h"
#include "CodePage.h"
#include "HttpRequest.h"
#include "LogUtils.h"
#include "SysFuns.h"
#include "SysUtils.h"

#include <QDate>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>

#include <cmath>

namespace {

// A name of blanks alone also means UTF-8; " gbk " is taken as "gbk".
QString encodingName(const QString& encoding) { return encoding.trimmed().isEmpty() ? QStringLiteral("UTF-8") : encoding.trimmed(); }

[[noreturn]] void unknownEncoding(const QString& name)
{
    throw EArgumentException(QStringLiteral("Unsupported encoding: %1").arg(name));
}

// Judges bytes, not characters: each byte of a multi-byte UTF-8 character is 0x80 or above, fails
// here and gets escaped.
bool unreserved(uchar c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'
        || c == '~';
}

// Percent coding of bytes: the ones keep lets through stay, all else %XX.
template <typename Keep>
QString percent(const QByteArray& bytes, Keep keep)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    // Room for the worst case, three characters for one byte.
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        // Unsigned, since a negative char would index outside the hex table; 0xE4 gives digits 14
        // and 4, "%E4".
        const auto c = static_cast<uchar>(ch);
        if (keep(c)) {
            out += QLatin1Char(static_cast<char>(c));
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[c >> 4]);
            out += QLatin1Char(hex[c & 15]);
        }
    }
    return out;
}

// HttpRequest fills this only from a caught Exception; a bad status or a lost connection goes to
// SetLastHttpError and g_noAnswer.
QString g_netLastError;
QString g_noAnswer;

// The address for the log: no query, which may carry tokens.
QString logAddress(const QString& url)
{
    const int q = url.indexOf(QLatin1Char('?'));
    return q < 0 ? url : url.left(q);
}

} // namespace

QString TNetUtils::NetLastError() { return g_netLastError; }
QString TNetUtils::NoAnswerReason() { return g_noAnswer; }
void TNetUtils::ClearNetLastError() { g_netLastError.clear(); }

Variant TNetUtils::HttpRequest(const QString& AUrl, const QString& AData, const QString& AByteEncoding, int timeout,
                               const QString& header)
{
    Variant result = Variant::Null();
    g_netLastError.clear();
    g_noAnswer.clear();
    // Whatever service a macro calls, its replies stay out of the log.
    TSecretAnswerScope secret(true);
    try {
        QByteArray body;
        if (!AByteEncoding.isEmpty())
            EncodeText(QString(), AByteEncoding);  // an unknown name raises here
        // Only gb2312 and gbk, in any letter case, put the body in the ANSI code page; with the
        // other accepted names it is sent as UTF-8.
        const QString enc = AByteEncoding.trimmed().toLower();
        if (!AData.isEmpty())
            body = enc == QLatin1String("gb2312") || enc == QLatin1String("gbk") ? ToAnsi(AData) : AData.toUtf8();
        // The body decides the verb, so it has to be coded before the request is made.
        THttpRequest request(SplitUrl(AUrl), body.isEmpty() ? QStringLiteral("GET") : QStringLiteral("POST"));
        QString headers = QStringLiteral("Content-Type: application/x-www-form-urlencoded");
        if (!header.trimmed().isEmpty())
            headers += QLatin1String("\r\n") + header.trimmed();
        request.AddHeaders(headers);
        // Zero or a negative number leaves the request's own timeout in force.
        if (timeout > 0)
            request.SetTimeOut(timeout);
        if (!body.isEmpty())
            request.SetBody(body);
        QString reply;
        // Three outcomes: a 200 whose text may become the result, an answer with another status,
        // and no answer at all. The last two keep the Null set at the start.
        if (request.Send() && request.Status() == 200) {
            reply = ReadResponseText(request);
            if (!reply.startsWith(QLatin1String("<html>"), Qt::CaseInsensitive))
                result = Variant(reply);
            else
                g_noAnswer = logAddress(AUrl) + QStringLiteral(": 回答是 HTML 页面");
        } else if (request.HasStatus()) {
            SetLastHttpError(QString::fromUtf8(request.Body()));
            g_noAnswer = logAddress(AUrl) + QStringLiteral(": 状态 %1").arg(request.Status());
        } else {
            SetLastHttpError(request.ErrorText());
            g_noAnswer = logAddress(AUrl) + QStringLiteral(": ") +
                         (request.ErrorText().isEmpty() ? QStringLiteral("无法连接") : request.ErrorText());
        }
        // Lengths only: posted forms and replies carry tokens and passwords.
        TLogUtils::Debug(QString(), QStringLiteral("HttpRequest"),
                         QStringLiteral("%1 data %2 chars, ans %3 chars")
                             .arg(logAddress(AUrl))
                             .arg(AData.size())
                             .arg(reply.size()));
    } catch (const Exception& e) {
        // The result may already hold the reply when something later in the block raises, so it is
        // set back to Null. Only types derived from Exception are caught here.
        result = Variant::Null();
        g_netLastError = e.Message();
        g_noAnswer = logAddress(AUrl) + QStringLiteral(": ") + e.Message();
        TLogUtils::Debug(QString(), QStringLiteral("HttpRequest Error"), e.Message());
    }
    return result;
}

QByteArray TNetUtils::EncodeText(const QString& text, const QString& encoding)
{
    const QString name = encodingName(encoding);
    // Which names are valid depends on the converters the Qt build offers.
    QStringEncoder enc(name.toLatin1().constData());
    if (!enc.isValid())
        unknownEncoding(name);
    return enc.encode(text);
}

QString TNetUtils::DecodeText(const QByteArray& bytes, const QString& encoding)
{
    const QString name = encodingName(encoding);
    QStringDecoder dec(name.toLatin1().constData());
    if (!dec.isValid())
        unknownEncoding(name);
    // Bytes that are malformed in the code page do not raise; the decoder puts replacement
    // characters in their place.
    return dec.decode(bytes);
}

QString TNetUtils::EnCodingRequest(const QString& AStrings, const QString& AByteEncoding)
{
    QStringList pairs;
    SplitToStrings(pairs, AStrings, QLatin1Char('&'));
    // A path segment keeps the sub-delimiters and ":" "@" apart from the pair separators.
    const auto pathKeep = [](uchar c) {
        return unreserved(c) || c == '!' || c == '$' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+'
            || c == ',' || c == ';' || c == ':' || c == '@' || c == '/';
    };
    for (QString& pair : pairs) {
        const int eq = pair.indexOf(QLatin1Char('='));
        // A pair without "=", without a name or without a value stays as it is.
        if (eq <= 0 || eq + 1 >= pair.size())
            continue;
        // The first "=" ends the name, which is not coded; later ones belong to the value: "a=b=c"
        // becomes "a=b%3Dc". "%" is coded too, so a value that is already coded gets coded twice:
        // "%20" turns into "%2520".
        pair = pair.left(eq + 1) + percent(EncodeText(pair.mid(eq + 1), AByteEncoding), pathKeep);
    }
    return pairs.join(QLatin1Char('&')).trimmed();
}

QString TNetUtils::ParamsEncode(const QString& text)
{
    // Delimiters are escaped as well, so the result fits inside a single parameter: "a b/c"
    // becomes "a%20b%2Fc".
    return percent(text.toUtf8(), [](uchar c) { return unreserved(c); });
}

QString TNetUtils::UrlEncode(const QString& url)
{
    // Everything a URL may carry literally (its delimiters included) stays.
    const auto keep = [](uchar c) {
        // "%" is kept, so escapes already in the URL survive, and a bare percent sign is not
        // escaped either. The bounds 32 and 127 send spaces, control characters and non-ASCII
        // bytes to %XX.
        return unreserved(c) || (c > 32 && c < 127 && QByteArrayView("!#$&'()*+,/:;=?@[]%").contains(char(c)));
    };
    return percent(url.toUtf8(), keep);
}

QString TNetUtils::UrlDecode(const QString& url)
{
    // "+" stays a plus; only %XX sequences are decoded.
    return QString::fromUtf8(QByteArray::fromPercentEncoding(url.toUtf8()));
}

QString TNetUtils::GetUrlParam(const QString& url, const QString& name)
{
    if (name.isEmpty())
        return {};
    const int q = url.indexOf(QLatin1Char('?'));
    if (q < 0)
        return {};
    // Whole names only: a parameter called "userid" is no match for "id".
    const QStringList params = url.mid(q + 1).split(QLatin1Char('&'));
    // The first match wins and its value is returned still coded: "?ID=5&id=6" asked for "id"
    // gives "5". A missing parameter and an empty one both give an empty text.
    for (const QString& param : params) {
        const int eq = param.indexOf(QLatin1Char('='));
        if (eq >= 0 && param.left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return param.mid(eq + 1);
    }
    return {};
}

QString TNetUtils::DateTimeToGmt(double dateTime)
{
    // HTTP dates need English names whatever the locale, hence fixed tables; Qt counts weekdays
    // from Monday = 1 and months from 1, so both are indexed less one.
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Whole days and the time of day as the value holds them (the time part
    // counts forward also before 1899-12-30).
    const double whole = std::trunc(dateTime);
    const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(whole));
    // For -1.25 the whole part is -1, 1899-12-29, and the fraction 0.25 gives 21600000 ms,
    // 06:00:00. Rounding to milliseconds keeps a fraction stored slightly too small from losing a
    // whole second below.
    auto ms = static_cast<qint64>(std::llround(std::fabs(dateTime - whole) * 86400000.0));
    // A time just before midnight can round up to 86400000, which would print as 24:00:00; the cap
    // holds it at 23:59:59.
    ms = qMin<qint64>(ms, 86400000 - 1);
    const qint64 secs = ms / 1000;
    return QStringLiteral("%1, %2 %3 %4 %5:%6:%7 GMT")
        .arg(QLatin1String(days[date.dayOfWeek() - 1]))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(months[date.month() - 1]))
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(secs / 3600, 2, 10, QLatin1Char('0'))
        .arg(secs / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(secs % 60, 2, 10, QLatin1Char('0'));
}

QString TNetUtils::EnCodeBase64(const QString& sou, const QString& encoding)
{
    const QByteArray b64 = EncodeText(sou, encoding).toBase64();
    QString out;
    out.reserve(b64.size() + b64.size() / 76 * 2);
    // The break goes before each line but the first, so the text never ends in CR LF: 60 bytes
    // make 80 characters, a line of 76 and one of 4.
    for (qsizetype i = 0; i < b64.size(); i += 76) {
        if (i)
            out += QLatin1String("\r\n");
        out += QLatin1String(b64.mid(i, 76));
    }
    return out;
}

QString TNetUtils::DeCodeBase64(const QString& sou, const QString& encoding)
{
    // fromBase64 skips characters outside its alphabet, so the CR LF that EnCodeBase64 inserts
    // does no harm.
    return DecodeText(QByteArray::fromBase64(sou.toLatin1()), encoding);
}
