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

}  // namespace Geometry3D
