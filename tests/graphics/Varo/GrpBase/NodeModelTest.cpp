/*
 * Checks the node network itself: how lines and arcs become nodes and connections, how nodes are
 * found, numbered and removed, and how a network is saved, copied and drawn. Positions closer than
 * the snap size share a node, and later lookups go through an index that has to follow changes to
 * the list. Connections point at other nodes, so the stream and copy tests check that the targets
 * are rebuilt inside the new list. The XML form keeps nodes without connections, and line output
 * uses only forward connections.
 */
#include "Arc.h"
#include "EntityCollection.h"
#include "NodeTestUtils.h"
#include "Segment.h"
#include "StreamUtils.h"
#include "XMLUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

TConectNode* At(TConectNodeList& l, double x, double y) { return l.FindNode(TVec2(x, y), 1, 0); }

// Gives the saved form of a packet as bytes, so that two objects can be compared in full and
// single fields can be patched before loading.
QByteArray Bytes(TDataPacket& p)
{
    TMemoryStream ms;
    p.SaveToStream(ms);
    return ms.ToBytes();
}

void LoadBytes(TDataPacket& p, const QByteArray& b)
{
    TMemoryStream ms;
    ms.LoadFromBytes(b);
    // Goes back to the start, so that reading begins at the first byte wherever LoadFromBytes
    // leaves the position.
    ms.SetPosition(0);
    p.LoadFromStream(ms);
}

// A-B-C in a row and D-E apart, connections carrying every stored field.
void BuildSample(TConectNodeList& l)
{
    // Has to come before the lines: they are 100 long or little more, and the default snap size of
    // 150 would merge their ends.
    l.InDotSize = 20;
    l.BasePoint = TVec2(5, 6);
    l.HaveBasePoint = true;
    // The order of the calls fixes the node indexes the tests use: 0 to 2 for the row, 3 and 4 for
    // the line at Y = 500.
    Link(l, {0, 0}, {100, 0}, 25);
    Link(l, {100, 0}, {200, 0}, 30, 80);
    Link(l, {0, 500}, {100, 500});
    TConectNode* a = At(l, 0, 0);
    a->NextNodes()[0].Val2 = 1.5;
    a->NextNodes()[0].State = 3;
    a->NodeType = 11;
    a->PathCount = 2;
    a->SystemNum = 4;
    a->ZValue = 7.25;
    a->Pos3D = TVec3(1, 2, 3);
    a->SetValue = 9.5;
    a->Tag = 42;
    At(l, 100, 0)->IndexZ = 0;
}

} // namespace

// In single mode the line from b to a counts as the one already stored from a to b, so b gets no
// connection of its own. GenBackConnect then adds the way back with tp 1 and the same value.
TEST(NodeModel, SameLineTwiceInSingleModeThenBackConnections)
{
    TConectNodeList l;
    TConectNode* a = l.AddStartPoint(TVec2(0, 0), 0, 0, 0);
    l.AddEndPoint(a, TVec2(1000, 0), 0, 0, 5, true, 0, 0);
    TConectNode* b = l.FindNode(TVec2(1000, 0), 0, 0);
    l.AddEndPoint(b, TVec2(0, 0), 0, 0, 5, true, 0, 0);
    EXPECT_EQ(a->NextNodes().size(), 1u);
    EXPECT_TRUE(b->NextNodes().empty());
    EXPECT_EQ(a->NextNodes()[0].NodeId, -1);
    l.GenBackConnect();
    ASSERT_EQ(b->NextNodes().size(), 1u);
    const TNextNodeVect& back = b->NextNodes()[0];
    EXPECT_EQ(back.Node, a);
    EXPECT_EQ(back.tp, 1);
    EXPECT_EQ(back.NodeId, 0);
    EXPECT_EQ(back.Value, 5);
}

// Two connections between the same pair of nodes could not be told apart by their ends, so the arc
// gets a node at its middle and becomes two connections of the same radius.
TEST(NodeModel, LineAndArcBetweenTheSameEndsSplitTheArc)
{
    TConectNodeList l;
    TConectNode* a = l.AddStartPoint(TVec2(0, 0), 0, 0, 0);
    l.AddEndPoint(a, TVec2(1000, 0), 0, 0, 0, false, 0, 0);
    l.AddEndPoint(a, TVec2(1000, 0), 0, 600, 0, false, 0, 0);
    ASSERT_EQ(l.Count(), 3);
    TConectNode* mid = l.GetNodeItems(2);
    // Counter-clockwise from a to b: the arc bulges below the chord.
    const double h = std::sqrt(600.0 * 600 - 500.0 * 500);
    // The centre lies h = 331.66 above the chord, so the middle of the arc is 600 - 331.66 =
    // 268.34 below it.
    EXPECT_NEAR(mid->Pos.X, 500, 1e-9);
    EXPECT_NEAR(mid->Pos.Y, -(600 - h), 1e-9);
    ASSERT_EQ(a->NextNodes().size(), 2u);
    EXPECT_EQ(a->NextNodes()[1].Node, mid);
    EXPECT_EQ(a->NextNodes()[1].Radius, 600);
    ASSERT_EQ(mid->NextNodes().size(), 1u);
    EXPECT_EQ(mid->NextNodes()[0].Radius, 600);
    EXPECT_EQ(mid->NextNodes()[0].Node, l.GetNodeItems(1));

    // A flat arc whose middle lies within the snap size of the chord's middle
    // still splits; one whose middle falls on an end does not.
    TConectNodeList l2;
    l2.InDotSize = 150;
    TConectNode* p = l2.AddStartPoint(TVec2(0, 0), 0, 0, 0);
    l2.AddEndPoint(p, TVec2(200, 0), 0, 0, 0, false, 0, 0);
    l2.AddEndPoint(p, TVec2(200, 0), 0, 100, 0, false, 0, 0);  // half circle: middle 100 below
    // The middle (100, -100) is 141 away from both ends, inside the snap size of 150. It falls on
    // an existing node, so the arc adds neither a node nor a connection.
    EXPECT_EQ(l2.Count(), 2);
    EXPECT_EQ(p->NextNodes().size(), 1u);
}

TEST(NodeModel, ArcRadiusBelowHalfTheChordIsRaised)
{
    TConectNodeList l;
    TConectNode* a = l.AddStartPoint(TVec2(0, 0), 0, 0, 0);
    l.AddEndPoint(a, TVec2(1000, 0), 0, -100, 0, true, 0, 0);
    ASSERT_EQ(a->NextNodes().size(), 1u);
    // A chord of 1000 needs a radius of at least 500. The sign is kept, because a negative radius
    // means a clockwise arc.
    EXPECT_DOUBLE_EQ(a->NextNodes()[0].Radius, -500);
}

TEST(NodeModel, ShortLinesAddNoConnection)
{
    TConectNodeList l;
    TConectNode* a = l.AddStartPoint(TVec2(0, 0), 0, 0, 0);
    // (100, 50) is 112 away from a, within the default snap size of 150, so the end point is a
    // itself and no connection is made.
    EXPECT_EQ(l.AddEndPoint(a, TVec2(100, 50), 0, 0, 0, false, 0, 0), a);
    EXPECT_TRUE(a->NextNodes().empty());
    TSegment shortSeg(TVec2(1000, 0), TVec2(1100, 0));
    l.AddEntityLine(&shortSeg, false);
    // The segment is only 100 long, and not even its start point becomes a node.
    EXPECT_EQ(l.Count(), 1);

    TSegment seg(TVec2(0, 0), TVec2(1000, 0));
    seg.SetLineWeight(80);
    // With false the line is stored at both ends: tp 0 on the way out and 1 on the way back, with
    // the line weight as value.
    l.AddEntityLine(&seg, false);
    ASSERT_EQ(l.Count(), 2);
    TConectNode* b = l.GetNodeItems(1);
    ASSERT_EQ(a->NextNodes().size(), 1u);
    ASSERT_EQ(b->NextNodes().size(), 1u);
    EXPECT_EQ(a->NextNodes()[0].tp, 0);
    EXPECT_EQ(b->NextNodes()[0].tp, 1);
    EXPECT_EQ(b->NextNodes()[0].Value, 80);

    TArc cw(TVec2(0, 1000), 1000, 270, -90);  // from (0,0) clockwise to (-1000,1000)
    l.AddEntityLine(&cw, true);
    EXPECT_DOUBLE_EQ(a->NextNodes()[1].Radius, -1000);
}

TEST(NodeModel, SystemsAreNumberedFromStartNum)
{
    TConectNodeList l;
    // Two separate triangles 5000 apart, so there are two systems to number.
    for (double ox : {0.0, 5000.0}) {
        Link(l, {ox, 0}, {ox + 1000, 0});
        Link(l, {ox + 1000, 0}, {ox + 500, 800});
        Link(l, {ox + 500, 800}, {ox, 0});
    }
    // Starts at -1 to show that the call writes it. It receives the number of systems, not the
    // last number used: 2 for the systems 3 and 4.
    int n = -1;
    EXPECT_TRUE(l.MarkAllSystem(3, n));
    EXPECT_EQ(n, 2);
    for (int i = 0; i < l.Count(); ++i)
        EXPECT_EQ(l.GetNodeItems(i)->SystemNum, l.GetNodeItems(i)->Pos.X < 4000 ? 3 : 4);
    // Two of the points lie in system 3, but each number is returned once.
    EXPECT_EQ(l.GetPointsSysnum({TVec2(0, 0), TVec2(1000, 0), TVec2(5000, 0)}), (std::vector<int>{3, 4}));
    EXPECT_EQ(l.GetSystemNodeCount(TVec2(0, 0), 2), 3);
    std::unique_ptr<TEntityCollection> lines(l.CreateSystemLines(std::vector<int>{4}));
    // Three sides, although each is stored at both of its ends.
    EXPECT_EQ(lines->GetEntityCount(), 3);
    try {
        l.MarkAllSystem(0, n);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("参数错误(StartNum)"));
    }
    EXPECT_EQ(l.GetNodeItems(0)->SystemNum, 3);  // nothing marked
}

TEST(NodeModel, FindNodeTakesTheOldestWithinSnapAndLevel)
{
    TConectNodeList l;
    TConectNode* n1 = l.AddStartPoint(TVec2(0, 0), 0, 10, 0);
    TConectNode* n2 = l.AddStartPoint(TVec2(15, 0), 0, 10, 0);
    TConectNode* up = l.AddStartPoint(TVec2(0, 0), 5, 10, 1);
    // The points are 15 apart and the snap size is 10, so the second gets a node of its own. A
    // different level also gives a new node, even at the same position.
    EXPECT_NE(n1, n2);
    EXPECT_NE(up, n1);
    EXPECT_EQ(up->NodeType, 5);
    // (8, 0) is 8 from n1 and 7 from n2: the older node wins, not the nearer one.
    EXPECT_EQ(l.FindNode(TVec2(8, 0), 10, 0), n1);
    EXPECT_EQ(l.FindNode(TVec2(8, 0), 10, 1), up);
    EXPECT_EQ(l.FindNode(TVec2(30, 0), 10, 0), nullptr);
    std::vector<TConectNode*> hits;
    // Unlike FindNode, GetNodes takes no level, so the node on level 1 is found as well.
    EXPECT_EQ(l.GetNodes(TVec2(8, 0), hits, 10), 3);
    EXPECT_EQ(hits, (std::vector<TConectNode*>{n1, n2, up}));
}

TEST(NodeModel, IndexFollowsEverySlot)
{
    TConectNodeList l;
    TConectNode* a = l.AddStartPoint(TVec2(0, 0), 0, 0, 0);
    TConectNode* b = l.AddStartPoint(TVec2(1000, 0), 0, 0, 0);
    TConectNode* c = l.AddStartPoint(TVec2(2000, 0), 0, 0, 0);
    l.Delete(0);
    EXPECT_EQ(l.FindNode(TVec2(0, 0), 0, 0), nullptr);
    // Extract takes the node out of the list but leaves it alive, so it can be inserted again
    // below.
    EXPECT_EQ(l.Extract(b), b);
    EXPECT_EQ(l.FindNode(TVec2(1000, 0), 0, 0), nullptr);
    l.Insert(0, b);
    EXPECT_EQ(l.FindNode(TVec2(1000, 0), 0, 0), b);
    // Pos is a plain field, and writing it does not tell the list. Until UpdateItem is called the
    // index cannot be relied on for this node.
    c->Pos = TVec2(5000, 5000);
    l.UpdateItem(c);
    EXPECT_EQ(l.FindNode(TVec2(5000, 5000), 0, 0), c);
    EXPECT_EQ(l.FindNode(TVec2(2000, 0), 0, 0), nullptr);
    auto* d = new TConectNode;
    d->Pos = TVec2(-300, 0);
    // d is not in the list yet; UpdateItem adds it, which makes three nodes together with b and c.
    l.UpdateItem(d);
    EXPECT_EQ(l.Count(), 3);
    EXPECT_EQ(l.FindNode(TVec2(-300, 0), 0, 0), d);
    l.Remove(d);
    EXPECT_EQ(l.FindNode(TVec2(-300, 0), 0, 0), nullptr);
    l.Clear();
    EXPECT_EQ(l.FindNode(TVec2(1000, 0), 0, 0), nullptr);
    EXPECT_EQ(l.InDotSize, 150);
    (void)a;
}

TEST(NodeModel, RemovingNodes)
{
    TConectNodeList l;
    Link(l, {0, 0}, {1000, 0});
    Link(l, {1000, 0}, {2000, 0});
    l.AddStartPoint(TVec2(0, 5000), 0, 0, 0);
    TConectNode* b = At(l, 1000, 0);
    // Takes the neighbours' connections to b along with it, so none is left pointing at the
    // removed node. All three remaining nodes are then without connections, and DeleteNoNextNodes
    // clears them.
    l.RemoveNode(b);
    EXPECT_EQ(l.Count(), 3);
    EXPECT_TRUE(At(l, 0, 0)->NextNodes().empty());
    EXPECT_TRUE(At(l, 2000, 0)->NextNodes().empty());
    l.DeleteNoNextNodes();
    EXPECT_EQ(l.Count(), 0);
}

TEST(NodeModel, StreamRoundTripKeepsConnectionsByteForByte)
{
    TConectNodeList l;
    BuildSample(l);
    const QByteArray first = Bytes(l);
    TConectNodeList back;
    LoadBytes(back, first);
    ASSERT_EQ(back.Count(), l.Count());
    EXPECT_EQ(back.InDotSize, 20);
    EXPECT_TRUE(back.HaveBasePoint);
    EXPECT_EQ(back.BasePoint.Y, 6);
    for (int i = 0; i < l.Count(); ++i) {
        TConectNode* o = l.GetNodeItems(i);
        TConectNode* n = back.GetNodeItems(i);
        ASSERT_EQ(n->NextNodes().size(), o->NextNodes().size());
        // The targets are pointers and differ between the lists, so their positions in the lists
        // are compared instead.
        for (size_t j = 0; j < o->NextNodes().size(); ++j)
            EXPECT_EQ(back.IndexOf(n->NextNodes()[j].Node), l.IndexOf(o->NextNodes()[j].Node));
    }
    TConectNode* a = At(back, 0, 0);
    EXPECT_EQ(a->Tag, 42);
    EXPECT_EQ(a->SetValue, 9.5);
    EXPECT_EQ(a->Pos3D.Z, 3);
    EXPECT_EQ(a->NextNodes()[0].State, 3);
    // Saving the loaded list again must give the same bytes, which also covers stored fields not
    // compared one by one above.
    EXPECT_EQ(Bytes(back), first);
    EXPECT_EQ(back.FindNode(TVec2(100, 500), 0, 0), back.GetNodeItems(4));  // loaded nodes are indexed

    // The node record: version 1011 and every field in order.
    TConectNode* src = At(l, 0, 0);
    const QByteArray rec = Bytes(*src);
    int32_t version;
    std::memcpy(&version, rec.constData(), 4);
    EXPECT_EQ(version, 1011);
    const int base = 4 + 4 + 4 + 2;
    // Each connection takes 36 bytes. Node a has one, so its record is 138 bytes long.
    EXPECT_EQ(rec.size(), base + 16 + 4 + 4 + 36 * int(src->NextNodes().size()) + 12 + 8 + 32 + 8 + 4);
}

TEST(NodeModel, OlderNodeRecordsLoad)
{
    TConectNode n;
    n.Pos = TVec2(3, 4);
    n.ZValue = 2;
    n.SetValue = 9;
    n.Tag = 7;
    const QByteArray rec = Bytes(n);
    // Makes an older record from a current one by cutting the end and writing the old version into
    // the first four bytes. This works because the newer fields stand last: Tag takes 4 bytes and
    // SetValue the 8 before it. 1010 therefore loses 4 bytes and 1009 loses 12, and the absent
    // fields must load as 0.
    auto older = [&](int32_t version, int cut) {
        QByteArray b = rec.left(rec.size() - cut);
        std::memcpy(b.data(), &version, 4);
        return b;
    };
    TConectNode v1010;
    LoadBytes(v1010, older(1010, 4));
    EXPECT_EQ(v1010.SetValue, 9);
    EXPECT_EQ(v1010.Tag, 0);
    EXPECT_EQ(v1010.Pos.Y, 4);
    TConectNode v1009;
    LoadBytes(v1009, older(1009, 12));
    EXPECT_EQ(v1009.SetValue, 0);
    EXPECT_EQ(v1009.Tag, 0);
    EXPECT_EQ(v1009.ZValue, 2);
}

TEST(NodeModel, HostileConnectionCountIsRefusedBeforeAllocating)
{
    TConectNode n;
    QByteArray rec = Bytes(n);
    // The connection count stands at byte 34, right before the connections.
    const int countAt = 4 + 4 + 4 + 2 + 16 + 4;
    // The largest 32-bit count. At 36 bytes per connection it would claim about 77 GB, far more
    // than the record holds.
    const int32_t huge = 0x7fffffff;
    std::memcpy(rec.data() + countAt, &huge, 4);
    TConectNode back;
    EXPECT_THROW(LoadBytes(back, rec), EReadError);
}

TEST(NodeModel, OutOfRangeTargetIsDroppedAndLogged)
{
    TLogCapture log;
    TConectNodeList l;
    Link(l, {0, 0}, {1000, 0});
    // Never added to the list, and its ID of 99 is no valid position among the two nodes that are
    // loaded back.
    TConectNode stranger;
    stranger.SetID(99);
    At(l, 1000, 0)->AddEndPoint(&stranger, 0, 0, 0);
    const QByteArray bytes = Bytes(l);
    TConectNodeList back;
    LoadBytes(back, bytes);
    EXPECT_EQ(back.GetNodeItems(0)->NextNodes().size(), 1u);
    // Only the bad connection is dropped; the one back to node 0 survives. The log names the node
    // that held it, by index.
    EXPECT_EQ(back.GetNodeItems(1)->NextNodes().size(), 1u);
    EXPECT_EQ(log.Log->Lines(), QStringList{QStringLiteral("FormNextsNode|Node = 1")});
}

TEST(NodeModel, AssignFromCopiesTheGraph)
{
    TConectNodeList l;
    BuildSample(l);
    TConectNodeList copy;
    copy.AssignFrom(&l);
    ASSERT_EQ(copy.Count(), l.Count());
    EXPECT_EQ(copy.InDotSize, 20);
    for (int i = 0; i < copy.Count(); ++i)
        for (const TNextNodeVect& v : copy.GetNodeItems(i)->NextNodes())
            EXPECT_GE(copy.IndexOf(v.Node), 0);
    EXPECT_EQ(copy.FindNode(TVec2(200, 0), 0, 0), copy.GetNodeItems(2));
    EXPECT_EQ(Bytes(copy), Bytes(l));
}

TEST(NodeModel, XmlKeepsNodesWithoutConnections)
{
    TConectNodeList l;
    BuildSample(l);
    const QString xml = l.GetXMLText();
    EXPECT_TRUE(xml.contains(QStringLiteral("<TConectNode"))) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral("InDotSize=\"20\"")));
    EXPECT_TRUE(xml.contains(QStringLiteral("HaveBasePoint=\"TRUE\"")));
    TConectNodeList back;
    back.SetXMLText(xml);
    ASSERT_EQ(back.Count(), l.Count());
    EXPECT_EQ(back.InDotSize, 20);
    EXPECT_TRUE(back.HaveBasePoint);
    TConectNode* a = back.FindNode(TVec2(0, 0), 1, 0);
    ASSERT_TRUE(a);
    // Node a had a connection when it was written. Its own fields come back, the connection does
    // not.
    EXPECT_TRUE(a->NextNodes().empty());
    EXPECT_EQ(a->NodeType, 11);
    EXPECT_EQ(a->Tag, 42);
    EXPECT_EQ(a->ZValue, 7.25);
    EXPECT_EQ(a->Pos3D.Y, 2);
    EXPECT_EQ(a->SetValue, 9.5);
    for (int i = 0; i < back.Count(); ++i)
        EXPECT_TRUE(back.GetNodeItems(i)->NextNodes().empty());
}

TEST(NodeModel, NodeQueries)
{
    // Angles are compared around the circle: 359 and 1 are 2 degrees apart, 350 and 10 are 20
    // apart.
    EXPECT_TRUE(IsSameAngle(359, 1, 2));
    EXPECT_FALSE(IsSameAngle(350, 10, 2));
    // Two directions lie on one line when they are opposite: 190.5 is half a degree off 10 + 180,
    // within the tolerance of 1.
    EXPECT_TRUE(IsOnOneLineAngle(10, 190.5, 1));
    EXPECT_TRUE(IsOnOneLineAngle(270, 90, 0.1));

    TConectNodeList l;
    Link(l, {0, 0}, {1000, 0}, 50);
    Link(l, {1000, 0}, {2000, 0}, 50);
    Link(l, {2000, 0}, {3000, 0}, 60);
    Link(l, {1000, 0}, {1000, 1000}, 50);
    TConectNode* a = At(l, 0, 0);
    TConectNode* b = At(l, 1000, 0);
    TConectNode* c = At(l, 2000, 0);
    EXPECT_EQ(a->FindEndPoint(b, 5), 1);
    EXPECT_EQ(a->FindEndPoint(b, 11), -1);
    EXPECT_EQ(a->FindEndPoint(c, 0), 0);
    // The answer is an index into the connections of b, which lead to a (180 degrees), to c (0)
    // and upwards (90). -1 means that none has this direction.
    EXPECT_EQ(b->FindNextVect(0, 0, 1), 1);
    EXPECT_EQ(b->FindNextVect(90, 0, 1), 2);
    EXPECT_EQ(b->FindNextVect(45, 0, 1), -1);
    EXPECT_FALSE(b->IsOnOneLine(1, false));  // three connections
    EXPECT_TRUE(c->IsOnOneLine(1, false));
    EXPECT_FALSE(c->IsOnOneLine(1, true));  // 50 and 60
    EXPECT_EQ(c->GetValueToNode(At(l, 3000, 0)), 60);
    // From a along +x the chain runs to b only: b is a junction.
    EXPECT_EQ(a->FindNextNodeBySample(a, a->NextNodes()[0], 2), b);
    // From c along +x: the line end.
    EXPECT_EQ(b->FindNextNodeBySample(b, b->NextNodes()[1], 2), At(l, 3000, 0));
    EXPECT_TRUE(c->MatchNode(c, 1));
    EXPECT_TRUE(a->MatchNode(b, 1));   // a line end matches any node
    EXPECT_FALSE(c->MatchNode(b, 1));  // 2 against 3 connections
    // Redirects the connection of c from b to a in place, so it keeps index 0.
    c->MoveNextNode(b, a);
    EXPECT_EQ(c->NextNodes()[0].Node, a);
    c->RemoveNextNode(a);
    EXPECT_EQ(c->NextNodes().size(), 1u);
    EXPECT_EQ(a->ToString(), TVec2(0, 0).ToString());
}

TEST(NodeModel, LineOutput)
{
    TConectNodeList l;
    l.InDotSize = 10;
    Link(l, {0, 0}, {1000, 0}, 25);
    Link(l, {1000, 0}, {1000, 1000}, 30, 800);
    // A radius no arc can have over these ends (not built by AddEndPoint): a straight line instead.
    Link(l, {0, 0}, {0, 1000}, 40, 10);
    // The caller owns the returned collection, so it goes straight into a unique_ptr.
    std::unique_ptr<TEntityCollection> lines(l.CreateLines());
    ASSERT_EQ(lines->GetEntityCount(), 3);  // forward connections only, in node order
    // Node (0, 0) comes first with both of its connections. The line added last is therefore
    // entity 1, and the arc, which starts at the second node, is entity 2.
    auto* seg = dynamic_cast<TSegment*>(lines->GetEntity(0));
    auto* arc = dynamic_cast<TArc*>(lines->GetEntity(2));
    auto* fallback = dynamic_cast<TSegment*>(lines->GetEntity(1));
    ASSERT_TRUE(seg && arc && fallback);
    EXPECT_EQ(seg->GetLineWeight(), 25);
    EXPECT_EQ(arc->Radius(), 800);
    EXPECT_GT(arc->SweepAngle(), 0);
    EXPECT_EQ(arc->GetLineWeight(), 30);
    EXPECT_EQ(fallback->GetLineWeight(), 40);

    // Shadow lines run between the shadow points; equal ones give nothing.
    for (int i = 0; i < l.Count(); ++i)
        l.GetNodeItems(i)->Pos3D = TVec3(l.GetNodeItems(i)->Pos.X * 2, 5, 0);
    std::unique_ptr<TEntityCollection> shadows(l.CreateShadowLines());
    // Doubling X and setting Y to 5 puts (1000, 0) and (1000, 1000) both at (2000, 5), and
    // likewise (0, 0) and (0, 1000) at (0, 5). Only the first line keeps two different ends.
    ASSERT_EQ(shadows->GetEntityCount(), 1);
    auto* s = dynamic_cast<TSegment*>(shadows->GetEntity(0));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->EndPoint().X, 2000);
    // A maker of its own; nil results are left out.
    int calls = 0;
    std::unique_ptr<TEntityCollection> none(l.CreateLines([&](TConectNode*, const TNextNodeVect&) {
        ++calls;
        // The cast gives the lambda the return type TEntity*; a bare nullptr would make it
        // std::nullptr_t.
        return static_cast<TEntity*>(nullptr);
    }));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(none->GetEntityCount(), 0);
}

TEST(NodeModel, AnalysisOptionsAreBitsOfSixteen)
{
    TAnsysOptions o{aopIdSystem, aopOverCheck, aopDelOneLineNode};
    // Fixes the bit of each option: aopIdSystem is 1, aopOverCheck 16 and aopDelOneLineNode 512.
    EXPECT_EQ(o.Bits, 1 + 16 + 512);
    EXPECT_TRUE(o.Contains(aopOverCheck));
    EXPECT_FALSE(o.Contains(aopBreakEach));
    o.Include(aopBreakEach);
    o.Exclude(aopIdSystem);
    // Include added 256 for aopBreakEach and Exclude took away the 1, which leaves 784. The other
    // bits are untouched.
    EXPECT_EQ(o, TAnsysOptions::FromBits(16 + 256 + 512));
    static_assert(sizeof(TAnsysOptions) == 2);
}
