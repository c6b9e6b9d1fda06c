/*
 * Converts glyph outlines, read through FreeType, into closed pen contours for double-byte
 * characters. AddTracedGB2312 walks the list from GB2312Characters, and for each glyph FreeType
 * calls the four outline callbacks, which collect scaled and flattened points in a TTracer.
 * ShapeBytes then rounds these points to the grid and encodes them as relative moves. Each glyph
 * needs a fresh TTracer with Scale set before decomposition, since the callbacks apply it as the
 * points arrive.
 */
#include "ShxTrace.h"

#include "SysUtils.h"

#include <QStringDecoder>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>

std::vector<std::pair<uint16_t, QString>> GB2312Characters()
{
    std::vector<std::pair<uint16_t, QString>> out;
    // Rows A1-A9 (symbols) and B0-F7 (hanzi; row D7 ends at F9). The GBK
    // decoder gives the characters; cells GB2312 leaves empty decode to
    // nothing, to the private use area, or to GBK's own additions.
    static const std::pair<int, int> gbkAdditions[] = {{0xA2A1, 0xA2AA}, {0xA6E0, 0xA6F5}, {0xA8BB, 0xA8C0}};
    for (int lead = 0xA1; lead <= 0xF7; ++lead) {
        if (lead > 0xA9 && lead < 0xB0)
            continue;
        for (int trail = 0xA1; trail <= 0xFE; ++trail) {
            const int code = lead << 8 | trail;
            if (lead == 0xD7 && trail > 0xF9)
                continue;
            bool extra = false;
            for (const auto& [lo, hi] : gbkAdditions)
                extra = extra || (code >= lo && code <= hi);
            if (extra)
                continue;
            // A new decoder for each cell keeps an error or pending state from affecting the next
            // one.
            QStringDecoder dec("GBK");
            const char bytes[2] = {char(lead), char(trail)};
            const QString s = dec.decode(QByteArrayView(bytes, 2));
            if (dec.hasError() || s.size() != 1 || s[0] == QChar(0xFFFD) ||
                (s[0].unicode() >= 0xE000 && s[0].unicode() <= 0xF8FF))
                continue;
            out.push_back({static_cast<uint16_t>(code), s});
        }
    }
    return out;
}

namespace {

// Receives one glyph through the callbacks' user pointer. Point needs an open contour, so MoveTo
// must come first in each contour. Last is the pen position, from which the curve callbacks start.
struct TTracer {
    double Scale = 1;         // font units -> grid units
    double Tolerance = 1.0;   // grid units a curve may deviate
    std::vector<std::vector<std::pair<double, double>>> Contours;
    std::pair<double, double> Last;

    void Point(double x, double y)
    {
        Contours.back().push_back({x, y});
        Last = {x, y};
    }
    // The number of segments grows with the square root of the control polygon's length: 50 grid
    // units at tolerance 1 give ceil(7.07) = 8. Length 0 still gives 1, so the end point is always
    // stored; 400 would give 20 and is capped at 16.
    int Steps(double len) const { return std::clamp(int(std::ceil(std::sqrt(len / Tolerance))), 1, 16); }
};

double Dist(double x0, double y0, double x1, double y1) { return std::hypot(x1 - x0, y1 - y0); }

// As in the other callbacks, returning 0 lets FreeType go on; another value would stop the
// decomposition.
int MoveTo(const FT_Vector* to, void* user)
{
    auto* t = static_cast<TTracer*>(user);
    t->Contours.emplace_back();
    t->Point(to->x * t->Scale, to->y * t->Scale);
    return 0;
}

int LineTo(const FT_Vector* to, void* user)
{
    auto* t = static_cast<TTracer*>(user);
    t->Point(to->x * t->Scale, to->y * t->Scale);
    return 0;
}

int ConicTo(const FT_Vector* c, const FT_Vector* to, void* user)
{
    auto* t = static_cast<TTracer*>(user);
    // Copied, not referenced: Point overwrites Last in the loop, while the formula needs the
    // original start.
    const auto [x0, y0] = t->Last;
    const double cx = c->x * t->Scale, cy = c->y * t->Scale, x1 = to->x * t->Scale, y1 = to->y * t->Scale;
    const int n = t->Steps(Dist(x0, y0, cx, cy) + Dist(cx, cy, x1, y1));
    for (int i = 1; i <= n; ++i) {
        const double u = double(i) / n, v = 1 - u;
        t->Point(v * v * x0 + 2 * v * u * cx + u * u * x1, v * v * y0 + 2 * v * u * cy + u * u * y1);
    }
    return 0;
}

int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
{
    auto* t = static_cast<TTracer*>(user);
    const auto [x0, y0] = t->Last;
    const double ax = c1->x * t->Scale, ay = c1->y * t->Scale, bx = c2->x * t->Scale, by = c2->y * t->Scale;
    const double x1 = to->x * t->Scale, y1 = to->y * t->Scale;
    const int n = t->Steps(Dist(x0, y0, ax, ay) + Dist(ax, ay, bx, by) + Dist(bx, by, x1, y1));
    for (int i = 1; i <= n; ++i) {
        const double u = double(i) / n, v = 1 - u;
        t->Point(v * v * v * x0 + 3 * v * v * u * ax + 3 * v * u * u * bx + u * u * u * x1,
                 v * v * v * y0 + 3 * v * v * u * ay + 3 * v * u * u * by + u * u * u * y1);
    }
    return 0;
}

// A move of any length as code 9 pairs of at most 127 each way.
void AppendSteps(QByteArray& bytes, int dx, int dy)
{
    // Rounds up the number of parts: (300, 10) needs 426 / 127 = 3 and becomes (100,3) (100,3)
    // (100,4). Taking differences of running totals makes the parts add up exactly. A zero move
    // writes nothing, because a 0,0 pair would end the caller's series.
    const int parts = std::max(1, (std::max(std::abs(dx), std::abs(dy)) + 126) / 127);
    int doneX = 0, doneY = 0;
    for (int i = 1; i <= parts; ++i) {
        const int x = dx * i / parts, y = dy * i / parts;
        if (x - doneX != 0 || y - doneY != 0)
            bytes.append(char(x - doneX)).append(char(y - doneY));
        doneX = x;
        doneY = y;
    }
}

// Code 3 with the divisor scales the grid coordinates down when drawn. Contours that round to
// fewer than two distinct points are dropped. With no contours left, the shape just moves on by
// the advance.
QByteArray ShapeBytes(const TTracer& t, int divisor, int advance)
{
    QByteArray b;
    b.append(char(2)).append(char(3)).append(char(divisor));
    int penX = 0, penY = 0;
    for (const auto& contour : t.Contours) {
        if (contour.size() < 2)
            continue;
        std::vector<std::pair<int, int>> pts;
        for (const auto& [x, y] : contour) {
            const std::pair<int, int> p{int(std::lround(x)), int(std::lround(y))};
            if (pts.empty() || pts.back() != p)
                pts.push_back(p);
        }
        // The drawing loop closes the contour itself by wrapping to point 0, so a repeated end
        // point is redundant.
        if (pts.size() > 1 && pts.back() == pts.front())
            pts.pop_back();
        if (pts.size() < 2)
            continue;
        if (pts[0].first != penX || pts[0].second != penY) {
            b.append(char(9));
            AppendSteps(b, pts[0].first - penX, pts[0].second - penY);
            b.append('\0').append('\0');
        }
        b.append(char(1)).append(char(9));
        for (size_t i = 1; i <= pts.size(); ++i) {
            const auto& a = pts[i - 1];
            const auto& c = pts[i % pts.size()];
            AppendSteps(b, c.first - a.first, c.second - a.second);
        }
        b.append('\0').append('\0').append(char(2));
        // The closed contour ends where it began, so the next move starts from there.
        penX = pts[0].first;
        penY = pts[0].second;
    }
    b.append(char(9));
    AppendSteps(b, advance - penX, -penY);
    // The first two zeros close the series, the third ends the shape.
    b.append('\0').append('\0').append('\0');
    return b;
}

} // namespace

void AddTracedGB2312(TShxSource& source, const QString& FontFile, const QString& FamilyName, int Em, int GridPerEm)
{
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib))
        throw Exception(QStringLiteral("FreeType cannot start"));
    // Releases the library on every exit, including the throws below; FreeType then frees faces
    // still open too.
    struct TDone {
        FT_Library L;
        ~TDone() { FT_Done_FreeType(L); }
    } done{lib};

    const QByteArray path = FontFile.toLocal8Bit();
    FT_Face face = nullptr;
    // Index -1 opens no particular face and serves to learn how many the file holds.
    if (FT_New_Face(lib, path.constData(), -1, &face))
        throw Exception(QStringLiteral("cannot read %1").arg(FontFile));
    const FT_Long faces = face->num_faces;
    FT_Done_Face(face);
    face = nullptr;
    for (FT_Long i = 0; i < faces && !face; ++i) {
        FT_Face f = nullptr;
        if (FT_New_Face(lib, path.constData(), i, &f))
            continue;
        if (QString::fromLatin1(f->family_name) == FamilyName && QString::fromLatin1(f->style_name) == QLatin1String("Regular"))
            face = f;
        else
            FT_Done_Face(f);
    }
    if (!face)
        throw Exception(QStringLiteral("%1 has no face %2").arg(FontFile, FamilyName));

    // GridPerEm should be a multiple of Em, as the division drops any remainder: 400 / 100 gives
    // 4.
    const int divisor = GridPerEm / Em;
    const FT_Outline_Funcs funcs{MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
    for (const auto& [code, text] : GB2312Characters()) {
        const FT_UInt glyph = FT_Get_Char_Index(face, text[0].unicode());
        // Characters without a glyph in the face, or whose glyph fails to load, get no shape.
        if (!glyph || FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING))
            continue;
        TTracer t;
        // Unscaled loading leaves outline and advance in font units. At 1000 units per em and a
        // grid of 400 the scale is 0.4; an advance of 500 becomes 200, and the glyph is shifted by
        // 100.
        t.Scale = double(GridPerEm) / face->units_per_EM;
        if (face->glyph->format == FT_GLYPH_FORMAT_OUTLINE)
            FT_Outline_Decompose(&face->glyph->outline, &funcs, &t);
        // Every double-byte character is full width; a narrower glyph is centred in the em.
        const double shift = std::max(0.0, (GridPerEm - face->glyph->advance.x * t.Scale) / 2);
        for (auto& contour : t.Contours)
            for (auto& p : contour)
                p.first += shift;
        source.Shapes.push_back({code, QByteArray(), ShapeBytes(t, divisor, GridPerEm)});
    }
    FT_Done_Face(face);
}
