/*
 * Follows a mesh through face clustering: grouping coplanar triangles, taking the boundary graph
 * of a group, simplifying and refining its edges, finding a point in each hole and triangulating
 * again. The tests build small meshes or graphs by hand and compare the outcome with links, counts
 * and areas worked out beforehand. The hole search needs two walks over the graph, first with the
 * tagger and then with the finder that is given that tagger. The last test replaces functions in
 * the shared triangulation library and has to put them back for whatever runs after it.
 */
#include "FaceClusters.h"
#include "LinearAlgebra.h"
#include "Mesh.h"
#include "MeshTestUtil.h"
#include "TriangulationDLL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <set>
#include <utility>

using namespace Mesh;

namespace {

using LA = TLinearAlgebra;
using TMesh = Mesh::TMesh;
using TTriangle = Mesh::TTriangle;

// Forward links of a graph as (from, to) pairs.
std::set<std::pair<int, int>> Forward(const TAdjoinGraph& g)
{
    // A link made by BiConnect is seen from both of its nodes, but only the starting end reports
    // it as clockwise. BiConnect(2, 3, true) therefore gives the pair (2, 3) and not (3, 2), so
    // the size of the set counts undirected edges.
    std::set<std::pair<int, int>> s;
    for (int p = 0; p < g.GetCount(); ++p) {
        const TAdjoinNode* n = g.GetNodeByPos(p);
        for (int i = 0; i < n->NeighborCnt(); ++i)
            if (n->GetClockWise(i))
                s.insert({n->Id(), n->NeighborIdAt(i)});
    }
    return s;
}

// The two triangles of a square run along their common diagonal in opposite directions, so it is
// inside the cluster and not on its boundary. That leaves 4 nodes and 4 forward links for each of
// the 6 sides.
TEST(FaceClusters, CubeGivesSixSquaresWithoutDiagonals)
{
    TMesh m;
    meshtest::AddBox(m, TVec3(0, 0, 0), 10);
    m.GenCluster();
    TFaceClusters& c = *m.FaceClusters();
    ASSERT_EQ(c.Count(), 6);
    for (int k = 0; k < c.Count(); ++k) {
        const TFaceCluster& f = *c.Cluster(k);
        EXPECT_EQ(f.TriCnt(), 2);
        EXPECT_EQ(f.OuterConnection()->GetCount(), 4);
        const auto fw = Forward(*f.OuterConnection());
        EXPECT_EQ(fw.size(), 4u);
        // Each forward link is a side of one of the cluster's triangles, in its winding.
        for (const auto& [a, b] : fw) {
            bool inWinding = false;
            for (int t = 0; t < f.TriCnt(); ++t) {
                const int32_t* id = m.Triangle[f.GetTriId(t)].VertexId;
                for (int e = 0; e < 3; ++e)
                    inWinding = inWinding || (id[e] == a && id[(e + 1) % 3] == b);
            }
            EXPECT_TRUE(inWinding);
            // A diagonal left in the graph would show up here with a length of about 14.14.
            EXPECT_NEAR(LA::DistBetween(m.Vertex[a].Pos, m.Vertex[b].Pos), 10, 1e-12);
        }
        // Both vectors have unit length, so a dot product of 1 means the cluster faces the same
        // way as its triangles.
        EXPECT_NEAR(LA::Dot(f.eN, m.Triangle[f.GetTriId(0)].Normal), 1, 1e-12);
        EXPECT_NEAR(LA::Dot(f.eU, f.eN), 0, 1e-12);
        // The visitor must report each side once, although the graph can be walked along a link
        // from either end.
        TOuterEdgeVisitor v;
        f.OuterConnection()->DFS(&v);
        EXPECT_EQ(v.Cnt(), 4);
    }
    // A mesh without triangles still gets a cluster container after GenCluster, one with a count
    // of 0, so the pointer can be dereferenced.
    TMesh empty;
    empty.GenCluster();
    EXPECT_EQ(empty.FaceClusters()->Count(), 0);
}

// Clusters are formed by plane and facing, not by connection. The first two triangles share a
// cluster although they do not touch, while the raised one and the one facing down each stand
// alone, which gives the sizes 2, 1 and 1.
TEST(FaceClusters, PlaneAndOrientationSeparateClusters)
{
    TMesh m;
    m.Add(TVec3(0, 0, 0), TVec3(10, 0, 0), TVec3(0, 10, 0));
    m.Add(TVec3(20, 0, 0), TVec3(30, 0, 0), TVec3(20, 10, 0));  // same plane, apart
    m.Add(TVec3(0, 0, 5), TVec3(10, 0, 5), TVec3(0, 10, 5));    // parallel plane
    m.Add(TVec3(40, 0, 0), TVec3(40, 10, 0), TVec3(50, 0, 0));  // same plane, facing down
    m.GenCluster();
    ASSERT_EQ(m.FaceClusters()->Count(), 3);
    // Sizes are compared as a multiset, so the test does not depend on the order in which the
    // clusters come out.
    std::multiset<int> sizes;
    for (int k = 0; k < 3; ++k)
        sizes.insert(m.FaceClusters()->Cluster(k)->TriCnt());
    EXPECT_EQ(sizes, (std::multiset<int>{1, 1, 2}));
    for (int k = 0; k < 3; ++k) {
        const TFaceCluster& f = *m.FaceClusters()->Cluster(k);
        if (f.TriCnt() != 2)
            continue;
        EXPECT_EQ(f.OuterConnection()->GetCount(), 6);
        int loops = 0;
        // The walk sends anvNewConnection once for each separate part of the graph, so the count
        // equals the number of boundary loops. Two triangles lying apart give 2 loops over 6
        // nodes.
        struct TCount : TAdjoinNodeVisitor {
            int* n;
            void Notify(TANVNotification msg) override { *n += msg == anvNewConnection; }
        } counter;
        // The pointer has no initial value, so it must be set before DFS calls Notify.
        counter.n = &loops;
        f.OuterConnection()->DFS(&counter);
        EXPECT_EQ(loops, 2);
    }
}

// The edge between a and b is used twice as (a, b) and once as (b, a). Cancelling opposite pairs
// would leave one (a, b) behind, but the edge must go completely. Of the 9 triangle sides, 3 lie
// on that edge and 6 remain.
TEST(FaceClusters, EdgeUsedThreeTimesIsNotABoundary)
{
    TMesh m;
    const int a = m.AddVertex(TVec3(0, 0, 0)), b = m.AddVertex(TVec3(10, 0, 0));
    const int c = m.AddVertex(TVec3(5, 5, 0)), d = m.AddVertex(TVec3(5, -5, 0)), e = m.AddVertex(TVec3(5, 8, 0));
    m.AddTriangle(a, b, c);
    m.AddTriangle(b, a, d);
    m.AddTriangle(a, b, e);
    m.GenCluster();
    ASSERT_EQ(m.FaceClusters()->Count(), 1);
    const auto fw = Forward(*m.FaceClusters()->Cluster(0)->OuterConnection());
    EXPECT_FALSE(fw.count({a, b}) || fw.count({b, a}));
    EXPECT_EQ(fw.size(), 6u);
}

// A mesh whose vertices are the given points (z = 0), for the visitors.
std::unique_ptr<TMesh> Points(const std::vector<TVec2>& pts)
{
    auto m = std::make_unique<TMesh>();
    for (const TVec2& p : pts)
        m->AddVertex(TVec3(p.X, p.Y, 0));
    return m;
}

// With this frame the plane coordinates of a point at z = 0 are simply its X and Y, so hole
// positions can be compared directly with the input points. It has to be set before the tagger
// walks the graph.
void Frame(TPointTagger& t)
{
    t.eU = TVec3(1, 0, 0);
    t.eV = TVec3(0, 1, 0);
    t.eN = TVec3(0, 0, 1);
    t.Origin = TVec3(0, 0, 0);
}

// Vertex 1 at (5, 0) lies on the straight line from vertex 0 to vertex 2. Its node is removed and
// the links 0 to 1 and 1 to 2 become a single link 0 to 2, still pointing the same way.
TEST(FaceClusters, SimplifyDropsStraightMiddleVerticesKeepingTheDirection)
{
    auto m = Points({{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}});
    TAdjoinGraph g;
    for (auto [a, b] : std::vector<std::pair<int, int>>{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}})
        g.BiConnect(a, b, true);
    // A link from a node to itself has no length, and the expected set has no (3, 3), so it must
    // not come out as a forward link.
    g.Connect(3, 3);
    m->Simplify(&g);
    EXPECT_EQ(g.GetNodeById(1), nullptr);
    EXPECT_EQ(Forward(g), (std::set<std::pair<int, int>>{{0, 2}, {2, 3}, {3, 4}, {4, 0}}));
}

TEST(FaceClusters, RefineTopologyMergesAndSplitsEdges)
{
    // Points 0 to 3 lie on one line, which lets edges between them overlap. Point 5 is only 1e-6
    // away from point 0, so an edge starting there must not split an edge that ends at point 0.
    const TPoint2DArray line = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {1, 3}, {0.000001, 0}, {0, 5}};
    struct Case {
        const char* what;
        std::vector<int32_t> in;
        std::set<std::pair<int, int>> out;
    };
    // The input lists two point ids per edge. In the first case the edges 0-2 and 1-3 share the
    // stretch from 1 to 2, so they come out as 0-1, 1-2 and 2-3, with the shared stretch kept
    // once.
    const std::vector<Case> cases = {
        {"overlapping", {0, 2, 1, 3}, {{0, 1}, {1, 2}, {2, 3}}},
        {"identical", {0, 2, 2, 0}, {{0, 2}}},
        {"contained, reversed", {0, 3, 2, 1}, {{0, 1}, {1, 2}, {2, 3}}},
        {"point inside", {0, 2, 1, 4}, {{0, 1}, {1, 2}, {1, 4}}},
        {"within 1e-5 of an end", {0, 2, 5, 6}, {{0, 2}, {5, 6}}},
    };
    auto m = Points({});
    for (const Case& c : cases) {
        TEdgeVisitor v(m.get(), 2);
        v.EdgeArray = c.in;
        // Splitting can leave more edges than went in, for example 3 out of 2, and the results are
        // read back from the same array. EdgeCnt, not the array size, tells how many entries are
        // in use.
        v.EdgeArray.resize(64);
        v.EdgeCnt = static_cast<int>(c.in.size() / 2);
        v.RefineTopology(line);
        std::set<std::pair<int, int>> got;
        // Edges are compared without direction, so the smaller id goes first on both sides.
        for (int k = 0; k < v.EdgeCnt; ++k)
            got.insert({std::min(v.EdgeArray[2 * k], v.EdgeArray[2 * k + 1]),
                        std::max(v.EdgeArray[2 * k], v.EdgeArray[2 * k + 1])});
        std::set<std::pair<int, int>> want;
        for (auto [a, b] : c.out)
            want.insert({std::min(a, b), std::max(a, b)});
        EXPECT_EQ(got, want) << c.what;
        // The set swallows duplicates, so only the count can show that an edge was returned twice.
        EXPECT_EQ(v.EdgeCnt, static_cast<int>(want.size())) << c.what;
    }
}

// Outer square (ids 6..9, counter-clockwise) and a hole loop (ids 0..), clockwise.
struct THoleCase {
    std::vector<TVec2> hole;
    double holeArea;
};

std::unique_ptr<TMesh> HoleGraph(const THoleCase& c, TAdjoinGraph& g)
{
    std::vector<TVec2> pts = c.hole;
    // The outer square is numbered after the hole, so its ids depend on the hole: 4 to 7 for the
    // square hole, 6 to 9 for the L.
    const int first = static_cast<int>(pts.size());
    for (TVec2 p : {TVec2(-10, -10), TVec2(30, -10), TVec2(30, 30), TVec2(-10, 30)})
        pts.push_back(p);
    const int n = static_cast<int>(c.hole.size());
    // The modulo closes the loop by linking the last corner back to the first. The corners are
    // listed clockwise, against the winding of the outer square.
    for (int k = 0; k < n; ++k)
        g.BiConnect(k, (k + 1) % n, true);
    for (int k = 0; k < 4; ++k)
        g.BiConnect(first + k, first + (k + 1) % 4, true);
    return Points(pts);
}

const THoleCase kSquareHole{{{10, 10}, {10, 20}, {20, 20}, {20, 10}}, 100};
// An L of width 2 whose first clockwise turn has its centre outside the hole.
const THoleCase kLHole{{{0, 0}, {0, 10}, {10, 10}, {10, 8}, {2, 8}, {2, 0}}, 36};

// For the L, the centre of the first three corners is about (3.33, 6.67), which is in the notch
// and outside the hole, so the finder cannot simply take that centre. The test therefore asks only
// for some point inside.
TEST(FaceClusters, HoleFinderGivesOnePointInsideEachHole)
{
    for (const THoleCase* c : {&kSquareHole, &kLHole}) {
        TAdjoinGraph g;
        auto m = HoleGraph(*c, g);
        // The 2 is no upper limit: the square hole needs 4 + 4 points and the L needs 6 + 4.
        TPointTagger tagger(m.get(), 2);
        Frame(tagger);
        g.ClockWiseDFS(true, &tagger);
        EXPECT_EQ(tagger.PointCnt(), static_cast<int>(c->hole.size()) + 4);
        THoleFinder finder(m.get(), &tagger, 1);
        g.ClockWiseDFS(true, &finder);
        ASSERT_EQ(finder.HoleCnt, 1);
        // PointInOutline is given the ring as separate segments, so every corner appears twice, as
        // the end of one side and the start of the next.
        TPoint2DArray ring;
        for (size_t k = 0; k < c->hole.size(); ++k) {
            ring.push_back(c->hole[k]);
            ring.push_back(c->hole[(k + 1) % c->hole.size()]);
        }
        EXPECT_EQ(PointInOutline(ring, finder.HolePos[0], 1e-9), pimIn)
            << finder.HolePos[0].X << " " << finder.HolePos[0].Y;
    }
    // The square's point is the centre of its first three corners.
    TAdjoinGraph g;
    auto m = HoleGraph(kSquareHole, g);
    TPointTagger tagger(m.get(), 32);
    Frame(tagger);
    g.ClockWiseDFS(true, &tagger);
    THoleFinder finder(m.get(), &tagger, 8);
    g.ClockWiseDFS(true, &finder);
    // The corners (10, 10), (10, 20) and (20, 20) average to 40 / 3 in X and 50 / 3 in Y.
    EXPECT_NEAR(finder.HolePos[0].X, 40.0 / 3, 1e-12);
    EXPECT_NEAR(finder.HolePos[0].Y, 50.0 / 3, 1e-12);
}

// A flat face with a hole, triangulated by the binding, as a TMesh facing +z.
std::unique_ptr<TMesh> HoledFace(const THoleCase& c)
{
    // The binding takes outlines as segments, two points each.
    auto segs = [](const std::vector<TVec2>& ring) {
        TPoint2DArray s;
        for (size_t k = 0; k < ring.size(); ++k) {
            s.push_back(ring[k]);
            s.push_back(ring[(k + 1) % ring.size()]);
        }
        return s;
    };
    const TPoint2DArray outer = segs({{-10, -10}, {30, -10}, {30, 30}, {-10, 30}});
    const TPoint2DArray hole = segs(c.hole);
    TPoint2DArray tris;
    // A fatal assertion returns without a value and would not compile in a function that returns a
    // mesh, so this one only records the failure.
    EXPECT_GT(TriangulateOutlineWithHoles(outer, {hole}, tris), 0);
    auto m = std::make_unique<TMesh>();
    for (size_t k = 0; k + 2 < tris.size(); k += 3) {
        TVec3 a(tris[k].X, tris[k].Y, 0), b(tris[k + 1].X, tris[k + 1].Y, 0), d(tris[k + 2].X, tris[k + 2].Y, 0);
        // A negative cross product means the triangle runs clockwise. Swapping two corners turns
        // it round, so that all triangles face +z and can fall into one cluster.
        if (LA::Cross(tris[k + 1] - tris[k], tris[k + 2] - tris[k]) < 0)
            std::swap(b, d);
        m->Add(a, b, d);
    }
    return m;
}

// The outer square covers 1600, so the face measures 1500 with the square hole and 1564 with the
// L. A hole filled by mistake would bring the area back to 1600.
TEST(FaceClusters, TrianglizeByClusterRemovesOnlyTheHole)
{
    for (const THoleCase* c : {&kSquareHole, &kLHole}) {
        auto m = HoledFace(*c);
        const double area = TMesh::Area(m.get());
        ASSERT_NEAR(area, 1600 - c->holeArea, 1e-9);
        m->GenCluster();
        ASSERT_EQ(m->FaceClusters()->Count(), 1);
        // The split edge runs from an outer corner to the first corner of the hole, inside the
        // face, so it divides the face without changing its area.
        m->FaceClusters()->Cluster(0)->AddSplitEdge(m->FindVertex(TVec3(-10, -10, 0)),
                                                    m->FindVertex(TVec3(c->hole[0].X, c->hole[0].Y, 0)));
        m->TrianglizeByCluster();
        EXPECT_NEAR(TMesh::Area(m.get()), area, 1e-6);
        for (int32_t i = 0; i < m->TriangleCnt(); ++i)
            EXPECT_NEAR(m->Triangle[i].Normal.Z, 1, 1e-9);
    }
}

TEST(FaceClusters, TrianglizeByClusterWithoutSplitsKeepsTheTriangles)
{
    TMesh m;
    meshtest::AddBox(m, TVec3(0, 0, 0), 10);
    m.GenCluster();
    m.TrianglizeByCluster();
    EXPECT_EQ(m.TriangleCnt(), 12);
    EXPECT_EQ(m.VertexCnt(), 8);
    EXPECT_NEAR(TMesh::Volume(&m), 1000, 1e-9);
    // Vertices come out in sorted order.
    for (int32_t i = 1; i < m.VertexCnt(); ++i)
        EXPECT_LT(LA::Compare(m.Vertex[i - 1].Pos, m.Vertex[i].Pos, 1e-5), 0);

    // The new triangles and vertices come from the clusters alone, so without clusters all 12
    // triangles and 8 vertices are gone.
    TMesh none;
    meshtest::AddBox(none, TVec3(0, 0, 0), 10);
    none.TrianglizeByCluster();  // no GenCluster: no clusters
    EXPECT_EQ(none.TriangleCnt(), 0);
    EXPECT_EQ(none.VertexCnt(), 0);
}

TEST(FaceClusters, ALibraryFailureBecomesOneExceptionAndFreesEverything)
{
    // The replacement functions are lambdas without captures, as plain function pointers require,
    // so the counters have to be static. They are reset below because statics keep their values if
    // the test is repeated.
    static int frees = 0;
    static int allocs = 0;
    TTriangulationLibrary& lib = TriangulationLibrary();
    const TTriangulationLibrary saved = lib;
    frees = allocs = 0;
    // The first cluster gets arrays back, the second fails.
    lib.TriangulateWithHole = [](int32_t, const TTriPoint2D*, int32_t, const int32_t*, int32_t, const TTriPoint2D*,
                                 int32_t* pc, TTriPoint2D** p, int32_t* tc, int32_t** t) -> int32_t {
        if (allocs > 0)
            throw std::bad_alloc();
        // This counts successful calls, not arrays. The one successful call hands out two arrays,
        // which is why 2 frees are expected at the end.
        ++allocs;
        *pc = 1;
        *p = static_cast<TTriPoint2D*>(std::calloc(1, sizeof(TTriPoint2D)));
        *tc = 0;
        *t = static_cast<int32_t*>(std::calloc(3, sizeof(int32_t)));
        return 1;
    };
    // DoFree is replaced together with the triangulation function, because these arrays come from
    // calloc and must go back through free.
    lib.DoFree = [](void* p) {
        ++frees;
        std::free(p);
    };
    TMesh m;
    meshtest::AddBox(m, TVec3(0, 0, 0), 10);
    m.GenCluster();
    // A split edge sends a cluster through the library. Two clusters are needed: one whose arrays
    // have to be released and one whose call throws.
    for (int k = 0; k < 2; ++k) {
        const TTriangle& t = m.Triangle[m.FaceClusters()->Cluster(k)->GetTriId(0)];
        m.FaceClusters()->Cluster(k)->AddSplitEdge(t.VertexId[0], t.VertexId[1]);
    }
    // The bad_alloc must reach the caller as an Exception. The check is non-fatal so that the next
    // line still restores the library when it fails.
    EXPECT_THROW(m.TrianglizeByCluster(), Exception);
    lib = saved;
    EXPECT_EQ(frees, 2);
}

}  // namespace
