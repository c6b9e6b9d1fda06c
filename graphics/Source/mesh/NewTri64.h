// The constrained triangulation library behind a plain C contract: points
// are packed pairs of doubles, segments and triangles refer to points by
// 1-based 32-bit numbers, and every array the library returns is given back
// through DoFree (also one of count 0). The calls never throw; input with a
// non-finite or overflowing coordinate, a negative count or a point number
// out of range is refused with status 0 before any triangulation.
#pragma once

#include <cstdint>

extern "C" {

#pragma pack(push, 1)
struct TTriPoint2D {
    double X, Y;
};
struct TTriSegment2D {
    TTriPoint2D P1, P2;
};
struct TTriTriangle2D {
    TTriPoint2D P1, P2, P3;
};
#pragma pack(pop)

// Constrained triangulation of the points under the index segments. The
// returned points begin with the input points in order (points made where
// segments cross follow); the triangles (index triples into them, counter-
// clockwise) cover the convex hull. Option is accepted and ignored. Answers
// 1, or 0 when the input is refused or nothing was triangulated.
int32_t Triangluate(int32_t PointCnt, const TTriPoint2D* Points, int32_t SegCnt, const int32_t* Segs, int32_t Option,
                    int32_t* OutPointCnt, TTriPoint2D** OutPoints, int32_t* OutTriCnt, int32_t** OutTris);

// Loose segments, crossing or overlapping ones split where they meet; the
// triangles by value cover the convex hull. Status above 0 is success.
int32_t TriangulateRobust(int32_t SegCnt, const TTriSegment2D* Segs, int32_t* OutTriCnt, TTriTriangle2D** OutTris);

// As Triangluate, the triangles limited to the area the segments enclose,
// less each enclosed region holding one of the hole points (Holes may be
// null when HoleCnt is 0).
int32_t TriangulateWithHole(int32_t PointCnt, const TTriPoint2D* Points, int32_t SegCnt, const int32_t* Segs,
                            int32_t HoleCnt, const TTriPoint2D* Holes, int32_t* OutPointCnt, TTriPoint2D** OutPoints,
                            int32_t* OutTriCnt, int32_t** OutTris);

void DoFree(void* P);
}
