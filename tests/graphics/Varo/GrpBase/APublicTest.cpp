/*
 * Checks the plane geometry helpers against small worked cases, then the mapping TOut makes
 * between user units and canvas pixels. The geometry tests call free functions that hand points
 * back through reference arguments, so p1, p2 and p are overwritten from call to call. In the TOut
 * tests one object carries its window, axis direction and snap step from one expectation to the
 * next, so the order of the calls is part of the test.
 */
#include "APublic.h"
#include "Out.h"

#include <cmath>
#include <numbers>
#include <gtest/gtest.h>

using APublic::TALine;
using APublic::TARect;

namespace {

// Angles are in degrees, counterclockwise from +x, and stay below 360: (1,-1) gives 315, not -45.
// A line of no length gives 270, the same as one pointing straight down.
TEST(APublic, LineAngleTable)
{
    struct Case {
        double x1, y1, x2, y2, angle;
    };
    for (const Case& c : std::vector<Case>{{0, 0, 0, 0, 270}, {0, 0, -1, 0, 180}, {0, 0, 1, -1, 315}, {0, 0, 0, 1, 90},
                                          {0, 0, 0, -5, 270}, {0, 0, 1, 1, 45}, {0, 0, -1, 1, 135}, {0, 0, 2, 0, 0}})
        EXPECT_NEAR(LineAngle(c.x1, c.y1, c.x2, c.y2), c.angle, 1e-12) << c.x2 << "," << c.y2;
}

// The centre lies to the left of the way from the first point to the second, so swapping the
// points mirrors it. For (0,0) to (2,0) with radius sqrt(2), half the chord is 1, the centre is
// sqrt(2 - 1) = 1 off the midpoint, at (1,1). A radius below half the chord (0.5 against 0.707)
// and coinciding points must fail.
TEST(APublic, ArcCenterTable)
{
    struct Case {
        double x1, y1, x2, y2, R;
        bool ok;
        double cx, cy;
    };
    const double r2 = std::sqrt(2.0);
    for (const Case& c : std::vector<Case>{{0, 0, 2, 0, 1, true, 1, 0},
                                          {1, 0, 0, 1, 1, true, 0, 0},
                                          {1, 0, 0, 1, 0.5, false, 0, 0},
                                          {0, 0, 0, 0, 1, false, 0, 0},
                                          {0, 0, 2, 0, r2, true, 1, 1},     // left of +x is up
                                          {2, 0, 0, 0, r2, true, 1, -1},
                                          {0, 0, 0, 2, r2, true, -1, 1},    // left of +y is -x
                                          {0, 2, 0, 0, r2, true, 1, 1}}) {
        // No case expects -99, so a call that returns true without setting the centre is caught.
        double cx = -99, cy = -99;
        ASSERT_EQ(ArcCenter(cx, cy, c.x1, c.y1, c.x2, c.y2, c.R), c.ok) << c.x1 << c.y1 << c.x2 << c.y2 << c.R;
        if (c.ok) {
            EXPECT_NEAR(cx, c.cx, 1e-12);
            EXPECT_NEAR(cy, c.cy, 1e-12);
        }
    }
}

TEST(APublic, IntersectionsAndMeasures)
{
    TAPoint p1, p2;
    for (double r1 : {1.0, 10.0, 3.0})
        EXPECT_EQ(CircleCrossCircle(0, 0, r1, 0.5, 0, r1 + 0.2, p1, p2), 0) << r1;
    // Half the distance is 4 and sqrt(25 - 16) = 3. Which point comes first is left open, hence
    // the absolute value and the comparison of p2 with -p1.
    ASSERT_EQ(CircleCrossCircle(0, 0, 5, 8, 0, 5, p1, p2), 2);
    EXPECT_EQ(p1.X, 4);
    EXPECT_EQ(std::fabs(p1.Y), 3);
    EXPECT_EQ(p2.Y, -p1.Y);
    EXPECT_EQ(CircleCrossCircle(0, 0, 10, 3, 0, 2, p1, p2), 0);  // inside

    ASSERT_EQ(LineCrossCircle(LineByDots(3, -10, 3, 10), 0, 0, 5, p1, p2), 2);  // vertical
    EXPECT_EQ(p1.X, 3);
    EXPECT_EQ(p1.Y, 4);
    EXPECT_EQ(p2.Y, -4);
    // At a tangent the count is 1, yet both points are filled in.
    EXPECT_EQ(LineCrossCircle(LineByDots(-10, 5, 10, 5), 0, 0, 5, p1, p2), 1);  // tangent
    EXPECT_EQ(p1.X, p2.X);
    EXPECT_EQ(LineCrossCircle(TALine{0, 0, 1}, 0, 0, 5, p1, p2), 0);

    TAPoint p;
    ASSERT_TRUE(LineCrossDot(LineByDots(0, 0, 10, 10), LineByDots(0, 10, 10, 0), p));
    EXPECT_EQ(p.X, 5);
    EXPECT_EQ(p.Y, 5);
    EXPECT_FALSE(LineCrossDot(LineByDots(0, 0, 10, 0), LineByDots(0, 1, 10, 1), p));
    EXPECT_TRUE(SegCrossLine(0, 0, 10, 0, LineByDots(10.5, -5, 10.5, 5), p));   // grown by 1
    EXPECT_FALSE(SegCrossLine(0, 0, 10, 0, LineByDots(11.5, -5, 11.5, 5), p));

    // With both direction coefficients zero there is no line to measure from; the answer is the
    // marker -1000000 instead of a division by zero.
    EXPECT_EQ(DotToLineDist(0, 0, TALine{0, 0, 3}), -1000000);
    EXPECT_NEAR(DotToLineDist(0, 5, LineByDots(-1, 1, 1, 1)), 4, 1e-12);
    // The area is signed: positive for counterclockwise corners, negative once two of them are
    // swapped.
    EXPECT_EQ(TriangleArea(0, 0, 1, 0, 0, 1), 0.5);
    EXPECT_EQ(TriangleArea(0, 0, 0, 1, 1, 0), -0.5);
    // The ends of an interval may come in either order: 5..0 and 3..8 share 3..5.
    EXPECT_EQ(OverlapLen(5, 0, 3, 8), 2);
    EXPECT_EQ(OverlapLen(0, 1, 2, 3), 0);
    // The result is the area divided by a million: a half circle of radius 1000 gives pi / 2.
    EXPECT_NEAR(ArcArea(-1000, 0, 1000, 0, 1000), std::numbers::pi / 2, 1e-9);
    EXPECT_NEAR(ArcArea(1000, 0, 0, 1000, 1000) + ArcBigArea(1000, 0, 0, 1000, 1000), std::numbers::pi, 1e-9);
    EXPECT_EQ(ArcArea(0, 0, 10, 0, 1), 0);
    EXPECT_TRUE(IsParallelLine(LineByDots(0, 0, 10, 1), LineByDots(5, 5, 25, 7)));
    // The limit of 1 holds per axis and is strict: these dots are 1.4 apart and still the same,
    // while a difference of exactly 1 is not.
    EXPECT_TRUE(SameDot(0, 0, 0.99, -0.99));
    EXPECT_FALSE(SameDot(0, 0, 1, 0));
}

TEST(Out, MappingTable)
{
    TOut o(nullptr, 0, 0, 400, 200);
    EXPECT_EQ(o.xrate, 2);
    EXPECT_EQ(o.yrate, 2);
    struct Case {
        double user;
        int y;
    };
    // User y grows upwards and pixels downwards, so the pixel is 200 - 2 * y.
    for (const Case& c : std::vector<Case>{{0, 200}, {100, 0}, {50, 100}, {0.25, 200}, {0.75, 198}})
        EXPECT_EQ(o.ToSysY(c.user), c.y) << c.user;  // 0.5 and 1.5 pixels round to even
    EXPECT_EQ(o.ToSysX(100), 200);
    EXPECT_EQ(o.ToSysX(0.25), 0);
    EXPECT_EQ(o.ToSysX(0.75), 2);
    o.SetScreenAixe(true);
    EXPECT_EQ(o.ToSysY(0), 0);
    EXPECT_EQ(o.ToSysY(100), 200);
    EXPECT_DOUBLE_EQ(o.ToUserY(51), 25.5);

    // Snap: round-half-even of v / step + 0.5; an on-grid value with an odd quotient moves up.
    EXPECT_DOUBLE_EQ(o.ToUserX(1), 0.5);
    o.SetSnapSize(0.5);
    struct SnapCase {
        double v, snapped;
    };
    // With step 0.5, 1.5 gives 3 + 0.5 = 3.5, rounds to 4 and lands on 2.0; 1.0 gives 2.5, rounds
    // to 2 and stays.
    for (const SnapCase& c : std::vector<SnapCase>{{1.0, 1.0}, {1.5, 2.0}, {2.5, 3.0}, {2.0, 2.0}, {1.2, 1.5}, {0.9, 1.0}})
        EXPECT_EQ(o.Snap(c.v), c.snapped) << c.v;
    // Pixel 3 is 1.5 units, which the snap above moves to 2.0; with automatic snapping off the
    // plain 1.5 comes back.
    EXPECT_EQ(o.ToUserX(3), 2.0);
    o.SetAutoSnap(false);
    EXPECT_EQ(o.ToUserX(3), 1.5);
    o.SetSnapSize(0.00123456);
    EXPECT_EQ(o.SnapSize(), 0.001235);

    // Non-positive windows change nothing.
    o.SetWindow(0, 0, 0, 10);
    o.SetWindow(0, 0, 10, -1);
    EXPECT_EQ(o.xrate, 2);
    double x, y, w, h;
    o.GetWindow(x, y, w, h);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 100);
    EXPECT_EQ(o.SysWidth(3), 6);
    EXPECT_EQ(o.UserWidth(1), 0.5);
}

TEST(Out, ReSizeMidCentres)
{
    TOut o(nullptr, 0, 0, 400, 200);
    o.SetWindow(0, 0, 100, 100);
    o.ReSizeMid();
    EXPECT_EQ(o.xoft, -50);  // 200 units shown, centred
    EXPECT_EQ(o.yoft, 0);
    // The tall canvas shows 100 by 200 units, so the margin of 50 moves to y. It is worked out
    // from the 100 by 100 window asked for, not from the widened one of the call before.
    o.SetCanvasRange(0, 0, 200, 400);
    o.ReSizeMid();
    EXPECT_EQ(o.xoft, 0);
    EXPECT_EQ(o.yoft, -50);
    o.MoveWindowTo(10, 10);
    EXPECT_EQ(o.yoft, -40);
    o.PanWindow(1, 1);
    EXPECT_EQ(o.xoft, 11);
}

TEST(Out, ArcPointCountAndEnd)
{
    TOut o(nullptr, 0, 0, 400, 400);
    o.SetWindow(-100, -100, 200, 200);  // rate 2
    struct Case {
        double R;
        double x1, y1, x2, y2;
        bool back;
        int n;
    };
    // n = min(round(d / 5) + 2, round(arc length in pixels / 15) + 2), at most 32.
    for (const Case& c : std::vector<Case>{{90, 90, 0, 0, 90, false, 20},      // 90 degrees: 18+2; 283/15 -> 19+2
                                          {90, 90, 0, 0, 90, true, 32},       // 270 degrees: capped
                                          {5, 5, 0, 0, 5, false, 3},          // short arc: 1 + 2
                                          {90, 90, 0, 0, -90, false, 32}}) {
        std::vector<Types::TPoint> pts;
        const int n = o.ArcPoint(pts, 0, 0, c.x1, c.y1, c.x2, c.y2, c.R, c.back);
        EXPECT_EQ(n, c.n) << c.R << c.back;
        // n counts the segments, so there is one point more, and the outer points must fall
        // exactly on the mapped ends.
        ASSERT_EQ(static_cast<int>(pts.size()), n + 1);
        EXPECT_EQ(pts.front().X, o.ToSysX(c.x1));
        EXPECT_EQ(pts.front().Y, o.ToSysY(c.y1));
        EXPECT_EQ(pts.back().X, o.ToSysX(c.x2));
        EXPECT_EQ(pts.back().Y, o.ToSysY(c.y2));
    }
}

} // namespace
