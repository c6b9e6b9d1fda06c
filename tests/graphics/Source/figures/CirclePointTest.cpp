/*
 * Checks circles and point figures through hit tests, distances, transforms, drawing and their
 * stored forms. Expected values sit close to the limits, so that the tests show which tolerance
 * applies and whether it is measured as a distance or per coordinate. Several tests carry one
 * figure through a chain of changes, so the order of the calls matters to the numbers below them.
 * Drawing is compared as text from a recording canvas, and storage as exact bytes and XML before
 * it is read back.
 */
#include "FigureTestUtil.h"
#include "RecordingCanvas.h"

#include <cmath>
#include <limits>

using namespace figtest;

namespace {
class CirclePointTest : public FigureTest {};
}  // namespace

TEST_F(CirclePointTest, FilledAndOutlinedHits)
{
    TCircle filled(TVec2(), 10);
    filled.SetFilled(true);
    const struct {
        double d, eps;
        bool in;
        // The distance to a filled disc is 0 inside it and d - 10 outside. The row at 10.001 shows
        // that eps does not widen a filled disc: even an eps of 1 does not bring the point in.
        double dist;
    } discCases[] = {{10, 0, true, 0}, {10.001, 1, false, 0.001}, {4, 0, true, 0}, {15, 0, false, 5}};
    for (const auto& c : discCases) {
        EXPECT_EQ(filled.InDot(TVec2(c.d, 0), c.eps), c.in) << c.d;
        EXPECT_NEAR(filled.DistenTo(TVec2(0, c.d)), c.dist, 1e-12) << c.d;
    }

    TCircle ring(TVec2(), 10);
    ring.SetLineWeight(2);
    // InDot reaches half the line weight plus eps to either side, 1 + 0.5, so it accepts 8.5 to
    // 11.5. AtGrp leaves the weight out and accepts 9.5 to 10.5.
    const struct {
        double d;
        bool in, at;
    } ringCases[] = {{8.5, true, false}, {8.4, false, false}, {9.5, true, true},  {10, true, true},
                     {10.5, true, true}, {11.5, true, false}, {11.6, false, false}};
    for (const auto& c : ringCases) {
        EXPECT_EQ(ring.InDot(TVec2(0, c.d), 0.5), c.in) << c.d;
        EXPECT_EQ(ring.AtGrp(TVec2(0, c.d), 0.5), c.at) << c.d;
    }
    // Measured from inside to the circle line itself, 10 - 4, without taking off half the line
    // weight.
    EXPECT_DOUBLE_EQ(ring.DistenTo(TVec2(0, 4)), 6);

    // AtLeft takes the interior even though the ring is not filled, with a small margin: 0.000005
    // outside still counts, 0.001 does not.
    EXPECT_TRUE(ring.AtLeft(TVec2()));
    EXPECT_TRUE(ring.AtLeft(TVec2(10.000005, 0)));
    EXPECT_FALSE(ring.AtLeft(TVec2(10.001, 0)));
}

TEST_F(CirclePointTest, CircleGeometry)
{
    TCircle c(TVec2(1, 2), 10);
    c.SetLineWeight(0.5);
    const TARect r = c.Range();
    // The range grows by half the line weight: 10 + 0.25 on each side of the centre.
    EXPECT_DOUBLE_EQ(r.X1(), 1 - 10.25);
    EXPECT_DOUBLE_EQ(r.Y2(), 2 + 10.25);
    c.SelfOffset(-3);
    EXPECT_DOUBLE_EQ(c.Radius(), 7);
    TCircle same(TVec2(1, 2), 7);
    // Even an identical circle is not merged.
    EXPECT_FALSE(c.SelfUnion(&same, 0.1));
    EXPECT_TRUE(c.SameWith(&same, 0));
    // The centres are (0.3, 0.4) apart, a distance of 0.5, and the radii differ by 0.4. Failing at
    // 0.45 shows that the centres are compared by distance, as no single coordinate differs by
    // more than 0.4.
    TCircle near(TVec2(1.3, 2.4), 7.4);
    EXPECT_TRUE(c.SameWith(&near, 0.5));
    EXPECT_FALSE(c.SameWith(&near, 0.45));
    // The largest double stands for "no distance worked out", and callers must not take it for a
    // length.
    EXPECT_EQ(c.MinDist(&same), std::numeric_limits<double>::max());
    EXPECT_NEAR(c.AixeLen(), 14 * M_PI, 1e-12);
    EXPECT_NEAR(c.Area(), 49 * M_PI, 1e-12);
    EXPECT_FALSE(TCircle(TVec2(), 1e-6).CheckValid());
    EXPECT_FALSE(TCircle(TVec2(), -1).CheckValid());

    // The centre goes from (1, 2) to (2, 2), by a counter-clockwise quarter turn to (-2, 2), by
    // the mirror in the Y axis to (2, 2), and by the scale to (4, 4). The scale also doubles the
    // radius from 7 to 14, which the checks below build on.
    c.Move(TVec2(1, 0));
    c.Rotate(TVec2(0, 0), 90);
    EXPECT_VEC(c.center(), TVec2(-2, 2), 1e-12);
    c.SelfMirror(MakeALine(TVec2(0, 0), TVec2(0, 1)));
    EXPECT_VEC(c.center(), TVec2(2, 2), 1e-12);
    c.SelfScale(2);
    EXPECT_VEC(c.center(), TVec2(4, 4), 1e-12);
    EXPECT_DOUBLE_EQ(c.Radius(), 14);
    c.TranslateOriginalTo(TVec2(4, 4));
    EXPECT_VEC(c.center(), TVec2(), 1e-12);
    EXPECT_TRUE(c.IsOverCrossBox(TARect(10, -1, 20, 1)));
    // A box wholly inside the circle does not touch its line and so does not cross it.
    EXPECT_FALSE(c.IsOverCrossBox(TARect(-1, -1, 1, 1)));

    TPoint2DArray pts;
    c.GetVertex(pts);
    c.GetCenter(pts);
    c.GetVerticalVertex(TVec2(20, 0), pts, 0.01);
    c.GetVerticalVertex(TVec2(), pts, 0.01);  // the centre itself: nothing
    ASSERT_EQ(pts.size(), 4u);
    // The line from (20, 0) through the centre meets the circle at X 14 and -14; the absolute
    // value leaves the order of the two open.
    EXPECT_NEAR(std::abs(pts[2].X), 14, 1e-9);
    pts.clear();
    c.GetTangentVertex(TVec2(28, 0), pts, 0);
    ASSERT_EQ(pts.size(), 2u);
    // Touch points lie on the circle, so they are 14 from the origin. Seen from (28, 0) they are
    // at X 14 * 14 / 28 = 7, one above and one below the axis.
    EXPECT_NEAR(pts[0].Length(), 14, 1e-9);
    pts.clear();
    c.GetTangentVertex(TVec2(1, 0), pts, 0);  // inside
    EXPECT_TRUE(pts.empty());
}

TEST_F(CirclePointTest, PointFigure)
{
    TPointFigure p(TVec2(1, 1));
    EXPECT_TRUE(p.CheckValid());
    EXPECT_TRUE(p.InDot(TVec2(1, 1), 0));
    EXPECT_FALSE(p.InDot(TVec2(1 + 1e-9, 1), 0));
    EXPECT_TRUE(p.AtGrp(TVec2(1.5, 1), 0.5));
    // The offset (0.5, 0.25) is about 0.56 long, so AtGrp measures a distance; comparing per
    // coordinate would let it in.
    EXPECT_FALSE(p.AtGrp(TVec2(1.5, 1.25), 0.5));
    EXPECT_DOUBLE_EQ(p.DistenTo(TVec2(4, 5)), 5);
    EXPECT_FALSE(p.AtLeft(TVec2(1, 1)));
    EXPECT_EQ(p.AixeLen(), 0);
    TPointFigure q(TVec2(1.2, 0.9));
    // Here the coordinates are compared one by one: the offset (0.2, -0.1) is about 0.224 long and
    // still passes with 0.2.
    EXPECT_TRUE(p.SameWith(&q, 0.2));
    EXPECT_FALSE(p.SameWith(&q, 0.1));

    const struct {
        double x;
        // The box is widened by 0.05, limit included: -0.05 is in, while -0.0625 and 10.06 are
        // out.
        bool over;
    } boxCases[] = {{10.04, true}, {10.06, false}, {-0.05, true}, {-0.0625, false}};
    for (const auto& c : boxCases)
        EXPECT_EQ(TPointFigure(TVec2(c.x, 0)).IsOverCrossBox(TARect(0, 0, 10, 10)), c.over) << c.x;

    p.Move(TVec2(1, 0));
    p.SelfScale(2);
    EXPECT_VEC(p.Point(), TVec2(4, 2), 0);
    TCircle other(TVec2(), 1);
    EXPECT_EQ(p.MinDist(&other), std::numeric_limits<double>::max());
    TPoint2DArray pts;
    p.GetVertex(pts);
    p.GetCenter(pts);
    // A point figure is both its own vertex and its own centre, yet the two calls together add one
    // point.
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_EQ(p.Range().X1(), 4);
}

TEST_F(CirclePointTest, Draw)
{
    TCircle c(TVec2(1, 2), 3);
    c.SetIsDash(true);
    c.SetFilled(true);
    TPointFigure p(TVec2(5, 6));
    p.SetColor(TByteColor(1, 2, 3, 4));
    TRecordingCanvas canvas;
    c.Draw(canvas);
    p.Draw(canvas);
    // A circle of radius 0 draws nothing, which is why the log below has two entries for three
    // calls.
    TCircle(TVec2(), 0).Draw(canvas);
    EXPECT_EQ(canvas.Log, (QStringList{
                              QStringLiteral("DrawCircle %1 (1,2) r=3 0,0,0,255 dash=1 filled=1").arg(c.DrawID()),
                              QStringLiteral("DrawPoint %1 (5,6) 1,2,3,4").arg(p.DrawID()),
                          }));
}

TEST_F(CirclePointTest, StoredForms)
{
    TCircle c(TVec2(0, -1), 2);
    c.SetFilled(true);
    const QByteArray bytes = save(c);
    EXPECT_EQ(bytes, entityHead() + Bytes().vec(TVec2(0, -1)).f64(2).u8(1).b);
    TCircle back;
    load(back, bytes);
    EXPECT_VEC(back.center(), TVec2(0, -1), 0);
    EXPECT_EQ(back.Radius(), 2);
    EXPECT_TRUE(back.Filled());
    // A zero coordinate is written as an empty string, so (0, -1) becomes ",-1", and reading has
    // to turn the blank back into 0.
    EXPECT_EQ(xmlOf(c), QStringLiteral("<E><Color>0, 0,0,255</Color><Center>,-1</Center><Radius>2</Radius>"
                                       "<Filled>TRUE</Filled></E>"));
    // The figure starts with other values so that the missing Radius and Filled elements show
    // their effect: reading resets them to 0 and false instead of leaving the old ones.
    TCircle x(TVec2(5, 5), 5);
    x.SetFilled(true);
    fromXml(x, QStringLiteral("<E><Color>0, 0,0,255</Color><Center>,-1</Center></E>"));
    EXPECT_EQ(x.Radius(), 0);
    EXPECT_FALSE(x.Filled());
    EXPECT_VEC(x.center(), TVec2(0, -1), 0);

    TPointFigure p(TVec2(3, 0));
    EXPECT_EQ(save(p), entityHead() + Bytes().vec(TVec2(3, 0)).b);
    EXPECT_EQ(xmlOf(p), QStringLiteral("<E><Color>0, 0,0,255</Color><Point>3,</Point></E>"));
    TPointFigure pb;
    load(pb, save(p));
    EXPECT_VEC(pb.Point(), TVec2(3, 0), 0);
    fromXml(pb, xmlOf(p));
    EXPECT_VEC(pb.Point(), TVec2(3, 0), 0);

    TCircle assigned;
    assigned.AssignFrom(&c);
    EXPECT_TRUE(assigned.Filled());
    assigned.Clear();
    EXPECT_FALSE(assigned.Filled());
    EXPECT_EQ(assigned.Radius(), 0);
    EXPECT_EQ(c.TypeID(), 2);
    EXPECT_EQ(p.TypeID(), 6);
    EXPECT_EQ(CircleToACircle(c).Radius, 2);
}
