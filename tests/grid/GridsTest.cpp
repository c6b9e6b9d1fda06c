// The grid control headless: layout and cell geometry, size lists, repaint
// requests, scrolling and structure changes, on grids of fixed size.
#include "TestGrid.h"

#include "DfmStream.h"

#include <QScrollBar>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <memory>

using Types::TRect;

namespace {

// A shown grid of the given client size (default 5 x 5, lines 1 px).
std::unique_ptr<TTestGrid> MakeGrid(int w, int h, TGridScrollBars bars = ssNone)
{
    // A grid from here has been shown and painted once, so the counts, widths and options a test
    // sets afterwards act on a live widget. With the default ssNone no scroll bar takes space, and
    // the client area is exactly w by h.
    auto g = std::make_unique<TTestGrid>();
    g->SetScrollBars(bars);
    g->resize(w, h);
    g->show();
    QApplication::processEvents();
    // Settling comes last because it empties Invalidated. Otherwise the requests caused by showing
    // and resizing would be counted among those a test provokes.
    g->Settle();
    return g;
}

// Returns the message of an EInvalidGridOperation, or an empty string when f ends normally. An
// expected message that does not come therefore shows up as a mismatch with the empty string.
// Other exception types pass through to the test.
QString ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EInvalidGridOperation& e) {
        return e.Message();
    }
    return QString();
}

// Builds a list in the grid's own form: entry 0 holds the number of sizes and the sizes follow, so
// List({10, 20}) holds 2, 10, 20. A list that is absent has no entries at all, not even the count.
TSizeList List(std::initializer_list<int> sizes)
{
    TSizeList l{int(sizes.size())};
    l.insert(l.end(), sizes);
    return l;
}

}  // namespace

// ---------------------------------------------------------------- layout and geometry

TEST(GridLayout, AllColumnsFitAndNotEvenLeftColFits)
{
    // Each column takes 64 + 1 pixels and each row 24 + 1. The five columns end at 325 and the
    // five rows at 125, both inside the 400 x 200 client area.
    auto g = MakeGrid(400, 200);
    TGridLayout l;
    g->ComputeLayout(l);
    EXPECT_EQ(l.Horz.LineWidth, 1);
    EXPECT_EQ(l.Horz.FixedEnd, 65);
    EXPECT_EQ(l.Horz.LastWholeCell, 4);
    EXPECT_EQ(l.Horz.CellsEnd, 325);
    EXPECT_EQ(l.Horz.WholeCellsEnd, 325);
    EXPECT_LT(l.Horz.CellsEnd, l.Horz.ClientExtent);
    EXPECT_EQ(l.Vert.FixedEnd, 25);
    EXPECT_EQ(l.Vert.LastWholeCell, 4);
    EXPECT_EQ(l.Vert.CellsEnd, 125);

    // Column 1 would now run from 65 to 566. CellsEnd stops at the client width of 400, while
    // WholeCellsEnd stays at the end of the fixed column because no scrolling column fits
    // completely.
    g->SetColWidths(1, 500);
    g->ComputeLayout(l);
    EXPECT_EQ(l.Horz.FirstScrollCell, 1);
    EXPECT_EQ(l.Horz.LastWholeCell, 1);  // never below LeftCol
    EXPECT_EQ(l.Horz.CellsEnd, 400);
    EXPECT_EQ(l.Horz.WholeCellsEnd, 65);

    // Without lines the cells touch.
    g->SetOptions({goRangeSelect});
    g->ComputeLayout(l);
    EXPECT_EQ(l.Horz.LineWidth, 0);
    EXPECT_EQ(l.Vert.LineWidth, 0);
    // Five rows of 24 with no line between them give 120.
    EXPECT_EQ(l.Vert.CellsEnd, 120);
}

TEST(GridLayout, PointsToCells)
{
    auto g = MakeGrid(400, 200);
    struct {
        int X, Y;
        TGridCoord Mouse;
    } cases[] = {
        {0, 0, {0, 0}},
        {63, 23, {0, 0}},
        {64, 24, {0, 0}},   // on the trailing lines: still cell (0, 0)
        {65, 25, {1, 1}},
        {129, 49, {1, 1}},
        {324, 124, {4, 4}},
        {325, 10, {-1, -1}},  // right of the grid
        {10, 125, {-1, -1}},  // below it
    };
    // Columns change at multiples of 65 and rows at multiples of 25, and a cell owns the line to
    // its right and below. The last cell therefore ends at x = 324 and y = 124.
    for (const auto& c : cases) {
        const TGridCoord m = g->MouseCoord(c.X, c.Y);
        EXPECT_EQ(m, c.Mouse) << c.X << "," << c.Y;
    }
    TGridLayout l;
    g->ComputeLayout(l);
    // CellAtPoint judges each axis by itself, so x = 350 gives column -1 while y = 10 still gives
    // row 0. MouseCoord and MouseToCell give -1 for both as soon as one axis misses.
    EXPECT_EQ(g->CellAtPoint(350, 10, l), (TGridCoord{-1, 0}));
    // The start value 9 proves that the call writes -1 into both variables.
    int col = 9, row = 9;
    g->MouseToCell(350, 10, col, row);
    EXPECT_EQ(col, -1);
    EXPECT_EQ(row, -1);
}

// A cell starts at its place times 65 or 25 and leaves out its trailing line. Column 2 starts at
// 130 and ends at 194. Column 4 starts at 260 and would end at 324, but the client area stops at
// 320.
TEST(GridLayout, CellRects)
{
    auto g = MakeGrid(320, 120);
    g->SetColCount(20);
    g->SetRowCount(20);
    EXPECT_EQ(g->CellRect(0, 0), (TRect{0, 0, 64, 24}));
    EXPECT_EQ(g->CellRect(2, 1), (TRect{130, 25, 194, 49}));
    // The last, partly shown column is clipped at the client width.
    EXPECT_EQ(g->CellRect(4, 1), (TRect{260, 25, 320, 49}));
    // The row below the last partly shown one is not visible.
    EXPECT_EQ(g->CellRect(1, 6), TRect());
    // From here column 5 stands directly after the fixed column at x = 65 and row 4 directly under
    // the fixed row at y = 25. Fixed cells keep their place on the axis they are fixed on.
    g->SetLeftCol(5);
    g->SetTopRow(4);
    EXPECT_EQ(g->CellRect(2, 1), TRect());  // scrolled away
    // Row 5 is in view here, but column 2 is not: one axis out of view is enough for an empty
    // rectangle.
    EXPECT_EQ(g->CellRect(2, 5), TRect());
    EXPECT_EQ(g->CellRect(5, 0), (TRect{65, 0, 129, 24}));
    EXPECT_EQ(g->CellRect(0, 4), (TRect{0, 25, 64, 49}));
    // A range starting scrolled away starts at the first scrolling cell.
    EXPECT_EQ(g->RangeRect(2, 0, 6, 0), (TRect{65, 0, 194, 24}));
    // Inverted ranges are empty.
    EXPECT_EQ(g->RangeRect(3, 0, 2, 0), TRect());
}

// MaxTopLeftFor walks back from the target cell and gives the first column with which the target
// is still wholly visible. Columns of width 0 take no room and are not accepted as the answer.
TEST(GridLayout, MaxTopLeftForSkipsHiddenColumns)
{
    auto g = MakeGrid(130, 200);  // the fixed column and one 64-px column fit
    g->SetColCount(6);
    g->SetColWidths(2, 0);
    g->SetColWidths(4, 0);
    TGridLayout l;
    g->ComputeLayout(l);
    // Showing column 3 needs LeftCol 3: the hidden column 2 never becomes the top.
    EXPECT_EQ(g->MaxTopLeftFor({3, 1}, l).X, 3);
    EXPECT_EQ(g->MaxTopLeftFor({5, 1}, l).X, 5);
    // A hidden target gives the cell that does not fit any more.
    EXPECT_EQ(g->MaxTopLeftFor({4, 1}, l).X, 3);
    // Inside the fixed band the answer is the coordinate.
    EXPECT_EQ(g->MaxTopLeftFor({0, 0}, l), (TGridCoord{0, 0}));

    // 260 pixels less 65 for the fixed column leave 195, which is three columns of 65. Going back
    // from 5, these are 5, 4 and 2.
    auto wide = MakeGrid(260, 200);  // three 64-px columns after the fixed one
    wide->SetColCount(6);
    wide->SetColWidths(3, 0);
    // The layout belongs to the grid it was computed from, so it has to be computed again for this
    // second grid.
    wide->ComputeLayout(l);
    EXPECT_EQ(wide->MaxTopLeftFor({5, 1}, l).X, 2);  // 5, (3 hidden), 4, 2
}

// The target column 1 lies in the fixed band of three columns. Scrolling to it brings LeftCol back
// from 8 to the first column after the band, not to column 1 itself.
TEST(GridLayout, ScrollIntoViewWithFixedEditKeepsLeftColAtFixedCols)
{
    auto g = MakeGrid(320, 120);
    g->SetColCount(20);
    g->SetFixedCols(3);
    g->SetShowFixedEdit(true);
    g->SetLeftCol(8);
    g->ScrollIntoView({1, 1});
    EXPECT_EQ(g->LeftCol(), 3);
}

// ---------------------------------------------------------------- size lists

TEST(SizeLists, ChangeResetsFromTheIndexAndReleasesAtZero)
{
    TSizeList l = List({10, 20, 30, 40});
    // The count grows from 4 to 7 and everything from index 2 on gets the new value. The old 30
    // and 40 are overwritten too, not shifted behind the new entries.
    ChangeSizeList(l, 2, 3, 7);
    EXPECT_EQ(l, List({10, 20, 7, 7, 7, 7, 7}));
    // Removing works the same way: 7 - 2 leaves five entries, and those from index 1 on are reset
    // to 5. Only the entry before the index keeps its size.
    ChangeSizeList(l, 1, -2, 5);
    EXPECT_EQ(l, List({10, 5, 5, 5, 5}));
    ChangeSizeList(l, 0, 0, 1);
    EXPECT_EQ(SizeListCount(l), 5);
    // Taking away the last entries leaves an absent list, not a list with the count 0. The grid
    // reads an absent list as default sizes throughout.
    ChangeSizeList(l, 0, -5, 1);
    EXPECT_TRUE(l.empty());
    // Resizing starts from an absent list as well and creates it. The fill value is used just for
    // added entries, which is why the 4 in the next call never appears.
    ResizeSizeList(l, 3, 9);
    EXPECT_EQ(l, List({9, 9, 9}));
    ResizeSizeList(l, 1, 4);
    EXPECT_EQ(l, List({9}));
}

// The index may equal the count, which means appending: with three entries 3 is valid and 4 is
// not. A resulting count of MaxSizeListCount is already refused, so the largest allowed count is
// one less.
TEST(SizeLists, Errors)
{
    TSizeList l = List({1, 2, 3});
    struct {
        int Index, Amount;
        const char* Text;
    } cases[] = {
        {-1, 1, "Grid index out of range"},
        {4, 1, "Grid index out of range"},
        {0, -4, "Too many rows or columns deleted"},
        {3, MaxSizeListCount - 3, "Grid too large for operation"},
        {3, MaxSizeListCount - 4, nullptr},
    };
    for (const auto& c : cases) {
        if (!c.Text)
            continue;  // the largest allowed list is not allocated here
        // Each case works on its own copy, so comparing it with l shows that the checks come
        // before the first change to the list.
        TSizeList copy = l;
        EXPECT_EQ(ErrorOf([&] { ChangeSizeList(copy, c.Index, c.Amount, 1); }), QString::fromLatin1(c.Text));
        EXPECT_EQ(copy, l);  // unchanged after an error
    }
}

TEST(SizeLists, MoveAndCompare)
{
    TSizeList l = List({1, 2, 3, 4, 5});
    // Positions count from 1 here, unlike the index of ChangeSizeList, because entry 0 of the list
    // is the count. The size at position 2 goes to position 5 and those between move down by one.
    MoveSizeEntry(l, 2, 5);
    EXPECT_EQ(l, List({1, 3, 4, 5, 2}));
    MoveSizeEntry(l, 5, 1);
    EXPECT_EQ(l, List({2, 1, 3, 4, 5}));
    TSizeList absent;
    // Moving within an absent list does nothing and does not create one: with default sizes
    // everywhere there is nothing to reorder.
    MoveSizeEntry(absent, 1, 2);
    EXPECT_TRUE(absent.empty());
    EXPECT_TRUE(SameSizeLists(absent, TSizeList()));
    EXPECT_FALSE(SameSizeLists(absent, List({64})));
    EXPECT_TRUE(SameSizeLists(List({1, 2}), List({1, 2})));
    EXPECT_FALSE(SameSizeLists(List({1, 2}), List({1, 3})));
}

TEST(SizeLists, AccessorsOfTheGrid)
{
    auto g = MakeGrid(320, 120);
    // The getters do not check the index. Without a list, or past its end, they give the default,
    // whereas the setters below throw for an index outside the grid.
    EXPECT_EQ(g->GetColWidths(99), 64);
    EXPECT_TRUE(g->GetTabStops(3));
    g->SetColWidths(2, 30);
    // Setting a single width creates the list with one entry for each of the five columns, the
    // others holding the default of the moment.
    EXPECT_EQ(SizeListCount(g->ColWidthList()), 5);
    EXPECT_EQ(g->GetColWidths(2), 30);
    EXPECT_EQ(g->GetColWidths(7), 64);
    EXPECT_EQ(ErrorOf([&] { g->SetColWidths(5, 1); }), "Grid index out of range");
    EXPECT_EQ(ErrorOf([&] { g->SetRowHeights(-1, 1); }), "Grid index out of range");
    EXPECT_EQ(ErrorOf([&] { g->SetTabStops(5, false); }), "Grid index out of range");
    g->SetTabStops(1, false);
    EXPECT_FALSE(g->GetTabStops(1));
    EXPECT_TRUE(g->GetTabStops(2));
    // A new default width drops the whole list, so the width of 30 set for column 2 is lost and
    // reads as 80.
    g->SetDefaultColWidth(80);
    EXPECT_TRUE(g->ColWidthList().empty());
    EXPECT_EQ(g->GetColWidths(2), 80);
}

// The grid as a stored component: "TPF0", class and name, the properties, two zero bytes.
QByteArray Stored(const TCustomGrid& g, const TCustomGrid* ancestor = nullptr)
{
    TDfmObject o;
    o.ClassName = QStringLiteral("TDrawGrid");
    o.Name = QStringLiteral("G");
    g.WriteCellExtents(o, ancestor);
    TMemoryStream m;
    WriteComponentStream(m, o);
    // Writing leaves the position at the end of the stream, so it has to go back to 0 before the
    // bytes are read.
    m.SetPosition(0);
    return m.ReadBytes(m.Size());
}

void Restore(TCustomGrid& g, const QByteArray& bytes)
{
    TMemoryStream m;
    m.LoadFromBytes(bytes);
    m.SetPosition(0);
    g.ReadCellExtents(ReadComponentStream(m));
}

QByteArray Hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// The cell sizes among the stored properties: byte for byte, and read back.
TEST(SizeLists, StoredCellExtentsRoundTrip)
{
    auto g = MakeGrid(320, 120);  // 5 x 5, defaults 64 and 24
    const QByteArray head = Hex("54504630 09 5444726177477269 64 01 47");  // "TPF0", "TDrawGrid", "G"
    const QByteArray end = Hex("00 00");
    // A grid that has never had a size changed has no lists, and then neither property is written.
    EXPECT_EQ(Stored(*g), head + end);  // no own lists: nothing stored
    g->SetColWidths(1, 30);             // one byte
    g->SetColWidths(3, 200);            // two bytes
    g->SetColWidths(4, 70000);          // four bytes
    // The list is stored with five items although three widths were set: columns 0 and 2 appear
    // with the default of 64. The three widths are chosen to need integers of different length.
    const QByteArray cols = Hex("09 436F6C576964746873 01 0240 021E 0240 03C800 0470110100 00");
    const QByteArray rows = Hex("0A 526F77486569676874 73 01 0218 0205 0218 0218 0218 00");
    EXPECT_EQ(Stored(*g), head + cols + end) << Stored(*g).toHex(' ').toStdString();
    g->SetRowHeights(1, 5);
    const QByteArray both = head + cols + rows + end;
    EXPECT_EQ(Stored(*g), both) << Stored(*g).toHex(' ').toStdString();

    // Read into a fresh grid: every size as written, and the same bytes again.
    auto h = MakeGrid(320, 120);
    Restore(*h, both);
    EXPECT_EQ(h->ColWidthList(), g->ColWidthList());
    EXPECT_EQ(h->RowHeightList(), g->RowHeightList());
    EXPECT_EQ(h->GetColWidths(4), 70000);
    EXPECT_EQ(h->GetRowHeights(1), 5);
    // Storing the restored grid again must give the same bytes, which also shows that reading has
    // not altered or added a size.
    EXPECT_EQ(Stored(*h), both);

    // Left out with the switch off, or where the ancestor has the same list.
    struct {
        const char* name;
        std::function<QByteArray()> stored;
        QByteArray expected;
    } cases[] = {
        {"switched off", [&] { h->SetSaveCellExtents(false); QByteArray b = Stored(*h); h->SetSaveCellExtents(true); return b; }, head + end},
        {"same as ancestor", [&] { return Stored(*g, h.get()); }, head + end},
        {"rows differ from ancestor", [&] { h->SetRowHeights(0, 9); return Stored(*g, h.get()); }, head + rows + end},
    };
    // The functions run here in table order, not when the table is built. The last one changes a
    // row height of h for good, so the case that needs h equal to g has to come before it. The
    // column lists still match then, so just the rows are stored.
    for (auto& c : cases)
        EXPECT_EQ(c.stored(), c.expected) << c.name;

    // Hostile lists: a text in place of a list, a text item, more widths than columns.
    for (const char* bad : {"54504630 09 5444726177477269 64 01 47 09 436F6C576964746873 06 0141 00 00",
                            "54504630 09 5444726177477269 64 01 47 09 436F6C576964746873 01 060141 00 00 00",
                            "54504630 09 5444726177477269 64 01 47 09 436F6C576964746873 01 0201 0201 0201 0201 0201 0201 00 00 00"}) {
        // A new grid for each input keeps whatever an aborted read leaves behind out of the next
        // case. The test asks for an exception but does not fix its type.
        auto k = MakeGrid(320, 120);
        EXPECT_ANY_THROW(Restore(*k, Hex(bad))) << bad;
    }
}

// The fixed count must stay below the total count, so that at least one scrolling cell remains. A
// grey count runs up to the fixed count and is silently cut to it, while a bad fixed count throws.
TEST(GridSetters, FixedCountsAndGreyBands)
{
    auto g = MakeGrid(320, 120);
    EXPECT_EQ(ErrorOf([&] { g->SetFixedCols(5); }), "Fixed column count must be less than column count");
    EXPECT_EQ(ErrorOf([&] { g->SetFixedRows(5); }), "Fixed row count must be less than row count");
    EXPECT_EQ(ErrorOf([&] { g->SetFixedRows(-1); }), "Grid index out of range");
    // Raising the fixed rows from 1 to 3 carries two values along: the grey rows, and TopRow,
    // which must not lie inside the fixed band.
    g->SetFixedRows(3);
    EXPECT_EQ(g->ShowGrayRows(), 3);
    EXPECT_EQ(g->TopRow(), 3);
    g->SetShowGrayRows(9);
    EXPECT_EQ(g->ShowGrayRows(), 3);
    g->SetFixedCols(2);
    g->SetShowGrayCols(5);
    EXPECT_EQ(g->ShowGrayCols(), 2);
    EXPECT_TRUE(g->ShowFixedCols());
    // ShowFixedCols is true as long as the grey columns cover the whole fixed band. With one grey
    // column out of two it turns false.
    g->SetShowGrayCols(1);
    EXPECT_FALSE(g->ShowFixedCols());
    // A count of 0 is raised to 1, and a single column leaves no room for a fixed one, so
    // FixedCols drops to 0.
    g->SetColCount(0);
    EXPECT_EQ(g->ColCount(), 1);
    EXPECT_EQ(g->FixedCols(), 0);
}

// ---------------------------------------------------------------- symmetric difference

TEST(RectXorTest, ApartOverlappingNestedEqual)
{
    // Joins the pieces into one region and leaves out the empty ones, since RectXor does not need
    // all four places for every pair.
    auto region = [](const TRect r[4]) {
        QRegion g;
        for (int i = 0; i < 4; ++i)
            if (!r[i].IsEmpty())
                g += r[i].ToQRect();
        return g;
    };
    struct {
        TRect A, B;
    } cases[] = {
        {{0, 0, 10, 10}, {20, 0, 30, 10}},   // apart
        {{0, 0, 10, 10}, {10, 0, 20, 10}},   // touching edges
        {{0, 0, 10, 10}, {5, 5, 15, 15}},    // overlapping
        {{5, 5, 15, 15}, {0, 0, 10, 10}},    // the other way round
        {{0, 0, 20, 20}, {5, 5, 10, 10}},    // nested
        {{5, 5, 10, 10}, {0, 0, 20, 20}},    // nested the other way
        {{0, 0, 10, 30}, {0, 10, 10, 20}},   // sharing sides
        {{3, 3, 9, 9}, {3, 3, 9, 9}},        // equal
    };
    for (const auto& c : cases) {
        TRect out[4];
        RectXor(c.A, c.B, out);
        // Qt's own region arithmetic supplies the expected area. This loop compares the covered
        // area, while the checks after it also fix how the area is cut and in which order the
        // pieces come.
        const QRegion want = QRegion(c.A.ToQRect()).xored(QRegion(c.B.ToQRect()));
        EXPECT_EQ(region(out), want) << c.A.Left << "," << c.A.Top << " " << c.B.Left << "," << c.B.Top;
    }
    TRect out[4];
    RectXor({0, 0, 10, 10}, {20, 0, 30, 10}, out);
    EXPECT_EQ(out[0], (TRect{0, 0, 10, 10}));
    EXPECT_EQ(out[1], (TRect{20, 0, 30, 10}));
    // The two squares of 100 pixels share 25, so the pieces must cover 150: 50 + 25 + 50 + 25.
    RectXor({0, 0, 10, 10}, {5, 5, 15, 15}, out);
    EXPECT_EQ(out[0], (TRect{0, 0, 5, 10}));
    EXPECT_EQ(out[1], (TRect{5, 0, 10, 5}));
    EXPECT_EQ(out[2], (TRect{10, 5, 15, 15}));
    EXPECT_EQ(out[3], (TRect{5, 10, 10, 15}));
}

// Gives the new index of an item after the one at From has moved to To. The moved item gets To,
// and those between shift by one towards the gap: for 1 to 4, index 2 becomes 1 and 4 becomes 3.
// Indexes outside the span stay.
TEST(GridStructure, AdjustIndexForMove)
{
    struct {
        int Index, From, To, Want;
    } cases[] = {
        {1, 1, 4, 4}, {2, 1, 4, 1}, {4, 1, 4, 3}, {5, 1, 4, 5}, {0, 1, 4, 0},
        {4, 4, 1, 1}, {1, 4, 1, 2}, {3, 4, 1, 4}, {5, 4, 1, 5}, {2, 2, 2, 2},
    };
    for (const auto& c : cases) {
        int i = c.Index;
        TCustomGrid::AdjustIndexForMove(i, c.From, c.To);
        EXPECT_EQ(i, c.Want) << c.Index << " " << c.From << "->" << c.To;
    }
}

// ---------------------------------------------------------------- repaint requests

TEST(GridRepaint, SelectionChangeInvalidatesTheSymmetricDifference)
{
    auto g = MakeGrid(400, 200);
    g->SetSelection({1, 1, 2, 2});
    g->Settle();
    g->SetSelection({1, 1, 3, 2});
    // Only column 3 is new in the selection. It starts at 3 * 65 = 195 and is 65 wide with its
    // line, and rows 1 and 2 cover 50 pixels from y = 25. The cells selected before and after are
    // not requested again.
    EXPECT_EQ(g->InvalidatedRegion(), QRegion(195, 25, 65, 50));
    g->Settle();
    g->SetSelection({1, 1, 3, 2});
    EXPECT_TRUE(g->Invalidated.empty());

    // In full repaint mode even a change of a few cells, or a request for a single one, makes the
    // whole widget dirty.
    g->SetFullRepaint(true);
    g->Settle();
    g->SetSelection({2, 2, 3, 3});
    EXPECT_EQ(g->DirtyRegion(), QRegion(g->rect()));
    g->Settle();
    g->InvalidateRange({1, 1, 1, 1});
    EXPECT_EQ(g->DirtyRegion(), QRegion(g->rect()));
}

TEST(GridRepaint, OneRowDownPaintsOnlyTheExposedRowAndMatchesAFullRepaint)
{
    auto g = MakeGrid(400, 125, ssBoth);  // the rows fit exactly: 25 px each
    g->SetRowCount(20);
    g->Settle();
    // A horizontal bar would take height from the client area and leave the last row cut off. The
    // painted cells counted below would then be different.
    ASSERT_EQ(g->ClientHeight(), 125);
    g->SetTopRow(2);
    g->PaintPending();
    // Rows 3 and 4 are moved as pixels and only row 5 comes into view, which makes five cells
    // including the one in the fixed column.
    ASSERT_EQ(g->Painted.size(), 5u);
    for (const TGridCoord& c : g->Painted)
        EXPECT_EQ(c.Y, 5);
    const QImage scrolled = g->Picture().copy();
    g->Invalidate();
    g->PaintPending();
    // The moved picture must equal a full repaint, otherwise scrolling left stale pixels behind.
    EXPECT_EQ(scrolled, g->Picture());

    // A longer jump than the visible rows repaints everything.
    g->Settle();
    // Going from row 2 to row 12 leaves none of the four scrolling rows in view, so there are no
    // pixels to reuse and the 5 x 5 visible cells are painted.
    g->SetTopRow(12);
    EXPECT_EQ(g->DirtyRegion(), QRegion(g->rect()));
    g->PaintPending();
    EXPECT_EQ(g->Painted.size(), 25u);
}

TEST(GridRepaint, RefusedCellChangesAndRepaintsNothing)
{
    auto g = MakeGrid(600, 300);
    g->SetRowCount(10);
    g->SetColCount(8);
    g->Selectable = [](int c, int r) { return !(c == 2 && r == 2); };
    g->Settle();
    // A cell refused by Selectable is skipped without an error and leaves the current cell at (1,
    // 1). A column outside the grid, as in the last check, throws instead.
    g->SetCurrent(2, 2, true, true);
    EXPECT_EQ(g->Col(), 1);
    EXPECT_EQ(g->Row(), 1);
    EXPECT_TRUE(g->Invalidated.empty());
    EXPECT_TRUE(g->DirtyRegion().isEmpty());
    EXPECT_EQ(ErrorOf([&] { g->SetCurrent(8, 1, true, true); }), "Grid index out of range");
}

TEST(GridRepaint, RowSelectKeepsTheCurrentColumnAtFixedCols)
{
    auto g = MakeGrid(600, 300);
    g->SetRowCount(10);
    g->SetColCount(8);
    TGridOptions o = g->Options();
    o += goRowSelect;
    g->SetOptions(o);
    g->Settle();
    // Column 5 is asked for, but with goRowSelect the current column stays at FixedCols and the
    // anchor goes to the last column, 7. The selection so spans the row.
    g->SetCurrent(5, 7, true, true);
    EXPECT_EQ(g->Col(), 1);
    EXPECT_EQ(g->Row(), 7);
    EXPECT_EQ(g->Anchor(), (TGridCoord{7, 7}));
    const QRegion inv = g->InvalidatedRegion();
    TRect cell, old;
    // Both the cell asked for and the cell that was current before need repainting, although the
    // first does not become the current one.
    g->CellRangeToRect({5, 7, 5, 7}, cell, true);
    g->CellRangeToRect({1, 1, 1, 1}, old, true);
    EXPECT_TRUE(inv.contains(cell.ToQRect()));
    EXPECT_TRUE(inv.contains(old.ToQRect()));
}

// ---------------------------------------------------------------- scrolling

TEST(GridScrolling, ThumbFollowsTopRowOnTheFixedScale)
{
    auto g = MakeGrid(400, 300, ssBoth);
    g->SetRowCount(10000);
    QScrollBar* bar = g->VertScrollBar();
    ASSERT_FALSE(bar->isHidden());
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 127);
    EXPECT_TRUE(g->HorzScrollBar()->isHidden());  // all columns fit
    EXPECT_EQ(g->HorzScrollBar()->maximum(), 0);
    TGridLayout l;
    g->ComputeLayout(l);
    // The 300 pixels hold 12 rows, one of them fixed. The last 11 rows are 9989 to 9999, so the
    // greatest TopRow is 9989.
    const int maxTop = g->MaxTopLeftFor({4, 9999}, l).Y;
    EXPECT_EQ(maxTop, 10000 - 300 / 25 + 1);
    for (int top : {1, 2, 5000, 9000, maxTop}) {
        g->SetTopRow(top);
        // The bar has 128 positions whatever the row count, and MulDiv rounds to the nearest.
        // TopRow 5000 gives 4999 * 127 / 9988 = 63.6, so the thumb stands at 64.
        EXPECT_EQ(bar->value(), std::max(0, MulDiv(top - 1, 127, maxTop - 1))) << top;
    }
    g->HandleScrollBar(sbVertical, SB_THUMBPOSITION, 64, true);
    // The way back is coarser: position 64 gives 64 * 9988 / 127 = 5033 and so TopRow 5034, not
    // the 5000 that led to 64 before.
    EXPECT_EQ(g->TopRow(), 1 + MulDiv(64, maxTop - 1, 127));
    EXPECT_EQ(bar->value(), 64);
    g->HandleScrollBar(sbVertical, SB_TOP, 0, true);
    EXPECT_EQ(g->TopRow(), 1);
    g->HandleScrollBar(sbVertical, SB_BOTTOM, 0, true);
    EXPECT_EQ(g->TopRow(), maxTop);
    EXPECT_EQ(bar->value(), 127);
    g->HandleScrollBar(sbVertical, SB_LINEDOWN, 0, true);
    EXPECT_EQ(g->TopRow(), maxTop);  // clamped
    // Thumb tracking moves the grid only with goThumbTracking.
    g->HandleScrollBar(sbVertical, SB_THUMBTRACK, 0, true);
    EXPECT_EQ(g->TopRow(), maxTop);
    TGridOptions o = g->Options();
    o += goThumbTracking;
    g->SetOptions(o);
    g->HandleScrollBar(sbVertical, SB_THUMBTRACK, 0, true);
    EXPECT_EQ(g->TopRow(), 1);
}

TEST(GridScrolling, PageDownStepsOverHiddenRows)
{
    auto g = MakeGrid(400, 125, ssBoth);
    g->SetRowCount(20);
    for (int r : {4, 5, 6})
        g->SetRowHeights(r, 0);
    // Rows 1..4 and the hidden 5, 6 are whole: a page is LastWholeCell - TopRow.
    TGridLayout l;
    g->ComputeLayout(l);
    // The page has to be worked out before scrolling, because LastWholeCell depends on the current
    // TopRow of 1.
    const int page = l.Vert.LastWholeCell - 1;
    g->HandleScrollBar(sbVertical, SB_PAGEDOWN, 0, true);
    EXPECT_GT(g->GetRowHeights(g->TopRow()), 0);
    // When the page ends on a hidden row, another page is added, since a row of height 0 must not
    // become TopRow.
    EXPECT_EQ(g->TopRow(), 1 + page + (g->GetRowHeights(1 + page) == 0 ? page : 0));
    g->SetTopRow(1);
    g->HandleScrollBar(sbVertical, SB_LINEDOWN, 0, true);
    EXPECT_EQ(g->TopRow(), 2);
    g->HandleScrollBar(sbVertical, SB_LINEDOWN, 0, true);
    g->HandleScrollBar(sbVertical, SB_LINEDOWN, 0, true);
    EXPECT_EQ(g->TopRow(), 7);  // 4, 5, 6 are hidden
    g->HandleScrollBar(sbVertical, SB_LINEUP, 0, true);
    EXPECT_EQ(g->TopRow(), 3);
}

// With one column there is no other column to scroll to, so the horizontal bar moves ColOffset in
// pixels. Its range is the part that does not fit: 300 - 200 = 100.
TEST(GridScrolling, OneColumnGridScrollsByPixels)
{
    auto g = MakeGrid(200, 200, ssBoth);
    g->SetColCount(1);
    ASSERT_EQ(g->FixedCols(), 0);
    g->SetColWidths(0, 300);
    QScrollBar* bar = g->HorzScrollBar();
    ASSERT_FALSE(bar->isHidden());
    EXPECT_EQ(bar->maximum(), 100);
    ASSERT_EQ(g->ClientWidth(), 200);
    // One line step is the width of a "0" in the grid's font, so the test measures it instead of
    // assuming a number.
    const int step = g->Canvas().TextWidth(QStringLiteral("0"));
    ASSERT_GT(step, 0);
    g->HandleScrollBar(sbHorizontal, SB_LINEDOWN, 0, true);
    EXPECT_EQ(g->ColOffset(), step);
    EXPECT_EQ(bar->value(), step);
    // A step is at least one pixel, so 200 of them go well past the end and show that the offset
    // stops at 100.
    for (int i = 0; i < 200; ++i)
        g->HandleScrollBar(sbHorizontal, SB_LINEDOWN, 0, true);
    EXPECT_EQ(g->ColOffset(), 100);
    g->HandleScrollBar(sbHorizontal, SB_PAGEUP, 0, true);
    EXPECT_EQ(g->ColOffset(), 0);
    g->HandleScrollBar(sbHorizontal, SB_THUMBPOSITION, 40, true);
    EXPECT_EQ(g->ColOffset(), 40);
    // Widening the grid gives the offset back.
    g->resize(400, 200);
    QApplication::processEvents();
    EXPECT_EQ(g->ColOffset(), 0);
    EXPECT_TRUE(bar->isHidden());
}

TEST(GridScrolling, WheelOnTheLastRowIsHandledAndChangesNothing)
{
    auto g = MakeGrid(400, 200);
    auto wheel = [&](int dy) {
        QWheelEvent e(QPointF(100, 50), g->mapToGlobal(QPointF(100, 50)), QPoint(), QPoint(0, dy), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        // Qt creates wheel events as accepted, so the flag is cleared first. A true result then
        // comes from the handling.
        e.setAccepted(false);
        QApplication::sendEvent(g.get(), &e);
        return e.isAccepted();
    };
    EXPECT_TRUE(wheel(-120));
    EXPECT_EQ(g->Row(), 2);
    g->SetRow(4);
    g->Settle();
    // The wheel moves the current row, not TopRow. On the last row it has nowhere to go but is
    // still accepted, because Qt passes an unaccepted wheel event on to the parent widget.
    EXPECT_TRUE(wheel(-120));
    EXPECT_EQ(g->Row(), 4);
    EXPECT_TRUE(g->Invalidated.empty());
    EXPECT_TRUE(wheel(120));
    EXPECT_EQ(g->Row(), 3);
    g->SetRow(1);
    // Upwards the wheel stops at row 1 and does not enter the fixed row.
    EXPECT_TRUE(wheel(120));
    EXPECT_EQ(g->Row(), 1);
}

TEST(GridScrolling, AutoScrollMovesTheAnchorUpToTheFirstDataRow)
{
    auto g = MakeGrid(400, 200);
    g->SetRowCount(30);
    g->SetFixedRows(2);
    EXPECT_FALSE(g->AutoScrollTimer().Enabled());
    EXPECT_EQ(g->AutoScrollTimer().Interval(), 60);
    g->SetTopRow(6);
    g->SetSelection({1, 8, 1, 8});
    g->SetState(gsSelecting);
    QCursor::setPos(g->mapToGlobal(QPoint(100, 5)));  // above the fixed rows
    if (g->mapFromGlobal(QCursor::pos()) != QPoint(100, 5))
        GTEST_SKIP() << "this platform cannot place the pointer";
    g->AutoScrollTimer().SetEnabled(true);
    // Calling Tick by hand makes the test independent of the 60 ms interval. Each tick moves the
    // anchor up one row, from 8 to 2, and the repeated 2 shows that it stops below the two fixed
    // rows. TopRow must follow to keep the anchor in view.
    for (int want : {7, 6, 5, 4, 3, 2, 2}) {
        g->AutoScrollTimer().Tick();
        EXPECT_EQ(g->Anchor().Y, want);
        EXPECT_LE(g->TopRow(), want);
    }
    EXPECT_EQ(g->TopRow(), 2);
    g->SetState(gsNormal);
    g->AutoScrollTimer().SetEnabled(false);
}

// ---------------------------------------------------------------- structure

TEST(GridStructure, RemovingAndInsertingColumns)
{
    auto g = MakeGrid(600, 200);
    g->SetColCount(6);
    // A negative amount removes. From index 5 only one of the six columns is left, so removing two
    // is refused and the count stays.
    EXPECT_EQ(ErrorOf([&] { g->InsertCells(5, -2, false); }), "Too many rows or columns deleted");
    EXPECT_EQ(g->ColCount(), 6);

    g->SetColCount(8);
    g->SetCol(3);
    // Columns 2 and 3 go, the current one among them, and the cell that takes over is the one at
    // the removal index. In the next case the current column 5 lies behind the gap and moves down
    // by two to 3.
    g->InsertCells(2, -2, false);
    EXPECT_EQ(g->ColCount(), 6);
    EXPECT_EQ(g->Col(), 2);

    g->SetColCount(8);
    g->SetCol(5);
    g->InsertCells(2, -2, false);
    EXPECT_EQ(g->Col(), 3);

    // Removing the columns up to the end keeps the current cell inside the grid.
    g->SetColCount(8);
    g->SetCol(7);
    g->InsertCells(6, -2, false);
    EXPECT_EQ(g->ColCount(), 6);
    EXPECT_EQ(g->Col(), 5);

    // Inserting with a width list resets the widths from the index on.
    g->SetColWidths(3, 10);
    g->SetColWidths(1, 20);
    g->SetTabStops(4, false);
    // Column 1 keeps its 20, but the 10 of column 3 does not move along to column 6: it falls in
    // the part that is reset. Both lists must grow to nine entries with the grid.
    g->InsertCells(2, 3, false);
    EXPECT_EQ(g->ColCount(), 9);
    EXPECT_EQ(SizeListCount(g->ColWidthList()), 9);
    EXPECT_EQ(SizeListCount(g->TabStopList()), 9);
    EXPECT_EQ(g->GetColWidths(1), 20);
    for (int c = 2; c < 9; ++c)
        EXPECT_EQ(g->GetColWidths(c), 64) << c;
    g->SetTabStops(8, true);  // the tab-stop list grew with the columns
}

TEST(GridStructure, MoveColumnKeepsTheLogicalColumnCurrent)
{
    auto g = MakeGrid(600, 200);
    g->SetColCount(6);
    g->SetCol(2);
    // The current column is at 2, inside the moved span, and slides to 1. In the second move it is
    // itself the moved column and goes along to 4.
    g->MoveColumn(1, 4);
    EXPECT_EQ(g->Col(), 1);
    g->SetCol(1);
    g->MoveColumn(1, 4);
    EXPECT_EQ(g->Col(), 4);
    g->SetColWidths(1, 11);
    g->MoveColumn(1, 4);
    EXPECT_EQ(g->GetColWidths(4), 11);
    EXPECT_EQ(g->GetColWidths(1), 64);
    // Removing the last column only shrinks the count.
    g->RemoveColumn(5);
    EXPECT_EQ(g->ColCount(), 5);
    // The columns behind the removed one close up with their widths, so the 11 goes from column 4
    // to column 3. This differs from InsertCells, which resets them.
    g->RemoveColumn(1);
    EXPECT_EQ(g->ColCount(), 4);
    EXPECT_EQ(g->GetColWidths(1), 64);
    EXPECT_EQ(g->GetColWidths(3), 11);

    g->SetRowCount(6);
    g->SetRow(2);
    // Moving row 4 up to 1 pushes rows 1 to 3 down by one, so the current row 2 becomes 3.
    g->MoveRow(4, 1);
    EXPECT_EQ(g->Row(), 3);
}

TEST(GridStructure, FailingCountChangeRestoresTheCounts)
{
    auto g = MakeGrid(400, 200);
    g->SetRowHeights(2, 30);
    g->SetColWidths(1, 40);
    // Both lists exist by now and must come through the failure with their old length and
    // contents. MaxSizeListCount is one more than a list may hold.
    EXPECT_EQ(ErrorOf([&] { g->SetRowCount(MaxSizeListCount); }), "Grid too large for operation");
    EXPECT_EQ(g->RowCount(), 5);
    EXPECT_EQ(g->ColCount(), 5);
    EXPECT_EQ(SizeListCount(g->RowHeightList()), 5);
    EXPECT_EQ(g->GetRowHeights(2), 30);
    // Even the failed change leaves the whole grid marked for repainting.
    EXPECT_EQ(g->DirtyRegion(), QRegion(g->rect()));

    // Fewer columns than fixed ones: the fixed count follows, the current cell is clamped.
    g->SetFixedCols(3);
    g->SetCol(4);
    // Two columns allow one fixed column at most, so FixedCols falls from 3 to 1. The current
    // column goes from 4 to the last one, 1, and the width list is cut to two entries.
    g->SetCounts(2, 5);
    EXPECT_EQ(g->FixedCols(), 1);
    EXPECT_EQ(g->Col(), 1);
    EXPECT_EQ(SizeListCount(g->ColWidthList()), 2);
}

TEST(GridStructure, InsertedAndRemovedColumnsLookLikeAFullRepaint)
{
    auto g = MakeGrid(700, 200);
    g->Blank = true;
    g->SetColCount(8);
    g->Invalidate();
    g->Settle();
    // Paints just what the change asked for, keeps that picture, then repaints everything and
    // compares. A difference means that pixels were moved wrongly or too little was requested. The
    // message gives the x where the difference begins.
    auto same = [&] {
        g->PaintPending();
        const QImage moved = g->Picture().copy();
        g->Invalidate();
        g->PaintPending();
        EXPECT_TRUE(DiffRegion(moved, g->Picture()).isEmpty()) << DiffRegion(moved, g->Picture()).boundingRect().x();
        return moved == g->Picture();
    };
    g->InsertCells(2, 1, false);
    EXPECT_TRUE(same());
    g->InsertCells(3, -2, false);
    EXPECT_TRUE(same());
    g->SetColWidths(5, 20);
    // The narrower column must be on screen before the insertion, so that the picture being
    // shifted has columns of unequal width. Inserting at 1 then resets column 5 to the default as
    // well.
    g->Settle();
    g->InsertCells(1, 2, false);
    EXPECT_TRUE(same());
}

TEST(GridStructure, MovedColumnsRepaintInEveryVisibleRow)
{
    auto g = MakeGrid(700, 200);
    g->SetRowCount(50);
    g->SetTopRow(30);
    g->Settle();
    g->MoveColumn(1, 3);
    TRect moved;
    // Below the fixed row 175 pixels remain, which is seven rows of 25: rows 30 to 36. With TopRow
    // at 30 the test would catch a request worked out from row numbers without regard to
    // scrolling.
    g->CellRangeToRect({1, 30, 3, 36}, moved, true);
    EXPECT_TRUE(g->InvalidatedRegion().contains(moved.ToQRect()));
}

// Here the grid is without ShowFixedEdit, and the limit is the same: the target column 0 is in the
// fixed band, and LeftCol returns to FixedCols, 2.
TEST(GridLayout, ScrollIntoViewNeverShowsAFixedColumnAsLeftCol)
{
    auto g = MakeGrid(320, 120);
    g->SetColCount(20);
    g->SetFixedCols(2);
    g->SetLeftCol(8);
    g->ScrollIntoView({0, 1});
    EXPECT_EQ(g->LeftCol(), 2);
}
