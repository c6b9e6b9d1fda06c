#include "ShxFontDrawManager.h"

#include "CodePage.h"
#include "Primary.h"
#include "WindsorContainer.h"

#include <QStringEncoder>

#include <array>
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

// A font file's name without its extension (the whole name when it has none).
QString FontNameOf(const QString& file)
{
    const qsizetype dot = file.indexOf(QLatin1Char('.'));
    return dot < 0 ? file : file.left(dot);
}

QString CharToCode(QChar c) { return QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper(); }

// The text in the ANSI code page with, per byte, whether it leads a
// double-byte character. Characters the code page lacks become '?'.
void ToAnsiBytes(const QString& text, QByteArray& bytes, std::vector<bool>& lead)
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
        return;
    }
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype len = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        QByteArray ch = enc.encode(QStringView(text).mid(i, len));
        if (enc.hasError() || ch.isEmpty() || (ch.size() == 1 && ch[0] == '\x1a' && text[i] != QChar(0x1a))) {
            enc.resetState();
            ch = QByteArrayLiteral("?");
        }
        for (qsizetype k = 0; k < ch.size(); ++k) {
            bytes.append(ch[k]);
            lead.push_back(ch.size() == 2 && k == 0 && static_cast<uint8_t>(ch[0]) >= 0x80);
        }
        i += len;
    }
}

} // namespace

TShxFontDrawManager::TShxFontDrawManager()
    : drawTextParam(std::make_unique<TTextStyle>()), shxFontManager(std::make_unique<TShxFontManager>())
{
}

TShxFontDrawManager::TShxFontDrawManager(const QString& FontDir)
    : drawTextParam(std::make_unique<TTextStyle>()), shxFontManager(std::make_unique<TShxFontManager>(FontDir))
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
        ToAnsiBytes(t, b, lead);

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
            } else {
                pending += Hex2(static_cast<uint8_t>(b[i]));
                lastLead = lead[i];
                ++i;
            }
            if (!lastLead) {
                codes << (pending.size() == 2 ? QStringLiteral("00") + pending : pending);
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

std::array<std::pair<QString, QString>, 6> TShxFontDrawManager::Attempts(const QString& code, const QString& font,
                                                                        const QString& bigFont) const
{
    const QString c = code.size() == 1 ? CharToCode(code[0]) : code;
    const QString q = CharToCode(QLatin1Char('?'));
    return {{{font, c}, {bigFont, c}, {DefaultShxFontName, c}, {DefaultBigShxFontName, c}, {font, q},
             {DefaultShxFontName, q}}};
}

const TDraw* TShxFontDrawManager::ResolvedChar(const QString& code, const QString& font, const QString& bigFont)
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
                TResolved{font, bigFont, DefaultShxFontName, DefaultBigShxFontName, {}}));
            r = FResolved.back().get();
        }
        FLastResolved = r;
    }
    if (const auto it = r->Chars.constFind(code); it != r->Chars.constEnd())
        return it.value();
    const TDraw* found = nullptr;
    for (const auto& [name, cd] : Attempts(code, font, bigFont))
        if ((found = CachedChar(name, cd)))
            break;
    r->Chars.insert(code, found);
    return found;
}

TVec2 TShxFontDrawManager::DrawCode(const QString& code, const QString& font, const QString& bigFont,
                                    const TVec2& pen, double Height, double Width, TPoint2DArray& points)
{
    const TDraw* d = ResolvedChar(code, font, bigFont);
    if (!d)
        return pen;  // no font draws it: no strokes and no advance
    const float h = static_cast<float>(Height), w = static_cast<float>(Width);
    std::lock_guard<std::mutex> g(FPlacedLock);
    return Placed(d, h, w).Put(pen, points);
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
    const TDraw* d = ResolvedChar(code, font, bigFont);
    if (!d)
        return 0;
    return d->F_width != 0 ? (d->EndPointF.X - d->StartPoint.X) * Width / d->F_width : 0.0;
}

void TShxFontDrawManager::DrawCodes(const QStringList& codes, int from, int to, const QString& font,
                                    const QString& bigFont, TVec2& pen, double Height, double Width, bool IsVertical,
                                    TPoint2DArray& points)
{
    for (int i = from; i <= to && i < codes.size(); ++i) {
        const TVec2 end = DrawCode(codes[i], font, bigFont, pen, Height, Width, points);
        if (IsVertical)
            pen.Y -= Height;
        else
            pen.X = end.X;
    }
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
    QString font, bigFont;
    GetFontNames(font, bigFont);
    const QStringList codes = TranStrToCode(line);
    auto offset = [&](double acc) {
        if (HorizontalType == 2)
            return (LineWidth - acc) / 2;
        if (HorizontalType == 3)
            return LineWidth - acc;
        return 0.0;
    };
    auto drawRow = [&](int s, int e, double acc, double y) {
        TVec2 p(pen.X + offset(acc), y);
        DrawCodes(codes, s, e, font, bigFont, p, Height, Width, false, points);
    };
    const int n = static_cast<int>(codes.size());
    std::vector<double> widths(size_t(n), 0.0);
    for (int k = 0; k < n; ++k)
        widths[size_t(k)] = CodeWidth(codes[k], font, bigFont, Height, Width);
    auto blank = [&](int k) { return codes[k] == QLatin1String("0020"); };
    // a double-byte character (an ideograph) may be broken before or after
    auto wide = [&](int k) { return codes[k].size() == 4 && !codes[k].startsWith(QLatin1String("00")); };
    int s = 0, i = 0;
    double acc = 0, y = pen.Y;
    while (i < n) {
        const double w = widths[size_t(i)];
        if (acc + w > LineWidth) {
            if (i == s) {
                // A code wider than the line stands alone, aligned by its own
                // width (so a centred or right-aligned one stays over the line).
                drawRow(i, i, w, y);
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
                    rowW += widths[size_t(j)];
                drawRow(s, e, rowW, y);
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
    if (acc != 0)
        drawRow(s, n - 1, acc, y);
    pen.Y = y - LineHeight;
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
