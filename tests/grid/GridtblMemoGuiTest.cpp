// Cell memos under Xvfb: the memo items of the page's menu, a memo typed in
// the memo dialog and confirmed or cancelled, the cell question, the memo
// mark, the memo's answer for macros, and deleting with and without the
// other stores.
#include "DatapageEnv.h"
#include "MemoMan.h"
#include "ModiMemo.h"
#include "Prompt.h"
#include "SjDoc.h"
#include "StorageDef.h"
#include "StorageFileMan.h"
#include "SysIni.h"
#include "TestEnv.h"
#include "TestPage.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Gives each test a four-row page in a document whose memo, attribute and change-log stores share
// one storage file, docked in a visible window. Editing a memo opens a dialog, and the call
// returns only after one of its buttons is pressed. A test therefore queues the prompt answers,
// arms AnswerDialog, and only then makes the call or triggers the menu item. Select and Menu drive
// the page the way a user's mouse does.
class GridTableMemo : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterStorageServices();
        InitDatapageUnit();
        TTestRowsPage::Register(4);
        // All three managers work on this one storage and keep apart by their index names.
        stg = OpenStgFile(QDir(TestEnv::Root()).filePath(QStringLiteral("memo.zip")), stgModeCreate, 0);
        memos = std::make_unique<TMemoryMemoManager>(stg, MemoManIndexName);
        attribs = std::make_unique<TMemoryMemoManager>(stg, AttribManIndexName);
        logs = std::make_unique<TMemoryMemoManager>(stg, ModifyManIndexName);
        doc.SetMemoManagers(memos.get(), attribs.get(), logs.get());
        // The page must exist before the ASSERT further down: when SetUp fails, gtest skips the
        // test body but still runs TearDown, which uses the pointer.
        page = new TTestRowsPage;
        page->TableName = QStringLiteral("明细");
        // Row 0 of the grid is the title, so these records appear as grid rows 1 to 4 and row 5 is
        // the empty row. Record i shows in grid row i + 1.
        for (int i = 0; i < 4; ++i)
            page->AddRow(QStringLiteral("a%1").arg(i + 1), QStringLiteral("b%1").arg(i + 1));
        doc.AddTable(page);
        host = std::make_unique<QWidget>();
        host->resize(480, 220);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get(), 60000));
        page->DockToWindow(host.get(), true);
        page->Refresh();
        // The grid is fetched after docking; the mouse and key events of the tests go to it.
        grid = page->ShowGrid();
        grid->setFocus();
    }
    // The page gives up its view while the host window still exists; the members are destroyed
    // only after TearDown.
    void TearDown() override { page->FreeView(); }

    // Takes column then row, the reverse of the page's memo methods. The click lands four pixels
    // inside the cell's top left corner, so the cell has to be visible.
    void Select(int col, int row)
    {
        const Types::TRect r = grid->CellRect(col, row);
        QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, QPoint(r.Left + 4, r.Top + 4));
    }
    // PopupMenuPopup sets the items for the current cell. Call this again after each change of
    // cell or memo, otherwise Enabled reads the states of the previous popup.
    QMenu* Menu()
    {
        QMenu* m = page->PopupMenu();
        page->PopupMenuPopup(m);
        return m;
    }
    // The item is used without a null check, so the menu must have been built by Menu before.
    bool Enabled(int tag) { return page->FindMenuItem(tag)->isEnabled(); }
    // Types into the memo page of the open dialog, then presses one of its buttons.
    void AnswerDialog(const QString& text, bool confirm)
    {
        // The timer has to be armed before the call that opens the dialog, because that call
        // blocks and the timer fires inside the dialog's event loop. The text and the flag are
        // captured by value, since AnswerDialog has long returned by then. A failed ASSERT in here
        // leaves only the lambda.
        QTimer::singleShot(150, [this, text, confirm] {
            TModiMemoDlg* dlg = CurrentMemoDlg();
            ASSERT_NE(dlg, nullptr);
            // The dialog edits the memo in a page of its own; the cast checks that it is of the
            // kind the test asked for.
            auto* memo = dynamic_cast<TTestRowsPage*>(dlg->Table());
            ASSERT_NE(memo, nullptr);
            TDrawGrid* g = memo->ShowGrid();
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(dlg->windowTitle(), QStringLiteral("输入备注"));
            // Cell (1, 1) is the first text of the memo page's first row. The tests later find
            // what is typed here as the memo's value.
            const Types::TRect r = g->CellRect(1, 1);
            QTest::mouseClick(g, Qt::LeftButton, Qt::NoModifier, QPoint(r.Left + 4, r.Top + 4));
            for (QChar ch : text) {
                // The receiver is looked up again for each character, because the focus can move
                // from the grid to the in-place editor once typing has begun.
                QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : g;
                QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
                QApplication::sendEvent(to, &press);
                QTest::qWait(10);
            }
            // Return posts the typed text from the editor into the cell before a dialog button is
            // pressed.
            if (g->InplaceEditor())
                QTest::keyClick(g->InplaceEditor(), Qt::Key_Return);
            QTest::qWait(30);
            // Two names keep the confirmed and the cancelled picture from overwriting each other.
            TestEnv::SaveScreenshot(dlg, confirm ? "gridtbl-memo-dialog" : "gridtbl-memo-dialog-cancel");
            // BitBtn1 confirms and BitBtn2 cancels. The click ends the dialog and lets the blocked
            // call return: 0 after a confirmation, -9 after a cancel.
            QTest::mouseClick(confirm ? dlg->BitBtn1 : dlg->BitBtn2, Qt::LeftButton);
        });
    }
    // Returns the first entry in the submenu of the add item, which is the test page kind, or null
    // when the item, its submenu or the entries are absent.
    QAction* AddKindItem()
    {
        QAction* add = page->FindMenuItem(TTestRowsPage::tagAddMemo);
        return add && add->menu() && !add->menu()->actions().isEmpty() ? add->menu()->actions().first() : nullptr;
    }

    // Answers are queued with PushAnswer before the action that asks, and Calls lists the
    // questions that were put.
    TScopedPrompt prompt;
    std::shared_ptr<IStorageFile> stg;
    // Declared before doc, which holds plain pointers to them. Members are destroyed in reverse
    // order, so the document goes first, then the managers, then the storage.
    std::unique_ptr<TMemoryMemoManager> memos, attribs, logs;
    TDoc doc;
    TTestRowsPage* page = nullptr;
    std::unique_ptr<QWidget> host;
    TDrawGrid* grid = nullptr;
};

}  // namespace

TEST_F(GridTableMemo, MenuItemsFollowTheCell)
{
    // A cell with data but no memo, on a record that has no identity yet.
    Select(1, 1);
    QMenu* menu = Menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(page->FindMenuItem(TTestRowsPage::tagEditMemo), nullptr);
    EXPECT_EQ(page->FindMenuItem(TTestRowsPage::tagEditMemo)->text(), QStringLiteral("修改备注"));
    ASSERT_NE(AddKindItem(), nullptr);
    EXPECT_EQ(AddKindItem()->text(), QStringLiteral("四列测试表"));
    // No identity on the record yet (-5): only adding.
    EXPECT_FALSE(Enabled(TTestRowsPage::tagEditMemo));
    EXPECT_TRUE(Enabled(TTestRowsPage::tagAddMemo));
    EXPECT_FALSE(Enabled(TTestRowsPage::tagDeleteMemo));
    EXPECT_FALSE(Enabled(TTestRowsPage::tagDeleteModify));
    // The empty row has no record (-4): nothing.
    Select(1, 5);
    // The menu has to pop up again here, as the item states still belong to the cell selected
    // before.
    Menu();
    EXPECT_FALSE(Enabled(TTestRowsPage::tagAddMemo));
    EXPECT_FALSE(Enabled(TTestRowsPage::tagEditMemo));
    // Items are made once.
    const int items = int(menu->actions().size());
    Menu();
    EXPECT_EQ(menu->actions().size(), items);

    // A plain page without records answers -4 or -5 everywhere.
    QString text;
    // Row 9 lies past the four records. The arguments are row then column. No dialog is armed, so
    // the edit call must answer -4 without opening one; an open dialog would block the test.
    EXPECT_EQ(page->GetMemoValue(9, 1, text), -5);
    EXPECT_EQ(page->DeleteCellMemo(9, 1), -5);
    EXPECT_EQ(page->EditCellMemo(9, 1, nullptr, false), -4);
}

// Follows one cell through a cancelled add, a confirmed add, a cancelled edit, and two deletions,
// with and without an attribute on the same cell. The steps build on each other and cannot be
// reordered.
TEST_F(GridTableMemo, AddConfirmedCancelledAndDeleted)
{
    Select(1, 2);
    Menu();
    // Cancelled: nothing stored, no identity made.
    AnswerDialog(QStringLiteral("不要"), false);
    // Adding passes the memo's page kind and true; editing an existing memo passes nullptr and
    // false.
    EXPECT_EQ(page->EditCellMemo(2, 1, TTestRowsPage::StaticClass(), true), -9);
    // The memo methods count rows with the title as row 0, so row 2 is Rows[1].
    EXPECT_FALSE(page->Rows[1]->HasUniqID());
    EXPECT_FALSE(page->CellHasMemo(2, 1));

    // Confirmed through the menu's kind item; the cell had data: the question, answered Yes.
    prompt->PushAnswer(IDYES);
    AnswerDialog(QStringLiteral("备注甲"), true);
    // trigger runs the item's handler directly and comes back only when the dialog is closed, so
    // the results can be checked on the next line.
    AddKindItem()->trigger();
    // Exactly one question is on record at this point, although a dialog was also cancelled
    // before.
    ASSERT_EQ(prompt->Calls().size(), 1u);
    EXPECT_EQ(prompt->Calls()[0].Text, QStringLiteral("单元格有数据，是否替换?"));
    EXPECT_TRUE(page->Rows[1]->HasUniqID());
    EXPECT_TRUE(page->CellHasMemo(2, 1));
    // Confirming writes the memo's text into the cell too, replacing "a2".
    EXPECT_EQ(page->Rows[1]->Texts[0], QStringLiteral("备注甲"));
    QString text;
    EXPECT_EQ(page->GetMemoValue(2, 1, text), 0);
    EXPECT_EQ(text, QStringLiteral("备注甲"));
    Variant r;
    // The macro function takes row then column, as GetMemoValue does, and has to give the same
    // text.
    TVarList args{Variant(2), Variant(1)};
    ASSERT_TRUE(page->ExpGetFunc(QStringLiteral("GETMEMOVAL"), args, r));
    EXPECT_EQ(r.ToString(), QStringLiteral("备注甲"));
    // After another popup the states are the reverse of a fresh cell: edit and delete are on, add
    // is off.
    Menu();
    EXPECT_TRUE(Enabled(TTestRowsPage::tagEditMemo));
    EXPECT_TRUE(Enabled(TTestRowsPage::tagDeleteMemo));
    EXPECT_FALSE(Enabled(TTestRowsPage::tagAddMemo));
    // Painting happens in the event loop, so the wait is needed before the grid's picture is read.
    grid->Invalidate();
    QTest::qWait(40);
    TestEnv::SaveScreenshot(host.get(), "gridtbl-memo-mark");
    {
        // CellRect takes column then row: this is the cell the memo methods call (2, 1).
        const Types::TRect c = grid->CellRect(1, 2);
        // The mark sits in the upper right corner. The mask removes the alpha byte; what remains
        // is RRGGBB, so 0xFF0000 is red.
        EXPECT_EQ(grid->Picture().pixel(c.Right - 2, c.Top + 1) & 0xFFFFFF, 0xFF0000u);
    }

    // Editing it again and cancelling leaves it as it was; the question answered No keeps the cell.
    AnswerDialog(QStringLiteral("乙"), false);
    EXPECT_EQ(page->EditCellMemo(2, 1, nullptr, false), -9);
    EXPECT_EQ(page->GetMemoValue(2, 1, text), 0);
    EXPECT_EQ(text, QStringLiteral("备注甲"));

    // Deleted with an attribute left: the identity stays; then without it, it goes.
    ASSERT_EQ(page->SetAttribMemo(2, 1, QStringLiteral("属性")), 0);
    // A Yes is queued for the menu's delete item, while the direct DeleteCellMemo call further
    // down runs without one.
    prompt->PushAnswer(IDYES);
    page->FindMenuItem(TTestRowsPage::tagDeleteMemo)->trigger();
    EXPECT_FALSE(page->CellHasMemo(2, 1));
    EXPECT_TRUE(page->Rows[1]->HasUniqID());
    EXPECT_EQ(page->ClearCellAttrib(2, 1), 0);

    prompt->PushAnswer(IDYES);
    AnswerDialog(QStringLiteral("丙"), true);
    ASSERT_EQ(page->EditCellMemo(2, 1, TTestRowsPage::StaticClass(), true), 0);
    EXPECT_EQ(page->DeleteCellMemo(2, 1), 0);
    // With the attribute cleared before, this memo was the last thing tied to the record, and its
    // identity is released.
    EXPECT_FALSE(page->Rows[1]->HasUniqID());
}

TEST_F(GridTableMemo, DeletingWithAStoreMissing)
{
    prompt->PushAnswer(IDYES);
    AnswerDialog(QStringLiteral("丁"), true);
    ASSERT_EQ(page->EditCellMemo(3, 1, TTestRowsPage::StaticClass(), true), 0);
    // The memo store stays the same, so the memo just added can still be found; only the two other
    // stores are taken away.
    doc.SetMemoManagers(memos.get(), nullptr, nullptr);  // no attribute and no change-log store
    // An absent store counts as holding nothing for the record: the deletion succeeds and the
    // identity goes as well.
    EXPECT_EQ(page->DeleteCellMemo(3, 1), 0);
    EXPECT_FALSE(page->Rows[2]->HasUniqID());
    // At this point there is neither an identity on the record nor a change-log store, and the
    // answer is -5.
    EXPECT_EQ(page->DeleteCellModify(3, 1), -5);
    // The dialog's size is kept for the user.
    EXPECT_EQ(RegSysIni().ReadInteger(QStringLiteral("Users\\MemoDlg"), QStringLiteral("Width"), 0), 465);
    EXPECT_EQ(RegSysIni().ReadInteger(QStringLiteral("Users\\MemoDlg"), QStringLiteral("Height"), 0), 310);
}

// Runs the add, edit and delete path on a page inside a project, where the stores come from the
// project's storage file instead of the managers set up by the fixture.
TEST_F(GridTableMemo, InsideAProjectFromTheCellMenu)
{
    // TearDown calls FreeView on this page a second time, so the call must accept a page that has
    // no view.
    page->FreeView();
    const QString file = QDir(TestEnv::Root()).filePath(QStringLiteral("工程.iOqx"));
    // Creates the file and lets go of it at once, so that the next step can open it for reading
    // and writing.
    OpenStgFile(file, stgModeCreate, 2).reset();
    TSjDoc project;
    project.SetStorageFile(OpenDocumentStorage(file, stgModeReadWrite, 0));
    project.SetUseStorage(true);
    auto* d = new TDoc;
    project.AddDoc(d);
    auto* p = new TTestRowsPage;
    p->TableName = QStringLiteral("项目明细");
    p->AddRow(QStringLiteral("x1"));
    p->AddRow(QStringLiteral("x2"));
    d->AddTable(p);
    // No managers were given to this document; the page reaches them through the project.
    ASSERT_NE(p->GetMemoManager(), nullptr);
    ASSERT_NE(p->GetAttribManager(), nullptr);
    QWidget window;
    window.resize(400, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
    p->DockToWindow(&window, true);
    p->Refresh();
    TDrawGrid* g = p->ShowGrid();
    // Same click as Select, which is tied to the fixture's own page and grid.
    const Types::TRect r = g->CellRect(1, 1);
    QTest::mouseClick(g, Qt::LeftButton, Qt::NoModifier, QPoint(r.Left + 4, r.Top + 4));
    QMenu* menu = p->PopupMenu();
    p->PopupMenuPopup(menu);
    QAction* add = p->FindMenuItem(TTestRowsPage::tagAddMemo);
    // Stops here unless the submenu exists, because its first action is taken below.
    ASSERT_TRUE(add && add->isEnabled() && add->menu());

    prompt->PushAnswer(IDYES);
    AnswerDialog(QStringLiteral("项目备注"), true);
    add->menu()->actions().first()->trigger();
    EXPECT_TRUE(p->CellHasMemo(1, 1));
    QString text;
    EXPECT_EQ(p->GetMemoValue(1, 1, text), 0);
    EXPECT_EQ(text, QStringLiteral("项目备注"));

    // The states must be refreshed now that the cell has a memo, or the edit item would still be
    // off.
    p->PopupMenuPopup(menu);
    QAction* edit = p->FindMenuItem(TTestRowsPage::tagEditMemo);
    ASSERT_TRUE(edit->isEnabled());
    // The cell holds the first memo's text, so a Yes is queued for replacing it too.
    prompt->PushAnswer(IDYES);
    AnswerDialog(QStringLiteral("改"), true);
    edit->trigger();
    EXPECT_EQ(p->GetMemoValue(1, 1, text), 0);
    // Typing replaced the old text; had it been appended, the memo would read "项目备注改".
    EXPECT_EQ(text, QStringLiteral("改"));
    EXPECT_EQ(p->Rows[0]->Texts[0], QStringLiteral("改"));

    p->PopupMenuPopup(menu);
    prompt->PushAnswer(IDYES);
    p->FindMenuItem(TTestRowsPage::tagDeleteMemo)->trigger();
    EXPECT_FALSE(p->CellHasMemo(1, 1));
    // No other store refers to the record, so its identity goes with the memo.
    EXPECT_FALSE(p->Rows[0]->HasUniqID());
    // The window is destroyed before the project, so the page has to leave it first.
    p->FreeView();
}

// The panel and the buttons follow every resize of the open dialog, not only its first show.
TEST_F(GridTableMemo, PanelAndButtonsFollowAResize)
{
    Select(1, 2);
    struct Size {
        int w, h;
    };
    std::vector<Size> seen;
    // Capturing by reference works because EditCellMemo below does not return until this lambda
    // has pressed the button.
    QTimer::singleShot(150, [&] {
        TModiMemoDlg* dlg = CurrentMemoDlg();
        ASSERT_NE(dlg, nullptr);
        // Growing, shrinking and growing again shows that the layout is computed from the current
        // size and not from the last one.
        for (Size s : {Size{640, 420}, Size{320, 220}, Size{500, 300}}) {
            dlg->resize(s.w, s.h);
            QTest::qWait(30);
            // At 640 by 420 the panel is 632 by 370 at (4, 8), and the buttons stand at x = 453
            // and x = 561, both at y = 389. The formulas use the dialog's actual size rather than
            // the requested one.
            EXPECT_EQ(dlg->PanelMemo->geometry(), QRect(4, 8, dlg->width() - 8, dlg->height() - 50)) << s.w;
            EXPECT_EQ(dlg->BitBtn1->geometry(), QRect(dlg->width() - 187, dlg->height() - 31, 75, 25)) << s.w;
            EXPECT_EQ(dlg->BitBtn2->geometry(), QRect(dlg->width() - 79, dlg->height() - 31, 75, 25)) << s.w;
            // The memo's grid fills the panel it is docked in.
            auto* memo = dynamic_cast<TTestRowsPage*>(dlg->Table());
            ASSERT_NE(memo, nullptr);
            EXPECT_EQ(memo->ShowGrid()->width(), dlg->PanelMemo->width()) << s.w;
            seen.push_back(s);
        }
        TestEnv::SaveScreenshot(dlg, "gridtbl-memo-dialog-resized");
        QTest::mouseClick(dlg->BitBtn2, Qt::LeftButton);
    });
    EXPECT_EQ(page->EditCellMemo(2, 1, TTestRowsPage::StaticClass(), true), -9);
    // Three entries prove that the loop ran to its end. A failed ASSERT inside the lambda leaves
    // only the lambda, and a dialog that never opened would leave the list empty.
    EXPECT_EQ(seen.size(), 3u);
}
