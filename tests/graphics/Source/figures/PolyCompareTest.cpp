#include "FigureTestUtil.h"
#include "PolyTestUtil.h"

#include <cmath>
#include <memory>

using namespace figtest;

namespace {

class PolyCompareTest : public FigureTest {};

using UP = std::unique_ptr<TPoly>;

UP poly(const std::vector<TVec2>& pts)
{
    UP p(new TPoly());
    chainPoly(*p, pts);
    return p;
}

// An irregular pentagon: no symmetry, so one rotation or mirror matches.
const std::vector<TVec2> kPentagon = {TVec2(0, 0), TVec2(200, 0), TVec2(250, 120), TVec2(80, 180), TVec2(-30, 90)};

struct Match {
    bool same = false, similar = false, mirrored = false;
    TVec2 dir;
    double angle = -1;
};

Match match(TPoly& a, TPoly& b)
{
    Match m;
    bool mir = false;
    TVec2 dir;
    double angle = -1;
    m.similar = a.SimilarPoly(&b, mir, dir, angle);
    m.same = a.SamePoly(&b, m.mirrored, m.dir, m.angle);
    return m;
}

TEST_F(PolyCompareTest, IncludePolyBoxAndVertices)
{
    UP sq = poly(box(0, 0, 100, 100));
    EXPECT_TRUE(sq->IncludePoly(sq.get()));
    EXPECT_TRUE(sq->IncludePoly(poly(box(10, 10, 90, 90)).get()));
    EXPECT_FALSE(sq->IncludePoly(poly({TVec2(10, 10), TVec2(100.04, 50), TVec2(10, 90)}).get()));
    EXPECT_FALSE(sq->IncludePoly(poly({TVec2(10, 10), TVec2(100.06, 50), TVec2(10, 90)}).get()));
    EXPECT_FALSE(sq->IncludePoly(nullptr));
    // an arc bulging out of the square counts by its chords once standardised
    TPoly bulge;
    bulge.Add(TVec2(50, 20), TVec2(90, 50), 0, false);
    bulge.Add(TVec2(90, 50), TVec2(50, 80), 0, false);
    bulge.Add(TVec2(50, 80), TVec2(50, 20), TVec2(50, 50), 180.0, 0);
    EXPECT_TRUE(sq->IncludePoly(&bulge));
    bulge.Move(TVec2(-35, 0));  // the arc's left end now lies at x = -15
    EXPECT_FALSE(sq->IncludePoly(&bulge));
}

TEST_F(PolyCompareTest, CrossPolyStandardisesArcs)
{
    UP sq = poly(box(0, 0, 100, 100));
    TPoly disc;
    disc.Add(TVec2(100, 50), TVec2(0, 50), TVec2(50, 50), 180.0, 0);
    disc.Add(TVec2(0, 50), TVec2(50, 50), 0, false);
    disc.Add(TVec2(50, 50), TVec2(100, 50), 0, false);
    // the top side crosses the circle at 30 and 150 degrees, where chords of 7.5 degrees end
    disc.Move(TVec2(0, 25));
    UP x(sq->CrossPoly(&disc));
    ASSERT_TRUE(x);
    const TLoops l = loopsOf(*x);
    ASSERT_TRUE(l.degreeTwo);
    EXPECT_EQ(l.areas.size(), 1u);
    // the half disc less its cap above y = 100, as chords
    EXPECT_NEAR(l.total(), M_PI * 2500 / 2 - (2500 * M_PI / 3 - 25 * std::sqrt(1875.0)), 20);
    EXPECT_FALSE(disc.IsStandard());  // the operands are untouched
    UP far = poly(box(500, 500, 600, 600));
    EXPECT_FALSE(UP(sq->CrossPoly(far.get())));
}

TEST_F(PolyCompareTest, SameWithIgnoresOrientationAndStartVertex)
{
    UP sq = poly(box(0, 0, 100, 100));
    const std::vector<TVec2> b = box(0, 0, 100, 100);
    UP reversed = poly({b.rbegin(), b.rend()});
    UP shifted = poly({b[2], b[3], b[0], b[1]});
    UP moved = poly(box(0.5, 0, 100.5, 100));
    EXPECT_TRUE(sq->SameWith(sq.get(), 0));
    EXPECT_TRUE(sq->SameWith(reversed.get(), 1e-5));
    EXPECT_TRUE(sq->SameWith(shifted.get(), 1e-5));
    EXPECT_TRUE(sq->SameWith(moved.get(), 1));
    EXPECT_FALSE(sq->SameWith(moved.get(), 0.1));
    EXPECT_FALSE(sq->SameWith(poly({b[0], b[1], b[2]}).get(), 1));
    TSegment seg(TVec2(0, 0), TVec2(1, 1));
    EXPECT_FALSE(sq->SameWith(&seg, 1));
}

TEST_F(PolyCompareTest, SamePolyRotationMirrorAndScale)
{
    UP p = poly(kPentagon);
    for (double turn : {30.0, -30.0}) {
        UP q(new TPoly(p.get()));
        q->Rotate(TVec2(17, -40), turn);
        const Match m = match(*p, *q);
        EXPECT_TRUE(m.same);
        EXPECT_TRUE(m.similar);
        EXPECT_FALSE(m.mirrored);
        EXPECT_NEAR(m.angle, turn > 0 ? 30 : 330, 1e-6);
    }
    const TVec2 axis(std::cos(20 * M_PI / 180), std::sin(20 * M_PI / 180));
    UP mirror(new TPoly(p.get()));
    mirror->SelfMirror(MakeALine(p->GetGravityCenter(), axis));
    const Match mm = match(*p, *mirror);
    EXPECT_TRUE(mm.same);
    EXPECT_TRUE(mm.mirrored);
    EXPECT_NEAR(std::abs(TLinearAlgebra::Cross(mm.dir, axis)), 0, 1e-9);  // the mirror axis
    EXPECT_NEAR(mm.dir.Length(), 1, 1e-12);

    UP twice(new TPoly(p.get()));
    twice->SelfScale(2);
    const Match ms = match(*p, *twice);
    EXPECT_FALSE(ms.same);
    EXPECT_TRUE(ms.similar);

    UP sq = poly(box(0, 0, 100, 100)), rect = poly(box(0, 0, 100, 200));
    const Match mr = match(*sq, *rect);
    EXPECT_FALSE(mr.same);
    EXPECT_FALSE(mr.similar);
}

TEST_F(PolyCompareTest, EmptyOrTinyPolygonsNeverMatch)
{
    // two empty polygons have no vertex centre: no match, nothing raised
    TPoly e1, e2;
    const Match me = match(e1, e2);
    EXPECT_FALSE(me.same);
    EXPECT_FALSE(me.similar);
    // every vertex within 10 of the centre: an empty signature
    UP t1 = poly(box(0, 0, 8, 8)), t2 = poly(box(0, 0, 8, 8));
    EXPECT_FALSE(match(*t1, *t2).similar);
    UP p = poly(kPentagon), sq = poly(box(0, 0, 100, 100));
    EXPECT_FALSE(match(*p, *sq).similar);  // vertex counts differ
}

TEST_F(PolyCompareTest, MinDistToOtherEntities)
{
    UP a = poly(box(0, 0, 100, 100));
    UP crossing = poly(box(50, 50, 150, 150)), apart = poly(box(101, 0, 200, 100));
    EXPECT_EQ(a->MinDist(crossing.get()), 0);
    EXPECT_NEAR(a->MinDist(apart.get()), 1, 1e-12);
    TSegment inside(TVec2(10, 10), TVec2(20, 20)), outside(TVec2(103, 0), TVec2(103, 100));
    EXPECT_EQ(a->MinDist(&inside), 0);
    EXPECT_NEAR(a->MinDist(&outside), 3, 1e-12);
    EXPECT_NEAR(outside.MinDist(a.get()), 3, 1e-12);  // the segment asks the polygon
    TArc arc(TVec2(50, 50), 60, -45, 90);  // bulges out through the right side
    EXPECT_EQ(a->MinDist(&arc), 0);
    TArc farArc(TVec2(300, 50), 100, 135, 90);  // leftmost point (200, 50)
    EXPECT_NEAR(a->MinDist(&farArc), 100, 1e-9);
    EXPECT_EQ(a->MinDist(nullptr), std::numeric_limits<double>::max());
}

TEST_F(PolyCompareTest, OverCrossBoxAndOverlappingSegment)
{
    UP a = poly(box(0, 0, 100, 100));
    EXPECT_TRUE(a->IsOverCrossBox(TARect(95, 95, 105, 105)));        // around a vertex
    EXPECT_TRUE(a->IsOverCrossBox(TARect(40, -5, 60, 5)));           // across the bottom side
    EXPECT_FALSE(a->IsOverCrossBox(TARect(40, 40, 60, 60)));         // wholly inside
    EXPECT_FALSE(a->IsOverCrossBox(TARect(200, 200, 300, 300)));     // far off
    EXPECT_TRUE(a->IsOverCrossBox(TARect(100.04, 40, 120, 60)));     // within 0.05 of the right side's... vertex test fails,
    // ... the border test finds the crossing within 0.05

    TSegment along(TVec2(20, 0), TVec2(80, 0));
    double l = -1;
    EXPECT_EQ(a->FindOverSegNum(0, &along, 0.05, l), 0);
    EXPECT_NEAR(l, 60, 1e-9);
    EXPECT_EQ(a->FindOverSegNum(1, &along, 0.05, l), -1);
    EXPECT_EQ(l, 0);
    l = 7;
    EXPECT_EQ(a->FindOverSegNum(9, &along, 0.05, l), -1);
    EXPECT_EQ(l, 0);
    TSegment top(TVec2(-10, 100), TVec2(30, 100));
    EXPECT_EQ(a->FindOverSegNum(0, &top, 0.05, l), 2);
    EXPECT_NEAR(l, 30, 1e-9);
}

}  // namespace
