/*
 * Runs intersection, union, difference and half-intersection on small outlines whose areas can be
 * worked out by hand. The poly helper turns corner lists into heap polygons, the TCSG2D calls hand
 * back new polygons that a UP owns, and loopsOf splits a result into loops so that areas, outer
 * loops and holes can be compared. Later tests pin down the tolerances, null operands, and the
 * accumulating forms Union1 and Difference1, which replace the caller's pointer and so are freed
 * with delete. The last test swaps the default log server to read what a failed step reports, and
 * puts nullptr back at its end.
 */
#include "CSG2D.h"
#include "FigureTestUtil.h"
#include "PolyTestUtil.h"

#include <memory>

using namespace figtest;

namespace {

class CSG2DTest : public FigureTest {};

using UP = std::unique_ptr<TPoly>;

UP poly(const std::vector<TVec2>& pts)
{
    UP p(new TPoly());
    chainPoly(*p, pts);
    return p;
}

// Holds for a polygon without segments too, so the empty results of touching or identical squares
// pass.
bool allStraight(const TPoly& p)
{
    for (int i = 0; i < p.SegCnt(); ++i)
        if (p.GetSeg(i).IsArc())
            return false;
    return true;
}

struct BoolCase {
    const char* name;
    std::vector<TVec2> a, b;
    // Totals over the loops of a result, with a hole counted as negative: nested squares give
    // 90000 - 10000 = 80000 for diff, which is a minus b.
    double inter, uni, diff;  // areas
    int interLoops, uniLoops, diffOuter, diffHoles;
};

TEST_F(CSG2DTest, OperationsOnSquarePairs)
{
    // Overlapping squares share 50 x 50 = 2500, so the union is 10000 + 10000 - 2500 = 17500 and
    // the difference 7500. Touching along an edge shares no area, hence zero intersection loops,
    // while the union must still join both boxes into one loop.
    const BoolCase cases[] = {
        {"overlapping", box(0, 0, 100, 100), box(50, 50, 150, 150), 2500, 17500, 7500, 1, 1, 1, 0},
        {"identical", box(0, 0, 100, 100), box(0, 0, 100, 100), 10000, 10000, 0, 1, 1, 0, 0},
        {"sharing an edge", box(0, 0, 100, 100), box(100, 0, 200, 100), 0, 20000, 10000, 0, 1, 1, 0},
        {"nested", box(0, 0, 300, 300), box(100, 100, 200, 200), 10000, 90000, 80000, 1, 1, 1, 1},
        {"sharing part of an edge", box(0, 0, 100, 100), box(100, 20, 200, 60), 0, 14000, 10000, 0, 1, 1, 0},
    };
    for (const BoolCase& c : cases) {
        SCOPED_TRACE(c.name);
        UP a = poly(c.a), b = poly(c.b);
        UP i(TCSG2D::Intersect(a.get(), b.get()));
        UP u(TCSG2D::Union(a.get(), b.get(), true, true));
        UP d(TCSG2D::Difference(a.get(), b.get(), true, true, -1));
        // An empty answer must still be an object: the touching pairs have no common area and the
        // identical pair no difference, yet null fails here.
        ASSERT_TRUE(i && u && d);
        for (TPoly* r : {i.get(), u.get(), d.get()}) {
            EXPECT_TRUE(r->IsStandard());
            EXPECT_TRUE(allStraight(*r));
        }
        const TLoops li = loopsOf(*i), lu = loopsOf(*u), ld = loopsOf(*d);
        // Checked before the areas, because loop areas mean little unless the segments join up
        // into closed loops.
        ASSERT_TRUE(li.degreeTwo && lu.degreeTwo && ld.degreeTwo);
        EXPECT_NEAR(li.total(), c.inter, 1e-9);
        EXPECT_NEAR(lu.total(), c.uni, 1e-9);
        EXPECT_NEAR(ld.total(), c.diff, 1e-9);
        EXPECT_EQ(static_cast<int>(li.areas.size()), c.interLoops);
        EXPECT_EQ(static_cast<int>(lu.areas.size()), c.uniLoops);
        EXPECT_EQ(ld.outer(), c.diffOuter);
        EXPECT_EQ(ld.holes(), c.diffHoles);
        // the operands are untouched
        EXPECT_EQ(a->SegCnt(), static_cast<int>(c.a.size()));
        EXPECT_EQ(b->SegCnt(), static_cast<int>(c.b.size()));
    }
}

TEST_F(CSG2DTest, SharedEdgeIsDroppedByUnionAndIdenticalOutlineKeptOnce)
{
    UP a = poly(box(0, 0, 100, 100)), b = poly(box(100, 0, 200, 100));
    UP u(TCSG2D::Union(a.get(), b.get(), true, true));
    for (int k = 0; k < u->SegCnt(); ++k) {
        const TVec2 s = u->GetPos(u->GetSeg(k).StartId), e = u->GetPos(u->GetSeg(k).EndId);
        // The corners at X 100 may remain as ends of the bottom and top sides, so a segment is
        // rejected just when both its ends lie there.
        EXPECT_FALSE(s.X == 100 && e.X == 100) << "the shared edge survived";
    }
    UP i(TCSG2D::Intersect(a.get(), b.get()));
    ASSERT_TRUE(i);  // boxes meet: empty, not nil
    EXPECT_EQ(i->SegCnt(), 0);

    UP c = poly(box(0, 0, 100, 100));
    UP same(TCSG2D::Intersect(a.get(), c.get()));
    // Both outlines run over the same four sides; keeping both copies would give eight segments.
    EXPECT_EQ(same->SegCnt(), 4);
    UP none(TCSG2D::Difference(a.get(), c.get(), true, true, -1));
    EXPECT_EQ(none->SegCnt(), 0);
}

TEST_F(CSG2DTest, NestedDifferenceHoleRunsClockwiseWithFlag3)
{
    UP big = poly(box(0, 0, 300, 300)), small = poly(box(100, 100, 200, 200));
    UP d(TCSG2D::Difference(big.get(), small.get(), true, true, -1));
    int flagged = 0;
    for (int k = 0; k < d->SegCnt(); ++k) {
        const TSeg2D s = d->GetSeg(k);
        // The closed range 100 to 200 picks out the corners of the small box, since those of the
        // big one lie at 0 and 300.
        const bool inner = d->GetPos(s.StartId).X >= 100 && d->GetPos(s.StartId).X <= 200 &&
                           d->GetPos(s.StartId).Y >= 100 && d->GetPos(s.StartId).Y <= 200;
        EXPECT_EQ(s.Flag, inner ? 3 : 0);
        flagged += s.Flag == 3;
    }
    // Without this count the loop above would also pass on a result that had lost its hole.
    EXPECT_EQ(flagged, 4);
    UP u(TCSG2D::Union(big.get(), small.get(), true, true));
    EXPECT_EQ(u->SegCnt(), 4);
    EXPECT_NEAR(u->Area(), 90000, 1e-9);
    UP i(TCSG2D::Intersect(big.get(), small.get()));
    EXPECT_EQ(i->SegCnt(), 4);
    EXPECT_NEAR(i->Area(), 10000, 1e-9);
}

// The gaps of 0.04 and 0.06 lie on either side of the 0.05 by which the bounding boxes may be
// apart. Beyond it the two intersections return null, the difference returns the outline of a, and
// the union puts the segments of both side by side.
TEST_F(CSG2DTest, BoxPreTestAtFiveHundredths)
{
    UP a = poly(box(0, 0, 100, 100));
    UP near = poly(box(100.04, 0, 200, 100)), far = poly(box(100.06, 0, 200, 100));
    UP inNear(TCSG2D::Intersect(a.get(), near.get()));
    EXPECT_TRUE(inNear);  // the core ran
    // Wrapping the call in a temporary UP frees the polygon if one is returned against
    // expectation.
    EXPECT_FALSE(UP(TCSG2D::Intersect(a.get(), far.get())));
    EXPECT_FALSE(UP(TCSG2D::HalfIntersect(a.get(), far.get())));

    UP d(TCSG2D::Difference(a.get(), far.get(), true, true, -1));
    EXPECT_EQ(d->SegCnt(), 4);
    EXPECT_NEAR(d->Area(), 10000, 1e-9);

    UP u(TCSG2D::Union(a.get(), far.get(), true, true));
    EXPECT_EQ(u->SegCnt(), 8);  // far's segments appended
    TRect rect;
    rect.FormRect(TVec2(100.06, 0), TVec2(200, 100), 0);
    UP ur(TCSG2D::Union(a.get(), &rect, true, true));
    EXPECT_EQ(ur->SegCnt(), 4);  // no merge across classes: the copy alone
}

TEST_F(CSG2DTest, CrossingWithinOneOfAnEndMarksTheEnd)
{
    // b's left side crosses a's bottom at (99.5, 0), within 1.0 of a's corner
    UP a = poly(box(0, 0, 100, 100)), b = poly(box(99.5, -50, 200, 50));
    // The answer holds pieces of the first operand: of a's outline, the part of its right side
    // from the bottom corner up to b's top at Y 50 lies inside b.
    UP h(TCSG2D::HalfIntersect(a.get(), b.get()));
    ASSERT_TRUE(h);
    EXPECT_FALSE(h->HasVertexDict());
    // A negative index means that no vertex was made at the crossing. It is 0.5 from the corner
    // (100, 0), so the corner stands in for it and the bottom side gets no piece from 99.5 to 100.
    EXPECT_LT(h->VertexIndex(TVec2(99.5, 0)), 0);
    ASSERT_EQ(h->SegCnt(), 1);
    EXPECT_VEC(h->GetPos(h->GetSeg(0).StartId), TVec2(100, 0), 1e-12);
    EXPECT_VEC(h->GetPos(h->GetSeg(0).EndId), TVec2(100, 50), 1e-12);
}

TEST_F(CSG2DTest, MidpointOnTwoSegmentsTakesTheFirstInIndexOrder)
{
    // a's right side, 1.5 long, is not split by b's corner within 1.0 of
    // both its ends; its midpoint lies on b's right side (index 0, same
    // direction) and on b's bottom (index 3, square to it): the right side
    // decides, and the piece is kept as shared in the same direction
    UP a = poly({TVec2(50, -0.75), TVec2(100, -0.75), TVec2(100, 0.75), TVec2(50, 0.75)});
    UP b = poly({TVec2(100, 0), TVec2(100, 100), TVec2(0, 100), TVec2(0, 0)});
    UP h(TCSG2D::HalfIntersect(a.get(), b.get()));
    ASSERT_TRUE(h);
    bool kept = false;
    // Exact comparison works because 100 and 0.75 have exact binary values. A side split at (100,
    // 0) would give two pieces, neither of which matches.
    for (int k = 0; k < h->SegCnt(); ++k) {
        const TVec2 s = h->GetPos(h->GetSeg(k).StartId), e = h->GetPos(h->GetSeg(k).EndId);
        kept |= s.X == 100 && s.Y == -0.75 && e.X == 100 && e.Y == 0.75;
    }
    EXPECT_TRUE(kept);
}

TEST_F(CSG2DTest, DifferenceSnapRoundsBothCopies)
{
    UP a = poly(box(0, 0, 100, 100)), b = poly(box(50.125, -50, 150, 50));
    // The last argument is a number of decimals, and -1 leaves the coordinates alone. With 2, the
    // left side of b moves from 50.125 to 50.13, so the strip cut from a is 49.87 wide instead of
    // 49.875 and the area left is 7506.5 instead of 7506.25.
    UP snapped(TCSG2D::Difference(a.get(), b.get(), true, true, 2));
    UP exact(TCSG2D::Difference(a.get(), b.get(), true, true, -1));
    EXPECT_NEAR(loopsOf(*snapped).total(), 10000 - 49.87 * 50, 1e-9);
    EXPECT_NEAR(loopsOf(*exact).total(), 10000 - 49.875 * 50, 1e-9);
    EXPECT_VEC(b->GetPos(0), TVec2(50.125, -50), 0);  // the operand is untouched
}

// A null operand makes both intersections null, whereas union and difference treat it as an empty
// outline and still return an object, which the direct use of the result relies on.
TEST_F(CSG2DTest, NilOperands)
{
    UP a = poly(box(0, 0, 100, 100));
    EXPECT_FALSE(UP(TCSG2D::Intersect(nullptr, a.get())));
    EXPECT_FALSE(UP(TCSG2D::HalfIntersect(a.get(), nullptr)));
    EXPECT_EQ(UP(TCSG2D::Union(nullptr, nullptr, true, true))->SegCnt(), 0);
    EXPECT_EQ(UP(TCSG2D::Union(nullptr, a.get(), true, true))->SegCnt(), 4);
    EXPECT_EQ(UP(TCSG2D::Union(a.get(), nullptr, true, true))->SegCnt(), 4);
    EXPECT_EQ(UP(TCSG2D::Difference(nullptr, a.get(), true, true, -1))->SegCnt(), 0);
    EXPECT_EQ(UP(TCSG2D::Difference(a.get(), nullptr, true, true, -1))->SegCnt(), 4);
}

TEST_F(CSG2DTest, StandardizeTurnsArcsIntoChordsCounterClockwise)
{
    TPoly p;
    // From (100, 0) through (0, -100) to (-100, 0), so the closed outline runs clockwise until it
    // is standardised.
    p.Add(TVec2(100, 0), TVec2(-100, 0), TVec2(0, 0), -180.0, 0);  // lower half, clockwise
    p.Add(TVec2(-100, 0), TVec2(0, 0), 0, false);
    p.Add(TVec2(0, 0), TVec2(100, 0), 0, false);
    TCSG2D::Standardize(&p);
    EXPECT_TRUE(p.IsStandard());
    // The half circle becomes 24 chords, and the two straight sides stay as they are: 24 + 2 = 26.
    EXPECT_EQ(p.SegCnt(), 26);
    EXPECT_GT(p.Area(), 0);
}

TEST_F(CSG2DTest, AccumulatorsStartFromNil)
{
    UP a = poly(box(0, 0, 100, 100)), b = poly(box(50, 0, 150, 100));
    TPoly* acc = nullptr;
    TCSG2D::Union1(acc, a.get());
    ASSERT_TRUE(acc);
    // The accumulator must be a copy, since acc is deleted below while a still belongs to its UP.
    EXPECT_NE(acc, a.get());
    EXPECT_NEAR(acc->Area(), 10000, 1e-9);
    TCSG2D::Union1(acc, b.get());
    // The two boxes together cover 150 x 100 = 15000; taking a away again leaves the strip from X
    // 100 to 150, which is 5000.
    EXPECT_NEAR(loopsOf(*acc).total(), 15000, 1e-9);
    TCSG2D::Difference1(acc, a.get());
    EXPECT_NEAR(loopsOf(*acc).total(), 5000, 1e-9);
    delete acc;

    TPoly* dacc = nullptr;
    // Subtracting from nothing gives an empty polygon rather than null, and the caller has to
    // delete it.
    TCSG2D::Difference1(dacc, a.get());
    ASSERT_TRUE(dacc);
    EXPECT_EQ(dacc->SegCnt(), 0);
    delete dacc;
}

TEST_F(CSG2DTest, FailedAccumulatorStepKeepsTheOutlineAndIsLogged)
{
    auto log = std::make_shared<TCaptureLog>();
    SetDefaultLogServer(log);
    // a stray vertex of the accumulator lies on the other outline: the
    // classification cannot place it and the step fails
    UP acc0 = poly(box(0, 0, 100, 100));
    // A segment of zero length, whose point lies on b's right side at X 150.
    acc0->Add(TVec2(150, 50), TVec2(150, 50), 0, false);
    UP b = poly(box(50, 0, 150, 100));
    // The plain Union answers a failure with an empty polygon. Storing that in an accumulator
    // would lose the outline gathered so far, which is what Union1 must prevent.
    EXPECT_EQ(UP(TCSG2D::Union(acc0.get(), b.get(), false, true))->SegCnt(), 0);

    TPoly* acc = new TPoly(acc0.get());
    TCSG2D::Union1(acc, b.get());
    // Four segments and not five: the square survives the failed step, while the zero-length
    // segment is gone.
    EXPECT_EQ(acc->SegCnt(), 4);
    EXPECT_NEAR(acc->Area(), 10000, 1e-9);
    TCSG2D::Difference1(acc, b.get());
    EXPECT_EQ(acc->SegCnt(), 4);
    delete acc;
    // A difference that succeeded would also leave four segments, those of a 50 x 100 box, so the
    // second record is what tells that this step failed. The plain Union call above adds no
    // record.
    ASSERT_EQ(log->records.size(), 2);
    EXPECT_TRUE(log->records[0].startsWith(QStringLiteral("TCSG2D.Union1")));
    EXPECT_TRUE(log->records[1].startsWith(QStringLiteral("TCSG2D.Difference1")));
    // Takes the capturing server out again so that later tests do not log into it.
    SetDefaultLogServer(nullptr);
}

}  // namespace
