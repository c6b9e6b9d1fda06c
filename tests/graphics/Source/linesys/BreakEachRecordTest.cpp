// The break-each pass (alone, and inside the whole pressing) on random
// drawings, against a recorded table of earlier answers: every member's kind
// and exact geometry in member order, and the order in which the system's
// index answers a query over everything afterwards, must come out as
// recorded. With KORVANE_RECORD_BREAKEACH set to a file name the test writes
// the table there instead (the rows of BreakEachRecordTable.h).
#include "LineSysTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct TRecord {
    const char* Name;
    int Members;
    uint64_t Hash;       // every member's kind and geometry, in member order
    uint64_t IndexHash;  // the members' places in the answer of a query over everything
};

const std::vector<TRecord> kRecorded = {
#include "BreakEachRecordTable.h"
};

uint64_t fnv(uint64_t h, const void* data, size_t n)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

uint64_t fnvD(uint64_t h, double v) { return fnv(h, &v, sizeof v); }

TRecord recordOf(TLineSystemBase& s)
{
    TRecord r{nullptr, s.GetEntityCount(), 0xcbf29ce484222325ull, 0xcbf29ce484222325ull};
    std::unordered_map<TEntity*, int32_t> place;
    for (int i = 0; i < s.GetEntityCount(); ++i) {
        TEntity* e = s.GetEntity(i);
        place[e] = i;
        if (auto* a = dynamic_cast<TArc*>(e)) {
            r.Hash = fnv(r.Hash, "A", 1);
            for (const double v : {a->center().X, a->center().Y, a->Radius(), a->StartAngle(), a->SweepAngle()})
                r.Hash = fnvD(r.Hash, v);
        } else if (auto* g = dynamic_cast<TSegment*>(e)) {
            r.Hash = fnv(r.Hash, "S", 1);
            for (const double v : {g->startPoint().X, g->startPoint().Y, g->EndPoint().X, g->EndPoint().Y})
                r.Hash = fnvD(r.Hash, v);
        } else
            r.Hash = fnv(r.Hash, "?", 1);
    }
    TEntityList all;
    s.Query(TARect(-1e9, -1e9, 1e9, 1e9), all);
    for (TEntity* e : all)
        r.IndexHash = fnv(r.IndexHash, &place[e], sizeof(int32_t));
    return r;
}

using TRng = std::mt19937_64;

void AddSeg(TLineSystemBase& s, double x1, double y1, double x2, double y2)
{
    TSegment t(TVec2(x1, y1), TVec2(x2, y2));
    s.AddLine(&t, 0, false);
}

void AddArc(TLineSystemBase& s, double x1, double y1, double x2, double y2, double radius, bool ccw)
{
    TArc a(TVec2(x1, y1), TVec2(x2, y2), radius, ccw, false);
    s.AddLine(&a, 0, false);
}

// Pipes on a grid drawn in pieces: gaps, overlaps into the next piece, short
// scraps on a pipe and shallow arcs, as the pressing meets them in drawings.
void Pipes(TLineSystemBase& s, TRng& rng, int g)
{
    std::uniform_real_distribution<double> u(0, 1);
    for (int dir = 0; dir < 2; ++dir)
        for (int row = 0; row < g; ++row)
            for (int k = 0; k < g / 2; ++k) {
                double a = k * 2000.0, b = a + 2000.0;
                const double x = u(rng);
                if (x < 0.1)
                    b -= 200;
                else if (x < 0.2)
                    b += 20;
                const double c = row * 1000.0 + 500;
                if (u(rng) < 0.1)
                    dir == 0 ? AddArc(s, a, c, b, c, 5000, u(rng) < 0.5) : AddArc(s, c, a, c, b, 5000, u(rng) < 0.5);
                else
                    dir == 0 ? AddSeg(s, a, c, b, c) : AddSeg(s, c, a, c, b);
                if (u(rng) < 0.1)
                    dir == 0 ? AddSeg(s, a + 700, c, a + 730, c) : AddSeg(s, c, a + 700, c, a + 730);
            }
}

// Lines at any angle in a square: crossings everywhere, some near ends.
void Scatter(TLineSystemBase& s, TRng& rng, int n)
{
    std::uniform_real_distribution<double> u(0, 10000);
    for (int i = 0; i < n; ++i)
        AddSeg(s, u(rng), u(rng), u(rng), u(rng));
}

// Lines on a coarse lattice: ends landing on other lines (tees), ends within
// the look distance of each other, collinear overlaps, crossings at ends, arcs.
void Lattice(TLineSystemBase& s, TRng& rng, int n)
{
    std::uniform_int_distribution<int> cell(0, 20);
    std::uniform_int_distribution<int> len(1, 8);
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_real_distribution<double> jitter(-40, 40);
    for (int i = 0; i < n; ++i) {
        const double x = cell(rng) * 500.0, y = cell(rng) * 500.0, l = len(rng) * 500.0;
        const int k = kind(rng);
        const double j = k == 9 ? jitter(rng) : 0;
        if (k < 4)
            AddSeg(s, x + j, y, x + l, y);
        else if (k < 8)
            AddSeg(s, x, y + j, x, y + l);
        else if (k == 8)
            AddArc(s, x, y, x + l, y + l, l, kind(rng) < 5);
        else
            AddSeg(s, x, y, x + l, y + l + j);
    }
}

std::vector<std::pair<std::string, TRecord>> computeTable()
{
    std::vector<std::pair<std::string, TRecord>> rows;
    const char* kinds[] = {"pipes", "scatter", "lattice"};
    for (int k = 0; k < 3; ++k)
        for (const int size : {10, 40, 160})
            for (int seed = 0; seed < 3; ++seed)
                for (const bool whole : {false, true}) {
                    TRng rng(uint64_t(k * 100000 + size * 10 + seed));
                    TLineSystemBase s;
                    if (k == 0)
                        Pipes(s, rng, size / 4 + 2);
                    else if (k == 1)
                        Scatter(s, rng, size);
                    else
                        Lattice(s, rng, size);
                    if (whole)
                        s.PressLines({aopOverCheck, aopExtendCheck, aopBreakEach});
                    else
                        s.DoBreakEach(s.AsList(), s.CalcCondition()->PipeCrossLookSize, false);
                    rows.emplace_back(std::string(kinds[k]) + "/" + std::to_string(size) + "/" + std::to_string(seed) +
                                          (whole ? "/press" : "/break"),
                                      recordOf(s));
                }
    return rows;
}

TEST(BreakEachRecord, AnswersAsRecorded)
{
    const auto rows = computeTable();
    if (const char* out = std::getenv("KORVANE_RECORD_BREAKEACH")) {
        FILE* f = std::fopen(out, "w");
        ASSERT_NE(f, nullptr);
        for (const auto& [name, r] : rows)
            std::fprintf(f, "{\"%s\", %d, 0x%016llxull, 0x%016llxull},\n", name.c_str(), r.Members,
                         static_cast<unsigned long long>(r.Hash), static_cast<unsigned long long>(r.IndexHash));
        std::fclose(f);
        GTEST_SKIP() << "table written to " << out;
    }
    ASSERT_EQ(rows.size(), kRecorded.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& [name, r] = rows[i];
        const TRecord& want = kRecorded[i];
        SCOPED_TRACE(name);
        ASSERT_STREQ(name.c_str(), want.Name);
        EXPECT_EQ(r.Members, want.Members);
        EXPECT_EQ(r.Hash, want.Hash);
        EXPECT_EQ(r.IndexHash, want.IndexHash);
    }
}

}  // namespace
