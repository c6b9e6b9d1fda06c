// The rewriting on hand-made raw documents: block content, colour and layer
// inheritance, closed and frozen layers, mirrored insertions, clips,
// self-inserting blocks, viewports and the ".qzdwg" path.
#include "Arc.h"
#include "CADConverter.h"
#include "CADHatch.h"
#include "CADPolyLine.h"
#include "CirclePoint.h"
#include "ImportTestUtil.h"
#include "Prompt.h"
#include "TestEnv.h"
#include "WindsorContainer.h"

#include <QFile>

#include <cmath>
#include <map>

namespace {

const TByteColor Red(255, 0, 0, 255), Green(0, 255, 0, 255), Blue(0, 0, 255, 255);

// A hatch loop: the square of the given side with its lower left corner at (x, y).
TEntityCollection* SquareLoop(double x, double y, double side)
{
    auto* loop = new TEntityCollection();
    const TVec2 c[] = {TVec2(x, y), TVec2(x + side, y), TVec2(x + side, y + side), TVec2(x, y + side)};
    // The index wraps by % 4, so the last segment returns to the first corner and the loop is
    // closed. The corners run counterclockwise for boundaries and holes alike, which leaves
    // turning the holes round to the converter.
    for (int k = 0; k < 4; ++k)
        loop->AsList()->Add(new TSegment(c[k], c[(k + 1) % 4]));
    return loop;
}

// Each test gets a new fixture with an empty document, to which SetUp adds the red layer "0" and
// the model space block. A test fills Model and further blocks through the helpers, calls Run
// once, and then reads the outcome from the document's top-level entities, or from a layout or
// block.
class RawDoc : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterCADConverter();
        Layer(QStringLiteral("0"), Red);
        Model = Block(QStringLiteral("*Model_Space"));
    }
    // The description is more than a remark: the markers "$#Close" and "$#Freeze" in it are how a
    // raw layer says that it is closed or frozen.
    TLayer* Layer(const QString& name, const TByteColor& c, const QString& desc = QString())
    {
        auto* l = new TLayer();
        l->Name = name;
        l->Color = c;
        l->Description = desc;
        Doc.AddLayer(l);
        return l;
    }
    TBlock* Block(const QString& name, const TVec2& origin = TVec2())
    {
        auto* b = new TBlock();
        b->SetName(name);
        b->SetOrigin(origin);
        Doc.AddBlock(b);
        return b;
    }
    template <class T>
    T* Put(TEntityCollection* c, T* e, const QString& layer = QStringLiteral("0"), int stateBits = 0)
    {
        e->SetLayerName(layer);
        // Overwrites whatever state the entity had, so a state set before Put is lost. Set it
        // through stateBits or on the returned pointer afterwards.
        e->SetState(stateBits);
        c->AsList()->Add(e);
        return e;
    }
    // Just the X scale can be chosen, and -1 gives an insertion mirrored left to right. The
    // reference is returned so that a test can still set its state or handle before Run.
    TBlockReference* Insert(TEntityCollection* c, const QString& block, const TVec2& at, double sx = 1,
                            const QString& layer = QStringLiteral("0"))
    {
        auto* r = new TBlockReference();
        r->SetName(block);
        r->SetPosition(at);
        r->SetXScale(sx);
        r->SetYScale(1);
        return Put(c, r, layer);
    }
    void Run()
    {
        TCADConverter conv;
        // Rewrites the document in place. Entities may be replaced on the way, as a hatch is by a
        // fill, so tests fetch them again afterwards and do not rely on the pointers they put in.
        conv.Rewrite(&Doc);
    }
    // An unchecked cast without a range test of its own; the tests assert TopCount before they
    // index.
    TEntity* Top(int i) { return static_cast<TEntity*>(Doc.Entities().Items(i)); }
    int TopCount() { return Doc.Entities().Count(); }

    TDocument Doc;
    TBlock* Model = nullptr;
};

} // namespace

TEST_F(RawDoc, LayerZeroInheritsAndNamedLayersKeepTheirOwn)
{
    Layer(QStringLiteral("A"), Green);
    Layer(QStringLiteral("B"), Blue);
    TBlock* b = Block(QStringLiteral("B1"));
    // Layer "0" inside a block stands for the layer of the insertion, so this segment must turn
    // green like "A" and not red like "0". The next one names its own layer and stays blue.
    Put(b, new TSegment(TVec2(0, 0), TVec2(10, 0)), QStringLiteral("0"), 2);  // by layer on "0"
    Put(b, new TSegment(TVec2(0, 5), TVec2(10, 5)), QStringLiteral("B"), 2);  // by layer on "B"
    Insert(Model, QStringLiteral("B1"), TVec2(100, 0), 1, QStringLiteral("A"))->SetState(2);
    Run();
    ASSERT_EQ(TopCount(), 1);
    auto* r = dynamic_cast<TBlockReference*>(Top(0));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->EntityCount(), 2);
    EXPECT_EQ(r->GetEntity(0)->Color().Color, Green.Color);  // the insertion's layer colour
    EXPECT_EQ(r->GetEntity(1)->Color().Color, Blue.Color);
    // Expanded content is held in model coordinates: the start at 0 has been moved by the
    // insertion point to 100.
    EXPECT_EQ(static_cast<TSegment*>(r->GetEntity(0))->startPoint().X, 100);
    EXPECT_EQ(r->ColorMethod(), 1);
    EXPECT_FALSE(r->GetStateSet(1));
}

TEST_F(RawDoc, ClosedAndFrozenLayers)
{
    Layer(QStringLiteral("Off"), Green, QStringLiteral("$#Close"));
    Layer(QStringLiteral("Ice"), Green, QStringLiteral("$#Freeze"));
    Layer(QStringLiteral("On"), Blue);
    TBlock* b = Block(QStringLiteral("B1"));
    Put(b, new TSegment(TVec2(0, 0), TVec2(10, 0)), QStringLiteral("0"));   // dropped: inherits the close
    Put(b, new TSegment(TVec2(0, 5), TVec2(10, 5)), QStringLiteral("On"));  // stays
    Put(b, new TSegment(TVec2(0, 9), TVec2(10, 9)), QStringLiteral("Ice"));
    // Closing a layer hides what lies on it, including block content that inherits it, but the
    // insertion is still opened and its segment on "On" survives.
    Insert(Model, QStringLiteral("B1"), TVec2(0, 0), 1, QStringLiteral("Off"));  // still expanded
    Put(Model, new TSegment(TVec2(0, 0), TVec2(1, 1)), QStringLiteral("Off"));
    Put(Model, new TSegment(TVec2(0, 0), TVec2(1, 1)), QStringLiteral("Ice"));
    // Freezing goes further: an insertion on a frozen layer is dropped whole, even though the
    // block holds a segment on a visible layer. Together with the two loose segments dropped
    // above, that leaves one top-level entity.
    Insert(Model, QStringLiteral("B1"), TVec2(0, 0), 1, QStringLiteral("Ice"));
    Run();
    ASSERT_EQ(TopCount(), 1);
    auto* r = dynamic_cast<TBlockReference*>(Top(0));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->EntityCount(), 1);
    EXPECT_EQ(r->GetEntity(0)->LayerName(), QStringLiteral("On"));
}

TEST_F(RawDoc, SmallArcsGoInBlocksOnlyAndPointsStay)
{
    TBlock* b = Block(QStringLiteral("B1"));
    Put(b, new TArc(TVec2(0, 0), 1.9, 0, 90));
    Put(b, new TArc(TVec2(0, 0), 2.5, 0, 90));
    Insert(Model, QStringLiteral("B1"), TVec2(0, 0));
    // The same radius as the arc dropped from the block, but placed directly in model space, where
    // the size rule does not apply. The limit lies somewhere between 1.9 and 2.5.
    Put(Model, new TArc(TVec2(50, 0), 1.9, 0, 90));
    Put(Model, new TPointFigure(TVec2(3, 3)));
    Run();
    ASSERT_EQ(TopCount(), 3);  // a POINT is drawn too
    auto* r = dynamic_cast<TBlockReference*>(Top(0));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->EntityCount(), 1);
    EXPECT_DOUBLE_EQ(static_cast<TArc*>(r->GetEntity(0))->Radius(), 2.5);
    EXPECT_DOUBLE_EQ(static_cast<TArc*>(Top(1))->Radius(), 1.9);
}

TEST_F(RawDoc, MirroredInsertionTurnsTheArc)
{
    TBlock* b = Block(QStringLiteral("B1"));
    Put(b, new TArc(TVec2(10, 0), 5, 30, 60));
    Insert(Model, QStringLiteral("B1"), TVec2(100, 0), -1);
    Run();
    ASSERT_EQ(TopCount(), 1);
    auto* a = static_cast<TArc*>(static_cast<TBlockReference*>(Top(0))->GetEntity(0));
    // Mirroring left to right maps an angle a to 180 - a, so the start goes from 30 to 150 and the
    // end from 90 to 90. The direction of travel turns round, hence the sweep of -60. The centre
    // goes to 100 - 10 = 90.
    EXPECT_NEAR(a->StartAngle(), 150, 1e-9);
    EXPECT_NEAR(a->SweepAngle(), -60, 1e-9);
    EXPECT_NEAR(a->center().X, 90, 1e-9);
}

TEST_F(RawDoc, AttributeDefinitionsShowTheirTagOnlyAtTopLevel)
{
    TBlock* b = Block(QStringLiteral("B1"));
    auto* ad = new TAttributeDefinition();
    ad->SetTag(QStringLiteral("TAG"));
    ad->SetText(QStringLiteral("default"));
    ad->SetHeight(2);
    ad->SetWidth(2);
    ad->SetVector(TVec2(1, 0));
    Put(b, ad);
    Put(b, new TSegment(TVec2(0, 0), TVec2(5, 0)));
    Insert(Model, QStringLiteral("B1"), TVec2(0, 0));
    auto* top = new TAttributeDefinition();
    top->SetTag(QStringLiteral("TOP"));
    top->SetText(QStringLiteral("x"));
    top->SetHeight(2);
    top->SetWidth(2);
    top->SetVector(TVec2(1, 0));
    Put(Model, top);
    Run();
    ASSERT_EQ(TopCount(), 2);
    // The definition inside the block is gone and just the segment is left, so a default text does
    // not show up in an insertion.
    EXPECT_EQ(static_cast<TBlockReference*>(Top(0))->EntityCount(), 1);
    EXPECT_EQ(static_cast<TText*>(Top(1))->Text(), QStringLiteral("TOP"));
}

TEST_F(RawDoc, BlockOriginAndHatchesBecomePolygons)
{
    TBlock* b = Block(QStringLiteral("B1"), TVec2(5, 5));
    auto* h = new TMiddleHatch();
    auto* loop = new TEntityCollection();
    loop->AsList()->Add(new TSegment(TVec2(5, 5), TVec2(15, 5)));
    loop->AsList()->Add(new TSegment(TVec2(15, 5), TVec2(15, 15)));
    // Closes the top of the loop by a half circle from (15, 15) over (10, 20) to (5, 15), so the
    // hatch reaches up to y = 20 before the block origin is taken off.
    loop->AsList()->Add(new TArc(TVec2(10, 15), 5, 0, 180));
    loop->AsList()->Add(new TSegment(TVec2(5, 15), TVec2(5, 5)));
    h->AsList()->Add(loop);
    Put(b, h, QStringLiteral("0"), 2);
    Insert(Model, QStringLiteral("B1"), TVec2(0, 0));
    Run();
    // The origin (5, 5) is subtracted from the content and then reset to zero, so that it cannot
    // be applied a second time on insertion. The lower left corner moves from 5 to 0 and the top
    // from 20 to 15.
    EXPECT_EQ(b->Origin().X, 0);
    ASSERT_EQ(b->EntityCount(), 1);
    auto* f = dynamic_cast<TFill*>(b->GetEntity(0));
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->Filled());
    EXPECT_EQ(f->ColorMethod(), 1);
    // Three straight edges, plus at least six chords for the half circle. The exact number is left
    // open, so a finer division of arcs does not break the test.
    EXPECT_GE(f->SegCnt(), 3 + 6);
    TARect r = f->Range();
    EXPECT_NEAR(r.BottomLeft.X, 0, 1e-9);
    EXPECT_NEAR(r.TopRight.Y, 15, 1e-6);
}

// Holes of a hatch, apart, side by side, in a row, corners in line, a grid,
// and touching the boundary along an edge, at a corner or each other at a
// corner: one fill holds the boundary and every hole as closed rings of their
// own (no slit), the holes running against the boundary, so the fill's point
// test (a winding sum) and its area leave each hole out.
TEST_F(RawDoc, HatchHolesAreRingsOfTheFill)
{
    struct TCase {
        const char* name;
        std::vector<std::pair<TVec2, double>> holes;  // lower left corner, side
    };
    const TCase cases[] = {
        {"three apart", {{TVec2(60, 40), 10}, {TVec2(20, 38), 10}, {TVec2(40, 70), 10}}},
        {"two side by side", {{TVec2(20, 40), 20}, {TVec2(60, 40), 20}}},
        {"three in a row", {{TVec2(10, 40), 10}, {TVec2(40, 40), 10}, {TVec2(70, 40), 10}}},
        {"a grid of four", {{TVec2(20, 20), 20}, {TVec2(60, 20), 20}, {TVec2(20, 60), 20}, {TVec2(60, 60), 20}}},
        {"one along the left edge", {{TVec2(0, 40), 20}}},
        {"one in the lower left corner", {{TVec2(0, 0), 30}}},
        {"two corner to corner", {{TVec2(20, 20), 30}, {TVec2(50, 50), 30}}},
    };
    // each case a hatch of its own, 200 apart
    const int n = int(std::size(cases));
    for (int k = 0; k < n; ++k) {
        // The hatches are 100 wide and 200 apart, which leaves gaps of 100. No two can touch, and
        // the left edge alone tells which case a fill belongs to.
        const TVec2 o(200.0 * k, 0);
        auto* h = new TMiddleHatch();
        h->AsList()->Add(SquareLoop(o.X, o.Y, 100));
        for (const auto& [at, side] : cases[k].holes)
            h->AsList()->Add(SquareLoop(o.X + at.X, o.Y + at.Y, side));
        Put(Model, h);
    }
    Run();
    ASSERT_EQ(TopCount(), n);
    for (int k = 0; k < n; ++k) {
        const TCase& c = cases[k];
        SCOPED_TRACE(c.name);
        const TVec2 o(200.0 * k, 0);
        TFill* f = nullptr;  // the one in this case's place
        // Looks the fill up by its left edge and not by index, so the test does not rely on the
        // order in which the converter emits fills.
        for (int i = 0; i < n; ++i)
            if (auto* t = dynamic_cast<TFill*>(Top(i)); t && std::abs(t->Range().BottomLeft.X - o.X) < 1)
                f = t;
        ASSERT_TRUE(f);
        // Four segments for the boundary and four for each hole, so three holes give 16. Cutting a
        // slit to a hole or merging a hole with the boundary would change the number.
        ASSERT_EQ(f->SegCnt(), 4 * int(1 + c.holes.size()));
        // Expected values start from the bare square and are adjusted per hole: "three apart" ends
        // at area 10000 - 300 = 9700 and edge length 400 + 120 = 520.
        double area = 100 * 100, edges = 400;
        for (const auto& [at, side] : c.holes) {
            area -= side * side;
            edges += 4 * side;
        }
        EXPECT_NEAR(std::abs(f->Area()), area, 1e-6);
        // the fill's own point test (picking)
        for (const auto& [at, side] : c.holes)
            EXPECT_FALSE(f->InDot(o + at + TVec2(side / 2, side / 2), 1e-6)) << at.X << "," << at.Y;
        // The point (95, 5) lies outside the holes of all the cases, so it must count as filled in
        // each.
        EXPECT_TRUE(f->InDot(o + TVec2(95, 5), 1e-6));
        double kept = 0;
        for (int i = 0; i < f->SegCnt(); ++i) {
            const TSeg2D s = f->GetSeg(i);
            EXPECT_NE(s.Flag, FillSlitFlag) << i;
            kept += (f->GetVertex(s.EndId).Pos - f->GetVertex(s.StartId).Pos).Length();
        }
        // A hole that touches the boundary still counts with its full outline: "one along the left
        // edge" gives 400 + 80 = 480, although one side of it lies on the boundary.
        EXPECT_NEAR(kept, edges, 1e-6);
    }
}

TEST_F(RawDoc, SelfInsertingBlocksStop)
{
    TBlock* a = Block(QStringLiteral("A"));
    TBlock* b = Block(QStringLiteral("B"));
    Put(a, new TSegment(TVec2(0, 0), TVec2(5, 0)));
    Insert(a, QStringLiteral("B"), TVec2(1, 0));
    Put(b, new TSegment(TVec2(0, 1), TVec2(5, 1)));
    Insert(b, QStringLiteral("A"), TVec2(1, 0));  // A -> B -> A
    Insert(a, QStringLiteral("A"), TVec2(2, 0));  // A -> A
    Insert(Model, QStringLiteral("A"), TVec2(0, 0));
    Run();
    ASSERT_EQ(TopCount(), 1);
    auto* r = static_cast<TBlockReference*>(Top(0));
    // While A is being expanded, an insertion of A met directly or through B is skipped; otherwise
    // the expansion would not end. The same block may still occur again elsewhere, as the check is
    // on nesting.
    ASSERT_EQ(r->EntityCount(), 2);  // A's segment and B (with B's segment only)
    EXPECT_EQ(static_cast<TBlockReference*>(r->GetEntity(1))->EntityCount(), 1);
}

TEST_F(RawDoc, ClipsKeepTheFirstBoundaryOfAnInsertion)
{
    TBlock* b = Block(QStringLiteral("B1"));
    Put(b, new TSegment(TVec2(0, 0), TVec2(1, 0)));
    Put(b, new TSegment(TVec2(50, 50), TVec2(51, 50)));
    auto* clips = new TMiddleClipList();
    for (const TVec2& far : {TVec2(10, 10), TVec2(100, 100)}) {
        auto* c = new TMiddleClip_Rect();
        c->SetStartPoint(TVec2(-1, -1));
        c->SetEndPoint(far);
        // This name is matched with the handle "1A" given to the insertion below, not with the
        // name of the inserted block, which is "B1".
        c->SetBlockName(QStringLiteral("1A"));
        clips->AsList()->Add(c);
    }
    Put(Model, clips);
    Insert(Model, QStringLiteral("B1"), TVec2(0, 0))->SetHandle(QStringLiteral("1A"));
    Run();
    ASSERT_EQ(TopCount(), 1);
    // The first rectangle reaches from -1 to 10 and keeps the segment at the origin alone. Had the
    // second one, up to 100, replaced it, both segments would remain and the count would be 2.
    EXPECT_EQ(static_cast<TBlockReference*>(Top(0))->EntityCount(), 1);  // the far segment is clipped
}

TEST_F(RawDoc, ViewportWithoutHeightPlacesUnscaled)
{
    Put(Model, new TSegment(TVec2(0, 0), TVec2(10, 0)));
    auto* lo = new TLayout();
    auto* vp = new TViewPort();
    vp->SetCenter(TVec3(5, 0, 0));
    vp->SetWidth(100);
    // The scale of a viewport is its height over its view height, here 0 / 100, which would shrink
    // the content to a point. The fallback is scale 1, so x = 10 lands at 5 + (10 - 5) = 10.
    vp->SetHeight(0);
    vp->SetViewCenter(TVec2(5, 0));
    vp->SetViewHeight(100);
    lo->ViewPorts()->Add(vp);
    Doc.Layouts().Add(lo);
    Run();
    ASSERT_EQ(lo->Entities()->EntityCount(), 1);
    EXPECT_EQ(static_cast<TSegment*>(lo->Entities()->GetEntity(0))->EndPoint().X, 10);
}

TEST(CADConverterService, TransientAndQzdwgReadByTheGivenPath)
{
    RegisterCADConverter();
    auto a = GlobalContainer()->ResolveAs<ICADConverter>(QStringLiteral("CADConverter"));
    auto b = GlobalContainer()->ResolveAs<ICADConverter>();
    ASSERT_TRUE(a && b);
    // Resolving by name and by interface alone must both work, and each call must create its own
    // converter, so that callers do not share one object.
    EXPECT_NE(a.get(), b.get());

    TDocument src;
    auto* l = new TLayer();
    l->Name = QStringLiteral("0");
    src.AddLayer(l);
    src.AddEntity(new TSegment(TVec2(0, 0), TVec2(3, 4)));
    // mixed case: the file exists only under this exact name
    const QString path = TestEnv::Root() + QStringLiteral("/Plan.QzDwg.bak");
    src.SaveToFile(path);
    TDocument doc;
    // The suffix ".qzdwg" is recognised in any case and also when something follows it, as in
    // Plan.QzDwg.bak. The file must then be opened by the path as given; a lowercased copy would
    // not be found on a case-sensitive file system.
    a->TransFromDWG(path, &doc, false, false);
    EXPECT_EQ(doc.Entities().Count(), 1);
}

// Model space seen through a viewport at twice its size: what reaches past the
// paper window ends on it, what lies inside keeps its ends.
TEST_F(RawDoc, ViewportContentEndsOnThePaperWindow)
{
    Put(Model, new TSegment(TVec2(0, 0), TVec2(100, 0)));   // through both sides
    Put(Model, new TSegment(TVec2(50, 5), TVec2(100, 5)));  // out on the right only
    Put(Model, new TSegment(TVec2(40, -5), TVec2(60, -5))); // wholly inside
    Put(Model, new TArc(TVec2(50, -20), 25, 0, 180));      // both ends below, crossing the sides
    auto* pl = new TCADPolyLine();
    pl->AsList()->Add(new TSegment(TVec2(0, 2), TVec2(45, 2)));
    pl->AsList()->Add(new TSegment(TVec2(45, 2), TVec2(45, 100)));
    pl->AsList()->Add(new TSegment(TVec2(45, 100), TVec2(200, 100)));  // outside: dropped
    Put(Model, pl);
    Put(Model, new TSegment(TVec2(0, 50), TVec2(100, 50)));  // outside the window
    auto* lo = new TLayout();
    auto* vp = new TViewPort();
    vp->SetCenter(TVec3(200, 100, 0));
    vp->SetWidth(80);
    vp->SetHeight(40);
    vp->SetViewCenter(TVec2(50, 0));
    // The scale is 40 / 20 = 2, so in model space the window spans x 30..70 and y -10..10. That is
    // why the segment at y = 50 vanishes and the first one is cut to 30..70.
    vp->SetViewHeight(20);
    lo->ViewPorts()->Add(vp);
    Doc.Layouts().Add(lo);
    Run();
    // paper window x 160..240, y 80..120; model (x, y) -> (200 + 2 (x - 50), 100 + 2 y)
    TEntityCollection* out = lo->Entities();
    // Three segments, the arc and the polyline. The cut polyline stays one entity and is not
    // broken up into loose segments.
    ASSERT_EQ(out->EntityCount(), 5);
    std::map<double, TSegment*> segs;  // by start y
    TArc* arc = nullptr;
    TCADPolyLine* poly = nullptr;
    for (int i = 0; i < out->EntityCount(); ++i) {
        if (auto* s = dynamic_cast<TSegment*>(out->GetEntity(i)))
            segs[s->startPoint().Y] = s;
        arc = arc ? arc : dynamic_cast<TArc*>(out->GetEntity(i));
        poly = poly ? poly : dynamic_cast<TCADPolyLine*>(out->GetEntity(i));
    }
    // Segments sharing a start y would overwrite each other in the map, so the size proves that
    // all three are distinct. It has to be checked before the at calls below, which throw when a
    // key is absent.
    ASSERT_EQ(segs.size(), 3u);
    auto ends = [](TSegment* s) {
        return std::vector<double>{s->startPoint().X, s->startPoint().Y, s->EndPoint().X, s->EndPoint().Y};
    };
    auto near = [](const std::vector<double>& got, const std::vector<double>& want) {
        // ASSERT_EQ leaves just this lambda and not the test, and it requires a void return type.
        // It keeps the loop from reading past the end of want.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], want[i], 1e-9) << i;
    };
    near(ends(segs.at(100)), {160, 100, 240, 100});
    near(ends(segs.at(110)), {200, 110, 240, 110});
    near(ends(segs.at(90)), {180, 90, 220, 90});
    // the arc (centre (200, 60), radius 50) now runs from (240, 90) to (160, 90)
    ASSERT_NE(arc, nullptr);
    EXPECT_NEAR(arc->GetStartPoint().X, 240, 1e-9);
    EXPECT_NEAR(arc->GetStartPoint().Y, 90, 1e-9);
    EXPECT_NEAR(arc->GetEndPoint().X, 160, 1e-9);
    EXPECT_NEAR(arc->GetEndPoint().Y, 90, 1e-9);
    // At the window sides the arc is 40 across and 30 up from its centre, an angle of about 36.87
    // degrees. That much is cut off at both ends, leaving about 106.26 of the 180 degrees.
    EXPECT_NEAR(arc->SweepAngle(), 180 - 2 * std::atan2(30, 40) * 180 / M_PI, 1e-9);
    // the polyline keeps two pieces, each ending on the window
    ASSERT_NE(poly, nullptr);
    ASSERT_EQ(poly->EntityCount(), 2);
    near(ends(static_cast<TSegment*>(poly->GetEntity(0))), {160, 104, 190, 104});
    // The second piece is cut at the top: model y = 100 would map to 300, far above the window
    // edge at 120.
    near(ends(static_cast<TSegment*>(poly->GetEntity(1))), {190, 104, 190, 120});
}
