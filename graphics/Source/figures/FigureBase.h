// What the basic figures share: the weight tests of thick lines, the switch
// for the dashed centre line of outlined thick lines, and the tolerance
// comparer of points that vertex dictionaries order by.
#pragma once

#include "ExtraCollections.h"
#include "LinearAlgebra.h"

#include <cmath>

// Thick segments and arcs drawn as outlines also draw their centre line, dashed.
extern bool DrawLineCubeCenter;

// Direction tolerance with which collinear segments are merged.
constexpr double UnionDirEps = 0.02;

// Drawn as a plain line: a weight below 1, or 1 within 1e-5.
inline bool IsThinWeight(double w)
{
    return w < 1 || std::abs(w - 1) <= 1e-5;
}

// Hit-tested as the outline of its band: the outline flag and a weight above 1.
inline bool IsOutlineMode(bool isLineCube, double w)
{
    return isLineCube && w > 1;
}

// The first n (0 to 2) of the points a crossing or tangent routine found, in order.
inline void AppendFound(TPoint2DArray& points, int n, const TVec2& p1, const TVec2& p2)
{
    if (n > 0)
        points.push_back(p1);
    if (n > 1)
        points.push_back(p2);
}

// Points ordered by X, then Y, each within FEPS counting as equal.
class TVec2Cmper : public IComparer<TVec2> {
public:
    explicit TVec2Cmper(double eps) : FEPS(eps) {}
    int Compare(const TVec2& Left, const TVec2& Right) const override
    {
        return TLinearAlgebra::Compare(Left, Right, FEPS);
    }
    double EPS() const { return FEPS; }

private:
    double FEPS;
};

using TVec2Dict = TTreeDict<TVec2, int>;
