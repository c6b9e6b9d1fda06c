/*
 * Tests the checker itself on small boxes before other tests lean on it. Sound boxes must pass
 * with volumes and areas equal to those of TMesh, while inward, open, flipped and overlapping ones
 * must fail. Boxes sent through a stream or a text must still pass.
 */
#include "MeshChecker.h"
#include "MeshTestUtil.h"

#include <gtest/gtest.h>

using namespace Mesh;
using meshtest::CheckMesh;

namespace {

TEST(MeshChecker, UnitCubeIsASoundSolidMatchingOurMeasures)
{
    TMesh m;
    meshtest::AddBox(m, TVec3(0, 0, 0), 1);
    const auto c = CheckMesh(m);
    EXPECT_TRUE(c.Sound()) << c;
    EXPECT_EQ(c.Faces, 12);
    EXPECT_NEAR(c.Volume, 1, 1e-12);
    EXPECT_NEAR(c.Area, 6, 1e-12);
    EXPECT_NEAR(TMesh::Volume(&m), c.Volume, 1e-12);
    EXPECT_NEAR(TMesh::Area(&m), c.Area, 1e-12);

    // Turned and moved, measures still agree with CGAL's.
    m.RotateByZ(33);
    // Coordinates near 100 cost digits in the volume sums, hence the tolerance of 1e-9 below
    // instead of 1e-12.
    m.TranslateBy(TVec3(100, -50, 7));
    const auto t = CheckMesh(m);
    EXPECT_TRUE(t.Sound()) << t;
    EXPECT_NEAR(TMesh::Volume(&m), t.Volume, 1e-9);
    EXPECT_NEAR(TMesh::Area(&m), t.Area, 1e-9);
}

TEST(MeshChecker, InwardCubeIsNotOutward)
{
    TMesh m;
    meshtest::AddBox(m, TVec3(0, 0, 0), 1, false);
    const auto c = CheckMesh(m);
    EXPECT_TRUE(c.Built && c.Closed) << c;
    EXPECT_FALSE(c.Outward);
    EXPECT_FALSE(c.Sound());
    // The volume is signed, so inward faces give -1 for the unit cube.
    EXPECT_NEAR(TMesh::Volume(&m), -1, 1e-12);
}

TEST(MeshChecker, RemovedOrFlippedTriangleFails)
{
    for (int t = 0; t < 12; ++t) {
        TMesh removed;
        meshtest::AddBox(removed, TVec3(0, 0, 0), 1);
        removed.DelTriangle(t);
        const auto r = CheckMesh(removed);
        EXPECT_FALSE(r.Closed) << t << " " << r;
        EXPECT_FALSE(r.Sound());

        TMesh flipped;
        meshtest::AddBox(flipped, TVec3(0, 0, 0), 1);
        // Swapping two corners reverses the winding, so the triangle runs along its edges in the
        // same direction as its neighbours.
        std::swap(flipped.Triangle[t].VertexId[1], flipped.Triangle[t].VertexId[2]);
        const auto f = CheckMesh(flipped);
        EXPECT_FALSE(f.Sound()) << t << " " << f;
    }
}

TEST(MeshChecker, CubesPassingThroughEachOtherSelfIntersect)
{
    TMesh two;
    meshtest::AddBox(two, TVec3(0, 0, 0), 1);
    // The cubes overlap in a block of side 0.5 but share no vertices, so each stays closed and
    // only the intersection test can reject the pair.
    meshtest::AddBox(two, TVec3(0.5, 0.5, 0.5), 1);
    const auto c = CheckMesh(two);
    EXPECT_TRUE(c.Built && c.Closed) << c;
    EXPECT_TRUE(c.SelfIntersects);
    EXPECT_FALSE(c.Sound());

    TMesh apart;
    meshtest::AddBox(apart, TVec3(0, 0, 0), 1);
    meshtest::AddBox(apart, TVec3(3, 0, 0), 1);
    const auto a = CheckMesh(apart);
    EXPECT_TRUE(a.Sound()) << a;
    EXPECT_NEAR(a.Volume, 2, 1e-12);
}

TEST(MeshChecker, StreamAndTextRoundTripsStaySound)
{
    TMesh m;
    meshtest::AddBox(m, TVec3(-1.25, 2.5, -0.75), 1.5);
    TMemoryStream ms;
    m.SaveToStream(ms);
    ms.SetPosition(0);
    TMesh fromStream;
    fromStream.LoadFromStream(ms);
    QString text;
    m.SaveToString(text);
    TMesh fromText;
    fromText.LoadFromString(text);
    for (const TMesh* r : {&fromStream, &fromText}) {
        const auto c = CheckMesh(*r);
        EXPECT_TRUE(c.Sound()) << c;
        // The side of 1.5 gives 3.375.
        EXPECT_NEAR(c.Volume, 1.5 * 1.5 * 1.5, 1e-12);
    }
}

}  // namespace
