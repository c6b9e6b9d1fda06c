// TCSG2D: intersection, union and difference of two polygons by splitting
// both outlines at their mutual crossings, classifying every piece against
// the other polygon (inside, outside, on it in the same or the opposite
// direction) and collecting the pieces an operation keeps into a new polygon,
// where shared end points join them into loops. Points within 1.0 in both
// coordinates count as one; side tests have a dead zone of 1e-4.
#pragma once

#include "Poly.h"

class TCSG2D {
public:
    // nil when either operand is nil, the boxes lie apart, or the work fails.
    static TPoly* Intersect(TPoly* mesh1, TPoly* mesh2);
    // As Intersect, keeping only mesh1's boundary inside mesh2 or on it in the same direction.
    static TPoly* HalfIntersect(TPoly* mesh1, TPoly* mesh2);
    // Never nil: a copy of the present operand when one is nil, an empty
    // polygon when both are; boxes apart give mesh1 with mesh2's segments appended.
    static TPoly* Union(TPoly* mesh1, TPoly* mesh2, bool StandardizeMesh1, bool StandardizeMesh2);
    // Never nil: mesh1 minus mesh2; snap >= 0 rounds every coordinate of both
    // copies to snap decimals first.
    static TPoly* Difference(TPoly* mesh1, TPoly* mesh2, bool StandardizeMesh1, bool StandardizeMesh2, int snap);
    // AccMesh := Union (AccMesh, mesh); the old accumulator is freed. A step
    // that fails keeps the accumulator as it was and is logged.
    static void Union1(TPoly*& AccMesh, TPoly* mesh);
    static void Difference1(TPoly*& AccMesh, TPoly* DiffMesh);
    // In place: counter-clockwise, then arcs as 24 chords unless already standard.
    static void Standardize(TPoly* mesh);

private:
    enum class TOp { Intersect, HalfIntersect, Union, Difference };
    // The result, or nil when the work failed.
    static TPoly* Core(TOp op, TPoly* mesh1, TPoly* mesh2, bool std1, bool std2, int snap);
    static TPoly* UnionOrNil(TPoly* mesh1, TPoly* mesh2, bool std1, bool std2);
    static TPoly* DifferenceOrNil(TPoly* mesh1, TPoly* mesh2, bool std1, bool std2, int snap);
    static void SplitSegments(TPoly* P, TPoly* Q);
    static bool SplitSegAt(TPoly* P, int i, const TVec2& X);
    static void ClassifySegments(TPoly* P, TPoly* Q);
    // The point relation of the polygon (inside, outside, on with the
    // segment touched, tolerance eps) through horizontal bands of its segments.
    struct TBands;
    static void BuildBands(TPoly* Q, double eps, TBands& bands);
    static TPointInMesh2DStatus Relation(TPoly* Q, const TBands& bands, const TVec2& p, PSeg2D& touched);
};
