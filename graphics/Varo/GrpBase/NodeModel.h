// The connection node model: the graph form of a line or pipe network. Every
// straight line or arc becomes a directed connection between the nodes at its
// ends; line ends within the snap size of each other share one node. The list
// keeps a quadtree of its nodes in step with every change of its slots.
#pragma once

#include "BasicFigureFunction.h"
#include "DataList.h"
#include "Entity.h"
#include "SceneQueryer2D.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class TConectNode;
class TEntityCollection;
class TText;

// What the line systems do when they analyse their lines.
enum TAnsysOption : uint8_t {
    aopIdSystem,
    aopMarkSystem,
    aopMarkDim,
    aopCreateCross,
    aopOverCheck,
    aopCrossCheck,
    aopExtendCheck,
    aopAutoCorrect,
    aopBreakEach,
    aopDelOneLineNode
};

// A set of TAnsysOption, stored in 16 bits: member k at bit value 2^k.
struct TAnsysOptions {
    uint16_t Bits = 0;

    constexpr TAnsysOptions() = default;
    constexpr TAnsysOptions(std::initializer_list<TAnsysOption> options)
    {
        for (TAnsysOption o : options)
            Include(o);
    }
    static constexpr TAnsysOptions FromBits(uint16_t bits)
    {
        TAnsysOptions s;
        s.Bits = bits;
        return s;
    }
    constexpr bool Contains(TAnsysOption o) const { return (Bits >> o) & 1u; }
    constexpr void Include(TAnsysOption o) { Bits = static_cast<uint16_t>(Bits | (1u << o)); }
    constexpr void Exclude(TAnsysOption o) { Bits = static_cast<uint16_t>(Bits & ~(1u << o)); }
    constexpr bool operator==(const TAnsysOptions&) const = default;
};

// The framework's float tolerance: a radius smaller in magnitude is straight.
constexpr double FloatEps = 0.0001;

// One outgoing connection of a node.
struct TNextNodeVect {
    int32_t NodeId = -1;           // index of the target in the stored list
    TConectNode* Node = nullptr;   // the target; the list owns it
    double Radius = 0;             // 0 straight; > 0 counter-clockwise arc, < 0 clockwise
    int32_t tp = 0;                // 0 forward, 1 back
    double Value = 0;              // dimension value; 0 unmarked
    double Val2 = 0;
    int32_t State = 0;

    bool IsSegment() const;
    // NodeId, Radius, tp, Value, Val2, State: 36 bytes.
    void SaveToStream(TStream& stream) const;
    void LoadFromStream(TStream& stream);
};

// A connection seen from its start node.
struct TNodeVect {
    TConectNode* node = nullptr;
    TNextNodeVect next;

    static TNodeVect Create(TConectNode* node, const TNextNodeVect& nx) { return {node, nx}; }
};

// Same angle (degrees) within c, also across 0/360.
bool IsSameAngle(double a, double b, double c);
// Same angle, or opposite angle, within c.
bool IsOnOneLineAngle(double a, double b, double c);
// Direction of (to - from) in degrees, [0, 360).
double NodeDirection(const TVec2& from, const TVec2& to);
// a + 180, less 360 above 360.
double OppositeAngle(double a);

class TConectNode : public TDataPacket {
    KV_CLASS(TConectNode)
public:
    TConectNode();

    void SaveToStream(TStream& stream) override;
    // Connections come back without targets (the list resolves them).
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;
    QString ToString() const override;

    // At the first connection to node: 1 when its radius is within 10 of
    // radius, -1 otherwise; 0 when no connection leads to node.
    int FindEndPoint(TConectNode* node, double radius) const;
    int FindNextNode(TConectNode* node) const;
    // FindEndPoint's answer when not 0 (nothing added); else appends and answers 0.
    int AddEndPoint(TConectNode* node, double radius, double value, int tp);
    // Deletes the last connection to node.
    void RemoveNextNode(TConectNode* node);
    void MoveNextNode(TConectNode* souNode, TConectNode* toNode);
    double GetValueToNode(TConectNode* node) const;
    // The first connection in direction angle (within agLS) with that radius (within 0.01); -1 when none.
    int FindNextVect(double angle, double radius, double agLS) const;
    TConectNode* FindNextNodeBySample(TConectNode* nodesou, const TNextNodeVect& next, double agLS);
    // Follows chains of two-connection nodes in the sample direction to their far end.
    void FindNextNodeBySampleEx(double angle, double radius, double agLS, TConectNode*& Node);
    bool MatchNode(TConectNode* node, double agLS) const;
    bool IsOnOneLine(double agLs, bool checkVal) const;

    TVec2 Pos;
    int32_t IndexZ = 0;
    const std::vector<TNextNodeVect>& NextNodes() const { return FNextNodes; }
    std::vector<TNextNodeVect>& NextNodes() { return FNextNodes; }
    int32_t NodeType = 0;
    int32_t PathCount = 0;
    int32_t SystemNum = 0;
    double ZValue = 0;
    TObject* AddObj = nullptr;  // scratch, not owned
    TVec3 Pos3D;
    double SetValue = 0;
    int32_t Tag = 0;

    bool Selected() const { return GetStatusSet(0); }
    void SetSelected(bool v) { SetStatusSet(0, v); }
    bool HaveZValue() const { return GetStatusSet(1); }
    void SetHaveZValue(bool v) { SetStatusSet(1, v); }
    bool MarkZValue() const { return GetStatusSet(2); }
    void SetMarkZValue(bool v) { SetStatusSet(2, v); }
    bool SetZValue() const { return GetStatusSet(3); }
    void SetSetZValue(bool v) { SetStatusSet(3, v); }
    bool HaveMacthed() const { return GetStatusSet(4); }
    void SetHaveMacthed(bool v) { SetStatusSet(4, v); }

private:
    std::vector<TNextNodeVect> FNextNodes;
};

// Depth first from start in connection order, with a stack of its own (the
// walk may be as deep as the network is large): enter(target) is asked for
// each connection's target in the order a recursive walk meets them and says
// whether to go into it.
template <class F>
void WalkDepthFirst(TConectNode* start, F&& enter)
{
    struct TFrame {
        TConectNode* node;
        size_t next;
    };
    std::vector<TFrame> stack{{start, 0}};
    while (!stack.empty()) {
        TFrame& f = stack.back();
        if (f.next >= f.node->NextNodes().size()) {
            stack.pop_back();
            continue;
        }
        TConectNode* t = f.node->NextNodes()[f.next++].Node;
        if (enter(t))
            stack.push_back({t, 0});
    }
}

class TAABBGetterNode : public IAABBGetter<TConectNode> {
public:
    TARect AABBOf(TConectNode* node) override { return TARect::Create(node->Pos, node->Pos); }
};

class TAABBGetterText : public IAABBGetter<TText> {
public:
    TARect AABBOf(TText* text) override;
};

// Orders nodes by ZValue from the largest down.
class TDimNodeCompare {
public:
    static int Compare(TConectNode* Left, TConectNode* Right);
    bool operator()(TConectNode* a, TConectNode* b) const { return Compare(a, b) < 0; }
};

// Makes the line entity of one connection (nil: none).
using TCreateEntityFunc = std::function<TEntity*(TConectNode* node, const TNextNodeVect& next)>;

class TConectNodeList : public TNorDataList {
    KV_CLASS(TConectNodeList)
public:
    TConectNodeList();
    ~TConectNodeList() override;

    // ---- list slots kept in step with the index
    void ClearItems() override;
    void Delete(int Index) override;
    int Remove(TDataPacket* Item) override;
    TDataPacket* Extract(TDataPacket* Item) override;
    // Adds a missing node; puts the node back into the index after a move.
    void UpdateItem(TDataPacket* Item) override;

    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    void AssignFrom(TDataPacket* sou) override;
    void Clear() override;
    void XMLEnCode(TXMLNode XMLNode) override;
    void XMLDecode(TXMLNode XMLNode) override;

    void Reindex();
    TConectNode* GetNodeItems(int Index) const { return static_cast<TConectNode*>(GetItems(Index)); }
    TConectNode* operator[](int Index) const { return GetNodeItems(Index); }
    // Unchecked, for the inner loops of searches: Index must lie below Count.
    TConectNode* NodeAt(int Index) const { return static_cast<TConectNode*>(FList[static_cast<size_t>(Index)]); }

    // ---- lookup (LS <= 0 means InDotSize)
    TConectNode* FindNode(const TVec2& p, double LS, int IndexZ);
    TConectNode* AddStartPoint(const TVec2& p, int tp, double LS, int IndexZ);
    // Connects node to the node at p and returns that node.
    TConectNode* AddEndPoint(TConectNode* node, const TVec2& p, int tp, double r, double v, bool single, double LS,
                             int IndexZ);
    int GetNodes(const TARect& rect, std::vector<TConectNode*>& List);
    int GetNodes(const TVec2& p, std::vector<TConectNode*>& List, double LS);
    // Depth first from node in connection order, node first.
    int GetConnectedNodes(TConectNode* node, std::vector<TConectNode*>& outList);
    void GetNodesBySysNum(std::vector<TConectNode*>& List, int num);
    int GetSystemNodeCount(const TVec2& p, int minNextCnt);
    void ClearSystemNum();
    void UnSelectAllNodes();

    // ---- systems
    bool MarkSystem(TConectNode* node, int num, int& cnt);
    bool MarkSystem(TConectNode* node, int num);
    // Raises "参数错误(StartNum)" for StartNum <= 0.
    bool MarkAllSystem(int StartNum, int& SysCount);
    bool MarkAllSystem();
    std::vector<int> GetPointsSysnum(const std::vector<TVec2>& points);
    void GenBackConnect();

    // ---- removal
    void RemoveNode(TConectNode* node);
    void DeleteNoNextNodes();

    // ---- line output (nil newEntFunc: CreateLineEntity)
    TEntityCollection* GetLines(TEntityCollection* List, int sysNum, const TCreateEntityFunc& newEntFunc = {});
    TEntityCollection* CreateLines(const TCreateEntityFunc& newEntFunc = {});
    TEntityCollection* GetSystemLines(TEntityCollection* List, const std::vector<int>& nums,
                                      const TCreateEntityFunc& newEntFunc = {});
    TEntityCollection* GetSystemLines(TEntityCollection* List, const std::vector<TVec2>& points,
                                      const TCreateEntityFunc& newEntFunc = {});
    TEntityCollection* CreateSystemLines(const std::vector<int>& nums, const TCreateEntityFunc& newEntFunc = {});
    TEntityCollection* CreateSystemLines(const std::vector<TVec2>& points, const TCreateEntityFunc& newEntFunc = {});
    TEntityCollection* CreateShadowLines();

    // ---- analysis: dimension marks
    double GetLineDim(TConectNode* node, TConectNode* node1);
    bool SetLineDim(TConectNode* node, TConectNode* node1, double dim, bool force);
    virtual bool SetLineDimTD(TConectNode* node, TConectNode* node1, double dim, bool force);
    bool SetLienDimPoint(const TVec2& p1, const TVec2& p2, double dim, bool force);
    bool SameDims(TConectNode* node);
    void ExtendMarkDim();
    void AutoSetUnMarkDim(bool OnlyEqu);

    // ---- analysis: clean-up and moves
    bool NodeIsOnOneLine(TConectNode* node, double sameLineAngle);
    void DeleteOneLineNode(bool CheckDim, bool mergeVal2, int irgnNodeType, double sameLineAngle);
    void FreeSingeNode(bool single);
    bool MoveNode(TConectNode* souNode, TConectNode* toNode, bool single);

    // ---- analysis: matching and shadows
    int MatchNodes(TConectNodeList* Nodes, const TVec2& tagPoint, const TARect& rect);
    void AdjustUnMatchPoint();
    void GetXyShadow(TConectNodeList* Nodes, int sysNum);
    void GetXyShadowBasePoint(TConectNodeList* Nodes);

    // ---- internal operations, open to the line systems built on the model
    void AddEntityLine(TEntity* entity, bool single);
    void FormNextsNode();
    void SetNodeIds();
    TEntity* CreateLineEntity(TConectNode* node, const TNextNodeVect& next);
    TEntity* CreateShadowLineEntity(TConectNode* node, const TNextNodeVect& next);

    double InDotSize = 150;
    TVec2 BasePoint;
    bool HaveBasePoint = false;
    TConectNode* BasePointNode();

protected:
    int AddItem(TDataPacket* Item) override;
    void InsertItem(int Index, TDataPacket* Item) override;
    bool SetUnMarkDimPass(bool OnlyEqu);
    // The line of every forward connection of the nodes take accepts, in list order.
    void EmitLines(TEntityCollection* List, const std::function<bool(TConectNode*)>& take,
                   const TCreateEntityFunc& newEntFunc);

private:
    // Frees the node now and leaves its slot empty; Compact closes the gaps.
    // Operations that delete many nodes in one pass use these instead of Delete.
    void DropSlot(int Index);
    void Compact();

    std::unique_ptr<ISceneQueryer2D<TConectNode>> FQueryer;
    std::vector<TConectNode*> FHits;
};
