// The polygon booleans against CGAL's exact Boolean set operations on random
// simple polygons (4 to 200 vertices, coordinates up to 100,000) and on built
// pairs that share edges or nest. The operations treat points within 1.0 as
// one, so random pairs are placed with every vertex farther than 2 from the
// other outline and every crossing farther than 2 from the other crossings
// and vertices; closer placements are drawn again.

#include "CSG2D.h"
#include "CSG2DRandomPairs.h"
#include "PolyTestUtil.h"

#include <gtest/gtest.h>

#include <CGAL/Boolean_set_operations_2.h>
#include <CGAL/Polygon_with_holes_2.h>

#include <cmath>
#include <list>
#include <memory>
#include <random>
#include <sstream>

using namespace figtest;
using namespace csgpairs;

namespace {

using PolygonWH = CGAL::Polygon_with_holes_2<csgpairs::K>;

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

// Combs: long teeth side by side. Crossed by another comb's base, each long
// edge meets many of the other's; laid on a copy of themselves moved up, the
// teeth share their sides in the same direction; under the polygon above
// their own upper profile, they share it in the opposite direction.
TEST(CSG2DExactTest, CombsCrossingAndSharingTheirLongEdges)
{
    Rng rng(31);
    std::uniform_real_distribution<double> u(0, 1);
    for (size_t n : {16, 64, 200}) {
        SCOPED_TRACE(n);
        const double size = 250.0 * double(n);
        const Pts a = comb(rng, n, 0, 0, size);
        // half a pitch over, the base across a's teeth
        int crossed = 0;
        for (int tries = 0; tries < 20 && crossed < 2; ++tries) {
            const Pts b = comb(rng, n, std::round(combPitch(n, size) / 2), std::round(size * (0.4 + 0.1 * u(rng))), size);
            if (!clearPair(a, b))
                continue;
            checkPair(a, b);
            checkPair(b, a);
            ++crossed;
        }
        EXPECT_EQ(crossed, 2);
        Pts up(a);
        for (TVec2& p : up)
            p.Y += std::round(0.3 * size);
        checkPair(a, up);
        checkPair(up, a);
        // the teeth from the top of the rightmost to the top of the leftmost, closed above them
        Pts above(a.begin() + 5, a.end() - 1);
        above.emplace_back(above.back().X, 1.1 * size);
        above.emplace_back(above.front().X, 1.1 * size);
        checkPair(a, above);
        checkPair(above, a);
    }
}

}  // namespace
