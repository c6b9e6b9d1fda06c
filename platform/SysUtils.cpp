/*
 * Converts numbers to and from text and turns a caught exception into a message. TryStrToFloat and
 * TryStrToInt64 do the parsing and return false on failure; the other parsers build on them and
 * either throw EConvertError or return the caller's default. Blanks around a number are accepted,
 * but other text after it makes the whole invalid.
 */
#include "SysUtils.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

QString FloatToStr(double v)
{
    if (std::isnan(v))
        return QStringLiteral("NAN");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    // Negative zero compares equal too, so it gives "0" and not "-0".
    if (v == 0)
        return QStringLiteral("0");
    // to_chars never looks at the C locale, unlike printf.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific, 14);
    const std::string sci(buf, r.ptr);
    const auto epos = sci.find('e');
    // The exponent is read from the rounded text, so a value that rounds up to
    // 1.00000000000000e+15 counts as 15, not 14.
    const int exp = std::atoi(sci.c_str() + epos + 1);
    // 15 significant digits; fixed notation while the exponent is below 15 and not below -5.
    if (exp < 15 && exp >= -5) {
        // Keeps 15 significant digits: 1234.5 has exponent 3, so 11 decimals give
        // 1234.50000000000, trimmed below to 1234.5.
        const int decimals = 14 - exp;
        r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed, decimals < 0 ? 0 : decimals);
        QString s = QString::fromLatin1(buf, static_cast<int>(r.ptr - buf));
        // Without a point the trailing zeros belong to the number: 1e14 must stay 100000000000000.
        if (s.contains(QLatin1Char('.'))) {
            while (s.endsWith(QLatin1Char('0')))
                s.chop(1);
            if (s.endsWith(QLatin1Char('.')))
                s.chop(1);
        }
        return s;
    }
    // Mantissa without trailing zeros, exponent without leading zeros or "+".
    QString mant = QString::fromLatin1(sci.c_str(), static_cast<int>(epos));
    while (mant.endsWith(QLatin1Char('0')))
        mant.chop(1);
    if (mant.endsWith(QLatin1Char('.')))
        mant.chop(1);
    return mant + QStringLiteral("E") + QString::number(exp);
}

bool TryStrToFloat(const QString& text, double& out)
{
    const QByteArray b = text.trimmed().toLatin1();
    if (b.isEmpty() || text.trimmed().size() != b.size())
        return false;
    const char* first = b.constData();
    const char* last = first + b.size();
    // from_chars accepts a leading minus but no plus.
    if (*first == '+')
        ++first;
    double v = 0;
    auto r = std::from_chars(first, last, v, std::chars_format::general);
    // Fails for numbers out of range and for leftovers such as "12abc"; out is written only on
    // success.
    if (r.ec != std::errc() || r.ptr != last)
        return false;
    out = v;
    return true;
}

double StrToFloat(const QString& text)
{
    double v;
    if (!TryStrToFloat(text, v))
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    return v;
}

double StrToFloatDef(const QString& text, double def)
{
    double v;
    return TryStrToFloat(text, v) ? v : def;
}

bool TryStrToInt64(const QString& text, int64_t& out)
{
    QByteArray b = text.trimmed().toLatin1();
    if (b.isEmpty())
        return false;
    bool neg = false;
    int i = 0;
    if (b[0] == '-' || b[0] == '+') {
        neg = b[0] == '-';
        i = 1;
    }
    int base = 10;
    if (i < b.size() && b[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < b.size() && b[i] == '0' && (b[i + 1] == 'x' || b[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Nothing is left after the sign or prefix, as in "-" or "$".
    if (i >= b.size())
        return false;
    // Parsed without sign, so that the magnitude of the lowest int64, one above INT64_MAX, still
    // fits.
    uint64_t v = 0;
    auto r = std::from_chars(b.constData() + i, b.constData() + b.size(), v, base);
    if (r.ec != std::errc() || r.ptr != b.constData() + b.size())
        return false;
    // Only decimal text is held to the signed range. Hexadecimal may fill all 64 bits:
    // $FFFFFFFFFFFFFFFF gives -1.
    if (base == 10 && v > (neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX)))
        return false;
    // Subtracting as unsigned avoids the overflow of negating the lowest int64.
    out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
}

int64_t StrToInt64Def(const QString& text, int64_t def)
{
    int64_t v;
    return TryStrToInt64(text, v) ? v : def;
}

int32_t StrToIntDef(const QString& text, int32_t def)
{
    int64_t v;
    // The range is checked before narrowing, so 3000000000 gives def and does not wrap.
    if (!TryStrToInt64(text, v) || v < INT32_MIN || v > INT32_MAX)
        return def;
    return static_cast<int32_t>(v);
}

int32_t StrToInt(const QString& text)
{
    int64_t v;
    if (!TryStrToInt64(text, v) || v < INT32_MIN || v > INT32_MAX)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return static_cast<int32_t>(v);
}

QString ExceptionText(std::exception_ptr ep)
{
    // ep must hold an exception, since rethrowing a null pointer is undefined. Exception is caught
    // first, so its own message is returned without the local 8-bit conversion.
    try {
        std::rethrow_exception(ep);
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
