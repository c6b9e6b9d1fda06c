// The print-table designer in a real window: a grid print table's page in a
// paint box inside a scroll area, driven through its mouse, keys and its own
// operations in the three modes; screenshots of what it draws.
#include "Doc.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "PGridTable.h"
#include "PrinterDevice.h"
#include "StreamUtils.h"
#include "TestGridPage.h"
#include "TestPrintTable.h"

#include <QAction>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

using namespace pcell;

namespace {

// Chinese literals go through fromUtf8, so their bytes in the source are decoded as UTF-8.
QString S(const char* t) { return QString::fromUtf8(t); }

// A window with the page of a new grid print table (built from its grid) in a paint box.
struct TDesigner {
    // Members are destroyed in reverse order, so Table goes first, then Device, then Window with
    // its child widgets, and Doc last. Keep that order: Table has been handed pointers to Doc,
    // Device and the box.
    TDoc Doc;
    QWidget Window;
    // Plain pointers, because Qt owns both widgets: the layout parents Scroll to Window and
    // setWidget parents Box to the scroll area, so Window's destructor deletes them.
    QScrollArea* Scroll;
    TPaintBox* Box;
    std::unique_ptr<TCanvasDevice> Device;
    TP_GridTable Table;

    TDesigner()
    {
        WritePageSettings({S("[PRINTER0]"), S("PaperNum=9")});
        TDataPageBase* grid = TestGrid::NewPage(QStringLiteral("G1"), S("材料表"), 6);
        for (int i = 1; i <= 6; ++i) {
            TestGrid::SetCell(grid, i, 1, S("材料%1").arg(i));
            TestGrid::SetCell(grid, i, 2, QString::number(i));
            TestGrid::SetCell(grid, i, 3, QString::number(10 * i));
        }
        // The grid joins the document before the table is bound to its name G1 and initialised.
        Doc.AddTable(grid);
        Table.SetParentDoc(&Doc);
        Table.SetPrintTable(QStringLiteral("G1"));
        EXPECT_TRUE(Table.Initial());
        Window.resize(900, 700);
        auto* layout = new QVBoxLayout(&Window);
        Scroll = new QScrollArea;
        layout->addWidget(Scroll);
        Box = new TPaintBox;
        Box->resize(820, 1160);
        Scroll->setWidget(Box);
        Window.show();
        // EXPECT is used here because gtest's ASSERT macros contain a return statement, which a
        // constructor does not accept.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&Window, 60000));
        // The device takes the box's size at this moment, so the box has to be resized before.
        // Mind the argument order: the device takes width then height, SetCanvas below takes
        // height then width.
        Device = std::make_unique<TCanvasDevice>(&Box->Canvas(), Box->width(), Box->height());
        Table.SetCanvas(Device.get(), Box->height(), Box->width());
        Table.PageCount = Table.ScanTable();
        Table.SetPaintbox(Box);
        Box->Repaint();
    }
    ~TDesigner()
    {
        // This body runs before any member is destroyed. The box outlives Table, as it dies with
        // Window, so it is detached from the table and loses its paint handler first; a late paint
        // then cannot reach a destroyed table.
        Table.SetPaintbox(nullptr);
        Box->OnPaint = nullptr;
    }

    // Paint-box point of a cell's pixel position.
    QPoint At(TTableCell* c, int dx, int dy) const
    {
        // Adds the page origin, the top of the header cells and the cell's own offset. The cell's
        // position is read at each call, so the same arguments give another point once the cell
        // has moved.
        return QPoint(Table.PageLeft() + c->left + dx, Table.PageTop() + Table.HeaderCellsTop + c->top + dy);
    }
    void Send(QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QMouseEvent e(type, QPointF(p), Box->mapToGlobal(QPointF(p)), button, buttons, mods);
        // The event goes straight to the box, past the window system, so points scrolled out of
        // the 900 × 700 window work as well, and the call returns only when the handlers have run.
        QCoreApplication::sendEvent(Box, &e);
    }
    void Press(QPoint p, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        Send(QEvent::MouseButtonPress, p, b, b, m);
    }
    void Move(QPoint p, Qt::MouseButtons held = Qt::NoButton) { Send(QEvent::MouseMove, p, Qt::NoButton, held); }
    // By Qt's convention the held buttons of a release no longer include the one let go, hence
    // NoButton.
    void Release(QPoint p, Qt::MouseButton b = Qt::LeftButton) { Send(QEvent::MouseButtonRelease, p, b, Qt::NoButton); }
    void Drag(QPoint from, QPoint to)
    {
        // Hovers first, as a real mouse does, then moves twice with the button held, so a handler
        // that added up offsets from the press instead of following the pointer would show a wrong
        // result.
        Move(from);
        Press(from);
        Move((from + to) / 2, Qt::LeftButton);
        Move(to, Qt::LeftButton);
        Release(to);
    }
    void DoubleClick(QPoint p)
    {
        Press(p);
        Release(p);
        // Qt delivers the second press of a double click as MouseButtonDblClick in place of a
        // normal press, so the sequence is press, release, double click, release.
        Send(QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
        Release(p);
    }
    void Shot(const char* name)
    {
        Box->Repaint();
        QCoreApplication::processEvents();
        TestEnv::SaveScreenshot(&Window, QLatin1String(name));
    }
};

}  // namespace

// The steps build on each other: the cells drawn first are resized later, and the cells selected,
// moved and formatted are the ones deleted at the end.
TEST(DrawTableGui, DrawingSelectingMovingAndResizingCells)
{
    TDesigner d;
    TP_GridTable& t = d.Table;
    ASSERT_EQ(t.CellCount(), 3);
    // A new table starts in dtDrag, so the argument 1 really changes the mode here.
    TVarList one{Variant(1)};
    Variant r;
    ASSERT_TRUE(t.ExpGetFunc(QStringLiteral("SETDESIGN"), one, r));
    EXPECT_EQ(t.DrawType, pdraw::dtDesign);
    EXPECT_EQ(r.ToInteger(), 0);

    // Rubber bands: 9 × 200 pixels make a cell, 9 × 9 none.
    t.FCanDraw = true;
    TTableCell* first = t.Cells.front().get();
    // The start lies 60 pixels below the first header cell, outside it, so the drag draws a band
    // instead of acting on that cell.
    const QPoint o = d.At(first, 20, first->height + 60);
    // Both end pixels count: an offset of (8, 199) gives a cell of 9 × 200.
    d.Drag(o, o + QPoint(8, 199));
    ASSERT_EQ(t.CellCount(), 4);
    TTableCell* made = t.Cells.back().get();
    EXPECT_EQ(made->width, 9);
    EXPECT_EQ(made->height, 200);
    // The f-values are in units of TextWid / 4 pixels. With a TextWid of 10, 9 pixels are 36 / 10
    // = 3.6 units, rounded to 4.
    EXPECT_EQ(made->fwidth, RoundEven(9 * 4 / t.TextWid));
    EXPECT_EQ(made->fheight, RoundEven(200 * 4 / t.TextWid));
    EXPECT_EQ(made->oriFontSize, 9);
    EXPECT_EQ(Screen().Cursor(), crCross);
    const QPoint o2 = o + QPoint(60, 0);
    d.Drag(o2, o2 + QPoint(8, 8));
    EXPECT_EQ(t.CellCount(), 4);
    d.Drag(o2, o2 + QPoint(150, 40));
    ASSERT_EQ(t.CellCount(), 5);
    d.Shot("printman_designer_drawn_cells");
    // A cell without borders shows its frame in the designer (grey, not the page's white).
    const QPoint edge = d.At(made, 0, made->height / 2);
    EXPECT_EQ(QColor(d.Box->Picture().pixel(edge)), QColor(0x80, 0x80, 0x80)) << edge.x() << "," << edge.y();
    // With drawing off, the presses and drags that follow select, size and move cells.
    t.FCanDraw = false;

    // Selection: Ctrl adds and never removes; a right press shows cells unselected but keeps them.
    TTableCell* a = t.Cells[0].get();
    TTableCell* b = t.Cells[1].get();
    d.Move(d.At(a, 10, 10));
    d.Press(d.At(a, 10, 10));
    d.Release(d.At(a, 10, 10));
    EXPECT_EQ(t.SelectedCells(), std::vector<TTableCell*>{a});
    d.Move(d.At(b, 10, 10));
    d.Press(d.At(b, 10, 10), Qt::LeftButton, Qt::ControlModifier);
    d.Release(d.At(b, 10, 10));
    d.Press(d.At(a, 10, 10), Qt::LeftButton, Qt::ControlModifier);
    d.Release(d.At(a, 10, 10));
    // The list keeps the order of selection: pressing a again with Ctrl neither drops it nor moves
    // it behind b.
    EXPECT_EQ(t.SelectedCells(), (std::vector<TTableCell*>{a, b}));
    EXPECT_TRUE(a->Selected && b->Selected);
    // Clear of the drawn cells: the wide one starts at o + 60 and ends at o + 210.
    const QPoint empty = o + QPoint(300, 0);
    d.Press(empty, Qt::RightButton);
    d.Release(empty, Qt::RightButton);
    EXPECT_EQ(t.SelectedCells().size(), 2u);
    EXPECT_FALSE(a->Selected);
    EXPECT_FALSE(b->Selected);

    // Resize handles: 0 to 4 pixels inside the right and bottom edges; the corner is both.
    const struct {
        // A positive offset counts from the left or top edge, zero or a negative one from the
        // right or bottom edge. So {-4, 10} is 4 pixels inside the right edge and 10 below the
        // top. Type 0 is the right edge, 1 the bottom, 2 the corner, -1 no handle.
        int Dx, Dy, Type;
    } zones[] = {{0, 10, 0}, {-4, 10, 0}, {-5, 10, -1}, {10, 0, 1}, {10, -4, 1}, {10, -5, -1}, {-2, -2, 2}, {0, 0, 2}};
    for (const auto& z : zones) {
        const int x = t.PageLeft() + a->left + (z.Dx <= 0 ? a->width + z.Dx : z.Dx);
        const int y = t.PageTop() + t.HeaderCellsTop + a->top + (z.Dy <= 0 ? a->height + z.Dy : z.Dy);
        // The cell is returned even where no handle is hit; only FExpandtype, set by this call,
        // tells the difference, so it is read afterwards.
        EXPECT_EQ(t.GetExpandCell(x, y), a);
        EXPECT_EQ(t.FExpandtype, z.Type) << z.Dx << "," << z.Dy;
    }
    // Over the right edge the cursor sizes, a drag widens the cell.
    TTableCell* c = t.Cells[2].get();
    const int w0 = c->width;
    const QPoint p0 = d.At(c, w0 - 2, c->height / 2), p1 = p0 + QPoint(12, 0), p2 = p0 + QPoint(20, 0);
    d.Move(p0);
    EXPECT_EQ(Screen().Cursor(), crSizeWE);
    d.Press(p0);
    d.Move(p1, Qt::LeftButton);
    d.Move(p2, Qt::LeftButton);
    d.Release(p2);
    // The gain is the whole distance from the press, 20, not the sum of the two moves' offsets, 12
    // + 20.
    EXPECT_EQ(c->width, w0 + 20);
    EXPECT_EQ(c->fwidth, RoundEven((w0 + 20) * 4 / t.TextWid));
    // Heights drop their fraction, widths round: 1.9 units high gives 1, 1.9 wide 2.
    const int px = int(1.9 * t.TextWid / 4);
    ASSERT_GE(px * 4 / t.TextWid, 1.5);
    ASSERT_LT(px * 4 / t.TextWid, 2.0);
    made->width = made->height = px;
    t.ExpandedCell(made);
    EXPECT_EQ(made->fheight, 1);
    EXPECT_EQ(made->fwidth, 2);

    // A move in the middle of a cell: the cursor is the four-way one, the cell follows.
    const int l0 = b->left, t0 = b->top;
    d.Move(d.At(b, 10, 10));
    EXPECT_EQ(Screen().Cursor(), crSizeAll);
    d.Press(d.At(b, 10, 10));
    d.Move(d.At(b, 25, 40), Qt::LeftButton);
    // The cell has already moved by (15, 30), so its point (10, 10) is now where (25, 40) was
    // before: the release falls on the pointer's last position.
    d.Release(d.At(b, 10, 10));
    EXPECT_EQ(b->left, l0 + 15);
    EXPECT_EQ(b->top, t0 + 30);
    EXPECT_EQ(b->fleft, RoundEven(b->left * 4 / t.TextWid));
    d.Move(QPoint(2, 2));
    EXPECT_EQ(Screen().Cursor(), crDefault);

    // Formatting the selection.
    d.Press(d.At(a, 10, 10));
    d.Release(d.At(a, 10, 10));
    d.Press(d.At(b, 10, 10), Qt::LeftButton, Qt::ControlModifier);
    d.Release(d.At(b, 10, 10));
    t.SetSelCellsFontName(S("黑体"));
    t.SetSelCellsFontSize(12);
    t.SetSelCellsFontColor(clRed);
    // Styles are switched flag by flag: bold and italic go on, italic goes off, bold remains.
    t.SetSelCellsFontStyle(fsBold | fsItalic, true);
    t.SetSelCellsFontStyle(fsItalic, false);
    // The second argument picks the side: 1 is the bottom, 2 the left, as the checks below show.
    t.SetSelCellsBound(btDouble, 1);
    t.SetSelCellsBound(btNone, 2);
    t.SetSelCellsAlign(ftRight);
    for (TTableCell* c : {a, b}) {
        EXPECT_EQ(c->FontName, S("黑体"));
        EXPECT_EQ(c->oriFontSize, 12);
        EXPECT_EQ(c->FontColor, clRed);
        EXPECT_EQ(c->FontStyle, TFontStyles(fsBold));
        EXPECT_EQ(c->bdtBottom, btDouble);
        EXPECT_EQ(c->bdtLeft, btNone);
        EXPECT_EQ(c->Align, ftRight);
    }
    TTableCell* c3 = t.Cells[2].get();
    // Only the bottom gets btDouble, so reading it back in bb shows that this side was not mixed
    // up with another.
    t.SetCellBound(c3, btSingle, btDouble, btNone, btSingle);
    TBoundType bt, bb, bl, br;
    EXPECT_TRUE(t.GetCellBound(c3, bt, bb, bl, br));
    EXPECT_EQ(bb, btDouble);
    t.SetCellFont(c3, S("宋体"), 6, fsUnderline, clBlue);
    QString fn;
    int fs = 0;
    TFontStyles st{};
    TColor col{};
    EXPECT_TRUE(t.GetCellFont(c3, fn, fs, st, col));
    EXPECT_EQ(fs, 6);
    EXPECT_EQ(st, TFontStyles(fsUnderline));
    t.SetCellTextAlign(c3, ftMid);
    EXPECT_EQ(t.GetCellTextAlign(c3), ftMid);
    t.Draw();
    d.Shot("printman_designer_formatted");

    // Deleting the selection.
    t.DelSelCells();
    // Five cells less a and b. Neither pointer may be used from here on; c3 is still in the table.
    EXPECT_EQ(t.CellCount(), 3);
    EXPECT_TRUE(t.SelectedCells().empty());

    TVarList zero{Variant(0)};
    ASSERT_TRUE(t.ExpGetFunc(QStringLiteral("SETDESIGN"), zero, r));
    EXPECT_EQ(t.DrawType, pdraw::dtNone);
    // In dtNone no cell can be picked, even at a point inside one.
    EXPECT_EQ(t.GetSelectCell(d.At(c3, 5, 5).x(), d.At(c3, 5, 5).y()), nullptr);
    TVarList two{Variant(2)};
    ASSERT_TRUE(t.ExpGetFunc(QStringLiteral("SETDESIGN"), two, r));
    EXPECT_EQ(t.DrawType, pdraw::dtDrag);
    TVarList none;
    // Without an argument the call is refused.
    EXPECT_FALSE(t.ExpGetFunc(QStringLiteral("SETDESIGN"), none, r));
}

TEST(DrawTableGui, EditingCellsAndPageTexts)
{
    TDesigner d;
    TP_GridTable& t = d.Table;
    ASSERT_EQ(t.DrawType, pdraw::dtDrag);
    TTableCell* c = t.Cells[1].get();
    d.DoubleClick(d.At(c, 10, 10));
    // One line edit serves the cells, the title and the bottom texts, so this pointer is used
    // throughout the test.
    QLineEdit* e = t.CellEdit();
    ASSERT_TRUE(e->isVisible());
    EXPECT_TRUE(t.FEditing);
    EXPECT_EQ(e->text(), S("数量"));
    // The editor is a sibling of the paint box inside the scroll area's viewport, not its child.
    EXPECT_EQ(e->parentWidget(), d.Box->parentWidget());
    EXPECT_EQ(e->width(), c->width - 6);
    e->selectAll();
    e->insert(S("件数"));
    QTest::keyClick(e, Qt::Key_Left);
    EXPECT_EQ(c->ftext, S("数量"));  // other keys only edit
    ASSERT_TRUE(e->isVisible());
    d.Shot("printman_designer_editing");
    QTest::keyClick(e, Qt::Key_Return);
    EXPECT_EQ(c->ftext, S("件数"));
    EXPECT_FALSE(e->isVisible());
    EXPECT_FALSE(t.FEditing);

    // A press on another cell commits an open edit.
    d.DoubleClick(d.At(c, 10, 10));
    e->setText(S("数目"));
    d.Press(d.At(t.Cells[0].get(), 10, 10));
    d.Release(d.At(t.Cells[0].get(), 10, 10));
    EXPECT_EQ(c->ftext, S("数目"));
    EXPECT_FALSE(e->isVisible());

    // The title, picked in its rectangle.
    const Types::TRect tr = t.Titlerect[0];
    // An empty rectangle would make the centre computed below meaningless.
    ASSERT_FALSE(tr.IsEmpty());
    const QPoint at((tr.Left + tr.Right) / 2, (tr.Top + tr.Bottom) / 2);
    EXPECT_EQ(t.GetPosition(at.x(), at.y()), 0);
    d.DoubleClick(at);
    ASSERT_TRUE(e->isVisible());
    EXPECT_EQ(e->text(), S("材料表"));
    e->setText(S("新标题"));
    // Key_Enter is the keypad's key, Key_Return above the main one; both commit.
    QTest::keyClick(e, Qt::Key_Enter);
    EXPECT_EQ(t.title, S("新标题"));
    EXPECT_EQ(t.FEditTitle, -1);
    t.Draw();
    // A bottom text through its own operations.
    t.FEditTitle = 3;
    ASSERT_TRUE(t.SetEditPosition(3));
    e->setText(S("编制：某某"));
    ASSERT_TRUE(t.EditedTitle());
    EXPECT_EQ(t.botb1, S("编制：某某"));
    EXPECT_FALSE(t.SetEditPosition(5));

    // A read-only cell opens no editor.
    c->ReadOnly = true;
    d.DoubleClick(d.At(c, 10, 10));
    EXPECT_FALSE(e->isVisible());
}

TEST(DrawTableGui, ColumnsResizedHiddenShownAndSaved)
{
    TDesigner d;
    TP_GridTable& t = d.Table;
    TTableCell* c = t.Cells[0].get();
    const int right = d.At(c, c->width, 0).x(), y = d.At(c, 0, c->height / 2).y();
    for (int dx : {-3, 0, 3})
        EXPECT_TRUE(t.GetColSize(right + dx, y)) << dx;
    // Cleared so that the two misses do not start with a cell left from the hits above.
    t.FSizeCell = nullptr;
    EXPECT_FALSE(t.GetColSize(right + 4, y));
    EXPECT_FALSE(t.GetColSize(right - 4, y));
    d.Move(QPoint(right + 1, y));
    EXPECT_EQ(Screen().Cursor(), crSizeWE);

    // A column of 30 pixels: shrinking by 26 is accepted, by 27 ignored.
    auto shrinkBy = [&](int by) {
        t.SizeTitle();
        // Only the pixel width is forced, the stored FWidth stays, so the lambda returns the
        // change in units. Shrinking by 26 leaves 4 pixels, by 27 only 3. The edge is computed
        // after this line because it depends on the new width.
        c->width = 30;
        const int edge = d.At(c, c->width, 0).x();
        const int before = t.fwidth;
        d.Press(QPoint(edge, y));
        EXPECT_TRUE(t.FColSizeing);
        d.Move(QPoint(edge - by, y), Qt::LeftButton);
        d.Release(QPoint(edge - by, y));
        EXPECT_FALSE(t.FColSizeing);
        return t.fwidth - before;
    };
    const int f0 = t.Fields[0]->FWidth, c1 = t.Cells[1]->fleft;
    EXPECT_EQ(shrinkBy(27), 0);
    const int change = shrinkBy(26);
    // With a TextWid of 10, -26 pixels are -10.4 units, rounded to -10. The column loses that much
    // and the next one moves left by the same amount.
    EXPECT_EQ(change, RoundEven(-26 / t.TextWid * 4));
    EXPECT_EQ(t.Fields[0]->FWidth, f0 + change);
    EXPECT_EQ(t.Cells[1]->fleft, c1 + change);
    // Widening the first column by 60 pixels.
    t.SizeTitle();
    const int edge = d.At(c, c->width, 0).x();
    d.Press(QPoint(edge, y));
    d.Move(QPoint(edge + 60, y), Qt::LeftButton);
    d.Release(QPoint(edge + 60, y));
    // Each drag is converted and rounded by itself, so the expected width adds the rounded
    // changes, not the pixels.
    EXPECT_EQ(t.Fields[0]->FWidth, f0 + change + RoundEven(60 / t.TextWid * 4));
    d.Shot("printman_designer_column_resized");

    // A column picked in the header, hidden, then every column shown.
    TDataField* f = t.Fields[1].get();
    // The middle of the cell keeps the press away from the 3 pixels around a column edge that
    // would start a resize.
    const QPoint inHeader = d.At(t.Cells[1].get(), t.Cells[1]->width / 2, 4);
    d.Press(inHeader);
    d.Release(inHeader);
    ASSERT_EQ(t.CurField, f);
    const int wide = t.Tablewidth;
    // Acts on CurField, which the press above has set, and clears it.
    t.HideField();
    EXPECT_FALSE(f->Visible);
    EXPECT_EQ(t.CurField, nullptr);
    EXPECT_EQ(t.Tablewidth, wide - f->Width);
    t.Draw();
    d.Shot("printman_designer_column_hidden");
    t.ShowHideField();
    EXPECT_TRUE(f->Visible);
    EXPECT_EQ(t.Tablewidth, wide);

    // The pop-up item of tag 1 turns dragging on and off.
    QAction item(QStringLiteral("drag"));
    item.setProperty("tag", 1);
    t.PopMenuClick(&item);
    EXPECT_TRUE(t.FCanDrag);
    EXPECT_TRUE(item.isChecked());
    t.PopMenuClick(&item);
    EXPECT_FALSE(t.FCanDrag);
    QAction other(QStringLiteral("other"));
    // An item without the tag property changes nothing.
    t.PopMenuClick(&other);
    EXPECT_FALSE(t.FCanDrag);

    // Saved as a .PTB and opened again alike.
    const QString file = TestEnv::Root() + QStringLiteral("/designed.PTB");
    ASSERT_TRUE(t.SaveToAloneFile(file));
    // Gets no document and no canvas: what it holds comes from the file alone.
    TP_GridTable back;
    back.LoadFromPtbFile(file);
    TMemoryStream a, b;
    t.SaveToStream(a);
    back.SaveToStream(b);
    // Comparing the saved bytes covers whatever the stream holds, and a difference in length fails
    // too.
    EXPECT_EQ(QByteArray(static_cast<const char*>(a.Memory()), int(a.Size())),
              QByteArray(static_cast<const char*>(b.Memory()), int(b.Size())));
    EXPECT_EQ(back.Fields[0]->FWidth, t.Fields[0]->FWidth);
    EXPECT_EQ(back.PrintTable(), QStringLiteral("G1"));
}
