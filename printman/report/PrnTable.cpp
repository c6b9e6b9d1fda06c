// The expanded report: its sections, stream and XML coding, and the row
// heights worked out from estimated character widths.
#include "PrnPage.h"

#include "TableTotal.h"
#include "XMLUtils.h"

#include <algorithm>
#include <climits>
#include <cmath>

using namespace prnpage;

namespace {

// Halves go to the even neighbour in the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
int Round(double v) { return int(std::nearbyint(v)); }

// Punctuation that may not begin a line; BreakLine lets it hang past the width at the end of the
// line before.
bool IsNoLineStart(QChar c)
{
    static const QString marks = QString::fromUtf8(".,;:?。，,、；！？：’”〞");
    return marks.contains(c);
}

}  // namespace

// ---------------------------------------------------------------- life

TPrnTable::TPrnTable()
    : FCmds(std::make_unique<TPrnCmdList>()), FDefs(NewPrnDefs()), FTotal(std::make_unique<TTableTotal>()),
      FPages(std::make_unique<TPrnPages>())
{
    // The newest level that LoadFromStream tests for. A field added to the stream needs a higher
    // number here and a matching test there.
    SetVersion(2004);
    // FSections owns the nine sections and the named pointers only refer to them, so the elements
    // must not be replaced while the table lives.
    for (int i = 0; i < 9; ++i)
        FSections.push_back(std::make_unique<TPrnPage>());
    FTitle = FSections[0].get();
    FTop = FSections[1].get();
    FHead = FSections[2].get();
    FBody = FSections[3].get();
    FPageBottom = FSections[4].get();
    FBottom = FSections[5].get();
    FPageTotal = FSections[6].get();
    FPageSubTotal = FSections[7].get();
    FAddBottom = FSections[8].get();
    SetBaseFontSize(4);
}

TPrnTable::~TPrnTable() = default;

void TPrnTable::SetBaseFontSize(int v)
{
    FBaseFontSize = v;
    FDefaultLineHi = Round(v * FPages->PageInfo()->LineHeight());
    // Fallback for a line height that rounds to 1 or less: a base size of 4 gives 6.
    if (FDefaultLineHi <= 1)
        FDefaultLineHi = v * 3 / 2;
}

void TPrnTable::SetOptionsSet(int n, bool on)
{
    if (on)
        FOptions |= 1 << n;
    else
        FOptions &= ~(1 << n);
}

void TPrnTable::ClearAll()
{
    TDataPageBase::ClearAll();
    // The sections are emptied, not recreated, which keeps FTitle and the other pointers valid.
    for (auto& p : FSections)
        p->Clear();
    FCmds->Clear();
    ClearPrnDefs(*FDefs);
    FTitleMList.clear();
    FPageData.Clear();
    FPages->Clear();
    FTitle1.clear();
    FTitle2.clear();
    FTop1.clear();
    FTop2.clear();
    FBottom1.clear();
    FBottom2.clear();
    FWidth = FOptions = FBottomType = 0;
    FTotal->Clear();
    // It may point to a page that FPages has just dropped.
    FCurPage = nullptr;
    FAutoSplitLine = false;
}

void TPrnTable::AssignFrom(TDataPageBase* source)
{
    // A source of another class, or the table itself, skips this block and gets the base copy
    // alone. Sections are matched by index, which works because the constructor fixes their order.
    if (auto* t = dynamic_cast<TPrnTable*>(source); t && t != this) {
        for (size_t i = 0; i < FSections.size(); ++i)
            FSections[i]->AssignFrom(t->FSections[i].get());
        FCmds->AssignFrom(t->FCmds.get());
        FTitle1 = t->FTitle1;
        FTitle2 = t->FTitle2;
        FTop1 = t->FTop1;
        FTop2 = t->FTop2;
        FBottom1 = t->FBottom1;
        FBottom2 = t->FBottom2;
        FDefTop1 = t->FDefTop1;
        FDefTop2 = t->FDefTop2;
        FDefBottom1 = t->FDefBottom1;
        FDefBottom2 = t->FDefBottom2;
        AssignPrnDefs(*FDefs, *t->FDefs);
        FOptions = t->FOptions;
        FBottomType = t->FBottomType;
        FPages->AssignFrom(t->FPages.get());
    }
    TDataPageBase::AssignFrom(source);
}

// ---------------------------------------------------------------- stream

void TPrnTable::SaveToStream(TStream& s)
{
    // The order of the writes is the stream format. LoadFromStream has to read in the same order,
    // so a change here needs its counterpart there.
    TDataPageBase::SaveToStream(s);
    for (TPrnPage* p : {FTitle, FTop, FHead, FBody, FPageBottom, FBottom, FAddBottom, FPageTotal, FPageSubTotal})
        p->SaveToStream(s);
    FCmds->SaveToStream(s);
    for (const QString* t : {&FTitle1, &FTitle2, &FTop1, &FTop2, &FBottom1, &FBottom2})
        WriteStreamString(s, *t);
    WriteStreamInteger(s, FWidth);
    SavePrnDefs(*FDefs, s);
    WriteStreamObjList(s, &FPageData);
    WriteStreamBoolean(s, FNoEndPagedLine);
    WriteStreamInteger(s, FOptions);
    WriteStreamInteger(s, FBottomType);
    FPages->SaveToStream(s);
}

void TPrnTable::LoadFromStream(TStream& s)
{
    TDataPageBase::LoadFromStream(s);
    const int32_t v = LoadingVer();
    for (TPrnPage* p : {FTitle, FTop, FHead, FBody, FPageBottom, FBottom})
        p->LoadFromStream(s);
    // FAddBottom stands before the totals in the stream but is newer: a 2003 stream has the totals
    // without it, and a 2002 stream goes from FBottom straight to FCmds. What a stream lacks keeps
    // its present value.
    if (v >= 2004)
        FAddBottom->LoadFromStream(s);
    if (v >= 2003) {
        FPageTotal->LoadFromStream(s);
        FPageSubTotal->LoadFromStream(s);
    }
    FCmds->LoadFromStream(s);
    for (QString* t : {&FTitle1, &FTitle2, &FTop1, &FTop2, &FBottom1, &FBottom2})
        ReadStreamString(s, *t);
    ReadStreamInteger(s, FWidth);
    LoadPrnDefs(*FDefs, s);
    // The paginator casts the items to TPrnPage without a check, so the list must hold nothing
    // else.
    ReadStreamObjList(s, &FPageData, TPrnPage::StaticClass());
    ReadStreamBoolean(s, FNoEndPagedLine);
    if (v >= 2001) {
        ReadStreamInteger(s, FOptions);
        ReadStreamInteger(s, FBottomType);
    }
    if (v >= 2002)
        FPages->LoadFromStream(s);
}

void TPrnTable::XMLEnCode(TXMLNode node)
{
    TDataPageBase::XMLEnCode(node);
    // These names are the keys in the XML; XMLDecode repeats the table and must keep the same
    // spelling.
    const struct {
        const char* Name;
        TDataPacket* Page;
    } parts[] = {{"Title", FTitle},           {"Top", FTop},       {"Head", FHead},
                 {"Body", FBody},             {"PageBottom", FPageBottom}, {"Bottom", FBottom},
                 {"AddBottom", FAddBottom},   {"PageTotal", FPageTotal},   {"PageSubTotal", FPageSubTotal},
                 {"Cmds", FCmds.get()}};
    for (const auto& p : parts)
        WriteXMLPacket(node, QLatin1String(p.Name), p.Page);
    WriteXMLAttr(node, QStringLiteral("Title1"), FTitle1);
    WriteXMLAttr(node, QStringLiteral("Title2"), FTitle2);
    WriteXMLAttr(node, QStringLiteral("Top1"), FTop1);
    WriteXMLAttr(node, QStringLiteral("Top2"), FTop2);
    WriteXMLAttr(node, QStringLiteral("Bottom1"), FBottom1);
    WriteXMLAttr(node, QStringLiteral("Bottom2"), FBottom2);
    WriteXMLAttrInteger(node, QStringLiteral("Options"), FOptions);
    WriteXMLAttrInteger(node, QStringLiteral("BottomType"), FBottomType);
}

void TPrnTable::XMLDecode(TXMLNode node)
{
    TDataPageBase::XMLDecode(node);
    const struct {
        const char* Name;
        TDataPacket* Page;
    } parts[] = {{"Title", FTitle},           {"Top", FTop},       {"Head", FHead},
                 {"Body", FBody},             {"PageBottom", FPageBottom}, {"Bottom", FBottom},
                 {"AddBottom", FAddBottom},   {"PageTotal", FPageTotal},   {"PageSubTotal", FPageSubTotal},
                 {"Cmds", FCmds.get()}};
    for (const auto& p : parts)
        ReadXMLPacket(node, QLatin1String(p.Name), p.Page);
    FTitle1 = ReadXMLAttr(node, QStringLiteral("Title1"));
    FTitle2 = ReadXMLAttr(node, QStringLiteral("Title2"));
    FTop1 = ReadXMLAttr(node, QStringLiteral("Top1"));
    FTop2 = ReadXMLAttr(node, QStringLiteral("Top2"));
    FBottom1 = ReadXMLAttr(node, QStringLiteral("Bottom1"));
    FBottom2 = ReadXMLAttr(node, QStringLiteral("Bottom2"));
    FOptions = ReadXMLAttrInteger(node, QStringLiteral("Options"));
    FBottomType = ReadXMLAttrInteger(node, QStringLiteral("BottomType"));
}

// ---------------------------------------------------------------- row heights

int TPrnTable::CharWidth(int s) const
{
    if (s <= 0)
        s = 9;
    // The divisor grows from 75 at size 9 to 80 at size 16 and is held there outside that range.
    // With a base size of 4, size 9 gives a width of 4 and size 16 gives 7.
    const double x = std::clamp((5.0 * s - 45) / 7 + 75, 75.0, 80.0);
    return Round(FBaseFontSize * (s / 9.0 * 80 / x));
}

// Cuts the first line off rest and returns it. overflow tells a break forced by the width from one
// at a break character, which is itself removed.
QString TPrnTable::BreakLine(QString& rest, int width, int s, bool& overflow) const
{
    const int w = CharWidth(s);
    int c = 0;
    overflow = false;
    for (qsizetype k = 0; k < rest.size(); ++k) {
        const QChar ch = rest.at(k);
        if (ch == QLatin1Char('\n') || ch == QLatin1Char('$')) {
            QString line = rest.left(k);
            // This also removes the \r of a \r\n that BreakText put in earlier, so text that was
            // already broken can be broken again.
            while (!line.isEmpty() && (line.back() == QLatin1Char(' ') || line.back().unicode() < 32))
                line.chop(1);
            rest = rest.mid(k + 1);
            return line;
        }
        c += ch.unicode() < 129 ? w / 2 : w;
        // At a full width of 7 and a line of 20, the third wide character reaches 21 and starts
        // the next line, unless it is a closing mark, which stays.
        if (c > width) {
            overflow = true;
            // A character wider than the whole line still makes a line.
            qsizetype end = k == 0 ? 1 : k;
            if (k > 0 && IsNoLineStart(ch))
                end = k + 1;
            const QString line = rest.left(end);
            rest = rest.mid(end);
            return line;
        }
    }
    const QString line = rest;
    rest.clear();
    return line;
}

int TPrnTable::BreakText(const QString& text, QString& broken, int width, int fontSize) const
{
    // Half a base size is taken off as margin, then one percent: width 100 with base size 4 leaves
    // 97.
    const int w = int(std::trunc((width - FBaseFontSize / 2.0) * 0.99));
    if (w <= 0) {
        broken = text;
        return 1;
    }
    broken.clear();
    QString rest = text;
    int n = 0;
    while (!rest.isEmpty()) {
        bool overflow = false;
        broken += BreakLine(rest, w, fontSize, overflow);
        // A break forced by the width becomes \n, one from the text \r\n. No break follows the
        // last line.
        if (!rest.isEmpty())
            broken += overflow ? QStringLiteral("\n") : QStringLiteral("\r\n");
        ++n;
    }
    return n;
}

bool TPrnTable::OneLine(const QString& text, int width, int fontSize) const
{
    // Must use the same width and character sizes as BreakText. A false result does not prove two
    // lines: a closing mark hanging past the width, or a break at the very end, still gives one.
    const int w = int(std::trunc((width - FBaseFontSize / 2.0) * 0.99));
    if (w <= 0)
        return true;
    // BreakLine's first line, counted without cutting: it ends the text when
    // no break character comes and the widths never pass the line's.
    const int cw = CharWidth(fontSize);
    int c = 0;
    for (const QChar ch : text) {
        if (ch == QLatin1Char('\n') || ch == QLatin1Char('$'))
            return false;
        c += ch.unicode() < 129 ? cw / 2 : cw;
        if (c > w)
            return false;
    }
    return true;
}

void TPrnTable::CalcCellHeight(TCell* cell, int width)
{
    const int L = FDefaultLineHi, B = FBaseFontSize;
    if (cell->IsCombine()) {
        cell->Height = L;
        return;
    }
    // Without wrapping the width is practically unlimited, so lines come from break characters
    // alone.
    if (!cell->IsWrap())
        width = INT_MAX - 1;
    if (OneLine(cell->FValue, width, cell->FFontSize)) {
        cell->Height = L;
        return;
    }
    QString broken;
    const int n = BreakText(cell->FValue, broken, width, cell->FFontSize);
    // Catches texts that OneLine turned down but that still make a single line; their value stays
    // untouched.
    if (n < 2) {
        cell->Height = L;
        return;
    }
    const int s = cell->FFontSize == 0 ? 9 : cell->FFontSize;
    // With L 6, B 4, three lines and size 9 this is 2 * 5 + 6 = 16; size 18 doubles it to 32.
    cell->Height = Round(((n - 1) * ((L - B) / 2.0 + B) + L) * s / 9.0);
    // From here on the cell holds the broken text, in which $ marks have become line breaks.
    cell->FValue = broken;
}

void TPrnTable::ApplyFieldWidths(TPrnPage* page)
{
    const int n = std::min(FieldCount(), page->ColCount());
    for (int j = 0; j < n; ++j)
        page->SetColWidths(j + 1, PrnDefsFieldWidth(*FDefs, j));
}

// Works out cell heights first, then row bottoms from the top down, and finally turns the bottoms
// into row heights. Cell heights must be complete beforehand, because a merged cell's height is
// read from its head.
void TPrnTable::FinishSection(TPrnPage* page)
{
    ApplyFieldWidths(page);
    const int R = page->RowCount(), C = page->ColCount();
    for (int i = 1; i <= R; ++i) {
        for (int j = 1; j <= C; ++j) {
            TCell* cell = page->GetCell(j, i);
            CalcCellHeight(cell, page->GetCellWidth(cell));
        }
    }
    // Y is the bottom of each row measured from the section's top; colY and colRow hold, for each
    // column, the bottom and the row of the last cell that ended there.
    std::vector<int> Y(size_t(R) + 1, 0), colY(size_t(C) + 1, 0), colRow(size_t(C) + 1, 0);
    for (int i = 1; i <= R; ++i) {
        Y[size_t(i)] = Y[size_t(i - 1)];
        int idx = 0, c = 0, maxRow = 0;
        for (int j = 1; j <= C; ++j) {
            TCell* cell = page->GetCell(j, i);
            if (page->IsEndHiCell(cell)) {
                colY[size_t(j)] += page->GetTopLeftCell(cell)->Height;
                if (colY[size_t(j)] > Y[size_t(i)]) {
                    c = Y[size_t(i)];
                    idx = j;
                    Y[size_t(i)] = colY[size_t(j)];
                } else if (colY[size_t(j)] > c) {
                    c = colY[size_t(j)];
                }
            }
            maxRow = std::max(maxRow, colRow[size_t(j)]);
        }
        if (Y[size_t(i)] > Y[size_t(i - 1)]) {
            const int k = colRow[size_t(idx)];
            if (i - k > 0) {
                // Spreads the surplus of the tallest column over the rows its cell spans. Take a
                // cell of 20 over two rows beside two cells of 6: Y[2] is 20, c is 12, d is 4, so
                // Y[1] goes from 6 to 10 and both rows get 10.
                const int d = (Y[size_t(i)] - c) / (i - k);
                for (int r = k + 1; r <= i - 1; ++r)
                    Y[size_t(r)] += d * (r - k);
            }
            if (maxRow + 1 < i) {
                // Rows in which no cell ended in any column have no height of their own, so they
                // share the distance evenly.
                const int e = (Y[size_t(i)] - Y[size_t(maxRow)]) / (i - maxRow);
                for (int r = maxRow + 1; r <= i - 1; ++r)
                    Y[size_t(r)] = Y[size_t(maxRow)] + e * (r - maxRow);
            }
        }
        // A separate loop, since the steps above still need the earlier end rows. Columns that end
        // here continue from the common row bottom.
        for (int j = 1; j <= C; ++j) {
            if (page->IsEndHiCell(page->GetCell(j, i))) {
                colRow[size_t(j)] = i;
                colY[size_t(j)] = Y[size_t(i)];
            }
        }
    }
    for (int i = 1; i <= R; ++i) {
        // A height set beforehand wins over the calculated one.
        if (page->GetRowHeights(i) == 0)
            page->SetRowHeights(i, Y[size_t(i)] - Y[size_t(i - 1)]);
    }
}

// Spreads a row over as many rows as its longest cell has lines, merging each column downwards.
// Only the line count is used here; the texts stay unbroken in the top row. Both outcomes return
// 0.
int TPrnTable::DoAutoSplitLine(int row)
{
    TPrnPage* page = FCurPage;
    if (!page || !page->GetRows(row))
        return 0;
    ApplyFieldWidths(page);
    int n = 0;
    for (int j = 1; j <= page->ColCount(); ++j) {
        TCell* cell = page->GetCell(j, row);
        QString broken;
        n = std::max(n, BreakText(cell->FValue, broken, page->GetCellWidth(cell), cell->FFontSize));
    }
    if (n <= 1)
        return 0;
    page->SetCurRow(page->CurRow() + n - 1);
    const int last = std::min(row + n - 1, page->RowCount());
    // Zero lets FinishSection work out these heights.
    for (int r = row; r <= last; ++r)
        page->SetRowHeights(r, 0);
    for (int j = 1; j <= page->ColCount(); ++j) {
        TCell* cell = page->GetCell(j, row);
        // Covered cells are skipped, as the merge made from their head takes them in.
        if (cell->IsCombine())
            continue;
        const int h = FieldFromHorz(cell->FStyle.Horz), v = FieldFromVert(cell->FStyle.Vert);
        if (cell->IsExtCell())
            page->MergerCells(row, j, last, j + cell->FStyle.ExtCols, h, v, true);
        else
            page->MergerCells(row, j, last, j, h, v, false);
    }
    return 0;
}
