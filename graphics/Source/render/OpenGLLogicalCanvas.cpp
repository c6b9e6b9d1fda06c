/*
 * Turns drawing calls that carry their own ID, colour and style into calls on one TUniCanvas,
 * which takes these as current state. A drawing method makes its ID and colour current through
 * Begin, sets the dash style, point width or text font it needs, and only then issues the shape.
 * What it sets stays on the canvas after the call, so a method that depends on a setting sets it
 * again instead of counting on a default. Layer and line weight go straight to the canvas through
 * their own setters, and the drawing methods leave them alone.
 */
#include "OpenGLLogicalCanvas.h"

#include "BasicFigureFunction.h"
#include "CADLineType.h"
#include "GeoMath.h"
#include "Mesh.h"
#include "UniCanvas.h"

#include <algorithm>

TOpenGLLogicalCanvas::TOpenGLLogicalCanvas(TUniCanvas* canvas) : FCanvas(canvas)
{
    // Checked once here, because the other methods use FCanvas without testing it.
    geo::Assert(canvas != nullptr, "Assertion failure (LogicalCanvasForOpenGL)");
    FTextStyle = std::make_unique<TTextStyle>();
    FTextStyle->FontFile = QStringLiteral("txt");
    FTextStyle->BigFontFile = QStringLiteral("hztxt");
    // These sizes show only through DefaultTextStyle: when text is drawn, SetTextStyle replaces
    // both with the caller's height and width.
    FTextStyle->Height = 400;
    FTextStyle->Width = 300;
}

// Defined here rather than in the header because the unique_ptr needs the complete TTextStyle to
// delete it.
TOpenGLLogicalCanvas::~TOpenGLLogicalCanvas() = default;

// The canvas's shape calls take no ID or colour, so both must be current before a shape is issued;
// a shape sent ahead of Begin would go under the previous call's ID.
void TOpenGLLogicalCanvas::Begin(int32_t ID, TByteColor Color)
{
    FCanvas->SetCurrent(ID);
    FCanvas->SetCurrentColor(Color);
}

void TOpenGLLogicalCanvas::Plain(uint8_t PointWidth)
{
    FCanvas->SetDashStyle(SolidStyle);
    FCanvas->SetPointWidth(PointWidth);
}

// Guards the pattern methods: a null pattern, or one whose length is zero, has nothing to repeat
// along the line, and the callers then draw a solid shape instead.
bool TOpenGLLogicalCanvas::LongEnough(const TCADLineType* Pattern)
{
    // how fine a pattern may be is the canvas's choice, by its size on screen
    return Pattern && Pattern->Length() > 0;
}

void TOpenGLLogicalCanvas::ClosedEdges(const TPoint2DArray& p)
{
    // The modulo joins the last point to the first: three points give the edges 0-1, 1-2 and 2-0.
    // An empty array never enters the loop, so there is no division by zero; a single point gives
    // one line of no length, and two points give the same edge there and back.
    for (size_t i = 0; i < p.size(); ++i) {
        const TVec2 &a = p[i], &b = p[(i + 1) % p.size()];
        FCanvas->DrawLine(a.X, a.Y, b.X, b.Y);
    }
}

void TOpenGLLogicalCanvas::DrawPoint(int32_t ID, double x, double y, TByteColor color)
{
    Begin(ID, color);
    FCanvas->SetPointWidth(1);
    FCanvas->DrawPoint(x, y);
}

void TOpenGLLogicalCanvas::DrawLine(int32_t ID, double sx, double sy, double ex, double ey, TByteColor color,
                                    bool IsDash)
{
    Begin(ID, color);
    // Set for solid lines too, since the previous call may have left the canvas dashed.
    FCanvas->SetDashStyle(IsDash ? DashedStyle : SolidStyle);
    FCanvas->DrawLine(sx, sy, ex, ey);
}

void TOpenGLLogicalCanvas::DrawLine(int32_t ID, const TVec2& StartPoint, const TVec2& EndPoint, TByteColor color,
                                    bool IsDash)
{
    DrawLine(ID, StartPoint.X, StartPoint.Y, EndPoint.X, EndPoint.Y, color, IsDash);
}

void TOpenGLLogicalCanvas::DrawLinePattern(int32_t ID, double sx, double sy, double ex, double ey, TByteColor Color,
                                           const TCADLineType* Pattern)
{
    // Tested before Begin because DrawLine does its own Begin and sets the solid style.
    if (!LongEnough(Pattern)) {
        DrawLine(ID, sx, sy, ex, ey, Color, false);
        return;
    }
    Begin(ID, Color);
    // The canvas's own dash style is made solid so that it does not cut up the pattern's strokes a
    // second time; points get width 2 here instead of the plain 1.
    Plain(2);
    FCanvas->DrawLinePattern(sx, sy, ex, ey, Pattern);
}

void TOpenGLLogicalCanvas::DrawWLine(int32_t ID, double sx, double sy, double ex, double ey, double width,
                                     TByteColor color)
{
    Begin(ID, color);
    Plain();
    FCanvas->DrawWLine(sx, sy, ex, ey, width);
}

void TOpenGLLogicalCanvas::DrawWLinePattern(int32_t ID, double sx, double sy, double ex, double ey, double Width,
                                            TByteColor Color, const TCADLineType* Pattern)
{
    // Both branches draw straight on the canvas, so Begin is shared here, unlike in
    // DrawLinePattern, whose fallback goes through another method of this class.
    Begin(ID, Color);
    if (LongEnough(Pattern)) {
        Plain(2);
        FCanvas->DrawWLinePattern(sx, sy, ex, ey, Width, Pattern);
    } else {
        Plain();
        FCanvas->DrawWLine(sx, sy, ex, ey, Width);
    }
}

void TOpenGLLogicalCanvas::DrawArc(int32_t ID, double cx, double cy, double Radius, double startAngle,
                                   double SweepAngle, TByteColor color, bool IsDash)
{
    Begin(ID, color);
    FCanvas->SetDashStyle(IsDash ? DashedStyle : SolidStyle);
    // The number of segments follows from the sweep alone; the radius plays no part in it.
    FCanvas->DrawArc(cx, cy, Radius, startAngle, SweepAngle, ArcSegmentCount(SweepAngle));
}

void TOpenGLLogicalCanvas::DrawArcPattern(int32_t ID, double cx, double cy, double Radius, double StartAngle,
                                          double SweepAngle, TByteColor Color, const TCADLineType* Pattern)
{
    if (!LongEnough(Pattern)) {
        DrawArc(ID, cx, cy, Radius, StartAngle, SweepAngle, Color, false);
        return;
    }
    Begin(ID, Color);
    Plain(2);
    FCanvas->DrawArcPattern(cx, cy, Radius, StartAngle, SweepAngle, Pattern, ArcSegmentCount(SweepAngle));
}

void TOpenGLLogicalCanvas::DrawWArc(int32_t ID, double cx, double cy, double Radius, double startAngle,
                                    double SweepAngle, double width, TByteColor color)
{
    Begin(ID, color);
    Plain();
    FCanvas->DrawWArc(cx, cy, Radius, startAngle, SweepAngle, width, ArcSegmentCount(SweepAngle));
}

void TOpenGLLogicalCanvas::DrawWArcPattern(int32_t ID, double cx, double cy, double Radius, double StartAngle,
                                           double SweepAngle, double Width, TByteColor Color,
                                           const TCADLineType* Pattern)
{
    // Falls back to a solid arc of the same width, so a missing pattern changes the stroke but not
    // its thickness.
    if (!LongEnough(Pattern)) {
        DrawWArc(ID, cx, cy, Radius, StartAngle, SweepAngle, Width, Color);
        return;
    }
    Begin(ID, Color);
    Plain(2);
    FCanvas->DrawWArcPattern(cx, cy, Radius, StartAngle, SweepAngle, Width, Pattern, ArcSegmentCount(SweepAngle));
}

void TOpenGLLogicalCanvas::DrawPolygon(int32_t ID, const TPoint2DArray& points, TByteColor color, bool filled)
{
    Begin(ID, color);
    // A filled polygon is issued without resetting dash style or point width, which matter only to
    // the outline drawn below.
    if (filled) {
        FCanvas->DrawPolygon(points);
        return;
    }
    Plain();
    ClosedEdges(points);
}

void TOpenGLLogicalCanvas::DrawPolygonWithHole(int32_t ID, const TPoint2DArray& OuterPoints,
                                               const TPoint2DArrayArray& HolePoints, TByteColor Color, bool Filled)
{
    Begin(ID, Color);
    // The holes go to the canvas together with the outer ring in one call, because they have to be
    // left out of the fill; filling each ring by itself would cover them.
    if (Filled) {
        FCanvas->DrawPolygon(OuterPoints, HolePoints);
        return;
    }
    Plain();
    ClosedEdges(OuterPoints);
    // Unfilled, a hole is just another closed outline under the same ID and colour.
    for (const TPoint2DArray& h : HolePoints)
        ClosedEdges(h);
}

void TOpenGLLogicalCanvas::DrawFill(int32_t ID, const TPoint2DArray& points, TByteColor color)
{
    Begin(ID, color);
    FCanvas->DrawFill(points);
}

void TOpenGLLogicalCanvas::DrawWPolygon(int32_t ID, const TPoint2DArray& points, TByteColor color, double width,
                                        bool filled)
{
    Begin(ID, color);
    if (filled)
        FCanvas->DrawPolygon(points);
    // A filled polygon needs edges of its own only when they are wider than 1. Filled with width 3
    // gives the fill and then wide edges; filled with width 1 stops here; unfilled with width 1
    // goes on to thin edges.
    if (width <= 1 && filled)
        return;
    Plain();
    // Closes the ring by the same wrap-around as ClosedEdges, but chooses wide or thin lines by
    // width. A width of exactly 1 counts as thin, matching the test above.
    for (size_t i = 0; i < points.size(); ++i) {
        const TVec2 &a = points[i], &b = points[(i + 1) % points.size()];
        if (width > 1)
            FCanvas->DrawWLine(a.X, a.Y, b.X, b.Y, width);
        else
            FCanvas->DrawLine(a.X, a.Y, b.X, b.Y);
    }
}

void TOpenGLLogicalCanvas::DrawCircle(int32_t ID, double cx, double cy, double Radius, TByteColor color, bool IsDash,
                                      bool filled)
{
    Begin(ID, color);
    // Returns before the dash style is looked at, so IsDash has no effect on a filled circle.
    if (filled) {
        FCanvas->DrawCircle(cx, cy, Radius, CirclePieces);
        return;
    }
    FCanvas->SetDashStyle(IsDash ? DashedStyle : SolidStyle);
    // The outline is an arc over the full 360 with the same number of pieces as the filled circle,
    // so both have the same corners: 360 / 18 puts one every 20 degrees.
    FCanvas->DrawArc(cx, cy, Radius, 0, 360, CirclePieces);
}

void TOpenGLLogicalCanvas::SetTextStyle(const TTextStyle* style, double height, double width)
{
    TTextStyle& font = FCanvas->ShapeFont();
    // A null style means the default one. The style is copied into the canvas's font first and the
    // size set afterwards, so that the caller's width and height win over those stored in the
    // style. The cast only meets AssignFrom's non-const parameter.
    font.AssignFrom(const_cast<TTextStyle*>(style ? style : FTextStyle.get()));
    font.Width = width;
    font.Height = height;
}

void TOpenGLLogicalCanvas::DrawText(int32_t ID, double sx, double sy, double vx, double vy, const QString& text,
                                    const TTextStyle* style, double height, double width, TByteColor Color)
{
    // Text is made of strokes, which a dash style left by an earlier line would break up.
    FCanvas->SetDashStyle(SolidStyle);
    Begin(ID, Color);
    SetTextStyle(style, height, width);
    FCanvas->DrawText(sx, sy, vx, vy, text);
}

void TOpenGLLogicalCanvas::DrawMirroredText(int32_t ID, double sx, double sy, double vx, double vy,
                                            const QString& text, const TTextStyle* style, double height,
                                            double width, TByteColor Color)
{
    FCanvas->SetDashStyle(SolidStyle);
    Begin(ID, Color);
    SetTextStyle(style, height, width);
    FCanvas->DrawMirroredText(sx, sy, vx, vy, text);
}

void TOpenGLLogicalCanvas::DrawMText(int32_t ID, double sx, double sy, double vx, double vy, const QString& text,
                                     const TTextStyle* style, double height, double width, TByteColor Color,
                                     double LineWidth, double LineHeight, int32_t HorizontalType)
{
    FCanvas->SetDashStyle(SolidStyle);
    Begin(ID, Color);
    SetTextStyle(style, height, width);
    FCanvas->DrawMText(sx, sy, TVec2(vx, vy), text, LineWidth, LineHeight, HorizontalType);
}

// The unnamed parameter is the plain text, which is not used here: the formatted string alone is
// drawn, even when it is empty. DrawShearedMText is the method that chooses between the two.
void TOpenGLLogicalCanvas::DrawFormattedMText(int32_t ID, double sx, double sy, double vx, double vy, const QString&,
                                              const QString& Formatted, const TTextStyle* style, double height,
                                              double width, TByteColor Color, double LineWidth, double LineHeight,
                                              int32_t HorizontalType, const TMTextLayout* Layout)
{
    FCanvas->SetDashStyle(SolidStyle);
    Begin(ID, Color);
    SetTextStyle(style, height, width);
    FCanvas->DrawFormattedMText(sx, sy, TVec2(vx, vy), Formatted, LineWidth, LineHeight, HorizontalType, Layout);
}

void TOpenGLLogicalCanvas::DrawMirroredMText(int32_t ID, double sx, double sy, double vx, double vy,
                                             const QString& Text, const QString& Formatted, const TTextStyle* style,
                                             double height, double width, TByteColor Color, double LineWidth,
                                             double LineHeight, int32_t HorizontalType, const TMTextLayout* Layout)
{
    // Mirroring is the sheared drawing with a shear of 0, so the choice between plain and
    // formatted text is made in one place.
    DrawShearedMText(ID, sx, sy, vx, vy, Text, Formatted, style, height, width, Color, LineWidth, LineHeight,
                     HorizontalType, Layout, 0, true);
}

void TOpenGLLogicalCanvas::DrawShearedMText(int32_t ID, double sx, double sy, double vx, double vy,
                                            const QString& Text, const QString& Formatted, const TTextStyle* style,
                                            double height, double width, TByteColor Color, double LineWidth,
                                            double LineHeight, int32_t HorizontalType, const TMTextLayout* Layout,
                                            double Shear, bool Mirrored)
{
    FCanvas->SetDashStyle(SolidStyle);
    Begin(ID, Color);
    SetTextStyle(style, height, width);
    // Without a formatted string the plain text is drawn, and Layout is then ignored because the
    // plain call has no place for it. Mirroring and shear apply either way.
    if (Formatted.isEmpty())
        FCanvas->DrawMText(sx, sy, TVec2(vx, vy), Text, LineWidth, LineHeight, HorizontalType, Mirrored, Shear);
    else
        FCanvas->DrawFormattedMText(sx, sy, TVec2(vx, vy), Formatted, LineWidth, LineHeight, HorizontalType, Layout,
                                    Mirrored, Shear);
}

void TOpenGLLogicalCanvas::DrawSlantedText(int32_t ID, double sx, double sy, double vx, double vy,
                                           const QString& text, const TTextStyle* style, double height, double width,
                                           TByteColor Color, double Oblique, bool Backward, bool UpsideDown)
{
    FCanvas->SetDashStyle(SolidStyle);
    Begin(ID, Color);
    SetTextStyle(style, height, width);
    FCanvas->DrawSlantedText(sx, sy, vx, vy, text, Oblique, Backward, UpsideDown);
}

void TOpenGLLogicalCanvas::DrawTexQuad(int32_t ID, const TVec2& BottomLeft, const TVec2& BottomRight,
                                       const TVec2& TopRight, const TVec2& TopLeft, const QImage* Bitmap,
                                       int32_t alpha)
{
    // The quad is white and takes only its opacity from the caller. Clamping comes before the
    // narrowing to eight bits: 300 becomes 255, where the bare cast would wrap it to 44, and -5
    // becomes 0.
    Begin(ID, TByteColor(255, 255, 255, uint8_t(std::clamp(alpha, 0, 255))));
    FCanvas->DrawTexQuad(BottomLeft, BottomRight, TopRight, TopLeft, Bitmap);
}

void TOpenGLLogicalCanvas::MarkGarbage(int32_t ID)
{
    FCanvas->MarkGarbage(ID);
}

void TOpenGLLogicalCanvas::SetLineWeight(double Millimetres)
{
    // This is the line width, a setting apart from the point width that Plain resets, so it holds
    // for later calls until it is set again.
    FCanvas->SetLineWidth(uint8_t(LineWeightPixels(Millimetres)));
}

void TOpenGLLogicalCanvas::SetLayerDeep(int32_t deep)
{
    FCanvas->SetLayerID(deep);
}

int32_t TOpenGLLogicalCanvas::GetLayerID()
{
    return FCanvas->LayerID();
}

void TOpenGLLogicalCanvas::DrawMesh(int32_t ID, const TMesh* aMesh, TByteColor Color, bool ShowMesh, bool ShowWireFrame)
{
    Begin(ID, Color);
    // the canvas interface names the mesh library's class by a type of its own
    FCanvas->DrawMesh(reinterpret_cast<const Mesh::TMesh*>(aMesh), ShowMesh, ShowWireFrame);
}

void TOpenGLLogicalCanvas::DrawTexQuad(int32_t ID, const TVec2& BottomLeft, const TVec2& BottomRight,
                                       const TVec2& TopRight, const TVec2& TopLeft, TGLTexture* Texture,
                                       int32_t alpha)
{
    // Same white colour and clamped opacity as the image overload; only the source of the picture
    // differs.
    Begin(ID, TByteColor(255, 255, 255, uint8_t(std::clamp(alpha, 0, 255))));
    FCanvas->DrawTexQuad(BottomLeft, BottomRight, TopRight, TopLeft, Texture);
}

void TOpenGLLogicalCanvas::Draw3DLines(int32_t ID, const TPoint3DArray& VertexArray, TByteColor Color)
{
    Begin(ID, Color);
    // Resets the dash style and point width, as for flat outlines, so the lines come out solid
    // whatever was drawn before.
    Plain();
    FCanvas->DrawLines(VertexArray);
}
