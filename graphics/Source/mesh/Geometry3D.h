// The 3D predicates under the surface and carving meshes: the box, the plane,
// line, segment, edge and triangle records, the relations, and the point,
// segment, plane and triangle tests, plain (TElementFunction) and moved to
// the first corner first (TRobustElementFunction); then the tolerant
// comparers for the tree and hash dictionaries. Tolerances are absolute
// lengths in model units; within e of zero means |x| <= e.
#pragma once

#include "ExtraCollections.h"
#include "FigureBase.h"
#include "HashDictionary.h"
#include "SysUtils.h"
#include "VectorTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

class TStream;

namespace Geometry3D {

struct TPlane {
    TVec3 Pos;
    TVec3 n;  // unit normal
};

struct TLine {
    TVec3 Pos;
    TVec3 Dir;  // unit direction
};

// The part of Line between the distances s and t along Dir, and its ends.
struct TSegLine {
    TLine Line;
    double s = 0;
    double t = 0;
    TVec3 StartP;
    TVec3 EndP;
};

// A directed triangle edge: unit direction, in-plane outward normal
// (Dir x triangle normal) and length.
struct TEdge3D {
    TVec3 Dir;
    TVec3 N;
    double Len = 0;
};

struct TTriangle {
    TVec3 Normal;
    int32_t VertexId[3] = {0, 0, 0};
};
using TTriangleArray = std::vector<TTriangle>;

// An unordered pair of vertex indices; only the 32-bit values count.
struct TIndexPair {
    int64_t ID[2] = {0, 0};
    static TIndexPair Create(int32_t a, int32_t b) { return TIndexPair{{a, b}}; }
};

struct TPoint3DPair {
    TVec3 P1;
    TVec3 P2;
};

enum TPointTriangleRelation : int { ptrUnknown, ptrIn, ptrOut, ptrOnEdge, ptrOnVertex };
enum TPointMeshRelation : int { pmrUnknown, pmrInside, pmrOutside, pmrSame, pmrOpposite };
enum TTriMeshRelation : int { tmrUnknown, tmrInside, tmrOutside, tmrSame, tmrOpposite };
enum TManifordType : int { mtRegular, mtPlane };

KORVANE_EXCEPTION(EInvalidNormalException, Exception)
KORVANE_EXCEPTION(ETriInterLineException, Exception)

class TAABB3D {
public:
    TAABB3D();  // empty: From (+max, +max, +max), To (-max, -max, -max)
    explicit TAABB3D(const TAABB3D& AABB);
    TAABB3D& operator=(const TAABB3D&) = delete;

    const TVec3& FromPos() const { return FFrom; }
    const TVec3& ToPos() const { return FTo; }

    void Clear();
    void AssignFrom(const TAABB3D& AABB);
    void Include(const TAABB3D& AABB);
    void Include(const TVec3& p);
    // A new box around both boxes.
    std::unique_ptr<TAABB3D> Intersect(const TAABB3D& AABB) const;
    // False when apart by more than EPS on some axis.
    bool Intersected(const TAABB3D& AABB, double EPS) const;
    // Within 1.6 of the box on every axis.
    bool PointIn(const TVec3& P) const;
    // Segment test with separating axes (cross axes with slack 1.6).
    bool Intersected(const TVec3& p0, const TVec3& p1) const;
    // One-sided: False only when the whole box is 1.6 or more above the plane.
    bool Intersected(const TPlane& Plane) const;
    // FFrom then FTo, 32 bytes each.
    void LoadFromStream(TStream& Stream);
    void WriteToStream(TStream& Stream) const;

private:
    TVec3 FFrom;
    TVec3 FTo;
};

class TElementFunction {
public:
    TElementFunction() = delete;

    static double Area(const TVec3& p1, const TVec3& p2, const TVec3& p3);
    static TVec3 CenterOfGravity(const TVec3& p1, const TVec3& p2, const TVec3& p3);
    // Unit right-hand normal of p1 -> p2 -> p3; EInvalidNormalException when
    // the cross product is within 1e-5 of zero length.
    static TVec3 FastNormalOf(const TVec3& p1, const TVec3& p2, const TVec3& p3);
    static double SignDist(const TVec3& p, const TVec3& p1, const TVec3& n);
    // Signed volume of the tetrahedron with apex p.
    static double Volume(const TVec3& p, const TVec3& p1, const TVec3& p2, const TVec3& p3, const TVec3& n);
    // Within 0.4 of the plane and inside by barycentric slack 1e-5.
    static bool PointInTriangle(const TVec3& p, const TVec3& p1, const TVec3& p2, const TVec3& p3,
                                const TVec3& n);
    // e1, e2, e3: the edges p1->p2, p2->p3, p3->p1. Id: the corner or edge.
    static TPointTriangleRelation PointWithTriangle(const TVec3& p, const TVec3& p1, const TVec3& p2,
                                                    const TVec3& p3, const TVec3& n, const TEdge3D& e1,
                                                    const TEdge3D& e2, const TEdge3D& e3, int& Id);
    static bool SegInterTriangle(const TSegLine& Seg, const TVec3& p1, const TVec3& p2, const TVec3& p3,
                                 const TVec3& n, double& inter_t);
    static bool PlaneInterTriangle(const TPlane& Plane, const TVec3& p1, const TVec3& p2, const TVec3& p3,
                                   const TVec3& n, TSegLine& InterSeg);
    static bool TriangleInterTriangle(const TVec3& p0, const TVec3& p1, const TVec3& p2, const TVec3& np,
                                      const TVec3& q0, const TVec3& q1, const TVec3& q2, const TVec3& nq,
                                      TVec3& StartP, TVec3& EndP);
};

// The same operations on copies moved so that the first corner is the origin;
// point results are moved back.
class TRobustElementFunction {
public:
    TRobustElementFunction() = delete;

    static double Area(const TVec3& p1, const TVec3& p2, const TVec3& p3);
    static TVec3 CenterOfGravity(const TVec3& p1, const TVec3& p2, const TVec3& p3);
    static TVec3 NormalOf(const TVec3& p1, const TVec3& p2, const TVec3& p3);
    static double Volume(const TVec3& p, const TVec3& p1, const TVec3& p2, const TVec3& p3, const TVec3& n);
    static bool PointInTriangle(const TVec3& p, const TVec3& p1, const TVec3& p2, const TVec3& p3,
                                const TVec3& n);
    static TPointTriangleRelation PointWithTriangle(const TVec3& p, const TVec3& p1, const TVec3& p2,
                                                    const TVec3& p3, const TVec3& n, const TEdge3D& e1,
                                                    const TEdge3D& e2, const TEdge3D& e3, int& Id);
    static bool SegInterTriangle(const TSegLine& Seg, const TVec3& p1, const TVec3& p2, const TVec3& p3,
                                 const TVec3& n, double& inter_t);
    static bool PlaneInterTriangle(const TPlane& Plane, const TVec3& p1, const TVec3& p2, const TVec3& p3,
                                   const TVec3& n, TSegLine& InterSeg);
    static bool TriangleInterTriangle(const TVec3& p0, const TVec3& p1, const TVec3& p2, const TVec3& np,
                                      const TVec3& q0, const TVec3& q1, const TVec3& q2, const TVec3& nq,
                                      TVec3& StartP, TVec3& EndP);
};

// ---- comparers of the dictionaries

// X, then Y, then Z, each equal within 0.4.
class TVec3Cmper : public IComparer<TVec3> {
public:
    int Compare(const TVec3& Left, const TVec3& Right) const override;
};

// The 2D comparer of the figure geometry, at the mesh tolerance 0.4.
std::shared_ptr<TVec2Cmper> NewVec2Cmper();

// Order inside a pair does not count.
class TIndexPairHashCmper : public IEqualityComparer<TIndexPair> {
public:
    bool Equals(const TIndexPair& Left, const TIndexPair& Right) const override;
    int32_t GetHashCode(const TIndexPair& Value) const override;
};

// Planes with parallel, same-facing normals within 0.4 of each other; the
// hash is the normal scaled by FFactor and rounded, so tolerant planes whose
// rounded normals differ stay apart.
class TPlaneHashCmper : public IEqualityComparer<TPlane> {
public:
    TPlaneHashCmper() = default;
    explicit TPlaneHashCmper(double Factor) : FFactor(Factor) {}
    bool Equals(const TPlane& Left, const TPlane& Right) const override;
    int32_t GetHashCode(const TPlane& Value) const override;
    double Factor() const { return FFactor; }

private:
    double FFactor = 100;
};

// (A, B) equals (B, A); points equal within 0.4 per coordinate; the hash is
// of the points rounded to whole units, smaller point first.
class TPoint3DPairHashCmper : public IEqualityComparer<TPoint3DPair> {
public:
    bool Equals(const TPoint3DPair& Left, const TPoint3DPair& Right) const override;
    int32_t GetHashCode(const TPoint3DPair& Value) const override;
};


// ---- planar faces and surface meshes

class TBaseMesh;

// Which triangulation a face with constraints uses: 0 the robust segment
// triangulation, 1 the indexed point triangulation. Only
// TCSGMesh::ForceTriangulate switches it, and only while it runs.
extern uint8_t TriangulateMode;

// A 2D segment between two face vertices.
class TSeg {
public:
    TSeg() = default;
    explicit TSeg(const TSeg* aSeg) { AssignFrom(aSeg); }
    void AssignFrom(const TSeg* aSeg) { *this = *aSeg; }

    int32_t VId[2] = {0, 0};
    TVec2 Dir;  // unit, start to end
    double Len = 0;
    TAABB2D AABB{};
};

// A 2D face vertex; Outer_NextId links the outline ring (-1: none).
class TSegVertex {
public:
    TSegVertex() = default;
    explicit TSegVertex(const TSegVertex* aVertex) { AssignFrom(aVertex); }
    void AssignFrom(const TSegVertex* aVertex) { *this = *aVertex; }

    TVec2 Pos;
    int32_t Outer_NextId = -1;
    // Where the point lies in space, when it came from a 3D point: a face's
    // triangles are coplanar only within the grouping tolerance, and a
    // corner put back on the face's plane could move away from the same
    // corner of the neighbouring face, which would open the solid.
    TVec3 Global;
    bool HasGlobal = false;
};

// One flat face of a surface mesh: the owner's triangles in one plane, in a
// local 2D frame (eU, eV in the plane, eN the normal). Its segments are the
// outline plus accepted constraints, split so that they meet only at vertices.
class TSurface {
public:
    explicit TSurface(TBaseMesh* Owner);
    ~TSurface();
    TSurface(const TSurface&) = delete;
    TSurface& operator=(const TSurface&) = delete;

    void AssignFrom(const TSurface* aSurface);
    void ClearAll();
    // False when no boundary edge longer than 0.2 exists.
    bool GenOuterLineByTri();
    void GenAABB();
    void AddConstraint(const TVec3& StartPos, const TVec3& EndPos, intptr_t FromMeshID);
    // Three global corners per triangle; empty when the triangulation fails.
    void Triangulate(TPoint3DArray& Results) const;
    // Global point pairs of the outline.
    void GetLine(TPoint3DArray& Lines, bool Discard1DegreeVertex) const;

    std::vector<int32_t>& TriId() { return FTriId; }
    const std::vector<int32_t>& TriId() const { return FTriId; }
    bool IsConcave() const { return FIsConcave; }
    bool HasConstraint() const { return FHasConstraint; }
    void SetHasConstraint(bool Value) { FHasConstraint = Value; }
    int32_t Tag() const { return FTag; }
    void SetTag(int32_t Value) { FTag = Value; }
    const TAABB3D& AABB() const { return FAABB; }
    const TAABB2D& AABB2D() const { return FAABB2D; }
    const std::vector<std::unique_ptr<TSeg>>& Seg() const { return FSeg; }
    const std::vector<std::unique_ptr<TSeg>>& OuterLine() const { return FOuterLine; }
    const std::vector<std::unique_ptr<TSegVertex>>& Vertices() const { return FVertex; }
    int SegIndexCount() const { return FSegIndexHash.Count(); }
    double OuterArea() const;
    bool PointInOuterLine(const TVec2& P) const;
    TVec2 ToLocal(const TVec3& P) const;
    TVec3 ToGlobal(const TVec2& P) const;

    TVec3 eU, eV, eN, Origin;

private:
    int32_t GetVertexId(const TVec2& P, const TVec3* Global = nullptr);
    // A thin triangle along a side of the face whose far corner is a crossing
    // point a hair off that side: the crossing stopped just short of the
    // side, or the side was split at a point just inside it. The
    // neighbouring face splits its copy of the side at that point, so the
    // triangle would leave the side unmatched.
    bool StrayAlongSide(const TVec2& a, const TVec2& b, const TVec2& c) const;
    // The global point of a local one: the vertex's own point when it has one.
    TVec3 CornerToGlobal(const TVec2& P) const;
    void AddSeg(std::unique_ptr<TSeg> seg);
    void DeleteSeg(int index);
    void AddConstraint2D(const TVec2& A, const TVec2& B, intptr_t FromMeshID, const TVec3* GlobalA = nullptr,
                         const TVec3* GlobalB = nullptr);
    void SplitBySegs(std::vector<std::unique_ptr<TSeg>>& List);
    bool CheckConcave();
    std::unique_ptr<TSeg> MakeSeg(int32_t a, int32_t b) const;

    TBaseMesh* FOwner;
    std::vector<int32_t> FTriId;
    std::vector<std::unique_ptr<TSeg>> FSeg;
    TDictionary<TIndexPair, bool> FSegIndexHash;
    std::vector<std::unique_ptr<TSeg>> FOuterLine;
    std::vector<std::unique_ptr<TSegVertex>> FVertex;
    TTreeDict<TVec2, int32_t> FVertexDict;
    TAABB3D FAABB;
    TAABB2D FAABB2D{};
    bool FHasConstraint = false;
    bool FIsConcave = false;
    int32_t FTag = 0;
};

// The triangle mesh of solid tests, cutting and outline drawing: optional
// welding of vertices within 0.4, triangles with their unit normals, boxes,
// and the grouping of coplanar triangles into faces.
class TBaseMesh {
public:
    explicit TBaseMesh(bool UseUniqueVertex);
    explicit TBaseMesh(const TBaseMesh* aMesh);
    virtual ~TBaseMesh();
    TBaseMesh(const TBaseMesh&) = delete;
    TBaseMesh& operator=(const TBaseMesh&) = delete;

    virtual void Clear();
    virtual void AssignFrom(const TBaseMesh* aMesh);
    void AssignTriangleFrom(const TBaseMesh* aMesh);
    void Add(const TVec3& p1, const TVec3& p2, const TVec3& p3);
    void Add(const TVec3& p1, const TVec3& p2, const TVec3& p3, const TVec3& p4);
    void AddNormal(const TVec3& p1, const TVec3& p2, const TVec3& p3, const TVec3& n);
    void AjustMemory();
    // Also fills one centre of gravity per triangle, which the relations read.
    void GenAABB(bool NeedTriAABB);
    std::unique_ptr<TAABB3D> GenRotatedAABB(const TVec3& Center, const TVec3& N, double Angle) const;
    void GenSurface();
    void GetMesh(TPoint3DArray& Triangles) const;
    void GetTriLine(TPoint3DArray& Lines) const;
    void GetLine(TPoint3DArray& Lines, bool Discard1DegreeVertex) const;
    virtual TPointMeshRelation RelationWith(const TVec3& Pos, const TVec3& Dir) const;
    bool PointInMesh(const TVec3& p) const;
    bool InterSeg(const TVec3& Sp1, const TVec3& Sp2, std::vector<TSegLine>& InterSegs) const;
    bool InterPlane(const TPlane& Plane, std::vector<TSegLine>& InterSegs, double MinDistEPS) const;
    void CheckConformal();
    double Area() const;
    double Volume() const;
    void TranslateBy(const TVec3& Dir);
    void RotateByZ(double angle);
    void ToGlobalCor(const TVec3& eU, const TVec3& eV, const TVec3& eN, const TVec3& Origin);
    void ToLocalCor(const TVec3& Origin, const TVec3& eU, const TVec3& eV, const TVec3& eN);
    void SaveToStream(TStream& Stream) const;
    // Counts are checked against the bytes left before anything is sized;
    // triangles naming a vertex that is not there are dropped.
    void LoadFromStream(TStream& Stream);
    std::unique_ptr<TBaseMesh> CreateBySurfaceTag(const std::vector<int32_t>& Tag) const;

    int32_t VertexCnt() const { return FVertexCnt; }
    int32_t TriangleCnt() const { return FTriangleCnt; }
    int32_t VertexCapacity() const { return FVertexCapacity; }
    int32_t TriangleCapacity() const { return FTriangleCapacity; }
    intptr_t ID() const { return FID; }
    void SetID(intptr_t Value) { FID = Value; }
    bool IsUniqueVertex() const { return FIsUniqueVertex; }
    const std::vector<std::unique_ptr<TSurface>>& Surface() const { return FSurface; }
    const TAABB3D& AABB() const { return *FAABB; }
    TManifordType ManifordType() const { return FManifordType; }
    void SetManifordType(TManifordType Value) { FManifordType = Value; }
    bool HasTriAABB() const { return FHasTriAABB; }
    const TAABB3D* TriAABB(int32_t i) const { return FTriAABB ? (*FTriAABB)[i].get() : nullptr; }
    const TPoint3DArray& CenterOfGravity() const { return FCenterOfGravity; }
    const TVec3& Corner(int32_t Tri, int k) const { return Vertex[Triangle[Tri].VertexId[k]]; }

    TPoint3DArray Vertex;
    TTriangleArray Triangle;

protected:
    int32_t AddVertex(const TVec3& P);
    void AddTriangleByIds(int32_t a, int32_t b, int32_t c, const TVec3& n);

    int32_t FVertexCnt = 0, FTriangleCnt = 0;
    int32_t FVertexCapacity = 8, FTriangleCapacity = 16;
    intptr_t FID = 0;
    bool FIsUniqueVertex;
    std::vector<std::unique_ptr<TSurface>> FSurface;
    std::unique_ptr<TAABB3D> FAABB;
    std::unique_ptr<TTreeDict<TVec3, int32_t>> FVertexDict;
    std::unique_ptr<std::vector<std::unique_ptr<TAABB3D>>> FTriAABB;
    bool FHasTriAABB = false;
    TManifordType FManifordType = mtRegular;
    TPoint3DArray FCenterOfGravity;
};

class TRelationRec {
public:
    TRelationRec() = default;
    explicit TRelationRec(const TRelationRec* Rec) : MeshID(Rec->MeshID), Relation(Rec->Relation) {}
    intptr_t MeshID = 0;
    TTriMeshRelation Relation = tmrUnknown;
};

// A surface mesh that can be cut by others: crossing lines become face
// constraints, and the faces re-triangulate along them.
class TCSGMesh : public TBaseMesh {
public:
    explicit TCSGMesh(bool UseUniqueVertex) : TBaseMesh(UseUniqueVertex) {}
    explicit TCSGMesh(const TBaseMesh* aMesh);

    void Clear() override;
    void AssignFrom(const TBaseMesh* aMesh) override;
    bool InterCarve(TCSGMesh* aMesh);
    std::unique_ptr<TCSGMesh> TriangulateByCarve(bool UseUniqueVertex) const;
    std::unique_ptr<TCSGMesh> ForceTriangulate();
    TTriMeshRelation RelatedWith(int32_t SelfTriId, const TBaseMesh* aMesh) const;
    void RelatedWith(const TBaseMesh* aMesh);
    // Not supported: fails the assertion.
    void UnCarve(intptr_t MeshID);

    const std::vector<intptr_t>& InterCarveMeshID() const { return FInterCarveMeshID; }
    const std::vector<std::vector<std::unique_ptr<TRelationRec>>>& TriMeshRelation() const
    {
        return FTriMeshRelation;
    }

private:
    void AddInterCarveMeshID(intptr_t ID);
    void SetTriMeshRelation(int32_t i, intptr_t MeshID, TTriMeshRelation Relation);
    TPointMeshRelation RelationOf(const TVec3& P, const TVec3& n, const TBaseMesh* aMesh) const;

    std::vector<intptr_t> FInterCarveMeshID;
    std::vector<std::vector<std::unique_ptr<TRelationRec>>> FTriMeshRelation;
};

// A carving mesh known to be an oriented box: x in [-Dx, Dx], y in [-Dy, Dy],
// z in [0, Dz] of the frame (eU, eV, eN, Origin).
class TOBBMesh : public TCSGMesh {
public:
    explicit TOBBMesh(bool UseUniqueVertex) : TCSGMesh(UseUniqueVertex) {}
    // A copy keeps the box frame and extents too.
    void AssignFrom(const TBaseMesh* aMesh) override;
    TPointMeshRelation RelationWith(const TVec3& Pos, const TVec3& Dir) const override;

    TVec3 eU, eV, eN, Origin;
    double Dx = 0, Dy = 0, Dz = 0;
};


}  // namespace Geometry3D
