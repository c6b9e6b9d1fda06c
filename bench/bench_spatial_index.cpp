// The drawing's quadtree index beside Boost.Geometry's R-tree (R*, 16 per
// node) over the same boxes.
//
// Box queries: a million segments added to the quadtree one by one (Add, as
// a drawing is edited), the R-tree bulk loaded (packed, the way it answers
// fastest); an R-tree filled by single inserts is shown beside them. Once
// more than 4,096 additions (and more than half its leaves) have come in
// since the last layout, the quadtree only keeps what is added aside, and
// the first query after that lays the whole tree out in one pass: so the
// tree the queries are timed on is one laid out in one pass, as the packed
// R-tree is, not one grown entry by entry. That layout happens in the
// checking query before any timing. 1000 query boxes of 5000 x 5000 in a
// world of 10^6 x 10^6 (about 25 hits each). The query clocks hold the
// queries alone (5 x 1000 boxes a round and side), on indexes built before.
//
// Adding one by one: boxes that sweep outwards from a corner (a drawing read
// in the order it was drawn), so the root keeps having to take in more, at
// 10,000, 100,000 and 1,000,000 items, beside the R-tree's inserts of the same
// boxes. Each side's clock covers making the empty index, adding every item,
// answering one query box (a drawing read is then looked at; work an index
// leaves for later is paid there: for the quadtree the one-pass layout of
// what was added since it last laid itself out) and freeing it again. Both
// sides take their memory again from what the last round gave back (Boost
// through the heap, the quadtree through the large blocks it keeps): these
// are warm fills, a program loading drawing after drawing. A user's first
// load meets fresh memory instead, whose pages the system hands out as they
// are first touched: each side's first fill of each size is also timed, in
// a process of its own forked before this one has made any index (median of
// three, the sides in turns), and kept beside the warm rounds with its ratio
// to Boost's first fill and its growth from 10,000 items; those are shown,
// the goal is judged on the warm rounds.
//
// Before any timing, every query box gets the same set of items from every
// side, or the program stops with exit code 1 (the check is printed). The
// judged figures run the two sides in turns (A B A B ...), take the ratio of
// the median times and come last:
//   box query: Boost's time over ours, so above 1 means ours is faster (goal >= 1.0);
//   adding: our time per item at 1,000,000 items over that at 10,000 (goal <= 1.5).
#include "BasicFigures.h"
#include "SceneQueryer2D.h"

#include <benchmark/benchmark.h>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "SideBySide.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using BValue = std::pair<BBox, TEntity*>;
using BTree = bgi::rtree<BValue, bgi::rstar<16>>;
using TQuad = TQuadTreeSceneQueryer2D<TEntity>;

namespace {

// a small run: a hundredth of the segments on a hundredth of the world (as dense)
const int Entities = sidebyside::Sized(1000000, 10000);
const double World = sidebyside::Sized(1e6, 1e5);
constexpr double QuerySize = 5000;

BBox ToBox(const TARect& r) { return BBox(BPoint(r.X1(), r.Y1()), BPoint(r.X2(), r.Y2())); }

BValue ValueOf(TSegment* s) { return BValue(ToBox(s->Range()), s); }

std::vector<TEntity*> Sorted(std::vector<TEntity*> items)
{
    std::sort(items.begin(), items.end());
    return items;
}

std::vector<TEntity*> Sorted(const std::vector<BValue>& values)
{
    std::vector<TEntity*> items;
    for (const BValue& v : values)
        items.push_back(v.second);
    return Sorted(std::move(items));
}

// The same set of items for every box from the quadtree and each R-tree, or the program stops:
// a time over wrong answers proves nothing. Returns the hits of all boxes.
size_t CheckSameAnswers(const char* what, TQuad& quad, const std::vector<const BTree*>& trees,
                        const std::vector<TARect>& boxes)
{
    size_t hits = 0, mismatches = 0;
    std::vector<TEntity*> a;
    for (const TARect& q : boxes) {
        quad.Query(q, a);
        hits += a.size();
        std::vector<TEntity*> mine = Sorted(a);
        if (&q == &boxes.front())
            sidebyside::Alter(mine);
        for (const BTree* t : trees) {
            std::vector<BValue> b;
            t->query(bgi::intersects(ToBox(q)), std::back_inserter(b));
            mismatches += mine != Sorted(b);
        }
    }
    std::printf("%s: %zu boxes, %zu hits, %zu boxes answered differently\n", what, boxes.size(), hits, mismatches);
    std::fflush(stdout);
    if (mismatches > 0)
        sidebyside::Stop(std::string(what) + ": the quadtree and the R-tree answer differently");
    return hits;
}

struct Scene {
    std::vector<std::unique_ptr<TSegment>> segs;
    TQuad quad{std::make_shared<TAABBGetter>()};
    BTree rtree;
    BTree insertedRtree;
    std::vector<TARect> queries;

    Scene()
    {
        std::mt19937_64 rng(20);
        std::uniform_real_distribution<double> pos(0, World), len(-100, 100);
        segs.reserve(Entities);
        std::vector<BValue> values;
        values.reserve(Entities);
        for (int i = 0; i < Entities; ++i) {
            const TVec2 a(pos(rng), pos(rng));
            segs.push_back(std::make_unique<TSegment>(a, a + TVec2(len(rng), len(rng))));
            values.push_back(ValueOf(segs.back().get()));
        }
        for (auto& s : segs)
            quad.Add(s.get());
        rtree = BTree(values.begin(), values.end());  // packed bulk load
        for (const BValue& v : values)
            insertedRtree.insert(v);
        for (int i = 0; i < 1000; ++i) {
            const double x = pos(rng), y = pos(rng);
            queries.emplace_back(x, y, x + QuerySize, y + QuerySize);
        }
        CheckSameAnswers("box queries on 1000000 segments", quad, {&rtree, &insertedRtree}, queries);
    }
};

Scene& TheScene()
{
    static Scene scene;
    return scene;
}

// All query boxes once; the hits, so that no side's work can be left out.
size_t QueryAll(TQuad& quad, const std::vector<TARect>& boxes, std::vector<TEntity*>& found)
{
    size_t hits = 0;
    for (const TARect& q : boxes) {
        quad.Query(q, found);
        hits += found.size();
    }
    return hits;
}

size_t QueryAll(const BTree& rtree, const std::vector<TARect>& boxes, std::vector<BValue>& found)
{
    size_t hits = 0;
    for (const TARect& q : boxes) {
        found.clear();
        rtree.query(bgi::intersects(ToBox(q)), std::back_inserter(found));
        hits += found.size();
    }
    return hits;
}

void BM_QuadTreeBoxQuery(benchmark::State& state)
{
    Scene& s = TheScene();
    std::vector<TEntity*> found;
    size_t i = 0, hits = 0;
    for (auto _ : state) {
        s.quad.Query(s.queries[i++ % s.queries.size()], found);
        hits += found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void QueryRTree(benchmark::State& state, const BTree& rtree)
{
    Scene& s = TheScene();
    std::vector<BValue> found;
    size_t i = 0, hits = 0;
    for (auto _ : state) {
        const TARect& q = s.queries[i++ % s.queries.size()];
        found.clear();
        rtree.query(bgi::intersects(ToBox(q)), std::back_inserter(found));
        hits += found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void BM_BoostRTreeBoxQuery(benchmark::State& state) { QueryRTree(state, TheScene().rtree); }

void BM_BoostRTreeInsertedBoxQuery(benchmark::State& state) { QueryRTree(state, TheScene().insertedRtree); }

// A round an iteration: all query boxes five times on the bulk-loaded R-tree,
// then on the quadtree. The time shown is the quadtree's.
void BM_QueryRatio(benchmark::State& state)
{
    Scene& s = TheScene();
    std::vector<TEntity*> mine;
    std::vector<BValue> theirs;
    std::vector<double> a, b, r;
    for (auto _ : state) {
        size_t ha = 0, hb = 0;
        const double boost = sidebyside::Seconds([&] {
            for (int k = 0; k < 5; ++k)
                ha += QueryAll(s.rtree, s.queries, theirs);
        });
        const double quad = sidebyside::Seconds([&] {
            for (int k = 0; k < 5; ++k)
                hb += QueryAll(s.quad, s.queries, mine);
        });
        if (ha != hb)
            sidebyside::Stop("box queries: " + std::to_string(hb) + " hits against " + std::to_string(ha));
        a.push_back(boost);
        b.push_back(quad);
        r.push_back(boost / quad);
        state.SetIterationTime(quad);
    }
    const sidebyside::TResult t{sidebyside::Median(a), sidebyside::Median(b), sidebyside::Median(r), int(r.size())};
    state.counters["speed_vs_boost"] = t.Ratio();
    sidebyside::Keep("box query speed on 1000000 segments (Boost's time / ours; 5000 queries a round)",
                     "Boost R-tree bulk loaded", "quadtree", t, ">= 1.0x");
}

// Boxes of a sweep outwards: each a little further from the origin than the last.
std::vector<std::unique_ptr<TSegment>> SweepOutwards(int count)
{
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(0, 1), len(-20, 20);
    std::vector<std::unique_ptr<TSegment>> segs;
    segs.reserve(count);
    for (int i = 0; i < count; ++i) {
        const double reach = 100.0 + 10.0 * i;
        const TVec2 a(reach * unit(rng), reach * unit(rng));
        segs.push_back(std::make_unique<TSegment>(a, a + TVec2(len(rng), len(rng))));
    }
    return segs;
}

// Seconds per item of making an index, adding every item one by one and
// freeing it, repeated until a million items have gone in, so that every size
// is timed over the same work.
const size_t ItemsPerTiming = sidebyside::Sized<size_t>(1000000, 10000);

// Each returns the hits of its query boxes, for the caller to compare.
double QuadSecondsPerItem(const std::vector<std::unique_ptr<TSegment>>& segs, const TARect& look, size_t& hits)
{
    const size_t repeats = std::max<size_t>(1, ItemsPerTiming / segs.size());
    hits = 0;
    std::vector<TEntity*> found;
    const double s = sidebyside::Seconds([&] {
        for (size_t k = 0; k < repeats; ++k) {
            TQuad quad{std::make_shared<TAABBGetter>()};
            for (const auto& seg : segs)
                quad.Add(seg.get());
            quad.Query(look, found);
            hits += found.size();
        }
    });
    return s / static_cast<double>(repeats * segs.size());
}

double BoostSecondsPerItem(const std::vector<std::unique_ptr<TSegment>>& segs, const TARect& look, size_t& hits)
{
    const size_t repeats = std::max<size_t>(1, ItemsPerTiming / segs.size());
    hits = 0;
    std::vector<BValue> found;
    const double s = sidebyside::Seconds([&] {
        for (size_t k = 0; k < repeats; ++k) {
            BTree tree;
            for (const auto& seg : segs)
                tree.insert(ValueOf(seg.get()));
            found.clear();
            tree.query(bgi::intersects(ToBox(look)), std::back_inserter(found));
            hits += found.size();
        }
    });
    return s / static_cast<double>(repeats * segs.size());
}

// Query boxes over the swept area: small ones near the start, larger ones further out.
std::vector<TARect> SweepQueries(int count)
{
    std::mt19937_64 rng(8);
    std::uniform_real_distribution<double> unit(0, 1);
    const double reach = 100.0 + 10.0 * count;
    std::vector<TARect> boxes;
    for (int i = 0; i < 300; ++i) {
        const double x = reach * unit(rng), y = reach * unit(rng), w = reach * 0.02 * unit(rng);
        boxes.emplace_back(x, y, x + w, y + w);
    }
    boxes.emplace_back(-1e9, -1e9, 1e9, 1e9);
    return boxes;
}

// The seconds per item of fill in a fresh child process: the items made,
// then the clock around making the index, adding every item, one query and
// freeing it, as QuadSecondsPerItem and BoostSecondsPerItem do once. The
// child makes no other index first, so its index is built on memory this
// process has not used before. Stops the program when the child fails.
template <class Fill>
double FirstFillInChild(int n, Fill fill, size_t& hits)
{
    int fds[2];
    if (pipe(fds) != 0)
        sidebyside::Stop("first fill: no pipe");
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0)
        sidebyside::Stop("first fill: no child process");
    if (pid == 0) {
        close(fds[0]);
        const auto segs = SweepOutwards(n);
        const TARect look = SweepQueries(n)[0];
        size_t found = 0;
        double s = 0;
        fill(segs, look, found, s);
        const double out[2] = {s / n, double(found)};
        const bool ok = write(fds[1], out, sizeof out) == ssize_t(sizeof out);
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    double in[2] = {0, 0};
    const bool got = read(fds[0], in, sizeof in) == ssize_t(sizeof in);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        sidebyside::Stop("first fill of " + std::to_string(n) + " items: the child process failed");
    hits = size_t(in[1]);
    return in[0];
}

// Each side's first fill of n items on fresh memory, in turns, three times
// each; the medians in seconds per item (quadtree, Boost).
std::pair<double, double> FirstFills(int n)
{
    std::vector<double> quad, boost;
    for (int k = 0; k < 3; ++k) {
        size_t qh = 0, bh = 0;
        quad.push_back(FirstFillInChild(n, [](const auto& segs, const TARect& look, size_t& hits, double& s) {
            std::vector<TEntity*> found;
            s = sidebyside::Seconds([&] {
                TQuad quad{std::make_shared<TAABBGetter>()};
                for (const auto& seg : segs)
                    quad.Add(seg.get());
                quad.Query(look, found);
                hits = found.size();
            });
        }, qh));
        boost.push_back(FirstFillInChild(n, [](const auto& segs, const TARect& look, size_t& hits, double& s) {
            std::vector<BValue> found;
            s = sidebyside::Seconds([&] {
                BTree tree;
                for (const auto& seg : segs)
                    tree.insert(ValueOf(seg.get()));
                tree.query(bgi::intersects(ToBox(look)), std::back_inserter(found));
                hits = found.size();
            });
        }, bh));
        if (qh != bh)
            sidebyside::Stop("first fill: " + std::to_string(qh) + " hits against " + std::to_string(bh));
    }
    return {sidebyside::Median(quad), sidebyside::Median(boost)};
}

// A round an iteration: at each size the quadtree, then the R-tree. Kept:
// ours against the R-tree's at each size (shown), and ours at the larger
// sizes against ours at 10,000 (judged). The time shown is the quadtree's at
// the largest size.
void BM_AddOneByOne(benchmark::State& state)
{
    const int sizes[] = {sidebyside::Sized(10000, 1000), sidebyside::Sized(100000, 3000), sidebyside::Sized(1000000, 10000)};
    std::vector<std::vector<std::unique_ptr<TSegment>>> swept;
    std::vector<TARect> looks;
    // The answers checked, and the first fills timed, in child processes:
    // this one makes no index before its warm rounds.
    std::fflush(stdout);
    if (const pid_t pid = fork(); pid == 0) {
        for (int n : sizes) {
            const auto segs = SweepOutwards(n);
            TQuad quad{std::make_shared<TAABBGetter>()};
            BTree tree;
            for (const auto& seg : segs) {
                quad.Add(seg.get());
                tree.insert(ValueOf(seg.get()));
            }
            CheckSameAnswers(("added one by one, " + std::to_string(n) + " items").c_str(), quad, {&tree},
                             SweepQueries(n));
        }
        std::fflush(stdout);
        _exit(0);
    } else {
        int status = 1;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            sidebyside::Stop("adding one by one: the quadtree and the R-tree answer differently");
    }
    std::vector<std::pair<double, double>> firstFills;
    for (int n : sizes) {
        firstFills.push_back(FirstFills(n));
        std::printf("first fill of %d items on fresh memory (medians of 3 in child processes): quadtree %.4f s, Boost "
                    "%.4f s per million items\n",
                    n, 1e6 * firstFills.back().first, 1e6 * firstFills.back().second);
    }
    for (int n : sizes) {
        swept.push_back(SweepOutwards(n));
        looks.push_back(SweepQueries(n)[0]);
    }
    constexpr size_t n = std::size(sizes);
    std::vector<double> quad[n], boost[n], vsBoost[n], vsSmallest[n];
    for (auto _ : state) {
        double q[n];
        for (size_t i = 0; i < n; ++i) {
            size_t qh = 0, bh = 0;
            q[i] = QuadSecondsPerItem(swept[i], looks[i], qh);
            const double b = BoostSecondsPerItem(swept[i], looks[i], bh);
            if (qh != bh)
                sidebyside::Stop("adding one by one: " + std::to_string(qh) + " hits against " + std::to_string(bh));
            quad[i].push_back(q[i]);
            boost[i].push_back(b);
            vsBoost[i].push_back(q[i] / b);
        }
        for (size_t i = 1; i < n; ++i)
            vsSmallest[i].push_back(q[i] / q[0]);
        state.SetIterationTime(q[n - 1] * static_cast<double>(sizes[n - 1]));
    }
    // Times are printed per million items added (seconds), the same figure as microseconds per item.
    const int rounds = static_cast<int>(quad[0].size());
    for (size_t i = 0; i < n; ++i) {
        const sidebyside::TResult t{1e6 * sidebyside::Median(quad[i]), 1e6 * sidebyside::Median(boost[i]),
                                    sidebyside::Median(vsBoost[i]), rounds};
        state.counters["us_per_item_" + std::to_string(sizes[i])] = t.A;
        sidebyside::Keep("warm fill, adding one by one at " + std::to_string(sizes[i]) +
                             " items, per million items added (ours / Boost's)",
                         "quadtree", "Boost R-tree", t, "shown only");
    }
    for (size_t i = 0; i < n; ++i) {
        const auto [q, b] = firstFills[i];
        sidebyside::Keep("first fill on fresh memory, adding one by one at " + std::to_string(sizes[i]) +
                             " items, per million items added (ours / Boost's; medians of 3 in child processes)",
                         "quadtree", "Boost R-tree", {1e6 * q, 1e6 * b, 0, 3}, "shown only");
        sidebyside::Keep("quadtree's first fill on fresh memory at " + std::to_string(sizes[i]) +
                             " items beside its warm fill, per million items",
                         "first fill", "warm rounds' median",
                         sidebyside::TResult{1e6 * q, 1e6 * sidebyside::Median(quad[i]), 0, rounds}, "shown only");
    }
    for (size_t i = 1; i < n; ++i) {
        const auto [q, b] = firstFills[i];
        sidebyside::Keep("quadtree's first fill on fresh memory, per million items, at " + std::to_string(sizes[i]) +
                             " items / at 10000 (Boost's: " +
                             std::to_string(b / firstFills[0].second).substr(0, 4) + "x)",
                         ("quadtree at " + std::to_string(sizes[i])).c_str(), "quadtree at 10000",
                         {1e6 * q, 1e6 * firstFills[0].first, 0, 3}, "shown only");
    }
    for (size_t i = 1; i < n; ++i) {
        const sidebyside::TResult t{1e6 * sidebyside::Median(quad[i]), 1e6 * sidebyside::Median(quad[0]),
                                    sidebyside::Median(vsSmallest[i]), rounds};
        sidebyside::Keep("quadtree's warm fill, adding one by one, per million items added, at " +
                             std::to_string(sizes[i]) + " items / at 10000",
                         ("quadtree at " + std::to_string(sizes[i])).c_str(), "quadtree at 10000", t, "<= 1.5x");
    }
}

}  // namespace

// First, so that the children of its first fills are forked before any index is made.
BENCHMARK(BM_AddOneByOne)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(sidebyside::Rounds(5));
BENCHMARK(BM_QuadTreeBoxQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoostRTreeBoxQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoostRTreeInsertedBoxQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryRatio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(sidebyside::Rounds(21));

int main(int argc, char** argv)
{
    return sidebyside::Main(argc, argv);
}
