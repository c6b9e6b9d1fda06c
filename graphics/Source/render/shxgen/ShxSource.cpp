/*
 * Builds a font in memory from its text source, takes in Hershey stroke glyphs as further shapes,
 * and serialises the whole into one of three binary layouts. ParseShxSource comes first, since it
 * creates the TShxSource the other steps use; added glyphs go to the end of Shapes, and WriteShx
 * stores the shapes in that order. Hershey data becomes polylines in ParseHershey, then pen codes
 * in StrokeBytes. Malformed input ends in an exception, not a partial result.
 */
#include "ShxSource.h"

#include "CodePage.h"
#include "SysUtils.h"

#include <QList>

#include <algorithm>
#include <cmath>

namespace {

[[noreturn]] void Fail(int line, const QString& why)
{
    throw Exception(QStringLiteral("line %1: %2").arg(line).arg(why));
}

void AppendU16(QByteArray& out, uint32_t v)
{
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

void AppendU32(QByteArray& out, uint32_t v)
{
    AppendU16(out, v & 0xFFFF);
    AppendU16(out, v >> 16);
}

uint8_t ParseByte(const QString& token, int line)
{
    QString t = token;
    t.remove(QLatin1Char('(')).remove(QLatin1Char(')'));
    t = t.trimmed();
    bool ok = false;
    int v = 0;
    // The spelling picks the base: "20", "014" and "0x14" all give 20. A lone "0" falls through to
    // decimal.
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toInt(&ok, 16);
    else if (t.size() > 1 && t[0] == QLatin1Char('0'))
        v = t.toInt(&ok, 16);
    else
        v = t.toInt(&ok, 10);
    if (!ok || v < -128 || v > 255)
        Fail(line, QStringLiteral("bad byte '%1'").arg(token.trimmed()));
    return static_cast<uint8_t>(v & 0xFF);
}

} // namespace

// Searches in stored order, so the first of several shapes with one number wins. The pointer leads
// into Shapes and may go stale when a shape is added.
const TShxShape* TShxSource::Find(uint16_t number) const
{
    for (const TShxShape& s : Shapes)
        if (s.Number == number)
            return &s;
    return nullptr;
}

// The state is cur: while it is null, settings are accepted; after the first '*' line, all lines
// but headers, comments and blank ones are read as bytes. A "kind" line below a shape therefore
// fails as a bad byte.
TShxSource ParseShxSource(const QByteArray& text)
{
    TShxSource src;
    const QList<QByteArray> lines = text.split('\n');
    TShxShape* cur = nullptr;
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNo = i + 1;
        const QString line = QString::fromUtf8(lines[i]).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('*'))) {
            // Only the first comma divides the header: "*002C,a, b" has the number 002C and the
            // name "a, b". Without a comma, length -1 takes the rest of the line as the number.
            const qsizetype comma = line.indexOf(QLatin1Char(','));
            const QString num = line.mid(1, comma < 0 ? -1 : comma - 1).trimmed();
            bool ok = false;
            const uint number = num.toUInt(&ok, 16);
            if (!ok || num.size() != 4)
                Fail(lineNo, QStringLiteral("shape number '%1' is not four hexadecimal digits").arg(num));
            src.Shapes.push_back({static_cast<uint16_t>(number), ToAnsi(comma < 0 ? QString() : line.mid(comma + 1)), {}});
            // push_back may move the elements, so cur must be taken anew after each one.
            cur = &src.Shapes.back();
            continue;
        }
        if (!cur) {
            const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (words.size() == 2 && words[0] == QLatin1String("kind") &&
                (words[1] == QLatin1String("shape") || words[1] == QLatin1String("bigfont") ||
                 words[1] == QLatin1String("unifont"))) {
                src.Kind = words[1];
                continue;
            }
            if (words.size() == 3 && words[0] == QLatin1String("escape")) {
                bool ok1 = false, ok2 = false;
                const uint lo = words[1].toUInt(&ok1, 16), hi = words[2].toUInt(&ok2, 16);
                if (!ok1 || !ok2 || lo > 0xFFFF || hi > 0xFFFF)
                    Fail(lineNo, QStringLiteral("bad escape range"));
                src.Escapes.push_back({static_cast<uint16_t>(lo), static_cast<uint16_t>(hi)});
                continue;
            }
            Fail(lineNo, QStringLiteral("'%1' is neither a setting nor a shape").arg(line));
        }
        for (const QString& token : line.split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (!token.trimmed().isEmpty())
                cur->Bytes.append(char(ParseByte(token, lineNo)));
    }
    return src;
}

// All definitions are built first because their sizes are stored ahead of their bytes, in 16 bits.
// defs[i] belongs to shapes[i], so both must keep the same order.
QByteArray WriteShx(const TShxSource& source)
{
    const std::vector<TShxShape>& shapes = source.Shapes;
    std::vector<QByteArray> defs;
    for (const TShxShape& s : shapes) {
        defs.push_back(s.Definition());
        if (defs.back().size() > 0xFFFF)
            throw Exception(QStringLiteral("shape %1 is longer than 65535 bytes").arg(s.Number, 4, 16, QLatin1Char('0')));
    }
    if (shapes.size() > 0xFFFF)
        throw Exception(QStringLiteral("more than 65535 shapes"));
    const uint32_t n = static_cast<uint32_t>(shapes.size());

    QByteArray out;
    if (source.Kind == QLatin1String("shape")) {
        out = QByteArrayLiteral("Korvane shapes 1.0\r\n\x1a");
        uint16_t first = 0, last = 0;
        if (!shapes.empty()) {
            const auto [lo, hi] = std::minmax_element(shapes.begin(), shapes.end(),
                                                      [](const TShxShape& a, const TShxShape& b) { return a.Number < b.Number; });
            first = lo->Number;
            last = hi->Number;
        }
        AppendU16(out, first);
        AppendU16(out, last);
        AppendU16(out, n);
        for (size_t i = 0; i < n; ++i) {
            AppendU16(out, shapes[i].Number);
            AppendU16(out, static_cast<uint32_t>(defs[i].size()));
        }
        for (const QByteArray& d : defs)
            out.append(d);
    } else if (source.Kind == QLatin1String("bigfont")) {
        out = QByteArrayLiteral("Korvane bigfont 1.0\r\n\x1a");
        if (source.Escapes.size() > 0xFFFF)
            throw Exception(QStringLiteral("more than 65535 escape ranges"));
        AppendU16(out, 0);  // unused
        AppendU16(out, n);
        AppendU16(out, static_cast<uint32_t>(source.Escapes.size()));
        for (const auto& [lo, hi] : source.Escapes) {
            AppendU16(out, lo);
            AppendU16(out, hi);
        }
        // An index entry takes 8 bytes (number 2, size 2, offset 4), and the definitions start
        // right after the n entries. With 40 bytes written and n = 2, the first definition lies at
        // 56; if it has 10 bytes, the second lies at 66. Writing anything else in between would
        // break these offsets.
        quint64 pos = quint64(out.size()) + quint64(n) * 8;
        for (size_t i = 0; i < n; ++i) {
            if (pos + defs[i].size() > 0xFFFFFFFFull)
                throw Exception(QStringLiteral("big font larger than 4 GB"));
            AppendU16(out, shapes[i].Number);
            AppendU16(out, static_cast<uint32_t>(defs[i].size()));
            AppendU32(out, static_cast<uint32_t>(pos));
            pos += defs[i].size();
        }
        for (const QByteArray& d : defs)
            out.append(d);
    } else if (source.Kind == QLatin1String("unifont")) {
        // The information record comes first, with no shape number of its own.
        if (shapes.empty() || shapes[0].Number != 0)
            throw Exception(QStringLiteral("a unicode font starts with its information record 0000"));
        out = QByteArrayLiteral("Korvane unifont 1.0\r\n\x1a");
        // The count includes the information record. This layout has no index: each size tells
        // where the next record begins.
        AppendU32(out, n);
        AppendU16(out, static_cast<uint32_t>(defs[0].size()));
        out.append(defs[0]);
        for (size_t i = 1; i < n; ++i) {
            AppendU16(out, shapes[i].Number);
            AppendU16(out, static_cast<uint32_t>(defs[i].size()));
            out.append(defs[i]);
        }
    } else {
        throw Exception(QStringLiteral("unknown font kind '%1'").arg(source.Kind));
    }
    return out;
}

// A record is a 5-character number, which is ignored, a 3-character count and that many character
// pairs. Each character stands for its distance from 'R'. The first pair holds the left and right
// edges, not a point.
std::vector<TStrokeGlyph> ParseHershey(const QByteArray& jhf, int count)
{
    // Glyph records may be wrapped over several lines: read characters, not lines.
    QByteArray s = jhf;
    // take skips only '\n'; a remaining '\r' would count as data and shift every later field.
    s.replace("\r", "");
    qsizetype pos = 0;
    auto skipNewlines = [&] {
        while (pos < s.size() && s[pos] == '\n')
            ++pos;
    };
    auto take = [&](int n) {
        QByteArray out;
        while (out.size() < n) {
            if (pos >= s.size())
                throw Exception(QStringLiteral("Hershey data ends inside a glyph"));
            if (s[pos] != '\n')
                out.append(s[pos]);
            ++pos;
        }
        return out;
    };
    std::vector<TStrokeGlyph> glyphs;
    for (int k = 0; k < count; ++k) {
        skipNewlines();
        take(5);  // glyph number
        bool ok = false;
        const int pairs = take(3).trimmed().toInt(&ok);
        // The edge pair is read unconditionally below, so one pair must exist. A count of 1 gives
        // a blank glyph with just an advance.
        if (!ok || pairs < 1)
            throw Exception(QStringLiteral("bad Hershey vertex count for glyph %1").arg(k));
        const QByteArray data = take(pairs * 2);
        const int left = data[0] - 'R', right = data[1] - 'R';
        TStrokeGlyph g;
        g.Advance = right - left;
        bool open = false;
        for (int i = 1; i < pairs; ++i) {
            // The pair " R" lifts the pen. A stroke is created only at the next point, so repeated
            // lifts leave no empty strokes.
            if (data[2 * i] == ' ' && data[2 * i + 1] == 'R') {
                open = false;
                continue;
            }
            if (!open)
                g.Strokes.emplace_back();
            open = true;
            // Hershey y grows downwards, hence the flip. With edges "JZ" (left -8, right 8,
            // advance 16), the point "R[" becomes x = 0 + 8 = 8, y = 9 - 9 = 0.
            g.Strokes.back().emplace_back(data[2 * i] - 'R' - left, 9 - (data[2 * i + 1] - 'R'));
        }
        glyphs.push_back(std::move(g));
    }
    return glyphs;
}

// Codes used: 2 lifts the pen, 1 lowers it, 8 is one move, 9 a series of moves closed by 0,0, and
// 0 ends the shape. The stroke (0,0) (0,21) (5,21) with advance 10 gives 2, 1, 9, 0,21, 5,0, 0,0,
// 2, 8, 5,-21, 0.
QByteArray StrokeBytes(const TStrokeGlyph& g)
{
    QByteArray bytes;
    int penX = 0, penY = 0;
    auto fit = [](int d) {
        if (d < -127 || d > 127)
            throw Exception(QStringLiteral("a stroke of %1 units is too long for a shape").arg(d));
        return char(d);
    };
    bytes.append(char(2));  // the pen starts down: lift it before the first move
    for (const auto& stroke : g.Strokes) {
        bool series = false;
        for (size_t i = 0; i < stroke.size(); ++i) {
            // Rounding positions instead of differences keeps errors from adding up along the
            // stroke.
            const int x = int(std::lround(stroke[i].x())), y = int(std::lround(stroke[i].y()));
            if (i == 0) {
                if (x != penX || y != penY)
                    bytes.append(char(8)).append(fit(x - penX)).append(fit(y - penY));
                bytes.append(char(1));
            } else if (x != penX || y != penY) {
                // Points that round to the pen position never get here, as a 0,0 pair would close
                // the series early.
                if (!series) {
                    bytes.append(char(9));
                    series = true;
                }
                bytes.append(fit(x - penX)).append(fit(y - penY));
            }
            penX = x;
            penY = y;
        }
        if (series)
            bytes.append('\0').append('\0');
        bytes.append(char(2));
    }
    const int advance = int(std::lround(g.Advance));
    if (advance != penX || penY != 0)
        bytes.append(char(8)).append(fit(advance - penX)).append(fit(-penY));
    bytes.append('\0');
    return bytes;
}

// Records are matched to codes by position alone: 32 to 126 takes the first 95 records.
void AddHersheyGlyphs(TShxSource& source, const QByteArray& jhf, int first, int last)
{
    const std::vector<TStrokeGlyph> glyphs = ParseHershey(jhf, last - first + 1);
    for (int code = first; code <= last; ++code)
        source.Shapes.push_back(
            {static_cast<uint16_t>(code), QByteArray(1, char(code)), StrokeBytes(glyphs[size_t(code - first)])});
}
