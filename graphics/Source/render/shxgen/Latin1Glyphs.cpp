// The Latin-1 signs and letters (A0 to FF) of our simplex font, made from its
// ASCII glyphs: letters with their accents, small raised digits and letters,
// symbols put together from strokes. Units are those of the Hershey glyphs:
// capitals 21 above the baseline, small letters 14, descenders to -7.
#include "ShxSource.h"

#include "SysUtils.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

using TStroke = std::vector<QPointF>;
using TGlyph = TStrokeGlyph;

constexpr double CapTop = 21, SmallTop = 14;

struct TBox {
    double X0 = 1e9, Y0 = 1e9, X1 = -1e9, Y1 = -1e9;
};

TBox BoxOf(const TGlyph& g)
{
    TBox b;
    for (const TStroke& s : g.Strokes)
        for (const QPointF& p : s) {
            b.X0 = std::min(b.X0, p.x());
            b.Y0 = std::min(b.Y0, p.y());
            b.X1 = std::max(b.X1, p.x());
            b.Y1 = std::max(b.Y1, p.y());
        }
    return b;
}

// Each point mapped; the advance kept.
TGlyph Map(const TGlyph& g, const std::function<QPointF(const QPointF&)>& f)
{
    TGlyph out;
    out.Advance = g.Advance;
    for (const TStroke& s : g.Strokes) {
        out.Strokes.emplace_back();
        for (const QPointF& p : s)
            out.Strokes.back().push_back(f(p));
    }
    return out;
}

// Scaled by k about the origin, then moved.
TGlyph Scaled(const TGlyph& g, double k, double dx, double dy)
{
    TGlyph out = Map(g, [&](const QPointF& p) { return QPointF(p.x() * k + dx, p.y() * k + dy); });
    out.Advance = g.Advance * k;
    return out;
}

TGlyph Moved(const TGlyph& g, double dx, double dy) { return Map(g, [&](const QPointF& p) { return p + QPointF(dx, dy); }); }

void Add(TGlyph& g, const TGlyph& more)
{
    g.Strokes.insert(g.Strokes.end(), more.Strokes.begin(), more.Strokes.end());
}

void Add(TGlyph& g, const TStroke& s) { g.Strokes.push_back(s); }

// A closed polygon of n corners about (cx, cy): a small circle.
TStroke Ring(double cx, double cy, double rx, double ry, int n = 12)
{
    TStroke s;
    for (int i = 0; i <= n; ++i) {
        const double a = 2 * M_PI * i / n;
        s.emplace_back(cx + rx * std::cos(a), cy + ry * std::sin(a));
    }
    return s;
}

// A dot as the Hershey glyphs draw it: a tiny closed square.
TStroke Dot(double x, double y) { return {{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}, {x, y}}; }

// The accents, centred on x = 0 over a letter whose top is at top.
TGlyph Accent(char kind, double top)
{
    const double t = top + 2;
    TGlyph a;
    switch (kind) {
    case '`': a.Strokes = {{{-2, t + 4}, {1, t}}}; break;
    case '\'': a.Strokes = {{{2, t + 4}, {-1, t}}}; break;
    case '^': a.Strokes = {{{-3, t}, {0, t + 3}, {3, t}}}; break;
    case '~': a.Strokes = {{{-4, t}, {-3, t + 2}, {-1, t + 2}, {1, t + 1}, {3, t + 1}, {4, t + 3}}}; break;
    case ':': a.Strokes = {Dot(-4, t + 1), Dot(3, t + 1)}; break;
    case 'o': a.Strokes = {Ring(0, t + 2, 2, 2, 8)}; break;
    case '-': a.Strokes = {{{-4, t + 1}, {4, t + 1}}}; break;
    case ',': a.Strokes = {{{0, 0}, {0, -2}, {2, -3}, {2, -4}, {1, -5}, {-2, -5}}}; break;
    default: throw Exception(QStringLiteral("no accent '%1'").arg(QLatin1Char(kind)));
    }
    return a;
}

// A letter with an accent centred over its ink (a cedilla under it).
TGlyph Accented(const TGlyph& base, char kind, double top)
{
    const TBox b = BoxOf(base);
    TGlyph g = base;
    Add(g, Moved(Accent(kind, top), (b.X0 + b.X1) / 2, 0));
    return g;
}

// The strokes of a glyph that lie wholly below y (an "i" without its dot).
TGlyph Below(const TGlyph& g, double y)
{
    TGlyph out;
    out.Advance = g.Advance;
    for (const TStroke& s : g.Strokes)
        if (std::all_of(s.begin(), s.end(), [&](const QPointF& p) { return p.y() < y; }))
            out.Strokes.push_back(s);
    return out;
}

// Turned half a turn about the middle of its advance and of the line from
// the descender to the x-height, as "¡" and "¿" are of "!" and "?".
TGlyph Turned(const TGlyph& g)
{
    return Map(g, [&](const QPointF& p) { return QPointF(g.Advance - p.x(), SmallTop - p.y()); });
}

// A small raised character (superscript digits, ordinals).
TGlyph Raised(const TGlyph& g, double k = 0.6) { return Scaled(g, k, 0, CapTop * (1 - k) + 1); }

// Two glyphs side by side, the second overlapping the first by overlap.
TGlyph Joined(const TGlyph& a, const TGlyph& b, double overlap)
{
    TGlyph g = a;
    Add(g, Moved(b, a.Advance - overlap, 0));
    g.Advance = a.Advance - overlap + b.Advance;
    return g;
}

} // namespace

void AddLatin1Glyphs(TShxSource& source, const QByteArray& jhf)
{
    const std::vector<TGlyph> ascii = ParseHershey(jhf, 95);
    auto A = [&](char c) { return ascii[size_t(uint8_t(c) - 32)]; };
    std::vector<std::pair<int, TGlyph>> out;
    auto put = [&](int code, const TGlyph& g) { out.emplace_back(code, g); };
    auto strokes = [](double advance, std::vector<TStroke> s) {
        TGlyph g;
        g.Advance = advance;
        g.Strokes = std::move(s);
        return g;
    };

    put(0xA0, A(' '));
    put(0xA1, Turned(A('!')));
    {
        TGlyph g = A('c');
        const TBox b = BoxOf(g);
        Add(g, TStroke{{(b.X0 + b.X1) / 2, -3}, {(b.X0 + b.X1) / 2, 17}});
        put(0xA2, g);
    }
    put(0xA3, strokes(18, {{{14, 18}, {13, 20}, {11, 21}, {9, 21}, {7, 20}, {6, 18}, {6, 4}, {5, 1}, {3, 0}},
                           {{3, 0}, {15, 0}},
                           {{3, 11}, {12, 11}}}));
    put(0xA4, strokes(18, {Ring(9, 10, 5, 5), {{4, 5}, {2, 3}}, {{14, 5}, {16, 3}}, {{4, 15}, {2, 17}},
                           {{14, 15}, {16, 17}}}));
    {
        TGlyph g = A('Y');
        const TBox b = BoxOf(g);
        Add(g, TStroke{{b.X0 + 3, 8}, {b.X1 - 3, 8}});
        Add(g, TStroke{{b.X0 + 3, 4}, {b.X1 - 3, 4}});
        put(0xA5, g);
    }
    put(0xA6, strokes(8, {{{4, -3}, {4, 7}}, {{4, 12}, {4, 22}}}));
    {
        const TGlyph s = Scaled(A('S'), 0.55, 1, 0);
        TGlyph g = Moved(s, 0, 9);
        Add(g, Moved(s, 0, -2));
        g.Advance = s.Advance + 2;
        put(0xA7, g);
    }
    put(0xA8, strokes(12, Moved(Accent(':', SmallTop), 6, 0).Strokes));
    {
        TGlyph g = strokes(26, {Ring(13, 10.5, 11, 11, 24)});
        const TGlyph c = A('C');
        const TBox b = BoxOf(c);
        Add(g, Scaled(c, 0.5, 13 - (b.X0 + b.X1) / 4, 10.5 - CapTop / 4));
        put(0xA9, g);
    }
    {
        TGlyph g = Raised(A('a'));
        const TBox b = BoxOf(g);
        Add(g, TStroke{{b.X0, 7}, {b.X1, 7}});
        put(0xAA, g);
    }
    {
        // two small angle brackets about the middle of the small letters
        auto pair = [&](char c) {
            const TGlyph h = A(c);
            const TBox b = BoxOf(h);
            const double k = 0.5, cy = (b.Y0 + b.Y1) / 2;
            TGlyph one = Map(h, [&](const QPointF& p) { return QPointF(p.x() * k, (p.y() - cy) * k + 7); });
            const double w = (b.X1 - b.X0) * k;
            TGlyph g = Moved(one, 2 - b.X0 * k, 0);
            Add(g, Moved(one, 2 - b.X0 * k + w + 1, 0));
            g.Advance = 2 * w + 5;
            return g;
        };
        put(0xAB, pair('<'));
        put(0xBB, pair('>'));
    }
    put(0xAC, strokes(20, {{{3, 11}, {17, 11}, {17, 6}}}));
    put(0xAD, A('-'));
    {
        TGlyph c = A('R');
        const TBox b = BoxOf(c);
        TGlyph g = strokes(26, {Ring(13, 10.5, 11, 11, 24)});
        Add(g, Scaled(c, 0.5, 13 - (b.X0 + b.X1) / 4, 10.5 - CapTop / 4));
        put(0xAE, g);
    }
    put(0xAF, strokes(14, {{{3, 24}, {11, 24}}}));
    put(0xB0, strokes(14, {Ring(7, 18, 3, 3)}));
    put(0xB1, strokes(22, {{{11, 18}, {11, 4}}, {{4, 11}, {18, 11}}, {{4, 0}, {18, 0}}}));
    put(0xB2, Raised(A('2')));
    put(0xB3, Raised(A('3')));
    put(0xB4, strokes(10, Moved(Accent('\'', SmallTop), 5, 0).Strokes));
    {
        TGlyph g = A('u');
        const TBox b = BoxOf(g);
        Add(g, TStroke{{b.X0, SmallTop}, {b.X0, -7}});
        put(0xB5, g);
    }
    put(0xB6, strokes(18, {{{9, 21}, {9, 0}}, {{13, 21}, {13, 0}}, {{15, 21}, {9, 21}},
                           {{9, 21}, {6, 21}, {4, 20}, {3, 18}, {3, 15}, {4, 13}, {6, 12}, {9, 12}}}));
    put(0xB7, strokes(10, {Dot(4, 9)}));
    put(0xB8, strokes(10, Moved(Accent(',', SmallTop), 5, 0).Strokes));
    put(0xB9, Raised(A('1')));
    {
        TGlyph g = Raised(A('o'));
        const TBox b = BoxOf(g);
        Add(g, TStroke{{b.X0, 7}, {b.X1, 7}});
        put(0xBA, g);
    }
    {
        // a small numerator, a slash and a small denominator
        auto fraction = [&](char n, char d) {
            const double k = 0.5;
            TGlyph g = Scaled(A(n), k, 1, 11);
            const double w = std::max(A(n).Advance, A(d).Advance) * k;
            Add(g, TStroke{{w - 1, -1}, {w + 6, 22}});
            Add(g, Scaled(A(d), k, w + 5, 0));
            g.Advance = 2 * w + 7;
            return g;
        };
        put(0xBC, fraction('1', '4'));
        put(0xBD, fraction('1', '2'));
        put(0xBE, fraction('3', '4'));
    }
    put(0xBF, Turned(A('?')));

    // letters with accents, capital (C0 to DE) and small (E0 to FE)
    const struct {
        int Code;
        char Base;
        const char* Marks;  // one accent each, from Code on: grave, acute, circumflex, tilde, diaeresis, ring
    } rows[] = {
        {0xC0, 'A', "`'^~:o"}, {0xC8, 'E', "`'^:"}, {0xCC, 'I', "`'^:"}, {0xD1, 'N', "~"},
        {0xD2, 'O', "`'^~:"},  {0xD9, 'U', "`'^:"}, {0xDD, 'Y', "'"},
        {0xE0, 'a', "`'^~:o"}, {0xE8, 'e', "`'^:"}, {0xEC, 'i', "`'^:"}, {0xF1, 'n', "~"},
        {0xF2, 'o', "`'^~:"},  {0xF9, 'u', "`'^:"}, {0xFD, 'y', "'"},
    };
    for (const auto& r : rows) {
        const bool small = r.Base >= 'a';
        // a small i loses its dot under the accent
        const TGlyph base = r.Base == 'i' ? Below(A('i'), 16) : A(r.Base);
        for (int k = 0; r.Marks[k]; ++k)
            put(r.Code + k, Accented(base, r.Marks[k], small ? SmallTop : CapTop));
    }
    put(0xFF, Accented(A('y'), ':', SmallTop));
    put(0xC7, Accented(A('C'), ',', CapTop));
    put(0xE7, Accented(A('c'), ',', SmallTop));
    put(0xC6, Joined(A('A'), A('E'), 9));
    put(0xE6, Joined(A('a'), A('e'), 6));
    {
        // Ð: a D with a bar through its stem; ð: a round d with a crossed, bent stem
        TGlyph g = A('D');
        const TBox b = BoxOf(g);
        Add(g, TStroke{{b.X0 - 2, 11}, {b.X0 + 5, 11}});
        put(0xD0, g);
        TGlyph o = A('o');
        const TBox ob = BoxOf(o);
        Add(o, TStroke{{ob.X1, 7}, {ob.X1, 13}, {ob.X1 - 2, 18}, {ob.X1 - 6, 21}});
        Add(o, TStroke{{ob.X1 - 7, 16}, {ob.X1 - 1, 20}});
        put(0xF0, o);
    }
    put(0xD7, strokes(18, {{{4, 4}, {14, 14}}, {{4, 14}, {14, 4}}}));
    put(0xF7, strokes(20, {{{3, 9}, {17, 9}}, Dot(9.5, 14), Dot(9.5, 3)}));
    {
        TGlyph g = A('O');
        const TBox b = BoxOf(g);
        Add(g, TStroke{{b.X0 - 1, -1}, {b.X1 + 1, CapTop + 1}});
        put(0xD8, g);
        TGlyph o = A('o');
        const TBox ob = BoxOf(o);
        Add(o, TStroke{{ob.X0 - 1, -1}, {ob.X1 + 1, SmallTop + 1}});
        put(0xF8, o);
    }
    {
        // Þ: a stem with a small bowl between the base line and the cap height
        TGlyph p = A('P');
        const TBox b = BoxOf(p);
        TGlyph g = Map(p, [&](const QPointF& q) { return QPointF(q.x(), q.y() * 0.7 + 1.5); });
        Add(g, TStroke{{b.X0, 0}, {b.X0, CapTop}});
        put(0xDE, g);
        TGlyph q = A('p');
        const TBox qb = BoxOf(q);
        Add(q, TStroke{{qb.X0, SmallTop}, {qb.X0, CapTop}});
        put(0xFE, q);
    }
    put(0xDF, strokes(17, {{{4, 0}, {4, 16}, {5, 19}, {7, 21}, {10, 21}, {12, 19}, {12, 16}, {10, 14}, {8, 13},
                            {11, 12}, {13, 10}, {13, 4}, {11, 1}, {9, 0}, {7, 0}}}));

    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < out.size(); ++i) {
        if (source.Find(uint16_t(out[i].first)))
            continue;  // the font's own shape wins
        source.Shapes.push_back(
            {uint16_t(out[i].first), QByteArray(1, char(out[i].first)), StrokeBytes(out[i].second)});
    }
}
