// Nimbra's first start under Xvfb, in the test's own process: the cloud folder
// chosen in its dialog, the shell extension registered through regsvr, and
// the restart question then above every other window; the chosen folder opens
// in the real shellhost only once the question is answered. And the program
// itself, its user agreement not accepted.
#include "AuthorizeClient.h"
#include "CloudProcess.h"
#include "CurrentLogin.h"
#include "MainForm.h"
#include "NimbraTestSupport.h"
#include "ReminderForm.h"
#include "SavedLogin.h"
#include "SelectPathDlg.h"
#include "SysIni.h"
#include "TestEnv.h"
#include "WindowMessages.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The window shellhost opens on a folder is found under this title.
QString shellhostWindow(const QString& folder)
{
    const QByteArray path = QDir::cleanPath(QDir(folder).absolutePath()).toUtf8();
    return QStringLiteral("shellhost-") +
           QString::fromLatin1(QCryptographicHash::hash(path, QCryptographicHash::Sha1).toHex());
}

// The shown top-level windows of the display that lie above `window` and
// overlap it, as "id WxH+X+Y" (the X server's stacking order; no window
// manager runs under Xvfb). Empty: nothing covers any part of it.
std::vector<std::string> windowsAbove(xcb_window_t window)
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return {"not on X11"};
    xcb_connection_t* c = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto geometry = [c](xcb_window_t w) {
        return std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)>(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr), &std::free);
    };
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr), &std::free);
    if (!tree)
        return {"no window tree"};
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    int at = -1;
    for (int i = 0; i < n; ++i)
        if (kids[i] == window)
            at = i;
    if (at < 0)
        return {"the window is not a top-level window"};
    const auto mine = geometry(window);
    std::vector<std::string> above;
    for (int i = at + 1; i < n; ++i) {  // bottom to top: those after it are above it
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attr(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr), &std::free);
        const auto g = geometry(kids[i]);
        if (!attr || !g || attr->map_state != XCB_MAP_STATE_VIEWABLE || attr->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
            continue;
        const bool overlaps = g->x < mine->x + mine->width && mine->x < g->x + g->width &&
                              g->y < mine->y + mine->height && mine->y < g->y + g->height;
        if (overlaps)
            above.push_back(std::to_string(kids[i]) + " " + std::to_string(g->width) + "x" + std::to_string(g->height) +
                            "+" + std::to_string(g->x) + "+" + std::to_string(g->y));
    }
    return above;
}

xcb_atom_t atomNamed(xcb_connection_t* c, const char* name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The shown top-level window of the display whose title is `title`; 0: none.
xcb_window_t windowTitled(const QString& title)
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return 0;
    xcb_connection_t* c = x11->connection();
    const xcb_atom_t netName = atomNamed(c, "_NET_WM_NAME"), utf8 = atomNamed(c, "UTF8_STRING");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr), &std::free);
    if (!tree)
        return 0;
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attr(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr), &std::free);
        if (!attr || attr->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> name(
            xcb_get_property_reply(c, xcb_get_property(c, 0, kids[i], netName, utf8, 0, 256), nullptr), &std::free);
        if (name && QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(name.get())),
                                      xcb_get_property_value_length(name.get())) == title)
            return kids[i];
    }
    return 0;
}

// Closes the window as a desktop's close button does (WM_DELETE_WINDOW).
void closeAsTheDesktopDoes(xcb_window_t window)
{
    xcb_connection_t* c = qApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = window;
    e.type = atomNamed(c, "WM_PROTOCOLS");
    e.data.data32[0] = atomNamed(c, "WM_DELETE_WINDOW");
    e.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    xcb_flush(c);
}

} // namespace

// The program on its first start, its user agreement closed without "同意以上
// 相关协议" ticked: it ends at once with status 0, says why on its error
// output (there is no window left to say it), and asks again next time.
TEST(NimbraFirstStart, AnAgreementNotAcceptedEndsTheProgramSayingSo)
{
    const QString prog = TestEnv::Root() + QStringLiteral("/agree/");
    QDir().mkpath(prog);
    ASSERT_TRUE(QFile::copy(QStringLiteral(NIMBRA_BIN), prog + QStringLiteral("nimbra")));
    QFile::setPermissions(prog + QStringLiteral("nimbra"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    {
        // The page the agreement shows, here one without the network.
        QFile ini(prog + QStringLiteral("nimbra.INI"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[System]\r\nAgreementUrl=about:blank\r\n");
    }
    QProcess nimbra;
    nimbra.start(prog + QStringLiteral("nimbra"), {});
    ASSERT_TRUE(nimbra.waitForStarted(5000));
    xcb_window_t window = 0;
    ASSERT_TRUE(WaitUntil([&] { return (window = windowTitled(QStringLiteral("用户需知"))) != 0; }, 60000))
        << "no agreement window";
    closeAsTheDesktopDoes(window);
    ASSERT_TRUE(nimbra.waitForFinished(30000));
    EXPECT_EQ(nimbra.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(nimbra.exitCode(), 0);
    const QString err = QString::fromUtf8(nimbra.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("nimbra: 用户需知未同意（未勾选“同意以上相关协议”就按了“确认”，或关闭了窗口），"
                                            "程序结束；下次启动时再次显示用户需知\n")))
        << err.toStdString();
    QFile ini(prog + QStringLiteral("nimbra.INI"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_FALSE(ini.readAll().contains("IsFirst")) << "the agreement counted as accepted";
    TestEnv::EndDetachedChildren();
}

TEST(NimbraFirstStart, TheRestartQuestionIsAboveEveryWindow)
{
    CloudProcess cloud(TestEnv::Root() + QStringLiteral("/cloud"));
    ASSERT_TRUE(cloud.Start());
    RegisterAuthorizeClient(cloud.BaseUrl() + QStringLiteral("/Service/Authorize.assx"));
    SaveToken(cloud.UserToken(QStringLiteral("first")));
    SysIni().OpenFile(TestEnv::Root() + QStringLiteral("/nimbra.INI"));
    SysIni().WriteString(QStringLiteral("System"), QStringLiteral("RfsService"), cloud.RfsUrl());
    SysIni().WriteString(QStringLiteral("System"), QStringLiteral("metaUrl"), cloud.BaseUrl() + QStringLiteral("/meta"));
    SysIni().WriteInteger(QStringLiteral("System"), QStringLiteral("CheckUpdateTime"), 600000);
    // No desktop file manager here: the folder opens in shellhost.
    const QString empty = TestEnv::Root() + QStringLiteral("/no-desktop");
    QDir().mkpath(empty);
    qputenv("XDG_DATA_DIRS", empty.toLocal8Bit());
    qputenv("XDG_CONFIG_DIRS", empty.toLocal8Bit());
    const QString root = TestEnv::Home() + QStringLiteral("/RoVozur");

    // The folder dialog, answered as a user would once it is up.
    bool asked = false;
    QTimer answer;
    answer.setInterval(50);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* dlg = dynamic_cast<TSelectPathDlg*>(QApplication::activeModalWidget())) {
            asked = true;
            dlg->edPath->setText(root);
            dlg->OKBtn->click();
        }
    });
    answer.start();
    auto form = std::make_unique<TMainForm>();
    answer.stop();
    form->TimerUpdate->SetManual(true);
    form->Timer2->SetManual(true);
    ASSERT_TRUE(asked) << "no folder dialog on the first start";
    EXPECT_EQ(form->RootDir(), root);

    TreminderForm* reminder = TreminderForm::Instance();
    ASSERT_NE(reminder, nullptr) << "no restart question after the registration";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(reminder, 60000));
    // Time for any other program's window to come up.
    QTest::qWait(3000);
    TestEnv::SaveScreenshot(nullptr, QStringLiteral("nimbra-first-start-question"));
    const std::vector<std::string> above = windowsAbove(static_cast<xcb_window_t>(reminder->winId()));
    EXPECT_TRUE(above.empty()) << "covered by " << above.size() << " window(s), the first " << above.front();
    EXPECT_EQ(FindWindow(shellhostWindow(root)), HWND(0)) << "the folder opened over the question";

    // Answered: the chosen folder opens in shellhost.
    QPointer<TreminderForm> gone(reminder);
    QTest::mouseClick(reminder->btn1, Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return gone.isNull(); }, 5000));
    EXPECT_TRUE(WaitUntil([&] { return FindWindow(shellhostWindow(root)) != 0; }, 20000)) << "the folder did not open";
    QTest::qWait(1500);
    TestEnv::SaveScreenshot(nullptr, QStringLiteral("nimbra-first-start-folder"));

    form.reset();
    SetCurrentLogin(nullptr);
    SysIni().Close();
    TestEnv::EndDetachedChildren();
}
