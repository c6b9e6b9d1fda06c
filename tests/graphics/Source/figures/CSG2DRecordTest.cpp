// The booleans and the standardising of their operands on random polygons
// (simple, crossing themselves, with arcs, with corners given again within
// the merge tolerance, clockwise) and on combs, against a recorded table of earlier answers:
// every vertex, segment and area must come out as recorded. With
// KORVANE_RECORD_CSG2D set to a file name the test writes the table there
// instead (the rows of CSG2DRecordTable.h).
#include "CSG2D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct TRecord {
    const char* Name;
    int Vertices;
    int Segments;
    double Area;
    uint64_t Hash;  // of every vertex position and segment record in order
};

const std::vector<TRecord> kRecorded = {
#include "CSG2DRecordTable.h"
};

uint64_t fnv(uint64_t h, const void* data, size_t n)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

TRecord recordOf(const std::string& name, TPoly* p)
{
    TRecord r{nullptr, 0, 0, 0, 0xcbf29ce484222325ull};
    if (!p)
        return r;
    r.Vertices = p->VertexCnt();
    r.Segments = p->SegCnt();
    r.Area = p->SegCnt() ? p->Area() : 0;
    for (int i = 0; i < p->VertexCnt(); ++i) {
        const TVec2 v = p->GetPos(i);
        r.Hash = fnv(r.Hash, &v.X, sizeof v.X);
        r.Hash = fnv(r.Hash, &v.Y, sizeof v.Y);
    }
    for (int i = 0; i < p->SegCnt(); ++i) {
        const TSeg2D s = p->GetSeg(i);
        const int32_t ids[3] = {s.StartId, s.EndId, s.Flag};
        r.Hash = fnv(r.Hash, ids, sizeof ids);
        r.Hash = fnv(r.Hash, &s.center.X, sizeof s.center.X);
        r.Hash = fnv(r.Hash, &s.center.Y, sizeof s.center.Y);
        r.Hash = fnv(r.Hash, &s.SweepAngle, sizeof s.SweepAngle);
    }
    (void)name;
    return r;
}

using TRng = std::mt19937_64;

// A star round (cx, cy): corners at sorted random angles and random radii;
// kinds add what the standardising must deal with.
enum class TKind { Star, Clockwise, Crossing, Arcs, NearCorners };

std::unique_ptr<TPoly> makePoly(TRng& rng, TKind kind, int n, double cx, double cy, double r)
{
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<double> angles(size_t(n), 0);
    for (double& a : angles)
        a = u(rng) * 2 * M_PI;
    std::sort(angles.begin(), angles.end());
    std::vector<TVec2> pts;
    for (const double a : angles) {
        const double rr = r * (0.5 + 0.5 * u(rng));
        pts.emplace_back(std::round(cx + rr * std::cos(a)), std::round(cy + rr * std::sin(a)));
    }
    if (kind == TKind::Clockwise)
        std::reverse(pts.begin(), pts.end());
    if (kind == TKind::Crossing && n >= 4)
        std::swap(pts[1], pts[size_t(n) / 2]);
    auto p = std::make_unique<TPoly>();
    for (size_t i = 0; i < pts.size(); ++i) {
        const TVec2& a = pts[i];
        TVec2 b = pts[(i + 1) % pts.size()];
        if (kind == TKind::Arcs && i % 4 == 1) {
            // a shallow arc over the side
            const TVec2 mid = (a + b) / 2, d = b - a;
            const TVec2 centre = mid + TVec2(-d.Y, d.X) * 2;
            p->Add(a, b, centre, 0);
        } else
            p->Add(a, b, 0, false);
        if (kind == TKind::NearCorners && i + 1 < pts.size() && i % 3 == 0)
            pts[i + 1] = pts[i + 1] + TVec2(4e-6, -3e-6);  // the next side starts within the merge tolerance
    }
    return p;
}

std::unique_ptr<TPoly> chain(const std::vector<TVec2>& pts)
{
    auto p = std::make_unique<TPoly>();
    for (size_t i = 0; i < pts.size(); ++i)
        p->Add(pts[i], pts[(i + 1) % pts.size()], 0, false);
    return p;
}

// A comb of t teeth with its lower left corner at (x0, y0): a base 1,000 high
// on a bottom that dips in two long edges, teeth 400 wide every 1,000 and
// 20,000 to 30,000 high, listed from right to left after the base's four corners.
std::vector<TVec2> combPoints(TRng& rng, int t, double x0, double y0)
{
    std::uniform_int_distribution<int> height(20000, 30000);
    const double right = x0 + 1000.0 * t;
    std::vector<TVec2> pts{{x0, y0}, {x0 + 1000.0 * (t / 3), y0 - 700}, {x0 + 1000.0 * (2 * t / 3), y0 - 400}, {right, y0}};
    for (int k = t - 1; k >= 0; --k) {
        const double l = x0 + 1000.0 * k + 250, top = y0 + 1000 + height(rng);
        pts.insert(pts.end(), {{l + 400, y0 + 1000}, {l + 400, top}, {l, top}, {l, y0 + 1000}});
    }
    return pts;
}

std::vector<std::pair<std::string, TRecord>> computeTable()
{
    std::vector<std::pair<std::string, TRecord>> rows;
    const TKind kinds[] = {TKind::Star, TKind::Clockwise, TKind::Crossing, TKind::Arcs, TKind::NearCorners};
    const char* kindNames[] = {"star", "clockwise", "crossing", "arcs", "nearcorners"};
    for (const int n : {8, 32, 128}) {
        for (size_t k = 0; k < std::size(kinds); ++k)
            for (int seed = 0; seed < 3; ++seed) {
                TRng rng(uint64_t(n * 1000 + int(k) * 10 + seed));
                const auto a = makePoly(rng, kinds[k], n, 0, 0, 10000);
                const auto b = makePoly(rng, TKind::Star, n, 3000, 2000, 9000);
                const std::string base = std::string(kindNames[k]) + "/" + std::to_string(n) + "/" + std::to_string(seed);
                std::unique_ptr<TPoly> st(a->Standardlize(24));
                rows.emplace_back(base + "/standard", recordOf(base, st.get()));
                std::unique_ptr<TPoly> i(TCSG2D::Intersect(a.get(), b.get()));
                rows.emplace_back(base + "/intersect", recordOf(base, i.get()));
                std::unique_ptr<TPoly> un(TCSG2D::Union(a.get(), b.get(), true, true));
                rows.emplace_back(base + "/union", recordOf(base, un.get()));
                std::unique_ptr<TPoly> d(TCSG2D::Difference(a.get(), b.get(), true, true, -1));
                rows.emplace_back(base + "/difference", recordOf(base, d.get()));
                std::unique_ptr<TPoly> h(TCSG2D::HalfIntersect(a.get(), b.get()));
                rows.emplace_back(base + "/half", recordOf(base, h.get()));
            }
    }
    // Combs, whose long teeth fill whole bands of the other outline: crossed
    // by another comb's base, laid on a raised copy (the teeth's sides shared
    // in the same direction) and on the polygon above their teeth (shared in
    // the opposite direction).
    TRng rng(77);
    const std::vector<TVec2> a = combPoints(rng, 60, 0, 0);
    std::vector<TVec2> raised(a), above(a.begin() + 5, a.end() - 1);
    for (TVec2& v : raised)
        v.Y += 9000;
    above.emplace_back(above.back().X, 40000);
    above.emplace_back(above.front().X, 40000);
    const std::pair<const char*, std::vector<TVec2>> others[] = {
        {"crossed", combPoints(rng, 60, 500, 12000)}, {"raised", raised}, {"above", above}};
    const auto pa = chain(a);
    for (const auto& [name, pts] : others) {
        const auto pb = chain(pts);
        for (const bool swapped : {false, true}) {
            TPoly* x = swapped ? pb.get() : pa.get();
            TPoly* y = swapped ? pa.get() : pb.get();
            const std::string base = std::string("comb/") + name + (swapped ? "/swapped" : "");
            std::unique_ptr<TPoly> i(TCSG2D::Intersect(x, y));
            rows.emplace_back(base + "/intersect", recordOf(base, i.get()));
            std::unique_ptr<TPoly> un(TCSG2D::Union(x, y, true, true));
            rows.emplace_back(base + "/union", recordOf(base, un.get()));
            std::unique_ptr<TPoly> d(TCSG2D::Difference(x, y, true, true, -1));
            rows.emplace_back(base + "/difference", recordOf(base, d.get()));
            std::unique_ptr<TPoly> h(TCSG2D::HalfIntersect(x, y));
            rows.emplace_back(base + "/half", recordOf(base, h.get()));
        }
    }
    return rows;
}

TEST(CSG2DRecord, AnswersAsRecorded)
{
    const auto rows = computeTable();
    if (const char* out = std::getenv("KORVANE_RECORD_CSG2D")) {
        FILE* f = std::fopen(out, "w");
        ASSERT_NE(f, nullptr);
        for (const auto& [name, r] : rows)
            std::fprintf(f, "{\"%s\", %d, %d, %.17g, 0x%016llxull},\n", name.c_str(), r.Vertices, r.Segments, r.Area,
                         static_cast<unsigned long long>(r.Hash));
        std::fclose(f);
        GTEST_SKIP() << "table written to " << out;
    }
    ASSERT_EQ(rows.size(), kRecorded.size());
    int nonEmpty = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& [name, r] = rows[i];
        const TRecord& want = kRecorded[i];
        SCOPED_TRACE(name);
        ASSERT_STREQ(name.c_str(), want.Name);
        EXPECT_EQ(r.Vertices, want.Vertices);
        EXPECT_EQ(r.Segments, want.Segments);
        EXPECT_EQ(r.Area, want.Area);
        EXPECT_EQ(r.Hash, want.Hash);
        nonEmpty += r.Segments > 0;
    }
    // the table must mostly hold real outlines, not failures
    EXPECT_GT(nonEmpty, int(rows.size()) / 2);
}

} // namespace
