// Snap search in the editor with the drawing page's default capture set
// (cmCross, cmVertex, cmVertical, cmNearest, cmAny), at random points of a
// generated drawing of a million segments and inside a dense knot of 200
// lines crossing about one point, beside Boost.Geometry's R-tree answering
// the same aperture query, in one run. Each search is timed alone; the
// program ends with the p99 values and their ratio.
#include "CallTimes.h"
#include "Document.h"
#include "EditEntity.h"
#include "Segment.h"

#include <benchmark/benchmark.h>

#include "SideBySide.h"
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <QCoreApplication>

#include <cmath>
#include <cstdio>
#include <random>

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using BValue = std::pair<BBox, TEntity*>;

namespace {

// a small run: a hundredth of the entities on a hundredth of the sheet (as dense)
const int Entities = sidebyside::Sized(1000000, 10000);
constexpr int KnotLines = 200;
const double World = sidebyside::Sized(200000.0, 20000.0);  // mm
const TVec2 Knot(World / 2 + 0.5, World / 2 + 0.5);

struct Scene {
    TDocument doc;
    TEditEntity editor;
    bgi::rtree<BValue, bgi::rstar<16>> rtree;
    std::vector<TVec2> spread, knot;
    double tol = 0;

    void Add(TSegment* s, std::vector<BValue>& values)
    {
        doc.AddEntity(s);
        const TARect r = s->Range();
        values.emplace_back(BBox(BPoint(r.X1(), r.Y1()), BPoint(r.X2(), r.Y2())), s);
    }

    Scene()
    {
        std::mt19937_64 rng(36);
        std::uniform_real_distribution<double> pos(0, World), len(-300, 300), turn(0, M_PI), near(-10, 10);
        std::vector<BValue> values;
        values.reserve(Entities + KnotLines);
        std::vector<TVec2> starts;
        for (int i = 0; i < Entities; ++i) {
            const TVec2 a(pos(rng), pos(rng));
            Add(new TSegment(a, a + TVec2(len(rng), len(rng))), values);
            if (i % 97 == 0)
                starts.push_back(a);
        }
        for (int i = 0; i < KnotLines; ++i) {
            const double t = turn(rng);
            const TVec2 d(std::cos(t) * 1000, std::sin(t) * 1000);
            const TVec2 o(near(rng), near(rng));
            Add(new TSegment(Knot + o - d, Knot + o + d), values);
        }
        rtree = bgi::rtree<BValue, bgi::rstar<16>>(values.begin(), values.end());
        editor.SetFigureManager(&doc);
        editor.FCaptureModeSet = CaptureBit(cmCross) | CaptureBit(cmVertex) | CaptureBit(cmVertical) |
                                 CaptureBit(cmNearest) | CaptureBit(cmAny);
        tol = editor.DefaultLookSize();
        // Half the points near a line's end, half anywhere; the knot's within 20 of its centre.
        std::uniform_int_distribution<size_t> which(0, starts.size() - 1);
        for (int i = 0; i < 10000; ++i) {
            spread.push_back(i % 2 ? TVec2(pos(rng), pos(rng)) : starts[which(rng)] + TVec2(near(rng), near(rng)));
            knot.push_back(Knot + TVec2(2 * near(rng), 2 * near(rng)));
        }
    }
};

Scene& TheScene()
{
    static Scene s;
    return s;
}

struct TP99 {
    double Snap = 0, RTree = 0;
} P99Spread, P99Knot;

template <class Fn>
void Timed(benchmark::State& state, const std::vector<TVec2>& pts, double& p99Out, Fn search)
{
    Scene& s = TheScene();
    TCallTimes times;
    size_t i = 0, found = 0;
    for (auto _ : state) {
        const TVec2& p = pts[i++ % pts.size()];
        const size_t n = times([&] { return search(s, p); });
        benchmark::DoNotOptimize(n);
        found += n;
    }
    p99Out = times.Report(state);
    state.counters["found_per_call"] = times.Count() ? double(found) / times.Count() : 0;
}

// The editor's search from a reference point 500 to the left, so that the
// perpendicular snap takes part; returns the snap kind other than cmAny found.
size_t Snap(Scene& s, const TVec2& p)
{
    TCapturePoint cp;
    s.editor.ComputeNextPoint(p - TVec2(500, 0), p, cp);
    return cp.DotMode != cmAny;
}

// The bare aperture query: the boxes meeting the square mouse +- tol.
size_t Query(Scene& s, const TVec2& p)
{
    std::vector<BValue> out;
    s.rtree.query(bgi::intersects(BBox(BPoint(p.X - s.tol, p.Y - s.tol), BPoint(p.X + s.tol, p.Y + s.tol))),
                  std::back_inserter(out));
    return out.size();
}

// Before timing: at every point the snap finds a point exactly when the
// aperture query finds a line within the aperture; a difference ends the
// program with exit code 1.
void CheckSameFinds()
{
    Scene& s = TheScene();
    size_t differ = 0, found = 0, points = 0;
    for (const std::vector<TVec2>* pts : {&s.spread, &s.knot})
        for (const TVec2& p : *pts) {
            std::vector<BValue> out;
            s.rtree.query(bgi::intersects(BBox(BPoint(p.X - s.tol, p.Y - s.tol), BPoint(p.X + s.tol, p.Y + s.tol))),
                          std::back_inserter(out));
            bool near = false;
            for (const BValue& v : out)
                near = near || v.second->DistenTo(p) <= s.tol;
            bool snapped = Snap(s, p) != 0;
            if (points == 0)
                sidebyside::Alter(snapped);
            found += snapped;
            differ += snapped != near;
            ++points;
        }
    std::printf("equal work: %zu points, %zu snapped, %zu where the snap and the aperture query disagree\n", points,
                found, differ);
    if (differ > 0)
        sidebyside::Stop("the snap and the aperture query disagree");
}

void BM_SnapSpread(benchmark::State& st) { Timed(st, TheScene().spread, P99Spread.Snap, Snap); }
void BM_RTreeSpread(benchmark::State& st) { Timed(st, TheScene().spread, P99Spread.RTree, Query); }
void BM_SnapKnot(benchmark::State& st) { Timed(st, TheScene().knot, P99Knot.Snap, Snap); }
void BM_RTreeKnot(benchmark::State& st) { Timed(st, TheScene().knot, P99Knot.RTree, Query); }
// (a small run: a tenth of the searches)
BENCHMARK(BM_SnapSpread)->Iterations(sidebyside::Sized(10000, 1000))->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RTreeSpread)->Iterations(sidebyside::Sized(10000, 1000))->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapKnot)->Iterations(sidebyside::Sized(2000, 200))->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RTreeKnot)->Iterations(sidebyside::Sized(2000, 200))->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    TheScene();
    CheckSameFinds();
    sidebyside::RunAll();
    for (auto [name, p] : {std::pair{"spread", P99Spread}, std::pair{"knot", P99Knot}})
        if (p.RTree > 0)
            std::printf("%s: p99 snap %.1f us, R-tree aperture query %.1f us, ratio %.1f (goal: snap p99 <= 1000 us)\n",
                        name, p.Snap, p.RTree, p.Snap / p.RTree);
    benchmark::Shutdown();
    return 0;
}
