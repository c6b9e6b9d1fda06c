// Lumetra's OpenGL view of shapes placed by their own coordinate systems,
// measured on the picture: texts of every kind in inserts scaled negatively
// (mirrored or turned half round), 2D entities on a tilted plane (seen from
// above, a circle is an ellipse), pictures and wipeouts in mirrored, turned
// and scaled inserts, and the point under the pointer as the wheel zooms in
// on a survey drawing. The drawings are written by the test with ezdxf, each
// inside a frame from the origin, so the view's coordinates are the file's.
#include "FormViewDwg.h"

#include "Document.h"
#include "DrawingPackage.h"
#include "EntityUtils.h"
#include "GrpEditorEx.h"
#include "OrgDrawCacheDb.h"

#include "InitialEnv.h"
#include "MemoryLog.h"
#include "TestEnv.h"
#include "UGForm.h"
#include "ViewerTestSupport.h"
#include "WindsorContainer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QProcess>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

namespace {

using viewer_test::screenOf;
using viewer_test::waitShown;
using viewer_test::ezdxfThere;
using viewer_test::writeWithEzdxf;

// A 2D affine map: p -> A p + T, A by columns.
struct TMap {
    TVec2 X{1, 0}, Y{0, 1}, T{0, 0};
    TVec2 operator()(const TVec2& p) const { return X * p.X + Y * p.Y + T; }
    TMap operator*(const TMap& in) const { return {X * in.X.X + Y * in.X.Y, X * in.Y.X + Y * in.Y.Y, (*this)(in.T)}; }
    TVec2 Back(const TVec2& q) const
    {
        const double det = X.X * Y.Y - X.Y * Y.X;
        const TVec2 d = q - T;
        return TVec2((d.X * Y.Y - d.Y * Y.X) / det, (X.X * d.Y - X.Y * d.X) / det);
    }
};

// An insertion's map: at, turned by rot degrees, scaled by sx, sy.
TMap insertMap(const TVec2& at, double sx, double sy, double rot)
{
    const double r = rot * M_PI / 180;
    return {TVec2(std::cos(r), std::sin(r)) * sx, TVec2(-std::sin(r), std::cos(r)) * sy, at};
}

QString py(double v) { return QString::number(v, 'g', 17); }

enum class TInk { None, Red, Yellow, Green, Blue, Other };

TInk inkOf(QRgb c)
{
    const int r = qRed(c), g = qGreen(c), b = qBlue(c);
    if (r > 150 && g < 100 && b < 100)
        return TInk::Red;
    if (r > 150 && g > 150 && b < 100)
        return TInk::Yellow;
    if (r < 100 && g > 150 && b < 100)
        return TInk::Green;
    if (r < 100 && g < 100 && b > 150)
        return TInk::Blue;
    return r + g + b > 150 ? TInk::Other : TInk::None;
}

class ViewerShapes : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitialEnvironment(); }
    void SetUp() override
    {
        if (!ezdxfThere())
            GTEST_SKIP() << "python3-ezdxf missing (scripts/install-deps)";
        Log = std::make_shared<TMemoryLog>();
        SetDefaultLogServer(Log);
    }
    void TearDown() override
    {
        SetDefaultLogServer(nullptr);
        GlobalContainer()->ReleaseService(QStringLiteral("OrgDrawCacheFile"));
    }
    std::unique_ptr<TFormViewDwg> Open(const QString& file)
    {
        auto w = std::make_unique<TFormViewDwg>(file);
        w->resize(1200, 900);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        EXPECT_TRUE(waitShown(*w, 120000)) << Log->Lines().join('\n').toStdString();
        QTest::qWait(200);
        return w;
    }
    QImage Zoom(TFormViewDwg& w, const TARect& r)
    {
        w.Editor()->SetViewWindow(r, 1.0, true, true);
        w.UGForm()->update();
        QTest::qWait(150);
        return w.UGForm()->grabFramebuffer();
    }
    // Pixels of the picture within `within` of the drawing's box r, as drawing points with their ink.
    static std::vector<std::pair<TVec2, TInk>> InkIn(TFormViewDwg& w, const QImage& img, const TARect& r)
    {
        const qreal dpr = img.devicePixelRatio();
        double x0, y0, x1, y1;
        w.UGForm()->ScreenToWorld2D(0, 0, x0, y0);
        w.UGForm()->ScreenToWorld2D(100, 100, x1, y1);
        const double kx = (x1 - x0) / 100 / dpr, ky = (y1 - y0) / 100 / dpr;
        std::vector<std::pair<TVec2, TInk>> out;
        for (int py = 0; py < img.height(); ++py)
            for (int px = 0; px < img.width(); ++px) {
                const TVec2 p(x0 + (px + 0.5) * kx, y0 + (py + 0.5) * ky);
                if (p.X < r.X1() || p.X > r.X2() || p.Y < r.Y1() || p.Y > r.Y2())
                    continue;
                const TInk ink = inkOf(img.pixel(px, py));
                if (ink != TInk::None)
                    out.emplace_back(p, ink);
            }
        return out;
    }
    // Any pixel within `px` pixels of drawing point p of the given ink (Other: any ink).
    static bool InkNear(TFormViewDwg& w, const QImage& img, const TVec2& p, TInk want, int px = 2)
    {
        const qreal dpr = img.devicePixelRatio();
        const QPoint s = screenOf(w, p);
        for (int dy = -px; dy <= px; ++dy)
            for (int dx = -px; dx <= px; ++dx) {
                const int x = int(s.x() * dpr) + dx, y = int(s.y() * dpr) + dy;
                if (!img.rect().contains(x, y))
                    continue;
                const TInk ink = inkOf(img.pixel(x, y));
                if (want == TInk::Other ? ink != TInk::None : ink == want)
                    return true;
            }
        return false;
    }
    std::shared_ptr<TMemoryLog> Log;
};

// The box of block units a shape's pixels cover, and the cells of a grid laid
// over a reference box that they touch: its outline and, roughly, its glyphs.
struct TShape {
    TARect Box;
    std::set<std::pair<int, int>> Cells;
    size_t Count = 0;
};

TShape shapeOf(const std::vector<TVec2>& pts, const TARect& grid, double cell)
{
    TShape s;
    bool first = true;
    for (const TVec2& p : pts) {
        if (first)
            s.Box = TARect(p.X, p.Y, p.X, p.Y);
        else
            s.Box.ExpandTo(p);
        first = false;
        s.Cells.emplace(int(std::floor((p.X - grid.X1()) / cell)), int(std::floor((p.Y - grid.Y1()) / cell)));
    }
    s.Count = pts.size();
    return s;
}

} // namespace

// A block of a TEXT (red), a multi-line text (green), an attribute (blue) and
// a dimension whose text is yellow, inserted with one and with both scales
// negative, turned, and nested: read back through each insertion's map, every
// text covers the same cells of the block as it does in the plain insertion
// (scaled 1.5, turned 30) — both scales negative is a half turn, one is a
// mirror image, as a CAD program draws them.
TEST_F(ViewerShapes, TextsInInsertsScaledNegativelyAreTurnedOrMirroredWithThem)
{
    // each insertion: at, scales and turn; nested ones insert the block
    // inside a block of their own, which the outer one inserts
    struct TPlace {
        double X, Y, Sx, Sy, Rot;
        TMap Map() const { return insertMap(TVec2(X, Y), Sx, Sy, Rot); }
    };
    struct TCase {
        const char* Name;
        TPlace Outer;
        std::optional<TPlace> Inner;
    };
    const std::vector<TCase> cases = {
        {"plain", {150, 150, 1.5, 1.5, 30}, std::nullopt},
        {"both negative", {450, 150, -1.5, -1.5, 30}, std::nullopt},
        {"x negative", {750, 150, -1, 1, 0}, std::nullopt},
        {"y negative", {150, 450, 1, -1, 0}, std::nullopt},
        {"x negative turned", {450, 450, -1.25, 1.25, 45}, std::nullopt},
        {"nested mirror", {750, 450, 1, 1, 30}, TPlace{0, 0, -1, 1, 0}},
        {"nested mirrors", {150, 750, -1, 1, 0}, TPlace{0, 0, 1, -1, 30}},
        {"nested both", {450, 750, -1, -1, 0}, TPlace{0, 0, 1, 1, 60}},
    };
    QString script = QStringLiteral(R"(
doc = ezdxf.new('R2010', setup=True)
msp = doc.modelspace()
for a, b in (((0, 0), (900, 0)), ((900, 0), (900, 900)), ((900, 900), (0, 900)), ((0, 900), (0, 0))):
    msp.add_line(a, b, dxfattribs={'color': 8})
blk = doc.blocks.new('T')
blk.add_text('F4L7', height=10, dxfattribs={'color': 1, 'insert': (0, 0)})
blk.add_mtext('F4L7', dxfattribs={'color': 3, 'char_height': 10, 'insert': (0, -20), 'attachment_point': 1})
blk.add_attdef('TAG', (0, -50), dxfattribs={'height': 10, 'color': 5})
dim = blk.add_linear_dim(base=(0, -65), p1=(0, -80), p2=(60, -80), text='F4L7',
                         override={'dimclrt': 2, 'dimclrd': 8, 'dimclre': 8, 'dimtxt': 10, 'dimasz': 3,
                                   'dimtad': 1, 'dimdec': 0})
dim.render()
def insert(space, name, at, sx, sy, rot):
    r = space.add_blockref(name, at, dxfattribs={'xscale': sx, 'yscale': sy, 'rotation': rot})
    r.add_auto_attribs({'TAG': 'F4L7'})
    return r
)");
    for (size_t i = 0; i < cases.size(); ++i) {
        const TPlace& o = cases[i].Outer;
        if (const auto& in = cases[i].Inner) {
            script += QStringLiteral("n = doc.blocks.new('N%1')\ninsert(n, 'T', (%2, %3), %4, %5, %6)\n")
                          .arg(i)
                          .arg(py(in->X), py(in->Y), py(in->Sx), py(in->Sy), py(in->Rot));
            script += QStringLiteral("msp.add_blockref('N%1', (%2, %3), dxfattribs={'xscale': %4, 'yscale': %5, "
                                     "'rotation': %6})\n")
                          .arg(i)
                          .arg(py(o.X), py(o.Y), py(o.Sx), py(o.Sy), py(o.Rot));
        } else {
            script += QStringLiteral("insert(msp, 'T', (%1, %2), %3, %4, %5)\n")
                          .arg(py(o.X), py(o.Y), py(o.Sx), py(o.Sy), py(o.Rot));
        }
    }
    const QString file = writeWithEzdxf(QStringLiteral("texts_in_inserts"), script);
    ASSERT_FALSE(file.isEmpty());
    auto w = Open(file);
    // the block's texts lie within this box of its units
    const TARect block(-15, -95, 75, 20);
    const std::array<TInk, 4> inks = {TInk::Red, TInk::Green, TInk::Blue, TInk::Yellow};
    const char* inkNames[] = {"TEXT", "MTEXT", "ATTRIB", "dimension text"};
    std::map<TInk, TShape> reference;
    for (size_t i = 0; i < cases.size(); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.Name);
        const TMap m = c.Inner ? c.Outer.Map() * c.Inner->Map() : c.Outer.Map();
        TARect view;
        bool first = true;
        for (const TVec2& corner : {TVec2(block.X1(), block.Y1()), TVec2(block.X2(), block.Y1()),
                                    TVec2(block.X2(), block.Y2()), TVec2(block.X1(), block.Y2())}) {
            const TVec2 q = m(corner);
            if (first)
                view = TARect(q.X, q.Y, q.X, q.Y);
            else
                view.ExpandTo(q);
            first = false;
        }
        const QImage img = Zoom(*w, view);
        TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_texts_in_inserts_%1").arg(i));
        std::map<TInk, std::vector<TVec2>> back;
        for (const auto& [p, ink] : InkIn(*w, img, view)) {
            const TVec2 b = m.Back(p);
            if (b.X > block.X1() - 30 && b.X < block.X2() + 30 && b.Y > block.Y1() - 30 && b.Y < block.Y2() + 30)
                back[ink].push_back(b);
        }
        for (size_t k = 0; k < inks.size(); ++k) {
            SCOPED_TRACE(inkNames[k]);
            const TShape s = shapeOf(back[inks[k]], block, 2.5);
            ASSERT_GT(s.Count, 20u) << "not drawn where the insertion puts it";
            if (i == 0) {
                reference[inks[k]] = s;
                continue;
            }
            const TShape& ref = reference[inks[k]];
            const double tol = 3;  // block units; the text is 10 high
            EXPECT_NEAR(s.Box.X1(), ref.Box.X1(), tol);
            EXPECT_NEAR(s.Box.X2(), ref.Box.X2(), tol);
            EXPECT_NEAR(s.Box.Y1(), ref.Box.Y1(), tol);
            EXPECT_NEAR(s.Box.Y2(), ref.Box.Y2(), tol);
            size_t shared = 0;
            for (const auto& cell : s.Cells)
                shared += ref.Cells.count(cell);
            const double jaccard = double(shared) / double(s.Cells.size() + ref.Cells.size() - shared);
            EXPECT_GE(jaccard, 0.6) << "the glyphs are not the plain insertion's (turned or mirrored wrongly)";
        }
    }
}

namespace {

// The arbitrary axis algorithm: the x and y axes of an entity's own
// coordinates for its extrusion n, and where its point (x, y) at elevation z
// shows seen from above.
struct TPlaneAxes {
    double N[3], Ax[3], Ay[3];
    explicit TPlaneAxes(double nx, double ny, double nz)
    {
        const double l = std::sqrt(nx * nx + ny * ny + nz * nz);
        N[0] = nx / l;
        N[1] = ny / l;
        N[2] = nz / l;
        double a[3];
        if (std::fabs(N[0]) < 1.0 / 64 && std::fabs(N[1]) < 1.0 / 64) {
            a[0] = N[2];  // world y crossed with n
            a[1] = 0;
            a[2] = -N[0];
        } else {
            a[0] = -N[1];  // world z crossed with n
            a[1] = N[0];
            a[2] = 0;
        }
        const double al = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        for (int i = 0; i < 3; ++i)
            Ax[i] = a[i] / al;
        Ay[0] = N[1] * Ax[2] - N[2] * Ax[1];
        Ay[1] = N[2] * Ax[0] - N[0] * Ax[2];
        Ay[2] = N[0] * Ax[1] - N[1] * Ax[0];
    }
    TVec2 operator()(double x, double y, double z) const
    {
        return TVec2(Ax[0] * x + Ay[0] * y + N[0] * z, Ax[1] * x + Ay[1] * y + N[1] * z);
    }
};

} // namespace

// Every 2D entity with its own coordinate system on a plane of extrusion
// (0, 0.866, 0.5) at elevation 100 is drawn where the plane puts it seen from
// above: a circle of radius 20 is the 40 x 20 ellipse through its four
// points (not a circle), an arc its half of one, a polyline, a text, an
// insertion, a solid hatch, a solid and a trace their projections; a POINT
// stays at its own (world) place, and an extrusion of (0, 0, -1) flips x as
// before. Checked against the picture at points of each shape and, for the
// circle, where a round one would be.
TEST_F(ViewerShapes, EntitiesOnATiltedPlaneAreDrawnAsSeenFromAbove)
{
    const TPlaneAxes plane(0, 0.866, 0.5);
    const double z = 100;
    const QString script = QStringLiteral(R"(
doc = ezdxf.new('R2010')
msp = doc.modelspace()
for a, b in (((0, 0), (400, 0)), ((400, 0), (400, 350)), ((400, 350), (0, 350)), ((0, 350), (0, 0))):
    msp.add_line(a, b, dxfattribs={'color': 8})
N = (0, 0.866, 0.5)
on = {'extrusion': N}
msp.add_circle((-100, -100, 100), 20, dxfattribs={'color': 1, **on})
msp.add_arc((-200, -100, 100), 20, 0, 180, dxfattribs={'color': 3, **on})
msp.add_lwpolyline([(-280, -100), (-320, -100), (-320, -140)], dxfattribs={'color': 5, 'elevation': 100, **on})
msp.add_text('F4L7', height=20, dxfattribs={'color': 2, 'insert': (-100, -300, 100), **on})
b = doc.blocks.new('B')
for a, c in (((0, 0), (20, 0)), ((20, 0), (20, 20)), ((20, 20), (0, 20)), ((0, 20), (0, 0))):
    b.add_line(a, c, dxfattribs={'color': 0})
msp.add_blockref('B', (-200, -300, 100), dxfattribs={'color': 1, **on})
h = msp.add_hatch(color=5, dxfattribs={'elevation': (0, 0, 100), **on})
h.paths.add_polyline_path([(-280, -280), (-320, -280), (-320, -320), (-280, -320)])
msp.add_solid([(-100, -400, 100), (-140, -400, 100), (-100, -440, 100)], dxfattribs={'color': 3, **on})
msp.add_trace([(-200, -400, 100), (-240, -400, 100), (-200, -440, 100), (-240, -440, 100)],
              dxfattribs={'color': 2, **on})
msp.add_point((300, 330, 0), dxfattribs={'color': 1, **on})
msp.add_circle((-350, 50, 0), 15, dxfattribs={'color': 3, 'extrusion': (0, 0, -1)})
)");
    const QString file = writeWithEzdxf(QStringLiteral("tilted"), script);
    ASSERT_FALSE(file.isEmpty());
    auto w = Open(file);
    const QImage img = Zoom(*w, TARect(0, 0, 400, 350));
    TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_tilted_plane"));
    struct TCheck {
        const char* What;
        std::vector<TVec2> Lit;
        TInk Ink;
    };
    std::vector<TCheck> checks;
    auto ring = [&](double cx, double cy, double r, double from, double to) {
        std::vector<TVec2> pts;
        for (double a = from; a <= to + 1e-9; a += (to - from) / 16)
            pts.push_back(plane(cx + r * std::cos(a * M_PI / 180), cy + r * std::sin(a * M_PI / 180), z));
        return pts;
    };
    checks.push_back({"circle", ring(-100, -100, 20, 0, 360), TInk::Red});
    checks.push_back({"arc", ring(-200, -100, 20, 10, 170), TInk::Green});
    checks.push_back({"polyline",
                      {plane(-290, -100, z), plane(-310, -100, z), plane(-320, -110, z), plane(-320, -130, z)},
                      TInk::Blue});
    checks.push_back({"insertion",
                      {plane(-190, -300, z), plane(-180, -290, z), plane(-190, -280, z), plane(-200, -290, z)},
                      TInk::Red});
    checks.push_back({"hatch", {plane(-300, -300, z), plane(-290, -290, z), plane(-310, -310, z)}, TInk::Blue});
    checks.push_back({"solid", {plane(-110, -410, z), plane(-105, -420, z)}, TInk::Green});
    checks.push_back({"trace", {plane(-220, -420, z), plane(-210, -410, z), plane(-230, -430, z)}, TInk::Yellow});
    checks.push_back({"point", {TVec2(300, 330)}, TInk::Red});
    checks.push_back({"circle of (0, 0, -1)", {TVec2(365, 50), TVec2(335, 50), TVec2(350, 65), TVec2(350, 35)},
                      TInk::Green});
    for (const TCheck& c : checks) {
        SCOPED_TRACE(c.What);
        for (const TVec2& p : c.Lit)
            EXPECT_TRUE(InkNear(*w, img, p, c.Ink)) << "nothing drawn at " << p.X << ", " << p.Y;
    }
    // the circle is an ellipse: nothing where a round one of its radius would reach beyond it
    const TVec2 centre = plane(-100, -100, z);
    for (const TVec2& p : {centre + TVec2(0, 20), centre - TVec2(0, 20)})
        EXPECT_FALSE(InkNear(*w, img, p, TInk::Red)) << "a round circle at " << p.X << ", " << p.Y;
    // the text: its ink within its projected box (reading along -x, its 20 high
    // characters 10 high seen from above, hanging below its base line)
    const TVec2 at = plane(-100, -300, z);
    const auto ink = InkIn(*w, img, TARect(at.X - 80, at.Y - 15, at.X + 5, at.Y + 5));
    size_t yellow = 0;
    for (const auto& [p, k] : ink)
        if (k == TInk::Yellow) {
            ++yellow;
            EXPECT_LE(p.Y, at.Y + 1.5) << "above the base line at " << p.X;
            EXPECT_GE(p.Y, at.Y - 11.5) << "taller than the plane leaves it at " << p.X;
            EXPECT_LE(p.X, at.X + 1.5) << "on the wrong side of its start";
        }
    EXPECT_GT(yellow, 30u) << "the text is not where its plane puts it";
}

// A picture of four coloured quarters (red, green below; blue, yellow above)
// and a wipeout beside it in a block, inserted plain, mirrored in x, in y,
// both scales negative, turned and scaled, and scaled unequally: each quarter
// shows its colour where the insertion puts it, and the wipeout's frame
// follows.
TEST_F(ViewerShapes, PicturesAndWipeoutsGoWhereTheInsertPutsThem)
{
    QImage pic(40, 20, QImage::Format_RGB32);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool right = x >= 20, top = y < 10;  // image rows run down
            pic.setPixel(x, y, top ? (right ? qRgb(255, 255, 0) : qRgb(0, 0, 255))
                                   : (right ? qRgb(0, 255, 0) : qRgb(255, 0, 0)));
        }
    const QString png = TestEnv::Root() + QStringLiteral("/quarters.png");
    ASSERT_TRUE(pic.save(png));
    struct TCase {
        const char* Name;
        double X, Y, Sx, Sy, Rot;
    };
    const std::vector<TCase> cases = {
        {"plain", 100, 100, 1, 1, 0},        {"x negative", 300, 100, -1, 1, 0},
        {"y negative", 500, 100, 1, -1, 0},  {"both negative", 200, 300, -1, -1, 0},
        {"turned and scaled", 400, 250, 2, 2, 30}, {"x negative turned", 600, 300, -1.5, 1.5, 60},
        {"unequal", 100, 420, 1.5, 0.75, 0},
    };
    QString script = QStringLiteral(R"(
doc = ezdxf.new('R2010')
msp = doc.modelspace()
for a, b in (((0, 0), (700, 0)), ((700, 0), (700, 500)), ((700, 500), (0, 500)), ((0, 500), (0, 0))):
    msp.add_line(a, b, dxfattribs={'color': 8})
d = doc.add_image_def(filename=sys.argv[2], size_in_pixel=(40, 20))
blk = doc.blocks.new('I')
blk.add_image(d, insert=(0, 0), size_in_units=(40, 20))
blk.add_wipeout([(50, 0), (80, 0), (80, 15), (50, 15)])
)");
    for (const TCase& c : cases)
        script += QStringLiteral("msp.add_blockref('I', (%1, %2), dxfattribs={'xscale': %3, 'yscale': %4, "
                                 "'rotation': %5})\n")
                      .arg(py(c.X), py(c.Y), py(c.Sx), py(c.Sy), py(c.Rot));
    script.replace(QStringLiteral("sys.argv[2]"), QLatin1Char('\'') + png + QLatin1Char('\''));
    const QString file = writeWithEzdxf(QStringLiteral("pictures_in_inserts"), script);
    ASSERT_FALSE(file.isEmpty());
    auto w = Open(file);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TMap m = insertMap(TVec2(c.X, c.Y), c.Sx, c.Sy, c.Rot);
        const double reach = 90 * std::max(std::fabs(c.Sx), std::fabs(c.Sy));
        const QImage img = Zoom(*w, TARect(c.X - reach, c.Y - reach, c.X + reach, c.Y + reach));
        TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_picture_%1").arg(QString::fromLatin1(c.Name).replace(' ', '_')));
        const std::pair<TVec2, TInk> quarters[] = {{TVec2(10, 5), TInk::Red},
                                                   {TVec2(30, 5), TInk::Green},
                                                   {TVec2(10, 15), TInk::Blue},
                                                   {TVec2(30, 15), TInk::Yellow}};
        for (const auto& [p, ink] : quarters) {
            const TVec2 q = m(p);
            EXPECT_TRUE(InkNear(*w, img, q, ink, 1))
                << "the quarter at " << p.X << ", " << p.Y << " of the block is not its colour at " << q.X << ", " << q.Y;
        }
        for (const TVec2& p : {TVec2(65, 0), TVec2(80, 7.5), TVec2(65, 15), TVec2(50, 7.5)}) {
            const TVec2 q = m(p);
            EXPECT_TRUE(InkNear(*w, img, q, TInk::Other)) << "no wipeout frame at " << q.X << ", " << q.Y;
        }
    }
}

// A survey drawing in metres at x 500,000, y 3,000,000 with a small cross
// off the middle of its view: the pointer put over the cross, the wheel
// zooms in 40 steps (past 40 pixels a millimetre), and after every step the
// drawing point under the pointer is the cross's centre within a pixel; the
// picture shows the cross there.
TEST_F(ViewerShapes, WheelZoomKeepsThePointUnderThePointer)
{
    const TVec2 at(500000, 3000000), cross(13.2345, 7.6543);
    const double arm = 0.0003;
    auto line = [](const TVec2& a, const TVec2& b) {
        auto n = [](double v) { return QByteArray::number(v, 'g', 17); };
        return "0\nLINE\n8\n0\n62\n7\n10\n" + n(a.X) + "\n20\n" + n(a.Y) + "\n30\n0\n11\n" + n(b.X) + "\n21\n" + n(b.Y) +
               "\n31\n0\n";
    };
    QByteArray entities = line(at, at + TVec2(20, 0)) + line(at + TVec2(20, 0), at + TVec2(20, 20)) +
                          line(at + TVec2(20, 20), at + TVec2(0, 20)) + line(at + TVec2(0, 20), at);
    const TVec2 c = at + cross;
    entities += line(c - TVec2(arm, 0), c + TVec2(arm, 0)) + line(c - TVec2(0, arm), c + TVec2(0, arm));
    const QString file = viewer_test::writeDxf(TestEnv::Root() + QStringLiteral("/survey_cross.dxf"), entities);
    ASSERT_FALSE(file.isEmpty());
    auto w = Open(file);
    TUGForm* v = w->UGForm();
    // the conversion moves the frame's lower left corner to the origin: the
    // cross at `cross`; the view moved so that it lies under the pointer,
    // the middle of the pixel it points at
    const QPoint p(v->width() / 2 - 230, v->height() / 2 + 140);
    double mx, my, px, py;
    v->ScreenToWorld2D(v->width() / 2.0, v->height() / 2.0, mx, my);
    v->ScreenToWorld2D(p.x() + 0.5, p.y() + 0.5, px, py);
    w->Editor()->SetViewCenter(mx + cross.X - px, my + cross.Y - py);
    auto unitsPerPixel = [&] { return v->ScreenLengthToWorld2D(100) / 100; };
    auto drift = [&] {
        double x, y;
        v->ScreenToWorld2D(p.x() + 0.5, p.y() + 0.5, x, y);
        return std::hypot(x - cross.X, y - cross.Y) / unitsPerPixel();
    };
    ASSERT_LT(drift(), 0.05) << "the cross is not under the pointer to begin with";
    QTest::mouseMove(v, p);
    QTest::mouseClick(v, Qt::MiddleButton, Qt::NoModifier, p);
    QTest::qWait(50);
    auto wheel = [&] {
        QWheelEvent e(QPointF(p), v->mapToGlobal(QPointF(p)), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(v, &e);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !v->Timer()->Enabled(); }, 10000));
        QCoreApplication::processEvents();
    };
    const double fitted = unitsPerPixel();
    double worst = 0;
    for (int step = 1; step <= 40; ++step) {
        wheel();
        const double d = drift();
        worst = std::max(worst, d);
        EXPECT_LE(d, 1.0) << "step " << step << ": the point under the pointer moved " << d << " px";
        if (step >= 30 && step % 5 == 0) {  // where the cross is some pixels wide
            // the cross's ink around the pointer: its middle is the pointer
            v->update();
            QTest::qWait(150);
            const QImage img = v->grabFramebuffer();
            TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_wheel_cross_%1").arg(step));
            const qreal dpr = img.devicePixelRatio();
            const QRgb bg = img.pixel(1, 1);
            double sx = 0, sy = 0;
            int n = 0;
            for (int y = int(p.y() * dpr) - 60; y <= int(p.y() * dpr) + 60; ++y)
                for (int x = int(p.x() * dpr) - 60; x <= int(p.x() * dpr) + 60; ++x)
                    if (img.rect().contains(x, y) && img.pixel(x, y) != bg) {
                        sx += x + 0.5;
                        sy += y + 0.5;
                        ++n;
                    }
            ASSERT_GT(n, 0) << "step " << step << ": no cross near the pointer";
            EXPECT_NEAR(sx / n, (p.x() + 0.5) * dpr, 2 * dpr) << "step " << step;
            EXPECT_NEAR(sy / n, (p.y() + 0.5) * dpr, 2 * dpr) << "step " << step;
        }
    }
    EXPECT_GE(0.001 / unitsPerPixel(), 40) << "zoomed from " << 1 / fitted << " px a unit";
    std::printf("wheel zoom: worst drift %.3f px over 40 steps (%.0f px a millimetre at the end)\n", worst,
                0.001 / unitsPerPixel());
}

namespace {

// The drawing of the line weight rows: a frame (0, 0)-(200, 200) of weight
// 0.00 and lines from x 20 to 180, each at its row's y, its weight given one
// way each: explicitly, by layer, by block, by layer on layer 0 in a block,
// by block through two insertions, the default; polylines by layer and by
// block.
const char* const kWeightRows = R"(
doc = ezdxf.new('R2010')
doc.header['$LWDISPLAY'] = SHOWN
doc.layers.add('W70', lineweight=70)
doc.layers.add('W50', lineweight=50)
msp = doc.modelspace()
msp.add_lwpolyline([(0, 0), (200, 0), (200, 200), (0, 200)], close=True, dxfattribs={'lineweight': 0})
def row(y, **a):
    msp.add_line((20, y), (180, y), dxfattribs=a)
row(190, lineweight=211)
row(180, lineweight=25)
row(160, lineweight=50)
row(140, lineweight=100)
row(120, layer='W70')
bb = doc.blocks.new('BB')
bb.add_line((20, 0), (180, 0), dxfattribs={'lineweight': -2})
msp.add_blockref('BB', (0, 100), dxfattribs={'lineweight': 100})
l0 = doc.blocks.new('L0')
l0.add_line((20, 0), (180, 0), dxfattribs={'layer': '0', 'lineweight': -1})
msp.add_blockref('L0', (0, 80), dxfattribs={'layer': 'W50'})
outer = doc.blocks.new('OUTER')
outer.add_blockref('BB', (0, 0), dxfattribs={'lineweight': -2})
msp.add_blockref('OUTER', (0, 60), dxfattribs={'lineweight': 50})
row(40)
msp.add_lwpolyline([(20, 20), (100, 20), (180, 20)], dxfattribs={'layer': 'W70'})
pb = doc.blocks.new('PB')
pb.add_lwpolyline([(20, 0), (180, 0)], dxfattribs={'lineweight': -2})
msp.add_blockref('PB', (0, 10), dxfattribs={'lineweight': 100})
)";

struct TWeightRow {
    const char* how;
    double y;
    double mm;  // the weight it is shown with
};
const TWeightRow kRows[] = {{"2.11 mm", 190, 2.11},           {"0.25 mm", 180, 0.25},         {"0.50 mm", 160, 0.5},
                            {"1.00 mm", 140, 1.0},          {"by layer 0.70", 120, 0.7},
                            {"by block 1.00", 100, 1.0},    {"layer 0 by its insertion's layer", 80, 0.5},
                            {"by block through two", 60, 0.5}, {"default", 40, 0.25},
                            {"polyline by layer 0.70", 20, 0.7}, {"polyline by block 1.00", 10, 1.0}};

// A CAD program's width of a weight on a screen of 96 pixels an inch.
int WeightPixels(double mm) { return std::max(1, int(std::lround(mm / 25.4 * 96))); }

// The pixel rows each weight row inks in a picture whose ink box is the
// frame: the median over columns across the middle of the line.
std::vector<int> RowThickness(const QImage& img)
{
    const QRgb bg = img.pixel(1, 1);
    QRect frame;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != bg)
                frame |= QRect(x, y, 1, 1);
    std::vector<int> out;
    for (const TWeightRow& r : kRows) {
        const int py = int(frame.bottom() - r.y / 200 * frame.height());
        std::vector<int> counts;
        for (double x = 70; x <= 130; x += 5) {
            const int px = int(frame.left() + x / 200 * frame.width());
            int n = 0;
            for (int y = py - 12; y <= py + 12; ++y)
                n += y >= 0 && y < img.height() && img.pixel(px, y) != bg;
            counts.push_back(n);
        }
        std::nth_element(counts.begin(), counts.begin() + counts.size() / 2, counts.end());
        out.push_back(counts[counts.size() / 2]);
    }
    return out;
}

} // namespace

// With $LWDISPLAY 1 lines show their line weights as a CAD program shows them
// with line weights on: each as many pixels wide as the weight is on a 96 dpi
// screen (0.25 mm one, 0.50 two, 0.70 three, 1.00 four, 2.11 eight), never as
// a width in the drawing's units, whichever way the
// weight is given, in the view, in the package the service derives and in the
// area thumbnail; with $LWDISPLAY 0 every line is a hairline.
TEST_F(ViewerShapes, LineWeightsShowAsACadProgramShowsThemWithLineWeightsOn)
{
    for (const int shown : {1, 0}) {
        SCOPED_TRACE(shown ? "line weights on" : "line weights off");
        const QString file = writeWithEzdxf(QStringLiteral("weights%1").arg(shown),
                                            QString::fromLatin1(kWeightRows).replace(QStringLiteral("SHOWN"),
                                                                                    QString::number(shown)));
        ASSERT_FALSE(file.isEmpty());
        auto want = [&](const TWeightRow& r) { return shown ? WeightPixels(r.mm) : 1; };
        auto check = [&](const QImage& img, const char* where) {
            SCOPED_TRACE(where);
            const std::vector<int> got = RowThickness(img);
            for (size_t i = 0; i < std::size(kRows); ++i)
                EXPECT_EQ(got[i], want(kRows[i])) << kRows[i].how;
        };
        {
            auto w = Open(file);
            TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_weights%1").arg(shown));
            check(w->UGForm()->grabFramebuffer(), "view");
        }
        TOrgDrawCacheDb cache;
        const QString out = TestEnv::Root() + QStringLiteral("/weights-out%1").arg(shown);
        const TDrawingPackageResult r = DeriveDrawingPackage(cache, file, out);
        ASSERT_TRUE(r.Ok) << r.Reason.toStdString();
        {
            auto w = Open(out + QStringLiteral("/QzDwgViewer/") + r.Fingerprint.toUpper() + QStringLiteral(".Pvg"));
            TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_weights%1_pvg").arg(shown));
            check(w->UGForm()->grabFramebuffer(), "package");
        }
        // the area thumbnail as the cache draws it, larger
        TDocument doc;
        TDrawAttrib attrib;
        ASSERT_TRUE(cache.LoadFile(file, &doc, &attrib, false));
        // the whole drawing, where the cache has moved it
        QImage thumb(640, 640, QImage::Format_RGB888);
        TEntityUtils::DrawEntitysBmp(thumb, TGrpEditorEx::DocEntities(&doc), 5, clBlack, 0);
        thumb.save(TestEnv::Root() + QStringLiteral("/weights%1_thumb.png").arg(shown));
        check(thumb, "thumbnail");
    }
}
