// The macro editor of reports under Xvfb: the syntax check through the real
// buttons, the status panels, and editing a list of lines modally.
#include "InputMacDlg.h"
#include "Prompt.h"
#include "SourceDebug.h"
#include "TestEnv.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// The expected dialog texts hold Chinese characters, so they are decoded from UTF-8. A length
// taken from the result then counts characters of the QString, not bytes of the literal.
QString S(const char* t) { return QString::fromUtf8(t); }

}  // namespace

// Calls() grows through the whole test, so the expected counts are running totals: 1 after the
// check of the bad text, 2 after quitting with it, 3 after the check of the good text, and still 3
// after quitting with the blank line. A step added in between shifts every later count and index.
TEST(InputMacDlg, SyntaxCheckAndSaveAndQuit)
{
    TScopedPrompt prompt;
    TInputMacDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg, 60000));
    EXPECT_EQ(dlg.windowTitle(), S("输入宏定义"));

    // A text whose third line does not compile: the message names line 3, the dialog stays.
    dlg.SetLines({QStringLiteral("A := 1"), QStringLiteral("B := A + 2"), QStringLiteral("ENDIF")});
    QTest::mouseClick(dlg.SynCheckBtn, Qt::LeftButton);
    // Must be an ASSERT, since the next lines index Calls()[0].
    ASSERT_EQ(prompt->Calls().size(), 1u);
    EXPECT_TRUE(prompt->Calls()[0].Text.startsWith(S("错误(第3行): "))) << prompt->Calls()[0].Text.toStdString();
    // Longer than the prefix alone, so an actual error description follows the line number.
    EXPECT_GT(prompt->Calls()[0].Text.size(), S("错误(第3行): ").size());
    QTest::mouseClick(dlg.QuitBtn, Qt::LeftButton);
    EXPECT_TRUE(dlg.isVisible());
    // Rejected is also the result of a dialog that has not finished, so only together with
    // isVisible() does it show that the button left the dialog open.
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(prompt->Calls().size(), 2u);
    TestEnv::SaveScreenshot(&dlg, QStringLiteral("printman_inputmac_error"));

    // A good text passes; a blank single line passes without compiling and closes.
    dlg.SetLines({QStringLiteral("A := 1"), QStringLiteral("B := A + 2")});
    QTest::mouseClick(dlg.SynCheckBtn, Qt::LeftButton);
    ASSERT_EQ(prompt->Calls().size(), 3u);
    EXPECT_EQ(prompt->Calls()[2].Text, S("语法检查通过"));
    dlg.SetLines({QStringLiteral("   ")});
    QTest::mouseClick(dlg.QuitBtn, Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(prompt->Calls().size(), 3u);
}

TEST(InputMacDlg, StatusPanelsFollowTheEditor)
{
    TInputMacDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg, 60000));
    dlg.SetLines({QStringLiteral("A = 1")});
    // Line and column both count from 1. Loading text through SetLines leaves the caret at the
    // start and does not count as a change, so the second panel stays empty.
    EXPECT_EQ(dlg.StatusPanels[0]->text(), QStringLiteral("1:1"));
    EXPECT_EQ(dlg.StatusPanels[1]->text(), QString());
    EXPECT_EQ(dlg.StatusPanels[2]->text(), S("插入"));
    dlg.mwEdit->setFocus();
    QTest::keyClick(dlg.mwEdit, Qt::Key_End);
    QTest::keyClick(dlg.mwEdit, Qt::Key_Return);
    QTest::keyClicks(dlg.mwEdit, QStringLiteral("IF A"));
    EXPECT_EQ(dlg.StatusPanels[0]->text(), QStringLiteral("2:5"));
    EXPECT_EQ(dlg.StatusPanels[1]->text(), S("已更改"));
    QTest::keyClick(dlg.mwEdit, Qt::Key_Insert);
    EXPECT_EQ(dlg.StatusPanels[2]->text(), S("修改"));
    EXPECT_EQ(dlg.Lines(), (QStringList{QStringLiteral("A = 1"), QStringLiteral("IF A")}));

    // Cut and paste through the buttons.
    dlg.mwEdit->selectAll();
    QTest::mouseClick(dlg.CutBtn, Qt::LeftButton);
    // Cutting everything gives an empty list, not a list with one empty string.
    EXPECT_TRUE(dlg.Lines().isEmpty());
    EXPECT_TRUE(dlg.PasteBtn->isEnabled());
    QTest::mouseClick(dlg.PasteBtn, Qt::LeftButton);
    EXPECT_EQ(dlg.Lines().size(), 2);
    TestEnv::SaveScreenshot(&dlg, QStringLiteral("printman_inputmac_status"));
}

TEST(InputMacDlg, EditMacroTextReplacesTheLinesOnlyOnOk)
{
    TScopedPrompt prompt;
    QStringList lines{QStringLiteral("X := 2")};
    // Has to be called before EditMacroText, which blocks in its own event loop; the timer fires
    // inside that loop and plays the user. The arguments are captured by value because they are
    // gone by the time it fires.
    auto edit = [](const QString& add, bool ok) {
        // Polls until the modal dialog runs; without one the test ends by its time limit.
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [timer, add, ok] {
            TInputMacDlg* dlg = nullptr;
            // EditMacroText creates the dialog itself and hands out no pointer, so it is looked up
            // among the application's top-level widgets.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<TInputMacDlg*>(w); d && d->isVisible())
                    dlg = d;
            if (!dlg)
                return;
            // Stopped before the dialog is touched, so that no further tick can append the line
            // twice. deleteLater is needed because this code runs from the timer's own signal.
            timer->stop();
            timer->deleteLater();
            // The extra keyword is known to the highlighter.
            EXPECT_TRUE(dlg->SynGen1->KeyWords.contains(QStringLiteral("MYWORD")));
            dlg->SetLines(dlg->Lines() << add);
            if (ok)
                QTest::mouseClick(dlg->QuitBtn, Qt::LeftButton);
            else
                dlg->reject();
        });
        timer->start(10);
    };
    // Passed in lower case but looked up above as "MYWORD": the highlighter keeps its keywords in
    // upper case.
    const QStringList words{QStringLiteral("myword")};
    edit(QStringLiteral("Y := X"), false);
    EXPECT_FALSE(TInputMacDlg::EditMacroText(lines, &words));
    EXPECT_EQ(lines, QStringList{QStringLiteral("X := 2")});
    edit(QStringLiteral("Y := X"), true);
    EXPECT_TRUE(TInputMacDlg::EditMacroText(lines, &words));
    // One "Y := X" only: the second dialog started from the untouched list, and nothing of the
    // cancelled round came back.
    EXPECT_EQ(lines, (QStringList{QStringLiteral("X := 2"), QStringLiteral("Y := X")}));
}
