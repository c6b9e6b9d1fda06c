// Snap cursors on a view without a window: the strokes of each mark, one
// mark at a time, nothing outside the plan view, pixel positions.
#include "CADCursor.h"
#include "GLCADGraph.h"
#include "UGForm.h"
#include "UniCanvas.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

struct View {
    TUGForm F;
    View()
    {
        F.resize(784, 562);
        F.SetShowMode(ugsm2D);
        F.ZoomView2D(0, 0, 10000, 6000);
    }
    std::vector<TCADShape*> Marks()
    {
        const TShapeList& l = F.CADCanvas()->ShapesOf(TCADCursor::CursorID);
        return {l.begin(), l.end()};
    }
    // The wide strokes of the mark (each comes with a thin line along it).
    std::vector<TCADShape*> Wide()
    {
        std::vector<TCADShape*> r;
        for (TCADShape* s : Marks())
            if (dynamic_cast<TCADWLine*>(s) || dynamic_cast<TCADWArcLine*>(s))
                r.push_back(s);
        return r;
    }
};

// A stroke: a segment, or a circle (centre and radius) when Circle is set;
// in units of a (six pixels) from the mark's point.
struct Stroke {
    double x1, y1, x2, y2;
    bool Circle = false;
};

// The box of a shape's entries, drawing millimetres.
TAABB2D BoxOf(TCADShape* s)
{
    const GLScene::TAABB b = s->Owner()->AABBOfRange(s->FIndex, s->FVertexCnt);
    TAABB2D r;
    r.FromPos = TVec2(b.min.X * 1000.0, b.min.Z * 1000.0);
    r.ToPos = TVec2(b.max.X * 1000.0, b.max.Z * 1000.0);
    return r;
}

template <class T>
std::unique_ptr<TCADCursor> Make(TUGForm* f)
{
    return std::make_unique<T>(f);
}

}  // namespace

TEST(CADCursor, EachMarkDrawsItsStrokes)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<TCADCursor>(TUGForm*)> make;
        std::vector<Stroke> strokes;
    };
    const Case cases[] = {
        {"X", &Make<TXCursor2D>, {{-1, 1, 1, -1}, {-1, -1, 1, 1}}},
        {"Vertex", &Make<TVertexCursor2D>, {{-1, 1, -1, -1}, {-1, -1, 1, -1}, {1, -1, 1, 1}, {1, 1, -1, 1}}},
        {"Center", &Make<TCenterCursor2D>, {{0, 0, 1, 0, true}, {-0.5, 0, 0.5, 0}, {0, -0.5, 0, 0.5}}},
        {"Vertical", &Make<TVerticalCursor2D>, {{0, 2, 0, 0}, {0, 0, 2, 0}, {0, 1, 1, 1}, {1, 1, 1, 0}}},
        {"Tangent", &Make<TTangentCursor2D>, {{0, -1, 1, 0, true}, {-1, 0, 1, 0}}},
        {"Nearest", &Make<TNearestCursor2D>, {{-1, 1, 1, 1}, {-1, 1, 1, -1}, {-1, -1, 1, 1}, {-1, -1, 1, -1}}},
        {"Mid", &Make<TMidCursor2D>, {{0, 1, -1, -0.5}, {-1, -0.5, 1, -0.5}, {1, -0.5, 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        View v;
        auto cursor = c.make(&v.F);
        EXPECT_FALSE(cursor->EnChain());
        EXPECT_EQ(cursor->Chain(), nullptr);
        cursor->SetCursorColor(TByteColor(255, 255, 0, 255));
        const double x = 4000, y = 3000;
        cursor->Draw(x, y, true);
        const double a = v.F.ScreenLengthToWorld2D(6), w = v.F.ScreenLengthToWorld2D(2);
        EXPECT_EQ(v.Marks().size(), 2 * c.strokes.size());
        const auto marks = v.Wide();
        ASSERT_EQ(marks.size(), c.strokes.size());
        for (size_t i = 0; i < marks.size(); ++i) {
            SCOPED_TRACE(i);
            const Stroke& s = c.strokes[i];
            EXPECT_EQ(s.Circle, dynamic_cast<TCADWArcLine*>(marks[i]) != nullptr);
            EXPECT_EQ(!s.Circle, dynamic_cast<TCADWLine*>(marks[i]) != nullptr);
            const TVector4f colour = marks[i]->Color();
            EXPECT_FLOAT_EQ(colour.X, 1);
            EXPECT_FLOAT_EQ(colour.Z, 0);
            TAABB2D want;
            if (s.Circle) {
                const double cx = x + s.x1 * a, cy = y + s.y1 * a, r = s.x2 * a;
                want.FromPos = TVec2(cx - r, cy - r);
                want.ToPos = TVec2(cx + r, cy + r);
            } else {
                want.FromPos = TVec2(x + std::min(s.x1, s.x2) * a, y + std::min(s.y1, s.y2) * a);
                want.ToPos = TVec2(x + std::max(s.x1, s.x2) * a, y + std::max(s.y1, s.y2) * a);
            }
            // a wide stroke reaches at most half its width beyond its line
            const TAABB2D got = BoxOf(marks[i]);
            const double tol = w / 2 + 0.01 * a;
            EXPECT_NEAR(got.FromPos.X, want.FromPos.X, tol);
            EXPECT_NEAR(got.FromPos.Y, want.FromPos.Y, tol);
            EXPECT_NEAR(got.ToPos.X, want.ToPos.X, tol);
            EXPECT_NEAR(got.ToPos.Y, want.ToPos.Y, tol);
        }
        // the marks lie 0.1 mm nearer the camera; the bias is back to 0 afterwards
        EXPECT_NEAR(marks[0]->Owner()->AABBOfRange(marks[0]->FIndex, 1).min.Y, -0.0001, 1e-7);
        EXPECT_DOUBLE_EQ(v.F.CADCanvas()->ZBias(), 0);
        EXPECT_FALSE(v.F.CADCanvas()->IgnoreLOD());
        cursor->Clear();
        EXPECT_TRUE(v.Marks().empty());
    }
}

TEST(CADCursor, OneMarkAtATimeAndNoneOutsideThePlanView)
{
    View v;
    TVertexCursor2D vertex(&v.F);
    TMidCursor2D mid(&v.F);
    vertex.Draw(1000, 1000, true);
    ASSERT_EQ(v.Wide().size(), 4u);
    mid.Draw(1000, 1000, true);
    ASSERT_EQ(v.Wide().size(), 3u);  // only the triangle is left
    EXPECT_EQ(v.Marks().size(), 6u);
    const std::vector<TCADShape*> before = v.Marks();

    v.F.SetShowMode(ugsm3D);
    TXCursor2D x(&v.F);
    x.Draw(2000, 2000, true);
    EXPECT_EQ(v.Marks(), before);
    v.F.SetShowMode(ugsm2D | ugsm3D);
    x.Draw(2000, 2000, true);
    EXPECT_EQ(v.Marks(), before);
}

TEST(CADCursor, PixelPositionsAndZoomKeepTheSizeOnScreen)
{
    View v;
    TXCursor2D x(&v.F);
    x.Draw(784 / 2, 562 / 2, false);
    double cx, cy;
    v.F.ScreenToWorld2D(784 / 2, 562 / 2, cx, cy);
    TAABB2D a = BoxOf(v.Wide()[0]);
    EXPECT_NEAR((a.FromPos.X + a.ToPos.X) / 2, cx, 1e-3);
    EXPECT_NEAR((a.FromPos.Y + a.ToPos.Y) / 2, cy, 1e-3);
    // the target sits under the window centre
    EXPECT_NEAR(cx, v.F.CameraCube()->Position.X * 1000, 1e-6);
    EXPECT_NEAR(cy, v.F.CameraCube()->Position.Z * 1000, 1e-6);
    const double size0 = a.ToPos.X - a.FromPos.X;

    v.F.Camera()->AdjustDistanceToTarget(0.5);  // twice as near
    x.Draw(cx, cy, true);
    a = BoxOf(v.Wide()[0]);
    EXPECT_NEAR(a.ToPos.X - a.FromPos.X, size0 / 2, size0 * 1e-6);
}
