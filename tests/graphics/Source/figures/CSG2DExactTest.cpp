// The polygon booleans against CGAL's exact Boolean set operations on random
// simple polygons (4 to 200 vertices, coordinates up to 100,000) and on built
// pairs that share edges or nest. The operations treat points within 1.0 as
// one, so random pairs are placed with every vertex farther than 2 from the
// other outline and every crossing farther than 2 from the other crossings
// and vertices; closer placements are drawn again.

#define CGAL_DONT_SHUFFLE_IN_RANDOM_POLYGON_2

#include "CSG2D.h"
#include "PolyTestUtil.h"

#include <gtest/gtest.h>

#include <CGAL/Boolean_set_operations_2.h>
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Polygon_2.h>
#include <CGAL/Polygon_with_holes_2.h>
#include <CGAL/random_polygon_2.h>

#include <cmath>
#include <list>
#include <memory>
#include <random>
#include <sstream>

using namespace figtest;

namespace {

using K = CGAL::Exact_predicates_exact_constructions_kernel;
using Polygon = CGAL::Polygon_2<K>;
using PolygonWH = CGAL::Polygon_with_holes_2<K>;
using Rng = std::mt19937_64;
using Pts = std::vector<TVec2>;

constexpr double kClear = 2.0;

Polygon exact(const Pts& pts)
{
    Polygon p;
    for (const TVec2& v : pts)
        p.push_back(K::Point_2(v.X, v.Y));
    if (p.is_clockwise_oriented())
        p.reverse_orientation();
    return p;
}

struct Reference {
    double area = 0;
    int outer = 0, holes = 0;
};

template <class Out>
Reference summarise(const Out& list)
{
    Reference r;
    for (const PolygonWH& pwh : list) {
        ++r.outer;
        K::FT a = pwh.outer_boundary().area();
        for (auto h = pwh.holes_begin(); h != pwh.holes_end(); ++h) {
            ++r.holes;
            a += h->area();  // holes run clockwise
        }
        r.area += CGAL::to_double(a);
    }
    return r;
}

Pts randomPolygon(Rng& rng, size_t n, double x0, double y0, double size)
{
    std::uniform_int_distribution<int> d(0, static_cast<int>(size));
    std::vector<K::Point_2> in, out;
    std::set<std::pair<int, int>> used;
    while (in.size() < n) {
        const int x = d(rng), y = d(rng);
        if (used.insert({x, y}).second)
            in.emplace_back(x0 + x, y0 + y);
    }
    CGAL::random_polygon_2(in.size(), std::back_inserter(out), in.begin());
    Pts pts;
    for (const K::Point_2& p : out)
        pts.emplace_back(CGAL::to_double(p.x()), CGAL::to_double(p.y()));
    return pts;
}

double distToPiece(const TVec2& p, const TVec2& a, const TVec2& b)
{
    const TVec2 d = b - a;
    const double len2 = d.SquareLength();
    const double t = len2 > 0 ? std::clamp(((p.X - a.X) * d.X + (p.Y - a.Y) * d.Y) / len2, 0.0, 1.0) : 0;
    return (p - (a + d * t)).Length();
}

bool crossing(const TVec2& a, const TVec2& b, const TVec2& c, const TVec2& d, TVec2& x)
{
    const TVec2 r = b - a, s = d - c;
    const double den = r.X * s.Y - r.Y * s.X;
    if (den == 0)
        return false;
    const TVec2 w = c - a;
    const double t = (w.X * s.Y - w.Y * s.X) / den, u = (w.X * r.Y - w.Y * r.X) / den;
    if (t < 0 || t > 1 || u < 0 || u > 1)
        return false;
    x = a + r * t;
    return true;
}

// No vertex within kClear of the other outline, no crossing within kClear of another point.
bool clearPair(const Pts& a, const Pts& b)
{
    auto vertexClear = [](const Pts& v, const Pts& o) {
        for (const TVec2& p : v)
            for (size_t j = 0; j < o.size(); ++j)
                if (distToPiece(p, o[j], o[(j + 1) % o.size()]) <= kClear)
                    return false;
        return true;
    };
    if (!vertexClear(a, b) || !vertexClear(b, a))
        return false;
    Pts points(a);
    points.insert(points.end(), b.begin(), b.end());
    const size_t vertices = points.size();
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j) {
            TVec2 x;
            if (!crossing(a[i], a[(i + 1) % a.size()], b[j], b[(j + 1) % b.size()], x))
                continue;
            for (size_t k = 0; k < points.size(); ++k)
                if ((points[k] - x).Length() <= kClear)
                    return false;
            points.push_back(x);
        }
    return points.size() > vertices;  // the outlines cross
}

std::string describe(const Pts& pts)
{
    std::ostringstream s;
    s.precision(17);
    for (const TVec2& p : pts)
        s << "(" << p.X << "," << p.Y << ") ";
    return s.str();
}

void checkOne(const char* op, TPoly* mine, const Reference& ref)
{
    SCOPED_TRACE(op);
    ASSERT_NE(mine, nullptr);
    const TLoops l = loopsOf(*mine);
    ASSERT_TRUE(l.degreeTwo) << "a result vertex is not of degree 2";
    EXPECT_NEAR(l.total(), ref.area, 1e-6 * std::max(1.0, std::abs(ref.area)));
    EXPECT_EQ(l.outer(), ref.outer);
    EXPECT_EQ(l.holes(), ref.holes);
}

void checkPair(const Pts& a, const Pts& b)
{
    SCOPED_TRACE("A: " + describe(a) + "\nB: " + describe(b));
    const Polygon ea = exact(a), eb = exact(b);
    std::list<PolygonWH> inter, diff;
    CGAL::intersection(ea, eb, std::back_inserter(inter));
    CGAL::difference(ea, eb, std::back_inserter(diff));
    PolygonWH joined;
    std::list<PolygonWH> uni;
    if (CGAL::join(ea, eb, joined))
        uni.push_back(joined);
    else {
        uni.emplace_back(ea);
        uni.emplace_back(eb);
    }
    TPoly pa, pb;
    chainPoly(pa, a);
    chainPoly(pb, b);
    std::unique_ptr<TPoly> i(TCSG2D::Intersect(&pa, &pb));
    std::unique_ptr<TPoly> u(TCSG2D::Union(&pa, &pb, true, true));
    std::unique_ptr<TPoly> d(TCSG2D::Difference(&pa, &pb, true, true, -1));
    const Reference ri = summarise(inter);
    if (ri.outer == 0 && i && i->SegCnt() == 0)
        ;  // an empty intersection is an empty polygon
    else
        checkOne("Intersect", i.get(), ri);
    checkOne("Union", u.get(), summarise(uni));
    checkOne("Difference", d.get(), summarise(diff));
}

TEST(CSG2DExactTest, RandomSimplePolygonsAgreeWithExactBooleans)
{
    Rng rng(20261213);
    const size_t sizes[] = {4, 5, 8, 12, 20, 32, 64, 128, 200};
    int checked = 0;
    for (size_t n : sizes)
        for (int rep = 0; rep < 6; ++rep) {
            const size_t m = std::uniform_int_distribution<size_t>(4, n)(rng);
            const double size = std::uniform_real_distribution<double>(1000, 60000)(rng);
            const Pts a = randomPolygon(rng, n, 0, 0, size);
            for (int tries = 0; tries < 40; ++tries) {
                const double sx = std::uniform_real_distribution<double>(-0.5, 0.5)(rng) * size;
                const double sy = std::uniform_real_distribution<double>(-0.5, 0.5)(rng) * size;
                const Pts b = randomPolygon(rng, m, std::round(sx), std::round(sy), size);
                if (!clearPair(a, b))
                    continue;
                checkPair(a, b);
                checkPair(b, a);
                ++checked;
                break;
            }
        }
    EXPECT_GE(checked, 40);
}

// Below and above a random x-monotone line across the box [0, w] x [0, h].
void splitBox(Rng& rng, int n, double w, double h, Pts& below, Pts& above)
{
    Pts line;
    std::uniform_real_distribution<double> y(0.2 * h, 0.8 * h);
    for (int k = 0; k <= n; ++k)
        line.emplace_back(std::round(w * k / n), std::round(y(rng)));
    below = {TVec2(0, 0), TVec2(w, 0)};
    below.insert(below.end(), line.rbegin(), line.rend());
    above = line;
    above.emplace_back(w, h);
    above.emplace_back(0, h);
}

TEST(CSG2DExactTest, BuiltPairsSharingEdgesAndNested)
{
    Rng rng(44);
    for (int n : {3, 10, 50, 150}) {
        SCOPED_TRACE(n);
        Pts below, above;
        splitBox(rng, n, 90000, 60000, below, above);
        const Pts whole = box(0, 0, 90000, 60000);
        checkPair(below, above);   // sharing the line in opposite directions
        checkPair(below, whole);   // nested, sharing three sides in the same direction
        checkPair(whole, below);
        checkPair(above, box(20000, 10000, 70000, 60000));  // part of the top side shared, the line crossed
        // nested without touching: a random polygon well inside a box
        const Pts inner = randomPolygon(rng, static_cast<size_t>(n) + 3, 10000, 10000, 40000);
        checkPair(box(0, 0, 90000, 60000), inner);
        checkPair(inner, box(0, 0, 90000, 60000));
    }
}

}  // namespace
