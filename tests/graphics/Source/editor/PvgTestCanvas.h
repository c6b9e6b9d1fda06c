// A logical canvas that writes every call it gets as one line of text, so
// tests compare what a replay drew.
#pragma once

#include "CADLineType.h"
#include "LogicCanvas.h"
#include "MTextFormat.h"
#include "Primary.h"

#include <QStringList>

// Logs a replay as an ordered list of strings, so two replays can be checked by comparing lists.
// Each logged call turns its arguments into short fields through the static formatters, and Add
// joins them with spaces into one entry of Calls. Nothing here empties Calls, so a canvas used for
// a second replay keeps the entries of the first. Some calls log only their name, a few log
// nothing, and differences there do not show up in a comparison.
class TCallLogCanvas : public ILogicalCanvas {
public:
    QStringList Calls;

    // Alpha comes last, so opaque red reads 255,0,0,255. There are no spaces inside, which keeps a
    // colour a single field of the joined line.
    static QString Col(TByteColor c) { return QStringLiteral("%1,%2,%3,%4").arg(c.R).arg(c.G).arg(c.B).arg(c.A); }
    // Seven significant digits hide the rounding noise of double arithmetic: 0.1 + 0.2 reads 0.3.
    // It also means that 12345678 and 12345679 both read 1.234568e+07. IDs and flags pass through
    // here as well, a bool reading 1 or 0.
    static QString N(double v) { return QString::number(v, 'g', 7); }
    // The points (0, 0) and (10, 5) give 0/0;10/5. An empty array gives an empty field, seen in
    // the entry as two spaces in a row.
    static QString Pts(const TPoint2DArray& p)
    {
        QStringList s;
        for (const TVec2& v : p)
            s << N(v.X) + QLatin1Char('/') + N(v.Y);
        return s.join(QLatin1Char(';'));
    }
    // Only Count() is logged, so two line types with equal counts look the same. A null pointer
    // reads lt-, which differs from a line type whose count is 0.
    static QString Lt(const TCADLineType* t) { return t ? QStringLiteral("lt%1").arg(t->Count()) : QStringLiteral("lt-"); }
    // The style is logged by name, not by address, so replays that use separate style objects of
    // the same name still match.
    static QString St(const TTextStyle* t) { return t ? QStringLiteral("st'%1'").arg(t->Name) : QStringLiteral("st-"); }
    void Add(const QStringList& parts) { Calls << parts.join(QLatin1Char(' ')); }

    void DrawPoint(int32_t ID, double x, double y, TByteColor c) override { Add({"Point", N(ID), N(x), N(y), Col(c)}); }
    void DrawLine(int32_t ID, double sx, double sy, double ex, double ey, TByteColor c, bool d) override
    {
        Add({"Line", N(ID), N(sx), N(sy), N(ex), N(ey), Col(c), N(d)});
    }
    // Forwards to the overload above and adds nothing itself, so a line logs one identical entry
    // whichever overload the replay calls.
    void DrawLine(int32_t ID, const TVec2& a, const TVec2& b, TByteColor c, bool d) override
    {
        DrawLine(ID, a.X, a.Y, b.X, b.Y, c, d);
    }
    void DrawLinePattern(int32_t ID, double sx, double sy, double ex, double ey, TByteColor c,
                         const TCADLineType* p) override
    {
        Add({"LinePattern", N(ID), N(sx), N(sy), N(ex), N(ey), Col(c), Lt(p)});
    }
    // Fields follow the parameter order of each method: here the width stands before the colour,
    // in DrawWPolygon after it. Expected lines written by hand must keep to that.
    void DrawWLine(int32_t ID, double sx, double sy, double ex, double ey, double w, TByteColor c) override
    {
        Add({"WLine", N(ID), N(sx), N(sy), N(ex), N(ey), N(w), Col(c)});
    }
    void DrawWLinePattern(int32_t ID, double sx, double sy, double ex, double ey, double w, TByteColor c,
                          const TCADLineType* p) override
    {
        Add({"WLinePattern", N(ID), N(sx), N(sy), N(ex), N(ey), N(w), Col(c), Lt(p)});
    }
    // A call with ID 1, centre 0, 0, then 5, 0, 90, opaque red and false logs "Arc 1 0 0 5 0 90
    // 255,0,0,255 0".
    void DrawArc(int32_t ID, double cx, double cy, double r, double a, double s, TByteColor c, bool d) override
    {
        Add({"Arc", N(ID), N(cx), N(cy), N(r), N(a), N(s), Col(c), N(d)});
    }
    void DrawArcPattern(int32_t ID, double cx, double cy, double r, double a, double s, TByteColor c,
                        const TCADLineType* p) override
    {
        Add({"ArcPattern", N(ID), N(cx), N(cy), N(r), N(a), N(s), Col(c), Lt(p)});
    }
    void DrawWArc(int32_t ID, double cx, double cy, double r, double a, double s, double w, TByteColor c) override
    {
        Add({"WArc", N(ID), N(cx), N(cy), N(r), N(a), N(s), N(w), Col(c)});
    }
    void DrawWArcPattern(int32_t ID, double cx, double cy, double r, double a, double s, double w, TByteColor c,
                         const TCADLineType* p) override
    {
        Add({"WArcPattern", N(ID), N(cx), N(cy), N(r), N(a), N(s), N(w), Col(c), Lt(p)});
    }
    void DrawPolygon(int32_t ID, const TPoint2DArray& p, TByteColor c, bool f) override
    {
        Add({"Polygon", N(ID), Pts(p), Col(c), N(f)});
    }
    void DrawPolygonWithHole(int32_t ID, const TPoint2DArray& p, const TPoint2DArrayArray& h, TByteColor c,
                             bool f) override
    {
        // Of the holes only their number is logged. Two replays whose holes differ in shape but
        // not in number give the same entry.
        Add({"PolygonWithHole", N(ID), Pts(p), N(double(h.size())), Col(c), N(f)});
    }
    void DrawFill(int32_t ID, const TPoint2DArray& p, TByteColor c) override { Add({"Fill", N(ID), Pts(p), Col(c)}); }
    void DrawWPolygon(int32_t ID, const TPoint2DArray& p, TByteColor c, double w, bool f) override
    {
        Add({"WPolygon", N(ID), Pts(p), Col(c), N(w), N(f)});
    }
    void DrawCircle(int32_t ID, double cx, double cy, double r, TByteColor c, bool d, bool f) override
    {
        Add({"Circle", N(ID), N(cx), N(cy), N(r), Col(c), N(d), N(f)});
    }
    void DrawText(int32_t ID, double sx, double sy, double vx, double vy, const QString& t, const TTextStyle* st,
                  double h, double w, TByteColor c) override
    {
        // The text goes in quotes but is not escaped, so spaces inside it look like field breaks.
        // Compare whole entries rather than splitting them. Empty text still shows as a pair of
        // quotes.
        Add({"Text", N(ID), N(sx), N(sy), N(vx), N(vy), QLatin1Char('"') + t + QLatin1Char('"'), St(st), N(h), N(w),
             Col(c)});
    }
    void DrawMirroredText(int32_t ID, double sx, double sy, double vx, double vy, const QString& t,
                          const TTextStyle* st, double h, double w, TByteColor c) override
    {
        Add({"MirroredText", N(ID), N(sx), N(sy), N(vx), N(vy), QLatin1Char('"') + t + QLatin1Char('"'), St(st), N(h),
             N(w), Col(c)});
    }
    void DrawMText(int32_t ID, double sx, double sy, double vx, double vy, const QString& t, const TTextStyle* st,
                   double h, double w, TByteColor c, double lw, double lh, int32_t ht) override
    {
        Add({"MText", N(ID), N(sx), N(sy), N(vx), N(vy), QLatin1Char('"') + t + QLatin1Char('"'), St(st), N(h), N(w),
             Col(c), N(lw), N(lh), N(ht)});
    }
    // One column layout as one field. No exact spacing, 2 columns, width 50, gutter 5, stretch 1
    // and heights 20 and 30 give L0/2/50/5/1/20,30. Without heights the field ends in a slash, and
    // a null layout reads L-.
    static QString Lay(const TMTextLayout* l)
    {
        if (!l)
            return QStringLiteral("L-");
        QStringList h;
        for (double v : l->ColumnHeights)
            h << N(v);
        return QStringLiteral("L%1/%2/%3/%4/%5/%6")
            .arg(int(l->ExactSpacing))
            .arg(l->ColumnCount)
            .arg(N(l->ColumnWidth), N(l->ColumnGutter), N(l->Stretch), h.join(QLatin1Char(',')));
    }
    // Shared by the three formatted text calls, so their entries have the same first sixteen
    // fields and differ in kind. Whatever a caller passes in more follows the layout field.
    void Formatted(const char* kind, int32_t ID, double sx, double sy, double vx, double vy, const QString& t,
                   const QString& f, const TTextStyle* st, double h, double w, TByteColor c, double lw, double lh,
                   int32_t ht, const TMTextLayout* l, QStringList more = {})
    {
        // The explicit QStringList lets + append the extra fields before Add joins them, so they
        // land in the same entry.
        Add(QStringList({kind, N(ID), N(sx), N(sy), N(vx), N(vy), QLatin1Char('"') + t + QLatin1Char('"'),
                         QLatin1Char('"') + f + QLatin1Char('"'), St(st), N(h), N(w), Col(c), N(lw), N(lh), N(ht),
                         Lay(l)}) +
            more);
    }
    void DrawFormattedMText(int32_t ID, double sx, double sy, double vx, double vy, const QString& t, const QString& f,
                            const TTextStyle* st, double h, double w, TByteColor c, double lw, double lh, int32_t ht,
                            const TMTextLayout* l) override
    {
        Formatted("FormattedMText", ID, sx, sy, vx, vy, t, f, st, h, w, c, lw, lh, ht, l);
    }
    void DrawMirroredMText(int32_t ID, double sx, double sy, double vx, double vy, const QString& t, const QString& f,
                           const TTextStyle* st, double h, double w, TByteColor c, double lw, double lh, int32_t ht,
                           const TMTextLayout* l) override
    {
        Formatted("MirroredMText", ID, sx, sy, vx, vy, t, f, st, h, w, c, lw, lh, ht, l);
    }
    void DrawShearedMText(int32_t ID, double sx, double sy, double vx, double vy, const QString& t, const QString& f,
                          const TTextStyle* st, double h, double w, TByteColor c, double lw, double lh, int32_t ht,
                          const TMTextLayout* l, double shear, bool mirrored) override
    {
        // The shear and the mirrored flag are the extra fields here, so this entry has eighteen
        // fields.
        Formatted("ShearedMText", ID, sx, sy, vx, vy, t, f, st, h, w, c, lw, lh, ht, l, {N(shear), N(mirrored)});
    }
    void DrawSlantedText(int32_t ID, double sx, double sy, double vx, double vy, const QString& t,
                         const TTextStyle* st, double h, double w, TByteColor c, double oblique, bool backward,
                         bool upsideDown) override
    {
        Add({"SlantedText", N(ID), N(sx), N(sy), N(vx), N(vy), QLatin1Char('"') + t + QLatin1Char('"'), St(st), N(h),
             N(w), Col(c), N(oblique), N(backward), N(upsideDown)});
    }
    // Only the name is logged: an image's address would change from run to run. The corners are
    // not logged either, and the texture overload below writes the same entry.
    void DrawTexQuad(int32_t, const TVec2&, const TVec2&, const TVec2&, const TVec2&, const QImage*, int32_t) override
    {
        Add({"TexQuad"});
    }
    // This call and SetLayerDeep leave no entry, so replays that differ only in them compare
    // equal.
    void MarkGarbage(int32_t) override {}
    void SetLayerDeep(int32_t) override {}
    // Logged although it draws nothing, so its place among the drawing calls is compared too.
    void SetLineWeight(double mm) override { Add({"LineWeight", N(mm)}); }
    // A fixed answer: a replay that reads the layer back gets 0 whatever was set before.
    int32_t GetLayerID() override { return 0; }
    void DrawMesh(int32_t, const TMesh*, TByteColor, bool, bool) override { Add({"Mesh"}); }
    void DrawTexQuad(int32_t, const TVec2&, const TVec2&, const TVec2&, const TVec2&, TGLTexture*, int32_t) override
    {
        Add({"TexQuad"});
    }
    void Draw3DLines(int32_t, const TPoint3DArray&, TByteColor) override { Add({"3DLines"}); }
};
