#include "GrpCell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

struct G {
    int t;
    double ax, ay, ax1, ay1, aval = 0;
};

// A cell of kind t with its slots filled.
struct Cell : TGrpCell {
    Cell(int t, double x, double y, double x1, double y1, double v = 0)
    {
        atype = uint8_t(t);
        ax = x, ay = y, ax1 = x1, ay1 = y1, aval = v;
    }
    explicit Cell(const G& g) : Cell(g.t, g.ax, g.ay, g.ax1, g.ay1, g.aval) {}
};

TEST(GrpCellGeo, HitTests)
{
    Cell line(3, 0, 0, 10, 0);
    struct Case {
        double x, y;
        bool at;
    };
    for (const Case& k : {Case{5, 0.04, true}, Case{5, 0.06, false}, Case{5, -0.04, true}, Case{10.04, 0, true},
                          Case{10.06, 0, false}})
        EXPECT_EQ(line.AtGrp(k.x, k.y), k.at) << k.x << "," << k.y;

    // Near an end the end point itself is returned, before the line test.
    TAPoint po;
    ASSERT_TRUE(line.InDotPoint(9.7, 0.2, 0.5, po));
    EXPECT_EQ(po.X, 10);
    EXPECT_EQ(po.Y, 0);
    ASSERT_TRUE(line.InDotPoint(4.123456, 0.3, 0.5, po));
    EXPECT_EQ(po.X, 4.12346);  // the foot, to 5 decimals
    EXPECT_EQ(po.Y, 0);
    EXPECT_FALSE(line.InDotPoint(5, 0.6, 0.5, po));

    // Quarter arc of radius 10 about the origin, counter-clockwise from (10,0) to (0,10).
    Cell arc(4, 10, 0, 0, 10, 10);
    const double d = 10 / std::numbers::sqrt2;
    EXPECT_TRUE(arc.AtGrp(d, d));
    EXPECT_FALSE(arc.AtGrp(-d, -d));  // on the circle, outside the arc
    ASSERT_TRUE(arc.InDotPoint(d + 0.1, d + 0.1, 0.5, po));
    EXPECT_NEAR(po.X, d, 1e-5);  // circle crossings come rounded to 5 decimals

    Cell circle(6, 0, 0, 0, 0, 5);
    EXPECT_TRUE(circle.InDot(5.5, 0, 0.5));
    EXPECT_FALSE(circle.InDot(1, 0, 0.5));
    EXPECT_TRUE(circle.IncludeDot(1, 0, 0.5));
    EXPECT_TRUE(line.InBox(-1, -1, 11, 1));
    EXPECT_FALSE(line.InBox(-1, -1, 9, 1));
    EXPECT_TRUE(line.CrossBox(2, -1, 4, 1));
    EXPECT_FALSE(line.CrossBox(2, 1, 4, 2));
}

TEST(GrpCellGeo, Crossings)
{
    Cell a(3, 0, 0, 10, 0);
    Cell b(3, 0, 5, 10, 5);
    TAPoint p1, p2;
    int nn = -1;
    EXPECT_EQ(a.GrpCrossDot2(&b, p1, p2, nn), 0);
    EXPECT_EQ(nn, 0);
    // Against a rectangle cell the carrier is the horizontal line y = aval.
    Cell slope(3, 0, 0, 10, 10);
    Cell rect(8, 0, 0, 1, 1, 4);
    EXPECT_EQ(slope.GrpCrossDot2(&rect, p1, p2, nn), 1);
    EXPECT_NEAR(p1.X, 4, 1e-9);
    EXPECT_NEAR(p1.Y, 4, 1e-9);
    // Carriers cross at (20,20), which is on neither segment.
    Cell other(3, 40, 0, 30, 10);
    EXPECT_EQ(slope.GrpCrossDot2(&other, p1, p2, nn), 1);
    EXPECT_EQ(slope.GrpCrossDot(&other, p1, p2), 0);

    // A line through the centre of a quarter arc meets it once.
    Cell arc(4, 10, 0, 0, 10, 10);
    EXPECT_EQ(arc.CrossDot(LineByDots(0, 0, 1, 1), p1, p2), 1);
    EXPECT_GT(p1.X, 0);
    // Line against arc: the arc's full circle, then both cells.
    EXPECT_EQ(arc.GrpCrossDot2(&slope, p1, p2, nn), 2);
    EXPECT_EQ(arc.GrpCrossDot(&slope, p1, p2), 1);
    EXPECT_NEAR(p1.X, 10 / std::numbers::sqrt2, 1e-5);
}

TEST(GrpCellGeo, OffsetsAndEdits)
{
    struct Case {
        double oft;
        double y;
    };
    for (const Case& k : {Case{1, -1}, Case{-1, 1}}) {
        Cell line(3, 0, 0, 10, 0);
        TGrpCell gp;
        ASSERT_TRUE(line.Offset(k.oft, &gp));
        EXPECT_NEAR(gp.ax, 0, 1e-12);
        EXPECT_EQ(gp.ay, k.y);
        EXPECT_EQ(gp.ax1, 10);
        EXPECT_EQ(gp.ay1, k.y);
    }
    TGrpCell gp;
    Cell arc4(4, 5, 0, 0, 5, 5);
    EXPECT_FALSE(arc4.Offset(-5, &gp));
    ASSERT_TRUE(arc4.Offset(1, &gp));
    EXPECT_EQ(gp.aval, 6);
    EXPECT_EQ(gp.ax, 6);
    Cell arc7(7, 0, 5, 5, 0, 5);
    EXPECT_FALSE(arc7.Offset(5, &gp));
    Cell axis(1, 0, 0, 0, 0, 3);
    EXPECT_FALSE(axis.Offset(0.123456789, &gp));
    EXPECT_EQ(gp.aval, 3.12346);
    EXPECT_FALSE(arc4.Offset(0, &gp));

    // A quarter arc: a quarter turn more still fits (sweep π), more does not.
    Cell q(4, 10, 0, 0, 10, 10);
    Cell before(4, 10, 0, 0, 10, 10);
    EXPECT_FALSE(q.ExtendStart(10 * std::numbers::pi / 2 + 0.01));
    EXPECT_EQ(q.ax, before.ax);
    EXPECT_EQ(q.ay, before.ay);
    ASSERT_TRUE(q.ExtendStart(10 * std::numbers::pi / 4));
    EXPECT_NEAR(q.ax, 10 / std::numbers::sqrt2, 1e-9);
    EXPECT_NEAR(q.ay, -10 / std::numbers::sqrt2, 1e-9);
    Cell l(3, 0, 0, 10, 0);
    ASSERT_TRUE(l.ExtendStart(2));
    EXPECT_EQ(l.ax, -2);
    ASSERT_TRUE(l.ExtendEnd(-3));
    EXPECT_EQ(l.ax1, 7);

    for (int t : {3, 4, 5, 7}) {
        Cell c(t, 1, 2, 3, 4, 5);
        c.BackGrp();
        EXPECT_EQ(c.ax, 3);
        EXPECT_EQ(c.atype, t == 4 ? 7 : t == 7 ? 4 : t);
        c.BackGrp();
        EXPECT_EQ(c.ax, 1);
        EXPECT_EQ(c.ay1, 4);
        EXPECT_EQ(c.atype, t);
    }
}

TEST(GrpCellGeo, MeasuresAndOverlap)
{
    // Clockwise quarter arc with both ends in the box: the arc's own length.
    Cell a7(7, 0, 10, 10, 0, 10);
    EXPECT_NEAR(a7.AixeLen(), 5 * std::numbers::pi, 1e-9);
    EXPECT_NEAR(a7.InRectLen({-1, -1, 11, 11}), a7.AixeLen(), 1e-12);
    EXPECT_NEAR(Cell(5, 10, 0, 0, 10, 10).AixeLen(), 15 * std::numbers::pi, 1e-9);
    EXPECT_NEAR(a7.ArcAngle(), 90, 1e-9);
    // A line leaving the box: from its inner end to the box edge.
    Cell line(3, 5, 5, 20, 5);
    TAPoint p1, p2;
    EXPECT_NEAR(line.InRectLenPoint({0, 0, 10, 10}, p1, p2), 5, 1e-9);
    EXPECT_NEAR(p2.X, 10, 1e-9);

    struct Case {
        G a, b;
        double w;
        int res;
        double len, dd;
    };
    const Case cases[] = {
        {G{3, 0, 0, 10, 0}, G{3, 4, 5, 20, 5}, 10, 1, 6, -5},
        {G{3, 0, 0, 10, 0}, G{3, 4, 5, 20, 5}, 4, 0, 0, 0},
        {G{3, 0, 0, 0, 10}, G{3, 2, 5, 2, 30}, 3, 1, 5, 2},
        {G{3, 0, 0, 10, 10}, G{3, 5, 6, 15, 16}, 2, 1, 0, 0},
        {G{3, 0, 0, 10, 0}, G{4, 0, 0, 10, 0, 10}, 10, 0, 0, 0},
        {G{4, 10, 0, 0, 10, 10}, G{4, 11, 0, 0, 11, 11}, 2, 1, 10 * std::numbers::pi / 2, -1},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        Cell a(k.a), b(k.b);
        double len = -1, dd = -1;
        EXPECT_EQ(a.OverLen1(k.w, &b, len, dd, 0.001), k.res) << i;
        if (i == 3) {
            // The slanted pair: the feet of the ends give the common part.
            EXPECT_GT(len, 0) << i;
            continue;
        }
        EXPECT_NEAR(len, k.len, 1e-9) << i;
        EXPECT_NEAR(std::fabs(dd), std::fabs(k.dd), 1e-9) << i;
    }
    // A kind-4 against its kind-7 reverse overlaps wholly.
    Cell a4(4, 10, 0, 0, 10, 10);
    Cell r7(7, 0, 10, 10, 0, 10);
    double len = 0;
    EXPECT_EQ(a4.OverLen(0.1, &r7, len, 0.001), 1);
    EXPECT_NEAR(len, 5 * std::numbers::pi, 1e-9);
    EXPECT_TRUE(a4.HaveSamePos(&r7));
}

} // namespace

namespace {

TEST(GrpCellGeo, SidesDistancesAndSearches)
{
    Cell line(3, 0, 0, 10, 0);
    EXPECT_TRUE(line.AtLeft(5, 1));
    EXPECT_FALSE(line.AtLeft(5, -1));
    Cell arc(4, 10, 0, 0, 10, 10);
    EXPECT_TRUE(arc.AtLeft(1, 1));
    EXPECT_FALSE(arc.AtLeft(20, 20));
    EXPECT_TRUE(Cell(1, 0, 0, 0, 0, 5).AtLeft(4, 100));

    struct Case {
        double x, y, d;
    };
    for (const Case& k : {Case{5, 3, 3}, Case{-3, 4, 5}, Case{13, -4, 5}})
        EXPECT_NEAR(line.Disten(k.x, k.y), k.d, 1e-9) << k.x;
    EXPECT_NEAR(arc.Disten(0, 0), 10, 1e-5);
    EXPECT_NEAR(arc.DistToStart(0, 10), 5 * std::numbers::pi, 1e-9);
    EXPECT_NEAR(line.DistToStart(3, 4), 5, 1e-12);

    TAPoint p;
    ASSERT_EQ(line.DotByDist(0, 0, 4, p), 1);
    EXPECT_NEAR(p.X, 4, 1e-9);
    EXPECT_EQ(line.DotByDist(0, 0, 40, p), 0);
    const TAPoint s = line.DotDistStart(1.0 / 3);
    EXPECT_EQ(s.X, 0.33333);
    EXPECT_EQ(arc.DotDistStart(3).X, 10);

    ASSERT_TRUE(line.SearchVertPoint(0, 0, {4, 7}, p));
    EXPECT_NEAR(p.X, 4, 1e-9);
    EXPECT_NEAR(p.Y, 0, 1e-9);
    ASSERT_TRUE(arc.SearchVertPoint(20, 20, {20, 20}, p));
    EXPECT_NEAR(p.X, 10 / std::numbers::sqrt2, 1e-5);
    // Tangent points from (40, 0) on the circle of radius 10: cos δ = 1/4.
    EXPECT_FALSE(arc.SearchCrossPoint(0, 0, {15, 0}, p));
    ASSERT_TRUE(arc.SearchCrossPoint(0, 100, {40, 0}, p));
    EXPECT_NEAR(p.X, 2.5, 1e-9);
    EXPECT_NEAR(p.Y, std::sqrt(100 - 6.25), 1e-9);

    EXPECT_TRUE(line.OutSideBox(20, -5, 30, 5, 0));
    EXPECT_FALSE(line.OutSideBox(5, -5, 30, 5, 0));
    EXPECT_TRUE(line.OutSideBox(9, -5, 30, 5, 2));  // the box shrinks by LS
    EXPECT_FALSE(Cell(20, 0, 0, 0, 0).OutSideBox(20, 20, 30, 30, 0));

    Cell r(3, 0, 0, 10, 0);
    r.Roate(90);
    EXPECT_EQ(r.ax1, 0);
    EXPECT_EQ(r.ay1, 10);
}

} // namespace
