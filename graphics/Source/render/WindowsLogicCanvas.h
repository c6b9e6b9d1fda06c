// TWindowsLogicCanvas: the logical canvas over a plain raster painter. It maps
// a window of the drawing plane (y up) into a rectangle of pixels (y down)
// with one scale for both axes and paints at once; nothing is retained, so
// everything that belongs to the retained OpenGL view (ids, layers, garbage,
// meshes, textures, 3D lines) is ignored. Texts are the SHX strokes of the
// program's text drawer, laid out as the OpenGL view lays them out (slants,
// mirrors, inline formats, columns, shears). Used for thumbnails of entities.
#pragma once

#include "LogicCanvas.h"
#include "Primary.h"

#include <QBrush>
#include <memory>

class ITextDrawer;
class QPainter;

class TWindowsLogicCanvas : public ILogicalCanvas {
public:
    // Draws through Canvas (not owned; it must outlive this object) into the
    // pixel rectangle at (left, top) of Width x Height. A non-zero
    // replaceColor (0x00BBGGRR) is the colour of every pen.
    TWindowsLogicCanvas(QPainter* Canvas, int top, int left, int Width, int Height, TColor replaceColor);
    ~TWindowsLogicCanvas() override;

    // The model area to show, lower-left corner and size; ignored unless both sizes are positive.
    void SetWindow(double x, double y, double Width, double Height);
    // One scale for both axes, the window's lower-left corner at the rectangle's.
    void ReSize();
    // The same, the window centred along the axis with room to spare.
    void ReSizeMid();
    // Fills the pixel rectangle with cl, which becomes the brush of filled polygons.
    void Clear(TColor cl);

    TColor ReplaceColor() const { return FReplaceColor; }
    void SetReplaceColor(TColor v) { FReplaceColor = v; }

    int XToPixel(double x) const;
    int YToPixel(double y) const;
    int ScaleLength(double l) const;

    // ---- ILogicalCanvas
    void DrawPoint(int32_t ID, double x, double y, TByteColor color) override;
    void DrawLine(int32_t ID, double sx, double sy, double ex, double ey, TByteColor color, bool IsDash) override;
    void DrawLine(int32_t ID, const TVec2& StartPoint, const TVec2& EndPoint, TByteColor color, bool IsDash) override;
    void DrawLinePattern(int32_t ID, double sx, double sy, double ex, double ey, TByteColor Color,
                         const TCADLineType* Pattern) override;
    void DrawWLine(int32_t ID, double sx, double sy, double ex, double ey, double width, TByteColor color) override;
    void DrawWLinePattern(int32_t ID, double sx, double sy, double ex, double ey, double Width, TByteColor Color,
                          const TCADLineType* Pattern) override;
    void DrawArc(int32_t ID, double cx, double cy, double Radius, double startAngle, double SweepAngle,
                 TByteColor color, bool IsDash) override;
    void DrawArcPattern(int32_t ID, double cx, double cy, double Radius, double StartAngle, double SweepAngle,
                        TByteColor Color, const TCADLineType* Pattern) override;
    void DrawWArc(int32_t ID, double cx, double cy, double Radius, double startAngle, double SweepAngle, double width,
                  TByteColor color) override;
    void DrawWArcPattern(int32_t ID, double cx, double cy, double Radius, double StartAngle, double SweepAngle,
                         double Width, TByteColor Color, const TCADLineType* Pattern) override;
    void DrawPolygon(int32_t ID, const TPoint2DArray& points, TByteColor color, bool filled) override;
    void DrawPolygonWithHole(int32_t, const TPoint2DArray&, const TPoint2DArrayArray&, TByteColor, bool) override {}
    void DrawFill(int32_t, const TPoint2DArray&, TByteColor) override {}
    void DrawWPolygon(int32_t ID, const TPoint2DArray& points, TByteColor color, double width, bool filled) override;
    void DrawCircle(int32_t ID, double cx, double cy, double Radius, TByteColor color, bool IsDash,
                    bool filled) override;
    void DrawText(int32_t ID, double sx, double sy, double vx, double vy, const QString& text, const TTextStyle* style,
                  double height, double width, TByteColor Color) override;
    void DrawMirroredText(int32_t ID, double sx, double sy, double vx, double vy, const QString& text,
                          const TTextStyle* style, double height, double width, TByteColor Color) override;
    void DrawMText(int32_t ID, double sx, double sy, double vx, double vy, const QString& text,
                   const TTextStyle* style, double height, double width, TByteColor Color, double LineWidth,
                   double LineHeight, int32_t HorizontalType) override;
    void DrawFormattedMText(int32_t ID, double sx, double sy, double vx, double vy, const QString& Text,
                            const QString& Formatted, const TTextStyle* style, double height, double width,
                            TByteColor Color, double LineWidth, double LineHeight, int32_t HorizontalType,
                            const TMTextLayout* Layout = nullptr) override;
    void DrawMirroredMText(int32_t ID, double sx, double sy, double vx, double vy, const QString& Text,
                           const QString& Formatted, const TTextStyle* style, double height, double width,
                           TByteColor Color, double LineWidth, double LineHeight, int32_t HorizontalType,
                           const TMTextLayout* Layout = nullptr) override;
    void DrawShearedMText(int32_t ID, double sx, double sy, double vx, double vy, const QString& Text,
                          const QString& Formatted, const TTextStyle* style, double height, double width,
                          TByteColor Color, double LineWidth, double LineHeight, int32_t HorizontalType,
                          const TMTextLayout* Layout, double Shear, bool Mirrored) override;
    void DrawSlantedText(int32_t ID, double sx, double sy, double vx, double vy, const QString& text,
                         const TTextStyle* style, double height, double width, TByteColor Color, double Oblique,
                         bool Backward, bool UpsideDown) override;
    void DrawTexQuad(int32_t, const TVec2&, const TVec2&, const TVec2&, const TVec2&, const QImage*,
                     int32_t) override {}
    void MarkGarbage(int32_t) override {}
    void SetLayerDeep(int32_t) override {}
    void SetLineWeight(double Millimetres) override { FLineWeightPx = LineWeightPixels(Millimetres); }
    int32_t GetLayerID() override { return 0; }
    void DrawMesh(int32_t, const TMesh*, TByteColor, bool, bool) override {}
    void DrawTexQuad(int32_t, const TVec2&, const TVec2&, const TVec2&, const TVec2&, TGLTexture*,
                     int32_t) override {}
    void Draw3DLines(int32_t, const TPoint3DArray&, TByteColor) override {}

private:
    void SetPixelRect(int top, int left, int Width, int Height);
    void SetPen(TByteColor color, bool isDash, int width);
    // The text drawer's parameters set to the style at that size; nil without a drawer.
    TTextStyle* TextParam(const TTextStyle* style, double height, double width);
    // Text strokes (point pairs, text units) placed at (sx, sy) along (vx, vy).
    void DrawStrokes(const TPoint2DArray& points, double sx, double sy, double vx, double vy, TByteColor Color);
    void ArcTo(double cx, double cy, double Radius, double startAngle, double SweepAngle);

    QPainter* FCanvas;
    std::unique_ptr<TTextStyle> FTextStyle;
    int FWidth = 0, FHeight = 0, FTop = 0, FLeft = 0;
    double FWinWidth = 100, FWinHeight = 100, FWinX0 = 0, FWinY0 = 0;
    TColor FReplaceColor = 0;
    double xrate = 1, yrate = 1, xoft = 0, yoft = 0;
    QBrush FBrush;
    int FLineWeightPx = 1;
    // The program's text drawer; texts draw nothing without one.
    std::shared_ptr<ITextDrawer> ShxDM;
};

// The image as a 24-bit BMP file (bottom-up rows of B, G, R padded to four
// bytes) written at the stream's position.
void WriteBitmap24(const QImage& image, TStream& stream);
