// The canvas checked pixel by pixel on images: Windows box edges, XOR that
// undoes itself, arcs, chords and pies, flood fill, text, edges and fonts.
#include "Graphics.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace Types;

namespace {

// Opaque white. Px and Rgb also force the alpha byte to 0xFF, so plain integer comparison with
// this constant works.
constexpr QRgb White = 0xFFFFFFFF;

QImage Blank(int w = 120, int h = 120)
{
    // A new QImage holds uninitialised memory, so the fill is needed before anything is compared
    // or counted.
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(White);
    return img;
}

// A background every XOR visibly changes.
QImage Pattern(int w = 120, int h = 120)
{
    // The channels run at different rates so that neighbouring pixels differ. At the default size
    // red reaches 238 without wrapping, while green wraps from 255 at y = 85 to 2 at y = 86.
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(x * 2 % 256, y * 3 % 256, (x + y) % 256));
    return img;
}

// Setting the alpha bits leaves only the colour to decide a comparison.
QRgb Px(const QImage& img, int x, int y) { return img.pixel(x, y) | 0xFF000000; }
// Goes through ColorToQColor, so a system colour such as clBtnFace is expected in whatever shade
// the current palette gives it.
QRgb Rgb(TColor c) { return ColorToQColor(c).rgb() | 0xFF000000; }

// Bounding box and count of the pixels that are not white.
struct TInk {
    // Starts as a null rectangle, which a union ignores, so the first inked pixel alone sets the
    // box. QRect's right() and bottom() name the last pixel inside, not the one after it.
    QRect Box;
    int Count = 0;
};

// Scans the whole image. An untouched white image gives a null Box and a Count of 0, and white
// drawn on white is not seen as ink.
TInk Ink(const QImage& img)
{
    TInk ink;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (Px(img, x, y) != White) {
                ink.Box |= QRect(x, y, 1, 1);
                ++ink.Count;
            }
    return ink;
}

// The size, format and length checks come first and short-circuit, so memcmp never reads past the
// shorter buffer. The unused fourth byte of each RGB32 pixel is compared too, which is stricter
// than comparing colours.
bool SameBytes(const QImage& a, const QImage& b)
{
    return a.size() == b.size() && a.format() == b.format() && a.sizeInBytes() == b.sizeInBytes() &&
           std::memcmp(a.constBits(), b.constBits(), size_t(a.sizeInBytes())) == 0;
}

// Builds a new canvas for each call, so pen, brush, font and pen position do not carry over from
// one call to the next; only the pixels do. The canvas is also gone before the caller reads the
// image.
void Paint(QImage& img, const std::function<void(TCanvas&)>& draw)
{
    TCanvas c(&img);
    draw(c);
}

}  // namespace

// For a pixel p and pen colour c, (p ^ c) ^ c gives p again, so the same drawing made twice must
// leave no trace. Any blending or smoothing at the edges would break this.
TEST(Canvas, XorDrawnTwiceRestoresEveryByte)
{
    struct TCase {
        const char* Name;
        std::function<void(TCanvas&)> Draw;
    };
    const TCase cases[] = {
        {"xor line",
         [](TCanvas& c) {
             c.Pen().Mode = pmXor;
             c.Pen().Color = clRed;
             c.MoveTo(3, 7);
             c.LineTo(111, 90);
         }},
        {"xor dotted line",
         [](TCanvas& c) {
             c.Pen().Mode = pmXor;
             c.Pen().Style = psDot;
             // XOR with white inverts all colour bits, so the line shows on any background: black
             // turns white and 0x80 turns 0x7F.
             c.Pen().Color = clWhite;
             c.MoveTo(0, 60);
             c.LineTo(119, 60);
         }},
        {"xor wide guide",
         [](TCanvas& c) {
             c.Pen().Mode = pmXor;
             c.Pen().Style = psDot;
             // The wide pen covers several columns around x = 40, so the dots' whole area has to
             // be restored, not just a single row of pixels.
             c.Pen().Width = 5;
             c.Pen().Color = clWhite;
             c.MoveTo(40, 0);
             c.LineTo(40, 119);
         }},
        {"xor rectangle",
         [](TCanvas& c) {
             c.Pen().Mode = pmXor;
             c.Pen().Color = clBlue;
             // The interior must be combined by XOR as well. A yellow fill simply painted over the
             // pattern could not be undone by the second drawing.
             c.Brush().Color = clYellow;
             c.Rectangle(10, 20, 90, 70);
         }},
        {"xor framed rectangle",
         [](TCanvas& c) {
             c.Pen().Mode = pmXor;
             c.Pen().Color = clLime;
             c.Brush().Style = bsClear;
             // A box one pixel wide: the left edge and the right edge, 6 - 1, are both column 5.
             // The next one covers only rows 30 and 31, so it has edges but no interior.
             c.Rectangle(5, 5, 6, 100);
             c.Rectangle(20, 30, 110, 32);
             c.Pen().Style = psDash;
             c.Rectangle(40, 50, 100, 110);
         }},
        {"not-xor polyline",
         [](TCanvas& c) {
             // Not-XOR undoes itself as well. With p = 0x0F and c = 0x80, p ^ c is 0x8F, inverted
             // 0x70; the second pass gives 0xF0, inverted 0x0F again.
             c.Pen().Mode = pmNotXor;
             c.Pen().Color = clGray;
             c.Polyline({{0, 0}, {50, 80}, {100, 10}, {10, 10}});
         }},
        {"focus rectangle", [](TCanvas& c) { c.DrawFocusRect(Rect(7, 9, 77, 58)); }},
        {"thin focus rectangle", [](TCanvas& c) { c.DrawFocusRect(Rect(30, 40, 31, 90)); }},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        const QImage before = Pattern();
        // QImage shares its data until one copy is written to, so painting on img detaches it and
        // leaves before intact as the reference.
        QImage img = before;
        Paint(img, tc.Draw);
        // Without this check a canvas that draws nothing would pass, since the image would
        // trivially equal its starting state.
        EXPECT_FALSE(SameBytes(img, before));
        // Runs on a new canvas, which is why the cases set their pen and brush themselves and
        // start with MoveTo where they draw lines.
        Paint(img, tc.Draw);
        EXPECT_TRUE(SameBytes(img, before));
    }
}

TEST(Canvas, BoxesLeaveTheirRightAndBottomEdgeOutside)
{
    struct TCase {
        const char* Name;
        std::function<void(TCanvas&)> Draw;
        QRect Inked;  // the inked pixels' bounding box
    };
    // The expected boxes are built from two corner points that both count as inside. Rectangle(10,
    // 20, 40, 50) therefore expects columns 10 to 39 and rows 20 to 49.
    const TCase cases[] = {
        {"rectangle", [](TCanvas& c) { c.Rectangle(10, 20, 40, 50); }, QRect(QPoint(10, 20), QPoint(39, 49))},
        {"rectangle without pen",
         [](TCanvas& c) {
             // With no outline the fill ends one pixel earlier than the framed box, at 38 and 48
             // instead of 39 and 49.
             c.Pen().Style = psClear;
             // The fill needs a colour other than white here, because Ink would not notice a white
             // one.
             c.Brush().Color = clRed;
             c.Rectangle(10, 20, 40, 50);
         },
         QRect(QPoint(10, 20), QPoint(38, 48))},
        {"ellipse", [](TCanvas& c) { c.Ellipse(10, 20, 40, 50); }, QRect(QPoint(10, 20), QPoint(39, 49))},
        {"fill rect",
         [](TCanvas& c) {
             c.Brush().Color = clNavy;
             c.FillRect(Rect(10, 20, 40, 50));
         },
         QRect(QPoint(10, 20), QPoint(39, 49))},
        {"frame rect",
         [](TCanvas& c) {
             c.Brush().Color = clNavy;
             c.FrameRect(Rect(10, 20, 40, 50));
         },
         QRect(QPoint(10, 20), QPoint(39, 49))},
        {"line leaves its end point", [](TCanvas& c) {
             c.MoveTo(10, 20);
             // The pixels run from x = 10 to x = 39; the end point at 40 is left for a following
             // line to start on.
             c.LineTo(40, 20);
         }, QRect(QPoint(10, 20), QPoint(39, 20))},
        {"polyline leaves its last point", [](TCanvas& c) { c.Polyline({{10, 20}, {10, 40}, {30, 40}}); },
         QRect(QPoint(10, 20), QPoint(29, 40))},
        {"round rect", [](TCanvas& c) { c.RoundRect(10, 20, 40, 50, 6, 6); }, QRect(QPoint(10, 20), QPoint(39, 49))},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        QImage img = Blank();
        Paint(img, tc.Draw);
        EXPECT_EQ(Ink(img).Box, tc.Inked);
    }
}

TEST(Canvas, RectangleFramesWithThePenAndFillsWithTheBrush)
{
    QImage img = Blank();
    Paint(img, [](TCanvas& c) {
        c.Pen().Color = clRed;
        c.Brush().Color = clBlue;
        c.Rectangle(10, 10, 30, 30);
    });
    // The box covers 10 to 29 both ways. The one-pixel frame takes 10 and 29, so 11 and 28 are the
    // first and last filled pixels, and 30 is already outside.
    EXPECT_EQ(Px(img, 10, 10), Rgb(clRed));
    EXPECT_EQ(Px(img, 29, 29), Rgb(clRed));
    EXPECT_EQ(Px(img, 29, 10), Rgb(clRed));
    EXPECT_EQ(Px(img, 11, 11), Rgb(clBlue));
    EXPECT_EQ(Px(img, 28, 28), Rgb(clBlue));
    EXPECT_EQ(Px(img, 30, 30), White);
}

TEST(Canvas, ArcRunsCounterClockwiseFromTheFirstRadialToTheSecond)
{
    QImage img = Blank(101, 101);
    // The last four numbers are two points that only give directions from the centre (50, 50):
    // (100, 50) points to three o'clock and (50, 0) to twelve.
    Paint(img, [](TCanvas& c) { c.Arc(0, 0, 100, 100, 100, 50, 50, 0); });
    const TInk ink = Ink(img);
    // Only the upper-right quarter: from three o'clock up to twelve o'clock.
    EXPECT_GE(ink.Box.left(), 49);
    // The box covers pixels 0 to 99, so its centre lies between 49 and 50. That is why the inner
    // limits allow either one, while the outer sides at 99 and 0 are exact.
    EXPECT_LE(ink.Box.bottom(), 50);
    EXPECT_EQ(ink.Box.right(), 99);
    EXPECT_EQ(ink.Box.top(), 0);
    // A quarter circle of radius 49.5 takes about 70 pixels when they may touch diagonally and
    // about 99 as a full staircase. The limits admit both but reject a missing quarter or a longer
    // arc.
    EXPECT_GT(ink.Count, 60);
    EXPECT_LT(ink.Count, 110);

    // The same points the other way round draw the other three quarters.
    QImage rest = Blank(101, 101);
    Paint(rest, [](TCanvas& c) { c.Arc(0, 0, 100, 100, 50, 0, 100, 50); });
    const TInk r = Ink(rest);
    // Three quarters still touch all four sides, so the box alone does not show the gap; the next
    // check does.
    EXPECT_EQ(r.Box, QRect(QPoint(0, 0), QPoint(99, 99)));
    // This point lies about 49.5 from the centre, on the quarter that must be left out.
    EXPECT_EQ(Px(rest, 85, 15), White);
    // Nine o'clock falls between rows 49 and 50, so ink on either row is accepted.
    EXPECT_EQ(Px(rest, 0, 49) != White || Px(rest, 0, 50) != White, true);
}

TEST(Canvas, ChordAndPieCloseAsWindowsDoes)
{
    // Both shapes use the same box and radials as the quarter arc, so only the way they are closed
    // differs.
    auto draw = [](bool pie) {
        QImage img = Blank(101, 101);
        Paint(img, [pie](TCanvas& c) {
            c.Pen().Color = clRed;
            c.Brush().Color = clBlue;
            if (pie)
                c.Pie(0, 0, 100, 100, 100, 50, 50, 0);
            else
                c.Chord(0, 0, 100, 100, 100, 50, 50, 0);
        });
        return img;
    };
    const QImage chord = draw(false);
    // The chord joins the arc's ends: its middle is on the pen, the cap is filled, the centre is not.
    bool onChord = false;
    // The chord runs from about (99, 49.5) to (49.5, 0), with its middle near (74, 25). One pixel
    // of rounding is allowed in either direction.
    for (int d = -1; d <= 1; ++d)
        onChord = onChord || Px(chord, 74 + d, 25) == Rgb(clRed) || Px(chord, 74, 25 + d) == Rgb(clRed);
    EXPECT_TRUE(onChord);
    // At x = 75 the chord passes near y = 25, so y = 20 lies in the cap. At x = 60 it passes near
    // y = 10, so y = 40 lies on the centre's side and stays white.
    EXPECT_EQ(Px(chord, 75, 20), Rgb(clBlue));
    EXPECT_EQ(Px(chord, 60, 40), White);
    EXPECT_EQ(Px(chord, 20, 80), White);

    const QImage pie = draw(true);
    // The pie joins both ends to the centre: the wedge is filled up to the centre.
    EXPECT_EQ(Px(pie, 60, 40), Rgb(clBlue));
    EXPECT_EQ(Px(pie, 75, 20), Rgb(clBlue));
    // The opposite side of the centre, outside the wedge.
    EXPECT_EQ(Px(pie, 40, 60), White);
    EXPECT_EQ(Px(pie, 75, 49) == Rgb(clRed) || Px(pie, 75, 50) == Rgb(clRed), true);  // radius to 3 o'clock
    EXPECT_EQ(Px(pie, 49, 25) == Rgb(clRed) || Px(pie, 50, 25) == Rgb(clRed), true);  // radius to 12 o'clock
}

TEST(Canvas, AngleArcDrawsALineToItsStartAndMovesThePen)
{
    QImage img = Blank();
    TCanvas c(&img);
    c.MoveTo(0, 50);
    // Centre (50, 50), radius 20, from 0 degrees over a sweep of 90. The arc starts at (70, 50),
    // so a line first joins (0, 50) to it, and ends at (50, 30), because positive angles turn
    // counter-clockwise while y grows downwards.
    c.AngleArc(50, 50, 20, 0, 90);
    EXPECT_EQ(c.PenPos(), Point(50, 30));
    EXPECT_NE(Px(img, 10, 50), White);  // the joining line
    // 20 times the cosine of 45 degrees is about 14, which gives (50 + 14, 50 - 14). The next
    // check takes the point mirrored through the centre.
    EXPECT_NE(Px(img, 64, 36), White);  // on the arc, near 45 degrees
    EXPECT_EQ(Px(img, 36, 64), White);
}

TEST(Canvas, FloodFillStopsAtTheBorderOrAtAnyOtherColour)
{
    // A black frame with a blue dot inside it.
    auto scene = [] {
        QImage img = Blank();
        Paint(img, [](TCanvas& c) {
            c.Brush().Style = bsClear;
            // The frame takes pixels 10 and 59, which leaves 11 to 58 as the interior. The clear
            // brush keeps that interior white.
            c.Rectangle(10, 10, 60, 60);
            c.Brush().Style = bsSolid;
            c.Brush().Color = clBlue;
            c.FillRect(Rect(30, 30, 33, 33));
        });
        return img;
    };
    QImage border = scene();
    Paint(border, [](TCanvas& c) {
        c.Brush().Color = clRed;
        // In border mode the colour names what stops the fill; whatever else it meets is painted
        // over.
        c.FloodFill(20, 20, clBlack, fsBorder);
    });
    EXPECT_EQ(Px(border, 11, 11), Rgb(clRed));
    EXPECT_EQ(Px(border, 31, 31), Rgb(clRed));  // the dot is not the border colour
    EXPECT_EQ(Px(border, 10, 10), Rgb(clBlack));
    EXPECT_EQ(Px(border, 5, 5), White);

    QImage surface = scene();
    Paint(surface, [](TCanvas& c) {
        c.Brush().Color = clRed;
        // In surface mode the colour names what gets replaced, so here it must match the white
        // under the starting point.
        c.FloodFill(20, 20, clWhite, fsSurface);
    });
    EXPECT_EQ(Px(surface, 11, 11), Rgb(clRed));
    EXPECT_EQ(Px(surface, 31, 31), Rgb(clBlue));  // any other colour stops the surface
    EXPECT_EQ(Px(surface, 5, 5), White);

    // A surface fill starting on another colour fills nothing.
    QImage none = scene();
    Paint(none, [](TCanvas& c) {
        c.Brush().Color = clRed;
        // The pixel at (5, 5) is white, not the black asked for, so the image must stay byte for
        // byte like a newly drawn scene.
        c.FloodFill(5, 5, clBlack, fsSurface);
    });
    EXPECT_TRUE(SameBytes(none, scene()));
}

TEST(Canvas, FloodFillPassesAOnePixelCorridor)
{
    QImage img = Blank();
    Paint(img, [](TCanvas& c) {
        c.Brush().Color = clBlack;
        // Covers the whole image in black, so the white areas drawn next are joined only where
        // their pixels touch.
        c.FillRect(Rect(0, 0, 120, 120));
        c.Brush().Color = clWhite;
        c.FillRect(Rect(10, 10, 30, 30));  // room one
        c.FillRect(Rect(40, 10, 60, 30));  // room two
        c.FillRect(Rect(30, 20, 40, 21));  // the corridor, one pixel high
        // Room two ends at pixel (59, 29) and this patch begins at (60, 30), so they share no
        // side.
        c.FillRect(Rect(60, 30, 70, 40));  // touches room two at a corner only
    });
    Paint(img, [](TCanvas& c) {
        c.Brush().Color = clRed;
        c.FloodFill(15, 15, clWhite, fsSurface);
    });
    EXPECT_EQ(Px(img, 35, 20), Rgb(clRed));
    EXPECT_EQ(Px(img, 50, 20), Rgb(clRed));
    // The far corner of room two shows that the fill spreads through the whole room after leaving
    // the corridor, not just along row 20.
    EXPECT_EQ(Px(img, 59, 29), Rgb(clRed));
    // The corridor is only row 20, so the rows directly above and below it must keep their black.
    EXPECT_EQ(Px(img, 35, 19), Rgb(clBlack));
    EXPECT_EQ(Px(img, 35, 21), Rgb(clBlack));
    EXPECT_EQ(Px(img, 65, 35), White);  // diagonal neighbours are not connected
}

TEST(Canvas, TextRectFillsItsRectangleAndClipsTheText)
{
    QImage img = Blank(200, 60);
    const Types::TRect r = Rect(10, 10, 60, 40);
    Paint(img, [&](TCanvas& c) {
        c.Brush().Color = clYellow;
        c.Font().SetColor(clBlack);
        c.Font().SetHeight(-16);
        // The text starts inside the box at (12, 14) and is far wider than the space left, so
        // without clipping it would ink pixels to the right of x = 59.
        c.TextRect(r, 12, 14, QStringLiteral("A long text that runs far past the box"));
    });
    int dark = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const bool inside = r.Contains(Point(x, y));
            // The whole image outside the box is checked, and the coordinates are printed because
            // a failure would otherwise not tell which pixel was hit.
            if (!inside)
                EXPECT_EQ(Px(img, x, y), White) << x << "," << y;
            else if (Px(img, x, y) != Rgb(clYellow))
                ++dark;
        }
    // Counts whatever is not pure yellow, softened glyph edges included. It shows that some text
    // was drawn and not only the background.
    EXPECT_GT(dark, 20);
    // This corner lies before the text's start and the next is the last pixel of the box, so both
    // show plain background.
    EXPECT_EQ(Px(img, 11, 11), Rgb(clYellow));
    EXPECT_EQ(Px(img, 59, 39), Rgb(clYellow));

    // A clear brush leaves the rectangle as it was around the text.
    QImage clear = Blank(200, 60);
    Paint(clear, [&](TCanvas& c) {
        c.Brush().Style = bsClear;
        c.Font().SetHeight(-16);
        c.TextRect(r, 12, 14, QStringLiteral("A long text that runs far past the box"));
    });
    EXPECT_EQ(Px(clear, 11, 11), White);
    // The text must still be clipped when no background is painted: 59 is the last column of the
    // box.
    EXPECT_LE(Ink(clear).Box.right(), 59);
}

TEST(Canvas, TextOutPaintsTheCellAndMovesThePen)
{
    QImage img = Blank(200, 60);
    TCanvas c(&img);
    c.Brush().Color = clAqua;
    c.Font().SetHeight(-14);
    const QString text = QStringLiteral("Grid 表格");
    // Measured with the font already set, since the height given above decides both values.
    const int w = c.TextWidth(text), h = c.TextHeight(text);
    EXPECT_GT(w, 30);
    EXPECT_GE(h, 14);
    c.TextOut(5, 6, text);
    EXPECT_EQ(c.PenPos(), Point(5 + w, 6));
    // The aqua background covers the whole text cell, so the ink box equals the measured size even
    // where the glyphs leave gaps at the edges.
    EXPECT_EQ(Ink(img).Box, QRect(5, 6, w, h));
    EXPECT_EQ(Px(img, 5, 6), Rgb(clAqua));
}

TEST(Canvas, EscapementNineHundredWritesUpwards)
{
    QImage img = Blank(120, 200);
    TCanvas c(&img);
    c.Brush().Style = bsClear;
    c.Font().SetHeight(-16);
    // Windows counts escapement in tenths of a degree counter-clockwise, so 900 is a quarter turn.
    c.Font().SetEscapement(900);
    const QString text = QStringLiteral("ABCDEFGH");
    // The width is used below as the length along the text, which runs vertically here, and the
    // height as its extent to the right of x = 50.
    const int w = c.TextWidth(text), h = c.TextHeight(text);
    c.TextOut(50, 150, text);
    const QRect box = Ink(img).Box;
    EXPECT_GT(box.height(), box.width());
    EXPECT_GE(box.left(), 49);
    EXPECT_LE(box.right(), 50 + h);
    EXPECT_LE(box.bottom(), 150);
    // The text should climb almost its full width above y = 150. The 8 pixels of slack allow for
    // empty space beside the last glyph.
    EXPECT_LT(box.top(), 150 - w + 8);
}

TEST(Canvas, DrawEdgePaintsRaisedAndSunkenRings)
{
    QImage img = Blank();
    TCanvas c(&img);
    Types::TRect r = Rect(10, 10, 30, 30);
    // A single ring, so BF_ADJUST moves each side of r inwards by one: 10 becomes 11 and 30
    // becomes 29. The rectangle must therefore be a variable.
    c.DrawEdge(r, BDR_RAISEDINNER, BF_RECT | BF_ADJUST);
    EXPECT_EQ(r, Rect(11, 11, 29, 29));
    // The samples sit away from the corners, where a light side and a dark side meet.
    EXPECT_EQ(Px(img, 15, 10), Rgb(clBtnHighlight));
    EXPECT_EQ(Px(img, 10, 15), Rgb(clBtnHighlight));
    EXPECT_EQ(Px(img, 29, 15), Rgb(clBtnShadow));
    EXPECT_EQ(Px(img, 15, 29), Rgb(clBtnShadow));
    EXPECT_EQ(Px(img, 30, 15), White);

    Types::TRect s = Rect(50, 50, 80, 80);
    // EDGE_SUNKEN combines an outer and an inner ring. Rows 50 and 51 are the top pair and rows 79
    // and 78 the bottom pair, each outermost first; BF_MIDDLE fills what they enclose.
    c.DrawEdge(s, EDGE_SUNKEN, BF_RECT | BF_MIDDLE);
    EXPECT_EQ(s, Rect(50, 50, 80, 80));  // no BF_ADJUST
    EXPECT_EQ(Px(img, 60, 50), Rgb(clBtnShadow));
    EXPECT_EQ(Px(img, 60, 51), Rgb(cl3DDkShadow));
    EXPECT_EQ(Px(img, 60, 79), Rgb(clBtnHighlight));
    EXPECT_EQ(Px(img, 60, 78), Rgb(cl3DLight));
    EXPECT_EQ(Px(img, 60, 60), Rgb(clBtnFace));

    // Only the sides asked for.
    QImage two = Blank();
    Types::TRect t = Rect(10, 10, 30, 30);
    Paint(two, [&](TCanvas& k) { k.DrawEdge(t, BDR_RAISEDINNER, BF_RIGHT | BF_BOTTOM); });
    EXPECT_EQ(Px(two, 15, 10), White);
    EXPECT_EQ(Px(two, 29, 15), Rgb(clBtnShadow));
}

TEST(Canvas, DrawAndStretchDrawCopyPictures)
{
    // Four different colours, so a picture that is mirrored, turned or shifted cannot pass.
    QImage pic(2, 2, QImage::Format_RGB32);
    pic.setPixel(0, 0, qRgb(255, 0, 0));
    pic.setPixel(1, 0, qRgb(0, 255, 0));
    pic.setPixel(0, 1, qRgb(0, 0, 255));
    pic.setPixel(1, 1, qRgb(0, 0, 0));
    QImage img = Blank();
    Paint(img, [&](TCanvas& c) {
        c.Draw(5, 5, pic);
        // Each source pixel grows to a block of 10 by 10. The outer corners are sampled, well away
        // from the seams at 30.
        c.StretchDraw(Rect(20, 20, 40, 40), pic);
    });
    EXPECT_EQ(Px(img, 5, 5), qRgb(255, 0, 0));
    EXPECT_EQ(Px(img, 6, 6), qRgb(0, 0, 0));
    // Draw keeps the picture's own size, so it covers only 5 and 6 in both directions.
    EXPECT_EQ(Px(img, 7, 7), White);
    EXPECT_EQ(Px(img, 20, 20), qRgb(255, 0, 0));
    EXPECT_EQ(Px(img, 39, 20), qRgb(0, 255, 0));
    EXPECT_EQ(Px(img, 20, 39), qRgb(0, 0, 255));
    EXPECT_EQ(Px(img, 39, 39), qRgb(0, 0, 0));
    EXPECT_EQ(Px(img, 40, 40), White);
}

TEST(Canvas, PenStylesFollowTheWindowsPatterns)
{
    struct TCase {
        TPenStyle Style;
        const char* Pattern;  // one character per pixel from x = 0: '#' inked
    };
    // Dots run 3 on and 3 off, dashes 18 on and 6 off, dash-dot 9, 6, 3 and 6. The longest pattern
    // repeats after 24 pixels, so 30 characters also show how it starts again.
    const TCase cases[] = {
        {psSolid, "##############################"},
        {psDot, "###...###...###...###...###..."},
        {psDash, "##################......######"},
        {psDashDot, "#########......###......######"},
        {psClear, ".............................."},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Pattern);
        QImage img = Blank(40, 10);
        Paint(img, [&](TCanvas& c) {
            c.Pen().Style = tc.Style;
            c.MoveTo(0, 5);
            c.LineTo(40, 5);
        });
        QString got;
        // Reads 30 of the 40 pixels drawn, which keeps the end of the line out of the comparison.
        for (int x = 0; x < 30; ++x)
            got += Px(img, x, 5) == White ? QLatin1Char('.') : QLatin1Char('#');
        EXPECT_EQ(got.toStdString(), tc.Pattern);
    }
}

TEST(Colors, SystemColoursResolveToThePalette)
{
    // The expected colours are read from the running application's palette, so a QApplication must
    // exist and the test holds under any theme.
    const QPalette pal = QApplication::palette();
    struct TCase {
        TColor Color;
        QColor Expected;
    };
    // Most entries follow a palette role, with grey text taken from the disabled group. The four
    // caption colours are fixed values and do not follow the palette.
    const TCase cases[] = {
        {clWindow, pal.color(QPalette::Active, QPalette::Base)},
        {clWindowText, pal.color(QPalette::Active, QPalette::Text)},
        {clHighlight, pal.color(QPalette::Active, QPalette::Highlight)},
        {clHighlightText, pal.color(QPalette::Active, QPalette::HighlightedText)},
        {clBtnFace, pal.color(QPalette::Active, QPalette::Button)},
        {clBtnText, pal.color(QPalette::Active, QPalette::ButtonText)},
        {clBtnShadow, pal.color(QPalette::Active, QPalette::Dark)},
        {clBtnHighlight, pal.color(QPalette::Active, QPalette::Light)},
        {cl3DDkShadow, pal.color(QPalette::Active, QPalette::Shadow)},
        {cl3DLight, pal.color(QPalette::Active, QPalette::Midlight)},
        {clGrayText, pal.color(QPalette::Disabled, QPalette::Text)},
        {clInfoBk, pal.color(QPalette::Active, QPalette::ToolTipBase)},
        {clInfoText, pal.color(QPalette::Active, QPalette::ToolTipText)},
        {clMenu, pal.color(QPalette::Active, QPalette::Window)},
        {clMenuText, pal.color(QPalette::Active, QPalette::WindowText)},
        {clAppWorkSpace, pal.color(QPalette::Active, QPalette::Mid)},
        {clHotLight, pal.color(QPalette::Active, QPalette::Link)},
        {clActiveCaption, QColor(153, 180, 209)},
        {clInactiveCaption, QColor(191, 205, 219)},
        {clGradientActiveCaption, QColor(185, 209, 234)},
        {clGradientInactiveCaption, QColor(215, 228, 242)},
    };
    for (const TCase& tc : cases) {
        // Shown as unsigned hexadecimal, because a system colour printed as a signed number would
        // be a large negative one.
        SCOPED_TRACE(QString::number(uint32_t(tc.Color), 16).toStdString());
        EXPECT_EQ(ColorToRGB(tc.Color), QColorToColor(tc.Expected));
        // A resolved colour must no longer carry the sign bit that marks a system colour.
        EXPECT_GE(ColorToRGB(tc.Color), 0);
    }
    // Plain colours pass unchanged and keep their $00BBGGRR layout.
    EXPECT_EQ(ColorToRGB(clMoneyGreen), 0xC0DCC0);
    EXPECT_EQ(ColorToQColor(clMoneyGreen), QColor(0xC0, 0xDC, 0xC0));
    EXPECT_EQ(ColorToQColor(clRed), QColor(255, 0, 0));
    // Red goes in the lowest byte: 1 + (2 << 8) + (3 << 16) is 0x030201. The money green above has
    // equal red and blue, so it could not reveal swapped bytes.
    EXPECT_EQ(RGB(1, 2, 3), 0x030201);
    // clNone is not a colour to resolve: it passes through unchanged, and as a QColor it becomes
    // fully transparent.
    EXPECT_EQ(ColorToRGB(clNone), clNone);
    EXPECT_EQ(ColorToQColor(clNone).alpha(), 0);
    // System colours are negative: callers tell them apart by value.
    EXPECT_LT(clBtnFace, 0);
    EXPECT_EQ(uint32_t(clHighlight), 0x8000000Du);
}

TEST(Arithmetic, MulDivRoundsHalvesAwayFromZero)
{
    struct TCase {
        int A, B, C, Expected;
    };
    // 7 * 3 / 2 is 10.5 and gives 11, with the sign kept. A zero divisor or a result too large for
    // int gives -1: 2^30 * 8 / 4 is 2^31, one too many, while its negative just fits. The last
    // case has a product of 4 * 10^18, which needs 64 bits on the way.
    const TCase cases[] = {
        {7, 3, 2, 11},  {-7, 3, 2, -11},   {7, -3, 2, -11},         {-7, -3, -2, -11}, {5, 1, 2, 3},
        {4, 1, 3, 1},   {5, 1, 3, 2},      {0, 100, 7, 0},          {9, 96, 72, 12},   {12, 72, 96, 9},
        {1, 2, 0, -1},  {0, 0, 0, -1},     {1 << 30, 8, 4, -1},  {-(1 << 30), 8, 4, int(-2147483648LL)},
        {2000000000, 2000000000, 2000000000, 2000000000},
    };
    for (const TCase& tc : cases)
        EXPECT_EQ(MulDiv(tc.A, tc.B, tc.C), tc.Expected) << tc.A << " " << tc.B << " " << tc.C;
}

TEST(Fonts, SongTiResolvesToNotoSerifCjk)
{
    TFont f;
    EXPECT_EQ(f.Name(), QString::fromUtf8("宋体"));
    // QFontInfo reports the font really matched, not the one requested, so both Noto families must
    // be installed for this test.
    EXPECT_EQ(QFontInfo(f.Handle()).family(), QStringLiteral("Noto Serif CJK SC"));
    f.SetName(QString::fromUtf8("黑体"));
    EXPECT_EQ(QFontInfo(f.Handle()).family(), QStringLiteral("Noto Sans CJK SC"));

    // The canvas writes exactly the glyphs of Noto Serif CJK SC.
    const QString text = QString::fromUtf8("宋体文字");
    QImage img = Blank(200, 60);
    {
        // The inner block ends the canvas's life before the image is compared, just as the
        // painter's block does below.
        TCanvas c(&img);
        // The reference drawing has no text background, so the canvas must not paint one either.
        c.Brush().Style = bsClear;
        c.Font().SetName(QString::fromUtf8("宋体"));
        c.TextOut(2, 2, text);
    }
    QImage noto = Blank(200, 60);
    {
        QPainter p(&noto);
        QFont n(QStringLiteral("Noto Serif CJK SC"));
        // Matches the default TFont height of -12, which means 12 pixels of character height.
        n.setPixelSize(12);
        p.setFont(n);
        // drawText takes the baseline while TextOut takes the top of the cell, so the ascent is
        // added to y.
        p.drawText(2, 2 + QFontMetrics(n).ascent(), text);
    }
    // Two blank images would also be equal, so this makes sure that glyphs were drawn.
    EXPECT_GT(Ink(img).Count, 30);
    EXPECT_TRUE(SameBytes(img, noto));
}

TEST(Fonts, HeightsFollowPointsAndPixelsPerInch)
{
    TFont f;
    EXPECT_EQ(f.PixelsPerInch(), 96);
    EXPECT_EQ(f.Height(), -12);
    EXPECT_EQ(f.Size(), 9);
    struct TCase {
        int Ppi, Size, Height;
    };
    // The height is minus size times resolution over 72, rounded: 10 * 96 / 72 is 13.33 and gives
    // -13, and 10 * 600 / 72 is 83.33 and gives -83.
    for (const TCase& tc : {TCase{96, 9, -12}, TCase{96, 12, -16}, TCase{96, 10, -13}, TCase{120, 9, -15},
                            TCase{600, 10, -83}}) {
        f.SetPixelsPerInch(tc.Ppi);
        f.SetSize(tc.Size);
        EXPECT_EQ(f.Height(), tc.Height) << tc.Ppi << " " << tc.Size;
        // Reading the size back must round as well: 13 * 72 / 96 is 9.75, which truncation would
        // turn into 9 instead of 10.
        EXPECT_EQ(f.Size(), tc.Size);
    }
    // A negative height is the character height, a positive one the whole cell.
    f.SetPixelsPerInch(96);
    f.SetHeight(-20);
    EXPECT_EQ(QFontInfo(f.Handle()).pixelSize(), 20);
    f.SetHeight(20);
    // The cell includes ascent and descent, and a whole-pixel font size may not hit 20 exactly,
    // hence the tolerance of one.
    EXPECT_NEAR(QFontMetrics(f.Handle()).height(), 20, 1);
    f.SetStyle(fsBold | fsUnderline);
    EXPECT_TRUE(f.Handle().bold());
    EXPECT_TRUE(f.Handle().underline());
    EXPECT_FALSE(f.Handle().italic());
}
