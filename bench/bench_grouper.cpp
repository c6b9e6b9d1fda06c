// Clustering of entity boxes at distance 1000: TGrouper::DoGroup beside
// single-linkage clustering with Boost.Geometry's R-tree and a union-find.
// Both must give the same clusters; the check runs once before timing.
#include "ExtractCADTool.h"
#include "Segment.h"

#include <benchmark/benchmark.h>

#include "SideBySide.h"
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <unordered_map>

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;

namespace {

// a small run: 20,000 entities
const int kEntities = sidebyside::Sized(1000000, 20000);
constexpr int kClusterSide = 18;  // 324 entities a cluster, about 3,100 clusters
// Neighbours in a cluster leave gaps of 500 in x (600 - 100) and 550 in y (600 - 50), so they join
// at 1000. A full cluster is 10,300 wide and the next starts 20,000 on, a gap of 9,700, so
// clusters stay apart.
constexpr double kEps = 1000;

// Built on the first call and kept until exit; this vector owns the entities, so the plain
// pointers from Raw() stay valid throughout the run.
std::vector<std::unique_ptr<TEntity>>& Entities()
{
    static std::vector<std::unique_ptr<TEntity>> e = [] {
        std::vector<std::unique_ptr<TEntity>> v;
        v.reserve(kEntities);
        const int perCluster = kClusterSide * kClusterSide;
        // Rounded up, so the last cluster may be partly filled: 20,000 entities give 62 clusters,
        // the last with 236, laid out 8 across.
        const int clusters = (kEntities + perCluster - 1) / perCluster;
        const int across = static_cast<int>(std::ceil(std::sqrt(double(clusters))));
        for (int i = 0; i < kEntities; ++i) {
            const int c = i / perCluster, k = i % perCluster;
            const double cx = (c % across) * 20000.0, cy = (c / across) * 20000.0;
            const double x = cx + (k % kClusterSide) * 600.0, y = cy + (k / kClusterSide) * 600.0;
            v.emplace_back(new TSegment({x, y}, {x + 100, y + 50}));
        }
        return v;
    }();
    return e;
}

std::vector<TEntity*> Raw()
{
    std::vector<TEntity*> r;
    for (auto& e : Entities())
        r.push_back(e.get());
    return r;
}

struct UnionFind {
    std::vector<int> p;
    explicit UnionFind(int n) : p(n) { std::iota(p.begin(), p.end(), 0); }
    int Find(int x)
    {
        // Path halving: each step points x at its grandparent and moves there. With 0->1->2->3,
        // Find(0) sets p[0] = 2, then p[2] = 3, and returns 3.
        while (p[x] != x)
            x = p[x] = p[p[x]];
        return x;
    }
    void Unite(int a, int b) { p[Find(a)] = Find(b); }
};

// Cluster root of every entity.
std::vector<int> RtreeClusters(const std::vector<TEntity*>& ents)
{
    std::vector<std::pair<BBox, int>> boxes;
    boxes.reserve(ents.size());
    for (size_t i = 0; i < ents.size(); ++i) {
        TARect r = ents[i]->Range();
        boxes.emplace_back(BBox(BPoint(r.X1(), r.Y1()), BPoint(r.X2(), r.Y2())), static_cast<int>(i));
    }
    // Built from the whole range at once, which packs the tree instead of inserting box by box.
    bgi::rtree<std::pair<BBox, int>, bgi::rstar<16>> tree(boxes.begin(), boxes.end());
    UnionFind uf(static_cast<int>(ents.size()));
    std::vector<std::pair<BBox, int>> hits;
    for (auto& [b, i] : boxes) {
        // Only the query box grows, so two boxes join when their gaps in x and in y are each at
        // most kEps. A box over x 0..100 asks for -1000..1100: it meets the neighbour at 600, not
        // the one at 1200.
        BBox g(BPoint(b.min_corner().get<0>() - kEps, b.min_corner().get<1>() - kEps),
               BPoint(b.max_corner().get<0>() + kEps, b.max_corner().get<1>() + kEps));
        hits.clear();
        // The hits include box i itself; uniting it with itself changes nothing.
        tree.query(bgi::intersects(g), std::back_inserter(hits));
        for (auto& h : hits)
            uf.Unite(i, h.second);
    }
    // Roots are read only after every union, since a later one could still change them. Which
    // member becomes the root is arbitrary, so compare roots only for equality.
    std::vector<int> root(ents.size());
    for (size_t i = 0; i < ents.size(); ++i)
        root[i] = uf.Find(static_cast<int>(i));
    return root;
}

void CheckSame()
{
    auto ents = Raw();
    std::vector<std::unique_ptr<TGroup>> groups;
    TGrouper::DoGroup(ents, groups, kEps);
    auto root = RtreeClusters(ents);
    std::unordered_map<TEntity*, int> index;
    for (size_t i = 0; i < ents.size(); ++i)
        index[ents[i]] = static_cast<int>(i);
    std::unordered_map<int, int> seen;
    size_t members = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        const int r = root[index[groups[g]->Entities().front()]];
        for (TEntity* e : groups[g]->Entities())
            if (root[index[e]] != r)
                sidebyside::Stop("clusters differ");
        // The loop above catches a group spanning two clusters; this catches two groups sharing
        // one root.
        if (!seen.emplace(r, static_cast<int>(g)).second)
            sidebyside::Stop("a cluster split in two");
        members += groups[g]->Entities().size();
    }
    sidebyside::Alter(members);
    // The checks above see only entities that are in some group, so a dropped one shows up only in
    // the total.
    if (members != ents.size())
        sidebyside::Stop("entities lost");
    std::fprintf(stderr, "%zu clusters, the same both ways\n", groups.size());
}

void BM_GrouperDoGroup(benchmark::State& state)
{
    auto ents = Raw();
    for (auto _ : state) {
        // Declared inside the loop, so freeing the groups is timed too, as the R-tree side's tree
        // and boxes are.
        std::vector<std::unique_ptr<TGroup>> groups;
        TGrouper::DoGroup(ents, groups, kEps);
        benchmark::DoNotOptimize(groups.size());
    }
}

void BM_RtreeUnionFind(benchmark::State& state)
{
    auto ents = Raw();
    for (auto _ : state) {
        auto root = RtreeClusters(ents);
        benchmark::DoNotOptimize(root.data());
    }
}

BENCHMARK(BM_GrouperDoGroup)->Unit(benchmark::kMillisecond)->Iterations(sidebyside::Rounds(3));
BENCHMARK(BM_RtreeUnionFind)->Unit(benchmark::kMillisecond)->Iterations(sidebyside::Rounds(3));

} // namespace

int main(int argc, char** argv)
{
    // Also builds the shared entities, which keeps that cost out of the benchmarks.
    CheckSame();
    benchmark::Initialize(&argc, argv);
    sidebyside::RunAll();
    return 0;
}
