/*
 * Compares numbers at a fixed tolerance and rounds them to 64-bit integers.
 */
#include "FloatUtils.h"

#include "SysUtils.h"

#include <cmath>

bool SameFloatDef(double a, double b)
{
    return SameFloatEps(a, b, 1e-5);
}

int64_t RoundFloat(double val)
{
    if (std::abs(val) <= 1e-5)
        return 0;
    // Banker's rounding of the magnitude, independent of the FPU rounding mode.
    const double m = std::abs(val);
    // Negated so that NaN is caught too; larger values could overflow the cast below.
    if (!(m < 9.2e18))
        throw EInvalidOp(QStringLiteral("Invalid floating point operation"));
    double r = std::floor(m);
    const double frac = m - r;
    // 2.5 has the even floor 2 and stays there, while 3.5 goes up to 4.
    if (frac > 0.5 || (frac == 0.5 && std::fmod(r, 2.0) != 0))
        r += 1;
    const auto i = static_cast<int64_t>(r);
    return val < 0 ? -i : i;
}
