// A logical canvas for tests: it logs every call with its arguments, one
// line each. Pattern calls behave as the view does: a nil pattern or one
// shorter than 50 draws the plain line ("plain"), otherwise the pattern is
// laid and each piece is logged on its own line below the call.
#pragma once

#include "CADLineType.h"
#include "LogicCanvas.h"

#include <QStringList>
#include <functional>

// Each override formats its arguments through the small static helpers and appends one line to
// Log; the pattern overrides then call LayLine or LayArc, which append the indented lines. Log
// therefore follows call order, and an indented line belongs to the nearest unindented line above
// it. Drawing calls keep no state besides Log, so two canvases fed the same calls hold the same
// lines, as long as their MeshInfo hooks agree.
class TRecordingCanvas : public ILogicalCanvas {
public:
    // Grows with each call and is not cleared by any method here. A test that records several
    // phases on one canvas has to clear it between them, or read on from a remembered position.
    QStringList Log;
    // Written by SetLayerDeep and handed back by GetLayerID, so code that saves and restores the
    // layer gets a consistent answer. It is 0 until the first SetLayerDeep.
    int32_t LayerDeep = 0;
    // When set, each drawn mesh is described by it at the end of its line
    // (tests that link the mesh library log vertex counts and boxes).
    std::function<QString(const TMesh*)> MeshInfo;

    // Ten significant digits hide the rounding noise of doubles: 0.1 + 0.2 is logged as 0.3.
    // QString::number ignores the current locale, so the decimal separator stays a dot on any
    // machine. Large values turn to exponent form, 12345678901 becoming 1.23456789e+10, and
    // differences past the tenth digit do not show.
    static QString N(double v) { return QString::number(v, 'g', 10); }
    // Channels are decimal and in the order R, G, B, A, so opaque red reads 255,0,0,255. Chaining
    // single arg calls works here because a number cannot bring a new place marker into the
    // string.
    static QString C(TByteColor c) { return QStringLiteral("%1,%2,%3,%4").arg(c.R).arg(c.G).arg(c.B).arg(c.A); }
    static QString P(const TVec2& p) { return QStringLiteral("(%1,%2)").arg(N(p.X), N(p.Y)); }
    static QString B(bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); }
    // Points are joined without a separator, since the parentheses already part them: two points
    // read (0,0)(1,0). An empty array gives an empty string, which leaves two spaces in a row in
    // the log line.
    static QString Pts(const TPoint2DArray& a)
    {
        QStringList s;
        for (const TVec2& p : a)
            s << P(p);
        return s.join(QString());
    }
    // Accepts a null style, so a call without one is still logged. Just the name, height and width
    // are written; two styles that differ in anything else look the same in the log.
    static QString Style(const TTextStyle* s)
    {
        return s ? QStringLiteral("style[%1 h=%2 w=%3]").arg(s->Name, N(s->Height), N(s->Width))
                 : QStringLiteral("style[nil]");
    }

    // Lays a pattern (the caller decided it is long enough) and logs the pieces.
    void LogPieces(const TLineItemList& pieces)
    {
        // The kind of a piece is found by dynamic_cast. A piece of none of these three kinds
        // leaves no line, so a new kind needs its own branch here before tests can see it.
        for (const auto& item : pieces) {
            if (auto* d = dynamic_cast<TLineDot*>(item.get()))
                Log << QStringLiteral("  dot %1").arg(P(d->p));
            else if (auto* l = dynamic_cast<TLineLine*>(item.get()))
                Log << QStringLiteral("  line %1-%2").arg(P(l->sp), P(l->ep));
            else if (auto* t = dynamic_cast<TLineText*>(item.get()))
                Log << QStringLiteral("  text '%1' at %2 dir %3 %4").arg(t->Text, P(t->cp), P(t->Dir), Style(t->Style.get()));
        }
    }
    // The null test must come first because it guards the Length call. The limit itself counts as
    // long enough: a pattern of length 49.9 is plain, one of exactly 50 is laid.
    static bool Plain(const TCADLineType* pattern) { return !pattern || pattern->Length() < 50; }
    // Call it after the line of the drawing call has been logged, since what it appends is read as
    // the detail of that line.
    void LayLine(double sx, double sy, double ex, double ey, const TCADLineType* pattern)
    {
        if (Plain(pattern)) {
            Log << QStringLiteral("  plain");
            return;
        }
        // The pieces live in this local list and are gone on return; what remains of them is their
        // text in Log.
        TLineItemList pieces;
        LayLinePattern(*pattern, TVec2(sx, sy), TVec2(ex, ey), pieces);
        LogPieces(pieces);
    }
    // The arc counterpart of LayLine, with the same rule for plain patterns. Its callers pass the
    // start angle as s and the sweep angle as w, and both go on to LayArcPattern unchanged, sign
    // included.
    void LayArc(double cx, double cy, double r, double s, double w, const TCADLineType* pattern)
    {
        if (Plain(pattern)) {
            Log << QStringLiteral("  plain");
            return;
        }
        TLineItemList pieces;
        LayArcPattern(*pattern, TVec2(cx, cy), r, s, w, pieces);
        LogPieces(pieces);
    }

    void DrawPoint(int32_t ID, double x, double y, TByteColor color) override
    {
        // The number goes in first through its own arg call, because the overload taking several
        // values at once accepts strings. That second call then fills the lowest markers still
        // open, %2 and %3. The other methods build their lines in the same two steps.
        Log << QStringLiteral("DrawPoint %1 %2 %3").arg(ID).arg(P(TVec2(x, y)), C(color));
    }
    void DrawLine(int32_t ID, double sx, double sy, double ex, double ey, TByteColor color, bool IsDash) override
    {
        Log << QStringLiteral("DrawLine %1 %2-%3 %4 dash=%5")
                   .arg(ID)
                   .arg(P(TVec2(sx, sy)), P(TVec2(ex, ey)), C(color), B(IsDash));
    }
    void DrawLine(int32_t ID, const TVec2& StartPoint, const TVec2& EndPoint, TByteColor color, bool IsDash) override
    {
        // The tag ends in V so that the log tells this overload from the one taking four doubles.
        // With equal tags, a caller switching between them would go unnoticed.
        Log << QStringLiteral("DrawLineV %1 %2-%3 %4 dash=%5")
                   .arg(ID)
                   .arg(P(StartPoint), P(EndPoint), C(color), B(IsDash));
    }
    void DrawLinePattern(int32_t ID, double sx, double sy, double ex, double ey, TByteColor Color,
                         const TCADLineType* Pattern) override
    {
        // The pattern has no place on this line, not even whether it was null. What shows of it
        // are the lines LayLine adds: one "plain" line for null or short patterns, otherwise the
        // pieces.
        Log << QStringLiteral("DrawLinePattern %1 %2-%3 %4").arg(ID).arg(P(TVec2(sx, sy)), P(TVec2(ex, ey)), C(Color));
        LayLine(sx, sy, ex, ey, Pattern);
    }
    void DrawWLine(int32_t ID, double sx, double sy, double ex, double ey, double width, TByteColor color) override
    {
        Log << QStringLiteral("DrawWLine %1 %2-%3 w=%4 %5")
                   .arg(ID)
                   .arg(P(TVec2(sx, sy)), P(TVec2(ex, ey)), N(width), C(color));
    }
    void DrawWLinePattern(int32_t ID, double sx, double sy, double ex, double ey, double Width, TByteColor Color,
                          const TCADLineType* Pattern) override
    {
        Log << QStringLiteral("DrawWLinePattern %1 %2-%3 w=%4 %5")
                   .arg(ID)
                   .arg(P(TVec2(sx, sy)), P(TVec2(ex, ey)), N(Width), C(Color));
        // The width is not handed on: it appears once, on the call's own line, and the pieces are
        // the same as those of DrawLinePattern for equal ends and pattern.
        LayLine(sx, sy, ex, ey, Pattern);
    }
    void DrawArc(int32_t ID, double cx, double cy, double Radius, double startAngle, double SweepAngle,
                 TByteColor color, bool IsDash) override
    {
        // Angles are written as received, without bringing them into one turn or making the sweep
        // positive. A sweep of -60 from 150 and one of 60 from 90 cover the same arc but log
        // differently.
        Log << QStringLiteral("DrawArc %1 %2 r=%3 s=%4 w=%5 %6 dash=%7")
                   .arg(ID)
                   .arg(P(TVec2(cx, cy)), N(Radius), N(startAngle), N(SweepAngle), C(color), B(IsDash));
    }
    void DrawArcPattern(int32_t ID, double cx, double cy, double Radius, double StartAngle, double SweepAngle,
                        TByteColor Color, const TCADLineType* Pattern) override
    {
        Log << QStringLiteral("DrawArcPattern %1 %2 r=%3 s=%4 w=%5 %6")
                   .arg(ID)
                   .arg(P(TVec2(cx, cy)), N(Radius), N(StartAngle), N(SweepAngle), C(Color));
        LayArc(cx, cy, Radius, StartAngle, SweepAngle, Pattern);
    }
    void DrawWArc(int32_t ID, double cx, double cy, double Radius, double startAngle, double SweepAngle, double width,
                  TByteColor color) override
    {
        Log << QStringLiteral("DrawWArc %1 %2 r=%3 s=%4 w=%5 width=%6 %7")
                   .arg(ID)
                   .arg(P(TVec2(cx, cy)), N(Radius), N(startAngle), N(SweepAngle), N(width), C(color));
    }
    void DrawWArcPattern(int32_t ID, double cx, double cy, double Radius, double StartAngle, double SweepAngle,
                         double Width, TByteColor Color, const TCADLineType* Pattern) override
    {
        Log << QStringLiteral("DrawWArcPattern %1 %2 r=%3 s=%4 w=%5 width=%6 %7")
                   .arg(ID)
                   .arg(P(TVec2(cx, cy)), N(Radius), N(StartAngle), N(SweepAngle), N(Width), C(Color));
        // As with wide lines, the width stays out of the laying, so pieces depend on the centre,
        // radius, angles and pattern alone.
        LayArc(cx, cy, Radius, StartAngle, SweepAngle, Pattern);
    }
    void DrawPolygon(int32_t ID, const TPoint2DArray& points, TByteColor color, bool filled) override
    {
        Log << QStringLiteral("DrawPolygon %1 %2 %3 filled=%4").arg(ID).arg(Pts(points), C(color), B(filled));
    }
    void DrawPolygonWithHole(int32_t ID, const TPoint2DArray& OuterPoints, const TPoint2DArrayArray& HolePoints,
                             TByteColor Color, bool Filled) override
    {
        // Each hole becomes one string, and the bar between them keeps the rings apart, because
        // points themselves are joined without a separator. Two holes read
        // holes[(1,1)(2,1)(2,2)|(5,5)(6,5)(6,6)], and no holes read holes[].
        QStringList holes;
        for (const TPoint2DArray& h : HolePoints)
            holes << Pts(h);
        Log << QStringLiteral("DrawPolygonWithHole %1 %2 holes[%3] %4 filled=%5")
                   .arg(ID)
                   .arg(Pts(OuterPoints), holes.join(QLatin1Char('|')), C(Color), B(Filled));
    }
    void DrawFill(int32_t ID, const TPoint2DArray& points, TByteColor color) override
    {
        Log << QStringLiteral("DrawFill %1 %2 %3").arg(ID).arg(Pts(points), C(color));
    }
    void DrawWPolygon(int32_t ID, const TPoint2DArray& points, TByteColor color, double width, bool filled) override
    {
        Log << QStringLiteral("DrawWPolygon %1 %2 %3 w=%4 filled=%5")
                   .arg(ID)
                   .arg(Pts(points), C(color), N(width), B(filled));
    }
    void DrawCircle(int32_t ID, double cx, double cy, double Radius, TByteColor color, bool IsDash,
                    bool filled) override
    {
        Log << QStringLiteral("DrawCircle %1 %2 r=%3 %4 dash=%5 filled=%6")
                   .arg(ID)
                   .arg(P(TVec2(cx, cy)), N(Radius), C(color), B(IsDash), B(filled));
    }
    void DrawText(int32_t ID, double sx, double sy, double vx, double vy, const QString& text, const TTextStyle* style,
                  double height, double width, TByteColor Color) override
    {
        // Height and width can appear twice: inside style[...] as the style holds them, and after
        // it as the call passed them. The strings go in by a single arg call, which replaces all
        // markers in one pass, so a text such as 50%1 is written as it is and not taken for a
        // marker.
        Log << QStringLiteral("DrawText %1 %2 dir %3 '%4' %5 h=%6 w=%7 %8")
                   .arg(ID)
                   .arg(P(TVec2(sx, sy)), P(TVec2(vx, vy)), text, Style(style), N(height), N(width), C(Color));
    }
    void DrawMirroredText(int32_t ID, double sx, double sy, double vx, double vy, const QString& text,
                          const TTextStyle* style, double height, double width, TByteColor Color) override
    {
        Log << QStringLiteral("DrawMirroredText %1 %2 dir %3 '%4' %5 h=%6 w=%7 %8")
                   .arg(ID)
                   .arg(P(TVec2(sx, sy)), P(TVec2(vx, vy)), text, Style(style), N(height), N(width), C(Color));
    }
    void DrawSlantedText(int32_t ID, double sx, double sy, double vx, double vy, const QString& text,
                         const TTextStyle* style, double height, double width, TByteColor Color, double Oblique,
                         bool Backward, bool UpsideDown) override
    {
        // The two flags are cast to int and so come out as 1 or 0, the same digits that B gives
        // elsewhere.
        Log << QStringLiteral("DrawSlantedText %1 %2 dir %3 '%4' %5 h=%6 w=%7 %8 oblique=%9 backward=%10 upsidedown=%11")
                   .arg(ID)
                   .arg(P(TVec2(sx, sy)), P(TVec2(vx, vy)), text, Style(style), N(height), N(width), C(Color),
                        N(Oblique))
                   .arg(int(Backward))
                   .arg(int(UpsideDown));
    }
    void DrawMText(int32_t ID, double sx, double sy, double vx, double vy, const QString& text,
                   const TTextStyle* style, double height, double width, TByteColor Color, double LineWidth,
                   double LineHeight, int32_t HorizontalType) override
    {
        // HorizontalType is logged as the bare integer, so expected lines must hold the number and
        // not a name for the alignment.
        Log << QStringLiteral("DrawMText %1 %2 dir %3 '%4' %5 h=%6 w=%7 %8 lw=%9 lh=%10 ht=%11")
                   .arg(ID)
                   .arg(P(TVec2(sx, sy)), P(TVec2(vx, vy)), text, Style(style), N(height), N(width), C(Color),
                        N(LineWidth), N(LineHeight))
                   .arg(HorizontalType);
    }
    void DrawTexQuad(int32_t ID, const TVec2& BottomLeft, const TVec2& BottomRight, const TVec2& TopRight,
                     const TVec2& TopLeft, const QImage* Bitmap, int32_t alpha) override
    {
        // Corners follow the parameter order, from bottom left by way of bottom right and top
        // right to top left. Of the bitmap just its presence is logged; a pointer value would
        // change from run to run and make logs impossible to compare.
        Log << QStringLiteral("DrawTexQuad %1 %2%3%4%5 bitmap=%6 alpha=%7")
                   .arg(ID)
                   .arg(P(BottomLeft), P(BottomRight), P(TopRight), P(TopLeft), B(Bitmap != nullptr))
                   .arg(alpha);
    }
    // Marking an ID leaves the lines already logged for it in place; the call is one more entry in
    // the sequence.
    void MarkGarbage(int32_t ID) override { Log << QStringLiteral("MarkGarbage %1").arg(ID); }
    void SetLayerDeep(int32_t deep) override
    {
        LayerDeep = deep;
        Log << QStringLiteral("SetLayerDeep %1").arg(deep);
    }
    int32_t GetLayerID() override
    {
        // The query is logged as well, so an additional or missing GetLayerID in the drawing code
        // changes the log even when the drawn result stays the same.
        Log << QStringLiteral("GetLayerID");
        return LayerDeep;
    }
    void DrawMesh(int32_t ID, const TMesh* aMesh, TByteColor Color, bool ShowMesh, bool ShowWireFrame) override
    {
        // Built in a local string first because the mesh description may still be appended; Log
        // receives the finished line in one piece.
        QString line = QStringLiteral("DrawMesh %1 mesh=%2 %3 faces=%4 wire=%5")
                           .arg(ID)
                           .arg(B(aMesh != nullptr), C(Color), B(ShowMesh), B(ShowWireFrame));
        // Both tests are needed: calling an empty std::function throws std::bad_function_call, and
        // the hook may rely on receiving a mesh that is not null.
        if (MeshInfo && aMesh)
            line += QLatin1Char(' ') + MeshInfo(aMesh);
        Log << line;
    }
    // Differs from the other DrawTexQuad in the pointer type alone, so a bare nullptr would be
    // ambiguous and callers need a typed null pointer. The tag DrawTexQuadTexture shows in the log
    // which of the two was chosen.
    void DrawTexQuad(int32_t ID, const TVec2& BottomLeft, const TVec2& BottomRight, const TVec2& TopRight,
                     const TVec2& TopLeft, TGLTexture* Texture, int32_t alpha) override
    {
        Log << QStringLiteral("DrawTexQuadTexture %1 %2%3%4%5 texture=%6 alpha=%7")
                   .arg(ID)
                   .arg(P(BottomLeft), P(BottomRight), P(TopRight), P(TopLeft), B(Texture != nullptr))
                   .arg(alpha);
    }
    void Draw3DLines(int32_t ID, const TPoint3DArray& VertexArray, TByteColor Color) override
    {
        // Writes X, Y and Z of each vertex; the weight W of TVec3 is left out, so vertices that
        // differ just in W log the same.
        QStringList s;
        for (const TVec3& v : VertexArray)
            s << QStringLiteral("(%1,%2,%3)").arg(N(v.X), N(v.Y), N(v.Z));
        Log << QStringLiteral("Draw3DLines %1 %2 %3").arg(ID).arg(s.join(QString()), C(Color));
    }
};
