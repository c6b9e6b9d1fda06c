/*
 * Checks the plain geometry functions on boxes, points, angles, lines, segments, circles and arcs
 * against values worked out by hand. Angles are in degrees, and a negative sweep runs clockwise.
 * Many functions return a count or a flag and fill output parameters, so the tests look at the
 * count first and then only at the outputs it covers. Tables of cases sit close to the tolerances,
 * with one value just inside and one just outside.
 */
#include "BasicFigureFunction.h"

#include "GeoMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;
const double kSqrt3 = std::sqrt(3.0);

// Passing an eps of 0 asks for exact equality.
void expectNear(const TVec2& a, const TVec2& b, double eps = 1e-9)
{
    EXPECT_NEAR(a.X, b.X, eps);
    EXPECT_NEAR(a.Y, b.Y, eps);
}

TAArc arc(double cx, double cy, double r, double start, double sweep)
{
    return MakeAArc(TVec2(cx, cy), r, start, sweep);
}

TASegment seg(double x1, double y1, double x2, double y2)
{
    return MakeASegment(TVec2(x1, y1), TVec2(x2, y2));
}

// ---- boxes

TEST(ARect, ConstructionAndMeasures)
{
    // A single number is half the side, so 2 around (1, 1) spans -1 to 3.
    const TARect sq = TARect::Create(TVec2(1, 1), 2.0);
    EXPECT_EQ(sq.X1(), -1);
    EXPECT_EQ(sq.Y2(), 3);
    // The corners may come in any order and are sorted on each axis.
    const TARect span = TARect::Create(TVec2(5, 1), TVec2(0, 3));
    EXPECT_EQ(span.X1(), 0);
    EXPECT_EQ(span.X2(), 5);
    EXPECT_EQ(span.Width(), 5);
    EXPECT_EQ(span.Height(), 2);
    EXPECT_EQ(span.Area(), 10);
    expectNear(span.Center(), TVec2(2.5, 2));
    // Two numbers are the full width and height, unlike the single number above: 4 by 2 spans -2
    // to 2 and -1 to 1.
    const TARect sized = TARect::Create(TVec2(0, 0), 4.0, 2.0);
    EXPECT_EQ(sized.X1(), -2);
    EXPECT_EQ(sized.Y1(), -1);

    TARect r = span;
    // Extend changes r itself and returns it for chaining. The left side goes 0 - 1 - 0.5 = -1.5
    // and the top 3 + 2 + 0.5 = 5.5.
    r.Extend(1, 2).Extend(0.5);
    EXPECT_EQ(r.X1(), -1.5);
    EXPECT_EQ(r.Y2(), 5.5);
    r.ExpandTo(TVec2(10, -10));
    EXPECT_EQ(r.X2(), 10);
    EXPECT_EQ(r.Y1(), -10);
    r.Zero();
    EXPECT_TRUE(r.IsZero());
    EXPECT_FALSE(TARect(0, NAN, 1, 1).IsValid());
}

TEST(ARect, EmptyBoxAndGrowing)
{
    TARect r(1, 1, 1, 1);
    // The empty box is inside out, so the first included point becomes all four sides. A box reset
    // by Zero is a different state.
    ClearARect(r);
    EXPECT_EQ(r.X1(), 1e100);
    EXPECT_EQ(r.Y2(), -1e100);
    EXPECT_TRUE(ARectIsEmpty(r));
    ARectIncludePoint(r, TVec2(3, 4));
    EXPECT_FALSE(ARectIsEmpty(r));
    EXPECT_EQ(r.X1(), 3);
    EXPECT_EQ(r.Y2(), 4);
    // Coordinates given in the wrong order are swapped on each axis.
    const TARect c = ARectOfCoords(5, 0, 1, -2);
    EXPECT_EQ(c.X1(), 1);
    EXPECT_EQ(c.Y1(), -2);
}

TEST(ARect, TextForm)
{
    // The text ends with a comma, which reading does not insist on.
    EXPECT_EQ(TARect(0, 0, 10, 5).ToString(), QStringLiteral("(0,0,10,5),"));
    EXPECT_EQ(TARect(-1.5, 1e20, 0.25, 3).ToString(), QStringLiteral("(-1.5,1E20,0.25,3),"));

    struct Case {
        const char* text;
        double x1, y1, x2, y2;
    } cases[] = {
        {"(0,0,10,5),", 0, 0, 10, 5},
        {"(-1.5,1E20,0.25,3),", -1.5, 1e20, 0.25, 3},
        {"(1,2),(3,4),", 1, 2, 3, 4},         // numbers counted across groups
        {"(1,2,3,4,5,6),", 1, 2, 3, 4},       // further numbers ignored
        {"(1,x,3,4),", 1, 0, 3, 4},           // unreadable numbers are 0
        {"(1,2,3", 1, 2, 0, 0},               // cut short
        {"", 0, 0, 0, 0},
        {"(0,0,10,5)", 0, 0, 10, 5},          // without the trailing comma
    };
    for (const Case& c : cases) {
        // Starts with 9 in all four places, so a number the text does not supply must show up as 0
        // and not as a leftover. In "(1,2,3" the 3 is lost because nothing closes it.
        TARect r(9, 9, 9, 9);
        r.FromString(QString::fromLatin1(c.text));
        EXPECT_EQ(r.X1(), c.x1) << c.text;
        EXPECT_EQ(r.Y1(), c.y1) << c.text;
        EXPECT_EQ(r.X2(), c.x2) << c.text;
        EXPECT_EQ(r.Y2(), c.y2) << c.text;
    }
}

TEST(ARect, BinaryForms)
{
    TMemoryStream ms;
    StreamWriteARect(ms, TARect(1, 2, 3, 4));
    StreamWritePoints(ms, {TVec2(1, 0.5)});
    EXPECT_EQ(ms.ToBytes(), QByteArray::fromHex("000000000000f03f"
                                                "0000000000000040"
                                                "0000000000000840"
                                                "0000000000001040"
                                                "01000000"
                                                "000000000000f03f"
                                                "000000000000e03f"));
    ms.SetPosition(0);
    TARect r;
    // Starts with five entries to show that reading replaces the list and does not append to it.
    TPoint2DArray pts(5);
    StreamReadARect(ms, r);
    StreamReadPoints(ms, pts);
    EXPECT_EQ(r.Y2(), 4);
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_EQ(pts[0].Y, 0.5);

    // A count beyond what the stream holds fails before allocating.
    TBytesReadStream bad(QByteArray::fromHex("ffffff7f000000000000f03f"));
    EXPECT_THROW(StreamReadPoints(bad, pts), EReadError);
    TBytesReadStream negative(QByteArray::fromHex("ffffffff"));
    // A negative count is refused like one that is too large.
    EXPECT_THROW(StreamReadPoints(negative, pts), EReadError);
}

TEST(Points, TextForm)
{
    // Unlike the text of a box, a list of points has no comma at the end.
    EXPECT_EQ(PointsToStr({TVec2(1, 2), TVec2(3.5, 4)}), QStringLiteral("(1,2),(3.5,4)"));
    EXPECT_EQ(PointsToStr({}), QString());

    TPoint2DArray pts{TVec2(9, 9)};
    StrToPoints(QStringLiteral("(1,2),(3.5,4)"), pts);
    ASSERT_EQ(pts.size(), 2u);
    expectNear(pts[0], TVec2(1, 2), 0);
    expectNear(pts[1], TVec2(3.5, 4), 0);

    // An empty number reads as 0. The 5 is dropped because no separator follows it, but its
    // opening bracket still makes a third point.
    StrToPoints(QStringLiteral("(1,2),(,7),(5"), pts);
    ASSERT_EQ(pts.size(), 3u);
    expectNear(pts[1], TVec2(0, 7), 0);
    expectNear(pts[2], TVec2(0, 0), 0);  // missing numbers stay 0
    StrToPoints(QString(), pts);
    EXPECT_TRUE(pts.empty());
}

// ---- angles

TEST(Angles, NormalizeAngle)
{
    // Whole turns are taken off only while the angle is above 360, so 720 gives 360 and not 0,
    // while 725 gives 5. 3601 and -3601 lie just beyond ten turns and are answered with 0.
    const double cases[][2] = {{-30, 330}, {720, 360}, {3601, 0}, {-3601, 0}, {360, 360}, {0, 0}, {-720, 0},
                               {725, 5}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(NormalizeAngle(c[0]), c[1]) << c[0];
}

TEST(Angles, AngleInArc)
{
    // The angle is matched a turn later where needed: 10 counts as 370 in the range 300 to 400. A
    // negative sweep runs down from the start, and both ends belong to the range.
    struct Case {
        double angle, start, sweep, tol;
        bool in;
    } cases[] = {
        {10, 300, 100, 0, true},     // wraps past 360
        {10, 300, -100, 0, false},
        {250, 300, -100, 0, true},   // clockwise range 200..300
        {200, 300, -100, 0, true},   // its end
        {199, 300, -100, 0.5, false},
        {300, 300, 50, 0, true},     // the start
        {350, 300, 50, 0, true},     // the end
        {350.4, 300, 50, 0.5, true}, // within the tolerance of the end
        {351, 300, 50, 0.5, false},
        {0, 0, 360, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AngleInArc(c.angle, c.start, c.sweep, c.tol), c.in) << c.angle << " " << c.start << " " << c.sweep;
}

TEST(Angles, ArcAnglesAndDirections)
{
    double s, e;
    // The start is brought to 330 and the end is 330 + 60, left above 360 so that it stays larger
    // than the start.
    EXPECT_EQ(GetArcAngles(arc(0, 0, 1, -30, 60), s, e), 390);  // the end is also returned
    EXPECT_EQ(s, 330);
    EXPECT_EQ(e, 390);
    // A clockwise arc comes back as the same range counted upwards, so its direction can no longer
    // be told from the two angles.
    GetArcAngles(arc(0, 0, 1, 30, -60), s, e);
    EXPECT_EQ(s, 330);
    EXPECT_EQ(e, 390);
    // The angle is that of the direction from the first point to the second; straight down is 270,
    // not -90.
    EXPECT_DOUBLE_EQ(PointsAngle(TVec2(1, 1), TVec2(1, 0)), 270);
    EXPECT_DOUBLE_EQ(ALineAngle(ALineOfPoints(TVec2(0, 0), TVec2(-2, 0))), 180);
}

TEST(ArcPolyline, SegmentCountRoundsHalvesToEven)
{
    // The cases fit one segment per 5 degrees, held between 6 and 32: 32.5 gives 6.5 and rounds to
    // 6, 37.5 gives 7.5 and rounds to 8. The sign of the sweep does not matter.
    const double cases[][2] = {{90, 18}, {10, 6}, {360, 32}, {32.5, 6}, {37.5, 8}, {-90, 18}, {47.5, 10}, {0, 6}};
    for (const auto& c : cases)
        EXPECT_EQ(ArcSegmentCount(c[0]), c[1]) << c[0];
}

TEST(ArcPolyline, QuarterCircle)
{
    TPoint2DArray pts;
    // Eighteen segments need nineteen points, because both ends are included.
    EXPECT_EQ(ArcPoints(TVec2(1, 1), 2, 90, 90, pts), 19);
    ASSERT_EQ(pts.size(), 19u);
    expectNear(pts.front(), TVec2(1, 3));
    expectNear(pts.back(), TVec2(-1, 1));
    // The middle point lies at 135 degrees, where a radius of 2 moves it by the root of 2 on each
    // axis.
    expectNear(pts[9], TVec2(1 - std::sqrt(2.0), 1 + std::sqrt(2.0)));
}

// ---- arcs from points

TEST(ArcConstruction, FromTwoPointsAndARadius)
{
    // The half chord is 1 and the radius 2, so the centre lies the root of 4 - 1 above or below
    // the middle of the chord. From (0, 1.732) the start is seen at 240 degrees, and the short
    // counter-clockwise way to the end is 60. Changing one of the two flags moves the centre to
    // the other side, changing both moves it back.
    struct Case {
        bool ccw, large;
        TVec2 centre;
        double start, sweep;
    } cases[] = {
        {true, false, {0, kSqrt3}, 240, 60},
        {true, true, {0, -kSqrt3}, 120, 300},
        {false, false, {0, -kSqrt3}, 120, -60},
        {false, true, {0, kSqrt3}, 240, -300},
    };
    for (const Case& c : cases) {
        TAArc a;
        AArcFrom2PointsRadius(TVec2(-1, 0), TVec2(1, 0), 2, c.ccw, c.large, a);
        expectNear(a.Center, c.centre);
        EXPECT_NEAR(a.StartAngle, c.start, 1e-9);
        EXPECT_NEAR(a.SweepAngle, c.sweep, 1e-9);
        EXPECT_EQ(a.Radius, 2);
    }
    // The chord is the diameter: a half circle about its middle.
    TAArc half;
    AArcFrom2PointsRadius(TVec2(-1, 0), TVec2(1, 0), 1, false, false, half);
    expectNear(half.Center, TVec2(0, 0));
    EXPECT_EQ(half.StartAngle, 180);
    EXPECT_EQ(half.SweepAngle, -180);
    // A chord longer than the diameter leaves the arc alone.
    TAArc untouched = arc(7, 7, 7, 7, 7);
    // Half the chord is 1, more than the radius of 0.9, so no circle passes through both points.
    AArcFrom2PointsRadius(TVec2(-1, 0), TVec2(1, 0), 0.9, true, false, untouched);
    EXPECT_EQ(untouched.Radius, 7);
}

TEST(ArcConstruction, FromThreePoints)
{
    TAArc a;
    // The middle point decides the way round: through (0, 1) the sweep is 180, through (0, -1) it
    // is -180 between the same ends.
    AArcFrom3Points(TVec2(1, 0), TVec2(0, 1), TVec2(-1, 0), a);
    expectNear(a.Center, TVec2(0, 0));
    EXPECT_NEAR(a.Radius, 1, 1e-12);
    EXPECT_NEAR(a.StartAngle, 0, 1e-9);
    EXPECT_NEAR(a.SweepAngle, 180, 1e-9);

    AArcFrom3Points(TVec2(1, 0), TVec2(0, -1), TVec2(-1, 0), a);
    EXPECT_NEAR(a.SweepAngle, -180, 1e-9);

    // Through the start again past the top: a start of 270 wraps to a larger end.
    AArcFrom3Points(TVec2(0, -1), TVec2(1, 0), TVec2(0, 1), a);
    // The end lies at 90, below the start, so it is counted as 450 and the sweep is 450 - 270 =
    // 180.
    EXPECT_NEAR(a.StartAngle, 270, 1e-9);
    EXPECT_NEAR(a.SweepAngle, 180, 1e-9);

    TAArc untouched = arc(7, 7, 7, 7, 7);
    AArcFrom3Points(TVec2(0, 0), TVec2(1, 1), TVec2(2, 2.001), untouched);  // collinear within tolerance
    EXPECT_EQ(untouched.Radius, 7);
    // Two equal points do not fix a circle, and the arc is again left alone.
    AArcFrom3Points(TVec2(0, 0), TVec2(0, 0), TVec2(2, 0), untouched);
    EXPECT_EQ(untouched.Radius, 7);

    const TAArc fromStart = AArcFromCenterStart(TVec2(1, 1), TVec2(1, 3), 45);
    // The radius is the distance from the centre to the start point, and the start angle is the
    // direction to it, straight up.
    EXPECT_EQ(fromStart.Radius, 2);
    EXPECT_EQ(fromStart.StartAngle, 90);
}

// ---- point tests and distances

TEST(PointTests, OnSegmentLineCircleArc)
{
    // The tolerance applies beyond the ends as well as sideways, and a sideways offset equal to it
    // still counts.
    const TASegment s = seg(0, 0, 10, 0);
    struct Case {
        TVec2 p;
        double t;
        bool on;
    } cases[] = {
        {{10.04, 0}, 0.05, true}, {{10.06, 0}, 0.05, false}, {{-0.04, 0}, 0.05, true},
        {{5, 0.05}, 0.05, true},  {{5, 0.06}, 0.05, false},  {{5, 0}, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PointOnASegment(c.p, s, c.t), c.on) << c.p.X << "," << c.p.Y;
    // A segment of no length holds only its own point.
    EXPECT_TRUE(PointOnASegment(TVec2(1, 1.01), seg(1, 1, 1, 1), 0.05));
    // The point is level with the segment but 4 away, so a test by the line's direction alone
    // would not do.
    EXPECT_FALSE(PointOnASegment(TVec2(5, 1), seg(1, 1, 1, 1), 0.05));

    EXPECT_TRUE(PointOnALine(TVec2(100, 0.01), ALineOfPoints(TVec2(0, 0), TVec2(1, 0)), 0.05));
    const TACircle c = MakeACircle(TVec2(0, 0), 10);
    EXPECT_TRUE(PointOnACircle(TVec2(10.04, 0), c, 0.05));
    EXPECT_FALSE(PointOnACircle(TVec2(9.9, 0), c, 0.05));
    EXPECT_TRUE(PointInACircle(c, TVec2(10.04, 0), 0.05));
    EXPECT_FALSE(PointInACircle(c, TVec2(10.05, 0), 0.05));  // strict

    const TAArc a = arc(0, 0, 10, 0, 90);
    EXPECT_TRUE(PointOnAArc(TVec2(0, 10), a, 0.05));
    // A distance of 0.05 at radius 10 is 0.005 radians, about 0.29 degrees. The point is about
    // 0.23 degrees past the end and passes; the next one is about 0.57 past it and fails.
    EXPECT_TRUE(PointOnAArc(TVec2(-0.04, 10), a, 0.05));  // the tolerance as an angle
    EXPECT_FALSE(PointOnAArc(TVec2(-0.1, 10), a, 0.05));
    EXPECT_FALSE(PointOnAArc(TVec2(0, -10), a, 0.05));
    // Turning the tolerance into an angle divides by the radius, so a radius of 0 throws.
    EXPECT_THROW(PointOnAArc(TVec2(0, 0), arc(0, 0, 0, 0, 90), 0.05), EZeroDivide);
}

TEST(PointTests, ListsOrientationAndSigns)
{
    const TPoint2DArray pts{TVec2(0, 0), TVec2(1, 1), TVec2(2, 2)};
    // The last argument is how many points from the front are searched. The third point is not
    // found with 2, nothing is found with 0, and 99 is cut down to the size of the list.
    EXPECT_TRUE(PointsContain(pts, TVec2(1.000001, 1), 2));
    EXPECT_FALSE(PointsContain(pts, TVec2(2, 2), 2));
    EXPECT_FALSE(PointsContain(pts, TVec2(2, 2), 0));
    EXPECT_TRUE(PointsContain(pts, TVec2(2, 2), 99));
    EXPECT_TRUE(PointsCounterClockwise(TVec2(0, 0), TVec2(1, 0), TVec2(0, 1)));
    EXPECT_FALSE(PointsCounterClockwise(TVec2(0, 0), TVec2(0, 1), TVec2(1, 0)));
    // Points on one line are not counter-clockwise.
    EXPECT_FALSE(PointsCounterClockwise(TVec2(0, 0), TVec2(1, 1), TVec2(2, 2)));
    // Only the part along the direction (1, 0) counts, so the 5 in Y plays no role. Parts within
    // 0.5 of zero give 0.
    EXPECT_EQ(ProjectionSign(TVec2(0, 0), TVec2(-1, 5), TVec2(1, 0), 0.5), -1);
    EXPECT_EQ(ProjectionSign(TVec2(0, 0), TVec2(0.2, 5), TVec2(1, 0), 0.5), 0);
    EXPECT_EQ(ProjectionSign(TVec2(0, 0), TVec2(1, 5), TVec2(1, 0), 0.5), 1);
}

TEST(Distances, LinesSegmentsAndArcs)
{
    const TALine l = MakeALine(TVec2(0, 1), TVec2(2, 0));
    // The direction is stored with length 1, whatever length was passed in.
    expectNear(l.Vector, TVec2(1, 0));
    expectNear(ProjectToALine(TVec2(5, 7), l), TVec2(5, 1));
    EXPECT_NEAR(DistToALine(TVec2(5, 7), l), 6, 1e-12);
    // A line without a direction answers 0 wherever the point is, so this result does not mean
    // that the point lies on it.
    EXPECT_EQ(DistToALine(TVec2(5, 7), MakeALine(TVec2(0, 1), TVec2(0, 0))), 0);  // no direction

    EXPECT_NEAR(DistToASegment(TVec2(5, 3), seg(0, 0, 10, 0)), 3, 1e-12);
    EXPECT_NEAR(DistToASegment(TVec2(13, 4), seg(0, 0, 10, 0)), 5, 1e-12);
    EXPECT_NEAR(DistToASegmentClamped(TVec2(5, 3), TVec2(0, 0), TVec2(10, 0)), 3, 1e-12);
    EXPECT_NEAR(DistToASegmentClamped(TVec2(-3, 4), TVec2(0, 0), TVec2(10, 0)), 5, 1e-12);
    // Equal ends do not divide by zero here: the distance to that point is returned.
    EXPECT_NEAR(DistToASegmentClamped(TVec2(3, 4), TVec2(0, 0), TVec2(0, 0)), 5, 1e-12);

    // The point faces no part of the arc, so the nearer end (0, 10) is measured: the root of 400 +
    // 100.
    EXPECT_NEAR(DistToAArc(TVec2(20, 0), arc(0, 0, 10, 90, 90)), std::sqrt(500.0), 1e-9);
    EXPECT_NEAR(DistToAArc(TVec2(0, 12), arc(0, 0, 10, 90, 90)), 2, 1e-12);

    // Crossing segments are 0 apart even though none of their ends is near the other segment.
    EXPECT_EQ(DistBetweenASegments(seg(0, 0, 10, 0), seg(5, -5, 5, 5)), 0);
    EXPECT_NEAR(DistBetweenASegments(seg(0, 0, 10, 0), seg(2, 1, 5, 1)), 1, 1e-12);
    // The nearest pair is two ends, (10, 0) and (13, 4).
    EXPECT_NEAR(DistBetweenASegments(seg(0, 0, 10, 0), seg(13, 4, 20, 4)), 5, 1e-12);
}

// ---- line and segment intersections

TEST(LineIntersections, LinesAndSegments)
{
    TVec2 p;
    const TALine horizontal = ALineOfPoints(TVec2(0, 0), TVec2(1, 0));
    ASSERT_TRUE(ALineInterALine(horizontal, ALineOfPoints(TVec2(3, -1), TVec2(3, 1)), p));
    expectNear(p, TVec2(3, 0));
    EXPECT_FALSE(ALineInterALine(horizontal, ALineOfPoints(TVec2(0, 1), TVec2(1, 1)), p));
    // A crossing far away is written but refused.
    p = TVec2();
    EXPECT_FALSE(ALineInterALine(horizontal, MakeALine(TVec2(2e7, 0), TVec2(1e-3, 1)), p));
    // The output is filled even though the call returned false, so the return value must be
    // checked before the point is used.
    EXPECT_NEAR(p.X, 2e7, 1);

    // The last argument sets how close to parallel the lines may be. They differ by a slope of
    // 0.01, which is too little for 0.1 and enough for 0.001.
    EXPECT_FALSE(ALineCrossALine(horizontal, MakeALine(TVec2(0, 1), TVec2(1, 0.01)), p, 0.1));
    EXPECT_TRUE(ALineCrossALine(horizontal, MakeALine(TVec2(0, 1), TVec2(1, 0.01)), p, 0.001));
    // The second line starts at height 1 and changes by 0.01 per unit, so it meets the axis 100
    // units back.
    expectNear(p, TVec2(-100, 0), 1e-6);

    EXPECT_TRUE(ALineInterASegment(horizontal, seg(5, -1, 5, 0.02), p, 0.05));
    EXPECT_FALSE(ALineInterASegment(horizontal, seg(5, 1, 5, 2), p, 0.05));
    // The crossing is 0.04 past the end of the first segment, inside the tolerance, and is
    // reported where the lines meet and not pulled back to the end.
    EXPECT_TRUE(ASegmentInterASegment(seg(0, 0, 10, 0), seg(10.04, -1, 10.04, 1), p, 0.05));
    expectNear(p, TVec2(10.04, 0));
    EXPECT_FALSE(ASegmentInterASegment(seg(0, 0, 10, 0), seg(10.1, -1, 10.1, 1), p, 0.05));

    // The segments need not touch: these two have a gap of 4 between them and still share a line.
    EXPECT_TRUE(SegmentsSameLine(TVec2(0, 0), TVec2(1, 0), TVec2(5, 0.001), TVec2(6, 0.001), 0.01, 0.01));
    EXPECT_FALSE(SegmentsSameLine(TVec2(0, 0), TVec2(1, 0), TVec2(5, 1), TVec2(6, 1), 0.01, 0.01));
}

// ---- circles and arcs

TEST(CircleIntersections, LineAndCircle)
{
    const TACircle c = MakeACircle(TVec2(0, 0), 1);
    TVec2 p1(9, 9), p2(9, 9);
    // 0.04 short of touching: one point, the foot of the perpendicular.
    EXPECT_EQ(ALineInterACircle(ALineOfPoints(TVec2(-5, 0.96), TVec2(5, 0.96)), c, p1, p2), 1);
    expectNear(p1, TVec2(0, 0.96));
    EXPECT_EQ(ALineInterACircle(ALineOfPoints(TVec2(-5, 1.2), TVec2(5, 1.2)), c, p1, p2), 0);
    // The points come in the order in which the line's direction meets them, left before right
    // here.
    EXPECT_EQ(ALineInterACircle(ALineOfPoints(TVec2(-5, 0), TVec2(5, 0)), c, p1, p2), 2);
    expectNear(p1, TVec2(-1, 0));
    expectNear(p2, TVec2(1, 0));

    // A segment that ends inside reports its one crossing first.
    p1 = p2 = TVec2(9, 9);
    // The full line also meets the circle at (-1, 0), which is off the segment. The remaining
    // point is moved into the first output.
    EXPECT_EQ(ASegmentInterACircle(seg(0, 0, 5, 0), c, p1, p2, 1e-9), 1);
    expectNear(p1, TVec2(1, 0));
    EXPECT_EQ(ASegmentInterACircle(seg(2, 0, 5, 0), c, p1, p2, 1e-9), 0);

    const TAArc upper = arc(0, 0, 1, 0, 180);
    // The line meets the circle at two heights, but only the upper point belongs to the half from
    // 0 to 180 degrees.
    EXPECT_EQ(ALineInterAArc(ALineOfPoints(TVec2(0.5, -5), TVec2(0.5, 5)), upper, p1, p2, 1e-6), 1);
    expectNear(p1, TVec2(0.5, std::sqrt(0.75)));
    // The segment stops at y = 0, so the circle point it reaches is off the arc and the arc point
    // is off the segment.
    EXPECT_EQ(ASegmentInterAArc(seg(0.5, -5, 0.5, 0), upper, p1, p2, 1e-6), 0);
    EXPECT_EQ(ASegmentInterAArc(seg(-5, 0.5, 5, 0.5), upper, p1, p2, 1e-6), 2);
}

TEST(CircleIntersections, CircleAndCircle)
{
    struct Case {
        const char* name;
        TACircle a, b;
        int n;
        TVec2 p1, p2;
    } cases[] = {
        {"centres 0.5 apart", {{0, 0}, 1}, {{0.5, 0}, 1}, 0, {}, {}},
        {"centres 1 apart", {{0, 0}, 5}, {{1, 0}, 5}, 0, {}, {}},
        {"concentric", {{0, 0}, 5}, {{0, 0}, 5}, 0, {}, {}},
        {"touching", {{0, 0}, 1}, {{2, 0}, 1}, 1, {1, 0}, {}},
        {"two points", {{0, 0}, 2}, {{2, 0}, 2}, 2, {1, -kSqrt3}, {1, kSqrt3}},
        {"apart", {{0, 0}, 1}, {{5, 0}, 1}, 0, {}, {}},
        {"one inside the other", {{0, 0}, 10}, {{2, 0}, 1}, 0, {}, {}},
        {"touching inside", {{0, 0}, 10}, {{3, 0}, 7}, 1, {10, 0}, {}},
        {"vertical centres", {{0, 0}, 2}, {{0, 2}, 2}, 2, {-kSqrt3, 1}, {kSqrt3, 1}},
    };
    for (const Case& c : cases) {
        // Starts far away from any expected point, so an output that was not written is noticed.
        TVec2 p1(99, 99), p2(99, 99);
        ASSERT_EQ(ACircleInterACircle(c.a, c.b, p1, p2), c.n) << c.name;
        // The outputs are compared only as far as the count says they are filled.
        if (c.n >= 1)
            expectNear(p1, c.p1);
        if (c.n == 2)
            expectNear(p2, c.p2);
    }

    TVec2 p1, p2;
    EXPECT_EQ(ACircleInterAArc(MakeACircle(TVec2(0, 0), 2), arc(2, 0, 2, 90, 180), p1, p2, 1e-6), 2);
    // Seen from (2, 0) the crossings lie at 120 and 240 degrees. The arc now covers 150 to 330, so
    // only the second is left, and it moves to the first output.
    EXPECT_EQ(ACircleInterAArc(MakeACircle(TVec2(0, 0), 2), arc(2, 0, 2, 150, 180), p1, p2, 1e-6), 1);
    expectNear(p1, TVec2(1, -kSqrt3));
    // A crossing must lie on both arcs: the upper one is at 60 degrees on the first and 120 on the
    // second, while the lower one is at 300 on the first.
    EXPECT_EQ(AArcInterAArc(arc(0, 0, 2, 0, 90), arc(2, 0, 2, 90, 180), p1, p2, 1e-6), 1);
    expectNear(p1, TVec2(1, kSqrt3));
}

TEST(CircleIntersections, CommonEndOfArcsOfOneCircle)
{
    TVec2 p;
    // The arcs lie on one circle, so there is no crossing to compute, and the shared end at 90
    // degrees is found by comparing ends.
    ASSERT_TRUE(AArcCommonEnd(arc(0, 0, 5, 0, 90), arc(0, 0, 5, 90, 90), p, 1e-3));
    expectNear(p, TVec2(0, 5));
    ASSERT_TRUE(AArcCommonEnd(arc(0, 0, 5, 90, 90), arc(0, 0, 5, 0, 90), p, 1e-3));
    expectNear(p, TVec2(0, 5));  // the start of the first meets the end of the second
    EXPECT_FALSE(AArcCommonEnd(arc(0, 0, 5, 0, 45), arc(0, 0, 5, 90, 90), p, 1e-3));
    // Equal angles are not enough: radius and centre have to agree as well.
    EXPECT_FALSE(AArcCommonEnd(arc(0, 0, 5, 0, 90), arc(0, 0, 6, 90, 90), p, 1e-3));
    EXPECT_FALSE(AArcCommonEnd(arc(0, 0, 5, 0, 90), arc(0.1, 0, 5, 90, 90), p, 1e-3));
}

TEST(Overlaps, IntervalsAndAngleRanges)
{
    EXPECT_EQ(IntervalOverlapLen(0, 10, 5, 20), 5);
    // The ends of an interval may be given in either order.
    EXPECT_EQ(IntervalOverlapLen(10, 0, 20, 5), 5);
    EXPECT_EQ(IntervalOverlapLen(0, 1, 2, 3), 0);
    // The ranges are tried shifted by whole turns: 0 to 20 becomes 360 to 380 and shares 10 with
    // 350 to 370.
    EXPECT_EQ(AngleRangeOverlap(350, 370, 0, 20), 10);
    EXPECT_EQ(AngleRangeOverlap(0, 20, 350, 370), 10);
    EXPECT_EQ(AngleRangeOverlap(0, 90, 45, 180), 45);
    EXPECT_EQ(AngleRangeOverlap(0, 10, 20, 30), 0);
    EXPECT_EQ(AngleRangeOverlap(0, 10, 3960, 3970), 0);  // more than 10 turns apart
    // Nine turns apart is still matched, while eleven turns above is not.
    EXPECT_EQ(AngleRangeOverlap(0, 10, 3240, 3250), 10);
}

TEST(Overlaps, SegmentsCirclesAndArcs)
{
    // The segments are 0.01 apart, within the tolerance, so they count as one line and share the
    // part from 5 to 10.
    EXPECT_NEAR(ASegmentOverlapLen(seg(0, 0, 10, 0), seg(5, 0.01, 20, 0.01), 0.05), 5, 1e-12);
    EXPECT_NEAR(ASegmentOverlapLen(seg(10, 0, 0, 0), seg(5, 0, 20, 0), 0.05), 5, 1e-12);
    EXPECT_EQ(ASegmentOverlapLen(seg(0, 0, 10, 0), seg(5, 1, 20, 1), 0.05), 0);
    EXPECT_EQ(ASegmentOverlapLen(seg(0, 0, 10, 0), seg(0, 0, 0, 10), 0.05), 0);

    // Nearly equal circles share the whole circumference, computed with the radius of the first.
    EXPECT_NEAR(ACircleOverlapLen(MakeACircle(TVec2(0, 0), 10), MakeACircle(TVec2(0.005, 0), 10.01), 0.05),
                2 * kPi * 10, 1e-12);
    // The centres must agree more closely than the tolerance passed in: 0.02 is refused although
    // the tolerance is 0.05, while 0.005 passed above.
    EXPECT_EQ(ACircleOverlapLen(MakeACircle(TVec2(0, 0), 10), MakeACircle(TVec2(0.02, 0), 10), 0.05), 0);
    EXPECT_EQ(ACircleOverlapLen(MakeACircle(TVec2(0, 0), 10), MakeACircle(TVec2(0, 0), 11), 0.05), 0);
    EXPECT_THROW(ACircleOverlapLen(MakeACircle(TVec2(0, 0), 0), MakeACircle(TVec2(1, 0), 0), 0.05), EZeroDivide);

    // The length is the radius times the sweep in radians, and a clockwise sweep counts by its
    // size.
    EXPECT_NEAR(ACircleAArcOverlapLen(MakeACircle(TVec2(0, 0), 10), arc(0, 0, 10, 30, -90), 0.05), 10 * kPi / 2,
                1e-12);
    // A sweep of 400 degrees is held to one full circle.
    EXPECT_NEAR(ACircleAArcOverlapLen(MakeACircle(TVec2(0, 0), 10), arc(0, 0, 10, 30, 400), 0.05), 2 * kPi * 10,
                1e-12);

    EXPECT_NEAR(AArcOverlapLen(arc(0, 0, 10, 0, 90), arc(0, 0, 10, 45, 135), 0.05), 10 * 45 * kPi / 180, 1e-12);
    // The first arc runs from 350 to 370, so it shares the 10 degrees after the zero mark with the
    // second.
    EXPECT_NEAR(AArcOverlapLen(arc(0, 0, 10, 350, 20), arc(0, 0, 10, 0, 20), 0.05), 10 * 10 * kPi / 180, 1e-12);
    EXPECT_EQ(AArcOverlapLen(arc(0, 0, 10, 0, 90), arc(0, 0, 10, 180, 90), 0.05), 0);
    EXPECT_EQ(AArcOverlapLen(arc(0, 0, 10, 0, 90), arc(5, 0, 10, 0, 90), 0.05), 0);
}

TEST(Tangents, FromAPointToACircleAndArc)
{
    const TACircle unit = MakeACircle(TVec2(0, 0), 1);
    TVec2 t1, t2;
    // At twice the radius the touching points lie where the cosine is 1 / 2, at 60 degrees to
    // either side.
    ASSERT_EQ(ACircleTangentPoints(unit, TVec2(2, 0), t1, t2), 2);
    expectNear(t1, TVec2(0.5, kSqrt3 / 2));
    expectNear(t2, TVec2(0.5, -kSqrt3 / 2));
    ASSERT_EQ(ACircleTangentPoints(unit, TVec2(0, 1.04), t1, t2), 1);
    // A point 0.04 outside counts as lying on the circle and is returned as it is, not pulled onto
    // the radius.
    expectNear(t1, TVec2(0, 1.04));
    EXPECT_EQ(ACircleTangentPoints(unit, TVec2(0, 0), t1, t2), 0);
    // No tangent passes through a point inside the circle.
    EXPECT_EQ(ACircleTangentPoints(unit, TVec2(0.5, 0), t1, t2), 0);

    ASSERT_EQ(AArcTangentPoints(arc(0, 0, 1, 0, 180), TVec2(2, 0), t1, t2, 1e-6), 1);
    expectNear(t1, TVec2(0.5, kSqrt3 / 2));
    ASSERT_EQ(AArcTangentPoints(arc(0, 0, 1, 180, 180), TVec2(2, 0), t1, t2, 1e-6), 1);
    expectNear(t1, TVec2(0.5, -kSqrt3 / 2));  // the accepted point moves to the first
}

TEST(BoxCrossings, SegmentsAndArcs)
{
    const TARect box(0, 0, 10, 10);
    // An end inside the box is enough, and otherwise an edge must be crossed. The diagonal has
    // both ends outside, yet cuts through the box from (0, 4) to (4, 0).
    struct SegCase {
        const char* name;
        TASegment s;
        bool cross;
    } segs[] = {
        {"start inside", seg(5, 5, 20, 20), true},
        {"end just outside, within 0.05", seg(20, 20, 10.04, 5), true},
        {"passing through", seg(-5, 5, 15, 5), true},
        {"diagonal through a corner region", seg(-1, 5, 5, -1), true},
        {"missing", seg(-5, 11, 15, 11), false},
        {"beside", seg(11, -5, 11, 15), false},
    };
    for (const SegCase& c : segs)
        EXPECT_EQ(ASegmentCrossARect(c.s, box), c.cross) << c.name;

    // A circle of radius 20 surrounds the box without meeting an edge, and that is not a crossing.
    // The arc that bulges into the box ends outside it at y = -0.5 but rises to y = 2 in between,
    // so looking at the ends alone would miss it.
    struct ArcCase {
        const char* name;
        TAArc a;
        bool cross;
    } arcs[] = {
        {"start inside, no edge crossed", arc(5, 5, 2, 0, 90), true},
        {"crossing the left edge", arc(-3, 5, 4, -45, 90), true},
        {"around the box", arc(5, 5, 20, 0, 360), false},
        {"bulging into the box", arc(5, -3, 5, 30, 120), true},
        {"bulging away from the box", arc(5, -3, 5, 210, 120), false},
    };
    for (const ArcCase& c : arcs)
        EXPECT_EQ(AArcCrossARect(c.a, box), c.cross) << c.name;
}

}  // namespace
