/*
 * Builds, measures, tests and intersects boxes, lines, segments and arcs, and converts boxes and
 * point arrays to stream, text and XML forms. The tests build on one another: a segment crossing
 * is found on infinite lines first, then checked against each segment within a tolerance. An
 * intersection can therefore write its out point and still return false, so the point counts only
 * after true. Arc builders that find no solution leave the arc alone, so it needs a usable value
 * beforehand. Text is read by one scanner that hands each number to a callback.
 */
#include "BasicFigureFunction.h"

#include "FloatUtils.h"
#include "GeoMath.h"
#include "LinearAlgebra.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

namespace {
constexpr double kPi = std::numbers::pi;
// The shortest length TLinearAlgebra::Normalize gives a direction.
constexpr double kNormalizeEps = 1e-5;

TVec2 polar(const TVec2& centre, double radius, double degrees)
{
    return centre + TVec2(radius, 0).Roate(degrees);
}

// Walks "(a,b,...)" groups: onOpen at each "(", onNumber with the text before
// each "," and (closing = true) before each ")". Characters outside groups are
// skipped. The last character is only taken when it closes a group, so a
// trailing separator of the written forms is no number.
void scanGroups(const QString& str, const std::function<void()>& onOpen,
                const std::function<void(const QString&, bool)>& onNumber)
{
    // For "(1,2),(3,4)" the calls are open, 1, 2 closing, open, 3, 4 closing. In "(1,2" the loop
    // stops at the last character, so 2 is not reported.
    bool inGroup = false;
    QString buf;
    const qsizetype n = str.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = str[i];
        if (i == n - 1 && ch != QLatin1Char(')'))
            break;
        if (ch == QLatin1Char('(')) {
            inGroup = true;
            buf.clear();
            onOpen();
        } else if (!inGroup) {
            continue;
        } else if (ch == QLatin1Char(',')) {
            onNumber(buf, false);
            buf.clear();
        } else if (ch == QLatin1Char(')')) {
            onNumber(buf, true);
            buf.clear();
            inGroup = false;
        } else {
            buf += ch;
        }
    }
}

double numberOf(const QString& text)
{
    return StrToFloatDef(text, 0);
}

using NumberText = QString (*)(double);

QString rectText(const TARect& r, NumberText num)
{
    // The trailing comma belongs to the form; the scanner stops before it when the text is read
    // back.
    return QStringLiteral("(%1,%2,%3,%4),").arg(num(r.X1()), num(r.Y1()), num(r.X2()), num(r.Y2()));
}

QString pointsText(const TPoint2DArray& points, NumberText num)
{
    QString s;
    for (const TVec2& p : points)
        s += QStringLiteral("(%1,%2),").arg(num(p.X), num(p.Y));
    // For an empty array there is no comma to remove, and chop leaves an empty string as it is.
    s.chop(1);
    return s;
}

TVec2 farPoint(const TALine& l)
{
    return l.Point + l.Vector * 1000;
}

// The single crossing of the lines through a0-a1 and b0-b1.
bool linesCross(const TVec2& a0, const TVec2& a1, const TVec2& b0, const TVec2& b1, TVec2& p)
{
    const TVec2 pts[4] = {a0, a1, b0, b1};
    return TLinearAlgebra::TestInter(pts, p);
}

bool linesCross(const TALine& l1, const TALine& l2, TVec2& p)
{
    return linesCross(l1.Point, farPoint(l1), l2.Point, farPoint(l2), p);
}
}  // namespace

// ---- TARect

TARect TARect::Create(const TVec2& p, double radius)
{
    return TARect(p.X - radius, p.Y - radius, p.X + radius, p.Y + radius);
}

TARect TARect::Create(const TVec2& p1, const TVec2& p2)
{
    return ARectOfPoints(p1, p2);
}

TARect TARect::Create(const TVec2& p, double width, double height)
{
    return TARect(p.X - width / 2, p.Y - height / 2, p.X + width / 2, p.Y + height / 2);
}

double TARect::Width() const
{
    // The absolute value hides swapped corners: a box fresh from ClearARect has a width of 2e100,
    // so test ARectIsEmpty before measuring.
    return std::abs(X2() - X1());
}

double TARect::Height() const
{
    return std::abs(Y2() - Y1());
}

double TARect::Area() const
{
    return std::abs((Y2() - Y1()) * (X2() - X1()));
}

TVec2 TARect::Center() const
{
    return TVec2((BottomLeft.X + TopRight.X) / 2, (BottomLeft.Y + TopRight.Y) / 2);
}

TARect& TARect::Extend(double x, double y)
{
    // Each side moves by the full amount, so the width grows by twice x. Negative amounts shrink
    // and can invert the box: 0..10 extended by -6 becomes 6..4, which ARectIsEmpty reports as
    // empty.
    X1() -= x;
    X2() += x;
    Y1() -= y;
    Y2() += y;
    return *this;
}

TARect& TARect::Extend(double size)
{
    return Extend(size, size);
}

TARect& TARect::ExpandTo(const TVec2& p)
{
    // Growing from a zeroed box keeps the origin inside the result. To fit points alone, start
    // from ClearARect.
    X1() = std::min(X1(), p.X);
    Y1() = std::min(Y1(), p.Y);
    X2() = std::max(X2(), p.X);
    Y2() = std::max(Y2(), p.Y);
    return *this;
}

void TARect::Zero()
{
    *this = TARect();
}

bool TARect::IsZero() const
{
    return IsZeroEps(X1(), 0) && IsZeroEps(Y1(), 0) && IsZeroEps(X2(), 0) && IsZeroEps(Y2(), 0);
}

bool TARect::IsValid() const
{
    return BottomLeft.IsValid() && TopRight.IsValid();
}

QString TARect::ToString() const
{
    return rectText(*this, geo::FormatGeneral);
}

void TARect::FromString(const QString& str)
{
    Zero();
    // The count runs on across groups, and numbers after the fourth are dropped. Missing ones stay
    // zero: "(5,6,7)" sets X1, Y1 and X2 and leaves Y2 at 0. The corners are taken as written,
    // without sorting.
    int count = 0;
    scanGroups(
        str, [] {},
        [&](const QString& num, bool) {
            switch (++count) {
            case 1: X1() = numberOf(num); break;
            case 2: Y1() = numberOf(num); break;
            case 3: X2() = numberOf(num); break;
            case 4: Y2() = numberOf(num); break;
            default: break;
            }
        });
}

// ---- construction and boxes

TALine MakeALine(const TVec2& point, const TVec2& direction)
{
    TALine l{point, direction};
    TLinearAlgebra::Normalize(l.Vector);
    return l;
}

TALine ALineOfPoints(const TVec2& p1, const TVec2& p2)
{
    return MakeALine(p1, p2 - p1);
}

TASegment MakeASegment(const TVec2& p1, const TVec2& p2)
{
    return TASegment{p1, p2};
}

TACircle MakeACircle(const TVec2& centre, double radius)
{
    return TACircle{centre, radius};
}

TAArc MakeAArc(const TVec2& centre, double radius, double startAngle, double sweepAngle)
{
    TAArc a;
    a.Center = centre;
    a.Radius = radius;
    a.StartAngle = startAngle;
    a.SweepAngle = sweepAngle;
    return a;
}

TAArc AArcFromCenterStart(const TVec2& centre, const TVec2& startPoint, double sweepAngle)
{
    return MakeAArc(centre, TLinearAlgebra::DistBetween(centre, startPoint), PointsAngle(centre, startPoint),
                    sweepAngle);
}

void AArcFrom2PointsRadius(const TVec2& p1, const TVec2& p2, double radius, bool counterClockwise, bool largeArc,
                           TAArc& arc)
{
    const double d = TLinearAlgebra::DistBetween(p1, p2);
    if (d > 2 * radius)
        return;
    const TVec2 m = (p1 + p2) * 0.5;
    // When the chord is a diameter the centre is its midpoint and both arcs are half circles, so
    // largeArc makes no difference and the sweep is set to exactly 180 either way.
    if (IsZeroEps(d - 2 * radius, 1e-5)) {
        arc.Center = m;
        arc.Radius = radius;
        arc.StartAngle = PointsAngle(m, p1);
        arc.SweepAngle = counterClockwise ? 180 : -180;
        return;
    }
    TVec2 u = p2 - p1;
    TLinearAlgebra::Normalize(u);
    // The centre lies on the chord's bisector at height h, and the two flags choose the side. From
    // (0,0) to (2,0) with radius sqrt(2), counter-clockwise and small, h is 1, the centre is
    // (1,1), the start is 225 and the sweep 315 - 225 = 90. With largeArc the centre is (1,-1) and
    // the sweep 45 - 135 + 360 = 270.
    const double h = geo::Sqrt(radius * radius - d * d / 4);
    const TVec2 n = (counterClockwise != largeArc) ? TVec2(-u.Y, u.X) : TVec2(u.Y, -u.X);
    const TVec2 centre = m + n * h;
    const double start = PointsAngle(centre, p1);
    double sweep = PointsAngle(centre, p2) - start;
    // Both angles lie in [0, 360), so their difference is less than a full turn and one correction
    // is enough to give it the sign of the wanted direction.
    if (!counterClockwise && sweep > 0)
        sweep -= 360;
    if (counterClockwise && sweep < 0)
        sweep += 360;
    arc.Center = centre;
    arc.Radius = radius;
    arc.StartAngle = start;
    arc.SweepAngle = sweep;
}

void AArcFrom3Points(const TVec2& a, const TVec2& b, const TVec2& c, TAArc& arc)
{
    if (SegmentsSameLine(a, b, b, c, 0.002, 0.005))
        return;
    TVec2 u1 = a - b, u2 = b - c;
    TLinearAlgebra::Normalize(u1);
    TLinearAlgebra::Normalize(u2);
    // Each bisector starts at a chord's midpoint and runs along the chord's direction turned by 90
    // degrees; the centre is where the two meet.
    const TALine bis1{(a + b) * 0.5, TVec2(-u1.Y, u1.X)};
    const TALine bis2{(b + c) * 0.5, TVec2(-u2.Y, u2.X)};
    TVec2 centre;
    // Bisectors without a single crossing (two equal points) leave the arc as it was.
    if (!linesCross(bis1, bis2, centre))
        return;
    const double s = PointsAngle(centre, a);
    double e = PointsAngle(centre, c);
    // The turn at b decides the sign of the sweep. For (0,-1), (1,0), (0,1) the angles are s 270
    // and e 90; the turn is counter-clockwise, so e becomes 450 and the sweep 180.
    if (PointsCounterClockwise(a, b, c)) {
        if (s > e)
            e += 360;
    } else if (s < e) {
        e -= 360;
    }
    arc.Center = centre;
    arc.Radius = TLinearAlgebra::DistBetween(a, centre);
    arc.StartAngle = s;
    arc.SweepAngle = e - s;
}

TARect ARectOfPoints(const TVec2& p1, const TVec2& p2)
{
    return ARectOfCoords(p1.X, p1.Y, p2.X, p2.Y);
}

TARect ARectOfCoords(double x1, double y1, double x2, double y2)
{
    return TARect(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
}

void ClearARect(TARect& box)
{
    // The corners are inverted so that the first included point sets all four sides.
    box = TARect(EmptyRectCoord, EmptyRectCoord, -EmptyRectCoord, -EmptyRectCoord);
}

void ARectIncludePoint(TARect& box, const TVec2& p)
{
    box.ExpandTo(p);
}

bool ARectIsEmpty(const TARect& box)
{
    // The comparison is strict, so a box around a single point, or a flat one, does not count as
    // empty.
    return box.X1() > box.X2() || box.Y1() > box.Y2();
}

// ---- angles

double NormalizeAngle(double angle)
{
    // This cut-off limits the loops below to about ten turns. Within it, -90 becomes 270 and 720
    // stops at 360.
    if (angle > 3600 || angle < -3600)
        return 0;
    while (angle < 0)
        angle += 360;
    while (angle > 360)
        angle -= 360;
    return angle;
}

double PointsAngle(const TVec2& from, const TVec2& to)
{
    return (to - from).Angle();
}

double ALineAngle(const TALine& line)
{
    return line.Vector.Angle();
}

double GetArcAngles(const TAArc& arc, double& start, double& end)
{
    if (arc.SweepAngle > 0) {
        start = NormalizeAngle(arc.StartAngle);
        end = start + arc.SweepAngle;
    } else {
        // A clockwise arc is turned round by starting at its far end: start 30 with sweep -60
        // gives the range 330 to 390. The end may exceed 360, so compare it as a range and not as
        // a direction.
        start = NormalizeAngle(arc.StartAngle + arc.SweepAngle);
        end = start - arc.SweepAngle;
    }
    return end;
}

bool AngleInArc(double angle, double start, double sweep, double tolerance)
{
    // An angle slightly below start would normalise to almost 360 and fail the sweep test, so
    // closeness to start is checked first.
    if (IsZeroEps(angle - start, tolerance))
        return true;
    double v = NormalizeAngle(angle - start);
    if (sweep > 0)
        return v < sweep || IsZeroEps(v - sweep, tolerance);
    // For a clockwise sweep the offset is counted backwards from start: with start 90 and sweep
    // -60, the angle 45 gives 315 - 360 = -45, which lies inside.
    v -= 360;
    return sweep < v || IsZeroEps(v - sweep, tolerance);
}

// ---- point tests

bool PointOnALine(const TVec2& p, const TALine& line, double t)
{
    return IsZeroEps(DistToALine(p, line), t);
}

bool PointOnASegment(const TVec2& p, const TASegment& seg, double t)
{
    // Length, Normalize, PointToLine and Dot worked out once, in place, with
    // the same arithmetic: every candidate crossing is tested here twice.
    const double dx = seg.EndPoint.X - seg.StartPoint.X, dy = seg.EndPoint.Y - seg.StartPoint.Y;
    const double len = std::sqrt(dx * dx + dy * dy);
    const double tol = t == 0 ? DefaultZeroEps : t;  // IsZeroEps's rule
    // A segment too short to have a direction (as Normalize finds) is its start point.
    if (std::abs(len) <= kNormalizeEps)
        return IsZeroEps(TLinearAlgebra::DistBetween(p, seg.StartPoint), t);
    const double ux = dx / len, uy = dy / len;
    // The perpendicular distance is tested first, in a negated form that also rejects NaN
    // coordinates.
    const double wx = p.X - seg.StartPoint.X, wy = p.Y - seg.StartPoint.Y;
    // the distance to the line: along the direction's perpendicular (-uy, ux)
    if (!(std::abs(wx * -uy + wy * ux) <= tol))
        return false;
    // c is the distance along the segment from its start, and the tolerance reaches past both
    // ends. On (0,0) to (10,0) with tolerance 0.05, the point (10.03, 0.02) is accepted and
    // (10.06, 0) is not.
    const double c = wx * ux + wy * uy;
    return (std::abs(c) <= tol || c > 0) && (c < len || std::abs(c - len) <= tol);
}

bool PointOnACircle(const TVec2& p, const TACircle& circle, double t)
{
    return IsZeroEps(TLinearAlgebra::DistBetween(p, circle.Center) - circle.Radius, t);
}

bool PointInACircle(const TACircle& circle, const TVec2& p, double t)
{
    // Comparing squares avoids a root. The test is strict, so a point exactly at Radius + t is
    // outside.
    const double r = circle.Radius + t;
    return r * r > (p - circle.Center).SquareLength();
}

bool PointOnAArc(const TVec2& p, const TAArc& arc, double t)
{
    if (!PointOnACircle(p, arc, t))
        return false;
    // t is a length, so it is converted to the angle that spans it on this arc: 0.1 at radius 10
    // is about 0.57 degrees.
    return AngleInArc(PointsAngle(arc.Center, p), arc.StartAngle, arc.SweepAngle,
                      geo::Div(t * 180, arc.Radius * kPi));
}

bool PointsContain(const TPoint2DArray& points, const TVec2& p, int count)
{
    // count is capped at the array's size, so a larger value simply searches the whole array.
    const int n = std::min<int>(count, static_cast<int>(points.size()));
    for (int i = 0; i < n; ++i)
        if (points[static_cast<size_t>(i)].Equal(p, 1e-5))
            return true;
    return false;
}

bool PointsCounterClockwise(const TVec2& a, const TVec2& b, const TVec2& c)
{
    // This is twice the signed area of the triangle; collinear points give zero and so count as
    // not counter-clockwise.
    return a.X * b.Y - b.X * a.Y + b.X * c.Y - c.X * b.Y + c.X * a.Y - a.X * c.Y > 0;
}

int ProjectionSign(const TVec2& origin, const TVec2& p, const TVec2& dir, double t)
{
    // The dot product scales with the length of dir, so t is a distance only when dir is a unit
    // vector.
    const double d = TLinearAlgebra::Dot(p - origin, dir);
    if (d < -t)
        return -1;
    if (d > t)
        return 1;
    return 0;
}

// ---- projections and distances

TVec2 ProjectToALine(const TVec2& p, const TALine& line)
{
    // A local copy is normalised, so the line's vector need not be a unit one.
    TVec2 u = line.Vector;
    TLinearAlgebra::Normalize(u);
    return line.Point + u * TLinearAlgebra::Dot(u, p - line.Point);
}

double DistToALine(const TVec2& p, const TALine& line)
{
    const TVec2 pts[2] = {line.Point, line.Point + line.Vector * 1000};
    return TLinearAlgebra::PointToLine(p, pts);
}

double DistToASegment(const TVec2& p, const TASegment& seg)
{
    // The perpendicular distance holds only where the projection falls within the segment;
    // elsewhere the nearer end decides.
    if (TLinearAlgebra::IsProjIn(p, seg.StartPoint, seg.EndPoint, 1e-5)) {
        const TVec2 pts[2] = {seg.StartPoint, seg.EndPoint};
        return TLinearAlgebra::PointToLine(p, pts);
    }
    return std::min(TLinearAlgebra::DistBetween(p, seg.StartPoint), TLinearAlgebra::DistBetween(p, seg.EndPoint));
}

double DistToASegmentClamped(const TVec2& p, const TVec2& a, const TVec2& b)
{
    const TVec2 d = b - a;
    const double l2 = d.SquareLength();
    // A segment without length is treated as a point, which also keeps the division below from
    // dividing by zero.
    if (l2 == 0)
        return TLinearAlgebra::DistBetween(p, a);
    // t is the projection as a fraction of the segment. For a (0,0), b (4,0) and p (6,0) it is 24
    // / 16 = 1.5, past the end, so the result is the distance 2 to b.
    const double t = TLinearAlgebra::Dot(d, p - a) / l2;
    if (t <= 0)
        return TLinearAlgebra::DistBetween(p, a);
    if (t >= 1)
        return TLinearAlgebra::DistBetween(p, b);
    return TLinearAlgebra::DistBetween(p, a + d * t);
}

double DistToAArc(const TVec2& p, const TAArc& arc)
{
    // Within the sweep the nearest arc point lies on the ray from the centre through p; outside
    // it, the nearest is one of the two ends.
    if (AngleInArc(PointsAngle(arc.Center, p), arc.StartAngle, arc.SweepAngle, 1e-5))
        return std::abs(TLinearAlgebra::DistBetween(p, arc.Center) - arc.Radius);
    const TVec2 s = polar(arc.Center, arc.Radius, arc.StartAngle);
    const TVec2 e = polar(arc.Center, arc.Radius, arc.StartAngle + arc.SweepAngle);
    return std::min(TLinearAlgebra::DistBetween(p, s), TLinearAlgebra::DistBetween(p, e));
}

double DistBetweenASegments(const TASegment& s1, const TASegment& s2)
{
    TVec2 p;
    // Segments that cross, or miss crossing by no more than the 0.05 tolerance, are at distance 0.
    // Otherwise the shortest gap between two segments touches an end of one of them, so four
    // end-to-segment distances cover it.
    if (ASegmentInterASegment(s1, s2, p, 0.05))
        return 0;
    return std::min({DistToASegmentClamped(s1.StartPoint, s2.StartPoint, s2.EndPoint),
                     DistToASegmentClamped(s1.EndPoint, s2.StartPoint, s2.EndPoint),
                     DistToASegmentClamped(s2.StartPoint, s1.StartPoint, s1.EndPoint),
                     DistToASegmentClamped(s2.EndPoint, s1.StartPoint, s1.EndPoint)});
}

// ---- line and segment intersections

bool ALineInterALine(const TALine& l1, const TALine& l2, TVec2& p)
{
    if (!linesCross(l1, l2, p))
        return false;
    return TLinearAlgebra::DistBetween(p, l1.Point) <= 1e7;
}

bool ALineCrossALine(const TALine& l1, const TALine& l2, TVec2& p, double minCross)
{
    // For unit vectors the cross product is the sine of the angle between the lines, so minCross
    // rejects nearly parallel pairs; for longer vectors it grows with their lengths.
    if (std::abs(TLinearAlgebra::Cross(l1.Vector, l2.Vector)) < minCross)
        return false;
    return linesCross(l1, l2, p);
}

bool ALineInterASegment(const TALine& line, const TASegment& seg, TVec2& p, double t)
{
    return linesCross(line.Point, farPoint(line), seg.StartPoint, seg.EndPoint, p) && PointOnASegment(p, seg, t);
}

bool ASegmentInterASegment(const TASegment& s1, const TASegment& s2, TVec2& p, double t)
{
    // The crossing is found on the line of s1 and must then lie on both segments. Parallel
    // segments have no single crossing, so collinear ones that overlap give false too.
    return ALineInterASegment(ALineOfPoints(s1.StartPoint, s1.EndPoint), s2, p, t) && PointOnASegment(p, s1, t);
}

bool SegmentsSameLine(const TVec2& p1, const TVec2& p2, const TVec2& q1, const TVec2& q2, double dirEps,
                      double distEps)
{
    const TVec2 pts[4] = {p1, p2, q1, q2};
    return TLinearAlgebra::SameLine(pts, dirEps, distEps);
}

// ---- arc polylines

int ArcSegmentCount(double sweep)
{
    const int64_t n = RoundFloat(std::abs(sweep / 5));
    if (n <= 6)
        return 6;
    if (n >= 32)
        return 32;
    return static_cast<int>(n);
}

int ArcPoints(const TVec2& centre, double radius, double start, double sweep, TPoint2DArray& points)
{
    const int n = ArcSegmentCount(sweep);
    points.resize(static_cast<size_t>(n + 1));
    // Both ends are included, so n pieces need n + 1 points: a sweep of 90 gives 18 pieces and 19
    // points, 5 degrees apart. Each angle is worked out from i, so rounding does not build up, and
    // a negative sweep gives the points in clockwise order.
    for (int i = 0; i <= n; ++i)
        points[static_cast<size_t>(i)] = polar(centre, radius, start + sweep * i / n);
    return n + 1;
}

// ---- binary and text forms

void StreamWriteARect(TStream& s, const TARect& r)
{
    StreamWriteVec2(s, r.BottomLeft);
    StreamWriteVec2(s, r.TopRight);
}

void StreamReadARect(TStream& s, TARect& r)
{
    // The whole box is asked for before the first corner is overwritten.
    s.CheckRemaining(32);
    StreamReadVec2(s, r.BottomLeft);
    StreamReadVec2(s, r.TopRight);
}

void StreamWritePoints(TStream& s, const TPoint2DArray& points)
{
    WriteStreamInteger(s, static_cast<int32_t>(points.size()));
    for (const TVec2& p : points)
        StreamWriteVec2(s, p);
}

void StreamReadPoints(TStream& s, TPoint2DArray& points)
{
    // One stored point takes 16 bytes, two doubles. The points already in the array are replaced.
    const int32_t n = ReadStreamCount(s, 16);
    points.resize(static_cast<size_t>(n));
    for (TVec2& p : points)
        StreamReadVec2(s, p);
}

QString PointsToStr(const TPoint2DArray& points)
{
    return pointsText(points, geo::FormatGeneral);
}

void StrToPoints(const QString& str, TPoint2DArray& points)
{
    // Sizing by the opening brackets keeps index in range, since the scanner reports at most one
    // opening for each of them.
    points.assign(static_cast<size_t>(str.count(QLatin1Char('('))), TVec2());
    qsizetype index = -1;
    scanGroups(
        str, [&] { ++index; },
        [&](const QString& num, bool closing) {
            // The number before the closing bracket is Y and an earlier one is X, so "(5)" sets
            // only Y, and in "(1,2,3)" the 2 replaces the 1 as X.
            TVec2& p = points[static_cast<size_t>(index)];
            if (closing)
                p.Y = numberOf(num);
            else
                p.X = numberOf(num);
        });
}

void XMLWriteARectNode(TXMLNode node, const QString& Name, const TARect& r)
{
    WriteXMLText(node, Name, rectText(r, FloatToStr));
}

void XMLReadARectNode(TXMLNode node, const QString& Name, TARect& r)
{
    r.FromString(ReadXMLText(node, Name));
}

void XMLWriteARectAttr(TXMLNode node, const QString& Name, const TARect& r)
{
    WriteXMLAttr(node, Name, rectText(r, FloatToStr));
}

void XMLReadARectAttr(TXMLNode node, const QString& Name, TARect& r)
{
    r.FromString(ReadXMLAttr(node, Name));
}

void XMLWritePointsNode(TXMLNode node, const QString& Name, const TPoint2DArray& points)
{
    if (!points.empty())
        WriteXMLText(node, Name, pointsText(points, FloatToStr));
}

void XMLReadPointsNode(TXMLNode node, const QString& Name, TPoint2DArray& points)
{
    const QString text = TakeXMLText(node, Name);
    if (!text.isEmpty())
        StrToPoints(text, points);
}
