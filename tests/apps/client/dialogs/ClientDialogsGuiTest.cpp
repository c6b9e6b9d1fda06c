// The user agreement, cloud folder and restart reminder dialogs, driven
// through their widgets under Xvfb.
#include "CloudProcess.h"
#include "ReminderForm.h"
#include "SelectPathDlg.h"
#include "SysIni.h"
#include "TestEnv.h"
#include "UserAgreementDlg.h"

#include <QApplication>
#include <QGuiApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

// Runs act on the first modal dialog of type T once it is shown; the call
// that opens it runs meanwhile. Returns whether one was seen.
template <class T>
bool whenShown(const std::function<void(T*)>& act, bool* seen)
{
    auto* timer = new QTimer;
    *seen = false;
    QObject::connect(timer, &QTimer::timeout, [timer, act, seen] {
        if (auto* d = dynamic_cast<T*>(QApplication::activeModalWidget()); d && d->isVisible()) {
            timer->stop();
            timer->deleteLater();
            *seen = true;
            act(d);
        }
    });
    timer->start(20);
    return true;
}

class AgreementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cloud.Start());
        SysIni().OpenFile(TestEnv::Root() + QStringLiteral("/Nimbra.INI"));
        SysIni().WriteString(QStringLiteral("System"), QStringLiteral("AgreementUrl"),
                             cloud.BaseUrl() + QStringLiteral("/agreement.html"));
    }
    CloudProcess cloud;
};

TEST_F(AgreementTest, RefusedStaysFirstAcceptedNeverShownAgain)
{
    EXPECT_EQ(DefaultAgreementUrl(), QStringLiteral("http://127.0.0.1:18650/agreement.html"));
    bool seen = false;
    // "确认" without the tick refuses.
    whenShown<TUserAgreementDlg>(
        [](TUserAgreementDlg* d) {
            EXPECT_EQ(d->windowTitle(), QStringLiteral("用户需知"));
            EXPECT_EQ(d->size(), QSize(679, 494));
            EXPECT_EQ(d->chkAgree->text(), QStringLiteral("同意以上相关协议"));
            EXPECT_EQ(d->btnOK1->text(), QStringLiteral("确认"));
            EXPECT_TRUE(QTest::qWaitFor([d] { return d->wbAgreement->toPlainText().contains(QStringLiteral("用户需知")); },
                                        10000));
            TestEnv::SaveScreenshot(d, QStringLiteral("user-agreement"));
            click(d->btnOK1);
        },
        &seen);
    EXPECT_FALSE(TUserAgreementDlg::RunAGreementDlg());
    EXPECT_TRUE(seen);
    EXPECT_TRUE(SysIni().ReadBoolean(QStringLiteral("System"), QStringLiteral("IsFirst"), true));

    // Closing the window refuses too.
    whenShown<TUserAgreementDlg>([](TUserAgreementDlg* d) { d->close(); }, &seen);
    EXPECT_FALSE(TUserAgreementDlg::RunAGreementDlg());
    EXPECT_TRUE(seen);
    EXPECT_TRUE(SysIni().ReadBoolean(QStringLiteral("System"), QStringLiteral("IsFirst"), true));

    whenShown<TUserAgreementDlg>(
        [](TUserAgreementDlg* d) {
            click(d->chkAgree);
            click(d->btnOK1);
        },
        &seen);
    EXPECT_TRUE(TUserAgreementDlg::RunAGreementDlg());
    EXPECT_TRUE(seen);
    EXPECT_FALSE(SysIni().ReadBoolean(QStringLiteral("System"), QStringLiteral("IsFirst"), true));

    // Accepted once: no dialog any more.
    whenShown<TUserAgreementDlg>([](TUserAgreementDlg* d) { d->close(); }, &seen);
    EXPECT_TRUE(TUserAgreementDlg::RunAGreementDlg());
    QTest::qWait(100);
    EXPECT_FALSE(seen);
}

TEST_F(AgreementTest, UnreachablePageSaysSo)
{
    SysIni().WriteString(QStringLiteral("System"), QStringLiteral("AgreementUrl"),
                         cloud.BaseUrl() + QStringLiteral("/no-such-page.html"));
    TUserAgreementDlg d;
    d.show();
    EXPECT_TRUE(QTest::qWaitFor([&d] { return d.wbAgreement->toPlainText().startsWith(QStringLiteral("无法打开页面")); },
                                10000));
}

TEST(SelectPathDlg, ProposesConfirmsAndCancels)
{
    bool seen = false;
    QString path = QStringLiteral("unchanged");
    whenShown<TSelectPathDlg>(
        [](TSelectPathDlg* d) {
            EXPECT_EQ(d->windowTitle(), QStringLiteral("设置云盘目录"));
            EXPECT_EQ(d->edPath->text(), DefaultCloudDir());
            EXPECT_EQ(d->SpeedButton1->text(), QStringLiteral("选择目录"));
            EXPECT_EQ(d->OKBtn->text(), QStringLiteral("确定"));
            EXPECT_EQ(d->CancelBtn->text(), QStringLiteral("退出"));
            TestEnv::SaveScreenshot(d, QStringLiteral("select-cloud-folder"));
            click(d->CancelBtn);
        },
        &seen);
    EXPECT_FALSE(TSelectPathDlg::SelectPath(path));
    EXPECT_TRUE(seen);
    EXPECT_EQ(path, QStringLiteral("unchanged"));

    // The folder need not exist; blanks around it go.
    whenShown<TSelectPathDlg>(
        [](TSelectPathDlg* d) {
            d->edPath->setText(QStringLiteral("  /data/我的云盘  "));
            click(d->OKBtn);
        },
        &seen);
    EXPECT_TRUE(TSelectPathDlg::SelectPath(path));
    EXPECT_EQ(path, QStringLiteral("/data/我的云盘"));

    whenShown<TSelectPathDlg>(
        [](TSelectPathDlg* d) {
            d->edPath->clear();
            click(d->OKBtn);
        },
        &seen);
    EXPECT_TRUE(TSelectPathDlg::SelectPath(path));
    EXPECT_TRUE(path.isEmpty());
}

// "选择目录" opens at the proposed folder, or, while it is not made yet, at the
// nearest folder above it that exists.
TEST(SelectPathDlg, FolderDialogOpensAtTheProposedFolder)
{
    const QString base = QDir(TestEnv::Root()).canonicalPath() + QStringLiteral("/pick");
    QDir().mkpath(base + QStringLiteral("/made/RoVozur"));
    struct Case {
        QString Typed, Opens;
    } cases[] = {
        {base + QStringLiteral("/made/RoVozur"), base + QStringLiteral("/made/RoVozur")},
        {base + QStringLiteral("/made/new/RoVozur"), base + QStringLiteral("/made")},
        {base + QStringLiteral("/RoVozur"), base},
        {QStringLiteral("  ") + base + QStringLiteral("/made/我的云盘/a  "), base + QStringLiteral("/made")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Typed.toStdString());
        TSelectPathDlg dlg;
        dlg.edPath->setText(c.Typed);
        dlg.show();
        bool seen = false;
        QString opened;
        whenShown<QFileDialog>(
            [&opened](QFileDialog* d) {
                opened = d->directory().absolutePath();
                d->reject();
            },
            &seen);
        click(dlg.SpeedButton1);
        EXPECT_TRUE(QTest::qWaitFor([&seen] { return seen; }, 5000));
        EXPECT_EQ(opened.toStdString(), c.Opens.toStdString());
        // cancelled: the text stays as typed
        EXPECT_EQ(dlg.edPath->text().toStdString(), c.Typed.toStdString());
    }
}

TEST(SelectPathDlg, DefaultIsTheRoomiestPlace)
{
    struct Case {
        std::vector<TCloudDirChoice> Choices;
        QString Expected;
    };
    const Case cases[] = {
        {{{"/home/u", 10}, {"/media/u/data", 30}, {"/mnt/x", 20}}, "/media/u/data/RoVozur"},
        {{{"/home/u", 10}, {"/mnt/x/", 10}}, "/home/u/RoVozur"},
        {{{"/home/u", 0}, {"/mnt/x", 0}}, ""},
        {{}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PickCloudDir(c.Choices), c.Expected);
    // The test's home folder is writable and has room.
    EXPECT_TRUE(DefaultCloudDir().endsWith(QStringLiteral("/RoVozur")));
}

TEST(ReminderForm, OneInstanceBothButtonsClose)
{
    TreminderForm::RunRemindForm();
    TreminderForm* form = TreminderForm::Instance();
    ASSERT_TRUE(form);
    TreminderForm::RunRemindForm();
    EXPECT_EQ(TreminderForm::Instance(), form);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("提示"));
    EXPECT_EQ(form->size(), QSize(337, 130));
    EXPECT_EQ(form->lblHint->text(), QStringLiteral("      \r\n      您已成功安装Halvoran造价云盘\r\n\r\n      "
                                                    "启用新功能需要重启电脑，是否立即重启？"));
    EXPECT_EQ(form->btnRestart->text(), QStringLiteral("立即重启"));
    EXPECT_EQ(form->btn1->text(), QStringLiteral("稍后再说"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form, 60000));
    TestEnv::SaveScreenshot(form, QStringLiteral("restart-reminder"));

    // "restart now" only closes the reminder here.
    click(form->btnRestart);
    EXPECT_TRUE(QTest::qWaitFor([] { return TreminderForm::Instance() == nullptr; }, 2000));

    TreminderForm::RunRemindForm();
    ASSERT_TRUE(TreminderForm::Instance());
    click(TreminderForm::Instance()->btn1);
    EXPECT_TRUE(QTest::qWaitFor([] { return TreminderForm::Instance() == nullptr; }, 2000));
}

// Whether top-level window `a` lies above `b` in the X server's stacking
// order (no window manager runs under Xvfb). The round trip also sends what
// Qt has queued, so a raise() just made is in effect.
bool isAbove(const QWidget& a, const QWidget& b)
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return false;
    xcb_connection_t* c = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr), &std::free);
    if (!tree)
        return false;
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    int at = -1, bt = -1;
    for (int i = 0; i < n; ++i) {  // bottom to top
        if (kids[i] == static_cast<xcb_window_t>(a.winId()))
            at = i;
        if (kids[i] == static_cast<xcb_window_t>(b.winId()))
            bt = i;
    }
    return at >= 0 && bt >= 0 && at > bt;
}

// A window raised after the question, over all of it, does not hide it: the
// question comes back on top until it is answered, then the window is seen.
TEST(ReminderForm, StaysAboveWindowsRaisedLater)
{
    TreminderForm::RunRemindForm();
    TreminderForm* form = TreminderForm::Instance();
    ASSERT_TRUE(form);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form, 60000));
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    const QRect where = form->frameGeometry();
    QScreen* screen = form->screen();
    ASSERT_TRUE(screen);
    // What the screen shows at the middle of the question's place, and what
    // the question itself paints there (exposed is not yet painted).
    const auto middle = [screen, where] {
        return screen->grabWindow(0, where.center().x() - 2, where.center().y() - 2, 4, 4).toImage().pixelColor(1, 1);
    };
    const QColor own = form->grab().toImage().pixelColor(form->mapFromGlobal(where.center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return middle() == own; }, 3000)) << middle().name().toStdString();

    QWidget other;
    other.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    other.setStyleSheet(QStringLiteral("background: rgb(200, 0, 200)"));
    other.setAutoFillBackground(true);
    other.setGeometry(where.adjusted(-40, -40, 40, 40));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        other.show();
        other.raise();
        other.activateWindow();
        // No event has run since: the question has not raised itself yet.
        ASSERT_TRUE(isAbove(other, *form));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, 60000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return isAbove(*form, other); }, 3000));
        // Longer than the question's own check: it stays above and shows.
        QTest::qWait(400);
        EXPECT_TRUE(isAbove(*form, other));
        EXPECT_TRUE(QTest::qWaitFor([&] { return middle() == own; }, 3000)) << middle().name().toStdString();
    }
    TestEnv::SaveScreenshot(nullptr, QStringLiteral("restart-reminder-above-later-window"));

    click(form->btn1);
    ASSERT_TRUE(QTest::qWaitFor([] { return TreminderForm::Instance() == nullptr; }, 2000));
    other.raise();
    EXPECT_TRUE(QTest::qWaitFor([&] { return middle() == QColor(200, 0, 200); }, 3000)) << middle().name().toStdString();
}

} // namespace
