/*
 * Checks the mesh geometry helpers, TMesh itself and its binary and text forms against small
 * shapes whose results can be worked out by hand. The element tests share three fixed triangles,
 * while the TMesh tests build their own meshes through Fill or AddBox. The stream tests start from
 * one 196-byte fixture, patch or cut it, load it, and compare what is saved again byte for byte.
 * Many cases preset an output to an odd value, so that a refused call can be seen to leave it
 * alone.
 */
#include "GeoMath.h"
#include "LinearAlgebra.h"
#include "Mesh.h"
#include "MeshTestUtil.h"
#include "StreamUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace Mesh;

namespace {

using LA = TLinearAlgebra;

// The default tolerance only absorbs rounding; callers pass a wider or tighter one where the
// arithmetic calls for it.
void ExpectVec(const TVec3& a, double x, double y, double z, double eps = 1e-12)
{
    EXPECT_NEAR(a.X, x, eps);
    EXPECT_NEAR(a.Y, y, eps);
    EXPECT_NEAR(a.Z, z, eps);
}

using meshtest::AssertText;

// A mesh of the given points and index triples.
void Fill(TMesh& m, std::initializer_list<TVec3> points, std::initializer_list<std::array<int, 3>> tris)
{
    // Vertices go in before triangles because AddTriangle drops a triple whose ids have no vertex
    // yet. The ids are 0-based positions in points.
    for (const TVec3& p : points)
        m.AddVertex(p);
    for (const auto& t : tris)
        m.AddTriangle(t[0], t[1], t[2]);
}

// ---------------------------------------------------------------- TElementDealer

class ElementDealer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Triangle 0 in z = 0 facing up, triangle 1 in x = 0.5, triangle 2 in z = 3.
        Fill(m, {TVec3(0, 0, 0), TVec3(1, 0, 0), TVec3(0, 1, 0), TVec3(0.5, -1, -1), TVec3(0.5, 2, -1),
                 TVec3(0.5, 0.2, 2), TVec3(0, 0, 3), TVec3(1, 0, 3), TVec3(0, 1, 3)},
             {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}});
        // AddTriangle drops a bad triple without raising, so the count is asserted here before the
        // tests index T(0) to T(2).
        ASSERT_EQ(m.TriangleCnt(), 3);
    }
    const TTriangle& T(int i) const { return m.Triangle[i]; }
    TMesh m;
};

TEST_F(ElementDealer, MeasuresOfATriangle)
{
    ExpectVec(T(0).Normal, 0, 0, 1);
    EXPECT_DOUBLE_EQ(TElementDealer::Area(T(0)), 0.5);
    // The distance to a triangle is signed along its normal: z = -2 lies below a triangle facing
    // up, hence -2. Between two points, as on the next line, it is a plain length.
    EXPECT_DOUBLE_EQ(TElementDealer::Dist(TVec3(0.3, 0.3, -2), T(0)), -2);
    EXPECT_DOUBLE_EQ(TElementDealer::Dist(TVec3(1, 2, 3), TVec3(1, 2, 5)), 2);
    ExpectVec(TElementDealer::CenterOfGravity(T(0)), 1.0 / 3, 1.0 / 3, 0, 1e-15);
    auto box = TElementDealer::GetAABB(T(1));
    ExpectVec(box->FromPos, 0.5, -1, -1);
    ExpectVec(box->ToPos, 0.5, 2, 2);
    // The test works on a copy with a spoiled normal, so a correct result can only come from the
    // corners.
    TTriangle t = T(0);
    t.Normal = TVec3(5, 5, 5);
    TElementDealer::ReGenNormal(t);
    ExpectVec(t.Normal, 0, 0, 1);
    // The second argument is a direction and comes back with unit length: (0, 0, 4) becomes (0, 0,
    // 1).
    const TLine l = TElementDealer::GetLine(TVec3(1, 1, 1), TVec3(0, 0, 4));
    ExpectVec(l.Direct, 0, 0, 1);
    // ProjDist measures along the line from its point P and ignores the sideways offset: (7, 7, 3)
    // against P = (1, 1, 1) and direction Z gives 3 - 1 = 2.
    EXPECT_DOUBLE_EQ(TElementDealer::ProjDist(TVec3(7, 7, 3), l), 2);
}

TEST_F(ElementDealer, HitPlaneMissesParallelLines)
{
    // A miss must leave the output argument as the caller set it, so missed cases expect this
    // value back.
    const TVec3 untouched(9, 9, 9);
    struct Case {
        TLine line;
        bool hit;
        TVec3 at;
    };
    // The second case hits at (1, 1, 0), outside the triangle, because only the plane counts. The
    // third has a slope of 1e-5, which would meet the plane far away at x = -100000, yet it is
    // treated as parallel.
    const Case cases[] = {
        {{TVec3(0.2, 0.2, 5), TVec3(0, 0, -1)}, true, TVec3(0.2, 0.2, 0)},
        {{TVec3(0, 0, 1), TVec3(1, 1, -1)}, true, TVec3(1, 1, 0)},
        {{TVec3(0, 0, 1), TVec3(1, 0, 1e-5)}, false, untouched},
        {{TVec3(0, 0, 1), TVec3(1, 0, 0)}, false, untouched},
    };
    for (const Case& c : cases) {
        TVec3 hit = untouched;
        EXPECT_EQ(TElementDealer::HitPlane(c.line, T(0), hit), c.hit);
        ExpectVec(hit, c.at.X, c.at.Y, c.at.Z);
    }
}

TEST_F(ElementDealer, LinesWherePlanesMeet)
{
    // Preset to 7 so that the parallel case can show that ans is not written on failure.
    TLine ans{TVec3(7, 7, 7), TVec3(7, 7, 7)};
    EXPECT_FALSE(TElementDealer::GetLine(T(0), T(2), ans));  // parallel planes
    ExpectVec(ans.P, 7, 7, 7);
    // The planes z = 0 and x = 0.5 meet in a line along Y through (0.5, 0, 0).
    ASSERT_TRUE(TElementDealer::GetLine(T(0), T(1), ans));
    // The sign of the direction is left open, since it depends on the order in which the two
    // normals are multiplied; callers should not rely on it.
    EXPECT_NEAR(std::abs(ans.Direct.Y), 1, 1e-12);
    EXPECT_EQ(ans.P.Y, 0);  // 0 in the coordinate of the direction's largest component
    EXPECT_NEAR(ans.P.X, 0.5, 1e-12);
    EXPECT_NEAR(ans.P.Z, 0, 1e-12);
}

TEST_F(ElementDealer, LineIntersections)
{
    const TVec3 untouched(9, 9, 9);
    TVec3 ans = untouched;
    const TLine xAxis{TVec3(0, 0, 0), TVec3(1, 0, 0)};
    const TLine skew{TVec3(0, 0, 1), TVec3(0, 1, 0)};
    const TLine crossing{TVec3(2, -3, 0), TVec3(0, 1, 0)};
    // The skew lines pass each other at a distance of 1 in Z, so they are not parallel and still
    // have no common point.
    EXPECT_EQ(TElementDealer::Intersect(xAxis, skew, ans), lsrNone);
    ExpectVec(ans, 9, 9, 9);
    EXPECT_EQ(TElementDealer::Intersect(xAxis, crossing, ans), lsrUnique);
    ExpectVec(ans, 2, 0, 0);
    // Reset because the crossing case above wrote (2, 0, 0); neither of the next two calls may
    // write, not even for coinciding lines, where there is no single point to report.
    ans = untouched;
    EXPECT_EQ(TElementDealer::Intersect(xAxis, TLine{TVec3(0, 1, 0), TVec3(2, 0, 0)}, ans), lsrNone);
    // Direction length and sense do not matter: a line starting at x = 5 and running backwards is
    // still the same X axis.
    EXPECT_EQ(TElementDealer::Intersect(xAxis, TLine{TVec3(5, 0, 0), TVec3(-1, 0, 0)}, ans), lsrInfinite);
    ExpectVec(ans, 9, 9, 9);

    EXPECT_FALSE(TElementDealer::Intersect1(xAxis, TLine{TVec3(0, 1, 0), TVec3(1, 0, 0)}, ans));
    ExpectVec(ans, 9, 9, 9);
    ASSERT_TRUE(TElementDealer::Intersect1(xAxis, crossing, ans));
    ExpectVec(ans, 2, 0, 0);
    // Both lines lie in the plane x = 0, so the X equation is 0 = 0 and says nothing; the meeting
    // point has to come from Y and Z.
    ASSERT_TRUE(TElementDealer::Intersect1(TLine{TVec3(0, 0, 0), TVec3(0, 1, 0)}, TLine{TVec3(0, 4, -1), TVec3(0, 0, 1)}, ans));
    ExpectVec(ans, 0, 4, 0);
}

TEST_F(ElementDealer, OverlapAndInside)
{
    EXPECT_TRUE(TElementDealer::IsOverlap(T(0), T(1)));   // crossing
    EXPECT_FALSE(TElementDealer::IsOverlap(T(0), T(2)));  // parallel, apart
    TMesh flat;
    Fill(flat, {TVec3(0, 0, 0), TVec3(1, 0, 0), TVec3(0, 1, 0), TVec3(0.2, 0.2, 0), TVec3(2, 0.2, 0), TVec3(0.2, 2, 0)},
         {{0, 1, 2}, {3, 4, 5}});
    // The answer is false although both triangles contain (0.3, 0.3, 0). A caller cannot read
    // false as "no common point" when the triangles share a plane.
    EXPECT_FALSE(TElementDealer::IsOverlap(flat.Triangle[0], flat.Triangle[1]));  // coplanar

    struct Case {
        TVec3 p;
        bool in;
    };
    // Edge points count as inside, and so do points slightly off the plane: 0.0005 is accepted and
    // 0.002 is not. The point (0.6, 0.6, 0) lies beyond the edge x + y = 1.
    const Case cases[] = {
        {TVec3(0.5, 0, 0), true},        {TVec3(0.5, 0.5, 0), true},  {TVec3(0.2, 0.2, 0.0005), true},
        {TVec3(0.2, 0.2, 0.002), false}, {TVec3(0.6, 0.6, 0), false}, {TVec3(-0.01, 0.2, 0), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TElementDealer::IsIn(c.p, T(0)), c.in) << c.p.X << "," << c.p.Y << "," << c.p.Z;
    // This triangle stands upright in x = 0.5, so the test cannot pass by looking at X and Y
    // alone.
    EXPECT_TRUE(TElementDealer::IsIn(TVec3(0.5, 0.5, 0.5), T(1)));
}

// ---------------------------------------------------------------- TMesh

TEST(TMesh, AddWeldsCornersAndSkipsCoincidentOnes)
{
    TMesh m;
    // Two corners 0.0005 apart count as the same point, so the triangle is refused before any of
    // its corners is stored.
    m.Add(TVec3(0, 0, 0), TVec3(0.0005, 0, 0), TVec3(0, 1, 0));
    EXPECT_EQ(m.TriangleCnt(), 0);
    EXPECT_EQ(m.VertexCnt(), 0);
    // Corners 0.05 apart are distinct enough to pass that check but close enough to weld, so the
    // triangle is kept with ids 0, 0, 1 and only two vertices are stored.
    m.Add(TVec3(0, 0, 0), TVec3(0.05, 0, 0), TVec3(0, 1, 0));
    ASSERT_EQ(m.TriangleCnt(), 1);
    EXPECT_EQ(m.VertexCnt(), 2);
    const TTriangle& t = m.Triangle[0];
    EXPECT_EQ(t.VertexId[0], 0);
    EXPECT_EQ(t.VertexId[1], 0);
    EXPECT_EQ(t.VertexId[2], 1);
    // With two equal ids the triangle has no area, and its normal is the zero vector rather than
    // NaN.
    ExpectVec(t.Normal, 0, 0, 0);
    EXPECT_EQ(t.Owner, &m);
    // The weld tolerance applies to each coordinate and not to the distance: this point is about
    // 0.17 away from vertex 0 and still matches, while 0.11 on one axis does not.
    EXPECT_EQ(m.FindVertex(TVec3(0.09, -0.1, 0.1)), 0);
    EXPECT_EQ(m.FindVertex(TVec3(0.11, 0, 0)), -1);
}

TEST(TMesh, GrowSizeCapacitiesAndStatus)
{
    TMesh m;
    // Grow sizes below 16, negative ones included, are raised to 16.
    for (auto [set, got] : {std::pair{5, 16}, {15, 16}, {16, 16}, {20, 20}, {-3, 16}}) {
        m.SetGrowSize(set);
        EXPECT_EQ(m.GrowSize(), got) << set;
    }
    m.SetGrowSize(16);
    // Seventeen vertices are one more than a block of 16, which forces a second block and a
    // capacity of 32. The vector has the size of the capacity, so VertexCnt and not Vertex.size()
    // tells how many entries are in use.
    for (int i = 0; i < 17; ++i)
        m.AddVertex(TVec3(i, 0, 0));
    EXPECT_EQ(m.VertexCapacity(), 32);
    EXPECT_EQ(m.Vertex.size(), 32u);
    m.AdjustMemory();
    EXPECT_EQ(m.VertexCapacity(), 17);
    EXPECT_EQ(m.Vertex.size(), 17u);

    // Reading a status past the end is allowed and gives csgUnknown; only setting one makes the
    // table grow.
    EXPECT_EQ(m.GetcsgTriangle(3), csgUnknown);
    m.SetcsgTriangle(40, csgInside);
    // The table grows to the index plus the grow size: 40 + 16 = 56. Index 56 is therefore the
    // first one outside it, read below.
    EXPECT_EQ(m.csgTriangleCapacity(), 56);
    EXPECT_EQ(m.GetcsgTriangle(40), csgInside);
    EXPECT_EQ(m.GetcsgTriangle(41), csgUnknown);
    EXPECT_EQ(m.GetcsgTriangle(56), csgUnknown);
    m.SetcsgVertex(0, csgBoundary);
    EXPECT_EQ(m.csgVertexCapacity(), 16);
    EXPECT_EQ(m.GetcsgVertex(0), csgBoundary);

    TMesh sized(10, 20);
    EXPECT_EQ(sized.TriangleCapacity(), 10);
    EXPECT_EQ(sized.VertexCapacity(), 20);
    EXPECT_EQ(sized.Triangle.size(), 10u);
}

TEST(TMesh, CubeAreaAndVolume)
{
    // The volume is signed by the winding: the same cube with its faces turned inward gives -1,
    // while the area stays 6.
    for (bool outward : {true, false}) {
        TMesh m;
        meshtest::AddBox(m, TVec3(0, 0, 0), 1, outward);
        // Six quads bring 24 corners, which weld to the 8 of the cube; each quad is split into two
        // triangles.
        EXPECT_EQ(m.VertexCnt(), 8);
        EXPECT_EQ(m.TriangleCnt(), 12);
        EXPECT_NEAR(TMesh::Area(&m), 6, 1e-12);
        EXPECT_NEAR(TMesh::Volume(&m), outward ? 1 : -1, 1e-12);
    }
    TMesh big;
    // Away from the origin the volume must still be 2 * 2 * 2 = 8, so the position must cancel out
    // of the sum.
    meshtest::AddBox(big, TVec3(-3, 4, 10), 2);
    EXPECT_NEAR(TMesh::Volume(&big), 8, 1e-12);
    TMesh empty;
    EXPECT_EQ(TMesh::Area(&empty), 0);
    EXPECT_EQ(TMesh::Volume(nullptr), 0);
}

TEST(TMesh, DeferredAddSortsAndSharesVertices)
{
    TMesh m;
    m.DeferredAdd(TVec3(1, 1, 0), TVec3(0, 1, 0), TVec3(1, 0, 0));
    // The corner at y = 1.000001 is taken for the earlier (0, 1, 0), whose exact position is the
    // one kept. This leaves four distinct points in the table.
    m.DeferredAdd(TVec3(0, 0, 0), TVec3(1, 0, 0), TVec3(0, 1.000001, 0));
    m.DeferredAdd(TVec3(0, 0, 0), TVec3(1, 1, 1), TVec3(2, 2, 2));  // degenerate: dropped
    EXPECT_EQ(m.TriangleCnt(), 2);
    EXPECT_EQ(m.DeferredTable().Count(), 4);
    // The normal is already there before the vertices are, since the corner positions are known
    // when the triangle is added.
    ExpectVec(m.Triangle[0].Normal, 0, 0, 1);
    // This call turns the table into the vertex list, sorted by X and then by Y, gives the
    // triangles their ids, and empties the table.
    m.UpdateDeferredResults();
    ASSERT_EQ(m.VertexCnt(), 4);
    const double sorted[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (int k = 0; k < 4; ++k)
        ExpectVec(m.Vertex[k].Pos, sorted[k][0], sorted[k][1], 0);
    // The triangles meet along the diagonal from (0, 1) to (1, 0), so exactly two ids must agree.
    int shared = 0;
    for (int a : m.Triangle[0].VertexId)
        for (int b : m.Triangle[1].VertexId)
            shared += a == b;
    EXPECT_EQ(shared, 2);
    EXPECT_EQ(m.DeferredTable().Count(), 0);
    EXPECT_NEAR(TMesh::Area(&m), 1, 1e-5);
}

TEST(TMesh, TransformsTurnVerticesAndNormals)
{
    TMesh m;
    Fill(m, {TVec3(1, 0, 0), TVec3(1, 1, 0), TVec3(1, 0, 1)}, {{0, 1, 2}});
    ExpectVec(m.Triangle[0].Normal, 1, 0, 0);
    // A positive angle turns clockwise seen from +Z, taking (1, 0, 0) to (0, -1, 0). The box keeps
    // its old corner (1, 1, 1), which the move below takes to (2, 3, 4).
    m.RotateByZ(90);
    ExpectVec(m.Vertex[0].Pos, 0, -1, 0);
    ExpectVec(m.Triangle[0].Normal, 0, -1, 0);
    m.TranslateBy(TVec3(1, 2, 3));
    ExpectVec(m.Vertex[0].Pos, 1, 1, 3);
    ExpectVec(m.AABB->ToPos, 2, 3, 4);  // the box moves, unturned

    TMesh f;
    Fill(f, {TVec3(0, 0, 0), TVec3(1, 0, 0), TVec3(0, 1, 0)}, {{0, 1, 2}});
    // The first three arguments are the images of the local X, Y and Z axes, the last is the new
    // origin. Local (1, 0, 0) becomes (0, 1, 0) + (5, 0, 0) = (5, 1, 0); the normal is turned but
    // not shifted.
    f.ToGlobalCor(TVec3(0, 1, 0), TVec3(0, 0, 1), TVec3(1, 0, 0), TVec3(5, 0, 0));
    ExpectVec(f.Vertex[1].Pos, 5, 1, 0);
    ExpectVec(f.Vertex[2].Pos, 5, 0, 1);
    ExpectVec(f.Triangle[0].Normal, 1, 0, 0);
}

TEST(TMesh, RingsCopiesAndDeletion)
{
    TMesh m;
    Fill(m, {TVec3(0, 0, 0), TVec3(1, 0, 0), TVec3(0, 1, 0), TVec3(1, 1, 0)}, {{0, 1, 2}, {2, 1, 3}});
    m.GenRing1Neighbor();
    // Each triangle adds the two corners that follow the vertex in its winding, and ids already
    // present are skipped. For vertex 1, triangle (0, 1, 2) gives 2 and 0, then (2, 1, 3) gives 3
    // and a repeated 2.
    const std::vector<std::vector<int32_t>> rings = {{1, 2}, {2, 0, 3}, {0, 1, 3}, {2, 1}};
    for (int v = 0; v < 4; ++v) {
        EXPECT_EQ(m.Vertex[v].Ring1Id, rings[v]) << v;
        EXPECT_EQ(m.Vertex[v].Ring1Cnt, static_cast<int>(rings[v].size()));
    }

    EXPECT_EQ(AssertText([] { TMesh bad(static_cast<const TMesh*>(nullptr)); }), QStringLiteral("Assertion failure (Mesh)"));
    m.SetId(12);
    m.SetColor(TVec3(0.5, 0.25, 1));
    auto obb = std::make_unique<TOBBAttr>();
    obb->Dx = 3;
    m.Attr = std::move(obb);
    TMesh copy(&m);
    EXPECT_EQ(copy.Id(), 12);
    EXPECT_EQ(copy.TriangleCnt(), 2);
    // Owner has to point at the copy; a pointer taken over from the source would dangle once the
    // source is gone.
    EXPECT_EQ(copy.Triangle[1].Owner, &copy);
    EXPECT_EQ(copy.Vertex[1].Ring1Id, rings[1]);
    ASSERT_NE(copy.Attr, nullptr);
    EXPECT_EQ(dynamic_cast<TOBBAttr*>(copy.Attr.get()), nullptr);  // a plain attribute
    // Copying through a base pointer still finds the box data when the source is a TOBBAttr.
    TOBBAttr again(m.Attr.get());
    EXPECT_EQ(again.Dx, 3);

    m.GenAABBs();
    ASSERT_TRUE(m.HasAABBOfTri());
    ExpectVec(m.GetAABBOfTri(1)->FromPos, 0, 0, 0);
    ExpectVec(m.GetAABBOfTri(1)->ToPos, 1, 1, 0);
    // Deleting moves the later triangles down, and their boxes must move with them: the former
    // triangle 1 and its box are now at index 0.
    m.DelTriangle(0);
    EXPECT_EQ(m.TriangleCnt(), 1);
    EXPECT_EQ(m.Triangle[0].VertexId[0], 2);
    ExpectVec(m.GetAABBOfTri(0)->ToPos, 1, 1, 0);
    EXPECT_EQ(AssertText([&] { m.DelTriangle(1); }), QStringLiteral("Assertion failure (Mesh)"));
    for (int i = 0; i < 40; ++i)  // boxes kept while growing
        m.AddTriangle(0, 1, 2);
    EXPECT_NE(m.GetAABBOfTri(40), nullptr);

    TMesh sum;
    // AddMesh welds vertices but keeps repeated triangles. The second call finds the first 4
    // vertices again and adds the cube's 8, giving 12, while the triangles grow from 2 by 14.
    sum.AddMesh(&copy);
    meshtest::AddBox(copy, TVec3(3, 3, 3), 1);
    sum.AddMesh(&copy);
    EXPECT_EQ(sum.VertexCnt(), 12);
    EXPECT_EQ(sum.TriangleCnt(), 2 + 14);  // the first two again, then the cube
    EXPECT_EQ(sum.TriangleCapacity(), sum.TriangleCnt());
    ExpectVec(sum.AABB->ToPos, 4, 4, 4);
}

// ---------------------------------------------------------------- stream form

// Written by hand: grow size 20, id 7, triangle capacity 16, one triangle,
// vertex capacity 16, three vertices; the box (-2.5, 0, 0)-(1, 1, 0.5); the
// vertices (-2.5, 0, 0), (1, 0, 0), (0, 1, 0.5), W 1 each; ids 0 1 2.
const QByteArray kFixture = QByteArray::fromHex(
    "14000000 07000000 10000000 01000000 10000000 03000000"
    "00000000000004c0 0000000000000000 0000000000000000 000000000000f03f"
    "000000000000f03f 000000000000f03f 000000000000e03f 000000000000f03f"
    "00000000000004c0 0000000000000000 0000000000000000 000000000000f03f"
    "000000000000f03f 0000000000000000 0000000000000000 000000000000f03f"
    "0000000000000000 000000000000f03f 000000000000e03f 000000000000f03f"
    "00000000 01000000 02000000");

// The fixture with the 32-bit value at the given byte offset replaced, lowest byte first as the
// stream stores it.
QByteArray Patched(int offset, int32_t value)
{
    QByteArray b = kFixture;
    for (int i = 0; i < 4; ++i)
        b[offset + i] = static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
    return b;
}

QByteArray Saved(const TMesh& m)
{
    TMemoryStream out;
    m.SaveToStream(out);
    return out.ToBytes();
}

TEST(MeshStream, HandWrittenFixtureLoadsAndSavesByteForByte)
{
    // Six 4-byte header fields, a box of 8 doubles, three vertices of 4 doubles and three ids: 24
    // + 64 + 96 + 12 = 196.
    ASSERT_EQ(kFixture.size(), 196);
    TBytesReadStream in(kFixture);
    TMesh m;
    m.LoadFromStream(in);
    EXPECT_EQ(m.GrowSize(), 20);
    EXPECT_EQ(m.Id(), 7);
    EXPECT_EQ(m.TriangleCapacity(), 16);
    EXPECT_EQ(m.VertexCapacity(), 16);
    ASSERT_EQ(m.VertexCnt(), 3);
    ASSERT_EQ(m.TriangleCnt(), 1);
    ExpectVec(m.Vertex[0].Pos, -2.5, 0, 0);
    ExpectVec(m.Vertex[2].Pos, 0, 1, 0.5);
    ExpectVec(m.AABB->FromPos, -2.5, 0, 0);
    ExpectVec(m.AABB->ToPos, 1, 1, 0.5);
    // The stream holds no normals. The edges (3.5, 0, 0) and (2.5, 1, 0.5) have the cross product
    // (0, -1.75, 3.5), which scales to (0, -1, 2) / sqrt(5).
    ExpectVec(m.Triangle[0].Normal, 0, -1 / std::sqrt(5.0), 2 / std::sqrt(5.0), 1e-15);  // recomputed
    EXPECT_EQ(Saved(m).toHex(), kFixture.toHex());

    TMesh copy(&m);
    EXPECT_EQ(Saved(copy).toHex(), kFixture.toHex());
}

TEST(MeshStream, EveryTruncationRaisesAReadError)
{
    for (int cut = 0; cut < kFixture.size(); ++cut) {
        TBytesReadStream in(kFixture.left(cut));
        TMesh m;
        // The mesh starts with 12 triangles, so a count of at most 1 after the failure shows that
        // the old contents are gone, even for an empty stream.
        meshtest::AddBox(m, TVec3(0, 0, 0), 1);
        EXPECT_THROW(m.LoadFromStream(in), EReadError) << cut;
        EXPECT_LE(m.TriangleCnt(), 1) << cut;
        m.Add(TVec3(0, 0, 0), TVec3(1, 0, 0), TVec3(0, 1, 0));  // still usable
    }
}

TEST(MeshStream, HostileCountsCapacitiesAndIds)
{
    // Byte offsets into the fixture. The ids begin after the header, the box and the vertices: 24
    // + 64 + 96 = 184.
    const int kTriCap = 8, kTriCnt = 12, kVertCap = 16, kVertCnt = 20, kIds = 184;
    // Counts the stream cannot hold, or negative ones, raise before anything is sized.
    for (const QByteArray& b : {Patched(kVertCnt, INT32_MAX), Patched(kTriCnt, INT32_MAX), Patched(kTriCnt, -1),
                                Patched(kVertCnt, INT32_MIN), Patched(kVertCnt, 4)}) {
        TBytesReadStream in(b);
        TMesh m;
        EXPECT_THROW(m.LoadFromStream(in), EReadError);
        EXPECT_EQ(m.VertexCnt(), 0);
    }

    // A huge capacity is kept as a number and not allocated.
    for (int field : {kTriCap, kVertCap}) {
        // The stored capacity is kept for saving, so loading and saving still gives the same
        // bytes. Storage must then grow by what is really held, because the count never reaches
        // such a capacity.
        const QByteArray b = Patched(field, INT32_MAX);
        TBytesReadStream in(b);
        TMesh m;
        m.LoadFromStream(in);
        EXPECT_EQ(field == kTriCap ? m.TriangleCapacity() : m.VertexCapacity(), INT32_MAX);
        EXPECT_LE(m.Vertex.size() + m.Triangle.size(), 16u + 4u);
        EXPECT_EQ(Saved(m).toHex(), b.toHex());
        for (int i = 0; i < 40; ++i) {
            const int32_t v = m.AddVertex(TVec3(i, 5, 5));
            m.AddTriangle(0, 1, v);
        }
        EXPECT_EQ(m.VertexCnt(), 43);
        EXPECT_EQ(m.TriangleCnt(), 41);
        EXPECT_EQ(field == kTriCap ? m.TriangleCapacity() : m.VertexCapacity(), INT32_MAX);
    }

    // A capacity below its count becomes the count; the grow size at least 16.
    {
        QByteArray b = Patched(kVertCap, 1);
        // Puts a grow size of 5 into the first four bytes and keeps the vertex capacity of 1
        // patched just above.
        b = b.left(0) + Patched(0, 5).left(4) + b.mid(4);
        TBytesReadStream in(b);
        TMesh m;
        m.LoadFromStream(in);
        EXPECT_EQ(m.VertexCapacity(), 3);
        EXPECT_EQ(m.GrowSize(), 16);
        m.AddVertex(TVec3(9, 9, 9));
        // Capacity 3 is full, so one more vertex adds a block of the corrected grow size: 3 + 16 =
        // 19.
        EXPECT_EQ(m.VertexCapacity(), 19);
    }

    // A triangle whose ids leave the vertices is dropped.
    for (int bad : {3, -1, INT32_MAX, INT32_MIN}) {
        for (int slot = 0; slot < 3; ++slot) {
            TBytesReadStream in(Patched(kIds + 4 * slot, bad));
            TMesh m;
            m.LoadFromStream(in);
            EXPECT_EQ(m.VertexCnt(), 3);
            EXPECT_EQ(m.TriangleCnt(), 0) << bad << " in slot " << slot;
        }
    }
    TMesh direct;
    direct.AddVertex(TVec3(0, 0, 0));
    direct.AddTriangle(0, 0, 1);
    EXPECT_EQ(direct.TriangleCnt(), 0);
}

// ---------------------------------------------------------------- text form

TEST(MeshText, OneTriangleText)
{
    TMesh m;
    Fill(m, {TVec3(0, 0, 0), TVec3(1, 0, 0), TVec3(0, 1, 0)}, {{0, 1, 2}});
    // The old text shows that SaveToString replaces the string and does not append to it.
    QString s = QStringLiteral("old");
    m.SaveToString(s);
    EXPECT_EQ(s, QStringLiteral("3 1\r\n0 0 0 \r\n1 0 0 \r\n0 1 0 \r\n\r\n0 1 2 \r\n"));
    TMesh back;
    back.LoadFromString(s);
    EXPECT_EQ(back.VertexCnt(), 3);
    EXPECT_EQ(back.TriangleCnt(), 1);
    EXPECT_EQ(back.VertexCapacity(), 3);
    ExpectVec(back.Triangle[0].Normal, 0, 0, 1);
}

TEST(MeshText, SignedFractionalAndExponentCoordinatesSurvive)
{
    TMesh m;
    Fill(m, {TVec3(-1.5, 2.25, -3e-7), TVec3(1e20, -0.1, 7), TVec3(123456.789, -0.001, -42), TVec3(0.5, -8, 1e-12)},
         {{0, 1, 2}, {3, 2, 1}});
    QString s;
    m.SaveToString(s);
    TMesh back;
    back.LoadFromString(s);
    ASSERT_EQ(back.VertexCnt(), 4);
    ASSERT_EQ(back.TriangleCnt(), 2);
    // Compared exactly: the text must carry enough digits to give back the same double, for 1e20
    // as well as for 1e-12.
    for (int v = 0; v < 4; ++v)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(back.Vertex[v].Pos.v[k], m.Vertex[v].Pos.v[k]) << v << " " << k;
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(back.Triangle[t].VertexId[k], m.Triangle[t].VertexId[k]);
    QString again;
    back.SaveToString(again);
    EXPECT_EQ(again, s);
}

TEST(MeshText, HostileTexts)
{
    struct Case {
        const char* text;
        bool raises;
        int vertices;
        int triangles;
    };
    // Counts are checked before any vertex is stored, so even the case with complete vertices and
    // a triangle count of -1 leaves the mesh empty. A bad id only costs its triangle, and an empty
    // text is an empty mesh.
    const Case cases[] = {
        {"2000000000 1\r\n0 0 0", true, 0, 0},
        {"-3 1\r\n", true, 0, 0},
        {"3 -1\r\n0 0 0 1 0 0 0 1 0", true, 0, 0},
        {"99999999999 1\r\n", true, 0, 0},
        {"3 1\r\n0 0 0 \r\n1 0 0 \r\n0 1 0 \r\n\r\n0 1 9 \r\n", false, 3, 0},
        {"3 1\r\n0 0 0 \r\n1 0 0 \r\n0 1 0 \r\n\r\n0 -1 2 \r\n", false, 3, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        TMesh m;
        if (c.raises) {
            EXPECT_THROW(m.LoadFromString(QString::fromUtf8(c.text)), EConvertError) << c.text;
        } else {
            m.LoadFromString(QString::fromUtf8(c.text));
        }
        EXPECT_EQ(m.VertexCnt(), c.vertices) << c.text;
        EXPECT_EQ(m.TriangleCnt(), c.triangles) << c.text;
    }
}

}  // namespace
