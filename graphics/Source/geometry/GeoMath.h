// Checked arithmetic and assertions of the geometry library. The viewer runs
// with floating-point exceptions enabled: a division by zero or an invalid
// operation ends the current operation with an exception instead of letting
// an infinity or a NaN into drawings.
#pragma once

#include "SysUtils.h"

#include <QString>

// The class library's assertion error; geometry size and range checks raise it.
KORVANE_EXCEPTION(EAssertionFailed, Exception)

namespace geo {

// Raises EAssertionFailed with msg when cond does not hold.
inline void Assert(bool cond, const char* msg = "Assertion failure")
{
    if (!cond)
        throw EAssertionFailed(QString::fromUtf8(msg));
}

// a / b; b = 0 raises EZeroDivide, 0 / 0 (or NaN / 0) raises EInvalidOp.
double Div(double a, double b);
// sqrt(x); a negative x raises EInvalidOp.
double Sqrt(double x);
// arccos(x) in radians; x outside [-1, 1] raises EInvalidOp.
double ArcCos(double x);

// Number text of the run-time's Format: "%f" (2 decimals) and "%g" (15
// significant digits), with the process locale's decimal separator.
QString FormatFixed2(double v);
QString FormatGeneral(double v);

}  // namespace geo
