/*
 * Checks the line segment entity by giving it small, hand-computed geometry and comparing what
 * comes back. Hit tests, splitting, merging, distances and transforms are checked by coordinates.
 * Drawing goes to a recording canvas whose text log is compared line by line, with settled()
 * clearing rounding noise first. The binary and XML forms are written, read back into a segment in
 * another state, and fed damaged input. Several tests change one segment step by step, so the
 * order of their calls matters.
 */
#include "FigureTestUtil.h"
#include "RecordingCanvas.h"

#include <QRegularExpression>

#include <limits>

using namespace figtest;

namespace {

class SegmentTest : public FigureTest {};

TSegment seg(double x1, double y1, double x2, double y2)
{
    return TSegment(TVec2(x1, y1), TVec2(x2, y2));
}

// The log with rounding noise of turned unit vectors (1e-16 and the like) read as 0.
QStringList settled(QStringList log)
{
    // Takes exponents from e-10 to e-19 together with the sign, so "(-6.1e-17,1)" becomes "(0,1)"
    // with no stray minus. A value such as 1e-9 is left in the log and still fails the comparison.
    static const QRegularExpression tiny(QStringLiteral("-?\\d(\\.\\d+)?e-1\\d"));
    for (QString& line : log)
        line.replace(tiny, QStringLiteral("0"));
    return log;
}

// A pattern with a single element of length 60, six times as long as the 10-unit segment it is set
// on in DrawBranches.
std::unique_ptr<TCADLineType> longPattern()
{
    auto lt = std::make_unique<TCADLineType>();
    auto* down = new TLineTypeDown();
    down->Len = 60;
    lt->Add(down);
    return lt;
}

}  // namespace

TEST_F(SegmentTest, WeightDecidesBetweenThinAndOutline)
{
    // weight 1 is thin: the hit tolerance grows by half the weight
    TSegment one = seg(0, 0, 10, 0);
    one.SetLineWeight(1);
    one.SetIsLineCube(true);
    // The reach is 0.5 plus eps, 0.5000001 in all, so 0.5000005 misses and 0.5 hits. The outline
    // flag changes nothing at weight 1.
    EXPECT_FALSE(one.InDot(TVec2(5, 0.5000005), 1e-7));
    EXPECT_TRUE(one.InDot(TVec2(5, 0.5), 1e-7));

    // a hair above 1 with the outline flag: drawn thin, hit on the band's sides
    TSegment above = seg(0, 0, 10, 0);
    above.SetLineWeight(1.000001);
    above.SetIsLineCube(true);
    // Half of 1.000001 is 0.5000005, which puts this point exactly on a side of the band. The same
    // point missed at weight 1.
    EXPECT_TRUE(above.InDot(TVec2(5, 0.5000005), 1e-7));
    EXPECT_TRUE(above.AtGrp(TVec2(5, -0.5000005), 1e-7));
    TRecordingCanvas canvas;
    above.Draw(canvas);
    // Stops the test on an empty log, since the next line indexes the first record.
    ASSERT_EQ(canvas.Log.size(), 1);
    EXPECT_TRUE(canvas.Log[0].startsWith(QStringLiteral("DrawLine ")));

    // outline mode: the centre line is inside, but not a drawn line
    TSegment band = seg(0, 0, 10, 0);
    band.SetLineWeight(2);
    band.SetIsLineCube(true);
    EXPECT_TRUE(band.InDot(TVec2(5, 0), 0.01));
    // The sides lie at y = 1 and y = -1. AtGrp looks for a drawn line near the point, while InDot
    // takes the whole band.
    EXPECT_FALSE(band.AtGrp(TVec2(5, 0), 0.01));
    EXPECT_TRUE(band.AtGrp(TVec2(5, 1), 0.01));
    // The result is the smaller of the distances to the centre line and to the nearest side: at y
    // = 0.4 that is 0.4 against 0.6, at y = 0.8 it is 0.8 against 0.2.
    EXPECT_DOUBLE_EQ(band.DistenTo(TVec2(5, 0.4)), 0.4);
    EXPECT_DOUBLE_EQ(band.DistenTo(TVec2(5, 0.8)), 0.2);
    // without the flag the thick segment is a stroke
    band.SetIsLineCube(false);
    // The answers for centre and side swap once the flag is off. The point at y = 1 is refused
    // although the weight is 2, so AtGrp does not add half the weight to the tolerance here.
    EXPECT_TRUE(band.AtGrp(TVec2(5, 0), 0.01));
    EXPECT_FALSE(band.AtGrp(TVec2(5, 1), 0.01));
}

TEST_F(SegmentTest, InDotEnds)
{
    TSegment s = seg(0, 0, 10, 0);
    // Overshoot along the segment and offset across it are held to the same eps: 0.05 passes
    // against 0.1 in both directions and 0.2 fails.
    const struct {
        TVec2 p;
        double eps;
        bool in;
    } cases[] = {
        {{10.05, 0}, 0.1, true},  // up to eps beyond the end
        {{-0.05, 0}, 0.1, true},
        {{10.2, 0}, 0.1, false},
        {{5, 0.05}, 0.1, true},
        {{5, 0.2}, 0.1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.InDot(c.p, c.eps), c.in) << pt(c.p).toStdString();

    TSegment dot = seg(3, 3, 3, 3);
    // Equal ends make the segment invalid, yet InDot still answers by the distance to that one
    // point: 0.05 is within 0.1, 0.5 is not.
    EXPECT_FALSE(dot.CheckValid());
    EXPECT_TRUE(dot.InDot(TVec2(3, 3), 0.1));
    EXPECT_TRUE(dot.InDot(TVec2(3.05, 3), 0.1));
    EXPECT_FALSE(dot.InDot(TVec2(3.5, 3), 0.1));
}

TEST_F(SegmentTest, BreakByPoint)
{
    TSegment s = seg(0, 0, 10, 0);
    s.SetColor(TByteColor(1, 2, 3, 255));
    TSegment* a = nullptr;
    TSegment* b = nullptr;
    // at an end, within 0.1 of an end, or off the direction: nothing made
    EXPECT_FALSE(s.BreakByPoint(TVec2(10, 0), 0.01, a, b));
    // The point is 0.05 from the end, five times eps, and is still refused. The margin at the ends
    // is therefore wider than eps and keeps tiny pieces from being made.
    EXPECT_FALSE(s.BreakByPoint(TVec2(9.95, 0), 0.01, a, b));
    EXPECT_FALSE(s.BreakByPoint(TVec2(5, 1), 0.01, a, b));
    // The refused calls must leave the output pointers as they were, so a caller can test them for
    // null.
    EXPECT_EQ(a, nullptr);
    // The point is 0.02 off the line, twice eps, and is accepted. Seen from the start that is a
    // slope of 0.02 / 4 = 0.005, so eps is not a plain distance from the line here.
    ASSERT_TRUE(s.BreakByPoint(TVec2(4, 0.02), 0.01, a, b));
    // Both pieces are new objects that now belong to the caller.
    std::unique_ptr<TSegment> ua(a), ub(b);
    EXPECT_VEC(a->startPoint(), TVec2(0, 0), 1e-12);
    EXPECT_VEC(a->EndPoint(), TVec2(4, 0), 1e-12);  // the projection
    EXPECT_VEC(b->startPoint(), TVec2(4, 0), 1e-12);
    EXPECT_VEC(b->EndPoint(), TVec2(10, 0), 1e-12);
    EXPECT_EQ(b->Color().Color, s.Color().Color);

    TSegment zero = seg(1, 1, 1, 1);
    // Equal ends give no direction to project on, and that is reported by an exception, not by
    // returning false.
    EXPECT_THROW(zero.BreakByPoint(TVec2(5, 5), 0.01, a, b), EZeroDivide);
}

TEST_F(SegmentTest, SameWithTakesEitherDirection)
{
    TSegment s = seg(0, 0, 10, 0);
    TSegment near = seg(1, 1, 11, 1);
    TSegment reversed = seg(11, 1, 1, 1);
    TSegment far = seg(1.1, 0, 10, 0);
    TCircle circle(TVec2(), 5);
    // Both ends are shifted by (1, 1), about 1.414, and still match at 1.4, while moving only the
    // start by 1.1 does not. So eps is not the plain distance between matching ends.
    EXPECT_TRUE(s.SameWith(&near, 1.4));
    EXPECT_TRUE(s.SameWith(&reversed, 1.4));
    EXPECT_FALSE(s.SameWith(&far, 1.4));
    EXPECT_FALSE(s.SameWith(&circle, 1.4));
}

TEST_F(SegmentTest, Union)
{
    // The gap between the segments decides: 2 against eps 1 stays apart, 1 against eps 1 still
    // merges. A merged segment keeps the direction of s even if the other runs backwards, and
    // after a refusal s must be unchanged.
    const struct {
        TSegment other;
        double eps;
        bool merged;
        TVec2 sp, ep;
    } cases[] = {
        {seg(5, 0, 15, 0), 0.01, true, {0, 0}, {15, 0}},
        {seg(15, 0, 5, 0), 0.01, true, {0, 0}, {15, 0}},
        {seg(12, 0, 20, 0), 1, false, {0, 0}, {10, 0}},
        {seg(-5, 0, -1, 0), 1, true, {-5, 0}, {10, 0}},
        {seg(0, 1, 10, 1), 0.5, false, {0, 0}, {10, 0}},  // parallel, not on the line
    };
    for (const auto& c : cases) {
        TSegment s = seg(0, 0, 10, 0);
        // The table entry is const, so the call gets a mutable segment with the same ends.
        TSegment other = seg(c.other.startPoint().X, c.other.startPoint().Y, c.other.EndPoint().X,
                             c.other.EndPoint().Y);
        EXPECT_EQ(s.SelfUnion(&other, c.eps), c.merged) << pt(other.startPoint()).toStdString();
        EXPECT_VEC(s.startPoint(), c.sp, 1e-12);
        EXPECT_VEC(s.EndPoint(), c.ep, 1e-12);
    }
    // Union makes a merged copy and leaves both alone
    TSegment s = seg(0, 0, 10, 0);
    TSegment o = seg(5, 0, 15, 0);
    // The merged copy belongs to the caller. The check for null comes before the cast, which
    // relies on the result being a segment.
    std::unique_ptr<TEntity> u(s.Union(&o, 0.01));
    ASSERT_TRUE(u);
    EXPECT_VEC(static_cast<TSegment*>(u.get())->EndPoint(), TVec2(15, 0), 1e-12);
    EXPECT_VEC(s.EndPoint(), TVec2(10, 0), 1e-12);
}

TEST_F(SegmentTest, DistancesSidesAndPoints)
{
    TSegment s = seg(0, 0, 10, 0);
    TSegment crossing = seg(5, -5, 5, 5);
    TSegment apart = seg(0, 3, 10, 4);
    TCircle away(TVec2(50, 50), 5);
    EXPECT_EQ(s.MinDist(&crossing), 0);
    // The nearest pair is at x = 0, where the other segment starts at y = 3.
    EXPECT_DOUBLE_EQ(s.MinDist(&apart), 3);
    // For a circle the largest double comes back in place of a distance, so a caller looking for a
    // minimum passes over it.
    EXPECT_EQ(s.MinDist(&away), std::numeric_limits<double>::max());

    EXPECT_TRUE(s.AtLeft(TVec2(20, 0)));  // on the line beyond the end
    EXPECT_TRUE(s.AtLeft(TVec2(5, 1)));
    EXPECT_FALSE(s.AtLeft(TVec2(5, -1)));
    // The point is 3 beyond the end and 4 above it, so the distance is measured to the end: 5.
    EXPECT_DOUBLE_EQ(s.DistenTo(TVec2(13, 4)), 5);
    EXPECT_DOUBLE_EQ(s.AixeLen(), 10);
    EXPECT_DOUBLE_EQ(seg(0, 0, 0, -1).VectAngle(), 270);

    TPoint2DArray pts;
    // The calls append to one array: two ends, the middle and one foot make 4. GetCenter and
    // GetTangentVertex add nothing for a segment.
    s.GetVertex(pts);
    s.GetMidVertex(pts);
    s.GetVerticalVertex(TVec2(3, 7), pts, 0.01);
    s.GetVerticalVertex(TVec2(30, 7), pts, 0.01);  // foot beyond the end: nothing
    s.GetCenter(pts);
    s.GetTangentVertex(TVec2(3, 7), pts, 0.01);
    ASSERT_EQ(pts.size(), 4u);
    EXPECT_VEC(pts[2], TVec2(5, 0), 1e-12);
    EXPECT_VEC(pts[3], TVec2(3, 0), 1e-12);
}

TEST_F(SegmentTest, TransformsAndExtensions)
{
    TSegment s = seg(0, 0, 10, 0);
    s.SelfOffset(2);  // to the right of the direction
    EXPECT_VEC(s.startPoint(), TVec2(0, -2), 1e-12);
    EXPECT_VEC(s.EndPoint(), TVec2(10, -2), 1e-12);
    // A positive angle turns counter-clockwise, taking (x, y) to (-y, x), so (10, -2) lands on (2,
    // 10).
    s.Rotate(TVec2(0, 0), 90);
    EXPECT_VEC(s.startPoint(), TVec2(2, 0), 1e-12);
    EXPECT_VEC(s.EndPoint(), TVec2(2, 10), 1e-12);
    s.SelfMirror(MakeALine(TVec2(0, 0), TVec2(1, 0)));
    EXPECT_VEC(s.EndPoint(), TVec2(2, -10), 1e-12);
    s.SelfScale(0.5);
    EXPECT_VEC(s.EndPoint(), TVec2(1, -5), 1e-12);
    // Swaps the ends, so the former end (1, -5) becomes the start and (1, 0) the end.
    s.BackGrp();
    EXPECT_VEC(s.startPoint(), TVec2(1, -5), 1e-12);
    // The given point becomes the new origin and is subtracted from both ends: (1, -5) goes to (0,
    // -6).
    s.TranslateOriginalTo(TVec2(1, 1));
    EXPECT_VEC(s.startPoint(), TVec2(0, -6), 1e-12);
    EXPECT_VEC(s.EndPoint(), TVec2(0, -1), 1e-12);

    TSegment e = seg(0, 0, 10, 0);
    e.ExtendEnd(2);
    // A negative length shortens: the start moves inwards from 0 to 1.
    e.ExtendStart(-1);
    EXPECT_VEC(e.startPoint(), TVec2(1, 0), 1e-12);
    EXPECT_VEC(e.EndPoint(), TVec2(12, 0), 1e-12);
    // The first point picks the end to move and the second says where it goes.
    e.ExtendVertexTo(TVec2(12, 0), TVec2(20, 0));
    e.ExtendVertexTo(TVec2(5, 5), TVec2(30, 0));  // no end there
    EXPECT_VEC(e.EndPoint(), TVec2(20, 0), 1e-12);
    TSegment z = seg(1, 1, 1, 1);
    z.ExtendEnd(5);  // no direction: nothing moves
    EXPECT_VEC(z.EndPoint(), TVec2(1, 1), 1e-12);
}

TEST_F(SegmentTest, RangeOfThickSegment)
{
    TSegment s = seg(0, 0, 10, 0);
    s.SetLineWeight(2);
    const TARect r = s.Range();
    // Half the weight widens the box across the segment only. Along it nothing is added, so X2
    // stays 10.
    EXPECT_DOUBLE_EQ(r.Y1(), -1);
    EXPECT_DOUBLE_EQ(r.Y2(), 1);
    EXPECT_DOUBLE_EQ(r.X2(), 10);
    s.SetEndPoint(TVec2(20, 0));  // the writer marks the box stale
    EXPECT_DOUBLE_EQ(s.Range().X2(), 20);
    EXPECT_TRUE(s.IsOverCrossBox(TARect(5, -1, 6, 1)));
    EXPECT_FALSE(s.IsOverCrossBox(TARect(5, 2, 6, 3)));
}

TEST_F(SegmentTest, DrawBranches)
{
    // A fresh canvas for each call keeps records of earlier draws out of the result.
    auto drawn = [](TSegment& s) {
        TRecordingCanvas c;
        s.Draw(c);
        return c.Log;
    };
    TSegment s = seg(0, 0, 10, 0);
    s.SetColor(TByteColor(9, 8, 7, 255));
    s.SetIsDash(true);
    const int id = s.DrawID();
    EXPECT_EQ(drawn(s), QStringList{QStringLiteral("DrawLine %1 (0,0)-(10,0) 9,8,7,255 dash=1").arg(id)});

    // The dash flag set above is still on, and line type and weight pile up on the same segment.
    // Reordering these steps changes which canvas call is expected.
    s.SetLineType(longPattern());
    EXPECT_TRUE(drawn(s)[0].startsWith(QStringLiteral("DrawLinePattern %1 (0,0)-(10,0)").arg(id)));

    s.SetLineWeight(3);  // thick, dashed, with a line type
    EXPECT_TRUE(drawn(s)[0].startsWith(QStringLiteral("DrawWLinePattern %1 (0,0)-(10,0) w=3").arg(id)));
    s.SetIsDash(false);  // a line type without the dash flag is drawn solid
    EXPECT_EQ(drawn(s), QStringList{QStringLiteral("DrawWLine %1 (0,0)-(10,0) w=3 9,8,7,255").arg(id)});

    TSegment cube = seg(0, 0, 10, 0);
    cube.SetLineWeight(2);
    cube.SetIsLineCube(true);
    const int cid = cube.DrawID();
    // First the dashed centre line, then the four solid sides one unit to either side of it,
    // starting across the start end and closing at (0,1). All five carry the same id.
    const QStringList want = {
        QStringLiteral("DrawLine %1 (0,0)-(10,0) 0,0,0,255 dash=1").arg(cid),
        QStringLiteral("DrawLine %1 (0,1)-(0,-1) 0,0,0,255 dash=0").arg(cid),
        QStringLiteral("DrawLine %1 (0,-1)-(10,-1) 0,0,0,255 dash=0").arg(cid),
        QStringLiteral("DrawLine %1 (10,-1)-(10,1) 0,0,0,255 dash=0").arg(cid),
        QStringLiteral("DrawLine %1 (10,1)-(0,1) 0,0,0,255 dash=0").arg(cid),
    };
    EXPECT_EQ(settled(drawn(cube)), want);

    TSegment zero = seg(1, 1, 1, 1);
    zero.SetLineWeight(2);
    zero.SetIsLineCube(true);
    // Without a direction there are no sides to build, and the centre line is left out too.
    EXPECT_TRUE(drawn(zero).isEmpty());
}

TEST_F(SegmentTest, StreamForm)
{
    TSegment s = seg(1.5, -2, 0, 7);
    s.SetIsLineCube(true);
    const QByteArray bytes = save(s);
    const QByteArray head = entityHead();
    EXPECT_EQ(bytes, head + Bytes().vec(TVec2(1.5, -2)).vec(TVec2(0, 7)).b);

    TSegment back;
    // Set beforehand so that the check after loading proves the flag is reset and not merely left
    // alone.
    back.SetIsLineCube(true);
    load(back, bytes);
    EXPECT_VEC(back.startPoint(), TVec2(1.5, -2), 0);
    EXPECT_VEC(back.EndPoint(), TVec2(0, 7), 0);
    EXPECT_FALSE(back.IsLineCube());  // not stored

    TMemoryStream shortStream;
    // One byte short, so the read fails inside the last coordinate.
    shortStream.LoadFromBytes(bytes.left(bytes.size() - 1));
    EXPECT_THROW(back.LoadFromStream(shortStream), EReadError);
}

TEST_F(SegmentTest, XmlForm)
{
    TSegment s = seg(0, 0, 5, 0);
    // Zero coordinates are written as empty text, so (0, 0) is a lone comma, and the outline flag
    // has no element while it is off.
    EXPECT_EQ(xmlOf(s), QStringLiteral("<E><Color>0, 0,0,255</Color><StartPoint>,</StartPoint>"
                                       "<EndPoint>5,</EndPoint></E>"));
    s.SetIsLineCube(true);
    const QString xml = xmlOf(s);
    EXPECT_TRUE(xml.contains(QStringLiteral("<IsLineCube>TRUE</IsLineCube>")));
    // Starts away from the origin, so the empty numbers in the text must really be read as 0.
    TSegment back(TVec2(3, 3), TVec2(4, 4));
    fromXml(back, xml);
    EXPECT_VEC(back.startPoint(), TVec2(0, 0), 0);
    EXPECT_VEC(back.EndPoint(), TVec2(5, 0), 0);
    EXPECT_TRUE(back.IsLineCube());

    TSegment bad;
    // An empty number is 0, but text that is not a number throws.
    EXPECT_THROW(fromXml(bad, QStringLiteral("<E><Color>0, 0,0,255</Color><StartPoint>x,1</StartPoint></E>")),
                 EConvertError);
}

TEST_F(SegmentTest, ClearAndAssign)
{
    TSegment s = seg(1, 2, 3, 4);
    s.SetIsLineCube(true);
    s.SetLineWeight(5);
    TSegment copy;
    copy.AssignFrom(&s);
    EXPECT_VEC(copy.EndPoint(), TVec2(3, 4), 0);
    EXPECT_TRUE(copy.IsLineCube());
    EXPECT_EQ(copy.LineWeight(), 5);
    copy.Clear();
    EXPECT_VEC(copy.EndPoint(), TVec2(0, 0), 0);
    EXPECT_FALSE(copy.IsLineCube());
    EXPECT_EQ(copy.LineWeight(), 0);
    // Clearing resets geometry and style, while the type number stays.
    EXPECT_EQ(copy.TypeID(), 1);
    EXPECT_VEC(SegmentToASegment(s).EndPoint, TVec2(3, 4), 0);
}
