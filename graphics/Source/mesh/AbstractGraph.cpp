/*
 * Keeps nodes in a table sorted by id and walks their links on behalf of a visitor. Links hold
 * ids, not pointers, so a neighbour is looked up when a walk reaches it. The walks share the marks
 * inside nodes and links, so one walk must end before another starts on the same graph. Most of
 * them reset the marks and pass a step routine to WalkComponents, while ClockWiseSimpleDFS has its
 * own loop that peels off cycles.
 */
#include "AbstractGraph.h"

#include "GeoMath.h"

namespace {

constexpr int kInitCapacity = 4;

void Check(bool cond)
{
    if (!cond)
        throw EAssertionFailed(QStringLiteral("Assertion failure (AbstractGraph)"));
}

// The arguments are not alike: a points to a bare id and b to a stored object, so the table must
// pass the search key first. Comparing instead of subtracting avoids overflow for ids far apart.
int CompareNodeId(const void* a, const void* b)
{
    const int32_t key = *static_cast<const int32_t*>(a);
    const int32_t id = static_cast<const TAdjoinNode*>(static_cast<const TObject*>(b))->Id();
    return key < id ? -1 : key > id ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------- TAdjoinNode

TAdjoinNode::TAdjoinNode(int32_t Id, TAdjoinGraph* Owner) : FId(Id), FOwner(Owner) {}

TAdjoinNode::TAdjoinNode(const TAdjoinNode* Node) : FId(Node->FId), FOwner(Node->FOwner), FVisited(Node->FVisited)
{
    for (const auto& a : Node->FNbList)
        FNbList.push_back(std::make_unique<TAdjoinNodeNeighborAttrib>(a.get()));
}

TAdjoinNode::~TAdjoinNode() = default;

TAdjoinNode* NewAdjoinNode(int32_t Id, TAdjoinGraph* Owner)
{
    return new TAdjoinNode(Id, Owner);
}

int TAdjoinNode::AddNeighborUnique(int32_t Id, bool AntiClockWise)
{
    for (size_t i = 0; i < FNbList.size(); ++i)
        if (FNbList[i]->NeighborId == Id)
            return static_cast<int>(i);
    auto a = std::make_unique<TAdjoinNodeNeighborAttrib>();
    a->NeighborId = Id;
    a->AntiClockWised = AntiClockWise;
    FNbList.push_back(std::move(a));
    return static_cast<int>(FNbList.size()) - 1;
}

void TAdjoinNode::DelNeighbor(int32_t Id)
{
    for (size_t i = 0; i < FNbList.size(); ++i)
        if (FNbList[i]->NeighborId == Id) {
            FNbList.erase(FNbList.begin() + static_cast<long>(i));
            return;
        }
}

void TAdjoinNode::ClearVisitState()
{
    FVisited = false;
    for (auto& a : FNbList)
        a->Visited = false;
}

void TAdjoinNode::ClearNumVisited()
{
    // In a boundary made by BiConnect a cycle uses one link into a node and one out of it, so half
    // the links is the number of passes: 2 links give 1, 4 give 2.
    FNumVisited = static_cast<int>(FNbList.size()) / 2;
}

TAdjoinNode* TAdjoinNode::NeighborAt(int Pos) const
{
    return FOwner ? FOwner->GetNodeById(FNbList[Pos]->NeighborId) : nullptr;
}

// ---------------------------------------------------------------- TAdjoinGraph

TAdjoinGraph::TAdjoinGraph(TAdjoinNodeClass NodeType) : FItems(kInitCapacity, CompareNodeId), FTAdjoinNode(NodeType)
{
}

TAdjoinGraph::~TAdjoinGraph() = default;

void TAdjoinGraph::Clear()
{
    FItems.Clear(kInitCapacity);
}

TAdjoinNode* TAdjoinGraph::GetNodeById(int32_t Id) const
{
    int pos = 0;
    if (!FItems.Search(&Id, pos))
        return nullptr;
    return static_cast<TAdjoinNode*>(FItems.GetItem(pos));
}

TAdjoinNode* TAdjoinGraph::GetNodeByPos(int Pos) const
{
    return static_cast<TAdjoinNode*>(FItems.GetItem(Pos));
}

TAdjoinNode* TAdjoinGraph::AddUnique(int32_t NodeId)
{
    int pos = 0;
    if (FItems.Search(&NodeId, pos))
        return static_cast<TAdjoinNode*>(FItems.GetItem(pos));
    TAdjoinNode* n = FTAdjoinNode(NodeId, this);
    // The failed search left in pos the place where the id belongs; inserting there keeps the
    // ascending order that later searches need.
    FItems.Insert(n, pos);
    return n;
}

TAdjoinNode* TAdjoinGraph::AddUnique(TAdjoinNode* Node)
{
    const int32_t id = Node->Id();
    int pos = 0;
    if (FItems.Search(&id, pos))
        return static_cast<TAdjoinNode*>(FItems.GetItem(pos));
    FItems.Insert(Node, pos);
    return Node;
}

void TAdjoinGraph::DelNode(int32_t NodeId)
{
    int pos = 0;
    if (!FItems.Search(&NodeId, pos))
        return;
    auto* n = static_cast<TAdjoinNode*>(FItems.GetItem(pos));
    // A link to itself changes the list while it is read: read the ids first.
    std::vector<int32_t> ids;
    for (int i = 0; i < n->NeighborCnt(); ++i)
        ids.push_back(n->NeighborIdAt(i));
    // Links back are found through the node's own links, so pairs made by BiConnect disappear
    // completely.
    for (int32_t id : ids) {
        TAdjoinNode* t = GetNodeById(id);
        Check(t != nullptr);
        t->DelNeighbor(NodeId);
    }
    FItems.Delete(pos);
}

void TAdjoinGraph::Connect(int32_t FromId, int32_t ToId)
{
    TAdjoinNode* from = AddUnique(FromId);
    // The target gets a node although no link leads back, because the walks assert that a linked
    // id can be found.
    AddUnique(ToId);
    from->AddNeighborUnique(ToId, true);
}

void TAdjoinGraph::Disconnect(int32_t FromId, int32_t ToId)
{
    TAdjoinNode* from = GetNodeById(FromId);
    if (from && GetNodeById(ToId))
        from->DelNeighbor(ToId);
}

void TAdjoinGraph::BiConnect(int32_t Node1Id, int32_t Node2Id, bool AntiClockwise)
{
    // The ends get opposite flags: after BiConnect(3, 7, true) a forward walk goes from 3 to 7 and
    // not back. A link that exists already keeps its old flag.
    AddUnique(Node1Id)->AddNeighborUnique(Node2Id, AntiClockwise);
    AddUnique(Node2Id)->AddNeighborUnique(Node1Id, !AntiClockwise);
}

void TAdjoinGraph::BiDisconnect(int32_t Node1Id, int32_t Node2Id)
{
    TAdjoinNode* a = GetNodeById(Node1Id);
    TAdjoinNode* b = GetNodeById(Node2Id);
    if (!a || !b)
        return;
    a->DelNeighbor(Node2Id);
    b->DelNeighbor(Node1Id);
}

void TAdjoinGraph::ClearSelfRing()
{
    for (int p = 0; p < GetCount(); ++p) {
        TAdjoinNode* n = GetNodeByPos(p);
        // Counting down keeps the positions still to be read valid after a link is erased.
        for (int i = n->NeighborCnt() - 1; i >= 0; --i)
            if (n->NeighborIdAt(i) == n->Id())
                n->DelNeighbor(n->Id());
    }
}

void TAdjoinGraph::UnionWith(const TAdjoinGraph* Graph)
{
    Check(Graph->FTAdjoinNode == FTAdjoinNode);
    for (int p = 0; p < Graph->GetCount(); ++p)
        AddUnique(Graph->GetNodeByPos(p)->Id());
    for (int p = 0; p < Graph->GetCount(); ++p) {
        const TAdjoinNode* src = Graph->GetNodeByPos(p);
        for (int i = 0; i < src->NeighborCnt(); ++i) {
            const int32_t to = src->NeighborIdAt(i);
            Check(Graph->GetNodeById(to) != nullptr);
            const bool flag = src->GetClockWise(i);
            GetNodeById(src->Id())->AddNeighborUnique(to, flag);
            // The mirrored link gets the opposite flag, so even a one-way link of Graph becomes a
            // pair here.
            AddUnique(to)->AddNeighborUnique(src->Id(), !flag);
        }
    }
}

// ---------------------------------------------------------------- walks

void TAdjoinGraph::ResetVisitState()
{
    for (int p = 0; p < GetCount(); ++p) {
        GetNodeByPos(p)->ClearVisitState();
        GetNodeByPos(p)->ClearNumVisited();
    }
}

TAdjoinNode* TAdjoinGraph::Target(const TAdjoinNode* n, int Pos) const
{
    TAdjoinNode* t = GetNodeById(n->NeighborIdAt(Pos));
    Check(t != nullptr);
    return t;
}

void TAdjoinGraph::UndirectedDFS(TAdjoinNode* n, TAdjoinNodeVisitor* Visitor)
{
    n->SetVisited(true);
    Visitor->Visit(n);
    for (int i = 0; i < n->NeighborCnt(); ++i) {
        TAdjoinNode* t = Target(n, i);
        if (!t->Visited())
            UndirectedDFS(t, Visitor);
    }
}

void TAdjoinGraph::DFS(TAdjoinNodeVisitor* Visitor)
{
    if (GetCount() == 0)
        return;
    ResetVisitState();
    // No anvEnd follows this walk, so a visitor that finishes its work on that notice needs one of
    // the ClockWise walks.
    WalkComponents(Visitor, false, &TAdjoinGraph::UndirectedStep);
}

void TAdjoinGraph::UndirectedStep(TAdjoinNode* n, bool, TAdjoinNodeVisitor* Visitor)
{
    UndirectedDFS(n, Visitor);
}

void TAdjoinGraph::SingleDFS(TAdjoinNodeVisitor* Visitor, int32_t StartKeyId)
{
    if (GetCount() == 0)
        return;
    TAdjoinNode* n = GetNodeById(StartKeyId);
    if (!n)
        return;
    ResetVisitState();
    UndirectedDFS(n, Visitor);
}

void TAdjoinGraph::DirectedDFS(TAdjoinNode* n, bool AntiClockWise, TAdjoinNodeVisitor* Visitor)
{
    n->SetVisited(true);
    Visitor->Visit(n);
    for (int i = 0; i < n->NeighborCnt(); ++i) {
        if (n->GetClockWise(i) != AntiClockWise)
            continue;
        TAdjoinNode* t = Target(n, i);
        if (!t->Visited())
            DirectedDFS(t, AntiClockWise, Visitor);
    }
}

void TAdjoinGraph::WalkComponents(TAdjoinNodeVisitor* Visitor, bool AntiClockWise, TStep Step)
{
    // Directed steps can split an open chain: if the only link is forward from 2 to 1, node 1 is
    // walked alone and node 2 then gets a notice of its own.
    for (int p = 0; p < GetCount(); ++p) {
        TAdjoinNode* n = GetNodeByPos(p);
        if (n->Visited())
            continue;
        Visitor->Notify(anvNewConnection);
        (this->*Step)(n, AntiClockWise, Visitor);
    }
}

void TAdjoinGraph::ClockWiseDFS(bool AntiClockWise, TAdjoinNodeVisitor* Visitor)
{
    if (GetCount() == 0)
        return;
    ResetVisitState();
    WalkComponents(Visitor, AntiClockWise, &TAdjoinGraph::DirectedDFS);
    Visitor->Notify(anvEnd);
}

void TAdjoinGraph::EdgeDFS(TAdjoinNode* n, bool AntiClockWise, TAdjoinNodeVisitor* Visitor)
{
    // This mark only keeps WalkComponents from starting here again. It does not stop the
    // recursion, so a node is visited once per arrival: the loop 1, 2, 3 is reported as 1, 2, 3,
    // 1.
    n->SetVisited(true);
    Visitor->Visit(n);
    for (int i = 0; i < n->NeighborCnt(); ++i) {
        if (n->IsEdgeVisited(i) || n->GetClockWise(i) != AntiClockWise)
            continue;
        n->SetEdgeVisited(i, true);
        TAdjoinNode* t = Target(n, i);
        for (int k = 0; k < t->NeighborCnt(); ++k)
            if (t->NeighborIdAt(k) == n->Id()) {
                // Marking the way back as well keeps an edge that is forward from both ends from
                // being walked twice.
                t->SetEdgeVisited(k, true);
                break;
            }
        EdgeDFS(t, AntiClockWise, Visitor);
    }
}

void TAdjoinGraph::ClockWiseEdgeDFS(bool AntiClockWise, TAdjoinNodeVisitor* Visitor)
{
    if (GetCount() == 0)
        return;
    ResetVisitState();
    WalkComponents(Visitor, AntiClockWise, &TAdjoinGraph::EdgeDFS);
    Visitor->Notify(anvEnd);
}

void TAdjoinGraph::SimpleStep(TAdjoinNode* n, TAdjoinNodeVisitor* Visitor)
{
    if (!n)
        return;
    // In this walk the visited mark means that the node is on the current path, so meeting it
    // closes a cycle.
    if (n->Visited()) {
        FClosing = n;
        return;
    }
    if (n->NumVisited() <= 0)
        return;
    for (int i = 0; i < n->NeighborCnt(); ++i) {
        if (!n->GetClockWise(i))
            continue;
        TAdjoinNode* t = n->NeighborAt(i);
        if (!t || !(t->Visited() || t->NumVisited() > 0))
            continue;
        n->SetNumVisited(n->NumVisited() - 1);
        n->SetVisited(true);
        SimpleStep(t, Visitor);
        n->SetVisited(false);
        // Reporting on the way back reverses the order: the cycle 1, 2, 3 arrives as 3, 2, 1.
        Visitor->Visit(n);
        // With passes left, a node in mid-path stops so that its callers can finish their cycle.
        // The closing node has just completed one and goes on with its next forward link: for
        // cycles 1, 2, 3 and 1, 4, 5 the visitor gets 3, 2, 1, a notice, then 5, 4, 1.
        if (n->NumVisited() > 0) {
            if (n != FClosing)
                break;
            Visitor->Notify(anvNewConnection);
        }
    }
}

void TAdjoinGraph::ClockWiseSimpleDFS(TAdjoinNodeVisitor* Visitor)
{
    ResetVisitState();
    for (int p = 0; p < GetCount(); ++p) {
        TAdjoinNode* n = GetNodeByPos(p);
        // Passes are half the links, so an odd count would leave one link without a partner.
        Check(n->NeighborCnt() % 2 == 0);
        while (n->NumVisited() > 0) {
            Visitor->Notify(anvNewConnection);
            // A closing node left from the previous round could be mistaken for the end of this
            // one.
            FClosing = nullptr;
            const int before = n->NumVisited();
            SimpleStep(n, Visitor);
            // No usable forward link left: the walk would repeat forever.
            Check(n->NumVisited() < before);
        }
    }
    Visitor->Notify(anvEnd);
}
