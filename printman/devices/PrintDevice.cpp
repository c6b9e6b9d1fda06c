#include "PrintDevice.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <cmath>

using Types::TRect;

namespace {

const QChar CheckedBox(0x2611);
const QString SymbolFace = QStringLiteral("Segoe UI Symbol");
// Full-width and ASCII marks that a wrapped line may not start with.
const QString NoLineStartMarks = QString::fromUtf8(".,;:?。，,、；！？：’”〞");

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

int TPrintDeviceBase::TextWidth(const QString& Text) { return GetCanvas()->TextWidth(Text); }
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
    c->TextOutChars(y - lift, run, xs);
}

int TPrintDeviceBase::DrawRun(TCanvas* c, int x, int y, const QString& run)
{
    if (run.isEmpty())
        return x;
    // Positions from the single-character widths, drawn in one go.
    c->CharWidths(run, FWidths);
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
    int x = X + FOffsetX;
    const int y = Y + FOffsetY;
    QString run;
    bool held = false;
    for (const QChar ch : Text) {
        if (held) {
            held = false;
            if (ch == QLatin1Char('2') || ch == QLatin1Char('3')) {
                // "m2", "m3": the exponent two thirds high at the same top.
                run += QLatin1Char('m');
                x = DrawRun(c, x, y, run);
                run.clear();
                const int height = c->Font().Height();
                TOnExit restoreHeight([c, height] { c->Font().SetHeight(height); });
                c->Font().SetHeight(height * 2 / 3);
                x = DrawRun(c, x, y, QString(ch));
                continue;
            }
            run += QLatin1Char('m');
        }
        if (ch == QLatin1Char('m')) {
            held = true;
            continue;
        }
        if (ch == CheckedBox && FCheckBoxInSymbolFace) {
            x = DrawRun(c, x, y, run);
            run.clear();
            const QString face = c->Font().Name();
            TOnExit restoreFace([c, face] { c->Font().SetName(face); });
            c->Font().SetName(SymbolFace);
            x = DrawRun(c, x, y, QString(ch));
            continue;
        }
        run += ch;
    }
    if (held)
        run += QLatin1Char('m');
    x = DrawRun(c, x, y, run);
    return x - FOffsetX;
}

bool TPrintDeviceBase::IsNoLineStart(QChar c) { return NoLineStartMarks.contains(c); }

QStringList TPrintDeviceBase::SplitTextLines(const QString& Text, int Width, bool Wrap,
                                             const std::function<int(const QString&)>& TextWidth,
                                             const std::function<void(const QString&, std::vector<int>&)>& CharWidths)
{
    QStringList pieces;
    QString cur;
    for (const QChar ch : Text) {
        if (ch == QLatin1Char('\n') || ch == QLatin1Char('$')) {
            if (cur.endsWith(QLatin1Char('\r')))
                cur.chop(1);
            pieces << cur;
            cur.clear();
        } else {
            cur += ch;
        }
    }
    if (!cur.isEmpty())
        pieces << cur;
    if (!Wrap)
        return pieces;

    QStringList lines;
    std::vector<int> widths;
    for (QString rest : pieces) {
        for (;;) {
            if (TextWidth(rest) <= Width) {
                lines << rest;
                break;
            }
            CharWidths(rest, widths);
            const qsizetype n = rest.size();
            qsizetype i = 0;
            int sum = 0;
            while (i < n) {
                const int w = size_t(i) < widths.size() ? widths[size_t(i)] : 0;
                if (sum + w > Width && !IsNoLineStart(rest.at(i)))
                    break;
                sum += w;
                ++i;
            }
            if (i == 0 || i >= n) {
                lines << rest;
                break;
            }
            // Never between the halves of a surrogate pair.
            if (rest.at(i).isLowSurrogate())
                --i;
            if (i == 0) {
                lines << rest;
                break;
            }
            lines << rest.left(i);
            rest = rest.mid(i);
        }
    }
    return lines;
}

namespace {

// A text that does not fit its rectangle is drawn down to this share of its size.
constexpr double MinFitScale = 0.6;
const QChar Ellipsis(0x2026);

// Left edge of a line of width w in a rectangle W wide, for font height h and line step s.
int LineX(TFieldAlign a, int W, int w, int h, int s)
{
    switch (a) {
    case ftLeft:
        return h / 4;
    case ftMid:
        return (W - w) / 2;
    case ftRight:
        return W - w - h / 4;
    default:
        return s / 4;
    }
}

}  // namespace

TPrintDeviceBase::TTextFit TPrintDeviceBase::FitTextRect(const QString& Text, const TRect& Rect, TFieldAlign AlignH,
                                                         TFieldAlign AlignV, bool Wrap)
{
    TCanvas* c = GetCanvas();
    const int callerHeight = c->Font().Height();
    TOnExit restoreHeight([c, callerHeight] { c->Font().SetHeight(callerHeight); });
    int height = callerHeight;
    const int W = Rect.Right - Rect.Left + 1;
    const int Hr = Rect.Bottom - Rect.Top + 1;
    static const QRegularExpression number(QStringLiteral("^\\s*[-+]?[0-9,]*\\.?[0-9]+%?\\s*$"));
    if (Wrap && number.match(Text).hasMatch()) {
        // A number is never broken over lines: one wider than the cell is
        // drawn in a smaller size instead.
        Wrap = false;
        const int room = W - std::abs(height) / 2;
        const int width = c->TextWidth(Text);
        if (room > 0 && width > room && std::abs(height) > 1) {
            height = int(int64_t(height) * room / width);
            c->Font().SetHeight(height);
        }
    }
    const int h = std::abs(height);
    auto split = [&](int hh) {
        return SplitTextLines(
            Text, W - hh / 2, Wrap, [c](const QString& t) { return c->TextWidth(t); },
            [c](const QString& t, std::vector<int>& w) { c->CharWidths(t, w); });
    };
    TTextFit fit{height, split(h), false};
    // A box without room is a place to draw at, not a cell.
    if (fit.Lines.isEmpty() || W <= 0 || Hr <= 0 || h <= 1)
        return fit;
    const bool edge = AlignV == ftTop || AlignV == ftBottom;
    // Unwrapped texts may run past their box sideways (foot and top texts
    // stand in a column's box); wrapped ones keep inside it.
    auto lineFits = [&](const QString& line, int hh) {
        if (!Wrap)
            return true;
        const int w = c->TextWidth(line);
        const int x0 = LineX(AlignH, W, w, hh, hh);
        return x0 >= 0 && x0 + w <= W;
    };
    auto fits = [&](const QStringList& lines, int hh) {
        const int need = int(lines.size()) * hh + (edge ? hh / 4 : 0);
        return need <= Hr && std::all_of(lines.begin(), lines.end(), [&](const QString& l) { return lineFits(l, hh); });
    };
    if (fits(fit.Lines, h))
        return fit;
    const int sign = height < 0 ? -1 : 1;
    const int floor = std::max(1, int(std::ceil(h * MinFitScale)));
    // The largest size at which the lines at their step fit.
    int lo = floor, hi = h - 1, best = -1;
    QStringList bestLines;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        c->Font().SetHeight(sign * mid);
        QStringList lines = split(mid);
        if (fits(lines, mid)) {
            best = mid;
            bestLines = std::move(lines);
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    if (best > 0) {
        fit.Height = sign * best;
        fit.Lines = std::move(bestLines);
        return fit;
    }
    // Not even at the smallest size: the whole lines that fit, the last one
    // ending with an ellipsis; a rectangle lower than one such line takes one
    // line as high as itself.
    int hh = floor;
    int keep = (Hr - (edge ? hh / 4 : 0)) / std::max(hh, 1);
    if (keep < 1) {
        hh = std::max(1, edge ? Hr * 4 / 5 : Hr);
        keep = 1;
    }
    c->Font().SetHeight(sign * hh);
    QStringList lines = split(hh);
    const bool more = lines.size() > keep;
    lines = lines.mid(0, keep);
    fit.Cut = more;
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
    // Lines that do not fit at their step are drawn smaller, never over each
    // other or out of the rectangle.
    const TTextFit fit = FitTextRect(Text, Rect, AlignH, AlignV, Wrap);
    const int n = int(fit.Lines.size());
    if (n == 0)
        return;
    const int height = c->Font().Height();
    TOnExit restoreHeight([c, height] { c->Font().SetHeight(height); });
    c->Font().SetHeight(fit.Height);
    const int h = std::abs(fit.Height);
    int y0;
    int s = h;
    if (AlignV == ftTop) {
        y0 = h / 4;
    } else if (AlignV == ftBottom) {
        y0 = Hr - n * h - h / 4;
    } else {
        int gap = (Hr - h * n) / (n + 1);
        const int cap = RoundEven(h * FLineHeight / 2);
        gap = std::min(gap, cap);
        s = h + gap;
        y0 = (Hr - (n * h + (n - 1) * gap)) / 2;
    }
    for (const QString& line : fit.Lines) {
        const int x0 = LineX(AlignH, W, AlignH == ftMid || AlignH == ftRight ? TextWidth(line) : 0, h, s);
        TextOut(Rect.Left + x0, Rect.Top + y0, line);
        y0 += s;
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
