// End to end: the sample drawing of every entity kind drawn entity by entity
// through the OpenGL logical canvas into an offscreen 2D view, looked at and
// probed; then again with one entity selected and one highlighted.
#include "GLTestHarness.h"
#include "OpenGLLogicalCanvas.h"
#include "SampleDrawing.h"
#include "ShxFontDrawManager.h"
#include "TestEnv.h"
#include "UniCanvas.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPixmap>

namespace {

// The view: drawing x -500..12500, y -1000..7500 mm at 10 mm a pixel.
constexpr double X0 = -0.5, X1 = 12.5, Y0 = -1.0, Y1 = 7.5;

struct Scene {
    TGLHarness H{1300, 850};
    TCADCanvasContainer Root{nullptr};
    TUniCanvas U{&Root};
    TOpenGLLogicalCanvas L{&U};

    QImage Render()
    {
        H.BeginFrame(X0, X1, Y0, Y1, Qt::white);
        H.Draw(Root);
        return H.Image();
    }
    QPoint Pixel(double x, double y) const
    {
        return {int((x / 1000 - X0) / (X1 - X0) * H.W), H.H - 1 - int((y / 1000 - Y0) / (Y1 - Y0) * H.H)};
    }
    // Pixels within r of the drawing point (mm) that pass the test.
    template <class Fn>
    int Around(const QImage& img, double x, double y, int r, Fn fn) const
    {
        const QPoint c = Pixel(x, y);
        int n = 0;
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx)
                n += fn(img.pixelColor(c.x() + dx, c.y() + dy));
        return n;
    }
};

bool IsRed(const QColor& c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; }
bool IsWhite(const QColor& c) { return c.red() > 245 && c.green() > 245 && c.blue() > 245; }
bool IsInk(const QColor& c) { return !IsWhite(c); }

void Save(const QImage& img, const QString& name)
{
    QLabel label;
    label.setPixmap(QPixmap::fromImage(img));
    label.resize(img.size());
    EXPECT_FALSE(TestEnv::SaveScreenshot(&label, name).isEmpty());
}

TEST(GLDrawing, SampleDrawingEntityByEntity)
{
    RegisterTextDrawer();
    sample::RegisterSampleClasses();
    Scene s;
    ASSERT_TRUE(s.H.Ok());
    TDocument doc;
    sample::FillSampleDrawing(doc);
    std::map<QString, TEntity*> byKind;
    auto shapeCount = [&s] {
        size_t n = 0;
        for (const auto& [rid, list] : s.U.Registry())
            n += list.size();
        return n;
    };
    int id = 0;
    for (TObject* o : doc.Entities()) {
        auto* e = static_cast<TEntity*>(o);
        e->SetDrawID(++id);
        const size_t before = shapeCount();
        e->Draw(s.L);
        // collections file their parts under the parts' own IDs
        EXPECT_GT(shapeCount(), before) << e->ClassName().toStdString();
        byKind[e->ClassName()] = e;
    }
    id = 1000;
    // a red segment, a green square with a hole and a Chinese text of our own
    auto* seg = new TSegment(TVec2(500, 7000), TVec2(5500, 7000));
    seg->SetColor(TByteColor(255, 0, 0, 255));
    doc.AddEntity(seg);
    seg->SetDrawID(++id);
    seg->Draw(s.L);
    const TPoint2DArray outer = {{6000, 6300}, {7200, 6300}, {7200, 7400}, {6000, 7400}};
    const TPoint2DArrayArray holes = {{{6400, 6600}, {6800, 6600}, {6800, 7000}, {6400, 7000}}};
    s.L.DrawPolygonWithHole(++id, outer, holes, TByteColor(0, 160, 0, 255), true);
    auto* text = sample::MakeText(QStringLiteral("平面图"), TVec2(8000, 6500));
    text->SetTextStyleName(QString());
    text->SetColor(TByteColor(0, 0, 0, 255));
    doc.AddEntity(text);
    text->SetDrawID(++id);
    text->Draw(s.L);

    const QImage img = s.Render();
    Save(img, QStringLiteral("gl-sample-drawing"));

    EXPECT_GT(s.Around(img, 3000, 7000, 1, IsRed), 0) << "the red segment";
    EXPECT_TRUE(IsWhite(img.pixelColor(s.Pixel(3000, 7300)))) << "beside the segment";
    auto isGreen = [](const QColor& c) { return c.green() > 120 && c.red() < 60 && c.blue() < 60; };
    EXPECT_TRUE(isGreen(img.pixelColor(s.Pixel(6200, 6450)))) << "the ring";
    EXPECT_TRUE(IsWhite(img.pixelColor(s.Pixel(6600, 6800)))) << "the hole";
    // the text's box holds strokes: somewhere in 平面图 three characters high
    int ink = 0;
    for (double x = 8000; x < 8000 + 3 * 300; x += 10)
        for (double y = 6500; y < 6800; y += 10)
            ink += IsInk(img.pixelColor(s.Pixel(x, y)));
    EXPECT_GT(ink, 20) << "strokes of the text";
    EXPECT_TRUE(IsWhite(img.pixelColor(s.Pixel(8450, 6950)))) << "above the text";
    // the picture is blue
    const QColor pic = img.pixelColor(s.Pixel(11000, 500));
    EXPECT_GT(pic.blue(), 200);
    EXPECT_LT(pic.red(), 60);

    // one selected, one highlighted
    s.U.Select(seg->DrawID());
    s.U.MakeHighlight(byKind.at(QStringLiteral("TCircle"))->DrawID());
    const QImage marked = s.Render();
    Save(marked, QStringLiteral("gl-sample-drawing-marked"));
    auto isBlue = [](const QColor& c) { return c.blue() > 200 && c.red() < 60 && c.green() < 60; };
    EXPECT_GT(s.Around(marked, 3000, 7000, 1, isBlue), 0) << "the selected segment";
    EXPECT_EQ(s.Around(marked, 3000, 7000, 1, IsRed), 0) << "drawn over in the selection colour";
    // the circle (1000, 2000) r 600: its left edge in the highlight colour
    auto isPink = [](const QColor& c) { return c.red() > 150 && c.blue() > 150 && c.green() < 120; };
    EXPECT_GT(s.Around(marked, 400, 2000, 2, isPink), 0) << "the highlighted circle";
    s.U.UnSelect();
    s.U.ClearHighlight();
    const QImage plain = s.Render();
    EXPECT_GT(s.Around(plain, 3000, 7000, 1, IsRed), 0);
}

} // namespace
