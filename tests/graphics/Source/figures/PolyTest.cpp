/*
 * Checks how a polygon is built, stored, changed, drawn and written. Ends of added segments merge
 * into shared vertices, and segments refer to those by index, so the tests follow vertex and
 * segment numbers through reversal, mirroring and loading. Polygons are compared as text, while
 * hand-made byte streams and XML supply counts and ids that saving a proper polygon would not
 * give. Stored capacities are treated as separate from the records really held, and a failed load
 * has to leave the polygon empty.
 */
#include "FigureTestUtil.h"
#include "RecordingCanvas.h"

#include <cmath>

using namespace figtest;

namespace {

class PolyTest : public FigureTest {};

// (0,0) -> (10,0) straight, a quarter arc about the origin to (0,10), straight back.
void quarterDisc(TPoly& p)
{
    p.Add(TVec2(0, 0), TVec2(10, 0), 0, false);
    // The arc is segment 1 and the only one with a flag other than 0. Later tests rely on this and
    // on the vertex order (0,0), (10,0), (0,10).
    p.Add(TVec2(10, 0), TVec2(0, 10), TVec2(0, 0), 90.0, 5);
    p.Add(TVec2(0, 10), TVec2(0, 0), 0, false);
}

void addChain(TPoly& p, const std::vector<TVec2>& pts)
{
    // The index wraps at the end, so n points make a closed ring of n sides.
    for (size_t i = 0; i < pts.size(); ++i)
        p.Add(pts[i], pts[(i + 1) % pts.size()], 0, false);
}

QString segText(const TSeg2D& s)
{
    // Ten significant digits hide rounding noise in the sweep. The normal n is part of the text
    // but not of the stored form, so equal texts after a load show that it was worked out again.
    return QStringLiteral("%1>%2 c%3 w%4 f%5 n%6")
        .arg(s.StartId)
        .arg(s.EndId)
        .arg(pt(s.center), QString::number(s.SweepAngle, 'g', 10))
        .arg(s.Flag)
        .arg(pt(s.n));
}

QString polyText(const TPoly& p)
{
    // Vertices and segments appear in index order, so two polygons match only if their numbering
    // matches too. Vertex status, capacities and the filled flag are left out and need their own
    // checks.
    QStringList out;
    for (int i = 0; i < p.VertexCnt(); ++i)
        out << pt(p.GetPos(i));
    for (int i = 0; i < p.SegCnt(); ++i)
        out << segText(p.GetSeg(i));
    return out.join(QLatin1Char(' '));
}

// The stored form of a polygon after the entity part, built by hand.
QByteArray polyBytes(int vcap, int scap, const std::vector<TVec2>& vs, const std::vector<TSeg2D>& ss, int scnt = -1)
{
    Bytes b;
    // The capacities are written as given and need not fit the records, which is how the rejection
    // tests make contradictory input.
    b.i32(vcap).i32(scap).i32(static_cast<int>(vs.size()));
    for (const TVec2& v : vs)
        b.vec(v);
    // scnt replaces the segment count without changing the records: 4 with three segments
    // announces one that is not there. The default of -1 writes the true count.
    b.i32(scnt < 0 ? static_cast<int>(ss.size()) : scnt);
    for (const TSeg2D& s : ss)
        b.i32(s.StartId).i32(s.EndId).vec(s.center).f64(s.SweepAngle).i32(s.Flag);
    // The closing byte is the filled flag, 0 for not filled.
    b.u8(0);
    return entityHead() + b.b;
}

// How many records the polygon's arrays really hold.
struct TPolyProbe : TPoly {
    // The array may be longer than the vertex count, and far shorter than the capacity the polygon
    // reports.
    size_t VertexSlots() const { return FVertex.size(); }
    size_t SegSlots() const { return FSeg.size(); }
};

TSeg2D straight(int a, int b)
{
    // Only the ids are set; the other fields keep the defaults of TSeg2D, which is what a straight
    // side needs.
    TSeg2D s;
    s.StartId = a;
    s.EndId = b;
    return s;
}

}  // namespace

TEST_F(PolyTest, AddMergesVertices)
{
    TPoly p;
    // The ends are about 0.71 apart, less than the tolerance of 1.0, so both become vertex 0. A
    // straight side from a vertex to itself is dropped.
    p.AddEPS(TVec2(0, 0), TVec2(0.5, 0.5), 0, 1.0, false);
    EXPECT_EQ(p.VertexCnt(), 1);
    EXPECT_EQ(p.SegCnt(), 0);
    p.AddEPS(TVec2(0, 0), TVec2(0.5, 0.5), TVec2(5, 5), 90, 3, 1.0);  // arcs are added whatever
    EXPECT_EQ(p.VertexCnt(), 1);
    ASSERT_EQ(p.SegCnt(), 1);
    EXPECT_EQ(p.GetSeg(0).StartId, 0);
    EXPECT_EQ(p.GetSeg(0).EndId, 0);

    TPoly c;
    c.Add(TVec2(1, 0), TVec2(0, -1), TVec2(0, 0), 0);  // counter-clockwise: 270, not -90
    EXPECT_NEAR(c.GetSeg(0).SweepAngle, 270, 1e-9);
    c.Add(TVec2(0, 1), TVec2(-1, 0), TVec2(0, 0), 0);
    EXPECT_NEAR(c.GetSeg(1).SweepAngle, 90, 1e-9);
    c.Add(TVec2(0, 1), TVec2(0, 1), TVec2(0, 0), 0);  // one vertex: sweep 0
    EXPECT_EQ(c.GetSeg(2).SweepAngle, 0);

    TPoly a;
    // The arc starts at 90 degrees with radius 2, at (0,2), and sweeps 45 degrees to the point at
    // 135 degrees, (-sqrt(2), sqrt(2)).
    TAArc rec = MakeAArc(TVec2(0, 0), 2, 90, 45);
    a.Add(rec, 7);
    EXPECT_VEC(a.GetPos(0), TVec2(0, 2), 1e-12);
    EXPECT_VEC(a.GetPos(1), TVec2(-std::sqrt(2.0), std::sqrt(2.0)), 1e-12);
    EXPECT_EQ(a.GetSeg(0).Flag, 7);
    EXPECT_EQ(a.GetSeg(0).SweepAngle, 45);
    // The chord runs in the direction of 202.5 degrees. Its left normal points to 292.5 degrees,
    // which is (sin 22.5, -cos 22.5), towards the centre.
    EXPECT_VEC(a.GetSeg(0).n, TVec2(std::sin(M_PI / 8), -std::cos(M_PI / 8)), 1e-12);  // left of the chord
}

TEST_F(PolyTest, DictionaryUsesItsOwnTolerance)
{
    TPoly withDict(true);
    EXPECT_TRUE(withDict.HasVertexDict());
    // The 0.5 passed here has no effect while the dictionary is in use: 1.2 is only 0.2 away from
    // 1 and still becomes a vertex of its own.
    withDict.AddEPS(TVec2(0, 0), TVec2(1, 0), 0, 0.5, true);
    withDict.AddEPS(TVec2(1.2, 0), TVec2(1.000005, 3), 0, 0.5, true);
    EXPECT_EQ(withDict.VertexCnt(), 4);  // 1.2 is not within 1e-5 of 1
    // Both ends are off by less than 1e-5, 5e-6 from vertex 1 and 4e-6 from vertex 0, so no vertex
    // is added.
    withDict.AddEPS(TVec2(1.000005, 0), TVec2(0, 0.000004), 0, 0.5, true);
    EXPECT_EQ(withDict.VertexCnt(), 4);
    EXPECT_EQ(withDict.GetSeg(2).StartId, 1);
    EXPECT_EQ(withDict.GetSeg(2).EndId, 0);

    TPoly linear;
    linear.AddEPS(TVec2(0, 0), TVec2(1, 0), 0, 0.5, true);  // no dictionary: the linear search
    // Now the 0.5 does count: 1.2 merges into the vertex at 1, and only (1,3) is new, which makes
    // three.
    linear.AddEPS(TVec2(1.2, 0), TVec2(1, 3), 0, 0.5, true);
    EXPECT_EQ(linear.VertexCnt(), 3);
}

TEST_F(PolyTest, CapacitiesDouble)
{
    TPoly p;
    EXPECT_EQ(p.SegCapacity(), 4);
    EXPECT_EQ(p.VertexCapacity(), 4);
    // want[i] is the capacity after i + 1 segments. It doubles when a segment no longer fits, at
    // the fifth and at the ninth.
    const int want[] = {4, 4, 4, 4, 8, 8, 8, 8, 16};
    for (int i = 0; i < 9; ++i) {
        p.Add(TVec2(i, 0), TVec2(i, 1), 0, false);
        EXPECT_EQ(p.SegCapacity(), want[i]) << i;
    }
    EXPECT_EQ(p.VertexCnt(), 18);
    // Each segment brought two new vertices, so 18 vertices took the capacity from 4 through 8 and
    // 16 to 32.
    EXPECT_EQ(p.VertexCapacity(), 32);
    p.ClearPoly();
    EXPECT_EQ(p.SegCapacity(), 4);
    EXPECT_EQ(p.SegCnt(), 0);
}

TEST_F(PolyTest, StandardFlag)
{
    TPoly p;
    // A new polygon does not count as standard although it is empty; Clear is what turns the flag
    // on.
    EXPECT_FALSE(p.IsStandard());
    p.Add(TVec2(0, 0), TVec2(1, 0), 0, false);
    EXPECT_FALSE(p.IsStandard());  // straight Adds leave it
    p.Clear();
    EXPECT_TRUE(p.IsStandard());
    p.Add(TVec2(0, 0), TVec2(1, 0), 0, false);
    EXPECT_TRUE(p.IsStandard());
    p.Add(TVec2(0, 0), TVec2(1, 0), TVec2(5, 5), 0.0, 0);  // any arc Add, even without sweep
    EXPECT_FALSE(p.IsStandard());
    p.SetFilled(true);
    // ClearPoly, unlike Clear, does not turn the standard flag on, but it does reset the filling.
    p.ClearPoly();
    EXPECT_FALSE(p.IsStandard());
    EXPECT_FALSE(p.Filled());

    TPoly d(true);
    d.SetColor(TByteColor(1, 2, 3, 255));
    // ClearPoly removes the geometry only: the dictionary and the colour stay.
    d.ClearPoly();
    EXPECT_TRUE(d.HasVertexDict());
    EXPECT_EQ(d.Color().R, 1);
    d.Clear();
    EXPECT_EQ(d.Color().R, 0);  // entity attributes back to their defaults
}

TEST_F(PolyTest, OutlinePointsAndStandardisation)
{
    TPoly p;
    quarterDisc(p);
    EXPECT_FALSE(p.IsStandard());
    TPoint2DArray pts;
    // 24 chords replace the arc and the two straight sides remain, which makes 26 sides and as
    // many points: the three vertices plus 23 points inside the arc.
    ASSERT_EQ(p.GetPolyStandardPoint(pts, 24), 26);
    ASSERT_EQ(pts.size(), 26u);
    EXPECT_VEC(pts[0], TVec2(0, 0), 1e-12);
    EXPECT_VEC(pts[1], TVec2(10, 0), 1e-12);
    // One step is 90 / 24 = 3.75 degrees, or pi/48.
    EXPECT_VEC(pts[2], TVec2(10 * std::cos(M_PI / 48), 10 * std::sin(M_PI / 48)), 1e-9);
    EXPECT_VEC(pts[25], TVec2(0, 10), 1e-9);

    // Standardlize returns a new polygon that the caller owns and leaves p with its three
    // segments. DoStandardize below changes p itself: 4 chords and 2 sides make 6.
    std::unique_ptr<TPoly> s(p.Standardlize(24));
    EXPECT_TRUE(s->IsStandard());
    EXPECT_EQ(s->SegCnt(), 26);
    EXPECT_EQ(s->VertexCnt(), 26);
    EXPECT_EQ(p.SegCnt(), 3);
    p.DoStandardize(4);
    EXPECT_EQ(p.SegCnt(), 6);
    EXPECT_TRUE(p.IsStandard());

    TPoly open;
    open.Add(TVec2(0, 0), TVec2(1, 0), 0, false);
    open.Add(TVec2(1, 0), TVec2(1, 1), TVec2(0, 0), 30.0, 0);
    // The chain never returns to its start, so there is no outline. The 26 points left in pts from
    // above have to be cleared as well.
    EXPECT_EQ(open.GetPolyStandardPoint(pts, 24), 0);
    EXPECT_TRUE(pts.empty());
    open.DoStandardize(24);
    EXPECT_EQ(open.SegCnt(), 0);  // an invalid polygon ends up empty
}

TEST_F(PolyTest, Validity)
{
    TPoly square;
    addChain(square, {{0, 0}, {0, 1}, {1, 1}, {1, 0}});  // clockwise
    EXPECT_FALSE(square.isAntiClockWise());
    EXPECT_TRUE(square.CheckValid());
    EXPECT_TRUE(square.isAntiClockWise());
    // Each segment swaps its two ends but keeps its index: segment 0 ran from vertex 0 to 1 and
    // now runs from 1 to 0. Walking the outline therefore goes through the segments backwards.
    EXPECT_EQ(square.GetSeg(0).StartId, 1);  // reversed in place, order kept
    EXPECT_EQ(square.GetSeg(0).EndId, 0);

    TPoly bowTie;
    addChain(bowTie, {{0, 0}, {1, 1}, {1, 0}, {0, 1}});
    EXPECT_FALSE(bowTie.OnlyCheckValid());

    TPoly extraSeg;
    addChain(extraSeg, {{0, 0}, {1, 0}, {0, 1}});
    // Vertices 0 and 2 now end three segments each, so the ring is no longer a single closed
    // chain.
    extraSeg.Add(TVec2(0, 0), TVec2(0, 1), 0, false);
    EXPECT_FALSE(extraSeg.OnlyCheckValid());

    TPoly twoLoops;  // every vertex of degree 2, but two separate chains
    addChain(twoLoops, {{0, 0}, {1, 0}, {0, 1}});
    addChain(twoLoops, {{5, 5}, {6, 5}, {5, 6}});
    EXPECT_FALSE(twoLoops.OnlyCheckValid());

    TPoly two;
    two.Add(TVec2(0, 0), TVec2(1, 0), 0, false);
    // The way back over the same side closes the chain but encloses no area.
    two.Add(TVec2(1, 0), TVec2(0, 0), 0, false);
    EXPECT_TRUE(two.isAntiClockWise());
    EXPECT_FALSE(two.CheckValid());

    TPoly disc;
    quarterDisc(disc);
    EXPECT_TRUE(disc.OnlyCheckValid());
    TPoly circle;  // four quarter arcs of one circle
    // The arcs start at 0, 90, 180 and 270 degrees. Their computed ends have to merge with the
    // next start, otherwise there would be more than four vertices and no closed ring.
    for (int i = 0; i < 4; ++i)
        circle.Add(MakeAArc(TVec2(0, 0), 5, 90.0 * i, 90), 0);
    EXPECT_EQ(circle.VertexCnt(), 4);
    EXPECT_TRUE(circle.CheckValid());
    TSeg2D seg;
    // The lookup is by vertex id: the next segment is the one starting at that vertex, the last
    // one is the one ending there. Before arc 0 comes arc 3, as the ring is closed.
    EXPECT_EQ(circle.FindNextSeg(circle.GetSeg(0).EndId, seg), 1);
    EXPECT_EQ(circle.FindLastSeg(circle.GetSeg(0).StartId, seg), 3);
    // An id that no segment uses gives -1.
    EXPECT_EQ(circle.FindNextSeg(99, seg), -1);
}

TEST_F(PolyTest, RangeIncludesArcExtremes)
{
    TPoly p;
    p.Add(TVec2(1, 0), TVec2(-1, 0), TVec2(0, 0), 180.0, 0);
    p.Add(TVec2(-1, 0), TVec2(1, 0), 0, false);
    const TARect r = p.Range();
    // The highest point, (0,1), lies in the middle of the arc and is no vertex.
    EXPECT_NEAR(r.Y2(), 1, 1e-12);
    EXPECT_NEAR(r.Y1(), 0, 1e-12);
    TPoly q;
    q.Add(TVec2(1, 0), TVec2(0, 1), TVec2(0, 0), 90.0, 0);
    q.Add(TVec2(0, 1), TVec2(1, 0), 0, false);
    EXPECT_NEAR(q.Range().X2(), 1, 1e-12);
    EXPECT_NEAR(q.Range().Y2(), 1, 1e-12);
    EXPECT_TRUE(ARectIsEmpty(TPoly().Range()));
}

TEST_F(PolyTest, Transforms)
{
    TPoly p;
    quarterDisc(p);
    const QString before = polyText(p);
    p.BackGrp();
    EXPECT_NE(polyText(p), before);
    // Reversing a polygon also flips the sign of the sweep, since the arc is now run through from
    // its old end. Doing it twice restores the exact text.
    EXPECT_EQ(p.GetSeg(1).SweepAngle, -90);
    p.BackGrp();
    EXPECT_EQ(polyText(p), before);

    TPoly s;
    quarterDisc(s);
    s.SelfScale(2);
    EXPECT_VEC(s.GetPos(1), TVec2(20, 0), 0);
    EXPECT_VEC(s.GetSeg(0).center, TVec2(0, 0), 0);  // straight segments keep no centre
    TPoly moved;
    quarterDisc(moved);
    moved.Move(TVec2(3, 4));
    EXPECT_VEC(moved.GetSeg(1).center, TVec2(3, 4), 0);
    EXPECT_VEC(moved.GetPos(2), TVec2(3, 14), 0);
    // The angle is in degrees. Vertex 1 was at (13,4), that is (10,0) from the centre of rotation;
    // a quarter turn makes it (0,10) from there, hence (3,14).
    moved.Rotate(TVec2(3, 4), 90);
    EXPECT_VEC(moved.GetPos(1), TVec2(3, 14), 1e-12);
    EXPECT_VEC(moved.GetSeg(0).n, TVec2(-1, 0), 1e-12);  // normals follow the chords
    // The given point becomes the origin: (3,14) - (3,4) = (0,10).
    moved.TranslateOriginalTo(TVec2(3, 4));
    EXPECT_VEC(moved.GetPos(1), TVec2(0, 10), 1e-12);

    TPoly m;
    quarterDisc(m);
    // A mirror image runs the other way round, so the segments are reversed as well to stay
    // counter-clockwise. Vertex ids stay: vertex 1 moves to (-10,0), but the arc now starts at
    // vertex 2, (0,10), and keeps its sweep of +90.
    m.SelfMirror(MakeALine(TVec2(0, 0), TVec2(0, 1)));
    EXPECT_TRUE(m.isAntiClockWise());
    EXPECT_VEC(m.GetPos(1), TVec2(-10, 0), 1e-12);
    EXPECT_EQ(m.GetSeg(1).SweepAngle, 90);
    EXPECT_VEC(m.GetPos(m.GetSeg(1).StartId), TVec2(0, 10), 1e-12);
}

TEST_F(PolyTest, TransByMat)
{
    TPoly p;
    quarterDisc(p);
    const QString before = polyText(p);
    // A matrix of zeros would collapse the polygon into one point, so it is ignored and the text
    // stays the same.
    TMat33 zero;
    zero.Zero();
    p.TransByMat(TVec2(1, 1), zero);
    EXPECT_EQ(polyText(p), before);

    // mirror about the vertical line x = 1
    p.TransByMat(TVec2(1, 0), TMat33::CreateReflect(TVec2(0, 1)));
    EXPECT_TRUE(p.isAntiClockWise());
    EXPECT_VEC(p.GetPos(0), TVec2(2, 0), 1e-12);
    EXPECT_VEC(p.GetPos(1), TVec2(-8, 0), 1e-12);
    EXPECT_VEC(p.GetPos(2), TVec2(2, 10), 1e-12);
    const TSeg2D arcSeg = p.GetSeg(1);
    EXPECT_VEC(arcSeg.center, TVec2(2, 0), 1e-12);
    EXPECT_EQ(arcSeg.SweepAngle, 90);
    EXPECT_VEC(p.GetPos(arcSeg.StartId), TVec2(2, 10), 1e-12);
    TPoint2DArray pts;
    // The outline can still be walked after the reversal: 24 chords and two sides.
    EXPECT_EQ(p.GetPolyStandardPoint(pts, 24), 26);

    TPoly r;
    quarterDisc(r);
    // CreateRotate takes radians, unlike Rotate, which takes degrees.
    r.TransByMat(TVec2(0, 0), TMat33::CreateRotate(M_PI / 2));
    EXPECT_VEC(r.GetPos(1), TVec2(0, 10), 1e-9);
    EXPECT_EQ(r.GetSeg(1).SweepAngle, 90);
}

TEST_F(PolyTest, SegmentEntitiesAndVertices)
{
    TPoly p;
    quarterDisc(p);
    // The entity made for a segment belongs to the caller, hence the unique_ptr. The segment can
    // be given by index or by value.
    std::unique_ptr<TEntity> line(p.CreateSegEntity(0));
    std::unique_ptr<TEntity> arc(p.CreateSegEntity(p.GetSeg(1)));
    auto* s = dynamic_cast<TSegment*>(line.get());
    auto* a = dynamic_cast<TArc*>(arc.get());
    ASSERT_TRUE(s);
    ASSERT_TRUE(a);
    EXPECT_VEC(s->EndPoint(), TVec2(10, 0), 0);
    EXPECT_DOUBLE_EQ(a->Radius(), 10);
    EXPECT_DOUBLE_EQ(a->SweepAngle(), 90);
    EXPECT_VEC(a->GetEndPoint(), TVec2(0, 10), 1e-9);
    TPoint2DArray pts;
    p.GetVertex(pts);
    EXPECT_EQ(pts.size(), 3u);

    p.SetSegFlag(0, 9);
    EXPECT_EQ(p.GetSegFlag(0), 9);
    p.SetPos(0, TVec2(1, 1));
    EXPECT_VEC(p.GetVertex(0).Pos, TVec2(1, 1), 0);
    TVertex2D v{TVec2(2, 2), vsOn};
    p.SetVertex(0, v);
    EXPECT_EQ(p.GetVertex(0).Status, vsOn);

    TPoly copy(&p);
    EXPECT_EQ(polyText(copy), polyText(p));
    // The status is not part of polyText, so the copy of it is checked separately.
    EXPECT_EQ(copy.GetVertex(0).Status, vsOn);
    EXPECT_FALSE(copy.IsStandard());
}

TEST_F(PolyTest, Draw)
{
    TPoly p;
    quarterDisc(p);
    p.SetFilled(true);
    TRecordingCanvas c;
    p.Draw(c);
    ASSERT_EQ(c.Log.size(), 1);
    EXPECT_TRUE(c.Log[0].startsWith(QStringLiteral("DrawPolygon %1 (0,0)(10,0)(").arg(p.DrawID())));
    EXPECT_TRUE(c.Log[0].endsWith(QStringLiteral(" 0,0,0,255 filled=1")));
    // Only points are written in parentheses, so counting them gives the 26 points of the outline,
    // with the arc already split into 24 chords.
    EXPECT_EQ(c.Log[0].count(QLatin1Char('(')), 26);

    // A line weight other than 0 switches to the canvas call that takes a width.
    p.SetLineWeight(0.5);
    c.Log.clear();
    p.Draw(c);
    EXPECT_TRUE(c.Log[0].startsWith(QStringLiteral("DrawWPolygon ")));
    EXPECT_TRUE(c.Log[0].endsWith(QStringLiteral(" w=0.5 filled=1")));

    TPoly open;
    // A single side has no closed outline, so nothing reaches the canvas.
    open.Add(TVec2(0, 0), TVec2(1, 0), 0, false);
    c.Log.clear();
    open.Draw(c);
    EXPECT_TRUE(c.Log.isEmpty());
}

TEST_F(PolyTest, StreamForm)
{
    TPoly p;
    quarterDisc(p);
    p.SetFilled(true);
    TVertex2D v = p.GetVertex(0);
    // The status is set to show that it is not stored: the bytes below hold positions only, and
    // after loading it is vsUnknown.
    v.Status = vsInside;
    p.SetVertex(0, v);
    const QByteArray bytes = save(p);
    Bytes want;
    // The two leading values are the capacities, 4 each, followed by the vertex count 3.
    want.i32(4).i32(4).i32(3).vec(TVec2(0, 0)).vec(TVec2(10, 0)).vec(TVec2(0, 10)).i32(3);
    want.i32(0).i32(1).vec(TVec2()).f64(0).i32(0);
    want.i32(1).i32(2).vec(TVec2()).f64(90).i32(5);
    want.i32(2).i32(0).vec(TVec2()).f64(0).i32(0);
    want.u8(1);
    EXPECT_EQ(bytes, entityHead() + want.b);

    TPoly back;
    load(back, bytes);
    EXPECT_EQ(polyText(back), polyText(p));
    EXPECT_EQ(back.GetVertex(0).Status, vsUnknown);
    EXPECT_TRUE(back.Filled());
    // The standard flag is not in the bytes. It follows from the segments: false here because of
    // the arc, true below where all sides are straight.
    EXPECT_FALSE(back.IsStandard());
    EXPECT_EQ(back.SegCapacity(), 4);

    // a capacity beyond twice the count stays when the data is there to back it
    const QByteArray wideBytes =
        polyBytes(4, 16, {{0, 0}, {1, 0}, {0, 1}}, {straight(0, 1), straight(1, 2), straight(2, 0)});
    TPoly wide;
    load(wide, wideBytes);
    EXPECT_EQ(wide.SegCapacity(), 16);
    EXPECT_TRUE(wide.IsStandard());
    EXPECT_EQ(save(wide), wideBytes);
}

TEST_F(PolyTest, StreamLoadRejectsInconsistentCounts)
{
    const std::vector<TVec2> tri = {{0, 0}, {1, 0}, {0, 1}};
    const std::vector<TSeg2D> segs = {straight(0, 1), straight(1, 2), straight(2, 0)};
    // Counts are held against the capacities, ids against the vertex count, so with three vertices
    // id 3 is already out of range, and records against the bytes that follow. Cutting two bytes
    // removes the filled flag and the end of the last segment.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"vertex count above capacity", polyBytes(2, 4, tri, segs)},
        {"segment count above capacity", polyBytes(4, 2, tri, segs)},
        {"negative capacity", polyBytes(-1, 4, {}, {})},
        {"vertex id out of range", polyBytes(4, 4, tri, {straight(0, 1), straight(1, 3), straight(2, 0)})},
        {"negative vertex id", polyBytes(4, 4, tri, {straight(0, 1), straight(-1, 2), straight(2, 0)})},
        {"segments missing", polyBytes(4, 4, tri, segs, 4)},
        {"stream cut short", polyBytes(4, 4, tri, segs).chopped(2)},
    };
    for (const auto& c : cases) {
        TPoly p;
        // The polygon has contents before the load, so the zero counts below show that these were
        // dropped as well.
        quarterDisc(p);
        TMemoryStream ms;
        ms.LoadFromBytes(c.bytes);
        EXPECT_THROW(p.LoadFromStream(ms), EReadError) << c.what;
        EXPECT_EQ(p.VertexCnt(), 0) << c.what;  // left empty, never half-loaded
        EXPECT_EQ(p.SegCnt(), 0) << c.what;
        EXPECT_EQ(p.SegCapacity(), 4) << c.what;
    }
}

// A capacity larger than the polygon needs is only a number the polygon keeps
// for saving it again: nothing that size is made up front, and the polygon
// grows from its real records when segments are added.
TEST_F(PolyTest, LargeStoredCapacitiesAreKeptNotAllocated)
{
    const std::vector<TVec2> tri = {{0, 0}, {1, 0}, {0, 1}};
    const std::vector<TSeg2D> segs = {straight(0, 1), straight(1, 2), straight(2, 0)};
    const struct {
        // INT32_MAX cannot be doubled within an int, so these capacities must be kept as they are
        // while the arrays grow.
        int vcap, scap;
    } cases[] = {{64, 64}, {100000000, 4}, {4, 2000000000}, {INT32_MAX, INT32_MAX}};
    for (const auto& c : cases) {
        const QByteArray bytes = polyBytes(c.vcap, c.scap, tri, segs);
        TPolyProbe p;
        load(p, bytes);
        EXPECT_EQ(p.VertexCapacity(), c.vcap);
        EXPECT_EQ(p.SegCapacity(), c.scap);
        // Three records need only a few slots, whatever capacity the stream names.
        EXPECT_LE(p.VertexSlots(), 8u);
        EXPECT_LE(p.SegSlots(), 8u);
        EXPECT_TRUE(p.CheckValid());
        EXPECT_EQ(save(p), bytes);

        // appending past the records held, still within the stored capacity
        TPolyProbe q;
        load(q, bytes);
        for (int i = 0; i < 6; ++i)
            q.Add(TVec2(10 + i, 0), TVec2(10 + i, 5), 0, false);
        // Each of the six segments adds two new vertices: 3 + 12 = 15, the last one being (15,5)
        // with id 14.
        EXPECT_EQ(q.VertexCnt(), 15);
        EXPECT_EQ(q.SegCnt(), 9);
        EXPECT_TRUE(q.GetPos(14).Equal(TVec2(15, 5), 0));
        EXPECT_EQ(q.GetSeg(8).EndId, 14);
        // a capacity the records reach doubles as ever
        EXPECT_EQ(q.VertexCapacity(), c.vcap == 4 ? 16 : c.vcap);
        EXPECT_EQ(q.SegCapacity(), c.scap == 4 ? 16 : c.scap);
        EXPECT_GE(q.VertexSlots(), 15u);
        // The arrays grow from the records they hold, so they stay within twice the 15 vertices.
        EXPECT_LE(q.VertexSlots(), 30u);

        // a copy keeps the stored capacities too
        TPolyProbe copy;
        copy.AssignFrom(&p);
        EXPECT_EQ(save(copy), bytes);
    }

    // the XML form: capacity 64 and 4 vertices
    TPolyProbe x;
    // An empty number stands for 0, so (10,) is the point (10,0) and the four vertices form a
    // square of side 10.
    fromXml(x, QStringLiteral("<E><Color>0, 0,0,255</Color><VertexCapacity>64</VertexCapacity>"
                              "<SegCapacity>64</SegCapacity><VertexCnt>4</VertexCnt><SegCnt>4</SegCnt>"
                              "<Vertex>(,),(10,),(10,10),(,10)</Vertex>"
                              "<Seg>(0,1,,,,0),(1,2,,,,0),(2,3,,,,0),(3,0,,,,0)</Seg></E>"));
    EXPECT_EQ(x.VertexCnt(), 4);
    EXPECT_EQ(x.SegCnt(), 4);
    EXPECT_EQ(x.VertexCapacity(), 64);
    EXPECT_EQ(x.SegCapacity(), 64);
    EXPECT_LE(x.VertexSlots(), 8u);
    EXPECT_TRUE(x.CheckValid());
    EXPECT_NEAR(x.AixeLen(), 40, 1e-9);
    EXPECT_TRUE(xmlOf(x).contains(QStringLiteral("<VertexCapacity>64</VertexCapacity><SegCapacity>64</SegCapacity>")));

    // a huge capacity in XML with few records
    TPolyProbe huge;
    fromXml(huge, QStringLiteral("<E><Color>0, 0,0,255</Color><VertexCapacity>2147483647</VertexCapacity>"
                                 "<SegCapacity>900000000</SegCapacity><VertexCnt>3</VertexCnt><SegCnt>3</SegCnt>"
                                 "<Vertex>(,),(1,),(,1)</Vertex><Seg>(0,1,,,,0),(1,2,,,,0),(2,0,,,,0)</Seg></E>"));
    EXPECT_EQ(huge.SegCnt(), 3);
    EXPECT_EQ(huge.VertexCapacity(), INT32_MAX);
    // The named 900000000 segments must not turn into memory for three records.
    EXPECT_LE(huge.SegSlots(), 8u);
}

TEST_F(PolyTest, XmlForm)
{
    TPoly p;
    quarterDisc(p);
    const QString xml = xmlOf(p);
    // Zeros are written as nothing and other numbers with four decimals. The arc's centre is the
    // origin and so leaves two empty places before the sweep. No Filled element appears for an
    // unfilled polygon.
    EXPECT_EQ(xml, QStringLiteral("<E><Color>0, 0,0,255</Color><VertexCapacity>4</VertexCapacity>"
                                  "<SegCapacity>4</SegCapacity><VertexCnt>3</VertexCnt><SegCnt>3</SegCnt>"
                                  "<Vertex>(,),(10.0000,),(,10.0000)</Vertex>"
                                  "<Seg>(0,1,,,,0),(1,2,,,90.0000,5),(2,0,,,,0)</Seg></E>"));
    TPoly back;
    // Set beforehand, so that the missing Filled element has to reset it to false.
    back.SetFilled(true);
    fromXml(back, xml);
    EXPECT_EQ(polyText(back), polyText(p));
    EXPECT_FALSE(back.Filled());
    EXPECT_FALSE(back.IsStandard());

    p.SetFilled(true);
    EXPECT_TRUE(xmlOf(p).endsWith(QStringLiteral("<Filled>TRUE</Filled></E>")));
    TPoly empty;
    // Without records the counts and the lists are left out; only the capacities remain.
    EXPECT_EQ(xmlOf(empty), QStringLiteral("<E><Color>0, 0,0,255</Color><VertexCapacity>4</VertexCapacity>"
                                           "<SegCapacity>4</SegCapacity></E>"));
    TPoly emptyBack;
    // The old segments, arc included, have to go, and with them the reason for not being standard.
    quarterDisc(emptyBack);
    fromXml(emptyBack, xmlOf(empty));
    EXPECT_EQ(emptyBack.SegCnt(), 0);
    EXPECT_TRUE(emptyBack.IsStandard());

    TPoly bad;
    // The x is no number, so the conversion fails in the middle of reading; the polygon must not
    // keep a partly read vertex.
    EXPECT_THROW(fromXml(bad, QStringLiteral("<E><Color>0, 0,0,255</Color><VertexCapacity>4</VertexCapacity>"
                                             "<VertexCnt>1</VertexCnt><Vertex>(x,1)</Vertex></E>")),
                 EConvertError);
    EXPECT_EQ(bad.VertexCnt(), 0);
}

TEST_F(PolyTest, XmlDecodeRejectsInconsistentCounts)
{
    const QString head = QStringLiteral("<E><Color>0, 0,0,255</Color>");
    const QString tri = QStringLiteral("<Vertex>(,),(1,),(,1)</Vertex>");
    const struct {
        const char* what;
        QString body;
    } cases[] = {
        {"count above capacity",
         "<VertexCapacity>2</VertexCapacity><SegCapacity>4</SegCapacity><VertexCnt>3</VertexCnt>" + tri},
        {"records missing", "<VertexCapacity>4</VertexCapacity><SegCapacity>4</SegCapacity><VertexCnt>3</VertexCnt>"
                            "<Vertex>(,),(1,)</Vertex>"},
        {"vertex id out of range", "<VertexCapacity>4</VertexCapacity><SegCapacity>4</SegCapacity><VertexCnt>3</VertexCnt>"
                                   "<SegCnt>1</SegCnt>" + tri + "<Seg>(0,3,,,,0)</Seg>"},
    };
    for (const auto& c : cases) {
        TPoly p;
        quarterDisc(p);
        // Contradictory counts raise the same exception type as in a binary stream, whereas
        // unreadable numbers raise EConvertError.
        EXPECT_THROW(fromXml(p, head + c.body + QStringLiteral("</E>")), EReadError) << c.what;
        EXPECT_EQ(p.VertexCnt(), 0) << c.what;
        EXPECT_EQ(p.SegCnt(), 0) << c.what;
    }

    // records beyond the count are not read, even past the capacity
    TPoly extra;
    // Three vertices are listed but the count says 2, so the third is skipped and the capacity of
    // 2 is enough.
    fromXml(extra, head + "<VertexCapacity>2</VertexCapacity><SegCapacity>4</SegCapacity><VertexCnt>2</VertexCnt>" +
                       tri + "</E>");
    EXPECT_EQ(extra.VertexCnt(), 2);
    EXPECT_EQ(extra.VertexCapacity(), 2);
    EXPECT_TRUE(extra.GetPos(1).Equal(TVec2(1, 0), 0));

    // no capacities at all: the arrays grow from nothing when segments are added
    TPoly bare;
    fromXml(bare, head + QStringLiteral("</E>"));
    EXPECT_EQ(bare.SegCapacity(), 0);
    // Doubling 0 would stay 0, so growth from nothing has to begin at a real size, here 4.
    quarterDisc(bare);
    EXPECT_EQ(bare.SegCnt(), 3);
    EXPECT_EQ(bare.SegCapacity(), 4);
    EXPECT_EQ(bare.VertexCapacity(), 4);
}
