// Hit tests, intersections, measures, edits and overlap of the drawing cell.
#include "GrpCell.h"

#include "SysFuns.h"

#include <algorithm>
#include <cmath>
#include <numbers>

using APublic::TALine;
using APublic::TARect;

namespace {

// Degrees to radians. LineAngle works in degrees, so its results need this factor before they go
// to sin and cos or become arc lengths.
constexpr double kRad = std::numbers::pi / 180.0;

// The kinds stored as two ends and a radius. The full circle, kind 6, is left out because it has
// no ends to test against.
bool IsArc(int t) { return t == 4 || t == 5 || t == 7; }
bool IsZero(TExtended v) { return std::fabs(v) <= 1e-5L; }

// Needs r.x1 <= r.x2 and r.y1 <= r.y2; a reversed rectangle holds no point unless m makes up for
// it. The border itself counts as inside.
bool InGrown(const TARect& r, double x, double y, double m)
{
    return x >= r.x1 - m && x <= r.x2 + m && y >= r.y1 - m && y <= r.y2 + m;
}

// Tells whether two lines run within about one degree of each other. The near-zero coefficients
// are handled first because the general case divides by b; there a ratio above 100 stands for an
// angle under about 0.6 degrees.
bool NearParallel(const TALine& L1, const TALine& L2)
{
    if (IsZero(L1.a))
        return L2.a == 0 || std::fabs(L2.b / L2.a) > 100;
    if (IsZero(L2.a))
        return std::fabs(L1.b / L1.a) > 100;
    if (IsZero(L1.b))
        return IsZero(L2.b) || std::fabs(L2.a / L2.b) > 100;
    if (IsZero(L2.b))
        return std::fabs(L1.a / L1.b) > 100;
    const double a1 = double(std::atan(L1.a / L1.b)) / kRad;
    const double a2 = double(std::atan(L2.a / L2.b)) / kRad;
    const double d = std::fabs(a1 - a2);
    // atan gives -90 to 90, so two almost upright lines can land at opposite ends of that range:
    // 89.8 and -89.8 differ by 179.6 yet are nearly parallel, hence the second test.
    return d < 1 || std::fabs(d - 180) < 1;
}

// The carrier of a non-arc cell in the full intersection: its segment line,
// x = aval for kind 1, y = aval otherwise.
TALine Carrier(const TGrpCell* g)
{
    if (g->atype == 3)
        return LineByDots(g->ax, g->ay, g->ax1, g->ay1);
    if (g->atype == 1)
        return LineByDots(g->aval, 0, g->aval, 1);
    return LineByDots(0, g->aval, 1, g->aval);
}

bool Differs(const TAPoint& a, double x, double y) { return a.X != x && a.Y != y; }

} // namespace

// Compares directions seen from the centre and ignores the distance, so callers check the radius
// themselves. The ends count as inside.
bool TGrpCell::InArcAngle(double x, double y) const
{
    double cx, cy;
    if (!Center(cx, cy))
        return false;
    const double a = LineAngle(cx, cy, x, y);
    double lo = LineAngle(cx, cy, ax, ay), hi = LineAngle(cx, cy, ax1, ay1);
    // Kind 7 runs clockwise. Swapping its ends turns it into the same counter-clockwise sweep from
    // lo to hi that the other kinds have.
    if (atype == 7)
        std::swap(lo, hi);
    if (lo <= hi)
        return lo <= a && a <= hi;
    // The sweep passes through 0 degrees. With lo = 350 and hi = 20, a direction of 355 meets the
    // first range and 5 the second, while 180 meets neither.
    return (lo <= a && a <= 360) || (0 <= a && a <= hi);
}

// Tests for a point on the drawn curve itself. The distance to a segment must be strictly below
// LS, so LS = 0 never hits one.
bool TGrpCell::AtGrp1(double x, double y, double LS)
{
    if (atype == 3) {
        const TARect r = MakeARect(ax, ay, ax1, ay1);
        // The distance is taken to the endless line, so the grown bounding box is what stops the
        // hit beyond the two ends.
        return DotToLineDist(x, y, LineByDots(ax, ay, ax1, ay1)) < LS && InGrown(r, x, y, LS);
    }
    if (!IsArc(atype))
        return false;
    // The ends come before the angle test, since a point close to an end may lie just outside the
    // sweep and still has to count.
    if ((std::fabs(x - ax) <= LS && std::fabs(y - ay) <= LS) || (std::fabs(x - ax1) <= LS && std::fabs(y - ay1) <= LS))
        return true;
    double cx, cy;
    if (!Center(cx, cy))
        return false;
    return std::fabs(DotDist(cx, cy, x, y) - aval) < LS && InArcAngle(x, y);
}

// Crosses the cell with the endless line L and returns how many points were stored. The points
// respect the extent of the cell, unlike those of GrpCrossDot2. Kinds other than segments and arcs
// give 0.
int TGrpCell::CrossDot(const TALine& L, TAPoint& P1, TAPoint& P2) const
{
    if (atype == 3)
        return SegCrossLine(ax, ay, ax1, ay1, L, P1) ? 1 : 0;
    if (!IsArc(atype))
        return 0;
    double cx, cy;
    if (!Center(cx, cy))
        return 0;
    TAPoint q[2];
    const int n = LineCrossCircle(L, cx, cy, aval, q[0], q[1]);
    if (n < 1)
        return 0;
    // Chooses by the side of the chord instead of by angles. A kind 4 arc bulges to the right of
    // start→end, where the area is negative; kinds 5 and 7 lie to the left. For kind 4 of radius 1
    // about the origin, from (1, 0) to (0, 1), the line y = x meets the circle at (0.71, 0.71) and
    // (-0.71, -0.71), and only the first is on the right.
    auto passes = [&](const TAPoint& p) {
        // At the ends the area is about zero and rounding would decide its sign, so they are
        // accepted first.
        if ((FloatEqual(p.X, ax) && FloatEqual(p.Y, ay)) || (FloatEqual(p.X, ax1) && FloatEqual(p.Y, ay1)))
            return true;
        const double A = TriangleArea(ax, ay, ax1, ay1, p.X, p.Y) * 2;
        return atype == 4 ? A < 0 : A >= 0;
    };
    int r = 0;
    for (int i = 0; i < n; ++i) {
        if (!passes(q[i]))
            continue;
        (r == 0 ? P1 : P2) = q[i];
        ++r;
    }
    return r;
}

int TGrpCell::GrpCrossDot2(TGrpCell* g1, TAPoint& p1, TAPoint& p2, int& nn)
{
    const TGrpCell* a = this;
    const TGrpCell* b = g1;
    // Puts an arc, if there is just one, into b, which leaves three cases below: two arcs, line
    // with arc, line with line. With two arcs the swap merely changes their order.
    if (IsArc(a->atype))
        std::swap(a, b);
    int r = 0;
    double c1x, c1y, c2x, c2y;
    if (IsArc(a->atype) && IsArc(b->atype)) {
        if (a->Center(c1x, c1y) && b->Center(c2x, c2y))
            r = CircleCrossCircle(c1x, c1y, a->aval, c2x, c2y, b->aval, p1, p2);
    } else if (IsArc(b->atype)) {
        if (b->Center(c2x, c2y))
            r = LineCrossCircle(Carrier(a), c2x, c2y, b->aval, p1, p2);
    } else {
        r = LineCrossDot(Carrier(a), Carrier(b), p1) ? 1 : 0;
    }
    // nn keeps this count after the callers have filtered the result. With a filtered count of 0,
    // nn > 0 still says that the carriers meet.
    nn = r;
    return r;
}

// Keeps the crossings that lie on both cells.
int TGrpCell::FilterCross(TGrpCell* g1, TAPoint& p1, TAPoint& p2, int r, double LS, bool useAtGrp)
{
    // With useAtGrp the test goes through the virtual AtGrp and its own tolerance, and LS is
    // ignored.
    auto onBoth = [&](const TAPoint& p) {
        return useAtGrp ? AtGrp(p.X, p.Y) && g1->AtGrp(p.X, p.Y) : AtGrp1(p.X, p.Y, LS) && g1->AtGrp1(p.X, p.Y, LS);
    };
    // p2 is judged first, so if r is still 2 when p1 fails, p2 is known to be good and can take
    // its place. When nothing survives, p1 and p2 keep the raw crossings, which OffsetRing goes on
    // to use.
    if (r > 1 && !onBoth(p2))
        r = 1;
    if (r <= 0 || onBoth(p1))
        return r;
    if (r == 1)
        return 0;
    p1 = p2;
    return 1;
}

int TGrpCell::GrpCrossDotLS(TGrpCell* g1, TAPoint& p1, TAPoint& p2, int& nn, double LS)
{
    // p1, p2 and nn are passed by reference, so the inner call has filled them before FilterCross
    // starts to read them.
    return FilterCross(g1, p1, p2, GrpCrossDot2(g1, p1, p2, nn), LS, false);
}

int TGrpCell::GrpCrossDot1(TGrpCell* g1, TAPoint& p1, TAPoint& p2, int& nn)
{
    return FilterCross(g1, p1, p2, GrpCrossDot2(g1, p1, p2, nn), 0, true);
}

int TGrpCell::GrpCrossDot(TGrpCell* g1, TAPoint& p1, TAPoint& p2)
{
    int nn = 0;
    return GrpCrossDot1(g1, p1, p2, nn);
}

// Cuts the cell with the four edge lines in the order y1, y2, x1, x2 and keeps at most two points.
// Their order follows the edges, not the direction of the cell. R must have its smaller corner
// first.
int TGrpCell::RectCrossDot(const TARect& R, TAPoint& P1, TAPoint& P2) const
{
    const TALine lines[4] = {LineByDots(0, R.y1, 1, R.y1), LineByDots(0, R.y2, 1, R.y2),
                             LineByDots(R.x1, 0, R.x1, 1), LineByDots(R.x2, 0, R.x2, 1)};
    int n = 0;
    for (const TALine& L : lines) {
        TAPoint q[2];
        const int k = CrossDot(L, q[0], q[1]);
        for (int i = 0; i < k && n < 2; ++i)
            if (InGrown(R, q[i].X, q[i].Y, 1e-4))
                (n++ == 0 ? P1 : P2) = q[i];
        if (n >= 2)
            break;
    }
    return n;
}

// Finds the point of the cell that (x, y) snaps to. The ends are tried first, so near an end the
// result is the stored end itself and not a foot beside it. po is left unchanged when the result
// is false.
bool TGrpCell::InDotPoint(double x, double y, double LS, TAPoint& po)
{
    if (std::fabs(x - ax) < LS && std::fabs(y - ay) < LS) {
        po = {ax, ay};
        return true;
    }
    if (std::fabs(x - ax1) < LS && std::fabs(y - ay1) < LS) {
        po = {ax1, ay1};
        return true;
    }
    if (atype == 3) {
        const TALine L = LineByDots(ax, ay, ax1, ay1);
        TAPoint f;
        // SegCrossLine requires the foot of the perpendicular to lie within the segment; nearness
        // to the endless line alone would also accept points past the ends.
        if (DotToLineDist(x, y, L) < LS && SegCrossLine(ax, ay, ax1, ay1, VertLineAt(L, x, y), f)) {
            LineCrossDot(L, VertLineAt(L, x, y), f);
            po = {RoundDefault(f.X), RoundDefault(f.Y)};
            return true;
        }
        return false;
    }
    if (!IsArc(atype))
        return false;
    // The tests above are strict; for arcs this one also admits a point exactly LS away from an
    // end.
    if (std::fabs(x - ax) <= LS && std::fabs(y - ay) <= LS) {
        po = {ax, ay};
        return true;
    }
    if (std::fabs(x - ax1) <= LS && std::fabs(y - ay1) <= LS) {
        po = {ax1, ay1};
        return true;
    }
    double cx, cy;
    if (!Center(cx, cy) || std::fabs(DotDist(cx, cy, x, y) - aval) >= LS)
        return false;
    const TALine radial = LineByDots(x, y, cx, cy);
    TAPoint t;
    if (!LineCrossDot(radial, LineByDots(ax, ay, ax1, ay1), t) || !InArcAngle(x, y))
        return false;
    TAPoint q1, q2;
    const int n = LineCrossCircle(radial, cx, cy, aval, q1, q2);
    // The line through the centre meets the circle on both sides, so the crossing nearer to (x, y)
    // is the one to snap to.
    if (n >= 2)
        po = DotDist(x, y, q2.X, q2.Y) < DotDist(x, y, q1.X, q1.Y) ? q2 : q1;
    else if (n == 1)
        po = q1;
    else
        return false;
    return true;
}

// The pick test for each kind. LS matters for circles, boxes, segments and arcs; texts and marks
// are hit by their own area alone.
bool TGrpCell::InDot(double x1, double y1, double LS)
{
    switch (atype) {
    case 12:
    case 13: {
        const double n = ShownText().size();
        // The text box grows right and up from (ax, ay). Six characters at size 10 make it 30 wide
        // and 10 high.
        return x1 >= ax && x1 <= ax + FFontSize * n / 2 && y1 >= ay && y1 <= ay + FFontSize;
    }
    case 14: {
        // The text stands to the left of the line from start to end. The baseline is moved by half
        // the height to become the middle of the strip: for (0, 0) to (100, 0) at size 10 the
        // middle is y = 5 and the strip covers y from 0 to 10.
        const double a = (LineAngle(ax, ay, ax1, ay1) + 90) * kRad;
        const double dx = FFontSize / 2 * std::cos(a), dy = FFontSize / 2 * std::sin(a);
        const double len = DotDist(ax, ay, ax1, ay1);
        // The second condition limits the strip lengthwise: a point farther from either end than
        // the baseline is long is not on the text.
        return DotToLineDist(x1, y1, LineByDots(ax + dx, ay + dy, ax1 + dx, ay1 + dy)) <= FFontSize / 2 &&
               std::max(DotDist(x1, y1, ax, ay), DotDist(x1, y1, ax1, ay1)) < len;
    }
    case 11:
    case 15: {
        const double d = DotSize();
        return x1 >= ax - d && x1 <= ax + d && y1 >= ay - d && y1 <= ay + d;
    }
    case 6:
        // Hits the outline alone; IncludeDot is the variant that also takes the inside of the
        // circle.
        return std::fabs(DotDist(ax, ay, x1, y1) - aval) <= LS;
    case 8:
    case 16:
        // The whole area of the box counts, not just its border.
        return InGrown(MakeARect(ax, ay, ax1, ay1), x1, y1, LS);
    default: {
        TAPoint po;
        return InDotPoint(x1, y1, LS, po);
    }
    }
}

bool TGrpCell::IncludeDot(double x1, double y1, double LS)
{
    if (atype == 6)
        return DotDist(ax, ay, x1, y1) < aval + LS;
    return InDot(x1, y1, LS);
}

// Reverses the direction and keeps the shape of segments and of kinds 4 and 7. Swapping the ends
// alone would flip such an arc to the other side of its chord, so the kind changes with them.
void TGrpCell::BackGrp()
{
    std::swap(ax, ax1);
    std::swap(ay, ay1);
    if (atype == 4)
        atype = 7;
    else if (atype == 7)
        atype = 4;
}

// Length along the cell, 0 for kinds other than segments and arcs.
double TGrpCell::AixeLen()
{
    if (atype == 3)
        return DotDist(ax, ay, ax1, ay1);
    double cx, cy;
    if (!IsArc(atype) || !Center(cx, cy))
        return 0;
    double t = std::fabs(LineAngle(cx, cy, ax1, ay1) - LineAngle(cx, cy, ax, ay));
    // The difference of two directions may span 0 degrees. Ends at 350 and 20 differ by 330, which
    // folds to 30; with radius 10 that is a length of 5.24. Kind 5 is the long way round and takes
    // the remaining 330 degrees.
    if (t > 180)
        t = 360 - t;
    if (atype == 5)
        t = 360 - t;
    return t * kRad * aval;
}

// For arcs this is the direction of the chord, not of the tangent at the start.
double TGrpCell::VectAngle() const
{
    switch (atype) {
    case 3: case 4: case 5: case 7: case 8: case 14: case 16:
        return LineAngle(ax, ay, ax1, ay1);
    default:
        return 0;
    }
}

double TGrpCell::ArcAngle() const
{
    if (!IsArc(atype))
        return 0;
    // Works from the chord and radius without needing the centre. A chord of 10 with aval 10 gives
    // acos(0.5) = 60 and so 2 * (90 - 60) = 60 degrees. The chord must not exceed twice aval,
    // which must not be zero; the result lies between 0 and 180.
    return 2 * (90 - std::acos(DotDist(ax, ay, ax1, ay1) / 2 / aval) / kRad);
}

// Judged by the stored points alone, so the bulge of an arc plays no part. The corners may come in
// either order and the border counts as inside.
bool TGrpCell::InBox(double x1, double y1, double x2, double y2)
{
    const TARect r = MakeARect(x1, y1, x2, y2);
    auto in = [&](double x, double y) { return x >= r.x1 && x <= r.x2 && y >= r.y1 && y <= r.y2; };
    switch (atype) {
    // These kinds are placed by (ax, ay) alone, so the second point must not influence the result.
    case 6: case 11: case 12: case 13: case 15: case 18:
        return in(ax, ay);
    default:
        return in(ax, ay) && in(ax1, ay1);
    }
}

bool TGrpCell::HaveSamePos(TGrpCell* gp)
{
    if (atype == 3 && gp->atype == 3)
        return (SameDot(ax, ay, gp->ax, gp->ay) && SameDot(ax1, ay1, gp->ax1, gp->ay1)) ||
               (SameDot(ax, ay, gp->ax1, gp->ay1) && SameDot(ax1, ay1, gp->ax, gp->ay));
    if (IsArc(atype) && atype == gp->atype)
        return SameDot(ax, ay, gp->ax, gp->ay) && SameDot(ax1, ay1, gp->ax1, gp->ay1) && aval == gp->aval;
    // Opposite arc kinds can cover the same curve when traversed from opposite ends, so the ends
    // are compared crosswise. The radius must match exactly, whereas the ends go through SameDot.
    if ((atype == 4 && gp->atype == 7) || (atype == 7 && gp->atype == 4))
        return SameDot(ax, ay, gp->ax1, gp->ay1) && SameDot(ax1, ay1, gp->ax, gp->ay) && aval == gp->aval;
    return false;
}

// Writes a parallel copy into gp; a positive oft moves it to the right of start→end. gp is
// overwritten in every case. Kinds 1 and 2 are shifted and still return false, so the result does
// not tell whether gp differs from this cell.
bool TGrpCell::Offset(double oft, TGrpCell* gp)
{
    gp->AssignFrom(this);
    if (oft == 0)
        return false;
    switch (atype) {
    case 1:
    case 2:
        gp->aval = RoundDefault(aval + oft);
        return false;
    case 3: {
        const double len = DotDist(ax, ay, ax1, ay1);
        // A segment without length has no normal, and the division below would fail.
        if (len == 0)
            return false;
        // (dy, -dx) is the right-hand normal of start→end.
        const double ox = (ay1 - ay) / len * oft, oy = -(ax1 - ax) / len * oft;
        gp->ax = ax + ox, gp->ay = ay + oy;
        gp->ax1 = ax1 + ox, gp->ay1 = ay1 + oy;
        return true;
    }
    case 4:
    case 7: {
        double cx, cy;
        // Right is outward for counter-clockwise kind 4 and inward for clockwise kind 7. With aval
        // 10 and oft 2 the radius becomes 12 or 8. A radius of zero or less is refused, and gp
        // then stays a plain copy.
        const double r = atype == 4 ? aval + oft : aval - oft;
        if (r <= 0 || !Center(cx, cy))
            return false;
        // Scaling both ends about the centre keeps the sweep angle; a radius going from 10 to 12
        // gives k = 1.2.
        const double k = r / aval;
        gp->ax = RoundDefault(cx + (ax - cx) * k), gp->ay = RoundDefault(cy + (ay - cy) * k);
        gp->ax1 = RoundDefault(cx + (ax1 - cx) * k), gp->ay1 = RoundDefault(cy + (ay1 - cy) * k);
        gp->aval = r;
        return true;
    }
    default:
        return false;
    }
}

namespace {
// Moves one end of a cell: along the line away from the other end, or along the arc.
bool ExtendOne(TGrpCell* g, double oft, bool atStart)
{
    // px and py refer to the end inside the cell, so assigning them moves it. The other end stays,
    // and a false result leaves the cell unchanged.
    double& px = atStart ? g->ax : g->ax1;
    double& py = atStart ? g->ay : g->ay1;
    const double qx = atStart ? g->ax1 : g->ax, qy = atStart ? g->ay1 : g->ay;
    if (g->atype == 3) {
        const double len = DotDist(qx, qy, px, py);
        if (len == 0)
            return false;
        px += (px - qx) / len * oft;
        py += (py - qy) / len * oft;
        return true;
    }
    if (!IsArc(g->atype))
        return false;
    double cx, cy;
    if (!g->Center(cx, cy))
        return false;
    // The sweep after the change, in radians: arc length over radius plus the added part.
    const double s = g->AixeLen() / g->aval + oft / g->aval;
    // The sweep must stay in the range of its kind, as the same ends and radius would otherwise
    // describe another arc. Kind 4 with radius 10 and a sweep of 3 refuses oft = 2, because 3.2
    // exceeds pi.
    if (g->atype == 5 ? !(s > std::numbers::pi && s < 2 * std::numbers::pi) : !(s <= std::numbers::pi))
        return false;
    // Kinds 4 and 5 run counter-clockwise: the start goes back, the end forward.
    const double turn = ((g->atype == 7) == atStart ? 1 : -1) * oft / g->aval;
    const double a = LineAngle(cx, cy, px, py) * kRad + turn;
    px = cx + g->aval * std::cos(a);
    py = cy + g->aval * std::sin(a);
    return true;
}
} // namespace

bool TGrpCell::ExtendStart(double oft) { return ExtendOne(this, oft, true); }
bool TGrpCell::ExtendEnd(double oft) { return ExtendOne(this, oft, false); }

// Returns the length of the part inside R and puts its ends in p1 and p2. A part cut off by the
// border is measured straight, also on an arc. For the segment (-5, 5) to (5, 5) and a box from 0
// to 10, the end is inside, the one crossing is (0, 5) and the result is 5.
double TGrpCell::InRectLenPoint(const TARect& R, TAPoint& p1, TAPoint& p2)
{
    const bool sIn = InGrown(R, ax, ay, 1e-4), eIn = InGrown(R, ax1, ay1, 1e-4);
    if (sIn)
        p1 = {ax, ay};
    if (eIn)
        p2 = {ax1, ay1};
    if (sIn && eIn)
        return (atype == 3 || IsArc(atype)) ? AixeLen() : 0;
    TAPoint q1, q2;
    const int n = RectCrossDot(R, q1, q2);
    if (n == 1) {
        if (sIn) {
            p2 = q1;
            return DotDist(q1.X, q1.Y, ax, ay);
        }
        if (eIn) {
            p1 = q1;
            return DotDist(q1.X, q1.Y, ax1, ay1);
        }
        return 0;
    }
    if (n == 2) {
        // With two crossings the points come in the edge order of RectCrossDot, which need not be
        // the direction of the cell.
        p1 = q1;
        p2 = q2;
        return DotDist(q1.X, q1.Y, q2.X, q2.Y);
    }
    return 0;
}

double TGrpCell::InRectLen(const TARect& R)
{
    TAPoint p1, p2;
    return InRectLenPoint(R, p1, p2);
}

// Measures how far s runs alongside this cell. len is the shared length and dd the signed gap; w
// is the widest gap allowed, and df limits how far arc centres may differ as a share of the
// radius. Returns 1 only for a shared length above zero.
int TGrpCell::OverLen1(double w, TGrpCell* s, double& len, double& dd, double df)
{
    len = 0;
    dd = 0;
    if (!(atype == s->atype || (atype == 4 && s->atype == 7) || (atype == 7 && s->atype == 4)))
        return 0;
    bool match = false;
    if (atype == 3) {
        const TALine L1 = LineByDots(ax, ay, ax1, ay1), L2 = LineByDots(s->ax, s->ay, s->ax1, s->ay1);
        double e = 0;
        // A level segment needs no perpendiculars: the gap is the difference in y and the overlap
        // is that of two x ranges. The upright case below does the same with x and y exchanged.
        if (IsZero(L1.a)) {
            e = std::fabs(ay - s->ay);
            if (IsZero(L2.a) && w >= e) {
                len = OverlapLen(ax, ax1, s->ax, s->ax1);
                match = true;
            }
        } else if (IsZero(L1.b)) {
            e = std::fabs(ax - s->ax);
            if (IsZero(L2.b) && w >= e) {
                len = OverlapLen(ay, ay1, s->ay, s->ay1);
                match = true;
            }
        } else if (NearParallel(L1, L2)) {
            // Set before the width is checked, so dd reports the gap even when it exceeds w and
            // the result is 0.
            match = true;
            e = DotToLineDist(s->ax, s->ay, L1);
            if (w >= e) {
                TAPoint G, H, K, M;
                // G and H are the feet of the ends of s on this segment, K and M the feet of this
                // segment's ends on s. The flags say which feet fall within the segment.
                const bool g = SegCrossLine(ax, ay, ax1, ay1, VertLineAt(L2, s->ax, s->ay), G);
                const bool h = SegCrossLine(ax, ay, ax1, ay1, VertLineAt(L2, s->ax1, s->ay1), H);
                const bool k = SegCrossLine(s->ax, s->ay, s->ax1, s->ay1, VertLineAt(L1, ax, ay), K);
                const bool m = SegCrossLine(s->ax, s->ay, s->ax1, s->ay1, VertLineAt(L1, ax1, ay1), M);
                // Both feet here mean that s lies alongside this segment in full; both on s mean
                // the reverse. One of each is a partial overlap: if this covers 0 to 10 along the
                // line and s covers 6 to 15, g and m hold and the length runs from 6 to 10.
                if (g && h) {
                    len = DotDist(G.X, G.Y, H.X, H.Y);
                } else if (k && m) {
                    len = DotDist(K.X, K.Y, M.X, M.Y);
                } else if (g || h) {
                    const double ex = g ? s->ax : s->ax1, ey = g ? s->ay : s->ay1;
                    if (k && Differs(K, ex, ey))
                        len = DotDist(K.X, K.Y, ex, ey);
                    if (m && Differs(M, ex, ey))
                        len = DotDist(M.X, M.Y, ex, ey);
                }
            }
        }
        if (match)
            dd = TriangleArea(s->ax, s->ay, ax, ay, ax1, ay1) > 0 ? -e : e;
    } else if (IsArc(atype)) {
        double c1x, c1y, c2x, c2y;
        if (!Center(c1x, c1y) || !s->Center(c2x, c2y))
            return 0;
        // Arcs run alongside only if they are nearly concentric. With aval 100 and df 0.001 the
        // centres may differ by 0.1 in x and in y.
        if (!(std::fabs(c1x - c2x) / aval <= df && std::fabs(c1y - c2y) / aval <= df && std::fabs(aval - s->aval) <= w))
            return 0;
        match = true;
        dd = atype == 7 ? s->aval - aval : aval - s->aval;
        double d = LineAngle(c1x, c1y, ax, ay), e = LineAngle(c1x, c1y, ax1, ay1);
        if (atype == 7)
            std::swap(d, e);
        // Raising the end by a full turn keeps each range ascending: 350 to 20 becomes 350 to 380.
        if (d > e)
            e += 360;
        double h = LineAngle(c2x, c2y, s->ax, s->ay), g = LineAngle(c2x, c2y, s->ax1, s->ay1);
        if (s->atype == 7)
            std::swap(h, g);
        if (g < h)
            g += 360;
        // From here on h is the later of the two starts, g the end belonging to it and e the end
        // of the other arc.
        if (d > h) {
            h = d;
            std::swap(e, g);
        }
        // The shared part goes from the later start to the nearer end: 10 to 80 and 50 to 120
        // share 50 to 80, which is 30 degrees.
        double l = std::min(e, g) - h;
        if (l <= 0 && g > 360)
            l = g > e + 360 ? e + 360 - h : g - h;
        if (l <= 0 && g <= 360 && e > 360)
            l = e < g + 360 ? e - (h + 360) : g - h;
        if (l > 0)
            len = l * kRad * aval;
    }
    return match && len > 0 ? 1 : 0;
}

int TGrpCell::OverLen(double w, TGrpCell* s, double& len, double df)
{
    double dd = 0;
    // Turns a copy round so that both arcs run the same way and s itself stays untouched.
    if ((atype == 4 && s->atype == 7) || (atype == 7 && s->atype == 4)) {
        TGrpCell t;
        t.AssignFrom(s);
        t.BackGrp();
        return OverLen1(w, &t, len, dd, df);
    }
    return OverLen1(w, s, len, dd, df);
}

// Strict throughout, so a point on the cell is not at its left. Kinds without a rule here return
// false.
bool TGrpCell::AtLeft(double x, double y) const
{
    double cx, cy;
    switch (atype) {
    case 1:
        return x < aval;
    case 2:
        return y < aval;
    case 3:
        return TriangleArea(ax, ay, ax1, ay1, x, y) > 0;
    case 4:
        // The centre is on the left of a counter-clockwise arc, so left means inside the circle.
        // Kind 7 runs the other way: its ends are passed in reverse and left means outside.
        return ArcCenter(cx, cy, ax, ay, ax1, ay1, aval) && DotDist(cx, cy, x, y) < aval;
    case 7:
        return ArcCenter(cx, cy, ax1, ay1, ax, ay, aval) && DotDist(cx, cy, x, y) > aval;
    default:
        return false;
    }
}

// On an arc this is the way along the curve to the direction of (x, y) from the centre; how far
// the point is from the curve does not matter.
double TGrpCell::DistToStart(double x, double y)
{
    if (atype == 3)
        return DotDist(ax, ay, x, y);
    double cx, cy;
    if (!IsArc(atype) || !Center(cx, cy))
        return 0;
    double t = std::fabs(LineAngle(cx, cy, x, y) - LineAngle(cx, cy, ax, ay));
    if (t > 180)
        t = 360 - t;
    if (atype == 5)
        t = 360 - t;
    return t * kRad * aval;
}

// Kinds without a rule return 0, so a zero does not prove that the point touches the cell.
double TGrpCell::Disten(double x, double y) const
{
    const double ends = std::min(DotDist(x, y, ax, ay), DotDist(x, y, ax1, ay1));
    switch (atype) {
    case 1:
        return std::fabs(x - aval);
    case 2:
        return std::fabs(y - aval);
    case 3: {
        TAPoint f;
        // The perpendicular counts only if its foot is on the segment, otherwise the nearer end
        // does. From (13, 4) to the segment (0, 0) to (10, 0) the result is 5, the distance to
        // (10, 0).
        if (SegCrossLine(ax, ay, ax1, ay1, VertLineAt(LineByDots(ax, ay, ax1, ay1), x, y), f))
            return DotDist(x, y, f.X, f.Y);
        return ends;
    }
    case 4:
    case 5:
    case 7: {
        double cx, cy;
        TAPoint q1, q2;
        if (Center(cx, cy) && CrossDot(LineByDots(cx, cy, x, y), q1, q2) > 0)
            return DotDist(x, y, q1.X, q1.Y);
        return ends;
    }
    default:
        return 0;
    }
}

// Finds a point on the cell at distance d from (x, y) by crossing its carrier with a circle of
// radius d. On the segment (0, 0) to (10, 0), with d = 4 from the origin, the crossings are x = 4
// and x = -4, and only the first is on the cell. p1 is unchanged when the result is 0.
int TGrpCell::DotByDist(double x, double y, double d, TAPoint& p1)
{
    TAPoint q1, q2;
    int n = 0;
    double cx, cy;
    if (atype == 3)
        n = LineCrossCircle(LineByDots(ax, ay, ax1, ay1), x, y, d, q1, q2);
    else if (IsArc(atype) && Center(cx, cy))
        n = CircleCrossCircle(cx, cy, aval, x, y, d, q1, q2);
    // A circle that merely touches the carrier gives one crossing and is not accepted.
    if (n < 2)
        return 0;
    if (AtGrp(q1.X, q1.Y)) {
        p1 = q1;
        return 1;
    }
    if (AtGrp(q2.X, q2.Y)) {
        p1 = q2;
        return 1;
    }
    return 0;
}

// d is not limited to the segment: a negative value lands before the start, a large one beyond the
// end. Other kinds and segments without length give the start.
TAPoint TGrpCell::DotDistStart(double d) const
{
    const double len = DotDist(ax, ay, ax1, ay1);
    if (atype != 3 || len == 0)
        return {ax, ay};
    return {RoundDefault(ax + (ax1 - ax) / len * d), RoundDefault(ay + (ay1 - ay) / len * d)};
}

// Foot of the perpendicular from p1 on the carrier, so the point may lie outside the cell. (x1,
// y1) is used for arcs alone, to choose between the two sides of the circle.
bool TGrpCell::SearchVertPoint(double x1, double y1, const TAPoint& p1, TAPoint& p) const
{
    if (atype == 3) {
        const TALine L = LineByDots(ax, ay, ax1, ay1);
        return LineCrossDot(L, VertLineAt(L, p1.X, p1.Y), p);
    }
    double cx, cy;
    if ((atype != 4 && atype != 7) || !Center(cx, cy))
        return false;
    TAPoint q1, q2;
    const int n = LineCrossCircle(LineByDots(p1.X, p1.Y, cx, cy), cx, cy, aval, q1, q2);
    if (n < 1)
        return false;
    p = n >= 2 && DotDist(x1, y1, q2.X, q2.Y) < DotDist(x1, y1, q1.X, q1.Y) ? q2 : q1;
    return true;
}

bool TGrpCell::SearchCrossPoint(double x1, double y1, const TAPoint& p1, TAPoint& p) const
{
    double cx, cy;
    if ((atype != 4 && atype != 7) || !Center(cx, cy))
        return false;
    const double dist = DotDist(cx, cy, p1.X, p1.Y);
    // p1 must be more than 10 outside the circle. This also keeps aval / dist below 1, within the
    // domain of acos.
    if (dist <= aval + 10)
        return false;
    // The touching points of the two tangents from p1.
    const double delta = std::acos(aval / dist) / kRad;
    // With aval 20 and p1 lying 40 from the centre, delta is acos(0.5) = 60 degrees, so the points
    // lie 60 degrees to either side of this direction.
    const double a = LineAngle(cx, cy, p1.X, p1.Y);
    TAPoint t[2];
    for (int i = 0; i < 2; ++i) {
        const double r = (a + (i == 0 ? delta : -delta)) * kRad;
        t[i] = {cx + aval * std::cos(r), cy + aval * std::sin(r)};
    }
    p = DotDist(x1, y1, t[1].X, t[1].Y) < DotDist(x1, y1, t[0].X, t[0].Y) ? t[1] : t[0];
    return true;
}

// True when the bounds of the cell lie beyond one side of the box. A false result does not prove
// contact: a slanted segment may pass a corner, and arcs are not judged at all.
bool TGrpCell::OutSideBox(double x1, double y1, double x2, double y2, double LS)
{
    // LS moves each side inward, so cells barely reaching the border count as outside. This relies
    // on (x1, y1) being the smaller corner.
    const TARect t = MakeARect(x1 + LS, y1 + LS, x2 - LS, y2 - LS);
    TARect b;
    switch (atype) {
    case 12:
    case 13: {
        const double n = ShownText().size();
        b = {ax, ay, ax + FFontSize * n * 0.5, ay + FFontSize};
        break;
    }
    case 11:
    case 15: {
        const double d = DotSize();
        b = {ax - d, ay - d, ax + d, ay + d};
        break;
    }
    case 6:
        b = {ax - aval, ay - aval, ax + aval, ay + aval};
        break;
    case 8:
    case 16:
        b = MakeARect(ax, ay, ax1, ay1);
        break;
    case 3:
    case 14:
        // These ends are not sorted, which is why the return below compares both values of b with
        // each side.
        b = {ax, ay, ax1, ay1};
        break;
    default:
        return false;
    }
    return (t.x1 > b.x1 && t.x1 > b.x2) || (b.x1 >= t.x2 && b.x2 > t.x2) || (t.y1 > b.y1 && t.y1 > b.y2) ||
           (b.y1 >= t.y2 && b.y2 > t.y2);
}

// Turns the cell about its start by angle degrees. An arc keeps its kind and radius, so moving the
// end of the chord turns the whole curve: (0, 0) to (10, 0) turned by 90 ends at (0, 10).
void TGrpCell::Roate(double angle)
{
    if (atype != 3 && !IsArc(atype))
        return;
    const double len = DotDist(ax, ay, ax1, ay1);
    const double a = (LineAngle(ax, ay, ax1, ay1) + angle) * kRad;
    ax1 = RoundDefault(ax + len * std::cos(a));
    ay1 = RoundDefault(ay + len * std::sin(a));
}
