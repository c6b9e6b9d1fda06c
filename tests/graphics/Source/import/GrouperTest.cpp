// The clustering against the plain reference it replaced for speed: the same
// groups with their members in the same order, on drawings of mixed sizes.
#include "ExtractCADTool.h"
#include "Poly.h"
#include "SceneQueryer2D.h"
#include "Segment.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <unordered_set>

namespace {

// The breadth-first clustering over the quadtree index, hits in fill order,
// the entities that reach furthest filled first.
std::vector<std::vector<TEntity*>> Reference(const std::vector<TEntity*>& Entities, double eps)
{
    TQuadTreeSceneQueryer2D<TEntity> index(std::make_shared<TAABBGetter>());
    // Entities not yet in a group. Inserting here also drops nulls and repeats, so order keeps
    // just the first occurrence of each pointer.
    std::unordered_set<TEntity*> free;
    std::vector<TEntity*> order;
    for (TEntity* e : Entities)
        if (e && free.insert(e).second)
            order.push_back(e);
    // Left, bottom, right and top holders. The first entity takes all four slots, so the initial
    // sides of far are never compared; the strict tests leave a tie with the earlier entity.
    TEntity* extreme[4] = {};
    TARect far;
    for (TEntity* e : order) {
        const TARect r = e->Range();
        if (!extreme[0] || r.X1() < far.X1()) { extreme[0] = e; far.X1() = r.X1(); }
        if (!extreme[1] || r.Y1() < far.Y1()) { extreme[1] = e; far.Y1() = r.Y1(); }
        if (!extreme[2] || r.X2() > far.X2()) { extreme[2] = e; far.X2() = r.X2(); }
        if (!extreme[3] || r.Y2() > far.Y2()) { extreme[3] = e; far.Y2() = r.Y2(); }
    }
    // One entity can hold several sides, and this set keeps it from being indexed twice.
    std::unordered_set<TEntity*> added;
    for (TEntity* e : extreme)
        if (e && added.insert(e).second)
            index.Add(e);
    // The rest follow in input order. Fill order matters because it sets the order of hits, and so
    // the order of members in a group.
    for (TEntity* e : order)
        if (!added.count(e))
            index.Add(e);
    std::vector<std::vector<TEntity*>> groups;
    std::vector<TEntity*> found;
    for (TEntity* start : order) {
        // Nothing to erase means an earlier group has already taken this entity.
        if (!free.erase(start))
            continue;
        std::vector<TEntity*> g{start};
        std::deque<TEntity*> queue{start};
        while (!queue.empty()) {
            TARect box = queue.front()->Range();
            box.Extend(eps);
            index.Query(box, found);
            // Erasing from free claims the entity, so the start itself and hits seen before are
            // passed over and the loop ends.
            for (TEntity* e : found)
                if (free.erase(e)) {
                    g.push_back(e);
                    queue.push_back(e);
                }
            queue.pop_front();
        }
        groups.push_back(std::move(g));
    }
    return groups;
}

std::vector<std::vector<TEntity*>> Grouped(const std::vector<TEntity*>& entities, double eps)
{
    // The groups die with this vector on return, so their member lists are copied out for the
    // comparison.
    std::vector<std::unique_ptr<TGroup>> g;
    TGrouper::DoGroup(entities, g, eps);
    std::vector<std::vector<TEntity*>> r;
    for (auto& x : g)
        r.push_back(x->Entities());
    return r;
}

TEST(Grouper, SameGroupsAndOrderAsTheReference)
{
    std::mt19937 rnd(34);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<TEntity>> own;
        std::vector<TEntity*> list;
        // From 1 cluster in round 0 to 34 in round 11, each with 5 to 64 segments.
        const int clusters = 1 + round * 3;
        for (int c = 0; c < clusters; ++c) {
            const double cx = unit(rnd) * 200000, cy = unit(rnd) * 120000;
            const int n = 5 + static_cast<int>(unit(rnd) * 60);
            for (int k = 0; k < n; ++k) {
                // mostly short pieces, now and then a long one, or a point
                const double len = k % 17 == 0 ? unit(rnd) * 150000 : k % 11 == 0 ? 0 : unit(rnd) * 800;
                const double a = unit(rnd) * 6.283;
                const TVec2 p(cx + unit(rnd) * 5000, cy + unit(rnd) * 5000);
                own.emplace_back(new TSegment(p, TVec2(p.X + len * std::cos(a), p.Y + len * std::sin(a))));
                list.push_back(own.back().get());
            }
        }
        own.emplace_back(new TPoly);  // no box at all
        list.push_back(own.back().get());
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(list.size() / 2), nullptr);
        list.push_back(list[3]);  // twice
        // The shuffle stops short of the last element, so the repeated entry stays at the end,
        // behind its first occurrence.
        std::shuffle(list.begin(), list.end() - 1, rnd);
        for (double eps : {0.0, 1.0, 300.0, 1000.0, 8000.0, -50.0}) {
            SCOPED_TRACE(eps);
            // Nested vectors of pointers compare element by element, so a different order of
            // groups or members fails as well.
            EXPECT_EQ(Grouped(list, eps), Reference(list, eps));
        }
    }
}

TEST(Grouper, EdgeInputs)
{
    EXPECT_TRUE(Grouped({}, 1000).empty());
    EXPECT_TRUE(Grouped({nullptr}, 1000).empty());
    // all on one point, and far apart beyond any cell count
    TSegment a({5, 5}, {5, 5}), b({5, 5}, {5, 5}), c({1e15, -1e15}, {1e15 + 1, -1e15});
    // Even with eps 0 two coinciding points form one group, in input order.
    EXPECT_EQ(Grouped({&a, &b}, 0), (std::vector<std::vector<TEntity*>>{{&a, &b}}));
    // c lies about 1e15 away, so b joins a ahead of it although it comes later in the list: {a,
    // b}, then {c}.
    EXPECT_EQ(Grouped({&a, &c, &b}, 10), Reference({&a, &c, &b}, 10));
    // Here eps exceeds the gap of about 1e15, so both fall into one group.
    EXPECT_EQ(Grouped({&a, &c}, 1e16).size(), 1u);
}

} // namespace
