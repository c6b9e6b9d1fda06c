// ILogicalCanvas: the one drawing interface of the system. Every entity draws
// itself through it and never knows which output it draws on (the GDI-style
// painter canvas or the OpenGL view). It lives with the entity model because
// its calls take the model's own types (text styles, complex line types).
//
// Coordinates, widths, radii and text heights are drawing millimetres; angles
// are degrees, a start angle counter-clockwise from +x, a sweep signed
// (positive counter-clockwise). ID is the draw id of the entity drawing;
// colour, coordinates and the dash flag travel with each call, the layer
// depth is the one state a caller sets for the following calls. Nothing is
// returned but GetLayerID, no call reports failure, and the caller keeps
// ownership of everything it passes (the canvas copies what it keeps; an
// implementation never changes the caller's arrays).
//
// Held through std::shared_ptr; the operations keep this order.
#pragma once

#include "VectorTypes.h"

#include <QString>
#include <cstdint>

class TCADLineType;
class TTextStyle;
class TMesh;
class TGLTexture;
class QImage;
struct TMTextLayout;

// The pixels a line weight (millimetres) is shown with: its width on a
// screen of 96 pixels an inch, at least 1 and at most MaxLineWeightPixels.
inline constexpr int MaxLineWeightPixels = 12;
inline int LineWeightPixels(double Millimetres)
{
    const double px = Millimetres * 96 / 25.4;
    return !(px >= 1.5) ? 1 : px >= MaxLineWeightPixels ? MaxLineWeightPixels : int(px + 0.5);
}

class ILogicalCanvas {
public:
    static constexpr const char* IIDText = "{F4B6A7F7-89C3-4B23-96DA-BAC6B49A1241}";
    virtual ~ILogicalCanvas() = default;

    virtual void DrawPoint(int32_t ID, double x, double y, TByteColor color) = 0;
    virtual void DrawLine(int32_t ID, double sx, double sy, double ex, double ey, TByteColor color, bool IsDash) = 0;
    virtual void DrawLine(int32_t ID, const TVec2& StartPoint, const TVec2& EndPoint, TByteColor color,
                          bool IsDash) = 0;
    // A nil pattern, or one shorter than 50, draws the plain line.
    virtual void DrawLinePattern(int32_t ID, double sx, double sy, double ex, double ey, TByteColor Color,
                                 const TCADLineType* Pattern) = 0;
    virtual void DrawWLine(int32_t ID, double sx, double sy, double ex, double ey, double width,
                           TByteColor color) = 0;
    virtual void DrawWLinePattern(int32_t ID, double sx, double sy, double ex, double ey, double Width,
                                  TByteColor Color, const TCADLineType* Pattern) = 0;
    virtual void DrawArc(int32_t ID, double cx, double cy, double Radius, double startAngle, double SweepAngle,
                         TByteColor color, bool IsDash) = 0;
    virtual void DrawArcPattern(int32_t ID, double cx, double cy, double Radius, double StartAngle, double SweepAngle,
                                TByteColor Color, const TCADLineType* Pattern) = 0;
    virtual void DrawWArc(int32_t ID, double cx, double cy, double Radius, double startAngle, double SweepAngle,
                          double width, TByteColor color) = 0;
    virtual void DrawWArcPattern(int32_t ID, double cx, double cy, double Radius, double StartAngle,
                                 double SweepAngle, double Width, TByteColor Color, const TCADLineType* Pattern) = 0;
    // Closed: the last vertex joins the first, which is not repeated.
    virtual void DrawPolygon(int32_t ID, const TPoint2DArray& points, TByteColor color, bool filled) = 0;
    virtual void DrawPolygonWithHole(int32_t ID, const TPoint2DArray& OuterPoints,
                                     const TPoint2DArrayArray& HolePoints, TByteColor Color, bool Filled) = 0;
    // The area bounded by consecutive segments, two points (start, end) each.
    virtual void DrawFill(int32_t ID, const TPoint2DArray& points, TByteColor color) = 0;
    virtual void DrawWPolygon(int32_t ID, const TPoint2DArray& points, TByteColor color, double width,
                              bool filled) = 0;
    virtual void DrawCircle(int32_t ID, double cx, double cy, double Radius, TByteColor color, bool IsDash,
                            bool filled) = 0;
    // One line of text at (sx, sy), its baseline along (vx, vy). A nil style is
    // the canvas's own default; height and width override the style's.
    virtual void DrawText(int32_t ID, double sx, double sy, double vx, double vy, const QString& text,
                          const TTextStyle* style, double height, double width, TByteColor Color) = 0;
    // A multi-line text wrapped in LineWidth, lines LineHeight apart, aligned
    // by HorizontalType; the canvas breaks and lays out the lines.
    virtual void DrawMText(int32_t ID, double sx, double sy, double vx, double vy, const QString& text,
                           const TTextStyle* style, double height, double width, TByteColor Color, double LineWidth,
                           double LineHeight, int32_t HorizontalType) = 0;
    // A picture stretched over the quadrilateral with opacity alpha (0-255).
    virtual void DrawTexQuad(int32_t ID, const TVec2& BottomLeft, const TVec2& BottomRight, const TVec2& TopRight,
                             const TVec2& TopLeft, const QImage* Bitmap, int32_t alpha) = 0;
    // Everything drawn under ID is dropped at the view's next collection.
    virtual void MarkGarbage(int32_t ID) = 0;
    virtual void SetLayerDeep(int32_t deep) = 0;
    // The line weight (millimetres, 0 the thinnest line) the lines, arcs,
    // outlines and text strokes of the following calls are drawn with, as a
    // CAD program shows them with line weights on: a width in pixels that
    // does not change with the zoom (LineWeightPixels). A canvas without
    // widths draws every line thin.
    virtual void SetLineWeight(double Millimetres) { (void)Millimetres; }
    virtual int32_t GetLayerID() = 0;
    virtual void DrawMesh(int32_t ID, const TMesh* aMesh, TByteColor Color, bool ShowMesh, bool ShowWireFrame) = 0;
    // A ready texture; the caller keeps it alive while the quad is shown.
    virtual void DrawTexQuad(int32_t ID, const TVec2& BottomLeft, const TVec2& BottomRight, const TVec2& TopRight,
                             const TVec2& TopLeft, TGLTexture* Texture, int32_t alpha) = 0;
    // Segments of the vertex pairs.
    virtual void Draw3DLines(int32_t ID, const TPoint3DArray& VertexArray, TByteColor Color) = 0;
    // DrawText in mirror image: the characters stand on the clockwise side of
    // the baseline (a text of a mirrored insertion). A canvas that cannot
    // mirror draws the plain text.
    virtual void DrawMirroredText(int32_t ID, double sx, double sy, double vx, double vy, const QString& text,
                                  const TTextStyle* style, double height, double width, TByteColor Color)
    {
        DrawText(ID, sx, sy, vx, vy, text, style, height, width, Color);
    }
    // A multi-line text laid out as DrawMText, with the inline formats of
    // Formatted (MTextFormat.h) on its pieces and, when Layout is given, its
    // spacing style and columns; Text is its plain text, which a canvas
    // without inline formats draws instead.
    virtual void DrawFormattedMText(int32_t ID, double sx, double sy, double vx, double vy, const QString& Text,
                                    const QString& Formatted, const TTextStyle* style, double height, double width,
                                    TByteColor Color, double LineWidth, double LineHeight, int32_t HorizontalType,
                                    const TMTextLayout* Layout = nullptr)
    {
        (void)Formatted;
        (void)Layout;
        DrawMText(ID, sx, sy, vx, vy, Text, style, height, width, Color, LineWidth, LineHeight, HorizontalType);
    }
    // A multi-line text as DrawFormattedMText lays it out (as DrawMText when
    // Formatted is empty), in mirror image across the base line of its first
    // row: the characters stand on the clockwise side of their base lines and
    // the rows follow each other on the other side (a multi-line text of a
    // mirrored insertion). A canvas that cannot mirror draws the plain text.
    virtual void DrawMirroredMText(int32_t ID, double sx, double sy, double vx, double vy, const QString& Text,
                                   const QString& Formatted, const TTextStyle* style, double height, double width,
                                   TByteColor Color, double LineWidth, double LineHeight, int32_t HorizontalType,
                                   const TMTextLayout* Layout = nullptr)
    {
        if (Formatted.isEmpty())
            DrawMText(ID, sx, sy, vx, vy, Text, style, height, width, Color, LineWidth, LineHeight, HorizontalType);
        else
            DrawFormattedMText(ID, sx, sy, vx, vy, Text, Formatted, style, height, width, Color, LineWidth,
                               LineHeight, HorizontalType, Layout);
    }
    // A multi-line text as DrawMirroredMText (Mirrored) or DrawFormattedMText
    // lays it out, sheared before the mirror: every point moves along the base
    // lines by Shear times its height above the first one (the rows too), as an
    // insertion that stretches a text across a slant leans it. A canvas that
    // cannot shear draws it upright.
    virtual void DrawShearedMText(int32_t ID, double sx, double sy, double vx, double vy, const QString& Text,
                                  const QString& Formatted, const TTextStyle* style, double height, double width,
                                  TByteColor Color, double LineWidth, double LineHeight, int32_t HorizontalType,
                                  const TMTextLayout* Layout, double Shear, bool Mirrored)
    {
        (void)Shear;
        if (Mirrored)
            DrawMirroredMText(ID, sx, sy, vx, vy, Text, Formatted, style, height, width, Color, LineWidth,
                              LineHeight, HorizontalType, Layout);
        else if (Formatted.isEmpty())
            DrawMText(ID, sx, sy, vx, vy, Text, style, height, width, Color, LineWidth, LineHeight, HorizontalType);
        else
            DrawFormattedMText(ID, sx, sy, vx, vy, Text, Formatted, style, height, width, Color, LineWidth,
                               LineHeight, HorizontalType, Layout);
    }
    // DrawText slanted by Oblique degrees (clockwise from upright) and
    // mirrored about its start point: Backward along its base line,
    // UpsideDown across it (the characters on the clockwise side). A canvas
    // that cannot slant draws it upright, mirrored as far as it can.
    virtual void DrawSlantedText(int32_t ID, double sx, double sy, double vx, double vy, const QString& text,
                                 const TTextStyle* style, double height, double width, TByteColor Color,
                                 double Oblique, bool Backward, bool UpsideDown)
    {
        (void)Oblique;
        if (Backward) {
            vx = -vx;
            vy = -vy;
            UpsideDown = !UpsideDown;  // read backward: the same as turned over and mirrored across
        }
        if (UpsideDown)
            DrawMirroredText(ID, sx, sy, vx, vy, text, style, height, width, Color);
        else
            DrawText(ID, sx, sy, vx, vy, text, style, height, width, Color);
    }
};
