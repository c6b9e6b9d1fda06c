// The drawing record stream of a .pvg package: a drawing already reduced to
// primitive draw calls. TPVGDrawer replays it onto a logical canvas;
// TPVGRecordWriter is a logical canvas that writes the calls as records (our
// own packages: tests, benchmark, samples).
#pragma once

#include "LogicCanvas.h"

#include <QHash>
#include <functional>
#include <memory>
#include <vector>

class TStream;
class TCADLineType;
class TTextStyle;
class TPVGDrawer;

// Progress: the handler may set Stop to end the replay.
using TOnDrawProcessEvent = std::function<void(TPVGDrawer* Sender, bool& Stop)>;

// Record kinds (the opcode byte).
enum TPVGRecord : uint8_t {
    pvgEnd = 0,
    pvgLine = 1,
    pvgCircle = 2,
    pvgArc = 3,
    pvgPolygon = 4,
    pvgPoint = 6,
    pvgText = 7,
    pvgMText = 8,
    pvgMirroredText = 10,  // the body of pvgText; the text drawn in mirror image
    pvgFill = 32,
    pvgLinePattern = 64,
    pvgWLine = 65,
    pvgWLinePattern = 66,
    pvgLineType = 67,
    pvgArcPattern = 68,
    pvgWArc = 69,
    pvgWArcPattern = 70,
    pvgPolygonWithHole = 71,
    pvgWPolygon = 72,
    pvgTextStyle = 73,
    // a TEXT slanted or mirrored as DrawSlantedText draws it
    pvgSlantedText = 74,
    // a multi-line text with its inline formats, columns, shear and mirror
    pvgFormattedMText = 75,
    // the line weight (millimetres) of the lines of the records after it
    pvgLineWeight = 76,
};

class TPVGDrawer {
public:
    // Reading starts at the stream's current position; the stream is not owned.
    explicit TPVGDrawer(TStream& AStream);
    ~TPVGDrawer();
    TPVGDrawer(const TPVGDrawer&) = delete;
    TPVGDrawer& operator=(const TPVGDrawer&) = delete;

    // Replays up to the end record. NotifyInv records between progress events;
    // negative: the larger of size div 300 and 10000; 0: no events. A record
    // that fails is logged and skipped; running out of stream before the end
    // record raises.
    void Draw(ILogicalCanvas* ACanvas, int NotifyInv);

    const TOnDrawProcessEvent& OnDrawProcess() const { return FOnDrawProcess; }
    void SetOnDrawProcess(const TOnDrawProcessEvent& v) { FOnDrawProcess = v; }

    int LineTypeCount() const { return static_cast<int>(FLineTypes.size()); }
    int TextStyleCount() const { return static_cast<int>(FTextStyles.size()); }

    ILogicalCanvas* Canvas = nullptr;
    TStream* Stream;

private:
    void PlayRecord(uint8_t op);
    const TCADLineType* LineTypeAt(int index) const;
    const TTextStyle* TextStyleAt(int index) const;

    std::vector<std::unique_ptr<TCADLineType>> FLineTypes;
    std::vector<std::unique_ptr<TTextStyle>> FTextStyles;
    TOnDrawProcessEvent FOnDrawProcess;
};

// Writes every supported canvas call as its record. Line types and text styles
// are written as definitions the first time a call uses them (keyed by
// address, so a caller keeps them alive and unchanged while writing); a text
// without style gets one empty style. Calls the format has no record for
// (pictures, meshes, 3D lines, layer depth) are dropped; holes of a polygon
// too, the format carries only its outer ring.
class TPVGRecordWriter : public ILogicalCanvas {
public:
    // The stream is not owned; records go at its position.
    explicit TPVGRecordWriter(TStream& AStream);
    ~TPVGRecordWriter() override;

    // The end record.
    void Finish();
    // Records written, definitions and the end record included.
    int64_t RecordCount() const { return FRecords; }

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
    void DrawPolygonWithHole(int32_t ID, const TPoint2DArray& OuterPoints, const TPoint2DArrayArray& HolePoints,
                             TByteColor Color, bool Filled) override;
    void DrawFill(int32_t ID, const TPoint2DArray& points, TByteColor color) override;
    void DrawWPolygon(int32_t ID, const TPoint2DArray& points, TByteColor color, double width, bool filled) override;
    void DrawCircle(int32_t ID, double cx, double cy, double Radius, TByteColor color, bool IsDash,
                    bool filled) override;
    void DrawText(int32_t ID, double sx, double sy, double vx, double vy, const QString& text,
                  const TTextStyle* style, double height, double width, TByteColor Color) override;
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
    void DrawTexQuad(int32_t, const TVec2&, const TVec2&, const TVec2&, const TVec2&, const QImage*, int32_t) override {}
    void MarkGarbage(int32_t) override {}
    void SetLayerDeep(int32_t) override {}
    // Written when it changes.
    void SetLineWeight(double Millimetres) override;
    int32_t GetLayerID() override { return 0; }
    void DrawMesh(int32_t, const TMesh*, TByteColor, bool, bool) override {}
    void DrawTexQuad(int32_t, const TVec2&, const TVec2&, const TVec2&, const TVec2&, TGLTexture*, int32_t) override {}
    void Draw3DLines(int32_t, const TPoint3DArray&, TByteColor) override {}

private:
    void Op(uint8_t op);
    void F(double v);
    template <typename... T>
    void Fs(T... v)
    {
        (F(v), ...);
    }
    void C(TByteColor c);
    void B(bool v);
    void W(int v);
    void Points(const TPoint2DArray& pts);
    void Text(const QString& s);
    int LineTypeIndex(const TCADLineType* lt);
    int TextStyleIndex(const TTextStyle* st);
    void TextRecord(uint8_t op, double sx, double sy, double vx, double vy, const QString& text,
                    const TTextStyle* style, double height, double width, TByteColor Color);
    void FormattedRecord(uint8_t call, double sx, double sy, double vx, double vy, const QString& Plain,
                         const QString& Formatted, const TTextStyle* style, double height, double width,
                         TByteColor Color, double LineWidth, double LineHeight, int32_t HorizontalType,
                         const TMTextLayout* Layout, double Shear);

    TStream* FStream;
    int64_t FRecords = 0;
    QHash<const TCADLineType*, int> FLineTypes;
    QHash<const TTextStyle*, int> FTextStyles;
    std::unique_ptr<TTextStyle> FDefaultStyle;
    float FLineWeight = 0;
};
