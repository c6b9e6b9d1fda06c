// Box queries on a million indexed entities: the drawing's quadtree against
// Boost.Geometry's R-tree over the same boxes and the same queries, in one run.
// The R-tree is bulk loaded, the way it answers fastest; one filled by single
// inserts, as the quadtree is, is shown beside it.
// Adding one by one: items that sweep outwards from a corner (a drawing read
// in the order it was drawn), so the root keeps having to take in more, at
// 10,000 and 100,000 items beside the R-tree's inserts of the same boxes; the
// time per item should not grow with the count.
#include "BasicFigures.h"
#include "SceneQueryer2D.h"

#include <benchmark/benchmark.h>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <memory>
#include <random>

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using BValue = std::pair<BBox, TEntity*>;

namespace {

constexpr int Entities = 1000000;
constexpr double World = 1e6;
constexpr double QuerySize = 5000;

struct Scene {
    std::vector<std::unique_ptr<TSegment>> segs;
    TQuadTreeSceneQueryer2D<TEntity> quad{std::make_shared<TAABBGetter>()};
    bgi::rtree<BValue, bgi::rstar<16>> rtree;
    bgi::rtree<BValue, bgi::rstar<16>> insertedRtree;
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
            TSegment* s = segs.back().get();
            const TARect r = s->Range();
            values.emplace_back(BBox(BPoint(r.X1(), r.Y1()), BPoint(r.X2(), r.Y2())), s);
        }
        for (auto& s : segs)
            quad.Add(s.get());
        rtree = bgi::rtree<BValue, bgi::rstar<16>>(values.begin(), values.end());  // packed bulk load
        for (const BValue& v : values)
            insertedRtree.insert(v);
        for (int i = 0; i < 1000; ++i) {
            const double x = pos(rng), y = pos(rng);
            queries.emplace_back(x, y, x + QuerySize, y + QuerySize);
        }
    }
};

Scene& TheScene()
{
    static Scene scene;
    return scene;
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

void QueryRTree(benchmark::State& state, const bgi::rtree<BValue, bgi::rstar<16>>& rtree)
{
    Scene& s = TheScene();
    std::vector<BValue> found;
    size_t i = 0, hits = 0;
    for (auto _ : state) {
        const TARect& q = s.queries[i++ % s.queries.size()];
        found.clear();
        rtree.query(bgi::intersects(BBox(BPoint(q.X1(), q.Y1()), BPoint(q.X2(), q.Y2()))), std::back_inserter(found));
        hits += found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void BM_BoostRTreeBoxQuery(benchmark::State& state) { QueryRTree(state, TheScene().rtree); }

void BM_BoostRTreeInsertedBoxQuery(benchmark::State& state) { QueryRTree(state, TheScene().insertedRtree); }

std::vector<TEntity*> Sorted(const std::vector<BValue>& values)
{
    std::vector<TEntity*> items;
    for (const BValue& v : values)
        items.push_back(v.second);
    std::sort(items.begin(), items.end());
    return items;
}

// All answer the same set for every query; a bench over wrong answers proves nothing.
void BM_SameAnswers(benchmark::State& state)
{
    Scene& s = TheScene();
    int64_t mismatches = 0;
    for (auto _ : state) {
        for (const TARect& q : s.queries) {
            std::vector<TEntity*> a;
            std::vector<BValue> b, c;
            s.quad.Query(q, a);
            const BBox box(BPoint(q.X1(), q.Y1()), BPoint(q.X2(), q.Y2()));
            s.rtree.query(bgi::intersects(box), std::back_inserter(b));
            s.insertedRtree.query(bgi::intersects(box), std::back_inserter(c));
            std::sort(a.begin(), a.end());
            mismatches += a != Sorted(b) || a != Sorted(c);
        }
    }
    state.counters["mismatches"] = static_cast<double>(mismatches);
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

void BM_QuadTreeAddSweepingOutwards(benchmark::State& state)
{
    const auto segs = SweepOutwards(int(state.range(0)));
    for (auto _ : state) {
        TQuadTreeSceneQueryer2D<TEntity> quad{std::make_shared<TAABBGetter>()};
        for (const auto& s : segs)
            quad.Add(s.get());
        benchmark::DoNotOptimize(quad.Count());
    }
    state.counters["s_per_item"] =
        benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_BoostRTreeInsertSweepingOutwards(benchmark::State& state)
{
    const auto segs = SweepOutwards(int(state.range(0)));
    for (auto _ : state) {
        bgi::rtree<BValue, bgi::rstar<16>> tree;
        for (const auto& s : segs) {
            const TARect r = s->Range();
            tree.insert(BValue(BBox(BPoint(r.X1(), r.Y1()), BPoint(r.X2(), r.Y2())), s.get()));
        }
        benchmark::DoNotOptimize(tree.size());
    }
    state.counters["s_per_item"] =
        benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_QuadTreeAddSweepingOutwards)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostRTreeInsertSweepingOutwards)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SameAnswers)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuadTreeBoxQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoostRTreeBoxQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoostRTreeInsertedBoxQuery)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
