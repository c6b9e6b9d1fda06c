#include "PrintDevice.h"

#include "NumberSetting.h"

#include <QFontMetrics>
#include <QGlyphRun>
#include <QHash>
#include <QRawFont>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QTextLayout>
#include <QVarLengthArray>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <memory>
#include <optional>

using Types::TRect;

namespace {

// A number LayTextRect shrinks to one line (see there).
bool PlainNumber(const QString& t);
bool ShortWord(const QString& t);
// TCanvas::CharWidths, the widths kept per font, size and target.
void CachedCharWidths(TCanvas* c, const QString& t, std::vector<int>& w);
bool Summable(char16_t u);
bool AsciiLetter(QChar c);
// The width of an ASCII text from the widths kept for the canvas's font; -1
// where a character is not ASCII or not measured yet.
int KeptAsciiWidth(TCanvas* c, const QString& t);
// What the canvas draws on, as the kept widths are told apart by it.
struct TDrawnOn {
    quint64 Target = 0;
    int Dpi = 0;
};
TDrawnOn DrawnOn(TCanvas* c);
// The same, for a canvas known to draw on that (asking a printer for its
// resolution costs more than summing the widths).
int KeptAsciiWidth(TCanvas* c, const QString& t, const TDrawnOn& on);
// TCanvas::TextWidth, summed from the characters' kept advances where that
// gives Qt's own figure.
int ExactTextWidth(TCanvas* c, const QString& t);

const QChar CheckedBox(0x2611);
const QString SymbolFace = QStringLiteral("Segoe UI Symbol");
// The katakana middle dot and the hyphenation point: faces for Chinese draw
// them with the glyph of the middle dot "·".
const QChar MiddleDot(0x30FB), HyphenationPoint(0x2027);
// Full-width and ASCII marks that a wrapped line may not start with.
const QString NoLineStartMarks = QString::fromUtf8(".,;:?!。，,、；！？：’”〞…");

// Runs an action when the scope ends, also by an exception: puts canvas settings back.
template <class F>
class TOnExit {
public:
    explicit TOnExit(F f) : FAction(std::move(f)) {}
    ~TOnExit() { FAction(); }
    TOnExit(const TOnExit&) = delete;
    TOnExit& operator=(const TOnExit&) = delete;

private:
    F FAction;
};

}  // namespace

int RoundEven(double v) { return int(std::nearbyint(v)); }

TPrintDeviceBase::TPrintDeviceBase(const TFontInstalledQuery& query)
{
    const TFontInstalledQuery installed = query ? query : TFontInstalledQuery(IsFontFaceInstalled);
    const QString gb = QStringLiteral("_GB2312");
    for (const char* n : {"宋体", "黑体", "仿宋", "楷体"}) {
        const QString face = QString::fromUtf8(n);
        if (installed(face))
            AddFontNameTrans(face + gb, face);
        else if (installed(face + gb))
            AddFontNameTrans(face, face + gb);
    }
}

TPrintDeviceBase::~TPrintDeviceBase() = default;

void TPrintDeviceBase::AddFontNameTrans(const QString& Key, const QString& Value)
{
    if (!FFontNameTrans.contains(Key))
        FFontNameOrder << Key;
    FFontNameTrans.insert(Key, Value);
}

QStringList TPrintDeviceBase::FontNameTransTable() const
{
    QStringList out;
    for (const QString& k : FFontNameOrder)
        out << k + QLatin1Char('=') + FFontNameTrans.value(k);
    return out;
}

// ---------------------------------------------------------------- shared operations

void TPrintDeviceBase::SetFont(const QString&, TFontStyles Style, int Height)
{
    // Report texts print in one face whatever the caller names.
    TFont& f = GetCanvas()->Font();
    f.SetName(QString::fromUtf8("宋体"));
    f.SetStyle(Style);
    f.SetHeight(Height);
}

int TPrintDeviceBase::TextWidth(const QString& Text) { return ExactTextWidth(GetCanvas(), Text); }

bool TPrintDeviceBase::TextWiderThan(const QString& Text, int Limit)
{
    TCanvas* c = GetCanvas();
    // Each width alone is rounded (by half a pixel at most), and kerning and
    // ligatures of Latin letters take a few per cent off a text, never a
    // fifth; other scripts (marks, joiners, shaping) are measured whole.
    qint64 sum = 0;
    bool plain = Text.size() > 8;
    for (qsizetype i = 0; plain && i < Text.size(); ++i) {
        const char16_t u = Text.at(i).unicode();
        plain = Summable(u) || (u < 0x80 && AsciiLetter(QChar(u))) || (u >= 0xC0 && u < 0x250 && u != 0xD7 && u != 0xF7);
    }
    if (plain) {
        CachedCharWidths(c, Text, FWidths);
        for (const int w : FWidths)
            sum += w;
        if ((sum - Text.size()) * 4 / 5 > Limit)
            return true;
    }
    return ExactTextWidth(c, Text) > Limit;
}
int TPrintDeviceBase::GetFontHeight() { return std::abs(GetCanvas()->Font().Height()); }
TFontStyles TPrintDeviceBase::GetFontStyle() { return GetCanvas()->Font().Style(); }
QString TPrintDeviceBase::GetFontName() { return GetCanvas()->Font().Name(); }
void TPrintDeviceBase::SetPenColor(TColor Color) { GetCanvas()->Pen().Color = Color; }
void TPrintDeviceBase::SetPenStyle(TPenStyle Style) { GetCanvas()->Pen().Style = Style; }

void TPrintDeviceBase::SetPenWidth(double Width)
{
    TCanvas* c = GetCanvas();
    const int px = RoundEven(c->Font().PixelsPerInch() * Width / 180.0 + 0.5);
    c->Pen().Width = std::max(px, 1);
}

int TPrintDeviceBase::GetPixelsPerInch() { return GetCanvas()->Font().PixelsPerInch(); }

// ---------------------------------------------------------------- text

int TPrintDeviceBase::EmBaseline(const QRawFont& raw)
{
    const QByteArray os2 = raw.fontTable("OS/2");
    if (os2.size() >= 72) {
        const auto* d = reinterpret_cast<const uchar*>(os2.constData());
        const int ascender = qFromBigEndian<qint16>(d + 68);
        const int descender = qFromBigEndian<qint16>(d + 70);
        if (ascender > 0 && ascender - descender > 0)
            return int(std::lround(raw.pixelSize() * ascender / (ascender - descender)));
    }
    return int(std::lround(raw.ascent()));
}

void TPrintDeviceBase::DrawChars(TCanvas* c, int y, const QString& run, const std::vector<int>& xs)
{
    const TFont& font = c->Font();
    QPainter* p = c->Painter();
    if (p && font.Escapement() == 0 &&
        (!FLift.Valid || FLift.Name != font.Name() || FLift.Height != font.Height() || FLift.Style != font.Style())) {
        const QFont f = font.Handle();
        const int ascent = QFontMetrics(f, p->device()).ascent();
        const QRawFont raw = QRawFont::fromFont(f);
        FLift = {true, font.Name(), font.Height(), font.Style(), raw.isValid() ? ascent - EmBaseline(raw) : 0};
    }
    // The canvas puts Qt's ascent below y; the em box belongs there instead.
    const int lift = p && font.Escapement() == 0 ? FLift.Lift : 0;
    if (FNoteGlyphs && p)
        FDrawnGlyphs.Add(font.Handle(), run, p->device());
    c->TextOutChars(y - lift, run, xs);
}

bool TPrintDeviceBase::DrawGlyphRuns(TCanvas* c, int y, const QString& run, const std::vector<int>& xs)
{
    QPainter* p = c->Painter();
    if (!p || c->Font().Escapement() != 0 || xs.size() < size_t(run.size()))
        return false;
    const TFont& font = c->Font();
    auto same = [&](const TRunFont& r) {
        return r.Valid && r.Height == font.Height() && r.Style == font.Style() && r.Name == font.Name();
    };
    if (!same(FRun) && FRun.Valid) {
        FRunFonts.push_back(std::move(FRun));
        FRun = TRunFont();
        if (FRunFonts.size() > 64)
            FRunFonts.erase(FRunFonts.begin());
        const auto kept = std::find_if(FRunFonts.rbegin(), FRunFonts.rend(), same);
        if (kept != FRunFonts.rend()) {
            FRun = std::move(*kept);
            FRunFonts.erase(std::next(kept).base());
        }
    }
    if (!same(FRun)) {
        const QFont f = font.Handle();
        const QRawFont raw = QRawFont::fromFont(f);
        FRun = TRunFont();
        FRun.Valid = true;
        FRun.Name = font.Name();
        FRun.Height = font.Height();
        FRun.Style = font.Style();
        FRun.Raw = raw;
        FRun.Ascent = raw.isValid() ? EmBaseline(raw) : 0;
    }
    const QRawFont& raw = FRun.Raw;
    QList<quint32> glyphs = raw.isValid() ? raw.glyphIndexesForString(run) : QList<quint32>();
    // Characters the face lacks are drawn in the faces Qt finds for them; a
    // line (underline, strike-out) is Qt's to draw.
    FFaceOf.assign(size_t(run.size()), 0);
    if (glyphs.size() != run.size() ||
        (glyphs.contains(0u) && ((font.Style() & (fsUnderline | fsStrikeOut)) ||
                                 !FallbackGlyphs(font.Handle(), p->device(), run, glyphs, FFaceOf))))
        return false;
    // Text is filled with the pen's colour. The pen changes only when the
    // text's colour is not the lines' (a save and restore of the painter
    // around each run wrote the pen into the page twice a run); the canvas
    // sets its own pen before each thing it draws, so nothing is put back.
    const QColor colour = ColorToQColor(c->Font().Color());
    const QPen& pen = p->pen();
    if (pen.style() == Qt::NoPen || pen.brush().style() != Qt::SolidPattern || pen.color() != colour)
        p->setPen(colour);
    // One glyph run for each stretch of characters in one face.
    const int base = y + FRun.Ascent;
    for (qsizetype from = 0, to = 0; from < run.size(); from = to) {
        const int face = FFaceOf[size_t(from)];
        QList<QPointF> positions;
        for (to = from; to < run.size() && FFaceOf[size_t(to)] == face; ++to) {
            QPointF at(xs[size_t(to)], base);
            if (face != 0)
                at += FRun.Fallbacks.value(run.at(to).unicode()).Offset;
            positions.append(at);
        }
        const QRawFont& drawn = face == 0 ? raw : FRun.Faces[size_t(face)];
        const QList<quint32> stretch = glyphs.mid(from, to - from);
        FDrawnGlyphs.Add(drawn, run.mid(from, to - from), stretch);
        QGlyphRun g;
        g.setRawFont(drawn);
        g.setGlyphIndexes(stretch);
        g.setPositions(positions);
        p->drawGlyphRun(QPointF(0, 0), g);
    }
    return true;
}

bool TPrintDeviceBase::FallbackGlyphs(const QFont& font, QPaintDevice* target, const QString& run, QList<quint32>& glyphs,
                                   std::vector<int>& faces)
{
    for (qsizetype i = 0; i < run.size(); ++i) {
        if (glyphs.at(i) != 0)
            continue;
        const QChar ch = run.at(i);
        if (ch.isSurrogate())
            return false;
        auto it = FRun.Fallbacks.constFind(ch.unicode());
        if (it == FRun.Fallbacks.constEnd()) {
            // The character alone, laid out as the painter lays out a text it draws.
            TRunFont::TFallback found;
            QTextLayout layout(QString(ch), font, target);
            layout.beginLayout();
            const QTextLine line = layout.createLine();
            layout.endLayout();
            const QList<QGlyphRun> runs = layout.glyphRuns();
            if (line.isValid() && runs.size() == 1 && runs[0].glyphIndexes().size() == 1 &&
                runs[0].glyphIndexes()[0] != 0 && runs[0].rawFont().isValid()) {
                const QRawFont face = runs[0].rawFont();
                auto known = std::find(FRun.Faces.begin() + 1, FRun.Faces.end(), face);
                if (known == FRun.Faces.end())
                    known = FRun.Faces.insert(FRun.Faces.end(), face);
                found.Face = int(known - FRun.Faces.begin());
                found.Glyph = runs[0].glyphIndexes()[0];
                found.Offset = runs[0].positions()[0] - QPointF(0, line.ascent());
            }
            it = FRun.Fallbacks.insert(ch.unicode(), found);
        }
        if (it->Face == 0)
            return false;
        faces[size_t(i)] = it->Face;
        glyphs[i] = it->Glyph;
    }
    return true;
}

int TPrintDeviceBase::DrawRun(TCanvas* c, int x, int y, const QString& run)
{
    if (run.isEmpty())
        return x;
    // Positions from the single-character widths, drawn in one go.
    CachedCharWidths(c, run, FWidths);
    FXs.resize(FWidths.size());
    for (size_t i = 0; i < FWidths.size(); ++i) {
        FXs[i] = x;
        x += FWidths[i];
    }
    DrawChars(c, y, run, FXs);
    return x;
}

int TPrintDeviceBase::TextOut(int X, int Y, const QString& Text)
{
    if (Text.isEmpty())
        return X;
    TCanvas* c = GetCanvas();
    const TBrushStyle brushStyle = c->Brush().Style;
    TOnExit restoreBrush([c, brushStyle] { c->Brush().Style = brushStyle; });
    c->Brush().Style = bsClear;
    return LayRuns(X + FOffsetX, Y + FOffsetY, Text, true) - FOffsetX;
}

int TPrintDeviceBase::DrawnWidth(const QString& Text) { return Text.isEmpty() ? 0 : DrawnWidth(GetCanvas(), Text); }

int TPrintDeviceBase::DrawnWidth(TCanvas* c, const QString& Text)
{
    if (Text.isEmpty())
        return 0;
    // One run, unless an exponent or a check box is drawn apart.
    if (const int kept = KeptAsciiWidth(c, Text); kept >= 0)
        return kept;
    bool apart = false;
    for (qsizetype i = 0, n = Text.size(); i < n && !apart; ++i) {
        const QChar ch = Text.at(i);
        apart = ch == CheckedBox ||
                (ch == QLatin1Char('m') && i + 1 < n && (Text.at(i + 1) == QLatin1Char('2') || Text.at(i + 1) == QLatin1Char('3')));
    }
    if (!apart) {
        CachedCharWidths(c, Text, FWidths);
        int w = 0;
        for (const int x : FWidths)
            w += x;
        return w;
    }
    return LayRuns(0, 0, Text, false);
}

int TPrintDeviceBase::ExponentHeight(int height) const
{
    const int h = std::abs(height);
    // Two thirds of the line's size, but never under the floor of the text's
    // own size: a unit shrunk to fit its cell keeps a readable exponent.
    const int nominal = FNominalHeight > 0 ? FNominalHeight : h;
    const int small = std::min(h, std::max(h * 2 / 3, MinFitSize(nominal)));
    return height < 0 ? -small : small;
}

int TPrintDeviceBase::LayRuns(int x, int y, const QString& Text, bool draw)
{
    TCanvas* c = GetCanvas();
    // A run's characters at their single widths, drawn or only measured.
    auto run = [&](int at, const QString& r) {
        if (draw)
            return DrawRun(c, at, y, r);
        if (r.isEmpty())
            return at;
        CachedCharWidths(c, r, FWidths);
        for (const int w : FWidths)
            at += w;
        return at;
    };
    QString pending;
    bool held = false;
    for (const QChar ch : Text) {
        if (held) {
            held = false;
            if (ch == QLatin1Char('2') || ch == QLatin1Char('3')) {
                // "m2", "m3": the exponent smaller at the same top.
                pending += QLatin1Char('m');
                x = run(x, pending);
                pending.clear();
                const int height = c->Font().Height();
                TOnExit restoreHeight([c, height] { c->Font().SetHeight(height); });
                c->Font().SetHeight(ExponentHeight(height));
                x = run(x, QString(ch));
                continue;
            }
            pending += QLatin1Char('m');
        }
        if (ch == QLatin1Char('m')) {
            held = true;
            continue;
        }
        // A character drawn in a face of its own: the pending run first.
        QString own;
        if (draw && FNoteGlyphs && (ch == MiddleDot || ch == HyphenationPoint))
            own = ApartFace(c, ch);  // the same glyph, from a face whose file names it by this character
        else if (ch == CheckedBox && FCheckBoxInSymbolFace)
            own = SymbolFace;
        if (!own.isEmpty()) {
            x = run(x, pending);
            pending.clear();
            const QString face = c->Font().Name();
            TOnExit restoreFace([c, face] { c->Font().SetName(face); });
            c->Font().SetName(own);
            x = run(x, QString(ch));
            continue;
        }
        pending += ch;
    }
    if (held)
        pending += QLatin1Char('m');
    return run(x, pending);
}

QString TPrintDeviceBase::ApartFace(TCanvas* c, QChar ch)
{
    const TFont& font = c->Font();
    const QString key = font.Name() + QLatin1Char('/') + QString::number(int(font.Style())) + QLatin1Char('/') + ch;
    const auto known = FApartFaces.constFind(key);
    if (known != FApartFaces.constEnd())
        return known.value();
    auto shares = [ch](const QRawFont& raw) {
        const QList<quint32> g = raw.glyphIndexesForString(QString(ch) + QChar(0x00B7));
        return g.size() == 2 && g[0] != 0 && g[0] == g[1];
    };
    QString apart;
    QFont f = font.Handle();
    f.setPixelSize(64);
    const QRawFont raw = QRawFont::fromFont(f);
    if (raw.isValid() && shares(raw)) {
        // The family's other regional faces ("Noto Sans CJK JP" beside "...
        // SC"), which share that glyph between these two: one each.
        const QString family = raw.familyName();
        const qsizetype cut = family.lastIndexOf(QLatin1Char(' '));
        const std::array<const char*, 2> regions =
            ch == MiddleDot ? std::array<const char*, 2>{"JP", "KR"} : std::array<const char*, 2>{"KR", "JP"};
        for (const char* region : regions) {
            if (cut < 0)
                break;
            QFont other = f;
            other.setFamily(family.left(cut + 1) + QLatin1String(region));
            const QRawFont o = QRawFont::fromFont(other);
            if (o.isValid() && o.familyName() == other.family() && !shares(o) &&
                o.glyphIndexesForString(QString(ch)).value(0) != 0) {
                apart = other.family();
                break;
            }
        }
    }
    FApartFaces.insert(key, apart);
    return apart;
}

namespace {

// The classes of marks the line breaking asks about for every character,
// looked up by code rather than searched for in their lists.
enum : quint8 { NoStartMark = 1, OpeningMark = 2, ClosingMark = 4, ClauseEndMark = 8 };
quint8 MarkClass(QChar c)
{
    static const std::vector<quint8> table = [] {
        std::vector<quint8> t(0x10000, 0);
        auto mark = [&](QStringView marks, quint8 bit) {
            for (const QChar m : marks)
                t[m.unicode()] |= bit;
        };
        mark(NoLineStartMarks, NoStartMark);
        mark(u"([{（［｛【《〈「『“‘", OpeningMark);
        mark(u")]}）］｝】》〉」』〕〗%％", ClosingMark);
        mark(u"，。；：、！？,;:!?", ClauseEndMark);
        return t;
    }();
    return table[c.unicode()];
}

}  // namespace

bool TPrintDeviceBase::IsNoLineStart(QChar c) { return MarkClass(c) & NoStartMark; }

namespace {

bool AsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// Letters from p that read as a unit after a number: ending there or with a
// raised "2"/"3" ("m3", "kg", "kV"), not a part code going on ("G101").
bool IsUnitAt(const QString& t, qsizetype p)
{
    qsizetype e = p;
    while (e < t.size() && AsciiLetter(t.at(e)))
        ++e;
    if (e == p)
        return false;
    if (e < t.size() && (t.at(e) == QLatin1Char('2') || t.at(e) == QLatin1Char('3')))
        ++e;
    return e >= t.size() || !(t.at(e).isLetterOrNumber() && t.at(e).unicode() < 0x80);
}

// A digit or the point of a decimal number: a run of them is one word.
bool IsNumberChar(QChar c) { return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.'); }

// Ideographs, CJK marks, kana, hangul and full-width forms: a line may end
// beside one (where the marks allow).
bool IsIdeographic(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x2E80 && u <= 0x2FFF) || (u >= 0x3001 && u <= 0x30FF) || (u >= 0x3100 && u <= 0x9FFF) ||
           (u >= 0xAC00 && u <= 0xD7AF) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF01 && u <= 0xFF60) ||
           c.isSurrogate();
}

// Brackets that stay with what they enclose.
bool IsOpening(QChar c) { return MarkClass(c) & OpeningMark; }
bool IsClosing(QChar c) { return MarkClass(c) & ClosingMark; }

// Whether a wrapped line may end before t[p] (0 < p < t.size()): after a
// blank, a "/" or a "-" joining two parts, or beside an ideograph; never
// before a no-line-start mark or a closing bracket (markStarts: one at p or
// after the blanks from p, as TBreakPlaces finds it), after an opening one
// or inside a surrogate pair.
bool MayBreakBefore(const QString& t, qsizetype p, bool markStarts)
{
    const QChar a = t.at(p - 1), b = t.at(p);
    if (b.isLowSurrogate() || markStarts || IsOpening(a))
        return false;
    if (a.isSpace())
        return !b.isSpace();
    // A "-" between parts ("706.2-2008", "YJV-0.6"), not the sign of a number.
    const bool joining = a == QLatin1Char('-') && p >= 2 &&
                         ((t.at(p - 2).unicode() < 0x80 && t.at(p - 2).isLetterOrNumber()) || !b.isDigit());
    if (a == QLatin1Char('/') || joining)
        return !b.isSpace();
    return IsIdeographic(a) || IsIdeographic(b);
}


// A clause ends after these: a line ending there reads best.
bool IsClauseEnd(QChar c) { return MarkClass(c) & ClauseEndMark; }

// At every place of a text, worked out once for all the lines tried (the
// line breaking asks about a place many times): whether a line may end
// there (MayBreakBefore), and whether a mark that may not start a line
// stands there or after the blanks from there (the blanks are dropped at a
// break, so the mark would start the next line).
class TBreakPlaces {
public:
    explicit TBreakPlaces(const QString& t) : FBits(size_t(t.size()) + 1, 0)
    {
        const qsizetype n = t.size();
        for (qsizetype p = n; p-- > 0;)
            if (t.at(p).isSpace() ? (FBits[size_t(p) + 1] & MarkBit) : (MarkClass(t.at(p)) & (NoStartMark | ClosingMark)))
                FBits[size_t(p)] |= MarkBit;
        for (qsizetype p = 1; p < n; ++p)
            if (MayBreakBefore(t, p, MarkAt(p)))
                FBits[size_t(p)] |= BreakBit;
    }
    // 0 < p < t.size().
    bool May(qsizetype p) const { return FBits[size_t(p)] & BreakBit; }
    // 0 <= p <= t.size().
    bool MarkAt(qsizetype p) const { return FBits[size_t(p)] & MarkBit; }

private:
    enum : quint8 { BreakBit = 1, MarkBit = 2 };
    std::vector<quint8> FBits;
};

// Where the line of t that starts at `from` ends, by the widths of its
// characters: the last place a line may end that keeps it within the room;
// a mark that may not start a line goes back with the character before it,
// an opening bracket forward with what it opens; a word or number that fits
// a line goes whole to the next. A word wider than a line is broken where
// the width ends (a number in it kept whole when it fits one). 0 (no break)
// when the rest fits or nothing fits; *next: where the next line starts
// (blanks at the break belong to neither line).
qsizetype GreedyBreak(const QString& t, const TBreakPlaces& places, const std::vector<int>& widths, qsizetype from,
                      int Width, qsizetype* next)
{
    const qsizetype n = t.size();
    qsizetype i = from;
    int sum = 0;
    while (i < n && sum + widths[size_t(i)] <= Width)
        sum += widths[size_t(i++)];
    if (i >= n)
        return 0;
    // Not even the first character fits: the rest is one line as it is (cut
    // where it is drawn).
    if (i == from)
        return 0;
    {
        qsizetype brk = i;
        while (brk > from && !places.May(brk))
            --brk;
        qsizetype to = i + 1;
        while (to < n && !places.May(to))
            ++to;
        int word = 0;
        for (qsizetype k = brk; k < to; ++k)
            if (!t.at(k).isSpace())
                word += widths[size_t(k)];
        // The last place inside the line where a number meets its unit
        // ("7.25" / "m3"): a word wider than a line is broken there first.
        qsizetype unit = i;
        while (unit > from + 1 && unit > brk && !(t.at(unit - 1).isDigit() && IsUnitAt(t, unit)))
            --unit;
        if (brk > from && word <= Width) {
            // The word goes whole to the next line.
            i = brk;
        } else if (unit > from + 1 && unit > brk) {
            i = unit;
        } else if (IsNumberChar(t.at(i - 1)) && IsNumberChar(t.at(i)) && (t.at(i - 1).isDigit() || t.at(i).isDigit())) {
            // A word wider than a line is broken where the width ends, but
            // a number in it ("1.6", "2024") goes whole to the next line
            // when it fits on one; only a longer one is broken.
            qsizetype a = i - 1, b = i;
            while (a > from && IsNumberChar(t.at(a - 1)))
                --a;
            while (b < n && IsNumberChar(t.at(b)))
                ++b;
            int run = 0;
            for (qsizetype k = a; k < b; ++k)
                run += widths[size_t(k)];
            if (a > from && run <= Width)
                i = a;
        }
        // Wherever it is cut, a mark still goes with what is before it and
        // an opening bracket with what follows.
        while (i - 1 > from && (places.MarkAt(i) || IsOpening(t.at(i - 1))))
            --i;
        // Never between the halves of a surrogate pair.
        if (i < n && t.at(i).isLowSurrogate())
            --i;
    }
    if (i <= from || i >= n)
        return 0;
    qsizetype end = i;
    while (end > from && t.at(end - 1).isSpace())
        --end;
    while (i < n && t.at(i).isSpace())
        ++i;
    *next = i;
    return end > from ? end : 0;
}

// Whether the rest of t laid out greedily from a takes more lines than from
// b (a < b). Both layouts are followed line by line, the one behind first:
// once they start a line at the same place they go on alike, so only the
// lines up to there are counted, not the whole rest from every candidate.
bool MoreLinesFrom(const QString& t, const TBreakPlaces& places, const std::vector<int>& widths, qsizetype a, qsizetype b,
                   int Width)
{
    int la = 1, lb = 1;
    bool endA = false, endB = false;
    auto step = [&](qsizetype& at, int& lines, bool& end) {
        qsizetype next = 0;
        if (GreedyBreak(t, places, widths, at, Width, &next) > 0 && next < t.size()) {
            at = next;
            ++lines;
        } else {
            end = true;
        }
    };
    while (!(endA && endB)) {
        if (a == b && !endA && !endB)
            return la > lb;
        if (!endA && (endB || a < b))
            step(a, la, endA);
        else
            step(b, lb, endB);
    }
    return la > lb;
}

// The greedy break, moved back to the end of a clause inside the line when
// that costs no extra line.
qsizetype WrapBreak(const QString& t, const TBreakPlaces& places, const std::vector<int>& widths, qsizetype from, int Width,
                    qsizetype* next)
{
    const qsizetype end = GreedyBreak(t, places, widths, from, Width, next);
    if (end <= from || IsClauseEnd(t.at(end - 1)))
        return end;
    qsizetype c = end - 1;
    while (c > from && !(IsClauseEnd(t.at(c - 1)) && places.May(c)))
        --c;
    if (c > from && !MoreLinesFrom(t, places, widths, c, *next, Width)) {
        *next = c;
        return c;
    }
    return end;
}

}  // namespace

QStringList TPrintDeviceBase::SplitTextLines(const QString& Text, int Width, bool Wrap,
                                             const std::function<int(const QString&)>& TextWidth,
                                             const std::function<void(const QString&, std::vector<int>&)>& CharWidths,
                                             std::vector<qsizetype>* Broken)
{
    QStringList pieces;
    // Where each piece starts in Text.
    std::vector<qsizetype> starts;
    QString cur;
    qsizetype start = 0;
    // Most texts are one piece: the text itself.
    const bool whole = !Text.contains(QLatin1Char('\n')) && !Text.contains(QLatin1Char('$'));
    if (whole && !Text.isEmpty()) {
        pieces << Text;
        starts.push_back(0);
    }
    for (qsizetype k = 0; !whole && k < Text.size(); ++k) {
        const QChar ch = Text.at(k);
        if (ch == QLatin1Char('\n') || ch == QLatin1Char('$')) {
            if (cur.endsWith(QLatin1Char('\r')))
                cur.chop(1);
            pieces << cur;
            starts.push_back(start);
            cur.clear();
            start = k + 1;
        } else {
            cur += ch;
        }
    }
    if (!cur.isEmpty()) {
        pieces << cur;
        starts.push_back(start);
    }
    if (Broken)
        Broken->clear();
    if (!Wrap)
        return pieces;

    QStringList lines;
    std::vector<int> widths;
    for (qsizetype p = 0; p < pieces.size(); ++p) {
        const QString& piece = pieces.at(p);
        CharWidths(piece, widths);
        widths.resize(size_t(piece.size()), 0);
        const TBreakPlaces places(piece);
        qsizetype at = 0;
        // What is left from each place, by the characters' widths summed.
        std::vector<qint64> rest(widths.size() + 1, 0);
        for (size_t k = widths.size(); k-- > 0;)
            rest[k] = rest[k + 1] + widths[k];
        // Qt's width of the whole where it is one line; the characters'
        // widths summed to find the breaks. Qt measures the rest only where
        // the sum leaves it in doubt (kerning and shaping change a line's
        // width by a few per cent, never by an eighth): a long text is not
        // shaped again for each of its lines.
        auto restWider = [&](qsizetype from) {
            const qint64 sum = rest[size_t(from)];
            if (sum > qint64(Width) + Width / 8 + 8)
                return true;
            return TextWidth(piece.mid(from)) > Width;
        };
        while (restWider(at)) {
            qsizetype next = 0;
            const qsizetype end = WrapBreak(piece, places, widths, at, Width, &next);
            if (end <= at)
                break;
            lines << piece.mid(at, end - at);
            // A break where none may stand cuts a word (or number) wider
            // than the line: noted by where that word starts.
            if (Broken && next < piece.size() && !places.May(next)) {
                qsizetype w = next;
                while (w > 0 && !places.May(w))
                    --w;
                if (Broken->empty() || Broken->back() != starts[size_t(p)] + w)
                    Broken->push_back(starts[size_t(p)] + w);
            }
            at = next;
        }
        if (at < piece.size() || at == 0)
            lines << piece.mid(at);
    }
    return lines;
}


bool TPrintDeviceBase::IsNumberForm(const QString& Text)
{
    return NumberSetting::Parse(QStringView(Text).trimmed());
}

QStringList TPrintDeviceBase::SplitNumberLines(const QString& Text, int Width,
                                               const std::function<int(const QString&)>& TextWidth, int* Rank)
{
    return NumberSetting::Lines(
        Text, [&](const QString& t) { return TextWidth(t) <= Width; }, Rank);
}

namespace {

const QChar Ellipsis(0x2026);

// The least clear room between a text and a rule: 0.5 pt beyond the half of
// the rule's pen (0.15 mm, drawn a whole number of pixels wide: 0.48 pt at
// 600 and 1200 dpi), rounded up at the device's resolution. That is 0.75 pt
// = ppi / 96 pixels, in whole numbers: margins are asked for at every size
// tried of every text.
int LeastMargin(int ppi) { return ppi > 0 ? std::max(1, ppi / 96 + (ppi % 96 != 0)) : 1; }

// n / d rounded up, d > 0.
constexpr qint64 CeilDiv(qint64 n, qint64 d) { return n >= 0 ? (n + d - 1) / d : -(-n / d); }

// The least room at a side of a line whose ends' ink reaches side/1024 em
// past them at em height h: the clear room alone, without the quarter em a
// text keeps where it can. A number takes it before it is broken.
int LeastMarginH(int side, int h, int ppi) { return LeastMargin(ppi) + int(CeilDiv(qint64(side) * h, 1024)); }

// How far the ink of a face's characters reaches past its em box: above the
// top, below the bottom (descenders of Latin letters and marks at the depth
// of a CJK face's em box), before the start and past the advance, with the
// advance itself, in 1/1024 em, measured on the glyphs' outlines once per
// face and character; and how far it stays inside the start and the advance.
enum { InkAbove, InkBelow, InkLeft, InkRight, InkAdvance, InkInLeft, InkInRight, InkFields };
struct TInkTable {
    QFont Font;
    std::optional<QFontMetricsF> Metrics;
    double Base = 0;  // the em box's top above the base line
    std::vector<std::array<int16_t, InkFields>> Chars;
};

constexpr int InkEm = 1024;

TInkTable& InkTableFor(const QFont& face)
{
    thread_local QHash<QString, std::shared_ptr<TInkTable>> tables;
    QFont f = face;
    f.setPixelSize(InkEm);
    const QString key = f.key();
    auto it = tables.find(key);
    if (it == tables.end()) {
        auto t = std::make_shared<TInkTable>();
        t->Font = f;
        t->Metrics.emplace(f);
        const QRawFont raw = QRawFont::fromFont(f);
        t->Base = raw.isValid() ? TPrintDeviceBase::EmBaseline(raw) : t->Metrics->ascent();
        t->Chars.assign(0x10000, {INT16_MIN, 0, 0, 0, 0, 0, 0});
        it = tables.insert(key, t);
    }
    return *it.value();
}

// The canvas face's table, found again only when the face changes.
TInkTable& CanvasInkTable(TCanvas* c)
{
    const TFont& font = c->Font();
    thread_local QString lastName;
    thread_local TFontStyles lastStyle{};
    thread_local TInkTable* last = nullptr;
    if (!last || lastName != font.Name() || lastStyle != font.Style()) {
        last = &InkTableFor(font.Handle());
        lastName = font.Name();
        lastStyle = font.Style();
    }
    return *last;
}

// A character's ink measured on its outline, the first time it is asked for.
[[gnu::noinline]] void MeasureCharInk(TInkTable& t, QChar ch, std::array<int16_t, InkFields>& k)
{
    k = {0, 0, 0, 0, 0, 0, 0};
    if (ch.isSurrogate())
        return;
    auto clip = [](double v) { return int16_t(std::clamp(std::ceil(v), 0.0, 4096.0)); };
    auto inside = [](double v) { return int16_t(std::clamp(std::floor(v), 0.0, 4096.0)); };
    const double advance = t.Metrics->horizontalAdvance(ch);
    k[InkAdvance] = int16_t(std::clamp(std::floor(advance), 0.0, 8192.0));
    if (!ch.isSpace() && ch.unicode() >= 0x20) {
        const QRectF r = t.Metrics->boundingRect(ch);
        if (r.isValid() && !r.isEmpty()) {
            k[InkAbove] = clip(-r.top() - t.Base);
            k[InkBelow] = clip(r.bottom() - (InkEm - t.Base));
            k[InkLeft] = clip(-r.left());
            k[InkRight] = clip(r.right() - advance);
            k[InkInLeft] = inside(r.left());
            k[InkInRight] = inside(advance - r.right());
        }
    }
}

// Asked for every character of every text laid out: the kept entry inline.
inline const std::array<int16_t, InkFields>& CharInk(TInkTable& t, QChar ch)
{
    std::array<int16_t, InkFields>& k = t.Chars[ch.unicode()];
    if (k[0] == INT16_MIN) [[unlikely]]
        MeasureCharInk(t, ch, k);
    return k;
}

// How far a line's ink reaches past its start or its advance. The face's
// table is taken by the caller once: finding it costs more than reading a
// short line's ink.
int LineSideIn(TInkTable& t, const QString& line)
{
    // A glyph's ink past the line's end, less the advances after it: only
    // the glyphs near the ends can reach past them.
    int side = 0;
    int run = 0;
    for (qsizetype i = line.size() - 1; i >= 0 && run < 4096; --i) {
        const auto& k = CharInk(t, line.at(i));
        side = std::max(side, k[InkRight] - run);
        run += k[InkAdvance];
    }
    run = 0;
    for (qsizetype i = 0; i < line.size() && run < 4096; ++i) {
        const auto& k = CharInk(t, line.at(i));
        side = std::max(side, k[InkLeft] - run);
        run += k[InkAdvance];
    }
    return side;
}

// How far a line's ink stays inside its drawn width at its start and its
// end at em height h, in pixels, rounded down (the end a pixel less: the
// characters are placed at their rounded widths). A raised "2"/"3" at the
// end is drawn smaller: its end is taken as none.
std::pair<int, int> LineInkInside(TInkTable& t, const QString& line, int h)
{
    if (line.isEmpty())
        return {0, 0};
    const int left = int(qint64(CharInk(t, line.front())[InkInLeft]) * h / InkEm);
    const QChar last = line.back();
    const bool raised = line.size() >= 2 && (last == QLatin1Char('2') || last == QLatin1Char('3')) &&
                        AsciiLetter(line.at(line.size() - 2));
    const int right = raised ? 0 : std::max(0, int(qint64(CharInk(t, last)[InkInRight]) * h / InkEm) - 1);
    return {left, right};
}

TPrintDeviceBase::TInk InkIn(TInkTable& t, const QString& text)
{
    TPrintDeviceBase::TInk ink;
    for (const QChar ch : text) {
        const auto& k = CharInk(t, ch);
        ink.Above = std::max(ink.Above, int(k[InkAbove]));
        ink.Below = std::max(ink.Below, int(k[InkBelow]));
    }
    ink.Side = LineSideIn(t, text);
    return ink;
}

// The ink of lines set one under another: above from the first line's
// glyphs, below from the last line's (the others stand between lines, not
// next to a rule), Side the most of any line's ends.
TPrintDeviceBase::TInk InkOfLinesIn(TInkTable& t, const QStringList& lines)
{
    TPrintDeviceBase::TInk ink;
    if (lines.isEmpty())
        return ink;
    ink.Above = InkIn(t, lines.first()).Above;
    ink.Below = InkIn(t, lines.last()).Below;
    for (const QString& line : lines)
        ink.Side = std::max(ink.Side, LineSideIn(t, line));
    return ink;
}

}  // namespace

TPrintDeviceBase::TInk TPrintDeviceBase::InkBeyondEm(const QString& text)
{
    return text.isEmpty() ? TInk{} : InkIn(CanvasInkTable(GetCanvas()), text);
}

int TPrintDeviceBase::InkMarginTop(const TInk& ink, int h, int ppi)
{
    const int beyond = int(CeilDiv(qint64(ink.Above) * h, InkEm));
    return std::max(TextMarginV(h, ppi), LeastMargin(ppi) + beyond);
}

int TPrintDeviceBase::InkMarginBottom(const TInk& ink, int h, int ppi)
{
    const int beyond = int(CeilDiv(qint64(ink.Below) * h, InkEm));
    return std::max(TextMarginV(h, ppi), LeastMargin(ppi) + beyond);
}

int TPrintDeviceBase::InkMarginH(const TInk& ink, int h, int ppi)
{
    const int beyond = int(CeilDiv(qint64(ink.Side) * h, InkEm));
    return std::max(TextMarginH(h, ppi), LeastMargin(ppi) + beyond);
}

int TPrintDeviceBase::InkBlockHeight(const TInk& ink, int lines, int h, int ppi)
{
    if (lines <= 0)
        return 0;
    return lines * h + (lines - 1) * TextLineGap(h) + InkMarginTop(ink, h, ppi) + InkMarginBottom(ink, h, ppi);
}

int TPrintDeviceBase::RuleClearance(int ppi) { return LeastMargin(ppi); }
int TPrintDeviceBase::TextMarginV(int h, int ppi) { return std::max((h + 2) / 5, LeastMargin(ppi)); }
int TPrintDeviceBase::TextMarginH(int h, int ppi) { return std::max(h / 4, LeastMargin(ppi)); }
int TPrintDeviceBase::TextLineGap(int h) { return std::max(h / 8, 1); }

// A text that does not fit its rectangle is drawn down to this share of its size.
int TPrintDeviceBase::MinFitSize(int h) { return std::max(1, int(std::ceil(h * 0.6))); }

int TPrintDeviceBase::TextBlockHeight(int lines, int h, int ppi)
{
    if (lines <= 0)
        return 0;
    return lines * h + (lines - 1) * TextLineGap(h) + 2 * TextMarginV(h, ppi);
}

namespace {

// Left edge of a line of width w in a rectangle W wide with side room m.
int LineX(TFieldAlign a, int W, int w, int m)
{
    switch (a) {
    case ftMid:
        return (W - w) / 2;
    case ftRight:
        return W - w - m;
    default:
        return m;
    }
}

}  // namespace

namespace {
// A number for the paint device drawn on (0: none), never shared by another image.
quint64 TargetOf(const QPaintDevice* d);
// The paint device c measures its font as on: none for a printer (a PDF
// file printed to too). Qt measures a face of a pixel size alike on one and
// without a device (its resolution changes only sizes in points), so a
// table's texts laid out while it pages, before its document has a painter,
// keep their layouts for the printed pages.
const QPaintDevice* MeasuredOn(TCanvas* c);
}  // namespace

TPrintDeviceBase::TTextKey TPrintDeviceBase::TextKey(const QString& Text)
{
    TCanvas* c = GetCanvas();
    const TFont& f = c->Font();
    const QPaintDevice* d = MeasuredOn(c);
    // The target by a number it never shares with another: an image by its
    // own serial (a new image in an old one's place gets a new one), other
    // devices by their place while their document lasts (the printer device
    // forgets its layouts when a document begins or ends).
    const quint64 target = TargetOf(d);
    TTextKey key{Text,
                 f.Name(),
                 target,
                 {d ? d->logicalDpiX() : 0, d ? d->logicalDpiY() : 0, f.PixelsPerInch(), int(f.Style())},
                 0};
    key.Hash = qHashMulti(0, Text, key.Target, qHashRange(std::begin(key.Numbers), std::end(key.Numbers)));
    return key;
}

namespace {

// The widths of characters in one font at one size on one target: a text is
// broken into lines at many sizes, and its characters recur in text after
// text. Each character's width alone (as TCanvas::CharWidths gives it) and
// its exact advance (1/64 pixel), from which the width of a whole text is
// summed the way Qt's layout sums it, for the characters and neighbours
// whose sum has been seen to match Qt's own layout (kerning or ligatures of
// a face would not match, and such texts are measured by Qt).
struct TCharWidthTable {
    QString Font;
    quint64 Target = 0;
    int Numbers[5] = {};
    QHash<char16_t, int> Widths;
    // Exact advances, -1 not measured; ASCII in place, the rest hashed.
    int Ascii64[128];
    // Widths of ASCII characters as Widths holds them, in place; -1 not yet.
    int Ascii[128];
    // The tables of the same face at other em heights of the same sign, by
    // em height, as found from here (all tables are let go together).
    std::vector<TCharWidthTable*> Heights;
    QHash<char16_t, int> Advances64;
    // Neighbour pairs checked against Qt's layout, as (first << 16 | second):
    // which ways of summing give its width (bit 0 the exact sum, bit 1 the
    // rounded advances); none where the face kerns or joins the two.
    QHash<quint32, quint8> Pairs;
    // The same for pairs of ASCII characters, in place (0xFF: not checked).
    std::unique_ptr<quint8[]> AsciiPairs;
    // Characters checked alone.
    QSet<char16_t> Singles;
    bool AsciiSingles[128] = {};
    // How the layout sums advances here, as far as the checks tell: the
    // exact sum rounded once, or each advance rounded first.
    bool ExactSum = true;
    bool RoundedSum = true;
    // Widths of texts that Qt measured (not summed), as they recur.
    QHash<QString, int> Measured;
    // The font's metrics on the target, made when first needed.
    std::optional<QFontMetricsF> Metrics;
    TCharWidthTable()
    {
        std::fill(std::begin(Ascii64), std::end(Ascii64), -1);
        std::fill(std::begin(Ascii), std::end(Ascii), -1);
    }
};
std::vector<std::unique_ptr<TCharWidthTable>> g_charWidths;
TCharWidthTable* g_lastTable = nullptr;
// Counts the times the tables were let go: a table is kept only while it holds.
quint64 g_widthsGeneration = 0;

void ForgetCharWidths()
{
    g_charWidths.clear();
    g_lastTable = nullptr;
    ++g_widthsGeneration;
}

quint64 TargetOf(const QPaintDevice* d)
{
    if (!d)
        return 0;
    return d->devType() == QInternal::Image ? static_cast<const QImage*>(d)->cacheKey() | (quint64(1) << 63)
                                            : quint64(quintptr(d));
}

const QPaintDevice* MeasuredOn(TCanvas* c)
{
    const QPainter* p = c->Painter();
    const QPaintDevice* d = p ? p->device() : nullptr;
    if (d && c->Font().Height() != 0 && d->devType() == QInternal::Printer)
        return nullptr;
    return d;
}

TDrawnOn DrawnOn(TCanvas* c)
{
    const QPaintDevice* d = MeasuredOn(c);
    return {TargetOf(d), d ? d->logicalDpiY() : 0};
}

TCharWidthTable* TableFor(TCanvas* c, const TDrawnOn& on)
{
    const TFont& f = c->Font();
    const quint64 target = on.Target;
    const int numbers[5] = {f.Height(), f.PixelsPerInch(), int(f.Style()), f.Escapement(), on.Dpi};
    const QString name = f.Name();
    auto same = [&](const TCharWidthTable& e) {
        return e.Target == target && std::equal(std::begin(numbers), std::end(numbers), std::begin(e.Numbers)) &&
               e.Font == name;
    };
    if (g_lastTable && same(*g_lastTable))
        return g_lastTable;
    for (const auto& e : g_charWidths)
        if (same(*e))
            return g_lastTable = e.get();
    if (g_charWidths.size() >= 400)
        ForgetCharWidths();
    g_charWidths.push_back(std::make_unique<TCharWidthTable>());
    TCharWidthTable* table = g_charWidths.back().get();
    table->Font = name;
    table->Target = target;
    std::copy(std::begin(numbers), std::end(numbers), std::begin(table->Numbers));
    return g_lastTable = table;
}

TCharWidthTable* TableFor(TCanvas* c) { return TableFor(c, DrawnOn(c)); }

// The sum of the kept ASCII widths; -1 where one is not kept.
int KeptAsciiWidth(const TCharWidthTable& table, const QString& t)
{
    int w = 0;
    char16_t before = 0;
    for (const QChar ch : t) {
        const char16_t u = ch.unicode();
        // "m2", "m3" draw the digit raised and smaller.
        if (u >= 128 || table.Ascii[u] < 0 || (before == u'm' && (u == u'2' || u == u'3')))
            return -1;
        w += table.Ascii[u];
        before = u;
    }
    return w;
}

int KeptAsciiWidth(TCanvas* c, const QString& t) { return KeptAsciiWidth(c, t, DrawnOn(c)); }

int KeptAsciiWidth(TCanvas* c, const QString& t, const TDrawnOn& on) { return KeptAsciiWidth(*TableFor(c, on), t); }

void CachedCharWidths(TCanvas* c, const QString& t, std::vector<int>& w)
{
    for (const QChar ch : t)
        if (ch.isSurrogate()) {
            c->CharWidths(t, w);
            return;
        }
    TCharWidthTable* table = TableFor(c);
    w.assign(size_t(t.size()), 0);
    QString missing;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const char16_t u = t.at(i).unicode();
        if (u < 128 && table->Ascii[u] >= 0) {
            w[size_t(i)] = table->Ascii[u];
            continue;
        }
        const auto it = table->Widths.constFind(u);
        if (it != table->Widths.constEnd())
            w[size_t(i)] = it.value();
        else if (!missing.contains(t.at(i)))
            missing += t.at(i);
    }
    if (missing.isEmpty())
        return;
    std::vector<int> got;
    c->CharWidths(missing, got);
    for (qsizetype i = 0; i < missing.size(); ++i) {
        const char16_t u = missing.at(i).unicode();
        table->Widths.insert(u, got[size_t(i)]);
        if (u < 128)
            table->Ascii[u] = got[size_t(i)];
    }
    for (qsizetype i = 0; i < t.size(); ++i)
        w[size_t(i)] = table->Widths.value(t.at(i).unicode());
}

// Characters laid out left to right one glyph each, whose width in a text
// is their own but for their neighbours' kerning: digits, marks and signs,
// CJK and their punctuation, full-width forms. Not letters of alphabets
// (after one, some faces give digits and signs other forms, however far
// on), nor combining marks, controls or joiners.
bool Summable(char16_t u)
{
    static std::vector<int8_t> known(0x10000, -1);
    int8_t& k = known[u];
    if (k < 0) {
        const bool cjk = (u >= 0x3040 && u <= 0x30FF) || (u >= 0x3400 && u <= 0x4DBF) || (u >= 0x4E00 && u <= 0x9FFF) ||
                         (u >= 0xF900 && u <= 0xFAFF);
        const bool ranges = cjk || (u >= 0x20 && u <= 0x7E) || (u >= 0xA1 && u <= 0xFF && u != 0xAD) ||
                            (u >= 0x2010 && u <= 0x2027) || (u >= 0x2030 && u <= 0x205E) ||
                            (u >= 0x2190 && u <= 0x27BF) || (u >= 0x3000 && u <= 0x303F) || (u >= 0xFF01 && u <= 0xFFDC);
        const QChar::Category cat = QChar::category(char32_t(u));
        const bool letter = cat == QChar::Letter_Uppercase || cat == QChar::Letter_Lowercase ||
                            cat == QChar::Letter_Titlecase || cat == QChar::Letter_Modifier ||
                            cat == QChar::Letter_Other || cat == QChar::Number_Letter;
        k = ranges && (cjk || !letter) && cat != QChar::Mark_NonSpacing && cat != QChar::Mark_SpacingCombining &&
                    cat != QChar::Mark_Enclosing && cat != QChar::Other_Format && cat != QChar::Other_Control
                ? 1
                : 0;
    }
    return k == 1;
}

// A number form (ParseNumberForm) with no blanks.
bool PlainNumber(const QString& t) { return NumberSetting::Parse(t); }

// A unit or mark of a few characters ("m2", "kg", "DN"): no blanks, no
// ideographs, at most four characters. Like a number it stays whole on one
// line, smaller, as far as the floor allows; broken, "m2" would lose its
// raised digit.
bool ShortWord(const QString& t)
{
    if (t.size() < 2 || t.size() > 4)
        return false;
    for (const QChar c : t)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x2E80 || c == QLatin1Char('$') || c.isSpace())
            return false;
    return true;
}

// Qt's rounding of a 1/64 pixel figure to whole pixels (half up).
int RoundFixed(qint64 v) { return int((v + 32) >> 6); }

const QFontMetricsF& MetricsOf(TCharWidthTable& table, TCanvas* c)
{
    if (!table.Metrics) {
        const QPainter* p = c->Painter();
        table.Metrics.emplace(c->Font().Handle(), p ? p->device() : nullptr);
    }
    return *table.Metrics;
}

int Advance64(TCharWidthTable& table, TCanvas* c, char16_t u)
{
    int* slot = u < 128 ? &table.Ascii64[u] : nullptr;
    if (slot && *slot >= 0)
        return *slot;
    if (!slot) {
        const auto it = table.Advances64.constFind(u);
        if (it != table.Advances64.constEnd())
            return it.value();
    }
    const int a = int(std::lround(MetricsOf(table, c).horizontalAdvance(QChar(u)) * 64));
    if (slot)
        *slot = a;
    else
        table.Advances64.insert(u, a);
    return a;
}

// The ways of summing that give Qt's width of a character alone (a way that
// does not is given up for the table) or of a pair (kept for the pair).
quint8 Check(TCharWidthTable& table, TCanvas* c, char16_t a, char16_t b)
{
    const bool pair = b != 0;
    const QChar chars[2] = {QChar(a), QChar(b)};
    const qint64 got = std::llround(MetricsOf(table, c).horizontalAdvance(QString(chars, pair ? 2 : 1)) * 64);
    const qint64 x = Advance64(table, c, a), y = pair ? Advance64(table, c, b) : 0;
    const quint8 ways = (got == x + y ? 1 : 0) | (got == 64 * (qint64(RoundFixed(x)) + RoundFixed(y)) ? 2 : 0);
    if (pair) {
        if (a < 128 && b < 128)
            table.AsciiPairs[a * 128 + b] = ways;
        else
            table.Pairs.insert(quint32(a) << 16 | b, ways);
    } else {
        if (a < 128)
            table.AsciiSingles[a] = true;
        else
            table.Singles.insert(a);
        table.ExactSum = table.ExactSum && (ways & 1);
        table.RoundedSum = table.RoundedSum && (ways & 2);
    }
    return ways;
}

// Qt's width of t, kept with the table.
int MeasuredWidth(TCharWidthTable& table, TCanvas* c, const QString& t)
{
    const auto it = table.Measured.constFind(t);
    if (it != table.Measured.constEnd())
        return it.value();
    const int w = c->TextWidth(t);
    // A table's own texts; bounded all the same.
    if (table.Measured.size() >= 200000)
        table.Measured.clear();
    table.Measured.insert(t, w);
    return w;
}

// The width of t with the table of the canvas font as it is now.
int ExactTextWidth(TCharWidthTable* table, TCanvas* c, const QString& t)
{
    if (t.isEmpty())
        return 0;
    qint64 exact = 0;
    int rounded = 0;
    char16_t last = 0;
    quint8 ways = 3;
    for (const QChar ch : t) {
        const char16_t u = ch.unicode();
        if (!Summable(u))
            return MeasuredWidth(*table, c, t);
        if (u < 128 ? !table->AsciiSingles[u] : !table->Singles.contains(u))
            Check(*table, c, u, 0);
        if (last && last < 128 && u < 128) {
            if (!table->AsciiPairs) {
                table->AsciiPairs.reset(new quint8[128 * 128]);
                std::fill_n(table->AsciiPairs.get(), 128 * 128, quint8(0xFF));
            }
            const quint8 known = table->AsciiPairs[last * 128 + u];
            ways &= known != 0xFF ? known : Check(*table, c, last, u);
        } else if (last) {
            const auto it = table->Pairs.constFind(quint32(last) << 16 | u);
            ways &= it != table->Pairs.constEnd() ? it.value() : Check(*table, c, last, u);
        }
        const int a = Advance64(*table, c, u);
        exact += a;
        rounded += RoundFixed(a);
        last = u;
    }
    ways &= (table->ExactSum ? 1 : 0) | (table->RoundedSum ? 2 : 0);
    const int sum = RoundFixed(exact);
    if (ways == 3 && sum != rounded) {
        // The two ways part here: Qt's answer tells which one it takes.
        const int got = MeasuredWidth(*table, c, t);
        table->ExactSum = got == sum;
        table->RoundedSum = got == rounded;
        return got;
    }
    if (ways & 1)
        return sum;
    if (ways & 2)
        return rounded;
    return MeasuredWidth(*table, c, t);
}

int ExactTextWidth(TCanvas* c, const QString& t) { return t.isEmpty() ? 0 : ExactTextWidth(TableFor(c), c, t); }

// The ways the canvas's face sets a number (or a short word) in a boxed
// cell W wide and Hr high at em height h: at each size from h down to the
// floor with the room a text keeps at its sides, then at the floor with no
// more room at its sides than keeps its ink off the rules. A line is
// measured as it is drawn, character by character (Qt's width of the whole
// string can run wider than the ink by a pixel a character, which broke
// numbers that fit); with the least room, from the ink of its first
// character to that of its last. The canvas font takes each way's size.
// Where the ways of a text to keep whole are looked from: the text is
// `wide` at em height h, with `room` at the floor's margins. Widths follow
// the size within a pixel a character: no size above the first estimate
// holds the text whole. The size in proportion to the room is mostly the
// answer or a step from it: the ways are walked from there, back while
// they hold the text, on while they do not, and not before the first
// estimate.
template <class TWhole>
int WholeStart(int h, int floor, int sizes, int wide, int room, int length, const TWhole& whole)
{
    const int top = int(std::min<qint64>(h, qint64(h) * (room + length) / wide + 1));
    const int from = top < floor ? sizes : h - top;
    const int guess = std::clamp(h - int(qint64(h) * std::max(room, 0) / wide), from, sizes);
    if (guess <= from)
        return from;
    int way = guess;
    if (whole(way)) {
        while (way > from && whole(way - 1))
            --way;
        return way;
    }
    while (way < sizes && !whole(way + 1))
        ++way;
    return way + 1 <= sizes ? way + 1 : sizes;
}

struct TDeviceNumberWays {
    NumberSetting::TWays Ways;
    int Sizes = 0;
    int H = 0;
    int Floor = 0;
    int SizeOf(int way) const { return way < Sizes ? H - way : Floor; }
};

TDeviceNumberWays DeviceNumberWays(TPrintDeviceBase* dev, TCanvas* c, TInkTable& inks, int W, int Hr, int h, int ppi)
{
    TDeviceNumberWays d;
    const int sign = c->Font().Height() < 0 ? -1 : 1;
    d.H = h;
    d.Floor = TPrintDeviceBase::MinFitSize(h);
    d.Sizes = h - d.Floor + 1;
    d.Ways.Count = d.Sizes + 1;
    TInkTable* t = &inks;
    const int sizes = d.Sizes, floor = d.Floor;
    // The whole text is measured at many sizes: the ink at its ends is kept.
    auto side = [t, last = std::make_shared<std::pair<QString, int>>()](const QString& l) {
        if (last->first != l)
            *last = {l, LineSideIn(*t, l)};
        return last->second;
    };
    // Whether the last text asked about fits at each way (-1: not yet):
    // the search for its size asks again about ways it has seen.
    auto seen = std::make_shared<std::pair<QString, std::vector<int8_t>>>();
    const TDrawnOn on = DrawnOn(c);
    d.Ways.Fits = [=](int way) -> NumberSetting::TFits {
        const int hh = way < sizes ? h - way : floor;
        c->Font().SetHeight(sign * hh);
        auto fits = [=](const QString& l) {
            int w = KeptAsciiWidth(c, l, on);
            if (w < 0)
                w = dev->DrawnWidth(c, l);
            if (way < sizes)
                return w <= W - 2 * TPrintDeviceBase::InkMarginH(TPrintDeviceBase::TInk{0, 0, side(l)}, hh, ppi);
            const auto [left, right] = LineInkInside(*t, l, hh);
            return w - left - right <= W - 2 * LeastMarginH(side(l), hh, ppi);
        };
        return [=](const QString& l) {
            if (seen->second.empty() || seen->first != l) {
                seen->first = l;
                seen->second.assign(size_t(sizes) + 1, -1);
            }
            int8_t& known = seen->second[size_t(way)];
            if (known < 0)
                known = fits(l) ? 1 : 0;
            return known == 1;
        };
    };
    // The same lines are asked about at many sizes: their ink is kept.
    struct TKeptInk {
        QStringList Lines;
        TPrintDeviceBase::TInk Ink;
        std::vector<int8_t> High;  // per way, -1 not yet
    };
    auto kept = std::make_shared<TKeptInk>();
    d.Ways.High = [=](const QStringList& lines, int way) {
        const int hh = way < sizes ? h - way : floor;
        if (kept->Lines.isEmpty() || kept->Lines != lines) {
            kept->Lines = lines;
            kept->Ink = InkOfLinesIn(*t, lines);
            kept->High.assign(size_t(sizes) + 1, -1);
        }
        int8_t& known = kept->High[size_t(way)];
        if (known < 0)
            known = TPrintDeviceBase::InkBlockHeight(kept->Ink, int(lines.size()), hh, ppi) <= Hr ? 1 : 0;
        return known == 1;
    };
    // Only the floor's least room is tried where even the floor's plain
    // room cannot hold the text (WholeStart).
    d.Ways.WholeFrom = [=, fits = d.Ways.Fits, high = d.Ways.High](const QString& text) {
        c->Font().SetHeight(sign * h);
        const int wide = std::max(1, dev->DrawnWidth(c, text));
        const int room = W - 2 * TPrintDeviceBase::InkMarginH(TPrintDeviceBase::TInk{0, 0, side(text)}, floor, ppi);
        const QStringList one{text};
        return WholeStart(h, floor, sizes, wide, room, int(text.size()),
                          [&](int way) { return high(one, way) && fits(way)(text); });
    };
    return d;
}

// The largest em height down to the floor at which a number or short word
// of em height h stands whole on one line in a boxed cell W wide and Hr
// high; 0 when even the floor does not hold it. The canvas font keeps its height.
// The ways of DeviceNumberWays, asked as NumberSetting::Set asks them for
// a text kept whole, without their general form: every number of a table
// too wide for its cell is looked for here.
int WholeHeight(TPrintDeviceBase* dev, TCanvas* c, const QString& untrimmed, const TPrintDeviceBase::TInk& untrimmedInk,
                int W, int Hr, int h, int ppi)
{
    const QString text = untrimmed.trimmed();
    const int height = c->Font().Height();
    TOnExit restoreHeight([c, height] { c->Font().SetHeight(height); });
    const int sign = height < 0 ? -1 : 1;
    const int floor = TPrintDeviceBase::MinFitSize(h);
    const int sizes = h - floor + 1, last = sizes;
    if (sizes < 0)
        return 0;
    TInkTable& inks = CanvasInkTable(c);
    // (The ink of the one line, as InkOfLinesIn gives it.)
    const TPrintDeviceBase::TInk ink = text.size() == untrimmed.size() ? untrimmedInk : InkIn(inks, text);
    const int side = ink.Side;
    const TDrawnOn on = DrawnOn(c);
    auto sizeOf = [&](int way) { return way < sizes ? h - way : floor; };
    // The face's tables at the sizes tried, found from its table at this size.
    const quint64 generation = g_widthsGeneration;
    TCharWidthTable* const base = TableFor(c, on);
    auto width = [&](int hh) {
        TCharWidthTable* at = nullptr;
        if (generation == g_widthsGeneration) {
            if (size_t(hh) < base->Heights.size())
                at = base->Heights[size_t(hh)];
            if (!at) {
                c->Font().SetHeight(sign * hh);
                at = TableFor(c, on);
                if (generation != g_widthsGeneration) {
                    at = nullptr;
                } else {
                    if (size_t(hh) >= base->Heights.size())
                        base->Heights.resize(size_t(hh) + 1, nullptr);
                    base->Heights[size_t(hh)] = at;
                }
            }
        }
        if (at)
            if (const int w = KeptAsciiWidth(*at, text); w >= 0)
                return w;
        c->Font().SetHeight(sign * hh);
        return dev->DrawnWidth(c, text);
    };
    // Whether a line of this ink stands in the cell's height at each way,
    // as the cells of a column ask it with the same ink (-1: not yet).
    struct THigh {
        int Above = -1, Below = -1, Hr = 0, H = 0, Ppi = 0;
        std::vector<int8_t> Ways;
    };
    static THigh high;
    if (high.Above != ink.Above || high.Below != ink.Below || high.Hr != Hr || high.H != h || high.Ppi != ppi ||
        high.Ways.size() != size_t(sizes) + 1)
        high = THigh{ink.Above, ink.Below, Hr, h, ppi, std::vector<int8_t>(size_t(sizes) + 1, -1)};
    // Each way once: the search asks again about ways it has seen.
    QVarLengthArray<int8_t, 64> seen(qsizetype(sizes) + 1);
    std::fill(seen.begin(), seen.end(), int8_t(-1));
    auto whole = [&](int way) {
        int8_t& known = seen[size_t(way)];
        if (known < 0) {
            const int hh = sizeOf(way);
            int8_t& stands = high.Ways[size_t(way)];
            if (stands < 0)
                stands = TPrintDeviceBase::InkBlockHeight(ink, 1, hh, ppi) <= Hr ? 1 : 0;
            bool fits = stands == 1;
            if (fits && way < sizes) {
                fits = width(hh) <= W - 2 * TPrintDeviceBase::InkMarginH(TPrintDeviceBase::TInk{0, 0, side}, hh, ppi);
            } else if (fits) {
                const auto [left, right] = LineInkInside(inks, text, hh);
                fits = width(hh) - left - right <= W - 2 * LeastMarginH(side, hh, ppi);
            }
            known = fits ? 1 : 0;
        }
        return known == 1;
    };
    // Where to start, as DeviceNumberWays's WholeFrom finds it.
    const int start = [&] {
        const int wide = std::max(1, width(h));
        const int room = W - 2 * TPrintDeviceBase::InkMarginH(TPrintDeviceBase::TInk{0, 0, side}, floor, ppi);
        return WholeStart(h, floor, sizes, wide, room, int(text.size()), whole);
    }();
    for (int way = std::clamp(start, 0, last); way <= last; ++way)
        if (whole(way))
            return sizeOf(way);
    return 0;
}

}  // namespace

void TPrintDeviceBase::ClearTextFits()
{
    FRunFonts.clear();
    FLayouts.clear();
    FLaidLines = 0;
    FKeptSplits.clear();
    FKeptInts = 0;
    FWholeHeights.clear();
    ForgetCharWidths();
}

// The side a line keeps to does not change whether it fits: its margins are
// the same on both sides.
TPrintDeviceBase::TTextFit TPrintDeviceBase::FitTextRect(const QString& Text, const TRect& Rect, TFieldAlign /*AlignH*/,
                                                         TFieldAlign AlignV, bool Wrap)
{
    // Raised digits are measured as they are drawn: their floor is that of this size.
    const int nominal = FNominalHeight;
    TOnExit restoreNominal([this, nominal] { FNominalHeight = nominal; });
    TCanvas* c = GetCanvas();
    FNominalHeight = std::abs(c->Font().Height());
    // Most cells hold one line that fits at its own size: found at once,
    // with nothing kept (LayTextRect gives the same).
    if (!Text.isEmpty() && !Text.contains(QLatin1Char('\n')) && !Text.contains(QLatin1Char('$'))) {
        const int height = c->Font().Height();
        const int h = std::abs(height);
        const int ppi = std::max(1, c->Font().PixelsPerInch());
        const int W = Rect.Right - Rect.Left + 1;
        const int Hr = Rect.Bottom - Rect.Top + 1;
        const bool edge = AlignV == ftTop || AlignV == ftBottom;
        const bool room = W > 0 && Hr > 0 && h > 1;
        // A number is measured as it is drawn, as everywhere it is set.
        const bool number = room && Wrap && PlainNumber(Text);
        const TInk ink = room && Wrap ? InkIn(CanvasInkTable(c), Text) : TInk{};
        // Its width as drawn and (but for a number) Qt's, the wider within
        // the room: Qt shapes a text only where its drawn width leaves room
        // (a long text in a narrow column is far past it).
        auto within = [&](int limit) {
            return DrawnWidth(c, Text) <= limit && (number || ExactTextWidth(c, Text) <= limit);
        };
        if (room && (Wrap ? InkBlockHeight(ink, 1, h, ppi) <= Hr && within(W - 2 * InkMarginH(ink, h, ppi))
                          : h + (edge ? h / 4 : 0) <= Hr)) {
            ++FFitsMade;
            return {height, {Text}, false};
        }
        // A plain number too wide for its cell: the largest smaller size that
        // holds it on one line, as LayTextRect finds it.
        if (room && Wrap && (number || ShortWord(Text))) {
            const TFont& f = c->Font();
            const TWholeKey key{Text, f.Name(), {W, Hr, h, ppi, int(f.Style()), f.Escapement(), FNominalHeight},
                                TargetOf(MeasuredOn(c))};
            auto kept = FWholeHeights.constFind(key);
            if (kept == FWholeHeights.constEnd()) {
                if (FWholeHeights.size() >= 50000)
                    FWholeHeights.clear();
                kept = FWholeHeights.insert(key, WholeHeight(this, c, Text, ink, W, Hr, h, ppi));
            }
            if (const int hh = kept.value()) {
                ++FFitsMade;
                return {height < 0 ? -hh : hh, {Text}, false};
            }
        }
    }
    const TTextKey key = TextKey(Text);
    auto it = FLayouts.find(key);
    if (it == FLayouts.end()) {
        // A table's own texts; bounded all the same.
        // Bounded by the lines kept too: a bill of long texts in narrow
        // columns keeps dozens of lines a text for each size tried, and a
        // text laid out once is seldom asked for again after its page.
        if (FLayouts.size() >= 50000 || FLaidLines > 200000) {
            FLayouts.clear();
            FLaidLines = 0;
        }
        it = FLayouts.insert(key, TTextLayouts{});
    }
    TTextLayouts& rec = it.value();
    const int numbers[5] = {GetCanvas()->Font().Height(), Rect.Right - Rect.Left, Rect.Bottom - Rect.Top, int(AlignV),
                            int(Wrap)};
    for (const TFitEntry& e : rec.Fits)
        if (std::equal(std::begin(numbers), std::end(numbers), std::begin(e.Numbers)))
            return e.Fit;
    FLaying = &rec;
    FLayingKey = &key;
    TOnExit done([this] {
        FLaying = nullptr;
        FLayingKey = nullptr;
    });
    ++FFitsMade;
    TFitEntry e;
    std::copy(std::begin(numbers), std::end(numbers), std::begin(e.Numbers));
    e.Fit = LayTextRect(Text, Rect, AlignV, Wrap);
    FLaidLines += e.Fit.Lines.size();
    rec.Fits.push_back(e);
    return e.Fit;
}

bool TPrintDeviceBase::FindKeptSplit(const QString& Text, TSplitEntry& e) const
{
    if (!FLayingKey)
        return false;
    const auto kept = FKeptSplits.constFind(*FLayingKey);
    if (kept == FKeptSplits.constEnd())
        return false;
    const std::vector<uint32_t>& v = kept.value();
    const uint32_t shape = quint16(qint16(e.Size)) | uint32_t(e.Wrap) << 16;
    for (size_t at = 0; at + 4 <= v.size();) {
        const uint32_t lines = v[at + 3] & 0xFFFF, broken = v[at + 3] >> 16;
        if ((v[at] & 0x1FFFF) == shape && v[at + 1] == uint32_t(e.Width) && qint16(v[at + 2] & 0xFFFF) == FNominalHeight) {
            e.Within = int(v[at] >> 17) - 1;
            const uint32_t* place = v.data() + at + 4;
            e.Lines.reserve(lines);
            for (uint32_t k = 0; k < lines; ++k)
                e.Lines << Text.mid(place[k] >> 16, place[k] & 0xFFFF);
            e.Broken.assign(place + lines, place + lines + broken);
            return true;
        }
        at += 4 + size_t(lines) + size_t(broken);
    }
    return false;
}

void TPrintDeviceBase::KeepSplit(const QString& Text, const TSplitEntry& e)
{
    // Places in the text and counts of lines as 16 bits (longer texts, sizes
    // or widths out of their fields are not kept, only laid out again).
    if (!FLayingKey || Text.size() > 0xFFFF || e.Lines.size() > 0xFFFF || e.Broken.size() > 0xFFFF ||
        e.Size != qint16(e.Size) || FNominalHeight != qint16(FNominalHeight) || e.Width < 0)
        return;
    // Bounded all the same: some 100 MB.
    if (FKeptInts > 25'000'000) {
        FKeptSplits.clear();
        FKeptInts = 0;
    }
    QVarLengthArray<uint32_t, 64> split{quint16(qint16(e.Size)) | uint32_t(e.Wrap) << 16 | uint32_t(e.Within + 1) << 17,
                                        uint32_t(e.Width), quint16(qint16(FNominalHeight)),
                                        uint32_t(e.Lines.size()) | uint32_t(e.Broken.size()) << 16};
    // Each line as the stretch of the text it reads as.
    qsizetype from = 0;
    for (const QString& line : e.Lines) {
        qsizetype at = QStringView(Text).indexOf(line, from);
        if (at < 0)
            at = QStringView(Text).indexOf(line);
        if (at < 0)
            return;
        split.push_back(uint32_t(at) << 16 | uint32_t(line.size()));
        from = at + line.size();
    }
    for (const qsizetype b : e.Broken)
        split.push_back(uint32_t(b));
    std::vector<uint32_t>& v = FKeptSplits[*FLayingKey];
    v.insert(v.end(), split.begin(), split.end());
    FKeptInts += split.size();
}

TPrintDeviceBase::TTextFit TPrintDeviceBase::LayTextRect(const QString& Text, const TRect& Rect, TFieldAlign AlignV,
                                                         bool Wrap)
{
    TCanvas* c = GetCanvas();
    // Only the height of the canvas's face changes while laying out.
    TInkTable& inks = CanvasInkTable(c);
    const int callerHeight = c->Font().Height();
    TOnExit restoreHeight([c, callerHeight] { c->Font().SetHeight(callerHeight); });
    const int ppi = std::max(1, c->Font().PixelsPerInch());
    const int W = Rect.Right - Rect.Left + 1;
    const int Hr = Rect.Bottom - Rect.Top + 1;
    const int sign = callerHeight < 0 ? -1 : 1;
    const int h = std::abs(callerHeight);
    // Every text keeps at least this share of its size.
    const int floor = MinFitSize(h);
    // A wrapped text stands in a cell: it keeps clear of the cell's rules on
    // every side and its lines apart. Unwrapped texts (top and foot texts)
    // may run past their box sideways.
    const bool boxed = Wrap;
    // Its ink keeps clear of them, not only its em box: the ink of the lines
    // as they are split, so that a text already clear keeps its layout.
    // The lines of this text at each size tried, kept with the text.
    TTextLayouts local;
    TTextLayouts& memo = FLaying ? *FLaying : local;
    if (memo.Number < 0)
        memo.Number = IsNumberForm(Text) ? 1 : 0;
    const bool isNumber = Wrap && memo.Number == 1;
    // Numbers and short words stay on one line while the floor allows.
    const bool oneLine = isNumber || (Wrap && ShortWord(Text));
    // Widths at the size the canvas font has now, summed from kept advances,
    // or as the characters are placed when drawn, whichever is the wider: a
    // line filling its cell keeps its ink off the rules as drawn.
    // A number, as drawn only (as everywhere it is set).
    auto width = [this, c, isNumber](const QString& t) {
        return isNumber ? DrawnWidth(c, t) : std::max(ExactTextWidth(c, t), DrawnWidth(c, t));
    };
    // The lines at em height hh (the canvas font set to it).
    // A line within its cell with the margins its own ends' ink needs.
    // (side: the ink at the line's ends, LineSideIn, where the caller has it.)
    auto lineFits = [&](const QString& line, int hh, int side = -1) {
        if (!boxed)
            return true;
        const int w = width(line);
        if (w <= W - 2 * InkMarginH(TInk{0, 0, side >= 0 ? side : LineSideIn(inks, line)}, hh, ppi))
            return true;
        // A digit's point or comma at the end of a line may reach into the
        // margin, down to the least clear room, rather than stand alone.
        const qsizetype n = line.size();
        return n >= 2 && (line.at(n - 1) == QLatin1Char('.') || line.at(n - 1) == QLatin1Char(',')) &&
               line.at(n - 2).isDigit() && w <= W - 2 * RuleClearance(ppi);
    };
    auto split = [&](int hh, bool wrap) -> TSplitEntry& {
        const int plain = W - 2 * TextMarginH(hh, ppi);
        for (TSplitEntry& e : memo.Splits)
            if (e.Size == sign * hh && e.Width == plain && e.Wrap == wrap)
                return e;
        TSplitEntry e;
        e.Size = sign * hh;
        e.Width = plain;
        e.Wrap = wrap;
        if (FindKeptSplit(Text, e)) {
            FLaidLines += e.Lines.size();
            memo.Splits.push_back(std::move(e));
            return memo.Splits.back();
        }
        auto lay = [&](int avail) {
            return wrap && memo.Number == 1
                       ? SplitNumberLines(Text, avail, width)
                       : SplitTextLines(
                             Text, avail, wrap, width,
                             [c](const QString& t, std::vector<int>& w) { CachedCharWidths(c, t, w); }, &e.Broken);
        };
        e.Lines = lay(plain);
        // Lines whose ends' ink runs into the margin are split again for the
        // widest such ink found so far, until the lines keep clear; so are
        // lines drawn wider than their characters' widths summed (each
        // rounded, at small sizes), by as much as the widest overshoots.
        if (boxed) {
            int side = 0;
            for (int avail = plain, round = 0;; ++round) {
                bool clear = true;
                int over = 0;
                for (const QString& line : e.Lines) {
                    const int own = LineSideIn(inks, line);
                    side = std::max(side, own);
                    if (!lineFits(line, hh, own)) {
                        clear = false;
                        over = std::max(over, width(line) - (W - 2 * InkMarginH(TInk{0, 0, own}, hh, ppi)));
                    }
                }
                const int narrower = std::min(W - 2 * InkMarginH(TInk{0, 0, side}, hh, ppi), avail - over);
                // Lines found clear here need not be measured again (a point
                // or comma joined below is joined only where it fits).
                if (clear)
                    e.Within = 1;
                if (clear || narrower >= avail || narrower <= 0 || round >= 8)
                    break;
                avail = narrower;
                e.Lines = lay(avail);
            }
        }
        // A point or comma left alone goes back to a neighbour it fits
        // with: the digit before it, or the digits after a point.
        if (boxed && e.Lines.size() > 1)
            for (qsizetype k = 0; k < e.Lines.size(); ++k) {
                const QString& l = e.Lines.at(k);
                if (l != QLatin1String(".") && l != QLatin1String(","))
                    continue;
                if (k > 0 && lineFits(e.Lines.at(k - 1) + l, hh)) {
                    e.Lines[k - 1] += l;
                    e.Lines.removeAt(k--);
                } else if (l == QLatin1String(".") && k + 1 < e.Lines.size() && lineFits(l + e.Lines.at(k + 1), hh)) {
                    e.Lines[k + 1].prepend(l);
                    e.Lines.removeAt(k--);
                }
            }
        KeepSplit(Text, e);
        FLaidLines += e.Lines.size();
        memo.Splits.push_back(std::move(e));
        return memo.Splits.back();
    };
    const bool edge = AlignV == ftTop || AlignV == ftBottom;
    // How high these lines of em height hh stand.
    auto need = [&](const QStringList& lines, int hh) {
        const int n = int(lines.size());
        return boxed ? InkBlockHeight(InkOfLinesIn(inks, lines), n, hh, ppi) : n * hh + (edge ? hh / 4 : 0);
    };
    // Words broken at a size that stay whole at the floor: that size breaks
    // a word that fits a line, and a smaller one is taken instead (a word
    // wider than a line even there is broken where the lines end).
    auto breaksWholeWord = [&](const TSplitEntry& e) {
        if (e.Broken.empty() || !Wrap)
            return false;
        const int size = std::abs(c->Font().Height());
        c->Font().SetHeight(sign * floor);
        const std::vector<qsizetype>& least = split(floor, e.Wrap).Broken;
        c->Font().SetHeight(sign * size);
        return !std::includes(least.begin(), least.end(), e.Broken.begin(), e.Broken.end());
    };
    auto fits = [&](TSplitEntry& e, int hh) {
        // A size's lines are tried in boxes of many heights: their ink is kept.
        if (boxed && !e.InkKnown) {
            e.Ink = InkOfLinesIn(inks, e.Lines);
            e.InkKnown = true;
        }
        if ((boxed ? InkBlockHeight(e.Ink, int(e.Lines.size()), hh, ppi) : need(e.Lines, hh)) > Hr)
            return false;
        if (!boxed)
            return true;
        if (breaksWholeWord(e))
            return false;
        if (e.Within < 0)
            e.Within = std::all_of(e.Lines.begin(), e.Lines.end(), [&](const QString& l) { return lineFits(l, hh); });
        return e.Within == 1;
    };
    // The largest size from hiSize down to the floor at which the lines fit.
    auto largest = [&](int hiSize, bool wrap, TTextFit& fit) {
        int lo = floor, hi = hiSize, best = -1;
        const QStringList* bestLines = nullptr;
        while (lo <= hi) {
            const int mid = (lo + hi) / 2;
            c->Font().SetHeight(sign * mid);
            TSplitEntry& e = split(mid, wrap);
            if (fits(e, mid)) {
                best = mid;
                bestLines = &e.Lines;
                lo = mid + 1;
            } else {
                hi = mid - 1;
            }
        }
        if (best < 0)
            return false;
        fit.Height = sign * best;
        fit.Lines = *bestLines;
        return true;
    };

    TSplitEntry& whole = split(h, Wrap && !oneLine);
    TTextFit fit{callerHeight, whole.Lines, false};
    // A box without room is a place to draw at, not a cell.
    if (fit.Lines.isEmpty() || W <= 0 || Hr <= 0 || h <= 1)
        return fit;
    if (fits(whole, h))
        return fit;
    // A number stays on one line, smaller, as far as the floor allows;
    // only one too long for that is broken over the fewest lines, at the
    // largest size that needs no more of them (NumberSetting). A short word
    // only stays whole.
    if (oneLine) {
        TDeviceNumberWays d = DeviceNumberWays(this, c, inks, W, Hr, h, ppi);
        // A number's lines at a size do not change with the cell's height:
        // worked out once for every height its row is tried at.
        d.Ways.Lines = [&](int way, int* worst) {
            const int size = sign * d.SizeOf(way);
            const bool least = way >= d.Sizes;
            for (const TNumberLinesEntry& e : memo.NumberLines)
                if (e.Size == size && e.Width == W && e.Least == least) {
                    *worst = e.Worst;
                    return e.Lines;
                }
            TNumberLinesEntry e{size, W, least, 0, {}};
            e.Lines = NumberSetting::Lines(Text, d.Ways.Fits(way), &e.Worst);
            *worst = e.Worst;
            memo.NumberLines.push_back(e);
            return e.Lines;
        };
        const NumberSetting::TSet set = NumberSetting::Set(Text, d.Ways, !isNumber);
        if (set.Way >= 0) {
            fit.Height = sign * d.SizeOf(set.Way);
            fit.Lines = set.Lines;
            return fit;
        }
        // The box is too low for the fewest lines: later breaks, and the
        // caller told. (Where a single character is wider than the room, it
        // is laid out as any text: its ink keeps off the rules.)
        if (set.TooLow)
            fit.OutOfOrder = true;
    }
    // Whether it fits at all is known from the smallest size alone: the
    // sizes are only searched for a box it fits in (a table tries a text
    // in many boxes too low for it while it looks for the height it needs).
    c->Font().SetHeight(sign * floor);
    TSplitEntry& least = split(floor, Wrap);
    fit.FloorLines = int(least.Lines.size());
    if (largest(h - 1, Wrap, fit))
        return fit;
    // Not even at the smallest size: the whole lines that fit, the last one
    // ending with an ellipsis; a rectangle lower than one such line (a place
    // for a mark, not a cell) takes one line as high as itself.
    int hh = floor;
    c->Font().SetHeight(sign * hh);
    QStringList lines = split(hh, Wrap).Lines;
    // The first keep lines, the last of them ending with "…" when more follow.
    auto kept = [&](int keep) {
        QStringList k = lines.mid(0, keep);
        if (keep < lines.size())
            k.last() += Ellipsis;
        return k;
    };
    int keep = 0;
    while (keep < std::min<qsizetype>(1000, lines.size()) && need(kept(keep + 1), hh) <= Hr)
        ++keep;
    if (keep < 1) {
        hh = std::max(1, edge ? Hr * 4 / 5 : Hr);
        keep = 1;
        c->Font().SetHeight(sign * hh);
        lines = split(hh, Wrap).Lines;
    }
    const bool more = lines.size() > keep;
    lines = lines.mid(0, keep);
    fit.Cut = more;
    fit.Dropped = more;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const bool last = i + 1 == lines.size();
        if (lineFits(lines[i], hh) && !(last && more))
            continue;
        fit.Cut = true;
        QString line = lines[i];
        while (!line.isEmpty() && !lineFits(line + Ellipsis, hh)) {
            line.chop(line.size() >= 2 && line.at(line.size() - 1).isLowSurrogate() ? 2 : 1);
        }
        lines[i] = line + Ellipsis;
    }
    fit.Height = sign * hh;
    fit.Lines = std::move(lines);
    return fit;
}

void TPrintDeviceBase::TextRect(const QString& Text, const TRect& Rect, TFieldAlign AlignH, TFieldAlign AlignV, bool Wrap,
                                bool)
{
    TCanvas* c = GetCanvas();
    c->Pen().Width = 0;
    const int W = Rect.Right - Rect.Left + 1;
    const int Hr = Rect.Bottom - Rect.Top + 1;
    const int ppi = std::max(1, c->Font().PixelsPerInch());
    // Lines that do not fit at their step are drawn smaller, never over each
    // other, onto the rules or out of the rectangle.
    const TTextFit fit = FitTextRect(Text, Rect, AlignH, AlignV, Wrap);
    const int n = int(fit.Lines.size());
    if (n == 0)
        return;
    if (fit.Cut)
        NoteCutText(Text);
    const int height = c->Font().Height();
    TOnExit restoreHeight([c, height] { c->Font().SetHeight(height); });
    const int nominal = FNominalHeight;
    TOnExit restoreNominal([this, nominal] { FNominalHeight = nominal; });
    FNominalHeight = std::abs(height);
    c->Font().SetHeight(fit.Height);
    const int h = std::abs(fit.Height);
    // The margins the drawn lines' ink needs: the first line's above, the
    // last line's below, each line's own ends at the sides.
    TInkTable& inks = CanvasInkTable(c);
    const TInk ink = InkOfLinesIn(inks, fit.Lines);
    const int mt = Wrap ? InkMarginTop(ink, h, ppi) : 0;
    const int mb = Wrap ? InkMarginBottom(ink, h, ppi) : 0;
    const int minGap = Wrap ? TextLineGap(h) : 0;
    int y0;
    int s = h + minGap;
    if (AlignV == ftTop) {
        y0 = Wrap ? mt : h / 4;
    } else if (AlignV == ftBottom) {
        y0 = Hr - n * h - (n - 1) * minGap - (Wrap ? mb : h / 4);
    } else {
        int gap = (Hr - h * n) / (n + 1);
        const int cap = RoundEven(h * FLineHeight / 2);
        gap = std::max(std::min(gap, cap), minGap);
        // The lines and their gaps stay inside the margins.
        if (n > 1 && n * h + (n - 1) * gap + mt + mb > Hr)
            gap = std::max(minGap, (Hr - mt - mb - n * h) / (n - 1));
        s = h + gap;
        const int block = n * h + (n - 1) * gap;
        y0 = (Hr - block) / 2;
        // Centred between unequal margins: moved off the one that needs more.
        if (Wrap && block + mt + mb <= Hr)
            y0 = std::clamp(y0, mt, Hr - mb - block);
        // A text without margins (a top text standing on the table's edge)
        // still keeps its ink clear of its box's edges where the box has room.
        if (!Wrap) {
            const int above = ink.AboveAt(h), below = ink.BelowAt(h);
            const int least = LeastMargin(ppi);
            const int bottom = y0 + n * h + (n - 1) * gap + below;
            if (bottom > Hr - least)
                y0 = std::max(y0 - (bottom - (Hr - least)), std::min(y0, least + above));
            else if (y0 - above < least)
                y0 = std::min(y0 + (least + above - y0), std::max(y0, Hr - least - below - (n * h + (n - 1) * gap)));
        }
    }
    // A number's lines are placed by their width as drawn, the one they were set by.
    const bool number = Wrap && IsNumberForm(Text);
    for (const QString& line : fit.Lines) {
        const int side = Wrap ? LineSideIn(inks, line) : 0;
        const int mh = Wrap ? InkMarginH(TInk{0, 0, side}, h, ppi) : h / 4;
        const int w = number ? DrawnWidth(line) : std::max(TextWidth(line), DrawnWidth(line));
        int x0 = LineX(AlignH, W, AlignH == ftMid || AlignH == ftRight ? w : 0, mh);
        // A number laid out with only the least room at its sides keeps that
        // room, placed by its width as drawn (the one it was fitted by).
        if (Wrap && w + 2 * mh > W) {
            const int least = LeastMarginH(side, h, ppi);
            const int dw = DrawnWidth(line);
            const auto [left, right] = LineInkInside(inks, line, h);
            x0 = LineX(AlignH, W, AlignH == ftMid || AlignH == ftRight ? dw : 0, mh);
            x0 = std::max(std::min(x0, W - least - dw + right), least - left);
        }
        TextOut(Rect.Left + x0, Rect.Top + y0, line);
        y0 += s;
    }
}

void TPrintDeviceBase::SetTextPlace(int Page, int Row)
{
    FTextPage = Page;
    FTextRow = Row;
    FTextColumn.clear();
}

void TPrintDeviceBase::NoteCutText(const QString& Text)
{
    if (FCutTexts.Count++ == 0) {
        FCutTexts.FirstPage = FTextPage;
        FCutTexts.FirstRow = FTextRow;
        FCutTexts.FirstColumn = FTextColumn;
        FCutTexts.FirstText = Text;
    }
}

// ---------------------------------------------------------------- lines and pictures

void TPrintDeviceBase::LineTo(int X, int Y) { GetCanvas()->LineTo(X + FOffsetX, Y + FOffsetY); }
void TPrintDeviceBase::MoveTo(int X, int Y) { GetCanvas()->MoveTo(X + FOffsetX, Y + FOffsetY); }

void TPrintDeviceBase::StretchDraw(const TRect& Rect, const TGraphic* Graphic)
{
    if (!Graphic)
        return;
    const TRect r{Rect.Left + FOffsetX, Rect.Top + FOffsetY, Rect.Right + FOffsetX, Rect.Bottom + FOffsetY};
    GetCanvas()->StretchDraw(r, *Graphic);
}

void TPrintDeviceBase::DrawPicture(const QString&, const TRect& Rect, const TGraphic* Graphic)
{
    StretchDraw(Rect, Graphic);
}

// ---------------------------------------------------------------- the rest of the slots

void TPrintDeviceBase::SetupPage(bool, int, int, int, int, int) {}
bool TPrintDeviceBase::SetHeadFoot(TPageHeadFootBase*, TPageHeadFootBase*) { return false; }
QString TPrintDeviceBase::GetDeviceName() { return {}; }
QString TPrintDeviceBase::TransFontName(const QString& Name) { return FFontNameTrans.value(Name, Name); }
void TPrintDeviceBase::NewPage() {}
void TPrintDeviceBase::Abort() {}
void TPrintDeviceBase::BeginDoc() {}
void TPrintDeviceBase::EndDoc() {}
void TPrintDeviceBase::BeginSheet(const QString&) {}
void TPrintDeviceBase::EndSheet() {}
QString TPrintDeviceBase::GetTitle() { return FTitle; }
void TPrintDeviceBase::SetTitle(const QString& Title) { FTitle = Title; }
int TPrintDeviceBase::GetPageWidth() { return 0; }
int TPrintDeviceBase::GetPageHeight() { return 0; }
void TPrintDeviceBase::SetOrientation(TPrinterOrientation) {}
int TPrintDeviceBase::GetPrinterIndex() { return 0; }
void TPrintDeviceBase::SetPrinterIndex(int) {}
TFont* TPrintDeviceBase::GetFont() { return &GetCanvas()->Font(); }
TPen* TPrintDeviceBase::GetPen() { return &GetCanvas()->Pen(); }
TBrush* TPrintDeviceBase::GetBrush() { return &GetCanvas()->Brush(); }
QString TPrintDeviceBase::GetFileName() { return FFileName; }
void TPrintDeviceBase::SetFileName(const QString& FileName) { FFileName = FileName; }
