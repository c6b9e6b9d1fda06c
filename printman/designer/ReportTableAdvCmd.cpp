// The designer's commands: formatting of the selection, borders, merges, rows
// and columns with formula adjustment, the popup menu and the macro methods.
#include "ReportTableAdv.h"

#include "Parser.h"
#include "SysFuns.h"

#include <QAction>
#include <QMenu>

using namespace advdrawgrid;

using namespace ReportTableAdv;
using Types::TRect;

// ---------------------------------------------------------------- selection

TGridRect TGenReportBase::SelectRange()
{
    // In range-edit mode the rectangle comes from the mouse range, otherwise from the grid's own
    // selection. Both branches give inclusive Left, Top, Right and Bottom, so one selected cell
    // has Left equal to Right. Without a grid the result is a default TGridRect.
    if (FEnabledRangeEdit) {
        const TRect r = MouseRange1();
        return {r.Left, r.Top, r.Right, r.Bottom};
    }
    if (TDrawGrid* g = ShowGrid())
        return g->Selection();
    return {};
}

// Adds merge extents to the inherited range, but looks just at the bottom-right cell. If that cell
// is an anchor at row 3 with ExtRows 2, Bottom becomes 5. The max keeps the range from shrinking.
TRect TGenReportBase::GetMouseRange1()
{
    TRect r = TGridTable::GetMouseRange1();
    if (TCell* c = GetCell(r.Right, r.Bottom); c && c->IsExtCell()) {
        r.Bottom = std::max(r.Bottom, c->Row + c->FStyle.ExtRows);
        r.Right = std::max(r.Right, c->Col + c->FStyle.ExtCols);
    }
    return r;
}

// Fills the one shared FRange object and returns a raw pointer to it. FRange keeps ownership, and
// the next call of this method or of GetCellRangeExt overwrites the rectangle, so an earlier
// pointer then shows the new bounds.
TCellRange* TGenReportBase::GetCellRange()
{
    const TGridRect s = SelectRange();
    FRange->Owner = this;
    FRange->Left = s.Left, FRange->Top = s.Top, FRange->Right = s.Right, FRange->Bottom = s.Bottom;
    return FRange.get();
}

// Same shared FRange as GetCellRange, but the rectangle is first widened over merges. The border
// commands use this one so that an outline runs around the whole merged area and not through it.
TCellRange* TGenReportBase::GetCellRangeExt()
{
    TGridRect s = SelectRange();
    ExtendRectToMerges(s);
    FRange->Owner = this;
    FRange->Left = s.Left, FRange->Top = s.Top, FRange->Right = s.Right, FRange->Bottom = s.Bottom;
    return FRange.get();
}

void TGenReportBase::ExtendRectToMerges(TGridRect& rect)
{
    // The loop bounds are copied first because rect grows inside the loop. The scan therefore
    // covers the rectangle as it was passed in, and growth goes right and down, never left or up.
    // With column 2 selected and an anchor there with ExtCols 2, Right becomes 4.
    const int right = rect.Right, bottom = rect.Bottom;
    for (int r = rect.Top; r <= bottom; ++r)
        for (int c = rect.Left; c <= right; ++c)
            if (TCell* cell = GetCell(c, r)) {
                rect.Right = std::max(rect.Right, cell->Col + cell->FStyle.ExtCols);
                rect.Bottom = std::max(rect.Bottom, cell->Row + cell->FStyle.ExtRows);
            }
}

// ---------------------------------------------------------------- formatting

TCellRange* TGenReportBase::BeginCommand(const QString& undoText)
{
    // Common start of the formatting commands: it fetches the range, records the undo step and
    // marks the report changed. It has to run before the cells are touched. An empty undoText
    // means that no undo step is recorded.
    TCellRange* r = GetCellRange();
    if (!undoText.isEmpty())
        AddUndo(undoText);
    SetChanged(true);
    return r;
}

// Visits the range row by row. CellHandles takes the column first and counts from the range's
// top-left corner, so (0, 0) is the first selected cell. Positions without a cell are skipped, so
// f never receives null.
void TGenReportBase::ForEachCell(TCellRange* r, const std::function<void(TCell*)>& f)
{
    for (int i = 0; i < r->RowCount(); ++i)
        for (int j = 0; j < r->ColCount(); ++j)
            if (TCell* c = r->CellHandles(j, i))
                f(c);
}

void TGenReportBase::RepaintView()
{
    if (TDrawGrid* g = ShowGrid())
        g->Invalidate();
}

void TGenReportBase::FontNameChange(const QString& NewName)
{
    ForEachCell(BeginCommand(QStringLiteral("字体")), [&](TCell* c) { c->FFont.SetName(NewName); });
    RepaintView();
}

void TGenReportBase::FontSizeChange(int NewSize)
{
    ForEachCell(BeginCommand(QStringLiteral("字号")), [&](TCell* c) { c->FFont.SetSize(NewSize); });
    RepaintView();
}

namespace {
// Switches one style flag and leaves the others alone, so a bold and italic cell stays italic when
// bold is removed.
void SetStyleBit(TFont& f, TFontStyles bit, bool on) { f.SetStyle(on ? (f.Style() | bit) : (f.Style() & ~bit)); }
}  // namespace

// The new state comes from the caller and not from the cells, so a selection of bold and plain
// cells ends up uniform. Italic and underline work the same way.
void TGenReportBase::FontBoldClick(bool down)
{
    ForEachCell(BeginCommand(QStringLiteral("加粗")), [&](TCell* c) { SetStyleBit(c->FFont, fsBold, down); });
    RepaintView();
}

void TGenReportBase::FontItalicClick(bool down)
{
    ForEachCell(BeginCommand(QStringLiteral("倾斜")), [&](TCell* c) { SetStyleBit(c->FFont, fsItalic, down); });
    RepaintView();
}

void TGenReportBase::FontUnderClick(bool down)
{
    ForEachCell(BeginCommand(QStringLiteral("下划线")), [&](TCell* c) { SetStyleBit(c->FFont, fsUnderline, down); });
    RepaintView();
}

void TGenReportBase::FontColorClick(TColor Color)
{
    ForEachCell(BeginCommand(QStringLiteral("文字颜色")), [&](TCell* c) { c->FFont.SetColor(Color); });
    RepaintView();
}

void TGenReportBase::FontBackGroundClick(TColor Color)
{
    ForEachCell(BeginCommand(QStringLiteral("背景颜色")), [&](TCell* c) { c->FColor = Color; });
    RepaintView();
}

// The bool argument is ignored: pressing the button again sets the same alignment and does not
// toggle it back. The other five alignment commands follow this pattern.
void TGenReportBase::TextLeftClick(bool)
{
    ForEachCell(BeginCommand(QStringLiteral("左对齐")), [](TCell* c) { c->FStyle.Horz = halLeft; });
    RepaintView();
    SetStatus();
}

void TGenReportBase::BtnTextMidClick(bool)
{
    ForEachCell(BeginCommand(QStringLiteral("居中")), [](TCell* c) { c->FStyle.Horz = halCenter; });
    RepaintView();
    SetStatus();
}

void TGenReportBase::TextRightClick(bool)
{
    ForEachCell(BeginCommand(QStringLiteral("右对齐")), [](TCell* c) { c->FStyle.Horz = halRight; });
    RepaintView();
    SetStatus();
}

void TGenReportBase::TextTopClick(bool)
{
    ForEachCell(BeginCommand(QStringLiteral("上对齐")), [](TCell* c) { c->FStyle.Vert = valTop; });
    RepaintView();
    SetStatus();
}

void TGenReportBase::TextCenterClick(bool)
{
    ForEachCell(BeginCommand(QStringLiteral("垂直居中")), [](TCell* c) { c->FStyle.Vert = valCenter; });
    RepaintView();
    SetStatus();
}

void TGenReportBase::TextBottomClick(bool)
{
    ForEachCell(BeginCommand(QStringLiteral("下对齐")), [](TCell* c) { c->FStyle.Vert = valBottom; });
    RepaintView();
    SetStatus();
}

void TGenReportBase::TextFormatClick(const QString& fmt)
{
    ForEachCell(BeginCommand(QStringLiteral("单元格式")), [&](TCell* c) { c->FFormat = fmt; });
    RepaintView();
}

// The first cell's format is the model for the whole range, so differing formats in the other
// cells are replaced. An empty format starts as ".", which gives ".#", and a second call gives
// ".##".
void TGenReportBase::AddDecClick()
{
    TCellRange* r = BeginCommand(QStringLiteral("增加小数位数"));
    TCell* first = r->CellHandles(0, 0);
    const QString f = first && !first->FFormat.isEmpty() ? first->FFormat : QStringLiteral(".");
    ForEachCell(r, [&](TCell* c) { c->FFormat = f + u'#'; });
    RepaintView();
}

void TGenReportBase::DecDecClick()
{
    TCellRange* r = BeginCommand(QStringLiteral("减少小数位数"));
    TCell* first = r->CellHandles(0, 0);
    QString f = first && !first->FFormat.isEmpty() ? first->FFormat : QStringLiteral(".");
    // The last character stays, so the format never becomes empty here: ".##" goes to ".#", then
    // to ".", and further calls leave it at ".".
    if (f.size() > 1)
        f.chop(1);
    ForEachCell(r, [&](TCell* c) { c->FFormat = f; });
    RepaintView();
}

// Toggles one type bit over the selection. With skipCovered, cells for which IsCombine() holds
// keep their bit. With status, SetStatus runs after the repaint.
void TGenReportBase::ToggleBit(const QString& undoText, int bit, bool skipCovered, bool status)
{
    TCellRange* r = BeginCommand(undoText);
    // The top-left cell is the reference; a selection starting on a header has none and changes nothing.
    if (TCell* first = r->CellHandles(0, 0)) {
        // The target is read once before the loop, because the loop also changes the first cell.
        // For bits on, off, off the target is off for the whole range; reading each cell's own bit
        // would give off, on, on instead.
        const bool on = !first->GetCellTypeSet(bit);
        ForEachCell(r, [&](TCell* c) {
            if (!(skipCovered && c->IsCombine()))
                c->SetCellTypeSet(bit, on);
        });
    }
    RepaintView();
    if (status)
        SetStatus();
}

void TGenReportBase::TextWrapClick() { ToggleBit(QStringLiteral("自动换行"), TCell::ctWrap, false, false); }
void TGenReportBase::ProtectedClick() { ToggleBit(QString(), TCell::ctProtected, false, false); }
void TGenReportBase::CheckBoxClick() { ToggleBit(QString(), TCell::ctCheckBox, false, false); }
void TGenReportBase::PickListClick() { ToggleBit(QString(), TCell::ctPickList, false, false); }
void TGenReportBase::DateTimeClick() { ToggleBit(QString(), TCell::ctDateTime, false, false); }
void TGenReportBase::RowExtendClick(bool) { ToggleBit(QStringLiteral("行扩展"), TCell::ctRowExtend, false, true); }
void TGenReportBase::DisRowExtendClick(bool)
{
    ToggleBit(QStringLiteral("禁止本行扩展"), TCell::ctDisRowExtend, false, true);
}
void TGenReportBase::ColExtendClick(bool) { ToggleBit(QStringLiteral("列扩展"), TCell::ctColExtend, false, true); }

void TGenReportBase::DataBindClick()
{
    ToggleBit(QStringLiteral("数据绑定"), TCell::ctDataBind, true, false);
    ReSetCurPos();
}

// Sets the bind bit to a given value, where DataBindClick flips it by the first cell. The empty
// text passed to BeginCommand means no undo step is added.
void TGenReportBase::SetDataBindClick(bool Value)
{
    ForEachCell(BeginCommand(QString()), [&](TCell* c) { c->SetCellTypeSet(TCell::ctDataBind, Value); });
    RepaintView();
}

// ---------------------------------------------------------------- borders

void TGenReportBase::SetBorder(int col, int row, int side, TBoundType kind)
{
    // btNoChange lets a caller pass four kinds and touch just some of the sides, as
    // SetRangeOutline does for a single edge.
    if (kind == btNoChange)
        return;
    // The range commands also address cells one row or column outside the range. At the table's
    // edge there may be no such cell, and the call then does nothing.
    TCell* c = GetCell(col, row);
    if (!c)
        return;
    // The order of this array defines the side numbers: 0 left, 1 top, 2 right, 3 bottom. The
    // index is not checked, so side must stay within 0 to 3.
    TBoundType* b[4] = {&c->FStyle.BLeft, &c->FStyle.BTop, &c->FStyle.BRight, &c->FStyle.BBottom};
    *b[side] = kind;
}

// Maps a button number to a border pattern, with arguments in the order left, top, right, bottom.
// Number 1, for example, sets a single bottom line and leaves the other three sides as they are.
// The undo step is recorded here because the range methods below do not record one themselves.
void TGenReportBase::BtnBoundClick(int BoundType)
{
    AddUndo(QStringLiteral("边框线"));
    SetChanged(true);
    const TBoundType N = btNoChange, S = btSingle, D = btDouble;
    switch (BoundType) {
    case 0: ClearRangeBound(); break;
    case 1: SetRangeOutline(N, N, N, S); break;
    case 2: SetRangeOutline(N, S, N, N); break;
    case 3: SetRangeOutline(S, N, N, N); break;
    case 4: SetRangeOutline(N, N, S, N); break;
    case 5: SetRangeCellBounds(btNodef, btNodef, btNodef, btNodef); break;
    case 6: SetRangeCellBounds(S, S, S, S); break;
    case 7: SetRangeOutline(S, S, S, S); break;
    case 8: SetRangeOutline(D, D, D, D); break;
    case 9:
    case 10: SetRangeOutline(N, N, N, D); break;
    case 11: SetRangeOutline(N, S, N, S); break;
    default: break;
    }
}

// Draws lines around the range and leaves the inner borders alone. Sides passed as btNoChange are
// skipped inside SetBorder.
void TGenReportBase::SetRangeOutline(TBoundType left, TBoundType top, TBoundType right, TBoundType bottom)
{
    const TCellRange* r = GetCellRangeExt();
    for (int c = r->Left; c <= r->Right; ++c) {
        SetBorder(c, r->Top, 1, top);
        SetBorder(c, r->Bottom, 3, bottom);
        // A line between two cells is stored in both of them, so the neighbour outside the range
        // gets the matching side. For rows 2 to 4, the bottom line goes to side 3 of row 4 and to
        // side 1 of row 5. Without this the two cells would disagree about their shared edge.
        SetBorder(c, r->Top - 1, 3, top);
        SetBorder(c, r->Bottom + 1, 1, bottom);
    }
    for (int row = r->Top; row <= r->Bottom; ++row) {
        SetBorder(r->Left, row, 0, left);
        SetBorder(r->Right, row, 2, right);
        SetBorder(r->Left - 1, row, 2, left);
        SetBorder(r->Right + 1, row, 0, right);
    }
    SetChanged(true);
    RepaintView();
}

// Sets the four sides of each cell in the range, then the facing sides of the neighbours just
// outside it. Corner neighbours are left out because they share no edge with the range.
void TGenReportBase::SetRangeCellBounds(TBoundType left, TBoundType top, TBoundType right, TBoundType bottom)
{
    const TCellRange* r = GetCellRangeExt();
    for (int row = r->Top; row <= r->Bottom; ++row)
        for (int c = r->Left; c <= r->Right; ++c) {
            SetBorder(c, row, 0, left);
            SetBorder(c, row, 1, top);
            SetBorder(c, row, 2, right);
            SetBorder(c, row, 3, bottom);
        }
    for (int c = r->Left; c <= r->Right; ++c) {
        SetBorder(c, r->Top - 1, 3, top);
        SetBorder(c, r->Bottom + 1, 1, bottom);
    }
    for (int row = r->Top; row <= r->Bottom; ++row) {
        SetBorder(r->Left - 1, row, 2, left);
        SetBorder(r->Right + 1, row, 0, right);
    }
    SetChanged(true);
    RepaintView();
}

// Resets the four sides of each cell inside the range but leaves the neighbours' facing sides
// alone. That is the difference from SetRangeCellBounds with btNodef, which resets those too.
void TGenReportBase::ClearRangeBound()
{
    const TCellRange* r = GetCellRangeExt();
    for (int row = r->Top; row <= r->Bottom; ++row)
        for (int c = r->Left; c <= r->Right; ++c)
            for (int side = 0; side < 4; ++side)
                SetBorder(c, row, side, btNodef);
    SetChanged(true);
    RepaintView();
}

// ---------------------------------------------------------------- merges

bool TGenReportBase::RangeHasMerge(TCellRange* r)
{
    // True as soon as one cell is either the anchor of a merge or covered by one, so a range that
    // just cuts through a merge counts as well.
    for (int i = 0; i < r->RowCount(); ++i)
        for (int j = 0; j < r->ColCount(); ++j)
            if (TCell* c = r->CellHandles(j, i); c && (c->IsCombine() || c->IsExtCell()))
                return true;
    return false;
}

bool TGenReportBase::IsRangeCombine() { return RangeHasMerge(GetCellRange()); }

// Merges the range into one cell. The caller records the undo step and repaints. Without Force, a
// range that already touches a merge is refused with a message; with Force, UnCombine runs on it
// first.
void TGenReportBase::Combine(TCellRange* r, bool Force)
{
    if (r->ColCount() > 1 || r->RowCount() > 1) {
        bool merged = RangeHasMerge(r);
        if (Force && merged) {
            UnCombine(r);
            merged = false;
        }
        if (merged) {
            MsgBox(QStringLiteral("不能合并已合并单元"));
            return;
        }
        SetChanged(true);
        for (int i = 0; i < r->RowCount(); ++i)
            for (int j = 0; j < r->ColCount(); ++j)
                if (TCell* c = r->CellHandles(j, i)) {
                    // Each cell stores the way back to its anchor, so Col + OftLeft and Row +
                    // OftTop give the anchor's position. In the second row and third column of the
                    // range the offsets are OftLeft -2 and OftTop -1; the anchor itself gets 0 and
                    // 0.
                    c->FStyle.OftLeft = -j;
                    c->FStyle.OftTop = -i;
                }
        if (TCell* a = r->CellHandles(0, 0)) {
            a->FStyle.Horz = halCenter;
            // The extents count the cells beyond the anchor and not the size of the merge: a range
            // of 3 columns by 2 rows gives ExtCols 2 and ExtRows 1.
            a->FStyle.ExtCols = r->ColCount() - 1;
            a->FStyle.ExtRows = r->RowCount() - 1;
        }
        return;
    }
    // A range of one cell cannot be merged, so the request is read as undoing a merge.
    // UnCombineClick takes the current selection again and refills the shared range object, so r
    // must not be relied on after it.
    TCell* c = r->CellHandles(0, 0);
    if (c && c->IsExtCell())
        UnCombineClick();
    else
        MsgBox(QStringLiteral("请选择合并单元"));
}

void TGenReportBase::UnCombine(TCellRange* r)
{
    bool any = false;
    for (int i = 0; i < r->RowCount(); ++i)
        for (int j = 0; j < r->ColCount(); ++j) {
            TCell* a = r->CellHandles(j, i);
            // Merges are found through their anchors; a covered cell does not lead back to its
            // anchor here.
            if (!a || !a->IsExtCell())
                continue;
            any = true;
            // The position and extents are copied before the loop, since the loop clears the
            // anchor first and its ExtRows and ExtCols would then read 0. The cleared area follows
            // the anchor's extents and may reach beyond r.
            const int row = a->Row, col = a->Col, er = a->FStyle.ExtRows, ec = a->FStyle.ExtCols;
            for (int rr = row; rr <= row + er; ++rr)
                for (int cc = col; cc <= col + ec; ++cc)
                    if (TCell* c = GetCell(cc, rr))
                        c->FStyle.OftLeft = c->FStyle.OftTop = c->FStyle.ExtCols = c->FStyle.ExtRows = 0;
        }
    if (!any)
        MsgBox(QStringLiteral("请选择合并单元"));
    else
        SetChanged(true);
}

void TGenReportBase::UnCombineClick()
{
    UnCombine(GetCellRange());
    RepaintView();
}

// One command for both directions: a selection touching any merge is unmerged, otherwise it is
// merged. The choice is made before the undo step because the step's text depends on it.
void TGenReportBase::CombineClick()
{
    TCellRange* r = GetCellRange();
    if (RangeHasMerge(r)) {
        AddUndo(QStringLiteral("取消合并单元格"));
        UnCombine(r);
    } else {
        AddUndo(QStringLiteral("合并单元格"));
        Combine(r, false);
    }
    RepaintView();
    if (ShowGrid())
        PlacePickWin();
    SetStatus();
}

// ---------------------------------------------------------------- rows

void TGenReportBase::AppendRow()
{
    // The new row's cells are not numbered here, so the caller has to run RenumberCells, as the
    // APPENDROW macro does. No merge needs adjusting, because nothing can span a row added after
    // the last one.
    CellList.emplace_back(NewRow());
    FRowCount = int32_t(CellList.size());
    ApplyCapacity();
}

// The index i counts from 0, while grid rows and AfterRowInserted count from 1, hence the i + 1
// below. An index past the end is clamped and appends the row.
void TGenReportBase::InsertRowAt(int i)
{
    i = std::clamp(i, 0, int(CellList.size()));
    TDrawGrid* g = ShowGrid();
    // The grid has a heading row on top of the data rows. With 5 rows before the insert there will
    // be 6, so the grid needs 7. It is enlarged first because AfterRowInserted moves the row
    // heights down within it.
    if (g && int(CellList.size()) + 1 >= g->RowCount())
        g->SetRowCount(int(CellList.size()) + 2);
    CellList.emplace(CellList.begin() + i, NewRow());
    // AfterRowInserted finds anchors through the Row and Col of cells, so the numbering has to
    // match the new layout before it runs.
    RenumberCells();
    FRowCount = int32_t(CellList.size());
    AfterRowInserted(i + 1);
    RenumberCells();
    ApplyCapacity();
}

void TGenReportBase::AfterRowInserted(int r)
{
    // Merges reaching over the new row grow by it.
    for (int row = 1; row < r; ++row)
        for (int col = 1; col <= FColCount; ++col) {
            TCell* a = GetCell(col, row);
            if (!a || !a->IsExtCell())
                continue;
            // The anchor's area before the insert ended at row + ExtRows; rows from r on moved down by one.
            if (r > row + a->FStyle.ExtRows)
                continue;
            // The old extents are kept because the loops below need them after ExtRows has
            // changed. Take an anchor at row 2 with ExtRows 2, covering rows 2 to 4, and a new row
            // 3: ExtRows becomes 3, the new cells get OftTop -1, and the old row 3, now row 4,
            // goes from -1 to -2. A new row 5 lies outside the merge and changes nothing.
            const int ext = a->FStyle.ExtRows, ec = a->FStyle.ExtCols;
            a->FStyle.ExtRows = ext + 1;
            for (int c = col; c <= col + ec; ++c) {
                if (TCell* n = GetCell(c, r)) {
                    n->FStyle.OftTop = row - r;
                    n->FStyle.OftLeft = col - c;
                }
                for (int rr = r + 1; rr <= row + ext + 1; ++rr)
                    if (TCell* m = GetCell(c, rr))
                        m->FStyle.OftTop -= 1;
            }
        }
    if (TDrawGrid* g = ShowGrid()) {
        // Copying runs from the last row upwards so that each height is read before it is
        // overwritten. Going downwards would spread one height over all the rows below.
        for (int k = g->RowCount() - 1; k > r; --k)
            g->SetRowHeights(k, g->GetRowHeights(k - 1));
        if (r < g->RowCount())
            g->SetRowHeights(r, g->DefaultRowHeight());
    }
    // A ruled table stays ruled: the new cells take the borders of the cells above.
    for (int col = 1; col <= FColCount; ++col) {
        TCell* n = GetCell(col, r);
        if (!n || n->IsCombine())
            continue;
        TCell* up = GetCell(col, r - 1);
        // If the cell above is covered by a merge, the borders are taken from that merge's anchor,
        // reached through the offsets.
        if (up && up->IsCombine())
            up = GetCell(up->Col + up->FStyle.OftLeft, up->Row + up->FStyle.OftTop);
        if (up) {
            n->FStyle.BLeft = up->FStyle.BLeft, n->FStyle.BTop = up->FStyle.BTop;
            n->FStyle.BRight = up->FStyle.BRight, n->FStyle.BBottom = up->FStyle.BBottom;
            n->FStyle.BLTRB = up->FStyle.BLTRB, n->FStyle.BLBRT = up->FStyle.BLBRT;
        }
    }
}

// Has to run while the row still exists, since it reads and shifts the cells of merges that cross
// it. Take an anchor at row 2 with ExtRows 3, covering rows 2 to 5, and delete row 3: the cells in
// rows 4 and 5 get OftTop + 1, from -2 to -1 and from -3 to -2, and ExtRows drops to 2.
void TGenReportBase::BeforeRowDeleted(int r)
{
    for (int row = FRowCount; row >= 1; --row)
        for (int col = 1; col <= FColCount; ++col) {
            TCell* a = GetCell(col, row);
            if (!a || !a->IsExtCell() || r < row || r > row + a->FStyle.ExtRows)
                continue;
            const int ext = a->FStyle.ExtRows, ec = a->FStyle.ExtCols;
            for (int rr = r + 1; rr <= row + ext; ++rr)
                for (int c = col; c <= col + ec; ++c)
                    if (TCell* m = GetCell(c, rr))
                        m->FStyle.OftTop += 1;
            a->FStyle.ExtRows = ext - 1;
            if (row == r)
                if (TCell* below = GetCell(col, row + 1)) {
                    // The cell below becomes the anchor, with the anchor's texts and look.
                    const int32_t br = below->Row, bc = below->Col;
                    below->AssignFrom(a);
                    below->Row = br, below->Col = bc;
                }
        }
    // Heights move up by one. Here the copy runs downwards, so each height is read before it is
    // replaced.
    if (TDrawGrid* g = ShowGrid())
        for (int k = r; k + 1 < g->RowCount(); ++k)
            g->SetRowHeights(k, g->GetRowHeights(k + 1));
}

// The index counts from 0 and an index outside the list is ignored. BeforeRowDeleted comes first
// because it needs the old numbering and the doomed row's cells; renumbering follows the erase.
void TGenReportBase::DeleteRowAt(int i)
{
    if (i < 0 || i >= int(CellList.size()))
        return;
    BeforeRowDeleted(i + 1);
    CellList.erase(CellList.begin() + i);
    FRowCount = int32_t(CellList.size());
    RenumberCells();
    // The grid never shrinks below two rows here, which leaves the heading and one more row.
    if (TDrawGrid* g = ShowGrid(); g && g->RowCount() > 2)
        g->SetRowCount(g->RowCount() - 1);
    ApplyCapacity();
}

// Inserts as many rows as the selection holds, above its first row. Returns false when the
// selection starts outside the table or an exception is thrown, and the menu then does not rebuild
// the view.
bool TGenReportBase::Insert()
{
    try {
        const TRect m = MouseRange1();
        const int t = m.Top, n = std::max(0, m.Bottom - m.Top + 1);
        if (t < 1 || t > FRowCount)
            return false;
        AddUndo(QStringLiteral("插入行"));
        FChgRlType = 1;
        for (int k = 0; k < n; ++k) {
            // Rows go in one at a time at the same place, with a formula pass after each, because
            // AdjustReference shifts by one per pass. For a selection of rows 3 and 4, a reference
            // to A3 becomes A4 and then A5.
            InsertRowAt(t - 1);
            SetInsertedIndex(t);
            AdjustAllFormulas();
        }
        DataChanged(0, 0);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TGenReportBase::Delete()
{
    try {
        const TRect m = MouseRange1();
        // Bottom is cut to the last row so that rows past the table are not counted: with 10 rows
        // and a selection from 9 to 12, n is 2.
        const int t = m.Top, n = std::max(0, std::min(m.Bottom, FRowCount) - m.Top + 1);
        if (t < 1 || t > FRowCount)
            return false;
        AddUndo(QStringLiteral("删除行"));
        FChgRlType = 1;
        for (int k = 0; k < n; ++k) {
            // The same index is deleted each time because the following rows move up into it. With
            // rows 3 and 4 selected, a reference to A5 becomes A4 and then A3.
            DeleteRowAt(t - 1);
            SetDeletedIndex(t);
            AdjustAllFormulas();
        }
        DataChanged(0, 0);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TGenReportBase::ChangRowsClick()
{
    SaveRowColSize();
    const int n = StrToIntRound(ReportTableAdv::InputName(QStringLiteral("输入表格行数"), QStringLiteral("数量"),
                                          QString::number(FRowCount), 1111));
    // 1 to 1023 rows are accepted, the same limits as in the SETROWCOUNT macro; other input leaves
    // the table unchanged. Columns are limited to 1 to 255 in the same way below.
    if (n > 0 && n < 1024) {
        SetRowCount(n);
        SetViewTitle();
    }
}

void TGenReportBase::ChangeColsClick()
{
    SaveRowColSize();
    const int n = StrToIntRound(ReportTableAdv::InputName(QStringLiteral("输入表格列数"), QStringLiteral("数量"),
                                          QString::number(FColCount), 1112));
    if (n > 0 && n < 256) {
        SetColCount(n);
        SetViewTitle();
    }
}

// ---------------------------------------------------------------- columns

void TGenReportBase::InsertColumnAt(int num)
{
    // Column numbers count from 1. The upper limit of FColCount + 1 lets a column be added after
    // the last one.
    num = std::clamp(num, 1, FColCount + 1);
    FColCount += 1;
    TDrawGrid* g = ShowGrid();
    if (g && FColCount >= g->ColCount())
        g->SetColCount(FColCount + 1);
    for (auto& r : CellList) {
        r->owner = this;
        r->CellRow.insert(r->CellRow.begin() + (num - 1), std::make_unique<TCell>(this));
        r->FColCount = int32_t(r->CellRow.size());
    }
    RenumberCells();
    AfterColumnInserted(num);
    RenumberCells();
    ApplyCapacity();
    // The saved widths move right, starting from the end so that none is overwritten before it is
    // read. With 4 columns after inserting at 2, the fourth takes the third's width, the third
    // takes the second's, and the new second one gets 80.
    for (int k = FColCount; k >= num + 1; --k)
        FColSize[size_t(k - 1)] = FColSize[size_t(k - 2)];
    FColSize[size_t(num - 1)] = 80;
    SetColCount(FColCount);  // the fields follow the columns
}

// The column counterpart of AfterRowInserted, with c as the new column's number. An anchor at
// column 2 with ExtCols 1 covers columns 2 and 3. A new column 3 makes ExtCols 2, gets OftLeft -1
// itself, and the old column 3, now column 4, goes from -1 to -2. A new column 4 stays outside the
// merge.
void TGenReportBase::AfterColumnInserted(int c)
{
    for (int row = 1; row <= FRowCount; ++row)
        for (int col = 1; col < c; ++col) {
            TCell* a = GetCell(col, row);
            if (!a || !a->IsExtCell() || c > col + a->FStyle.ExtCols)
                continue;
            const int ext = a->FStyle.ExtCols, er = a->FStyle.ExtRows;
            a->FStyle.ExtCols = ext + 1;
            for (int r = row; r <= row + er; ++r) {
                if (TCell* n = GetCell(c, r)) {
                    n->FStyle.OftLeft = col - c;
                    n->FStyle.OftTop = row - r;
                }
                for (int cc = c + 1; cc <= col + ext + 1; ++cc)
                    if (TCell* m = GetCell(cc, r))
                        m->FStyle.OftLeft -= 1;
            }
        }
    if (TDrawGrid* g = ShowGrid()) {
        for (int k = g->ColCount() - 1; k > c; --k)
            g->SetColWidths(k, g->GetColWidths(k - 1));
        if (c < g->ColCount())
            g->SetColWidths(c, g->DefaultColWidth());
    }
    // New cells outside a merge take the borders of the cell to their left, or of that cell's
    // anchor when it is covered.
    for (int row = 1; row <= FRowCount; ++row) {
        TCell* n = GetCell(c, row);
        if (!n || n->IsCombine())
            continue;
        TCell* left = GetCell(c - 1, row);
        if (left && left->IsCombine())
            left = GetCell(left->Col + left->FStyle.OftLeft, left->Row + left->FStyle.OftTop);
        if (left) {
            n->FStyle.BLeft = left->FStyle.BLeft, n->FStyle.BTop = left->FStyle.BTop;
            n->FStyle.BRight = left->FStyle.BRight, n->FStyle.BBottom = left->FStyle.BBottom;
            n->FStyle.BLTRB = left->FStyle.BLTRB, n->FStyle.BLBRT = left->FStyle.BLBRT;
        }
    }
}

void TGenReportBase::DeleteColumnAt(int a)
{
    if (a < 1 || a > FColCount)
        return;
    for (int row = 1; row <= FRowCount; ++row)
        for (int col = 1; col <= FColCount; ++col) {
            TCell* c = GetCell(col, row);
            if (!c)
                continue;
            // An anchor left of the deleted column whose merge reaches it loses one column; the
            // anchor in the deleted column itself is dealt with below.
            if (c->IsExtCell() && col < a && a <= col + c->FStyle.ExtCols)
                c->FStyle.ExtCols -= 1;
            // Covered cells to the right of the deleted column move one step nearer to an anchor
            // at or left of it. For a merge over columns 2 to 4, deleting column 3 changes column
            // 4 from OftLeft -2 to -1. An anchor further right moves together with its cells, so
            // their offsets stay.
            if (c->IsCombine() && col > a) {
                const int anchorCol = col + c->FStyle.OftLeft, anchorRow = row + c->FStyle.OftTop;
                if (anchorCol <= a) {
                    c->FStyle.OftLeft += 1;
                    // When the anchor's own column goes, the next cell in the anchor's row takes
                    // over its style with one column less. For a merge over columns 2 to 4 with
                    // column 2 deleted, column 3 becomes the anchor with ExtCols 1. This happens
                    // before the erase, while the old anchor can still be read.
                    if (anchorCol == a && col == a + 1 && row == anchorRow)
                        if (TCell* anchor = GetCell(anchorCol, anchorRow)) {
                            c->FStyle = anchor->FStyle;
                            c->FStyle.ExtCols -= 1;
                        }
                }
            }
        }
    if (TDrawGrid* g = ShowGrid())
        for (int k = a; k + 1 < g->ColCount(); ++k)
            g->SetColWidths(k, g->GetColWidths(k + 1));
    FColCount -= 1;
    for (auto& r : CellList) {
        if (a - 1 < int(r->CellRow.size()))
            r->CellRow.erase(r->CellRow.begin() + (a - 1));
        r->FColCount = int32_t(r->CellRow.size());
    }
    RenumberCells();
    if (TDrawGrid* g = ShowGrid(); g && g->ColCount() > 2)
        g->SetColCount(g->ColCount() - 1);
    ApplyCapacity();
    // FColCount is already reduced, so index k still reaches the old last width. Deleting column 2
    // of 4 copies the third width to the second and the fourth to the third.
    for (int k = a; k <= FColCount; ++k)
        FColSize[size_t(k - 1)] = FColSize[size_t(k)];
    SetColCount(FColCount);
}

// Works on the current column alone, however wide the selection is. The change type and the index
// must be set before AdjustAllFormulas, since AdjustReference relies on them to decide what to
// shift.
bool TGenReportBase::InsertColumn()
{
    try {
        if (FCurCol < 1 || FCurCol > FColCount)
            return false;
        FChgRlType = 2;
        InsertColumnAt(FCurCol);
        SetInsertedIndex(FCurCol);
        AdjustAllFormulas();
        DataChanged(0, 0);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TGenReportBase::DeleteColumn()
{
    try {
        if (FCurCol < 1 || FCurCol > FColCount)
            return false;
        FChgRlType = 2;
        DeleteColumnAt(FCurCol);
        SetDeletedIndex(FCurCol);
        AdjustAllFormulas();
        DataChanged(0, 0);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TGenReportBase::InsertColClick()
{
    const bool ok = InsertColumn();
    if (ok)
        FormView();
    return ok;
}

bool TGenReportBase::DeleteColClick()
{
    const bool ok = DeleteColumn();
    if (ok)
        FormView();
    return ok;
}

// ---------------------------------------------------------------- formula adjustment

void TGenReportBase::AdjustAllFormulas()
{
    // Runs after the table has its new shape, so it visits the cells at their new places while the
    // references in their text still follow the old numbering. Cells whose FExpress does not start
    // with '=' are left alone. Each call shifts the references once, so it must run exactly once
    // per inserted or deleted line.
    for (int r = 1; r <= FRowCount; ++r)
        for (int c = 1; c <= FColCount; ++c)
            if (TCell* cell = GetCell(c, r); cell && cell->FExpress.startsWith(u'='))
                cell->SetValue(AdjustFormula(cell->FExpress));
}

// Splits the formula into words, passes variable names through AdjustReference and joins the words
// again. References inside string words are therefore not shifted.
QString TGenReportBase::AdjustFormula(const QString& text)
{
    TParser p(text);
    QString out;
    for (;;) {
        // The position is noted before each word so that the rest of the text can be copied from
        // there if the tokenizer cannot go on.
        const int start = p.Position();
        const TWordType t = p.GetWord();
        if (t == wtNone)
            break;
        // From a comment or a character the tokenizer cannot read on, the rest stays as written.
        if (t == wtRem || t == wtUnKnown) {
            int k = start;
            while (k < text.size() && text[k].isSpace())
                ++k;
            out += text.mid(k);
            break;
        }
        switch (t) {
        case wtVarName: out += AdjustReference(p.AsString()); break;
        case wtFloat:
        // The added space keeps a number from running into the word that follows it.
        case wtInteger: out += p.AsString() + u' '; break;
        case wtString: out += p.AsStringEx(); break;
        default: out += p.AsString(); break;  // keywords, names, operators
        }
    }
    return out;
}

// Shifts one reference such as B7 for a single inserted or deleted line. FChgRlType 1 means rows
// and 2 means columns. Names that are not letters followed by a positive number, such as a plain
// word, come back unchanged.
QString TGenReportBase::AdjustReference(const QString& name)
{
    if ((FChgRlType != 1 && FChgRlType != 2) || name.isEmpty())
        return name;
    // The column is the whole letter run (AA is 27), the row the digits after it.
    int i = 0, c = 0;
    while (i < name.size() && name[i].toUpper() >= u'A' && name[i].toUpper() <= u'Z') {
        // Reads the letters as a base-26 number with A as 1: for AA this is 1 * 26 + 1 = 27. The
        // cap keeps a long name from overflowing the int.
        c = std::min(c * 26 + (name[i].toUpper().unicode() - u'A' + 1), 1 << 20);
        ++i;
    }
    if (i == 0)
        return name;
    bool ok = false;
    const int b = name.mid(i).toInt(&ok);
    if (!ok || b <= 0)
        return name;
    const QString letters = name.left(i);
    if (FChgRlType == 1) {
        // With a row inserted at 3, B3 becomes B4 and B2 stays. The insert index is tested first,
        // so while it is positive a name at or past it is raised, whatever delNum holds.
        if (insNum > 0 && b >= insNum)
            return letters + QString::number(b + 1);
        // A reference to the deleted line itself has no target left and is replaced by the number
        // 0. With row 3 deleted, B3 becomes 0 and B5 becomes B4.
        if (delNum > 0 && b == delNum)
            return QStringLiteral("0");
        if (delNum > 0 && b > delNum)
            return letters + QString::number(b - 1);
        return name;
    }
    // The column case compares the number built from the letters and turns the result back into
    // letters with ColTitle, while the row number stays as it was.
    if (insNum > 0 && c >= insNum)
        return ColTitle(c + 1) + QString::number(b);
    if (delNum > 0 && c == delNum)
        return QStringLiteral("0");
    if (delNum > 0 && c > delNum)
        return ColTitle(c - 1) + QString::number(b);
    return name;
}

// ---------------------------------------------------------------- macro helpers

void TGenReportBase::SetCellTypeRange(int row1, int col1, int row2, int col2, int type)
{
    // The macro methods take the row before the column, but GetCell takes the column first, so the
    // arguments swap here. Both ends are included, and a reversed rectangle changes nothing.
    for (int r = row1; r <= row2; ++r)
        for (int c = col1; c <= col2; ++c)
            if (TCell* cell = GetCell(c, r))
                cell->FCellType = type;
}

// align 1 is right, 2 is centre and any other value is left. An empty fmt keeps the format the
// cells already have.
void TGenReportBase::SetCellAlignRange(int row1, int col1, int row2, int col2, int align, const QString& fmt)
{
    for (int r = row1; r <= row2; ++r)
        for (int c = col1; c <= col2; ++c)
            if (TCell* cell = GetCell(c, r)) {
                cell->FStyle.Horz = align == 1 ? halRight : align == 2 ? halCenter : halLeft;
                if (!fmt.isEmpty())
                    cell->FFormat = fmt;
            }
}

QString TGenReportBase::GetCellRegion(int row, int col) const
{
    TCell* c = GetCell(col, row);
    if (!c)
        return {};
    // The text is "row,col;row,col" for the first and last cell. An anchor at row 2, column 3 with
    // ExtRows 1 and ExtCols 2 gives "2,3;3,5". A missing cell gives an empty string.
    return QStringLiteral("%1,%2;%3,%4")
        .arg(c->Row)
        .arg(c->Col)
        .arg(c->Row + c->FStyle.ExtRows)
        .arg(c->Col + c->FStyle.ExtCols);
}

// Type 1, as set by the CELLTYPE macro, marks a cell as read-only. A missing cell counts as not
// read-only.
bool TGenReportBase::GetCellReadOnly(int row, int col) const
{
    TCell* c = GetCell(col, row);
    return c && c->FCellType == 1;
}

// ---------------------------------------------------------------- range commands, menu, keys

void TGenReportBase::CutRangeClick()
{
    AddUndo(QStringLiteral("剪切"));
    SetChanged(true);
    // The erase inside the cut is part of this one step.
    FInCut = true;
    // The destructor clears the flag even if the inherited cut throws; otherwise later erases
    // would record no undo step.
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{FInCut};
    TGridTable::CutRangeClick();
}

void TGenReportBase::PasteRangeClick()
{
    AddUndo(QStringLiteral("粘贴"));
    SetChanged(true);
    TGridTable::PasteRangeClick();
}

void TGenReportBase::EraseRange()
{
    if (!FInCut)
        AddUndo(QStringLiteral("清除"));
    SetChanged(true);
    TGridTable::EraseRange();
}

// The undo step is recorded before the inherited fill runs, so that it precedes any change.
// CheckMoveCell does the same for dragging.
void TGenReportBase::CheckExtendCell(TShiftState Shift, int X, int Y)
{
    AddUndo(QStringLiteral("自动填充"));
    TGridTable::CheckExtendCell(Shift, X, Y);
}

void TGenReportBase::CheckMoveCell(TShiftState Shift, int X, int Y)
{
    AddUndo(QStringLiteral("拖放"));
    TGridTable::CheckMoveCell(Shift, X, Y);
}

QMenu* TGenReportBase::CreatePopMenu(QObject*)
{
    // The menu is created without a parent, so whoever receives it has to delete it.
    auto* menu = new QMenu;
    struct TItem {
        int Tag;
        const char16_t* Caption;
        const char* Shortcut;
        int Image;
    };
    // Each tag is matched again in PopMenuClick, which reads it from the action's data. Image is
    // an index into FMenuImageList, and -1 means no icon.
    static const TItem items[] = {
        {tagCut, u"剪切(&T)", "Ctrl+X", 5},     {tagCopy, u"复制(&C)", "Ctrl+C", 6},
        {tagPaste, u"粘贴(&P)", "Ctrl+V", 7},   {8980, u"-", nullptr, -1},
        {tagInsertRow, u"插入行", nullptr, 0},  {tagDeleteRow, u"删除行", nullptr, 1},
        {8981, u"-", nullptr, -1},              {tagInsertCol, u"插入列", nullptr, 2},
        {tagDeleteCol, u"删除列", nullptr, 3},  {8982, u"-", nullptr, -1},
        {tagErase, u"清除单元格", "Del", 4},    {8983, u"-", nullptr, -1},
        {tagChangeRows, u"修改表格行数", nullptr, -1}, {tagChangeCols, u"修改表格列数", nullptr, -1},
    };
    for (const TItem& it : items) {
        QAction* a = AddMenuItem(menu, it.Tag, QString::fromUtf16(it.Caption), true);
        if (!a)
            continue;
        if (a->isSeparator())
            a->setText(QString());  // a separator line, not a "-" beside it
        if (it.Shortcut)
            a->setShortcut(QKeySequence(QString::fromLatin1(it.Shortcut)));
        if (FMenuImageList && it.Image >= 0 && it.Image < int(FMenuImageList->size()))
            a->setIcon((*FMenuImageList)[size_t(it.Image)]);
    }
    return menu;
}

void TGenReportBase::PopMenuClick(QAction* Item)
{
    SetChanged(true);
    // A null action counts as tag 0 and ends in the default branch.
    switch (Item ? Item->data().toInt() : 0) {
    case tagCut: CutRangeClick(); break;
    case tagCopy: CopyRangeClick(); break;
    case tagPaste: PasteRangeClick(); break;
    // Insert and Delete do not rebuild the view themselves, so it is done here on success. The
    // column commands already call FormView in their click methods.
    case tagInsertRow:
        if (Insert())
            FormView();
        break;
    case tagDeleteRow:
        if (Delete())
            FormView();
        break;
    case tagInsertCol: InsertColClick(); break;
    case tagDeleteCol: DeleteColClick(); break;
    case tagErase: EraseRange(); break;
    case tagChangeRows: ChangRowsClick(); break;
    case tagChangeCols: ChangeColsClick(); break;
    default: TGridTable::PopMenuClick(Item); break;
    }
}

// Delete erases the range unless the cell editor is open; in that case the key goes on to the
// inherited handler, so editing text does not clear the selected cells.
void TGenReportBase::OnKeyDown(QObject* Sender, int& Key, Qt::KeyboardModifiers Shift)
{
    if (Key == VK_DELETE && !(ShowGrid() && ShowGrid()->EditorMode())) {
        EraseRange();
        return;
    }
    TGridTable::OnKeyDown(Sender, Key, Shift);
}

// In a read-only report the Delete key is still consumed here, but nothing is erased.
void TGenReportBase::GridKeyDown(TCustomGrid* Sender, int& Key, TShiftState Shift)
{
    if (Key == VK_DELETE && !(ShowGrid() && ShowGrid()->EditorMode())) {
        if (!GetReadOnly())
            EraseRange();
        return;
    }
    TGridTable::GridKeyDown(Sender, Key, Shift);
}

// Runs a macro function if both its name and its number of arguments match; anything else goes to
// the inherited method. Names are compared with upper-case text exactly, so the caller must pass
// them that way. Rows and columns count from 1, with the row first.
bool TGenReportBase::ExpGetFunc(const QString& name, TVarList& p, Variant& result)
{
    // The old value is restored and not simply cleared, so a nested macro call does not end the
    // outer one's state. The destructor also covers exceptions.
    struct TScope {
        bool& Flag;
        bool Old;
        ~TScope() { Flag = Old; }
    } scope{FInMacro, FInMacro};
    FInMacro = true;
    const size_t n = p.size();
    auto is = [&](const char* fn, size_t count) { return n == count && name == QLatin1String(fn); };
    auto num = [&](size_t i) { return int(p[i].ToInteger()); };
    if (is("SENDTOEXCEL", 1)) {
        try {
            result = LoadFromAloneFile(p[0].ToString()) ? 0 : -1;
        } catch (const std::exception&) {
            result = -1;
        }
    } else if (is("SETROWCOUNT", 1)) {
        // The result is the row count before the change, and it is returned even when the argument
        // is out of range and nothing changes. SETCOLCOUNT works the same way.
        result = int32_t(FRowCount);
        if (num(0) > 0 && num(0) < 1024) {
            SetRowCount(num(0));
            SetViewTitle();
        }
    } else if (is("SETCOLCOUNT", 1)) {
        result = int32_t(FColCount);
        if (num(0) > 0 && num(0) < 256) {
            SetColCount(num(0));
            SetViewTitle();
        }
    } else if (is("SETCOLOR", 3) || is("SETCOLOR", 4)) {
        TCell* c = GetCell(num(1), num(0));
        // The result is the background colour before the change, or 0 if there is no such cell. A
        // fourth argument also sets the text colour.
        result = int32_t(c ? c->FColor : 0);
        if (c) {
            c->FColor = num(2);
            if (n == 4)
                c->FFont.SetColor(num(3));
        }
    } else if (is("CELLTYPE", 3) || is("CELLTYPE", 5)) {
        if (n == 3)
            SetCellTypeRange(num(0), num(1), num(0), num(1), num(2));
        else
            SetCellTypeRange(num(0), num(1), num(2), num(3), num(4));
        result = true;
    } else if (is("CELLALIGN", 3) || is("CELLALIGN", 4) || is("CELLALIGN", 5) || is("CELLALIGN", 6)) {
        // The short forms name one cell, the long ones a rectangle; a format may follow either.
        if (n <= 4)
            SetCellAlignRange(num(0), num(1), num(0), num(1), num(2), n == 4 ? p[3].ToString() : QString());
        else
            SetCellAlignRange(num(0), num(1), num(2), num(3), num(4), n == 6 ? p[5].ToString() : QString());
        result = true;
    } else if (is("DELETEROW", 1)) {
        // Macro rows count from 1 and DeleteRowAt from 0, hence the - 1. A row outside the table
        // gives false and changes nothing.
        const bool ok = num(0) >= 1 && num(0) <= int(CellList.size());
        if (ok)
            DeleteRowAt(num(0) - 1);
        result = ok;
    } else if (is("INSERTROW", 1)) {
        // The row goes in before the given one, so this cannot add a row after the last; APPENDROW
        // does that.
        const bool ok = num(0) >= 1 && num(0) <= int(CellList.size());
        if (ok)
            InsertRowAt(num(0) - 1);
        result = ok;
    } else if (is("APPENDROW", 0)) {
        AppendRow();
        RenumberCells();
        result = true;
    } else if (is("COMBINECELL", 0)) {
        // Takes no arguments and works on the current selection, with the same toggling as the
        // command: a selection that touches a merge is unmerged.
        CombineClick();
        result = true;
    } else if (is("UNCOMBINECELL", 0)) {
        UnCombineClick();
        result = true;
    } else if (is("GETCELLREGION", 2)) {
        result = GetCellRegion(num(0), num(1));
    } else if (is("GETCELLREADONLY", 2)) {
        result = GetCellReadOnly(num(0), num(1));
    } else {
        return TGridTable::ExpGetFunc(name, p, result);
    }
    return true;
}
