// What the elements draw: the shared 3D operations by the meshes they hand
// the canvas (vertex counts and boxes), the bodies of pipes, sprinklers and
// inlet markers, degenerate bodies, the plan symbols, and breaking pipes.
#include "ModelTestUtil.h"

#include "CADText.h"

#include <limits>

using namespace modeltest;

namespace {

class ElementDraw : public ::testing::Test {
protected:
    // Google Test calls SetUp before each test of the fixture, so a test picked out with a filter
    // gets its Register call too and does not lean on one that ran earlier.
    void SetUp() override { Register(); }
};

// An element with nothing of its own, to reach the shared operations.
class TBareElement : public TModelElement {
public:
    QString TypeName() const override { return QStringLiteral("bare"); }
};

// Compares the two corners with an absolute tolerance of 1e-6. The checks are EXPECT, not ASSERT,
// so a wrong box reports each bad coordinate instead of stopping at the first.
void expectBox(const MeshBox& b, double x1, double y1, double z1, double x2, double y2, double z2)
{
    EXPECT_NEAR(b.Lo.X, x1, 1e-6);
    EXPECT_NEAR(b.Lo.Y, y1, 1e-6);
    EXPECT_NEAR(b.Lo.Z, z1, 1e-6);
    EXPECT_NEAR(b.Hi.X, x2, 1e-6);
    EXPECT_NEAR(b.Hi.Y, y2, 1e-6);
    EXPECT_NEAR(b.Hi.Z, z2, 1e-6);
}

// Fed in as a coordinate or a height. It spreads through sums, so one NaN in a point or in the
// base height is enough to spoil a body.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST_F(ElementDraw, CirclePointsByRadius)
{
    // A count of 0 leaves the number of points to the radius: radius 10 gives seven, the first of
    // them at angle 0.
    const auto p10 = TModelElement::CreateCirclePoints(10, 0, 0, 0);
    ASSERT_EQ(p10.size(), 7u);
    EXPECT_DOUBLE_EQ(p10[0].X, 10);
    EXPECT_DOUBLE_EQ(p10[0].Y, 0);
    // The pairs pin the borders of the rule: 28.4 still gives 13 points and 28.5 gives 14, which
    // radius 100 does not exceed. Radius 0 still yields four points, and the degenerate cases
    // below use that ring as a section without area.
    const std::vector<std::pair<double, size_t>> cases = {{28.5, 14}, {28.4, 13}, {4.5, 6}, {7.5, 6}, {100, 14}, {0, 4}};
    for (const auto& [r, n] : cases)
        EXPECT_EQ(TModelElement::CreateCirclePoints(r, 0, 0, 0).size(), n) << r;
    // A count other than 0 is taken as given, and the last two arguments are the centre. The
    // second of four points is a quarter turn on, so from centre (5, 6) with radius 120 it lies at
    // (5, 6 + 120) = (5, 126).
    const auto four = TModelElement::CreateCirclePoints(120, 4, 5, 6);
    ASSERT_EQ(four.size(), 4u);
    EXPECT_NEAR(four[1].X, 5, 1e-9);
    EXPECT_NEAR(four[1].Y, 126, 1e-9);
}

TEST_F(ElementDraw, SharedOperationsPlaceOnTheBasePoint)
{
    TBareElement e;
    // Offset and base height are added to each point passed in below: the local origin comes out
    // at (100, 200, 1000), and the local end (500, 0, 0) at (600, 200, 1000).
    e.SetOffset(TVec2(100, 200));
    e.SetBaseZ(1000);
    const TPoint2DArray sec = TModelElement::CreateCirclePoints(10, 0, 0, 0);
    {
        TModelCanvas c;
        // A swept section makes two canvas calls in a fixed order, first the axis and then the
        // mesh, so the log can be read by index here.
        e.Draw3DLine(c, 7, sec, TVec3(0, 0, 0), TVec3(500, 0, 0), false);
        ASSERT_EQ(c.Log.size(), 2);
        EXPECT_TRUE(c.Log[0].startsWith(QStringLiteral("Draw3DLines 7 (100,200,1000)(600,200,1000) 128,128,128,255")))
            << c.Log[0].toStdString();
        // One ring of the section stands at each end of the run, so seven section points give 2 x
        // 7 = 14 vertices.
        EXPECT_TRUE(c.Log[1].contains(QStringLiteral("faces=1 wire=0 v=14"))) << c.Log[1].toStdString();
        EXPECT_NEAR(c.Meshes[0].Lo.X, 100, 1e-6);
        EXPECT_NEAR(c.Meshes[0].Hi.X, 600, 1e-6);
        // A ring of seven points has no point opposite its first one, so the box is not even about
        // the axis. The radius is therefore measured from the shifted axis and not read from the
        // box.
        EXPECT_NEAR(across(c.Meshes[0], TVec3(0, 200, 1000), 0), 10, 1e-6);
    }
    {
        // a wire frame: the axis and the mesh's edges, never its faces
        TModelCanvas c;
        e.Draw3DLine(c, 7, sec, TVec3(0, 0, 0), TVec3(500, 0, 0), true);
        EXPECT_TRUE(c.Log[1].contains(QStringLiteral("faces=0 wire=1")));
    }
    {
        TModelCanvas c;
        // The rectangular run logs its mesh first and the axis second, the reverse of Draw3DLine.
        // The axis lies at half the height: 1000 + 50 / 2 = 1025.
        e.Draw3DRectLine(c, 3, 100, 50, TVec3(0, 0, 0), TVec3(1000, 0, 0), false);
        ASSERT_EQ(c.Log.size(), 2);
        EXPECT_TRUE(c.Log[0].startsWith(QStringLiteral("DrawMesh 3 mesh=1")));
        ASSERT_EQ(c.Lines[0].size(), 2u);
        EXPECT_EQ(c.Lines[0][0].X, 100);
        EXPECT_EQ(c.Lines[0][0].Z, 1025);
        EXPECT_EQ(c.Lines[0][1].X, 1100);
        EXPECT_EQ(c.Lines[0][1].Z, 1025);
        // The width of 100 is split evenly about the run, y = 200 - 50 to 200 + 50, while the
        // height of 50 rises from the run: z = 1000 to 1050.
        expectBox(c.Meshes[0], 100, 150, 1000, 1100, 250, 1050);
    }
    {
        // a board at BaseZ + Thickness + OftZ
        TModelCanvas c;
        e.DrawBoard(c, 4, TVec3(0, 0, 1), {TVec2(0, 0), TVec2(10, 0), TVec2(10, 10), TVec2(0, 10)}, 2, 5);
        ASSERT_EQ(c.Meshes.size(), 1u);
        EXPECT_NEAR(c.Meshes[0].Hi.X, 110, 1e-6);
        // The sum is 1000 + 2 + 5 = 1007. The tolerance of 2 accepts a top from 1005 to 1009, so
        // the check fixes the level of the board but not which of its faces lies there.
        EXPECT_NEAR(std::max(c.Meshes[0].Hi.Z, c.Meshes[0].Lo.Z), 1007, 2.0 + 1e-6);
        TModelCanvas none;
        // An outline without points ends the call before anything is logged.
        e.DrawBoard(none, 4, TVec3(0, 0, 1), {}, 2, 5);
        EXPECT_TRUE(none.Log.isEmpty());
    }
}

TEST_F(ElementDraw, NegativeArcSweepIsTheExchangedCall)
{
    TBareElement e;
    const TPoint2DArray sec = TModelElement::CreateCirclePoints(10, 0, 0, 0);
    TModelCanvas a, b;
    // Sweeping -90 from X to Y must log the same text as sweeping +90 from Y to X. The comparison
    // covers the whole log entry, and its single line shows that an arc draws no axis beside its
    // mesh.
    e.Draw3DArc(a, 1, sec, TVec3(1000, 0, 0), TVec3(0, 1000, 0), TVec3(0, 0, 0), -90);
    e.Draw3DArc(b, 1, sec, TVec3(0, 1000, 0), TVec3(1000, 0, 0), TVec3(0, 0, 0), 90);
    ASSERT_EQ(a.Log.size(), 1);
    EXPECT_EQ(a.Log, b.Log);
    EXPECT_TRUE(a.Log[0].contains(QStringLiteral("faces=1 wire=0")));
}

TEST_F(ElementDraw, FrameLinesStandAcrossTheRun)
{
    TBareElement e;
    const TPoint2DArray sq = {TVec2(-1, -1), TVec2(1, -1), TVec2(1, 1), TVec2(-1, 1)};
    TModelCanvas c;
    e.Draw3DFramLine(c, 2, sq, TVec3(0, 0, 0), TVec3(100, 0, 0));
    ASSERT_EQ(c.Lines.size(), 3u);
    // Each of the four edges is a pair of points, one at either end of the run, which makes 4 x 2
    // = 8.
    EXPECT_EQ(c.Lines[0].size(), 8u);  // one edge per section point
    // The ring is given as four separate sides of two points each, again 8, with the last side
    // leading back to the first point.
    EXPECT_EQ(c.Lines[1].size(), 8u);  // the closed start ring
    EXPECT_TRUE(c.Meshes.empty());
    // along X the section's x lies across the run (Y) and its y upright (Z)
    EXPECT_NEAR(c.Lines[0][0].X, 0, 1e-9);
    EXPECT_NEAR(c.Lines[0][0].Y, -1, 1e-9);
    EXPECT_NEAR(c.Lines[0][0].Z, -1, 1e-9);
    TModelCanvas v;
    // The end is 3 to the side over a height of 100 and still counts as vertical. The section then
    // lies flat, so its first ring point keeps X = -1 and Z = 0 instead of tilting with the run.
    e.Draw3DFramLine(v, 2, sq, TVec3(0, 0, 0), TVec3(3, 0, 100));  // vertical within 5
    EXPECT_NEAR(v.Lines[1][0].X, -1, 1e-9);
    EXPECT_NEAR(v.Lines[1][0].Z, 0, 1e-9);
}

// Bodies without length, sections or walls without width or height, and
// points that are no numbers: no mesh reaches the canvas and nothing is
// raised; a finite axis is still drawn.
TEST_F(ElementDraw, DegenerateBodiesMakeNoMesh)
{
    TBareElement e;
    const TPoint2DArray sec = TModelElement::CreateCirclePoints(10, 0, 0, 0);
    const TPoint2DArray flat = TModelElement::CreateCirclePoints(0, 0, 0, 0);
    // The lambdas share the element e by reference, and axisLines is the number of Draw3DLines
    // calls expected when no mesh is made.
    struct Case {
        const char* name;
        std::function<void(TModelCanvas&)> draw;
        int axisLines;
    };
    // Straight sweeps and walls draw their axis even when the body is refused, provided both ends
    // are finite, hence 1 for a zero section and 0 for a NaN or infinite end. Arcs and boards have
    // no axis. A frame consists of lines itself, so its 0 means that none of them was drawn. A
    // length of 1e-9 is treated like no length.
    const std::vector<Case> cases = {
        {"zero-length sweep", [&](TModelCanvas& c) { e.Draw3DLine(c, 1, sec, TVec3(5, 5, 5), TVec3(5, 5, 5), false); }, 1},
        {"tiny sweep", [&](TModelCanvas& c) { e.Draw3DLine(c, 1, sec, TVec3(5, 5, 5), TVec3(5, 5, 5 + 1e-9), false); }, 1},
        {"zero section", [&](TModelCanvas& c) { e.Draw3DLine(c, 1, flat, TVec3(0, 0, 0), TVec3(100, 0, 0), false); }, 1},
        {"NaN end", [&](TModelCanvas& c) { e.Draw3DLine(c, 1, sec, TVec3(0, 0, 0), TVec3(NaN, 0, 0), false); }, 0},
        {"zero-width wall", [&](TModelCanvas& c) { e.Draw3DRectLine(c, 1, 0, 50, TVec3(0, 0, 0), TVec3(9, 0, 0), false); }, 1},
        {"zero-height wall", [&](TModelCanvas& c) { e.Draw3DRectLine(c, 1, 50, 0, TVec3(0, 0, 0), TVec3(9, 0, 0), false); }, 1},
        {"zero-length wall", [&](TModelCanvas& c) { e.Draw3DRectLine(c, 1, 50, 50, TVec3(0, 0, 0), TVec3(0, 0, 0), false); }, 1},
        {"infinite wall", [&](TModelCanvas& c) {
             e.Draw3DRectLine(c, 1, 50, 50, TVec3(0, 0, 0), TVec3(std::numeric_limits<double>::infinity(), 0, 0), false);
         }, 0},
        {"zero sweep arc", [&](TModelCanvas& c) { e.Draw3DArc(c, 1, sec, TVec3(10, 0, 0), TVec3(10, 0, 0), TVec3(), 0); }, 0},
        {"NaN arc", [&](TModelCanvas& c) { e.Draw3DArc(c, 1, sec, TVec3(10, 0, 0), TVec3(0, NaN, 0), TVec3(), 90); }, 0},
        {"zero-thickness board", [&](TModelCanvas& c) {
             e.DrawBoard(c, 1, TVec3(0, 0, 1), {TVec2(0, 0), TVec2(1, 0), TVec2(1, 1)}, 0, 0);
         }, 0},
        {"NaN frame", [&](TModelCanvas& c) { e.Draw3DFramLine(c, 1, sec, TVec3(NaN, 0, 0), TVec3(1, 0, 0)); }, 0},
    };
    for (const Case& k : cases) {
        TModelCanvas c;
        EXPECT_NO_THROW(k.draw(c)) << k.name;
        EXPECT_EQ(c.Count(QStringLiteral("DrawMesh")), 0) << k.name;
        EXPECT_EQ(c.Count(QStringLiteral("Draw3DLines")), k.axisLines) << k.name;
    }
    // with a NaN base height nothing is finite
    TModelCanvas c;
    // This has to come after the loop, because the cases share e. The points passed in are finite,
    // but the base height is added to each of them, so even the axis is dropped.
    e.SetBaseZ(NaN);
    e.Draw3DLine(c, 1, sec, TVec3(), TVec3(100, 0, 0), false);
    EXPECT_TRUE(c.Log.isEmpty());
}

TEST_F(ElementDraw, HorizontalPipeBodies)
{
    struct Case {
        double size;
        int points;
        double radius;
    };
    // The size is a diameter, so 100 gives radius 50. Sizes 15 and 0 both come out with radius 10
    // and not 7.5 or 0, so a thin pipe or one without a size still has a visible body.
    for (const Case& k : std::vector<Case>{{15, 7, 10}, {100, 14, 50}, {0, 7, 10}}) {
        TElmPipe p(0, 0, 1000, 0);
        p.SetSize(k.size);
        p.SetStartHi(3000);
        p.SetEndHi(3000);
        TModelCanvas c;
        p.Draw3D(c, true);  // pipes are always solid
        ASSERT_EQ(c.Meshes.size(), 1u) << k.size;
        EXPECT_EQ(c.Meshes[0].Vertices, 2 * k.points);
        // The measuring axis is at z = 3000, the height set on the pipe: the heights of a
        // horizontal pipe are those of its centre line, not of its underside.
        EXPECT_NEAR(across(c.Meshes[0], TVec3(0, 0, 3000), 0), k.radius, 1e-6);
        EXPECT_TRUE(c.Log.last().contains(QStringLiteral("faces=1 wire=0")));
    }
    // the start offset shortens the run only when the floor view asks for it
    for (bool need : {false, true}) {
        TElmPipe p(0, 0, 1000, 0);
        p.SetSize(20);
        p.SetOftSpVect(TVec3(100, 0, 0, 0));
        p.SetOftEpVect(TVec3(-50, 0, 0, 0));
        p.SetNeedOftLen(need);
        TModelCanvas c;
        p.Draw3D(c, false);
        ASSERT_EQ(c.Lines.size(), 1u);
        // Both offsets are subtracted from their ends: 0 - 100 = -100 and 1000 - (-50) = 1050.
        // With these signs the run grows at both ends, and the sign of an offset decides between
        // longer and shorter.
        EXPECT_EQ(c.Lines[0][0].X, need ? -100 : 0);
        EXPECT_EQ(c.Lines[0][1].X, need ? 1050 : 1000);
    }
    // an arc pipe bends about its centre at mid height
    TArc arc(TVec2(0, 0), 1000, 0, 90);
    TElmPipe bent(&arc);
    bent.SetSize(50);
    bent.SetStartHi(100);
    bent.SetEndHi(100);
    TModelCanvas c;
    bent.Draw3D(c, false);
    ASSERT_EQ(c.Meshes.size(), 1u);
    EXPECT_TRUE(c.Lines.empty());
    // Arc radius 1000 plus half of size 50 gives 1025. The tolerance of 1 leaves room for a body
    // built of flat pieces that need not touch the true outline.
    EXPECT_NEAR(c.Meshes[0].Hi.X, 1025, 1);
    EXPECT_NEAR(c.Meshes[0].Hi.Y, 1025, 1);
}

TEST_F(ElementDraw, VerticalPipeBodies)
{
    TElmVertPipe v(100, 200);
    v.SetSize(50);
    v.SetStartHi(1000);
    v.SetEndHi(4000);
    // SetNeedOftLen is not called here, because a fresh element has it switched on and the offset
    // takes effect at once.
    v.SetOftSpVect(TVec3(0, 300, 0, 0));
    {
        // the start rises by the offset's Y
        TModelCanvas c;
        v.Draw3D(c, false);
        ASSERT_EQ(c.Meshes.size(), 1u);
        // Half of size 50 is 25 on each side of (100, 200). The foot moves up to 1000 + 300 =
        // 1300, while the top stays at 4000 since no end offset is set.
        expectBox(c.Meshes[0], 75, 175, 1300, 125, 225, 4000);
    }
    {
        TModelCanvas c;
        // Unlike the horizontal pipe, a riser obeys the wire frame flag and then hands over lines
        // without a mesh.
        v.Draw3D(c, true);
        EXPECT_TRUE(c.Meshes.empty());
        EXPECT_EQ(c.Lines.size(), 3u);  // the frame: edges and two rings
    }
    {
        // an offset holding NaN is left out
        v.SetOftSpVect(TVec3(0, 300, NaN, 0));
        TModelCanvas c;
        v.Draw3D(c, false);
        ASSERT_EQ(c.Meshes.size(), 1u);
        EXPECT_NEAR(c.Meshes[0].Lo.Z, 1000, 1e-6);
    }
    {
        // a riser of no height makes no body
        TElmVertPipe flat(0, 0);
        flat.SetStartHi(1000);
        flat.SetEndHi(1000);
        TModelCanvas c;
        EXPECT_NO_THROW(flat.Draw3D(c, false));
        EXPECT_TRUE(c.Meshes.empty());
    }
    // connecting pipes and count dots have no 3D form
    TModelCanvas none;
    TElmAutoVertPipe a(0, 0);
    a.SetGj(QStringLiteral("50"));
    a.Draw3D(none, false);
    TElmCountDot d(0, 0);
    d.Draw3D(none, false);
    TElmDevice dev(0, 0);
    dev.Draw3D(none, true);
    EXPECT_TRUE(none.Log.isEmpty());
}

TEST_F(ElementDraw, SingleSprinklerHead)
{
    TElmSprinkler s(1000, 2000);
    s.SetColor(TByteColor(1, 2, 3, 255));
    // Height and drop of a sprinkler are multiplied by 1000 for drawing: 3 becomes z = 3000 and a
    // drop of 0.2 becomes 200. A positive drop hangs down, so the head sits at 3000 - 200 = 2800.
    s.SetHi(3);
    s.SetLgcd(0.2);
    s.SetNeedOftLen(false);
    TModelCanvas c;
    s.Draw3D(c, false);
    // The order of the meshes is fixed and the checks rely on it: drop, deflector, stem, bulb
    // disc.
    ASSERT_EQ(c.Meshes.size(), 4u);
    expectBox(c.Meshes[0], 987.5, 1987.5, 2800, 1012.5, 2012.5, 3000);  // the drop of Ø25
    EXPECT_NEAR(c.Meshes[1].Lo.Z, 2798.5, 1e-6);                        // deflector
    EXPECT_NEAR(c.Meshes[1].Hi.Z, 2801.5, 1e-6);
    EXPECT_NEAR(c.Meshes[1].Hi.X, 1030, 1e-6);
    // The head is built from the drop's free end at 2800: the deflector is 3 thick about that
    // level, the stem runs 50 further down, and the disc is 2 thick about the stem's end at 2750.
    EXPECT_NEAR(c.Meshes[2].Lo.Z, 2750, 1e-6);  // stem
    EXPECT_NEAR(c.Meshes[2].Hi.Z, 2800, 1e-6);
    EXPECT_NEAR(c.Meshes[3].Lo.Z, 2749, 1e-6);  // bulb disc
    EXPECT_NEAR(c.Meshes[3].Hi.Z, 2751, 1e-6);
    // the drop in the own colour, the head in orange, the colour put back
    EXPECT_TRUE(c.Log[1].contains(QStringLiteral("1,2,3,255")));
    EXPECT_TRUE(c.Log.last().contains(QStringLiteral("255,128,64,255")));
    // The element and its inner entity each hold a colour, and both must be back after the head is
    // drawn, or the next drawing of this sprinkler would come out orange.
    EXPECT_EQ(s.Color().Color, TByteColor(1, 2, 3, 255).Color);
    EXPECT_EQ(s.InnerEntity()->Color().Color, TByteColor(1, 2, 3, 255).Color);

    // above the pipe the head turns over
    s.SetLgcd(-0.5);
    TModelCanvas up;
    s.Draw3D(up, false);
    expectBox(up.Meshes[0], 987.5, 1987.5, 3000, 1012.5, 2012.5, 3500);
    EXPECT_NEAR(up.Meshes[2].Hi.Z, 3550, 1e-6);

    // the start correction and frames
    s.SetLgcd(0.2);
    s.SetNeedOftLen(true);
    s.SetOftLgVect(TVec3(0, 100, 0, 0));
    TModelCanvas fr;
    s.Draw3D(fr, true);
    ASSERT_EQ(fr.Meshes.size(), 1u);  // the drop stays solid
    // The correction moves the start of the drop towards the head: 3000 - 100 = 2900.
    EXPECT_NEAR(fr.Meshes[0].Hi.Z, 2900, 1e-6);
    // One axis for the solid drop, then three line calls (edges and two rings) for each of the
    // three parts of the head, 10 in all.
    EXPECT_EQ(fr.Count(QStringLiteral("Draw3DLines")), 1 + 3 * 3);
}

TEST_F(ElementDraw, SprinklerPairs)
{
    // a pair with offsets: the lower drop starts 1.25 x 25 below, the upper one above
    TElmSprinkler s(0, 0);
    s.SetSpkType(QStringLiteral("上下喷头"));
    s.SetHi(3);
    s.SetLgcd(0.4);
    s.SetXLgcd(0.2);
    TModelCanvas c;
    s.Draw3D(c, false);
    ASSERT_EQ(c.Meshes.size(), 8u);
    // Meshes 0 to 3 are the lower head and 4 to 7 the upper one. The lower drop uses XLgcd, the
    // upper one Lgcd. The gap of 31.25 shifts the whole drop and keeps its length: 2968.75 down to
    // 2768.75 is still 200.
    EXPECT_NEAR(c.Meshes[0].Hi.Z, 3000 - 31.25, 1e-6);
    EXPECT_NEAR(c.Meshes[0].Lo.Z, 2800 - 31.25, 1e-6);
    EXPECT_NEAR(c.Meshes[4].Lo.Z, 3000 + 31.25, 1e-6);
    EXPECT_NEAR(c.Meshes[4].Hi.Z, 3400 + 31.25, 1e-6);

    // the up-and-down sprinkler draws the pair from its own lower drop
    TElmSXSprinkler x;
    x.SetPosition(TVec2(0, 0));
    x.SetHi(3);
    x.SetLgcd(0.4);
    x.SetOwnXLgcd(0.2);
    // Were this value used, the lower drop would end at 3000 - 900 = 2100 and not at the 2800
    // checked below.
    x.SetXLgcd(0.9);  // the sprinkler's field plays no part
    x.SetNeedOftLen(false);
    TModelCanvas xc;
    x.Draw3D(xc, false);
    ASSERT_EQ(xc.Meshes.size(), 8u);
    // With NeedOftLen off there is no gap of 31.25, and both drops start at 3000 exactly.
    expectBox(xc.Meshes[0], -12.5, -12.5, 2800, 12.5, 12.5, 3000);
    expectBox(xc.Meshes[4], -12.5, -12.5, 3000, 12.5, 12.5, 3400);

    // a drop of no length: no drop body, the head still drawn, nothing raised
    TElmSprinkler flat(0, 0);
    flat.SetHi(3);
    TModelCanvas fc;
    EXPECT_NO_THROW(flat.Draw3D(fc, false));
    EXPECT_EQ(fc.Meshes.size(), 3u);
}

TEST_F(ElementDraw, InletMarkerDisc)
{
    struct Case {
        double size, radius;
    };
    // The radius is three quarters of the size, 100 giving 75. Size 0 gives 37.5, the same as size
    // 50 would.
    for (const Case& k : std::vector<Case>{{0, 37.5}, {100, 75}}) {
        TElmIndicator m(100, 100);
        m.SetSize(k.size);
        // The height is used as it stands, z = 500, and is not multiplied by 1000 as a sprinkler's
        // is.
        m.SetHi(500);
        TModelCanvas c;
        m.Draw3D(c, false);
        ASSERT_EQ(c.Meshes.size(), 1u) << k.size;
        EXPECT_NEAR(c.Meshes[0].Lo.X, 100, 1e-6);
        // The disc is 20 thick and starts at the marker's own point, reaching along X, the
        // direction a new marker has.
        EXPECT_NEAR(c.Meshes[0].Hi.X, 120, 1e-6);
        EXPECT_NEAR(across(c.Meshes[0], TVec3(0, 100, 500), 0), k.radius, 1e-6);
        EXPECT_TRUE(c.Log.last().contains(QStringLiteral("255,128,64,255")));
    }
    // a loaded marker has no direction: no disc, nothing raised
    TElmIndicator m(0, 0);
    // The direction is not part of the stored record, so a marker read from a stream really is in
    // this state.
    m.SetVect(TVec2(0, 0));
    TModelCanvas c;
    EXPECT_NO_THROW(m.Draw3D(c, false));
    EXPECT_TRUE(c.Meshes.empty());
}

TEST_F(ElementDraw, PlanSymbols)
{
    {
        TElmSprinkler s(1000, 2000);
        s.SetColor(TByteColor(0, 255, 0, 255));
        s.SetBS(3);
        TModelCanvas c;
        s.Draw2D(c);
        const int id = s.DrawID();
        ASSERT_EQ(c.Log.size(), 2);
        EXPECT_EQ(c.Log[0], QStringLiteral("DrawArc %1 (1000,2000) r=120 s=0 w=360 0,255,0,255 dash=0").arg(id));
        EXPECT_EQ(c.Log[1],
                  QStringLiteral("DrawText %1 (1120,2120) dir (1,0) '3' style[nil] h=80 w=80 255,255,0,255").arg(id));
        TElmSXSprinkler x;
        x.SetPosition(TVec2(0, 0));
        TModelCanvas xc;
        x.Draw2D(xc);
        // No head count is set, so there is no text: the second entry is a figure of radius 95.
        ASSERT_EQ(xc.Log.size(), 2);
        EXPECT_TRUE(xc.Log[1].contains(QStringLiteral("r=95")));
    }
    {
        TElmVertPipe v(10, 20);
        v.SetColor(TByteColor(1, 2, 3, 255));
        v.SetSize(50);
        v.SetEndHi(1000);
        TModelCanvas c;
        v.Draw2D(c);
        // The disc keeps the element's red, green and blue but has alpha 80. Its radius of 99 does
        // not follow the size of 50, and it is not the stored circle either, which the stream
        // tests show with radius 100.
        EXPECT_EQ(c.Log.last(),
                  QStringLiteral("DrawCircle %1 (10,20) r=99 1,2,3,80 dash=0 filled=1").arg(v.DrawID()));
        TElmAutoVertPipe a(10, 20);
        TModelCanvas ac;
        a.Draw2D(ac);
        EXPECT_EQ(ac.Log.last(),
                  QStringLiteral("DrawCircle %1 (10,20) r=70 255,0,0,80 dash=0 filled=1").arg(a.DrawID()));
    }
    {
        TElmIndicator m(0, 0);
        m.SetColor(TByteColor(0, 0, 255, 255));
        m.SetSysBh(QStringLiteral("JL1"));
        TModelCanvas c;
        m.Draw2D(c);
        const int id = m.DrawID();
        const QString orange = QStringLiteral("255,128,64,255");
        const QStringList polys = c.Log.filter(QStringLiteral("DrawPolygon"));
        ASSERT_EQ(polys.size(), 2);
        // the outline diamond of radius 120, then the filled one of 70, from (r, 0) round
        EXPECT_TRUE(polys[0].startsWith(QStringLiteral("DrawPolygon %1 (120,0)(").arg(id))) << polys[0].toStdString();
        // Only the coordinates of size r are compared. Those that should be zero come from the
        // corners' angles and may be printed with a rounding rest, so the patterns stop short of
        // them.
        EXPECT_TRUE(polys[0].contains(QStringLiteral(",120)(-120,")));
        EXPECT_TRUE(polys[0].endsWith(QStringLiteral(",-120) %1 filled=0").arg(orange)));
        EXPECT_TRUE(polys[1].startsWith(QStringLiteral("DrawPolygon %1 (70,0)(").arg(id)));
        EXPECT_TRUE(polys[1].endsWith(QStringLiteral(",-70) %1 filled=1").arg(orange)));
        EXPECT_EQ(c.Count(QStringLiteral("DrawPolygon")), 2);
        EXPECT_EQ(c.Log.filter(QStringLiteral("filled=1")).size(), 1);
        // The label's underline starts at the end of the leader, (300, 300), and is as long as the
        // text: its measured length times 150. The end goes through the canvas's own N, so that
        // both sides print the number alike.
        const double w = TElmIndicator::GetTextLenght(QStringLiteral("JL1")) * 150;
        EXPECT_TRUE(c.Log.contains(QStringLiteral("DrawLineV %1 (0,0)-(300,300) 0,0,255,255 dash=0").arg(id)));
        EXPECT_TRUE(c.Log.contains(QStringLiteral("DrawLineV %1 (300,300)-(%2,300) 0,0,255,255 dash=0")
                                       .arg(id)
                                       .arg(TRecordingCanvas::N(300 + w))));
        // the label is drawn in the element's colour
        EXPECT_EQ(m.BzText()->Color().Color, TByteColor(0, 0, 255, 255).Color);
    }
    {
        // the base plan drawing: the pipe in its status colour; a broken one draws nothing
        TElmPipe p(0, 0, 100, 0);
        TModelCanvas c;
        p.Draw2D(c);
        ASSERT_FALSE(c.Log.isEmpty());
        // No size was given, and the pipe shows red. The picture test gives its pipe DN100 and
        // finds light blue.
        EXPECT_TRUE(c.Log[0].contains(QStringLiteral("255,0,0,255")));
        // Made without coordinates, the pipe has no figure inside, and Draw2D must put up with
        // that.
        TElmPipe broken;
        TModelCanvas bc;
        EXPECT_NO_THROW(broken.Draw2D(bc));
        EXPECT_TRUE(bc.Log.isEmpty());
    }
}

TEST_F(ElementDraw, BreakingPipes)
{
    TElmPipe p(0, 0, 1000, 0);
    p.SetStartHi(3000);
    p.SetEndHi(3200);
    p.SetOftSpVect(TVec3(10, 0, 0, 0));
    p.SetGj(QStringLiteral("DN50"));
    TElmPipe* a = nullptr;
    TElmPipe* b = nullptr;
    ASSERT_TRUE(p.BreakByPoint(TVec2(400, 0), a, b, 0.1));
    // The halves come back as raw pointers that belong to the caller, so they are put in holders
    // before any further check.
    std::unique_ptr<TElmPipe> ha(a), hb(b);
    EXPECT_EQ(a->StartPoint().X, 0);
    EXPECT_EQ(a->EndPoint().X, 400);
    EXPECT_EQ(b->StartPoint().X, 400);
    EXPECT_EQ(b->EndPoint().X, 1000);
    for (TElmPipe* half : {a, b}) {
        // Both halves take over the two heights unchanged. Nothing is interpolated at the break:
        // 400 of 1000 along the run would be 3080, but the first half still ends at 3200.
        EXPECT_EQ(half->StartHi(), 3000);
        EXPECT_EQ(half->EndHi(), 3200);
        EXPECT_EQ(half->OftSpVect().X, 10);
        EXPECT_EQ(half->ElmSize(), QStringLiteral("50"));
    }

    TArc arc(TVec2(0, 0), 100, 0, 90);
    TElmPipe bent(&arc);
    bent.SetStartHi(500);
    // Turning (0, 100) by -45 degrees gives the point at 45 degrees on the arc, its middle, so
    // each half sweeps 45.
    ASSERT_TRUE(bent.BreakByPoint(TVec2(0, 100).Roate(-45), a, b, 0.1));
    // The holders still own the halves of the straight pipe. reset frees those and takes the new
    // ones, whose addresses have already overwritten a and b.
    ha.reset(a);
    hb.reset(b);
    auto* a1 = dynamic_cast<TArc*>(a->InnerEntity());
    auto* a2 = dynamic_cast<TArc*>(b->InnerEntity());
    ASSERT_TRUE(a1 && a2);
    EXPECT_NEAR(a1->StartAngle(), 0, 1e-9);
    EXPECT_NEAR(a1->SweepAngle(), 45, 1e-9);
    EXPECT_NEAR(a2->StartAngle(), 45, 1e-9);
    EXPECT_NEAR(a2->SweepAngle(), 45, 1e-9);
    EXPECT_EQ(b->StartHi(), 500);

    // at an end, or off the pipe, or on a polyline: nothing
    EXPECT_FALSE(p.BreakByPoint(TVec2(1000, 0), a, b, 0.1));
    // A refused break sets both pointers to null. The arc's halves are not lost by that, since ha
    // and hb hold them.
    EXPECT_FALSE(a || b);
    // The point is 50 beside the run, far more than the tolerance of 0.1 in the last argument.
    EXPECT_FALSE(p.BreakByPoint(TVec2(500, 50), a, b, 0.1));
    EXPECT_FALSE(bent.BreakByPoint(TVec2(100, 0), a, b, 0.1));
}
