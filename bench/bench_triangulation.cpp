// Triangulation of outlines with holes and of crossing segment soups: the
// library's C contract beside CGAL used directly on the same input, and the
// binding with its snapping and centroid filters beside the library's own
// outline-with-holes call. Each pair is checked to give the same triangles
// before it is timed, then timed in turns (A B A B ...); the ratio of the
// median times is printed at the end with the machine's load, the
// binding's lines (the goal) last. Each side's page faults per call (fresh
// memory taken from the system, costly on a loaded machine) are shown too.
#include "NewTri64.h"
#include "SideBySide.h"
#include "TriangulationDLL.h"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <random>
#include <vector>

#include <sys/resource.h>

namespace {

// An outline with holes: a noisy circle of radius about 1000 and noisy round
// holes of 16 points on a grid inside it; about half the points are in the
// holes. The noise keeps four points from lying on one circle, where the
// triangles would depend on the order the points go in.
// Coordinates lie on the binding's 0.001 snapping grid, so the binding and
// the library triangulate the same points.
struct TOutline {
    std::vector<TTriPoint2D> Points;
    std::vector<int32_t> Segs;  // 1-based pairs
    std::vector<TTriPoint2D> HolePoints;
    TPoint2DArray Outer;
    TPoint2DArrayArray Holes;
};

double onGrid(double v)
{
    return std::round(v * 1000) / 1000;
}

void addRing(TOutline& o, std::vector<TTriPoint2D> ring, TPoint2DArray& segs)
{
    for (TTriPoint2D& p : ring)
        p = {onGrid(p.X), onGrid(p.Y)};
    const int32_t first = int32_t(o.Points.size()) + 1;
    const int32_t n = int32_t(ring.size());
    for (int32_t i = 0; i < n; ++i) {
        o.Points.push_back(ring[size_t(i)]);
        o.Segs.push_back(first + i);
        o.Segs.push_back(first + (i + 1) % n);
        segs.emplace_back(ring[size_t(i)].X, ring[size_t(i)].Y);
        segs.emplace_back(ring[size_t((i + 1) % n)].X, ring[size_t((i + 1) % n)].Y);
    }
}

TOutline makeOutline(int vertices)
{
    std::mt19937 rng(20261213);
    std::uniform_real_distribution<double> noise(-0.04, 0.04);
    TOutline o;
    constexpr int perHole = 16;
    const int holes = std::max(1, vertices / (2 * perHole));
    const int outer = vertices - holes * perHole;
    std::vector<TTriPoint2D> ring;
    for (int i = 0; i < outer; ++i) {
        const double a = 2 * M_PI * i / outer;
        const double r = 1000 * (1 + noise(rng));
        ring.push_back({r * std::cos(a), r * std::sin(a)});
    }
    addRing(o, ring, o.Outer);
    const int g = int(std::ceil(std::sqrt(double(holes))));
    const double cell = 1200.0 / g;
    for (int h = 0; h < holes; ++h) {
        const double cx = -600 + cell * (h % g + 0.5), cy = -600 + cell * (h / g + 0.5);
        ring.clear();
        for (int i = 0; i < perHole; ++i) {
            const double a = 2 * M_PI * i / perHole;
            const double r = 0.3 * cell * (1 + noise(rng));
            ring.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
        }
        o.Holes.emplace_back();
        addRing(o, ring, o.Holes.back());
        o.HolePoints.push_back({cx, cy});
    }
    return o;
}

std::vector<TTriSegment2D> makeSoup(int segments)
{
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> u(0, 1000);
    std::uniform_real_distribution<double> d(-30, 30);
    std::vector<TTriSegment2D> s;
    for (int i = 0; i < segments; ++i) {
        const double x = u(rng), y = u(rng);
        s.push_back({{x, y}, {x + d(rng), y + d(rng)}});
    }
    return s;
}

const TOutline& outline(int n)
{
    static std::map<int, TOutline> cache;
    auto it = cache.find(n);
    if (it == cache.end())
        it = cache.emplace(n, makeOutline(n)).first;
    return it->second;
}

// A triangle as its corners to a millionth, turned so that the least corner
// comes first (the turn kept); lists of them are compared sorted.
using TCorner = std::pair<long long, long long>;
using TTri = std::array<TCorner, 3>;

TCorner corner(double x, double y)
{
    return {std::llround(x * 1e6), std::llround(y * 1e6)};
}

TTri tri(const TCorner& a, const TCorner& b, const TCorner& c)
{
    if (b < a && b < c)
        return {b, c, a};
    if (c < a && c < b)
        return {c, a, b};
    return {a, b, c};
}

std::vector<TTri> sorted(std::vector<TTri> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// The first place where two sorted lists part, for the message.
std::string difference(const std::vector<TTri>& a, const std::vector<TTri>& b)
{
    size_t k = 0;
    while (k < a.size() && k < b.size() && a[k] == b[k])
        ++k;
    return std::to_string(a.size()) + " triangles against " + std::to_string(b.size()) + ", first different at " +
           std::to_string(k);
}

// The library's outline-with-holes call; its triangle count.
int32_t libraryWithHole(const TOutline& o, std::vector<TTri>* out = nullptr)
{
    int32_t pc = 0, tc = 0;
    TTriPoint2D* op = nullptr;
    int32_t* ot = nullptr;
    TriangulateWithHole(int32_t(o.Points.size()), o.Points.data(), int32_t(o.Segs.size() / 2), o.Segs.data(),
                        int32_t(o.HolePoints.size()), o.HolePoints.data(), &pc, &op, &tc, &ot);
    if (out)
        for (int32_t t = 0; t < tc; ++t) {
            const TTriPoint2D &a = op[ot[3 * t] - 1], &b = op[ot[3 * t + 1] - 1], &c = op[ot[3 * t + 2] - 1];
            out->push_back(tri(corner(a.X, a.Y), corner(b.X, b.Y), corner(c.X, c.Y)));
        }
    DoFree(ot);
    DoFree(op);
    return tc;
}

// CGAL as its documentation shows it: points with their numbers, constraints,
// domains marked from the infinite face and the hole points, faces walked.
using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Vb = CGAL::Triangulation_vertex_base_with_info_2<int32_t, K>;
using Fb = CGAL::Triangulation_face_base_with_info_2<bool, K, CGAL::Constrained_triangulation_face_base_2<K>>;
using CDT = CGAL::Constrained_Delaunay_triangulation_2<K, CGAL::Triangulation_data_structure_2<Vb, Fb>,
                                                       CGAL::Exact_predicates_tag>;

void flood(CDT::Face_handle start)
{
    if (start->info())
        return;
    std::vector<CDT::Face_handle> stack{start};
    start->info() = true;
    while (!stack.empty()) {
        const auto f = stack.back();
        stack.pop_back();
        for (int i = 0; i < 3; ++i)
            if (!f->is_constrained(i) && !f->neighbor(i)->info()) {
                f->neighbor(i)->info() = true;
                stack.push_back(f->neighbor(i));
            }
    }
}

// CGAL as its documentation shows it on the outline; the triangle count.
int32_t cgalWithHole(const TOutline& o, const std::vector<std::pair<K::Point_2, int32_t>>& pts,
                     std::vector<TTri>* tris = nullptr)
{
    CDT cdt;
    cdt.insert(pts.begin(), pts.end());
    std::vector<CDT::Vertex_handle> h(pts.size());
    for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v)
        h[size_t(v->info() - 1)] = v;
    for (size_t s = 0; s < o.Segs.size(); s += 2)
        cdt.insert_constraint(h[size_t(o.Segs[s] - 1)], h[size_t(o.Segs[s + 1] - 1)]);
    // after the constraints: the faces they make start with an unset mark
    for (auto f = cdt.all_faces_begin(); f != cdt.all_faces_end(); ++f)
        f->info() = false;
    flood(cdt.infinite_face());
    for (const TTriPoint2D& p : o.HolePoints)
        flood(cdt.locate(K::Point_2(p.X, p.Y)));
    std::vector<int32_t> out;
    for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f)
        if (!f->info())
            for (int c = 0; c < 3; ++c)
                out.push_back(f->vertex(c)->info());
    benchmark::DoNotOptimize(out.data());
    if (tris)
        for (size_t t = 0; t + 2 < out.size(); t += 3) {
            const TTriPoint2D &a = o.Points[size_t(out[t] - 1)], &b = o.Points[size_t(out[t + 1] - 1)],
                              &c = o.Points[size_t(out[t + 2] - 1)];
            tris->push_back(tri(corner(a.X, a.Y), corner(b.X, b.Y), corner(c.X, c.Y)));
        }
    return int32_t(out.size() / 3);
}

// The binding on the same outline given as segment lists; the triangle count.
int32_t bindingWithHoles(const TOutline& o, std::vector<TTri>* tris = nullptr)
{
    TPoint2DArray t;
    TriangulateOutlineWithHoles(o.Outer, o.Holes, t);
    benchmark::DoNotOptimize(t.data());
    if (tris)
        for (size_t k = 0; k + 2 < t.size(); k += 3)
            tris->push_back(
                tri(corner(t[k].X, t[k].Y), corner(t[k + 1].X, t[k + 1].Y), corner(t[k + 2].X, t[k + 2].Y)));
    return int32_t(t.size() / 3);
}

// Both lists sorted and compared; a benchmark whose sides differ stops
// with the first place they part, and the program's exit code is 1.
bool sameTriangles(benchmark::State& state, std::vector<TTri> a, std::vector<TTri> b, const char* sides)
{
    a = sorted(std::move(a));
    b = sorted(std::move(b));
    sidebyside::Alter(a);
    if (a == b)
        return true;
    sidebyside::Fail(state, std::string(sides) + " differ: " + difference(a, b));
    return false;
}

int roundsFor(int64_t size)
{
    return sidebyside::Rounds(size <= 10000 ? 21 : size <= 30000 ? 11 : 7);
}

// A soup of 50,000 segments takes seconds a side.
int soupRoundsFor(int64_t size)
{
    return sidebyside::Rounds(size <= 10000 ? 11 : 3);
}

// Minor page faults of the process so far.
long minorFaults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// a and b time one call each and give back its triangle count; a round an
// iteration, the iteration's time b's. Kept as a/b of the seconds.
template <class A, class B>
void interleave(benchmark::State& state, const std::string& what, const char* nameA, const char* nameB, A a, B b,
                const char* goal)
{
    std::vector<double> ta, tb, r;
    int32_t triangles = 0;
    long faultsA = 0, faultsB = 0;
    for (auto _ : state) {
        const long f0 = minorFaults();
        const double x = sidebyside::Seconds([&] { triangles = a(); });
        const long f1 = minorFaults();
        const double y = sidebyside::Seconds([&] { triangles = b(); });
        faultsA += f1 - f0;
        faultsB += minorFaults() - f1;
        ta.push_back(x);
        tb.push_back(y);
        r.push_back(x / y);
        state.SetIterationTime(y);
    }
    const sidebyside::TResult t{sidebyside::Median(ta), sidebyside::Median(tb), sidebyside::Median(r), int(r.size())};
    state.counters["triangles"] = triangles;
    // fresh pages each call takes from the system, outside the clocks
    state.counters[std::string(nameA) + "_faults/call"] = double(faultsA) / double(std::max<size_t>(1, r.size()));
    state.counters[std::string(nameB) + "_faults/call"] = double(faultsB) / double(std::max<size_t>(1, r.size()));
    state.counters[std::string(nameA) + "_triangles/s"] = triangles / t.A;
    state.counters[std::string(nameB) + "_triangles/s"] = triangles / t.B;
    state.counters["ratio"] = t.Ratio();
    sidebyside::Keep(what, nameA, nameB, t, goal);
}

// The library's outline-with-holes call beside CGAL used directly (the
// same triangles, by their input numbers' points); kept as CGAL s / library s.
void BM_ContractBesideCGALWithHole(benchmark::State& state)
{
    const TOutline& o = outline(int(state.range(0)));
    std::vector<std::pair<K::Point_2, int32_t>> pts;
    for (size_t i = 0; i < o.Points.size(); ++i)
        pts.emplace_back(K::Point_2(o.Points[i].X, o.Points[i].Y), int32_t(i + 1));
    std::vector<TTri> lib, cgal;
    libraryWithHole(o, &lib);
    cgalWithHole(o, pts, &cgal);
    if (!sameTriangles(state, lib, cgal, "library and CGAL"))
        return;
    interleave(
        state,
        "library speed beside CGAL used directly, outline with holes, " + std::to_string(state.range(0)) +
            " vertices (ratio CGAL s / library s)",
        "CGAL", "library", [&] { return cgalWithHole(o, pts); }, [&] { return libraryWithHole(o); }, "none, for reference");
}

std::vector<TTri> soupTriangles(const TTriTriangle2D* t, size_t n)
{
    std::vector<TTri> v;
    for (size_t k = 0; k < n; ++k)
        v.push_back(tri(corner(t[k].P1.X, t[k].P1.Y), corner(t[k].P2.X, t[k].P2.Y), corner(t[k].P3.X, t[k].P3.Y)));
    return v;
}

int32_t librarySoup(const std::vector<TTriSegment2D>& soup, std::vector<TTri>* tris = nullptr)
{
    int32_t tc = 0;
    TTriTriangle2D* t = nullptr;
    TriangulateRobust(int32_t(soup.size()), soup.data(), &tc, &t);
    if (tris)
        *tris = soupTriangles(t, size_t(tc));
    DoFree(t);
    return tc;
}

int32_t cgalSoup(const std::vector<TTriSegment2D>& soup, std::vector<TTri>* tris = nullptr)
{
    CDT cdt;
    for (const TTriSegment2D& s : soup)
        cdt.insert_constraint(K::Point_2(s.P1.X, s.P1.Y), K::Point_2(s.P2.X, s.P2.Y));
    std::vector<TTriTriangle2D> out;
    for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
        const auto& a = f->vertex(0)->point();
        const auto& b = f->vertex(1)->point();
        const auto& c = f->vertex(2)->point();
        out.push_back({{a.x(), a.y()}, {b.x(), b.y()}, {c.x(), c.y()}});
    }
    benchmark::DoNotOptimize(out.data());
    if (tris)
        *tris = soupTriangles(out.data(), out.size());
    return int32_t(out.size());
}

// The library's loose-segment call beside CGAL inserting the same segments
// (the same triangles, corners to a millionth); kept as CGAL s / library s.
void BM_ContractBesideCGALSoup(benchmark::State& state)
{
    const auto soup = makeSoup(int(state.range(0)));
    std::vector<TTri> lib, cgal;
    librarySoup(soup, &lib);
    cgalSoup(soup, &cgal);
    if (!sameTriangles(state, lib, cgal, "library and CGAL"))
        return;
    interleave(
        state,
        "library speed beside CGAL used directly, crossing segments, " + std::to_string(state.range(0)) +
            " segments (ratio CGAL s / library s)",
        "CGAL", "library", [&] { return cgalSoup(soup); }, [&] { return librarySoup(soup); }, "none, for reference");
}

// The binding (snapping, the library's loose-segment call, the degenerate
// and centroid filters) beside the library's own outline-with-holes call on
// the same outline: the same triangles, checked first. Kept as library s /
// binding s, the binding's speed as a share of the library's (goal: at
// least 0.5 at every size).
void BM_BindingBesideLibrary(benchmark::State& state)
{
    const TOutline& o = outline(int(state.range(0)));
    std::vector<TTri> lib, binding;
    libraryWithHole(o, &lib);
    bindingWithHoles(o, &binding);
    if (!sameTriangles(state, binding, lib, "binding and library"))
        return;
    interleave(
        state,
        "binding speed beside the library, outline with holes, " + std::to_string(state.range(0)) +
            " vertices (ratio library s / binding s)",
        "library", "binding", [&] { return libraryWithHole(o); }, [&] { return bindingWithHoles(o); }, ">= 0.5x");
}

} // namespace

int main(int argc, char** argv)
{
    // a small run: the two smallest outlines and the smallest soup
    const std::vector<int> sizes = sidebyside::Small() ? std::vector<int>{1000, 5667}
                                                       : std::vector<int>{1000, 5667, 10000, 30000, 100000};
    const std::vector<int> soups = sidebyside::Small() ? std::vector<int>{1000} : std::vector<int>{1000, 10000, 50000};
    for (int n : sizes)
        benchmark::RegisterBenchmark("ContractBesideCGALWithHole", BM_ContractBesideCGALWithHole)
            ->Arg(n)
            ->UseManualTime()
            ->Iterations(roundsFor(n))
            ->Unit(benchmark::kMillisecond);
    for (int n : soups)
        benchmark::RegisterBenchmark("ContractBesideCGALSoup", BM_ContractBesideCGALSoup)
            ->Arg(n)
            ->UseManualTime()
            ->Iterations(soupRoundsFor(n))
            ->Unit(benchmark::kMillisecond);
    for (int n : sizes)
        benchmark::RegisterBenchmark("BindingBesideLibrary", BM_BindingBesideLibrary)
            ->Arg(n)
            ->UseManualTime()
            ->Iterations(roundsFor(n))
            ->Unit(benchmark::kMillisecond);
    return sidebyside::Main(argc, argv);
}
