/*
 * Builds and queries a graph of nodes joined by directed connections, and turns it back into line
 * entities. Lines enter through AddEntityLine, which snaps both ends to nodes by way of
 * AddStartPoint and AddEndPoint; the marking methods then number connected groups in SystemNum,
 * and EmitLines writes the forward connections out again. Position lookups go through a quadtree
 * that the slot methods update together with the list. Connections hold raw pointers to nodes of
 * the same list, so saving and copying first turn them into indices with SetNodeIds, and
 * FormNextsNode turns them back. Several walks follow outgoing connections only, so their reach
 * depends on whether back connections exist.
 */
#include "NodeModel.h"

#include "Arc.h"
#include "CADText.h"
#include "EntityCollection.h"
#include "InsertRect.h"
#include "LogUtils.h"
#include "Segment.h"
#include "StreamUtils.h"
#include "SysUtils.h"
#include "XMLUtils.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_set>

KV_CLASS_IMPL(TConectNode, TDataPacket) {}
KV_CLASS_IMPL(TConectNodeList, TNorDataList) {}

namespace {

// LoadFromStream compares the stored version with 1010 to decide which trailing fields exist, so a
// field added at the end needs a higher number here and its own check there.
constexpr int32_t kNodeVersion = 1011;
// Three 4-byte integers and three 8-byte doubles, 12 + 24. It bounds the stored connection count
// on loading, so it must change together with TNextNodeVect::SaveToStream.
constexpr int64_t kNextNodeBytes = 36;
// Two connections between the same nodes with radii this close are one line.
constexpr double kRadiusSame = 10;

QString Vec3Text(const TVec3& v)
{
    return FloatToStr(v.X) + QLatin1Char(',') + FloatToStr(v.Y) + QLatin1Char(',') + FloatToStr(v.Z);
}

// Reads what Vec3Text wrote. A part that is not a number becomes 0, and a part that is absent
// leaves its default, so "1,2" sets X and Y only.
TVec3 Vec3OfText(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    TVec3 v;
    if (parts.size() > 0)
        v.X = StrToFloatDef(parts[0], 0);
    if (parts.size() > 1)
        v.Y = StrToFloatDef(parts[1], 0);
    if (parts.size() > 2)
        v.Z = StrToFloatDef(parts[2], 0);
    return v;
}

} // namespace

double NodeDirection(const TVec2& from, const TVec2& to) { return TVec2(to - from).Angle(); }

double OppositeAngle(double a)
{
    a += 180;
    // Exactly 360 is kept: 180 gives 360, not 0, while 350 gives 170. Compare results through
    // IsSameAngle, which takes 0 and 360 as equal, and not with ==.
    if (a > 360)
        a -= 360;
    return a;
}

// ---------------------------------------------------------------- records

bool TNextNodeVect::IsSegment() const { return std::abs(Radius) < FloatEps; }

void TNextNodeVect::SaveToStream(TStream& stream) const
{
    WriteStreamInteger(stream, NodeId);
    WriteStreamDouble(stream, Radius);
    WriteStreamInteger(stream, tp);
    WriteStreamDouble(stream, Value);
    WriteStreamDouble(stream, Val2);
    WriteStreamInteger(stream, State);
}

void TNextNodeVect::LoadFromStream(TStream& stream)
{
    NodeId = ReadStreamInteger(stream);
    Radius = ReadStreamDouble(stream);
    tp = ReadStreamInteger(stream);
    Value = ReadStreamDouble(stream);
    Val2 = ReadStreamDouble(stream);
    State = ReadStreamInteger(stream);
    // Pointers are not stored. The connection can't be followed until FormNextsNode has looked up
    // NodeId in the finished list.
    Node = nullptr;
}

bool IsSameAngle(double a, double b, double c)
{
    // Two angles either side of zero are far apart as numbers: for 359 and 1, d is 358 and 360 -
    // 358 = 2 is the real gap. Both inputs are expected within 0 to 360.
    const double d = std::abs(a - b);
    return d <= c || std::abs(360 - d) <= c;
}

bool IsOnOneLineAngle(double a, double b, double c)
{
    return IsSameAngle(a, b, c) || IsSameAngle(OppositeAngle(a), b, c);
}

// ---------------------------------------------------------------- TConectNode

TConectNode::TConectNode() { RaiseVersion(kNodeVersion); }

// Writes each NodeId as it stands, so the owning list has to run SetNodeIds first. The field order
// is the stored format and LoadFromStream must mirror it.
void TConectNode::SaveToStream(TStream& stream)
{
    TDataPacket::SaveToStream(stream);
    StreamWriteVec2(stream, Pos);
    WriteStreamInteger(stream, IndexZ);
    WriteStreamInteger(stream, static_cast<int32_t>(FNextNodes.size()));
    for (const TNextNodeVect& n : FNextNodes)
        n.SaveToStream(stream);
    WriteStreamInteger(stream, NodeType);
    WriteStreamInteger(stream, PathCount);
    WriteStreamInteger(stream, SystemNum);
    WriteStreamDouble(stream, ZValue);
    StreamWriteVec3(stream, Pos3D);
    WriteStreamDouble(stream, SetValue);
    WriteStreamInteger(stream, Tag);
}

void TConectNode::LoadFromStream(TStream& stream)
{
    TDataPacket::LoadFromStream(stream);
    StreamReadVec2(stream, Pos);
    IndexZ = ReadStreamInteger(stream);
    // Stored lists are outside input: the count must fit in what remains.
    const int32_t n = ReadStreamCount(stream, kNextNodeBytes);
    // Filled aside and moved in at the end, so an exception partway through the reading leaves
    // FNextNodes as it was.
    std::vector<TNextNodeVect> nexts(static_cast<size_t>(n));
    for (TNextNodeVect& v : nexts)
        v.LoadFromStream(stream);
    FNextNodes = std::move(nexts);
    NodeType = ReadStreamInteger(stream);
    PathCount = ReadStreamInteger(stream);
    SystemNum = ReadStreamInteger(stream);
    ZValue = ReadStreamDouble(stream);
    StreamReadVec3(stream, Pos3D);
    // Version 1009 carries neither trailing field, 1010 carries SetValue, 1011 both. A field that
    // is not stored keeps the value it had before the load.
    if (FLoadVersion >= 1010)
        SetValue = ReadStreamDouble(stream);
    if (FLoadVersion > 1010)
        Tag = ReadStreamInteger(stream);
}

void TConectNode::AssignFrom(TDataPacket* sou)
{
    if (auto* s = dynamic_cast<TConectNode*>(sou); s && s != this) {
        Pos = s->Pos;
        IndexZ = s->IndexZ;
        NodeType = s->NodeType;
        PathCount = s->PathCount;
        SystemNum = s->SystemNum;
        ZValue = s->ZValue;
        Pos3D = s->Pos3D;
        SetValue = s->SetValue;
        Tag = s->Tag;
        // The copied connections still point at the source's nodes. When a whole list is copied,
        // TConectNodeList::AssignFrom redirects them through NodeId afterwards.
        FNextNodes = s->FNextNodes;
    }
    TDataPacket::AssignFrom(sou);
}

void TConectNode::Clear()
{
    TDataPacket::Clear();
    Pos = TVec2();
    IndexZ = 0;
    FNextNodes.clear();
    NodeType = 0;
    PathCount = 0;
    SystemNum = 0;
    ZValue = 0;
    Pos3D = TVec3::Zero();
    Tag = 0;
    AddObj = nullptr;
}

void TConectNode::XMLEnCode(TXMLNode XMLNode)
{
    TDataPacket::XMLEnCode(XMLNode);
    XMLWriteVec2Attr(XMLNode, QStringLiteral("Pos"), Pos);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("IndexZ"), IndexZ);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("NodeType"), NodeType);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("PathCount"), PathCount);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("SystemNum"), SystemNum);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("ZValue"), ZValue);
    WriteXMLAttr(XMLNode, QStringLiteral("Pos3D"), Vec3Text(Pos3D));
    WriteXMLAttrFloat(XMLNode, QStringLiteral("SetValue"), SetValue);
    WriteXMLAttrInteger(XMLNode, QStringLiteral("Tag"), Tag);
}

void TConectNode::XMLDecode(TXMLNode XMLNode)
{
    TDataPacket::XMLDecode(XMLNode);
    // The XML form holds no connections, so those from before the decode are dropped and not mixed
    // with the new attributes.
    FNextNodes.clear();
    XMLReadVec2Attr(XMLNode, QStringLiteral("Pos"), Pos);
    IndexZ = ReadXMLAttrInteger(XMLNode, QStringLiteral("IndexZ"));
    NodeType = ReadXMLAttrInteger(XMLNode, QStringLiteral("NodeType"));
    PathCount = ReadXMLAttrInteger(XMLNode, QStringLiteral("PathCount"));
    SystemNum = ReadXMLAttrInteger(XMLNode, QStringLiteral("SystemNum"));
    ZValue = ReadXMLAttrFloat(XMLNode, QStringLiteral("ZValue"));
    Pos3D = Vec3OfText(ReadXMLAttr(XMLNode, QStringLiteral("Pos3D")));
    SetValue = ReadXMLAttrFloat(XMLNode, QStringLiteral("SetValue"));
    Tag = ReadXMLAttrInteger(XMLNode, QStringLiteral("Tag"));
}

QString TConectNode::ToString() const { return Pos.ToString(); }

int TConectNode::FindEndPoint(TConectNode* node, double radius) const
{
    // The first connection to node decides, even if a later one has a closer radius. Radii are
    // compared with their sign: 100 against -100 differ by 200 and give -1, since the arcs bulge
    // to opposite sides.
    for (const TNextNodeVect& n : FNextNodes)
        if (n.Node == node)
            return std::abs(n.Radius - radius) <= kRadiusSame ? 1 : -1;
    return 0;
}

int TConectNode::FindNextNode(TConectNode* node) const
{
    for (size_t i = 0; i < FNextNodes.size(); ++i)
        if (FNextNodes[i].Node == node)
            return static_cast<int>(i);
    return -1;
}

int TConectNode::AddEndPoint(TConectNode* node, double radius, double value, int tp)
{
    const int r = FindEndPoint(node, radius);
    if (r != 0)
        return r;
    TNextNodeVect v;
    // No index is known yet; SetNodeIds fills it in before the list is saved or copied.
    v.NodeId = -1;
    v.Node = node;
    v.Radius = radius;
    v.tp = tp;
    v.Value = value;
    FNextNodes.push_back(v);
    return 0;
}

void TConectNode::RemoveNextNode(TConectNode* node)
{
    // Testing before decrementing lets the unsigned index end at 0 without wrapping round.
    for (size_t i = FNextNodes.size(); i-- > 0;)
        if (FNextNodes[i].Node == node) {
            FNextNodes.erase(FNextNodes.begin() + static_cast<ptrdiff_t>(i));
            return;
        }
}

// Redirects only the first connection to souNode and keeps its radius and values. NodeId goes
// stale until the next SetNodeIds, and nothing is done if there is no such connection.
void TConectNode::MoveNextNode(TConectNode* souNode, TConectNode* toNode)
{
    const int i = FindNextNode(souNode);
    if (i >= 0)
        FNextNodes[static_cast<size_t>(i)].Node = toNode;
}

// An answer of 0 can mean an unmarked connection or none at all; use FindNextNode to tell them
// apart.
double TConectNode::GetValueToNode(TConectNode* node) const
{
    const int i = FindNextNode(node);
    return i >= 0 ? FNextNodes[static_cast<size_t>(i)].Value : 0.0;
}

// Reads the position of each target, so the connections must already be resolved. The radius is
// compared with its sign.
int TConectNode::FindNextVect(double angle, double radius, double agLS) const
{
    for (size_t i = 0; i < FNextNodes.size(); ++i) {
        const TNextNodeVect& n = FNextNodes[i];
        if (IsSameAngle(NodeDirection(Pos, n.Node->Pos), angle, agLS) && std::abs(n.Radius - radius) <= 0.01)
            return static_cast<int>(i);
    }
    return -1;
}

// The direction is measured at nodesou, but the walk starts at this node, so a connection of one
// network can be traced in another. Answers null when no connection here fits the sample.
TConectNode* TConectNode::FindNextNodeBySample(TConectNode* nodesou, const TNextNodeVect& next, double agLS)
{
    TConectNode* found = nullptr;
    FindNextNodeBySampleEx(NodeDirection(nodesou->Pos, next.Node->Pos), next.Radius, agLS, found);
    return found;
}

void TConectNode::FindNextNodeBySampleEx(double angle, double radius, double agLS, TConectNode*& Node)
{
    // Depth first with an explicit stack, in the order a recursive walk takes:
    // chains may be as long as the network. A node already on the walk's path
    // is not entered again (a ring would never end); short paths are searched
    // in place, long ones through a set.
    struct TFrame {
        TConectNode* node;
        size_t next;
    };
    // Scanning a few frames is cheap, but on a long chain a scan at each step would make the cost
    // grow with the square of the length, so from this depth on a set takes over.
    constexpr size_t kShortPath = 32;
    // Kept between calls to reuse their storage, and so cleared on entry. The walk must not call
    // itself on the same thread, as both calls would share them.
    thread_local std::vector<TFrame> stack;
    thread_local std::unordered_set<TConectNode*> onPath;
    stack.clear();
    onPath.clear();
    stack.push_back({this, 0});
    // While onPath is not empty it holds exactly the nodes on the stack. It is filled at the first
    // question asked on a long path, and from then on pushes and pops keep it current.
    auto entered = [&](TConectNode* n) {
        if (stack.size() < kShortPath)
            return std::any_of(stack.begin(), stack.end(), [n](const TFrame& f) { return f.node == n; });
        if (onPath.empty())
            for (const TFrame& f : stack)
                onPath.insert(f.node);
        return onPath.count(n) > 0;
    };
    while (!stack.empty()) {
        TFrame& f = stack.back();
        const auto& nexts = f.node->FNextNodes;
        if (f.next >= nexts.size()) {
            if (!onPath.empty())
                onPath.erase(f.node);
            stack.pop_back();
            // Back in scanning range the set is dropped; if the path grows long again it is
            // rebuilt from the stack.
            if (stack.size() < kShortPath)
                onPath.clear();
            continue;
        }
        // This reference points into the node's own connection vector, so it survives the push
        // below. The frame reference f may not, and must not be used after a push.
        const TNextNodeVect& n = nexts[f.next++];
        if (!IsSameAngle(NodeDirection(f.node->Pos, n.Node->Pos), angle, agLS) || std::abs(n.Radius - radius) > 0.01)
            continue;
        // Each fitting connection overwrites the result, so the last one met in walk order wins.
        // With no fit the caller's value stays untouched.
        Node = n.Node;
        // The walk goes on only through nodes with exactly two connections, as in a chain with one
        // way on and one way back. A branch or an end is still reported, but not entered.
        if (n.Node->FNextNodes.size() == 2 && !entered(n.Node)) {
            stack.push_back({n.Node, 0});
            if (!onPath.empty())
                onPath.insert(n.Node);
        }
    }
}

// With equal counts each connection here needs one of like direction and radius at the other node.
// With unequal counts it is enough that either node has a single connection: 1 against 3 matches,
// 2 against 3 does not.
bool TConectNode::MatchNode(TConectNode* node, double agLS) const
{
    if (FNextNodes.size() == node->FNextNodes.size()) {
        for (const TNextNodeVect& n : FNextNodes)
            if (node->FindNextVect(NodeDirection(Pos, n.Node->Pos), n.Radius, agLS) < 0)
                return false;
        return true;
    }
    return FNextNodes.size() == 1 || node->FNextNodes.size() == 1;
}

bool TConectNode::IsOnOneLine(double agLs, bool checkVal) const
{
    if (FNextNodes.size() != 2)
        return false;
    TConectNode* t1 = FNextNodes[0].Node;
    TConectNode* t2 = FNextNodes[1].Node;
    // Both directions point towards this node, so one is turned round before comparing. With
    // neighbours at (0,0) and (10,0) and this node at (5,0) they are 0 and 180; the turned one is
    // 360, which counts as equal to 0.
    if (!IsSameAngle(NodeDirection(t1->Pos, Pos), OppositeAngle(NodeDirection(t2->Pos, Pos)), agLs))
        return false;
    return !checkVal || std::abs(GetValueToNode(t1) - GetValueToNode(t2)) <= 0.01;
}

// ---------------------------------------------------------------- helpers

TARect TAABBGetterText::AABBOf(TText* text) { return text->Range(); }

// The operands are swapped to get descending order: Left 5 and Right 3 give a = 3, b = 5 and the
// answer -1, so Left comes first. The tolerance follows the smaller magnitude, with 1e-12 as its
// floor.
int TDimNodeCompare::Compare(TConectNode* Left, TConectNode* Right)
{
    const double a = Right->ZValue, b = Left->ZValue;
    const double eps = std::max(std::min(std::abs(a), std::abs(b)) * 1e-12, 1e-12);
    if (std::abs(a - b) <= eps)
        return 0;
    return a < b ? -1 : 1;
}

// ---------------------------------------------------------------- TConectNodeList

TConectNodeList::TConectNodeList()
    : FQueryer(std::make_unique<TQuadTreeSceneQueryer2D<TConectNode>>(std::make_shared<TAABBGetterNode>()))
{
    // The methods here cast slots to TConectNode without a check, so the list's records must be of
    // this class.
    SetNewRecordClass(TConectNode::StaticClass());
}

TConectNodeList::~TConectNodeList()
{
    // The index holds bare pointers into the list, so it is emptied before the nodes go.
    FQueryer->Clear();
    TNorDataList::ClearItems();
}

int TConectNodeList::AddItem(TDataPacket* Item)
{
    const int i = TNorDataList::AddItem(Item);
    FQueryer->Add(static_cast<TConectNode*>(Item));
    return i;
}

void TConectNodeList::InsertItem(int Index, TDataPacket* Item)
{
    TNorDataList::InsertItem(Index, Item);
    FQueryer->Add(static_cast<TConectNode*>(Item));
}

void TConectNodeList::ClearItems()
{
    FQueryer->Clear();
    TNorDataList::ClearItems();
}

void TConectNodeList::Delete(int Index)
{
    // Taken out of the index first, while the pointer is still valid; after the base call the node
    // may no longer exist.
    FQueryer->Del(static_cast<TConectNode*>(GetItems(Index)));
    TNorDataList::Delete(Index);
}

int TConectNodeList::Remove(TDataPacket* Item)
{
    FQueryer->Del(static_cast<TConectNode*>(Item));
    return TNorDataList::Remove(Item);
}

TDataPacket* TConectNodeList::Extract(TDataPacket* Item)
{
    FQueryer->Del(static_cast<TConectNode*>(Item));
    return TNorDataList::Extract(Item);
}

// The index files a node under the Pos it had when added. Code that assigns Pos directly has to
// call this, or Reindex after many moves, for FindNode to find the node at its new place.
void TConectNodeList::UpdateItem(TDataPacket* Item)
{
    if (IndexOf(Item) < 0)
        Add(Item);
    FQueryer->Del(static_cast<TConectNode*>(Item));
    FQueryer->Add(static_cast<TConectNode*>(Item));
}

// Other slots keep their indices, which lets a caller go on with its loop. Until Compact runs,
// walks over FList must not be used, as they dereference each slot. Connections that lead to the
// node are not touched.
void TConectNodeList::DropSlot(int Index)
{
    TDataPacket*& slot = FList[static_cast<size_t>(Index)];
    FQueryer->Del(static_cast<TConectNode*>(slot));
    delete slot;
    slot = nullptr;
}

// Closes all gaps in one pass and keeps the order of the rest, where single deletions would shift
// the tail each time.
void TConectNodeList::Compact() { std::erase(FList, nullptr); }

void TConectNodeList::Reindex()
{
    FQueryer->Clear();
    for (TDataPacket* p : FList)
        FQueryer->Add(static_cast<TConectNode*>(p));
}

// InDotSize is a setting, not content, and stays as it is.
void TConectNodeList::Clear()
{
    TNorDataList::Clear();
    BasePoint = TVec2();
    HaveBasePoint = false;
}

// Two passes are needed, because a connection may lead to a node further down the list whose ID
// has not been set yet. Afterwards ID and NodeId are list indices, valid until the slots change.
void TConectNodeList::SetNodeIds()
{
    for (int i = 0; i < GetCount(); ++i)
        GetNodeItems(i)->SetID(i);
    for (int i = 0; i < GetCount(); ++i)
        for (TNextNodeVect& n : GetNodeItems(i)->NextNodes())
            n.NodeId = n.Node ? n.Node->ID() : -1;
}

// The reverse of SetNodeIds, to be run once all nodes are in place. With 3 nodes, ids 0 to 2 are
// resolved; a connection with -1 or 3 is logged and erased, and j stays put because the next one
// has moved into its position.
void TConectNodeList::FormNextsNode()
{
    const int count = GetCount();
    for (int i = 0; i < count; ++i) {
        auto& nexts = GetNodeItems(i)->NextNodes();
        for (size_t j = 0; j < nexts.size();) {
            const int32_t id = nexts[j].NodeId;
            if (id >= 0 && id < count) {
                nexts[j].Node = GetNodeItems(id);
                ++j;
            } else {
                nexts.erase(nexts.begin() + static_cast<ptrdiff_t>(j));
                TLogUtils::Error(QString(), QStringLiteral("FormNextsNode"), QStringLiteral("Node = ") + QString::number(i));
            }
        }
    }
    Reindex();
}

void TConectNodeList::SaveToStream(TStream& stream)
{
    SetNodeIds();
    TNorDataList::SaveToStream(stream);
    WriteStreamDouble(stream, InDotSize);
    StreamWriteVec2(stream, BasePoint);
    WriteStreamBoolean(stream, HaveBasePoint);
}

void TConectNodeList::LoadFromStream(TStream& stream)
{
    TNorDataList::LoadFromStream(stream);
    InDotSize = ReadStreamDouble(stream);
    StreamReadVec2(stream, BasePoint);
    HaveBasePoint = ReadStreamBoolean(stream);
    FormNextsNode();
}

void TConectNodeList::AssignFrom(TDataPacket* sou)
{
    if (sou == this)
        return;
    if (auto* s = dynamic_cast<TConectNodeList*>(sou)) {
        InDotSize = s->InDotSize;
        BasePoint = s->BasePoint;
        HaveBasePoint = s->HaveBasePoint;
        // This renumbers the source too. Without it the copied NodeId values could be out of date,
        // and FormNextsNode would link the copies to the wrong nodes.
        s->SetNodeIds();
    }
    TNorDataList::AssignFrom(sou);
    FormNextsNode();
}

void TConectNodeList::XMLEnCode(TXMLNode XMLNode)
{
    TNorDataList::XMLEnCode(XMLNode);
    WriteXMLAttrFloat(XMLNode, QStringLiteral("InDotSize"), InDotSize);
    XMLWriteVec2Attr(XMLNode, QStringLiteral("BasePoint"), BasePoint);
    WriteXMLAttrBoolean(XMLNode, QStringLiteral("HaveBasePoint"), HaveBasePoint);
}

void TConectNodeList::XMLDecode(TXMLNode XMLNode)
{
    TNorDataList::XMLDecode(XMLNode);
    InDotSize = ReadXMLAttrFloat(XMLNode, QStringLiteral("InDotSize"));
    XMLReadVec2Attr(XMLNode, QStringLiteral("BasePoint"), BasePoint);
    HaveBasePoint = ReadXMLAttrBoolean(XMLNode, QStringLiteral("HaveBasePoint"));
}

TConectNode* TConectNodeList::BasePointNode() { return HaveBasePoint ? FindNode(BasePoint, 0, 0) : nullptr; }

// ---- lookup

TConectNode* TConectNodeList::FindNode(const TVec2& p, double LS, int IndexZ)
{
    if (LS <= 0)
        LS = InDotSize;
    // The query only narrows the choice; IndexZ and Equal decide. The first match in query order
    // is returned, which need not be the nearest. FHits is a shared buffer that the next call
    // overwrites.
    FQueryer->Query(TARect::Create(p, LS), FHits);
    for (TConectNode* n : FHits)
        if (n->IndexZ == IndexZ && n->Pos.Equal(p, LS))
            return n;
    return nullptr;
}

// A node already within LS is returned unchanged: it keeps its own Pos and NodeType, and p and tp
// count only for a new node. The caller should therefore use the node's Pos, not p.
TConectNode* TConectNodeList::AddStartPoint(const TVec2& p, int tp, double LS, int IndexZ)
{
    if (LS <= 0)
        LS = InDotSize;
    if (TConectNode* n = FindNode(p, LS, IndexZ))
        return n;
    auto* n = new TConectNode;
    n->Pos = p;
    n->NodeType = tp;
    n->IndexZ = IndexZ;
    Add(n);
    return n;
}

TConectNode* TConectNodeList::AddEndPoint(TConectNode* node, const TVec2& p, int tp, double r, double v, bool single,
                                          double LS, int IndexZ)
{
    if (LS <= 0)
        LS = InDotSize;
    TConectNode* target = AddStartPoint(p, 0, LS, IndexZ);
    // Both ends fall on one node within the snap size, so no connection is made.
    if (target == node || TVec2(node->Pos - p).Length() < LS)
        return target;
    // An arc can't span a chord longer than its diameter, so a radius that is too small is raised
    // to half the chord, keeping its sign: r = -30 over a chord of 100 becomes -50.
    const double chord = TVec2(target->Pos - node->Pos).Length();
    if (std::abs(r) >= FloatEps && std::abs(r) < chord / 2)
        r = r * (chord / 2) / std::abs(r);
    int c;
    // With single set, a line already stored from the other end counts as this one. Seen from
    // there an arc turns the other way, hence -r. In c, 0 means added, 1 the same line exists, -1
    // a line of another radius does.
    if (!single || target->FindEndPoint(node, -r) == 0)
        c = node->AddEndPoint(target, r, v, tp);
    else
        c = target->FindEndPoint(node, -r);
    if (c >= 0)
        return target;
    // Another line of another radius joins the same ends: split this one at its middle.
    const TVec2 mc = (node->Pos + target->Pos) * 0.5;
    TVec2 m = mc;
    if (std::abs(r) >= FloatEps && chord > 0) {
        // h is the distance from the arc's centre to the chord, so |r| - h is the height of the
        // bulge. For r = 50 and a chord of 60, h is 40 and the arc's middle lies 10 off the chord.
        const double h = std::sqrt(std::max(r * r - (chord / 2) * (chord / 2), 0.0));
        const TVec2 u = (target->Pos - node->Pos) / chord;
        // A counter-clockwise arc bulges to the right of its direction of travel: going along +X,
        // u = (1,0) gives side (0,-1).
        const TVec2 side = r > 0 ? TVec2(u.Y, -u.X) : TVec2(-u.Y, u.X);
        m = mc + side * (std::abs(r) - h);
    }
    // The middle would snap onto an end, so there is no room for a separate node and the line is
    // not added.
    if (m.Equal(target->Pos, LS) || m.Equal(node->Pos, LS))
        return target;
    TConectNode* mid = AddStartPoint(m, 0, LS, IndexZ);
    // Both halves lie on the same circle and so keep the full radius r.
    if (!single || mid->FindEndPoint(node, -r) == 0)
        node->AddEndPoint(mid, r, v, tp);
    mid->AddEndPoint(target, r, v, tp);
    return target;
}

int TConectNodeList::GetNodes(const TARect& rect, std::vector<TConectNode*>& List)
{
    FQueryer->Query(rect, List);
    return static_cast<int>(List.size());
}

int TConectNodeList::GetNodes(const TVec2& p, std::vector<TConectNode*>& List, double LS)
{
    if (std::abs(LS) < FloatEps)
        LS = InDotSize;
    FQueryer->Query(TARect::Create(p, LS), List);
    std::erase_if(List, [&](TConectNode* n) { return !n->Pos.Equal(p, LS); });
    return static_cast<int>(List.size());
}

// The Selected flag serves as the visited mark, so any earlier selection is lost and afterwards
// exactly the returned nodes are selected. A null node still clears the selection. Only outgoing
// connections are followed.
int TConectNodeList::GetConnectedNodes(TConectNode* node, std::vector<TConectNode*>& outList)
{
    outList.clear();
    UnSelectAllNodes();
    if (!node)
        return 0;
    node->SetSelected(true);
    outList.push_back(node);
    WalkDepthFirst(node, [&](TConectNode* t) {
        if (t->Selected())
            return false;
        t->SetSelected(true);
        outList.push_back(t);
        return true;
    });
    return static_cast<int>(outList.size());
}

void TConectNodeList::GetNodesBySysNum(std::vector<TConectNode*>& List, int num)
{
    List.clear();
    for (TDataPacket* p : FList)
        if (static_cast<TConectNode*>(p)->SystemNum == num)
            List.push_back(static_cast<TConectNode*>(p));
}

// Relies on SystemNum having been marked. Before that all nodes carry 0 and count as one system.
int TConectNodeList::GetSystemNodeCount(const TVec2& p, int minNextCnt)
{
    TConectNode* node = FindNode(p, 0, 0);
    if (!node)
        return 0;
    int n = 0;
    for (TDataPacket* q : FList) {
        auto* c = static_cast<TConectNode*>(q);
        if (c->SystemNum == node->SystemNum && static_cast<int>(c->NextNodes().size()) >= minNextCnt)
            ++n;
    }
    return n;
}

void TConectNodeList::ClearSystemNum()
{
    for (TDataPacket* p : FList)
        static_cast<TConectNode*>(p)->SystemNum = 0;
}

void TConectNodeList::UnSelectAllNodes()
{
    for (TDataPacket* p : FList)
        static_cast<TConectNode*>(p)->SetSelected(false);
}

// ---- systems

bool TConectNodeList::MarkSystem(TConectNode* node, int num, int& cnt)
{
    // A marked node is not walked again; the answer tells whether it already has this number, and
    // cnt stays as it was.
    if (node->SystemNum != 0)
        return node->SystemNum == num;
    node->SystemNum = num;
    ++cnt;
    std::deque<TConectNode*> queue{node};
    while (!queue.empty()) {
        TConectNode* n = queue.front();
        queue.pop_front();
        // Nodes are marked when queued, not when taken out, so each enters the queue once and
        // rings end. This needs num to differ from 0, the value for unmarked.
        for (const TNextNodeVect& v : n->NextNodes())
            if (v.Node->SystemNum == 0) {
                v.Node->SystemNum = num;
                ++cnt;
                queue.push_back(v.Node);
            }
    }
    return true;
}

bool TConectNodeList::MarkSystem(TConectNode* node, int num)
{
    int cnt = 0;
    return MarkSystem(node, num, cnt);
}

// Numbers run on from StartNum: three groups from 5 get 5, 6 and 7, and SysCount is 3. Marks
// spread along outgoing connections only. With a single connection A to B and B first in the list,
// B gets one number and A the next; back connections make the group whole.
bool TConectNodeList::MarkAllSystem(int StartNum, int& SysCount)
{
    if (StartNum <= 0)
        throw Exception(QStringLiteral("参数错误(StartNum)"));
    ClearSystemNum();
    SysCount = 0;
    for (int i = 0; i < GetCount(); ++i) {
        TConectNode* n = GetNodeItems(i);
        if (n->SystemNum != 0)
            continue;
        if (!MarkSystem(n, StartNum + SysCount))
            return false;
        ++SysCount;
    }
    return true;
}

bool TConectNodeList::MarkAllSystem()
{
    int n = 0;
    return MarkAllSystem(1, n);
}

// Lists the numbers in the order the points first meet them: points in systems 2, 1, 2 give 2, 1.
// A point with no node near it is skipped, and an unmarked node contributes 0.
std::vector<int> TConectNodeList::GetPointsSysnum(const std::vector<TVec2>& points)
{
    std::vector<int> nums;
    std::vector<TConectNode*> seen;
    for (const TVec2& p : points) {
        TConectNode* n = FindNode(p, 0, 0);
        if (!n || std::find(seen.begin(), seen.end(), n) != seen.end())
            continue;
        seen.push_back(n);
        if (std::find(nums.begin(), nums.end(), n->SystemNum) == nums.end())
            nums.push_back(n->SystemNum);
    }
    return nums;
}

// Gives each forward connection its counterpart at the target. Nothing checks for existing ones,
// so a second call appends a second set.
void TConectNodeList::GenBackConnect()
{
    for (int i = 0; i < GetCount(); ++i) {
        TConectNode* n = GetNodeItems(i);
        // Only the forward connections present now: back ones appended to n
        // itself (a self loop) are not walked again.
        const size_t count = n->NextNodes().size();
        for (size_t j = 0; j < count; ++j) {
            // A copy, not a reference: for a self loop the push below appends to this same vector
            // and may move its storage.
            const TNextNodeVect v = n->NextNodes()[j];
            if (v.tp != 0)
                continue;
            TNextNodeVect b;
            // A placeholder that is also a valid index, so SetNodeIds has to run before
            // FormNextsNode reads it.
            b.NodeId = 0;
            b.Node = n;
            b.Radius = -v.Radius;
            b.tp = 1;
            b.Value = v.Value;
            b.Val2 = v.Val2;
            b.State = v.State;
            v.Node->NextNodes().push_back(b);
        }
    }
}

// ---- removal

void TConectNodeList::RemoveNode(TConectNode* node)
{
    // Finds the neighbours through the node's own connections, so each neighbour that points here
    // must also be a target from here, as back connections ensure. A self loop is skipped, because
    // removing it would change the vector being walked.
    for (const TNextNodeVect& v : node->NextNodes())
        if (v.Node != node)
            v.Node->RemoveNextNode(node);
    Remove(node);
}

// Judges by outgoing connections alone. Where back connections exist, an empty set also means that
// no other node points here, so freeing the node leaves no dangling pointer.
void TConectNodeList::DeleteNoNextNodes()
{
    for (int i = GetCount() - 1; i >= 0; --i)
        if (GetNodeItems(i)->NextNodes().empty())
            DropSlot(i);
    Compact();
}

// ---- lines in and out

void TConectNodeList::AddEntityLine(TEntity* entity, bool single)
{
    // Such a line would have both ends snap to one node.
    if (entity->AixeLen() < InDotSize)
        return;
    const TVec2 sp = TEntityHelper::GetEntityStartPoint(entity);
    const TVec2 ep = TEntityHelper::GetEntityEndPoint(entity);
    TConectNode* a = AddStartPoint(sp, 0, 0, 0);
    double r = 0;
    // Turns the sweep direction into the sign of the radius used by the model: radius 200 swept by
    // -90 becomes -200.
    if (auto* arc = dynamic_cast<TArc*>(entity))
        r = arc->SweepAngle() < 0 ? -arc->Radius() : arc->Radius();
    // The line weight carries the dimension value into the model; LineBetween writes it back the
    // same way.
    const double v = entity->GetLineWeight();
    AddEndPoint(a, ep, 0, r, v, single, 0, 0);
    // The way back, marked tp 1 and with the radius negated. AddStartPoint normally finds the end
    // node that the call above has just made.
    if (!single)
        AddEndPoint(AddStartPoint(ep, 0, 0, 0), sp, 1, -r, v, false, 0, 0);
}

namespace {

TEntity* LineBetween(const TVec2& p1, const TVec2& p2, const TNextNodeVect& next)
{
    TEntity* e = nullptr;
    if (next.IsSegment())
        e = new TSegment(p1, p2);
    else {
        // If the arc can't be built from these ends and radius, a straight line stands in, so the
        // connection still shows up in the output.
        try {
            e = new TArc(p1, p2, std::abs(next.Radius), next.Radius > 0, false);
        } catch (const Exception&) {
            e = new TSegment(p1, p2);
        }
    }
    e->SetLineWeight(next.Value);
    return e;
}

} // namespace

TEntity* TConectNodeList::CreateLineEntity(TConectNode* node, const TNextNodeVect& next)
{
    return LineBetween(node->Pos, next.Node->Pos, next);
}

// Draws the connection between the X and Y of Pos3D, with the radius unchanged. Ends that coincide
// within InDotSize, as for a line running along Z, give null, which EmitLines skips.
TEntity* TConectNodeList::CreateShadowLineEntity(TConectNode* node, const TNextNodeVect& next)
{
    const TVec2 p1(node->Pos3D.X, node->Pos3D.Y), p2(next.Node->Pos3D.X, next.Node->Pos3D.Y);
    if (p1.Equal(p2, InDotSize))
        return nullptr;
    return LineBetween(p1, p2, next);
}

void TConectNodeList::EmitLines(TEntityCollection* List, const std::function<bool(TConectNode*)>& take,
                                const TCreateEntityFunc& newEntFunc)
{
    for (TDataPacket* p : FList) {
        auto* n = static_cast<TConectNode*>(p);
        if (!take(n))
            continue;
        for (const TNextNodeVect& v : n->NextNodes()) {
            // Back connections repeat a line from its other end, so leaving them out yields each
            // stored line once.
            if (v.tp != 0)
                continue;
            TEntity* e = newEntFunc ? newEntFunc(n, v) : CreateLineEntity(n, v);
            if (e)
                List->AddEntity(e);
        }
    }
}

// A sysNum below 1 takes in all nodes, marked or not.
TEntityCollection* TConectNodeList::GetLines(TEntityCollection* List, int sysNum, const TCreateEntityFunc& newEntFunc)
{
    EmitLines(List, [sysNum](TConectNode* n) { return sysNum < 1 || n->SystemNum == sysNum; }, newEntFunc);
    return List;
}

// The collection is new and passes to the caller, who has to free it.
TEntityCollection* TConectNodeList::CreateLines(const TCreateEntityFunc& newEntFunc)
{
    return GetLines(new TEntityCollection, -1, newEntFunc);
}

TEntityCollection* TConectNodeList::GetSystemLines(TEntityCollection* List, const std::vector<int>& nums,
                                                   const TCreateEntityFunc& newEntFunc)
{
    // No numbers means no lines, unlike GetLines, where a number below 1 means all of them.
    if (!nums.empty())
        EmitLines(
            List, [&nums](TConectNode* n) { return std::find(nums.begin(), nums.end(), n->SystemNum) != nums.end(); },
            newEntFunc);
    return List;
}

// The points are translated through SystemNum, so the systems must be marked beforehand. Points
// that meet no node add nothing.
TEntityCollection* TConectNodeList::GetSystemLines(TEntityCollection* List, const std::vector<TVec2>& points,
                                                   const TCreateEntityFunc& newEntFunc)
{
    return GetSystemLines(List, GetPointsSysnum(points), newEntFunc);
}

TEntityCollection* TConectNodeList::CreateSystemLines(const std::vector<int>& nums, const TCreateEntityFunc& newEntFunc)
{
    return GetSystemLines(new TEntityCollection, nums, newEntFunc);
}

TEntityCollection* TConectNodeList::CreateSystemLines(const std::vector<TVec2>& points,
                                                      const TCreateEntityFunc& newEntFunc)
{
    return GetSystemLines(new TEntityCollection, points, newEntFunc);
}

TEntityCollection* TConectNodeList::CreateShadowLines()
{
    return CreateLines([this](TConectNode* n, const TNextNodeVect& v) { return CreateShadowLineEntity(n, v); });
}
