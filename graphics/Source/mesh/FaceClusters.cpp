/*
 * Groups the mesh's triangles by plane, finds the outline of each group and triangulates again the
 * groups that have split edges. TFaceClusters::GenCluster must come first, since it builds the
 * clusters, their outer edges and their local frames. TMesh::TrianglizeByCluster then asks each
 * cluster for a flat result and rebuilds the triangle list, reusing the old triangles where there
 * is none. The visitors turn graph walks into arrays of points, edges and hole positions, and
 * TPointTagger's numbering ties vertex ids to flat points.
 */
#include "FaceClusters.h"

#include "GeoMath.h"
#include "LinearAlgebra.h"
#include "Mesh.h"
#include "TriangulationDLL.h"

#include <algorithm>
#include <cmath>

namespace Mesh {

namespace {

using LA = TLinearAlgebra;

constexpr double kEps = 1e-5;

void Check(bool cond)
{
    if (!cond)
        throw EAssertionFailed(QStringLiteral("Assertion failure (Mesh)"));
}

// Table entries and search keys are passed as TObject*, so the way back from void* must go through
// TObject* before the cast down.
template <class T>
const T* As(const void* p)
{
    return static_cast<const T*>(static_cast<const TObject*>(p));
}

const TVec3& V0(const TTriangle& t)
{
    return t.Owner->Vertex[t.VertexId[0]].Pos;
}

}  // namespace

// ---------------------------------------------------------------- comparisons

int CompareTrianglePlane(const void* a, const void* b)
{
    const TTriangle& ta = *As<TTriangleClassifier>(a)->Tri();
    const TTriangle& tb = *As<TTriangleClassifier>(b)->Tri();
    const int c = LA::Compare(ta.Normal, tb.Normal, kEps);
    if (c != 0)
        return c;
    // Signed distance of ta's first corner from tb's plane, along tb's normal. With normal (0, 0,
    // 1), a triangle at z = 0 against one at z = 2 gives -2 and sorts first; within kEps both
    // count as one plane.
    const double d = LA::Dot(tb.Normal, V0(ta) - V0(tb));
    if (d < -kEps)
        return -1;
    return d > kEps ? 1 : 0;
}

int CompareEdgeKey(const void* a, const void* b)
{
    const auto* ea = As<TEdgeClassifier>(a);
    const auto* eb = As<TEdgeClassifier>(b);
    // Ordering the ends makes the key ignore direction: 3 to 7 and 7 to 3 are the same edge.
    const int32_t a0 = std::min(ea->StartId, ea->EndId), a1 = std::max(ea->StartId, ea->EndId);
    const int32_t b0 = std::min(eb->StartId, eb->EndId), b1 = std::max(eb->StartId, eb->EndId);
    if (a0 != b0)
        return a0 < b0 ? -1 : 1;
    if (a1 != b1)
        return a1 < b1 ? -1 : 1;
    return 0;
}

// ---------------------------------------------------------------- clusters

TFaceCluster::TFaceCluster(TMesh* Owner)
    : FOwner(Owner), FOuterConnection(std::make_unique<TAdjoinGraph>()),
      FSplitConnection(std::make_unique<TAdjoinGraph>())
{
}

TFaceCluster::~TFaceCluster() = default;

void TFaceCluster::ClearAll()
{
    ClearTriangle();
    ClearOuterEdge();
    ClearSplitEdge();
}

void TFaceCluster::GenLocalFrame()
{
    const TTriangle& t = FOwner->Triangle[FTriIds[0]];
    const TVec3& v0 = FOwner->Vertex[t.VertexId[0]].Pos;
    const TVec3& v1 = FOwner->Vertex[t.VertexId[1]].Pos;
    eN = t.Normal;
    Origin = v1;
    eU = v1 - v0;
    LA::Normalize(eU);
    // With a unit normal at right angles to the edge this completes a right-handed frame, so a
    // loop that runs counter-clockwise about the normal does so in flat coordinates too.
    eV = LA::Cross(eN, eU);
}

void TFaceClusters::GenCluster()
{
    TLinearObjectTable table(8, CompareTrianglePlane);
    FCluster.clear();
    for (int32_t i = 0; i < FOwner->TriangleCnt(); ++i) {
        auto* key = new TTriangleClassifier(&FOwner->Triangle[i], i);
        int pos = 0;
        if (table.Search(static_cast<TObject*>(key), pos)) {
            static_cast<TTriangleClassifier*>(table.GetItem(pos))->AddTri(i);
            delete key;
        } else {
            key->AddTri(i);
            table.Insert(key, pos);
        }
    }
    for (int c = 0; c < table.Count(); ++c) {
        const auto* cls = static_cast<const TTriangleClassifier*>(table.GetItem(c));
        auto cluster = std::make_unique<TFaceCluster>(FOwner);
        for (int k = 0; k < cls->TriCnt(); ++k)
            cluster->AddTriangle(cls->GetTriId(k));
        FCluster.push_back(std::move(cluster));
    }
    // The entries are sorted by plane, an order that means nothing to the edge comparison, so the
    // table is emptied before the function changes.
    table.Clear(32);
    table.SetCmpFunc(CompareEdgeKey);
    for (auto& cluster : FCluster) {
        for (int k = 0; k < cluster->TriCnt(); ++k) {
            const TTriangle& t = FOwner->Triangle[cluster->GetTriId(k)];
            for (int e = 0; e < 3; ++e) {
                auto* key = new TEdgeClassifier;
                key->StartId = t.VertexId[e];
                key->EndId = t.VertexId[(e + 1) % 3];
                int pos = 0;
                if (table.Search(static_cast<TObject*>(key), pos)) {
                    // Count is the number of repeats after the first sighting. In a square of
                    // triangles 0, 1, 2 and 0, 2, 3 the diagonal comes twice and reaches 1, while
                    // the four sides stay at 0 and form the outline.
                    ++static_cast<TEdgeClassifier*>(table.GetItem(pos))->Count;
                    delete key;
                } else {
                    table.Insert(key, pos);
                }
            }
        }
        for (int e = 0; e < table.Count(); ++e) {
            const auto* edge = static_cast<const TEdgeClassifier*>(table.GetItem(e));
            if (edge->Count == 0)
                cluster->AddOuterEdge(edge->StartId, edge->EndId);
        }
        // Emptied for each cluster, so an edge between two planes is outer in both.
        table.Clear(32);
    }
    for (auto& cluster : FCluster)
        cluster->GenLocalFrame();
}

void TFaceCluster::Trianglize(int32_t& PointCnt, int32_t& TriCnt, TTriPoint2D*& Point, int32_t*& Tri)
{
    // The outputs stay untouched, and with its counts still at 0 the caller keeps the old
    // triangles.
    if (FSplitConnection->Count() == 0)
        return;
    FOwner->Simplify(FOuterConnection.get());
    FOwner->Simplify(FSplitConnection.get());
    TPointTagger tagger(FOwner, 32);
    tagger.eU = eU;
    tagger.eV = eV;
    tagger.eN = eN;
    tagger.Origin = Origin;
    // The order matters: the hole finder looks up flat points of the outline, so the tagger has to
    // number them first. The split walk then adds only vertices without a number.
    FOuterConnection->ClockWiseDFS(true, &tagger);
    THoleFinder holes(FOwner, &tagger, 8);
    FOuterConnection->ClockWiseDFS(true, &holes);
    FSplitConnection->DFS(&tagger);
    TEdgeVisitor edges(FOwner, 32);
    FOuterConnection->ClockWiseEdgeDFS(true, &edges);
    FSplitConnection->ClockWiseEdgeDFS(true, &edges);
    // From here on the edges hold point numbers counted from 0. The tagger has walked both graphs,
    // so each end has one.
    for (int k = 0; k < 2 * edges.EdgeCnt; ++k)
        edges.EdgeArray[k] = tagger.IdMapping[edges.EdgeArray[k]];
    tagger.PointArray.resize(tagger.PointCnt());
    edges.RefineTopology(tagger.PointArray);
    // The triangulation call counts points from 1. The shift must wait until RefineTopology has
    // used the numbers as indexes.
    for (int k = 0; k < 2 * edges.EdgeCnt; ++k)
        ++edges.EdgeArray[k];
    if (tagger.PointCnt() < 3)
        return;
    // The casts rely on TVec2 and TTriPoint2D having the same layout. The caller must give Point
    // and Tri back through DoFree.
    TriangulationLibrary().TriangulateWithHole(
        tagger.PointCnt(), reinterpret_cast<const TTriPoint2D*>(tagger.PointArray.data()), edges.EdgeCnt,
        edges.EdgeArray.data(), holes.HoleCnt,
        holes.HoleCnt > 0 ? reinterpret_cast<const TTriPoint2D*>(holes.HolePos.data()) : nullptr, &PointCnt, &Point,
        &TriCnt, &Tri);
}

// ---------------------------------------------------------------- visitors

void TOuterEdgeVisitor::Visit(TAdjoinNode* Node)
{
    ++FCnt;
    if (FCnt >= FCapacity) {
        FCapacity *= 2;
        FAns.resize(FCapacity);
    }
    FAns[FCnt - 1] = Node->Id();
}

TPointTagger::TPointTagger(const TMesh* Owner, int InitCapacity)
    : PointArray(InitCapacity), IdMapping(Owner->VertexCnt(), -1), InverseIdMapping(InitCapacity), FOwner(Owner),
      FCapacity(InitCapacity)
{
}

void TPointTagger::Visit(TAdjoinNode* Node)
{
    const int32_t id = Node->Id();
    Check(id >= 0 && id < static_cast<int32_t>(IdMapping.size()));
    // A vertex shared by the outline and the split edges keeps its first number, so it becomes one
    // point.
    if (IdMapping[id] != -1)
        return;
    ++FCnt;
    if (FCnt >= FCapacity) {
        FCapacity = 2 * FCnt;
        PointArray.resize(FCapacity);
        InverseIdMapping.resize(FCapacity);
    }
    IdMapping[id] = FCnt - 1;
    InverseIdMapping[FCnt - 1] = id;
    const TVec3 l = LA::PosToLocal(eU, eV, eN, Origin, FOwner->Vertex[id].Pos);
    // Z, the distance from the cluster's plane, is dropped; TrianglizeByCluster puts 0 in its
    // place on the way back.
    PointArray[FCnt - 1] = TVec2(l.X, l.Y);
}

THoleFinder::THoleFinder(const TMesh* Owner, const TPointTagger* Point2D, int InitCapacity)
    : HolePos(InitCapacity), FPoint2D(Point2D), FOwner(Owner), FCapacity(InitCapacity)
{
}

void THoleFinder::Notify(TANVNotification msg)
{
    // A loop is judged whole: its end is the next loop's start or the walk's end.
    FinishLoop();
    FVisitedId.clear();
    FFound = false;
    (void)msg;
}

void THoleFinder::Visit(TAdjoinNode* Node)
{
    if (!FFound)
        FVisitedId.push_back(Node->Id());
}

void THoleFinder::FinishLoop()
{
    const size_t n = FVisitedId.size();
    if (FFound || n < 3)
        return;
    auto at = [&](size_t k) { return FPoint2D->PointArray[FPoint2D->IdMapping[FVisitedId[k % n]]]; };
    // Holds segments as pairs of ends, the last one closing the loop: three nodes give 0, 1, 1, 2,
    // 2, 0.
    TPoint2DArray ring;
    for (size_t k = 0; k < n; ++k) {
        ring.push_back(at(k));
        ring.push_back(at(k + 1));
    }
    // A clockwise turn of a hole that is not convex can cut across another
    // part of it: its centre must lie inside the loop, else the next turn.
    for (size_t k = 2; k < n + 2; ++k) {
        // Indexes wrap, so each node is the middle corner B once. In the clockwise square (0,0),
        // (0,1), (1,1), (1,0) the first turn has cross product -1 and centre (1/3, 2/3), which is
        // inside. The inner corner of a counter-clockwise L also turns clockwise, but its centre
        // falls in the notch and is refused.
        const TVec2 A = at(k - 2), B = at(k - 1), C = at(k);
        if (!(LA::Cross(B - A, C - B) < -kEps))
            continue;
        const TVec2 c = (A + B + C) / 3;
        if (PointInOutline(ring, c, kEps) != pimIn)
            continue;
        ++HoleCnt;
        if (HoleCnt >= FCapacity) {
            FCapacity = 2 * std::max(FCapacity, HoleCnt);
            HolePos.resize(FCapacity);
        }
        HolePos[HoleCnt - 1] = c;
        FFound = true;
        return;
    }
}

TEdgeVisitor::TEdgeVisitor(const TMesh* Owner, int InitCapacity)
    : EdgeArray(2 * size_t(InitCapacity)), FOwner(Owner), FCapacity(InitCapacity)
{
}

void TEdgeVisitor::Append(int32_t a, int32_t b)
{
    EdgeArray[2 * size_t(EdgeCnt)] = a;
    EdgeArray[2 * size_t(EdgeCnt) + 1] = b;
    ++EdgeCnt;
    // Growing after the write leaves room for the next edge. The resize can move the array, so raw
    // pointers into it must be fetched again.
    if (EdgeCnt >= FCapacity) {
        FCapacity = 2 * EdgeCnt;
        EdgeArray.resize(4 * size_t(EdgeCnt));
    }
}

void TEdgeVisitor::Visit(TAdjoinNode* Node)
{
    // A node met again before all its forward links are walked can give an edge twice;
    // RefineTopology removes the copy.
    for (int i = 0; i < Node->NeighborCnt(); ++i)
        if (!Node->IsEdgeVisited(i) && Node->GetClockWise(i))
            Append(Node->Id(), Node->NeighborIdAt(i));
}

void TEdgeVisitor::DeleteEdge(int k)
{
    Check(k >= 0 && k < EdgeCnt);
    std::copy(EdgeArray.begin() + 2 * (k + 1), EdgeArray.begin() + 2 * EdgeCnt, EdgeArray.begin() + 2 * k);
    --EdgeCnt;
}

// Returns -1 when the edges share no stretch (touching ends included), 0 when they coincide and 1
// when they overlap. For 1 the indexes come back in order along the line: edges from 0 to 4 and
// from 1 to 6 become 0, 1, 4, 6, whose pieces 0-1, 1-4 and 4-6 cover both.
int OverlapEdges(const TPoint2DArray& P, int32_t& p, int32_t& q, int32_t& r, int32_t& s)
{
    TVec2 d1 = P[q] - P[p], d2 = P[s] - P[r];
    LA::Normalize(d1);
    LA::Normalize(d2);
    // The cross product of unit vectors is the sine of their angle, so kEps limits direction here
    // and distance further down.
    if (std::abs(LA::Cross(d1, d2)) > kEps)
        return -1;
    TVec2 w = P[s] - P[p];
    LA::Normalize(w);
    if (std::abs(LA::Cross(w, d1)) > kEps)
        return -1;
    double tp = 0, tq = LA::Dot(P[q] - P[p], d1), tr = LA::Dot(P[r] - P[p], d1), ts = LA::Dot(P[s] - P[p], d1);
    auto swapBoth = [](int32_t& a, int32_t& b, double& ta, double& tb) {
        std::swap(a, b);
        std::swap(ta, tb);
    };
    if (tp > tq)
        swapBoth(p, q, tp, tq);
    if (tr > ts)
        swapBoth(r, s, tr, ts);
    if (tp + kEps > ts || tr + kEps > tq)
        return -1;
    if (std::abs(tp - tr) <= kEps && std::abs(tq - ts) <= kEps)
        return 0;
    if (tp > tr)
        swapBoth(p, r, tp, tr);
    if (tq > ts)
        swapBoth(q, s, tq, ts);
    if (tq > tr)
        swapBoth(q, r, tq, tr);
    return 1;
}

void TEdgeVisitor::RefineTopology(const TPoint2DArray& Points)
{
    int32_t* E = nullptr;
    auto sync = [&] { E = EdgeArray.data(); };
    sync();
    for (int i = 0; i < EdgeCnt; ++i) {
        int32_t a = E[2 * i], b = E[2 * i + 1];
        int j = i + 1;
        while (j < EdgeCnt) {
            if (j == i) {
                ++j;
                continue;
            }
            int32_t p = a, q = b, c = E[2 * j], d = E[2 * j + 1];
            const int r = OverlapEdges(Points, p, q, c, d);
            if (r == -1) {
                ++j;
            } else if (r == 0) {
                // The next edge moves into place j, so j is not advanced.
                DeleteEdge(j);
                // An edge before i moves i down with the others.
                if (j < i)
                    --i;
            } else {
                // A common start leaves two pieces instead of three, and so does a common end,
                // where c equals d. The shared stretch is stored once.
                if (p == q) {
                    E[2 * i] = q;
                    E[2 * i + 1] = c;
                    if (c != d) {
                        E[2 * j] = c;
                        E[2 * j + 1] = d;
                    }
                } else {
                    E[2 * i] = p;
                    E[2 * i + 1] = q;
                    E[2 * j] = q;
                    E[2 * j + 1] = c;
                    if (c != d) {
                        Append(c, d);
                        sync();
                    }
                }
                // Edge i is now shorter and the new pieces may overlap edges already passed, so
                // the comparison starts again from the first edge.
                a = E[2 * i];
                b = E[2 * i + 1];
                j = 0;
            }
        }
    }
    std::vector<bool> mark(Points.size());
    for (int i = 0; i < EdgeCnt; ++i) {
        const int32_t b = E[2 * i];
        int32_t c = E[2 * i + 1];
        std::fill(mark.begin(), mark.end(), false);
        // An end of another edge that lies inside edge i splits it. With b at 0, c at 10 and ends
        // met at 7 and then 3, edge i shrinks to 0-7 and to 0-3, while 7-10 and 3-7 are appended
        // and tested in their turn.
        for (int k = 0; k < 2 * EdgeCnt; ++k) {
            const int32_t m = E[k];
            if (m == b || m == c || mark[m])
                continue;
            mark[m] = true;
            TVec2 u = Points[c] - Points[b], w = Points[m] - Points[b];
            LA::Normalize(u);
            LA::Normalize(w);
            if (!(std::abs(LA::Cross(u, w)) < kEps))
                continue;
            const double e = LA::Dot(Points[m] - Points[b], u), f = LA::Dot(Points[c] - Points[b], u);
            if (!(e > kEps && e < f - kEps))
                continue;
            E[2 * i + 1] = m;
            Append(m, c);
            sync();
            if (k % 2 == 0)
                mark[E[k + 1]] = true;
            c = m;
        }
    }
}

void TSimplyVisitor::Visit(TAdjoinNode* Node)
{
    if (Node->NeighborCnt() != 2)
        return;
    const TVec3& p = FOwner->Vertex[Node->Id()].Pos;
    const TVec3& s = FOwner->Vertex[Node->NeighborIdAt(0)].Pos;
    const TVec3& e = FOwner->Vertex[Node->NeighborIdAt(1)].Pos;
    // The node is only listed, because removing it now would change the graph under the running
    // walk.
    if (LA::SameLine(p, s, e, kEps))
        FToDel.push_back(Node->Id());
    (void)FGraph;
}

// ---------------------------------------------------------------- TMesh

void TMesh::GenCluster()
{
    FFaceClusters->GenCluster();
}

void TMesh::Simplify(TAdjoinGraph* Connection)
{
    // A self link would count as a neighbour and hide a node that has two real ones.
    Connection->ClearSelfRing();
    TSimplyVisitor v(this, Connection);
    Connection->DFS(&v);
    for (int k = 0; k < v.ToDelCnt(); ++k) {
        const int32_t id = v.GetToDel(k);
        TAdjoinNode* n = Connection->GetNodeById(id);
        // Earlier removals can change the links, so the count is read again. The flag is that of
        // the link to neighbour 1, which preserves direction: in a forward chain 3, 5, 8 node 5
        // gives way to BiConnect(3, 8, true).
        if (n && n->NeighborCnt() == 2)
            Connection->BiConnect(n->NeighborIdAt(0), n->NeighborIdAt(1), n->GetClockWise(1));
        Connection->DelNode(id);
    }
}

void TMesh::TrianglizeByCluster()
{
    ClearDeferredState();
    struct TOut {
        int32_t PointCnt = 0, TriCnt = 0;
        TTriPoint2D* Point = nullptr;
        int32_t* Tri = nullptr;
    };
    // The library's arrays go back on every path, a failure included.
    struct TOuts {
        std::vector<TOut> List;
        static void Free(TOut& o)
        {
            if (o.Point)
                TriangulationLibrary().DoFree(o.Point);
            if (o.Tri)
                TriangulationLibrary().DoFree(o.Tri);
            // Cleared so that the destructor does not free the arrays a second time.
            o.Point = nullptr;
            o.Tri = nullptr;
        }
        ~TOuts()
        {
            for (TOut& o : List)
                Free(o);
        }
    } outs;
    const int n = FFaceClusters->Count();
    outs.List.resize(n);
    // Every cluster is triangulated before the first triangle is replaced, so a failure in one
    // ends the method ahead of the rebuild.
    for (int k = 0; k < n; ++k) {
        TOut& o = outs.List[k];
        try {
            FFaceClusters->GetCluster(k)->Trianglize(o.PointCnt, o.TriCnt, o.Point, o.Tri);
        } catch (const std::exception& e) {
            throw Exception(QStringLiteral("Face cluster %1 cannot be triangulated: %2")
                                .arg(k)
                                .arg(QString::fromUtf8(e.what())));
        }
    }
    FVertexCnt = 0;
    // New triangles go behind the old ones, because the clusters' triangle ids must stay readable
    // until the loop ends.
    const int32_t old = FTriangleCnt;
    for (int k = 0; k < n; ++k) {
        TOut& o = outs.List[k];
        const TFaceCluster* c = FFaceClusters->GetCluster(k);
        if (o.PointCnt < 1 || o.TriCnt < 1) {
            for (int i = 0; i < c->TriCnt(); ++i) {
                const TTriangle t = Triangle[c->GetTriId(i)];
                const TVec3 a = Vertex[t.VertexId[0]].Pos, b = Vertex[t.VertexId[1]].Pos,
                            d = Vertex[t.VertexId[2]].Pos;
                DeferredAdd(a, b, d);
            }
        } else {
            TPoint3DArray pts(o.PointCnt);
            for (int32_t i = 0; i < o.PointCnt; ++i)
                pts[i] = LA::PosToGlobal(c->eU, c->eV, c->eN, c->Origin, TVec3(o.Point[i].X, o.Point[i].Y, 0));
            for (int32_t t = 0; t < o.TriCnt; ++t) {
                const int32_t* ids = o.Tri + 3 * size_t(t);
                // Returned ids count from 1; a triangle with an id outside the returned points is
                // left out.
                if (std::any_of(ids, ids + 3, [&](int32_t id) { return id < 1 || id > o.PointCnt; }))
                    continue;
                DeferredAdd(pts[ids[0] - 1], pts[ids[1] - 1], pts[ids[2] - 1]);
            }
        }
        TOuts::Free(o);
    }
    const int32_t fresh = FTriangleCnt - old;
    for (int32_t i = 0; i < fresh; ++i) {
        // Copying in ascending order never overwrites an entry still to be read, as old + i is not
        // below i. With old = 12 and fresh = 20, entries 12 to 31 move to 0 to 19.
        Triangle[i] = Triangle[old + i];
        if (FGenAABBOfTri && static_cast<size_t>(old + i) < FAABBOfTri.size())
            FAABBOfTri[i] = std::move(FAABBOfTri[old + i]);
    }
    FTriangleCnt = fresh;
    FTriangleCapacity = fresh;
    Triangle.resize(fresh);
    if (FGenAABBOfTri)
        FAABBOfTri.resize(fresh);
    UpdateDeferredResults();
}

}  // namespace Mesh
