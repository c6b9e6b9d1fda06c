// Drawing a sheet of a print table, and its stream.
#include "PrintTable.h"

#include "ExcelDevice.h"
#include "IniFiles.h"
#include "LogUtils.h"
#include "NumberSetting.h"
#include "PageInfo.h"
#include "Prompt.h"
#include "StreamUtils.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScopeGuard>

#include <algorithm>
#include <typeinfo>
#include <cmath>
#include <cstdlib>

using namespace pcell;

using Types::TRect;

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

int ReadSizeKey(TIniFile& ini, const QString& sec, const char* key)
{
    double v = 100;
    if (!TryStrToFloat(ini.ReadString(sec, QLatin1String(key), QStringLiteral("100")), v))
        v = 100;
    return int(std::clamp(v, 50.0, 200.0));
}

QString ReadFontKey(IPrintDevice* dev, TIniFile& ini, const QString& sec, const char* key, const char* def)
{
    const QString name = dev->TransFontName(ini.ReadString(sec, QLatin1String(key), QString()));
    return name.isEmpty() ? S(def) : name;
}

bool CtrlIsN(const QString& ctrl, int i) { return i < ctrl.size() && ctrl.at(i) == QLatin1Char('N'); }

TRect Grown(int l, int t, int w, int h) { return TRect{l - 2, t - 2, l + w + 2, t + h + 2}; }

uint32_t HCode(TFieldAlign a)
{
    return uint32_t(a == ftLeft ? xlHAlignLeft : a == ftMid ? xlHAlignCenter : xlHAlignRight);
}

// The distinct values, sorted.
std::vector<int> Edges(std::vector<int> v)
{
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

// How a spreadsheet shows a cell text: in its default font of 11 points,
// ideographs and full-width marks one em wide and the rest about half, lines
// about 1.45 em apart (the CJK faces readers fall back to), a few points of
// the column kept as the cell's margins.
constexpr double SheetFontSize = 11;
constexpr double SheetLineStep = 1.45;
constexpr double SheetCellMargin = 4;
// The highest a sheet row can be, in points.
constexpr double SheetRowLimit = 409;

double TextEms(QStringView t)
{
    double e = 0;
    for (const QChar c : t)
        e += c.unicode() >= 0x2E80 ? 1.0 : 0.55;
    return e;
}

// Points of a column width in spreadsheet units.
double ColPoints(double units) { return (units < 1 ? units * 12 : std::trunc(units * 7 + 5)) * 0.75; }

// Lines of t, its CR LF lines each wrapped, at size points in a column widthPt wide.
int SheetLines(const QString& t, double size, double widthPt)
{
    int n = 0;
    const QStringView all(t);
    for (qsizetype from = 0;;) {
        const qsizetype at = all.indexOf(QLatin1String("\r\n"), from);
        const double w = TextEms(all.mid(from, at < 0 ? -1 : at - from)) * size;
        n += std::max(1, int(std::ceil(w / std::max(widthPt, 1.0) - 1e-9)));
        if (at < 0)
            return n;
        from = at + 2;
    }
}

}  // namespace

int TPrintTable::PagePen()
{
    const int px = TablePenPixels(FDevice);
    SetPenPixels(FDevice, px);
    return px;
}

void TPrintTable::Line(int x1, int y1, int x2, int y2)
{
    FDevice->MoveTo(PageLeft() + x1, PageTop() + y1);
    FDevice->LineTo(PageLeft() + x2, PageTop() + y2);
}

// ---------------------------------------------------------------- a sheet

void TPrintTable::PrintPage(int top, int page, int subpage)
{
    FDevice->GetFont()->SetName(FontName);
    FDevice->GetFont()->SetHeight(FontSize);
    PageNum = page;
    SubPageNum = subpage;
    if (page < 1 || page > PageCount || page >= int(PageStarts.size()))
        return;
    auto* textDevice = dynamic_cast<TPrintDeviceBase*>(FDevice);
    auto place = qScopeGuard([textDevice] {
        if (textDevice)
            textDevice->SetTextPlace(0, 0);
    });
    if (textDevice)
        textDevice->SetTextPlace(page, 0);
    // A sheet name opens the device's sheet once, on the page's first sheet.
    if (subpage == 1 && !PageSheetNames[size_t(page - 1)].isEmpty()) {
        FDevice->EndSheet();
        FDevice->BeginSheet(PageSheetNames[size_t(page - 1)]);
    }
    int first, last, fromPiece, toPiece;
    PageSpan(page, first, last, fromPiece, toPiece);
    if (SetSubPage(page, subpage))
        SizeTitle();
    DrawHeadFoot();
    DrawWatermark(FWaterMarkX, FWaterMarkY, FWaterMarkFile);
    int y = PrintPageHeader(top, page);
    if (Fields.empty())
        return;
    LoadPrintFonts();
    LineNumInPage = 0;
    GotoNum(first);
    for (int n = first; n <= last; ++n) {
        ++LineNumInPage;
        if (textDevice)
            textDevice->SetTextPlace(page, n);
        FPieceFrom = n == first ? fromPiece : 0;
        FPieceTo = n == last ? toPiece : -1;
        y = PrintRec(y, n);
        Next();
    }
    if (textDevice)
        textDevice->SetTextPlace(page, 0);
    const bool lastPage = page == PageCount;
    const bool totals = FTotal->HaveTotal();
    TIniFile ini(PageSettingsFileName());
    if (AutoMy && ini.ReadString(PageSectionName(PageTypeNum), QStringLiteral("BGMY"), QString()) == QLatin1String("1")) {
        int limit = FPageHeight - FooterHi();
        if (FTotal->HaveSubTotal())
            limit -= LineHi;
        if (lastPage && totals)
            limit -= LineHi;
        const QStringList empty = [this] {
            QStringList l;
            for (int i = 0; i < FieldCount(); ++i)
                l << QString();
            return l;
        }();
        while (LineHi > 0 && limit > y + LineHi)
            y = DrawStrings(y, empty, DrawBgMyBottom);
    }
    if (botb2.isEmpty())
        botb2 = SysBtJz;
    y = PrintPageTotals(y, page);
    PageRealHi = y;
    DrawEnd(y, TransPageText(FBotDef1.isEmpty() ? botb1 : FBotDef1), TransPageText(FBotDef2.isEmpty() ? botb2 : FBotDef2));
}

int TPrintTable::PrintPageHeader(int top, int page)
{
    const QString oldTitle = title, oldTitle2 = title2;
    const QString pageTitle = PageTitles[size_t(page - 1)];
    if (!pageTitle.isEmpty()) {
        const qsizetype at = pageTitle.indexOf(QLatin1Char('$'));
        title = at < 0 ? pageTitle : pageTitle.left(at);
        title2 = at < 0 ? QString() : pageTitle.mid(at + 1);
    }
    if (!PageMacNames[size_t(page - 1)].isEmpty())
        RunPageMacro(PageMacNames[size_t(page - 1)], {Variant(PageMacPars[size_t(page - 1)])});
    int y;
    try {
        y = PrintHeader(top);
    } catch (...) {
        title = oldTitle;
        title2 = oldTitle2;
        throw;
    }
    title = oldTitle;
    title2 = oldTitle2;
    return y;
}

int TPrintTable::PrintPageTotals(int y, int page)
{
    if (!FTotal->HaveTotal())
        return y;
    const bool lastPage = page == PageCount;
    QStringList ss;
    for (int i = 0; i < FieldCount(); ++i)
        ss << QString();
    if (FTotal->HaveSubTotal()) {
        FTotal->GetSubTotalStrings(page, ss, false);
        y = DrawStrings(y, ss, true);
    }
    if (FTotal->HaveSubTotal2() && !lastPage) {
        FTotal->GetSubTotalStrings(page, ss, true);
        y = DrawStrings(y, ss, true);
    }
    if (lastPage) {
        FTotal->GetTotalStrings(ss);
        y = DrawStrings(y, ss, true);
    }
    return y;
}

int TPrintTable::TitleWidth() const
{
    // Over a table wider than the page the titles keep to the printable width.
    return FPageWidth > 0 ? std::min(Tablewidth, FPageWidth) : Tablewidth;
}

int TPrintTable::PrintHeader(int top)
{
    if (FOutExcel)
        return DrawTitleExcel(top, TransPageText(topb1), TransPageText(topb2));
    return DrawTitle(top);
}

void TPrintTable::TitleBands(int& th, int& t2h, int* sizes)
{
    th = RoundEven(2.75 * TextHi);
    t2h = title2.isEmpty() ? 0 : RoundEven(1.75 * TextHi);
    auto* dev = dynamic_cast<TPrintDeviceBase*>(FDevice);
    if (!dev || title.isEmpty())
        return;
    TFont* font = FDevice->GetFont();
    const QString oldName = font->Name();
    const TFontStyles oldStyle = font->Style();
    const int oldHeight = font->Height();
    const QString sec = PageSectionName(PageTypeNum);
    TIniFile ini(PageSettingsFileName());
    const QString key = QStringList{title, title2, QString::number(TextHi), QString::number(TitleWidth()),
                                    QString::number(quintptr(FDevice)), QString::fromLatin1(typeid(*dev).name()),
                                    QString::number(font->PixelsPerInch()),
                                    ReadFontKey(FDevice, ini, sec, "TITLENAME", "宋体"),
                                    QString::number(ReadSizeKey(ini, sec, "TITLESIZE")),
                                    ReadFontKey(FDevice, ini, sec, "TITLENAME2", "黑体"),
                                    QString::number(ReadSizeKey(ini, sec, "TITLESIZE2"))}
                            .join(QChar(0));
    if (key == FTitleBands.Key) {
        th = FTitleBands.Th;
        t2h = FTitleBands.T2h;
        if (sizes)
            std::copy(std::begin(FTitleBands.Sizes), std::end(FTitleBands.Sizes), sizes);
        return;
    }
    // A title that does not fit its band on one line at its size takes two
    // lines; the band grows to hold them.
    auto band = [&](const QString& text, const char* nameKey, const char* def, const char* sizeKey, double k,
                    int least, int* drawn) {
        font->SetName(ReadFontKey(FDevice, ini, sec, nameKey, def));
        font->SetHeight(-RoundEven(TextHi * k * ReadSizeKey(ini, sec, sizeKey) / 100));
        font->SetStyle(fsBold);
        const int h = std::abs(font->Height());
        *drawn = h;
        const int ppi = std::max(1, font->PixelsPerInch());
        TCanvas* canvas = FDevice->GetCanvas();
        auto lines = [&](int size) {
            font->SetHeight(-size);
            return TPrintDeviceBase::SplitTextLines(
                       text, TitleWidth() - 2 * TPrintDeviceBase::TextMarginH(size, ppi), true,
                       [&](const QString& t) { return FDevice->TextWidth(t); },
                       [&](const QString& t, std::vector<int>& w) { canvas->CharWidths(t, w); })
                .size();
        };
        if (lines(h) <= 1)
            return least;
        // The largest size, not below the floor, that holds it in n lines.
        const int floor = TPrintDeviceBase::MinFitSize(h);
        auto largest = [&](qsizetype n) {
            int lo = floor, hi = h, size = 0;
            while (lo <= hi) {
                const int mid = (lo + hi) / 2;
                if (lines(mid) <= n) {
                    size = mid;
                    lo = mid + 1;
                } else {
                    hi = mid - 1;
                }
            }
            return size;
        };
        // One line, smaller, where the floor allows; else two lines.
        if (const int one = largest(1); one > 0) {
            *drawn = one;
            return least;
        }
        const int two = largest(2);
        const int size = std::max(two, floor);
        // Not even two lines at the floor: the two lines that fit are drawn, cut.
        *drawn = two > 0 ? size : -size;
        // Its lines apart, and apart from the texts above and below: below
        // its last line as much room as between its lines (DrawTitle keeps
        // the margin under the last line out of the box it centres them in),
        // so that it stands clear of the second title.
        return std::max(least, 2 * size + 3 * TPrintDeviceBase::TextLineGap(size) +
                                   TPrintDeviceBase::TextMarginV(size, ppi));
    };
    int drawn[2] = {0, 0};
    th = band(title, "TITLENAME", "宋体", "TITLESIZE", 2.5, th, &drawn[0]);
    if (!title2.isEmpty())
        t2h = band(title2, "TITLENAME2", "黑体", "TITLESIZE2", 1.75, t2h, &drawn[1]);
    if (sizes) {
        sizes[0] = drawn[0];
        sizes[1] = drawn[1];
    }
    FTitleBands = {key, th, t2h, {drawn[0], drawn[1]}};
    font->SetName(oldName);
    font->SetStyle(oldStyle);
    font->SetHeight(oldHeight);
}

void TPrintTable::GrowHeadCells()
{
    auto* dev = dynamic_cast<TPrintDeviceBase*>(FDevice);
    if (!dev || Designing || Cells.empty())
        return;
    TFont* font = FDevice->GetFont();
    const QString oldName = font->Name();
    const int oldHeight = font->Height();
    TIniFile ini(PageSettingsFileName());
    const QString sec = PageSectionName(PageTypeNum);
    // The face and size DrawHeaderCells and each cell draw with.
    const int height = -RoundEven(TextHi * ReadSizeKey(ini, sec, "HEADSIZE") / 100);
    const QString face = FontName.isEmpty() ? oldName : ReadFontKey(FDevice, ini, sec, "HEADNAME", "宋体");
    std::vector<int> need(Cells.size(), 0);
    for (size_t i = 0; i < Cells.size(); ++i) {
        const TTableCell& c = *Cells[i];
        const QString text = TransPageText(c.ftext);
        if (!c.Visible || text.isEmpty() || c.width <= 1 || c.height <= 0)
            continue;
        font->SetName(c.FontName.isEmpty() ? face : c.FontName);
        font->SetHeight(height * c.FontSize / 4);
        need[i] = WholeTextHeight(dev, text, c.width, c.Align, c.height);
    }
    font->SetName(oldName);
    font->SetHeight(oldHeight);
    // Heights only grow, so a cell that holds its text keeps holding it:
    // each round gives one more cell its height.
    for (size_t round = 0; round < Cells.size(); ++round) {
        size_t k = 0;
        while (k < Cells.size() && need[k] <= Cells[k]->height)
            ++k;
        if (k == Cells.size())
            break;
        const int edge = Cells[k]->top + Cells[k]->height, d = need[k] - Cells[k]->height;
        for (auto& c : Cells) {
            if (c->top >= edge)
                c->top += d;
            else if (c->top + c->height >= edge)
                c->height += d;
        }
    }
}

QString TPrintTable::TitleTwoLines(const QString& text, int size)
{
    TFont* font = FDevice->GetFont();
    const int ppi = std::max(1, font->PixelsPerInch());
    TCanvas* canvas = FDevice->GetCanvas();
    const int room = TitleWidth() - 2 * TPrintDeviceBase::TextMarginH(size, ppi);
    const int height = font->Height();
    font->SetHeight(-size);
    std::vector<int> w;
    canvas->CharWidths(text, w);
    // As many characters from `from` as fit in limit, whole and never half a pair.
    auto take = [&](qsizetype from, int limit) {
        qsizetype i = from;
        int sum = 0;
        while (i < text.size() && size_t(i) < w.size() && sum + w[size_t(i)] <= limit)
            sum += w[size_t(i++)];
        if (i < text.size() && i > from && text.at(i).isLowSurrogate())
            --i;
        return i;
    };
    auto chopped = [](QString& line) { line.chop(line.size() >= 2 && line.at(line.size() - 1).isLowSurrogate() ? 2 : 1); };
    const QString ellipsis(QChar(0x2026));
    const qsizetype end1 = take(0, room);
    QString first = text.left(end1);
    while (!first.isEmpty() && FDevice->TextWidth(first) > room)
        chopped(first);
    QString second = text.mid(first.size(), take(first.size(), room) - first.size());
    while (!second.isEmpty() && FDevice->TextWidth(second + ellipsis) > room)
        chopped(second);
    font->SetHeight(height);
    return first + QLatin1Char('$') + second + ellipsis;
}

int TPrintTable::DrawTitle(int top)
{
    if (FExcelNoPaged && !FIsPrintfirst) {
        TitleEndRow = top;
        return top;
    }
    DrawTextBox(FDevice, QString(), 0, top, 0, 0, ftLeft, ftCenter, false, false);
    TFont* font = FDevice->GetFont();
    const QString sec = PageSectionName(PageTypeNum);
    TIniFile ini(PageSettingsFileName());
    int y = top;
    if (!title.isEmpty()) {
        QStringList left, right;
        const int n = SplitTopTexts(left, right);
        int th = 0, t2h = 0, sizes[2] = {0, 0};
        TitleBands(th, t2h, sizes);
        const int lh = RoundEven(1.25 * TextHi);
        const QString oldName = font->Name();
        const TFontStyles oldStyle = font->Style();
        // A title has no rules around it: the room a boxed text keeps above
        // and below lies outside its band.
        auto drawTitle = [&](const QString& text, int at, int band, int size, bool twoLines) {
            // At the size its band was made for (its own, or two lines' worth).
            if (size != 0)
                font->SetHeight(-std::abs(size));
            const int mv = TPrintDeviceBase::TextMarginV(std::abs(font->Height()), font->PixelsPerInch());
            // Too long for two lines at its floor: the two lines that fit at
            // the floor, the second ending in "…", said once like cut cells.
            const QString shown = size < 0 ? TitleTwoLines(text, std::abs(size)) : text;
            if (shown != text)
                if (auto* dev = dynamic_cast<TPrintDeviceBase*>(FDevice))
                    dev->NoteCutText(text);
            DrawTextBox(FDevice, shown, 0, at - mv, TitleWidth(), band + (twoLines ? mv : 2 * mv), ftMid, ftCenter, true,
                        false);
        };
        font->SetName(ReadFontKey(FDevice, ini, sec, "TITLENAME", "宋体"));
        font->SetHeight(-RoundEven(TextHi * 2.5 * ReadSizeKey(ini, sec, "TITLESIZE") / 100));
        font->SetStyle(fsBold);
        drawTitle(title, y, th, sizes[0], th > RoundEven(2.75 * TextHi));
        Titlerect[0] = Grown(PageLeft(), PageTop() + y, TitleWidth(), th);
        if (!title2.isEmpty()) {
            font->SetName(ReadFontKey(FDevice, ini, sec, "TITLENAME2", "黑体"));
            font->SetHeight(-RoundEven(TextHi * 1.75 * ReadSizeKey(ini, sec, "TITLESIZE2") / 100));
            font->SetStyle(fsBold);
            drawTitle(title2, y + th, t2h, sizes[1], t2h > RoundEven(1.75 * TextHi));
        }
        font->SetStyle(oldStyle);
        font->SetName(oldName);
        const int before = -RoundEven(TextHi);
        font->SetHeight(before);
        y = top + th + t2h;
        // Without fields the texts stand at the table's two ends.
        const int lw = Fields.empty() ? Tablewidth : Fields.front()->Width;
        const int rl = Fields.empty() ? 0 : Fields.back()->Left;
        const int rw = Fields.empty() ? Tablewidth : Fields.back()->Width;
        const int L = int(left.size()), R = int(right.size());
        // The last line stands on the table's top rule: it keeps the room a
        // cell's last line keeps from its bottom rule (a fifth of its size,
        // its ink 0.5 pt clear), the texts raised alike where their bands
        // leave less. A workbook's rows stay on the bands.
        int up = 0;
        auto* dev = dynamic_cast<TPrintDeviceBase*>(FDevice);
        if (dev && FDevice->GetDeviceName() != QLatin1String("Excel")) {
            const int h = std::abs(before);
            TPrintDeviceBase::TInk ink;
            for (const QStringList* side : {&left, &right})
                if (!side->isEmpty())
                    ink.Below = std::max(ink.Below, dev->InkBeyondEm(side->back()).Below);
            up = std::max(0, TPrintDeviceBase::InkMarginBottom(ink, h, std::max(1, font->PixelsPerInch())) - (lh - h) / 2);
        }
        for (int k = 0; k < L; ++k)
            DrawTextBox(FDevice, left.at(k), 0, y + lh * (n + k - L) - up, lw, lh, ftLeft, ftCenter, false, false);
        for (int k = 0; k < R; ++k)
            DrawTextBox(FDevice, right.at(k), rl, y + lh * (n + k - R) - up, rw, lh, ftRight, ftCenter, false, false);
        Titlerect[1] = Grown(PageLeft(), PageTop() + y, lw, lh * n);
        Titlerect[2] = Grown(PageLeft() + rl, PageTop() + y, rw, lh * n);
        y += lh * n;
        font->SetHeight(before);
    }
    const int hs = ReadSizeKey(ini, sec, "HEADSIZE");
    const QString hn = ReadFontKey(FDevice, ini, sec, "HEADNAME", "宋体");
    for (auto& c : Cells)
        c->text = TransPageText(c->ftext);
    HeaderCellsTop = y;
    DrawHeaderCells(y, Cells, true, hn, hs);
    if (!title.isEmpty() && DrawEage && !Cells.empty()) {
        int fTop = FPageHeight, fBottom = 0;
        for (auto& c : Cells) {
            if (!c->Visible)
                continue;
            fTop = std::min(fTop, c->top + y);
            fBottom = std::max(fBottom, c->top + c->height + y);
        }
        if (FHeaderAddHeight > 0)
            fTop += RoundEven(TextHi * FHeaderAddHeight / 4);
        PagePen();
        Line(Tablewidth, fBottom, Tablewidth, fTop);
        Line(Tablewidth, fTop, 0, fTop);
        Line(0, fTop, 0, fBottom);
        Line(0, fBottom, Tablewidth, fBottom);
    }
    return top + TitleHi();
}

// ---------------------------------------------------------------- body

int TPrintTable::PrintRec(int top, int n)
{
    FDrawingRec = n;
    const auto drawn = qScopeGuard([this] {
        FDrawingRec = 0;
        FPieceFrom = 0;
        FPieceTo = -1;
    });
    const int own = TotalRecCount - int(FAddLines.size());
    if (n <= own)
        return PrintLine(top, n);
    const int k = n - own - 1;
    if (k < 0 || k >= int(FAddLines.size()))
        return top;
    const QStringList& line = FAddLines[size_t(k)];
    const QString ctrl = FAddLinesCtrl.value(k);
    if (FOutExcel) {
        // Borders an added line asks for land after the page's frame.
        if (line.size() > FieldCount())
            return top;
        FOutExcel->SetCacheSetBoard(true);
        struct TUncache {
            TOutToExcelBase* x;
            ~TUncache() { x->SetCacheSetBoard(false); }
        } uncache{FOutExcel};
        if (line.size() == FieldCount())
            return DrawRecLine(top, line, !(FAddStatus[size_t(k)] & 1), ctrl);
        return DrawTextAcrossExcel(top, line.value(0));
    }
    if (line.size() == FieldCount())
        return DrawRecLine(top, line, !(FAddStatus[size_t(k)] & 1), ctrl);
    if (line.size() > FieldCount())
        return top;
    DrawTextBox(FDevice, line.value(0), 0, top, Tablewidth, LineHi, ftMid, ftCenter, true, false);
    PagePen();
    Line(0, top, 0, top + LineHi);
    Line(Tablewidth, top, Tablewidth, top + LineHi);
    if (!ctrl.startsWith(QLatin1Char('N')))
        Line(0, top, Tablewidth, top);
    return top + LineHi;
}

int TPrintTable::DrawStrings(int top, const QStringList& str, bool DrawBottom)
{
    return DrawRecLine(top, str, DrawBottom, QString());
}

int TPrintTable::DrawRecLine(int top, const QStringList& str, bool DrawBottom, const QString& ctrl)
{
    const std::vector<TRowPiece>* pieces = FDrawingPiece || FDrawingRec <= 0 ? nullptr : RowPieces(FDrawingRec);
    if (!pieces || size_t(FDrawingRec) >= FKeptHeights.size() || FKeptHeights[size_t(FDrawingRec)].Texts != str)
        return DrawStringsEx(top, str, DrawBottom, ctrl);
    FDrawingPiece = true;
    const auto drawn = qScopeGuard([this] { FDrawingPiece = false; });
    const int to = FPieceTo < 0 ? int(pieces->size()) : std::min(FPieceTo, int(pieces->size()));
    for (int p = FPieceFrom; p < to; ++p)
        top = DrawStringsEx(top, (*pieces)[size_t(p)].Texts, DrawBottom, ctrl);
    return top;
}

int TPrintTable::DrawStringsEx(int top, const QStringList& str, bool DrawBottom, const QString& ctrl)
{
    if (FOutExcel)
        return DrawStringsExcel(top, str, DrawBottom);
    PagePen();
    const int h = DrawnLineHeight(str);
    auto* textDevice = dynamic_cast<TPrintDeviceBase*>(FDevice);
    const auto noColumn = qScopeGuard([textDevice] {
        if (textDevice)
            textDevice->SetTextColumn(QString());
    });
    for (int i = 0; i < FieldCount(); ++i) {
        const QString t = str.value(i);
        if (!Fields[size_t(i)]->Visible || IsMergeMark(t))
            continue;
        if (textDevice)
            textDevice->SetTextColumn(FieldTitle(size_t(i)));
        TDataField g = MergeField(i, str);
        if (t.contains(QLatin1Char('$')) || t.contains(QLatin1Char('\n'))) {
            // Each part in its band, a rule between them.
            const QStringList parts = BreakParts(t);
            const std::vector<int> bands = PartBands(parts, g, h);
            int y = top;
            for (qsizetype k = 0; k < parts.size(); ++k)
                y = DrawFieldText(&g, bands[size_t(k)], y, parts.at(k));
            if (!CtrlIsN(ctrl, i)) {
                PagePen();
                y = top;
                for (qsizetype k = 0; k + 1 < parts.size(); ++k) {
                    y += bands[size_t(k)];
                    Line(g.Left, y, g.Left + g.Width, y);
                }
            }
        } else {
            DrawFieldText(&g, h, top, t);
        }
        if (!CtrlIsN(ctrl, i)) {
            PagePen();
            Line(g.Left, top, g.Left + g.Width, top);
        }
    }
    DrawRowFrame(top, h, false);
    return top + h;
}

int TPrintTable::DrawFieldText(TDataField* field, int height, int top, const QString& text)
{
    DrawTextBox(FDevice, text, field->Left, top, field->Width, height, field->Align, ftCenter, true, false);
    return top + height;
}

void TPrintTable::DrawFieldTextSplit(IPrintDevice* device, TDataField* field, int top, int height,
                                     const QString& text)
{
    SetPenPixels(device, TablePenPixels(device));
    const QStringList parts = BreakParts(text);
    if (parts.size() < 2) {
        DrawTextBox(device, text, field->Left, top, field->Width, height, field->Align, ftCenter, true, false);
        return;
    }
    const std::vector<int> bands = PartBands(parts, *field, height);
    int y = top;
    for (qsizetype k = 0; k < parts.size(); ++k) {
        DrawTextBox(device, parts.at(k), field->Left, y, field->Width, bands[size_t(k)], field->Align, ftCenter, true,
                    false);
        y += bands[size_t(k)];
    }
    y = top;
    for (qsizetype k = 0; k + 1 < parts.size(); ++k) {
        y += bands[size_t(k)];
        device->MoveTo(PageLeft() + field->Left, PageTop() + y);
        device->LineTo(PageLeft() + field->Left + field->Width, PageTop() + y);
    }
}

void TPrintTable::DrawRowFrame(int top, int h, bool topLine)
{
    if (FOutExcel) {
        FOutExcel->SetRowHeights(top, ExcelHeight(h));
        return;
    }
    PagePen();
    Line(0, top, 0, top + h);
    Line(Tablewidth, top, Tablewidth, top + h);
    if (topLine)
        Line(0, top, Tablewidth, top);
    for (auto& f : Fields) {
        if (f->Visible && !f->Merged)
            Line(f->Left, top, f->Left, top + h);
    }
}

int TPrintTable::DrawEnd(int top, const QString& s, const QString& s1)
{
    if (FOutExcel)
        return DrawEndExcel(top, s, s1);
    if (FExcelNoPaged && PageNum != PageCount)
        return top;
    PagePen();
    Line(0, top, Tablewidth, top);
    const int fh = std::abs(FDevice->GetFont()->Height());
    const int lh = fh + fh / 4;
    QString a = s, b = s1;
    a.replace(QLatin1String("\r\n"), QLatin1String("$"));
    b.replace(QLatin1String("\r\n"), QLatin1String("$"));
    const int lw = Fields.empty() ? Tablewidth : Fields.front()->Width;
    const int rl = Fields.empty() ? 0 : Fields.back()->Left;
    const int rw = Fields.empty() ? Tablewidth : Fields.back()->Width;
    int d = 0;
    const QStringList leftLines = a.isEmpty() ? QStringList() : a.split(QLatin1Char('$'));
    if (!a.isEmpty()) {
        const QStringList& lines = leftLines;
        for (qsizetype k = 0; k < lines.size(); ++k)
            DrawTextBox(FDevice, lines.at(k), 0, top + lh / 5 + int(k) * lh, lw, lh, ftLeft, ftCenter, false, false);
        d = std::max(d, lh / 5 + lh * int(lines.size()));
        Titlerect[3] = Grown(PageLeft(), PageTop() + top + lh / 5, lw, lh * int(lines.size()));
    }
    if (!b.isEmpty()) {
        const QStringList lines = b.split(QLatin1Char('$'));
        // Where its lines are drawn: the designer finds the text there.
        int x0 = rl, x1 = rl + rw;
        for (qsizetype k = 0; k < lines.size(); ++k) {
            // Set to the right of the last column, a text wider than the
            // table left of that column's right edge would run into the page's
            // margin (or past the paper), or over the left text on its line:
            // it starts at the table's left edge, or half an em after the
            // left text where the printable width holds it there.
            const int wide = FDevice->TextWidth(lines.at(k)) + fh / 4;
            const int from = k < leftLines.size() && !leftLines.at(k).isEmpty()
                                 ? FDevice->TextWidth(leftLines.at(k)) + fh / 2
                                 : 0;
            if (wide > rl + rw - from && from + wide <= std::max(FPageWidth, rl + rw)) {
                DrawTextBox(FDevice, lines.at(k), from, top + lh / 5 + int(k) * lh, wide, lh, ftLeft, ftCenter, false, false);
                x0 = std::min(x0, from);
                x1 = std::max(x1, from + wide);
            } else {
                DrawTextBox(FDevice, lines.at(k), rl, top + lh / 5 + int(k) * lh, rw, lh, ftRight, ftCenter, false, false);
                x0 = std::min(x0, rl + rw - wide);
            }
        }
        d = std::max(d, lh / 5 + lh * int(lines.size()));
        Titlerect[4] = Grown(PageLeft() + x0, PageTop() + top + lh / 5, x1 - x0, lh * int(lines.size()));
    }
    DrawHeaderCells(top + d, FAddCells, false, QString(), 100);
    return top + LineHi;
}

// ---------------------------------------------------------------- Excel output

double TPrintTable::ExcelWidth(int Width) const
{
    return TextWid > 0 ? Width * 2.1 / TextWid * FExcelXRate / 100 : 0;
}

double TPrintTable::ExcelHeight(int Height) const
{
    return TextHi > 0 ? Height * 13.5 / TextHi * FExcelYRate / 100 : 0;
}

TPrintRunResult TPrintTable::PrintExcel(TPrintRange PrintRange, int FromPage, int ToPage, TOutToExcelBase* Excel)
{
    std::unique_ptr<TOutToExcelXLSRW2> own;
    std::unique_ptr<TRunPrintDlg> dlg;
    TPrintRunResult result = prrDone;
    QString error;
    try {
        // The layout is that of the program's print device unless one is bound.
        if (!FDevice || PageStarts.empty())
            PageCount = FDevice ? ScanTable() : GetTotalPages();
        if (!FDevice)
            throw Exception(S("没有打印设备"));
        if (!Excel) {
            QString name = Head.Name;
            // The writer makes workbooks of the newer form only.
            if (name.endsWith(QLatin1String(".xls"), Qt::CaseInsensitive)) {
                TLogUtils::Info(QString(), QStringLiteral("TPrintTable.PrintExcel"),
                                QStringLiteral("%1 is written as %1x").arg(name));
                name += QLatin1Char('x');
            }
            if (name.isEmpty())
                throw Exception(S("没有指定Excel文件名"));
            own = std::make_unique<TOutToExcelXLSRW2>(name);
            own->SetCacheSetBoard(false);
            Excel = own.get();
        }
        FOutExcel = Excel;
        // Each run takes the column positions of its own first header block.
        SaveXAixeList.clear();
        FExcelSheet.clear();
        FExcelSheetRows.clear();
        ExcelRow = 1;
        ExcelCol = 2;
        if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            dlg = std::make_unique<TRunPrintDlg>();
        SetupExcelSheet();
        if (dlg) {
            dlg->SetName(title);
            dlg->SetPageCount(PageCount);
            dlg->SetPageNum(1);
            dlg->show();
        }
        FIsPrintfirst = true;
        // The window is kept live a few times a second, not at every page.
        QElapsedTimer live;
        live.start();
        for (int i = 1; i <= PageCount; ++i) {
            const bool look = dlg && (i == 1 || live.elapsed() >= 50);
            if (look) {
                live.restart();
                QCoreApplication::processEvents();
            }
            if (dlg && !dlg->isVisible()) {
                result = prrCancelled;
                break;
            }
            if (PrintRange != prAllPages && (i < FromPage || i > ToPage))
                continue;
            if (look)
                dlg->SetPageNum(i);
            const int n = std::max(i - 1 < int(SubPageNums.size()) ? SubPageNums[size_t(i - 1)] : 1, 1);
            IsPrintLast = i == PageCount;
            BeginExcelSheet(i);
            for (int j = 1; j <= n; ++j) {
                PrintPageExcel(ExcelRow, i, j);
                if (!FExcelNoPaged)
                    Excel->SetPageBreak(ExcelRow, ExcelCol);
            }
            FIsPrintfirst = false;
        }
    } catch (const Exception& e) {
        error = e.Message();
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    }
    dlg.reset();
    FOutExcel = nullptr;
    // The layouts the pages were laid out with are done with: the save of a
    // long bill's workbook takes their room.
    if (auto* dev = dynamic_cast<TPrintDeviceBase*>(FDevice))
        dev->ClearTextFits();
    // A failed run leaves the file as it was; a finished or stopped one is saved.
    if (own && error.isNull()) {
        const TOutputStatus st = own->Finish();
        if (!st.Ok)
            error = st.Reason;
    }
    if (!error.isNull()) {
        TLogUtils::Error(QString(), QStringLiteral("TPrintTable.PrintExcel"), QStringLiteral("%1: %2").arg(title, error));
        PromptMessageBox(S("打印错：") + error, S("提示"), MB_OK | MB_ICONERROR);
        return prrFailed;
    }
    return result;
}

void TPrintTable::SetupExcelSheet()
{
    FFieldCnt = 0;
    for (auto& f : Fields) {
        if (!f->Visible)
            continue;
        FOutExcel->SetColAlign(ExcelCol + FFieldCnt, f->Align);
        ++FFieldCnt;
    }
    FEndCol = ExcelCol + FFieldCnt - 1;
    FOutExcel->SetColWidths(ExcelCol - 1, 1.0);
    const double k = 72.0 / FDevice->GetCanvas()->Font().PixelsPerInch();
    FOutExcel->InitPageSetup(FPageOri, RoundEven(PageLeft() * k), RoundEven(FPageRight * k), RoundEven(PageTop() * k),
                             RoundEven(FPageBottom * k), RoundEven(FPageRate * 75 * FExcelPageRate / 10000));
    // The page laid out on is the paper, so that each page's rows print on one sheet.
    const double mm = 25.4 / FDevice->GetCanvas()->Font().PixelsPerInch();
    FOutExcel->SetPaper(FDevice->GetPageWidth() * mm, FDevice->GetPageHeight() * mm);
}

void TPrintTable::BeginExcelSheet(int page)
{
    // A page that names a sheet starts that sheet, as it does on a device;
    // the first page names the sheet the workbook starts with.
    const QString name = page - 1 < int(PageSheetNames.size()) ? PageSheetNames[size_t(page - 1)] : QString();
    if (name.isEmpty() || name == FExcelSheet)
        return;
    if (!IsValidSheetName(name)) {
        TLogUtils::Warn(QString(), QStringLiteral("TPrintTable.PrintExcel"), QStringLiteral("no sheet named %1").arg(name));
        return;
    }
    if (FExcelSheet.isEmpty() && ExcelRow == 1) {
        FOutExcel->SetSheetName(0, name);
        FExcelSheet = name;
        return;
    }
    FExcelSheetRows[FExcelSheet] = ExcelRow;
    const auto seen = FExcelSheetRows.find(name);
    if (seen == FExcelSheetRows.end())
        FOutExcel->AddSheet(name);
    FOutExcel->SelectSheet(name);
    FExcelSheet = name;
    ExcelRow = seen == FExcelSheetRows.end() ? 1 : seen->second;
    TitleEndRow = -1;
    SetupExcelSheet();
    // The title block goes on top of every sheet, also when pages are not kept apart.
    FIsPrintfirst = true;
}

void TPrintTable::PrintPageExcel(int top, int page, int subpage)
{
    PageNum = page;
    SubPageNum = subpage;
    if (page < 1 || page > PageCount || page >= int(PageStarts.size()))
        return;
    // Titles cut to fit are counted with their page, as on a printed page,
    // and a row's texts with their row.
    auto* textDevice = dynamic_cast<TPrintDeviceBase*>(FDevice);
    if (textDevice)
        textDevice->SetTextPlace(page, 0);
    int first, last, fromPiece, toPiece;
    PageSpan(page, first, last, fromPiece, toPiece);
    if (SetSubPage(page, subpage))
        SizeTitle();
    int y = PrintPageHeader(top, page);
    ExcelRow = y;
    if (Fields.empty())
        return;
    LineNumInPage = 0;
    GotoNum(first);
    for (int n = first; n <= last; ++n) {
        ++LineNumInPage;
        if (textDevice)
            textDevice->SetTextPlace(page, n);
        FPieceFrom = n == first ? fromPiece : 0;
        FPieceTo = n == last ? toPiece : -1;
        y = PrintRec(y, n);
        Next();
    }
    if (textDevice)
        textDevice->SetTextPlace(page, 0);
    TIniFile ini(PageSettingsFileName());
    if (AutoMy && ini.ReadString(PageSectionName(PageTypeNum), QStringLiteral("BGMY"), QString()) == QLatin1String("1")) {
        for (int k = 0; k < PageMyLines[size_t(page - 1)]; ++k)
            DrawRowFrame(y++, LineHi, DrawBgMyBottom);
    }
    if (botb2.isEmpty())
        botb2 = SysBtJz;
    y = PrintPageTotals(y, page);
    DrawEnd(y, TransPageText(FBotDef1.isEmpty() ? botb1 : FBotDef1), TransPageText(FBotDef2.isEmpty() ? botb2 : FBotDef2));
}

int TPrintTable::DrawTitleExcel(int top, const QString& ts, const QString& ts1)
{
    if (FExcelNoPaged && !FIsPrintfirst)
        return top;
    const QString sec = PageSectionName(PageTypeNum);
    TIniFile ini(PageSettingsFileName());
    const QString face = ini.ReadString(sec, QStringLiteral("TITLENAME"), QString());
    const int size = ReadSizeKey(ini, sec, "TITLESIZE");
    for (auto& c : Cells)
        c->text = TransPageText(c->ftext);
    int r;
    if (!title.isEmpty()) {
        // As on the printed page: the title, the second title, the top texts
        // line by line (a "$" breaks them), then the header cells.
        QStringList left, right;
        const int n = std::max(SplitTopTexts(left, right), 1);
        const int topRow = title2.isEmpty() ? top + 1 : top + 2;
        r = DrawCellsExcel(topRow + 1, Cells);
        auto putTitle = [&](int row, const QString& text, const QString& font, double points, double rowPt) {
            const TSheetTitle t = SheetTitle(text, points);
            if (t.Cut)
                if (auto* dev = dynamic_cast<TPrintDeviceBase*>(FDevice))
                    dev->NoteCutText(text);
            FOutExcel->SetMergeCell(row, ExcelCol, row, FEndCol);
            FOutExcel->SetRowHeights(row, t.Lines > 1 ? std::max(rowPt, t.Lines * t.Size * SheetLineStep) : rowPt);
            FOutExcel->SetCellFont(row, ExcelCol, font, t.Size / 12, true, uint32_t(xlHAlignCenter), 0);
            FOutExcel->PutStr(row, ExcelCol, t.Text, t.Lines > 1, 0, 0);
        };
        putTitle(top, title, face, size * 24.0 / 100, ExcelHeight(LineHi) * 2);
        if (!title2.isEmpty())
            putTitle(top + 1, title2, ini.ReadString(sec, QStringLiteral("TITLENAME2"), QString()),
                     ReadSizeKey(ini, sec, "TITLESIZE2") * 16.8 / 100, ExcelHeight(RoundEven(1.75 * TextHi)));
        // The shorter block sits at the bottom, as printed.
        auto block = [n](const QStringList& lines) {
            QStringList l = lines;
            while (l.size() < n)
                l.prepend(QString());
            return l.join(QLatin1String("\r\n"));
        };
        const bool split = ts.contains(QLatin1Char('$')) || ts1.contains(QLatin1Char('$')) || n > 1;
        const QString a = split ? block(left) : ts, b = split ? block(right) : ts1;
        FOutExcel->SetRowHeights(topRow, ExcelHeight(RoundEven(1.25 * TextHi)) * n);
        if (n > 1 && FEndCol > ExcelCol) {
            // Lines of a cell show only when it wraps: each block gets half the
            // table's width, so that a narrow first or last column does not break them.
            const int mid = ExcelCol + (FEndCol - ExcelCol) / 2;
            FOutExcel->SetMergeCell(topRow, ExcelCol, topRow, mid);
            FOutExcel->SetMergeCell(topRow, mid + 1, topRow, FEndCol);
            FOutExcel->SetCellAlign(topRow, mid + 1, uint32_t(xlHAlignRight), uint32_t(xlVAlignBottom));
            FOutExcel->PutStr(topRow, ExcelCol, a, true, uint32_t(xlHAlignLeft), uint32_t(xlVAlignBottom));
            FOutExcel->PutStr(topRow, mid + 1, b, true, uint32_t(xlHAlignRight), uint32_t(xlVAlignBottom));
        } else {
            FOutExcel->PutStr(topRow, ExcelCol, a, false, uint32_t(xlHAlignLeft), 0);
            FOutExcel->PutStr(topRow, FEndCol, b, false, uint32_t(xlHAlignRight), 0);
        }
    } else {
        r = DrawCellsExcel(top, Cells);
    }
    TitleEndRow = r;
    return r;
}

int TPrintTable::DrawCellsExcel(int top, std::vector<std::unique_ptr<TTableCell>>& CellList)
{
    std::vector<int> ys, xs;
    for (auto& c : CellList) {
        if (!c->Visible)
            continue;
        ys.push_back(c->top);
        ys.push_back(c->top + c->height);
        xs.push_back(c->left);
        xs.push_back(c->left + c->width);
    }
    ys = Edges(std::move(ys));
    if (SaveXAixeList.empty())
        SaveXAixeList = Edges(std::move(xs));
    FXAixeList = &SaveXAixeList;
    struct TUnset {
        const std::vector<int>*& p;
        ~TUnset() { p = nullptr; }
    } unset{FXAixeList};
    const std::vector<int>& X = SaveXAixeList;
    for (size_t i = 1; i < X.size(); ++i)
        FOutExcel->SetColWidths(ExcelCol + int(i) - 1, ExcelWidth(X[i] - X[i - 1]));
    for (size_t i = 1; i < ys.size(); ++i)
        FOutExcel->SetRowHeights(top + int(i) - 1, ExcelHeight(ys[i] - ys[i - 1]));
    for (auto& c : CellList) {
        if (c->Visible)
            DrawCellExcel(X, ys, top, c.get());
    }
    // No block at all leaves the last column the fields gave.
    if (!X.empty())
        FEndCol = ExcelCol + std::max(int(X.size()) - 2, 0);
    const int r = top + std::max(int(ys.size()) - 1, 0);
    ExcelRow = r;
    return r;
}

namespace {

// The interval of the edge list the extent lo..hi starts in and the one it
// ends in; false when either is missing.
bool SpanOnEdges(const std::vector<int>& v, int lo, int hi, int& a, int& b)
{
    const int n = int(v.size());
    a = b = -1;
    for (int i = 0; i + 1 < n; ++i)
        if (v[size_t(i)] <= lo)
            a = i;
    for (int i = 0; i + 1 < n; ++i)
        if (v[size_t(i + 1)] >= hi) {
            b = i;
            break;
        }
    return a >= 0 && b >= 0;
}

}  // namespace

TRect TPrintTable::GetCellRange(const std::vector<int>& XList, const std::vector<int>& YList, int top, TTableCell* cell)
{
    int c1, c2, r1, r2;
    if (!SpanOnEdges(XList, cell->left, cell->left + cell->width, c1, c2) ||
        !SpanOnEdges(YList, cell->top, cell->top + cell->height, r1, r2))
        return TRect{-1, -1, -1, -1};
    return TRect{ExcelCol + c1, top + r1, ExcelCol + c2, top + r2};
}

void TPrintTable::DrawCellExcel(const std::vector<int>& XList, const std::vector<int>& YList, int top, TTableCell* cell)
{
    const TRect r = GetCellRange(XList, YList, top, cell);
    if (r.Left < 0)
        return;
    FOutExcel->SetMergeCell(r.Top, r.Left, r.Bottom, r.Right);
    FOutExcel->SetRangeBorder(r.Top, r.Left, r.Bottom, r.Right, cell->bdtTop, cell->bdtLeft, cell->bdtBottom,
                              cell->bdtRight, btNone, btNone);
    FOutExcel->SetCellFont(r.Top, r.Left, cell->FontName, cell->FontSize / 4.0, false, HCode(cell->Align),
                           uint32_t(xlVAlignCenter));
    QString text = cell->text;
    text.replace(QLatin1Char('$'), QLatin1String("\r\n"));
    FOutExcel->PutStr(r.Top, r.Left, text, true, 0, 0);
}

double TPrintTable::FitSheetWidth(const QString& text, double size)
{
    double width = 0;
    for (int c = ExcelCol; c <= FEndCol; ++c)
        width += ColPoints(FOutExcel->GetColWidths(c));
    double widest = 0;
    for (const QString& line : QString(text).replace(QLatin1Char('$'), QLatin1String("\r\n")).split(QLatin1String("\r\n")))
        widest = std::max(widest, TextEms(line));
    const double room = width - SheetCellMargin;
    // As on the page: a title wider than the table is set smaller, in proportion.
    return widest * size > room && widest > 0 && room > 0 ? room / widest : size;
}

TPrintTable::TSheetTitle TPrintTable::SheetTitle(const QString& text, double size)
{
    const double one = FitSheetWidth(text, size);
    const double floor = size * 0.6;
    if (one >= floor - 1e-9)
        return {one, text, 1, false};
    double width = 0;
    for (int c = ExcelCol; c <= FEndCol; ++c)
        width += ColPoints(FOutExcel->GetColWidths(c));
    const double room = width - SheetCellMargin;
    const QString t = QString(text).replace(QLatin1Char('$'), QLatin1String("\r\n"));
    for (double s = size; s > floor; s -= 0.5)
        if (SheetLines(t, s, room) <= 2)
            return {s, t, 2, false};
    if (SheetLines(t, floor, room) <= 2)
        return {floor, t, 2, false};
    // The characters that fit a line of the room at the floor, from `from`.
    const QString flat = QString(text).remove(QLatin1Char('$'));
    const QString ellipsis(QChar(0x2026));
    auto take = [&](qsizetype from, const QString& tail) {
        qsizetype i = from;
        while (i < flat.size() && TextEms(QStringView(flat).mid(from, i + 1 - from)) * floor +
                                          TextEms(tail) * floor <= room)
            ++i;
        if (i < flat.size() && i > from && flat.at(i).isLowSurrogate())
            --i;
        return i;
    };
    const qsizetype end1 = take(0, QString());
    const qsizetype end2 = take(end1, ellipsis);
    return {floor, flat.left(end1) + QLatin1String("\r\n") + flat.mid(end1, end2 - end1) + ellipsis, 2, true};
}

double TPrintTable::SheetCellPoints(int col, int span)
{
    double w = 0;
    for (int c = col; c <= col + span; ++c)
        w += ColPoints(FOutExcel->GetColWidths(c));
    return w - SheetCellMargin;
}

QString TPrintTable::SheetNumberText(const QString& text, int col, int span, double rowPt, double& size, double& needPt,
                                     bool alone)
{
    size = 0;
    if (!TPrintDeviceBase::IsNumberForm(text))
        return text;
    // Set as the page sets a number (NumberSetting), measured in the face a
    // spreadsheet shows it in (the default font as the reader's font matching
    // finds it) at sizes of a tenth of a point down to 60 %, in the column as
    // wide as the reader shows it (its digit is the width unit): one line
    // where it fits, a number cell where it is a number, never wrapped
    // again; else the fewest lines, a text of them.
    double width = -SheetCellMargin;
    for (int c = col; c <= col + span; ++c)
        width += ColPoints(FOutExcel->GetColWidths(c)) * TExcelWorkbook::ReaderDigitPixels() / 7;
    const int top = int(std::lround(SheetFontSize * 10)), floor = int(std::lround(SheetFontSize * 6));
    NumberSetting::TWays ways;
    ways.Count = top - floor + 1;
    const auto pointsOf = [top](int way) { return (top - way) / 10.0; };
    ways.Fits = [&](int way) -> NumberSetting::TFits {
        const double s = pointsOf(way);
        return [s, width](const QString& l) { return TExcelWorkbook::ReaderEms(l) * s <= width; };
    };
    ways.WholeFrom = [&](const QString& t) {
        const double ems = TExcelWorkbook::ReaderEms(t);
        return ems > 0 ? top - int(std::floor(width / ems * 10 + 1e-9)) : 0;
    };
    // Lines made smaller to fit the row the page gives them, before it
    // grows: a row grown only in the workbook shrinks the print of the
    // whole sheet.
    ways.High = [&](const QStringList& lines, int way) {
        return lines.size() < 2 || lines.size() * pointsOf(way) * SheetLineStep <= rowPt;
    };
    NumberSetting::TSet set = NumberSetting::Set(text, ways);
    if (set.Way < 0) {
        // Too low for its fewest lines (the row grows) or a character wider
        // than the column: the lines at the smallest size.
        set.Way = ways.Count - 1;
        set.Lines = NumberSetting::Lines(text, ways.Fits(set.Way));
    }
    size = pointsOf(set.Way);
    if (set.Lines.size() < 2)
        return text;
    // A number alone in its cell, which the workbook holds as a number,
    // stays whole at the smallest size and the reader shrinks it further to
    // its column: lines of it would be a text a sum leaves out.
    double value = 0;
    QString format;
    if (alone && TExcelWorkbook::CellNumber(text, value, format)) {
        size = pointsOf(ways.Count - 1);
        return text;
    }
    needPt = std::max(needPt, set.Lines.size() * size * SheetLineStep);
    return set.Lines.join(QLatin1String("\r\n"));
}

QString TPrintTable::SheetPartsText(const QStringList& lines, int col, int span, double& cap)
{
    cap = SheetFontSize;
    QStringList out;
    for (const QString& line : lines) {
        double size = 0, need = 0;
        out << SheetNumberText(line, col, span, SheetRowLimit, size, need, false);
        if (size > 0)
            cap = std::min(cap, size);
    }
    return out.join(QLatin1String("\r\n"));
}

void TPrintTable::PutSheetCell(int row, const TSheetField& s, const QStringList& lines, int down, double rowPt,
                               uint32_t v, double& needPt)
{
    double lined = 0, cap = SheetFontSize;
    const bool parts = lines.size() > 1;
    const QString t = parts ? SheetPartsText(lines, s.Col, s.Count, cap)
                            : SheetNumberText(lines.value(0), s.Col, s.Count, rowPt, lined, needPt);
    if (s.Count > 0 || down > 0)
        FOutExcel->SetMergeCell(row, s.Col, row + down, s.Col + s.Count);
    if (s.Count > 0) {
        FOutExcel->SetCellAlign(row, s.Col, HCode(s.Align), v);
        FOutExcel->PutStr(row, s.Col, t, false, 0, 0);
        // A merged text keeps the sheet's size; a number over merged columns
        // is sized to them as one in a column is.
        if ((parts || !TPrintDeviceBase::IsNumberForm(lines.value(0))) && cap >= SheetFontSize)
            return;
    } else {
        FOutExcel->PutStr(row, s.Col, t, true, HCode(s.Align), v);
    }
    const double size = lined > 0 ? lined : std::min(cap, FitSheetCell(t, s.Col, rowPt, needPt, s.Count));
    if (size < SheetFontSize)
        FOutExcel->SetCellFont(row, s.Col, QString(), size / 12, false, HCode(s.Align), v);
}

double TPrintTable::FitSheetCell(const QString& text, int col, double rowPt, double& needPt, int span)
{
    const double widthPt = SheetCellPoints(col, span);
    bool grouped = false;
    int decimals = 0;
    if (TExcelWorkbook::NumberShape(text, nullptr, grouped, decimals)) {
        // A number is one line: a wider one would show as "###".
        const double w = TextEms(text) * SheetFontSize;
        return w > widthPt && widthPt > 0 ? SheetFontSize * widthPt / w : SheetFontSize;
    }
    auto need = [&](double s) { return SheetLines(text, s, widthPt) * s * SheetLineStep; };
    // Smaller, down to 60 %, until the lines fit the row; then the row grows.
    double s = SheetFontSize;
    while (s > SheetFontSize * 0.6 && need(s) > rowPt)
        s = std::max(SheetFontSize * 0.6, s - 0.5);
    needPt = std::max(needPt, need(s));
    return s;
}

int TPrintTable::MergeMarksAfter(int i, const QStringList& str, TFieldAlign& align) const
{
    int count = 0;
    for (int j = i + 1; j < FieldCount(); ++j) {
        if (!Fields[size_t(j)]->Visible)
            continue;
        if (!IsMergeMark(str.value(j)))
            break;
        ++count;
        align = MergeMarkAlign(str.value(j));
    }
    return count;
}

std::vector<TPrintTable::TSheetField> TPrintTable::SheetFields(const QStringList& str)
{
    std::vector<TSheetField> out;
    for (int i = 0; i < FieldCount(); ++i) {
        TDataField* f = Fields[size_t(i)].get();
        if (!f->Visible || IsMergeMark(str.value(i)))
            continue;
        TSheetField s{i, 0, 0, f->Align};
        s.Count = MergeMarksAfter(i, str, s.Align);
        int col2 = 0;
        GetFieldColRange(f, s.Col, col2);
        out.push_back(s);
    }
    return out;
}

int TPrintTable::DrawStringsExcel(int top, const QStringList& str, bool DrawBottom)
{
    const int h = DrawnLineHeight(str);
    if (ExcelHeight(h) > SheetRowLimit)
        if (const int next = DrawStringsExcelRows(top, str, DrawBottom, h); next > top)
            return next;
    // The row grows where a cell's lines would not fit it even in a smaller size.
    double rowPt = 0;
    for (const TSheetField& s : SheetFields(str)) {
        // The page splits a cell at "$" and line feeds into lines of their own
        // (most cells have neither and are taken as they are).
        const QString cell = str.value(s.Field);
        const bool parts = cell.contains(QLatin1Char('$')) || cell.contains(QLatin1Char('\n'));
        PutSheetCell(top, s, parts ? BreakParts(cell) : QStringList{cell}, 0, ExcelHeight(h), uint32_t(xlVAlignCenter),
                     rowPt);
        if (!DrawBottom)
            FOutExcel->SetRangeBorder(top, s.Col, top, s.Col, btNone, btNoChange, btNoChange, btNoChange, btNone, btNone);
    }
    // A sheet row holds no more: what it cannot show is said like a shortened text.
    if (std::max(ExcelHeight(h), rowPt) > SheetRowLimit)
        if (auto* textDevice = dynamic_cast<TPrintDeviceBase*>(FDevice)) {
            const auto longest = std::max_element(str.begin(), str.end(), [](const QString& a, const QString& b) {
                return a.size() < b.size();
            });
            if (longest != str.end()) {
                const qsizetype i = longest - str.begin();
                textDevice->SetTextColumn(i < FieldCount() ? FieldTitle(size_t(i)) : QString());
                textDevice->NoteCutText(*longest);
                textDevice->SetTextColumn(QString());
            }
        }
    try {
        FOutExcel->SetRowHeights(top, std::min(std::max(ExcelHeight(h), rowPt), SheetRowLimit));
        FOutExcel->SetRowVAligns(top, uint32_t(xlVAlignCenter));
        FOutExcel->SetRowWrapTexts(top, true);
    } catch (const std::exception&) {
    }
    return top + 1;
}

int TPrintTable::DrawStringsExcelRows(int top, const QStringList& str, bool DrawBottom, int h)
{
    // Each cell's chunks (its parts, and the lines of a part higher than a
    // row may be) in the bands the page gives them, in points.
    struct TSheetCell {
        TSheetField Place;
        std::vector<TCellChunk> Chunks;
        std::vector<double> Start, Band;
    };
    std::vector<TSheetCell> cells;
    size_t most = 0;
    // The most of a row in page pixels.
    const int room = ExcelHeight(1) > 0 ? int(SheetRowLimit / ExcelHeight(1)) : 0;
    for (const TSheetField& s : SheetFields(str)) {
        TSheetCell c{s, CellChunks(str.value(s.Field), MergeField(s.Field, str), room), {}, {}};
        if (c.Chunks.size() > 1) {
            double y = 0;
            for (const int b : ChunkBands(c.Chunks, h)) {
                c.Start.push_back(y);
                c.Band.push_back(ExcelHeight(b));
                y += c.Band.back();
            }
            if (cells.empty() || c.Chunks.size() > cells[most].Chunks.size() || cells[most].Chunks.size() < 2)
                most = cells.size();
        }
        cells.push_back(std::move(c));
    }
    if (cells.empty() || cells[most].Chunks.size() < 2)
        return top;
    // Rows cut at the chunks of the cell with the most of them, each within
    // the limit; a part higher than that alone in a row at the limit.
    std::vector<double> cuts{0};
    const TSheetCell& lead = cells[most];
    double row = 0;
    for (size_t k = 0; k < lead.Band.size(); ++k) {
        // A chunk that starts a row stands as high as at the top of a band.
        const double band = row == 0 || !lead.Chunks[k].Joins ? lead.Band[k] : ExcelHeight(lead.Chunks[k].Joined);
        const double atTop = lead.Chunks[k].Joins ? ExcelHeight(lead.Chunks[k].First) : lead.Band[k];
        if (row > 0 && row + band > SheetRowLimit) {
            cuts.push_back(lead.Start[k]);
            row = atTop;
            continue;
        }
        row += band;
    }
    cuts.push_back(lead.Start.back() + lead.Band.back());
    const int rows = int(cuts.size()) - 1;
    auto rowOf = [&](double y) {
        int r = 0;
        while (r + 1 < rows && y >= cuts[size_t(r + 1)] - 0.01)
            ++r;
        return r;
    };
    std::vector<double> need(size_t(rows), 0);
    auto* textDevice = dynamic_cast<TPrintDeviceBase*>(FDevice);
    const TDataField leadField = MergeField(lead.Place.Field, str);
    for (int r = 0; r < rows; ++r) {
        need[size_t(r)] = cuts[size_t(r + 1)] - cuts[size_t(r)];
        if (need[size_t(r)] > SheetRowLimit) {
            // A row holds no more; a part whose own lines need more than
            // that shows only its top (a band grown by the room other cells
            // need loses nothing).
            need[size_t(r)] = SheetRowLimit;
            const qsizetype k = std::find(lead.Start.begin(), lead.Start.end(), cuts[size_t(r)]) - lead.Start.begin();
            const QString& part = lead.Chunks[size_t(k)].Text;
            double own = 0;
            FitSheetCell(part, lead.Place.Col, SheetRowLimit, own);
            if (textDevice && std::max(own, ExcelHeight(PartBands({part}, leadField, 0).front())) > SheetRowLimit) {
                textDevice->SetTextColumn(FieldTitle(size_t(lead.Place.Field)));
                textDevice->NoteCutText(part);
                textDevice->SetTextColumn(QString());
            }
        }
    }
    auto put = [&](const TSheetCell& c, int r, const QString& text, int down, uint32_t v = uint32_t(xlVAlignCenter)) {
        // A cell of one row fits that row; one down several rows their sum.
        double rowPt = 0;
        for (int k = r; k <= r + down; ++k)
            rowPt += need[size_t(k)];
        double grown = 0;
        PutSheetCell(top + r, c.Place, text.split(QLatin1String("\r\n")), down, rowPt, v, grown);
        if (down == 0 && grown > need[size_t(r)])
            need[size_t(r)] = std::min(grown, SheetRowLimit);
    };
    for (const TSheetCell& c : cells) {
        if (c.Chunks.size() < 2) {
            // A cell that is not split stands over all the rows.
            put(c, 0, str.value(c.Place.Field), rows - 1);
            continue;
        }
        std::vector<size_t> from(size_t(rows) + 1, c.Chunks.size());
        for (size_t k = c.Chunks.size(); k-- > 0;)
            from[size_t(rowOf(c.Start[k]))] = k;
        for (int r = rows - 1; r >= 0; --r)
            from[size_t(r)] = std::min(from[size_t(r)], from[size_t(r) + 1]);
        for (int r = 0; r < rows; ++r) {
            // A text going on into the next row stands at the bottom of its
            // row, one going on from the row above at the top, so that its
            // lines read on across the rows.
            // Row k (k > 0) starts with a chunk that goes on from row k - 1.
            const auto joins = [&](int k) {
                const size_t first = from[size_t(k)];
                return k < rows && first < c.Chunks.size() && first > from[size_t(k) - 1] && c.Chunks[first].Joins;
            };
            const uint32_t v = r > 0 && joins(r) ? uint32_t(xlVAlignTop)
                               : joins(r + 1)    ? uint32_t(xlVAlignBottom)
                                                 : uint32_t(xlVAlignCenter);
            put(c, r, JoinChunks(c.Chunks, from[size_t(r)], from[size_t(r) + 1], QStringLiteral("\r\n")), 0, v);
            // A text going on from the row above has no rule between.
            if (r > 0 && joins(r))
                FOutExcel->SetRangeBorder(top + r - 1, c.Place.Col, top + r, c.Place.Col + c.Place.Count, btNoChange,
                                          btNoChange, btNoChange, btNoChange, btNone, btNoChange);
        }
    }
    for (const TSheetCell& c : cells)
        if (!DrawBottom)
            FOutExcel->SetRangeBorder(top, c.Place.Col, top, c.Place.Col, btNone, btNoChange, btNoChange, btNoChange,
                                      btNone, btNone);
    for (int r = 0; r < rows; ++r) {
        try {
            FOutExcel->SetRowHeights(top + r, need[size_t(r)]);
            FOutExcel->SetRowVAligns(top + r, uint32_t(xlVAlignCenter));
            FOutExcel->SetRowWrapTexts(top + r, true);
        } catch (const std::exception&) {
        }
    }
    return top + rows;
}

int TPrintTable::DrawTextAcrossExcel(int row, const QString& text)
{
    const int last = ExcelCol + FFieldCnt - 1;
    FOutExcel->SetMergeCell(row, ExcelCol, row, last);
    FOutExcel->SetCellAlign(row, ExcelCol, uint32_t(xlHAlignCenter), uint32_t(xlVAlignCenter));
    FOutExcel->SetRangeBorder(row, ExcelCol, row, last, btSingle, btNoChange, btNoChange, btNoChange, btNone, btNone);
    FOutExcel->PutStr(row, ExcelCol, text, false, 0, 0);
    FOutExcel->SetRowHeights(row, ExcelHeight(LineHi));
    return row + 1;
}

int TPrintTable::DrawEndExcel(int top, const QString& s, const QString& s1)
{
    try {
        FOutExcel->SetCacheSetBoard(true);
        try {
            for (int row : {top - 1, TitleEndRow - 1}) {
                if (row >= 1)
                    FOutExcel->SetRangeBorder(row, ExcelCol, row, FEndCol, btNoChange, btNoChange, btDouble,
                                              btNoChange, btNoChange, btNoChange);
            }
        } catch (...) {
            FOutExcel->SetCacheSetBoard(false);
            throw;
        }
        FOutExcel->SetCacheSetBoard(false);
        FOutExcel->SetPageEndBorder(top, ExcelRow, ExcelCol, FEndCol);
        // A "$" (or a line break) starts a new foot line, as on the page.
        auto lines = [](QString t) {
            t.replace(QLatin1String("\r\n"), QLatin1String("$"));
            return t.split(QLatin1Char('$'));
        };
        const QStringList a = lines(s), b = lines(s1);
        const qsizetype n = std::max(a.size(), b.size());
        int right = FEndCol;
        if (n > 1 && FEndCol > ExcelCol) {
            // As the top texts: half the table's width each, wrapped.
            const int mid = ExcelCol + (FEndCol - ExcelCol) / 2;
            FOutExcel->SetMergeCell(top, ExcelCol, top, mid);
            FOutExcel->SetMergeCell(top, mid + 1, top, FEndCol);
            FOutExcel->SetCellAlign(top, mid + 1, uint32_t(xlHAlignRight), uint32_t(xlVAlignTop));
            FOutExcel->SetCellAlign(top, ExcelCol, uint32_t(xlHAlignLeft), uint32_t(xlVAlignTop));
            FOutExcel->SetRowHeights(top, ExcelHeight(LineHi) * double(n));
            right = mid + 1;
        }
        FOutExcel->PutStr(top, ExcelCol, a.join(QLatin1String("\r\n")), n > 1, uint32_t(xlHAlignLeft), 0);
        FOutExcel->PutStr(top, right, b.join(QLatin1String("\r\n")), n > 1, uint32_t(xlHAlignRight), 0);
    } catch (const std::exception&) {
    }
    ExcelRow = FExcelNoPaged ? top : top + 1;
    return ExcelRow;
}

int TPrintTable::GetFieldColRange(TDataField* Field, int& Col1, int& Col2)
{
    // While a header block is written its columns are its cells' edges: the
    // field takes the columns its own edges span there.
    int c1, c2;
    if (FXAixeList && Field && SpanOnEdges(*FXAixeList, Field->FLeft, Field->FLeft + Field->FWidth, c1, c2)) {
        Col1 = ExcelCol + c1;
        Col2 = ExcelCol + c2;
        return Col2;
    }
    int before = 0;
    for (auto& f : Fields) {
        if (f.get() == Field)
            break;
        if (f->Visible)
            ++before;
    }
    Col1 = Col2 = ExcelCol + before;
    return Col2;
}

// ---------------------------------------------------------------- stream

void TPrintTable::SaveToStream(TStream& s)
{
    TPrintTableBase::SaveToStream(s);
    WriteStreamInteger(s, fwidth);
    for (const QString* t : {&topb1, &topb2, &botb1, &botb2})
        WriteStreamString(s, *t);
    WriteStreamInteger(s, int32_t(Cells.size()));
    for (auto& c : Cells)
        c->SaveToStream(s);
    WriteStreamInteger(s, int32_t(Fields.size()));
    for (auto& f : Fields)
        f->SaveToStream(s);
}

void TPrintTable::LoadFromStream(TStream& s)
{
    TPrintTableBase::LoadFromStream(s);
    try {
        ReadStreamInteger(s, fwidth);
        for (QString* t : {&topb1, &topb2, &botb1, &botb2})
            ReadStreamString(s, *t);
        // Each item takes more than one byte: a count beyond the rest is no count.
        auto readCount = [&s]() {
            const int32_t n = ReadStreamInteger(s);
            if (n < 0 || n > s.Size() - s.Position())
                throw EReadError(S("数量超出数据：%1").arg(n));
            return n;
        };
        Cells.clear();
        CurField = nullptr;
        for (int32_t i = 0, n = readCount(); i < n; ++i) {
            auto c = std::make_unique<TTableCell>();
            c->LoadFromStream(s);
            Cells.push_back(std::move(c));
        }
        Fields.clear();
        for (int32_t i = 0, n = readCount(); i < n; ++i) {
            auto f = std::make_unique<TDataField>();
            f->LoadFromStream(s);
            Fields.push_back(std::move(f));
        }
    } catch (const EReadError& e) {
        throw EReadError(S("打印表数据不完整：") + e.Message());
    }
}

void TPrintTable::AssignFrom(TDataPageBase* source)
{
    if (auto* t = dynamic_cast<TPrintTable*>(source); t && t != this) {
        fwidth = t->fwidth;
        topb1 = t->topb1;
        topb2 = t->topb2;
        botb1 = t->botb1;
        botb2 = t->botb2;
        Cells.clear();
        Fields.clear();
        CurField = nullptr;
        for (auto& c : t->Cells) {
            auto x = std::make_unique<TTableCell>();
            x->AssignFrom(c.get());
            x->text = c->text;
            x->rate = c->rate;
            Cells.push_back(std::move(x));
        }
        for (auto& f : t->Fields) {
            auto x = std::make_unique<TDataField>();
            x->AssignFrom(f.get());
            Fields.push_back(std::move(x));
        }
    }
    TPrintTableBase::AssignFrom(source);
}
