/*
 * Pins down what the mesh generator returns for small inputs with results worked out by hand:
 * vertex positions, triangle order, volumes and areas. Index order is compared exactly, so a
 * change that keeps the shape but renumbers it fails here too. Rejected arguments are recognised
 * by the text of the assertion they raise, and degenerate ones by finite coordinates. The last
 * group tests the hole graph, which finds a seed point in each opening and splits openings along a
 * vertical line.
 */
#include "LinearAlgebra.h"
#include "MeshGenerator.h"
#include "MeshTestUtil.h"
#include "NewTri64.h"
#include "Poly.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using meshtest::AssertText;
using Mesh::TEdgeRecArray;
using Mesh::TElementDealer;
using Mesh::THoleGraph;
using Mesh::TMesh;
using Mesh::TMeshGenerator;
using Mesh::TTriangle;

// The text AssertText must return when a call in the generator rejects its arguments.
const QString kAssert = QStringLiteral("Assertion failure (MeshGenerator)");
// Counterclockwise, area 4, perimeter 8 and centred on the origin. The expected volumes and areas
// below build on these numbers, and the mean of a swept section is the path point itself.
const TPoint2DArray kSquare = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};

using TTris = std::vector<std::array<int32_t, 3>>;

// Copies the bare index triples, so that whole triangle lists can be compared in order.
TTris trisOf(const TMesh& m)
{
    TTris t;
    for (int32_t i = 0; i < m.TriangleCnt(); ++i)
        t.push_back({m.Triangle[i].VertexId[0], m.Triangle[i].VertexId[1], m.Triangle[i].VertexId[2]});
    return t;
}

void expectPos(const TVec3& p, double x, double y, double z, double eps = 1e-9)
{
    EXPECT_NEAR(p.X, x, eps);
    EXPECT_NEAR(p.Y, y, eps);
    EXPECT_NEAR(p.Z, z, eps);
}

// Normals are checked along with positions, because a collapsed triangle shows up first as a
// division by zero in its normal.
bool allFinite(const TMesh& m)
{
    for (int32_t i = 0; i < m.VertexCnt(); ++i)
        for (double v : {m.Vertex[i].Pos.X, m.Vertex[i].Pos.Y, m.Vertex[i].Pos.Z})
            if (!std::isfinite(v))
                return false;
    for (int32_t i = 0; i < m.TriangleCnt(); ++i)
        for (double v : {m.Triangle[i].Normal.X, m.Triangle[i].Normal.Y, m.Triangle[i].Normal.Z})
            if (!std::isfinite(v))
                return false;
    return true;
}

// Mean of cnt consecutive vertices. Applied to one section of a sweep with kSquare it gives the
// point of the path where that section stands.
TVec3 meanOf(const TMesh& m, int32_t from, int32_t cnt)
{
    TVec3 s(0, 0, 0);
    for (int32_t i = from; i < from + cnt; ++i)
        s = s + m.Vertex[i].Pos;
    return TVec3(s.X / cnt, s.Y / cnt, s.Z / cnt);
}

// ---------------------------------------------------------------- straight sweeps

TEST(MeshGeneratorGen, SquareAlongXHasTheStatedVerticesTrianglesAndMeasures)
{
    const auto m = TMeshGenerator::Gen(kSquare, TVec3(0, 0, 0), TVec3(10, 0, 0), true);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->VertexCnt(), 8);
    // Section x along -Y, section y along +Z.
    expectPos(m->Vertex[0].Pos, 0, 1, -1);
    expectPos(m->Vertex[1].Pos, 0, -1, -1);
    expectPos(m->Vertex[2].Pos, 0, -1, 1);
    expectPos(m->Vertex[5].Pos, 10, -1, -1);
    // Caps alternate between start and end. The end triangle repeats the start one with 4 added
    // and the order reversed, {0, 1, 2} becoming {6, 5, 4}, so that the two caps face away from
    // each other.
    const TTris expected = {{0, 1, 2}, {6, 5, 4}, {0, 2, 3}, {7, 6, 4},  // caps
                            {0, 4, 1}, {4, 5, 1}, {1, 5, 2}, {5, 6, 2},  // sides
                            {2, 6, 3}, {6, 7, 3}, {3, 7, 0}, {7, 4, 0}};
    EXPECT_EQ(trisOf(*m), expected);
    // Section area 4 times length 10, and below it two caps of 4 plus the perimeter 8 times 10.
    EXPECT_NEAR(TMesh::Volume(m.get()), 40, 1e-9);
    EXPECT_NEAR(TMesh::Area(m.get()), 88, 1e-9);
    // Every normal points away from the prism's centre.
    for (int32_t t = 0; t < m->TriangleCnt(); ++t) {
        const TTriangle& tri = m->Triangle[t];
        // For a convex body a positive dot product of the normal with the vector from the centre
        // to the triangle means an outward face.
        const TVec3 c = TElementDealer::CenterOfGravity(tri) - TVec3(5, 0, 0);
        EXPECT_GT(c.X * tri.Normal.X + c.Y * tri.Normal.Y + c.Z * tri.Normal.Z, 0) << t;
    }
}

TEST(MeshGeneratorGen, AxisFrames)
{
    // Straight up: section x along +X, section y along -Y.
    const auto up = TMeshGenerator::Gen(kSquare, TVec3(0, 0, 0), TVec3(0, 0, 5), true);
    expectPos(up->Vertex[1].Pos, 1, 1, 0);
    expectPos(up->Vertex[3].Pos, -1, -1, 0);
    // Area 4 times height 5; the positive sign shows that the vertical frame keeps the faces
    // outward.
    EXPECT_NEAR(TMesh::Volume(up.get()), 20, 1e-9);
    // Clockwise section: all faces inward.
    const TPoint2DArray cw(kSquare.rbegin(), kSquare.rend());
    const auto in = TMeshGenerator::Gen(cw, TVec3(0, 0, 0), TVec3(10, 0, 0), true);
    EXPECT_NEAR(TMesh::Volume(in.get()), -40, 1e-9);
}

TEST(MeshGeneratorGen, DegenerateInput)
{
    // Too few section points give a null result here, while the overload taking two rings asserts.
    EXPECT_EQ(TMeshGenerator::Gen(TPoint2DArray{{0, 0}, {1, 0}}, TVec3(0, 0, 0), TVec3(1, 0, 0), true), nullptr);
    // A zero axis: every vertex at the start, nothing NaN.
    const auto z = TMeshGenerator::Gen(kSquare, TVec3(3, 4, 5), TVec3(3, 4, 5), true);
    ASSERT_TRUE(z);
    EXPECT_EQ(z->VertexCnt(), 8);
    for (int32_t i = 0; i < 8; ++i)
        expectPos(z->Vertex[i].Pos, 3, 4, 5);
    EXPECT_TRUE(allFinite(*z));
}

TEST(MeshGeneratorGen, CapsFannedOrTriangulated)
{
    // Six points, not convex: caps from the library.
    const TPoint2DArray l = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    const auto m = TMeshGenerator::Gen(l, TVec3(0, 0, 0), TVec3(0, 0, 3), false);
    // Each cap of a six-point section takes 4 triangles and each of the six sides takes 2.
    EXPECT_EQ(m->TriangleCnt(), 2 * 4 + 2 * 6);
    EXPECT_NEAR(TMesh::Volume(m.get()), 3 * 3, 1e-9);
    // The same L claimed convex gets fans, which overlap outside the section.
    const auto f = TMeshGenerator::Gen(l, TVec3(0, 0, 0), TVec3(0, 0, 3), true);
    EXPECT_EQ(trisOf(*f)[0], (std::array<int32_t, 3>{0, 1, 2}));
}

TEST(MeshGeneratorGen, FourPointDartFansFromItsReflexCorner)
{
    // Reflex corner 1: a fan from 0 would cover the notch.
    const TPoint2DArray dart = {{-2, -2}, {0, -1}, {2, -2}, {0, 2}};
    const auto m = TMeshGenerator::Gen(dart, TVec3(0, 0, 0), TVec3(0, 0, 1), false);
    const TTris t = trisOf(*m);
    // Start and end triangles alternate as usual, but every one now contains corner 1, or 5 at the
    // other end.
    EXPECT_EQ(t[0], (std::array<int32_t, 3>{1, 2, 3}));
    EXPECT_EQ(t[1], (std::array<int32_t, 3>{7, 6, 5}));
    EXPECT_EQ(t[2], (std::array<int32_t, 3>{1, 3, 0}));
    EXPECT_EQ(t[3], (std::array<int32_t, 3>{4, 7, 5}));
    // The dart has area 6. A fan from corner 0 would add up to 2 + 8 = 10 per cap, so what remains
    // after taking off 2 * 6 must be just the sides: the perimeter times height 1.
    EXPECT_NEAR(TMesh::Area(m.get()) - 2 * 6, 2 * std::sqrt(5.0) + 2 * std::sqrt(20.0), 1e-9);
    // Reflex at 3 (the dart turned over), and a convex quad keeps the fan from 0.
    const TPoint2DArray dart3 = {{2, -2}, {0, 2}, {-2, -2}, {0, -1}};
    EXPECT_EQ(trisOf(*TMeshGenerator::Gen(dart3, TVec3(0, 0, 0), TVec3(0, 0, 1), false))[0],
              (std::array<int32_t, 3>{3, 0, 1}));
    EXPECT_EQ(trisOf(*TMeshGenerator::Gen(kSquare, TVec3(0, 0, 0), TVec3(0, 0, 1), false))[0],
              (std::array<int32_t, 3>{0, 1, 2}));
}

TEST(MeshGeneratorGen, SelfCrossingSectionNeverIndexesPastItsPoints)
{
    // The library adds the crossing point (1, 1) after the five points.
    const TPoint2DArray bow = {{0, 0}, {2, 2}, {2, 0}, {0, 2}, {-1, 1}};
    // Pairs of point numbers for the five edges, counted from 1 as the library expects, the last
    // one closing the ring: 1 2, 2 3, 3 4, 4 5, 5 1.
    std::vector<int32_t> segs;
    for (int i = 0; i < 5; ++i)
        segs.insert(segs.end(), {i + 1, (i + 1) % 5 + 1});
    int32_t pc = 0, tc = 0;
    TTriPoint2D* pts = nullptr;
    int32_t* tris = nullptr;
    TriangulateWithHole(5, reinterpret_cast<const TTriPoint2D*>(bow.data()), 5, segs.data(), 0, nullptr, &pc, &pts,
                        &tc, &tris);
    // Confirms the premise of this test: the library really does return more points than it was
    // given.
    EXPECT_GT(pc, 5);
    // The library allocates both arrays, and the caller has to release them with DoFree.
    DoFree(tris);
    DoFree(pts);

    TPoint3DArray bottoms, tops;
    for (const TVec2& p : bow) {
        bottoms.emplace_back(p.X, p.Y, 0);
        tops.emplace_back(p.X, p.Y, 4);
    }
    // The field last is the index of the first vertex of the final section and sides the number of
    // side triangles. Three slices of five points give 3 * 5 = 15 and 2 * 3 * 5 = 30.
    const struct {
        const char* name;
        std::unique_ptr<TMesh> mesh;
        int32_t last, sides;
    } cases[] = {
        {"Gen", TMeshGenerator::Gen(bow, TVec3(0, 0, 0), TVec3(0, 0, 4), false), 5, 2 * 5},
        {"ring Gen", TMeshGenerator::Gen(bottoms, tops), 5, 2 * 5},
        {"GenArcXY", TMeshGenerator::GenArcXY(bow, TVec3(0, 0, 0), TVec3(10, 0, 0), TVec3(0, 10, 0), 3, false), 15,
         2 * 3 * 5},
        {"GenArcZ", TMeshGenerator::GenArcZ(bow, TVec3(0, 0, 0), TVec3(10, 0, 0), TVec3(0, 0, 10), 3, false), 15,
         2 * 3 * 5},
    };
    for (const auto& c : cases) {
        const TTris t = trisOf(*c.mesh);
        EXPECT_GE(c.mesh->TriangleCnt(), c.sides) << c.name;
        // Caps come before the sides, so all but the trailing triangles are caps.
        for (int32_t k = 0; k < c.mesh->TriangleCnt() - c.sides; ++k) {
            // A cap may use only its own section's vertices. An index of the added crossing point,
            // 5 at the start, would land in the next section or past the end.
            const bool start = t[k][0] < 5 && t[k][1] < 5 && t[k][2] < 5;
            const bool end = t[k][0] >= c.last && t[k][1] >= c.last && t[k][2] >= c.last;
            EXPECT_TRUE(start || end) << c.name << " " << k;
        }
    }
}

TEST(MeshGeneratorGen, RingPrism)
{
    const TPoint3DArray b = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}};
    const TPoint3DArray t = {{0, 0, 3}, {2, 0, 3}, {2, 1, 3}, {0, 1, 3}};
    const auto m = TMeshGenerator::Gen(b, t);
    EXPECT_EQ(m->VertexCnt(), 8);
    EXPECT_EQ(m->TriangleCnt(), 12);
    EXPECT_NEAR(TMesh::Volume(m.get()), 6, 1e-9);
    // Sides come last, in the stated order.
    const TTris tr = trisOf(*m);
    // The first side quad 0, 1, 5, 4 is split along the diagonal from 1 to 4.
    EXPECT_EQ(tr[4], (std::array<int32_t, 3>{0, 1, 4}));
    EXPECT_EQ(tr[5], (std::array<int32_t, 3>{1, 5, 4}));
    // Both rings need the same number of points, and at least three.
    EXPECT_EQ(AssertText([&] { TMeshGenerator::Gen(b, TPoint3DArray(5)); }), kAssert);
    EXPECT_EQ(AssertText([&] { TMeshGenerator::Gen(TPoint3DArray(2), TPoint3DArray(2)); }), kAssert);
}

TEST(MeshGeneratorGen, TrianglizeNumbersFromOne)
{
    // Starts at a wrong value to show that the call itself sets the count to 0 for fewer than
    // three points.
    int32_t cnt = 7;
    int32_t* tris = nullptr;
    TMeshGenerator::Trianglize({{0, 0, 0}, {1, 0, 0}}, TVec3(0, 0, 1), cnt, tris);
    EXPECT_EQ(cnt, 0);
    EXPECT_EQ(tris, nullptr);
    // A tilted square with a long normal: two triangles over points 1..4.
    TMeshGenerator::Trianglize({{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {0, 1, 1}}, TVec3(0, -5, 5), cnt, tris);
    ASSERT_EQ(cnt, 2);
    // Indices count from 1, so a caller has to subtract 1 before using them on its own array.
    for (int k = 0; k < 6; ++k) {
        EXPECT_GE(tris[k], 1);
        EXPECT_LE(tris[k], 4);
    }
    DoFree(tris);
}

TEST(MeshGeneratorGen, CreatePolyMeshTurnsAClockwiseRectangle)
{
    TPoly poly(false);
    const TPoint2DArray cw = {{0, 0}, {0, 2}, {3, 2}, {3, 0}};
    for (int i = 0; i < 4; ++i)
        poly.Add(cw[i], cw[(i + 1) % 4], 0, false);
    // The outline is extruded from z = 1 to z = 4, with the top shifted by 5 along X.
    const auto m = TMeshGenerator::CreatePolyMesh(&poly, 1, 4, 0, 5, 0);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->IsAlignedCube());
    EXPECT_EQ(m->VertexCnt(), 8);
    // 3 * 2 * 3: the shear leaves the volume alone, and the positive sign shows that the clockwise
    // outline was turned.
    EXPECT_NEAR(TMesh::Volume(m.get()), 18, 1e-9);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(m->Vertex[4 + i].Pos.X - m->Vertex[i].Pos.X, 5, 1e-12);
        EXPECT_NEAR(m->Vertex[i].Pos.Z, 1, 1e-12);
        EXPECT_NEAR(m->Vertex[4 + i].Pos.Z, 4, 1e-12);
    }
    TPoly empty(false);
    EXPECT_EQ(TMeshGenerator::CreatePolyMesh(&empty, 0, 1, 0, 0, 0), nullptr);
}

TEST(MeshGeneratorGen, GlobalMeshRaisesACopy)
{
    const auto src = TMeshGenerator::Gen(kSquare, TVec3(0, 0, 0), TVec3(10, 0, 0), true);
    const auto g = TMeshGenerator::GenGlobalMesh(src.get(), 2.5);
    ASSERT_EQ(g->VertexCnt(), src->VertexCnt());
    EXPECT_EQ(trisOf(*g), trisOf(*src));
    for (int32_t i = 0; i < g->VertexCnt(); ++i) {
        EXPECT_EQ(g->Vertex[i].Pos.Z, src->Vertex[i].Pos.Z + 2.5);
        EXPECT_EQ(g->Vertex[i].Pos.X, src->Vertex[i].Pos.X);
    }
    // The section reaches z = 1, so the raised box must end at 1 + 2.5.
    EXPECT_NEAR(g->AABB->ToPos.Z, 3.5, 1e-12);
    // The copy is allocated to fit, without spare room.
    EXPECT_EQ(g->VertexCapacity(), g->VertexCnt());
    // The source must keep its own heights.
    EXPECT_EQ(src->Vertex[0].Pos.Z, -1);
    // The null source is rejected with the text of Mesh, not with that of the generator.
    EXPECT_EQ(AssertText([] { TMeshGenerator::GenGlobalMesh(nullptr, 1); }), QStringLiteral("Assertion failure (Mesh)"));
}

// ---------------------------------------------------------------- walls and boards

TEST(MeshGeneratorSlab, BoundaryEdgesOfOneTriangleAndOfAClosedMesh)
{
    TMesh m;
    for (int i = 0; i < 3; ++i)
        m.AddVertex(TVec3(i, i * i, 0));
    // Runs 0 to 2, 2 to 1 and 1 to 0, so two of its three edges go from the higher index to the
    // lower.
    m.AddTriangle(0, 2, 1);
    TEdgeRecArray e;
    TMeshGenerator::GetBoundaryEdges(&m, e);
    ASSERT_EQ(e.size(), 3u);
    // Edges are stored with the smaller index first and sorted. Swaped records that the triangle
    // runs the edge the other way, as it does for 1 to 0 and 2 to 1.
    const struct {
        int32_t b, e;
        bool swaped;
    } want[] = {{0, 1, true}, {0, 2, false}, {1, 2, true}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(e[k].bId, want[k].b);
        EXPECT_EQ(e[k].eId, want[k].e);
        EXPECT_EQ(e[k].Swaped, want[k].swaped);
        EXPECT_EQ(e[k].flag, 1);
    }
    const auto closed = TMeshGenerator::Gen(kSquare, TVec3(0, 0, 0), TVec3(1, 0, 0), true);
    // In a closed mesh every edge belongs to two triangles, so none is left. The same array is
    // passed again, so its three old entries must also be gone.
    TMeshGenerator::GetBoundaryEdges(closed.get(), e);
    EXPECT_TRUE(e.empty());
}

TEST(MeshGeneratorSlab, SegRingPicksTwoLocalAxes)
{
    TPoint2DArray r;
    // Axes 0 and 2 select local X and Z, measured from (1, 0, 5): (3, 0, 5) becomes (2, 0) and (3,
    // 0, 7) becomes (2, 2).
    TMeshGenerator::GetSegRing({{1, 0, 5}, {3, 0, 5}, {3, 0, 7}}, TVec3(1, 0, 0), TVec3(0, 1, 0), TVec3(0, 0, 1),
                               TVec3(1, 0, 5), 0, 2, r);
    // Each edge contributes both of its ends, so three points give six entries, with the shared
    // ones doubled.
    const TPoint2DArray want = {{0, 0}, {2, 0}, {2, 0}, {2, 2}, {2, 2}, {0, 0}};
    ASSERT_EQ(r.size(), want.size());
    for (size_t i = 0; i < r.size(); ++i)
        EXPECT_TRUE(r[i].Equal(want[i], 1e-12)) << i;
}

// Expected measures of one wall, with or without its opening.
struct TWallCase {
    const char* name;
    bool opening;
    double volume, area;
    int vertices, triangles;
};

TEST(MeshGeneratorSlab, WallWithAndWithoutOpening)
{
    // Plain: 4 * 3 * 0.2 = 2.4, and 2 * 12 + 14 * 0.2 = 26.8. The 1 x 1 opening takes 0.2 of
    // volume, removes 2 of face area and adds 4 * 0.2 of reveal, which gives 25.6. It also doubles
    // the vertices.
    const TWallCase cases[] = {{"plain", false, 2.4, 26.8, 8, 12}, {"opening", true, 2.2, 25.6, 16, 32}};
    for (const auto& c : cases) {
        TPoint3DArray centres;
        TPoint2DArrayArray pos;
        if (c.opening) {
            centres.push_back(TVec3(2, 0, 1.5));
            pos.push_back({{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}});
        }
        const auto m = TMeshGenerator::GenWall(TVec3(0, 0, 0), TVec3(4, 0, 0), TVec3(4, 0, 3), TVec3(0, 0, 3), centres,
                                               pos, 0.2);
        EXPECT_EQ(m->VertexCnt(), c.vertices) << c.name;
        EXPECT_EQ(m->TriangleCnt(), c.triangles) << c.name;
        EXPECT_NEAR(TMesh::Volume(m.get()), c.volume, 1e-9) << c.name;
        EXPECT_NEAR(TMesh::Area(m.get()), c.area, 1e-9) << c.name;
        for (int32_t i = 0; i < m->VertexCnt(); ++i)
            EXPECT_NEAR(std::fabs(m->Vertex[i].Pos.Y), 0.1, 1e-12) << c.name;
        // Front (y = -0.1) first, then its copy.
        const int32_t n = m->VertexCnt() / 2;
        EXPECT_NEAR(m->Vertex[0].Pos.Y, -0.1, 1e-12);
        EXPECT_NEAR(m->Vertex[n].Pos.Y, 0.1, 1e-12);
    }
}

TEST(MeshGeneratorSlab, WallUpDirectionFromTheTallerEnd)
{
    // The end leans across the wall and is taller: the slab is across (0, 3, -1).
    const auto m = TMeshGenerator::GenWall(TVec3(0, 0, 0), TVec3(4, 0, 0), TVec3(4, 1, 3), TVec3(0, 0, 2), {}, {},
                                           0.2);
    ASSERT_GT(m->VertexCnt(), 0);
    // The thickness direction is the bottom edge crossed with the end's upright (0, 1, 3), that is
    // (0, -3, 1) of length sqrt(10). Half of 0.2 along it moves the bottom corner by (0, -3k, k).
    // Taking the shorter, vertical start instead would give (0, -0.1, 0).
    const double k = 0.1 / std::sqrt(10.0);
    bool found = false;
    for (int32_t i = 0; i < m->VertexCnt(); ++i)
        if (std::fabs(m->Vertex[i].Pos.X) < 1e-9 && std::fabs(m->Vertex[i].Pos.Z - k) < 1e-9 &&
            std::fabs(m->Vertex[i].Pos.Y + 3 * k) < 1e-9)
            found = true;
    EXPECT_TRUE(found);
}

TEST(MeshGeneratorSlab, WallFailuresAndDegenerateInput)
{
    // Two centres with only one ring: the lists must have the same length.
    EXPECT_EQ(AssertText([] {
                  TMeshGenerator::GenWall(TVec3(0, 0, 0), TVec3(4, 0, 0), TVec3(4, 0, 3), TVec3(0, 0, 3),
                                          {TVec3(1, 0, 1), TVec3(3, 0, 1)}, {{{0, 0}, {0.2, 0}, {0, 0.2}}}, 0.2);
              }),
              kAssert);
    // A zero bottom edge: an empty mesh, no NaN.
    const auto z =
        TMeshGenerator::GenWall(TVec3(1, 1, 0), TVec3(1, 1, 0), TVec3(1, 1, 3), TVec3(1, 1, 3), {}, {}, 0.2);
    EXPECT_EQ(z->VertexCnt(), 0);
    EXPECT_EQ(z->TriangleCnt(), 0);
    // A zero first edge of a board: degenerate, no NaN.
    const auto b = TMeshGenerator::GenBoard(TVec3(0, 0, 1), {{1, 1, 0}, {1, 1, 0}, {4, 3, 0}, {0, 3, 0}}, {}, {}, 0.1);
    // Only the absence of NaN is demanded here; what the degenerate board looks like is left open.
    EXPECT_TRUE(allFinite(*b));
}

TEST(MeshGeneratorSlab, BoardFacesAndOpenings)
{
    const TPoint3DArray rect = {{0, 0, 2}, {4, 0, 2}, {4, 3, 2}, {0, 3, 2}};
    const auto m = TMeshGenerator::GenBoard(TVec3(0, 0, 1), rect, {}, {}, 0.1);
    EXPECT_EQ(m->VertexCnt(), 8);
    EXPECT_EQ(m->TriangleCnt(), 12);
    EXPECT_NEAR(TMesh::Volume(m.get()), 1.2, 1e-9);
    for (int32_t i = 0; i < 4; ++i) {
        // The given outline is the front face and the thickness goes against the normal, so the
        // back lies at 2 - 0.1. A wall, by contrast, is centred on its plane.
        EXPECT_NEAR(m->Vertex[i].Pos.Z, 2, 1e-12);
        EXPECT_NEAR(m->Vertex[4 + i].Pos.Z, 1.9, 1e-12);
    }
    // Order: front, back, then sides (the side faces are last).
    const TTris t = trisOf(*m);
    for (int k = 2; k < 4; ++k)
        for (int32_t v : t[k])
            EXPECT_GE(v, 4);
    // The centre's height of 7 is far off the board at 2, yet the opening is cut: only its X and Y
    // count.
    const auto h = TMeshGenerator::GenBoard(TVec3(0, 0, 1), rect, {TVec3(2, 1.5, 7)},
                                            {{{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}}}, 0.1);
    EXPECT_NEAR(TMesh::Volume(h.get()), 1.1, 1e-9);
    // An outline needs three points, and below every centre needs its ring.
    EXPECT_EQ(AssertText([&] { TMeshGenerator::GenBoard(TVec3(0, 0, 1), {rect[0], rect[1]}, {}, {}, 0.1); }),
              kAssert);
    EXPECT_EQ(AssertText([&] { TMeshGenerator::GenBoard(TVec3(0, 0, 1), rect, {TVec3(2, 1.5, 0)}, {}, 0.1); }),
              kAssert);
}

TEST(MeshGeneratorSlab, BoardOpeningPlacedByWorldXYOnASlope)
{
    // A board rising along X (z = x / 2); the opening's offsets are world X
    // and Y, whatever the slope.
    const TPoint3DArray rect = {{0, 0, 0}, {4, 0, 2}, {4, 3, 2}, {0, 3, 0}};
    // Perpendicular to the rising edge (4, 0, 2), since -0.5 * 4 + 1 * 2 = 0. That edge is
    // sqrt(20) long, the first factor of the expected volume.
    const TVec3 normal(-0.5, 0, 1);
    const auto m = TMeshGenerator::GenBoard(normal, rect, {TVec3(2, 1.5, 1)},
                                            {{{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}}}, 0.1);
    // The ring is projected onto the board: 2 / sqrt(5) across it; the
    // triangulation snaps to 0.001.
    EXPECT_NEAR(TMesh::Volume(m.get()), (std::sqrt(20.0) * 3 - 2 / std::sqrt(5.0)) * 0.1, 1e-4);
}

// ---------------------------------------------------------------- swept arcs

TEST(MeshGeneratorArc, QuarterTurnXY)
{
    // A count of 0 lets the generator choose. Here it takes 24 slices, hence 25 sections of 4
    // vertices, and 24 * 8 side triangles plus 4 for the caps.
    const auto m = TMeshGenerator::GenArcXY(kSquare, TVec3(0, 0, 0), TVec3(10, 0, 0), TVec3(0, 10, 0), 0, true);
    EXPECT_EQ(m->VertexCnt(), 100);
    EXPECT_EQ(m->TriangleCnt(), 196);
    // Each slice of a centred section adds area * radius * sin(step), here 4 * 10 * sin(3.75
    // degrees).
    EXPECT_NEAR(TMesh::Volume(m.get()), 24 * std::sin(M_PI / 48) * 40, 1e-9);
    EXPECT_NEAR(TMesh::Volume(m.get()), 62.78700406, 1e-8);
    // x away from the centre, y up; the last slice at the end.
    expectPos(m->Vertex[0].Pos, 9, 0, -1);
    expectPos(m->Vertex[2].Pos, 11, 0, 1);
    expectPos(meanOf(*m, 96, 4), 0, 10, 0);
    const TTris t = trisOf(*m);
    EXPECT_EQ(t[0], (std::array<int32_t, 3>{0, 1, 2}));
    // The last section starts at vertex 24 * 4 = 96.
    EXPECT_EQ(t[1], (std::array<int32_t, 3>{98, 97, 96}));
    EXPECT_EQ(t[4], (std::array<int32_t, 3>{0, 4, 1}));

    // The arc still turns counterclockwise, so swapping the ends sweeps the other three quarters:
    // 24 * 40 * sin(11.25 degrees) = 187.29.
    const auto back = TMeshGenerator::GenArcXY(kSquare, TVec3(0, 0, 0), TVec3(0, 10, 0), TVec3(10, 0, 0), 0, true);
    EXPECT_NEAR(TMesh::Volume(back.get()), 187.28670914, 1e-8);
}

TEST(MeshGeneratorArc, XYFrames)
{
    // End opposite start: a half turn counterclockwise seen from above.
    const auto half = TMeshGenerator::GenArcXY(kSquare, TVec3(0, 0, 0), TVec3(10, 0, 0), TVec3(-10, 0, 0), 4, true);
    // Vertices 8 to 11 are the middle section. Its place at +Y tells which of the two possible
    // half turns was taken.
    expectPos(meanOf(*half, 8, 4), 0, 10, 0);
    expectPos(meanOf(*half, 16, 4), -10, 0, 0);
    // An arc in the XZ plane turns about +Y: section y along +Y.
    const auto xz = TMeshGenerator::GenArcXY(kSquare, TVec3(0, 0, 0), TVec3(10, 0, 0), TVec3(0, 0, 10), 3, true);
    expectPos(xz->Vertex[0].Pos, 9, -1, 0);
    // Turning about +Y leads from +X to -Z first, so the arc to +Z covers 270 degrees in three
    // slices of 90.
    expectPos(meanOf(*xz, 4, 4), 0, 0, -10);
    EXPECT_NEAR(TMesh::Volume(xz.get()), 3 * 40 * std::sin(M_PI / 2), 1e-9);
}

TEST(MeshGeneratorArc, ArcZRisesToTheEnd)
{
    // Both cases start upwards from (5, 0, 0). The quarter ends at z = 5; with the flag set the
    // sweep is 270 degrees in the same direction, which brings the last section to z = -5.
    const struct {
        bool big;
        TVec3 last;
        double sweep;
    } cases[] = {{false, TVec3(0, 0, 5), M_PI / 2}, {true, TVec3(0, 0, -5), 3 * M_PI / 2}};
    const TPoint2DArray tri = {{-0.5, -0.5}, {0.5, -0.5}, {0, 0.5}};
    for (const auto& c : cases) {
        const auto m = TMeshGenerator::GenArcZ(kSquare, TVec3(0, 0, 0), TVec3(5, 0, 0), TVec3(0, 0, 5), 8, c.big);
        EXPECT_EQ(m->VertexCnt(), 36);
        EXPECT_EQ(m->TriangleCnt(), 4 + 64);
        expectPos(meanOf(*m, 32, 4), c.last.X, c.last.Y, c.last.Z);
        // Section x along -ax = +Y, y along the radius.
        expectPos(m->Vertex[0].Pos, 4, -1, 0);
        // Eight slices of area 4 times radius 5, each times the sine of its own angle.
        EXPECT_NEAR(TMesh::Volume(m.get()), 8 * 20 * std::sin(c.sweep / 8), 1e-9);
        // Even a triangle gets library caps.
        const auto t = TMeshGenerator::GenArcZ(tri, TVec3(0, 0, 0), TVec3(5, 0, 0), TVec3(0, 0, 5), 2, c.big);
        // One triangle per cap, and 2 slices of 3 sides with 2 triangles each.
        EXPECT_EQ(t->TriangleCnt(), 2 + 12);
        EXPECT_GT(TMesh::Volume(t.get()), 0);
    }
}

TEST(MeshGeneratorArc, DegenerateAndRejectedArcs)
{
    // GenArcXY takes 0 as a request to choose the slices itself, but GenArcZ rejects it.
    EXPECT_EQ(AssertText([] {
                  TMeshGenerator::GenArcZ(kSquare, TVec3(0, 0, 0), TVec3(5, 0, 0), TVec3(0, 0, 5), 0, false);
              }),
              kAssert);
    // A vertical chord: no plane, no NaN.
    const auto v = TMeshGenerator::GenArcZ(kSquare, TVec3(0, 0, 0), TVec3(5, 0, 0), TVec3(5, 0, 5), 4, false);
    EXPECT_EQ(v->VertexCnt(), 20);
    EXPECT_TRUE(allFinite(*v));
    // Fewer than three section points: sides only.
    const auto two = TMeshGenerator::GenArcXY({{0, 0}, {1, 0}}, TVec3(0, 0, 0), TVec3(5, 0, 0), TVec3(0, 5, 0), 2,
                                              true);
    // 2 slices, 2 edges and 2 triangles each, with nothing left over for caps.
    EXPECT_EQ(two->TriangleCnt(), 2 * 2 * 2);
}

// ---------------------------------------------------------------- curved walls

TEST(MeshGeneratorCurved, QuarterWallAroundA3DCentre)
{
    // Five positions of 4 vertices; 4 slices of 8 triangles plus 2 for each end.
    const auto m = TMeshGenerator::GenArc(TVec3(0, 0, 0), TVec3(5, 0, 0), TVec3(0, 5, 0), 3, 0.2, 4);
    EXPECT_EQ(m->VertexCnt(), 20);
    EXPECT_EQ(m->TriangleCnt(), 36);
    EXPECT_NEAR(TMesh::Volume(m.get()), 4.59220119, 1e-8);
    expectPos(m->Vertex[0].Pos, 4.9, 0, 0);
    // Vertices are grouped by edge line: 0 to 4 inner bottom, 5 to 9 outer bottom, and from 10 the
    // inner top, whose last one is 14.
    expectPos(m->Vertex[5].Pos, 5.1, 0, 0);
    expectPos(m->Vertex[14].Pos, 0, 4.9, 3);
    const auto back = TMeshGenerator::GenArc(TVec3(0, 0, 0), TVec3(0, 5, 0), TVec3(5, 0, 0), 3, 0.2, 4);
    // With the ends swapped the wall covers 270 degrees in 4 steps of 67.5. Each step is the
    // difference of two triangles, 0.5 * (outer^2 - inner^2) * sin(step), times the height 3.
    EXPECT_NEAR(TMesh::Volume(back.get()), 4 * 0.5 * (5.1 * 5.1 - 4.9 * 4.9) * std::sin(3 * M_PI / 8) * 3, 1e-9);
    EXPECT_EQ(AssertText([] { TMeshGenerator::GenArc(TVec3(0, 0, 0), TVec3(5, 0, 0), TVec3(0, 5, 0), 3, 0.2, 0); }),
              kAssert);
}

TEST(MeshGeneratorCurved, UnrolledWallAroundA2DCentre)
{
    // A quarter wall of radius 5, 3 high, 0.2 thick, cut into 6 strips.
    const auto m = TMeshGenerator::GenArc(TVec2(0, 0), TVec3(5, 0, 0), TVec3(0, 5, 0), TVec3(0, 5, 3),
                                          TVec3(5, 0, 3), {}, {}, 0.2, 6);
    ASSERT_GT(m->TriangleCnt(), 0);
    // Inner face at 4.9, outer at 5.1: a polygonal ring sector of 6 steps.
    for (int32_t i = 0; i < m->VertexCnt(); ++i) {
        const double r = std::hypot(m->Vertex[i].Pos.X, m->Vertex[i].Pos.Y);
        // Every vertex must lie on one of the two faces; one at another radius would mean that a
        // strip was bent wrongly.
        EXPECT_TRUE(std::fabs(r - 4.9) < 1e-9 || std::fabs(r - 5.1) < 1e-9) << i << " " << r;
    }
    // The strip cuts lie on the polygon, so the volume is that of the facets.
    const double sector = 6 * 0.5 * (5.1 * 5.1 - 4.9 * 4.9) * std::sin(M_PI / 12) * 3;
    // Much looser than for the direct sweeps, though still well below one percent of the 4.66
    // expected.
    EXPECT_NEAR(TMesh::Volume(m.get()), sector, 1e-2);
    EXPECT_EQ(AssertText([] {
                  TMeshGenerator::GenArc(TVec2(0, 0), TVec3(5, 0, 0), TVec3(0, 5, 0), TVec3(0, 5, 3), TVec3(5, 0, 3),
                                         {}, {}, 0.2, 0);
              }),
              kAssert);
    // A centre without a ring is rejected, as for plain walls.
    EXPECT_EQ(AssertText([] {
                  TMeshGenerator::GenArc(TVec2(0, 0), TVec3(5, 0, 0), TVec3(0, 5, 0), TVec3(0, 5, 3), TVec3(5, 0, 3),
                                         {TVec3(3, 3, 1)}, {}, 0.2, 4);
              }),
              kAssert);
}

TEST(MeshGeneratorCurved, ArchedPanel)
{
    // Chord 4 with rise 2 is exactly a half circle of radius 2.
    const auto m = TMeshGenerator::GenArcWall(TVec3(0, 0, 0), TVec3(4, 0, 0), {}, {}, 2, 0.2, 8);
    ASSERT_GT(m->VertexCnt(), 0);
    double top = -1;
    for (int32_t i = 0; i < m->VertexCnt(); ++i) {
        EXPECT_NEAR(std::fabs(m->Vertex[i].Pos.Y), 0.1, 1e-9);
        top = std::max(top, m->Vertex[i].Pos.Z);
    }
    // With an even number of segments one vertex falls on the crown, so the full rise is reached.
    EXPECT_NEAR(top, 2, 1e-9);
    EXPECT_NEAR(m->Vertex[0].Pos.Y, -0.1, 1e-12);
    // Half of a regular 16-gon of radius 2, 0.2 thick.
    EXPECT_NEAR(TMesh::Volume(m.get()), 8 * 0.5 * 4 * std::sin(M_PI / 8) * 0.2, 1e-9);
    // A rise of 3 exceeds half the chord, so the arc would be more than a half circle.
    EXPECT_EQ(AssertText([] { TMeshGenerator::GenArcWall(TVec3(0, 0, 0), TVec3(4, 0, 0), {}, {}, 3, 0.2, 8); }),
              kAssert);
    // A flat arc has no circle (its radius would be infinite).
    EXPECT_EQ(AssertText([] { TMeshGenerator::GenArcWall(TVec3(0, 0, 0), TVec3(4, 0, 0), {}, {}, 0, 0.2, 8); }),
              kAssert);
    EXPECT_EQ(AssertText([] {
                  TMeshGenerator::GenArcWall(TVec3(0, 0, 0), TVec3(4, 0, 0), {TVec3(2, 0, 1)}, {}, 2, 0.2, 8);
              }),
              kAssert);
    // A clockwise opening ring has no seed.
    EXPECT_EQ(AssertText([] {
                  TMeshGenerator::GenArcWall(TVec3(0, 0, 0), TVec3(4, 0, 0), {TVec3(2, 0, 0.8)},
                                             {{{-0.3, -0.3}, {-0.3, 0.3}, {0.3, 0.3}, {0.3, -0.3}}}, 2, 0.2, 8);
              }),
              kAssert);
}

TEST(MeshGeneratorCurved, ArchedPanelOpenings)
{
    const TPoint2DArray sq = {{-0.3, -0.3}, {0.3, -0.3}, {0.3, 0.3}, {-0.3, 0.3}};
    const double plain = 8 * 0.5 * 4 * std::sin(M_PI / 8) * 0.2;
    // The second opening lies off the wall plane and is ignored.
    const auto m = TMeshGenerator::GenArcWall(TVec3(0, 0, 0), TVec3(4, 0, 0), {TVec3(2, 0, 0.8), TVec3(2, 1, 0.8)},
                                              {sq, sq}, 2, 0.2, 8);
    // Only one square of 0.6 * 0.6 may be missing. If the second centre, 1 off the plane, were
    // projected onto the wall, it would fall on the first.
    EXPECT_NEAR(TMesh::Volume(m.get()), plain - 0.36 * 0.2, 1e-9);
    // A C-shaped opening (0.8 across, area 0.4): its seed must lie in the C,
    // not in its gap, or the gap would be cut out too.
    TPoint2DArray c;
    // Centred and scaled by 0.2: the 4 x 4 block less its 3 x 2 gap has area 10, which becomes 10
    // * 0.04 = 0.4.
    for (const TVec2& p : TPoint2DArray{{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 3}, {4, 3}, {4, 4}, {0, 4}})
        c.emplace_back((p.X - 2) * 0.2, (p.Y - 2) * 0.2);
    const auto cm = TMeshGenerator::GenArcWall(TVec3(0, 0, 0), TVec3(4, 0, 0), {TVec3(2, 0, 1)}, {c}, 2, 0.2, 8);
    EXPECT_NEAR(TMesh::Volume(cm.get()), plain - 0.4 * 0.2, 1e-9);
}

TEST(MeshGeneratorCurved, ArchedPlate)
{
    // Sagitta = half chord: a half cylinder shell of radius 2, 1 wide, 0.1 thick.
    const auto m = TMeshGenerator::GenArcWM(TVec3(0, 0, 1), TVec3(0, 0, 0), TVec3(4, 0, 0), 2, 1, 0.1, 8);
    // Nine positions of 4 vertices, joined by 8 triangles per segment and closed by 2 at each end.
    EXPECT_EQ(m->VertexCnt(), 36);
    EXPECT_EQ(m->TriangleCnt(), 8 * 8 + 4);
    expectPos(m->Vertex[0].Pos, 4, -0.5, 0, 1e-9);
    expectPos(m->Vertex[4].Pos, 2, -0.5, 2, 1e-9);
    // The sagitta is measured to the outer face, so the shell lies between radius 2 and radius
    // 1.9.
    const double shell = 8 * 0.5 * (4 - 1.9 * 1.9) * std::sin(M_PI / 8) * 1;
    EXPECT_NEAR(TMesh::Volume(m.get()), shell, 1e-9);
    // More than a half.
    const auto big = TMeshGenerator::GenArcWM(TVec3(0, 0, 1), TVec3(0, 0, 0), TVec3(4, 0, 0), 3, 1, 0.1, 8);
    // Largest horizontal distance from the middle of the chord. With sagitta 3 the radius is 13 /
    // 6, so the plate bulges beyond the half chord of 2.
    double low = 0;
    for (int32_t i = 0; i < big->VertexCnt(); ++i)
        low = std::max(low, std::fabs(big->Vertex[i].Pos.X - 2));
    EXPECT_GT(low, 2);
    EXPECT_GT(TMesh::Volume(big.get()), shell);
}

// ---------------------------------------------------------------- primitives

TEST(MeshGeneratorPrimitive, Boxes)
{
    TAABB box;
    box.ExpandTo(TVec3(0, 0, 0));
    box.ExpandTo(TVec3(1, 2, 3));
    const auto m = TMeshGenerator::GenBox(box);
    EXPECT_EQ(m->VertexCnt(), 8);
    EXPECT_EQ(m->TriangleCnt(), 12);
    EXPECT_TRUE(m->IsAlignedCube());
    EXPECT_NEAR(TMesh::Volume(m.get()), 6, 1e-12);
    EXPECT_NEAR(TMesh::Area(m.get()), 22, 1e-12);
    for (int32_t t = 0; t < 12; ++t) {
        const TTriangle& tri = m->Triangle[t];
        const TVec3 c = TElementDealer::CenterOfGravity(tri) - TVec3(0.5, 1, 1.5);
        // For a unit normal the absolute components add up to 1 only when it is parallel to an
        // axis.
        EXPECT_NEAR(std::fabs(tri.Normal.X) + std::fabs(tri.Normal.Y) + std::fabs(tri.Normal.Z), 1, 1e-12);
        EXPECT_GT(c.X * tri.Normal.X + c.Y * tri.Normal.Y + c.Z * tri.Normal.Z, 0);
    }

    const TPoint3DArray ccw = {{0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {0, 2, 0}};
    const TPoint3DArray cw = {ccw[3], ccw[2], ccw[1], ccw[0]};
    auto up = [](const TPoint3DArray& r) {
        TPoint3DArray t;
        for (const TVec3& p : r)
            t.push_back(p + TVec3(0, 0, 3));
        return t;
    };
    const auto a = TMeshGenerator::GenBox(ccw, up(ccw));
    // Compared by position, corner by corner, because the indices may differ: both windings must
    // give the same triangles in the same order.
    const auto b = TMeshGenerator::GenBox(cw, up(cw));
    EXPECT_FALSE(a->IsAlignedCube());
    EXPECT_NEAR(TMesh::Volume(a.get()), 6, 1e-12);
    ASSERT_EQ(a->TriangleCnt(), b->TriangleCnt());
    for (int32_t t = 0; t < a->TriangleCnt(); ++t)
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(TLinearAlgebra::Equal(a->Vertex[a->Triangle[t].VertexId[k]].Pos, b->Vertex[b->Triangle[t].VertexId[k]].Pos, 1e-12))
                << t;
    // Tops from the vector endPos - startPos.
    const auto v = TMeshGenerator::GenBox(ccw, TVec3(5, 5, 5), TVec3(5, 5, 8));
    EXPECT_NEAR(TMesh::Volume(v.get()), 6, 1e-12);
    // A base needs four corners.
    EXPECT_EQ(AssertText([&] { TMeshGenerator::GenBox(TPoint3DArray(3), TPoint3DArray(4)); }), kAssert);
}

TEST(MeshGeneratorPrimitive, CylinderOfFourSlices)
{
    const auto m = TMeshGenerator::GenCylinder(TVec3(0, 0, 0), 1, 2, 4);
    ASSERT_EQ(m->VertexCnt(), 10);
    // Bottom ring, top ring, then the bottom centre 8 and the top centre 9, around which the caps
    // are fanned.
    const double want[10][3] = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {1, 0, 2},
                                {0, 1, 2}, {-1, 0, 2}, {0, -1, 2}, {0, 0, 0}, {0, 0, 2}};
    for (int i = 0; i < 10; ++i)
        expectPos(m->Vertex[i].Pos, want[i][0], want[i][1], want[i][2], 1e-12);
    EXPECT_EQ(m->TriangleCnt(), 16);
    const TTris t = trisOf(*m);
    // Each slice emits its bottom cap triangle, its top one and two side triangles, so a slice
    // takes four entries in a row.
    EXPECT_EQ(t[0], (std::array<int32_t, 3>{8, 1, 0}));
    EXPECT_EQ(t[1], (std::array<int32_t, 3>{9, 4, 5}));
    EXPECT_EQ(t[2], (std::array<int32_t, 3>{0, 1, 4}));
    EXPECT_EQ(t[3], (std::array<int32_t, 3>{1, 5, 4}));
    // Four slices make a square with diagonal 2: area 2 times height 2. Its sides are sqrt(2)
    // long, which gives the 8 * sqrt(2) of the area.
    EXPECT_NEAR(TMesh::Volume(m.get()), 4, 1e-12);
    EXPECT_NEAR(TMesh::Area(m.get()), 4 + 8 * std::sqrt(2.0), 1e-12);
    EXPECT_EQ(AssertText([] { TMeshGenerator::GenCylinder(TVec3(0, 0, 0), 1, 0, 4); }), kAssert);
}

TEST(MeshGeneratorPrimitive, FrustumsHaveThePrismoidVolume)
{
    struct {
        double rb, rt, h;
        int s;
    } cases[] = {{2, 1, 3, 6}, {1, 1, 2, 8}, {3, 0.5, 1, 5}, {1, 2, 4, 12}};
    for (const auto& c : cases) {
        const auto m = TMeshGenerator::GenCone(TVec3(1, 2, 3), c.rb, c.rt, c.h, c.s);
        auto area = [&](double r) { return 0.5 * c.s * r * r * std::sin(2 * M_PI / c.s); };
        const double a1 = area(c.rb), a2 = area(c.rt);
        // The frustum formula h / 3 * (a1 + a2 + sqrt(a1 * a2)) is exact because both polygons
        // have the same shape. The first case has areas 10.39 and 2.60 and a volume of 18.19.
        EXPECT_NEAR(TMesh::Volume(m.get()), c.h / 3 * (a1 + a2 + std::sqrt(a1 * a2)), 1e-9) << c.s;
        EXPECT_EQ(m->VertexCnt(), 2 * c.s);
        // Caps have no centre vertex, unlike the cylinder's, so each takes s - 2 triangles.
        EXPECT_EQ(m->TriangleCnt(), 2 * (c.s - 2) + 2 * c.s);
    }
    // Square prism with axis-parallel faces.
    const auto sq = TMeshGenerator::GenPolyFrustum(TVec3(0, 0, 0), std::sqrt(2.0), std::sqrt(2.0), 1, M_PI / 4, 4);
    expectPos(sq->Vertex[0].Pos, 1, 1, 0, 1e-12);
    for (int32_t t = 0; t < sq->TriangleCnt(); ++t) {
        const TVec3& n = sq->Triangle[t].Normal;
        EXPECT_NEAR(std::fabs(n.X) + std::fabs(n.Y) + std::fabs(n.Z), 1, 1e-9) << t;
    }
    EXPECT_EQ(AssertText([] { TMeshGenerator::GenCone(TVec3(0, 0, 0), 1, 1, 1, 2); }), kAssert);
    EXPECT_EQ(AssertText([] { TMeshGenerator::GenPolyFrustum(TVec3(0, 0, 0), 1, 1, 1, 0, 0); }), kAssert);
}

TEST(MeshGeneratorPrimitive, SphereOfFourSlices)
{
    // Three rings of 4 at latitudes -45, 0 and 45 degrees plus two poles make 14 vertices. Two
    // bands of 8 triangles and two polar fans of 4 make 24.
    const auto m = TMeshGenerator::GenSphere(TVec3(0, 0, 0), 1, 4);
    EXPECT_EQ(m->VertexCnt(), 14);
    EXPECT_EQ(m->TriangleCnt(), 24);
    EXPECT_NEAR(TMesh::Volume(m.get()), (4 + 2 * std::sqrt(2.0)) / 3, 1e-12);
    expectPos(m->Vertex[12].Pos, 0, 0, -1);
    expectPos(m->Vertex[13].Pos, 0, 0, 1);
    // Ring 0 is the lowest.
    EXPECT_NEAR(m->Vertex[0].Pos.Z, -std::sqrt(0.5), 1e-12);
    const TTris t = trisOf(*m);
    // The 16 band triangles come first, then the fan at the lower pole, then from 20 the one at
    // the upper pole.
    EXPECT_EQ(t[16], (std::array<int32_t, 3>{1, 0, 12}));
    EXPECT_EQ(t[20], (std::array<int32_t, 3>{8, 9, 13}));
    for (int s : {1, 2})
        EXPECT_EQ(AssertText([s] { TMeshGenerator::GenSphere(TVec3(0, 0, 0), 1, s); }), kAssert) << s;
    // The smallest count allowed: two rings of 3 and the poles.
    const auto three = TMeshGenerator::GenSphere(TVec3(0, 0, 0), 1, 3);
    EXPECT_EQ(three->VertexCnt(), 8);
    EXPECT_GT(TMesh::Volume(three.get()), 0);
}

TEST(MeshGeneratorPrimitive, DomeShell)
{
    const auto m = TMeshGenerator::GenSphereWM(TVec3(0, 0, 0), 2, 2, 0.2, 8);
    // Outer surface first, then the inner one, each with 8 rings of 8 and a pole. The same point
    // of the dome is therefore always 65 indices apart.
    EXPECT_EQ(m->VertexCnt(), 2 * 65);
    for (int32_t j = 0; j < 8; ++j) {
        EXPECT_NEAR(m->Vertex[j].Pos.Z, 0, 1e-12);
        EXPECT_NEAR(m->Vertex[65 + j].Pos.Z, 0, 1e-12);
        EXPECT_NEAR(std::hypot(m->Vertex[j].Pos.X, m->Vertex[j].Pos.Y), 2, 1e-12);
        EXPECT_NEAR(std::hypot(m->Vertex[65 + j].Pos.X, m->Vertex[65 + j].Pos.Y), 1.8, 1e-12);
    }
    expectPos(m->Vertex[64].Pos, 0, 0, 2);
    expectPos(m->Vertex[129].Pos, 0, 0, 1.8);
    EXPECT_GT(TMesh::Volume(m.get()), 0);
    // A sagitta of 4 is the whole diameter, which leaves no rim to join the two surfaces.
    EXPECT_EQ(AssertText([] { TMeshGenerator::GenSphereWM(TVec3(0, 0, 0), 4, 2, 0.2, 8); }), kAssert);
}

// ---------------------------------------------------------------- hole graph

const TPoint2DArray kHoleSquare = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};

TEST(HoleGraph, SeedOfACounterclockwiseSquare)
{
    THoleGraph g;
    EXPECT_EQ(g.PointCapacity(), 64);
    EXPECT_EQ(g.HoleCapacity(), 16);
    g.AddHole(kHoleSquare);
    EXPECT_EQ(g.HoleCnt, 1);
    EXPECT_EQ(g.PointCnt(), 4);
    EXPECT_EQ(g.StartId(0), 0);
    // The seed is the centroid of a corner and its two neighbours. The first corner tried is the
    // last point, (0, 2): together with (2, 2) and (0, 0) it gives (2/3, 4/3).
    EXPECT_NEAR(g.HolePos[0].X, 2.0 / 3, 1e-15);
    EXPECT_NEAR(g.HolePos[0].Y, 4.0 / 3, 1e-15);
    // The records of a ring are linked both ways and close on themselves.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g.HoleRec(i).NextNb, (i + 1) % 4);
        EXPECT_EQ(g.HoleRec(i).PreNb, (i + 3) % 4);
        EXPECT_EQ(g.HoleRec(i).HoleID, 0);
    }
}

TEST(HoleGraph, RingsWithoutASeedFail)
{
    const TPoint2DArray cw(kHoleSquare.rbegin(), kHoleSquare.rend());
    // No corner of a clockwise ring counts as convex, and fewer than three points form no corner
    // at all.
    for (const TPoint2DArray& r : {cw, TPoint2DArray{{0, 0}}, TPoint2DArray{{0, 0}, {1, 1}}, TPoint2DArray{}}) {
        THoleGraph g;
        EXPECT_EQ(AssertText([&] { g.AddHole(r); }), kAssert) << r.size();
    }
}

TEST(HoleGraph, SeedStaysInsideANonConvexOpening)
{
    // A C-shaped opening: the corners (0, 4) and (0, 0) are convex but their
    // centroids lie in the gap of the C; (4, 0) is the first good one.
    const TPoint2DArray c = {{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 3}, {4, 3}, {4, 4}, {0, 4}};
    THoleGraph g;
    g.AddHole(c);
    // The corner (4, 0) with (0, 0) and (4, 1) gives (8/3, 1/3), inside the lower arm. The two
    // corners tried before it give (4/3, 8/3) and (4/3, 4/3), both in the gap.
    EXPECT_NEAR(g.HolePos[0].X, 8.0 / 3, 1e-12);
    EXPECT_NEAR(g.HolePos[0].Y, 1.0 / 3, 1e-12);
}

TEST(HoleGraph, GrowsPastItsInitialCapacities)
{
    THoleGraph g;
    for (int k = 0; k < 20; ++k) {
        TPoint2DArray r;
        for (const TVec2& p : kHoleSquare)
            r.emplace_back(p.X + 3 * k, p.Y);
        g.AddHole(r);
    }
    EXPECT_EQ(g.HoleCnt, 20);
    EXPECT_EQ(g.HoleCapacity(), 32);  // doubled when the count reached 16
    EXPECT_EQ(g.PointCnt(), 80);
    EXPECT_EQ(g.PointCapacity(), 128);  // doubled when 64 points were reached
    for (int k = 0; k < 20; ++k) {
        EXPECT_NEAR(g.HolePos[k].X, 3 * k + 2.0 / 3, 1e-12);
        EXPECT_EQ(g.HoleRec(4 * k).HoleID, k);
    }
    // One ring of 100 points.
    THoleGraph big;
    TPoint2DArray circle;
    for (int i = 0; i < 100; ++i)
        circle.emplace_back(std::cos(2 * M_PI * i / 100), std::sin(2 * M_PI * i / 100));
    big.AddHole(circle);
    // Doubling 64 once would be enough for 100 points, but a ring that does not fit sets the
    // capacity to twice the number needed.
    EXPECT_EQ(big.PointCapacity(), 200);
}

TEST(HoleGraph, DevideSplitsTheSquareInTwo)
{
    THoleGraph g;
    g.AddHole(kHoleSquare);
    g.Devide(1);
    ASSERT_EQ(g.HoleCnt, 2);
    // The line crosses two edges, and each crossing point is stored once for each half: 4 + 2 * 2.
    EXPECT_EQ(g.PointCnt(), 8);
    double lo[2], hi[2];
    for (int h = 0; h < 2; ++h) {
        const TPoint2DArray r = g.RingOf(h);
        EXPECT_EQ(r.size(), 4u) << h;
        lo[h] = 1e9;
        hi[h] = -1e9;
        double area = 0;
        for (size_t i = 0; i < r.size(); ++i) {
            lo[h] = std::min(lo[h], r[i].X);
            hi[h] = std::max(hi[h], r[i].X);
            // Shoelace sum, twice the signed area and positive for a counterclockwise ring.
            area += r[i].X * r[(i + 1) % r.size()].Y - r[(i + 1) % r.size()].X * r[i].Y;
            EXPECT_EQ(g.HoleRec(g.StartId(h)).HoleID, h);
        }
        EXPECT_NEAR(area / 2, 2, 1e-12) << h;  // counterclockwise, 1 x 2
        EXPECT_GT(g.HolePos[h].X, lo[h]);
        EXPECT_LT(g.HolePos[h].X, hi[h]);
    }
    EXPECT_NEAR(std::min(lo[0], lo[1]), 0, 1e-12);
    EXPECT_NEAR(std::max(hi[0], hi[1]), 2, 1e-12);
    // Which half comes first is left open; only the width of 1 is required.
    EXPECT_NEAR(std::fabs(hi[0] - lo[0]), 1, 1e-12);
    EXPECT_TRUE(g.HoleRec(4).Classified);
}

// Signed area by the shoelace formula, positive for a counterclockwise ring.
double ringArea(const TPoint2DArray& r)
{
    double a = 0;
    for (size_t i = 0; i < r.size(); ++i)
        a += r[i].X * r[(i + 1) % r.size()].Y - r[(i + 1) % r.size()].X * r[i].Y;
    return a / 2;
}

TEST(HoleGraph, DevideAtEdgesAndAtPoints)
{
    // The line x = 1 meets each ring at its top and bottom, inside an edge or
    // at a ring point: the four ways of joining the two chord sides.
    const struct {
        const char* name;
        TPoint2DArray ring;
        int used;
        double half;
    } cases[] = {
        {"edge, edge", kHoleSquare, 4, 2},
        {"point, edge", {{0, 0}, {2, 0}, {2, 2}, {1, 3}, {0, 2}}, 3, 2.5},
        {"edge, point", {{1, -1}, {2, 0}, {2, 2}, {0, 2}, {0, 0}}, 3, 2.5},
        {"point, point", {{1, 0}, {2, 1}, {1, 2}, {0, 1}}, 2, 1},
    };
    for (const auto& c : cases) {
        THoleGraph g;
        g.AddHole(c.ring);
        g.Devide(1);
        ASSERT_EQ(g.HoleCnt, 2) << c.name;
        EXPECT_EQ(g.PointCnt(), int32_t(c.ring.size()) + c.used) << c.name;
        for (int h = 0; h < 2; ++h) {
            const TPoint2DArray r = g.RingOf(h);
            EXPECT_NEAR(ringArea(r), c.half, 1e-12) << c.name << " " << h;
            // The seed tells which side this half claims, and each of its points must then lie on
            // that side or on the line.
            const bool left = g.HolePos[h].X < 1;
            for (const TVec2& p : r)
                EXPECT_TRUE(left ? p.X <= 1 + 1e-12 : p.X >= 1 - 1e-12) << c.name << " " << h;
        }
        EXPECT_NE(g.HolePos[0].X < 1, g.HolePos[1].X < 1) << c.name;
    }
}

TEST(HoleGraph, DevideMissing)
{
    // A line that misses: only the seeds change, found again from the entry point.
    THoleGraph g;
    g.AddHole(kHoleSquare);
    g.Devide(5);
    EXPECT_EQ(g.HoleCnt, 1);
    EXPECT_EQ(g.PointCnt(), 4);
    // Now the corner (0, 0) with (2, 0) and (0, 2) is used, where AddHole had chosen (2/3, 4/3).
    EXPECT_NEAR(g.HolePos[0].X, 2.0 / 3, 1e-15);
    EXPECT_NEAR(g.HolePos[0].Y, 2.0 / 3, 1e-15);
}

TEST(HoleGraph, DevideAUShapeIntoThree)
{
    // A U opening cut through its base: two L-shaped halves.
    const TPoint2DArray u = {{0, 0}, {6, 0}, {6, 4}, {5, 4}, {5, 1}, {1, 1}, {1, 4}, {0, 4}};
    THoleGraph g;
    g.AddHole(u);
    // The line x = 3 meets only the base, between y = 0 and y = 1, because the gap of the U lies
    // above it. That is why two rings result, each with half of the area 24 - 12.
    g.Devide(3);
    ASSERT_EQ(g.HoleCnt, 2);
    double total = 0;
    for (int h = 0; h < 2; ++h) {
        const TPoint2DArray r = g.RingOf(h);
        double a = 0;
        for (size_t i = 0; i < r.size(); ++i)
            a += r[i].X * r[(i + 1) % r.size()].Y - r[(i + 1) % r.size()].X * r[i].Y;
        EXPECT_NEAR(a / 2, 6, 1e-12) << h;
        total += a / 2;
    }
    EXPECT_NEAR(total, 12, 1e-12);
}

}  // namespace
