#include "Out.h"

#include "GrpBaseTestUtils.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

using GrpBaseTest::kBack;
using GrpBaseTest::Surface;

TEST(OutPixels, ArcAndArcBigCompleteEachOther)
{
    for (bool screen : {false, true}) {
        SCOPED_TRACE(screen ? "screen axis" : "y up");
        // Centre (100, 100), radius 40; counter-clockwise in user units from P1 to P2.
        Surface a(screen), b(screen), both(screen);
        a.out.Arc(140, 100, 60, 100, 40);
        b.out.ArcBig(140, 100, 60, 100, 40);
        both.out.Arc(140, 100, 60, 100, 40);
        both.out.ArcBig(140, 100, 60, 100, 40);
        EXPECT_TRUE(a.LitNear(100, 140));   // through user y + R
        EXPECT_FALSE(a.LitNear(100, 60));
        EXPECT_TRUE(b.LitNear(100, 60));
        EXPECT_FALSE(b.LitNear(100, 140));
        // Together a whole circle: its four extreme points.
        for (auto [x, y] : std::vector<std::pair<double, double>>{{140, 100}, {60, 100}, {100, 140}, {100, 60}})
            EXPECT_TRUE(both.LitNear(x, y)) << x << "," << y;
        EXPECT_GT(a.LitCount(), 100);
        EXPECT_GT(b.LitCount(), 100);

        // A quarter: from (140,100) to (100,140), minor arc through 45 degrees.
        Surface q(screen);
        q.out.Arc(140, 100, 100, 140, 40);
        EXPECT_TRUE(q.LitNear(100 + 40 * 0.70710678, 100 + 40 * 0.70710678));
        EXPECT_FALSE(q.LitNear(60, 100));
    }
}

TEST(OutPixels, ShortChordIsAStraightLine)
{
    Surface arc, line;
    arc.out.Arc(10, 10, 13, 10, 1.6);  // 3 pixels: a line, whatever the radius
    line.out.MoveTo(10, 10);
    line.out.LineTo(13, 10);
    EXPECT_EQ(arc.Shot(), line.Shot());
    EXPECT_EQ(arc.LitCount(), 3);
    Surface none;
    none.out.Arc(10, 10, 30, 10, 5);  // radius below half the chord: nothing
    EXPECT_EQ(none.LitCount(), 0);
}

TEST(OutPixels, ThinAndThickLines)
{
    Surface thin;
    thin.canvas.Pen().Width = 5;
    thin.out.WLine(20, 100, 180, 100, 1);
    EXPECT_EQ(thin.canvas.Pen().Width, 0);
    EXPECT_TRUE(thin.Lit(50, 100));
    EXPECT_FALSE(thin.Lit(50, 98));

    Surface thick;
    thick.canvas.Pen().Color = clRed;
    thick.canvas.Brush().Color = clBlue;
    thick.out.WLine(20, 100, 180, 100, 10);
    EXPECT_EQ(thick.canvas.Brush().Color, clBlue);
    for (int dy : {-4, 0, 4})
        EXPECT_EQ(thick.Shot().pixel(100, 100 + dy), 0xFFFF0000) << dy;
    EXPECT_FALSE(thick.Lit(100, 107));
    EXPECT_FALSE(thick.Lit(100, 93));
    EXPECT_FALSE(thick.Lit(10, 100));

    Surface warc;
    warc.out.WArc(140, 100, 60, 100, 40, 8);  // thick arc by pieces
    EXPECT_TRUE(warc.LitNear(100, 143));
    EXPECT_TRUE(warc.LitNear(100, 137));
    EXPECT_FALSE(warc.LitNear(100, 60));
}

TEST(OutPixels, FillPolayAndFloodFill)
{
    Surface s;
    s.canvas.Pen().Width = 3;
    s.canvas.Pen().Color = clLime;
    s.out.FillPolay({{20, 20}, {80, 20}, {80, 80}, {20, 80}, {150, 150}}, 4);
    EXPECT_EQ(s.canvas.Pen().Width, 0);
    EXPECT_EQ(s.Shot().pixel(s.out.ToSysX(50), s.out.ToSysY(50)), 0xFF00FF00);
    EXPECT_FALSE(s.LitNear(120, 120));

    Surface f;
    f.out.Rectangle(100, 100, 160, 160);
    f.canvas.Brush().Color = clYellow;
    f.out.FloodFill(130, 130, clWhite, fsBorder);
    EXPECT_EQ(f.Shot().pixel(f.out.ToSysX(130), f.out.ToSysY(130)), 0xFFFFFF00);
    EXPECT_EQ(f.Shot().pixel(f.out.ToSysX(90), f.out.ToSysY(130)), kBack);

    // FillRect and FillCircle fill in the pen colour and give the brush back.
    Surface r;
    r.canvas.Pen().Color = clRed;
    r.canvas.Brush().Color = clBlue;
    r.out.FillRect(20, 20, 60, 60);
    r.out.FillCircle(130, 130, 20);
    EXPECT_EQ(r.canvas.Brush().Color, clBlue);
    EXPECT_EQ(r.Shot().pixel(r.out.ToSysX(40), r.out.ToSysY(40)), 0xFFFF0000);
    EXPECT_EQ(r.Shot().pixel(r.out.ToSysX(130), r.out.ToSysY(130)), 0xFFFF0000);
    EXPECT_EQ(r.Shot().pixel(r.out.ToSysX(130), r.out.ToSysY(152)), kBack);
    Surface c;
    c.out.Circle(100, 100, 30);
    for (auto [x, y] : std::vector<std::pair<double, double>>{{130, 100}, {70, 100}, {100, 130}, {100, 70}})
        EXPECT_TRUE(c.LitNear(x, y)) << x << "," << y;
    EXPECT_FALSE(c.LitNear(100, 100));
}

TEST(OutPixels, DashLengthsAndDots)
{
    const QString fn = GrpBaseTest::WriteFile(QStringLiteral("dash.txt"), "*D,x\nA,6,-3\n*Z,x\nA,0\n*Z2,x\nA,0,0,0\n");
    TLineTypeManager m;
    m.LoadFromFile(fn);
    ASSERT_EQ(m.Count(), 3);

    Surface d;
    d.out.DrawLine(*m.GetLineItems(0), 10, 100, 40, 100);
    const int y = d.out.ToSysY(100);
    std::string row;
    for (int x = 8; x < 42; ++x)
        row += d.Lit(x, y) ? '#' : '.';
    // Dashes of 6 from 10, 19, 28, 37 (the last cut at 40), gaps of 3.
    EXPECT_EQ(row, "..######...######...######...###..");

    // All dots, pen width 1: a row of one-pixel marks that ends.
    for (int k : {1, 2}) {
        Surface z;
        z.out.DrawLine(*m.GetLineItems(k), 10, 100, 40, 100);
        std::string dots;
        for (int x = 8; x < 42; ++x)
            dots += z.Lit(x, y) ? '#' : '.';
        EXPECT_EQ(dots, "..##############################..");
    }
    // A thick pen draws round dots.
    Surface w;
    w.canvas.Pen().Width = 4;
    w.out.DrawLine(*m.GetLineItems(1), 10, 100, 40, 100);
    EXPECT_EQ(w.canvas.Pen().Width, 4);
    EXPECT_TRUE(w.Lit(12, y));
    EXPECT_TRUE(w.Lit(12, y - 1));
}

TEST(OutPixels, XorCursorRestoresEveryPixel)
{
    Surface s;
    // A busy background, so XOR has something to disturb.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            s.image.setPixel(x, y, qRgb((x * 7) & 255, (y * 5) & 255, (x * y) & 255));
    s.canvas.Pen().Color = clRed;
    s.canvas.Pen().Style = psDash;
    const QImage before = s.Shot();

    TTrackCursor c(&s.out);
    c.SetTrackColor(clWhite);
    c.hide();  // not shown: nothing drawn
    EXPECT_EQ(s.Shot(), before);
    c.Show(10, 10, 150, 170);
    EXPECT_TRUE(c.Display());
    EXPECT_NE(s.Shot(), before);
    EXPECT_EQ(s.canvas.Pen().Color, clRed);  // pen restored
    EXPECT_EQ(s.canvas.Pen().Mode, pmCopy);
    EXPECT_EQ(s.canvas.Pen().Style, psDash);
    c.Show(20, 190, 190, 20);
    EXPECT_EQ(c.PosX1(), 190);
    const QImage one = s.Shot();
    c.hide();
    EXPECT_EQ(s.Shot(), before);
    EXPECT_FALSE(c.Display());

    // Only the second line remained while shown.
    TTrackCursor single(&s.out);
    single.SetTrackColor(clWhite);
    single.Show(20, 190, 190, 20);
    EXPECT_EQ(s.Shot(), one);
    single.hide();

    // A handler that draws itself.
    int calls = 0;
    c.OnShow = [&](TObject* sender, TOut* out, double, double, double, double, bool& done) {
        EXPECT_EQ(sender, &c);
        EXPECT_EQ(out, &s.out);
        EXPECT_EQ(out->Canvas()->Pen().Mode, pmXor);
        ++calls;
        done = true;
    };
    c.Show(0, 0, 100, 100);
    c.hide();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(s.Shot(), before);

    TTrackCursor orphan(nullptr);
    orphan.Show(0, 0, 1, 1);
    orphan.hide();
}

// First and last row of r holding a pixel that is not white.
std::pair<int, int> InkRows(const QImage& im, const QRect& r)
{
    int top = 99, bottom = -1;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (im.pixel(x, y) != 0xFFFFFFFFu) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return {top, bottom};
}

TEST(OutPixels, RulerUse)
{
    // A column ruler: no common scale, y downwards, text top at the point.
    QImage image(300, 30, QImage::Format_RGB32);
    image.fill(kBack);
    TCanvas canvas(&image);
    TOut out(&canvas, 0, 0, 300, 30);
    out.SetLockXyRate(false);
    out.SetScreenAixe(true);
    out.SetWindow(0, 0, 600, 30);
    out.SetWindowMax(0, 0, 600, 30);
    double a, b, c, d;
    out.GetWindowMax(a, b, c, d);
    EXPECT_EQ(c, 600);
    EXPECT_EQ(out.xrate, 0.5);
    EXPECT_EQ(out.yrate, 1);
    EXPECT_EQ(out.ToSysX(100), 50);
    EXPECT_DOUBLE_EQ(out.ToUserX(51), 102);
    out.Clear(clWhite);
    canvas.Pen().Color = clBlack;
    out.VertLine(100);
    canvas.Font().SetHeight(-12);
    canvas.Font().SetColor(clBlack);
    canvas.Brush().Style = bsClear;
    out.OutText(200, 10, QStringLiteral("88"));
    canvas.Release();
    EXPECT_EQ(image.pixel(50, 0), 0xFF000000u);
    EXPECT_EQ(image.pixel(50, 29), 0xFF000000u);
    const auto [top, bottom] = InkRows(image, QRect(95, 0, 35, 30));
    EXPECT_GE(top, 10);  // the text hangs below the point (digits start below the cell's leading)
    EXPECT_LE(top, 17);
    EXPECT_GT(bottom, 15);

    // With y upwards the text sits above the point.
    QImage up(100, 60, QImage::Format_RGB32);
    up.fill(0xFFFFFFFF);
    TCanvas uc(&up);
    TOut uo(&uc, 0, 0, 100, 60);
    uo.SetWindow(0, 0, 100, 60);
    uc.Font().SetHeight(-12);
    uc.Font().SetColor(clBlack);
    uc.Brush().Style = bsClear;
    uo.OutText(10, 30, QStringLiteral("88"));
    uc.Release();
    const auto [utop, ubottom] = InkRows(up, up.rect());
    // The cell starts one font height above the point; its leading puts the
    // base line at most a pixel or two below it.
    EXPECT_LE(utop, uo.ToSysY(30) - 6);
    EXPECT_LE(ubottom, uo.ToSysY(30) + 2);
}

} // namespace

namespace {

TEST(OutPixels, OutTextLineRotatesAlongTheLine)
{
    // Level text in y-up mode starts `size` above the point; a line at 90
    // degrees turns it to run upwards.
    for (auto [x1, y1, wide] : std::vector<std::tuple<double, double, bool>>{{190, 100, true}, {100, 190, false}}) {
        Surface s;
        s.canvas.Font().SetSize(12);
        s.canvas.Font().SetColor(clWhite);
        s.canvas.Brush().Style = bsClear;
        s.out.OutTextLine(100, 100, x1, y1, 0, QStringLiteral("宋体宋体"));
        EXPECT_EQ(s.canvas.Font().Name(), QStringLiteral("宋体"));
        EXPECT_EQ(s.canvas.Font().Height(), -16);  // 12 points at 96 pixels per inch
        const QImage im = s.Shot();
        int l = 999, r = -1, t = 999, b = -1;
        for (int y = 0; y < im.height(); ++y)
            for (int x = 0; x < im.width(); ++x)
                if (im.pixel(x, y) != kBack) {
                    l = std::min(l, x);
                    r = std::max(r, x);
                    t = std::min(t, y);
                    b = std::max(b, y);
                }
        ASSERT_GE(r, 0);
        if (wide) {
            EXPECT_GT(r - l, 2 * (b - t));
            EXPECT_GE(l, 99);
        } else {
            EXPECT_GT(b - t, 2 * (r - l));
            EXPECT_LE(b, 101);  // runs up from the point
        }
    }
}

} // namespace
