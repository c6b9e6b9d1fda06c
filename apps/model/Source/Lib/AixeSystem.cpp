/*
 * Turns the axis lines of a grid into a node network and numbers its connected parts. AddAixes
 * loads the lines and seeds the inner-end nodes, DoPressLines prepares the lines and builds the
 * connections, and DoConnectAixeEnds links crossing families through the outermost ends that
 * TNodeGroups picks. The numbering runs before the linking, since the groups depend on it, and
 * again after it, since links join systems. DoMarkAixeSysNum then copies the numbers to the
 * bubbles. FAixes borrows the caller's axes between loading and marking.
 */
#include "AixeSystem.h"

#include "AixeEntity.h"
#include "CirclePoint.h"
#include "EntityCollection.h"
#include "Segment.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

int compareCoord(double a, double b)
{
    // Drawn coordinates are rarely bit-equal: 100.0004 and 100 give 0 here, so Compare goes on to
    // Y for ends that stand in one column.
    if (std::fabs(a - b) <= 0.001)
        return 0;
    return a < b ? -1 : 1;
}

// The only neighbour of a node with exactly one connection.
TConectNode* onlyNeighbour(TConectNode* n)
{
    return n && n->NextNodes().size() == 1 ? n->NextNodes()[0].Node : nullptr;
}

// The segment from the node to its only neighbour, lengthened beyond the node by 24000.
TSegment reach(TConectNode* n)
{
    // The node must have one neighbour at some distance from it, as no null check follows and a
    // zero vector cannot be normalized. DoConnectAixeEnds ensures this by taking ends that passed
    // HasDirection and testing the connection count.
    const TConectNode* to = onlyNeighbour(n);
    TVec2 d = to->Pos - n->Pos;
    d.Normalize();
    // With the node at (0, 0) and its neighbour at (-5000, 0), d is (-1, 0) and the segment runs
    // from (24000, 0) back to (-5000, 0).
    return TSegment(n->Pos - d * 24000.0, to->Pos);
}

}  // namespace

// ---- TConnectNodeCompare

int TConnectNodeCompare::Compare(const TConectNode* Left, const TConectNode* Right)
{
    const int x = compareCoord(Left->Pos.X, Right->Pos.X);
    return x != 0 ? x : compareCoord(Left->Pos.Y, Right->Pos.Y);
}

// ---- TNodeGroup

KV_CLASS_IMPL(TNodeGroup, TDataPacket) {}

TNodeGroup::TNodeGroup() = default;
TNodeGroup::~TNodeGroup() = default;

bool TNodeGroup::SameVect(const TVec2& vct) const
{
    // The sign counts: (1, 0) and (-1, 0) are different families, so parallel axes whose inner
    // ends point opposite ways are grouped apart.
    return std::fabs(FVect.X - vct.X) <= 0.001 && std::fabs(FVect.Y - vct.Y) <= 0.001;
}

// ---- TNodeGroups

KV_CLASS_IMPL(TNodeGroups, TNorDataList) {}

TNodeGroups::TNodeGroups()
{
    // AddAixeNode casts the result of AddNew to TNodeGroup, which relies on this record class.
    SetNewRecordClass(TNodeGroup::StaticClass());
}

TVec2 TNodeGroups::GetNodeVect(TConectNode* Node)
{
    const TConectNode* to = onlyNeighbour(Node);
    if (!to)
        return TVec2(0, 0);
    TVec2 v = Node->Pos - to->Pos;
    v.Normalize();
    return v;
}

bool TNodeGroups::HasDirection(TConectNode* Node)
{
    const TConectNode* to = onlyNeighbour(Node);
    return to && (Node->Pos - to->Pos).Length() >= 1e-5;
}

TNodeGroup* TNodeGroups::FindNodeGroup(TConectNode* Node)
{
    const TVec2 v = GetNodeVect(Node);
    for (int i = 0; i < Count(); ++i)
        if (Group(i)->FSysNum == Node->SystemNum && Group(i)->SameVect(v))
            return Group(i);
    return nullptr;
}

// Call it for nodes that pass HasDirection: GetNodeVect raises for a neighbour on the node, and a
// node without a single neighbour would start a (0, 0) family.
TNodeGroup* TNodeGroups::AddAixeNode(TConectNode* Node)
{
    TNodeGroup* g = FindNodeGroup(Node);
    if (!g) {
        g = static_cast<TNodeGroup*>(AddNew());
        g->FSysNum = Node->SystemNum;
        g->FVect = GetNodeVect(Node);
    }
    g->List().push_back(Node);
    return g;
}

std::vector<TConectNode*> TNodeGroups::DoExtendNodeGroups(const std::vector<TConectNode*>& FreeNodes)
{
    // An end whose only neighbour lies on it has no direction: it belongs to
    // no family, and one such axis must not keep the others from their numbers.
    for (TConectNode* n : FreeNodes)
        if (HasDirection(n))
            AddAixeNode(n);
    std::vector<TConectNode*> out;
    for (int i = 0; i < Count(); ++i) {
        std::vector<TConectNode*>& l = Group(i)->List();
        // Sorting puts the outermost ends first and last: ends at X 0, 6000 and 12000 yield those
        // at 0 and 12000. A group of one yields its node once.
        std::stable_sort(l.begin(), l.end(), TConnectNodeCompare());
        if (l.empty())
            continue;
        out.push_back(l.front());
        if (l.size() > 1)
            out.push_back(l.back());
    }
    return out;
}

std::vector<TConectNode*> TNodeGroups::GetExtendNodeGroups(const std::vector<TConectNode*>& FreeNodes)
{
    // A fresh list for each call, because DoExtendNodeGroups adds to whatever groups the object
    // already holds.
    TNodeGroups groups;
    return groups.DoExtendNodeGroups(FreeNodes);
}

// ---- TAxisLineSystem

KV_CLASS_IMPL(TAxisLineSystem, TLineSystemBase) {}

TAxisLineSystem::TAxisLineSystem()
{
    // DoPressLines reads the look size, dot size and minimum length back from this record, so tune
    // them here.
    TSysCondition* c = CalcCondition();
    c->PipeCrossLookSize = 5;
    c->SameDirectAngle = 1.5;
    c->EndCheckLookSize = 5;
    c->ConnectDotSize = 5;
    c->MinPipeLenght = 5;
    c->MaxCrossLength = 5000;
    c->MaxCrossLength2 = 1000;
    c->OverCheckWidth = 0.1;
    c->OverCheckSlope = 0.008;
}

TAxisLineSystem::~TAxisLineSystem() = default;

void TAxisLineSystem::DoIdentAxisGroup(TAixeEntitys* AixeEnts)
{
    TAxisLineSystem sys;
    sys.AddAixes(AixeEnts);
    sys.AnalysisSystem(TAnsysOptions{aopIdSystem});
}

void TAxisLineSystem::DoIdentAxisGroup(TAixeEntitys* AixeEnts, TEntityCollection*& Lines)
{
    TAxisLineSystem sys;
    sys.AddAixes(AixeEnts);
    sys.AnalysisSystem(TAnsysOptions{aopIdSystem});
    // The lines are built while sys still exists, since they come from its nodes. The pointer
    // passed in is overwritten without being freed.
    Lines = sys.CreateSysLines();
}

void TAxisLineSystem::AddAixes(TAixeEntitys* AixeEnts)
{
    FAixes = AixeEnts;
    TConectNodeList* nodes = ConectNodes();
    nodes->Clear();
    for (int i = 0; i < AixeEnts->Count(); ++i) {
        TAixeRec* a = AixeEnts->Aixe(i);
        if (TSegment* line = a->BzLine()) {
            AddLine(line, 0, true);
            const TVec2 cp = a->CheckPoint(), sp = line->startPoint(), ep = line->EndPoint();
            // The end farther from the check point is the inner one; equal distances pick the
            // start. With the check point at (0, 0), start (0, 1000) and end (0, 9000), it is the
            // end.
            const TVec2 inner = (ep - cp).Length() > (sp - cp).Length() ? ep : sp;
            nodes->AddStartPoint(inner, AixeInnerEndNodeType, 0, 0);
        }
        for (TEntity* piece : a->BzLineVs())
            AddLine(piece, 0, true);
    }
}

void TAxisLineSystem::DoPressLines(TAnsysOptions)
{
    TSysCondition* c = CalcCondition();
    // The line passes come before AddLineNodes because the nodes are made from the members as
    // these passes leave them.
    DoOverCheck(this);
    DeleteShortLines(c->MinPipeLenght);
    DoExtendCheck(this, c->PipeCrossLookSize, c->ConnectDotSize);
    DoBreakEach(AsList(), c->PipeCrossLookSize, false);
    TConectNodeList* nodes = ConectNodes();
    nodes->InDotSize = c->ConnectDotSize;
    // the inner-end nodes of AddAixes stay and take the line ends at their points
    AddLineNodes(Members(), true);
    nodes->GenBackConnect();
}

void TAxisLineSystem::DoAnalysisSystem(TAnsysOptions option)
{
    PressLines(option);
    // FindNodeGroup compares SystemNum, so the nodes need their numbers before the ends are
    // grouped.
    ReMarkAllSystem();
    DoConnectAixeEnds();
    // The new links may have joined systems, so the numbers are renewed before they reach the
    // bubbles.
    ReMarkAllSystem();
    DoMarkAixeSysNum(FAixes);
}

void TAxisLineSystem::DoConnectAixeEnds()
{
    TConectNodeList* nodes = ConectNodes();
    std::vector<TConectNode*> freeEnds;
    for (int i = 0; i < nodes->GetCount(); ++i) {
        TConectNode* n = nodes->NodeAt(i);
        if (n->NextNodes().size() == 1 && n->NodeType == AixeInnerEndNodeType)
            freeEnds.push_back(n);
    }
    const std::vector<TConectNode*> ends = TNodeGroups::GetExtendNodeGroups(freeEnds);
    for (TConectNode* n : ends) {
        // Tested again for each end because this loop adds connections itself, and reach needs a
        // single neighbour.
        if (n->NextNodes().size() != 1)
            continue;
        TSegment s = reach(n);
        TConectNode* partner = nullptr;
        double best = 1e9;
        for (TConectNode* k : ends) {
            if (k == n || k->NextNodes().size() != 1)
                continue;
            TSegment t = reach(k);
            TPoint2DArray cross;
            // Two ends may pair when their lengthened axes cross in one point; among such
            // candidates the nearest by node distance wins.
            if (s.CrossDot(&t, cross, 0.05) != 1)
                continue;
            const double d = (n->Pos - k->Pos).Length();
            if (d < best) {
                best = d;
                partner = k;
            }
        }
        if (!partner)
            continue;
        // The link is entered from both ends, so that each node leads to the other.
        TConectNode* a = nodes->AddStartPoint(n->Pos, 0, 0, 0);
        nodes->AddEndPoint(a, partner->Pos, 0, 0, 0, true, 0, 0);
        TConectNode* b = nodes->AddStartPoint(partner->Pos, 0, 0, 0);
        nodes->AddEndPoint(b, n->Pos, 1, 0, 0, true, 0, 0);
    }
}

void TAxisLineSystem::DoMarkAixeSysNum(TAixeEntitys* AixeEnts)
{
    if (!AixeEnts)
        return;
    TConectNodeList* nodes = ConectNodes();
    for (int i = 0; i < AixeEnts->Count(); ++i) {
        TAixeRec* a = AixeEnts->Aixe(i);
        if (!a->Circle())
            continue;
        TConectNode* n = nullptr;
        if (TSegment* line = a->BzLine()) {
            // The start of the axis line is looked up first and the end is the fallback. An axis
            // that has a circle but no line gets 0.
            n = nodes->FindNode(line->startPoint(), 5, 0);
            if (!n)
                n = nodes->FindNode(line->EndPoint(), 5, 0);
        }
        a->Circle()->SetID(n ? n->SystemNum : 0);
    }
}

TEntityCollection* TAxisLineSystem::CreateSysLines()
{
    return ConectNodes()->CreateLines(
        [this](TConectNode* node, const TNextNodeVect& vect) { return NewSysLine(node, vect); });
}

TByteColor TAxisLineSystem::SysColor(int SysNum)
{
    static const uint8_t table[16][3] = {
        {0, 255, 255},   {255, 0, 255},   {128, 255, 128}, {128, 128, 255}, {0, 128, 255},   {255, 128, 255},
        {255, 128, 128}, {255, 0, 128},   {0, 128, 128},   {255, 128, 0},   {255, 255, 128}, {192, 192, 192},
        {0, 192, 192},   {192, 0, 192},   {192, 0, 255},   {255, 128, 192},
    };
    // The second modulo keeps the index in 0 to 15 for negative numbers: -1 gives 15, and 17 gives
    // 1.
    const int k = ((SysNum % 16) + 16) % 16;
    return TByteColor(table[k][0], table[k][1], table[k][2], 255);
}

TEntity* TAxisLineSystem::NewSysLine(TConectNode* node, const TNextNodeVect& vect)
{
    if (std::fabs(vect.Radius) >= 0.0001 || !vect.Node)
        return nullptr;
    auto* s = new TSegment(node->Pos, vect.Node->Pos);
    s->SetLineWeight(0);
    s->SetColor(SysColor(node->SystemNum));
    return s;
}
