/*
 * Checks the shortest path search of TDijkstra on small networks with worked lengths, then against
 * a plain search written here, on random grids and across edits of one network. The comparison
 * takes in the path, the order in which nodes are settled and the distances, so ties must fall the
 * same way too. Both searches write the length of a connection into its Value, and TDijkstra
 * leaves a record in the AddObj of the nodes. A result read from the nodes is thus that of the
 * latest run.
 */
#include "Dijkstra.h"
#include "NodeTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace {

// The plain search the fast one must equal: a linear scan of the open records
// in list order for the next one, each record carrying a copy of its path.
struct TRefResult {
    // Runs from the start to the target, both included; empty when they are the same node or the
    // target cannot be reached.
    std::vector<TConectNode*> path;
    // In the order their distances became final, the start first; unreachable nodes are missing.
    std::vector<TConectNode*> settled;
    std::vector<double> value;  // per list index
};

// node2 must be in Nodes or be node1 itself, since its record is used without a check. node1 may
// come from outside. The Value of the connections of the listed nodes is overwritten.
TRefResult ReferenceSearch(TConectNodeList& Nodes, TConectNode* node1, TConectNode* node2)
{
    struct TRec {
        TConectNode* node;
        // Stands for not reached. The pick below asks for less than this, so such a record is
        // never chosen.
        double value = 1e199;
        // The records before this one, without itself.
        std::vector<TRec*> path;
    };
    TRefResult res;
    const int n = Nodes.GetCount();
    // One more than the list holds, as a start from outside needs its own record. The vector must
    // not grow later, because recOf, U and the paths keep pointers into it.
    std::vector<TRec> recs(static_cast<size_t>(n) + 1);
    std::unordered_map<TConectNode*, TRec*> recOf;
    for (int i = 0; i < n; ++i) {
        TConectNode* node = Nodes.GetNodeItems(i);
        for (TNextNodeVect& v : node->NextNodes())
            v.Value = TDijkstra::ConnectionLength(node, v);
    }
    TRec* start = &recs[0];
    start->node = node1;
    start->value = 0;
    recOf[node1] = start;
    std::vector<TRec*> U;
    size_t k = 1;
    // U is filled in list order, which is what decides between equal distances later.
    for (int i = 0; i < n; ++i) {
        TConectNode* node = Nodes.GetNodeItems(i);
        if (node == node1)
            continue;
        recs[k].node = node;
        recOf[node] = &recs[k];
        U.push_back(&recs[k++]);
    }
    res.settled.push_back(node1);
    TRec* R = start;
    while (true) {
        for (const TNextNodeVect& v : R->node->NextNodes()) {
            const auto it = recOf.find(v.Node);
            if (it == recOf.end())
                continue;  // a target outside the list
            TRec* T = it->second;
            // The comparison is strict: a second way of equal length does not replace the one
            // found first.
            if (R->value + v.Value < T->value) {
                T->value = R->value + v.Value;
                T->path = R->path;
                T->path.push_back(R);
            }
        }
        int pick = -1;
        double best = 1e199;
        // Again strict, so the earliest in the list wins a tie; erase keeps the order of the rest.
        for (size_t i = 0; i < U.size(); ++i)
            if (U[i]->value < best) {
                best = U[i]->value;
                pick = static_cast<int>(i);
            }
        // What is still open cannot be reached from the start.
        if (pick < 0)
            break;
        R = U[static_cast<size_t>(pick)];
        U.erase(U.begin() + pick);
        res.settled.push_back(R->node);
        // With no open records left, following the connections of the last node could improve
        // nothing.
        if (U.empty())
            break;
    }
    TRec* T = recOf[node2];
    for (TRec* r : T->path)
        res.path.push_back(r->node);
    // An empty path stays empty; otherwise node2 is added, as its record holds just the nodes
    // before it.
    if (!res.path.empty())
        res.path.push_back(node2);
    for (int i = 0; i < n; ++i)
        res.value.push_back(recOf[Nodes.GetNodeItems(i)]->value);
    return res;
}

TConectNode* At(TConectNodeList& l, double x, double y) { return l.FindNode(TVec2(x, y), 1, 0); }

} // namespace

TEST(Dijkstra, SameNodeAndUnreachableTarget)
{
    TConectNodeList l;
    Link(l, {0, 0}, {1000, 0});
    Link(l, {1000, 0}, {2000, 0});
    l.AddStartPoint(TVec2(0, 9000), 0, 0, 0);
    // The path starts out filled to show that a failed search empties it.
    std::vector<TConectNode*> path{At(l, 0, 0)};
    TDijkstra d;
    EXPECT_FALSE(d.GetMinPath(&l, At(l, 0, 0), At(l, 0, 0), path));
    EXPECT_TRUE(path.empty());
    EXPECT_FALSE(d.GetMinPath(&l, At(l, 0, 0), At(l, 0, 9000), path));
    EXPECT_TRUE(path.empty());
    // The search does not end at the target; the three linked nodes are settled and the lone one
    // at (0, 9000) is not.
    EXPECT_EQ(d.Settled().size(), 3u);  // every reachable node, the start first
    EXPECT_TRUE(TDijkstra::GetMinPathList(&l, At(l, 0, 0), At(l, 2000, 0), path));
    EXPECT_EQ(path, (std::vector<TConectNode*>{At(l, 0, 0), At(l, 1000, 0), At(l, 2000, 0)}));
}

// An arc of radius 10 over a chord of 10 spans 2 * asin(0.5) = 60 degrees and is 10 * pi / 3 =
// 10.472 long. Radius 5 cannot span a chord of 50, so it counts as 25, a half circle of 25 * pi.
// The 99 given to the links must be gone after the search.
TEST(Dijkstra, LengthsOverwriteValuesAndRecordsSitInAddObj)
{
    TConectNodeList l;
    l.InDotSize = 1;
    Link(l, {0, 0}, {10, 0}, 99);         // straight: 10
    Link(l, {0, 0}, {0, 10}, 99, 10);     // arc radius 10 over 10: 60 degrees
    Link(l, {10, 0}, {20, 0}, 99, -10);
    Link(l, {0, 10}, {50, 10}, 99, 5);    // radius below half the chord: raised, half circle
    TDijkstra d;
    std::vector<TConectNode*> path;
    d.GetMinPath(&l, At(l, 0, 0), At(l, 20, 0), path);
    TConectNode* o = At(l, 0, 0);
    EXPECT_DOUBLE_EQ(o->NextNodes()[0].Value, 10);
    EXPECT_NEAR(o->NextNodes()[1].Value, 10.472, 5e-4);
    EXPECT_NEAR(At(l, 10, 0)->NextNodes()[1].Value, 10.472, 5e-4);
    EXPECT_NEAR(At(l, 20, 0)->NextNodes()[0].Value, 10.472, 5e-4);  // the back connection, radius +10
    EXPECT_NEAR(At(l, 0, 10)->NextNodes()[1].Value, M_PI * 25, 1e-9);
    for (int i = 0; i < l.Count(); ++i) {
        auto* rec = static_cast<TPathNode*>(l.GetNodeItems(i)->AddObj);
        ASSERT_TRUE(rec);
        EXPECT_EQ(rec->Node, l.GetNodeItems(i));
        // The mark is set on the start alone, even though the search went through other nodes.
        EXPECT_EQ(rec->IsPass, l.GetNodeItems(i) == o);
    }
    auto* end = static_cast<TPathNode*>(At(l, 20, 0)->AddObj);
    // 10 for the straight link plus 10.472 for the arc. The path of the record holds the two nodes
    // before it, not the end itself.
    EXPECT_NEAR(end->Value, 20.472, 5e-4);
    ASSERT_EQ(end->Path().size(), 2u);
    EXPECT_EQ(end->Path()[0]->Node, o);
}

TEST(Dijkstra, TiesFollowSettlingOrder)
{
    // A square: two paths of equal length from s to t. The one through the
    // node settled first (the earlier in the list) wins.
    for (bool bFirst : {true, false}) {
        // The nodes are put in by hand before linking, to fix their order in the list.
        TConectNodeList l;
        l.AddStartPoint(TVec2(0, 0), 0, 0, 0);
        if (bFirst) {
            l.AddStartPoint(TVec2(1000, 0), 0, 0, 0);
            l.AddStartPoint(TVec2(0, 1000), 0, 0, 0);
        } else {
            l.AddStartPoint(TVec2(0, 1000), 0, 0, 0);
            l.AddStartPoint(TVec2(1000, 0), 0, 0, 0);
        }
        // The link to (0, 1000) is made first in both rounds, so the order of the connections
        // cannot be what decides the tie.
        Link(l, {0, 0}, {0, 1000});
        Link(l, {0, 0}, {1000, 0});
        Link(l, {1000, 0}, {1000, 1000});
        Link(l, {0, 1000}, {1000, 1000});
        std::vector<TConectNode*> path;
        ASSERT_TRUE(TDijkstra::GetMinPathList(&l, At(l, 0, 0), At(l, 1000, 1000), path));
        ASSERT_EQ(path.size(), 3u);
        EXPECT_EQ(path[1], bFirst ? At(l, 1000, 0) : At(l, 0, 1000));
    }
}

TEST(Dijkstra, FastSearchEqualsTheReferenceOnRandomNetworks)
{
    // The fixed seed repeats the same networks, so a failing round can be run again.
    std::mt19937 rng(42);
    for (int round = 0; round < 60; ++round) {
        TConectNodeList l;
        l.InDotSize = 1;
        const int side = 3 + round % 6;
        std::uniform_int_distribution<int> coin(0, 3), pick(0, side - 1), rad(0, 2);
        // A grid with gaps, unit steps (many equal lengths), some arcs and some diagonals.
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                // About two thirds of the cells are straight and the rest bend to either side. A
                // radius of 60 is above half the step of 100, so it is used as given.
                const double r = rad(rng) == 0 ? (coin(rng) < 2 ? 60 : -60) : 0;
                if (x + 1 < side && coin(rng) > 0)
                    Link(l, {x * 100.0, y * 100.0}, {(x + 1) * 100.0, y * 100.0}, 0, r);
                if (y + 1 < side && coin(rng) > 0)
                    Link(l, {x * 100.0, y * 100.0}, {x * 100.0, (y + 1) * 100.0}, 0, -r);
                if (x + 1 < side && y + 1 < side && coin(rng) == 0)
                    Link(l, {x * 100.0, y * 100.0}, {(x + 1) * 100.0, (y + 1) * 100.0});
            }
        if (l.Count() < 2)
            continue;
        for (int q = 0; q < 5; ++q) {
            TConectNode* a = l.GetNodeItems(pick(rng) % l.Count());
            // pick stays below side, so the factor 7 spreads the targets further over the list.
            // Start and target may coincide; both searches must then give an empty path.
            TConectNode* b = l.GetNodeItems(pick(rng) * 7 % l.Count());
            const TRefResult ref = ReferenceSearch(l, a, b);
            TDijkstra d;
            std::vector<TConectNode*> path;
            const bool ok = d.GetMinPath(&l, a, b, path);
            EXPECT_EQ(ok, !ref.path.empty());
            EXPECT_EQ(path, ref.path) << "round " << round;
            std::vector<TConectNode*> settled;
            for (TPathNode* r : d.Settled())
                settled.push_back(r->Node);
            EXPECT_EQ(settled, ref.settled) << "round " << round;
            // Compared without tolerance: on equal paths both searches add the same lengths in the
            // same order.
            for (int i = 0; i < l.Count(); ++i)
                EXPECT_EQ(static_cast<TPathNode*>(l.GetNodeItems(i)->AddObj)->Value, ref.value[static_cast<size_t>(i)]);
        }
    }
}

// One search object kept across edits of its network, as a caller asking
// many paths does: every answer must be the one a fresh search gives on the
// network as it stands, whatever was changed in place since the last run.
TEST(Dijkstra, KeptSearchFollowsEveryEditOfTheNetwork)
{
    TConectNodeList l;
    l.InDotSize = 1;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            if (x + 1 < 5)
                Link(l, {x * 100.0, y * 100.0}, {(x + 1) * 100.0, y * 100.0}, 0, (x + y) % 3 == 0 ? 60 : 0);
            if (y + 1 < 5)
                Link(l, {x * 100.0, y * 100.0}, {x * 100.0, (y + 1) * 100.0});
        }
    TConectNodeList other;  // holds nodes taken out of l, and a start from elsewhere
    other.InDotSize = 1;
    TConectNode* stranger = other.AddStartPoint(TVec2(-100, 0), 0, 0, 0);
    // The connection leads one way, into the network, and stranger is not in l. The search thus
    // has to cope with a start that has no place in the list.
    stranger->AddEndPoint(At(l, 0, 0), 0, 0, 0);
    TConectNode* taken = nullptr;
    // The edits build on one another and find nodes by the positions left by earlier ones, so
    // their order matters: the connection added to (400, 400) is the one removed next, and taken
    // is set before it is moved and put back.
    const std::vector<std::pair<const char*, std::function<void()>>> edits{
        {"nothing", [] {}},
        {"a node moved", [&] { At(l, 200, 200)->Pos = TVec2(250, 180); }},
        {"a radius changed", [&] { At(l, 0, 0)->NextNodes()[0].Radius = -55; }},
        {"a connection added", [&] { At(l, 0, 0)->AddEndPoint(At(l, 400, 400), 0, 0, 0); }},
        {"a connection removed", [&] { At(l, 0, 0)->RemoveNextNode(At(l, 400, 400)); }},
        {"a connection led elsewhere", [&] { At(l, 100, 0)->MoveNextNode(At(l, 200, 0), At(l, 300, 400)); }},
        {"a node taken out of the list",
         [&] {
             taken = At(l, 100, 100);
             l.Extract(taken);
             other.UpdateItem(taken);
         }},
        {"the node outside moved", [&] { taken->Pos = TVec2(120, 90); }},
        {"the node back at the end of the list",
         [&] {
             other.Extract(taken);
             l.UpdateItem(taken);
         }},
        {"a node moved to the end of the list",
         [&] {
             // Positions and connections stay as they were; what changes is the place in the list,
             // and with it the outcome of ties.
             TConectNode* n = At(l, 0, 100);
             l.Extract(n);
             l.UpdateItem(n);
         }},
        {"a node added", [&] { Link(l, {400, 400}, {600, 400}, 0, 150); }},
    };
    // Lives outside the loop on purpose, so that whatever it keeps from one run meets the next
    // edit.
    TDijkstra d;
    for (const auto& [what, edit] : edits) {
        edit();
        // the start from elsewhere last: the first run after the edit finds what it left
        std::vector<TConectNode*> starts;
        for (int i = 0; i < l.Count(); i += 4)
            starts.push_back(l.GetNodeItems(i));
        starts.push_back(stranger);
        for (TConectNode* a : starts) {
            // Targets move back half as fast as the starts move on. With 25 nodes, start 4 gets
            // target 22, and start 16 gets itself, which covers the empty path.
            TConectNode* b = l.GetNodeItems(l.Count() - 1 - (a == stranger ? 0 : l.IndexOf(a) / 2));
            std::vector<TConectNode*> path;
            const bool ok = d.GetMinPath(&l, a, b, path);
            // Lengths, distances and settled nodes are read before ReferenceSearch runs. It writes
            // the lengths anew and would hide one that the kept search had left out of date.
            for (int i = 0; i < l.Count(); ++i)
                for (const TNextNodeVect& v : l.GetNodeItems(i)->NextNodes())
                    ASSERT_EQ(v.Value, TDijkstra::ConnectionLength(l.GetNodeItems(i), v)) << what;
            std::vector<double> values;
            for (int i = 0; i < l.Count(); ++i)
                values.push_back(static_cast<TPathNode*>(l.GetNodeItems(i)->AddObj)->Value);
            std::vector<TConectNode*> settled;
            for (TPathNode* r : d.Settled())
                settled.push_back(r->Node);
            const TRefResult ref = ReferenceSearch(l, a, b);
            EXPECT_EQ(ok, !ref.path.empty()) << what;
            EXPECT_EQ(path, ref.path) << what;
            EXPECT_EQ(settled, ref.settled) << what;
            EXPECT_EQ(values, ref.value) << what;
        }
    }
}
