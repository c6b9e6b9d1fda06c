#include "ShxFontDrawManager.h"

#include "CodePage.h"
#include "Primary.h"
#include "SysDir.h"
#include "TrueTypeMetrics.h"
#include "WindsorContainer.h"

#include <QStringEncoder>

#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

KV_CLASS_IMPL(TShxFontDrawManager, TObject) { DefineInterface<TShxFontDrawManager, ITextDrawer>(ci); }

namespace {

QString Hex2(uint8_t b) { return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper(); }

// A decimal "%%nnn" value as a four-digit code.
QString DecToCode(const QByteArray& digits)
{
    bool ok = false;
    const int v = digits.toInt(&ok);
    if (!ok)
        throw Exception(QStringLiteral("'%1' is not a valid integer value").arg(QString::fromLatin1(digits)));
    return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper();
}

// Only '0' to '9': a blank taken for a digit would make "%%1 " fail its
// conversion and drop the rest of the text.
bool IsDigits(uint8_t c) { return c >= '0' && c <= '9'; }

// A font file's name without its extension (the whole name when it has
// none); a TrueType file keeps its extension, which tells its widths apart
// from those of an SHX font of the same name.
QString FontNameOf(const QString& file)
{
    if (TTrueTypeFaces::HasTrueTypeExtension(file))
        return file;
    const qsizetype dot = file.indexOf(QLatin1Char('.'));
    return dot < 0 ? file : file.left(dot);
}

QString CharToCode(QChar c) { return QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper(); }

// "%%u" and "%%o" switch a line under or over the following characters on
// and off: codes that draw nothing and take no room.
const QString UnderlineCode = QStringLiteral("%u"), OverlineCode = QStringLiteral("%o");
bool IsLineSwitch(const QString& code) { return code == UnderlineCode || code == OverlineCode; }
// A tab character: room up to the next tab stop in a multi-line text.
const QString TabCode = QStringLiteral("0009");
// Where the lines lie, in text heights above the base line (as those of \L and \O).
constexpr double UnderlineAt = -0.2, OverlineAt = 1.2;

// The code of a character the code page lacks: a Latin-1 sign or letter
// takes its Latin-1 value, the numbering of single-byte shape fonts (and so
// of our own); any other character a code no font has ("U" and its value).
QString MissingCharCode(char32_t c)
{
    if (c >= 0xA0 && c <= 0xFF)
        return CharToCode(QChar(c));
    return QStringLiteral("U%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
}

// The text in the ANSI code page with, per byte, whether it leads a
// double-byte character. A character the code page lacks becomes one byte
// '?' with its own code in missing (elsewhere empty).
void ToAnsiBytes(const QString& text, QByteArray& bytes, std::vector<bool>& lead, std::vector<QString>& missing)
{
    // One encoder per thread and code page: opening one costs more than a label.
    struct TEncoder {
        QString Name;
        QStringEncoder Enc;
    };
    thread_local std::optional<TEncoder> t_enc;
    const QString cp = AnsiCodePage();
    if (!t_enc || t_enc->Name != cp)
        t_enc.emplace(TEncoder{cp, QStringEncoder(cp.toLatin1().constData(), QStringConverter::Flag::Stateless)});
    QStringEncoder& enc = t_enc->Enc;
    enc.resetState();
    if (!enc.isValid() || cp.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0) {
        bytes = ToAnsi(text);
        lead.assign(bytes.size(), false);
        missing.assign(bytes.size(), QString());
        return;
    }
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype len = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        QByteArray ch = enc.encode(QStringView(text).mid(i, len));
        QString own;
        // the encoder gives its substitute ('?' or SUB) for a character it lacks
        if (enc.hasError() || ch.isEmpty() || (ch.size() == 1 && ch[0] == '\x1a' && text[i] != QChar(0x1a)) ||
            (ch.size() == 1 && ch[0] == '?' && text[i] != QLatin1Char('?'))) {
            enc.resetState();
            ch = QByteArrayLiteral("?");
            own = MissingCharCode(len == 2 ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode());
        }
        for (qsizetype k = 0; k < ch.size(); ++k) {
            bytes.append(ch[k]);
            lead.push_back(ch.size() == 2 && k == 0 && static_cast<uint8_t>(ch[0]) >= 0x80);
            missing.push_back(own);
        }
        i += len;
    }
}

} // namespace

TShxFontDrawManager::TShxFontDrawManager() : TShxFontDrawManager(SysDir().System() + QStringLiteral("Fonts/")) {}

TShxFontDrawManager::TShxFontDrawManager(const QString& FontDir)
    : drawTextParam(std::make_unique<TTextStyle>()), shxFontManager(std::make_unique<TShxFontManager>(FontDir)),
      FFaces(std::make_unique<TTrueTypeFaces>(FontDir))
{
}

TShxFontDrawManager::~TShxFontDrawManager() = default;

QStringList TShxFontDrawManager::TranStrToCode(const QString& text)
{
    QStringList codes;
    try {
        QString t = text;
        t.replace(QChar(0x0082), QStringLiteral("%%130"));
        t.replace(QChar(0x2205), QStringLiteral("%%129"));
        // degree, plus-minus and diameter signs as the CAD codes, drawn by the
        // text's own font at its height rather than a double-byte symbol
        t.replace(QChar(0x00B0), QStringLiteral("%%d"));
        t.replace(QChar(0x00B1), QStringLiteral("%%p"));
        t.replace(QChar(0x2300), QStringLiteral("%%c"));
        QByteArray b;
        std::vector<bool> lead;
        std::vector<QString> missing;
        ToAnsiBytes(t, b, lead, missing);

        const qsizetype n = b.size();
        QString pending;
        qsizetype i = 0;
        while (i < n) {
            bool lastLead = false;
            if (b[i] == '%' && i + 2 < n && b[i + 1] == '%') {
                const uint8_t c1 = b[i + 2];
                const bool has2 = i + 3 < n, has3 = i + 4 < n;
                const uint8_t c2 = has2 ? b[i + 3] : 0, c3 = has3 ? b[i + 4] : 0;
                if (IsDigits(c1) && has2 && !IsDigits(c2)) {
                    pending = DecToCode(b.mid(i + 2, 1));
                    i += 3;
                } else if (IsDigits(c1) && has2 && IsDigits(c2) && has3 && !IsDigits(c3)) {
                    pending = DecToCode(b.mid(i + 2, 2));
                    i += 4;
                } else if (IsDigits(c1) && has2 && IsDigits(c2) && has3 && IsDigits(c3)) {
                    pending = DecToCode(b.mid(i + 2, 3));
                    i += 5;
                } else if (c1 == 'u' || c1 == 'U' || c1 == 'o' || c1 == 'O') {
                    pending = (c1 == 'u' || c1 == 'U') ? UnderlineCode : OverlineCode;
                    i += 3;
                } else if (c1 == 'c' || c1 == 'C' || c1 == 'd' || c1 == 'D' || c1 == 'p' || c1 == 'P' || c1 == '%') {
                    pending = c1 == '%'                  ? QStringLiteral("%")
                              : (c1 == 'c' || c1 == 'C') ? QStringLiteral("0081")
                              : (c1 == 'd' || c1 == 'D') ? QStringLiteral("007f")
                                                         : QStringLiteral("0080");
                    i += 3;
                } else if (has2) {
                    pending = QStringLiteral("00") + QChar(QLatin1Char(char(c1))) + QChar(QLatin1Char(char(c2)));
                    i += 4;
                } else {
                    break;  // "%%" and one byte end the text
                }
            } else if (!missing[size_t(i)].isEmpty()) {
                pending = missing[size_t(i)];
                ++i;
            } else {
                pending += Hex2(static_cast<uint8_t>(b[i]));
                lastLead = lead[i];
                ++i;
            }
            if (!lastLead) {
                codes << (pending.size() == 2 && !IsLineSwitch(pending) ? QStringLiteral("00") + pending : pending);
                pending.clear();
            }
        }
    } catch (const std::exception& e) {
        ShxFontLog(QStringLiteral("TranStrToCode"), QString::fromUtf8(e.what()));
    }
    return codes;
}

void TShxFontDrawManager::GetFontNames(QString& font, QString& bigFont) const
{
    font = FontNameOf(drawTextParam->FontFile);
    bigFont = FontNameOf(drawTextParam->BigFontFile);
}

const TDraw* TShxFontDrawManager::CachedChar(const QString& fontName, const QString& code)
{
    if (fontName.isEmpty())
        return nullptr;
    TShxFontLib* lib = shxFontManager->GetFontLib(fontName);
    return lib ? lib->GetBuffer(code) : nullptr;
}

std::array<std::pair<QString, QString>, 4> TShxFontDrawManager::Attempts(const QString& code, const QString& font,
                                                                        const QString& bigFont) const
{
    const QString c = code.size() == 1 ? CharToCode(code[0]) : code;
    return {{{font, c}, {bigFont, c}, {DefaultShxFontName, c}, {DefaultBigShxFontName, c}}};
}

char32_t TShxFontDrawManager::CodeChar(const QString& code)
{
    if (code.size() == 1)
        return code[0].unicode();
    bool ok = false;
    if (code.startsWith(QLatin1Char('U'))) {
        const uint v = code.mid(1).toUInt(&ok, 16);
        return ok ? char32_t(v) : 0;
    }
    const uint v = code.toUInt(&ok, 16);
    if (!ok || code.size() != 4)
        return 0;
    switch (v) {
    case 0x7F: return 0xB0;  // %%d
    case 0x80: return 0xB1;  // %%p
    case 0x81: return 0xD8;  // %%c, drawn as the slashed O is
    default: break;
    }
    if (v < 0x20)
        return 0;
    if (v < 0x7F || (v >= 0xA0 && v <= 0xFF))
        return v;
    if (v <= 0xFF)
        return 0;
    // a double-byte character of the code page
    const char bytes[2] = {char(v >> 8), char(v & 0xFF)};
    const QString u = FromAnsi(bytes, 2);
    // a lead byte in second place is left pending: what the first byte alone gives
    if (u.isEmpty() || u.contains(QChar::ReplacementCharacter) || u == FromAnsi(bytes, 1))
        return 0;
    return u.size() == 2 && u[0].isHighSurrogate() ? QChar::surrogateToUcs4(u[0], u[1]) : char32_t(u[0].unicode());
}

TShxFontDrawManager::TResolvedChar TShxFontDrawManager::ResolvedChar(const QString& code, const QString& font,
                                                                     const QString& bigFont)
{
    std::lock_guard<std::mutex> g(FResolvedLock);
    TResolved* r = FLastResolved;
    auto same = [&](const TResolved* x) {
        return x->Font == font && x->BigFont == bigFont && x->Default == DefaultShxFontName &&
               x->DefaultBig == DefaultBigShxFontName;
    };
    if (!r || !same(r)) {
        r = nullptr;
        for (const auto& x : FResolved)
            if (same(x.get()))
                r = x.get();
        if (!r) {
            FResolved.push_back(std::make_unique<TResolved>(
                TResolved{font, bigFont, DefaultShxFontName, DefaultBigShxFontName, FFaces->Face(font), {}}));
            r = FResolved.back().get();
        }
        FLastResolved = r;
    }
    if (const auto it = r->Chars.constFind(code); it != r->Chars.constEnd())
        return it.value();
    TResolvedChar found;
    for (const auto& [name, cd] : Attempts(code, font, bigFont))
        if ((found.Char = CachedChar(name, cd)))
            break;
    if (r->Face)
        if (const char32_t c = CodeChar(code))
            found.Advance = r->Face->Advance(c);
    r->Chars.insert(code, found);
    return found;
}

namespace {

// A character no font has is a box of this advance (in character widths),
// its sides this far in from the advance's ends.
constexpr double BoxAdvance = 0.8, BoxInset = 0.125;

// The advance of a character of the shape font, in character widths.
double OwnAdvance(const TDraw& d) { return d.F_width != 0 ? (d.EndPointF.X - d.StartPoint.X) / d.F_width : 0.0; }

} // namespace

TVec2 TShxFontDrawManager::DrawCode(const QString& code, const QString& font, const QString& bigFont,
                                    const TVec2& pen, double Height, double Width, TPoint2DArray& points)
{
    if (IsLineSwitch(code))
        return pen;
    const TResolvedChar r = ResolvedChar(code, font, bigFont);
    if (!r.Char) {
        // no font draws it: a box where it stands, as wide as the face's character
        const double adv = (r.Advance >= 0 ? r.Advance : BoxAdvance) * Width;
        const double x0 = pen.X + BoxInset * adv, x1 = pen.X + (1 - BoxInset) * adv, y0 = pen.Y, y1 = pen.Y + Height;
        const TVec2 c[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        for (int k = 0; k < 4; ++k) {
            points.push_back(c[k]);
            points.push_back(c[(k + 1) % 4]);
        }
        return TVec2(pen.X + adv, pen.Y);
    }
    // Of a TrueType style's text each character is stretched along the line
    // to the face's advance.
    double w = Width;
    bool own = true;
    if (r.Advance >= 0) {
        const double a = OwnAdvance(*r.Char);
        if (a > 1e-9)
            w = Width * r.Advance / a;
        else
            own = false;
    }
    const float h = static_cast<float>(Height), wf = static_cast<float>(w);
    std::lock_guard<std::mutex> g(FPlacedLock);
    const TVec2 end = Placed(r.Char, h, wf).Put(pen, points);
    return own ? end : TVec2(pen.X + r.Advance * Width, end.Y);
}

const TPlacedChar& TShxFontDrawManager::Placed(const TDraw* d, float Height, float Width)
{
    uint32_t hb, wb;
    std::memcpy(&hb, &Height, sizeof hb);
    std::memcpy(&wb, &Width, sizeof wb);
    const TPlacedKey key{d, (uint64_t(hb) << 32) | wb};
    if (const auto it = FPlaced.find(key); it != FPlaced.end())
        return it->second;
    // Fonts stay loaded for the program's life, so a key's character never
    // goes; sizes could be endless, so the cache is dropped when it grows large.
    if (FPlaced.size() >= MaxPlacedChars)
        FPlaced.clear();
    return FPlaced.emplace(key, TPlacedChar(*d, Height, Width)).first->second;
}


double TShxFontDrawManager::CodeWidth(const QString& code, const QString& font, const QString& bigFont, double,
                                      double Width)
{
    if (IsLineSwitch(code))
        return 0;
    const TResolvedChar r = ResolvedChar(code, font, bigFont);
    if (r.Advance >= 0)
        return r.Advance * Width;
    if (!r.Char)
        return BoxAdvance * Width;
    return OwnAdvance(*r.Char) * Width;
}

void TShxFontDrawManager::DrawCodes(const QStringList& codes, int from, int to, const QString& font,
                                    const QString& bigFont, TVec2& pen, double Height, double Width, bool IsVertical,
                                    TPoint2DArray& points)
{
    // where the under- and overline began, while one is on
    std::optional<double> lineFrom[2];
    auto endLine = [&](int k) {
        if (lineFrom[k] && pen.X != *lineFrom[k]) {
            const double y = pen.Y + (k == 0 ? UnderlineAt : OverlineAt) * Height;
            points.emplace_back(*lineFrom[k], y);
            points.emplace_back(pen.X, y);
        }
        lineFrom[k].reset();
    };
    for (int i = from; i <= to && i < codes.size(); ++i) {
        if (IsLineSwitch(codes[i])) {
            const int k = codes[i] == UnderlineCode ? 0 : 1;
            if (IsVertical)
                continue;  // a column has no line to draw along
            if (lineFrom[k])
                endLine(k);
            else
                lineFrom[k] = pen.X;
            continue;
        }
        const TVec2 end = DrawCode(codes[i], font, bigFont, pen, Height, Width, points);
        if (IsVertical)
            pen.Y -= Height;
        else
            pen.X = end.X;
    }
    endLine(0);
    endLine(1);
}

TPoint2DArray TShxFontDrawManager::AnalysisText(const TVec2& StartPoint, const QString& Text)
{
    TPoint2DArray points;
    try {
        QString font, bigFont;
        GetFontNames(font, bigFont);
        const QStringList codes = TranStrToCode(Text);
        TVec2 pen = StartPoint;
        DrawCodes(codes, 0, static_cast<int>(codes.size()) - 1, font, bigFont, pen, drawTextParam->Height,
                  drawTextParam->Width, drawTextParam->IsVertical, points);
    } catch (...) {
        points.clear();
    }
    return points;
}

TPoint2DArray TShxFontDrawManager::AnalysisMText(const QString& Mtext, double LineWidth, double LineHeight,
                                                 const TVec2& InsertPoint, int32_t HorizontalType)
{
    TPoint2DArray points;
    TVec2 pen = InsertPoint;
    QString text = Mtext;
    if (const qsizetype nul = text.indexOf(QChar(0)); nul >= 0)
        text.truncate(nul);
    QStringList paragraphs;
    QString cur;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (ch == QLatin1Char('\r') || ch == QLatin1Char('\n')) {
            paragraphs << cur;
            cur.clear();
            if (ch == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
        } else {
            cur += ch;
        }
    }
    if (!cur.isEmpty())
        paragraphs << cur;
    for (const QString& p : paragraphs)
        LayoutParagraph(p, drawTextParam->Height, drawTextParam->Width, LineWidth, LineHeight, pen, HorizontalType,
                        points);
    return points;
}

void TShxFontDrawManager::LayoutParagraph(const QString& line, double Height, double Width, double LineWidth,
                                          double LineHeight, TVec2& pen, int32_t HorizontalType,
                                          TPoint2DArray& points)
{
    TMTextRun run;
    run.Text = line;
    std::vector<TTextStrokes> groups;
    TMTextParagraph p;
    p.push_back(run);
    LayoutRuns(p, Height, Width, LineWidth, LineHeight, pen, HorizontalType, false, groups, nullptr);
    if (!groups.empty())
        points.insert(points.end(), groups[0].Points.begin(), groups[0].Points.end());
}

namespace {

// A stack's parts are this size of its piece's height; the bar between them
// lies at half the piece's height, each part this far from it.
constexpr double StackSize = 0.7, StackGap = 0.075, StackPad = 0.1;
// A diagonal stack: the upper part raised this much, the slash this wide and tall.
constexpr double SlantRise = 0.5, SlashWidth = 0.6, SlashHeight = 1.2;

} // namespace

std::pair<double, double> TShxFontDrawManager::StackPartWidths(const TMTextRun& run, const QString& font,
                                                               const QString& bigFont, double Height, double Width)
{
    double wu = 0, wl = 0;
    for (const QString& c : TranStrToCode(run.Text))
        wu += CodeWidth(c, font, bigFont, StackSize * Height, StackSize * Width);
    for (const QString& c : TranStrToCode(run.Lower))
        wl += CodeWidth(c, font, bigFont, StackSize * Height, StackSize * Width);
    return {wu, wl};
}

double TShxFontDrawManager::StackWidth(const TMTextRun& run, const QString& font, const QString& bigFont,
                                       double Height, double Width)
{
    const auto [wu, wl] = StackPartWidths(run, font, bigFont, Height, Width);
    if (run.Stack == QLatin1Char('#'))
        return 2 * StackPad * Height + wu + (SlashWidth - 0.2) * Height + wl;
    return 2 * StackPad * Height + std::max(wu, wl);
}

void TShxFontDrawManager::DrawStack(const TMTextRun& run, const QString& font, const QString& bigFont,
                                    const TVec2& pen, double Height, double Width, TPoint2DArray& points)
{
    const QStringList upper = TranStrToCode(run.Text), lower = TranStrToCode(run.Lower);
    const double h = StackSize * Height, w = StackSize * Width;
    const auto [wu, wl] = StackPartWidths(run, font, bigFont, Height, Width);
    const int nu = static_cast<int>(upper.size()) - 1, nl = static_cast<int>(lower.size()) - 1;
    if (run.Stack == QLatin1Char('#')) {
        // the upper part raised at the left, a slash, the lower part on the base line at the right
        TVec2 p(pen.X + StackPad * Height, pen.Y + SlantRise * Height);
        DrawCodes(upper, 0, nu, font, bigFont, p, h, w, false, points);
        const double cx = pen.X + StackPad * Height + wu + (SlashWidth / 2 - 0.1) * Height;
        points.emplace_back(cx - SlashWidth / 2 * Height, pen.Y);
        points.emplace_back(cx + SlashWidth / 2 * Height, pen.Y + SlashHeight * Height);
        TVec2 q(cx + (SlashWidth / 2 - 0.1) * Height, pen.Y);
        DrawCodes(lower, 0, nl, font, bigFont, q, h, w, false, points);
        return;
    }
    // one part over the other: centred over a bar ('/'), or left-aligned without one ('^')
    const double inner = std::max(wu, wl), left = pen.X + StackPad * Height;
    const bool bar = run.Stack == QLatin1Char('/');
    const double mid = pen.Y + Height / 2;
    TVec2 p(left + (bar ? (inner - wu) / 2 : 0), mid + StackGap * Height);
    DrawCodes(upper, 0, nu, font, bigFont, p, h, w, false, points);
    TVec2 q(left + (bar ? (inner - wl) / 2 : 0), mid - StackGap * Height - h);
    DrawCodes(lower, 0, nl, font, bigFont, q, h, w, false, points);
    if (bar) {
        points.emplace_back(left - StackPad / 2 * Height, mid);
        points.emplace_back(left + inner + StackPad / 2 * Height, mid);
    }
}

void TShxFontDrawManager::LayoutRuns(const TMTextParagraph& runs, double Height, double Width, double LineWidth,
                                     double LineHeight, TVec2& pen, int32_t HorizontalType, bool FirstParagraph,
                                     std::vector<TTextStrokes>& groups, TMTextFlow* flow)
{
    // the paragraph's own alignment before the text's
    if (runs.Align > 0)
        HorizontalType = runs.Align;
    QString font, bigFont;
    GetFontNames(font, bigFont);
    if (groups.empty())
        groups.emplace_back();
    // one cell per character, or per stack (empty code)
    struct TCell {
        QString Code;
        double Width;
        int Run;
    };
    std::vector<TCell> cells;
    for (int r = 0; r < static_cast<int>(runs.size()); ++r) {
        const TMTextRun& run = runs[size_t(r)];
        const double f = run.Height, fw = run.Height * run.Width;
        if (!run.Stack.isNull()) {
            cells.push_back({QString(), StackWidth(run, font, bigFont, f * Height, fw * Width), r});
            continue;
        }
        for (const QString& c : TranStrToCode(run.Text))
            cells.push_back({c, CodeWidth(c, font, bigFont, f * Height, fw * Width), r});
    }
    // Rows are centred or right-aligned in LineWidth; without a width to wrap
    // at (each paragraph one row) the box is as wide as its widest row, so the
    // rows are centred on the pen or end at it.
    const double box = LineWidth < UnboundedLineWidth ? LineWidth : 0.0;
    auto offset = [&](double acc) {
        if (HorizontalType == 2)
            return (box - acc) / 2;
        if (HorizontalType == 3)
            return box - acc;
        return 0.0;
    };
    const int n = static_cast<int>(cells.size());
    auto blank = [&](int k) { return cells[size_t(k)].Code == QLatin1String("0020"); };
    // a tab takes the room to the next tab stop from where its row has come to
    auto tab = [&](int k) { return cells[size_t(k)].Code == TabCode; };
    // a double-byte character (an ideograph) may be broken before or after
    auto wide = [&](int k) {
        const QString& c = cells[size_t(k)].Code;
        return c.size() == 4 && !c.startsWith(QLatin1String("00"));
    };
    // the rows: cells s..e, their width and their base line
    struct TRow {
        int S, E;
        double W, Y;
    };
    std::vector<TRow> rows;
    int s = 0, i = 0;
    double acc = 0, y = pen.Y;
    while (i < n) {
        if (tab(i))
            cells[size_t(i)].Width = NextTabStop(runs.Tabs, acc, Height) - acc;
        const double w = cells[size_t(i)].Width;
        if (acc + w > LineWidth) {
            if (i == s) {
                // A code wider than the line stands alone, aligned by its own
                // width (so a centred or right-aligned one stays over the line).
                rows.push_back({i, i, w, y});
                ++i;
            } else {
                // the line ends at the last blank or ideograph boundary before
                // code i, else (one long word) before code i itself
                int k = i;
                for (int j = i; j > s; --j)
                    if (blank(j - 1) || wide(j) || wide(j - 1)) {
                        k = j;
                        break;
                    }
                int e = k - 1;
                while (e > s && blank(e))
                    --e;
                double rowW = 0;
                for (int j = s; j <= e; ++j)
                    rowW += cells[size_t(j)].Width;
                rows.push_back({s, e, rowW, y});
                i = k;
                while (i < n && blank(i))
                    ++i;
            }
            s = i;
            acc = 0;
            y -= LineHeight;
        } else {
            acc += w;
            ++i;
        }
    }
    if (acc != 0) {
        // trailing blanks take no room in the alignment, as on the wrapped rows
        int e = n - 1;
        while (e > s && blank(e))
            acc -= cells[size_t(e--)].Width;
        rows.push_back({s, n - 1, acc, y});
    }
    auto groupOf = [&](const TMTextRun& run) -> TPoint2DArray& {
        if (!run.OwnColor)
            return groups[0].Points;
        for (TTextStrokes& g : groups)
            if (g.OwnColor && g.Color.Color == run.Color.Color)
                return g.Points;
        groups.push_back(TTextStrokes{true, run.Color, {}});
        return groups.back().Points;
    };
    // rows of taller pieces push themselves and all below down (at least
    // their spacing apart; spaced exactly, only the text's first row is
    // lowered, so that its top stays at the text's top)
    const bool exact = flow && flow->Layout && flow->Layout->ExactSpacing;
    double lower = 0;
    if (flow && runs.ColumnBreak)
        flow->BreakBefore = true;
    for (size_t r = 0; r < rows.size(); ++r) {
        TRow& row = rows[r];
        double tallest = 1;
        for (int j = row.S; j <= row.E; ++j)
            tallest = std::max(tallest, runs[size_t(cells[size_t(j)].Run)].Height);
        const bool top = r == 0 && FirstParagraph;
        if (top || !exact)
            lower += (tallest - 1) * (top ? Height : LineHeight);
        row.Y -= lower;
        const TVec2 shift = flow ? flow->Place(row.Y, Height) : TVec2(0, 0);
        TVec2 p(pen.X + shift.X + offset(row.W), row.Y + shift.Y);
        row.Y = p.Y;
        // a justified row (not a paragraph's last) spreads its blanks to fill the box
        double spread = 0;
        if (HorizontalType == 4 && r + 1 < rows.size() && LineWidth < UnboundedLineWidth && row.W < LineWidth) {
            int blanks = 0;
            for (int j = row.S; j <= row.E; ++j)
                blanks += blank(j);
            if (blanks > 0)
                spread = (LineWidth - row.W) / blanks;
        }
        std::vector<double> xs;  // the start of each cell, then the end of the last
        for (int j = row.S; j <= row.E; ++j) {
            const TCell& c = cells[size_t(j)];
            const TMTextRun& run = runs[size_t(c.Run)];
            xs.push_back(p.X);
            if (tab(j)) {
                p.X += c.Width;  // a tab is room, never a character
                continue;
            }
            TPoint2DArray& strokes = groupOf(run);
            const size_t from = strokes.size();
            if (blank(j) && spread > 0) {
                p.X = DrawCode(c.Code, font, bigFont, p, run.Height * Height, run.Height * run.Width * Width, strokes).X +
                      spread;
            } else if (c.Code.isEmpty()) {
                DrawStack(run, font, bigFont, p, run.Height * Height, run.Height * run.Width * Width, strokes);
                p.X += c.Width;
            } else {
                p.X = DrawCode(c.Code, font, bigFont, p, run.Height * Height, run.Height * run.Width * Width, strokes).X;
            }
            // a slanted piece leans about its row's base line, as a slanted single-line text does
            if (run.Oblique != 0) {
                const double k = std::tan(run.Oblique * M_PI / 180) * (flow && flow->Layout ? flow->Layout->Stretch : 1);
                for (size_t q = from; q < strokes.size(); ++q)
                    strokes[q].X += (strokes[q].Y - row.Y) * k;
            }
        }
        xs.push_back(p.X);
        // lines under, over and through the pieces that ask for them: one
        // line along each stretch of cells of one colour, at the tallest's height
        const std::pair<bool TMTextRun::*, double> kinds[] = {
            {&TMTextRun::Underline, -0.2}, {&TMTextRun::Overline, 1.2}, {&TMTextRun::StrikeThrough, 0.5}};
        for (const auto& [flag, at] : kinds)
            for (int j = row.S; j <= row.E;) {
                const TMTextRun& first = runs[size_t(cells[size_t(j)].Run)];
                if (!(first.*flag)) {
                    ++j;
                    continue;
                }
                int k = j;
                double f = 0;
                while (k <= row.E) {
                    const TMTextRun& run = runs[size_t(cells[size_t(k)].Run)];
                    if (!(run.*flag) || run.OwnColor != first.OwnColor ||
                        (run.OwnColor && run.Color.Color != first.Color.Color))
                        break;
                    f = std::max(f, run.Height);
                    ++k;
                }
                TPoint2DArray& pts = groupOf(first);
                pts.emplace_back(xs[size_t(j - row.S)], row.Y + at * f * Height);
                pts.emplace_back(xs[size_t(k - row.S)], row.Y + at * f * Height);
                j = k;
            }
    }
    pen.Y = y - lower - LineHeight;
}

TVec2 TMTextFlow::Place(double y, double Height)
{
    if (!Layout || !Layout->HasColumns())
        return TVec2(0, 0);
    const std::vector<double>& hs = Layout->ColumnHeights;
    const double high = hs[std::min(size_t(Column), hs.size() - 1)];
    const bool last = Layout->ColumnCount > 0 && Column + 1 >= Layout->ColumnCount;
    // a row fits while its base line and the descent below it (a third of
    // the height) stay inside the column, measured from the text's top
    const bool over = FirstBase + Height - (y + Shift) + Height / 3 > high * (1 + 1e-9);
    if (Rows > 0 && !last && (BreakBefore || over)) {
        ++Column;
        Rows = 0;
        Shift = FirstBase - y;
    }
    BreakBefore = false;
    ++Rows;
    return TVec2(Column * (Layout->ColumnWidth + Layout->ColumnGutter), Shift);
}

std::vector<TTextStrokes> TShxFontDrawManager::AnalysisFormattedMText(const QString& Formatted, double LineWidth,
                                                                      double LineHeight, const TVec2& InsertPoint,
                                                                      int32_t HorizontalType,
                                                                      const TMTextLayout* Layout)
{
    std::vector<TTextStrokes> groups(1);
    TVec2 pen = InsertPoint;
    TMTextFlow flow;
    flow.Layout = Layout;
    flow.FirstBase = InsertPoint.Y;
    QString text = Formatted;
    if (const qsizetype nul = text.indexOf(QChar(0)); nul >= 0)
        text.truncate(nul);
    bool first = true;
    // the text comes at its style's width factor (stretched by a map): an absolute "\W" is taken against it
    const double factor = (drawTextParam->Height > 0 ? drawTextParam->Width / drawTextParam->Height : 1) /
                          (Layout && Layout->Stretch > 0 ? Layout->Stretch : 1);
    for (const TMTextParagraph& p : ParseMTextFormats(text, drawTextParam->Height, factor)) {
        LayoutRuns(p, drawTextParam->Height, drawTextParam->Width, LineWidth, LineHeight, pen, HorizontalType, first,
                   groups, &flow);
        first = false;
    }
    return groups;
}

double TShxFontDrawManager::TextAdvance(const QString& Text, const QString& FontFile, const QString& BigFontFile,
                                        double Width)
{
    const QString font = FontNameOf(FontFile), bigFont = FontNameOf(BigFontFile);
    double sum = 0;
    for (const QString& c : TranStrToCode(Text))
        sum += CodeWidth(c, font, bigFont, Width, Width);
    return sum;
}

double MeasureTextAdvance(const QString& Text, const QString& FontFile, const QString& BigFontFile, double Width)
{
    try {
        const auto drawer = std::dynamic_pointer_cast<TShxFontDrawManager>(GlobalContainer()->ResolveAs<ITextDrawer>());
        return drawer ? drawer->TextAdvance(Text, FontFile, BigFontFile, Width) : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

void RegisterTextDrawer()
{
    const std::shared_ptr<IWindsorContainer>& c = GlobalContainer();
    if (!c->HasService(TextDrawerKey))
        c->AddComponent(TextDrawerKey, ITextDrawer::InterfaceInfo(), TShxFontDrawManager::StaticClass(),
                        lsSingleton);
}

// Named by the library's link options, so every program linking the library
// keeps this unit and its start-up registration.
extern "C" void korvane_unit_start_ShxFontDrawManager() {}

namespace {
// Start-up registration of this unit.
const bool TextDrawerRegistered = (RegisterTextDrawer(), true);
} // namespace
