// A small adjacency graph: nodes keyed by an integer id (for the mesh code a
// vertex index), kept in ascending id order, each with an ordered list of
// links. A link carries a visited mark and a forward flag, so one graph can
// hold an undirected boundary while walks follow only one direction. Walks
// report to a visitor. Broken preconditions fail "Assertion failure"
// (AbstractGraph).
#pragma once

#include "InterfaceBase.h"
#include "SearchTable.h"

#include <cstdint>
#include <memory>
#include <vector>

class TAdjoinGraph;

class TAdjoinNodeNeighborAttrib {
public:
    TAdjoinNodeNeighborAttrib() = default;
    explicit TAdjoinNodeNeighborAttrib(const TAdjoinNodeNeighborAttrib* Attrib) { *this = *Attrib; }

    int32_t NeighborId = 0;
    bool Visited = false;
    bool AntiClockWised = false;  // the forward flag
};

class TAdjoinNode : public TObject {
public:
    TAdjoinNode(int32_t Id, TAdjoinGraph* Owner);
    // A copy with the same id, visited mark, owner and links; NumVisited is not copied.
    explicit TAdjoinNode(const TAdjoinNode* Node);
    ~TAdjoinNode() override;

    // The position of an existing link to Id (its flags kept), or of a new one.
    virtual int AddNeighborUnique(int32_t Id, bool AntiClockWise);
    // Removes the first link to Id.
    virtual void DelNeighbor(int32_t Id);

    void ClearVisitState();
    // NumVisited := link count div 2.
    void ClearNumVisited();
    int32_t NeighborIdAt(int Pos) const { return FNbList[Pos]->NeighborId; }
    // Null when the owner has no node of that id.
    TAdjoinNode* NeighborAt(int Pos) const;
    bool IsEdgeVisited(int Pos) const { return FNbList[Pos]->Visited; }
    void SetEdgeVisited(int Pos, bool Value) { FNbList[Pos]->Visited = Value; }
    bool GetClockWise(int index) const { return FNbList[index]->AntiClockWised; }
    const TAdjoinNodeNeighborAttrib* GetNeighborAttrib(int index) const { return FNbList[index].get(); }
    int NeighborCnt() const { return static_cast<int>(FNbList.size()); }

    int32_t Id() const { return FId; }
    TAdjoinGraph* Owner() const { return FOwner; }
    bool Visited() const { return FVisited; }
    void SetVisited(bool Value) { FVisited = Value; }
    int NumVisited() const { return FNumVisited; }
    void SetNumVisited(int Value) { FNumVisited = Value; }

private:
    std::vector<std::unique_ptr<TAdjoinNodeNeighborAttrib>> FNbList;
    int32_t FId;
    TAdjoinGraph* FOwner;
    bool FVisited = false;
    int FNumVisited = 0;
};

// Makes the nodes of a graph; two graphs of different node classes cannot be united.
using TAdjoinNodeClass = TAdjoinNode* (*)(int32_t Id, TAdjoinGraph* Owner);
TAdjoinNode* NewAdjoinNode(int32_t Id, TAdjoinGraph* Owner);

enum TANVNotification : int { anvNewConnection, anvEnd };

class TAdjoinNodeVisitor {
public:
    virtual ~TAdjoinNodeVisitor() = default;
    virtual void Visit(TAdjoinNode*) {}
    virtual void Notify(TANVNotification) {}
};

class TAdjoinGraph {
public:
    explicit TAdjoinGraph(TAdjoinNodeClass NodeType = NewAdjoinNode);
    ~TAdjoinGraph();
    TAdjoinGraph(const TAdjoinGraph&) = delete;
    TAdjoinGraph& operator=(const TAdjoinGraph&) = delete;

    void Clear();
    TAdjoinNode* AddUnique(int32_t NodeId);
    // The stored node of Node's id when there is one (Node is then neither
    // stored nor freed), else Node, inserted and owned.
    TAdjoinNode* AddUnique(TAdjoinNode* Node);
    void DelNode(int32_t NodeId);
    void Connect(int32_t FromId, int32_t ToId);
    void Disconnect(int32_t FromId, int32_t ToId);
    void BiConnect(int32_t Node1Id, int32_t Node2Id, bool AntiClockwise);
    void BiDisconnect(int32_t Node1Id, int32_t Node2Id);
    TAdjoinNode* GetNodeById(int32_t Id) const;
    TAdjoinNode* GetNodeByPos(int Pos) const;
    int GetCount() const { return FItems.Count(); }
    int Count() const { return GetCount(); }
    TAdjoinNodeClass NodeType() const { return FTAdjoinNode; }
    void ClearSelfRing();
    void UnionWith(const TAdjoinGraph* Graph);

    void BroadFirstTraverse(TAdjoinNodeVisitor*) {}
    void DFS(TAdjoinNodeVisitor* Visitor);
    void SingleDFS(TAdjoinNodeVisitor* Visitor, int32_t StartKeyId);
    void ClockWiseDFS(bool AntiClockWise, TAdjoinNodeVisitor* Visitor);
    void ClockWiseEdgeDFS(bool AntiClockWise, TAdjoinNodeVisitor* Visitor);
    // Splits the forward links into cycles. A node with passes left but no
    // usable forward link fails the assertion instead of looping.
    void ClockWiseSimpleDFS(TAdjoinNodeVisitor* Visitor);

private:
    using TStep = void (TAdjoinGraph::*)(TAdjoinNode*, bool, TAdjoinNodeVisitor*);
    // Each node in id order not yet visited starts a component: a notice, then Step.
    void WalkComponents(TAdjoinNodeVisitor* Visitor, bool AntiClockWise, TStep Step);
    void UndirectedStep(TAdjoinNode* n, bool, TAdjoinNodeVisitor* Visitor);
    void ResetVisitState();
    TAdjoinNode* Target(const TAdjoinNode* n, int Pos) const;
    void UndirectedDFS(TAdjoinNode* n, TAdjoinNodeVisitor* Visitor);
    void DirectedDFS(TAdjoinNode* n, bool AntiClockWise, TAdjoinNodeVisitor* Visitor);
    void EdgeDFS(TAdjoinNode* n, bool AntiClockWise, TAdjoinNodeVisitor* Visitor);
    void SimpleStep(TAdjoinNode* n, TAdjoinNodeVisitor* Visitor);

    TLinearObjectTable FItems;
    TAdjoinNodeClass FTAdjoinNode;
    TAdjoinNode* FClosing = nullptr;
};
