// The block of cells of a grid table page under Xvfb: copy, cut, erase and
// paste through the real X clipboard, also to and from a second program, and
// targets clipped to the columns the grid shows.
#include "Forms.h"
#include "Prompt.h"
#include "WindowMessages.h"
#include "TestEnv.h"
#include "TestPage.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

class GridRange : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = std::make_unique<QWidget>();
        host->resize(520, 420);
        host->move(60, 60);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get(), 60000));
    }
    void TearDown() override { page.FreeView(); }
    // Rows "a<i>", "b<i>", "c<i>", "d<i>", shown with range editing on.
    void Show(int rows, const std::function<void()>& before = {})
    {
        for (int i = 0; i < rows; ++i) {
            const QString n = QString::number(i + 1);
            page.AddRow(u'a' + n, u'b' + n, u'c' + n, u'd' + n);
        }
        page.SetEnabledRangeEdit(true);
        if (before)
            before();
        page.DockToWindow(host.get(), true);
        page.Refresh();
        grid = page.ShowGrid();
        ASSERT_NE(grid, nullptr);
        grid->setFocus();
        QTest::qWait(30);
    }
    QString Cell(int row, int id) const
    {
        TRowPacket* r = page.RowAt(row);
        return r ? r->Texts[size_t(id - 1)] : QString();
    }
    void Key(int key)
    {
        grid->setFocus();
        QTest::keyClick(grid, key, Qt::ControlModifier);
        QTest::qWait(20);
    }
    void Settle()
    {
        QTest::qWait(60);
        QApplication::processEvents();
        grid->PaintPending();
    }
    QPoint CellCenter(int col, int row)
    {
        const Types::TRect r = grid->CellRect(col, row);
        return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    }
    // The block's outer rectangle as the hit test sees it.
    Types::TRect BlockRect()
    {
        const Types::TRect b = page.MouseRange1();
        const Types::TRect a = grid->CellRect(b.Left, b.Top), z = grid->CellRect(b.Right, b.Bottom);
        return {a.Left, a.Top, z.Right, z.Bottom};
    }
    // A left drag from one client point to another, with explicit events.
    void Drag(QPoint from, QPoint to, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::mousePress(grid, Qt::LeftButton, mods, from);
        QMouseEvent move(QEvent::MouseMove, QPointF(to), grid->mapToGlobal(QPointF(to)), Qt::NoButton,
                         Qt::LeftButton, mods);
        QApplication::sendEvent(grid, &move);
        QTest::mouseRelease(grid, Qt::LeftButton, mods, to);
        QTest::qWait(20);
    }
    // Column A of every row holds its grid row number.
    void NumberRows(int rows)
    {
        Show(rows);
        for (int r = 1; r <= rows; ++r)
            page.RowAt(r)->Texts[0] = QString::number(r);
        Settle();
    }
    QStringList ColumnA(int from, int to) const
    {
        QStringList l;
        for (int r = from; r <= to; ++r)
            l << Cell(r, 1);
        return l;
    }
    static QString ClipText() { return QApplication::clipboard()->text(); }

    TScopedPrompt prompt;
    std::unique_ptr<QWidget> host;
    TTestRowsPage page;
    TDrawGrid* grid = nullptr;
};

}  // namespace

TEST_F(GridRange, TheCurrentCellBecomesTheBlock)
{
    Show(3);
    grid->SetCol(2);
    grid->SetRow(2);
    QTest::qWait(20);
    const Types::TRect r = page.MouseRange1();
    EXPECT_EQ(r, (Types::TRect{2, 2, 2, 2}));
    page.SetRefCell(1, 1);
    page.SetRangeToCell(3, 3);
    EXPECT_EQ(page.MouseRange1(), (Types::TRect{1, 1, 3, 3}));
    page.SetRangeToCell(0, 0);
    EXPECT_EQ(page.MouseRange1(), (Types::TRect{0, 0, 1, 1}));
    EXPECT_TRUE(page.InMouseRange(1, 0));
    EXPECT_FALSE(page.InMouseRange(2, 0));
}

TEST_F(GridRange, CopyQuotesCellsAndKeysCutAndPaste)
{
    Show(3);
    page.Rows[1]->Texts[1] = QString();              // an empty cell in the middle
    page.Rows[0]->Texts[0] = QStringLiteral("x\"y");  // a quote to double
    page.SetRange(1, 1, 3, 2);
    Key(Qt::Key_C);
    EXPECT_EQ(ClipText(), QStringLiteral("\"x\"\"y\"\t\"b1\"\t\"c1\"\r\n\"a2\"\t\t\"c2\""));

    // Paste at row 3, column 2: the block's shape lands there, the short
    // row's missing cells are emptied up to the table's width.
    QApplication::clipboard()->setText(QStringLiteral("p\tq\r\nr\r\n"));
    page.SetRangeCell(2, 3);
    Key(Qt::Key_V);
    EXPECT_EQ(Cell(3, 2), QStringLiteral("p"));
    EXPECT_EQ(Cell(3, 3), QStringLiteral("q"));
    // Row 4 is the empty new row: pasting there adds a row.
    ASSERT_EQ(page.Rows.size(), 4u);
    EXPECT_EQ(Cell(4, 2), QStringLiteral("r"));
    EXPECT_EQ(Cell(4, 3), QString());
    EXPECT_FALSE(page.InBatchUpdate());

    // Cut copies, then empties; the numbering column refuses and stays.
    Settle();
    page.SetRange(0, 1, 1, 2);
    Key(Qt::Key_X);
    EXPECT_EQ(ClipText(), QStringLiteral("\"1\"\t\"x\"\"y\"\r\n\"2\"\t\"a2\""));
    EXPECT_EQ(Cell(1, 1), QString());
    EXPECT_EQ(Cell(2, 1), QString());
    EXPECT_EQ(page.GetDisplayData(1, 0), QStringLiteral("1"));
    Settle();
    TestEnv::SaveScreenshot(host.get(), "grid-range-pasted");
}

TEST_F(GridRange, AReadOnlyPageTakesNoPasteNorCut)
{
    Show(2, [&] { page.ReadOnlyPage = true; });
    page.SetRange(1, 1, 2, 1);
    Key(Qt::Key_C);
    EXPECT_EQ(ClipText(), QStringLiteral("\"a1\"\t\"b1\""));
    QApplication::clipboard()->setText(QStringLiteral("z"));
    Key(Qt::Key_V);
    Key(Qt::Key_X);
    EXPECT_EQ(Cell(1, 1), QStringLiteral("a1"));
    EXPECT_EQ(Cell(1, 2), QStringLiteral("b1"));
}

// A block wider than the grid: the display columns past the last one must not
// reach the hidden field they would map to.
TEST_F(GridRange, AWideBlockWritesNoHiddenField)
{
    Show(2, [&] { ASSERT_TRUE(page.HideField(4)); });
    ASSERT_EQ(grid->ColCount(), 4);
    QApplication::clipboard()->setText(QStringLiteral("1\t2\t3\t4\r\n5\t6\t7\t8\r\n"));
    page.SetRangeCell(2, 1);
    page.PasteRangeClick();
    EXPECT_EQ(Cell(1, 2), QStringLiteral("1"));
    EXPECT_EQ(Cell(1, 3), QStringLiteral("2"));
    EXPECT_EQ(Cell(1, 4), QStringLiteral("d1"));  // hidden, untouched
    EXPECT_EQ(Cell(2, 4), QStringLiteral("d2"));
    // Rows below the grid's last row are clipped as well.
    page.SetRangeCell(1, 50);
    page.PasteRangeClick();
    EXPECT_EQ(page.Rows.size(), 2u);
    // Erasing a block reaching past the grid leaves the hidden field too.
    page.SetRange(3, 1, 6, 2);
    page.EraseRange();
    EXPECT_EQ(Cell(1, 3), QString());
    EXPECT_EQ(Cell(1, 4), QStringLiteral("d1"));
}

// As a user: copy a block to another program, which reads it, puts its own
// text on the clipboard, and that is pasted back.
TEST_F(GridRange, CopyToAndPasteFromASecondProgram)
{
    Show(3);
    page.SetRange(1, 1, 2, 2);
    Key(Qt::Key_C);
    QProcess peer;
    peer.start(QStringLiteral(CLIP_TEXT_PEER), {QStringLiteral("甲\t\"乙\"\"丙\"\r\n丁\r\n")});
    ASSERT_TRUE(peer.waitForStarted());
    // The peer asks this process for the text: keep serving the X selection meanwhile.
    QByteArray got;
    QElapsedTimer waited;
    waited.start();
    while (!got.contains("owner\n") && peer.state() == QProcess::Running && waited.elapsed() < 10000) {
        QTest::qWait(20);
        got += peer.readAllStandardOutput();
    }
    const QString expected = QStringLiteral("\"a1\"\t\"b1\"\r\n\"a2\"\t\"b2\"");
    const QByteArray hex =
        QByteArray(reinterpret_cast<const char*>(expected.utf16()), expected.size() * 2).toHex();
    EXPECT_EQ(got, "text=" + hex + "\nowner\n");

    Settle();
    const QImage before = grid->Picture().copy();
    page.SetRangeCell(2, 2);
    Key(Qt::Key_V);
    Settle();
    EXPECT_NE(grid->Picture(), before);  // the pasted cells are redrawn
    peer.closeWriteChannel();
    EXPECT_TRUE(peer.waitForFinished(10000));
    EXPECT_EQ(Cell(2, 2), QStringLiteral("甲"));
    EXPECT_EQ(Cell(2, 3), QStringLiteral("乙\"丙"));
    EXPECT_EQ(Cell(3, 2), QStringLiteral("丁"));
    EXPECT_EQ(Cell(3, 3), QString());
    TestEnv::SaveScreenshot(host.get(), "grid-range-pasted-from-peer");
}

TEST_F(GridRange, HitTestFindsHandleFrameAndInside)
{
    Show(6);
    page.SetRange(1, 2, 2, 3);
    const Types::TRect R = BlockRect();
    const int mx = (R.Left + R.Right) / 2, my = (R.Top + R.Bottom) / 2;
    struct Case {
        const char* name;
        int x, y;
        TMouseCurType plain, noMove, readOnly;
    };
    const std::vector<Case> cases = {
        {"the corner", R.Right, R.Bottom, mcrExtendCell, mcrExtendCell, mcrDefault},
        {"2 px off the corner both ways", R.Right - 2, R.Bottom + 2, mcrExtendCell, mcrExtendCell, mcrDefault},
        {"3 px off the corner", R.Right + 3, R.Bottom, mcrDefault, mcrDefault, mcrDefault},
        {"the lower edge", mx, R.Bottom - 1, mcrMoveCell, mcrDefault, mcrMoveCell},
        {"the upper edge", mx, R.Top + 2, mcrMoveCell, mcrDefault, mcrMoveCell},
        {"the left edge", R.Left - 2, my, mcrMoveCell, mcrDefault, mcrMoveCell},
        {"the right edge", R.Right + 1, my, mcrMoveCell, mcrDefault, mcrMoveCell},
        {"inside", mx, my, mcrSelectCell, mcrSelectCell, mcrSelectCell},
        {"outside", R.Right + 20, my, mcrDefault, mcrDefault, mcrDefault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page.SetDisRangeMove(false);
        page.ReadOnlyPage = false;
        EXPECT_EQ(page.RangeHitTest(c.x, c.y), c.plain);
        page.SetDisRangeMove(true);
        EXPECT_EQ(page.RangeHitTest(c.x, c.y), c.noMove);
        page.SetDisRangeMove(false);
        page.ReadOnlyPage = true;
        EXPECT_EQ(page.RangeHitTest(c.x, c.y), c.readOnly);
    }
}

TEST_F(GridRange, SelectingByDragThenFillingByTheHandle)
{
    NumberRows(12);
    // Press in row 10 and drag to row 11: the block spans both.
    Drag(CellCenter(1, 10), CellCenter(1, 11));
    EXPECT_EQ(page.MouseRange1(), (Types::TRect{1, 10, 1, 11}));

    struct Case {
        bool incSou;
        QStringList rows6to9;
    };
    for (const Case& c : {Case{false, {"11", "11", "11", "11"}}, Case{true, {"10", "11", "10", "11"}}}) {
        SCOPED_TRACE(c.incSou);
        for (int r = 6; r <= 9; ++r)
            page.RowAt(r)->Texts[0] = QString::number(r);
        page.SetRange(1, 10, 1, 11);
        page.SetExtendRangeIncSou(c.incSou);
        prompt->PushAnswer(IDYES);
        const Types::TRect R = BlockRect();
        Drag(QPoint(R.Right, R.Bottom), CellCenter(1, 6));
        EXPECT_EQ(ColumnA(6, 11), (c.rows6to9 + QStringList{"10", "11"}));
        EXPECT_EQ(page.MouseRange1(), (Types::TRect{1, 6, 1, 11}));
        EXPECT_FALSE(page.InBatchUpdate());
    }
    ASSERT_FALSE(prompt->Calls().empty());
    EXPECT_EQ(prompt->Calls().back().Text, QStringLiteral("是否填充目标单元格？"));
    EXPECT_EQ(prompt->Calls().back().Caption, QStringLiteral("警告"));
    EXPECT_EQ(prompt->Calls().back().Flags, unsigned(MB_YESNO | MB_ICONWARNING));

    // No leaves every cell as it was.
    page.SetRange(1, 10, 1, 11);
    prompt->PushAnswer(IDNO);
    const Types::TRect R = BlockRect();
    Drag(QPoint(R.Right, R.Bottom), CellCenter(1, 12));
    EXPECT_EQ(Cell(12, 1), QStringLiteral("12"));
    // A read-only page offers no fill: the press selects instead.
    page.ReadOnlyPage = true;
    page.SetRange(1, 10, 1, 11);
    const size_t asked = prompt->Calls().size();
    Drag(QPoint(R.Right, R.Bottom), CellCenter(1, 12));
    EXPECT_EQ(prompt->Calls().size(), asked);
    EXPECT_EQ(Cell(12, 1), QStringLiteral("12"));
    Settle();
    TestEnv::SaveScreenshot(host.get(), "grid-range-filled");
}

TEST_F(GridRange, TheFillGrowsAlongTheLargerOvershoot)
{
    Show(12);
    struct Case {
        const char* name;
        int col, row;
        Types::TRect target;
    };
    const std::vector<Case> cases = {
        {"down", 2, 8, {2, 5, 2, 8}},
        {"up", 2, 3, {2, 3, 2, 5}},
        {"right", 4, 5, {2, 5, 4, 5}},
        {"left", 1, 5, {1, 5, 2, 5}},
        {"more down than right", 3, 8, {2, 5, 2, 8}},
        {"more right than down", 4, 6, {2, 5, 4, 5}},
        {"a tie grows horizontally", 4, 7, {2, 5, 4, 5}},
        {"inside changes nothing", 2, 5, {2, 5, 2, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page.SetRange(2, 5, 2, 5);
        Types::TRect t;
        const QPoint p = CellCenter(c.col, c.row);
        page.GetExtendTarget(p.x(), p.y(), t.Left, t.Top, t.Right, t.Bottom);
        EXPECT_EQ(t, c.target);
    }
    // Past the last shown cell the point is clamped onto it.
    page.SetRange(2, 5, 2, 5);
    Types::TRect t;
    page.GetExtendTarget(2000, CellCenter(2, 5).y(), t.Left, t.Top, t.Right, t.Bottom);
    EXPECT_EQ(t, (Types::TRect{2, 5, grid->ColCount() - 1, 5}));
}

TEST_F(GridRange, MovingAndCopyingABlock)
{
    NumberRows(8);
    // With Ctrl: a silent copy one row down, the source unchanged.
    page.SetRange(1, 2, 1, 3);
    Types::TRect R = BlockRect();
    Drag(QPoint((R.Left + R.Right) / 2, R.Top + 1), CellCenter(1, 3), Qt::ControlModifier);
    EXPECT_EQ(ColumnA(2, 5), (QStringList{"2", "2", "3", "5"}));
    EXPECT_TRUE(prompt->Calls().empty());
    EXPECT_EQ(page.MouseRange1(), (Types::TRect{1, 2, 1, 3}));  // the block stays

    // Without Ctrl onto filled cells: asked first; No changes nothing.
    prompt->PushAnswer(IDNO);
    Drag(QPoint((R.Left + R.Right) / 2, R.Top + 1), CellCenter(1, 5));
    ASSERT_EQ(prompt->Calls().size(), 1u);
    EXPECT_EQ(prompt->Calls()[0].Text, QStringLiteral("是否替换目标单元格内容？"));
    EXPECT_EQ(ColumnA(2, 6), (QStringList{"2", "2", "3", "5", "6"}));
    // Yes: the source cells outside the target are emptied, the target written.
    prompt->PushAnswer(IDYES);
    Drag(QPoint((R.Left + R.Right) / 2, R.Top + 1), CellCenter(1, 3));
    EXPECT_EQ(ColumnA(2, 5), (QStringList{"", "2", "2", "5"}));
    // Onto empty cells: no question.
    page.RowAt(7)->Texts[1] = QString();
    page.RowAt(8)->Texts[1] = QString();
    page.SetRange(1, 7, 1, 8);
    R = BlockRect();
    Drag(QPoint(R.Right - 1, CellCenter(1, 7).y()), CellCenter(2, 7));
    EXPECT_EQ(prompt->Calls().size(), 2u);
    EXPECT_EQ(Cell(7, 2), QStringLiteral("7"));
    EXPECT_EQ(Cell(8, 2), QStringLiteral("8"));
    EXPECT_EQ(Cell(7, 1), QString());

    // With the move disabled the frame does nothing.
    page.SetDisRangeMove(true);
    page.SetRange(2, 7, 2, 8);
    R = BlockRect();
    Drag(QPoint(R.Right - 1, CellCenter(1, 7).y()), CellCenter(3, 7));
    EXPECT_EQ(Cell(7, 3), QStringLiteral("c7"));
    Settle();
    TestEnv::SaveScreenshot(host.get(), "grid-range-moved");
}

TEST_F(GridRange, TheFormsReceiveTheBlocksFigures)
{
    NumberRows(4);
    QStringList got;
    TWindowHandle form([&](uint32_t msg, WPARAM, LPARAM l) {
        if (msg == TGridTable::WM_RANGESUMS)
            got << *reinterpret_cast<const QString*>(l);
        return LRESULT(0);
    });
    page.AddFormView(form.Handle());
    struct Case {
        const char* name;
        Types::TRect block;
        QStringList sent;
    };
    page.RowAt(3)->Texts[2] = QStringLiteral("-3");
    page.RowAt(4)->Texts[2] = QStringLiteral("x");  // not a number: counts, adds 0
    page.RowAt(2)->Texts[2] = QStringLiteral("3");
    for (int r = 1; r <= 4; ++r)
        page.RowAt(r)->Texts[1] = QString();
    const std::vector<Case> cases = {
        {"numbers", {1, 1, 1, 2}, {QStringLiteral("平均值：1.50  计数：2  合计：3.00")}},
        {"a text counts with 0", {1, 3, 1, 4}, {QStringLiteral("平均值：3.50  计数：2  合计：7.00")}},
        {"a zero total gives only the count", {3, 2, 3, 3}, {QStringLiteral("计数：2")}},
        {"all empty sends nothing", {2, 1, 2, 4}, {}},
        {"mixed", {1, 3, 3, 4}, {QStringLiteral("平均值：1.00  计数：4  合计：4.00")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        got.clear();
        page.SetRange(c.block.Left, c.block.Top, c.block.Right, c.block.Bottom);
        page.ShowRangeSums();
        EXPECT_EQ(got, c.sent);
    }
    // Dragging a selection reports as it goes.
    got.clear();
    Drag(CellCenter(1, 1), CellCenter(1, 2));
    ASSERT_FALSE(got.isEmpty());
    EXPECT_EQ(got.back(), QStringLiteral("平均值：1.50  计数：2  合计：3.00"));
}

TEST_F(GridRange, ARightClickInsideKeepsTheBlock)
{
    Show(5);
    QMenu* menu = page.GetMyMenu();
    ASSERT_NE(menu, nullptr);
    page.SetPopupMenu(menu);
    menu->addAction(QStringLiteral("复制"));
    page.SetRange(1, 1, 2, 3);
    QTest::mouseClick(grid, Qt::RightButton, Qt::NoModifier, CellCenter(2, 2));
    QTest::qWait(30);
    EXPECT_EQ(page.MouseRange1(), (Types::TRect{1, 1, 2, 3}));
    EXPECT_TRUE(menu->isVisible());
    menu->hide();
    // Outside the block the current cell moves and the block with it.
    QTest::mouseClick(grid, Qt::RightButton, Qt::NoModifier, CellCenter(3, 4));
    QTest::qWait(30);
    menu->hide();
    EXPECT_EQ(page.MouseRange1(), (Types::TRect{3, 4, 3, 4}));
}

TEST_F(GridRange, FramesLeaveNoStrayPixels)
{
    NumberRows(40);
    Settle();
    page.SetRange(1, 10, 1, 10);  // away from the block the current cell gives
    grid->Invalidate();
    Settle();
    const QImage framed = grid->Picture().copy();
    const Types::TRect R = BlockRect();
    // The frame and its handle are drawn: the corner's pixels differ from a plain cell's.
    EXPECT_NE(framed.pixel(R.Right, R.Bottom) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_NE(framed.pixel(R.Left, (R.Top + R.Bottom) / 2) & 0xFFFFFF, 0xFFFFFFu);

    // Repaints hide the frame before and show it after: the same picture.
    for (int i = 0; i < 3; ++i) {
        grid->InvalidateRect({R.Left + 3, R.Top - 4, R.Right + 20, R.Bottom + 4});
        Settle();
        EXPECT_EQ(grid->Picture(), framed) << "repaint " << i;
    }
    // Hiding leaves the plain grid, showing again the same frame.
    page.SelectCursor()->hide();
    const QImage plain = grid->Picture().copy();
    grid->Invalidate();
    page.SetRange(-1, -1, -1, -1);
    Settle();
    EXPECT_EQ(grid->Picture(), plain);
    page.SetRange(1, 10, 1, 10);
    grid->Invalidate();
    Settle();
    EXPECT_EQ(grid->Picture(), framed);

    // Scrolled down and back: no frame pieces left behind.
    const int top = grid->TopRow();
    grid->SetTopRow(top + 3);
    Settle();
    ASSERT_EQ(grid->TopRow(), top + 3);
    grid->SetTopRow(top);
    Settle();
    EXPECT_EQ(grid->Picture(), framed);
    TestEnv::SaveScreenshot(host.get(), "grid-range-frame");

    // While dragging the handle the dotted target shows; the release hides it.
    prompt->PushAnswer(IDNO);
    QTest::mousePress(grid, Qt::LeftButton, Qt::NoModifier, QPoint(R.Right, R.Bottom));
    const QPoint to = CellCenter(1, 13);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), grid->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(grid, &move);
    QTest::qWait(30);
    EXPECT_TRUE(page.ExtendCursor()->disp);
    EXPECT_NE(grid->Picture(), framed);
    TestEnv::SaveScreenshot(host.get(), "grid-range-fill-target");
    QTest::mouseRelease(grid, Qt::LeftButton, Qt::NoModifier, to);
    QTest::qWait(30);
    Settle();
    EXPECT_FALSE(page.ExtendCursor()->disp);
    EXPECT_EQ(grid->Picture(), framed);
}

TEST_F(GridRange, TheCursorShowsWhatAPressWouldDo)
{
    Show(6);
    page.SetRange(1, 2, 2, 3);
    const Types::TRect R = BlockRect();
    struct Case {
        const char* name;
        QPoint at;
        TCursor cursor;
    };
    const std::vector<Case> cases = {
        {"the handle", {R.Right, R.Bottom}, TGridTable::crExtendCell},
        {"the frame", {R.Left + 10, R.Top}, TGridTable::crMoveCell},
        {"inside", {R.Left + 10, R.Top + 8}, TGridTable::crSelectCell},
        {"another cell", CellCenter(3, 5), TGridTable::crSelectCell},
        {"the numbering column", CellCenter(0, 5), crDefault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMouseEvent move(QEvent::MouseMove, QPointF(c.at), grid->mapToGlobal(QPointF(c.at)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(grid, &move);
        EXPECT_EQ(grid->Cursor(), c.cursor);
    }
    // The three are drawn and registered under their numbers.
    for (TCursor id : {TGridTable::crSelectCell, TGridTable::crExtendCell, TGridTable::crMoveCell}) {
        const QCursor cur = Screen().Cursors(id);
        EXPECT_FALSE(cur.pixmap().isNull()) << id;
        EXPECT_EQ(cur.pixmap().size(), QSize(32, 32));
    }
}

TEST_F(GridRange, DraggingPastAnEdgeScrollsOnTheTimer)
{
    NumberRows(40);
    ASSERT_NE(page.Timer(), nullptr);
    const int top = grid->TopRow();
    QTest::mousePress(grid, Qt::LeftButton, Qt::NoModifier, CellCenter(1, top + 2));
    ASSERT_EQ(page.MouseType(), mcrSelectCell);
    auto move = [&](QPoint to, Qt::MouseButtons held) {
        QMouseEvent e(QEvent::MouseMove, QPointF(to), grid->mapToGlobal(QPointF(to)), Qt::NoButton, held,
                      Qt::NoModifier);
        QApplication::sendEvent(grid, &e);
    };
    struct Case {
        const char* name;
        QPoint at;
        int dir;
    };
    const QPoint inside = CellCenter(1, top + 3);
    const std::vector<Case> cases = {
        {"below", {inside.x(), grid->ClientHeight() + 10}, 2},
        {"above the title", {inside.x(), -3}, 1},
        {"right", {grid->ClientWidth() + 10, inside.y()}, 4},
        {"inside", inside, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page.Timer()->SetEnabled(false);
        move(c.at, Qt::LeftButton);
        EXPECT_EQ(page.AutoScrollDir(), c.dir);
        EXPECT_EQ(page.Timer()->Enabled(), c.dir != 0);
    }
    // Held below the grid: the first tick is skipped, then one row per tick.
    move({inside.x(), grid->ClientHeight() + 10}, Qt::LeftButton);
    EXPECT_EQ(page.Timer()->Tag, 1);
    page.Timer()->Tick();
    EXPECT_EQ(grid->TopRow(), top);
    page.Timer()->Tick();
    page.Timer()->Tick();
    EXPECT_EQ(grid->TopRow(), top + 2);
    page.Timer()->SetEnabled(false);  // no more ticks of its own while the pictures are compared
    Settle();
    // No frame pieces were left behind by the scroll: a full repaint gives the
    // same pixels along the block's side edges (the cell texts show the grid's
    // own selection, which is not the frame's business).
    const QImage scrolled = grid->Picture().copy();
    grid->Invalidate();
    Settle();
    const QImage repainted = grid->Picture();
    const Types::TRect B = page.RangeToRect(1, top + 2, 1, top + 3);
    int differing = 0;
    for (int x : {B.Left - 2, B.Left - 1, B.Left, B.Right - 1, B.Right, B.Right + 1})
        for (int y = 0; y < scrolled.height(); ++y)
            differing += scrolled.pixel(x, y) != repainted.pixel(x, y);
    EXPECT_EQ(differing, 0);
    QTest::mouseRelease(grid, Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_EQ(page.AutoScrollDir(), 0);
    page.Timer()->SetEnabled(true);
    page.Timer()->Tag = 0;
    page.Timer()->Tick();
    EXPECT_FALSE(page.Timer()->Enabled());
    TestEnv::SaveScreenshot(host.get(), "grid-range-autoscrolled");
}

TEST_F(GridRange, AButtonLiftedOutsideEndsTheDrag)
{
    NumberRows(8);
    page.SetRange(1, 2, 1, 3);
    const Types::TRect R = BlockRect();
    QTest::mousePress(grid, Qt::LeftButton, Qt::NoModifier, QPoint(R.Right, R.Bottom));
    ASSERT_EQ(page.MouseType(), mcrExtendCell);
    // The release happened elsewhere: the next move over the cells comes without the button.
    const QPoint at = CellCenter(1, 6);
    QMouseEvent move(QEvent::MouseMove, QPointF(at), grid->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(grid, &move);
    EXPECT_EQ(page.MouseType(), mcrDefault);
    EXPECT_FALSE(page.ExtendCursor()->disp);
    EXPECT_EQ(grid->Cursor(), TGridTable::crSelectCell);
    // A later release there fills nothing and asks nothing.
    QTest::mouseRelease(grid, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_TRUE(prompt->Calls().empty());
    EXPECT_EQ(Cell(6, 1), QStringLiteral("6"));
}

TEST_F(GridRange, ThePickButtonShowsTheDefaultCursor)
{
    Show(4);
    QToolButton* pick = page.PickButton();
    ASSERT_NE(pick, nullptr);
    grid->SetCursor(TGridTable::crMoveCell);
    QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), pick->mapToGlobal(QPointF(3, 3)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(pick, &move);
    EXPECT_EQ(grid->Cursor(), crDefault);
}

TEST_F(GridRange, ARightClickWithoutAPageMenuMovesTheCell)
{
    Show(5);
    page.SetPopupMenu(nullptr);
    page.SetRange(1, 1, 2, 3);
    QTest::mouseClick(grid, Qt::RightButton, Qt::NoModifier, CellCenter(2, 2));
    QTest::qWait(30);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    // Without a menu to keep it for, the press goes to the page as any other.
    EXPECT_EQ(grid->Row(), 2);
    EXPECT_EQ(grid->Col(), 2);
    EXPECT_EQ(page.MouseRange1(), (Types::TRect{2, 2, 2, 2}));
}

TEST_F(GridRange, ABlockPartlyScrolledOutIsFramedAlongTheVisibleEdge)
{
    NumberRows(40);
    page.SetRange(1, 3, 2, 12);
    grid->SetTopRow(8);
    Settle();
    ASSERT_EQ(grid->TopRow(), 8);
    const Types::TRect r = page.RangeToRect(1, 3, 2, 12);
    EXPECT_EQ(r.Top, grid->CellRect(1, 8).Top);
    EXPECT_EQ(r.Bottom, grid->CellRect(2, 12).Bottom);
    TDrawCursor* frame = page.SelectCursor();
    ASSERT_TRUE(frame->disp);
    EXPECT_EQ(frame->oy, r.Top - 1);
    EXPECT_EQ(frame->oy1, r.Bottom + 1);
    // Also past the bottom: the frame ends at the last shown row.
    page.SetRange(1, 3, 2, 39);
    grid->Invalidate();
    Settle();
    const int last = grid->TopRow() + grid->VisibleRowCount() - 1;
    EXPECT_EQ(frame->oy1, grid->CellRect(2, last).Bottom + 1);
    // The frame's top edge is drawn on the first shown row, and a repaint leaves the same picture.
    const QImage framed = grid->Picture().copy();
    EXPECT_NE(framed.pixel((r.Left + r.Right) / 2, r.Top) & 0xFFFFFF, 0xFFFFFFu);
    grid->Invalidate();
    Settle();
    EXPECT_EQ(grid->Picture(), framed);
    TestEnv::SaveScreenshot(host.get(), "grid-range-partly-scrolled");
}
