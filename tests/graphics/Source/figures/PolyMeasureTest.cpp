/*
 * Checks what a polygon reports about itself: signed area, lengths, bounding range, validity,
 * shape, where a point lies, distances and snap points. Polygons are built from directed sides
 * whose matching end points become shared vertices, so the order of the Add calls sets both the
 * orientation and the segment numbers used later. Some queries turn a clockwise polygon round in
 * place, so the order of checks within a test matters. Two randomised tests compare a quick
 * algorithm with a plain one that gives the expected answer.
 */
#include "FigureTestUtil.h"

#include <algorithm>
#include <cmath>
#include <random>

using namespace figtest;

namespace {

class PolyMeasureTest : public FigureTest {};

// The modulo joins the last point back to the first, so n points give n sides: with four points, i
// = 3 adds pts[3] to pts[0]. Side i starts at pts[i], which lets tests address sides by index.
void chain(TPoly& p, const std::vector<TVec2>& pts)
{
    for (size_t i = 0; i < pts.size(); ++i)
        p.Add(pts[i], pts[(i + 1) % pts.size()], 0, false);
}

const std::vector<TVec2> kUnitSquare = {TVec2(0, 0), TVec2(1, 0), TVec2(1, 1), TVec2(0, 1)};

// (1,0) around the origin to (-1,0) by sweep, then back along the x axis.
void halfDisc(TPoly& p, double sweep)
{
    // Both signs of the sweep start and end at the same points, so only the sign decides the half:
    // 180 passes through (0,1), -180 through (0,-1).
    p.Add(TVec2(1, 0), TVec2(-1, 0), TVec2(0, 0), sweep, 0);
    p.Add(TVec2(-1, 0), TVec2(0, 0), 0, false);
    p.Add(TVec2(0, 0), TVec2(1, 0), 0, false);
}

TEST_F(PolyMeasureTest, SquareAreaFollowsOrientation)
{
    TPoly ccw, cw;
    chain(ccw, kUnitSquare);
    // Reverse iterators give (0,1), (1,1), (1,0), (0,0), the same square clockwise.
    chain(cw, {kUnitSquare.rbegin(), kUnitSquare.rend()});
    EXPECT_DOUBLE_EQ(ccw.Area(), 1);
    EXPECT_DOUBLE_EQ(cw.Area(), -1);
    // CheckValid turns a clockwise polygon round in place, so the negative area has to be read
    // before this call and the positive one after it.
    EXPECT_TRUE(cw.CheckValid());
    EXPECT_DOUBLE_EQ(cw.Area(), 1);
    EXPECT_DOUBLE_EQ(ccw.AixeLen(), 4);
}

TEST_F(PolyMeasureTest, HalfDiscAreaCountsTheArc)
{
    TPoly up, down;
    halfDisc(up, 180);
    halfDisc(down, -180);
    // All three chords lie on the x axis and enclose nothing, so the whole pi/2 has to come from
    // the arc.
    EXPECT_NEAR(up.Area(), M_PI / 2, 1e-12);
    EXPECT_NEAR(down.Area(), -M_PI / 2, 1e-12);
    EXPECT_NEAR(up.AixeLen(), M_PI + 2, 1e-12);
    EXPECT_NEAR(up.LengthOf(0), 2, 1e-12);  // the chord
    // Unlike LengthOf, the argument is not a segment index here: the result covers the whole
    // outline, pi for the arc plus 1 + 1 for the straight sides.
    EXPECT_NEAR(up.SegLengthOf(0), M_PI + 2, 1e-12);
    EXPECT_EQ(up.SegCountOf(0), 3);
    EXPECT_EQ(up.SegCountOf(1), 0);
}

TEST_F(PolyMeasureTest, RangeReachesArcExtremes)
{
    TPoly quarter, half;
    quarter.Add(TVec2(0, 0), TVec2(1, 0), 0, false);
    quarter.Add(TVec2(1, 0), TVec2(0, 1), TVec2(0, 0), 90.0, 0);
    quarter.Add(TVec2(0, 1), TVec2(0, 0), 0, false);
    halfDisc(half, 180);
    const TARect q = quarter.Range(), h = half.Range();
    EXPECT_VEC(q.BottomLeft, TVec2(0, 0), 1e-12);
    EXPECT_VEC(q.TopRight, TVec2(1, 1), 1e-12);
    // The top of the half disc, (0,1), is no vertex. The vertices alone would give a range of
    // height 0, while the quarter disc above has its extremes at the arc's ends.
    EXPECT_VEC(h.BottomLeft, TVec2(-1, 0), 1e-12);
    EXPECT_VEC(h.TopRight, TVec2(1, 1), 1e-12);
}

TEST_F(PolyMeasureTest, ValidityCases)
{
    TPoly bowTie, square, threeEnds;
    // Sides 0 and 2 cross at (0.5,0.5), although every vertex joins exactly two sides.
    chain(bowTie, {TVec2(0, 0), TVec2(1, 1), TVec2(1, 0), TVec2(0, 1)});
    chain(square, kUnitSquare);
    // a fourth segment reuses two vertices: 3 vertices, 4 segments
    chain(threeEnds, {TVec2(0, 0), TVec2(1, 0), TVec2(0, 1)});
    // This side lies on top of the first one, so vertices 0 and 1 each end three segments instead
    // of two.
    threeEnds.Add(TVec2(0, 0), TVec2(1, 0), 0, false);
    EXPECT_FALSE(bowTie.OnlyCheckValid());
    EXPECT_TRUE(square.OnlyCheckValid());
    EXPECT_FALSE(threeEnds.OnlyCheckValid());
    TPoly two;
    two.Add(TVec2(0, 0), TVec2(1, 0), 0, false);
    two.Add(TVec2(1, 0), TVec2(0, 0), 0, false);
    // A side and its way back enclose nothing, yet they count as counter-clockwise. Orientation
    // alone therefore says nothing about validity.
    EXPECT_TRUE(two.isAntiClockWise());
    EXPECT_FALSE(two.OnlyCheckValid());
}

// Validity finds crossings by sweeping boxes; the answer must be the one of
// counting every pair of segments (more than two meetings for one segment is
// a crossing). Lattice points give touching, collinear and overlapping sides;
// some sides are arcs bulging either way.
TEST_F(PolyMeasureTest, ValidityAgreesWithEveryPairCounted)
{
    std::mt19937 rng(20261215);
    int crossing = 0, simple = 0;
    for (int round = 0; round < 600; ++round) {
        SCOPED_TRACE(round);
        // A side of 3 to 8 gives a lattice of 16 to 81 points.
        const int side = 3 + int(rng() % 6);
        std::vector<TVec2> all;
        for (int x = 0; x <= side; ++x)
            for (int y = 0; y <= side; ++y)
                all.emplace_back(x, y);
        // Taking the first n of the shuffled lattice gives distinct points, so no side has zero
        // length and the polygon must end up with exactly n segments.
        std::shuffle(all.begin(), all.end(), rng);
        // n runs from 3 to 16, which even the smallest lattice can supply.
        const size_t n = std::min(all.size(), size_t(3 + rng() % 14));
        TPoly p;
        for (size_t i = 0; i < n; ++i) {
            const TVec2 a = all[i], b = all[(i + 1) % n];
            if (rng() % 4 == 0) {
                // centre on the perpendicular bisector: either side, near or far
                const TVec2 mid((a.X + b.X) / 2, (a.Y + b.Y) / 2), d = b - a;
                // t runs from -0.95 to 1.15 in steps of 0.35 and is never 0, so the centre never
                // falls on the chord's midpoint. A positive t puts it left of a to b, which makes
                // the counter-clockwise arc shorter than a half circle; a negative t makes it
                // longer.
                const double t = (int(rng() % 7) - 3) * 0.35 + 0.1;
                p.Add(a, b, TVec2(mid.X - d.Y * t, mid.Y + d.X * t), 0);
            } else {
                p.Add(a, b, 0, false);
            }
        }
        ASSERT_EQ(p.SegCnt(), int(n));
        std::vector<int> count(n, 0);
        for (int i = 0; i < p.SegCnt(); ++i)
            for (int j = i + 1; j < p.SegCnt(); ++j) {
                TVec2 p1, p2;
                // Neighbouring sides meet at their shared vertex, so in a simple ring each side
                // collects 1 + 1 = 2 meetings. Each pair is visited once, hence k is added to both
                // sides.
                const int k = Seg2DCrossDot(p, p, p.GetSeg(i), p.GetSeg(j), p1, p2, 1e-5);
                count[size_t(i)] += k;
                count[size_t(j)] += k;
            }
        const bool crosses = std::any_of(count.begin(), count.end(), [](int k) { return k > 2; });
        (crosses ? crossing : simple)++;
        EXPECT_EQ(p.OnlyCheckValid(), !crosses);
    }
    // Both outcomes must turn up often enough, otherwise an answer that is the same for each round
    // could pass.
    EXPECT_GT(crossing, 100);
    EXPECT_GT(simple, 50);
}

// A closed chain added at once is the polygon of adding its sides one by one:
// ends within eps (on either side of a cell edge) merge into the first such
// vertex, repeated points reuse theirs, points not finite or far out are
// compared with every vertex.
TEST_F(PolyMeasureTest, ClosedChainAtOnceEqualsSideBySide)
{
    std::mt19937 rng(1215);
    // The jitter reaches 1.5 times eps, so a moved point may land inside or outside the merge
    // distance of the point it came from.
    std::uniform_real_distribution<double> jitter(-1.5e-5, 1.5e-5);
    const double eps = 1e-5;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        TPoint2DArray pts;
        std::vector<char> flags;
        const int n = 3 + int(rng() % 60);
        for (int k = 0; k < n; ++k) {
            const int kind = int(rng() % 10);
            // Rows are one eps apart, right at the merge limit, and columns two eps apart.
            TVec2 p(double(rng() % 6) * 2e-5 + 0.5, double(rng() % 6) * 1e-5);  // near cell edges
            if (kind == 0 && !pts.empty())
                p = pts[rng() % pts.size()];  // a point again
            else if (kind == 1 && !pts.empty())
                p = pts[rng() % pts.size()] + TVec2(jitter(rng), jitter(rng));
            else if (kind == 2 && round % 5 == 0)
                p = TVec2(std::nan(""), double(rng() % 6) * 1e-5);
            else if (kind == 3 && round % 7 == 0)
                p = TVec2(1e300, -1e300);
            pts.push_back(p);
            flags.push_back(char(rng() % 3 == 0));
        }
        TPoly one, all;
        // The second end is one eps away from the columns at 0.5 + 2e-5 and 0.5 + 4e-5, so chain
        // points can fall on the edge of merging with a vertex that was there before.
        one.Add(TVec2(0.5, 0), TVec2(0.5 + 3e-5, 2e-5), 0, false);  // vertices there before
        all.Add(TVec2(0.5, 0), TVec2(0.5 + 3e-5, 2e-5), 0, false);
        for (int k = 0; k < n; ++k)
            one.AddEPS(pts[size_t(k)], pts[size_t((k + 1) % n)], flags[size_t(k)] ? 9 : 0, eps, false);
        // flags[k] belongs to the side from point k to point k + 1; a non-zero entry gives that
        // side the flag 9, as in the loop above.
        all.AddClosedChainEPS(pts, flags, 9, eps);
        ASSERT_EQ(all.VertexCnt(), one.VertexCnt());
        ASSERT_EQ(all.SegCnt(), one.SegCnt());
        for (int i = 0; i < one.VertexCnt(); ++i) {
            const TVec2 a = all.GetPos(i), b = one.GetPos(i);
            // NaN is unequal to itself, so two NaN values have to be matched explicitly; only X
            // can hold one. The rest is compared exactly, because merging into a different vertex
            // nearby would be a different polygon.
            EXPECT_TRUE((a.X == b.X || (std::isnan(a.X) && std::isnan(b.X))) && a.Y == b.Y) << i;
        }
        for (int i = 0; i < one.SegCnt(); ++i) {
            EXPECT_EQ(all.GetSeg(i).StartId, one.GetSeg(i).StartId) << i;
            EXPECT_EQ(all.GetSeg(i).EndId, one.GetSeg(i).EndId) << i;
            EXPECT_EQ(all.GetSegFlag(i), one.GetSegFlag(i)) << i;
        }
    }
}

TEST_F(PolyMeasureTest, CorrectPolyMergesSplitSide)
{
    TPoly p;
    chain(p, {TVec2(0, 0), TVec2(5, 0), TVec2(10, 0), TVec2(10, 10), TVec2(0, 10)});
    // The two halves of the bottom side now differ in flag, 7 against 0, and are still merged.
    p.SetSegFlag(0, 7);
    ASSERT_EQ(p.SegCnt(), 5);
    EXPECT_TRUE(p.CorrectPoly(1e-3));
    EXPECT_EQ(p.SegCnt(), 4);
    EXPECT_EQ(p.VertexCnt(), 4);
    EXPECT_DOUBLE_EQ(p.Area(), 100);
    EXPECT_EQ(p.SegCountOf(0), 4);
    TPoly few;
    few.Add(TVec2(0, 0), TVec2(1, 0), 0, false);
    EXPECT_FALSE(few.CorrectPoly(1e-3));
}

TEST_F(PolyMeasureTest, ShapeTests)
{
    TPoly three, four, rect, skew, tooSkew;
    for (int i = 0; i < 3; ++i) {
        const double a = i * 120.0 * M_PI / 180;
        // The end of each arc is derived from start, centre and sweep, and has to merge with the
        // next start despite rounding.
        three.Add(TVec2(std::cos(a), std::sin(a)), TVec2(0, 0), 120.0, 0);
    }
    for (int i = 0; i < 4; ++i) {
        const double a = i * M_PI / 2;
        four.Add(TVec2(std::cos(a), std::sin(a)), TVec2(0, 0), 90.0, 0);
    }
    // Three arcs of 120 degrees trace a full circle too, but are not reported as one.
    EXPECT_FALSE(three.IsCircle());
    EXPECT_TRUE(four.IsCircle());
    EXPECT_FALSE(four.IsRect());
    chain(rect, {TVec2(0, 0), TVec2(4, 0), TVec2(4, 2), TVec2(0, 2)});
    EXPECT_TRUE(rect.IsRect());
    EXPECT_FALSE(rect.IsCircle());
    // corners off by about 5 degrees pass, 7 degrees do not
    auto parallelogram = [](TPoly& p, double deg) {
        // d has length 2 and leans deg from the vertical, so the corners measure 90 - deg and 90 +
        // deg.
        const TVec2 d(std::sin(deg * M_PI / 180) * 2, std::cos(deg * M_PI / 180) * 2);
        chain(p, {TVec2(0, 0), TVec2(4, 0), TVec2(4, 0) + d, d});
    };
    parallelogram(skew, 5);
    parallelogram(tooSkew, 7);
    EXPECT_TRUE(skew.IsRect());
    EXPECT_FALSE(tooSkew.IsRect());
    TPoly empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_FALSE(rect.IsEmpty());
}

TEST_F(PolyMeasureTest, PointRelations)
{
    TPoly sq, ell;
    chain(sq, kUnitSquare);
    // An L shape whose notch is the unit square above and right of (1,1). A point such as
    // (1.5,1.5) is inside the bounding box but outside the polygon.
    chain(ell, {TVec2(0, 0), TVec2(2, 0), TVec2(2, 1), TVec2(1, 1), TVec2(1, 2), TVec2(0, 2)});
    struct Case {
        TPoly* p;
        TVec2 v;
        TPointInMesh2DStatus r;
    } cases[] = {
        {&sq, TVec2(1, 1), pimOn},          {&sq, TVec2(0.5, 0.5), pimIn},  {&sq, TVec2(2, 2), pimOut},
        {&sq, TVec2(0.5, 0), pimOn},        {&ell, TVec2(1.5, 1.5), pimOut}, {&ell, TVec2(0.5, 1.5), pimIn},
        {&ell, TVec2(1.5, 0.5), pimIn},     {&ell, TVec2(1.5, 1), pimOn},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.p->RelationWith(c.v, 1e-5), c.r) << pt(c.v).toStdString();
    // A border point is not in the polygon for InPoly, while InDot accepts it within the
    // tolerance.
    EXPECT_FALSE(sq.InPoly(TVec2(0.5, 0)));
    EXPECT_TRUE(sq.InDot(TVec2(0.5, 0), 1e-5));
    EXPECT_TRUE(sq.AtLeft(TVec2(0.5, 0)));
    EXPECT_TRUE(sq.InPoly(TVec2(0.5, 0.5)));
    PSeg2D seg = nullptr;
    // Marked as standard, the polygon answers for itself, so the segment handed back is one of its
    // own.
    sq.SetIsStandard(true);
    EXPECT_EQ(sq.RelationWith(TVec2(1, 0.5), seg, 1e-5), pimOn);
    ASSERT_NE(seg, nullptr);
    EXPECT_VEC(sq.GetPos(seg->StartId), TVec2(1, 0), 0);
    // answered on a temporary copy: no segment of the copy is handed out
    EXPECT_EQ(ell.RelationWith(TVec2(1.5, 1), seg, 1e-5), pimOn);
    // seg still pointed to a side of sq from the call above, so null shows that the call resets
    // it.
    EXPECT_EQ(seg, nullptr);
    EXPECT_TRUE(sq.AtGrp(TVec2(0, 0.5), 1e-5));
    EXPECT_FALSE(sq.AtGrp(TVec2(0.5, 0.5), 1e-5));
}

TEST_F(PolyMeasureTest, RelationMakesClockwisePolygonCounterClockwise)
{
    TPoly cw;
    chain(cw, {kUnitSquare.rbegin(), kUnitSquare.rend()});
    // FastInDot has to come first, since RelationWith below reverses the clockwise polygon for
    // good.
    EXPECT_TRUE(cw.FastInDot(TVec2(0.5, 0.5), 1e-5));
    EXPECT_LT(cw.Area(), 0);  // FastInDot changes nothing
    EXPECT_EQ(cw.RelationWith(TVec2(0.5, 0.5), 1e-5), pimIn);
    EXPECT_GT(cw.Area(), 0);
}

TEST_F(PolyMeasureTest, BulgingArcNeedsTheStandardisedCopy)
{
    TPoly p;
    halfDisc(p, 180);
    const TVec2 v(0, 0.98);  // between the chord (y=0) and the arc, inside the 24-chord outline
    EXPECT_FALSE(p.FastInDot(TVec2(0, 0.5), 1e-5));  // its chords enclose nothing
    EXPECT_TRUE(p.InDot(v, 1e-5));
    TPoly q;
    q.Add(TVec2(0, 0), TVec2(1, 0), 0, false);
    q.Add(TVec2(1, 0), TVec2(1, 1), TVec2(1.5, 0.5), 180.0, 0);  // bulges to the right
    q.Add(TVec2(1, 1), TVec2(0, 1), 0, false);
    q.Add(TVec2(0, 1), TVec2(0, 0), 0, false);
    // This point lies right of the chord x = 1, outside the square that the chords form.
    const TVec2 w(1.45, 0.5);
    EXPECT_FALSE(q.FastInDot(w, 1e-5));
    EXPECT_TRUE(q.InDot(w, 1e-5));
}

TEST_F(PolyMeasureTest, DistanceAndFilling)
{
    TPoly sq;
    chain(sq, {TVec2(0, 0), TVec2(10, 0), TVec2(10, 10), TVec2(0, 10)});
    // Without filling, an inner point is measured to the outline, here the side x = 0.
    EXPECT_DOUBLE_EQ(sq.DistenTo(TVec2(3, 5)), 3);
    // The nearest point is the corner (10,10), 3 and 4 away along the axes, which gives 5.
    EXPECT_DOUBLE_EQ(sq.DistenTo(TVec2(13, 14)), 5);
    sq.SetFilled(true);
    EXPECT_DOUBLE_EQ(sq.DistenTo(TVec2(3, 5)), 0);
    // Filling does not affect the distance to a single side: side 2 is y = 10, and 10 - 5 = 5.
    EXPECT_DOUBLE_EQ(sq.DistenToSeg(TVec2(3, 5), 2), 5);
    TPoly empty;
    // With no segments the result is a huge distance, so callers looking for the nearest figure
    // never prefer an empty one.
    EXPECT_EQ(empty.DistenTo(TVec2(0, 0)), 1e100);
    TPoly half;
    halfDisc(half, 180);
    PSeg2D seg = nullptr;
    EXPECT_NEAR(half.DistenTo(TVec2(0, 3), seg), 2, 1e-12);
    ASSERT_NE(seg, nullptr);
    EXPECT_TRUE(seg->IsArc());
}

TEST_F(PolyMeasureTest, InnerPointAndChainQueries)
{
    TPoly sq, cw;
    chain(sq, kUnitSquare);
    // This is the centroid of the triangle (0,0), (1,0), (1,1), so despite the name the result is
    // fixed.
    EXPECT_VEC(sq.GetRandomInnerPoint(), TVec2(2.0 / 3, 1.0 / 3), 1e-12);
    EXPECT_VEC(sq.GetGravityCenter(), TVec2(0.5, 0.5), 1e-12);
    chain(cw, {kUnitSquare.rbegin(), kUnitSquare.rend()});
    EXPECT_THROW(
        {
            try {
                cw.GetRandomInnerPoint();
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), QStringLiteral("Found No InnerPoint"));
                // Rethrowing lets EXPECT_THROW see the exception after its message has been
                // checked.
                throw;
            }
        },
        Exception);
    TPoly empty;
    EXPECT_THROW(empty.GetRandomInnerPoint(), Exception);
    EXPECT_EQ(sq.GetSegNum(0), 0);
    EXPECT_EQ(sq.GetSegNum(3), 3);
    // An index one past the last side wraps round to the first.
    EXPECT_EQ(sq.GetSegNum(4), 0);
    EXPECT_EQ(sq.VertexIndex(TVec2(1, 1)), 2);
    EXPECT_EQ(sq.VertexIndex(TVec2(1, 1.1)), -1);
    EXPECT_TRUE(sq.IsVertex(TVec2(1, 1.05), 0.1));
    TSeg2D seg;
    EXPECT_EQ(sq.GetSegByPoint(TVec2(0.5, 1), 1e-5, seg), 2);
    EXPECT_EQ(seg.StartId, 2);
}

TEST_F(PolyMeasureTest, SnapPoints)
{
    TPoly half;
    halfDisc(half, 180);
    TPoint2DArray mids;
    half.GetMidVertex(mids);
    ASSERT_EQ(mids.size(), 3u);
    // The middle of an arc is taken on the arc, not on its chord, which would give (0,0).
    EXPECT_VEC(mids[0], TVec2(0, 1), 1e-12);
    EXPECT_VEC(mids[1], TVec2(-0.5, 0), 1e-12);
    TPoint2DArray tang;
    half.GetTangentVertex(TVec2(0, 2), tang, 1e-5);
    // The tangent points from (0,2) to the unit circle are (±sqrt(3)/2, 1/2). Both are on the
    // upper half, so the arc holds them.
    EXPECT_EQ(tang.size(), 2u);
    for (const TVec2& t : tang)
        EXPECT_NEAR(t.Length(), 1, 1e-9);
    TPoint2DArray feet;
    half.GetVerticalVertex(TVec2(0.5, 3), feet, 1e-5);
    // the foot on the x axis (both straight sides meet at it or hold it) and the arc point
    EXPECT_TRUE(PointsContain(feet, TVec2(0.5, 0), static_cast<int>(feet.size())));
    // The foot on an arc lies on the ray from its centre, here the origin, through the point.
    const TVec2 onArc = TVec2(0.5, 3) / TVec2(0.5, 3).Length();
    EXPECT_TRUE(PointsContain(feet, onArc, static_cast<int>(feet.size())));
    TPoint2DArray centers;
    half.GetCenter(centers);
    EXPECT_TRUE(centers.empty());
}

}  // namespace
