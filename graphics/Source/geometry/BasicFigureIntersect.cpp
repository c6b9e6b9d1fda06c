// Intersections with circles and arcs, overlap lengths, tangent points and the
// box-crossing tests of the drawing editor's selection.
#include "BasicFigureFunction.h"

#include "FloatUtils.h"
#include "GeoMath.h"
#include "LinearAlgebra.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
constexpr double kPi = std::numbers::pi;
// Slack for touching tests: a line this close to a circle's radius counts as tangent, and the
// selection box grows by it on each side.
constexpr double kHitEps = 0.05;
constexpr double kOneDegree = 0.017453292519943295;

// Keeps the candidates that pass accept, first accepted first.
template <class Accept>
int filterPoints(int n, TVec2& p1, TVec2& p2, Accept accept)
{
    // Both candidates are copied first because p1 is overwritten while the loop is still testing.
    // If only the second passes, it moves into p1, so callers can read the first k results without
    // gaps.
    const TVec2 c[2] = {p1, p2};
    int k = 0;
    for (int i = 0; i < n; ++i)
        if (accept(c[i]))
            (k++ == 0 ? p1 : p2) = c[i];
    return k;
}

TVec2 arcPoint(const TAArc& arc, double degrees)
{
    return arc.Center + TVec2(arc.Radius, 0).Roate(degrees);
}

// The circles' radii equal within t and centres closer than 0.001 of the smaller radius.
bool sameCircle(const TACircle& c1, const TACircle& c2, double t, double& r)
{
    // r is not set on this return, so callers read it only after a true result.
    if (!IsZeroEps(c1.Radius - c2.Radius, t))
        return false;
    r = std::min(c1.Radius, c2.Radius);
    return geo::Div(TLinearAlgebra::DistBetween(c1.Center, c2.Center), r) <= 0.001;
}

bool inGrownBox(const TVec2& p, const TARect& box)
{
    return p.X >= box.X1() - kHitEps && p.X <= box.X2() + kHitEps && p.Y >= box.Y1() - kHitEps &&
           p.Y <= box.Y2() + kHitEps;
}

// The box edges in the order the crossing tests try them.
void boxEdges(const TARect& b, TASegment (&e)[4])
{
    e[0] = MakeASegment(TVec2(b.X1(), b.Y1()), TVec2(b.X2(), b.Y1()));
    e[1] = MakeASegment(TVec2(b.X2(), b.Y2()), TVec2(b.X2(), b.Y1()));
    e[2] = MakeASegment(TVec2(b.X2(), b.Y2()), TVec2(b.X1(), b.Y2()));
    e[3] = MakeASegment(TVec2(b.X1(), b.Y1()), TVec2(b.X1(), b.Y2()));
}
}  // namespace

// ---- intersections

int ALineInterACircle(const TALine& line, const TACircle& circle, TVec2& p1, TVec2& p2)
{
    const double d = DistToALine(circle.Center, line);
    const TVec2 f = ProjectToALine(circle.Center, line);
    // Tangency is tested before the miss below, so a line just outside the circle, within kHitEps,
    // still touches it. The foot of the perpendicular is then the one result and p2 is left as it
    // was.
    if (IsZeroEps(d - circle.Radius, kHitEps)) {
        p1 = f;
        return 1;
    }
    if (d >= circle.Radius)
        return 0;
    // Half the chord by Pythagoras: radius 5 and distance 3 give h = 4, so the points lie 4 before
    // and 4 after the foot. p1 is the one further back along the line's direction.
    const double h = geo::Sqrt(circle.Radius * circle.Radius - d * d);
    TVec2 u = line.Vector;
    TLinearAlgebra::Normalize(u);
    p1 = f - u * h;
    p2 = f + u * h;
    return 2;
}

int ALineInterAArc(const TALine& line, const TAArc& arc, TVec2& p1, TVec2& p2, double t)
{
    // The arc is first taken as its full circle; the filter then drops the points outside its
    // sweep, with t as the tolerance.
    const int n = ALineInterACircle(line, arc, p1, p2);
    return filterPoints(n, p1, p2, [&](const TVec2& p) { return PointOnAArc(p, arc, t); });
}

int ASegmentInterACircle(const TASegment& seg, const TACircle& circle, TVec2& p1, TVec2& p2, double t)
{
    // The segment is first extended to its whole line, then points beyond its ends are dropped. A
    // segment lying well inside the circle therefore gives 0, although its line crosses twice.
    const int n = ALineInterACircle(ALineOfPoints(seg.StartPoint, seg.EndPoint), circle, p1, p2);
    return filterPoints(n, p1, p2, [&](const TVec2& p) { return PointOnASegment(p, seg, t); });
}

int ASegmentInterAArc(const TASegment& seg, const TAArc& arc, TVec2& p1, TVec2& p2, double t)
{
    const int n = ALineInterAArc(ALineOfPoints(seg.StartPoint, seg.EndPoint), arc, p1, p2, t);
    return filterPoints(n, p1, p2, [&](const TVec2& p) { return PointOnASegment(p, seg, t); });
}

int ACircleInterACircle(const TACircle& c1, const TACircle& c2, TVec2& p1, TVec2& p2)
{
    const double D = TLinearAlgebra::DistBetween(c1.Center, c2.Center);
    const double delta = std::abs(c1.Radius - c2.Radius);
    const double sum = c1.Radius + c2.Radius;
    // Circles cross when the centre distance lies between the difference and the sum of the radii,
    // with 1e-5 of slack for tangency. Requiring D > 1 also turns away concentric circles and
    // keeps the divisors below away from zero.
    if (!(D > 1 && (D > delta || IsZeroEps(D - delta, 1e-5)) && (D < sum || IsZeroEps(D - sum, 1e-5))))
        return 0;
    const double x1 = c1.Center.X, y1 = c1.Center.Y, x2 = c2.Center.X, y2 = c2.Center.Y;
    const double k = c1.Radius * c1.Radius - c2.Radius * c2.Radius + x2 * x2 + y2 * y2 - x1 * x1 - y1 * y1;
    TALine radical;
    if (IsZeroEps(y1 - y2, 1e-5)) {
        radical.Point = TVec2(geo::Div(k, 2 * (x2 - x1)), 0);
        radical.Vector = TVec2(0, 1);
    } else {
        // The line is taken where it meets x = 0, which needs y1 and y2 to differ; level centres
        // went to the branch above. Its direction is perpendicular to the line joining the
        // centres.
        radical.Point = TVec2(0, geo::Div(k, 2 * (y2 - y1)));
        radical.Vector = TVec2(2 * (y2 - y1), -2 * (x2 - x1));
    }
    // The kHitEps tangency rule applies here too: two circles of radius 5 with centres 9.95 apart
    // pass at distance 4.975 and give one point, not two.
    return ALineInterACircle(radical, c1, p1, p2);
}

int ACircleInterAArc(const TACircle& circle, const TAArc& arc, TVec2& p1, TVec2& p2, double t)
{
    const int n = ACircleInterACircle(circle, arc, p1, p2);
    return filterPoints(n, p1, p2, [&](const TVec2& p) { return PointOnAArc(p, arc, t); });
}

int AArcInterAArc(const TAArc& a1, const TAArc& a2, TVec2& p1, TVec2& p2, double t)
{
    const int n = ACircleInterACircle(a1, a2, p1, p2);
    return filterPoints(n, p1, p2,
                        [&](const TVec2& p) { return PointOnAArc(p, a1, t) && PointOnAArc(p, a2, t); });
}

bool AArcCommonEnd(const TAArc& a1, const TAArc& a2, TVec2& p, double t)
{
    TVec2 q1, q2;
    // Arcs on one circle get past this test because ACircleInterACircle returns 0 for centres that
    // close. Arcs that really cross have no common end in the sense used here.
    if (AArcInterAArc(a1, a2, q1, q2, t) > 0)
        return false;
    if (!IsZeroEps(a1.Center.X - a2.Center.X, t) || !IsZeroEps(a1.Center.Y - a2.Center.Y, t) ||
        !IsZeroEps(a1.Radius - a2.Radius, t))
        return false;
    double s1, e1, s2, e2;
    GetArcAngles(a1, s1, e1);
    GetArcAngles(a2, s2, e2);
    // Takes off whole turns above 360 before converting, so 370 degrees and 10 degrees compare as
    // equal.
    auto rad = [](double a) {
        while (a > 360)
            a -= 360;
        return a * kPi / 180;
    };
    s1 = rad(s1);
    e1 = rad(e1);
    s2 = rad(s2);
    e2 = rad(e2);
    auto near = [](double a, double b) { return IsZeroEps(a - b, kOneDegree); };
    double theta;
    // The start of a1 is tried before its end, so if both ends meet a2 the start point is
    // returned. With a1 from 0 to 90 and a2 from 90 to 180, only e1 matches and p lies straight
    // above the centre.
    if (near(s1, s2) || near(s1, e2))
        theta = s1;
    else if (near(e1, s2) || near(e1, e2))
        theta = e1;
    else
        return false;
    p = TVec2(a1.Center.X + a1.Radius * std::cos(theta), a1.Center.Y + a1.Radius * std::sin(theta));
    return true;
}

// ---- overlap lengths

double IntervalOverlapLen(double a1, double a2, double b1, double b2)
{
    // The ends of either interval may come in any order. For 0 to 10 and 15 to 5 this is min(10,
    // 15) - max(0, 5) = 5; a negative value means a gap and becomes 0.
    const double r = std::min(std::max(a1, a2), std::max(b1, b2)) - std::max(std::min(a1, a2), std::min(b1, b2));
    return r < 0 ? 0 : r;
}

// Adds up the overlap at each whole-turn offset, since two arcs can meet at both ends. For 0 to
// 270 and 180 to 450 the first overlap is 90; moving the second range to -180 to 90 adds another
// 90, in total 180 degrees.
double AngleRangeOverlap(double s1, double e1, double s2, double e2)
{
    double r = IntervalOverlapLen(s1, e1, s2, e2);
    // Shift the range that ends later back by whole turns until it ends first.
    const bool firstLater = e1 > e2;
    // These are references to the by-value parameters, so shifting s and e also changes what
    // IntervalOverlapLen reads in the loop, while the caller's values stay as they were.
    double& s = firstLater ? s1 : s2;
    double& e = firstLater ? e1 : e2;
    const double& otherEnd = firstLater ? e2 : e1;
    for (int i = 0; i < 10; ++i) {
        if (!(otherEnd < e))
            return r;
        s -= 360;
        e -= 360;
        r += IntervalOverlapLen(s1, e1, s2, e2);
    }
    // A range that still ends later after ten turns gives 0, and the sum so far is dropped.
    return otherEnd < e ? 0 : r;
}

double ASegmentOverlapLen(const TASegment& s1, const TASegment& s2, double t)
{
    if (!SegmentsSameLine(s1.StartPoint, s1.EndPoint, s2.StartPoint, s2.EndPoint, 0.02, t))
        return 0;
    const TALine line = ALineOfPoints(s2.StartPoint, s2.EndPoint);
    // Positions are measured along s2 from its start, which makes s2 the interval from 0 to its
    // length. This relies on line.Vector having unit length; s1 may run either way, as
    // IntervalOverlapLen sorts the ends.
    const double a = TLinearAlgebra::Dot(ProjectToALine(s1.StartPoint, line) - s2.StartPoint, line.Vector);
    const double b = TLinearAlgebra::Dot(ProjectToALine(s1.EndPoint, line) - s2.StartPoint, line.Vector);
    return IntervalOverlapLen(a, b, 0, TLinearAlgebra::DistBetween(s2.StartPoint, s2.EndPoint));
}

double ACircleOverlapLen(const TACircle& c1, const TACircle& c2, double t)
{
    double r;
    if (!sameCircle(c1, c2, t, r))
        return 0;
    return 2 * kPi * r;
}

double ACircleAArcOverlapLen(const TACircle& circle, const TAArc& arc, double t)
{
    double r;
    if (!sameCircle(circle, arc, t, r))
        return 0;
    // The sweep is signed, so its size counts; a full turn or more is capped at one circumference.
    if (arc.SweepAngle > -360 && arc.SweepAngle < 360)
        return r * std::abs(arc.SweepAngle) * kPi / 180;
    return 2 * kPi * r;
}

double AArcOverlapLen(const TAArc& a1, const TAArc& a2, double t)
{
    double r;
    if (!sameCircle(a1, a2, t, r))
        return 0;
    double s1, e1, s2, e2;
    GetArcAngles(a1, s1, e1);
    GetArcAngles(a2, s2, e2);
    const double overlap = AngleRangeOverlap(s1, e1, s2, e2);
    return overlap > 0 ? r * overlap * kPi / 180 : 0;
}

// ---- tangents and box crossings

int ACircleTangentPoints(const TACircle& circle, const TVec2& p, TVec2& t1, TVec2& t2)
{
    // A point on the circle is its own tangent point. This has to come before the inside test, and
    // together they leave only outside points, where Radius / D is below 1 for the arc cosine.
    if (PointOnACircle(p, circle, kHitEps)) {
        t1 = p;
        return 1;
    }
    if (PointInACircle(circle, p, kHitEps))
        return 0;
    const double D = TLinearAlgebra::DistBetween(p, circle.Center);
    // Angle at the centre between the direction to p and each tangent point, in degrees for
    // Rotate. Radius 5 and D = 10 give 60, so the points lie 60 degrees to either side of that
    // direction.
    const double alpha = geo::ArcCos(circle.Radius / D) * 180 / kPi;
    TVec2 u = p - circle.Center;
    TLinearAlgebra::Normalize(u);
    t1 = circle.Center + TLinearAlgebra::Rotate(u, alpha) * circle.Radius;
    t2 = circle.Center + TLinearAlgebra::Rotate(u, -alpha) * circle.Radius;
    return 2;
}

int AArcTangentPoints(const TAArc& arc, const TVec2& p, TVec2& t1, TVec2& t2, double t)
{
    const int n = ACircleTangentPoints(arc, p, t1, t2);
    return filterPoints(n, t1, t2, [&](const TVec2& q) { return PointOnAArc(q, arc, t); });
}

bool ASegmentCrossARect(const TASegment& seg, const TARect& box)
{
    // An end inside the box settles it at once and also catches a segment lying wholly inside,
    // which crosses no edge.
    if (inGrownBox(seg.StartPoint, box) || inGrownBox(seg.EndPoint, box))
        return true;
    TASegment edges[4];
    boxEdges(box, edges);
    TVec2 p;
    for (const TASegment& e : edges)
        if (ASegmentInterASegment(seg, e, p, kHitEps))
            return true;
    return false;
}

bool AArcCrossARect(const TAArc& arc, const TARect& box)
{
    if (inGrownBox(arcPoint(arc, arc.StartAngle), box) ||
        inGrownBox(arcPoint(arc, arc.StartAngle + arc.SweepAngle), box))
        return true;
    TASegment edges[4];
    boxEdges(box, edges);
    TVec2 p1, p2;
    // Only the arc's curve counts here: a box lying well within the arc's circle, touched by
    // neither the curve nor its ends, gives false.
    for (const TASegment& e : edges)
        if (ASegmentInterAArc(e, arc, p1, p2, kHitEps) > 0)
            return true;
    return false;
}
