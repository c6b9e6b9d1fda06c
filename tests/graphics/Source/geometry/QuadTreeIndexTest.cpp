// The quadtree index on its own, against a plain list kept in add order:
// splits down to the deepest level, removals from full nodes, a root that
// must grow, items added twice, and queries that take whole subtrees.
#include "EntityTestKinds.h"
#include "SceneQueryer2D.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

namespace {

struct QuadTreeIndex : ::testing::Test {
    void SetUp() override { RegisterTestKinds(); }

    TTestSeg* Seg(double x, double y, double dx, double dy)
    {
        owned.push_back(std::make_unique<TTestSeg>(TVec2(x, y), TVec2(x + dx, y + dy)));
        return owned.back().get();
    }
    void Add(TTestSeg* s)
    {
        index.Add(s);
        model.push_back(s);
    }
    // The oldest leaf of the item goes, as in the index.
    void Del(TTestSeg* s)
    {
        index.Del(s);
        auto it = std::find(model.begin(), model.end(), s);
        if (it != model.end())
            model.erase(it);
    }
    void Check(const TARect& q)
    {
        std::vector<TEntity*> expect;
        for (TTestSeg* s : model)
            if (ARectsMeet(s->Range(), q))
                expect.push_back(s);
        std::vector<TEntity*> found{nullptr};  // emptied by the query
        index.Query(q, found);
        ASSERT_EQ(found, expect) << q.X1() << " " << q.Y1() << " " << q.X2() << " " << q.Y2();
    }

    std::vector<std::unique_ptr<TTestSeg>> owned;
    std::vector<TTestSeg*> model;
    TQuadTreeSceneQueryer2D<TEntity> index{std::make_shared<TAABBGetter>()};
};

TEST_F(QuadTreeIndex, MatchesPlainListThroughEdits)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> wide(0, 1000), len(-15, 15), unit(0, 1);
    // Half the items crowd into a tiny corner, so nodes there reach the
    // deepest level and hold more than a split would leave.
    auto place = [&](TTestSeg*& s) {
        if (unit(rng) < 0.5)
            s = Seg(wide(rng), wide(rng), len(rng), len(rng));
        else
            s = Seg(unit(rng) * 0.01, unit(rng) * 0.01, unit(rng) * 0.001, 0);
    };
    auto queries = [&] {
        for (int i = 0; i < 40; ++i) {
            const double x = wide(rng) - 100, y = wide(rng) - 100, w = unit(rng) * unit(rng) * 600;
            Check(TARect(x, y, x + w, y + w));
        }
        Check(TARect(0, 0, 0.005, 0.005));   // inside the crowded corner
        Check(TARect(-1e4, -1e4, 1e4, 1e4));  // the whole tree at once
        Check(TARect(-1e4, -1e4, 500, 1e4));  // half of it, whole subtrees taken
        Check(TARect(2e4, 2e4, 3e4, 3e4));    // beyond everything
    };
    // Enough that nodes outgrow their room in the pool many times over and
    // the pool is compacted while items come in.
    for (int i = 0; i < 12000; ++i) {
        TTestSeg* s;
        place(s);
        Add(s);
    }
    queries();
    // Removals from full nodes, and some items back with a later place in the order.
    for (int i = 0; i < 12000; i += 3) {
        TTestSeg* s = model[(static_cast<size_t>(i) * 7919) % model.size()];
        Del(s);
        if (i % 2 == 0) {
            s->Move(TVec2(len(rng), len(rng)));
            Add(s);
        }
    }
    queries();
    // An item added twice has two leaves: found twice, and one Del takes the older.
    TTestSeg* twice = model[10];
    Add(twice);
    queries();
    Del(twice);
    queries();
    // A box outside the root makes the root grow and the tree be rebuilt.
    Add(Seg(5000, -3000, 1, 1));
    queries();
    Check(TARect(4990, -3010, 5010, -2990));
    EXPECT_EQ(index.Count(), static_cast<int>(model.size()));
    // Rebuild takes each item's box afresh.
    model.front()->Move(TVec2(7000, 7000));
    index.Rebuild();
    queries();
    Check(TARect(6000, 6000, 9000, 9000));
    // Removing an item that is not there changes nothing.
    Del(Seg(1, 1, 1, 1));
    queries();
    index.Clear();
    model.clear();
    EXPECT_EQ(index.Count(), 0);
    Check(TARect(-1e4, -1e4, 1e4, 1e4));
}

// Items added all at once (the tree built once) answer as when added one by
// one, in add order, and the index goes on taking single items and removals.
TEST_F(QuadTreeIndex, ItemsAddedTogetherAnswerInAddOrder)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> wide(-500, 5000), len(-20, 20);
    std::vector<TEntity*> batch;
    for (int i = 0; i < 5000; ++i) {
        TTestSeg* s = Seg(wide(rng), wide(rng) * (i % 3 ? 1 : 0.001), len(rng), len(rng));
        batch.push_back(s);
        model.push_back(s);
    }
    batch.push_back(batch[7]);  // twice: two leaves
    model.push_back(static_cast<TTestSeg*>(batch[7]));
    index.AddAll(batch);
    EXPECT_EQ(index.Count(), static_cast<int>(model.size()));
    auto queries = [&] {
        for (int i = 0; i < 30; ++i) {
            const double x = wide(rng), y = wide(rng), w = std::abs(len(rng)) * 40;
            Check(TARect(x, y, x + w, y + w));
        }
        Check(TARect(-1e5, -1e5, 1e5, 1e5));
    };
    queries();
    Add(Seg(9000, 9000, 1, 1));  // past the root
    Del(static_cast<TTestSeg*>(batch[3]));
    index.AddAll({});
    queries();
    EXPECT_EQ(index.Count(), static_cast<int>(model.size()));
}

TEST_F(QuadTreeIndex, ItemsWithManyLeavesLoseTheOldestFirst)
{
    // Items with up to four leaves at once, taken out one leaf at a time and
    // put back, among enough others that the item table regrows and the
    // tree is rebuilt in between: the index answers as the list in add order.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> wide(0, 1000), len(-20, 20);
    std::vector<TTestSeg*> some;
    for (int i = 0; i < 40; ++i)
        some.push_back(Seg(wide(rng), wide(rng), len(rng), len(rng)));
    auto check = [&] {
        for (int i = 0; i < 10; ++i) {
            const double x = wide(rng), y = wide(rng);
            Check(TARect(x - 150, y - 150, x + 150, y + 150));
        }
        Check(TARect(-1e4, -1e4, 1e4, 1e4));
    };
    for (int round = 0; round < 4; ++round) {
        // an item's leaves lie apart in the add order, with others between
        for (int k = 0; k <= round; ++k) {
            for (TTestSeg* s : some)
                Add(s);
            for (int i = 0; i < 1000; ++i)
                Add(Seg(wide(rng), wide(rng), len(rng), len(rng)));
        }
        check();
        for (size_t i = 0; i < some.size(); i += 2)
            Del(some[i]);
        check();
        index.Rebuild();
        check();
        for (size_t i = 1; i < some.size(); i += 3) {
            Del(some[i]);
            Add(some[i]);
        }
        check();
        for (TTestSeg* s : some)
            while (std::count(model.begin(), model.end(), s) > 0)
                Del(s);
        check();
        EXPECT_EQ(index.Count(), static_cast<int>(model.size()));
    }
}

TEST_F(QuadTreeIndex, LargeIndexGrowsItsRootTowardsEveryCorner)
{
    // A large index whose root must take in items coming in a sweep
    // outwards, far off in each direction in turn, then loses some and gets
    // some twice: found as in the plain list.
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> near(0, 100), len(-3, 3);
    for (int i = 0; i < 3000; ++i)
        Add(Seg(near(rng), near(rng), len(rng), len(rng)));
    const TVec2 far[] = {{1e5, 50}, {-3e6, 40}, {60, -7e4}, {20, 2.5e7}, {-9e5, -9e5}, {4e6, 4e6}};
    for (const TVec2& f : far) {
        for (int i = 0; i < 200; ++i)
            Add(Seg(f.X * (i + 1) / 200, f.Y * (i + 1) / 200, len(rng), len(rng)));
        Check(TARect(-1e8, -1e8, 1e8, 1e8));
        Check(TARect(f.X - 1e3, f.Y - 1e3, f.X + 1e3, f.Y + 1e3));
        Check(TARect(10, 10, 60, 60));
    }
    // a box reaching past the root on two sides at once
    Add(Seg(-5e7, -5e7, 1e8, 1e8));
    Check(TARect(0, 0, 1, 1));
    for (size_t i = 0; i < model.size(); i += 5)
        Del(model[i]);
    for (size_t i = 1; i < model.size(); i += 7)
        Add(model[i]);
    std::uniform_real_distribution<double> anywhere(-5e6, 5e6), size(0, 2e5);
    for (int i = 0; i < 50; ++i) {
        const double x = anywhere(rng), y = anywhere(rng), w = size(rng);
        Check(TARect(x, y, x + w, y + w));
    }
    Check(TARect(-1e8, -1e8, 1e8, 1e8));
    Check(TARect(0, 0, 100, 100));
    EXPECT_EQ(index.Count(), static_cast<int>(model.size()));
    // Rebuild after growth still takes every box afresh.
    index.Rebuild();
    Check(TARect(-1e8, -1e8, 1e8, 1e8));
    Check(TARect(0, 0, 100, 100));
}

TEST_F(QuadTreeIndex, RootGrowsStepByStepAndBeyondReachIsLaidOutAfresh)
{
    // A spiral outwards from a tiny start: every few items the root must
    // double, towards each side in turn; then boxes so far off that doubling
    // cannot reach them in reason (the tree is laid out afresh), and items
    // that were in the old roots taken out and edited afterwards.
    Add(Seg(0, 0, 1e-3, 1e-3));
    double r = 1e-2;
    for (int i = 0; i < 4000; ++i) {
        const double a = i * 0.7;
        r *= 1.004;
        Add(Seg(r * std::cos(a), r * std::sin(a), r / 50, -r / 70));
        if (i % 500 == 0)
            Check(TARect(-r, -r, r, r));
    }
    Check(TARect(-1e-2, -1e-2, 1e-2, 1e-2));
    Check(TARect(-1e9, -1e9, 1e9, 1e9));
    Add(Seg(1e200, -1e200, 1e190, 1e190));
    Add(Seg(-3e150, 2, 1, 1));
    Check(TARect(-1e300, -1e300, 1e300, 1e300));
    Check(TARect(0, 0, 1, 1));
    for (size_t i = 0; i < model.size(); i += 3)
        Del(model[i]);
    Add(model[5]);
    Check(TARect(-1e300, -1e300, 1e300, 1e300));
    Check(TARect(-0.05, -0.05, 0.05, 0.05));
    EXPECT_EQ(index.Count(), static_cast<int>(model.size()));
}

TEST_F(QuadTreeIndex, TreeLaidOutAgainKeepsTheBoxesItemsWereAddedWith)
{
    // Enough items added one by one, each further out, that the next query
    // lays the tree out afresh; an item moved without being taken out and
    // put back is still found where it was added, not where it lies now.
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> unit(0, 1), len(-5, 5);
    for (int i = 0; i < 9000; ++i) {
        const double reach = 10.0 + i;
        Add(Seg(reach * unit(rng), reach * unit(rng), len(rng), len(rng)));
    }
    TTestSeg* moved = model[4321];
    const TARect was = moved->Range();
    moved->Move(TVec2(50000, 50000));
    std::vector<TEntity*> found;
    index.Query(was, found);
    EXPECT_NE(std::find(found.begin(), found.end(), moved), found.end());
    index.Query(moved->Range(), found);
    EXPECT_EQ(std::find(found.begin(), found.end(), moved), found.end());
    // the rest as in the list, in add order
    for (int i = 0; i < 30; ++i) {
        const double x = unit(rng) * 9000, y = unit(rng) * 9000, w = unit(rng) * 800;
        if (!ARectsMeet(TARect(x, y, x + w, y + w), was) && !ARectsMeet(TARect(x, y, x + w, y + w), moved->Range()))
            Check(TARect(x, y, x + w, y + w));
    }
    // taken out by identity all the same
    Del(moved);
    index.Query(was, found);
    EXPECT_EQ(std::find(found.begin(), found.end(), moved), found.end());
    EXPECT_EQ(index.Count(), static_cast<int>(model.size()));
}

TEST_F(QuadTreeIndex, ItemsWaitingForTheNextLayoutAreEditedAsAnyOther)
{
    // Past a few thousand single additions the next query lays the tree out
    // afresh, and what comes in meanwhile waits outside the tree. Before any
    // query: waiting items and items in the tree taken out, items added
    // twice, items moved and put back into freed leaves. All answer as in
    // the plain list, in add order.
    std::mt19937 rng(41);
    std::uniform_real_distribution<double> wide(0, 5000), len(-8, 8), unit(0, 1);
    for (int i = 0; i < 9000; ++i)
        Add(Seg(wide(rng), wide(rng), len(rng), len(rng)));
    const std::vector<TTestSeg*> early(model.begin(), model.begin() + 4000), late(model.begin() + 5000, model.end());
    for (size_t i = 0; i < late.size(); i += 7)
        Del(late[i]);
    for (size_t i = 0; i < early.size(); i += 11)
        Del(early[i]);
    for (size_t i = 3; i < late.size(); i += 13)
        Add(late[i]);
    for (size_t i = 0; i < early.size(); i += 22) {
        early[i]->Move(TVec2(len(rng) * 100, len(rng) * 100));
        Add(early[i]);
    }
    EXPECT_EQ(index.Count(), static_cast<int>(model.size()));
    for (int i = 0; i < 40; ++i) {
        const double x = wide(rng) - 500, y = wide(rng) - 500, w = unit(rng) * unit(rng) * 2000;
        Check(TARect(x, y, x + w, y + w));
    }
    Check(TARect(-1e4, -1e4, 1e4, 1e4));
    // and once laid out, the index goes on as before
    Del(late[3]);
    Add(Seg(6000, 6000, 1, 1));
    Check(TARect(-1e4, -1e4, 1e4, 1e4));
}

TEST_F(QuadTreeIndex, LargeIndexBuiltAgainInTheMemoryTheLastOneGaveBack)
{
    // Large blocks given back are kept for the next index, their old
    // contents possibly still there: a second large index (leaf blocks,
    // item table, pages and the layout's scratch all of that size) built in
    // them answers as the plain list does.
    void* block = quadtree_memory::Take(size_t(5) << 20);
    std::memset(block, 0x5a, size_t(5) << 20);
    quadtree_memory::Give(block, size_t(5) << 20);
    void* again = quadtree_memory::Take(size_t(5) << 20);
    EXPECT_EQ(again, block);
    quadtree_memory::Give(again, size_t(5) << 20);

    std::mt19937 rng(43);
    std::uniform_real_distribution<double> wide(0, 1e5), len(-20, 20), unit(0, 1);
    for (int round = 0; round < 2; ++round) {
        TQuadTreeSceneQueryer2D<TEntity> big{std::make_shared<TAABBGetter>()};
        std::vector<TTestSeg*> list;
        for (int i = 0; i < 150000; ++i) {
            list.push_back(Seg(wide(rng) + round * 3e4, wide(rng), len(rng), len(rng)));
            big.Add(list.back());
        }
        for (size_t i = 0; i < list.size(); i += 5)
            big.Del(list[i]);
        for (int k = 0; k < 20; ++k) {
            const double x = wide(rng), y = wide(rng), w = unit(rng) * 3e3;
            const TARect q(x, y, x + w, y + w);
            std::vector<TEntity*> expect, found;
            for (size_t i = 0; i < list.size(); ++i)
                if (i % 5 != 0 && ARectsMeet(list[i]->Range(), q))
                    expect.push_back(list[i]);
            big.Query(q, found);
            ASSERT_EQ(found, expect) << "round " << round << ", box " << k;
        }
    }
}

TEST_F(QuadTreeIndex, BoundsInSinglePrecisionLoseNoAnswer)
{
    // Boxes a hair apart near 1e8, where floats are 8 apart: only exact tests
    // tell them. b is the far corner of everything, so no wider box hides a
    // node bound cut short by rounding.
    TTestSeg* a = Seg(1e8, 1e8, 0, 0);
    TTestSeg* b = Seg(1e8 + 0.5, 1e8 + 0.5, 0, 0);
    for (int i = 0; i < 100; ++i)
        Add(Seg(1e8 - 2000 + i * 19, 1e8 - 2000 + i * 19, 1, 1));
    Add(a);
    Add(b);
    Check(TARect(1e8 + 0.25, 1e8 + 0.25, 1e8 + 0.75, 1e8 + 0.75));  // b alone
    Check(TARect(1e8 - 0.5, 1e8 - 0.5, 1e8, 1e8));                  // a alone, touching
    Check(TARect(1e8 + 0.5, 1e8 + 0.5, 1e8 + 2, 1e8 + 2));          // b alone, touching
    Check(TARect(1e8 + 0.1, 1e8 + 0.1, 1e8 + 0.4, 1e8 + 0.4));      // between: none
    Check(TARect(1e8 - 2000, 1e8 - 2000, 1e8 + 2000, 1e8 + 2000));  // all
}

}  // namespace
