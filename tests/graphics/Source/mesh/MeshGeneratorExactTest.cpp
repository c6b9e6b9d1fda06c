// Every generator operation with drawn parameters (fixed seed) where a solid
// is promised: CGAL must find the mesh closed, outward and free of
// self-intersections, with our Volume and Area equal to its own.
#include "MeshChecker.h"
#include "MeshGenerator.h"
#include "Poly.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

namespace {

using Mesh::TMesh;
using Mesh::TMeshGenerator;
using meshtest::CheckMesh;

// Draws per loop. The parity of k mostly selects the convex or the concave variant, so each of
// these gets twelve cases.
constexpr int kCases = 24;

// Random shapes from one seeded generator. Each test creates its own, so tests do not disturb one
// another, but adding, removing or reordering a draw changes all later cases of that test.
class TDraw {
public:
    explicit TDraw(unsigned seed) : FGen(seed) {}
    double U(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(FGen); }
    int I(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(FGen); }
    bool B() { return I(0, 1) == 1; }
    TVec3 P(double r) { return TVec3(U(-r, r), U(-r, r), U(-r, r)); }
    TVec3 Dir()
    {
        // Rejection sampling: points come from a cube and only those inside the unit ball count,
        // which keeps the directions even. Lengths up to 0.2 are refused so that the division
        // stays well conditioned.
        for (;;) {
            const TVec3 v = P(1);
            const double l = std::sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z);
            if (l > 0.2 && l <= 1)
                return TVec3(v.X / l, v.Y / l, v.Z / l);
        }
    }
    // Counterclockwise: N points on a circle of radius r (convex), or with
    // radii drawn from [r/2, r] (star-shaped, generally concave).
    TPoint2DArray Ring(int N, double r, bool convex)
    {
        TPoint2DArray p;
        for (int i = 0; i < N; ++i) {
            // The jitter is at most 0.3 of a step either way, so neighbouring angles stay between
            // 0.4 and 1.6 steps apart. They can therefore never swap, and the points keep their
            // counterclockwise order.
            const double a = 2 * M_PI * (i + U(-0.3, 0.3)) / N;
            const double rr = convex ? r : U(r / 2, r);
            p.emplace_back(rr * std::cos(a), rr * std::sin(a));
        }
        return p;
    }

private:
    std::mt19937 FGen;
};

TVec3 cross(const TVec3& a, const TVec3& b)
{
    return TVec3(a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X);
}

TVec3 unit(const TVec3& a)
{
    const double l = std::sqrt(a.X * a.X + a.Y * a.Y + a.Z * a.Z);
    return TVec3(a.X / l, a.Y / l, a.Z / l);
}

// The point o + a * x + b * y. Callers that move along one direction only pass 0 for y, and b then
// drops out.
TVec3 at(const TVec3& o, const TVec3& a, double x, const TVec3& b, double y)
{
    return TVec3(o.X + a.X * x + b.X * y, o.Y + a.Y * x + b.Y * y, o.Z + a.Z * x + b.Z * y);
}

// A second unit vector at right angles to a.
TVec3 across(const TVec3& a)
{
    // The helper axis must not be nearly parallel to a, or the cross product would vanish. Below
    // 0.9 its length is at least sqrt(1 - 0.81), about 0.44; from 0.9 on the X axis takes over and
    // gives at least 0.9.
    const TVec3 t = std::fabs(a.Z) < 0.9 ? TVec3(0, 0, 1) : TVec3(1, 0, 0);
    return unit(cross(t, a));
}

// The common verdict on a generated mesh: it must exist, have triangles, satisfy CGAL and agree
// with TMesh's own measures. Tolerances are relative because the drawn sizes differ by orders of
// magnitude. The flag drops the demands on orientation, self-intersection and area for meshes with
// collapsed triangles.
void expectSolid(const std::unique_ptr<TMesh>& m, const std::string& what, bool closureAndVolumeOnly = false)
{
    // A fatal assertion leaves only this helper; the loop of the calling test goes on with its
    // next case.
    ASSERT_TRUE(m) << what;
    ASSERT_GT(m->TriangleCnt(), 0) << what;
    const auto c = CheckMesh(*m);
    if (closureAndVolumeOnly) {
        // Zero-area triangles leave the orientation to CGAL undecided.
        EXPECT_TRUE(c.Built && c.Closed && c.Volume > 0) << what << " " << c;
    } else {
        EXPECT_TRUE(c.Sound()) << what << " " << c;
        EXPECT_NEAR(TMesh::Area(m.get()), c.Area, 1e-9 * c.Area) << what;
    }
    EXPECT_NEAR(TMesh::Volume(m.get()), c.Volume, 1e-9 * std::fabs(c.Volume)) << what;
}

// Names the failing case. With the seed fixed, the operation and the number are enough to find its
// draws again.
std::string tag(const char* op, int k)
{
    std::ostringstream s;
    s << op << " case " << k;
    return s.str();
}

TEST(MeshGeneratorSolid, StraightSweeps)
{
    TDraw d(46);
    for (int k = 0; k < kCases; ++k) {
        const bool convex = k % 2 == 0;
        // Concave rings start at five points: the widest gap between neighbours is then 1.6 * 72 =
        // 115 degrees, below a half turn, so the ring surely winds around the origin.
        const int N = convex ? d.I(3, 24) : d.I(5, 16);
        const TPoint2DArray s = d.Ring(N, d.U(0.1, 2), convex);
        const TVec3 a = d.P(50);
        const TVec3 b = at(a, d.Dir(), d.U(0.5, 30), TVec3(0, 0, 0), 0);
        expectSolid(TMeshGenerator::Gen(s, a, b, convex), tag("Gen", k));
    }
    // Vertical axes and four-point darts not known to be convex.
    for (int k = 0; k < kCases; ++k) {
        // The second point lies between y = -1.9 and y = -0.5, above the line joining its
        // neighbours at y = -2, so that corner is always the reflex one.
        const double notch = d.U(0.1, 1.5);
        TPoint2DArray dart = {{-2, -2}, {0, -2 + notch}, {2, -2}, {0, 2}};
        // Rotating the list moves the reflex corner to any of the four indices while the ring
        // stays counterclockwise. A fan from a fixed corner would fail some of these cases.
        std::rotate(dart.begin(), dart.begin() + d.I(0, 3), dart.end());
        const TVec3 a = d.P(5);
        // Every third axis is exactly vertical, a direction that random draws would practically
        // never hit.
        const TVec3 b = k % 3 == 0 ? TVec3(a.X, a.Y, a.Z + d.U(1, 5)) : at(a, d.Dir(), d.U(1, 5), TVec3(), 0);
        expectSolid(TMeshGenerator::Gen(dart, a, b, false), tag("Gen dart", k));
    }
}

TEST(MeshGeneratorSolid, RingPrismsAndPolygons)
{
    TDraw d(47);
    for (int k = 0; k < kCases; ++k) {
        const bool convex = k % 2 == 0;
        const TPoint2DArray r = d.Ring(d.I(3, 20), d.U(0.5, 5), convex);
        const TVec3 base = d.P(20);
        // The rise is at least 0.2, so the prism never goes flat, while the sideways part makes it
        // oblique.
        const TVec3 shift(d.U(-1, 1), d.U(-1, 1), d.U(0.2, 6));
        TPoint3DArray b, t;
        for (const TVec2& p : r) {
            b.emplace_back(base.X + p.X, base.Y + p.Y, base.Z);
            t.emplace_back(base.X + p.X + shift.X, base.Y + p.Y + shift.Y, base.Z + shift.Z);
        }
        expectSolid(TMeshGenerator::Gen(b, t), tag("Gen rings", k));

        TPoly poly(false);
        TPoint2DArray q = r;
        // CreatePolyMesh has to deliver outward faces for either winding, so half of the outlines
        // are turned over.
        if (d.B())
            std::reverse(q.begin(), q.end());
        for (size_t i = 0; i < q.size(); ++i)
            poly.Add(q[i], q[(i + 1) % q.size()], 0, false);
        const auto pm = TMeshGenerator::CreatePolyMesh(&poly, base.Z, base.Z + shift.Z, 0, shift.X, shift.Y);
        expectSolid(pm, tag("CreatePolyMesh", k));
        // The raised copy must pass on its own as well, since its vertices and triangles are
        // rebuilt from pm.
        expectSolid(TMeshGenerator::GenGlobalMesh(pm.get(), d.U(-10, 10)), tag("GenGlobalMesh", k));
    }
}

// Up to three rectangular or octagonal openings, one per slot along the
// length, at least 0.2 inside the outline and apart.
TPoint2DArrayArray openings(TDraw& d, double length, double height, std::vector<TVec2>& centres)
{
    TPoint2DArrayArray pos;
    centres.clear();
    const int n = d.I(0, 3);
    for (int k = 0; k < n; ++k) {
        // With n = 0 the loop does not run, so this never divides by zero.
        const double slot = length / n;
        // The inner max keeps the upper bound above the lower one in narrow slots. A length of 2
        // with three openings gives slots of 0.667, where slot / 2 - 0.25 would be only 0.083.
        const double hw = d.U(0.15, std::max(0.16, slot / 2 - 0.25));
        const double hh = d.U(0.15, height / 2 - 0.3);
        // The shift is limited by the half height, so an opening stays at least 0.25 from the
        // bottom and the top. Since hh ends at height / 2 - 0.3, the factor in brackets never
        // falls below 0.05.
        centres.emplace_back(slot * (k + 0.5), height / 2 + d.U(-1, 1) * (height / 2 - 0.25 - hh));
        TPoint2DArray ring = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
        if (d.B())
            ring = {{-hw, -hh / 2}, {-hw / 2, -hh}, {hw / 2, -hh}, {hw, -hh / 2},
                    {hw, hh / 2},   {hw / 2, hh},   {-hw / 2, hh}, {-hw, hh / 2}};
        pos.push_back(ring);
    }
    return pos;
}

TEST(MeshGeneratorSolid, WallsAndBoards)
{
    TDraw d(48);
    for (int k = 0; k < kCases; ++k) {
        const double L = d.U(2, 8), H = d.U(1.5, 4), T = d.U(0.1, 0.5);
        const double a = d.U(0, 2 * M_PI);
        const TVec3 ex(std::cos(a), std::sin(a), 0);
        const TVec3 sb = d.P(20);
        const TVec3 eb = at(sb, ex, L, TVec3(), 0);
        std::vector<TVec2> c;
        const TPoint2DArrayArray pos = openings(d, L, H, c);
        TPoint3DArray centres;
        for (const TVec2& p : c)
            centres.push_back(at(sb, ex, p.X, TVec3(0, 0, 1), p.Y));
        // One end up to a metre taller: a sloping top.
        const double H2 = H + (k % 3 == 0 ? d.U(0, 1) : 0);
        // Corners run start bottom, end bottom, end top, start top. Only the end is raised to H2;
        // the openings were drawn for the lower height H and so stay under the sloping top.
        const auto m = TMeshGenerator::GenWall(sb, eb, at(eb, TVec3(0, 0, 1), H2, TVec3(), 0),
                                               at(sb, TVec3(0, 0, 1), H, TVec3(), 0), centres, pos, T);
        expectSolid(m, tag("GenWall", k));
    }
    for (int k = 0; k < kCases; ++k) {
        // A convex outline in a plane tilted up to 30 degrees.
        const TVec3 n = unit(TVec3(d.U(-0.5, 0.5), d.U(-0.5, 0.5), 1));
        // With v = n x u the three vectors are right-handed, so a ring that is counterclockwise in
        // (u, v) is counterclockwise seen from the side n points to, as GenBoard is given it.
        const TVec3 u = across(n), v = cross(n, u);
        const TVec3 o = d.P(20);
        const double r = d.U(1.5, 6);
        TPoint3DArray outer;
        for (const TVec2& p : d.Ring(d.I(3, 12), r, true))
            outer.push_back(at(o, u, p.X, v, p.Y));
        // One small square opening at the middle (world X and Y offsets).
        TPoint3DArray centres;
        TPoint2DArrayArray pos;
        if (k % 2) {
            const double h = d.U(0.1, r / 5);
            centres.push_back(o);
            pos.push_back({{-h, -h}, {h, -h}, {h, h}, {-h, h}});
        }
        expectSolid(TMeshGenerator::GenBoard(n, outer, centres, pos, d.U(0.05, 1)), tag("GenBoard", k));
    }
}

TEST(MeshGeneratorSolid, ConcaveBoardAndOpeningsAcrossStripLines)
{
    // An L-shaped board with an opening in each arm.
    const TPoint3DArray l = {{0, 0, 1}, {4, 0, 1}, {4, 1.5, 1}, {1.5, 1.5, 1}, {1.5, 4, 1}, {0, 4, 1}};
    // The openings sit in the middle of each arm, 0.6 wide in an arm of 1.5. The corner at (1.5,
    // 1.5) is reflex, so a cap fanned as if convex would not do here.
    expectSolid(TMeshGenerator::GenBoard(TVec3(0, 0, 1), l, {TVec3(3, 0.75, 1), TVec3(0.75, 3, 1)},
                                         {{{-0.3, -0.3}, {0.3, -0.3}, {0.3, 0.3}, {-0.3, 0.3}},
                                          {{-0.3, -0.3}, {0.3, -0.3}, {0.3, 0.3}, {-0.3, 0.3}}},
                                         0.2),
                "L board");
    // A curved wall whose opening straddles a strip line: the line is cut
    // into the pieces below and above the opening.
    const double R = 5, a1 = M_PI / 2;
    auto p = [&](double a, double z) { return TVec3(R * std::cos(a), R * std::sin(a), z); };
    // One strip spans 15 degrees, about 1.3 along the wall. The opening, centred on the second
    // line and reaching 0.5 to each side, therefore crosses that line and no other.
    const double strip = a1 / 6;
    const auto m = TMeshGenerator::GenArc(TVec2(0, 0), p(0, 0), p(a1, 0), p(a1, 3), p(0, 3), {p(2 * strip, 1.2)},
                                          {{{-0.5, -0.6}, {0.5, -0.6}, {0.5, 0.6}, {-0.5, 0.6}}}, 0.2, 6);
    expectSolid(m, "curved wall, opening across a strip line");
    const auto plain = TMeshGenerator::GenArc(TVec2(0, 0), p(0, 0), p(a1, 0), p(a1, 3), p(0, 3), {}, {}, 0.2, 6);
    // About the opening's 1 x 1.2 x 0.2 less.
    EXPECT_NEAR(TMesh::Volume(plain.get()) - TMesh::Volume(m.get()), 0.24, 0.01);
}

TEST(MeshGeneratorSolid, SweptArcs)
{
    TDraw d(49);
    for (int k = 0; k < kCases; ++k) {
        const double R = d.U(2, 10);
        const TVec3 c = d.P(20);
        const TVec3 a = d.Dir(), b = across(a);
        // Half a radian is kept free at both ends of the range, so start and end neither coincide
        // nor close a full circle.
        const double phi = d.U(0.5, 2 * M_PI - 0.5);
        // a and b are perpendicular unit vectors, so both points lie exactly R from c, in a plane
        // of any tilt.
        const TVec3 s = at(c, a, R, b, 0), e = at(c, a, R * std::cos(phi), b, R * std::sin(phi));
        const bool convex = k % 2 == 0;
        // The section reaches at most 0.45 R from the path, so the swept body cannot touch the
        // axis it turns around and fold over itself.
        const TPoint2DArray sec = d.Ring(convex ? d.I(3, 16) : d.I(5, 12), d.U(0.1, 0.45 * R), convex);
        // Every fourth case passes 0 and leaves the number of slices to GenArcXY.
        const int slides = k % 4 == 0 ? 0 : d.I(3, 40);
        expectSolid(TMeshGenerator::GenArcXY(sec, c, s, e, slides, convex), tag("GenArcXY", k));
    }
    for (int k = 0; k < kCases; ++k) {
        const double R = d.U(2, 10);
        const TVec3 c = d.P(20);
        const double h = d.U(0, 2 * M_PI);
        // hz and z span a vertical plane in a random compass direction, the kind of plane GenArcZ
        // sweeps in.
        const TVec3 hz(std::cos(h), std::sin(h), 0), z(0, 0, 1);
        const double a0 = d.U(-M_PI, M_PI), a1 = a0 + d.U(0.4, 2 * M_PI - 0.4);
        const TVec3 s = at(c, hz, R * std::cos(a0), z, R * std::sin(a0));
        const TVec3 e = at(c, hz, R * std::cos(a1), z, R * std::sin(a1));
        // The plane is found from the horizontal run between start and end. A chord that is almost
        // vertical has none, so such a draw is passed over.
        if (std::hypot(e.X - s.X, e.Y - s.Y) < 1e-3)
            continue;
        const bool convex = k % 2 == 0;
        const TPoint2DArray sec = d.Ring(convex ? d.I(3, 16) : d.I(5, 12), d.U(0.1, 0.45 * R), convex);
        expectSolid(TMeshGenerator::GenArcZ(sec, c, s, e, d.I(4, 40), d.B()), tag("GenArcZ", k));
    }
}

TEST(MeshGeneratorSolid, CurvedAndArchedWalls)
{
    TDraw d(50);
    for (int k = 0; k < kCases; ++k) {
        // Unrolled strips 0.8 to 2 wide; openings in the middle of a strip, their
        // sides at least 0.15 from the strip lines (vertices weld within 0.1).
        const TVec2 c(d.U(-20, 20), d.U(-20, 20));
        const double R = d.U(3, 8), T = d.U(0.1, 0.4), H = d.U(2, 4), z0 = d.U(-5, 5);
        const double a0 = d.U(0, 2 * M_PI), phi = d.U(0.5, 5.5);
        const double Rin = R - T / 2;
        // Truncation makes strips at least as wide as the drawn width. With Rin = 4, phi = 1.5 and
        // a width of 1.7, 6 / 1.7 = 3.5 becomes 3 strips of 2. The max guards against a count of
        // 0, which GenArc rejects.
        const int slides = std::max(1, int(Rin * phi / d.U(0.8, 2)));
        const double strip = Rin * phi / slides;
        auto p = [&](double a, double z) { return TVec3(c.X + R * std::cos(a), c.Y + R * std::sin(a), z); };
        TPoint3DArray centres;
        TPoint2DArrayArray pos;
        for (int s = 0; s < slides && strip > 0.8; ++s) {
            if (d.I(0, 3) != 0)
                continue;
            // The half width leaves 0.2 to each strip line and the half height leaves 0.3 to the
            // bottom and the top.
            const double hw = d.U(0.1, strip / 2 - 0.2), hh = d.U(0.2, H / 2 - 0.3);
            // Lengths are measured on the inner radius, so they must be divided by Rin again to
            // give the angle at the middle of strip s. The centre itself is then placed on R.
            const double ang = a0 + (s + 0.5) * strip / Rin;
            centres.push_back(p(ang, z0 + H / 2));
            pos.push_back({{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}});
        }
        const auto m = TMeshGenerator::GenArc(c, p(a0, z0), p(a0 + phi, z0), p(a0 + phi, z0 + H), p(a0, z0 + H),
                                              centres, pos, T, slides);
        expectSolid(m, tag("GenArc 2D", k));
    }
    for (int k = 0; k < kCases; ++k) {
        const TVec3 c = d.P(20);
        const double r = d.U(1, 10);
        const TVec3 a = d.Dir(), b = across(a);
        const double phi = d.U(0.3, 2 * M_PI - 0.3);
        // The thickness is split evenly about r, so even at 0.9 r the inner face keeps a radius of
        // 0.55 r.
        const auto m = TMeshGenerator::GenArc(c, at(c, a, r, b, 0), at(c, a, r * std::cos(phi), b, r * std::sin(phi)),
                                              d.U(0.5, 5), d.U(0.05, 0.9 * r), d.I(4, 40));
        expectSolid(m, tag("GenArc 3D", k));
    }
    for (int k = 0; k < kCases; ++k) {
        const double c = d.U(2, 8), h = d.U(0.3, c / 2), T = d.U(0.05, 0.4);
        // Radius of the circle through both ends of the chord c with rise h: c = 4 and h = 2 give
        // 1 + 16 / 16 = 2. As h is at most c / 2, the arc never exceeds a half circle, and f is
        // half its angle.
        const double R = h / 2 + c * c / (8 * h);
        const double f = std::asin(c / 2 / R);
        const int S = std::max(12, int(R * 2 * f / 0.3));
        const TVec3 s = d.P(20);
        const double a = d.U(0, 2 * M_PI);
        const TVec3 ex(std::cos(a), std::sin(a), 0);
        const TVec3 mid = at(s, ex, c / 2, TVec3(), 0);
        TPoint3DArray centres;
        TPoint2DArrayArray pos;
        const double top = h - 0.3, bottom = 0.2;
        if (top - bottom > 0.2) {
            // Half the width of the arch at the height of the opening's top, less a margin of 0.3.
            // The circle's centre lies R - h below the chord; for c = 4 and h = 2 the top is 1.7
            // and the result sqrt(4 - 2.89) - 0.3 = 0.75.
            const double xmax = std::sqrt(R * R - (top + R - h) * (top + R - h)) - 0.3;
            if (xmax > 0.3) {
                const double hw = d.U(0.1, xmax / 2), hh = (top - bottom) / 2;
                // The shift ends at xmax - hw, so the upper corners, the ones nearest to the arch,
                // stay within xmax.
                centres.push_back(at(mid, ex, d.U(-1, 1) * (xmax - hw), TVec3(0, 0, 1), bottom + hh));
                pos.push_back({{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}});
            }
        }
        const auto m = TMeshGenerator::GenArcWall(s, at(s, ex, c, TVec3(), 0), centres, pos, h, T, S);
        expectSolid(m, tag("GenArcWall", k));
    }
    for (int k = 0; k < kCases; ++k) {
        const TVec3 n = d.Dir();
        const TVec3 u = across(n);
        // The chord is 2 * a long. A sagitta above a gives more than a half circle, which GenArcWM
        // accepts, unlike GenArcWall.
        const double a = d.U(1, 3), sag = d.U(0.3, 1.8 * a);
        // The same circle by half chord and sagitta: a = 2 and sag = 3 give 13 / 6 = 2.17. The
        // thickness below is kept to half of the smaller of sag and R, so the inner arc does not
        // vanish.
        const double R = (a * a + sag * sag) / (2 * sag);
        const TVec3 s = d.P(20);
        const auto m = TMeshGenerator::GenArcWM(n, s, at(s, u, 2 * a, TVec3(), 0), sag, d.U(0.3, 3),
                                                d.U(0.05, 0.5) * std::min(sag, R), d.I(2, 40));
        expectSolid(m, tag("GenArcWM", k));
    }
}

TEST(MeshGeneratorSolid, Primitives)
{
    TDraw d(51);
    for (int k = 0; k < kCases; ++k) {
        TAABB box;
        const TVec3 p = d.P(20);
        box.ExpandTo(p);
        box.ExpandTo(TVec3(p.X + d.U(0.2, 5), p.Y + d.U(0.2, 5), p.Z + d.U(0.2, 5)));
        expectSolid(TMeshGenerator::GenBox(box), tag("GenBox", k));

        const double w = d.U(0.3, 4), l = d.U(0.3, 4), a = d.U(0, 2 * M_PI);
        const TVec3 ex(std::cos(a), std::sin(a), 0), ey(-std::sin(a), std::cos(a), 0);
        // The ring is counterclockwise seen from above; the reversal below checks that GenBox
        // accepts both windings.
        TPoint3DArray b = {p, at(p, ex, w, ey, 0), at(p, ex, w, ey, l), at(p, ex, 0, ey, l)};
        if (d.B())
            std::reverse(b.begin(), b.end());
        const TVec3 up(d.U(-0.5, 0.5), d.U(-0.5, 0.5), d.U(0.2, 4));
        TPoint3DArray t;
        for (const TVec3& q : b)
            t.push_back(at(q, up, 1, TVec3(), 0));
        expectSolid(TMeshGenerator::GenBox(b, t), tag("GenBox rings", k));
        // Only the difference of the two points matters, so the start (1, 1, 1) is arbitrary and
        // the box equals the one made from two rings.
        expectSolid(TMeshGenerator::GenBox(b, TVec3(1, 1, 1), at(TVec3(1, 1, 1), up, 1, TVec3(), 0)),
                    tag("GenBox vector", k));

        const TVec3 c = d.P(20);
        const int s = d.I(3, 48);
        expectSolid(TMeshGenerator::GenCylinder(c, d.U(0.1, 5), d.U(0.1, 10), s), tag("GenCylinder", k));
        expectSolid(TMeshGenerator::GenCone(c, d.U(0.1, 5), d.U(0.1, 5), d.U(0.1, 10), s), tag("GenCone", k));
        // A top radius of 0 collapses the upper ring to a point and leaves triangles without area,
        // hence the reduced check.
        expectSolid(TMeshGenerator::GenCone(c, d.U(0.1, 5), 0, d.U(0.1, 10), s), tag("GenCone pointed", k), true);
        expectSolid(TMeshGenerator::GenPolyFrustum(c, d.U(0.1, 5), d.U(0.1, 5), d.U(0.1, 10), d.U(-7, 7), s),
                    tag("GenPolyFrustum", k));
        expectSolid(TMeshGenerator::GenSphere(c, d.U(0.1, 10), d.I(3, 40)), tag("GenSphere", k));

        const double R = d.U(0.5, 10), sag = d.U(0.1, 1.9) * R;
        // R - |R - sag| is the smaller of sag and 2 * R - sag. For R = 2 and sag = 3 it is 1, so
        // the shell is at most 0.9 thick and its inner surface stays a proper cap.
        const double T = d.U(0.05, 0.9) * (R - std::fabs(R - sag));
        expectSolid(TMeshGenerator::GenSphereWM(c, sag, R, T, d.I(3, 40)), tag("GenSphereWM", k));
    }
}

}  // namespace
