/*
 * Takes generated solids through face clustering and back to triangles, and checks that each mesh
 * is still closed, faces outward and keeps its volume. A table of named factories supplies the
 * solids, and the single test runs every one twice, first without and then with split edges on its
 * clusters. GenCluster must come before the clusters are read or given split edges, and
 * TrianglizeByCluster then replaces the triangles of the same mesh.
 */
#include "FaceClusters.h"
#include "MeshChecker.h"
#include "MeshGenerator.h"
#include "MeshTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using Mesh::TMesh;
using Mesh::TMeshGenerator;
using meshtest::Circle;
using meshtest::Rect;

namespace {



struct TSolid {
    const char* Name;
    std::function<std::unique_ptr<TMesh>()> Make;
};

// Factories rather than finished meshes, because TrianglizeByCluster rewrites the mesh it is
// called on and the second pass needs an untouched solid.
const TSolid kSolids[] = {
    {"pipe", [] { return TMeshGenerator::Gen(Circle(150, 16), TVec3(0, 0, 0), TVec3(6000, 0, 0), true); }},
    {"elbow",
     [] {
         return TMeshGenerator::GenArcXY(Circle(150, 16), TVec3(0, 0, 0), TVec3(900, 0, 0), TVec3(0, 900, 0), 0,
                                         true);
     }},
    {"wall with two openings",
     [] {
         return TMeshGenerator::GenWall(TVec3(0, 0, 0), TVec3(6000, 0, 0), TVec3(6000, 0, 3000), TVec3(0, 0, 3000),
                                        {TVec3(1500, 0, 1350), TVec3(4500, 0, 1350)},
                                        {Rect(500, 750), Rect(500, 750)}, 240);
     }},
    {"board with an opening",
     [] {
         return TMeshGenerator::GenBoard(TVec3(0, 0, 1), {{0, 0, 0}, {4000, 0, 0}, {4000, 3000, 0}, {0, 3000, 0}},
                                         {TVec3(2000, 1500, 0)}, {Rect(400, 600)}, 200);
     }},
    {"sphere", [] { return TMeshGenerator::GenSphere(TVec3(0, 0, 0), 1000, 12); }},
};

TEST(ClusterExact, GeneratedSolidsStayClosedAfterTrianglizeByCluster)
{
    for (const TSolid& s : kSolids) {
        for (const bool split : {false, true}) {
            SCOPED_TRACE(std::string(s.Name) + (split ? ", split" : ""));
            auto m = s.Make();
            // Measured before the mesh is rewritten, as the reference for the check at the end.
            const double volume = TMesh::Volume(m.get());
            ASSERT_TRUE(meshtest::CheckMesh(*m).Sound());
            m->GenCluster();
            const auto& c = *m->FaceClusters();
            ASSERT_GT(c.Count(), 0);
            // A split edge on a side of each cluster's first triangle sends every
            // cluster through the library.
            if (split)
                for (int k = 0; k < c.Count(); ++k) {
                    const auto& t = m->Triangle[c.Cluster(k)->GetTriId(0)];
                    c.Cluster(k)->AddSplitEdge(t.VertexId[0], t.VertexId[1]);
                }
            m->TrianglizeByCluster();
            const auto r = meshtest::CheckMesh(*m);
            EXPECT_TRUE(r.Built && r.Closed && r.Outward && !r.SelfIntersects) << r;
            // The slack grows with the solid: a volume of 1e9 may drift by 1000.
            EXPECT_NEAR(TMesh::Volume(m.get()), volume, 1e-6 * volume);
        }
    }
}

}  // namespace
