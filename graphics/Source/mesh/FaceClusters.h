// Coplanar face clusters of a TMesh: its triangles grouped by plane and
// orientation, each cluster with its outer boundary as an adjacency graph
// (forward links in the winding of its triangles), optional split edges and
// a local 2D frame; and the visitors that re-triangulate a cluster in its
// plane through the triangulation library.
#pragma once

#include "AbstractGraph.h"
#include "NewTri64.h"
#include "VectorTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Mesh {

class TMesh;
struct TTriangle;

class TFaceCluster {
public:
    explicit TFaceCluster(TMesh* Owner);
    ~TFaceCluster();
    TFaceCluster(const TFaceCluster&) = delete;
    TFaceCluster& operator=(const TFaceCluster&) = delete;

    void AddTriangle(int32_t Id) { FTriIds.push_back(Id); }
    void AddOuterEdge(int32_t Id1, int32_t Id2) { FOuterConnection->BiConnect(Id1, Id2, true); }
    void AddSplitEdge(int32_t Id1, int32_t Id2) { FSplitConnection->BiConnect(Id1, Id2, true); }
    void ClearTriangle() { FTriIds.clear(); }
    void ClearOuterEdge() { FOuterConnection->Clear(); }
    void ClearSplitEdge() { FSplitConnection->Clear(); }
    void ClearAll();
    void GenOuterEdge(TAdjoinNodeVisitor* Visitor) { FOuterConnection->DFS(Visitor); }
    void GenLocalFrame();
    int32_t GetTriId(int index) const { return FTriIds[index]; }
    int TriCnt() const { return static_cast<int>(FTriIds.size()); }
    TAdjoinGraph* OuterConnection() const { return FOuterConnection.get(); }
    TAdjoinGraph* SplitConnection() const { return FSplitConnection.get(); }
    // Re-triangulates the cluster with its split edges; nothing (outputs
    // untouched) without split edges or with fewer than 3 points. The arrays
    // are the library's, to be given back through DoFree.
    void Trianglize(int32_t& PointCnt, int32_t& TriCnt, TTriPoint2D*& Point, int32_t*& Tri);

    TVec3 eU, eV, eN, Origin;
    TVec3 Normal;  // not set by any operation

private:
    TMesh* FOwner;
    std::vector<int32_t> FTriIds;
    std::unique_ptr<TAdjoinGraph> FOuterConnection;
    std::unique_ptr<TAdjoinGraph> FSplitConnection;
};

class TFaceClusters {
public:
    explicit TFaceClusters(TMesh* Owner) : FOwner(Owner) {}
    void Clear() { FCluster.clear(); }
    void GenCluster();
    TFaceCluster* GetCluster(int index) const { return FCluster[index].get(); }
    TFaceCluster* Cluster(int index) const { return GetCluster(index); }
    int Count() const { return static_cast<int>(FCluster.size()); }

private:
    std::vector<std::unique_ptr<TFaceCluster>> FCluster;
    TMesh* FOwner;
};

// Key of the plane table: the first triangle seen for a plane and the
// triangles found in it.
class TTriangleClassifier : public TObject {
public:
    TTriangleClassifier(const TTriangle* pTri, int32_t Id) : FpTri(pTri), FId(Id) {}
    void AddTri(int32_t Id) { FTriList.push_back(Id); }
    int32_t GetTriId(int index) const { return FTriList[index]; }
    int TriCnt() const { return static_cast<int>(FTriList.size()); }
    const TTriangle* Tri() const { return FpTri; }
    int32_t Id() const { return FId; }

private:
    const TTriangle* FpTri;
    std::vector<int32_t> FTriList;
    int32_t FId;
};

// Key of the edge table: an edge in the orientation of its first triangle
// and how many more times it was met.
class TEdgeClassifier : public TObject {
public:
    int32_t Count = 0;
    int32_t StartId = 0;
    int32_t EndId = 0;
};

// Normals equal within 1e-5 (X, Y, Z), then the plane offset within 1e-5.
int CompareTrianglePlane(const void* a, const void* b);
// The unordered vertex pair.
int CompareEdgeKey(const void* a, const void* b);

// Lists node ids in the order of the walk.
class TOuterEdgeVisitor : public TAdjoinNodeVisitor {
public:
    void Visit(TAdjoinNode* Node) override;
    const std::vector<int32_t>& Ans() const { return FAns; }
    int Cnt() const { return FCnt; }

private:
    int FCapacity = 8;
    std::vector<int32_t> FAns = std::vector<int32_t>(8);
    int FCnt = 0;
};

// Numbers the vertices it meets and keeps their position in the frame.
class TPointTagger : public TAdjoinNodeVisitor {
public:
    TPointTagger(const TMesh* Owner, int InitCapacity);
    void Visit(TAdjoinNode* Node) override;
    int PointCnt() const { return FCnt; }

    TVec3 eU, eV, eN, Origin;
    TPoint2DArray PointArray;
    std::vector<int32_t> IdMapping;         // vertex id to local number, or -1
    std::vector<int32_t> InverseIdMapping;  // local number to vertex id

private:
    const TMesh* FOwner;
    int FCnt = 0;
    int FCapacity;
};

// One point inside each hole: per loop, the centre of the first clockwise
// turn of three consecutive vertices whose centre lies inside the loop.
class THoleFinder : public TAdjoinNodeVisitor {
public:
    THoleFinder(const TMesh* Owner, const TPointTagger* Point2D, int InitCapacity);
    void Visit(TAdjoinNode* Node) override;
    void Notify(TANVNotification msg) override;

    int HoleCnt = 0;
    std::vector<TVec2> HolePos;

private:
    void FinishLoop();

    bool FFound = false;
    const TPointTagger* FPoint2D;
    const TMesh* FOwner;
    std::vector<int32_t> FVisitedId;
    int FCapacity;
};

// Collects the forward links not yet walked as edges (start, end).
class TEdgeVisitor : public TAdjoinNodeVisitor {
public:
    TEdgeVisitor(const TMesh* Owner, int InitCapacity);
    void Visit(TAdjoinNode* Node) override;
    // Merges overlapping collinear edges and splits edges at points inside them.
    void RefineTopology(const TPoint2DArray& Points);
    void DeleteEdge(int k);

    std::vector<int32_t> EdgeArray;
    int EdgeCnt = 0;

private:
    void Append(int32_t a, int32_t b);
    const TMesh* FOwner;
    int FCapacity;
};

// Lists the nodes of degree 2 whose vertex lies on the line of its two neighbours'.
class TSimplyVisitor : public TAdjoinNodeVisitor {
public:
    TSimplyVisitor(const TMesh* Owner, const TAdjoinGraph* Graph) : FOwner(Owner), FGraph(Graph) {}
    void Visit(TAdjoinNode* Node) override;
    int ToDelCnt() const { return static_cast<int>(FToDel.size()); }
    int32_t GetToDel(int index) const { return FToDel[index]; }

private:
    std::vector<int32_t> FToDel;
    const TMesh* FOwner;
    const TAdjoinGraph* FGraph;
};

// -1 no overlap longer than 1e-5, 0 the same edge, 1 overlapping with the
// four ends now in order along the line.
int OverlapEdges(const TPoint2DArray& P, int32_t& p, int32_t& q, int32_t& r, int32_t& s);

}  // namespace Mesh
