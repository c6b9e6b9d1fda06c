// The tolerance rules of the geometry code: a value is zero within e when
// abs(value) <= e, and a tolerance of 0 stands for 1e-12.
#pragma once

#include <cmath>
#include <cstdint>

constexpr double DefaultZeroEps = 1e-12;

// abs(a - b) <= eps, eps = 0 meaning 1e-12. Inline: every point comparison runs it.
inline bool SameFloatEps(double a, double b, double eps)
{
    if (eps == 0)
        eps = DefaultZeroEps;
    return std::abs(a - b) <= eps;
}
// SameFloatEps(a, b, 1e-5).
bool SameFloatDef(double a, double b);
// 0 within 1e-5; otherwise the nearest integer, halves to the even one,
// symmetric about zero.
int64_t RoundFloat(double val);

// abs(v) <= eps with the same rule; the short form used throughout the library.
inline bool IsZeroEps(double v, double eps)
{
    return SameFloatEps(v, 0, eps);
}
