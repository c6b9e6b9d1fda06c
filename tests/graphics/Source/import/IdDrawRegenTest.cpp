/*
 * Checks how sheets are found in a drawing, and how boxes are grouped by distance. Small helpers
 * build each drawing in memory from a frame and a grid of short strokes, run a fresh recogniser
 * over it and compare the rectangles that come back. Many cases stand in pairs on either side of a
 * limit, so a changed limit means changed numbers here. The last test writes to the settings the
 * recogniser reads, and writes them again at its end.
 */
#include "AreaGroupList.h"
#include "CADPolyLine.h"
#include "Document.h"
#include "IdDrawRegen.h"
#include "Segment.h"
#include "SysIni.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Sheet {
    double x1, y1, x2, y2;
};

TSegment* Line(TDocument& d, TVec2 a, TVec2 b, const QString& layer)
{
    auto* s = new TSegment(a, b);
    s->SetLayerName(layer);
    d.AddEntity(s);
    return s;
}

void Frame(TDocument& d, const Sheet& r, const QString& layer = QStringLiteral("FRAME"), bool poly = false)
{
    TVec2 p[4] = {{r.x1, r.y1}, {r.x2, r.y1}, {r.x2, r.y2}, {r.x1, r.y2}};
    if (!poly) {
        for (int i = 0; i < 4; ++i)
            Line(d, p[i], p[(i + 1) % 4], layer);
        return;
    }
    auto* pl = new TCADPolyLine();
    pl->SetLayerName(layer);
    for (int i = 0; i < 4; ++i)
        pl->AddEntity(new TSegment(p[i], p[(i + 1) % 4]));
    d.AddEntity(pl);
}

// n short strokes spread over the middle of r
void Content(TDocument& d, const Sheet& r, int n)
{
    double w = r.x2 - r.x1, h = r.y2 - r.y1;
    // For n = 20 this gives 4 columns and rows 0 to 4, so strokes start between 20 and 65 percent
    // of the width and 20 and 60 percent of the height, clear of the frame.
    int cols = std::max(1, int(std::sqrt(double(n))));
    for (int i = 0; i < n; ++i) {
        double x = r.x1 + w * (0.2 + 0.6 * (i % cols) / cols), y = r.y1 + h * (0.2 + 0.6 * (i / cols) / (double(n) / cols + 1));
        Line(d, {x, y}, {x + 50, y}, QStringLiteral("TEXT"));
    }
}

bool Same(const TARect& a, const TARect& b, double eps = 1e-6)
{
    return std::fabs(a.X1() - b.X1()) < eps && std::fabs(a.Y1() - b.Y1()) < eps && std::fabs(a.X2() - b.X2()) < eps &&
           std::fabs(a.Y2() - b.Y2()) < eps;
}

std::vector<TARect> Regens(TDocument& d)
{
    TIdDrawRegen id;
    return id.GetRegens(d);
}

const Sheet A1{0, 0, 84100, 59400};

} // namespace

TEST(AreaGroupList, LookSizeJoinsNearBoxesAndNegativeAsksForOverlap)
{
    // The second box starts gap after the first ends. A gap equal to the look size still joins,
    // one more does not. With -50 the boxes must overlap by at least 50, so an overlap of 40
    // leaves two groups.
    struct Case {
        double look, gap;
        int groups;
    } cases[] = {{1500, 1500, 1}, {1500, 1501, 2}, {-50, -50, 1}, {-50, -40, 2}, {0, 0, 1}};
    for (auto c : cases) {
        TDocument d;
        Line(d, {0, 0}, {1000, 1000}, "L");
        Line(d, {1000 + c.gap, 0}, {2000 + c.gap, 1000}, "L");
        TAreaGroupList<TEntity> l(std::make_shared<TAABBGetter>());
        l.SetLookSize(c.look);
        for (auto* e : d.Figures())
            l.Add(e);
        EXPECT_EQ(l.Count(), c.groups) << c.look << " " << c.gap;
    }
}

TEST(AreaGroupList, BridgingItemMergesGroupsIntoTheEarliest)
{
    TDocument d;
    auto* a = Line(d, {0, 0}, {10, 10}, "L");
    auto* b = Line(d, {3000, 0}, {3010, 10}, "L");
    // c lies 1490 from both a and b, which are 2990 apart. The default look size spans the first
    // distance and not the second, so only c ties the groups together.
    auto* c = Line(d, {1500, 0}, {1510, 10}, "L");
    TAreaGroupList<TEntity> l(std::make_shared<TAABBGetter>());
    l.Add(a);
    l.Add(b);
    ASSERT_EQ(l.Count(), 2);
    l.Add(c);
    ASSERT_EQ(l.Count(), 1);
    auto* g = l.GetAreaGroups(0);
    EXPECT_EQ(g->FList, (std::vector<TEntity*>{a, b, c}));
    EXPECT_TRUE(Same(g->Range(), TARect(0, 0, 3010, 10)));
    EXPECT_THROW(l.GetAreaGroups(1), Exception);
    try {
        l.GetAreaGroups(-1);
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("区域超界"));
    }
}

TEST(IdDrawRegen, AxisLayers)
{
    // The ending of the name decides: A-GRID and 1-轴线 match, AXIS-1 and ZX2 do not. Grid beside
    // A-GRID shows that case does not matter.
    struct Case {
        const char* layer;
        bool axis;
    } cases[] = {{"AXIS", true}, {"Grid", true}, {"A-GRID", true}, {"1-轴线", true}, {" ZX", true},
                 {"dote", true},  {"AXIS-1", false}, {"ZX2", false}, {"FRAME", false}, {"0", false}};
    for (auto c : cases) {
        EXPECT_EQ(TIdDrawRegen::IsAxisLayer(QString::fromUtf8(c.layer)), c.axis) << c.layer;
        TDocument d;
        Frame(d, A1, QString::fromUtf8(c.layer));
        Content(d, A1, 20);
        EXPECT_EQ(Regens(d).size(), c.axis ? 0u : 1u) << c.layer;
    }
}

TEST(IdDrawRegen, FrameAsPolylineAndAsLines)
{
    // The stray line rises 500 over 120000, about 0.24 degrees, well inside the angle limit of the
    // next test, so its slope alone does not rule it out as a frame side.
    for (bool poly : {false, true}) {
        TDocument d;
        Frame(d, A1, "FRAME", poly);
        // a stray long line on the same layer does not spoil a polyline frame
        if (poly)
            Line(d, {-20000, 30000}, {100000, 30500}, "FRAME");
        Content(d, A1, 20);
        auto r = Regens(d);
        ASSERT_EQ(r.size(), 1u) << poly;
        EXPECT_TRUE(Same(r[0], TARect(0, 0, 84100, 59400))) << poly;
    }
}

TEST(IdDrawRegen, SlantedBottomLine)
{
    // Only the bottom side slants, and 2 degrees is already too much. At 1.9 it climbs to about
    // 2788, still below the strokes, which begin at 11880.
    for (auto [deg, found] : {std::pair{1.9, true}, std::pair{2.0, false}}) {
        TDocument d;
        double a = deg * M_PI / 180, L = 84100;
        TVec2 p0{0, 0}, p1{L * std::cos(a), L * std::sin(a)};
        Line(d, p0, p1, "F");
        Line(d, p1, {p1.X, 59400}, "F");
        Line(d, {p1.X, 59400}, {0, 59400}, "F");
        Line(d, {0, 59400}, p0, "F");
        Content(d, A1, 20);
        EXPECT_EQ(Regens(d).size(), found ? 1u : 0u) << deg;
    }
}

TEST(IdDrawRegen, SizeShapeAndContentLimits)
{
    struct Case {
        Sheet s;
        int content;
        bool found;
    } cases[] = {
        {{0, 0, 10000, 10000}, 20, false},  // exactly the smallest area
        {{0, 0, 10001, 10000}, 20, true},
        {{0, 0, 50000, 10000}, 20, false},  // sides 1 : 5
        {{0, 0, 49999, 10000}, 20, true},
        {{0, 0, 30000, 20000}, 5, false},   // five entities inside
        {{0, 0, 30000, 20000}, 6, true},
    };
    for (auto c : cases) {
        TDocument d;
        Frame(d, c.s);
        Content(d, c.s, c.content);
        TIdDrawRegen id;
        // The default of 10000 equals the shortest sides in the table; a lower value leaves area,
        // shape and content to decide.
        id.SetMinLineLength(5000);
        EXPECT_EQ(id.GetRegens(d).size(), c.found ? 1u : 0u) << c.s.x2 << " " << c.content;
    }
}

TEST(IdDrawRegen, DoubleFrameKeepsTheOuter)
{
    for (double share : {0.85, 0.75}) {
        TDocument d;
        Frame(d, A1);
        // Scaling both sides by the square root of share gives the inner frame that share of the
        // outer area.
        double k = std::sqrt(share), w = 84100 * k, h = 59400 * k;
        Sheet in{(84100 - w) / 2, (59400 - h) / 2, (84100 + w) / 2, (59400 + h) / 2};
        Frame(d, in, "FRAME2");
        Content(d, in, 20);
        auto r = Regens(d);
        ASSERT_EQ(r.size(), 1u) << share;
        EXPECT_TRUE(Same(r[0], TARect(0, 0, 84100, 59400))) << share;
    }
}

TEST(IdDrawRegen, TitleBlockInsideASheet)
{
    TDocument d;
    Frame(d, A1);
    // At 32000 by 13000, an area of 4.16e8, and with ten strokes inside, this block is within the
    // limits tested above and could pass for a sheet. It is dropped because a sheet encloses it.
    Sheet tb{50000, 3000, 82000, 16000};
    Frame(d, tb, "TK");
    Content(d, tb, 10);
    Content(d, {0, 20000, 84100, 59400}, 40);
    auto r = Regens(d);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(Same(r[0], TARect(0, 0, 84100, 59400)));
}

TEST(IdDrawRegen, BorderRoundThreeSheets)
{
    // The strokes counted here lie in the border but below the sheets. Nine of them, beside 900
    // inside the sheets, leave the three sheets; 48 make the border the one region in their place.
    for (auto [outside, border] : {std::pair{9, false}, std::pair{48, true}}) {
        TDocument d;
        std::vector<Sheet> sheets;
        for (int i = 0; i < 3; ++i) {
            Sheet s{2000 + i * 44000.0, 1000, 2000 + i * 44000.0 + 42000, 30700};
            sheets.push_back(s);
            Frame(d, s);
            Content(d, s, 300);
        }
        Sheet b{0, 0, 2000 + 3 * 44000.0, 31700};
        Frame(d, b, "BORDER");
        for (int i = 0; i < outside; ++i)
            Line(d, {100 + i * 20.0, 400}, {110 + i * 20.0, 400}, "TEXT");
        auto r = Regens(d);
        if (border) {
            ASSERT_EQ(r.size(), 1u);
            EXPECT_TRUE(Same(r[0], TARect(b.x1, b.y1, b.x2, b.y2)));
        } else {
            ASSERT_EQ(r.size(), 3u) << outside;
            // smallest first, equal areas in a repeatable order
            for (auto& s : sheets)
                EXPECT_TRUE(std::any_of(r.begin(), r.end(), [&](const TARect& x) { return Same(x, TARect(s.x1, s.y1, s.x2, s.y2)); }));
        }
    }
}

TEST(IdDrawRegen, OverlappingRegionsMergeFromFifty)
{
    // An overlap of 50 already merges, as with a look size of -50 in the group list. The result is
    // the box about both, 0 to 83950.
    for (auto [overlap, n] : {std::pair{40.0, 2u}, std::pair{50.0, 1u}}) {
        TDocument d;
        Sheet a{0, 0, 42000, 29700}, b{42000 - overlap, 0, 84000 - overlap, 29700};
        Frame(d, a, "S1");
        Frame(d, b, "S2");
        Content(d, a, 20);
        Content(d, b, 20);
        auto r = Regens(d);
        ASSERT_EQ(r.size(), n) << overlap;
        if (n == 1)
            EXPECT_TRUE(Same(r[0], TARect(0, 0, 84000 - overlap, 29700)));
    }
}

TEST(IdDrawRegen, MainRegionLeavesAnOutlierOut)
{
    TDocument empty;
    // An empty drawing still gives one region, all zeros, so a count of one does not prove
    // content.
    auto e = TIdDrawRegen::IdRegens(empty);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_TRUE(Same(e[0], TARect(0, 0, 0, 0)));

    TDocument d;
    for (int i = 0; i < 100; ++i)
        Line(d, {i * 50.0, 0}, {i * 50.0, 3000}, "X");
    // The cluster ends at x = 4950, so this stroke is 10001 away, just too far to join. IdRegens
    // gives the cluster alone, while IdEntityMainRegen with 1.0 takes in both.
    Line(d, {4950 + 10001, 0}, {4950 + 10011, 10}, "X");
    auto r = TIdDrawRegen::IdRegens(d);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(Same(r[0], TARect(0, 0, 4950, 3000)));
    EXPECT_TRUE(Same(TIdDrawRegen::IdEntityMainRegen(d, 1.0), TARect(0, 0, 4950 + 10011, 3000)));
    auto c = TIdDrawRegen::IdEntityRegens(d);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_TRUE(Same(c[1], TARect(14951, 0, 14961, 10)));
    // within 10,000 it joins the cluster
    Line(d, {4950 + 9000, 0}, {4950 + 9010, 10}, "X");
    // The added stroke ends 991 short of the outlier, so it bridges the two clusters into one.
    EXPECT_EQ(TIdDrawRegen::IdEntityRegens(d).size(), 1u);
}

TEST(IdDrawRegen, SettingsFromTheRegistry)
{
    const QString sec = QStringLiteral("System\\IdRegen");
    // Sizes are stored in millions of square units and the length in thousands: 5 reads as 5e6, 2
    // as 2000. Write them before making id.
    RegSysIni().WriteInteger(sec, QStringLiteral("MinRegenSize"), 5);
    RegSysIni().WriteInteger(sec, QStringLiteral("MinLineLength"), 2);
    RegSysIni().WriteInteger(sec, QStringLiteral("MaxRegenSize"), 7000);
    TIdDrawRegen id;
    EXPECT_DOUBLE_EQ(id.MinRegenSize(), 5e6);
    EXPECT_DOUBLE_EQ(id.MinLineLength(), 2000);
    EXPECT_DOUBLE_EQ(id.MaxRegenSize(), 7e9);
    EXPECT_DOUBLE_EQ(id.AngleEps(), 2);
    // a 3 m by 3 m frame is a sheet under these settings
    TDocument d;
    Frame(d, {0, 0, 3000, 3000});
    Content(d, {0, 0, 3000, 3000}, 10);
    EXPECT_EQ(id.GetRegens(d).size(), 1u);
    // Writes the values other tests count on: 100 for MinRegenSize, 10 for MinLineLength, told
    // apart by their fourth letter, and 1000000 for MaxRegenSize. Keep the checks above as EXPECT:
    // a failing ASSERT would return first and leave the small limits in place.
    for (auto k : {"MinRegenSize", "MinLineLength", "MaxRegenSize"})
        RegSysIni().WriteInteger(sec, QString::fromLatin1(k), k[1] == 'i' && k[3] == 'R' ? 100 : (k[1] == 'i' ? 10 : 1000000));
    TIdDrawRegen def;
    EXPECT_DOUBLE_EQ(def.MinRegenSize(), 1e8);
    EXPECT_DOUBLE_EQ(def.MinLineLength(), 10000);
    EXPECT_DOUBLE_EQ(def.MaxRegenSize(), 1e12);
}
