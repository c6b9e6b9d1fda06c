/*
 * Answers tolerant geometric questions about boxes, triangles, planes and segments, and supplies
 * the equality and hash rules that let points, planes and pairs serve as dictionary keys. The
 * crossing tests share one path: signed distances of the corners to the other plane are snapped to
 * zero near it, their signs reject misses, and the crossing points are interpolated along the
 * edges. The robust variants subtract the first corner, call the plain ones and add it back to
 * resulting points. Normals and directions passed in are taken as unit length and not checked, so
 * distances and tolerances hold only if the caller keeps to that.
 */
#include "Geometry3D.h"

#include "GeoMath.h"
#include "LinearAlgebra.h"
#include "Lookup3.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Geometry3D {

namespace {

using LA = TLinearAlgebra;

constexpr double kOnPlane = 0.4;      // point-on-plane, sides, point equality, edge lines
constexpr double kSlack = 1.6;        // box slack
constexpr double kNormalEps = 1e-5;   // zero normal
constexpr double kBaryEps = 1e-5;     // barycentric slack
constexpr double kBarySum = 1.00002;  // upper bound of u + v
constexpr double kParallel = 0.01;    // segment against plane, dot product
constexpr double kShortSeg = 0.2;     // shortest plane-triangle crossing
// Squared so that TriangleInterTriangle can compare a squared length without taking a root.
constexpr double kShortSeg2 = 0.2 * 0.2;

bool ZeroWithin(double x, double e)
{
    return std::abs(x) <= e;
}

TVec3 Scaled(const TVec3& a, double k)
{
    return TVec3(a.X * k, a.Y * k, a.Z * k);
}

// Z when it beats both others, else Y when it beats X, else X.
int DominantAxis(const TVec3& v)
{
    const double ax = std::abs(v.X), ay = std::abs(v.Y), az = std::abs(v.Z);
    if (az > std::max(ax, ay))
        return 2;
    if (ay > ax)
        return 1;
    return 0;
}

// The sign of a distance at tolerance 0.4; a distance within it becomes 0.
int Classify(double& d)
{
    // The distance is overwritten as well as classified, because IntervalStep relies on exact
    // zeros: 0.3 becomes 0 with sign 0, while 0.5 stays and gives 1.
    if (d > kOnPlane)
        return 1;
    if (d < -kOnPlane)
        return -1;
    d = 0;
    return 0;
}

// The interval of three corners on an axis where the other plane cuts them.
void IntervalStep(const TVec3 V[3], const double a[3], const double d[3], double& i0, double& i1, TVec3& P0,
                  TVec3& P1)
{
    // Picks the corner whose two edges reach the plane. Two corners strictly on one side leave the
    // third alone; otherwise the first corner off the plane is taken. Distances (2, -2, 0) give
    // corner 0, and (0, 0, 3) give corner 2, whose edges then end exactly on corners 0 and 1. All
    // zeros would throw, but both callers have already returned when the three signs agree.
    int alone;
    if (d[0] * d[1] > 0)
        alone = 2;
    else if (d[0] * d[2] > 0)
        alone = 1;
    else if (d[1] * d[2] > 0 || d[0] != 0)
        alone = 0;
    else if (d[1] != 0)
        alone = 1;
    else if (d[2] != 0)
        alone = 2;
    else
        throw ETriInterLineException(QStringLiteral("co-plane happened!"));
    const int b = alone == 0 ? 1 : 0;
    const int c = alone == 2 ? 1 : 2;
    const TVec3& A = V[alone];
    // The fraction of the way from the lone corner to the plane: distances 3 and -1 give 3 / 4, so
    // the crossing lies three quarters along the edge. Axis value and point use the same fraction
    // and so stay matched.
    const double h = geo::Div(d[alone], d[alone] - d[b]);
    const double g = geo::Div(d[alone], d[alone] - d[c]);
    i0 = a[alone] + (a[b] - a[alone]) * h;
    P0 = A + Scaled(V[b] - A, h);
    i1 = a[alone] + (a[c] - a[alone]) * g;
    P1 = A + Scaled(V[c] - A, g);
}

// True for all above, all below and also all on the plane, so coplanar input counts as no
// crossing.
bool SameSigns(const int s[3])
{
    return s[0] == s[1] && s[1] == s[2];
}

void ThrowInvalidNormal(const TVec3& p1, const TVec3& p2, const TVec3& p3)
{
    using geo::FormatFixed2;
    throw EInvalidNormalException(QStringLiteral("invalid normal test: p1(%1, %2, %3) p2(%4, %5, %6) p3(%7, %8, %9)")
                                      .arg(FormatFixed2(p1.X), FormatFixed2(p1.Y), FormatFixed2(p1.Z),
                                           FormatFixed2(p2.X), FormatFixed2(p2.Y), FormatFixed2(p2.Z),
                                           FormatFixed2(p3.X), FormatFixed2(p3.Y), FormatFixed2(p3.Z)));
}

// The run-time's Round: nearest, halves to even; out of range is an invalid operation.
int64_t RoundEven(double v)
{
    const double r = std::nearbyint(v);
    // Written as a negated range test so that NaN fails too. The upper bound is exclusive because
    // 2^63 does not fit in int64_t, while -2^63 does.
    if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18))
        throw EInvalidOp(QStringLiteral("Invalid floating point operation"));
    return static_cast<int64_t>(r);
}

void PutLE(unsigned char* out, int64_t v)
{
    // The unsigned copy makes the shifts well defined for negative values, and the fixed byte
    // order keeps the hashes the same on every host.
    const auto u = static_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<unsigned char>(u >> (8 * i));
}

void PutLE(unsigned char* out, int32_t v)
{
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(u >> (8 * i));
}

}  // namespace

// ---------------------------------------------------------------- TAABB3D

TAABB3D::TAABB3D()
{
    Clear();
}

TAABB3D::TAABB3D(const TAABB3D& AABB) : FFrom(AABB.FFrom), FTo(AABB.FTo) {}

void TAABB3D::Clear()
{
    // An inverted box is the neutral element of Include: the first point or box added replaces
    // both corners, with no need for an "is empty" flag.
    FFrom = TVec3(DBL_MAX, DBL_MAX, DBL_MAX);
    FTo = TVec3(-DBL_MAX, -DBL_MAX, -DBL_MAX);
}

void TAABB3D::AssignFrom(const TAABB3D& AABB)
{
    FFrom = AABB.FFrom;
    FTo = AABB.FTo;
}

void TAABB3D::Include(const TAABB3D& AABB)
{
    for (int k = 0; k < 3; ++k) {
        FFrom.v[k] = std::min(FFrom.v[k], AABB.FFrom.v[k]);
        FTo.v[k] = std::max(FTo.v[k], AABB.FTo.v[k]);
    }
}

void TAABB3D::Include(const TVec3& p)
{
    for (int k = 0; k < 3; ++k) {
        FFrom.v[k] = std::min(FFrom.v[k], p.v[k]);
        FTo.v[k] = std::max(FTo.v[k], p.v[k]);
    }
}

std::unique_ptr<TAABB3D> TAABB3D::Intersect(const TAABB3D& AABB) const
{
    // Despite its name this is the union: [0, 2] and [5, 6] on an axis give [0, 6].
    auto r = std::make_unique<TAABB3D>(*this);
    r->Include(AABB);
    return r;
}

bool TAABB3D::Intersected(const TAABB3D& AABB, double EPS) const
{
    // A gap of exactly EPS still counts as meeting: [0, 1] and [1.5, 2] with EPS 0.5 intersect.
    for (int k = 0; k < 3; ++k)
        if (FFrom.v[k] > AABB.FTo.v[k] + EPS || AABB.FFrom.v[k] - EPS > FTo.v[k])
            return false;
    return true;
}

bool TAABB3D::PointIn(const TVec3& P) const
{
    for (int k = 0; k < 3; ++k)
        if (P.v[k] < FFrom.v[k] - kSlack || P.v[k] > FTo.v[k] + kSlack)
            return false;
    return true;
}

bool TAABB3D::Intersected(const TVec3& p0, const TVec3& p1) const
{
    // Centre and half extents of the box, then midpoint and half vector of the segment relative to
    // it. Each axis test compares the distance of the centres with the sum of the two half sizes
    // on that axis.
    const TVec3 c = Scaled(FFrom + FTo, 0.5);
    const TVec3 e = FTo - c;
    const TVec3 mid = Scaled(p0 + p1, 0.5);
    const TVec3 m = mid - c;
    const TVec3 d = p1 - mid;
    for (int k = 0; k < 3; ++k)
        if (std::abs(m.v[k]) > e.v[k] + std::abs(d.v[k]))
            return false;
    // The cross axes catch a segment that passes a box edge diagonally although the bounds
    // overlap. With half extents 10, m = (15, 15, 0) and d = (10, -10, 0), the box axes pass (15
    // <= 20), but the last test finds 300 > 201.6 and rejects.
    const double adx = std::abs(d.X), ady = std::abs(d.Y), adz = std::abs(d.Z);
    if (std::abs(m.Y * d.Z - m.Z * d.Y) > e.Y * adz + e.Z * ady + kSlack)
        return false;
    if (std::abs(m.Z * d.X - m.X * d.Z) > e.Z * adx + e.X * adz + kSlack)
        return false;
    if (std::abs(m.X * d.Y - m.Y * d.X) > e.X * ady + e.Y * adx + kSlack)
        return false;
    return true;
}

bool TAABB3D::Intersected(const TPlane& Plane) const
{
    // Builds the corner lying furthest against the normal, which has the smallest signed distance.
    // If even that corner is 1.6 or more above the plane, so is the rest of the box.
    TVec3 low;
    for (int k = 0; k < 3; ++k)
        low.v[k] = Plane.n.v[k] >= 0 ? FFrom.v[k] : FTo.v[k];
    return LA::Dot(low - Plane.Pos, Plane.n) < kSlack;
}

void TAABB3D::LoadFromStream(TStream& Stream)
{
    // The reading order must match WriteToStream, From before To.
    StreamReadVec3(Stream, FFrom);
    StreamReadVec3(Stream, FTo);
}

void TAABB3D::WriteToStream(TStream& Stream) const
{
    StreamWriteVec3(Stream, FFrom);
    StreamWriteVec3(Stream, FTo);
}

// ---------------------------------------------------------------- TElementFunction

double TElementFunction::Area(const TVec3& p1, const TVec3& p2, const TVec3& p3)
{
    return LA::LengthOf(LA::Cross(p2 - p1, p3 - p1)) / 2;
}

TVec3 TElementFunction::CenterOfGravity(const TVec3& p1, const TVec3& p2, const TVec3& p3)
{
    return Scaled(p1 + p2 + p3, 0.3333333333333333);
}

TVec3 TElementFunction::FastNormalOf(const TVec3& p1, const TVec3& p2, const TVec3& p3)
{
    // Equals (p2 - p1) x (p3 - p1), so the corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1). A
    // failed Normalize always ends in an exception, so a returned normal is unit length.
    TVec3 n = LA::Cross(p3 - p2, p1 - p2);
    if (!LA::Normalize(n))
        ThrowInvalidNormal(p1, p2, p3);
    return n;
}

double TElementFunction::SignDist(const TVec3& p, const TVec3& p1, const TVec3& n)
{
    return LA::Dot(p - p1, n);
}

double TElementFunction::Volume(const TVec3& p, const TVec3& p1, const TVec3& p2, const TVec3& p3,
                                const TVec3& n)
{
    // Area is never negative, so the sign comes from SignDist alone: positive when p lies on the
    // side n points to.
    return Area(p1, p2, p3) * SignDist(p, p1, n) / 3;
}

bool TElementFunction::PointInTriangle(const TVec3& p, const TVec3& p1, const TVec3& p2, const TVec3& p3,
                                       const TVec3& n)
{
    // Strict, so a point exactly 0.4 away is out, whereas Classify counts that distance as on the
    // plane. The negated form also rejects NaN.
    if (!(std::abs(SignDist(p, p1, n)) < kOnPlane))
        return false;
    // Projects along the largest component of the normal, which keeps the projected triangle as
    // large as possible and det away from zero.
    const int axis = DominantAxis(n);
    const int a = (axis + 1) % 3, b = (axis + 2) % 3;
    const TVec3 e1 = p2 - p1, e2 = p3 - p1, w = p - p1;
    // Solves w = u * e1 + v * e2 in the two kept axes. For corners (0,0), (4,0), (0,4) and point
    // (1,2), det is 16, u is 0.25 and v is 0.5; the sum 0.75 puts it inside.
    const double det = e1.v[a] * e2.v[b] - e1.v[b] * e2.v[a];
    const double u = geo::Div(w.v[a] * e2.v[b] - w.v[b] * e2.v[a], det);
    const double v = geo::Div(e1.v[a] * w.v[b] - e1.v[b] * w.v[a], det);
    return u > -kBaryEps && v > -kBaryEps && u + v < kBarySum;
}

TPointTriangleRelation TElementFunction::PointWithTriangle(const TVec3& p, const TVec3& p1, const TVec3& p2,
                                                           const TVec3& p3, const TVec3& n, const TEdge3D& e1,
                                                           const TEdge3D& e2, const TEdge3D& e3, int& Id)
{
    if (!(std::abs(SignDist(p, p1, n)) < kOnPlane))
        return ptrOut;
    // Corners go first because a point near a corner is also near the lines of two edges. Id is
    // written only for ptrOnVertex and ptrOnEdge, as 0 to 2.
    const TVec3* corners[3] = {&p1, &p2, &p3};
    for (int k = 0; k < 3; ++k)
        if (LA::Equal(p, *corners[k], kOnPlane)) {
            Id = k;
            return ptrOnVertex;
        }
    const TEdge3D* edges[3] = {&e1, &e2, &e3};
    for (int k = 0; k < 3; ++k) {
        const TVec3 w = p - *corners[k];
        // N points outward, so beyond 0.4 a positive distance is outside at once, and a negative
        // one only clears this edge and moves on to the next. Within 0.4 of the line, the foot of
        // the point must fall strictly between the edge's ends, or the answer is ptrOut.
        const double d = LA::Dot(w, edges[k]->N);
        if (std::abs(d) > kOnPlane) {
            if (d < 0)
                continue;
            return ptrOut;
        }
        const double along = LA::Dot(w, edges[k]->Dir);
        if (along > 0 && along < edges[k]->Len) {
            Id = k;
            return ptrOnEdge;
        }
        return ptrOut;
    }
    return ptrIn;
}

bool TElementFunction::SegInterTriangle(const TSegLine& Seg, const TVec3& p1, const TVec3& p2, const TVec3& p3,
                                        const TVec3& n, double& inter_t)
{
    // The cosine between direction and normal: a segment within about 0.6 degrees of parallel to
    // the plane never hits, and one lying in the plane is therefore no hit either.
    const double d = LA::Dot(Seg.Line.Dir, n);
    if (ZeroWithin(d, kParallel))
        return false;
    // A distance along Dir from Line.Pos, the same measure as Seg.s and Seg.t. It is already
    // stored when a later test returns false, so read it only on true.
    inter_t = LA::Dot(p1 - Seg.Line.Pos, n) / d;
    if (inter_t < Seg.s || inter_t > Seg.t)
        return false;
    return PointInTriangle(Seg.Line.Pos + Scaled(Seg.Line.Dir, inter_t), p1, p2, p3, n);
}

bool TElementFunction::PlaneInterTriangle(const TPlane& Plane, const TVec3& p1, const TVec3& p2, const TVec3& p3,
                                          const TVec3& n, TSegLine& InterSeg)
{
    const TVec3 V[3] = {p1, p2, p3};
    double d[3];
    int s[3];
    for (int k = 0; k < 3; ++k) {
        d[k] = SignDist(V[k], Plane.Pos, Plane.n);
        s[k] = Classify(d[k]);
    }
    if (SameSigns(s))
        return false;
    const int axis = DominantAxis(LA::Cross(Plane.n, n));
    const double a[3] = {V[0].v[axis], V[1].v[axis], V[2].v[axis]};
    double i0, i1;
    IntervalStep(V, a, d, i0, i1, InterSeg.StartP, InterSeg.EndP);
    // Dir first holds the unscaled difference so its length can become t. The short test comes
    // before the division: distances (2, 3, 0) touch the plane at one corner only, both ends
    // coincide and t is 0.
    InterSeg.Line.Pos = InterSeg.StartP;
    InterSeg.Line.Dir = InterSeg.EndP - InterSeg.StartP;
    InterSeg.s = 0;
    InterSeg.t = LA::LengthOf(InterSeg.Line.Dir);
    if (ZeroWithin(InterSeg.t, kShortSeg))
        return false;
    InterSeg.Line.Dir = Scaled(InterSeg.Line.Dir, 1 / InterSeg.t);
    return true;
}

bool TElementFunction::TriangleInterTriangle(const TVec3& p0, const TVec3& p1, const TVec3& p2, const TVec3& np,
                                             const TVec3& q0, const TVec3& q1, const TVec3& q2, const TVec3& nq,
                                             TVec3& StartP, TVec3& EndP)
{
    const TVec3 P[3] = {p0, p1, p2};
    const TVec3 Q[3] = {q0, q1, q2};
    double dp[3], dq[3];
    int sp[3], sq[3];
    // Each triangle is tested against the plane of the other, and either one lying wholly on one
    // side settles the matter before any interval is computed.
    for (int k = 0; k < 3; ++k) {
        dp[k] = SignDist(P[k], q0, nq);
        sp[k] = Classify(dp[k]);
    }
    if (SameSigns(sp))
        return false;
    for (int k = 0; k < 3; ++k) {
        dq[k] = SignDist(Q[k], p0, np);
        sq[k] = Classify(dq[k]);
    }
    if (SameSigns(sq))
        return false;
    // Both intervals lie on the line where the planes meet. Comparing one coordinate is enough to
    // order points on it, and the largest component of its direction separates them best.
    const int axis = DominantAxis(LA::Cross(nq, np));
    const double ap[3] = {P[0].v[axis], P[1].v[axis], P[2].v[axis]};
    const double aq[3] = {Q[0].v[axis], Q[1].v[axis], Q[2].v[axis]};
    double i0, i1, j0, j1;
    TVec3 A1, A2, B1, B2;
    IntervalStep(P, ap, dp, i0, i1, A1, A2);
    IntervalStep(Q, aq, dq, j0, j1, B1, B2);
    // The flags remember which intervals were reversed, since only the numbers are swapped: with
    // sA set, the lower end belongs to A2, not A1.
    const bool sA = i0 > i1;
    if (sA)
        std::swap(i0, i1);
    const bool sB = j0 > j1;
    if (sB)
        std::swap(j0, j1);
    if (j0 > i1 || i0 > j1)
        return false;
    // The overlap runs from the larger lower end to the smaller upper end, taking the point of
    // whichever triangle owns that end. Intervals [2, 6] and [0, 5] start at P's point for 2 and
    // end at Q's point for 5.
    if (j0 < i0) {
        StartP = sA ? A2 : A1;
        EndP = i1 > j1 ? (sB ? B1 : B2) : (sA ? A1 : A2);
    } else {
        StartP = sB ? B2 : B1;
        EndP = j1 > i1 ? (sA ? A1 : A2) : (sB ? B1 : B2);
    }
    // Intervals that merely touch get this far, and the length test turns them away. StartP and
    // EndP are written even then.
    return LA::SquareLengthOf(EndP - StartP) > kShortSeg2;
}

// ---------------------------------------------------------------- TRobustElementFunction

double TRobustElementFunction::Area(const TVec3& p1, const TVec3& p2, const TVec3& p3)
{
    return TElementFunction::Area(TVec3(0, 0, 0), p2 - p1, p3 - p1);
}

TVec3 TRobustElementFunction::CenterOfGravity(const TVec3& p1, const TVec3& p2, const TVec3& p3)
{
    return TElementFunction::CenterOfGravity(TVec3(0, 0, 0), p2 - p1, p3 - p1) + p1;
}

TVec3 TRobustElementFunction::NormalOf(const TVec3& p1, const TVec3& p2, const TVec3& p3)
{
    // The message names the corners as given, not as moved.
    try {
        return TElementFunction::FastNormalOf(TVec3(0, 0, 0), p2 - p1, p3 - p1);
    } catch (const EInvalidNormalException&) {
        ThrowInvalidNormal(p1, p2, p3);
    }
    // Not reached, because ThrowInvalidNormal always throws.
    return TVec3();
}

double TRobustElementFunction::Volume(const TVec3& p, const TVec3& p1, const TVec3& p2, const TVec3& p3,
                                      const TVec3& n)
{
    return TElementFunction::Volume(p - p1, TVec3(0, 0, 0), p2 - p1, p3 - p1, n);
}

bool TRobustElementFunction::PointInTriangle(const TVec3& p, const TVec3& p1, const TVec3& p2, const TVec3& p3,
                                             const TVec3& n)
{
    return TElementFunction::PointInTriangle(p - p1, TVec3(0, 0, 0), p2 - p1, p3 - p1, n);
}

TPointTriangleRelation TRobustElementFunction::PointWithTriangle(const TVec3& p, const TVec3& p1,
                                                                 const TVec3& p2, const TVec3& p3,
                                                                 const TVec3& n, const TEdge3D& e1,
                                                                 const TEdge3D& e2, const TEdge3D& e3, int& Id)
{
    // The edge records pass through unmoved: they hold only directions, normals and lengths, which
    // a shift does not change.
    return TElementFunction::PointWithTriangle(p - p1, TVec3(0, 0, 0), p2 - p1, p3 - p1, n, e1, e2, e3, Id);
}

bool TRobustElementFunction::SegInterTriangle(const TSegLine& Seg, const TVec3& p1, const TVec3& p2,
                                              const TVec3& p3, const TVec3& n, double& inter_t)
{
    TSegLine s = Seg;
    // Only the position moves. Dir, s and t stay, so inter_t is valid for the caller's segment as
    // it is.
    s.Line.Pos = Seg.Line.Pos - p1;
    return TElementFunction::SegInterTriangle(s, TVec3(0, 0, 0), p2 - p1, p3 - p1, n, inter_t);
}

bool TRobustElementFunction::PlaneInterTriangle(const TPlane& Plane, const TVec3& p1, const TVec3& p2,
                                                const TVec3& p3, const TVec3& n, TSegLine& InterSeg)
{
    TPlane pl = Plane;
    pl.Pos = Plane.Pos - p1;
    if (!TElementFunction::PlaneInterTriangle(pl, TVec3(0, 0, 0), p2 - p1, p3 - p1, n, InterSeg))
        return false;
    // Only the points need moving back; Dir, s and t do not depend on the origin. After a false
    // result InterSeg may hold shifted values.
    InterSeg.Line.Pos = InterSeg.Line.Pos + p1;
    InterSeg.StartP = InterSeg.StartP + p1;
    InterSeg.EndP = InterSeg.EndP + p1;
    return true;
}

bool TRobustElementFunction::TriangleInterTriangle(const TVec3& p0, const TVec3& p1, const TVec3& p2,
                                                   const TVec3& np, const TVec3& q0, const TVec3& q1,
                                                   const TVec3& q2, const TVec3& nq, TVec3& StartP, TVec3& EndP)
{
    // p0 is the origin for both triangles, so the results need a single shift back, made only on
    // success.
    if (!TElementFunction::TriangleInterTriangle(TVec3(0, 0, 0), p1 - p0, p2 - p0, np, q0 - p0, q1 - p0, q2 - p0,
                                                 nq, StartP, EndP))
        return false;
    StartP = StartP + p0;
    EndP = EndP + p0;
    return true;
}

// ---------------------------------------------------------------- comparers

int TVec3Cmper::Compare(const TVec3& Left, const TVec3& Right) const
{
    return LA::Compare(Left, Right, kOnPlane);
}

std::shared_ptr<TVec2Cmper> NewVec2Cmper()
{
    return std::make_shared<TVec2Cmper>(kOnPlane);
}

bool TIndexPairHashCmper::Equals(const TIndexPair& Left, const TIndexPair& Right) const
{
    const auto l0 = static_cast<int32_t>(Left.ID[0]), l1 = static_cast<int32_t>(Left.ID[1]);
    const auto r0 = static_cast<int32_t>(Right.ID[0]), r1 = static_cast<int32_t>(Right.ID[1]);
    return std::min(l0, l1) == std::min(r0, r1) && std::max(l0, l1) == std::max(r0, r1);
}

int32_t TIndexPairHashCmper::GetHashCode(const TIndexPair& Value) const
{
    const auto a = static_cast<int32_t>(Value.ID[0]), b = static_cast<int32_t>(Value.ID[1]);
    unsigned char bytes[8];
    // Smaller index first, matching the order-free Equals: (2, 5) and (5, 2) must hash alike.
    PutLE(bytes, std::min(a, b));
    PutLE(bytes + 4, std::max(a, b));
    return static_cast<int32_t>(hashlittle(bytes, sizeof bytes, 0));
}

bool TPlaneHashCmper::Equals(const TPlane& Left, const TPlane& Right) const
{
    // Opposite normals are the two faces of a slab, not one plane.
    return LA::SquareLengthOf(LA::Cross(Left.n, Right.n)) < 1e-4 && LA::Dot(Left.n, Right.n) > 0 &&
           std::abs(LA::Dot(Left.n, Right.Pos - Left.Pos)) < kOnPlane;
}

int32_t TPlaneHashCmper::GetHashCode(const TPlane& Value) const
{
    // Only the normal is hashed, since planes that Equals accepts may have quite different Pos
    // values. Parallel planes share a hash and Equals tells them apart. With factor 100, (0, 0, 1)
    // hashes as 0, 0, 100.
    unsigned char bytes[24];
    for (int k = 0; k < 3; ++k)
        PutLE(bytes + 8 * k, RoundEven(Value.n.v[k] * FFactor));
    return static_cast<int32_t>(hashlittle(bytes, sizeof bytes, 0));
}

bool TPoint3DPairHashCmper::Equals(const TPoint3DPair& Left, const TPoint3DPair& Right) const
{
    return (LA::Equal(Left.P1, Right.P1, kOnPlane) && LA::Equal(Left.P2, Right.P2, kOnPlane)) ||
           (LA::Equal(Left.P1, Right.P2, kOnPlane) && LA::Equal(Left.P2, Right.P1, kOnPlane));
}

int32_t TPoint3DPairHashCmper::GetHashCode(const TPoint3DPair& Value) const
{
    // Sorting the ends gives (A, B) and (B, A) the same bytes, as Equals needs.
    const bool swap = LA::Compare(Value.P1, Value.P2, 1e-5) > 0;
    const TVec3& a = swap ? Value.P2 : Value.P1;
    const TVec3& b = swap ? Value.P1 : Value.P2;
    unsigned char bytes[48];
    for (int k = 0; k < 3; ++k) {
        // The first point fills bytes 0 to 23 and the second 24 to 47. Coordinates 10.2 and 10.4
        // both round to 10; one outside the 64-bit range raises EInvalidOp.
        PutLE(bytes + 8 * k, RoundEven(a.v[k]));
        PutLE(bytes + 24 + 8 * k, RoundEven(b.v[k]));
    }
    return static_cast<int32_t>(hashlittle(bytes, sizeof bytes, 0));
}

}  // namespace Geometry3D
