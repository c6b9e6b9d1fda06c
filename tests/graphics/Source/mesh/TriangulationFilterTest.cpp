// The binding's inside filters answer through edge indexes; here every answer
// is checked against the plain filters they replace (a TPoly per outline and
// hole asked for each centroid, the crossing number over all segments) on
// random outlines with holes: the same triangles in the same order.
#include "TriangulationDLL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// Tolerance handed to each plain query here: AddEPS, FastInDot and PointInOutline. The
// NearVertices jitter is scaled from it, so changing it moves those cases too.
constexpr double kEps = 1e-5;

using TRng = std::mt19937;

// Turns a closed ring of n points into n segments stored flat as 2n points, the last side wrapping
// back to the first corner. With reversed only the ends within each pair swap and the sides keep
// their order: A, B, C gives BA, CB, AC. An empty ring gives an empty list.
TPoint2DArray ringSegments(const TPoint2DArray& ring, bool reversed = false)
{
    TPoint2DArray s;
    for (size_t i = 0; i < ring.size(); ++i) {
        const TVec2& a = ring[i];
        const TVec2& b = ring[(i + 1) % ring.size()];
        s.push_back(reversed ? b : a);
        s.push_back(reversed ? a : b);
    }
    return s;
}

// k is the index of a triangle's first corner, not the triangle's number, so k + 2 must still lie
// inside t.
TVec2 centroid(const TPoint2DArray& t, size_t k)
{
    return TVec2((t[k].X + t[k + 1].X + t[k + 2].X) / 3, (t[k].Y + t[k + 1].Y + t[k + 2].Y) / 3);
}

// Feeds the segments to a fresh TPoly one pair at a time, so they may come in any order and need
// not close. Writing the bound as k + 1 < size() keeps an empty list from wrapping below zero.
std::unique_ptr<TPoly> polyOf(const TPoint2DArray& segments)
{
    auto poly = std::make_unique<TPoly>(false);
    for (size_t k = 0; k + 1 < segments.size(); k += 2)
        poly->AddEPS(segments[k], segments[k + 1], 0, kEps, false);
    return poly;
}

// The reference answer: triangulates the segments unfiltered, then keeps each triangle whose
// centroid passes keep. A status of zero or less gives an empty list. Survivors stay in
// triangulation order, which sameTriangles relies on because it compares by position.
template <class Keep>
TPoint2DArray plainFilter(const TPoint2DArray& segments, Keep keep)
{
    TPoint2DArray all, out;
    if (TriangulateNonDegenerate(segments, all) <= 0)
        return {};
    // The list is flat with three corners per triangle: k = 3 is the second triangle, copied as
    // corners 3 to 5.
    for (size_t k = 0; k + 2 < all.size(); k += 3)
        if (keep(centroid(all, k)))
            out.insert(out.end(), all.begin() + long(k), all.begin() + long(k) + 3);
    return out;
}

// Triangulates the outline and the holes together, outline first and then the holes in their given
// order. A centroid must lie in the outline and in none of the holes; with no holes none_of is
// true and the outline alone decides.
TPoint2DArray plainWithHoles(const TPoint2DArray& outer, const TPoint2DArrayArray& holes)
{
    TPoint2DArray all(outer);
    for (const auto& h : holes)
        all.insert(all.end(), h.begin(), h.end());
    const auto o = polyOf(outer);
    std::vector<std::unique_ptr<TPoly>> hp;
    for (const auto& h : holes)
        hp.push_back(polyOf(h));
    return plainFilter(all, [&](const TVec2& c) {
        if (!o->FastInDot(c, kEps))
            return false;
        return std::none_of(hp.begin(), hp.end(), [&](const auto& h) { return h->FastInDot(c, kEps); });
    });
}

// The first triangle where the lists part, for the failure message.
::testing::AssertionResult sameTriangles(const TPoint2DArray& got, const TPoint2DArray& want)
{
    // Coordinates are compared exactly, with no tolerance, so even a difference in the last bit
    // counts. Lengths are checked only after the common part, so the message names the first
    // differing corner when there is one.
    for (size_t k = 0; k < std::min(got.size(), want.size()); ++k)
        if (got[k].X != want[k].X || got[k].Y != want[k].Y)
            return ::testing::AssertionFailure()
                   << "corner " << k << " (" << got[k].X << ", " << got[k].Y << ") where the plain filter gives ("
                   << want[k].X << ", " << want[k].Y << ")";
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() / 3 << " triangles where the plain filter keeps "
                                             << want.size() / 3;
    return ::testing::AssertionSuccess();
}

// An outline round the origin with holes inside it; the kinds stress the
// paths the indexes take.
enum class TKind {
    Round,        // noisy circle, round holes of either orientation
    Shuffled,     // the same segments in random order
    Grid,         // rectilinear on whole numbers: centroids land on outlines
    Open,         // one outline segment missing, one hole segment reversed
    NearVertices, // corners repeated within the merge tolerance
    FarAway,      // large coordinates far from the origin
};

// Both members hold segment lists, two points per segment, as ringSegments makes them; they are
// not rings of corners.
struct TCase {
    TPoint2DArray Outer;
    TPoint2DArrayArray Holes;
};

TPoint2DArray noisyRing(TRng& rng, int n, double cx, double cy, double r, double noise)
{
    std::uniform_real_distribution<double> u(-noise, noise);
    TPoint2DArray ring;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        const double rr = r * (1 + u(rng));
        ring.emplace_back(cx + rr * std::cos(a), cy + rr * std::sin(a));
    }
    return ring;
}

// A staircase outline on whole numbers: columns of random height.
TPoint2DArray gridRing(TRng& rng, int cols)
{
    // The lowest roof, 6, stays above the Grid holes, whose top is at y = 4.
    std::uniform_int_distribution<int> h(6, 12);
    // The ring starts with the base, then the loop walks the roof from right to left with two
    // corners per column and ends at x = 0, above the origin. Neighbouring columns of equal height
    // repeat a corner, which gives a segment of zero length.
    TPoint2DArray ring{{0, 0}, {double(cols) * 3, 0}};
    for (int c = cols; c > 0; --c) {
        const double y = h(rng);
        ring.emplace_back(c * 3.0, y);
        ring.emplace_back(c * 3.0 - 3, y);
    }
    return ring;
}

TCase makeCase(TKind kind, TRng& rng, int vertices)
{
    TCase c;
    std::bernoulli_distribution coin(0.5);
    if (kind == TKind::Grid) {
        // Each column adds two corners, so 40 vertices make 20 columns: a base 60 wide and 42
        // corners.
        const int cols = std::max(4, vertices / 2);
        c.Outer = ringSegments(gridRing(rng, cols));
        // Squares of side 2 start at x = 1, 6, 11 and so on, leaving gaps of 3. The strict bound
        // keeps the last one off the right wall: for 20 columns it spans 56 to 58 of 60.
        for (int x = 1; x + 2 < cols * 3; x += 5) {
            const TPoint2DArray sq{{double(x), 2}, {double(x + 2), 2}, {double(x + 2), 4}, {double(x), 4}};
            c.Holes.push_back(ringSegments(sq, coin(rng)));
        }
        return c;
    }
    // One hole of 8 corners per 40 vertices, the outline taking the rest: 300 vertices give 7
    // holes and an outline of 244 corners.
    const int holes = std::max(1, vertices / 40);
    c.Outer = ringSegments(noisyRing(rng, vertices - holes * 8, 0, 0, 1000, 0.04), kind == TKind::Round && coin(rng));
    // Holes are placed in a g by g grid over a square of side 1200: 7 holes give g = 3, cells of
    // 400 and centres at -400, 0 and 400.
    const int g = int(std::ceil(std::sqrt(double(holes))));
    const double cell = 1200.0 / g;
    for (int h = 0; h < holes; ++h) {
        // h / g is integer division and picks the row. A hole reaches at most 0.33 of a cell from
        // its centre, so neighbours can't touch, and all stay within the outline's smallest
        // radius.
        const double cx = -600 + cell * (h % g + 0.5), cy = -600 + cell * (h / g + 0.5);
        c.Holes.push_back(ringSegments(noisyRing(rng, 8, cx, cy, 0.3 * cell, 0.1), coin(rng)));
    }
    switch (kind) {
    case TKind::Shuffled:
        // Only the outline and the first hole are shuffled. Whole segments move, so each keeps its
        // two ends and its direction.
        for (TPoint2DArray* s : {&c.Outer, &c.Holes.front()}) {
            std::vector<std::pair<TVec2, TVec2>> segs;
            for (size_t k = 0; k + 1 < s->size(); k += 2)
                segs.emplace_back((*s)[k], (*s)[k + 1]);
            std::shuffle(segs.begin(), segs.end(), rng);
            s->clear();
            for (const auto& [a, b] : segs) {
                s->push_back(a);
                s->push_back(b);
            }
        }
        break;
    case TKind::Open:
        // Both points of the third segment go, which keeps the remaining list aligned in pairs.
        c.Outer.erase(c.Outer.begin() + 4, c.Outer.begin() + 6);
        std::swap(c.Holes.front()[0], c.Holes.front()[1]);
        break;
    case TKind::NearVertices: {
        std::uniform_real_distribution<double> jitter(-0.9 * kEps, 0.9 * kEps);
        // k walks the segment ends and k + 1 is the start of the next segment, so each join gets
        // two corners at most 9e-6 apart on each axis. The ends themselves never move, so the
        // shifts don't add up along the ring. The join between the last segment and the first
        // stays exact.
        for (size_t k = 1; k + 1 < c.Outer.size(); k += 2)
            c.Outer[k + 1] = c.Outer[k] + TVec2(jitter(rng), jitter(rng));
        break;
    }
    case TKind::FarAway:
        for (TPoint2DArray* s : {&c.Outer}) {
            for (TVec2& v : *s)
                v = v * 30 + TVec2(2e5, -3e5);
        }
        // The holes need the same scale and shift as the outline, or they would no longer lie
        // inside it.
        for (auto& h : c.Holes)
            for (TVec2& v : h)
                v = v * 30 + TVec2(2e5, -3e5);
        break;
    default:
        break;
    }
    return c;
}

TEST(TriangulationFilters, IndexedFiltersKeepThePlainFiltersTriangles)
{
    const struct {
        TKind Kind;
        int Vertices;
        int Seeds;
    } table[] = {
        {TKind::Round, 60, 12},     {TKind::Round, 900, 3},  {TKind::Shuffled, 300, 4},
        {TKind::Grid, 40, 6},       {TKind::Grid, 400, 2},   {TKind::Open, 300, 4},
        {TKind::NearVertices, 300, 4}, {TKind::FarAway, 400, 3},
    };
    for (const auto& row : table)
        for (int seed = 0; seed < row.Seeds; ++seed) {
            SCOPED_TRACE(::testing::Message() << "kind " << int(row.Kind) << ", " << row.Vertices << " vertices, seed "
                                              << seed);
            // The seed depends on the kind and the seed number alone, so a failure named by the
            // trace can be run again. Rows of one kind share seeds and differ by their vertex
            // count.
            TRng rng(uint32_t(seed * 7919 + int(row.Kind)));
            const TCase c = makeCase(row.Kind, rng, row.Vertices);

            TPoint2DArray got;
            ASSERT_GT(TriangulateOutlineWithHoles(c.Outer, c.Holes, got), 0);
            const TPoint2DArray want = plainWithHoles(c.Outer, c.Holes);
            // Without this, two empty lists would compare as equal and the case would prove
            // nothing.
            EXPECT_FALSE(want.empty());
            EXPECT_TRUE(sameTriangles(got, want));

            // inner segments only constrain: the same filter over more triangles
            const TPoint2DArray inner{c.Outer[0] * 0.5, c.Outer[c.Outer.size() / 2] * 0.5};
            TPoint2DArray withInner;
            ASSERT_GT(TriangulateOutlineWithSegments(c.Outer, inner, c.Holes, withInner), 0);
            // The plain side takes the constraints as outline, inner segments, holes. The inner
            // ones enter the triangulation but not o or hp, so they split triangles without
            // deciding which are kept.
            TPoint2DArray all(c.Outer);
            all.insert(all.end(), inner.begin(), inner.end());
            for (const auto& h : c.Holes)
                all.insert(all.end(), h.begin(), h.end());
            const auto o = polyOf(c.Outer);
            std::vector<std::unique_ptr<TPoly>> hp;
            for (const auto& h : c.Holes)
                hp.push_back(polyOf(h));
            EXPECT_TRUE(sameTriangles(withInner, plainFilter(all, [&](const TVec2& p) {
                return o->FastInDot(p, kEps) &&
                       std::none_of(hp.begin(), hp.end(), [&](const auto& h) { return h->FastInDot(p, kEps); });
            })));

            TPoint2DArray inside, insidePoly;
            // This pair is checked against PointInOutline, where any answer but pimIn drops the
            // triangle; the next is checked against TPoly. Both use the outline alone, so
            // triangles inside the holes stay.
            ASSERT_GT(TriangulateInside(c.Outer, inside), 0);
            EXPECT_TRUE(sameTriangles(inside, plainFilter(c.Outer, [&](const TVec2& p) {
                return PointInOutline(c.Outer, p, kEps) == pimIn;
            })));
            ASSERT_GT(TriangulateInsidePoly(c.Outer, insidePoly), 0);
            EXPECT_TRUE(sameTriangles(insidePoly, plainFilter(c.Outer, [&](const TVec2& p) {
                return o->FastInDot(p, kEps);
            })));
        }
}

// The filters keep working memory between calls on a thread. Whatever ran
// before (a large outline with many holes, then smaller ones, one without
// holes) and whatever runs on other threads at the same time, each call
// answers the plain filters' triangles.
TEST(TriangulationFilters, AnswersDoNotDependOnEarlierCallsOrOtherThreads)
{
    // One input with its plain answers, worked out once before the filters run and then only read,
    // by all threads.
    struct TExpected {
        TCase Case;
        TPoint2DArray WithHoles, Inside, InsidePoly;
    };
    const struct {
        TKind Kind;
        int Vertices;
        bool DropHoles;
    } table[] = {
        {TKind::Round, 2000, false}, {TKind::Grid, 40, false},  {TKind::Round, 60, true},
        {TKind::Open, 300, false},   {TKind::Round, 900, false}, {TKind::FarAway, 400, false},
    };
    std::vector<TExpected> cases;
    for (const auto& row : table) {
        TRng rng(uint32_t(row.Vertices * 31 + int(row.Kind)));
        TExpected e{makeCase(row.Kind, rng, row.Vertices), {}, {}, {}};
        // The holes must go before the expected lists are computed below, since those are built
        // from e.Case.
        if (row.DropHoles)
            e.Case.Holes.clear();
        const auto o = polyOf(e.Case.Outer);
        e.WithHoles = plainWithHoles(e.Case.Outer, e.Case.Holes);
        e.Inside = plainFilter(e.Case.Outer,
                               [&](const TVec2& p) { return PointInOutline(e.Case.Outer, p, kEps) == pimIn; });
        e.InsidePoly = plainFilter(e.Case.Outer, [&](const TVec2& p) { return o->FastInDot(p, kEps); });
        ASSERT_FALSE(e.WithHoles.empty());
        cases.push_back(std::move(e));
    }

    // Runs every case in order; the first difference, or empty.
    const auto run = [&cases]() -> std::string {
        for (size_t i = 0; i < cases.size(); ++i) {
            const TExpected& e = cases[i];
            TPoint2DArray withHoles, inside, insidePoly;
            TriangulateOutlineWithHoles(e.Case.Outer, e.Case.Holes, withHoles);
            TriangulateInside(e.Case.Outer, inside);
            TriangulateInsidePoly(e.Case.Outer, insidePoly);
            // The tuples hold pointers, so no triangle list is copied for the comparison.
            for (const auto& [name, got, want] : {std::tuple{"with holes", &withHoles, &e.WithHoles},
                                                  std::tuple{"inside", &inside, &e.Inside},
                                                  std::tuple{"inside poly", &insidePoly, &e.InsidePoly}}) {
                const auto r = sameTriangles(*got, *want);
                if (!r)
                    return "case " + std::to_string(i) + ", " + name + ": " + r.message();
            }
        }
        return {};
    };

    // The second pass begins with the largest case right after the last one of the first pass, so
    // it also covers memory left over from a full round.
    EXPECT_EQ(run(), "");
    EXPECT_EQ(run(), "") << "second pass on the same thread";
    // Sized before the threads start, because each thread holds a reference to its own string and
    // growing the vector would move them.
    std::vector<std::string> answers(4);
    std::vector<std::thread> threads;
    for (std::string& a : answers)
        threads.emplace_back([&run, &a] { a = run(); });
    // The answers may be read only after every thread has been joined.
    for (std::thread& t : threads)
        t.join();
    for (const std::string& a : answers)
        EXPECT_EQ(a, "");
}

} // namespace
