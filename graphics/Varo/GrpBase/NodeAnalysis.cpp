// Analysis of a built network: dimension marks, straight-line clean-up,
// dangling branches, moves, and matching one network onto another.
#include "NodeModel.h"

#include "Dijkstra.h"
#include "EntityCollectionQuery.h"
#include "GeoMath.h"
#include "LinearAlgebra.h"
#include "LogUtils.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>
#include <unordered_set>

namespace {

// Zero stands for "no dimension", so a dimension of 0 cannot be told from a missing one; a
// negative value counts as marked.
bool IsUnmarked(double v) { return std::abs(v) <= 1e-12; }

} // namespace

// ---- dimension marks

double TConectNodeList::GetLineDim(TConectNode* node, TConectNode* node1) { return node->GetValueToNode(node1); }

// Writes one direction only, the connection stored at node; SetLineDimTD covers both. Without
// force an existing mark is kept and the result is False, which ExtendMarkDim uses as its signal
// to stop.
bool TConectNodeList::SetLineDim(TConectNode* node, TConectNode* node1, double dim, bool force)
{
    const int i = node->FindNextNode(node1);
    if (i < 0) {
        TLogUtils::Debug(QString(), QStringLiteral("SetLineDim"), node->ToString());
        return false;
    }
    TNextNodeVect& v = node->NextNodes()[static_cast<size_t>(i)];
    if (!force && !IsUnmarked(v.Value))
        return false;
    v.Value = dim;
    return true;
}

bool TConectNodeList::SetLineDimTD(TConectNode* node, TConectNode* node1, double dim, bool force)
{
    if (!node || !node1) {
        const QString msg = (node ? QStringLiteral(" node = ") + node->ToString() : QStringLiteral(" node = nil ")) +
                            (node1 ? QStringLiteral(" node1 = ") + node1->ToString() : QStringLiteral(" node1 = nil "));
        TLogUtils::Error(QString(), QStringLiteral("SetLineDimTd"), msg);
        return false;
    }
    // Both calls must run even when the first succeeds, so the results are joined only afterwards.
    // True means that at least one direction was written.
    const bool a = SetLineDim(node, node1, dim, force);
    const bool b = SetLineDim(node1, node, dim, force);
    return a || b;
}

// True says that both points have a node, not that a mark was written: the result of SetLineDimTD
// is dropped.
bool TConectNodeList::SetLienDimPoint(const TVec2& p1, const TVec2& p2, double dim, bool force)
{
    TConectNode* a = FindNode(p1, 0, 0);
    TConectNode* b = FindNode(p2, 0, 0);
    if (!a || !b)
        return false;
    SetLineDimTD(a, b, dim, force);
    return true;
}

// Two unmarked sides count as equal, since both read as about 0.
bool TConectNodeList::SameDims(TConectNode* node)
{
    if (node->NextNodes().size() != 2)
        return false;
    TConectNode* t1 = node->NextNodes()[0].Node;
    TConectNode* t2 = node->NextNodes()[1].Node;
    return std::abs(GetLineDim(node, t1) - GetLineDim(node, t2)) <= 0.01;
}

// Carries a mark along a chain through nodes with exactly two connections and NodeType 0. With A-B
// marked 120 and B and C such nodes, B-C and C-D become 120 too. Existing marks are never
// overwritten, so where two different marks meet in a chain, the walk that comes first in list
// order wins.
void TConectNodeList::ExtendMarkDim()
{
    auto plain = [](TConectNode* n) { return n->NextNodes().size() == 2 && n->NodeType == 0; };
    auto walk = [&](TConectNode* prev, TConectNode* cur) {
        TConectNode* const start = prev;
        const double d = GetLineDim(prev, cur);
        if (IsUnmarked(d))
            return;
        while (plain(cur)) {
            const auto& nx = cur->NextNodes();
            TConectNode* next = nx[0].Node != prev ? nx[0].Node : nx[1].Node;
            // Ends at a connection marked in both directions, or on coming back to the start of a
            // closed loop, which would otherwise have no end node to stop at.
            if (!SetLineDimTD(cur, next, d, false) || cur == start)
                return;
            prev = cur;
            cur = next;
        }
    };
    for (int i = 0; i < GetCount(); ++i) {
        TConectNode* n = GetNodeItems(i);
        if (!plain(n))
            continue;
        TConectNode* t1 = n->NextNodes()[0].Node;
        TConectNode* t2 = n->NextNodes()[1].Node;
        walk(t1, n);
        walk(t2, n);
    }
}

// One round of filling gaps: the unmarked connections are copied into a working network W, whose
// nodes carry in ZValue the largest mark found around them, and marks are then spread between
// nodes of each connected system. The result is False when nothing is unmarked or nothing is
// marked; True only says that the round ran, not that it changed anything.
bool TConectNodeList::SetUnMarkDimPass(bool OnlyEqu)
{
    TConectNodeList W;
    W.InDotSize = InDotSize;
    bool marked = false;
    for (int i = 0; i < GetCount(); ++i) {
        TConectNode* n = GetNodeItems(i);
        TConectNode* wn = nullptr;
        double largest = 0;
        for (const TNextNodeVect& v : n->NextNodes()) {
            if (IsUnmarked(v.Value)) {
                wn = W.AddStartPoint(n->Pos, 0, 0, 0);
                W.AddEndPoint(wn, v.Node->Pos, v.tp, v.Radius, v.Value, false, 0, 0);
            } else {
                marked = true;
                largest = std::max(largest, v.Value);
            }
        }
        // Only nodes with an unmarked connection exist in W; the others have no part in this
        // round.
        if (wn)
            wn->ZValue = largest;
    }
    if (W.GetCount() < 2 || !marked)
        return false;
    int count = 0;
    W.MarkAllSystem(1, count);
    // W's nodes are tied back to this list by position. Force is on because a connection may be
    // unmarked in one direction only, and both must end up the same. Writing z back to both nodes
    // makes the larger value travel along a path: ZValues 120, 0, 0, 100 give 120 on all three
    // connections.
    auto setPair = [&](TConectNode* a, TConectNode* b) {
        const double z = std::max(a->ZValue, b->ZValue);
        SetLineDimTD(FindNode(a->Pos, 0, 0), FindNode(b->Pos, 0, 0), z, true);
        a->ZValue = z;
        b->ZValue = z;
    };
    std::vector<TConectNode*> L, path;
    for (int sys = 1; sys <= count; ++sys) {
        W.GetNodesBySysNum(L, sys);
        if (L.size() == 2) {
            if (!OnlyEqu || std::abs(L[0]->ZValue - L[1]->ZValue) <= 0.1)
                setPair(L[0], L[1]);
        } else if (L.size() > 2) {
            // The two nodes that sort first become the ends of the path; the stable sort keeps
            // list order among equals, so the same network gives the same choice.
            std::stable_sort(L.begin(), L.end(), TDimNodeCompare());
            if (OnlyEqu && std::abs(L[0]->ZValue - L[1]->ZValue) > 0.1)
                continue;
            // The search replaces W's connection values with lengths and uses AddObj. That does no
            // harm here, because the marks needed from now on are in ZValue and in this list.
            TDijkstra::GetMinPathList(&W, L[0], L[1], path);
            for (size_t j = 0; j + 1 < path.size(); ++j)
                setPair(path[j], path[j + 1]);
        }
    }
    return true;
}

// A round marks at most one path in a system of more than two nodes, so side branches need further
// rounds, which start from the marks just made. The limit of 6 also ends the loop when rounds keep
// returning True without a change, as with OnlyEqu and differing end values.
void TConectNodeList::AutoSetUnMarkDim(bool OnlyEqu)
{
    for (int pass = 0; pass < 6; ++pass)
        if (!SetUnMarkDimPass(OnlyEqu))
            return;
}

// ---- clean-up and moves

bool TConectNodeList::NodeIsOnOneLine(TConectNode* node, double sameLineAngle)
{
    // An angle of zero selects the default of 2 degrees.
    if (std::abs(sameLineAngle) < FloatEps)
        sameLineAngle = 2.0;
    const auto& nx = node->NextNodes();
    if (nx.size() != 2)
        return false;
    TConectNode* t1 = nx[0].Node;
    TConectNode* t2 = nx[1].Node;
    double e = 0;
    // Between two arcs the chords bend at the node, so the tolerance grows by the arcsine of half
    // the first chord over its radius: chord 10 and radius 10 add 30 degrees. The clamp keeps the
    // arcsine defined for a chord longer than the diameter.
    if (!nx[0].IsSegment() && !nx[1].IsSegment()) {
        const double chord = TVec2(t1->Pos - node->Pos).Length();
        const double s = std::clamp(chord / 2 / nx[0].Radius, -1.0, 1.0);
        e = std::abs(std::asin(s)) * 180 / std::numbers::pi;
    }
    // On a straight run the direction to one neighbour is the reverse of the direction to the
    // other; the dimensions on both sides must agree as well.
    if (!IsSameAngle(NodeDirection(t1->Pos, node->Pos), OppositeAngle(NodeDirection(t2->Pos, node->Pos)), sameLineAngle + e))
        return false;
    return std::abs(GetLineDim(node, t1) - GetLineDim(node, t2)) <= 0.01;
}

void TConectNodeList::DeleteOneLineNode(bool CheckDim, bool mergeVal2, int irgnNodeType, double sameLineAngle)
{
    // Nodes are freed as they go; their slots are closed once at the end, also
    // when an assertion stops the pass.
    struct TCompactGuard {
        TConectNodeList* list;
        ~TCompactGuard() { list->Compact(); }
    } guard{this};
    // Going down the list keeps the walk clear of slots already emptied, which stay in place until
    // the guard compacts them.
    for (int i = GetCount() - 1; i >= 0; --i) {
        TConectNode* node = GetNodeItems(i);
        if (node->NextNodes().size() != 2 || !NodeIsOnOneLine(node, sameLineAngle) ||
            (CheckDim && !SameDims(node)) || node->NodeType == irgnNodeType)
            continue;
        const TNextNodeVect toA = node->NextNodes()[0], toB = node->NextNodes()[1];
        TConectNode* A = toA.Node;
        TConectNode* B = toB.Node;
        const int ia = A->FindNextNode(node);
        const int ib = B->FindNextNode(node);
        // Both neighbours must lead back to the node. This is checked before either is changed, so
        // a failed assertion leaves this node's surroundings whole.
        geo::Assert(ia >= 0 && ib >= 0);
        TNextNodeVect& a = A->NextNodes()[static_cast<size_t>(ia)];
        // The neighbours are joined directly, which leaves neither pointing at the node about to
        // be freed. Each keeps its own Value and Radius; tp is set to 0 on A's side and 1 on B's.
        a.Node = B;
        a.tp = 0;
        // Val2 adds up in walking direction: 3 from A to the node and 4 from the node to B give 7
        // from A to B.
        if (mergeVal2)
            a.Val2 += toB.Val2;
        TNextNodeVect& b = B->NextNodes()[static_cast<size_t>(ib)];
        b.Node = A;
        b.tp = 1;
        if (mergeVal2)
            b.Val2 += toA.Val2;
        DropSlot(i);
    }
}

// With single, drops nodes touched by at most one connection, counting those going out and the
// nodes leading in; an end connected both ways counts 2 and stays. Without it, whole dangling
// branches are removed back to a junction.
void TConectNodeList::FreeSingeNode(bool single)
{
    if (single) {
        // Who leads to each node, each such node once; kept up to date as nodes go.
        std::unordered_map<TConectNode*, std::vector<TConectNode*>> leaders;
        for (TDataPacket* p : FList) {
            auto* n = static_cast<TConectNode*>(p);
            for (const TNextNodeVect& v : n->NextNodes()) {
                auto& l = leaders[v.Node];
                if (v.Node != n && std::find(l.begin(), l.end(), n) == l.end())
                    l.push_back(n);
            }
        }
        // One pass from the end: a removal can make a node earlier in the list qualify, but one
        // already passed is not looked at again.
        for (int i = GetCount() - 1; i >= 0; --i) {
            auto* n = GetNodeItems(i);
            const size_t own = n->NextNodes().size();
            if (own > 1)
                continue;
            auto it = leaders.find(n);
            const size_t lead = it == leaders.end() ? 0 : it->second.size();
            if (own + lead > 1)
                continue;
            if (lead == 1) {
                // Every connection to the node goes: none may point at it once it is freed.
                TConectNode* l = it->second.front();
                while (l->FindNextNode(n) >= 0)
                    l->RemoveNextNode(n);
            }
            // The node no longer leads anywhere, so its targets forget it; a stale entry would
            // inflate their count and later be followed to freed memory.
            for (const TNextNodeVect& v : n->NextNodes())
                if (auto t = leaders.find(v.Node); t != leaders.end())
                    std::erase(t->second, n);
            leaders.erase(n);
            DropSlot(i);
        }
        Compact();
        return;
    }
    for (int i = 0; i < GetCount(); ++i) {
        TConectNode* cur = GetNodeItems(i);
        // Eats a branch from its tip inwards: with A-B-C ending at junction D, the three are
        // emptied in turn and D stays if it keeps two connections. Nothing is freed during the
        // walk, so the index and cur remain valid; the emptied nodes go at the end.
        while (cur->NextNodes().size() == 1) {
            TConectNode* t = cur->NextNodes()[0].Node;
            t->RemoveNextNode(cur);
            cur->NextNodes().clear();
            cur = t;
        }
    }
    DeleteNoNextNodes();
}

bool TConectNodeList::MoveNode(TConectNode* souNode, TConectNode* toNode, bool single)
{
    // With single every node is asked, because in a network of one-way connections souNode does
    // not know who leads to it; otherwise its own neighbours are enough.
    if (single) {
        for (TDataPacket* p : FList)
            static_cast<TConectNode*>(p)->MoveNextNode(souNode, toNode);
    } else {
        for (const TNextNodeVect& v : souNode->NextNodes())
            v.Node->MoveNextNode(souNode, toNode);
    }
    // toNode takes over the connections it does not already have, judged by end node and radius.
    // The two nodes must differ, as this loop appends to one list while reading the other.
    for (const TNextNodeVect& v : souNode->NextNodes())
        if (toNode->FindEndPoint(v.Node, v.Radius) == 0)
            toNode->NextNodes().push_back(v);
    Remove(souNode);
    return true;
}

// ---- matching and shadows

namespace {

// A set AddObj is what marks a node as paired, so leftovers from an earlier match or a path search
// would block pairing.
void ClearMatch(TConectNodeList* list)
{
    for (int i = 0; i < list->GetCount(); ++i) {
        TConectNode* n = list->GetNodeItems(i);
        n->AddObj = nullptr;
        n->SetHaveMacthed(false);
    }
}

} // namespace

// Pairs the nodes of Nodes with those of this list, walking both from the node at tagPoint and the
// node at Nodes' BasePoint, and returns the number of pairs; 0 when these two do not match. Pairs
// point at each other through AddObj.
int TConectNodeList::MatchNodes(TConectNodeList* Nodes, const TVec2& tagPoint, const TARect& rect)
{
    ClearMatch(this);
    ClearMatch(Nodes);
    TARect box;
    ClearARect(box);
    for (int i = 0; i < Nodes->GetCount(); ++i)
        ARectIncludePoint(box, Nodes->GetNodeItems(i)->Pos);
    // A flat box gives no scale on that axis: it stays 1.
    const double bw = std::abs(box.Width()), bh = std::abs(box.Height());
    const double sx = bw > 0 && Nodes->GetCount() > 0 ? std::abs(rect.Width()) / bw : 1.0;
    const double sy = bh > 0 && Nodes->GetCount() > 0 ? std::abs(rect.Height()) / bh : 1.0;
    // Gives every node a scaled position first, which unpaired ones keep; pairing later replaces
    // it with the partner's. With a box 200 wide and a rect 100 wide, a node 40 right of BasePoint
    // lands 20 right of tagPoint.
    for (int i = 0; i < Nodes->GetCount(); ++i) {
        TConectNode* m = Nodes->GetNodeItems(i);
        const TVec2 d = m->Pos - Nodes->BasePoint;
        m->Pos3D = TVec3(d.X * sx + tagPoint.X, d.Y * sy + tagPoint.Y, 0, 1);
    }
    int count = 0;
    TConectNode* start = FindNode(tagPoint, 0, 0);
    TConectNode* sstart = Nodes->FindNode(Nodes->BasePoint, 0, 0);
    if (!start || !sstart || !start->MatchNode(sstart, 8.0))
        return count;
    auto match = [&](TConectNode* R, TConectNode* S) {
        ++count;
        R->AddObj = S;
        S->AddObj = R;
        R->SetHaveMacthed(true);
        S->SetHaveMacthed(true);
        S->Pos3D = TVec3(R->Pos.X, R->Pos.Y, 0, 1);
    };
    // Depth first with an explicit stack, in the order of the recursive walk.
    struct TFrame {
        TConectNode* R;
        TConectNode* S;
        size_t next;
    };
    match(start, sstart);
    std::vector<TFrame> stack{{start, sstart, 0}};
    while (!stack.empty()) {
        TFrame& f = stack.back();
        if (f.next >= f.S->NextNodes().size()) {
            stack.pop_back();
            continue;
        }
        // The index moves on before anything is pushed: a push may reallocate the stack and leave
        // f dangling.
        const TNextNodeVect v = f.S->NextNodes()[f.next++];
        TConectNode* R2 = f.R->FindNextNodeBySample(f.S, v, 2.0);
        TConectNode* S2 = f.S->FindNextNodeBySample(f.S, v, 2.0);
        // Requiring both to be unpaired keeps the pairing one to one and ends the walk on closed
        // loops.
        if (R2 && S2 && !R2->AddObj && !S2->AddObj && R2->MatchNode(S2, 8.0)) {
            match(R2, S2);
            stack.push_back({R2, S2, 0});
        }
    }
    return count;
}

// Places unmatched nodes by the matched ones they connect to. It relies on AddObj and Pos3D as
// MatchNodes leaves them, and uses the selection as its record of nodes taken, so any selection
// held before is lost.
void TConectNodeList::AdjustUnMatchPoint()
{
    UnSelectAllNodes();
    std::vector<TConectNode*> U, K;
    std::unordered_set<TConectNode*> inK;  // K may grow long around a large stretch
    for (int i = 0; i < GetCount(); ++i) {
        TConectNode* x = GetNodeItems(i);
        if (x->AddObj)
            continue;
        U.assign(1, x);
        K.clear();
        inK.clear();
        x->SetSelected(true);
        // Matched nodes are gathered once each in K and unmatched ones in U; a node already
        // selected is not added again.
        WalkDepthFirst(x, [&](TConectNode* t) {
            if (t->AddObj) {
                if (inK.insert(t).second)
                    K.push_back(t);
                return false;
            }
            if (t->Selected())
                return false;
            t->SetSelected(true);
            U.push_back(t);
            return true;
        });
        // One matched node gives only a shift, its own displacement, which is applied to U. With
        // none, or with more than two, Pos3D stays as it was.
        if (K.size() == 1) {
            const TConectNode* k = K[0];
            const TVec2 d = TVec2(k->Pos3D.X, k->Pos3D.Y) - k->Pos;
            for (TConectNode* u : U)
                u->Pos3D = TVec3(u->Pos.X + d.X, u->Pos.Y + d.Y, 0, 1);
        } else if (K.size() == 2) {
            const TConectNode* k1 = K[0];
            const TConectNode* k2 = K[1];
            const TVec2 s1(k1->Pos3D.X, k1->Pos3D.Y), s2(k2->Pos3D.X, k2->Pos3D.Y);
            // Two matched nodes fix scale, rotation and shift together. If (0,0) went to (10,10)
            // and (100,0) to (10,210), the scale is 2 with a quarter turn, and (50,0) lands at
            // (10,110).
            const TVec2 from = k2->Pos - k1->Pos, to = s2 - s1;
            const double a = TLinearAlgebra::AngleBetween(from, to) * 180 / std::numbers::pi;
            const double s = to.Length() / from.Length();
            for (TConectNode* u : U) {
                const TVec2 p = ((u->Pos - k1->Pos) * s).Roate(a) + s1;
                u->Pos3D = TVec3(p.X, p.Y, 0, 1);
            }
        }
    }
}

// Rebuilds Nodes as a network of its own from the shadow lines of system sysNum, with its base
// point taken from Pos3D. Nodes is cleared first, so it must not be this list.
void TConectNodeList::GetXyShadow(TConectNodeList* Nodes, int sysNum)
{
    Nodes->Clear();
    Nodes->InDotSize = InDotSize;
    TConectNode* base = BasePointNode();
    if (base) {
        Nodes->HaveBasePoint = true;
        Nodes->BasePoint = TVec2(base->Pos3D.X, base->Pos3D.Y);
    } else {
        Nodes->HaveBasePoint = false;
    }
    TEntityCollectionQuery lines;
    GetLines(&lines, sysNum, [this](TConectNode* n, const TNextNodeVect& v) { return CreateShadowLineEntity(n, v); });
    // Lines are split against each other before they are added, and back connections are generated
    // only once all lines are in.
    lines.BreakEach(InDotSize);
    for (int i = 0; i < lines.GetEntityCount(); ++i)
        Nodes->AddEntityLine(lines.GetEntity(i), true);
    Nodes->GenBackConnect();
    // Without a base point node the shadow has no system of its own: 0.
    const int sys = base ? base->SystemNum : 0;
    for (int i = 0; i < Nodes->GetCount(); ++i)
        Nodes->GetNodeItems(i)->SystemNum = sys;
}

// Leaves Nodes empty when this list has no base point node.
void TConectNodeList::GetXyShadowBasePoint(TConectNodeList* Nodes)
{
    Nodes->Clear();
    if (TConectNode* base = BasePointNode())
        GetXyShadow(Nodes, base->SystemNum);
}
