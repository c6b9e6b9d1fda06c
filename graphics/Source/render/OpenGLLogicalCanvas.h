// TOpenGLLogicalCanvas: the logical canvas over a GL view's TUniCanvas. Every
// call files its shapes under the call's ID in the call's colour; the layer
// depth, dash style, point width and text style stay on the TUniCanvas.
#pragma once

#include "LogicCanvas.h"

#include <memory>

class TUniCanvas;
// Declared only, which is enough for the reference and the unique_ptr below as long as the
// constructor and destructor are defined where the type is complete.
class TTextStyle;

class TOpenGLLogicalCanvas : public ILogicalCanvas {
public:
    // Sixteen-bit on/off masks along a line: 0x00FF has eight bits set and eight clear, so half of
    // each repeat is drawn, while 0xFFFF leaves no gap.
    static constexpr uint16_t DashedStyle = 0x00FF;
    static constexpr uint16_t SolidStyle = 0xFFFF;
    // Used for full circles, filled or not; arcs take their count from their sweep instead.
    static constexpr int CirclePieces = 18;

    // canvas is not owned; nil raises EAssertionFailed.
    explicit TOpenGLLogicalCanvas(TUniCanvas* canvas);
    ~TOpenGLLogicalCanvas() override;

    TUniCanvas* Canvas() const { return FCanvas; }
    // The style that text calls fall back on when they are given a null style. The reference is
    // valid as long as this object lives.
    const TTextStyle& DefaultTextStyle() const { return *FTextStyle; }

    void DrawPoint(int32_t ID, double x, double y, TByteColor color) override;
    void DrawLine(int32_t ID, double sx, double sy, double ex, double ey, TByteColor color, bool IsDash) override;
    // Same line as the overload above, with its ends given as points.
    void DrawLine(int32_t ID, const TVec2& StartPoint, const TVec2& EndPoint, TByteColor color, bool IsDash) override;
    // A null Pattern, or one of zero length, gives a solid line; the other pattern methods follow
    // the same rule.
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
    // Unfilled, the ring is closed for the caller, so the first point need not be repeated at the
    // end; repeating it adds an edge of no length.
    void DrawPolygon(int32_t ID, const TPoint2DArray& points, TByteColor color, bool filled) override;
    void DrawPolygonWithHole(int32_t ID, const TPoint2DArray& OuterPoints, const TPoint2DArrayArray& HolePoints,
                             TByteColor Color, bool Filled) override;
    void DrawFill(int32_t ID, const TPoint2DArray& points, TByteColor color) override;
    // Edges wider than 1 are drawn as wide lines. At 1 or less a filled polygon gets no edges, and
    // an unfilled one gets thin ones.
    void DrawWPolygon(int32_t ID, const TPoint2DArray& points, TByteColor color, double width, bool filled) override;
    // IsDash counts only when filled is false.
    void DrawCircle(int32_t ID, double cx, double cy, double Radius, TByteColor color, bool IsDash,
                    bool filled) override;
    // For this and the other text calls, height and width replace those of style, and style may be
    // null.
    void DrawText(int32_t ID, double sx, double sy, double vx, double vy, const QString& text,
                  const TTextStyle* style, double height, double width, TByteColor Color) override;
    void DrawMirroredText(int32_t ID, double sx, double sy, double vx, double vy, const QString& text,
                          const TTextStyle* style, double height, double width, TByteColor Color) override;
    void DrawMText(int32_t ID, double sx, double sy, double vx, double vy, const QString& text,
                   const TTextStyle* style, double height, double width, TByteColor Color, double LineWidth,
                   double LineHeight, int32_t HorizontalType) override;
    // Text is ignored and only Formatted is drawn.
    void DrawFormattedMText(int32_t ID, double sx, double sy, double vx, double vy, const QString& Text,
                            const QString& Formatted, const TTextStyle* style, double height, double width,
                            TByteColor Color, double LineWidth, double LineHeight, int32_t HorizontalType,
                            const TMTextLayout* Layout = nullptr) override;
    void DrawMirroredMText(int32_t ID, double sx, double sy, double vx, double vy, const QString& Text,
                           const QString& Formatted, const TTextStyle* style, double height, double width,
                           TByteColor Color, double LineWidth, double LineHeight, int32_t HorizontalType,
                           const TMTextLayout* Layout = nullptr) override;
    // Draws Formatted, or Text when Formatted is empty; Layout matters only to the formatted form.
    void DrawShearedMText(int32_t ID, double sx, double sy, double vx, double vy, const QString& Text,
                          const QString& Formatted, const TTextStyle* style, double height, double width,
                          TByteColor Color, double LineWidth, double LineHeight, int32_t HorizontalType,
                          const TMTextLayout* Layout, double Shear, bool Mirrored) override;
    void DrawSlantedText(int32_t ID, double sx, double sy, double vx, double vy, const QString& text,
                         const TTextStyle* style, double height, double width, TByteColor Color, double Oblique,
                         bool Backward, bool UpsideDown) override;
    // alpha is clamped to 0..255. The bitmap is handed on as a bare pointer, and no copy is made
    // here.
    void DrawTexQuad(int32_t ID, const TVec2& BottomLeft, const TVec2& BottomRight, const TVec2& TopRight,
                     const TVec2& TopLeft, const QImage* Bitmap, int32_t alpha) override;
    void MarkGarbage(int32_t ID) override;
    // The layer is kept on the canvas, so set it before the shapes that belong to it; GetLayerID
    // reads it back from there.
    void SetLayerDeep(int32_t deep) override;
    void SetLineWeight(double Millimetres) override;
    int32_t GetLayerID() override;
    // Meshes are not drawn yet: the mesh generator has not landed.
    void DrawMesh(int32_t ID, const TMesh* aMesh, TByteColor Color, bool ShowMesh, bool ShowWireFrame) override;
    // Beside the image overload, a literal nullptr as the picture would be ambiguous; pass a typed
    // pointer.
    void DrawTexQuad(int32_t ID, const TVec2& BottomLeft, const TVec2& BottomRight, const TVec2& TopRight,
                     const TVec2& TopLeft, TGLTexture* Texture, int32_t alpha) override;
    void Draw3DLines(int32_t ID, const TPoint3DArray& VertexArray, TByteColor Color) override;

private:
    // Makes ID and Color current on the canvas; has to run before the shape it is meant for.
    void Begin(int32_t ID, TByteColor Color);
    // Thin lines and dots of the call are solid and of the plain width,
    // whatever an earlier call left.
    void Plain(uint8_t PointWidth = 1);
    // Draws each edge as a separate thin line, including the one from the last point back to the
    // first. Begin and Plain are left to the caller, so several rings can share them.
    void ClosedEdges(const TPoint2DArray& p);
    // Overwrites the font held by the canvas, so it has to run before each text call; the previous
    // text's style would otherwise still be in force.
    void SetTextStyle(const TTextStyle* style, double height, double width);
    // True when Pattern can be drawn as a pattern; accepts null.
    static bool LongEnough(const TCADLineType* Pattern);

    // Borrowed and never null once constructed; it has to outlive this object, as the methods use
    // it unchecked.
    TUniCanvas* FCanvas;
    // Owned fallback style, filled in by the constructor and only read afterwards.
    std::unique_ptr<TTextStyle> FTextStyle;
};
