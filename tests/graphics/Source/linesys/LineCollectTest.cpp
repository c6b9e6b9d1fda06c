/*
 * Feeds loose segments and arcs into the line collector, asks it for the closed region around a
 * point and judges the polygon that comes back by area, box and vertices. One case goes below that
 * level: it presses the lines itself and steps through the angle and next-vector choices of the
 * walk on known nodes. Another presses a pipe network, paints its nodes into an image and reads
 * the pixels back. The offset case sees only the polygon that DoOffset leaves.
 */
#include "LineSysTestUtils.h"
#include "Poly.h"
#include "TestEnv.h"
#include "WindowsLogicCanvas.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include <array>

using namespace linesys_test;

namespace {

// The sides run counter-clockwise from the origin, each starting where the last one ended; the
// enclosed area is 200 * 200 = 40000.
const std::initializer_list<std::array<double, 4>> kSquare = {
    {0, 0, 200, 0}, {200, 0, 200, 200}, {200, 200, 0, 200}, {0, 200, 0, 0}};

void ExpectBox(TPoly& p, double x1, double y1, double x2, double y2)
{
    const TARect r = p.Range();
    EXPECT_NEAR(r.X1(), x1, 1e-6);
    EXPECT_NEAR(r.Y1(), y1, 1e-6);
    EXPECT_NEAR(r.X2(), x2, 1e-6);
    EXPECT_NEAR(r.Y2(), y2, 1e-6);
}

TEST(LineCollect, SquareFromItsMiddleAndNearItsSide)
{
    // The second point is only 5 away from the bottom side, so the search must work close to a
    // line too.
    for (const TVec2 P : {TVec2(100, 100), TVec2(100, 5)}) {
        TLineCollect c;
        AddSegs(c, kSquare);
        TPoly poly;
        ASSERT_TRUE(c.FindPolay(P, &poly, false)) << P.X << "," << P.Y;
        EXPECT_EQ(poly.SegCnt(), 4);
        EXPECT_NEAR(std::abs(poly.Area()), 40000, 1e-6);
        ExpectBox(poly, 0, 0, 200, 200);
    }
}

TEST(LineCollect, DividedSquareGivesTheHalfAroundThePoint)
{
    TLineCollect c;
    AddSegs(c, kSquare);
    // The divider meets the bottom and top sides in mid-line, so the left half, 100 * 200 = 20000,
    // can close only if both sides are split there.
    AddSegs(c, {{100, 0, 100, 200}});
    TPoly poly;
    ASSERT_TRUE(c.FindPolay(TVec2(50, 100), &poly, false));
    EXPECT_NEAR(std::abs(poly.Area()), 20000, 1e-6);
    ExpectBox(poly, 0, 0, 100, 200);
}

TEST(LineCollect, OutlineFromOutsideIsCounterClockwise)
{
    TLineCollect c;
    AddSegs(c, kSquare);
    TPoly poly;
    // The last argument decides what a point outside gets: with false there is no region, with
    // true the outline of the whole figure.
    EXPECT_FALSE(c.FindPolay(TVec2(300, 100), &poly, false));
    TPoly outline;
    ASSERT_TRUE(c.FindPolay(TVec2(300, 100), &outline, true));
    ExpectBox(outline, 0, 0, 200, 200);
    EXPECT_TRUE(outline.isAntiClockWise());
    EXPECT_GT(outline.Area(), 0);
}

TEST(LineCollect, OpenChainsAndDanglingStems)
{
    TLineCollect open;
    AddSegs(open, {{0, 0, 200, 0}, {200, 0, 200, 200}, {200, 200, 0, 200}});
    TPoly poly;
    EXPECT_FALSE(open.FindPolay(TVec2(100, 100), &poly, false));

    // the stem of a T inside the square is dropped before the walk
    TLineCollect tee;
    AddSegs(tee, kSquare);
    AddSegs(tee, {{100, 0, 100, 120}});
    TPoly region;
    ASSERT_TRUE(tee.FindPolay(TVec2(50, 150), &region, false));
    EXPECT_NEAR(std::abs(region.Area()), 40000, 1e-6);
    TPoint2DArray pts;
    region.GetVertex(pts);
    for (const TVec2& p : pts)
        EXPECT_FALSE(p.Equal(TVec2(100, 120), 1)) << "stem end in the region";
    // The stem's free end is gone from the collector's own nodes, not just from the polygon.
    EXPECT_EQ(tee.ConectNodes()->FindNode(TVec2(100, 120), 0, 0), nullptr);
}

TEST(LineCollect, WalkTurnsSharpestLeft)
{
    TLineCollect c;
    AddSegs(c, kSquare);
    AddSegs(c, {{100, 0, 100, 200}});
    // The default options include aopBreakEach, so this splits the bottom side at (100, 0);
    // without it there would be no such node to find below.
    c.PressLines(c.DefaultPreOption());
    // from the bottom-left piece going right, the walk turns up the divider
    TConectNode* a = c.ConectNodes()->FindNode(TVec2(0, 0), 0, 0);
    TConectNode* b = c.ConectNodes()->FindNode(TVec2(100, 0), 0, 0);
    ASSERT_TRUE(a && b);
    const TNodeVect start = TNodeVect::Create(a, a->NextNodes()[static_cast<size_t>(a->FindNextNode(b))]);
    // The flag picks the end the direction is seen from: 0 degrees when leaving a, 180 when
    // looking back from b.
    EXPECT_NEAR(c.VectAngle(start, true), 0, 1e-9);
    EXPECT_NEAR(c.VectAngle(start, false), 180, 1e-9);
    const TNodeVect next = c.NextVect(start);
    ASSERT_TRUE(next.node);
    EXPECT_TRUE(next.next.Node->Pos.Equal(TVec2(100, 200), 1e-9));
    // Counter-clockwise from the first angle to the second within one full turn, so 10 to 350 is
    // 340 and not 20.
    EXPECT_EQ(TLineSystemBase::AngleDiff(350, 10), 20);
    EXPECT_EQ(TLineSystemBase::AngleDiff(10, 350), 340);
    const TNodeVect ray = c.FindStartVect(TVec2(50, 100), TVec2(0, 1e100));
    ASSERT_TRUE(ray.node);
    EXPECT_TRUE(ray.node->Pos.Equal(TVec2(0, 0), 1e-9) || ray.node->Pos.Equal(TVec2(100, 0), 1e-9));
}

TEST(LineCollect, ArcSidesComeBackAsArcs)
{
    TLineCollect c;
    AddSegs(c, {{0, 0, 200, 0}});
    // The upper half circle, with its ends on the segment's ends.
    TArc a(TVec2(100, 0), 100, 0, 180);
    c.AddLine(&a, 0, false);
    TPoly poly;
    ASSERT_TRUE(c.FindPolay(TVec2(100, 50), &poly, false));
    // Half a disc is about 15708; two quarter arcs flattened to chords would give only 10000.
    EXPECT_NEAR(std::abs(poly.Area()), M_PI * 100 * 100 / 2, 1);
}

TEST(LineCollect, FullOffsetThroughTheTracer)
{
    struct Case {
        double oft, x1, y1, x2, y2;
    };
    // On this counter-clockwise square a positive offset grows: 10 turns 0..100 into -10..110,
    // while -25 shrinks it to 25..75.
    for (const Case& k : {Case{10, -10, -10, 110, 110}, Case{-25, 25, 25, 75, 75}}) {
        TPoly sq;
        sq.Add(TVec2(0, 0), TVec2(100, 0), 0, false);
        sq.Add(TVec2(100, 0), TVec2(100, 100), 0, false);
        sq.Add(TVec2(100, 100), TVec2(0, 100), 0, false);
        sq.Add(TVec2(0, 100), TVec2(0, 0), 0, false);
        sq.DoOffset(k.oft);
        EXPECT_EQ(sq.SegCnt(), 4) << k.oft;
        ExpectBox(sq, k.x1, k.y1, k.x2, k.y2);
    }
}

TEST(LineCollect, ShowNodesOfAPipeNetwork)
{
    TLineSystemBase s;
    AddSegs(s, {{0, 0, 3000, 0}, {3000, 0, 3000, 2000}, {1500, 0, 1500, 2000}, {0, 2000, 3000, 2000}});
    TArc arc(TVec2(3000, 1000), 1000, 270, 180);
    s.AddLine(&arc, 0, false);
    s.PressLines({aopBreakEach});
    ASSERT_EQ(s.ConectNodes()->GetCount(), 6);

    QImage img(800, 560, QImage::Format_RGB888);
    QPainter p(&img);
    TWindowsLogicCanvas canvas(&p, 10, 10, img.width() - 20, img.height() - 20, 0);
    canvas.Clear(0x00303030);
    canvas.SetWindow(-300, -300, 4600, 2600);
    canvas.ReSizeMid();
    s.ShowNodes(canvas);
    // Ends the painting before the pixels are read.
    p.end();
    // a yellow disc at every node
    for (int i = 0; i < s.ConectNodes()->GetCount(); ++i) {
        const TVec2 q = s.ConectNodes()->GetNodeItems(i)->Pos;
        EXPECT_EQ(img.pixelColor(canvas.XToPixel(q.X), canvas.YToPixel(q.Y)), QColor(255, 255, 0)) << q.X << "," << q.Y;
    }
    // the arrow along the bottom line between the discs
    EXPECT_EQ(img.pixelColor(canvas.XToPixel(750), canvas.YToPixel(0)), QColor(255, 255, 0));
    QLabel label;
    label.setPixmap(QPixmap::fromImage(img));
    label.resize(img.size());
    EXPECT_FALSE(TestEnv::SaveScreenshot(&label, QStringLiteral("linesys-show-nodes")).isEmpty());
}

}  // namespace
