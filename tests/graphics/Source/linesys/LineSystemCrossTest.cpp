/*
 * Checks how an analysis with aopCreateCross bridges the gap between pipe ends that continue each
 * other. Pressing makes the nodes, and the analysis then pairs free ends by angle and distance; a
 * normal join adds a yellow member and links the two nodes in both directions, which is what
 * YellowCount and Linked look for. Some tests press first, change nodes or measure a pair, and
 * then run the analysis on those same nodes. One subclass makes no member for the join, which then
 * runs through a node on level 1.
 */
#include "LineSysTestUtils.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace linesys_test;

namespace {

const TAnsysOptions kCross{aopCreateCross};

// The angle is in degrees. A negative length steps the opposite way, which is how the last test
// places ends in front of a node.
TVec2 Polar(const TVec2& from, double len, double deg)
{
    const double r = deg * M_PI / 180;
    return from + TVec2(std::cos(r), std::sin(r)) * len;
}

int YellowCount(TLineSystemBase& s)
{
    int n = 0;
    for (int i = 0; i < s.GetEntityCount(); ++i)
    {
        const TByteColor c = s.GetEntity(i)->Color();
        n += c.R == 255 && c.G == 255 && c.B == 0 && c.A == 255;
    }
    return n;
}

// Searches level 0 within a distance of 1, so a computed arc end need not be exact.
TConectNode* NodeAt(TLineSystemBase& s, TVec2 p) { return s.ConectNodes()->FindNode(p, 1, 0); }

// A link has to exist from both sides; a missing node counts as not linked.
bool Linked(TLineSystemBase& s, TVec2 a, TVec2 b)
{
    TConectNode* na = NodeAt(s, a);
    TConectNode* nb = NodeAt(s, b);
    return na && nb && na->FindNextNode(nb) >= 0 && nb->FindNextNode(na) >= 0;
}

TEST(LineSystemCross, GapUnderACrossingPipeIsBridgedOnce)
{
    TLineSystemBase s;
    AddSegs(s, {{0, 0, 1000, 0}, {1200, 0, 2000, 0}, {1100, -500, 1100, 500}});
    s.AnalysisSystem(kCross);
    ASSERT_EQ(s.GetEntityCount(), 4);
    EXPECT_EQ(YellowCount(s), 1);
    auto* y = SegAt(s, 3);
    ASSERT_NE(y, nullptr);
    EXPECT_TRUE(y->startPoint().Equal(TVec2(1000, 0), 1e-9));
    EXPECT_TRUE(y->EndPoint().Equal(TVec2(1200, 0), 1e-9));
    TConectNode* n = NodeAt(s, TVec2(1000, 0));
    // The first link is the one along the pipe, the second the new join. Its tp is 0 at the end
    // where the yellow segment starts and 1 at the other.
    ASSERT_EQ(n->NextNodes().size(), 2u);
    EXPECT_EQ(n->NextNodes()[1].tp, 0);
    EXPECT_EQ(n->NextNodes()[1].Radius, 0);
    EXPECT_EQ(NodeAt(s, TVec2(1200, 0))->NextNodes()[1].tp, 1);
    // the crossing pipe stays apart
    EXPECT_EQ(NodeAt(s, TVec2(1100, 500))->NextNodes().size(), 1u);
}

TEST(LineSystemCross, CasesThatJoinOrNot)
{
    struct Case {
        const char* name;
        std::vector<std::array<double, 4>> lines;
        std::vector<std::array<double, 4>> joins;
    };
    // The covered gap has a line from 950 to 1250 lying only 3 beside it, past both ends. The two
    // length cases have gaps of 50 and 3100, and the turned pipe leaves at 45 degrees.
    const Case cases[] = {
        {"three pipes in a row", {{0, 0, 1000, 0}, {1200, 0, 2000, 0}, {2200, 0, 3000, 0}},
         {{1000, 0, 1200, 0}, {2000, 0, 2200, 0}}},
        {"parallel ends side by side",
         {{0, 0, 1000, 0}, {0, 100, 1000, 100}, {1200, 0, 2000, 0}, {1200, 100, 2000, 100}},
         {{1000, 0, 1200, 0}, {1000, 100, 1200, 100}}},
        {"ends beside each other only", {{0, 0, 1000, 0}, {0, 100, 1000, 100}}, {}},
        {"covered gap", {{0, 0, 1000, 0}, {1200, 0, 2000, 0}, {950, 3, 1250, 3}}, {}},
        {"gap below the shortest pipe", {{0, 0, 1000, 0}, {1050, 0, 2000, 0}}, {}},
        {"gap beyond the longest cross", {{0, 0, 1000, 0}, {4100, 0, 5000, 0}}, {}},
        {"turned pipe", {{0, 0, 1000, 0}, {1200, 0, 1900, 700}}, {}},
    };
    for (const Case& k : cases) {
        TLineSystemBase s;
        for (const auto& l : k.lines)
            AddSegs(s, {l});
        // Counted after the lines are in, so the difference gives only what the analysis added.
        const int before = s.GetEntityCount();
        s.AnalysisSystem(kCross);
        EXPECT_EQ(s.GetEntityCount() - before, static_cast<int>(k.joins.size())) << k.name;
        EXPECT_EQ(YellowCount(s), static_cast<int>(k.joins.size())) << k.name;
        for (const auto& j : k.joins)
            EXPECT_TRUE(Linked(s, TVec2(j[0], j[1]), TVec2(j[2], j[3]))) << k.name;
    }
}

TEST(LineSystemCross, ArcsOfOneCircleJoinWithTheirRadius)
{
    TLineSystemBase s;
    // The arcs cover 10 to 80 and 100 to 170 degrees of one circle, which leaves a gap of 20
    // degrees.
    TArc a1(TVec2(0, 0), 1000, 10, 70);
    TArc a2(TVec2(0, 0), 1000, 100, 70);
    s.AddLine(&a1, 0, false);
    s.AddLine(&a2, 0, false);
    s.AnalysisSystem(kCross);
    EXPECT_EQ(YellowCount(s), 1);
    TConectNode* n = NodeAt(s, Polar(TVec2(0, 0), 1000, 80));
    TConectNode* m = NodeAt(s, Polar(TVec2(0, 0), 1000, 100));
    ASSERT_TRUE(n && m);
    const int i = n->FindNextNode(m), j = m->FindNextNode(n);
    ASSERT_GE(i, 0);
    ASSERT_GE(j, 0);
    // The sign of the radius gives the direction: positive from 80 to 100, counter-clockwise, and
    // negative on the way back.
    EXPECT_NEAR(n->NextNodes()[static_cast<size_t>(i)].Radius, 1000, 1e-9);
    EXPECT_NEAR(m->NextNodes()[static_cast<size_t>(j)].Radius, -1000, 1e-9);
    double dLen = 0;
    TLineSystemBase t;
    t.AddLine(&a1, 0, false);
    t.AddLine(&a2, 0, false);
    // Only pressed, so that the pair is measured before a join exists.
    t.PressLines(kCross);
    EXPECT_TRUE(t.ArcPairMatches(NodeAt(t, Polar(TVec2(0, 0), 1000, 80)), NodeAt(t, Polar(TVec2(0, 0), 1000, 100)),
                                 dLen));
    // For arcs on one circle this is 0 and not the length of the gap, which is about 349 along the
    // circle.
    EXPECT_NEAR(dLen, 0, 1e-6);
}

TEST(LineSystemCross, EndsOfOtherTypesAndExcludedNodesStayApart)
{
    TLineSystemBase s;
    AddSegs(s, {{0, 0, 1000, 0}, {1200, 0, 2000, 0}});
    s.PressLines(kCross);
    // The nodes exist only after the press, and the analysis keeps them together with these types.
    // Types 2 and 3 differ and neither is 0, so the ends are not joined.
    NodeAt(s, TVec2(1000, 0))->NodeType = 2;
    NodeAt(s, TVec2(1200, 0))->NodeType = 3;
    s.AnalysisSystem(kCross);
    EXPECT_EQ(YellowCount(s), 0);

    // one of the two of type 0 is enough
    TLineSystemBase t;
    AddSegs(t, {{0, 0, 1000, 0}, {1200, 0, 2000, 0}});
    t.PressLines(kCross);
    NodeAt(t, TVec2(1000, 0))->NodeType = 2;
    t.AnalysisSystem(kCross);
    EXPECT_EQ(YellowCount(t), 1);
}

// Reports 2 without adding a segment, so the join shows up as links through a node of level 1 and
// not as a yellow member.
class TCrossingNodeSystem : public TLineSystemBase {
public:
    int AddSegmentLine(const TVec2&, const TVec2&) override { return 2; }
};

TEST(LineSystemCross, JoinThroughALevelOneCrossingNode)
{
    TCrossingNodeSystem s;
    AddSegs(s, {{0, 0, 1000, 0}, {1200, 0, 2000, 0}, {1100, -500, 1100, 500}});
    s.AnalysisSystem({aopCreateCross, aopBreakEach});
    TConectNode* x = s.ConectNodes()->FindNode(TVec2(1100, 0), 0.001, 1);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->NextNodes().size(), 2u);
    EXPECT_EQ(s.GetEntityCount(), 3);  // the subclass made no member
    // the crossing pipe, level 0, is unbroken at the crossing
    EXPECT_EQ(s.ConectNodes()->FindNode(TVec2(1100, 0), 1, 0), nullptr);
}

TEST(LineSystemCross, CompareByAngleThenLength)
{
    auto mk = [](double a, double l) {
        TCrossNode c;
        c.Angle = a;
        c.dLen = l;
        return c;
    };
    struct Case {
        TCrossNode l, r;
        int want;
    };
    // Angles are compared by size without their sign, and the length decides only between equal
    // ones: -1 with 100 comes before 1 with 200, but 2 with 100 comes after 1 with 900.
    // Differences of 1e-13 count as equal.
    const Case cases[] = {
        {mk(0.5, 300), mk(-1, 100), -1},
        {mk(-1, 100), mk(1, 200), -1},
        {mk(1, 200), mk(-1, 200), 0},
        {mk(2, 100), mk(2 + 1e-13, 100 + 1e-13), 0},
        {mk(2, 100), mk(1, 900), 1},
    };
    for (const Case& k : cases)
        EXPECT_EQ(TCompareCross::Compare(&k.l, &k.r), k.want) << k.l.Angle << " " << k.r.Angle;
    // The result lies above -180 and up to 180: -359.3 becomes 0.7, -180 becomes 180 and 181
    // becomes -179.
    EXPECT_NEAR(NormalizeTurn(0.5 - 359.8), 0.7, 1e-9);
    EXPECT_NEAR(NormalizeTurn(-180), 180, 1e-9);
    EXPECT_NEAR(NormalizeTurn(181), -179, 1e-9);
}

// A nearly straight pair across 0/360 degrees must not sort last and lose
// its partner to a worse pair.
TEST(LineSystemCross, PairAcrossZeroDegreesKeepsItsPartner)
{
    TLineSystemBase s;
    // Wide enough to allow both pairs, which are off by 0.7 and by 5 degrees, so that the order of
    // sorting alone decides which one gets m.
    s.CalcCondition()->SameDirectAngle = 10;
    const TVec2 m(0, 0);
    const TVec2 n1 = Polar(m, -200, 0.5);   // gap n1 -> m at 0.5 degrees
    const TVec2 n2 = Polar(m, -150, -5.2);  // gap n2 -> m at 354.8 degrees
    const TVec2 b = Polar(m, 1000, -0.2);   // m's pipe leaves at 359.8 degrees
    const TVec2 a1 = Polar(n1, -1000, -0.2);
    const TVec2 a2 = Polar(n2, -1000, -0.2);
    auto add = [&](TVec2 p, TVec2 q) {
        TSegment t(p, q);
        s.AddLine(&t, 0, false);
    };
    add(a1, n1);
    add(m, b);
    add(a2, n2);
    s.PressLines(kCross);
    double angle = 0, dLen = 0;
    ASSERT_TRUE(s.PairGeometry(NodeAt(s, n1), NodeAt(s, m), angle, dLen));
    // 0.5 - 359.8 is -359.3, a turn of 0.7. Left unwrapped, it would sort behind the 5 degrees of
    // the other pair, and n2 would take m.
    EXPECT_NEAR(angle, 0.7, 1e-6);
    EXPECT_NEAR(dLen, 200, 1e-6);
    s.AnalysisSystem(kCross);
    EXPECT_EQ(YellowCount(s), 1);
    EXPECT_TRUE(Linked(s, n1, m));
    EXPECT_FALSE(Linked(s, n2, m));
}

}  // namespace
