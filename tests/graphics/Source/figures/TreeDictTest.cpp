/*
 * Tests a dictionary sorted by 2D point, in which keys within a tolerance count as one, held in a
 * red-black tree whose red links lean left. pairsOf() reads the contents through the enumerator,
 * while treeValid() walks the nodes themselves and checks order, colours and height. The last test
 * runs random operations on the dictionary and on a std::map side by side and expects equal
 * answers.
 */
#include "FigureBase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <sstream>

namespace {

using TDict = TTreeDict<TVec2, int>;
using TNode = TDict::TTreeNode;

std::shared_ptr<TVec2Cmper> cmper(double eps = 1e-5)
{
    return std::make_shared<TVec2Cmper>(eps);
}

std::vector<TPair<TVec2, int>> pairsOf(const TDict& d)
{
    std::vector<TPair<TVec2, int>> out;
    auto e = d.GetEnumerator();
    // The enumerator starts before the first entry, so MoveNext has to succeed before Current is
    // read.
    while (e->MoveNext())
        out.push_back(e->Current());
    return out;
}

// Checks order, colours and black height below h; returns the black height
// or -1 with why filled.
int checkNode(const TNode* h, const IComparer<TVec2>& c, const TVec2* lo, const TVec2* hi, std::string& why)
{
    if (!h)
        return 0;
    // A null bound means no limit on that side. The dictionary's own comparer is used, so two
    // neighbours within the tolerance compare as 0 and are reported as an order fault.
    if ((lo && c.Compare(h->Pair.Key, *lo) <= 0) || (hi && c.Compare(h->Pair.Key, *hi) >= 0)) {
        why = "order";
        return -1;
    }
    if (h->Right && h->Right->Color) {
        why = "red right link";
        return -1;
    }
    if (h->Color && h->Left && h->Left->Color) {
        why = "two red links in a row";
        return -1;
    }
    // The node's key becomes the upper bound on the left and the lower bound on the right, so a
    // key is checked against its ancestors and not only its parent.
    const int l = checkNode(h->Left, c, lo, &h->Pair.Key, why);
    const int r = checkNode(h->Right, c, &h->Pair.Key, hi, why);
    if (l < 0 || r < 0)
        return -1;
    if (l != r) {
        why = "black heights differ";
        return -1;
    }
    // Only black nodes count: a black node with one red leaf on its left gets 0 from both sides
    // and returns 1.
    return l + (h->Color ? 0 : 1);
}

::testing::AssertionResult treeValid(const TDict& d)
{
    std::string why;
    if (d.Root() && d.Root()->Color)
        return ::testing::AssertionFailure() << "red root";
    if (checkNode(d.Root(), d.Comparer(), nullptr, nullptr, why) < 0)
        return ::testing::AssertionFailure() << why;
    const int n = d.Count();
    // For 1000 entries the limit is about 19.9, so a height of 20 fails. An empty tree gives 0 on
    // both sides and passes.
    if (d.Height() > 2 * std::log2(n + 1.0))
        return ::testing::AssertionFailure() << "height " << d.Height() << " for " << n << " entries";
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(TreeDictTest, ToleranceLookup)
{
    TDict d(cmper());
    d.AddOrSet(TVec2(1, 2), 7);
    int v = -1;
    // Both coordinates are off by 0.000009, inside the tolerance of 0.00001. The lookup below is
    // off by 0.00002 and must miss.
    EXPECT_TRUE(d.TryGetValue(TVec2(1.000009, 1.999991), v));
    EXPECT_EQ(v, 7);
    v = -1;
    EXPECT_FALSE(d.TryGetValue(TVec2(1.00002, 2), v));
    EXPECT_EQ(v, -1);  // untouched

    TDict z(cmper());
    z.AddOrSet(TVec2(0, 0), 1);
    z.AddOrSet(TVec2(0.000001, 0), 2);
    const auto pairs = pairsOf(z);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].Key.X, 0);  // the stored key stays
    EXPECT_EQ(pairs[0].Value, 2);
}

TEST(TreeDictTest, OrderByXThenY)
{
    TDict d(cmper());
    d.AddOrSet(TVec2(2, 0), 1);
    d.AddOrSet(TVec2(1, 5), 2);
    d.AddOrSet(TVec2(1, 1), 3);
    const auto pairs = pairsOf(d);
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].Value, 3);
    EXPECT_EQ(pairs[1].Value, 2);
    EXPECT_EQ(pairs[2].Value, 1);
}

TEST(TreeDictTest, RemoveCountHeightAndSnapshots)
{
    TDict d(cmper());
    EXPECT_EQ(d.Height(), 0);
    d.AddOrSet(TVec2(1, 1), 1);
    EXPECT_EQ(d.Height(), 1);
    // Taken while the tree holds one entry, it must go on seeing just that one after 999 more are
    // added.
    auto before = d.GetEnumerator();
    for (int i = 2; i <= 1000; ++i)
        d.AddOrSet(TVec2(i, i), i);  // ascending: the worst order for a plain tree
    EXPECT_EQ(d.Count(), 1000);
    EXPECT_LE(d.Height(), 2 * std::log2(1001.0));
    EXPECT_TRUE(treeValid(d));
    int seen = 0;
    while (before->MoveNext())
        ++seen;
    EXPECT_EQ(seen, 1);  // made before the other insertions

    TDict copy(d, cmper());
    EXPECT_EQ(copy.Count(), 1000);
    // Equal heights go with a copy of the tree's shape. The changes to the copy below must not
    // show in the original.
    EXPECT_EQ(copy.Height(), d.Height());
    copy.Remove(TVec2(5, 5));
    copy.AddOrSet(TVec2(1, 1), 99);
    int v = 0;
    EXPECT_TRUE(d.TryGetValue(TVec2(5, 5), v));
    EXPECT_TRUE(d.TryGetValue(TVec2(1, 1), v));
    EXPECT_EQ(v, 1);

    d.Remove(TVec2(5000, 0));  // not there
    EXPECT_EQ(d.Count(), 1000);
    // A fixed seed makes a failure repeatable, and the shuffled order removes leaves and inner
    // nodes alike.
    std::mt19937 rng(7);
    std::vector<int> order(1000);
    for (int i = 0; i < 1000; ++i)
        order[i] = i + 1;
    std::shuffle(order.begin(), order.end(), rng);
    for (int k : order)
        d.Remove(TVec2(k, k));
    EXPECT_EQ(d.Count(), 0);
    EXPECT_EQ(d.Height(), 0);
    EXPECT_EQ(d.Root(), nullptr);
    copy.Clear();
    EXPECT_EQ(copy.Count(), 0);
}

// 100,000 random operations against std::map on grid keys given with a
// jitter well inside the tolerance: same contents, and the tree's invariants
// and height bound hold throughout.
TEST(TreeDictTest, RandomisedAgainstMap)
{
    TDict d(cmper());
    std::map<std::pair<int, int>, int> ref;
    std::mt19937 rng(20240517);
    std::uniform_int_distribution<int> coord(0, 60);
    std::uniform_int_distribution<int> op(0, 9);
    // Two keys for one cell differ by at most 0.000008 on an axis, under the 0.00001 tolerance,
    // while cells are 1 apart. Keys of one column thus compare equal in X and are ordered by Y.
    std::uniform_real_distribution<double> jitter(-4e-6, 4e-6);
    for (int step = 0; step < 100000; ++step) {
        const int x = coord(rng), y = coord(rng);
        const TVec2 key(x + jitter(rng), y + jitter(rng));
        // Of the ten values, five insert, three remove and two look up, so the tree keeps filling
        // while removals stay frequent.
        const int o = op(rng);
        if (o < 5) {
            d.AddOrSet(key, step);
            ref[{x, y}] = step;
        } else if (o < 8) {
            d.Remove(key);
            ref.erase({x, y});
        } else {
            int v = -1;
            const auto it = ref.find({x, y});
            ASSERT_EQ(d.TryGetValue(key, v), it != ref.end()) << step;
            if (it != ref.end()) {
                ASSERT_EQ(v, it->second) << step;
            }
        }
        // The check visits the whole tree, so it runs on every hundredth step only.
        if (step % 100 == 0) {
            ASSERT_TRUE(treeValid(d)) << step;
            ASSERT_EQ(d.Count(), static_cast<int>(ref.size())) << step;
        }
    }
    ASSERT_TRUE(treeValid(d));
    const auto pairs = pairsOf(d);
    ASSERT_EQ(pairs.size(), ref.size());
    // The map orders its pairs by x and then y, as the dictionary does, so both can be walked in
    // step. Rounding strips the jitter from the stored keys.
    auto it = ref.begin();
    for (const auto& p : pairs) {
        EXPECT_EQ(static_cast<int>(std::lround(p.Key.X)), it->first.first);
        EXPECT_EQ(static_cast<int>(std::lround(p.Key.Y)), it->first.second);
        EXPECT_EQ(p.Value, it->second);
        ++it;
    }
}
