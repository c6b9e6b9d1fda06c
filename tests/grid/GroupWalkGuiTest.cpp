// A document shown through a tab group, as a new user meets it: a table added
// through "增加新表格...", renamed, hidden, shown again and dragged, a text
// found with Ctrl+F, the document saved and opened again with the group as
// it was left. Everything goes through the real menus and dialogs.
#include "Doc.h"
#include "GroupGui.h"
#include "GroupTabSheet.h"
#include "Prompt.h"
#include "Search.h"
#include "SysDir.h"
#include "TestEnv.h"
#include "TestPage.h"

#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QMouseEvent>
#include <QTabBar>
#include <QTabWidget>
#include <gtest/gtest.h>

namespace {

// SetUp writes a project file holding one tab group with one table, and the test works from that
// file as a user would.
class GroupWalkGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        TTestRowsPage::Register();
        RegisterTableGroups();
        const QString mb = QDir(TestEnv::Root()).filePath(QStringLiteral("mb"));
        QDir().mkpath(mb);
        SysDir().SetMbDef(mb + u'/');
        // The same path serves three times: written here, saved over by the test, and opened again
        // at its end.
        fileName = QDir(TestEnv::Root()).filePath(QStringLiteral("工程.FGC"));
        TDoc doc;
        // A local that hides the fixture's group member, which stays null until the test loads the
        // file. This document is gone when SetUp returns.
        auto* group = new TGroupTabSheet(&doc);
        doc.AddTable(group);
        auto* page = new TTestRowsPage;
        page->TableName = QStringLiteral("明细");
        page->Head.Name = QStringLiteral("明细表");
        page->AddRow(QStringLiteral("钢筋"), QStringLiteral("吨"), QStringLiteral("12"));
        page->AddRow(QStringLiteral("模板"), QStringLiteral("平方米"), QStringLiteral("30"));
        // The third row, index 2, is the one the search later has to find.
        page->AddRow(QStringLiteral("混凝土"), QStringLiteral("立方米"), QStringLiteral("8"));
        group->AddTable(page, 0);
        ASSERT_TRUE(doc.SaveToAloneFile(fileName));
    }

    QTabWidget* Tabs() const { return group->PageControl(); }
    QTabBar* Bar() const { return Tabs()->tabBar(); }
    // count() covers hidden tabs too, so they are filtered out here. The labels come in the order
    // of the tabs.
    QStringList VisibleTabs() const
    {
        QStringList l;
        for (int i = 0; i < Tabs()->count(); ++i)
            if (Tabs()->isTabVisible(i))
                l << Tabs()->tabText(i);
        return l;
    }
    // Right-clicks the tab bar and clicks the item of that tag in the menu that opens.
    void MenuClick(int tag, int subTag = 0)
    {
        // The current tab is clicked, so the command applies to it. currentIndex() is -1 when
        // there is none; that becomes 0.
        const int at = std::max(Tabs()->currentIndex(), 0);
        QTest::mouseClick(Bar(), Qt::RightButton, {}, Bar()->tabRect(at).center());
        QMenu* m = group->MyMenu();
        // A failed ASSERT returns from this helper only, and the test goes on to its own checks.
        ASSERT_TRUE(QTest::qWaitFor([m] { return m->isVisible(); }, 3000));
        QAction* item = group->FindMenuItem(tag);
        ASSERT_TRUE(item && item->isEnabled()) << tag;
        // Zero stands for no sub-item: the item itself is clicked and the work is done.
        if (!subTag) {
            QTest::mouseClick(m, Qt::LeftButton, {}, m->actionGeometry(item).center());
            QTest::qWait(30);
            return;
        }
        // An item with a submenu opens it when hovered and clicked; the sub-item can only be
        // clicked once that submenu is visible.
        QTest::mouseMove(m, m->actionGeometry(item).center());
        QTest::mouseClick(m, Qt::LeftButton, {}, m->actionGeometry(item).center());
        QMenu* sub = item->menu();
        ASSERT_TRUE(QTest::qWaitFor([sub] { return sub->isVisible(); }, 3000));
        TestEnv::SaveScreenshot(sub, "group-walk-show-submenu");
        QAction* s = group->FindMenuItem(subTag);
        QTest::mouseClick(sub, Qt::LeftButton, {}, sub->actionGeometry(s).center());
        QTest::qWait(30);
    }
    // Drags by index among all tabs, hidden ones included.
    void DragTab(int from, int to)
    {
        // Both points are fixed before the press, because the tabs may change places while the
        // drag is under way.
        const QPoint start = Bar()->tabRect(from).center(), end = Bar()->tabRect(to).center();
        QTest::mousePress(Bar(), Qt::LeftButton, {}, start);
        // Steps of 1 and 6 pixels begin the drag sideways before the jump to the target tab.
        for (QPoint p : {start + QPoint(1, 0), start + QPoint(6, 0), end, end + QPoint(1, 0)}) {
            QMouseEvent move(QEvent::MouseMove, QPointF(p), Bar()->mapToGlobal(QPointF(p)), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(Bar(), &move);
        }
        QTest::mouseRelease(Bar(), Qt::LeftButton, {}, end);
        QTest::qWait(30);
    }

    TScopedPrompt prompt;
    QString fileName;
    // Belongs to whichever document is open and must be fetched again after each load.
    TGroupTabSheet* group = nullptr;
};

}  // namespace

TEST_F(GroupWalkGui, AddRenameHideShowDragFindSaveAndReopen)
{
    {
        // The inner block ends this document and its window before the second load, so what is
        // checked afterwards can only come from the file. The window is declared later and so goes
        // first.
        TDoc doc;
        ASSERT_TRUE(doc.LoadFromAloneFile(fileName));
        group = dynamic_cast<TGroupTabSheet*>(doc.TableByName(QStringLiteral("TABGROUP")));
        ASSERT_NE(group, nullptr);
        QWidget host;
        host.setWindowTitle(QStringLiteral("工程"));
        host.resize(600, 340);
        group->DockToWindow(&host, true);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, 60000));
        EXPECT_EQ(VisibleTabs(), QStringList({"明细表"}));

        // A new table through the group menu and the selection dialog.
        groupgui::ChooseKind(QStringLiteral("四列测试表"), QStringLiteral("hz"), QStringLiteral("汇总表"),
                             [](TSelectTableDlg* dlg) { TestEnv::SaveScreenshot(dlg, "group-walk-select"); });
        // The dialog's answer is arranged above, before this click opens it.
        MenuClick(TGroupTabSheet::miAdd);
        EXPECT_EQ(VisibleTabs(), QStringList({"明细表", "汇总表"}));
        // Typed as "hz" but found as "HZ": the name is stored in capitals, as the check on
        // TableName below confirms.
        ASSERT_NE(doc.TableByName(QStringLiteral("HZ")), nullptr);

        // Renamed: the tab shows the new label.
        Tabs()->setCurrentIndex(1);
        EXPECT_EQ(group->CurTable()->TableName, QStringLiteral("HZ"));
        QString asked;
        // Registered before the menu click; the text the dialog shows is put into asked, and it
        // carries the table name in angle brackets.
        groupgui::AnswerName(QStringLiteral("汇总一"), &asked);
        MenuClick(TGroupTabSheet::miRename);
        EXPECT_EQ(asked, QStringLiteral("<HZ>名称"));
        EXPECT_EQ(VisibleTabs(), QStringList({"明细表", "汇总一"}));

        // Hidden, then shown through the show item's first sub-item.
        MenuClick(TGroupTabSheet::miHide);
        // The renamed tab was still the current one, so it is the one that was hidden.
        EXPECT_EQ(VisibleTabs(), QStringList({"明细表"}));
        // HZ is the only hidden table, so it is the first sub-item.
        MenuClick(TGroupTabSheet::miShow, TGroupTabSheet::miShowFirst);
        EXPECT_EQ(VisibleTabs(), QStringList({"明细表", "汇总一"}));

        // Dragged before the first.
        Tabs()->setCurrentIndex(1);
        DragTab(1, 0);
        EXPECT_EQ(VisibleTabs(), QStringList({"汇总一", "明细表"}));
        // The drag moves the member in the group as well as its tab, which is why the new order
        // can survive saving.
        EXPECT_EQ(group->GetChildTableName(0), QStringLiteral("HZ"));

        // Ctrl+F in the detail table finds "混凝土".
        Tabs()->setCurrentIndex(1);
        auto* detail = dynamic_cast<TTestRowsPage*>(group->CurTable());
        ASSERT_NE(detail, nullptr);
        TDrawGrid* grid = detail->ShowGrid();
        ASSERT_NE(grid, nullptr);
        // The grid needs the focus for the Ctrl+F shortcut to reach it.
        grid->setFocus();
        bool searched = false;
        // Set up before the key is pressed, because keyClick only returns once the search dialog
        // has closed. The first button searches, the second closes.
        groupgui::OnDialog<TSearchDlg>([&](TSearchDlg* dlg) {
            searched = true;
            dlg->Edit1->setCurrentText(QStringLiteral("混凝土"));
            QTest::mouseClick(dlg->BitBtn1, Qt::LeftButton);
            TestEnv::SaveScreenshot(&host, "group-walk-found");
            QTest::mouseClick(dlg->BitBtn2, Qt::LeftButton);
        });
        QTest::keyClick(grid, Qt::Key_F, Qt::ControlModifier);
        EXPECT_TRUE(searched);
        // GridRow turns the data row index into a grid row; 2 is the third row added in SetUp.
        EXPECT_EQ(grid->Row(), detail->GridRow(2));
        // A successful search must not ask or report anything through a prompt.
        EXPECT_TRUE(prompt->Calls().empty());

        ASSERT_TRUE(doc.SaveToAloneFile(fileName));
        // The view is freed while its window and document are both alive.
        group->FreeView();
    }

    // Opened again: the group as it was left.
    TDoc doc;
    ASSERT_TRUE(doc.LoadFromAloneFile(fileName));
    // The old pointer died with the first document, so the group is looked up anew.
    group = dynamic_cast<TGroupTabSheet*>(doc.TableByName(QStringLiteral("TABGROUP")));
    ASSERT_NE(group, nullptr);
    QWidget host;
    host.resize(600, 340);
    group->DockToWindow(&host, true);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, 60000));
    // The renamed label and the dragged order both come back; the next check confirms the table
    // names behind the tabs.
    EXPECT_EQ(VisibleTabs(), QStringList({"汇总一", "明细表"}));
    EXPECT_EQ(group->GetChildTableName(1), QStringLiteral("明细"));
    QTest::qWait(30);
    TestEnv::SaveScreenshot(&host, "group-walk-reopened");
    group->FreeView();
}
