#include "Geometry3D.h"
#include "MeshChecker.h"
#include "MeshGenerator.h"
#include "MeshTestUtil.h"

#include <gtest/gtest.h>

using namespace Geometry3D;

namespace {

std::unique_ptr<TCSGMesh> Carving(const Mesh::TMesh& m, intptr_t id)
{
    auto b = m.ToCSGMesh(id);
    return std::unique_ptr<TCSGMesh>(static_cast<TCSGMesh*>(b.release()));
}

std::unique_ptr<TCSGMesh> Cube(const TVec3& origin, double size, intptr_t id)
{
    Mesh::TMesh m;
    meshtest::AddBox(m, origin, size);
    return Carving(m, id);
}

// The triangles as a TMesh on the same welded vertices, for the checker.
std::unique_ptr<Mesh::TMesh> AsTMesh(const TBaseMesh& b)
{
    auto m = std::make_unique<Mesh::TMesh>();
    for (int32_t i = 0; i < b.VertexCnt(); ++i)
        m->AddVertex(b.Vertex[i]);
    for (int32_t i = 0; i < b.TriangleCnt(); ++i)
        m->AddTriangle(b.Triangle[i].VertexId[0], b.Triangle[i].VertexId[1], b.Triangle[i].VertexId[2]);
    return m;
}

void ExpectCarvedSound(TCSGMesh& a, TCSGMesh& b, double volA, double volB)
{
    ASSERT_TRUE(a.InterCarve(&b));
    for (int mode = 0; mode < 2; ++mode) {
        SCOPED_TRACE(mode == 0 ? "robust" : "forced");
        auto ra = mode == 0 ? a.TriangulateByCarve(true) : a.ForceTriangulate();
        auto rb = mode == 0 ? b.TriangulateByCarve(true) : b.ForceTriangulate();
        for (auto [r, vol] : {std::pair{ra.get(), volA}, std::pair{rb.get(), volB}}) {
            const auto c = meshtest::CheckMesh(*AsTMesh(*r));
            EXPECT_TRUE(c.Built && c.Closed && c.Outward) << c << (r == ra.get() ? " first" : " second");
            EXPECT_NEAR(r->Volume(), vol, 1e-6 * vol);
            EXPECT_NEAR(c.Volume, vol, 1e-6 * vol);
        }
    }
}

TEST(CarveExact, OverlappingCubesStayClosedWithTheirVolumes)
{
    auto a = Cube(TVec3(0, 0, 0), 10, 1);
    auto b = Cube(TVec3(5, 3, 3), 10, 2);
    ExpectCarvedSound(*a, *b, 1000, 1000);
    EXPECT_GT(a->TriangulateByCarve(true)->TriangleCnt(), 12);
}

TEST(CarveExact, GeneratedSolidsCutEachOtherAndStayClosed)
{
    TPoint2DArray ring;
    for (int i = 0; i < 16; ++i)
        ring.emplace_back(150 * std::cos(2 * M_PI * i / 16), 150 * std::sin(2 * M_PI * i / 16));
    auto pipe = Mesh::TMeshGenerator::Gen(ring, TVec3(-2000, 500, 1000), TVec3(2000, 500, 1000), true);
    Mesh::TMesh wall;
    meshtest::AddBox(wall, TVec3(-500, 0, 0), 1000);
    auto a = Carving(*pipe, 1);
    auto b = Carving(wall, 2);
    ExpectCarvedSound(*a, *b, Mesh::TMesh::Volume(pipe.get()), 1e9);
}

// Crossing points a hair inside an outline side once left a sliver along the
// whole side, which the neighbouring face splits: the result was open.
TEST(CarveExact, OverlappingSpheresStayClosed)
{
    auto s1 = Mesh::TMeshGenerator::GenSphere(TVec3(0, 0, 0), 1000, 32);
    auto s2 = Mesh::TMeshGenerator::GenSphere(TVec3(600, 300, 200), 1000, 32);
    auto a = Carving(*s1, 1);
    auto b = Carving(*s2, 2);
    ExpectCarvedSound(*a, *b, Mesh::TMesh::Volume(s1.get()), Mesh::TMesh::Volume(s2.get()));
}

// Spheres of 100 slides and about 10 m: near the crossing, faces group
// triangles that are coplanar only within the grouping tolerance, and
// crossings stop or split a side a fraction of a millimetre off it. The
// corners once came back on each face's own plane and the hair-thin
// triangles along the sides stayed: both results were open.
TEST(CarveExact, FineSpheresStayClosed)
{
    const double r = 1000.0 * (100 / 32.0) * (100 / 32.0);
    auto s1 = Mesh::TMeshGenerator::GenSphere(TVec3(0, 0, 0), r, 100);
    auto s2 = Mesh::TMeshGenerator::GenSphere(TVec3(0.6 * r, 0.3 * r, 0.2 * r), r, 100);
    auto a = Carving(*s1, 1);
    auto b = Carving(*s2, 2);
    ExpectCarvedSound(*a, *b, Mesh::TMesh::Volume(s1.get()), Mesh::TMesh::Volume(s2.get()));
}

}  // namespace
