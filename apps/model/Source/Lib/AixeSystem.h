// Axis systems: the axes of a grid that belong together. The axis lines
// become a line network; the free inner ends of crossing families are
// linked, the connected parts numbered, and each axis's number is written
// into its bubble's packet ID. The node groups pick the outermost inner ends
// of each family of parallel axes as the ends that may be linked.
#pragma once

#include "DataList.h"
#include "LineSystemBase.h"
#include "VectorTypes.h"

#include <vector>

class TAixeEntitys;
class TEntityCollection;

// Node type of an axis's inner end (the end away from its bubble).
constexpr int32_t AixeInnerEndNodeType = 11;

// By position: X within 0.001, then Y within 0.001.
class TConnectNodeCompare {
public:
    static int Compare(const TConectNode* Left, const TConectNode* Right);
    bool operator()(const TConectNode* a, const TConectNode* b) const { return Compare(a, b) < 0; }
};

// The free inner ends of one family: one system number, one direction.
class TNodeGroup : public TDataPacket {
    KV_CLASS(TNodeGroup)
public:
    TNodeGroup();
    ~TNodeGroup() override;

    // The direction equals vct within 0.001 on both coordinates.
    bool SameVect(const TVec2& vct) const;

    int32_t FSysNum = 0;
    TVec2 FVect;
    std::vector<TConectNode*>& List() { return FList; }

private:
    std::vector<TConectNode*> FList;  // not owned
};

class TNodeGroups : public TNorDataList {
    KV_CLASS(TNodeGroups)
public:
    TNodeGroups();

    TNodeGroup* Group(int i) const { return ItemAs<TNodeGroup>(i); }
    // The unit vector from a node's only neighbour towards the node; (0, 0)
    // for any other node. Raises "0长度向量" when the neighbour lies on the node.
    static TVec2 GetNodeVect(TConectNode* Node);
    // True when the node has one neighbour at a distance a direction can be taken from.
    static bool HasDirection(TConectNode* Node);
    TNodeGroup* FindNodeGroup(TConectNode* Node);
    TNodeGroup* AddAixeNode(TConectNode* Node);
    // Each group's first node and, when it holds more, its last (by position);
    // nodes without a direction join no group.
    std::vector<TConectNode*> DoExtendNodeGroups(const std::vector<TConectNode*>& FreeNodes);
    static std::vector<TConectNode*> GetExtendNodeGroups(const std::vector<TConectNode*>& FreeNodes);
};

class TAxisLineSystem : public TLineSystemBase {
    KV_CLASS(TAxisLineSystem)
public:
    TAxisLineSystem();
    ~TAxisLineSystem() override;

    // Numbers the axis systems of a grid: every bubble gets its system number
    // as its packet ID (0 when its axis met no node).
    static void DoIdentAxisGroup(TAixeEntitys* AixeEnts);
    // The same, and the network as coloured display lines (the caller owns them).
    static void DoIdentAxisGroup(TAixeEntitys* AixeEnts, TEntityCollection*& Lines);

    void AddAixes(TAixeEntitys* AixeEnts);
    void DoConnectAixeEnds();
    void DoMarkAixeSysNum(TAixeEntitys* AixeEnts);
    TEntityCollection* CreateSysLines();
    // A display line for a straight connection, coloured by the node's system
    // number modulo 16; none for an arc.
    virtual TEntity* NewSysLine(TConectNode* node, const TNextNodeVect& vect);

    static TByteColor SysColor(int SysNum);

    void DoPressLines(TAnsysOptions option) override;
    void DoAnalysisSystem(TAnsysOptions option) override;

private:
    TAixeEntitys* FAixes = nullptr;
};
