/*
 * Converts entities such as arcs, polygons and polylines to cells and back through
 * TFigureTranslator, then checks the overlap and parallel rules for lines. The arc tests inspect
 * the slots of the new cell and turn it into an entity again: the curve must stay the same, but
 * its direction may be reversed. FCreateGrpCell and FCreateEntity fill an object supplied by the
 * caller and return false on failure, while CreateGrpcell and CreateEntity return a new object or
 * null, which the tests hold in a unique_ptr. Angles given to TArc are in degrees.
 */
#include "Arc.h"
#include "CADPolyLine.h"
#include "FigureTranslator.h"
#include "FigureUtils.h"
#include "Poly.h"
#include "Polay.h"
#include "Segment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <memory>

namespace {

// Returns a bare pointer: tests wrap it in a unique_ptr or hand it straight to TPolay::Add. For
// arc kinds aval is the radius.
TGrpCell* Cell(uint8_t kind, double x, double y, double x1, double y1, double aval = 0)
{
    auto* c = new TGrpCell;
    c->atype = kind;
    c->ax = x, c->ay = y, c->ax1 = x1, c->ay1 = y1, c->aval = aval;
    return c;
}

void ExpectNear(const TVec2& a, const TVec2& b, double eps = 1e-9)
{
    EXPECT_NEAR(a.X, b.X, eps);
    EXPECT_NEAR(a.Y, b.Y, eps);
}

} // namespace

TEST(FigureTranslator, ClockwiseArcBecomesReversedShortArcAndComesBackPositive)
{
    TArc arc(TVec2(0, 0), 10, 0, -90);  // from (10,0) clockwise to (0,-10)
    std::unique_ptr<TGrpCell> c(TFigureTranslator::CreateGrpcell(&arc));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->atype, 4);
    // Kind 4 runs counter-clockwise, so the clockwise arc is stored from its end, (0,-10), to its
    // start, (10,0). The direction is lost, which is why the sweep comes back as +90.
    ExpectNear(TVec2(c->ax, c->ay), TVec2(0, -10));
    ExpectNear(TVec2(c->ax1, c->ay1), TVec2(10, 0));
    EXPECT_DOUBLE_EQ(c->aval, 10);
    EXPECT_DOUBLE_EQ(arc.SweepAngle(), -90);  // the argument is left alone

    std::unique_ptr<TEntity> back(TFigureTranslator::CreateEntity(c.get()));
    auto* a = dynamic_cast<TArc*>(back.get());
    ASSERT_TRUE(a);
    EXPECT_NEAR(a->SweepAngle(), 90, 1e-9);
    ExpectNear(a->center(), TVec2(0, 0));
    ExpectNear(a->GetStartPoint(), TVec2(0, -10));
    ExpectNear(a->GetEndPoint(), TVec2(10, 0));
}

TEST(FigureTranslator, BigArcBecomesKindFiveFromItsEnd)
{
    // Starts at (25,5) and ends at (5,-15). The cell stores these two swapped, and kind 5 is read
    // back as clockwise, so going from 270 degrees down to 0 gives a sweep of -270.
    TArc arc(TVec2(5, 5), 20, 0, 270);
    std::unique_ptr<TGrpCell> c(TFigureTranslator::CreateGrpcell(&arc));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->atype, 5);
    ExpectNear(TVec2(c->ax, c->ay), arc.GetEndPoint());
    ExpectNear(TVec2(c->ax1, c->ay1), arc.GetStartPoint());
    std::unique_ptr<TEntity> back(TFigureTranslator::CreateEntity(c.get()));
    auto* a = dynamic_cast<TArc*>(back.get());
    ASSERT_TRUE(a);
    EXPECT_NEAR(a->SweepAngle(), -270, 1e-9);  // clockwise big arc over the same curve
    ExpectNear(a->center(), TVec2(5, 5));
    ExpectNear(a->GetStartPoint(), arc.GetEndPoint());
    ExpectNear(a->GetEndPoint(), arc.GetStartPoint());
}

TEST(FigureTranslator, FullCircleAndOutOfRangeSweeps)
{
    // A full turn ends where it starts, at 30 degrees. Kind 6 keeps the centre in ax, ay and this
    // rim point in ax1, ay1, unlike the other arc kinds, which store two ends.
    TArc circle(TVec2(1, 2), 5, 30, 360);
    std::unique_ptr<TGrpCell> c(TFigureTranslator::CreateGrpcell(&circle));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->atype, 6);
    ExpectNear(TVec2(c->ax, c->ay), TVec2(1, 2));
    ExpectNear(TVec2(c->ax1, c->ay1), circle.GetEndPoint());
    EXPECT_EQ(TFigureTranslator::CreateEntity(c.get()), nullptr);

    TArc wide(TVec2(0, 0), 5, 0, 400);
    EXPECT_EQ(TFigureTranslator::CreateGrpcell(&wide), nullptr);
    // The 9 is a marker: a failed conversion must leave the caller's cell as it was.
    TGrpCell keep;
    keep.atype = 9;
    EXPECT_FALSE(TFigureTranslator::FCreateGrpCell(&wide, &keep));
    EXPECT_EQ(keep.atype, 9);
}

TEST(FigureTranslator, CellKindsToEntities)
{
    std::unique_ptr<TGrpCell> line(Cell(3, 1, 2, 3, 4));
    std::unique_ptr<TEntity> e(TFigureTranslator::CreateEntity(line.get()));
    auto* s = dynamic_cast<TSegment*>(e.get());
    ASSERT_TRUE(s);
    ExpectNear(s->startPoint(), TVec2(1, 2));
    ExpectNear(s->EndPoint(), TVec2(3, 4));

    // Two circles of radius 10 pass through these ends, centred at (0,0) and (10,10). The short
    // way round is clockwise only about (10,10), from 270 to 180 degrees, so kind 7 must choose
    // that centre.
    std::unique_ptr<TGrpCell> cw(Cell(7, 10, 0, 0, 10, 10));
    std::unique_ptr<TEntity> a7(TFigureTranslator::CreateEntity(cw.get()));
    auto* a = dynamic_cast<TArc*>(a7.get());
    ASSERT_TRUE(a);
    EXPECT_NEAR(a->SweepAngle(), -90, 1e-9);
    ExpectNear(a->center(), TVec2(10, 10));

    // The slots would make a valid arc (chord 10, radius 10), so null here comes from the kind
    // alone.
    for (uint8_t kind : {0, 1, 2, 6, 8, 12}) {
        std::unique_ptr<TGrpCell> other(Cell(kind, 0, 0, 10, 0, 10));
        EXPECT_EQ(TFigureTranslator::CreateEntity(other.get()), nullptr) << int(kind);
    }
}

TEST(FigureTranslator, ArcCellWithEndsBeyondItsDiameterDoesNotConvert)
{
    // The ends are 30 apart but the diameter is 20, so no centre exists. The target arc starts
    // with unrelated values to show that failure leaves its centre and radius untouched.
    std::unique_ptr<TGrpCell> c(Cell(4, 0, 0, 30, 0, 10));
    TArc arc(TVec2(7, 7), 3, 10, 20);
    EXPECT_FALSE(TFigureTranslator::FCreateEntity(c.get(), &arc));
    ExpectNear(arc.center(), TVec2(7, 7));
    EXPECT_EQ(arc.Radius(), 3);
    EXPECT_EQ(TFigureTranslator::CreateEntity(c.get()), nullptr);

    // One arc cell that can't be converted fails the whole polygon, even though its line cell is
    // fine.
    TPolay polay;
    polay.Add(Cell(3, 0, 0, 30, 0));
    polay.Add(Cell(4, 30, 0, 0, 0, 10));
    TPoly poly;
    EXPECT_FALSE(TFigureTranslator::FCreateEntity(&polay, &poly));
    EXPECT_EQ(TFigureTranslator::CreateEntity(&polay), nullptr);
}

TEST(FigureTranslator, PolygonWithBigArcSplitsItAtItsMiddle)
{
    // A polygon needs three segments to be valid: two straight ones (flags 7
    // and 8) under an arc of 200 degrees (flag 9), which becomes two cells.
    const double r = 10;
    // The arc runs from -10 to 190 degrees, 200 in all, so its middle lies at 90 degrees, the
    // point (0,10). The straight sides pass below it through (0,-15).
    const double a0 = -10 * M_PI / 180, a1 = 190 * M_PI / 180;
    const TVec2 p0(r * std::cos(a0), r * std::sin(a0)), p1(r * std::cos(a1), r * std::sin(a1));
    TPoly poly;
    poly.Add(p1, TVec2(0, -15), 7, false);
    poly.Add(TVec2(0, -15), p0, 8, false);
    poly.Add(p0, TVec2(0, 0), 200.0, 9);
    std::unique_ptr<TGrpCell> c(TFigureTranslator::CreateGrpcell(&poly));
    auto* polay = dynamic_cast<TPolay*>(c.get());
    ASSERT_TRUE(polay);
    ASSERT_EQ(polay->Count(), 4);
    // Cell order isn't assumed: line flags are collected and sorted before the comparison, and
    // either arc cell may be the one ending at the middle point.
    std::vector<int> lineFlags;
    int arcs = 0;
    bool meet = false;
    for (int i = 0; i < 4; ++i) {
        TGrpCell* g = polay->GetItems(i);
        if (g->atype == 3) {
            lineFlags.push_back(g->ival);
            continue;
        }
        ++arcs;
        EXPECT_EQ(g->atype, 4);
        // Both halves inherit the flag of the arc they were cut from.
        EXPECT_EQ(g->ival, 9);
        EXPECT_NEAR(g->aval, 10, 1e-9);
        // 100 degrees each: the chord is 2 r sin(50).
        EXPECT_NEAR(std::hypot(g->ax1 - g->ax, g->ay1 - g->ay), 2 * r * std::sin(50 * M_PI / 180), 1e-6);
        // The two arc cells meet at the arc's middle point (0, 10).
        if (std::abs(g->ax1) < 1e-6 && std::abs(g->ay1 - 10) < 1e-6)
            meet = true;
    }
    std::sort(lineFlags.begin(), lineFlags.end());
    EXPECT_EQ(lineFlags, (std::vector<int>{7, 8}));
    EXPECT_EQ(arcs, 2);
    EXPECT_TRUE(meet);

    // And back: a polygon over the same outline.
    std::unique_ptr<TEntity> back(TFigureTranslator::CreateEntity(polay));
    auto* p2 = dynamic_cast<TPoly*>(back.get());
    ASSERT_TRUE(p2);
    // Two lines and two half arcs: the halves aren't joined again on the way back.
    EXPECT_EQ(p2->SegCnt(), 4);
    EXPECT_TRUE(p2->CheckValid());

    // A line and one arc alone make no valid polygon here: nothing converts.
    TPoly two;
    two.Add(p1, p0, 7, false);
    two.Add(p0, TVec2(0, 0), 200.0, 9);
    EXPECT_EQ(TFigureTranslator::CreateGrpcell(&two), nullptr);
}

TEST(FigureTranslator, PolyLinePartsThatConvertAreKept)
{
    TPolyLine pl;
    pl.AddEntity(new TSegment(TVec2(0, 0), TVec2(10, 0)));
    pl.AddEntity(new TArc(TVec2(10, 10), 10, 270, 400));  // no cell for this sweep
    // Sweeps 90 degrees from (10,0), the segment's end, to (20,10). Unlike a polygon, a polyline
    // drops the part without a cell and keeps the others in order, so this arc becomes item 1.
    pl.AddEntity(new TArc(TVec2(10, 10), 10, 270, 90));
    std::unique_ptr<TGrpCell> c(TFigureTranslator::CreateGrpcell(&pl));
    auto* polay = dynamic_cast<TPolay*>(c.get());
    ASSERT_TRUE(polay);
    ASSERT_EQ(polay->Count(), 2);
    EXPECT_EQ(polay->GetItems(0)->atype, 3);
    EXPECT_EQ(polay->GetItems(1)->atype, 4);
}

TEST(CheckOverLine, Table)
{
    struct TCase {
        TVec2 a1, a2, b1, b2;
        double width;
        // As the rows show, 0 means no overlap, 1 a partial one, 2 that the first line lies within
        // the second, and 3 that the second lies within the first. Equal lines give 3, and lines
        // that only touch at an end give 0.
        int want;
    } cases[] = {
        {{0, 0}, {100, 0}, {0, 0}, {100, 0}, 10, 3},
        {{0, 0}, {100, 0}, {50, 0.5}, {150, 0.5}, 10, 1},
        {{0, 0}, {100, 0}, {100, 0}, {200, 0}, 10, 0},
        {{0, 0}, {100, 0}, {20, 0}, {80, 0}, 10, 3},
        {{20, 0}, {80, 0}, {0, 0}, {100, 0}, 10, 2},
        {{0, 0}, {100, 0}, {0, 20}, {100, 20}, 10, 0},
        {{0, 0}, {0, 100}, {0.5, 50}, {0.5, 150}, 10, 1},   // the same upright
        {{0, 0}, {100, 0}, {0, 0}, {100, 5}, 10, 0},        // rises 1 in 20: not parallel
        {{0, 0}, {100, 0}, {150, 0}, {50, 0}, 10, 1},       // reversed partial overlap
    };
    for (const TCase& c : cases) {
        TSegment s1(c.a1, c.a2), s2(c.b1, c.b2);
        EXPECT_EQ(CheckOverLine(c.width, 0.008, &s1, &s2), c.want)
            << c.a1.X << "," << c.a1.Y << " " << c.b1.X << "," << c.b1.Y;
    }
    TSegment s(TVec2(0, 0), TVec2(100, 0));
    // This half circle runs from (0,0) to (100,0) and so shares both ends with the segment, yet an
    // arc in either argument gives 0.
    TArc arc(TVec2(50, 0), 50, 180, 180);
    EXPECT_EQ(CheckOverLine(10, 0.008, &s, &arc), 0);
    EXPECT_EQ(CheckOverLine(10, 0.008, &arc, &s), 0);
}

TEST(CheckOverLine, ParallelSlopeRules)
{
    auto line = [](double x1, double y1, double x2, double y2) { return LineByDots(x1, y1, x2, y2); };
    // Against a horizontal line: parallel while the rise is below 1 in 250.
    EXPECT_TRUE(IsParallelSlope(line(0, 0, 100, 0), line(0, 0, 1000, 3), 0.008));
    // The limit of 1 in 250 is 0.004, half the 0.008 passed in. A rise of 3 in 1000 is 0.003 and
    // passes; 5 in 1000 is 0.005 and fails.
    EXPECT_FALSE(IsParallelSlope(line(0, 0, 100, 0), line(0, 0, 1000, 5), 0.008));
    // The tilted line comes first here: the horizontal rule must apply whichever argument is
    // horizontal.
    EXPECT_TRUE(IsParallelSlope(line(0, 0, 1000, 3), line(0, 0, 100, 0), 0.008));
    // Against an upright line.
    EXPECT_TRUE(IsParallelSlope(line(0, 0, 0, 100), line(0, 0, 3, 1000), 0.008));
    EXPECT_FALSE(IsParallelSlope(line(0, 0, 0, 100), line(0, 0, 5, 1000), 0.008));
    EXPECT_TRUE(IsParallelSlope(line(0, 0, 0, 100), line(5, 0, 5, 50), 0.008));
    // General: the ratio of the cross products.
    EXPECT_TRUE(IsParallelSlope(line(0, 0, 100, 100), line(0, 10, 100, 110), 0.008));
    // The slopes are 1 and 120/100 = 1.2, a ratio far more than 0.008 away from 1.
    EXPECT_FALSE(IsParallelSlope(line(0, 0, 100, 100), line(0, 10, 100, 130), 0.008));
}
