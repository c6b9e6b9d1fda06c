// The grid index of a collection against the tree: two collections holding
// the same children go through the same random edits (children added near
// and far, moved and put back, deleted, huge and touching boxes), one on the
// grid, one on the tree; every query must answer the same children in the
// same order.
#include "EntityCollectionQuery.h"
#include "Arc.h"
#include "Segment.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>
#include <vector>

namespace {

using TRng = std::mt19937_64;

// The answer as the children's places in the collection.
std::vector<int> Answer(TEntityCollectionQuery& q, const TARect& r)
{
    std::unordered_map<TEntity*, int> place;
    for (int i = 0; i < q.GetEntityCount(); ++i)
        place[q.GetEntity(i)] = i;
    TEntityList found;
    q.Query(r, found);
    std::vector<int> r2;
    for (TEntity* e : found)
        r2.push_back(place.count(e) ? place[e] : -1);
    return r2;
}

TEntity* Make(TRng& rng, double spread)
{
    std::uniform_real_distribution<double> u(-spread, spread), len(-300, 300);
    const double x = std::round(u(rng)), y = std::round(u(rng));
    switch (rng() % 8) {
    case 0: return new TSegment(TVec2(x, y), TVec2(x, y));  // a point: a box of no size
    case 1: return new TSegment(TVec2(x, y), TVec2(x + 50 * spread, y + len(rng)));  // across everything
    case 2: return new TArc(TVec2(x, y), 40 + std::abs(len(rng)), double(rng() % 360), 120);
    case 3: return new TSegment(TVec2(x, y), TVec2(x, y + len(rng)));
    default: return new TSegment(TVec2(x, y), TVec2(x + len(rng), y + len(rng)));
    }
}

TARect RandomQuery(TRng& rng, TEntityCollectionQuery& q, double spread)
{
    std::uniform_real_distribution<double> u(-spread, spread), size(0, 400);
    switch (rng() % 6) {
    case 0: {  // exactly a child's box: touching counts
        if (q.GetEntityCount() == 0)
            break;
        return q.GetEntity(int(rng() % uint64_t(q.GetEntityCount())))->Range();
    }
    case 1: return TARect(-1e300, -1e300, 1e300, 1e300);
    case 2: return TARect(5, 5, 4, 6);  // empty
    case 3: {
        const double x = u(rng), y = u(rng);
        return TARect(x, y, x + 20 * spread, y + size(rng));
    }
    default: break;
    }
    const double x = std::round(u(rng)), y = std::round(u(rng));
    return TARect(x, y, x + std::round(size(rng)), y + std::round(size(rng)));
}

// Adds the same new child to both.
void AddBoth(TEntityCollectionQuery& a, TEntityCollectionQuery& b, TEntity* e)
{
    a.AddEntity(e);
    b.AddEntity(static_cast<TEntity*>(e->NewCopy()));
}

void Move(TEntity* e, double dx, double dy)
{
    if (auto* s = dynamic_cast<TSegment*>(e))
        s->SetEndPoint(s->EndPoint() + TVec2(dx, dy));
    else if (auto* c = dynamic_cast<TArc*>(e))
        c->SetCenter(c->center() + TVec2(dx, dy));
}

}  // namespace

TEST(EntityGridIndex, AnswersAsTheTreeThroughRandomEdits)
{
    for (const int start : {0, 1, 30, 2000}) {
        TRng rng(uint64_t(start) + 7);
        TEntityCollectionQuery tree, grid;
        for (int i = 0; i < start; ++i)
            AddBoth(tree, grid, Make(rng, 5000));
        // put back in another order than added: the grid takes the tree's order
        for (int i = 0; i < start; i += 3) {
            tree.UpdateEntityIndex(tree.GetEntity(i));
            grid.UpdateEntityIndex(grid.GetEntity(i));
        }
        grid.UseGridIndex();
        for (int step = 0; step < 6000; ++step) {
            SCOPED_TRACE(testing::Message() << "start " << start << " step " << step);
            const int n = tree.GetEntityCount();
            switch (rng() % 10) {
            case 0: case 1: case 2:  // near, or (later) far beyond the first children
                AddBoth(tree, grid, Make(rng, step > 3000 ? 500000 : 5000));
                break;
            case 3: case 4:  // a child moved and put back
                if (n > 0) {
                    const int i = int(rng() % uint64_t(n));
                    const double dx = double(int(rng() % 2001) - 1000), dy = double(int(rng() % 201) - 100);
                    Move(tree.GetEntity(i), dx, dy);
                    Move(grid.GetEntity(i), dx, dy);
                    tree.UpdateEntityIndex(tree.GetEntity(i));
                    grid.UpdateEntityIndex(grid.GetEntity(i));
                }
                break;
            case 5:
                if (n > 0) {
                    const int i = int(rng() % uint64_t(n));
                    tree.DeleteEntity(i);
                    grid.DeleteEntity(i);
                }
                break;
            default: {
                const TARect r = RandomQuery(rng, tree, 5000);
                ASSERT_EQ(Answer(tree, r), Answer(grid, r));
            }
            }
        }
        EXPECT_EQ(Answer(tree, TARect(-1e300, -1e300, 1e300, 1e300)),
                  Answer(grid, TARect(-1e300, -1e300, 1e300, 1e300)));
        // emptied and filled again, the grid still answers as the tree
        tree.Reindex();
        grid.Reindex();
        for (int k = 0; k < 200; ++k) {
            const TARect r = RandomQuery(rng, tree, 5000);
            ASSERT_EQ(Answer(tree, r), Answer(grid, r));
        }
    }
}
