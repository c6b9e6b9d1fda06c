// The drawing's quadtree index beside Boost.Geometry's R-tree (R*, 16 per
// node) over the same boxes.
//
// Box queries: a million segments added to the quadtree one by one (Add, as
// a drawing is edited), the R-tree bulk loaded (packed, the way it answers
// fastest); an R-tree filled by single inserts is shown beside them. Once
// more than 4,096 additions (and more than half its leaves) have come in
// since the last layout, the quadtree only keeps what is added aside, and
// the first query after that lays the whole tree out in one pass: so the
// tree the queries are timed on is one laid out in one pass, as the packed
// R-tree is, not one grown entry by entry. That layout happens in the
// checking query before any timing. 1000 query boxes of 5000 x 5000 in a
// world of 10^6 x 10^6 (about 25 hits each). The query clocks hold the
// queries alone (5 x 1000 boxes a round and side), on indexes built before.
//
// Adding one by one: boxes that sweep outwards from a corner (a drawing read
// in the order it was drawn), so the root keeps having to take in more, at
// 10,000, 100,000 and 1,000,000 items, beside the R-tree's inserts of the same
// boxes. Each side's clock covers making the empty index, adding every item,
// answering one query box (a drawing read is then looked at; work an index
// leaves for later is paid there: for the quadtree the one-pass layout of
// what was added since it last laid itself out) and freeing it again. Both
// sides take their memory again from what the last round gave back (Boost
// through the heap, the quadtree through the large blocks it keeps); the
// quadtree's first fill of each size, before any other index of this
// program (so on memory not touched before), is printed apart and kept among
// the figures at the end.
//
// Before any timing, every query box gets the same set of items from every
// side, or the program stops with exit code 1 (the check is printed). The
// judged figures run the two sides in turns (A B A B ...), take the median of
// the rounds' ratios and come last:
//   box query: Boost's time over ours, so above 1 means ours is faster (goal >= 1.0);
//   adding: our time per item at 1,000,000 items over that at 10,000 (goal <= 1.5).
#include "BasicFigures.h"
#include "SceneQueryer2D.h"

#include <benchmark/benchmark.h>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "SideBySide.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using BValue = std::pair<BBox, TEntity*>;
using BTree = bgi::rtree<BValue, bgi::rstar<16>>;
using TQuad = TQuadTreeSceneQueryer2D<TEntity>;

namespace {

constexpr int Entities = 1000000;
constexpr double World = 1e6;
constexpr double QuerySize = 5000;

BBox ToBox(const TARect& r) { return BBox(BPoint(r.X1(), r.Y1()), BPoint(r.X2(), r.Y2())); }

BValue ValueOf(TSegment* s) { return BValue(ToBox(s->Range()), s); }

std::vector<TEntity*> Sorted(std::vector<TEntity*> items)
{
    std::sort(items.begin(), items.end());
    return items;
}

std::vector<TEntity*> Sorted(const std::vector<BValue>& values)
{
    std::vector<TEntity*> items;
    for (const BValue& v : values)
        items.push_back(v.second);
    return Sorted(std::move(items));
}

// The same set of items for every box from the quadtree and each R-tree, or the program stops:
// a time over wrong answers proves nothing. Returns the hits of all boxes.
size_t CheckSameAnswers(const char* what, TQuad& quad, const std::vector<const BTree*>& trees,
                        const std::vector<TARect>& boxes)
{
    size_t hits = 0, mismatches = 0;
    std::vector<TEntity*> a;
    for (const TARect& q : boxes) {
        quad.Query(q, a);
        hits += a.size();
        std::vector<TEntity*> mine = Sorted(a);
        if (&q == &boxes.front())
            sidebyside::Alter(mine);
        for (const BTree* t : trees) {
            std::vector<BValue> b;
            t->query(bgi::intersects(ToBox(q)), std::back_inserter(b));
            mismatches += mine != Sorted(b);
        }
    }
    std::printf("%s: %zu boxes, %zu hits, %zu boxes answered differently\n", what, boxes.size(), hits, mismatches);
    std::fflush(stdout);
    if (mismatches > 0)
        sidebyside::Stop(std::string(what) + ": the quadtree and the R-tree answer differently");
    return hits;
}

struct Scene {
    std::vector<std::unique_ptr<TSegment>> segs;
    TQuad quad{std::make_shared<TAABBGetter>()};
    BTree rtree;
    BTree insertedRtree;
    std::vector<TARect> queries;

    Scene()
    {
        std::mt19937_64 rng(20);
        std::uniform_real_distribution<double> pos(0, World), len(-100, 100);
        segs.reserve(Entities);
        std::vector<BValue> values;
        values.reserve(Entities);
        for (int i = 0; i < Entities; ++i) {
            const TVec2 a(pos(rng), pos(rng));
            segs.push_back(std::make_unique<TSegment>(a, a + TVec2(len(rng), len(rng))));
            values.push_back(ValueOf(segs.back().get()));
        }
        for (auto& s : segs)
            quad.Add(s.get());
        rtree = BTree(values.begin(), values.end());  // packed bulk load
        for (const BValue& v : values)
            insertedRtree.insert(v);
        for (int i = 0; i < 1000; ++i) {
            const double x = pos(rng), y = pos(rng);
            queries.emplace_back(x, y, x + QuerySize, y + QuerySize);
        }
        CheckSameAnswers("box queries on 1000000 segments", quad, {&rtree, &insertedRtree}, queries);
    }
};

Scene& TheScene()
{
    static Scene scene;
    return scene;
}

// All query boxes once; the hits, so that no side's work can be left out.
size_t QueryAll(TQuad& quad, const std::vector<TARect>& boxes, std::vector<TEntity*>& found)
{
    size_t hits = 0;
    for (const TARect& q : boxes) {
        quad.Query(q, found);
        hits += found.size();
    }
    return hits;
}

size_t QueryAll(const BTree& rtree, const std::vector<TARect>& boxes, std::vector<BValue>& found)
{
    size_t hits = 0;
    for (const TARect& q : boxes) {
        found.clear();
        rtree.query(bgi::intersects(ToBox(q)), std::back_inserter(found));
        hits += found.size();
    }
    return hits;
}

void BM_QuadTreeBoxQuery(benchmark::State& state)
{
    Scene& s = TheScene();
    std::vector<TEntity*> found;
    size_t i = 0, hits = 0;
    for (auto _ : state) {
        s.quad.Query(s.queries[i++ % s.queries.size()], found);
        hits += found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void QueryRTree(benchmark::State& state, const BTree& rtree)
{
    Scene& s = TheScene();
    std::vector<BValue> found;
    size_t i = 0, hits = 0;
    for (auto _ : state) {
        const TARect& q = s.queries[i++ % s.queries.size()];
        found.clear();
        rtree.query(bgi::intersects(ToBox(q)), std::back_inserter(found));
        hits += found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void BM_BoostRTreeBoxQuery(benchmark::State& state) { QueryRTree(state, TheScene().rtree); }

void BM_BoostRTreeInsertedBoxQuery(benchmark::State& state) { QueryRTree(state, TheScene().insertedRtree); }

// A round an iteration: all query boxes five times on the bulk-loaded R-tree,
// then on the quadtree. The time shown is the quadtree's.
void BM_QueryRatio(benchmark::State& state)
{
    Scene& s = TheScene();
    std::vector<TEntity*> mine;
    std::vector<BValue> theirs;
    std::vector<double> a, b, r;
    for (auto _ : state) {
        size_t ha = 0, hb = 0;
        const double boost = sidebyside::Seconds([&] {
            for (int k = 0; k < 5; ++k)
                ha += QueryAll(s.rtree, s.queries, theirs);
        });
        const double quad = sidebyside::Seconds([&] {
            for (int k = 0; k < 5; ++k)
                hb += QueryAll(s.quad, s.queries, mine);
        });
        if (ha != hb)
            sidebyside::Stop("box queries: " + std::to_string(hb) + " hits against " + std::to_string(ha));
        a.push_back(boost);
        b.push_back(quad);
        r.push_back(boost / quad);
        state.SetIterationTime(quad);
    }
    const sidebyside::TResult t{sidebyside::Median(a), sidebyside::Median(b), sidebyside::Median(r), int(r.size())};
    state.counters["speed_vs_boost"] = t.Ratio;
    sidebyside::Keep("box query speed on 1000000 segments (Boost's time / ours; 5000 queries a round)",
                     "Boost R-tree bulk loaded", "quadtree", t, ">= 1.0x");
}

// Boxes of a sweep outwards: each a little further from the origin than the last.
std::vector<std::unique_ptr<TSegment>> SweepOutwards(int count)
{
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(0, 1), len(-20, 20);
    std::vector<std::unique_ptr<TSegment>> segs;
    segs.reserve(count);
    for (int i = 0; i < count; ++i) {
        const double reach = 100.0 + 10.0 * i;
        const TVec2 a(reach * unit(rng), reach * unit(rng));
        segs.push_back(std::make_unique<TSegment>(a, a + TVec2(len(rng), len(rng))));
    }
    return segs;
}

// Seconds per item of making an index, adding every item one by one and
// freeing it, repeated until a million items have gone in, so that every size
// is timed over the same work.
constexpr size_t ItemsPerTiming = 1000000;

// Each returns the hits of its query boxes, for the caller to compare.
double QuadSecondsPerItem(const std::vector<std::unique_ptr<TSegment>>& segs, const TARect& look, size_t& hits)
{
    const size_t repeats = std::max<size_t>(1, ItemsPerTiming / segs.size());
    hits = 0;
    std::vector<TEntity*> found;
    const double s = sidebyside::Seconds([&] {
        for (size_t k = 0; k < repeats; ++k) {
            TQuad quad{std::make_shared<TAABBGetter>()};
            for (const auto& seg : segs)
                quad.Add(seg.get());
            quad.Query(look, found);
            hits += found.size();
        }
    });
    return s / static_cast<double>(repeats * segs.size());
}

double BoostSecondsPerItem(const std::vector<std::unique_ptr<TSegment>>& segs, const TARect& look, size_t& hits)
{
    const size_t repeats = std::max<size_t>(1, ItemsPerTiming / segs.size());
    hits = 0;
    std::vector<BValue> found;
    const double s = sidebyside::Seconds([&] {
        for (size_t k = 0; k < repeats; ++k) {
            BTree tree;
            for (const auto& seg : segs)
                tree.insert(ValueOf(seg.get()));
            found.clear();
            tree.query(bgi::intersects(ToBox(look)), std::back_inserter(found));
            hits += found.size();
        }
    });
    return s / static_cast<double>(repeats * segs.size());
}

// Query boxes over the swept area: small ones near the start, larger ones further out.
std::vector<TARect> SweepQueries(int count)
{
    std::mt19937_64 rng(8);
    std::uniform_real_distribution<double> unit(0, 1);
    const double reach = 100.0 + 10.0 * count;
    std::vector<TARect> boxes;
    for (int i = 0; i < 300; ++i) {
        const double x = reach * unit(rng), y = reach * unit(rng), w = reach * 0.02 * unit(rng);
        boxes.emplace_back(x, y, x + w, y + w);
    }
    boxes.emplace_back(-1e9, -1e9, 1e9, 1e9);
    return boxes;
}

// A round an iteration: at each size the quadtree, then the R-tree. Kept:
// ours against the R-tree's at each size (shown), and ours at the larger
// sizes against ours at 10,000 (judged). The time shown is the quadtree's at
// the largest size.
void BM_AddOneByOne(benchmark::State& state)
{
    const int sizes[] = {10000, 100000, 1000000};
    std::vector<std::vector<std::unique_ptr<TSegment>>> swept;
    std::vector<TARect> looks;
    std::vector<double> firstFills;
    for (int n : sizes) {
        swept.push_back(SweepOutwards(n));
        looks.push_back(SweepQueries(n)[0]);
        TQuad quad{std::make_shared<TAABBGetter>()};
        std::vector<TEntity*> found;
        const double first = sidebyside::Seconds([&] {
            for (const auto& seg : swept.back())
                quad.Add(seg.get());
            quad.Query(looks.back(), found);
        });
        // Before the timed rounds, where an index may build in memory the last one gave back.
        std::printf("quadtree's first fill of %d items in this process (one run, shown only): %.4f s per million items\n",
                    n, 1e6 * first / n);
        firstFills.push_back(1e6 * first / n);
        BTree tree;
        for (const auto& seg : swept.back())
            tree.insert(ValueOf(seg.get()));
        CheckSameAnswers(("added one by one, " + std::to_string(n) + " items").c_str(), quad, {&tree},
                         SweepQueries(n));
    }
    constexpr size_t n = std::size(sizes);
    std::vector<double> quad[n], boost[n], vsBoost[n], vsSmallest[n];
    for (auto _ : state) {
        double q[n];
        for (size_t i = 0; i < n; ++i) {
            size_t qh = 0, bh = 0;
            q[i] = QuadSecondsPerItem(swept[i], looks[i], qh);
            const double b = BoostSecondsPerItem(swept[i], looks[i], bh);
            if (qh != bh)
                sidebyside::Stop("adding one by one: " + std::to_string(qh) + " hits against " + std::to_string(bh));
            quad[i].push_back(q[i]);
            boost[i].push_back(b);
            vsBoost[i].push_back(q[i] / b);
        }
        for (size_t i = 1; i < n; ++i)
            vsSmallest[i].push_back(q[i] / q[0]);
        state.SetIterationTime(q[n - 1] * static_cast<double>(sizes[n - 1]));
    }
    // Times are printed per million items added (seconds), the same figure as microseconds per item.
    const int rounds = static_cast<int>(quad[0].size());
    for (size_t i = 0; i < n; ++i) {
        const sidebyside::TResult t{1e6 * sidebyside::Median(quad[i]), 1e6 * sidebyside::Median(boost[i]),
                                    sidebyside::Median(vsBoost[i]), rounds};
        state.counters["us_per_item_" + std::to_string(sizes[i])] = t.A;
        sidebyside::Keep("adding one by one at " + std::to_string(sizes[i]) +
                             " items, per million items added (ours / Boost's)",
                         "quadtree", "Boost R-tree", t, "shown only");
    }
    for (size_t i = 0; i < n; ++i)
        sidebyside::Keep("quadtree's first fill of " + std::to_string(sizes[i]) +
                             " items in this process, on untouched memory, per million items (one run; against the "
                             "rounds' median)",
                         "first fill", "rounds' median", {firstFills[i], 1e6 * sidebyside::Median(quad[i]),
                                                          firstFills[i] / (1e6 * sidebyside::Median(quad[i])), 1},
                         "shown only");
    for (size_t i = 1; i < n; ++i) {
        const sidebyside::TResult t{1e6 * sidebyside::Median(quad[i]), 1e6 * sidebyside::Median(quad[0]),
                                    sidebyside::Median(vsSmallest[i]), rounds};
        sidebyside::Keep("quadtree adding one by one, per million items added, at " + std::to_string(sizes[i]) +
                             " items / at 10000",
                         ("quadtree at " + std::to_string(sizes[i])).c_str(), "quadtree at 10000", t, "<= 1.5x");
    }
}

}  // namespace

// First, so that its first fills meet no memory another index gave back.
BENCHMARK(BM_AddOneByOne)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(sidebyside::Rounds(5));
BENCHMARK(BM_QuadTreeBoxQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoostRTreeBoxQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoostRTreeInsertedBoxQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryRatio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(sidebyside::Rounds(21));

int main(int argc, char** argv)
{
    return sidebyside::Main(argc, argv);
}
