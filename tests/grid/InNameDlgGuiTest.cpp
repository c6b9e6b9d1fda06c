// The name dialogs and the message form driven by QTest as a user would:
// the default prompt, typed text taken on OK and dropped on cancel, a free
// text in the combo without a list, the message centred in its form.
#include "InNameDlg.h"
#include "TestEnv.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs the steps on the modal dialog of type D once it is up.
template <class D>
void OnDialog(const std::function<void(D*)>& steps)
{
    // On a busy machine the dialog may come up, and take the focus, a while
    // after the timer fires: wait for both before the steps look at focus.
    QTimer::singleShot(0, [steps] {
        D* dlg = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (dlg = dynamic_cast<D*>(QApplication::activeModalWidget())) != nullptr; }, 10000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg, 60000));
        QTest::qWaitForWindowActive(dlg, 60000);
        steps(dlg);
    });
}

void TypeText(QWidget* w, const QString& text)
{
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

} // namespace

TEST(InNameDlg, EmptyPromptShowsTheDefaultAndOkTakesTheText)
{
    QString text = QStringLiteral("旧");
    OnDialog<TInNameDlg>([](TInNameDlg* dlg) {
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("输入费用表名称"));
        EXPECT_EQ(dlg->size(), QSize(382, 106));
        EXPECT_EQ(dlg->Label1->text(), QStringLiteral("系数"));
        EXPECT_EQ(dlg->Edit1->text(), QStringLiteral("1.5"));
        EXPECT_TRUE(dlg->Edit1->hasFocus());
        EXPECT_FALSE(dlg->HelpBtn->isVisible());
        dlg->Edit1->selectAll();
        TypeText(dlg->Edit1, QStringLiteral("2.25"));
        QTest::qWait(50);
        TestEnv::SaveScreenshot(dlg, QStringLiteral("input-name-dialog"));
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
    });
    EXPECT_TRUE(InputNameDlg(QString(), QString(), QStringLiteral("1.5"), text, 1102));
    EXPECT_EQ(text, QStringLiteral("2.25"));

    // Cancel: false, the text untouched; the caption and prompt given replace the defaults.
    OnDialog<TInNameDlg>([](TInNameDlg* dlg) {
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("改名"));
        EXPECT_EQ(dlg->Label1->text(), QStringLiteral("新名称"));
        TypeText(dlg->Edit1, QStringLiteral("x"));
        QTest::mouseClick(dlg->CancelBtn, Qt::LeftButton);
    });
    EXPECT_FALSE(InputNameDlg(QStringLiteral("改名"), QStringLiteral("新名称"), QString(), text));
    EXPECT_EQ(text, QStringLiteral("2.25"));
    OnDialog<TInNameDlg>([](TInNameDlg* dlg) { QTest::mouseClick(dlg->CancelBtn, Qt::LeftButton); });
    EXPECT_EQ(InputName(QString(), QString(), QStringLiteral("a")), QString());
}

TEST(InNameDlg, TableNameComboWithAndWithoutItems)
{
    OnDialog<TInNameDlgExt>([](TInNameDlgExt* dlg) {
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("输入表格名称"));
        EXPECT_EQ(dlg->size(), QSize(420, 109));
        EXPECT_EQ(dlg->CBox1->count(), 0);
        EXPECT_TRUE(dlg->CBox1->hasFocus());
        TypeText(dlg->CBox1->lineEdit(), QStringLiteral("表一"));
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
    });
    EXPECT_EQ(InputTableName(QString(), QString(), QString()), QStringLiteral("表一"));

    const QStringList items{QStringLiteral("甲表"), QStringLiteral("乙表")};
    OnDialog<TInNameDlgExt>([](TInNameDlgExt* dlg) {
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("选择"));
        EXPECT_EQ(dlg->Label1->text(), QStringLiteral("表格"));
        ASSERT_EQ(dlg->CBox1->count(), 2);
        EXPECT_EQ(dlg->CBox1->currentText(), QStringLiteral("乙表"));
        // No completion: typing "甲" keeps "甲".
        dlg->CBox1->lineEdit()->clear();
        TypeText(dlg->CBox1->lineEdit(), QStringLiteral("甲"));
        EXPECT_EQ(dlg->CBox1->currentText(), QStringLiteral("甲"));
        TestEnv::SaveScreenshot(dlg, QStringLiteral("input-table-name-dialog"));
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
    });
    EXPECT_EQ(InputTableName(QStringLiteral("选择"), QStringLiteral("表格"), QStringLiteral("乙表"), &items),
              QStringLiteral("甲"));
    OnDialog<TInNameDlgExt>([](TInNameDlgExt* dlg) { QTest::mouseClick(dlg->CancelBtn, Qt::LeftButton); });
    EXPECT_EQ(InputTableName(QString(), QString(), QStringLiteral("乙表"), &items), QString());
}

TEST(InNameDlg, MessageCentredInItsForm)
{
    OnDialog<TShowMsgDlg>([](TShowMsgDlg* dlg) {
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("警告"));
        EXPECT_EQ(dlg->size(), QSize(321, 103));
        EXPECT_EQ(dlg->Label1->text(), QStringLiteral("致命错误, 立即退出程序"));
        EXPECT_LE(std::abs(dlg->Label1->x() - (dlg->width() - dlg->Label1->width()) / 2), 0);
        EXPECT_TRUE(dlg->OKBtn->hasFocus());
        TestEnv::SaveScreenshot(dlg, QStringLiteral("show-message-dialog"));
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
    });
    EXPECT_EQ(ShowMsgDlg(QStringLiteral("致命错误, 立即退出程序")), 0);
}
