/*
 * Builds, edits and stores the pages of a printed table: rows of cells with text, font, borders
 * and merges, and the list that holds the pages. A merge lives in the cells' styles. Its top-left
 * cell, the head, holds how many further rows and columns it spans, and a covered cell holds zero
 * or negative offsets back to the head. Cells also remember their own 1-based position, so an
 * operation that adds, removes or reorders rows or columns has to renumber them before heads can
 * be found again. Loading from a stream or from XML checks the grid's shape and its merges before
 * a page is used, since the editing code follows offsets without checking them.
 */
#include "PrnPage.h"

#include "Prompt.h"
#include "TableTotal.h"
#include "XMLUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace advdrawgrid;

using namespace prnpage;

KV_CLASS_IMPL(TCell, TDataPacket) {}
KV_CLASS_IMPL(TCellRow, TDataPacket) {}
KV_CLASS_IMPL(TPrnPage, TDataPacket) {}
KV_CLASS_IMPL(TPrnPages, TNorDataList) {}
KV_CLASS_IMPL(TPrnCmd, TDataPacket) {}
KV_CLASS_IMPL(TPrnCmdList, TNorDataList) {}
KV_CLASS_IMPL(TPrnTable, TDataPageBase) {}

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

// The shape checks of both the stream and the XML loaders end here, so malformed page data
// surfaces as an EReadError with a common prefix. Being noreturn, it lets callers carry on below
// the check as if the condition held.
[[noreturn]] void Refuse(const QString& why) { throw EReadError(S("报表页数据错误：") + why); }

// A count read from a stream: never more than the bytes left.
int32_t ReadCount(TStream& s, int perItem = 1)
{
    // The product is taken in 64 bits, so a huge count cannot wrap round and pass. With perItem
    // 43, a count of 10 needs at least 430 bytes left in the stream.
    const int32_t n = ReadStreamInteger(s);
    if (n < 0 || int64_t(n) * perItem > s.Size() - s.Position())
        Refuse(S("数量超出数据：%1").arg(n));
    return n;
}

// The six border bytes, diagonals included.
void CopyBorders(TCellStyle& to, const TCellStyle& from)
{
    to.BLeft = from.BLeft;
    to.BTop = from.BTop;
    to.BRight = from.BRight;
    to.BBottom = from.BBottom;
    to.BLTRB = from.BLTRB;
    to.BLBRT = from.BLBRT;
}

// The style of a fresh or cleared cell: the defaults of TCellStyle, but vertically centred.
TCellStyle NewStyle()
{
    TCellStyle st;
    st.Vert = valCenter;
    return st;
}

// Round half to even.
int Round(double v) { return int(std::nearbyint(v)); }

}  // namespace

// ---------------------------------------------------------------- codes

TBoundType prnpage::BoundFromCode(int code)
{
    // Codes 0, 1 and 2 are none, double and single. Any other code becomes btNoChange, which
    // SetBound takes as "leave this edge alone", so an unknown code cannot wipe a border.
    switch (code) {
    case 0:
        return btNone;
    case 1:
        return btDouble;
    case 2:
        return btSingle;
    default:
        return btNoChange;
    }
}

int prnpage::CodeFromBound(TBoundType kind)
{
    switch (kind) {
    case btNone:
        return 0;
    case btSingle:
        return 2;
    case btDouble:
        return 1;
    default:
        return 3;
    }
}

// Field alignment codes share one range: 0 to 2 are left, centre and right, 3 to 5 are top, centre
// and bottom. A code from the wrong half falls back to left or top, so 4 given as a horizontal
// code reads as left.
THorzAlign prnpage::HorzFromField(int a) { return a == 1 ? halCenter : a == 2 ? halRight : halLeft; }
TVertAlign prnpage::VertFromField(int a) { return a == 4 ? valCenter : a == 5 ? valBottom : valTop; }
int prnpage::FieldFromHorz(THorzAlign a) { return a == halCenter ? 1 : a == halRight ? 2 : 0; }
int prnpage::FieldFromVert(TVertAlign a) { return a == valCenter ? 4 : a == valBottom ? 5 : 3; }

// M is centre and R is right, in either case; other text, the empty string included, is left.
THorzAlign prnpage::HorzFromLetter(const QString& s)
{
    const QString u = s.toUpper();
    return u == QLatin1String("M") ? halCenter : u == QLatin1String("R") ? halRight : halLeft;
}

// Unlike VertFromField, which falls back to top, text other than T or B gives centre here.
TVertAlign prnpage::VertFromLetter(const QString& s)
{
    const QString u = s.toUpper();
    return u == QLatin1String("T") ? valTop : u == QLatin1String("B") ? valBottom : valCenter;
}

// ---------------------------------------------------------------- TCell

TCell::TCell() : FStyle(NewStyle()) {}

// Sets or clears bit n of the type flags and leaves the other bits as they are. Bit 8 is the wrap
// flag that PutStr sets.
void TCell::SetCellTypeSet(int n, bool on)
{
    if (on)
        FCellType |= 1 << n;
    else
        FCellType &= ~(1 << n);
}

// The binding type is kept as one of the flag bits 2 to 6, in an order that differs from the type
// numbers: types 1 to 5 sit in bits 4, 3, 2, 5 and 6. With only bit 2 set the result is 3. If
// several bits are set the lowest type number wins, and with none set the result is 0.
int TCell::DataBindType() const
{
    static const int bits[] = {4, 3, 2, 5, 6};
    for (int k = 0; k < 5; ++k) {
        if (GetCellTypeSet(bits[k]))
            return k + 1;
    }
    return 0;
}

// Clears bits 2 to 6 first so that at most one binding remains; wrap and the other flags are
// untouched. A value outside 1 to 5 therefore removes the binding. The bit table has to match the
// one in DataBindType.
void TCell::SetDataBindType(int v)
{
    static const int bits[] = {4, 3, 2, 5, 6};
    for (int b = 2; b <= 6; ++b)
        SetCellTypeSet(b, false);
    if (v >= 1 && v <= 5)
        SetCellTypeSet(bits[v - 1], true);
}

// Each edge is changed on its own, and btNoChange keeps what the cell had. This is what lets
// callers set a single side without knowing the others. The argument order is top, bottom, left,
// right, not the top, left, bottom, right of SetCellBorder.
void TCell::SetBound(TBoundType top, TBoundType bottom, TBoundType left, TBoundType right)
{
    if (top != btNoChange)
        FStyle.BTop = top;
    if (bottom != btNoChange)
        FStyle.BBottom = bottom;
    if (left != btNoChange)
        FStyle.BLeft = left;
    if (right != btNoChange)
        FStyle.BRight = right;
}

void TCell::SetBoundByType(int top, int bottom, int left, int right)
{
    SetBound(BoundFromCode(top), BoundFromCode(bottom), BoundFromCode(left), BoundFromCode(right));
}

// Takes one letter per edge in the order top, bottom, left, right: N none, D double, S single,
// anything else unchanged. "sn" sets a single top, removes the bottom and keeps left and right.
void TCell::SetBoundS(const QString& s)
{
    // Four spaces of padding make positions 0 to 3 valid even for an empty string, and a space
    // reads as "unchanged".
    const QString b = s.toUpper() + QStringLiteral("    ");
    auto kind = [](QChar c) {
        return c == QLatin1Char('N') ? btNone : c == QLatin1Char('D') ? btDouble : c == QLatin1Char('S') ? btSingle : btNoChange;
    };
    SetBound(kind(b.at(0)), kind(b.at(1)), kind(b.at(2)), kind(b.at(3)));
}

// Copies everything but the cell's position, Row and Col. The style goes along with its merge
// offsets and extents, so a caller copying between different places has to correct those
// afterwards, as DeleteRow, DeleteCol and CopyRowsSplitMerges do.
void TCell::CopyContent(const TCell* c)
{
    FExpress = c->FExpress;
    FValue = c->FValue;
    FDataSource = c->FDataSource;
    FFormat = c->FFormat;
    FCellType = c->FCellType;
    FStyle = c->FStyle;
    FFontName = c->FFontName;
    FFontSize = c->FFontSize;
    FFontStyle = c->FFontStyle;
    FFontColor = c->FFontColor;
    FColor = c->FColor;
}

void TCell::AssignFrom(TDataPacket* sou)
{
    if (auto* c = dynamic_cast<TCell*>(sou))
        CopyContent(c);
    TDataPacket::AssignFrom(sou);
}

void TCell::Clear()
{
    FExpress.clear();
    FValue.clear();
    FDataSource.clear();
    FFormat.clear();
    FCellType = 0;
    FStyle = NewStyle();
    FFontName.clear();
    FFontSize = 0;
    FFontStyle = 0;
}

// The stream form leaves out the expression and data source, which only the XML form keeps. The
// style goes out as the raw bytes of TCellStyle, so changing that struct's layout changes the
// stream format. LoadFromStream reads the fields in exactly this order.
void TCell::SaveToStream(TStream& s)
{
    WriteStreamString(s, FValue);
    WriteStreamString(s, FFormat);
    WriteStreamInteger(s, int32_t(FColor));
    WriteStreamInteger(s, FCellType);
    s.WriteBuffer(&FStyle, sizeof(TCellStyle));
    WriteStreamString(s, FFontName);
    WriteStreamInteger(s, FFontSize);
    WriteStreamInteger(s, int32_t(FFontColor));
    WriteStreamByte(s, FFontStyle);
}

// Expression and data source are not in the stream, so they are emptied rather than left over from
// an earlier use of the cell. Merge offsets and extents are taken as they come: they can only be
// judged against the whole grid, which TPrnPage::CheckMerges does once the rows are in.
void TCell::LoadFromStream(TStream& s)
{
    FExpress.clear();
    FDataSource.clear();
    ReadStreamString(s, FValue);
    ReadStreamString(s, FFormat);
    FColor = TColor(ReadStreamInteger(s));
    ReadStreamInteger(s, FCellType);
    char raw[sizeof(TCellStyle)];
    s.ReadBuffer(raw, sizeof raw);
    TCellStyle st;
    std::memcpy(&st, raw, sizeof st);
    // Kinds and alignments outside their ranges read as none and top-left.
    for (TBoundType* b : {&st.BLeft, &st.BTop, &st.BRight, &st.BBottom, &st.BLTRB, &st.BLBRT}) {
        if (uint8_t(*b) > btNoChange)
            *b = btNodef;
    }
    if (uint8_t(st.Vert) > valBottom)
        st.Vert = valTop;
    if (uint8_t(st.Horz) > halRight)
        st.Horz = halLeft;
    FStyle = st;
    ReadStreamString(s, FFontName);
    ReadStreamInteger(s, FFontSize);
    FFontColor = TColor(ReadStreamInteger(s));
    FFontStyle = ReadStreamByte(s);
}

void TCell::XMLEnCode(TXMLNode node)
{
    TDataPacket::XMLEnCode(node);
    WriteXMLAttr(node, QStringLiteral("Express"), FExpress);
    WriteXMLAttr(node, QStringLiteral("DataSource"), FDataSource);
    WriteXMLAttr(node, QStringLiteral("Value"), FValue);
    WriteXMLAttr(node, QStringLiteral("Format"), FFormat);
    WriteXMLAttrInteger(node, QStringLiteral("CellType"), FCellType);
    CellStyleXMLEnCode(FStyle, AddXMLChild(node, QStringLiteral("Style")));
    WriteXMLAttr(node, QStringLiteral("FontName"), FFontName);
    WriteXMLAttrInteger(node, QStringLiteral("FontColor"), int32_t(FFontColor));
    WriteXMLAttrInteger(node, QStringLiteral("FontSize"), FFontSize);
    QString style;
    // Bits 0 to 3 of the font style become the letters B, I, U and S, so a style of 5 is written
    // as "BU".
    const char letters[] = "BIUS";
    for (int k = 0; k < 4; ++k) {
        if (FFontStyle & (1 << k))
            style += QLatin1Char(letters[k]);
    }
    WriteXMLAttr(node, QStringLiteral("FontStyle"), style);
    WriteXMLAttrInteger(node, QStringLiteral("Color"), int32_t(FColor));
}

void TCell::XMLDecode(TXMLNode node)
{
    TDataPacket::XMLDecode(node);
    FExpress = ReadXMLAttr(node, QStringLiteral("Express"));
    FDataSource = ReadXMLAttr(node, QStringLiteral("DataSource"));
    FValue = ReadXMLAttr(node, QStringLiteral("Value"));
    FFormat = ReadXMLAttr(node, QStringLiteral("Format"));
    FCellType = ReadXMLAttrInteger(node, QStringLiteral("CellType"));
    // Without a Style element the cell keeps the style it already has; for a newly made cell that
    // is the vertically centred default.
    if (const TXMLNode st = FindXMLChild(node, QStringLiteral("Style")))
        CellStyleXMLDecode(FStyle, st);
    FFontName = ReadXMLAttr(node, QStringLiteral("FontName"));
    FFontColor = TColor(ReadXMLAttrInteger(node, QStringLiteral("FontColor")));
    FFontSize = ReadXMLAttrInteger(node, QStringLiteral("FontSize"));
    const QString style = ReadXMLAttr(node, QStringLiteral("FontStyle"));
    FFontStyle = 0;
    const char letters[] = "BIUS";
    // Each letter is looked for anywhere in the text, so their order does not matter, but lower
    // case letters are not recognised.
    for (int k = 0; k < 4; ++k) {
        if (style.contains(QLatin1Char(letters[k])))
            FFontStyle |= uint8_t(1 << k);
    }
    FColor = TColor(ReadXMLAttrInteger(node, QStringLiteral("Color")));
}

// ---------------------------------------------------------------- TCellRow

TCellRow::TCellRow() = default;

// Columns count from 1 while the list counts from 0. Out of range gives null, which the page's
// setters rely on to ignore positions outside the grid.
TCell* TCellRow::GetCell(int Col) const
{
    return Col >= 1 && Col <= CellRow.Count() ? static_cast<TCell*>(CellRow.Items(Col - 1)) : nullptr;
}

// Cells are dropped from or added at the right end, and a negative count is taken as 0. Merges and
// the new cells' positions are not dealt with here; numbering is up to the page's ReIndex.
void TCellRow::SetColCount(int n)
{
    n = std::max(n, 0);
    while (CellRow.Count() > n)
        CellRow.Delete(CellRow.Count() - 1);
    CellRow.Reserve(n);
    while (CellRow.Count() < n)
        CellRow.Add(new TCell);
    FColCount = n;
}

TCell* TCellRow::AppendNewCell()
{
    auto* c = new TCell;
    CellRow.Add(c);
    FColCount = CellRow.Count();
    return c;
}

// The index counts from 0, unlike GetCell's column, and an index outside the row is ignored.
void TCellRow::DeleteCell(int index)
{
    if (index < 0 || index >= CellRow.Count())
        return;
    CellRow.Delete(index);
    FColCount = CellRow.Count();
}

// The index counts from 0 and is clamped, so an index past the end appends. Used alone it makes
// the row wider than its page; InsertCol calls it on every row and then raises the page's column
// count.
void TCellRow::InsertCell(int index)
{
    CellRow.Insert(std::clamp(index, 0, CellRow.Count()), new TCell);
    ++FColCount;
}

void TCellRow::SaveToStream(TStream& s)
{
    TDataPacket::SaveToStream(s);
    WriteStreamInteger(s, CellRow.Count());
    for (int i = 0; i < CellRow.Count(); ++i)
        static_cast<TCell*>(CellRow.Items(i))->SaveToStream(s);
    WriteStreamInteger(s, FHeight);
    WriteStreamInteger(s, int32_t(FPageType));
}

void TCellRow::LoadFromStream(TStream& s)
{
    TDataPacket::LoadFromStream(s);
    // A cell takes at least 43 bytes.
    const int32_t n = ReadCount(s, 43);
    CellRow.Clear();
    for (int32_t i = 0; i < n; ++i) {
        // The cell joins the row before it is read, so an exception halfway through leaves it in
        // the list instead of losing it.
        auto* c = new TCell;
        CellRow.Add(c);
        c->LoadFromStream(s);
    }
    FColCount = n;
    ReadStreamInteger(s, FHeight);
    // Only the low byte of the stored page type counts, and a value past prtAddBottom reads as
    // prtTitle, so the enum never holds a value outside its range.
    const uint8_t t = uint8_t(ReadStreamInteger(s) & 0xFF);
    FPageType = t <= prtAddBottom ? TPageRangeType(t) : prtTitle;
}

void TCellRow::AssignFrom(TDataPacket* sou)
{
    // The test against this matters: clearing the list first would destroy the very cells about to
    // be copied.
    if (auto* r = dynamic_cast<TCellRow*>(sou); r && r != this) {
        CellRow.Clear();
        CellRow.Reserve(r->CellRow.Count());
        for (int i = 0; i < r->CellRow.Count(); ++i) {
            auto* c = new TCell;
            c->AssignFrom(r->CellRow.Items(i) ? static_cast<TCell*>(r->CellRow.Items(i)) : nullptr);
            CellRow.Add(c);
        }
        FColCount = r->FColCount;
        FHeight = r->FHeight;
        FPageType = r->FPageType;
    }
    TDataPacket::AssignFrom(sou);
}

void TCellRow::XMLEnCode(TXMLNode node)
{
    TDataPacket::XMLEnCode(node);
    if (CellRow.Count() > 0) {
        TXMLNode cells = AddXMLChild(node, QStringLiteral("Cells"));
        for (int i = 0; i < CellRow.Count(); ++i)
            static_cast<TCell*>(CellRow.Items(i))->XMLEnCode(AddXMLChild(cells, QStringLiteral("TCell")));
    }
    WriteXMLAttrInteger(node, QStringLiteral("PageType"), int32_t(FPageType));
    WriteXMLAttrInteger(node, QStringLiteral("Height"), FHeight);
}

void TCellRow::XMLDecode(TXMLNode node)
{
    TDataPacket::XMLDecode(node);
    CellRow.Clear();
    if (const TXMLNode cells = FindXMLChild(node, QStringLiteral("Cells"))) {
        // Only element nodes become cells, so whitespace text or comments between them do not
        // shift the columns. A missing Cells element gives an empty row, matching XMLEnCode, which
        // writes none for a row without cells.
        for (const TXMLNode& c : cells.ChildNodes()) {
            if (!c.IsElement())
                continue;
            auto* cell = new TCell;
            CellRow.Add(cell);
            cell->XMLDecode(c);
        }
    }
    FColCount = CellRow.Count();
    const int t = ReadXMLAttrInteger(node, QStringLiteral("PageType"));
    FPageType = t >= 0 && t <= prtAddBottom ? TPageRangeType(t) : prtTitle;
    FHeight = ReadXMLAttrInteger(node, QStringLiteral("Height"));
}

// ---------------------------------------------------------------- TPrnPage

TPrnPage::TPrnPage() = default;

// The row gets the page's present column count, so FColCount has to be right before rows are
// added. It is not yet in the page: the caller puts it in the list and renumbers.
TCellRow* TPrnPage::NewRow()
{
    auto* r = new TCellRow;
    r->SetColCount(FColCount);
    return r;
}

TCellRow* TPrnPage::GetRows(int Row) const
{
    return Row >= 1 && Row <= CellList.Count() ? static_cast<TCellRow*>(CellList.Items(Row - 1)) : nullptr;
}

// Column comes first here and in GetValue and SetValue, while PutStr, SetCellAlign, SetCellFont
// and SetCellBorder take the row first. Positions outside the grid give null.
TCell* TPrnPage::GetCell(int Col, int Row) const
{
    const TCellRow* r = GetRows(Row);
    return r ? r->GetCell(Col) : nullptr;
}

QString TPrnPage::GetValue(int Col, int Row) const
{
    const TCell* c = GetCell(Col, Row);
    return c ? c->FValue : QString();
}

void TPrnPage::SetValue(int Col, int Row, const QString& text)
{
    if (TCell* c = GetCell(Col, Row))
        c->FValue = text;
}

// Writes each cell's 1-based row and column into the cell, from the given row to the end.
// GetTopLeftCell adds merge offsets to these numbers, so after a row or column moves, stale ones
// would lead to the wrong head.
void TPrnPage::ReIndex(int from)
{
    for (int r = std::max(from, 1); r <= CellList.Count(); ++r) {
        const TCellRow* row = GetRows(r);
        for (int c = 1; c <= row->CellRow.Count(); ++c) {
            TCell* cell = row->GetCell(c);
            cell->Row = r;
            cell->Col = c;
        }
    }
}

void TPrnPage::SetRowCount(int n)
{
    n = std::max(n, 0);
    const int before = CellList.Count();
    // Surplus rows go one at a time from the bottom through DeleteRow, which shortens merges on
    // the way. Going from 5 rows to 3, a block on rows 2 to 5 with ExtRows 3 drops to 2 and then
    // to 1.
    while (CellList.Count() > n)
        DeleteRow(CellList.Count());
    while (CellList.Count() < n)
        CellList.Add(NewRow());
    if (n < before) {
        ReIndex();
        return;
    }
    // Rows appended at the end move nobody: only the new ones are numbered
    // (a report grows by one row at a time, so numbering all was quadratic).
    ReIndex(before + 1);
}

void TPrnPage::SetColCount(int n)
{
    n = std::max(n, 0);
    // Columns that already exist keep their widths and new ones start at 20.
    FColWidths.resize(size_t(n), 20);
    FColCount = n;
    for (int r = 1; r <= CellList.Count(); ++r)
        GetRows(r)->SetColCount(n);
    ReIndex();
}

// Moving past the last row creates the rows in between; moving back removes nothing.
void TPrnPage::SetCurRow(int n)
{
    FCurRow = n;
    if (RowCount() < n)
        SetRowCount(n);
}

// Steps to the next row, which is created only if the current row was the last. After moving back
// with SetCurRow, this walks over existing rows instead of appending.
int TPrnPage::AddNewLine()
{
    SetCurRow(FCurRow + 1);
    return FCurRow;
}

int TPrnPage::TotalHi() const
{
    int h = 0;
    for (int r = 1; r <= RowCount(); ++r)
        h += GetRows(r)->FHeight;
    return h;
}

int TPrnPage::TotalWid() const
{
    int w = 0;
    for (int32_t x : FColWidths)
        w += x;
    return w;
}

void TPrnPage::SetLineHeight(int Row, double LineHi, double BaseFontSize)
{
    if (TCellRow* r = GetRows(Row))
        r->FHeight = Round(LineHi * BaseFontSize + 0.01);
}

// Turns a size relative to the page's base font size into whole units, with positive halves
// rounded up: 1.5 at a base of 15 is 22.5 and gives 23.
int TPrnPage::FontUnits(double x) const { return int(std::trunc(x * FBaseFontSize + 0.5)); }

// A covered cell leads to its head, any other cell is returned as it is, and null stays null. The
// cell at row 4, column 3 with OftTop -2 and OftLeft -1 leads to row 2, column 2. If that position
// is outside the grid the cell itself comes back, so a non-null argument never gives null.
TCell* TPrnPage::GetTopLeftCell(TCell* cell) const
{
    if (!cell || !cell->IsCombine())
        return cell;
    TCell* head = GetCell(cell->Col + cell->FStyle.OftLeft, cell->Row + cell->FStyle.OftTop);
    return head ? head : cell;
}

// Tells whether the cell lies in the bottom row of its block. With a head whose ExtRows is 2, the
// covered cells with OftTop -2 do. A head that spans only columns, or an unmerged cell, ends in
// its own row and also answers true.
bool TPrnPage::IsEndHiCell(const TCell* cell) const
{
    if (!cell->IsCombine())
        return cell->FStyle.ExtRows == 0;
    const TCell* head = GetTopLeftCell(const_cast<TCell*>(cell));
    return cell->FStyle.OftTop == -head->FStyle.ExtRows;
}

// A head gives the width of all the columns it spans: with widths 20, 30 and 40, a head in column
// 1 with ExtCols 1 is 50 wide. A covered cell gives only its own column. Columns past the width
// table are left out of the sum.
int TPrnPage::GetCellWidth(const TCell* cell) const
{
    int w = 0;
    const int last = cell->IsExtCell() ? cell->Col + cell->FStyle.ExtCols : cell->Col;
    for (int c = cell->Col; c <= last && c <= int(FColWidths.size()); ++c)
        w += FColWidths[size_t(c - 1)];
    return w;
}

// Appends copies of source rows start to start + count - 1, counted from 1; a count of 0 or less
// means up to the last row. The end is cut to the source, so start 3 and count 4 on 5 rows copies
// rows 3 to 5. An empty range adds nothing.
void TPrnPage::AppendRange(TPrnPage* source, int start, int count)
{
    const int last = std::min(count > 0 ? start + count - 1 : source->RowCount(), source->RowCount());
    if (start < 1 || start > last) {
        ReIndex();
        return;
    }
    const int before = CellList.Count();
    // A vertical merge reaching into row start from above, or past last.
    auto crossed = [source](int r) {
        const TCellRow* row = source->GetRows(r);
        if (!row)
            return false;
        for (int c = 1; c <= row->CellRow.Count(); ++c) {
            if (row->GetCell(c)->FStyle.OftTop != 0)
                return true;
        }
        return false;
    };
    // Only a range that cuts a vertical merge needs the splitting copy. Testing the first row and
    // the one after the last is enough, since a block cut at either edge has covered cells there.
    // When last is the final source row, the row after it is null and counts as not crossed.
    if (crossed(start) || crossed(last + 1)) {
        for (auto& row : CopyRowsSplitMerges(source, start, last)) {
            row->FPageType = source->PageType();
            CellList.Add(row.release());
        }
    } else {
        for (int r = start; r <= last; ++r) {
            auto* row = new TCellRow;
            row->AssignFrom(source->GetRows(r));
            row->FPageType = source->PageType();
            CellList.Add(row);
        }
    }
    // Pagination appends a page's rows a few at a time: only the new ones are numbered.
    ReIndex(before + 1);
}

// Returns count lines of the text after skipping skip lines, without the final line break. For
// lines a, b and c parted by CR LF, skip 1 and count 1 give "b". A skip past the last line, or a
// count of 0 or less, gives an empty string.
QString prnpage::ExtractLines(const QString& text, int skip, int count)
{
    std::vector<qsizetype> starts{0};
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('\n'))
            continue;
        // Directly adjacent line feeds count as one break, so blank lines made that way take no
        // number. Blank lines written with CR LF do count, as a carriage return stands between the
        // line feeds.
        while (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        if (i + 1 < text.size())
            starts.push_back(i + 1);
    }
    if (skip < 0 || size_t(skip) >= starts.size())
        return {};
    const qsizetype from = starts[size_t(skip)];
    const size_t end = size_t(skip) + size_t(std::max(count, 0));
    QString r = end < starts.size() ? text.mid(from, starts[end] - from) : text.mid(from);
    // At most two characters come off, enough for one CR LF pair at the end of the last line
    // taken.
    for (int k = 0; k < 2 && !r.isEmpty() && (r.back() == QLatin1Char('\r') || r.back() == QLatin1Char('\n')); ++k)
        r.chop(1);
    return r;
}

// Copies rows a to b so that merges cut by either edge become complete blocks of their own, with
// the text shared out at one line per row. Both rows must exist in the source. Cells of blocks
// wholly inside the range are copied unchanged. The row's page type is not copied; AppendRange
// sets it.
std::vector<std::unique_ptr<TCellRow>> prnpage::CopyRowsSplitMerges(TPrnPage* source, int a, int b)
{
    std::vector<std::unique_ptr<TCellRow>> rows;
    for (int i = a; i <= b; ++i) {
        const TCellRow* from = source->GetRows(i);
        auto row = std::make_unique<TCellRow>();
        row->SetColCount(source->ColCount());
        row->FHeight = from->FHeight;
        row->SetDataStatus(from->DataStatus());
        for (int c = 1; c <= source->ColCount(); ++c) {
            TCell* src = source->GetCell(c, i);
            TCell* cell = row->GetCell(c);
            if (!src || !cell)
                continue;
            cell->CopyContent(src);
            TCellStyle& st = cell->FStyle;
            // A head whose block runs past b is shortened to end there and keeps only the lines
            // for its remaining rows. A head on row 4 with ExtRows 5, cut at b = 6, gets ExtRows 2
            // and the first 3 lines.
            if (src->IsExtCell() && i + st.ExtRows > b) {
                st.ExtRows = b - i;
                cell->FValue = ExtractLines(src->FValue, 0, b - i + 1);
                continue;
            }
            if (!src->IsCombine() || i + st.OftTop >= a)
                continue;
            const TCell* head = source->GetCell(c + st.OftLeft, i + st.OftTop);
            if (i == a && st.OftLeft == 0 && head) {
                // The cut block's first row: this cell heads what is left of it.
                const int headRow = i + st.OftTop;
                const int rowsLeft = headRow + head->FStyle.ExtRows - a + 1;
                const int skip = -st.OftTop;
                st = head->FStyle;
                st.OftTop = 0;
                st.OftLeft = 0;
                // The piece ends at the block's own end or at b, whichever comes first, so a block
                // longer than the whole range is cut at both edges.
                st.ExtRows = std::min(b - a, rowsLeft - 1);
                cell->FFontSize = head->FFontSize;
                cell->FFontName = head->FFontName;
                cell->SetCellTypeSet(8, head->IsWrap());
                cell->SetCellTypeSet(9, head->GetCellTypeSet(9));
                cell->FValue = ExtractLines(head->FValue, skip, st.ExtRows + 1);
            } else {
                // The other cells of the cut block now point at the new head in row a: with a = 7,
                // a cell in row 8 gets OftTop -1. OftLeft still holds, as columns are never cut.
                st.OftTop = a - i;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Drops the rows but keeps the column count and widths, so the page can be filled again with the
// same layout.
void TPrnPage::Clear()
{
    TDataPacket::Clear();
    CellList.Clear();
    FCurRow = 0;
}

// The row count and the column widths each go out twice, before and after other data.
// LoadFromStream lets the rows' own count and the second set of widths decide, but has to read
// past the first ones, so the order here is fixed.
void TPrnPage::SaveToStream(TStream& s)
{
    TDataPacket::SaveToStream(s);
    WriteStreamInteger(s, RowCount());
    WriteStreamInteger(s, FColCount);
    WriteStreamIntArray(s, FColWidths);
    WriteStreamInteger(s, CellList.Count());
    for (int r = 1; r <= CellList.Count(); ++r)
        GetRows(r)->SaveToStream(s);
    WriteStreamInteger(s, FCurRow);
    WriteStreamInteger(s, int32_t(FPageType));
    WriteStreamIntArray(s, FColWidths);
}

void TPrnPage::LoadFromStream(TStream& s)
{
    TDataPacket::LoadFromStream(s);
    ReadStreamInteger(s);  // the row count: the rows themselves decide
    const int32_t cols = ReadCount(s);
    TIntArray widths;
    ReadStreamIntArray(s, widths);
    const int32_t n = ReadCount(s, 16);
    CellList.Clear();
    for (int32_t i = 0; i < n; ++i) {
        auto* row = new TCellRow;
        CellList.Add(row);
        row->LoadFromStream(s);
        // A row of a different width is refused because the merge and border code calls GetCell
        // for columns up to FColCount and uses the result without a null test.
        if (row->CellRow.Count() != cols)
            Refuse(S("第%1行有%2个单元，页有%3列").arg(i + 1).arg(row->CellRow.Count()).arg(cols));
    }
    FColCount = cols;
    const int32_t cur = ReadStreamInteger(s);
    // Rows the stored position would add, beyond what any report holds, are no report.
    constexpr int32_t MaxAddedRows = 65536;
    if (cur < 0 || cur > n + MaxAddedRows)
        Refuse(S("当前行%1超出范围").arg(cur));
    const uint8_t t = uint8_t(ReadStreamInteger(s) & 0xFF);
    FPageType = t <= prtAddBottom ? TPageRangeType(t) : prtTitle;
    ReadStreamIntArray(s, widths);
    if (int(widths.size()) != cols)
        Refuse(S("列宽数%1与列数%2不符").arg(widths.size()).arg(cols));
    FColWidths = widths;
    // Merges are checked before SetCurRow, so they are measured against the rows actually read and
    // not the blank ones it may add. With 10 rows read and a stored position of 12, two empty rows
    // follow. FColCount must already be set, as both steps use it.
    CheckMerges();
    SetCurRow(cur);
    ReIndex();
}

// Refuses any merge the editing code could not follow. A head must have non-negative extents, no
// offsets of its own and a span inside the grid; a covered cell must point up or left to a real
// head whose span reaches back to it. With a head at row 2, column 2 with ExtRows 1 and ExtCols 2,
// offsets -1 and -2 at row 3, column 4 pass. Messages name the row first.
void TPrnPage::CheckMerges() const
{
    const int rows = CellList.Count();
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= FColCount; ++c) {
            const TCellStyle& st = GetCell(c, r)->FStyle;
            const QString at = S("(%1,%2)").arg(r).arg(c);
            if (st.ExtRows < 0 || st.ExtCols < 0)
                Refuse(S("单元%1的合并范围为负").arg(at));
            if (st.ExtRows > 0 || st.ExtCols > 0) {
                if (st.OftTop != 0 || st.OftLeft != 0)
                    Refuse(S("单元%1既是合并头又被合并").arg(at));
                if (r + st.ExtRows > rows || c + st.ExtCols > FColCount)
                    Refuse(S("单元%1的合并超出表格").arg(at));
            }
            if (st.OftTop != 0 || st.OftLeft != 0) {
                const int hr = r + st.OftTop, hc = c + st.OftLeft;
                if (st.OftTop > 0 || st.OftLeft > 0 || hr < 1 || hc < 1)
                    Refuse(S("单元%1的合并头在表格外").arg(at));
                const TCellStyle& head = GetCell(hc, hr)->FStyle;
                if (head.OftTop != 0 || head.OftLeft != 0 || -st.OftTop > head.ExtRows || -st.OftLeft > head.ExtCols)
                    Refuse(S("单元%1指向的不是它的合并头").arg(at));
            }
        }
    }
}

void TPrnPage::AssignFrom(TDataPacket* sou)
{
    if (auto* p = dynamic_cast<TPrnPage*>(sou); p && p != this) {
        FColCount = p->FColCount;
        FColWidths = p->FColWidths;
        CellList.Clear();
        for (int r = 1; r <= p->RowCount(); ++r) {
            auto* row = new TCellRow;
            row->AssignFrom(p->GetRows(r));
            CellList.Add(row);
        }
        FPageType = p->FPageType;
        ReIndex();
    }
    TDataPacket::AssignFrom(sou);
}

// RowCount is written but XMLDecode does not read it back: the row elements found under Rows
// decide.
void TPrnPage::XMLEnCode(TXMLNode node)
{
    TDataPacket::XMLEnCode(node);
    WriteXMLAttrInteger(node, QStringLiteral("RowCount"), RowCount());
    WriteXMLAttrInteger(node, QStringLiteral("PageType"), int32_t(FPageType));
    WriteXMLAttrInteger(node, QStringLiteral("ColCount"), FColCount);
    WriteXMLIntArray(node, QStringLiteral("ColWidths"), FColWidths);
    if (RowCount() > 0) {
        TXMLNode rows = AddXMLChild(node, QStringLiteral("Rows"));
        for (int r = 1; r <= RowCount(); ++r)
            GetRows(r)->XMLEnCode(AddXMLChild(rows, QStringLiteral("TCellRow")));
    }
}

void TPrnPage::XMLDecode(TXMLNode node)
{
    TDataPacket::XMLDecode(node);
    const int t = ReadXMLAttrInteger(node, QStringLiteral("PageType"));
    FPageType = t >= 0 && t <= prtAddBottom ? TPageRangeType(t) : prtTitle;
    const int cols = ReadXMLAttrInteger(node, QStringLiteral("ColCount"));
    if (cols < 0)
        Refuse(S("列数为负"));
    TIntArray widths;
    ReadXMLIntArray(node, QStringLiteral("ColWidths"), widths);
    CellList.Clear();
    if (const TXMLNode rows = FindXMLChild(node, QStringLiteral("Rows"))) {
        for (const TXMLNode& r : rows.ChildNodes()) {
            if (!r.IsElement())
                continue;
            auto* row = new TCellRow;
            CellList.Add(row);
            row->XMLDecode(r);
            if (row->CellRow.Count() != cols)
                Refuse(S("第%1行有%2个单元，页有%3列").arg(CellList.Count()).arg(row->CellRow.Count()).arg(cols));
        }
    }
    if (int(widths.size()) != cols)
        Refuse(S("列宽数%1与列数%2不符").arg(widths.size()).arg(cols));
    FColCount = cols;
    FColWidths = widths;
    // Needs the rows, FColCount and widths in place, and gives XML input the same merge rules as
    // the stream.
    CheckMerges();
    ReIndex();
}

// ---------------------------------------------------------------- grid operations

void TPrnPage::PutStr(int Row, int Col, const QString& text, bool Wrap, int HAlign, int VAlign)
{
    TCell* c = GetCell(Col, Row);
    if (!c)
        return;
    c->FValue = text;
    c->SetCellTypeSet(8, Wrap);
    c->FStyle.Horz = HorzFromField(HAlign);
    c->FStyle.Vert = VertFromField(VAlign);
}

void TPrnPage::SetCellAlign(int Row, int Col, int HAlign, int VAlign)
{
    if (TCell* c = GetCell(Col, Row)) {
        c->FStyle.Horz = HorzFromField(HAlign);
        c->FStyle.Vert = VertFromField(VAlign);
    }
}

void TPrnPage::SetCellFont(int Row, int Col, const QString& FontName, double Size, bool Bold, int HAlign, int VAlign)
{
    TCell* c = GetCell(Col, Row);
    if (!c)
        return;
    c->FStyle.Horz = HorzFromField(HAlign);
    c->FStyle.Vert = VertFromField(VAlign);
    c->FFontName = FontName;
    // Only bit 0, bold, is changed; italic and the other styles stay. Size is relative and is
    // multiplied by the page's base font size on the next line.
    c->FFontStyle = Bold ? uint8_t(c->FFontStyle | 1) : uint8_t(c->FFontStyle & ~1);
    c->FFontSize = FontUnits(Size);
}

void TPrnPage::SetCellBorder(int Row, int Col, int top, int left, int bottom, int right)
{
    if (TCell* c = GetCell(Col, Row))
        c->SetBoundByType(top, bottom, left, right);
}

// The four outer codes go to the rim of the range and InHorz and InVert to the edges between its
// cells, each inner edge being set on both neighbours. In a 2 by 2 range the first cell gets top,
// InHorz below, left, and InVert on its right. Code 3 leaves an edge as it was, and positions
// outside the grid are skipped.
void TPrnPage::SetRangeBorder(int row1, int col1, int row2, int col2, int top, int left, int bottom, int right,
                              int InHorz, int InVert)
{
    for (int r = row1; r <= row2; ++r) {
        for (int c = col1; c <= col2; ++c) {
            if (TCell* cell = GetCell(c, r))
                cell->SetBoundByType(r > row1 ? InHorz : top, r == row2 ? bottom : InHorz, c > col1 ? InVert : left,
                                     c == col2 ? right : InVert);
        }
    }
}

// Merges a rectangle under its top-left cell. It first looks for cells already in a merge; without
// Force the user is told and no merge is made, with Force those blocks are dissolved first. For a
// single cell only edges and alignment are touched.
bool TPrnPage::MergerCells(int row, int col, int row2, int col2, int AlignH, int AlignV, bool Force)
{
    TCell* head = GetCell(col, row);
    if (!head)
        return true;
    if (row2 != row || col2 != col) {
        bool merged = false;
        for (int r = row; r <= row2; ++r) {
            for (int c = col; c <= col2; ++c) {
                const TCell* x = GetCell(c, r);
                if (x && (x->IsCombine() || x->IsExtCell()))
                    merged = true;
            }
        }
        bool go = true;
        if (merged && !Force) {
            PromptMessageBox(S("不能合并已合并单元"), S("提示"), MB_OK | MB_ICONWARNING);
            go = false;
        } else if (merged) {
            // Every block with a cell in the rectangle goes whole, also one whose
            // head lies outside it: a block left with cells taken by the new
            // merge would point at a head that no longer covers them.
            for (int r = row; r <= row2; ++r) {
                for (int c = col; c <= col2; ++c) {
                    TCell* x = GetTopLeftCell(GetCell(c, r));
                    if (!x || !x->IsExtCell())
                        continue;
                    // Extents and position are copied out first, because the loop below zeroes the
                    // head's style along with the rest of its block.
                    const int er = x->FStyle.ExtRows, ec = x->FStyle.ExtCols, hr = x->Row, hc = x->Col;
                    for (int rr = hr; rr <= hr + er; ++rr) {
                        for (int cc = hc; cc <= hc + ec; ++cc) {
                            if (TCell* y = GetCell(cc, rr))
                                y->FStyle.OftTop = y->FStyle.OftLeft = y->FStyle.ExtRows = y->FStyle.ExtCols = 0;
                        }
                    }
                }
            }
        }
        if (go) {
            // Each cell gets its distance to the head, and any old extents are cleared. Merging
            // rows 2 to 3 and columns 1 to 3 gives the cell at row 3, column 3 OftTop -1 and
            // OftLeft -2, and the head then gets ExtRows 1 and ExtCols 2.
            for (int r = row; r <= row2; ++r) {
                for (int c = col; c <= col2; ++c) {
                    if (TCell* x = GetCell(c, r)) {
                        x->FStyle.OftLeft = -(c - col);
                        x->FStyle.OftTop = -(r - row);
                        x->FStyle.ExtRows = x->FStyle.ExtCols = 0;
                    }
                }
            }
            head->FStyle.Horz = halCenter;
            head->FStyle.ExtCols = col2 - col;
            head->FStyle.ExtRows = row2 - row;
        }
    }
    // The head takes its right and bottom edges from the cell at the right end of its first row.
    // In the rows below, the outermost cells then repeat the head's left and right edges, so the
    // sides run down the whole block.
    if (const TCell* right = GetCell(col2, row)) {
        head->FStyle.BBottom = right->FStyle.BBottom;
        head->FStyle.BRight = right->FStyle.BRight;
    }
    for (int r = row + 1; r <= row2; ++r) {
        TCell* first = GetCell(col, r);
        TCell* last = GetCell(col2, r);
        if (first && last) {
            first->FStyle.BLeft = head->FStyle.BLeft;
            last->FStyle.BRight = head->FStyle.BRight;
        }
    }
    head->FStyle.Horz = HorzFromField(AlignH);
    head->FStyle.Vert = VertFromField(AlignV);
    return true;
}

// Merges are repaired first, while positions and offsets still describe the old grid, and only
// then is the row removed and the page renumbered. With a head on row 2 and ExtRows 2, deleting
// row 3 takes row 4 from OftTop -2 to -1 and leaves ExtRows 1. A row number outside the page is
// ignored.
void TPrnPage::DeleteRow(int n)
{
    if (n < 1 || n > RowCount())
        return;
    for (int c = 1; c <= FColCount; ++c) {
        TCell* cell = GetCell(c, n);
        TCell* head = GetTopLeftCell(cell);
        if (!head->IsExtCell() || head->FStyle.ExtRows == 0)
            continue;
        if (head->Col != c)
            continue;  // one fix-up per block, from its first column
        const int hr = head->Row, er = head->FStyle.ExtRows, ec = head->FStyle.ExtCols;
        // Covered cells below the deleted row come one row closer to their head.
        for (int r = n + 1; r <= hr + er; ++r) {
            for (int cc = c; cc <= c + ec; ++cc) {
                if (TCell* x = GetCell(cc, r))
                    x->FStyle.OftTop += 1;
            }
        }
        if (hr == n) {
            // The cell below takes the head's whole content and becomes the head.
            for (int cc = c; cc <= c + ec; ++cc) {
                TCell* below = GetCell(cc, n + 1);
                if (!below)
                    continue;
                if (cc == c) {
                    // CopyContent brings the head's style with its column extent and zero offsets,
                    // so only the row extent needs correcting. Deleting row 2 of a block on rows 2
                    // to 4 makes row 3 the head with ExtRows 1.
                    below->CopyContent(head);
                    below->FStyle.ExtRows = er - 1;
                } else {
                    below->FStyle.OftTop = 0;
                }
            }
        } else {
            head->FStyle.ExtRows = er - 1;
        }
    }
    CellList.Delete(n - 1);
    // Keeps the current row inside the page, so the next AddNewLine appends directly after the
    // last row.
    if (FCurRow > RowCount())
        FCurRow = RowCount();
    ReIndex();
}

// Inserts a blank row before row n, clamped so that one past the end appends. A block on rows 2 to
// 4 grows when n is 3 or 4, but not at 2 or 5, where the new row falls outside it.
void TPrnPage::InsertRow(int n)
{
    n = std::clamp(n, 1, RowCount() + 1);
    // Blocks whose rows run from above n to n or below grow by the new row.
    std::vector<TCell*> grow;
    for (int r = 1; r < n; ++r) {
        for (int c = 1; c <= FColCount; ++c) {
            TCell* x = GetCell(c, r);
            if (x->FStyle.ExtRows > 0 && r + x->FStyle.ExtRows >= n)
                grow.push_back(x);
        }
    }
    CellList.Insert(n - 1, NewRow());
    // The new cells need their positions before the border step asks for them, and the rows below
    // have moved by one. The pointers in grow stay usable because the rows keep pointers to their
    // cells and no cell is replaced.
    ReIndex();
    for (TCell* h : grow) {
        const int hr = h->Row, hc = h->Col, ec = h->FStyle.ExtCols, er = h->FStyle.ExtRows;
        // Cells now below the new row are one row further from the head. For a head on row 2 with
        // ExtRows 2 and n = 4, old row 4 is now row 5 and goes from OftTop -2 to -3; the new row 4
        // gets -2 and the head ExtRows 3.
        for (int r = n + 1; r <= hr + er + 1; ++r) {
            for (int c = hc; c <= hc + ec; ++c)
                GetCell(c, r)->FStyle.OftTop -= 1;
        }
        for (int c = hc; c <= hc + ec; ++c) {
            TCell* x = GetCell(c, n);
            x->FStyle.OftTop = -(n - hr);
            x->FStyle.OftLeft = -(c - hc);
        }
        h->FStyle.ExtRows = er + 1;
    }
    for (int c = 1; c <= FColCount; ++c) {
        TCell* x = GetCell(c, n);
        if (x->IsCombine() || n == 1)
            continue;
        // An unmerged new cell takes the borders of the cell above, read from the head if that
        // cell is covered. Row 1 has nothing above and keeps the defaults.
        const TCell* from = GetTopLeftCell(GetCell(c, n - 1));
        CopyBorders(x->FStyle, from->FStyle);
    }
}

// The column counterpart of InsertRow, adding a column 20 wide before column n. Heads to be
// widened are collected while the old numbering still holds. A head in column 1 with ExtCols 1 and
// n = 2 ends with ExtCols 2: the new cell gets OftLeft -1 and the old second column goes from -1
// to -2.
void TPrnPage::InsertCol(int n)
{
    n = std::clamp(n, 1, FColCount + 1);
    std::vector<TCell*> grow;
    for (int r = 1; r <= RowCount(); ++r) {
        for (int c = 1; c < n; ++c) {
            TCell* x = GetCell(c, r);
            if (x->FStyle.ExtCols > 0 && c + x->FStyle.ExtCols >= n)
                grow.push_back(x);
        }
    }
    // Every row gets its cell before FColCount and the numbering change; a row left out would make
    // later GetCell calls return null for the last column.
    for (int r = 1; r <= RowCount(); ++r)
        GetRows(r)->InsertCell(n - 1);
    FColWidths.insert(FColWidths.begin() + (n - 1), 20);
    ++FColCount;
    ReIndex();
    for (TCell* h : grow) {
        const int hr = h->Row, hc = h->Col, ec = h->FStyle.ExtCols, er = h->FStyle.ExtRows;
        for (int r = hr; r <= hr + er; ++r) {
            for (int c = n + 1; c <= hc + ec + 1; ++c)
                GetCell(c, r)->FStyle.OftLeft -= 1;
            TCell* x = GetCell(n, r);
            x->FStyle.OftTop = -(r - hr);
            x->FStyle.OftLeft = -(n - hc);
        }
        h->FStyle.ExtCols = ec + 1;
    }
    for (int r = 1; r <= RowCount(); ++r) {
        TCell* x = GetCell(n, r);
        if (x->IsCombine() || n == 1)
            continue;
        const TCell* from = GetTopLeftCell(GetCell(n - 1, r));
        CopyBorders(x->FStyle, from->FStyle);
    }
}

// Works like DeleteRow turned sideways: offsets right of the column come one closer, then the head
// shrinks or hands over to its right neighbour. Deleting column 2 under a head there with ExtCols
// 2 makes column 3 the head with ExtCols 1 and moves column 4 from OftLeft -2 to -1.
void TPrnPage::DeleteCol(int n)
{
    if (n < 1 || n > FColCount)
        return;
    for (int r = 1; r <= RowCount(); ++r) {
        TCell* cell = GetCell(n, r);
        TCell* head = GetTopLeftCell(cell);
        // Each block is handled once, from its head's row, and that pass corrects all its rows.
        // Without the row test a block three rows high would have its offsets shifted three times.
        if (!head->IsExtCell() || head->FStyle.ExtCols == 0 || head->Row != r)
            continue;
        const int hr = head->Row, hc = head->Col, er = head->FStyle.ExtRows, ec = head->FStyle.ExtCols;
        for (int rr = hr; rr <= hr + er; ++rr) {
            for (int c = n + 1; c <= hc + ec; ++c)
                GetCell(c, rr)->FStyle.OftLeft += 1;
        }
        if (hc == n) {
            for (int rr = hr; rr <= hr + er; ++rr) {
                TCell* right = GetCell(n + 1, rr);
                if (rr == hr) {
                    right->CopyContent(head);
                    right->FStyle.ExtCols = ec - 1;
                } else {
                    right->FStyle.OftLeft = 0;
                }
            }
        } else {
            head->FStyle.ExtCols = ec - 1;
        }
    }
    for (int r = 1; r <= RowCount(); ++r)
        GetRows(r)->DeleteCell(n - 1);
    FColWidths.erase(FColWidths.begin() + (n - 1));
    --FColCount;
    ReIndex();
}

// Stores each edge between two cells once, on the left of the right-hand cell or the top of the
// lower one, and clears the other side, so it is not held twice. The stronger line wins: single
// meeting double gives double. The page's outer edges are not touched, and a second run changes
// nothing more.
void TPrnPage::PreProcessBound()
{
    auto shared = [](TBoundType a, TBoundType b) {
        if (a == btDouble || b == btDouble)
            return btDouble;
        if (a == btSingle || b == btSingle)
            return btSingle;
        return btNone;
    };
    for (int r = 1; r <= RowCount(); ++r) {
        for (int c = 1; c < FColCount; ++c) {
            TCell* a = GetCell(c, r);
            TCell* b = GetCell(c + 1, r);
            const TBoundType e = shared(a->FStyle.BRight, b->FStyle.BLeft);
            a->FStyle.BRight = btNone;
            b->FStyle.BLeft = e;
        }
    }
    for (int r = 1; r < RowCount(); ++r) {
        for (int c = 1; c <= FColCount; ++c) {
            TCell* a = GetCell(c, r);
            TCell* b = GetCell(c, r + 1);
            const TBoundType e = shared(a->FStyle.BBottom, b->FStyle.BTop);
            a->FStyle.BBottom = btNone;
            b->FStyle.BTop = e;
        }
    }
}

// ---------------------------------------------------------------- TPrnPages, TPrnCmd

TPrnPages::TPrnPages() : FPageInfo(std::make_unique<TPageInfoBase>()) { SetNewRecordClass(TPrnPage::StaticClass()); }

// The list comes first, then the base font size and the page info; LoadFromStream depends on this
// order.
void TPrnPages::SaveToStream(TStream& s)
{
    TNorDataList::SaveToStream(s);
    WriteStreamInteger(s, FBaseFontSize);
    FPageInfo->SaveToStream(s);
}

void TPrnPages::LoadFromStream(TStream& s)
{
    TNorDataList::LoadFromStream(s);
    ReadStreamInteger(s, FBaseFontSize);
    FPageInfo->LoadFromStream(s);
}

void TPrnPages::AssignFrom(TDataPacket* sou)
{
    if (auto* p = dynamic_cast<TPrnPages*>(sou); p && p != this) {
        FBaseFontSize = p->FBaseFontSize;
        FPageInfo->AssignFrom(p->FPageInfo.get());
    }
    TNorDataList::AssignFrom(sou);
}

// The base font size returns to 0, so it has to be set again before the list is reused for sizes
// that depend on it.
void TPrnPages::Clear()
{
    TNorDataList::Clear();
    FBaseFontSize = 0;
    FPageInfo->Clear();
}

void TPrnPages::XMLEnCode(TXMLNode node)
{
    TNorDataList::XMLEnCode(node);
    WriteXMLAttrInteger(node, QStringLiteral("BaseFontSize"), FBaseFontSize);
    WriteXMLPacket(node, QStringLiteral("PageInfo"), FPageInfo.get());
}

void TPrnPages::XMLDecode(TXMLNode node)
{
    TNorDataList::XMLDecode(node);
    FBaseFontSize = ReadXMLAttrInteger(node, QStringLiteral("BaseFontSize"));
    ReadXMLPacket(node, QStringLiteral("PageInfo"), FPageInfo.get());
}

// Each page is treated alone; the bottom edge of one page and the top edge of the next are not
// combined.
void TPrnPages::PreProcessBound()
{
    for (int i = 0; i < Count(); ++i)
        Page(i)->PreProcessBound();
}

// The returned command is newly allocated and belongs to the caller until it is handed to a list.
TPrnCmd* TPrnCmd::CreateCmd(int Cmd, const QString& Para, int Option)
{
    auto* c = new TPrnCmd;
    c->FCmd = Cmd;
    c->FPara = Para;
    c->FOption = Option;
    return c;
}

void TPrnCmd::SaveToStream(TStream& s)
{
    TDataPacket::SaveToStream(s);
    WriteStreamInteger(s, FCmd);
    WriteStreamString(s, FPara);
    WriteStreamInteger(s, FOption);
}

void TPrnCmd::LoadFromStream(TStream& s)
{
    TDataPacket::LoadFromStream(s);
    ReadStreamInteger(s, FCmd);
    ReadStreamString(s, FPara);
    ReadStreamInteger(s, FOption);
}

void TPrnCmd::AssignFrom(TDataPacket* sou)
{
    if (auto* c = dynamic_cast<TPrnCmd*>(sou)) {
        FCmd = c->FCmd;
        FPara = c->FPara;
        FOption = c->FOption;
    }
    TDataPacket::AssignFrom(sou);
}

void TPrnCmd::XMLEnCode(TXMLNode node)
{
    TDataPacket::XMLEnCode(node);
    WriteXMLAttrInteger(node, QStringLiteral("Cmd"), FCmd);
    WriteXMLAttr(node, QStringLiteral("Para"), FPara);
    WriteXMLAttrInteger(node, QStringLiteral("Option"), FOption);
}

void TPrnCmd::XMLDecode(TXMLNode node)
{
    TDataPacket::XMLDecode(node);
    FCmd = ReadXMLAttrInteger(node, QStringLiteral("Cmd"));
    FPara = ReadXMLAttr(node, QStringLiteral("Para"));
    FOption = ReadXMLAttrInteger(node, QStringLiteral("Option"));
}

TPrnCmdList::TPrnCmdList() { SetNewRecordClass(TPrnCmd::StaticClass()); }
