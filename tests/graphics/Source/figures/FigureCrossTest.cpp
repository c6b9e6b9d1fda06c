/*
 * Checks where figures cross and how much of their length they share, for segments, arcs, circles,
 * polygons and collections. CrossDot appends the points it finds to the caller's array and returns
 * their number, and OverLen returns the common length. Many pairs are tried in both orders, since
 * the answer must not depend on which figure is asked. Polygons are worked through side by side,
 * so the tests also watch that a corner shared by two sides is not reported twice.
 */
#include "EntityCollection.h"
#include "FigureCross.h"
#include "FigureTestUtil.h"

#include <cmath>

using namespace figtest;

namespace {

class FigureCrossTest : public FigureTest {};

// The counter-clockwise square (0,0)-(10,10) made of four straight sides.
void square10(TPoly& p)
{
    // Corners in counter-clockwise order; the modulo below joins the last one back to the first.
    const TVec2 c[4] = {TVec2(0, 0), TVec2(10, 0), TVec2(10, 10), TVec2(0, 10)};
    for (int i = 0; i < 4; ++i)
        p.Add(c[i], c[(i + 1) % 4], 0, false);
}

TEST_F(FigureCrossTest, SegmentsCrossInTheirCommonPoint)
{
    TSegment a(TVec2(0, 0), TVec2(10, 10)), b(TVec2(0, 10), TVec2(10, 0));
    TPoint2DArray pts;
    ASSERT_EQ(a.CrossDot(&b, pts, 1e-5), 1);
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_VEC(pts[0], TVec2(5, 5), 1e-9);
}

TEST_F(FigureCrossTest, CurvedPairsInEitherOrder)
{
    TSegment s(TVec2(-5, 0), TVec2(5, 0));
    TCircle c(TVec2(0, 0), 2);
    TArc upper(TVec2(0, 0), 2, 0, 180);
    // A full circle given as an arc. It meets c at (1, 1.73) and (1, -1.73), and the upper half
    // arc has just the first of these, hence 1 for the last pair.
    TArc other(TVec2(2, 0), 2, 0, 360);
    struct Case {
        TEntity* a;
        TEntity* b;
        int n;
    } cases[] = {
        {&s, &c, 2}, {&c, &s, 2},      // through the centre
        {&s, &upper, 2}, {&upper, &s, 2},  // both ends of the half arc
        {&c, &other, 2}, {&other, &c, 2}, {&upper, &other, 1},
    };
    for (const Case& k : cases) {
        TPoint2DArray pts;
        EXPECT_EQ(k.a->CrossDot(k.b, pts, 1e-5), k.n) << k.a->ClassName().toStdString();
        EXPECT_EQ(static_cast<int>(pts.size()), k.n);
        // In each pair one figure lies on the circle of radius 2 round the origin, so the points
        // found must too.
        for (const TVec2& p : pts)
            EXPECT_NEAR((p - TVec2(0, 0)).Length(), 2, 1e-6);
    }
}

TEST_F(FigureCrossTest, PointFigureCrossesNothingAndNoPointLeavesArrayAlone)
{
    TPointFigure p(TVec2(0, 0));
    TSegment s(TVec2(-1, 0), TVec2(1, 0));
    // A point already in the array shows that a call without a crossing neither clears nor changes
    // it.
    TPoint2DArray pts = {TVec2(7, 7)};
    // The point figure lies on the segment and the tolerance is 1, so the 0 comes from its kind
    // and not from its position.
    EXPECT_EQ(s.CrossDot(&p, pts, 1), 0);
    EXPECT_EQ(p.CrossDot(&s, pts, 1), 0);
    TSegment far(TVec2(-1, 1), TVec2(1, 1));
    EXPECT_EQ(BasicFigureCrossDot(&s, &far, pts, 1e-5), 0);
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_VEC(pts[0], TVec2(7, 7), 0);
}

TEST_F(FigureCrossTest, PolygonCornerIsKeptOnce)
{
    TPoly sq;
    square10(sq);
    TSegment diag(TVec2(-5, -5), TVec2(5, 5));
    TPoint2DArray pts;
    // The segment passes through (0, 0), an end of both the bottom and the left side, and ends
    // inside the square; the two hits must become one point.
    ASSERT_EQ(sq.CrossDot(&diag, pts, 1e-5), 1);
    EXPECT_VEC(pts[0], TVec2(0, 0), 1e-9);
    // the same from the segment's side
    pts.clear();
    ASSERT_EQ(diag.CrossDot(&sq, pts, 1e-5), 1);
    EXPECT_VEC(pts[0], TVec2(0, 0), 1e-9);
}

TEST_F(FigureCrossTest, StraightSideAgainstArcUsesFixedTolerance)
{
    TPoly sq;
    square10(sq);
    // touches the top side y=10 from above, 0.03 away: within 0.05, beyond eps
    TArc arc(TVec2(5, 12.03), 2.0, 180, 180);
    TPoint2DArray pts;
    // The lowest point of the arc is at Y 10.03. With eps at 1e-6 it is found thanks to the fixed
    // 0.05, and the number of points for such a near touch is left open.
    EXPECT_GE(PolyCrossDot(&sq, &arc, pts, 1e-6), 1);
    ASSERT_FALSE(pts.empty());
    EXPECT_NEAR(pts[0].Y, 10, 0.05);
    // a TSegment the same distance away is judged with eps
    TSegment s(TVec2(5, 10.03), TVec2(5, 20));
    pts.clear();
    EXPECT_EQ(PolyCrossDot(&sq, &s, pts, 1e-6), 0);
}

TEST_F(FigureCrossTest, PolygonsCrossEachOtherWithoutDuplicates)
{
    TPoly a, b;
    square10(a);
    square10(b);
    b.Move(TVec2(5, 5));
    TPoint2DArray pts;
    // The moved square spans (5, 5) to (15, 15), so the outlines meet at (10, 5) and (5, 10).
    ASSERT_EQ(a.CrossDot(&b, pts, 1e-5), 2);
    EXPECT_TRUE(PointsContain(pts, TVec2(10, 5), 2));
    EXPECT_TRUE(PointsContain(pts, TVec2(5, 10), 2));
}

TEST_F(FigureCrossTest, ArcSideOfPolygonCrossesCircle)
{
    TPoly p;  // half disc of radius 5 above the x axis
    p.Add(TVec2(5, 0), TVec2(-5, 0), TVec2(0, 0), 180.0, 0);
    p.Add(TVec2(-5, 0), TVec2(5, 0), 0, false);
    TCircle c(TVec2(0, 5), 3);
    TPoint2DArray pts;
    // The circles meet at Y 4.1 and X about 2.86 to either side, on the arc. The straight side
    // adds nothing, because the small circle reaches down no further than Y 2.
    EXPECT_EQ(p.CrossDot(&c, pts, 1e-5), 2);
    for (const TVec2& q : pts)
        EXPECT_NEAR(q.Length(), 5, 1e-6);
}

TEST_F(FigureCrossTest, OverlapLengths)
{
    TPoly sq;
    square10(sq);
    // Shares X 5 to 10 with the bottom side of the square, which gives 5. Against s2, which ends
    // at X 4, there is a gap and the result is 0, although both lie on one line.
    TSegment onSide(TVec2(5, 0), TVec2(15, 0));
    TSegment s2(TVec2(0, 0), TVec2(4, 0));
    TArc arc(TVec2(0, 0), 2, 0, 90);
    // Starts at 45 degrees and sweeps 90, so it shares 45 to 90 degrees with arc.
    TArc arc2(TVec2(0, 0), 2, 45, 90);
    TCircle circle(TVec2(0, 0), 2);
    struct Case {
        TEntity* a;
        TEntity* b;
        double len;
    } cases[] = {
        {&sq, &onSide, 5},
        {&onSide, &sq, 5},
        {&onSide, &arc, 0},
        {&circle, &onSide, 0},
        {&s2, &onSide, 0},
        {&arc, &arc2, 2 * M_PI / 4},  // 45 degrees of radius 2
        {&circle, &arc, M_PI},
        {&arc, &circle, M_PI},
    };
    // A straight figure and a curved one share no length, while the circle shares the whole
    // quarter arc: 2 * pi / 2 = pi.
    for (const Case& k : cases)
        EXPECT_NEAR(k.a->OverLen(k.b, 1e-3), k.len, 1e-9) << k.a->ClassName().toStdString();
}

TEST_F(FigureCrossTest, PolygonArcSideOverlapsArcAndCircle)
{
    TPoly p;  // quarter disc of radius 2
    p.Add(TVec2(0, 0), TVec2(2, 0), 0, false);
    p.Add(TVec2(2, 0), TVec2(0, 2), TVec2(0, 0), 90.0, 0);
    p.Add(TVec2(0, 2), TVec2(0, 0), 0, false);
    TCircle circle(TVec2(0, 0), 2);
    TArc arc(TVec2(0, 0), 2, 45, 90);
    EXPECT_NEAR(p.OverLen(&circle, 1e-3), M_PI, 1e-9);
    // The arc runs from 45 to 135 degrees and the polygon's side stops at 90, so 45 degrees of
    // radius 2 are common: pi / 2.
    EXPECT_NEAR(p.OverLen(&arc, 1e-3), M_PI / 2, 1e-9);
    TPoly q;
    q.AssignFrom(&p);
    // Against its own copy the polygon shares its whole outline, two straight sides of 2 and the
    // quarter arc of length pi, counted once.
    EXPECT_NEAR(PolyOverLen(&p, &q, 1e-3), 2 + M_PI + 2, 1e-9);
}

TEST_F(FigureCrossTest, CollectionOverlapIsTheSumOfItsChildren)
{
    TEntityCollection coll;
    coll.AddEntity(new TSegment(TVec2(0, 0), TVec2(3, 0)));
    coll.AddEntity(new TSegment(TVec2(5, 0), TVec2(9, 0)));
    TSegment third(TVec2(1, 0), TVec2(6, 0));
    // The first child shares X 1 to 3 and the second X 5 to 6; the gap between them adds nothing.
    EXPECT_NEAR(EntityOverLen(&third, &coll, 1e-3), 2 + 1, 1e-9);
    EXPECT_NEAR(third.OverLen(&coll, 1e-3), 3, 1e-9);
    TPoint2DArray pts;
    TSegment cross(TVec2(2, -1), TVec2(2, 1));
    // The upright segment at X 2 meets the first child and misses the second, which starts at X 5.
    EXPECT_EQ(cross.CrossDot(&coll, pts, 1e-5), 1);
}

}  // namespace
