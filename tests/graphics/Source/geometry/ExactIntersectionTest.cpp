// Segment and circle intersections checked against CGAL's exact kernels on
// random input. Coordinates are multiples of 1/16, so they are exact both as
// doubles and as rationals; cases within reach of the tolerances (near-parallel
// segments, crossings near an end, tangent circles and lines) are skipped,
// because there the tolerance, not the arithmetic, decides.
#include "BasicFigureFunction.h"
#include "LinearAlgebra.h"

#include <gtest/gtest.h>

#include <CGAL/Exact_circular_kernel_2.h>
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/intersections.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using K = CGAL::Exact_predicates_exact_constructions_kernel;
using CK = CGAL::Exact_circular_kernel_2;
using CircleResult = CGAL::CK2_Intersection_traits<CK, CK::Circle_2, CK::Circle_2>::type;
using ArcPoint = std::pair<CK::Circular_arc_point_2, unsigned>;

// Rounds per test. expectCoverage derives its lower limit from this, so more than 1500 cases must
// survive the filters.
constexpr int kTrials = 3000;
// Allowed difference per coordinate, not per distance, between a computed point and the exact one
// converted to double.
constexpr double kPointEps = 1e-6;

// Source of the input, with a fixed seed in each test, so that the trial number in a failure
// message can be found again by running the test once more.
class Random {
public:
    explicit Random(uint64_t seed) : FGen(seed) {}
    // A multiple of 1/16 in [-range, range].
    double coord(double range)
    {
        // Whole sixteenths are drawn and then divided: a range of 20 gives integers from -320 to
        // 320, and -33 becomes -2.0625. Dividing by a power of two loses no digits.
        std::uniform_int_distribution<int> d(-static_cast<int>(range * 16), static_cast<int>(range * 16));
        return d(FGen) / 16.0;
    }
    TVec2 point(double range) { return TVec2(coord(range), coord(range)); }
    double radius(double lo, double hi)
    {
        // For 0.5 to 20 this draws 8 to 320 sixteenths, so no circle in these tests has a zero
        // radius.
        std::uniform_int_distribution<int> d(static_cast<int>(lo * 16), static_cast<int>(hi * 16));
        return d(FGen) / 16.0;
    }

private:
    std::mt19937_64 FGen;
};

// The exact points sorted by x then y, as doubles.
std::vector<TVec2> sorted(std::vector<TVec2> pts)
{
    std::sort(pts.begin(), pts.end(), [](const TVec2& a, const TVec2& b) {
        return a.X < b.X || (a.X == b.X && a.Y < b.Y);
    });
    return pts;
}

void expectSamePoints(const std::vector<TVec2>& ours, const std::vector<TVec2>& exact, const char* what, int trial)
{
    // A fatal assertion leaves only this function. It protects the indexing below, and the calling
    // test goes on with its next trial.
    ASSERT_EQ(ours.size(), exact.size()) << what << " trial " << trial;
    // Both sides may report their points in a different order, so each list is sorted before they
    // are compared pair by pair.
    const auto a = sorted(ours), b = sorted(exact);
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_NEAR(a[i].X, b[i].X, kPointEps) << what << " trial " << trial;
        EXPECT_NEAR(a[i].Y, b[i].Y, kPointEps) << what << " trial " << trial;
    }
}

// The filters leave most cases, and both outcomes occur often enough.
void expectCoverage(int checked, int positive)
{
    // With 2000 cases checked, more than 200 must be positive and at least one negative; otherwise
    // a function that gives the same answer each time could pass.
    EXPECT_GT(checked, kTrials / 2);
    EXPECT_GT(positive, checked / 10);
    EXPECT_LT(positive, checked);
}

// Works for the variant types of the different CGAL intersections. Entries that hold no arc point,
// such as a whole shared circle, are dropped, and the multiplicity stored beside a point is
// ignored.
template <class Result>
std::vector<TVec2> arcPoints(const std::vector<Result>& res)
{
    std::vector<TVec2> pts;
    for (const Result& r : res)
        if (const ArcPoint* p = boost::get<ArcPoint>(&r))
            pts.emplace_back(CGAL::to_double(p->first.x()), CGAL::to_double(p->first.y()));
    return pts;
}

// The crossing of the carrier lines is first solved in rational numbers, only to filter the input.
// CGAL then decides whether the segments cross and where, and both functions under test must agree
// with it.
TEST(ExactIntersections, SegmentsAgainstRationalArithmetic)
{
    Random rnd(20240611);
    int checked = 0, crossing = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        const TVec2 p[4] = {rnd.point(100), rnd.point(100), rnd.point(100), rnd.point(100)};
        // These differences are exact although computed in double: sixteenths up to 200 need far
        // fewer bits than the mantissa has.
        const TVec2 d1 = p[1] - p[0], d2 = p[3] - p[2];
        if (d1.Length() < 1 || d2.Length() < 1)
            continue;
        // Exact parameters of the crossing of the two lines.
        const K::FT x0(p[0].X), y0(p[0].Y), ax(d1.X), ay(d1.Y), bx(d2.X), by(d2.Y);
        const K::FT rx = K::FT(p[2].X) - x0, ry = K::FT(p[2].Y) - y0;
        const K::FT den = ax * by - ay * bx;
        // The quotient is the sine of the angle between the directions, so pairs within about
        // 0.001 radians are left out. This also keeps den away from zero for the divisions below.
        if (std::abs(CGAL::to_double(den)) / (d1.Length() * d2.Length()) < 1e-3)
            continue;  // near-parallel: the rank tolerance decides
        // Solves p0 + t1*d1 = p2 + t2*d2 by cross products; a value from 0 to 1 lies on its
        // segment. For (0,0)-(10,0) and (5,-5)-(5,5), den is 100, r is (5,-5), and both parameters
        // come out as 50/100 = 0.5.
        const K::FT t1 = (rx * by - ry * bx) / den;
        const K::FT t2 = (rx * ay - ry * ax) / den;
        const double t1d = CGAL::to_double(t1), t2d = CGAL::to_double(t2);
        auto nearEnd = [](double t) { return std::abs(t) < 1e-3 || std::abs(t - 1) < 1e-3; };
        if (nearEnd(t1d) || nearEnd(t2d))
            continue;
        ++checked;

        const K::Segment_2 s1(K::Point_2(p[0].X, p[0].Y), K::Point_2(p[1].X, p[1].Y));
        const K::Segment_2 s2(K::Point_2(p[2].X, p[2].Y), K::Point_2(p[3].X, p[3].Y));
        const auto exact = CGAL::intersection(s1, s2);
        // The result can hold a point or a common segment. Overlaps need parallel lines, which are
        // filtered out above, so a point is the one form of crossing left; the next assertion
        // confirms this with a second CGAL query.
        const K::Point_2* ep = exact ? boost::get<K::Point_2>(&*exact) : nullptr;
        const bool exactCross = ep != nullptr;
        ASSERT_EQ(exactCross, CGAL::do_intersect(s1, s2));
        crossing += exactCross;

        TVec2 inter;
        int sId, eId;
        const TSegInterStatus st = TLinearAlgebra::TestInter(p, 1e-9, 1e-9, inter, sId, eId);
        EXPECT_EQ(st, exactCross ? sisIntersect : sisNonIntersect) << "trial " << trial;
        TVec2 q;
        const bool ours = ASegmentInterASegment(MakeASegment(p[0], p[1]), MakeASegment(p[2], p[3]), q, 1e-9);
        EXPECT_EQ(ours, exactCross) << "trial " << trial;
        if (exactCross) {
            const TVec2 e(CGAL::to_double(ep->x()), CGAL::to_double(ep->y()));
            expectSamePoints({inter}, {e}, "TestInter", trial);
            expectSamePoints({q}, {e}, "ASegmentInterASegment", trial);
            // -1 says that no segment end takes part in the crossing, which the nearEnd filter
            // guarantees here.
            EXPECT_EQ(sId, -1);
            EXPECT_EQ(eId, -1);
        }
    }
    expectCoverage(checked, crossing);
}

TEST(ExactIntersections, CirclesAgainstTheCircularKernel)
{
    Random rnd(77);
    int checked = 0, two = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        const TACircle a = MakeACircle(rnd.point(20), rnd.radius(0.5, 20));
        const TACircle b = MakeACircle(rnd.point(20), rnd.radius(0.5, 20));
        const double D = TLinearAlgebra::DistBetween(a.Center, b.Center);
        if (D <= 1.5)
            continue;  // centres a unit apart or closer never intersect by design
        // Away from tangency: the distance of the radical line from a's centre
        // differs from a's radius by more than the 0.05 band.
        const double d = std::abs(D * D + a.Radius * a.Radius - b.Radius * b.Radius) / (2 * D);
        // A distance near the sum of the radii means touching from outside, one near their
        // difference touching from inside.
        if (std::abs(d - a.Radius) < 0.1 || std::abs(D - (a.Radius + b.Radius)) < 0.1 ||
            std::abs(D - std::abs(a.Radius - b.Radius)) < 0.1)
            continue;
        ++checked;

        // Circle_2 takes the squared radius, which is formed in the kernel's own exact number
        // type.
        const CK::Circle_2 ca(CK::Point_2(a.Center.X, a.Center.Y), CK::FT(a.Radius) * CK::FT(a.Radius));
        const CK::Circle_2 cb(CK::Point_2(b.Center.X, b.Center.Y), CK::FT(b.Radius) * CK::FT(b.Radius));
        std::vector<CircleResult> res;
        CGAL::intersection(ca, cb, std::back_inserter(res));
        const std::vector<TVec2> exact = arcPoints(res);

        TVec2 p1, p2;
        const int n = ACircleInterACircle(a, b, p1, p2);
        std::vector<TVec2> ours;
        if (n >= 1)
            ours.push_back(p1);
        if (n == 2)
            ours.push_back(p2);
        // Two empty lists also match, so circles that lie apart or one inside the other are
        // checked as well.
        expectSamePoints(ours, exact, "ACircleInterACircle", trial);
        two += n == 2;
    }
    expectCoverage(checked, two);
}

TEST(ExactIntersections, SegmentsAndCirclesAgainstTheCircularKernel)
{
    Random rnd(4242);
    int checked = 0, hits = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        const TACircle c = MakeACircle(rnd.point(20), rnd.radius(0.5, 20));
        const TVec2 s = rnd.point(40), e = rnd.point(40);
        const TVec2 dir = e - s;
        if (dir.Length() < 1)
            continue;
        const TALine line = ALineOfPoints(s, e);
        if (std::abs(DistToALine(c.Center, line) - c.Radius) < 0.1)
            continue;  // tangent band
        const CK::Point_2 cs(s.X, s.Y), ce(e.X, e.Y);
        const CK::Circle_2 cc(CK::Point_2(c.Center.X, c.Center.Y), CK::FT(c.Radius) * CK::FT(c.Radius));

        // Crossings of the whole line near the segment's ends are left to the tolerance.
        std::vector<CGAL::CK2_Intersection_traits<CK, CK::Line_2, CK::Circle_2>::type> lineRes;
        CGAL::intersection(CK::Line_2(cs, ce), cc, std::back_inserter(lineRes));
        bool nearEnd = false;
        for (const TVec2& q : arcPoints(lineRes)) {
            // Position of the crossing along the segment, 0 at s and 1 at e: for (0,0)-(10,0) and
            // a crossing at x = 5 it is 50 / 100 = 0.5.
            const double t = TLinearAlgebra::Dot(q - s, dir) / dir.SquareLength();
            nearEnd = nearEnd || std::abs(t) < 1e-3 || std::abs(t - 1) < 1e-3;
        }
        if (nearEnd)
            continue;
        ++checked;

        std::vector<CGAL::CK2_Intersection_traits<CK, CK::Line_arc_2, CK::Circle_2>::type> res;
        // Line_arc_2 is bounded by the two ends, unlike the Line_2 used for the filter, so
        // crossings beyond s or e do not appear here.
        CGAL::intersection(CK::Line_arc_2(CK::Segment_2(cs, ce)), cc, std::back_inserter(res));
        const std::vector<TVec2> exact = arcPoints(res);

        TVec2 p1, p2;
        const int n = ASegmentInterACircle(MakeASegment(s, e), c, p1, p2, 1e-9);
        std::vector<TVec2> ours;
        if (n >= 1)
            ours.push_back(p1);
        if (n == 2) {
            ours.push_back(p2);
            // The first point lies nearer the segment's start.
            EXPECT_LT(TLinearAlgebra::DistBetween(p1, s), TLinearAlgebra::DistBetween(p2, s));
        }
        expectSamePoints(ours, exact, "ASegmentInterACircle", trial);
        hits += n > 0;
    }
    expectCoverage(checked, hits);
}

}  // namespace
