/*
 * Checks how a circular arc behaves when it is built, split, joined, moved, measured, drawn and
 * stored. An arc is a centre, a radius, a start angle and a signed sweep in degrees, where a
 * negative sweep runs clockwise, so many tests run the same case in both directions. The helpers
 * build arcs of radius 10 about the origin and points on that circle, which keeps expected values
 * easy to work out by hand. Angles are normalised by the setters but not by the constructors or
 * the loader, and the tests hold both halves of that rule.
 */
#include "FigureTestUtil.h"
#include "RecordingCanvas.h"

#include <cmath>
#include <limits>

using namespace figtest;

namespace {

class ArcTest : public FigureTest {};

// The values go through the constructor untouched, so a sweep of 400 or a start of -30 reaches the
// arc as written.
TArc arc(double start, double sweep, double r = 10, TVec2 c = TVec2())
{
    return TArc(c, r, start, sweep);
}

// The point is taken about the origin, so it fits arcs with the default centre. A radius other
// than 10 puts it off the curve by a known amount: polar(45, 10.005) is 0.005 outside.
TVec2 polar(double deg, double r = 10)
{
    const double a = deg * M_PI / 180;
    return TVec2(r * std::cos(a), r * std::sin(a));
}

// Eight significant digits hide rounding noise when two arcs are compared as text, except around
// zero, where 1e-16 still prints differently from 0. The sign of the sweep stays visible, so
// opposite directions do not match.
QString arcText(const TArc& a)
{
    return QStringLiteral("c%1 r%2 s%3 w%4")
        .arg(pt(a.center()))
        .arg(QString::number(a.Radius(), 'g', 8), QString::number(a.StartAngle(), 'g', 8),
             QString::number(a.SweepAngle(), 'g', 8));
}

}  // namespace

TEST_F(ArcTest, AngleWritersNormalise)
{
    // Ordinary values are brought into one turn: -30 + 360 = 330 and 725 - 720 = 5. A start within
    // a few millionths of a full turn becomes 0. Far larger values also give 0 and not their
    // remainder, which for 4000 would be 40.
    const struct {
        double in, start;
    } starts[] = {{-30, 330}, {359.999995, 0}, {725, 5}, {4000, 0}, {-4000, 0}, {360, 0}, {0.000001, 0}, {90, 90}};
    for (const auto& c : starts) {
        TArc a;
        a.SetStartAngle(c.in);
        EXPECT_DOUBLE_EQ(a.StartAngle(), c.start) << c.in;
    }
    // The sweep keeps its sign when it is reduced, so -400 gives -40, and a whole number of turns
    // stays a full turn instead of vanishing: 720 gives 360. At 5000 the remainder would be 320,
    // but the result is 360, and -5000 gives a positive 360 too.
    const struct {
        double in, sweep;
    } sweeps[] = {{400, 40}, {-400, -40}, {5000, 360}, {-5000, 360}, {360, 360}, {-360, -360}, {720, 360}};
    for (const auto& c : sweeps) {
        TArc a;
        a.SetSweepAngle(c.in);
        EXPECT_DOUBLE_EQ(a.SweepAngle(), c.sweep) << c.in;
    }
    // constructors store as given
    EXPECT_EQ(arc(-30, 400).StartAngle(), -30);
    EXPECT_EQ(arc(-30, 400).SweepAngle(), 400);
}

TEST_F(ArcTest, AntiClockwiseFormAndSameWith)
{
    // A clockwise arc is restated from its other end. Start 100 with sweep -90 ends at 10, giving
    // 10 and 90; start 10 with sweep -20 ends at -10, which is written as 350.
    const struct {
        double start, sweep, s, w;
    } cases[] = {{10, 90, 10, 90}, {100, -90, 10, 90}, {10, -20, 350, 20}};
    for (const auto& c : cases) {
        double s, w;
        arc(c.start, c.sweep).GetAntiClockWiseAngle(s, w);
        EXPECT_DOUBLE_EQ(s, c.s);
        EXPECT_DOUBLE_EQ(w, c.w);
    }
    TArc a = arc(10, 90), b = arc(100, -90), other = arc(10, 80);
    TArc moved = arc(10, 90, 10, TVec2(0.5, 0));
    // Direction does not count here: both arcs cover 10 to 100 degrees. The second argument is a
    // distance, so a centre shifted by 0.5 differs at 0.01 and matches at 0.6.
    EXPECT_TRUE(a.SameWith(&b, 0.01));
    EXPECT_FALSE(a.SameWith(&other, 0.01));
    EXPECT_FALSE(a.SameWith(&moved, 0.01));
    EXPECT_TRUE(a.SameWith(&moved, 0.6));
}

TEST_F(ArcTest, PointConstructors)
{
    // The points are start, a point on the way, and end. The middle one at (0, 1) decides that the
    // half turn runs anticlockwise over the top, hence +180.
    TArc three(TVec2(1, 0), TVec2(0, 1), TVec2(-1, 0));
    EXPECT_VEC(three.center(), TVec2(0, 0), 1e-9);
    EXPECT_NEAR(three.Radius(), 1, 1e-9);
    EXPECT_NEAR(three.StartAngle(), 0, 1e-9);
    EXPECT_NEAR(three.SweepAngle(), 180, 1e-9);
    try {
        TArc bad(TVec2(0, 0), TVec2(1, 0), TVec2(2, 0));
        FAIL() << "collinear points made an arc";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("圆弧创建错误"));
    }

    // With ends 2 apart and radius 1 the chord is a diameter, so the midpoint is the one possible
    // centre.
    TArc half(TVec2(0, 0), TVec2(2, 0), 1, true, false);
    EXPECT_VEC(half.center(), TVec2(1, 0), 1e-9);
    EXPECT_NEAR(std::abs(half.SweepAngle()), 180, 1e-9);
    // up to 1 beyond the diameter: the half turn about the midpoint
    TArc wide(TVec2(0, 0), TVec2(2, 0), 0.6, false, false);
    // The chord of 2 is 0.8 longer than the diameter of 1.2, so the radius is raised to 1, half
    // the chord. With radius 0.4 the excess is 1.2, beyond the allowance, and the constructor
    // throws.
    EXPECT_VEC(wide.center(), TVec2(1, 0), 1e-9);
    EXPECT_NEAR(wide.Radius(), 1, 1e-9);
    EXPECT_NEAR(wide.SweepAngle(), -180, 1e-9);
    EXPECT_VEC(wide.GetEndPoint(), TVec2(2, 0), 1e-9);
    EXPECT_THROW(TArc(TVec2(0, 0), TVec2(2, 0), 0.4, true, false), Exception);

    // A chord equal to the radius spans 60 degrees, or 300 the long way round. The checks hold the
    // end point and the positive direction that goes with a true fourth argument.
    TArc quarter(TVec2(0, 0), TVec2(10, 0), 10, true, false);
    EXPECT_VEC(quarter.GetEndPoint(), TVec2(10, 0), 1e-9);
    EXPECT_GT(quarter.SweepAngle(), 0);

    // Here the arguments are centre, start point and sweep; radius 2 and angle 90 follow from the
    // start lying straight above the centre.
    TArc fromStart(TVec2(1, 1), TVec2(1, 3), -45);
    EXPECT_DOUBLE_EQ(fromStart.Radius(), 2);
    EXPECT_DOUBLE_EQ(fromStart.StartAngle(), 90);
    EXPECT_DOUBLE_EQ(fromStart.SweepAngle(), -45);
}

TEST_F(ArcTest, BreakByPoint)
{
    TArc* a1 = nullptr;
    TArc* a2 = nullptr;
    TArc ccw = arc(0, 90);
    // The two halves are new arcs that the caller must delete, so they go straight into smart
    // pointers.
    ASSERT_TRUE(ccw.BreakByPoint(polar(30), 0.01, a1, a2));
    std::unique_ptr<TArc> u1(a1), u2(a2);
    EXPECT_EQ(arcText(*a1), arcText(arc(0, 30)));
    EXPECT_EQ(arcText(*a2), arcText(arc(30, 60)));

    // Both halves keep the direction of the whole: 90 down to 30 is -60, then 30 down to 0 is -30.
    TArc cw = arc(90, -90);
    ASSERT_TRUE(cw.BreakByPoint(polar(30), 0.01, a1, a2));
    u1.reset(a1);
    u2.reset(a2);
    EXPECT_EQ(arcText(*a1), arcText(arc(90, -60)));
    EXPECT_EQ(arcText(*a2), arcText(arc(30, -30)));

    // refusals: at an end, off the arc, on the circle outside the range
    EXPECT_FALSE(ccw.BreakByPoint(polar(90), 0.01, a1, a2));
    EXPECT_FALSE(ccw.BreakByPoint(polar(30, 12), 0.01, a1, a2));
    // The pointer still held an arc from the split above, so this shows that a refusal resets it
    // to null and leaves no stale pointer behind.
    EXPECT_EQ(a1, nullptr);
    EXPECT_FALSE(ccw.BreakByPoint(polar(200), 0.01, a1, a2));
}

TEST_F(ArcTest, PointTests)
{
    TArc a = arc(0, 90);
    // The arc is 10 away, well within the tolerance of 20, and the centre is refused all the same.
    EXPECT_FALSE(a.InDot(TVec2(0, 0), 20));  // the centre
    EXPECT_TRUE(a.InDot(polar(45), 0.01));
    EXPECT_TRUE(a.InDot(polar(45, 10.005), 0.01));
    EXPECT_FALSE(a.InDot(polar(180), 0.01));  // on the circle, outside the range
    EXPECT_FALSE(a.InDot(polar(180, 10.005), 0.01));
    // Left is judged along the direction of travel, so the inside is left of an anticlockwise arc
    // and right of a clockwise one. For the clockwise arc a point on the curve itself is also
    // expected to count as left.
    EXPECT_TRUE(a.AtLeft(TVec2(1, 1)));
    EXPECT_FALSE(arc(90, -90).AtLeft(TVec2(1, 1)));
    EXPECT_TRUE(arc(90, -90).AtLeft(TVec2(20, 1)));
    EXPECT_TRUE(arc(90, -90).AtLeft(polar(10)));
    EXPECT_DOUBLE_EQ(a.DistenTo(polar(45, 13)), 3);
    // This is the length along the curve: 10 times a quarter turn of pi / 2.
    EXPECT_NEAR(a.AixeLen(), 5 * M_PI, 1e-12);

    TArc band = arc(0, 90);
    band.SetLineWeight(2);
    band.SetIsLineCube(true);
    EXPECT_TRUE(band.InDot(polar(45, 10), 0.01));
    // With weight 2 drawn as an outline, AtGrp answers at the edges, radius 9 and 11, and no
    // longer on the centre line, while InDot still goes by the centre line.
    EXPECT_FALSE(band.AtGrp(polar(45, 10), 0.01));
    EXPECT_TRUE(band.AtGrp(polar(45, 11), 0.01));
    EXPECT_TRUE(band.AtGrp(polar(45, 9), 0.01));
}

TEST_F(ArcTest, ValidityAndRange)
{
    // A radius or sweep of 1e-6 counts as zero. A full turn is not a valid arc, but -359 is, so
    // the size of the sweep matters and not its sign.
    const struct {
        double r, sweep;
        bool valid;
    } cases[] = {{10, 90, true}, {0, 90, false}, {1e-6, 90, false}, {10, 1e-6, false}, {10, 360, false},
                 {10, -359, true}};
    for (const auto& c : cases)
        EXPECT_EQ(arc(0, c.sweep, c.r).CheckValid(), c.valid) << c.r << " " << c.sweep;

    const TARect r = arc(0, 90).Range();
    EXPECT_NEAR(r.X1(), 0, 1e-9);
    EXPECT_NEAR(r.Y1(), 0, 1e-9);
    EXPECT_NEAR(r.X2(), 10, 1e-9);
    EXPECT_NEAR(r.Y2(), 10, 1e-9);
    // Half the weight is added on both sides of the curve. The arc runs from 45 to 135 degrees and
    // passes 90, so the top is 11; the sides come from the outer edge and the bottom from the
    // inner edge at the ends, 9 sin 45 = 6.36.
    TArc thick = arc(45, 90);
    thick.SetLineWeight(2);
    const TARect t = thick.Range();
    EXPECT_NEAR(t.Y2(), 11, 1e-9);  // through 90 degrees
    EXPECT_NEAR(t.X2(), 11 * std::cos(M_PI / 4), 1e-9);
    EXPECT_NEAR(t.Y1(), 9 * std::sin(M_PI / 4), 1e-9);
}

TEST_F(ArcTest, Union)
{
    // In the first case 0 to 90 and 60 to 150 overlap and give 0 to 150. The clockwise case covers
    // the same span, but starts at 150 and sweeps -150. Where there is a gap or another radius,
    // the arc must stay as it was.
    const struct {
        TArc self, other;
        bool merged;
        double start, sweep;
    } cases[] = {
        {arc(0, 90), arc(60, 90), true, 0, 150},
        {arc(0, 90), arc(30, 30), true, 0, 90},
        {arc(0, 180), arc(180, 180), true, 0, 360},
        {arc(90, -90), arc(60, 90), true, 150, -150},  // stays clockwise
        {arc(30, 30), arc(0, 90), true, 0, 90},
        {arc(0, 90), arc(120, 30), false, 0, 90},
        {arc(0, 90), arc(60, 90, 11), false, 0, 90},  // another circle
    };
    // SelfUnion changes the arc it is called on, so fresh arcs are built from the constant table
    // entries.
    for (const auto& c : cases) {
        TArc self = arc(c.self.StartAngle(), c.self.SweepAngle());
        TArc other = arc(c.other.StartAngle(), c.other.SweepAngle(), c.other.Radius());
        EXPECT_EQ(self.SelfUnion(&other, 0.01), c.merged) << arcText(c.self).toStdString();
        EXPECT_NEAR(self.StartAngle(), c.start, 1e-6) << arcText(c.self).toStdString();
        EXPECT_NEAR(self.SweepAngle(), c.sweep, 1e-6) << arcText(c.self).toStdString();
        EXPECT_NEAR(self.Radius(), 10, 1e-9);
    }
    // A circle is refused even when its centre and radius are those of the arc.
    TCircle circle(TVec2(), 10);
    TArc a = arc(0, 90);
    EXPECT_FALSE(a.SelfUnion(&circle, 0.01));
}

TEST_F(ArcTest, TransformsAndExtensions)
{
    TArc a = arc(0, 90);
    a.BackGrp();
    EXPECT_DOUBLE_EQ(a.StartAngle(), 90);
    EXPECT_DOUBLE_EQ(a.SweepAngle(), -90);

    TArc m = arc(0, 90, 10, TVec2(5, 5));
    // Mirroring in the X axis reverses the direction as well as the centre: the end (5, 15) lands
    // on (5, -15), reached from angle 0 by a sweep of -90.
    m.SelfMirror(MakeALine(TVec2(0, 0), TVec2(1, 0)));
    EXPECT_VEC(m.center(), TVec2(5, -5), 1e-12);
    EXPECT_DOUBLE_EQ(m.StartAngle(), 0);
    EXPECT_DOUBLE_EQ(m.SweepAngle(), -90);
    EXPECT_VEC(m.GetEndPoint(), TVec2(5, -15), 1e-9);

    TArc r = arc(0, 90, 10, TVec2(10, 0));
    r.Rotate(TVec2(0, 0), 90);
    EXPECT_VEC(r.center(), TVec2(0, 10), 1e-9);
    EXPECT_NEAR(r.StartAngle(), 90, 1e-9);
    EXPECT_DOUBLE_EQ(r.SweepAngle(), 90);

    TArc o = arc(0, 90);
    // A positive offset goes to the right of the direction of travel, which is outward for an
    // anticlockwise arc (10 to 12) and inward for a clockwise one (10 to 8).
    o.SelfOffset(2);
    EXPECT_DOUBLE_EQ(o.Radius(), 12);
    TArc oc = arc(90, -90);
    oc.SelfOffset(2);
    EXPECT_DOUBLE_EQ(oc.Radius(), 8);
    TArc s = arc(0, 90, 10, TVec2(1, 1));
    s.SelfScale(2);
    EXPECT_VEC(s.center(), TVec2(2, 2), 0);
    EXPECT_DOUBLE_EQ(s.Radius(), 20);

    TArc e = arc(0, 90);
    e.ExtendEnd(10 * M_PI / 18);  // 10 degrees of arc length
    EXPECT_NEAR(e.SweepAngle(), 100, 1e-9);
    // The start moves back to -10, stored as 350, and the sweep grows by the same 10 degrees so
    // that the end stays at 100.
    e.ExtendStart(10 * M_PI / 18);
    EXPECT_NEAR(e.StartAngle(), 350, 1e-9);
    EXPECT_NEAR(e.SweepAngle(), 110, 1e-9);

    TArc t = arc(0, 90);
    t.ExtendEndTo(polar(-30));  // round the long way, keeping the direction
    EXPECT_NEAR(t.SweepAngle(), 330, 1e-9);
    TArc t2 = arc(0, 90);
    t2.ExtendEndToEx(polar(-30), false);
    EXPECT_NEAR(t2.SweepAngle(), 330, 1e-9);  // the direction is 330, never negative
    TArc cw = arc(90, -90);
    // The start of a clockwise arc is lengthened backwards, from 90 up to 120, and the sweep grows
    // to -120 so that the end remains at 0.
    cw.ExtendStartTo(polar(120));
    EXPECT_NEAR(cw.StartAngle(), 120, 1e-9);
    EXPECT_NEAR(cw.SweepAngle(), -120, 1e-9);
    TArc v = arc(0, 90);
    // The first point says which end to move; polar(90) is the end of this arc, so the start stays
    // at 0.
    v.ExtendVertexTo(polar(90), polar(100));
    EXPECT_NEAR(v.SweepAngle(), 100, 1e-9);
}

TEST_F(ArcTest, PointsAndDistances)
{
    TArc a = arc(0, 90);
    TPoint2DArray pts;
    // These calls append to the array without clearing it, so the order is start, end, centre,
    // middle, and the array must be cleared before the next count.
    a.GetVertex(pts);
    a.GetCenter(pts);
    a.GetMidVertex(pts);
    ASSERT_EQ(pts.size(), 4u);
    EXPECT_VEC(pts[1], TVec2(0, 10), 1e-9);
    EXPECT_VEC(pts[3], polar(45), 1e-9);
    pts.clear();
    // The line through the centre also meets the circle at 225 degrees, but that lies outside the
    // arc, so one foot remains. Seen from the centre no foot is singled out, and none is returned.
    a.GetVerticalVertex(polar(45, 20), pts, 0.01);
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_VEC(pts[0], polar(45), 1e-9);
    pts.clear();
    a.GetVerticalVertex(TVec2(), pts, 0.01);
    EXPECT_TRUE(pts.empty());
    // The touching points of the full circle are near 75 and -47 degrees, and the first of these
    // lies on the arc.
    a.GetTangentVertex(TVec2(20, 5), pts, 0.01);
    EXPECT_FALSE(pts.empty());
    for (const TVec2& p : pts)
        EXPECT_NEAR(p.Length(), 10, 1e-9);

    TCircle away(TVec2(100, 100), 5);
    // The largest double stands for no distance found, so a caller that keeps the smallest value
    // passes over it.
    EXPECT_EQ(a.MinDist(&away), std::numeric_limits<double>::max());
    TSegment s(TVec2(0, 12), TVec2(10, 12));
    EXPECT_NEAR(a.MinDist(&s), 2, 1e-9);
    EXPECT_NEAR(s.MinDist(&a), 2, 1e-9);
    TArc other = arc(180, 90, 10, TVec2(30, 0));
    // The nearest points are the two starts, (10, 0) and (20, 0).
    EXPECT_NEAR(a.MinDist(&other), 10, 1e-9);
}

TEST_F(ArcTest, DrawBranches)
{
    // A new canvas for each call keeps earlier drawing out of the log.
    auto drawn = [](TArc& a) {
        TRecordingCanvas c;
        a.Draw(c);
        return c.Log;
    };
    TArc a = arc(0, 90);
    const int id = a.DrawID();
    EXPECT_EQ(drawn(a), QStringList{QStringLiteral("DrawArc %1 (0,0) r=10 s=0 w=90 0,0,0,255 dash=0").arg(id)});
    a.SetLineType(new TCADLineType());
    EXPECT_TRUE(drawn(a)[0].startsWith(QStringLiteral("DrawArcPattern %1").arg(id)));
    a.SetLineWeight(2);  // thick with a line type: the pattern, dash flag or not
    EXPECT_TRUE(drawn(a)[0].startsWith(QStringLiteral("DrawWArcPattern %1 (0,0) r=10 s=0 w=90 width=2").arg(id)));
    a.SetLineType(static_cast<TCADLineType*>(nullptr));
    EXPECT_EQ(drawn(a),
              QStringList{QStringLiteral("DrawWArc %1 (0,0) r=10 s=0 w=90 width=2 0,0,0,255").arg(id)});

    // The outline of a thick arc is a dashed centre line, a cap across both ends from radius 11 to
    // 9, and the two edge arcs, in that order.
    a.SetIsLineCube(true);
    const QStringList cube = drawn(a);
    const QStringList want = {
        QStringLiteral("DrawArc %1 (0,0) r=10 s=0 w=90 0,0,0,255 dash=1").arg(id),
        QStringLiteral("DrawLine %1 (11,0)-(9,0) 0,0,0,255 dash=0").arg(id),
        QString(),  // the end points carry cos 90 degrees rounding
        QStringLiteral("DrawArc %1 (0,0) r=11 s=0 w=90 0,0,0,255 dash=0").arg(id),
        QStringLiteral("DrawArc %1 (0,0) r=9 s=0 w=90 0,0,0,255 dash=0").arg(id),
    };
    // The count must stop the test when it is wrong, since the lines below index up to 4.
    ASSERT_EQ(cube.size(), 5);
    EXPECT_EQ(cube[0], want[0]);
    EXPECT_EQ(cube[1], want[1]);
    EXPECT_EQ(cube[3], want[3]);
    EXPECT_EQ(cube[4], want[4]);
    EXPECT_TRUE(cube[2].startsWith(QStringLiteral("DrawLine %1 (").arg(id)));

    TArc full = arc(0, 360);
    EXPECT_TRUE(drawn(full).isEmpty());  // a full turn is not an arc
}

TEST_F(ArcTest, StoredForms)
{
    TArc a = arc(30, -45, 2.5, TVec2(1, 0));
    a.SetIsLineCube(true);
    const QByteArray bytes = save(a);
    // The stream holds the common entity part, then centre, radius, start and sweep. The outline
    // flag is not among them, so loading switches it off even on an object that had it set.
    EXPECT_EQ(bytes, entityHead() + Bytes().vec(TVec2(1, 0)).f64(2.5).f64(30).f64(-45).b);
    TArc back;
    back.SetIsLineCube(true);
    load(back, bytes);
    EXPECT_EQ(arcText(back), arcText(a));
    EXPECT_FALSE(back.IsLineCube());

    // loading stores what was written, unnormalised
    TArc raw = arc(-30, 400);
    TArc rawBack;
    load(rawBack, save(raw));
    EXPECT_EQ(rawBack.StartAngle(), -30);
    EXPECT_EQ(rawBack.SweepAngle(), 400);

    // The XML form does carry the outline flag, and a zero coordinate is written as nothing, so
    // (1, 0) becomes "1,".
    EXPECT_EQ(xmlOf(a), QStringLiteral("<E><Color>0, 0,0,255</Color><Center>1,</Center><Radius>2.5</Radius>"
                                       "<StartAngle>30</StartAngle><SweepAngle>-45</SweepAngle>"
                                       "<IsLineCube>TRUE</IsLineCube></E>"));
    TArc x = arc(1, 1);
    // Elements missing from the XML reset their values to 0 and do not leave the old ones, here
    // start 1 and sweep 1.
    fromXml(x, QStringLiteral("<E><Color>0, 0,0,255</Color><Center>1,</Center><Radius>2.5</Radius></E>"));
    EXPECT_EQ(arcText(x), arcText(arc(0, 0, 2.5, TVec2(1, 0))));
    EXPECT_FALSE(x.IsLineCube());
    EXPECT_EQ(x.TypeID(), 3);
    TAArc rec = ArcToAArc(a);
    EXPECT_EQ(rec.SweepAngle, -45);
}
