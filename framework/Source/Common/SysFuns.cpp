#include "SysFuns.h"

#include <cmath>

QString StripControlChars(const QString& text)
{
    bool any = false;
    for (QChar c : text)
        if (c.unicode() < 32 && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r')) {
            any = true;
            break;
        }
    if (!any)
        return text;
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (c.unicode() >= 32 || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            out.append(c);
    return out;
}

QByteArray EncodeBase64Str(const QByteArray& bytes)
{
    const QByteArray flat = bytes.toBase64();
    if (flat.size() <= 76)
        return flat;
    QByteArray out;
    out.reserve(flat.size() + flat.size() / 76 * 2);
    for (qsizetype i = 0; i < flat.size(); i += 76) {
        if (i > 0)
            out.append("\r\n");
        out.append(flat.mid(i, 76));
    }
    return out;
}

QByteArray DecodeBase64Str(const QByteArray& text) { return QByteArray::fromBase64(text); }

double SafeStrToFloat(const QString& text)
{
    QString t = text;
    int i = 0;
    while (i < t.size() && t[i].unicode() <= 32)
        ++i;
    t = t.mid(i);
    double v;
    if (t.isEmpty() || t != t.trimmed() || !TryStrToFloat(t, v) || !std::isfinite(v))
        return 0.0;
    return v;
}

TFormatSettings CreateStdFormatSettings()
{
    TFormatSettings fs;
    fs.ShortDateFormat = QStringLiteral("yyyy-M-d");
    fs.DateSeparator = QLatin1Char('-');
    fs.ShortTimeFormat = QStringLiteral("hh:mm");
    fs.LongTimeFormat = QStringLiteral("hh:mm:ss");
    fs.TimeSeparator = QLatin1Char(':');
    fs.TimeAMString = QStringLiteral("上午");
    fs.TimePMString = QStringLiteral("下午");
    return fs;
}
