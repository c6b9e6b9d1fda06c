// Box queries on a million indexed entities: the drawing's quadtree against
// Boost.Geometry's R-tree over the same boxes, in one run.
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

void BM_BoostRTreeBoxQuery(benchmark::State& state)
{
    Scene& s = TheScene();
    std::vector<BValue> found;
    size_t i = 0, hits = 0;
    for (auto _ : state) {
        const TARect& q = s.queries[i++ % s.queries.size()];
        found.clear();
        s.rtree.query(bgi::intersects(BBox(BPoint(q.X1(), q.Y1()), BPoint(q.X2(), q.Y2()))), std::back_inserter(found));
        hits += found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

// Both answer the same set for every query; a bench over wrong answers proves nothing.
void BM_SameAnswers(benchmark::State& state)
{
    Scene& s = TheScene();
    int64_t mismatches = 0;
    for (auto _ : state) {
        for (const TARect& q : s.queries) {
            std::vector<TEntity*> a;
            std::vector<BValue> b;
            s.quad.Query(q, a);
            s.rtree.query(bgi::intersects(BBox(BPoint(q.X1(), q.Y1()), BPoint(q.X2(), q.Y2()))), std::back_inserter(b));
            std::vector<TEntity*> bb;
            for (auto& v : b)
                bb.push_back(v.second);
            std::sort(a.begin(), a.end());
            std::sort(bb.begin(), bb.end());
            mismatches += a != bb;
        }
    }
    state.counters["mismatches"] = static_cast<double>(mismatches);
}

}  // namespace

BENCHMARK(BM_SameAnswers)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuadTreeBoxQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoostRTreeBoxQuery)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
