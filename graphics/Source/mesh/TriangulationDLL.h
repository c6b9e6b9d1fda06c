// Planar outlines given as loose segments, triangulated through the
// triangulation library: coordinates snapped so nearly coincident points
// meet, degenerate triangles dropped, and only the triangles inside an
// outline and outside its holes kept. Failed input is dumped to
// "EdgeDebug.md" in the program's temporary folder.
//
// Results are library statuses: above 0 is success. Except where said, a
// result of 0 or below leaves the caller's triangle list as it was.
#pragma once

#include "NewTri64.h"
#include "Poly.h"
#include "VectorTypes.h"

#include <QString>
#include <cstdint>
#include <vector>

// The library's entry points as the binding calls them; tests may put their
// own in place and restore these.
struct TTriangulationLibrary {
    decltype(&::Triangluate) Triangluate = &::Triangluate;
    decltype(&::TriangulateRobust) TriangulateRobust = &::TriangulateRobust;
    decltype(&::TriangulateWithHole) TriangulateWithHole = &::TriangulateWithHole;
    decltype(&::DoFree) DoFree = &::DoFree;
};
TTriangulationLibrary& TriangulationLibrary();

// Segments: entries 2k and 2k+1 are the ends of segment k (a trailing odd
// point is ignored). Triangles: three corners per triangle.
int32_t TriangulateSegments(const TPoint2DArray& Segments, TPoint2DArray& Triangles);
int32_t TriangulateNonDegenerate(const TPoint2DArray& Segments, TPoint2DArray& Triangles);
int32_t TriangulateInside(const TPoint2DArray& Segments, TPoint2DArray& Triangles);
int32_t TriangulateInsidePoly(const TPoint2DArray& Segments, TPoint2DArray& Triangles);
int32_t TriangulateOutlineWithHoles(const TPoint2DArray& Outer, const TPoint2DArrayArray& Holes,
                                    TPoint2DArray& Triangles);
// The inner segments only constrain the triangulation.
int32_t TriangulateOutlineWithSegments(const TPoint2DArray& Outer, const TPoint2DArray& Inner,
                                       const TPoint2DArrayArray& Holes, TPoint2DArray& Triangles);
// Points with 1-based index segments; answers the triangle count, or -1
// with the list cleared.
int32_t TriangulatePoints(const TPoint2DArray& Points, const std::vector<int32_t>& Segs, TPoint2DArray& Triangles,
                          int32_t Option);
// Crossing number towards +x; answers pimIn or pimOut.
TPointInMesh2DStatus PointInOutline(const TPoint2DArray& Segments, const TVec2& p, double eps);

// Appends one record (int32 count = n div 2, then 2 × count points) to
// EdgeDebugFileName(); nothing once the file has grown past EdgeDebugLimit.
// Raises the stream's exception when the file cannot be opened.
void DumpEdgeDebug(const TPoint2DArray& Points);
QString EdgeDebugFileName();
constexpr int64_t EdgeDebugLimit = 4 * 1024 * 1024;
