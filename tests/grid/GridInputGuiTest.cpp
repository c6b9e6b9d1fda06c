// The draw grid under Xvfb driven by explicit mouse and key events: sizing,
// selecting, the first click after focus, double-click editing, the Tab cycle,
// the fixed-edit mode, leaving the grid, XOR guides; the in-place editor's key
// tables and read-only mode; the private messages, also from another process.
#include "TestEnv.h"
#include "TestGrid.h"

#include <QClipboard>
#include <QDialog>
#include <QPushButton>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <gtest/gtest.h>

#include <map>

using Types::TRect;

namespace {

// A draw grid over a map of cell texts, with an optional length limit.
class TTextGrid : public TDrawGrid {
public:
    // Installs handlers that draw, read and store through Text and Cells. A test may replace one;
    // DrawGridSetters does so with OnDrawCell to record states, and then no texts are drawn.
    explicit TTextGrid(QWidget* parent) : TDrawGrid(parent)
    {
        OnDrawCell = [this](TDrawGrid*, int c, int r, const TRect& rect, TGridDrawState) {
            // A clear brush draws the text without filling behind it; the solid style is put back
            // so that later drawing on this canvas fills again.
            Canvas().Brush().Style = bsClear;
            Canvas().TextRect(rect, rect.Left + 2, rect.Top + 2, Text(c, r));
            Canvas().Brush().Style = bsSolid;
        };
        OnGetEditText = [this](TDrawGrid*, int c, int r, QString& v) { v = Text(c, r); };
        OnSetEditText = [this](TDrawGrid*, int c, int r, const QString& v) { Cells[{c, r}] = v; };
    }
    // A cell without an entry reads as its own coordinates, so cell (1, 1) gives "1,1". Looking up
    // with find instead of [] keeps reading from adding entries.
    QString Text(int c, int r) const
    {
        const auto it = Cells.find({c, r});
        return it == Cells.end() ? QStringLiteral("%1,%2").arg(c).arg(r) : it->second;
    }
    std::map<std::pair<int, int>, QString> Cells;
    // Handed to the grid by EditLengthLimit. ReadOnlyAtLimitMinusOne sets -1 to get an editor that
    // opens but changes nothing.
    int Limit = 0;
    using TCustomGrid::CellDisplayText;
    using TCustomGrid::HitTestSizing;

protected:
    int EditLengthLimit() override { return Limit; }
};

// A window with a grid and a line edit that can take the focus from it. Both are children of
// Window and die with it. The helpers send events straight to a widget and then call Settle, so a
// test can check state and pixels at once.
struct TInputWindow {
    QWidget Window;
    QLineEdit* Other;
    TTextGrid* Grid;

    // The arguments size the grid; the window adds 20 and 50 around it, so 400 by 200 gives a
    // window of 420 by 250. The grid has been given the focus when a test starts.
    TInputWindow(int w = 400, int h = 200)
    {
        Other = new QLineEdit(&Window);
        Other->setGeometry(10, 10, 100, 24);
        Grid = new TTextGrid(&Window);
        Grid->setGeometry(10, 40, w, h);
        Window.resize(w + 20, h + 50);
        Window.show();
        Window.activateWindow();
        // Gives the window time to become active before the grid asks for the focus.
        QTest::qWait(50);
        Grid->setFocus();
        Settle();
    }
    // The first pass delivers queued events, which may ask for repaints; the grid then paints, and
    // the second pass handles what that has posted.
    void Settle()
    {
        QApplication::processEvents();
        Grid->PaintPending();
        QApplication::processEvents();
    }
    // The event goes to the grid without moving the real pointer. Positions are in the grid's own
    // coordinates.
    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // A move reports the given button as held, so by default it looks like a left drag. Pass
        // Qt::NoButton for a move with nothing held.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent e(type, QPointF(at), Grid->mapToGlobal(QPointF(at)), type == QEvent::MouseMove ? Qt::NoButton : button,
                      held, mods);
        e.setTimestamp(++Time * 1000);  // far apart: no press turns into a double click
        QApplication::sendEvent(Grid, &e);
        Settle();
    }
    void Click(QPoint at, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, mods);
        Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, mods);
    }
    // Sends the sequence Qt gives for a real double click: press, release, double click in place
    // of the second press, release. Events sent directly are not combined into one by Qt.
    void DoubleClick(QPoint at)
    {
        Click(at);
        Mouse(QEvent::MouseButtonDblClick, at);
        Mouse(QEvent::MouseButtonRelease, at);
    }
    // The text is what a typed character would insert; keys such as the arrows leave it empty. The
    // release goes to the same widget even if the press moved the focus, so that widget must
    // outlive the press.
    void Key(QWidget* to, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = QString())
    {
        QKeyEvent press(QEvent::KeyPress, key, mods, text);
        QApplication::sendEvent(to, &press);
        QKeyEvent release(QEvent::KeyRelease, key, mods, text);
        QApplication::sendEvent(to, &release);
        Settle();
    }
    // Depends on the current scroll position and column widths, so ask again after changing
    // either.
    QPoint CellCenter(int c, int r) { return Grid->CellRect(c, r).ToQRect().center(); }
    bool EditorShown() const { return Grid->InplaceEditor() && Grid->InplaceEditor()->isVisible(); }
    int Time = 1;
};

// Works on a copy and can add options but not remove them. Tests that need an option gone start
// from a fresh TGridOptions set.
TGridOptions With(TGridOptions o, std::initializer_list<TGridOption> add)
{
    for (TGridOption a : add)
        o += a;
    return o;
}

}  // namespace

TEST(GridMouse, SizingZoneAndTinyWidths)
{
    TInputWindow w;
    TTextGrid& g = *w.Grid;
    // Column 0 covers x = 0 to 63 with its line at 64, and column 1 covers 65 to 128, which puts
    // its line at 129.
    g.SetOptions(With(g.Options(), {goColSizing}));
    // Column 1's right line is at x = 129: presses from 126 to 133 start sizing.
    for (int x = 120; x <= 140; ++x)
        EXPECT_EQ(g.IsOnSizingLine(x, 10), x >= 126 && x <= 133) << x;
    EXPECT_FALSE(g.IsOnSizingLine(129, 40));  // only inside the fixed rows
    w.Mouse(QEvent::MouseMove, {130, 10});
    EXPECT_EQ(g.cursor().shape(), CursorOf(crHSplit).shape());
    w.Mouse(QEvent::MouseMove, {100, 10});
    EXPECT_EQ(g.cursor().shape(), Qt::ArrowCursor);
    // A deep copy keeps these pixels when the grid paints again.
    const QImage before = g.Picture().copy();
    w.Mouse(QEvent::MouseButtonPress, {131, 10});
    EXPECT_EQ(g.GridState(), gsColSizing);
    EXPECT_FALSE(DiffRegion(before, g.Picture()).isEmpty());  // the guide shows
    w.Mouse(QEvent::MouseMove, {66, 10});
    w.Mouse(QEvent::MouseButtonRelease, {66, 10});
    EXPECT_EQ(g.GetColWidths(1), 64);  // a width of 1 is refused
    EXPECT_EQ(g.GridState(), gsNormal);
    // Column 1 starts at x = 65, so dropping its line at 160 makes it 160 - 65 = 95 wide.
    w.Mouse(QEvent::MouseButtonPress, {129, 10});
    w.Mouse(QEvent::MouseMove, {160, 10});
    w.Mouse(QEvent::MouseButtonRelease, {160, 10});
    EXPECT_EQ(g.GetColWidths(1), 95);
    TestEnv::SaveScreenshot(&w.Window, "grid-input-sized");
}

// An XOR guide is removed by drawing it a second time. If a repaint wiped the guide without
// restoring it, that second drawing would leave a line behind and DiffRegion would not be empty.
TEST(GridMouse, GuidesErasedLeaveTheImageIdenticalAlsoAcrossARepaint)
{
    TInputWindow w;
    TTextGrid& g = *w.Grid;
    g.SetOptions(With(g.Options(), {goColSizing, goRowSizing, goColMoving}));
    w.Settle();
    const QImage before = g.Picture().copy();
    w.Mouse(QEvent::MouseButtonPress, {129, 10});
    w.Mouse(QEvent::MouseMove, {150, 10});
    TestEnv::SaveScreenshot(&w.Window, "grid-input-sizing-guide");
    g.Invalidate();
    w.Settle();  // a paint while the guide shows draws it again
    // Going back to the starting point keeps the width at 64, so the two pictures can be compared.
    w.Mouse(QEvent::MouseMove, {129, 10});
    w.Mouse(QEvent::MouseButtonRelease, {129, 10});
    EXPECT_EQ(g.GetColWidths(1), 64);
    EXPECT_TRUE(DiffRegion(before, g.Picture()).isEmpty());
    // A column move guide, cancelled.
    w.Mouse(QEvent::MouseButtonPress, {170, 10});
    // x = 170 is inside column 2, which covers 130 to 193, and away from the sizing zones at both
    // its lines, so the press starts a move and not a sizing.
    ASSERT_EQ(g.GridState(), gsColMoving);
    w.Mouse(QEvent::MouseMove, {300, 10});
    g.Invalidate();
    w.Settle();
    // Cancelling comes before the release, so the guide has to vanish without a drop to end the
    // move.
    g.CancelTracking();
    EXPECT_TRUE(DiffRegion(before, g.Picture()).isEmpty());
    w.Mouse(QEvent::MouseButtonRelease, {300, 10});
}

TEST(GridMouse, ColumnMoveByDragKeepsTheLogicalColumnCurrent)
{
    TInputWindow w;
    TTextGrid& g = *w.Grid;
    g.SetOptions(With(g.Options(), {goColMoving}));
    int from = -1, to = -1;
    g.OnColumnMoved = [&](TDrawGrid*, int f, int t) { from = f, to = t; };
    g.SetCol(1);
    w.Mouse(QEvent::MouseButtonPress, w.CellCenter(1, 0));
    // Below the header the move follows the mouse; in it, the timer does.
    w.Mouse(QEvent::MouseMove, w.CellCenter(2, 1));
    // The sent events leave the real pointer where it was, and a tick carries no position, so the
    // pointer itself is put over column 3.
    QCursor::setPos(g.mapToGlobal(w.CellCenter(3, 0)));
    // Ticking by hand avoids waiting for the timer's interval.
    g.AutoScrollTimer().Tick();
    w.Mouse(QEvent::MouseButtonRelease, w.CellCenter(3, 0));
    EXPECT_EQ(from, 1);
    EXPECT_EQ(to, 3);
    EXPECT_EQ(g.Col(), 3);
}

TEST(GridMouse, FirstClickAfterFocusOpensNoEditorAndDblClickEdit)
{
    TInputWindow w;
    TTextGrid& g = *w.Grid;
    g.SetOptions(With(g.Options(), {goEditing}));
    // The window starts with the focus in the grid; it has to leave first for the next click to be
    // the one that brings it back.
    w.Other->setFocus();
    w.Settle();
    ASSERT_FALSE(g.OwnsFocus());
    w.Click(w.CellCenter(1, 1));  // the current cell, but the first click
    EXPECT_TRUE(g.OwnsFocus());
    EXPECT_FALSE(w.EditorShown());
    w.Click(w.CellCenter(1, 1));
    EXPECT_TRUE(w.EditorShown());
    EXPECT_EQ(g.InplaceEditor()->Text(), "1,1");
    TestEnv::SaveScreenshot(&w.Window, "grid-input-editor");

    w.Click(w.CellCenter(2, 2));  // a press closes the editor and moves
    EXPECT_FALSE(w.EditorShown());
    g.SetDblClickEdit(true);
    g.SetEditorMode(false);
    // The cell is already current and the grid has the focus, which opened the editor above; with
    // double-click editing a single click no longer does.
    w.Click(w.CellCenter(2, 2));
    EXPECT_FALSE(w.EditorShown());
    int dbl = 0;
    g.OnDblClick = [&](TCustomGrid*) { ++dbl; };
    w.DoubleClick(w.CellCenter(2, 2));
    EXPECT_TRUE(w.EditorShown());
    // DoubleClick begins with a plain click, so a count of 1 shows that this click did not raise
    // the event too.
    EXPECT_EQ(dbl, 1);
}

TEST(GridMouse, MouseLeftDownHandleSuppressesSelectionAndMouseDown)
{
    TInputWindow w;
    TTextGrid& g = *w.Grid;
    int downs = 0;
    bool take = true;
    // The handler answers through the reference; flipping take later switches the same handler
    // from swallowing the press to letting it through.
    g.OnMouseLeftDown = [&](TCustomGrid*, TMouseButton, TShiftState, int, int, bool& handle) { handle = take; };
    g.OnMouseDown = [&](TCustomGrid*, TMouseButton, TShiftState, int, int) { ++downs; };
    w.Click(w.CellCenter(3, 3));
    EXPECT_EQ(g.Col(), 1);
    EXPECT_EQ(g.Row(), 1);
    EXPECT_EQ(downs, 0);
    take = false;
    w.Click(w.CellCenter(3, 3));
    EXPECT_EQ(g.Col(), 3);
    EXPECT_EQ(downs, 1);
    // Shift extends the selection while selecting.
    w.Click(w.CellCenter(4, 4), Qt::ShiftModifier);
    // The block is given as left, top, right, bottom. Its anchor is cell (3, 3), left current by
    // the plain click before.
    EXPECT_EQ(g.Selection(), (TGridRect{3, 3, 4, 4}));
}

TEST(GridKeys, RowSelectTabCycleAndFixedEdit)
{
    TInputWindow w(520, 220);
    TTextGrid& g = *w.Grid;
    g.SetOptions(With(g.Options(), {goRowSelect}));
    // With whole rows selected, Left and Right step between rows, and End goes to the last one,
    // row 4 of 0 to 4.
    w.Key(&g, Qt::Key_Right);
    EXPECT_EQ(g.Row(), 2);
    w.Key(&g, Qt::Key_Left);
    EXPECT_EQ(g.Row(), 1);
    w.Key(&g, Qt::Key_End);
    EXPECT_EQ(g.Row(), 4);

    // Starts from a fresh set because goRowSelect must go and With cannot take it out.
    g.SetOptions(With(TGridOptions{goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine}, {goTabs}));
    g.SetCol(1);
    g.SetRow(1);
    // Cell (1, 1) is the first that can be reached, so stepping back wraps to the last, (4, 4),
    // and the next Tab wraps forward again.
    w.Key(&g, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(g.Col(), 4);
    EXPECT_EQ(g.Row(), 4);
    EXPECT_TRUE(g.hasFocus());  // Tab stays in the grid
    w.Key(&g, Qt::Key_Tab);
    EXPECT_EQ(g.Col(), 1);
    EXPECT_EQ(g.Row(), 1);
    // With column 2 skipped, Tab from column 1 lands on column 3.
    g.SetTabStops(2, false);
    w.Key(&g, Qt::Key_Tab);
    EXPECT_EQ(g.Col(), 3);

    // Three columns are fixed but one is shown gray. Fixed editing lets the arrow keys enter the
    // others, although Home still goes to column 3, the first one that is not fixed.
    g.SetColCount(7);
    g.SetFixedCols(3);
    g.SetShowGrayCols(1);
    g.SetShowFixedEdit(true);
    g.SetOptions(With(g.Options(), {goColSizing}));
    w.Settle();
    w.Key(&g, Qt::Key_Home);
    EXPECT_EQ(g.Col(), 3);
    w.Key(&g, Qt::Key_Left);
    w.Key(&g, Qt::Key_Left);
    // Column 3 goes to 2, then 1; this third press must change nothing, as column 0 stays out of
    // reach.
    w.Key(&g, Qt::Key_Left);
    EXPECT_EQ(g.Col(), 1);
    TestEnv::SaveScreenshot(&w.Window, "grid-input-fixed-edit");
    // The borders of the fixed columns 0 to 2 can be dragged.
    for (int c = 0; c < 3; ++c) {
        // Each column takes 64 pixels and a line of 1, which gives 64, 129 and 194.
        const int line = 64 + c * 65;
        EXPECT_TRUE(g.IsOnSizingLine(line, 10)) << c;
    }
    w.Mouse(QEvent::MouseButtonPress, {64, 10});
    w.Mouse(QEvent::MouseMove, {80, 10});
    w.Mouse(QEvent::MouseButtonRelease, {80, 10});
    EXPECT_EQ(g.GetColWidths(0), 80);
}

// OnBeforeExit can refuse the end of editing when the focus leaves. The focus does go to the other
// field, but edit mode stays on and OnExit is not raised until a later departure is allowed.
TEST(GridKeys, BeforeExitKeepsEditModeWithoutExit)
{
    TInputWindow w;
    TTextGrid& g = *w.Grid;
    g.SetOptions(With(g.Options(), {goEditing}));
    int exits = 0;
    bool allow = false;
    g.OnExit = [&](TCustomGrid*) { ++exits; };
    g.OnBeforeExit = [&](TCustomGrid*, bool& can) { can = allow; };
    g.SetEditorMode(true);
    w.Settle();
    ASSERT_TRUE(w.EditorShown());
    w.Other->setFocus();
    w.Settle();
    EXPECT_TRUE(g.EditorMode());
    EXPECT_EQ(exits, 0);
    allow = true;
    // The question is put when the focus leaves, so the grid needs it back before it can be asked
    // again.
    g.setFocus();
    w.Settle();
    w.Other->setFocus();
    w.Settle();
    EXPECT_FALSE(g.EditorMode());
    EXPECT_EQ(exits, 1);
}

// ---------------------------------------------------------------- the editor

TEST(GridEditor, TypingOpensItLinesAndAltEnter)
{
    TInputWindow w;
    TTextGrid& g = *w.Grid;
    g.SetOptions(With(g.Options(), {goEditing}));
    // A text already in the cell shows that the first typed character replaces the content and is
    // not appended.
    g.Cells[{1, 2}] = QStringLiteral("old");
    g.SetRow(2);
    w.Key(&g, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    ASSERT_TRUE(w.EditorShown());
    EXPECT_EQ(g.InplaceEditor()->Text(), "x");
    EXPECT_EQ(g.Text(1, 2), "x");  // stored at once

    TInplaceEdit* e = g.InplaceEditor();
    // Alt+Enter breaks the line inside the cell instead of closing the editor. The stored text has
    // "\r\n" at the break.
    w.Key(e, Qt::Key_Return, Qt::AltModifier);
    w.Key(e, Qt::Key_Y, Qt::NoModifier, QStringLiteral("y"));
    EXPECT_TRUE(w.EditorShown());
    EXPECT_EQ(g.Text(1, 2), "x\r\ny");
    // Up moves within the text first, then leaves it.
    w.Key(e, Qt::Key_Up);
    EXPECT_EQ(g.Row(), 2);
    EXPECT_EQ(e->textCursor().block().blockNumber(), 0);
    w.Key(e, Qt::Key_Up);
    EXPECT_EQ(g.Row(), 1);
    w.Key(&g, Qt::Key_Down);
    EXPECT_EQ(g.Row(), 2);
    // Down leaves only from the last line.
    g.SetEditorMode(true);
    w.Settle();
    e = g.InplaceEditor();
    QTextCursor c = e->textCursor();
    // From the start of a two-line text the first Down reaches the last line, and the second goes
    // on to row 3.
    c.movePosition(QTextCursor::Start);
    e->setTextCursor(c);
    w.Key(e, Qt::Key_Down);
    EXPECT_EQ(g.Row(), 2);
    w.Key(e, Qt::Key_Down);
    EXPECT_EQ(g.Row(), 3);
}

TEST(GridEditor, ReadOnlyAtLimitMinusOne)
{
    TInputWindow w;
    TTextGrid& g = *w.Grid;
    // Set before editing is switched on, so the editor opens with the limit in force.
    g.Limit = -1;
    g.SetOptions(With(g.Options(), {goEditing}));
    g.SetEditorMode(true);
    w.Settle();
    TInplaceEdit* e = g.InplaceEditor();
    ASSERT_TRUE(w.EditorShown());
    EXPECT_FALSE(g.CanEditModify());
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    // With everything selected, a single key or cut that got through would visibly change the
    // whole text.
    e->selectAll();
    w.Key(e, Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"));
    w.Key(e, Qt::Key_Delete);
    w.Key(e, Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"));
    w.Key(e, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    w.Key(e, Qt::Key_X, Qt::ControlModifier, QStringLiteral("\x18"));
    w.Key(e, Qt::Key_Insert, Qt::ShiftModifier);
    // Direct calls do not pass through the key handling, so the refusal has to hold in the editing
    // functions as well.
    e->paste();
    e->cut();
    EXPECT_EQ(e->Text(), "1,1");
    EXPECT_EQ(g.Text(1, 1), "1,1");
    // The context menu offers no change.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), e->mapToGlobal(QPoint(5, 5)));
    // A text edit receives its mouse and context events through the viewport, so the event goes
    // there.
    QApplication::sendEvent(e->viewport(), &menu);
    // The menu is a window of its own and is looked up among the visible top-level widgets. That
    // works because sendEvent returns while the menu is still open.
    QMenu* shown = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<QMenu*>(top); m && m->isVisible())
            shown = m;
    ASSERT_TRUE(shown);
    for (QAction* a : shown->actions())
        if (a->objectName() == "edit-paste" || a->objectName() == "edit-cut" || a->objectName() == "edit-delete")
            EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    // An open popup would go on taking input from what runs next.
    shown->close();
}

TEST(GridEditor, FollowsScrollingAndHidesWhenItsCellLeaves)
{
    TInputWindow w(300, 150);
    TTextGrid& g = *w.Grid;
    g.SetColCount(20);
    g.SetRowCount(20);
    g.SetOptions(With(g.Options(), {goEditing}));
    g.SetCol(3);
    g.SetRow(2);
    g.SetEditorMode(true);
    w.Settle();
    TInplaceEdit* e = g.InplaceEditor();
    ASSERT_TRUE(w.EditorShown());
    EXPECT_TRUE(e->PosEqual(g.CellRect(3, 2)));
    g.SetLeftCol(2);
    w.Settle();
    EXPECT_TRUE(w.EditorShown());
    EXPECT_TRUE(e->PosEqual(g.CellRect(3, 2)));
    // Column 0 and its line take 0 to 64, column 2 is now first and takes 65 to 129 with its line,
    // so column 3 starts at 130.
    EXPECT_EQ(e->geometry().left(), 130);
    // Row 2 is now above the first shown row. The editor hides, but edit mode stays on, so being
    // hidden does not mean that editing has ended.
    g.SetTopRow(5);
    w.Settle();
    EXPECT_FALSE(w.EditorShown());
    EXPECT_TRUE(g.EditorMode());
}

// ---------------------------------------------------------------- private messages and setters

TEST(GridMessages, TextsSizesAndCurrent)
{
    TInputWindow w;
    TTextGrid& g = *w.Grid;
    const HWND h = g.MessageWindow().Handle();
    g.SetRowCount(70000);
    const LRESULT size = SendMessage(h, GM_GETSIZE, 0, 0);
    EXPECT_EQ(size & 0xFFFF, 5);
    // Each count gets 16 bits, so 70000 rows arrive as 70000 - 65536 = 4464.
    EXPECT_EQ((size >> 16) & 0xFFFF, 4464);
    g.SetWindowText(QString(2000, QLatin1Char('a')));
    // The column is in the low word and the row in the high word, here column 2, row 3. The text
    // travels as the window text, and 1024 of its 2000 characters reach the cell.
    EXPECT_EQ(SendMessage(h, GM_SETCELLTEXT, 2 | 3 << 16, 0), 1);
    EXPECT_EQ(g.Text(2, 3).size(), 1024);
    EXPECT_EQ(SendMessage(h, GM_GETEDITTEXT, 2 | 3 << 16, 0), 1024);
    g.Cells[{4, 1}] = QStringLiteral("shown");
    // The result is the length, 5 for "shown"; the text itself is left in the window text.
    EXPECT_EQ(SendMessage(h, GM_GETDISPLAYTEXT, 4 | 1 << 16, 0), 5);
    EXPECT_EQ(g.WindowText(), "shown");  // no OnGetDisplayText: the edit text
    // The row needs the unsigned suffix: 40000 shifted by 16 is 2621440000, more than a signed
    // 32-bit int can hold.
    SendMessage(h, GM_SELECTCELL, 3 | 40000u << 16, 0);
    EXPECT_EQ(g.Col(), 3);
    EXPECT_EQ(g.Row(), 40000);
    const LRESULT cur = SendMessage(h, GM_GETCURRENT, 0, 0);
    EXPECT_LT(cur, 0);  // row 40000 sets the sign bit
    // The cast to int32_t repeats the sign extension: 40000 is above 32767, so the packed value is
    // negative as 32 bits.
    EXPECT_EQ(cur, LRESULT(int32_t(3u | 40000u << 16)));
}

TEST(GridMessages, AnswerASecondProcess)
{
    TInputWindow w;
    TTextGrid& g = *w.Grid;
    g.SetRowCount(70000);
    const HWND h = g.MessageWindow().Handle();
    // Runs the helper program, which sends one message to the window and prints the answer. Output
    // that is not a number reads as 0.
    auto peer = [&](uint32_t msg, WPARAM wp) {
        QProcess p;
        p.start(QStringLiteral(WINDOW_PEER), {QStringLiteral("send"), QString::number(h), QString::number(msg),
                                               QString::number(wp), QStringLiteral("0")});
        // The peer waits for an answer from this process, so events must be handled meanwhile; one
        // long blocking wait would leave both waiting for each other.
        while (!p.waitForFinished(10))
            QApplication::processEvents();
        return p.readAllStandardOutput().trimmed().toLongLong();
    };
    EXPECT_EQ((peer(GM_GETSIZE, 0) >> 16) & 0xFFFF, 4464);
    peer(GM_SELECTCELL, 2 | 3 << 16);
    EXPECT_EQ(g.Col(), 2);
    EXPECT_EQ(g.Row(), 3);
    EXPECT_EQ(peer(GM_GETCURRENT, 0), 2 | 3 << 16);
}

TEST(DrawGridSetters, Table)
{
    TInputWindow w;
    TTextGrid& g = *w.Grid;
    // A count of 0 is raised to 1, and with a single column none can stay fixed.
    g.SetColCount(0);
    EXPECT_EQ(g.ColCount(), 1);
    EXPECT_EQ(g.FixedCols(), 0);
    g.SetColCount(5);
    g.SetRowCount(8);
    g.SetFixedRows(3);
    EXPECT_EQ(g.ShowGrayRows(), 3);
    // The gray count followed the fixed rows to 3. Lowering it to 1 leaves row 0 alone drawn as
    // fixed.
    g.SetShowGrayRows(1);
    w.Settle();
    g.Invalidate();
    std::map<int, TGridDrawState> states;
    g.OnDrawCell = [&](TDrawGrid*, int c, int r, const TRect&, TGridDrawState s) {
        // Column 2 is not a fixed column, so gdFixed can come from the row alone.
        if (c == 2)
            states[r] = s;
    };
    w.Settle();
    EXPECT_TRUE(states[0] & gdFixed);
    EXPECT_FALSE(states[1] & gdFixed);
    EXPECT_FALSE(states[2] & gdFixed);
    g.SetFixedCols(2);
    // A gray count above the number of fixed columns is cut down to it, here from 5 to 2.
    g.SetShowGrayCols(5);
    EXPECT_EQ(g.ShowGrayCols(), 2);
    EXPECT_TRUE(g.ShowFixedCols());
    // The two options exclude each other, and row selection wins.
    g.SetOptions(With(g.Options(), {goRowSelect, goAlwaysShowEditor}));
    EXPECT_TRUE(g.Options().Contains(goRowSelect));
    EXPECT_FALSE(g.Options().Contains(goAlwaysShowEditor));
    g.SetOptions(With(TGridOptions{goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine}, {goEditing}));
    g.SetEditorMode(true);
    w.Settle();
    ASSERT_TRUE(w.EditorShown());
    // Forbidding changes in mid-edit closes the editor, ends edit mode and also removes goEditing
    // from the options.
    g.SetCanModify(false);
    EXPECT_FALSE(w.EditorShown());
    EXPECT_FALSE(g.EditorMode());
    EXPECT_FALSE(g.Options().Contains(goEditing));
    // Sets one column apart first, to show that a new default width overrides individual widths
    // too.
    g.SetColWidths(1, 30);
    g.SetDefaultColWidth(80);
    for (int c = 0; c < g.ColCount(); ++c)
        EXPECT_EQ(g.GetColWidths(c), 80);
    g.Cells[{1, 1}] = QStringLiteral("edit");
    EXPECT_EQ(g.CellDisplayText(1, 1), "edit");
}

// A dialog's default button is clicked by a Return that the focused widget leaves unhandled. The
// grid and its editor must both consume the key: the first Return opens the editor, the second
// closes it, and the button is not clicked.
TEST(GridKeys, EnterBelongsToTheGridWhileEditing)
{
    QDialog dialog;
    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    ok->setDefault(true);
    ok->setGeometry(10, 10, 80, 24);
    auto* g = new TTextGrid(&dialog);
    g->setGeometry(10, 40, 400, 200);
    int clicked = 0;
    QObject::connect(ok, &QPushButton::clicked, [&] { ++clicked; });
    dialog.show();
    QTest::qWait(50);
    g->setFocus();
    TGridOptions o = g->Options();
    o += goEditing;
    g->SetOptions(o);
    QTest::keyClick(g, Qt::Key_Return);
    EXPECT_EQ(clicked, 0);
    EXPECT_TRUE(g->EditorMode());
    ASSERT_TRUE(g->InplaceEditor() && g->InplaceEditor()->isVisible());
    QTest::keyClick(g->InplaceEditor(), Qt::Key_Return);
    EXPECT_EQ(clicked, 0);
    EXPECT_FALSE(g->EditorMode());
}
