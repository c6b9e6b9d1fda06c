// Cutting two solids along their crossing: InterCarve then TriangulateByCarve
// of both carving meshes, beside CGAL's Polygon_mesh_processing::corefine on
// the same pair as Surface_mesh. Pairs: a wall with two openings crossed by a
// round pipe, and two overlapping spheres of about 2,000, 20,000 and 50,000
// triangles each (millimetre sizes). The inputs are copied with the timer
// paused; before timing, our results are checked closed with their volumes
// (counters "closed" and "vol_err", the worst relative volume change;
// "input_closed" for the carving meshes before the cut).
#include "Geometry3D.h"
#include "MeshGenerator.h"
#include "MeshTestUtil.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/boost/graph/helpers.h>
#include <benchmark/benchmark.h>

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
    return {TMeshGenerator::GenSphere(TVec3(0, 0, 0), 1000, slides),
            TMeshGenerator::GenSphere(TVec3(600, 300, 200), 1000, slides)};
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

void BM_Ours(benchmark::State& state)
{
    const auto [m1, m2] = makePair(int(state.range(0)));
    const auto a = carving(*m1, 1), b = carving(*m2, 2);
    {
        // The carving meshes before cutting: welding at 0.4 can already open
        // a solid whose triangles are that small.
        bool inputClosed = true;
        for (const TCSGMesh* in : {a.get(), b.get()})
            inputClosed = inputClosed && CGAL::is_closed(surface(*in->TriangulateByCarve(true)));
        state.counters["input_closed"] = inputClosed;
        TCSGMesh x(a.get()), y(b.get());
        x.InterCarve(&y);
        bool closed = true;
        double err = 0;
        for (auto [mesh, in] : {std::pair{&x, m1.get()}, std::pair{&y, m2.get()}}) {
            const auto r = mesh->TriangulateByCarve(true);
            const SM sm = surface(*r);
            closed = closed && CGAL::is_closed(sm) && sm.number_of_faces() == size_t(r->TriangleCnt());
            err = std::max(err, std::abs(r->Volume() / TMesh::Volume(in) - 1));
        }
        state.counters["closed"] = closed;
        state.counters["vol_err"] = err;
    }
    state.counters["triangles"] = double(a->TriangleCnt() + b->TriangleCnt());
    for (auto _ : state) {
        state.PauseTiming();
        auto x = std::make_unique<TCSGMesh>(a.get());
        auto y = std::make_unique<TCSGMesh>(b.get());
        state.ResumeTiming();
        x->InterCarve(y.get());
        auto rx = x->TriangulateByCarve(true);
        auto ry = y->TriangulateByCarve(true);
        benchmark::DoNotOptimize(rx->TriangleCnt() + ry->TriangleCnt());
        state.PauseTiming();
        x.reset();
        y.reset();
        rx.reset();
        ry.reset();
        state.ResumeTiming();
    }
}

void BM_CGAL(benchmark::State& state)
{
    const auto [m1, m2] = makePair(int(state.range(0)));
    const SM a = surface(*m1), b = surface(*m2);
    state.counters["triangles"] = double(a.number_of_faces() + b.number_of_faces());
    for (auto _ : state) {
        state.PauseTiming();
        auto x = std::make_unique<SM>(a);
        auto y = std::make_unique<SM>(b);
        state.ResumeTiming();
        PMP::corefine(*x, *y);
        benchmark::DoNotOptimize(x->number_of_faces() + y->number_of_faces());
        state.PauseTiming();
        x.reset();
        y.reset();
        state.ResumeTiming();
    }
}

}  // namespace

// 0: wall and pipe; 1, 2, 3: spheres of 32, 100 and 160 slides.
BENCHMARK(BM_Ours)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CGAL)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
