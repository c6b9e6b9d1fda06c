// The painter canvas: the window-to-pixel mapping, the replace colour,
// texts as SHX strokes and the rows of multi-line texts.
#include "WindowsLogicCanvas.h"

#include "Primary.h"
#include "ShxFontDrawManager.h"
#include "TextDrawerDef.h"
#include "WindsorContainer.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// A 200 × 100 picture at one pixel per drawing unit, white, with what fn draws.
QImage Picture(TColor replace, const std::function<void(TWindowsLogicCanvas&)>& fn)
{
    RegisterTextDrawer();
    QImage img(200, 100, QImage::Format_RGB888);
    img.fill(Qt::white);
    QPainter p(&img);
    TWindowsLogicCanvas c(&p, 0, 0, 200, 100, replace);
    c.SetWindow(0, 0, 200, 100);
    fn(c);
    return img;
}

// The box of the pixels that are not white, and whether all of them are ink.
QRect Ink(const QImage& img, const QColor& ink, bool& onlyInk)
{
    QRect box;
    onlyInk = true;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c == QColor(Qt::white))
                continue;
            box |= QRect(x, y, 1, 1);
            onlyInk = onlyInk && c == ink;
        }
    return box;
}

}  // namespace

TEST(WindowsLogicCanvas, TextsAreShxStrokesOfTheCallsSize)
{
    const TByteColor red(255, 0, 0, 255);
    // no style: "txt" and "hztxt"; 10 high at one pixel a unit
    QImage img = Picture(0, [&](TWindowsLogicCanvas& c) {
        c.DrawText(1, 20, 20, 1, 0, QStringLiteral("HEH"), nullptr, 10, 10, red);
    });
    bool only = false;
    QRect box = Ink(img, QColor(255, 0, 0), only);
    EXPECT_TRUE(only) << "one-pixel solid strokes in the call's colour";
    ASSERT_FALSE(box.isEmpty());
    EXPECT_NEAR(box.height(), 10, 1.5);
    EXPECT_NEAR(box.bottom(), 80, 1);  // the base line at y 20
    EXPECT_NEAR(box.left(), 20, 2);
    EXPECT_GT(box.width(), 15);
    // every stroke end of the drawer's strokes is inked
    auto drawer = GlobalContainer()->ResolveAs<ITextDrawer>();
    ASSERT_TRUE(drawer);
    TTextStyle* param = drawer->GetdrawTextParam();
    param->FontFile = QStringLiteral("txt");
    param->BigFontFile = QStringLiteral("hztxt");
    param->Height = 10;
    param->Width = 10;
    const TPoint2DArray strokes = drawer->AnalysisText(TVec2(0, 0), QStringLiteral("HEH"));
    ASSERT_GE(strokes.size(), 6u);
    for (const TVec2& q : strokes) {
        const QPoint px(int(std::nearbyint(20 + q.X)), int(std::nearbyint(80 - q.Y)));
        int red = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                red += img.pixelColor(px + QPoint(dx, dy)) == QColor(255, 0, 0);
        EXPECT_GT(red, 0) << q.X << "," << q.Y;
    }

    // a Chinese text draws through the big font
    img = Picture(0, [&](TWindowsLogicCanvas& c) {
        c.DrawText(1, 20, 20, 1, 0, QStringLiteral("平面"), nullptr, 20, 20, red);
    });
    box = Ink(img, QColor(255, 0, 0), only);
    EXPECT_GT(box.height(), 12);

    // a style's own height gives way to the call's; the style is not changed
    TTextStyle style;
    style.FontFile = QStringLiteral("txt");
    style.Height = 50;
    img = Picture(0, [&](TWindowsLogicCanvas& c) {
        c.DrawText(1, 20, 20, 1, 0, QStringLiteral("HEH"), &style, 10, 10, red);
    });
    EXPECT_NEAR(Ink(img, QColor(255, 0, 0), only).height(), 10, 1.5);
    EXPECT_EQ(style.Height, 50);

    // turned upright by the direction (0, 5)
    img = Picture(0, [&](TWindowsLogicCanvas& c) {
        c.DrawText(1, 100, 10, 0, 5, QStringLiteral("HEH"), nullptr, 10, 10, red);
    });
    box = Ink(img, QColor(255, 0, 0), only);
    EXPECT_NEAR(box.width(), 10, 1.5);
    EXPECT_GT(box.height(), 15);
    EXPECT_LE(box.right(), 101);
}

TEST(WindowsLogicCanvas, ZeroDirectionPutsEveryPointOnTheStart)
{
    const QImage img = Picture(0, [](TWindowsLogicCanvas& c) {
        c.DrawText(1, 50, 50, 0, 0, QStringLiteral("HEH"), nullptr, 10, 10, TByteColor(0, 0, 255, 255));
    });
    bool only = false;
    const QRect box = Ink(img, QColor(0, 0, 255), only);
    // nothing beyond the start pixel (50, 50)
    if (!box.isEmpty())
        EXPECT_EQ(box, QRect(50, 50, 1, 1));
    // the same text along x draws elsewhere
    const QImage along = Picture(0, [](TWindowsLogicCanvas& c) {
        c.DrawText(1, 50, 50, 1, 0, QStringLiteral("HEH"), nullptr, 10, 10, TByteColor(0, 0, 255, 255));
    });
    EXPECT_GT(Ink(along, QColor(0, 0, 255), only).width(), 10);
}

TEST(WindowsLogicCanvas, ReplaceColourReachesTexts)
{
    const QImage img = Picture(0x000080FF, [](TWindowsLogicCanvas& c) {
        c.DrawText(1, 20, 20, 1, 0, QStringLiteral("HEH"), nullptr, 10, 10, TByteColor(0, 0, 255, 255));
        c.DrawMText(1, 20, 60, 1, 0, QStringLiteral("A\nB"), nullptr, 10, 10, TByteColor(0, 255, 0, 255), 100,
                    15, 0);
    });
    bool only = false;
    const QRect box = Ink(img, QColor(255, 128, 0), only);
    EXPECT_TRUE(only);
    EXPECT_FALSE(box.isEmpty());
}

TEST(WindowsLogicCanvas, MapsTheWindowIntoThePixelRectangle)
{
    QImage img(300, 200, QImage::Format_RGB888);
    QPainter p(&img);
    TWindowsLogicCanvas c(&p, 10, 10, 200, 100, 0);
    c.SetWindow(0, 0, 100, 100);
    EXPECT_EQ(c.XToPixel(0), 10);
    EXPECT_EQ(c.YToPixel(0), 110);
    EXPECT_EQ(c.ScaleLength(50), 50);
    c.ReSizeMid();
    EXPECT_EQ(c.XToPixel(0), 60);  // centred along x
    EXPECT_EQ(c.YToPixel(100), 10);
    c.SetWindow(0, 0, 0, 100);  // ignored: the mapping stays
    EXPECT_EQ(c.XToPixel(0), 60);
    EXPECT_EQ(c.GetLayerID(), 0);
    c.SetLayerDeep(5);
    EXPECT_EQ(c.GetLayerID(), 0);
}

TEST(WindowsLogicCanvas, ReplaceColourDrawsEveryPen)
{
    QImage img(100, 100, QImage::Format_RGB888);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        TWindowsLogicCanvas c(&p, 0, 0, 100, 100, 0x000080FF);
        c.DrawLine(1, 0, 50, 100, 50, TByteColor(0, 0, 255, 255), false);
        c.DrawCircle(1, 50, 50, 30, TByteColor(0, 255, 0, 255), false, true);
    }
    EXPECT_EQ(img.pixelColor(10, 50), QColor(255, 128, 0));
    EXPECT_EQ(img.pixelColor(80, 50), QColor(255, 128, 0));  // on the circle
    EXPECT_EQ(img.pixelColor(50, 40), QColor(Qt::white));    // a filled circle draws only its line
}

// The box of the non-white pixels in image rows y0..y1.
QRect RowInk(const QImage& img, int y0, int y1)
{
    QRect box;
    for (int y = std::max(y0, 0); y <= std::min(y1, img.height() - 1); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) != QColor(Qt::white))
                box |= QRect(x, y, 1, 1);
    return box;
}

// Thumbnails lay multi-line texts out as the view does: rows broken where the
// strokes reach the reference width (not by an estimate of the characters'
// widths), leaned with the insertion that stretches them across a slant, and
// mirrored below their base line for a mirrored insertion. Two rows "HHH",
// 10 high, the first on y 70 (image row 30), the second 25 below it.
TEST(WindowsLogicCanvas, MultiLineTextsLeanMirrorAndWrapAsTheViewDoes)
{
    const TByteColor red(255, 0, 0, 255);
    // leaned by 1: the second row, 25 below the first, starts 25 left of it
    const QImage leaned = Picture(0, [&](TWindowsLogicCanvas& c) {
        c.DrawShearedMText(1, 60, 70, 1, 0, QStringLiteral("HHH\nHHH"), QString(), nullptr, 10, 10, red,
                           UnboundedLineWidth, 25, 1, nullptr, 1, false);
    });
    const QRect first = RowInk(leaned, 15, 31), second = RowInk(leaned, 40, 56);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NEAR(first.left() - second.left(), 25, 3);
    EXPECT_NEAR(first.width(), second.width(), 1);
    EXPECT_GT(first.width(), 30) << "each row leans on its own base line: 10 wider than upright";

    // mirrored: each row hangs below its base line, the second 25 above the
    // first (the rows follow on the other side)
    const QImage mirrored = Picture(0, [&](TWindowsLogicCanvas& c) {
        c.DrawMirroredMText(1, 60, 70, 1, 0, QStringLiteral("HHH\nHHH"), QString(), nullptr, 10, 10, red,
                            UnboundedLineWidth, 25, 1, nullptr);
    });
    EXPECT_FALSE(RowInk(mirrored, 30, 42).isEmpty()) << "the first row below its base line";
    EXPECT_FALSE(RowInk(mirrored, 5, 17).isEmpty()) << "the second 25 above it";
    EXPECT_TRUE(RowInk(mirrored, 18, 28).isEmpty());
    EXPECT_TRUE(RowInk(mirrored, 43, 100).isEmpty());

    // wrapped at 60: no row's strokes reach past the reference width, and
    // every row but the last is filled to within a character of it
    const QImage wrapped = Picture(0, [&](TWindowsLogicCanvas& c) {
        c.DrawMText(1, 10, 90, 1, 0, QStringLiteral("MMMMMMMMMMMM"), nullptr, 10, 10, red, 60, 15, 1);
    });
    int rows = 0;
    for (int y0 = 0; y0 + 15 <= 100; y0 += 15) {
        const QRect r = RowInk(wrapped, y0, y0 + 12);
        if (r.isEmpty())
            continue;
        ++rows;
        EXPECT_LE(r.right() + 1 - 10, 61) << "row " << rows;
    }
    EXPECT_GE(rows, 2);
}

// A multi-line text's inline formats reach the painter canvas (thumbnails):
// the piece in its own colour and at twice the height, after the plain one.
TEST(WindowsLogicCanvas, InlineFormatsOfMultiLineTexts)
{
    const QImage img = Picture(0, [](TWindowsLogicCanvas& c) {
        c.DrawFormattedMText(1, 20, 60, 1, 0, QStringLiteral("ABCD"), QStringLiteral("AB{\\C1;\\H2x;CD}"), nullptr,
                             10, 10, TByteColor(0, 0, 255, 255), 1000, 15, 1);
    });
    QRect blue, red;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c == QColor(0, 0, 255))
                blue |= QRect(x, y, 1, 1);
            else if (c == QColor(255, 0, 0))
                red |= QRect(x, y, 1, 1);
        }
    ASSERT_FALSE(blue.isEmpty());
    ASSERT_FALSE(red.isEmpty());
    EXPECT_LT(blue.right(), red.left()) << "AB, then CD";
    EXPECT_NEAR(double(red.height()) / blue.height(), 2, 0.25);
    EXPECT_NEAR(red.bottom(), blue.bottom(), 1) << "one base line";
}

// Rows of a multi-line text in a thumbnail aligned by the width of their
// strokes: right-aligned ones end together (at the start point without a
// width, at the box's right end with one), centred ones share their centre.
TEST(WindowsLogicCanvas, MultiLineRowsAlignInTheirBox)
{
    const TByteColor red(255, 0, 0, 255);
    const struct {
        int type;
        double lineWidth, start, edge;  // edge: where right rows end, centred ones centre
    } cases[] = {{3, UnboundedLineWidth, 150, 150}, {3, 120, 30, 150}, {2, UnboundedLineWidth, 100, 100},
                 {2, 120, 40, 100}, {1, 120, 40, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        SCOPED_TRACE(c.lineWidth);
        const QImage img = Picture(0, [&](TWindowsLogicCanvas& cv) {
            cv.DrawMText(1, c.start, 70, 1, 0, QStringLiteral("HHHHHH\nH"), nullptr, 10, 10, red, c.lineWidth, 25, c.type);
        });
        // rows: image rows 20..35 (the first, base line at y 70) and 45..60 (the second)
        auto rowInk = [&](int y0, int y1) {
            QRect box;
            for (int y = y0; y <= y1; ++y)
                for (int x = 0; x < img.width(); ++x)
                    if (img.pixelColor(x, y) != QColor(Qt::white))
                        box |= QRect(x, y, 1, 1);
            return box;
        };
        const QRect first = rowInk(15, 35), second = rowInk(40, 60);
        ASSERT_FALSE(first.isEmpty());
        ASSERT_FALSE(second.isEmpty());
        EXPECT_GT(first.width(), 3 * second.width());
        for (const QRect& r : {first, second}) {
            if (c.type == 3)
                EXPECT_NEAR(r.right() + 1, c.edge, 1.5) << "ends at the edge";
            else if (c.type == 2)
                EXPECT_NEAR((r.left() + r.right() + 1) / 2.0, c.edge, 1.5) << "centred";
            else
                EXPECT_NEAR(r.left(), c.edge, 2) << "starts at the start point";
        }
    }
}

// A line weight makes the lines of the following calls as wide as a CAD
// program shows it on a 96 dpi screen, whatever the picture's scale, up to
// twelve pixels; a weight no file can mean (not a number, negative) is thin.
TEST(WindowsLogicCanvas, LineWeightsWidenTheLinesThatFollow)
{
    const struct {
        double mm;
        int px;
    } cases[] = {{0, 1},   {0.25, 1}, {0.35, 1}, {0.5, 2},    {0.7, 3},    {1.0, 4},
                 {2.11, 8}, {100, 12}, {-1, 1},  {std::nan(""), 1}, {HUGE_VAL, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mm);
        const QImage img = Picture(0, [&](TWindowsLogicCanvas& cv) {
            cv.SetLineWeight(c.mm);
            cv.DrawLine(1, 20, 50, 180, 50, TByteColor(255, 0, 0, 255), false);
            cv.SetLineWeight(0);
            cv.DrawLine(1, 20, 20, 180, 20, TByteColor(255, 0, 0, 255), false);
        });
        EXPECT_EQ(RowInk(img, 35, 65).height(), c.px);
        EXPECT_EQ(RowInk(img, 70, 90).height(), 1) << "thin again after it";
    }
}
