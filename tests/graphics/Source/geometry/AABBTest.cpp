/*
 * Tests float rounding and tolerant comparison, the axis-aligned 3D box, and the counter that
 * hands out ids. The box tests start from an empty box and grow it with ExpandTo before trying
 * overlap, corners, a change of axes or the stream form. The counter is tried alone and then from
 * several threads at once.
 */
#include "AABB.h"
#include "FloatUtils.h"
#include "GUIDGen.h"
#include "GeoMath.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Compares exactly, since the tests use values that carry no rounding error.
void expectVec(const TVec3& a, double x, double y, double z)
{
    EXPECT_EQ(a.X, x);
    EXPECT_EQ(a.Y, y);
    EXPECT_EQ(a.Z, z);
}

TEST(FloatUtils, RoundFloatRoundsHalvesToEven)
{
    // A half goes to the even neighbour, 2.5 to 2 but 3.5 to 4, and the same holds below zero.
    // Other values go to the nearest, so -0.6 gives -1.
    const double cases[][2] = {{2.5, 2},   {3.5, 4},      {-2.5, -2}, {-0.6, -1}, {0.000009, 0},
                               {-3.5, -4}, {0.5, 0},      {1.5, 2},   {2.4999, 2}, {1e15 + 0.5, 1e15}};
    for (const auto& c : cases)
        EXPECT_EQ(RoundFloat(c[0]), static_cast<int64_t>(c[1])) << c[0];
    EXPECT_THROW(RoundFloat(NAN), EInvalidOp);
    // 1e19 is beyond the largest 64-bit integer, about 9.22e18.
    EXPECT_THROW(RoundFloat(1e19), EInvalidOp);
}

TEST(FloatUtils, SameFloat)
{
    EXPECT_TRUE(SameFloatDef(1, 1.000005));
    EXPECT_FALSE(SameFloatDef(1, 1.00002));
    // An eps of 0 does not ask for exact equality: a difference of 1e-13 still passes and 1e-11
    // does not.
    EXPECT_TRUE(SameFloatEps(1, 1 + 1e-13, 0));
    EXPECT_FALSE(SameFloatEps(1, 1 + 1e-11, 0));
    EXPECT_FALSE(SameFloatEps(1, 1.1, 0));
    EXPECT_TRUE(SameFloatEps(1, 1.1, 0.2));
}

TEST(AABB, EmptyBoxGrowsToThePoint)
{
    TAABB box;
    // The empty box is inside out, from 1e100 to -1e100, so the first point becomes both corners.
    // Its volume is the cube of -2e100.
    expectVec(box.FromPos, 1e100, 1e100, 1e100);
    EXPECT_EQ(box.Volume(), -8e300);
    box.ExpandTo(TVec3(1, 2, 3));
    expectVec(box.FromPos, 1, 2, 3);
    expectVec(box.ToPos, 1, 2, 3);
    EXPECT_EQ(box.Volume(), 0);
    box.ExpandTo(TVec3(-1, 4, 5));
    expectVec(box.FromPos, -1, 2, 3);
    EXPECT_EQ(box.Volume(), 2 * 2 * 2);
    box.Zero();
    EXPECT_EQ(box.ToPos.X, -1e100);
}

TEST(AABB, CopyIncludeOverlapAndEquality)
{
    TAABB a;
    a.ExpandTo(TVec3(0, 0, 0));
    a.ExpandTo(TVec3(1, 1, 1));
    const TAABB copy(&a);
    EXPECT_TRUE(copy.IsEqual(a));
    // The cast picks the constructor that takes a pointer, which refuses null by an exception.
    EXPECT_THROW(TAABB(static_cast<const TAABB*>(nullptr)), EAssertionFailed);

    struct Case {
        TVec3 from, to;
        bool overlap;
    } cases[] = {
        {{1.000005, 0, 0}, {2, 1, 1}, true},  // apart by no more than 1e-5
        {{1.001, 0, 0}, {2, 1, 1}, false},
        {{0, -2, 0}, {1, -0.001, 1}, false},
        {{0.5, 0.5, 0.5}, {3, 3, 3}, true},
        {{-1, -1, -1}, {0, 0, 0}, true},  // touching corner
    };
    for (const Case& c : cases) {
        TAABB b;
        b.ExpandTo(c.from);
        b.ExpandTo(c.to);
        EXPECT_EQ(a.IsOverlap(b), c.overlap) << c.from.X;
        // Overlap must not depend on which box asks.
        EXPECT_EQ(b.IsOverlap(a), c.overlap) << c.from.X;
    }

    TAABB b;
    b.ExpandTo(TVec3(0.5, 0.5, 0.5));
    b.ExpandTo(TVec3(3, 3, 3));
    const std::unique_ptr<TAABB> o = a.GetOverlap(b);
    expectVec(o->FromPos, 0.5, 0.5, 0.5);
    expectVec(o->ToPos, 1, 1, 1);
    TAABB far;
    far.ExpandTo(TVec3(5, 5, 5));
    // Boxes that are apart still give a box, not null. Here each side is 1 - 5 = -4 and the volume
    // -64, negative because all three axes are apart.
    EXPECT_LT(a.GetOverlap(far)->Volume(), 0);  // From above To

    TAABB u(&a);
    u.Include(b);
    expectVec(u.FromPos, 0, 0, 0);
    expectVec(u.ToPos, 3, 3, 3);
}

TEST(AABB, EightCornersInOrder)
{
    TAABB a;
    a.ExpandTo(TVec3(0, 0, 0));
    a.ExpandTo(TVec3(1, 2, 3));
    std::array<TVec3, 8> v;
    a.Save8VertexTo(v);
    // The first four corners go round the face at the low Y, and the next four repeat that round
    // at the high Y.
    const double expect[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 3}, {0, 0, 3},
                                 {0, 2, 0}, {1, 2, 0}, {1, 2, 3}, {0, 2, 3}};
    for (int i = 0; i < 8; ++i)
        expectVec(v[i], expect[i][0], expect[i][1], expect[i][2]);
}

TEST(AABB, ToGlobalCor)
{
    TAABB a;
    a.ExpandTo(TVec3(0, 0, 0));
    a.ExpandTo(TVec3(1, 2, 3));
    TAABB shifted(&a);
    // The arguments are the images of the three axes followed by the new origin.
    shifted.ToGlobalCor(TVec3(1, 0, 0), TVec3(0, 1, 0), TVec3(0, 0, 1), TVec3(10, 0, 0));
    expectVec(shifted.FromPos, 10, 0, 0);
    expectVec(shifted.ToPos, 11, 2, 3);
    TAABB swapped(&a);
    swapped.ToGlobalCor(TVec3(0, 1, 0), TVec3(1, 0, 0), TVec3(0, 0, 1), TVec3(0, 0, 0));
    expectVec(swapped.FromPos, 0, 0, 0);
    // The corner (1, 2, 3) maps to (2, 1, 3) when the first two axes trade places.
    expectVec(swapped.ToPos, 2, 1, 3);
}

TEST(AABB, StreamForm)
{
    TAABB a;
    a.ExpandTo(TVec3(1, 2, 3));
    TMemoryStream ms;
    a.SaveToStream(ms);
    // Pins the exact bytes, so a change in field order or width breaks this test.
    EXPECT_EQ(ms.ToBytes(), QByteArray::fromHex("000000000000f03f000000000000004000000000000008400000000000"
                                                "00f03f"
                                                "000000000000f03f000000000000004000000000000008400000000000"
                                                "00f03f"));
    ms.SetPosition(0);
    TAABB b;
    b.LoadFromStream(ms);
    EXPECT_TRUE(b.IsEqual(a));
    // Starting 8 bytes in leaves the read 8 bytes short of a full box.
    ms.SetPosition(8);
    TAABB c;
    EXPECT_THROW(c.LoadFromStream(ms), EReadError);
    // The failed load must not leave half-read corners behind.
    EXPECT_EQ(c.FromPos.X, 1e100);  // untouched
}

TEST(GUIDCounter, CountsFromOne)
{
    TGUID g;
    EXPECT_EQ(g.NextID(), 1);
    EXPECT_EQ(g.NextID(), 2);
    EXPECT_EQ(g.NextID(), 3);
    g.Clear();
    EXPECT_EQ(g.NextID(), 1);
    EXPECT_EQ(g.ClassName(), QStringLiteral("TGUID"));
}

TEST(GUIDCounter, UniqueAcrossThreads)
{
    TGUID& g = GlobalGUID();
    // The counter is shared by the whole process and may have been used already, so the checks
    // count from this id and not from 1.
    const int32_t start = g.NextID();
    constexpr int kThreads = 4, kEach = 10000;
    // Each thread appends to its own list, so the lists need no lock. The outer vector gets its
    // full size first and does not move while the threads run.
    std::vector<std::vector<int32_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                got[t].push_back(g.NextID());
        });
    for (auto& th : threads)
        th.join();
    std::vector<int32_t> all;
    for (auto& v : got)
        all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), size_t(kThreads * kEach));
    // With 40000 ids, the right first and last values and no equal neighbours after sorting, each
    // number in the range was given out exactly once.
    EXPECT_EQ(all.front(), start + 1);
    EXPECT_EQ(all.back(), start + kThreads * kEach);
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

}  // namespace
