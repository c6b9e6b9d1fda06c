/*
 * Tests operations that cut lines by a figure or reshape a polygon: splitting and moving sides,
 * full offsets through an installable tracer function, and bloating. Expected corners and areas
 * follow from simple shapes, mainly a square of side 100 that the fixture rebuilds for every test.
 * Calls that return a new polygon hand it to the caller and must leave the source as it was, while
 * the in-place forms are tried on copies. The tracer is global state, so it is removed after each
 * test.
 */
#include "FigureTestUtil.h"
#include "GeoMath.h"
#include "PolyTestUtil.h"

#include <cmath>
#include <memory>

using namespace figtest;

namespace {

class PolyEditTest : public FigureTest {
protected:
    void SetUp() override
    {
        FigureTest::SetUp();
        square = std::make_unique<TPoly>();
        // Segment 0 is the bottom side and the run is counter-clockwise, which the index-based
        // tests below count on.
        chainPoly(*square, box(0, 0, 100, 100));
    }
    // A tracer left installed would hold references to locals of a finished test, and would break
    // the test that needs none to be present.
    void TearDown() override { SetOffsetOutlineFunc(nullptr); }
    std::unique_ptr<TPoly> square;
};

TEntity* piece(TObjList& l, int i)
{
    return l.ItemAs<TEntity>(i);
}

// Compares the ends in order, so a reversed segment fails. A failed ASSERT leaves just this
// helper; the calling test carries on.
void expectSegment(TEntity* e, const TVec2& s, const TVec2& t)
{
    auto* seg = dynamic_cast<TSegment*>(e);
    ASSERT_TRUE(seg);
    EXPECT_VEC(seg->startPoint(), s, 1e-9);
    EXPECT_VEC(seg->EndPoint(), t, 1e-9);
}

TEST_F(PolyEditTest, CutSegmentInsideOutsideShortAndFar)
{
    TSegment through(TVec2(-50, 50), TVec2(150, 50));
    TObjList in, out;
    EXPECT_TRUE(square->DoCutLine(&through, in, true));
    ASSERT_EQ(in.Count(), 1);
    expectSegment(piece(in, 0), TVec2(0, 50), TVec2(100, 50));
    EXPECT_TRUE(square->DoCutLine(&through, out, false));
    ASSERT_EQ(out.Count(), 2);
    expectSegment(piece(out, 0), TVec2(-50, 50), TVec2(0, 50));
    expectSegment(piece(out, 1), TVec2(100, 50), TVec2(150, 50));

    // The right side splits this segment into 5 inside and 3 outside, and neither request yields a
    // piece.
    TSegment shortOne(TVec2(95, 50), TVec2(103, 50));
    for (bool inPoly : {true, false}) {
        TObjList l;
        EXPECT_FALSE(square->DoCutLine(&shortOne, l, inPoly));
    }
    TSegment far(TVec2(500, 500), TVec2(600, 600));
    TObjList none, whole;
    EXPECT_FALSE(square->DoCutLine(&far, none, true));
    EXPECT_TRUE(square->DoCutLine(&far, whole, false));
    ASSERT_EQ(whole.Count(), 1);
    expectSegment(piece(whole, 0), TVec2(500, 500), TVec2(600, 600));
    // The uncut line is returned as a new object, not as the pointer passed in.
    EXPECT_NE(piece(whole, 0), &far);
    // entities already in the list count for the answer
    EXPECT_TRUE(square->DoCutLine(&shortOne, whole, true));
}

TEST_F(PolyEditTest, CutArcOfNegativeSweepComesOutCounterClockwise)
{
    // right half of the circle of radius 60 about the square's centre, run clockwise
    TArc arc(TVec2(50, 50), 60, 90, -180);
    // The circle meets the bottom side where x - 50 = sqrt(3600 - 2500) = 33.166, at about 303.56
    // degrees.
    const double a = std::atan2(-50, 33.166247903554) * 180 / M_PI + 360;  // the bottom crossing
    TObjList in, out;
    square->DoCutLine(&arc, in, true);
    square->DoCutLine(&arc, out, false);
    // Counted counter-clockwise from 270, the crossings lie near 303.56, 326.44, 33.56 and 56.44
    // degrees. The stretches alternate outside and inside, so there are three out and two in.
    ASSERT_EQ(in.Count(), 2);
    ASSERT_EQ(out.Count(), 3);
    auto* first = dynamic_cast<TArc*>(piece(in, 0));
    ASSERT_TRUE(first);
    EXPECT_NEAR(first->StartAngle(), a, 1e-6);
    for (TObjList* l : {&in, &out})
        for (int i = 0; i < l->Count(); ++i)
            EXPECT_GT(dynamic_cast<TArc*>(piece(*l, i))->SweepAngle(), 0);
    // The end of the clockwise run becomes the start of the first piece once the direction is
    // turned round.
    EXPECT_NEAR(dynamic_cast<TArc*>(piece(out, 0))->StartAngle(), 270, 1e-9);
    double total = 0;
    for (TObjList* l : {&in, &out})
        for (int i = 0; i < l->Count(); ++i)
            total += dynamic_cast<TArc*>(piece(*l, i))->SweepAngle();
    EXPECT_NEAR(total, 180, 1e-6);
}

TEST_F(PolyEditTest, ThickFiguresCutThroughTheirOutline)
{
    TSegment thick(TVec2(0, 0), TVec2(100, 0));
    // A weight of 20 makes the line a band reaching 10 to either side of its axis, so the crossing
    // line is cut at y = -10 and 10. The arc further down works alike, with edges at radius 90 and
    // 110.
    thick.SetLineWeight(20);
    TSegment line(TVec2(50, -50), TVec2(50, 50));
    TObjList in, out;
    EXPECT_TRUE(thick.CutLine(&line, in, true));
    ASSERT_EQ(in.Count(), 1);
    expectSegment(piece(in, 0), TVec2(50, -10), TVec2(50, 10));
    EXPECT_TRUE(thick.CutLine(&line, out, false));
    EXPECT_EQ(out.Count(), 2);

    TCircle circle;
    circle.SetCenter(TVec2(0, 0));
    circle.SetRadius(50);
    TSegment across(TVec2(-100, 0), TVec2(100, 0));
    TObjList cin;
    EXPECT_TRUE(circle.DoCutLine(&across, cin, true));
    ASSERT_EQ(cin.Count(), 1);
    expectSegment(piece(cin, 0), TVec2(-50, 0), TVec2(50, 0));

    TArc thickArc(TVec2(0, 0), 100, 0, 180);
    thickArc.SetLineWeight(20);
    TSegment radial(TVec2(0, 50), TVec2(0, 150));
    TObjList ain;
    EXPECT_TRUE(thickArc.CutLine(&radial, ain, true));
    ASSERT_EQ(ain.Count(), 1);
    expectSegment(piece(ain, 0), TVec2(0, 90), TVec2(0, 110));
}

TEST_F(PolyEditTest, BreakSegByPoint)
{
    // The point is 0.5 from the corner and the tolerance is 1, so no split is made, yet Changed
    // still reads true afterwards.
    EXPECT_FALSE(square->BreakSegByPoint(TVec2(100, 0.5), 1.0));  // at a corner
    EXPECT_EQ(square->SegCnt(), 4);
    EXPECT_TRUE(square->Changed());
    EXPECT_TRUE(square->BreakSegByPoint(TVec2(50, 0), 1e-3));
    EXPECT_EQ(square->VertexCnt(), 5);
    EXPECT_EQ(square->SegCnt(), 5);
    // The split side keeps its index and its start and now ends at the new vertex. The other half
    // is appended as segment 4, so existing indices stay valid but index order no longer follows
    // the outline.
    EXPECT_VEC(square->GetPos(square->GetSeg(0).EndId), TVec2(50, 0), 0);
    EXPECT_VEC(square->GetPos(square->GetSeg(4).StartId), TVec2(50, 0), 0);
    EXPECT_VEC(square->GetPos(square->GetSeg(4).EndId), TVec2(100, 0), 0);
    EXPECT_TRUE(square->CheckValid());

    TPoly quarter;
    quarter.Add(TVec2(0, 0), TVec2(100, 0), 0, false);
    quarter.Add(TVec2(100, 0), TVec2(0, 100), TVec2(0, 0), 90.0, 0);
    quarter.Add(TVec2(0, 100), TVec2(0, 0), 0, false);
    const double h = 100 / std::sqrt(2.0);
    EXPECT_TRUE(quarter.BreakSegByPoint(TVec2(h, h), 1e-3));
    // Splitting an arc shares out the sweep, 90 into 45 and 45, and the new half again goes to the
    // end, here index 3.
    EXPECT_NEAR(quarter.GetSeg(1).SweepAngle, 45, 1e-9);
    EXPECT_NEAR(quarter.GetSeg(3).SweepAngle, 45, 1e-9);
    EXPECT_NEAR(quarter.Area(), M_PI * 10000 / 4, 1e-6);
}

TEST_F(PolyEditTest, OffsetOneSegmentAndMoveACorner)
{
    struct Case {
        double oft, y, area;
    } cases[] = {{10, -10, 11000}, {-10, 10, 9000}};
    for (const Case& c : cases) {
        TPoly p(square.get());
        p.DoOffsetSeg(0, c.oft, 0.02);
        ASSERT_TRUE(p.CheckValid());
        EXPECT_EQ(p.SegCnt(), 4);
        EXPECT_GE(p.VertexIndex(TVec2(0, c.y)), 0);
        EXPECT_GE(p.VertexIndex(TVec2(100, c.y)), 0);
        EXPECT_NEAR(p.Area(), c.area, 1e-9);
    }
    std::unique_ptr<TPoly> copy(square->OffsetSeg(0, 10));
    ASSERT_TRUE(copy);
    EXPECT_NEAR(square->Area(), 10000, 0);  // the original stays

    // Dropping one corner onto the next leaves a side of no length, which is removed, and half the
    // square remains.
    std::unique_ptr<TPoly> tri(square->OffsetVertexTo(TVec2(100, 100), TVec2(100, 0)));
    ASSERT_TRUE(tri);
    EXPECT_EQ(tri->SegCnt(), 3);
    EXPECT_NEAR(tri->Area(), 5000, 1e-9);
    for (const TVec2& v : {TVec2(0, 0), TVec2(100, 0), TVec2(0, 100)})
        EXPECT_GE(tri->VertexIndex(v), 0);
    EXPECT_EQ(square->SegCnt(), 4);

    // merging within 1.0 collapses a 1 by 1 square
    TPoly unit;
    chainPoly(unit, box(0, 0, 1, 1));
    EXPECT_FALSE(std::unique_ptr<TPoly>(unit.OffsetVertexTo(2, TVec2(1, 1.5))));

    TPoly moved(square.get());
    moved.ExtendVertexTo(TVec2(100, 100), TVec2(120, 120));
    EXPECT_GE(moved.VertexIndex(TVec2(120, 120)), 0);
    // Deleting a side keeps its end vertices, which is why four vertices remain for three
    // segments.
    moved.DelSeg(0);
    EXPECT_EQ(moved.SegCnt(), 3);
    EXPECT_EQ(moved.VertexCnt(), 4);
}

TEST_F(PolyEditTest, FullOffsetWithoutTracerLeavesThePolygonAndLogsWhy)
{
    auto log = std::make_shared<TCaptureLog>();
    SetDefaultLogServer(log);
    TPoly p(square.get());
    p.DoOffset(10);
    // Put back before the checks, because a failed ASSERT returns at once and would leave the
    // capture installed.
    SetDefaultLogServer(nullptr);
    EXPECT_EQ(p.SegCnt(), 4);
    EXPECT_NEAR(p.Area(), 10000, 0);
    ASSERT_EQ(log->records.size(), 1);
    EXPECT_TRUE(log->records[0].contains(QStringLiteral("TPoly.DoOffsetSegs")));
    EXPECT_TRUE(log->records[0].contains(QStringLiteral("tracer")));
    // Two distances for four sides break the one-per-side precondition, which raises instead of
    // being logged like the missing tracer.
    EXPECT_THROW(p.DoOffsetSegs({10, 10}), EAssertionFailed);
}

TEST_F(PolyEditTest, FullOffsetHandsJoinedPiecesToTheTracer)
{
    // lo and hi are opposite corners of the square expected after the offset. An inward offset
    // must also hand over a seed point inside the polygon, here its centre.
    struct Case {
        double oft;
        bool inward;
        TVec2 lo, hi;
    } cases[] = {{10, false, TVec2(-10, -10), TVec2(110, 110)}, {-25, true, TVec2(25, 25), TVec2(75, 75)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oft);
        int calls = 0;
        // Stands in for a real tracer by returning the bounding box of the pieces it receives.
        // EXPECT is used throughout since ASSERT cannot be used in a function that returns a
        // value, which is also why a null piece is skipped by hand.
        SetOffsetOutlineFunc([&](const std::vector<TEntity*>& pieces, bool inward, const std::optional<TVec2>& seed,
                                 TPoly& result) {
            ++calls;
            EXPECT_EQ(inward, c.inward);
            EXPECT_EQ(seed.has_value(), c.inward);
            if (seed)
                EXPECT_VEC(*seed, TVec2(50, 50), 1e-9);
            EXPECT_EQ(pieces.size(), 4u);  // joined: no bridges
            TARect r;
            ClearARect(r);
            for (TEntity* e : pieces) {
                auto* s = dynamic_cast<TSegment*>(e);
                EXPECT_TRUE(s);
                if (!s)
                    continue;
                ARectIncludePoint(r, s->startPoint());
                ARectIncludePoint(r, s->EndPoint());
                // Both ends must already lie on corners of the offset square, showing that
                // neighbouring pieces were joined before the tracer was called.
                for (const TVec2& v : {s->startPoint(), s->EndPoint()})
                    EXPECT_TRUE((std::abs(v.X - c.lo.X) < 1e-9 || std::abs(v.X - c.hi.X) < 1e-9) &&
                                (std::abs(v.Y - c.lo.Y) < 1e-9 || std::abs(v.Y - c.hi.Y) < 1e-9));
            }
            chainPoly(result, box(r.X1(), r.Y1(), r.X2(), r.Y2()));
            return true;
        });
        TPoly p(square.get());
        p.SetColor(TByteColor{1, 2, 3, 255});
        p.DoOffset(c.oft);
        EXPECT_EQ(calls, 1);
        // Outwards this is 120 by 120 = 14400, inwards 50 by 50 = 2500.
        EXPECT_NEAR(p.Area(), (c.hi.X - c.lo.X) * (c.hi.Y - c.lo.Y), 1e-9);
        EXPECT_EQ(p.Color().R, 1);  // the polygon keeps its own attributes
    }
    // no region found: unchanged
    SetOffsetOutlineFunc([](const std::vector<TEntity*>&, bool, const std::optional<TVec2>&, TPoly&) { return false; });
    TPoly p(square.get());
    p.DoOffset(10);
    EXPECT_NEAR(p.Area(), 10000, 0);
}

TEST_F(PolyEditTest, BloatSquareAlsoWithASplitSide)
{
    std::unique_ptr<TPoly> b(square->BloatTo(10.0));
    ASSERT_TRUE(b);
    EXPECT_NEAR(b->Area(), 14400, 1e-9);
    for (const TVec2& v : box(-10, -10, 110, 110))
        EXPECT_GE(b->VertexIndex(v), 0);
    for (int i = 0; i < b->SegCnt(); ++i)
        EXPECT_EQ(b->GetSegFlag(i), 0);

    TPoly split(square.get());
    // The two halves of the bottom side lie on one line, so their offset lines have no single
    // crossing to use as a corner. The joint has to move straight out, and all five segments must
    // survive.
    ASSERT_TRUE(split.BreakSegByPoint(TVec2(50, 0), 1e-3));
    std::unique_ptr<TPoly> bs(split.BloatTo(10.0));
    ASSERT_TRUE(bs);
    EXPECT_EQ(bs->SegCnt(), 5);
    EXPECT_NEAR(bs->Area(), 14400, 1e-9);

    TPoly inPlace(square.get());
    inPlace.SetLayerName(QStringLiteral("L1"));
    inPlace.Bloat(-10.0);
    EXPECT_NEAR(inPlace.Area(), 6400, 1e-9);
    EXPECT_EQ(inPlace.LayerName(), QStringLiteral("L1"));

    try {
        // One distance per side is required and three do not fit a square. An empty polygon with
        // an empty list does satisfy the rule and gives an empty polygon, not null.
        square->BloatTo(std::vector<double>{10, 10, 10});
        FAIL() << "no assertion failure";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Assertion failure"));
    }
    TPoly empty;
    std::unique_ptr<TPoly> e(empty.BloatTo(std::vector<double>{}));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->SegCnt(), 0);
}

TEST_F(PolyEditTest, BloatWithArcs)
{
    TPoly quarter;
    quarter.Add(TVec2(0, 0), TVec2(100, 0), 0, false);
    quarter.Add(TVec2(100, 0), TVec2(0, 100), TVec2(0, 0), 90.0, 0);
    quarter.Add(TVec2(0, 100), TVec2(0, 0), 0, false);
    std::unique_ptr<TPoly> b(quarter.BloatTo(10.0));
    ASSERT_TRUE(b);
    // The arc's radius grows to 110 and the bottom side drops to y = -10, so they meet at x =
    // sqrt(12100 - 100), about 109.54.
    const double x = std::sqrt(110.0 * 110 - 100);
    EXPECT_GE(b->VertexIndex(TVec2(x, -10)), 0);
    EXPECT_GE(b->VertexIndex(TVec2(-10, x)), 0);
    EXPECT_GE(b->VertexIndex(TVec2(-10, -10)), 0);

    // a lens of arcs on two circles, the upper one in two pieces
    const double r = 50 * std::sqrt(2.0);
    TPoly lens;
    lens.Add(TVec2(0, 0), TVec2(100, 0), TVec2(50, 50), 90.0, 0);
    lens.Add(TVec2(100, 0), TVec2(50, r - 50), TVec2(50, -50), 45.0, 0);
    lens.Add(TVec2(50, r - 50), TVec2(0, 0), TVec2(50, -50), 45.0, 0);
    ASSERT_TRUE(lens.CheckValid());
    std::unique_ptr<TPoly> grown(lens.BloatTo(5.0));
    ASSERT_TRUE(grown);
    // The circles are centred 50 above and below the x axis and now have radius r + 5, about
    // 75.71. They cross on the axis about 56.85 from x = 50; both crossings fit the circles, so
    // each corner must take the closer one.
    const double dx = std::sqrt((r + 5) * (r + 5) - 2500);
    EXPECT_GE(grown->VertexIndex(TVec2(50 + dx, 0)), 0);  // the crossing nearer the old corner
    EXPECT_GE(grown->VertexIndex(TVec2(50 - dx, 0)), 0);
    // Shrinking by 40 leaves radii of about 30.71, whose sum 61.42 is less than the 100 between
    // the centres, so there is no corner to compute and the result is null.
    EXPECT_FALSE(std::unique_ptr<TPoly>(lens.BloatTo(-40.0)));  // the circles no longer meet
}

}  // namespace
