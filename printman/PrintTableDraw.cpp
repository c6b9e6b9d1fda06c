// Drawing a sheet of a print table, and its stream.
#include "PrintTable.h"

#include "IniFiles.h"
#include "PageInfo.h"
#include "StreamUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using Types::TRect;

namespace {

// Source literals are UTF-8, so Chinese font names and messages must pass through here and not
// through QLatin1String.
QString S(const char* t) { return QString::fromUtf8(t); }

// Gives a percentage as a whole number from 50 to 200. A missing key or a text that is no number
// counts as 100; "250" gives 200 and "87.9" gives 87, as the fraction is cut off.
int ReadSizeKey(TIniFile& ini, const QString& sec, const char* key)
{
    double v = 100;
    if (!TryStrToFloat(ini.ReadString(sec, QLatin1String(key), QStringLiteral("100")), v))
        v = 100;
    return int(std::clamp(v, 50.0, 200.0));
}

// The stored name goes through the device's TransFontName first; def is used untranslated, and
// only when that result is empty.
QString ReadFontKey(IPrintDevice* dev, TIniFile& ini, const QString& sec, const char* key, const char* def)
{
    const QString name = dev->TransFontName(ini.ReadString(sec, QLatin1String(key), QString()));
    return name.isEmpty() ? S(def) : name;
}

// Cuts at the first "$", or at the first line feed when there is no "$" at all. Only one cut is
// made: "a$b$c" gives "a" and "b$c". On false, upper and lower are left untouched.
bool SplitAtBreak(const QString& t, QString& upper, QString& lower)
{
    qsizetype at = t.indexOf(QLatin1Char('$'));
    if (at < 0)
        at = t.indexOf(QLatin1Char('\n'));
    if (at < 0)
        return false;
    upper = t.left(at);
    lower = t.mid(at + 1);
    return true;
}

// Position i of ctrl belongs to column i. A ctrl shorter than the column count, or an empty one,
// leaves the remaining columns with their lines.
bool CtrlIsN(const QString& ctrl, int i) { return i < ctrl.size() && ctrl.at(i) == QLatin1Char('N'); }

// Turns a left, top, width and height into edges with a margin of 2 around them: 10, 20, 100, 30
// gives left 8, top 18, right 112, bottom 52.
TRect Grown(int l, int t, int w, int h) { return TRect{l - 2, t - 2, l + w + 2, t + h + 2}; }

}  // namespace

// Called again before each group of lines, so that they do not depend on the pen that text drawing
// left behind.
int TPrintTable::PagePen()
{
    const int px = TablePenPixels(FDevice);
    SetPenPixels(FDevice, px);
    return px;
}

// Takes coordinates relative to the table and adds the page origin itself. Passing values that
// already include PageLeft or PageTop would shift the line twice.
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
    // PageStarts needs one entry more than there are pages, because the entry after a page's own
    // marks where it ends. The last test keeps the read of PageStarts[page] inside the array.
    if (page < 1 || page > PageCount || page >= int(PageStarts.size()))
        return;
    // A sheet name opens the device's sheet once, on the page's first sheet.
    if (subpage == 1 && !PageSheetNames[size_t(page - 1)].isEmpty()) {
        FDevice->EndSheet();
        FDevice->BeginSheet(PageSheetNames[size_t(page - 1)]);
    }
    // With PageStarts 1, 21, 35, page 2 prints records 21 to 34.
    const int first = PageStarts[size_t(page - 1)];
    const int last = PageStarts[size_t(page)] - 1;
    if (SetSubPage(page, subpage))
        SizeTitle();
    DrawHeadFoot();
    DrawWatermark(FWaterMarkX, FWaterMarkY, FWaterMarkFile);
    int y;
    {
        // DrawTitle reads the members title and title2, so a page's own title is put into them
        // just for the header. "Sales$May" becomes title "Sales" and title2 "May"; without a "$"
        // title2 is emptied, so the table's second title does not show under a page title.
        const QString oldTitle = title, oldTitle2 = title2;
        const QString pageTitle = PageTitles[size_t(page - 1)];
        if (!pageTitle.isEmpty()) {
            const qsizetype at = pageTitle.indexOf(QLatin1Char('$'));
            title = at < 0 ? pageTitle : pageTitle.left(at);
            title2 = at < 0 ? QString() : pageTitle.mid(at + 1);
        }
        // Runs after the page title is in place and before the header is drawn, so a title set by
        // the macro shows on this page and is replaced by the old one afterwards.
        if (!PageMacNames[size_t(page - 1)].isEmpty())
            RunPageMacro(PageMacNames[size_t(page - 1)], {Variant(PageMacPars[size_t(page - 1)])});
        try {
            y = PrintHeader(top);
        } catch (...) {
            title = oldTitle;
            title2 = oldTitle2;
            throw;
        }
        title = oldTitle;
        title2 = oldTitle2;
    }
    // Rows, totals and bottom texts are laid out by column, so a table without fields ends with
    // its header.
    if (Fields.empty())
        return;
    LoadPrintFonts();
    LineNumInPage = 0;
    // The record cursor and n must move together: GotoNum sets the cursor on the first record, and
    // each PrintRec is followed by one Next.
    GotoNum(first);
    for (int n = first; n <= last; ++n) {
        ++LineNumInPage;
        y = PrintRec(y, n);
        Next();
    }
    const bool lastPage = page == PageCount;
    const bool totals = FTotal->HaveTotal();
    TIniFile ini(PageSettingsFileName());
    if (AutoMy && ini.ReadString(PageSectionName(PageTypeNum), QStringLiteral("BGMY"), QString()) == QLatin1String("1")) {
        // limit is the lowest point the blank rows may reach, with room kept for the totals. Page
        // height 1000, footer 100, LineHi 20, a subtotal and the grand total on the last page give
        // 1000 - 100 - 20 - 20 = 860.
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
        // The test on LineHi comes first because a zero line height could leave y above limit for
        // ever. A blank row is drawn only if it ends above limit.
        while (LineHi > 0 && limit > y + LineHi)
            y = DrawStrings(y, empty, DrawBgMyBottom);
    }
    // The default goes into the member itself, so later pages use it and SaveToStream writes it.
    if (botb2.isEmpty())
        botb2 = SysBtJz;
    if (totals) {
        QStringList ss;
        for (int i = 0; i < FieldCount(); ++i)
            ss << QString();
        // The order is subtotal, second subtotal, grand total. The second subtotal is left out on
        // the last page, where the grand total takes its place. ss is reused and filled anew for
        // each line.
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
    }
    // Taken before DrawEnd, so the height covers the rows and totals but not the bottom texts.
    PageRealHi = y;
    DrawEnd(y, TransPageText(FBotDef1.isEmpty() ? botb1 : FBotDef1), TransPageText(FBotDef2.isEmpty() ? botb2 : FBotDef2));
}

int TPrintTable::PrintHeader(int top)
{
    // The Excel writer's title block comes with the Excel output; without one
    // the title is drawn.
    return DrawTitle(top);
}

// The result is top + TitleHi(), not the y reached while drawing. A change to the heights used
// here must be matched in TitleHi, or the rows will not meet the header.
int TPrintTable::DrawTitle(int top)
{
    // Excel output without paging carries the title once; on later pages nothing is drawn and the
    // rows go on directly at top.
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
        // Line heights follow from TextHi: 16 gives 44 for the title, 28 for the second title and
        // 20 for each line of top texts.
        const int th = RoundEven(2.75 * TextHi), t2h = RoundEven(1.75 * TextHi), lh = RoundEven(1.25 * TextHi);
        const QString oldName = font->Name();
        const TFontStyles oldStyle = font->Style();
        font->SetName(ReadFontKey(FDevice, ini, sec, "TITLENAME", "宋体"));
        int height = -RoundEven(TextHi * 2.5 * ReadSizeKey(ini, sec, "TITLESIZE") / 100);
        font->SetHeight(height);
        font->SetStyle(fsBold);
        const int room = Tablewidth - int(TextHi);
        const int tw = FDevice->TextWidth(title);
        // A title too wide for the table is scaled down in proportion: height 40, width 1000 and
        // room 600 give 24. The cut by trunc errs towards the smaller font. tw > 0 guards the
        // division when a very narrow table makes room negative.
        if (tw > room && tw > 0)
            font->SetHeight(-RoundEven(std::trunc(double(std::abs(height)) / tw * room)));
        DrawTextBox(FDevice, title, 0, y, Tablewidth, th, ftMid, ftCenter, true, false);
        // Titlerect holds page coordinates, with PageLeft and PageTop added, unlike the values
        // handed to DrawTextBox. Entry 0 is the title, 1 and 2 are the left and right top texts;
        // DrawEnd fills 3 and 4.
        Titlerect[0] = Grown(PageLeft(), PageTop() + y, Tablewidth, th);
        if (!title2.isEmpty()) {
            font->SetName(ReadFontKey(FDevice, ini, sec, "TITLENAME2", "黑体"));
            font->SetHeight(-RoundEven(TextHi * 1.75 * ReadSizeKey(ini, sec, "TITLESIZE2") / 100));
            font->SetStyle(fsBold);
            DrawTextBox(FDevice, title2, 0, y + th, Tablewidth, t2h, ftMid, ftCenter, true, false);
        }
        font->SetStyle(oldStyle);
        font->SetName(oldName);
        // before is the plain text height worked out from TextHi, not the height the font had on
        // entry. The top texts are drawn with it, and it is set again after them.
        const int before = -RoundEven(TextHi);
        font->SetHeight(before);
        y = top + th + (title2.isEmpty() ? 0 : t2h);
        // Without fields the texts stand at the table's two ends.
        const int lw = Fields.empty() ? Tablewidth : Fields.front()->Width;
        const int rl = Fields.empty() ? 0 : Fields.back()->Left;
        const int rw = Fields.empty() ? Tablewidth : Fields.back()->Width;
        const int L = int(left.size()), R = int(right.size());
        for (int k = 0; k < L; ++k)
            DrawTextBox(FDevice, left.at(k), 0, y + lh * (n + k - L), lw, lh, ftLeft, ftCenter, false, false);
        for (int k = 0; k < R; ++k)
            DrawTextBox(FDevice, right.at(k), rl, y + lh * (n + k - R), rw, lh, ftRight, ftCenter, false, false);
        Titlerect[1] = Grown(PageLeft(), PageTop() + y, lw, lh * n);
        Titlerect[2] = Grown(PageLeft() + rl, PageTop() + y, rw, lh * n);
        y += lh * n;
        font->SetHeight(before);
    }
    const int hs = ReadSizeKey(ini, sec, "HEADSIZE");
    const QString hn = ReadFontKey(FDevice, ini, sec, "HEADNAME", "宋体");
    // ftext stays as it was defined and text receives the translated result, so the next page can
    // translate it afresh.
    for (auto& c : Cells)
        c->text = TransPageText(c->ftext);
    DrawHeaderCells(y, Cells, true, hn, hs);
    if (!title.isEmpty() && DrawEage && !Cells.empty()) {
        // The start values lie at the opposite ends, so the first visible cell replaces both.
        // Hidden cells do not widen the frame.
        int fTop = FPageHeight, fBottom = 0;
        for (auto& c : Cells) {
            if (!c->Visible)
                continue;
            fTop = std::min(fTop, c->top + y);
            fBottom = std::max(fBottom, c->top + c->height + y);
        }
        // FHeaderAddHeight counts quarters of TextHi: with TextHi 16, a value of 2 moves the
        // frame's top down by 8.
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
    // TotalRecCount includes the added lines, which follow the table's own records. With a total
    // of 12 and 2 added lines own is 10, so n = 11 is FAddLines[0].
    const int own = TotalRecCount - int(FAddLines.size());
    if (n <= own)
        return PrintLine(top, n);
    const int k = n - own - 1;
    if (k < 0 || k >= int(FAddLines.size()))
        return top;
    const QStringList& line = FAddLines[size_t(k)];
    const QString ctrl = FAddLinesCtrl.value(k);
    // The length of an added line decides its form: one text per field is drawn as a normal row,
    // fewer put the first text across the whole table, and more draw nothing and take no height.
    if (line.size() == FieldCount())
        return DrawStringsEx(top, line, !(FAddStatus[size_t(k)] & 1), ctrl);
    if (line.size() > FieldCount())
        return top;
    DrawTextBox(FDevice, line.value(0), 0, top, Tablewidth, LineHi, ftMid, ftCenter, true, false);
    PagePen();
    Line(0, top, 0, top + LineHi);
    Line(Tablewidth, top, Tablewidth, top + LineHi);
    // For a line across the table, only the first character of ctrl counts.
    if (!ctrl.startsWith(QLatin1Char('N')))
        Line(0, top, Tablewidth, top);
    return top + LineHi;
}

int TPrintTable::DrawStrings(int top, const QStringList& str, bool DrawBottom)
{
    return DrawStringsEx(top, str, DrawBottom, QString());
}

// A row draws lines above its cells, not below them; the line under it comes from the next row or,
// at the end of the table, from DrawEnd.
int TPrintTable::DrawStringsEx(int top, const QStringList& str, bool, const QString& ctrl)
{
    PagePen();
    const int h = LineHeightStr(str);
    for (int i = 0; i < FieldCount(); ++i) {
        const QString t = str.value(i);
        // A column holding a merge mark gets no text and no top line of its own. MergeField works
        // out from the whole row where the text of column i is drawn.
        if (!Fields[size_t(i)]->Visible || IsMergeMark(t))
            continue;
        TDataField g = MergeField(i, str);
        QString upper, lower;
        if (SplitAtBreak(t, upper, lower)) {
            // The lower half takes h - h / 2, so an odd height is used up in full: 25 is split
            // into 12 and 13.
            DrawFieldText(&g, h / 2, top, upper);
            DrawFieldText(&g, h - h / 2, top + h / 2, lower);
            if (!CtrlIsN(ctrl, i)) {
                PagePen();
                Line(g.Left, top + h / 2, g.Left + g.Width, top + h / 2);
            }
        } else {
            DrawFieldText(&g, h, top, t);
        }
        // The top line is drawn column by column because ctrl can switch it off for single
        // columns; this is why DrawRowFrame is called with topLine false.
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

// Draws on the device passed in, which need not be FDevice. That is why it sets the pen and adds
// the page origin itself and does not use PagePen and Line.
void TPrintTable::DrawFieldTextSplit(IPrintDevice* device, TDataField* field, int top, int height,
                                     const QString& text)
{
    SetPenPixels(device, TablePenPixels(device));
    QString upper, lower;
    if (!SplitAtBreak(text, upper, lower)) {
        DrawTextBox(device, text, field->Left, top, field->Width, height, field->Align, ftCenter, true, false);
        return;
    }
    DrawTextBox(device, upper, field->Left, top, field->Width, height / 2, field->Align, ftCenter, true, false);
    DrawTextBox(device, lower, field->Left, top + height / 2, field->Width, height / 2, field->Align, ftCenter, true,
                false);
    device->MoveTo(PageLeft() + field->Left, PageTop() + top + height / 2);
    device->LineTo(PageLeft() + field->Left + field->Width, PageTop() + top + height / 2);
}

// Draws the table's two outer edges and the left edge of each visible field that is not merged, so
// a merged field has no line towards its left neighbour.
void TPrintTable::DrawRowFrame(int top, int h, bool topLine)
{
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
    // Without paging, the pages run on in one sheet, so only the last one gets the closing line
    // and the bottom texts.
    if (FExcelNoPaged && PageNum != PageCount)
        return top;
    PagePen();
    Line(0, top, Tablewidth, top);
    const int fh = std::abs(FDevice->GetFont()->Height());
    const int lh = fh + fh / 4;
    // A Windows line end counts the same as "$", so both forms split the text into lines below.
    QString a = s, b = s1;
    a.replace(QLatin1String("\r\n"), QLatin1String("$"));
    b.replace(QLatin1String("\r\n"), QLatin1String("$"));
    const int lw = Fields.empty() ? Tablewidth : Fields.front()->Width;
    const int rl = Fields.empty() ? 0 : Fields.back()->Left;
    const int rw = Fields.empty() ? Tablewidth : Fields.back()->Width;
    // d becomes the depth of the deeper of the two text blocks, and the added cells start below
    // it. With lh = 20 the gap is 4, so three lines take 64.
    int d = 0;
    if (!a.isEmpty()) {
        const QStringList lines = a.split(QLatin1Char('$'));
        for (qsizetype k = 0; k < lines.size(); ++k)
            DrawTextBox(FDevice, lines.at(k), 0, top + lh / 5 + int(k) * lh, lw, lh, ftLeft, ftCenter, false, false);
        d = std::max(d, lh / 5 + lh * int(lines.size()));
        Titlerect[3] = Grown(PageLeft(), PageTop() + top + lh / 5, lw, lh * int(lines.size()));
    }
    if (!b.isEmpty()) {
        const QStringList lines = b.split(QLatin1Char('$'));
        for (qsizetype k = 0; k < lines.size(); ++k)
            DrawTextBox(FDevice, lines.at(k), rl, top + lh / 5 + int(k) * lh, rw, lh, ftRight, ftCenter, false, false);
        d = std::max(d, lh / 5 + lh * int(lines.size()));
        Titlerect[4] = Grown(PageLeft() + rl, PageTop() + top + lh / 5, rw, lh * int(lines.size()));
    }
    DrawHeaderCells(top + d, FAddCells, false, QString(), 100);
    return top + LineHi;
}

// ---------------------------------------------------------------- stream

void TPrintTable::SaveToStream(TStream& s)
{
    // The order is base data, width, four texts, cells with their count, then fields with their
    // count. LoadFromStream reads in this same order, so both must change together.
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
    // Stands outside the try block, so an error in the base data keeps its own message; only the
    // table's part gets the prefix below.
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
        // CurField may point to one of the fields freed below, so it is dropped first.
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
        // Cells and fields are copied one by one, so the two tables share none of them. text and
        // rate are set in addition to what the cell's own AssignFrom takes over.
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
    // Runs for a source of another class too, which then hands over only its base part.
    TPrintTableBase::AssignFrom(source);
}
