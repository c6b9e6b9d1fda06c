// The grid table page in a window under Xvfb, driven by QTest: posting edits,
// Esc, row selection, row drags on an injected clock, drops and the scroll at
// the edge, the cell drawing, the deferred redraw, zoom, row heights and
// merged two-level titles.
#include "Controls.h"
#include "Hints.h"
#include "Prompt.h"
#include "TestEnv.h"
#include "TestPage.h"

#include <QApplication>
#include <QClipboard>
#include <QCalendarWidget>
#include <QToolButton>
#include "StdCtrls.h"
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include <set>

using Types::TRect;

namespace {

// Empty parts are kept, so a text that ends with a newline gives an empty last line.
QStringList Lines(const char* text) { return QString::fromUtf8(text).split(u'\n'); }

// The test kind with counters and hooks the drawing tests need.
class TShownPage : public TTestRowsPage {
public:
    // ShowTimerDone only counts here and does not call the base. Showing the page can raise the
    // count too, so a test sets it to 0 before it measures.
    int TimerDone = 0;
    // Each entry holds grid row, column, new value and old value as strings, so a test can compare
    // a whole entry at once.
    std::vector<QStringList> Posted;  // every AfterPostCell
    void AfterPostCell(int row, int col, const QString& v, const QString& old) override
    {
        // The entry is recorded first and the call then goes on to the base, so whatever the base
        // class does after a post still happens.
        Posted.push_back({QString::number(row), QString::number(col), v, old});
        TTestRowsPage::AfterPostCell(row, col, v, old);
    }
    std::set<std::pair<int, int>> Memos;  // (grid row, field ID)
    void ShowTimerDone() override { ++TimerDone; }
    int Deletes = 0;
    // Replaces the deletion with a counter: the Delete key can be tested while the rows stay as
    // they were.
    void DelSelectClick() override { ++Deletes; }
    bool CellHasMemo(int row, int col) override { return Memos.count({row, col}) > 0; }
};

// Each test calls Show to fill and dock the page, acts on the grid with real mouse and key events,
// and calls Settle before it reads pixels. Grid rows count from the title row, so with one title
// row grid row 1 shows Rows[0] and column 1 shows Texts[0].
class GridTableGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = std::make_unique<QWidget>();
        // The size matters to the tests: it decides how many rows are visible, where the scroll
        // edges lie and whether a list or calendar fits beside its cell.
        host->resize(520, 260);
        host->move(60, 60);
        host->setWindowTitle(QStringLiteral("表格页"));
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get(), 60000));
    }
    void TearDown() override
    {
        // The drag state is shared by the whole program, not kept in the page. A drag left by a
        // test that stopped halfway would otherwise reach the next test.
        CancelDrag();
        // The view is released while the host window still exists.
        page.FreeView();
    }
    // The optional function runs after the rows are added and before the page is docked, so
    // macros, title blocks and field settings are in place when the view is first built.
    void Show(int rows, const std::function<void()>& before = {})
    {
        for (int i = 0; i < rows; ++i)
            page.AddRow(QStringLiteral("a%1").arg(i + 1), QStringLiteral("b%1").arg(i + 1));
        if (before)
            before();
        page.DockToWindow(host.get(), true);
        page.Refresh();
        grid = page.ShowGrid();
        ASSERT_NE(grid, nullptr);
        grid->setFocus();
        Settle();
    }
    void Settle()
    {
        // The wait lets the deferred redraw timer fire, processEvents handles what that queued,
        // and PaintPending then brings the picture up to date. Without all three Pixel could read
        // an older drawing.
        QTest::qWait(40);
        QApplication::processEvents();
        grid->PaintPending();
    }
    // Takes column then row, like CellRect. Page methods such as GetSelected, CanEditCell and
    // CellNeededHeight take row then column, so the two must not be mixed up.
    QPoint CellCenter(int col, int row)
    {
        const TRect r = grid->CellRect(col, row);
        return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    }
    // The event is built by hand so that the caller decides which buttons count as held. sendEvent
    // delivers it before returning, so the drag state can be checked at once. The point is in the
    // coordinates of the receiving widget, the grid by default.
    void Move(QPoint at, Qt::MouseButtons buttons, QWidget* to = nullptr)
    {
        to = to ? to : grid;
        QMouseEvent e(QEvent::MouseMove, QPointF(at), to->mapToGlobal(QPointF(at)), Qt::NoButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(to, &e);
    }
    // The mask drops the alpha byte, so a result compares directly with a 0xRRGGBB number.
    QRgb Pixel(int x, int y) const { return grid->Picture().pixel(x, y) & 0xFFFFFF; }

    TScopedPrompt prompt;
    // Declared before page, so it is destroyed after it.
    std::unique_ptr<QWidget> host;
    TShownPage page;
    // Null until Show has docked the page.
    TDrawGrid* grid = nullptr;
    // Milliseconds returned by the injected clock. It has an effect only in tests that set a
    // page's Clock to read it.
    int64_t now = 1000;
};

}  // namespace

TEST_F(GridTableGui, AnEditPostsOnceAndEscDiscards)
{
    Show(3);
    int afterPosts = 0;
    QStringList changes;
    page.OnAfterPostCell = [&](TBaseTable*, int row, int col, const Variant& v, const Variant& old) {
        ++afterPosts;
        // Gives row, column, new and old value in one string, such as "1,2:xyz<-b1" for row 1,
        // column 2.
        changes << QStringLiteral("%1,%2:%3<-%4").arg(row).arg(col).arg(v.ToString(), old.ToString());
    };
    // Without goEditing in the options typing would not open the in-place editor.
    grid->SetOptions(grid->Options() + TGridOptions{goEditing});
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, CellCenter(2, 1));
    EXPECT_EQ(grid->Row(), 1);
    EXPECT_EQ(page.CurRow(), 1);
    QTest::keyClicks(grid, QStringLiteral("xyz"));
    QTest::qWait(30);
    ASSERT_TRUE(grid->EditorMode());
    EXPECT_TRUE(page.Editing());
    TestEnv::SaveScreenshot(host.get(), "gridtbl-editing");
    // The key goes to the editor, not to the grid, because the editor holds the typed text while
    // it is open.
    QTest::keyClick(grid->InplaceEditor(), Qt::Key_Return);
    QTest::qWait(30);
    EXPECT_EQ(page.Posts, 1);
    EXPECT_EQ(afterPosts, 1);
    // Column 2 of grid row 1 is Texts[1] of Rows[0].
    EXPECT_EQ(page.Rows[0]->Texts[1], QStringLiteral("xyz"));
    EXPECT_EQ(changes, QStringList{QStringLiteral("1,2:xyz<-b1")});
    EXPECT_FALSE(page.Editing());

    // Moving on posts nothing more.
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, CellCenter(1, 2));
    EXPECT_EQ(page.Posts, 1);

    // Esc discards what was typed.
    QTest::keyClicks(grid, QStringLiteral("gone"));
    QTest::qWait(30);
    ASSERT_TRUE(grid->EditorMode());
    QTest::keyClick(grid->InplaceEditor(), Qt::Key_Escape);
    QTest::qWait(30);
    EXPECT_FALSE(grid->EditorMode());
    EXPECT_EQ(page.Posts, 1);
    EXPECT_EQ(page.Rows[1]->Texts[0], QStringLiteral("a2"));

    // The numbering column and a read-only page cannot be modified.
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, CellCenter(1, 3));
    EXPECT_TRUE(grid->Options().Contains(goEditing));
    page.ReadOnlyPage = true;
    // The option is looked at after a click: entering a cell of a read-only page takes goEditing
    // out of the grid's options, although the test had put it in.
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, CellCenter(2, 3));
    EXPECT_FALSE(grid->Options().Contains(goEditing));
}

TEST_F(GridTableGui, ShiftClickSelectsTheRowsBetween)
{
    Show(9);
    // Selected is indexed by grid row, so index 9 is the last of the nine rows and index 0 belongs
    // to the title.
    page.Selected[9] = true;  // an old selection
    QTest::mouseClick(grid, Qt::LeftButton, Qt::ControlModifier, CellCenter(1, 7));
    EXPECT_TRUE(page.GetSelected(7, 1));
    // The range runs from the row of the Ctrl-click, 7, to the clicked row, 3, so it must also
    // work upwards.
    QTest::mouseClick(grid, Qt::LeftButton, Qt::ShiftModifier, CellCenter(1, 3));
    std::vector<int> selected;
    for (int r = 0; r < int(page.Selected.size()); ++r)
        if (page.Selected[size_t(r)])
            selected.push_back(r);
    // Both ends are included, and the old mark on row 9 is gone because the new range replaces it.
    EXPECT_EQ(selected, (std::vector<int>{3, 4, 5, 6, 7}));
    Settle();
    TestEnv::SaveScreenshot(host.get(), "gridtbl-selected-rows");
    // Selected rows are painted blue with white text.
    const TRect r = grid->CellRect(2, 5);
    // The point lies two pixels inside the cell's corner, where the background shows and not the
    // text.
    EXPECT_EQ(Pixel(r.Left + 2, r.Top + 2), 0x0000FFu);

    // A plain click elsewhere clears the selection.
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, CellCenter(1, 9));
    EXPECT_FALSE(page.HaveSelected());
    EXPECT_EQ(page.SelectRows(), 9);
    page.UnSelectRows();
    page.ReadOnlyPage = true;
}

TEST_F(GridTableGui, RowDragStartsOnlyBetweenTheDelaysAndFarMovesAreRangeDrags)
{
    Show(6);
    page.Dragable = true;
    // The lambda reads now at each call, so the time between press and move is exact and the test
    // need not sleep.
    page.Clock = [this] { return now; };
    struct {
        // The cases fix both ends of the time window. With a move of 1 pixel, 150 ms is still too
        // short and 200 ms starts a drag; 2999 ms still does, 3000 ms no longer does.
        int64_t pressAt, heldMs;
        // Added to both x and y. At 100 ms a move of 3 starts nothing, while a move of 4 starts a
        // range drag.
        int dx;
        bool drag, range;
    } cases[] = {
        {1000, 100, 1, false, false},
        {1000, 100, 4, false, true},
        {1000, 100, 3, false, false},
        {1000, 200, 1, true, false},
        {1000, 3000, 1, false, false},
        {1000, 2999, 1, true, false},
        {1000, 150, 1, false, false},
        // A press just before a full hour and a move just after it.
        {3599950, 200, 1, true, false},
    };
    for (const auto& c : cases) {
        // The page's flag and the shared state are both cleared, so that no case sees the outcome
        // of the one before.
        page.SetBeforeBeginDrag(false);
        DragRowsState() = TDragRowsState();
        now = c.pressAt;
        const QPoint at = CellCenter(2, 2);
        QTest::mousePress(grid, Qt::LeftButton, Qt::NoModifier, at);
        now = c.pressAt + c.heldMs;
        Move(at + QPoint(c.dx, c.dx), Qt::LeftButton);
        EXPECT_EQ(page.BeforeBeginDrag(), c.drag) << c.pressAt << "+" << c.heldMs;
        EXPECT_EQ(Dragging(), c.drag) << c.pressAt << "+" << c.heldMs;
        EXPECT_EQ(page.SelectRangeStarted(), c.range) << c.pressAt << "+" << c.heldMs << " by " << c.dx;
        if (c.drag) {
            EXPECT_EQ(DragRowsState().SourceControl, grid);
            EXPECT_EQ(DragRowsState().Page, &page);
            EXPECT_EQ(DragRowsState().TableType, TTestRowsPage::ClassId);
            // The press was on grid row 2 with nothing selected, so that row alone is carried.
            EXPECT_EQ(DragRowsState().Rows, std::vector<int>{2});
        }
        // The drag ends before the button is released, so the release only closes the press and
        // does not act on a running drag.
        CancelDrag();
        QTest::mouseRelease(grid, Qt::LeftButton, Qt::NoModifier, at);
    }
    // Without the left button nothing starts.
    now = 1000;
    QTest::mousePress(grid, Qt::LeftButton, Qt::NoModifier, CellCenter(2, 2));
    // 200 ms was long enough in the table above, so what prevents the drag here is the missing
    // button.
    now = 1200;
    Move(CellCenter(2, 2), Qt::NoButton);
    EXPECT_FALSE(Dragging());
    QTest::mouseRelease(grid, Qt::LeftButton, Qt::NoModifier, CellCenter(2, 2));
}

TEST_F(GridTableGui, DropsComeOnlyFromTheSharedSourceAndTheEdgeScrolls)
{
    // Forty rows are more than the window can show, which the scrolling below needs.
    Show(40);
    TShownPage other;
    for (int i = 0; i < 5; ++i)
        other.AddRow(QStringLiteral("o%1").arg(i));
    QWidget otherHost;
    otherHost.resize(300, 200);
    otherHost.show();
    other.DockToWindow(&otherHost, true);
    other.Refresh();
    TDrawGrid* source = other.ShowGrid();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&otherHost, 60000));
    other.Dragable = true;
    // The second page needs its own clock; both the press and the move below are timed by it.
    other.Clock = [this] { return now; };
    now = 5000;
    QTest::mousePress(source, Qt::LeftButton, Qt::NoModifier, QPoint(60, 48));
    // 300 ms after the press and a move of one pixel: inside the window in which a row drag
    // starts.
    now = 5300;
    Move(QPoint(61, 49), Qt::LeftButton, source);
    ASSERT_TRUE(Dragging());
    ASSERT_EQ(DragRowsState().SourceControl, source);
    // A copy, so the drop can be compared with it later whatever becomes of the shared state.
    const std::vector<int> rows = DragRowsState().Rows;

    // OnDragOver reads nothing useful from this flag but must write it. Each of the first three
    // calls starts with the opposite of the expected answer: true before the refusal, false before
    // the acceptance, true again before the read-only refusal. A call that left it alone would
    // fail.
    bool accept = true;
    // A grid that is not the SourceControl of the running drag.
    TDrawGrid stranger;
    page.OnDragOver(grid, &stranger, 50, 50, dsDragMove, accept);
    EXPECT_FALSE(accept);
    page.OnDragDrop(grid, &stranger, 50, 50);
    EXPECT_TRUE(page.Dropped.empty());
    page.OnDragOver(grid, source, 50, 50, dsDragMove, accept);
    EXPECT_TRUE(accept);
    EXPECT_FALSE(page.Timer()->Enabled());  // the middle of the grid does not scroll
    page.ReadOnlyPage = true;
    page.OnDragOver(grid, source, 50, 50, dsDragMove, accept);
    EXPECT_FALSE(accept);
    page.ReadOnlyPage = false;

    // Held at the bottom edge: the first tick waits, then each tick scrolls one row down.
    const int top = grid->TopRow();
    // Two pixels above the bottom of the client area, which counts as the edge.
    page.OnDragOver(grid, source, 50, grid->ClientHeight() - 2, dsDragMove, accept);
    ASSERT_TRUE(page.Timer()->Enabled());
    page.Timer()->Tick();
    EXPECT_EQ(grid->TopRow(), top);
    page.Timer()->Tick();
    EXPECT_EQ(grid->TopRow(), top + 1);
    page.Timer()->Tick();
    EXPECT_EQ(grid->TopRow(), top + 2);
    // (No event loop runs between the ticks: the running timer would add its own.)
    // At the top edge it scrolls back up.
    page.OnDragOver(grid, source, 50, 2, dsDragMove, accept);
    // Changing to the other edge starts the wait again, so two ticks move only one row, from top +
    // 2 to top + 1.
    page.Timer()->Tick();
    page.Timer()->Tick();
    EXPECT_EQ(grid->TopRow(), top + 1);

    page.OnDragDrop(grid, source, 50, 50);
    EXPECT_EQ(page.Dropped, rows);
    EXPECT_TRUE(grid->isEnabled());
    // The drag ends here without a target. The scroll timer must be off afterwards, or the event
    // loop run by Settle would go on scrolling.
    page.OnEndDrag(grid, nullptr, 0, 0);
    EXPECT_FALSE(page.Timer()->Enabled());
    Settle();
    TestEnv::SaveScreenshot(host.get(), "gridtbl-drag-scrolled");
    CancelDrag();
    QTest::mouseRelease(source, Qt::LeftButton);
    // otherHost is declared after other and so destroyed first; the view is released while its
    // window still exists.
    other.FreeView();
}

TEST_F(GridTableGui, CellsAreDrawnByTheirRules)
{
    Show(4, [this] {
        page.SetAutoSplitCell(true);
        page.Field(1)->Align = tdaLeft;
        page.Field(2)->Align = tdaMid;
        page.Field(3)->Align = tdaRight;
        page.Field(4)->DisplayType = dstCheck;
        page.Field(4)->Align = tdaLeft;
        // The last text is a state and a caption separated by a comma. The states further down
        // have no caption, which changes where their box is drawn.
        page.Rows[0]->Texts = {QStringLiteral("左"), QStringLiteral("中"), QStringLiteral("右"), QStringLiteral("TRUE,选中")};
        page.Rows[1]->Texts = {QStringLiteral("第一行\r\n第二行"), QString(), QString(), QStringLiteral("TT")};
        page.Rows[2]->Texts = {QString(), QString(), QString(), QStringLiteral("true")};
        page.Rows[3]->Texts = {QString(), QString(), QString(), QString()};
        // Grid row 2 and field 2, the cell whose corner is checked below.
        page.Memos.insert({2, 2});
        page.SetEnabledBottomLine(true);
        page.SetBottomText(1, QStringLiteral("合计"));
    });
    for (int c = 0; c < 5; ++c)
        grid->SetColWidths(c, 90);
    // Room for the two lines in the first column of this row.
    grid->SetRowHeights(2, 40);
    Settle();
    // The new sizes are settled first and the whole grid is then redrawn, so that the picture
    // shows the final layout.
    grid->Invalidate();
    Settle();
    TestEnv::SaveScreenshot(host.get(), "gridtbl-drawn");

    // Positions are relative to the cell's left edge, and the outermost pixels are skipped so that
    // grid lines do not count as text. A cell without dark pixels gives -1 for both, which fails
    // each of the checks below.
    auto textColumns = [&](int col, int row) {
        // Leftmost and rightmost columns with dark pixels inside the cell.
        const TRect r = grid->CellRect(col, row);
        int first = -1, last = -1;
        for (int x = r.Left + 1; x < r.Right - 1; ++x)
            for (int y = r.Top + 1; y < r.Bottom - 1; ++y)
                if (qGray(Pixel(x, y)) < 100) {
                    if (first < 0)
                        first = x - r.Left;
                    last = x - r.Left;
                    // One dark pixel is enough for a column, so the scan goes on with the next x.
                    break;
                }
        return std::pair{first, last};
    };
    const auto left = textColumns(1, 1), mid = textColumns(2, 1), right = textColumns(3, 1);
    EXPECT_GE(left.first, 2);
    EXPECT_LE(left.first, 6);
    // The column is 90 wide, so its middle is 45. The tolerance allows for the blank margins of
    // the character itself.
    EXPECT_NEAR((mid.first + mid.second) / 2, 45, 4);
    EXPECT_GE(right.second, 80);

    // Two lines: dark pixels in both halves of the taller row.
    {
        const TRect r = grid->CellRect(1, 2);
        int upper = 0, lower = 0;
        for (int y = r.Top + 1; y < r.Bottom - 1; ++y)
            for (int x = r.Left + 1; x < r.Right - 1; ++x)
                if (qGray(Pixel(x, y)) < 100)
                    ++(y < (r.Top + r.Bottom) / 2 ? upper : lower);
        // More than ten pixels are asked for, so a few stray ones do not pass as a line of text.
        EXPECT_GT(upper, 10);
        EXPECT_GT(lower, 10);
    }
    // Check boxes: the tick's middle point black for TRUE, grey for TT, none for true.
    auto tick = [&](int row, bool left) {
        const TRect r = grid->CellRect(4, row);
        // The font height is negative, as in -12, so its absolute value is used.
        const int H = std::abs(grid->Canvas().Font().Height());
        const int x0 = left ? r.Left + H / 4 : r.Left + (r.Right - r.Left - 10) / 2;
        const int y0 = r.Top + (r.Bottom - r.Top - 10) / 2;
        return Pixel(x0 + 4, y0 + 6);
    };
    EXPECT_EQ(tick(1, true), 0x000000u);
    EXPECT_EQ(tick(2, false), 0x808080u);
    // The state is compared with regard to case: lower-case true leaves the box empty.
    EXPECT_EQ(qGray(tick(3, false)), 255);
    // The memo mark in the top right corner, in red.
    {
        const TRect r = grid->CellRect(2, 2);
        EXPECT_EQ(Pixel(r.Right - 2, r.Top + 1), 0xFF0000u);
    }
    // The bottom line: the last fully visible row, light cyan, not editable.
    const int bottom = grid->TopRow() + grid->VisibleRowCount() - 1;
    EXPECT_TRUE(page.IsBottomLineRow(bottom));
    EXPECT_EQ(page.GetCellShowText(bottom, 1), QStringLiteral("合计"));
    // The same column can be edited in row 1, so it is the bottom line and not the field that
    // refuses.
    EXPECT_FALSE(page.CanEditCell(bottom, 1));
    EXPECT_TRUE(page.CanEditCell(1, 1));
    {
        const TRect r = grid->CellRect(3, bottom);
        EXPECT_EQ(Pixel(r.Left + 2, r.Top + 2), 0xC0FFFFu);
    }
}

TEST_F(GridTableGui, CheckBoxAndRadioRoutines)
{
    // The drawing routine is called directly on an image, with no grid or page, in two cells of 40
    // pixels one above the other.
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(Qt::white);
    TCanvas canvas(&image);
    canvas.Font().SetHeight(-12);
    canvas.Brush().Color = clWhite;
    DrawRadioGroupCell(nullptr, canvas, {0, 0, 120, 40}, QStringLiteral("5"), QStringLiteral("甲|乙|丙"), tdaLeft);
    DrawRadioGroupCell(nullptr, canvas, {0, 40, 120, 80}, QStringLiteral("1"), QStringLiteral("甲|乙|丙"), tdaLeft);
    // The canvas lets go of the image before the image is saved and its pixels are read.
    canvas.Release();
    image.save(QDir(TestEnv::Root()).filePath(QStringLiteral("radio.png")));
    // Item i's circle centre: X0 + 4, Y0 + 4 with X0 = 3 (H div 4), LH = 13.
    auto dot = [&](int top, int i) {
        const int first = (40 - 13 * 3 + 1) / 2;
        const int y0 = top + first + i * 13 + (13 - 10) / 2;
        return image.pixel(3 + 4, y0 + 4) & 0xFFFFFF;
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(dot(0, i), 0xFFFFFFu) << i;  // value 5: no item chosen
    // Values count from 0, so "1" chooses the second item.
    EXPECT_EQ(dot(40, 1), 0x000000u);
    EXPECT_EQ(dot(40, 0), 0xFFFFFFu);
}

TEST_F(GridTableGui, ThreeRedrawRequestsRepaintOnce)
{
    Show(3);
    Settle();
    page.TimerDone = 0;
    // The three calls follow each other without returning to the event loop, so they fall into one
    // waiting redraw.
    page.FormView();
    page.FormView();
    page.FormView();
    QTest::qWait(120);
    EXPECT_EQ(page.TimerDone, 1);
    page.SetInBatchUpdate(true);
    page.FormView();
    QTest::qWait(60);
    // During a batch update a request does not reach the drawing, so the count stays where it was.
    EXPECT_EQ(page.TimerDone, 1);
    page.SetInBatchUpdate(false);
}

TEST_F(GridTableGui, ZoomKeepsHandSetRowsAndRowsGrowWithLines)
{
    Show(6);
    // A height set by hand, to be told apart from rows that follow the default.
    grid->SetRowHeights(3, 30);
    page.SetViewRate(150);
    EXPECT_EQ(page.ViewRate(), 150);
    // 30 * 150 / 100 = 45. The default height of 24 and the font height of -18 grow by the same
    // half.
    EXPECT_EQ(grid->GetRowHeights(3), 45);
    EXPECT_EQ(grid->DefaultRowHeight(), 24);
    EXPECT_EQ(grid->GetRowHeights(4), 24);
    EXPECT_EQ(grid->Font().Height(), -18);
    // One rate below and one above the accepted range. A refused rate leaves the old rate and the
    // row heights unchanged; it is not moved to the nearest limit.
    for (int refused : {20, 400}) {
        page.SetViewRate(refused);
        EXPECT_EQ(page.ViewRate(), 150);
        EXPECT_EQ(grid->GetRowHeights(3), 45);
    }
    Settle();
    TestEnv::SaveScreenshot(host.get(), "gridtbl-zoom-150");
    page.SetViewRate(100);
    // Back at 100 the row has exactly its old height, so nothing is lost to rounding on the way.
    EXPECT_EQ(grid->GetRowHeights(3), 30);
    EXPECT_EQ(grid->Font().Height(), -12);

    page.Rows[1]->Texts[0] = QStringLiteral("上\r\n下");
    page.SetAutoSplitCell(false);
    // Without splitting, the line break does not count and one line of the 12-pixel font is
    // needed. With splitting the same text needs 31.
    EXPECT_EQ(page.CellNeededHeight(2, 1), 12);
    page.SetAutoSplitCell(true);
    EXPECT_EQ(page.CellNeededHeight(2, 1), 31);
    page.SetAutoRowHeight(true);
    // The heights are fitted as part of the deferred redraw, so the wait has to come before the
    // check.
    page.FormView();
    QTest::qWait(80);
    EXPECT_EQ(grid->GetRowHeights(2), 31);
    // Row 1 has a single line, which fits, so it keeps the default height.
    EXPECT_EQ(grid->GetRowHeights(1), grid->DefaultRowHeight());
}

TEST_F(GridTableGui, TwoLevelTitlesAndColumnsMovedOntoABlock)
{
    Show(4, [this] {
        // The macro function answers 3, the number of title rows expected below.
        page.SetMacroList(Lines("RETURN\nFUNCTION GETMULTTITLEROWS\nRETURN 3"));
        page.SetAddTitleRows(1);
        page.MergeTitleCell(1, 0, 2, 1, QStringLiteral("前两列"), halCenter, valCenter);
    });
    EXPECT_EQ(page.TitleRows(), 3);
    EXPECT_EQ(grid->FixedRows(), 3);
    EXPECT_EQ(grid->ShowGrayRows(), 2);
    // Blocks: the given one and one of two rows for each other field.
    ASSERT_EQ(page.MergeTitleCount(), 4);
    EXPECT_EQ(page.GetMergeInfos(3, 1)->FTitle, QStringLiteral("列C"));
    auto* adv = dynamic_cast<TAdvDrawGrid*>(grid);
    ASSERT_NE(adv, nullptr);
    // The block starts in column 1 and reaches one column further to the right.
    EXPECT_EQ(adv->CellStyle(1, 0).ExtCols, 1);
    // The cell in title row 1 belongs to a block that starts one row higher, hence the negative
    // offset.
    EXPECT_EQ(adv->CellStyle(3, 1).OftTop, -1);
    for (int c = 0; c < 5; ++c)
        grid->SetColWidths(c, 80);
    Settle();
    TestEnv::SaveScreenshot(host.get(), "gridtbl-two-level-titles");

    // Lists the field IDs from left to right. An ID stays with its field when the column moves, so
    // the list shows the display order.
    auto order = [&] {
        std::vector<int> ids;
        for (int i = 0; i < page.FieldCount(); ++i)
            ids.push_back(page.Field(i)->ID);
        return ids;
    };
    // Column D (display 4) moved left onto the block's second column: it lands left of the block.
    grid->MoveColumn(4, 2);
    // A plain move would give 0, 1, 4, 2, 3 and split fields 1 and 2, which share a title.
    EXPECT_EQ(order(), (std::vector<int>{0, 4, 1, 2, 3}));
    // The block moved right onto column C stays whole and lands right of it.
    page.SetViewTitle();
    // After the first move the block stands in columns 2 and 3 and column C in 4. Moving column 2
    // alone would give 0, 4, 2, 3, 1; the block takes its second column along.
    grid->MoveColumn(2, 4);
    EXPECT_EQ(order(), (std::vector<int>{0, 4, 3, 1, 2}));
    page.SetViewTitle();
    Settle();
    TestEnv::SaveScreenshot(host.get(), "gridtbl-block-moved");
}

namespace {
// The page calls these functions by name. PickWinType gives the kind for a column: 5, 2 and 3 for
// columns 1 to 3, and 0 for none. GetPickItems fills the array and returns its length, so the 12
// must match the number of ARRAYADD lines. PickedItem itself writes the chosen text to the cell,
// PickDialogs returns its text through PickDialogs_ret$, and GETHINTS gives the same hint
// everywhere.
const char* PickMacro = R"(RETURN
FUNCTION PickWinType(R, C)
IF C = 1 THEN
RETURN 5
ELSEIF C = 2 THEN
RETURN 2
ELSEIF C = 3 THEN
RETURN 3
ENDIF
RETURN 0
FUNCTION EnabledPickList(R, C)
RETURN C = 1
FUNCTION GetPickItems(A, R, C)
X := ARRAYADD(A, "一")
X := ARRAYADD(A, "二二")
X := ARRAYADD(A, "a1")
X := ARRAYADD(A, "a2")
X := ARRAYADD(A, "a3")
X := ARRAYADD(A, "a4")
X := ARRAYADD(A, "a5")
X := ARRAYADD(A, "最宽的一个选项文字")
X := ARRAYADD(A, "a7")
X := ARRAYADD(A, "a8")
X := ARRAYADD(A, "a9")
X := ARRAYADD(A, "a10")
RETURN 12
FUNCTION PickedItem(T, N, R, C)
X := SETCELLS(R, C, T)
RETURN 1
FUNCTION PickDialogs(R, C)
PickDialogs_ret$ := "对话值"
RETURN 1
FUNCTION GETHINTS(R, C)
RETURN "提示"
)";
}  // namespace

TEST_F(GridTableGui, PickListCalendarAndDialogFromThePageMacro)
{
    Show(6, [this] { page.SetMacroList(Lines(PickMacro)); });
    ASSERT_TRUE(page.MacroLoaded()) << page.Macro()->ErrorMessage().toStdString();
    grid->SetColWidths(1, 60);
    Settle();
    QToolButton* button = page.PickButton();
    ASSERT_NE(button, nullptr);

    // Kind 5 with the list enabled: a list; the drop-down glyph.
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, CellCenter(1, 2));
    // The macro's kind 5 becomes 1 here, because EnabledPickList answers yes for column 1.
    EXPECT_EQ(page.CurPickWinType(), 1);
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->property("Glyph").toString(), QStringLiteral("DRAGDOWN"));
    EXPECT_EQ(button->property("GlyphLoads").toInt(), 1);
    // QRect::right() is the last pixel inside the rectangle, while Right of a cell is one past it,
    // hence the + 1.
    EXPECT_EQ(button->geometry().right() + 1, grid->CellRect(1, 2).Right);
    QTest::mouseClick(button, Qt::LeftButton);
    auto* list = dynamic_cast<TListBox*>(page.PickWin());
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->isVisible());
    EXPECT_EQ(list->count(), 12);
    EXPECT_EQ(list->property("VisibleRows").toInt(), 8);
    const int widest = QFontMetrics(list->font()).horizontalAdvance(QStringLiteral("最宽的一个选项文字")) + 24;
    // The list is at least as wide as the 60-pixel column and as its widest text plus 24, but
    // stays between 100 and 180. A widest value of 132 gives 132, 200 gives 180 and 70 gives 100.
    EXPECT_EQ(list->width(), std::max(100, std::min(180, std::max(60, widest))));
    // Eight of the twelve items are shown at 16 pixels each, with 2 pixels more for the whole
    // list; the others are reached by scrolling.
    EXPECT_EQ(list->height(), 16 * 8 + 2);
    EXPECT_EQ(list->ItemIndex(), 3);  // the item equal to the cell text "a2"
    QTest::qWait(30);
    TestEnv::SaveScreenshot(host.get(), "gridtbl-pick-list");
    const QRect itemRect = list->visualItemRect(list->item(1));
    // Item rectangles are in the coordinates of the viewport, so the click is sent there and not
    // to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, itemRect.center());
    EXPECT_FALSE(list->isVisible());
    ASSERT_EQ(page.Posted.size(), 1u);
    EXPECT_EQ(page.Posted[0], (QStringList{QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("二二"),
                                           QStringLiteral("a2")}));
    EXPECT_EQ(page.Rows[1]->Texts[0], QStringLiteral("二二"));  // written by the macro's PickedItem

    // The dialog kind: another glyph, loaded once; the macro's answer is stored and logged.
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, CellCenter(3, 1));
    EXPECT_EQ(button->property("Glyph").toString(), QStringLiteral("DETAILBTN"));
    EXPECT_EQ(button->property("GlyphLoads").toInt(), 2);
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, CellCenter(3, 2));
    // Another cell of the same kind keeps the glyph, so nothing is loaded.
    EXPECT_EQ(button->property("GlyphLoads").toInt(), 2);
    // Cleared so that the size checked below counts this one post.
    page.Posted.clear();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(page.Rows[1]->Texts[2], QStringLiteral("对话值"));
    ASSERT_EQ(page.Posted.size(), 1u);  // logged although no OnAfterPostCell handler is set
    EXPECT_EQ(page.Posted[0][2], QStringLiteral("对话值"));

    // The calendar writes the date and logs it.
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, CellCenter(2, 3));
    EXPECT_EQ(page.CurPickWinType(), 2);
    EXPECT_EQ(button->property("Glyph").toString(), QStringLiteral("DRAGDOWN"));
    // The glyph differs from the one shown last, so it is loaded again although it was used
    // before.
    EXPECT_EQ(button->property("GlyphLoads").toInt(), 3);
    QTest::mouseClick(button, Qt::LeftButton);
    auto* cal = dynamic_cast<QCalendarWidget*>(page.PickWin());
    ASSERT_NE(cal, nullptr);
    EXPECT_TRUE(cal->isVisible());
    QTest::qWait(30);
    TestEnv::SaveScreenshot(host.get(), "gridtbl-pick-calendar");
    page.Posted.clear();
    cal->setSelectedDate(QDate(2026, 12, 1));
    // The signal is raised by hand in place of a user's double click or Enter. It makes the page
    // write the date and hide the calendar.
    emit cal->activated(QDate(2026, 12, 1));
    EXPECT_FALSE(cal->isVisible());
    // Month and day are written without leading zeros.
    EXPECT_EQ(page.Rows[2]->Texts[1], QStringLiteral("2026-12-1"));
    ASSERT_EQ(page.Posted.size(), 1u);
    EXPECT_EQ(page.Posted[0][2], QStringLiteral("2026-12-1"));

    // Nothing for a column without a kind; nothing at all on a read-only page.
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, CellCenter(4, 1));
    EXPECT_FALSE(button->isVisible());
    page.ReadOnlyPage = true;
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, CellCenter(1, 1));
    EXPECT_FALSE(button->isVisible());
    page.ReadOnlyPage = false;
}

TEST_F(GridTableGui, CalendarOpensOnTheCellsDate)
{
    Show(3, [this] { page.SetMacroList(Lines(PickMacro)); });
    const QDate today = QDate::currentDate();
    struct Case {
        const char* text;
        QDate shown;
    };
    // A date is taken with or without leading zeros and with blanks or a time around it. Empty
    // text, other text and an impossible date all fall back to today.
    const Case cases[] = {
        {"2024-3-5", QDate(2024, 3, 5)},
        {"2019-11-28", QDate(2019, 11, 28)},
        {"2024-03-05", QDate(2024, 3, 5)},
        {" 2021-7-9 10:20:30", QDate(2021, 7, 9)},  // a time after the date
        {"", today},
        {"b3", today},
        {"2024-13-1", today},  // no such month
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        page.Rows[2]->Texts[1] = QString::fromUtf8(c.text);
        // Another cell is clicked first. From the second case on row 3 would otherwise already be
        // current, and the click would not enter it anew after its text changed.
        QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, CellCenter(2, 1));
        QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, CellCenter(2, 3));
        ASSERT_EQ(page.CurPickWinType(), 2);
        QTest::mouseClick(page.PickButton(), Qt::LeftButton);
        auto* cal = dynamic_cast<QCalendarWidget*>(page.PickWin());
        ASSERT_NE(cal, nullptr);
        EXPECT_EQ(cal->selectedDate(), c.shown);
        // The selected date alone does not prove that the calendar is turned to its month, so the
        // page on display is checked too.
        EXPECT_EQ(cal->yearShown(), c.shown.year());
        EXPECT_EQ(cal->monthShown(), c.shown.month());
        if (c.shown == QDate(2019, 11, 28)) {
            QTest::qWait(30);
            TestEnv::SaveScreenshot(host.get(), "gridtbl-pick-calendar-celldate");
        }
    }
    // Picking from it still writes the chosen date.
    auto* cal = dynamic_cast<QCalendarWidget*>(page.PickWin());
    ASSERT_NE(cal, nullptr);
    cal->setSelectedDate(QDate(2020, 2, 29));
    emit cal->activated(QDate(2020, 2, 29));
    EXPECT_EQ(page.Rows[2]->Texts[1], QStringLiteral("2020-2-29"));
}

TEST_F(GridTableGui, PickListAtTheBottomRightOpensAboveAndRightAligned)
{
    Show(30, [this] { page.SetMacroList(Lines(PickMacro)); });
    // Column 1 then begins at 440 in a window 520 wide. The list is at least 100 wide, and 440 +
    // 100 would pass the right edge.
    grid->SetColWidths(0, 440);
    grid->SetColWidths(1, 60);
    Settle();
    // The last fully visible row, with no room below it for the list.
    const int row = grid->TopRow() + grid->VisibleRowCount() - 1;
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, CellCenter(1, row));
    ASSERT_EQ(page.CurPickWinType(), 1);
    QTest::mouseClick(page.PickButton(), Qt::LeftButton);
    QWidget* list = page.PickWin();
    ASSERT_NE(list, nullptr);
    const Types::TRect r = grid->CellRect(1, row);
    // The list is placed in the coordinates of its parent, so the cell's corners are converted
    // before they are compared.
    const QPoint br = grid->mapTo(list->parentWidget(), QPoint(r.Right, r.Bottom));
    const QPoint tl = grid->mapTo(list->parentWidget(), QPoint(r.Left, r.Top));
    EXPECT_EQ(list->x(), br.x() - list->width());
    // One pixel stays free between the list and the top of the cell.
    EXPECT_EQ(list->y(), tl.y() - list->height() - 1);
    QTest::qWait(30);
    TestEnv::SaveScreenshot(host.get(), "gridtbl-pick-list-above");
}

// A calendar taller than the room above and below its cell opens inside the form,
// not cut off at the form's top.
TEST_F(GridTableGui, CalendarWithoutRoomAboveOrBelowStaysInsideTheForm)
{
    Show(30, [this] { page.SetMacroList(Lines(PickMacro)); });
    QWidget* parent = grid->parentWidget() ? grid->parentWidget() : grid;
    int row = grid->TopRow();
    // Keeps the last visible row whose top lies in the upper half of the parent, which leaves too
    // little room on either side of it.
    for (int r = grid->TopRow(); r < grid->TopRow() + grid->VisibleRowCount(); ++r)
        if (grid->mapTo(parent, QPoint(0, grid->CellRect(2, r).Top)).y() < parent->height() / 2)
            row = r;
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, CellCenter(2, row));
    ASSERT_EQ(page.CurPickWinType(), 2);
    QTest::mouseClick(page.PickButton(), Qt::LeftButton);
    auto* cal = dynamic_cast<QCalendarWidget*>(page.PickWin());
    ASSERT_NE(cal, nullptr);
    ASSERT_EQ(cal->parentWidget(), parent);
    const Types::TRect r = grid->CellRect(2, row);
    const int cellTop = grid->mapTo(parent, QPoint(r.Left, r.Top)).y();
    const int cellBottom = grid->mapTo(parent, QPoint(r.Left, r.Bottom)).y();
    ASSERT_GT(cellBottom + cal->height() + 1, parent->height());  // no room below
    ASSERT_LT(cellTop - cal->height() - 1, 0);                    // nor above
    // The three conditions are asserted first because the test says something only if the calendar
    // fits neither below nor above the cell, yet fits into the form.
    ASSERT_LE(cal->height(), parent->height());
    EXPECT_GE(cal->y(), 0);
    EXPECT_LE(cal->y() + cal->height(), parent->height());
    EXPECT_GE(cal->x(), 0);
    QTest::qWait(30);
    TestEnv::SaveScreenshot(host.get(), "gridtbl-pick-calendar-inside");
}

TEST_F(GridTableGui, HintIdsFollowTheStyle)
{
    Show(4, [this] { page.SetMacroList(Lines(PickMacro)); });
    // The id goes in as that of the hint now shown and comes back as that of the hint for this
    // point. The text is cleared first, so an empty hint afterwards means that the macro was not
    // asked.
    auto check = [&](QPoint at, int32_t in, QString& hint) {
        int32_t id = in;
        hint.clear();
        page.OnHintCheck(grid, at.x(), at.y(), hint, id);
        return id;
    };
    QString hint;
    page.SetHintStyle(hsRow);
    EXPECT_EQ(page.HintExt()->Control(), grid);
    const int32_t id = check(CellCenter(1, 2), 0, hint);
    // By row the id is the row plus one, 2 + 1 = 3, so that 0 is left to mean no hint.
    EXPECT_EQ(id, 3);
    EXPECT_EQ(hint, QStringLiteral("提示"));
    EXPECT_EQ(check(CellCenter(3, 2), id, hint), id);  // same row: the hint stays
    EXPECT_TRUE(hint.isEmpty());                          // not asked again
    EXPECT_NE(check(CellCenter(1, 3), id, hint), id);
    EXPECT_EQ(check(QPoint(5, grid->ClientHeight() - 2), 0, hint), 0);  // below the cells

    page.SetHintStyle(hsCol);
    // By column it is the column plus one, again 3 for column 2.
    EXPECT_EQ(check(CellCenter(2, 1), 0, hint), 3);
    page.SetHintStyle(hsRowCol);
    // The row goes into the upper 16 bits and the column plus one into the lower: row 1, column 2
    // gives 65536 + 3 = 65539.
    EXPECT_EQ(check(CellCenter(2, 1), 0, hint), (1 << 16) | 3);

    page.SetHintStyle(hsDefault);  // the macro is never asked
    check(CellCenter(1, 1), 0, hint);
    EXPECT_TRUE(hint.isEmpty());
    page.SetHintStyle(hsDisable);
    // An id of 5 goes in and 0 comes out: a hint still showing is given up as well.
    EXPECT_EQ(check(CellCenter(1, 1), 5, hint), 0);
    EXPECT_EQ(page.HintExt()->Control(), nullptr);
}

TEST_F(GridTableGui, DeleteKeyAndTheSelectionAsClipboardText)
{
    Show(3);
    std::vector<std::pair<int, int>> selectEvents;
    page.OnSelectCell = [&](TBaseTable*, int r, int c) { selectEvents.push_back({r, c}); };
    grid->SetOptions(grid->Options() + TGridOptions{goEditing});
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, CellCenter(2, 2));  // not the current cell: no editor
    ASSERT_FALSE(grid->EditorMode());
    QTest::keyClick(grid, Qt::Key_Delete);
    EXPECT_EQ(page.Deletes, 1);
    // Click and key together give a single event, and it carries -1, -1 in place of a cell.
    EXPECT_EQ(selectEvents, (std::vector<std::pair<int, int>>{{-1, -1}}));
    // With the editor open the key belongs to the editor.
    QTest::keyClick(grid, Qt::Key_F2);
    QTest::qWait(20);
    ASSERT_TRUE(grid->EditorMode());
    QTest::keyClick(grid->InplaceEditor(), Qt::Key_Delete);
    EXPECT_EQ(page.Deletes, 1);
    // Closes the editor, so the selection below starts from a grid that is not editing.
    QTest::keyClick(grid->InplaceEditor(), Qt::Key_Escape);

    // One cell: its text alone; two by two: TAB between cells, CR between rows.
    grid->SetOptions(grid->Options() + TGridOptions{goRangeSelect});
    grid->SetSelection({1, 1, 1, 1});
    EXPECT_EQ(page.SelectionText(), QStringLiteral("a1"));
    grid->SetSelection({1, 1, 2, 2});
    // No separator follows the last cell or the last row.
    EXPECT_EQ(page.SelectionText(), QStringLiteral("a1\tb1\ra2\tb2"));
    page.CopyToClipboard();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("a1\tb1\ra2\tb2"));
}
