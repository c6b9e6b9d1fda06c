// Pressing line systems: generated pipe drawings (a grid of pipes drawn in
// pieces, with gaps, overlaps, short pieces and arcs) pressed with the overlap
// check, the extend check and the break-each pass, and the break-each pass
// alone, beside CGAL's surface sweep (compute_intersection_points) on the same
// segments (arcs as their chords). Counters: lines per second.
// Each clock holds the whole job from the drawing's lines: ours makes the
// line system, adds every line, indexes it, runs its pass and frees it; the
// sweep's makes its exact segments, sweeps and frees them. The judged ratio
// (BM_Ratio) runs both sides in turns, a round an iteration, many rounds, and
// prints the ratio of the median times last. Before timing the crossings
// are checked both ways and the counts printed: every crossing point the
// sweep finds must be an end of a piece the break-each pass leaves, and
// every piece end the pass made (one that is no end of a drawn line) must
// be a point the sweep found. Arcs differ from their chords, so points near
// an arc are not held (within 1 of its chord's box for the sweep's points,
// within its bulge for ours). A miss either way stops the program with exit
// code 1.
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

// A fresh system per iteration, filled inside the timing as the sweep's
// segments are made inside its own.
template <class F>
void RunOnFilled(benchmark::State& state, F&& run)
{
    const auto lines = MakeDrawing(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TLineSystemBase s;
        Fill(s, lines);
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
    for (auto _ : state) {
        const std::vector<Segment> segs = SweepSegments(lines);
        std::vector<K::Point_2> pts;
        CGAL::compute_intersection_points(segs.begin(), segs.end(), std::back_inserter(pts));
        benchmark::DoNotOptimize(pts.size());
    }
    SetRate(state, lines.size());
}

// The crossings both ways: the sweep's crossing points away from arcs must
// be ends of the pieces the break-each pass leaves, and the ends the pass
// made away from arcs must be the sweep's points; exits when one misses.
void CheckAlike(const std::vector<TLine>& lines)
{
    const std::vector<Segment> segs = SweepSegments(lines);
    TLineSystemBase s;
    Fill(s, lines);
    s.DoBreakEach(s.AsList(), s.CalcCondition()->PipeCrossLookSize, false);
    using TKey = std::pair<long long, long long>;
    auto key = [](double x, double y) { return TKey(std::llround(x * 10), std::llround(y * 10)); };
    // to a tenth of a millimetre, either side of a rounding edge
    auto within = [](const std::set<TKey>& set, const TKey& k) {
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                if (set.count({k.first + dx, k.second + dy}))
                    return true;
        return false;
    };
    std::set<TKey> ends, drawnEnds, sweepPoints;
    for (int i = 0; i < s.GetEntityCount(); ++i) {
        TPoint2DArray pts;
        s.GetEntity(i)->GetVertex(pts);
        if (!pts.empty()) {
            ends.insert(key(pts.front().X, pts.front().Y));
            ends.insert(key(pts.back().X, pts.back().Y));
        }
    }
    for (const TLine& l : lines) {
        drawnEnds.insert(key(l.a.X, l.a.Y));
        drawnEnds.insert(key(l.b.X, l.b.Y));
    }
    std::vector<TLine> arcs;
    for (const TLine& l : lines)
        if (l.arc)
            arcs.push_back(l);
    // near an arc: within margin of its chord's box
    auto nearArc = [&](double x, double y, double margin) {
        for (const TLine& l : arcs)
            if (x >= std::min(l.a.X, l.b.X) - margin && x <= std::max(l.a.X, l.b.X) + margin &&
                y >= std::min(l.a.Y, l.b.Y) - margin && y <= std::max(l.a.Y, l.b.Y) + margin)
                return true;
        return false;
    };
    // an arc of radius 5000 over a chord of at most 2020 bulges about 103 off it
    constexpr double kBulge = 110;
    std::vector<K::Point_2> pts;
    CGAL::compute_intersection_points(segs.begin(), segs.end(), std::back_inserter(pts));
    size_t held = 0, missing = 0;
    for (const K::Point_2& p : pts) {
        double x = CGAL::to_double(p.x());
        const double y = CGAL::to_double(p.y());
        if (&p == &pts.front())
            sidebyside::Alter(x);  // crossings lie at x >= 500: a negated one is no piece end
        sweepPoints.insert(key(x, y));
        if (nearArc(x, y, 1))
            continue;
        ++held;
        missing += !within(ends, key(x, y));
    }
    size_t made = 0, madeHeld = 0, notSwept = 0;
    for (const TKey& k : ends) {
        if (within(drawnEnds, k))
            continue;
        ++made;
        if (nearArc(k.first / 10.0, k.second / 10.0, kBulge))
            continue;
        ++madeHeld;
        notSwept += !within(sweepPoints, k);
    }
    std::printf("equal work, %zu lines: the sweep's crossings %zu, %zu away from arcs, %zu of those not a piece end; "
                "piece ends the pass made %zu, %zu away from arcs, %zu of those not a sweep point; pieces after "
                "breaking %d\n",
                lines.size(), pts.size(), held, missing, made, madeHeld, notSwept, s.GetEntityCount());
    std::fflush(stdout);
    if (missing > 0 || notSwept > 0)
        sidebyside::Stop("the break-each pass and the sweep disagree on the crossings");
}

// The break-each pass and the sweep on the same drawing in turns, a round an
// iteration, each clock from the drawing's lines to the crossings and back
// to nothing; judged by the ratio of the median times, DoBreakEach/sweep (goal: at
// most 1.0). The time shown is ours.
void BM_Ratio(benchmark::State& state)
{
    const auto lines = MakeDrawing(static_cast<int>(state.range(0)));
    std::vector<double> a, b, r;
    for (auto _ : state) {
        const double mine = sidebyside::Seconds([&] {
            TLineSystemBase s;
            Fill(s, lines);
            s.DoBreakEach(s.AsList(), s.CalcCondition()->PipeCrossLookSize, false);
            benchmark::DoNotOptimize(s.GetEntityCount());
        });
        const double sweep = sidebyside::Seconds([&] {
            const std::vector<Segment> segs = SweepSegments(lines);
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
    state.counters["DoBreakEach/sweep"] = t.Ratio();
    SetRate(state, lines.size());
    sidebyside::Keep("DoBreakEach beside the sweep at " + std::to_string(state.range(0)) + " segments", "DoBreakEach",
                     "sweep", t, "<= 1.0x");
}

// The line counts (a small run: 1,000).
std::vector<int> LineCounts() { return sidebyside::Small() ? std::vector<int>{1000} : std::vector<int>{10000, 100000}; }

void Sizes(benchmark::internal::Benchmark* b)
{
    for (int n : LineCounts())
        b->Arg(n);
}

}  // namespace

BENCHMARK(BM_PressLines)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BreakEach)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoBreakEach)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CgalSweep)->Apply(Sizes)->Unit(benchmark::kMillisecond);
// at least 11 rounds each, however long a round takes
BENCHMARK(BM_Ratio)->Apply(Sizes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(sidebyside::Rounds(11));

int main(int argc, char** argv)
{
    for (int n : LineCounts())
        CheckAlike(MakeDrawing(n));
    return sidebyside::Main(argc, argv);
}
