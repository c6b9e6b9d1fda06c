// The print tree of chosen projects docked into the batch print dialog under
// Xvfb: the dialog follows the tree's checked reports and current row.
#include "PringRptDlg.h"
#include "TestEnv.h"

#include <QApplication>
#include <QToolButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

class TPrintTreeTbl;
TPrintTreeTbl* MakeDlgTree();
void FreeDlgTree();
int DlgTreeRows();
TPrintTreeTblRec* DlgTreeRow(int i);
QPoint DlgTreeNameAt(const QString& name);
void UncheckDlgTree();

TEST(ProjectPrintDlg, DockedTreeDrivesTheDialog)
{
    TPrintTreeTbl* tree = MakeDlgTree();
    ASSERT_EQ(DlgTreeRows(), 3);  // the node and the two reports the project has
    {
        TPringRptDlg dlg;
        dlg.resize(900, 560);
        dlg.DockTree(tree);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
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
