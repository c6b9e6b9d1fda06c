// The report-building commands of the expanded report: sections, lines,
// header cells laid onto the grid, merges, fonts, borders and totals.
#include "PrnPage.h"

#include "CodePage.h"
#include "FeatureText.h"
#include "TableTotal.h"

#include <algorithm>
#include <cmath>
#include <set>

using namespace advdrawgrid;

using namespace prnpage;

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }
// Rounds by the current mode, by default halves to the even number: 6.5 gives 6, 7.5 gives 8.
// ApplyDefinitions adds 0.01 first so that an exact half goes up.
int Round(double v) { return int(std::nearbyint(v)); }
int FieldFromLetter(const QString& s) { return FieldFromHorz(HorzFromLetter(s)); }
int FieldFromVLetter(const QString& s) { return FieldFromVert(VertFromLetter(s)); }

// "@" alone or with one of L, M, R (either case): a merge continuation.
bool IsContinuation(const QString& t)
{
    // A longer text such as "@Sum", or "@" with another letter, is not a continuation; in
    // AddDataLine it can only open a merge.
    if (t == QLatin1String("@"))
        return true;
    return t.size() == 2 && t.at(0) == QLatin1Char('@') && QStringLiteral("LlMmRr").contains(t.at(1));
}

// Expects a text that passed IsContinuation. "@", "@M" and "@m" all centre; only L and R change
// the alignment.
THorzAlign ContinuationAlign(const QString& t)
{
    if (t.size() < 2)
        return halCenter;
    const QChar c = t.at(1).toUpper();
    return c == QLatin1Char('L') ? halLeft : c == QLatin1Char('R') ? halRight : halCenter;
}

// The result of commands that have nothing to report to the macro.
const Variant Zero{int32_t(0)};

}  // namespace

// ---------------------------------------------------------------- sections

void TPrnTable::ClearSection(TPrnPage* page)
{
    page->Clear();
    // The column count is set again on every clear, so the section follows the fields defined at
    // that moment.
    page->SetColCount(FieldCount());
}

// Opens a section of the given kind and makes it the one that line and cell commands work on. The
// section left behind is finished here, so callers switch sections without closing them.
TPrnPage* TPrnTable::SetCurrentPage(TPageRangeType kind)
{
    // An empty body section is retyped instead of being left in the list. After StartPrint, which
    // ends with an open body, STARTTITLE turns that same page into the title. The reused page
    // keeps the column count it was created with. Empty sections of other kinds are not reused,
    // which NEWPAGE relies on.
    if (FCurPage && FCurPage->RowCount() == 0 && FCurPage->PageType() == prtBody) {
        FCurPage->SetPageType(kind);
        return FCurPage;
    }
    if (FCurPage)
        FinishSection(FCurPage);
    auto* page = new TPrnPage;
    page->SetColCount(FieldCount());
    page->SetPageType(kind);
    // The page joins the list while still empty, so the list order is the order in which sections
    // were opened. FCurPage only points to a page of this list.
    FPageData.Add(page);
    FCurPage = page;
    return page;
}

// Starts the page list anew: copies of the title, top, head and bottom sections that have rows,
// then an open body for the macro's lines. Fields, merges and texts must be defined before a call
// with buildHeads, because the sections are built from them here.
void TPrnTable::StartPrint(bool buildHeads)
{
    FPageData.Clear();
    // The pointer refers to a page of the list just cleared; left in place, SetCurrentPage below
    // would try to reuse or finish it.
    FCurPage = nullptr;
    if (buildHeads) {
        BuildHeadSections();
    } else {
        // Emptied sections have no rows and are skipped by the loop below, so the list then starts
        // with the body alone and the macro lays its own heads with STARTTITLE, STARTHEAD and the
        // like.
        for (TPrnPage* p : {FTitle, FTop, FHead, FBottom})
            p->Clear();
    }
    const std::pair<TPrnPage*, TPageRangeType> parts[] = {
        {FTitle, prtTitle}, {FTop, prtTop}, {FHead, prtHead}, {FBottom, prtBottom}};
    for (const auto& [section, kind] : parts) {
        if (section->RowCount() == 0)
            continue;
        // The list gets a copy, so finishing it leaves the built section untouched. It has to be
        // finished here, since it never becomes FCurPage and SetCurrentPage would not do it.
        auto* copy = new TPrnPage;
        copy->AssignFrom(section);
        copy->SetPageType(kind);
        FinishSection(copy);
        FPageData.Add(copy);
    }
    SetCurrentPage(prtBody);
}

// Finishes the last section, which no later SetCurrentPage would close. With the pointer null a
// second call does nothing, cell commands report failure, and a further line opens a new body
// section.
void TPrnTable::EndPrint()
{
    if (FCurPage)
        FinishSection(FCurPage);
    FCurPage = nullptr;
}

// Adds one borderless row with the text centred over all fields (align code 1). The page must
// already have FieldCount columns, as ClearSection gives it, because the merge runs to that
// column.
void TPrnTable::TitleLine(TPrnPage* page, const QString& text, double fontFactor, double lineFactor)
{
    const int row = page->AddNewLine();
    page->SetValue(1, row, text);
    page->SetCellFont(row, 1, QString(), fontFactor, false, 1, 4);
    page->SetLineHeight(row, lineFactor, FBaseFontSize);
    page->GetCell(1, row)->SetBound(btNone, btNone, btNone, btNone);
    page->MergerCells(row, 1, row, FieldCount(), 1, 4, false);
}

// Puts both texts on one row without merging: the left one in the first column with align code 0,
// the right one in the last column with align code 2.
void TPrnTable::TwoTextLine(TPrnPage* page, const QString& left, const QString& right)
{
    const int row = page->AddNewLine();
    const int last = FieldCount();
    page->PutStr(row, 1, left, false, 0, 4);
    page->PutStr(row, last, right, false, 2, 4);
    page->SetCellFont(row, 1, QString(), 0, false, 0, 4);
    page->SetCellFont(row, last, QString(), 0, false, 2, 4);
    page->SetLineHeight(row, 0, FBaseFontSize);
}

void TPrnTable::BuildHeadSections()
{
    // Each section is cleared before it is filled, so repeated calls do not pile up rows.
    ClearSection(FTitle);
    if (!FTitle1.isEmpty()) {
        TitleLine(FTitle, FTitle1, 0, 2.75);
        // The second title depends on the first: without a first title it is not laid at all.
        if (!FTitle2.isEmpty())
            TitleLine(FTitle, FTitle2, 2.0 * 0.75, 1.75);
    }
    ClearSection(FTop);
    // One text is enough to make the row; the other side then stays empty. With both empty the
    // section has no rows and StartPrint leaves it out.
    if (!Top1().isEmpty() || !Top2().isEmpty())
        TwoTextLine(FTop, Top1(), Top2());
    ClearSection(FHead);
    LayHeaderCells(FHead);
    ClearSection(FBottom);
    if (!Bottom1().isEmpty() || !Bottom2().isEmpty())
        TwoTextLine(FBottom, Bottom1(), Bottom2());
}

// Turns header cells given as rectangles into grid rows and merges. Column edges are the running
// sums of the field widths, row edges are the tops and bottoms of all cells. Widths 30, 50, 20
// give edges 0, 30, 80, 100; a cell at left 30 with width 70 then covers columns 2 to 3.
void TPrnTable::LayHeaderCells(TPrnPage* page)
{
    const std::vector<TPrnHeaderCell> cells = PrnDefsCells(*FDefs);
    std::set<int> xs{0}, ys;
    int x = 0;
    for (int j = 0; j < FieldCount(); ++j) {
        x += PrnDefsFieldWidth(*FDefs, j);
        xs.insert(x);
    }
    for (const TPrnHeaderCell& c : cells) {
        // The set sorts the edges and drops repeats, so cells sharing a top or bottom share a grid
        // row. Cells spanning 0 to 8, 8 to 16 and 0 to 16 give edges 0, 8, 16 and thus two rows.
        ys.insert(c.Top);
        ys.insert(c.Top + c.Height);
    }
    const std::vector<int> cx(xs.begin(), xs.end()), cy(ys.begin(), ys.end());
    const int firstRow = page->RowCount() + 1;
    // Each gap between neighbouring edges becomes a row of that height. Without header cells there
    // are no edges and no row is added.
    for (size_t k = 1; k < cy.size(); ++k) {
        const int row = page->AddNewLine();
        page->SetRowHeights(row, cy[k] - cy[k - 1]);
    }
    // The edge index at or before v among all but the last, and at or after v.
    auto before = [](const std::vector<int>& e, int v) {
        // The last edge is excluded because no column or row starts there. A position before the
        // first edge gives -1.
        int found = -1;
        for (size_t k = 0; k + 1 < e.size(); ++k) {
            if (e[k] <= v)
                found = int(k);
        }
        return found;
    };
    // Rounding the end up while the start is rounded down makes a cell cover every column it
    // touches: with edges 0, 30, 80, 100 a cell from 40 to 90 takes columns 2 to 3. An end past
    // the last edge gives -1.
    auto after = [](const std::vector<int>& e, int v) {
        for (size_t k = 0; k < e.size(); ++k) {
            if (e[k] >= v)
                return int(k);
        }
        return -1;
    };
    for (const TPrnHeaderCell& c : cells) {
        const int c1 = before(cx, c.Left), c2 = after(cx, c.Left + c.Width);
        const int r1 = before(cy, c.Top), r2 = after(cy, c.Top + c.Height);
        // Drops cells without extent and cells reaching outside the grid; an end of -1 is caught
        // here too, being below any valid start.
        if (c1 < 0 || c2 <= c1 || r1 < 0 || r2 <= r1)
            continue;
        // Edges count from 0, columns and rows from 1. Column k lies between edges k-1 and k, so
        // the start index needs +1 while the end index is already the last column.
        const int col = c1 + 1, col2 = c2, row = firstRow + r1, row2 = firstRow + r2 - 1;
        if (col2 > page->ColCount() || row2 > page->RowCount())
            continue;
        QString text = c.Text;
        // A "$" in a header caption stands for a line break.
        text.replace(QLatin1Char('$'), QLatin1String("\r\n"));
        page->PutStr(row, col, text, true, c.Align, 4);
        page->SetRangeBorder(row, col, row2, col2, c.BTop, c.BLeft, c.BBottom, c.BRight, 3, 3);
        page->SetCellFont(row, col, c.FontName, 0, false, c.Align, 4);
        if (row2 > row || col2 > col)
            page->MergerCells(row, col, row2, col2, 1, 4, false);
    }
}

// ---------------------------------------------------------------- fields and cells

void TPrnTable::AddFieldCell(int num, int width, const QString& align, int kind, const QString& caption)
{
    // FWidth is passed before it grows, so it is the total width of the fields added earlier:
    // after a field of 30 the next one gets 30. The height is integer arithmetic: base size 4
    // gives 7, base size 5 gives 8.
    AddPrnDefsFieldCell(*FDefs, num, width, align, kind, caption, FWidth, FBaseFontSize * 7 / 4);
    FWidth += width;
}

void TPrnTable::AddNewField(int width, int align, const QString& name)
{
    AddPrnDefsField(*FDefs, name, width, align);
    FWidth += width;
}

int TPrnTable::JoinCells(const std::vector<int>& cells, int height, const QString& caption)
{
    // A negative result means the join failed; callers must check it.
    return JoinPrnDefsCells(*FDefs, cells, height, caption);
}

// Carries out the collected entries in list order: "MT|caption|cells|ratio" joins header cells,
// "FD|field,align,width" changes a field. Other kinds are ignored. The list is kept, so another
// run applies the entries again.
void TPrnTable::ApplyDefinitions()
{
    for (const QString& def : FTitleMList) {
        const QStringList parts = def.split(QLatin1Char('|'));
        const QString kind = parts.value(0).toUpper();
        if (kind == QLatin1String("MT")) {
            // A missing ratio means 1, while an unreadable one becomes 0 and is then raised to the
            // lower limit of 0.5.
            double ratio = 1;
            if (parts.size() > 3) {
                bool ok = false;
                ratio = parts.at(3).trimmed().toDouble(&ok);
                if (!ok)
                    ratio = 0;
            }
            ratio = std::clamp(ratio, 0.5, 5.0);
            std::vector<int> cells;
            for (const QString& c : parts.value(2).split(QLatin1Char(','))) {
                bool ok = false;
                const int n = c.trimmed().toInt(&ok);
                // An unreadable number stays in the list as cell 0 instead of being dropped.
                cells.push_back(ok ? n : 0);
            }
            // The height is twice the base font size times the ratio: base 4 and ratio 1 give 8,
            // ratio 0.8125 gives 6.5, which the added 0.01 takes to 7. A failed join ends the run
            // with an exception; entries before it have already been applied.
            if (JoinCells(cells, Round(ratio * FBaseFontSize * 4 / 2 + 0.01), parts.value(1)) < 0)
                throw Exception(S("合并定义的单元不存在：") + def);
        } else if (kind == QLatin1String("FD")) {
            // The fields of this kind are separated by commas, so the parts cut at "|" are put
            // together again first.
            const QStringList f = parts.mid(1).join(QLatin1Char('|')).split(QLatin1Char(','));
            bool ok = false;
            const int n = f.value(0).trimmed().toInt(&ok);
            if (!ok || n < 0)
                continue;
            SetPrnDefsFieldAlign(*FDefs, n, f.value(1).trimmed());
            if (f.size() > 2) {
                bool wok = false;
                const int w = f.at(2).trimmed().toInt(&wok);
                // An absent or unreadable width leaves the field's width as it is; the alignment
                // has been set by then.
                if (wok)
                    SetPrnDefsFieldWidth(*FDefs, n, w);
            }
        }
    }
}

// ---------------------------------------------------------------- lines

int TPrnTable::AddTextLine(const QString& text, int flags)
{
    // Yields exactly one text per field. With three fields "a|b" becomes "a", "b" and an empty
    // text; with two fields "a|b|c" loses the "c".
    QStringList texts;
    QString rest = text;
    for (int i = 0; i < FieldCount(); ++i) {
        const qsizetype bar = rest.indexOf(QLatin1Char('|'));
        if (bar < 0) {
            texts << rest;
            rest.clear();
        } else {
            texts << rest.left(bar);
            rest = rest.mid(bar + 1);
        }
    }
    return AddDataLine(flags, texts, btDouble, btDouble);
}

// Adds a row to the current section, styles its cells from the field definitions, then resolves
// the merge marks in the texts and splits the line if asked. Returns the row number, counted from
// 1, taken before any splitting.
int TPrnTable::AddDataLine(int flags, const QStringList& texts, TBoundType left, TBoundType right)
{
    // Without a section a line opens a body section, as STARTBODY does.
    if (!FCurPage)
        SetCurrentPage(prtBody);
    TPrnPage* page = FCurPage;
    const int row = page->AddNewLine();
    const int n = FieldCount();
    for (int i = 0; i < n && i < page->ColCount(); ++i) {
        TCell* cell = page->GetCell(i + 1, row);
        cell->FValue = texts.value(i);
        cell->FStyle.Horz = HorzFromField(PrnDefsFieldAlign(*FDefs, i));
        cell->FStyle.Vert = valCenter;
        // Each cell carries only its left and top border, so neighbours do not both draw the line
        // between them; the last field adds the closing right border.
        cell->FStyle.BLeft = i == 0 ? left : btSingle;
        cell->FStyle.BTop = btSingle;
        cell->FStyle.BBottom = btNone;
        cell->FStyle.BRight = i == n - 1 ? right : btNone;
        // The flag works in reverse: cell type 8 is switched on unless bit 8 of the flags is set.
        // The whole flags value is also kept as the row's data status below.
        cell->SetCellTypeSet(8, !(flags & 8));
    }
    page->SetRowHeights(row, 0);
    page->GetRows(row)->SetDataStatus(flags);
    // Limits the merges to columns that have both a text and a cell on the page.
    const int count = std::min(int(texts.size()), page->ColCount());
    // A leading "&&" in the first text spreads it, without the mark, over the line and centres it;
    // the other texts are not examined for "@" marks.
    if (count >= 2 && texts.at(0).startsWith(QLatin1String("&&"))) {
        page->SetValue(1, row, texts.at(0).mid(2));
        page->MergerCells(row, 1, row, count, 1, 4, false);
    } else {
        // Stops before the last text, since a merge needs at least one continuation to its right.
        for (int i = 0; i < count - 1; ++i) {
            if (!texts.at(i).startsWith(QLatin1Char('@')))
                continue;
            int k = 0;
            THorzAlign a = halCenter;
            // The last continuation decides the alignment. For "@Sum", "@", "@R", "5" the loop
            // counts two, so columns 1 to 3 merge with "Sum" set right and "5" keeps its own cell.
            while (i + 1 + k < count && IsContinuation(texts.at(i + 1 + k))) {
                a = ContinuationAlign(texts.at(i + 1 + k));
                ++k;
            }
            // Without a continuation the text is ordinary and keeps its "@".
            if (k == 0)
                continue;
            page->SetValue(i + 1, row, texts.at(i).mid(1));
            page->MergerCells(row, i + 1, row, i + 1 + k, FieldFromHorz(a), 4, false);
            // Skips the continuations just merged, so they cannot open a merge of their own.
            i += k;
        }
    }
    // Bit 1 forces the split even if bit 2 is set; bit 2 only holds back the automatic setting.
    // The split comes last, when texts and merges are in place.
    if ((flags & 1) || (FAutoSplitLine && !(flags & 2)))
        DoAutoSplitLine(row);
    return row;
}

// Builds the one-row add-bottom section, held apart from the page list. Field widths must be known
// by now, because they decide where the text starts. An empty text or a report without fields
// leaves the section empty.
void TPrnTable::SetAddBottom(const QString& text, int align, int rSpace)
{
    FAddBottom->Clear();
    FAddBottom->SetColCount(FieldCount());
    FAddBottom->SetPageType(prtAddBottom);
    if (text.isEmpty() || FieldCount() == 0)
        return;
    // Column index 0 stands for left alignment and for a text too wide to be moved right.
    int c = 0;
    if (align == 1 || align == 2) {
        int w = 0;
        QString lines = text;
        lines.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        // Estimates the width of the longest line at half the base font size per byte in the ANSI
        // code page, so a two-byte character counts as two narrow ones.
        for (const QString& l : lines.split(QLatin1Char('\n')))
            w = std::max(w, int(ToAnsi(l).size()) * FBaseFontSize / 2);
        int W = 0;
        for (int j = 0; j < FieldCount(); ++j)
            W += PrnDefsFieldWidth(*FDefs, j);
        // The wanted left position, later moved to the start of the column containing it. With
        // base 4, four fields of 50 and a text width of 40, centring gives 80 - 8 = 72 and starts
        // in column 2; right alignment with rSpace 12 gives 200 - 40 - 56 = 104 and starts in
        // column 3.
        const int x = align == 1 ? (W - w) / 2 - 2 * FBaseFontSize : W - w - FBaseFontSize * (rSpace + 2);
        int sum = 0;
        for (int j = 0; j < FieldCount(); ++j) {
            sum += PrnDefsFieldWidth(*FDefs, j);
            if (sum >= x) {
                c = j;
                break;
            }
        }
    }
    const int row = FAddBottom->AddNewLine();
    // The text is left-aligned in the merged cell, as its starting column already provides the
    // centring or right alignment.
    FAddBottom->MergerCells(row, c + 1, row, FieldCount(), 0, 4, false);
    FAddBottom->SetRangeBorder(row, c + 1, row, FieldCount(), 0, 0, 0, 0, 0, 0);
    FAddBottom->SetValue(c + 1, row, text);
    // SetCurrentPage never sees this section, so it is finished here.
    FinishSection(FAddBottom);
}

// ---------------------------------------------------------------- the macro functions

bool TPrnTable::ExpGetFunc(const QString& name, TVarList& args, Variant& result)
{
    // Hands over the table's own macro as the sender, which JOINCELLARRAY needs to find its array.
    return ExpGetFuncEx(Macro(), name, args, result);
}

bool TPrnTable::ExpGetValue(const QString& name, Variant& value)
{
    if (name == QLatin1String("V1") || name == QLatin1String("V2")) {
        value = Variant(int32_t(name == QLatin1String("V1") ? 1 : 2));
        return true;
    }
    return TDataPageBase::ExpGetValue(name, value);
}

// Runs one macro command. A branch needs both the upper-case name and a fitting argument count;
// anything else goes to the base class. True means the command was handled, not that it succeeded:
// failure is reported in r, as false, -1 or 0.
bool TPrnTable::ExpGetFuncEx(TMacro* Sender, const QString& F, TVarList& p, Variant& r)
{
    const size_t n = p.size();
    // These readers do not check the index; the argument count tested in each branch keeps them in
    // range.
    auto i = [&p](size_t k) { return int(p[k].ToInteger()); };
    auto s = [&p](size_t k) { return p[k].ToString(); };
    auto b = [&p](size_t k) { return p[k].ToBool(); };
    auto cellList = [&](size_t from) {
        std::vector<int> cells;
        for (size_t k = from; k < n; ++k)
            cells.push_back(i(k));
        return cells;
    };
    const bool inPage = FCurPage != nullptr;
    if (F == QLatin1String("SETTITLE") && (n == 1 || n == 2)) {
        FTitle1 = s(0);
        // With a single argument the second title keeps its earlier value. Titles, like top and
        // bottom texts, are read when STARTPRINT builds the heads, so they must be set before it.
        if (n == 2)
            FTitle2 = s(1);
        r = Zero;
    } else if (F == QLatin1String("ADDFIELD") && n == 5) {
        AddFieldCell(i(0), i(1), s(2), i(3), s(4));
        r = Zero;
    } else if (F == QLatin1String("SETFIELDALIGN") && n == 2) {
        r = Variant(SetPrnDefsFieldAlign(*FDefs, i(0), s(1)));
    } else if (F == QLatin1String("SETFIELDWIDTH") && n == 2) {
        r = Variant(int32_t(SetPrnDefsFieldWidth(*FDefs, i(0), i(1))));
    } else if (F == QLatin1String("CLEAR") && n == 0) {
        ClearAll();
        r = Zero;
    } else if ((F == QLatin1String("SETTOP") || F == QLatin1String("SETBOTTOM")) && n == 2) {
        (F == QLatin1String("SETTOP") ? FTop1 : FBottom1) = s(0);
        (F == QLatin1String("SETTOP") ? FTop2 : FBottom2) = s(1);
        r = Zero;
    } else if (F == QLatin1String("GETTOP1") && n == 0) {
        r = Variant(Top1());
    } else if (F == QLatin1String("GETTOP2") && n == 0) {
        r = Variant(Top2());
    } else if (F == QLatin1String("GETBOTTOM1") && n == 0) {
        r = Variant(Bottom1());
    } else if (F == QLatin1String("GETBOTTOM2") && n == 0) {
        r = Variant(Bottom2());
    } else if (F == QLatin1String("NEWPAGE") && n == 0) {
        // Leaves an empty section of kind prtNewPage in the list as a mark. The second call does
        // not retype it, since only empty body sections are reused, and opens a new body behind
        // it.
        SetCurrentPage(prtNewPage);
        SetCurrentPage(prtBody);
        r = Zero;
    } else if (F == QLatin1String("ADDLINE") && (n == 1 || n == 2)) {
        r = Variant(int32_t(AddTextLine(s(0), n == 2 ? i(1) : 0)));
    } else if (F == QLatin1String("LINECOUNT") && n == 0) {
        r = Variant(int32_t(inPage ? FCurPage->RowCount() : 0));
    } else if (F == QLatin1String("MERGERCELLS") && (n == 5 || n == 6)) {
        // Cells outside the current page, or no page: nothing merged.
        const int r1 = i(0), c1 = i(1), r2 = i(2), c2 = i(3);
        // Rows and columns count from 1, and the second corner must not lie before the first.
        if (!inPage || r1 < 1 || c1 < 1 || r2 < r1 || c2 < c1 || r2 > FCurPage->RowCount() ||
            c2 > FCurPage->ColCount()) {
            r = Variant(false);
            return true;
        }
        FCurPage->MergerCells(r1, c1, r2, c2, FieldFromLetter(s(4)), n == 6 ? FieldFromVLetter(s(5)) : 4, false);
        r = Variant(true);
    } else if (F.startsWith(QLatin1String("START")) && n == 0 &&
               (F == QLatin1String("STARTTITLE") || F == QLatin1String("STARTTOP") || F == QLatin1String("STARTHEAD") ||
                F == QLatin1String("STARTBODY") || F == QLatin1String("STARTPAGEBOTTOM") ||
                F == QLatin1String("STARTBOTTOM") || F == QLatin1String("STARTMY"))) {
        const TPageRangeType kind = F == QLatin1String("STARTTITLE")        ? prtTitle
                                    : F == QLatin1String("STARTTOP")        ? prtTop
                                    : F == QLatin1String("STARTHEAD")       ? prtHead
                                    : F == QLatin1String("STARTBODY")       ? prtBody
                                    : F == QLatin1String("STARTPAGEBOTTOM") ? prtPageBottom
                                    : F == QLatin1String("STARTBOTTOM")     ? prtBottom
                                                                            : prtMy;
        SetCurrentPage(kind);
        r = Zero;
    } else if (F == QLatin1String("JOINCELL") && n >= 4) {
        // The arguments are height, caption, then at least two cells. As with the other header
        // cell commands, a refused change is passed on to the base class instead of returning a
        // failure value.
        const int k = JoinCells(cellList(2), i(0), s(1));
        if (k < 0)
            return TDataPageBase::ExpGetFunc(F, p, r);
        r = Variant(int32_t(k));
    } else if (F == QLatin1String("JOINCELLARRAY") && n == 3) {
        // Arrays are looked up by upper-case name. An unknown array, or a call without a sender,
        // answers -1 and counts as handled.
        TVarList* items = Sender ? Sender->FindArray(s(2).toUpper()) : nullptr;
        if (!items) {
            r = Variant(int32_t(-1));
            return true;
        }
        std::vector<int> cells;
        for (const Variant& v : *items) {
            // Unset array elements are skipped, so they do not turn into cell 0.
            if (!v.IsEmpty())
                cells.push_back(int(v.ToInteger()));
        }
        const int k = JoinCells(cells, i(0), s(1));
        if (k < 0)
            return TDataPageBase::ExpGetFunc(F, p, r);
        r = Variant(int32_t(k));
    } else if (F == QLatin1String("COMBINECELL") && n >= 2) {
        const int k = CombinePrnDefsCells(*FDefs, cellList(0));
        if (k < 0)
            return TDataPageBase::ExpGetFunc(F, p, r);
        r = Variant(int32_t(k));
    } else if (F == QLatin1String("SPLITCELL") && n == 3) {
        const int k = SplitPrnDefsCell(*FDefs, i(0), i(1), s(2));
        if (k < 0)
            return TDataPageBase::ExpGetFunc(F, p, r);
        r = Variant(int32_t(k));
    } else if ((F == QLatin1String("SETCELL") || F == QLatin1String("SETCELLBOUND")) && n == 2) {
        const bool ok = F == QLatin1String("SETCELL") ? SetPrnDefsCell(*FDefs, i(0), s(1))
                                                      : SetPrnDefsCellBound(*FDefs, i(0), s(1));
        if (!ok)
            return TDataPageBase::ExpGetFunc(F, p, r);
        r = Zero;
    } else if (F == QLatin1String("SETCELLSTYLE") && n >= 2) {
        const QString font = n >= 3 ? s(2) : QString();
        const int size = n >= 4 ? i(3) : 0;
        // A null pointer marks font or size as not given, which differs from an empty font name or
        // a size of 0.
        if (!SetPrnDefsCellStyle(*FDefs, i(0), s(1), n >= 3 ? &font : nullptr, n >= 4 ? &size : nullptr))
            return TDataPageBase::ExpGetFunc(F, p, r);
        r = Zero;
    } else if (F == QLatin1String("APPENDCELL") && n == 5) {
        r = Variant(int32_t(AppendPrnDefsCell(*FDefs, i(0), i(1), i(2), i(3), s(4))));
    } else if (F == QLatin1String("SETHEIGHT") && n == 1) {
        SetPrnDefsHeights(*FDefs, i(0));
        r = Zero;
    } else if (F == QLatin1String("CLEARMERGERDEF") && n == 0) {
        FTitleMList.clear();
        r = Variant(true);
    } else if (F == QLatin1String("ADDMERGERDEF") && (n == 2 || n == 3)) {
        // Only records the entry and returns its index from 0; the header cells change when
        // GENUSERMERGER runs.
        FTitleMList << QStringLiteral("MT|") + s(0) + QLatin1Char('|') + s(1) + (n == 3 ? QLatin1Char('|') + s(2) : QString());
        r = Variant(int32_t(FTitleMList.size() - 1));
    } else if (F == QLatin1String("GENUSERMERGER") && n == 0) {
        ApplyDefinitions();
        r = Variant(true);
    } else if (F == QLatin1String("ADDFIELDDEF") && (n == 2 || n == 3)) {
        FTitleMList << QStringLiteral("FD|") + s(0) + QLatin1Char(',') + s(1) + (n == 3 ? QLatin1Char(',') + s(2) : QString());
        r = Variant(int32_t(FTitleMList.size() - 1));
    } else if (F == QLatin1String("STARTPRINT") && n == 1) {
        StartPrint(b(0));
        r = Variant(true);
    } else if (F == QLatin1String("SETADDBOTTOM") && n == 2) {
        // The 12 matters only for right alignment, where it keeps the text 12 + 2 base font sizes
        // off the right edge.
        SetAddBottom(s(0), FieldFromLetter(s(1)), 12);
        r = Variant(true);
    } else if (F == QLatin1String("AUTOSPLITLINE") && n == 1) {
        // Returns the previous setting, so a macro can restore it afterwards.
        r = Variant(FAutoSplitLine);
        FAutoSplitLine = b(0);
    } else if (F == QLatin1String("SETLINEHEIGHT") && n == 2) {
        if (!inPage || !FCurPage->GetRows(i(0))) {
            r = Variant(int32_t(-1));
            return true;
        }
        // The old height is read before it is replaced and becomes the result; -1 means there is
        // no such row.
        r = Variant(int32_t(FCurPage->GetRowHeights(i(0))));
        FCurPage->SetRowHeights(i(0), i(1));
    } else if (F == QLatin1String("SETFONT") && (n == 4 || n == 6)) {
        // The macro passes row then column, while GetCell takes column then row, hence the swapped
        // arguments here and in the commands below.
        TCell* c = inPage ? FCurPage->GetCell(i(1), i(0)) : nullptr;
        if (c) {
            c->FFontName = s(2);
            c->FFontSize = i(3);
            // Setting a font also resets its style; the alignment changes only in the form with
            // six arguments.
            c->FFontStyle = 0;
            if (n == 6) {
                c->FStyle.Horz = HorzFromLetter(s(4));
                c->FStyle.Vert = VertFromLetter(s(5));
            }
        }
        r = Variant(c != nullptr);
    } else if (F == QLatin1String("SETALIGN") && n == 4) {
        TCell* c = inPage ? FCurPage->GetCell(i(1), i(0)) : nullptr;
        if (c) {
            c->FStyle.Horz = HorzFromLetter(s(2));
            c->FStyle.Vert = VertFromLetter(s(3));
        }
        r = Variant(c != nullptr);
    } else if ((F == QLatin1String("SETBOUND") && n == 3) || (F == QLatin1String("SETSTYLE") && n == 5)) {
        TCell* c = inPage ? FCurPage->GetCell(i(1), i(0)) : nullptr;
        if (c) {
            if (F == QLatin1String("SETSTYLE")) {
                c->FStyle.Horz = HorzFromLetter(s(2));
                c->FStyle.Vert = VertFromLetter(s(3));
            }
            // The border letters are the last argument in both forms: the third of SETBOUND, the
            // fifth of SETSTYLE.
            const QString letters = s(n - 1);
            c->SetBoundS(letters);
            // A merged cell's far corner gets the same borders: for a cell in column 2 extended by
            // 2 columns that is the cell in column 4.
            if (c->IsExtCell()) {
                if (TCell* last = FCurPage->GetCell(c->Col + c->FStyle.ExtCols, c->Row + c->FStyle.ExtRows))
                    last->SetBoundS(letters);
            }
        }
        r = Variant(c != nullptr);
    } else if (F == QLatin1String("SETBOUND") && n == 5) {
        const int r1 = i(0), c1 = i(1), r2 = i(2), c2 = i(3);
        if (!inPage || r1 < 1 || c1 < 1 || r2 < r1 || c2 < c1 || r2 > FCurPage->RowCount() ||
            c2 > FCurPage->ColCount()) {
            r = Variant(false);
            return true;
        }
        // The padding lets short strings be indexed up to the fifth letter, and a blank yields
        // code 3. "DDSS" gives 1, 1, 2, 2 for top, left, bottom and right, and 3 for the two
        // remaining codes, which share the fifth letter.
        const QString l = s(4).toUpper() + QStringLiteral("     ");
        auto code = [](QChar ch) {
            return ch == QLatin1Char('N') ? 0 : ch == QLatin1Char('D') ? 1 : ch == QLatin1Char('S') ? 2 : 3;
        };
        FCurPage->SetRangeBorder(r1, c1, r2, c2, code(l.at(0)), code(l.at(1)), code(l.at(2)), code(l.at(3)),
                                 code(l.at(4)), code(l.at(4)));
        r = Variant(true);
    } else if (F == QLatin1String("SHOWCOL") && n == 2) {
        r = Variant(false);
    } else if (F == QLatin1String("ADDTOTALCOL") && n == 2) {
        FTotal->AddTotal(i(0), i(1));
        r = Zero;
    } else if (F == QLatin1String("ADDTOTALTEXT") && n >= 2 && n <= 4) {
        // Missing texts repeat the one before: with two arguments all three texts are equal, with
        // three the last two are.
        const QString t2 = n >= 3 ? s(2) : s(1);
        FTotal->AddTotalText(i(0), s(1), t2, n >= 4 ? s(3) : t2);
        r = Zero;
    } else if (F == QLatin1String("CLEARTOTALDEF") && n == 0) {
        FTotal->Clear();
        r = Variant(true);
    } else if (F == QLatin1String("SETPAGETOTAL") && n == 1) {
        // SETPAGETOTAL drives the flag SubTotal and SETSUBTOTAL the flag SubTotal2, so the macro
        // names and the member names do not match up.
        FTotal->SetHaveSubTotal(b(0));
        r = Variant(true);
    } else if (F == QLatin1String("SETSUBTOTAL") && n == 1) {
        FTotal->SetHaveSubTotal2(b(0));
        r = Variant(true);
    } else if (F == QLatin1String("CLEARSUBTOTAL") && n == 0) {
        FTotal->ClearSecTotal();
        r = Variant(true);
    } else if (F == QLatin1String("TRANSQDTZ") && n == 2) {
        r = Variant(::TransFeatureText(s(0), i(1)));
    } else {
        // Also reached by a known name with an argument count that no branch accepts.
        return TDataPageBase::ExpGetFunc(F, p, r);
    }
    return true;
}
