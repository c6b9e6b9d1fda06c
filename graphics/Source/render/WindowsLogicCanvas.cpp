/*
 * Maps drawing coordinates to pixels and passes lines, arcs, polygons and text strokes to a
 * QPainter. The resize methods derive one scale and an offset from the pixel rectangle and the
 * model window, and the drawing methods read them through XToPixel, YToPixel and ScaleLength.
 * Shapes set the painter's pen just before drawing, so no call relies on the pen left by an
 * earlier one. The text entry points funnel into two methods, which load the style into the text
 * drawer, fetch strokes and place them along a direction. A separate function serialises an image
 * as a BMP.
 */
#include "WindowsLogicCanvas.h"

#include "Classes.h"
#include "TextDrawerDef.h"
#include "WindsorContainer.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {
// nearbyint follows the current rounding mode; under the default one, ties go to the even number:
// 2.5 gives 2 and 3.5 gives 4.
int RoundEven(double v) { return static_cast<int>(std::nearbyint(v)); }
}  // namespace

TWindowsLogicCanvas::TWindowsLogicCanvas(QPainter* Canvas, int top, int left, int Width, int Height,
                                         TColor replaceColor)
    : FCanvas(Canvas), FTextStyle(std::make_unique<TTextStyle>()), FReplaceColor(replaceColor)
{
    // These fonts serve texts that come without a style, see TextParam.
    FTextStyle->FontFile = QStringLiteral("txt");
    FTextStyle->BigFontFile = QStringLiteral("hztxt");
    // Until SetWindow is called, the scale comes from the default window of 100 x 100 at the
    // origin.
    SetPixelRect(top, left, Width, Height);
    ShxDM = GlobalContainer()->ResolveAs<ITextDrawer>();
}

TWindowsLogicCanvas::~TWindowsLogicCanvas() = default;

void TWindowsLogicCanvas::SetPixelRect(int top, int left, int Width, int Height)
{
    FTop = top;
    FLeft = left;
    FWidth = Width;
    FHeight = Height;
    ReSize();
}

void TWindowsLogicCanvas::SetWindow(double x, double y, double Width, double Height)
{
    // Written as a negated test so that NaN sizes are turned away too. ReSize and ReSizeMid can
    // then divide by the window size without meeting zero.
    if (!(Width > 0 && Height > 0))
        return;
    FWinX0 = x;
    FWinY0 = y;
    FWinWidth = Width;
    FWinHeight = Height;
    // This puts the window back at the lower-left corner, so ReSizeMid has to be called after
    // SetWindow, not before it.
    ReSize();
}

void TWindowsLogicCanvas::ReSize()
{
    // The smaller ratio wins, so the whole window fits and circles stay round. For 200 x 100
    // pixels and a 100 x 100 window the ratios are 2 and 1; both become 1 and the window takes the
    // left half.
    xrate = FWidth / FWinWidth;
    yrate = FHeight / FWinHeight;
    if (xrate > yrate)
        xrate = yrate;
    else
        yrate = xrate;
    xoft = FWinX0;
    yoft = FWinY0;
}

void TWindowsLogicCanvas::ReSizeMid()
{
    xrate = FWidth / FWinWidth;
    yrate = FHeight / FWinHeight;
    if (xrate > yrate) {
        xrate = yrate;
        // The spare pixels, turned into drawing units, are split evenly on both sides. With 200 x
        // 100 pixels and a 100 x 100 window at 0, xoft is 0 - (200 / 1 - 100) / 2 = -50, so x = 50
        // lands 100 pixels in, the middle.
        xoft = FWinX0 - (FWidth / yrate - FWinWidth) / 2;
        yoft = FWinY0;
    } else {
        yrate = xrate;
        xoft = FWinX0;
        yoft = FWinY0 - (FHeight / xrate - FWinHeight) / 2;
    }
}

void TWindowsLogicCanvas::Clear(TColor cl)
{
    const TByteColor c(cl);
    // The brush is kept for DrawWPolygon, whose filled shapes take this colour. The replacement
    // colour does not apply here.
    FBrush = QBrush(QColor(c.R, c.G, c.B));
    FCanvas->fillRect(QRect(FLeft, FTop, FWidth, FHeight), FBrush);
}

int TWindowsLogicCanvas::XToPixel(double x) const { return RoundEven(xrate * (x - xoft)) + FLeft; }
// Drawing y grows upwards and pixel y downwards, so the scaled distance is taken off the
// rectangle's bottom edge: y = yoft gives FTop + FHeight.
int TWindowsLogicCanvas::YToPixel(double y) const { return FTop + FHeight - RoundEven(yrate * (y - yoft)); }
int TWindowsLogicCanvas::ScaleLength(double l) const { return RoundEven(xrate * l); }

// Sets pen and brush together for the next shape. A width of 1 or less stands for the line weight
// in force, so a wide line that scales down to 0 or 1 pixel is still drawn with that weight. Only
// red, green and blue reach the pen; alpha is dropped.
void TWindowsLogicCanvas::SetPen(TByteColor color, bool isDash, int width)
{
    const TByteColor c = FReplaceColor != 0 ? TByteColor(FReplaceColor) : color;
    QPen pen(QColor(c.R, c.G, c.B));
    pen.setStyle(isDash ? Qt::DashLine : Qt::SolidLine);
    // a thin line as wide as the line weight in force
    pen.setWidth(width <= 1 ? FLineWeightPx : width);
    FCanvas->setPen(pen);
    // Without this, closed shapes would be filled with whatever brush the painter held. A caller
    // that wants a fill must set its brush after SetPen.
    FCanvas->setBrush(Qt::NoBrush);
}

// A point (and a pattern's dot, a dash of no length) is one pixel, as the view draws it.
void TWindowsLogicCanvas::DrawPoint(int32_t, double x, double y, TByteColor color)
{
    // The point is filled without a pen, so the replacement colour has to be applied here as well.
    const TByteColor c = FReplaceColor != 0 ? TByteColor(FReplaceColor) : color;
    FCanvas->fillRect(QRect(XToPixel(x), YToPixel(y), 1, 1), QColor(c.R, c.G, c.B));
}

void TWindowsLogicCanvas::DrawLine(int32_t, double sx, double sy, double ex, double ey, TByteColor color, bool IsDash)
{
    SetPen(color, IsDash, 1);
    FCanvas->drawLine(XToPixel(sx), YToPixel(sy), XToPixel(ex), YToPixel(ey));
}

void TWindowsLogicCanvas::DrawLine(int32_t ID, const TVec2& StartPoint, const TVec2& EndPoint, TByteColor color,
                                   bool IsDash)
{
    DrawLine(ID, StartPoint.X, StartPoint.Y, EndPoint.X, EndPoint.Y, color, IsDash);
}

// The line type is ignored: every pattern comes out as Qt's plain dashes.
void TWindowsLogicCanvas::DrawLinePattern(int32_t ID, double sx, double sy, double ex, double ey, TByteColor Color,
                                          const TCADLineType*)
{
    DrawLine(ID, sx, sy, ex, ey, Color, true);
}

void TWindowsLogicCanvas::DrawWLine(int32_t, double sx, double sy, double ex, double ey, double width,
                                    TByteColor color)
{
    // The width is in drawing units: at scale 0.5 a width of 10 becomes 5 pixels, while 1 rounds
    // to 0 and falls back to the line weight.
    SetPen(color, false, ScaleLength(width));
    FCanvas->drawLine(XToPixel(sx), YToPixel(sy), XToPixel(ex), YToPixel(ey));
}

// Wide patterned lines are drawn solid, unlike the thin ones, which become dashed.
void TWindowsLogicCanvas::DrawWLinePattern(int32_t ID, double sx, double sy, double ex, double ey, double Width,
                                           TByteColor Color, const TCADLineType*)
{
    DrawWLine(ID, sx, sy, ex, ey, Width, Color);
}

// Strokes the arc with the pen already in force, so callers run SetPen first. Angles are in
// degrees, as QPainterPath expects, and a positive sweep runs counter-clockwise.
void TWindowsLogicCanvas::ArcTo(double cx, double cy, double Radius, double startAngle, double SweepAngle)
{
    // Screen angles run counter-clockwise as seen, like the drawing's, so the
    // arc begins at its mapped start point.
    const int r = ScaleLength(Radius);
    const QRectF box(XToPixel(cx) - r, YToPixel(cy) - r, 2.0 * r, 2.0 * r);
    QPainterPath path;
    // arcTo joins the path's current position to the arc's start with a straight line; moving
    // there first keeps that line out of the picture.
    path.arcMoveTo(box, static_cast<float>(startAngle));
    path.arcTo(box, static_cast<float>(startAngle), static_cast<float>(SweepAngle));
    FCanvas->drawPath(path);
}

void TWindowsLogicCanvas::DrawArc(int32_t, double cx, double cy, double Radius, double startAngle, double SweepAngle,
                                  TByteColor color, bool IsDash)
{
    SetPen(color, IsDash, 1);
    ArcTo(cx, cy, Radius, startAngle, SweepAngle);
}

void TWindowsLogicCanvas::DrawArcPattern(int32_t ID, double cx, double cy, double Radius, double StartAngle,
                                         double SweepAngle, TByteColor Color, const TCADLineType*)
{
    DrawArc(ID, cx, cy, Radius, StartAngle, SweepAngle, Color, true);
}

void TWindowsLogicCanvas::DrawWArc(int32_t, double cx, double cy, double Radius, double startAngle, double SweepAngle,
                                   double width, TByteColor color)
{
    SetPen(color, false, ScaleLength(width));
    ArcTo(cx, cy, Radius, startAngle, SweepAngle);
}

void TWindowsLogicCanvas::DrawWArcPattern(int32_t ID, double cx, double cy, double Radius, double StartAngle,
                                          double SweepAngle, double Width, TByteColor Color, const TCADLineType*)
{
    DrawWArc(ID, cx, cy, Radius, StartAngle, SweepAngle, Width, Color);
}

// Draws the outline only, whatever the fill flag says.
void TWindowsLogicCanvas::DrawPolygon(int32_t, const TPoint2DArray& points, TByteColor color, bool)
{
    if (points.empty())
        return;
    SetPen(color, false, 1);
    const size_t n = points.size();
    for (size_t i = 0; i < n; ++i) {
        const TVec2& a = points[i];
        // The modulo closes the outline: with four points, the last edge runs from point 3 back to
        // point 0.
        const TVec2& b = points[(i + 1) % n];
        FCanvas->drawLine(XToPixel(a.X), YToPixel(a.Y), XToPixel(b.X), YToPixel(b.Y));
    }
}

// The width is ignored in both cases. A filled polygon gets an outline in color and an interior in
// the colour of the last Clear; before any Clear, FBrush is Qt's default brush, which paints
// nothing.
void TWindowsLogicCanvas::DrawWPolygon(int32_t ID, const TPoint2DArray& points, TByteColor color, double,
                                       bool filled)
{
    if (points.empty())
        return;
    if (!filled) {
        DrawPolygon(ID, points, color, false);
        return;
    }
    SetPen(color, false, 1);
    QPolygon poly;
    for (const TVec2& p : points)
        poly << QPoint(XToPixel(p.X), YToPixel(p.Y));
    // Must follow SetPen, which switches the brush off.
    FCanvas->setBrush(FBrush);
    FCanvas->drawPolygon(poly);
    FCanvas->setBrush(Qt::NoBrush);
}

// The fill flag is ignored; SetPen leaves no brush, so only the outline appears.
void TWindowsLogicCanvas::DrawCircle(int32_t, double cx, double cy, double Radius, TByteColor color, bool IsDash,
                                     bool)
{
    SetPen(color, IsDash, 1);
    const int r = ScaleLength(Radius);
    FCanvas->drawEllipse(QPoint(XToPixel(cx), YToPixel(cy)), r, r);
}

// Writes into the drawer's own parameter object, which the stroke functions then work from, so it
// has to run before each request for strokes. The caller does not own the result.
TTextStyle* TWindowsLogicCanvas::TextParam(const TTextStyle* style, double height, double width)
{
    if (!ShxDM)
        return nullptr;
    TTextStyle* param = ShxDM->GetdrawTextParam();
    param->AssignFrom(const_cast<TTextStyle*>(style ? style : FTextStyle.get()));
    // Set after AssignFrom so that the size passed in overrides the one held by the style.
    param->Width = width;
    param->Height = height;
    return param;
}

void TWindowsLogicCanvas::DrawStrokes(const TPoint2DArray& points, double sx, double sy, double vx, double vy,
                                      TByteColor Color)
{
    if (points.size() < 2)
        return;
    // A direction too short to normalise is kept as it is: a zero one puts
    // every point on the start point.
    const double len = std::hypot(vx, vy);
    // The unit vector serves as cosine and sine of the text's direction, so the length of (vx, vy)
    // does not scale the text.
    const double ux = len > 1e-5 ? vx / len : vx, uy = len > 1e-5 ? vy / len : vy;
    SetPen(Color, false, 1);
    // Turns the point, then moves it to the start. For direction (0, 5) the unit vector is (0, 1),
    // and point (3, 1) goes to (sx - 1, sy + 3).
    auto at = [&](const TVec2& p) {
        return QPoint(XToPixel(p.X * ux - p.Y * uy + sx), YToPixel(p.X * uy + p.Y * ux + sy));
    };
    // Points pair up as separate segments, 0-1, 2-3 and so on; an odd last point is left out.
    for (size_t k = 0; k + 1 < points.size(); k += 2)
        FCanvas->drawLine(at(points[k]), at(points[k + 1]));
}

void TWindowsLogicCanvas::DrawText(int32_t ID, double sx, double sy, double vx, double vy, const QString& text,
                                   const TTextStyle* style, double height, double width, TByteColor Color)
{
    DrawSlantedText(ID, sx, sy, vx, vy, text, style, height, width, Color, 0, false, false);
}

void TWindowsLogicCanvas::DrawMirroredText(int32_t ID, double sx, double sy, double vx, double vy, const QString& text,
                                           const TTextStyle* style, double height, double width, TByteColor Color)
{
    // Mirroring is passed on as the upside-down flag, not the backward one.
    DrawSlantedText(ID, sx, sy, vx, vy, text, style, height, width, Color, 0, false, true);
}

void TWindowsLogicCanvas::DrawSlantedText(int32_t, double sx, double sy, double vx, double vy, const QString& text,
                                          const TTextStyle* style, double height, double width, TByteColor Color,
                                          double Oblique, bool Backward, bool UpsideDown)
{
    if (TextParam(style, height, width))
        DrawStrokes(TextLineStrokes(*ShxDM, text, Oblique, Backward, UpsideDown), sx, sy, vx, vy, Color);
}

void TWindowsLogicCanvas::DrawMText(int32_t ID, double sx, double sy, double vx, double vy, const QString& text,
                                    const TTextStyle* style, double height, double width, TByteColor Color,
                                    double LineWidth, double LineHeight, int32_t HorizontalType)
{
    // Plain text goes the formatted way with an empty format string and no layout.
    DrawShearedMText(ID, sx, sy, vx, vy, text, QString(), style, height, width, Color, LineWidth, LineHeight,
                     HorizontalType, nullptr, 0, false);
}

void TWindowsLogicCanvas::DrawFormattedMText(int32_t ID, double sx, double sy, double vx, double vy,
                                             const QString& Text, const QString& Formatted, const TTextStyle* style,
                                             double height, double width, TByteColor Color, double LineWidth,
                                             double LineHeight, int32_t HorizontalType, const TMTextLayout* Layout)
{
    DrawShearedMText(ID, sx, sy, vx, vy, Text, Formatted, style, height, width, Color, LineWidth, LineHeight,
                     HorizontalType, Layout, 0, false);
}

void TWindowsLogicCanvas::DrawMirroredMText(int32_t ID, double sx, double sy, double vx, double vy,
                                            const QString& Text, const QString& Formatted, const TTextStyle* style,
                                            double height, double width, TByteColor Color, double LineWidth,
                                            double LineHeight, int32_t HorizontalType, const TMTextLayout* Layout)
{
    DrawShearedMText(ID, sx, sy, vx, vy, Text, Formatted, style, height, width, Color, LineWidth, LineHeight,
                     HorizontalType, Layout, 0, true);
}

void TWindowsLogicCanvas::DrawShearedMText(int32_t, double sx, double sy, double vx, double vy, const QString& Text,
                                           const QString& Formatted, const TTextStyle* style, double height,
                                           double width, TByteColor Color, double LineWidth, double LineHeight,
                                           int32_t HorizontalType, const TMTextLayout* Layout, double Shear,
                                           bool Mirrored)
{
    if (!TextParam(style, height, width))
        return;
    // A group with its own colour keeps the call's alpha. The replacement colour still overrides
    // both, since SetPen picks it last.
    for (const TTextStrokes& g :
         MTextStrokes(*ShxDM, Text, Formatted, LineWidth, LineHeight, HorizontalType, Layout, Shear, Mirrored))
        DrawStrokes(g.Points, sx, sy, vx, vy,
                    g.OwnColor ? TByteColor(g.Color.R, g.Color.G, g.Color.B, Color.A) : Color);
}

// Builds the whole file in memory and hands it to the stream in one write. An image of no size
// yields just the 54 header bytes.
void WriteBitmap24(const QImage& image, TStream& stream)
{
    // Gives three bytes per pixel in R, G, B order whatever the source format, which the copy loop
    // relies on.
    const QImage img = image.convertToFormat(QImage::Format_RGB888);
    const int w = img.width(), h = img.height();
    // Rounds up to a multiple of four: 5 pixels need 15 bytes, and (15 + 3) & ~3 gives 16.
    const int rowSize = (w * 3 + 3) & ~3;
    const uint32_t dataSize = static_cast<uint32_t>(rowSize) * static_cast<uint32_t>(h);
    QByteArray out;
    // 54 is the 14-byte file header plus the 40-byte info header; the pixel data starts right
    // after them.
    out.reserve(54 + static_cast<qsizetype>(dataSize));
    // Bytes are put out low one first by hand, so the result does not depend on the machine's byte
    // order.
    auto u16 = [&](uint16_t v) { out.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.append(char((v >> (8 * i)) & 0xFF));
    };
    out.append("BM", 2);
    u32(54 + dataSize);
    u32(0);
    u32(54);
    u32(40);
    u32(static_cast<uint32_t>(w));
    // A positive height tells readers that the rows run bottom-up, which the loop below must
    // match.
    u32(static_cast<uint32_t>(h));
    u16(1);
    u16(24);
    u32(0);  // no compression
    u32(dataSize);
    u32(0);
    u32(0);
    u32(0);
    u32(0);
    // One row buffer serves all rows. The loop writes only its first 3 * w bytes, so the padding
    // stays zero.
    QByteArray row(rowSize, '\0');
    for (int y = h - 1; y >= 0; --y) {
        const uchar* src = img.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            row[3 * x] = static_cast<char>(src[3 * x + 2]);
            row[3 * x + 1] = static_cast<char>(src[3 * x + 1]);
            row[3 * x + 2] = static_cast<char>(src[3 * x]);
        }
        out.append(row);
    }
    stream.WriteBuffer(out.constData(), out.size());
}
