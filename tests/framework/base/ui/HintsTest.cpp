// Hints that depend on the mouse position, and the multi-line text dialog,
// driven with real mouse moves and key presses under Xvfb.
#include "Hints.h"
#include "InMulStr.h"
#include "GuiWait.h"
#include "TestEnv.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <gtest/gtest.h>

namespace {

// Left of x 150 is the place of hint 3, right of it that of hint 4 (which has no text).
class Hints : public ::testing::Test {
protected:
    // Leaves hint detached: each test calls SetControl itself, so that it can first change the
    // state of the control.
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        // Without this attribute Qt shows tooltips only in an active window, and the tests should
        // not depend on the window being activated.
        window->setAttribute(Qt::WA_AlwaysShowToolTips);
        window->resize(320, 200);
        window->move(100, 100);
        control = new QWidget(window.get());
        control->setGeometry(10, 10, 300, 180);
        control->setToolTip(QStringLiteral("控件自己的提示"));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 60000));
        // A move to x 20 yields id 3 with a text, one to x 250 yields id 4 with none. The counter
        // lets a test wait until a move has really been handled.
        hint.OnHintCheck = [this](QWidget* source, int x, int, QString& text, int32_t& id) {
            EXPECT_EQ(source, control);
            ++checks;
            id = x < 150 ? 3 : 4;
            text = id == 3 ? QStringLiteral("区域三") : QString();
        };
        // The tooltip belongs to the whole application, so one left by an earlier test could
        // satisfy WaitForTip at once.
        QToolTip::hideText();
    }
    void TearDown() override { QToolTip::hideText(); }

    void WaitForTip(const QString& text)
    {
        WAIT_TRUE(QToolTip::isVisible() && QToolTip::text() == text);
    }

    // The window owns control as its child. Members are destroyed in reverse order, so hint goes
    // before the window and control it is attached to.
    std::unique_ptr<QWidget> window;
    QWidget* control = nullptr;
    THintExtend hint;
    int checks = 0;
};

}  // namespace

TEST_F(Hints, AnotherIdWithdrawsTheHintTheSameIdKeepsIt)
{
    hint.SetControl(control);
    EXPECT_TRUE(control->hasMouseTracking());
    QTest::mouseMove(control, QPoint(20, 20));
    WaitForTip(QStringLiteral("区域三"));
    EXPECT_EQ(hint.ShowID(), 3);
    QTest::qWait(300);  // painted
    TestEnv::SaveScreenshot(nullptr, QStringLiteral("hint-place-3"));

    // Within the place of id 3 the hint stays (away from where the hint window is).
    int before = checks;
    QTest::mouseMove(control, QPoint(100, 150));
    // Waiting for another check proves that the move arrived; otherwise the expectations below
    // could pass on the state from before it.
    WAIT_TRUE(checks > before);
    QTest::qWait(200);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("区域三"));
    EXPECT_EQ(hint.ShowID(), 3);

    // The place of id 4 withdraws it at the move, and id 4 has nothing to show.
    before = checks;
    QTest::mouseMove(control, QPoint(250, 150));
    WAIT_TRUE(checks > before);
    // Expected without waiting, since the id must be reset within the check itself, whereas the
    // tooltip window may take a moment longer to close.
    EXPECT_EQ(hint.ShowID(), 0);
    WAIT_TRUE(!QToolTip::isVisible());
    // Long enough for a tooltip that Qt shows only after its wake-up delay, so a late one would be
    // caught.
    QTest::qWait(1000);
    EXPECT_FALSE(QToolTip::isVisible());
}

TEST_F(Hints, ShowHintOffAndNilControlLeaveTheControlAlone)
{
    // With hints switched off the control's own tooltip must appear and OnHintCheck must not be
    // called, even though hint is attached.
    SetControlShowHint(control, false);
    hint.SetControl(control);
    QTest::mouseMove(control, QPoint(20, 20));
    WaitForTip(QStringLiteral("控件自己的提示"));
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(hint.ShowID(), 0);
    QToolTip::hideText();
    WAIT_TRUE(!QToolTip::isVisible());

    // Takes effect while attached, without another SetControl.
    SetControlShowHint(control, true);
    QTest::mouseMove(control, QPoint(30, 150));
    WaitForTip(QStringLiteral("区域三"));
    QToolTip::hideText();
    WAIT_TRUE(!QToolTip::isVisible());

    // Detaching must undo the mouse tracking that SetControl switched on, and hand the tooltip
    // back to the control.
    hint.SetControl(nullptr);
    EXPECT_FALSE(control->hasMouseTracking());  // as it was
    const int before = checks;
    QTest::mouseMove(control, QPoint(40, 150));
    WaitForTip(QStringLiteral("控件自己的提示"));
    EXPECT_EQ(checks, before);

    // A freed control is forgotten.
    hint.SetControl(control);
    // A deleted child removes itself from its parent, so the window will not delete it a second
    // time.
    delete control;
    EXPECT_EQ(hint.Control(), nullptr);
}

TEST_F(Hints, OnShowHintDecidesTheRequest)
{
    hint.SetControl(control);
    bool allow = true;
    // The text handed in is expected to be the control's own tooltip, not that of place 3,
    // although x 20 lies there. allow is captured by reference, so changing it later decides the
    // second request.
    hint.OnShowHint = [&](QString& text, bool& canShow, THintInfo& info) {
        EXPECT_EQ(info.HintControl, control);
        text = text + QStringLiteral("！");
        canShow = allow;
    };
    QTest::mouseMove(control, QPoint(20, 20));
    WaitForTip(QStringLiteral("控件自己的提示！"));
    QToolTip::hideText();
    WAIT_TRUE(!QToolTip::isVisible());
    allow = false;
    QTest::mouseMove(control, QPoint(25, 150));
    QTest::qWait(1200);
    EXPECT_FALSE(QToolTip::isVisible());
}

namespace {

// Types text as key presses; QTest::keyClicks takes Latin letters only.
void TypeText(QWidget* w, const QString& text)
{
    // The editor inserts the text carried by the event, so the key code does not matter. Each
    // UTF-16 unit becomes a press and a release of its own.
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Runs the steps on the dialog once it is up.
void OnDialog(const std::function<void(TInMulStrsDlg*)>& steps)
{
    // InputMulStr blocks in its own event loop, so the steps are queued before the call and run
    // from inside that loop. They must end by closing the dialog, or the call never returns.
    QTimer::singleShot(0, [steps] {
        auto* dlg = dynamic_cast<TInMulStrsDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        QTest::qWaitForWindowExposed(dlg, 60000);
        steps(dlg);
    });
}

}  // namespace

TEST(InMulStr, OkJoinsTheLinesWithCrLf)
{
    QString text = QStringLiteral("旧的\r\n两行");
    OnDialog([](TInMulStrsDlg* dlg) {
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("输入文字"));
        EXPECT_EQ(dlg->size(), QSize(444, 269));
        EXPECT_EQ(dlg->Memo1->geometry(), QRect(16, 24, 409, 185));
        EXPECT_EQ(dlg->Memo1->toPlainText(), QStringLiteral("旧的\n两行"));
        // Allows a few pixels because halving odd sizes rounds the centres.
        EXPECT_LT((dlg->geometry().center() - dlg->screen()->availableGeometry().center()).manhattanLength(), 4);
        // With everything selected, the first typed character replaces the old text.
        dlg->Memo1->selectAll();
        TypeText(dlg->Memo1, QStringLiteral("第一行"));
        QTest::keyClick(dlg->Memo1, Qt::Key_Return);
        QTest::keyClicks(dlg->Memo1, QStringLiteral("second"));
        QTest::qWait(100);  // painted
        TestEnv::SaveScreenshot(nullptr, QStringLiteral("input-multi-line"));
        QTest::mouseClick(dlg->BitBtn1, Qt::LeftButton);
    });
    EXPECT_TRUE(InputMulStr(QString(), text));
    EXPECT_EQ(text, QStringLiteral("第一行\r\nsecond"));
}

TEST(InMulStr, CancelLeavesTheText)
{
    QString text = QStringLiteral("不变");
    OnDialog([](TInMulStrsDlg* dlg) {
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("备注"));
        EXPECT_EQ(dlg->BitBtn2->text(), QStringLiteral("放弃"));
        // The edit is made in the memo only; the caller's string must keep its value after the
        // dialog is cancelled.
        TypeText(dlg->Memo1, QStringLiteral("改了"));
        QTest::mouseClick(dlg->BitBtn2, Qt::LeftButton);
    });
    EXPECT_FALSE(InputMulStr(QStringLiteral("备注"), text));
    EXPECT_EQ(text, QStringLiteral("不变"));
}
