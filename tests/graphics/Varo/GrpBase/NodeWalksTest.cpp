// The walks over a network keep their own stacks: they visit in the order a
// recursive walk would (checked against one on small networks) and pass on
// networks of a million nodes on the default stack.
#include "Dijkstra.h"
#include "LinearAlgebra.h"
#include "NodeTestUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

// ---- the recursive forms, for small networks

void RecConnected(TConectNode* n, std::vector<TConectNode*>& out)
{
    // The selected flag is the visited mark, so flags must be clear before the walk starts. A
    // start node still marked would give an empty list.
    if (n->Selected())
        return;
    n->SetSelected(true);
    out.push_back(n);
    for (const TNextNodeVect& v : n->NextNodes())
        RecConnected(v.Node, out);
}

// Follows a straight run: Node moves on to each match, and the walk goes deeper only while the
// node reached has exactly two connections. From x = 0 with nodes at 100 (two connections) and 200
// (three), Node becomes 100, then 200, and stops there. The connection leading back has the
// opposite angle and does not match. There is no return after a match, so a later matching
// connection overwrites an earlier one.
void RecSampleEx(TConectNode* n, double angle, double radius, double agLS, TConectNode*& Node)
{
    for (const TNextNodeVect& v : n->NextNodes()) {
        if (!IsSameAngle(TVec2(v.Node->Pos - n->Pos).Angle(), angle, agLS) || std::abs(v.Radius - radius) > 0.01)
            continue;
        Node = v.Node;
        if (v.Node->NextNodes().size() == 2)
            RecSampleEx(v.Node, angle, radius, agLS, Node);
    }
}

// The direction is measured from sou but the walk starts at self, which lets a connection of one
// network be looked up in another. The result is null when no connection of self fits.
TConectNode* RecSample(TConectNode* self, TConectNode* sou, const TNextNodeVect& next)
{
    TConectNode* found = nullptr;
    RecSampleEx(self, TVec2(next.Node->Pos - sou->Pos).Angle(), next.Radius, 2.0, found);
    return found;
}

void RecMatch(TConectNode* R, TConectNode* S, std::vector<std::pair<TConectNode*, TConectNode*>>& pairs)
{
    pairs.emplace_back(R, S);
    // Set before going deeper, because a non-null AddObj is what keeps a node from being paired
    // twice. Without it the connection back to the previous node would be taken again and the
    // recursion would not end.
    R->AddObj = S;
    S->AddObj = R;
    for (size_t i = 0; i < S->NextNodes().size(); ++i) {
        const TNextNodeVect v = S->NextNodes()[i];
        // The same sample is followed in both networks, so a two-connection node in the middle of
        // a straight run is passed over on either side and only the ends of the run are compared.
        TConectNode* R2 = RecSample(R, S, v);
        TConectNode* S2 = RecSample(S, S, v);
        if (R2 && S2 && !R2->AddObj && !S2->AddObj && R2->MatchNode(S2, 8.0))
            RecMatch(R2, S2, pairs);
    }
}

// Collects in U the unmatched nodes reachable without crossing a matched one, and in K the matched
// nodes at the border, once each in the order first met. That order matters, as the caller takes
// K[0] and K[1] as its reference points. The caller puts the first node into U and selects it.
void RecUnmatched(TConectNode* n, std::vector<TConectNode*>& U, std::vector<TConectNode*>& K)
{
    for (const TNextNodeVect& v : n->NextNodes()) {
        TConectNode* t = v.Node;
        if (t->AddObj) {
            if (std::find(K.begin(), K.end(), t) == K.end())
                K.push_back(t);
        } else if (!t->Selected()) {
            t->SetSelected(true);
            U.push_back(t);
            RecUnmatched(t, U, K);
        }
    }
}

// A random network on a small grid: straight lines and arcs, both directions.
void RandomNetwork(TConectNodeList& l, std::mt19937& rng, int side)
{
    l.InDotSize = 1;
    // Draws 0 to 3: a grid line is kept in three cases of four and a diagonal in one of four,
    // which leaves dead ends, junctions and separate parts.
    std::uniform_int_distribution<int> coin(0, 3);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            if (x + 1 < side && coin(rng) > 0)
                Link(l, {x * 100.0, y * 100.0}, {(x + 1) * 100.0, y * 100.0});
            if (y + 1 < side && coin(rng) > 0)
                Link(l, {x * 100.0, y * 100.0}, {x * 100.0, (y + 1) * 100.0});
            if (x + 1 < side && y + 1 < side && coin(rng) == 0)
                Link(l, {x * 100.0, y * 100.0}, {(x + 1) * 100.0, (y + 1) * 100.0});
        }
}

} // namespace

TEST(NodeWalks, SameOrderAsRecursiveWalks)
{
    // The fixed seed gives the same sequence of draws on each run, so a round number in a failure
    // message can be reproduced.
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        TConectNodeList R;
        RandomNetwork(R, rng, 3 + round % 5);
        if (R.Count() < 2)
            continue;
        TConectNode* start = R.GetNodeItems(round % R.Count());

        std::vector<TConectNode*> got, want;
        R.GetConnectedNodes(start, got);
        R.UnSelectAllNodes();
        RecConnected(start, want);
        EXPECT_EQ(got, want) << round;

        // Every sample from every connection follows the same chain.
        for (int i = 0; i < R.Count(); ++i) {
            TConectNode* n = R.GetNodeItems(i);
            for (const TNextNodeVect& v : n->NextNodes())
                EXPECT_EQ(n->FindNextNodeBySample(n, v, 2.0), RecSample(n, n, v));
        }

        // Matching the network onto a copy of itself with some lines left out.
        TConectNodeList S;
        S.InDotSize = 1;
        // A line is dropped when the draw is 0, about one in six. Taking connections with tp 0
        // enters each line once, since Link adds both directions itself.
        std::uniform_int_distribution<int> keep(0, 5);
        for (int i = 0; i < R.Count(); ++i)
            for (const TNextNodeVect& v : R.GetNodeItems(i)->NextNodes())
                if (v.tp == 0 && keep(rng) > 0)
                    Link(S, R.GetNodeItems(i)->Pos, v.Node->Pos);
        S.BasePoint = start->Pos;
        // The start node may have lost all its lines and so be absent from S; matching then has no
        // first pair.
        if (!S.FindNode(start->Pos, 0, 0))
            continue;
        const int n = R.MatchNodes(&S, start->Pos, TARect(0, 0, 1, 1));
        std::vector<std::pair<TConectNode*, TConectNode*>> gotPairs;
        for (int i = 0; i < S.Count(); ++i)
            if (S.GetNodeItems(i)->AddObj)
                gotPairs.emplace_back(static_cast<TConectNode*>(S.GetNodeItems(i)->AddObj), S.GetNodeItems(i));
        // The partners are saved by index because AddObj is cleared below for the recursive run.
        std::vector<TConectNode*> matchedS;
        for (int i = 0; i < S.Count(); ++i)
            matchedS.push_back(static_cast<TConectNode*>(S.GetNodeItems(i)->AddObj));

        // RecMatch skips nodes whose AddObj is set, so links left over from MatchNodes would stop
        // it from pairing them again.
        for (int i = 0; i < R.Count(); ++i)
            R.GetNodeItems(i)->AddObj = nullptr;
        for (int i = 0; i < S.Count(); ++i)
            S.GetNodeItems(i)->AddObj = nullptr;
        std::vector<std::pair<TConectNode*, TConectNode*>> wantPairs;
        TConectNode* sstart = S.FindNode(S.BasePoint, 0, 0);
        if (start->MatchNode(sstart, 8.0))
            RecMatch(start, sstart, wantPairs);
        EXPECT_EQ(n, static_cast<int>(wantPairs.size())) << round;
        for (int i = 0; i < S.Count(); ++i)
            EXPECT_EQ(S.GetNodeItems(i)->AddObj, matchedS[static_cast<size_t>(i)]) << round;

        // Unmatched stretches: the collected nodes and their matched neighbours in order.
        std::vector<std::vector<TConectNode*>> wantU, wantK;
        S.UnSelectAllNodes();
        // Each unmatched node starts a walk, even one already selected by an earlier walk. For
        // neighbours A and B, both unmatched, the walk from A gives U = {A, B}; the one from B
        // then finds A selected and gives U = {B} with only B's own matched neighbours in K.
        for (int i = 0; i < S.Count(); ++i) {
            TConectNode* x = S.GetNodeItems(i);
            if (x->AddObj)
                continue;
            std::vector<TConectNode*> U{x}, K;
            x->SetSelected(true);
            RecUnmatched(x, U, K);
            wantU.push_back(U);
            wantK.push_back(K);
        }
        // The result: each node moved by the last walk that covered it.
        std::unordered_map<TConectNode*, TVec2> shadowOf;
        // Later walks overwrite earlier ones. A walk with no matched neighbour, or more than two,
        // writes nothing, so an earlier position stands.
        for (size_t w = 0; w < wantU.size(); ++w) {
            const auto& K = wantK[w];
            for (TConectNode* u : wantU[w]) {
                // One reference point gives a plain shift: if K[0] went from (100, 0) to (103, 5),
                // a node at (200, 0) is expected at (203, 5).
                if (K.size() == 1)
                    shadowOf[u] = u->Pos + TVec2(K[0]->Pos3D.X, K[0]->Pos3D.Y) - K[0]->Pos;
                else if (K.size() == 2) {
                    // Two reference points give scale, turn and shift, taking K[0] to s1 and K[1]
                    // to s2. With (0, 0) and (100, 0) going to (10, 0) and (10, 200), the scale is
                    // 2 and the turn 90 degrees, so (50, 0) lands on (10, 100).
                    const TVec2 s1(K[0]->Pos3D.X, K[0]->Pos3D.Y), s2(K[1]->Pos3D.X, K[1]->Pos3D.Y);
                    const TVec2 from = K[1]->Pos - K[0]->Pos, to = s2 - s1;
                    const double a = TLinearAlgebra::AngleBetween(from, to) * 180 / M_PI;
                    shadowOf[u] = ((u->Pos - K[0]->Pos) * (to.Length() / from.Length())).Roate(a) + s1;
                }
            }
        }
        S.AdjustUnMatchPoint();
        for (auto& [u, p] : shadowOf) {
            EXPECT_NEAR(u->Pos3D.X, p.X, 1e-9) << round;
            EXPECT_NEAR(u->Pos3D.Y, p.Y, 1e-9) << round;
        }
    }
}

namespace {

TConectNode* NewNode(std::vector<TConectNode*>& nodes, double x, double y)
{
    auto* n = new TConectNode;
    n->Pos = TVec2(x, y);
    nodes.push_back(n);
    return n;
}

void Join(TConectNode* a, TConectNode* b)
{
    a->NextNodes().push_back({-1, b, 0, 0, 0, 0, 0});
    b->NextNodes().push_back({-1, a, 0, 1, 0, 0, 0});
}

// The nodes into the list in their order; the two extremes reach the index
// first so that it is laid out once for the whole network, not again each
// time the network grows past its bounds.
void Fill(TConectNodeList& l, const std::vector<TConectNode*>& nodes, double scale, const TVec2& at)
{
    // Needs at least two nodes, or the same one would be added twice. For a, b, c, d the list
    // grows as a d, a b d, a b c d, so item 0 and the last item are the two ends of the network.
    l.Add(nodes.front());
    l.Add(nodes.back());
    for (size_t i = 1; i + 1 < nodes.size(); ++i)
        l.Insert(l.Count() - 1, nodes[i]);
    l.InDotSize = 10 * scale;
    l.BasePoint = at;
    l.HaveBasePoint = true;
}

// A zig-zag chain: no two neighbouring connections share a direction, so the
// matching walk goes one node deeper per node.
void BuildChain(TConectNodeList& l, int n, double scale, const TVec2& at)
{
    std::vector<TConectNode*> nodes;
    TConectNode* prev = nullptr;
    for (int i = 0; i < n; ++i) {
        // Steps alternate between 45 and -45 degrees. On a level chain a sample would run through
        // all the two-connection nodes to the far end, and the nodes between would not be paired.
        TConectNode* c = NewNode(nodes, at.X + i * 100 * scale, at.Y + (i % 2) * 100 * scale);
        if (prev)
            Join(prev, c);
        prev = c;
    }
    Fill(l, nodes, scale, at);
}

void BuildGrid(TConectNodeList& l, int side, double scale, const TVec2& at)
{
    std::vector<TConectNode*> nodes;
    std::vector<TConectNode*> row(static_cast<size_t>(side)), prevRow;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            TConectNode* c = NewNode(nodes, at.X + x * 100 * scale, at.Y + y * 100 * scale);
            if (x > 0)
                Join(row[static_cast<size_t>(x - 1)], c);
            // prevRow is still empty while the first row is built.
            if (y > 0)
                Join(prevRow[static_cast<size_t>(x)], c);
            row[static_cast<size_t>(x)] = c;
        }
        prevRow = row;
    }
    Fill(l, nodes, scale, at);
}

void EveryWalk(const std::function<void(TConectNodeList&, double, const TVec2&)>& build, int expectMatched)
{
    TConectNodeList R;
    build(R, 1, TVec2(0, 0));
    const int n = R.Count();
    TConectNode* first = R.GetNodeItems(0);
    TConectNode* last = R.GetNodeItems(n - 1);
    {
        std::vector<TConectNode*> out;
        EXPECT_EQ(R.GetConnectedNodes(first, out), n);
    }
    {   // No node matched: one walk covers the whole network.
        R.AdjustUnMatchPoint();
        EXPECT_EQ(last->Pos3D.X, 0);  // nothing matched: nothing to move by
    }
    {
        TConectNodeList S;
        // Half the size and far away: directions are unchanged, so the full match must come from
        // the shape and not from the coordinates.
        build(S, 0.5, TVec2(1e7, 1e7));
        const TARect box = TARect::Create(R.GetNodeItems(0)->Pos, last->Pos);
        EXPECT_EQ(R.MatchNodes(&S, TVec2(0, 0), box), expectMatched);
        S.AdjustUnMatchPoint();
    }
    {
        TDijkstra d;
        std::vector<TConectNode*> path;
        EXPECT_TRUE(d.GetMinPath(&R, first, last, path));
        // The target is the node farthest from the start, so the search has to settle all the
        // others before it.
        EXPECT_EQ(d.Settled().size(), static_cast<size_t>(n));
    }
}

} // namespace

#ifndef KCHAIN
// Can be set at build time for a shorter chain; Fill needs it to be at least 2. The grid test
// keeps its size.
#define KCHAIN 1000000
#endif
constexpr int kChain = KCHAIN;

TEST(NodeWalks, ChainOfAMillionNodes)
{
    EveryWalk([](TConectNodeList& l, double s, const TVec2& at) { BuildChain(l, kChain, s, at); }, kChain);
}

TEST(NodeWalks, GridOfAThousandByAThousand)
{
    EveryWalk([](TConectNodeList& l, double s, const TVec2& at) { BuildGrid(l, 1000, s, at); }, 1000000);
}
