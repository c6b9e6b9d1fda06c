// The tab group in a window under Xvfb: members on tab pages, hiding and
// showing through the group menu, a tab dragged to another place, the
// messages that hide, show and activate members, the empty group and
// doubled records.
#include "Doc.h"
#include "GroupTabSheet.h"
#include "Prompt.h"
#include "TestEnv.h"
#include "TestPage.h"
#include "WindowMessages.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// Drives a tabbed table group with mouse events, menu actions, document messages and macro words,
// then compares the tabs on screen with the group's member records. Each test starts with a
// document holding one empty group and a host window that is not yet shown. Tests add their
// members first and then call Show(), which docks the group into the host, so the tab helpers are
// used after that point. A member's name identifies it in the records and messages, while its
// label is the tab text, so the two lists are checked separately.
class GroupTabSheetGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        TTestRowsPage::Register();
        RegisterTableGroups();
        group = new TGroupTabSheet(&doc);
        doc.AddTable(group);
        host = std::make_unique<QWidget>();
        host->resize(560, 320);
        host->setWindowTitle(QStringLiteral("页式组"));
    }
    // The view is freed while the host window still exists, because Qt deletes child widgets
    // together with their parent. The document is a fixture member and is destroyed later still.
    void TearDown() override
    {
        group->FreeView();
        host.reset();
    }
    // The name is what Members() reports and the label is what VisibleTabs() reports. The check is
    // EXPECT because gtest's ASSERT macros need a function returning void.
    TTestRowsPage* AddMember(const QString& name, const QString& label, const QString& first)
    {
        auto* p = new TTestRowsPage;
        p->TableName = name;
        p->Head.Name = label;
        p->AddRow(first, QStringLiteral("吨"), QStringLiteral("12"));
        EXPECT_NE(group->AddTable(p, 0), nullptr);
        return p;
    }
    // A failed ASSERT here leaves just this helper; the calling test goes on.
    void Show()
    {
        group->DockToWindow(host.get(), true);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get(), 60000));
        QTest::qWait(30);
    }
    QTabWidget* Tabs() const { return group->PageControl(); }
    QTabBar* Bar() const { return Tabs()->tabBar(); }
    // A hidden tab keeps its place in the widget, so indexes count hidden tabs too. With the
    // middle of three hidden, this returns two texts and the last tab is still index 2.
    QStringList VisibleTabs() const
    {
        QStringList l;
        for (int i = 0; i < Tabs()->count(); ++i)
            if (Tabs()->isTabVisible(i))
                l << Tabs()->tabText(i);
        return l;
    }
    // Reads the records instead of the tabs, so hidden members and doubled records are listed as
    // well.
    QStringList Members()
    {
        QStringList l;
        for (int i = 0; i < group->ChildTableCnt(); ++i)
            l << group->GetTableRec(i)->TableName();
        return l;
    }
    // Opens the group menu with a right click where the user would, and waits for it.
    QMenu* OpenMenuAt(QWidget* w, QPoint at)
    {
        // The click has to return while the menu is still open, since the wait below polls for it.
        // Callers hide the menu themselves.
        QTest::mouseClick(w, Qt::RightButton, Qt::NoModifier, at);
        QMenu* m = group->MyMenu();
        EXPECT_TRUE(QTest::qWaitFor([m] { return m->isVisible(); }, 3000));
        QTest::qWait(30);
        return m;
    }
    // Finds an action by tag whether or not the menu is open, so tests can trigger items directly.
    QAction* Item(int tag) { return group->FindMenuItem(tag); }

    // Members are destroyed in reverse order, so the prompt outlives the document.
    TScopedPrompt prompt;
    TDoc doc;
    // Created in SetUp and handed to the document; the fixture never deletes it.
    TGroupTabSheet* group;
    std::unique_ptr<QWidget> host;
};

}  // namespace

TEST_F(GroupTabSheetGui, ThreeMembersHiddenAndShownThroughTheMenu)
{
    TTestRowsPage* a = AddMember(QStringLiteral("钢筋"), QStringLiteral("钢筋表"), QStringLiteral("HRB400"));
    TTestRowsPage* b = AddMember(QStringLiteral("模板"), QStringLiteral("模板表"), QStringLiteral("木模"));
    TTestRowsPage* c = AddMember(QStringLiteral("混凝土"), QStringLiteral("混凝土表"), QStringLiteral("C30"));
    Show();
    EXPECT_EQ(VisibleTabs(), QStringList({"钢筋表", "模板表", "混凝土表"}));
    EXPECT_EQ(group->CurTable(), a);
    EXPECT_TRUE(a->View()->isVisible());
    QTest::mouseClick(Bar(), Qt::LeftButton, Qt::NoModifier, Bar()->tabRect(1).center());
    EXPECT_EQ(group->CurTable(), b);
    TestEnv::SaveScreenshot(host.get(), "tab-group-three");

    // Hide the active "模板表": the tab before it becomes active.
    QMenu* m = OpenMenuAt(Bar(), Bar()->tabRect(1).center());
    EXPECT_TRUE(Item(TGroupTabSheet::miDelete)->isEnabled());
    EXPECT_FALSE(Item(TGroupTabSheet::miShow)->isEnabled());  // nothing hidden yet
    EXPECT_FALSE(Item(TGroupTabSheet::miPrintDesign)->isEnabled());
    m->hide();
    // Acts on the active member, which the click above made the second one.
    Item(TGroupTabSheet::miHide)->trigger();
    EXPECT_EQ(VisibleTabs(), QStringList({"钢筋表", "混凝土表"}));
    // State 0 is the hidden flag: set by hiding, cleared by showing.
    EXPECT_TRUE(b->GetStateSet(0));
    EXPECT_EQ(group->CurTable(), a);
    // And the last one.
    QTest::mouseClick(Bar(), Qt::LeftButton, Qt::NoModifier, Bar()->tabRect(2).center());
    EXPECT_EQ(group->CurTable(), c);
    Item(TGroupTabSheet::miHide)->trigger();
    // The second tab is hidden already, so activation passes over it from index 2 to index 0.
    EXPECT_EQ(group->CurTable(), a);

    // The show item lists the hidden members by label, in member order.
    m = OpenMenuAt(Bar(), Bar()->tabRect(0).center());
    EXPECT_TRUE(Item(TGroupTabSheet::miShow)->isEnabled());
    // The offset from miShowFirst counts hidden members, not all members: offset 0 is member 1 and
    // offset 1 is member 2. With two hidden, offset 2 has nothing to show.
    QAction* first = Item(TGroupTabSheet::miShowFirst);
    QAction* second = Item(TGroupTabSheet::miShowFirst + 1);
    EXPECT_EQ(first->text(), QStringLiteral("模板表"));
    EXPECT_EQ(second->text(), QStringLiteral("混凝土表"));
    EXPECT_TRUE(first->isVisible() && second->isVisible());
    EXPECT_FALSE(Item(TGroupTabSheet::miShowFirst + 2)->isVisible());
    EXPECT_EQ(group->HideTables(), QStringList({"1", "2"}));
    // popup() returns at once, unlike exec(), so the test can go on to take the picture.
    Item(TGroupTabSheet::miShow)->menu()->popup(m->geometry().topRight());
    QTest::qWait(50);
    TestEnv::SaveScreenshot(m, "tab-group-show-menu");
    Item(TGroupTabSheet::miShow)->menu()->hide();
    m->hide();
    second->trigger();
    EXPECT_EQ(VisibleTabs(), QStringList({"钢筋表", "混凝土表"}));
    EXPECT_FALSE(c->GetStateSet(0));
    EXPECT_TRUE(b->GetStateSet(0));

    // Stored and read back, hidden state and order stay.
    TMemoryStream s;
    doc.SaveToStream(s);
    TDoc again;
    TBytesReadStream in(s.ToBytes());
    again.LoadFromStream(in);
    auto* g2 = dynamic_cast<TGroupTabSheet*>(again.TableByName(QStringLiteral("TABGROUP")));
    ASSERT_NE(g2, nullptr);
    // The count includes the member that is still hidden.
    EXPECT_EQ(g2->ChildTableValidCnt(), 3);
    EXPECT_TRUE(g2->GetChildTable(1)->GetStateSet(0));
}

TEST_F(GroupTabSheetGui, ADraggedTabReordersTheMembers)
{
    AddMember(QStringLiteral("A"), QStringLiteral("甲"), QStringLiteral("1"));
    TTestRowsPage* b = AddMember(QStringLiteral("B"), QStringLiteral("乙"), QStringLiteral("2"));
    AddMember(QStringLiteral("C"), QStringLiteral("丙"), QStringLiteral("3"));
    Show();
    auto drag = [&](int from, int to) {
        // Both points are taken before the press, because the tab rectangles change once tabs
        // move.
        const QPoint start = Bar()->tabRect(from).center();
        const QPoint end = Bar()->tabRect(to).center();
        QTest::mousePress(Bar(), Qt::LeftButton, Qt::NoModifier, start);
        for (QPoint p : {start + QPoint(1, 0), start + QPoint(8, 0), end, end + QPoint(1, 0)}) {
            // A move event names no button of its own; the held left button goes in the buttons
            // argument, which marks it as a drag.
            QMouseEvent move(QEvent::MouseMove, QPointF(p), Bar()->mapToGlobal(QPointF(p)), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(Bar(), &move);
        }
        QTest::mouseRelease(Bar(), Qt::LeftButton, Qt::NoModifier, end);
        QTest::qWait(20);
    };
    // The tab is moved, not swapped: taking A from index 0 to 2 gives B, C, A, where a swap would
    // give C, B, A.
    drag(0, 2);
    EXPECT_EQ(VisibleTabs(), QStringList({"乙", "丙", "甲"}));
    EXPECT_EQ(Members(), QStringList({"B", "C", "A"}));
    EXPECT_EQ(group->CurTable()->TableName, QStringLiteral("A"));
    EXPECT_EQ(Tabs()->currentIndex(), 2);
    TestEnv::SaveScreenshot(host.get(), "tab-group-dragged");
    // Dropped where it started: nothing moves.
    drag(1, 1);
    EXPECT_EQ(Members(), QStringList({"B", "C", "A"}));
    // The press alone activates the tab, so C becomes current although the order is unchanged.
    EXPECT_EQ(group->CurTable()->TableName, QStringLiteral("C"));
    drag(2, 0);
    EXPECT_EQ(Members(), QStringList({"A", "B", "C"}));
    EXPECT_EQ(group->GetChildTable(1), b);
}

TEST_F(GroupTabSheetGui, MessagesHideShowAndActivateMembers)
{
    TTestRowsPage* a = AddMember(QStringLiteral("A"), QStringLiteral("甲"), QStringLiteral("1"));
    TTestRowsPage* b = AddMember(QStringLiteral("B"), QStringLiteral("乙"), QStringLiteral("2"));
    Show();
    // Dispatch returns 0 whether or not the name is found; the outcome is in p1 or obj, so the
    // message is handed back to the caller.
    auto send = [&](int msg, const QString& name) {
        TDocMessage m;
        m.msg = msg;
        m.sp1 = name;
        EXPECT_EQ(group->DispatchMsg(nullptr, m), 0);
        return m;
    };
    // The lower-case name finds member B, so matching ignores case. 1071 hides and sets p1 to 1 on
    // a match, 0 otherwise.
    EXPECT_EQ(send(1071, QStringLiteral("b")).p1, 1);
    EXPECT_EQ(VisibleTabs(), QStringList({"甲"}));
    EXPECT_EQ(send(1071, QStringLiteral("无")).p1, 0);
    // 1073 on a hidden member shows it and makes it current.
    TDocMessage m = send(1073, QStringLiteral("B"));
    // The message yields the group that holds the member, not the member itself.
    EXPECT_EQ(m.obj, group);
    EXPECT_EQ(VisibleTabs(), QStringList({"甲", "乙"}));
    EXPECT_FALSE(b->GetStateSet(0));
    EXPECT_EQ(group->CurTable(), b);
    EXPECT_EQ(send(1073, QStringLiteral("无")).obj, nullptr);
    EXPECT_EQ(send(1071, QStringLiteral("A")).p1, 1);
    // 1072 shows the member hidden just before.
    EXPECT_EQ(send(1072, QStringLiteral("A")).p1, 1);
    EXPECT_FALSE(a->GetStateSet(0));
    EXPECT_EQ(VisibleTabs(), QStringList({"甲", "乙"}));

    // The macro words of the kind.
    Variant r;
    TVarList seven{Variant(int32_t(7))};
    ASSERT_TRUE(group->ExpGetFunc(QStringLiteral("SETHEADPOS"), seven, r));
    // The word returns the previous position: 0 here, then 7 on the next call.
    EXPECT_EQ(r.ToInteger(), 0);
    EXPECT_EQ(group->HeadPos(), 7);
    EXPECT_EQ(Tabs()->tabPosition(), QTabWidget::North);  // 7 is kept, the tabs stay
    TVarList one{Variant(int32_t(1))};
    ASSERT_TRUE(group->ExpGetFunc(QStringLiteral("SETHEADPOS"), one, r));
    EXPECT_EQ(r.ToInteger(), 7);
    EXPECT_EQ(Tabs()->tabPosition(), QTabWidget::South);
    ASSERT_TRUE(group->ExpGetFunc(QStringLiteral("SETTABSTYLE"), one, r));
    QTest::qWait(30);
    TestEnv::SaveScreenshot(host.get(), "tab-group-buttons-below");
    TVarList nameB{Variant(QStringLiteral("B"))};
    ASSERT_TRUE(group->ExpGetFunc(QStringLiteral("HIDETABLEEX"), nameB, r));
    EXPECT_TRUE(r.ToBool());
    EXPECT_EQ(VisibleTabs(), QStringList({"甲"}));
}

TEST_F(GroupTabSheetGui, AnEmptyGroupShowsAHiddenPageAndItsMenu)
{
    Show();
    // With no members the widget still holds one page, its tab hidden, so a tab count of 1 does
    // not mean one member.
    ASSERT_EQ(Tabs()->count(), 1);
    EXPECT_FALSE(Tabs()->isTabVisible(0));
    EXPECT_EQ(group->CurTable(), nullptr);
    // No tab is visible to click, so the menu is opened from the page.
    QMenu* m = OpenMenuAt(Tabs()->currentWidget(), QPoint(100, 100));
    EXPECT_FALSE(Item(TGroupTabSheet::miDelete)->isEnabled());
    EXPECT_TRUE(Item(TGroupTabSheet::miAdd)->isEnabled());
    EXPECT_FALSE(Item(TGroupTabSheet::miRename)->isEnabled());
    TestEnv::SaveScreenshot(m, "tab-group-empty-menu");
    m->hide();
}

TEST_F(GroupTabSheetGui, DoubledRecordsKeepTheLastAndDeletingEmptiesTheGroup)
{
    TTestRowsPage* a = AddMember(QStringLiteral("A"), QStringLiteral("甲"), QStringLiteral("1"));
    AddMember(QStringLiteral("B"), QStringLiteral("乙"), QStringLiteral("2"));
    ASSERT_NE(group->AddTable(a, 0), nullptr);  // a second record of A, last in the list
    EXPECT_EQ(Members(), QStringList({"A", "B", "A"}));
    Show();
    // Showing the group drops the earlier of the two records of A: A, B, A becomes B, A.
    EXPECT_EQ(Members(), QStringList({"B", "A"}));
    EXPECT_EQ(VisibleTabs(), QStringList({"乙", "甲"}));

    // The answer is queued first because the question is asked inside the delete call.
    prompt->PushAnswer(IDNO);
    group->DeleteActiveTable();
    EXPECT_EQ(Members(), QStringList({"B", "A"}));
    for (int i = 0; i < 2; ++i) {
        prompt->PushAnswer(IDYES);
        group->DeleteActiveTable();
    }
    EXPECT_EQ(prompt->Calls().back().Text, QStringLiteral("删除后表格不能恢复,是否继续?"));
    EXPECT_EQ(group->ChildTableCnt(), 0);
    // Looked up by name, since the pointer to the deleted member must not be used any more.
    EXPECT_EQ(doc.TableByName(QStringLiteral("A")), nullptr);
    EXPECT_EQ(group->CurTable(), nullptr);
    EXPECT_TRUE(VisibleTabs().isEmpty());
}

TEST_F(GroupTabSheetGui, FormsMayGiveAMemberKindItsMenu)
{
    // A form answers for the test kind only; members of it take that menu.
    QMenu formMenu;
    std::vector<WPARAM> asked;
    // The form gets the kind's id in w and the address of a menu pointer in l. It answers by
    // filling that pointer; the return value is 0 either way. The menu and the list are captured
    // by reference and declared earlier, so they outlive the form.
    TWindowHandle form([&](uint32_t msg, WPARAM w, LPARAM l) {
        if (msg == WM_GETTABLEMENU) {
            asked.push_back(w);
            if (w == WPARAM(TTestRowsPage::ClassId))
                *reinterpret_cast<QMenu**>(l) = &formMenu;
        }
        return LRESULT(0);
    });
    doc.AddFormView(form.Handle());
    TTestRowsPage* a = AddMember(QStringLiteral("A"), QStringLiteral("甲"), QStringLiteral("1"));
    Show();
    EXPECT_EQ(asked, std::vector<WPARAM>({WPARAM(TTestRowsPage::ClassId)}));
    EXPECT_EQ(a->PopupMenu(), &formMenu);
    doc.RemoveFormView(form.Handle());
    // The view is freed here because the menu is a local and is gone before TearDown, which calls
    // FreeView a second time.
    group->FreeView();
}
