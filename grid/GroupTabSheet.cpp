/*
 * Shows the tables of a group as the pages of a tab widget. CreateView makes the widget and
 * BuildView fills it, so that page k belongs to child table k; hiding, deleting and dragging rely
 * on that match of positions and must keep it. State 0 of a table marks it as hidden and survives
 * a rebuild, while the page itself stays in the widget with an invisible tab. Mouse, menu,
 * document messages and expression functions all end in the same few page methods. Code that
 * switches or moves pages lowers FEnableTabChange, puts the old value back, and then calls
 * SyncCurTable to take the current table from the page finally shown.
 */
#include "GroupTabSheet.h"

#include "Controls.h"
#include "Doc.h"
#include "InNameDlg.h"
#include "Prompt.h"
#include "StreamUtils.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

KV_CLASS_IMPL(TGroupTabSheet, TGroupBase) {}

namespace {

// Dynamic property of a page widget that holds the pointer to its table. BindPage writes it and
// PageTable reads it.
const char* const TableProperty = "kvGroupTable";

// Tabs drawn as tabs (0), raised buttons (1) or flat buttons (2).
class TGroupTabBar : public QTabBar {
public:
    using QTabBar::QTabBar;
    // Values other than 1 and 2 leave the painting to QTabBar.
    int Look = 0;

protected:
    void paintEvent(QPaintEvent* e) override
    {
        if (Look != 1 && Look != 2) {
            QTabBar::paintEvent(e);
            return;
        }
        QStylePainter p(this);
        for (int i = 0; i < count(); ++i) {
            // Hidden tabs still count in count(), so they have to be skipped here.
            if (!isTabVisible(i))
                continue;
            QStyleOptionButton o;
            // initFrom overwrites the state and rectangle of the option, so it has to run before
            // the lines that set them.
            o.initFrom(this);
            o.rect = tabRect(i).adjusted(1, 1, -1, -1);
            o.text = tabText(i);
            const bool on = i == currentIndex();
            o.state |= on ? QStyle::State_Sunken | QStyle::State_On : QStyle::State_Raised;
            // The current tab is left out of the flat look so that its sunken frame still marks
            // it.
            if (Look == 2 && !on)
                o.features |= QStyleOptionButton::Flat;
            p.drawControl(QStyle::CE_PushButton, o);
        }
    }
};

// A subclass is needed because setTabBar is protected in QTabWidget. Qt also wants the bar set
// before the first page is added, hence the constructor.
class TGroupTabWidget : public QTabWidget {
public:
    explicit TGroupTabWidget(QWidget* parent) : QTabWidget(parent)
    {
        Bar = new TGroupTabBar(this);
        setTabBar(Bar);
    }
    TGroupTabBar* Bar;
};

// Event filter that hands each event to a function; a result of true stops the event, false lets
// it go on to the watched widget. The parent owns the filter, so it goes away with it.
class TTabEvents : public QObject {
public:
    TTabEvents(QObject* parent, std::function<bool(QEvent*)> fn) : QObject(parent), Fn(std::move(fn)) {}
    std::function<bool(QEvent*)> Fn;

protected:
    bool eventFilter(QObject*, QEvent* e) override { return Fn(e); }
};

}  // namespace

TGroupTabSheet::TGroupTabSheet(TDoc* OwnerDoc) : TGroupBase(OwnerDoc)
{
    Filter = QStringLiteral("页式组数据文件[*.SGRP]|*.SGRP");
    DefaultExt = QStringLiteral(".SGRP");
    Head.FileID = QStringLiteral("TABGROUP");
    Head.Version = 101;
    Head.Name = QStringLiteral("页式组");
    TableName = QStringLiteral("TABGROUP");
    SetTableType(ClassId);
    SetTableTypeSub(ClassId);
}

QWidget* TGroupTabSheet::CreateView(QWidget* Owner)
{
    auto* pc = new TGroupTabWidget(Owner);
    FPageControl = pc;
    pc->setAttribute(Qt::WA_OpaquePaintEvent, false);
    // This look remains only if FTabStyle is outside 0 to 2, since ApplyTabStyle then returns
    // without setting one.
    pc->Bar->Look = 2;
    ApplyTabStyle();
    ApplyHeadPos();
    // FContext is the receiver of the connection, so the lambda and its captured this are dropped
    // when that object goes.
    QObject::connect(pc, &QTabWidget::currentChanged, FContext.get(), [this] {
        if (!FDestroying && FPageControl)
            SyncCurTable();
    });
    QObject::connect(pc, &QObject::destroyed, FContext.get(), [this, pc] {
        // The comparison keeps the late end of an old widget from clearing the pointer to a newer
        // one.
        if (FPageControl == pc)
            FPageControl = nullptr;
    });
    auto* filter = new TTabEvents(pc, [this, pc](QEvent* e) {
        switch (e->type()) {
        case QEvent::FocusIn:
            DoViewEnter(this);
            break;
        case QEvent::MouseButtonPress:
            TabMouseDown(static_cast<QMouseEvent*>(e));
            break;
        case QEvent::MouseMove:
            TabMouseMove(static_cast<QMouseEvent*>(e));
            break;
        default:
            break;
        }
        (void)pc;
        // The event is only observed: false lets Qt go on with selecting tabs and moving the
        // focus.
        return false;
    });
    // The filter sits on both the bar and the widget because clicks on tabs reach the bar, while
    // clicks beside them reach the widget.
    pc->tabBar()->installEventFilter(filter);
    pc->installEventFilter(filter);
    TDragEvents* d = DragEvents(pc);
    d->OnDragOver = [this](QWidget*, QWidget* src, int x, int, TDragState, bool& accept) {
        // Only a drag that began on this same widget is taken, so tabs can be reordered but not
        // carried over from another group.
        accept = src == FPageControl && x > 0;
    };
    d->OnDragDrop = [this](QWidget*, QWidget*, int x, int y) { TabDrop(x, y); };
    pc->setContextMenuPolicy(Qt::NoContextMenu);
    return pc;
}

void TGroupTabSheet::FreeView()
{
    TGroupBase::FreeView();
    FPageControl = nullptr;
}

void TGroupTabSheet::ApplyHeadPos()
{
    if (!FPageControl)
        return;
    static const QTabWidget::TabPosition pos[] = {QTabWidget::North, QTabWidget::South, QTabWidget::West,
                                                  QTabWidget::East};
    // 0 is top, 1 bottom, 2 left and 3 right. Any other value stays in FHeadPos but leaves the
    // tabs where they are.
    if (FHeadPos >= 0 && FHeadPos <= 3)
        FPageControl->setTabPosition(pos[FHeadPos]);
}

void TGroupTabSheet::ApplyTabStyle()
{
    // The cast holds because CreateView stores nothing but a TGroupTabWidget in FPageControl. A
    // null pointer stays null and is caught by the next test.
    auto* pc = static_cast<TGroupTabWidget*>(FPageControl);
    if (!pc || FTabStyle < 0 || FTabStyle > 2)
        return;
    pc->Bar->Look = FTabStyle;
    pc->setDocumentMode(FTabStyle != 0);
    pc->Bar->update();
}

void TGroupTabSheet::SetHeadPos(int32_t Value)
{
    FHeadPos = Value;
    ApplyHeadPos();
}

void TGroupTabSheet::SetTabStyle(int32_t Value)
{
    FTabStyle = Value;
    ApplyTabStyle();
}

// Position of the current table in FTableList, compared by name without regard to case. The result
// is 0 both for the first table and when there is no match, so it can't tell whether a current
// table exists.
int TGroupTabSheet::GetCurPageNo()
{
    if (!FCurTable)
        return 0;
    const QString up = FCurTable->TableName.toUpper();
    for (size_t i = 0; i < FTableList.size(); ++i)
        if (FTableList[i]->TableName().toUpper() == up)
            return int(i);
    return 0;
}

int TGroupTabSheet::GetTabSheetDisNum(QWidget* TabSheet) const
{
    return FPageControl ? FPageControl->indexOf(TabSheet) : -1;
}

// Null for an index out of range and for a page that has no table bound to it, such as a spare
// page.
TBaseTable* TGroupTabSheet::PageTable(int Index) const
{
    if (!FPageControl || Index < 0 || Index >= FPageControl->count())
        return nullptr;
    return static_cast<TBaseTable*>(FPageControl->widget(Index)->property(TableProperty).value<void*>());
}

int TGroupTabSheet::PageOfTable(TBaseTable* Table) const
{
    for (int i = 0; FPageControl && Table && i < FPageControl->count(); ++i)
        if (PageTable(i) == Table)
            return i;
    return -1;
}

void TGroupTabSheet::BindPage(int Index, TBaseTable* Table)
{
    // The pointer goes in as a void* made from a TBaseTable*. PageTable casts back to exactly that
    // type, so a pointer to a derived class must not be stored directly.
    FPageControl->widget(Index)->setProperty(TableProperty, QVariant::fromValue<void*>(Table));
}

// Brings the pages in line with the table list and can be run again at any time: existing pages
// are reused, missing ones added and surplus ones hidden. It needs the view to sit in a parent
// widget already.
void TGroupTabSheet::BuildView()
{
    QTabWidget* pc = FPageControl;
    if (!pc || !FView || !FView->parentWidget())
        return;
    const bool wasEnabled = std::exchange(FEnableTabChange, false);  // no switches while pages are made
    // Covers the throw below, which would otherwise leave the flag lowered.
    auto restore = qScopeGuard([&] { FEnableTabChange = wasEnabled; });
    auto newPage = [pc] {
        auto* page = new QWidget;
        auto* l = new QVBoxLayout(page);
        l->setContentsMargins(0, 0, 0, 0);
        return pc->addTab(page, QString());
    };
    // At least one page has to exist, even for an empty group, because the code below selects page
    // count() - 1 when no tab is visible.
    if (pc->count() == 0)
        newPage();
    // Doubles: the last record of a name stays.
    for (int k = ChildTableValidCnt() - 1; k >= 1; --k) {
        TGroupTableRec* last = GetValidTableRec(k);
        if (!last)
            continue;
        for (int i = 0; i < int(FTableList.size()); ++i) {
            if (FTableList[size_t(i)].get() == last)
                break;
            if (FTableList[size_t(i)]->TableName() == last->TableName()) {
                // The removed record lies before last, so everything after it moves down by one
                // and both counters step back. With A, B, A and k = 2, the first A goes, k becomes
                // 1, the scan stops at the remaining A, and B, A is left.
                RemoveRec(i);
                --i;
                --k;
            }
        }
    }
    // Taken after the doubles are gone, so that the position fits the shortened list.
    const int p = GetCurPageNo();
    int firstVisible = -1;
    const int members = ChildTableValidCnt();
    for (int k = 0; k < members; ++k) {
        TBaseTable* t = GetChildTable(k);
        if (!t->GetView(pc))
            throw Exception(QStringLiteral("创建表格视图错"));
        if (k >= pc->count())
            newPage();
        pc->setTabText(k, t->Head.Name);
        pc->setTabVisible(k, !t->GetStateSet(0));
        BindPage(k, t);
        AttachTableView(t, pc->widget(k));
        if (firstVisible < 0 && !t->GetStateSet(0))
            firstVisible = k;
    }
    if (firstVisible >= 0)
        pc->setCurrentIndex(firstVisible);
    // Pages left from a longer list are hidden and unbound, so that PageTable no longer returns a
    // table for them.
    for (int i = members; i < pc->count(); ++i) {
        pc->setTabVisible(i, false);
        BindPage(i, nullptr);
    }
    if (firstVisible < 0) {
        pc->setContextMenuPolicy(Qt::CustomContextMenu);
        pc->setCurrentIndex(pc->count() - 1);
    } else {
        pc->setContextMenuPolicy(Qt::NoContextMenu);
    }
    // The table that was current before the rebuild wins over the first visible one, provided its
    // tab can be seen.
    if (p < pc->count() && p < members && pc->isTabVisible(p))
        pc->setCurrentIndex(p);
    // The flag is put back by hand because SyncCurTable has to run with the old value, before the
    // guard would act at the end of the scope.
    restore.dismiss();
    FEnableTabChange = wasEnabled;
    SyncCurTable();
}

void TGroupTabSheet::SyncCurTable()
{
    if (!FPageControl)
        return;
    const int i = FPageControl->currentIndex();
    SetCurTable(i >= 0 ? PageTable(i) : nullptr);
}

// Marks the table as hidden and makes its tab invisible. If it was the page shown, the nearest
// visible tab to the left takes over, else the first visible one: hiding 2 while 1 is hidden leads
// to 0, and hiding 0 leads to 1 if that is visible.
void TGroupTabSheet::HideTabSheet(QWidget* Sheet)
{
    QTabWidget* pc = FPageControl;
    const int i = pc ? pc->indexOf(Sheet) : -1;
    if (i < 0)
        return;
    if (TBaseTable* t = GetChildTable(i))
        t->SetStateSet(0, true);
    SetChanged(true);
    // Read before the tab is hidden, since Qt may itself move to another tab when the current one
    // disappears.
    const bool active = pc->currentIndex() == i;
    const bool wasEnabled = std::exchange(FEnableTabChange, false);
    pc->setTabVisible(i, false);
    if (active) {
        int to = -1;
        for (int j = i - 1; j >= 0 && to < 0; --j)
            if (pc->isTabVisible(j))
                to = j;
        if (to < 0)
            for (int j = 0; j < pc->count() && to < 0; ++j)
                if (pc->isTabVisible(j))
                    to = j;
        // No visible tab left: the hidden page stays the page shown.
        pc->setCurrentIndex(to >= 0 ? to : i);
    }
    FEnableTabChange = wasEnabled;
    if (active)
        SyncCurTable();
}

bool TGroupTabSheet::HideTablePage(TBaseTable* Table)
{
    const int i = PageOfTable(Table);
    if (i < 0)
        return false;
    HideTabSheet(FPageControl->widget(i));
    return true;
}

// Makes the tab visible without switching to it. The hidden state is cleared even if the table has
// no page yet, so the next BuildView shows it, though the result is then false.
bool TGroupTabSheet::ShowTablePage(TBaseTable* Table)
{
    if (!Table)
        return false;
    Table->SetStateSet(0, false);
    const int i = PageOfTable(Table);
    if (i < 0)
        return false;
    FPageControl->setTabVisible(i, true);
    FPageControl->setContextMenuPolicy(Qt::NoContextMenu);
    return true;
}

bool TGroupTabSheet::HideTableByName(const QString& Name)
{
    TBaseTable* t = ValidTableOfRec(FindTableRec(Name));
    return t && HideTablePage(t);
}

bool TGroupTabSheet::ShowTableByName(const QString& Name)
{
    TBaseTable* t = ValidTableOfRec(FindTableRec(Name));
    return t && ShowTablePage(t);
}

bool TGroupTabSheet::ActivateTableByName(const QString& Name)
{
    const int pages = FPageControl ? FPageControl->count() : 0;
    int target = -1;
    for (int k = 0; k < pages && target < 0; ++k) {
        TBaseTable* t = GetChildTable(k);
        if (!t)
            break;
        if (t->TableName == Name)
            target = k;
    }
    // With no match, or with the page already in front, there is nothing to switch. The result
    // tells the two cases apart.
    if (target < 0 || FPageControl->currentIndex() == target) {
        if (FCurTable)
            FCurTable->FormView();
        return target >= 0;
    }
    if (!FPageControl->isTabVisible(target)) {
        FPageControl->setTabVisible(target, true);
        GetChildTable(target)->SetStateSet(0, false);
    }
    const bool wasEnabled = std::exchange(FEnableTabChange, false);
    FPageControl->setCurrentIndex(target);
    FEnableTabChange = wasEnabled;
    SyncCurTable();
    return true;
}

void TGroupTabSheet::DeleteActiveTable()
{
    QTabWidget* pc = FPageControl;
    if (!pc || PromptMessageBox(QStringLiteral("删除后表格不能恢复,是否继续?"), QStringLiteral("警告"),
                                MB_YESNO | MB_ICONWARNING) != IDYES)
        return;
    SetChanged(true);
    const int k = pc->currentIndex();
    // Table and page are fetched before HideTabSheet, which changes the current index. The page
    // pointer stays valid while its index moves.
    TBaseTable* t = PageTable(k);
    QWidget* page = pc->widget(k);
    HideTabSheet(page);
    if (t)
        DeleteTable(t);
    const bool wasEnabled = std::exchange(FEnableTabChange, false);
    page->setProperty(TableProperty, QVariant());
    // The emptied page goes behind all others so that page k matches child table k again. Deleting
    // B from A, B, C leaves the tables A, C and the pages A, C, empty. QTabWidget moves the page
    // widget along with its tab.
    pc->tabBar()->moveTab(pc->indexOf(page), pc->count() - 1);
    if (ChildTableValidCnt() == 0) {
        pc->setCurrentWidget(page);
        pc->setContextMenuPolicy(Qt::CustomContextMenu);
    }
    FEnableTabChange = wasEnabled;
    SyncCurTable();
}

void TGroupTabSheet::RenameActiveTable()
{
    if (!FCurTable)
        return;
    const QString text = InputName(QStringLiteral("输入表格名称"), QStringLiteral("<") + FCurTable->TableName +
                                   QStringLiteral(">名称"), FCurTable->Head.Name, 180);
    if (text.isEmpty())
        return;
    // Only the label changes. TableName, which the lookups by name use, stays as it was.
    FCurTable->Head.Name = text;
    SetActiveCaption(text);
    SetChanged(true);
}

void TGroupTabSheet::SetActiveCaption(const QString& Text)
{
    if (FPageControl && FPageControl->currentIndex() >= 0)
        FPageControl->setTabText(FPageControl->currentIndex(), Text);
}

void TGroupTabSheet::ShowGroupCaption()
{
    // A tab group inside another: the page it sits on shows the group's label.
    QWidget* v = FView;
    // The walk starts above the group's own view, so its own tabs are never taken, and it ends at
    // the nearest enclosing tab widget.
    for (QWidget* w = v ? v->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->widget(i)->isAncestorOf(v))
                    tabs->setTabText(i, Head.Name);
            return;
        }
}

const TGroupBase::TGroupMenuTags TGroupTabSheet::MenuTags = {miDelete, miRename, miSave, miLoad, miSaveTemplate, miSep, miHide,
                                                        miShow, miShowFirst, miStyle, miPrintDesign, {400008, 400009, 400010}};

QMenu* TGroupTabSheet::CreatePopMenu(QObject*)
{
    auto* m = new QMenu;
    AddMenuItem(m, miAdd, QStringLiteral("增加新表格..."), true);
    AddGroupMenuItems(m, MenuTags);
    return m;
}

void TGroupTabSheet::MenuPopup(QMenu* Menu)
{
    if (!OpenGroupMenu(Menu))
        return;
    const bool cur = FCurTable != nullptr;
    // Sets all items alike first; the lines after it are the exceptions and have to come later.
    for (QAction* a : Menu->actions())
        a->setEnabled(cur);
    EnabledMenuItem(miDelete, cur && !FCurTable->GetStatusSet(24));
    EnabledMenuItem(miAdd, true);
    EnabledMenuItem(miShow, !FHideTables.isEmpty());
    // No action exists for the report design.
    EnabledMenuItem(miPrintDesign, false);
}

void TGroupTabSheet::PopMenuClick(QAction* Item)
{
    const int tag = Item ? Item->data().toInt() : 0;
    if (GroupMenuClick(tag, MenuTags))
        return;
    switch (tag) {
    case miAdd:
        if (AddNewTable())
            BuildView();
        return;
    case miDelete: DeleteActiveTable(); return;
    case miRename: RenameActiveTable(); return;
    case miHide:
        if (FPageControl && FPageControl->currentWidget())
            HideTabSheet(FPageControl->currentWidget());
        return;
    default: break;
    }
    // The entries for hidden tables carry the tags from miShowFirst on, so miShowFirst + 2 stands
    // for entry 2 of FHideTableObjects and FHideTables. The text in FHideTables is read as the
    // page number, and text that is no number counts as page 0.
    if (tag >= miShowFirst && tag < miShowFirst + HideSlots) {
        const int i = tag - miShowFirst;
        if (i < int(FHideTableObjects.size())) {
            FHideTableObjects[size_t(i)]->SetStateSet(0, false);
            bool ok = false;
            const int page = FHideTables[i].toInt(&ok);
            if (FPageControl && (ok ? page : 0) < FPageControl->count()) {
                FPageControl->setTabVisible(ok ? page : 0, true);
                FPageControl->setContextMenuPolicy(Qt::NoContextMenu);
            }
            SetChanged(true);
        }
        return;
    }
    TGroupBase::PopMenuClick(Item);
}

void TGroupTabSheet::LoadCurTable()
{
    TGroupBase::LoadCurTable();
    if (Changed() && FCurTable)
        SetActiveCaption(FCurTable->Head.Name);
}

void TGroupTabSheet::TabMouseDown(QMouseEvent* e)
{
    if (e->button() == Qt::RightButton) {
        if (QMenu* m = GetMyMenu())
            m->popup(e->globalPosition().toPoint());
    }
}

void TGroupTabSheet::TabMouseMove(QMouseEvent* e)
{
    // A drag needs the left button held, more than one page and no drag already running; otherwise
    // each further move would start another.
    if ((e->buttons() & Qt::LeftButton) && FPageControl && FPageControl->currentIndex() >= 0 &&
        FPageControl->count() > 1 && !DragSource())
        BeginDrag(FPageControl, false, 3);
}

void TGroupTabSheet::TabDrop(int X, int Y)
{
    QTabWidget* pc = FPageControl;
    if (!pc)
        return;
    const int o = pc->currentIndex();
    QTabBar* bar = pc->tabBar();
    const int under = bar->tabAt(bar->mapFrom(pc, QPoint(X, Y)));
    // A drop beside the tabs gives -1 from tabAt and counts as a drop on the current tab, which
    // changes nothing.
    const int n = under >= 0 ? under : o;
    if (n == o || o < 0)
        return;
    const bool wasEnabled = std::exchange(FEnableTabChange, false);
    bar->moveTab(o, n);
    pc->setCurrentIndex(n);
    FEnableTabChange = wasEnabled;
    // The records make the same move as the tabs. Dragging 0 to 2 turns A, B, C into B, C, A in
    // both; without this the next lookup by position would hit the wrong table.
    MoveTableRecIndex(o, n);
    SetChanged(true);
    SyncCurTable();
}

// Messages 1071 and 1072 report success as 1 or 0 in p1. Message 1073 answers by setting obj to
// this group and leaves obj untouched if the name isn't found here.
int32_t TGroupTabSheet::DispatchMsg(TDataPageBase* sender, TDocMessage& m)
{
    switch (m.msg) {
    case 1071: m.p1 = HideTableByName(m.sp1) ? 1 : 0; return 0;
    case 1072: m.p1 = ShowTableByName(m.sp1) ? 1 : 0; return 0;
    case 1073:
        if (ActivateTableByName(m.sp1))
            m.obj = this;
        return 0;
    default: return TGroupBase::DispatchMsg(sender, m);
    }
}

bool TGroupTabSheet::ExpGetFunc(const QString& name, TVarList& p, Variant& result)
{
    const size_t n = p.size();
    // A name matches only with the exact number of arguments. A call with another number falls
    // through to GroupOrTableFunc.
    auto is = [&](const char* fn, size_t count) { return n == count && name == QLatin1String(fn); };
    if (is("SETHEADPOS", 1)) {
        // The old value is taken before the setter runs, so the expression gets the previous
        // setting back.
        result = FHeadPos;
        SetHeadPos(int32_t(p[0].ToInteger()));
    } else if (is("SETTABSTYLE", 1)) {
        result = FTabStyle;
        SetTabStyle(int32_t(p[0].ToInteger()));
    } else if (is("DISPLAYHEAD", 0)) {
        ShowGroupCaption();
        result = true;
    } else if (is("HIDETABLEEX", 1)) {
        result = HideTableByName(p[0].ToString());
    } else if (is("SHOWTABLEEX", 1)) {
        result = ShowTableByName(p[0].ToString());
    } else {
        return GroupOrTableFunc(name, p, result);
    }
    return true;
}

void TGroupTabSheet::SaveToStream(TStream& s)
{
    TGroupBase::SaveToStream(s);
    // These two values follow the base data, and LoadFromStream reads them in the same order. A
    // change on one side has to be made on the other.
    WriteStreamInteger(s, FHeadPos);
    WriteStreamInteger(s, FTabStyle);
}

void TGroupTabSheet::LoadFromStream(TStream& s)
{
    TGroupBase::LoadFromStream(s);
    FHeadPos = ReadStreamInteger(s);
    FTabStyle = ReadStreamInteger(s);
    // Without a view both calls do nothing, and CreateView applies the loaded values later.
    ApplyHeadPos();
    ApplyTabStyle();
}

void TGroupTabSheet::AssignFrom(TDataPageBase* source)
{
    // A source of another class has no tab settings, so the present ones are kept and only the
    // base part is assigned.
    if (auto* g = dynamic_cast<TGroupTabSheet*>(source)) {
        FHeadPos = g->FHeadPos;
        FTabStyle = g->FTabStyle;
    }
    TGroupBase::AssignFrom(source);
}
