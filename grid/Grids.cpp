/*
 * Implements a cell grid with fixed bands, scrolling, range selection, sizing and moving by mouse,
 * and an editor laid over one cell. Hit tests, painting and scrolling compute a fresh layout, a
 * summary per axis of where cells begin and end, instead of keeping one. The shared state is the
 * current cell, the selection anchor and the first scrolling cell; after a change the grid
 * repaints or shifts pixels and brings scroll bars and editor in line. The editor commits its text
 * through the grid and hands back keys it does not use, and the draw grid turns overridable hooks
 * into handler calls.
 */
#include "Grids.h"

#include "DfmStream.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QCursor>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>

using Types::TRect;

namespace {

[[noreturn]] void GridError(const char* text) { throw EInvalidGridOperation(QString::fromLatin1(text)); }

const char* const SIndexOutOfRange = "Grid index out of range";
const char* const STooManyDeleted = "Too many rows or columns deleted";
const char* const STooLarge = "Grid too large for operation";
const char* const SFixedColTooBig = "Fixed column count must be less than column count";
const char* const SFixedRowTooBig = "Fixed row count must be less than row count";

// Finds the cell under pixel n by adding up extents, first choosing the fixed band or the scrolled
// part. The line after a cell counts as part of that cell. With one fixed cell of 20, lines of 1
// and first scrolling cell 5, FixedEnd is 21 and pixel 25 hits cell 5, which reaches up to 42. A
// pixel before the grid hits cell 0 if there is a fixed cell; one past the last cell gives -1.
int CellAtAxis(const TGridAxisLayout& a, int n)
{
    int start, stop, pos;
    if (n < a.FixedEnd) {
        start = 0, stop = a.FixedCount, pos = 0;
    } else {
        start = a.FirstScrollCell, stop = a.CellCount, pos = a.FixedEnd;
    }
    for (int i = start; i < stop; ++i) {
        pos += a.ExtentOf(i) + a.LineWidth;
        if (pos > n)
            return i;
    }
    return -1;
}

// Walks back from start to the smallest first scrolling cell that still shows start whole. With a
// client of 100, FixedEnd 21, lines of 1 and cells of 20, start 9 leaves 80, 59 and 38 for cells
// 9, 8 and 7, and 17 for cell 6, which is less than 21, so the result is 7. A start that does not
// fit at all is returned itself.
int MaxTopLeftAxis(const TGridAxisLayout& a, int start)
{
    if (start < a.FixedCount)
        return start;
    // One line width more than the client: the line after the last cell may fall outside without
    // the cell counting as cut off.
    int line = a.ClientExtent + a.LineWidth;
    int result = start;
    for (int i = start; i >= a.FixedCount; --i) {
        const int size = a.ExtentOf(i);
        if (size <= 0)
            continue;  // hidden cells never become the top
        line -= size + a.LineWidth;
        if (line < a.FixedEnd) {
            // When start is hidden and the nearest visible cell before it is too large to fit,
            // that cell is taken, so that the view does not begin on a hidden one.
            if (result == start && a.ExtentOf(start) <= 0)
                result = i;
            break;
        }
        result = i;
    }
    return result;
}

// Pixels of the cells from..to-1 (with their lines); -1 as soon as they exceed limit.
int SpanOrOver(const TGridAxisLayout& a, int from, int to, int limit)
{
    int sum = 0;
    for (int i = from; i < to; ++i) {
        sum += a.ExtentOf(i) + a.LineWidth;
        if (sum > limit)
            return -1;
    }
    return sum;
}

}  // namespace

namespace {
// Declared ahead because the mouse helper below needs it; the definition stands in a later unnamed
// namespace, which is the same one within a translation unit.
unsigned ShiftOf(Qt::KeyboardModifiers m);
// The modifiers and the buttons held during a mouse event.
unsigned MouseShiftOf(const QMouseEvent* e)
{
    TShiftState s = ShiftOf(e->modifiers());
    // The button that caused the event is added to those held down. For a plain move it is
    // NoButton and adds nothing.
    const Qt::MouseButtons b = e->buttons() | e->button();
    if (b & Qt::LeftButton)
        s |= ssLeft;
    if (b & Qt::RightButton)
        s |= ssRight;
    if (b & Qt::MiddleButton)
        s |= ssMiddle;
    return s;
}
}

// ---------------------------------------------------------------- size lists

void ChangeSizeList(TSizeList& list, int index, int amount, int defaultSize)
{
    // Element 0 of a size list is the count and element i + 1 the size of cell i, so a list for n
    // cells has n + 1 elements. A positive amount inserts at index, a negative one deletes.
    // Inserting 2 at index 1 into 3 sizes gives a count of 5: the size of cell 0 stays and those
    // of cells 1 to 4 become the default.
    if (amount == 0)
        return;
    const int oldCount = SizeListCount(list);
    // An index equal to the count is allowed and means appending.
    if (index < 0 || index > oldCount)
        GridError(SIndexOutOfRange);
    // Added in 64 bits, so that a huge amount is caught by the checks below instead of
    // overflowing.
    const int64_t newCount = int64_t(oldCount) + amount;
    if (newCount < 0)
        GridError(STooManyDeleted);
    if (newCount >= MaxSizeListCount)
        GridError(STooLarge);
    if (newCount == 0) {
        // An emptied list gives up its count element too. Readers take an empty list to mean that
        // the default size holds everywhere, and the swap also releases the memory.
        TSizeList().swap(list);
        return;
    }
    list.resize(size_t(newCount) + 1);
    // Sizes from index on are reset, not shifted.
    for (int64_t i = index; i < newCount; ++i)
        list[size_t(i) + 1] = defaultSize;
    list[0] = int32_t(newCount);
}

void ResizeSizeList(TSizeList& list, int count, int defaultSize)
{
    // Changing at the old end keeps the sizes of the cells that remain: growing appends defaults,
    // and shrinking cuts off the tail without resetting anything before it.
    const int n = SizeListCount(list);
    ChangeSizeList(list, n, count - n, defaultSize);
}

void MoveSizeEntry(TSizeList& list, int fromPos, int toPos)
{
    // Positions count from 1, as in storage, so callers pass cell index + 1. Moving 2 to 4 in the
    // sizes a, b, c, d, e closes the gap and gives a, c, d, b, e.
    if (list.empty() || fromPos == toPos)
        return;
    const int n = list[0];
    if (fromPos < 1 || fromPos > n || toPos < 1 || toPos > n)
        GridError(SIndexOutOfRange);
    const int32_t v = list[fromPos];
    // The two ranges overlap. Moving the block down copies it from the front and moving it up from
    // the back, so no size is overwritten before it has been moved.
    if (fromPos < toPos)
        std::move(list.begin() + fromPos + 1, list.begin() + toPos + 1, list.begin() + fromPos);
    else
        std::move_backward(list.begin() + toPos, list.begin() + fromPos, list.begin() + fromPos + 1);
    list[toPos] = v;
}

namespace {
TDfmValue IntList(const TSizeList& sizes)
{
    TDfmValue v;
    v.Type = vaList;
    // Starts at 1 to leave the count out of the stored list.
    for (int i = 1; i <= SizeListCount(sizes); ++i)
        v.List.push_back(TDfmValue::Integer(sizes[size_t(i)]));
    return v;
}
}  // namespace

void TCustomGrid::WriteCellExtents(TDfmObject& obj, const TCustomGrid* ancestor) const
{
    // Sizes are written only where they differ from the defaults or from the ancestor: an empty
    // list is left out, and so is a list equal to that of the ancestor, from which the values are
    // then inherited.
    if (!FSaveCellExtents)
        return;
    if (!FColWidths.empty() && (!ancestor || !SameSizeLists(FColWidths, ancestor->FColWidths)))
        obj.Set(QStringLiteral("ColWidths"), IntList(FColWidths));
    if (!FRowHeights.empty() && (!ancestor || !SameSizeLists(FRowHeights, ancestor->FRowHeights)))
        obj.Set(QStringLiteral("RowHeights"), IntList(FRowHeights));
}

void TCustomGrid::ReadCellExtents(const TDfmObject& obj)
{
    // Sizes are applied one at a time through the normal setters, so the first creates the list
    // and a stored list longer than the grid raises the index error. The column and row counts
    // must therefore be set before this is called.
    for (bool cols : {true, false}) {
        const TDfmValue* v = obj.Prop(cols ? QStringLiteral("ColWidths") : QStringLiteral("RowHeights"));
        if (!v)
            continue;
        if (v->Type != vaList)
            throw EDfmError(QStringLiteral("Invalid property value"));
        for (int i = 0; i < int(v->List.size()); ++i) {
            const TDfmValue& e = v->List[size_t(i)];
            // The range is checked before the value is narrowed to int, so an oversized number is
            // reported instead of being cut to a wrong size.
            if (!e.IsInteger() || e.Int < INT32_MIN || e.Int > INT32_MAX)
                throw EDfmError(QStringLiteral("Invalid property value"));
            if (cols)
                SetColWidths(i, int(e.Int));
            else
                SetRowHeights(i, int(e.Int));
        }
    }
}

bool SameSizeLists(const TSizeList& a, const TSizeList& b)
{
    if (a.empty() || b.empty())
        return a.empty() && b.empty();
    return a == b;
}

TGridRect NormalizedRange(TGridCoord a, TGridCoord b)
{
    // Selections are kept as two corners in any order; this orders each axis on its own, so (5, 2)
    // and (3, 7) become columns 3 to 5 and rows 2 to 7.
    return {std::min(a.X, b.X), std::min(a.Y, b.Y), std::max(a.X, b.X), std::max(a.Y, b.Y)};
}

bool CellInRange(int col, int row, const TGridRect& r)
{
    // Range edges are inclusive, unlike those of pixel rectangles. A range whose left is greater
    // than its right contains no cell.
    return col >= r.Left && col <= r.Right && row >= r.Top && row <= r.Bottom;
}

void RectXor(const TRect& r1, const TRect& r2, TRect out[4])
{
    // Splits the area covered by exactly one of two rectangles into up to four strips around their
    // common part. Growing {0, 0, 10, 10} to {0, 0, 20, 20} gives {10, 0, 20, 20} on the right and
    // {0, 10, 10, 20} at the bottom; the left and top strips come out empty.
    for (int i = 0; i < 4; ++i)
        out[i] = TRect();
    const TRect in{std::max(r1.Left, r2.Left), std::max(r1.Top, r2.Top), std::min(r1.Right, r2.Right),
                   std::min(r1.Bottom, r2.Bottom)};
    // Without a common part, both rectangles are returned whole and the last two entries stay
    // empty.
    if (in.IsEmpty()) {
        out[0] = r1;
        out[1] = r2;
        return;
    }
    const TRect un{std::min(r1.Left, r2.Left), std::min(r1.Top, r2.Top), std::max(r1.Right, r2.Right),
                   std::max(r1.Bottom, r2.Bottom)};
    auto inside = [](const TRect& r, int x, int y) { return x >= r.Left && x <= r.Right && y >= r.Top && y <= r.Bottom; };
    auto counts = [&](int x, int y) { return inside(r1, x, y) || inside(r2, x, y); };
    struct P {
        int X, Y;
    };
    // Takes three points in order along one side of the union and returns the stretch that belongs
    // to either rectangle: from the first point as far as the third or second, else from the
    // second to the third, else nothing. The result still has no thickness; the lines below pull
    // one edge to the common part.
    auto strip = [&](P p1, P p2, P p3) {
        TRect r;
        if (counts(p1.X, p1.Y)) {
            const P e = counts(p3.X, p3.Y) ? p3 : p2;
            r = {p1.X, p1.Y, e.X, e.Y};
        } else if (counts(p2.X, p2.Y)) {
            r = {p2.X, p2.Y, p3.X, p3.Y};
        }
        return r;
    };
    out[0] = strip({un.Left, un.Top}, {un.Left, in.Top}, {un.Left, in.Bottom});
    // The default rectangle stands for a side without a strip and must stay as it is, or setting
    // one edge would turn it into an area.
    if (!(out[0] == TRect()))
        out[0].Right = in.Left;
    out[1] = strip({in.Left, un.Top}, {in.Right, un.Top}, {un.Right, un.Top});
    if (!(out[1] == TRect()))
        out[1].Bottom = in.Top;
    out[2] = strip({un.Right, in.Top}, {un.Right, in.Bottom}, {un.Right, un.Bottom});
    if (!(out[2] == TRect()))
        out[2].Left = in.Right;
    out[3] = strip({un.Left, un.Bottom}, {in.Left, un.Bottom}, {in.Right, un.Bottom});
    if (!(out[3] == TRect()))
        out[3].Top = in.Bottom;
}

// ---------------------------------------------------------------- construction

TCustomGrid::TCustomGrid(QWidget* parent) : TCustomControl(parent)
{
    SetColor(clWindow);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);  // the cursor changes over sizing lines
    FHorzBar = new QScrollBar(Qt::Horizontal, this);
    FVertBar = new QScrollBar(Qt::Vertical, this);
    for (QScrollBar* bar : {FHorzBar, FVertBar}) {
        const TScrollBarKind kind = bar == FHorzBar ? sbHorizontal : sbVertical;
        bar->setRange(0, 0);
        bar->setFocusPolicy(Qt::NoFocus);
        // The thumb is mirrored by the grid itself in right-to-left mode.
        bar->setLayoutDirection(Qt::LeftToRight);
        bar->hide();
        // This signal comes from the user's actions and not from setValue, so the grid can place
        // the thumb itself without being called back.
        QObject::connect(bar, &QAbstractSlider::actionTriggered, this,
                         [this, kind](int action) { ScrollBarAction(kind, action); });
        QObject::connect(bar, &QAbstractSlider::sliderReleased, this, [this, kind] { ScrollBarReleased(kind); });
    }
    // Runs only during a drag and repeats every 60 ms, so that the grid goes on scrolling while
    // the mouse rests outside the cells.
    FScrollTimer = std::make_unique<TTimer>(this);
    FScrollTimer->SetEnabled(false);
    FScrollTimer->SetInterval(60);
    FScrollTimer->OnTimer = [this](TTimer*) { AutoScrollTick(); };
    resize(FColCount * FDefaultColWidth, FRowCount * FDefaultRowHeight);
    ResetPosition();
}

TCustomGrid::~TCustomGrid()
{
    // The editor goes first; it reports to the grid while it lives.
    delete FInplaceEdit;
    FInplaceEdit = nullptr;
}

// ---------------------------------------------------------------- layout

int TCustomGrid::ClientWidth() const
{
    // isHidden reflects the bar's own setting and not whether the window is on screen, so the
    // client size is already right before the grid is shown.
    const int sb = FVertBar->isHidden() ? 0 : FVertBar->width();
    return std::max(0, width() - sb);
}

int TCustomGrid::ClientHeight() const
{
    const int sb = FHorzBar->isHidden() ? 0 : FHorzBar->height();
    return std::max(0, height() - sb);
}

void TCustomGrid::ComputeLayout(TGridLayout& layout, bool useFixedCols)
{
    // Called without fixed columns, the horizontal axis starts at column 0 as if nothing were
    // scrolled. This serves sizing of the columns in the fixed band.
    ComputeLayoutFor(layout, ClientWidth(), ClientHeight(), useFixedCols);
}

void TCustomGrid::ComputeLayoutFor(TGridLayout& layout, int width, int height, bool useFixedCols)
{
    auto calc = [](TGridAxisLayout& a, int lineWidth, int fixedCount, int first, int count, const TSizeList* sizes,
                   int def, int extent) {
        a.LineWidth = lineWidth;
        a.FixedCount = fixedCount;
        a.FirstScrollCell = first;
        a.CellCount = count;
        // The layout holds a pointer to the grid's size list and no copy: it sees later size
        // changes, while its sums stay as computed. It must be computed again after sizes, counts
        // or the scroll position change.
        a.Sizes = sizes;
        a.DefaultSize = def;
        a.ClientExtent = extent;
        a.FixedEnd = 0;
        for (int i = 0; i < fixedCount; ++i)
            a.FixedEnd += a.ExtentOf(i) + lineWidth;
        // Example with an extent of 100, one fixed cell and all cells 20 wide with lines of 1:
        // FixedEnd is 21, cells 1 to 3 end at 42, 63 and 84, and cell 4 would end at 105. So
        // LastWholeCell is 3, WholeCellsEnd 84, and CellsEnd is cut to 100.
        a.CellsEnd = a.WholeCellsEnd = a.FixedEnd;
        // Starts at the first scrolling cell, which therefore counts as whole even when it is
        // larger than the client.
        a.LastWholeCell = first;
        for (int i = first; i < count; ++i) {
            a.CellsEnd += a.ExtentOf(i) + lineWidth;
            if (a.CellsEnd > extent + lineWidth) {
                a.CellsEnd = extent;
                break;
            }
            a.LastWholeCell = i;
            a.WholeCellsEnd = a.CellsEnd;
        }
    };
    // Vertical lines separate columns, so they take room on the horizontal axis. Either option,
    // for fixed or for data cells, reserves the width along the whole axis; the painting code
    // decides which lines are coloured.
    const int hw = FOptions.Contains(goFixedVertLine) || FOptions.Contains(goVertLine) ? FGridLineWidth : 0;
    const int vw = FOptions.Contains(goFixedHorzLine) || FOptions.Contains(goHorzLine) ? FGridLineWidth : 0;
    calc(layout.Horz, hw, useFixedCols ? FFixedCols : 0, useFixedCols ? FTopLeft.X : 0, FColCount, &FColWidths,
         FDefaultColWidth, width);
    calc(layout.Vert, vw, FFixedRows, FTopLeft.Y, FRowCount, &FRowHeights, FDefaultRowHeight, height);
}

TGridCoord TCustomGrid::CellAtPoint(int x, int y, const TGridLayout& layout)
{
    // The layout counts from the leading edge, which is the right one in right-to-left mode, so
    // the pixel is mirrored before the search.
    if (UseRightToLeftAlignment())
        x = ClientWidth() - x;
    return {CellAtAxis(layout.Horz, x), CellAtAxis(layout.Vert, y)};
}

TGridCoord TCustomGrid::MouseCoord(int x, int y)
{
    TGridLayout l;
    ComputeLayout(l);
    TGridCoord c = CellAtPoint(x, y, l);
    // A point that misses on one axis misses altogether: callers get either a cell or (-1, -1).
    // CellAtPoint, in contrast, reports the axes separately, which the drag code relies on.
    if (c.X < 0)
        c.Y = -1;
    else if (c.Y < 0)
        c.X = -1;
    return c;
}

void TCustomGrid::MouseToCell(int x, int y, int& col, int& row)
{
    const TGridCoord c = MouseCoord(x, y);
    col = c.X;
    row = c.Y;
}

int TCustomGrid::LinePos(const TGridAxisLayout& a, int index) const
{
    // Returns the pixel where a cell starts. The result 0 has two meanings, the cell at the very
    // edge and a cell not in view, because it is scrolled off or lies past the client; callers
    // must tell these apart.
    int start = 0, pos = 0;
    if (index >= a.FixedCount) {
        start = a.FirstScrollCell;
        pos = index >= a.FirstScrollCell ? a.FixedEnd : 0;
    }
    for (int i = start; i < index; ++i) {
        pos += a.ExtentOf(i) + a.LineWidth;
        if (pos > a.ClientExtent)
            return 0;
    }
    return pos;
}

void TCustomGrid::CellRangeToRect(const TGridRect& range, TRect& rect, bool withLines)
{
    rect = TRect();
    // An inverted range and one past the first partly visible cell both leave the empty rectangle,
    // which callers read as nothing to draw.
    if (range.Left > range.Right || range.Top > range.Bottom)
        return;
    TGridLayout l;
    ComputeLayout(l);
    if (range.Left > l.Horz.LastWholeCell + 1 || range.Top > l.Vert.LastWholeCell + 1)
        return;
    auto axis = [&](const TGridAxisLayout& a, int mn, int mx, int& start, int& end) {
        // A range that lies wholly in the scrolled-off cells has no rectangle; one that reaches
        // into view is cut to start at the first scrolling cell.
        if (mn >= a.FixedCount && mn < a.FirstScrollCell) {
            if (mx < a.FirstScrollCell)
                return false;
            mn = a.FirstScrollCell;
        }
        // The far end is cut to the last whole cell, plus the partly visible one after it when
        // that has a position in the client.
        if (mx > a.LastWholeCell) {
            mx = a.LastWholeCell;
            if (mx < a.CellCount - 1) {
                ++mx;
                if (LinePos(a, mx) == 0)
                    --mx;
            }
        }
        start = LinePos(a, mn);
        end = LinePos(a, mx);
        // A position of 0 for the end cell means that it has no place of its own or is the cell at
        // the edge; the rectangle then covers just the first cell of the range.
        end = end == 0 ? start + a.ExtentOf(mn) : end + a.ExtentOf(mx);
        end = std::min(end, a.ClientExtent);
        if (withLines)
            end += a.LineWidth;
        return true;
    };
    TRect r;
    if (!axis(l.Horz, range.Left, range.Right, r.Left, r.Right))
        return;
    if (!axis(l.Vert, range.Top, range.Bottom, r.Top, r.Bottom))
        return;
    // While the canvas is mirrored the painter flips the coordinates itself, so they stay
    // unflipped here. Otherwise, in a client of 100, the span 21 to 41 becomes 59 to 79.
    if (UseRightToLeftAlignment() && !FCanvasMirrored) {
        const int cw = ClientWidth();
        r = {cw - r.Right, r.Top, cw - r.Left, r.Bottom};
    }
    rect = r;
}

TRect TCustomGrid::RangeRect(int left, int top, int right, int bottom)
{
    TRect r;
    CellRangeToRect({left, top, right, bottom}, r, false);
    return r;
}

TRect TCustomGrid::CellRect(int col, int row) { return RangeRect(col, row, col, row); }

TGridCoord TCustomGrid::MaxTopLeftFor(TGridCoord coord, const TGridLayout& layout)
{
    return {MaxTopLeftAxis(layout.Horz, coord.X), MaxTopLeftAxis(layout.Vert, coord.Y)};
}

void TCustomGrid::ScrollIntoView(TGridCoord coord)
{
    TGridLayout l;
    ComputeLayout(l);
    // Nothing moves when the cell is already whole in view. A fixed cell lies before the first
    // scrolling one and so passes on, and brings that axis back to its start.
    if (coord.X <= l.Horz.LastWholeCell && coord.Y <= l.Vert.LastWholeCell && coord.X >= LeftCol() &&
        coord.Y >= TopRow())
        return;
    const TGridCoord old = FTopLeft;
    const TGridCoord max = MaxTopLeftFor(coord, l);
    // Comes before the first scrolling cell changes: the move afterwards shifts pixels already on
    // screen, and repaints still waiting refer to the old position.
    PaintPending();
    if (coord.X < LeftCol())
        FTopLeft.X = coord.X;
    else if (coord.X > l.Horz.LastWholeCell)
        FTopLeft.X = max.X;
    // A fixed column never becomes the left column: the band would show it twice.
    if (FTopLeft.X < FFixedCols)
        FTopLeft.X = FFixedCols;
    if (coord.Y < TopRow())
        FTopLeft.Y = coord.Y;
    else if (coord.Y > l.Vert.LastWholeCell)
        FTopLeft.Y = max.Y;
    if (FTopLeft.Y < FFixedRows)
        FTopLeft.Y = FFixedRows;
    AfterTopLeftMove(old);
}

void TCustomGrid::ResetPosition()
{
    // Puts view, current cell and anchor on the first scrolling cell without asking CanSelectCell
    // and without repainting; the setters that call this invalidate afterwards.
    FTopLeft = {FFixedCols, FFixedRows};
    FCurrent = FTopLeft;
    FAnchor = FCurrent;
    // With row selection the anchor stands in the last column and the current cell in the first
    // scrolling one, so that the range between them spans the row.
    if (FOptions.Contains(goRowSelect))
        FAnchor.X = FColCount - 1;
    SyncScrollRanges();
}

int TCustomGrid::GridWidth()
{
    TGridLayout l;
    ComputeLayout(l);
    return l.Horz.CellsEnd;
}

int TCustomGrid::GridHeight()
{
    TGridLayout l;
    ComputeLayout(l);
    return l.Vert.CellsEnd;
}

int TCustomGrid::VisibleColCount()
{
    TGridLayout l;
    ComputeLayout(l);
    // At least 1, because the layout counts the first scrolling cell as whole even when it is cut
    // off.
    return l.Horz.LastWholeCell - LeftCol() + 1;
}

int TCustomGrid::VisibleRowCount()
{
    TGridLayout l;
    ComputeLayout(l);
    return l.Vert.LastWholeCell - TopRow() + 1;
}

// ---------------------------------------------------------------- sizes

namespace {
int SizeAt(const TSizeList& list, int index, int def)
{
    // A cell without an entry has the default size, and that includes every cell while the list is
    // empty.
    return index < 0 || index >= SizeListCount(list) ? def : list[index + 1];
}
}  // namespace

bool TCustomGrid::StoreSize(TSizeList& list, int count, int def, int index, int value)
{
    // The list is created in full at the first individual size, filled with the default for the
    // other cells. From then on a change of the default does not show until SetDefaultColWidth or
    // SetDefaultRowHeight drops the list.
    if (list.empty())
        ResizeSizeList(list, count, def);
    if (index < 0 || index >= SizeListCount(list))
        GridError(SIndexOutOfRange);
    // The result tells the caller whether anything changed; an equal size triggers neither repaint
    // nor notification.
    if (value == list[index + 1])
        return false;
    Invalidate();
    list[index + 1] = value;
    return true;
}

int TCustomGrid::GetColWidths(int index) const { return SizeAt(FColWidths, index, FDefaultColWidth); }
int TCustomGrid::GetRowHeights(int index) const { return SizeAt(FRowHeights, index, FDefaultRowHeight); }

void TCustomGrid::SetColWidths(int index, int value)
{
    if (StoreSize(FColWidths, FColCount, FDefaultColWidth, index, value))
        ColWidthsWereChanged();
}

void TCustomGrid::SetRowHeights(int index, int value)
{
    if (StoreSize(FRowHeights, FRowCount, FDefaultRowHeight, index, value))
        RowHeightsWereChanged();
}

bool TCustomGrid::GetTabStops(int index) const
{
    // Columns are tab stops unless switched off, so a missing entry counts as true.
    if (index < 0 || index >= SizeListCount(FTabStops))
        return true;
    return FTabStops[index + 1] != 0;
}

void TCustomGrid::SetTabStops(int index, bool value)
{
    if (FTabStops.empty())
        ResizeSizeList(FTabStops, FColCount, 1);
    if (index < 0 || index >= FColCount || index >= SizeListCount(FTabStops))
        GridError(SIndexOutOfRange);
    FTabStops[index + 1] = value ? 1 : 0;
}

void TCustomGrid::SetDefaultColWidth(int value)
{
    // Setting the default drops the individual widths, and this happens even if the value equals
    // the old default.
    TSizeList().swap(FColWidths);
    FDefaultColWidth = value;
    ColWidthsWereChanged();
    Invalidate();
}

void TCustomGrid::SetDefaultRowHeight(int value)
{
    TSizeList().swap(FRowHeights);
    FDefaultRowHeight = value;
    RowHeightsWereChanged();
    Invalidate();
}

void TCustomGrid::ColWidthsWereChanged()
{
    // The scroll ranges come first because they may move the first scrolling cell, and the editor
    // is then placed by the final position of its cell.
    SyncScrollRanges();
    SyncEditor();
}

void TCustomGrid::RowHeightsWereChanged()
{
    SyncScrollRanges();
    SyncEditor();
}

// ---------------------------------------------------------------- property setters

void TCustomGrid::SetColCount(int value)
{
    if (value == FColCount)
        return;
    value = std::max(value, 1);
    // The fixed count is lowered before the column count, as it has to stay below it. Going from 5
    // columns with 3 fixed to 2 columns leaves 1 fixed.
    if (FFixedCols >= value)
        SetFixedCols(value - 1);
    SetCounts(value, FRowCount);
    // With row selection the anchor marks the end of the row, so it follows the last column.
    if (FOptions.Contains(goRowSelect)) {
        FAnchor.X = FColCount - 1;
        Invalidate();
    }
}

void TCustomGrid::SetRowCount(int value)
{
    if (value == FRowCount)
        return;
    value = std::max(value, 1);
    if (FFixedRows >= value)
        SetFixedRows(value - 1);
    SetCounts(FColCount, value);
}

void TCustomGrid::SetFixedCols(int value)
{
    if (value == FFixedCols)
        return;
    if (value < 0)
        GridError(SIndexOutOfRange);
    // At least one column has to scroll; a count equal to the number of columns is refused as
    // well.
    if (value >= FColCount)
        GridError(SFixedColTooBig);
    FFixedCols = value;
    ClampShowGrayCols();
    ResetPosition();
    Invalidate();
}

void TCustomGrid::SetFixedRows(int value)
{
    if (value == FFixedRows)
        return;
    if (value < 0)
        GridError(SIndexOutOfRange);
    if (value >= FRowCount)
        GridError(SFixedRowTooBig);
    FFixedRows = value;
    FShowGrayRows = value;
    ResetPosition();
    Invalidate();
}

void TCustomGrid::ClampShowGrayCols()
{
    // Keeps the grey columns within the fixed ones and derives the flag from the result: 3 grey
    // columns with 2 fixed become 2, and the fixed band then counts as grey throughout. A value
    // given to SetShowFixedCols lasts until this runs again.
    FShowGrayCols = std::clamp(FShowGrayCols, 0, FFixedCols);
    FShowFixedCols = FShowGrayCols >= FFixedCols;
}

void TCustomGrid::ClampShowGrayRows() { FShowGrayRows = std::clamp(FShowGrayRows, 0, FFixedRows); }

template <typename T>
void TCustomGrid::ChangeLook(T& field, T value, void (TCustomGrid::*clamp)())
{
    if (value == field)
        return;
    // The clamp, where one is given, has to run after the field is stored, as it works on the
    // field itself. A change of look also takes view and selection back to the start.
    field = value;
    if (clamp)
        (this->*clamp)();
    ResetPosition();
    Invalidate();
}

void TCustomGrid::SetShowGrayCols(int value) { ChangeLook(FShowGrayCols, value, &TCustomGrid::ClampShowGrayCols); }
void TCustomGrid::SetShowGrayRows(int value) { ChangeLook(FShowGrayRows, value, &TCustomGrid::ClampShowGrayRows); }
void TCustomGrid::SetShowFixedCols(bool value) { ChangeLook(FShowFixedCols, value); }
void TCustomGrid::SetShowFixedEdit(bool value) { ChangeLook(FShowFixedEdit, value); }
void TCustomGrid::SetFirstHorzLine(bool value) { ChangeLook(FFirstHorzLine, value); }

void TCustomGrid::SetOptions(TGridOptions value)
{
    if (value == FOptions)
        return;
    // A row selection cannot go with a permanent editor, so the editor option gives way.
    if (value.Contains(goRowSelect))
        value -= goAlwaysShowEditor;
    FOptions = value;
    if (!FEditorMode) {
        if (FOptions.Contains(goAlwaysShowEditor))
            EnterEditMode();
        else
            LeaveEditMode();
    }
    // Moves anchor and current cell to the two ends of the row, so an old selection of single
    // cells becomes one of whole rows. The view does not scroll.
    if (FOptions.Contains(goRowSelect))
        SetCurrent(Col(), Row(), true, false);
    Invalidate();
}

template <typename T>
void TCustomGrid::ChangeAndRepaint(T& field, T value)
{
    if (value == field)
        return;
    field = value;
    Invalidate();
}

void TCustomGrid::SetFixedColor(TColor value) { ChangeAndRepaint(FFixedColor, value); }
void TCustomGrid::SetGridLineWidth(int value) { ChangeAndRepaint(FGridLineWidth, value); }
void TCustomGrid::SetCtl3D(bool value) { ChangeAndRepaint(FCtl3D, value); }

void TCustomGrid::SetScrollBars(TGridScrollBars value)
{
    if (value == FScrollBars)
        return;
    FScrollBars = value;
    // A bar that is no longer wanted is hidden by giving it the range 0. This is done here because
    // the range update below leaves a bar alone once the style excludes it.
    if (!BarAllowed(sbHorizontal, value))
        SetScrollRange(sbHorizontal, 0);
    if (!BarAllowed(sbVertical, value))
        SetScrollRange(sbVertical, 0);
    SyncScrollRanges();
}

// ---------------------------------------------------------------- edit mode and clicks


bool TCustomGrid::OwnsFocus() const
{
    // The focus widget of the window is known even while the window is inactive, so the grid keeps
    // its focused look and its editor when another window comes to the front. The application-wide
    // widget is the fallback.
    const QWidget* f = window()->focusWidget();
    if (!f)
        f = QApplication::focusWidget();
    return f && (f == this || isAncestorOf(f));
}

// The hooks here allow or ignore everything. The draw grid at the end overrides the selection and
// move hooks to call its handlers.
bool TCustomGrid::CanSelectCell(int, int) { return true; }
void TCustomGrid::ColumnWasMoved(int, int) {}
void TCustomGrid::RowWasMoved(int, int) {}
void TCustomGrid::CountsChanged(int, int) {}

// ---------------------------------------------------------------- current cell and selection

void TCustomGrid::SetCurrent(int col, int row, bool moveAnchor, bool show)
{
    if (col < 0 || row < 0 || col >= FColCount || row >= FRowCount)
        GridError(SIndexOutOfRange);
    // A refused cell changes nothing and raises no error, so after a call the current cell may
    // still be the old one.
    if (!CanSelectCell(col, row))
        return;
    // Taken before the change: the repaint at the end compares the old range with the new one.
    const TGridRect oldSel = Selection();
    const TGridCoord oldCur = FCurrent;
    FCurrent = {col, row};
    // The current cell has already moved, yet the text still reaches the right cell, because the
    // editor commits to the cell it was loaded from and not to the current one.
    if (!FOptions.Contains(goAlwaysShowEditor))
        LeaveEditMode();
    // Keeping the anchor extends the selection, which needs range selection. Without that option
    // the anchor follows, so the range stays a single cell, or a single row with row selection.
    if (moveAnchor || !FOptions.Contains(goRangeSelect)) {
        FAnchor = FCurrent;
        if (FOptions.Contains(goRowSelect))
            FAnchor.X = FColCount - 1;
    }
    if (FOptions.Contains(goRowSelect))
        FCurrent.X = FFixedCols;
    if (show)
        ScrollIntoView(FCurrent);
    // The old range is measured with the layout after scrolling, which matches the pixels that
    // have been shifted meanwhile.
    RepaintSelectionChange(oldSel);
    RepaintCell(oldCur.X, oldCur.Y);
    RepaintCell(col, row);
}

void TCustomGrid::SetAnchor(TGridCoord newAnchor)
{
    // The anchor is the moving end while a range is dragged out, and the current cell stays. In a
    // grid that can be edited or has no ranges, the drag moves the current cell instead.
    if (FOptions.Contains(goRangeSelect) && !FOptions.Contains(goEditing)) {
        const TGridRect oldSel = Selection();
        FAnchor = newAnchor;
        if (FOptions.Contains(goRowSelect))
            FAnchor.X = FColCount - 1;
        // Scrolls to the cell asked for and not to the stored anchor: with row selection the
        // latter is in the last column and would pull the view sideways.
        ScrollIntoView(newAnchor);
        RepaintSelectionChange(oldSel);
    } else {
        SetCurrent(newAnchor.X, newAnchor.Y, true, true);
    }
}

void TCustomGrid::GoToCell(int col, int row, bool moveAnchor)
{
    // The editor is placed after the cell has changed and the view has scrolled, and the click
    // handler comes last, so it finds the finished state.
    SetCurrent(col, row, moveAnchor, true);
    SyncEditor();
    Click();
}

void TCustomGrid::SetCol(int value)
{
    if (value != Col())
        GoToCell(value, Row(), true);
}

void TCustomGrid::SetRow(int value)
{
    if (value != Row())
        GoToCell(Col(), value, true);
}

void TCustomGrid::SetLeftCol(int value)
{
    if (value != LeftCol())
        SetTopLeft(value, TopRow());
}

void TCustomGrid::SetTopRow(int value)
{
    if (value != TopRow())
        SetTopLeft(LeftCol(), value);
}

void TCustomGrid::SetSelection(const TGridRect& value)
{
    const TGridRect oldSel = Selection();
    // The corners are stored as given, without CanSelectCell, a range check or scrolling. The
    // bottom right one becomes the current cell; callers pass cells that exist.
    FAnchor = value.TopLeft();
    FCurrent = value.BottomRight();
    RepaintSelectionChange(oldSel);
}

// ---------------------------------------------------------------- repaint requests

void TCustomGrid::InvalidateRange(const TGridRect& range)
{
    if (FFullRepaint) {
        Invalidate();
        return;
    }
    TRect r;
    CellRangeToRect(range, r, true);
    InvalidateRect(r, false);
}

void TCustomGrid::RepaintCell(int col, int row) { InvalidateRange({col, row, col, row}); }

void TCustomGrid::RepaintSelectionChange(const TGridRect& oldSel)
{
    if (FFullRepaint) {
        Invalidate();
        return;
    }
    TRect oldRect, newRect, parts[4];
    CellRangeToRect(oldSel, oldRect, true);
    CellRangeToRect(Selection(), newRect, true);
    // Cells selected both before and after keep their pixels, so only the strips that entered or
    // left the selection are invalidated. Dragging over one more row repaints that row alone.
    RectXor(oldRect, newRect, parts);
    for (const TRect& p : parts)
        if (!p.IsEmpty())
            InvalidateRect(p, false);
}

// ---------------------------------------------------------------- scrolling

void TCustomGrid::SetTopLeft(int left, int top)
{
    if (left == FTopLeft.X && top == FTopLeft.Y)
        return;
    PaintPending();
    const TGridCoord old = FTopLeft;
    FTopLeft = {left, top};
    AfterTopLeftMove(old);
}

void TCustomGrid::AfterTopLeftMove(TGridCoord oldTopLeft)
{
    // The thumbs are set first, then the pixels are shifted where part of the old view can be
    // kept, and the notification comes last, so the editor is moved after its cell.
    SyncScrollPositions();
    TGridLayout l;
    ComputeLayout(l);
    auto amount = [](const TGridAxisLayout& a, int oldIndex, int newIndex, int& delta) {
        delta = 0;
        if (oldIndex == newIndex)
            return true;
        // A move longer than the visible scrolling part leaves no old pixel to reuse and falls
        // back to a full repaint.
        const int span = SpanOrOver(a, std::min(oldIndex, newIndex), std::max(oldIndex, newIndex),
                                    a.CellsEnd - a.FixedEnd);
        if (span < 0)
            return false;
        // Going forward moves the pixels back: from first cell 5 to 7 with cells of 20 and lines
        // of 1, the shift is -42.
        delta = oldIndex < newIndex ? -span : span;
        return true;
    };
    int dx = 0, dy = 0;
    if (amount(l.Horz, oldTopLeft.X, FTopLeft.X, dx) && amount(l.Vert, oldTopLeft.Y, FTopLeft.Y, dy))
        ScrollCells(dx, dy);
    else
        Invalidate();
    TopLeftWasChanged();
}

void TCustomGrid::TopLeftWasChanged()
{
    if (FEditorMode && FInplaceEdit) {
        TRect r = CellRect(Col(), Row());
        if (OnGetFocusRect)
            OnGetFocusRect(this, Col(), Row(), r);
        FInplaceEdit->UpdateLoc(r);
    }
}

void TCustomGrid::ScrollCells(int dx, int dy)
{
    TGridLayout l;
    ComputeLayout(l);
    const bool erase = !FDefaultDrawing;
    const auto& h = l.Horz;
    const auto& v = l.Vert;
    // Right-to-left, the columns run from the right edge and move the other way.
    const bool rtl = UseRightToLeftAlignment();
    const int cw = ClientWidth();
    auto cols = [&](int left, int right) { return rtl ? std::pair(cw - right, cw - left) : std::pair(left, right); };
    const int sdx = rtl ? -dx : dx;
    // A sideways move takes the fixed rows along and leaves the fixed columns; a vertical one does
    // the opposite. For a move in both directions the header, the fixed columns and the data are
    // shifted separately, each by its own amount, and the corner of fixed cells stays put.
    if (dy == 0) {
        const auto [a, b] = cols(h.FixedEnd, h.ClientExtent);
        ScrollRect({a, 0, b, v.ClientExtent}, sdx, 0, erase);
    } else if (dx == 0) {
        ScrollRect({0, v.FixedEnd, h.ClientExtent, v.ClientExtent}, 0, dy, erase);
    } else {
        const auto [a, b] = cols(h.FixedEnd, h.ClientExtent);
        const auto [c, d] = cols(0, h.FixedEnd);
        ScrollRect({a, 0, b, v.FixedEnd}, sdx, 0, erase);
        ScrollRect({c, v.FixedEnd, d, v.ClientExtent}, 0, dy, erase);
        ScrollRect({a, v.FixedEnd, b, v.ClientExtent}, sdx, dy, erase);
    }
    // With row selection one focus frame surrounds the visible part of the selection. Shifted
    // pixels would carry its old ends along, so the selection is painted again.
    if (FOptions.Contains(goRowSelect))
        InvalidateRange(Selection());
}

bool TCustomGrid::BarAllowed(TScrollBarKind bar, TGridScrollBars style) const
{
    return bar == sbHorizontal ? (style == ssHorizontal || style == ssBoth) : (style == ssVertical || style == ssBoth);
}

void TCustomGrid::SetThumb(TScrollBarKind bar, int value)
{
    QScrollBar* b = bar == sbHorizontal ? FHorzBar : FVertBar;
    if (b->value() != value)
        b->setValue(value);
}

void TCustomGrid::SyncScrollPositions()
{
    if (FScrollBars == ssNone)
        return;
    TGridLayout l;
    ComputeLayout(l);
    const TGridCoord max = MaxTopLeftFor({FColCount - 1, FRowCount - 1}, l);
    const bool rtl = UseRightToLeftAlignment();
    if (BarAllowed(sbHorizontal, FScrollBars)) {
        // A single column is scrolled by pixels within itself, as there is no other column to
        // start the view with.
        if (FColCount == 1) {
            const int colWidth = l.Horz.ExtentOf(l.Horz.FirstScrollCell);
            const int space = ClientWidth() - l.Horz.FixedEnd;
            // When the client has grown past the end of the column, the offset is pulled back.
            // With a column of 300, an offset of 150 and now 200 pixels of room, the new offset is
            // 100 in left-to-right mode.
            if (FColOffset > 0 && space > colWidth - FColOffset)
                HandleScrollBar(sbHorizontal, SB_THUMBPOSITION, colWidth - space, true);
            else
                SetThumb(sbHorizontal, rtl ? (colWidth - space) - FColOffset : FColOffset);
        } else {
            // Bars run from 0 to 127 whatever the number of cells. Without fixed columns, a
            // largest first column of 254 and a current one of 100 put the thumb at 50, or at 77
            // in right-to-left mode.
            const int v = MulDiv(LeftCol() - FFixedCols, 127, max.X - FFixedCols);
            SetThumb(sbHorizontal, rtl ? 127 - v : v);
        }
    }
    if (BarAllowed(sbVertical, FScrollBars))
        SetThumb(sbVertical, MulDiv(TopRow() - FFixedRows, 127, max.Y - FFixedRows));
}

void TCustomGrid::SetScrollRange(TScrollBarKind bar, int max)
{
    QScrollBar* b = bar == sbHorizontal ? FHorzBar : FVertBar;
    if (b->minimum() == 0 && b->maximum() == max)
        return;
    b->setRange(0, max);
    b->setPageStep(std::max(1, max / 8));
    // A bar is shown exactly while its maximum is above 0, so a new range may show or hide it and
    // change the client size.
    UpdateScrollBars();
}

void TCustomGrid::UpdateScrollBars()
{
    const int sb = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const bool hv = FHorzBar->maximum() > 0;
    const bool vv = FVertBar->maximum() > 0;
    // True when a bar is hidden but now needed, or shown but no longer needed.
    const bool changed = FHorzBar->isHidden() == hv || FVertBar->isHidden() == vv;
    // Each bar ends before the corner when the other is present, so they do not overlap.
    FVertBar->setGeometry(width() - sb, 0, sb, std::max(0, height() - (hv ? sb : 0)));
    FHorzBar->setGeometry(0, height() - sb, std::max(0, width() - (vv ? sb : 0)), sb);
    FVertBar->setVisible(vv);
    FHorzBar->setVisible(hv);
    // The client area changed size: what a bar uncovered or covered is painted anew.
    if (changed)
        Invalidate();
}

void TCustomGrid::SyncScrollRanges()
{
    // A grid that is not visible is left alone; showEvent catches up.
    if (FScrollBars == ssNone || !isVisible())
        return;
    const int sb = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const TGridScrollBars style = FScrollBars;
    // Starts from the size the client would have without the other bar; the steps below then find
    // out which bars are needed.
    int horzExtent = ClientWidth();
    if (BarAllowed(sbVertical, style) && FVertBar->maximum() > 0)
        horzExtent += sb;
    int vertExtent = ClientHeight();
    if (BarAllowed(sbHorizontal, style) && FHorzBar->maximum() > 0)
        vertExtent += sb;
    const TGridCoord old = FTopLeft;
    bool paintedPending = false;
    // Puts the style back on leaving by any path, an exception from a paint handler included.
    struct TRestore {
        TCustomGrid* G;
        TGridScrollBars S;
        ~TRestore() { G->FScrollBars = S; }
    } restore{this, style};
    FScrollBars = ssNone;  // nested calls do nothing meanwhile
    auto finishPaint = [&] {
        if (!paintedPending) {
            PaintPending();
            paintedPending = true;
        }
    };
    TGridLayout l;
    auto horz = [&] {
        if (!BarAllowed(sbHorizontal, style))
            return;
        if (FColCount == 1) {
            SetScrollRange(sbHorizontal, std::max(0, GetColWidths(0) - ClientWidth()));
            return;
        }
        ComputeLayoutFor(l, horzExtent, vertExtent);
        const TGridCoord max = MaxTopLeftFor({FColCount - 1, FRowCount - 1}, l);
        // Any position beyond the first makes the range 127; otherwise it is 0 and the bar
        // disappears.
        SetScrollRange(sbHorizontal, FFixedCols < max.X ? 127 : 0);
        // After the client has grown or cells have gone, the view may start too far along; it is
        // drawn back so that the last cell still ends at the edge.
        if (old.X > max.X) {
            finishPaint();
            FTopLeft.X = max.X;
        }
    };
    horz();
    // Measured again because the horizontal bar may just have appeared or gone, which changes the
    // number of rows that fit.
    vertExtent = ClientHeight();
    if (BarAllowed(sbVertical, style)) {
        ComputeLayoutFor(l, horzExtent, vertExtent);
        const TGridCoord max = MaxTopLeftFor({FColCount - 1, FRowCount - 1}, l);
        SetScrollRange(sbVertical, FFixedRows < max.Y ? 127 : 0);
        if (old.Y > max.Y) {
            finishPaint();
            FTopLeft.Y = max.Y;
        }
    }
    // The vertical bar in turn changes the width, so the horizontal axis is worked out a second
    // time when the width differs from the one assumed.
    if (horzExtent != ClientWidth()) {
        horzExtent = ClientWidth();
        horz();
    }
    // Restored by hand before the guard does it, because setting the thumbs does nothing while the
    // style says there are no bars.
    FScrollBars = style;
    SyncScrollPositions();
    if (!(FTopLeft == old))
        AfterTopLeftMove(old);
}

void TCustomGrid::HandleScrollBar(TScrollBarKind bar, int code, int pos, bool useRightToLeft)
{
    const bool rtlBar = bar == sbHorizontal && UseRightToLeftAlignment();
    // With useRightToLeft, line and page steps on the horizontal bar turn round in right-to-left
    // mode. The move tracking passes false, since its steps already mean lower or higher indexes.
    const int factor = rtlBar && useRightToLeft ? -1 : 1;
    if (isVisible() && focusPolicy() != Qt::NoFocus && !Designing())
        setFocus();
    TGridLayout l;
    ComputeLayout(l);
    if (bar == sbHorizontal && FColCount == 1) {
        PixelScroll(code, pos, factor, l);
        return;
    }
    const TGridCoord max = MaxTopLeftFor({FColCount - 1, FRowCount - 1}, l);
    // Gives the first cell at which the present one would be the last whole cell, which is one
    // page back. With cells 10 to 14 in view this is 6, so a page is 4 in both directions and one
    // cell stays visible.
    const TGridCoord maxForTop = MaxTopLeftFor(FTopLeft, l);
    TGridCoord tl = FTopLeft;
    const bool horz = bar == sbHorizontal;
    const TGridAxisLayout& a = horz ? l.Horz : l.Vert;
    const int mn = horz ? FFixedCols : FFixedRows;
    const int mx = horz ? max.X : max.Y;
    const int top = horz ? FTopLeft.X : FTopLeft.Y;
    const int pageUp = std::max(1, top - (horz ? maxForTop.X : maxForTop.Y));
    const int pageDown = std::max(1, a.LastWholeCell - top);
    auto step = [&](int v) {
        switch (code) {
        case SB_LINEUP:
            return v - factor;
        case SB_LINEDOWN:
            return v + factor;
        case SB_PAGEUP:
            return v - factor * pageUp;
        case SB_PAGEDOWN:
            return v + factor * pageDown;
        case SB_THUMBTRACK:
            if (!FOptions.Contains(goThumbTracking))
                return v;
            [[fallthrough]];
        case SB_THUMBPOSITION:
            // The reverse of the thumb calculation in SyncScrollPositions: 0 to 127 is spread over
            // the allowed first cells, counted from the other end in right-to-left mode.
            return rtlBar && useRightToLeft ? mx - MulDiv(pos, mx - mn, 127) : mn + MulDiv(pos, mx - mn, 127);
        case SB_TOP:
            return mn;
        case SB_BOTTOM:
            return mx;
        default:
            return v;
        }
    };
    int v = top;
    for (;;) {
        // The step is repeated while it lands on a hidden cell between the limits. Thumb positions
        // give the same cell again, so the comparison with the previous value ends the loop.
        const int prev = v;
        v = step(v);
        // Hidden columns and rows are stepped over.
        if (!(v > mn && v < mx && a.ExtentOf(v) == 0 && v != prev))
            break;
    }
    (horz ? tl.X : tl.Y) = v;
    tl.X = std::max(std::min(tl.X, max.X), FFixedCols);
    tl.Y = std::max(std::min(tl.Y, max.Y), FFixedRows);
    if (!(tl == FTopLeft))
        SetTopLeft(tl.X, tl.Y);
}

void TCustomGrid::PixelScroll(int code, int pos, int factor, const TGridLayout& l)
{
    const int colWidth = l.Horz.ExtentOf(l.Horz.FirstScrollCell);
    const int space = ClientWidth() - l.Horz.FixedEnd;
    // The offset counts the pixels of the column hidden before the leading edge; this is the
    // largest one that still fills the room. It is negative when the column fits, and the limit
    // below then makes the offset 0.
    const int maxOffset = colWidth - space;
    int n = FColOffset;
    switch (code) {
    case SB_LINEUP:
        n -= factor * Canvas().TextWidth(QStringLiteral("0"));
        break;
    case SB_LINEDOWN:
        n += factor * Canvas().TextWidth(QStringLiteral("0"));
        break;
    case SB_PAGEUP:
        n -= factor * space;
        break;
    case SB_PAGEDOWN:
        n += factor * space;
        break;
    case SB_THUMBTRACK:
        if (!FOptions.Contains(goThumbTracking))
            break;
        [[fallthrough]];
    case SB_THUMBPOSITION:
        // Matches the thumb set in SyncScrollPositions, which is placed at the largest offset
        // minus the current one in right-to-left mode.
        n = UseRightToLeftAlignment() ? maxOffset - pos : pos;
        break;
    case SB_TOP:
        n = 0;
        break;
    case SB_BOTTOM:
        n = maxOffset;
        break;
    default:
        break;
    }
    // Never a negative offset, also when the column fits.
    n = std::max(0, std::min(n, maxOffset));
    if (n == FColOffset)
        return;
    const int old = FColOffset;
    FColOffset = n;
    // A growing offset moves the pixels back: from 10 to 30 the shift is -20.
    ScrollCells(old - n, 0);
    InvalidateRange({0, 0, 0, FFixedRows});
    PaintPending();
    SyncScrollPositions();
}

void TCustomGrid::ScrollBarAction(TScrollBarKind bar, int action)
{
    QScrollBar* b = bar == sbHorizontal ? FHorzBar : FVertBar;
    int code;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
        code = SB_LINEDOWN;
        break;
    case QAbstractSlider::SliderSingleStepSub:
        code = SB_LINEUP;
        break;
    case QAbstractSlider::SliderPageStepAdd:
        code = SB_PAGEDOWN;
        break;
    case QAbstractSlider::SliderPageStepSub:
        code = SB_PAGEUP;
        break;
    case QAbstractSlider::SliderToMinimum:
        code = SB_TOP;
        break;
    case QAbstractSlider::SliderToMaximum:
        code = SB_BOTTOM;
        break;
    case QAbstractSlider::SliderMove:
        // The thumb follows the mouse; the grid follows it only with thumb tracking.
        HandleScrollBar(bar, SB_THUMBTRACK, b->sliderPosition(), true);
        return;
    default:
        return;
    }
    // In right-to-left mode the bar's left end is the grid's last column.
    if (bar == sbHorizontal && UseRightToLeftAlignment()) {
        if (code == SB_TOP)
            code = SB_BOTTOM;
        else if (code == SB_BOTTOM)
            code = SB_TOP;
    }
    const int before = b->value();
    // Qt has already advanced the slider position when the signal arrives. Taking it back cancels
    // that step, since the grid works out its own in cells.
    b->setSliderPosition(before);
    HandleScrollBar(bar, code, before, true);
    // The grid sets the thumb; the bar must not move it on its own afterwards.
    b->setSliderPosition(b->value());
}

void TCustomGrid::ScrollBarReleased(TScrollBarKind bar)
{
    QScrollBar* b = bar == sbHorizontal ? FHorzBar : FVertBar;
    // Without thumb tracking this is the moment when the grid moves. The thumb is then put on the
    // exact place of the first cell reached, which can differ from where it was let go.
    HandleScrollBar(bar, SB_THUMBPOSITION, b->sliderPosition(), true);
    SyncScrollPositions();
    b->setSliderPosition(b->value());
}

void TCustomGrid::AutoScrollTick()
{
    if (FGridState != gsSelecting && FGridState != gsRowMoving && FGridState != gsColMoving)
        return;
    // The cursor is asked for directly: a resting mouse sends no move events, yet the scrolling
    // has to go on.
    const QPoint p = mapFromGlobal(QCursor::pos());
    TGridLayout l;
    ComputeLayout(l);
    if (FGridState == gsRowMoving) {
        TrackMove(p.y(), CellAtPoint(p.x(), p.y(), l).Y, l, l.Vert, sbVertical, p);
        return;
    }
    if (FGridState == gsColMoving) {
        TrackMove(p.x(), CellAtPoint(p.x(), p.y(), l).X, l, l.Horz, sbHorizontal, p);
        return;
    }
    // Collects the sides on which the mouse is beyond the whole cells; two bits together scroll
    // diagonally. In right-to-left mode the left and right tests are measured from the right edge.
    unsigned dirs = 0;
    if (UseRightToLeftAlignment()) {
        if (p.x() < ClientWidth() - l.Horz.WholeCellsEnd)
            dirs |= sdRight;
        else if (p.x() > ClientWidth() - l.Horz.FixedEnd)
            dirs |= sdLeft;
    } else {
        if (p.x() < l.Horz.FixedEnd)
            dirs |= sdLeft;
        else if (p.x() > l.Horz.WholeCellsEnd)
            dirs |= sdRight;
    }
    if (p.y() < l.Vert.FixedEnd)
        dirs |= sdUp;
    else if (p.y() > l.Vert.WholeCellsEnd)
        dirs |= sdDown;
    if (dirs)
        AutoScrollStep(dirs);
}

void TCustomGrid::AutoScrollStep(unsigned directions)
{
    // Moves the anchor by one cell per tick and stops at the first scrolling and the last cell.
    // SetAnchor then scrolls the new cell into view, which is what moves the grid.
    TGridCoord a = FAnchor;
    if ((directions & sdLeft) && a.X > FFixedCols)
        --a.X;
    if ((directions & sdRight) && a.X < FColCount - 1)
        ++a.X;
    if ((directions & sdUp) && a.Y > FFixedRows)
        --a.Y;
    if ((directions & sdDown) && a.Y < FRowCount - 1)
        ++a.Y;
    if (!(a == FAnchor))
        SetAnchor(a);
}

// ---------------------------------------------------------------- window events

void TCustomGrid::resizeEvent(QResizeEvent* event)
{
    TCustomControl::resizeEvent(event);
    // The bars are put at the new edges first, and the ranges are then worked out for the new
    // client size.
    UpdateScrollBars();
    SyncScrollRanges();
    // Cells are placed from the right edge here, so a new width moves them all.
    if (UseRightToLeftAlignment())
        Invalidate();
}

void TCustomGrid::showEvent(QShowEvent* event)
{
    TCustomControl::showEvent(event);
    SyncScrollRanges();
}

void TCustomGrid::changeEvent(QEvent* event)
{
    TCustomControl::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) {
        SyncScrollPositions();
        Invalidate();
    }
}

void TCustomGrid::wheelEvent(QWheelEvent* event)
{
    // Collects small turns until a full notch of 120 is reached. Three events of 50 make 150: one
    // row up, and 30 stays for the next event.
    FWheelDelta += event->angleDelta().y();
    // One row per notch; the wheel counts as handled even where it cannot move.
    while (FWheelDelta <= -120 || FWheelDelta >= 120) {
        const bool down = FWheelDelta < 0;
        FWheelDelta += down ? 120 : -120;
        bool handled = false;
        // The handler is asked once per notch, and a notch it handles is used up without moving.
        // Otherwise the current row moves and not just the view, stopping at the first scrolling
        // and the last row.
        const auto& handler = down ? OnMouseWheelDown : OnMouseWheelUp;
        if (handler)
            handler(this, ShiftOf(event->modifiers()), event->position().toPoint(), handled);
        if (handled)
            continue;
        if (down && Row() < FRowCount - 1)
            SetRow(Row() + 1);
        else if (!down && Row() > FFixedRows)
            SetRow(Row() - 1);
    }
    event->accept();
}

// ---------------------------------------------------------------- painting

void TCustomGrid::MirrorCanvas(bool on)
{
    QPainter* p = Canvas().Painter();
    // Kept in step even without a painter, because the rectangle and visibility helpers read the
    // flag to decide who does the mirroring.
    FCanvasMirrored = on;
    if (!p)
        return;
    if (on)
        p->setTransform(QTransform(-1, 0, 0, 1, ClientWidth(), 0));
    else
        p->resetTransform();
}

TRect TCustomGrid::ToDevice(const TRect& r) const
{
    if (!FCanvasMirrored)
        return r;
    const int cw = ClientWidth();
    return {cw - r.Right, r.Top, cw - r.Left, r.Bottom};
}

void TCustomGrid::DrawFocusMark(const TRect& r)
{
    // The dots are placed on device pixels: a mirrored canvas would shift them by one.
    const bool mirrored = FCanvasMirrored;
    if (mirrored)
        MirrorCanvas(false);
    Canvas().DrawFocusRect(mirrored ? TRect{ClientWidth() - r.Right, r.Top, ClientWidth() - r.Left, r.Bottom} : r);
    if (mirrored)
        MirrorCanvas(true);
}

// Lines are silver, but grey on a silver grid, where silver ones would not show.
TColor TCustomGrid::LineColor() const { return ColorToRGB(Color()) == clSilver ? clGray : clSilver; }

void TCustomGrid::DrawStrokes(const TGridLayout& l, bool vertical, const TRect& area, int first, int skip,
                              TColor color)
{
    const TGridAxisLayout& a = vertical ? l.Horz : l.Vert;
    const int lw = a.LineWidth;
    if (lw <= 0)
        return;
    // Builds one stroke after each cell from first on. The walk runs along the axis and each
    // stroke crosses it from across0 to across1. With an area starting at 0, cells of 20 and lines
    // of 1, the strokes lie at 20, 41 and 62.
    const int walkStart = vertical ? area.Left : area.Top;
    const int walkEnd = (vertical ? area.Right : area.Bottom) + lw;
    const int across0 = vertical ? area.Top : area.Left;
    const int across1 = vertical ? area.Bottom : area.Right;
    FStrokes.clear();
    int index = first;
    int pos = walkStart + lw / 2 + a.ExtentOf(index);
    // The buffer grows with the walk: many hidden cells cannot overrun it.
    do {
        // The strokes after the first row start further in by skip, which leaves the first column
        // without inner horizontal lines. The line below row 0 keeps its full length.
        const int start = skip > 0 && index > 0 ? across0 + skip : across0;
        if (vertical)
            FStrokes.emplace_back(pos, start, pos, across1);
        else
            FStrokes.emplace_back(start, pos, across1, pos);
        ++index;
        pos += a.ExtentOf(index) + lw;
    } while (pos <= walkEnd && index < a.CellCount + 1);
    QPainter* p = Canvas().Painter();
    if (!p)
        return;
    // The guides draw with an XOR pen, so mode, brush and pen are set anew and not taken from what
    // was drawn before.
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    p->setBrush(Qt::NoBrush);
    QPen pen(ColorToQColor(color));
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    if (lw > 1) {
        // A geometric pen centred on the line's pixels, as wide as the line.
        pen.setWidth(lw);
        p->setPen(pen);
        std::vector<QLineF> lines;
        lines.reserve(FStrokes.size());
        for (const QLine& s : FStrokes)
            lines.emplace_back(vertical ? QLineF(s.x1() + 0.5, s.y1(), s.x2() + 0.5, s.y2())
                                        : QLineF(s.x1(), s.y1() + 0.5, s.x2(), s.y2() + 0.5));
        p->drawLines(lines.data(), int(lines.size()));
    } else {
        // One pixel wide, the end point left out.
        pen.setWidth(1);
        p->setPen(pen);
        std::vector<QLineF> lines;
        lines.reserve(FStrokes.size());
        // Half a pixel is added across the stroke to hit the centre of the pixel: a line at 20 is
        // drawn at 20.5.
        for (const QLine& s : FStrokes)
            lines.emplace_back(vertical ? QLineF(s.x1() + 0.5, s.y1(), s.x2() + 0.5, s.y2())
                                        : QLineF(s.x1(), s.y1() + 0.5, s.x2(), s.y2() + 0.5));
        p->drawLines(lines.data(), int(lines.size()));
    }
}

void TCustomGrid::DrawLines(const TGridLayout& l, const TRect& area, int firstCol, int firstRow,
                            TGridOptions onFlags, TColor onColor, TColor offColor)
{
    if (area.Width() == 0 || area.Height() == 0)
        return;
    // The flags passed in choose which pair of options counts, that of the data cells or that of
    // the fixed ones. Lines switched off are still drawn, in the off colour, so that the gap
    // between the cells is filled.
    const bool horzOn = FOptions.Contains(onFlags.Contains(goHorzLine) ? goHorzLine : goFixedHorzLine);
    const bool vertOn = FOptions.Contains(onFlags.Contains(goVertLine) ? goVertLine : goFixedVertLine);
    int skip = 0;
    if (FShowFixedEdit) {
        if (!FFirstHorzLine && firstCol == 0)
            skip = GetColWidths(0) + 1;
    } else if (!FFirstHorzLine && firstCol == FFixedCols) {
        skip = GetColWidths(FFixedCols) + 1;
    }
    // The lines drawn last win at the crossings. With the horizontal lines off, they go first and
    // the vertical ones run over them unbroken; with them on, the order is reversed.
    if (!horzOn) {
        DrawStrokes(l, false, area, firstRow, skip, offColor);
        DrawStrokes(l, true, area, firstCol, 0, vertOn ? onColor : offColor);
    } else {
        DrawStrokes(l, true, area, firstCol, 0, vertOn ? onColor : offColor);
        DrawStrokes(l, false, area, firstRow, skip, onColor);
    }
}

void TCustomGrid::PaintCells(const TGridLayout& l, int firstCol, int firstRow, int startX, int startY, int stopX,
                             int stopY, TColor color, TGridDrawState includeState)
{
    // Positions advance over hidden and clipped cells too, so the next visible one lands in the
    // right place. The start may be negative when the column is scrolled by pixels.
    int y = startY;
    for (int row = firstRow; y < stopY && row < FRowCount; ++row) {
        const int h = GetRowHeights(row);
        int x = startX;
        // Rows outside the clip are stepped over whole.
        const bool rowVisible = RectVisible(ToDevice({std::min(startX, 0), y, std::max(stopX, ClientWidth()), y + h}));
        for (int col = firstCol; rowVisible && x < stopX && col < FColCount; ++col) {
            const int w = GetColWidths(col);
            const TRect rect{x, y, x + w, y + h};
            x += w + l.Horz.LineWidth;
            if (w > 0 && RectVisible(ToDevice(rect)))
                DrawCell(l, col, row, rect, color, includeState);
        }
        y += h + l.Vert.LineWidth;
    }
}

void TCustomGrid::DrawCell(const TGridLayout& l, int col, int row, const TRect& rect, TColor color,
                           TGridDrawState state)
{
    TCanvas& c = Canvas();
    // The current cell gets the focused look only while the grid or a child of it, such as the
    // editor, has the focus.
    const bool focused = OwnsFocus() && col == FCurrent.X && row == FCurrent.Y;
    if (focused)
        state |= gdFocused;
    if (CellInRange(col, row, Selection()))
        state |= gdSelected;
    // The editor window covers the cell it edits.
    if (focused && FOptions.Contains(goEditing) && FEditorMode && !Designing())
        return;
    if (FDefaultDrawing || Designing()) {
        c.Font() = FFont;
        c.Brush().Style = bsSolid;
        // The focused cell is normally not highlighted, so it stands out within a selection by its
        // frame alone. Two options change this, one of them row selection.
        const bool highlight = (state & gdSelected) && (!(state & gdFocused) || FOptions.Contains(goDrawFocusSelected) ||
                                                        FOptions.Contains(goRowSelect));
        if (highlight) {
            // With a handler for the focus rectangle the highlight may cover only part of the
            // cell, so the plain background is filled first.
            const bool shrink = OnGetFocusRect && row >= FFixedRows;
            if (shrink) {
                c.Brush().Color = color;
                c.FillRect(rect);
            }
            c.Brush().Color = FHighlightColor;
            c.Font().SetColor(FHighlightTextColor);
            TRect fill = rect;
            if (shrink)
                OnGetFocusRect(this, col, row, fill);
            c.FillRect(fill);
        } else {
            c.Brush().Color = color;
            c.FillRect(rect);
        }
    }
    PaintCell(col, row, rect, state);
    // The first set of edges is right and bottom, the second left and top, each following the
    // option for its lines. Fixed cells thus look raised only along sides where fixed lines are
    // shown.
    unsigned frame1 = 0, frame2 = 0;
    if (FOptions.Contains(goFixedVertLine))
        frame1 |= BF_RIGHT, frame2 |= BF_LEFT;
    if (FOptions.Contains(goFixedHorzLine))
        frame1 |= BF_BOTTOM, frame2 |= BF_TOP;
    if (FDefaultDrawing && (state & gdFixed) && FCtl3D && (frame1 | frame2)) {
        TRect r = rect;
        // When one kind of line is off, the rectangle is extended over the gap it would have
        // filled, so the raised edges of neighbouring cells meet.
        if (!(frame1 & BF_RIGHT))
            r.Right += l.Horz.LineWidth;
        else if (!(frame1 & BF_BOTTOM))
            r.Bottom += l.Vert.LineWidth;
        c.DrawEdge(r, BDR_RAISEDINNER, frame1);
        c.DrawEdge(r, BDR_RAISEDINNER, frame2);
    }
    // Left out for row selection, where Paint draws one frame round the whole selection, and where
    // a permanent editor already marks the cell.
    if (FDefaultDrawing && !Designing() && (state & gdFocused) &&
        !(FOptions.Contains(goEditing) && FOptions.Contains(goAlwaysShowEditor)) && !FOptions.Contains(goRowSelect)) {
        TRect r = rect;
        if (OnGetFocusRect)
            OnGetFocusRect(this, col, row, r);
        if (OnDrawFocusRect)
            OnDrawFocusRect(this, c, col, row, r);
        else
            DrawFocusMark(r);
    }
}

void TCustomGrid::Paint()
{
    if (OnBeforePaint)
        OnBeforePaint(this);
    TMirrorScope mirror(this);
    TGridLayout l;
    ComputeLayout(l);
    const auto& h = l.Horz;
    const auto& v = l.Vert;
    // Size of the grey part of the fixed cells, lines included. Fixed rows and columns beyond it
    // are painted like data, though they do not scroll.
    int greyW = 0, greyH = 0;
    for (int i = 0; i < FShowGrayCols; ++i)
        greyW += GetColWidths(i) + h.LineWidth;
    for (int i = 0; i < FShowGrayRows; ++i)
        greyH += GetRowHeights(i) + v.LineWidth;
    const TGridOptions fixedLines{goFixedVertLine, goFixedHorzLine};
    const TGridOptions dataLines{goVertLine, goHorzLine};
    const TColor lineColor = LineColor();
    const TColor color = Color();
    const int dataRows = FFixedRows - FShowGrayRows;
    TCanvas& c = Canvas();

    // Lines go before cells. Corner, header, fixed columns and data are drawn as separate areas,
    // because each has its own first cell, colours and options.
    if (h.LineWidth > 0 || v.LineWidth > 0) {
        if (FShowGrayRows > 0)
            DrawLines(l, {0, 0, h.FixedEnd, greyH}, 0, 0, fixedLines, clBlack, FFixedColor);
        if (dataRows > 0)
            DrawLines(l, {0, greyH, h.FixedEnd, v.FixedEnd}, 0, FShowGrayRows, fixedLines, lineColor, color);
        if (FShowGrayRows > 0)
            DrawLines(l, {h.FixedEnd, 0, h.CellsEnd, greyH}, LeftCol(), 0, fixedLines, clBlack, FFixedColor);
        if (dataRows > 0)
            DrawLines(l, {h.FixedEnd, greyH, h.CellsEnd, v.FixedEnd}, LeftCol(), FShowGrayRows, fixedLines,
                      lineColor, color);
        if (FShowFixedCols) {
            DrawLines(l, {0, v.FixedEnd, h.FixedEnd, v.CellsEnd}, 0, TopRow(), fixedLines, clBlack, FFixedColor);
        } else if (FShowGrayCols <= 0) {
            DrawLines(l, {0, v.FixedEnd, h.FixedEnd, v.CellsEnd}, 0, TopRow(), fixedLines, lineColor, color);
        } else {
            DrawLines(l, {0, v.FixedEnd, greyW, v.CellsEnd}, 0, TopRow(), fixedLines, clBlack, FFixedColor);
            DrawLines(l, {greyW, v.FixedEnd, h.FixedEnd, v.CellsEnd}, FShowGrayCols, TopRow(), fixedLines,
                      lineColor, color);
        }
        if (!FShowFixedCols) {
            const TPen saved = c.Pen();
            c.Pen() = TPen();
            c.Pen().Color = clBlack;
            if (FShowFixedEdit) {
                c.MoveTo(h.FixedEnd - 1, greyH);
                c.LineTo(h.FixedEnd - 1, v.CellsEnd);
            }
            if (dataRows > 0) {
                c.MoveTo(greyW, v.FixedEnd - 1);
                c.LineTo(h.CellsEnd, v.FixedEnd - 1);
            }
            c.Pen() = saved;
        }
        if (!FFirstHorzLine) {
            // Full-length lines of an earlier paint are painted over before the short ones.
            FFirstHorzLine = true;
            if (!FShowFixedEdit) {
                DrawLines(l, {h.FixedEnd, v.FixedEnd, h.CellsEnd, v.CellsEnd}, LeftCol(), TopRow(), dataLines, color,
                          color);
            } else {
                // The horizontal lines are switched off for a single call by changing the field
                // directly. SetOptions would repaint and could open or close the editor.
                const TGridOptions saved = FOptions;
                FOptions -= goHorzLine;
                DrawLines(l, {0, v.FixedEnd, GetColWidths(0), v.CellsEnd}, 0, TopRow(), dataLines, lineColor, color);
                FOptions = saved;
            }
            FFirstHorzLine = false;
        }
        DrawLines(l, {h.FixedEnd, v.FixedEnd, h.CellsEnd, v.CellsEnd}, LeftCol(), TopRow(), dataLines, lineColor,
                  color);
    }

    // The pixel offset of a single column shifts the start of the data: with no fixed columns and
    // an offset of 30, painting starts at -30 and the clip removes the hidden part.
    const int dataX = h.FixedEnd - FColOffset;
    if (FShowGrayRows > 0)
        PaintCells(l, 0, 0, 0, 0, h.FixedEnd, greyH, FFixedColor, gdFixed);
    if (dataRows > 0)
        PaintCells(l, 0, FShowGrayRows, 0, greyH, h.FixedEnd, v.FixedEnd, color, 0);
    if (FShowGrayRows > 0)
        PaintCells(l, LeftCol(), 0, dataX, 0, h.CellsEnd, greyH, FFixedColor, gdFixed);
    if (dataRows > 0)
        PaintCells(l, LeftCol(), FShowGrayRows, dataX, greyH, h.CellsEnd, v.FixedEnd, color, 0);
    if (FShowFixedCols) {
        PaintCells(l, 0, TopRow(), 0, v.FixedEnd, h.FixedEnd, v.CellsEnd, FFixedColor, gdFixed);
    } else if (FShowGrayCols <= 0) {
        PaintCells(l, 0, TopRow(), 0, v.FixedEnd, h.FixedEnd, v.CellsEnd, color, 0);
    } else {
        PaintCells(l, 0, TopRow(), 0, v.FixedEnd, greyW, v.CellsEnd, FFixedColor, gdFixed);
        if (dataRows > 0)
            PaintCells(l, FShowGrayCols, FShowGrayRows, greyW, greyH, h.FixedEnd, v.FixedEnd, color, 0);
        PaintCells(l, FShowGrayCols, TopRow(), greyW, v.FixedEnd, h.FixedEnd, v.CellsEnd, color, 0);
    }
    PaintCells(l, LeftCol(), TopRow(), dataX, v.FixedEnd, h.CellsEnd, v.CellsEnd, color, 0);

    if (!Designing() && FOptions.Contains(goRowSelect) && FDefaultDrawing && OwnsFocus()) {
        TRect r;
        CellRangeToRect(Selection(), r, false);
        DrawFocusMark(r);
    }
    // What the cells leave free is filled in two pieces, the strip beside them down to the last
    // row and the full width below, so no area is filled twice.
    c.Brush().Style = bsSolid;
    c.Brush().Color = color;
    if (h.CellsEnd < h.ClientExtent)
        c.FillRect({h.CellsEnd, 0, h.ClientExtent, v.CellsEnd});
    if (v.CellsEnd < v.ClientExtent)
        c.FillRect({0, v.CellsEnd, h.ClientExtent, v.ClientExtent});
    // Ended before the guide and the handler draw, as both work in plain window coordinates.
    mirror.End();
    RedrawGuide();
    if (OnAfterPaint)
        OnAfterPaint(this);
}

void TCustomGrid::RedrawGuide()
{
    // A guide shown across a paint is drawn again over the new pixels, so the next XOR erases it.
    if (!FGuideShown)
        return;
    // XorGuide flips this flag, so it has to be false for the redraw to leave it true.
    FGuideShown = false;
    if (FGridState == gsRowSizing || FGridState == gsColSizing)
        DrawSizingGuide();
    else if (FGridState == gsRowMoving || FGridState == gsColMoving)
        DrawMoveGuide();
}

// ---------------------------------------------------------------- structure

void TCustomGrid::AdjustIndexForMove(int& index, int fromIndex, int toIndex)
{
    // Keeps an index on the same contents when a row or column moves. For a move from 2 to 5,
    // index 2 becomes 5, 3 becomes 2, 5 becomes 4, and 6 stays.
    if (index == fromIndex) {
        index = toIndex;
    } else if (index >= std::min(fromIndex, toIndex) && index <= std::max(fromIndex, toIndex)) {
        index += fromIndex > toIndex ? 1 : -1;
    }
}

void TCustomGrid::SetCountsBody(int cols, int rows, const TGridLayout*)
{
    if (!FColWidths.empty()) {
        ResizeSizeList(FColWidths, cols, FDefaultColWidth);
        ResizeSizeList(FTabStops, cols, 1);
    }
    if (!FRowHeights.empty())
        ResizeSizeList(FRowHeights, rows, FDefaultRowHeight);
    // A current cell beyond the new end goes to the last cell. This runs through SetCurrent and so
    // through its handlers, which is why SetCounts has to be ready for exceptions.
    const TGridCoord clamped{std::min(FCurrent.X, cols - 1), std::min(FCurrent.Y, rows - 1)};
    if (!(clamped == FCurrent))
        SetCurrent(clamped.X, clamped.Y, true, true);
    if (!(FAnchor == clamped))
        SetAnchor(clamped);
}

void TCustomGrid::SetCounts(int newColCount, int newRowCount)
{
    TGridLayout old;
    // Taken before the counts change; the repaint at the end compares it with the new layout.
    ComputeLayout(old);
    const int oldCols = FColCount, oldRows = FRowCount;
    const int oldFixedCols = FFixedCols, oldFixedRows = FFixedRows;
    // The counts are stored before the lists and the current cell are adjusted, because SetCurrent
    // checks its arguments against them.
    FColCount = newColCount;
    FRowCount = newRowCount;
    // The fixed counts stay below the counts.
    if (FFixedCols >= newColCount)
        FFixedCols = std::max(0, newColCount - 1);
    if (FFixedRows >= newRowCount)
        FFixedRows = std::max(0, newRowCount - 1);
    try {
        SetCountsBody(FColCount, FRowCount, &old);
    } catch (...) {
        // On an error, counts and fixed counts go back and the lists are resized to match. An
        // error in this second run is swallowed, so that the first one reaches the caller.
        FColCount = oldCols;
        FRowCount = oldRows;
        FFixedCols = oldFixedCols;
        FFixedRows = oldFixedRows;
        try {
            SetCountsBody(oldCols, oldRows, &old);
        } catch (...) {
        }
        Invalidate();
        throw;
    }
    TGridLayout now;
    ComputeLayout(now);
    // Unless the view or the fixed cells moved, the cells up to the last one whole in both layouts
    // look the same, and only the strip from there to the edge is repainted.
    if (VirtualView || FTopLeft.X != old.Horz.FirstScrollCell || FTopLeft.Y != old.Vert.FirstScrollCell ||
        FFixedCols != oldFixedCols || FFixedRows != oldFixedRows) {
        Invalidate();
    } else {
        const int cw = ClientWidth(), ch = ClientHeight();
        if (FColCount != oldCols) {
            const TRect r = CellRect(std::min(old.Horz.LastWholeCell, now.Horz.LastWholeCell), 0);
            InvalidateRect(UseRightToLeftAlignment() ? TRect{0, 0, r.Right, ch} : TRect{r.Left, 0, cw, ch});
        }
        if (FRowCount != oldRows) {
            const TRect r = CellRect(0, std::min(old.Vert.LastWholeCell, now.Vert.LastWholeCell));
            InvalidateRect({0, r.Top, cw, ch});
        }
    }
    SyncScrollRanges();
    CountsChanged(oldCols, oldRows);
}

void TCustomGrid::InsertCells(int index, int amount, bool rows)
{
    if (amount == 0)
        return;
    TGridRect area{FShowFixedEdit ? 0 : FFixedCols, FFixedRows, FColCount - 1, FRowCount - 1};
    const int oldCols = FColCount, oldRows = FRowCount;
    int& count = rows ? FRowCount : FColCount;
    TSizeList& sizes = rows ? FRowHeights : FColWidths;
    const int def = rows ? FDefaultRowHeight : FDefaultColWidth;
    const int newCount = count + amount;
    // Deleting 4 cells from index 8 in a grid of 10 leaves 6, which is less than 8, and is
    // refused.
    if (newCount < index)
        GridError(STooManyDeleted);
    TGridLayout l;
    ComputeLayout(l);
    const int lw = rows ? l.Vert.LineWidth : l.Horz.LineWidth;
    // The pixels the following cells move, their lines included.
    int movement = amount * (def + lw);
    const bool hadSizes = !sizes.empty();
    if (amount < 0 && hadSizes) {
        // Cells with sizes of their own move the rest by the sum of what goes: deleting two of 30
        // and 50 with lines of 1 gives -82.
        movement = 0;
        for (int i = index; i < index - amount && i < SizeListCount(sizes); ++i)
            movement -= sizes[i + 1] + lw;
    }
    if (hadSizes)
        ChangeSizeList(sizes, index, amount, def);
    if (!rows && !FTabStops.empty())
        ChangeSizeList(FTabStops, index, amount, 1);
    count = newCount;
    TGridCoord cur = FCurrent;
    int& ci = rows ? cur.Y : cur.X;
    // A current cell behind the change moves with its contents, and one inside the deleted part
    // goes to the index. Deleting 2 at 3 turns 7 into 5 and 4 into 3; inserting 2 at 3 turns 3
    // into 5.
    if (ci >= index) {
        if (amount < 0 && ci < index - amount)
            ci = index;
        else
            ci += amount;
    }
    // A current cell past the new end moves onto the last cell.
    ci = std::min(ci, count - 1);
    const int top = rows ? TopRow() : LeftCol();
    const bool toEnd = index + std::abs(amount) > top;
    if (rows) {
        area.Top = index;
        if (!toEnd)
            area.Bottom = top - 1;
    } else {
        area.Left = index;
        if (!toEnd)
            area.Right = top - 1;
    }
    // Cells up to the end move as far as the client's edge: what moves in from
    // past the old last cell, or is left behind by it, is painted with the strip.
    auto toEdge = [&](const TGridRect& range) {
        TRect r;
        CellRangeToRect(range, r, true);
        if (toEnd && !r.IsEmpty()) {
            if (rows)
                r.Bottom = ClientHeight();
            else if (UseRightToLeftAlignment())
                r.Left = 0;
            else
                r.Right = ClientWidth();
        }
        return r;
    };
    const TRect r = toEdge(area);
    // The fixed cells beside the moved ones stay where they are: they are
    // painted again for the cells that now follow them, new ones included.
    const TGridRect band = rows ? TGridRect{0, area.Top, area.Left - 1, area.Bottom}
                                : TGridRect{area.Left, 0, area.Right, area.Top - 1};
    const TRect bandRect = band.Left <= band.Right && band.Top <= band.Bottom ? toEdge(band) : TRect();
    // Columns run from the right edge here, so inserted ones push the others to the left.
    if (UseRightToLeftAlignment() && !rows)
        movement = -movement;
    ScrollRect(r, rows ? 0 : movement, rows ? movement : 0, !FDefaultDrawing);
    // Sizes after the index were reset: the moved pixels no longer fit the cells.
    if (hadSizes)
        InvalidateRect(r);
    InvalidateRect(bandRect);
    PaintPending();
    CountsChanged(oldCols, oldRows);
    if (!(cur == FCurrent))
        SetCurrent(cur.X, cur.Y, true, true);
    SyncScrollRanges();
}

void TCustomGrid::MoveColumn(int fromIndex, int toIndex)
{
    if (fromIndex == toIndex)
        return;
    // Size entries count from 1, hence the + 1 on both indexes.
    if (!FColWidths.empty())
        MoveSizeEntry(FColWidths, fromIndex + 1, toIndex + 1);
    if (!FTabStops.empty())
        MoveSizeEntry(FTabStops, fromIndex + 1, toIndex + 1);
    AdjustIndexForMove(FCurrent.X, fromIndex, toIndex);
    AdjustIndexForMove(FAnchor.X, fromIndex, toIndex);
    // The cell being edited moves as well, so a later commit writes the text where the column
    // went. The value -1 means that no cell is being edited.
    if (FInplaceCol != -1)
        AdjustIndexForMove(FInplaceCol, fromIndex, toIndex);
    // Every visible row of the moved columns.
    InvalidateRange({std::min(fromIndex, toIndex), 0, std::max(fromIndex, toIndex), FRowCount - 1});
    ColumnWasMoved(fromIndex, toIndex);
    if (!FColWidths.empty())
        ColWidthsWereChanged();
    SyncEditor();
}

void TCustomGrid::MoveRow(int fromIndex, int toIndex)
{
    if (!FRowHeights.empty())
        MoveSizeEntry(FRowHeights, fromIndex + 1, toIndex + 1);
    AdjustIndexForMove(FCurrent.Y, fromIndex, toIndex);
    AdjustIndexForMove(FAnchor.Y, fromIndex, toIndex);
    if (FInplaceRow != -1)
        AdjustIndexForMove(FInplaceRow, fromIndex, toIndex);
    RowWasMoved(fromIndex, toIndex);
    if (!FRowHeights.empty())
        RowHeightsWereChanged();
    SyncEditor();
}

void TCustomGrid::RemoveColumn(int col)
{
    // The column is first moved to the end and then cut off there. Deleting it in place would
    // reset the sizes of the columns behind it, while a cut at the end leaves them alone.
    // SetColCount keeps at least one column.
    MoveColumn(col, FColCount - 1);
    SetColCount(FColCount - 1);
}

void TCustomGrid::RemoveRow(int row)
{
    MoveRow(row, FRowCount - 1);
    SetRowCount(FRowCount - 1);
}

// ---------------------------------------------------------------- edit mode

void TCustomGrid::SetEditorMode(bool value)
{
    if (value) {
        EnterEditMode();
        // Opening the editor selects the whole text; here the caret goes to the end instead, so
        // typing adds to the text and does not replace it.
        if (FInplaceEdit)
            FInplaceEdit->Deselect();
    } else {
        LeaveEditMode();
    }
}

void TCustomGrid::EnterEditMode()
{
    FEditorMode = true;
    SyncEditor();
}

void TCustomGrid::LeaveEditMode()
{
    FEditorMode = false;
    CloseEditor();
}

void TCustomGrid::EnterEditModeWithChar(QChar ch)
{
    // A freshly loaded editor has its text selected, so the character that opened it replaces the
    // old contents.
    EnterEditMode();
    if (FInplaceEdit) {
        // Posted: it arrives after the editor has shown.
        const QString text = ch == QChar(VK_BACK) ? QString() : QString(ch);
        const ushort u = ch.toUpper().unicode();
        // Printable ASCII maps straight to Qt key codes in upper case: 'a' is sent as the text "a"
        // with key 0x41. Other characters travel in the text alone, with key 0.
        const int key = ch == QChar(VK_BACK) ? Qt::Key_Backspace : u >= 0x20 && u < 0x7F ? int(u) : 0;
        QCoreApplication::postEvent(FInplaceEdit, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
    }
}

void TCustomGrid::SetCanModify(bool value)
{
    if (value == FOptions.Contains(goEditing))
        return;
    // Comes before the option changes, so text in an open editor is still stored.
    SetEditorMode(false);
    if (value)
        FOptions += goEditing;
    else
        FOptions -= goEditing;
}

bool TCustomGrid::EditorAllowed()
{
    // Editing needs the option, no row selection, the editor mode and the focus; the permanent
    // editor does without the focus.
    return FOptions.Contains(goEditing) && !FOptions.Contains(goRowSelect) && FEditorMode && !Designing() &&
           (FOptions.Contains(goAlwaysShowEditor) || OwnsFocus());
}

TInplaceEdit* TCustomGrid::NewEditor() { return new TInplaceEdit; }

void TCustomGrid::SyncEditor()
{
    if (!EditorAllowed())
        return;
    // Binds the editor to the current cell before loading. The length limit read afterwards
    // decides about changes: -1 makes the cell read-only.
    auto fill = [this] {
        FInplaceCol = Col();
        FInplaceRow = Row();
        FInplaceEdit->LoadCellContents();
        FCanEditModify = FInplaceEdit->MaxLength() != -1;
        FInplaceEdit->selectAll();
    };
    // The editor is created at first use and then kept, being hidden between cells.
    if (!FInplaceEdit) {
        FInplaceEdit = NewEditor();
        FInplaceEdit->AttachGrid(this);
        FInplaceEdit->setParent(this);
        fill();
    } else if (FInplaceCol != Col() || FInplaceRow != Row()) {
        // Closing stores the text in the old cell before the contents of the new one replace it.
        CloseEditor();
        fill();
    }
    // Asked a second time because closing and loading run handlers, which may have ended the edit
    // mode or changed the options.
    if (!EditorAllowed())
        return;
    TRect r = CellRect(Col(), Row());
    if (OnGetFocusRect)
        OnGetFocusRect(this, Col(), Row(), r);
    BeforeEditorShow();
    Canvas().Brush().Style = bsSolid;
    Canvas().Brush().Color = Color();
    Canvas().FillRect(r);
    // A cell out of view has an empty rectangle, and the editor then hides instead of moving.
    FInplaceEdit->Move(r);
    if (OnShowEditor)
        OnShowEditor(this, FInplaceEdit, r);
}

void TCustomGrid::CloseEditor()
{
    if (!FInplaceEdit)
        return;
    // Unbinds and hides the editor even if storing the text raises an error. The cell is cleared
    // before hiding, so a commit caused by the focus change finds no cell and writes nothing.
    struct TReset {
        TCustomGrid* G;
        ~TReset()
        {
            G->FInplaceCol = G->FInplaceRow = -1;
            G->FInplaceEdit->Hide();
        }
    };
    {
        TReset reset{this};
        CommitEditorText();
    }
    if (OnHideEditor)
        OnHideEditor(this);
}

void TCustomGrid::CommitEditorText()
{
    if (FInplaceEdit && FInplaceCol != -1 && FInplaceRow != -1)
        StoreEditText(FInplaceCol, FInplaceRow, FInplaceEdit->Text());
}

bool TCustomGrid::EditorAcceptsChar(QChar) { return true; }
bool TCustomGrid::GridAcceptsKey(int, TShiftState) { return true; }
bool TCustomGrid::EditorMayModify() { return FCanEditModify; }
QString TCustomGrid::CellEditText(int, int) { return QString(); }
QString TCustomGrid::CellDisplayText(int, int) { return QString(); }
void TCustomGrid::StoreEditText(int, int, const QString&) {}
QString TCustomGrid::CellEditMask(int, int) { return QString(); }
// A limit of 0 means none, as the editor checks lengths only above 0.
int TCustomGrid::EditLengthLimit() { return 0; }
// The drag hooks get their indexes by reference, so an override can redirect a move as well as
// refuse it with false.
bool TCustomGrid::ColumnDragStarting(int&, int&, QPoint) { return true; }
bool TCustomGrid::RowDragStarting(int&, int&, QPoint) { return true; }
bool TCustomGrid::ColumnDragOver(int&, int&, QPoint) { return true; }
bool TCustomGrid::RowDragOver(int&, int&, QPoint) { return true; }
bool TCustomGrid::ColumnDragEnding(int&, int&, QPoint) { return true; }
bool TCustomGrid::RowDragEnding(int&, int&, QPoint) { return true; }

void TCustomGrid::Click()
{
    if (OnClick)
        OnClick(this);
    // The click that brings the focus only selects the cell; once this is cleared, the next one on
    // the same cell may open the editor.
    FJustEnter = false;
}

void TCustomGrid::DblClick()
{
    if (OnDblClick)
        OnDblClick(this);
}

// ---------------------------------------------------------------- private messages

TWindowHandle& TCustomGrid::MessageWindow()
{
    // Created at the first need. Reading the text beforehand gives an empty string without
    // creating it.
    if (!FMessageWindow)
        FMessageWindow = std::make_unique<TWindowHandle>(
            [this](uint32_t msg, WPARAM w, LPARAM l) { return GridMessage(msg, w, l); }, QString(), false);
    return *FMessageWindow;
}

QString TCustomGrid::WindowText() const { return FMessageWindow ? FMessageWindow->Title() : QString(); }
void TCustomGrid::SetWindowText(const QString& text) { MessageWindow().SetTitle(text); }

LRESULT TCustomGrid::GridMessage(uint32_t msg, WPARAM wParam, LPARAM)
{
    // The low 16 bits carry the column and the next 16 the row: 0x00020005 is column 5, row 2.
    // Texts travel as the title of the message window, with their length as the result.
    const int col = int(wParam & 0xFFFF);
    const int row = int((wParam >> 16) & 0xFFFF);
    switch (msg) {
    case GM_GETDISPLAYTEXT: {
        const QString t = CellDisplayText(col, row);
        SetWindowText(t);
        return t.size();
    }
    case GM_SETCELLTEXT:
        StoreEditText(col, row, WindowText().left(1024));
        return 1;
    case GM_GETEDITTEXT: {
        const QString t = CellEditText(col, row);
        SetWindowText(t);
        return t.size();
    }
    case GM_SELECTCELL:
        GoToCell(col, row, true);
        return 0;
    case GM_GETCURRENT:
        // Passes through a signed 32-bit value, so a row from 32768 on gives a negative result;
        // the grid size is returned unsigned.
        return LRESULT(int32_t(uint32_t(Col() & 0xFFFF) | uint32_t(Row() & 0xFFFF) << 16));
    case GM_GETSIZE:
        return LRESULT(uint32_t(FColCount & 0xFFFF) | uint32_t(FRowCount & 0xFFFF) << 16);
    default:
        return 0;
    }
}

// ---------------------------------------------------------------- mouse

namespace {

unsigned ShiftOf(Qt::KeyboardModifiers m)
{
    TShiftState s = 0;
    if (m & Qt::ShiftModifier)
        s |= ssShift;
    if (m & Qt::AltModifier)
        s |= ssAlt;
    if (m & Qt::ControlModifier)
        s |= ssCtrl;
    return s;
}

TMouseButton ButtonOf(Qt::MouseButton b)
{
    return b == Qt::RightButton ? mbRight : b == Qt::MiddleButton ? mbMiddle : mbLeft;
}

int KeyOf(const QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Backspace:
        return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Escape:
        return VK_ESCAPE;
    case Qt::Key_PageUp:
        return VK_PRIOR;
    case Qt::Key_PageDown:
        return VK_NEXT;
    case Qt::Key_End:
        return VK_END;
    case Qt::Key_Home:
        return VK_HOME;
    case Qt::Key_Left:
        return VK_LEFT;
    case Qt::Key_Up:
        return VK_UP;
    case Qt::Key_Right:
        return VK_RIGHT;
    case Qt::Key_Down:
        return VK_DOWN;
    case Qt::Key_Insert:
        return VK_INSERT;
    case Qt::Key_Delete:
        return VK_DELETE;
    case Qt::Key_F2:
        return VK_F2;
    default:
        // Printable ASCII keys become upper case, as virtual key codes have them; other keys keep
        // their Qt code.
        return e->key() >= 0x20 && e->key() < 0x7F ? int(QChar(e->key()).toUpper().unicode()) : e->key();
    }
}

TShiftState KeyShift(const QKeyEvent* e)
{
    TShiftState s = ShiftOf(e->modifiers());
    // Qt reports Shift+Tab as a key of its own. It is turned into VK_TAB above and gets its Shift
    // here, whatever the modifiers say.
    if (e->key() == Qt::Key_Backtab)
        s |= ssShift;
    return s;
}

}  // namespace

void TCustomGrid::mousePressEvent(QMouseEvent* e)
{
    // The first click may open the editor under the mouse, so the second one of a double click
    // lands there. The time lets the editor recognise it.
    if (e->button() == Qt::LeftButton && FInplaceEdit)
        FInplaceEdit->FClickTime = int(e->timestamp());
    MouseDown(ButtonOf(e->button()), MouseShiftOf(e), e->position().toPoint().x(), e->position().toPoint().y());
}

void TCustomGrid::mouseDoubleClickEvent(QMouseEvent* e)
{
    MouseDown(ButtonOf(e->button()), MouseShiftOf(e) | ssDouble, e->position().toPoint().x(),
              e->position().toPoint().y());
}

void TCustomGrid::mouseMoveEvent(QMouseEvent* e)
{
    MouseMove(MouseShiftOf(e), e->position().toPoint().x(), e->position().toPoint().y());
}

void TCustomGrid::mouseReleaseEvent(QMouseEvent* e)
{
    MouseUp(ButtonOf(e->button()), ShiftOf(e->modifiers()), e->position().toPoint().x(), e->position().toPoint().y());
}

void TCustomGrid::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    // The open text is stored before anything else, so the hit tests and handlers below see the
    // finished cell.
    CloseEditor();
    if (!Designing() && focusPolicy() != Qt::NoFocus) {
        setFocus(Qt::MouseFocusReason);
        // The focus may be refused or passed on by a handler; the press then does nothing more.
        if (!OwnsFocus())
            return;
    }
    TGridLayout l;
    if (button == mbLeft && (shift & ssDouble)) {
        if (FDblClickEdit) {
            ComputeLayout(l);
            const TGridCoord c = CellAtPoint(x, y, l);
            const bool inArea = FShowFixedEdit ? c.X >= FShowGrayCols && c.Y >= FShowGrayRows
                                               : c.X >= FFixedCols && c.Y >= FFixedRows;
            if (c == FCurrent && FOptions.Contains(goEditing) && !FJustEnter && inArea)
                EnterEditMode();
        }
        DblClick();
    } else if (button == mbLeft) {
        ComputeLayout(l);
        // The hit test writes the state and the sizing fields directly. With no line under the
        // mouse the state is gsNormal and the press goes on to the cells.
        HitTestSizing(x, y, FGridState, FSizingIndex, FSizingPos, FSizingOfs, l);
        if (FGridState != gsNormal) {
            // Measured from the right edge in this mode, and turned into a window position because
            // the guide is drawn unmirrored. MouseUp turns it back.
            if (FGridState == gsColSizing && UseRightToLeftAlignment())
                FSizingPos = ClientWidth() - FSizingPos;
            DrawSizingGuide();
            return;
        }
        if (OnMouseLeftDown) {
            bool handle = false;
            OnMouseLeftDown(this, button, shift, x, y, handle);
            if (handle)
                return;
        }
        const TGridCoord hit = CellAtPoint(x, y, l);
        const bool inArea = FShowFixedEdit ? hit.Y >= FShowGrayRows && hit.X >= FShowGrayCols
                                           : hit.X >= FFixedCols && hit.Y >= FFixedRows;
        if (inArea) {
            if (FOptions.Contains(goEditing)) {
                // A click on the cell that is already current opens the editor; on another cell it
                // only moves there. SyncEditor then shows the editor if the edit mode is still on.
                if (hit == FCurrent && !FJustEnter && !FDblClickEdit) {
                    EnterEditMode();
                } else {
                    SetCurrent(hit.X, hit.Y, true, true);
                    SyncEditor();
                }
                Click();
            } else {
                // From here until the button is released, mouse moves and the timer extend the
                // selection.
                FGridState = gsSelecting;
                FScrollTimer->SetEnabled(true);
                if (shift & ssShift)
                    SetAnchor(hit);
                else
                    SetCurrent(hit.X, hit.Y, true, true);
            }
        } else {
            const bool colMove = FOptions.Contains(goColMoving) && hit.Y >= 0 &&
                                 (FShowFixedEdit ? hit.Y < FShowGrayRows : hit.Y < FFixedRows) &&
                                 hit.X >= FFixedCols;
            const bool rowMove = !FShowFixedEdit && FOptions.Contains(goRowMoving) && hit.X >= 0 &&
                                 hit.X < FFixedCols && hit.Y >= FFixedRows;
            if (rowMove || colMove) {
                FMoveIndex = FMovePos = rowMove ? hit.Y : hit.X;
                const bool agreed = rowMove ? RowDragStarting(FMoveIndex, FMovePos, QPoint(x, y))
                                            : ColumnDragStarting(FMoveIndex, FMovePos, QPoint(x, y));
                if (agreed) {
                    FGridState = rowMove ? gsRowMoving : gsColMoving;
                    // Outstanding repaints come first: painting over an XOR guide later would
                    // leave it half erased.
                    PaintPending();
                    DrawMoveGuide();
                    FScrollTimer->SetEnabled(true);
                }
            }
        }
    }
    try {
        if (OnMouseDown)
            OnMouseDown(this, button, shift, x, y);
    } catch (...) {
        // An error of the handler while a move guide shows is dropped with the guide.
        if (FGridState == gsRowMoving || FGridState == gsColMoving) {
            DrawMoveGuide();
            FScrollTimer->SetEnabled(false);
            FGridState = gsNormal;
        } else {
            throw;
        }
    }
}

void TCustomGrid::MouseMove(TShiftState shift, int x, int y)
{
    TGridLayout l;
    ComputeLayout(l);
    switch (FGridState) {
    case gsSelecting:
    case gsRowMoving:
    case gsColMoving: {
        const TGridCoord hit = CellAtPoint(x, y, l);
        // Accepts cells up to the partly visible one. Further out the timer takes over, so the
        // speed of the mouse does not set the scrolling speed.
        if (hit.X >= FFixedCols && hit.Y >= FFixedRows && hit.X <= l.Horz.LastWholeCell + 1 &&
            hit.Y <= l.Vert.LastWholeCell + 1) {
            if (FGridState == gsSelecting) {
                if (!(hit == FAnchor))
                    SetAnchor(hit);
            } else if (FGridState == gsRowMoving) {
                TrackMove(y, hit.Y, l, l.Vert, sbVertical, QPoint(x, y));
            } else {
                TrackMove(x, hit.X, l, l.Horz, sbHorizontal, QPoint(x, y));
            }
        }
        break;
    }
    case gsRowSizing:
    case gsColSizing:
        // Drawing the guide at its old place erases it, and only then may the position change. The
        // offset keeps the distance between the mouse and the line as it was at the press.
        DrawSizingGuide();
        FSizingPos = (FGridState == gsRowSizing ? y : x) + FSizingOfs;
        DrawSizingGuide();
        break;
    default:
        break;
    }
    UpdateSizingCursor(x, y);
    if (OnMouseMove)
        OnMouseMove(this, shift, x, y);
}

void TCustomGrid::MouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    // Ends the drag even if a handler raises an error.
    struct TNormal {
        TCustomGrid* G;
        ~TNormal() { G->FGridState = gsNormal; }
    } normal{this};
    switch (FGridState) {
    case gsSelecting:
        // Takes in the last position before the drag ends.
        MouseMove(shift, x, y);
        FScrollTimer->SetEnabled(false);
        SyncEditor();
        Click();
        break;
    case gsRowSizing:
    case gsColSizing: {
        TGridLayout l;
        ComputeLayout(l);
        DrawSizingGuide();
        if (FGridState == gsColSizing && UseRightToLeftAlignment())
            FSizingPos = ClientWidth() - FSizingPos;
        TGridAxisLayout& a = FGridState == gsColSizing ? l.Horz : l.Vert;
        // Columns of the fixed band are measured from the first column on, as the hit test did.
        if (FGridState == gsColSizing && FShowFixedEdit && FSizingIndex < FFixedCols)
            a.FixedEnd = a.FirstScrollCell = 0;
        int start = a.FixedEnd;
        for (int i = a.FirstScrollCell; i < FSizingIndex; ++i)
            start += a.ExtentOf(i) + a.LineWidth;
        // The size is the distance from the start of the cell to the guide. With FixedEnd 21,
        // first cell 1, cells of 20 and lines of 1, cell 2 starts at 42, and a guide at 80 gives
        // 38. Sizes of 1 or less are ignored.
        const int size = FSizingPos - start;
        if (size > 1) {
            if (FGridState == gsColSizing)
                SetColWidths(FSizingIndex, size);
            else
                SetRowHeights(FSizingIndex, size);
        }
        break;
    }
    case gsRowMoving:
    case gsColMoving: {
        // The guide is erased while the old positions still hold, before a hook can change them or
        // the cells move.
        DrawMoveGuide();
        FScrollTimer->SetEnabled(false);
        const bool rows = FGridState == gsRowMoving;
        const bool agreed = rows ? RowDragEnding(FMoveIndex, FMovePos, QPoint(x, y))
                                 : ColumnDragEnding(FMoveIndex, FMovePos, QPoint(x, y));
        if (agreed && FMoveIndex != FMovePos) {
            if (rows)
                MoveRow(FMoveIndex, FMovePos);
            else
                MoveColumn(FMoveIndex, FMovePos);
        }
        SyncEditor();
        break;
    }
    default:
        SyncEditor();
        break;
    }
    FGridState = gsNormal;
    if (OnMouseUp)
        OnMouseUp(this, button, shift, x, y);
}

void TCustomGrid::HitTestSizing(int x, int y, TGridState& state, int& index, int& sizingPos, int& sizingOfs,
                                TGridLayout& l)
{
    state = gsNormal;
    index = -1;
    const TGridOptions opts = Designing() ? FOptions + DesignOptionsBoost : FOptions;
    if (!opts.Contains(goRowSizing) && !opts.Contains(goColSizing))
        return;
    l.Vert.ClientExtent = ClientHeight();
    l.Horz.ClientExtent = ClientWidth();
    const bool rtl = UseRightToLeftAlignment();
    auto test = [&](TGridAxisLayout& a, int pos, TGridState st) {
        // Thin lines get a wider target: a line of 1 at pixel 42 is hit from 39 to 46. The offset
        // handed back is the distance from the mouse to the line.
        const int range = std::max(a.LineWidth, 7);
        const int back = a.LineWidth < 7 ? (7 - a.LineWidth) / 2 : 0;
        int line = a.FixedEnd;
        for (int i = a.FirstScrollCell; i < a.CellCount; ++i) {
            line += a.ExtentOf(i);
            if (line > a.CellsEnd)
                break;
            if (line - back <= pos && pos <= line - back + range) {
                state = st;
                sizingPos = line;
                sizingOfs = line - pos;
                index = i;
                return;
            }
            line += a.LineWidth;
        }
        // A cell cut off by the client has no line in view, so the edge of the client stands in
        // for it.
        if (a.CellsEnd == a.ClientExtent && a.ClientExtent - back <= pos && pos <= a.ClientExtent) {
            state = st;
            sizingPos = a.ClientExtent;
            sizingOfs = a.ClientExtent - pos;
            index = a.LastWholeCell + 1;
        }
    };
    const bool rightOfFixed =
        FShowFixedEdit ? x > 0 : (rtl ? x < ClientWidth() - l.Horz.FixedEnd : x > l.Horz.FixedEnd);
    if (rightOfFixed && opts.Contains(goColSizing)) {
        // Columns are sized in the header only, and rows only in the fixed columns.
        if (y >= l.Vert.FixedEnd)
            return;
        // Near the fixed band the search restarts at column 0, so the fixed columns can be sized
        // too. This alters the caller's layout, which must be computed again before other use.
        if (FShowFixedEdit && x <= l.Horz.FixedEnd + 2)
            l.Horz.FirstScrollCell = l.Horz.FixedEnd = 0;
        test(l.Horz, rtl ? ClientWidth() - x : x, gsColSizing);
    } else if (y > l.Vert.FixedEnd && opts.Contains(goRowSizing)) {
        if (rtl ? x <= ClientWidth() - l.Horz.FixedEnd : x >= l.Horz.FixedEnd)
            return;
        test(l.Vert, y, gsRowSizing);
    }
}

void TCustomGrid::UpdateSizingCursor(int x, int y)
{
    TGridState state = FGridState;
    if (state == gsNormal) {
        TGridLayout l;
        ComputeLayout(l);
        int index, pos, ofs;
        HitTestSizing(x, y, state, index, pos, ofs, l);
        if (FShowFixedEdit && state != gsNormal && index < FFixedCols) {
            ComputeLayout(l, false);
            HitTestSizing(x, y, state, index, pos, ofs, l);
        }
    }
    // Over a sizing line the split cursors; elsewhere the control's own.
    if (state == gsRowSizing)
        SetControlCursor(this, crVSplit);
    else if (state == gsColSizing)
        SetControlCursor(this, crHSplit);
    else
        SetControlCursor(this, Cursor());
}

bool TCustomGrid::IsOnSizingLine(int x, int y)
{
    if (FGridState != gsNormal)
        return true;
    TGridLayout l;
    ComputeLayout(l, !FShowFixedEdit);
    TGridState state;
    int index, pos, ofs;
    HitTestSizing(x, y, state, index, pos, ofs, l);
    return state != gsNormal;
}

void TCustomGrid::DrawSizingGuide()
{
    TGridLayout l;
    ComputeLayout(l);
    if (FGridState == gsRowSizing)
        XorGuide(0, FSizingPos, l.Horz.CellsEnd, FSizingPos, 1);
    else
        XorGuide(FSizingPos, 0, FSizingPos, l.Vert.CellsEnd, 1);
}

void TCustomGrid::XorGuide(int x1, int y1, int x2, int y2, int width)
{
    // A temporary dotted XOR pen: drawing the same guide twice erases it.
    TCanvas& c = Canvas();
    const TPen saved = c.Pen();
    c.Pen() = TPen();
    c.Pen().Style = psDot;
    c.Pen().Mode = pmXor;
    c.Pen().Color = clWhite;
    c.Pen().Width = width;
    c.MoveTo(x1, y1);
    c.LineTo(x2, y2);
    c.Pen() = saved;
    // Two calls with the same points cancel out, so this tells whether a guide is on screen; Paint
    // relies on it.
    FGuideShown = !FGuideShown;
}

void TCustomGrid::DrawMoveGuide()
{
    if (FGridState == gsRowMoving) {
        const TRect r = CellRect(0, FMovePos);
        // The guide lies where the row will be dropped: below the target when moving down and
        // above it when moving up.
        const int y = FMoveIndex < FMovePos ? r.Bottom : r.Top;
        XorGuide(0, y, ClientWidth(), y, 5);
    } else {
        const TRect r = CellRect(FMovePos, 0);
        int x = FMoveIndex < FMovePos ? r.Right : r.Left;
        if (UseRightToLeftAlignment())
            x = FMoveIndex < FMovePos ? r.Left : r.Right;
        XorGuide(x, 0, x, ClientHeight(), 5);
    }
}

void TCustomGrid::TrackMove(int mouse, int cellHit, TGridLayout& l, TGridAxisLayout& axis, TScrollBarKind bar,
                            QPoint mousePt)
{
    if (FGridState == gsColMoving && UseRightToLeftAlignment())
        mouse = ClientWidth() - mouse;
    // Nothing to do while the target is unchanged or the mouse is beyond an end the target has
    // already reached.
    if (cellHit == FMovePos || (FMovePos == axis.FixedCount && mouse < axis.FixedEnd) ||
        (FMovePos == axis.CellCount - 1 && mouse > axis.CellsEnd))
        return;
    // Erased before scrolling, which would otherwise carry the guide along with the cells.
    DrawMoveGuide();
    const bool rows = FGridState == gsRowMoving;
    auto relayout = [&] {
        PaintPending();
        // The axis passed in is part of this layout, so it is up to date after a scroll as well.
        ComputeLayout(l);
    };
    if (mouse < axis.FixedEnd) {
        if (FMovePos > axis.FixedCount) {
            HandleScrollBar(bar, SB_LINEUP, 0, false);
            relayout();
        }
        cellHit = (rows ? l.Vert : l.Horz).FirstScrollCell;
    } else if (mouse >= axis.WholeCellsEnd) {
        if (FMovePos == axis.LastWholeCell && FMovePos < axis.CellCount - 1) {
            HandleScrollBar(bar, SB_LINEDOWN, 0, false);
            relayout();
        }
        cellHit = (rows ? l.Vert : l.Horz).LastWholeCell;
    } else if (cellHit < 0) {
        cellHit = FMovePos;
    }
    // The hook sees the proposed target and may change it; if it refuses, the guide returns to the
    // old one.
    const bool agreed = rows ? RowDragOver(FMoveIndex, cellHit, mousePt) : ColumnDragOver(FMoveIndex, cellHit, mousePt);
    if (agreed)
        FMovePos = cellHit;
    DrawMoveGuide();
}

void TCustomGrid::CancelTracking()
{
    switch (FGridState) {
    case gsSelecting:
        FScrollTimer->SetEnabled(false);
        break;
    case gsRowSizing:
    case gsColSizing:
        // The guide is erased before the state is reset, because the drawing methods choose
        // direction and position by the state.
        DrawSizingGuide();
        break;
    case gsRowMoving:
    case gsColMoving:
        DrawMoveGuide();
        FScrollTimer->SetEnabled(false);
        break;
    default:
        break;
    }
    FGridState = gsNormal;
}

// ---------------------------------------------------------------- keyboard

bool TCustomGrid::focusNextPrevChild(bool next)
{
    // Tab moves between cells with goTabs.
    if (FOptions.Contains(goTabs))
        return false;
    return TCustomControl::focusNextPrevChild(next);
}

bool TCustomGrid::event(QEvent* e)
{
    if (e->type() == QEvent::ShortcutOverride) {
        auto* k = static_cast<QKeyEvent*>(e);
        // Enter belongs to the grid while editing is on, not to a default button.
        if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && FOptions.Contains(goEditing)) {
            // Accepting the override makes Qt deliver the key here as a normal press and not
            // trigger a shortcut or the default button.
            e->accept();
            return true;
        }
        if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) && FOptions.Contains(goTabs)) {
            e->accept();
            return true;
        }
    }
    if (e->type() == QEvent::KeyPress && (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Tab ||
                                          static_cast<QKeyEvent*>(e)->key() == Qt::Key_Backtab)) {
        if (FOptions.Contains(goTabs) && !(static_cast<QKeyEvent*>(e)->modifiers() & Qt::ControlModifier)) {
            keyPressEvent(static_cast<QKeyEvent*>(e));
            return true;
        }
    }
    return TCustomControl::event(e);
}

void TCustomGrid::keyPressEvent(QKeyEvent* e)
{
    int key = KeyOf(e);
    // The key code goes by reference and may be changed by the handler; the character step below
    // works with the result.
    KeyDown(key, KeyShift(e));
    const QString text = e->text();
    if (key == VK_RETURN || (!text.isEmpty() && !(e->modifiers() & Qt::ControlModifier))) {
        QChar ch = key == VK_RETURN ? QChar(VK_RETURN) : text.at(0);
        if (key == VK_BACK)
            ch = QChar(VK_BACK);
        KeyPress(ch);
        // KeyPress clears a character that was used up. The others may open the editor.
        if (!ch.isNull() && ch != QChar(VK_RETURN))
            CharMessage(ch);
    }
    e->accept();
}

void TCustomGrid::keyReleaseEvent(QKeyEvent* e)
{
    int key = KeyOf(e);
    KeyUp(key, KeyShift(e));
}

void TCustomGrid::KeyUp(int& key, TShiftState shift)
{
    if (OnKeyUp)
        OnKeyUp(this, key, shift);
}

void TCustomGrid::CharMessage(QChar ch)
{
    // Control characters below 32 do not start editing, apart from Backspace.
    if (FOptions.Contains(goEditing) && (ch == QChar(VK_BACK) || ch.unicode() >= 32))
        EnterEditModeWithChar(ch);
}

void TCustomGrid::KeyPress(QChar& key)
{
    if (OnKeyPress)
        OnKeyPress(this, key);
    // Enter switches the edit mode on and off. The editor sends its characters through here too,
    // so Enter pressed inside it closes it; clearing the key shows that it was used.
    if (!FOptions.Contains(goAlwaysShowEditor) && key == QChar(VK_RETURN)) {
        if (FEditorMode)
            LeaveEditMode();
        else
            EnterEditMode();
        key = QChar();
    }
}

void TCustomGrid::KeyDown(int& key, TShiftState shift)
{
    if (OnKeyDown)
        OnKeyDown(this, key, shift);
    if (!GridAcceptsKey(key, shift))
        key = 0;
    const bool rtl = UseRightToLeftAlignment();
    const int factor = rtl ? -1 : 1;
    // The new cell and the new first cell are worked out in copies that may leave the grid. Both
    // are brought back into range after the switch, so the cases need no limits of their own.
    TGridCoord cur = FCurrent;
    TGridCoord tl = FTopLeft;
    TGridLayout l;
    ComputeLayout(l);
    // One less than the cells in view, so one stays visible after a page, and at least 1.
    const int pageWidth = std::max(1, l.Horz.LastWholeCell - LeftCol());
    const int pageHeight = std::max(1, l.Vert.LastWholeCell - TopRow());
    const bool rowSelect = FOptions.Contains(goRowSelect);
    bool rtlRepaint = false;
    if (shift & ssCtrl) {
        switch (key) {
        case VK_UP:
            --tl.Y;
            break;
        case VK_DOWN:
            ++tl.Y;
            break;
        case VK_LEFT:
            if (!rowSelect) {
                cur.X -= pageWidth * factor;
                tl.X -= pageWidth * factor;
            }
            break;
        case VK_RIGHT:
            if (!rowSelect) {
                cur.X += pageWidth * factor;
                tl.X += pageWidth * factor;
            }
            break;
        case VK_PRIOR:
            cur.Y = TopRow();
            break;
        case VK_NEXT:
            cur.Y = l.Vert.LastWholeCell;
            break;
        case VK_HOME:
            cur = {FFixedCols, FFixedRows};
            rtlRepaint = rtl;
            break;
        case VK_END:
            cur = {FColCount - 1, FRowCount - 1};
            rtlRepaint = rtl;
            break;
        default:
            break;
        }
    } else {
        switch (key) {
        case VK_UP:
            --cur.Y;
            break;
        case VK_DOWN:
            ++cur.Y;
            break;
        case VK_LEFT:
            // With row selection there is no current column to move, so left and right step
            // through the rows.
            if (rowSelect)
                cur.Y -= factor;
            else
                cur.X -= factor;
            break;
        case VK_RIGHT:
            if (rowSelect)
                cur.Y += factor;
            else
                cur.X += factor;
            break;
        case VK_NEXT:
            // Cell and view move by the same amount, so the current cell keeps its place on screen
            // unless an end is reached.
            cur.Y += pageHeight;
            tl.Y += pageHeight;
            break;
        case VK_PRIOR:
            cur.Y -= pageHeight;
            tl.Y -= pageHeight;
            break;
        case VK_HOME:
            if (rowSelect)
                cur.Y = FFixedRows;
            else
                cur.X = FFixedCols;
            break;
        case VK_END:
            if (rowSelect)
                cur.Y = FRowCount - 1;
            else
                cur.X = FColCount - 1;
            break;
        case VK_TAB:
            if (!(shift & ssAlt)) {
                do {
                    if (shift & ssShift) {
                        --cur.X;
                        if (cur.X < FFixedCols) {
                            cur.X = FColCount - 1;
                            --cur.Y;
                            if (cur.Y < FFixedRows)
                                cur.Y = FRowCount - 1;
                        }
                        shift &= ~ssShift;
                    } else {
                        ++cur.X;
                        if (cur.X >= FColCount) {
                            cur.X = FFixedCols;
                            ++cur.Y;
                            if (cur.Y >= FRowCount)
                                cur.Y = FFixedRows;
                        }
                    }
                } while (!GetTabStops(cur.X) && cur.X != FCurrent.X);
            }
            break;
        case VK_F2:
            SetEditorMode(true);
            break;
        default:
            break;
        }
    }
    const TGridCoord max = MaxTopLeftFor({FColCount - 1, FRowCount - 1}, l);
    auto restrict = [](int v, int mn, int mx) { return v > mx ? mx : v < mn ? mn : v; };
    tl.X = restrict(tl.X, FFixedCols, max.X);
    tl.Y = restrict(tl.Y, FFixedRows, max.Y);
    // The view is moved before the cell, so the scrolling into view that follows finds the cell in
    // place and adds no second jump.
    if (!(tl == FTopLeft))
        SetTopLeft(tl.X, tl.Y);
    // With editable fixed cells the current cell may enter the fixed band, but not its grey part.
    const int minCol = FShowFixedEdit ? FShowGrayCols : FFixedCols;
    const int minRow = FShowFixedEdit ? FShowGrayRows : FFixedRows;
    cur.X = restrict(cur.X, minCol, FColCount - 1);
    cur.Y = restrict(cur.Y, minRow, FRowCount - 1);
    // With Shift held the anchor stays, and the move extends the selection.
    if (!(cur == FCurrent))
        GoToCell(cur.X, cur.Y, !(shift & ssShift));
    if (rtlRepaint)
        Invalidate();
}

// ---------------------------------------------------------------- focus

void TCustomGrid::focusInEvent(QFocusEvent* e)
{
    TCustomControl::focusInEvent(e);
    const bool fromEditor = FFocusFromEditor;
    FFocusFromEditor = false;
    // Focus coming back from the editor never left the grid, so neither the entry handler nor the
    // first-click rule applies.
    if (!fromEditor) {
        InvalidateRange(Selection());
        SyncEditor();
        if (OnEnter)
            OnEnter(this);
        FJustEnter = true;
    }
}

void TCustomGrid::focusOutEvent(QFocusEvent* e)
{
    TCustomControl::focusOutEvent(e);
    InvalidateRange(Selection());
    QWidget* to = QApplication::focusWidget();
    if (FInplaceEdit && to != FInplaceEdit)
        CloseEditor();
    // The focus moving to a child, such as the editor, is no exit.
    if (!(to && (to == this || isAncestorOf(to))))
        ExitHandling();
}

void TCustomGrid::ExitHandling()
{
    bool canExit = true;
    // The handler can suppress the exit notice and the end of the edit mode; the focus has moved
    // by then and is not brought back.
    if (OnBeforeExit)
        OnBeforeExit(this, canExit);
    if (!canExit)
        return;
    if (OnExit)
        OnExit(this);
    if (!FOptions.Contains(goAlwaysShowEditor))
        LeaveEditMode();
}

void TCustomGrid::enterEvent(QEnterEvent* e)
{
    TCustomControl::enterEvent(e);
    if (OnMouseEnter)
        OnMouseEnter(this);
}

void TCustomGrid::leaveEvent(QEvent* e)
{
    TCustomControl::leaveEvent(e);
    if (OnMouseLeave)
        OnMouseLeave(this);
}

// ---------------------------------------------------------------- the in-place editor

TInplaceEdit::TInplaceEdit(QWidget* owner) : QPlainTextEdit(owner)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::ClickFocus);  // no tab stop
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    document()->setDocumentMargin(0);
    QPlainTextEdit::hide();
    // Every change of the text goes to the cell at once.
    QObject::connect(this, &QPlainTextEdit::textChanged, this, [this] {
        // Text being loaded from a cell is not written back to it.
        if (FGrid && !FLoading)
            FGrid->CommitEditorText();
    });
}

QString TInplaceEdit::Text() const
{
    // Line breaks travel as CR LF, as the cells store them.
    QString t = toPlainText();
    t.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return t;
}

void TInplaceEdit::SetText(const QString& text)
{
    QString t = text;
    // The pair is replaced before the single CR; the other way round, each CR LF would give two
    // line breaks.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    setPlainText(t);
}

void TInplaceEdit::SetMaxLength(int value)
{
    FMaxLength = value;
    setReadOnly(value == -1);
}

bool TInplaceEdit::MayModify() const { return FGrid ? FGrid->EditorMayModify() : !isReadOnly(); }

void TInplaceEdit::LoadCellContents()
{
    // Set while the text is replaced, because the change signal arrives inside setPlainText. The
    // guard clears it even if a handler raises an error.
    FLoading = true;
    struct TDone {
        TInplaceEdit* E;
        ~TDone() { E->FLoading = false; }
    } done{this};
    setPlainText(QString());
    if (!FGrid)
        return;
    EditMask = FGrid->CellEditMask(FGrid->Col(), FGrid->Row());
    SetText(FGrid->CellEditText(FGrid->Col(), FGrid->Row()));
    SetMaxLength(FGrid->EditLengthLimit());
}

void TInplaceEdit::FitTextArea()
{
    setViewportMargins(2, 2, 2, 0);
    ensureCursorVisible();
}

void TInplaceEdit::Move(const Types::TRect& loc) { PlaceEditor(loc, true); }

void TInplaceEdit::PlaceEditor(const Types::TRect& loc, bool redraw)
{
    if (loc.IsEmpty()) {
        Hide();
        return;
    }
    if (!isVisible())
        redraw = true;
    // Called before and after the move: the grid under the old place has to be painted, and then
    // the editor in its new one.
    Invalidate();
    setGeometry(loc.ToQRect());
    raise();
    QPlainTextEdit::show();
    FitTextArea();
    if (redraw)
        Invalidate();
    // The focus is taken over from the grid itself and from no other widget.
    if (FGrid && FGrid->hasFocus())
        SetFocus();
}

void TInplaceEdit::Hide()
{
    if (!isVisible())
        return;
    // Comes before hiding, as the grid is told to repaint only while the editor is visible. The
    // focus is read beforehand too, since hiding takes it away.
    Invalidate();
    const bool hadFocus = hasFocus();
    QPlainTextEdit::hide();
    if (hadFocus && FGrid) {
        // Marks the focus change as internal, so the grid does not run its entry code.
        FGrid->FFocusFromEditor = true;
        FGrid->setFocus();
        FGrid->FFocusFromEditor = false;
    }
}

void TInplaceEdit::Invalidate()
{
    viewport()->update();
    if (FGrid && isVisible())
        FGrid->InvalidateRect(Types::TRect::FromQRect(geometry()));
}

bool TInplaceEdit::PosEqual(const Types::TRect& rect) const { return Types::TRect::FromQRect(geometry()) == rect; }

void TInplaceEdit::SetFocus()
{
    if (isVisible())
        setFocus(Qt::OtherFocusReason);
}

void TInplaceEdit::Deselect()
{
    QTextCursor c = textCursor();
    c.movePosition(QTextCursor::End);
    setTextCursor(c);
}

bool TInplaceEdit::AtLineEdge(bool first) const
{
    const QTextCursor c = textCursor();
    // Lines are not wrapped, so a text block is one line on screen. Up and Down leave the cell
    // only from its first and last line.
    const QTextBlock b = document()->findBlock(c.selectionStart());
    return first ? b.blockNumber() == 0 : b.blockNumber() == document()->blockCount() - 1;
}

bool TInplaceEdit::EditKeyDown(int key, TShiftState shift)
{
    const QTextCursor c = textCursor();
    const int start = c.selectionStart(), end = c.selectionEnd();
    // Qt counts the closing paragraph mark as a character, so an empty text has 1.
    const int length = document()->characterCount() - 1;
    const bool forward = FGrid && FGrid->Options().Contains(goAlwaysShowEditor);
    // True with the caret at the end or the whole text selected. A freshly opened cell therefore
    // counts as both edges, and an arrow key in either direction leaves it.
    const bool rightSide = (start == 0 || start == end) && end == length;
    const bool leftSide = start == 0 && (end == 0 || end == length);
    auto passToGrid = [&] {
        int k = key;
        if (FGrid) {
            // The grid raises OnKeyDown itself here, so keys passed on return at once and do not
            // reach the call at the end.
            FGrid->KeyDown(k, shift);
        }
        return true;
    };
    switch (key) {
    case VK_TAB:
        if (!(shift & ssAlt))
            return passToGrid();
        break;
    case VK_ESCAPE:
    case VK_PRIOR:
    case VK_NEXT:
        return passToGrid();
    case VK_UP:
        if (AtLineEdge(true))
            return passToGrid();
        break;
    case VK_DOWN:
        if (AtLineEdge(false))
            return passToGrid();
        break;
    case VK_LEFT:
    case VK_HOME:
        if (forward && ((shift & ssCtrl) || leftSide))
            return passToGrid();
        break;
    case VK_RIGHT:
    case VK_END:
        if (forward && ((shift & ssCtrl) || rightSide))
            return passToGrid();
        break;
    case VK_INSERT:
        if ((shift & (ssShift | ssAlt | ssCtrl)) == 0)
            return passToGrid();
        if (shift == ssShift && !MayModify())
            return true;
        break;
    case VK_F2: {
        int k = key;
        if (FGrid && FGrid->OnKeyDown)
            FGrid->OnKeyDown(FGrid, k, shift);
        // The handler can replace F2; unchanged, it drops the selection and puts the caret at the
        // end.
        if (k == VK_F2) {
            Deselect();
            return true;
        }
        return false;
    }
    default:
        break;
    }
    if (key == VK_DELETE && !MayModify())
        return true;
    if (key == VK_RETURN && (shift & ssAlt)) {
        if (MayModify())
            textCursor().insertText(QStringLiteral("\n"));  // CR LF in the cell's text
        return true;
    }
    // Cut, paste and delete by key are modifications too.
    if ((shift & ssCtrl) && (key == 'V' || key == 'X') && !MayModify())
        return true;
    int k = key;
    if (FGrid && FGrid->OnKeyDown)
        FGrid->OnKeyDown(FGrid, k, shift);
    // A key the handler has set to 0 counts as used, and the editor does not see it.
    return key != 0 && k == 0;
}

bool TInplaceEdit::EditKeyPress(QChar& key)
{
    // The grid goes first, with its handler and its use of Enter. A cleared key means there is
    // nothing left to do.
    if (FGrid)
        FGrid->KeyPress(key);
    if (key.isNull())
        return true;
    if (key.unicode() >= 32 && FGrid && !FGrid->EditorAcceptsChar(key)) {
        QApplication::beep();
        return true;
    }
    if (key == QChar(VK_TAB) || key == QChar(VK_ESCAPE))
        return true;
    // Reached when the editor is permanent, as the grid has used Enter otherwise. It switches
    // between the whole text selected and the caret at the end.
    if (key == QChar(VK_RETURN)) {
        const QTextCursor c = textCursor();
        const int length = document()->characterCount() - 1;
        if (c.selectionStart() == 0 && c.selectionEnd() == length)
            Deselect();
        else
            selectAll();
        return true;
    }
    // 22 and 24 are the control characters for Ctrl+V and Ctrl+X, made up in keyPressEvent.
    if (!MayModify() && (key == QChar(VK_BACK) || key == QChar(22) || key == QChar(24) || key.unicode() >= 32))
        return true;
    // The length limit counts characters of the cell text.
    if (FMaxLength > 0 && key.unicode() >= 32 &&
        Text().size() - textCursor().selectedText().size() >= FMaxLength)
        return true;
    return false;
}

void TInplaceEdit::keyPressEvent(QKeyEvent* e)
{
    const int key = KeyOf(e);
    const TShiftState shift = KeyShift(e);
    // Works in two stages, first the key and then the character made from it. Either can use it
    // up, and only what is left reaches the text widget.
    if (EditKeyDown(key, shift)) {
        e->accept();
        return;
    }
    QChar ch;
    if (key == VK_RETURN)
        ch = QChar(VK_RETURN);
    else if (key == VK_BACK)
        ch = QChar(VK_BACK);
    else if (key == VK_TAB)
        ch = QChar(VK_TAB);
    else if (key == VK_ESCAPE)
        ch = QChar(VK_ESCAPE);
    else if ((shift & ssCtrl) && (key == 'V' || key == 'X'))
        ch = QChar(key == 'V' ? 22 : 24);
    else if (!e->text().isEmpty() && !(shift & ssCtrl))
        ch = e->text().at(0);
    if (!ch.isNull() && EditKeyPress(ch)) {
        e->accept();
        return;
    }
    // Enter is kept from the text widget even when unused; a line break is entered with Alt+Enter.
    if (key == VK_RETURN) {
        e->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

void TInplaceEdit::keyReleaseEvent(QKeyEvent* e)
{
    int key = KeyOf(e);
    if (FGrid)
        FGrid->KeyUp(key, KeyShift(e));
    e->accept();
}

void TInplaceEdit::mousePressEvent(QMouseEvent* e)
{
    // A press soon after the grid's own press is the second click of a double click.
    if (e->button() == Qt::LeftButton && FClickTime != 0 &&
        int(e->timestamp()) - FClickTime < QApplication::doubleClickInterval()) {
        // Cleared, so a third click is an ordinary one again.
        FClickTime = 0;
        QPlainTextEdit::mouseDoubleClickEvent(e);
        return;
    }
    QPlainTextEdit::mousePressEvent(e);
}

void TInplaceEdit::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (FGrid)
        FGrid->DblClick();
    QPlainTextEdit::mouseDoubleClickEvent(e);
}

void TInplaceEdit::wheelEvent(QWheelEvent* e)
{
    // The wheel moves through the grid's rows even over the open editor.
    if (FGrid)
        QApplication::sendEvent(FGrid, e);
}

void TInplaceEdit::focusOutEvent(QFocusEvent* e)
{
    QPlainTextEdit::focusOutEvent(e);
    if (!FGrid)
        return;
    QWidget* to = QApplication::focusWidget();
    if (to == FGrid) {
        // Tells the grid that the focus comes from its own editor and is no new entry.
        FGrid->FFocusFromEditor = true;
        return;
    }
    if (to && FGrid->isAncestorOf(to))
        return;
    // The focus leaves the grid from its editor.
    FGrid->InvalidateRange(FGrid->Selection());
    FGrid->CloseEditor();
    FGrid->ExitHandling();
}

void TInplaceEdit::contextMenuEvent(QContextMenuEvent* e)
{
    // The edit menu: cut, paste and delete only while the cell may change.
    QMenu* menu = createStandardContextMenu(e->pos());
    if (!MayModify())
        for (QAction* a : menu->actions()) {
            const QString name = a->objectName();
            if (name == QLatin1String("edit-cut") || name == QLatin1String("edit-paste") ||
                name == QLatin1String("edit-delete") || name == QLatin1String("edit-undo") ||
                name == QLatin1String("edit-redo"))
                a->setEnabled(false);
        }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

void TInplaceEdit::insertFromMimeData(const QMimeData* source)
{
    // Pasting and dropping both arrive here, so a single test covers them.
    if (MayModify())
        QPlainTextEdit::insertFromMimeData(source);
}

bool TInplaceEdit::event(QEvent* e)
{
    if (e->type() == QEvent::ShortcutOverride) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter || k->key() == Qt::Key_Tab ||
            k->key() == Qt::Key_Backtab) {
            e->accept();
            return true;
        }
    }
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            // Called directly, since the default handling could use Tab to change the focus.
            keyPressEvent(k);
            return true;
        }
    }
    return QPlainTextEdit::event(e);
}

// ---------------------------------------------------------------- TDrawGrid

void TDrawGrid::PaintCell(int col, int row, const TRect& rect, TGridDrawState state)
{
    if (!OnDrawCell)
        return;
    if (!CanvasMirrored()) {
        OnDrawCell(this, col, row, rect, state);
        return;
    }
    // The handler draws unmirrored: text reads left to right.
    const int cw = ClientWidth();
    MirrorCanvas(false);
    // The rectangle is mirrored by hand to match the canvas, which is back to normal during the
    // handler.
    OnDrawCell(this, col, row, TRect{cw - rect.Right, rect.Top, cw - rect.Left, rect.Bottom}, state);
    MirrorCanvas(true);
}

bool TDrawGrid::CanSelectCell(int col, int row)
{
    // Without a handler every cell can be selected.
    bool can = true;
    if (OnSelectCell)
        OnSelectCell(this, col, row, can);
    return can;
}

void TDrawGrid::ColumnWasMoved(int fromIndex, int toIndex)
{
    if (OnColumnMoved)
        OnColumnMoved(this, fromIndex, toIndex);
}

void TDrawGrid::RowWasMoved(int fromIndex, int toIndex)
{
    if (OnRowMoved)
        OnRowMoved(this, fromIndex, toIndex);
}

void TDrawGrid::TopLeftWasChanged()
{
    // The base class moves the editor first, so the handler finds it in place.
    TCustomGrid::TopLeftWasChanged();
    if (OnTopLeftChanged)
        OnTopLeftChanged(this);
}

void TDrawGrid::ColWidthsWereChanged()
{
    TCustomGrid::ColWidthsWereChanged();
    if (OnColSized)
        OnColSized(this);
}

void TDrawGrid::RowHeightsWereChanged()
{
    TCustomGrid::RowHeightsWereChanged();
    if (OnRowSized)
        OnRowSized(this);
}

QString TDrawGrid::CellEditText(int col, int row)
{
    QString v;
    if (OnGetEditText)
        OnGetEditText(this, col, row, v);
    return v;
}

QString TDrawGrid::CellDisplayText(int col, int row)
{
    // Without a display handler the cell shows its edit text.
    if (!OnGetDisplayText)
        return CellEditText(col, row);
    QString v;
    OnGetDisplayText(this, col, row, v);
    return v;
}

void TDrawGrid::StoreEditText(int col, int row, const QString& value)
{
    if (OnSetEditText)
        OnSetEditText(this, col, row, value);
}

QString TDrawGrid::CellEditMask(int col, int row)
{
    QString v;
    if (OnGetEditMask)
        OnGetEditMask(this, col, row, v);
    return v;
}
