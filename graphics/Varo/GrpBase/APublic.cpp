/*
 * Computes plane geometry for the drawing layer: distances, angles, lines, crossings, arc centres,
 * areas and bounding boxes. The functions share no state and hand results back as return values or
 * through reference parameters. They build on one another: SegCrossLine turns its segment into a
 * line for LineCrossDot, CircleCrossCircle reduces two circles to one line for LineCrossCircle,
 * and both arc areas start from ArcCenter and LineAngle. Crossing points are worked out in long
 * double and rounded with RoundDefault before they are handed out.
 */
#include "APublic.h"

#include "SysFuns.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

using APublic::TALine;
using APublic::TARect;

namespace {
constexpr TExtended kEps = 0.0001L;
// Degrees per radian: multiply radians by it, divide degrees by it.
constexpr TExtended kDeg = 180.0L / std::numbers::pi_v<long double>;

// SameValue with the default relative epsilon of doubles.
bool SameValue(double a, double b)
{
    // The tolerance grows with the smaller magnitude but has a floor of 1e-12, so values near zero
    // can still match; around 1000 it is 1e-9.
    const double eps = std::max(std::min(std::fabs(a), std::fabs(b)) * 1e-12, 1e-12);
    return a > b ? a - b <= eps : b - a <= eps;
}
}

double DotDist(double x1, double y1, double x2, double y2)
{
    const TExtended dx = TExtended(x2) - x1, dy = TExtended(y2) - y1;
    return double(std::sqrt(dx * dx + dy * dy));
}

double LineAngle(double x1, double y1, double x2, double y2)
{
    const double dx = x2 - x1, dy = y2 - y1;
    if (dx == 0)
        return dy > 0 ? 90 : 270;
    // atan only covers -90 to 90, so the quadrant is restored below: (0,0) to (-1,-1) gives 45 +
    // 180 = 225, and (0,0) to (1,-1) gives -45 + 360 = 315.
    TExtended a = std::atan(TExtended(dy) / dx) * kDeg;
    if (x2 < x1)
        a += 180;
    if (a < 0)
        a += 360;
    return double(a);
}

TALine LineByDots(double x1, double y1, double x2, double y2)
{
    TALine L;
    L.a = TExtended(y2) - y1;
    L.b = -(TExtended(x2) - x1);
    L.c = TExtended(y1) * (TExtended(x2) - x1) - TExtended(x1) * (TExtended(y2) - y1);
    return L;
}

TALine VertLineAt(const TALine& L, double x, double y)
{
    // Swapping the coefficients and negating one turns the normal by 90 degrees; c is then chosen
    // so that (x, y) satisfies the equation.
    return TALine{L.b, -L.a, L.a * y - L.b * x};
}

double DotToLineDist(double x, double y, const TALine& L)
{
    if (L.a == 0 && L.b == 0)
        return -1000000;
    return double(std::fabs(L.a * x + L.b * y + L.c) / std::sqrt(L.a * L.a + L.b * L.b));
}

bool IsParallelLine(const TALine& L1, const TALine& L2)
{
    const double p = double(L1.a * L2.b), q = double(L1.b * L2.a);
    // Parallel lines have equal cross products p and q. A small q would make the ratio below
    // unstable or divide by zero, so the plain difference is compared instead.
    if (std::fabs(q) < 1)
        return std::fabs(p - q) < FloatTolerance;
    const double r = p / q;
    if (!std::isfinite(r))
        return false;
    return std::fabs(1 - r) < FloatTolerance;
}

bool LineCrossDot(const TALine& L1, const TALine& L2, TAPoint& P)
{
    const TExtended D = L1.a * L2.b - L2.a * L1.b;
    // D is the determinant of Cramer's rule. It scales with the unnormalised coefficients, so the
    // ratio test in IsParallelLine backs up the fixed limit. P is left untouched on this return.
    if (std::fabs(D) <= 0.01L || IsParallelLine(L1, L2))
        return false;
    P.X = RoundDefault(double((L1.b * L2.c - L2.b * L1.c) / D));
    P.Y = RoundDefault(double((L1.c * L2.a - L2.c * L1.a) / D));
    // A crossing this far out counts as none, although P has already been written.
    return !(std::fabs(P.X) > 1e12 || std::fabs(P.Y) > 1e12);
}

bool SegCrossLine(double x1, double y1, double x2, double y2, const TALine& L, TAPoint& P)
{
    if (!LineCrossDot(LineByDots(x1, y1, x2, y2), L, P))
        return false;
    const TARect r = MakeARect(x1, y1, x2, y2);
    // The box gets a margin of 1.0 on each side: a horizontal or vertical segment has a box of no
    // width, and the rounded P could otherwise fall just outside it.
    return P.X >= r.x1 - 1.0 && P.X <= r.x2 + 1.0 && P.Y >= r.y1 - 1.0 && P.Y <= r.y2 + 1.0;
}

int LineCrossCircle(const TALine& L, double cx, double cy, double R, TAPoint& P1, TAPoint& P2)
{
    int n = 0;
    TExtended x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    const TExtended r = R;
    if (std::fabs(L.b) < kEps && std::fabs(L.a) < kEps)
        return 0;
    if (std::fabs(L.b) < kEps) {
        const TExtended x = -L.c / L.a;
        const TExtended D = r * r - (x - cx) * (x - cx);
        if (D < 0)
            return 0;
        x1 = x2 = x;
        y1 = cy + std::sqrt(D);
        y2 = cy - std::sqrt(D);
        n = std::fabs(D) < kEps ? 1 : 2;
    } else if (std::fabs(L.a) < kEps) {
        const TExtended y = -L.c / L.b;
        const TExtended D = r * r - (y - cy) * (y - cy);
        if (D < 0)
            return 0;
        y1 = y2 = y;
        x1 = cx + std::sqrt(D);
        x2 = cx - std::sqrt(D);
        n = std::fabs(D) < kEps ? 1 : 2;
    } else {
        const TExtended k = -L.a / L.b, m = -L.c / L.b;
        const TExtended A = 1 + k * k;
        const TExtended B = 2 * k * (m - cy) - 2 * TExtended(cx);
        const TExtended C = TExtended(cx) * cx + (m - cy) * (m - cy) - r * r;
        TExtended disc = B * B - 4 * A * C;
        // A discriminant within 1 of zero counts as tangency, so -0.5 still yields one point
        // instead of none.
        if (std::fabs(disc) < 1)
            disc = 0;
        if (disc < 0)
            return 0;
        x1 = (-B + std::sqrt(disc)) / (2 * A);
        x2 = (-B - std::sqrt(disc)) / (2 * A);
        y1 = k * x1 + m;
        y2 = k * x2 + m;
        n = disc == 0 ? 1 : 2;
    }
    P1 = TAPoint{RoundDefault(double(x1)), RoundDefault(double(y1))};
    // A tangent fills both outputs with the same point; when 0 is returned, neither is written.
    P2 = n == 1 ? P1 : TAPoint{RoundDefault(double(x2)), RoundDefault(double(y2))};
    return n;
}

int CircleCrossCircle(double x1, double y1, double r1, double x2, double y2, double r2, TAPoint& P1, TAPoint& P2)
{
    const double d = DotDist(x1, y1, x2, y2);
    // One circle lies wholly inside the other. Circles too far apart are not caught here;
    // LineCrossCircle finds no crossing for them.
    if (r1 < r2 ? r2 > r1 + d : r1 > r2 + d)
        return 0;
    if (d < 1)
        return 0;
    const TExtended X1 = x1, Y1 = y1, X2 = x2, Y2 = y2, R1 = r1, R2 = r2;
    // Subtracting one circle equation from the other leaves the line through both crossings.
    // Radius 5 at (0,0) and (6,0) gives 12x - 36 = 0, so x = 3 and y = 4 or -4.
    const TALine L{2 * (X2 - X1), 2 * (Y2 - Y1), -(R1 * R1 - R2 * R2 + X2 * X2 + Y2 * Y2 - X1 * X1 - Y1 * Y1)};
    return LineCrossCircle(L, x1, y1, r1, P1, P2);
}

bool ArcCenter(double& cx, double& cy, double x1, double y1, double x2, double y2, double R)
{
    const TExtended dx = TExtended(x2) - x1, dy = TExtended(y2) - y1;
    const TExtended h = std::sqrt(dx * dx + dy * dy) / 2;
    const TExtended mx = (TExtended(x1) + x2) / 2, my = (TExtended(y1) + y2) / 2;
    // Half the chord matching R means a half circle centred on the midpoint. This comes before the
    // R < h test so that a chord longer by a rounding error still succeeds.
    if (h > 0 && FloatEqual(double(h), R)) {
        cx = double(mx);
        cy = double(my);
        return true;
    }
    if (h <= 0 || R < h)
        return false;
    // Distance from chord midpoint to centre, by Pythagoras: (0,0) to (6,0) with R = 5 gives h =
    // 3, m = 4 and centre (3,4).
    const TExtended m = std::sqrt(TExtended(R) * R - h * h);
    TExtended ox, oy;
    if (SameValue(y1, y2)) {
        ox = 0;
        oy = x1 <= x2 ? m : -m;
    } else if (SameValue(x1, x2)) {
        ox = y1 >= y2 ? m : -m;
        oy = 0;
    } else {
        const TExtended k = -(TExtended(x2) - x1) / (TExtended(y2) - y1);
        // The offset (d, k * d) runs along the perpendicular of slope k and must have length m.
        // Its sign picks the side: (0,0) to (8,-6) with R = 13 gives m = 12, d = 7.2 and centre
        // (11.2, 6.6).
        TExtended d = std::sqrt(m * m / (k * k + 1));
        if (y1 < y2)
            d = -d;
        ox = d;
        oy = k * d;
    }
    cx = double(mx + ox);
    cy = double(my + oy);
    return true;
}

namespace {
// The angle between the radials through both points, and the centre's success.
bool SegmentAngle(double x1, double y1, double x2, double y2, double R, TExtended& t)
{
    double cx, cy;
    if (!ArcCenter(cx, cy, x1, y1, x2, y2, R))
        return false;
    // The raw difference may belong to either arc: radials at 350 and 10 give 340, not 20. The
    // callers fold it to the arc they need.
    t = std::fabs(TExtended(LineAngle(cx, cy, x2, y2)) - LineAngle(cx, cy, x1, y1));
    return true;
}
}

double ArcArea(double x1, double y1, double x2, double y2, double R)
{
    TExtended t;
    if (!SegmentAngle(x1, y1, x2, y2, R, t))
        return 0;
    if (t > 180)
        t = 360 - t;
    const TExtended r2 = TExtended(R) * R, half = t / 2 / kDeg;
    // Circle sector minus the triangle between the chord and the centre, divided by a million. R =
    // 1000 and t = 90 give 0.7854 - 0.5 = 0.2854.
    return double((r2 * std::numbers::pi_v<long double> / 360 * t - r2 * std::sin(half) * std::cos(half)) / 1000000);
}

double ArcBigArea(double x1, double y1, double x2, double y2, double R)
{
    TExtended t;
    if (!SegmentAngle(x1, y1, x2, y2, R, t))
        return 0;
    if (t < 180)
        t = 360 - t;
    // Half the angle of the remaining minor arc. Here the triangle is added to the sector: R =
    // 1000 and t = 270 give 2.3562 + 0.5 = 2.8562.
    const TExtended r2 = TExtended(R) * R, m = (180 - t / 2) / kDeg;
    return double((r2 * std::numbers::pi_v<long double> / 360 * t + r2 * std::sin(m) * std::cos(m)) / 1000000);
}

double TriangleArea(double x1, double y1, double x2, double y2, double x3, double y3)
{
    // The area is signed: (0,0), (4,0), (0,3) gives 6, and swapping two corners gives -6.
    return (x1 * y2 - y1 * x2 + x2 * y3 - y2 * x3 + x3 * y1 - y3 * x1) / 2;
}

TARect MakeARect(double x1, double y1, double x2, double y2)
{
    return TARect{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

// R must already cover a real point, since a default rectangle of zeros would keep the origin
// inside the result.
void ARectAddDot(TARect& R, double x, double y)
{
    if (x < R.x1)
        R.x1 = x;
    if (x > R.x2)
        R.x2 = x;
    if (y < R.y1)
        R.y1 = y;
    if (y > R.y2)
        R.y2 = y;
}

double OverlapLen(double a1, double a2, double b1, double b2)
{
    if (a1 > a2)
        std::swap(a1, a2);
    if (b1 > b2)
        std::swap(b1, b2);
    // Intervals that merely touch, or lie apart, give 0.
    const double lo = std::max(a1, b1), hi = std::min(a2, b2);
    return hi > lo ? hi - lo : 0;
}

void SwapDot(TAPoint& P, TAPoint& Q)
{
    std::swap(P, Q);
}

bool SameDot(double x1, double y1, double x2, double y2)
{
    return std::fabs(TExtended(x1) - x2) < 1.0L && std::fabs(TExtended(y1) - y2) < 1.0L;
}
