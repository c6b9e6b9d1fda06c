// The polygon booleans (TCSG2D) beside CGAL's exact Boolean set operations
// on the same random pairs of simple polygons of 8, 32, 128 and 200
// vertices. The booleans compare every segment pair when they split the
// outlines; the sizes show where that quadratic step would fall behind.
#include "CSG2D.h"
#include "CSG2DRandomPairs.h"

#include <CGAL/Boolean_set_operations_2.h>
#include <CGAL/Polygon_with_holes_2.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <list>
#include <map>
#include <memory>

using namespace csgpairs;

namespace {

using PolygonWH = CGAL::Polygon_with_holes_2<K>;

struct Pair {
    Pts a, b;
    std::unique_ptr<TPoly> pa, pb;
    Polygon ea, eb;
};

TPoly* polyOf(const Pts& pts)
{
    auto* p = new TPoly();
    for (size_t i = 0; i < pts.size(); ++i)
        p->Add(pts[i], pts[(i + 1) % pts.size()], 0, false);
    return p;
}

// Eight clear crossing pairs per size, the same for every benchmark.
const std::vector<Pair>& pairsOf(size_t n)
{
    static std::map<size_t, std::vector<Pair>> cache;
    auto& v = cache[n];
    if (!v.empty())
        return v;
    Rng rng(1000 + n);
    while (v.size() < 8) {
        const double size = 50000;
        Pair p;
        p.a = randomPolygon(rng, n, 0, 0, size);
        for (int tries = 0; tries < 100; ++tries) {
            const double sx = std::round(std::uniform_real_distribution<double>(-0.4, 0.4)(rng) * size);
            const double sy = std::round(std::uniform_real_distribution<double>(-0.4, 0.4)(rng) * size);
            p.b = randomPolygon(rng, n, sx, sy, size);
            if (clearPair(p.a, p.b))
                break;
            p.b.clear();
        }
        if (p.b.empty())
            continue;
        p.pa.reset(polyOf(p.a));
        p.pb.reset(polyOf(p.b));
        p.ea = exact(p.a);
        p.eb = exact(p.b);
        v.push_back(std::move(p));
    }
    return v;
}

enum Op { kIntersect, kUnion, kDifference };

void runOurs(const Pair& p, Op op)
{
    std::unique_ptr<TPoly> r(op == kIntersect ? TCSG2D::Intersect(p.pa.get(), p.pb.get())
                             : op == kUnion   ? TCSG2D::Union(p.pa.get(), p.pb.get(), true, true)
                                              : TCSG2D::Difference(p.pa.get(), p.pb.get(), true, true, -1));
    benchmark::DoNotOptimize(r.get());
}

void runCGAL(const Pair& p, Op op)
{
    std::list<PolygonWH> out;
    if (op == kIntersect)
        CGAL::intersection(p.ea, p.eb, std::back_inserter(out));
    else if (op == kUnion) {
        PolygonWH u;
        CGAL::join(p.ea, p.eb, u);
        out.push_back(u);
    } else
        CGAL::difference(p.ea, p.eb, std::back_inserter(out));
    benchmark::DoNotOptimize(out.size());
}

void BM_CSG2D(benchmark::State& state)
{
    const auto& pairs = pairsOf(static_cast<size_t>(state.range(0)));
    const Op op = static_cast<Op>(state.range(1));
    for (auto _ : state)
        for (const Pair& p : pairs)
            runOurs(p, op);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pairs.size()));
}

void BM_CGAL(benchmark::State& state)
{
    const auto& pairs = pairsOf(static_cast<size_t>(state.range(0)));
    const Op op = static_cast<Op>(state.range(1));
    for (auto _ : state)
        for (const Pair& p : pairs)
            runCGAL(p, op);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pairs.size()));
}

// Both on the same pairs, back to back in each iteration, so that both meet
// the same load; judged by ours/CGAL, the ratio of their times (goal: at
// most 1.0). The time shown is ours.
void BM_Ratio(benchmark::State& state)
{
    const auto& pairs = pairsOf(static_cast<size_t>(state.range(0)));
    const Op op = static_cast<Op>(state.range(1));
    double ours = 0, cgal = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (const Pair& p : pairs)
            runCGAL(p, op);
        auto t1 = std::chrono::steady_clock::now();
        cgal += std::chrono::duration<double>(t1 - t0).count();
        t0 = std::chrono::steady_clock::now();
        for (const Pair& p : pairs)
            runOurs(p, op);
        t1 = std::chrono::steady_clock::now();
        const double s = std::chrono::duration<double>(t1 - t0).count();
        ours += s;
        state.SetIterationTime(s);
    }
    state.counters["ours/CGAL"] = ours / cgal;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pairs.size()));
}

void sizesAndOps(benchmark::internal::Benchmark* b)
{
    for (int n : {8, 32, 128, 200})
        for (int op : {kIntersect, kUnion, kDifference})
            b->Args({n, op});
    b->ArgNames({"n", "op"})->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_CSG2D)->Apply(sizesAndOps);
BENCHMARK(BM_CGAL)->Apply(sizesAndOps);
BENCHMARK(BM_Ratio)->Apply(sizesAndOps)->UseManualTime();

BENCHMARK_MAIN();
