/*
 * Drives the save-as-template dialog with real key presses and mouse clicks, and checks what it
 * leaves in its result and its two text fields.
 */
#include "Mbsm.h"
#include "TestEnv.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

TEST(TemplateDialogGui, StaysOpenOnAnEmptyNameAndTakesBothTexts)
{
    TSaveAsMbDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg, 60000));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("保存为模板"));
    EXPECT_EQ(dlg.size(), QSize(441, 283));

    QTest::keyClicks(dlg.Edit1, QStringLiteral("   "));
    QTest::keyClicks(dlg.RichEdit1, QStringLiteral("memo "));
    // Chinese text arrives through the input method, not as key presses.
    dlg.RichEdit1->insertPlainText(QStringLiteral("说明文字"));
    QTest::mouseClick(dlg.OKBtn, Qt::LeftButton);
    // Lets pending events run first, so that a close still in the queue would show in the next
    // check.
    QTest::qWait(50);
    EXPECT_TRUE(dlg.isVisible());
    // A dialog that was not finished also has result 0, so the visibility check above carries the
    // proof.
    EXPECT_EQ(dlg.result(), 0);
    EXPECT_TRUE(dlg.MBFileName.isEmpty());
    const QString shot = TestEnv::SaveScreenshot(&dlg, QStringLiteral("template-dialog-empty-name"));
    EXPECT_FALSE(shot.isEmpty());

    dlg.Edit1->setText(QStringLiteral("  新模板"));
    // Together with the leading spaces set above, this puts blanks on both ends; the name must
    // come out trimmed.
    QTest::keyClicks(dlg.Edit1, QStringLiteral("  "));
    QTest::mouseClick(dlg.OKBtn, Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.MBFileName, QStringLiteral("新模板"));
    EXPECT_EQ(dlg.MBSM, QStringLiteral("memo 说明文字"));
}

TEST(TemplateDialogGui, CancelRejects)
{
    TSaveAsMbDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg, 60000));
    dlg.Edit1->setText(QStringLiteral("x"));
    QTest::mouseClick(dlg.CancelBtn, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(dlg.HelpBtn->text(), QStringLiteral("&帮助"));
}
