// Triangulation of outlines with holes and of crossing segment soups: the
// library's C contract beside CGAL used directly on the same input, and the
// binding with its centroid filters.
#include "NewTri64.h"
#include "TriangulationDLL.h"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <vector>

namespace {

// An outline with holes: a noisy circle of radius about 1000 and round holes
// of 16 points on a grid inside it; about half the points are in the holes.
struct TOutline {
    std::vector<TTriPoint2D> Points;
    std::vector<int32_t> Segs;  // 1-based pairs
    std::vector<TTriPoint2D> HolePoints;
    TPoint2DArray Outer;
    TPoint2DArrayArray Holes;
};

void addRing(TOutline& o, const std::vector<TTriPoint2D>& ring, TPoint2DArray& segs)
{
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
            ring.push_back({cx + 0.3 * cell * std::cos(a), cy + 0.3 * cell * std::sin(a)});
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

void BM_ContractWithHole(benchmark::State& state)
{
    const TOutline& o = outline(int(state.range(0)));
    int64_t tris = 0;
    for (auto _ : state) {
        int32_t pc = 0, tc = 0;
        TTriPoint2D* op = nullptr;
        int32_t* ot = nullptr;
        TriangulateWithHole(int32_t(o.Points.size()), o.Points.data(), int32_t(o.Segs.size() / 2), o.Segs.data(),
                            int32_t(o.HolePoints.size()), o.HolePoints.data(), &pc, &op, &tc, &ot);
        tris += tc;
        DoFree(ot);
        DoFree(op);
    }
    state.counters["triangles/s"] = benchmark::Counter(double(tris), benchmark::Counter::kIsRate);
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

void BM_CGALDirectWithHole(benchmark::State& state)
{
    const TOutline& o = outline(int(state.range(0)));
    std::vector<std::pair<K::Point_2, int32_t>> pts;
    for (size_t i = 0; i < o.Points.size(); ++i)
        pts.emplace_back(K::Point_2(o.Points[i].X, o.Points[i].Y), int32_t(i + 1));
    int64_t tris = 0;
    for (auto _ : state) {
        CDT cdt;
        cdt.insert(pts.begin(), pts.end());
        std::vector<CDT::Vertex_handle> h(pts.size());
        for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v) {
            h[size_t(v->info() - 1)] = v;
        }
        for (auto f = cdt.all_faces_begin(); f != cdt.all_faces_end(); ++f)
            f->info() = false;
        for (size_t s = 0; s < o.Segs.size(); s += 2)
            cdt.insert_constraint(h[size_t(o.Segs[s] - 1)], h[size_t(o.Segs[s + 1] - 1)]);
        flood(cdt.infinite_face());
        for (const TTriPoint2D& p : o.HolePoints)
            flood(cdt.locate(K::Point_2(p.X, p.Y)));
        std::vector<int32_t> out;
        for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f)
            if (!f->info())
                for (int c = 0; c < 3; ++c)
                    out.push_back(f->vertex(c)->info());
        tris += int64_t(out.size() / 3);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["triangles/s"] = benchmark::Counter(double(tris), benchmark::Counter::kIsRate);
}

// The binding and the library's own outline-with-holes call on the same
// outline, back to back in each iteration; judged by binding/library, the
// ratio of their triangles per second (goal: at least 0.5).
void BM_BindingOutlineWithHoles(benchmark::State& state)
{
    const TOutline& o = outline(int(state.range(0)));
    int64_t tris = 0, libTris = 0;
    double secs = 0, libSecs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int32_t pc = 0, tc = 0;
        TTriPoint2D* op = nullptr;
        int32_t* ot = nullptr;
        TriangulateWithHole(int32_t(o.Points.size()), o.Points.data(), int32_t(o.Segs.size() / 2), o.Segs.data(),
                            int32_t(o.HolePoints.size()), o.HolePoints.data(), &pc, &op, &tc, &ot);
        DoFree(ot);
        DoFree(op);
        auto t1 = std::chrono::steady_clock::now();
        libSecs += std::chrono::duration<double>(t1 - t0).count();
        libTris += tc;
        t0 = std::chrono::steady_clock::now();
        TPoint2DArray t;
        TriangulateOutlineWithHoles(o.Outer, o.Holes, t);
        t1 = std::chrono::steady_clock::now();
        const double s = std::chrono::duration<double>(t1 - t0).count();
        secs += s;
        tris += int64_t(t.size() / 3);
        state.SetIterationTime(s);
    }
    const double rate = double(tris) / secs, libRate = double(libTris) / libSecs;
    state.counters["triangles/s"] = rate;
    state.counters["library_triangles/s"] = libRate;
    state.counters["binding/library"] = rate / libRate;
}

void BM_ContractSoup(benchmark::State& state)
{
    const auto soup = makeSoup(int(state.range(0)));
    int64_t tris = 0;
    for (auto _ : state) {
        int32_t tc = 0;
        TTriTriangle2D* t = nullptr;
        TriangulateRobust(int32_t(soup.size()), soup.data(), &tc, &t);
        tris += tc;
        DoFree(t);
    }
    state.counters["triangles/s"] = benchmark::Counter(double(tris), benchmark::Counter::kIsRate);
}

void BM_CGALDirectSoup(benchmark::State& state)
{
    const auto soup = makeSoup(int(state.range(0)));
    int64_t tris = 0;
    for (auto _ : state) {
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
        tris += int64_t(out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["triangles/s"] = benchmark::Counter(double(tris), benchmark::Counter::kIsRate);
}

} // namespace

// Each size runs the contract and CGAL directly back to back, so both meet
// the same state of the heap and the machine.
int main(int argc, char** argv)
{
    for (int n : {1000, 5667, 10000, 30000, 100000}) {
        benchmark::RegisterBenchmark("ContractWithHole", BM_ContractWithHole)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("CGALDirectWithHole", BM_CGALDirectWithHole)->Arg(n)->Unit(benchmark::kMillisecond);
    }
    for (int n : {1000, 5667, 10000, 30000, 100000})
        benchmark::RegisterBenchmark("BindingOutlineWithHoles", BM_BindingOutlineWithHoles)
            ->Arg(n)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    for (int n : {1000, 10000, 50000}) {
        benchmark::RegisterBenchmark("ContractSoup", BM_ContractSoup)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("CGALDirectSoup", BM_CGALDirectSoup)->Arg(n)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
