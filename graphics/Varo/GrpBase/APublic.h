// Plane records of the legacy drawing layer and the free routines on them.
// Line coefficients and their products stay in long double (64-bit mantissa).
#pragma once

#include <limits>
#include <vector>

using TExtended = long double;
static_assert(std::numeric_limits<TExtended>::digits >= 64, "the line routines need an 80-bit extended type");

struct TAPoint {
    double X = 0;
    double Y = 0;
};

// The entity model has its own TALine and TARect; the legacy records keep
// theirs under the unit's name so that both can be used in one file.
namespace APublic {

// a·x + b·y + c = 0, not normalised.
struct TALine {
    TExtended a = 0;
    TExtended b = 0;
    TExtended c = 0;
};

struct TARect {
    double x1 = 0;
    double y1 = 0;
    double x2 = 0;
    double y2 = 0;
};

} // namespace APublic


using TAPointArray = std::vector<TAPoint>;

enum TAixeBzDirt { adLeft, adRight, adTop, adBottom };

double DotDist(double x1, double y1, double x2, double y2);
// Degrees in [0, 360); 90 or 270 for a vertical (or zero-length) pair.
double LineAngle(double x1, double y1, double x2, double y2);
APublic::TALine LineByDots(double x1, double y1, double x2, double y2);
APublic::TALine VertLineAt(const APublic::TALine& L, double x, double y);
// -1000000 for a degenerate line.
double DotToLineDist(double x, double y, const APublic::TALine& L);
bool IsParallelLine(const APublic::TALine& L1, const APublic::TALine& L2);
bool LineCrossDot(const APublic::TALine& L1, const APublic::TALine& L2, TAPoint& P);
bool SegCrossLine(double x1, double y1, double x2, double y2, const APublic::TALine& L, TAPoint& P);
int LineCrossCircle(const APublic::TALine& L, double cx, double cy, double R, TAPoint& P1, TAPoint& P2);
int CircleCrossCircle(double x1, double y1, double r1, double x2, double y2, double r2, TAPoint& P1, TAPoint& P2);
// Centre of radius R through both points, on the left of (x1,y1)→(x2,y2).
bool ArcCenter(double& cx, double& cy, double x1, double y1, double x2, double y2, double R);
double ArcArea(double x1, double y1, double x2, double y2, double R);
double ArcBigArea(double x1, double y1, double x2, double y2, double R);
double TriangleArea(double x1, double y1, double x2, double y2, double x3, double y3);
APublic::TARect MakeARect(double x1, double y1, double x2, double y2);
void ARectAddDot(APublic::TARect& R, double x, double y);
double OverlapLen(double a1, double a2, double b1, double b2);
void SwapDot(TAPoint& P, TAPoint& Q);
bool SameDot(double x1, double y1, double x2, double y2);
