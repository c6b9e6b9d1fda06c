// The grid report designer under Xvfb, driven by QTest: a ".GPT" opened as a
// page of a scratch document in a window with merge and save buttons, the
// cell drawing, clicks on check cells and titles, the title menu, sizing a
// row, editing, merging, saving and reopening, the question on closing with
// unsaved edits; the string choice, number format and wide combo box dialogs.
#include "Doc.h"
#include "PageSaver.h"
#include "MyComboBox.h"
#include "Prompt.h"
#include "ReportTableAdv.h"
#include "SelectStrs.h"
#include "SetCellFormat.h"
#include "StdCtrls.h"
#include "TestEnv.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace advdrawgrid;

using ReportTableAdv::TCell;
using Types::TRect;

// gtest finds this by argument-dependent lookup, so it has to stand in the global namespace beside
// QString. Inside the unnamed namespace below it would not be found, and failures would not show
// the text.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString S(const char* t) { return QString::fromUtf8(t); }

// A host window of one designer page: the page's view under a bar with
// merge and save; closing with unsaved edits asks whether to save.
class TDesignerWindow : public QWidget {
public:
    TDesignerWindow(const QString& fileName) : FFileName(fileName)
    {
        // The page is loaded first, then handed to the document, and docked into the window last.
        // The load result is only stored, so that a test can assert on it.
        Page = new TGenReportBase;
        Loaded = Page->LoadFromAloneFile(fileName);
        FDoc.AddTable(Page);
        setWindowTitle(S("基本报表 - ") + QFileInfo(fileName).fileName());
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* bar = new QToolBar(this);
        Merge = bar->addAction(S("合并"), [this] { Page->CombineClick(); });
        // The page is told before and after the undo, and the step itself is taken back by the
        // document's page saver.
        Undo = bar->addAction(S("撤销"), [this] {
            Page->BeforeUndoRedo();
            FDoc.PageSaver()->Undo(&FDoc);
            Page->AfterUndoRedo();
        });
        Save = bar->addAction(S("保存"), [this] { DoSave(); });
        layout->addWidget(bar);
        auto* site = new QWidget(this);
        layout->addWidget(site, 1);
        resize(720, 480);
        Page->DockToWindow(site, true);
    }
    // The view has to go while the page still exists. After this body the member FDoc is destroyed
    // and takes the page with it, and only then does QWidget delete the site that held the view.
    ~TDesignerWindow() override { Page->FreeView(); }

    TDrawGrid* Grid() const { return Page->ShowGrid(); }
    // Gives the button the tool bar made for an action, so tests can press it with the mouse like
    // a user. The first tool bar found is used, which is enough for a window with one bar.
    QWidget* Button(QAction* a) const { return findChild<QToolBar*>()->widgetForAction(a); }
    bool DoSave()
    {
        // An edit still open in a cell is posted first, otherwise the file would miss it. The
        // changed mark is cleared only after a successful save, so a failed one still leads to the
        // question on closing.
        Page->PostCell();
        const bool ok = Page->SaveToAloneFile(FFileName);
        if (ok)
            Page->SetChanged(false);
        return ok;
    }

    TGenReportBase* Page = nullptr;  // owned by the document
    bool Loaded = false;
    QAction* Merge;
    QAction* Undo;
    QAction* Save;

protected:
    void closeEvent(QCloseEvent* e) override
    {
        if (Page->Changed()) {
            const int a = PromptMessageBox(S("报表已修改，是否保存？"), S("提示"), MB_YESNOCANCEL | MB_ICONQUESTION);
            // The window stays open on "cancel" and also when "yes" was chosen but saving failed.
            // "No" falls through to accept, and the edits are dropped.
            if (a == IDCANCEL || (a == IDYES && !DoSave())) {
                e->ignore();
                return;
            }
        }
        e->accept();
    }

private:
    QString FFileName;
    TDoc FDoc;
};

// In the grid's own coordinates, with column and row counted from 0, where 0 is the title column
// or title row.
QPoint CellCentre(TDrawGrid* g, int col, int row)
{
    const TRect r = g->CellRect(col, row);
    return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
}

void Click(TDrawGrid* g, int col, int row, Qt::MouseButton b = Qt::LeftButton)
{
    QTest::mouseClick(g, b, Qt::NoModifier, CellCentre(g, col, row));
    // Lets the events and repaints that follow from the click run before the caller checks
    // anything.
    QTest::qWait(30);
}

// Types like a user: the click puts the cursor on the cell, the characters open the editor, and
// Return posts the text. A failed ASSERT leaves only this helper; the calling test goes on.
void TypeInto(TDrawGrid* grid, int col, int row, const QString& text)
{
    Click(grid, col, row);
    for (QChar ch : text) {
        // Asked anew for each character, because the first one opens the in-place editor and the
        // focus moves to it; the rest must go there and not to the grid.
        QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : grid;
        // The event carries only the text and no key code, so Chinese characters can be sent in
        // the same way as Latin ones.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(to, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(to, &release);
    }
    QTest::qWait(20);
    ASSERT_TRUE(grid->EditorMode()) << text.toStdString();
    QTest::keyClick(grid->InplaceEditor(), Qt::Key_Return);
    QTest::qWait(30);
}

// The sample page: merged title, ruled body, a paid check, wrapped text, a formatted number.
void FillSample(TGenReportBase& p)
{
    p.SetValue(1, 1, S("工程结算汇总表"));
    // The range is given as left, top, right and bottom, so this is A1:E1, the title over all five
    // columns. CombineClick works on the current range.
    p.SetRange(1, 1, 5, 1);
    p.CombineClick();
    p.GetCell(1, 1)->Font().SetSize(14);
    p.GetCell(1, 1)->Font().SetStyle(fsBold);
    p.SetRowHeight(1, 34);
    const char* heads[] = {"项目", "数量", "单价", "合价", "付款"};
    for (int c = 1; c <= 5; ++c) {
        p.SetValue(c, 2, S(heads[c - 1]));
        p.GetCell(c, 2)->SetColor(0xF0E0D0);
        p.GetCell(c, 2)->SetAlignH(halCenter);
    }
    p.SetValue(1, 3, S("钢筋混凝土基础及地下室外墙防水工程"));
    p.GetCell(1, 3)->SetCellTypeSet(TCell::ctWrap, true);
    p.SetRowHeight(3, 48);
    p.SetValue(2, 3, S("2"));
    // 3.14159 is shown as 3.14 through the format, while the product beside it is worked out from
    // the stored value: 2 × 3.14159 = 6.28318, shown as 6.28.
    p.SetValue(3, 3, S("3.14159"));
    p.GetCell(3, 3)->SetFormat(S(".##"));
    p.GetCell(3, 3)->SetAlignH(halRight);
    p.SetValue(4, 3, S("=B3*C3"));
    p.GetCell(4, 3)->SetFormat(S(".##"));
    p.GetCell(4, 3)->SetAlignH(halRight);
    // State and caption are separated by a comma; a click swaps 是 for 否 and leaves the caption
    // alone.
    p.SetValue(5, 3, S("是,Paid"));
    p.GetCell(5, 3)->SetCellTypeSet(TCell::ctCheckBox, true);
    // Not a number, although it begins with digits, so the number format must leave it as it is.
    p.SetValue(1, 4, S("12abc"));
    p.GetCell(1, 4)->SetFormat(S(".##"));
    p.SetValue(2, 4, S("两行\n文字"));
    p.SetRange(1, 2, 5, 4);
    // The two border commands, each given the range A2:E4, together leave a double outline and
    // single lines inside; RowMenuKeepsTheViewInStep relies on this.
    p.BtnBoundClick(6);
    p.SetRange(1, 2, 5, 4);
    p.BtnBoundClick(8);
    // Back to a single cell, so the page is not left with the whole block selected.
    p.SetRange(1, 1, 1, 1);
}

class GenReportGui : public ::testing::Test {
protected:
    // Writes the sample anew for each test, so the changes that one test saves do not reach the
    // next. The Chinese file name also covers paths outside ASCII.
    void SetUp() override
    {
        fileName = QDir(TestEnv::Root()).filePath(S("结算.GPT"));
        TGenReportBase p;
        FillSample(p);
        p.SetChanged(false);
        ASSERT_TRUE(p.SaveToAloneFile(fileName));
    }

    // Stands in for the message boxes: answers are pushed beforehand and the questions recorded,
    // so a test never waits for a user.
    TScopedPrompt prompt;
    QString fileName;
};

}  // namespace

TEST_F(GenReportGui, SamplePageIsDrawn)
{
    TDesignerWindow w(fileName);
    ASSERT_TRUE(w.Loaded);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 60000));
    TDrawGrid* g = w.Grid();
    ASSERT_NE(g, nullptr);
    // The grid counts the titles too: 20 rows and 10 columns on the page make 21 and 11 here.
    EXPECT_EQ(g->RowCount(), 21);
    EXPECT_EQ(g->ColCount(), 11);
    EXPECT_EQ(g->GetColWidths(0), 30);
    EXPECT_EQ(g->GetColWidths(3), 80);
    EXPECT_EQ(g->GetRowHeights(3), 48);
    EXPECT_EQ(g->GetRowHeights(5), 20);
    // GetDisplayData takes the row first, unlike GetValue, which takes the column first: (3, 4) is
    // cell D3, the product.
    EXPECT_EQ(w.Page->GetDisplayData(3, 3), S("3.14"));
    EXPECT_EQ(w.Page->GetDisplayData(3, 4), S("6.28"));
    EXPECT_EQ(w.Page->GetDisplayData(4, 1), S("12abc"));
    EXPECT_EQ(w.Page->GetDisplayData(4, 2), S("两行\n文字"));
    // Time for the first painting before the picture is taken.
    QTest::qWait(80);
    // The cell rectangles are used directly as pixel positions in this picture, which needs a
    // device pixel ratio of 1.
    const QImage shot = g->grab().toImage();
    // The check cell shows a ticked box: dark pixels inside it.
    const TRect r = g->CellRect(5, 3);
    int dark = 0;
    for (int y = r.Top; y < r.Bottom; ++y)
        for (int x = r.Left; x < r.Right; ++x)
            dark += qGray(shot.pixel(x, y)) < 80;
    // The whole cell is counted, so the limit is set low: it tells a drawn cell from an empty one,
    // not the exact shape of the tick.
    EXPECT_GT(dark, 10);
    // Header cells are shaded from light at the top to the fixed colour at the bottom.
    const TRect h = g->CellRect(2, 0);
    // Both samples lie two pixels inside the cell, off its border lines; the greater grey value is
    // the lighter one.
    EXPECT_GT(qGray(shot.pixel((h.Left + h.Right) / 2, h.Top + 2)), qGray(shot.pixel((h.Left + h.Right) / 2, h.Bottom - 2)));
    TestEnv::SaveScreenshot(&w, "genreport-sample");
}

TEST_F(GenReportGui, ClicksToggleChecksAndSelectTitles)
{
    TDesignerWindow w(fileName);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 60000));
    TDrawGrid* g = w.Grid();
    TGenReportBase* p = w.Page;
    Click(g, 5, 3);
    EXPECT_EQ(p->GetValue(5, 3), S("否,Paid"));
    EXPECT_TRUE(p->Changed());
    // The cursor is moved to A5 in between, so that the next click reaches E3 as a cell that is
    // not current.
    Click(g, 1, 5);
    Click(g, 5, 3);
    EXPECT_EQ(p->GetValue(5, 3), S("是,Paid"));
    // A right click opens the menu and leaves the box alone.
    Click(g, 5, 3, Qt::RightButton);
    EXPECT_EQ(p->GetValue(5, 3), S("是,Paid"));
    // An open menu would take the following clicks, so it is closed first.
    if (QMenu* m = p->PopupMenu())
        m->close();
    // In design mode a click only selects; the box keeps its state.
    p->SetDesignMode(true);
    Click(g, 1, 5);
    Click(g, 5, 3);
    EXPECT_EQ(p->GetValue(5, 3), S("是,Paid"));
    // Design mode is switched off again so that only the protection of the cell can explain why
    // the box stays ticked.
    p->SetDesignMode(false);
    p->GetCell(5, 3)->SetCellTypeSet(TCell::ctProtected, true);
    Click(g, 1, 5);
    Click(g, 5, 3);
    EXPECT_EQ(p->GetValue(5, 3), S("是,Paid"));

    // The title of column C: that column is highlighted white on blue.
    Click(g, 3, 6);
    Click(g, 3, 0);
    // Kind 2 stands for a selected column and 1 for a selected row, as the row menu test shows.
    EXPECT_EQ(p->SelRlType(), 2);
    EXPECT_EQ(p->SelCol(), 3);
    EXPECT_EQ(p->CurCol(), 3);
    TColor cf = 0, cb = 0;
    // The row comes first here as well: row 9 of column 3 lies in the selected column and gets its
    // own colours, while column 2 beside it reports none.
    EXPECT_TRUE(p->GetDisplayColor(9, 3, cf, cb));
    EXPECT_EQ(cf, 0xFFFFFF);
    EXPECT_FALSE(p->GetDisplayColor(9, 2, cf, cb));
    QTest::qWait(60);
    TestEnv::SaveScreenshot(&w, "genreport-column-selected");
    // A plain cell leaves the kind as it was.
    Click(g, 2, 8);
    EXPECT_EQ(p->SelRlType(), 2);

    // A right click on the selected title opens the page's menu.
    Click(g, 3, 0);
    QMenu* menu = p->PopupMenu();
    ASSERT_NE(menu, nullptr);
    Click(g, 3, 0, Qt::RightButton);
    QTest::qWait(60);
    // The click has returned and the menu is still open, so it is shown without blocking; that
    // lets the test read its entries.
    EXPECT_TRUE(menu->isVisible());
    QStringList items;
    for (QAction* a : menu->actions())
        items << (a->isSeparator() ? S("-") : a->text());
    EXPECT_EQ(items.join(u'|'), S("剪切(&T)|复制(&C)|粘贴(&P)|-|插入行|删除行|-|插入列|删除列|-|清除单元格|-|修改表格行数|修改表格列数"));
    TestEnv::SaveScreenshot(nullptr, "genreport-title-menu");
    // Inserting a column from the menu moves C's cells right.
    const QString c3 = p->GetExpress(3, 3);
    for (QAction* a : menu->actions())
        if (a->text() == S("插入列"))
            a->trigger();
    menu->close();
    EXPECT_EQ(p->ColCount(), 11);
    EXPECT_EQ(p->GetExpress(4, 3), c3);
    // The formula moved from D3 to E3 and was adjusted: B lies left of the new column and stays, C
    // became D.
    EXPECT_EQ(p->GetExpress(5, 3), S("=B3*D3"));
    QTest::qWait(40);
    // 11 columns on the page and the title column.
    EXPECT_EQ(g->ColCount(), 12);
}

TEST_F(GenReportGui, SizingARowStoresItsHeight)
{
    TDesignerWindow w(fileName);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 60000));
    TDrawGrid* g = w.Grid();
    TGenReportBase* p = w.Page;
    const TRect r = g->CellRect(0, 3);
    // The line has to be met in the title column; a drag that starts inside a cell would select
    // cells instead.
    const QPoint from(r.Left + 10, r.Bottom);  // on the line under row 3
    // Builds the mouse events by hand so that the move carries the left button as held, which is
    // what makes it a drag. As usual in Qt, a move itself names no button.
    auto send = [&](QEvent::Type t, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent e(t, at, g->mapToGlobal(at), t == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(g, &e);
    };
    send(QEvent::MouseMove, from, Qt::NoButton);
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, from + QPoint(0, 12), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, from + QPoint(0, 12), Qt::NoButton);
    QTest::qWait(30);
    // 48 pixels and the 12 dragged make 60. The view and the page must agree, and the file read
    // back below must hold the same height.
    EXPECT_EQ(g->GetRowHeights(3), 60);
    EXPECT_EQ(p->GetRowSize(3), 60);
    EXPECT_EQ(p->GetRowHeight(3), 60);
    ASSERT_TRUE(w.DoSave());
    TGenReportBase again;
    ASSERT_TRUE(again.LoadFromAloneFile(fileName));
    EXPECT_EQ(again.GetRowSize(3), 60);
}

TEST_F(GenReportGui, RowMenuKeepsTheViewInStep)
{
    {
        TDesignerWindow w(fileName);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 60000));
        TDrawGrid* g = w.Grid();
        TGenReportBase* p = w.Page;
        Click(g, 0, 3);
        EXPECT_EQ(p->SelRlType(), 1);
        EXPECT_EQ(p->CurRow(), 3);
        Click(g, 0, 3, Qt::RightButton);
        QMenu* menu = p->PopupMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(menu->isVisible());
        for (QAction* a : menu->actions())
            if (a->text() == S("插入行"))
                a->trigger();
        menu->close();
        QTest::qWait(40);
        EXPECT_EQ(p->RowCount(), 21);
        EXPECT_EQ(g->RowCount(), 22);
        // The new row takes the place of row 3, so the old row 3 with its height of 48 is now row
        // 4, and the new one has the default height.
        EXPECT_EQ(g->GetRowHeights(4), 48);  // the wrapped row moved down with its height
        EXPECT_EQ(g->GetRowHeights(3), g->DefaultRowHeight());
        EXPECT_EQ(p->GetValue(1, 4), S("钢筋混凝土基础及地下室外墙防水工程"));
        // Both references followed the row from 3 to 4.
        EXPECT_EQ(p->GetExpress(4, 4), S("=B4*C4"));
        EXPECT_EQ(p->GetCell(1, 3)->Style().BLeft, btDouble);  // ruled like the row above, on the outline
        EXPECT_EQ(p->GetCell(2, 3)->Style().BRight, btSingle);
        TestEnv::SaveScreenshot(&w, "genreport-row-inserted");
        ASSERT_TRUE(w.DoSave());
    }
    TGenReportBase again;
    ASSERT_TRUE(again.LoadFromAloneFile(fileName));
    EXPECT_EQ(again.RowCount(), 21);
    EXPECT_EQ(again.GetRowSize(4), 48);
    // GetValue gives the unrounded result and GetExpress the formula; the two decimals belong to
    // the display only.
    EXPECT_EQ(again.GetValue(4, 4), S("6.28318"));
}

TEST_F(GenReportGui, EditMergeSaveReopenAndAskBeforeClosing)
{
    {
        TDesignerWindow w(fileName);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 60000));
        TDrawGrid* g = w.Grid();
        // Delete empties the cell under the cursor, as an undoable step.
        Click(g, 1, 4);
        QTest::keyClick(g, Qt::Key_Delete);
        EXPECT_EQ(w.Page->GetValue(1, 4), S(""));
        // The text for the undo command ends with the name of the step, here 清除.
        EXPECT_TRUE(w.Page->UndoMessage().endsWith(S("清除"))) << w.Page->UndoMessage().toStdString();
        // Pressed on the bar, so the calls before and after the undo are covered too.
        QTest::mouseClick(w.Button(w.Undo), Qt::LeftButton);
        EXPECT_EQ(w.Page->GetValue(1, 4), S("12abc"));
        TypeInto(g, 2, 6, S("=b3+1"));
        // The reference is stored in capitals, whatever was typed; B3 holds 2, so the cell shows
        // 3.
        EXPECT_EQ(w.Page->GetExpress(2, 6), S("=B3+1"));
        EXPECT_EQ(w.Page->GetDisplayData(6, 2), S("3"));
        // A block dragged over B7:C8 and merged with the bar's button.
        const QPoint a = CellCentre(g, 2, 7), b = CellCentre(g, 3, 8);
        QTest::mousePress(g, Qt::LeftButton, Qt::NoModifier, a);
        QMouseEvent move(QEvent::MouseMove, b, g->mapToGlobal(b), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(g, &move);
        QTest::mouseRelease(g, Qt::LeftButton, Qt::NoModifier, b);
        QTest::qWait(30);
        QTest::mouseClick(w.Button(w.Merge), Qt::LeftButton);
        // ExtRows and ExtCols count what is added to the first cell, so a block of two by two has
        // 1 and 1.
        EXPECT_EQ(w.Page->GetCell(2, 7)->Style().ExtRows, 1);
        EXPECT_EQ(w.Page->GetCell(2, 7)->Style().ExtCols, 1);
        TypeInto(g, 2, 7, S("合并后"));
        QTest::qWait(60);
        TestEnv::SaveScreenshot(&w, "genreport-edited");
        EXPECT_TRUE(w.Page->Changed());
        // Closing asks; "cancel" keeps the window open.
        prompt->PushAnswer(IDCANCEL);
        w.close();
        EXPECT_TRUE(w.isVisible());
        ASSERT_EQ(prompt->Calls().size(), 1u);
        EXPECT_EQ(prompt->Calls()[0].Text, S("报表已修改，是否保存？"));
        QTest::mouseClick(w.Button(w.Save), Qt::LeftButton);
        EXPECT_FALSE(w.Page->Changed());
        w.close();
        EXPECT_EQ(prompt->Calls().size(), 1u);  // nothing unsaved: no question
    }
    {
        TDesignerWindow w(fileName);
        ASSERT_TRUE(w.Loaded);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 60000));
        EXPECT_EQ(w.Page->GetExpress(2, 6), S("=B3+1"));
        EXPECT_EQ(w.Page->GetDisplayData(6, 2), S("3"));
        EXPECT_EQ(w.Page->GetCell(2, 7)->Style().ExtCols, 1);
        EXPECT_EQ(w.Page->GetValue(2, 7), S("合并后"));
        // C8 is covered by the block and points one column left, to the column of its first cell
        // B7.
        EXPECT_EQ(w.Page->GetCell(3, 8)->Style().OftLeft, -1);
        QTest::qWait(60);
        TestEnv::SaveScreenshot(&w, "genreport-reopened");
        // An edit dropped on "no" is not saved.
        TypeInto(w.Grid(), 1, 10, S("不要"));
        prompt->PushAnswer(IDNO);
        w.close();
        EXPECT_FALSE(w.isVisible());
    }
    TGenReportBase again;
    ASSERT_TRUE(again.LoadFromAloneFile(fileName));
    // Read from the file once more: the text typed into A10 before "no" did not get there.
    EXPECT_EQ(again.GetValue(1, 10), S(""));
}

TEST(GenReportDialogs, SelectStringOkOnlyWithALine)
{
    // SelectString blocks until its dialog is closed, so the steps to take are scheduled first and
    // run inside the dialog's own event loop. The action is copied into the timer, as the lambda
    // passed in is a temporary.
    auto answer = [](const std::function<void(TSelectStringsDlg*)>& act) {
        QTimer::singleShot(100, [act] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            act(static_cast<TSelectStringsDlg*>(d));
        });
    };
    answer([](TSelectStringsDlg* d) {
        // With an empty title the dialog falls back to a heading of its own.
        EXPECT_EQ(d->windowTitle(), S("选择字段"));
        EXPECT_FALSE(d->BitBtn1->isEnabled());
        QTest::mouseClick(d->BitBtn1, Qt::LeftButton);  // disabled: nothing happens
        TestEnv::SaveScreenshot(d, "genreport-select-string");
        QTest::mouseClick(d->BitBtn2, Qt::LeftButton);
    });
    // Leaving with the second button gives an empty string and not the first line of the list.
    EXPECT_EQ(SelectString(QString(), {S("名称"), S("规格"), S("数量")}), S(""));
    answer([](TSelectStringsDlg* d) {
        EXPECT_EQ(d->windowTitle(), S("选择列"));
        // The rectangle is in coordinates of the viewport, so the click has to go to the viewport
        // and not to the list box.
        const QRect r = d->ListBox1->visualItemRect(d->ListBox1->item(1));
        QTest::mouseClick(d->ListBox1->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        EXPECT_TRUE(d->BitBtn1->isEnabled());
        QTest::mouseClick(d->BitBtn1, Qt::LeftButton);
    });
    EXPECT_EQ(SelectString(S("选择列"), {S("名称"), S("规格"), S("数量")}), S("规格"));
}

TEST(GenReportDialogs, CellFormatReadsBackWhatItBuilds)
{
    TCellFormat dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg, 60000));
    // Percent, two places, separator, brackets, trailing zeros dropped, "-" for zero.
    dlg.lbFL->SetItemIndex(2);
    dlg.SpDec->setValue(2);
    dlg.cbSplit->click();
    dlg.cbKh->click();
    dlg.cbLastZero->click();
    dlg.cbZero->setCurrentIndex(2);
    const QString built = dlg.edFormat->text();
    // "#,##0" holds the separator, ".0#" two places of which the last may drop, "_(" the brackets,
    // "%" the percentage and ";[-]" the sign for zero.
    EXPECT_EQ(built, S("#,##0.0#_(%;[-]"));
    TCellFormat back;
    back.SetData(built);
    EXPECT_EQ(back.lbFL->ItemIndex(), 2);
    EXPECT_EQ(back.SpDec->value(), 2);
    EXPECT_EQ(back.cbZero->currentText(), S("-"));
    EXPECT_TRUE(back.cbSplit->isChecked());
    EXPECT_TRUE(back.cbKh->isChecked());
    EXPECT_TRUE(back.cbLastZero->isChecked());
    // Building again from the controls gives the same text, so opening a format and confirming it
    // does not alter it.
    EXPECT_EQ(back.GetFormatText(), built);
    EXPECT_EQ(back.edFormat->text(), built);
    TestEnv::SaveScreenshot(&dlg, "genreport-cell-format");

    TCellFormat rmb;
    rmb.SetData(S("[RMB]0.00"));
    EXPECT_EQ(rmb.lbFL->ItemIndex(), 3);
    EXPECT_EQ(rmb.SpDec->value(), 2);
    for (const char* general : {"常规", ""}) {
        TCellFormat d;
        // Shown first, because isVisible() is false for each control of a hidden dialog and the
        // two checks below would then prove nothing.
        d.show();
        d.SetData(S(general));
        EXPECT_EQ(d.lbFL->ItemIndex(), 0);
        EXPECT_EQ(d.edFormat->text(), S("常规"));
        EXPECT_FALSE(d.SpDec->isVisible());
        EXPECT_FALSE(d.cbSplit->isVisible());
    }
    TCellFormat zero;
    zero.SetData(S("0"));
    EXPECT_EQ(zero.lbFL->ItemIndex(), 1);
    zero.SpDec->setValue(0);
    zero.cbLastZero->setChecked(true);
    // With no decimal places there is no point in the text, and the mark for the dropped zero
    // follows the 0 directly.
    EXPECT_EQ(zero.GetFormatText(), S("0#"));
}

TEST(GenReportDialogs, ComboDropsDownWideEnough)
{
    QWidget host;
    auto* box = new TMyComboBox(&host);
    // Much narrower than the long font name, so the list has to be wider than the box itself.
    box->setGeometry(10, 10, 90, 24);
    const QString longest = S("华文中宋 一个很长很长的字体名称");
    box->addItems({S("宋体"), longest, S("黑体")});
    host.resize(400, 300);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, 60000));
    const int bar = box->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, box);
    // The widest item must fit beside a vertical scroll bar, whose width depends on the style and
    // is therefore asked for.
    EXPECT_GE(box->DropDownWidth(), QFontMetrics(box->font()).horizontalAdvance(longest) + bar);
    box->showPopup();
    QTest::qWait(80);
    EXPECT_GE(box->view()->width(), box->DropDownWidth());
    TestEnv::SaveScreenshot(nullptr, "genreport-combo-dropped");
    box->hidePopup();
    TMyComboBox empty;
    // Without items the widest text counts as -1, to which two scroll bar widths are added: a bar
    // of 16 pixels gives 31.
    EXPECT_EQ(empty.DropDownWidth(), -1 + 2 * bar);
}
