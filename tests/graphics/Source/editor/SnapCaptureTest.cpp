// The snap search without a view: the aperture is then 15 drawing units.
#include "EditorTestUtil.h"

#include "Arc.h"
#include "CirclePoint.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Runs the snap search of a TEditEntity that has a document but no view, and checks which snap
// mode answers and at which point. First searches around the mouse alone. Next also takes a
// reference point, and it has to store the mode set in the controller beforehand because
// ComputeNextPoint takes none. Both write their answer to the shared Cp, which ExpectAt then
// compares, so a test checks that the search succeeded before it calls ExpectAt.
class SnapCapture : public ::testing::Test {
protected:
    void SetUp() override { E.SetFigureManager(&Doc); }
    bool First(TCaptureModeSet s, TVec2 mouse) { return E.ComputeFirstPointEx(s, mouse, Cp); }
    bool Next(TCaptureModeSet s, TVec2 ref, TVec2 mouse)
    {
        E.FCaptureModeSet = s;
        return E.ComputeNextPoint(ref, mouse, Cp);
    }
    void ExpectAt(TCaptureMode mode, double x, double y) const
    {
        EXPECT_EQ(Cp.DotMode, mode);
        EXPECT_NEAR(Cp.Dot.X, x, 1e-6);
        EXPECT_NEAR(Cp.Dot.Y, y, 1e-6);
    }
    // Declared before E, so it is destroyed after it and the pointer set in SetUp stays valid for
    // as long as E lives.
    TDocument Doc;
    TEditEntity E;
    TCapturePoint Cp;
};

struct MidLineCase {
    const char* Name;
    double Gap;
    int ColourDelta;
    bool Found;
};

TEST_F(SnapCapture, ParallelSegmentsGiveAMidLineOverTheirOverlapOnly)
{
    const MidLineCase cases[] = {
        {"200 apart", 200, 0, true},   {"40 apart", 40, 0, false},
        {"1300 apart", 1300, 0, false}, {"one channel off by 10", 200, 10, true},
        {"one channel off by 11", 200, 11, false},
    };
    for (const MidLineCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDocument doc;
        E.SetFigureManager(&doc);
        TSegment* a = AddLine(doc, 0, 0, 1000, 0);
        TSegment* b = AddLine(doc, 300, c.Gap, 1500, c.Gap);
        a->SetColor({100, 100, 100, 255});
        b->SetColor({100, uint8_t(100 + c.ColourDelta), 100, 255});
        const double mid = c.Gap / 2;
        // The mouse is 3 units off the expected centre line. With a gap of 40 it is at y 23, which
        // is 23 and 17 units from the two lines, so neither of them is within the aperture and
        // only a centre line could give a hit.
        EXPECT_EQ(First(Set({cmMidLine, cmNearest}), {500, mid + 3}), c.Found);
        if (c.Found) {
            ExpectAt(cmNearest, 500, mid);
            // the centre line ends where the overlap does
            ASSERT_TRUE(First(Set({cmMidLine, cmVertex}), {1000 - 40, mid + 2}));
            // The mouse at x 960 is 40 units from this end, well outside the aperture. It only
            // picks the centre line, whose nearer end is then the vertex; the two lines share x
            // 300 to 1000.
            ExpectAt(cmVertex, 1000, mid);
            ASSERT_TRUE(First(Set({cmMidLine, cmVertex}), {300 + 40, mid + 2}));
            ExpectAt(cmVertex, 300, mid);
        }
        // without cmMidLine no line lies there
        EXPECT_FALSE(First(Set({cmNearest}), {500, mid + 3}));
        // The local document ends with this pass, so the controller goes back to the fixture's
        // own.
        E.SetFigureManager(&Doc);
    }
}

TEST_F(SnapCapture, ConcentricArcsGiveAnArcMidwayOverTheSharedAngles)
{
    Doc.AddEntity(new TArc(TVec2(0, 0), 1000, 0, 90));
    Doc.AddEntity(new TArc(TVec2(0, 0), 1200, 45, 90));
    const double r = 1100, a60 = 60 * M_PI / 180;
    // 1100 is the mean of the radii 1000 and 1200, and the mouse is 4 units outside it at an angle
    // both arcs cover.
    ASSERT_TRUE(First(Set({cmMidLine, cmNearest}), {(r + 4) * std::cos(a60), (r + 4) * std::sin(a60)}));
    ExpectAt(cmNearest, r * std::cos(a60), r * std::sin(a60));
    // at 20 degrees only the inner arc runs
    const double a20 = 20 * M_PI / 180;
    EXPECT_FALSE(First(Set({cmMidLine, cmNearest}), {r * std::cos(a20), r * std::sin(a20)}));
    // its ends are the shared angles 45 and 90
    ASSERT_TRUE(First(Set({cmMidLine, cmVertex}), {5, r - 5}));
    // The shared range ends at 90 degrees, hence (0, 1100); the mouse is about 7 units away.
    ExpectAt(cmVertex, 0, r);
}

TEST_F(SnapCapture, CirclesTakePartOnlyWithWidthLineButGiveTheirCentreWhenPicked)
{
    Doc.AddEntity(new TCircle(TVec2(0, 0), 100));
    EXPECT_FALSE(First(Set({cmVertex, cmMid}), {100, 3}));
    EXPECT_FALSE(Next(Set({cmTangent}), {300, 0}, {30, 96}));
    EXPECT_FALSE(First(Set({cmNearest}), {100, 3}));
    // The mouse is on the rim, 100 units from the centre: picking the circle is enough, the centre
    // need not be near.
    ASSERT_TRUE(First(Set({cmCenter}), {100, 3}));
    ExpectAt(cmCenter, 0, 0);
    // with cmWidthLine the circle answers the other snaps too
    ASSERT_TRUE(First(Set({cmNearest, cmWidthLine}), {103, 0}));
    ExpectAt(cmNearest, 100, 0);
    ASSERT_TRUE(Next(Set({cmTangent, cmWidthLine}), {200, 0}, {52, 88}));
    EXPECT_EQ(Cp.DotMode, cmTangent);
    // The tangent length from a point at distance 200 to a circle of radius 100 is sqrt(40000 -
    // 10000), about 173.2.
    EXPECT_NEAR((Cp.Dot - TVec2(200, 0)).Length(), std::sqrt(200.0 * 200 - 100 * 100), 1e-6);
}

TEST_F(SnapCapture, VertexSnapsAndTheNearestPoint)
{
    AddLine(Doc, 0, 0, 1000, 0);
    ASSERT_TRUE(First(Set({cmVertex}), {300, 5}));
    // The line is picked 5 units away and its nearer end answers, 300 units off against 700 for
    // the other.
    ExpectAt(cmVertex, 0, 0);
    ASSERT_TRUE(First(Set({cmVertex, cmNearest}), {300, 5}));
    ExpectAt(cmNearest, 300, 0);
    ASSERT_TRUE(First(Set({cmVertex, cmNearest}), {990, 5}));
    // The end is about 11 units away and wins over the nearest point at 5 units; at x 300 no end
    // was within the aperture, so cmNearest answered.
    ExpectAt(cmVertex, 1000, 0);
    ASSERT_TRUE(First(Set({cmMid}), {100, 5}));
    ExpectAt(cmMid, 500, 0);
    // nothing near: only cmAny answers, with the mouse point
    EXPECT_FALSE(First(Set({cmVertex}), {300, 500}));
    ASSERT_TRUE(First(Set({cmVertex, cmAny}), {300.123456789, 500}));
    // The mouse point comes back rounded to five decimals. The rounding shifts it by about 3e-6,
    // more than the tolerance of ExpectAt, so an unrounded point would fail here.
    ExpectAt(cmAny, 300.12346, 500);
    EXPECT_EQ(E.CurCapturePoint().DotMode, cmAny);
}

TEST_F(SnapCapture, ASelectedEntityOffersNoVertexButItsCrossings)
{
    TSegment* a = AddLine(Doc, 0, 0, 1000, 0);
    AddLine(Doc, 500, -500, 500, 500);
    E.AddSelected(a);
    EXPECT_FALSE(First(Set({cmVertex}), {995, 3}));
    ASSERT_TRUE(First(Set({cmCross}), {503, 4}));
    ExpectAt(cmCross, 500, 0);
    E.UnSelectAll();
    ASSERT_TRUE(First(Set({cmVertex}), {995, 3}));
    ExpectAt(cmVertex, 1000, 0);
}

TEST_F(SnapCapture, ExtCrossSearchesTwentyTimesTheAperture)
{
    AddLine(Doc, -1000, 0, 1000, 0);
    AddLine(Doc, 400, -5, 700, 10);  // crosses at (500, 0), runs past the mouse
    const TVec2 mouse(600, 8);
    // The lines are about 8 and 3 units from the mouse but their crossing is about 100 away:
    // beyond 15, within 20 times 15, which is 300.
    EXPECT_FALSE(First(Set({cmCross}), mouse));
    ASSERT_TRUE(First(Set({cmCross, cmExtCross}), mouse));
    ExpectAt(cmCross, 500, 0);
}

TEST_F(SnapCapture, ReferenceSearchForcesXYAndPerpendiculars)
{
    AddLine(Doc, 0, 1000, 1000, 1000);
    // 100 right and 30 up of the reference
    ASSERT_TRUE(Next(Set({cmXY}), {0, 0}, {100, 30}));
    // The smaller offset is dropped: 30 up against 100 right leaves a point level with the
    // reference.
    ExpectAt(cmXY, 100, 0);
    ASSERT_TRUE(Next(Set({cmXY}), {0, 0}, {30, 100}));
    ExpectAt(cmXY, 0, 100);
    // the foot of the perpendicular from the reference onto the line
    ASSERT_TRUE(Next(Set({cmVertical}), {200, 0}, {600, 1005}));
    // The mouse only chooses the line; the foot is 400 units away from it.
    ExpectAt(cmVertical, 200, 1000);
    // capture off: the mouse point itself
    E.FCaptureModeOn = false;
    ASSERT_TRUE(Next(Set({cmVertex}), {0, 0}, {600, 1005}));
    ExpectAt(cmAny, 600, 1005);
}

TEST_F(SnapCapture, WidthLineOffersTheEdgesOfThickSegments)
{
    TSegment* s = AddLine(Doc, 0, 0, 1000, 0);
    s->SetLineWeight(40);
    ASSERT_TRUE(First(Set({cmWidthLine, cmVertex}), {990, 12}));
    // A weight of 40 puts the edges 20 units to either side of the axis, so the corner is at y 20,
    // about 13 units from the mouse.
    ExpectAt(cmVertex, 1000, 20);
    ASSERT_TRUE(First(Set({cmVertex}), {990, 12}));
    ExpectAt(cmVertex, 1000, 0);
}

TEST_F(SnapCapture, WithoutAFigureManagerNothingIsFound)
{
    TEditEntity bare;
    TCapturePoint cp;
    // cmAny would otherwise answer with the mouse point, so the failure here is due to the missing
    // manager.
    EXPECT_FALSE(bare.ComputeFirstPointEx(CaptureBit(cmAny), {1, 2}, cp));
    EXPECT_FALSE(bare.ComputeNextPoint({0, 0}, {1, 2}, cp));
}

} // namespace
