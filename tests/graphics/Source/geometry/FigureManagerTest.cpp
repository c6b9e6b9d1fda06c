// The figure manager and its quadtree index: limits, identity of leaves,
// result order, nearest-entity ties and the collection forms of the queries.
#include "EntityTestKinds.h"
#include "FigureManager.h"
#include "RecordingCanvas.h"

#include <gtest/gtest.h>

namespace {
// Exact point equality for the expectations.
bool Same(const TVec2& a, const TVec2& b) { return a.X == b.X && a.Y == b.Y; }
}  // namespace

#include <algorithm>
#include <memory>
#include <random>

namespace {

// Entities put into owned are freed by the fixture, not by the manager. As owned is declared after
// fm, it is destroyed first, so at teardown the entities go while the manager still exists.
struct FigureFixture : ::testing::Test {
    void SetUp() override { RegisterTestKinds(); }
    TTestSeg* Seg(double x1, double y1, double x2, double y2)
    {
        auto* s = new TTestSeg(TVec2(x1, y1), TVec2(x2, y2));
        owned.emplace_back(s);
        return s;
    }
    TFigureManager fm;
    std::vector<std::unique_ptr<TEntity>> owned;
};

}  // namespace

TEST_F(FigureFixture, CoordinateLimitBoundsAcceptedBeyondRefused)
{
    // The limit applies to the coordinates: 1e8 itself is still indexed, 1.0000001e8 is not.
    struct Case {
        double x2;
        bool indexed;
    } cases[] = {{1e8, true}, {1.0000001e8, false}, {-1e8 + 1, true}};
    for (const Case& c : cases) {
        fm.ClearFigure();
        TTestSeg* s = Seg(0, 0, c.x2, 1);
        fm.AddEntity(s);
        EXPECT_EQ(fm.FigureCount(), 1);
        TEntityList found;
        // The entity's own box would find it if it had a leaf. No result together with a figure
        // count of 1 means that it was kept as a figure but left out of the index.
        fm.QueryEntityWithBlock(s->Range(), found);
        EXPECT_EQ(found.size(), c.indexed ? 1u : 0u) << c.x2;
    }
    // A re-index of one entity makes no limit test.
    fm.ClearFigure();
    TTestSeg* far = Seg(0, 0, 2e8, 1);
    fm.AddEntity(far);
    fm.Reindex(far);
    TEntityList found;
    EXPECT_EQ(fm.QueryEntityWithBlock(TARect(0, 0, 1, 1), found), 1);
    // Rebuilding the whole index applies the limit again, so the entity found a moment ago drops
    // out.
    fm.ReindexAll();
    EXPECT_EQ(fm.QueryEntityWithBlock(TARect(0, 0, 1, 1), found), 0);
}

TEST_F(FigureFixture, RemovalAfterGeometryChangeLeavesNoDanglingLeaf)
{
    TTestSeg* s = Seg(0, 0, 10, 0);
    fm.AddEntity(s);
    s->Move(TVec2(1000, 1000));  // the leaf still holds the old box
    // The present box starts at 1000 while the leaf still covers 0 to 10, so the removal cannot
    // rely on the entity's current position to find the leaf.
    fm.RemoveEntity(s);
    EXPECT_EQ(fm.Queryer().Count(), 0);
    TEntityList found;
    EXPECT_EQ(fm.QueryEntityWithBlock(TARect(-1, -1, 11, 1), found), 0);
    owned.clear();  // the entity is gone; a stale leaf would now dangle
    EXPECT_EQ(fm.QueryEntityWithBlock(TARect(-1e6, -1e6, 1e6, 1e6), found), 0);
}

TEST_F(FigureFixture, EmptyBoxStaysOutOfIndex)
{
    auto* empty = new TEntityCollection();
    owned.emplace_back(empty);
    fm.AddEntity(empty);
    EXPECT_EQ(fm.FigureCount(), 1);
    EXPECT_EQ(fm.Queryer().Count(), 0);
    // With nothing to enclose, the range keeps its inverted start values, the minimum above the
    // maximum.
    TARect r = fm.Range();
    EXPECT_EQ(r.X1(), 1e100);
    EXPECT_EQ(r.X2(), -1e100);
    fm.RemoveEntity(empty);
    EXPECT_EQ(fm.FigureCount(), 0);
}

TEST_F(FigureFixture, QueriesMatchScanInAddOrder)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> pos(-500, 500), len(0, 20);
    std::vector<TTestSeg*> segs;
    for (int i = 0; i < 3000; ++i) {
        double x = pos(rng), y = pos(rng);
        segs.push_back(Seg(x, y, x + len(rng), y + len(rng)));
        fm.AddEntity(segs.back());
    }
    // Some leave and come back, so add order differs from list order.
    for (int i = 0; i < 3000; i += 7) {
        // The leaf keeps the old box until Reindex runs, while the scan below uses the current
        // Range, so leaving out the re-index could make the two disagree. Reindex also moves the
        // segment to the end of the add order.
        segs[i]->Move(TVec2(3, 3));
        fm.Reindex(segs[i]);
    }
    for (int q = 0; q < 50; ++q) {
        double x = pos(rng), y = pos(rng), w = len(rng) * 5;
        TARect box(x, y, x + w, y + w);
        TEntityList found;
        fm.QueryEntityWithBlock(box, found);
        TEntityList expect;
        // A plain scan over all segments with the same meeting test gives the reference set.
        for (TTestSeg* s : segs)
            if (ARectsMeet(s->Range(), box))
                expect.push_back(s);
        // A sorted copy is compared with the reference as a set; found itself must keep its order
        // for the check below.
        auto sorted = found;
        std::sort(sorted.begin(), sorted.end());
        std::sort(expect.begin(), expect.end());
        ASSERT_EQ(sorted, expect);
        // add order: untouched ones (in list order) before the re-indexed ones
        bool seenReindexed = false;
        for (TEntity* e : found) {
            // The index is the creation position, and multiples of 7 were re-indexed above. Once
            // one of them has appeared, no untouched segment may follow; the order inside each
            // group is not checked.
            int idx = static_cast<int>(std::find(segs.begin(), segs.end(), e) - segs.begin());
            if (idx % 7 == 0)
                seenReindexed = true;
            else
                ASSERT_FALSE(seenReindexed);
        }
    }
    // Touching counts as meeting.
    TEntityList found;
    fm.ClearFigure();
    fm.AddEntity(Seg(0, 0, 10, 0));
    EXPECT_EQ(fm.QueryEntityWithBlock(TARect(10, 0, 20, 5), found), 1);
}

TEST_F(FigureFixture, NearestEntityTiesGoToFirstAdded)
{
    TTestSeg* a = Seg(0, 1, 10, 1);
    TTestSeg* b = Seg(0, -1, 10, -1);
    TTestSeg* far = Seg(0, 5, 10, 5);
    // a and b both lie 1 away from (5,0), so only the order of adding can decide, and b goes in
    // first. far is 5 away, beyond the limit of 2.
    fm.AddEntity(b);
    fm.AddEntity(a);
    fm.AddEntity(far);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fm.FindEntityWithBlock(TVec2(5, 0), 2), b);
    // nothing strictly below 2 LS
    EXPECT_EQ(fm.FindEntityWithBlock(TVec2(5, 0), 0.5), nullptr);
    // a filter hides b
    EXPECT_EQ(fm.FindEntityWithBlock(TVec2(5, 0), 2, [&](TEntity* e) { return e != b; }), a);
}

TEST_F(FigureFixture, CollectionsWholeOrReplacedByChildren)
{
    auto* coll = new TEntityCollection();
    owned.emplace_back(coll);
    coll->AddEntity(new TTestSeg(TVec2(0, 0), TVec2(1, 0)));
    coll->AddEntity(new TTestSeg(TVec2(100, 0), TVec2(101, 0)));
    fm.AddEntity(coll);
    TEntityList found{Seg(9, 9, 9, 9)};  // a caller's entry stays in front
    // The result is the length of the list, with the caller's entry included: just one child, the
    // one from x = 0 to 1, meets the box.
    EXPECT_EQ(fm.QueryEntityWithOutBlock(TARect(-1, -1, 2, 1), found), 2);
    EXPECT_EQ(found[1], coll->GetEntity(0));
    found.clear();
    // The collection is reported once as a whole, although only its first child lies in the box.
    EXPECT_EQ(fm.QueryEntityWithBlock(TARect(-1, -1, 2, 1), found), 1);
    EXPECT_EQ(found[0], coll);
    // The point is 0.01 away from the second child, within the limit of 0.1.
    EXPECT_EQ(fm.FindEntityWithoutBlock(TVec2(100.5, 0.01), 0.1), coll->GetEntity(1));
}

TEST_F(FigureFixture, UpdateEntityCopiesInPlaceAndReindexes)
{
    TTestSeg* s = Seg(0, 0, 1, 0);
    fm.AddEntity(s);
    int before = 0, after = 0;
    fm.OnBeforeUpdateEntity = [&](TObject*, TEntity*) { ++before; };
    fm.OnAfterUpdateEntity = [&](TObject*, TEntity*) { ++after; };
    TTestSeg moved(TVec2(50, 50), TVec2(51, 50));
    // The data is copied into s, so the pointer held by the manager stays valid. The two queries
    // below show that the index has followed to the new place.
    fm.UpdateEntity(s, &moved);
    EXPECT_TRUE(Same(s->sp, TVec2(50, 50)));
    TEntityList found;
    EXPECT_EQ(fm.QueryEntityWithBlock(TARect(49, 49, 52, 51), found), 1);
    // The result is 0 although found held an entry from the query before, so earlier entries are
    // not counted here, unlike in the query without blocks.
    EXPECT_EQ(fm.QueryEntityWithBlock(TARect(-1, -1, 2, 1), found), 0);
    EXPECT_EQ(before + after, 2);

    TEntityCollection other;
    try {
        fm.UpdateEntity(s, &other);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("类型不同，不允许切换"));
    }
    // Still 1: the type check comes before the hook, so a refused update is not announced.
    EXPECT_EQ(before, 1);
}

TEST_F(FigureFixture, ChangedFlagsRangeAndDraw)
{
    TTestSeg* a = Seg(0, 0, 5, 2);
    TTestSeg* b = Seg(-3, 1, 1, 7);
    fm.AddEntity(a);
    fm.AddEntity(b);
    TARect r = fm.Range();
    EXPECT_EQ(r.X1(), -3);
    EXPECT_EQ(r.Y2(), 7);
    fm.SetChanged(false);
    EXPECT_FALSE(fm.Changed());
    // The entity is moved directly, not through the manager, and still sets the manager's flag. It
    // now spans x from -2 to 2.
    b->Move(TVec2(1, 0));
    EXPECT_TRUE(fm.Changed());
    fm.SetChanged(false);
    fm.Scale(2);
    // Scaling reaches each entity: the end of a at x = 5 moves to 10, beyond the end of b at 4.
    EXPECT_EQ(fm.Range().X2(), 10);
    TRecordingCanvas canvas;
    fm.Draw(canvas);
    EXPECT_EQ(canvas.Log.size(), 2);
    // Two figures have the indexes 0 and 1, so 2 is the first one out of range.
    EXPECT_THROW(fm.GetFigures(2), EListError);
}
