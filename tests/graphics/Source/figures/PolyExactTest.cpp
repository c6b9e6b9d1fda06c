// Polygon areas, orientation, validity and point relations checked against
// CGAL's exact kernel on random simple polygons, some with arc edges.
//
// Vertices lie on a 1/16 grid: exact as doubles and as rationals, and no
// vertex comes within 1e-5 of an edge it does not end. An arc is compared
// through the same chords on both sides: 24 per arc where the relation tests
// replace arcs by chords, the bare chord where the fast test ignores arcs.
// Probe points nearer than kMargin to the outline they are judged against
// are skipped, because there the tolerance, not the arithmetic, decides;
// points on the outline are checked on their own.

// the test shuffles the points itself, with its own seed
#define CGAL_DONT_SHUFFLE_IN_RANDOM_POLYGON_2

#include "BasicFigures.h"
#include "Poly.h"

#include <gtest/gtest.h>

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Polygon_2.h>
#include <CGAL/random_polygon_2.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using K = CGAL::Exact_predicates_exact_constructions_kernel;
using Polygon = CGAL::Polygon_2<K>;

constexpr double kPi = 3.14159265358979323846;
constexpr double kEps = 1e-5;     // the tolerance handed to the relation tests
constexpr double kMargin = 1e-4;  // probes nearer the outline are skipped
constexpr double kNear = 2e-4;    // offset of the probes placed beside the outline
constexpr int kSlides = 24;       // chords per arc in the relation tests
constexpr int kGrid = 16;         // vertices are multiples of 1/kGrid
constexpr int kRange = 16;        // ... in [-kRange, kRange]

using Rng = std::mt19937_64;

double uniform(Rng& rng, double lo, double hi)
{
    return std::uniform_real_distribution<double>(lo, hi)(rng);
}

int uniformInt(Rng& rng, int lo, int hi)
{
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

double snap(double x, int grid)
{
    return std::round(x * grid) / grid;
}

K::Point_2 exactPoint(const TVec2& p)
{
    return K::Point_2(p.X, p.Y);
}

Polygon exactPolygon(const std::vector<TVec2>& pts)
{
    Polygon poly;
    for (const TVec2& p : pts)
        poly.push_back(exactPoint(p));
    return poly;
}

double distToPiece(const TVec2& p, const TVec2& a, const TVec2& b)
{
    const TVec2 d = b - a;
    const double len2 = d.SquareLength();
    double t = len2 > 0 ? ((p.X - a.X) * d.X + (p.Y - a.Y) * d.Y) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return (p - (a + d * t)).Length();
}

// Distance from p to the closed chain of pts (rounding far below kMargin).
double distToOutline(const TVec2& p, const std::vector<TVec2>& pts)
{
    double best = 1e100;
    for (size_t i = 0; i < pts.size(); ++i)
        best = std::min(best, distToPiece(p, pts[i], pts[(i + 1) % pts.size()]));
    return best;
}

std::string text(const TVec2& p)
{
    std::ostringstream s;
    s.precision(17);
    s << "(" << p.X << "," << p.Y << ")";
    return s.str();
}

// A closed outline: edge i runs from v[i] to v[i + 1] (wrapping round),
// straight when sweep[i] is 0, else an arc about centre[i] by sweep[i]
// degrees (positive counter-clockwise).
struct Outline {
    std::vector<TVec2> v;
    std::vector<double> sweep;
    std::vector<TVec2> centre;

    explicit Outline(std::vector<TVec2> pts) : v(std::move(pts)), sweep(v.size(), 0), centre(v.size()) {}

    size_t size() const { return v.size(); }
    const TVec2& end(size_t i) const { return v[(i + 1) % v.size()]; }
    bool isArc(size_t i) const { return sweep[i] != 0; }
    bool hasArcs() const
    {
        return std::any_of(sweep.begin(), sweep.end(), [](double s) { return s != 0; });
    }

    // Makes edge i an arc of the given sweep through both its ends.
    void setArc(size_t i, double sweepDeg)
    {
        const TVec2 s = v[i], e = end(i);
        const TVec2 d = e - s;
        const double c = d.Length();
        const TVec2 left = TVec2(-d.Y, d.X) * (1 / c);
        sweep[i] = sweepDeg;
        centre[i] = (s + e) * 0.5 + left * (c / 2 / std::tan(sweepDeg * kPi / 360));
    }

    // Edge i from its start up to, not including, its end: the start alone
    // for a straight edge, the first kSlides of the kSlides + 1 points along an arc.
    void appendPieces(size_t i, std::vector<TVec2>& out) const
    {
        if (!isArc(i)) {
            out.push_back(v[i]);
            return;
        }
        const TVec2 u = v[i] - centre[i];
        const double r = u.Length(), a = std::atan2(u.Y, u.X);
        out.push_back(v[i]);
        for (int k = 1; k < kSlides; ++k) {
            const double t = a + sweep[i] * kPi / 180 * k / kSlides;
            out.push_back(centre[i] + TVec2(std::cos(t), std::sin(t)) * r);
        }
    }

    // The outline the relation tests see: every arc as kSlides chords.
    std::vector<TVec2> chords() const
    {
        std::vector<TVec2> pts;
        for (size_t i = 0; i < size(); ++i)
            appendPieces(i, pts);
        return pts;
    }

    void move(const TVec2& by)
    {
        for (size_t i = 0; i < size(); ++i) {
            v[i] = v[i] + by;
            centre[i] = centre[i] + by;
        }
    }

    // The same outline run the other way: arcs keep their centres and
    // change the sign of their sweeps.
    Outline reversed() const
    {
        const size_t n = size();
        Outline r(v);
        for (size_t j = 0; j < n; ++j) {
            r.v[j] = v[(n - j) % n];
            r.sweep[j] = -sweep[n - 1 - j];
            r.centre[j] = centre[n - 1 - j];
        }
        return r;
    }

    // Area of the chord polygon (exact) plus the circular segments
    // r^2 / 2 * (theta - sin theta) of the arcs, outward for positive sweeps.
    double referenceArea() const
    {
        double area = CGAL::to_double(exactPolygon(v).area());
        for (size_t i = 0; i < size(); ++i)
            if (isArc(i)) {
                const double r = (v[i] - centre[i]).Length();
                const double theta = std::abs(sweep[i]) * kPi / 180;
                area += std::copysign(r * r / 2 * (theta - std::sin(theta)), sweep[i]);
            }
        return area;
    }

    std::string describe() const
    {
        std::string s;
        for (size_t i = 0; i < size(); ++i) {
            s += text(v[i]);
            if (isArc(i))
                s += " arc " + std::to_string(sweep[i]) + " about " + text(centre[i]);
            s += "; ";
        }
        return s;
    }
};

// n distinct grid points.
std::vector<TVec2> gridPoints(Rng& rng, size_t n)
{
    std::set<std::pair<int, int>> seen;
    std::vector<TVec2> pts;
    while (pts.size() < n) {
        const int x = uniformInt(rng, -kRange * kGrid, kRange * kGrid);
        const int y = uniformInt(rng, -kRange * kGrid, kRange * kGrid);
        if (seen.insert({x, y}).second)
            pts.emplace_back(double(x) / kGrid, double(y) / kGrid);
    }
    return pts;
}

bool allCollinear(const std::vector<TVec2>& pts)
{
    for (size_t i = 2; i < pts.size(); ++i)
        if (CGAL::orientation(exactPoint(pts[0]), exactPoint(pts[1]), exactPoint(pts[i])) != CGAL::COLLINEAR)
            return false;
    return true;
}

// A random simple polygon through n grid points (CGAL's 2-opt untangling),
// counter-clockwise.
Outline untangled(Rng& rng, size_t n)
{
    std::vector<TVec2> pts;
    do
        pts = gridPoints(rng, n);
    while (allCollinear(pts));
    std::vector<K::Point_2> in, out;
    for (const TVec2& p : pts)
        in.push_back(exactPoint(p));
    CGAL::random_polygon_2(in.size(), std::back_inserter(out), in.begin());
    std::vector<TVec2> ring;
    for (const K::Point_2& p : out)
        ring.emplace_back(CGAL::to_double(p.x()), CGAL::to_double(p.y()));
    return Outline(ring);
}

// A star-shaped polygon: grid points at sorted angles round a centre,
// counter-clockwise (snapping may rarely break simplicity; callers check).
Outline star(Rng& rng, size_t n)
{
    const TVec2 c(snap(uniform(rng, -4, 4), kGrid), snap(uniform(rng, -4, 4), kGrid));
    std::vector<double> angles(n);
    for (double& a : angles)
        a = uniform(rng, 0, 2 * kPi);
    std::sort(angles.begin(), angles.end());
    std::vector<TVec2> pts;
    for (double a : angles) {
        const double r = uniform(rng, 1, 11);
        const TVec2 p(snap(c.X + r * std::cos(a), kGrid), snap(c.Y + r * std::sin(a), kGrid));
        if (std::none_of(pts.begin(), pts.end(), [&](const TVec2& q) { return q.X == p.X && q.Y == p.Y; }))
            pts.push_back(p);
    }
    return Outline(pts);
}

// The outline the relation tests see is simple, and its pieces that do not
// share an end keep at least `clearance` apart, so that the true arcs (which
// the validity test uses) cannot touch where their chords do not.
bool clearOutline(const Outline& o, double clearance)
{
    const std::vector<TVec2> pts = o.chords();
    if (!exactPolygon(pts).is_simple())
        return false;
    if (!o.hasArcs())
        return true;
    const size_t m = pts.size();
    for (size_t i = 0; i < m; ++i)
        for (size_t j = i + 2; j < m; ++j) {
            if (i == 0 && j == m - 1)
                continue;
            const TVec2 &a = pts[i], &b = pts[(i + 1) % m], &c = pts[j], &d = pts[(j + 1) % m];
            const double gap = std::min(std::min(distToPiece(a, c, d), distToPiece(b, c, d)),
                                        std::min(distToPiece(c, a, b), distToPiece(d, a, b)));
            if (gap < clearance)
                return false;
        }
    return true;
}

// Turns some edges into arcs bulging out (positive sweep on a
// counter-clockwise outline) or in; false when the result is not clear.
bool addArcs(Rng& rng, Outline& o, double share)
{
    for (size_t i = 0; i < o.size(); ++i)
        if (uniform(rng, 0, 1) < share) {
            const double sweep = uniform(rng, 15, 120);
            o.setArc(i, uniformInt(rng, 0, 2) == 0 ? -sweep : sweep);
        }
    return clearOutline(o, 1e-3);
}

// The polygon of the outline, its edges added in outline order or shuffled.
void build(TPoly& poly, const Outline& o, Rng& rng, bool shuffled)
{
    std::vector<size_t> order(o.size());
    std::iota(order.begin(), order.end(), 0);
    if (shuffled)
        std::shuffle(order.begin(), order.end(), rng);
    for (size_t i : order) {
        if (o.isArc(i))
            poly.Add(o.v[i], o.end(i), o.centre[i], o.sweep[i], 0);
        else
            poly.Add(o.v[i], o.end(i), 0, false);
    }
}

// The corpus: untangled and star-shaped polygons of 3 to 24 vertices (10
// with arcs), either orientation, edges added in order or shuffled, a third
// of them moved far from the origin as drawing coordinates often are.
struct Case {
    Outline outline;
    bool shuffled;
};

std::vector<Case> corpus(uint64_t seed, int count, bool arcs)
{
    Rng rng(seed);
    std::vector<Case> cases;
    while (static_cast<int>(cases.size()) < count) {
        const bool untangle = uniformInt(rng, 0, 1) == 0;
        const size_t n = static_cast<size_t>(uniformInt(rng, 3, arcs ? 10 : 24));
        Outline o = untangle ? untangled(rng, n) : star(rng, n);
        if (o.size() < 3)
            continue;
        if (arcs ? !addArcs(rng, o, 0.5) : !clearOutline(o, 0))
            continue;
        if (uniformInt(rng, 0, 2) == 0)
            o.move(TVec2(uniformInt(rng, -100000, 100000), uniformInt(rng, -100000, 100000)));
        const bool clockwise = uniformInt(rng, 0, 1) == 0;
        cases.push_back({clockwise ? o.reversed() : o, uniformInt(rng, 0, 2) == 0});
    }
    return cases;
}

// Polygons of each kind (straight, with arcs) per test. A relation test on a
// polygon built by Add rebuilds it with chords every time, so these stay modest.
constexpr int kCases = 100;
constexpr int kRandomProbes = 20;

class PolyExactTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterFigureClasses(); }
};

TEST_F(PolyExactTest, AreaOrientationAndValidityMatchExactArithmetic)
{
    for (bool arcs : {false, true}) {
        const std::vector<Case> cases = corpus(arcs ? 18002 : 18001, kCases, arcs);
        Rng rng(18003);
        for (size_t k = 0; k < cases.size(); ++k) {
            const Outline& o = cases[k].outline;
            SCOPED_TRACE("case " + std::to_string(k) + (arcs ? " with arcs: " : ": ") + o.describe());
            TPoly poly;
            build(poly, o, rng, cases[k].shuffled);
            const double ref = o.referenceArea();
            EXPECT_NEAR(poly.Area(), ref, 1e-9 * (1 + std::abs(ref)));
            const bool ccw = exactPolygon(o.chords()).orientation() == CGAL::COUNTERCLOCKWISE;
            EXPECT_EQ(poly.isAntiClockWise(), ccw);
            EXPECT_TRUE(poly.OnlyCheckValid());
            EXPECT_TRUE(poly.CheckValid());
            EXPECT_NEAR(poly.Area(), std::abs(ref), 1e-9 * (1 + std::abs(ref)));
        }
    }
}

// An edge that runs straight back along the one before it.
bool foldsBack(const std::vector<TVec2>& pts)
{
    const size_t n = pts.size();
    for (size_t i = 0; i < n; ++i) {
        const TVec2 &a = pts[i], &b = pts[(i + 1) % n], &c = pts[(i + 2) % n];
        if (CGAL::orientation(exactPoint(a), exactPoint(b), exactPoint(c)) == CGAL::COLLINEAR &&
            (b.X - a.X) * (c.X - b.X) + (b.Y - a.Y) * (c.Y - b.Y) < 0)
            return true;
    }
    return false;
}

// Random grid outlines are valid exactly when CGAL finds them simple. An
// outline folding back along its last edge is left out: the crossing count
// does not see neighbours that overlap, so such a spike may pass as valid.
TEST_F(PolyExactTest, ValidityMatchesSimplicityOfRandomOutlines)
{
    Rng rng(18004);
    int simple = 0, tangled = 0;
    for (int k = 0; k < 2000; ++k) {
        const std::vector<TVec2> pts = gridPoints(rng, static_cast<size_t>(uniformInt(rng, 3, 8)));
        if (allCollinear(pts) || foldsBack(pts))
            continue;
        const bool exact = exactPolygon(pts).is_simple();
        TPoly poly;
        build(poly, Outline(pts), rng, false);
        EXPECT_EQ(poly.OnlyCheckValid(), exact) << Outline(pts).describe();
        ++(exact ? simple : tangled);
    }
    EXPECT_GT(simple, 500);
    EXPECT_GT(tangled, 500);
}

// Points in the box of the outline, on the lines of its edges and just beside it.
std::vector<TVec2> probes(Rng& rng, const Outline& o)
{
    const std::vector<TVec2> pts = o.chords();
    double x1 = 1e100, y1 = 1e100, x2 = -1e100, y2 = -1e100;
    for (const TVec2& p : pts) {
        x1 = std::min(x1, p.X), x2 = std::max(x2, p.X);
        y1 = std::min(y1, p.Y), y2 = std::max(y2, p.Y);
    }
    std::vector<TVec2> out;
    for (int i = 0; i < kRandomProbes; ++i)
        out.emplace_back(snap(uniform(rng, x1 - 1, x2 + 1), 1024), snap(uniform(rng, y1 - 1, y2 + 1), 1024));
    // on the line of every straight edge, beyond either end (exact: steps of 1/32)
    for (size_t i = 0; i < o.size(); ++i)
        if (!o.isArc(i)) {
            const TVec2 d = o.end(i) - o.v[i];
            out.push_back(o.v[i] + d * (1 + uniformInt(rng, 1, 32) / 32.0));
            out.push_back(o.v[i] - d * (uniformInt(rng, 1, 32) / 32.0));
        }
    // beside the middle of every edge (of the middle chord of an arc)
    std::vector<TVec2> piece;
    for (size_t i = 0; i < o.size(); ++i) {
        piece.clear();
        o.appendPieces(i, piece);
        piece.push_back(o.end(i));
        const size_t m = (piece.size() - 1) / 2;
        const TVec2 a = piece[m], b = piece[m + 1], d = b - a;
        const TVec2 n = TVec2(-d.Y, d.X) * (1 / d.Length());
        out.push_back((a + b) * 0.5 + n * kNear);
        out.push_back((a + b) * 0.5 - n * kNear);
    }
    return out;
}

TEST_F(PolyExactTest, PointRelationsMatchExactArithmetic)
{
    int checked = 0, inside = 0, fastChecked = 0, fastInside = 0;
    std::vector<std::string> faults;
    for (bool arcs : {false, true}) {
        const std::vector<Case> cases = corpus(arcs ? 18002 : 18001, kCases, arcs);
        Rng rng(18005);
        for (size_t k = 0; k < cases.size(); ++k) {
            const Outline& o = cases[k].outline;
            TPoly poly;
            build(poly, o, rng, cases[k].shuffled);
            // the relation tests use 24 chords per arc, the fast test the bare chords
            const std::vector<TVec2> fine = o.chords();
            const Polygon fineExact = exactPolygon(fine), bareExact = exactPolygon(o.v);
            auto fault = [&](const TVec2& p, const std::string& what) {
                faults.push_back("case " + std::to_string(k) + (arcs ? " with arcs" : "") + ", point " + text(p) +
                                 ": " + what + "; outline " + o.describe());
            };
            for (const TVec2& p : probes(rng, o)) {
                if (distToOutline(p, o.v) >= kMargin) {
                    const bool in = bareExact.bounded_side(exactPoint(p)) == CGAL::ON_BOUNDED_SIDE;
                    ++fastChecked;
                    fastInside += in;
                    if (poly.FastInDot(p, kEps) != in)
                        fault(p, "FastInDot");
                }
                if (distToOutline(p, fine) < kMargin)
                    continue;
                const bool in = fineExact.bounded_side(exactPoint(p)) == CGAL::ON_BOUNDED_SIDE;
                ++checked;
                inside += in;
                if (poly.RelationWith(p, kEps) != (in ? pimIn : pimOut))
                    fault(p, "RelationWith");
                // the wrappers on every other point
                if (checked % 2 == 0 && poly.InPoly(p) != in)
                    fault(p, "InPoly");
                if (checked % 2 == 1 && poly.InDot(p, kEps) != in)
                    fault(p, "InDot");
            }
            // the relation tests have made it counter-clockwise
            if (poly.Area() < 0)
                fault(TVec2(), "left clockwise");
        }
    }
    std::string first;
    for (size_t i = 0; i < faults.size() && i < 8; ++i)
        first += faults[i] + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " disagreements, the first:\n" << first;
    // both answers occur often, and few probes are skipped
    EXPECT_GT(inside, checked / 10);
    EXPECT_LT(inside, checked * 9 / 10);
    EXPECT_GT(fastInside, fastChecked / 10);
    EXPECT_GT(checked, kCases * 2 * kRandomProbes);
}

// Vertices, points along straight edges and the chord points of arcs are on
// the outline: pimOn, in for InDot and AtLeft, not in for InPoly.
TEST_F(PolyExactTest, OutlinePointsAreOn)
{
    int straightPoints = 0, arcPoints = 0;
    std::vector<std::string> faults;
    for (bool arcs : {false, true}) {
        const std::vector<Case> cases = corpus(arcs ? 18002 : 18001, kCases / 2, arcs);
        Rng rng(18006);
        for (size_t k = 0; k < cases.size(); ++k) {
            const Outline& o = cases[k].outline;
            TPoly poly;
            build(poly, o, rng, cases[k].shuffled);
            const Polygon fineExact = exactPolygon(o.chords());
            auto check = [&](const TVec2& p, bool onArc, bool onTrueArc) {
                std::string bad;
                if (poly.RelationWith(p, kEps) != pimOn)
                    bad += " RelationWith";
                if (poly.InPoly(p))
                    bad += " InPoly";
                if (!poly.InDot(p, kEps))
                    bad += " InDot";
                if (!poly.AtLeft(p))
                    bad += " AtLeft";
                if (onTrueArc && !poly.AtGrp(p, kEps))
                    bad += " AtGrp";
                // the fast test knows the chords of arcs only
                if (!onArc && !poly.FastInDot(p, kEps))
                    bad += " FastInDot";
                if (!bad.empty())
                    faults.push_back("case " + std::to_string(k) + ", point " + text(p) + ":" + bad + "; outline " +
                                     o.describe());
            };
            for (size_t i = 0; i < o.size(); ++i) {
                if (!o.isArc(i)) {
                    // exact on the edge: ends on the 1/16 grid, steps of 1/4
                    for (int s = 0; s < 4; ++s) {
                        const TVec2 p = o.v[i] + (o.end(i) - o.v[i]) * (s / 4.0);
                        ASSERT_EQ(fineExact.bounded_side(exactPoint(p)), CGAL::ON_BOUNDARY);
                        check(p, false, true);
                        ++straightPoints;
                    }
                    continue;
                }
                // chord ends lie on the arc; a chord's middle only on the chords
                std::vector<TVec2> piece;
                o.appendPieces(i, piece);
                for (int c : {0, 7, 16}) {
                    check(piece[c], true, true);
                    check((piece[c] + piece[c + 1]) * 0.5, true, false);
                    arcPoints += 2;
                }
            }
        }
    }
    std::string first;
    for (size_t i = 0; i < faults.size() && i < 8; ++i)
        first += faults[i] + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " disagreements, the first:\n" << first;
    EXPECT_GT(straightPoints, 500);
    EXPECT_GT(arcPoints, 500);
}

}  // namespace
