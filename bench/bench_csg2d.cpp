// The polygon booleans (TCSG2D) beside CGAL's exact Boolean set operations
// on the same random pairs of simple polygons of 8, 32, 128, 200, 500 and
// 2,000 vertices. Up to 200 the polygons are CGAL's random_polygon_2 over
// random points (long edges across the whole square, many crossings); that
// maker untangles by 2-opt moves and takes minutes at 500, so the 500 and
// 2,000 polygons are wavy rings instead: random radii about a centre by
// ascending angle, simple by construction and made in linear time (short
// edges, a few dozen crossings). At 500 and 2,000 the pairs are also made of
// combs: long teeth side by side on a base whose bottom is two edges across
// the whole width, the other comb's teeth between the first's and its base
// across the first's teeth, so that each long edge crosses hundreds of the
// other's (a crossing count linear in the size). The sizes show whether a
// step of the booleans grows faster than CGAL's sweep, on short edges and on
// long ones.
//
// Each clock holds the operations on eight pairs, from inputs made before
// (ours from TPoly outlines, CGAL's from exact Polygon_2s) to the result
// (ours a TPoly, CGAL's a list of polygons with holes); neither side's input
// building is timed. Before timing, every pair's results are compared as the
// exact test does: the result's loops of ours close (every vertex of degree
// two), its area is CGAL's to 1e-6, it has as many outer loops and holes, and
// its vertices and CGAL's are the same points to 1e-3 both ways. The check is
// printed; a difference stops the program with exit code 1
// (KORVANE_BENCH_INJECT_FAULT=1 alters the area of ours to see it). The judged
// ratio runs the sides in turns, a round an iteration, and prints the ratio
// of the sides' median times last (goal: at most 1.0).
#include "CSG2D.h"
#include "CSG2DRandomPairs.h"
#include "PolyTestUtil.h"

#include "SideBySide.h"

#include <CGAL/Boolean_set_operations_2.h>
#include <CGAL/Polygon_with_holes_2.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <list>
#include <map>
#include <utility>
#include <vector>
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

// Sizes above this are made as wavy rings.
constexpr size_t kLargestRandom = 200;

// A simple polygon of n integer vertices in the square [x0, x0+size]^2: a
// ring about its centre whose radius wanders with two slow waves and a
// jitter of 1 % per vertex, the vertices at ascending angles.
Pts wavyRing(Rng& rng, size_t n, double x0, double y0, double size)
{
    std::uniform_real_distribution<double> u(-1, 1), phase(0, 2 * M_PI);
    const double cx = x0 + size / 2, cy = y0 + size / 2, R = 0.36 * size;
    const double p3 = phase(rng), p7 = phase(rng);
    Pts pts;
    for (size_t k = 0; k < n; ++k) {
        const double a = 2 * M_PI * (double(k) + 0.3 * u(rng)) / double(n);
        const double r = R * (1 + 0.15 * std::sin(3 * a + p3) + 0.08 * std::sin(7 * a + p7) + 0.01 * u(rng));
        pts.emplace_back(std::round(cx + r * std::cos(a)), std::round(cy + r * std::sin(a)));
    }
    return pts;
}

Pts makePolygon(Rng& rng, size_t n, double x0, double y0, double size)
{
    return n > kLargestRandom ? wavyRing(rng, n, x0, y0, size) : randomPolygon(rng, n, x0, y0, size);
}

// The kinds of pairs: random polygons (up to 200) or wavy rings; combs.
enum Shape { kRandomOrRing, kComb };
const char* const ShapeNames[] = {"", " (combs)"};

// Eight clear crossing pairs per size and shape, the same for every benchmark.
const std::vector<Pair>& pairsOf(size_t n, Shape shape = kRandomOrRing)
{
    static std::map<std::pair<size_t, Shape>, std::vector<Pair>> cache;
    auto& v = cache[{n, shape}];
    if (!v.empty())
        return v;
    Rng rng(1000 + n + 7919 * size_t(shape));
    // rings and combs grow with their vertex count, so that their edges keep clear of the other outline
    const double size = n > kLargestRandom ? 250.0 * double(n) : 50000;
    std::uniform_real_distribution<double> u(0, 1);
    auto first = [&] { return shape == kComb ? comb(rng, n, 0, 0, size) : makePolygon(rng, n, 0, 0, size); };
    // a comb half a pitch over, its base across the first's teeth; another
    // polygon anywhere over the first
    auto other = [&] {
        if (shape == kComb)
            return comb(rng, n, std::round(combPitch(n, size) / 2), std::round(size * (0.4 + 0.1 * u(rng))), size);
        const double sx = std::round((0.8 * u(rng) - 0.4) * size), sy = std::round((0.8 * u(rng) - 0.4) * size);
        return makePolygon(rng, n, sx, sy, size);
    };
    while (v.size() < 8) {
        Pair p;
        p.a = first();
        for (int tries = 0; tries < 100; ++tries) {
            p.b = other();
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

// (a small run: up to 500, combs of 500)
const std::vector<int> kSizes = sidebyside::Small() ? std::vector<int>{8, 32, 200, 500}
                                                    : std::vector<int>{8, 32, 128, 200, 500, 2000};
// The sizes also timed on combs.
const std::vector<int> kCombSizes = sidebyside::Small() ? std::vector<int>{500} : std::vector<int>{500, 2000};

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
    const auto& pairs = pairsOf(static_cast<size_t>(state.range(0)), static_cast<Shape>(state.range(2)));
    const Op op = static_cast<Op>(state.range(1));
    for (auto _ : state)
        for (const Pair& p : pairs)
            runOurs(p, op);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pairs.size()));
}

void BM_CGAL(benchmark::State& state)
{
    const auto& pairs = pairsOf(static_cast<size_t>(state.range(0)), static_cast<Shape>(state.range(2)));
    const Op op = static_cast<Op>(state.range(1));
    for (auto _ : state)
        for (const Pair& p : pairs)
            runCGAL(p, op);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pairs.size()));
}

const char* const OpNames[] = {"intersection", "union", "difference"};

// Both on the same pairs in turns, a round an iteration; the ratio of the
// median times, ours/CGAL, is kept (goal: at most 1.0). The time shown is ours.
void BM_Ratio(benchmark::State& state)
{
    const auto& pairs = pairsOf(static_cast<size_t>(state.range(0)), static_cast<Shape>(state.range(2)));
    const Op op = static_cast<Op>(state.range(1));
    std::vector<double> a, b, r;
    for (auto _ : state) {
        const double cgal = sidebyside::Seconds([&] {
            for (const Pair& p : pairs)
                runCGAL(p, op);
        });
        const double ours = sidebyside::Seconds([&] {
            for (const Pair& p : pairs)
                runOurs(p, op);
        });
        a.push_back(ours);
        b.push_back(cgal);
        r.push_back(ours / cgal);
        state.SetIterationTime(ours);
    }
    const sidebyside::TResult t{sidebyside::Median(a), sidebyside::Median(b), sidebyside::Median(r), int(r.size())};
    state.counters["ours/CGAL"] = t.Ratio();
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pairs.size()));
    sidebyside::Keep(std::string(OpNames[op]) + " of 8 pairs of " + std::to_string(state.range(0)) + " vertices" +
                         ShapeNames[state.range(2)],
                     "TCSG2D", "CGAL", t, "<= 1.0x");
}

// ---------------------------------------------------------------- the check

struct TShape {
    double Area = 0;
    int Outer = 0, Holes = 0;
    bool Closed = true;
    std::vector<TVec2> Vertices;
};

TShape ShapeOfOurs(const TPoly* p)
{
    TShape s;
    if (!p)
        return s;
    const figtest::TLoops l = figtest::loopsOf(*p);
    s.Closed = l.degreeTwo;
    s.Area = l.total();
    s.Outer = l.outer();
    s.Holes = l.holes();
    for (int i = 0; i < p->SegCnt(); ++i)
        s.Vertices.push_back(p->GetPos(p->GetSeg(i).StartId));
    return s;
}

TShape ShapeOfCGAL(const std::list<PolygonWH>& out)
{
    TShape s;
    auto add = [&s](const Polygon& poly) {
        for (auto v = poly.vertices_begin(); v != poly.vertices_end(); ++v)
            s.Vertices.emplace_back(CGAL::to_double(v->x()), CGAL::to_double(v->y()));
    };
    for (const PolygonWH& pwh : out) {
        ++s.Outer;
        K::FT a = pwh.outer_boundary().area();
        add(pwh.outer_boundary());
        for (auto h = pwh.holes_begin(); h != pwh.holes_end(); ++h) {
            ++s.Holes;
            a += h->area();  // holes run clockwise
            add(*h);
        }
        s.Area += CGAL::to_double(a);
    }
    return s;
}

// Vertices of a with no vertex of b within tol.
int Unmatched(const std::vector<TVec2>& a, const std::vector<TVec2>& b, double tol)
{
    int n = 0;
    for (const TVec2& p : a) {
        bool found = false;
        for (const TVec2& q : b)
            if (std::abs(p.X - q.X) <= tol && std::abs(p.Y - q.Y) <= tol) {
                found = true;
                break;
            }
        n += !found;
    }
    return n;
}

// Every pair of every size and operation, ours against CGAL's; false on any
// difference, each printed.
bool CheckAlike()
{
    int compared = 0, differ = 0;
    std::vector<std::pair<int, Shape>> inputs;
    for (int n : kSizes)
        inputs.emplace_back(n, kRandomOrRing);
    for (int n : kCombSizes)
        inputs.emplace_back(n, kComb);
    for (const auto& [n, shape] : inputs)
        for (int op : {kIntersect, kUnion, kDifference}) {
            const auto& pairs = pairsOf(static_cast<size_t>(n), shape);
            for (size_t k = 0; k < pairs.size(); ++k) {
                const Pair& p = pairs[k];
                std::unique_ptr<TPoly> mine(op == kIntersect ? TCSG2D::Intersect(p.pa.get(), p.pb.get())
                                            : op == kUnion   ? TCSG2D::Union(p.pa.get(), p.pb.get(), true, true)
                                                             : TCSG2D::Difference(p.pa.get(), p.pb.get(), true, true, -1));
                std::list<PolygonWH> out;
                if (op == kIntersect)
                    CGAL::intersection(p.ea, p.eb, std::back_inserter(out));
                else if (op == kUnion) {
                    PolygonWH u;
                    if (CGAL::join(p.ea, p.eb, u))
                        out.push_back(u);
                    else {
                        out.emplace_back(p.ea);
                        out.emplace_back(p.eb);
                    }
                } else
                    CGAL::difference(p.ea, p.eb, std::back_inserter(out));
                TShape a = ShapeOfOurs(mine.get());
                const TShape b = ShapeOfCGAL(out);
                sidebyside::Alter(a.Area);
                const bool areaOk = std::abs(a.Area - b.Area) <= 1e-6 * std::max(1.0, std::abs(b.Area));
                const int extra = Unmatched(a.Vertices, b.Vertices, 1e-3),
                          missing = Unmatched(b.Vertices, a.Vertices, 1e-3);
                ++compared;
                if (!mine || !a.Closed || !areaOk || a.Outer != b.Outer || a.Holes != b.Holes || extra || missing) {
                    ++differ;
                    std::printf("%s, %d vertices%s, pair %zu: ours area %.6f, %d outer, %d holes%s; CGAL's area %.6f, %d "
                                "outer, %d holes; %d of our vertices not CGAL's, %d of CGAL's not ours\n",
                                OpNames[op], n, ShapeNames[shape], k, a.Area, a.Outer, a.Holes, a.Closed ? "" : " (loops open)", b.Area,
                                b.Outer, b.Holes, extra, missing);
                }
            }
        }
    std::printf("equal work: %d results compared with CGAL's (area to 1e-6, outer loops, holes, vertices to 1e-3 "
                "both ways): %d differ\n",
                compared, differ);
    std::fflush(stdout);
    return differ == 0;
}

void sizesAndOps(benchmark::internal::Benchmark* b)
{
    for (int n : kSizes)
        for (int op : {kIntersect, kUnion, kDifference})
            b->Args({n, op, kRandomOrRing});
    for (int n : kCombSizes)
        for (int op : {kIntersect, kUnion, kDifference})
            b->Args({n, op, kComb});
    b->ArgNames({"n", "op", "comb"})->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_CSG2D)->Apply(sizesAndOps);
BENCHMARK(BM_CGAL)->Apply(sizesAndOps);
BENCHMARK(BM_Ratio)->Apply(sizesAndOps)->UseManualTime()->Iterations(sidebyside::Rounds(21));

int main(int argc, char** argv)
{
    if (!CheckAlike())
        sidebyside::Stop("the booleans and CGAL's differ: nothing timed");
    return sidebyside::Main(argc, argv);
}
