// The tree group in a window under Xvfb: levels, inserting before, after and
// under a node through the menu and the table-selection dialog, deleting a
// subtree, hiding and showing members, the tree width, and node drags
// (never into the dragged node's own subtree).
#include "DatapageEnv.h"
#include "Doc.h"
#include "GroupGui.h"
#include "GroupPages.h"
#include "GroupTree.h"
#include "Prompt.h"
#include "SysDir.h"
#include "TestEnv.h"
#include "TestPage.h"

#include <QDir>
#include <QMenu>
#include <QMouseEvent>
#include <QSplitter>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// Points at the running fixture's freed list and is null between tests, so pages destroyed at
// other times are not noted.
QStringList* g_freed = nullptr;

// A member page that notes when it is freed.
class TLoggedPage : public TTestRowsPage {
public:
    ~TLoggedPage() override
    {
        // The destructor can run after TearDown has cleared the pointer, hence the check.
        if (g_freed)
            *g_freed << TableName;
    }
};

// Builds a document with one tree group and a host window that is not yet shown. Tests add members
// first and then call Show(), which docks the group and puts the tree on screen.
class GroupTreeGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        TTestRowsPage::Register();
        TSpyMember::Register();
        RegisterTableGroups();
        // The log is static and outlives a test, so each test starts by emptying it.
        TSpyMember::Log().clear();
        const QString mb = QDir(TestEnv::Root()).filePath(QStringLiteral("mb"));
        QDir().mkpath(mb);
        // filePath() gives no trailing slash, so it is added here.
        SysDir().SetMbDef(mb + u'/');
        g_freed = &freed;
        group = new TGroupTree(&doc);
        doc.AddTable(group);
        host = std::make_unique<QWidget>();
        host->resize(600, 320);
        host->setWindowTitle(QStringLiteral("树式组"));
    }
    void TearDown() override
    {
        // The view is freed while its host window still exists; only then is the window destroyed.
        group->FreeView();
        host.reset();
        // Cleared before the fixture's members go: freed is declared after doc and so dies first,
        // and a page freed together with doc would otherwise write into a dead list.
        g_freed = nullptr;
    }
    // Adds a member whose table name is the bare name and whose label is that name plus "表".
    // Node() looks for the label, Records() prints the table name. The level in deep is a request;
    // the tree may place the node higher.
    TTestRowsPage* AddPage(const QString& name, int deep)
    {
        auto* p = new TLoggedPage;
        p->TableName = name;
        p->Head.Name = name + QStringLiteral("表");
        p->AddRow(name);
        // EXPECT and not ASSERT, because a fatal gtest assertion can only stand in a function
        // returning void.
        EXPECT_NE(group->AddTable(p, deep), nullptr);
        return p;
    }
    // Call it after the members are added. A failed ASSERT leaves only this function and not the
    // test that called it.
    void Show()
    {
        group->DockToWindow(host.get(), true);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get(), 60000));
        QTest::qWait(30);
    }
    QTreeWidget* Tree() const { return group->TreeView(); }
    // Searches the whole tree for the exact label and gives null when there is none. Tests look
    // nodes up again after each change instead of keeping pointers, since a rebuilt tree has new
    // items.
    QTreeWidgetItem* Node(const QString& label) const
    {
        const auto found = Tree()->findItems(label, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    }
    // The tree as "label/level" in top-to-bottom order.
    QStringList Shape() const
    {
        QStringList l;
        // The iterator walks parents before their children, which is the order on screen. The
        // level is the number of parents: F表 under C表 under A表 gives 2.
        for (QTreeWidgetItemIterator it(Tree()); *it; ++it) {
            int level = 0;
            for (QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent())
                ++level;
            l << (*it)->text(0) + u'/' + QString::number(level);
        }
        return l;
    }
    // The member records as "NAME/Deep".
    QStringList Records() const
    {
        // Reads the group's own member list and not the widget, so a test can check that the two
        // agree after an insert, a delete or a drag.
        QStringList l;
        for (int i = 0; i < group->ChildTableCnt(); ++i)
            l << group->GetTableRec(i)->TableName() + u'/' + QString::number(group->GetTableRec(i)->Deep());
        return l;
    }
    // The centre is in viewport coordinates, so the mouse events below go to the viewport and not
    // to the tree widget.
    QPoint At(QTreeWidgetItem* n) const { return Tree()->visualItemRect(n).center(); }
    void ClickNode(QTreeWidgetItem* n) { QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, At(n)); }
    // Plays a drag as press, four moves and release. An accepted drop puts the dragged node before
    // the target, on the target's level.
    void DragNode(QTreeWidgetItem* from, QTreeWidgetItem* onto)
    {
        QWidget* vp = Tree()->viewport();
        // Both points are taken before the press, so neither node is touched once the drop may
        // have changed the tree.
        const QPoint start = At(from), end = At(onto);
        QTest::mousePress(vp, Qt::LeftButton, {}, start);
        // Two short steps of 1 and 7 pixels (manhattan length) begin the drag, then the pointer
        // jumps to the target and moves one pixel more there.
        for (QPoint p : {start + QPoint(1, 0), start + QPoint(1, 6), end, end + QPoint(1, 0)}) {
            // A move reports no button as its cause but the left one as held down, which is how Qt
            // describes a drag.
            QMouseEvent move(QEvent::MouseMove, QPointF(p), vp->mapToGlobal(QPointF(p)), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(vp, &move);
        }
        QTest::mouseRelease(vp, Qt::LeftButton, {}, end);
        QTest::qWait(20);
    }
    QAction* Item(int tag) { return group->FindMenuItem(tag); }

    TScopedPrompt prompt;
    TDoc doc;
    // The fixture never deletes the group itself; it is handed to doc in SetUp.
    TGroupTree* group;
    std::unique_ptr<QWidget> host;
    QStringList freed;
};

}  // namespace

// Covers the three ways to insert relative to the node under the mouse, then a round trip through
// a stream.
TEST_F(GroupTreeGui, LevelsAndInsertsBeforeAfterAndUnderANode)
{
    TTestRowsPage* a = AddPage(QStringLiteral("A"), 0);
    AddPage(QStringLiteral("B"), 2);
    AddPage(QStringLiteral("C"), 1);
    Show();
    // Level 2 after level 0 becomes a child; the next level 1 is its sibling.
    EXPECT_EQ(Shape(), QStringList({"A表/0", "B表/1", "C表/1"}));
    EXPECT_EQ(Tree()->currentItem(), Node(QStringLiteral("A表")));
    EXPECT_EQ(group->CurTable(), a);
    EXPECT_TRUE(a->View()->isVisible());

    // The click sets both the current table and the node the menu commands work on.
    ClickNode(Node(QStringLiteral("B表")));
    EXPECT_EQ(group->MousNode(), Node(QStringLiteral("B表")));
    EXPECT_EQ(group->CurTable()->TableName, QStringLiteral("B"));
    // The answer to the selection dialog is arranged before the menu item is triggered, as the
    // dialog opens inside that call. The arguments are the kind, the table name and the label.
    groupgui::ChooseKind(QStringLiteral("四列测试表"), QStringLiteral("D"), QStringLiteral("D表"));
    // The new node goes directly before B表 and takes its level, 1, and becomes the current table.
    Item(TGroupTree::miInsert)->trigger();
    EXPECT_EQ(Shape(), QStringList({"A表/0", "D表/1", "B表/1", "C表/1"}));
    EXPECT_EQ(group->CurTable()->TableName, QStringLiteral("D"));

    ClickNode(Node(QStringLiteral("A表")));
    groupgui::ChooseKind(QStringLiteral("四列测试表"), QStringLiteral("E"), QStringLiteral("E表"));
    // "After" means after the whole subtree: E表 lands behind C表, the last child of A表, and not
    // between A表 and D表.
    Item(TGroupTree::miAdd)->trigger();
    EXPECT_EQ(Shape(), QStringList({"A表/0", "D表/1", "B表/1", "C表/1", "E表/0"}));

    ClickNode(Node(QStringLiteral("C表")));
    groupgui::ChooseKind(QStringLiteral("四列测试表"), QStringLiteral("F"), QStringLiteral("F表"));
    // The child is one level deeper than the clicked node: C表 is on 1, so F表 is on 2.
    Item(TGroupTree::miAddChild)->trigger();
    EXPECT_EQ(Shape(), QStringList({"A表/0", "D表/1", "B表/1", "C表/1", "F表/2", "E表/0"}));
    // The member list follows the tree.
    EXPECT_EQ(Records(), QStringList({"A/0", "D/1", "B/1", "C/1", "F/2", "E/0"}));
    EXPECT_EQ(group->CurTable()->TableName, QStringLiteral("F"));
    QTest::qWait(30);
    TestEnv::SaveScreenshot(host.get(), "tree-group-inserted");

    // Stored and built again, the same tree.
    TMemoryStream s;
    // Saved while the view still exists; the view is then freed, and TearDown will call FreeView a
    // second time on the same group.
    doc.SaveToStream(s);
    group->FreeView();
    TDoc again;
    TBytesReadStream in(s.ToBytes());
    again.LoadFromStream(in);
    // The test gave the group no name; TREEGROUP is the one it is found under after loading.
    auto* g2 = dynamic_cast<TGroupTree*>(again.TableByName(QStringLiteral("TREEGROUP")));
    ASSERT_NE(g2, nullptr);
    QWidget host2;
    host2.resize(600, 320);
    g2->DockToWindow(&host2, true);
    host2.show();
    QStringList shape;
    // Shape() reads the fixture's own group, so the labels of the second tree are collected here,
    // without levels.
    for (QTreeWidgetItemIterator it(g2->TreeView()); *it; ++it)
        shape << (*it)->text(0);
    EXPECT_EQ(shape, QStringList({"A表", "D表", "B表", "C表", "F表", "E表"}));
    // Freed before host2 and again go out of scope, for the same reason as in TearDown.
    g2->FreeView();
}

TEST_F(GroupTreeGui, DeletingASubtreeAndALeaf)
{
    AddPage(QStringLiteral("A"), 0);
    AddPage(QStringLiteral("B"), 1);
    AddPage(QStringLiteral("C"), 1);
    TTestRowsPage* d = AddPage(QStringLiteral("D"), 0);
    AddPage(QStringLiteral("E"), 0);
    Show();
    // Sets the node for the menu commands directly, without a mouse event.
    group->SetMousNode(Node(QStringLiteral("A表")));
    // The answer must be queued before the trigger, which asks its question at once. A表 has nodes
    // below it, so the wording about child tables is expected.
    prompt->PushAnswer(IDNO);
    Item(TGroupTree::miDelete)->trigger();
    EXPECT_EQ(prompt->Calls().back().Text, QStringLiteral("本表格有子表格,是否删除?"));
    EXPECT_TRUE(freed.isEmpty());

    prompt->PushAnswer(IDYES);
    // Answering no left A表 as the menu's node, so the same command can be repeated without
    // choosing it again.
    Item(TGroupTree::miDelete)->trigger();
    // The node's own table first, then the children from the last.
    EXPECT_EQ(freed, QStringList({"A", "C", "B"}));
    EXPECT_EQ(Shape(), QStringList({"D表/0", "E表/0"}));
    // The whole subtree is gone, so the next node left, D表, becomes the current one and the menu's
    // node.
    EXPECT_EQ(Tree()->currentItem(), Node(QStringLiteral("D表")));
    EXPECT_EQ(group->CurTable(), d);
    EXPECT_EQ(group->MousNode(), Node(QStringLiteral("D表")));
    EXPECT_EQ(Records(), QStringList({"D/0", "E/0"}));

    // A leaf: the next node is chosen, or the one above at the end.
    freed.clear();
    group->SetMousNode(Node(QStringLiteral("E表")));
    prompt->PushAnswer(IDYES);
    Item(TGroupTree::miDelete)->trigger();
    // A node without children gets the other question.
    EXPECT_EQ(prompt->Calls().back().Text, QStringLiteral("删除后表格不能恢复,是否继续?"));
    EXPECT_EQ(freed, QStringList({"E"}));
    EXPECT_EQ(group->CurTable(), d);

    // Width words: held within 50 and 300, the previous width answered.
    Variant r;
    TVarList twenty{Variant(int32_t(20))}, thousand{Variant(int32_t(1000))};
    // The call returns the width before the change: 20 is raised to 50 and answers 150, then 1000
    // is cut to 300 and answers 50.
    ASSERT_TRUE(group->ExpGetFunc(QStringLiteral("SETTREEWIDTH"), twenty, r));
    EXPECT_EQ(r.ToInteger(), 150);
    EXPECT_EQ(group->TreeWidth(), 50);
    // The widget gets its new width through the event loop, so let it run before measuring.
    QTest::qWait(20);
    EXPECT_EQ(Tree()->width(), 50);
    ASSERT_TRUE(group->ExpGetFunc(QStringLiteral("SETTREEWIDTH"), thousand, r));
    EXPECT_EQ(r.ToInteger(), 50);
    EXPECT_EQ(group->TreeWidth(), 300);
}

// A drop onto a deeper descendant of the dragged node used to move it into its own subtree.
TEST_F(GroupTreeGui, DropsInsideTheDraggedSubtreeAreRefused)
{
    AddPage(QStringLiteral("A"), 0);
    AddPage(QStringLiteral("B"), 1);
    AddPage(QStringLiteral("C"), 2);
    AddPage(QStringLiteral("D"), 0);
    Show();
    const QStringList before({"A表/0", "B表/1", "C表/2", "D表/0"});
    ASSERT_EQ(Shape(), before);
    ClickNode(Node(QStringLiteral("A表")));
    // The targets go from the deepest descendant through the direct child to the node itself; each
    // must leave both the tree and the member list unchanged.
    for (const char* onto : {"C表", "B表", "A表"}) {
        DragNode(Node(QStringLiteral("A表")), Node(QString::fromUtf8(onto)));
        EXPECT_EQ(Shape(), before) << onto;
        EXPECT_EQ(Records(), QStringList({"A/0", "B/1", "C/2", "D/0"})) << onto;
    }
    // The same rule asked directly, with the dragged node first and the target second.
    EXPECT_FALSE(group->CanDropOn(Node(QStringLiteral("A表")), Node(QStringLiteral("C表"))));

    // Elsewhere a drop moves the node (with its subtree) before the target.
    ClickNode(Node(QStringLiteral("C表")));
    // C表 leaves B表 and takes the level of its target, so it goes from 2 to 0 and stands just
    // before D表.
    DragNode(Node(QStringLiteral("C表")), Node(QStringLiteral("D表")));
    EXPECT_EQ(Shape(), QStringList({"A表/0", "B表/1", "C表/0", "D表/0"}));
    EXPECT_EQ(Records(), QStringList({"A/0", "B/1", "C/0", "D/0"}));
    ClickNode(Node(QStringLiteral("A表")));
    // B表 travels along and stays one level below A表. Both land between C表 and D表, as the drop is
    // before the target.
    DragNode(Node(QStringLiteral("A表")), Node(QStringLiteral("D表")));
    EXPECT_EQ(Shape(), QStringList({"C表/0", "A表/0", "B表/1", "D表/0"}));
    EXPECT_EQ(Records(), QStringList({"C/0", "A/0", "B/1", "D/0"}));
    TestEnv::SaveScreenshot(host.get(), "tree-group-dragged");
}

TEST_F(GroupTreeGui, HidingAndShowingMembers)
{
    // Like AddPage, but with members that log their events. The pointers are kept to read each
    // member's state later.
    auto spy = [&](const QString& name, int deep) {
        auto* t = new TSpyMember;
        t->TableName = name;
        t->Head.Name = name + QStringLiteral("表");
        group->AddTable(t, deep);
        return t;
    };
    TSpyMember* a = spy(QStringLiteral("A"), 0);
    TSpyMember* b = spy(QStringLiteral("B"), 1);
    TSpyMember* c = spy(QStringLiteral("C"), 0);
    Show();
    ClickNode(Node(QStringLiteral("B表")));
    // Drops what docking and clicking logged, so the check below sees only what hiding causes.
    TSpyMember::Log().clear();

    // Only the second name is a member: it is hidden, the tree rebuilt, quietly.
    Variant r;
    // The first value is a comma-separated list of names to hide; X matches nothing and is
    // skipped. C, in the second value, is not hidden but is the current table afterwards.
    TVarList names{Variant(QStringLiteral("X,B")), Variant(QStringLiteral("C"))};
    ASSERT_TRUE(group->ExpGetFunc(QStringLiteral("HIDETABLEEXS"), names, r));
    EXPECT_TRUE(r.ToBool());
    // State 0 is the hidden mark in this test: set after hiding, clear after showing.
    EXPECT_TRUE(b->GetStateSet(0));
    EXPECT_EQ(Shape(), QStringList({"A表/0", "C表/0"}));
    EXPECT_EQ(group->CurTable(), c);
    for (const QString& e : TSpyMember::Log())
        EXPECT_FALSE(e.endsWith(QLatin1String(":enter")) || e.endsWith(QLatin1String(":exit")) ||
                     e.endsWith(QLatin1String(":recalc")))
            << e.toStdString();
    TVarList none{Variant(QStringLiteral("X,Y")), Variant(QString())};
    ASSERT_TRUE(group->ExpGetFunc(QStringLiteral("SHOWTABLEEXS"), none, r));
    // No name in the list is a member, so the answer is false.
    EXPECT_FALSE(r.ToBool());

    // The menu lists it; its sub-item shows it again and selects it.
    group->SetMousNode(Node(QStringLiteral("A表")));
    QMenu* m = group->MyMenu();
    // popup() returns at once, unlike exec(), so the test waits for the menu and then reads its
    // items.
    m->popup(host->mapToGlobal(QPoint(40, 40)));
    ASSERT_TRUE(QTest::qWaitFor([m] { return m->isVisible(); }, 3000));
    EXPECT_EQ(Item(TGroupTree::miShowFirst)->text(), QStringLiteral("B表"));
    EXPECT_TRUE(Item(TGroupTree::miDelete)->isEnabled());
    m->hide();
    // The action still works after the menu is closed. It shows B表 again under its old parent and
    // makes it current.
    Item(TGroupTree::miShowFirst)->trigger();
    EXPECT_FALSE(b->GetStateSet(0));
    EXPECT_EQ(Shape(), QStringList({"A表/0", "B表/1", "C表/0"}));
    EXPECT_EQ(group->CurTable(), b);

    // Hide through the menu, then by message; 1072 rebuilds but a hidden member stays hidden.
    group->SetMousNode(Node(QStringLiteral("A表")));
    Item(TGroupTree::miHide)->trigger();
    EXPECT_TRUE(a->GetStateSet(0));
    // Its node goes with the nodes below it; they come back when the tree is built again.
    EXPECT_EQ(Shape(), QStringList({"C表/0"}));
    // Only A表 is marked hidden; B表 merely lost its place in the tree.
    EXPECT_FALSE(b->GetStateSet(0));
    TDocMessage msg;
    // Message 1071 hides the member named in sp1 and reports success in p1. The name is matched
    // without regard to case, as "c" finds C.
    msg.msg = 1071;
    msg.sp1 = QStringLiteral("c");
    group->DispatchMsg(nullptr, msg);
    EXPECT_EQ(msg.p1, 1);
    // C表 was the last node left, since B表 went with A表 and the tree has not been built again.
    EXPECT_EQ(Shape(), QStringList());
    msg.msg = 1071;
    group->DispatchMsg(nullptr, msg);
    EXPECT_EQ(msg.p1, 0);  // no node any more
    // The rebuild brings back B表 alone: A and C are still marked hidden. Without its parent, B表
    // rises to level 0.
    msg.msg = 1072;
    msg.sp1 = QStringLiteral("A");
    group->DispatchMsg(nullptr, msg);
    EXPECT_EQ(msg.p1, 1);
    EXPECT_EQ(Shape(), QStringList({"B表/0"}));

    // Without a node under the mouse only the two add items are enabled.
    group->SetMousNode(nullptr);
    // The same menu is opened again, so that its items take their state from the missing node.
    m->popup(host->mapToGlobal(QPoint(40, 40)));
    ASSERT_TRUE(QTest::qWaitFor([m] { return m->isVisible(); }, 3000));
    EXPECT_TRUE(Item(TGroupTree::miInsert)->isEnabled());
    EXPECT_TRUE(Item(TGroupTree::miAdd)->isEnabled());
    EXPECT_FALSE(Item(TGroupTree::miAddChild)->isEnabled());
    EXPECT_FALSE(Item(TGroupTree::miDelete)->isEnabled());
    EXPECT_FALSE(Item(TGroupTree::miRename)->isEnabled());
    m->hide();
}
