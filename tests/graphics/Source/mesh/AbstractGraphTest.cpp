/*
 * Tests a graph of numbered nodes whose links carry a direction, and the walks over it. BiConnect
 * links both nodes, forward at one and backward at the other, and the walks report to a visitor
 * that writes ids and notices into one string, so a single comparison fixes order and notices
 * together. Further cases cover deleting, merging and disconnecting. Graphs that a walk or an edit
 * cannot handle have to end in a failed assertion.
 */
#include "AbstractGraph.h"
#include "MeshTestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Writes visits as ids and notices as "N" and "E".
class TRecorder : public TAdjoinNodeVisitor {
public:
    // Ids are written without a separator, so "N1011" is a notice followed by nodes 10 and 11.
    void Visit(TAdjoinNode* Node) override { Log += std::to_string(Node->Id()); }
    void Notify(TANVNotification msg) override { Log += msg == anvNewConnection ? "N" : "E"; }
    std::string Log;
};

// 1 -> 2 -> 3 -> 4 -> 5 -> 1 forward.
void Loop(TAdjoinGraph& g)
{
    for (int i = 1; i <= 4; ++i)
        g.BiConnect(i, i + 1, true);
    g.BiConnect(5, 1, true);
}

TEST(AdjoinGraph, NodesStayInIdOrderAndFirstFlagsWin)
{
    TAdjoinGraph g;
    for (int id : {7, 3, 9, 1})
        g.AddUnique(id);
    ASSERT_EQ(g.GetCount(), 4);
    std::vector<int> ids;
    for (int p = 0; p < g.GetCount(); ++p)
        ids.push_back(g.GetNodeByPos(p)->Id());
    EXPECT_EQ(ids, (std::vector<int>{1, 3, 7, 9}));
    EXPECT_EQ(g.AddUnique(3), g.GetNodeById(3));
    EXPECT_EQ(g.GetNodeById(4), nullptr);

    g.BiConnect(1, 2, true);
    // The pair is already linked, so the opposite direction is ignored and no second neighbour
    // appears.
    g.BiConnect(1, 2, false);
    EXPECT_EQ(g.GetNodeById(1)->NeighborCnt(), 1);
    EXPECT_TRUE(g.GetNodeById(1)->GetClockWise(0));
    EXPECT_FALSE(g.GetNodeById(2)->GetClockWise(0));

    // A node object with a new id is taken in as it is. For an id already present the graph
    // returns its own node and does not keep the one passed, so the second can live on the stack.
    auto* own = new TAdjoinNode(20, &g);
    EXPECT_EQ(g.AddUnique(own), own);
    TAdjoinNode other(20, &g);
    EXPECT_EQ(g.AddUnique(&other), own);
}

TEST(AdjoinGraph, WalksFollowTheForwardLinks)
{
    TAdjoinGraph g;
    Loop(g);
    struct Case {
        const char* what;
        std::function<void(TAdjoinGraph&, TRecorder&)> walk;
        std::string log;
    };
    // Neighbours are taken in the order they were linked. Node 3 was linked to 2 before 4, so the
    // walk from 3 goes 2, 1 and then over 5 to 4, giving "32154".
    const std::vector<Case> cases = {
        {"forward", [](TAdjoinGraph& g, TRecorder& r) { g.ClockWiseDFS(true, &r); }, "N12345E"},
        {"backward", [](TAdjoinGraph& g, TRecorder& r) { g.ClockWiseDFS(false, &r); }, "N15432E"},
        {"undirected", [](TAdjoinGraph& g, TRecorder& r) { g.DFS(&r); }, "N12345"},
        {"single from 3", [](TAdjoinGraph& g, TRecorder& r) { g.SingleDFS(&r, 3); }, "32154"},
        {"edges, back to the start", [](TAdjoinGraph& g, TRecorder& r) { g.ClockWiseEdgeDFS(true, &r); },
         "N123451E"},
        {"cycles, reported backwards", [](TAdjoinGraph& g, TRecorder& r) { g.ClockWiseSimpleDFS(&r); }, "N54321E"},
    };
    for (const Case& c : cases) {
        TRecorder r;
        c.walk(g, r);
        EXPECT_EQ(r.Log, c.log) << c.what;
    }
    // Walks leave nothing on an empty graph.
    TAdjoinGraph empty;
    TRecorder r;
    empty.DFS(&r);
    empty.ClockWiseDFS(true, &r);
    empty.ClockWiseEdgeDFS(true, &r);
    EXPECT_EQ(r.Log, "");
}

TEST(AdjoinGraph, TwoComponentsGiveTwoNotices)
{
    TAdjoinGraph g;
    g.BiConnect(1, 2, true);
    g.BiConnect(10, 11, true);
    TRecorder r;
    g.DFS(&r);
    // Each component opens with its own notice, and the one with the lowest id comes first.
    EXPECT_EQ(r.Log, "N12N1011");
}

TEST(AdjoinGraph, SelfRingsUnionAndDeletion)
{
    TAdjoinGraph g;
    g.BiConnect(3, 4, true);
    // The link to itself sits between the other two, so clearing it must keep 4 and 5 in order.
    g.Connect(3, 3);
    g.BiConnect(3, 5, false);
    g.ClearSelfRing();
    ASSERT_EQ(g.GetNodeById(3)->NeighborCnt(), 2);
    EXPECT_EQ(g.GetNodeById(3)->NeighborIdAt(0), 4);
    EXPECT_EQ(g.GetNodeById(3)->NeighborIdAt(1), 5);

    // Deleting a node also takes its links out of the neighbours, which stay in the graph with
    // none left.
    g.DelNode(3);
    EXPECT_EQ(g.GetNodeById(3), nullptr);
    EXPECT_EQ(g.GetNodeById(4)->NeighborCnt(), 0);
    EXPECT_EQ(g.GetNodeById(5)->NeighborCnt(), 0);
    g.DelNode(42);  // absent: nothing

    // A node linked to itself goes too.
    g.Connect(6, 6);
    g.DelNode(6);
    EXPECT_EQ(g.GetNodeById(6), nullptr);

    TAdjoinGraph u;
    Loop(u);
    TAdjoinGraph h;
    h.BiConnect(5, 6, true);
    // Both graphs have a node 5, so the merge hangs 6 onto the loop there and keeps the
    // directions.
    u.UnionWith(&h);
    TRecorder r;
    u.ClockWiseDFS(true, &r);
    EXPECT_EQ(r.Log, "N123456E");
    EXPECT_FALSE(u.GetNodeById(6)->GetClockWise(0));

    // Nodes 4 and 5 are not linked at this point, so there is nothing to remove and the call must
    // simply return.
    g.Disconnect(4, 5);
    g.BiConnect(4, 5, true);
    g.BiDisconnect(4, 5);
    EXPECT_EQ(g.GetNodeById(4)->NeighborCnt(), 0);
}

TEST(AdjoinGraph, BrokenGraphsFailTheAssertion)
{
    const QString fails = QStringLiteral("Assertion failure (AbstractGraph)");
    TAdjoinGraph missing;
    // This link points to id 9, for which there is no node. The walks fail when they follow it,
    // and the deletion when it tries to clean up the other side.
    missing.AddUnique(1)->AddNeighborUnique(9, true);
    TRecorder r;
    EXPECT_EQ(meshtest::AssertText([&] { missing.DFS(&r); }), fails);
    EXPECT_EQ(meshtest::AssertText([&] { missing.ClockWiseDFS(true, &r); }), fails);
    EXPECT_EQ(meshtest::AssertText([&] { missing.ClockWiseEdgeDFS(true, &r); }), fails);
    EXPECT_EQ(meshtest::AssertText([&] { missing.DelNode(1); }), fails);

    TAdjoinGraph odd;
    // Node 1 ends up with three links, where each node of a plain loop has two; the cycle walk
    // refuses that.
    odd.BiConnect(1, 2, true);
    odd.BiConnect(1, 3, true);
    odd.BiConnect(1, 4, true);
    EXPECT_EQ(meshtest::AssertText([&] { odd.ClockWiseSimpleDFS(&r); }), fails);

    // Node 1 has a pass left but both its links run the other way: this
    // walk used to repeat forever.
    TAdjoinGraph stuck;
    stuck.BiConnect(2, 1, true);
    stuck.BiConnect(3, 1, true);
    EXPECT_EQ(meshtest::AssertText([&] { stuck.ClockWiseSimpleDFS(&r); }), fails);

    // This graph makes its nodes through a function of its own, and a graph built without one
    // refuses to merge with it.
    TAdjoinGraph other([](int32_t id, TAdjoinGraph* owner) { return new TAdjoinNode(id, owner); });
    EXPECT_EQ(meshtest::AssertText([&] { odd.UnionWith(&other); }), fails);
}

}  // namespace
