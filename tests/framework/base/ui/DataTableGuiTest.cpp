// A table page with a view under Xvfb: docking, the popup menu built by the
// kind and the table macro, the modal form and the toolbar buttons.
#include "DataTable.h"
#include "Prompt.h"
#include "GuiWait.h"
#include "TestEnv.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Keeps empty parts, so text that ends in a line break yields one empty last line.
QStringList Lines(const char* text) { return QString::fromUtf8(text).split(QLatin1Char('\n')); }

// A kind with a list view whose context menu is the page's popup menu, and a menu of one item.
class TListPage : public TBaseTable {
    KV_CLASS(TListPage)
public:
    // Holds the tags of clicks that got as far as the page, in order; a click taken earlier in the
    // chain leaves no trace here.
    QList<int> PageClicks;
    QStringList Popups;
    // Makes OnEnter throw, to drive the error path of ShowViewAsForm.
    bool FailEnter = false;
    QWidget* CreateView(QWidget* owner) override
    {
        auto* v = new QListWidget(owner);
        v->addItems({QStringLiteral("第一行"), QStringLiteral("第二行"), QStringLiteral("第三行")});
        v->setContextMenuPolicy(Qt::CustomContextMenu);
        // The view is the context object, so the connection ends with it. The lambda also uses the
        // page, which therefore must not go away before its view.
        QObject::connect(v, &QWidget::customContextMenuRequested, v, [this, v](const QPoint& p) {
            // The menu is looked up at the time of the click, as it may not exist. popup() returns
            // at once, unlike exec(), which lets the test go on and operate the open menu.
            if (PopupMenu())
                PopupMenu()->popup(v->viewport()->mapToGlobal(p));
        });
        return v;
    }
    QMenu* CreatePopMenu(QObject*) override
    {
        // Created without a parent; the page takes the menu over and frees it along with the view,
        // as MenuRoutinesOnEveryLevel checks.
        auto* m = new QMenu;
        AddMenuItem(m, 1, QStringLiteral("复制"), true);
        return m;
    }
    // The tag travels as the action's data, which is also where Tags() reads it.
    void PopMenuClick(QAction* item) override { PageClicks << item->data().toInt(); }
    void MenuPopup(QMenu*) override { Popups << QStringLiteral("page"); }
    void OnEnter() override
    {
        // The base runs first, so the failure strikes a page that has already done its normal
        // entry work.
        TBaseTable::OnEnter();
        if (FailEnter)
            throw Exception(QStringLiteral("进入失败"));
    }
};
KV_CLASS_IMPL(TListPage, TBaseTable) {}

// A kind that builds no menu.
class TLabelPage : public TBaseTable {
    KV_CLASS(TLabelPage)
public:
    QWidget* CreateView(QWidget* owner) override { return new QLabel(QStringLiteral("无菜单"), owner); }
};
KV_CLASS_IMPL(TLabelPage, TBaseTable) {}

// CreatePopMenu adds to the menu the kind has built: 10 at the end, 11 before 10, 12 at the end
// because 999 does not exist, and 13 and 14 below 10 through the extra True. OnPopMenuClick stores
// the tag and answers True for 13 alone, which keeps that click from the page. OnMenuPopup appends
// one "m" per popup, so the attribute doubles as a counter.
const char* const MenuMacro = "RETURN\n"
                              "FUNCTION CreatePopMenu\n"
                              "X := CREATEMENUITEM(10, \"查找\", True)\n"
                              "X := INSERTMENUITEM(10, 11, \"替换\", True)\n"
                              "X := INSERTMENUITEM(999, 12, \"末项\", True)\n"
                              "X := INSERTMENUITEM(10, 13, \"子项\", True, True)\n"
                              "X := INSERTMENUITEM(10, 14, \"子项二\", True, True)\n"
                              "RETURN\n"
                              "FUNCTION OnPopMenuClick(T)\n"
                              "X := SETATTRIBS(\"CLICK\", T)\n"
                              "RETURN T = 13\n"
                              "FUNCTION OnMenuPopup\n"
                              "X := SETATTRIBS(\"POPUP\", GETATTRIBS(\"POPUP\") + \"m\")\n"
                              "RETURN\n";

// Lists one level in display order; items of a submenu are not entered.
QList<int> Tags(QMenu* m)
{
    QList<int> t;
    for (QAction* a : m->actions())
        t << a->data().toInt();
    return t;
}

// Calls a macro function of the table by name. A name the table does not know is reported as a
// failure and an empty Variant is returned, because ASSERT cannot be used in a function with a
// result.
Variant Call(TBaseTable& t, const char* name, TVarList args)
{
    Variant r;
    EXPECT_TRUE(t.ExpGetFunc(QString::fromLatin1(name), args, r)) << name;
    return r;
}

// Provides a shown window to dock into. Pages are locals of the tests and so are destroyed before
// the host, which outlives them as a fixture member.
class DataTableGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = std::make_unique<QWidget>();
        host->resize(420, 300);
        host->move(80, 80);
        host->setWindowTitle(QStringLiteral("表格页"));
        host->show();
        // Mouse events and screenshots need a window that is really on the display. The 60 seconds
        // are an upper bound; the wait ends as soon as the window is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get(), 60000));
    }
    std::unique_ptr<QWidget> host;
    TScopedPrompt prompt;
};

}  // namespace

TEST_F(DataTableGui, MenuBuiltByKindAndMacroPopsUpAndClicks)
{
    TListPage page;
    // Has to come before docking, since the menu is built then and takes the macro's items from
    // here.
    page.SetMacroList(Lines(MenuMacro));
    ASSERT_TRUE(page.MacroLoaded()) << page.Macro()->ErrorMessage().toStdString();
    QStringList exPopups;
    page.OnPopMenuPopupEx = [&](TBaseTable* s, QMenu*, bool& done) {
        exPopups << (s == &page ? QStringLiteral("ex") : QStringLiteral("?"));
        // The first popup makes the size 1 and sets done, which stops the chain before
        // OnPopMenuPopup. On the second the size is 2, so the plain handler runs too and the list
        // ends as ex, ex, plain.
        done = exPopups.size() == 1;  // the second popup also reaches OnPopMenuPopup
    };
    page.OnPopMenuPopup = [&](QObject* s) { exPopups << (s == page.PopupMenu() ? QStringLiteral("plain") : QStringLiteral("?")); };
    page.DockToWindow(host.get(), true);

    QWidget* view = page.View();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->parentWidget(), host.get());
    EXPECT_EQ(view->geometry(), host->rect());  // filling the host
    QMenu* menu = page.PopupMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu, page.MyMenu());
    // The kind's item, 11 before 10, the unknown reference 999 appends 12, 13 and 14 below 10.
    EXPECT_EQ(Tags(menu), (QList<int>{1, 11, 10, 12}));
    QAction* ten = page.FindMenuItem(10);
    ASSERT_NE(ten, nullptr);
    ASSERT_NE(ten->menu(), nullptr);
    EXPECT_EQ(Tags(ten->menu()), (QList<int>{13, 14}));
    // The search goes into submenus: 14 sits below 10 and is found, while 15 exists nowhere.
    EXPECT_TRUE(Call(page, "FINDMENUITEM", {Variant(14)}).ToBool());
    EXPECT_FALSE(Call(page, "FINDMENUITEM", {Variant(15)}).ToBool());

    // Right click in the view: the menu pops up through the page's popup chain.
    QWidget* viewport = static_cast<QListWidget*>(view)->viewport();
    // Through the window, as the X server delivers it, so Qt makes the context-menu event.
    const QPoint inWindow = viewport->mapTo(host.get(), QPoint(60, 30));
    QTest::mouseClick(host->windowHandle(), Qt::RightButton, {}, inWindow);
    // The click reaches the view through the event loop, so the popup has to be waited for.
    WAIT_TRUE(menu->isVisible());
    EXPECT_EQ(page.Popups, QStringList{QStringLiteral("page")});
    EXPECT_EQ(page.GetAttribStr(QStringLiteral("POPUP")), QStringLiteral("m"));
    EXPECT_EQ(exPopups, QStringList{QStringLiteral("ex")});
    // Hovering over 10 opens its submenu, which must be visible before an entry in it can be
    // clicked.
    QTest::mouseMove(menu, menu->actionGeometry(ten).center());
    WAIT_TRUE(ten->menu()->isVisible());
    QTest::qWait(200);  // painted
    TestEnv::SaveScreenshot(nullptr, QStringLiteral("table-page-menu"));

    // 13: the macro answers True, so the page does not see the click.
    QMenu* sub = ten->menu();
    // The first entry of the submenu is 13.
    QTest::mouseClick(sub, Qt::LeftButton, {}, sub->actionGeometry(sub->actions()[0]).center());
    WAIT_TRUE(!menu->isVisible());
    EXPECT_EQ(page.GetAttribStr(QStringLiteral("CLICK")), QStringLiteral("13"));
    EXPECT_TRUE(page.PageClicks.isEmpty());

    // 11: the macro answers False, the page handles it.
    QTest::mouseClick(host->windowHandle(), Qt::RightButton, {}, inWindow);
    WAIT_TRUE(menu->isVisible());
    EXPECT_EQ(exPopups, (QStringList{QStringLiteral("ex"), QStringLiteral("ex"), QStringLiteral("plain")}));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(page.FindMenuItem(11)).center());
    WAIT_TRUE(!menu->isVisible());
    EXPECT_EQ(page.GetAttribStr(QStringLiteral("CLICK")), QStringLiteral("11"));
    EXPECT_EQ(page.PageClicks, QList<int>{11});

    // A handler before the macro can take the click.
    page.OnBeforeMenuClick = [&](QObject* item, bool& done) { done = item == page.FindMenuItem(1); };
    // trigger() runs the click chain without opening the menu. Item 1 is claimed by the handler
    // and reaches neither macro nor page; 12 passes through both, which leaves CLICK at 12 and
    // adds just 12 to the page's list.
    page.FindMenuItem(1)->trigger();
    page.FindMenuItem(12)->trigger();
    EXPECT_EQ(page.GetAttribStr(QStringLiteral("CLICK")), QStringLiteral("12"));
    EXPECT_EQ(page.PageClicks, (QList<int>{11, 12}));
}

TEST_F(DataTableGui, MenuRoutinesOnEveryLevel)
{
    TListPage page;
    page.SetMacroList(Lines(MenuMacro));
    page.DockToWindow(host.get(), false);
    QMenu* menu = page.PopupMenu();
    ASSERT_NE(menu, nullptr);
    QList<QAction*> all;
    // A std::function because the lambda calls itself, which it does through the captured
    // variable.
    std::function<void(QMenu*)> collect = [&](QMenu* m) {
        for (QAction* a : m->actions()) {
            all << a;
            if (a->menu())
                collect(a->menu());
        }
    };
    collect(menu);
    // Four items on the top level, 1, 11, 10 and 12, plus 13 and 14 below 10.
    ASSERT_EQ(all.size(), 6);

    Call(page, "VISIBLEALLMENUITEM", {Variant(false)});
    for (QAction* a : all)
        EXPECT_FALSE(a->isVisible()) << a->data().toInt();
    Call(page, "VISIBLEALLMENUITEM", {Variant(true)});
    Call(page, "ENABLEDALLMENUITEM", {Variant(false)});
    // Unlike the routine for visibility, which reached all six items, this one stops at the top
    // level: 13 and 14 stay enabled.
    for (QAction* a : all)
        EXPECT_EQ(a->isEnabled(), a->data().toInt() == 13 || a->data().toInt() == 14) << a->data().toInt();
    Call(page, "ENABLEDALLMENUITEM", {Variant(true)});

    // The routines for a single item find it by tag on any level; 13 is in the submenu.
    Call(page, "VISIBLEMENUITEM", {Variant(13), Variant(false)});
    EXPECT_FALSE(page.FindMenuItem(13)->isVisible());
    Call(page, "ENABLEDMENUITEM", {Variant(12), Variant(false)});
    EXPECT_FALSE(page.FindMenuItem(12)->isEnabled());
    Call(page, "CHECKEDMENUITEM", {Variant(11), Variant(true)});
    EXPECT_TRUE(page.FindMenuItem(11)->isChecked());
    // Sets caption and enabled state and also shows the item again, which the call above had
    // hidden.
    Call(page, "SETMENUITEM", {Variant(13), Variant("改名"), Variant(false)});
    EXPECT_EQ(page.FindMenuItem(13)->text(), QStringLiteral("改名"));
    EXPECT_TRUE(page.FindMenuItem(13)->isVisible());
    EXPECT_FALSE(page.FindMenuItem(13)->isEnabled());
    // An existing tag is reused, not doubled.
    EXPECT_TRUE(Call(page, "CREATEMENUITEM", {Variant(13), Variant("再次"), Variant(true)}).ToBool());
    // The reused item keeps its place below 10, although a new tag would have gone to the end of
    // the top level.
    EXPECT_EQ(Tags(page.FindMenuItem(10)->menu()), (QList<int>{13, 14}));
    EXPECT_EQ(page.FindMenuItem(13)->text(), QStringLiteral("再次"));
    // A separator by its caption.
    EXPECT_TRUE(Call(page, "CREATEMENUITEM", {Variant(20), Variant("-"), Variant(true)}).ToBool());
    EXPECT_TRUE(page.FindMenuItem(20)->isSeparator());
    // Item 12 had no submenu until now; one is created for it and owns the new action.
    QAction* below = page.AddSubMenuItem(page.FindMenuItem(12), 21, QStringLiteral("下级"), true);
    EXPECT_EQ(below, page.FindMenuItem(21));
    EXPECT_EQ(page.FindMenuItem(21)->parent(), page.FindMenuItem(12)->menu());

    // The menu goes with the view.
    QPointer<QMenu> gone(menu);
    // Both guarded pointers are taken beforehand and turn null on destruction. No event loop runs
    // in between, so the null checks also show that the objects are deleted at once and not later.
    QPointer<QWidget> view(page.View());
    page.FreeView();
    EXPECT_TRUE(gone.isNull());
    EXPECT_TRUE(view.isNull());
    EXPECT_EQ(page.PopupMenu(), nullptr);

    // A kind without a menu.
    TLabelPage plain;
    plain.DockToWindow(host.get(), true);
    // The function itself is known, or Call would report a failure. Its answer is false because
    // there is no menu to add to.
    EXPECT_FALSE(Call(plain, "CREATEMENUITEM", {Variant(1), Variant("甲"), Variant(true)}).ToBool());
    EXPECT_FALSE(Call(plain, "INSERTMENUITEM", {Variant(1), Variant(2), Variant("乙"), Variant(true)}).ToBool());
}

TEST_F(DataTableGui, DockingAFailingPageRaisesAndKeepsTheView)
{
    TLabelPage page;
    page.SetMacroList(Lines("RETURN\nFUNCTION INITIAL\nX := NOSUCHFUNCTION(1)\nRETURN"));
    // Queued before docking, as the prompt appears while DockToWindow runs INITIAL and meets the
    // unknown function.
    prompt->PushAnswer(IDNO);  // do not ignore the error
    try {
        page.DockToWindow(host.get(), true);
        ADD_FAILURE() << "docked";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("致命错误, 立即退出程序"));
    }
    // The exception does not undo the docking: the view exists, sits in the host, is visible and
    // still obeys SetVisible.
    ASSERT_NE(page.View(), nullptr);
    EXPECT_EQ(page.View()->parentWidget(), host.get());
    EXPECT_TRUE(page.View()->isVisible());
    EXPECT_TRUE(page.Visible());
    page.SetVisible(false);
    EXPECT_FALSE(page.View()->isVisible());
}

TEST_F(DataTableGui, ViewAsModalFormMaximisedAndFreed)
{
    TListPage page;
    bool maximised = false, centred = false;
    QString title;
    QPointer<QWidget> view;
    // Must be called before ShowViewAsForm, which blocks until the form closes. The timer fires
    // inside the form's own event loop, inspects the form and accepts it. checkMax is captured by
    // value because the parameter is gone by then; the captured locals of the test are still
    // alive.
    auto closeSoon = [&](bool checkMax) {
        QTimer::singleShot(0, [&, checkMax] {
            auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!form)
                return;
            QTest::qWaitForWindowExposed(form, 60000);
            // View and title are noted while the form is open, since both go away with it.
            view = page.View();
            title = form->windowTitle();
            // windowState is a set of flags, so the bit is tested instead of comparing the whole
            // value.
            if (checkMax)
                maximised = form->windowState() & Qt::WindowMaximized;
            else
                centred = form->size() == QSize(300, 200) &&
                          (form->geometry().center() - form->screen()->availableGeometry().center()).manhattanLength() < 4;
            TestEnv::SaveScreenshot(nullptr, checkMax ? QStringLiteral("table-page-form-max")
                                                      : QStringLiteral("table-page-form"));
            form->accept();
        });
    };
    closeSoon(true);
    // A size of 0 by 0 asks for a maximised form. The result comes from accept() in the timer.
    EXPECT_EQ(page.ShowViewAsForm(QStringLiteral("满屏"), 0, 0), QDialog::Accepted);
    EXPECT_TRUE(maximised);
    EXPECT_EQ(title, QStringLiteral("满屏"));
    EXPECT_TRUE(view.isNull());  // freed with the form
    EXPECT_EQ(page.View(), nullptr);

    closeSoon(false);
    // With a size given, the form takes exactly that size and is centred on the available screen
    // area; the check allows a distance of up to 3 pixels for rounding.
    page.ShowViewAsForm(QStringLiteral("居中"), 300, 200);
    EXPECT_TRUE(centred);

    // An exception on the way frees form and view all the same.
    page.FailEnter = true;
    // No closing timer is set this time, so the call has to end through the exception alone.
    EXPECT_THROW(page.ShowViewAsForm(QStringLiteral("失败"), 300, 200), Exception);
    EXPECT_EQ(page.View(), nullptr);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<QDialog*>(w), nullptr) << w->windowTitle().toStdString();
}

TEST_F(DataTableGui, ToolButtonsThroughTheFactory)
{
    TBaseTable page;
    auto* bar = new QToolBar(host.get());
    bar->setGeometry(0, 0, 400, 40);
    bar->show();
    int clicks = 0;
    // The last two arguments are AllowAllUp and the group: the first two buttons share group 1 and
    // cannot all be up again once one is down, the third is alone in group 2 and can.
    QWidget* a = page.AddToolButton(bar, QIcon(), QStringLiteral("甲"), QStringLiteral("按钮甲"), [&] { ++clicks; },
                                    false, 1);
    QWidget* b = page.AddToolButton(bar, QIcon(), QStringLiteral("乙"), QString(), nullptr, false, 1);
    QWidget* c = page.AddToolButton(bar, QIcon(), QStringLiteral("丙"), QString(), nullptr, true, 2);
    auto* ba = qobject_cast<QToolButton*>(a);
    auto* bb = qobject_cast<QToolButton*>(b);
    auto* bc = qobject_cast<QToolButton*>(c);
    ASSERT_TRUE(ba && bb && bc);
    EXPECT_EQ(ba->parentWidget(), bar);
    EXPECT_EQ(ba->toolTip(), QStringLiteral("按钮甲"));
    WAIT_TRUE(ba->isVisible() && bc->isVisible());
    TestEnv::SaveScreenshot(host.get(), QStringLiteral("table-page-tool-buttons"));
    // One button of a group down at a time; without AllowAllUp the down one stays down.
    QTest::mouseClick(ba, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(ba->isChecked());
    QTest::mouseClick(bb, Qt::LeftButton);
    EXPECT_TRUE(bb->isChecked());
    EXPECT_FALSE(ba->isChecked());
    // A second click on the button that is down does not release it.
    QTest::mouseClick(bb, Qt::LeftButton);
    EXPECT_TRUE(bb->isChecked());
    // Down with the first click, up again with the second.
    QTest::mouseClick(bc, Qt::LeftButton);
    QTest::mouseClick(bc, Qt::LeftButton);
    EXPECT_FALSE(bc->isChecked());  // AllowAllUp
    EXPECT_TRUE(bb->isChecked());   // another group

    // A replaced factory makes every button.
    auto saved = TBaseTable::ToolButtonFactory();
    int made = 0;
    // The factory is shared by all tables, not held per page. The replacement refers to a local of
    // this test, so it must be put back before the test ends.
    TBaseTable::ToolButtonFactory() = [&](QWidget* owner, const QIcon&, const QString& caption, const QString&,
                                          const std::function<void()>&, bool, int) -> QWidget* {
        ++made;
        return new QLabel(caption, owner);
    };
    QWidget* d = page.AddToolButton(bar, QIcon(), QStringLiteral("丁"), QString(), nullptr, false, 0);
    // Restored before the checks, so a failing one cannot leave the replacement in force.
    TBaseTable::ToolButtonFactory() = saved;
    EXPECT_EQ(made, 1);
    EXPECT_NE(qobject_cast<QLabel*>(d), nullptr);

    // The focus for a grid.
    auto* grid = new QListWidget(host.get());
    grid->show();
    host->activateWindow();
    // Whether the window becomes active depends on the display and its window manager, so the
    // result is kept and real keyboard focus is demanded just when it did.
    const bool active = QTest::qWaitForWindowActive(host.get(), 60000);
    // A null grid has to be accepted without effect.
    page.ActivateGrid(nullptr);
    page.ActivateGrid(grid);
    // A window remembers which child is to have the focus even while it is inactive, so this holds
    // in both cases.
    EXPECT_EQ(host->focusWidget(), grid);
    if (active)
        WAIT_TRUE(grid->hasFocus());
}
