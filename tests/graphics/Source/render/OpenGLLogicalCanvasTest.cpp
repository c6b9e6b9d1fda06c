// The OpenGL logical canvas: what each call leaves on the GL drawing canvas.
#include "CADLineType.h"
#include "GeoMath.h"
#include "Mesh.h"
#include "MeshGenerator.h"
#include "OpenGLLogicalCanvas.h"
#include "ShxFontDrawManager.h"
#include "UniCanvas.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Draws through a TOpenGLLogicalCanvas that sits on a TUniCanvas and checks the shapes and canvas
// state the calls leave there, without rendering a frame. A test draws under an integer ID, asks
// U.ShapesOf for that ID and counts the result by shape type or vertex count. The style a shape
// was drawn with is read from its owner, the canvas that batches it. The fixture is rebuilt for
// each test, so IDs may start again from 1, but inside a test separate calls need separate IDs to
// keep their shapes apart.
const TByteColor Red(255, 0, 0, 255);

// The member order matters: U takes the address of Container and L the address of U, so they are
// built in that order and destroyed in reverse. The text drawer is registered before the test body
// runs.
struct GLLogicalTest : ::testing::Test {
    void SetUp() override { RegisterTextDrawer(); }
    TCADCanvasContainer Container{nullptr};
    TUniCanvas U{&Container};
    TOpenGLLogicalCanvas L{&U};

    // Arc pieces of the ID's TCADArcLine shapes.
    int ArcPieces(int ID)
    {
        // A piece is a separate line of two vertices, so 36 vertices give 18 pieces. Shapes of
        // other types add nothing, which makes an arc that was broken into dashes differ from a
        // solid one.
        int n = 0;
        for (TCADShape* s : U.ShapesOf(ID))
            if (dynamic_cast<TCADArcLine*>(s))
                n += s->FVertexCnt / 2;
        return n;
    }
    template <class T>
    int Count(int ID)
    {
        // The cast result is added as 0 or 1. A dynamic_cast also accepts types derived from T, so
        // keep that in mind when counting a base type.
        int n = 0;
        for (TCADShape* s : U.ShapesOf(ID))
            n += dynamic_cast<T*>(s) != nullptr;
        return n;
    }
};

TEST(GLLogicalCreate, NilCanvasFailsTheAssertion)
{
    EXPECT_THROW(TOpenGLLogicalCanvas{nullptr}, EAssertionFailed);
}

TEST_F(GLLogicalTest, DefaultTextStyle)
{
    EXPECT_EQ(L.DefaultTextStyle().FontFile, QStringLiteral("txt"));
    EXPECT_EQ(L.DefaultTextStyle().BigFontFile, QStringLiteral("hztxt"));
    EXPECT_EQ(L.DefaultTextStyle().Height, 400);
    EXPECT_EQ(L.DefaultTextStyle().Width, 300);
    EXPECT_EQ(L.Canvas(), &U);
}

TEST_F(GLLogicalTest, PatternsOfNoLengthDrawOneSolidLine)
{
    // a drawing's pattern is short in millimetres (DASHED: 0.75): its length is no reason to draw it solid
    TCADLineType dots, p40, p50;
    // A dot has no length, so this pattern's total is zero although it is not empty; p40 and p50
    // add up to 40 and 50.
    dots.Add(new TLineTypeDot());
    p40.Add(new TLineTypeDown(25));
    p40.Add(new TLineTypeUp(15));
    p50.Add(new TLineTypeDown(30));
    p50.Add(new TLineTypeUp(20));
    struct Case {
        const TCADLineType* Pattern;
        bool Solid;
    };
    const Case cases[] = {{nullptr, true}, {&dots, true}, {&p40, false}, {&p50, false}};
    int id = 0;
    for (const Case& c : cases) {
        ++id;
        // Without this the canvas might hold the solid style already, and the check for 0xFFFF
        // would not show that the fallback sets it.
        U.SetDashStyle(0x00FF);  // left by an earlier dashed call
        L.DrawLinePattern(id, 0, 0, 1000, 0, Red, c.Pattern);
        if (c.Solid) {
            ASSERT_EQ(U.ShapesOf(id).size(), 1u);
            EXPECT_EQ(Count<TCADLine>(id), 1);
            EXPECT_EQ(static_cast<TCADLineCanvas*>(U.ShapesOf(id)[0]->Owner())->DashStyle, 0xFFFF);
        } else {
            EXPECT_EQ(Count<TCADMLine>(id), 1);
            // The line of 1000 holds 1000 / 40 = 25 periods of p40 and 1000 / 50 = 20 of p50. With
            // one dash of two vertices per period that is 50 and 40 vertices.
            EXPECT_EQ(U.ShapesOf(id)[0]->FVertexCnt, c.Pattern == &p40 ? 50 : 40);
            EXPECT_EQ(U.PointWidth(), 2);
        }
        // the arc form falls back the same way
        L.DrawArcPattern(100 + id, 0, 0, 1000, 0, 90, Red, c.Pattern);
        // Both sides are booleans: a solid quarter arc must have 18 pieces, and a patterned one
        // must have some other number. The offset of 100 keeps the arcs apart from the lines drawn
        // under id.
        EXPECT_EQ(ArcPieces(100 + id) == 18, c.Solid);
    }
}

TEST_F(GLLogicalTest, ArcAndCirclePieces)
{
    // The counts fit one piece per 5 degrees of absolute sweep, with 32 as the upper limit: 180 /
    // 5 would be 36 but gives 32. Halves go to the even number, so 37.5 / 5 = 7.5 becomes 8 and
    // 32.5 / 5 = 6.5 becomes 6.
    const std::pair<double, int> sweeps[] = {{90, 18}, {30, 6}, {180, 32}, {37.5, 8}, {32.5, 6}, {360, 32}, {-90, 18}};
    int id = 0;
    for (auto [sweep, pieces] : sweeps) {
        L.DrawArc(++id, 0, 0, 1000, 0, sweep, Red, false);
        EXPECT_EQ(ArcPieces(id), pieces) << sweep;
    }
    // A dashed circle has 18 pieces at both radii, so the count does not follow the size. The
    // filled one is a single shape of 18 triangles, hence 3 * 18 vertices.
    for (double r : {10.0, 10000.0}) {
        L.DrawCircle(++id, 0, 0, r, Red, true, false);
        EXPECT_EQ(ArcPieces(id), 18) << r;
        EXPECT_EQ(static_cast<TCADLineCanvas*>(U.ShapesOf(id)[0]->Owner())->DashStyle, 0x00FF);
        L.DrawCircle(++id, 0, 0, r, Red, true, true);
        ASSERT_EQ(U.ShapesOf(id).size(), 1u);
        EXPECT_EQ(U.ShapesOf(id)[0]->FVertexCnt, 3 * 18) << r;
    }
}

TEST_F(GLLogicalTest, WidePolygons)
{
    const TPoint2DArray square = {{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}};
    struct Case {
        double Width;
        bool Filled;
        int Polygons, Wide, Thin;
    };
    // Width 2 adds a wide and a thin line for each of the four edges, filled or not. At width 1
    // the filled form leaves the polygon alone, and 0.5 unfilled gives thin edges only.
    const Case cases[] = {{1, true, 1, 0, 0}, {2, true, 1, 4, 4}, {0.5, false, 0, 0, 4}, {2, false, 0, 4, 4}};
    int id = 0;
    for (const Case& c : cases) {
        L.DrawWPolygon(++id, square, Red, c.Width, c.Filled);
        EXPECT_EQ(Count<TCADPolygon>(id), c.Polygons) << c.Width;
        EXPECT_EQ(Count<TCADWLine>(id), c.Wide) << c.Width;
        EXPECT_EQ(Count<TCADLine>(id), c.Thin) << c.Width;
    }
    // outlines are edge by edge, the last back to the first
    L.DrawPolygon(++id, square, Red, false);
    EXPECT_EQ(Count<TCADLine>(id), 4);
    L.DrawPolygonWithHole(++id, square, {{{200, 200}, {400, 200}, {300, 400}}}, Red, false);
    // Four edges of the square and three of the triangular hole. Filled, the outline and its hole
    // become one polygon.
    EXPECT_EQ(Count<TCADLine>(id), 7);
    L.DrawPolygonWithHole(++id, square, {{{200, 200}, {400, 200}, {300, 400}}}, Red, true);
    EXPECT_EQ(Count<TCADPolygon>(id), 1);
}

TEST_F(GLLogicalTest, TextsTakeTheCallsSize)
{
    L.DrawText(1, 0, 0, 5, 0, QStringLiteral("AB"), nullptr, 250, 0.7, Red);
    EXPECT_EQ(U.ShapeFont().FontFile, QStringLiteral("txt"));
    EXPECT_EQ(U.ShapeFont().BigFontFile, QStringLiteral("hztxt"));
    EXPECT_EQ(U.ShapeFont().Height, 250);
    EXPECT_EQ(U.ShapeFont().Width, 0.7);
    ASSERT_EQ(U.ShapesOf(1).size(), 1u);
    // a direction of length 5 turns the text, it does not stretch it
    TVertexArray v;
    TCADShape* s = U.ShapesOf(1)[0];
    s->Owner()->GetVertexOfRange(s->FIndex, s->FVertexCnt, v);
    float top = 0;
    // Z of a vertex holds the drawing's y in metres, so a height of 250 should reach about 0.25.
    // Scaled by the direction's length of 5 it would reach 1.25 and break the upper limit.
    for (const TVector3f& p : v)
        top = std::max(top, p.Z);
    EXPECT_GT(top, 0.15f);
    EXPECT_LE(top, 0.26f);

    TTextStyle own;
    own.FontFile = QStringLiteral("txt");
    own.Height = 999;
    // The style asks for height 999 and the call for 300: the call wins, while the font files come
    // from the style that was passed.
    L.DrawMText(2, 0, 0, 1, 0, QStringLiteral("AB"), &own, 300, 1, Red, 5000, 450, 1);
    EXPECT_EQ(U.ShapeFont().Height, 300);
    EXPECT_EQ(U.ShapeFont().BigFontFile, QString());
    EXPECT_EQ(U.ShapesOf(2).size(), 1u);
}

TEST_F(GLLogicalTest, StateThatStaysOnTheCanvas)
{
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(Qt::green);
    L.DrawTexQuad(3, TVec2(0, 0), TVec2(10, 0), TVec2(10, 10), TVec2(0, 10), &img, 128);
    // The quad is drawn in white with the given opacity as alpha, and that colour and the ID stay
    // current after the call.
    EXPECT_EQ(U.CurrentColor().Color, TByteColor(255, 255, 255, 128).Color);
    EXPECT_EQ(U.CurrentID(), 3);
    L.SetLayerDeep(5);
    EXPECT_EQ(L.GetLayerID(), 5);
    L.DrawLine(4, 0, 0, 1, 1, Red, false);
    // The canvas priority is the layer plus 1000, so layer 5 gives 1005.
    EXPECT_EQ(U.ShapesOf(4)[0]->Owner()->PriorID(), 1005);
    // the two line forms draw the same
    L.DrawLine(5, TVec2(0, 0), TVec2(1, 1), Red, false);
    // Both lines have the same colour, style and layer, so they must land on one shared canvas.
    EXPECT_EQ(U.ShapesOf(5)[0]->Owner(), U.ShapesOf(4)[0]->Owner());
    L.MarkGarbage(4);
    U.GarbageCollect();
    EXPECT_TRUE(U.ShapesOf(4).empty());
    // 3D lines leave the caller's array alone
    const TPoint3DArray pts = {TVec3(1000, 2000, 3000, 1), TVec3(4000, 5000, 6000, 1)};
    const TPoint3DArray copy = pts;
    L.Draw3DLines(6, pts, Red);
    EXPECT_EQ(pts[0].X, copy[0].X);
    EXPECT_EQ(pts[1].Z, copy[1].Z);
    ASSERT_EQ(U.ShapesOf(6).size(), 1u);
    EXPECT_EQ(TUniCanvas::ShapeKindOf(U.ShapesOf(6)[0]), 1);
}

// No call draws its thin lines or dots with the dash or point width an
// earlier call left on the canvas.
TEST_F(GLLogicalTest, NoDashOrPointWidthLeaksIntoLaterCalls)
{
    // Strokes and a dot together let the pattern calls reach both line canvases and point
    // canvases, so both checks below have something to look at.
    TCADLineType pattern;
    pattern.Add(new TLineTypeDown(30));
    pattern.Add(new TLineTypeDot());
    pattern.Add(new TLineTypeUp(20));
    const TPoint2DArray tri = {{0, 0}, {1000, 0}, {0, 1000}};
    using Op = std::function<void(int)>;
    // The operations capture the fixture, tri and pattern by reference, so the table must not
    // outlive this test body. A new drawing call is covered by adding a row here.
    const std::pair<const char*, Op> ops[] = {
        {"DrawWLine", [&](int id) { L.DrawWLine(id, 0, 0, 1000, 0, 50, Red); }},
        {"DrawWArc", [&](int id) { L.DrawWArc(id, 0, 0, 1000, 0, 90, 50, Red); }},
        {"DrawPolygon", [&](int id) { L.DrawPolygon(id, tri, Red, false); }},
        {"DrawPolygonWithHole", [&](int id) { L.DrawPolygonWithHole(id, tri, {}, Red, false); }},
        {"DrawWPolygon", [&](int id) { L.DrawWPolygon(id, tri, Red, 0.5, false); }},
        {"DrawLinePattern", [&](int id) { L.DrawLinePattern(id, 0, 0, 1000, 0, Red, &pattern); }},
        {"DrawWLinePattern", [&](int id) { L.DrawWLinePattern(id, 0, 0, 1000, 0, 40, Red, &pattern); }},
        {"DrawArcPattern", [&](int id) { L.DrawArcPattern(id, 0, 0, 1000, 0, 90, Red, &pattern); }},
        {"DrawWArcPattern", [&](int id) { L.DrawWArcPattern(id, 0, 0, 1000, 0, 90, 40, Red, &pattern); }},
        {"Draw3DLines", [&](int id) { L.Draw3DLines(id, {TVec3(0, 0, 0, 1), TVec3(1, 1, 1, 1)}, Red); }},
    };
    int id = 0;
    for (const auto& [name, op] : ops) {
        // Spoils both settings before the operation. This line has its own ID, so its dashed
        // canvas is not among those checked below.
        L.DrawLine(++id, 0, 0, 1, 1, Red, true);  // leaves the dashed style
        U.SetPointWidth(7);
        op(++id);
        ASSERT_FALSE(U.ShapesOf(id).empty()) << name;
        for (TCADShape* s : U.ShapesOf(id)) {
            // Shapes on quad or triangle canvases pass both casts by, as they have neither
            // setting; for them the test asks no more than that something was drawn.
            if (auto* lc = dynamic_cast<TCADLineCanvas*>(s->Owner())) {
                EXPECT_EQ(lc->DashStyle, 0xFFFF) << name;
            }
            if (auto* pc = dynamic_cast<TCADPointCanvas*>(s->Owner())) {
                EXPECT_EQ(pc->Width, 2.0f) << name;
            }
        }
    }
}

TEST_F(GLLogicalTest, MeshesReachTheCanvasAsSolidOrFrame)
{
    L.DrawMesh(9, nullptr, Red, true, true);
    EXPECT_TRUE(U.ShapesOf(9).empty());
    const TPoint2DArray square{TVec2(-50, -50), TVec2(50, -50), TVec2(50, 50), TVec2(-50, 50)};
    const std::unique_ptr<Mesh::TMesh> box = Mesh::TMeshGenerator::Gen(square, TVec3(0, 0, 0), TVec3(1000, 0, 0), true);
    ASSERT_GT(box->TriangleCnt(), 0);
    // DrawMesh takes the global ::TMesh while the generator returns Mesh::TMesh, two distinct
    // types to the compiler. The pointer is only passed on here, and box keeps ownership, so it
    // must outlive the calls.
    const auto* m = reinterpret_cast<const ::TMesh*>(box.get());
    struct Case {
        int id;
        bool solid, frame;
        int meshes;
        bool lines;
    };
    for (const Case& c : {Case{10, true, false, 1, false}, Case{11, false, true, 0, true}, Case{12, true, true, 1, true}}) {
        L.DrawMesh(c.id, m, Red, c.solid, c.frame);
        EXPECT_EQ(Count<TCADMesh>(c.id), c.meshes) << c.id;
        // The frame consists of extra shapes beside the mesh, so more shapes than meshes means
        // that lines were drawn. Case 12 must have one mesh and at least one shape more.
        EXPECT_EQ(int(U.ShapesOf(c.id).size()) > c.meshes, c.lines) << c.id;
    }
}

} // namespace
