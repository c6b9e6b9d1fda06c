/*
 * Follows a line system through its whole life: lines come in through AddLine, pressing trims,
 * breaks and joins them into a node graph, and the analysis goes on to number the connected parts.
 * Queries, dimensions and the XML and binary forms are then checked on the result. A pressed
 * system stays as it is until Clear, so the tests that press under several conditions build a new
 * system for each. Some tests compare whole streams byte by byte, which makes the order and
 * numbering of the stored data part of what they hold fixed.
 */
#include "CADPolyLine.h"
#include "EntityHelperEx.h"
#include "CirclePoint.h"
#include "LineSysTestUtils.h"
#include "Poly.h"
#include "XMLUtils.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace linesys_test;

namespace {

// With no option set, pressing still drops short lines and builds the nodes.
const TAnsysOptions kNone{};

std::vector<std::pair<TVec2, TVec2>> Ends(TLineSystemBase& s)
{
    std::vector<std::pair<TVec2, TVec2>> r;
    for (int i = 0; i < s.GetEntityCount(); ++i)
        r.emplace_back(TEntityHelperEx::GetEntityStartPoint(s.GetEntity(i)),
                       TEntityHelperEx::GetEntityEndPoint(s.GetEntity(i)));
    return r;
}

// Accepts a member in either direction, so that no test depends on which way a broken piece runs.
// Only the two ends are compared, so the shape between them does not count.
bool HasLine(TLineSystemBase& s, TVec2 a, TVec2 b, double eps = 1e-6)
{
    for (const auto& [p, q] : Ends(s))
        if ((p.Equal(a, eps) && q.Equal(b, eps)) || (p.Equal(b, eps) && q.Equal(a, eps)))
            return true;
    return false;
}

TEST(LineSystemOptions, BitValuesOfTheSet)
{
    // Each option is one bit at its place in the enumeration: aopCreateCross is bit 3 and gives 8,
    // aopBreakEach is bit 8 and gives 256. The pair 384 = 128 + 256 puts aopAutoCorrect at bit 7.
    // Moving an option would change these values.
    EXPECT_EQ(TAnsysOptions({aopIdSystem}).Bits, 1);
    EXPECT_EQ(TAnsysOptions({aopCreateCross}).Bits, 8);
    EXPECT_EQ(TAnsysOptions({aopBreakEach}).Bits, 256);
    EXPECT_EQ(TAnsysOptions({aopDelOneLineNode}).Bits, 512);
    EXPECT_EQ(TAnsysOptions({aopAutoCorrect, aopBreakEach}).Bits, 384);
    // Bit 9 is in use, so one byte could not hold the set.
    EXPECT_EQ(sizeof(TAnsysOptions), 2u);
    TLineSystemBase s;
    // Both classes break lines by default; the collector adds aopAutoCorrect.
    EXPECT_EQ(s.DefaultPreOption().Bits, 256);
    TLineCollect c;
    EXPECT_EQ(c.DefaultPreOption().Bits, 384);
}

TEST(LineSystemAddLine, CircleGivesFourQuartersInOrder)
{
    TLineSystemBase s;
    TCircle c(TVec2(5, 5), 10);
    s.AddLine(&c, 2, false);
    ASSERT_EQ(s.GetEntityCount(), 4);
    // This is the order of two half circles, 0 to 180 and 180 to 360, each giving its second
    // quarter first: 90, 0 and then 270, 180.
    const double starts[] = {90, 0, 270, 180};
    for (int i = 0; i < 4; ++i) {
        auto* a = dynamic_cast<TArc*>(s.GetEntity(i));
        ASSERT_NE(a, nullptr);
        EXPECT_NEAR(a->StartAngle(), starts[i], 1e-9) << i;
        EXPECT_NEAR(a->SweepAngle(), 90, 1e-9);
        EXPECT_NEAR(a->Radius(), 10, 1e-9);
        EXPECT_EQ(a->LineWeight(), 2);
    }
}

TEST(LineSystemAddLine, LargeArcsAreHalved)
{
    struct Case {
        double start, sweep;
        double first, second, half;
    };
    // the second half is added first
    for (const Case& k : {Case{30, -200, 290, 30, -100}, Case{0, 180, 90, 0, 90}, Case{10, 120, 10, -1, 120}}) {
        TLineSystemBase s;
        TArc a(TVec2(0, 0), 500, k.start, k.sweep);
        s.AddLine(&a, 1, false);
        auto* a0 = dynamic_cast<TArc*>(s.GetEntity(0));
        ASSERT_NE(a0, nullptr);
        EXPECT_NEAR(a0->StartAngle(), k.first, 1e-9);
        EXPECT_NEAR(a0->SweepAngle(), k.half, 1e-9);
        if (k.second < 0) {
            EXPECT_EQ(s.GetEntityCount(), 1);
            continue;
        }
        ASSERT_EQ(s.GetEntityCount(), 2);
        auto* a1 = dynamic_cast<TArc*>(s.GetEntity(1));
        EXPECT_NEAR(a1->StartAngle(), k.second, 1e-9);
        EXPECT_NEAR(a1->SweepAngle(), k.half, 1e-9);
    }
}

TEST(LineSystemAddLine, PolygonPolylineAndUnsupportedKinds)
{
    TLineSystemBase s;
    TPoly poly;
    poly.Add(TVec2(0, 0), TVec2(1000, 0), 0, false);
    // The half circle runs from (1000, 0) over (1500, 500) to (1000, 1000), joining the two
    // straight sides.
    poly.Add(TAArc(MakeAArc(TVec2(1000, 500), 500, 270, 180)), 0);
    poly.Add(TVec2(1000, 1000), TVec2(0, 0), 0, false);
    s.AddLine(&poly, 3, false);
    int segs = 0, arcs = 0;
    for (int i = 0; i < s.GetEntityCount(); ++i) {
        segs += dynamic_cast<TSegment*>(s.GetEntity(i)) != nullptr;
        arcs += dynamic_cast<TArc*>(s.GetEntity(i)) != nullptr;
        EXPECT_EQ(s.GetEntity(i)->LineWeight(), 3);
    }
    EXPECT_EQ(segs, 2);
    EXPECT_EQ(arcs, 2);  // the half circle is halved

    TPolyLine pl;
    pl.AddEntity(Seg(0, 0, 100, 0));
    pl.AddEntity(Seg(100, 0, 100, 100));
    TLineSystemBase s2;
    s2.AddLine(&pl, 1, false);
    // The polyline goes in as its two segments, not as one member.
    EXPECT_EQ(s2.GetEntityCount(), 2);

    TPointFigure pt;
    // Caught by hand because the message, which names the class of the refused entity, is checked
    // as well as the throw.
    try {
        s2.AddLine(&pt, 1, false);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Not support entity type! TPointFigure"));
    }
    // With true as the last argument the unsupported kind is passed over without an exception, and
    // the count stays at 2.
    s2.AddLine(&pt, 1, true);
    EXPECT_EQ(s2.GetEntityCount(), 2);
}

TEST(LineSystemAddLine, AddEntityResetsMemberMarks)
{
    TLineSystemBase s;
    auto* e = Seg(0, 0, 100, 0);
    e->SetLayerName(QStringLiteral("L"));
    e->SetBlockName(QStringLiteral("B"));
    e->SetStatus(esDelete);
    e->SetState(5);
    e->SetSelected(true);
    e->SetHandle(QStringLiteral("H1"));
    // Unlike AddLine, which works from a copy, this puts the object itself into the system, so the
    // marks can be read through e afterwards.
    s.AddEntity(e);
    EXPECT_TRUE(e->LayerName().isEmpty());
    EXPECT_TRUE(e->BlockName().isEmpty());
    EXPECT_EQ(e->Status(), esNormal);
    EXPECT_EQ(e->State(), 0);
    EXPECT_FALSE(e->Selected());
    // The handle is not reset with the other marks, and the lookup by it respects case.
    EXPECT_EQ(s.FindGrpByName(QStringLiteral("H1")), e);
    EXPECT_EQ(s.FindGrpByName(QStringLiteral("h1")), nullptr);
}

TEST(LineSystemPress, ShortLinesGoAtTheLimit)
{
    TLineSystemBase s;
    // 54.9 goes and 55 stays, so a line exactly at the limit is kept. The two nodes counted below
    // are the ends of the line that is left.
    AddSegs(s, {{0, 0, 54.9, 0}, {0, 1000, 55, 1000}});
    s.PressLines(kNone);
    ASSERT_EQ(s.GetEntityCount(), 1);
    EXPECT_NEAR(s.GetEntity(0)->AixeLen(), 55, 1e-9);
    EXPECT_EQ(s.ConectNodes()->GetCount(), 2);
}

TEST(LineSystemPress, OverlapsMeetInTheMiddleAndCoveredLinesGo)
{
    TLineSystemBase s;
    // The lines share the stretch from 480 to 500, and both are cut back to its middle, 490.
    AddSegs(s, {{0, 0, 500, 0}, {480, 0, 1000, 0}});
    s.PressLines({aopOverCheck});
    ASSERT_EQ(s.GetEntityCount(), 2);
    EXPECT_TRUE(HasLine(s, TVec2(0, 0), TVec2(490, 0)));
    EXPECT_TRUE(HasLine(s, TVec2(490, 0), TVec2(1000, 0)));

    TLineSystemBase t;
    // The covered line is added first, so being the older member does not save it.
    AddSegs(t, {{200, 5000, 400, 5000}, {0, 5000, 1000, 5000}});
    t.PressLines({aopOverCheck});
    ASSERT_EQ(t.GetEntityCount(), 1);
    EXPECT_TRUE(HasLine(t, TVec2(0, 5000), TVec2(1000, 5000)));
}

TEST(LineSystemPress, BreakEachSplitsCrossesAndTees)
{
    struct Case {
        std::vector<std::array<double, 4>> lines;
        int members;
        std::vector<std::array<double, 4>> expect;
    };
    // In the last case a split bar would leave a piece of 30, under the length of 55 that pressing
    // keeps, while both parts of the crossing line are 500 long. That is why only one of the two
    // lines is broken.
    const Case cases[] = {
        // X: four pieces meeting at the crossing
        {{{0, 0, 1000, 1000}, {0, 1000, 1000, 0}},
         4,
         {{0, 0, 500, 500}, {500, 500, 1000, 1000}, {0, 1000, 500, 500}, {500, 500, 1000, 0}}},
        // T: the bar splits at the stem's end
        {{{0, 0, 1000, 0}, {500, 0, 500, 500}}, 3, {{0, 0, 500, 0}, {500, 0, 1000, 0}, {500, 0, 500, 500}}},
        // a crossing 30 from the bar's start does not split the bar
        {{{0, 0, 1000, 0}, {30, -500, 30, 500}}, 3, {{0, 0, 1000, 0}, {30, -500, 30, 0}, {30, 0, 30, 500}}},
    };
    for (const Case& k : cases) {
        // A system has to be new for each case, since pressing it a second time changes nothing.
        TLineSystemBase s;
        for (const auto& l : k.lines)
            AddSegs(s, {l});
        s.PressLines({aopBreakEach});
        EXPECT_EQ(s.GetEntityCount(), k.members);
        for (const auto& e : k.expect)
            EXPECT_TRUE(HasLine(s, TVec2(e[0], e[1]), TVec2(e[2], e[3]), 1e-6))
                << e[0] << "," << e[1] << " " << e[2] << "," << e[3];
    }
}

TEST(LineSystemPress, ExtendCheckReachesTheNearLine)
{
    TLineSystemBase s;
    // the stem stops 40 short of the bar
    AddSegs(s, {{0, 0, 1000, 0}, {500, 40, 500, 600}});
    // The stem grows from (500, 40) down to (500, 0), and the bar is then split where it lands.
    // That makes three members: two halves of the bar and a stem of 600. Breaking before extending
    // would leave the bar whole.
    s.PressLines({aopExtendCheck, aopBreakEach});
    EXPECT_TRUE(HasLine(s, TVec2(500, 0), TVec2(500, 600)));
    EXPECT_EQ(s.GetEntityCount(), 3);
}

TEST(LineSystemPress, SecondPressAndAnalysisChangeNothingUntilClear)
{
    TLineSystemBase s;
    AddSegs(s, {{0, 0, 1000, 1000}, {0, 1000, 1000, 0}});
    s.AnalysisSystem({aopBreakEach, aopIdSystem});
    EXPECT_TRUE(s.HavePressed());
    EXPECT_TRUE(s.Calcaulated());
    EXPECT_EQ(s.SysNum(), 1);
    // Taken before the extra line is added, to be compared with a fresh run at the end.
    const QByteArray once = Bytes(s);
    AddSegs(s, {{5000, 0, 6000, 0}});
    s.PressLines({aopBreakEach});
    s.AnalysisSystem({aopBreakEach, aopIdSystem});
    // The line at 5000 gets no nodes, because the system already counts as pressed. The five are
    // the four outer ends and the crossing.
    EXPECT_EQ(s.ConectNodes()->GetCount(), 5);
    EXPECT_EQ(s.SysNum(), 1);
    s.Clear();
    EXPECT_FALSE(s.HavePressed());
    EXPECT_EQ(s.ConectNodes()->GetCount(), 0);
    AddSegs(s, {{0, 0, 1000, 1000}, {0, 1000, 1000, 0}});
    s.AnalysisSystem({aopBreakEach, aopIdSystem});
    // After Clear the same input has to give the same bytes, so no number or leftover of the first
    // run may reach the stream.
    EXPECT_EQ(Bytes(s), once);
}

// After a finished analysis the stop flag stays set; a query after Clear
// must still press the new lines.
TEST(LineSystemPress, QueryAfterClearOfAnAnalysedSystemPresses)
{
    TLineSystemBase s;
    AddSegs(s, {{0, 0, 1000, 0}});
    s.AnalysisSystem({aopIdSystem});
    s.Clear();
    AddSegs(s, {{0, 0, 1000, 0}, {1000, 0, 1000, 1000}});
    std::vector<TEntity*> list;
    // No press is called here: the query does it on its own when the system is not yet pressed.
    // Both lines are found only if their shared end at (1000, 0) became one node.
    EXPECT_TRUE(s.GetConnectedLines(0, 0, list, 3, 0));
    EXPECT_EQ(list.size(), 2u);
}

TEST(LineSystemPress, DeleteOneLineNodeWithDimensions)
{
    struct Case {
        double w2;
        bool checkDim;
        int nodes;
    };
    // The line weights serve as the dimensions of the two pipes. With the check on, a difference
    // of 0.02 keeps the node between them and one of 0.005 lets it go, so the tolerance lies
    // somewhere between. With the check off the node goes in both cases.
    for (const Case& k : {Case{100.02, true, 3}, Case{100.005, true, 2}, Case{100.02, false, 2}, Case{100.005, false, 2}}) {
        TLineSystemBase s;
        AddSegs(s, {{0, 0, 500, 0}}, 100);
        AddSegs(s, {{500, 0, 1000, 0}}, k.w2);
        s.PressLines({aopBreakEach});
        ASSERT_EQ(s.ConectNodes()->GetCount(), 3);
        s.DeleteOneLineNode(k.checkDim);
        EXPECT_EQ(s.ConectNodes()->GetCount(), k.nodes) << k.w2 << " " << k.checkDim;
        if (k.nodes == 2) {
            TConectNode* a = s.ConectNodes()->GetNodeItems(0);
            ASSERT_EQ(a->NextNodes().size(), 1u);
            // not used
            EXPECT_TRUE(a->NextNodes()[0].Node->Pos.Equal(TVec2(1000, 0), 1e-9));
        }
    }
}

TEST(LineSystemQuery, EmptyPointGetsAnIsolatedNode)
{
    TLineSystemBase s;
    AddSegs(s, {{0, 0, 1000, 0}});
    // The null entry shows that the query neither clears the list nor adds to it when no line is
    // there.
    std::vector<TEntity*> list{nullptr};
    // A point away from the lines is no failure: the query makes a node there, gives it the number
    // passed in, 7, and links it to nothing.
    EXPECT_TRUE(s.GetConnectedLines(5000, 5000, list, 7, 0));
    EXPECT_EQ(list.size(), 1u);
    TConectNode* n = s.ConectNodes()->FindNode(TVec2(5000, 5000), 0, 0);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->SystemNum, 7);
    EXPECT_TRUE(n->NextNodes().empty());
}

TEST(LineSystemQuery, ConnectedLinesAppendWhenMarkedAndClearWhenNumbered)
{
    TLineSystemBase s;
    AddSegs(s, {{0, 0, 1000, 0}, {1000, 0, 1000, 1000}, {5000, 0, 6000, 0}});
    // This line is not connected to the queried part, so it can be in the list only because it was
    // there before the call.
    TEntity* sentinel = s.GetEntity(2);
    std::vector<TEntity*> list{sentinel};
    EXPECT_TRUE(s.GetConnectedLines(0, 0, list, 4, 0));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], sentinel);
    EXPECT_EQ(list[1], s.GetEntity(0));
    EXPECT_EQ(list[2], s.GetEntity(1));
    // the walk numbered the part 4; the query now goes by that number and clears
    list = {sentinel};
    EXPECT_TRUE(s.GetConnectedLines(1000, 1000, list, 9, 0));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], s.GetEntity(0));
    // a walk that meets another system fails
    std::vector<TConectNode*> nodes;
    // Only this node goes back to 0, while its neighbours still carry 4. A walk with number 5 can
    // therefore start here but fails at the first neighbour.
    s.ConectNodes()->FindNode(TVec2(0, 0), 0, 0)->SystemNum = 0;
    EXPECT_FALSE(s.MarkConnected(s.ConectNodes()->FindNode(TVec2(0, 0), 0, 0), 5, nodes));
    // Zero stands for a node without a number, so it cannot be given out as one, and both calls
    // throw.
    EXPECT_THROW(s.MarkConnected(s.ConectNodes()->GetNodeItems(0), 0, nodes), Exception);
    int cnt = 0;
    EXPECT_THROW(s.MarkSystems(0, cnt), Exception);
}

TEST(LineSystemQuery, SystemsNodesAndLinesByNumber)
{
    TLineSystemBase s;
    AddSegs(s, {{0, 0, 1000, 0}, {1000, 0, 1000, 1000}, {5000, 0, 6000, 0}});
    s.AnalysisSystem({aopBreakEach, aopMarkSystem});
    // The first two lines share (1000, 0) and form one part with three nodes; the line at 5000
    // forms the other with two.
    EXPECT_EQ(s.SysNum(), 2);
    std::vector<TConectNode*> nodes;
    EXPECT_EQ(s.GetSystemNodes(nodes, 1), 3);
    EXPECT_EQ(s.GetSystemNodes(nodes, 2), 2);
    EXPECT_EQ(s.GetSystemNode(2), s.ConectNodes()->FindNode(TVec2(5000, 0), 0, 0));
    EXPECT_EQ(s.GetSystemNode(3), nullptr);
    std::vector<TEntity*> list;
    // This form takes points without a number and collects the lines of the parts they belong to.
    EXPECT_TRUE(s.GetConnectedLines(std::vector<TVec2>{TVec2(6000, 0)}, list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], s.GetEntity(2));
    // The Create calls return a new collection that the caller has to delete, hence the
    // unique_ptr.
    std::unique_ptr<TEntityCollection> c(s.CreateConnectedLines(1000, 1000, 1, 0));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->GetEntityCount(), 2);
    std::unique_ptr<TEntityCollection> all(s.CreateSystemLines(nullptr, std::vector<int>{1, 2}));
    EXPECT_EQ(all->GetEntityCount(), 3);
    // renumbering from scratch gives the same numbers
    s.ReMarkAllSystem();
    EXPECT_EQ(s.SysNum(), 2);
    EXPECT_EQ(s.ConectNodes()->FindNode(TVec2(6000, 0), 0, 0)->SystemNum, 2);
}

TEST(LineSystemQuery, CollectionQueryKeepsIndexingOrder)
{
    TLineSystemBase s;
    AddSegs(s, {{0, 0, 100, 0}, {0, 10, 100, 10}, {0, 20, 100, 20}});
    TEntityList hits;
    // The box reaches 1 beyond the lines on each side, so no hit depends on how touching edges are
    // treated.
    s.Query(TARect(-1, -1, 101, 21), hits);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0], s.GetEntity(0));
    EXPECT_EQ(hits[2], s.GetEntity(2));
    // a re-indexed member counts as the newest
    s.UpdateEntityIndex(s.GetEntity(0));
    hits.clear();
    s.Query(TARect(-1, -1, 101, 21), hits);
    EXPECT_EQ(hits[0], s.GetEntity(1));
    EXPECT_EQ(hits[2], s.GetEntity(0));
}

TEST(LineSystemQuery, MarkConnectedWalksDeepChainsDepthFirst)
{
    TLineSystemBase s;
    TConectNodeList* nodes = s.ConectNodes();
    // The points of the chain are 10 apart, well above this size, so neighbours are not taken for
    // the same node.
    nodes->InDotSize = 1;
    // a chain far deeper than a recursive walk's stack would take
    const int n = 300000;
    TConectNode* prev = nodes->AddStartPoint(TVec2(0, 0), 0, 0, 0);
    for (int i = 1; i < n; ++i)
        prev = nodes->AddEndPoint(prev, TVec2(i * 10.0, 0), 0, 0, 0, true, 0, 0);
    // The nodes are made by hand and no press runs, so this step has to be called before the walk.
    nodes->GenBackConnect();
    std::vector<TConectNode*> list;
    ASSERT_TRUE(s.MarkConnected(nodes->GetNodeItems(0), 1, list));
    ASSERT_EQ(list.size(), static_cast<size_t>(n));
    EXPECT_EQ(list[1], nodes->GetNodeItems(1));
    EXPECT_EQ(list.back(), nodes->GetNodeItems(n - 1));

    // branch order: into the first connection's subtree before the second
    TLineSystemBase t;
    AddSegs(t, {{0, 0, 1000, 0}, {1000, 0, 2000, 0}, {0, 0, 0, 1000}});
    t.PressLines(kNone);
    list.clear();
    // From (0, 0) the walk goes to (1000, 0) and on to (2000, 0) before it turns to (0, 1000). A
    // breadth-first walk would have (0, 1000) in third place.
    ASSERT_TRUE(t.MarkConnected(t.ConectNodes()->FindNode(TVec2(0, 0), 0, 0), 2, list));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_TRUE(list[1]->Pos.Equal(TVec2(1000, 0), 1e-9));
    EXPECT_TRUE(list[2]->Pos.Equal(TVec2(2000, 0), 1e-9));
    EXPECT_TRUE(list[3]->Pos.Equal(TVec2(0, 1000), 1e-9));
}

TEST(LineSystemDims, DimensionsFromLinesAndPoints)
{
    TLineSystemBase s;
    AddSegs(s, {{0, 0, 1000, 0}}, 50);
    AddSegs(s, {{1000, 0, 2000, 0}}, 80);
    s.PressLines(kNone);
    // After this the links between the nodes carry the weights of their lines, 50 and 80.
    s.ReMarkBz(false, false);
    TConectNodeList* n = s.ConectNodes();
    TConectNode* a = n->FindNode(TVec2(0, 0), 0, 0);
    TConectNode* b = n->FindNode(TVec2(1000, 0), 0, 0);
    TConectNode* c = n->FindNode(TVec2(2000, 0), 0, 0);
    EXPECT_EQ(n->GetLineDim(a, b), 50);
    EXPECT_EQ(n->GetLineDim(b, c), 80);
    EXPECT_TRUE(s.SetLienDimPoint(TVec2(0, 0), TVec2(1000, 0), 65, true));
    EXPECT_EQ(n->GetLineDim(a, b), 65);
    // There is no line to a point at (7000, 0), so nothing can be set and the call reports it.
    EXPECT_FALSE(s.SetLienDimPoint(TVec2(0, 0), TVec2(7000, 0), 65, true));
}

TEST(LineSystemCoding, FreshSystemWritesNoneOfTheKeys)
{
    TLineSystemBase s;
    const QString xml = s.XMLText();
    for (const char* key : {"HavePressed", "Calculated", "AutoCorrectSize", "SysNum"})
        EXPECT_FALSE(xml.contains(QLatin1String(key))) << key;
    EXPECT_TRUE(xml.contains(QLatin1String("ConectNodes")));
    EXPECT_TRUE(xml.contains(QLatin1String("CalcCondition")));
    TLineSystemBase t;
    // A value that is not 0 beforehand shows that a key missing from the text resets the field
    // instead of leaving it alone.
    t.SetAutoCorrectSize(3);
    t.SetXMLText(xml);
    EXPECT_FALSE(t.HavePressed());
    EXPECT_EQ(t.AutoCorrectSize(), 0);
    EXPECT_EQ(t.SysNum(), 0);
}

// The XML form carries no connections: a decoded system must press again.
TEST(LineSystemCoding, DecodedSystemPressesBeforeItsNextQuery)
{
    TLineSystemBase s;
    AddSegs(s, {{0, 0, 1000, 0}, {1000, 0, 1000, 1000}});
    s.SetAutoCorrectSize(2.5);
    s.AnalysisSystem({aopBreakEach, aopIdSystem});
    const QString xml = s.XMLText();
    // Looked for as elements, the keys show that the state is written once it differs from that of
    // a new system.
    for (const char* key : {"<HavePressed>", "<Calculated>", "<AutoCorrectSize>", "<SysNum>"})
        EXPECT_TRUE(xml.contains(QLatin1String(key))) << key;
    TLineSystemBase t;
    t.SetXMLText(xml);
    EXPECT_EQ(t.GetEntityCount(), 2);
    EXPECT_EQ(t.SysNum(), 1);
    EXPECT_EQ(t.AutoCorrectSize(), 2.5);
    // Both flags are in the text, yet they come back false, while the system number and the
    // correction size are kept. If the pressed flag were taken over, the query below would find no
    // connections and would not build them.
    EXPECT_FALSE(t.HavePressed());
    EXPECT_FALSE(t.Calcaulated());
    std::vector<TEntity*> list;
    EXPECT_TRUE(t.GetConnectedLines(0, 0, list, 1, 0));
    EXPECT_EQ(list.size(), 2u);
}

TEST(LineSystemCoding, BinaryRoundTripAndSamePressingEverywhere)
{
    // Gives the options something to work on: two crossing lines, a third line passing the end of
    // one of them at (1000, 0), a corner at (2000, 0), and an arc of 200 degrees that AddLine
    // halves.
    auto fill = [](TLineSystemBase& s) {
        AddSegs(s, {{0, 0, 1000, 1000}, {0, 1000, 1000, 0}, {480, 0, 2000, 0}, {2000, 0, 2000, 900}}, 25);
        TArc a(TVec2(3000, 0), 600, 10, 200);
        s.AddLine(&a, 40, false);
    };
    const TAnsysOptions opt{aopOverCheck, aopExtendCheck, aopBreakEach, aopIdSystem};
    TLineSystemBase s;
    fill(s);
    s.AnalysisSystem(opt);
    ASSERT_GT(s.SysNum(), 0);
    const QByteArray bytes = Bytes(s);
    TMemoryStream ms;
    ms.LoadFromBytes(bytes);
    TLineSystemBase back;
    back.LoadFromStream(ms);
    // Unlike the XML form, the binary one brings the pressed state back, so writing the loaded
    // system again gives the same bytes.
    EXPECT_EQ(Bytes(back), bytes);
    EXPECT_TRUE(back.HavePressed());

    // fresh, copied and reloaded unpressed systems press alike
    TLineSystemBase plain;
    fill(plain);
    TLineSystemBase copy;
    // The copy and the stream are both taken before plain is analysed, so each of the three does
    // its own pressing.
    copy.AssignFrom(&plain);
    TMemoryStream ms2;
    ms2.LoadFromBytes(Bytes(plain));
    TLineSystemBase reload;
    reload.LoadFromStream(ms2);
    for (TLineSystemBase* x : {&plain, &copy, &reload})
        x->AnalysisSystem(opt);
    EXPECT_EQ(Bytes(plain), bytes);
    EXPECT_EQ(Bytes(copy), bytes);
    EXPECT_EQ(Bytes(reload), bytes);
}

// Stops the system from inside the pair test and counts the calls, so that a test can see how much
// work is still done after the stop. The answer stays true, which lets the pair in hand be broken.
class TStoppingSystem : public TLineSystemBase {
public:
    int calls = 0;
    bool CanBreakEachPair(TEntity*, TEntity*) override
    {
        ++calls;
        Stop();
        return true;
    }
};

TEST(LineSystemStop, StopInAPairTestEndsThePassAtTheNextItem)
{
    TStoppingSystem s;
    AddSegs(s, {{0, 0, 1000, 1000}, {0, 1000, 1000, 0}, {0, 500, 1000, 500}});
    s.PressLines({aopBreakEach});
    // the first line's neighbours are all asked and it breaks at what they
    // gave; no later line and no node is taken
    EXPECT_EQ(s.calls, 2);
    // All three lines cross at (500, 500). The first is broken into two there and the other two
    // stay whole, which makes four.
    EXPECT_EQ(s.GetEntityCount(), 4);
    EXPECT_EQ(s.ConectNodes()->GetCount(), 0);
    EXPECT_TRUE(s.Stopped());
}

}  // namespace
