/*
 * Supplies the vector, rotation, frame, segment and box arithmetic for the geometry code. Dot,
 * Cross and Normalize are the base: rotations and local frames are built from them, and the
 * segment tests combine them with a small linear system passed to Solve. The one state kept
 * between calls is a random generator per thread. Tolerances differ in kind, being lengths in some
 * functions and sines or fractions of a segment in others, and angles are radians except in the 3D
 * RotateBy, which takes degrees.
 */
#include "LinearAlgebra.h"

#include "FloatUtils.h"
#include "GeoMath.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

namespace {
constexpr double kPi = std::numbers::pi;
constexpr double kNormEps = 1e-5;
}  // namespace

// ---- vectors

void TLinearAlgebra::Assign(TVec3& a, double x, double y, double z)
{
    // W is left as it was, so every function that writes through Assign keeps the target's own W;
    // frame and rotation code sets it separately.
    a.X = x;
    a.Y = y;
    a.Z = z;
}

void TLinearAlgebra::Assgin(TVec3& a, const TVec3& b)
{
    Assign(a, b.X, b.Y, b.Z);
}

void TLinearAlgebra::Zero(TVec3& a)
{
    a = TVec3::Zero();
}

void TLinearAlgebra::Negative(TVec3& a)
{
    Assign(a, -a.X, -a.Y, -a.Z);
}

void TLinearAlgebra::Negative(TVec2& a)
{
    a = -a;
}

TVec3 TLinearAlgebra::Add(const TVec3& a, const TVec3& b)
{
    return a + b;
}

TVec2 TLinearAlgebra::Add(const TVec2& a, const TVec2& b)
{
    return a + b;
}

TVec3 TLinearAlgebra::Minus(const TVec3& a, const TVec3& b)
{
    return a - b;
}

TVec2 TLinearAlgebra::Minus(const TVec2& a, const TVec2& b)
{
    return a - b;
}

void TLinearAlgebra::AccAdd(TVec3& a, const TVec3& b)
{
    Assign(a, a.X + b.X, a.Y + b.Y, a.Z + b.Z);
}

void TLinearAlgebra::AccMinus(TVec3& a, const TVec3& b)
{
    Assign(a, a.X - b.X, a.Y - b.Y, a.Z - b.Z);
}

TVec3 TLinearAlgebra::Mul(const TVec3& a, double k)
{
    return TVec3(a.X * k, a.Y * k, a.Z * k);
}

TVec3 TLinearAlgebra::Mul(double k, const TVec3& a)
{
    return Mul(a, k);
}

TVec2 TLinearAlgebra::Mul(const TVec2& a, double k)
{
    return a * k;
}

TVec2 TLinearAlgebra::Mul(double k, const TVec2& a)
{
    return a * k;
}

TVec3 TLinearAlgebra::Mul(const TVec3& a, const TVec3& b)
{
    return TVec3(a.X * b.X, a.Y * b.Y, a.Z * b.Z);
}

void TLinearAlgebra::AccMul(TVec3& a, double k)
{
    Assign(a, a.X * k, a.Y * k, a.Z * k);
}

void TLinearAlgebra::AccMul(TVec2& a, double k)
{
    a = a * k;
}

double TLinearAlgebra::Dot(const TVec3& a, const TVec3& b)
{
    return a.X * b.X + a.Y * b.Y + a.Z * b.Z;
}

double TLinearAlgebra::Dot(const TVec2& a, const TVec2& b)
{
    return a.X * b.X + a.Y * b.Y;
}

TVec3 TLinearAlgebra::Cross(const TVec3& a, const TVec3& b)
{
    // Right-handed: (1, 0, 0) and (0, 1, 0) give (0, 0, 1). Swapping the arguments flips the sign,
    // so their order matters in the frame functions.
    return TVec3(a.Y * b.Z - b.Y * a.Z, a.Z * b.X - b.Z * a.X, a.X * b.Y - b.X * a.Y);
}

double TLinearAlgebra::Cross(const TVec2& a, const TVec2& b)
{
    // Positive when b lies counter-clockwise of a: (1, 0) and (0, 1) give 1. For unit vectors it
    // is the sine of the angle between them.
    return a.X * b.Y - a.Y * b.X;
}

double TLinearAlgebra::LengthOf(const TVec3& a)
{
    return std::sqrt(SquareLengthOf(a));
}

double TLinearAlgebra::LengthOf(const TVec2& a)
{
    return a.Length();
}

double TLinearAlgebra::SquareLengthOf(const TVec3& a)
{
    return Dot(a, a);
}

double TLinearAlgebra::TaxicabLengthOf(const TVec2& a)
{
    return std::abs(a.X) + std::abs(a.Y);
}

double TLinearAlgebra::DistBetween(const TVec3& a, const TVec3& b)
{
    return LengthOf(a - b);
}

double TLinearAlgebra::DistBetween(const TVec2& a, const TVec2& b)
{
    return (a - b).Length();
}

bool TLinearAlgebra::Normalize(TVec3& a)
{
    const double len = LengthOf(a);
    // A vector no longer than 1e-5 is left untouched, not zeroed. Callers that ignore the result
    // carry on with that short vector.
    if (IsZeroEps(len, kNormEps))
        return false;
    Assign(a, a.X / len, a.Y / len, a.Z / len);
    return true;
}

bool TLinearAlgebra::Normalize(TVec2& a)
{
    const double len = a.Length();
    if (IsZeroEps(len, kNormEps))
        return false;
    a = TVec2(a.X / len, a.Y / len);
    return true;
}

TVec3 TLinearAlgebra::ProjectAlong(const TVec3& a, const TVec3& n)
{
    TVec3 u = n;
    // A unit n makes the dot product the length of the projection: (3, 4, 0) along (10, 0, 0)
    // gives (3, 0, 0).
    Normalize(u);
    return Mul(u, Dot(a, u));
}

void TLinearAlgebra::TruncDot(double& DotResult)
{
    // Prepares a cosine for acos: 1.0000001 becomes 1, and 0.000003 becomes exactly 0.
    if (IsZeroEps(DotResult, kNormEps))
        DotResult = 0;
    else if (DotResult > 1)
        DotResult = 1;
    else if (DotResult < -1)
        DotResult = -1;
}

double TLinearAlgebra::TripleDot(const TVec3& a, const TVec3& b, const TVec3& c)
{
    return Det(a, b, c);
}

double TLinearAlgebra::Det(const TVec3& r1, const TVec3& r2, const TVec3& r3)
{
    return r1.X * r2.Y * r3.Z + r1.Y * r2.Z * r3.X + r1.Z * r2.X * r3.Y - r1.Z * r2.Y * r3.X -
           r1.Y * r2.X * r3.Z - r1.X * r2.Z * r3.Y;
}

void TLinearAlgebra::RandPerturb(TVec3& n, double delta)
{
    // Seeded once per thread, so concurrent calls share no generator state.
    thread_local std::mt19937_64 gen{std::random_device{}()};
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    // The draws lie between 0 and 1, so a positive delta shifts each component upward only, before
    // the length is brought back to 1.
    n.X += delta * uni(gen);
    n.Y += delta * uni(gen);
    n.Z += delta * uni(gen);
    Normalize(n);
}

void TLinearAlgebra::Swap(TVec2& a, TVec2& b)
{
    std::swap(a, b);
}

void TLinearAlgebra::Swap(TVec3& a, TVec3& b)
{
    std::swap(a, b);
}

QString TLinearAlgebra::SaveToString(const TVec3& v)
{
    // The blank after the last number is part of the text.
    return FloatToStr(v.X) + QLatin1Char(' ') + FloatToStr(v.Y) + QLatin1Char(' ') + FloatToStr(v.Z) +
           QLatin1Char(' ');
}

// ---- comparisons

bool TLinearAlgebra::Equal(const TVec3& a, const TVec3& b)
{
    // Exact comparison without tolerance; W is not looked at.
    return a.X == b.X && a.Y == b.Y && a.Z == b.Z;
}

bool TLinearAlgebra::Equal(const TVec3& a, const TVec3& b, double EPS)
{
    // Each axis is tested by itself, so two points can be almost 1.73 times EPS apart and still
    // count as equal.
    return SameFloatEps(a.X, b.X, EPS) && SameFloatEps(a.Y, b.Y, EPS) && SameFloatEps(a.Z, b.Z, EPS);
}

bool TLinearAlgebra::NearEqual(const TVec3& a, const TVec3& b, double EPS)
{
    return Equal(a, b, EPS);
}

bool TLinearAlgebra::Equal(const TVec2& a, const TVec2& b, double EPS)
{
    return a.Equal(b, EPS);
}

namespace {
int compareAxis(double d, double eps)
{
    if (d < -eps)
        return -1;
    if (d > eps)
        return 1;
    return 0;
}
}  // namespace

int TLinearAlgebra::Compare(const TVec3& a, const TVec3& b, double EPS)
{
    // The first axis that differs by more than EPS decides: (1, 9, 0) against (2, 0, 0) gives -1
    // on X alone. Because of the tolerance, a equal to b and b equal to c does not imply a equal
    // to c.
    for (int i = 0; i < 3; ++i)
        if (const int c = compareAxis(a.v[i] - b.v[i], EPS))
            return c;
    return 0;
}

int TLinearAlgebra::Compare(const TVec2& a, const TVec2& b, double EPS)
{
    for (int i = 0; i < 2; ++i)
        if (const int c = compareAxis(a.v[i] - b.v[i], EPS))
            return c;
    return 0;
}

bool TLinearAlgebra::Less(const TVec3& a, const TVec3& b)
{
    // Needs a smaller value on all three axes, so of (1, 5, 0) and (2, 3, 1) neither is less than
    // the other.
    return a.X < b.X && a.Y < b.Y && a.Z < b.Z;
}

// ---- angles, rotations and frames

TVec2 TLinearAlgebra::Rotate(const TVec2& a, double Angle)
{
    return a.Roate(Angle);
}

void TLinearAlgebra::RotateBy(TVec2& a, double Angle)
{
    a = a.Roate(Angle);
}

namespace {
// Hamilton product of (u, s) and (w, t).
TVec3 quatMul(const TVec3& a, const TVec3& b)
{
    const TVec3 u(a.X, a.Y, a.Z), w(b.X, b.Y, b.Z);
    const double s = a.W, t = b.W;
    const TVec3 c = TLinearAlgebra::Cross(u, w);
    // The product does not commute, so the operand order in Rotate must stay as it is.
    return TVec3(c.X + t * u.X + s * w.X, c.Y + t * u.Y + s * w.Y, c.Z + t * u.Z + s * w.Z,
                 s * t - TLinearAlgebra::Dot(u, w));
}
}  // namespace

TVec3 TLinearAlgebra::Rotate(const TVec3& a, const TVec3& n, double angle)
{
    TVec3 nn = n;
    Normalize(nn);
    // Half the angle, because the quaternion acts twice, once itself and once as its conjugate. A
    // turn of pi/2 about Z uses pi/4 and takes (1, 0, 0) to (0, 1, 0).
    const double h = angle / 2;
    const double sh = std::sin(h);
    const TVec3 q(nn.X * sh, nn.Y * sh, nn.Z * sh, std::cos(h));
    const TVec3 qc(-q.X, -q.Y, -q.Z, q.W);
    TVec3 r = quatMul(quatMul(q, a), qc);
    r.W = 0;
    return r;
}

void TLinearAlgebra::RotateBy(TVec3& a, const TVec3& n, double angle)
{
    // Takes degrees, unlike Rotate, and sets W to 1 where Rotate leaves 0.
    a = Rotate(a, n, angle * kPi / 180);
    a.W = 1;
}

TVec3 TLinearAlgebra::Slerp(const TVec3& StartDir, const TVec3& EndDir, const TVec3& N, double t)
{
    TVec3 r = StartDir;
    // Read as a cosine, so both directions must be unit vectors.
    double d = Dot(StartDir, EndDir);
    TruncDot(d);
    // Parallel or opposite directions return StartDir for any t. Otherwise t is the share of the
    // angle turned about N: perpendicular directions with t = 0.5 turn by 45 degrees.
    if (!IsZeroEps(std::abs(d) - 1, kNormEps))
        RotateBy(r, N, std::acos(d) * 180 * t / kPi);
    return r;
}

double TLinearAlgebra::GetAngle(double x0, double y0, double x1, double y1, double x2, double y2)
{
    const TVec2 a(x0 - x1, y0 - y1), b(x2 - x1, y2 - y1);
    const double ll = a.Length() * b.Length();
    // Tests the product of both lengths, so a point that coincides with the vertex (x1, y1) raises
    // EAssertionFailed before the division.
    geo::Assert(!IsZeroEps(ll, kNormEps));
    const double c = Cross(a, b);
    const double s = std::clamp(std::abs(c) / ll, -1.0, 1.0);
    const double g = std::asin(s);
    return c < 0 ? kPi - g : g;
}

double TLinearAlgebra::AngleBetween(const TVec2& na, const TVec2& nb)
{
    TVec2 a = na, b = nb;
    a.Normalize();
    b.Normalize();
    // Rounding can push the dot product of unit vectors just past 1, where acos would return NaN.
    const double c = std::clamp(Dot(a, b), -1.0, 1.0);
    const double ang = std::acos(c);
    const double x = Cross(a, b);
    // Near 0 and pi the sign of the cross product is mostly noise; without this snap a tiny
    // negative value would turn an angle of 0 into almost 2 pi.
    if (std::abs(x) <= 1e-4)
        return IsZeroEps(ang - kPi, 1e-4) ? kPi : 0;
    // acos covers only 0 to pi, so a clockwise b takes the rest of the full turn: (1, 0) to (0,
    // -1) gives 3 pi / 2.
    return x < 0 ? 2 * kPi - ang : ang;
}

void TLinearAlgebra::GetLocalCoordinate(TVec3& eU, TVec3& eV, TVec3& eN)
{
    Normalize(eU);
    // eU keeps its direction and eV only fixes the plane. eV is then rebuilt from the two
    // perpendicular unit vectors, so it needs no normalising of its own.
    eN = Cross(eU, eV);
    Normalize(eN);
    eV = Cross(eN, eU);
    eN.W = 0;
    eV.W = 0;
}

void TLinearAlgebra::GetLocalCoordinate(const TVec3& p1, const TVec3& p2, const TVec3& p3, TVec3& eU, TVec3& eV,
                                        TVec3& eN, TVec3& Origin)
{
    eU = p1 - p2;
    eV = p3 - p2;
    // With this operand order the final eV points away from p3: p1 = (1, 0, 0), p2 = (0, 0, 0) and
    // p3 = (0, 1, 0) give eN = (0, 0, -1) and eV = (0, -1, 0). Both edges start at p2, but the
    // origin returned is p1.
    eN = Cross(eV, eU);
    Normalize(eN);
    Normalize(eU);
    eV = Cross(eN, eU);
    Normalize(eV);
    eU.W = 0;
    eV.W = 0;
    eN.W = 0;
    Origin = p1;
}

TVec3 TLinearAlgebra::PosToGlobal(const TVec3& eX, const TVec3& eY, const TVec3& eZ, const TVec3& Origin,
                                  const TVec3& LocalPos)
{
    TVec3 r = Origin + Mul(eX, LocalPos.X) + Mul(eY, LocalPos.Y) + Mul(eZ, LocalPos.Z);
    r.W = 1;
    return r;
}

namespace {
TMatrix frameMatrix(const TVec3& eX, const TVec3& eY, const TVec3& eZ)
{
    return TLinearAlgebra::GetMatrix(3, 3, {eX.X, eX.Y, eX.Z, eY.X, eY.Y, eY.Z, eZ.X, eZ.Y, eZ.Z});
}
}  // namespace

TVec3 TLinearAlgebra::PosToLocal(const TVec3& eX, const TVec3& eY, const TVec3& eZ, const TVec3& Origin,
                                 const TVec3& GlobalPos)
{
    // Subtracting the origin first makes the origin itself map to zero.
    return VecToLocal(eX, eY, eZ, GlobalPos - Origin);
}

TVec3 TLinearAlgebra::VecToGlobal(const TVec3& eX, const TVec3& eY, const TVec3& eZ, const TVec3& LocalVec)
{
    return Mul(LocalVec, frameMatrix(eX, eY, eZ));
}

TVec3 TLinearAlgebra::VecToLocal(const TVec3& eX, const TVec3& eY, const TVec3& eZ, const TVec3& GlobalVec)
{
    // Inverted rather than transposed, so the axes need not be perpendicular or of unit length.
    TMatrix m = frameMatrix(eX, eY, eZ);
    // A singular frame keeps the frame matrix itself: the result is not tested.
    Inverse(m);
    return Mul(GlobalVec, m);
}

bool TLinearAlgebra::Schmidt(TVec3& a, TVec3& b, TVec3& c)
{
    // On failure a and b stay unchanged and c is not written.
    if (IsZeroEps(LengthOf(a), kNormEps) || IsZeroEps(LengthOf(b), kNormEps))
        return false;
    if (IsZeroEps(Dot(a, b), kNormEps)) {
        Normalize(a);
    } else {
        Normalize(a);
        // Removes from b its part along a, which works because a is already a unit vector: a = (1,
        // 0, 0) and b = (3, 4, 0) leave (0, 4, 0).
        AccMinus(b, Mul(a, Dot(a, b)));
    }
    Normalize(b);
    c = Cross(a, b);
    return true;
}

// ---- segments and lines

namespace {
// -1 before the segment, 0 inside (open range with eps), 1 beyond it.
int rangePlace(double x, double eps)
{
    // With eps = 0.01, 1.005 still counts as inside, 1.02 as beyond and -0.02 as before.
    if (-eps < x && x < 1 + eps)
        return 0;
    return x > 1 + eps ? 1 : -1;
}

TMatrix segmentSystem(const TVec2* p)
{
    // filled in place: this runs for every pair of segments tested
    const TVec2 d1 = p[1] - p[0], d2 = p[3] - p[2], r = p[2] - p[0];
    // The rows are the X and Y parts of d1 * t1 - d2 * t2 = r, which is p[0] + d1 * t1 = p[2] + d2
    // * t2 rearranged; the third column is the right-hand side.
    TMatrix m;
    m.Row = 2;
    m.Col = 3;
    m.fm[0][0] = d1.X;
    m.fm[0][1] = -d2.X;
    m.fm[0][2] = r.X;
    m.fm[1][0] = d1.Y;
    m.fm[1][1] = -d2.Y;
    m.fm[1][2] = r.Y;
    return m;
}
}  // namespace

TSegInterStatus TLinearAlgebra::TestInter(const TVec2* p, double abs_eps, double eps, TVec2& InterP,
                                          int& OverlapSId, int& OverlapEId)
{
    OverlapSId = -1;
    OverlapEId = -1;
    const TVec2 d1 = p[1] - p[0], d2 = p[3] - p[2];
    TMatrix m = segmentSystem(p);
    double t[2] = {0, 0};
    const TLinearSystemResult res = Solve(m, t);
    // No solution means parallel lines, perhaps apart only by rounding. If p[0] lies within
    // abs_eps of the second line, the pair goes on to the collinear case below.
    if (res == lsrNone) {
        TVec2 n2 = d2;
        Normalize(n2);
        const TVec2 w = p[0] - p[2];
        const double along = Dot(w, n2);
        // Pythagoras: w = (3, 4) against direction (1, 0) gives sqrt(25 - 9) = 4. The abs keeps a
        // slightly negative difference out of the root.
        const double dist = std::sqrt(std::abs(w.SquareLength() - along * along));
        if (dist > abs_eps)
            return sisParallel;
    }
    if (res == lsrUnique) {
        const double t1 = t[0], t2 = t[1];
        // eps applies to the fraction along a segment, not to a distance: 0.01 on a segment 200
        // long reaches 2 units past its end.
        if (rangePlace(t1, eps) != 0 || rangePlace(t2, eps) != 0)
            return sisNonIntersect;
        InterP = p[0] + d1 * t1;
        // For a crossing, the ids name the endpoint it falls on, 0 or 1 on the first segment and 2
        // or 3 on the second; -1 means it is not at an end.
        if (IsZeroEps(t1, eps))
            OverlapSId = 0;
        else if (IsZeroEps(t1 - 1, eps))
            OverlapSId = 1;
        if (IsZeroEps(t2, eps))
            OverlapEId = 2;
        else if (IsZeroEps(t2 - 1, eps))
            OverlapEId = 3;
        return sisIntersect;
    }
    // Collinear: where segment 2's ends lie along segment 1.
    const double dd = Dot(d1, d1);
    // From (0, 0) to (10, 0), a p[2] at (5, 0) gives 0.5 and so h = 0. A first segment of zero
    // length makes dd 0, and Div throws.
    const int h = rangePlace(geo::Div(Dot(p[2] - p[0], d1), dd), eps);
    const int l = rangePlace(geo::Div(Dot(p[3] - p[0], d1), dd), eps);
    int S, E;
    if (h == 0) {
        if (l == 0) {
            // S and E are indices into p of the two points that bound the shared stretch.
            S = 2;
            E = 3;
        } else {
            // Only p[2] is inside. With the first segment from 0 to 10, p[2] at 5 and p[3] at 15,
            // the overlap runs between p[1] and p[2].
            S = l > 0 ? 1 : 0;
            E = 2;
        }
    } else if (h > 0) {
        if (l == 0) {
            S = 1;
            E = 3;
        } else if (l > 0) {
            return sisNonIntersect;
        } else {
            // The ends lie on opposite sides, so the second segment covers the first one
            // completely.
            S = 0;
            E = 1;
        }
    } else {
        if (l == 0) {
            S = 0;
            E = 3;
        } else if (l > 0) {
            S = 0;
            E = 1;
        } else {
            return sisNonIntersect;
        }
    }
    OverlapSId = S;
    OverlapEId = E;
    return sisOverlap;
}

bool TLinearAlgebra::TestInter(const TVec2* p, TVec2& InterP)
{
    TMatrix m = segmentSystem(p);
    double t[2] = {0, 0};
    // Intersects the infinite lines: t is not checked against 0 to 1, so InterP may lie outside
    // both segments.
    if (Solve(m, t) != lsrUnique)
        return false;
    InterP = p[0] + (p[1] - p[0]) * t[0];
    return true;
}

bool TLinearAlgebra::SameLine(const TVec2* p, double dir_eps, double dis_eps)
{
    double dist = 0;
    return SameLineEx(p, dir_eps, dis_eps, dist);
}

bool TLinearAlgebra::SameLineEx(const TVec2* p, double dir_eps, double dis_eps, double& dist)
{
    TVec2 d1 = p[1] - p[0], d2 = p[3] - p[2];
    // The results matter because a segment may have shrunk to a point; the branches below then use
    // the other direction, or the plain distance when both have.
    const bool ok1 = Normalize(d1);
    const bool ok2 = Normalize(d2);
    if (ok1 && ok2) {
        // For unit vectors this is the sine of the angle, so dir_eps is a sine. dist is not set on
        // this return.
        if (std::abs(Cross(d1, d2)) > dir_eps)
            return false;
        const TVec2 n = d1.Perp();
        // The nearer end of the second segment counts, not the farther one.
        dist = std::min(std::abs(Dot(p[2] - p[0], n)), std::abs(Dot(p[3] - p[0], n)));
    } else if (ok1) {
        dist = std::abs(Dot(p[2] - p[0], d1.Perp()));
    } else if (ok2) {
        dist = std::abs(Dot(p[2] - p[0], d2.Perp()));
    } else {
        dist = (p[2] - p[0]).Length();
    }
    return dist < dis_eps;
}

bool TLinearAlgebra::SameLine(const TVec3& p, const TVec3& s, const TVec3& e, double EPS)
{
    // The cross product's length is the distance times the length of e - s, so EPS is an area: a
    // point 0.01 off a segment 100 long gives 1.
    return LengthOf(Cross(p - s, e - s)) < EPS;
}

double TLinearAlgebra::PointToLine(const TVec2& P, const TVec2* Line)
{
    TVec2 d = Line[1] - Line[0];
    Normalize(d);
    return std::abs(Dot(P - Line[0], d.Perp()));
}

bool TLinearAlgebra::IsProjIn(const TVec2& P, const TVec2& sp1, const TVec2& sp2, double EPS)
{
    const TVec2 d = sp2 - sp1;
    const double L = d.Length();
    // The distance from sp1 along the segment. With L = 10 and EPS = 0.1 it must lie between 0.1
    // and 9.9; coinciding ends make Div throw.
    const double c = geo::Div(Dot(P - sp1, d), L);
    return EPS < c && c < L - EPS;
}

double TLinearAlgebra::OverlapLen(const TVec2* p, const TVec2& dir)
{
    const double L = (p[3] - p[2]).Length();
    // dir has to be the unit direction from p[2] to p[3], so that s and e are positions on that
    // segment with p[2] at 0; p[0] is expected before p[1] along it.
    const double s = Dot(p[0] - p[2], dir);
    if (s > L)
        return 0;
    const double e = Dot(p[1] - p[2], dir);
    if (e < 0)
        return 0;
    // With L = 10, s = 4 and e = 15 the overlap is 10 - 4 = 6.
    const double r = std::min(L, e) - std::max(s, 0.0);
    geo::Assert(r > -100000);
    return r;
}

void TLinearAlgebra::SegWeld(const TVec2& Seg1P1, const TVec2& /*Seg1P2*/, const TVec2& Seg2P1,
                             const TVec2& Seg2P2, const TVec2& Seg1Dir, const TVec2& Seg2Dir, double Seg1Len,
                             double /*Seg2Len*/, double DIR_EPS, double DIST_EPS, std::vector<TSegment2D>& AnsSeg,
                             int& AnsCnt)
{
    AnsCnt = 0;
    // Direction, sideways distance and overlap are tested in turn; each early return leaves AnsCnt
    // at 0 and AnsSeg untouched.
    if (!IsZeroEps(std::abs(Cross(Seg1Dir, Seg2Dir)), DIR_EPS))
        return;
    if (!IsZeroEps(Dot(Seg2P1 - Seg1P1, Seg1Dir.Perp()), DIST_EPS))
        return;
    double a = Dot(Seg2P1 - Seg1P1, Seg1Dir);
    double b = Dot(Seg2P2 - Seg1P1, Seg1Dir);
    // The second segment may run the opposite way; ordering its ends lets one formula serve both
    // cases.
    if (a > b)
        std::swap(a, b);
    // The overlap must exceed DIST_EPS, so segments that merely touch end to end are not joined.
    if (std::min(Seg1Len, b) - std::max(0.0, a) <= DIST_EPS)
        return;
    // With Seg1Len = 10, a = 6 and b = 15, the joined segment runs from 0 to 15.
    const double lo = std::min(0.0, a), hi = std::max(Seg1Len, b);
    TSegment2D seg;
    seg.P1 = Seg1P1 + Seg1Dir * lo;
    seg.P2 = Seg1P1 + Seg1Dir * hi;
    seg.Dir = Seg1Dir;
    seg.Len = hi - lo;
    // The vector only grows, so a caller can reuse it; AnsCnt, not its size, tells whether there
    // is a result.
    if (AnsSeg.size() < 1)
        AnsSeg.resize(1);
    AnsSeg[0] = seg;
    AnsCnt = 1;
}

bool TLinearAlgebra::LineUniqueInterLine(const TVec2& p1, const TVec2& Dir1, const TVec2& p2, const TVec2& Dir2,
                                         TVec2& InterP, double DIR_EPS)
{
    if (IsZeroEps(Cross(Dir1, Dir2), DIR_EPS))
        return false;
    // n is perpendicular to Dir2, so the dot product removes the unknown position on the second
    // line. Dot(Dir1, n) is the negated cross product tested above, so it is not zero here.
    const TVec2 n(-Dir2.Y, Dir2.X);
    const double t = geo::Div(Dot(p2 - p1, n), Dot(Dir1, n));
    InterP = p1 + Dir1 * t;
    return true;
}

bool TLinearAlgebra::LineUniqueInterLine(const TVec2* p, TVec2& InterP, double DIR_EPS)
{
    TVec2 d1 = p[1] - p[0], d2 = p[3] - p[2];
    // Unit directions make DIR_EPS a limit on the sine of the angle, whatever the distance between
    // the points.
    d1.Normalize();
    d2.Normalize();
    return LineUniqueInterLine(p[0], d1, p[2], d2, InterP, DIR_EPS);
}

// ---- 2D boxes

void TLinearAlgebra::ClearAABB(TAABB2D& AABB)
{
    // The corners start inverted, so the first Include moves both onto its point; a box that has
    // received no point keeps FromPos above ToPos.
    constexpr double big = std::numeric_limits<double>::max();
    AABB.FromPos = TVec2(big, big);
    AABB.ToPos = TVec2(-big, -big);
}

void TLinearAlgebra::Include(TAABB2D& AABB, const TVec2& Point)
{
    AABB.FromPos = TVec2(std::min(AABB.FromPos.X, Point.X), std::min(AABB.FromPos.Y, Point.Y));
    AABB.ToPos = TVec2(std::max(AABB.ToPos.X, Point.X), std::max(AABB.ToPos.Y, Point.Y));
}

TAABB2D TLinearAlgebra::GenAABB(const TVec2& p1, const TVec2& p2)
{
    TAABB2D box;
    GenAABB(p1, p2, box);
    return box;
}

void TLinearAlgebra::GenAABB(const TVec2& p1, const TVec2& p2, TAABB2D& AABB)
{
    // Growing from the cleared box lets p1 and p2 be any two opposite corners, in either order.
    ClearAABB(AABB);
    Include(AABB, p1);
    Include(AABB, p2);
}

bool TLinearAlgebra::AABBOverlap(const TAABB2D& a, const TAABB2D& b, double EPS)
{
    // Looks for a gap on either axis. Boxes that share just an edge overlap even with EPS = 0.
    return !(a.FromPos.X > b.ToPos.X + EPS || b.FromPos.X > a.ToPos.X + EPS || a.FromPos.Y > b.ToPos.Y + EPS ||
             b.FromPos.Y > a.ToPos.Y + EPS);
}

bool TLinearAlgebra::PointInAABB(const TVec2& P, const TAABB2D& AABB, double EPS)
{
    // Strict on each side, unlike AABBOverlap: with EPS = 0 a point on the edge is outside.
    return P.X > AABB.FromPos.X - EPS && P.X < AABB.ToPos.X + EPS && P.Y > AABB.FromPos.Y - EPS &&
           P.Y < AABB.ToPos.Y + EPS;
}
