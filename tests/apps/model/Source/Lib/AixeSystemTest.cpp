// Axis systems and the main axis area: area groups, numbering the systems of
// small grids, node families, display lines, the main area from elements and
// system boxes, the axis names, base points, the identification flag, the
// sample model's grid, a PNG of two systems and a damaged grid entry.
#include "ModelTestUtil.h"

#include "AixeEntity.h"
#include "AixeSystem.h"
#include "AreaGroupList.h"
#include "CADText.h"
#include "CirclePoint.h"
#include "Model3D.h"
#include "ModelSample.h"
#include "Segment.h"
#include "SysUtils.h"
#include "TestEnv.h"
#include "WindowsLogicCanvas.h"
#include "ZipStorage.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <set>

using namespace modeltest;

namespace {

class AixeSystems : public ::testing::Test {
protected:
    void SetUp() override { Register(); }
};

// An axis named name from its bubble end a to its inner end b (bubble of radius 500 beyond a).
void addAxis(TAixeEntitys& g, const QString& name, const TVec2& a, const TVec2& b)
{
    TVec2 d = b - a;
    d.Normalize();
    TCircle c(a - d * 500.0, 500);
    TText t;
    t.SetText(name);
    t.SetHeight(500);
    t.SetStartPoint(a - d * 500.0 - TVec2(180, 250));
    TSegment l(a, b);
    g.Add(TAixeRec::CreateAixeEntity(&c, &t, &l, nullptr));
}

int numberOf(TAixeEntitys& g, int i) { return g.Aixe(i)->Circle()->ID(); }

// A node at p with one connection to a node at q (both owned by list).
TConectNode* endAt(TConectNodeList& list, const TVec2& p, const TVec2& q, int sys = 1)
{
    TConectNode* n = list.AddStartPoint(p, AixeInnerEndNodeType, 0.001, 0);
    TConectNode* to = list.AddStartPoint(q, 0, 0.001, 0);
    n->AddEndPoint(to, 0, 0, 0);
    n->SystemNum = sys;
    return n;
}

struct ElementBox {
    std::vector<std::unique_ptr<TEntity>> owned;
    std::vector<TEntity*> list;
    // n small segments around (x, y)
    void cluster(int n, double x, double y)
    {
        for (int i = 0; i < n; ++i) {
            owned.push_back(std::make_unique<TSegment>(TVec2(x + i * 10, y), TVec2(x + i * 10 + 5, y + 5)));
            list.push_back(owned.back().get());
        }
    }
};

}  // namespace

TEST_F(AixeSystems, AreaGroupsOverlapMergeAndSortByCount)
{
    TAreaGroup<TEntity> g;
    TSegment a(TVec2(0, 0), TVec2(10, 10));
    g.AddRange(&a, TARect(0, 0, 10, 10));
    struct Case {
        double ls;
        bool in;
    };
    for (const Case c : {Case{5, true}, Case{4.9, false}, Case{0, false}})
        EXPECT_EQ(g.InRage(TARect(15, 0, 20, 10), c.ls, 0), c.in) << c.ls;
    // a group whose range was never set reaches (0, 0)
    TAreaGroup<TEntity> far;
    far.AddRange(&a, TARect(100, 100, 110, 110));
    TAreaGroup<TEntity> unset;
    far.Merge(unset);
    EXPECT_EQ(far.Range().ToString(), TARect(0, 0, 110, 110).ToString());
    EXPECT_EQ(far.Count(), 1);

    ElementBox e;
    e.cluster(3, 0, 0);
    e.cluster(7, 100000, 0);
    e.cluster(5, 200000, 0);
    for (const bool up : {false, true}) {
        TAreaGroupList<TEntity> list(std::make_shared<TAABBGetter>());
        list.SetLookSize(1000);
        for (TEntity* x : e.list)
            list.Add(x);
        ASSERT_EQ(list.Count(), 3);
        list.Sort(TAreaGroupCountCompare<TEntity>(up));
        std::vector<int> counts;
        for (int i = 0; i < list.Count(); ++i)
            counts.push_back(list.GetAreaGroups(i)->Count());
        EXPECT_EQ(counts, up ? std::vector<int>({3, 5, 7}) : std::vector<int>({7, 5, 3}));
    }
}

TEST_F(AixeSystems, LinkedFamiliesShareANumberAndAFarAxisHasItsOwn)
{
    TAixeEntitys g;
    addAxis(g, QStringLiteral("1"), TVec2(0, 0), TVec2(0, 10000));        // inner end at the top
    addAxis(g, QStringLiteral("2"), TVec2(6000, 0), TVec2(6000, 10000));  // parallel, bubble on the same side
    // perpendicular, crossing 2; its inner end, lengthened, crosses 1 lengthened
    addAxis(g, QStringLiteral("A"), TVec2(20000, 5000), TVec2(3000, 5000));
    addAxis(g, QStringLiteral("X"), TVec2(200000, 0), TVec2(200000, 8000));  // far away
    TEntityCollection* lines = nullptr;
    TAxisLineSystem::DoIdentAxisGroup(&g, lines);
    std::unique_ptr<TEntityCollection> own(lines);
    EXPECT_GT(numberOf(g, 0), 0);
    EXPECT_EQ(numberOf(g, 1), numberOf(g, 0));
    EXPECT_EQ(numberOf(g, 2), numberOf(g, 0));
    EXPECT_GT(numberOf(g, 3), 0);
    EXPECT_NE(numberOf(g, 3), numberOf(g, 0));
    // the display lines: straight, each in the colour of its node's number
    ASSERT_TRUE(lines);
    ASSERT_GT(lines->GetEntityCount(), 4);
    int linkLines = 0;
    for (int i = 0; i < lines->GetEntityCount(); ++i) {
        auto* s = dynamic_cast<TSegment*>(lines->GetEntity(i));
        ASSERT_TRUE(s);
        const bool far = s->startPoint().X > 100000;
        const TByteColor want = TAxisLineSystem::SysColor(far ? numberOf(g, 3) : numberOf(g, 0));
        EXPECT_EQ(TRecordingCanvas::C(s->Color()), TRecordingCanvas::C(want));
        linkLines += (s->startPoint() - TVec2(0, 10000)).Length() < 1 || (s->EndPoint() - TVec2(0, 10000)).Length() < 1;
    }
    EXPECT_GE(linkLines, 2);  // the axis line of 1 and the link from its inner end
}

TEST_F(AixeSystems, OnlyTheOutermostEndsOfAFamilyAreCandidates)
{
    TConectNodeList list;
    TConectNode* mid = endAt(list, TVec2(5000, 10000), TVec2(5000, 0));
    TConectNode* first = endAt(list, TVec2(0, 10000), TVec2(0, 0));
    TConectNode* last = endAt(list, TVec2(10000, 10000), TVec2(10000, 0));
    TConectNode* other = endAt(list, TVec2(0, 20000), TVec2(0, 30000));        // the opposite direction
    TConectNode* otherSys = endAt(list, TVec2(3000, 10000), TVec2(3000, 0), 2);  // another system
    const std::vector<TConectNode*> got = TNodeGroups::GetExtendNodeGroups({mid, first, last, other, otherSys});
    EXPECT_EQ(got, (std::vector<TConectNode*>{first, last, other, otherSys}));
    EXPECT_EQ(TRecordingCanvas::P(TNodeGroups::GetNodeVect(mid)), TRecordingCanvas::P(TVec2(0, 1)));

    // by X, then Y, each within 0.001
    struct Case {
        TVec2 a, b;
        int cmp;
    };
    const Case cases[] = {{TVec2(0, 0), TVec2(1, -5), -1},
                          {TVec2(0.0005, 3), TVec2(0, 2), 1},
                          {TVec2(0, 1), TVec2(0.0009, 1.0009), 0}};
    for (const Case& c : cases) {
        TConectNode a, b;
        a.Pos = c.a;
        b.Pos = c.b;
        EXPECT_EQ(TConnectNodeCompare::Compare(&a, &b), c.cmp) << TRecordingCanvas::P(c.a).toStdString();
    }
}

TEST_F(AixeSystems, ShortAxesArcsAndColours)
{
    // axes shorter than 5 are dropped; a bubble takes the number of a node at
    // one of its line's ends (its own inner end's, or another axis's), else 0
    TAixeEntitys g;
    addAxis(g, QStringLiteral("1"), TVec2(0, 0), TVec2(0, 10000));
    addAxis(g, QStringLiteral("2"), TVec2(50000, 0), TVec2(50000, 3));    // alone: its inner end's node
    addAxis(g, QStringLiteral("3"), TVec2(0, 10000), TVec2(3, 10000));    // at the inner end of 1
    addAxis(g, QStringLiteral("4"), TVec2(100, 10000), TVec2(100, 10003)); // its inner end went to that of 1
    TAxisLineSystem::DoIdentAxisGroup(&g);
    EXPECT_GT(numberOf(g, 0), 0);
    EXPECT_GT(numberOf(g, 1), 0);
    EXPECT_NE(numberOf(g, 1), numberOf(g, 0));
    EXPECT_EQ(numberOf(g, 2), numberOf(g, 0));
    EXPECT_EQ(numberOf(g, 3), 0);

    TAxisLineSystem sys;
    TConectNode n, m;
    n.Pos = TVec2(0, 0);
    m.Pos = TVec2(100, 0);
    n.SystemNum = 17;
    TNextNodeVect arc;
    arc.Node = &m;
    arc.Radius = 60;
    EXPECT_EQ(sys.NewSysLine(&n, arc), nullptr);
    TNextNodeVect straight;
    straight.Node = &m;
    std::unique_ptr<TEntity> l(sys.NewSysLine(&n, straight));
    ASSERT_TRUE(l);
    EXPECT_EQ(TRecordingCanvas::C(l->Color()), QStringLiteral("255,0,255,255"));  // 17 mod 16 = 1
    EXPECT_EQ(l->LineWeight(), 0);
    const char* table[16] = {"0,255,255",   "255,0,255",   "128,255,128", "128,128,255", "0,128,255",   "255,128,255",
                             "255,128,128", "255,0,128",   "0,128,128",   "255,128,0",   "255,255,128", "192,192,192",
                             "0,192,192",   "192,0,192",   "192,0,255",   "255,128,192"};
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(TRecordingCanvas::C(TAxisLineSystem::SysColor(k + 32)), QString::fromLatin1(table[k]) + ",255") << k;
}

// A free inner end whose only neighbour lies on it: the line network never
// makes one (ends closer than its dot size merge), so the test puts one in
// after the pre-processing.
class TDegenerateAxisSystem : public TAxisLineSystem {
public:
    void DoPressLines(TAnsysOptions option) override
    {
        TAxisLineSystem::DoPressLines(option);
        auto* a = new TConectNode;
        a->Pos = TVec2(-30000, 4000);
        a->NodeType = AixeInnerEndNodeType;
        auto* b = new TConectNode;
        b->Pos = a->Pos;
        ConectNodes()->Add(a);
        ConectNodes()->Add(b);
        a->AddEndPoint(b, 0, 0, 0);
    }
};

TEST_F(AixeSystems, OneDegenerateEndLeavesTheOtherAxesNumbered)
{
    TConectNodeList list;
    TConectNode* bad = endAt(list, TVec2(0, 0), TVec2(0, 0.000001));
    EXPECT_THROW(TNodeGroups::GetNodeVect(bad), Exception);
    TConectNode* good = endAt(list, TVec2(5000, 5000), TVec2(5000, 0));
    EXPECT_EQ(TNodeGroups::GetExtendNodeGroups({bad, good}), std::vector<TConectNode*>{good});

    TAixeEntitys g;
    addAxis(g, QStringLiteral("1"), TVec2(0, 0), TVec2(0, 10000));
    addAxis(g, QStringLiteral("2"), TVec2(6000, 0), TVec2(6000, 10000));
    addAxis(g, QStringLiteral("A"), TVec2(20000, 5000), TVec2(3000, 5000));
    TDegenerateAxisSystem sys;
    sys.AddAixes(&g);
    ASSERT_NO_THROW(sys.AnalysisSystem(TAnsysOptions{aopIdSystem}));
    EXPECT_GT(numberOf(g, 0), 0);
    EXPECT_EQ(numberOf(g, 1), numberOf(g, 0));
    EXPECT_EQ(numberOf(g, 2), numberOf(g, 0));
}

TEST_F(AixeSystems, MainAreaFromElementsAndSystemBoxes)
{
    // no axis: no boxes, the empty box, no names
    {
        TAixeEntitys g;
        EXPECT_TRUE(g.IdentAixeArea().empty());
        EXPECT_EQ(g.AixeNames(), QStringList());
        EXPECT_EQ(g.MainArea().ToString(), TARect(1e100, 1e100, -1e100, -1e100).ToString());
    }
    // 100 elements in groups of 90, 6 and 4
    ElementBox e;
    e.cluster(90, 0, 0);
    e.cluster(6, 100000, 0);
    e.cluster(4, 300000, 0);
    struct Case {
        double pp;
        double x2;  // the box's right edge
    };
    for (const Case c : {Case{0.95, 100055}, Case{0.9, 895}, Case{1.0, 300035}}) {
        TAixeEntitys g;
        g.DoIdentMainAixeArea(&e.list, c.pp);
        EXPECT_EQ(g.MainArea().ToString(), TARect(0, 0, c.x2, 5).ToString()) << c.pp;
    }
    // a system box holding the whole element box joins by the centre test;
    // one inside the element box, away from its centre, does not
    ElementBox mid;
    for (int i = 0; i < 10; ++i) {
        mid.owned.push_back(std::make_unique<TSegment>(TVec2(40000 + 1000 * i, 40000), TVec2(40005 + 1000 * i, 50000)));
        mid.list.push_back(mid.owned.back().get());
    }
    const std::vector<TEntity*>& one = mid.list;  // box (40000, 40000)-(49005, 50000)
    {
        TAixeEntitys g;
        addAxis(g, QStringLiteral("D"), TVec2(0, 0), TVec2(90000, 90000));
        g.DoIdentMainAixeArea(&one, 0.95);
        const TARect sys = g.IdentAixeArea().front();
        EXPECT_EQ(g.MainArea().ToString(), sys.ToString());
    }
    {
        TAixeEntitys g;
        addAxis(g, QStringLiteral("E"), TVec2(41000, 41000), TVec2(42000, 41500));  // inside, off the centre
        g.DoIdentMainAixeArea(&one, 0.95);
        EXPECT_EQ(g.MainArea().ToString(), TARect(40000, 40000, 49005, 50000).ToString());
    }
    // a system box that crosses the element box's outline joins
    {
        TAixeEntitys g;
        addAxis(g, QStringLiteral("F"), TVec2(41000, 30000), TVec2(41000, 43000));
        g.DoIdentMainAixeArea(&one, 0.95);
        EXPECT_LT(g.MainArea().Y1(), 30000);
    }
}

TEST_F(AixeSystems, NamesBaseLinesAndBasePoints)
{
    TAixeEntitys g;
    addAxis(g, QStringLiteral("A"), TVec2(0, 0), TVec2(20000, 0));
    addAxis(g, QStringLiteral("a"), TVec2(0, 8000), TVec2(20000, 8000));
    addAxis(g, QStringLiteral("1"), TVec2(5000, -3000), TVec2(5000, 12000));
    addAxis(g, QStringLiteral(""), TVec2(9000, -3000), TVec2(9000, 12000));
    addAxis(g, QStringLiteral("Z"), TVec2(500000, 0), TVec2(520000, 0));  // another system, outside the area
    ElementBox e;
    e.cluster(20, 1000, 1000);
    g.DoIdentMainAixeArea(&e.list, 0.95);
    EXPECT_EQ(g.AixeNames(), (QStringList{QStringLiteral("A"), QStringLiteral("1")}));
    EXPECT_EQ(g.GetBzLine(QStringLiteral("a")), g.Aixe(1)->BzLine());
    EXPECT_EQ(g.GetBzLine(QStringLiteral("A")), g.Aixe(0)->BzLine());
    EXPECT_EQ(g.GetBzLine(QStringLiteral("Z")), nullptr);
    TVec2 p;
    EXPECT_FALSE(g.GetSameBasePoint(QStringLiteral("A"), QStringLiteral("a"), p));  // parallel
    ASSERT_TRUE(g.GetSameBasePoint(QStringLiteral("A"), QStringLiteral("1"), p));
    EXPECT_EQ(TRecordingCanvas::P(p), QStringLiteral("(5000,0)"));
    EXPECT_FALSE(g.GetSameBasePoint(QStringLiteral("A"), QStringLiteral("Q"), p));
    EXPECT_FALSE(g.HaveBaseXY());
    EXPECT_FALSE(g.GetSameBasePoint(p));
    // the names are kept: a renamed axis does not change them
    g.Aixe(2)->SetAixeName(QStringLiteral("9"));
    EXPECT_EQ(g.AixeNames(), (QStringList{QStringLiteral("A"), QStringLiteral("1")}));
}

TEST_F(AixeSystems, NeedIdentByVersionAndFirstQuestion)
{
    struct Case {
        int32_t version;
        int32_t status;
        std::vector<bool> answers;
    };
    const Case cases[] = {
        {1010, 1, {true, false, false}},
        {1011, 1, {false, false}},
        {1012, 1, {false}},
        {1011, 0, {true, true}},
    };
    for (const Case& c : cases) {
        Rec r;
        r.i32(c.version).i32(0).i32(c.status).u16(0).i32(0).i32(0);
        for (int i = 0; i < (c.version >= 1012 ? 9 : 4); ++i)
            r.f64(0);
        auto g = loadAs<TAixeEntitys>(r.b);
        std::vector<bool> got;
        for (size_t i = 0; i < c.answers.size(); ++i)
            got.push_back(g->NeedIdent());
        EXPECT_EQ(got, c.answers) << c.version << " " << c.status;
    }
}

TEST_F(AixeSystems, TheSampleModelsGridAndAPictureOfTwoSystems)
{
    QTemporaryDir dir;
    for (const int systems : {1, 2}) {
        TSampleModelOptions o;
        o.PerKind = 2;
        o.AxisSystems = systems;
        const QString file = dir.filePath(QStringLiteral("s%1.TMDL").arg(systems));
        WriteSampleModel(file, o);
        TZipFile z;
        z.Open(file, stgModeRead);
        TAixeEntitys g;
        g.LoadFromStream(*z.OpenStream(QStringLiteral("BIM_Share_MainAixe"), stgModeRead));
        EXPECT_EQ(int(g.IdentAixeArea().size()), systems);
        QStringList names = g.AixeNames();
        names.sort();
        QStringList want{"1", "2", "3", "4", "5", "A", "B", "C", "D"};
        if (systems == 2)
            want << QStringList{"6", "7", "8", "E", "F"};
        want.sort();
        EXPECT_EQ(names, want);
    }
    // the build's sample
    {
        TZipFile z;
        z.Open(QStringLiteral(KORVANE_SAMPLE_TMDL), stgModeRead);
        TAixeEntitys g;
        g.LoadFromStream(*z.OpenStream(QStringLiteral("BIM_Share_MainAixe"), stgModeRead));
        EXPECT_EQ(g.IdentAixeArea().size(), 1u);
        EXPECT_EQ(g.AixeNames().size(), 9);
    }
    // a picture of the two systems' display lines and bubbles
    TSampleModelOptions o;
    o.PerKind = 0;
    o.AxisSystems = 2;
    const QString file = dir.filePath(QStringLiteral("two.TMDL"));
    WriteSampleModel(file, o);
    TZipFile z;
    z.Open(file, stgModeRead);
    TAixeEntitys g;
    g.LoadFromStream(*z.OpenStream(QStringLiteral("BIM_Share_MainAixe"), stgModeRead));
    TEntityCollection* raw = nullptr;
    TAxisLineSystem::DoIdentAxisGroup(&g, raw);
    std::unique_ptr<TEntityCollection> lines(raw);
    QImage img(1400, 420, QImage::Format_RGB32);
    QPainter p(&img);
    TWindowsLogicCanvas canvas(&p, 0, 0, img.width(), img.height(), 0);
    canvas.SetWindow(-4000, -4000, 128000, 34000);
    canvas.ReSize();
    canvas.Clear(clBlack);
    for (int i = 0; i < lines->GetEntityCount(); ++i)
        lines->GetEntity(i)->Draw(canvas);
    g.DoDraw(canvas);
    p.end();
    const QString dirName = QString::fromLocal8Bit(qgetenv("KORVANE_SCREENSHOT_DIR")).isEmpty()
                                ? QStringLiteral(KORVANE_SCREENSHOT_DEFAULT)
                                : QString::fromLocal8Bit(qgetenv("KORVANE_SCREENSHOT_DIR"));
    QDir().mkpath(dirName);
    ASSERT_TRUE(img.save(dirName + QStringLiteral("/axis_systems_two.png")));
    std::set<int> numbers;
    for (int i = 0; i < g.Count(); ++i)
        numbers.insert(numberOf(g, i));
    EXPECT_EQ(numbers.size(), 2u);
    EXPECT_EQ(numbers.count(0), 0u);
}

TEST_F(AixeSystems, ADamagedGridEntryRaisesAClearError)
{
    TAixeEntitys g;
    addAxis(g, QStringLiteral("1"), TVec2(0, 0), TVec2(0, 10000));
    addAxis(g, QStringLiteral("A"), TVec2(-1000, 2000), TVec2(9000, 2000));
    const QByteArray good = bytesOf(g);
    for (const int cut : {3, 20, int(good.size()) / 2, int(good.size()) - 4}) {
        TAixeEntitys back;
        TMemoryStream s;
        s.LoadFromBytes(good.left(cut));
        try {
            back.LoadFromStream(s);
            ADD_FAILURE() << "a grid cut at " << cut << " loaded";
        } catch (const Exception& e) {
            EXPECT_FALSE(e.Message().isEmpty()) << cut;
        }
    }
}
