/*
 * Runs a table group whose members are picked in a tree on the left while the current member's
 * view fills a stacked area on the right. A node carries the address of its TGroupTableRec. The
 * flat FTableList, with a level per record, is the stored form: RebuildTree turns it into nodes,
 * and StoreTreeOrder writes levels and positions back after an add or a move. A selection normally
 * goes through SelectNode, the tree's change handler and SetCurTable, which brings up the view.
 * FRebuilding mutes the handlers while code reshapes the tree. The menu commands act on FMousNode,
 * the node last under the mouse.
 */
#include "GroupTree.h"

#include "Controls.h"
#include "Doc.h"
#include "Prompt.h"
#include "StreamUtils.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QSplitter>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

KV_CLASS_IMPL(TGroupTree, TGroupBase) {}

namespace {

// Hands events to a function without consuming them: the filter returns false, so the watched
// widget still handles them itself.
class TTreeEvents : public QObject {
public:
    TTreeEvents(QObject* parent, std::function<void(QEvent*)> fn) : QObject(parent), Fn(std::move(fn)) {}
    std::function<void(QEvent*)> Fn;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        Fn(e);
        return false;
    }
};

// Counts the parents above n, so a top-level node is level 0, and so is null. This is the number
// StoreTreeOrder keeps as the record's level.
int LevelOf(QTreeWidgetItem* n)
{
    int l = 0;
    for (QTreeWidgetItem* p = n ? n->parent() : nullptr; p; p = p->parent())
        ++l;
    return l;
}

// Adds n as the last node of sibling's level (top level without a parent).
void AddAsSiblingOf(QTreeWidget* tree, QTreeWidgetItem* sibling, QTreeWidgetItem* n)
{
    if (sibling && sibling->parent())
        sibling->parent()->addChild(n);
    else
        tree->addTopLevelItem(n);
}

// Inserts n at index i among the children of parent (top level without one).
void InsertAt(QTreeWidget* tree, QTreeWidgetItem* parent, int i, QTreeWidgetItem* n)
{
    if (parent)
        parent->insertChild(i, n);
    else
        tree->insertTopLevelItem(i, n);
}

int IndexIn(QTreeWidget* tree, QTreeWidgetItem* n)
{
    return n->parent() ? n->parent()->indexOfChild(n) : tree->indexOfTopLevelItem(n);
}

// Children from the last to the first, each one's own children before it.
void CollectChildrenFirst(QTreeWidgetItem* n, std::vector<TGroupTableRec*>& out)
{
    // For a node with children A (holding a1, a2) and B the result is B, a2, a1, A. The node
    // passed in is not added; the caller does that.
    for (int i = n->childCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* c = n->child(i);
        CollectChildrenFirst(c, out);
        out.push_back(TGroupTree::RecOf(c));
    }
}

}  // namespace

TGroupTree::TGroupTree(TDoc* OwnerDoc) : TGroupBase(OwnerDoc)
{
    Filter = QStringLiteral("树式组数据文件[*.TGRP]|*.TGRP");
    DefaultExt = QStringLiteral(".TGRP");
    Head.FileID = QStringLiteral("TREEGROUP");
    Head.Version = 101;
    Head.Name = QStringLiteral("树式组");
    TableName = QStringLiteral("TREEGROUP");
    SetTableType(ClassId);
    SetTableTypeSub(ClassId);
}

TGroupTableRec* TGroupTree::RecOf(QTreeWidgetItem* Node)
{
    return Node ? static_cast<TGroupTableRec*>(Node->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

QWidget* TGroupTree::CreateView(QWidget* Owner)
{
    auto* panel = new QWidget(Owner);
    FPanel = panel;
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    FSplitter = new QSplitter(Qt::Horizontal, panel);
    FSplitter->setHandleWidth(4);
    FSplitter->setChildrenCollapsible(false);
    layout->addWidget(FSplitter);
    FTreeView = new QTreeWidget(FSplitter);
    FTreeView->setHeaderHidden(true);
    FTreeView->setMinimumWidth(50);
    // Editing starts only from code, through editItem in the rename command.
    FTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FTreeView->setSelectionMode(QAbstractItemView::SingleSelection);
    QPalette pal = FTreeView->palette();  // the selection shows without focus too
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                 pal.color(QPalette::Active, QPalette::HighlightedText));
    FTreeView->setPalette(pal);
    FTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    FArea = new QStackedWidget(FSplitter);
    // Extra width on a resize goes to the view area, so the tree keeps its own width.
    FSplitter->setStretchFactor(1, 1);
    FSplitter->setSizes({FTreeWidth, 10000});

    QTreeWidget* tree = FTreeView;
    // A parent widget may destroy the tree before FreeView runs. The comparison keeps the late end
    // of an old tree from clearing the pointers of a newer one.
    QObject::connect(tree, &QObject::destroyed, FContext.get(), [this, tree] {
        if (FTreeView == tree) {
            FTreeView = nullptr;
            FMousNode = nullptr;
        }
    });
    QObject::connect(panel, &QObject::destroyed, FContext.get(), [this, panel] {
        if (FPanel == panel)
            FPanel = nullptr, FSplitter = nullptr, FArea = nullptr;
    });
    // Makes the newly current node's table current. While nodes are being moved or rebuilt the
    // signal also fires, but for passing states that must not switch tables.
    QObject::connect(tree, &QTreeWidget::currentItemChanged, FContext.get(), [this](QTreeWidgetItem* n) {
        if (!FRebuilding && !FDestroying)
            SetCurTable(TableOfRec(RecOf(n)));
    });
    // Takes over a name edited in the tree. Comparing first keeps other item changes, or an edit
    // that leaves the text as it was, from marking the group as changed.
    QObject::connect(tree, &QTreeWidget::itemChanged, FContext.get(), [this](QTreeWidgetItem* n) {
        if (FRebuilding)
            return;
        if (TBaseTable* t = TableOfRec(RecOf(n)); t && t->Head.Name != n->text(0)) {
            t->Head.Name = n->text(0);
            SetChanged(true);
        }
    });
    QObject::connect(tree, &QWidget::customContextMenuRequested, FContext.get(), [this](const QPoint& at) {
        if (!FTreeView)
            return;
        // The node is stored before the menu opens because MenuPopup enables its entries by it.
        // Over empty space it becomes null.
        FMousNode = FTreeView->itemAt(at);
        if (QMenu* m = GetMyMenu())
            m->popup(FTreeView->viewport()->mapToGlobal(at));
    });
    // The filter is a child of the tree and goes away with it.
    auto* filter = new TTreeEvents(tree, [this](QEvent* e) {
        if (!FTreeView)
            return;
        if (e->type() == QEvent::FocusIn)
            DoViewEnter(this);
        else if (e->type() == QEvent::MouseButtonRelease)
            FMousNode = FTreeView->itemAt(static_cast<QMouseEvent*>(e)->position().toPoint());
        else if (e->type() == QEvent::MouseMove)
            TreeMouseMove(static_cast<QMouseEvent*>(e));
    });
    // Focus events reach the tree itself and mouse events its viewport, so both need the filter.
    tree->installEventFilter(filter);
    tree->viewport()->installEventFilter(filter);
    TDragEvents* d = DragEvents(tree);
    d->OnDragOver = [this](QWidget*, QWidget* src, int x, int y, TDragState, bool& accept) {
        // The drag reports positions in the tree's coordinates, while itemAt expects those of the
        // viewport.
        QTreeWidgetItem* at = FTreeView ? FTreeView->itemAt(FTreeView->viewport()->mapFrom(FTreeView, QPoint(x, y)))
                                        : nullptr;
        // Only drags that began in this tree are taken; the dragged node is the current one.
        accept = src == FTreeView && at && CanDropOn(FTreeView->currentItem(), at);
    };
    d->OnDragDrop = [this](QWidget*, QWidget* src, int x, int y) {
        if (src != FTreeView || !FTreeView)
            return;
        // A drop on empty space gives a null target, which MoveNodeBefore refuses.
        MoveNodeBefore(FTreeView->currentItem(),
                       FTreeView->itemAt(FTreeView->viewport()->mapFrom(FTreeView, QPoint(x, y))));
    };
    return panel;
}

void TGroupTree::FreeView()
{
    TGroupBase::FreeView();
    FTreeView = nullptr;
    FMousNode = nullptr;
}

void TGroupTree::TreeMouseMove(QMouseEvent* e)
{
    // A drag needs the left button held, a current node to carry and no other drag under way.
    if ((e->buttons() & Qt::LeftButton) && FTreeView->currentItem() && !DragSource())
        BeginDrag(FTreeView, false, 3);
}

bool TGroupTree::CanDropOn(QTreeWidgetItem* Dragged, QTreeWidgetItem* Target) const
{
    if (!Dragged || !Target)
        return false;
    // Walks from Target up to the root. MoveNodeBefore detaches Dragged first, so a target inside
    // it would leave the tree along with it and there would be no place to insert.
    for (QTreeWidgetItem* n = Target; n; n = n->parent())
        if (n == Dragged)
            return false;
    return true;
}

bool TGroupTree::MoveNodeBefore(QTreeWidgetItem* Dragged, QTreeWidgetItem* Target)
{
    if (!FTreeView || !CanDropOn(Dragged, Target))
        return false;
    // Read before the node is detached, because the tree holds the expanded state only for nodes
    // it contains.
    const bool expanded = Dragged->isExpanded();
    {
        // Detaching the current node makes the tree pick another one; muted, this does not switch
        // the table for a moment.
        const bool was = std::exchange(FRebuilding, true);
        auto back = qScopeGuard([&] { FRebuilding = was; });
        QTreeWidgetItem* from = Dragged->parent();
        if (from)
            from->removeChild(Dragged);
        else
            FTreeView->takeTopLevelItem(FTreeView->indexOfTopLevelItem(Dragged));
        // The index is taken after the removal, so it is right when Dragged stood above Target
        // too. With siblings A, B, C, moving A before C leaves B, C, finds C at 1 and gives B, A,
        // C.
        InsertAt(FTreeView, Target->parent(), IndexIn(FTreeView, Target), Dragged);
        // Reopens the whole subtree, so nodes inside it that were collapsed come back expanded.
        if (expanded)
            Dragged->setExpanded(true), FTreeView->expandRecursively(FTreeView->indexFromItem(Dragged));
        FTreeView->setCurrentItem(Dragged);
    }
    StoreTreeOrder();
    SetChanged(true);
    return true;
}

void TGroupTree::SetTreeWidth(int32_t Value)
{
    // Held between 50 and 300: a value of 20 becomes 50, and 500 becomes 300.
    FTreeWidth = std::min(std::max(Value, 50), 300);
    if (FSplitter && FTreeView) {
        // Leaves the view area at least 50 even when the splitter is still narrow. With a splitter
        // width of 0 and a tree width of 150 the total is 200, so the sizes are 150 and 50.
        const int total = std::max(FSplitter->width(), FTreeWidth + 50);
        FSplitter->setSizes({FTreeWidth, total - FTreeWidth});
    }
}

// Shows the table's view in the stacked area and then makes it the current table. Views are made
// on first use, so a member that has not been selected costs none. With null the area keeps its
// page and only the current table changes.
void TGroupTree::SetCurTable(TBaseTable* Value)
{
    if (FDestroying)
        return;
    if (Value && FView && FArea) {
        if (!Value->View())
            AttachTableView(Value, FArea);
        if (QWidget* v = Value->View()) {
            // A view that already exists may not be in this stack yet, and only a page of the
            // stack can be made current.
            if (FArea->indexOf(v) < 0)
                FArea->addWidget(v);
            FArea->setCurrentWidget(v);
        }
    }
    ChangeCurTable(Value, FInHideShow);
}

// Searches the nodes for one carrying this record. Null is a normal result for a hidden table,
// since RebuildTree gives it no node.
QTreeWidgetItem* TGroupTree::FindRecNode(TGroupTableRec* Rec)
{
    if (!FTreeView || !Rec)
        return nullptr;
    for (QTreeWidgetItemIterator it(FTreeView); *it; ++it)
        if (RecOf(*it) == Rec)
            return *it;
    return nullptr;
}

// Builds the nodes from the member list, using the levels alone to find parents. For levels 0, 1,
// 2, 1 the third record goes under the second, and the fourth climbs back to become the second's
// sibling. Existing node pointers are invalid afterwards. SelectRec names the record to select;
// null selects the first top-level node, while a record that got no node leaves nothing selected.
void TGroupTree::RebuildTree(TGroupTableRec* SelectRec)
{
    if (!FTreeView || !FView || !FView->parentWidget())
        return;
    QTreeWidgetItem* select = nullptr;
    {
        const bool was = std::exchange(FRebuilding, true);
        auto back = qScopeGuard([&] { FRebuilding = was; });
        FTreeView->setUpdatesEnabled(false);
        FTreeView->clear();
        // The clear has just deleted the node this pointed to.
        FMousNode = nullptr;
        QTreeWidgetItem* prev = nullptr;
        int prevLevel = 0;
        for (auto& rec : FTableList) {
            TBaseTable* t = ValidTableOfRec(rec.get());
            // State 0 marks a hidden table; it stays in the member list but gets no node.
            if (!t || t->GetStateSet(0))
                continue;
            auto* n = new QTreeWidgetItem(QStringList{t->Head.Name});
            n->setData(0, Qt::UserRole, QVariant::fromValue<void*>(rec.get()));
            // Without this flag editItem in the rename command would not open an editor.
            n->setFlags(n->flags() | Qt::ItemIsEditable);
            const int L = rec->Deep();
            if (!prev) {
                FTreeView->addTopLevelItem(n);
            } else if (L == prevLevel) {
                AddAsSiblingOf(FTreeView, prev, n);
            } else if (L > prevLevel) {
                prev->addChild(n);
            } else {
                QTreeWidgetItem* at = prev;
                // Climbs from the last node to one at level L or to the top level, and n then
                // becomes a sibling of the node reached.
                while (at->parent() && LevelOf(at) > L)
                    at = at->parent();
                AddAsSiblingOf(FTreeView, at, n);
            }
            prev = n;
            // The level the node really got, which can be lower than the stored one: a record of
            // level 3 right after one of level 0 lands at level 1.
            prevLevel = LevelOf(n);
            if (rec.get() == SelectRec)
                select = n;
        }
        FTreeView->expandAll();
        FTreeView->setUpdatesEnabled(true);
    }
    if (!SelectRec && FTreeView->topLevelItemCount() > 0)
        select = FTreeView->topLevelItem(0);
    // Runs after FRebuilding is restored, so that the selection does reach SetCurTable.
    if (select)
        SelectNode(select);
}

// Writes the tree back into the records: depth as level, depth-first position as place in the
// member list. For A with child B, followed by C, it stores A 0, B 1, C 0 at positions 0, 1, 2.
// Records without a node keep their stored level.
void TGroupTree::StoreTreeOrder()
{
    if (!FTreeView)
        return;
    int i = 0;
    for (QTreeWidgetItemIterator it(FTreeView); *it; ++it, ++i) {
        if (TGroupTableRec* rec = RecOf(*it)) {
            rec->SetDeep(LevelOf(*it));
            MoveTableRec(rec, i);
        }
    }
}

void TGroupTree::SelectNode(QTreeWidgetItem* Node)
{
    if (!FTreeView)
        return;
    if (!Node) {
        // Muted so that the current table is cleared once, by the direct call below.
        const bool was = std::exchange(FRebuilding, true);
        FTreeView->setCurrentItem(nullptr);
        FRebuilding = was;
        SetCurTable(nullptr);
        return;
    }
    // Setting the same node again sends no signal, so the table is made current directly. This
    // matters when the node became current while the handlers were muted.
    if (FTreeView->currentItem() == Node) {
        SetCurTable(TableOfRec(RecOf(Node)));
        return;
    }
    FTreeView->setCurrentItem(Node);  // the change makes its table current
}

// Marks the node's table as hidden and removes the node; the record stays in the member list, so
// the table can be shown again.
void TGroupTree::HideNodeTable(QTreeWidgetItem* Node)
{
    if (!Node)
        return;
    // Looked up before the node is deleted, as the node is the way to the record.
    TBaseTable* t = FindChildTable(RecOf(Node) ? RecOf(Node)->TableName() : QString());
    if (t)
        t->SetStateSet(0, true);
    SetChanged(true);
    if (Node == FMousNode)
        FMousNode = nullptr;
    delete Node;
    if (t) {
        // Another table must be current before this one's view is freed below. Deleting the node
        // may already have switched it through the change handler.
        if (t == FCurTable)
            SetCurTable(FTreeView ? TableOfRec(RecOf(FTreeView->currentItem())) : nullptr);
        t->FreeViewEnvent();
        t->FreeView();
    }
}

void TGroupTree::DeleteMousNode()
{
    QTreeWidgetItem* node = FMousNode;
    if (!node || !FTreeView)
        return;
    QTreeWidgetItem* following = nullptr;
    std::vector<TGroupTableRec*> recs;
    if (node->childCount() > 0) {
        if (PromptMessageBox(QStringLiteral("本表格有子表格,是否删除?"), QStringLiteral("警告"),
                             MB_YESNO | MB_ICONWARNING) != IDYES)
            return;
        QTreeWidgetItem* parent = node->parent();
        const int i = IndexIn(FTreeView, node);
        const int count = parent ? parent->childCount() : FTreeView->topLevelItemCount();
        auto sibling = [&](int j) { return parent ? parent->child(j) : FTreeView->topLevelItem(j); };
        // Takes the next sibling, else the previous one. Among A, B, C, deleting B selects C and
        // deleting C selects B; a node without siblings gives null, which leaves no current table.
        following = i + 1 < count ? sibling(i + 1) : (i > 0 ? sibling(i - 1) : nullptr);
        recs.push_back(RecOf(node));
        CollectChildrenFirst(node, recs);
    } else {
        // A leaf is followed by the next visible node whatever its level, else by the one above,
        // which can be its parent.
        following = FTreeView->itemBelow(node);
        if (!following)
            following = FTreeView->itemAbove(node);
        if (PromptMessageBox(QStringLiteral("删除后表格不能恢复,是否继续?"), QStringLiteral("警告"),
                             MB_YESNO | MB_ICONWARNING) != IDYES)
            return;
        recs.push_back(RecOf(node));
    }
    {
        // Muted, because the tree chooses its own new current node when this one goes; the choice
        // made above is applied afterwards.
        const bool was = std::exchange(FRebuilding, true);
        delete node;
        FRebuilding = was;
    }
    // Selects before the tables are deleted, so the current table is no longer one of them. The
    // records were gathered earlier because their nodes are gone by now.
    SelectNode(following);
    for (TGroupTableRec* rec : recs)
        if (TBaseTable* t = rec ? ValidTableOfRec(rec) : nullptr)
            DeleteTable(t);
    FMousNode = following;
    SetChanged(true);
}

// Sets the hidden state of the tables in a comma-separated list, then rebuilds the tree once for
// all of them. Spaces around a name are ignored, so "T1, T2" finds both, and unknown names are
// skipped. The result is true when at least one name was found, even if its state was already the
// wanted one.
bool TGroupTree::SetHiddenByNames(const QString& Names, const QString& SelectName, bool Hide)
{
    // SetCurTable passes this flag on to ChangeCurTable, so it must stay set through the rebuild
    // and its selection.
    FInHideShow = true;
    auto back = qScopeGuard([this] { FInHideShow = false; });
    bool changed = false;
    for (const QString& piece : Names.split(QLatin1Char(','))) {
        if (TBaseTable* t = FindChildTable(piece.trimmed())) {
            t->SetStateSet(0, Hide);
            changed = true;
        }
    }
    if (changed) {
        SetChanged(true);
        RebuildTree(FindTableRec(SelectName));
    }
    return changed;
}

bool TGroupTree::HideTablesByNames(const QString& Names, const QString& SelectName)
{
    return SetHiddenByNames(Names, SelectName, true);
}

bool TGroupTree::ShowTablesByNames(const QString& Names, const QString& SelectName)
{
    return SetHiddenByNames(Names, SelectName, false);
}

// Values are matched by position, so their order must follow TGroupMenuTags.
const TGroupBase::TGroupMenuTags TGroupTree::MenuTags = {miDelete, miRename, miSave, miLoad, miSaveTemplate, miSep, miHide,
                                                        miShow, miShowFirst, miStyle, miPrintDesign, {400110, 400111, 400112}};

QMenu* TGroupTree::CreatePopMenu(QObject*)
{
    auto* m = new QMenu;
    AddMenuItem(m, miInsert, QStringLiteral("插入表格..."), true);
    AddMenuItem(m, miAdd, QStringLiteral("增加表格..."), true);
    AddMenuItem(m, miAddChild, QStringLiteral("增加子表格..."), true);
    AddGroupMenuItems(m, MenuTags);
    return m;
}

// Without a node under the mouse only inserting and adding stay possible, which is how the first
// table gets into an empty tree.
void TGroupTree::MenuPopup(QMenu* Menu)
{
    if (!OpenGroupMenu(Menu))
        return;
    for (QAction* a : Menu->actions())
        a->setEnabled(FMousNode != nullptr);
    EnabledMenuItem(miInsert, true);
    EnabledMenuItem(miAdd, true);
    // No action exists for the report design.
    EnabledMenuItem(miPrintDesign, false);
}

// Creates a table and places its node relative to FMousNode: before it, after it or as its first
// child. Without such a node Kind is ignored and the new one goes to the end of the top level.
// Nothing happens when no record is created.
void TGroupTree::AddWithNode(TInsertKind Kind)
{
    TGroupTableRec* rec = AddNewTable();
    if (!rec || !FTreeView)
        return;
    TBaseTable* t = ValidTableOfRec(rec);
    auto* n = new QTreeWidgetItem(QStringList{t ? t->Head.Name : rec->TableName()});
    n->setData(0, Qt::UserRole, QVariant::fromValue<void*>(rec));
    n->setFlags(n->flags() | Qt::ItemIsEditable);
    QTreeWidgetItem* at = FMousNode;
    {
        const bool was = std::exchange(FRebuilding, true);
        FTreeView->setUpdatesEnabled(false);
        if (!at) {
            FTreeView->addTopLevelItem(n);
        } else if (Kind == ikBefore) {
            InsertAt(FTreeView, at->parent(), IndexIn(FTreeView, at), n);
        } else if (Kind == ikAfter) {
            InsertAt(FTreeView, at->parent(), IndexIn(FTreeView, at) + 1, n);
        } else {
            at->insertChild(0, n);
            at->setExpanded(true);
        }
        FTreeView->setUpdatesEnabled(true);
        FRebuilding = was;
    }
    // Selection waits until the handlers work again, so the new table gets its view and becomes
    // current.
    SelectNode(n);
    // Gives the new record the level and list position its node was given.
    StoreTreeOrder();
}

void TGroupTree::PopMenuClick(QAction* Item)
{
    const int tag = Item ? Item->data().toInt() : 0;
    // Commands shared by the table groups are tried first; only tags left over reach the cases
    // below.
    if (GroupMenuClick(tag, MenuTags))
        return;
    switch (tag) {
    case miInsert: AddWithNode(ikBefore); return;
    case miAdd: AddWithNode(ikAfter); return;
    case miAddChild: AddWithNode(ikChild); return;
    case miDelete: DeleteMousNode(); return;
    case miRename:
        if (FMousNode && FTreeView) {
            SelectNode(FMousNode);
            // The finished edit arrives in the itemChanged handler, which stores the new name.
            FTreeView->editItem(FMousNode);
        }
        return;
    case miHide: HideNodeTable(FMousNode); return;
    default: break;
    }
    // The tags from miShowFirst on stand for the hidden tables in menu order: 400135 is index 2.
    // The size check covers slots that have no table.
    if (tag >= miShowFirst && tag < miShowFirst + HideSlots) {
        const int i = tag - miShowFirst;
        if (i < int(FHideTableObjects.size())) {
            TBaseTable* t = FHideTableObjects[size_t(i)];
            t->SetStateSet(0, false);
            SetChanged(true);
            RebuildTree(FindTableRec(t->TableName));
        }
        return;
    }
    TGroupBase::PopMenuClick(Item);
}

int32_t TGroupTree::DispatchMsg(TDataPageBase* sender, TDocMessage& m)
{
    if (m.msg == 1071) {
        TGroupTableRec* rec = FindTableRec(m.sp1);
        QTreeWidgetItem* node = FindRecNode(rec);
        // Set before the node is deleted; 1 only when the named table has a node to hide.
        m.p1 = rec && node ? 1 : 0;
        if (node)
            HideNodeTable(node);
        return 0;
    }
    if (m.msg == 1072) {
        TGroupTableRec* rec = FindTableRec(m.sp1);
        m.p1 = 0;
        if (rec) {
            try {
                // Rebuilds with the named table selected. A standard exception on the way leaves
                // p1 at 0 rather than reaching the sender.
                RebuildTree(rec);
                m.p1 = 1;
            } catch (const std::exception&) {
            }
        }
        return 0;
    }
    return TGroupBase::DispatchMsg(sender, m);
}

bool TGroupTree::ExpGetFunc(const QString& name, TVarList& p, Variant& result)
{
    const size_t n = p.size();
    // A function matches by exact name and argument count; with another count the call falls
    // through to GroupOrTableFunc.
    auto is = [&](const char* fn, size_t count) { return n == count && name == QLatin1String(fn); };
    if (is("SETTREEWIDTH", 1)) {
        // The result is the width before the change.
        result = FTreeWidth;
        SetTreeWidth(int32_t(p[0].ToInteger()));
    } else if (is("HIDETABLEEXS", 2)) {
        result = HideTablesByNames(p[0].ToString(), p[1].ToString());
    } else if (is("SHOWTABLEEXS", 2)) {
        result = ShowTablesByNames(p[0].ToString(), p[1].ToString());
    } else {
        return GroupOrTableFunc(name, p, result);
    }
    return true;
}

void TGroupTree::SaveToStream(TStream& s)
{
    TGroupBase::SaveToStream(s);
    // LoadFromStream reads in this same order, so the two must change together.
    WriteStreamInteger(s, FTreeWidth);
    WriteStreamInteger(s, FRemI2);
}

void TGroupTree::LoadFromStream(TStream& s)
{
    TGroupBase::LoadFromStream(s);
    FTreeWidth = ReadStreamInteger(s);
    FRemI2 = ReadStreamInteger(s);
}

void TGroupTree::AssignFrom(TDataPageBase* source)
{
    // A source of another class has no tree fields and goes through the base copy only.
    if (auto* g = dynamic_cast<TGroupTree*>(source)) {
        FTreeWidth = g->FTreeWidth;
        FRemI2 = g->FRemI2;
    }
    TGroupBase::AssignFrom(source);
}
