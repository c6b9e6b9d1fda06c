// Pagination of the expanded report: the built sections (PageData) cut into
// printed pages, each opened with the title, top and head rows, filled with
// body rows and closed with fillers, totals, the end line, the bottom chosen
// by BottomType, the additional bottom line and a final stretch.
#include "PrnPage.h"

#include "SysFuns.h"
#include "TableTotal.h"

#include <algorithm>
#include <climits>

using namespace advdrawgrid;

using namespace prnpage;

namespace {

// The part of the bottom section printed or reserved on a page.
enum TBottomPart { bpNone, bpWhole, bpFirst, bpSecond };

// Walks FPageData once with one page open at a time. Section entries are copied into T's sections;
// body entries go to PlaceEntry, which opens a page on demand, fills it through PlaceRows and
// calls ClosePage once Remaining is used up. The three state fields carry the open page's
// condition from entry to entry.
class TPaginator {
public:
    TPaginator(TPrnTable& t, int height, bool fill) : T(t), Height(height), Fill(fill) {}
    int Run();

private:
    TPrnTable& T;
    const int Height;
    const bool Fill;
    // Height still free for body rows. PlaceRows sets it to 0 to have the page closed, even if
    // some space is left below the last row.
    int Remaining = 0;
    // True while no page is open. Pages open when a row needs one, so a page break at the very end
    // leaves no blank page.
    bool NeedNewPage = true;
    // Set while the latest rows come from a prtPageBottom entry: the end line was drawn above
    // them, so ClosePage draws none below. A new page clears it.
    bool PageBottomEntry = false;

    int PageNumber() const { return T.FPages->Count(); }
    TPrnPage* Page() const { return T.FCurPage; }
    int LastRow() const { return Page()->RowCount(); }

    // Rows first..last of the bottom for a part; first > last when empty.
    std::pair<int, int> PartRows(TBottomPart part) const;
    int PartHeight(TBottomPart part) const;
    TBottomPart PrintedPart(int page, bool last) const;
    TBottomPart ReservedPart(int page) const;
    int ReservedHeight(int page) const;
    int SubtotalReserve() const;

    void StartPrintedPage();
    int PlaceRows(TPrnPage* e, int b);
    void PlaceEntry(TPrnPage* e, bool lastEntry);
    void ClosePage(bool withFillers, bool lastData, bool last);
    void AddFillerRows();
    void AddTotalLines(int pageNumber, bool lastData);
    void AddTotalLine(const QStringList& texts, const TCellStyle& style, TPrnPage* format);
    // The bottom edges of every field column of row r (and of their heads).
    void SetBottomEdges(int r, TBoundType kind);
    void DrawEndLine();
    void StretchLastRows();
    // A line added by the building command at the page's end.
    int AddLineAtEnd(const QStringList& texts, TBoundType left, TBoundType right);
};

std::pair<int, int> TPaginator::PartRows(TBottomPart part) const
{
    const int n = T.FBottom->RowCount();
    // An odd row goes to the second half: 5 rows give 1..2 and 3..5. A single row belongs to the
    // first half, and the second becomes 2..1, which is empty.
    const int h = std::max(1, n / 2);
    switch (part) {
    case bpWhole: return {1, n};
    case bpFirst: return {1, std::min(h, n)};
    case bpSecond: return {h + 1, n};
    default: return {1, 0};
    }
}

int TPaginator::PartHeight(TBottomPart part) const
{
    const auto [a, b] = PartRows(part);
    int h = 0;
    for (int r = a; r <= b; ++r)
        h += T.FBottom->GetRowHeights(r);
    return h;
}

// Page numbers start at 1. Types outside 1 to 7 print the whole bottom on each page.
TBottomPart TPaginator::PrintedPart(int page, bool last) const
{
    const bool odd = page % 2 == 1;
    switch (T.FBottomType) {
    case 1: return page == 1 ? bpWhole : bpNone;
    case 2: return last ? bpWhole : bpNone;
    case 3: return odd ? bpWhole : bpNone;
    case 4: return odd ? bpNone : bpWhole;
    case 5: return odd ? bpFirst : bpSecond;
    case 6: return page == 1 ? bpFirst : bpSecond;
    case 7: return last ? bpSecond : bpFirst;
    default: return bpWhole;
    }
}

// Used while a page is being opened, when it cannot be told yet whether it will be the last. Space
// is kept as for a page in the middle: nothing for type 2, the first half for type 7.
TBottomPart TPaginator::ReservedPart(int page) const
{
    switch (T.FBottomType) {
    case 2: return bpNone;
    case 7: return bpFirst;
    default: return PrintedPart(page, false);
    }
}

// Reads the sections as they are at this moment, so a section must come before the body rows in
// FPageData for its height to be counted.
int TPaginator::ReservedHeight(int page) const
{
    return T.FTitle->TotalHi() + T.FTop->TotalHi() + T.FHead->TotalHi() + PartHeight(ReservedPart(page)) +
           T.FAddBottom->TotalHi();
}

int TPaginator::SubtotalReserve() const
{
    const TTableTotal& total = *T.FTotal;
    auto lineOf = [this](TPrnPage* format) {
        return T.UseTotalFmtDef() && format->RowCount() > 0 ? format->GetRowHeights(1) : T.DefaultLineHi();
    };
    int h = 0;
    if (total.HaveSubTotal())
        h += lineOf(T.FPageTotal);
    if (total.HaveSubTotal2())
        h += lineOf(T.FPageSubTotal);
    return h;
}

void TPaginator::StartPrintedPage()
{
    auto* page = new TPrnPage;
    page->SetColCount(T.FieldCount());
    T.ApplyFieldWidths(page);
    page->SetPageType(prtBody);
    // The page joins the list before the height is worked out, because PageNumber is the list's
    // count and decides which bottom part is reserved.
    T.FPages->Add(page);
    T.FCurPage = page;
    for (TPrnPage* s : {T.FTitle, T.FTop, T.FHead}) {
        if (s->RowCount() > 0)
            page->AppendRange(s, 1, 0);
    }
    Remaining = Height - ReservedHeight(PageNumber()) - SubtotalReserve();
    NeedNewPage = false;
    PageBottomEntry = false;
    if (T.FTotal->HaveTotal())
        T.FTotal->NewPage();
}

// Takes rows from b on while their summed height fits in Remaining and returns the first row not
// taken; a result of b means that nothing fitted.
int TPaginator::PlaceRows(TPrnPage* e, int b)
{
    const int n = e->RowCount();
    int c = b;
    int64_t sum = 0;
    while (c <= n && sum + e->GetRowHeights(c) <= Remaining) {
        sum += e->GetRowHeights(c);
        ++c;
    }
    if (c > b) {
        Page()->AppendRange(e, b, c - b);
        TTableTotal& total = *T.FTotal;
        if (total.HaveTotal()) {
            for (int r = b; r < c; ++r) {
                const TCellRow* row = e->GetRows(r);
                // Rows with this status bit are printed but left out of the totals.
                if (row->DataStatus() & 4)
                    continue;
                for (int k = 0; k < total.ColCount(); ++k) {
                    const Pcell::TTotalRec* col = total.GetTotalCols(k);
                    if (col->tp != Pcell::tttDouble)
                        continue;
                    const TCell* cell = row->GetCell(col->sou + 1);
                    QString text;
                    if (cell && cell->DrawsText()) {
                        // Blanks and control characters are dropped, so a number that
                        // CalcCellHeight broke into 12 and 345 on two lines is passed on as 12345.
                        for (QChar ch : cell->FValue) {
                            if (ch.unicode() > 32)
                                text += ch;
                        }
                    }
                    total.SetCurLineData(col->sou, 0, text, r);
                }
                total.AddLine();
                total.ClearCurLine();
            }
        }
    }
    // With 100 left and three rows of 40, two are taken and Remaining becomes 0, not 20, which
    // makes PlaceEntry close the page. If the entry had just two rows, 20 would stay for the next
    // entry.
    Remaining = (c == b || c <= n) ? 0 : Remaining - int(sum);
    return c;
}

void TPaginator::PlaceEntry(TPrnPage* e, bool lastEntry)
{
    if (e->PageType() == prtPageBottom) {
        // The page count is tested first: Run empties FPages but does not reset FCurPage, so the
        // pointer means something only once this run has opened a page.
        if (PageNumber() > 0 && T.FCurPage)
            DrawEndLine();
        PageBottomEntry = true;
    } else {
        PageBottomEntry = false;
    }
    const int n = e->RowCount();
    int b = 1;
    int stalls = 0;
    while (b <= n) {
        if (NeedNewPage)
            StartPrintedPage();
        const int c = PlaceRows(e, b);
        if (Remaining <= 0) {
            ClosePage(false, lastEntry && c > n, lastEntry && (c == b || c > n));
            NeedNewPage = true;
        }
        // The first pass may fail because an earlier entry left too little space. Later passes
        // start on a new page, as the loop goes on only after a page was closed.
        if (c == b)
            ++stalls;
        b = c;
        // A row higher than a whole empty page: the rest of the entry is dropped.
        if (stalls > 1)
            break;
    }
}

int TPaginator::AddLineAtEnd(const QStringList& texts, TBoundType left, TBoundType right)
{
    Page()->FCurRow = Page()->RowCount();
    const int row = T.AddDataLine(0, texts, left, right);
    Page()->SetRowHeights(row, T.DefaultLineHi());
    // Marked as body, the line can serve AddFillerRows as the pattern for its next filler.
    Page()->GetRows(row)->FPageType = prtBody;
    return row;
}

void TPaginator::AddFillerRows()
{
    const int lineHi = T.DefaultLineHi();
    // A line height of nothing would never fill the page.
    if (lineHi <= 0)
        return;
    // With 100 left and a line height of 30, three fillers are added and 10 remain for
    // StretchLastRows to spread.
    while (Remaining >= lineHi) {
        TPrnPage* page = Page();
        const TCellRow* last = LastRow() > 0 ? page->GetRows(LastRow()) : nullptr;
        bool plainBody = last && last->FPageType == prtBody;
        if (plainBody) {
            // A row that takes part in a merge is no pattern: its copy would repeat one piece of
            // the merge without the rest.
            for (int c = 1; c <= last->CellRow.Count(); ++c) {
                const TCell* cell = last->GetCell(c);
                if (cell->IsCombine() || cell->FStyle.ExtRows > 0)
                    plainBody = false;
            }
        }
        if (T.FPageBottom->RowCount() > 0) {
            auto* row = new TCellRow;
            row->AssignFrom(T.FPageBottom->GetRows(1));
            row->FHeight = lineHi;
            page->CellList.Add(row);
        } else if (plainBody) {
            auto* row = new TCellRow;
            row->AssignFrom(const_cast<TCellRow*>(last));
            for (int c = 1; c <= row->CellRow.Count(); ++c)
                row->GetCell(c)->FValue.clear();
            row->FPageType = prtBody;
            row->FHeight = lineHi;
            page->CellList.Add(row);
        } else {
            page->ReIndex();
            AddLineAtEnd(QStringList(), btSingle, btSingle);
        }
        Remaining -= lineHi;
    }
    Page()->ReIndex();
}

void TPaginator::AddTotalLine(const QStringList& texts, const TCellStyle& style, TPrnPage* format)
{
    const int row = AddLineAtEnd(texts, TBoundType(style.BLeft), TBoundType(style.BRight));
    if (!T.UseTotalFmtDef() || format->RowCount() == 0)
        return;
    TCellRow* line = Page()->GetRows(row);
    const TCellRow* fmt = format->GetRows(1);
    for (int c = 1; c <= line->CellRow.Count(); ++c) {
        TCell* cell = line->GetCell(c);
        const TCell* from = fmt->GetCell(c);
        if (!from)
            continue;
        // The text is saved around CopyContent, so the line takes the format's look and keeps its
        // total.
        const QString text = cell->FValue;
        cell->CopyContent(from);
        cell->FValue = text;
    }
    line->FHeight = fmt->FHeight;
    line->FPageType = fmt->FPageType;
}

void TPaginator::AddTotalLines(int pageNumber, bool lastData)
{
    TTableTotal& total = *T.FTotal;
    // The page must have a row, which ClosePage checks. Borders are read before the first total
    // line is added, so the total lines continue the side edges of the rows above.
    const TCellRow* last = Page()->GetRows(LastRow());
    TCellStyle style = last->GetCell(1)->FStyle;
    style.BRight = last->GetCell(last->CellRow.Count())->FStyle.BRight;
    const int fields = T.FieldCount();
    auto emptyLine = [fields] {
        QStringList l;
        for (int i = 0; i < fields; ++i)
            l << QString();
        return l;
    };
    if (total.HaveSubTotal()) {
        QStringList list = emptyLine();
        total.GetSubTotalStrings(pageNumber, list, false);
        AddTotalLine(list, style, T.FPageSubTotal);
    }
    if (total.HaveSubTotal2() && !lastData) {
        QStringList list = emptyLine();
        total.GetSubTotalStrings(pageNumber, list, true);
        AddTotalLine(list, style, T.FPageSubTotal);
    }
    if (lastData) {
        QStringList list = emptyLine();
        total.GetTotalStrings(list);
        AddTotalLine(list, style, T.FPageTotal);
    }
}

void TPaginator::SetBottomEdges(int r, TBoundType kind)
{
    TPrnPage* page = Page();
    for (int j = 1; j <= T.FieldCount() && j <= page->ColCount(); ++j) {
        TCell* cell = page->GetCell(j, r);
        if (!cell)
            continue;
        cell->FStyle.BBottom = kind;
        page->GetTopLeftCell(cell)->FStyle.BBottom = kind;
    }
}

void TPaginator::DrawEndLine()
{
    if (!T.FNoEndPagedLine && LastRow() > 0)
        SetBottomEdges(LastRow(), btDouble);
}

void TPaginator::StretchLastRows()
{
    TPrnPage* page = Page();
    const int n = page->RowCount();
    const int64_t d = int64_t(Height) - page->TotalHi();
    // Pages of fewer than 7 rows stay as they are.
    if (d <= 0 || d >= T.DefaultLineHi() || n < 7)
        return;
    // A gap of 13 gives rows n-6 to n-2 two units each and row n-1 the other 3; the last row keeps
    // its height. Gaps of a full line or more are left open.
    const int a = int(d) / 5;
    for (int r = n - 6; r <= n - 2; ++r)
        page->SetRowHeights(r, page->GetRowHeights(r) + a);
    page->SetRowHeights(n - 1, page->GetRowHeights(n - 1) + int(d) - 5 * a);
}

// The order matters: totals copy their side borders from the last body or filler row, the end line
// goes under the totals, the bottom follows it, and the stretch needs the finished page height.
void TPaginator::ClosePage(bool withFillers, bool lastData, bool last)
{
    TPrnPage* page = Page();
    // A page without rows (a first body row higher than the page) has no last
    // row to move, take a style from or draw an end line under.
    const bool hasRows = page->RowCount() > 0;
    if (withFillers) {
        // With UseBodyMy the last row has to stay last, so a copy is kept, the row is removed and
        // the copy goes back in below the fillers.
        if (T.UseBodyMy() && Fill && hasRows) {
            auto kept = std::make_unique<TCellRow>();
            kept->AssignFrom(page->GetRows(LastRow()));
            page->DeleteRow(LastRow());
            AddFillerRows();
            auto* row = new TCellRow;
            row->AssignFrom(kept.get());
            page->CellList.Add(row);
            page->ReIndex();
        } else if (Fill) {
            AddFillerRows();
        }
    }
    // The row count is read anew, because fillers may have given rows to a page that had none.
    if (T.FTotal->HaveTotal() && page->RowCount() > 0)
        AddTotalLines(PageNumber(), lastData);
    if (!PageBottomEntry)
        DrawEndLine();
    if (T.FBottom->RowCount() > 0) {
        const int r = page->RowCount();
        const TBottomPart part = PrintedPart(PageNumber(), last);
        const auto [a, b] = PartRows(part);
        if (a <= b)
            page->AppendRange(T.FBottom, a, b - a + 1);
        // The bottom's first row is not printed here, so its top border is put under row r, the
        // last one above the bottom, in place of an end line drawn before.
        if ((part == bpNone || part == bpSecond) && r > 0)
            SetBottomEdges(r, TBoundType(T.FBottom->GetCell(1, 1)->FStyle.BTop));
    }
    if (T.FAddBottom->RowCount() > 0)
        page->AppendRange(T.FAddBottom, 1, 0);
    StretchLastRows();
    page->FCurRow = page->RowCount();
}

int TPaginator::Run()
{
    T.FPages->ClearItems();
    T.FPages->FBaseFontSize = T.BaseFontSize();
    // These are filled again from FPageData below. FAddBottom is not among them, since no entry
    // type supplies it, and keeps its rows.
    for (TPrnPage* s : {T.FTitle, T.FTop, T.FHead, T.FBottom, T.FPageBottom, T.FPageTotal, T.FPageSubTotal})
        s->Clear();
    TTableTotal& total = *T.FTotal;
    if (total.HaveTotal())
        total.Initial();
    total.ClearCurLine();
    Remaining = Height;
    NeedNewPage = true;
    PageBottomEntry = false;
    const int count = T.FPageData.Count();
    for (int i = 0; i < count; ++i) {
        auto* e = static_cast<TPrnPage*>(T.FPageData.Items(i));
        const bool lastEntry = i == count - 1;
        // Copying leaves the entries intact for another run. A new title, top or head shows from
        // the next opened page on, but a new bottom already shows on the page still open.
        auto keep = [e](TPrnPage* section) { section->AssignFrom(e); };
        switch (e->PageType()) {
        case prtTitle: keep(T.FTitle); break;
        case prtTop: keep(T.FTop); break;
        case prtHead: keep(T.FHead); break;
        case prtBottom: keep(T.FBottom); break;
        case prtTotal: keep(T.FPageTotal); break;
        case prtSubTotal: keep(T.FPageSubTotal); break;
        case prtMy: keep(T.FPageBottom); break;
        case prtNewPage:
            // Breaks in a row, or before the first body row, do nothing because no page is open.
            if (!NeedNewPage) {
                ClosePage(true, lastEntry, lastEntry);
                NeedNewPage = true;
            }
            break;
        case prtBody:
        case prtPageBottom: PlaceEntry(e, lastEntry); break;
        default: break;
        }
    }
    if (!NeedNewPage)
        ClosePage(true, true, true);
    return T.FPages->Count();
}

}  // namespace

// Width plays no part, as columns get their widths from ApplyFieldWidths. The result is the page
// count, 0 without body rows.
int TPrnTable::GetPages(int Width, int Height, bool FillPages)
{
    (void)Width;
    return TPaginator(*this, Height, FillPages).Run();
}
