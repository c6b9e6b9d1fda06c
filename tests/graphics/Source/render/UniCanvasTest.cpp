// The GL drawing canvas: shapes per level, the ID registry and its stores,
// mark copies and garbage, read back from the registry and the canvases.
#include "CADLineType.h"
#include "Geometry3D.h"
#include "Mesh.h"
#include "MeshGenerator.h"
#include "GLCamera.h"
#include "ShxFontDrawManager.h"
#include "SysUtils.h"
#include "UniCanvas.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>

namespace {

// level → arc pieces of every TCADArcLine of the ID
std::map<int, int> ArcPieces(const TUniCanvas& u, int ID)
{
    std::map<int, int> m;
    for (TCADShape* s : u.ShapesOf(ID))
        if (dynamic_cast<TCADArcLine*>(s))
            m[s->Owner()->FLODLevel] += s->FVertexCnt / 2;
    return m;
}

struct UniCanvasTest : ::testing::Test {
    void SetUp() override { RegisterTextDrawer(); }
    TCADCanvasContainer Container{nullptr};
    TUniCanvas U{&Container};

    TCADCanvas* Control(int set, int kind) { return U.Manager().GetControlCanvas(set, kind); }
};

TEST(UniCanvasCreate, OwnerMustBeTheContainer)
{
    RegisterTextDrawer();
    TGLBaseSceneObject other(nullptr);
    EXPECT_THROW(TUniCanvas{&other}, EInvalidCast);
}

TEST_F(UniCanvasTest, StartsWithTheDocumentedState)
{
    EXPECT_EQ(U.CurrentID(), -1);
    EXPECT_EQ(U.CurrentColor().Color, TByteColor(255, 0, 255, 100).Color);
    EXPECT_EQ(U.PointWidth(), 1);
    EXPECT_EQ(U.DashStyle(), 0xFFFF);
    EXPECT_EQ(U.LayerID(), 0);
    EXPECT_FALSE(U.ColorChangable());
    EXPECT_FALSE(U.IgnoreLOD());
    EXPECT_EQ(U.SelectedColor().Color, TByteColor(0, 0, 255, 255).Color);
    EXPECT_EQ(U.MouseOnColor().Color, TByteColor(0, 255, 0, 100).Color);
    EXPECT_EQ(U.ShadowColor().Color, TByteColor(0, 255, 255, 100).Color);
    EXPECT_EQ(U.HighlightColor().Color, TByteColor(255, 50, 255, 200).Color);
    EXPECT_TRUE(U.IsNilAABB());
}

TEST_F(UniCanvasTest, MillimetresBecomeMetresOnTheBiasPlane)
{
    U.SetZBias(-100);
    U.SetCurrent(1);
    U.DrawLine(1000, 2000, 3000, 4000);
    U.RestoreZBias();
    EXPECT_EQ(U.ZBias(), 0);
    TCADShape* s = U.ShapesOf(1).at(0);
    TVertexArray v;
    s->Owner()->GetVertexOfRange(s->FIndex, 2, v);
    EXPECT_FLOAT_EQ(v[0].X, 1);
    EXPECT_FLOAT_EQ(v[0].Y, -0.1f);
    EXPECT_FLOAT_EQ(v[0].Z, 2);
    EXPECT_FLOAT_EQ(v[1].X, 3);
    EXPECT_FLOAT_EQ(v[1].Z, 4);
    U.GenAABB();
    EXPECT_FALSE(U.IsNilAABB());
}

// Level of detail by the size on screen: with distance D, level 1 is seen
// nearer than D, level 2 from D to 4 D, level 3 beyond; a shape at a level is
// made for the nearest camera of its band (level 1: D / NearLevelZoom).
struct LODCase : UniCanvasTest {
    static constexpr double D = 10;  // scene metres
    TGLCamera Camera{nullptr};
    void SetUp() override
    {
        UniCanvasTest::SetUp();
        Camera.Width = 1600;
        Camera.Height = 900;
        U.SetCamera(&Camera);
        U.EnableLOD(D);
    }
    // Pixels per scene metre at the near end of a level's band.
    double PxPerMetre(int level) const
    {
        const double k = 900 / (2 * std::tan(TGLCamera::HalfFovY));
        return k / (level == 1 ? D / TUniCanvas::NearLevelZoom : level == 2 ? D : 4 * D);
    }
};

TEST_F(LODCase, ArcsAreRoundOnScreenAtEveryLevel)
{
    // radii from a column to a roundabout, full circles and a quarter
    const double radii[] = {50, 200, 1999, 2000, 20000, 500000};
    int id = 100;
    for (const double r : radii)
        for (const double sweep : {360.0, 90.0}) {
            SCOPED_TRACE(testing::Message() << r << " " << sweep);
            U.SetCurrent(++id);
            U.DrawArc(0, 0, r, 0, sweep, 18);
            const std::map<int, int> got = ArcPieces(U, id);
            ASSERT_FALSE(got.empty());
            for (const auto& [level, pieces] : got) {
                // level 0 stands for all three bands; the nearest decides
                const double px = r / 1000 * PxPerMetre(level == 0 ? 1 : level);
                const double step = sweep / pieces * 3.141592653589793 / 180;
                const double capped = 2 * 3.141592653589793 / TUniCanvas::MaxCirclePieces;
                // the pieces stray at most the allowed error from the curve, unless capped
                if (step > capped * 1.0001)
                    EXPECT_LE(px * (1 - std::cos(step / 2)), TUniCanvas::ChordErrorPx * 1.0001) << level;
                // and a circle of some size on screen is never a diamond
                if (sweep == 360 && px >= 10)
                    EXPECT_GE(pieces, 12) << level;
                EXPECT_GE(pieces, sweep == 360 ? 4 : 1);
            }
            // the near level never has fewer pieces than asked for
            EXPECT_GE(got.count(1) ? got.at(1) : got.at(0), 18);
        }
    // a 5 m wide drawing's circle of 1 m, seen whole from 2 to 8 metres away
    // (level 2 here): once 4 pieces, now round
    U.SetCurrent(1);
    U.DrawArc(0, 0, 1000, 0, 360, 18);
    EXPECT_GE(ArcPieces(U, 1).at(2), 32);
    // the wide arc pairs each level's wide piece with its centre line
    U.SetCurrent(2);
    U.DrawWArc(0, 0, 1000, 0, 90, 50, 18);
    EXPECT_EQ(U.ShapesOf(2).size(), 2 * ArcPieces(U, 2).size());
}

TEST_F(LODCase, OneShapeWhenEveryLevelNeedsTheSame)
{
    // a huge circle takes the most pieces at every distance: drawn once
    U.SetCurrent(1);
    U.DrawArc(0, 0, 5e6, 0, 360, 18);
    EXPECT_EQ(ArcPieces(U, 1), (std::map<int, int>{{0, TUniCanvas::MaxCirclePieces}}));
    // without level of detail the pieces asked for, at level 0
    TCADCanvasContainer c2{nullptr};
    TUniCanvas plain{&c2};
    plain.SetCurrent(1);
    plain.DrawArc(0, 0, 1000, 0, 360, 18);
    EXPECT_EQ(ArcPieces(plain, 1), (std::map<int, int>{{0, 18}}));
}

TEST_F(LODCase, DiscsFollowTheArcs)
{
    U.SetCurrent(1);
    U.DrawCircle(0, 0, 1000, 18);
    U.SetCurrent(2);
    U.DrawArc(0, 0, 1000, 0, 360, 18);
    std::map<int, int> tris;
    for (TCADShape* s : U.ShapesOf(1))
        tris[s->Owner()->FLODLevel] = s->FVertexCnt / 3;
    EXPECT_EQ(tris, ArcPieces(U, 2));
}

TEST_F(UniCanvasTest, IgnoreLODDrawsOnceAtLevelZero)
{
    TCADLineType pattern;
    pattern.Add(new TLineTypeDown(30));
    pattern.Add(new TLineTypeUp(20));
    U.EnableLOD(10);
    U.SetIgnoreLOD(true);
    U.SetCurrent(1);
    U.DrawArc(0, 0, 500, 0, 90, 32);
    U.SetCurrent(2);
    U.DrawLinePattern(0, 0, 1000, 0, &pattern);
    U.SetCurrent(3);
    U.DrawText(0, 0, TVec2(1, 0), QStringLiteral("AB"));
    for (int id : {1, 2, 3}) {
        ASSERT_EQ(U.ShapesOf(id).size(), 1u) << id;
        EXPECT_EQ(U.ShapesOf(id)[0]->Owner()->FLODLevel, 0);
    }
    EXPECT_EQ(ArcPieces(U, 1), (std::map<int, int>{{0, 32}}));
    // 1000 mm of 30 down, 20 up: 20 dashes
    EXPECT_EQ(U.ShapesOf(2)[0]->FVertexCnt, 40);
    EXPECT_GT(U.ShapesOf(3)[0]->FVertexCnt, 0);
}

TEST_F(UniCanvasTest, PatternsKeepPiecesNearAndPlainLinesFar)
{
    TCADLineType pattern;
    pattern.Add(new TLineTypeDown(30));
    pattern.Add(new TLineTypeUp(20));
    pattern.Add(new TLineTypeDot());
    pattern.Add(new TLineTypeUp(20));
    U.EnableLOD(10);
    U.SetCurrent(1);
    U.DrawLinePattern(0, 0, 1000, 0, &pattern);
    std::multiset<std::pair<int, int>> got;  // (level, kind)
    for (TCADShape* s : U.ShapesOf(1))
        got.insert({s->Owner()->FLODLevel, TUniCanvas::ShapeKindOf(s)});
    // a repeat of 70 mm shows over 6 pixels in the near and middle bands, not in the far one
    EXPECT_EQ(got, (std::multiset<std::pair<int, int>>{{1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 1}}));

    // the wide line's centre lines show at every distance
    U.SetCurrent(2);
    U.DrawWLinePattern(0, 0, 1000, 0, 40, &pattern);
    got.clear();
    for (TCADShape* s : U.ShapesOf(2))
        got.insert({s->Owner()->FLODLevel, TUniCanvas::ShapeKindOf(s)});
    // where the pattern is too fine to show, the plain band with its centre line
    EXPECT_EQ(got, (std::multiset<std::pair<int, int>>{{1, 0}, {0, 1}, {1, 2}, {2, 0}, {2, 2}, {3, 1}, {3, 2}}));

    // arc dashes are bent into Slides div 8 pieces; the far arcs need 4 slides
    U.SetCurrent(3);
    U.DrawArcPattern(0, 0, 1000, 0, 90, &pattern, 18);
    got.clear();
    for (TCADShape* s : U.ShapesOf(3))
        got.insert({s->Owner()->FLODLevel, TUniCanvas::ShapeKindOf(s)});
    EXPECT_EQ(got, (std::multiset<std::pair<int, int>>{{1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 1}}));
    for (TCADShape* s : U.ShapesOf(3))
        if (dynamic_cast<TCADMLine*>(s)) {
            // every dash is 2 pieces of 2 entries, each end on the arc
            EXPECT_EQ(s->FVertexCnt % 4, 0);
            TVertexArray v;
            s->Owner()->GetVertexOfRange(s->FIndex, s->FVertexCnt, v);
            for (const TVector3f& p : v)
                EXPECT_NEAR(std::hypot(p.X, p.Z), 1.0, 1e-5);
        }
}

// Which levels get a pattern's pieces follows its size on screen: a drawing's
// DASHED (0.75 mm) is a plain line at every distance when the bands are far
// apart, a metre-long one shows everywhere (once, at level 0), one in between
// near only. A line of more repeats than it is worth is plain too.
TEST_F(UniCanvasTest, PatternsShowWhereTheyCanBeSeen)
{
    struct TCase {
        const char* Name;
        double Dash, Gap, Length;
        std::multiset<std::pair<int, int>> Want;  // (level, kind)
    };
    const TCase cases[] = {
        {"too fine anywhere", 0.5, 0.25, 1000, {{0, 1}}},
        {"seen everywhere", 600, 400, 10000, {{0, 1}}},
        {"near only", 30, 20, 1000, {{1, 1}, {2, 1}, {3, 1}}},
        {"too many repeats", 600, 400, 1e8, {{0, 1}}},
    };
    U.EnableLOD(10);
    int id = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TCADLineType pattern;
        pattern.Add(new TLineTypeDown(c.Dash));
        pattern.Add(new TLineTypeUp(c.Gap));
        U.SetCurrent(++id);
        U.DrawLinePattern(0, 0, c.Length, 0, &pattern);
        std::multiset<std::pair<int, int>> got;
        int pieces = 0;
        for (TCADShape* s : U.ShapesOf(id)) {
            got.insert({s->Owner()->FLODLevel, TUniCanvas::ShapeKindOf(s)});
            if (dynamic_cast<TCADMLine*>(s))
                pieces += s->FVertexCnt / 2;
        }
        EXPECT_EQ(got, c.Want);
        if (std::string(c.Name) == "seen everywhere")
            EXPECT_EQ(pieces, 10);
    }
}

// A line of no length and a pattern that never advances both end.
TEST_F(UniCanvasTest, PatternWalksEnd)
{
    TCADLineType dashes;
    dashes.Add(new TLineTypeDown(30));
    dashes.Add(new TLineTypeUp(20));
    TCADLineType still;
    still.Add(new TLineTypeDot());
    TTextStyle style;
    still.Add(new TLineTypeText(QStringLiteral("A"), &style, 100, 0, 0, 0));
    U.SetCurrent(1);
    U.DrawLinePattern(500, 500, 500, 500, &dashes);
    U.DrawArcPattern(0, 0, 0, 0, 90, &dashes, 18);
    EXPECT_TRUE(U.ShapesOf(1).empty());
    U.SetCurrent(2);
    U.DrawLinePattern(0, 0, 1000, 0, &still);
    U.DrawArcPattern(0, 0, 1000, 0, 90, &still, 18);
    // one cycle each: one dot
    int dots = 0;
    for (TCADShape* s : U.ShapesOf(2))
        if (dynamic_cast<TCADPoints*>(s))
            dots += s->FVertexCnt;
    EXPECT_EQ(dots, 2);
}

TEST_F(LODCase, TextsKeepTheirStrokesWhereTheyCanBeRead)
{
    U.ShapeFont().FontFile = QStringLiteral("txt");
    U.ShapeFont().BigFontFile = QStringLiteral("hztxt");
    // at the near end of level 2 a metre is PxPerMetre(2) pixels; of level 3 a quarter of it
    const double px2 = PxPerMetre(2) / 1000, px3 = PxPerMetre(3) / 1000;  // per mm
    const double small = 0.5 * TUniCanvas::ReadableTextPx / px2;           // unreadable at both
    const double middle = 2.0 * TUniCanvas::ReadableTextPx / px2;          // readable at 2 only
    const double large = 2.0 * TUniCanvas::ReadableTextPx / px3;           // readable at both
    struct Case {
        double Height;
        bool Multi;
        std::multiset<std::pair<int, bool>> Levels;  // (level, strokes)
    };
    const Case cases[] = {
        {small, false, {{1, true}, {2, false}, {3, false}}},
        {small, true, {{1, true}, {2, false}}},
        {middle, false, {{1, true}, {2, true}, {3, false}}},
        {middle, true, {{1, true}, {2, true}}},
        {large, false, {{0, true}}},
    };
    int id = 0;
    for (const Case& c : cases) {
        U.ShapeFont().Height = c.Height;
        U.ShapeFont().Width = c.Height;
        U.SetCurrent(++id);
        if (c.Multi)
            U.DrawMText(0, 0, TVec2(3, 0), QStringLiteral("AB"), 100 * c.Height, c.Height, 1);
        else
            U.DrawText(0, 0, TVec2(1, 0), QStringLiteral("AB"));
        std::multiset<std::pair<int, bool>> levels;
        for (TCADShape* s : U.ShapesOf(id))
            levels.insert({s->Owner()->FLODLevel, dynamic_cast<TCADMLine*>(s) != nullptr});
        EXPECT_EQ(levels, c.Levels) << c.Height << " " << c.Multi;
    }
    // the baseline runs along the text for its width
    for (TCADShape* s : U.ShapesOf(1))
        if (dynamic_cast<TCADLine*>(s)) {
            TVertexArray v;
            s->Owner()->GetVertexOfRange(s->FIndex, 2, v);
            EXPECT_FLOAT_EQ(v[0].X, 0);
            EXPECT_GT(v[1].X, 0.5f * small / 1000);
            EXPECT_LT(v[1].X, 5.0f * small / 1000);
            EXPECT_FLOAT_EQ(v[1].Z, 0);
        }
}

TEST_F(UniCanvasTest, FillIsTranslucentOnItsOwnLayer)
{
    U.SetLayerID(7);
    U.SetCurrent(1);
    U.SetCurrentColor(TByteColor(255, 0, 0, 255));
    U.DrawFill({{0, 0}, {1000, 0}, {1000, 0}, {1000, 1000}, {1000, 1000}, {0, 0}});
    ASSERT_EQ(U.ShapesOf(1).size(), 1u);
    TCADCanvas* c = U.ShapesOf(1)[0]->Owner();
    EXPECT_FLOAT_EQ(c->Color().X, 1);
    EXPECT_FLOAT_EQ(c->Color().W, 200 / 255.0f);
    EXPECT_EQ(c->PriorID(), 1000 + 1000000 + 7);
    EXPECT_EQ(U.ShapesOf(1)[0]->FVertexCnt, 3);
    // the state itself is not changed
    EXPECT_EQ(U.CurrentColor().A, 255);
    EXPECT_EQ(U.LayerID(), 7);
}

TEST_F(UniCanvasTest, LargePicturesGoInTiles)
{
    QImage img(2500, 1100, QImage::Format_RGB32);
    // each pixel tells its tile: red the column, green the row from the bottom
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixelColor(x, y, QColor(40 + 80 * (x / 1024), 40 + 80 * ((1099 - y) / 1024), 0));
    U.SetCurrent(1);
    U.SetCurrentColor(TByteColor(255, 255, 255, 128));
    U.DrawTexQuad(TVec2(0, 0), TVec2(2500, 0), TVec2(2500, 1100), TVec2(0, 1100), &img);
    const auto& shapes = U.ShapesOf(1);
    ASSERT_EQ(shapes.size(), 6u);
    const int widths[] = {1024, 1024, 452}, heights[] = {1024, 76};
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 3; ++i) {
            auto* q = dynamic_cast<TCADTexQuad*>(shapes[size_t(3 * j + i)]);
            ASSERT_NE(q, nullptr);
            const QImage& t = q->FTexture->Image();
            EXPECT_EQ(t.width(), widths[i]);
            EXPECT_EQ(t.height(), heights[j]);
            for (QPoint p : {QPoint(0, 0), QPoint(t.width() - 1, t.height() - 1)}) {
                const QColor c = t.pixelColor(p);
                EXPECT_EQ(c.red(), 40 + 80 * i) << i << j;
                EXPECT_EQ(c.green(), 40 + 80 * j) << i << j;
                EXPECT_EQ(c.alpha(), 128);
            }
            EXPECT_NEAR(q->lb.X, i * 1.024, 1e-9);
            EXPECT_NEAR(q->lb.Y, j * 1.024, 1e-9);
            EXPECT_NEAR(q->rt.X - q->lb.X, widths[i] / 1000.0, 1e-9);
            EXPECT_NEAR(q->rt.Y - q->lb.Y, heights[j] / 1000.0, 1e-9);
        }
    // a small picture is one quad
    U.SetCurrent(2);
    QImage small(1024, 1024, QImage::Format_RGB32);
    U.DrawTexQuad(TVec2(0, 0), TVec2(1, 0), TVec2(1, 1), TVec2(0, 1), &small);
    EXPECT_EQ(U.ShapesOf(2).size(), 1u);
}

TEST_F(UniCanvasTest, MarksCopyOnce)
{
    U.SetCurrent(1);
    U.DrawLine(0, 0, 1000, 0);
    U.DrawPolygon({{0, 0}, {1000, 0}, {0, 1000}});
    struct Mark {
        void (TUniCanvas::*Set)(int);
        void (TUniCanvas::*Clear)();
        int Control;
    };
    const Mark marks[] = {{&TUniCanvas::Select, &TUniCanvas::UnSelect, 0},
                          {&TUniCanvas::OnMouse, &TUniCanvas::ClearMouse, 1},
                          {&TUniCanvas::MakeShadow, &TUniCanvas::ClearShadow, 2},
                          {&TUniCanvas::MakeHighlight, &TUniCanvas::ClearHighlight, 3}};
    const TByteColor colours[] = {U.SelectedColor(), U.MouseOnColor(), U.ShadowColor(), U.HighlightColor()};
    for (const Mark& m : marks) {
        (U.*m.Set)(1);
        (U.*m.Set)(1);
        (U.*m.Set)(99);  // no shapes: nothing
        EXPECT_EQ(Control(m.Control, 1)->ShapeCount(), 1);
        EXPECT_EQ(Control(m.Control, 3)->ShapeCount(), 1);
        EXPECT_EQ(Control(m.Control, 1)->VertexCnt(), 2);
        EXPECT_FLOAT_EQ(Control(m.Control, 1)->Color().W, colours[m.Control].A / 255.0f);
        EXPECT_TRUE(U.IsMarked(m.Control, 1));
        EXPECT_FALSE(U.IsMarked(m.Control, 99));
        (U.*m.Clear)();
        EXPECT_EQ(Control(m.Control, 1)->ShapeCount(), 0);
        (U.*m.Set)(1);
        EXPECT_EQ(Control(m.Control, 1)->ShapeCount(), 1);
    }
}

TEST_F(UniCanvasTest, DeleteKeepsTheSelectionCopyUntilUnSelect)
{
    U.SetCurrent(4);
    U.DrawLine(0, 0, 1000, 0);
    TCADCanvas* c = U.ShapesOf(4)[0]->Owner();
    U.Select(4);
    U.Delete(4);
    EXPECT_TRUE(U.ShapesOf(4).empty());
    EXPECT_EQ(c->VertexCnt(), 0);
    EXPECT_EQ(Control(0, 1)->ShapeCount(), 1);
    U.UnSelect();
    EXPECT_EQ(Control(0, 1)->ShapeCount(), 0);
    U.Delete(4);  // nothing left: nothing happens
}

// Shapes drawn under an ID between its marking and the collection stay
// registered, so they can still be deleted and selected.
TEST_F(UniCanvasTest, RedrawBeforeCollectionKeepsTheNewShapes)
{
    U.SetCurrent(5);
    U.DrawLine(0, 0, 1000, 0);
    U.MarkGarbage(5);
    U.DrawLine(0, 0, 0, 1000);
    U.GarbageCollect();
    ASSERT_EQ(U.ShapesOf(5).size(), 1u);
    TCADCanvas* c = U.ShapesOf(5)[0]->Owner();
    EXPECT_EQ(c->VertexCnt(), 2);
    U.Select(5);
    EXPECT_EQ(Control(0, 1)->ShapeCount(), 1);
    U.Delete(5);
    EXPECT_EQ(c->VertexCnt(), 0);
    EXPECT_TRUE(U.Registry().empty());
}

TEST_F(UniCanvasTest, DeleteOfMarkedShapesLeavesNothingToCollect)
{
    U.SetCurrent(6);
    U.DrawLine(0, 0, 1000, 0);
    U.SetCurrent(7);
    U.DrawLine(0, 0, 1000, 1000);
    U.MarkGarbage(6);
    U.MarkGarbage(6);
    U.MarkGarbage(7);
    EXPECT_EQ(U.GarbageList().size(), 2u);
    U.Delete(6);
    EXPECT_EQ(U.GarbageList().size(), 1u);
    U.GarbageCollect();
    EXPECT_TRUE(U.Registry().empty());
    EXPECT_TRUE(U.GarbageList().empty());
}

TEST_F(UniCanvasTest, ClearDropsEverything)
{
    U.SetCurrent(1);
    U.DrawLine(0, 0, 1000, 0);
    U.Select(1);
    U.MarkGarbage(1);
    U.Clear();
    EXPECT_TRUE(U.Registry().empty());
    EXPECT_TRUE(U.GarbageList().empty());
    EXPECT_FALSE(U.IsMarked(0, 1));
    EXPECT_EQ(Control(0, 1)->ShapeCount(), 0);
    EXPECT_TRUE(U.IsNilAABB());
}

// Random draws, marks, collections and deletions: every store holds exactly
// its live shapes back to back, and the registry holds the live IDs.
TEST_F(UniCanvasTest, RandomRunsKeepStoresAndRegistryEqual)
{
    std::mt19937 rng(20261213);
    std::map<int, int> live;  // ID → shapes expected
    auto rnd = [&](int n) { return int(rng() % unsigned(n)); };
    for (int step = 0; step < 3000; ++step) {
        const int id = rnd(40);
        switch (rnd(6)) {
        case 0:
        case 1: {
            U.SetCurrent(id);
            U.SetCurrentColor(TByteColor(uint8_t(rnd(3) * 100), 0, 0, 255));
            const double x = rnd(10000), y = rnd(10000);
            switch (rnd(3)) {
            case 0:
                U.DrawLine(x, y, x + 100, y);
                live[id] += 1;
                break;
            case 1:
                U.DrawWLine(x, y, x, y + 100, 20);
                live[id] += 2;
                break;
            default:
                U.DrawPolygon({{x, y}, {x + 100, y}, {x, y + 100}});
                live[id] += 1;
            }
            break;
        }
        case 2:
            U.MarkGarbage(id);
            // the next collection drops what is there now
            break;
        case 3: {
            std::map<int, int> marked;
            for (TCADShape* s : U.GarbageList())
                marked[s->ID()]++;
            U.GarbageCollect();
            for (auto [mid, n] : marked) {
                live[mid] -= n;
                if (live[mid] == 0)
                    live.erase(mid);
            }
            break;
        }
        case 4:
            U.Delete(id);
            live.erase(id);
            break;
        default:
            if (rnd(2))
                U.Select(id);
            else
                U.UnSelect();
        }
        // the registry
        std::map<int, int> reg;
        std::set<TCADShape*> registered;
        for (const auto& [rid, list] : U.Registry()) {
            EXPECT_FALSE(list.empty());
            reg[rid] = int(list.size());
            for (TCADShape* s : list) {
                EXPECT_EQ(s->ID(), rid);
                registered.insert(s);
            }
        }
        ASSERT_EQ(reg, live) << "step " << step;
        // the stores
        std::set<TCADShape*> stored;
        for (int kind = 0; kind < TCanvasManager::KindCount; ++kind)
            for (TCADCanvas* c : U.Manager().CanvasesOf(kind)) {
                int at = 0;
                for (int i = 0; i < c->ShapeCount(); ++i) {
                    ASSERT_EQ(c->Shape(i)->FIndex, at);
                    at += c->Shape(i)->FVertexCnt;
                    stored.insert(c->Shape(i));
                }
                ASSERT_EQ(at, c->VertexCnt());
            }
        ASSERT_EQ(stored, registered) << "step " << step;
    }
}

} // namespace

namespace {

// A cube of side 1000 mm at the origin.
std::unique_ptr<Mesh::TMesh> Cube()
{
    return Mesh::TMeshGenerator::Gen(TPoint3DArray{{0, 0, 0}, {1000, 0, 0}, {1000, 1000, 0}, {0, 1000, 0}},
                                     TPoint3DArray{{0, 0, 1000}, {1000, 0, 1000}, {1000, 1000, 1000}, {0, 1000, 1000}});
}

}  // namespace

TEST_F(UniCanvasTest, MeshesDrawFacesAndOutlines)
{
    const auto cube = Cube();
    const auto csg = cube->ToCSGMesh(0);
    const Mesh::TMesh empty;
    const Geometry3D::TBaseMesh emptyBase(true);
    struct Case {
        const char* Name;
        std::function<void(TUniCanvas&)> Draw;
        int Triangles;  // of the one mesh shape, 0 for none
        int LinePoints; // of the one 3D line shape, 0 for none
    };
    const Case cases[] = {
        {"faces", [&](TUniCanvas& u) { u.DrawMesh(cube.get(), true, false); }, 12, 0},
        // 12 cube edges, the face diagonals left out
        {"outline", [&](TUniCanvas& u) { u.DrawMesh(cube.get(), false, true); }, 0, 24},
        {"both", [&](TUniCanvas& u) { u.DrawMesh(cube.get(), true, true); }, 12, 24},
        {"base mesh", [&](TUniCanvas& u) { u.DrawMesh(csg.get(), true, true); }, 12, 24},
        {"neither", [&](TUniCanvas& u) { u.DrawMesh(cube.get(), false, false); }, 0, 0},
        {"empty", [&](TUniCanvas& u) { u.DrawMesh(&empty, true, true); }, 0, 0},
        {"empty base", [&](TUniCanvas& u) { u.DrawMesh(&emptyBase, true, true); }, 0, 0},
        {"null", [&](TUniCanvas& u) { u.DrawMesh(static_cast<const Mesh::TMesh*>(nullptr), true, true); }, 0, 0},
        // 8 sides, two caps of 6: the tube's own edges are not drawn, its axis is
        {"mesh line", [&](TUniCanvas& u) { u.DrawMeshLine({0, 0, 0}, {0, 0, 3000}, 100, 8); }, 28, 2},
        {"mesh line of no length", [&](TUniCanvas& u) { u.DrawMeshLine({5, 5, 5}, {5, 5, 5}, 100, 8); }, 0, 2},
        {"mesh line of two sides", [&](TUniCanvas& u) { u.DrawMeshLine({0, 0, 0}, {1000, 0, 0}, 100, 2); }, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TCADCanvasContainer container(nullptr);
        TUniCanvas u(&container);
        u.SetCurrent(7);
        u.SetCurrentColor(TByteColor(200, 200, 200, 255));
        c.Draw(u);
        int tris = 0, points = 0, shapes = 0;
        for (TCADShape* s : u.ShapesOf(7)) {
            ++shapes;
            EXPECT_EQ(s->Owner()->FLODLevel, 0);
            if (dynamic_cast<TCADMesh*>(s)) {
                EXPECT_TRUE(dynamic_cast<TCADMeshCanvas*>(s->Owner()));
                tris += s->FVertexCnt / 6;  // corner and normal each
            } else {
                ASSERT_TRUE(dynamic_cast<TCADMLine*>(s));
                points += s->FVertexCnt;
            }
        }
        EXPECT_EQ(shapes, (c.Triangles > 0) + (c.LinePoints > 0));
        EXPECT_EQ(tris, c.Triangles);
        EXPECT_EQ(points, c.LinePoints);
    }
}

TEST_F(UniCanvasTest, DrawnMeshesAreFoundAtAPoint)
{
    U.Reveal3D();
    U.SetLayerID(200);  // not a fixed layer: hidden with the 3D canvases
    U.SetCurrent(1);
    U.DrawMesh(Cube().get(), true, true);
    U.SetCurrent(2);
    U.DrawMeshLine({5000, 0, 0}, {5000, 0, 3000}, 200, 16);
    struct Case {
        TVec3 Pos;
        bool Found;
        int ID;  // -1: left as it was
    };
    const Case cases[] = {
        {{500, 500, 950}, true, 1},    // 50 mm below the top
        {{500, 500, 1050}, true, 1},   // 50 mm above it, still in the grown box
        {{500, 500, 850}, false, 1},   // 150 mm from every face: nearer, yet too far
        {{5050, 30, 3050}, true, 2},   // 50 mm above the tube's end
        {{5221.7, 44.1, 1500}, true, 2},  // 30 mm off the middle of a side
        {{5000, 0, 1500}, false, 2},   // on its axis, 200 mm from the wall
        {{3000, 0, 500}, false, -1},   // between them, in no box
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Pos.X << " " << c.Pos.Y << " " << c.Pos.Z);
        int id = -1;
        EXPECT_EQ(U.SelectMesh(c.Pos, id), c.Found);
        EXPECT_EQ(id, c.ID);
    }
    // the outline does not count, and hidden meshes are not found
    int id = -1;
    U.Hide3D();
    EXPECT_FALSE(U.SelectMesh({500, 500, 950}, id));
    EXPECT_EQ(id, -1);
    U.Reveal3D();
    // a mesh is selected in the selection colour, never highlighted
    U.MakeHighlight(1);
    EXPECT_EQ(Control(3, 5)->ShapeCount(), 0);
    EXPECT_TRUE(U.IsMarked(3, 1));
    U.Select(1);
    EXPECT_EQ(Control(0, 5)->ShapeCount(), 1);
}

// The registry's list of one ID's shapes (one kept in place, more on the
// heap) against a plain vector: adds, drops, copies and moves at random.
TEST(ShapeList, AnswersAsAPlainList)
{
    std::mt19937 rng(93);
    auto shape = [](uintptr_t k) { return reinterpret_cast<TCADShape*>(k * 16); };
    auto same = [](const TShapeList& l, const std::vector<TCADShape*>& v) {
        return std::vector<TCADShape*>(l.begin(), l.end()) == v && l.size() == v.size() && l.empty() == v.empty();
    };
    TShapeList l;
    std::vector<TCADShape*> v;
    for (int step = 0; step < 4000; ++step) {
        switch (rng() % 6) {
        case 0:
        case 1:
        case 2: {
            TCADShape* s = shape(rng() % 50 + 1);
            l.push_back(s);
            v.push_back(s);
            break;
        }
        case 3: {
            const uintptr_t odd = rng() % 2;
            auto drop = [odd](TCADShape* s) { return (reinterpret_cast<uintptr_t>(s) / 16) % 2 == odd; };
            l.EraseIf(drop);
            std::erase_if(v, drop);
            break;
        }
        case 4: {
            TShapeList copy(l);
            ASSERT_TRUE(same(copy, v)) << step;
            TShapeList moved(std::move(copy));
            ASSERT_TRUE(same(moved, v)) << step;
            EXPECT_TRUE(copy.empty());
            l = std::move(moved);
            break;
        }
        default: {
            TShapeList other;
            other.push_back(shape(99));
            other = l;
            l = other;
            if (rng() % 8 == 0) {
                l = TShapeList();
                v.clear();
            }
        }
        }
        ASSERT_TRUE(same(l, v)) << step;
        if (!v.empty()) {
            EXPECT_EQ(l.front(), v.front());
            EXPECT_EQ(l.back(), v.back());
            EXPECT_EQ(l.at(v.size() - 1), v.back());
        }
        EXPECT_THROW(l.at(v.size()), std::out_of_range);
    }
}
