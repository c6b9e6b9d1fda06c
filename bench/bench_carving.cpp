// Cutting two solids along their crossing: InterCarve then TriangulateByCarve
// of both carving meshes, beside CGAL's Polygon_mesh_processing::corefine on
// the same pair as Surface_mesh. Pairs: a wall with two openings crossed by a
// round pipe, and two overlapping spheres of about 2,000, 20,000 and 50,000
// triangles each (millimetre sizes). The inputs are copied with the timer
// paused; before timing, our results are checked closed with their volumes
// (counters "closed" and "vol_err", the worst relative volume change;
// "input_closed" for the carving meshes before the cut). The larger spheres
// grow with their slides so their smallest triangles, at the poles, stay
// well above the carving weld: both inputs must be closed solids, or the
// pair is not timed. CGAL's result is checked the same way (closed, volumes
// kept). The two sides run in turns, a round an iteration; the ratio of the
// sides' median times is printed last.
#include "Geometry3D.h"
#include "MeshGenerator.h"
#include "MeshTestUtil.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/boost/graph/helpers.h>
#include <benchmark/benchmark.h>

#include "SideBySide.h"

#include <cstdio>
#include <string>

#include <cmath>
#include <memory>
#include <utility>

namespace {

using Geometry3D::TBaseMesh;
using Geometry3D::TCSGMesh;
using Mesh::TMesh;
using Mesh::TMeshGenerator;
using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using SM = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;
using meshtest::Circle;
using meshtest::Rect;



std::pair<std::unique_ptr<TMesh>, std::unique_ptr<TMesh>> makePair(int kind)
{
    if (kind == 0) {
        auto wall = TMeshGenerator::GenWall(TVec3(0, 0, 0), TVec3(6000, 0, 0), TVec3(6000, 0, 3000),
                                            TVec3(0, 0, 3000), {TVec3(1500, 0, 1350), TVec3(4500, 0, 1350)},
                                            {Rect(500, 750), Rect(500, 750)}, 240);
        auto pipe = TMeshGenerator::Gen(Circle(150, 16), TVec3(3000, -1000, 1350), TVec3(3000, 1000, 1350), true);
        return {std::move(wall), std::move(pipe)};
    }
    const int slides = kind == 1 ? 32 : kind == 2 ? 100 : 160;
    // the pole triangles' short side is about 2 R (pi / slides)^2
    const double r = 1000.0 * (slides / 32.0) * (slides / 32.0);
    return {TMeshGenerator::GenSphere(TVec3(0, 0, 0), r, slides),
            TMeshGenerator::GenSphere(TVec3(0.6 * r, 0.3 * r, 0.2 * r), r, slides)};
}

std::unique_ptr<TCSGMesh> carving(const TMesh& m, intptr_t id)
{
    auto b = m.ToCSGMesh(id);
    return std::unique_ptr<TCSGMesh>(static_cast<TCSGMesh*>(b.release()));
}

const TVec3& pos(const TBaseMesh& m, int32_t i)
{
    return m.Vertex[i];
}

const TVec3& pos(const TMesh& m, int32_t i)
{
    return m.Vertex[i].Pos;
}

template <class M>
SM surface(const M& m)
{
    SM sm;
    std::vector<SM::Vertex_index> v;
    for (int32_t i = 0; i < m.VertexCnt(); ++i)
        v.push_back(sm.add_vertex(K::Point_3(pos(m, i).X, pos(m, i).Y, pos(m, i).Z)));
    for (int32_t t = 0; t < m.TriangleCnt(); ++t) {
        const int32_t* id = m.Triangle[t].VertexId;
        sm.add_face(v[id[0]], v[id[1]], v[id[2]]);
    }
    return sm;
}

// Checks both sides' results before timing; false (with the reason) when
// an input or a result is not a closed solid of the right volume.
bool CheckPair(benchmark::State& state, const TMesh& m1, const TMesh& m2, const TCSGMesh& a, const TCSGMesh& b,
               const SM& sa, const SM& sb)
{
    // The carving meshes before cutting: welding can open a solid whose
    // triangles are that small.
    bool inputClosed = CGAL::is_closed(sa) && CGAL::is_closed(sb);
    for (const TCSGMesh* in : {&a, &b})
        inputClosed = inputClosed && CGAL::is_closed(surface(*in->TriangulateByCarve(true)));
    state.counters["input_closed"] = inputClosed;
    TCSGMesh x(&a), y(&b);
    x.InterCarve(&y);
    bool closed = true;
    double err = 0;
    for (auto [mesh, in] : {std::pair{&x, &m1}, std::pair{&y, &m2}}) {
        const auto r = mesh->TriangulateByCarve(true);
        const SM sm = surface(*r);
        closed = closed && CGAL::is_closed(sm) && sm.number_of_faces() == size_t(r->TriangleCnt());
        err = std::max(err, std::abs(r->Volume() / TMesh::Volume(in) - 1));
    }
    SM cx(sa), cy(sb);
    PMP::corefine(cx, cy);
    bool cgalClosed = CGAL::is_closed(cx) && CGAL::is_closed(cy);
    double cgalErr = std::max(std::abs(PMP::volume(cx) / PMP::volume(sa) - 1), std::abs(PMP::volume(cy) / PMP::volume(sb) - 1));
    sidebyside::Alter(closed);
    state.counters["closed"] = closed;
    state.counters["vol_err"] = err;
    state.counters["cgal_closed"] = cgalClosed;
    state.counters["cgal_vol_err"] = cgalErr;
    const char* why = !inputClosed ? "an input is not a closed solid"
                      : !closed || err > 1e-3 ? "our result is not the closed solids of the inputs"
                      : !cgalClosed || cgalErr > 1e-3 ? "CGAL's result is not the closed solids of the inputs"
                                                      : nullptr;
    std::printf("pair %lld: inputs closed %d; ours closed %d, volume change %.3g; CGAL's closed %d, volume change %.3g\n",
                static_cast<long long>(state.range(0)), int(inputClosed), int(closed), err, int(cgalClosed), cgalErr);
    if (why)
        sidebyside::Fail(state, why);
    return !why;
}

// Rounds of: our cut (InterCarve and both TriangulateByCarve), then CGAL's
// corefinement; the inputs copied outside each clock.
void BM_Carve(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const auto [m1, m2] = makePair(kind);
    const auto a = carving(*m1, 1), b = carving(*m2, 2);
    const SM sa = surface(*m1), sb = surface(*m2);
    if (!CheckPair(state, *m1, *m2, *a, *b, sa, sb))
        return;
    state.counters["triangles"] = double(a->TriangleCnt() + b->TriangleCnt());
    std::vector<double> ta, tb, r;
    for (auto _ : state) {
        auto x = std::make_unique<TCSGMesh>(a.get());
        auto y = std::make_unique<TCSGMesh>(b.get());
        const double ours = sidebyside::Seconds([&] {
            x->InterCarve(y.get());
            auto rx = x->TriangulateByCarve(true);
            auto ry = y->TriangulateByCarve(true);
            benchmark::DoNotOptimize(rx->TriangleCnt() + ry->TriangleCnt());
        });
        auto cx = std::make_unique<SM>(sa);
        auto cy = std::make_unique<SM>(sb);
        const double cgal = sidebyside::Seconds([&] {
            PMP::corefine(*cx, *cy);
            benchmark::DoNotOptimize(cx->number_of_faces() + cy->number_of_faces());
        });
        ta.push_back(ours);
        tb.push_back(cgal);
        r.push_back(ours / cgal);
        state.SetIterationTime(ours);
    }
    const sidebyside::TResult t{sidebyside::Median(ta), sidebyside::Median(tb), sidebyside::Median(r), int(r.size())};
    state.counters["cgal_ms"] = t.B * 1000;
    state.counters["ratio"] = t.Ratio();
    const char* names[] = {"wall and pipe", "spheres of 32 slides", "spheres of 100 slides", "spheres of 160 slides"};
    sidebyside::Keep(std::string("cut ") + names[kind], "ours", "CGAL corefine", t, "as low as it goes: no goal set");
}

}  // namespace

// 0: wall and pipe; 1, 2, 3: spheres of 32, 100 and 160 slides (a small run: the first two).
BENCHMARK(BM_Carve)
    ->DenseRange(0, sidebyside::Sized(3, 1))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(sidebyside::Rounds(7));

int main(int argc, char** argv)
{
    return sidebyside::Main(argc, argv);
}
