/*
 * Guards division, square root and arc cosine with explicit checks that throw on arguments outside
 * their domain, and formats numbers with the locale's decimal separator.
 */
#include "GeoMath.h"

#include <QLocale>
#include <cmath>

namespace geo {

namespace {
const QString kDivByZero = QStringLiteral("Floating point division by zero");
const QString kInvalidOp = QStringLiteral("Invalid floating point operation");

QString withLocaleSeparator(QString s)
{
    const QString sep = QLocale().decimalPoint();
    if (sep != QLatin1String("."))
        s.replace(QLatin1Char('.'), sep);
    return s;
}
}  // namespace

double Div(double a, double b)
{
    // Only an exact zero is caught; a tiny divisor goes through.
    if (b == 0) {
        if (a == 0 || std::isnan(a))
            throw EInvalidOp(kInvalidOp);
        throw EZeroDivide(kDivByZero);
    }
    return a / b;
}

double Sqrt(double x)
{
    if (x < 0 || std::isnan(x))
        throw EInvalidOp(kInvalidOp);
    return std::sqrt(x);
}

double ArcCos(double x)
{
    // Negated so that NaN fails as well. There is no tolerance, so a caller whose cosine may come
    // out as 1.0000001 has to clamp it first.
    if (!(x >= -1 && x <= 1))
        throw EInvalidOp(kInvalidOp);
    return std::acos(x);
}

QString FormatFixed2(double v)
{
    // Beyond 15 integer digits the run-time switches to the exponent form.
    if (!std::isfinite(v) || std::abs(v) >= 1e15)
        return withLocaleSeparator(FloatToStr(v));
    QString s = QString::number(v, 'f', 2);
    // A value such as -0.001 rounds to a negative zero, whose sign is dropped.
    if (s == QLatin1String("-0.00"))
        s = QStringLiteral("0.00");
    return withLocaleSeparator(s);
}

QString FormatGeneral(double v)
{
    return withLocaleSeparator(FloatToStr(v));
}

}  // namespace geo
