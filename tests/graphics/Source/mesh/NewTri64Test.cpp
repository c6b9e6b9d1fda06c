// The triangulation library through its C contract.
#include "NewTri64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using Pts = std::vector<TTriPoint2D>;
using Idx = std::vector<int32_t>;

// Segments closing the ring of points first..first+n-1 (1-based).
void ring(Idx& segs, int first, int n)
{
    // The modulo joins the last point to the first: first = 5 and n = 4 give 5-6, 6-7, 7-8 and
    // 8-5.
    for (int i = 0; i < n; ++i) {
        segs.push_back(first + i);
        segs.push_back(first + (i + 1) % n);
    }
}

// Twice the signed area of a, b, c: positive when they run counter-clockwise, zero when they lie
// on one line.
double area2(const TTriPoint2D& a, const TTriPoint2D& b, const TTriPoint2D& c)
{
    return (b.X - a.X) * (c.Y - a.Y) - (b.Y - a.Y) * (c.X - a.X);
}

// The library's answer copied into vectors, so that tests can leave early without leaking its
// arrays.
struct TResult {
    int32_t Status = -1;
    Pts Points;
    Idx Tris;
};

// Calls TriangulateWithHole and takes over its output. Segments are passed as pairs, hence half
// the size of segs, and the triangles come back as three 1-based point numbers each.
TResult withHole(const Pts& pts, const Idx& segs, const Pts& holes)
{
    int32_t pc = -1, tc = -1;
    TTriPoint2D* op = nullptr;
    int32_t* ot = nullptr;
    TResult r;
    r.Status = TriangulateWithHole(int32_t(pts.size()), pts.data(), int32_t(segs.size() / 2), segs.data(),
                                   int32_t(holes.size()), holes.empty() ? nullptr : holes.data(), &pc, &op, &tc, &ot);
    // arrays come back also for count 0
    EXPECT_NE(op, nullptr);
    EXPECT_NE(ot, nullptr);
    r.Points.assign(op, op + pc);
    r.Tris.assign(ot, ot + 3 * tc);
    // Both arrays belong to the caller and go back through the library's own DoFree, after their
    // contents have been copied.
    DoFree(ot);
    DoFree(op);
    return r;
}

struct TRegionCase {
    const char* Name;
    Pts Points;
    std::vector<int> Rings;  // sizes of consecutive rings
    Pts Holes;
    // For a region whose corners all lie on its rings this is points + 2 * holes - 2: the square
    // with two holes has 12 + 4 - 2 = 14. An inner ring without a hole point adds its own 2
    // triangles, giving 8 + 2 = 10.
    int Triangles;
    double Area;
    Idx Extra = {};  // loose segments after the rings
};

// Is p strictly inside the counter-clockwise triangle?
bool strictlyInside(const TTriPoint2D& p, const TTriPoint2D& a, const TTriPoint2D& b, const TTriPoint2D& c)
{
    // The small margin leaves out points on an edge, which neighbouring triangles share and would
    // otherwise both count.
    return area2(a, b, p) > 1e-12 && area2(b, c, p) > 1e-12 && area2(c, a, p) > 1e-12;
}

} // namespace

TEST(NewTri64, RegionsWithHoles)
{
    const Pts square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const Pts inner1{{2, 2}, {4, 2}, {4, 4}, {2, 4}};
    const Pts inner2{{6, 6}, {8, 6}, {8, 8}, {6, 8}};
    auto cat = [](std::initializer_list<Pts> l) {
        Pts r;
        for (const Pts& p : l)
            r.insert(r.end(), p.begin(), p.end());
        return r;
    };
    // Areas follow from the rings: the L is a 2 by 2 square without a unit square, so 3, and each
    // hole takes 2 * 2 away from 100. In the last case segment 2-5 cuts the square at x = 5.
    const std::vector<TRegionCase> cases{
        {"square", square, {4}, {}, 2, 100},
        {"L of six points", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, {6}, {}, 4, 3},
        {"square with a square hole", cat({square, inner1}), {4, 4}, {{3, 3}}, 8, 96},
        {"square with two holes", cat({square, inner1, inner2}), {4, 4, 4}, {{3, 3}, {7, 7}}, 14, 92},
        // no hole point: the inner square stays part of the region
        {"inner ring without hole point", cat({square, inner1}), {4, 4}, {}, 10, 100},
        // a hole point in the left half of a split square takes that half away
        {"hole point selects a region",
         {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {5, 10}, {0, 10}},
         {6},
         {{1, 1}},
         2,
         50,
         {2, 5}},
    };
    for (const TRegionCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Idx segs;
        int first = 1;
        for (int n : c.Rings) {
            ring(segs, first, n);
            // Rings are numbered one after the other, so the next one starts right behind the
            // points of this one.
            first += n;
        }
        segs.insert(segs.end(), c.Extra.begin(), c.Extra.end());
        const TResult r = withHole(c.Points, segs, c.Holes);
        EXPECT_EQ(r.Status, 1);
        ASSERT_EQ(int(r.Tris.size()), 3 * c.Triangles);
        // the returned points are the inputs, in order; rings add none
        ASSERT_EQ(r.Points.size(), c.Points.size());
        for (size_t i = 0; i < c.Points.size(); ++i) {
            EXPECT_EQ(r.Points[i].X, c.Points[i].X);
            EXPECT_EQ(r.Points[i].Y, c.Points[i].Y);
        }
        double sum = 0;
        for (size_t t = 0; t < r.Tris.size(); t += 3) {
            // Triangle corners are 1-based while the vector is 0-based.
            const double a = area2(r.Points[r.Tris[t] - 1], r.Points[r.Tris[t + 1] - 1], r.Points[r.Tris[t + 2] - 1]);
            EXPECT_GT(a, 0) << "triangle " << t / 3 << " is not counter-clockwise";
            sum += a / 2;
        }
        // Together with the positive areas, the sum shows that the region is filled, but an
        // overlap could still make up for a gap of the same size. The sampling below looks for
        // that.
        EXPECT_NEAR(sum, c.Area, 1e-9 * c.Area);
        // no two triangles share inside points
        std::mt19937 rng(7);
        // All cases lie within 0 to 10 on both axes, so the samples can reach the whole region.
        // The fixed seed makes a failure repeatable.
        std::uniform_real_distribution<double> u(0, 10);
        for (int s = 0; s < 2000; ++s) {
            const TTriPoint2D p{u(rng), u(rng)};
            int in = 0;
            for (size_t t = 0; t < r.Tris.size(); t += 3)
                in += strictlyInside(p, r.Points[r.Tris[t] - 1], r.Points[r.Tris[t + 1] - 1],
                                     r.Points[r.Tris[t + 2] - 1]);
            EXPECT_LE(in, 1);
        }
    }
}

TEST(NewTri64, CrossingConstraintsAddPointsAfterTheInputs)
{
    // two crossing diagonals in a square: the crossing (5, 5) comes after the inputs
    const Pts pts{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    Idx segs;
    ring(segs, 1, 4);
    // The two diagonals, 1-3 and 2-4, are given as further pairs of point numbers.
    segs.insert(segs.end(), {1, 3, 2, 4});
    const TResult r = withHole(pts, segs, {});
    EXPECT_EQ(r.Status, 1);
    ASSERT_EQ(r.Points.size(), 5u);
    EXPECT_DOUBLE_EQ(r.Points[4].X, 5);
    EXPECT_DOUBLE_EQ(r.Points[4].Y, 5);
    // The crossing point splits the square into 4 triangles with 3 corners each, so 12 numbers.
    EXPECT_EQ(r.Tris.size(), 12u);
}

TEST(NewTri64, TriangluateCoversTheHullAndKeepsInputNumbers)
{
    // a concave ring: the hull triangle over the notch stays, callers filter
    const Pts pts{{0, 0}, {4, 0}, {4, 4}, {2, 1}, {0, 4}};
    Idx segs;
    ring(segs, 1, 5);
    int32_t pc = 0, tc = 0;
    TTriPoint2D* op = nullptr;
    int32_t* ot = nullptr;
    // Unlike in the tests above, no hole points are passed and the outside of the ring is not
    // removed.
    EXPECT_EQ(Triangluate(5, pts.data(), 5, segs.data(), 0, &pc, &op, &tc, &ot), 1);
    EXPECT_EQ(pc, 5);
    // The ring alone takes 5 - 2 = 3 triangles; the fourth is the notch between (4, 4), (2, 1) and
    // (0, 4).
    EXPECT_EQ(tc, 4);
    for (int t = 0; t < tc; ++t)
        EXPECT_GT(area2(op[ot[3 * t] - 1], op[ot[3 * t + 1] - 1], op[ot[3 * t + 2] - 1]), 0);
    DoFree(op);
    DoFree(ot);
}

namespace {

// A triangle side by its coordinates, since TriangulateRobust returns corner points and not point
// numbers.
struct TEdge {
    TTriPoint2D A, B;
};

// Is the segment a–b the union of triangle edges lying on it?
bool coveredByEdges(const TTriPoint2D& a, const TTriPoint2D& b, const std::vector<TEdge>& edges)
{
    // Edges lying on the line are projected to spans in which a is 0 and b is 1, and the sorted
    // spans are then joined from 0 upwards. For (0, 0)-(4, 0), edges ending at x = 1 give 0 to
    // 0.25 and 0.25 to 1, which covers it. The ends must differ, because len2 is a divisor.
    const double dx = b.X - a.X, dy = b.Y - a.Y;
    const double len2 = dx * dx + dy * dy;
    auto param = [&](const TTriPoint2D& p) { return ((p.X - a.X) * dx + (p.Y - a.Y) * dy) / len2; };
    // area2 is the length of a-b times the distance of p from its line, so comparing with len2
    // allows a distance of 1e-9 of the segment's length, whatever the scale.
    auto onLine = [&](const TTriPoint2D& p) { return std::fabs(area2(a, b, p)) <= 1e-9 * len2; };
    std::vector<std::pair<double, double>> spans;
    for (const TEdge& e : edges)
        if (onLine(e.A) && onLine(e.B)) {
            double s = param(e.A), t = param(e.B);
            // Triangle edges may run against the segment, so the span is put in rising order
            // first.
            if (s > t)
                std::swap(s, t);
            // Edges that lie on the line but only touch an end of the segment, or lie beyond it,
            // cover nothing.
            if (t > 1e-9 && s < 1 - 1e-9)
                spans.emplace_back(s, t);
        }
    std::sort(spans.begin(), spans.end());
    double reached = 0;
    for (const auto& [s, t] : spans) {
        // Spans are sorted by their start, so a gap found here cannot be closed by a later one.
        // With no spans at all, reached stays 0 and the answer is false.
        if (s > reached + 1e-9)
            return false;
        reached = std::max(reached, t);
    }
    return reached >= 1 - 1e-9;
}

} // namespace

TEST(NewTri64, RobustLooseSegmentsLieOnTriangleEdges)
{
    struct TCase {
        const char* Name;
        std::vector<TTriSegment2D> Segs;
    };
    // The crossing segments all meet in (2, 2) and the star's in (5, 1.5), so several crossings
    // have to fall together in one point. The repeated case also holds a segment in the opposite
    // direction.
    const std::vector<TCase> cases{
        {"crossing", {{{0, 0}, {4, 4}}, {{0, 4}, {4, 0}}, {{2, -1}, {2, 5}}}},
        {"overlapping", {{{0, 0}, {4, 0}}, {{2, 0}, {6, 0}}, {{1, 0}, {3, 0}}, {{0, 0}, {3, 3}}}},
        {"repeated", {{{0, 0}, {4, 0}}, {{0, 0}, {4, 0}}, {{4, 0}, {0, 0}}, {{0, 0}, {0, 4}}, {{0, 4}, {4, 0}}}},
        {"star", {{{0, 0}, {10, 3}}, {{0, 3}, {10, 0}}, {{5, -2}, {5, 5}}, {{-1, 1.5}, {11, 1.5}}, {{3, -1}, {7, 4}}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        int32_t tc = 0;
        TTriTriangle2D* out = nullptr;
        EXPECT_GT(TriangulateRobust(int32_t(c.Segs.size()), c.Segs.data(), &tc, &out), 0);
        ASSERT_GT(tc, 0);
        std::vector<TEdge> edges;
        for (int t = 0; t < tc; ++t) {
            EXPECT_GT(area2(out[t].P1, out[t].P2, out[t].P3), 0);
            edges.push_back({out[t].P1, out[t].P2});
            edges.push_back({out[t].P2, out[t].P3});
            edges.push_back({out[t].P3, out[t].P1});
        }
        // The edges hold copies of the corners, so the array can go before the coverage is
        // checked.
        DoFree(out);
        for (const TTriSegment2D& s : c.Segs)
            EXPECT_TRUE(coveredByEdges(s.P1, s.P2, edges))
                << "(" << s.P1.X << "," << s.P1.Y << ")-(" << s.P2.X << "," << s.P2.Y << ")";
    }
}

TEST(NewTri64, HostileInputIsRefusedOrTriangulated)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct TCase {
        const char* Name;
        Pts Points;
        Idx Segs;
        int32_t Status;
    };
    // Status 0 is a refusal. It covers values that are not finite or are too large, point numbers
    // outside 1 to the point count, and points that span no triangle. In the last case points 3
    // and 5 repeat 1 and 2, so the segments still close a triangle.
    const std::vector<TCase> cases{
        {"NaN", {{0, 0}, {1, 0}, {nan, 1}}, {1, 2, 2, 3, 3, 1}, 0},
        {"infinity", {{0, 0}, {inf, 0}, {1, 1}}, {1, 2, 2, 3, 3, 1}, 0},
        {"huge", {{0, 0}, {1e300, 0}, {1, 1}}, {1, 2, 2, 3, 3, 1}, 0},
        {"index 0", {{0, 0}, {1, 0}, {1, 1}}, {0, 1}, 0},
        {"index past the points", {{0, 0}, {1, 0}, {1, 1}}, {1, 4}, 0},
        {"only repeated points", {{1, 1}, {1, 1}, {1, 1}}, {1, 2, 2, 3}, 0},
        {"collinear", {{0, 0}, {1, 0}, {2, 0}}, {1, 3}, 0},
        {"repeated corners", {{0, 0}, {1, 0}, {0, 0}, {1, 1}, {1, 0}}, {1, 2, 2, 4, 4, 3, 5, 1}, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TResult r = withHole(c.Points, c.Segs, {});
        EXPECT_EQ(r.Status, c.Status);
        if (c.Status == 0) {
            EXPECT_TRUE(r.Tris.empty());
            continue;
        }
        // a repeated point is known by its first number
        for (int32_t id : r.Tris)
            EXPECT_TRUE(id == 1 || id == 2 || id == 4) << id;
    }
    // Starts at 5 so that the zero checked below must have been written by the call.
    int32_t tc = 5;
    TTriTriangle2D* out = nullptr;
    const TTriSegment2D bad[3]{{{0, 0}, {1, 0}}, {{1, 0}, {nan, 1}}, {{0, 1}, {0, 0}}};
    EXPECT_EQ(TriangulateRobust(3, bad, &tc, &out), 0);
    EXPECT_EQ(tc, 0);
    // Released after each refusal, before the next call overwrites the pointer.
    DoFree(out);
    EXPECT_EQ(TriangulateRobust(-1, bad, &tc, &out), 0);
    DoFree(out);
    const TTriPoint2D hole{nan, 0};
    const Pts sq{{0, 0}, {1, 0}, {1, 1}};
    const Idx segs{1, 2, 2, 3, 3, 1};
    // The triangle itself is valid; a hole point that is not finite is enough for a refusal.
    EXPECT_EQ(withHole(sq, segs, {hole}).Status, 0);
}
