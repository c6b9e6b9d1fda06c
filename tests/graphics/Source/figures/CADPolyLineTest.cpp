/*
 * Exercises chains of joined segments and arcs, hatches built from closed chains, and polygon
 * fills. Most cases build a small shape, act on it, and compare its pieces or points as text, the
 * calls logged by a recording canvas, or the saved bytes. A piece accepted by AddEntity passes to
 * the collection, while a refused one stays with the caller, which is why refusals are tested
 * through a unique_ptr. Drawing depends on the global FillLimit, so a test that needs a certain
 * limit sets it before calling Draw.
 */
#include "CADHatch.h"
#include "CADSolid.h"
#include "FigureTestUtil.h"
#include "GeoMath.h"
#include "RecordingCanvas.h"

#include <cmath>

using namespace figtest;

namespace {

class CADPolyLineTest : public FigureTest {};

constexpr double kPi = 3.14159265358979323846;

// Hands back a bare pointer for AddEntity to take over. Where a refusal is expected, the caller
// must wrap the result in a unique_ptr instead.
TSegment* seg(double x1, double y1, double x2, double y2)
{
    return new TSegment(TVec2(x1, y1), TVec2(x2, y2));
}

// Sets the point count first, then fills indices 0 to size - 1 in list order. The first and last
// points matter to a chain, which joins its neighbours there.
TSolid* solid(std::initializer_list<TVec2> pts)
{
    auto* s = new TSolid();
    s->SetNumOfPoint(static_cast<int32_t>(pts.size()));
    int i = 0;
    for (const TVec2& p : pts)
        s->SetPoint(i++, p);
    return s;
}

// Pieces as "(x,y)-(x,y)" (segments) or "arc c r s w" (arcs), one after another.
QString pieces(const TEntityCollection& line)
{
    QStringList out;
    // A piece that is neither segment nor arc appears as its class name, so a chain holding a
    // circle reads "TCircle" and an unexpected kind shows up in the failed comparison.
    for (TEntity* e : line.ToArray()) {
        if (auto* s = dynamic_cast<TSegment*>(e))
            out << pt(s->startPoint()) + QLatin1Char('-') + pt(s->EndPoint());
        else if (auto* a = dynamic_cast<TArc*>(e))
            out << QStringLiteral("arc %1 r%2 s%3 w%4")
                       .arg(pt(a->center()))
                       .arg(a->Radius())
                       .arg(a->StartAngle())
                       .arg(a->SweepAngle());
        else
            out << e->ClassName();
    }
    return out.join(QLatin1Char(' '));
}

// Segments from each point to the next.
void addSegments(TPolyLine& line, std::initializer_list<TVec2> pts)
{
    // Points into the initializer list, whose elements outlive the loop. It is null only for the
    // first point, so n points give n - 1 segments and a single point gives none.
    const TVec2* prev = nullptr;
    for (const TVec2& q : pts) {
        if (prev)
            line.AddEntity(new TSegment(*prev, q));
        prev = &q;
    }
}

QString points(const TPoint2DArray& a)
{
    return TRecordingCanvas::Pts(a);
}

// (0,0)-(10,0), (10,0)-(10,10), (10,10)-(0,10): an open U on its side.
template <class T = TPolyLine>
std::unique_ptr<T> threePieces()
{
    // A template so that the same U can be built as either chain class. It runs from (0,0) to
    // (0,10), and adding (0,10)-(0,0) closes it into a square.
    auto line = std::make_unique<T>();
    line->AddEntity(seg(0, 0, 10, 0));
    line->AddEntity(seg(10, 0, 10, 10));
    line->AddEntity(seg(10, 10, 0, 10));
    return line;
}

}  // namespace

// ---------------------------------------------------------------- polylines

TEST_F(CADPolyLineTest, PieceKinds)
{
    TPolyLine line;
    line.AddEntity(seg(0, 0, 10, 0));
    // Centre (10,5) and radius 5 put the 270 degree start at (10,0), where the segment ends; a
    // sweep of 180 ends at (10,10).
    line.AddEntity(new TArc(TVec2(10, 5), 5, 270, 180));
    EXPECT_TRUE(line.CheckValid());

    // Stays in a unique_ptr because the refused call does not take it over. The count of 2
    // afterwards shows that nothing was added before the error.
    auto circle = std::make_unique<TCircle>(TVec2(0, 0), 3);
    EXPECT_EQ(messageOf([&] { line.AddEntity(circle.get()); }), QStringLiteral("向多线段添加子线段错误"));
    EXPECT_EQ(line.EntityCount(), 2);

    // a solid is taken but makes the chain invalid
    line.AddEntity(solid({TVec2(10, 10), TVec2(5, 12), TVec2(0, 10)}));
    EXPECT_EQ(line.EntityCount(), 3);
    EXPECT_FALSE(line.CheckValid());
    // The end of the chain comes from its last piece whatever the kind, here the third point of
    // the solid, although the chain is invalid.
    EXPECT_VEC(line.EndPoint(), TVec2(0, 10), 0);

    EXPECT_EQ(line.TypeID(), 13);
    EXPECT_EQ(TCADPolyLine().TypeID(), 21);
    // The chain is compared with itself, so a false result here says nothing about differing
    // geometry.
    EXPECT_FALSE(line.SameWith(&line, 1));
    EXPECT_FALSE(line.DoUnion(&line, 1));
}

TEST_F(CADPolyLineTest, JointToleranceIsAThirdOfTheShorterPieceUpTo800)
{
    // len is the length of both pieces and gap the distance between them. The tolerance is
    // min(800, shorter / 3): 3000 / 3 = 1000 is capped at 800, so a gap of 900 fails and 790
    // passes, while 30 / 3 = 10 lets 9.9 pass and stops 10.1.
    struct Case {
        double len, gap;
        bool valid;
    } cases[] = {
        {3000, 900, false},  // tolerance 800, not 1000
        {3000, 790, true},
        {30, 9.9, true},  // tolerance 10
        {30, 10.1, false},
        {30, 0, true},
    };
    for (const Case& c : cases) {
        TPolyLine line;
        line.AddEntity(seg(0, 0, c.len, 0));
        // Starts gap past the end of the first piece and has the same length; for 30 and 9.9 it
        // runs from x = 39.9 to 69.9.
        line.AddEntity(seg(c.len + c.gap, 0, 2 * c.len + c.gap, 0));
        EXPECT_EQ(line.CheckValid(), c.valid) << c.len << " " << c.gap;
    }
    // the shorter piece decides: 30 against 3000 gives 10
    TPolyLine mixed;
    mixed.AddEntity(seg(0, 0, 3000, 0));
    // The gap is 3011 - 3000 = 11, just over the 10 allowed by the short piece though far below
    // the 800 the long one would allow.
    mixed.AddEntity(seg(3011, 0, 3041, 0));
    EXPECT_FALSE(mixed.CheckValid());

    // The two classes differ in both directions: an empty chain is valid only for TPolyLine, and a
    // lone zero-length piece only for TCADPolyLine.
    EXPECT_TRUE(TPolyLine().CheckValid());
    EXPECT_FALSE(TCADPolyLine().CheckValid());
    // one degenerate piece: the imported chain only asks for a piece
    TPolyLine strict;
    TCADPolyLine loose;
    strict.AddEntity(seg(1, 1, 1, 1));
    loose.AddEntity(seg(1, 1, 1, 1));
    EXPECT_FALSE(strict.CheckValid());
    EXPECT_TRUE(loose.CheckValid());
}

TEST_F(CADPolyLineTest, ClosureAndLookups)
{
    TPolyLine circle;
    // The arc ends where it starts, yet a single full-circle piece does not count as closed. Two
    // half circles do, as the merging test relies on.
    circle.AddEntity(new TArc(TVec2(0, 0), 10, 0, 360));
    EXPECT_FALSE(circle.IsClosed());

    auto u = threePieces();
    EXPECT_FALSE(u->IsClosed());
    u->AddEntity(seg(0, 10, 0, 0));
    EXPECT_TRUE(u->IsClosed());
    EXPECT_VEC(u->StartPoint(), TVec2(0, 0), 0);

    // Indices start at 0, so this is (10,0)-(10,10). The lookups below return the stored piece
    // itself, which allows comparison by address.
    TEntity* second = u->GetEntity(1);
    EXPECT_EQ(u->GetSegIndex(second), 1);
    EXPECT_EQ(u->GetSegIndex(&circle), -1);
    // The first piece ends near this point and the second starts there; only the start counts. The
    // query is 0.001 off, within the tolerance of 0.01.
    EXPECT_EQ(u->FindStartPoint(TVec2(10, 0.001), 0.01), second);
    // The third piece starts at (10,10), but a search by end point must give the second.
    EXPECT_EQ(u->FindEndPoint(TVec2(10, 10), 1e-5), second);
    EXPECT_EQ(u->FindStartPoint(TVec2(5, 5), 1), nullptr);

    EXPECT_EQ(messageOf([] { TPolyLine().StartPoint(); }), QStringLiteral("多线段为空"));
}

TEST_F(CADPolyLineTest, VerticesShowGapsArraysDoNot)
{
    TPolyLine line;
    line.AddEntity(seg(0, 0, 10, 0));
    line.AddEntity(seg(10, 5, 20, 5));
    // The stray point shows that GetVertex replaces what the array held instead of appending to
    // it.
    TPoint2DArray pts{TVec2(99, 99)};
    line.GetVertex(pts);
    EXPECT_EQ(points(pts), QStringLiteral("(0,0)(10,0)(10,5)(20,5)"));
    // The array form has the first start and then each end, so the start (10,5) after the gap is
    // dropped: three points where GetVertex gives four.
    EXPECT_EQ(points(line.GetVertexArray()), QStringLiteral("(0,0)(10,0)(20,5)"));
    EXPECT_TRUE(TPolyLine().GetVertexArray().empty());

    // Returns a new chain that the caller must free. The gap from (10,0) to (10,5) is filled with
    // a segment, while the source keeps its two pieces.
    std::unique_ptr<TPolyLine> bridged(line.GenerateConnectPolyLine());
    EXPECT_EQ(pieces(*bridged), QStringLiteral("(0,0)-(10,0) (10,0)-(10,5) (10,5)-(20,5)"));
    EXPECT_EQ(line.EntityCount(), 2);

    // a piece without end points ends the collection quietly
    TPolyLine withEmptySolid;
    withEmptySolid.AddEntity(seg(0, 0, 10, 0));
    withEmptySolid.AddEntity(new TSolid());
    withEmptySolid.GetVertex(pts);
    EXPECT_EQ(points(pts), QStringLiteral("(0,0)(10,0)"));
    EXPECT_EQ(points(withEmptySolid.GetVertexArray()), QStringLiteral("(0,0)(10,0)"));
}

TEST_F(CADPolyLineTest, BreakByPointMakesTwoNewChains)
{
    // The subclass and the unusual attribute values are there so that a part built as a plain
    // TPolyLine, or without its attributes copied, is noticed.
    auto line = threePieces<TCADPolyLine>();
    line->SetColor(TByteColor{1, 2, 3, 4});
    line->SetLayerName(QStringLiteral("墙"));
    line->SetBlockName(QStringLiteral("B"));
    line->SetState(9);
    line->SetStatus(esHighLight);
    line->SetIsDash(true);
    // Taken before any break and compared after the last one, so that both successful and failed
    // calls are shown to leave the source unchanged.
    const QByteArray before = save(*line);

    TPolyLine *a = nullptr, *b = nullptr;
    // (10,0) is an existing joint, so the pieces are only shared out between the parts and none is
    // cut. The caller owns both results.
    ASSERT_TRUE(line->BreakByPoint(TVec2(10, 0), 1e-5, a, b));
    std::unique_ptr<TPolyLine> first(a), second(b);
    EXPECT_EQ(pieces(*first), QStringLiteral("(0,0)-(10,0)"));
    EXPECT_EQ(pieces(*second), QStringLiteral("(10,0)-(10,10) (10,10)-(0,10)"));
    for (TPolyLine* part : {first.get(), second.get()}) {
        EXPECT_EQ(part->ClassType(), TCADPolyLine::StaticClass());
        EXPECT_EQ(part->Color().G, 2);
        EXPECT_EQ(part->LayerName(), QStringLiteral("墙"));
        EXPECT_EQ(part->BlockName(), QStringLiteral("B"));
        EXPECT_EQ(part->State(), 9);
        EXPECT_EQ(part->Status(), esHighLight);
        EXPECT_TRUE(part->IsDash());
    }

    // Inside the second piece, which is cut into (10,0)-(10,4) and (10,4)-(10,10), one half for
    // each part. The earlier parts stay owned by first and second until the resets below.
    ASSERT_TRUE(line->BreakByPoint(TVec2(10, 4), 1e-5, a, b));
    first.reset(a);
    second.reset(b);
    EXPECT_EQ(pieces(*first), QStringLiteral("(0,0)-(10,0) (10,0)-(10,4)"));
    EXPECT_EQ(pieces(*second), QStringLiteral("(10,4)-(10,10) (10,10)-(0,10)"));

    // Non-null junk that is never dereferenced; it proves that a failed break writes null to both
    // outputs instead of leaving them alone.
    a = b = reinterpret_cast<TPolyLine*>(1);
    // (0,10) is the end of the chain, so a break there would leave nothing for the second part.
    EXPECT_FALSE(line->BreakByPoint(TVec2(0, 10), 1e-5, a, b));
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_FALSE(line->BreakByPoint(TVec2(50, 50), 1e-5, a, b));
    EXPECT_EQ(save(*line), before);

    TPolyLine withSolid;
    withSolid.AddEntity(solid({TVec2(0, 0), TVec2(1, 1), TVec2(2, 0)}));
    withSolid.AddEntity(seg(2, 0, 10, 0));
    // The point lies on the segment, not on the solid, yet the solid's presence in the chain still
    // raises the error.
    EXPECT_EQ(messageOf([&] { withSolid.BreakByPoint(TVec2(5, 0), 1e-5, a, b); }),
              QStringLiteral("不正确类型: TSolid"));
    EXPECT_EQ(a, nullptr);
}

TEST_F(CADPolyLineTest, BreakSegByPointSplitsInPlace)
{
    auto line = threePieces();
    // Unlike BreakByPoint, this changes the chain itself: three pieces become four and no new
    // chain is made.
    EXPECT_TRUE(line->BreakSegByPoint(TVec2(10, 4), 1e-5));
    EXPECT_EQ(pieces(*line), QStringLiteral("(0,0)-(10,0) (10,0)-(10,4) (10,4)-(10,10) (10,10)-(0,10)"));
    EXPECT_FALSE(line->BreakSegByPoint(TVec2(20, 20), 1e-5));

    TPolyLine arcs;
    arcs.AddEntity(new TArc(TVec2(0, 0), 10, 0, 180));
    // (0,10) sits at 90 degrees on the arc, so the sweep of 180 is divided into 90 and 90 and the
    // second half starts at 90.
    EXPECT_TRUE(arcs.BreakSegByPoint(TVec2(0, 10), 1e-5));
    EXPECT_EQ(pieces(arcs), QStringLiteral("arc (0,0) r10 s0 w90 arc (0,0) r10 s90 w90"));
}

TEST_F(CADPolyLineTest, DeletePointMergesAtTheVertex)
{
    TPolyLine line;
    line.AddEntity(seg(0, 0, 10, 0));
    line.AddEntity(seg(10, 0, 20, 0));
    line.AddEntity(seg(20, 0, 20, 10));
    EXPECT_TRUE(line.DeletePoint(TVec2(10, 0), 1e-5));
    EXPECT_EQ(pieces(line), QStringLiteral("(0,0)-(20,0) (20,0)-(20,10)"));
    EXPECT_FALSE(line.DeletePoint(TVec2(20, 0), 1e-5));  // a corner does not merge
    EXPECT_EQ(line.EntityCount(), 2);

    TPolyLine one;
    // The point is the end of the only piece, not a joint between two, so there is nothing to
    // merge.
    one.AddEntity(seg(0, 0, 10, 0));
    EXPECT_FALSE(one.DeletePoint(TVec2(10, 0), 1e-5));

    // a merge that leaves an invalid chain is an assertion failure
    TPolyLine withSolid;
    withSolid.AddEntity(seg(0, 0, 10, 0));
    withSolid.AddEntity(seg(10, 0, 20, 0));
    // Starts exactly where the second segment ends, so it is the kind of piece, not a gap, that
    // makes the merged chain invalid.
    withSolid.AddEntity(solid({TVec2(20, 0), TVec2(25, 5), TVec2(30, 0)}));
    EXPECT_THROW(withSolid.DeletePoint(TVec2(10, 0), 1e-5), EAssertionFailed);
}

TEST_F(CADPolyLineTest, MegerLineOpenAndClosed)
{
    TPolyLine open;
    // The first three of the four segments are collinear and collapse into (0,0)-(20,0); the
    // corner at (20,0) stops the merging.
    addSegments(open, {TVec2(0, 0), TVec2(5, 0), TVec2(10, 0), TVec2(20, 0), TVec2(20, 5)});
    open.MegerLine();
    EXPECT_EQ(pieces(open), QStringLiteral("(0,0)-(20,0) (20,0)-(20,5)"));

    // closed: the last piece merges into the first across the seam
    TPolyLine square;
    // Starts in the middle of the bottom side, so five pieces make four sides. The joined side
    // (0,0)-(10,0) ends up last, which moves the chain's start from (5,0) to (10,0).
    addSegments(square, {TVec2(5, 0), TVec2(10, 0), TVec2(10, 10), TVec2(0, 10), TVec2(0, 0), TVec2(5, 0)});
    square.MegerLine();
    EXPECT_EQ(pieces(square), QStringLiteral("(10,0)-(10,10) (10,10)-(0,10) (0,10)-(0,0) (0,0)-(10,0)"));

    // two halves of a circle become one piece, which is never merged with itself
    TPolyLine circle;
    circle.AddEntity(new TArc(TVec2(0, 0), 10, 0, 180));
    circle.AddEntity(new TArc(TVec2(0, 0), 10, 180, 180));
    ASSERT_TRUE(circle.IsClosed());
    circle.MegerLine();
    ASSERT_EQ(circle.EntityCount(), 1);
    // Checks that the single remaining arc kept the full sweep: 2 * pi * 10 is about 62.83, where
    // one half alone would give 31.42.
    EXPECT_NEAR(circle.AixeLen(), 2 * kPi * 10, 1e-9);
}

TEST_F(CADPolyLineTest, ColourDashAndReversal)
{
    auto line = threePieces();
    line->SetColor(TByteColor{9, 8, 7, 6});
    line->SetIsDash(true);
    // Colour and dash set on the chain must reach each piece it holds.
    for (TEntity* e : line->ToArray()) {
        EXPECT_EQ(e->Color().R, 9);
        EXPECT_TRUE(e->IsDash());
    }
    // Reverses both the order of the pieces and the direction of each one; reversing only one of
    // the two would break the joints.
    line->BackGrp();
    EXPECT_EQ(pieces(*line), QStringLiteral("(0,10)-(10,10) (10,10)-(10,0) (10,0)-(0,0)"));
}

TEST_F(CADPolyLineTest, StoredFormsAreTheCollections)
{
    auto line = threePieces();
    // Runs from (0,10) round to (0,0), so the stored chain holds both kinds of piece.
    line->AddEntity(new TArc(TVec2(0, 5), 5, 90, 180));
    line->SetLayerName(QStringLiteral("L"));
    expectRoundTrips(*line);

    // nothing of its own after the collection's form
    TEntityCollection plain;
    // Copies the chain into the bare collection class; equal bytes then mean that the chain writes
    // no extra fields.
    plain.AssignFrom(line.get());
    EXPECT_EQ(save(*line), save(plain));

    TMemoryStream ms;
    WritePacketWithID(ms, line.get());
    // The packet begins with the 16-bit stream id, so comparing two bytes is enough to identify
    // the class written.
    EXPECT_EQ(ms.ToBytes().left(2), Bytes().put<uint16_t>(16013).b);

    auto cad = threePieces<TCADPolyLine>();
    cad->AddEntity(solid({TVec2(0, 10), TVec2(-1, 5), TVec2(0, 0)}));
    expectRoundTrips(*cad);
    TMemoryStream cms;
    WritePacketWithID(cms, cad.get());
    EXPECT_EQ(cms.ToBytes().left(2), Bytes().put<uint16_t>(16021).b);

    // the imported chain is found by stream id only
    EXPECT_EQ(ClassManager().GetClass(QStringLiteral("TCADPolyLine")), nullptr);
    EXPECT_EQ(ClassManager().GetClass(QStringLiteral("TPolyLine")), TPolyLine::StaticClass());

    // a copy keeps pieces AddEntity would refuse
    TPolyLine odd;
    // Goes through the underlying list and so past the check on kinds in AddEntity, which refuses
    // a circle.
    odd.AsList()->Add(new TCircle(TVec2(0, 0), 1));
    TPolyLine copy;
    copy.AssignFrom(&odd);
    EXPECT_EQ(pieces(copy), QStringLiteral("TCircle"));
}

// ---------------------------------------------------------------- hatches

TEST_F(CADPolyLineTest, HatchTakesClosedLoopsOnly)
{
    TPolyHatch hatch;
    EXPECT_TRUE(hatch.CheckValid());
    EXPECT_EQ(hatch.TypeID(), 18);

    auto open = threePieces();
    EXPECT_EQ(messageOf([&] { hatch.AddEntity(open.get()); }), QStringLiteral("填充图形添加子图错误"));
    auto segment = std::unique_ptr<TSegment>(seg(0, 0, 1, 0));
    EXPECT_EQ(messageOf([&] { hatch.AddEntity(segment.get()); }), QStringLiteral("填充图形添加子图错误"));
    EXPECT_EQ(hatch.EntityCount(), 0);

    auto loop = threePieces();
    loop->AddEntity(seg(0, 10, 0, 0));
    // Kept because release() below gives the loop to the hatch; the pointer is used later to open
    // the loop from inside it.
    TPolyLine* kept = loop.get();
    hatch.AddEntity(loop.release());
    auto inner = threePieces();
    inner->AddEntity(seg(0, 10, 0, 0));
    inner->SelfScale(0.5);
    hatch.AddEntity(inner.release());
    EXPECT_TRUE(hatch.CheckValid());
    expectRoundTrips(hatch);
    TMemoryStream ms;
    WritePacketWithID(ms, &hatch);
    EXPECT_EQ(ms.ToBytes().left(2), Bytes().put<uint16_t>(16018).b);

    // a loop opened later makes the hatch invalid; copies still take it
    static_cast<TSegment*>(kept->GetEntity(3))->SetEndPoint(TVec2(0, 1));
    // The loop now ends at (0,1), one unit from its start. A joint between pieces 9 and 10 long
    // could be up to 3 apart, so closure is judged more tightly than joints.
    EXPECT_FALSE(hatch.CheckValid());
    TPolyHatch copy;
    copy.AssignFrom(&hatch);
    EXPECT_EQ(copy.EntityCount(), 2);
    EXPECT_FALSE(hatch.DoUnion(&copy, 1));
    EXPECT_FALSE(hatch.SameWith(&copy, 1));

    // an imported loop stores in binary form; XML cannot name its class
    TPolyHatch imported;
    auto cadLoop = threePieces<TCADPolyLine>();
    cadLoop->AddEntity(seg(0, 10, 0, 0));
    imported.AddEntity(cadLoop.release());
    TMemoryStream bin;
    WritePacketWithID(bin, &imported);
    // Writing leaves the position at the end of the stream, so it must go back to the start before
    // reading.
    bin.SetPosition(0);
    TDataPacket* back = nullptr;
    ReadPacketWithID(bin, back);
    // Takes ownership before the assertion, so the object is freed even if the test stops there.
    std::unique_ptr<TDataPacket> owned(back);
    ASSERT_TRUE(dynamic_cast<TPolyHatch*>(back));
    EXPECT_EQ(static_cast<TPolyHatch*>(back)->GetEntity(0)->ClassType(), TCADPolyLine::StaticClass());
    TPolyHatch fromX;
    // Writing and reading both sit inside the expectation, so a throw from either step satisfies
    // it.
    EXPECT_THROW(fromXml(fromX, xmlOf(imported)), EAssertionFailed);
}

// ---------------------------------------------------------------- fills

namespace {

// A regular n-gon of radius 100 about the origin.
void nGon(TPoly& p, int n)
{
    // Runs counter-clockwise. The last end point is computed at the angle 2 * pi, so it meets the
    // first point only to within rounding, not bit for bit.
    for (int i = 0; i < n; ++i) {
        const double a = 2 * kPi * i / n, b = 2 * kPi * (i + 1) / n;
        p.Add(TVec2(100 * std::cos(a), 100 * std::sin(a)), TVec2(100 * std::cos(b), 100 * std::sin(b)), 0, false);
    }
}

// Straight segments from each point to the next.
void addPath(TPoly& p, std::initializer_list<TVec2> pts)
{
    // Nothing is closed automatically: a caller wanting a ring must repeat the first point at the
    // end of the list.
    const TVec2* prev = nullptr;
    for (const TVec2& q : pts) {
        if (prev)
            p.Add(*prev, q, 0, false);
        prev = &q;
    }
}

}  // namespace

TEST_F(CADPolyLineTest, FillLimitDecidesFillOrOutline)
{
    // An empty call means that nothing may be drawn. The limit is inclusive: 100 segments at a
    // limit of 100 are filled and 101 are outlined, while a limit of zero or below suppresses
    // drawing.
    struct Case {
        int segments, limit;
        QString call;
    } cases[] = {
        {100, 100, QStringLiteral("DrawFill")},
        {101, 100, QStringLiteral("DrawPolygon")},
        {3, 0, QString()},
        {3, -1, QString()},
    };
    // The limit is shared with other tests in the process, so the old value is kept to be put back
    // after the loop.
    const int saved = FillLimit;
    for (const Case& c : cases) {
        FillLimit = c.limit;
        TFill fill;
        nGon(fill, c.segments);
        fill.SetDrawID(7);
        TRecordingCanvas canvas;
        fill.Draw(canvas);
        if (c.call.isEmpty()) {
            EXPECT_TRUE(canvas.Log.isEmpty()) << c.limit;
            continue;
        }
        ASSERT_EQ(canvas.Log.size(), 1) << c.segments;
        const QString& line = canvas.Log[0];
        EXPECT_TRUE(line.startsWith(c.call + QStringLiteral(" 7 "))) << line.toStdString();
        // every segment as its start and end vertex
        EXPECT_EQ(line.count(QLatin1Char('(')), 2 * c.segments);
        if (c.call == QLatin1String("DrawPolygon")) {
            EXPECT_TRUE(line.endsWith(QStringLiteral("filled=0")));
        }
    }
    FillLimit = saved;

    TFill square;
    addPath(square, {TVec2(0, 0), TVec2(10, 0), TVec2(10, 10), TVec2(0, 0)});
    square.SetDrawID(2);
    TRecordingCanvas canvas;
    square.Draw(canvas);
    // Three edges log six points: each corner appears once as the end of an edge and once as the
    // start of the next.
    EXPECT_EQ(canvas.Log, QStringList{QStringLiteral("DrawFill 2 (0,0)(10,0)(10,0)(10,10)(10,10)(0,0) 0,0,0,255")});
}

// The chords a curved edge is laid as count once against the fill limit: a
// slot of two lines and two half circles of 64 chords each stays filled.
TEST_F(CADPolyLineTest, CurvedEdgesCountOnceAgainstTheFillLimit)
{
    // The limit is not set here, and the expected calls fit a limit of 100: 99 lines plus one
    // chord run count as 100 and fill, 100 plus one make 101 and are outlined, and 101 segments
    // flagged 9 are counted singly.
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> runs;  // (segments, flag) in ring order
        QString call;
    } cases[] = {
        {"slot", {{1, 0}, {64, FillChordFlag}, {1, 0}, {64, FillChordFlag}}, QStringLiteral("DrawFill")},
        {"99 lines and a circle", {{99, 0}, {128, FillChordFlag}}, QStringLiteral("DrawFill")},
        {"100 lines and a circle", {{100, 0}, {128, FillChordFlag}}, QStringLiteral("DrawPolygon")},
        {"101 chords of another flag", {{101, 9}}, QStringLiteral("DrawPolygon")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> flags;
        for (const auto& [n, flag] : c.runs)
            flags.insert(flags.end(), size_t(n), flag);
        TFill fill;
        const size_t n = flags.size();
        // The modulo makes the last end point identical to the first start point. All cases share
        // this round outline; only the flags tell lines from chords.
        auto at = [n](size_t k) {
            const double a = 2 * kPi * double(k % n) / double(n);
            return TVec2(100 * std::cos(a), 100 * std::sin(a));
        };
        for (size_t k = 0; k < n; ++k)
            fill.Add(at(k), at(k + 1), flags[k], false);
        // Makes sure that no segment was merged or dropped while adding, since the counts below
        // depend on it.
        ASSERT_EQ(fill.SegCnt(), int(n));
        TRecordingCanvas canvas;
        fill.Draw(canvas);
        ASSERT_EQ(canvas.Log.size(), 1);
        EXPECT_TRUE(canvas.Log[0].startsWith(c.call + QLatin1Char(' '))) << canvas.Log[0].left(40).toStdString();
        // The chords are counted as one only against the limit; when drawn, each still contributes
        // both of its end points.
        EXPECT_EQ(canvas.Log[0].count(QLatin1Char('(')), 2 * int(n));
    }
}

TEST_F(CADPolyLineTest, OutlineOfAFillLeavesOutItsSlits)
{
    // a square with a square hole joined to its right side by a slit at y = 5
    TFill fill;
    const TVec2 pts[] = {TVec2(0, 0), TVec2(10, 0), TVec2(10, 5), TVec2(6, 5), TVec2(6, 4), TVec2(4, 4),
                         TVec2(4, 6), TVec2(6, 6), TVec2(6, 5.5), TVec2(10, 5.5), TVec2(10, 10), TVec2(0, 10)};
    const int n = 12;
    for (int k = 0; k < n; ++k) {
        // Edge 2 is (10,5)-(6,5), leading in to the hole, and edge 8 is (6,5.5)-(10,5.5), leading
        // back out.
        const bool slit = k == 2 || k == 8;
        fill.Add(pts[k], pts[(k + 1) % n], slit ? FillSlitFlag : 0, false);
    }
    fill.SetDrawID(3);
    const int saved = FillLimit;
    // Below the ten edges that are not slits, so the outline is drawn instead of the fill.
    FillLimit = 5;
    TRecordingCanvas canvas;
    fill.Draw(canvas);
    FillLimit = saved;
    // open runs there and back, so closing each polygon adds no edge
    EXPECT_EQ(canvas.Log, (QStringList{
                              QStringLiteral("DrawPolygon 3 (0,0)(10,0)(10,5)(10,0) 0,0,0,255 filled=0"),
                              QStringLiteral("DrawPolygon 3 (6,5)(6,4)(4,4)(4,6)(6,6)(6,5.5)(6,6)(4,6)(4,4)(6,4) "
                                             "0,0,0,255 filled=0"),
                              QStringLiteral("DrawPolygon 3 (10,5.5)(10,10)(0,10)(0,0)(0,10)(10,10) "
                                             "0,0,0,255 filled=0"),
                          }));
    // a closed run is drawn as it is
    TFill ring;
    nGon(ring, 6);
    // A loose slit away from the hexagon: it must not be drawn, but its presence selects the
    // drawing by runs.
    ring.Add(TVec2(200, 0), TVec2(300, 0), FillSlitFlag, false);
    ring.SetDrawID(4);
    FillLimit = 2;
    TRecordingCanvas c2;
    ring.Draw(c2);
    FillLimit = saved;
    ASSERT_EQ(c2.Log.size(), 1);
    // One point for each hexagon edge, not the twelve that an outline without slits would log.
    EXPECT_EQ(c2.Log[0].count(QLatin1Char('(')), 6);
}

TEST_F(CADPolyLineTest, FillClosesOneGap)
{
    // three edges of a square: closed from the chain's end back to its start
    TFill u;
    addPath(u, {TVec2(0, 0), TVec2(10, 0), TVec2(10, 10), TVec2(0, 10)});
    EXPECT_TRUE(u.CheckValid());  // drawn whatever its shape
    // The check changes the polygon: three edges go in, and the fourth, (0,10)-(0,0), is appended.
    EXPECT_TRUE(u.RealCheckValid());
    ASSERT_EQ(u.SegCnt(), 4);
    EXPECT_VEC(u.GetPos(u.GetSeg(3).StartId), TVec2(0, 10), 0);
    EXPECT_VEC(u.GetPos(u.GetSeg(3).EndId), TVec2(0, 0), 0);

    // a clockwise chain is closed and then turned counter-clockwise
    TFill cw;
    addPath(cw, {TVec2(0, 0), TVec2(0, 10), TVec2(10, 10), TVec2(10, 0)});
    EXPECT_TRUE(cw.RealCheckValid());
    EXPECT_EQ(cw.SegCnt(), 4);
    EXPECT_TRUE(cw.isAntiClockWise());
    EXPECT_GT(cw.Area(), 0);

    // already closed: valid as it is, orientation normalised
    TFill closed;
    // Runs clockwise as given, so only the direction has to change and no edge is added.
    addPath(closed, {TVec2(0, 0), TVec2(0, 10), TVec2(10, 0), TVec2(0, 0)});
    EXPECT_TRUE(closed.RealCheckValid());
    EXPECT_GT(closed.Area(), 0);

    // two open chains, or a closing edge that crosses the chain: left as they were
    TFill two;
    addPath(two, {TVec2(0, 0), TVec2(10, 0)});
    addPath(two, {TVec2(20, 0), TVec2(30, 0), TVec2(30, 10)});
    TFill bow;
    // The first and third edges meet at (5,5), so adding (0,10)-(0,0) could not give a simple
    // outline.
    addPath(bow, {TVec2(0, 0), TVec2(10, 10), TVec2(10, 0), TVec2(0, 10)});
    for (TFill* f : {&two, &bow}) {
        // A successful check may add an edge or turn the polygon, so the bytes are compared to
        // show that a failed one leaves no trace.
        const QByteArray before = save(*f);
        EXPECT_FALSE(f->RealCheckValid());
        EXPECT_EQ(save(*f), before);
    }
}

TEST_F(CADPolyLineTest, FillStoredFormsAndHits)
{
    TFill fill;
    // A hexagon whose rightmost corner is (20,0), which puts the second hit test at (21,0) just
    // outside.
    addPath(fill, {TVec2(20, 0), TVec2(10, 17), TVec2(-10, 17), TVec2(-20, 0), TVec2(-10, -17), TVec2(10, -17),
                   TVec2(20, 0)});
    fill.SetColor(TByteColor{10, 20, 30, 40});
    EXPECT_EQ(fill.TypeID(), 32);
    EXPECT_TRUE(fill.InDot(TVec2(0, 0), 1e-5));
    EXPECT_FALSE(fill.InDot(TVec2(21, 0), 1e-5));
    expectRoundTrips(fill);
    TMemoryStream ms;
    WritePacketWithID(ms, &fill);
    // The stream id is independent of the type id: this class reports type 32 but is stored under
    // 16024.
    EXPECT_EQ(ms.ToBytes().left(2), Bytes().put<uint16_t>(16024).b);
    // the polygon's own form
    TPoly poly;
    // Copying into the base polygon and getting equal bytes shows that the fill stores nothing
    // beyond the polygon's own data.
    poly.AssignFrom(&fill);
    EXPECT_EQ(save(fill), save(poly));
}
