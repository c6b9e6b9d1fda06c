// Pressing line systems: generated pipe drawings (a grid of pipes drawn in
// pieces, with gaps, overlaps, short pieces and arcs) pressed with the overlap
// check, the extend check and the break-each pass, and the break-each pass
// alone, beside CGAL's surface sweep (compute_intersection_points) on the same
// segments (arcs as their chords). Counters: lines per second.
// The judged ratio (BM_Ratio) runs both sides in turns, a round an iteration,
// many rounds, and prints the median of the rounds' ratios last. Before
// timing, the crossing points the sweep finds are checked against the ends
// of the pieces the break-each pass leaves (crossings on straight pipes must
// all be piece ends; arcs differ from their chords, so those are not held).
#include "LineSystemBase.h"
#include "Arc.h"
#include "Segment.h"

#include <CGAL/Arr_segment_traits_2.h>
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Surface_sweep_2_algorithms.h>
#include <benchmark/benchmark.h>

#include "SideBySide.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

#include <chrono>
#include <random>
#include <vector>

namespace {

struct TLine {
    TVec2 a, b;
    bool arc = false;
};

// About n pieces: rows and columns of pipes 1000 apart, each drawn in pieces
// two cells long; 10% end 200 short (a gap), 10% run 20 into the next piece,
// 5% are followed by a 30 long scrap, 5% are shallow arcs.
std::vector<TLine> MakeDrawing(int n)
{
    std::mt19937 rng(43);
    std::uniform_real_distribution<double> u(0, 1);
    const int g = static_cast<int>(std::sqrt(static_cast<double>(n)));
    std::vector<TLine> r;
    r.reserve(static_cast<size_t>(n) * 11 / 10);
    for (int dir = 0; dir < 2; ++dir)
        for (int row = 0; row < g; ++row)
            for (int k = 0; k < g / 2; ++k) {
                double s = k * 2000.0, e = s + 2000.0;
                const double x = u(rng);
                if (x < 0.1)
                    e -= 200;
                else if (x < 0.2)
                    e += 20;
                const double c = row * 1000.0 + 500;
                auto pt = [&](double t) { return dir == 0 ? TVec2(t, c) : TVec2(c, t); };
                r.push_back({pt(s), pt(e), u(rng) < 0.05});
                if (u(rng) < 0.05)
                    r.push_back({pt(s + 700), pt(s + 730), false});
            }
    return r;
}

void Fill(TLineSystemBase& s, const std::vector<TLine>& lines)
{
    for (const TLine& l : lines) {
        if (l.arc) {
            TArc a(l.a, l.b, 5000, true, false);
            s.AddLine(&a, 0, false);
        } else {
            TSegment t(l.a, l.b);
            s.AddLine(&t, 0, false);
        }
    }
    // indexed in one go, as a loaded drawing is
    s.Reindex();
}

void SetRate(benchmark::State& state, size_t lines)
{
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}

// A fresh filled system per iteration, filled outside the timing.
template <class F>
void RunOnFilled(benchmark::State& state, F&& run)
{
    const auto lines = MakeDrawing(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        TLineSystemBase s;
        Fill(s, lines);
        state.ResumeTiming();
        run(s);
    }
    SetRate(state, lines.size());
}

void Press(benchmark::State& state, TAnsysOptions opt)
{
    RunOnFilled(state, [&](TLineSystemBase& s) {
        s.PressLines(opt);
        benchmark::DoNotOptimize(s.ConectNodes()->GetCount());
    });
}

void BM_PressLines(benchmark::State& state) { Press(state, {aopOverCheck, aopExtendCheck, aopBreakEach}); }
void BM_BreakEach(benchmark::State& state) { Press(state, {aopBreakEach}); }

// The break-each pass alone, without the short-line deletion and the network.
void BM_DoBreakEach(benchmark::State& state)
{
    RunOnFilled(state, [](TLineSystemBase& s) {
        s.DoBreakEach(s.AsList(), s.CalcCondition()->PipeCrossLookSize, false);
        benchmark::DoNotOptimize(s.GetEntityCount());
    });
}

using K = CGAL::Exact_predicates_exact_constructions_kernel;
using Segment = CGAL::Arr_segment_traits_2<K>::Curve_2;

// The drawing's lines as the sweep takes them (arcs as their chords).
std::vector<Segment> SweepSegments(const std::vector<TLine>& lines)
{
    std::vector<Segment> segs;
    for (const TLine& l : lines)
        segs.emplace_back(K::Point_2(l.a.X, l.a.Y), K::Point_2(l.b.X, l.b.Y));
    return segs;
}

void BM_CgalSweep(benchmark::State& state)
{
    const auto lines = MakeDrawing(static_cast<int>(state.range(0)));
    const std::vector<Segment> segs = SweepSegments(lines);
    for (auto _ : state) {
        std::vector<K::Point_2> pts;
        CGAL::compute_intersection_points(segs.begin(), segs.end(), std::back_inserter(pts));
        benchmark::DoNotOptimize(pts.size());
    }
    SetRate(state, lines.size());
}

// How many of the sweep's crossing points away from arcs are ends of the
// pieces the break-each pass leaves; exits when one is missing.
void CheckAlike(const std::vector<TLine>& lines, const std::vector<Segment>& segs)
{
    TLineSystemBase s;
    Fill(s, lines);
    s.DoBreakEach(s.AsList(), s.CalcCondition()->PipeCrossLookSize, false);
    auto key = [](double x, double y) { return std::pair<long long, long long>(std::llround(x * 10), std::llround(y * 10)); };
    std::set<std::pair<long long, long long>> ends;
    for (int i = 0; i < s.GetEntityCount(); ++i) {
        TPoint2DArray pts;
        s.GetEntity(i)->GetVertex(pts);
        for (const TVec2& p : pts)
            ends.insert(key(p.X, p.Y));
    }
    // arcs bulge off their chords: leave out points near any arc's chord box
    std::vector<TLine> arcs;
    for (const TLine& l : lines)
        if (l.arc)
            arcs.push_back(l);
    auto nearArc = [&](double x, double y) {
        for (const TLine& l : arcs)
            if (x >= std::min(l.a.X, l.b.X) - 1 && x <= std::max(l.a.X, l.b.X) + 1 &&
                y >= std::min(l.a.Y, l.b.Y) - 1 && y <= std::max(l.a.Y, l.b.Y) + 1)
                return true;
        return false;
    };
    std::vector<K::Point_2> pts;
    CGAL::compute_intersection_points(segs.begin(), segs.end(), std::back_inserter(pts));
    size_t held = 0, missing = 0;
    for (const K::Point_2& p : pts) {
        const double x = CGAL::to_double(p.x()), y = CGAL::to_double(p.y());
        if (nearArc(x, y))
            continue;
        ++held;
        // to a tenth of a millimetre, either side of a rounding edge
        bool found = false;
        const auto k = key(x, y);
        for (int dx = -1; dx <= 1 && !found; ++dx)
            for (int dy = -1; dy <= 1 && !found; ++dy)
                found = ends.count({k.first + dx, k.second + dy}) > 0;
        missing += !found;
    }
    std::printf("%zu lines: sweep crossings %zu, %zu away from arcs, %zu of those not a piece end; pieces after "
                "breaking %d\n",
                lines.size(), pts.size(), held, missing, s.GetEntityCount());
    if (missing > 0) {
        std::fprintf(stderr, "the break-each pass missed crossings the sweep found\n");
        std::exit(1);
    }
}

// The break-each pass and the sweep on the same drawing in turns, a round an
// iteration (the system filled outside the timing); judged by the median of
// the rounds' DoBreakEach/sweep (goal: at most 1.0). The time shown is the
// break-each pass's.
void BM_Ratio(benchmark::State& state)
{
    const auto lines = MakeDrawing(static_cast<int>(state.range(0)));
    const std::vector<Segment> segs = SweepSegments(lines);
    CheckAlike(lines, segs);
    std::vector<double> a, b, r;
    for (auto _ : state) {
        TLineSystemBase s;
        Fill(s, lines);
        const double mine = sidebyside::Seconds(
            [&] { s.DoBreakEach(s.AsList(), s.CalcCondition()->PipeCrossLookSize, false); });
        const double sweep = sidebyside::Seconds([&] {
            std::vector<K::Point_2> pts;
            CGAL::compute_intersection_points(segs.begin(), segs.end(), std::back_inserter(pts));
            benchmark::DoNotOptimize(pts.size());
        });
        a.push_back(mine);
        b.push_back(sweep);
        r.push_back(mine / sweep);
        state.SetIterationTime(mine);
    }
    const sidebyside::TResult t{sidebyside::Median(a), sidebyside::Median(b), sidebyside::Median(r), int(r.size())};
    state.counters["DoBreakEach/sweep"] = t.Ratio;
    SetRate(state, lines.size());
    sidebyside::Keep("DoBreakEach beside the sweep at " + std::to_string(state.range(0)) + " segments", "DoBreakEach",
                     "sweep", t, "<= 1.0x");
}

}  // namespace

BENCHMARK(BM_PressLines)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BreakEach)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoBreakEach)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CgalSweep)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
// at least 11 rounds each, however long a round takes
BENCHMARK(BM_Ratio)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);

int main(int argc, char** argv)
{
    return sidebyside::Main(argc, argv);
}
