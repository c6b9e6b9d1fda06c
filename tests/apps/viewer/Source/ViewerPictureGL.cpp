// Lumetra's OpenGL view of drawings written by ezdxf (cadcorpus.py), measured
// on the picture the user gets: the dash and gap runs of each line type, a
// gradient's colours at both ends, the round end of a filled slot, POINT
// entities and the inline formats of multi-line texts.
#include "FormViewDwg.h"

#include "CADBlock.h"
#include "CADHatch.h"
#include "CADPolyLine.h"
#include "CADTable.h"
#include "DrawIntf.h"
#include "GraphicLib.h"
#include "SelectGrpBox.h"
#include "CADText.h"
#include "CirclePoint.h"
#include "Document.h"
#include "InitialEnv.h"
#include "MemoryLog.h"
#include "Segment.h"
#include "ShxFontDrawManager.h"
#include "GrpEditorEx.h"
#include "TestEnv.h"
#include "UGForm.h"
#include "ViewerTestSupport.h"
#include "WindsorContainer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest/QTest>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

using viewer_test::screenOf;
using viewer_test::waitShown;

// Writes one case of the drawing corpus with ezdxf; version -> file.
std::map<QString, QString> corpus(const QString& name)
{
    const QString dir = TestEnv::Root() + QStringLiteral("/picture_corpus");
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(KORVANE_SOURCE_DIR "/tests/graphics/Source/import/cadcorpus.py"), dir, name});
    std::map<QString, QString> out;
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return out;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (!o.isEmpty())
            out[o.value(QLatin1String("version")).toString()] = o.value(QLatin1String("file")).toString();
    }
    return out;
}

bool ezdxfThere()
{
    static const bool there = [] {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import ezdxf")});
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }();
    return there;
}

// The drawing of the view's file as the viewer converts it (moved to the
// origin), read again: the view keeps only what it drew.
QString& shownFile()
{
    static QString file;  // set by the fixture's Open
    return file;
}

std::vector<TEntity*> entitiesOf(TFormViewDwg&)
{
    static std::map<QString, std::unique_ptr<TDocument>> docs;
    std::unique_ptr<TDocument>& doc = docs[shownFile()];
    if (!doc) {
        doc = std::make_unique<TDocument>();
        try {
            if (auto conv = GlobalContainer()->ResolveAs<ICADConverter>())
                conv->TransFromDWG(shownFile(), doc.get(), false, true);
        } catch (const std::exception&) {
            doc->Clear();  // the caller skips what it cannot check
        }
    }
    return TGrpEditorEx::DocEntities(doc.get());
}

double unitsPerPixel(TFormViewDwg& w) { return w.UGForm()->ScreenLengthToWorld2D(100) / 100; }

bool lit(QRgb c, QRgb bg)
{
    return std::abs(qRed(c) - qRed(bg)) + std::abs(qGreen(c) - qGreen(bg)) + std::abs(qBlue(c) - qBlue(bg)) > 90;
}

struct TRuns {
    std::vector<double> On, Off;  // whole runs only, in pixels
};

// The whole lit and dark runs of samples taken one pixel apart: the first and
// the last may be cut, so they are left out.
TRuns splitRuns(const std::vector<bool>& on)
{
    TRuns r;
    size_t i = 0;
    while (i < on.size() && on[i] == on[0])
        ++i;
    while (i < on.size()) {
        size_t j = i;
        while (j < on.size() && on[j] == on[i])
            ++j;
        if (j == on.size())
            break;
        (on[i] ? r.On : r.Off).push_back(double(j - i));
        i = j;
    }
    return r;
}

// The lit and dark runs along the drawing segment a-b on the view's picture
// (each sample lit when a pixel within one of it across the line is).
TRuns runsAlong(TFormViewDwg& w, const QImage& img, const TVec2& a, const TVec2& b)
{
    const qreal dpr = img.devicePixelRatio();
    const QPoint sa = screenOf(w, a), sb = screenOf(w, b);
    const double ax = sa.x() * dpr, ay = sa.y() * dpr, bx = sb.x() * dpr, by = sb.y() * dpr;
    const double len = std::hypot(bx - ax, by - ay);
    const QRgb bg = img.pixel(1, 1);
    const double nx = -(by - ay) / len, ny = (bx - ax) / len;
    std::vector<bool> on;
    for (double t = 0; t <= len; t += 1) {
        const double x = ax + (bx - ax) * t / len, y = ay + (by - ay) * t / len;
        bool any = false;
        for (int k = -1; k <= 1 && !any; ++k) {
            const int px = int(std::floor(x + k * nx)), py = int(std::floor(y + k * ny));
            any = img.rect().contains(px, py) && lit(img.pixel(px, py), bg);
        }
        on.push_back(any);
    }
    return splitRuns(on);
}

// Every run is one of the pattern's dashes (a dot: at most 3 pixels) or gaps
// within 20 % (at least 2 pixels for rasterising), and the runs keep coming
// all along: at least as many as the pattern gives in the length measured.
void expectPattern(const TRuns& r, const std::vector<double>& pattern, double scale, double pxPerUnit,
                   double measured)
{
    std::vector<double> dashes, gaps;
    double period = 0;
    for (double d : pattern) {
        (d >= 0 ? dashes : gaps).push_back(std::fabs(d) * scale * pxPerUnit);
        period += std::fabs(d) * scale * pxPerUnit;
    }
    auto near = [](double got, const std::vector<double>& want, bool dot) {
        for (double w : want) {
            if (w == 0 && dot && got <= 3)
                return true;
            if (std::fabs(got - w) <= std::max(0.2 * w, 2.0))
                return true;
        }
        return false;
    };
    ASSERT_FALSE(r.On.empty()) << "no dash at all";
    ASSERT_FALSE(r.Off.empty()) << "drawn solid";
    for (double on : r.On)
        EXPECT_TRUE(near(on, dashes, true)) << "dash of " << on << " px; period " << period << " px";
    for (double off : r.Off)
        EXPECT_TRUE(near(off, gaps, false)) << "gap of " << off << " px; period " << period << " px";
    const double periods = measured / period;
    EXPECT_GE(double(r.Off.size()), (periods - 2) * double(gaps.size())) << periods << " periods";
}

// The converted drawing's segment that started at the drawing's point p (the
// converter moves the drawing to the origin): its start now.
TVec2 movedBy(TFormViewDwg& w, const QString& layer, const TVec2& end)
{
    for (TEntity* e : entitiesOf(w))
        if (auto* s = dynamic_cast<TSegment*>(e))
            if (s->LayerName() == layer && std::fabs((s->EndPoint() - s->startPoint()).Length() - end.Length()) < 1e-6)
                return s->startPoint();
    QStringList seen;
    for (TEntity* e : entitiesOf(w))
        seen << e->ClassName() + QLatin1Char(':') + e->LayerName();
    ADD_FAILURE() << "no line on " << layer.toStdString() << " among " << seen.join(' ').left(600).toStdString();
    return TVec2(0, 0);
}

class ViewerPicture : public ::testing::Test {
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
        shownFile() = file;
        auto w = std::make_unique<TFormViewDwg>(file);
        w->resize(1200, 900);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get(), 60000));
        EXPECT_TRUE(waitShown(*w, 120000)) << Log->Lines().join('\n').toStdString();
        QTest::qWait(200);
        return w;
    }
    void Zoom(TFormViewDwg& w, const TARect& r)
    {
        w.Editor()->SetViewWindow(r, 1.0, true, true);
        w.UGForm()->update();
        QTest::qWait(150);
    }
    std::shared_ptr<TMemoryLog> Log;
};

} // namespace

// DASHED at $LTSCALE 4: dashes of 5.08 units and gaps of 1.016, fitted and zoomed in.
TEST_F(ViewerPicture, ADashedLineShowsItsDashesAtEveryZoom)
{
    for (const auto& [ver, file] : corpus(QStringLiteral("dashedline"))) {
        SCOPED_TRACE(ver.toStdString());
        auto w = Open(file);
        const TVec2 o(0, 0);  // the line starts at the drawing's lower left corner
        struct TZoom {
            const char* Name;
            TARect View;  // empty: as opened
        };
        const TZoom zooms[] = {{"fitted", TARect()},
                               {"in4", TARect(o.X + 40, o.Y - 25, o.X + 90, o.Y + 25)},
                               {"in16", TARect(o.X + 50, o.Y - 6, o.X + 62, o.Y + 6)}};
        for (const TZoom& z : zooms) {
            SCOPED_TRACE(z.Name);
            if (z.View.Width() > 0)
                Zoom(*w, z.View);
            const QImage img = w->UGForm()->grabFramebuffer();
            TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_dashed_%1_%2").arg(ver, QLatin1String(z.Name)));
            const double ppu = img.devicePixelRatio() / unitsPerPixel(*w);
            // along the part of the line in view
            const double x0 = std::max(o.X + 5, z.View.Width() > 0 ? z.View.X1() : o.X);
            const double x1 = std::min(o.X + 195, z.View.Width() > 0 ? z.View.X2() : o.X + 200);
            const TRuns r = runsAlong(*w, img, TVec2(x0, o.Y), TVec2(x1, o.Y));
            expectPattern(r, {1.27, -0.254}, 4, ppu, (x1 - x0) * ppu);
        }
    }
}

// Each line type by layer ($LTSCALE 2) and by entity (its own scale 0.5 on top),
// on lines, a polyline and a circle.
TEST_F(ViewerPicture, EveryLineTypeShowsItsPattern)
{
    struct TType {
        const char* Name;
        std::vector<double> Pattern;  // as ezdxf writes them (metric), at scale 1
    };
    const TType types[] = {
        {"CENTER", {3.175, -0.635, 0.635, -0.635}}, {"DASHED", {1.27, -0.254}},
        {"DASHDOT", {2.54, -0.508, 0, -0.508}},     {"DOT", {0, -0.508}},
        {"HIDDEN", {0.635, -0.3175}},               {"PHANTOM", {3.175, -0.635, 0.635, -0.635, 0.635, -0.635}},
    };
    for (const auto& [ver, file] : corpus(QStringLiteral("linetypes"))) {
        SCOPED_TRACE(ver.toStdString());
        auto w = Open(file);
        // the converter moves the lower left corner (0, -30) to the origin: the CENTER layer line at y 0
        const TVec2 o(0, 30);
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(types[i].Name);
            const double y = o.Y + 10 * i;
            // 24 units of both lines: the finest gap shows some 10 pixels
            Zoom(*w, TARect(o.X + 30, y - 10, o.X + 54, y + 14));
            const QImage img = w->UGForm()->grabFramebuffer();
            const double ppu = img.devicePixelRatio() / unitsPerPixel(*w);
            // R12 has no scale of the entity's own
            for (const auto& [line, scale] : {std::pair{0.0, 2.0}, std::pair{4.0, ver == QLatin1String("12") ? 2.0 : 1.0}}) {
                SCOPED_TRACE(line == 0 ? "by layer" : "by entity");
                const TRuns r = runsAlong(*w, img, TVec2(o.X + 30.5, y + line), TVec2(o.X + 53.5, y + line));
                expectPattern(r, types[i].Pattern, scale, ppu, 23 * ppu);
            }
            if (i == 0)
                TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_linetypes_center_%1").arg(ver));
        }
        // the circle (DASHED by entity at $LTSCALE 2) for the eye
        const TVec2 c(o.X + 160, o.Y + 25);
        Zoom(*w, TARect(c.X - 22, c.Y - 22, c.X + 22, c.Y + 22));
        TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_linetypes_circle_%1").arg(ver));
        // the polyline: HIDDEN by entity at $LTSCALE 2, along its first piece
        {
            SCOPED_TRACE("polyline");
            const TVec2 p(o.X, o.Y - 30);
            Zoom(*w, TARect(p.X + 10, p.Y - 5, p.X + 22, p.Y + 5));
            const QImage img = w->UGForm()->grabFramebuffer();
            const double ppu = img.devicePixelRatio() / unitsPerPixel(*w);
            const TRuns r = runsAlong(*w, img, TVec2(p.X + 10.5, p.Y), TVec2(p.X + 21.5, p.Y));
            expectPattern(r, {0.635, -0.3175}, 2, ppu, 11 * ppu);
        }
    }
}

namespace {

// Mean colour of the view's pixels within 3 of drawing point p.
QColor colourNear(TFormViewDwg& w, const QImage& img, const TVec2& p)
{
    const qreal dpr = img.devicePixelRatio();
    const QPoint s = screenOf(w, p);
    int r = 0, g = 0, b = 0, n = 0;
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            const int px = int(s.x() * dpr) + dx, py = int(s.y() * dpr) + dy;
            if (!img.rect().contains(px, py))
                continue;
            const QRgb c = img.pixel(px, py);
            r += qRed(c);
            g += qGreen(c);
            b += qBlue(c);
            ++n;
        }
    return n ? QColor(r / n, g / n, b / n) : QColor();
}

} // namespace

// A gradient from red to blue along x: red at its left end, blue at its right,
// a mix between.
TEST_F(ViewerPicture, AGradientRunsFromItsFirstColourToItsSecond)
{
    const auto files = corpus(QStringLiteral("gradslot"));
    ASSERT_TRUE(files.count(QStringLiteral("2018")));
    auto w = Open(files.at(QStringLiteral("2018")));
    // the slot's round left end reaches x -20: the gradient's box starts at (20, 0) once moved
    const TVec2 o(20, 0);
    Zoom(*w, TARect(o.X - 5, o.Y - 5, o.X + 105, o.Y + 45));
    const QImage img = w->UGForm()->grabFramebuffer();
    TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_gradient"));
    const QColor left = colourNear(*w, img, TVec2(o.X + 2, o.Y + 20));
    const QColor mid = colourNear(*w, img, TVec2(o.X + 50, o.Y + 20));
    const QColor right = colourNear(*w, img, TVec2(o.X + 98, o.Y + 20));
    EXPECT_GT(left.red(), 170) << left.name().toStdString();  // fills are drawn at alpha 200
    EXPECT_LT(left.blue(), 40) << left.name().toStdString();
    EXPECT_GT(right.blue(), 170) << right.name().toStdString();
    EXPECT_LT(right.red(), 40) << right.name().toStdString();
    EXPECT_NEAR(mid.red(), 128, 30) << mid.name().toStdString();
    EXPECT_NEAR(mid.blue(), 128, 30) << mid.name().toStdString();
}

// The slot's round ends are as round as an arc of their size: zoomed in till
// the radius is some 2000 pixels, the fill's edge keeps within 1.5 pixels of it.
TEST_F(ViewerPicture, AHatchsRoundEndIsRound)
{
    for (const auto& [ver, file] : corpus(QStringLiteral("gradslot"))) {
        SCOPED_TRACE(ver.toStdString());
        auto w = Open(file);
        // the slot's right end's centre, (80, 80) of the drawing, once its lower left corner is the origin
        const TVec2 c(100, ver == QLatin1String("2018") ? 80 : 20);
        // its chords, where the conversion can be read again here
        TFill* slot = nullptr;
        for (TEntity* e : entitiesOf(*w))
            if (auto* f = dynamic_cast<TFill*>(e); f && std::fabs(f->Range().Width() - 120) < 1e-6)
                slot = f;
        if (slot) {
            int onArc = 0;
            for (int i = 0; i < slot->VertexCnt(); ++i) {
                const TVec2 p = slot->GetPos(i);
                onArc += p.X > c.X + 1e-9 && std::fabs((p - c).Length() - 20) < 1e-6;
            }
            EXPECT_GE(onArc + 1, 48) << "chords on the half circle";
        }
        // the outer part of the round end, its radius some 2000 pixels
        Zoom(*w, TARect(c.X + 12, c.Y - 8, c.X + 22, c.Y + 8));
        const QImage img = w->UGForm()->grabFramebuffer();
        TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_slot_end_%1").arg(ver));
        const qreal dpr = img.devicePixelRatio();
        const QPoint sc = screenOf(*w, c);
        const double rpx = 20 / unitsPerPixel(*w) * dpr;
        // the top left corner lies on the filled slot: the background from beyond its end
        const QRgb bg = img.pixel(img.width() - 2, 1);
        double worst = 0;
        int rays = 0;
        for (double deg = -20; deg <= 20; deg += 0.25) {
            const double a = deg * M_PI / 180;
            // the last lit pixel going out along the ray
            double edge = -1;
            for (double d = 0.9 * rpx; d < 1.1 * rpx; d += 0.25) {
                const int px = int(std::floor(sc.x() * dpr + d * std::cos(a)));
                const int py = int(std::floor(sc.y() * dpr - d * std::sin(a)));
                if (img.rect().contains(px, py) && lit(img.pixel(px, py), bg))
                    edge = d;
            }
            if (edge < 0)
                continue;
            ++rays;
            worst = std::max(worst, std::fabs(edge - rpx));
        }
        EXPECT_GT(rays, 100);
        EXPECT_LE(worst, 1.5) << "radius " << rpx << " px";
    }
}

// POINT entities reach the view as a dot of their colour.
TEST_F(ViewerPicture, PointsAreDrawn)
{
    for (const auto& [ver, file] : corpus(QStringLiteral("mirrorattr"))) {
        SCOPED_TRACE(ver.toStdString());
        auto w = Open(file);
        std::vector<TVec2> points;
        for (TEntity* e : entitiesOf(*w))
            if (auto* p = dynamic_cast<TPointFigure*>(e))
                points.push_back(p->Point());
        if (points.empty() && ver != QLatin1String("12"))
            continue;  // the conversion could not be read again here
        ASSERT_EQ(points.size(), 2u);
        EXPECT_NEAR(std::fabs(points[0].X - points[1].X), 40, 1e-9);
        const QImage img = w->UGForm()->grabFramebuffer();
        TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_points_%1").arg(ver));
        const qreal dpr = img.devicePixelRatio();
        for (const TVec2& p : points) {
            const QPoint s = screenOf(*w, p);
            int red = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const int px = int(s.x() * dpr) + dx, py = int(s.y() * dpr) + dy;
                    const QColor c = img.rect().contains(px, py) ? img.pixelColor(px, py) : QColor();
                    red += c.red() > 150 && c.green() < 90 && c.blue() < 90;
                }
            EXPECT_GE(red, 1) << p.X << "," << p.Y;
        }
    }
}

// An insert mirrored in x or in y shows its attribute as the mirror image of
// the block's text, as the block's own geometry is: read back in the block's
// coordinates (x along the text, y up from the block's line), the lit pixels
// of "HEL" stand above the line, and the far end of the text (the L) is its
// foot, near the baseline.
TEST_F(ViewerPicture, MirroredInsertsShowTheirAttributesMirrored)
{
    for (const auto& [ver, file] : corpus(QStringLiteral("mirrorattr"))) {
        SCOPED_TRACE(ver.toStdString());
        auto w = Open(file);
        std::vector<TBlockReference*> refs;
        for (TEntity* e : entitiesOf(*w))
            if (auto* r = dynamic_cast<TBlockReference*>(e))
                refs.push_back(r);
        if (refs.empty() && ver != QLatin1String("12"))
            continue;  // the conversion could not be read again here
        ASSERT_EQ(refs.size(), 3u);
        const QImage img = w->UGForm()->grabFramebuffer();
        TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_mirrorattr_%1").arg(ver));
        const qreal dpr = img.devicePixelRatio();
        const QRgb bg = img.pixel(1, 1);
        // pixels per unit and the pixel of the origin (the view is not turned)
        const QPoint s0 = screenOf(*w, TVec2(0, 0)), s1 = screenOf(*w, TVec2(100, 100));
        const double kx = (s1.x() - s0.x()) * dpr / 100, ky = (s1.y() - s0.y()) * dpr / 100;
        ASSERT_GT(kx, 3);
        for (TBlockReference* r : refs) {
            const TVec2 at = r->Position();
            const double sx = r->XScale() < 0 ? -1 : 1, sy = r->YScale() < 0 ? -1 : 1;
            SCOPED_TRACE(testing::Message() << "insert scaled " << sx << "," << sy);
            std::vector<TVec2> lit;  // in the block's coordinates
            for (int py = int(s0.y() * dpr + (at.Y + 12) * ky); py <= int(s0.y() * dpr + (at.Y - 12) * ky); ++py)
                for (int px = int(s0.x() * dpr + (at.X - 30) * kx); px <= int(s0.x() * dpr + (at.X + 30) * kx);
                     ++px) {
                    if (!img.rect().contains(px, py) || !::lit(img.pixel(px, py), bg))
                        continue;
                    const TVec2 b(((px + 0.5 - s0.x() * dpr) / kx - at.X) * sx,
                                  ((py + 0.5 - s0.y() * dpr) / ky - at.Y) * sy);
                    if (std::fabs(b.Y) > 1 && b.X > -15 && b.X < 25)  // not the block's line
                        lit.push_back(b);
                }
            ASSERT_GT(lit.size(), 30u);
            size_t above = 0;
            double x0 = 1e9, x1 = -1e9;
            for (const TVec2& b : lit) {
                above += b.Y > 1.5 && b.Y < 8;
                x0 = std::min(x0, b.X);
                x1 = std::max(x1, b.X);
            }
            EXPECT_GE(double(above), 0.95 * double(lit.size())) << "the text is not above its line";
            EXPECT_GT(x0, -1.0) << "the text does not start at the insertion";
            // the last eighth of the text along its reading direction: the L's foot
            double foot = 0;
            int n = 0;
            for (const TVec2& b : lit)
                if (b.X >= x1 - (x1 - x0) / 8) {
                    foot += b.Y;
                    ++n;
                }
            ASSERT_GT(n, 0);
            EXPECT_LT(foot / n, 3.5) << "the text's end stands " << foot / n << " above its line";
        }
    }
}

// The sheets' areas, as the thumbnail strip lists them.
static std::vector<TModelArea*> thumbnailAreas(TFormViewDwg& w)
{
    std::vector<TModelArea*> out;
    TSelectGrpBox* box = w.SelGroBox();
    if (!box || !box->GrpLib() || !w.DrawAttrib())
        return out;
    IGraphicLib* lib = box->GrpLib().get();
    for (int i = 0; i < lib->Count(); ++i)
        out.push_back(w.DrawAttrib()->Areas()->FindById(lib->GetItems(i)->Id()));
    return out;
}

// Three sheets drawn left to right: the thumbnail strip lists them in that order.
TEST_F(ViewerPicture, SheetThumbnailsFollowTheDrawingsOrder)
{
    for (const auto& [ver, file] : corpus(QStringLiteral("sheets"))) {
        SCOPED_TRACE(ver.toStdString());
        auto w = Open(file);
        TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_sheets_%1").arg(ver));
        const std::vector<TModelArea*> areas = thumbnailAreas(*w);
        ASSERT_EQ(areas.size(), 3u);
        QStringList order;
        for (TModelArea* a : areas) {
            ASSERT_TRUE(a);
            order << QString::number(a->Range.X1(), 'f', 0) + QLatin1Char(':') + a->Title;
        }
        for (size_t i = 1; i < areas.size(); ++i)
            EXPECT_LT(areas[i - 1]->Range.X1(), areas[i]->Range.X1()) << order.join(' ').toStdString();
    }
}

// At the overview of the three sheets the inner borders' wide polylines (50
// units) are narrower than a pixel; every edge of every border still shows
// along its whole length.
TEST_F(ViewerPicture, BordersNarrowerThanAPixelKeepEveryEdge)
{
    for (const auto& [ver, file] : corpus(QStringLiteral("sheets"))) {
        SCOPED_TRACE(ver.toStdString());
        auto w = Open(file);
        const QImage img = w->UGForm()->grabFramebuffer();
        TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_borders_%1").arg(ver));
        const double ppu = img.devicePixelRatio() / unitsPerPixel(*w);
        ASSERT_LT(50 * ppu, 0.7) << "the border is not below a pixel wide";
        const std::vector<TModelArea*> areas = thumbnailAreas(*w);
        ASSERT_EQ(areas.size(), 3u);
        const qreal dpr = img.devicePixelRatio();
        const QRgb bg = img.pixel(1, 1);
        for (TModelArea* a : areas) {
            ASSERT_TRUE(a);
            // the frame is the area; the border runs 1000 inside it
            const double x0 = a->Range.X1() + 1000, y0 = a->Range.Y1() + 1000;
            const double x1 = a->Range.X2() - 1000, y1 = a->Range.Y2() - 1000;
            const TVec2 corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
            for (int k = 0; k < 4; ++k) {
                SCOPED_TRACE(testing::Message() << "edge " << k << " of the sheet at " << a->Range.X1());
                const QPoint pa = screenOf(*w, corners[k]), pb = screenOf(*w, corners[(k + 1) % 4]);
                const double ax = pa.x() * dpr, ay = pa.y() * dpr, bx = pb.x() * dpr, by = pb.y() * dpr;
                const double len = std::hypot(bx - ax, by - ay);
                ASSERT_GT(len, 50);
                int dark = 0, longest = 0, run = 0;
                // along the edge, short of the corners
                for (double t = 3; t <= len - 3; t += 1) {
                    const double x = ax + (bx - ax) * t / len, y = ay + (by - ay) * t / len;
                    bool any = false;
                    for (int dy = -1; dy <= 1 && !any; ++dy)
                        for (int dx = -1; dx <= 1 && !any; ++dx) {
                            const int px = int(std::floor(x)) + dx, py = int(std::floor(y)) + dy;
                            any = img.rect().contains(px, py) && lit(img.pixel(px, py), bg);
                        }
                    run = any ? 0 : run + 1;
                    dark += !any;
                    longest = std::max(longest, run);
                }
                EXPECT_EQ(dark, 0) << "longest gap " << longest << " px of " << len;
            }
        }
    }
}

// Gradients by kind, red to blue: a sphere blue at its centre and red in its
// corners, a cylinder red at both sides and blue along its middle, an inverted
// sphere red at its centre, and one colour, red, running to its tint (white).
TEST_F(ViewerPicture, GradientsAreLaidAsTheirKindSays)
{
    const auto files = corpus(QStringLiteral("gradkinds"));
    ASSERT_TRUE(files.count(QStringLiteral("2018")));
    auto w = Open(files.at(QStringLiteral("2018")));
    const QImage img = w->UGForm()->grabFramebuffer();
    TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_gradient_kinds"));
    // the drawing starts at (0, 0) (the sphere's lower left corner)
    const struct {
        const char* Where;
        TVec2 At;
        bool Blue;  // else red (or white: see below)
    } probes[] = {
        {"sphere centre", {5000, 5000}, true},
        {"sphere corner", {200, 200}, false},
        {"sphere far corner", {9800, 9800}, false},
        {"cylinder left", {12200, 2000}, false},
        {"cylinder middle", {17000, 2000}, true},
        {"cylinder right", {21800, 2000}, false},
        {"inverted sphere centre", {14000, 8000}, false},
        {"inverted sphere corner", {12200, 6200}, true},
        {"one colour start", {200, 14000}, false},
    };
    for (const auto& p : probes) {
        const QColor c = colourNear(*w, img, p.At);
        if (p.Blue) {
            EXPECT_GT(c.blue(), 150) << p.Where << " " << c.name().toStdString();
            EXPECT_LT(c.red(), 60) << p.Where << " " << c.name().toStdString();
        } else {
            EXPECT_GT(c.red(), 150) << p.Where << " " << c.name().toStdString();
            EXPECT_LT(c.blue(), 60) << p.Where << " " << c.name().toStdString();
        }
    }
    // its end: white, nothing of the unused second colour's blue over its red
    const QColor end = colourNear(*w, img, TVec2(9800, 14000));
    EXPECT_GT(end.red(), 170) << end.name().toStdString();
    EXPECT_GT(end.green(), 150) << end.name().toStdString();
    EXPECT_GT(end.blue(), 150) << end.name().toStdString();
    EXPECT_NEAR(end.green(), end.blue(), 30) << end.name().toStdString();
}
namespace {

// The converted drawing's multi-line text whose plain text is text (and whose
// formatted text holds formats, when asked); nil when there is none.
TMText* mtextOf(TFormViewDwg& w, const QString& text, const QString& formats = QString())
{
    for (TEntity* e : entitiesOf(w))
        if (auto* m = dynamic_cast<TMText*>(e); m && m->Text() == text && m->FormattedText().contains(formats))
            return m;
    return nullptr;
}

// The drawn advance of a text in the style's fonts at height h.
double advanceOf(const QString& text, double h)
{
    return MeasureTextAdvance(text, QStringLiteral("txt"), QStringLiteral("hztxt"), h);
}

// Lit pixels of the view between the drawing points a (lower left) and b (upper right).
struct TInk {
    QRect Box;                  // screen pixels
    std::vector<int> RowCounts; // per pixel row of Box, top down
};
TInk inkIn(TFormViewDwg& w, const QImage& img, const TVec2& a, const TVec2& b)
{
    const qreal dpr = img.devicePixelRatio();
    const QPoint sa = screenOf(w, a), sb = screenOf(w, b);
    const QRect area = QRect(QPoint(int(sa.x() * dpr), int(sb.y() * dpr)), QPoint(int(sb.x() * dpr), int(sa.y() * dpr)))
                           .intersected(img.rect());
    const QRgb bg = img.pixel(1, 1);
    int l = area.right() + 1, r = -1, t = area.bottom() + 1, bt = -1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (lit(img.pixel(x, y), bg)) {
                l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), bt = std::max(bt, y);
            }
    TInk ink;
    if (r < 0)
        return ink;
    ink.Box = QRect(QPoint(l, t), QPoint(r, bt));
    for (int y = t; y <= bt; ++y) {
        int n = 0;
        for (int x = l; x <= r; ++x)
            n += lit(img.pixel(x, y), bg);
        ink.RowCounts.push_back(n);
    }
    return ink;
}

} // namespace

// A multi-line text's pieces in Lumetra's view: the coloured ones in their
// colour and nowhere else, one twice as tall, a line under one, and a stacked
// fraction one part over the other across a bar, narrower than written inline.
TEST_F(ViewerPicture, MultiLineTextPiecesShowTheirInlineFormats)
{
    for (const auto& [ver, file] : corpus(QStringLiteral("mtextformat"))) {
        SCOPED_TRACE(ver.toStdString());
        auto w = Open(file);
        const double h = 5;
        TMText* colours = mtextOf(*w, QStringLiteral("AAAARRRRAAAAOOOOAAAA"));
        TMText* heights = mtextOf(*w, QStringLiteral("HHHHHHHHHH"));
        TMText* lines = mtextOf(*w, QStringLiteral("AAUNDERAA OVERAA"));
        TMText* stack = mtextOf(*w, QStringLiteral("1/2"), QStringLiteral("\\S1/2;"));
        TMText* written = nullptr;
        for (TMText* m : {colours, heights, lines, stack})
            ASSERT_TRUE(m) << "the conversion read again";
        for (TEntity* e : entitiesOf(*w))
            if (auto* m = dynamic_cast<TMText*>(e);
                m && m->Text() == QLatin1String("1/2") && m->FormattedText().isEmpty())
                written = m;
        ASSERT_TRUE(written);
        {
            SCOPED_TRACE("colours");
            const TVec2 at = colours->InsertPoint();
            Zoom(*w, TARect(at.X - 5, at.Y - 25, at.X + 105, at.Y + 15));
            const QImage img = w->UGForm()->grabFramebuffer();
            TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_mtext_colours_%1").arg(ver));
            const qreal dpr = img.devicePixelRatio();
            auto sx = [&](double x) { return screenOf(*w, TVec2(x, at.Y)).x() * dpr; };
            const double r0 = sx(at.X + advanceOf(QStringLiteral("AAAA"), h)),
                         r1 = sx(at.X + advanceOf(QStringLiteral("AAAARRRR"), h));
            const double o0 = sx(at.X + advanceOf(QStringLiteral("AAAARRRRAAAA"), h)),
                         o1 = sx(at.X + advanceOf(QStringLiteral("AAAARRRRAAAAOOOO"), h));
            int redIn = 0, redOut = 0, orangeIn = 0, orangeOut = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    const QColor c = img.pixelColor(x, y);
                    const bool red = c.red() > 150 && c.green() < 70 && c.blue() < 70;
                    const bool orange = c.red() > 150 && c.green() > 80 && c.green() < 180 && c.blue() < 70;
                    if (red)
                        (x >= r0 - 2 && x <= r1 + 2 ? redIn : redOut)++;
                    if (orange)
                        (x >= o0 - 2 && x <= o1 + 2 ? orangeIn : orangeOut)++;
                }
            EXPECT_GT(redIn, 100);
            EXPECT_EQ(redOut, 0);
            EXPECT_GT(orangeIn, 100);
            EXPECT_EQ(orangeOut, 0);
        }
        {
            SCOPED_TRACE("heights");
            const TVec2 at = heights->InsertPoint();
            Zoom(*w, TARect(at.X - 5, at.Y - 30, at.X + 65, at.Y + 10));
            const QImage img = w->UGForm()->grabFramebuffer();
            TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_mtext_heights_%1").arg(ver));
            const double a = advanceOf(QStringLiteral("HH"), h);
            const TInk first = inkIn(*w, img, TVec2(at.X + 0.1 * a, at.Y - 20), TVec2(at.X + 0.9 * a, at.Y + 5));
            const TInk twice = inkIn(*w, img, TVec2(at.X + 1.1 * a, at.Y - 20), TVec2(at.X + 2.9 * a, at.Y + 5));
            ASSERT_GT(first.Box.height(), 5);
            EXPECT_NEAR(double(twice.Box.height()) / first.Box.height(), 2, 0.12) << "cap heights in pixels";
            EXPECT_NEAR(twice.Box.bottom(), first.Box.bottom(), 1.5) << "one base line";
        }
        {
            SCOPED_TRACE("underline");
            const TVec2 at = lines->InsertPoint();
            Zoom(*w, TARect(at.X - 5, at.Y - 25, at.X + 85, at.Y + 15));
            const QImage img = w->UGForm()->grabFramebuffer();
            TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_mtext_lines_%1").arg(ver));
            const double u0 = at.X + advanceOf(QStringLiteral("AA"), h) + 0.1 * h;
            const double u1 = at.X + advanceOf(QStringLiteral("AAUNDER"), h) - 0.1 * h;
            // below the base line (a text height under the top) under UNDER: one row lit all along
            const TInk under = inkIn(*w, img, TVec2(u0, at.Y - h - 0.45 * h), TVec2(u1, at.Y - h - 0.05 * h));
            const int widest =
                under.RowCounts.empty() ? 0 : *std::max_element(under.RowCounts.begin(), under.RowCounts.end());
            const double span =
                (screenOf(*w, TVec2(u1, 0)).x() - screenOf(*w, TVec2(u0, 0)).x()) * img.devicePixelRatio();
            EXPECT_GT(widest, 0.9 * span) << "a line under the piece";
        }
        {
            SCOPED_TRACE("stack");
            auto inkOfText = [&](TMText* m, const char* name) {
                const TVec2 at = m->InsertPoint();
                Zoom(*w, TARect(at.X - 3, at.Y - 12, at.X + 17, at.Y + 3));
                const QImage img = w->UGForm()->grabFramebuffer();
                TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_mtext_%1_%2").arg(QLatin1String(name), ver));
                return inkIn(*w, img, TVec2(at.X - 3, at.Y - 12), TVec2(at.X + 17, at.Y + 3));
            };
            const TInk s = inkOfText(stack, "stack"), inl = inkOfText(written, "inline");
            ASSERT_FALSE(s.RowCounts.empty());
            ASSERT_FALSE(inl.RowCounts.empty());
            EXPECT_LT(s.Box.width(), 0.7 * inl.Box.width()) << "narrower than 1/2 inline";
            // a bar across the middle third with ink above and below it
            const int n = int(s.RowCounts.size());
            int bar = -1;
            for (int i = n / 3; i < 2 * n / 3; ++i)
                if (s.RowCounts[size_t(i)] >= 0.8 * s.Box.width())
                    bar = i;
            ASSERT_GE(bar, 0) << "a bar";
            int above = 0, below = 0;
            for (int i = 0; i < bar - 2; ++i)
                above += s.RowCounts[size_t(i)];
            for (int i = bar + 3; i < n; ++i)
                below += s.RowCounts[size_t(i)];
            EXPECT_GT(above, 10) << "the numerator over the bar";
            EXPECT_GT(below, 10) << "the denominator under it";
        }
    }
}

// The GAS line type (dashes of 5, "GAS" 1 high in the gaps of 4.5) in Lumetra's
// view, zoomed in on two repeats: the text's ink in each gap, about the line,
// and nothing but the line over the dashes.
TEST_F(ViewerPicture, ALineTypesTextStandsInItsGaps)
{
    for (const auto& [ver, file] : corpus(QStringLiteral("gasline"))) {
        SCOPED_TRACE(ver.toStdString());
        auto w = Open(file);
        const TVec2 o = movedBy(*w, QStringLiteral("0"), TVec2(190, 0));
        const double period = 9.5;
        Zoom(*w, TARect(o.X + 2 * period - 1, o.Y - 6, o.X + 4 * period + 1, o.Y + 6));
        const QImage img = w->UGForm()->grabFramebuffer();
        TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_gasline_%1").arg(ver));
        const double ppu = img.devicePixelRatio() / unitsPerPixel(*w);
        ASSERT_GT(ppu, 15);
        for (int k = 2; k < 4; ++k) {
            SCOPED_TRACE(k);
            const double x = o.X + k * period;
            const TInk gas = inkIn(*w, img, TVec2(x + 5.2, o.Y - 2), TVec2(x + 9.3, o.Y + 2));
            ASSERT_FALSE(gas.RowCounts.empty()) << "no text in the gap";
            EXPECT_NEAR(gas.Box.height() / ppu, 1, 0.25) << "the text 1 high";
            EXPECT_GT(gas.Box.width() / ppu, 1.2) << "three letters";
            const TInk above = inkIn(*w, img, TVec2(x + 0.3, o.Y + 0.25), TVec2(x + 4.7, o.Y + 2));
            const TInk below = inkIn(*w, img, TVec2(x + 0.3, o.Y - 2), TVec2(x + 4.7, o.Y - 0.25));
            EXPECT_TRUE(above.RowCounts.empty() && below.RowCounts.empty()) << "only the line over the dash";
        }
    }
}

namespace {

// The drawing's (0, 0), where the corpus puts the start of its 700 long line on
// layer ANCHOR, in the view's coordinates (the converter moves the drawing).
TVec2 anchorOf(TFormViewDwg& w) { return movedBy(w, QStringLiteral("ANCHOR"), TVec2(700, 0)); }

// How many pixels around the drawing point p (within r pixels) are lit.
int litAround(TFormViewDwg& w, const QImage& img, const TVec2& p, int r)
{
    const qreal dpr = img.devicePixelRatio();
    const QPoint s = screenOf(w, p);
    const QRgb bg = img.pixel(1, 1);
    int n = 0;
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            const int x = int(s.x() * dpr) + dx, y = int(s.y() * dpr) + dy;
            n += img.rect().contains(x, y) && lit(img.pixel(x, y), bg);
        }
    return n;
}

} // namespace

namespace {

// A ring of n points along an ellipse about c with half axes a and b.
TPoint2DArray ellipseRing(const TVec2& c, double a, double b, int n = 720)
{
    TPoint2DArray r;
    for (int i = 0; i < n; ++i)
        r.push_back(c + TVec2(a * std::cos(2 * M_PI * i / n), b * std::sin(2 * M_PI * i / n)));
    return r;
}

// One filled area of the curved fills corpus case: its boundary as fine rings
// (even-odd: a ring inside another is a hole) in the case's own units (a cell
// of 100), and the round edges to measure close up: centre, half axes, and
// whether the fill lies inside (an end or a disc) or outside (a hole).
struct TCurvedFill {
    const char* Name;
    int Cell;
    std::vector<TPoint2DArray> Rings;
    struct TRound {
        TVec2 Centre;
        double A, B;
        bool FillInside;
        double From, To;  // the part of the turn measured, degrees
    };
    std::vector<TRound> Rounds;
    bool Pattern = false;
    // where a hole is joined to its area (by a slit the fill must not show)
    std::vector<TPoint2DArray> Slits = {};
};

std::vector<TCurvedFill> curvedFills()
{
    const TPoint2DArray square = {{10, 10}, {90, 10}, {90, 90}, {10, 90}};
    TPoint2DArray slot;
    for (int i = 0; i <= 360; ++i) {
        const double a = (-90 + 180.0 * i / 360) * M_PI / 180;
        slot.push_back(TVec2(70 + 20 * std::cos(a), 50 + 20 * std::sin(a)));
    }
    for (int i = 0; i <= 360; ++i) {
        const double a = (90 + 180.0 * i / 360) * M_PI / 180;
        slot.push_back(TVec2(30 + 20 * std::cos(a), 50 + 20 * std::sin(a)));
    }
    // the bump: a cubic Bezier from (10, 20) over (10, 80) and (90, 80) to (90, 20), closed along y 20
    TPoint2DArray bump;
    for (int i = 0; i <= 400; ++i) {
        const double t = i / 400.0, u = 1 - t;
        bump.push_back(TVec2(u * u * u * 10 + 3 * u * u * t * 10 + 3 * u * t * t * 90 + t * t * t * 90,
                             u * u * u * 20 + 3 * u * u * t * 80 + 3 * u * t * t * 80 + t * t * t * 20));
    }
    return {
        {"slot of arc edges", 0, {slot}, {{TVec2(70, 50), 20, 20, true, -90, 90}, {TVec2(30, 50), 20, 20, true, 90, 270}}},
        {"circle edge hole", 1, {square, ellipseRing(TVec2(50, 50), 20, 20)}, {{TVec2(50, 50), 20, 20, false, 0, 360}},
         false, {{{70, 50}, {90, 50}}}},
        {"bulge hole", 2, {square, ellipseRing(TVec2(50, 50), 20, 20)}, {{TVec2(50, 50), 20, 20, false, 0, 360}},
         false, {{{70, 50}, {90, 50}}}},
        {"circle edge disc", 3, {ellipseRing(TVec2(50, 50), 35, 35)}, {{TVec2(50, 50), 35, 35, true, 0, 360}}},
        {"ellipse edge", 4, {ellipseRing(TVec2(50, 50), 40, 20)}, {{TVec2(50, 50), 40, 20, true, 0, 360}}},
        {"spline edge", 5, {bump}, {}},
        {"spline edge pattern", 6, {bump}, {}, true},
    };
}

// Distance from p to the nearest ring edge, positive inside the area (even-odd).
double signedDistance(const std::vector<TPoint2DArray>& rings, const TVec2& p)
{
    double d = 1e300;
    bool in = false;
    for (const TPoint2DArray& r : rings)
        for (size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
            const TVec2 &a = r[j], &b = r[i];
            const TVec2 ab = b - a, ap = p - a;
            const double t = std::clamp((ap.X * ab.X + ap.Y * ab.Y) / std::max(ab.X * ab.X + ab.Y * ab.Y, 1e-300), 0.0, 1.0);
            d = std::min(d, (p - (a + ab * t)).Length());
            if ((a.Y > p.Y) != (b.Y > p.Y) && p.X < (b.X - a.X) * (p.Y - a.Y) / (b.Y - a.Y) + a.X)
                in = !in;
        }
    return in ? d : -d;
}

} // namespace

// An arc dimension (ARC_DIMENSION, drawn by its "*D" block) at building size
// and at small size: its dimension arc lit all along away from the text, and
// its text "ARC" lit where it stands, across the arc's middle.
TEST_F(ViewerPicture, AnArcDimensionShowsItsArcAndItsText)
{
    struct TArcDim {
        TVec2 Centre;
        double Radius, Distance, TextHeight;  // as cadcorpus.py's ARC_DIMS
    };
    const TArcDim dims[] = {{TVec2(3000, 3000), 2000, 400, 250}, {TVec2(200, 0), 5, 1, 0.5}};
    for (const auto& [ver, file] : corpus(QStringLiteral("arcdim"))) {
        SCOPED_TRACE(ver.toStdString());
        auto w = Open(file);
        const TVec2 o = anchorOf(*w);
        for (const TArcDim& d : dims) {
            SCOPED_TRACE(d.Radius);
            const TVec2 c = o + d.Centre;
            const double R = d.Radius + d.Distance;
            Zoom(*w, TARect(c.X - 0.2 * R, c.Y - 0.2 * R, c.X + 1.3 * R, c.Y + 1.3 * R));
            const QImage img = w->UGForm()->grabFramebuffer();
            TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_arcdim_%1_%2").arg(ver).arg(d.Radius));
            const double ppu = img.devicePixelRatio() / unitsPerPixel(*w);
            for (double deg : {10.0, 20.0, 30.0, 60.0, 70.0, 80.0}) {
                const double a = deg * M_PI / 180;
                EXPECT_GT(litAround(*w, img, c + TVec2(std::cos(a), std::sin(a)) * R, 2), 0) << "arc at " << deg;
            }
            // the text's ink, the arc's own pixels (within 3 of its circle) left out
            const QRgb bg = img.pixel(1, 1);
            const qreal dpr = img.devicePixelRatio();
            const TVec2 mid = c + TVec2(std::cos(M_PI / 4), std::sin(M_PI / 4)) * R;
            const QPoint sc = screenOf(*w, c), sm = screenOf(*w, mid);
            const int half = int(1.5 * d.TextHeight * ppu);
            int ink = 0;
            for (int y = int(sm.y() * dpr) - half; y <= int(sm.y() * dpr) + half; ++y)
                for (int x = int(sm.x() * dpr) - half; x <= int(sm.x() * dpr) + half; ++x) {
                    const double fromArc = std::fabs(std::hypot(x - sc.x() * dpr, y - sc.y() * dpr) - R * ppu);
                    ink += img.rect().contains(x, y) && fromArc > 3 && lit(img.pixel(x, y), bg);
                }
            EXPECT_GT(ink, 2 * d.TextHeight * ppu) << "text ink " << ink << " px, text " << d.TextHeight * ppu << " px high";
        }
    }
}

// A LEADER starts with a closed filled arrow as long as its dimension style's
// arrow size (200 at building size, 0.5 small): filled inside, nothing beside it.
TEST_F(ViewerPicture, ALeaderStartsWithItsArrowHead)
{
    struct TLeaderCase {
        TVec2 Tip, Next;
        double Size;  // as cadcorpus.py's LEADERS
    };
    const TLeaderCase leaders[] = {{TVec2(2000, 1000), TVec2(3000, 2000), 200}, {TVec2(100, 50), TVec2(105, 55), 0.5}};
    for (const auto& [ver, file] : corpus(QStringLiteral("leader"))) {
        SCOPED_TRACE(ver.toStdString());
        auto w = Open(file);
        const TVec2 o = anchorOf(*w);
        for (const TLeaderCase& l : leaders) {
            SCOPED_TRACE(l.Size);
            const TVec2 tip = o + l.Tip, along = (l.Next - l.Tip) * (1 / (l.Next - l.Tip).Length());
            const TVec2 across(-along.Y, along.X);
            Zoom(*w, TARect(tip.X - 2 * l.Size, tip.Y - 2 * l.Size, tip.X + 2 * l.Size, tip.Y + 2 * l.Size));
            const QImage img = w->UGForm()->grabFramebuffer();
            TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_leader_%1_%2").arg(ver).arg(l.Size));
            for (double u : {0.5, 0.7, 0.9})
                for (double side : {-1.0, 1.0}) {
                    // half the arrow's width there (its half width is a sixth of the way from the tip)
                    const double half = u * l.Size / 6;
                    EXPECT_GT(litAround(*w, img, tip + along * (u * l.Size) + across * (side * 0.5 * half), 0), 0)
                        << "inside the arrow at " << u << " of its length, side " << side;
                    EXPECT_EQ(litAround(*w, img, tip + along * (u * l.Size) + across * (side * 2.5 * half), 1), 0)
                        << "beside the arrow at " << u << " of its length, side " << side;
                }
        }
    }
}

// The polyface mesh of the sample DWGs (a POLYLINE of two faces over five
// vertices): its five visible edges lit, the edge both faces mark invisible dark.
TEST_F(ViewerPicture, APolyfaceMeshOfADwgShowsItsVisibleEdges)
{
    const TVec2 v[5] = {{213.69202898487106, 2.252867063070653}, {222.457789311651, 3.3485871039181467},
                        {215.60372570308164, 6.635747226460629}, {215.9445525612357, 12.075878119437107},
                        {211.5624956483623, 8.827187308155615}};
    const int visible[5][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}};
    for (const char* name : {"sample_AC1014.dwg", "sample_AC1018.dwg", "sample_AC1032.dwg"}) {
        SCOPED_TRACE(name);
        const QString file = viewer_test::fixtureDrawing(QString::fromLatin1(name));
        KORVANE_SKIP_WITHOUT_FIXTURES(!file.isEmpty());
        auto w = Open(file);
        // where the converter moved the mesh: its first edge among the drawing's pieces
        std::optional<TVec2> shift;
        for (TEntity* e : entitiesOf(*w))
            if (auto* p = dynamic_cast<TCADPolyLine*>(e))
                for (int i = 0; i < p->EntityCount() && !shift; ++i)
                    if (auto* s = dynamic_cast<TSegment*>(p->GetEntity(i))) {
                        if (((s->EndPoint() - s->startPoint()) - (v[1] - v[0])).Length() < 1e-6)
                            shift = s->startPoint() - v[0];
                        else if (((s->startPoint() - s->EndPoint()) - (v[1] - v[0])).Length() < 1e-6)
                            shift = s->EndPoint() - v[0];
                    }
        ASSERT_TRUE(shift) << "no edge of the mesh in the drawing";
        Zoom(*w, TARect(v[4].X - 2 + shift->X, v[0].Y - 2 + shift->Y, v[1].X + 2 + shift->X, v[3].Y + 2 + shift->Y));
        const QImage img = w->UGForm()->grabFramebuffer();
        TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_polyface_%1").arg(QString::fromLatin1(name)));
        for (const auto& [a, b] : visible)
            for (double t : {0.25, 0.5, 0.75})
                EXPECT_GT(litAround(*w, img, *shift + v[a] + (v[b] - v[a]) * t, 1), 0) << "edge " << a + 1 << "-" << b + 1 << " at " << t;
        for (double t : {0.3, 0.5, 0.7})
            EXPECT_EQ(litAround(*w, img, *shift + v[0] + (v[3] - v[0]) * t, 1), 0) << "invisible edge 1-4 at " << t;
    }
}

// An attribute holding a two-line text shows both lines, one under the other
// 5/3 of the height apart with dark between: at the top left of (0, 30) and
// centred on (300, 30), 5 high.
TEST_F(ViewerPicture, AnAttributesMultiLineTextShowsEveryLine)
{
    struct TAttribText {
        double X;
        bool Centred;  // as cadcorpus.py's ATTRIB_MTEXTS
    };
    const TAttribText texts[] = {{0, false}, {300, true}};
    const double h = 5, step = h * 5 / 3;
    for (const auto& [ver, file] : corpus(QStringLiteral("attribmtext"))) {
        SCOPED_TRACE(ver.toStdString());
        auto w = Open(file);
        const TVec2 o = anchorOf(*w);
        for (const TAttribText& t : texts) {
            SCOPED_TRACE(t.X);
            const double top = 30 + (t.Centred ? (h + step) / 2 : 0);  // the first line's cap top
            const double x0 = t.X + (t.Centred ? -15 : 1), x1 = t.X + (t.Centred ? 15 : 30);
            Zoom(*w, TARect(o.X + t.X - 60, o.Y, o.X + t.X + 60, o.Y + 45));
            const QImage img = w->UGForm()->grabFramebuffer();
            TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_attribmtext_%1_%2").arg(ver).arg(t.X));
            auto inkOf = [&](double yLow, double yHigh) {
                const TInk ink = inkIn(*w, img, o + TVec2(x0, yLow), o + TVec2(x1, yHigh));
                int n = 0;
                for (int c : ink.RowCounts)
                    n += c;
                return n;
            };
            const int first = inkOf(top - h + 0.4, top - 0.4), second = inkOf(top - step - h + 0.4, top - step - 0.4);
            const int between = inkOf(top - step + 0.6, top - h - 0.6);
            EXPECT_GT(first, 20) << "first line";
            EXPECT_GT(second, 20) << "second line";
            EXPECT_LT(between * 4, std::min(first, second)) << "ink between the lines: " << between;
        }
    }
}

// The title of the sample's table (a multi-line text of its block, centred on
// the top row by its measured height) stands inside that row, with nothing
// above the table, in every DWG version whose tables are read.
TEST_F(ViewerPicture, ATablesTitleStandsInItsTopRow)
{
    const TVec2 corner(774.865723661128, 48.538786038098586);  // the table's top left
    const double rowHeight = 2 * 3.7455176836060886, width = 102.59;
    for (const char* name : {"sample_AC1021.dwg", "sample_AC1024.dwg", "sample_AC1027.dwg", "sample_AC1032.dwg"}) {
        SCOPED_TRACE(name);
        const QString file = viewer_test::fixtureDrawing(QString::fromLatin1(name));
        KORVANE_SKIP_WITHOUT_FIXTURES(!file.isEmpty());
        auto w = Open(file);
        std::optional<TVec2> shift;
        for (TEntity* e : entitiesOf(*w))
            if (auto* t = dynamic_cast<TTable*>(e); t && t->Name() == QLatin1String("*T9"))
                shift = t->Position() - corner;
        ASSERT_TRUE(shift) << "the table";
        const TVec2 at = corner + *shift;
        Zoom(*w, TARect(at.X - 5, at.Y - 25, at.X + width + 5, at.Y + 15));
        const QImage img = w->UGForm()->grabFramebuffer();
        TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_table_%1").arg(QString::fromLatin1(name)));
        auto inkOf = [&](double yLow, double yHigh) {
            int n = 0;
            for (int c : inkIn(*w, img, at + TVec2(2, yLow), at + TVec2(width - 2, yHigh)).RowCounts)
                n += c;
            return n;
        };
        EXPECT_GT(inkOf(-rowHeight + 0.6, -0.6), 50) << "the title in its row";
        EXPECT_EQ(inkOf(0.8, 12), 0) << "ink above the table";
    }
}

// Solid hatches bounded by arc, circle, bulge, ellipse and spline edges, at
// building size (cells of 10,000 units) and small (cells of 10): every pixel
// well inside a boundary is lit, none well inside a hole or outside; a pattern
// hatch with a spline edge draws its lines inside the bump only. Then each
// round edge zoomed to a radius of some 200 pixels keeps within 1.2 pixels of
// the true curve all round: at least 28 chords a turn (a bulge laid as 4 would
// be 58 pixels off). Where a hole is joined to its area, the fill shows no
// seam: zoomed in as close as the view goes on the middle of the join, every
// pixel within 3 of it is lit.
TEST_F(ViewerPicture, CurvedHatchBoundariesAreFilled)
{
    for (const auto& [name, s] : {std::pair{QStringLiteral("curvedfills"), 100.0}, std::pair{QStringLiteral("smallfills"), 0.1}})
        for (const auto& [ver, file] : corpus(name)) {
            SCOPED_TRACE(name.toStdString() + " " + ver.toStdString());
            auto w = Open(file);
            // the converter moves the drawing's lower left corner, (10, 10) of the cells, to the origin
            const TVec2 shift(-10 * s, -10 * s);
            auto at = [&](const TCurvedFill& f, const TVec2& q) { return TVec2((100 * f.Cell + q.X) * s, q.Y * s) + shift; };
            const QImage img = w->UGForm()->grabFramebuffer();
            TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_%1_%2").arg(name, ver));
            const qreal dpr = img.devicePixelRatio();
            const QRgb bg = img.pixel(1, 1);
            const double ppu = dpr / unitsPerPixel(*w);
            ASSERT_GT(100 * s * ppu, 60) << "a cell is too small to measure";
            const double margin = 4 / ppu / s;  // 4 pixels, in cell units
            for (const TCurvedFill& f : curvedFills()) {
                SCOPED_TRACE(f.Name);
                int inside = 0, insideLit = 0, outside = 0, outsideLit = 0;
                for (double y = 2; y <= 98; y += 1.5)
                    for (double x = 2; x <= 98; x += 1.5) {
                        const double d = signedDistance(f.Rings, TVec2(x, y));
                        if (std::fabs(d) < margin)
                            continue;
                        const QPoint sp = screenOf(*w, at(f, TVec2(x, y)));
                        const int px = int(sp.x() * dpr), py = int(sp.y() * dpr);
                        if (!img.rect().contains(px, py))
                            continue;
                        const bool on = lit(img.pixel(px, py), bg);
                        (d > 0 ? inside : outside) += 1;
                        (d > 0 ? insideLit : outsideLit) += on;
                    }
                ASSERT_GT(inside, 100);
                if (f.Pattern) {
                    EXPECT_GT(insideLit, inside / 20) << "no pattern lines inside the spline edge";
                    EXPECT_LT(insideLit, inside) << "the pattern hatch is filled solid";
                } else
                    EXPECT_EQ(insideLit, inside) << "pixels inside the boundary left unfilled";
                EXPECT_EQ(outsideLit, 0) << "of " << outside << " pixels outside the area or inside a hole";
            }
            // the round edges close up
            for (const TCurvedFill& f : curvedFills())
                for (const TCurvedFill::TRound& r : f.Rounds) {
                    SCOPED_TRACE(testing::Message() << f.Name << " round about " << r.Centre.X << "," << r.Centre.Y);
                    const TVec2 c = at(f, r.Centre);
                    const double half = 2.2 * r.B * s;
                    Zoom(*w, TARect(c.X - half, c.Y - half, c.X + half, c.Y + half));
                    const QImage zi = w->UGForm()->grabFramebuffer();
                    const double zppu = zi.devicePixelRatio() / unitsPerPixel(*w);
                    const double rpx = r.B * s * zppu;
                    ASSERT_GT(rpx, 150);
                    ASSERT_LT(rpx, 260);
                    // the centre to a fraction of a pixel (screenOf gives whole pixels)
                    double wx0 = 0, wy0 = 0, wx1 = 0, wy1 = 0;
                    w->UGForm()->ScreenToWorld2D(0, 0, wx0, wy0);
                    w->UGForm()->ScreenToWorld2D(1000, 1000, wx1, wy1);
                    const QPointF sc((c.X - wx0) / (wx1 - wx0) * 1000, (c.Y - wy0) / (wy1 - wy0) * 1000);
                    const QRgb zbg = zi.pixel(1, 1);
                    double worst = 0;
                    int rays = 0;
                    for (double deg = r.From + 1; deg <= r.To - 1; deg += 1) {
                        const double a = deg * M_PI / 180;
                        // the true edge along the ray, in pixels
                        const double ca = std::cos(a) / r.A, sa = std::sin(a) / r.B;
                        const double want = s * zppu / std::sqrt(ca * ca + sa * sa);
                        // going out: the last lit pixel of a fill inside, the first of one outside
                        double edge = -1;
                        for (double d = 0.85 * want; d < 1.15 * want; d += 0.25) {
                            const int px = int(std::floor(sc.x() * zi.devicePixelRatio() + d * std::cos(a)));
                            const int py = int(std::floor(sc.y() * zi.devicePixelRatio() - d * std::sin(a)));
                            if (!zi.rect().contains(px, py))
                                continue;
                            const bool on = lit(zi.pixel(px, py), zbg);
                            if (r.FillInside ? on : (on && edge < 0))
                                edge = d;
                        }
                        if (edge < 0) {
                            worst = 1e9;
                            continue;
                        }
                        ++rays;
                        worst = std::max(worst, std::fabs(edge - want));
                    }
                    EXPECT_GT(rays, 100);
                    EXPECT_LE(worst, 1.2) << "radius " << rpx << " px; chords a turn at least "
                                          << M_PI / std::acos(std::max(-1.0, 1 - std::min(worst, 2 * rpx) / rpx));
                }
            // the joins of holes, close up
            for (const TCurvedFill& f : curvedFills())
                for (const TPoint2DArray& slit : f.Slits) {
                    SCOPED_TRACE(testing::Message() << f.Name << " join from " << slit[0].X << "," << slit[0].Y);
                    const TVec2 a = at(f, slit[0]), b = at(f, slit[1]), mid = (a + b) * 0.5;
                    const double half = 2 * s;
                    Zoom(*w, TARect(mid.X - half, mid.Y - half, mid.X + half, mid.Y + half));
                    const QImage zi = w->UGForm()->grabFramebuffer();
                    const double zdpr = zi.devicePixelRatio();
                    const double zppu = zdpr / unitsPerPixel(*w);
                    ASSERT_GT(zppu * s, 10) << "not close enough";
                    TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_%1_%2_join_%3").arg(name, ver).arg(f.Cell));
                    // all of this view is fill: the background is the overview's
                    int sampled = 0, dark = 0;
                    const TVec2 along = (b - a) * (1 / (b - a).Length());
                    for (double t = -1.5 * s; t <= 1.5 * s; t += 1 / zppu) {
                        const QPoint sp = screenOf(*w, mid + along * t);
                        for (int dy = -3; dy <= 3; ++dy)
                            for (int dx = -3; dx <= 3; ++dx) {
                                const int px = int(sp.x() * zdpr) + dx, py = int(sp.y() * zdpr) + dy;
                                if (!zi.rect().contains(px, py))
                                    continue;
                                ++sampled;
                                dark += !lit(zi.pixel(px, py), bg);
                            }
                    }
                    EXPECT_GT(sampled, 1000);
                    EXPECT_EQ(dark, 0) << "of " << sampled << " pixels along the join";
                }
        }
}

// Wide polylines (width 100) meet at their corners' mitres, the closing
// corner of a closed one too: zoomed in on each corner, the band is lit out
// to the mitre's tip on the outer side and nothing lies beyond it.
TEST_F(ViewerPicture, WidePolylinesMeetAtTheirMitres)
{
    struct TCorner {
        TVec2 Vertex, In, Out;  // the vertex and the directions of the way before and after it
    };
    const double h = 50;
    const double c60 = 0.5, s60 = std::sqrt(3.0) / 2;
    const TCorner corners[] = {
        {{4000, 0}, {1, 0}, {0, 1}},   {{4000, 3000}, {0, 1}, {-1, 0}}, {{0, 3000}, {-1, 0}, {0, -1}},
        {{0, 0}, {0, -1}, {1, 0}},     // the closing corner
        {{8000, 0}, {1, 0}, {-c60, s60}},  // turning by 120 degrees
    };
    for (const auto& [ver, file] : corpus(QStringLiteral("wideborder"))) {
        SCOPED_TRACE(ver.toStdString());
        auto w = Open(file);
        // the converter moves the lower left corner of the bands, (-50, -50), to the origin
        const TVec2 shift(h, h);
        int k = 0;
        for (const TCorner& c : corners) {
            SCOPED_TRACE(testing::Message() << "corner at " << c.Vertex.X << "," << c.Vertex.Y);
            // the outer side is right of the way for a left turn; the tip where the outer edges meet
            const double turn = c.In.X * c.Out.Y - c.In.Y * c.Out.X;
            const TVec2 nIn = turn > 0 ? TVec2(c.In.Y, -c.In.X) : TVec2(-c.In.Y, c.In.X);
            const TVec2 nOut = turn > 0 ? TVec2(c.Out.Y, -c.Out.X) : TVec2(-c.Out.Y, c.Out.X);
            const TVec2 bis = nIn + nOut;
            const TVec2 tip = c.Vertex + bis * (h / (1 + (nIn.X * nOut.X + nIn.Y * nOut.Y)));
            const TVec2 v = c.Vertex + shift;
            Zoom(*w, TARect(v.X - 4 * h, v.Y - 4 * h, v.X + 4 * h, v.Y + 4 * h));
            const QImage img = w->UGForm()->grabFramebuffer();
            TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_widecorner_%1_%2").arg(ver).arg(k++));
            const qreal dpr = img.devicePixelRatio();
            const QRgb bg = img.pixel(1, 1);
            ASSERT_GT(h * dpr / unitsPerPixel(*w), 40) << "the band is too narrow to measure";
            auto litAt = [&](double f) {
                const QPoint sp = screenOf(*w, c.Vertex + (tip - c.Vertex) * f + shift);
                const int px = int(sp.x() * dpr), py = int(sp.y() * dpr);
                return img.rect().contains(px, py) && lit(img.pixel(px, py), bg);
            };
            for (double f : {0.5, 0.7, 0.85})
                EXPECT_TRUE(litAt(f)) << "a notch at " << f << " of the way to the mitre's tip";
            EXPECT_FALSE(litAt(1.2)) << "lit beyond the mitre's tip";
        }
    }
}

// Through Lumetra's own open path (conversion, drawing cache, view): a "normal"
// hatch of three nested squares fills its outer ring and the island inside its
// island whatever flags its loops carry, and leaves the ring between empty; an
// "outer" one (at y 100) fills that island where every loop is flagged
// outermost or external, and leaves it empty where the flags do not say so.
TEST_F(ViewerPicture, HatchIslandsInsideIslandsAreFilled)
{
    for (const auto& [ver, file] : corpus(QStringLiteral("hatchnesting"))) {
        SCOPED_TRACE(ver.toStdString());
        auto w = Open(file);
        const QImage img = w->UGForm()->grabFramebuffer();
        TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_hatchnesting_%1").arg(ver));
        const qreal dpr = img.devicePixelRatio();
        auto filled = [&](const TVec2& p) {
            const QPoint s = screenOf(*w, p);
            const QColor c = img.pixelColor(int(s.x() * dpr), int(s.y() * dpr));
            return c.red() > 100 && c.green() < 90;
        };
        for (const double y : {0, 50, 100})
            for (int i = 0; i < 4; ++i) {
                SCOPED_TRACE(testing::Message() << "square " << i << " at y " << y);
                const double x = 50 * i;
                EXPECT_TRUE(filled(TVec2(x + 5, y + 20))) << "the outer ring";
                EXPECT_FALSE(filled(TVec2(x + 12.5, y + 20))) << "the ring between";
                // "outer": loops all outermost (square 0) or all external (1) keep the island
                EXPECT_EQ(filled(TVec2(x + 20, y + 20)), y < 100 || i < 2) << "the island inside the island";
            }
    }
}

namespace {

// The cases of cadcorpus.py's HOLE_CASES, in its order: where a hole must stay
// empty and where the fill must be, relative to the case's 40 x 40 boundary.
struct THoleCase {
    const char* Name;
    std::vector<TVec2> Holes, Fills;
};

const std::vector<THoleCase>& holeCases()
{
    static const std::vector<THoleCase> cases = {
        {"island inside", {{20, 20}}, {{5, 5}, {35, 35}, {5, 35}}},
        {"island along part of an edge", {{7, 20}}, {{25, 20}, {7, 5}, {7, 35}}},
        {"island along a whole edge", {{20, 5}}, {{20, 25}, {5, 34}}},
        {"island touching an edge at its corner", {{10, 20}}, {{4, 5}, {4, 35}, {30, 20}}},
        {"two islands touching at a corner", {{12, 12}, {28, 28}}, {{28, 12}, {12, 28}, {36, 5}}},
        {"nested squares sharing a corner", {{17, 17}}, {{5, 5}, {32, 32}, {5, 34}}},
    };
    return cases;
}

// Lit pixels of the view within half units of drawing point p, and all of them.
std::pair<int, int> litInBox(TFormViewDwg& w, const QImage& img, const TVec2& p, double half)
{
    const qreal dpr = img.devicePixelRatio();
    const QPoint a = screenOf(w, p - TVec2(half, half)), b = screenOf(w, p + TVec2(half, half));
    const QRgb bg = img.pixel(1, 1);
    int on = 0, all = 0;
    for (int y = int(std::min(a.y(), b.y()) * dpr); y <= int(std::max(a.y(), b.y()) * dpr); ++y)
        for (int x = int(std::min(a.x(), b.x()) * dpr); x <= int(std::max(a.x(), b.x()) * dpr); ++x)
            if (img.rect().contains(x, y)) {
                ++all;
                on += lit(img.pixel(x, y), bg);
            }
    return {on, all};
}

} // namespace

// Hatches whose islands touch their boundary or each other (along an edge, at
// a corner) and nested squares sharing a corner, filled solid, with a pattern
// and as a gradient: every hole shows the background, every part of the fill
// between shows the fill (solid and gradient all over, a pattern its lines);
// and a hatch of tiles side by side shows every tile filled.
TEST_F(ViewerPicture, HatchHolesStayEmptyWhereverTheyTouch)
{
    const char* kinds[] = {"solid", "pattern", "gradient"};
    for (const auto& [ver, file] : corpus(QStringLiteral("hatchholes"))) {
        SCOPED_TRACE(ver.toStdString());
        auto w = Open(file);
        for (int row = 0; row < (ver == QLatin1String("2018") ? 3 : 2); ++row)
            for (size_t i = 0; i < holeCases().size(); ++i) {
                const THoleCase& c = holeCases()[i];
                SCOPED_TRACE(testing::Message() << kinds[row] << ": " << c.Name);
                const TVec2 o(60.0 * double(i), 60.0 * row);
                Zoom(*w, TARect(o.X - 5, o.Y - 5, o.X + 45, o.Y + 45));
                const QImage img = w->UGForm()->grabFramebuffer();
                if (i == 3 || i == 4)
                    TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_hatchholes_%1_%2_%3")
                                                         .arg(ver, QLatin1String(kinds[row]))
                                                         .arg(i));
                ASSERT_GT(2.5 * img.devicePixelRatio() / unitsPerPixel(*w), 20) << "too far to measure";
                for (const TVec2& h : c.Holes) {
                    const auto [on, all] = litInBox(*w, img, o + h, 2.5);
                    EXPECT_EQ(on, 0) << "the hole at " << h.X << "," << h.Y << ": " << on << " of " << all << " lit";
                }
                for (const TVec2& f : c.Fills) {
                    const auto [on, all] = litInBox(*w, img, o + f, 2.5);
                    if (row == 1)
                        EXPECT_GT(on, 0) << "no pattern line in the fill at " << f.X << "," << f.Y;
                    else
                        EXPECT_GT(on, all * 9 / 10) << "the fill at " << f.X << "," << f.Y << ": " << on << " of "
                                                    << all << " lit";
                }
            }
        // tiles side by side (more edges together than a fill draws filled) fill each of them
        Zoom(*w, TARect(355, -5, 405, 45));
        const QImage img = w->UGForm()->grabFramebuffer();
        TestEnv::SaveScreenshot(w.get(), QStringLiteral("lumetra_hatchholes_%1_tiles").arg(ver));
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j) {
                const TVec2 c(360 + (i + 0.5) * 40 / 6, (j + 0.5) * 40 / 6);
                const auto [on, all] = litInBox(*w, img, c, 1.5);
                EXPECT_GT(on, all * 9 / 10) << "the tile at " << i << "," << j << ": " << on << " of " << all << " lit";
            }
    }
}
