// The characters each glyph of a PDF file was drawn for. Qt names a glyph in
// the file's text map (ToUnicode) by the lowest code point its face draws
// with it, so a face that draws two characters with one glyph reads back as
// the other one: "胶" in Noto Sans CJK as "㬵", "〈" (U+3008) as U+2329, "八" as the
// radical "⼋". The devices that draw a PDF file note here what they drew;
// the finishing pass writes it into the text maps.
#pragma once

#include <QByteArray>
#include <QFont>
#include <QList>
#include <QRawFont>
#include <QPaintDevice>
#include <QString>

#include <map>
#include <unordered_map>
#include <vector>

// A glyph as drawn: the code point Qt names it by in the file's text map (0:
// none, a glyph only characters beyond the Basic Multilingual Plane are
// drawn with, which Qt leaves out of the map) and the characters drawn with it.
struct TPdfGlyphUse {
    char32_t Named = 0;
    std::vector<char32_t> Drawn;
};

// Per face (its PostScript name, as the file's fonts are named).
struct TPdfGlyphTexts {
    // The code point Qt names a glyph by -> the characters that glyph was drawn for.
    std::map<QByteArray, std::map<char32_t, std::vector<char32_t>>> Named;
    // Its glyphs in the order they were first drawn: the order Qt numbers
    // them in the file's subset of the face, from 1 (0 is the missing glyph).
    std::map<QByteArray, std::vector<TPdfGlyphUse>> Order;
};

class TDrawnGlyphs {
public:
    void Clear();
    // The characters of text drawn with glyphs of raw, one glyph a code point.
    void Add(const QRawFont& raw, const QString& text, const QList<quint32>& glyphs);
    // The characters of text drawn one by one in font on target: in its own
    // face where that holds them, else in the face Qt finds for each.
    void Add(const QFont& font, const QString& text, QPaintDevice* target = nullptr);
    bool Empty() const { return FFaces.empty(); }
    TPdfGlyphTexts Texts() const;

    // The name the file gives raw's face: its PostScript name.
    static QByteArray FaceName(const QRawFont& raw);

private:
    struct TFace {
        QRawFont Raw;
        std::unordered_map<quint32, std::vector<char32_t>> Glyphs;
        // The glyphs in the order first drawn.
        std::vector<quint32> Order;
    };
    TFace& FaceOf(const QRawFont& raw);
    void Note(TFace& face, quint32 glyph, char32_t c);

    std::map<QByteArray, TFace> FFaces;
    // The last face looked up, and the last font's face.
    QRawFont FLastRaw;
    TFace* FLastFace = nullptr;
    QFont FLastFont;
    QRawFont FLastFontRaw;
    // The face and glyph Qt draws each character the last font's face lacks in.
    struct TFallback {
        QRawFont Raw;
        quint32 Glyph = 0;
    };
    std::unordered_map<char32_t, TFallback> FFallbacks;
};
