/*
 * Builds small node networks and checks the operations that alter or compare them: setting and
 * spreading line dimensions, removing nodes, moving a node onto another and matching one network
 * to a scaled copy. Most networks come from Link, which stores a connection at both ends; directed
 * cases add connections by hand. Each direction has its own value, so several tests read a line
 * from both sides. Matching fills AddObj and Pos3D, which the adjustment of unmatched nodes and
 * the shadow networks then use.
 */
#include "Dijkstra.h"
#include "GeoMath.h"
#include "NodeTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Looks up a node on level 0 with a snap size of 1. The result is null when there is none, which
// the MoveNode test relies on.
TConectNode* At(TConectNodeList& l, double x, double y) { return l.FindNode(TVec2(x, y), 1, 0); }

// A straight line of nodes at x = 0, 1000, 2000, ... with the given dimensions.
void Chain(TConectNodeList& l, const std::vector<double>& dims)
{
    // dims[i] belongs to the line from 1000 * i to 1000 * (i + 1), and 0 leaves it unmarked. n
    // dimensions give n + 1 nodes.
    for (size_t i = 0; i < dims.size(); ++i)
        Link(l, {1000.0 * i, 0}, {1000.0 * (i + 1), 0}, dims[i]);
}

// Reads the value stored at x1 for the way to x2. The opposite way is a separate value, so the
// order of the arguments matters.
double Dim(TConectNodeList& l, double x1, double x2) { return l.GetLineDim(At(l, x1, 0), At(l, x2, 0)); }

} // namespace

// An existing mark is replaced only when the last argument is true. SetLineDim writes the way from
// a to b alone, so b to a still reads 25 after a to b became 40; SetLineDimTD writes both ways.
TEST(NodeAnalysis, SetLineDimKeepsMarksUnlessForcedAndLogs)
{
    TLogCapture log;
    TConectNodeList l;
    Chain(l, {25});
    TConectNode* a = At(l, 0, 0);
    TConectNode* b = At(l, 1000, 0);
    EXPECT_FALSE(l.SetLineDim(a, b, 40, false));
    EXPECT_EQ(l.GetLineDim(a, b), 25);
    EXPECT_TRUE(l.SetLineDim(a, b, 40, true));
    EXPECT_EQ(l.GetLineDim(a, b), 40);
    EXPECT_EQ(l.GetLineDim(b, a), 25);
    EXPECT_TRUE(l.SetLineDimTD(a, b, 50, true));
    EXPECT_EQ(l.GetLineDim(b, a), 50);
    // Refusing to overwrite a mark returns false without a log line, so the lines compared below
    // come only from the three failing calls.
    EXPECT_TRUE(log.Log->Lines().isEmpty());

    // In the list but linked to nothing, so a has no connection to it and even a forced call
    // fails.
    TConectNode* far = l.AddStartPoint(TVec2(0, 5000), 0, 0, 0);
    EXPECT_FALSE(l.SetLineDim(a, far, 1, true));
    EXPECT_FALSE(l.SetLineDimTD(nullptr, b, 1, true));
    EXPECT_FALSE(l.SetLineDimTD(a, nullptr, 1, true));
    const QStringList want{QStringLiteral("SetLineDim|") + a->ToString(),
                           QStringLiteral("SetLineDimTd| node = nil  node1 = ") + b->ToString(),
                           QStringLiteral("SetLineDimTd| node = ") + a->ToString() + QStringLiteral(" node1 = nil ")};
    EXPECT_EQ(log.Log->Lines(), want);
    {   // The levels: Debug for the missing connection, Error for a nil node.
        TLogCapture errors(true);
        l.SetLineDim(a, far, 1, true);
        l.SetLineDimTD(nullptr, b, 1, true);
        // mid(1, 1) picks the nil node message alone; the missing connection must not appear at
        // error level.
        EXPECT_EQ(errors.Log->Lines(), want.mid(1, 1));
    }

    // Finds both nodes by position and then sets both directions. The call with (7000, 0) fails
    // because no node lies there.
    EXPECT_TRUE(l.SetLienDimPoint(TVec2(0, 0), TVec2(1000, 0), 70, true));
    EXPECT_EQ(l.GetLineDim(b, a), 70);
    EXPECT_FALSE(l.SetLienDimPoint(TVec2(0, 0), TVec2(7000, 0), 70, true));
}

TEST(NodeAnalysis, ExtendMarkDimFlowsAlongPlainChains)
{
    {
        TConectNodeList l;
        // Only the first line is marked. The nodes at 1000 and 2000 have two connections each, so
        // 50 can pass through both of them.
        Chain(l, {50, 0, 0});
        l.ExtendMarkDim();
        for (double x : {1000.0, 2000.0}) {
            EXPECT_EQ(Dim(l, x, x + 1000), 50);
            EXPECT_EQ(Dim(l, x + 1000, x), 50);
        }
    }
    {   // A junction at C stops the flow after B-C.
        TConectNodeList l;
        Chain(l, {50, 0, 0});
        // Gives the node at 2000 a third connection. The line leading up to it is still filled,
        // the one beyond it is not.
        Link(l, {2000, 0}, {2000, 1000});
        l.ExtendMarkDim();
        EXPECT_EQ(Dim(l, 1000, 2000), 50);
        EXPECT_EQ(Dim(l, 2000, 3000), 0);
    }
    {   // So does a node of type 11.
        TConectNodeList l;
        Chain(l, {50, 0, 0});
        At(l, 2000, 0)->NodeType = 11;
        l.ExtendMarkDim();
        EXPECT_EQ(Dim(l, 1000, 2000), 50);
        EXPECT_EQ(Dim(l, 2000, 3000), 0);
    }
    {   // A ring ends after one round.
        TConectNodeList l;
        // No node of the ring ends the chain, so the call has to finish by itself after 20 has
        // reached the sides furthest from the mark.
        Link(l, {0, 0}, {1000, 0}, 20);
        Link(l, {1000, 0}, {1000, 1000});
        Link(l, {1000, 1000}, {0, 1000});
        Link(l, {0, 1000}, {0, 0});
        l.ExtendMarkDim();
        EXPECT_EQ(l.GetLineDim(At(l, 1000, 1000), At(l, 0, 1000)), 20);
        EXPECT_EQ(l.GetLineDim(At(l, 0, 1000), At(l, 0, 0)), 20);
    }
}

TEST(NodeAnalysis, AutoSetUnMarkDimFillsGaps)
{
    for (bool onlyEqu : {true, false}) {
        TConectNodeList l;
        // The gap lies between 100 and 150. With onlyEqu the unequal neighbours leave it at 0;
        // otherwise it takes the larger one, in both directions.
        Chain(l, {100, 0, 150});
        l.AutoSetUnMarkDim(onlyEqu);
        EXPECT_EQ(Dim(l, 1000, 2000), onlyEqu ? 0 : 150);
        EXPECT_EQ(Dim(l, 2000, 1000), onlyEqu ? 0 : 150);
        EXPECT_EQ(Dim(l, 0, 1000), 100);
    }
    {   // A longer stretch goes by the shortest path from the largest mark.
        TConectNodeList l;
        Chain(l, {100, 0, 0, 0, 150});
        l.AutoSetUnMarkDim(false);
        for (double x : {1000.0, 2000.0, 3000.0})
            EXPECT_EQ(Dim(l, x, x + 1000), 150) << x;
        EXPECT_EQ(Dim(l, 0, 1000), 100);
    }
    {   // Equal marks on both sides fill with OnlyEqu too.
        TConectNodeList l;
        // 100 and 100.05 count as equal here although they are not identical, and the larger value
        // is the one written into the gap.
        Chain(l, {100, 0, 0, 100.05});
        l.AutoSetUnMarkDim(true);
        EXPECT_EQ(Dim(l, 1000, 2000), 100.05);
        EXPECT_EQ(Dim(l, 2000, 3000), 100.05);
    }
}

TEST(NodeAnalysis, DeleteOneLineNode)
{
    // Builds a-b-c with the given dimensions and the given type on b. Val2 of each connection
    // depends on its target, so that after a merge the sum shows which two connections were
    // joined.
    auto three = [](double d1, double d2, int type) {
        auto l = std::make_unique<TConectNodeList>();
        Chain(*l, {d1, d2});
        At(*l, 1000, 0)->NodeType = type;
        for (int i = 0; i < l->Count(); ++i)
            for (TNextNodeVect& v : l->GetNodeItems(i)->NextNodes())
                v.Val2 = 1 + v.Node->Pos.X / 1000;  // to a: 1, to b: 2, to c: 3
        return l;
    };
    {
        auto l = three(50, 50, 0);
        // Joins a and c directly and drops b: the dimensions agree, the three nodes are in line
        // and b has type 0.
        l->DeleteOneLineNode(true, true, 11, 0);
        ASSERT_EQ(l->Count(), 2);
        TConectNode* a = At(*l, 0, 0);
        TConectNode* c = At(*l, 2000, 0);
        ASSERT_EQ(a->NextNodes().size(), 1u);
        EXPECT_EQ(a->NextNodes()[0].Node, c);
        EXPECT_EQ(a->NextNodes()[0].tp, 0);
        // The merged connection adds up the two it replaces: a to b (2) and b to c (3) give 5. The
        // other way, c to b (2) and b to a (1) give 3.
        EXPECT_EQ(a->NextNodes()[0].Val2, 2 + 3);
        EXPECT_EQ(c->NextNodes()[0].Node, a);
        EXPECT_EQ(c->NextNodes()[0].tp, 1);
        EXPECT_EQ(c->NextNodes()[0].Val2, 2 + 1);
        EXPECT_EQ(c->NextNodes()[0].Value, 50);
    }
    EXPECT_EQ(three(50, 50, 11)->Count(), 3);
    {
        auto l = three(50, 50.02, 0);
        // The dimensions differ by just 0.02, and that is enough to keep b when equal dimensions
        // are asked for. AutoSetUnMarkDim above is less strict.
        l->DeleteOneLineNode(true, true, 11, 0);
        EXPECT_EQ(l->Count(), 3);
    }
    {   // The tolerance is 2 degrees when given 0 (the bend is twice the rise's angle).
        // A rise of 15 over 1000 is 0.86 degrees, so the bend is 1.72 and the node goes. A rise of
        // 20 gives 1.15 and a bend of 2.29, above the tolerance, so it stays.
        for (auto [rise, kept] : {std::pair{15.0, false}, std::pair{20.0, true}}) {
            TConectNodeList l;
            Link(l, {0, 0}, {1000, rise});
            Link(l, {1000, rise}, {2000, 0});
            l.DeleteOneLineNode(true, false, 11, 0);
            EXPECT_EQ(l.Count(), kept ? 3 : 2) << rise;
        }
    }
    {   // Without back connections: an assertion failure.
        // b leads to a and c, and a leads back, but c has no connection to b. The exception has to
        // come before any node is removed, hence the unchanged count afterwards.
        TConectNodeList l;
        TConectNode* a = l.AddStartPoint(TVec2(0, 0), 0, 0, 0);
        TConectNode* b = l.AddStartPoint(TVec2(1000, 0), 0, 0, 0);
        TConectNode* c = l.AddStartPoint(TVec2(2000, 0), 0, 0, 0);
        b->AddEndPoint(a, 0, 0, 1);
        b->AddEndPoint(c, 0, 0, 0);
        a->AddEndPoint(b, 0, 0, 0);
        try {
            l.DeleteOneLineNode(false, false, 11, 0);
            FAIL() << "no exception";
        } catch (const EAssertionFailed& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Assertion failure"));
        }
        EXPECT_EQ(l.Count(), 3);
    }
}

TEST(NodeAnalysis, FreeSingeNodeCutsDanglingBranches)
{
    {   // A tree disappears.
        // Cutting a line end can turn its neighbour into the next end, so the cut has to go on
        // until nothing is left.
        TConectNodeList l;
        Link(l, {0, 0}, {1000, 0});
        Link(l, {1000, 0}, {2000, 0});
        Link(l, {1000, 0}, {1000, 1000});
        Link(l, {1000, 1000}, {1000, 2000});
        l.FreeSingeNode(false);
        EXPECT_EQ(l.Count(), 0);
    }
    {   // A ring with branches keeps the ring.
        // Four ring nodes and four branch nodes. (2000, 0) becomes a line end only after (3000, 0)
        // and (2000, -1000) are gone, so its branch needs more than one step.
        TConectNodeList l;
        Link(l, {0, 0}, {1000, 0});
        Link(l, {1000, 0}, {1000, 1000});
        Link(l, {1000, 1000}, {0, 1000});
        Link(l, {0, 1000}, {0, 0});
        Link(l, {1000, 0}, {2000, 0});
        Link(l, {2000, 0}, {3000, 0});
        Link(l, {2000, 0}, {2000, -1000});
        Link(l, {0, 1000}, {-1000, 2000});
        l.FreeSingeNode(false);
        EXPECT_EQ(l.Count(), 4);
        for (int i = 0; i < l.Count(); ++i)
            EXPECT_EQ(l.GetNodeItems(i)->NextNodes().size(), 2u);
    }
    {   // Directed: one pass from the end cuts the lone ends of a chain.
        // Connections are added by hand in one direction, because Link would store the way back as
        // well.
        TConectNodeList l;
        TConectNode* a = l.AddStartPoint(TVec2(0, 0), 0, 0, 0);
        TConectNode* b = l.AddStartPoint(TVec2(1000, 0), 0, 0, 0);
        TConectNode* c = l.AddStartPoint(TVec2(2000, 0), 0, 0, 0);
        a->AddEndPoint(b, 0, 0, 0);
        b->AddEndPoint(c, 0, 0, 0);
        l.FreeSingeNode(true);
        // c (led to by b alone) goes first, then b (one own connection gone), then a.
        EXPECT_EQ(l.Count(), 0);
        // A directed ring: every node has one own connection and one leader: all stay.
        TConectNode* x = l.AddStartPoint(TVec2(0, 0), 0, 0, 0);
        TConectNode* y = l.AddStartPoint(TVec2(1000, 0), 0, 0, 0);
        TConectNode* z = l.AddStartPoint(TVec2(0, 1000), 0, 0, 0);
        x->AddEndPoint(y, 0, 0, 0);
        y->AddEndPoint(z, 0, 0, 0);
        z->AddEndPoint(x, 0, 0, 0);
        l.AddStartPoint(TVec2(5000, 0), 0, 0, 0);  // alone: goes
        // A dead end that x leads to twice: both connections go with it, none
        // is left pointing at the freed node.
        TConectNode* w = l.AddStartPoint(TVec2(-1000, 0), 0, 0, 0);
        // Pushed straight into the vector, so that x really holds two connections to w whatever
        // AddEndPoint does with a repeated target.
        TNextNodeVect v;
        v.Node = w;
        x->NextNodes().push_back(v);
        x->NextNodes().push_back(v);
        l.FreeSingeNode(true);
        // Five nodes were present. The lone one and w go, and the ring x, y, z remains.
        EXPECT_EQ(l.Count(), 3);
        ASSERT_EQ(x->NextNodes().size(), 1u);
        EXPECT_EQ(x->NextNodes()[0].Node, y);
    }
}

// The neighbours of sou end up connected to the target node, and sou leaves the list, so five
// nodes become four. The checks hold for both values of the last argument.
TEST(NodeAnalysis, MoveNodeRedirectsAndCopies)
{
    for (bool single : {true, false}) {
        TConectNodeList l;
        Link(l, {0, 0}, {1000, 0});
        Link(l, {1000, 0}, {1000, 1000});
        Link(l, {5000, 0}, {6000, 0});
        TConectNode* sou = At(l, 1000, 0);
        TConectNode* to = At(l, 5000, 0);
        EXPECT_TRUE(l.MoveNode(sou, to, single));
        EXPECT_EQ(l.Count(), 4);
        EXPECT_EQ(At(l, 1000, 0), nullptr);
        EXPECT_EQ(At(l, 0, 0)->NextNodes()[0].Node, to);
        EXPECT_EQ(At(l, 1000, 1000)->NextNodes()[0].Node, to);
        // The target keeps its own connection to (6000, 0) at index 0; those taken over from sou
        // follow in the order sou had them.
        ASSERT_EQ(to->NextNodes().size(), 3u);
        EXPECT_EQ(to->NextNodes()[1].Node, At(l, 0, 0));
        EXPECT_EQ(to->NextNodes()[2].Node, At(l, 1000, 1000));
    }
}

namespace {

// The real network R and its half-size copy S moved to (10000, 10000).
struct TPair {
    TConectNodeList R, S;
    std::vector<TVec2> pts{{0, 0}, {1000, 0}, {2000, 0}, {1000, 1000}, {0, -1000}};
    TPair()
    {
        // Adds one line to both networks. For S, (1000, 0) becomes (10500, 10000).
        auto both = [&](TVec2 a, TVec2 b) {
            Link(R, a, b);
            Link(S, a * 0.5 + TVec2(10000, 10000), b * 0.5 + TVec2(10000, 10000));
        };
        // Set before the first line, because the snap size decides which points fall together
        // while lines are added. 50 differs from the default 150, so the shadow test can see that
        // it is carried over.
        R.InDotSize = S.InDotSize = 50;
        both(pts[0], pts[1]);
        both(pts[1], pts[2]);
        both(pts[1], pts[3]);
        both(pts[0], pts[4]);
        // The base points are the same spot in both networks: (0, 0) here corresponds to (10000,
        // 10000) in S.
        R.BasePoint = TVec2(0, 0);
        R.HaveBasePoint = true;
        S.BasePoint = TVec2(10000, 10000);
        S.HaveBasePoint = true;
    }
};

} // namespace

TEST(NodeAnalysis, MatchNodesOntoMovedScaledCopy)
{
    TPair p;
    // An extra branch of the copy that the real network lacks.
    Link(p.S, {11000, 10000}, {11000, 10250});
    // The rectangle spans the points of R, 2000 by 2000. S spans 1000 by 1000, and the extra
    // branch stays inside that, so both axes are scaled by 2.
    const int n = p.R.MatchNodes(&p.S, TVec2(0, 0), TARect(0, -1000, 2000, 1000));
    EXPECT_EQ(n, 5);
    for (const TVec2& q : p.pts) {
        TConectNode* s = p.S.FindNode(q * 0.5 + TVec2(10000, 10000), 1, 0);
        TConectNode* r = p.R.FindNode(q, 1, 0);
        // A match is recorded on both nodes, each pointing at its partner in the other network.
        EXPECT_EQ(s->AddObj, r);
        EXPECT_EQ(r->AddObj, s);
        EXPECT_TRUE(s->HaveMacthed());
        EXPECT_NEAR(s->Pos3D.X, q.X, 1e-9);
        EXPECT_NEAR(s->Pos3D.Y, q.Y, 1e-9);
    }
    TConectNode* extra = p.S.FindNode(TVec2(11000, 10250), 1, 0);
    EXPECT_EQ(extra->AddObj, nullptr);
    // Scaled like the rest before the walk: (1000, 250) * 2.
    EXPECT_NEAR(extra->Pos3D.X, 2000, 1e-9);
    EXPECT_NEAR(extra->Pos3D.Y, 500, 1e-9);
    // One matched neighbour moves it by that neighbour's shift alone.
    p.S.AdjustUnMatchPoint();
    EXPECT_NEAR(extra->Pos3D.X, 2000, 1e-9);
    // The node lies 250 above its neighbour (11000, 10000), which matched (2000, 0). That offset
    // is added unscaled, so Y drops from 500 to 250.
    EXPECT_NEAR(extra->Pos3D.Y, 250, 1e-9);

    // The shadow network: the copy's lines at their places in the real one.
    int sys = 0;
    // Has to come before the shadow is built, because its nodes carry the system number of the
    // nodes they stand for. The copy is one connected system, so all of it gets 7.
    p.S.MarkAllSystem(7, sys);
    TConectNodeList shadow;
    p.S.GetXyShadowBasePoint(&shadow);
    // The five matched nodes and the end of the extra branch, which has a place through its
    // adjusted Pos3D.
    EXPECT_EQ(shadow.Count(), 6);
    EXPECT_TRUE(shadow.HaveBasePoint);
    EXPECT_EQ(shadow.BasePoint.X, 0);
    EXPECT_EQ(shadow.InDotSize, 50);
    for (const TVec2& q : p.pts)
        EXPECT_TRUE(shadow.FindNode(q, 1, 0)) << q.X << "," << q.Y;
    for (int i = 0; i < shadow.Count(); ++i)
        EXPECT_EQ(shadow.GetNodeItems(i)->SystemNum, 7);
    EXPECT_EQ(shadow.FindNode(TVec2(1000, 0), 1, 0)->NextNodes().size(), 3u);
}

TEST(NodeAnalysis, AdjustUnMatchPointBetweenTwoMatchedNodes)
{
    TConectNodeList S;
    Link(S, {0, 0}, {500, 500});
    Link(S, {500, 500}, {1000, 0});
    TConectNode* k1 = At(S, 0, 0);
    TConectNode* k2 = At(S, 1000, 0);
    TConectNode* u = At(S, 500, 500);
    TConectNode other;
    // Any object in AddObj makes a node count as matched here; this one belongs to neither
    // network.
    k1->AddObj = k2->AddObj = &other;
    k1->Pos3D = TVec3(100, 100, 0);
    k2->Pos3D = TVec3(100, 300, 0);  // turned by 90 degrees, a fifth the size
    S.AdjustUnMatchPoint();
    // The matched pair turns (1000, 0) into (0, 200). The same turn and scale take the offset
    // (500, 500) to (-100, 100), and added to (100, 100) that gives (0, 200).
    EXPECT_NEAR(u->Pos3D.X, 0, 1e-9);
    EXPECT_NEAR(u->Pos3D.Y, 200, 1e-9);
    EXPECT_EQ(u->Pos3D.W, 1);
}

TEST(NodeAnalysis, ShadowEdgeCases)
{
    {   // A flat second network scales that axis by 1.
        TConectNodeList R, S;
        Chain(R, {0});
        Chain(S, {0});
        S.HaveBasePoint = true;
        // S is 1000 wide and has no height, so a plain ratio of heights would divide by zero.
        // Pos3D.Y has to stay finite.
        const int n = R.MatchNodes(&S, TVec2(0, 0), TARect(0, 0, 2000, 500));
        EXPECT_EQ(n, 2);
        TConectNode* far = At(S, 1000, 0);
        EXPECT_TRUE(std::isfinite(far->Pos3D.Y));
        // A second run on the same pair finds the same count, although the nodes still carry the
        // result of the first.
        EXPECT_EQ(R.MatchNodes(&S, TVec2(0, 0), TARect(0, 0, 2000, 500)), 2);
    }
    {   // Without a base point node: a shadow network of system 0.
        TPair p;
        for (int i = 0; i < p.S.Count(); ++i) {
            TConectNode* n = p.S.GetNodeItems(i);
            // MatchNodes is not run in this block, so the places for the shadow are set by hand,
            // at twice the node positions.
            n->Pos3D = TVec3(n->Pos.X * 2, n->Pos.Y * 2, 0);
        }
        int sys = 0;
        p.S.MarkAllSystem(3, sys);
        // Without the base point GetXyShadow still builds the network of system 3, whereas
        // GetXyShadowBasePoint leaves its target empty.
        p.S.HaveBasePoint = false;
        TConectNodeList shadow;
        p.S.GetXyShadow(&shadow, 3);
        EXPECT_FALSE(shadow.HaveBasePoint);
        EXPECT_EQ(shadow.Count(), 5);
        for (int i = 0; i < shadow.Count(); ++i)
            EXPECT_EQ(shadow.GetNodeItems(i)->SystemNum, 0);
        TConectNodeList none;
        p.S.GetXyShadowBasePoint(&none);
        EXPECT_EQ(none.Count(), 0);
    }
}
