// Picking in the editor: TEditEntity::FindEntity at random points of a
// generated drawing of a million segments, beside Boost.Geometry's R-tree
// nearest query over the same boxes, in one run. Each pick is timed alone,
// so the counters give the median and the 99th percentile of one pick; the
// program ends with the ratio of the two p99 values.
#include "CallTimes.h"
#include "Document.h"
#include "EditEntity.h"
#include "Segment.h"

#include <benchmark/benchmark.h>

#include "SideBySide.h"
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <QCoreApplication>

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
const double World = sidebyside::Sized(200000.0, 20000.0);  // mm: a dense sheet, as a large plan is

struct Scene {
    TDocument doc;
    TEditEntity editor;
    bgi::rtree<BValue, bgi::rstar<16>> rtree;
    std::vector<TVec2> picks;

    Scene()
    {
        std::mt19937_64 rng(35);
        std::uniform_real_distribution<double> pos(0, World), len(-300, 300), jitter(-6, 6);
        std::vector<BValue> values;
        values.reserve(Entities);
        std::vector<TVec2> starts;
        for (int i = 0; i < Entities; ++i) {
            const TVec2 a(pos(rng), pos(rng));
            auto* s = new TSegment(a, a + TVec2(len(rng), len(rng)));
            doc.AddEntity(s);
            const TARect r = s->Range();
            values.emplace_back(BBox(BPoint(r.X1(), r.Y1()), BPoint(r.X2(), r.Y2())), s);
            if (i % 97 == 0)
                starts.push_back(a);
        }
        rtree = bgi::rtree<BValue, bgi::rstar<16>>(values.begin(), values.end());
        editor.SetFigureManager(&doc);
        // Half the picks near an entity (a click at a line's end), half anywhere.
        std::uniform_int_distribution<size_t> which(0, starts.size() - 1);
        for (int i = 0; i < 20000; ++i)
            picks.push_back(i % 2 ? TVec2(pos(rng), pos(rng)) : starts[which(rng)] + TVec2(jitter(rng), jitter(rng)));
    }
};

Scene& TheScene()
{
    static Scene s;
    return s;
}

double P99Editor = 0, P99RTree = 0;

template <class Fn>
void TimedPicks(benchmark::State& state, double& p99Out, Fn pick)
{
    Scene& s = TheScene();
    TCallTimes times;
    size_t i = 0, hits = 0;
    for (auto _ : state) {
        const TVec2& p = s.picks[i++ % s.picks.size()];
        TEntity* e = times([&] { return pick(s, p); });
        benchmark::DoNotOptimize(e);
        hits += e != nullptr;
    }
    p99Out = times.Report(state);
    state.counters["hit_ratio"] = times.Count() ? double(hits) / times.Count() : 0;
}

TEntity* EditorPick(Scene& s, const TVec2& p) { return s.editor.FindEntity(p); }

// The editor's pick reaches 16 units without a view (a look size of 8 either way).
constexpr double Aperture = 16;

// The boxes meeting the aperture's square.
std::vector<BValue> Candidates(Scene& s, const TVec2& p)
{
    std::vector<BValue> out;
    s.rtree.query(bgi::intersects(BBox(BPoint(p.X - Aperture, p.Y - Aperture), BPoint(p.X + Aperture, p.Y + Aperture))),
                  std::back_inserter(out));
    return out;
}

// The nearest of the candidates within the aperture.
TEntity* RTreePick(Scene& s, const TVec2& p)
{
    const std::vector<BValue> out = Candidates(s, p);
    TEntity* best = nullptr;
    double nearest = Aperture;
    for (const BValue& v : out)
        if (const double d = v.second->DistenTo(p); d <= nearest) {
            nearest = d;
            best = v.second;
        }
    return best;
}

// Before timing: every entity FindEntity picks is among the R-tree's
// candidates for the point (the boxes meeting its aperture), wherever it
// picks one the R-tree side picks one too, and it picks one wherever the
// R-tree's pick lies within its look size; a difference (or no pick at
// all) ends the program with exit code 1. (The editor does not always take the nearest:
// it prefers by kind, so the two picks need not be the same entity.)
void CheckSamePicks()
{
    Scene& s = TheScene();
    size_t differ = 0, hits = 0;
    for (const TVec2& p : s.picks) {
        TEntity *a = EditorPick(s, p), *b = RTreePick(s, p);
        const std::vector<BValue> out = Candidates(s, p);
        const bool among = std::any_of(out.begin(), out.end(), [&](const BValue& v) { return v.second == a; });
        hits += a != nullptr;
        // The editor's candidates meet the look square (half the aperture
        // either way): where the R-tree's pick lies within it, the editor
        // must pick too; beyond it the editor may not.
        differ += a ? !among || !b : b && b->DistenTo(p) <= Aperture / 2;
    }
    sidebyside::Alter(differ);
    std::printf("equal work: %zu picks, %zu hits, %zu picked outside the R-tree's answer or not alike\n",
                s.picks.size(), hits, differ);
    if (differ > 0 || hits == 0)
        sidebyside::Stop("FindEntity and the R-tree do not pick alike");
}

void BM_EditorFindEntity(benchmark::State& state)
{
    TimedPicks(state, P99Editor, EditorPick);
}
BENCHMARK(BM_EditorFindEntity)->Iterations(20000)->Unit(benchmark::kMicrosecond);

void BM_RTreeNearest(benchmark::State& state)
{
    TimedPicks(state, P99RTree, RTreePick);
}
BENCHMARK(BM_RTreeNearest)->Iterations(20000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    TheScene();
    CheckSamePicks();
    sidebyside::RunAll();
    if (P99RTree > 0)
        std::printf("p99 FindEntity %.1f us, R-tree nearest %.1f us, ratio %.2f (goal: FindEntity p99 <= 1000 us)\n",
                    P99Editor, P99RTree, P99Editor / P99RTree);
    benchmark::Shutdown();
    return 0;
}
