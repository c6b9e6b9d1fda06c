// TMesh: the indexed triangle mesh the solid generator builds and the 3D view
// draws, with growable vertex and triangle arrays, unit normals computed as
// triangles are added, a bounding box, vertex welding (directly or through a
// deferred sorted table), vertex rings, area and volume, transforms, and a
// binary stream and a plain text form. TElementDealer measures and cuts its
// triangles and lines in space.
#pragma once

#include "AABB.h"
#include "SearchTable.h"
#include "VectorTypes.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class TStream;
class TAdjoinGraph;

namespace Geometry3D {
class TBaseMesh;
}

namespace Mesh {

class TMesh;
class TFaceClusters;

struct TVertex {
    TVec3 Pos;
    std::vector<int32_t> Ring1Id;  // edge neighbours, filled by GenRing1Neighbor
    int32_t Ring1Cnt = 0;          // valid entries of Ring1Id
};

struct TTriangle {
    TMesh* Owner = nullptr;  // whose vertices the ids refer to
    TVec3 Normal;            // unit normal of the corners in order (right hand)
    int32_t VertexId[3] = {0, 0, 0};
};
using PTriangle = TTriangle*;

enum TCSGStatus : uint8_t { csgUnknown, csgInside, csgOutside, csgBoundary, csgSame, csgOpposite };
using TCSGArray = std::vector<TCSGStatus>;
using TAABBArray = std::vector<std::unique_ptr<TAABB>>;

// A line in space: a point and a direction, normally of unit length.
struct TLine {
    TVec3 P;
    TVec3 Direct;
};

class TMeshAttr {
public:
    TMeshAttr() = default;
    explicit TMeshAttr(const TMeshAttr* Attr) { AssignFrom(Attr); }
    virtual ~TMeshAttr() = default;
    virtual void AssignFrom(const TMeshAttr* Attr);
};

// The oriented box of a mesh: its frame and extents.
class TOBBAttr : public TMeshAttr {
public:
    TOBBAttr() = default;
    explicit TOBBAttr(const TMeshAttr* Attr) { TOBBAttr::AssignFrom(Attr); }
    // Copies all seven fields from another TOBBAttr; nothing otherwise.
    void AssignFrom(const TMeshAttr* Attr) override;

    TVec3 eU, eV, eN, Origin;
    double Dx = 0, Dy = 0, Dz = 0;
};

class TMesh {
public:
    TMesh();
    TMesh(int32_t TriangleCapacity, int32_t VertexCapacity);
    // A copy; a null mesh fails the assertion.
    explicit TMesh(const TMesh* mesh);
    ~TMesh();
    TMesh(const TMesh&) = delete;
    TMesh& operator=(const TMesh&) = delete;

    int32_t GrowSize() const { return FGrowSize; }
    // Below 16 becomes 16.
    void SetGrowSize(int32_t Value);
    int32_t VertexCnt() const { return FVertexCnt; }
    int32_t TriangleCnt() const { return FTriangleCnt; }
    int32_t VertexCapacity() const { return FVertexCapacity; }
    int32_t TriangleCapacity() const { return FTriangleCapacity; }
    int32_t Id() const { return FId; }
    void SetId(int32_t Value) { FId = Value; }
    const TVec3& Color() const { return FColor; }
    void SetColor(const TVec3& Value) { FColor = Value; }
    bool IsAlignedCube() const { return FIsAlignedCube; }
    void SetIsAlignedCube(bool Value) { FIsAlignedCube = Value; }

    // Drops every vertex and triangle; arrays sized to the capacities.
    void SetCapacity(int32_t VertexCap, int32_t TriangleCap);
    // Arrays trimmed to the counts, which become the capacities.
    void AdjustMemory();

    int32_t AddVertex(const TVec3& aPos);
    int32_t AddVertex(const TVertex& aVertex);
    // The first vertex within 0.1 on every axis, or -1.
    int32_t FindVertex(const TVec3& p) const;
    int32_t AddUniqueVertex(const TVec3& p);
    // A triangle with an id outside the vertices is not added; a failing
    // step leaves it uncounted.
    void AddTriangle(int32_t p0Id, int32_t p1Id, int32_t p2Id);
    void AddRect(int32_t p0Id, int32_t p1Id, int32_t p2Id, int32_t p3Id);
    // Nothing when two corners are equal within 0.001; vertices welded at 0.1.
    void Add(const TVec3& p1, const TVec3& p2, const TVec3& p3);
    void Add(const TVec3& p1, const TVec3& p2, const TVec3& p3, const TVec3& p4);
    void AddMesh(const TMesh* mesh);
    void DelTriangle(int32_t Id);

    // Deferred building: triangles take provisional vertex ids from a table
    // sorted by X, Y, Z (equal within 1e-5); UpdateDeferredResults makes the
    // table the vertex list.
    void ClearDeferredState();
    void DeferredAdd(const TVec3& p1, const TVec3& p2, const TVec3& p3);
    void UpdateDeferredResults();
    const TLinearStructTable& DeferredTable() const { return *FDeferredTable; }

    void GenSelfAABB();
    void GenAABBs();
    void ClearAABBOfTri();
    TAABB* GetAABBOfTri(int32_t index) const;
    bool HasAABBOfTri() const { return FGenAABBOfTri; }

    // csgUnknown beyond the status capacity; setting beyond it grows the
    // capacity to index + 16.
    TCSGStatus GetcsgVertex(int32_t index) const;
    TCSGStatus GetcsgTriangle(int32_t index) const;
    void SetcsgVertex(int32_t index, TCSGStatus Status);
    void SetcsgTriangle(int32_t index, TCSGStatus Status);
    int32_t csgVertexCapacity() const { return FcsgVertexCapacity; }
    int32_t csgTriangleCapacity() const { return FcsgTriangleCapacity; }
    void ClearCSGStatus();

    void GenRing1Neighbor();
    // 0 for a null mesh or one without vertices; positive volume for a closed
    // mesh facing outwards.
    static double Area(const TMesh* mesh);
    static double Volume(const TMesh* mesh);

    void TranslateBy(const TVec3& direct);
    // Degrees; vertices and normals turned, boxes left as they are.
    void RotateByZ(double angle);
    void ToGlobalCor(const TVec3& eU, const TVec3& eV, const TVec3& eN, const TVec3& Origin);

    void AssignFrom(const TMesh* mesh);
    // A new carving mesh of the triangles, faces and boxes built; a TOBBMesh
    // carrying the box when Attr is a TOBBAttr.
    std::unique_ptr<Geometry3D::TBaseMesh> ToCSGMesh(intptr_t ID) const;

    // Groups the triangles into coplanar clusters of one orientation.
    void GenCluster();
    TFaceClusters* FaceClusters() const { return FFaceClusters.get(); }
    // Drops the collinear middle vertices of a graph of vertex ids, keeping
    // the forward direction of the chains.
    void Simplify(TAdjoinGraph* Connection);
    // Rebuilds the mesh cluster by cluster from the last GenCluster: clusters
    // with split edges re-triangulated in their plane, the others as they
    // were; vertices merged within 1e-5 in sorted order.
    void TrianglizeByCluster();

    // Binary form: grow size, id, triangle capacity and count, vertex
    // capacity and count (int32), the box, the positions (32 bytes each),
    // the ids (12 bytes a triangle). Loading checks the counts against the
    // bytes left and raises EReadError before allocating.
    void SaveToStream(TStream& stream) const;
    void LoadFromStream(TStream& stream);
    // Text form: the counts, one line per vertex, an empty line, one line per
    // triangle, CR LF; numbers in the general format of the format settings.
    void SaveToString(QString& str) const;
    // Reads signed decimals with exponents; counts beyond what the text can
    // hold raise EConvertError.
    void LoadFromString(const QString& str);

    // Array lengths are the capacities, except that a stored capacity far
    // beyond the count is kept as a number and allocated only as it fills.
    std::vector<TVertex> Vertex;
    std::vector<TTriangle> Triangle;
    std::unique_ptr<TAABB> AABB;
    std::unique_ptr<TMeshAttr> Attr;

private:
    void GrowVertices();
    void GrowTriangles();
    void ReleaseArrays();
    const TVec3& Corner(const TTriangle& t, int k) const { return Vertex[t.VertexId[k]].Pos; }

    int32_t FGrowSize = 16;
    int32_t FVertexCapacity = 0;
    int32_t FVertexCnt = 0;
    int32_t FTriangleCapacity = 0;
    int32_t FTriangleCnt = 0;
    int32_t FId = 0;
    TVec3 FColor;
    bool FIsAlignedCube = false;
    std::unique_ptr<TLinearStructTable> FDeferredTable;
    int32_t FDeferredFlag = 0;
    int32_t FcsgVertexCapacity = 0;
    int32_t FcsgTriangleCapacity = 0;
    TCSGArray FcsgVertex;
    TCSGArray FcsgTriangle;
    TAABBArray FAABBOfTri;
    bool FGenAABBOfTri = false;
    std::unique_ptr<TFaceClusters> FFaceClusters;
};

// Measures and cuts of mesh triangles and lines; corners are read through
// the triangle's Owner. Signs classify at 1e-5.
class TElementDealer {
public:
    TElementDealer() = delete;

    static double Area(const TTriangle& tri);
    // Signed distance of P from the triangle's plane.
    static double Dist(const TVec3& P, const TTriangle& tri);
    static double Dist(const TVec3& p1, const TVec3& p2);
    static TVec3 CenterOfGravity(const TTriangle& Tri);
    static std::unique_ptr<TAABB> GetAABB(const TTriangle& tri);
    static void ReGenNormal(TTriangle& tri);
    static TLine GetLine(const TVec3& p, const TVec3& n);
    static double ProjDist(const TVec3& P, const TLine& Line);
    // False, HitPos untouched, for a line parallel to the plane within 1e-5.
    static bool HitPlane(const TLine& Line, const TTriangle& Tri, TVec3& HitPos);
    // The line where the two planes meet; False for parallel planes.
    static bool GetLine(const TTriangle& tri1, const TTriangle& tri2, TLine& ans);
    // ans is set only for lsrUnique.
    static TLinearSystemResult Intersect(const TLine& Line1, const TLine& Line2, TVec3& ans);
    // The lines taken as coplanar; False, ans untouched, when parallel.
    static bool Intersect1(const TLine& L1, const TLine& L2, TVec3& ans);
    // Plane separation test; coplanar triangles never overlap.
    static bool IsOverlap(const TTriangle& tri1, const TTriangle& tri2);
    // Within 0.001 of the plane and inside by barycentric slack 1e-5.
    static bool IsIn(const TVec3& p, const TTriangle& Tri);
};

}  // namespace Mesh
