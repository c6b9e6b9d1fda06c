// Pixel probes of the batched canvases on a real OpenGL context, and one
// picture of every shape kind.
#include "CanvasManager.h"
#include "GLCADGraph.h"
#include "GLTestHarness.h"
#include "RecordingGL.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <cmath>
#include <map>
#include <random>
#include <tuple>
#include <vector>

namespace {

void square(TCADCanvas* c, double x0, double y0, double x1, double y1)
{
    new TCADPolygon(c, TPoint2DArray{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// A canvas of the class the manager makes for shape kind 0 to 3.
TCADCanvas* plainCanvasOf(int kind, TCADCanvasContainer* owner)
{
    switch (kind) {
    case 0:
        return new TCADPointCanvas(owner);
    case 1:
        return new TCADLineCanvas(owner);
    case 2:
        return new TCADQuadCanvas(owner);
    default:
        return new TCADTriCanvas(owner);
    }
}

// Shape i of a kind at (x, y) of size s: three dots, a line (every third an
// arc), a wide line, a triangle.
void drawShape(TCADCanvas* c, int kind, int i, double x, double y, double s)
{
    switch (kind) {
    case 0:
        new TCADPoints(c, TPoint2DArray{{x, y}, {x + s, y + s}, {x + s, y}});
        break;
    case 1:
        if (i % 3)
            new TCADLine(c, x, y, x + s, y + s * 0.3);
        else
            new TCADArcLine(c, x + s / 2, y + s / 2, 10, 300, s / 2, 24);
        break;
    case 2:
        new TCADWLine(c, x, y, x + s, y + s, 0.05);
        break;
    default:
        new TCADPolygon(c, TPoint2DArray{{x, y}, {x + s, y}, {x, y + s}});
    }
}

void expectColour(const QColor& got, int r, int g, int b, const char* what)
{
    EXPECT_NEAR(got.red(), r, 2) << what;
    EXPECT_NEAR(got.green(), g, 2) << what;
    EXPECT_NEAR(got.blue(), b, 2) << what;
}

} // namespace

TEST(SceneGL, LowerPriorityShowsOnTopAtEqualDepth)
{
    for (uint8_t opt : {uint8_t(0), glo_HighQuality}) {
        TOptions o(opt);
        TGLHarness h;
        ASSERT_TRUE(h.Ok());
        TCADCanvasContainer container(nullptr);
        auto* red = new TCADTriCanvas(&container);
        auto* blue = new TCADTriCanvas(&container);
        red->SetColor({1, 0, 0, 1});
        blue->SetColor({0, 0, 1, 1});
        square(red, 0, 0, 1, 1);
        square(blue, 0, 0, 1, 1);
        red->SetPriorID(1000);
        blue->SetPriorID(1001);
        h.BeginFrame(0, 1, 0, 1);
        h.Draw(container);
        expectColour(h.Probe(0.5, 0.5), 255, 0, 0, "1000 over 1001");
        red->SetPriorID(1002);
        h.BeginFrame(0, 1, 0, 1);
        h.Draw(container);
        expectColour(h.Probe(0.5, 0.5), 0, 0, 255, "after SetPriorID");
    }
}

TEST(SceneGL, ColourChangeDimsToGrey)
{
    TGLHarness h;
    ASSERT_TRUE(h.Ok());
    struct TCase {
        float Factor;
        int Grey[3];
    };
    for (const TCase& k : {TCase{0, {255, 0, 0}}, TCase{2.0f / 3, {128, 128, 128}}, TCase{1, {64, 64, 64}}}) {
        TCADCanvasContainer container(nullptr);
        auto* c = new TCADTriCanvas(&container);
        c->SetColor({1, 0, 0, 1});
        auto style = std::make_shared<TRenderColorChange>();
        style->ColorFactor = k.Factor;
        c->SetRenderStyle(style);
        square(c, 0, 0, 1, 1);
        h.BeginFrame(0, 1, 0, 1);
        h.Draw(container);
        expectColour(h.Probe(0.5, 0.5), k.Grey[0], k.Grey[1], k.Grey[2], "colour change");
        EXPECT_EQ(c->Color()[0], 1.0f);  // restored after the draw
    }
}

TEST(SceneGL, ClockwiseFlatShapesStillDraw)
{
    TGLHarness h;
    ASSERT_TRUE(h.Ok());
    TCADCanvasContainer container(nullptr);
    auto* c = new TCADTriCanvas(&container);
    c->SetColor({1, 1, 1, 1});
    // clockwise triangle, clockwise quad and clockwise segment triangle
    new TCADPolygon(c, TPoint2DArray{{0, 0}, {0, 0.3}, {0.3, 0}});
    new TCADPolygon(c, TPoint2DArray{{0.5, 0}, {0.5, 0.4}, {0.9, 0.4}, {0.9, 0}});
    TCADPolygon::DirectCreate(c, TPoint2DArray{{0, 0.6}, {0, 1}, {0, 1}, {0.4, 0.6}, {0.4, 0.6}, {0, 0.6}});
    h.BeginFrame(0, 1, 0, 1);
    h.Draw(container);
    expectColour(h.Probe(0.05, 0.05), 255, 255, 255, "triangle");
    expectColour(h.Probe(0.7, 0.2), 255, 255, 255, "quad");
    expectColour(h.Probe(0.05, 0.7), 255, 255, 255, "segments");
    expectColour(h.Probe(0.7, 0.8), 0, 0, 0, "background");
}

TEST(SceneGL, MeshSeenFromBehindNeedsTwoSidedLight)
{
    for (uint8_t opt : {uint8_t(0), glo_TwoSideLight}) {
        TOptions o(opt);
        TGLHarness h;
        ASSERT_TRUE(h.Ok());
        TCADCanvasContainer container(nullptr);
        auto* m = new TCADMeshCanvas(&container);
        m->SetColor({0, 0.8f, 0, 1});
        // clockwise from above: its normal points away from the camera
        new TCADMesh(m, TPoint3DArray{{0, 0, 0}, {0, 1000, 0}, {1000, 0, 0}});
        h.BeginFrame(0, 1, 0, 1);
        h.Draw(container);
        const QColor p = h.Probe(0.2, 0.2);
        if (opt)
            EXPECT_GT(p.green(), 150) << "lit from behind";
        else
            expectColour(p, 0, 0, 0, "culled");
    }
}

TEST(SceneGL, PictureOfEveryShapeKind)
{
    TGLHarness h(640, 480);
    ASSERT_TRUE(h.Ok());
    TCADCanvasContainer container(nullptr);
    {
        TCanvasManager m(&container);
        m.Reveal3D();
        auto feature = [](int kind, TByteColor c, uint16_t dash = 0xFFFF) {
            TCanvasFeature f;
            f.ShapeID = kind;
            f.Is3D = kind >= 5;
            f.Color = c;
            f.DashStyle = dash;
            f.PointWidth = 6;
            f.LayerID = 2000;
            return f;
        };
        // filled polygon with two holes, under everything else
        TCADCanvas* fill = m.GetCanvas(feature(3, TByteColor(40, 90, 200, 255)));
        new TCADPolygon(fill, TPoint2DArray{{0.5, 0.5}, {5.5, 0.5}, {5.5, 3.5}, {3, 4.5}, {0.5, 3.5}},
                        TPoint2DArrayArray{{{1, 1}, {2, 1}, {2, 2}, {1, 2}}, {{3, 1}, {4.5, 1}, {3.8, 2.5}}});
        // points
        TCADCanvas* pts = m.GetCanvas(feature(0, TByteColor(255, 255, 0, 255)));
        new TCADPoints(pts, TPoint2DArray{{6.5, 0.5}, {7, 0.5}, {7.5, 0.5}, {8, 0.5}, {8.5, 0.5}});
        new TCADPoint(pts, 9, 0.5);
        // thin lines, a dashed one and an arc
        TCADCanvas* lines = m.GetCanvas(feature(1, TByteColor(255, 255, 255, 255)));
        new TCADLine(lines, 6.2, 1, 9.8, 1);
        new TCADArcLine(lines, 8, 2.5, 0, 270, 1, 48);
        TCADCanvas* dashed = m.GetCanvas(feature(1, TByteColor(255, 120, 0, 255), 0x00FF));
        new TCADLine(dashed, 6.2, 1.3, 9.8, 1.3);
        // wide lines and a wide arc
        TCADCanvas* wide = m.GetCanvas(feature(2, TByteColor(0, 200, 120, 255)));
        new TCADWLine(wide, 0.5, 5, 5.5, 5.5, 0.2);
        new TCADWMLine(wide, TPoint2DArray{{0.5, 6}, {2, 7}, {2, 7}, {3.5, 6}}, 0.1);
        new TCADWArcLine(wide, 4.5, 6.5, 180, -180, 0.8, 0.25, 24);
        // a half-transparent picture over the polygon
        TCanvasFeature picture = feature(4, TByteColor(255, 255, 255, 254));
        picture.LayerID = 1999;  // drawn after the polygon at the same depth
        TCADCanvas* pics = m.GetCanvas(picture);
        QImage img(64, 64, QImage::Format_RGBA8888);
        img.fill(Qt::white);
        {
            QPainter p(&img);
            p.fillRect(0, 0, 32, 32, Qt::red);
            p.fillRect(32, 32, 32, 32, Qt::red);
        }
        new TCADTexQuad(pics, {2500, 2500}, {4500, 2500}, {4500, 4000}, {2500, 4000}, &img, 128);
        // a lit pyramid, model millimetres
        TCADCanvas* mesh = m.GetCanvas(feature(5, TByteColor(220, 180, 60, 255)));
        const TVec3 a(6500, 4000, 0), b(9500, 4000, 0), c(9500, 7000, 0), d(6500, 7000, 0), top(8000, 5500, 1000);
        new TCADMesh(mesh, TPoint3DArray{a, b, top, b, c, top, c, d, top, d, a, top});
        h.BeginFrame(0, 10, 0, 7.5, QColor(30, 30, 30));
        // a light from the upper left, given in eye coordinates
        const GLfloat light[4] = {-0.4f, 0.5f, 1, 0};
        h.F->glPushMatrix();
        h.F->glLoadIdentity();
        h.F->glLightfv(GL_LIGHT0, GL_POSITION, light);
        h.F->glPopMatrix();
        h.Draw(container);
        const QImage shot = h.Image();
        QLabel label;
        label.setPixmap(QPixmap::fromImage(shot));
        label.resize(shot.size());
        EXPECT_FALSE(TestEnv::SaveScreenshot(&label, QStringLiteral("scene_every_shape")).isEmpty());
        // spot checks: polygon, hole, wide line, pyramid lit
        expectColour(h.Probe(0.7, 0.7), 40, 90, 200, "polygon");
        expectColour(h.Probe(1.5, 1.5), 30, 30, 30, "hole");
        EXPECT_GT(h.Probe(8, 5.5).red(), 100);
        // the picture blends with the polygon under it
        // (half of red or white over the blue polygon; the image's top row at the top)
        expectColour(h.Probe(2.6, 3.9), 147, 45, 100, "red over blue");
        expectColour(h.Probe(2.6, 2.6), 147, 172, 227, "white over blue");
    }
}

// The manager draws the canvases that the lattice and the levels split merged
// (one GL buffer, plane pairs turned by a matrix, several ranges per call);
// the picture must be the one the same shapes give on plain canvases, pixel
// for pixel, at every camera, in both store kinds.
TEST(SceneGL, MergedCellsDrawTheSamePixelsAsPlainCanvases)
{
    for (uint8_t opt : {uint8_t(0), glo_HighQuality}) {
        TOptions o(opt);
        TGLHarness h(320, 240);
        ASSERT_TRUE(h.Ok());
        TCADCanvasContainer merged(nullptr), plain(nullptr);
        auto m = std::make_unique<TCanvasManager>(&merged);
        m->EnableLOD(5);
        m->EnableLattice(0, 0, 10, 10);
        std::map<std::tuple<int, int, int>, TCADCanvas*> plainCanvas;
        std::mt19937 rng(99);
        std::uniform_real_distribution<double> at(0.05, 9.5), size(0.05, 1.2);
        const TByteColor colours[3] = {TByteColor(255, 80, 0, 255), TByteColor(0, 200, 255, 255),
                                       TByteColor(250, 250, 250, 255)};
        for (int i = 0; i < 900; ++i) {
            const int kind = i % 4, colour = int(rng() % 3), level = int(rng() % 4);
            const uint16_t dash = kind == 1 && rng() % 2 ? 0x00FF : 0xFFFF;
            const double x = at(rng), y = at(rng), s = size(rng);
            // every feature its own layer, so the drawing order between canvases is fixed
            const int layer = 2000 + 10 * kind + 3 * colour + (dash != 0xFFFF);
            TCanvasFeature f;
            f.ShapeID = kind;
            f.Color = colours[colour];
            f.DashStyle = dash;
            f.PointWidth = 1;
            f.LayerID = layer;
            f.LevelID = level;
            f.ShapeAABB2D = {{x, y}, {x + s, y + s}};
            // some shapes lie off the drawing plane (a bias set around them)
            const float bias = i % 13 == 0 && colour == 0 ? 0.25f : 0.0f;
            merged.FZBias = plain.FZBias = bias;
            drawShape(m->GetCanvas(f), kind, i, x, y, s);
            // the plain scene holds what a camera at distance 1 shows: levels 0 and 1
            if (level <= 1) {
                TCADCanvas*& c = plainCanvas[{kind, colour, dash}];
                if (!c) {
                    TCADCanvas* made = plainCanvasOf(kind, &plain);
                    made->SetColor(ByteColorToVector4f(colours[colour]));
                    made->SetPriorID(layer + 1000);
                    if (kind == 1)
                        static_cast<TCADLineCanvas*>(made)->DashStyle = dash;
                    c = made;
                }
                drawShape(c, kind, i, x, y, s);
            }
        }
        merged.FZBias = plain.FZBias = 0;
        int mergedCalls = 0;
        struct TCam {
            double x0, y0, x1, y1;
        };
        // the whole drawing, a close-up over four cells, one cell at its corner
        for (const TCam& k : {TCam{0, 0, 10, 7.5}, TCam{2, 2, 6, 5}, TCam{4, 4, 6, 5.5}}) {
            m->ApplyLOD(TAABB2D{{k.x0 * 1000, k.y0 * 1000}, {k.x1 * 1000, k.y1 * 1000}}, 1);
            h.BeginFrame(k.x0, k.x1, k.y0, k.y1);
            h.Draw(merged);
            const QImage a = h.Image();
            for (TCADMergedCanvas* g : m->MergedCanvases())
                mergedCalls += g->LastCalls();
            h.BeginFrame(k.x0, k.x1, k.y0, k.y1);
            h.Draw(plain);
            const QImage b = h.Image();
            EXPECT_EQ(a, b) << "camera " << k.x0 << " " << k.y0;
            if (k.x0 == 2 && opt) {
                QLabel label;
                label.setPixmap(QPixmap::fromImage(a));
                label.resize(a.size());
                EXPECT_FALSE(TestEnv::SaveScreenshot(&label, QStringLiteral("scene_merged_cells")).isEmpty());
            }
        }
        // one call per feature and frame at most, both buffer layouts in use
        EXPECT_GT(mergedCalls, 0);
        EXPECT_LE(mergedCalls, 3 * int(m->MergedCanvases().size()));
        bool planeSeen = false, fullSeen = false;
        for (TCADMergedCanvas* g : m->MergedCanvases())
            (g->PlaneLayout() ? planeSeen : fullSeen) = true;
        EXPECT_TRUE(planeSeen);
        EXPECT_TRUE(fullSeen);
        m.reset();
    }
}

// A large merged member is drawn group by group, only the groups that meet
// the view: cameras cutting through cells and groups, wide dots, arcs, wide
// lines, dashes and a translucent colour give the picture the same shapes
// give on plain canvases.
TEST(SceneGL, GroupsLeftOutOfViewChangeNoPixel)
{
    TGLHarness h(320, 240);
    ASSERT_TRUE(h.Ok());
    TCADCanvasContainer merged(nullptr), plain(nullptr);
    auto m = std::make_unique<TCanvasManager>(&merged);
    m->EnableLattice(0, 0, 10, 10);
    struct TFeature {
        int Kind;
        TByteColor Colour;
        uint16_t Dash;
        uint8_t Width;
    };
    const TFeature features[] = {{0, TByteColor(255, 80, 0, 255), 0xFFFF, 5},
                                 {1, TByteColor(0, 200, 255, 255), 0xFFFF, 1},
                                 {1, TByteColor(40, 250, 40, 140), 0x00FF, 1},
                                 {2, TByteColor(250, 250, 250, 255), 0xFFFF, 1},
                                 {3, TByteColor(200, 0, 200, 255), 0xFFFF, 1}};
    std::vector<TCADCanvas*> plainCanvas;
    for (size_t k = 0; k < std::size(features); ++k) {
        const TFeature& f = features[k];
        TCADCanvas* c = plainCanvasOf(f.Kind, &plain);
        c->SetColor(ByteColorToVector4f(f.Colour));
        c->SetPriorID(3000 + int(k));
        if (auto* p = dynamic_cast<TCADPointCanvas*>(c))
            p->Width = f.Width;
        if (auto* l = dynamic_cast<TCADLineCanvas*>(c))
            l->DashStyle = f.Dash;
        plainCanvas.push_back(c);
    }
    std::mt19937 rng(123);
    std::uniform_real_distribution<double> at(0, 10), size(0.02, 0.5);
    for (int i = 0; i < 12000; ++i) {
        const size_t k = size_t(i) % std::size(features);
        const TFeature& f = features[k];
        const double x = at(rng), y = at(rng), s = size(rng);
        TCanvasFeature cf;
        cf.ShapeID = f.Kind;
        cf.Color = f.Colour;
        cf.DashStyle = f.Dash;
        cf.PointWidth = f.Width;
        cf.LayerID = 2000 + int(k);
        cf.ShapeAABB2D = {{x, y}, {x + s, y + s}};
        drawShape(m->GetCanvas(cf), f.Kind, i, x, y, s);
        drawShape(plainCanvas[k], f.Kind, i, x, y, s);
    }
    struct TCam {
        double x0, y0, x1, y1;
    };
    // the whole drawing, strips and boxes whose edges cut through cells and groups
    const TCam cams[] = {{0, 0, 10, 7.5}, {0, 3.1, 10, 10.6}, {1.3, 1.7, 4.5, 4.1}, {6.2, 0.4, 7.4, 1.3}, {-2, 8.8, 2.2, 12}};
    int64_t left = 0;
    for (const TCam& k : cams) {
        m->ApplyLOD(TAABB2D{{k.x0 * 1000, k.y0 * 1000}, {k.x1 * 1000, k.y1 * 1000}}, 1);
        h.BeginFrame(k.x0, k.x1, k.y0, k.y1);
        h.Draw(merged);
        const QImage a = h.Image();
        int64_t drawn = 0, shown = 0;
        for (TCADMergedCanvas* g : m->MergedCanvases())
            drawn += g->LastVertices();
        for (int kind = 0; kind < 4; ++kind)
            for (TCADCanvas* c : m->CanvasesOf(kind))
                shown += c->Visible() ? c->VertexCnt() : 0;
        left += shown - drawn;
        h.BeginFrame(k.x0, k.x1, k.y0, k.y1);
        h.Draw(plain);
        EXPECT_EQ(a, h.Image()) << "camera " << k.x0 << " " << k.y0;
    }
    // groups were left out
    EXPECT_GT(left, 0);
    m.reset();
}

// Thin solid lines draw with stipple off: that must not move a pixel. Many
// random lines of every length and direction, drawn with a solid stipple and
// without, give the same picture.
TEST(SceneGL, SolidStippleAndNoStippleDrawTheSameLines)
{
    TGLHarness h(960, 540);
    ASSERT_TRUE(h.Ok());
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> at(0, 100), len(0.01f, 30), ang(0, 6.2831853f);
    std::vector<float> v;
    for (int i = 0; i < 60000; ++i) {
        const float x = at(rng), y = at(rng), l = len(rng), a = ang(rng);
        v.insert(v.end(), {x, 0, y, x + l * std::cos(a), 0, y + l * std::sin(a)});
    }
    QImage img[2];
    for (int s = 0; s < 2; ++s) {
        h.BeginFrame(0, 100, 0, 56.25);
        if (s) {
            h.F->glEnable(GL_LINE_STIPPLE);
            h.F->glLineStipple(1, 0xFFFF);
        } else {
            h.F->glDisable(GL_LINE_STIPPLE);
        }
        h.F->glColor4f(1, 1, 1, 1);
        h.F->glEnableClientState(GL_VERTEX_ARRAY);
        h.F->glVertexPointer(3, GL_FLOAT, 0, v.data());
        h.F->glDrawArrays(GL_LINES, 0, GLsizei(v.size() / 3));
        h.F->glDisableClientState(GL_VERTEX_ARRAY);
        h.F->glDisable(GL_LINE_STIPPLE);
        h.F->glFinish();
        img[s] = h.Image();
    }
    EXPECT_EQ(img[0], img[1]);
}
