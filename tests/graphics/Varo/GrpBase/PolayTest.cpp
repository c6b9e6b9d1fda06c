/*
 * Checks ring geometry on lists of line and arc cells, then the TPolay polygon that holds such a
 * list. The helpers build cells with known corners, and the tests compare turns, areas, crossings
 * and lengths with values that can be worked out by hand. Cell order and direction carry meaning
 * throughout: a counter-clockwise ring turns by +360 degrees and a clockwise one by -360. Several
 * calls change the ring they are given, so the order of checks within a test matters. Streams go
 * through Save and Load, which compare polygons as bytes.
 */
#include "GrpRing.h"
#include "Polay.h"

#include "Classes.h"
#include "SysUtils.h"
#include "XMLUtils.h"

#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>

using APublic::TALine;
using APublic::TARect;

namespace {

// The cell is allocated with new, and callers here hand it straight to a list or polygon through
// Add. In these tests type 3 is a straight line from (ax, ay) to (ax1, ay1), and type 4 is an arc
// with its radius in aval.
TGrpCell* NewCell(int t, double ax, double ay, double ax1, double ay1, double aval = 0)
{
    auto* c = new TGrpCell;
    c->atype = uint8_t(t);
    c->ax = ax, c->ay = ay, c->ax1 = ax1, c->ay1 = ay1, c->aval = aval;
    return c;
}

// Counter-clockwise square of lines from (x, y) with side s; sides 0..3.
void AddSquare(TObjList& l, double x, double y, double s, int sides = 4)
{
    // The fifth corner repeats the first, so side i runs from corner i to corner i + 1 without
    // wrapping the index. With sides = 3 the ring stays open at (x, y + s), as the left side is
    // left out.
    const double px[5] = {x, x + s, x + s, x, x}, py[5] = {y, y, y + s, y + s, y};
    for (int i = 0; i < sides; ++i)
        l.Add(NewCell(3, px[i], py[i], px[i + 1], py[i + 1]));
}

// Appends to whatever the polygon already holds, so two calls give eight cells in two separate
// rings.
void AddSquare(TPolay& p, double x, double y, double s)
{
    AddSquare(p.Polay(), x, y, s);
}

QByteArray Save(TDataPacket& p)
{
    TMemoryStream ms;
    p.SaveToStream(ms);
    return ms.ToBytes();
}

void Load(TDataPacket& p, const QByteArray& b)
{
    TMemoryStream ms;
    ms.LoadFromBytes(b);
    // Reading has to start at the first byte, wherever filling the stream left the position.
    ms.SetPosition(0);
    p.LoadFromStream(ms);
}

TEST(GrpRing, TurnAndStatus)
{
    TObjList sq;
    AddSquare(sq, 0, 0, 10);
    // Starts at a value that no check expects, so the 0 below proves that the call wrote it.
    int status = 9;
    EXPECT_EQ(RingTurn(&sq, status), 360);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sq.Count(), 4);

    TObjList three;
    AddSquare(three, 0, 0, 10, 3);
    EXPECT_EQ(RingTurn(&three, status), 360);
    ASSERT_EQ(three.Count(), 4);  // the closing side was added
    // RingTurn changes the caller's list: the third side ends at (0, 10), so the added one starts
    // there and leads back to (0, 0).
    auto* closing = static_cast<TGrpCell*>(three.Last());
    EXPECT_EQ(closing->ax, 0);
    EXPECT_EQ(closing->ay, 10);

    // Up, right, down, left: four right turns of 90 degrees add up to -360.
    TObjList cw;
    cw.Add(NewCell(3, 0, 0, 0, 10));
    cw.Add(NewCell(3, 0, 10, 10, 10));
    cw.Add(NewCell(3, 10, 10, 10, 0));
    cw.Add(NewCell(3, 10, 0, 0, 0));
    EXPECT_EQ(RingTurn(&cw, status), -360);

    TObjList two;
    two.Add(NewCell(3, 0, 0, 10, 0));
    // With the zero-length cell gone a single side is left, which cannot form a ring, hence turn 0
    // and status -2.
    two.Add(NewCell(3, 10, 0, 10, 0));  // empty, dropped
    EXPECT_EQ(RingTurn(&two, status), 0);
    EXPECT_EQ(status, -2);
}

TEST(GrpRing, PointInRing)
{
    TObjList sq;
    AddSquare(sq, 0, 0, 100);
    bool onEdge = true;
    EXPECT_TRUE(DotInRing(&sq, 50, 50, onEdge));
    EXPECT_FALSE(onEdge);
    // A point on the boundary returns false just like one outside; only onEdge tells the two
    // apart.
    EXPECT_FALSE(DotInRing(&sq, 50, 0, onEdge));
    EXPECT_TRUE(onEdge);
    EXPECT_FALSE(DotInRing(&sq, 150, 50));
    EXPECT_FALSE(DotInRing(&sq, -50, 50));

    // The ray from (0,0) of slope 3/100 passes the vertex (100,3): counted once.
    TObjList tri;
    tri.Add(NewCell(3, -10, -10, 100, 3));
    tri.Add(NewCell(3, 100, 3, -10, 50));
    tri.Add(NewCell(3, -10, 50, -10, -10));
    EXPECT_TRUE(DotInRing(&tri, 0, 0));
    // A ring touching the ray only at a vertex does not count it.
    TObjList touch;
    // 1.5 / 50 is again the slope 3/100, so this vertex lies on the ray while both sides meeting
    // there go down to y = -20. Counting it as one crossing would put (0, 0) inside.
    touch.Add(NewCell(3, 50, 1.5, 60, -20));
    touch.Add(NewCell(3, 60, -20, 70, -20));
    touch.Add(NewCell(3, 70, -20, 50, 1.5));
    EXPECT_FALSE(DotInRing(&touch, 0, 0));
}

TEST(GrpRing, AreaOffsetAndCellLength)
{
    TObjList sq;
    AddSquare(sq, 0, 0, 1000);
    double area = 0, arcArea = -1;
    // The square covers 1000 * 1000 = 1,000,000 square units and the result is 1.0, so the
    // returned value is scaled down by a million. Mj() on a polygon is not: it gives 100 for a 10
    // by 10 square.
    EXPECT_DOUBLE_EQ(RingArea(&sq, area, arcArea), 1.0);
    EXPECT_EQ(arcArea, 0);

    TObjList sq10, out;
    AddSquare(sq10, 0, 0, 10);
    // The bottom side runs towards +x, so its right is -y and it moves to y = -1. Neighbouring
    // sides are then cut at their new crossings, which gives (-1, -1) as the first corner.
    OffsetRing(&sq10, 1, &out);  // to the right of each side: outwards for a counter-clockwise ring
    ASSERT_EQ(out.Count(), 4);
    const double corners[4][2] = {{-1, -1}, {11, -1}, {11, 11}, {-1, 11}};
    for (int i = 0; i < 4; ++i) {
        auto* c = static_cast<TGrpCell*>(out.Items(i));
        EXPECT_NEAR(c->ax, corners[i][0], 1e-9) << i;
        EXPECT_NEAR(c->ay, corners[i][1], 1e-9) << i;
        EXPECT_NEAR(c->ax1, corners[(i + 1) % 4][0], 1e-9) << i;
        EXPECT_NEAR(c->ay1, corners[(i + 1) % 4][1], 1e-9) << i;
    }

    struct Case {
        double ax, ay, ax1, ay1;
        // 0 when no part lies in the ring, 1 along an edge, 2 when a part is inside. A cell that
        // leaves the ring still gives 2, with len covering the inner part only: from x = 5 to the
        // edge at 10 is 5.
        int res;
        double len;
    };
    const Case cases[] = {
        {2, 0, 6, 0, 1, 4},     // along an edge
        {2, 2, 5, 6, 2, 5},     // wholly inside
        {20, 20, 30, 20, 0, 0}, // outside, no crossing
        {5, 5, 15, 5, 2, 5},    // from inside out through an edge
    };
    for (const Case& k : cases) {
        TGrpCell c;
        c.atype = 3;
        c.ax = k.ax, c.ay = k.ay, c.ax1 = k.ax1, c.ay1 = k.ay1;
        double len = -1;
        EXPECT_EQ(CellInRingLen(&c, &sq10, len), k.res) << k.ax << "," << k.ay;
        EXPECT_NEAR(len, k.len, 1e-9) << k.ax << "," << k.ay;
    }
}

TEST(Polay, StreamRoundTripAndHostileCounts)
{
    TPolay p;
    AddSquare(p, 0, 0, 10);
    p.Delete(3);
    p.SetColor(0x00FF00);
    const QByteArray b = Save(p);
    // The cell record, the raw count, then three cell records.
    TGrpCell plain;
    // The polygon writes itself as a cell first, so the expected header needs the same colour.
    plain.SetColor(0x00FF00);
    QByteArray expect = Save(plain);
    char n[4];
    qToLittleEndian<int32_t>(3, n);
    expect.append(n, 4);
    for (int i = 0; i < 3; ++i)
        expect += Save(*p[i]);
    EXPECT_EQ(b.toHex().toStdString(), expect.toHex().toStdString());

    TPolay r;
    Load(r, b);
    EXPECT_EQ(r.Count(), 3);
    EXPECT_EQ(Save(r), b);

    // Truncated anywhere: a read error and no half-built polygon.
    for (qsizetype len = Save(plain).size(); len < b.size(); len += 7) {
        TPolay t;
        // The target holds four cells before the load, so a count of 0 afterwards shows that a
        // failed read drops the old contents too.
        AddSquare(t, 0, 0, 1);
        EXPECT_THROW(Load(t, b.left(len)), EReadError) << len;
        EXPECT_EQ(t.Count(), 0) << len;
    }
    // A cell count beyond the stream is refused before anything is built.
    QByteArray hostile = Save(plain);
    qToLittleEndian<int32_t>(0x7FFFFFFF, n);
    hostile.append(n, 4);
    hostile += Save(*p[0]);
    TPolay t;
    EXPECT_THROW(Load(t, hostile), EReadError);
    EXPECT_EQ(t.Count(), 0);
}

TEST(Polay, XmlAndCopies)
{
    TPolay p;
    AddSquare(p, 0, 0, 10);
    const QString xml = p.GetXMLText();
    EXPECT_EQ(xml.count(QStringLiteral("<TGrpCell")), 4) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral("<Polay>")));
    TPolay r;
    r.SetXMLText(xml);
    ASSERT_EQ(r.Count(), 4);
    EXPECT_EQ(Save(r), Save(p));
    EXPECT_FALSE(TPolay().GetXMLText().contains(QStringLiteral("Polay>")));

    TPolay c;
    c.AssignFrom(&p);
    ASSERT_EQ(c.Count(), 4);
    // The copy owns different cell objects, so changing a cell in one polygon leaves the other
    // alone.
    EXPECT_NE(c[0], p[0]);
    EXPECT_EQ(c[2]->ax, 10);
}

TEST(Polay, Chains)
{
    // Square sides 1, 3, 2, 4 (each ending where the next in the square begins).
    TPolay p;
    p.Add(NewCell(3, 0, 0, 10, 0));
    p.Add(NewCell(3, 10, 10, 0, 10));
    p.Add(NewCell(3, 10, 0, 10, 10));
    p.Add(NewCell(3, 0, 10, 0, 0));
    // Sorts the sides into a chain in which each starts where the one before it ends, and numbers
    // the chain as block 0.
    p.CheckPolay();
    const double starts[4][2] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p[i]->ax, starts[i][0]) << i;
        EXPECT_EQ(p[i]->ay, starts[i][1]) << i;
        EXPECT_EQ(p[i]->BlockNum(), 0) << i;
    }

    TPolay two;
    AddSquare(two, 0, 0, 10);
    AddSquare(two, 100, 100, 10);
    // Swaps the right-hand sides of the two squares, so each ring has a side among the other's
    // cells. Splitting must follow the end points and not the positions in the list.
    two.Polay().Exchange(1, 5);
    TNorDataList items;
    EXPECT_EQ(two.GetPolays(&items), 2);
    EXPECT_EQ(static_cast<TPolay*>(items.GetItems(0))->Count(), 4);
    EXPECT_EQ(static_cast<TPolay*>(items.GetItems(1))->Count(), 4);
    two.CheckPolay();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(two[i]->BlockNum(), i / 4) << i;

    // A small gap at a joint closes to the crossing.
    TPolay gap;
    gap.Add(NewCell(3, 0, 0, 9.5, 0));
    gap.Add(NewCell(3, 10, 0.5, 10, 10));
    gap.Add(NewCell(3, 10, 10, 0, 0));
    // The lines y = 0 and x = 10 cross at (10, 0), so the first end moves from 9.5 to 10 and the
    // second start from 0.5 to 0.
    gap.CheckEndPoint();
    EXPECT_NEAR(gap[0]->ax1, 10, 1e-9);
    EXPECT_NEAR(gap[1]->ay, 0, 1e-9);
}

TEST(Polay, MergesAndBreaks)
{
    struct Case {
        double bx1, by1;
        int left;
    };
    // A bend of 0.2 degrees, in radians. It is already enough to keep the two lines apart, while
    // the straight pair merges into one line from 0 to 100.
    const double a02 = 0.2 * std::numbers::pi / 180;
    for (const Case& k : {Case{100, 0, 1}, Case{50 + 50 * std::cos(a02), 50 * std::sin(a02), 2}}) {
        TPolay p;
        p.Add(NewCell(3, 0, 0, 50, 0));
        p.Add(NewCell(3, 50, 0, k.bx1, k.by1));
        p.MegerEages();
        ASSERT_EQ(p.Count(), k.left) << k.by1;
        if (k.left == 1)
            EXPECT_EQ(p[0]->ax1, 100);
    }
    // Arcs about the origin, radius 10: 60 + 60 degrees merge, 100 + 90 do not.
    auto at = [](double deg, double& x, double& y) {
        x = 10 * std::cos(deg * std::numbers::pi / 180);
        y = 10 * std::sin(deg * std::numbers::pi / 180);
    };
    struct Arc {
        double a, b, c;
        int left;
    };
    for (const Arc& k : {Arc{0, 60, 120, 1}, Arc{0, 100, 190, 2}}) {
        double x0, y0, x1, y1, x2, y2;
        at(k.a, x0, y0), at(k.b, x1, y1), at(k.c, x2, y2);
        TPolay p;
        p.Add(NewCell(4, x0, y0, x1, y1, 10));
        p.Add(NewCell(4, x1, y1, x2, y2, 10));
        p.MegerEages();
        ASSERT_EQ(p.Count(), k.left) << k.c;
        if (k.left == 1)
            EXPECT_NEAR(p[0]->ArcAngle(), 120, 1e-6);
    }

    TPolay p;
    AddSquare(p, 0, 0, 10);
    // The point lies only 0.9 from the start of the side, and the break is refused with the list
    // unchanged.
    EXPECT_FALSE(p.BreakEage(0, {0.9, 0}, true));
    EXPECT_EQ(p.Count(), 4);
    EXPECT_FALSE(p.BreakEage(9, {5, 0}, false));
    EXPECT_FALSE(p.BreakPoint({5, 5}));
    // (10, 4) lies on side 1, which is cut into 0..4 and 4..10. The second half goes in right
    // behind the first, so the ring stays in order.
    ASSERT_TRUE(p.BreakPoint({10, 4}));
    ASSERT_EQ(p.Count(), 5);
    EXPECT_EQ(p[1]->ay1, 4);
    EXPECT_EQ(p[2]->ay, 4);
    EXPECT_EQ(p[2]->ay1, 10);
}

TEST(Polay, DirectionSamePositionAndStatusBits)
{
    TPolay cw;
    cw.Add(NewCell(3, 0, 0, 0, 10));
    cw.Add(NewCell(3, 0, 10, 10, 10));
    cw.Add(NewCell(3, 10, 10, 10, 0));
    cw.Add(NewCell(3, 10, 0, 0, 0));
    EXPECT_DOUBLE_EQ(cw.Angle(), -360);
    // Returns 0 and turns the ring round in place, which is why the same Angle() call gives -360
    // before and 360 after.
    EXPECT_EQ(cw.CheckDirect(), 0);
    EXPECT_DOUBLE_EQ(cw.Angle(), 360);
    EXPECT_DOUBLE_EQ(cw.Mj(), 100);

    TPolay sq, shifted, reversed;
    AddSquare(sq, 0, 0, 10);
    AddSquare(shifted, 0, 0, 10);
    // Moves the first side to the end: the same ring with another starting side still counts as
    // the same position, whereas a reversed ring does not.
    shifted.Polay().Move(0, 3);
    AddSquare(reversed, 0, 0, 10);
    reversed.BackGrp();
    EXPECT_TRUE(sq.HaveSamePos(&shifted));
    EXPECT_FALSE(sq.HaveSamePos(&reversed));

    EXPECT_TRUE(sq.InDot(5, 5, 0));
    EXPECT_NEAR(sq.AixeLen(), 40, 1e-12);
    TPolay inner;
    AddSquare(inner, 2, 2, 3);
    EXPECT_TRUE(sq.IncludePolay(&inner));
    EXPECT_FALSE(inner.IncludePolay(&sq));

    TPolay e;
    TARect r;
    e.Range(r);
    // An empty polygon gives an inverted range, lower bounds at 1e19 and upper ones at -1e19, so
    // callers must not take it for a real box.
    EXPECT_EQ(r.x1, 1e19);
    EXPECT_EQ(r.y2, -1e19);
    EXPECT_EQ(e.AixeLen(), 0);
    TNorDataList items;
    EXPECT_EQ(e.GetPolays(&items), 0);

    e.SetStatusSet(31, true);
    EXPECT_TRUE(e.GetStatusSet(31));
    EXPECT_FALSE(e.GetStatusSet(30));
    e.SetStatusSet(31, false);
    EXPECT_EQ(e.ival, 0);

    TAPoint p1, p2;
    int nn;
    TGrpCell line;
    EXPECT_THROW(sq.GrpCrossDot2(&line, p1, p2, nn), Exception);
    try {
        sq.GrpCrossDot2(&line, p1, p2, nn);
    } catch (const Exception& ex) {
        EXPECT_EQ(ex.Message(), "TPolay unsupport metherd GrpCrossDot2()");
    }
    // The target of Offset has to be a TPolay; a plain cell raises the cast error.
    EXPECT_THROW(sq.Offset(1, &line), EInvalidCast);
    TPolay grown;
    EXPECT_TRUE(sq.Offset(1, &grown));
    EXPECT_EQ(grown.Count(), 4);

    line.atype = 3;
    line.ax = -5, line.ay = 5, line.ax1 = 20, line.ay1 = 5;
    // At y = 5 the line from x = -5 to 20 enters at x = 0 and leaves at x = 10, hence two
    // crossings.
    EXPECT_EQ(sq.GrpCrossDot1(&line, p1, p2, nn), 2);
    EXPECT_TRUE(line.CrossBox(0, 0, 10, 10));
}

} // namespace
