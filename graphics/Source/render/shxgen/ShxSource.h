// The text source of our SHX fonts and the writer of the three SHX kinds.
//
// Source: lines starting with '#' are comments; "kind shape|bigfont|unifont"
// chooses the file kind; "escape LO HI" (hexadecimal) adds a big-font escape
// range; "*CODE,NAME" (CODE four hexadecimal digits) opens a shape whose
// bytes follow, comma-separated, on the next lines until the next '*':
// decimal numbers (-128 to 255, negatives as two's complement), numbers with a
// leading 0 and more digits as hexadecimal ("014" is 0x14, a vector byte),
// parentheses only for reading ("8,(-3,5)").
#pragma once

#include <QByteArray>
#include <QPointF>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

struct TShxShape {
    uint16_t Number = 0;
    QByteArray Name;   // in the ANSI code page, without the zero byte
    QByteArray Bytes;  // the shape bytes, ending with 0
    // The definition as stored: name, zero byte, shape bytes.
    QByteArray Definition() const { return Name + QByteArray(1, '\0') + Bytes; }
};

struct TShxSource {
    QString Kind = QStringLiteral("shape");
    std::vector<std::pair<uint16_t, uint16_t>> Escapes;
    std::vector<TShxShape> Shapes;

    // The shape of that number, or nil.
    const TShxShape* Find(uint16_t number) const;
};

// Raises Exception "line N: ..." on a malformed source.
TShxSource ParseShxSource(const QByteArray& text);
// The font file. Raises Exception when the source cannot be stored (a
// definition over 65535 bytes, too many shapes, a unicode font without its
// information record 0000 first).
QByteArray WriteShx(const TShxSource& source);

// A glyph as strokes (polylines) in font units, x from the glyph's left, y
// up from the baseline, and its advance.
struct TStrokeGlyph {
    double Advance = 0;
    std::vector<std::vector<QPointF>> Strokes;
};

// The first count glyphs of a Hershey font (.jhf text). Raises Exception on malformed data.
std::vector<TStrokeGlyph> ParseHershey(const QByteArray& jhf, int count);
// The shape bytes that draw the glyph (points rounded to whole units) and
// end at its advance. Raises Exception when a step does not fit a shape byte.
QByteArray StrokeBytes(const TStrokeGlyph& g);

// Adds the glyphs first..last of a Hershey font (.jhf text, one glyph per
// code from first on) as shapes; coordinates are Hershey units with the
// baseline at Hershey y 9. Raises Exception on malformed data.
void AddHersheyGlyphs(TShxSource& source, const QByteArray& jhf, int first, int last);
// Adds the Latin-1 signs and letters A0 to FF that the source does not hold,
// made from the ASCII glyphs of a Hershey font (.jhf text, from code 32 on).
void AddLatin1Glyphs(TShxSource& source, const QByteArray& jhf);
