// The print management tree docked in a window beside its group list: rows as
// drawn (kinds, heights, colours, badges, the separator line), check boxes
// clicked with the messages they send and post, the page messages, the popup
// commands through a caller's menu, dragging rows, choosing another group.
#include "Controls.h"
#include "Doc.h"
#include "Grids.h"
#include "PGridTable.h"
#include "PrintManFixture.h"
#include "PrintManTree.h"
#include "PrintRptsTblRec.h"
#include "Prompt.h"
#include "StdCtrls.h"
#include "TestEnv.h"
#include "WindowMessages.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

using namespace printman_test;

namespace {

// Sets nothing but the print table name. The 1701 step uses the result as the readable file beside
// a damaged one.
void WriteGridPrintTableFile(const QString& file, const QString& table)
{
    TP_GridTable t;
    t.SetPrintTable(table);
    t.SaveToAloneFile(file);
}

// The receiver of message 2031: a page of table type 21012 in the same document.
class TSelectionPage : public TPrintTreeTbl {
public:
    TSelectionPage() { SetTableType(21012); }
    std::vector<TDocMessage> Got;
    // Msg belongs to the sender, so a copy is kept for the checks. 2031 ends here with 0; other
    // messages take the normal way through the base class.
    int32_t DispatchMsg(TDataPageBase* Sender, TDocMessage& Msg) override
    {
        if (Msg.msg == 2031) {
            Got.push_back(Msg);
            return 0;
        }
        return TPrintTreeTbl::DispatchMsg(Sender, Msg);
    }
};

// Holds one document with two pages, the tree and the receiver, plus a window with the list box
// and an empty pane. SetUp() leaves the tree undocked, so that a test can first write report files
// or choose a group and then call Dock(). The row, cell and pixel helpers need the grid and work
// only after docking.
class PrintTreeGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This index is global and is changed by filling the tree and by clicks in the list box.
        // Without the reset the group left by an earlier test would decide which rows are shown.
        CurPrintGroupIndex = 0;
        host = std::make_unique<QWidget>();
        host->resize(460, 420);
        host->move(40, 40);
        host->setWindowTitle(S("打印管理树"));
        auto* layout = new QHBoxLayout(host.get());
        box = new TListBox(host.get());
        box->setFixedWidth(120);
        layout->addWidget(box, 0, Qt::AlignTop);
        pane = new QWidget(host.get());
        layout->addWidget(pane, 1);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get(), 60000));
        doc.AddTable(&tree);
        doc.AddTable(&receiver);
        tree.TableName = QStringLiteral("PrintTreeTbl");
        receiver.TableName = QStringLiteral("T1");  // the document has a table "T1"
        // Stands for the form that shows the tree. Each message that reaches it is noted as
        // {message, wParam, lParam}, and PostedIds() reads the first number.
        forms = std::make_unique<TWindowHandle>([this](uint32_t msg, WPARAM w, LPARAM l) -> LRESULT {
            posted.push_back({int(msg), int(w), int(l)});
            return 0;
        });
        tree.AddFormView(forms->Handle());
        tree.FPrintType = 7;
    }
    void TearDown() override
    {
        CancelDrag();
        tree.FreeView();
        // tree and receiver are declared after doc and so are destroyed before it. Taking them out
        // here keeps the document from holding pointers to destroyed pages.
        doc.Tables().Extract(&tree);
        doc.Tables().Extract(&receiver);
    }
    // The rows are filled first, then the tree is docked and its view formed, and only then is the
    // grid fetched. A missing grid ends just this function, as ASSERT returns from Dock() and not
    // from the test.
    void Dock()
    {
        tree.FormReportList(&doc, box);
        tree.DockToWindow(pane, true);
        tree.FormView();
        grid = tree.ShowGrid();
        ASSERT_NE(grid, nullptr);
        grid->setFocus();
        Settle();
    }
    // Runs events and painting twice, because handling the first repaint can queue more work.
    // Pixel() reads the grid's picture, so call this after a change and before looking at colours
    // or cell positions.
    void Settle()
    {
        QTest::qWait(40);
        QApplication::processEvents();
        grid->PaintPending();
        QApplication::processEvents();
        grid->PaintPending();
    }
    // Row 0 is the title, so the search starts at 1. It covers the rows the grid shows now: -1
    // also means that the report belongs to another group, which the tests use to check what is
    // hidden. With equal names the first row wins.
    int RowOf(const char* name)
    {
        for (int r = 1; r < grid->RowCount(); ++r)
            if (auto* rec = dynamic_cast<TPrintTreeTblRec*>(tree.GetRowRec(r)); rec && rec->FReportName == S(name))
                return r;
        return -1;
    }
    // Needs a name that is shown now, since the -1 of RowOf() would be passed on as a row. The
    // record is looked up anew at each call, so a moved row is still found.
    TPrintTreeTblRec* Rec(const char* name) { return dynamic_cast<TPrintTreeTblRec*>(tree.GetRowRec(RowOf(name))); }
    Types::TRect Cell(int row) { return grid->CellRect(0, row); }
    // The mask drops the alpha byte, so colours compare as plain 0xRRGGBB numbers.
    QRgb Pixel(int x, int y) { return grid->Picture().pixel(x, y) & 0xFFFFFF; }
    // Each level takes 18 pixels and the box is the next 18 wide, so adding 9 hits its middle. At
    // level 1 the point is 18 + 9 = 27 pixels from the left edge of the cell.
    QPoint CheckBoxAt(int row)
    {
        const Types::TRect r = Cell(row);
        TStrRec* rec = tree.GetRowRec(row);
        return QPoint(r.Left + rec->deep * 18 + 9, (r.Top + r.Bottom) / 2);
    }
    // QTest::mouseMove() has no parameter for held buttons. The event is built by hand so that the
    // grid sees a move with the left button down, as a drag needs.
    void Move(QPoint at, Qt::MouseButtons buttons)
    {
        QMouseEvent e(QEvent::MouseMove, QPointF(at), grid->mapToGlobal(QPointF(at)), Qt::NoButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(grid, &e);
    }
    // Posted messages arrive through the event loop, so events run first. The list is emptied on
    // return: a call whose result is dropped clears what docking or an earlier step posted.
    std::vector<int> PostedIds()
    {
        QApplication::processEvents();
        std::vector<int> ids;
        for (const auto& p : posted)
            ids.push_back(p[0]);
        posted.clear();
        return ids;
    }

    TScopedPrompt prompt;
    TDesignTrees trees;
    std::unique_ptr<QWidget> host;
    TListBox* box = nullptr;
    QWidget* pane = nullptr;
    TDoc doc;
    TPrintTreeTbl tree;
    TSelectionPage receiver;
    TDrawGrid* grid = nullptr;
    std::unique_ptr<TWindowHandle> forms;
    std::vector<std::array<int, 3>> posted;
    // Handed to tree.Clock by the drag tests, so that the time between click, press and move does
    // not depend on the speed of the machine.
    int64_t now = 1000;
};

}  // namespace

TEST_F(PrintTreeGui, RowsAsDrawnWithColoursBadgesAndTheSeparator)
{
    // 报表1 reads table "T1", which the document has; the others are disabled.
    Dock();
    EXPECT_EQ(box->Items(), (QStringList{S("分组一"), S("分组二"), S("我的组")}));
    EXPECT_EQ(box->ItemIndex(), 0);
    EXPECT_EQ(grid->GetRowHeights(0), -1);  // the title row is hidden
    const int sep = RowOf("-"), r1 = RowOf("报表1"), r2 = RowOf("报表2"), sub = RowOf("子目录");
    ASSERT_GT(sep, 0);
    EXPECT_EQ(grid->GetRowHeights(sep), 3);
    EXPECT_EQ(grid->GetRowHeights(r1), 18);
    EXPECT_EQ(RowOf("丙"), -1);  // another group
    EXPECT_EQ(RowOf("分组一"), -1);  // group headers live in the list box
    EXPECT_TRUE(Rec("报表1")->FEnabled);
    EXPECT_FALSE(Rec("报表2")->FEnabled);
    EXPECT_EQ(tree.GetDisplayData(sep, 1), QString());

    // Check 乙 below 子目录 and 报表2: badges and colours.
    Rec("乙")->CheckBox = true;
    Rec("报表2")->CheckBox = true;
    EXPECT_EQ(tree.GetSelectCnt(), 2);
    // 报表1 is current but unchecked, and 报表2 is checked but not current. Each background colour can
    // thus be read from a row of its own.
    tree.SetCurRec(Rec("报表1"));
    tree.FormView();
    Settle();
    TestEnv::SaveScreenshot(host.get(), "printtree-rows");
    const Types::TRect cur = Cell(r1), checked = Cell(r2), line = Cell(sep), folder = Cell(sub);
    EXPECT_EQ(Pixel(cur.Right - 30, cur.Top + 3), 0x66AAF4u);     // current row
    EXPECT_EQ(Pixel(checked.Right - 30, checked.Top + 3), 0xD2FFD2u);  // checked row
    // The separator is at level 1, so its line starts at 18 + 36 = 54 pixels: the point at 60 is
    // grey and the point at 30 is still white.
    EXPECT_EQ(Pixel(line.Left + 60, line.Top + 1), 0x808080u);    // the separator line
    EXPECT_EQ(Pixel(line.Left + 30, line.Top + 1), 0xFFFFFFu);    // it starts at level × 18 + 36
    // The badge "[1]" at the folder's right edge: red on white.
    bool red = false;
    // Where the glyphs fall depends on the font, so the last 30 pixels of the row are searched for
    // one pixel of pure red.
    for (int x = folder.Right - 30; x < folder.Right; ++x)
        for (int y = folder.Top; y < folder.Bottom; ++y)
            red = red || Pixel(x, y) == 0xFF0000u;
    EXPECT_TRUE(red);
    EXPECT_EQ(tree.OnGetHintsStr(r2, 0), S("报表2"));
    // A disabled report's text is light blue.
    bool blue = false;
    for (int x = checked.Left + 40; x < checked.Left + 120; ++x)
        for (int y = checked.Top; y < checked.Bottom; ++y)
            blue = blue || Pixel(x, y) == 0x3399FFu;
    EXPECT_TRUE(blue);

    // Another group from the list box.
    QTest::mouseClick(box->viewport(), Qt::LeftButton, Qt::NoModifier, box->visualItemRect(box->item(2)).center());
    Settle();
    EXPECT_EQ(CurPrintGroupIndex, 2);
    EXPECT_GT(RowOf("u1"), 0);
    EXPECT_EQ(RowOf("报表1"), -1);
    TestEnv::SaveScreenshot(host.get(), "printtree-user-group");
}

TEST_F(PrintTreeGui, CheckBoxClicksSendAndPostTheirMessages)
{
    Dock();
    PostedIds();
    const int r2 = RowOf("报表2");
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, CheckBoxAt(r2));
    Settle();
    EXPECT_TRUE(Rec("报表2")->CheckBox);
    ASSERT_EQ(receiver.Got.size(), 1u);
    EXPECT_EQ(receiver.Got[0].p1, 1);
    EXPECT_EQ(receiver.Got[0].p2, 1);
    EXPECT_EQ(receiver.Got[0].obj, Rec("报表2"));
    const std::vector<int> ids = PostedIds();
    // The list is searched and not compared as a whole, because this click may post other messages
    // as well.
    EXPECT_NE(std::find(ids.begin(), ids.end(), 2048), ids.end());
    TestEnv::SaveScreenshot(host.get(), "printtree-checked");
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, CheckBoxAt(r2));
    // Read straight after the click without Settle(): 2031 is sent directly and has arrived when
    // the click returns, while 2048 is posted and needs the event loop.
    ASSERT_EQ(receiver.Got.size(), 2u);
    EXPECT_EQ(receiver.Got[1].p1, 0);
    EXPECT_EQ(receiver.Got[1].p2, 0);
    // A separator cannot become current; a report row can, and that posts 2068 then 2048.
    PostedIds();
    tree.SetCurRec(Rec("报表1"));
    EXPECT_EQ(PostedIds(), (std::vector<int>{2068, 2048}));
    EXPECT_EQ(posted.size(), 0u);
    // The separator is 3 pixels high, so Top + 1 is its middle line, and 80 pixels from the left
    // lies clear of the check box at 27.
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, QPoint(Cell(RowOf("-")).Left + 80, Cell(RowOf("-")).Top + 1));
    EXPECT_EQ(tree.CurPrintRec(), Rec("报表1"));
}

TEST_F(PrintTreeGui, PageMessages)
{
    Dock();
    PostedIds();
    TDocMessage m;
    m.msg = 2030;
    m.sp1 = QStringLiteral("printtreetbl");
    m.obj = &doc;
    // The flag is set wrongly on purpose: message 2030 with the document works out the enabled
    // flags again, and 报表2 reads a table the document lacks. The lower-case sp1 shows that the
    // page name is matched without regard to case.
    Rec("报表2")->FEnabled = true;
    EXPECT_EQ(tree.DispatchMsg(nullptr, m), 0);
    EXPECT_FALSE(Rec("报表2")->FEnabled);
    EXPECT_EQ(PostedIds(), std::vector<int>{2068});
    tree.SetCurRec(Rec("函数表"));
    TDocMessage d;
    d.msg = 2093;
    d.sp1 = QStringLiteral("A3");
    tree.DispatchMsg(nullptr, d);
    EXPECT_EQ(Rec("函数表")->FPrintDefEx, QString());  // not the current tree
    tree.FIsCurTable = true;
    tree.DispatchMsg(nullptr, d);
    EXPECT_EQ(Rec("函数表")->FPrintDefEx, QStringLiteral("A3"));
    // This text is not stored as a name, so the "A3" set before stays.
    d.sp1 = S("(缺省)");
    tree.DispatchMsg(nullptr, d);
    EXPECT_EQ(Rec("函数表")->FPrintDefEx, QStringLiteral("A3"));
    TDocMessage one;
    one.msg = 1;
    tree.DispatchMsg(nullptr, one);
    EXPECT_EQ(one.obj, &tree);
}

TEST_F(PrintTreeGui, PopupCommandsThroughTheCallersMenu)
{
    Dock();
    QMenu menu;
    for (int tag : {1701, 1702, 1705, 1707, 1708}) {
        QAction* a = menu.addAction(QStringLiteral("item %1").arg(tag));
        a->setData(tag);
    }
    tree.SetPopupMenu(&menu);
    // The null pointer is cast because both returns of the lambda must have the same type,
    // QAction*.
    auto tagged = [&menu](int tag) {
        for (QAction* a : menu.actions())
            if (a->data().toInt() == tag)
                return a;
        return static_cast<QAction*>(nullptr);
    };
    tree.SetCurRec(Rec("报表2"));
    // Hangs a submenu with one item for each user group on 1705 and 1708. The items carry 1799 and
    // 1800, so that PopMenuClick() can tell which of the two menus was used.
    tree.MenuPopup(&menu);
    ASSERT_TRUE(tagged(1705)->menu());
    ASSERT_EQ(tagged(1705)->menu()->actions().size(), 1);
    QAction* toGroup = tagged(1705)->menu()->actions()[0];
    EXPECT_EQ(toGroup->text(), S("我的组"));
    EXPECT_EQ(toGroup->data().toInt(), 1799);
    EXPECT_EQ(tagged(1708)->menu()->actions()[0]->data().toInt(), 1800);
    EXPECT_TRUE(tagged(1705)->isEnabled());
    EXPECT_FALSE(tagged(1701)->isEnabled());  // a system report
    EXPECT_FALSE(tagged(1702)->isEnabled());

    // 1799: 报表2 into 我的组 through the item's own click.
    toGroup->trigger();
    EXPECT_TRUE(tree.FUserRptChanged);
    QTest::mouseClick(box->viewport(), Qt::LeftButton, Qt::NoModifier, box->visualItemRect(box->item(2)).center());
    Settle();
    ASSERT_GT(RowOf("报表2"), 0);
    tree.SetCurRec(Rec("报表2"));
    tree.MenuPopup(&menu);
    EXPECT_TRUE(tagged(1701)->isEnabled() && tagged(1702)->isEnabled() && tagged(1707)->isEnabled());

    // 1707: a category above the current row, which goes one level down.
    tree.PopMenuClick(tagged(1707));
    Settle();
    ASSERT_GT(RowOf("我的分类"), 0);
    EXPECT_EQ(Rec("我的分类")->deep, 1);
    EXPECT_EQ(Rec("报表2")->deep, 2);
    TestEnv::SaveScreenshot(host.get(), "printtree-category");

    // 1702 asks first: No keeps the row, Yes deletes it.
    tree.SetCurRec(Rec("u1"));
    // The question is asked inside PopMenuClick(), so its answer has to be waiting before the
    // call.
    prompt->PushAnswer(IDNO);
    tree.PopMenuClick(tagged(1702));
    ASSERT_FALSE(prompt->Calls().empty());
    EXPECT_EQ(prompt->Calls().back().Text, S("确定需要删除“u1” 吗？"));
    EXPECT_GT(RowOf("u1"), 0);
    prompt->PushAnswer(IDYES);
    tree.PopMenuClick(tagged(1702));
    Settle();
    EXPECT_EQ(RowOf("u1"), -1);

    // 1701: ".ptb" files through the print service; a bad one is named.
    const QString good = TestEnv::Root() + QStringLiteral("/good.ptb"), bad = TestEnv::Root() + QStringLiteral("/bad.ptb");
    WriteGridPrintTableFile(good, QStringLiteral("GCL"));
    WriteBytes(bad, "not a print table");
    QStringList offered{good, bad};
    // ChooseDefFiles() returns a reference to a function shared by all trees. It must be put back
    // below, because the replacement refers to the local list offered.
    auto keep = TPrintTreeTbl::ChooseDefFiles();
    TPrintTreeTbl::ChooseDefFiles() = [&offered](QStringList& files) {
        files = offered;
        return true;
    };
    const size_t before = prompt->Calls().size();
    tree.SetCurRec(Rec("报表2"));
    tree.PopMenuClick(tagged(1701));
    // Exactly one message more: the readable file passes without a word, and the other is named
    // without its folder.
    ASSERT_EQ(prompt->Calls().size(), before + 1);
    EXPECT_EQ(prompt->Calls().back().Text, S("定义文件错: bad.ptb"));
    TPrintTreeTbl::ChooseDefFiles() = [](QStringList&) { return false; };
    EXPECT_FALSE(tree.AppendLine());
    TPrintTreeTbl::ChooseDefFiles() = keep;

    // Not the print tree's own table name: every item hidden.
    tree.TableName = QStringLiteral("Other");
    tree.MenuPopup(&menu);
    for (QAction* a : menu.actions())
        EXPECT_FALSE(a->isVisible());
    tree.TableName = QStringLiteral("PrintTreeTbl");
    // The menu is local and ends before the tree, which must not keep a pointer to it.
    tree.SetPopupMenu(nullptr);
}

TEST_F(PrintTreeGui, UserRowsAreDraggedOntoSiblings)
{
    // The extra reports have to exist before Dock(), which reads the folders. The group index is
    // also set first, so that filling shows 我的组.
    WriteReport(trees.user + S("我的组/u2.uRpt"), QStringLiteral("TU"));
    WriteReport(trees.user + S("我的组/u3.uRpt"), QStringLiteral("TU"));
    CurPrintGroupIndex = 2;
    Dock();
    ASSERT_EQ(CurPrintGroupIndex, 2);
    PostedIds();
    tree.Clock = [this] { return now; };
    const int u3 = RowOf("u3");
    ASSERT_GT(u3, 0);
    const QPoint from((Cell(u3).Left + Cell(u3).Right) / 2, (Cell(u3).Top + Cell(u3).Bottom) / 2);
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, from);
    EXPECT_EQ(tree.CurPrintRec(), Rec("u3"));
    // The clock reads 1000 at the click, 6000 at the press and 6300 at the move. With these gaps a
    // move of one pixel starts the drag.
    now += 5000;
    QTest::mousePress(grid, Qt::LeftButton, Qt::NoModifier, from);
    now += 300;
    Move(from + QPoint(1, 1), Qt::LeftButton);
    ASSERT_TRUE(Dragging());
    const int u1 = RowOf("u1");
    const QPoint to((Cell(u1).Left + Cell(u1).Right) / 2, (Cell(u1).Top + Cell(u1).Bottom) / 2);
    bool accept = false;
    tree.OnDragOver(grid, grid, to.x(), to.y(), dsDragMove, accept);
    EXPECT_TRUE(accept);
    QWidget stranger;
    // accept is still true from the call before, so the false has to be written by this call: a
    // drag from another widget is refused.
    tree.OnDragOver(grid, &stranger, to.x(), to.y(), dsDragMove, accept);
    EXPECT_FALSE(accept);
    tree.OnDragDrop(grid, grid, to.x(), to.y());
    // The drop was made by calling the handler. Ending the drag before the button is released
    // keeps the release from meeting a drag that is still running.
    CancelDrag();
    QTest::mouseRelease(grid, Qt::LeftButton, Qt::NoModifier, to);
    Settle();
    EXPECT_LT(RowOf("u3"), RowOf("u1"));
    EXPECT_LT(RowOf("u1"), RowOf("u2"));
    EXPECT_EQ(tree.CurPrintRec(), Rec("u3"));
    TestEnv::SaveScreenshot(host.get(), "printtree-dragged");

    // System reports do not drag.
    QTest::mouseClick(box->viewport(), Qt::LeftButton, Qt::NoModifier, box->visualItemRect(box->item(0)).center());
    Settle();
    tree.SetCurRec(Rec("报表2"));
    EXPECT_EQ(tree.CurPrintRec(), Rec("报表2"));
    EXPECT_FALSE(tree.EnableDrag());
}

TEST_F(PrintTreeGui, SynchronisedDragMovesTheReportInEveryProject)
{
    // A project tree: two nodes of one project with the same reports.
    tree.TableName = QStringLiteral("ProjectTree");
    tree.FSynGroupDragDrop = true;
    TPrintRptsTblRec project;  // the page data: its print rows are the tree's rows
    for (const auto& [name, deep] : std::initializer_list<std::pair<const char*, int>>{
             {"工程", 1}, {"一号楼", 2}, {"x", 3}, {"y", 3}, {"z", 3}, {"二号楼", 2}, {"x", 3}, {"y", 3}, {"z", 3}}) {
        auto* r = new TPrintTreeTblRec;
        r->FReportName = S(name);
        r->FRefTable = QStringLiteral("T1");
        r->deep = deep;
        project.RptRecs().Add(r);
    }
    tree.SetData(&project);
    EXPECT_EQ(tree.RecCount(), 9);
    tree.DockToWindow(pane, true);
    tree.FormView();
    grid = tree.ShowGrid();
    ASSERT_NE(grid, nullptr);
    Settle();
    tree.Clock = [this] { return now; };
    auto centre = [this](int row) {
        const Types::TRect r = Cell(row);
        return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    };
    // Grid row 0 is the title, so record 4 (z) is row 5 and record 2 (x) is row 3. Row 7 further
    // down is the x below 二号楼.
    const int z = 5, x = 3;  // grid rows of z and x below 一号楼
    QTest::mouseClick(grid, Qt::LeftButton, Qt::NoModifier, centre(z));
    ASSERT_EQ(tree.CurPrintRec()->FReportName, QStringLiteral("z"));
    now += 5000;
    QTest::mousePress(grid, Qt::LeftButton, Qt::NoModifier, centre(z));
    now += 300;
    Move(centre(z) + QPoint(1, 1), Qt::LeftButton);
    ASSERT_TRUE(Dragging());
    bool accept = false;
    tree.OnDragOver(grid, grid, centre(x).x(), centre(x).y(), dsDragMove, accept);
    EXPECT_TRUE(accept);
    // Rows of another parent are refused.
    tree.OnDragOver(grid, grid, centre(7).x(), centre(7).y(), dsDragMove, accept);
    EXPECT_FALSE(accept);
    tree.OnDragDrop(grid, grid, centre(x).x(), centre(x).y());
    CancelDrag();
    QTest::mouseRelease(grid, Qt::LeftButton, Qt::NoModifier, centre(x));
    Settle();
    QStringList names;
    for (int i = 0; i < tree.RecCount(); ++i)
        names << tree.Rec(i)->FReportName;
    // Only the z below 一号楼 was dragged, yet the rows below 二号楼 follow the same order.
    EXPECT_EQ(names, (QStringList{S("工程"), S("一号楼"), QStringLiteral("z"), QStringLiteral("x"), QStringLiteral("y"),
                                  S("二号楼"), QStringLiteral("z"), QStringLiteral("x"), QStringLiteral("y")}));
    EXPECT_TRUE(tree.FDragSort);
    EXPECT_TRUE(project.FDragSort);
    const std::vector<int> ids = PostedIds();
    EXPECT_NE(std::find(ids.begin(), ids.end(), 2049), ids.end());
    TestEnv::SaveScreenshot(host.get(), "printtree-sync-dragged");
    // project is local and ends before the tree. The view goes first and the data after it, so
    // that no grid is left drawing rows that are gone.
    tree.FreeView();
    tree.SetData(nullptr);
}
