/*
 * Records, per font face, which glyphs were drawn and for which characters. Both Add methods find
 * the face through FaceOf and store each glyph and character pair with Note; Texts then turns the
 * records into tables keyed by code point and by drawing order. The last face, the last font and
 * its fallback glyphs are cached between calls, so drawing many texts in one font stays cheap.
 */
#include "DrawnGlyphs.h"

#include <QGlyphRun>
#include <QTextLayout>
#include <QtEndian>

#include <algorithm>

void TDrawnGlyphs::Clear()
{
    // FLastFace points into this map and has to be reset with it. FFallbacks needs no clearing
    // here: with FLastFontRaw invalid, the next Add that takes a font empties it.
    FFaces.clear();
    FLastRaw = QRawFont();
    FLastFace = nullptr;
    FLastFont = QFont();
    FLastFontRaw = QRawFont();
}

QByteArray TDrawnGlyphs::FaceName(const QRawFont& raw)
{
    // Name record 6 of the face's name table, Windows (UTF-16) or Macintosh (ASCII).
    const QByteArray t = raw.fontTable("name");
    const auto* d = reinterpret_cast<const uchar*>(t.constData());
    if (t.size() < 6)
        return QByteArray();
    const int count = qFromBigEndian<quint16>(d + 2);
    const int strings = qFromBigEndian<quint16>(d + 4);
    QByteArray mac;
    // The table has a 6-byte header and 12-byte records. The size test keeps a count larger than
    // the table from reading past its end.
    for (int i = 0; i < count && 6 + (i + 1) * 12 <= t.size(); ++i) {
        const uchar* r = d + 6 + i * 12;
        const int platform = qFromBigEndian<quint16>(r), id = qFromBigEndian<quint16>(r + 6);
        const int length = qFromBigEndian<quint16>(r + 8), offset = qFromBigEndian<quint16>(r + 10);
        if (id != 6 || strings + offset + length > t.size())
            continue;
        const uchar* s = d + strings + offset;
        // The first Unicode record is returned at once; a Macintosh one is kept as a fallback in
        // case none follows. Of each UTF-16 unit the low seven bits are taken, and an odd last
        // byte is ignored.
        if (platform == 3 || platform == 0) {
            QByteArray name;
            for (int k = 0; k + 1 < length; k += 2)
                name += char(qFromBigEndian<quint16>(s + k) & 0x7F);
            return name;
        }
        if (platform == 1 && mac.isEmpty())
            mac = QByteArray(reinterpret_cast<const char*>(s), length);
    }
    return mac;
}

TDrawnGlyphs::TFace& TDrawnGlyphs::FaceOf(const QRawFont& raw)
{
    if (FLastFace && FLastRaw == raw)
        return *FLastFace;
    // Keyed by name, so one face in several sizes shares an entry, and the first raw font stays
    // its Raw. Faces without a name share the empty key, which Texts skips.
    TFace& face = FFaces[FaceName(raw)];
    if (!face.Raw.isValid())
        face.Raw = raw;
    FLastRaw = raw;
    // The address stays good while faces are added, because std::map does not move its nodes.
    FLastFace = &face;
    return face;
}

void TDrawnGlyphs::Note(TFace& face, quint32 glyph, char32_t c)
{
    // Order gets a glyph on its first drawing; later drawings can only add characters. A glyph
    // drawn for U+3008 twice has one entry in each list.
    const auto [at, fresh] = face.Glyphs.try_emplace(glyph);
    if (fresh)
        face.Order.push_back(glyph);
    std::vector<char32_t>& chars = at->second;
    if (std::find(chars.begin(), chars.end(), c) == chars.end())
        chars.push_back(c);
}

void TDrawnGlyphs::Add(const QRawFont& raw, const QString& text, const QList<quint32>& glyphs)
{
    if (!raw.isValid())
        return;
    TFace& face = FaceOf(raw);
    qsizetype g = 0;
    // g counts code points while i counts UTF-16 units: "A", a surrogate pair and "B" are four
    // units but three glyphs. A glyph 0 is not noted but still uses up its place.
    for (qsizetype i = 0; i < text.size() && g < glyphs.size(); ++i, ++g) {
        char32_t c = text.at(i).unicode();
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            c = QChar::surrogateToUcs4(text.at(i), text.at(++i));
        if (glyphs.at(g) != 0)
            Note(face, glyphs.at(g), c);
    }
}

void TDrawnGlyphs::Add(const QFont& font, const QString& text, QPaintDevice* target)
{
    if (text.isEmpty())
        return;
    if (!FLastFontRaw.isValid() || !(FLastFont == font)) {
        FLastFont = font;
        FLastFontRaw = QRawFont::fromFont(font);
        // The fallbacks belong to the font just replaced.
        FFallbacks.clear();
    }
    if (!FLastFontRaw.isValid())
        return;
    TFace& face = FaceOf(FLastFontRaw);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype n = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
        // Room for as many glyphs as characters are asked about: a pair gives one.
        quint32 found[2] = {0, 0};
        int count = 2;
        const quint32 glyph =
            FLastFontRaw.glyphIndexesForChars(text.constData() + i, int(n), found, &count) && count == 1 ? found[0] : 0;
        const char32_t c = n == 2 ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : char32_t(text.at(i).unicode());
        if (glyph != 0) {
            Note(face, glyph, c);
        } else if (c > 0x20) {
            // Drawn in the face Qt finds for it: that face's glyph, as the
            // painter lays the character out alone.
            auto it = FFallbacks.find(c);
            if (it == FFallbacks.end()) {
                TFallback found;
                QTextLayout layout(text.mid(i, n), font, target);
                layout.beginLayout();
                const QTextLine line = layout.createLine();
                layout.endLayout();
                const QList<QGlyphRun> runs = layout.glyphRuns();
                // Anything but one glyph in one run leaves Glyph at 0. That failure is cached as
                // well, so the layout is not repeated for the character.
                if (line.isValid() && runs.size() == 1 && runs[0].glyphIndexes().size() == 1 &&
                    runs[0].rawFont().isValid()) {
                    found.Raw = runs[0].rawFont();
                    found.Glyph = runs[0].glyphIndexes()[0];
                }
                it = FFallbacks.emplace(c, found).first;
            }
            if (it->second.Glyph != 0) {
                TFace& other = FaceOf(it->second.Raw);
                Note(other, it->second.Glyph, c);
                // FaceOf remembers the face last looked up: the font's own again.
                FaceOf(FLastFontRaw);
            }
        }
        // Steps over the second half of a surrogate pair.
        i += n - 1;
    }
}

TPdfGlyphTexts TDrawnGlyphs::Texts() const
{
    TPdfGlyphTexts out;
    for (const auto& [name, face] : FFaces) {
        if (name.isEmpty() || face.Glyphs.empty())
            continue;
        // Qt names a glyph by the first code point of the Basic Multilingual
        // Plane its face maps to it.
        std::unordered_map<quint32, char32_t> named;
        std::vector<QChar> chars;
        std::vector<quint32> glyphs;
        constexpr int Block = 4096;
        chars.resize(Block);
        glyphs.resize(Block);
        // Asks the face for its glyphs block by block and stops early once each drawn glyph has a
        // name.
        for (int start = 0; start < 0x10000 && named.size() < face.Glyphs.size(); start += Block) {
            for (int k = 0; k < Block; ++k) {
                // Surrogates name nothing on their own.
                const int u = start + k;
                chars[size_t(k)] = QChar(char16_t(u >= 0xD800 && u <= 0xDFFF ? 0 : u));
            }
            int n = Block;
            if (!face.Raw.glyphIndexesForChars(chars.data(), Block, glyphs.data(), &n) || n != Block)
                break;
            for (int k = 0; k < Block; ++k)
                if (const int u = start + k; u != 0 && (u < 0xD800 || u > 0xDFFF) && glyphs[size_t(k)] != 0 &&
                                             face.Glyphs.count(glyphs[size_t(k)]))
                    named.emplace(glyphs[size_t(k)], char32_t(start + k));
        }
        auto& texts = out.Named[name];
        for (const auto& [glyph, drawn] : face.Glyphs) {
            const auto it = named.find(glyph);
            if (it == named.end())
                continue;
            std::vector<char32_t>& all = texts[it->second];
            for (char32_t c : drawn)
                if (std::find(all.begin(), all.end(), c) == all.end())
                    all.push_back(c);
        }
        auto& order = out.Order[name];
        for (const quint32 glyph : face.Order) {
            const auto it = named.find(glyph);
            // A glyph without a name stays in the list with 0, because leaving it out would shift
            // the positions of those after it.
            order.push_back({it == named.end() ? char32_t(0) : it->second, face.Glyphs.at(glyph)});
        }
    }
    return out;
}
