// The print tree of chosen projects docked into the batch print dialog under
// Xvfb: the dialog follows the tree's checked reports and current row.
#include "PringRptDlg.h"
#include "Grids.h"
#include "PrintManTable.h"
#include "SysIni.h"
#include "ProjectPrintDlgTree.h"
#include "TestEnv.h"

#include <QApplication>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>


TEST(ProjectPrintDlg, DockedTreeDrivesTheDialog)
{
    TPrintTreeTbl* tree = MakeDlgTree();
    ASSERT_EQ(DlgTreeRows(), 3);  // the node and the two reports the project has
    {
        TPringRptDlg dlg;
        dlg.resize(900, 560);
        dlg.DockTree(tree);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg, 60000));
        ASSERT_NE(dlg.TreeControl, nullptr);
        EXPECT_TRUE(dlg.LeftPanel->isAncestorOf(dlg.TreeControl));
        EXPECT_EQ(dlg.GetCheckedRecs().size(), 2u);
        EXPECT_TRUE(dlg.PrintSelBtn->isEnabled());
        QApplication::processEvents();
        TestEnv::SaveScreenshot(&dlg, "project-print-dialog");

        // A click on a report makes it the dialog's current report (through the tree's message).
        const QPoint at = DlgTreeNameAt(QString::fromUtf8("措施项目表"));
        ASSERT_GE(at.y(), 0);
        QTest::mouseClick(dlg.TreeControl, Qt::LeftButton, Qt::NoModifier, at);
        QApplication::processEvents();
        EXPECT_EQ(dlg.OnCurrentRec(), DlgTreeRow(2));
        EXPECT_TRUE(dlg.BtnSaveCurPDF->isEnabled());
        // The project's node is no report.
        QTest::mouseClick(dlg.TreeControl, Qt::LeftButton, Qt::NoModifier, DlgTreeNameAt(QString::fromUtf8("单位工程")));
        QApplication::processEvents();
        EXPECT_EQ(dlg.OnCurrentRec(), DlgTreeRow(0));
        EXPECT_FALSE(dlg.BtnSaveCurPDF->isEnabled());
        TestEnv::SaveScreenshot(&dlg, "project-print-dialog-node");

        // Nothing checked: nothing to print.
        UncheckDlgTree();
        dlg.UpdateDialogButtons();
        EXPECT_TRUE(dlg.GetCheckedRecs().empty());
        EXPECT_FALSE(dlg.PrintSelBtn->isEnabled());
        dlg.DockTree(nullptr);
        EXPECT_FALSE(dlg.PrintSelBtn->isEnabled());
    }
    FreeDlgTree();
}

// The print-management table shown as a form: its view is the batch print
// dialog, which makes and docks its own tree, drawn in the dialog's colours.
TEST(ProjectPrintDlg, TableShownAsAFormIsTheDialogWithItsOwnTree)
{
    const QString section = QStringLiteral("WinStatus\\TPrintManTable");
    RegSysIni().EraseSection(section);
    TPrintManTable table;
    bool looked = false;
    QTimer::singleShot(300, [&] {
        auto* dlg = qobject_cast<TPringRptDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->FTable, &table);
        EXPECT_EQ(dlg->windowTitle(), QString::fromUtf8("报表打印"));
        EXPECT_EQ(dlg->size(), QSize(900, 560));
        TPrintTreeTbl* tree = dlg->PrintTreeTbl();
        ASSERT_NE(tree, nullptr);
        ASSERT_NE(dlg->TreeControl, nullptr);
        EXPECT_TRUE(dlg->LeftPanel->isAncestorOf(dlg->TreeControl));
        // The tree starts empty; a caller fills it with the project's reports.
        EXPECT_EQ(PrintTreeRecCount(tree), 0);
        TDrawGrid* grid = FillPlainTree(tree, {QString::fromUtf8("分部分项表"), QString::fromUtf8("措施项目表")});
        ASSERT_NE(grid, nullptr);
        grid->Invalidate();
        grid->repaint();
        QApplication::processEvents();
        TestEnv::SaveScreenshot(dlg, "print-man-table-form");
        const QImage shot = grid->grab().toImage();
        auto background = [&](int row) {
            const Types::TRect c = grid->CellRect(1, row);
            return QColor(shot.pixel(c.Right - 3, (c.Top + c.Bottom) / 2));
        };
        const int current = PrintTreeRowOf(tree, 0);
        const int other = PrintTreeRowOf(tree, 1);
        ASSERT_GT(current, 0);
        ASSERT_GT(other, current);
        EXPECT_EQ(background(current), QColor(0x66, 0xAA, 0xF4));  // $F4AA66
        // A checked row keeps the grid's own colour here, not the tree's green.
        EXPECT_NE(background(other), QColor(210, 255, 210));
        EXPECT_EQ(background(other), QColor(Qt::white));
        TColor cf = 0, cb = 0;
        ASSERT_TRUE(PrintTreeColors(tree, current, cf, cb));
        EXPECT_EQ(cf, TColor(0xFFFFFF));
        EXPECT_EQ(cb, TColor(0xF4AA66));
        looked = true;
        dlg->resize(940, 600);
        QTest::mouseClick(dlg->QuitBtn, Qt::LeftButton);
    });
    EXPECT_EQ(table.ShowViewAsForm(QString::fromUtf8("报表打印"), 900, 560), int(QDialog::Rejected));
    EXPECT_TRUE(looked);
    // The size is kept for the next time.
    EXPECT_EQ(RegSysIni().ReadInteger(section, QStringLiteral("Width"), 0), 940);
    EXPECT_EQ(RegSysIni().ReadInteger(section, QStringLiteral("Height"), 0), 600);
    EXPECT_EQ(table.View(), nullptr);
}
