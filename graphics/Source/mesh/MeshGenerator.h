// TMeshGenerator: the closed triangle meshes of the building-services
// elements: cross-sections swept along straight axes and arcs, ring prisms,
// walls and boards with openings, curved and arched walls and the primitive
// solids. Every operation hands a new mesh to the caller. Cross-sections,
// rings and opening rings run counterclockwise; a mesh built from such input
// is closed and faces outward. Broken preconditions raise EAssertionFailed
// "Assertion failure (MeshGenerator)".
//
// THoleGraph keeps the opening rings of a planar outline as linked point
// records, finds a seed point inside each (the triangulation's hole points)
// and splits openings along a vertical line.
#pragma once

#include "AABB.h"
#include "Mesh.h"
#include "VectorTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

class TPoly;

namespace Mesh {

// One edge of a mesh: ends ordered by number, Swaped when the triangle that
// first gave it ran from the higher number to the lower, flag the number of
// triangles using it.
struct TEdgeRec {
    int32_t bId = 0;
    int32_t eId = 0;
    bool Swaped = false;
    int32_t flag = 0;
};
using TEdgeRecArray = std::vector<TEdgeRec>;

class TMeshGenerator {
public:
    TMeshGenerator() = delete;

    // ---- section sweeps and prisms
    // The section swept from StartMidPos to EndMidPos; null below 3 points.
    static std::unique_ptr<TMesh> Gen(const TPoint2DArray& CrossSection, const TVec3& StartMidPos,
                                      const TVec3& EndMidPos, bool IsConVex);
    // The prism between two rings of the same length (at least 3).
    static std::unique_ptr<TMesh> Gen(const TPoint3DArray& pBottoms, const TPoint3DArray& pTops);
    // Triangles of a planar ring seen along Normal: three 1-based point
    // numbers each, the library's array, released by the caller with DoFree.
    static void Trianglize(const TPoint3DArray& Points, const TVec3& Normal, int32_t& TriCnt, int32_t*& Triangles);
    // Null for an invalid polygon; the polygon is turned counterclockwise.
    static std::unique_ptr<TMesh> CreatePolyMesh(TPoly* poly, double h1, double h2, double Angle, double dx,
                                                 double dy);
    static std::unique_ptr<TMesh> GenGlobalMesh(const TMesh* localMesh, double baseHeight);

    // ---- walls and boards with openings
    static std::unique_ptr<TMesh> GenWall(const TVec3& StartBottom, const TVec3& EndBottom, const TVec3& EndTop,
                                          const TVec3& StartTop, const TPoint3DArray& HoleCenter,
                                          const TPoint2DArrayArray& HolePos, double Thickness);
    static std::unique_ptr<TMesh> GenBoard(const TVec3& Normal, const TPoint3DArray& OuterPoints,
                                           const TPoint3DArray& HoleCenter, const TPoint2DArrayArray& HolePos,
                                           double Thickness);

    // ---- swept arcs
    // slides 0 means 24.
    static std::unique_ptr<TMesh> GenArcXY(const TPoint2DArray& CrossSection, const TVec3& Center,
                                           const TVec3& StartPos, const TVec3& EndPos, int32_t slides,
                                           bool IsConVex);
    // slides at least 1.
    static std::unique_ptr<TMesh> GenArcZ(const TPoint2DArray& CrossSection, const TVec3& Center,
                                          const TVec3& StartPos, const TVec3& EndPos, int32_t slides, bool BigArc);

    // ---- curved and arched walls (slides at least 1 for both GenArc)
    static std::unique_ptr<TMesh> GenArc(const TVec2& Center, const TVec3& StartBottom, const TVec3& EndBottom,
                                         const TVec3& EndTop, const TVec3& StartTop, const TPoint3DArray& HoleCenters,
                                         const TPoint2DArrayArray& HolePos, double Thickness, int32_t slides);
    static std::unique_ptr<TMesh> GenArc(const TVec3& Center, const TVec3& StartPos, const TVec3& EndPos,
                                         double Height, double Thickness, int32_t slides);
    static std::unique_ptr<TMesh> GenArcWall(const TVec3& StartPos, const TVec3& EndPos,
                                             const TPoint3DArray& HoleCenter, const TPoint2DArrayArray& HolePos,
                                             double h, double Thickness, int32_t Slides);
    static std::unique_ptr<TMesh> GenArcWM(const TVec3& Normal, const TVec3& StartPos, const TVec3& EndPos,
                                           double Sagitta, double Width, double Thickness, int32_t slides);

    // ---- primitive solids
    static std::unique_ptr<TMesh> GenBox(const TAABB& box);
    static std::unique_ptr<TMesh> GenBox(const TPoint3DArray& pBottoms, const TPoint3DArray& pTops);
    // The bottoms moved by endPos - startPos give the tops.
    static std::unique_ptr<TMesh> GenBox(const TPoint3DArray& pBottoms, const TVec3& startPos, const TVec3& endPos);
    static std::unique_ptr<TMesh> GenCylinder(const TVec3& Center, double R, double Height, int32_t slides);
    static std::unique_ptr<TMesh> GenCone(const TVec3& Center, double BottomR, double TopR, double Height,
                                          int32_t slides);
    static std::unique_ptr<TMesh> GenPolyFrustum(const TVec3& Center, double BottomR, double TopR, double Height,
                                                 double angle, int32_t slides);
    static std::unique_ptr<TMesh> GenSphere(const TVec3& CenterPos, double R, int32_t slides);
    static std::unique_ptr<TMesh> GenSphereWM(const TVec3& CenterPos, double Sagitta, double R, double Thickness,
                                              int32_t slides);

    // ---- shared steps
    // Edges used by one triangle only, ascending by (bId, eId).
    static void GetBoundaryEdges(const TMesh* mesh, TEdgeRecArray& Edges);
    // Closed ring as point pairs of two local coordinates (0 = x, 1 = y, 2 = z).
    static void GetSegRing(const TPoint3DArray& Points, const TVec3& eX, const TVec3& eY, const TVec3& eZ,
                           const TVec3& Origin, int Axis1, int Axis2, TPoint2DArray& Ring);
};

struct THoleRec {
    int32_t PreNb = 0;
    int32_t NextNb = 0;
    int32_t HoleID = 0;
    TVec2 Pos;
    bool Classified = false;
};

// One crossing of an opening ring with the splitting line.
struct TIntersec {
    TVec2 Pos;
    int32_t i = 0;
    int32_t j = 0;
    bool Startable = false;  // the line goes down from Pos into the opening
    int32_t OverlapId = -1;  // the ring point Pos lies on, -1 inside an edge
};

class THoleGraph {
public:
    THoleGraph() { ClearAll(); }

    void ClearAll();
    // Appends a counterclockwise ring and finds a point inside it.
    void AddHole(const TPoint2DArray& Pos);
    // Splits every opening along x = X; all inside points found again.
    void Devide(double X);

    int32_t PointCapacity() const { return FPointCapacity; }
    int32_t HoleCapacity() const { return FHoleCapacity; }
    int32_t PointCnt() const { return FPointCnt; }
    int32_t StartId(int32_t Hole) const { return FStartId[size_t(Hole)]; }
    const THoleRec& HoleRec(int32_t Id) const { return FHoleRec[size_t(Id)]; }
    // The points of one opening in ring order from its entry point.
    TPoint2DArray RingOf(int32_t Hole) const;

    int32_t HoleCnt = 0;
    std::vector<TVec2> HolePos;  // one point inside each opening

private:
    void FindInsidePoint(int32_t Hole, int32_t Start);
    void Split(int32_t Start, double X);
    void Renumber(int32_t Start, int32_t Hole);
    bool InsideRing(int32_t Start, const TVec2& p) const;

    int32_t FPointCapacity = 0;
    int32_t FHoleCapacity = 0;
    std::vector<THoleRec> FHoleRec;
    std::vector<int32_t> FStartId;
    int32_t FPointCnt = 0;
};

}  // namespace Mesh
