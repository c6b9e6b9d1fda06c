/*
 * Drives the evaluate and modify dialog through its own widgets, first on a macro that has
 * finished and then on one paused in the debugger. The first test types expressions, reads the
 * shown results, and follows the history through its limit, the registry and a second dialog. The
 * second steps a program in TDebugForm with key presses, changes a variable in the dialog, and
 * checks that the program goes on with the new value.
 */
#include "AdvMacro.h"
#include "EValModDlg.h"
#include "GuiScript.h"
#include "Registry.h"
#include "SourceDebug.h"
#include "SysIni.h"
#include "TestEnv.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Types the expression as a user would and confirms it with Return. The field is cleared first,
// since keyClicks adds to the text already there.
void Evaluate(TEValModDlg& d, const QString& text)
{
    d.Exp->lineEdit()->clear();
    QTest::keyClicks(d.Exp->lineEdit(), text);
    QTest::keyClick(d.Exp->lineEdit(), Qt::Key_Return);
}

// The entries of the drop-down list from top to bottom, newest first.
QStringList History(const TEValModDlg& d)
{
    QStringList l;
    for (int i = 0; i < d.Exp->count(); ++i)
        l.append(d.Exp->itemText(i));
    return l;
}

} // namespace

TEST(EValModDlg, ResultsAndAHistoryOfTen)
{
    TAdvMacro m;
    // Gives the dialog a truth value and a text to look up. The last line returns a value because
    // RunFunc needs one to succeed.
    m.SetMacros({QStringLiteral("flag := 1 = 1"), QStringLiteral("s := \"abc\""), QStringLiteral("RETURN 0")});
    Variant r;
    ASSERT_TRUE(m.RunFunc(r));
    {
        TEValModDlg d(&m);
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d, 60000));
        EXPECT_EQ(d.windowTitle(), QStringLiteral("表达式求值/变量修改"));
        EXPECT_FALSE(d.CalBtn->isEnabled());
        // The test expects to start without a stored history; the counts below rest on that.
        EXPECT_EQ(d.Exp->count(), 0);
        // A text is shown in quotes and a number without. An unknown name and an unfinished
        // expression give the same message, and both still enter the history.
        const struct {
            const char* Exp;
            const char* Shown;
        } cases[] = {{"flag", "True"}, {"s", "\"abc\""}, {"1 + 2", "3"}, {"nosuch", "未定义变量或表达式错"}, {"1 +", "未定义变量或表达式错"}};
        for (const auto& c : cases) {
            Evaluate(d, QString::fromUtf8(c.Exp));
            EXPECT_EQ(d.Memo1->toPlainText(), QString::fromUtf8(c.Shown)) << c.Exp;
        }
        EXPECT_EQ(History(d), QStringList({QStringLiteral("1 +"), QStringLiteral("nosuch"), QStringLiteral("1 + 2"),
                                           QStringLiteral("s"), QStringLiteral("flag")}));
        Evaluate(d, QStringLiteral("s"));  // again: one entry, on top
        EXPECT_EQ(History(d).first(), QStringLiteral("s"));
        EXPECT_EQ(History(d).count(QStringLiteral("s")), 1);
        // Five entries and six new ones make 11, one above the limit of 10, so "flag" at the
        // bottom drops out.
        for (int i = 1; i <= 6; ++i)
            Evaluate(d, QStringLiteral("%1").arg(i));
        EXPECT_EQ(d.Exp->count(), 10);
        EXPECT_FALSE(History(d).contains(QStringLiteral("flag")));  // the oldest went
        // Without a new value there is nothing to modify; a variable no one has is reported.
        EXPECT_TRUE(d.CalBtn->isEnabled());
        EXPECT_FALSE(d.ModifyBtn->isEnabled());
        d.NewVal->setEditText(QStringLiteral("2"));
        EXPECT_TRUE(d.ModifyBtn->isEnabled());
        // Set without Return, so the name is not evaluated and the stored history still begins
        // with 6.
        d.Exp->setEditText(QStringLiteral("nosuch"));
        d.ModifyBtn->click();
        EXPECT_EQ(d.Memo1->toPlainText(), QStringLiteral("变量未找到"));
        TestEnv::SaveScreenshot(&d, QStringLiteral("evaluate-dialog"));
    }
    TRegistry reg(KEY_READ);
    ASSERT_TRUE(reg.OpenKeyReadOnly(QStringLiteral("\\Software\\Korvane\\test_sourcedebug\\SourceDebug")));
    // The history is stored as one string, newest first, with a line break after each entry.
    EXPECT_TRUE(reg.ReadString(QStringLiteral("Histroy")).startsWith(QStringLiteral("6\r\n5\r\n")));
    // The next run offers the same history.
    TEValModDlg again(&m);
    // The list is filled again, but the input field starts empty.
    EXPECT_EQ(again.Exp->count(), 10);
    EXPECT_EQ(again.Exp->itemText(0), QStringLiteral("6"));
    EXPECT_EQ(again.Exp->currentText(), QString());
}

TEST(EValModDlg, ChangesAVariableOfAPausedMacro)
{
    TDebugForm form;
    form.CurrentEditor()->setPlainText(QStringLiteral("x := 1\ny := x * 10\nRETURN y"));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
    QStringList shown;
    // Each step pairs a condition with an action that waits for it. Plain statements would not do,
    // because the modal dialog keeps control until it is closed, and the keys for it must come
    // from inside.
    TGuiScript s;
    s.Then([] { return true; }, [&] { QTest::keyClick(form.CurrentEditor(), Qt::Key_F7); });
    s.Then([&] { return form.Macro()->Pausing() && form.CurrentLineNum() == 1; },
           [&] { QTest::keyClick(form.CurrentEditor(), Qt::Key_F7); });
    s.Then([&] { return form.Macro()->Pausing() && form.CurrentLineNum() == 2; }, [&] { form.EValBtn->click(); });
    s.Then([] { return qobject_cast<TEValModDlg*>(QApplication::activeModalWidget()) != nullptr; }, [&] {
        auto* d = qobject_cast<TEValModDlg*>(QApplication::activeModalWidget());
        Evaluate(*d, QStringLiteral("x"));
        shown.append(d->Memo1->toPlainText());
        // An unfinished expression as the new value is reported as an error. The next one is
        // calculated before it is stored: 4 * 10 + 1 gives 41.
        d->NewVal->setEditText(QStringLiteral("1 +"));
        d->ModifyBtn->click();
        shown.append(d->Memo1->toPlainText());
        d->NewVal->setEditText(QStringLiteral("4 * 10 + 1"));
        d->ModifyBtn->click();
        shown.append(d->Memo1->toPlainText());
        TestEnv::SaveScreenshot(d, QStringLiteral("evaluate-modify"));
        // Closing the dialog meets the condition of the next step, which lets the program run on
        // with F9.
        d->reject();
    });
    s.Then([] { return QApplication::activeModalWidget() == nullptr; }, [&] { QTest::keyClick(form.CurrentEditor(), Qt::Key_F9); });
    s.Start();
    // Waits for both the script and the macro, for at most 20 seconds, so the output below is
    // complete.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.Done() && !form.Macro()->Runing(); }, 20000));
    EXPECT_EQ(shown, QStringList({QStringLiteral("1"), QStringLiteral("表达式错"), QStringLiteral("41")}));
    // 41 * 10: the line after the pause used the changed x; the old value would have given 10.
    EXPECT_EQ(form.Memo1->toPlainText().split(QLatin1Char('\n')).last(), QStringLiteral("410"));
}
